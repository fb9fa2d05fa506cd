// The node window's peer and ban tables and its traffic graph, on a fake
// node.

#include <qt/bantablemodel.h>
#include <qt/clientmodel.h>
#include <qt/peertablemodel.h>
#include <qt/peertablesortproxy.h>
#include <qt/rpcconsole.h>
#include <qt/trafficgraphwidget.h>
#include <netbase.h>
#include <protocol.h>
#include <test/qt/fake_node.h>
#include <test/qt/nodewindow_test_util.h>
#include <test/util/timeout.h>

#include <QApplication>
#include <QLabel>
#include <QPersistentModelIndex>
#include <QScrollArea>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

// Feeds hand-built peers, bans and byte totals into a FakeNode and checks what the node window's
// models and widgets make of them. The peer and ban table tests build a model straight on the node
// and call refresh() themselves, so they can check at once. The window tests stack a ClientModel
// and an RPCConsole on the node and wait in the event loop, up to WAIT_MS, for a change to come
// through. The node must hold its first data before a model is built where the rows are checked
// straight away.
const int WAIT_MS = test::ScaledMillis(10000);

// Passes false so that the text is parsed as a numeric address with no name lookup. Text that does
// not parse marks the test as failed but still returns a default address, so the caller runs on.
CNetAddr Addr(const std::string& ip)
{
    CNetAddr addr;
    EXPECT_TRUE(LookupHost(ip, addr, false)) << ip;
    return addr;
}

std::tuple<CNodeStats, bool, CNodeStateStats> Peer(NodeId id, uint64_t sent = 0, const std::string& subver = "")
{
    CNodeStats stats;
    stats.nodeid = id;
    stats.addrName = "127.0.0." + std::to_string(id) + ":18884";
    stats.nSendBytes = sent;
    stats.cleanSubVer = subver;
    return {stats, false, CNodeStateStats()};
}

// Reads through the general model interface, so it works on the source model and on a sorting
// proxy alike. Position in the result equals row in the model, which lets a caller turn a found id
// into a row to select.
std::vector<NodeId> Ids(const QAbstractItemModel& model)
{
    std::vector<NodeId> ids;
    for (int row = 0; row < model.rowCount(); ++row) {
        ids.push_back(model.data(model.index(row, PeerTableModel::NetNodeId), Qt::DisplayRole).toLongLong());
    }
    return ids;
}

// Replaces the whole list: a peer missing from the new one counts as gone when a model next reads
// the node.
void SetPeers(qt_test::FakeNode& node, interfaces::Node::NodesStats peers)
{
    std::lock_guard<std::mutex> lock(node.mutex);
    node.nodes_stats = std::move(peers);
}

TEST(PeerTableModelTest, RefreshKeepsRowsOnTheirPeers)
{
    qt_test::FakeNode node;
    // Given out of id order, so the check below shows that the model does the ordering.
    SetPeers(node, {Peer(3), Peer(1), Peer(2)});
    PeerTableModel model(node, nullptr);
    EXPECT_EQ(Ids(model), (std::vector<NodeId>{1, 2, 3}));

    // A selection (a persistent index) on peer 2 stays on peer 2 while
    // peer 1 leaves and peers 0 and 5 arrive.
    QPersistentModelIndex on_two(model.index(1, PeerTableModel::Address));
    SetPeers(node, {Peer(5), Peer(2), Peer(3), Peer(0)});
    model.refresh();
    EXPECT_EQ(Ids(model), (std::vector<NodeId>{0, 2, 3, 5}));
    // Peer 2 is in row 1 before and after, but removing peer 1 moves it up and inserting peer 0
    // moves it down again. A model reset would reach the same rows yet invalidate the index, and
    // with it a user's selection.
    ASSERT_TRUE(on_two.isValid());
    EXPECT_EQ(model.getNodeStats(on_two.row())->nodeStats.nodeid, 2);
    EXPECT_EQ(model.getRowByNodeId(5), 3);
    // An id that has left gives -1, not the row it used to have.
    EXPECT_EQ(model.getRowByNodeId(1), -1);

    // With no peers left, the persistent index loses its row and turns invalid, and asking for row
    // 0 gives null, so callers have to check the pointer.
    SetPeers(node, {});
    model.refresh();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(on_two.isValid());
    EXPECT_EQ(model.getNodeStats(0), nullptr);
}

TEST(PeerTableModelTest, ProxySortsByValuesNotTexts)
{
    qt_test::FakeNode node;
    // As texts "9 KB" < "900 B" < "1 MB" would not hold; as numbers 900 <
    // 10000 < 2000000 does.
    SetPeers(node, {Peer(1, 10000, "b"), Peer(2, 900, "c"), Peer(3, 2000000, "a")});
    PeerTableModel model(node, nullptr);
    PeerTableSortProxy proxy;
    proxy.setSourceModel(&model);
    proxy.sort(PeerTableModel::Sent, Qt::AscendingOrder);
    EXPECT_EQ(Ids(proxy), (std::vector<NodeId>{2, 1, 3}));
    // The user agents a, b, c belong to peers 3, 1, 2. The three sorts expect three different
    // orders, none of them the source order 1, 2, 3, so a sort that did nothing would be noticed.
    proxy.sort(PeerTableModel::Subversion, Qt::AscendingOrder);
    EXPECT_EQ(Ids(proxy), (std::vector<NodeId>{3, 1, 2}));
    proxy.sort(PeerTableModel::NetNodeId, Qt::DescendingOrder);
    EXPECT_EQ(Ids(proxy), (std::vector<NodeId>{3, 2, 1}));
}

TEST(BanTableModelTest, RowsFollowTheBanList)
{
    qt_test::FakeNode node;
    {
        // The scope ends the lock before the model is built and reads the node; std::mutex is not
        // recursive, so it must not be held across a call that may take it again.
        std::lock_guard<std::mutex> lock(node.mutex);
        CBanEntry entry(1000);
        entry.nBanUntil = 2000;
        node.banned[CSubNet(Addr("10.0.0.1"))] = entry;
    }
    BanTableModel model(node, nullptr);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(model.shouldShow());
    // A single IPv4 address becomes a subnet of one host, hence the /32.
    EXPECT_EQ(model.data(model.index(0, BanTableModel::Address), Qt::DisplayRole).toString(),
              QStringLiteral("10.0.0.1/32"));
    // SortRole yields the ban's end as a number, so rows can be ordered by time and not by the
    // displayed date text.
    EXPECT_EQ(model.data(model.index(0, BanTableModel::Bantime), BanTableModel::SortRole).toLongLong(), 2000);
    {
        std::lock_guard<std::mutex> lock(node.mutex);
        node.banned.clear();
    }
    model.refresh();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.shouldShow());
}

// Inherits the set-up that has to be in place before an RPCConsole is constructed.
class NodeWindowTest : public qt_test::NodeWindowTestBase
{
};

TEST_F(NodeWindowTest, BanFromAnotherThreadAddsARow)
{
    qt_test::FakeNode node;
    ClientModel client_model(node, nullptr);
    RPCConsole console(node, nullptr, nullptr);
    console.setClientModel(&client_model);
    auto* bans = console.findChild<QTableView*>(QStringLiteral("banlistWidget"));
    ASSERT_TRUE(bans);
    EXPECT_EQ(bans->model()->rowCount(), 0);
    // The console is not shown in this test, so isVisible() would be false either way; isHidden()
    // tells whether the table itself was explicitly hidden.
    EXPECT_TRUE(bans->isHidden());

    // The join means that the ban is complete before the wait starts. What remains is for this
    // thread to hear of it, which qWaitFor allows by running the event loop.
    std::thread([&] { node.ban(Addr("10.0.0.2"), 3600); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bans->model()->rowCount() == 1; }, WAIT_MS));
    EXPECT_FALSE(bans->isHidden());
    console.setClientModel(nullptr);
}

TEST_F(NodeWindowTest, PeersAppearInTheView)
{
    qt_test::FakeNode node;
    // Set before the console gets its client model, because the row count is asserted right after
    // that without waiting.
    SetPeers(node, {Peer(4)});
    ClientModel client_model(node, nullptr);
    RPCConsole console(node, nullptr, nullptr);
    console.setClientModel(&client_model);
    auto* peers = console.findChild<QTableView*>(QStringLiteral("peerWidget"));
    ASSERT_TRUE(peers);
    ASSERT_EQ(peers->model()->rowCount(), 1);
    SetPeers(node, {Peer(4), Peer(9)});
    // The view refreshes by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peers->model()->rowCount() == 2; }, WAIT_MS));

    // The details follow the selected peer until it leaves.
    auto* heading = console.findChild<QLabel*>(QStringLiteral("peerHeading"));
    ASSERT_TRUE(heading);
    // Rows are in id order here, so row 1 is peer 9.
    peers->selectRow(1);
    EXPECT_EQ(heading->text(), QStringLiteral("127.0.0.9:18884"));
    SetPeers(node, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return peers->model()->rowCount() == 0; }, WAIT_MS));
    EXPECT_EQ(heading->text(), QStringLiteral("Select a peer to view detailed information."));
    console.setClientModel(nullptr);
}

//! Whether `label` has room for its whole text as it lays it out.
bool ShowsWhole(const QLabel& label)
{
    const QRect room = label.contentsRect();
    const int flags = label.wordWrap() ? Qt::TextWordWrap : 0;
    // With word wrap on, the text is broken at the room's width and grows in height; a word too
    // long to break still exceeds the width. Both dimensions therefore have to be compared.
    const QRect needed = label.fontMetrics().boundingRect(room, flags, label.text());
    return needed.width() <= room.width() && needed.height() <= room.height();
}

TEST_F(NodeWindowTest, PeerDetailsNameTheDirectionAndShowTheServicesWhole)
{
    // Bit 40 has no named flag, so it must appear by its power, as UNKNOWN[2^40], after the six
    // named ones.
    const uint64_t all_services = NODE_NETWORK | NODE_BLOOM | NODE_WITNESS | NODE_COMPACT_FILTERS |
                                  NODE_NETWORK_LIMITED | NODE_ZODE | (uint64_t{1} << 40);
    const struct {
        NodeId id;
        bool inbound;
        const char* kind;
        uint64_t services;
        const char* direction;
        const char* services_shown;
    } cases[] = {
        {1, false, "outbound-full-relay", NODE_NETWORK, "Outbound Full Relay", "NETWORK"},
        {2, true, "inbound", all_services, "Inbound",
         "NETWORK\nBLOOM\nWITNESS\nCOMPACT_FILTERS\nNETWORK_LIMITED\nZODE\nUNKNOWN[2^40]"},
        {3, false, "block-relay-only", NODE_NONE, "Outbound Block Relay", "None"},
        {4, false, "manual", NODE_NETWORK | NODE_WITNESS, "Outbound Manual", "NETWORK\nWITNESS"},
    };
    interfaces::Node::NodesStats peers;
    for (const auto& c : cases) {
        auto peer = Peer(c.id);
        CNodeStats& stats = std::get<0>(peer);
        stats.fInbound = c.inbound;
        stats.m_conn_type_string = c.kind;
        // The cast is needed because a mask can hold bits, such as bit 40, that are not
        // enumerators.
        stats.nServices = ServiceFlags(c.services);
        // The longest user agent a peer may send must not widen the window
        // either.
        if (c.inbound) stats.cleanSubVer = std::string(256, 'x');
        peers.push_back(peer);
    }
    qt_test::FakeNode node;
    SetPeers(node, peers);
    ClientModel client_model(node, nullptr);
    RPCConsole console(node, nullptr, nullptr);
    console.setClientModel(&client_model);
    console.setTabFocus(RPCConsole::TabTypes::PEERS);
    // A low window: a peer's many lines must not make it taller.
    console.resize(740, 420);
    console.show();
    // Layout and visible regions mean something only once the window is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console, test::ScaledMillis(5000)));

    auto* table = console.findChild<QTableView*>(QStringLiteral("peerWidget"));
    auto* direction = console.findChild<QLabel*>(QStringLiteral("peerConnectionType"));
    auto* services = console.findChild<QLabel*>(QStringLiteral("peerServices"));
    ASSERT_TRUE(table && direction && services);
    const QSize opened = console.size();
    // Zero stands for not measured yet. The first case, with a single service line, sets the width
    // that the seven-line case must keep.
    int width = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The row is looked up by id, so the test does not depend on the view's sort order.
        const std::vector<NodeId> ids = Ids(*table->model());
        const auto row = std::find(ids.begin(), ids.end(), c.id);
        ASSERT_NE(row, ids.end());
        table->selectRow(static_cast<int>(row - ids.begin()));
        EXPECT_EQ(direction->text().toStdString(), c.direction);
        EXPECT_EQ(services->text().toStdString(), c.services_shown);
        // The layout gives the text its room, and many services make the
        // window no wider than one does (a wider one runs off the screen).
        ASSERT_TRUE(QTest::qWaitFor([&] { return services->isVisible() && ShowsWhole(*services); }, WAIT_MS))
            << services->contentsRect().width() << "x" << services->contentsRect().height();
        if (width == 0) width = console.width();
        EXPECT_EQ(console.width(), width);
        // Nor taller: the details scroll within the window, so every line,
        // the last included, can be brought into view there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Pending layout requests have just been delivered, so this is the height after the labels
        // took their new text.
        EXPECT_EQ(console.height(), opened.height());
        auto* last = console.findChild<QLabel*>(QStringLiteral("peerMappedAS"));
        ASSERT_TRUE(last);
        // Climbs to the nearest enclosing scroll area, the one whose scrolling can reveal the
        // label.
        for (QWidget* w = last->parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->ensureWidgetVisible(last);
                break;
            }
        }
        QApplication::processEvents();
        // A label scrolled out of its viewport still reports isVisible(); an empty visible region
        // is what shows that it is clipped away.
        EXPECT_FALSE(last->visibleRegion().isEmpty());
    }
    console.setClientModel(nullptr);
}

TEST(TrafficGraphTest, RatesFromTheModelsTotals)
{
    qt_test::FakeNode node;
    node.bytes_recv = 1000;
    node.bytes_sent = 500;
    ClientModel client_model(node, nullptr);
    // The client model must have picked up the totals before the graph takes its base from them,
    // or the first rate would include these 1000 bytes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client_model.getTotalBytesRecv() == 1000; }, WAIT_MS));

    TrafficGraphWidget graph;
    // A 7.5 s sampling interval: the graph's own timer stays out of the way.
    graph.setGraphRangeMinutes(100);
    graph.setClientModel(&client_model); // the first sample is the base
    EXPECT_TRUE(graph.samplesIn().isEmpty());

    node.bytes_recv = 1000 + 7500 * 100; // 100 bytes per ms over the interval
    node.bytes_sent = 500 + 7500 * 4;
    // 500 + 7500 * 4 = 30500, so the new totals have reached the client model before the sample is
    // taken.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client_model.getTotalBytesSent() == 30500; }, WAIT_MS));
    graph.updateRates();
    ASSERT_FALSE(graph.samplesIn().isEmpty());
    // (751000 - 1000) / 7500 ms = 100. The division is by the nominal interval, not by elapsed
    // time, so calling updateRates() early still gives an exact figure.
    EXPECT_FLOAT_EQ(graph.samplesIn().front(), 100.0f);
    EXPECT_FLOAT_EQ(graph.samplesOut().front(), 4.0f);
    // The peak covers both directions, here the larger of 100 and 4.
    EXPECT_FLOAT_EQ(graph.maxRate(), 100.0f);

    // Totals that went down start a new base instead of a negative rate.
    const int samples = graph.samplesIn().size();
    node.bytes_recv = 10;
    node.bytes_sent = 10;
    ASSERT_TRUE(QTest::qWaitFor([&] { return client_model.getTotalBytesSent() == 10; }, WAIT_MS));
    graph.updateRates();
    // The drop from 751000 to 10 adds no sample at all, not even a zero.
    EXPECT_EQ(graph.samplesIn().size(), samples);
    for (float rate : graph.samplesIn()) EXPECT_GE(rate, 0.0f);

    // Clearing drops the peak along with the samples, so old traffic does not go on setting the
    // scale.
    graph.clear();
    EXPECT_TRUE(graph.samplesIn().isEmpty());
    EXPECT_EQ(graph.maxRate(), 0.0f);
    graph.setClientModel(nullptr);
}

} // namespace
