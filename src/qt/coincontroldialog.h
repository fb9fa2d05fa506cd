// CoinControlDialog: the hand-picked coins of a send, their summary, and
// the locking of coins; CCoinControlWidgetItem: one row of its list.
//
// Graphical thread only; every wallet call takes the wallet's lock inside
// the wallet.

#ifndef QRV_QT_COINCONTROLDIALOG_H_
#define QRV_QT_COINCONTROLDIALOG_H_

#include <amount.h>
#include <primitives/transaction.h>

#include <QDialog>
#include <QList>
#include <QTreeWidgetItem>

class CCoinControl;
class PlatformStyle;
class WalletModel;

namespace Ui {
class CoinControlDialog;
}

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QAction;
class QMenu;
QT_END_NAMESPACE

// A row of the coin list. Amount, date and confirmations sort by the number
// kept under Qt::UserRole, not by their formatted text (9 before 10).
class CCoinControlWidgetItem : public QTreeWidgetItem
{
public:
    explicit CCoinControlWidgetItem(QTreeWidget* parent, int type = Type) : QTreeWidgetItem(parent, type) {}
    explicit CCoinControlWidgetItem(QTreeWidgetItem* parent, int type = Type) : QTreeWidgetItem(parent, type) {}

    bool operator<(const QTreeWidgetItem& other) const override;
};

// Lets the user pick by hand the coins a send may spend, and lock coins away
// from automatic selection. Every tick changes the send page's CCoinControl
// at once; there is no cancel.
class CoinControlDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CoinControlDialog(CCoinControl& coin_control, WalletModel* model, const PlatformStyle* platformStyle,
                               QWidget* parent = nullptr);
    ~CoinControlDialog() override;

    // Computes the summary of the selection (quantity, amount, estimated
    // bytes and fee, dust, change) and writes it into the labels of `dialog`
    // found by object name. Drops spent coins from the selection.
    static void updateLabels(CCoinControl& m_coin_control, WalletModel* model, QDialog* dialog);

    // The send page's recipients' amounts and whether any of them pays the
    // fee; set by the send page before it asks for a summary.
    static QList<CAmount> payAmounts;
    static bool fSubtractFeeFromAmount;

    enum {
        COLUMN_CHECKBOX = 0,
        COLUMN_AMOUNT,
        COLUMN_LABEL,
        COLUMN_ADDRESS,
        COLUMN_DATE,
        COLUMN_CONFIRMATIONS,
    };

    // Data of a coin row, kept on COLUMN_ADDRESS.
    enum {
        TxHashRole = Qt::UserRole,
        VOutRole,
        PubKeyRole,
        ZODEOutRole,
    };

private:
    Ui::CoinControlDialog* ui;
    CCoinControl& m_coin_control;
    WalletModel* model;
    int sortColumn;
    Qt::SortOrder sortOrder;

    QMenu* contextMenu;
    QTreeWidgetItem* contextMenuItem;
    QAction* copyTransactionHashAction;
    QAction* lockAction;
    QAction* unlockAction;

    const PlatformStyle* platformStyle;

    OutputIndex BuildOutputIndex(QTreeWidgetItem* item) const;
    static bool IsZODE(QTreeWidgetItem* item);
    static bool IsCanonical(QTreeWidgetItem* item);
    void sortView(int column, Qt::SortOrder order);
    void updateView();

private Q_SLOTS:
    void showMenu(const QPoint& point);
    void copyAmount();
    void copyLabel();
    void copyAddress();
    void copyTransactionHash();
    void lockCoin();
    void unlockCoin();
    void clipboardQuantity();
    void clipboardAmount();
    void clipboardFee();
    void clipboardAfterFee();
    void clipboardBytes();
    void clipboardLowOutput();
    void clipboardChange();
    void radioTreeMode(bool checked);
    void radioListMode(bool checked);
    void viewItemChanged(QTreeWidgetItem* item, int column);
    void headerSectionClicked(int logicalIndex);
    void buttonBoxClicked(QAbstractButton* button);
    void buttonSelectAllClicked();
    void updateLabelLocked();
};

#endif  // QRV_QT_COINCONTROLDIALOG_H_
