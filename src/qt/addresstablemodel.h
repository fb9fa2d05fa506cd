#ifndef QRV_QT_ADDRESSTABLEMODEL_H
#define QRV_QT_ADDRESSTABLEMODEL_H

#include <outputtype.h>

#include <QAbstractTableModel>
#include <QStringList>

#include <string>

class AddressTablePriv;
class WalletModel;

namespace interfaces {
class Wallet;
}

/**
 * The wallet's address book as a table: sending addresses (other people's)
 * and receiving addresses (the wallet's own), change entries left out.
 *
 * Rows change only when the wallet's address-book notification comes back
 * through updateEntry(): the editing operations ask the wallet and leave the
 * table alone, so the table never shows what the wallet did not store. Lives
 * on the graphical thread; its wallet model owns it.
 */
class AddressTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit AddressTableModel(WalletModel* parent = nullptr, bool pk_hash_only = false);
    ~AddressTableModel();

    enum ColumnIndex {
        Label = 0,  /**< User-given label */
        Address = 1 /**< Encoded address */
    };

    enum RoleIndex {
        TypeRole = Qt::UserRole /**< Type of address (#Send or #Receive), as text */
    };

    /** Result of the last addRow() or setData(). */
    enum EditStatus {
        OK,                     /**< Everything ok */
        NO_CHANGES,             /**< No changes were made during edit operation */
        INVALID_ADDRESS,        /**< Unparseable address */
        DUPLICATE_ADDRESS,      /**< Address already in address book */
        WALLET_UNLOCK_FAILURE,  /**< Wallet could not be unlocked to create new receiving address */
        KEY_GENERATION_FAILURE  /**< Generating a new public key for a receiving address failed */
    };

    static const QString Send;    /**< Specifies send address */
    static const QString Receive; /**< Specifies receive address */

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /** Asks the wallet for a new entry; returns the added address, or an
     * empty text with the reason in getEditStatus(). The row appears when
     * the wallet's notification comes back. */
    QString addRow(const QString& type, const QString& label, const QString& address, const OutputType address_type);

    /** Label of the address in the wallet's address book, empty if none. */
    QString labelForAddress(const QString& address) const;
    /** Purpose ("send", "receive", ...) of the address, empty if none. */
    QString purposeForAddress(const QString& address) const;

    /** Row of the address, or -1 when it is not in the table. */
    int lookupAddress(const QString& address) const;

    EditStatus getEditStatus() const { return editStatus; }

    OutputType GetDefaultAddressType() const;

private:
    WalletModel* const walletModel;
    AddressTablePriv* priv = nullptr;
    QStringList columns;
    EditStatus editStatus = OK;

    /** Reads the address book entry of `address`; false when there is none. */
    bool getAddressData(const QString& address, std::string* name, std::string* purpose) const;

    /** Announces a change of every column of row `idx`. */
    void emitDataChanged(int idx);

public Q_SLOTS:
    /** Applies one address-book notification of the wallet (a ChangeType
     * in `status`). */
    void updateEntry(const QString& address, const QString& label, bool isMine, const QString& purpose, int status);

    friend class AddressTablePriv;
};

#endif // QRV_QT_ADDRESSTABLEMODEL_H
