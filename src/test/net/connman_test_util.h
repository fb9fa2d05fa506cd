// Helpers of the connection-manager tests: a message processor that records
// what it sees, a fixture with a temporary regtest data directory, loopback
// socket pairs and bounded waits.
#ifndef QRV_TEST_NET_CONNMAN_TEST_UTIL_H_
#define QRV_TEST_NET_CONNMAN_TEST_UTIL_H_

#include <chainparams.h>
#include <chainparamsbase.h>
#include <hash.h>
#include <net.h>
#include <netbase.h>
#include <protocol.h>
#include <scheduler.h>
#include <streams.h>
#include <test/util/timeout.h>
#include <util/system.h>
#include <util/time.h>
#include <version.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

namespace connman_test {

// Every wait of the tests ends after this long, scaled by the timeout factor.
constexpr auto WAIT_LIMIT = std::chrono::seconds{20};

// Polls `pred` until it holds or the limit passes; returns its last value.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = WAIT_LIMIT)
{
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(limit);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return true;
}

// A connected pair of stream sockets: [0] for the node, [1] for the test.
inline std::pair<SOCKET, SOCKET> SocketPair()
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return {static_cast<SOCKET>(fds[0]), static_cast<SOCKET>(fds[1])};
}

// A port on 127.0.0.1 that was free a moment ago.
inline uint16_t FreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    EXPECT_EQ(getsockname(s, reinterpret_cast<struct sockaddr*>(&addr), &len), 0);
    close(s);
    return ntohs(addr.sin_port);
}

// The bytes of one framed message of the selected chain.
inline std::vector<uint8_t> Frame(const std::string& command, const std::vector<uint8_t>& payload)
{
    CMessageHeader hdr(Params().MessageStart(), command.c_str(), payload.size());
    const uint256 hash = Hash(payload);
    std::memcpy(hdr.pchChecksum, hash.begin(), CMessageHeader::CHECKSUM_SIZE);
    CDataStream s(SER_NETWORK, INIT_PROTO_VERSION);
    s << hdr;
    std::vector<uint8_t> out(s.begin(), s.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Writes all of `bytes` to a blocking socket.
inline bool SendAll(SOCKET sock, const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

// Reads exactly `n` bytes from a socket within the limit.
inline std::vector<uint8_t> RecvExactly(SOCKET sock, size_t n, std::chrono::milliseconds limit = WAIT_LIMIT)
{
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(limit);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        struct pollfd pfd{static_cast<int>(sock), POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0) continue;
        uint8_t buf[65536];
        const ssize_t got = recv(sock, buf, std::min(sizeof(buf), n - out.size()), 0);
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

// A message processor that follows the connection manager's contract (one
// message per call, queue size and receive pause kept up to date) and
// records what it sees.
class RecordingNetEvents final : public NetEventsInterface
{
public:
    struct Received {
        NodeId node;
        std::string command;
        std::vector<uint8_t> payload;
    };

    void SetConnman(CConnman* connman) { m_connman = connman; }

    bool ProcessMessages(CNode* pnode, std::atomic<bool>& interrupt) override
    {
        if (pnode->fPauseSend || m_hold) return false;
        std::list<CNetMessage> taken;
        bool more;
        {
            LOCK(pnode->cs_vProcessMsg);
            if (pnode->vProcessMsg.empty()) return false;
            taken.splice(taken.begin(), pnode->vProcessMsg, pnode->vProcessMsg.begin());
            pnode->nProcessQueueSize -= taken.front().m_memory_usage;
            pnode->fPauseRecv = pnode->nProcessQueueSize > m_connman->GetReceiveFloodSize();
            more = !pnode->vProcessMsg.empty();
        }
        CNetMessage& msg = taken.front();
        Received r{pnode->GetId(), msg.m_command, std::vector<uint8_t>(msg.m_recv.begin(), msg.m_recv.end())};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(std::move(r));
            m_count++;
        }
        if (on_message) on_message(pnode, m_received.back());
        return more;
    }

    bool SendMessages(CNode* pnode) override
    {
        m_send_calls++;
        if (on_send) on_send(pnode);
        return true;
    }

    void InitializeNode(CNode* pnode) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_initialized.push_back(pnode->GetId());
        m_initialized_nodes.push_back(pnode);
    }

    void FinalizeNode(const CNode& node, bool& fUpdateConnectionTime) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finalized[node.GetId()]++;
        fUpdateConnectionTime = m_update_connection_time;
    }

    std::vector<Received> ReceivedMessages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    size_t Count() const { return m_count; }
    std::vector<NodeId> Initialized()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_initialized;
    }
    // The peers as created; valid only while they are connected.
    std::vector<CNode*> InitializedNodes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_initialized_nodes;
    }
    std::map<NodeId, int> Finalized()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finalized;
    }

    // Run on "msghand" for each message, and for each send step.
    std::function<void(CNode*, const Received&)> on_message;
    std::function<void(CNode*)> on_send;
    std::atomic<bool> m_update_connection_time{false};
    // While set, messages stay queued.
    std::atomic<bool> m_hold{false};
    std::atomic<size_t> m_send_calls{0};

private:
    CConnman* m_connman{nullptr};
    std::mutex m_mutex;
    std::vector<Received> m_received;
    std::atomic<size_t> m_count{0};
    std::vector<NodeId> m_initialized;
    std::vector<CNode*> m_initialized_nodes;
    std::map<NodeId, int> m_finalized;
};

// A temporary regtest data directory for the files the connection manager
// reads and writes, with network options that keep a test on loopback and
// off the DNS: no seeding, no listening, no discovery.
class ConnmanFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / fs::unique_path("qrv_connman_%%%%-%%%%-%%%%");
        fs::create_directories(m_dir);
        gArgs.ForceSetArg("-datadir", m_dir.string());
        gArgs.ForceSetArg("-dnsseed", "0");
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
        fListen = false;
        fDiscover = false;
        SetMockTime(0);
    }

    void TearDown() override
    {
        StopConnman();
        SetMockTime(0);
        ClearDatadirCache();
        fs::remove_all(m_dir);
    }

    // Options of a small node that opens no outbound connection of its own.
    CConnman::Options QuietOptions()
    {
        CConnman::Options options;
        options.nMaxConnections = 125;
        options.nMaxAddnode = MAX_ADDNODE_CONNECTIONS;
        options.m_msgproc = &m_events;
        options.nSendBufferMaxSize = 1000 * DEFAULT_MAXSENDBUFFER;
        options.nReceiveFloodSize = 1000 * DEFAULT_MAXRECEIVEBUFFER;
        options.m_use_addrman_outgoing = false;
        return options;
    }

    // Builds and starts the connection manager; false when Start fails.
    bool StartConnman(const CConnman::Options& options)
    {
        m_connman = std::make_unique<CConnman>(0x1337, 0x1338);
        m_events.SetConnman(m_connman.get());
        if (m_before_start) m_before_start(*m_connman);
        return m_connman->Start(m_scheduler, options);
    }

    void StopConnman()
    {
        if (!m_connman) return;
        m_connman->Interrupt();
        m_connman->Stop();
        m_connman.reset();
    }

    // An inbound peer on one end of a socket pair; the test keeps the other.
    CNode* AddInboundPeer(SOCKET node_sock, const CAddress& addr = CAddress())
    {
        const NodeId id = m_next_id++;
        CNode* node = new CNode(id, NODE_NETWORK, 0, node_sock, addr, 0, 0, CAddress(), "", ConnectionType::INBOUND);
        m_connman->TEST_AddNode(node);
        return node;
    }

    fs::path m_dir;
    RecordingNetEvents m_events;
    CScheduler m_scheduler;
    std::unique_ptr<CConnman> m_connman;
    std::function<void(CConnman&)> m_before_start;
    NodeId m_next_id{1000};
};

}  // namespace connman_test

#endif  // QRV_TEST_NET_CONNMAN_TEST_UTIL_H_
