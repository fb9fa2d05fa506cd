// The peer-manager test fixture: a regtest chain in a temporary directory
// (the chain fixture), a connection manager that is never started, and the
// peer manager under test, with peers that live in memory.
//
// A test peer is a CNode without a socket: what the peer manager pushes to
// it stays in its send queue, where Sent() picks it up, message by message;
// what the peer "sends" goes straight into its receive queue, and Receive()
// runs the peer manager's message loop on it. Nothing runs by itself: the
// send step, the scheduled tasks and the validation events run when a test
// asks, on the test thread, under mock time.
//
// Thread safety: one test thread. The chain fixture's scheduler thread
// delivers validation events; SyncEvents() waits for them.
#ifndef QRV_TEST_PEERS_PEERS_TEST_UTIL_H_
#define QRV_TEST_PEERS_PEERS_TEST_UTIL_H_

#include <banman.h>
#include <chainparams.h>
#include <net.h>
#include <net_processing.h>
#include <netbase.h>
#include <protocol.h>
#include <scheduler.h>
#include <streams.h>
#include <test/log_capture.h>
#include <test/util/chain_fixture.h>
#include <test/util/version_payload.h>
#include <version.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peers_test {

/** The services of the node under test: everything it serves by default. */
constexpr ServiceFlags NODE_SERVICES = ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_ZODE);
/** What a full peer of ours offers. */
constexpr ServiceFlags FULL_PEER_SERVICES = ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_ZODE);

/** One message the peer manager pushed to a peer. */
struct SentMsg {
    std::string type;
    std::vector<uint8_t> payload;

    /** The payload as a stream of the given version (and flags). */
    CDataStream Stream(int version = PROTOCOL_VERSION) const
    {
        return CDataStream(payload, SER_NETWORK, version);
    }
};

/** The payload of arguments serialized as the network does, at our version
 *  ORed with `flags`. */
template <typename... Args>
std::vector<uint8_t> Payload(int flags, Args&&... args)
{
    std::vector<uint8_t> data;
    CVectorWriter{SER_NETWORK, PROTOCOL_VERSION | flags, data, 0, std::forward<Args>(args)...};
    return data;
}

/** A "version" payload as a peer would send it. */
using test::VersionPayload;

/** A valid block on `prev` at `height` with the given transactions and a
 *  coinbase of no value, for chains the node has not seen. Good before the
 *  extension block's activation only: later blocks need an extension block.
 *  `tag` makes the coinbase (and so the block) unique. */
CBlock NextBlock(const CBlockHeader& prev, int height, const std::vector<CTransactionRef>& txs = {}, int tag = 0);

/** `count` blocks on `prev` at `height` + 1 onward. */
std::vector<CBlock> NextBlocks(const CBlockHeader& prev, int height, int count, int tag = 0);

/** A "headers" payload of the blocks' headers. */
std::vector<uint8_t> HeadersPayload(const std::vector<CBlock>& blocks);

/** A message of the selected chain as it travels, header and payload; with
 *  `declared`, the header announces that size instead (a message that is
 *  never finished). */
std::vector<uint8_t> Frame(const std::string& command, const std::vector<uint8_t>& payload,
                           std::optional<uint32_t> declared = std::nullopt);

/** A routable IPv4 address of a test peer (distinct per number). */
CAddress PeerAddress(int n, ServiceFlags services = FULL_PEER_SERVICES);

/** Whether a captured line contains `text`; how many do. */
bool LogHas(const LogCapture& log, const std::string& text);
int LogCount(const LogCapture& log, const std::string& text);

class PeersFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Starts chain, connection manager and peer manager. Tests that need
     *  options call it themselves with them (SetUp calls it with none unless
     *  m_defer_start is set in the constructor). The chain starts from
     *  m_chain_options (a fresh chain unless the constructor set them). */
    void StartNode(const std::vector<std::string>& args = {});
    /** StartNode with the clock a month past the chain's tip: the node is
     *  far behind, in its initial download, and asks one outbound peer for
     *  headers. */
    void StartFarBehind();

    /** A peer of the given kind, created as the connection manager creates
     *  one; outbound peers receive our "version" at once. */
    CNode* AddPeer(ConnectionType type, NetPermissionFlags permissions = PF_NONE, const CAddress& addr = CAddress(),
                   ServiceFlags local_services = NODE_SERVICES);

    /** Feeds one message from the peer and runs the message loop until the
     *  peer has no more work (bounded). */
    void Receive(CNode* peer, const std::string& type, const std::vector<uint8_t>& payload = {});

    /** Queues one message from the peer, as the socket thread does, without
     *  handling it. */
    static void Queue(CNode* peer, const std::string& type, const std::vector<uint8_t>& payload = {});

    /** Bytes from the peer as the socket loop reads them (a read at most
     *  64 KiB), through its transport: complete messages wait to be
     *  handled. */
    void ReceiveBytes(CNode* peer, const std::vector<uint8_t>& bytes, size_t from = 0, size_t to = SIZE_MAX);

    /** Runs the message loop once for the peer; its result. */
    bool ProcessOnce(CNode* peer);

    /** The send step for the peer. */
    void SendStep(CNode* peer);

    /** Takes every message pushed to the peer so far. */
    std::vector<SentMsg> Sent(CNode* peer);
    /** The types of those messages, in order. */
    std::vector<std::string> SentTypes(CNode* peer);

    /** The whole handshake of a peer: its "version" (and "verack"), then
     *  one send step; what we sent is discarded. */
    void Handshake(CNode* peer, ServiceFlags services = FULL_PEER_SERVICES, int version = PROTOCOL_VERSION,
                   bool wtxidrelay = true);

    /** The peer's misbehaviour score (-1 when unknown). */
    int Score(CNode* peer);

    /** Delivers every queued validation event. */
    void SyncEvents();

    /** Sets mock time, seconds. */
    static void SetTime(int64_t seconds);

    test::ChainFixture& Chain() { return *m_chain; }
    PeerManager& Peerman() { return *m_peerman; }
    CConnman& Connman() { return *m_connman; }
    BanMan& Banman() { return *m_banman; }

    std::unique_ptr<test::ChainFixture> m_chain;
    std::unique_ptr<BanMan> m_banman;
    std::unique_ptr<CConnman> m_connman;
    std::unique_ptr<CScheduler> m_scheduler;
    std::unique_ptr<PeerManager> m_peerman;
    std::atomic<bool> m_interrupt{false};
    bool m_defer_start{false};
    test::ChainFixture::Options m_chain_options;
};

}  // namespace peers_test

#endif  // QRV_TEST_PEERS_PEERS_TEST_UTIL_H_
