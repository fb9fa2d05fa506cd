#ifndef QRV_QT_RECEIVECOINSDIALOG_H
#define QRV_QT_RECEIVECOINSDIALOG_H

#include <QDialog>
#include <QItemSelection>
#include <QModelIndex>
#include <QPoint>

class PlatformStyle;
class WalletModel;

namespace Ui {
class ReceiveCoinsDialog;
}

namespace GUIUtil {
class TableViewLastColumnResizingFixer;
}

QT_BEGIN_NAMESPACE
class QMenu;
class QResizeEvent;
QT_END_NAMESPACE

/** The receive page: makes payment requests and lists the stored ones. */
class ReceiveCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    enum ColumnWidths {
        DATE_COLUMN_WIDTH = 130,
        LABEL_COLUMN_WIDTH = 120,
        AMOUNT_MINIMUM_COLUMN_WIDTH = 180,
        MINIMUM_COLUMN_WIDTH = 130
    };

    explicit ReceiveCoinsDialog(const PlatformStyle* platformStyle, QWidget* parent = nullptr);
    ~ReceiveCoinsDialog();

    void setModel(WalletModel* model);

public Q_SLOTS:
    void clear();
    void reject() override;
    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    //! Fits the request table's columns whenever the table's size changes
    //! (it changes after the page's own resize, once the layout has run).
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    Ui::ReceiveCoinsDialog* ui;
    GUIUtil::TableViewLastColumnResizingFixer* columnResizingFixer{nullptr};
    WalletModel* model{nullptr};
    QMenu* contextMenu;
    const PlatformStyle* platformStyle;
    bool m_fit_pending{false};

    QModelIndex selectedRow();
    void copyColumnToClipboard(int column);

private Q_SLOTS:
    void on_receiveButton_clicked();
    void on_showRequestButton_clicked();
    void on_removeRequestButton_clicked();
    void on_recentRequestsView_doubleClicked(const QModelIndex& index);
    void recentRequestsView_selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void updateDisplayUnit();
    void showMenu(const QPoint& point);
    void copyURI();
    void copyLabel();
    void copyMessage();
    void copyAmount();
    void useBech32Clicked();
    void useZODEClicked();
    void useLegacyClicked();
    //! Sizes the requests' date and label columns to their texts, within
    //! the view; the message column takes the rest.
    void fitColumns();
    //! fitColumns once the resize under way has been handled.
    void fitColumnsLater();
};

#endif // QRV_QT_RECEIVECOINSDIALOG_H
