// Messages through the connection manager over one TCP loopback connection,
// beside a plain TCP loopback pair moving the same bytes in the same run:
//   ConnmanReceive/S -- a peer writes framed messages of S payload bytes; the
//     node's socket loop reads them, the transport checks each header and
//     checksum, and the message handler takes every message
//   ConnmanSend/S -- the node pushes messages of S payload bytes
//     (PushMessage frames them and hashes each payload) and a peer reads them
// for S = 100 and 1,000,000. An iteration moves one batch of messages; its
// time is the connection manager's. Counters:
//   msgs_per_s      messages per second through the connection manager
//   ratio           its time over the plain pair's for the same bytes
//   checksum_ratio  its time over a plain pair whose reader also computes
//                   the double SHA-256 of every payload, the work the
//                   protocol asks of any receiver
//
// Sanitizer builds run these only as a smoke test; they use small batches
// (and, for the transport alone, small payloads).

#include <bench/bench_scale.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <crypto/sha256.h>
#include <hash.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <scheduler.h>
#include <streams.h>
#include <util/system.h>
#include <version.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <time.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One batch: 16 large messages, or 20,000 small ones. The transport alone
// takes batches of TRANSPORT_BATCH messages of TRANSPORT_MESSAGE bytes and
// of TRANSPORT_BLOCK bytes, the latter above the message limit.
#if defined(QRV_BENCH_SANITIZED)
constexpr size_t LARGE_BATCH = 4;
constexpr size_t SMALL_BATCH = 2000;
constexpr size_t TRANSPORT_BATCH = 2;
constexpr int64_t TRANSPORT_MESSAGE = 100000;
constexpr int64_t TRANSPORT_BLOCK = 4100000;
#else
constexpr size_t LARGE_BATCH = 16;
constexpr size_t SMALL_BATCH = 20000;
constexpr size_t TRANSPORT_BATCH = LARGE_BATCH;
constexpr int64_t TRANSPORT_MESSAGE = 1000000;
constexpr int64_t TRANSPORT_BLOCK = 25800195;
#endif
static_assert(TRANSPORT_BLOCK > MAX_PROTOCOL_MESSAGE_LENGTH, "the block case must pass the message limit");

size_t BatchSize(size_t payload) { return payload >= 100000 ? LARGE_BATCH : SMALL_BATCH; }

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "bench_net: %s\n", what);
        std::abort();
    }
}

// Messages the bench sends or expects, framed for the selected chain.
std::vector<uint8_t> Frame(size_t payload_size, const char* command = "tx")
{
    std::vector<uint8_t> payload(payload_size);
    for (size_t i = 0; i < payload_size; ++i) payload[i] = static_cast<uint8_t>(i * 31);
    CMessageHeader hdr(Params().MessageStart(), command, payload.size());
    const uint256 hash = Hash(payload);
    std::memcpy(hdr.pchChecksum, hash.begin(), CMessageHeader::CHECKSUM_SIZE);
    CDataStream s(SER_NETWORK, INIT_PROTO_VERSION);
    s << hdr;
    std::vector<uint8_t> out(s.begin(), s.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void SendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        Check(n > 0, "send failed");
        data += n;
        size -= n;
    }
}

void SetNoDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// A TCP loopback listener; Accept and Connect give the two ends.
class Listener
{
public:
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        Check(bind(m_fd, reinterpret_cast<struct sockaddr*>(&addr), len) == 0, "bind");
        Check(listen(m_fd, 4) == 0, "listen");
        Check(getsockname(m_fd, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0, "getsockname");
        m_port = ntohs(addr.sin_port);
        close_on_exit = true;
    }
    ~Listener()
    {
        if (close_on_exit) close(m_fd);
    }
    // Closes the listener, leaving its port free for another to take.
    uint16_t Release()
    {
        close(m_fd);
        close_on_exit = false;
        return m_port;
    }
    int Accept() { return accept(m_fd, nullptr, nullptr); }
    uint16_t Port() const { return m_port; }

private:
    int m_fd;
    uint16_t m_port;
    bool close_on_exit;
};

int ConnectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    Check(connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0, "connect");
    SetNoDelay(fd);
    return fd;
}

// Reads `total` bytes; with `frame_payload` set, also hashes each payload
// as a receiver checking the protocol's checksums must.
void ReadAll(int fd, size_t total, size_t frame_payload, bool hash)
{
    static thread_local std::vector<uint8_t> buf(1 << 16);
    CHash256 hasher;
    size_t in_frame = 0;  // position inside the current frame
    const size_t frame = frame_payload + CMessageHeader::HEADER_SIZE;
    while (total > 0) {
        const ssize_t n = recv(fd, buf.data(), std::min(buf.size(), total), 0);
        Check(n > 0, "recv failed");
        if (hash) {
            size_t pos = 0;
            while (pos < static_cast<size_t>(n)) {
                if (in_frame < CMessageHeader::HEADER_SIZE) {
                    const size_t skip = std::min<size_t>(CMessageHeader::HEADER_SIZE - in_frame, n - pos);
                    in_frame += skip;
                    pos += skip;
                    continue;
                }
                const size_t take = std::min(frame - in_frame, n - pos);
                hasher.Write({buf.data() + pos, take});
                in_frame += take;
                pos += take;
                if (in_frame == frame) {
                    uint256 out;
                    hasher.Finalize(out);
                    benchmark::DoNotOptimize(out);
                    hasher.Reset();
                    in_frame = 0;
                }
            }
        }
        total -= n;
    }
}

// A message processor that only takes messages and counts them.
class CountingEvents final : public NetEventsInterface
{
public:
    CConnman* connman{nullptr};
    std::atomic<CNode*> peer{nullptr};

    bool ProcessMessages(CNode* pnode, std::atomic<bool>&) override
    {
        bool more;
        {
            LOCK(pnode->cs_vProcessMsg);
            if (pnode->vProcessMsg.empty()) return false;
            pnode->nProcessQueueSize -= pnode->vProcessMsg.front().m_memory_usage;
            pnode->vProcessMsg.pop_front();
            pnode->fPauseRecv = pnode->nProcessQueueSize > connman->GetReceiveFloodSize();
            more = !pnode->vProcessMsg.empty();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
        }
        m_cv.notify_one();
        return more;
    }
    bool SendMessages(CNode*) override { return true; }
    void InitializeNode(CNode* pnode) override { peer = pnode; }
    void FinalizeNode(const CNode&, bool&) override {}

    void WaitForCount(uint64_t target)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        Check(m_cv.wait_for(lock, std::chrono::seconds{60}, [&] { return m_count >= target; }), "messages lost");
    }
    uint64_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_count{0};
};

// A running connection manager listening on loopback, with one peer.
class RunningNode
{
public:
    RunningNode()
    {
        static const bool once = [] {
            // Lines logged before the logger starts wait in memory.
            LogInstance().m_print_to_file = false;
            LogInstance().m_print_to_console = false;
            LogInstance().StartLogging();
            SHA256AutoDetect();
            return true;
        }();
        (void)once;
        m_dir = fs::temp_directory_path() / fs::unique_path("qrv_bench_net_%%%%-%%%%");
        fs::create_directories(m_dir);
        gArgs.ForceSetArg("-datadir", m_dir.string());
        gArgs.ForceSetArg("-dnsseed", "0");
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
        fListen = true;
        fDiscover = false;

        const uint16_t port = Listener().Release();
        CConnman::Options options;
        options.nMaxConnections = 8;
        options.m_msgproc = &m_events;
        options.nSendBufferMaxSize = 1000 * DEFAULT_MAXSENDBUFFER;
        options.nReceiveFloodSize = 1000 * DEFAULT_MAXRECEIVEBUFFER;
        options.m_use_addrman_outgoing = false;
        options.m_peer_connect_timeout = 1000000000;
        CService bind;
        Check(Lookup("127.0.0.1", bind, port, false), "lookup");
        options.vBinds = {bind};
        m_connman = std::make_unique<CConnman>(1, 2);
        m_events.connman = m_connman.get();
        Check(m_connman->Start(m_scheduler, options), "Start");
        m_client = ConnectTo(port);
        const auto deadline = Clock::now() + std::chrono::seconds{10};
        while (!m_events.peer && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds{1});
        Check(m_events.peer != nullptr, "no peer");
    }

    ~RunningNode()
    {
        m_connman->Interrupt();
        m_connman->Stop();
        m_connman.reset();
        close(m_client);
        ClearDatadirCache();
        fs::remove_all(m_dir);
    }

    CConnman& Connman() { return *m_connman; }
    CNode* Peer() { return m_events.peer; }
    CountingEvents& Events() { return m_events; }
    int Client() const { return m_client; }

private:
    fs::path m_dir;
    CountingEvents m_events;
    CScheduler m_scheduler;
    std::unique_ptr<CConnman> m_connman;
    int m_client{-1};
};

// A plain TCP loopback pair: a reader thread that takes a batch of bytes
// (hashing payloads when asked) each time the writer sends one.
class PlainPair
{
public:
    PlainPair()
    {
        Listener listener;
        m_writer = ConnectTo(listener.Port());
        m_reader = listener.Accept();
        SetNoDelay(m_reader);
    }
    ~PlainPair()
    {
        close(m_writer);
        close(m_reader);
    }

    // Seconds to move `batch` through the pair.
    double Move(const std::vector<uint8_t>& batch, size_t frame_payload, bool hash)
    {
        const auto begin = Clock::now();
        std::thread reader([&] { ReadAll(m_reader, batch.size(), frame_payload, hash); });
        SendAll(m_writer, batch.data(), batch.size());
        reader.join();
        return std::chrono::duration<double>(Clock::now() - begin).count();
    }

private:
    int m_writer;
    int m_reader;
};

struct Totals {
    double connman{0};
    double plain{0};
    double plain_hashed{0};
    uint64_t messages{0};
};

void Report(benchmark::State& state, const Totals& t)
{
    state.counters["msgs_per_s"] = benchmark::Counter(t.messages / t.connman);
    state.counters["ratio"] = benchmark::Counter(t.connman / t.plain);
    state.counters["checksum_ratio"] = benchmark::Counter(t.connman / t.plain_hashed);
}

void ConnmanReceive(benchmark::State& state)
{
    const size_t payload = state.range(0);
    RunningNode node;
    PlainPair plain;
    const std::vector<uint8_t> frame = Frame(payload);
    const size_t count = BatchSize(payload);
    std::vector<uint8_t> batch;
    batch.reserve(frame.size() * count);
    for (size_t i = 0; i < count; ++i) batch.insert(batch.end(), frame.begin(), frame.end());

    Totals totals;
    for (auto _ : state) {
        const uint64_t target = node.Events().Count() + count;
        const auto begin = Clock::now();
        SendAll(node.Client(), batch.data(), batch.size());
        node.Events().WaitForCount(target);
        const double secs = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(secs);
        totals.connman += secs;
        totals.messages += count;
        totals.plain += plain.Move(batch, payload, false);
        totals.plain_hashed += plain.Move(batch, payload, true);
    }
    Report(state, totals);
}

void ConnmanSend(benchmark::State& state)
{
    const size_t payload_size = state.range(0);
    RunningNode node;
    PlainPair plain;
    const std::vector<uint8_t> frame = Frame(payload_size);
    const std::vector<unsigned char> payload(frame.begin() + CMessageHeader::HEADER_SIZE, frame.end());
    const size_t count = BatchSize(payload_size);
    std::vector<uint8_t> batch;
    batch.reserve(frame.size() * count);
    for (size_t i = 0; i < count; ++i) batch.insert(batch.end(), frame.begin(), frame.end());

    Totals totals;
    for (auto _ : state) {
        // The messages are made before the clock starts, as peer processing
        // makes them before it pushes them.
        std::vector<CSerializedNetMsg> msgs(count);
        for (CSerializedNetMsg& msg : msgs) {
            msg.m_type = "tx";
            msg.data = payload;
        }
        const auto begin = Clock::now();
        std::thread reader([&] { ReadAll(node.Client(), batch.size(), payload_size, false); });
        for (CSerializedNetMsg& msg : msgs) node.Connman().PushMessage(node.Peer(), std::move(msg));
        reader.join();
        const double secs = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(secs);
        totals.connman += secs;
        totals.messages += count;
        totals.plain += plain.Move(batch, payload_size, false);
        totals.plain_hashed += plain.Move(batch, payload_size, true);
    }
    Report(state, totals);
}

// CPU seconds of the calling thread: one-thread comparisons stay fair on a
// loaded machine.
double ThreadSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The transport alone: TRANSPORT_BATCH framed messages of S payload bytes
// fed to the deserializer in reads of 64 KiB, as the socket loop does, and
// taken out; above 4,000,000 bytes they are blocks from a peer past the
// handshake.
// Counter: ratio -- its CPU time over that of the double SHA-256 of the same
// payloads, which the deserializer must compute.
void TransportDeserialize(benchmark::State& state)
{
    static const bool once = [] {
        SHA256AutoDetect();
        SelectParams(CBaseChainParams::REGTEST);
        return true;
    }();
    (void)once;
    const size_t payload = state.range(0);
    const bool block = payload > MAX_PROTOCOL_MESSAGE_LENGTH;
    const std::vector<uint8_t> frame = Frame(payload, block ? "block" : "tx");
    std::vector<uint8_t> batch;
    for (size_t i = 0; i < TRANSPORT_BATCH; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
    V1TransportDeserializer deserializer(Params(), 0, SER_NETWORK, INIT_PROTO_VERSION);
    deserializer.SetHandshakeComplete(block);
    double transport = 0;
    double hashing = 0;
    for (auto _ : state) {
        double begin = ThreadSeconds();
        size_t taken = 0;
        for (size_t pos = 0; pos < batch.size();) {
            const unsigned int chunk = std::min<size_t>(64 * 1024, batch.size() - pos);
            const char* p = reinterpret_cast<const char*>(batch.data()) + pos;
            unsigned int left = chunk;
            while (left > 0) {
                const int n = deserializer.Read(p, left);
                Check(n >= 0, "framing");
                p += n;
                left -= n;
                if (deserializer.Complete()) {
                    uint32_t err = 0;
                    auto msg = deserializer.GetMessage(std::chrono::microseconds{0}, err);
                    Check(msg.has_value(), "checksum");
                    benchmark::DoNotOptimize(msg->m_recv.data());
                    ++taken;
                }
            }
            pos += chunk;
        }
        Check(taken == TRANSPORT_BATCH, "count");
        transport += ThreadSeconds() - begin;
        begin = ThreadSeconds();
        for (size_t i = 0; i < TRANSPORT_BATCH; ++i) {
            benchmark::DoNotOptimize(Hash(Span<const uint8_t>(frame.data() + CMessageHeader::HEADER_SIZE, payload)));
        }
        hashing += ThreadSeconds() - begin;
    }
    state.counters["ratio"] = benchmark::Counter(transport / hashing);
}

}  // namespace

BENCHMARK(TransportDeserialize)->Arg(TRANSPORT_MESSAGE)->Arg(TRANSPORT_BLOCK)->Unit(benchmark::kMillisecond);
BENCHMARK(ConnmanReceive)->Arg(100)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ConnmanSend)->Arg(100)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
