// The node window's table of connected peers, one row per connection in
// order of node id, read from the node's peer statistics.
//
// A refresh merges the new statistics into the rows (rows of peers that left
// are removed, new peers inserted, the others changed in place), so that a
// view's selection and sort order stay on the same peers. While auto-refresh
// is on, the table refreshes every REFRESH_INTERVAL_MS. The statistics never
// wait for the chain-state lock (the node leaves the chain part out when it
// is busy), so refreshing on the window's thread does not stall it.
//
// Thread safety: lives on the window's thread and is used only there.
#ifndef QRV_QT_PEERTABLEMODEL_H_
#define QRV_QT_PEERTABLEMODEL_H_

#include <net.h>
#include <net_processing.h>

#include <QAbstractTableModel>
#include <QMetaType>
#include <QStringList>

#include <vector>

class QTimer;

namespace interfaces {
class Node;
} // namespace interfaces

//! One peer: its connection statistics and, when peer processing knew it
//! and the chain-state lock was free, its chain-sync statistics.
struct CNodeCombinedStats {
    CNodeStats nodeStats;
    CNodeStateStats nodeStateStats;
    bool fNodeStateStatsAvailable{false};
};
Q_DECLARE_METATYPE(CNodeCombinedStats*)

class PeerTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int REFRESH_INTERVAL_MS = 1000;

    enum ColumnIndex { NetNodeId = 0, Address, ConnectionType, Network, Ping, Sent, Received, Subversion };
    //! Data role giving the row's CNodeCombinedStats* (valid until the next
    //! refresh).
    enum { StatsRole = Qt::UserRole };

    PeerTableModel(interfaces::Node& node, QObject* parent);

    //! The row of the peer, or -1.
    int getRowByNodeId(NodeId node_id) const;
    //! The statistics of a row; null outside the table.
    const CNodeCombinedStats* getNodeStats(int row) const;

    void startAutoRefresh();
    void stopAutoRefresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public Q_SLOTS:
    void refresh();

private:
    interfaces::Node& m_node;
    const QStringList m_columns;
    std::vector<CNodeCombinedStats> m_rows;
    QTimer* const m_timer;
};

#endif // QRV_QT_PEERTABLEMODEL_H_
