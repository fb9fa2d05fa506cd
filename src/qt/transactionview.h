#ifndef QRV_QT_TRANSACTIONVIEW_H
#define QRV_QT_TRANSACTIONVIEW_H

#include <uint256.h>

#include <utility>

#include <QDateTime>
#include <QKeyEvent>
#include <QWidget>

class PlatformStyle;
class TransactionFilterProxy;
class WalletModel;

namespace GUIUtil {
class TableViewLastColumnResizingFixer;
}

QT_BEGIN_NAMESPACE
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QLineEdit;
class QMenu;
class QModelIndex;
class QTableView;
class QTimer;
QT_END_NAMESPACE

/** The history page: filters, the transaction table, its context menu and
 * the CSV export. */
class TransactionView : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionView(const PlatformStyle* platformStyle, QWidget* parent = nullptr);

    void setModel(WalletModel* model);

    //! Item data of the date filter.
    enum DateEnum { All, Today, ThisWeek, ThisMonth, LastMonth, ThisYear, Range };

    enum ColumnWidths {
        STATUS_COLUMN_WIDTH = 30,
        WATCHONLY_COLUMN_WIDTH = 23,
        DATE_COLUMN_WIDTH = 120,
        TYPE_COLUMN_WIDTH = 113,
        AMOUNT_MINIMUM_COLUMN_WIDTH = 120,
        MINIMUM_COLUMN_WIDTH = 23
    };

    /** Bounds (from, to) of a date filter choice other than `Range`, given
     * today's date; every bound is 00:00 local time. */
    static std::pair<QDateTime, QDateTime> dateRangeFor(int choice, const QDate& today);

    //! Delay between the last keystroke in a text filter and filtering.
    static constexpr int input_filter_delay = 200;

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    WalletModel* model{nullptr};
    TransactionFilterProxy* transactionProxyModel{nullptr};
    QTableView* transactionView{nullptr};

    QComboBox* dateWidget;
    QComboBox* typeWidget;
    QComboBox* watchOnlyWidget;
    QLineEdit* search_widget;
    QLineEdit* amountWidget;

    QMenu* contextMenu;

    QFrame* dateRangeWidget;
    QDateTimeEdit* dateFrom;
    QDateTimeEdit* dateTo;
    QAction* abandonAction{nullptr};
    QAction* bumpFeeAction{nullptr};
    QAction* copyAddressAction{nullptr};
    QAction* copyLabelAction{nullptr};

    GUIUtil::TableViewLastColumnResizingFixer* columnResizingFixer{nullptr};

    QWidget* createDateRangeWidget();

private Q_SLOTS:
    void contextualMenu(const QPoint&);
    void dateRangeChanged();
    void showDetails();
    void copyAddress();
    void editLabel();
    void copyLabel();
    void copyAmount();
    void copyTxID();
    void copyTxHex();
    void copyTxPlainText();
    void openThirdPartyTxUrl(QString url);
    void updateWatchOnlyColumn(bool fHaveWatchOnly);
    void abandonTx();
    void bumpFee();

Q_SIGNALS:
    void doubleClicked(const QModelIndex&);

    /** Export results; `style` is a message-box flag set of the node's
     * interface. */
    void message(const QString& title, const QString& message, unsigned int style);

    void bumpedFee(const uint256& txid);

public Q_SLOTS:
    void chooseDate(int idx);
    void chooseType(int idx);
    void chooseWatchonly(int idx);
    void changedAmount();
    void changedSearch();
    void exportClicked();
    void focusTransaction(const QModelIndex&);
    void focusTransaction(const uint256& txid);
};

#endif // QRV_QT_TRANSACTIONVIEW_H
