#include <qt/addresstablemodel.h>

#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/guiutil.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <wallet/wallet.h>

#include <QDebug>
#include <QFont>

#include <algorithm>

const QString AddressTableModel::Send = QStringLiteral("S");
const QString AddressTableModel::Receive = QStringLiteral("R");

struct AddressTableEntry {
    enum Type {
        Sending,
        Receiving,
        Hidden // in the table, shown by no view (no type text)
    };

    Type type;
    QString label;
    QString address;

    AddressTableEntry() : type(Sending) {}
    AddressTableEntry(Type _type, const QString& _label, const QString& _address)
        : type(_type), label(_label), address(_address)
    {
    }
};

struct AddressTableEntryLessThan {
    bool operator()(const AddressTableEntry& a, const AddressTableEntry& b) const { return a.address < b.address; }
    bool operator()(const AddressTableEntry& a, const QString& b) const { return a.address < b; }
    bool operator()(const QString& a, const AddressTableEntry& b) const { return a < b.address; }
};

/* Determine address type from address purpose */
static AddressTableEntry::Type translateTransactionType(const QString& strPurpose, bool isMine)
{
    // "refund" addresses and other purposes are hidden: they are no
    // entries a user made or handed out.
    if (strPurpose == QLatin1String("send")) return AddressTableEntry::Sending;
    if (strPurpose == QLatin1String("receive")) return AddressTableEntry::Receiving;
    if (strPurpose == QLatin1String("unknown") || strPurpose.isEmpty()) {
        return isMine ? AddressTableEntry::Receiving : AddressTableEntry::Sending;
    }
    return AddressTableEntry::Hidden;
}

// Private implementation
class AddressTablePriv
{
public:
    QList<AddressTableEntry> cachedAddressTable;
    AddressTableModel* parent;
    // Whether the table holds every entry of the address book (it is not
    // limited to key-hash addresses), so that labels can be read from it.
    bool complete{true};

    explicit AddressTablePriv(AddressTableModel* _parent) : parent(_parent) {}

    void refreshAddressTable(interfaces::Wallet& wallet, bool pk_hash_only = false)
    {
        complete = !pk_hash_only;
        cachedAddressTable.clear();
        for (const interfaces::WalletAddress& address : wallet.getAddresses()) {
            if (pk_hash_only && !boost::get<PKHash>(&address.dest)) continue;
            const AddressTableEntry::Type addressType = translateTransactionType(
                QString::fromStdString(address.purpose), address.is_mine != ISMINE_NO);
            cachedAddressTable.append(AddressTableEntry(addressType, QString::fromStdString(address.name),
                                                        QString::fromStdString(EncodeDestination(address.dest))));
        }
        // The binary searches of updateEntry need the list sorted by
        // address.
        std::sort(cachedAddressTable.begin(), cachedAddressTable.end(), AddressTableEntryLessThan());
    }

    void updateEntry(const QString& address, const QString& label, bool isMine, const QString& purpose, int status)
    {
        // Find the address / label in the model
        const auto lower = std::lower_bound(cachedAddressTable.begin(), cachedAddressTable.end(), address,
                                            AddressTableEntryLessThan());
        const auto upper = std::upper_bound(cachedAddressTable.begin(), cachedAddressTable.end(), address,
                                            AddressTableEntryLessThan());
        const int lowerIndex = static_cast<int>(lower - cachedAddressTable.begin());
        const int upperIndex = static_cast<int>(upper - cachedAddressTable.begin());
        const bool inModel = lower != upper;
        const AddressTableEntry::Type newEntryType = translateTransactionType(purpose, isMine);

        switch (status) {
        case CT_NEW:
            if (inModel) {
                qWarning().noquote() << QStringLiteral(
                    "AddressTablePriv::updateEntry: Warning: Got CT_NEW, but entry is already in model");
                break;
            }
            parent->beginInsertRows(QModelIndex(), lowerIndex, lowerIndex);
            cachedAddressTable.insert(lowerIndex, AddressTableEntry(newEntryType, label, address));
            parent->endInsertRows();
            break;
        case CT_UPDATED:
            if (!inModel) {
                qWarning().noquote() << QStringLiteral(
                    "AddressTablePriv::updateEntry: Warning: Got CT_UPDATED, but entry is not in model");
                break;
            }
            lower->type = newEntryType;
            lower->label = label;
            parent->emitDataChanged(lowerIndex);
            break;
        case CT_DELETED:
            if (!inModel) {
                qWarning().noquote() << QStringLiteral(
                    "AddressTablePriv::updateEntry: Warning: Got CT_DELETED, but entry is not in model");
                break;
            }
            parent->beginRemoveRows(QModelIndex(), lowerIndex, upperIndex - 1);
            cachedAddressTable.erase(lower, upper);
            parent->endRemoveRows();
            break;
        }
    }

    int size() { return cachedAddressTable.size(); }

    // The entry of an address in its encoded form, or null.
    const AddressTableEntry* find(const QString& address) const
    {
        const auto it = std::lower_bound(cachedAddressTable.begin(), cachedAddressTable.end(), address,
                                         AddressTableEntryLessThan());
        if (it == cachedAddressTable.end() || it->address != address) return nullptr;
        return &*it;
    }

    AddressTableEntry* index(int idx)
    {
        if (idx >= 0 && idx < cachedAddressTable.size()) return &cachedAddressTable[idx];
        return nullptr;
    }
};

AddressTableModel::AddressTableModel(WalletModel* parent, bool pk_hash_only)
    : QAbstractTableModel(parent), walletModel(parent)
{
    columns << tr("Label") << tr("Address");
    priv = new AddressTablePriv(this);
    priv->refreshAddressTable(parent->wallet(), pk_hash_only);
}

AddressTableModel::~AddressTableModel()
{
    delete priv;
}

int AddressTableModel::rowCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return priv->size();
}

int AddressTableModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return columns.length();
}

QVariant AddressTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return QVariant();

    const AddressTableEntry* rec = static_cast<AddressTableEntry*>(index.internalPointer());
    const auto column = static_cast<ColumnIndex>(index.column());

    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case Label:
            if (rec->label.isEmpty() && role == Qt::DisplayRole) return tr("(no label)");
            return rec->label;
        case Address:
            return rec->address;
        }
        return QVariant();
    case Qt::FontRole:
        switch (column) {
        case Label: return QFont();
        case Address: return GUIUtil::fixedPitchFont();
        }
        return QVariant();
    case TypeRole:
        switch (rec->type) {
        case AddressTableEntry::Sending: return Send;
        case AddressTableEntry::Receiving: return Receive;
        case AddressTableEntry::Hidden: return QVariant();
        }
        return QVariant();
    }
    return QVariant();
}

bool AddressTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid()) return false;
    AddressTableEntry* rec = static_cast<AddressTableEntry*>(index.internalPointer());
    const std::string strPurpose = (rec->type == AddressTableEntry::Sending ? "send" : "receive");
    editStatus = OK;

    if (role != Qt::EditRole) return false;

    const CTxDestination curAddress = DecodeDestination(rec->address.toStdString());
    if (index.column() == Label) {
        // Do nothing, if old label == new label
        if (rec->label == value.toString()) {
            editStatus = NO_CHANGES;
            return false;
        }
        walletModel->wallet().setAddressBook(curAddress, value.toString().toStdString(), strPurpose);
        return true;
    }
    if (index.column() == Address) {
        const CTxDestination newAddress = DecodeDestination(value.toString().toStdString());
        // Refuse to set invalid address, set error status and return false
        if (!IsValidDestination(newAddress)) {
            editStatus = INVALID_ADDRESS;
            return false;
        }
        // Do nothing, if old address == new address
        if (newAddress == curAddress) {
            editStatus = NO_CHANGES;
            return false;
        }
        // Check for duplicate addresses to prevent accidental deletion of
        // addresses, if you try to paste an existing address over another
        // address (with a different label)
        if (walletModel->wallet().getAddress(newAddress, /*name=*/nullptr, /*is_mine=*/nullptr,
                                             /*purpose=*/nullptr)) {
            editStatus = DUPLICATE_ADDRESS;
            return false;
        }
        // A sending entry moves to its new address with its label. The new
        // entry is written before the old one is erased, so a refused write
        // loses nothing.
        if (rec->type == AddressTableEntry::Sending) {
            if (!walletModel->wallet().setAddressBook(newAddress, rec->label.toStdString(), strPurpose)) {
                return false;
            }
            if (!walletModel->wallet().delAddressBook(curAddress)) return false;
        }
        return true;
    }
    return true;
}

QVariant AddressTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size()) {
        return columns[section];
    }
    return QVariant();
}

Qt::ItemFlags AddressTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    const AddressTableEntry* rec = static_cast<AddressTableEntry*>(index.internalPointer());

    Qt::ItemFlags retval = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Can edit address and label for sending addresses,
    // and only label for receiving addresses.
    if (rec->type == AddressTableEntry::Sending ||
        (rec->type == AddressTableEntry::Receiving && index.column() == Label)) {
        retval |= Qt::ItemIsEditable;
    }
    return retval;
}

QModelIndex AddressTableModel::index(int row, int column, const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    AddressTableEntry* data = priv->index(row);
    if (data) return createIndex(row, column, data);
    return QModelIndex();
}

void AddressTableModel::updateEntry(const QString& address, const QString& label, bool isMine,
                                    const QString& purpose, int status)
{
    // Update address book model from the wallet's notification
    priv->updateEntry(address, label, isMine, purpose, status);
}

QString AddressTableModel::addRow(const QString& type, const QString& label, const QString& address,
                                  const OutputType address_type)
{
    const std::string strLabel = label.toStdString();
    std::string strAddress = address.toStdString();

    editStatus = OK;

    if (type == Send) {
        if (!walletModel->validateAddress(address)) {
            editStatus = INVALID_ADDRESS;
            return QString();
        }
        const CTxDestination dest = DecodeDestination(strAddress);
        // Check for duplicate addresses
        if (walletModel->wallet().getAddress(dest, /*name=*/nullptr, /*is_mine=*/nullptr, /*purpose=*/nullptr)) {
            editStatus = DUPLICATE_ADDRESS;
            return QString();
        }
        // Add entry
        walletModel->wallet().setAddressBook(dest, strLabel, "send");
        return QString::fromStdString(strAddress);
    }
    if (type == Receive) {
        // Generate a new address to associate with given label
        CTxDestination dest;
        if (!walletModel->wallet().getNewDestination(address_type, strLabel, dest)) {
            WalletModel::UnlockContext ctx(walletModel->requestUnlock());
            if (!ctx.isValid()) {
                // Unlock wallet failed or was cancelled
                editStatus = WALLET_UNLOCK_FAILURE;
                return QString();
            }
            if (!walletModel->wallet().getNewDestination(address_type, strLabel, dest)) {
                editStatus = KEY_GENERATION_FAILURE;
                return QString();
            }
        }
        return QString::fromStdString(EncodeDestination(dest));
    }
    return QString();
}

bool AddressTableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    Q_UNUSED(parent);
    const AddressTableEntry* rec = priv->index(row);
    if (count != 1 || !rec || rec->type == AddressTableEntry::Receiving) {
        // Can only remove one row at a time, and cannot remove rows not in model.
        // Also refuse to remove receiving addresses.
        return false;
    }
    walletModel->wallet().delAddressBook(DecodeDestination(rec->address.toStdString()));
    return true;
}

QString AddressTableModel::labelForAddress(const QString& address) const
{
    // The history asks for labels while painting and sorting, also while a
    // rescan or a block holds cs_wallet: a complete table answers from its
    // own rows, which the address-book notifications keep current, and so
    // never waits for the wallet.
    if (priv->complete) {
        // Most look-ups give the address as the wallet writes it; another
        // spelling of it (upper-case bech32) is written the wallet's way.
        if (const AddressTableEntry* entry = priv->find(address)) return entry->label;
        const CTxDestination dest = DecodeDestination(address.toStdString());
        if (!IsValidDestination(dest)) return QString();
        const AddressTableEntry* entry = priv->find(QString::fromStdString(EncodeDestination(dest)));
        return entry ? entry->label : QString();
    }
    std::string name;
    if (getAddressData(address, &name, /*purpose=*/nullptr)) return QString::fromStdString(name);
    return QString();
}

QString AddressTableModel::purposeForAddress(const QString& address) const
{
    std::string purpose;
    if (getAddressData(address, /*name=*/nullptr, &purpose)) return QString::fromStdString(purpose);
    return QString();
}

bool AddressTableModel::getAddressData(const QString& address, std::string* name, std::string* purpose) const
{
    const CTxDestination destination = DecodeDestination(address.toStdString());
    return walletModel->wallet().getAddress(destination, name, /*is_mine=*/nullptr, purpose);
}

int AddressTableModel::lookupAddress(const QString& address) const
{
    const QModelIndexList lst = match(index(0, Address, QModelIndex()), Qt::EditRole, address, 1, Qt::MatchExactly);
    if (lst.isEmpty()) return -1;
    return lst.at(0).row();
}

OutputType AddressTableModel::GetDefaultAddressType() const
{
    return walletModel->wallet().getDefaultAddressType();
}

void AddressTableModel::emitDataChanged(int idx)
{
    Q_EMIT dataChanged(index(idx, 0, QModelIndex()), index(idx, columns.length() - 1, QModelIndex()));
}
