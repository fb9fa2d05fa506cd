/*
 * Presents the node's peer statistics as a flat table for Qt views. A refresh takes a snapshot,
 * sorts it by node id and merges it into `m_rows`, announcing removed, inserted and changed rows
 * as it goes. The read methods work from `m_rows` alone, so what they return is as old as the last
 * refresh, and the lookup by node id relies on the sorted order.
 */
#include <qt/peertablemodel.h>

#include <interfaces/node.h>
#include <qt/guiutil.h>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <iterator>

PeerTableModel::PeerTableModel(interfaces::Node& node, QObject* parent)
    : QAbstractTableModel(parent),
      m_node(node),
      m_columns{tr("Peer Id"), tr("Address"), tr("Type"), tr("Network"), tr("Ping"), tr("Sent"), tr("Received"),
                tr("User Agent")},
      m_timer(new QTimer(this))
{
    m_timer->setInterval(REFRESH_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, &PeerTableModel::refresh);
    // Fills the table once, since the timer does not run until startAutoRefresh().
    refresh();
}

// Calling this while the timer runs restarts the interval.
void PeerTableModel::startAutoRefresh() { m_timer->start(); }

void PeerTableModel::stopAutoRefresh() { m_timer->stop(); }

void PeerTableModel::refresh()
{
    interfaces::Node::NodesStats stats;
    // A failed query counts as having no peers, so the merge below empties the table instead of
    // leaving old rows.
    if (!m_node.getNodesStats(stats)) stats.clear();
    std::vector<CNodeCombinedStats> fresh;
    fresh.reserve(stats.size());
    for (auto& [node_stats, state_available, state_stats] : stats) {
        CNodeCombinedStats combined;
        combined.nodeStats = std::move(node_stats);
        combined.fNodeStateStatsAvailable = state_available;
        combined.nodeStateStats = std::move(state_stats);
        fresh.push_back(std::move(combined));
    }
    // Both the merge below and the binary search in getRowByNodeId() need this order.
    std::sort(fresh.begin(), fresh.end(), [](const CNodeCombinedStats& a, const CNodeCombinedStats& b) {
        return a.nodeStats.nodeid < b.nodeStats.nodeid;
    });
    // Both lists are in node-id order: walk them together, removing the rows
    // of peers that left and inserting the new ones, so that persistent
    // indexes (selections, the sort proxy) follow their peers.
    size_t row = 0, next = 0;
    // Example: rows 1, 2, 5 and fresh 5, 7, 8. Rows 0 to 1 are removed, 5 is overwritten at row 0,
    // then 7 and 8 are inserted as rows 1 to 2.
    while (row < m_rows.size() || next < fresh.size()) {
        // The end checks come first so that neither list is read past its end. After a removal
        // `row` stays put, because the next surviving row has moved into its place.
        if (next == fresh.size() || (row < m_rows.size() && m_rows[row].nodeStats.nodeid < fresh[next].nodeStats.nodeid)) {
            size_t end = row + 1;
            while (end < m_rows.size() &&
                   (next == fresh.size() || m_rows[end].nodeStats.nodeid < fresh[next].nodeStats.nodeid)) {
                ++end;
            }
            // Qt takes an inclusive last row, hence the -1, and must be told before the vector
            // changes.
            beginRemoveRows(QModelIndex(), static_cast<int>(row), static_cast<int>(end) - 1);
            m_rows.erase(m_rows.begin() + row, m_rows.begin() + end);
            endRemoveRows();
        } else if (row == m_rows.size() || fresh[next].nodeStats.nodeid < m_rows[row].nodeStats.nodeid) {
            size_t end = next + 1;
            while (end < fresh.size() &&
                   (row == m_rows.size() || fresh[end].nodeStats.nodeid < m_rows[row].nodeStats.nodeid)) {
                ++end;
            }
            beginInsertRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row + end - next) - 1);
            // The moved-from entries are not read again, as `next` jumps to `end`.
            m_rows.insert(m_rows.begin() + row, std::make_move_iterator(fresh.begin() + next),
                          std::make_move_iterator(fresh.begin() + end));
            endInsertRows();
            row += end - next;
            next = end;
        } else {
            // Same peer on both sides: its row stays, and the dataChanged below reports the new
            // values.
            m_rows[row] = std::move(fresh[next]);
            ++row;
            ++next;
        }
    }
    // An empty table has no valid corner indexes to report.
    if (!m_rows.empty()) {
        Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(m_rows.size()) - 1, columnCount() - 1));
    }
}

int PeerTableModel::getRowByNodeId(NodeId node_id) const
{
    // lower_bound gives the first id not below the one sought, so a missing id can land on another
    // peer: with rows 2, 5, 7, looking up 6 finds 7 and returns -1.
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), node_id,
                               [](const CNodeCombinedStats& s, NodeId id) { return s.nodeStats.nodeid < id; });
    if (it == m_rows.end() || it->nodeStats.nodeid != node_id) return -1;
    return static_cast<int>(it - m_rows.begin());
}

// The pointer refers into `m_rows`, so do not keep it across a refresh, which may move or
// overwrite the entry.
const CNodeCombinedStats* PeerTableModel::getNodeStats(int row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return nullptr;
    return &m_rows[row];
}

int PeerTableModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so a valid parent yields 0.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PeerTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns.size();
}

QVariant PeerTableModel::data(const QModelIndex& index, int role) const
{
    const CNodeCombinedStats* rec = index.isValid() ? getNodeStats(index.row()) : nullptr;
    if (!rec) return QVariant();
    const CNodeStats& stats = rec->nodeStats;

    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case NetNodeId:
            return QVariant::fromValue<qlonglong>(stats.nodeid);
        case Address:
            // The arrow shows the direction of the connection.
            return QString::fromStdString((stats.fInbound ? "↓ " : "↑ ") + stats.addrName);
        case ConnectionType:
            return QString::fromStdString(stats.m_conn_type_string);
        case Network:
            return QString::fromStdString(stats.m_network);
        case Ping:
            return GUIUtil::formatPingTime(std::chrono::microseconds{stats.m_min_ping_usec});
        case Sent:
            return GUIUtil::formatBytes(stats.nSendBytes);
        case Received:
            return GUIUtil::formatBytes(stats.nRecvBytes);
        case Subversion:
            return QString::fromStdString(stats.cleanSubVer);
        }
    } else if (role == Qt::TextAlignmentRole) {
        switch (index.column()) {
        case NetNodeId:
        case Ping:
        case Sent:
        case Received:
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return QVariant();
        }
    } else if (role == StatsRole) {
        // Hands out the record itself rather than display text. The const_cast only serves the
        // pointer type stored in the variant; the same lifetime limit as for getNodeStats()
        // applies.
        return QVariant::fromValue(const_cast<CNodeCombinedStats*>(rec));
    }
    return QVariant();
}

QVariant PeerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns.at(section);
    }
    return QVariant();
}

QModelIndex PeerTableModel::index(int row, int column, const QModelIndex& parent) const
{
    // getNodeStats() doubles as the row range check, negative rows included. The index stores no
    // record pointer, so data() looks the row up afresh.
    if (parent.isValid() || !getNodeStats(row) || column < 0 || column >= m_columns.size()) return QModelIndex();
    return createIndex(row, column);
}

Qt::ItemFlags PeerTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
