#ifndef QRV_QT_SENDCOINSENTRY_H
#define QRV_QT_SENDCOINSENTRY_H

#include <qt/sendcoinsrecipient.h>

#include <QStackedWidget>

#include <primitives/transaction.h>

#include <string>
#include <vector>

class PlatformStyle;
class WalletModel;

namespace interfaces {
class Node;
}

namespace Ui {
class SendCoinsEntry;
}

/**
 * One recipient row of the send page: address, label, amount with its unit,
 * "subtract fee from amount" and the message of a payment URI.
 *
 * Besides an ordinary payment the row can stand for a peg-in (coins move
 * into the wallet's own extension-block address) or a peg-out (coins leave
 * the extension block); in both the address field is locked and shows a
 * fixed text instead of an address. At most one of the two states holds.
 */
class SendCoinsEntry : public QStackedWidget
{
    Q_OBJECT

public:
    SendCoinsEntry(const PlatformStyle* platformStyle, QWidget* parent = nullptr);
    virtual ~SendCoinsEntry();

    void setModel(WalletModel* model);
    //! Checks the fields and marks the bad ones red; false at the first
    //! failure (address and amount may both end up marked).
    bool validate(interfaces::Node& node);
    SendCoinsRecipient getValue();
    //! Why the last validate() refused the amount, as a sentence: the field
    //! holds no amount, or one no payment may carry. Empty when it passed.
    QString amountProblem() const;

    //! True when the row is no peg-out and the address field and the
    //! payment-request addresses are empty.
    bool isClear();

    void setValue(const SendCoinsRecipient& value);
    void setAddress(const QString& address);
    void setAmount(const CAmount& amount);

    //! A non-empty address enters the peg-in state; empty leaves it.
    //! Either way the label field is emptied: a label shown before was the
    //! previous address's.
    void setPegInAddress(const std::string& address);
    void setPegOut(bool pegout);
    //! Whether the row is a peg-in or a peg-out: it pays the wallet itself,
    //! and takes no address from the clipboard or the address book.
    bool isPeg() const;
    //! What a peg-out row's field says of itself (its tool tip).
    static QString PegOutFieldExplanation();

    //! The coins a fill of a peg row with the whole balance was sized on:
    //! while the row's amount is still that fill's, the send spends exactly
    //! these, so no coin of the layer it moves is left behind.
    void setWholeBalance(CAmount amount, std::vector<OutputIndex> inputs);
    //! The coins of the whole-balance fill, or none once the amount differs
    //! from it (or the row is no longer a peg row).
    std::vector<OutputIndex> wholeBalanceInputs();

    /** Sets the tab order of the row after `prev`; returns the last widget
     * of the row. */
    QWidget* setupTabChain(QWidget* prev);

    void setFocus();

protected:
    //! A key typed into a peg-out row's field, which takes no address, is
    //! answered with why.
    bool eventFilter(QObject* object, QEvent* event) override;

public Q_SLOTS:
    void clear();
    //! Ticks "subtract fee from amount" unless the row is a peg-in or
    //! peg-out.
    void checkSubtractFeeFromAmount();

Q_SIGNALS:
    void removeEntry(SendCoinsEntry* entry);
    void useAvailableBalance(SendCoinsEntry* entry);
    void payAmountChanged();
    void subtractFeeFromAmountChanged();

private Q_SLOTS:
    void deleteClicked();
    void useAvailableBalanceClicked();
    void on_payTo_textChanged(const QString& address);
    void on_addressBookButton_clicked();
    void on_pasteButton_clicked();
    void updateDisplayUnit();

private:
    SendCoinsRecipient recipient;
    Ui::SendCoinsEntry* ui;
    WalletModel* model{nullptr};
    const PlatformStyle* platformStyle;
    std::string pegInAddress;
    bool pegout{false};
    //! Why the last validate() refused the amount (empty: it did not).
    QString m_amount_problem;
    //! The address field's own hint, given back when a peg-out ends.
    QString addressPlaceholder;
    //! The label the address book gave the address in the field (empty when
    //! the field's label did not come from the book).
    QString bookLabel;
    //! The last whole-balance fill: its amount and the coins it spends.
    CAmount m_whole_amount{0};
    std::vector<OutputIndex> m_whole_inputs;

    //! Fills the label field from the address book; false without a model
    //! or when the address has no label, in which case a label the book gave
    //! the previous address is taken away (one the user typed stays).
    bool updateLabel(const QString& address);
    //! Enables the paste and address-book buttons (off in a peg row).
    void setAddressSourcesEnabled(bool enabled);
};

#endif // QRV_QT_SENDCOINSENTRY_H
