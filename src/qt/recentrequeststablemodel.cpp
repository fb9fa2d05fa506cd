/*
 * Keeps the wallet's payment requests as table rows and converts each to a stored record and back.
 * The constructor reads the stored records, while a request from the GUI gets the next id and is
 * saved before it is listed; both ways end in the overload that inserts the row at the top.
 * Removal likewise goes to the wallet first and to the list second, so the table shows no request
 * the wallet refused to save. Sorting reorders the list in place through
 * RecentRequestEntryLessThan, and the amount column's title follows the display unit.
 */
#include <qt/recentrequeststablemodel.h>

#include <clientversion.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>
#include <serialize.h>
#include <streams.h>

#include <QDebug>

#include <algorithm>
#include <ios>
#include <utility>

namespace {

// Seconds since 1970 as the record and the date order keep them: whole
// seconds in an unsigned 32-bit number.
uint32_t ToStoredTime(const QDateTime& date)
{
    // Fractions of a second are dropped, so two requests made within the same second are equal by
    // date.
    return static_cast<uint32_t>(date.toSecsSinceEpoch());
}

std::string ToUtf8(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The size is passed along so that a null character inside the text does not cut it short.
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

} // namespace

std::string RecentRequestEntry::ToRecord() const
{
    CDataStream ss(SER_DISK, CLIENT_VERSION);
    // The explicit types fix each field's width in the record whatever the members' own types are.
    // FromRecord must read the same types in the same order, or stored records become unreadable.
    ss << int32_t{nVersion} << int64_t{id} << ToStoredTime(date);
    ss << int32_t{recipient.nVersion} << ToUtf8(recipient.address) << ToUtf8(recipient.label)
       << int64_t{recipient.amount} << ToUtf8(recipient.message) << recipient.sPaymentRequest
       << ToUtf8(recipient.authenticatedMerchant);
    return ss.str();
}

RecentRequestEntry RecentRequestEntry::FromRecord(const std::string& record)
{
    CDataStream ss(record.data(), record.data() + record.size(), SER_DISK, CLIENT_VERSION);
    RecentRequestEntry entry;
    int32_t version;
    int64_t id;
    uint32_t date;
    // A record that ends too early makes the stream throw std::ios_base::failure, which the
    // constructor catches for each record.
    ss >> version >> id >> date;
    entry.nVersion = version;
    entry.id = id;
    entry.date = QDateTime::fromSecsSinceEpoch(date);

    int32_t recipient_version;
    std::string address, label, message, merchant;
    int64_t amount;
    ss >> recipient_version >> address >> label >> amount >> message >> entry.recipient.sPaymentRequest >> merchant;
    entry.recipient.nVersion = recipient_version;
    entry.recipient.address = FromUtf8(address);
    entry.recipient.label = FromUtf8(label);
    entry.recipient.amount = amount;
    entry.recipient.message = FromUtf8(message);
    entry.recipient.authenticatedMerchant = FromUtf8(merchant);
    // Bytes after the last field are left unread.
    return entry;
}

RecentRequestsTableModel::RecentRequestsTableModel(WalletModel* parent)
    : QAbstractTableModel(parent), walletModel(parent)
{
    // Load entries from wallet
    std::vector<std::string> vReceiveRequests;
    parent->loadReceiveRequests(vReceiveRequests);
    // Each record is inserted at the top, so the rows end up in the reverse of the loading order
    // until sort is called.
    for (const std::string& request : vReceiveRequests) {
        // One damaged record must not cost the others (nor the wallet's
        // load): it is skipped and the rest are shown.
        try {
            addNewRequest(request);
        } catch (const std::ios_base::failure& e) {
            qWarning() << "RecentRequestsTableModel: skipped an unreadable stored payment request:" << e.what();
        }
    }

    // These columns must match the indices in the ColumnIndex enumeration
    columns << tr("Date") << tr("Label") << tr("Message") << getAmountTitle();

    connect(walletModel->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
            &RecentRequestsTableModel::updateDisplayUnit);
}

RecentRequestsTableModel::~RecentRequestsTableModel() = default;

int RecentRequestsTableModel::rowCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return list.length();
}

int RecentRequestsTableModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return columns.length();
}

QVariant RecentRequestsTableModel::data(const QModelIndex& index, int role) const
{
    // index() makes an index for any row and column without a check, so the range is tested here.
    if (!index.isValid() || index.row() < 0 || index.row() >= list.length() || index.column() < 0) return QVariant();

    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        const RecentRequestEntry* rec = &list[index.row()];
        switch (index.column()) {
        case Date:
            return GUIUtil::dateTimeStr(rec->date);
        case Label:
            if (rec->recipient.label.isEmpty() && role == Qt::DisplayRole) return tr("(no label)");
            return rec->recipient.label;
        case Message:
            if (rec->recipient.message.isEmpty() && role == Qt::DisplayRole) return tr("(no message)");
            return rec->recipient.message;
        case Amount: {
            const int unit = walletModel->getOptionsModel()->getDisplayUnit();
            if (rec->recipient.amount == 0 && role == Qt::DisplayRole) return tr("(no amount requested)");
            // The plain number suits pasting elsewhere: no separators, and a zero amount comes out
            // as a number instead of the placeholder.
            if (role == Qt::EditRole) {
                return ValtrinUnits::format(unit, rec->recipient.amount, false, ValtrinUnits::SeparatorStyle::NEVER);
            }
            return ValtrinUnits::format(unit, rec->recipient.amount, false, ValtrinUnits::SeparatorStyle::STANDARD);
        }
        }
    } else if (role == Qt::TextAlignmentRole) {
        if (index.column() == Amount) return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return QVariant();
}

bool RecentRequestsTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    Q_UNUSED(index);
    Q_UNUSED(value);
    Q_UNUSED(role);
    return true;
}

QVariant RecentRequestsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size()) {
        return columns[section];
    }
    return QVariant();
}

/** Updates the column title to "Requested (DisplayUnit)" and emits headerDataChanged() signal for table headers to react. */
void RecentRequestsTableModel::updateAmountColumnTitle()
{
    columns[Amount] = getAmountTitle();
    Q_EMIT headerDataChanged(Qt::Horizontal, Amount, Amount);
}

/** Gets title for amount column including current display unit if optionsModel reference available. */
QString RecentRequestsTableModel::getAmountTitle()
{
    if (!walletModel->getOptionsModel()) return QString();
    return tr("Requested") + QStringLiteral(" (") +
           ValtrinUnits::shortName(walletModel->getOptionsModel()->getDisplayUnit()) + QStringLiteral(")");
}

QModelIndex RecentRequestsTableModel::index(int row, int column, const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return createIndex(row, column);
}

bool RecentRequestsTableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // The subtraction avoids an overflow that row + count could have. With 5 rows and a count of
    // 2, row 3 passes and row 4 is refused.
    if (count <= 0 || row < 0 || row > list.size() - count) return false;

    // A row leaves the table once its request is erased; the first refusal
    // stops there, so every row still listed is still stored.
    for (int i = 0; i < count; ++i) {
        // Each removal moves the next request up to this same position, so the index stays at row.
        // The reference points into the list and must not be used after removeAt.
        const RecentRequestEntry& rec = list[row];
        if (!walletModel->saveReceiveRequest(ToUtf8(rec.recipient.address), rec.id, "")) return false;
        // Each row is announced on its own, so the views are right even when a later erase is
        // refused.
        beginRemoveRows(parent, row, row);
        list.removeAt(row);
        endRemoveRows();
    }
    return true;
}

Qt::ItemFlags RecentRequestsTableModel::flags(const QModelIndex& index) const
{
    Q_UNUSED(index);
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

// called when adding a request from the GUI
void RecentRequestsTableModel::addNewRequest(const SendCoinsRecipient& recipient)
{
    RecentRequestEntry newEntry;
    // The number is used up even if the save below is refused, so the next request still gets a
    // new one.
    newEntry.id = ++nReceiveRequestsMaxId;
    newEntry.date = QDateTime::currentDateTime();
    newEntry.recipient = recipient;

    // Saved first: when the wallet refuses, no row appears.
    if (!walletModel->saveReceiveRequest(ToUtf8(recipient.address), newEntry.id, newEntry.ToRecord())) return;

    addNewRequest(newEntry);
}

// called from ctor when loading from wallet
void RecentRequestsTableModel::addNewRequest(const std::string& recipient)
{
    RecentRequestEntry entry = RecentRequestEntry::FromRecord(recipient);

    if (entry.id == 0) // should not happen
        return;

    // Keeps the highest id whatever the loading order. Records with ids 7, 3 and 9 leave 9, and
    // the next new request gets 10.
    if (entry.id > nReceiveRequestsMaxId) nReceiveRequestsMaxId = entry.id;

    addNewRequest(entry);
}

// actually add to table in GUI
void RecentRequestsTableModel::addNewRequest(RecentRequestEntry& recipient)
{
    beginInsertRows(QModelIndex(), 0, 0);
    list.prepend(recipient);
    endInsertRows();
}

void RecentRequestsTableModel::sort(int column, Qt::SortOrder order)
{
    // std::sort is not stable and the comparison has no second key, so rows with equal keys may
    // come out in either order.
    std::sort(list.begin(), list.end(), RecentRequestEntryLessThan(column, order));
    // An empty list has no last row: size() - 1 would be -1.
    if (list.isEmpty()) return;
    Q_EMIT dataChanged(index(0, 0, QModelIndex()), index(list.size() - 1, NUMBER_OF_COLUMNS - 1, QModelIndex()));
}

void RecentRequestsTableModel::updateDisplayUnit()
{
    updateAmountColumnTitle();
}

bool RecentRequestEntryLessThan::operator()(const RecentRequestEntry& left, const RecentRequestEntry& right) const
{
    const RecentRequestEntry* pLeft = &left;
    const RecentRequestEntry* pRight = &right;
    // Swapping the operands keeps the comparison strict: two equal amounts give false both ways,
    // as std::sort requires. Negating the result would give true both ways.
    if (order == Qt::DescendingOrder) std::swap(pLeft, pRight);

    switch (column) {
    case RecentRequestsTableModel::Date:
        // Compared at the stored precision, so that a request just made sorts as it will after
        // being loaded again.
        return ToStoredTime(pLeft->date) < ToStoredTime(pRight->date);
    case RecentRequestsTableModel::Label:
        return pLeft->recipient.label < pRight->recipient.label;
    case RecentRequestsTableModel::Message:
        return pLeft->recipient.message < pRight->recipient.message;
    case RecentRequestsTableModel::Amount:
        return pLeft->recipient.amount < pRight->recipient.amount;
    default:
        // Any other column number orders by id.
        return pLeft->id < pRight->id;
    }
}
