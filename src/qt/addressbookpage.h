#ifndef QRV_QT_ADDRESSBOOKPAGE_H
#define QRV_QT_ADDRESSBOOKPAGE_H

#include <QDialog>
#include <QSortFilterProxyModel>

class AddressTableModel;
class PlatformStyle;

namespace Ui {
class AddressBookPage;
}

QT_BEGIN_NAMESPACE
class QItemSelection;
class QMenu;
class QModelIndex;
QT_END_NAMESPACE

/** Keeps the address-book rows of one type whose address or label holds
 * the filter pattern. */
class AddressBookSortFilterProxyModel final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    AddressBookSortFilterProxyModel(const QString& type, QObject* parent);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    const QString m_type;
};

/**
 * One half of a wallet's address book (sending or receiving addresses):
 * searched, copied, edited and exported, or a modal picker that returns the
 * chosen address.
 */
class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum Tabs {
        SendingTab = 0,
        ReceivingTab = 1
    };

    enum Mode {
        ForSelection = 0, /**< Open address book to pick address */
        ForEditing = 1    /**< Open address book for editing */
    };

    //! The label column is never narrower than this many digits.
    static constexpr int LABEL_MINIMUM_CHARACTERS = 30;

    explicit AddressBookPage(const PlatformStyle* platformStyle, Mode mode, Tabs tab, QWidget* parent = nullptr);
    ~AddressBookPage();

    void setModel(AddressTableModel* model);
    const QString& getReturnValue() const { return returnValue; }

public Q_SLOTS:
    void done(int retval) override;

private:
    Ui::AddressBookPage* ui;
    AddressTableModel* model{nullptr};
    Mode mode;
    Tabs tab;
    QString returnValue;
    AddressBookSortFilterProxyModel* proxyModel{nullptr};
    QMenu* contextMenu;
    QAction* deleteAction; // to be able to explicitly disable it
    QString newAddressToSelect;

private Q_SLOTS:
    /** Delete currently selected address entry */
    void on_deleteAddress_clicked();
    /** Create a new address for receiving coins and / or add a new address book entry */
    void on_newAddress_clicked();
    /** Copy address of currently selected address entry to clipboard */
    void on_copyAddress_clicked();
    /** Copy label of currently selected address entry to clipboard (no button) */
    void onCopyLabelAction();
    /** Edit currently selected address entry (no button) */
    void onEditAction();
    /** Export button clicked */
    void on_exportButton_clicked();

    /** Set button states based on selected tab and selection */
    void selectionChanged();
    /** Spawn contextual menu (right mouse menu) for address book entry */
    void contextualMenu(const QPoint& point);
    /** New entry/entries were added to address table */
    void selectNewAddress(const QModelIndex& parent, int begin, int /*end*/);
};

#endif // QRV_QT_ADDRESSBOOKPAGE_H
