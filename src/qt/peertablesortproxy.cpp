/*
 * Decides which of two peer rows comes first by fetching both peers' statistics through the source
 * model's StatsRole and comparing the field that belongs to the column being sorted.
 */
#include <qt/peertablesortproxy.h>

#include <qt/peertablemodel.h>

PeerTableSortProxy::PeerTableSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {}

bool PeerTableSortProxy::lessThan(const QModelIndex& left_index, const QModelIndex& right_index) const
{
    const CNodeCombinedStats* left = sourceModel()->data(left_index, PeerTableModel::StatsRole).value<CNodeCombinedStats*>();
    const CNodeCombinedStats* right = sourceModel()->data(right_index, PeerTableModel::StatsRole).value<CNodeCombinedStats*>();
    if (!left || !right) return left < right;
    const CNodeStats& l = left->nodeStats;
    const CNodeStats& r = right->nodeStats;

    switch (static_cast<PeerTableModel::ColumnIndex>(left_index.column())) {
    case PeerTableModel::NetNodeId:
        return l.nodeid < r.nodeid;
    case PeerTableModel::Address:
        // Character order, not numeric order: a name starting with "10." sorts before one starting
        // with "9.".
        return l.addrName.compare(r.addrName) < 0;
    case PeerTableModel::ConnectionType:
        return l.m_conn_type_string.compare(r.m_conn_type_string) < 0;
    case PeerTableModel::Network:
        return l.m_network.compare(r.m_network) < 0;
    case PeerTableModel::Ping:
        // Raw microseconds are compared, so 9000 comes before 10000, which a comparison of texts
        // would reverse.
        return l.m_min_ping_usec < r.m_min_ping_usec;
    case PeerTableModel::Sent:
        return l.nSendBytes < r.nSendBytes;
    case PeerTableModel::Received:
        return l.nRecvBytes < r.nRecvBytes;
    case PeerTableModel::Subversion:
        return l.cleanSubVer.compare(r.cleanSubVer) < 0;
    }
    // Reached for a column outside the enum; false in both directions makes the rows count as
    // equal.
    return false;
}
