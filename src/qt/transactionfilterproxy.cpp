/*
 * Decides row by row which history entries a view sees, and caps how many are reported. The
 * setters store a criterion and, apart from setLimit(), have Qt run filterAcceptsRow() over the
 * source rows again. That method is a chain of tests in which the first failure rejects the row.
 * The cap is applied later, in rowCount(), and leaves filtering and sorting alone.
 */
#include <qt/transactionfilterproxy.h>

#include <qt/transactiontablemodel.h>

#include <algorithm>
#include <cstdlib>

// Earliest and latest dates a transaction time (an unsigned 32-bit count of
// seconds) can give.
const QDateTime TransactionFilterProxy::MIN_DATE = QDateTime::fromSecsSinceEpoch(0);
const QDateTime TransactionFilterProxy::MAX_DATE = QDateTime::fromSecsSinceEpoch(0xFFFFFFFF);

// The defaults switch the filters off: full date range, every type bit, no minimum and no row cap.
TransactionFilterProxy::TransactionFilterProxy(QObject* parent)
    : QSortFilterProxyModel(parent),
      dateFrom(MIN_DATE),
      dateTo(MAX_DATE),
      m_search_string(),
      typeFilter(ALL_TYPES),
      watchOnlyFilter(WatchOnlyFilter_All),
      minAmount(0),
      limitRows(-1),
      showInactive(true)
{
}

bool TransactionFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // The table model's index() also refreshes the row's status when it can, so the status read
    // next is as current as possible.
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);

    const int status = index.data(TransactionTableModel::StatusRole).toInt();
    // Conflicted is the one status hidden here; abandoned rows still pass.
    if (!showInactive && status == WalletTxStatus::Conflicted) return false;

    const int type = index.data(TransactionTableModel::TypeRole).toInt();
    // TYPE() shifts 1 by the type, which is undefined for counts below 0 or above 31, so the range
    // is tested first. Type 3 gives the bit 8.
    if (type < 0 || type > 31 || !(TYPE(type) & typeFilter)) return false;

    // A filter that lets every row pass reads nothing: the label and the id
    // are texts to look up and to format, for every row at every re-filter.
    if (watchOnlyFilter != WatchOnlyFilter_All) {
        const bool involvesWatchAddress = index.data(TransactionTableModel::WatchonlyRole).toBool();
        if (involvesWatchAddress && watchOnlyFilter == WatchOnlyFilter_No) return false;
        if (!involvesWatchAddress && watchOnlyFilter == WatchOnlyFilter_Yes) return false;
    }

    const QDateTime datetime = index.data(TransactionTableModel::DateRole).toDateTime();
    if (datetime < dateFrom || datetime > dateTo) return false;

    if (!m_search_string.isEmpty()) {
        const QString address = index.data(TransactionTableModel::AddressRole).toString();
        const QString label = index.data(TransactionTableModel::LabelRole).toString();
        const QString txid = index.data(TransactionTableModel::TxHashRole).toString();
        if (!address.contains(m_search_string, Qt::CaseInsensitive) &&
            !label.contains(m_search_string, Qt::CaseInsensitive) &&
            !txid.contains(m_search_string, Qt::CaseInsensitive)) {
            return false;
        }
    }

    // A minimum of zero or less switches this test off. Amounts are signed: -500 has magnitude 500
    // and passes a minimum of 400.
    if (minAmount > 0) {
        const qint64 amount = index.data(TransactionTableModel::AmountRole).toLongLong();
        // The magnitude, computed without negating INT64_MIN.
        const quint64 magnitude = amount < 0 ? quint64{0} - quint64(amount) : quint64(amount);
        if (magnitude < quint64(minAmount)) return false;
    }

    return true;
}

void TransactionFilterProxy::setDateRange(const QDateTime& from, const QDateTime& to)
{
    dateFrom = from;
    dateTo = to;
    invalidateFilter();
}

void TransactionFilterProxy::setSearchString(const QString& search_string)
{
    if (m_search_string == search_string) return;
    m_search_string = search_string;
    invalidateFilter();
}

void TransactionFilterProxy::setTypeFilter(quint32 modes)
{
    typeFilter = modes;
    invalidateFilter();
}

void TransactionFilterProxy::setMinAmount(const CAmount& minimum)
{
    minAmount = minimum;
    invalidateFilter();
}

void TransactionFilterProxy::setWatchOnlyFilter(WatchOnlyFilter filter)
{
    watchOnlyFilter = filter;
    invalidateFilter();
}

void TransactionFilterProxy::setLimit(int limit)
{
    limitRows = limit;
}

void TransactionFilterProxy::setShowInactive(bool _showInactive)
{
    showInactive = _showInactive;
    invalidateFilter();
}

int TransactionFilterProxy::rowCount(const QModelIndex& parent) const
{
    // The base class counts the accepted rows, so a limit of 5 over 40 of them reports the first 5
    // in sort order.
    const int count = QSortFilterProxyModel::rowCount(parent);
    if (limitRows != -1) return std::min(count, limitRows);
    return count;
}
