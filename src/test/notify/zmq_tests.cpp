// ZeroMQ notifications, heard by a real subscriber: the notifiers the options
// make, the three frames every validation event publishes, numbering per
// publisher on shared sockets, -rpcserialversion in raw bodies, and notifiers
// dropped (with a log line written whatever -debug says) when they cannot
// bind or fail later.

#include <chain.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <scheduler.h>
#include <streams.h>
#include <test/consensus/consensus_test_util.h>
#include <test/log_capture.h>
#include <test/rpc/rpc_test_util.h>
#include <test/storage/storage_test_util.h>
#include <test/util/timeout.h>
#include <txmempool.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>
#include <validationinterface.h>
#include <version.h>
#include <zmq/zmqabstractnotifier.h>
#include <zmq/zmqnotificationinterface.h>
#include <zmq/zmqpublishnotifier.h>
#include <zmq/zmqrpc.h>

#include <gtest/gtest.h>

#include <univalue.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zmq.h>

using namespace storage_test;

namespace {

// One received message: topic, body, sequence frame (as bytes).
using Frames = std::vector<std::string>;

std::string FrameBytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// The 4 sequence bytes of message number n.
std::string Seq(uint32_t n)
{
    return std::string{char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char(n >> 24)};
}

// The 32 bytes a hash shows in its hexadecimal text, in that order.
std::string DisplayBytes(const uint256& hash) { return FrameBytes(ParseHex(hash.GetHex())); }

std::string FrameHex(const std::string& bytes) { return HexStr(MakeUCharSpan(bytes)); }

// Command-line values for the life of the object, in the order given.
class ScopedOptions
{
public:
    explicit ScopedOptions(const std::vector<std::pair<std::string, std::string>>& values)
    {
        gArgs.LockSettings([&](util::Settings& settings) {
            for (const auto& [name, value] : values) {
                settings.command_line_options[name.substr(1)].push_back(value);
                m_names.insert(name.substr(1));
            }
        });
    }
    ~ScopedOptions()
    {
        gArgs.LockSettings([&](util::Settings& settings) {
            for (const std::string& name : m_names) settings.command_line_options.erase(name);
        });
    }
    ScopedOptions(const ScopedOptions&) = delete;
    ScopedOptions& operator=(const ScopedOptions&) = delete;

private:
    std::set<std::string> m_names;
};

// A SUB socket subscribed to every topic.
class Subscriber
{
public:
    Subscriber() : m_context(zmq_ctx_new()), m_socket(zmq_socket(m_context, ZMQ_SUB))
    {
        const int linger = 0;
        zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(m_socket, ZMQ_SUBSCRIBE, "", 0);
    }
    ~Subscriber()
    {
        zmq_close(m_socket);
        zmq_ctx_term(m_context);
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    void Connect(const std::string& address) { ASSERT_EQ(zmq_connect(m_socket, address.c_str()), 0); }

    // The next message other than a probe; nullopt after `timeout` (scaled by
    // the timeout factor).
    std::optional<Frames> Receive(std::chrono::milliseconds timeout = std::chrono::seconds{10})
    {
        while (true) {
            std::optional<Frames> frames = ReceiveAny(test::Scaled(timeout));
            if (!frames || frames->at(0) != "probe") return frames;
        }
    }

    // Waits until messages published at `address` reach this subscriber.
    // Messages sent before a subscription reaches the publisher are lost,
    // so a probe publisher sharing the socket sends until one arrives. The
    // probe has a counter of its own and so leaves the numbering of the
    // publishers under test alone. REQUIRES: a publisher is bound to
    // `address` and no event is being delivered.
    void Sync(const std::string& address)
    {
        CZMQPublishHashBlockNotifier probe;
        probe.SetAddress(address);
        ASSERT_TRUE(probe.Initialize(nullptr));  // shares the bound socket
        bool arrived = false;
        const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds{10});
        while (!arrived && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(probe.SendZmqMessage("probe", "", 0));
            const std::optional<Frames> frames = ReceiveAny(std::chrono::milliseconds{50});
            arrived = frames && frames->at(0) == "probe";
        }
        probe.Shutdown();
        ASSERT_TRUE(arrived) << "no probe reached the subscriber at " << address;
    }

private:
    std::optional<Frames> ReceiveAny(std::chrono::milliseconds timeout)
    {
        zmq_pollitem_t item{m_socket, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, static_cast<long>(timeout.count())) <= 0) return std::nullopt;
        Frames frames;
        int more = 1;
        while (more) {
            zmq_msg_t msg;
            zmq_msg_init(&msg);
            EXPECT_NE(zmq_msg_recv(&msg, m_socket, 0), -1);
            frames.emplace_back(static_cast<const char*>(zmq_msg_data(&msg)), zmq_msg_size(&msg));
            size_t size = sizeof(more);
            zmq_getsockopt(m_socket, ZMQ_RCVMORE, &more, &size);
            zmq_msg_close(&msg);
        }
        return frames;
    }

    void* m_context;
    void* m_socket;
};

// A TCP endpoint on the loopback that was free a moment ago.
std::string FreeTcpEndpoint()
{
    void* ctx = zmq_ctx_new();
    void* socket = zmq_socket(ctx, ZMQ_PUB);
    char endpoint[256] = "";
    size_t size = sizeof(endpoint);
    if (zmq_bind(socket, "tcp://127.0.0.1:*") == 0) zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
    zmq_close(socket);
    zmq_ctx_term(ctx);
    return endpoint;
}

// A regtest data directory, a scheduler thread delivering validation events,
// and blocks stored on disk with their index entries.
class ZMQTest : public ::testing::Test
{
protected:
    ScopedDataDir datadir;
    CScheduler scheduler;
    std::thread service;
    consensus_test::IndexChain chain;
    LogCapture log;

    void SetUp() override
    {
        ResetBlockFiles();
        LogInstance().DisableCategory(BCLog::ZMQ);
        service = std::thread([this] { scheduler.serviceQueue(); });
        GetMainSignals().RegisterBackgroundSignalScheduler(scheduler);
    }
    void TearDown() override
    {
        SyncWithValidationInterfaceQueue();
        UnregisterAllValidationInterfaces();
        scheduler.stop();
        service.join();
        GetMainSignals().UnregisterBackgroundSignalScheduler();
        ResetBlockFiles();
    }

    static void ResetBlockFiles()
    {
        LOCK2(cs_main, cs_LastBlockFile);
        vinfoBlockFile.clear();
        nLastBlockFile = 0;
        setDirtyFileInfo.clear();
        setDirtyBlockIndex.clear();
    }

    // An endpoint in the data directory, unique to `name`.
    std::string Ipc(const std::string& name) const { return "ipc://" + (datadir.path() / name).string(); }

    // Builds the interface from the options and registers it for events.
    std::unique_ptr<CZMQNotificationInterface> Start()
    {
        std::unique_ptr<CZMQNotificationInterface> iface = CZMQNotificationInterface::Create();
        if (iface) RegisterValidationInterface(iface.get());
        return iface;
    }
    static void Stop(std::unique_ptr<CZMQNotificationInterface>& iface)
    {
        SyncWithValidationInterfaceQueue();
        UnregisterValidationInterface(iface.get());
        iface.reset();
    }

    // A block on the last entry of `chain` with a coinbase and `txs`, with
    // valid proof of work.
    CBlock MakeBlock(std::vector<CTransactionRef> txs = {})
    {
        CBlock block;
        block.nVersion = 4;
        block.hashPrevBlock = chain.entries.empty() ? uint256() : chain.entries.back().GetBlockHash();
        block.nTime = 1700000000 + chain.entries.size();
        block.nBits = 0x207fffff;
        CMutableTransaction coinbase;
        coinbase.vin.emplace_back(COutPoint(), CScript() << static_cast<int64_t>(chain.entries.size()) << OP_0);
        coinbase.vout.push_back(consensus_test::MakeTxOut(50));
        block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
        for (CTransactionRef& tx : txs) block.vtx.push_back(std::move(tx));
        block.hashMerkleRoot = BlockMerkleRoot(block);
        while (!CheckProofOfWork(block.GetPoWHash(), block.nBits, Params().GetConsensus())) ++block.nNonce;
        return block;
    }

    // Stores `block` (unless `on_disk` is false) and appends its index entry.
    CBlockIndex* Store(const CBlock& block, bool on_disk = true)
    {
        CBlockIndex* parent = chain.entries.empty() ? nullptr : &chain.entries.back();
        CBlockIndex* entry = chain.Add(parent, block.nTime);
        chain.hashes.back() = block.GetHash();
        if (on_disk) {
            LOCK(cs_main);
            const FlatFilePos pos = SaveBlockToDisk(block, entry->nHeight, Params(), nullptr);
            EXPECT_FALSE(pos.IsNull());
            entry->nStatus = BLOCK_VALID_TRANSACTIONS | BLOCK_HAVE_DATA;
            entry->nFile = pos.nFile;
            entry->nDataPos = pos.nPos;
        }
        return entry;
    }

    static CTransactionRef MakeTx(uint8_t tag)
    {
        CMutableTransaction tx;
        tx.vin.push_back(consensus_test::MakeTxIn(tag));
        tx.vout.push_back(consensus_test::MakeTxOut(1000 + tag));
        return MakeTransactionRef(std::move(tx));
    }

    // Expects the next message to be exactly (topic, body, sequence n).
    static void ExpectMessage(Subscriber& sub, const std::string& topic, const std::string& body, uint32_t n)
    {
        const std::optional<Frames> frames = sub.Receive();
        ASSERT_TRUE(frames) << "no " << topic << " message";
        ASSERT_EQ(frames->size(), 3u) << topic;
        EXPECT_EQ(frames->at(0), topic);
        EXPECT_EQ(FrameHex(frames->at(1)), FrameHex(body)) << topic;
        EXPECT_EQ(FrameHex(frames->at(2)), FrameHex(Seq(n))) << topic;
    }
};

using Types = std::vector<std::tuple<std::string, std::string, int>>;

Types Describe(const CZMQNotificationInterface& iface)
{
    Types types;
    for (const auto& n : iface.GetActiveNotifiers()) {
        types.emplace_back(n->GetType(), n->GetAddress(), n->GetOutboundMessageHighWaterMark());
    }
    return types;
}

TEST_F(ZMQTest, NoOptionsNoInterface)
{
    EXPECT_EQ(CZMQNotificationInterface::Create(), nullptr);
}

// One notifier per address value, listed by kind in a fixed order whatever
// the command line's order, with the marks of their kinds.
TEST_F(ZMQTest, NotifiersFromOptions)
{
    const std::string a = Ipc("a"), b = Ipc("b"), c = Ipc("c");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> options;
        Types expected;
    };
    const std::vector<Case> cases{
        {"kinds in fixed order, one shared address",
         {{"-zmqpubsequence", a}, {"-zmqpubrawtx", a}, {"-zmqpubhashblock", a}},
         {{"pubhashblock", a, 1000}, {"pubrawtx", a, 1000}, {"pubsequence", a, 1000}}},
        {"several addresses of one kind, in the order given",
         {{"-zmqpubrawblock", b}, {"-zmqpubrawblock", a}},
         {{"pubrawblock", b, 1000}, {"pubrawblock", a, 1000}}},
        {"one kind twice on one address",
         {{"-zmqpubhashtx", a}, {"-zmqpubhashtx", a}},
         {{"pubhashtx", a, 1000}, {"pubhashtx", a, 1000}}},
        {"marks: negative ignored, zero kept, others per kind",
         {{"-zmqpubhashtx", a}, {"-zmqpubhashtxhwm", "-5"}, {"-zmqpubhashblock", b}, {"-zmqpubhashblockhwm", "0"},
          {"-zmqpubrawtx", c}, {"-zmqpubrawtxhwm", "7"}},
         {{"pubhashblock", b, 0}, {"pubhashtx", a, 1000}, {"pubrawtx", c, 7}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScopedOptions options(test.options);
        std::unique_ptr<CZMQNotificationInterface> iface = CZMQNotificationInterface::Create();
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(Describe(*iface), test.expected);
    }
}

// Every event's messages in the order a subscriber receives them, with the
// bodies of the five kinds.
TEST_F(ZMQTest, MessagesOfEveryEvent)
{
    const std::string address = Ipc("all");
    ScopedOptions options({{"-zmqpubhashblock", address}, {"-zmqpubhashtx", address}, {"-zmqpubrawblock", address},
                           {"-zmqpubrawtx", address}, {"-zmqpubsequence", address}});
    std::unique_ptr<CZMQNotificationInterface> iface = Start();
    ASSERT_NE(iface, nullptr);
    Subscriber sub;
    sub.Connect(address);
    sub.Sync(address);

    const CBlock genesis = MakeBlock();
    CBlockIndex* const fork = Store(genesis);
    const CTransactionRef tx = MakeTx(1);
    const CBlock block = MakeBlock({tx});
    CBlockIndex* const tip = Store(block);
    const std::string raw_tx = FrameBytes(consensus_test::Ser(*tx));

    // Pool acceptance: hashtx, rawtx, then 'A' with the 8-byte sequence.
    GetMainSignals().TransactionAddedToMempool(tx, 1);
    ExpectMessage(sub, "hashtx", DisplayBytes(tx->GetHash()), 0);
    ExpectMessage(sub, "rawtx", raw_tx, 0);
    ExpectMessage(sub, "sequence", DisplayBytes(tx->GetHash()) + "A" + FrameBytes(ParseHex("0100000000000000")), 0);

    // Pool removal: only 'R'.
    GetMainSignals().TransactionRemovedFromMempool(tx, MemPoolRemovalReason::EXPIRY, 0x0102030405060708);
    ExpectMessage(sub, "sequence", DisplayBytes(tx->GetHash()) + "R" + FrameBytes(ParseHex("0807060504030201")), 1);

    // A connected block: its transactions in block order, then 'C'.
    auto shared = std::make_shared<const CBlock>(block);
    GetMainSignals().BlockConnected(shared, tip);
    ExpectMessage(sub, "hashtx", DisplayBytes(block.vtx[0]->GetHash()), 1);
    ExpectMessage(sub, "rawtx", FrameBytes(consensus_test::Ser(*block.vtx[0])), 1);
    ExpectMessage(sub, "hashtx", DisplayBytes(tx->GetHash()), 2);
    ExpectMessage(sub, "rawtx", raw_tx, 2);
    ExpectMessage(sub, "sequence", DisplayBytes(block.GetHash()) + "C", 2);

    // The new tip: hashblock, then the block as read from disk.
    GetMainSignals().UpdatedBlockTip(tip, fork, /*fInitialDownload=*/false);
    ExpectMessage(sub, "hashblock", DisplayBytes(block.GetHash()), 0);
    ExpectMessage(sub, "rawblock", FrameBytes(consensus_test::Ser(block)), 0);

    // A disconnected block: its transactions again, then 'D'.
    GetMainSignals().BlockDisconnected(shared, tip);
    ExpectMessage(sub, "hashtx", DisplayBytes(block.vtx[0]->GetHash()), 3);
    ExpectMessage(sub, "rawtx", FrameBytes(consensus_test::Ser(*block.vtx[0])), 3);
    ExpectMessage(sub, "hashtx", DisplayBytes(tx->GetHash()), 4);
    ExpectMessage(sub, "rawtx", raw_tx, 4);
    ExpectMessage(sub, "sequence", DisplayBytes(block.GetHash()) + "D", 3);

    // Tip events that publish nothing (initial download, a tip that did not
    // move), then one that does: it is the next message, numbered 1.
    GetMainSignals().UpdatedBlockTip(tip, fork, /*fInitialDownload=*/true);
    GetMainSignals().UpdatedBlockTip(tip, tip, /*fInitialDownload=*/false);
    GetMainSignals().UpdatedBlockTip(fork, nullptr, /*fInitialDownload=*/false);
    ExpectMessage(sub, "hashblock", DisplayBytes(genesis.GetHash()), 1);
    ExpectMessage(sub, "rawblock", FrameBytes(consensus_test::Ser(genesis)), 1);

    Stop(iface);
}

// Publishers sharing a socket count their own messages: two of one kind on
// one address publish every event twice, each copy numbered by its sender.
TEST_F(ZMQTest, NumberingPerPublisher)
{
    const std::string address = Ipc("shared");
    ScopedOptions options({{"-zmqpubhashblock", address}, {"-zmqpubhashblock", address}, {"-zmqpubrawtx", address}});
    std::unique_ptr<CZMQNotificationInterface> iface = Start();
    ASSERT_NE(iface, nullptr);
    Subscriber sub;
    sub.Connect(address);
    sub.Sync(address);

    Store(MakeBlock());
    for (uint32_t n = 0; n < 3; ++n) {
        const CTransactionRef tx = MakeTx(static_cast<uint8_t>(10 + n));
        GetMainSignals().TransactionAddedToMempool(tx, n);
        ExpectMessage(sub, "rawtx", FrameBytes(consensus_test::Ser(*tx)), n);
        const CBlock block = MakeBlock();
        CBlockIndex* const tip = Store(block);
        GetMainSignals().UpdatedBlockTip(tip, tip->pprev, false);
        ExpectMessage(sub, "hashblock", DisplayBytes(block.GetHash()), n);
        ExpectMessage(sub, "hashblock", DisplayBytes(block.GetHash()), n);
    }
    Stop(iface);
}

// -rpcserialversion 2 keeps the extension-block parts of raw bodies; 1 drops
// them: the slot after a block's integrating transaction (here the byte 0 of
// a block without extension block) and a transaction's extension data.
TEST_F(ZMQTest, RawBodiesFollowRpcSerialVersion)
{
    const std::string address = Ipc("raw");
    ScopedOptions options({{"-zmqpubrawblock", address}, {"-zmqpubrawtx", address}});
    std::unique_ptr<CZMQNotificationInterface> iface = Start();
    ASSERT_NE(iface, nullptr);
    Subscriber sub;
    sub.Connect(address);
    sub.Sync(address);

    CMutableTransaction hogex;
    hogex.vin.push_back(consensus_test::MakeTxIn(7));
    hogex.vout.push_back(consensus_test::MakeTxOut(5));
    hogex.m_hogEx = true;
    CMutableTransaction zode_tx;
    zode_tx.vin.push_back(consensus_test::MakeTxIn(8));
    zode_tx.vout.push_back(consensus_test::MakeTxOut(6));
    consensus_test::KernelParts kernel;
    kernel.fee = 100;
    zode_tx.zode_tx = ZODE::Tx(consensus_test::MakeZodeTx({kernel}));
    const CTransactionRef tx = MakeTransactionRef(std::move(zode_tx));

    Store(MakeBlock());
    const CBlock block = MakeBlock({MakeTransactionRef(std::move(hogex))});
    CBlockIndex* const tip = Store(block);
    const std::vector<unsigned char> full = consensus_test::Ser(block);
    const std::vector<unsigned char> plain = consensus_test::Ser(block, PROTOCOL_VERSION | SERIALIZE_NO_ZODE);
    ASSERT_EQ(full.back(), 0x00);  // the slot: no extension block
    ASSERT_NE(full, plain);
    const std::vector<unsigned char> full_tx = consensus_test::Ser(*tx);
    const std::vector<unsigned char> plain_tx = consensus_test::Ser(*tx, PROTOCOL_VERSION | SERIALIZE_NO_ZODE);
    ASSERT_GT(full_tx.size(), plain_tx.size());

    struct Case {
        const char* version;
        const std::vector<unsigned char>& block;
        const std::vector<unsigned char>& tx;
    };
    uint32_t n = 0;
    for (const Case& test : {Case{"2", full, full_tx}, Case{"1", plain, plain_tx}}) {
        SCOPED_TRACE(test.version);
        ScopedArg version("-rpcserialversion", test.version);
        GetMainSignals().UpdatedBlockTip(tip, tip->pprev, false);
        ExpectMessage(sub, "rawblock", FrameBytes(test.block), n);
        GetMainSignals().TransactionAddedToMempool(tx, n);
        ExpectMessage(sub, "rawtx", FrameBytes(test.tx), n);
        ++n;
    }
    Stop(iface);
}

// An address that cannot be bound makes Create fail as a whole, even when
// other notifiers were fine, and both reasons reach the log without
// -debug=zmq. Start-up then goes on without notifications.
TEST_F(ZMQTest, UnbindableAddressIsLoggedAlways)
{
    // A TCP port held by another socket.
    void* ctx = zmq_ctx_new();
    void* holder = zmq_socket(ctx, ZMQ_PUB);
    ASSERT_EQ(zmq_bind(holder, "tcp://127.0.0.1:*"), 0);
    char taken[256];
    size_t size = sizeof(taken);
    ASSERT_EQ(zmq_getsockopt(holder, ZMQ_LAST_ENDPOINT, taken, &size), 0);

    // The good notifier binds a TCP port too: were its socket left open
    // after a failed set-up, the next round could not bind it.
    const std::string fine = FreeTcpEndpoint();
    ASSERT_FALSE(fine.empty());
    const std::vector<std::string> bad{
        taken,
        "tcp://127.0.0.1:notaport",
        "no-transport",
        "ipc://" + (datadir.path() / "missing" / "dir" / "sock").string(),
    };
    for (const std::string& address : bad) {
        SCOPED_TRACE(address);
        LogCapture capture;
        ScopedOptions options({{"-zmqpubhashblock", fine}, {"-zmqpubrawtx", address}});
        EXPECT_EQ(CZMQNotificationInterface::Create(), nullptr);
        bool bind_error = false;
        for (const std::string& line : capture.Lines()) {
            bind_error |= line.rfind("zmq: Error: Failed to bind address, errno=", 0) == 0;
        }
        EXPECT_TRUE(bind_error);
        EXPECT_TRUE(capture.Contains("zmq: Notifier pubrawtx failed (address = " + address + ")\n"));
        EXPECT_FALSE(capture.Contains("zmq: Notifier pubhashblock failed (address = " + fine + ")\n"));
    }
    const int linger = 0;
    zmq_setsockopt(holder, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_close(holder);
    zmq_ctx_term(ctx);
}

// Destroying the interface closes its sockets: the same TCP port binds again.
TEST_F(ZMQTest, ShutdownReleasesAddress)
{
    const std::string endpoint = FreeTcpEndpoint();
    ASSERT_FALSE(endpoint.empty());
    ScopedOptions options({{"-zmqpubhashblock", endpoint}, {"-zmqpubhashtx", endpoint}});
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<CZMQNotificationInterface> iface = CZMQNotificationInterface::Create();
        ASSERT_NE(iface, nullptr) << "round " << round;
    }
}

// A notifier that fails to publish is shut down and dropped with a log line
// written whatever -debug says; the publisher sharing its socket goes on.
TEST_F(ZMQTest, FailedNotifierIsDropped)
{
    const std::string address = Ipc("fail");
    ScopedOptions options({{"-zmqpubhashblock", address}, {"-zmqpubrawblock", address}});
    std::unique_ptr<CZMQNotificationInterface> iface = Start();
    ASSERT_NE(iface, nullptr);
    Subscriber sub;
    sub.Connect(address);
    sub.Sync(address);

    Store(MakeBlock());
    const CBlock missing = MakeBlock();
    CBlockIndex* const tip = Store(missing, /*on_disk=*/false);
    GetMainSignals().UpdatedBlockTip(tip, tip->pprev, false);
    ExpectMessage(sub, "hashblock", DisplayBytes(missing.GetHash()), 0);
    SyncWithValidationInterfaceQueue();
    EXPECT_TRUE(log.Contains("zmq: Notifier pubrawblock at " + address + " failed and is removed\n"));
    bool read_error = false;
    for (const std::string& line : log.Lines()) {
        read_error |= line.rfind("zmq: Error: Can't read block from disk, errno=", 0) == 0;
    }
    EXPECT_TRUE(read_error);
    EXPECT_EQ(Describe(*iface), (Types{{"pubhashblock", address, 1000}}));

    // The socket stayed open for the hash publisher.
    const CBlock next = MakeBlock();
    CBlockIndex* const next_tip = Store(next);
    GetMainSignals().UpdatedBlockTip(next_tip, tip, false);
    ExpectMessage(sub, "hashblock", DisplayBytes(next.GetHash()), 1);
    Stop(iface);
}

// "getzmqnotifications" lists the active notifiers with their types, addresses
// and marks, and nothing without an interface.
TEST_F(ZMQTest, GetZmqNotifications)
{
    rpc_test::FinishWarmup();
    CRPCTable table;
    RegisterZMQRPCCommands(table);
    util::Ref context;
    JSONRPCRequest request(context);
    request.strMethod = "getzmqnotifications";
    request.params = UniValue(UniValue::VARR);

    EXPECT_EQ(table.execute(request).write(), "[]");

    const std::string a = Ipc("a"), b = Ipc("b");
    ScopedOptions options({{"-zmqpubrawtx", a}, {"-zmqpubhashblock", b}, {"-zmqpubhashblockhwm", "5"}});
    std::unique_ptr<CZMQNotificationInterface> iface = CZMQNotificationInterface::Create();
    ASSERT_NE(iface, nullptr);
    g_zmq_notification_interface = iface.get();
    UniValue expected(UniValue::VARR);
    for (const auto& [type, address, hwm] : Types{{"pubhashblock", b, 5}, {"pubrawtx", a, 1000}}) {
        UniValue entry(UniValue::VOBJ);
        entry.pushKV("type", type);
        entry.pushKV("address", address);
        entry.pushKV("hwm", hwm);
        expected.push_back(entry);
    }
    EXPECT_EQ(table.execute(request).write(), expected.write());
    g_zmq_notification_interface = nullptr;

    request.params.push_back(1);
    EXPECT_THROW(table.execute(request), UniValue);  // takes no arguments: the help text as the error
}

} // namespace
