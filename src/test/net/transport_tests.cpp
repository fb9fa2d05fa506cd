// The version-1 transport: the framing of an outgoing message byte for byte,
// headers read in pieces, the payload limits per message type, the checks
// that drop one message and those that end the connection, and messages cut
// from a stream split at random. The memory budget of unfinished messages and
// of large ones waiting to be processed: who gives way when it is full, what
// the node asked for, the rate a message that holds memory is held to and
// whom it lets go, and how long a message nobody asked for may hold memory.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <consensus/consensus.h>
#include <logging.h>
#include <net.h>
#include <netmessagemaker.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <random.h>
#include <test/log_capture.h>
#include <test/net/connman_test_util.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <version.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace connman_test;

namespace {

using Bytes = std::vector<uint8_t>;

class Transport : public ::testing::Test
{
protected:
    void SetUp() override { SelectParams(CBaseChainParams::REGTEST); }

    V1TransportDeserializer MakeDeserializer() { return V1TransportDeserializer(Params(), 7, SER_NETWORK, INIT_PROTO_VERSION); }

    // Feeds all of `bytes`; the results of each Read.
    static std::vector<int> Feed(V1TransportDeserializer& d, const Bytes& bytes)
    {
        std::vector<int> results;
        size_t pos = 0;
        while (pos < bytes.size()) {
            const int r = d.Read(reinterpret_cast<const char*>(bytes.data()) + pos, bytes.size() - pos);
            results.push_back(r);
            if (r <= 0) break;
            pos += r;
        }
        return results;
    }

    // Feeds a whole frame in reads of 64 KiB, as the socket loop does,
    // calling `after_each` with the bytes fed so far; the completed message.
    static std::optional<CNetMessage> ReadWhole(V1TransportDeserializer& d, const Bytes& frame,
                                                const std::function<void(size_t)>& after_each = {})
    {
        for (size_t pos = 0; pos < frame.size();) {
            const int r = d.Read(reinterpret_cast<const char*>(frame.data()) + pos,
                                 std::min<size_t>(65536, frame.size() - pos));
            EXPECT_GT(r, 0) << pos;
            if (r <= 0) return std::nullopt;
            pos += r;
            if (after_each) after_each(pos);
        }
        EXPECT_TRUE(d.Complete());
        uint32_t err_size = 0;
        return d.Complete() ? d.GetMessage(std::chrono::microseconds{0}, err_size) : std::nullopt;
    }

    // A header with the given command bytes (12, NUL-padded), size and checksum.
    static Bytes Header(const std::string& command12, uint32_t size, const Bytes& checksum = {0, 0, 0, 0},
                        const CChainParams& params = Params())
    {
        Bytes out(params.MessageStart(), params.MessageStart() + 4);
        std::string cmd = command12;
        cmd.resize(12, '\0');
        out.insert(out.end(), cmd.begin(), cmd.end());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
        out.insert(out.end(), checksum.begin(), checksum.end());
        return out;
    }
};

// The regtest "verack": message start c1 97 b3 81, the command padded with
// six NUL bytes, size 0 and the first four bytes of the double SHA-256 of
// nothing (5d f6 e0 e2, from python3 hashlib:
// sha256(sha256(b'').digest()).hexdigest()[:8]).
TEST_F(Transport, RegtestVerackFrameByteForByte)
{
    CSerializedNetMsg msg = CNetMsgMaker(PROTOCOL_VERSION).Make(NetMsgType::VERACK);
    EXPECT_TRUE(msg.data.empty());
    std::vector<unsigned char> header;
    V1TransportSerializer().prepareForTransport(msg, header);
    EXPECT_EQ(HexStr(header), "c197b381" "76657261636b000000000000" "00000000" "5df6e0e2");

    // Read back in pieces of 10, 10 and 4 bytes: complete at once, nothing
    // to wait for.
    V1TransportDeserializer d = MakeDeserializer();
    const char* p = reinterpret_cast<const char*>(header.data());
    EXPECT_EQ(d.Read(p, 10), 10);
    EXPECT_FALSE(d.Complete());
    EXPECT_EQ(d.Read(p + 10, 10), 10);
    EXPECT_FALSE(d.Complete());
    EXPECT_EQ(d.Read(p + 20, 4), 4);
    ASSERT_TRUE(d.Complete());
    uint32_t err_size = 0;
    std::optional<CNetMessage> m = d.GetMessage(std::chrono::microseconds{42}, err_size);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->m_command, "verack");
    EXPECT_EQ(m->m_message_size, 0u);
    EXPECT_EQ(m->m_raw_message_size, 24u);
    EXPECT_EQ(m->m_time.count(), 42);
    EXPECT_EQ(err_size, 0u);
}

TEST_F(Transport, PayloadAndChecksumOfAMessage)
{
    // sha256(sha256(bytes([1,2,3]))) begins 19 c6 19 7e (python3 hashlib).
    CSerializedNetMsg msg;
    msg.m_type = "ping";
    msg.data = {1, 2, 3};
    std::vector<unsigned char> header;
    V1TransportSerializer().prepareForTransport(msg, header);
    EXPECT_EQ(HexStr(header), "c197b381" "70696e670000000000000000" "03000000" "19c6197e");
    EXPECT_EQ(msg.data, (Bytes{1, 2, 3})) << "the payload is not copied or changed";
}

// Every payload up to 4,000,000 bytes is announced legally; the three
// messages that carry a block or its transactions may reach the largest
// block with its extension block, but only from a peer past the handshake.
TEST_F(Transport, PayloadLimitPerMessageType)
{
    ASSERT_EQ(MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE, 25800195u);
    struct Case {
        std::string command;
        uint32_t size;
        bool accepted_before_handshake;
        bool accepted_after_handshake;
    };
    const std::vector<Case> cases{
        {"ping", 4000000, true, true},
        {"ping", 4000001, false, false},
        {"tx", 4000001, false, false},
        {"headers", 4000001, false, false},
        {"block", 4000000, true, true},
        {"block", 4000001, false, true},
        {"block", 25800195, false, true},
        {"block", 25800196, false, false},
        {"cmpctblock", 4000001, false, true},
        {"cmpctblock", 25800195, false, true},
        {"cmpctblock", 25800196, false, false},
        {"blocktxn", 25800195, false, true},
        {"blocktxn", 25800196, false, false},
        {"getblocktxn", 4000001, false, false},
        // An invalid command gets the ordinary limit, even one that begins
        // like "block".
        {std::string("block\0x", 7), 4000001, false, false},
    };
    for (const Case& c : cases) {
        for (const bool handshake : {false, true}) {
            V1TransportDeserializer d = MakeDeserializer();
            d.SetHandshakeComplete(handshake);
            const std::vector<int> r = Feed(d, Header(c.command, c.size));
            ASSERT_EQ(r.size(), 1u);
            const bool accepted = handshake ? c.accepted_after_handshake : c.accepted_before_handshake;
            EXPECT_EQ(r[0], accepted ? 24 : -1) << c.command << " " << c.size << " handshake " << handshake;
            EXPECT_FALSE(d.Complete());
        }
    }
}

TEST_F(Transport, LargestBlockPayloadIsDelivered)
{
    Bytes payload(MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    const Bytes frame = Frame(NetMsgType::BLOCK, payload);
    RecvBufferBudget budget(MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE, 0);
    V1TransportDeserializer d(Params(), 7, SER_NETWORK, INIT_PROTO_VERSION, budget);
    d.SetHandshakeComplete(true);
    std::optional<CNetMessage> m = ReadWhole(d, frame, [&](size_t pos) {
        // The buffer holds at most twice what arrived and a step of 256 KiB,
        // never more than the announced size.
        const uint64_t received = pos - std::min<size_t>(pos, CMessageHeader::HEADER_SIZE);
        EXPECT_LE(budget.Used(), 2 * received + RECV_BUFFER_FREE_BYTES) << pos;
        EXPECT_LE(budget.Used(), MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE - RECV_BUFFER_FREE_BYTES);
    });
    ASSERT_TRUE(m);
    EXPECT_EQ(m->m_command, "block");
    EXPECT_EQ(m->m_message_size, MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE);
    EXPECT_TRUE(Bytes(m->m_recv.begin(), m->m_recv.end()) == payload);
    // The complete message keeps its draw until it has been processed, and
    // counts all it holds against its peer's receive limit.
    ASSERT_TRUE(m->m_queued_draw);
    EXPECT_EQ(budget.Used(), MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE - RECV_BUFFER_FREE_BYTES);
    EXPECT_GT(m->m_memory_usage, MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE);
    m.reset();
    EXPECT_EQ(budget.Used(), 0u);
}

// The bytes of a message that carries a block count as block bytes while
// they arrive; the completed message names them for the handler to judge,
// and those of a message that fails its checksum are taken back at once.
// Other messages count nothing.
TEST_F(Transport, BlockBytesAreCountedUntilJudgedOrDropped)
{
    struct Case {
        const char* name;
        std::string command;
        bool good_checksum;
        bool delivered;            // the message is handed over
        uint32_t block_payload;    // what it names for the handler
        uint64_t dropped;          // block bytes taken back
    };
    const uint32_t size = 1000;
    const std::vector<Case> cases{
        {"a block", NetMsgType::BLOCK, true, true, size, 0},
        {"block transactions", NetMsgType::BLOCKTXN, true, true, size, 0},
        {"a block with a bad checksum", NetMsgType::BLOCK, false, false, 0, size},
        {"a transaction", NetMsgType::TX, true, true, 0, 0},
        {"a transaction with a bad checksum", NetMsgType::TX, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V1TransportDeserializer d = MakeDeserializer();
        d.SetHandshakeComplete(true);
        Bytes frame = Frame(c.command, Bytes(size, 0x5a));
        if (!c.good_checksum) frame[CMessageHeader::HEADER_SIZE - 1] ^= 1;
        std::optional<CNetMessage> m = ReadWhole(d, frame);
        EXPECT_EQ(m.has_value(), c.delivered);
        if (m) {
            EXPECT_EQ(m->m_block_payload, c.block_payload);
        }
        const bool carries_block = c.command != NetMsgType::TX;
        EXPECT_EQ(d.BlockPayloadReceived(), carries_block ? size : 0u);
        EXPECT_EQ(d.BlockPayloadDropped(), c.dropped);
    }
}

// The unfinished messages of all peers share one budget. Up to 256 KiB of
// each are free; beyond that a peer before the handshake may draw only
// while the budget's use stays within its smaller limit, one past it within
// the whole. A refused draw ends the stream, and what a message drew comes
// back when it completes, fails or its peer goes.
TEST_F(Transport, UnfinishedMessagesShareOneBudget)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::NET);
    constexpr uint32_t MB = 1000000;
    RecvBufferBudget budget(6 * MB, 2 * MB);
    const auto make = [&](bool handshake) {
        auto d = std::make_unique<V1TransportDeserializer>(Params(), 7, SER_NETWORK, INIT_PROTO_VERSION, budget);
        d->SetHandshakeComplete(handshake);
        return d;
    };
    // Feeds `bytes` zero payload bytes after a header announcing `size`; the
    // last result.
    const auto feed = [](V1TransportDeserializer& d, const std::string& command, uint32_t size, uint32_t bytes) {
        Bytes stream = Header(command, size);
        stream.resize(stream.size() + bytes);
        const std::vector<int> r = Feed(d, stream);
        return r.empty() ? 0 : r.back();
    };

    // Messages of up to 256 KiB draw nothing, however many peers leave
    // them unfinished.
    std::vector<std::unique_ptr<V1TransportDeserializer>> small;
    for (int i = 0; i < 40; ++i) {
        small.push_back(make(false));
        EXPECT_GT(feed(*small.back(), "ping", RECV_BUFFER_FREE_BYTES, RECV_BUFFER_FREE_BYTES - 1), 0);
    }
    EXPECT_EQ(budget.Used(), 0u);

    // Before the handshake: 1.5 MB drawn by one peer, a second peer is
    // refused once it would pass 2 MB.
    auto early1 = make(false);
    EXPECT_GT(feed(*early1, "ping", 4 * MB, 1500000), 0);
    const uint64_t early1_draw = budget.Used();
    EXPECT_GT(early1_draw, 1 * MB);
    EXPECT_LE(early1_draw, 2 * MB);
    auto early2 = make(false);
    EXPECT_EQ(feed(*early2, "ping", 4 * MB, 1500000), -1);
    EXPECT_EQ(budget.Used(), early1_draw) << "the refused peer gave back what it drew";
    EXPECT_TRUE(log.Contains(strprintf("RECEIVE BUFFER LIMIT - unfinished messages of all peers hold %u bytes "
                                       "(ping, 4000000 bytes), peer=7\n",
                                       early1_draw)));

    // Past the handshake the whole budget is open: a peer sends most of a
    // 4.5 MB block.
    auto known1 = make(true);
    EXPECT_GT(feed(*known1, "block", 4500000, 4000000), 0);
    const uint64_t known1_draw = budget.Used() - early1_draw;
    EXPECT_GT(known1_draw, 3 * MB);
    // A second known peer finds the rest too small for its block ...
    auto known2 = make(true);
    EXPECT_EQ(feed(*known2, "block", 4500000, 4000000), -1);
    EXPECT_EQ(budget.Used(), early1_draw + known1_draw);
    // ... until the early peer goes.
    early1.reset();
    EXPECT_EQ(budget.Used(), known1_draw);
    known2 = make(true);
    EXPECT_GT(feed(*known2, "block", 4500000, 1000000), 0);

    // A completed message and a dropped one give back what they drew.
    Bytes rest(500000);
    ASSERT_EQ(Feed(*known1, rest), std::vector<int>{500000});
    ASSERT_TRUE(known1->Complete());
    uint32_t err_size = 0;
    EXPECT_FALSE(known1->GetMessage(std::chrono::microseconds{0}, err_size)) << "zero checksum";
    EXPECT_EQ(err_size, 4500024u);
    known2.reset();
    EXPECT_EQ(budget.Used(), 0u);
}

TEST_F(Transport, AnotherNetworksMessageStartEndsTheStream)
{
    SelectParams(CBaseChainParams::MAIN);
    const Bytes main_header = Header("verack", 0, {0x5d, 0xf6, 0xe0, 0xe2});
    SelectParams(CBaseChainParams::REGTEST);
    V1TransportDeserializer d = MakeDeserializer();
    EXPECT_EQ(Feed(d, main_header), std::vector<int>{-1});
    // The deserializer starts over: a good message is read afterwards.
    EXPECT_EQ(Feed(d, Frame("verack", {})), std::vector<int>{24});
    EXPECT_TRUE(d.Complete());
}

TEST_F(Transport, BadChecksumDropsOnlyThatMessage)
{
    Bytes stream = Header("ping", 3, {0xde, 0xad, 0xbe, 0xef});
    stream.insert(stream.end(), {1, 2, 3});
    const Bytes good = Frame("pong", {9, 8, 7, 6, 5, 4, 3, 2});
    stream.insert(stream.end(), good.begin(), good.end());

    V1TransportDeserializer d = MakeDeserializer();
    const char* p = reinterpret_cast<const char*>(stream.data());
    ASSERT_EQ(d.Read(p, 24), 24);
    ASSERT_EQ(d.Read(p + 24, 3), 3);
    ASSERT_TRUE(d.Complete());
    uint32_t err_size = 0;
    EXPECT_FALSE(d.GetMessage(std::chrono::microseconds{0}, err_size));
    EXPECT_EQ(err_size, 27u);

    ASSERT_EQ(d.Read(p + 27, stream.size() - 27), 24);
    ASSERT_EQ(d.Read(p + 51, stream.size() - 51), 8);
    ASSERT_TRUE(d.Complete());
    err_size = 0;
    std::optional<CNetMessage> m = d.GetMessage(std::chrono::microseconds{0}, err_size);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->m_command, "pong");
    EXPECT_EQ(err_size, 0u);
}

TEST_F(Transport, CommandValidity)
{
    struct Case {
        std::string command12;
        bool valid;
    };
    const std::vector<Case> cases{
        {std::string("verack\0\0\0\0\0\0", 12), true},
        {std::string("verack\0\0\0\0\0x", 12), false},
        {std::string("ver\x01" "ack", 7), false},
        {std::string("\0\0\0\0\0\0\0\0\0\0\0\0", 12), true},
    };
    for (const Case& c : cases) {
        V1TransportDeserializer d = MakeDeserializer();
        // sha256d of the empty payload, see RegtestVerackFrameByteForByte.
        ASSERT_EQ(Feed(d, Header(c.command12, 0, {0x5d, 0xf6, 0xe0, 0xe2})), std::vector<int>{24});
        uint32_t err_size = 0;
        EXPECT_EQ(d.GetMessage(std::chrono::microseconds{0}, err_size).has_value(), c.valid) << HexStr(MakeUCharSpan(c.command12));
        EXPECT_EQ(err_size, c.valid ? 0u : 24u);
    }
}

// The peer's command reaches the log of each header error with only its
// safe characters.
TEST_F(Transport, HeaderErrorLinesCarrySanitizedCommands)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::NET);
    const std::string evil("a\nb\x1b[c", 7);

    SelectParams(CBaseChainParams::MAIN);
    const Bytes wrong_magic = Header(evil, 0);
    SelectParams(CBaseChainParams::REGTEST);
    {
        V1TransportDeserializer d = MakeDeserializer();
        EXPECT_EQ(Feed(d, wrong_magic), std::vector<int>{-1});
    }
    {
        V1TransportDeserializer d = MakeDeserializer();
        EXPECT_EQ(Feed(d, Header(evil, 4000001)), std::vector<int>{-1});
    }
    {
        V1TransportDeserializer d = MakeDeserializer();
        Feed(d, Header(evil, 0, {0x5d, 0xf6, 0xe0, 0xe2}));
        uint32_t err_size = 0;
        EXPECT_FALSE(d.GetMessage(std::chrono::microseconds{0}, err_size));
    }
    EXPECT_TRUE(log.Contains("HEADER ERROR - MESSAGESTART (abc, 0 bytes), received 8cc6b4dc, peer=7\n"));
    EXPECT_TRUE(log.Contains("HEADER ERROR - SIZE (abc, 4000001 bytes), peer=7\n"));
    EXPECT_TRUE(log.Contains("HEADER ERROR - COMMAND (abc, 0 bytes), peer=7\n"));
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
}

// Messages come out the same whatever the split of the stream.
TEST_F(Transport, RandomSplitsGiveTheSameMessages)
{
    FastRandomContext rng(uint256::ONE);
    std::vector<std::pair<std::string, Bytes>> sent;
    Bytes stream;
    for (int i = 0; i < 40; ++i) {
        Bytes payload(rng.randrange(i % 5 == 0 ? 300000 : 200));
        for (auto& b : payload) b = static_cast<uint8_t>(rng.randbits(8));
        const std::string cmd = i % 2 ? "inv" : "tx";
        const Bytes frame = Frame(cmd, payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
        sent.emplace_back(cmd, payload);
    }
    for (int round = 0; round < 5; ++round) {
        V1TransportDeserializer d = MakeDeserializer();
        std::vector<std::pair<std::string, Bytes>> got;
        size_t pos = 0;
        while (pos < stream.size()) {
            unsigned int chunk = 1 + rng.randrange(round == 0 ? 3 : 70000);
            chunk = std::min<size_t>(chunk, stream.size() - pos);
            const char* p = reinterpret_cast<const char*>(stream.data()) + pos;
            while (chunk > 0) {
                const int r = d.Read(p, chunk);
                ASSERT_GT(r, 0);
                p += r;
                pos += r;
                chunk -= r;
                if (d.Complete()) {
                    uint32_t err_size = 0;
                    std::optional<CNetMessage> m = d.GetMessage(std::chrono::microseconds{0}, err_size);
                    ASSERT_TRUE(m);
                    got.emplace_back(m->m_command, Bytes(m->m_recv.begin(), m->m_recv.end()));
                }
            }
        }
        EXPECT_EQ(got, sent) << "round " << round;
    }
}

// The flags passed to Make reach the serializer: without the extension
// block the block ends after its transactions.
TEST_F(Transport, MakerPassesSerializationFlags)
{
    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vout.resize(1);
    CMutableTransaction hogex;
    hogex.vin.resize(1);
    hogex.vout.resize(1);
    hogex.m_hogEx = true;
    CBlock block;
    block.vtx.push_back(MakeTransactionRef(coinbase));
    block.vtx.push_back(MakeTransactionRef(hogex));

    const CNetMsgMaker maker(PROTOCOL_VERSION);
    const CSerializedNetMsg full = maker.Make(NetMsgType::BLOCK, block);
    const CSerializedNetMsg stripped = maker.Make(SERIALIZE_NO_ZODE, NetMsgType::BLOCK, block);
    EXPECT_EQ(full.m_type, "block");

    CDataStream expected(SER_NETWORK, PROTOCOL_VERSION | SERIALIZE_NO_ZODE);
    expected << block;
    EXPECT_EQ(stripped.data, Bytes(expected.begin(), expected.end()));
    ASSERT_GT(full.data.size(), stripped.data.size());
    EXPECT_EQ(full.data.back(), 0) << "a block without extension block ends with the absent marker";
}

// ---------------------------------------------------------------------------
// Who gives way when the budget is full

// An unfinished message as the budget sees it, without a transport.
class FakeMessage final : public RecvBufferBudget::Holder
{
public:
    explicit FakeMessage(bool solicited = false) : m_solicited(solicited) {}
    bool Solicited() const override { return m_solicited; }
    bool OfferedElsewhere() const override { return m_offered_elsewhere; }
    uint64_t Received() const override { return m_received; }
    bool ReadingPaused() const override { return m_paused; }
    void Evict(RecvBufferBudget::Eviction why) override
    {
        ++m_evictions;
        m_why = why;
    }

    bool m_solicited;
    bool m_offered_elsewhere{false};
    uint64_t m_received{0};
    bool m_paused{false};
    int m_evictions{0};
    RecvBufferBudget::Eviction m_why{RecvBufferBudget::Eviction::ROOM};
};

constexpr int64_t T0 = 1700000000;

// Sets the mockable clock for the life of a test, and back at its end.
class MockClock
{
public:
    explicit MockClock(int64_t time) { Set(time); }
    ~MockClock() { SetMockTime(0); }
    MockClock(const MockClock&) = delete;
    MockClock& operator=(const MockClock&) = delete;
    void Set(int64_t time) { SetMockTime(time); }
};

// Past the handshake, a full budget makes room by evicting the messages
// nobody asked for, the largest first, again until the draw fits; an asker
// whose own unsolicited message would hold the most is refused instead.
// A message the node asked for then takes room from those it asked for that
// have waited longer for progress, the longest waiting first; when they are
// not enough it is refused. The limit is never passed, and nobody is evicted
// for a draw that is refused anyway. A peer before the handshake evicts no
// one.
TEST(ReceiveBudget, WhoGivesWayWhenItIsFull)
{
    struct Held {
        uint64_t drawn;
        bool solicited;
        int64_t waited; // seconds since its last progress
    };
    struct Case {
        const char* name;
        std::vector<Held> others;
        uint64_t asker_holds;
        int64_t asker_waited;
        bool asker_solicited;
        bool handshake;
        uint64_t draw;
        bool granted;
        std::vector<size_t> evicted; // indexes into `others`
    };
    constexpr uint64_t LIMIT = 100;
    const std::vector<Case> cases{
        {"room left",
         {{30, false, 0}, {30, false, 0}}, 0, 0, false, true, 40, true, {}},
        {"the largest unsolicited goes",
         {{50, false, 0}, {30, false, 0}, {20, false, 0}}, 0, 0, false, true, 25, true, {0}},
        {"an asker that would hold the most goes",
         {{30, false, 0}, {20, false, 0}, {40, true, 9}}, 10, 0, false, true, 25, false, {}},
        {"an asker that would hold as much goes",
         {{50, false, 0}, {50, false, 0}}, 0, 0, false, true, 50, false, {}},
        {"solicited messages stay for an unsolicited one",
         {{90, true, 9}, {10, false, 0}}, 0, 0, false, true, 20, false, {}},
        {"solicited: the largest unsolicited first",
         {{30, false, 0}, {20, false, 0}, {10, false, 0}, {40, true, 9}}, 0, 0, true, true, 45, true, {0, 1}},
        {"solicited: every unsolicited one before the slowest solicited",
         {{40, true, 5}, {30, true, 20}, {20, false, 0}}, 0, 0, true, true, 50, true, {1, 2}},
        {"solicited: the slowest solicited goes",
         {{60, true, 30}, {40, true, 10}}, 0, 0, true, true, 50, true, {0}},
        {"solicited: again until it fits",
         {{50, true, 10}, {30, true, 20}, {20, true, 5}}, 0, 0, true, true, 70, true, {0, 1}},
        {"solicited: never past the limit",
         {{60, true, 0}, {40, true, 0}}, 0, 0, true, true, 50, false, {}},
        {"solicited: an asker that waited longest goes",
         {{60, true, 10}, {30, true, 5}}, 10, 30, true, true, 20, false, {}},
        {"solicited: nobody goes when their room is not enough",
         {{40, true, 0}, {30, false, 0}}, 0, 0, true, true, 90, false, {}},
        {"more than the limit is refused",
         {}, 0, 0, true, true, LIMIT + 1, false, {}},
        {"an asker before the handshake evicts no one",
         {{30, false, 0}}, 0, 0, false, false, 20, false, {}},
        {"an asker before the handshake within its part",
         {{30, false, 0}}, 0, 0, false, false, 10, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockClock clock(T0);
        RecvBufferBudget budget(LIMIT, 40);
        std::vector<std::unique_ptr<FakeMessage>> others;
        uint64_t used = 0;
        for (const Held& h : c.others) {
            others.push_back(std::make_unique<FakeMessage>(h.solicited));
            clock.Set(T0 - h.waited);
            ASSERT_TRUE(budget.Draw(*others.back(), h.drawn, true));
            used += h.drawn;
        }
        FakeMessage asker(c.asker_solicited);
        clock.Set(T0 - c.asker_waited);
        if (c.asker_holds > 0) {
            ASSERT_TRUE(budget.Draw(asker, c.asker_holds, true));
        }
        used += c.asker_holds;

        clock.Set(T0);
        EXPECT_EQ(budget.Draw(asker, c.draw, c.handshake), c.granted);
        std::vector<size_t> evicted;
        for (size_t i = 0; i < others.size(); ++i) {
            EXPECT_LE(others[i]->m_evictions, 1);
            if (others[i]->m_evictions > 0) {
                evicted.push_back(i);
                EXPECT_EQ(others[i]->m_why, RecvBufferBudget::Eviction::ROOM);
                used -= c.others[i].drawn;
            }
        }
        EXPECT_EQ(evicted, c.evicted);
        EXPECT_EQ(asker.m_evictions, 0) << "a refused asker is told by the result";
        if (c.granted) used += c.draw;
        EXPECT_EQ(budget.Used(), used);
        EXPECT_LE(budget.Used(), LIMIT);
        // An evicted message holds nothing more; the others give back all.
        for (auto& other : others) budget.GiveBack(*other);
        budget.GiveBack(asker);
        EXPECT_EQ(budget.Used(), 0u);
    }
}

// Whether a message was asked for is read at each decision: one whose block
// arrived from elsewhere is an ordinary unsolicited message again.
TEST(ReceiveBudget, SolicitedIsReadAtEachDraw)
{
    RecvBufferBudget budget(100, 40);
    FakeMessage was_asked_for(true);
    ASSERT_TRUE(budget.Draw(was_asked_for, 80, true));
    FakeMessage other;
    EXPECT_FALSE(budget.Draw(other, 30, true));
    EXPECT_EQ(was_asked_for.m_evictions, 0);

    was_asked_for.m_solicited = false;
    EXPECT_TRUE(budget.Draw(other, 30, true));
    EXPECT_EQ(was_asked_for.m_evictions, 1);
    EXPECT_EQ(budget.Used(), 30u);
}

// An unsolicited message may hold its draw for two minutes from its first
// draw, however well it keeps the rate; one the node asked for is held to
// the rate alone for as long as it stays asked for.
TEST(ReceiveBudget, UnsolicitedDrawsAreTimeLimited)
{
    MockClock clock(T0);
    RecvBufferBudget budget(100, 40);
    FakeMessage unsolicited;
    FakeMessage solicited(true);
    FakeMessage young;
    ASSERT_TRUE(budget.Draw(unsolicited, 10, true));
    ASSERT_TRUE(budget.Draw(solicited, 10, true));
    // Each keeps the rate, checked every ten seconds.
    const auto progress_until = [&](int64_t end) {
        for (int64_t t = T0 + 10; t <= end; t += 10) {
            clock.Set(t);
            if (t == T0 + 100) {
                ASSERT_TRUE(budget.Draw(unsolicited, 10, true)) << "a later draw does not restart the clock";
                ASSERT_TRUE(budget.Draw(young, 10, true));
            }
            for (FakeMessage* m : {&unsolicited, &solicited, &young}) m->m_received += RECV_BUFFER_PROGRESS_BYTES;
            budget.EvictOverdue();
        }
    };
    progress_until(T0 + RECV_BUFFER_DRAW_TIMEOUT.count());
    EXPECT_EQ(unsolicited.m_evictions, 0) << "exactly the time limit is still within it";
    clock.Set(T0 + RECV_BUFFER_DRAW_TIMEOUT.count() + 1);
    budget.EvictOverdue();
    EXPECT_EQ(unsolicited.m_evictions, 1);
    EXPECT_EQ(unsolicited.m_why, RecvBufferBudget::Eviction::OVERDUE);
    EXPECT_EQ(solicited.m_evictions, 0);
    EXPECT_EQ(young.m_evictions, 0);
    EXPECT_EQ(budget.Used(), 20u);

    solicited.m_solicited = false;
    budget.EvictOverdue();
    EXPECT_EQ(solicited.m_evictions, 1);
    EXPECT_EQ(solicited.m_why, RecvBufferBudget::Eviction::OVERDUE);
    EXPECT_EQ(budget.Used(), 10u);

    // A message that completes gives back; the next one's clock starts anew.
    budget.GiveBack(young);
    ASSERT_TRUE(budget.Draw(young, 10, true));
    for (int64_t t = 10; t <= RECV_BUFFER_DRAW_TIMEOUT.count(); t += 10) {
        clock.Set(T0 + RECV_BUFFER_DRAW_TIMEOUT.count() + 1 + t);
        young.m_received += RECV_BUFFER_PROGRESS_BYTES;
        budget.EvictOverdue();
    }
    EXPECT_EQ(young.m_evictions, 0);
    budget.GiveBack(young);
}

// A message that holds a draw and has received more than its free bytes must
// gain each further RECV_BUFFER_PROGRESS_BYTES within
// RECV_BUFFER_PROGRESS_TIMEOUT. Which falls below and goes: one nobody asked
// for, always; one the node asked for only while memory must be freed (the
// budget more than half used) and another peer offers what it carries.
// Otherwise a slow peer may finish.
TEST(ReceiveBudget, TheRateDropsOnlyWhatTheNodeCanDoWithout)
{
    ASSERT_EQ(RECV_BUFFER_PROGRESS_TIMEOUT.count(), 20);
    constexpr uint64_t LIMIT = 100;
    struct Case {
        const char* name;
        bool solicited;
        bool offered_elsewhere;
        bool pressure;
        bool evicted;
    };
    const std::vector<Case> cases{
        {"unsolicited", false, false, false, true},
        {"unsolicited, offered elsewhere, under pressure", false, true, true, true},
        {"solicited, the only source", true, false, false, false},
        {"solicited, the only source, under pressure", true, false, true, false},
        {"solicited, offered elsewhere, no pressure", true, true, false, false},
        {"solicited, offered elsewhere, under pressure", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockClock clock(T0);
        RecvBufferBudget budget(LIMIT, 40);
        FakeMessage slow(c.solicited);
        slow.m_offered_elsewhere = c.offered_elsewhere;
        // Keeps the rate, and holds half the budget and more when there is
        // pressure.
        FakeMessage steady(true);
        ASSERT_TRUE(budget.Draw(slow, 10, true));
        ASSERT_TRUE(budget.Draw(steady, c.pressure ? LIMIT / 2 - 9 : 10, true));
        const auto check = [&](int64_t t, uint64_t slow_received) {
            clock.Set(T0 + t);
            slow.m_received = slow_received;
            steady.m_received = RECV_BUFFER_FREE_BYTES + 1 + t * RECV_BUFFER_PROGRESS_BYTES;
            budget.EvictOverdue();
        };
        // Past its free bytes at 0 s; one byte short of a step 20 s later.
        check(0, RECV_BUFFER_FREE_BYTES + 1);
        check(10, RECV_BUFFER_FREE_BYTES + RECV_BUFFER_PROGRESS_BYTES / 2);
        check(20, RECV_BUFFER_FREE_BYTES + RECV_BUFFER_PROGRESS_BYTES);
        EXPECT_EQ(slow.m_evictions, 0) << "exactly the time allowed is still within it";
        check(21, RECV_BUFFER_FREE_BYTES + RECV_BUFFER_PROGRESS_BYTES);
        EXPECT_EQ(slow.m_evictions, c.evicted ? 1 : 0);
        if (c.evicted) {
            EXPECT_EQ(slow.m_why, RecvBufferBudget::Eviction::SLOW);
        }
        EXPECT_EQ(steady.m_evictions, 0);
        const uint64_t steady_drawn = c.pressure ? LIMIT / 2 - 9 : 10;
        EXPECT_EQ(budget.Used(), steady_drawn + (c.evicted ? 0 : 10));
        budget.GiveBack(slow);
        budget.GiveBack(steady);
    }
}

// The rate's clock starts once a message has received more than its free
// bytes, not at its first draw; and it stands still while the node reads
// nothing from the peer (its queue waits to be processed, or what the node
// queued to it waits to be sent): a pause does not restart it either. Each
// pass counts the time since the last one as it finds the peer.
TEST(ReceiveBudget, TheRateClockRunsOnlyPastTheFreeBytesWhileTheNodeReads)
{
    constexpr uint64_t F = RECV_BUFFER_FREE_BYTES;
    MockClock clock(T0);
    RecvBufferBudget budget(100, 40);
    FakeMessage m;
    ASSERT_TRUE(budget.Draw(m, 10, true));
    const auto check = [&](int64_t t) {
        clock.Set(T0 + t);
        budget.EvictOverdue();
    };
    // Half a minute for the free bytes, far below the rate.
    for (int64_t t = 0; t <= 30; t += 5) {
        m.m_received = F * t / 30;
        check(t);
    }
    EXPECT_EQ(m.m_evictions, 0) << "the free bytes are not timed";
    // Its clock starts at the last pass that found it within them (30 s):
    // 8 s, a pause of 40 s, 12 s more.
    m.m_received = F + 1;
    check(38);
    m.m_paused = true;
    check(40);
    check(78);
    m.m_paused = false;
    check(90);
    EXPECT_EQ(m.m_evictions, 0) << "20 s of the clock, the pause not counted";
    check(91);
    EXPECT_EQ(m.m_evictions, 1);
    EXPECT_EQ(m.m_why, RecvBufferBudget::Eviction::SLOW);
    EXPECT_EQ(budget.Used(), 0u);
}

// A complete message keeps what it drew while it waits to be processed. It
// is not held to the rate, and gives way to no one while it counts as asked
// for; once it does not (its peer does not read, so it is not processed), it
// gives way like a message nobody asked for and is held to the time limit.
// Its holder gives the draw back when the message goes.
TEST(ReceiveBudget, ACompleteMessageKeepsItsDrawWhileItWaits)
{
    MockClock clock(T0);
    RecvBufferBudget budget(100, 40);
    FakeMessage unfinished(true);
    ASSERT_TRUE(budget.Draw(unfinished, 60, true));
    FakeMessage complete(true);
    complete.m_received = 1000;
    budget.Keep(unfinished, complete);
    EXPECT_EQ(budget.Used(), 60u);
    budget.GiveBack(unfinished);
    EXPECT_EQ(budget.Used(), 60u) << "the draw is the complete message's now";

    clock.Set(T0 + 10 * RECV_BUFFER_DRAW_TIMEOUT.count());
    budget.EvictOverdue();
    EXPECT_EQ(complete.m_evictions, 0) << "no rate, no time limit while asked for";
    FakeMessage asker(true);
    EXPECT_FALSE(budget.Draw(asker, 50, true)) << "it gives way to no one while asked for";
    EXPECT_EQ(budget.Used(), 60u);

    complete.m_solicited = false;
    EXPECT_TRUE(budget.Draw(asker, 50, true));
    EXPECT_EQ(complete.m_evictions, 1);
    EXPECT_EQ(complete.m_why, RecvBufferBudget::Eviction::ROOM);
    EXPECT_EQ(budget.Used(), 50u);
    budget.GiveBack(complete);
    EXPECT_EQ(budget.Used(), 50u) << "an evicted draw is given back once";
    budget.GiveBack(asker);

    // Not asked for: the time limit counts from its first draw.
    clock.Set(T0);
    FakeMessage late;
    ASSERT_TRUE(budget.Draw(late, 10, true));
    clock.Set(T0 + RECV_BUFFER_DRAW_TIMEOUT.count() - 1);
    FakeMessage waiting;
    budget.Keep(late, waiting);
    budget.EvictOverdue();
    EXPECT_EQ(waiting.m_evictions, 0);
    clock.Set(T0 + RECV_BUFFER_DRAW_TIMEOUT.count() + 1);
    budget.EvictOverdue();
    EXPECT_EQ(waiting.m_evictions, 1);
    EXPECT_EQ(waiting.m_why, RecvBufferBudget::Eviction::OVERDUE);
    EXPECT_EQ(budget.Used(), 0u);
}

// The transport's side: a block the node asked for, complete, waits to be
// processed with its room taken; when its peer stops reading what the node
// sends (its messages are not processed then), a block the node asks of
// another peer takes that room, and the first peer's connection is over.
TEST_F(Transport, AWaitingBlockWhosePeerDoesNotReadGivesWay)
{
    constexpr uint32_t MB = 1000000;
    LogCapture log;
    LogInstance().EnableCategory(BCLog::NET);
    const std::atomic_bool in_flight{true};
    std::atomic_bool send_paused{false};
    RecvBufferBudget budget(4 * MB, 1 * MB);
    V1TransportDeserializer first(Params(), 8, SER_NETWORK, INIT_PROTO_VERSION, budget,
                                  {&in_flight, nullptr, nullptr, &send_paused});
    first.SetHandshakeComplete(true);
    Bytes payload(3 * MB, 7);
    std::optional<CNetMessage> waiting = ReadWhole(first, Frame(NetMsgType::BLOCK, payload));
    ASSERT_TRUE(waiting);
    const uint64_t held = budget.Used();
    ASSERT_EQ(held, 3 * MB - RECV_BUFFER_FREE_BYTES);

    V1TransportDeserializer second(Params(), 7, SER_NETWORK, INIT_PROTO_VERSION, budget, {&in_flight});
    second.SetHandshakeComplete(true);
    Bytes stream = Header("block", 3 * MB);
    stream.resize(stream.size() + 2 * MB);
    EXPECT_EQ(Feed(second, stream).back(), -1) << "the waiting block gives way to no one";
    EXPECT_EQ(budget.Used(), held);
    EXPECT_FALSE(first.Evicted());

    send_paused = true;
    V1TransportDeserializer third(Params(), 9, SER_NETWORK, INIT_PROTO_VERSION, budget, {&in_flight});
    third.SetHandshakeComplete(true);
    EXPECT_GT(Feed(third, stream).back(), 0);
    EXPECT_TRUE(first.Evicted()) << "the first peer's connection is over";
    EXPECT_TRUE(log.Contains("RECEIVE BUFFER LIMIT - message not processed (block, 3000000 bytes) makes room for "
                             "another, peer=8\n"));
    const uint64_t used = budget.Used();
    waiting.reset();
    EXPECT_EQ(budget.Used(), used) << "what was taken back is not given back again";
}

// The transport's side: a message carrying a block or block transactions is
// solicited while its peer's flag says that a block is in flight from it;
// it then takes room from a message nobody asked for, whose connection is
// over. Other messages are never solicited.
TEST_F(Transport, BlockMessagesOfAPeerWithABlockInFlightAreSolicited)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::NET);
    constexpr uint32_t MB = 1000000;
    struct Case {
        std::string command;
        bool in_flight;
        bool solicited;
    };
    const std::vector<Case> cases{
        {"block", true, true},
        {"cmpctblock", true, true},
        {"blocktxn", true, true},
        {"block", false, false},
        {"tx", true, false},
        {"headers", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + (c.in_flight ? " in flight" : ""));
        RecvBufferBudget budget(4 * MB, 1 * MB);
        V1TransportDeserializer filler(Params(), 8, SER_NETWORK, INIT_PROTO_VERSION, budget);
        filler.SetHandshakeComplete(true);
        Bytes stream = Header("block", MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE);
        stream.resize(stream.size() + 2500000);
        ASSERT_GT(Feed(filler, stream).back(), 0);
        const uint64_t filled = budget.Used();

        const std::atomic_bool in_flight{c.in_flight};
        V1TransportDeserializer d(Params(), 7, SER_NETWORK, INIT_PROTO_VERSION, budget, {&in_flight});
        d.SetHandshakeComplete(true);
        // More than the filler holds: were it unsolicited, the asker's own
        // message would be the largest.
        stream = Header(c.command, 4 * MB);
        stream.resize(stream.size() + 3 * MB);
        const std::vector<int> r = Feed(d, stream);
        if (c.solicited) {
            EXPECT_GT(r.back(), 0);
            EXPECT_TRUE(filler.Evicted());
            EXPECT_FALSE(d.Evicted());
            EXPECT_EQ(budget.Used(), 3 * MB) << "the filler's draw went back with its buffer";
            const Bytes more(100);
            EXPECT_EQ(Feed(filler, more), std::vector<int>{-1}) << "an evicted peer's stream is over";
            EXPECT_TRUE(log.Contains(strprintf("RECEIVE BUFFER LIMIT - largest unfinished message not asked for "
                                               "(block, %u bytes, 2500000 received) makes room for another, peer=8\n",
                                               MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE)));
        } else {
            EXPECT_EQ(r.back(), -1);
            EXPECT_FALSE(filler.Evicted());
            EXPECT_EQ(budget.Used(), filled);
        }
    }
}

// What the node asked for arrives whole up to the largest block within the
// budget: a message it asked for that has waited longer for progress makes
// room. When the other has waited no longer, the block's peer goes instead:
// the budget is never exceeded.
TEST_F(Transport, SolicitedBlockOfTheLargestSizeTakesRoomFromASlowerOne)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::NET);
    constexpr uint32_t MB = 1000000;
    const uint64_t limit = MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE;
    Bytes payload(MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13);
    const Bytes frame = Frame(NetMsgType::BLOCK, payload);
    const std::atomic_bool in_flight{true};
    for (const int64_t other_waited : {10, 0}) {
        SCOPED_TRACE(other_waited);
        MockClock clock(T0 - other_waited);
        RecvBufferBudget budget(limit, 1 * MB);
        V1TransportDeserializer other(Params(), 8, SER_NETWORK, INIT_PROTO_VERSION, budget, {&in_flight});
        other.SetHandshakeComplete(true);
        Bytes stream = Header("blocktxn", 3 * MB);
        stream.resize(stream.size() + 2 * MB);
        ASSERT_GT(Feed(other, stream).back(), 0);
        const uint64_t held = budget.Used();
        ASSERT_GT(held, 1 * MB);

        clock.Set(T0);
        V1TransportDeserializer d(Params(), 7, SER_NETWORK, INIT_PROTO_VERSION, budget, {&in_flight});
        d.SetHandshakeComplete(true);
        uint64_t peak = 0;
        if (other_waited > 0) {
            std::optional<CNetMessage> m = ReadWhole(d, frame, [&](size_t) { peak = std::max(peak, budget.Used()); });
            ASSERT_TRUE(m);
            EXPECT_TRUE(Bytes(m->m_recv.begin(), m->m_recv.end()) == payload);
            EXPECT_LE(peak, limit);
            EXPECT_TRUE(other.Evicted());
            EXPECT_EQ(budget.Used(), MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE - RECV_BUFFER_FREE_BYTES)
                << "the block keeps its room until processed";
            m.reset();
            EXPECT_EQ(budget.Used(), 0u);
            EXPECT_TRUE(log.Contains("RECEIVE BUFFER LIMIT - slowest unfinished message asked for (blocktxn, 3000000 "
                                     "bytes, 2000000 received) makes room for another, peer=8\n"));
        } else {
            const std::vector<int> r = Feed(d, frame);
            EXPECT_EQ(r.back(), -1);
            EXPECT_FALSE(other.Evicted());
            EXPECT_EQ(budget.Used(), held);
        }
    }
}

// The transport reports its progress to the budget: a block the node asked
// for that stops short, while it holds most of the budget and another peer
// offers it, is evicted once it gains too little for too long, unless the
// node itself has stopped reading from the peer. Offered by no one else, it
// may finish.
TEST_F(Transport, AMessageThatStopsShortIsEvictedUnlessReadingIsPaused)
{
    constexpr uint32_t MB = 1000000;
    const std::atomic_bool in_flight{true};
    for (const auto& [paused, offered] : std::vector<std::pair<bool, bool>>{{false, true}, {true, true}, {false, false}}) {
        SCOPED_TRACE(strprintf("paused %d, offered elsewhere %d", paused, offered));
        LogCapture log;
        MockClock clock(T0);
        RecvBufferBudget budget(4 * MB, 1 * MB);
        const std::atomic_bool reading_paused{paused};
        const std::atomic_bool offered_elsewhere{offered};
        V1TransportDeserializer d(Params(), 7, SER_NETWORK, INIT_PROTO_VERSION, budget,
                                  {&in_flight, &reading_paused, &offered_elsewhere});
        d.SetHandshakeComplete(true);
        Bytes stream = Header("block", 3 * MB);
        stream.resize(stream.size() + 3 * MB - 1000);
        ASSERT_GT(Feed(d, stream).back(), 0);
        ASSERT_GT(budget.Used(), 0u);
        budget.EvictOverdue();
        // One byte every two seconds.
        for (int64_t t = 2; t <= RECV_BUFFER_PROGRESS_TIMEOUT.count() + 2; t += 2) {
            clock.Set(T0 + t);
            ASSERT_EQ(Feed(d, Bytes(1)), std::vector<int>{1});
            budget.EvictOverdue();
        }
        const bool evicted = offered && !paused;
        EXPECT_EQ(d.Evicted(), evicted);
        EXPECT_EQ(budget.Used() == 0, evicted);
        EXPECT_EQ(log.Contains("RECEIVE BUFFER TIMEOUT - unfinished message asked for (block, 3000000 bytes, 2999011 "
                               "received) gained less than 262144 bytes in 20 seconds, peer=7\n"),
                  evicted);
    }
}


// A block the node asked for that another peer delivered first: its slow
// message gives its room back at once, the rest of it is read and dropped,
// and its peer, which did what it was asked, stays and is read on. Nobody's
// asked-for message of the same pace ends its peer; one still asked for may
// finish.
TEST_F(Transport, AMessageNoLongerAskedForIsDroppedAndItsPeerStays)
{
    LogInstance().EnableCategory(BCLog::NET);
    constexpr uint32_t MB = 1000000;
    enum class Asked { STILL, HAD_ELSEWHERE, NEVER };
    for (const Asked asked : {Asked::STILL, Asked::HAD_ELSEWHERE, Asked::NEVER}) {
        SCOPED_TRACE(static_cast<int>(asked));
        LogCapture log;
        const auto logged = [&log](const std::string& part) {
            const auto lines = log.Lines();
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(part) != std::string::npos; });
        };
        MockClock clock(T0);
        RecvBufferBudget budget(4 * MB, 1 * MB);
        std::atomic_bool in_flight{asked != Asked::NEVER};
        V1TransportDeserializer d(Params(), 7, SER_NETWORK, INIT_PROTO_VERSION, budget, {&in_flight});
        d.SetHandshakeComplete(true);
        Bytes payload(3 * MB);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
        const Bytes frame = Frame(NetMsgType::BLOCK, payload);
        const size_t first = CMessageHeader::HEADER_SIZE + 1 * MB;
        ASSERT_GT(Feed(d, Bytes(frame.begin(), frame.begin() + first)).back(), 0);
        ASSERT_GT(budget.Used(), 0u);
        if (asked == Asked::HAD_ELSEWHERE) in_flight = false;

        // One byte every two seconds: far below the rate.
        size_t pos = first;
        for (int64_t t = 0; t <= RECV_BUFFER_PROGRESS_TIMEOUT.count() + 2; t += 2, ++pos) {
            clock.Set(T0 + t);
            ASSERT_EQ(Feed(d, Bytes(frame.begin() + pos, frame.begin() + pos + 1)), std::vector<int>{1});
            budget.EvictOverdue();
        }
        EXPECT_EQ(d.Evicted(), asked == Asked::NEVER);
        if (asked == Asked::NEVER) {
            EXPECT_EQ(budget.Used(), 0u);
            EXPECT_EQ(Feed(d, Bytes(100)), std::vector<int>{-1}) << "an evicted peer's stream is over";
            EXPECT_TRUE(logged("RECEIVE BUFFER TIMEOUT - unfinished message not asked for (block, 3000000 bytes"));
            continue;
        }
        EXPECT_EQ(budget.Used() == 0, asked == Asked::HAD_ELSEWHERE) << "the room goes back with the request";
        EXPECT_EQ(logged("RECEIVE BUFFER - unfinished message no longer asked for (block, 3000000 bytes, "),
                  asked == Asked::HAD_ELSEWHERE);

        // The rest of the block, then a ping in the same stream.
        const Bytes ping = Frame(NetMsgType::PING, Bytes(8, 0x11));
        Bytes rest(frame.begin() + pos, frame.end());
        rest.insert(rest.end(), ping.begin(), ping.end());
        std::vector<std::string> delivered;
        for (size_t at = 0; at < rest.size();) {
            const int r = d.Read(reinterpret_cast<const char*>(rest.data()) + at,
                                 std::min<size_t>(65536, rest.size() - at));
            ASSERT_GT(r, 0) << at;
            at += r;
            EXPECT_LE(budget.Used(), asked == Asked::STILL ? 3 * MB : 0u);
            if (!d.Complete()) continue;
            uint32_t err_size = 0;
            std::optional<CNetMessage> m = d.GetMessage(std::chrono::microseconds{0}, err_size);
            if (m) {
                delivered.push_back(m->m_command);
                if (m->m_command == NetMsgType::BLOCK) {
                    EXPECT_TRUE(Bytes(m->m_recv.begin(), m->m_recv.end()) == payload);
                }
            } else {
                EXPECT_EQ(err_size, frame.size()) << "dropped bytes still count as received traffic";
            }
        }
        if (asked == Asked::STILL) {
            EXPECT_EQ(delivered, (std::vector<std::string>{NetMsgType::BLOCK, NetMsgType::PING}));
            EXPECT_EQ(d.BlockPayloadDropped(), 0u);
        } else {
            EXPECT_EQ(delivered, std::vector<std::string>{NetMsgType::PING});
            EXPECT_EQ(d.BlockPayloadDropped(), d.BlockPayloadReceived()) << "dropped bytes buy no download time";
            EXPECT_TRUE(log.Contains("dropped the rest of a message no longer asked for (block, 3000000 bytes), peer=7\n"));
        }
        EXPECT_EQ(budget.Used(), 0u);
    }
}

}  // namespace
