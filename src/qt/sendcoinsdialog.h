#ifndef QRV_QT_SENDCOINSDIALOG_H
#define QRV_QT_SENDCOINSDIALOG_H

#include <amount.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/walletmodel.h>
#include <uint256.h>

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class CCoinControl;
class ClientModel;
class PlatformStyle;
class SendCoinsEntry;
class WalletModelTransaction;
enum class SynchronizationState;

namespace interfaces {
struct WalletBalances;
}

namespace Ui {
class SendCoinsDialog;
}

QT_BEGIN_NAMESPACE
class QDateTime;
QT_END_NAMESPACE

/**
 * The send page of one wallet: recipient rows, the fee section, coin
 * control, extension-block peg-in and peg-out, and the send flow with its
 * delayed confirmation (or an unsigned PSBT for a wallet without keys).
 */
class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SendCoinsDialog(const PlatformStyle* platformStyle, QWidget* parent = nullptr);
    ~SendCoinsDialog();

    void setClientModel(ClientModel* clientModel);
    void setModel(WalletModel* model);

    /** Chains the focus order through the rows and the bottom buttons after
     * `prev`; returns the last widget of the chain. */
    QWidget* setupTabChain(QWidget* prev);

    void setAddress(const QString& address);
    void pasteEntry(const SendCoinsRecipient& rv);
    //! The caller has vetted the request; always true.
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);

    //! Confirmation target (blocks) of a selector index, clamped to the table.
    static int getConfTargetForIndex(int index);
    //! Index of the first target not below `target`; the last when none is.
    static int getIndexForConfTarget(int target);

    //! Seconds the Yes button of the send confirmation stays disabled.
    static constexpr int SEND_CONFIRM_DELAY = 3;

public Q_SLOTS:
    void clear();
    void reject() override;
    void accept() override;
    SendCoinsEntry* addEntry();
    void updateTabsAndLabels();
    void setBalance(const interfaces::WalletBalances& balances);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

Q_SIGNALS:
    void coinsSent(const uint256& txid);
    void message(const QString& title, const QString& message, unsigned int style);

private:
    friend class SendPageTest;
    friend class SendPageActivationTest;

    Ui::SendCoinsDialog* ui;
    ClientModel* clientModel{nullptr};
    WalletModel* model{nullptr};
    std::unique_ptr<CCoinControl> m_coin_control;
    std::unique_ptr<WalletModelTransaction> m_current_transaction;
    bool fNewRecipientAllowed{true};
    bool fFeeMinimized{true};
    const PlatformStyle* platformStyle;

    //! Validates and prepares; true when a confirmation should be shown.
    bool PrepareSendText(QString& question_string, QString& informative_text, QString& detailed_text);
    //! Words a preparation or commit result for the user (nothing for OK).
    void processSendCoinsReturn(const WalletModel::SendCoinsReturn& sendCoinsReturn,
                                const QString& msgArg = QString());
    void minimizeFeeSection(bool fMinimize);
    void updateFeeMinimizedLabel();
    //! Copies the fee choices into `ctrl`.
    void updateCoinControlState(CCoinControl& ctrl);
    //! The unsigned road of a wallet without keys; false when the page
    //! must keep its rows (no file chosen, none written, or no PSBT made).
    bool createUnsignedPsbt();
    //! Forgets which layer the available balance was counted on; the peg
    //! buttons set it again when the whole balance is used next.
    void clearPegFlags();
    //! Ends a peg-in or peg-out: the first row becomes a regular, empty one
    //! that can take a recipient again (its amount stays).
    void leavePegModes();
    //! The row a request to pay someone goes to: the only row when it is
    //! empty, else a new one; a peg mode is left first.
    SendCoinsEntry* entryForRequest();
    //! The one layer a prepared send may spend from: the transparent chain
    //! for a peg-in, the extension block for a peg-out (none for a send
    //! that may spend coins of both), with what the wallet holds there.
    struct Layer {
        bool extension_block;
        CAmount available;
    };
    std::optional<Layer> sentLayer();
    //! `amount` with the display unit.
    QString formatAmount(CAmount amount) const;
    //! What the peg row `entry` can move of `available` once the send's fee
    //! is paid (a peg row does not take the fee out of its amount): 0 when
    //! the wallet cannot build the move, with `why` saying why; none when
    //! the user did not unlock the wallet.
    std::optional<CAmount> pegAmountAfterFee(SendCoinsEntry& entry, CAmount available, QString& why);
    //! Enables the peg buttons exactly while the node's next block may carry
    //! extension-block transactions; a checked button that loses this (a
    //! reorganisation below activation) is switched off.
    void updatePegButtons();

private Q_SLOTS:
    void on_sendButton_clicked();
    void on_buttonChooseFee_clicked();
    void on_buttonMinimizeFee_clicked();
    void removeEntry(SendCoinsEntry* entry);
    void useAvailableBalance(SendCoinsEntry* entry);
    void updateDisplayUnit();
    void coinControlFeatureChanged(bool);
    void coinControlButtonClicked();
    void coinControlChangeChecked(int);
    void coinControlChangeEdited(const QString&);
    void coinControlUpdateLabels();
    void coinControlClipboardQuantity();
    void coinControlClipboardAmount();
    void coinControlClipboardFee();
    void coinControlClipboardAfterFee();
    void coinControlClipboardBytes();
    void coinControlClipboardLowOutput();
    void coinControlClipboardChange();
    void zodeFeatureChanged(bool);
    void zodePegInButtonClicked(bool checked);
    void zodePegOutButtonClicked(bool checked);
    void updateFeeSectionControls();
    void updateNumberOfBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, bool headers,
                              SynchronizationState sync_state);
    void updateSmartFeeLabel();
};

/** A question box whose Yes button stays disabled, counting down in its
 * caption, for a few seconds, so a send is not confirmed by a stray key. */
class SendConfirmationDialog : public QMessageBox
{
    Q_OBJECT

public:
    SendConfirmationDialog(const QString& title, const QString& text, const QString& informative_text = QString(),
                           const QString& detailed_text = QString(), int secDelay = SendCoinsDialog::SEND_CONFIRM_DELAY,
                           const QString& confirmButtonText = QString(), QWidget* parent = nullptr);
    int exec() override;

private Q_SLOTS:
    void countDown();
    void updateYesButton();

private:
    QAbstractButton* yesButton;
    QTimer countDownTimer;
    int secDelay;
    QString confirmButtonText;
};

#endif // QRV_QT_SENDCOINSDIALOG_H
