#include <net.h>

#include <addrdb.h>
#include <banman.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <crypto/common.h>
#include <fs.h>
#include <logging.h>
#include <memusage.h>
#include <netbase.h>
#include <node/ui_interface.h>
#include <scheduler.h>
#include <timedata.h>
#include <tinyformat.h>
#include <util/process.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <version.h>

#include <fcntl.h>
#include <ifaddrs.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <net/if.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>

namespace {

// The product name in messages shown to the user.
constexpr const char* PACKAGE_NAME = "Quorvalenton Core";

// "peers.dat" is written this often.
constexpr std::chrono::minutes DUMP_PEERS_INTERVAL{15};

// The socket loop's poll timeout, and its sleep when nothing is watched.
constexpr int SELECT_TIMEOUT_MILLISECONDS = 50;
// The message handler's longest sleep.
constexpr int MSGPROC_WAIT_MILLISECONDS = 100;
// The most buffers of a send queue written by one system call.
constexpr size_t MAX_SEND_IOVECS = 64;
// The largest read from one peer per pass.
constexpr size_t RECV_BUFFER_SIZE = 64 * 1024;
// The receive timeout of peers that speak no newer protocol than this
// version (no ping nonces), seconds.
constexpr int64_t OLD_PEER_RECEIVE_TIMEOUT = 90 * 60;

// DNS seeds are asked this many at a time.
constexpr int DNSSEEDS_TO_QUERY_AT_ONCE = 3;
// Wait before asking the seeds, with few and with many known addresses.
constexpr std::chrono::seconds DNSSEEDS_DELAY_FEW_PEERS{11};
constexpr std::chrono::minutes DNSSEEDS_DELAY_MANY_PEERS{5};
constexpr size_t DNSSEEDS_DELAY_PEER_THRESHOLD = 1000;
// Addresses taken from one seed, at most.
constexpr unsigned int MAX_DNS_SEED_RESULTS = 256;

// A feeler starts up to this long after its timer fires.
constexpr std::chrono::milliseconds FEELER_START_JITTER{1000};
// Without any known address, the fixed seeds are added after this long.
constexpr int64_t FIXED_SEED_DELAY = 60;

// The payload buffer grows at most this far ahead of the received data, so
// that announcing a large payload and sending little allocates little.
constexpr unsigned int RECV_GROWTH_STEP = 256 * 1024;

const char* const ANCHORS_DATABASE_FILENAME = "anchors.dat";

// The queues of departed peers are many small blocks freed all over the
// allocator's heaps, which keep the pages unless told to return them.
// Freeing them costs time too: the socket loop frees departed peers by
// pieces of at most FREE_PIECE_BYTES of queues a pass (some milliseconds).
// To return the pages the allocator walks its free blocks, holding each
// heap meanwhile, where the socket loop and the message handler allocate
// too: a thread of its own ("memtrim") does it, one trim at a time, never
// the socket loop, and once the peers freed since the last trim held
// TRIM_AFTER_FREED_BYTES and are done leaving: none left to free and none
// freed for TRIM_QUIET, their free blocks then merged into few and the walk
// short
// (while some of them are still held, a walk over the gaps between takes
// seconds). Peers that never stop leaving get a trim every
// TRIM_LONGEST_WAIT; peers that come and go get one every TRIM_INTERVAL at
// most. With -debug=bench both log what each pass and each trim did.
constexpr uint64_t FREE_PIECE_BYTES = 8 * 1024 * 1024;
constexpr uint64_t TRIM_AFTER_FREED_BYTES = 1024 * 1024;
constexpr std::chrono::milliseconds TRIM_QUIET{250};
constexpr std::chrono::seconds TRIM_LONGEST_WAIT{10};
constexpr std::chrono::seconds TRIM_INTERVAL{1};

// What one buffer queued for sending holds in memory: its slot in the queue
// and its heap block. Counted while it waits, whatever its size on the wire.
size_t SendBufferMemory(const std::vector<unsigned char>& buffer)
{
    return sizeof(buffer) + memusage::MallocUsage(buffer.capacity());
}

}  // namespace

const std::string NET_MESSAGE_COMMAND_OTHER = "*other*";

RecvBufferBudget g_recv_buffer_budget{10 * uint64_t{MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE},
                                      4 * uint64_t{MAX_PROTOCOL_MESSAGE_LENGTH}};

std::string strSubVersion;
bool g_relay_txes = !DEFAULT_BLOCKSONLY;

bool fDiscover = true;
bool fListen = true;
RecursiveMutex cs_mapLocalHost;
std::map<CNetAddr, LocalServiceInfo> mapLocalHost GUARDED_BY(cs_mapLocalHost);
static bool vfLimited[NET_MAX] GUARDED_BY(cs_mapLocalHost) = {};

// ---------------------------------------------------------------------------
// Local addresses and reachable networks

uint16_t GetListenPort()
{
    return static_cast<uint16_t>(gArgs.GetArg("-port", Params().GetDefaultPort()));
}

bool GetLocal(CService& addr, const CNetAddr* paddrPeer)
{
    if (!fListen) return false;

    int nBestScore = -1;
    int nBestReachability = -1;
    {
        LOCK(cs_mapLocalHost);
        for (const auto& entry : mapLocalHost) {
            const int nScore = entry.second.nScore;
            const int nReachability = entry.first.GetReachabilityFrom(paddrPeer);
            if (nReachability > nBestReachability || (nReachability == nBestReachability && nScore > nBestScore)) {
                addr = CService(entry.first, static_cast<uint16_t>(entry.second.nPort));
                nBestReachability = nReachability;
                nBestScore = nScore;
            }
        }
    }
    return nBestScore >= 0;
}

CAddress GetLocalAddress(const CNetAddr* paddrPeer, ServiceFlags nLocalServices)
{
    CAddress ret(CService(CNetAddr(), GetListenPort()), nLocalServices);
    CService addr;
    if (GetLocal(addr, paddrPeer)) {
        ret = CAddress(addr, nLocalServices);
    }
    ret.nTime = static_cast<uint32_t>(GetAdjustedTime());
    return ret;
}

// The table score of an address; 0 when it is not in the table.
static int GetnScore(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    const auto it = mapLocalHost.find(addr);
    return it == mapLocalHost.end() ? 0 : it->second.nScore;
}

bool IsPeerAddrLocalGood(CNode* pnode)
{
    const CService addrLocal = pnode->GetAddrLocal();
    return fDiscover && pnode->addr.IsRoutable() && addrLocal.IsRoutable() && IsReachable(addrLocal.GetNetwork());
}

void AdvertiseLocal(CNode* pnode)
{
    if (!fListen || !pnode->fSuccessfullyConnected) return;

    CAddress addrLocal = GetLocalAddress(&pnode->addr, pnode->GetLocalServices());
    if (gArgs.GetBoolArg("-addrmantest", false)) {
        // Lets a regression test advertise a loopback address.
        addrLocal = CAddress(CService(LookupNumeric("127.0.0.1", GetListenPort())), pnode->GetLocalServices());
    }
    // Sometimes advertise the address the peer sees us at instead: it may
    // be the better one (behind a NAT), and trying both finds out.
    FastRandomContext rng;
    if (IsPeerAddrLocalGood(pnode) &&
        (!addrLocal.IsRoutable() || rng.randbits((GetnScore(addrLocal) > LOCAL_MANUAL) ? 3 : 1) == 0)) {
        addrLocal.SetIP(pnode->GetAddrLocal());
    }
    if (addrLocal.IsRoutable() || gArgs.GetBoolArg("-addrmantest", false)) {
        LogPrint(BCLog::NET, "AdvertiseLocal: advertising address %s\n", addrLocal.ToString());
        pnode->PushAddress(addrLocal, rng);
    }
}

bool AddLocal(const CService& addr, int nScore)
{
    if (!addr.IsRoutable()) return false;
    if (!fDiscover && nScore < LOCAL_MANUAL) return false;
    if (!IsReachable(addr)) return false;

    LogPrintf("AddLocal(%s,%i)\n", addr.ToString(), nScore);

    {
        LOCK(cs_mapLocalHost);
        const auto [it, is_newly_added] = mapLocalHost.emplace(addr, LocalServiceInfo());
        LocalServiceInfo& info = it->second;
        if (is_newly_added || nScore >= info.nScore) {
            info.nScore = nScore + (is_newly_added ? 0 : 1);
            info.nPort = addr.GetPort();
        }
    }
    return true;
}

bool AddLocal(const CNetAddr& addr, int nScore)
{
    return AddLocal(CService(addr, GetListenPort()), nScore);
}

void RemoveLocal(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    LogPrintf("RemoveLocal(%s)\n", addr.ToString());
    mapLocalHost.erase(addr);
}

void SetReachable(enum Network net, bool reachable)
{
    if (net == NET_UNROUTABLE || net == NET_INTERNAL) return;
    LOCK(cs_mapLocalHost);
    vfLimited[net] = !reachable;
}

bool IsReachable(enum Network net)
{
    LOCK(cs_mapLocalHost);
    return !vfLimited[net];
}

bool IsReachable(const CNetAddr& addr)
{
    return IsReachable(addr.GetNetwork());
}

bool SeenLocal(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    const auto it = mapLocalHost.find(addr);
    if (it == mapLocalHost.end()) return false;
    ++it->second.nScore;
    return true;
}

bool IsLocal(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    return mapLocalHost.count(addr) > 0;
}

void Discover()
{
    if (!fDiscover) return;

    struct ifaddrs* myaddrs;
    if (getifaddrs(&myaddrs) != 0) return;
    for (struct ifaddrs* ifa = myaddrs; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr) continue;
        if ((ifa->ifa_flags & IFF_UP) == 0) continue;
        if (strcmp(ifa->ifa_name, "lo") == 0) continue;
        if (strcmp(ifa->ifa_name, "lo0") == 0) continue;
        if (ifa->ifa_addr->sa_family == AF_INET) {
            const struct sockaddr_in* s4 = reinterpret_cast<struct sockaddr_in*>(ifa->ifa_addr);
            CNetAddr addr(s4->sin_addr);
            if (AddLocal(addr, LOCAL_IF)) {
                LogPrintf("%s: IPv4 %s: %s\n", __func__, ifa->ifa_name, addr.ToString());
            }
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            const struct sockaddr_in6* s6 = reinterpret_cast<struct sockaddr_in6*>(ifa->ifa_addr);
            CNetAddr addr(s6->sin6_addr);
            if (AddLocal(addr, LOCAL_IF)) {
                LogPrintf("%s: IPv6 %s: %s\n", __func__, ifa->ifa_name, addr.ToString());
            }
        }
    }
    freeifaddrs(myaddrs);
}

void StartMapPort() {}
void InterruptMapPort() {}
void StopMapPort() {}

CAddress GetBindAddress(SOCKET sock)
{
    CAddress addr_bind;
    struct sockaddr_storage sockaddr_bind;
    socklen_t sockaddr_bind_len = sizeof(sockaddr_bind);
    if (sock != INVALID_SOCKET) {
        if (!getsockname(sock, reinterpret_cast<struct sockaddr*>(&sockaddr_bind), &sockaddr_bind_len)) {
            addr_bind.SetSockAddr(reinterpret_cast<const struct sockaddr*>(&sockaddr_bind));
        } else {
            LogPrint(BCLog::NET, "Warning: getsockname failed\n");
        }
    }
    return addr_bind;
}

// ---------------------------------------------------------------------------
// Transport

std::vector<RecvBufferBudget::Claim>::iterator RecvBufferBudget::Find(const Holder& holder)
{
    return std::find_if(m_claims.begin(), m_claims.end(), [&](const Claim& c) { return c.holder == &holder; });
}

void RecvBufferBudget::Evict(std::vector<Claim>::iterator claim, Eviction why)
{
    m_used -= claim->drawn;
    Holder* const holder = claim->holder;
    m_claims.erase(claim);
    holder->Evict(why);
}

bool RecvBufferBudget::Draw(Holder& holder, uint64_t bytes, bool handshake_complete)
{
    LOCK(m_mutex);
    const uint64_t limit = handshake_complete ? m_limit : m_limit_before_handshake;
    if (bytes > limit) return false;
    const auto now = GetTime<std::chrono::microseconds>();
    if (m_used > limit - bytes) {
        // Unknown peers take room from no one.
        if (!handshake_complete) return false;
        const bool solicited = holder.Solicited();
        const auto mine = Find(holder);
        const uint64_t would_hold = (mine == m_claims.end() ? 0 : mine->drawn) + bytes;
        // A message that has only begun has waited for nothing.
        const auto my_progress = mine == m_claims.end() ? now : mine->progress_time;

        // Who may give way, in turn: the messages nobody asked for, the
        // largest first (for a message nobody asked for, only those larger
        // than it would be); then, for a message the node asked for, those
        // it asked for that have waited longer for progress, the longest
        // waiting first.
        std::vector<const Claim*> unsolicited;
        std::vector<const Claim*> slower;
        for (const Claim& c : m_claims) {
            if (c.holder == &holder) continue;
            if (!c.holder->Solicited()) {
                if (solicited || c.drawn > would_hold) unsolicited.push_back(&c);
            } else if (solicited && !c.complete && c.progress_time < my_progress) {
                slower.push_back(&c);
            }
        }
        std::sort(unsolicited.begin(), unsolicited.end(),
                  [](const Claim* a, const Claim* b) { return a->drawn > b->drawn; });
        std::sort(slower.begin(), slower.end(),
                  [](const Claim* a, const Claim* b) { return a->progress_time < b->progress_time; });
        std::vector<Holder*> victims;
        uint64_t freed = 0;
        for (const auto* list : {&unsolicited, &slower}) {
            for (const Claim* c : *list) {
                if (m_used - freed <= limit - bytes) break;
                victims.push_back(c->holder);
                freed += c->drawn;
            }
        }
        // Nobody goes when their room would not be enough.
        if (m_used - freed > limit - bytes) return false;
        for (Holder* victim : victims) Evict(Find(*victim), Eviction::ROOM);
    }
    m_used += bytes;
    auto mine = Find(holder);
    if (mine == m_claims.end()) {
        m_claims.push_back({&holder, bytes, now, now, holder.Received(), now, false});
    } else {
        mine->drawn += bytes;
    }
    return true;
}

void RecvBufferBudget::GiveBack(Holder& holder)
{
    LOCK(m_mutex);
    const auto mine = Find(holder);
    if (mine == m_claims.end()) return;
    m_used -= mine->drawn;
    m_claims.erase(mine);
}

void RecvBufferBudget::Keep(Holder& unfinished, Holder& complete)
{
    LOCK(m_mutex);
    const auto mine = Find(unfinished);
    if (mine == m_claims.end()) return;
    mine->holder = &complete;
    mine->complete = true;
}

void RecvBufferBudget::EvictOverdue()
{
    LOCK(m_mutex);
    const auto now = GetTime<std::chrono::microseconds>();
    // Memory must be freed: slow messages the node can do without go.
    const bool pressure = m_used > m_limit / 2;
    for (size_t i = 0; i < m_claims.size();) {
        Claim& c = m_claims[i];
        if (c.complete) {
            // Waiting to be processed: no rate, and the time limit only when
            // it counts as not asked for.
            if (!c.holder->Solicited() && now - c.since > RECV_BUFFER_DRAW_TIMEOUT) {
                Evict(m_claims.begin() + i, Eviction::OVERDUE);
            } else {
                ++i;
            }
            continue;
        }
        const uint64_t received = c.holder->Received();
        if (received <= RECV_BUFFER_FREE_BYTES) {
            // The clock starts beyond the free bytes.
            c.progress_time = now;
            c.progress_received = received;
        } else if (c.holder->ReadingPaused()) {
            // While the node reads nothing from the peer, its clock stands
            // still.
            c.progress_time += now - c.checked;
        }
        if (received - c.progress_received >= RECV_BUFFER_PROGRESS_BYTES) {
            c.progress_time = now;
            c.progress_received = received;
        }
        c.checked = now;
        const bool solicited = c.holder->Solicited();
        if (!solicited && now - c.since > RECV_BUFFER_DRAW_TIMEOUT) {
            Evict(m_claims.begin() + i, Eviction::OVERDUE);
        } else if (now - c.progress_time > RECV_BUFFER_PROGRESS_TIMEOUT &&
                   (!solicited || (pressure && c.holder->OfferedElsewhere()))) {
            Evict(m_claims.begin() + i, Eviction::SLOW);
        } else {
            ++i;
        }
    }
}

uint64_t RecvBufferBudget::Used() const
{
    LOCK(m_mutex);
    return m_used;
}

V1TransportDeserializer::V1TransportDeserializer(const CChainParams& chain_params, NodeId node_id, int nTypeIn,
                                                 int nVersionIn, RecvBufferBudget& budget, TransportFlags flags)
    : m_chain_params(chain_params),
      m_node_id(node_id),
      m_budget(budget),
      m_flags(flags),
      hdrbuf(nTypeIn, nVersionIn),
      vRecv(nTypeIn, nVersionIn)
{
    Reset();
}

V1TransportDeserializer::~V1TransportDeserializer()
{
    ReleaseBuffer();
}

namespace {
// What a payload buffer of `reserved` bytes draws from the budget.
uint64_t BudgetDraw(uint32_t reserved)
{
    return reserved > RECV_BUFFER_FREE_BYTES ? reserved - RECV_BUFFER_FREE_BYTES : 0;
}
}  // namespace

bool V1TransportDeserializer::Reserve(uint32_t bytes)
{
    const uint64_t draw = BudgetDraw(bytes) - BudgetDraw(m_reserved);
    if (draw > 0 && !m_budget.Draw(*this, draw, m_handshake_complete)) return false;
    vRecv.reserve(bytes);
    m_reserved = bytes;
    return true;
}

void V1TransportDeserializer::ReleaseBuffer()
{
    m_budget.GiveBack(*this);
    FreeBuffer();
}

void V1TransportDeserializer::FreeBuffer()
{
    // A fresh stream: clearing would keep the memory.
    vRecv = CDataStream(vRecv.GetType(), vRecv.GetVersion());
    m_reserved = 0;
}

bool V1TransportDeserializer::Solicited() const
{
    return m_carries_block && m_flags.block_in_flight != nullptr && m_flags.block_in_flight->load();
}

bool V1TransportDeserializer::OfferedElsewhere() const
{
    return m_carries_block && m_flags.offered_elsewhere != nullptr && m_flags.offered_elsewhere->load();
}

void QueuedDraw::Evict(RecvBufferBudget::Eviction why)
{
    // The command comes from the peer: only its safe characters reach the log.
    const std::string command = SanitizeString(m_command);
    if (why == RecvBufferBudget::Eviction::OVERDUE) {
        LogPrintf("RECEIVE BUFFER TIMEOUT - message not processed (%s, %u bytes) %d seconds after it began, "
                  "peer=%d\n",
                  command, m_size, RECV_BUFFER_DRAW_TIMEOUT.count(), m_node_id);
    } else {
        LogPrint(BCLog::NET,
                 "RECEIVE BUFFER LIMIT - message not processed (%s, %u bytes) makes room for another, peer=%d\n",
                 command, m_size, m_node_id);
    }
    m_evicted = true;
}

void V1TransportDeserializer::Evict(RecvBufferBudget::Eviction why)
{
    // The command comes from the peer: only its safe characters reach the log.
    const std::string command = SanitizeString(hdr.GetCommand());
    if (m_asked && !Solicited()) {
        // Another peer was faster: this one did what it was asked, and keeps
        // its connection. Its bytes no longer stand for a block on its way.
        LogPrint(BCLog::NET,
                 "RECEIVE BUFFER - unfinished message no longer asked for (%s, %u bytes, %u received) gives back "
                 "its room; the rest is read and dropped, peer=%d\n",
                 command, hdr.nMessageSize, nDataPos, m_node_id);
        m_block_payload_dropped += nDataPos;
        FreeBuffer();
        m_discarding = true;
        return;
    }
    const char* const asked = Solicited() ? "asked for" : "not asked for";
    switch (why) {
    case RecvBufferBudget::Eviction::ROOM:
        LogPrint(BCLog::NET,
                 "RECEIVE BUFFER LIMIT - %s unfinished message %s (%s, %u bytes, %u received) makes room for "
                 "another, peer=%d\n",
                 Solicited() ? "slowest" : "largest", asked, command, hdr.nMessageSize, nDataPos, m_node_id);
        break;
    case RecvBufferBudget::Eviction::OVERDUE:
        LogPrintf("RECEIVE BUFFER TIMEOUT - unfinished message %s (%s, %u bytes, %u received) not completed in %d "
                  "seconds, peer=%d\n",
                  asked, command, hdr.nMessageSize, nDataPos, RECV_BUFFER_DRAW_TIMEOUT.count(), m_node_id);
        break;
    case RecvBufferBudget::Eviction::SLOW:
        LogPrintf("RECEIVE BUFFER TIMEOUT - unfinished message %s (%s, %u bytes, %u received) gained less than %u "
                  "bytes in %d seconds, peer=%d\n",
                  asked, command, hdr.nMessageSize, nDataPos, RECV_BUFFER_PROGRESS_BYTES,
                  RECV_BUFFER_PROGRESS_TIMEOUT.count(), m_node_id);
        break;
    }
    FreeBuffer();
    m_evicted = true;
}

void V1TransportDeserializer::Reset()
{
    ReleaseBuffer();
    m_carries_block = false;
    m_asked = false;
    m_discarding = false;
    hdrbuf.clear();
    hdrbuf.resize(CMessageHeader::HEADER_SIZE);
    in_data = false;
    nHdrPos = 0;
    nDataPos = 0;
    data_hash.SetNull();
    hasher.Reset();
}

uint32_t V1TransportDeserializer::MaxPayloadSize(const std::string& command)
{
    // A block with its extension block may be far larger than any other
    // message; the three messages that carry whole blocks or their
    // transactions get that room.
    if (command == NetMsgType::BLOCK || command == NetMsgType::CMPCTBLOCK || command == NetMsgType::BLOCKTXN) {
        return MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE;
    }
    return MAX_PROTOCOL_MESSAGE_LENGTH;
}

int V1TransportDeserializer::readHeader(const char* pch, unsigned int nBytes)
{
    // Copy as much of the header as is there.
    const unsigned int nRemaining = CMessageHeader::HEADER_SIZE - nHdrPos;
    const unsigned int nCopy = std::min(nRemaining, nBytes);

    memcpy(&hdrbuf[nHdrPos], pch, nCopy);
    nHdrPos += nCopy;

    if (nHdrPos < CMessageHeader::HEADER_SIZE) return nCopy;

    try {
        hdrbuf >> hdr;
    } catch (const std::exception&) {
        LogPrint(BCLog::NET, "HEADER ERROR - UNABLE TO DESERIALIZE, peer=%d\n", m_node_id);
        return -1;
    }

    // The command comes from the peer: only its safe characters reach the log.
    if (memcmp(hdr.pchMessageStart, m_chain_params.MessageStart(), CMessageHeader::MESSAGE_START_SIZE) != 0) {
        LogPrint(BCLog::NET, "HEADER ERROR - MESSAGESTART (%s, %u bytes), received %s, peer=%d\n",
                 SanitizeString(hdr.GetCommand()), hdr.nMessageSize,
                 HexStr(Span<const uint8_t>(reinterpret_cast<const uint8_t*>(hdr.pchMessageStart),
                                            CMessageHeader::MESSAGE_START_SIZE)),
                 m_node_id);
        return -1;
    }

    // An invalid command gets the ordinary limit and is dropped once read;
    // so does every message of a peer that has not finished the handshake,
    // which may not send blocks yet.
    const uint32_t limit = hdr.IsCommandValid() && m_handshake_complete ? MaxPayloadSize(hdr.GetCommand())
                                                                         : MAX_PROTOCOL_MESSAGE_LENGTH;
    if (hdr.nMessageSize > limit) {
        LogPrint(BCLog::NET, "HEADER ERROR - SIZE (%s, %u bytes), peer=%d\n", SanitizeString(hdr.GetCommand()),
                 hdr.nMessageSize, m_node_id);
        return -1;
    }
    m_carries_block = limit > MAX_PROTOCOL_MESSAGE_LENGTH;
    m_asked = Solicited();

    in_data = true;
    return nCopy;
}

int V1TransportDeserializer::readData(const char* pch, unsigned int nBytes)
{
    const unsigned int nRemaining = hdr.nMessageSize - nDataPos;
    const unsigned int nCopy = std::min(nRemaining, nBytes);

    if (m_discarding) {
        nDataPos += nCopy;
        return nCopy;
    }

    if (vRecv.size() < nDataPos + nCopy) {
        // Grow at most one step ahead of the data, never past the
        // announced size.
        const uint32_t size = std::min(hdr.nMessageSize, nDataPos + nCopy + RECV_GROWTH_STEP);
        if (size > m_reserved) {
            // The room at least doubles, so a large message is copied a few
            // times only, and never exceeds the announced size.
            const uint32_t room = std::min(hdr.nMessageSize, std::max(size, 2 * m_reserved));
            if (!Reserve(room)) {
                LogPrint(BCLog::NET,
                         "RECEIVE BUFFER LIMIT - unfinished messages of all peers hold %u bytes (%s, %u bytes), "
                         "peer=%d\n",
                         m_budget.Used(), SanitizeString(hdr.GetCommand()), hdr.nMessageSize, m_node_id);
                return -1;
            }
        }
        vRecv.resize(size);
    }

    hasher.Write({reinterpret_cast<const unsigned char*>(pch), nCopy});
    memcpy(&vRecv[nDataPos], pch, nCopy);
    nDataPos += nCopy;
    if (m_carries_block) m_block_payload_received += nCopy;

    return nCopy;
}

const uint256& V1TransportDeserializer::GetMessageHash() const
{
    assert(Complete());
    if (data_hash.IsNull()) hasher.Finalize(data_hash);
    return data_hash;
}

std::optional<CNetMessage> V1TransportDeserializer::GetMessage(const std::chrono::microseconds time,
                                                               uint32_t& out_err_raw_size)
{
    if (m_discarding) {
        LogPrint(BCLog::NET, "dropped the rest of a message no longer asked for (%s, %u bytes), peer=%d\n",
                 SanitizeString(hdr.GetCommand()), hdr.nMessageSize, m_node_id);
        out_err_raw_size = hdr.nMessageSize + CMessageHeader::HEADER_SIZE;
        Reset();
        return std::nullopt;
    }

    // The buffer leaves with the message, and so does its draw: what waits
    // to be processed stays counted.
    std::optional<CNetMessage> msg(std::move(vRecv));
    if (BudgetDraw(m_reserved) > 0) {
        msg->m_queued_draw = std::make_unique<QueuedDraw>(m_budget, m_node_id, hdr.GetCommand(), hdr.nMessageSize,
                                                          Solicited(), m_flags.send_paused, m_evicted);
        m_budget.Keep(*this, *msg->m_queued_draw);
    }

    msg->m_command = hdr.GetCommand();
    msg->m_block_payload = m_carries_block ? hdr.nMessageSize : 0;
    msg->m_asked_block = m_asked && Solicited() && msg->m_command == NetMsgType::BLOCK;
    msg->m_time = time;
    msg->m_message_size = hdr.nMessageSize;
    msg->m_raw_message_size = hdr.nMessageSize + CMessageHeader::HEADER_SIZE;

    const uint256& hash = GetMessageHash();

    // Unpredictable to whoever does not know the payload: cheap entropy.
    RandAddEvent(ReadLE32(hash.begin()));

    if (memcmp(hash.begin(), hdr.pchChecksum, CMessageHeader::CHECKSUM_SIZE) != 0) {
        LogPrint(BCLog::NET, "CHECKSUM ERROR (%s, %u bytes), expected %s was %s, peer=%d\n",
                 SanitizeString(msg->m_command), msg->m_message_size,
                 HexStr(Span<const uint8_t>(hash.begin(), CMessageHeader::CHECKSUM_SIZE)),
                 HexStr(hdr.pchChecksum), m_node_id);
        out_err_raw_size = msg->m_raw_message_size;
        // What arrived of it was not the block it claimed to carry.
        if (m_carries_block) m_block_payload_dropped += hdr.nMessageSize;
        msg.reset();
    } else if (!hdr.IsCommandValid()) {
        LogPrint(BCLog::NET, "HEADER ERROR - COMMAND (%s, %u bytes), peer=%d\n", SanitizeString(hdr.GetCommand()),
                 msg->m_message_size, m_node_id);
        out_err_raw_size = msg->m_raw_message_size;
        msg.reset();
    }

    Reset();
    return msg;
}

size_t CNetMessage::QueuedMemory(size_t payload_size)
{
    // The list node that holds the message (two links and the message), and
    // the payload's buffer.
    return memusage::MallocUsage(sizeof(CNetMessage) + 2 * sizeof(void*)) + memusage::MallocUsage(payload_size);
}

void V1TransportSerializer::prepareForTransport(CSerializedNetMsg& msg, std::vector<unsigned char>& header)
{
    const uint256 hash = Hash(msg.data);

    CMessageHeader hdr(Params().MessageStart(), msg.m_type.c_str(), msg.data.size());
    memcpy(hdr.pchChecksum, hash.begin(), CMessageHeader::CHECKSUM_SIZE);

    header.reserve(CMessageHeader::HEADER_SIZE);
    CVectorWriter{SER_NETWORK, INIT_PROTO_VERSION, header, 0, hdr};
}

// ---------------------------------------------------------------------------
// Peers

CNode::CNode(NodeId idIn, ServiceFlags nLocalServicesIn, int nMyStartingHeightIn, SOCKET hSocketIn,
             const CAddress& addrIn, uint64_t nKeyedNetGroupIn, uint64_t nLocalHostNonceIn,
             const CAddress& addrBindIn, const std::string& addrNameIn, ConnectionType conn_type_in,
             bool inbound_onion)
    : nTimeConnected(GetSystemTimeInSeconds()),
      addr(addrIn),
      addrBind(addrBindIn),
      nKeyedNetGroup(nKeyedNetGroupIn),
      id(idIn),
      nLocalHostNonce(nLocalHostNonceIn),
      m_conn_type(conn_type_in),
      m_greatest_common_version(INIT_PROTO_VERSION),
      nLocalServices(nLocalServicesIn),
      nMyStartingHeight(nMyStartingHeightIn),
      m_inbound_onion(inbound_onion)
{
    hSocket = hSocketIn;
    addrName = addrNameIn == "" ? addr.ToStringIPPort() : addrNameIn;
    if (conn_type_in != ConnectionType::BLOCK_RELAY) {
        m_tx_relay = std::make_unique<TxRelay>();
        m_addr_known = std::make_unique<CRollingBloomFilter>(5000, 0.001);
    }

    for (const std::string& msg : getAllNetMessageTypes()) mapRecvBytesPerMsgCmd[msg] = 0;
    mapRecvBytesPerMsgCmd[NET_MESSAGE_COMMAND_OTHER] = 0;

    if (fLogIPs) {
        LogPrint(BCLog::NET, "Added connection to %s peer=%d\n", addrName, id);
    } else {
        LogPrint(BCLog::NET, "Added connection peer=%d\n", id);
    }

    m_deserializer = std::make_unique<V1TransportDeserializer>(
        Params(), GetId(), SER_NETWORK, INIT_PROTO_VERSION, g_recv_buffer_budget,
        TransportFlags{&m_block_in_flight, &m_recv_held, &m_block_offered_elsewhere, &fPauseSend});
    m_serializer = std::make_unique<V1TransportSerializer>();
}

CNode::~CNode()
{
    LOCK(cs_hSocket);
    CloseSocket(hSocket);
}

bool CNode::IsOutboundOrBlockRelayConn() const
{
    switch (m_conn_type) {
    case ConnectionType::OUTBOUND_FULL_RELAY:
    case ConnectionType::BLOCK_RELAY:
        return true;
    case ConnectionType::INBOUND:
    case ConnectionType::MANUAL:
    case ConnectionType::ADDR_FETCH:
    case ConnectionType::FEELER:
        return false;
    }
    // Every connection type is handled above; builds without assertions
    // must not fall off the end either.
    std::abort();
}

bool CNode::ExpectServicesFromConn() const
{
    switch (m_conn_type) {
    case ConnectionType::INBOUND:
    case ConnectionType::MANUAL:
    case ConnectionType::FEELER:
        return false;
    case ConnectionType::OUTBOUND_FULL_RELAY:
    case ConnectionType::BLOCK_RELAY:
    case ConnectionType::ADDR_FETCH:
        return true;
    }
    // Every connection type is handled above; builds without assertions
    // must not fall off the end either.
    std::abort();
}

std::string CNode::ConnectionTypeAsString() const
{
    switch (m_conn_type) {
    case ConnectionType::INBOUND:
        return "inbound";
    case ConnectionType::MANUAL:
        return "manual";
    case ConnectionType::FEELER:
        return "feeler";
    case ConnectionType::OUTBOUND_FULL_RELAY:
        return "outbound-full-relay";
    case ConnectionType::BLOCK_RELAY:
        return "block-relay-only";
    case ConnectionType::ADDR_FETCH:
        return "addr-fetch";
    }
    // Every connection type is handled above; builds without assertions
    // must not fall off the end either.
    std::abort();
}

Network CNode::ConnectedThroughNetwork() const
{
    return IsInboundConn() && m_inbound_onion ? NET_ONION : addr.GetNetClass();
}

int CNode::GetRefCount() const
{
    assert(nRefCount >= 0);
    return nRefCount;
}

std::string CNode::GetAddrName() const
{
    LOCK(cs_addrName);
    return addrName;
}

void CNode::MaybeSetAddrName(const std::string& addrNameIn)
{
    LOCK(cs_addrName);
    if (addrName.empty()) addrName = addrNameIn;
}

CService CNode::GetAddrLocal() const
{
    LOCK(cs_addrLocal);
    return addrLocal;
}

void CNode::SetAddrLocal(const CService& addrLocalIn)
{
    LOCK(cs_addrLocal);
    if (addrLocal.IsValid()) {
        error("Addr local already set for node: %i. Refusing to change from %s to %s", id, addrLocal.ToString(),
              addrLocalIn.ToString());
    } else {
        addrLocal = addrLocalIn;
    }
}

void CNode::CloseSocketDisconnect()
{
    fDisconnect = true;
    LOCK(cs_hSocket);
    if (hSocket != INVALID_SOCKET) {
        LogPrint(BCLog::NET, "disconnecting peer=%d\n", id);
        CloseSocket(hSocket);
    }
}

bool CNode::CloseSocketAfterQueue()
{
    // What the peer sent whole before it closed is handled as if it had
    // stayed: a block it was asked for and delivered just before closing
    // is taken.
    const bool queued = WITH_LOCK(cs_vProcessMsg, return !vProcessMsg.empty());
    if (!queued || fDisconnect) {
        CloseSocketDisconnect();
        return true;
    }
    m_socket_closed = true;
    LOCK(cs_hSocket);
    if (hSocket != INVALID_SOCKET) {
        LogPrint(BCLog::NET, "socket closed for peer=%d; the messages it sent before are handled first\n", id);
        CloseSocket(hSocket);
    }
    return false;
}

void CNode::copyStats(CNodeStats& stats, const std::vector<bool>& m_asmap)
{
    stats.nodeid = this->GetId();
    stats.nServices = nServices;
    stats.addr = addr;
    stats.addrBind = addrBind;
    stats.m_network = GetNetworkName(ConnectedThroughNetwork());
    stats.m_mapped_as = addr.GetMappedAS(m_asmap);
    if (m_tx_relay != nullptr) {
        LOCK(m_tx_relay->cs_filter);
        stats.fRelayTxes = m_tx_relay->fRelayTxes;
    } else {
        stats.fRelayTxes = false;
    }
    stats.nLastSend = nLastSend;
    stats.nLastRecv = nLastRecv;
    stats.nLastTXTime = nLastTXTime;
    stats.nLastBlockTime = nLastBlockTime;
    stats.nTimeConnected = nTimeConnected;
    stats.nTimeOffset = nTimeOffset;
    stats.addrName = GetAddrName();
    stats.nVersion = nVersion;
    {
        LOCK(cs_SubVer);
        stats.cleanSubVer = cleanSubVer;
    }
    stats.fInbound = IsInboundConn();
    stats.m_manual_connection = IsManualConn();
    stats.nStartingHeight = nStartingHeight;
    {
        LOCK(cs_vSend);
        stats.mapSendBytesPerMsgCmd = mapSendBytesPerMsgCmd;
        stats.nSendBytes = nSendBytes;
    }
    {
        LOCK(cs_vRecv);
        stats.mapRecvBytesPerMsgCmd = mapRecvBytesPerMsgCmd;
        stats.nRecvBytes = nRecvBytes;
    }
    stats.m_legacyWhitelisted = m_legacyWhitelisted;
    stats.m_permissionFlags = m_permissionFlags;
    if (m_tx_relay != nullptr) {
        LOCK(m_tx_relay->cs_feeFilter);
        stats.minFeeFilter = m_tx_relay->minFeeFilter;
    } else {
        stats.minFeeFilter = 0;
    }

    stats.m_ping_usec = nPingUsecTime;
    stats.m_min_ping_usec = nMinPingUsecTime;

    // The wait of an outstanding ping, 0 when none is.
    int64_t ping_wait{0};
    const auto ping_start = m_ping_start.load();
    if (nPingNonceSent != 0 && ping_start.count() != 0) {
        ping_wait = (GetTime<std::chrono::microseconds>() - ping_start).count();
    }
    stats.m_ping_wait_usec = ping_wait;

    const CService addrLocalUnlocked = GetAddrLocal();
    stats.addrLocal = addrLocalUnlocked.IsValid() ? addrLocalUnlocked.ToString() : "";

    stats.m_conn_type_string = ConnectionTypeAsString();
}

bool CNode::ReceiveMsgBytes(const char* pch, unsigned int nBytes, bool& complete)
{
    complete = false;
    const auto time = GetTime<std::chrono::microseconds>();
    LOCK(cs_vRecv);
    // The system clock, like nLastSend and the inactivity check that reads
    // both: a mock time must not make live peers look silent.
    nLastRecv = GetSystemTimeInSeconds();
    nRecvBytes += nBytes;
    m_deserializer->SetHandshakeComplete(fSuccessfullyConnected);
    while (nBytes > 0) {
        const int handled = m_deserializer->Read(pch, nBytes);
        if (handled < 0) return false;

        pch += handled;
        nBytes -= handled;

        if (m_deserializer->Complete()) {
            uint32_t out_err_raw_size{0};
            std::optional<CNetMessage> result{m_deserializer->GetMessage(time, out_err_raw_size)};
            if (!result) {
                // A dropped message still counts as received traffic.
                mapRecvBytesPerMsgCmd.find(NET_MESSAGE_COMMAND_OTHER)->second += out_err_raw_size;
                continue;
            }

            // Only known message types have entries, so a peer cannot grow
            // the map.
            auto i = mapRecvBytesPerMsgCmd.find(result->m_command);
            if (i == mapRecvBytesPerMsgCmd.end()) i = mapRecvBytesPerMsgCmd.find(NET_MESSAGE_COMMAND_OTHER);
            assert(i != mapRecvBytesPerMsgCmd.end());
            i->second += result->m_raw_message_size;

            vRecvMsg.push_back(std::move(*result));
            complete = true;
        }
    }
    // What arrived of block messages may buy the block download time until
    // peer processing has judged it.
    m_block_delivery.Transport(m_deserializer->BlockPayloadReceived(), m_deserializer->BlockPayloadDropped(), time);
    return true;
}

void CNode::PushAddress(const CAddress& _addr, FastRandomContext& insecure_rand)
{
    // A peer that did not ask for BIP155 addresses cannot read one that has
    // no legacy form.
    const bool addr_format_supported = m_wants_addrv2 || _addr.IsAddrV1Compatible();

    assert(m_addr_known);
    if (_addr.IsValid() && !m_addr_known->contains(_addr.GetKey()) && addr_format_supported) {
        if (vAddrToSend.size() >= MAX_ADDR_TO_SEND) {
            vAddrToSend[insecure_rand.randrange(vAddrToSend.size())] = _addr;
        } else {
            vAddrToSend.push_back(_addr);
        }
    }
}

void CNode::AddKnownTx(const uint256& hash)
{
    if (m_tx_relay != nullptr) {
        LOCK(m_tx_relay->cs_tx_inventory);
        m_tx_relay->filterInventoryKnown.insert(hash);
    }
}

void CNode::PushTxInventory(const uint256& hash)
{
    if (m_tx_relay == nullptr) return;
    LOCK(m_tx_relay->cs_tx_inventory);
    if (!m_tx_relay->filterInventoryKnown.contains(hash)) {
        m_tx_relay->setInventoryTxToSend.insert(hash);
    }
}

int64_t PoissonNextSend(int64_t now, int average_interval_seconds)
{
    // log1p(-u) for u uniform in [0, 1): an exponential delay.
    return now + static_cast<int64_t>(log1p(GetRand(1ULL << 48) * -0.0000000000000035527136788 /* -1/2^48 */) *
                                          average_interval_seconds * -1000000.0 +
                                      0.5);
}

// ---------------------------------------------------------------------------
// Inbound eviction

namespace {

bool ReverseCompareNodeMinPingTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    return a.nMinPingUsecTime > b.nMinPingUsecTime;
}

bool ReverseCompareNodeTimeConnected(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    return a.nTimeConnected > b.nTimeConnected;
}

bool CompareLocalHostTimeConnected(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    if (a.m_is_local != b.m_is_local) return b.m_is_local;
    return a.nTimeConnected > b.nTimeConnected;
}

bool CompareNetGroupKeyed(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    return a.nKeyedNetGroup < b.nKeyedNetGroup;
}

bool CompareNodeBlockTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    // A peer that never sent a block sorts first.
    if (a.nLastBlockTime != b.nLastBlockTime) return a.nLastBlockTime < b.nLastBlockTime;
    if (a.fRelevantServices != b.fRelevantServices) return b.fRelevantServices;
    return a.nTimeConnected > b.nTimeConnected;
}

bool CompareNodeTXTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    // A peer that never sent a transaction sorts first.
    if (a.nLastTXTime != b.nLastTXTime) return a.nLastTXTime < b.nLastTXTime;
    if (a.fRelayTxes != b.fRelayTxes) return b.fRelayTxes;
    if (a.fBloomFilter != b.fBloomFilter) return a.fBloomFilter;
    return a.nTimeConnected > b.nTimeConnected;
}

// Block-relay-only peers (no transaction relay) last, by block time.
bool CompareNodeBlockRelayOnlyTime(const NodeEvictionCandidate& a, const NodeEvictionCandidate& b)
{
    if (a.fRelayTxes != b.fRelayTxes) return a.fRelayTxes;
    if (a.nLastBlockTime != b.nLastBlockTime) return a.nLastBlockTime < b.nLastBlockTime;
    if (a.fRelevantServices != b.fRelevantServices) return b.fRelevantServices;
    return a.nTimeConnected > b.nTimeConnected;
}

// Sorts the candidates and removes, among the last k, those that
// `predicate` accepts (all of them by default), keeping the order of the rest.
template <typename Comparator>
void EraseLastKElements(
    std::vector<NodeEvictionCandidate>& elements, Comparator comparator, size_t k,
    std::function<bool(const NodeEvictionCandidate&)> predicate = [](const NodeEvictionCandidate&) { return true; })
{
    std::sort(elements.begin(), elements.end(), comparator);
    const size_t eraseSize = std::min(k, elements.size());
    elements.erase(std::remove_if(elements.end() - eraseSize, elements.end(), predicate), elements.end());
}

}  // namespace

std::optional<NodeId> SelectNodeToEvict(std::vector<NodeEvictionCandidate>&& vEvictionCandidates)
{
    // Protect peers an attacker cannot easily imitate, each rule working on
    // what the previous left.

    // Deterministic but unpredictable network groups.
    EraseLastKElements(vEvictionCandidates, CompareNetGroupKeyed, 4);
    // The lowest minimum pings.
    EraseLastKElements(vEvictionCandidates, ReverseCompareNodeMinPingTime, 8);
    // The most recent new transactions.
    EraseLastKElements(vEvictionCandidates, CompareNodeTXTime, 4);
    // Up to eight block-relay-only peers with the most recent new blocks.
    EraseLastKElements(vEvictionCandidates, CompareNodeBlockRelayOnlyTime, 8,
                       [](const NodeEvictionCandidate& n) { return !n.fRelayTxes && n.fRelevantServices; });
    // The most recent new blocks.
    EraseLastKElements(vEvictionCandidates, CompareNodeBlockTime, 4);

    // Half of the rest by uptime, half of that reserved for local peers
    // (which the uptime rule alone would rarely reach).
    size_t total_protect_size = vEvictionCandidates.size() / 2;
    const size_t initial_size = vEvictionCandidates.size();
    EraseLastKElements(vEvictionCandidates, CompareLocalHostTimeConnected, total_protect_size / 2,
                       [](const NodeEvictionCandidate& n) { return n.m_is_local; });
    total_protect_size -= initial_size - vEvictionCandidates.size();
    EraseLastKElements(vEvictionCandidates, ReverseCompareNodeTimeConnected, total_protect_size);

    if (vEvictionCandidates.empty()) return std::nullopt;

    // Peers marked for eviction go first.
    if (std::any_of(vEvictionCandidates.begin(), vEvictionCandidates.end(),
                    [](const NodeEvictionCandidate& n) { return n.prefer_evict; })) {
        vEvictionCandidates.erase(std::remove_if(vEvictionCandidates.begin(), vEvictionCandidates.end(),
                                                 [](const NodeEvictionCandidate& n) { return !n.prefer_evict; }),
                                  vEvictionCandidates.end());
    }

    // The network group with the most connections; on equal size the one
    // whose newest member connected most recently. The list runs from the
    // most recently connected peer on, so a group's first member is its
    // newest.
    uint64_t naMostConnections{0};
    unsigned int nMostConnections = 0;
    int64_t nMostConnectionsTime = 0;
    std::map<uint64_t, std::vector<NodeEvictionCandidate>> mapNetGroupNodes;
    for (const NodeEvictionCandidate& node : vEvictionCandidates) {
        std::vector<NodeEvictionCandidate>& group = mapNetGroupNodes[node.nKeyedNetGroup];
        group.push_back(node);
        const int64_t grouptime = group[0].nTimeConnected;
        if (group.size() > nMostConnections ||
            (group.size() == nMostConnections && grouptime > nMostConnectionsTime)) {
            nMostConnections = group.size();
            nMostConnectionsTime = grouptime;
            naMostConnections = node.nKeyedNetGroup;
        }
    }

    return mapNetGroupNodes[naMostConnections].front().id;
}

bool CConnman::AttemptToEvictConnection()
{
    std::vector<NodeEvictionCandidate> vEvictionCandidates;
    {
        LOCK(cs_vNodes);
        for (const CNode* node : vNodes) {
            if (node->HasPermission(PF_NOBAN)) continue;
            if (!node->IsInboundConn()) continue;
            if (node->fDisconnect) continue;
            bool peer_relay_txes = false;
            bool peer_filter_not_null = false;
            if (node->m_tx_relay != nullptr) {
                LOCK(node->m_tx_relay->cs_filter);
                peer_relay_txes = node->m_tx_relay->fRelayTxes;
                peer_filter_not_null = node->m_tx_relay->pfilter != nullptr;
            }
            NodeEvictionCandidate candidate = {node->GetId(),
                                               node->nTimeConnected,
                                               node->nMinPingUsecTime,
                                               node->nLastBlockTime,
                                               node->nLastTXTime,
                                               HasAllDesirableServiceFlags(node->nServices),
                                               peer_relay_txes,
                                               peer_filter_not_null,
                                               node->nKeyedNetGroup,
                                               node->m_prefer_evict,
                                               node->addr.IsLocal()};
            vEvictionCandidates.push_back(candidate);
        }
    }
    const std::optional<NodeId> node_id_to_evict = SelectNodeToEvict(std::move(vEvictionCandidates));
    if (!node_id_to_evict) return false;

    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (pnode->GetId() == *node_id_to_evict) {
            pnode->fDisconnect = true;
            return true;
        }
    }
    // It left meanwhile.
    return false;
}

// ---------------------------------------------------------------------------
// The connection manager: construction, options, queries

CConnman::CConnman(uint64_t nSeed0In, uint64_t nSeed1In, bool network_active)
    : nSeed0(nSeed0In),
      nSeed1(nSeed1In),
      m_poll_timeout(SELECT_TIMEOUT_MILLISECONDS),
      m_msgproc_timeout(MSGPROC_WAIT_MILLISECONDS)
{
    SetTryNewOutboundPeer(false);

    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        m_wakeup_read = fds[0];
        m_wakeup_write = fds[1];
    } else {
        LogPrintf("Could not make the socket thread's wake-up pipe (%s); queued messages wait for its poll\n",
                  NetworkErrorString(errno));
    }

    Options connOptions;
    Init(connOptions);
    SetNetworkActive(network_active);
}

void CConnman::Init(const Options& connOptions)
{
    nLocalServices = connOptions.nLocalServices;
    nMaxConnections = connOptions.nMaxConnections;
    m_max_outbound_full_relay = std::min(connOptions.m_max_outbound_full_relay, connOptions.nMaxConnections);
    m_max_outbound_block_relay = connOptions.m_max_outbound_block_relay;
    m_use_addrman_outgoing = connOptions.m_use_addrman_outgoing;
    nMaxAddnode = connOptions.nMaxAddnode;
    nMaxFeeler = connOptions.nMaxFeeler;
    m_max_outbound = m_max_outbound_full_relay + m_max_outbound_block_relay + nMaxFeeler;
    nBestHeight = connOptions.nBestHeight;
    clientInterface = connOptions.uiInterface;
    m_banman = connOptions.m_banman;
    m_msgproc = connOptions.m_msgproc;
    nSendBufferMaxSize = connOptions.nSendBufferMaxSize;
    nReceiveFloodSize = connOptions.nReceiveFloodSize;
    m_peer_connect_timeout = connOptions.m_peer_connect_timeout;
    {
        LOCK(cs_totalBytesSent);
        nMaxOutboundTimeframe = connOptions.nMaxOutboundTimeframe;
        nMaxOutboundLimit = connOptions.nMaxOutboundLimit;
    }
    vWhitelistedRange = connOptions.vWhitelistedRange;
    {
        LOCK(cs_vAddedNodes);
        vAddedNodes = connOptions.m_added_nodes;
    }
    m_onion_binds = connOptions.onion_binds;
}

CConnman::~CConnman()
{
    Interrupt();
    Stop();
    if (m_wakeup_read >= 0) close(m_wakeup_read);
    if (m_wakeup_write >= 0) close(m_wakeup_write);
}

void CConnman::SetNetworkActive(bool active)
{
    LogPrintf("%s: %s\n", __func__, active ? "true" : "false");

    if (fNetworkActive == active) return;

    fNetworkActive = active;

    uiInterface.NotifyNetworkActiveChanged(fNetworkActive);
}

NodeId CConnman::GetNewNodeId()
{
    return nLastNodeId.fetch_add(1, std::memory_order_relaxed);
}

bool CConnman::CheckIncomingNonce(uint64_t nonce)
{
    LOCK(cs_vNodes);
    for (const CNode* pnode : vNodes) {
        if (!pnode->fSuccessfullyConnected && !pnode->IsInboundConn() && pnode->GetLocalNonce() == nonce) {
            return false;
        }
    }
    return true;
}

bool CConnman::NodeFullyConnected(const CNode* pnode)
{
    return pnode && pnode->fSuccessfullyConnected && !pnode->fDisconnect;
}

bool CConnman::ForNode(NodeId id, std::function<bool(CNode* pnode)> func)
{
    CNode* found = nullptr;
    LOCK(cs_vNodes);
    for (auto&& pnode : vNodes) {
        if (pnode->GetId() == id) {
            found = pnode;
            break;
        }
    }
    return found != nullptr && NodeFullyConnected(found) && func(found);
}

size_t CConnman::GetNodeCount(NumConnections flags)
{
    LOCK(cs_vNodes);
    if (flags == CConnman::CONNECTIONS_ALL) return vNodes.size();

    int nNum = 0;
    for (const auto& pnode : vNodes) {
        if (flags & (pnode->IsInboundConn() ? CONNECTIONS_IN : CONNECTIONS_OUT)) nNum++;
    }
    return nNum;
}

void CConnman::GetNodeStats(std::vector<CNodeStats>& vstats)
{
    vstats.clear();
    LOCK(cs_vNodes);
    vstats.reserve(vNodes.size());
    for (CNode* pnode : vNodes) {
        vstats.emplace_back();
        pnode->copyStats(vstats.back(), addrman.m_asmap);
    }
}

ServiceFlags CConnman::GetLocalServices() const { return nLocalServices; }

void CConnman::SetBestHeight(int height) { nBestHeight.store(height, std::memory_order_release); }

int CConnman::GetBestHeight() const { return nBestHeight.load(std::memory_order_acquire); }

unsigned int CConnman::GetReceiveFloodSize() const { return nReceiveFloodSize; }

CSipHasher CConnman::GetDeterministicRandomizer(uint64_t id) const
{
    return CSipHasher(nSeed0, nSeed1).Write(id);
}

uint64_t CConnman::CalculateKeyedNetGroup(const CAddress& ad) const
{
    const std::vector<unsigned char> vchNetGroup(ad.GetGroup(addrman.m_asmap));
    return GetDeterministicRandomizer(RANDOMIZER_ID_NETGROUP).Write(vchNetGroup.data(), vchNetGroup.size()).Finalize();
}

int64_t CConnman::PoissonNextSendInbound(int64_t now, int average_interval_seconds)
{
    if (m_next_send_inv_to_incoming < now) {
        // No multiplication by the number of peers: one shared timer hides
        // which inbound peer learned of a transaction first.
        m_next_send_inv_to_incoming = PoissonNextSend(now, average_interval_seconds);
    }
    return m_next_send_inv_to_incoming;
}

void CConnman::WakeMessageHandler()
{
    {
        LOCK(mutexMsgProc);
        fMsgProcWake = true;
    }
    condMsgProc.notify_one();
}

void CConnman::WakeSocketHandler()
{
    if (m_wakeup_write < 0) return;
    const char byte = 0;
    // A full pipe (EAGAIN) is already readable: the wake-up stands.
    ssize_t written;
    do {
        written = write(m_wakeup_write, &byte, 1);
    } while (written < 0 && errno == EINTR);
}

void CConnman::DrainSocketWakeups()
{
    char buf[256];
    ssize_t got;
    do {
        got = read(m_wakeup_read, buf, sizeof(buf));
    } while (got == static_cast<ssize_t>(sizeof(buf)) || (got < 0 && errno == EINTR));
}

void CConnman::NotifyNumConnectionsChanged()
{
    size_t vNodesSize;
    {
        LOCK(cs_vNodes);
        vNodesSize = vNodes.size();
    }
    if (vNodesSize != nPrevNodeCount) {
        nPrevNodeCount = vNodesSize;
        if (clientInterface) clientInterface->NotifyNumConnectionsChanged(vNodesSize);
    }
}

void CConnman::TEST_AddNode(CNode* pnode)
{
    pnode->AddRef();
    m_msgproc->InitializeNode(pnode);
    {
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
    }
    WakeSocketHandler();
}

// ---------------------------------------------------------------------------
// Finding and disconnecting peers

CNode* CConnman::FindNode(const CNetAddr& ip)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (static_cast<CNetAddr>(pnode->addr) == ip) return pnode;
    }
    return nullptr;
}

CNode* CConnman::FindNode(const CSubNet& subNet)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (subNet.Match(static_cast<CNetAddr>(pnode->addr))) return pnode;
    }
    return nullptr;
}

CNode* CConnman::FindNode(const std::string& addrName)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (pnode->GetAddrName() == addrName) return pnode;
    }
    return nullptr;
}

CNode* CConnman::FindNode(const CService& addr)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (static_cast<CService>(pnode->addr) == addr) return pnode;
    }
    return nullptr;
}

bool CConnman::AlreadyConnectedToAddress(const CAddress& addr)
{
    return FindNode(static_cast<CNetAddr>(addr)) || FindNode(addr.ToStringIPPort());
}

bool CConnman::DisconnectNode(const std::string& strNode)
{
    LOCK(cs_vNodes);
    if (CNode* pnode = FindNode(strNode)) {
        pnode->fDisconnect = true;
        return true;
    }
    return false;
}

bool CConnman::DisconnectNode(const CSubNet& subnet)
{
    bool disconnected = false;
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (subnet.Match(pnode->addr)) {
            pnode->fDisconnect = true;
            disconnected = true;
        }
    }
    return disconnected;
}

bool CConnman::DisconnectNode(const CNetAddr& addr)
{
    return DisconnectNode(CSubNet(addr));
}

bool CConnman::DisconnectNode(NodeId id)
{
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (id == pnode->GetId()) {
            pnode->fDisconnect = true;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Address manager operations and the address-relay cache

void CConnman::SetServices(const CService& addr, ServiceFlags nServices)
{
    addrman.SetServices(addr, nServices);
}

void CConnman::MarkAddressGood(const CAddress& addr)
{
    addrman.Good(addr, true, GetAdjustedTime());
}

bool CConnman::AddNewAddresses(const std::vector<CAddress>& vAddr, const CAddress& addrFrom, int64_t nTimePenalty)
{
    return addrman.Add(vAddr, addrFrom, nTimePenalty);
}

std::vector<CAddress> CConnman::GetAddresses(size_t max_addresses, size_t max_pct)
{
    std::vector<CAddress> addresses = addrman.GetAddr(max_addresses, max_pct);
    if (m_banman) {
        addresses.erase(std::remove_if(addresses.begin(), addresses.end(),
                                       [this](const CAddress& addr) {
                                           return m_banman->IsDiscouraged(addr) || m_banman->IsBanned(addr);
                                       }),
                        addresses.end());
    }
    return addresses;
}

std::vector<CAddress> CConnman::GetAddresses(CNode& requestor, size_t max_addresses, size_t max_pct)
{
    const CAddress local_socket_addr = WITH_LOCK(requestor.cs_hSocket, return GetBindAddress(requestor.hSocket));
    const std::vector<unsigned char> local_addr_bytes = local_socket_addr.GetAddrBytes();
    // Requestors of one network that reached us through one local address
    // share an answer: a peer learns nothing from asking repeatedly or from
    // several identities at once.
    const uint64_t cache_id = GetDeterministicRandomizer(RANDOMIZER_ID_ADDRCACHE)
                                  .Write(static_cast<uint64_t>(requestor.addr.GetNetwork()))
                                  .Write(local_addr_bytes.data(), local_addr_bytes.size())
                                  .Finalize();
    const auto current_time = GetTime<std::chrono::microseconds>();
    auto r = m_addr_response_caches.emplace(cache_id, CachedAddrResponse{});
    CachedAddrResponse& cache_entry = r.first->second;
    if (cache_entry.m_cache_entry_expiration < current_time) {
        cache_entry.m_addrs_response_cache = GetAddresses(max_addresses, max_pct);
        // Renewed about once a day; the random part keeps renewals of
        // different caches apart.
        cache_entry.m_cache_entry_expiration = current_time + std::chrono::hours(21) + GetRandMillis(std::chrono::hours(6));
    }
    return cache_entry.m_addrs_response_cache;
}

void CConnman::DumpAddresses()
{
    const int64_t nStart = GetTimeMillis();

    CAddrDB adb;
    adb.Write(addrman);

    LogPrint(BCLog::NET, "Flushed %d addresses to peers.dat  %dms\n", addrman.size(), GetTimeMillis() - nStart);
}

// ---------------------------------------------------------------------------
// Traffic and the upload target

void CConnman::RecordBytesRecv(uint64_t bytes)
{
    LOCK(cs_totalBytesRecv);
    nTotalBytesRecv += bytes;
}

void CConnman::RecordBytesSent(uint64_t bytes)
{
    LOCK(cs_totalBytesSent);
    nTotalBytesSent += bytes;

    const uint64_t now = GetTime();
    if (nMaxOutboundCycleStartTime + nMaxOutboundTimeframe < now) {
        nMaxOutboundCycleStartTime = now;
        nMaxOutboundTotalBytesSentInCycle = 0;
    }

    // Every sent byte counts, whatever the peer's permissions.
    nMaxOutboundTotalBytesSentInCycle += bytes;
}

void CConnman::SetMaxOutboundTarget(uint64_t limit)
{
    LOCK(cs_totalBytesSent);
    nMaxOutboundLimit = limit;
}

uint64_t CConnman::GetMaxOutboundTarget()
{
    LOCK(cs_totalBytesSent);
    return nMaxOutboundLimit;
}

uint64_t CConnman::GetMaxOutboundTimeframe()
{
    LOCK(cs_totalBytesSent);
    return nMaxOutboundTimeframe;
}

uint64_t CConnman::GetMaxOutboundTimeLeftInCycle()
{
    LOCK(cs_totalBytesSent);
    if (nMaxOutboundLimit == 0) return 0;

    if (nMaxOutboundCycleStartTime == 0) return nMaxOutboundTimeframe;

    const uint64_t cycleEndTime = nMaxOutboundCycleStartTime + nMaxOutboundTimeframe;
    const uint64_t now = GetTime();
    return (cycleEndTime < now) ? 0 : cycleEndTime - now;
}

void CConnman::SetMaxOutboundTimeframe(uint64_t timeframe)
{
    LOCK(cs_totalBytesSent);
    if (nMaxOutboundTimeframe != timeframe) {
        // A new time frame starts a new cycle now; the bytes already counted
        // stay in it.
        nMaxOutboundCycleStartTime = GetTime();
    }
    nMaxOutboundTimeframe = timeframe;
}

bool CConnman::OutboundTargetReached(bool historicalBlockServingLimit)
{
    LOCK(cs_totalBytesSent);
    if (nMaxOutboundLimit == 0) return false;

    if (historicalBlockServingLimit) {
        // Keep room for one largest block every ten minutes until the cycle ends.
        const uint64_t timeLeftInCycle = GetMaxOutboundTimeLeftInCycle();
        const uint64_t buffer = timeLeftInCycle / 600 * MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE;
        if (buffer >= nMaxOutboundLimit || nMaxOutboundTotalBytesSentInCycle >= nMaxOutboundLimit - buffer) {
            return true;
        }
    } else if (nMaxOutboundTotalBytesSentInCycle >= nMaxOutboundLimit) {
        return true;
    }

    return false;
}

uint64_t CConnman::GetOutboundTargetBytesLeft()
{
    LOCK(cs_totalBytesSent);
    if (nMaxOutboundLimit == 0) return 0;

    return (nMaxOutboundTotalBytesSentInCycle >= nMaxOutboundLimit)
               ? 0
               : nMaxOutboundLimit - nMaxOutboundTotalBytesSentInCycle;
}

uint64_t CConnman::GetTotalBytesRecv()
{
    LOCK(cs_totalBytesRecv);
    return nTotalBytesRecv;
}

uint64_t CConnman::GetTotalBytesSent()
{
    LOCK(cs_totalBytesSent);
    return nTotalBytesSent;
}

// ---------------------------------------------------------------------------
// Listening sockets

void CConnman::AddWhitelistPermissionFlags(NetPermissionFlags& flags, const CNetAddr& addr) const
{
    for (const auto& subnet : vWhitelistedRange) {
        if (subnet.m_subnet.Match(addr)) NetPermissions::AddFlag(flags, subnet.m_flags);
    }
}

bool CConnman::BindListenPort(const CService& addrBind, bilingual_str& strError, NetPermissionFlags permissions)
{
    int nOne = 1;

    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    if (!addrBind.GetSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &len)) {
        strError = strprintf(Untranslated("Error: Bind address family for %s not supported"), addrBind.ToString());
        LogPrintf("%s\n", strError.original);
        return false;
    }

    SOCKET hListenSocket = CreateSocket(addrBind);
    if (hListenSocket == INVALID_SOCKET) {
        strError = strprintf(
            Untranslated("Error: Couldn't open socket for incoming connections (socket returned error %s)"),
            NetworkErrorString(errno));
        LogPrintf("%s\n", strError.original);
        return false;
    }

    // Rebinding while the port is still in TIME_WAIT after a restart.
    setsockopt(hListenSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(int));
    // An IPv6 socket listens for IPv6 only; IPv4 has its own socket.
    if (addrBind.IsIPv6()) {
        setsockopt(hListenSocket, IPPROTO_IPV6, IPV6_V6ONLY, &nOne, sizeof(int));
    }

    if (::bind(hListenSocket, reinterpret_cast<struct sockaddr*>(&sockaddr), len) == SOCKET_ERROR) {
        const int nErr = errno;
        if (nErr == EADDRINUSE) {
            strError = strprintf(_("Unable to bind to %s on this computer. %s is probably already running."),
                                 addrBind.ToString(), PACKAGE_NAME);
        } else {
            strError = strprintf(_("Unable to bind to %s on this computer (bind returned error %s)"),
                                 addrBind.ToString(), NetworkErrorString(nErr));
        }
        LogPrintf("%s\n", strError.original);
        CloseSocket(hListenSocket);
        return false;
    }
    LogPrintf("Bound to %s\n", addrBind.ToString());

    if (listen(hListenSocket, SOMAXCONN) == SOCKET_ERROR) {
        strError = strprintf(_("Error: Listening for incoming connections failed (listen returned error %s)"),
                             NetworkErrorString(errno));
        LogPrintf("%s\n", strError.original);
        CloseSocket(hListenSocket);
        return false;
    }

    vhListenSocket.push_back(ListenSocket(hListenSocket, permissions));
    return true;
}

bool CConnman::Bind(const CService& addr, unsigned int flags, NetPermissionFlags permissions, const char* option)
{
    if (!(flags & BF_EXPLICIT) && !IsReachable(addr)) return false;
    bilingual_str strError;
    if (!BindListenPort(addr, strError, permissions)) {
        if ((flags & BF_REPORT_ERROR) && clientInterface) {
            if (option) strError = Untranslated(strprintf("%s=%s: ", option, addr.ToString())) + strError;
            clientInterface->ThreadSafeMessageBox(strError, "", CClientUIInterface::MSG_ERROR);
        }
        return false;
    }

    // Addresses reserved for chosen peers are not advertised: any common bit
    // with PF_NOBAN (PF_DOWNLOAD alone is enough) keeps it private.
    if (addr.IsRoutable() && fDiscover && !(flags & BF_DONT_ADVERTISE) && !(permissions & PF_NOBAN)) {
        AddLocal(addr, LOCAL_BIND);
    }

    return true;
}

bool CConnman::InitBinds(const std::vector<CService>& binds, const std::vector<NetWhitebindPermissions>& whiteBinds,
                         const std::vector<CService>& onion_binds)
{
    // Every address the options name is bound, or the node does not start:
    // one left out would go unnoticed in a running node. An address named
    // twice is said so (binding it again would fail as if another program
    // held it).
    std::set<CService> named;
    const auto refuse_twice = [&](const char* option, const CService& addr) {
        if (named.insert(addr).second) return false;
        if (clientInterface) {
            clientInterface->ThreadSafeMessageBox(
                strprintf(_("%s=%s: this address is given twice; each address can be bound once"), option,
                          addr.ToString()),
                "", CClientUIInterface::MSG_ERROR);
        }
        return true;
    };
    for (const auto& addrBind : binds) {
        if (refuse_twice("-bind", addrBind)) return false;
    }
    for (const auto& addrBind : whiteBinds) {
        if (refuse_twice("-whitebind", addrBind.m_service)) return false;
    }
    bool fBound = false;
    for (const auto& addrBind : binds) {
        if (!Bind(addrBind, (BF_EXPLICIT | BF_REPORT_ERROR), NetPermissionFlags::PF_NONE, "-bind")) return false;
        fBound = true;
    }
    for (const auto& addrBind : whiteBinds) {
        if (!Bind(addrBind.m_service, (BF_EXPLICIT | BF_REPORT_ERROR), addrBind.m_flags, "-whitebind")) return false;
        fBound = true;
    }
    if (binds.empty() && whiteBinds.empty()) {
        struct in_addr inaddr_any;
        inaddr_any.s_addr = htonl(INADDR_ANY);
        struct in6_addr inaddr6_any = IN6ADDR_ANY_INIT;
        fBound |= Bind(CService(inaddr6_any, GetListenPort()), BF_NONE, NetPermissionFlags::PF_NONE);
        fBound |= Bind(CService(inaddr_any, GetListenPort()), !fBound ? BF_REPORT_ERROR : BF_NONE,
                       NetPermissionFlags::PF_NONE);
    }

    for (const auto& addr_bind : onion_binds) {
        fBound |= Bind(addr_bind, BF_EXPLICIT | BF_DONT_ADVERTISE, NetPermissionFlags::PF_NONE);
    }

    if (!fBound && clientInterface) {
        clientInterface->ThreadSafeMessageBox(_("Failed to listen on any port. Use -listen=0 if you want this."), "",
                                              CClientUIInterface::MSG_ERROR);
    }
    return fBound;
}

// ---------------------------------------------------------------------------
// Lifecycle

bool CConnman::Start(CScheduler& scheduler, const Options& connOptions)
{
    Init(connOptions);

    {
        LOCK(cs_totalBytesRecv);
        nTotalBytesRecv = 0;
    }
    {
        LOCK(cs_totalBytesSent);
        nTotalBytesSent = 0;
        nMaxOutboundTotalBytesSentInCycle = 0;
        nMaxOutboundCycleStartTime = 0;
    }

    if (fListen && !InitBinds(connOptions.vBinds, connOptions.vWhiteBinds, connOptions.onion_binds)) return false;

    for (const auto& strDest : connOptions.vSeedNodes) {
        AddAddrFetch(strDest);
    }

    if (clientInterface) {
        clientInterface->InitMessage(_("Loading P2P addresses...").translated);
    }
    // Load addresses from peers.dat.
    const int64_t nStart = GetTimeMillis();
    {
        CAddrDB adb;
        if (adb.Read(addrman)) {
            LogPrintf("Loaded %i addresses from peers.dat  %dms\n", addrman.size(), GetTimeMillis() - nStart);
        } else {
            // The reader has cleared the manager and kept an unreadable file
            // aside as "peers.dat.bak".
            addrman.Clear();
            LogPrintf("Invalid or missing peers.dat; recreating\n");
            DumpAddresses();
        }
    }

    if (m_use_addrman_outgoing) {
        // Anchors of the last run come first; at most two are kept.
        m_anchors = ReadAnchors(GetDataDir() / ANCHORS_DATABASE_FILENAME);
        if (m_anchors.size() > MAX_BLOCK_RELAY_ONLY_ANCHORS) {
            m_anchors.resize(MAX_BLOCK_RELAY_ONLY_ANCHORS);
        }
        LogPrintf("%i block-relay-only anchors will be tried for connections.\n", m_anchors.size());
    }

    uiInterface.InitMessage(_("Starting network threads...").translated);

    fAddressesInitialized = true;

    if (semOutbound == nullptr) {
        semOutbound = std::make_unique<CSemaphore>(std::min(m_max_outbound, nMaxConnections));
    }
    if (semAddnode == nullptr) {
        semAddnode = std::make_unique<CSemaphore>(nMaxAddnode);
    }

    assert(m_msgproc);
    InterruptSocks5(false);
    interruptNet.reset();
    flagInterruptMsgProc = false;

    {
        LOCK(mutexMsgProc);
        fMsgProcWake = false;
    }
    {
        LOCK(m_trim_mutex);
        m_trim_stop = false;
    }

    // Before the socket thread, which hands it the memory to return.
    m_trim_thread = std::thread([this] { TraceThread("memtrim", [this] { ThreadReturnFreedMemory(); }); });
    threadSocketHandler = std::thread([this] { TraceThread("net", [this] { ThreadSocketHandler(); }); });

    if (!gArgs.GetBoolArg("-dnsseed", true)) {
        LogPrintf("DNS seeding disabled\n");
    } else {
        threadDNSAddressSeed = std::thread([this] { TraceThread("dnsseed", [this] { ThreadDNSAddressSeed(); }); });
    }

    threadOpenAddedConnections =
        std::thread([this] { TraceThread("addcon", [this] { ThreadOpenAddedConnections(); }); });

    if (connOptions.m_use_addrman_outgoing && !connOptions.m_specified_outgoing.empty()) {
        if (clientInterface) {
            clientInterface->ThreadSafeMessageBox(
                _("Cannot provide specific connections and have addrman find outgoing connections at the same."), "",
                CClientUIInterface::MSG_ERROR);
        }
        return false;
    }
    if (connOptions.m_use_addrman_outgoing || !connOptions.m_specified_outgoing.empty()) {
        threadOpenConnections = std::thread([this, connect = connOptions.m_specified_outgoing] {
            TraceThread("opencon", [this, &connect] { ThreadOpenConnections(connect); });
        });
    }

    threadMessageHandler = std::thread([this] { TraceThread("msghand", [this] { ThreadMessageHandler(); }); });

    // Dump network addresses.
    scheduler.scheduleEvery([this] { DumpAddresses(); }, DUMP_PEERS_INTERVAL);

    return true;
}

void CConnman::Interrupt()
{
    {
        LOCK(mutexMsgProc);
        flagInterruptMsgProc = true;
    }
    condMsgProc.notify_all();

    interruptNet();
    // The socket thread may be in its poll.
    WakeSocketHandler();
    InterruptSocks5(true);
    {
        LOCK(m_trim_mutex);
        m_trim_stop = true;
    }
    m_trim_cv.notify_all();

    // Wake every thread waiting for a slot, also where there are no slots
    // at all: such a thread waits from its first pass.
    if (semOutbound) {
        for (int i = 0; i < std::max(m_max_outbound, 1); i++) semOutbound->post();
    }
    if (semAddnode) {
        for (int i = 0; i < std::max(nMaxAddnode, 1); i++) semAddnode->post();
    }
}

void CConnman::StopThreads()
{
    if (threadMessageHandler.joinable()) threadMessageHandler.join();
    if (threadOpenConnections.joinable()) threadOpenConnections.join();
    if (threadOpenAddedConnections.joinable()) threadOpenAddedConnections.join();
    if (threadDNSAddressSeed.joinable()) threadDNSAddressSeed.join();
    if (threadSocketHandler.joinable()) threadSocketHandler.join();
    // After the socket thread, the only one that hands it work; a trim under
    // way is finished first.
    if (m_trim_thread.joinable()) m_trim_thread.join();
}

void CConnman::StopNodes()
{
    if (fAddressesInitialized) {
        DumpAddresses();
        fAddressesInitialized = false;

        if (m_use_addrman_outgoing) {
            // Anchors are written only on an orderly stop.
            std::vector<CAddress> anchors_to_dump = GetCurrentBlockRelayOnlyConns();
            if (anchors_to_dump.size() > MAX_BLOCK_RELAY_ONLY_ANCHORS) {
                anchors_to_dump.resize(MAX_BLOCK_RELAY_ONLY_ANCHORS);
            }
            DumpAnchors(GetDataDir() / ANCHORS_DATABASE_FILENAME, anchors_to_dump);
        }
    }

    // Close sockets.
    std::vector<CNode*> nodes;
    std::list<CNode*> nodes_disconnected;
    {
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes) pnode->CloseSocketDisconnect();
        for (ListenSocket& hListenSocket : vhListenSocket) {
            if (hListenSocket.socket != INVALID_SOCKET) {
                if (!CloseSocket(hListenSocket.socket)) {
                    LogPrintf("CloseSocket(hListenSocket) failed with error %s\n", NetworkErrorString(errno));
                }
            }
        }
        nodes.swap(vNodes);
        nodes_disconnected.swap(vNodesDisconnected);
        vhListenSocket.clear();
    }

    // Delete the nodes without cs_vNodes: finalizing a node takes cs_main,
    // which comes before cs_vNodes.
    for (CNode* pnode : nodes) DeleteNode(pnode);
    for (CNode* pnode : nodes_disconnected) DeleteNode(pnode);
    semOutbound.reset();
    semAddnode.reset();
}

void CConnman::DeleteNode(CNode* pnode)
{
    assert(pnode);
    bool fUpdateConnectionTime = false;
    m_msgproc->FinalizeNode(*pnode, fUpdateConnectionTime);
    if (fUpdateConnectionTime) {
        addrman.Connected(pnode->addr, GetAdjustedTime());
    }
    delete pnode;
}

// ---------------------------------------------------------------------------
// The message handler

void CConnman::ThreadMessageHandler()
{
    while (!flagInterruptMsgProc) {
        std::vector<CNode*> vNodesCopy;
        {
            LOCK(cs_vNodes);
            vNodesCopy = vNodes;
            for (CNode* pnode : vNodesCopy) pnode->AddRef();
        }

        bool fMoreWork = false;

        for (CNode* pnode : vNodesCopy) {
            if (pnode->fDisconnect) continue;

            // Receive messages.
            const bool paused_recv = pnode->fPauseRecv;
            const bool fMoreNodeWork = m_msgproc->ProcessMessages(pnode, flagInterruptMsgProc);
            fMoreWork |= (fMoreNodeWork && !pnode->fPauseSend);
            // The socket thread does not watch a paused peer for reading:
            // tell it that it may read again.
            if (paused_recv && !pnode->fPauseRecv) WakeSocketHandler();
            if (flagInterruptMsgProc) return;
            // Send messages.
            {
                LOCK(pnode->cs_sendProcessing);
                m_msgproc->SendMessages(pnode);
            }

            if (flagInterruptMsgProc) return;
        }

        {
            LOCK(cs_vNodes);
            for (CNode* pnode : vNodesCopy) pnode->Release();
        }

        m_msgproc->FinishPass();
        if (flagInterruptMsgProc) return;

        WAIT_LOCK(mutexMsgProc, lock);
        if (!fMoreWork) {
            // Interrupt sets its flag under the same mutex before it notifies.
            condMsgProc.wait_until(
                lock, std::chrono::steady_clock::now() + m_msgproc_timeout,
                [this]() EXCLUSIVE_LOCKS_REQUIRED(mutexMsgProc) { return fMsgProcWake || flagInterruptMsgProc; });
        }
        fMsgProcWake = false;
    }
}

// ---------------------------------------------------------------------------
// The socket loop

void CConnman::AcceptConnection(const ListenSocket& hListenSocket)
{
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    SOCKET hSocket = accept(hListenSocket.socket, reinterpret_cast<struct sockaddr*>(&sockaddr), &len);
    CAddress addr;

    if (hSocket != INVALID_SOCKET) {
        if (!addr.SetSockAddr(reinterpret_cast<const struct sockaddr*>(&sockaddr))) {
            LogPrintf("Warning: Unknown socket family\n");
        }
    }

    NetPermissionFlags permissionFlags = NetPermissionFlags::PF_NONE;
    hListenSocket.AddSocketPermissionFlags(permissionFlags);
    AddWhitelistPermissionFlags(permissionFlags, addr);
    bool legacyWhitelisted = false;
    if (NetPermissions::HasFlag(permissionFlags, NetPermissionFlags::PF_ISIMPLICIT)) {
        NetPermissions::ClearFlag(permissionFlags, PF_ISIMPLICIT);
        if (gArgs.GetBoolArg("-whitelistforcerelay", DEFAULT_WHITELISTFORCERELAY)) {
            NetPermissions::AddFlag(permissionFlags, PF_FORCERELAY);
        }
        if (gArgs.GetBoolArg("-whitelistrelay", DEFAULT_WHITELISTRELAY)) NetPermissions::AddFlag(permissionFlags, PF_RELAY);
        NetPermissions::AddFlag(permissionFlags, PF_MEMPOOL);
        NetPermissions::AddFlag(permissionFlags, PF_NOBAN);
        legacyWhitelisted = true;
    }

    int nInbound = 0;
    const int nMaxInbound = nMaxConnections - m_max_outbound;
    {
        LOCK(cs_vNodes);
        for (const CNode* pnode : vNodes) {
            if (pnode->IsInboundConn()) nInbound++;
        }
    }

    if (hSocket == INVALID_SOCKET) {
        const int nErr = errno;
        if (nErr != EWOULDBLOCK && nErr != EAGAIN) {
            LogPrintf("socket error accept failed: %s\n", NetworkErrorString(nErr));
        }
        return;
    }

    if (!fNetworkActive) {
        LogPrintf("connection from %s dropped: not accepting new connections\n", addr.ToString());
        CloseSocket(hSocket);
        return;
    }

    // According to the internet TCP_NODELAY is not carried into accepted sockets.
    SetSocketNoDelay(hSocket);

    // Don't accept connections from banned peers.
    const bool banned = m_banman && m_banman->IsBanned(addr);
    if (!NetPermissions::HasFlag(permissionFlags, NetPermissionFlags::PF_NOBAN) && banned) {
        LogPrint(BCLog::NET, "connection from %s dropped (banned)\n", addr.ToString());
        CloseSocket(hSocket);
        return;
    }

    // A discouraged peer is still accepted while at least two inbound slots
    // are free, marked to be evicted first.
    const bool discouraged = m_banman && m_banman->IsDiscouraged(addr);
    if (!NetPermissions::HasFlag(permissionFlags, NetPermissionFlags::PF_NOBAN) && nInbound + 1 >= nMaxInbound &&
        discouraged) {
        LogPrint(BCLog::NET, "connection from %s dropped (discouraged)\n", addr.ToString());
        CloseSocket(hSocket);
        return;
    }

    if (nInbound >= nMaxInbound) {
        if (!AttemptToEvictConnection()) {
            // No connection to evict: refuse the new one.
            LogPrint(BCLog::NET, "failed to find an eviction candidate - connection dropped (full)\n");
            CloseSocket(hSocket);
            return;
        }
    }

    const NodeId id = GetNewNodeId();
    const uint64_t nonce = GetDeterministicRandomizer(RANDOMIZER_ID_LOCALHOSTNONCE).Write(id).Finalize();
    const CAddress addr_bind = GetBindAddress(hSocket);

    ServiceFlags nodeServices = nLocalServices;
    if (NetPermissions::HasFlag(permissionFlags, PF_BLOOMFILTER)) {
        nodeServices = static_cast<ServiceFlags>(nodeServices | NODE_BLOOM);
    }

    const bool inbound_onion = std::find(m_onion_binds.begin(), m_onion_binds.end(), addr_bind) != m_onion_binds.end();
    CNode* pnode = new CNode(id, nodeServices, GetBestHeight(), hSocket, addr, CalculateKeyedNetGroup(addr), nonce,
                             addr_bind, "", ConnectionType::INBOUND, inbound_onion);
    pnode->AddRef();
    pnode->m_permissionFlags = permissionFlags;
    pnode->m_legacyWhitelisted = legacyWhitelisted;
    pnode->m_prefer_evict = discouraged;
    m_msgproc->InitializeNode(pnode);

    LogPrint(BCLog::NET, "connection from %s accepted\n", addr.ToString());

    {
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
    }

    // We received a new connection, harvest entropy from the time (and our peer count).
    RandAddEvent(static_cast<uint32_t>(id));
}

void CConnman::DisconnectNodes()
{
    {
        LOCK(cs_vNodes);

        if (!fNetworkActive) {
            // Disconnect any connected nodes.
            for (CNode* pnode : vNodes) {
                if (!pnode->fDisconnect) {
                    LogPrint(BCLog::NET, "Network not active, dropping peer=%d\n", pnode->GetId());
                    pnode->fDisconnect = true;
                }
            }
        }

        // A peer that closed its socket goes once the messages it sent
        // before have been handled, or once they can no longer be: what is
        // queued to it cannot leave, and over its limit its messages are
        // not processed.
        for (CNode* pnode : vNodes) {
            if (!pnode->m_socket_closed || pnode->fDisconnect) continue;
            const bool handled = WITH_LOCK(pnode->cs_vProcessMsg, return pnode->vProcessMsg.empty());
            if (handled || pnode->fPauseSend) {
                LogPrint(BCLog::NET, "peer=%d closed its socket; what it sent before is handled\n", pnode->GetId());
                pnode->fDisconnect = true;
            }
        }

        // Disconnect unused nodes.
        const std::vector<CNode*> vNodesCopy = vNodes;
        for (CNode* pnode : vNodesCopy) {
            if (pnode->fDisconnect) {
                // Remove from vNodes.
                vNodes.erase(remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());

                // Release the outbound slot.
                pnode->grantOutbound.Release();

                // Close the socket.
                pnode->CloseSocketDisconnect();

                // Hold in the disconnected pool until every reference is released.
                pnode->Release();
                vNodesDisconnected.push_back(pnode);
            }
        }
    }
    // Whether departed peers are left for the next pass.
    bool leaving = false;
    {
        // Delete the disconnected nodes nobody holds any more, a piece a pass.
        const std::list<CNode*> vNodesDisconnectedCopy = vNodesDisconnected;
        const auto pass_start = std::chrono::steady_clock::now();
        uint64_t freed = 0;
        uint64_t largest = 0;
        int deleted = 0;
        for (CNode* pnode : vNodesDisconnectedCopy) {
            if (freed >= FREE_PIECE_BYTES) {
                leaving = true;
                // The rest in the next pass, which need not wait for a socket.
                WakeSocketHandler();
                break;
            }
            // Wait until threads are done using it.
            if (pnode->GetRefCount() <= 0) {
                bool fDelete = false;
                {
                    TRY_LOCK(pnode->cs_vSend, lockSend);
                    if (lockSend) fDelete = true;
                }
                if (fDelete) {
                    vNodesDisconnected.remove(pnode);
                    m_last_freed = std::chrono::steady_clock::now();
                    if (m_freed_since_trim + freed == 0) m_first_freed = m_last_freed;
                    const uint64_t queued = WITH_LOCK(pnode->cs_vProcessMsg, return pnode->nProcessQueueSize) +
                                            WITH_LOCK(pnode->cs_vSend, return pnode->nSendSize);
                    freed += queued;
                    largest = std::max(largest, queued);
                    ++deleted;
                    DeleteNode(pnode);
                }
            }
        }
        if (deleted > 0) {
            // What one pass of the socket loop spent on departed peers: the
            // pass stops once the peers it freed held FREE_PIECE_BYTES.
            LogPrint(BCLog::BENCH, "freed %d departed peers (%u bytes of queues, the largest %u) in one pass in %.2fms%s\n",
                     deleted, freed, largest,
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pass_start).count(),
                     leaving ? ", more left" : "");
        }
        m_freed_since_trim += freed;
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_freed_since_trim >= TRIM_AFTER_FREED_BYTES &&
        ((!leaving && now >= m_last_freed + TRIM_QUIET) || now >= m_first_freed + TRIM_LONGEST_WAIT)) {
        bool handed{false};
        {
            LOCK(m_trim_mutex);
            // One trim at a time; what is freed meanwhile waits for the next.
            if (m_trim_freed == 0) {
                m_trim_freed = m_freed_since_trim;
                handed = true;
            }
        }
        if (handed) {
            m_trim_cv.notify_one();
            m_freed_since_trim = 0;
        }
    }
}

void CConnman::ThreadReturnFreedMemory()
{
    while (true) {
        uint64_t freed;
        {
            WAIT_LOCK(m_trim_mutex, lock);
            m_trim_cv.wait(lock, [this]() EXCLUSIVE_LOCKS_REQUIRED(m_trim_mutex) {
                return m_trim_freed > 0 || m_trim_stop;
            });
            if (m_trim_stop) return;
            freed = m_trim_freed;
        }
        const auto start = std::chrono::steady_clock::now();
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        const auto end = std::chrono::steady_clock::now();
        LogPrint(BCLog::BENCH, "returned the free memory of departed peers' queues (%u bytes) to the system in %d ms\n",
                 freed, std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
        WAIT_LOCK(m_trim_mutex, lock);
        // Busy until the interval is over: what is freed meanwhile waits.
        m_trim_cv.wait_for(lock, TRIM_INTERVAL, [this]() EXCLUSIVE_LOCKS_REQUIRED(m_trim_mutex) { return m_trim_stop; });
        m_trim_freed = 0;
    }
}

void CConnman::InactivityCheck(CNode* pnode) const
{
    const int64_t nTime = GetSystemTimeInSeconds();
    if (nTime - pnode->nTimeConnected <= m_peer_connect_timeout) return;

    if (pnode->nLastRecv == 0 || pnode->nLastSend == 0) {
        LogPrint(BCLog::NET, "socket no message in first %i seconds, %d %d from %d\n", m_peer_connect_timeout,
                 pnode->nLastRecv != 0, pnode->nLastSend != 0, pnode->GetId());
        pnode->fDisconnect = true;
    } else if (nTime - pnode->nLastSend > TIMEOUT_INTERVAL) {
        LogPrintf("socket sending timeout: %is\n", nTime - pnode->nLastSend);
        pnode->fDisconnect = true;
    } else if (nTime - pnode->nLastRecv >
               (pnode->GetCommonVersion() > BIP0031_VERSION ? TIMEOUT_INTERVAL : OLD_PEER_RECEIVE_TIMEOUT)) {
        LogPrintf("socket receive timeout: %is\n", nTime - pnode->nLastRecv);
        pnode->fDisconnect = true;
    } else if (pnode->nPingNonceSent &&
               pnode->m_ping_start.load() + std::chrono::seconds{TIMEOUT_INTERVAL} <
                   GetTime<std::chrono::microseconds>()) {
        LogPrintf("ping timeout: %fs\n",
                  0.000001 * (GetTime<std::chrono::microseconds>() - pnode->m_ping_start.load()).count());
        pnode->fDisconnect = true;
    } else if (!pnode->fSuccessfullyConnected) {
        LogPrint(BCLog::NET, "version handshake timeout from %d\n", pnode->GetId());
        pnode->fDisconnect = true;
    }
}

bool CConnman::GenerateSelectSet(std::set<SOCKET>& recv_set, std::set<SOCKET>& send_set,
                                 std::set<SOCKET>& error_set)
{
    for (const ListenSocket& hListenSocket : vhListenSocket) {
        recv_set.insert(hListenSocket.socket);
    }

    {
        LOCK(cs_vNodes);
        for (CNode* pnode : vNodes) {
            // A peer with queued data is watched for writing only: we do not
            // read more from a peer that is not reading what we send. Reading
            // also pauses while its messages wait to be processed.
            const bool select_recv = !pnode->fPauseRecv;
            bool select_send;
            {
                LOCK(pnode->cs_vSend);
                select_send = !pnode->vSendMsg.empty();
            }
            // Either way the node itself does not read: the peer's rate is
            // not measured meanwhile.
            pnode->m_recv_held = select_send || !select_recv;

            LOCK(pnode->cs_hSocket);
            if (pnode->hSocket == INVALID_SOCKET) continue;

            error_set.insert(pnode->hSocket);
            if (select_send) {
                send_set.insert(pnode->hSocket);
                continue;
            }
            if (select_recv) {
                recv_set.insert(pnode->hSocket);
            }
        }
    }

    return !recv_set.empty() || !send_set.empty() || !error_set.empty();
}

void CConnman::SocketEvents(std::set<SOCKET>& recv_set, std::set<SOCKET>& send_set, std::set<SOCKET>& error_set)
{
    std::set<SOCKET> recv_select_set, send_select_set, error_select_set;
    if (!GenerateSelectSet(recv_select_set, send_select_set, error_select_set)) {
        // Nothing to watch: wait for the time limit, a new peer or the stop.
        if (m_wakeup_read < 0) {
            interruptNet.sleep_for(m_poll_timeout);
            return;
        }
        struct pollfd wakeup{m_wakeup_read, POLLIN, 0};
        if (poll(&wakeup, 1, static_cast<int>(m_poll_timeout.count())) > 0) DrainSocketWakeups();
        return;
    }

    std::unordered_map<SOCKET, struct pollfd> pollfds;
    for (SOCKET socket_id : recv_select_set) {
        pollfds[socket_id].fd = socket_id;
        pollfds[socket_id].events |= POLLIN;
    }
    for (SOCKET socket_id : send_select_set) {
        pollfds[socket_id].fd = socket_id;
        pollfds[socket_id].events |= POLLOUT;
    }
    for (SOCKET socket_id : error_select_set) {
        pollfds[socket_id].fd = socket_id;
        // These are always reported by poll; asking documents the intent.
        pollfds[socket_id].events |= POLLERR | POLLHUP;
    }

    std::vector<struct pollfd> vpollfds;
    vpollfds.reserve(pollfds.size() + 1);
    for (auto it : pollfds) vpollfds.push_back(std::move(it.second));
    // Last: the wake-up pipe, which is no peer's socket.
    if (m_wakeup_read >= 0) vpollfds.push_back({m_wakeup_read, POLLIN, 0});

    const int ready = poll(vpollfds.data(), vpollfds.size(), static_cast<int>(m_poll_timeout.count()));
    // Wake-ups that came before this point are answered by the next pass,
    // which builds its watch sets afresh; those that come later end the
    // next poll at once.
    if (m_wakeup_read >= 0 && ready > 0 && vpollfds.back().revents != 0) {
        DrainSocketWakeups();
    }
    if (m_wakeup_read >= 0) vpollfds.pop_back();
    if (ready < 0) return;

    if (interruptNet) return;

    for (struct pollfd pollfd_entry : vpollfds) {
        if (pollfd_entry.revents & POLLIN) recv_set.insert(pollfd_entry.fd);
        if (pollfd_entry.revents & POLLOUT) send_set.insert(pollfd_entry.fd);
        if (pollfd_entry.revents & (POLLERR | POLLHUP)) error_set.insert(pollfd_entry.fd);
    }
}

void CConnman::SocketHandler()
{
    std::set<SOCKET> recv_set, send_set, error_set;
    SocketEvents(recv_set, send_set, error_set);

    if (interruptNet) return;

    // Accept new connections.
    for (const ListenSocket& hListenSocket : vhListenSocket) {
        if (hListenSocket.socket != INVALID_SOCKET && recv_set.count(hListenSocket.socket) > 0) {
            AcceptConnection(hListenSocket);
        }
    }

    // Unfinished messages that fell below the rate, and those nobody asked
    // for that held memory too long, lose it; their peers go below.
    g_recv_buffer_budget.EvictOverdue();

    // Service each socket.
    std::vector<CNode*> vNodesCopy;
    {
        LOCK(cs_vNodes);
        vNodesCopy = vNodes;
        for (CNode* pnode : vNodesCopy) pnode->AddRef();
    }
    // Release the references however this pass ends.
    struct ReleaseOnExit {
        CConnman& connman;
        std::vector<CNode*>& nodes;
        ~ReleaseOnExit()
        {
            LOCK(connman.cs_vNodes);
            for (CNode* pnode : nodes) pnode->Release();
        }
    } release{*this, vNodesCopy};

    for (CNode* pnode : vNodesCopy) {
        if (interruptNet) return;

        // Receive.
        bool recvSet = false;
        bool sendSet = false;
        bool errorSet = false;
        {
            LOCK(pnode->cs_hSocket);
            if (pnode->hSocket == INVALID_SOCKET) continue;
            recvSet = recv_set.count(pnode->hSocket) > 0;
            sendSet = send_set.count(pnode->hSocket) > 0;
            errorSet = error_set.count(pnode->hSocket) > 0;
        }
        if (recvSet || errorSet) {
            char pchBuf[RECV_BUFFER_SIZE];
            int nBytes = 0;
            {
                LOCK(pnode->cs_hSocket);
                if (pnode->hSocket == INVALID_SOCKET) continue;
                nBytes = recv(pnode->hSocket, pchBuf, sizeof(pchBuf), MSG_DONTWAIT);
            }
            if (nBytes > 0) {
                ReceiveBytes(*pnode, pchBuf, nBytes);
            } else if (nBytes == 0) {
                // Orderly close by the peer.
                if (!pnode->fDisconnect) {
                    LogPrint(BCLog::NET, "socket closed for peer=%d\n", pnode->GetId());
                }
                pnode->CloseSocketAfterQueue();
            } else if (nBytes < 0) {
                const int nErr = errno;
                if (nErr != EWOULDBLOCK && nErr != EAGAIN && nErr != EMSGSIZE && nErr != EINTR && nErr != EINPROGRESS) {
                    if (!pnode->fDisconnect) {
                        LogPrint(BCLog::NET, "socket recv error for peer=%d: %s\n", pnode->GetId(),
                                 NetworkErrorString(nErr));
                    }
                    pnode->CloseSocketAfterQueue();
                }
            }
        }

        // Send.
        if (sendSet) {
            size_t bytes_sent;
            {
                LOCK(pnode->cs_vSend);
                bytes_sent = SocketSendData(pnode);
            }
            if (bytes_sent) RecordBytesSent(bytes_sent);
        }

        // The receive budget took this peer's unfinished message, for a
        // message the node needs more, for its age or for its rate (logged
        // there).
        if (pnode->m_deserializer->Evicted()) pnode->fDisconnect = true;

        InactivityCheck(pnode);
    }
}

void CConnman::ReceiveBytes(CNode& node, const char* pch, unsigned int nBytes)
{
    bool notify = false;
    if (!node.ReceiveMsgBytes(pch, nBytes, notify)) node.CloseSocketDisconnect();
    RecordBytesRecv(nBytes);
    if (!notify) return;
    size_t nSizeAdded = 0;
    auto it(node.vRecvMsg.begin());
    for (; it != node.vRecvMsg.end(); ++it) {
        // vRecvMsg holds only complete messages; what they hold in memory
        // counts, not their size on the wire.
        nSizeAdded += it->m_memory_usage;
    }
    {
        LOCK(node.cs_vProcessMsg);
        node.vProcessMsg.splice(node.vProcessMsg.end(), node.vRecvMsg, node.vRecvMsg.begin(), it);
        node.nProcessQueueSize += nSizeAdded;
        node.fPauseRecv = node.nProcessQueueSize > nReceiveFloodSize;
    }
    WakeMessageHandler();
}

void CConnman::ThreadSocketHandler()
{
    while (!interruptNet) {
        DisconnectNodes();
        NotifyNumConnectionsChanged();
        SocketHandler();
    }
}

size_t CConnman::SocketSendData(CNode* pnode)
{
    const bool was_paused = pnode->fPauseSend;
    size_t nSentSize = 0;

    // Several queued buffers (a header and its payload, and the messages
    // behind them) go out in one system call; the bytes and their order are
    // those of writing the buffers one after the other.
    while (!pnode->vSendMsg.empty()) {
        struct iovec iov[MAX_SEND_IOVECS];
        size_t count = 0;
        size_t wanted = 0;
        size_t offset = pnode->nSendOffset;
        for (auto it = pnode->vSendMsg.begin(); it != pnode->vSendMsg.end() && count < MAX_SEND_IOVECS; ++it) {
            assert(it->size() > offset);
            iov[count].iov_base = it->data() + offset;
            iov[count].iov_len = it->size() - offset;
            wanted += iov[count].iov_len;
            offset = 0;
            ++count;
        }
        ssize_t nBytes = 0;
        {
            LOCK(pnode->cs_hSocket);
            if (pnode->hSocket == INVALID_SOCKET) break;
            struct msghdr message{};
            message.msg_iov = iov;
            message.msg_iovlen = count;
            nBytes = sendmsg(pnode->hSocket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (nBytes <= 0) {
            if (nBytes < 0) {
                // An error.
                const int nErr = errno;
                if (nErr != EWOULDBLOCK && nErr != EAGAIN && nErr != EMSGSIZE && nErr != EINTR && nErr != EINPROGRESS) {
                    LogPrintf("socket send error %s\n", NetworkErrorString(nErr));
                    pnode->CloseSocketDisconnect();
                }
            }
            // A zero result leaves everything for the next pass.
            break;
        }

        pnode->nLastSend = GetSystemTimeInSeconds();
        pnode->nSendBytes += nBytes;
        nSentSize += nBytes;
        // Drop the buffers written whole; a partial one keeps its offset.
        size_t left = nBytes;
        while (left > 0) {
            const size_t buffer_size = pnode->vSendMsg.front().size();
            const size_t rest = buffer_size - pnode->nSendOffset;
            if (left < rest) {
                pnode->nSendOffset += left;
                break;
            }
            left -= rest;
            pnode->nSendOffset = 0;
            pnode->nSendSize -= SendBufferMemory(pnode->vSendMsg.front());
            pnode->fPauseSend = pnode->nSendSize > nSendBufferMaxSize;
            pnode->vSendMsg.pop_front();
        }
        // The socket took less than offered: wait for it.
        if (static_cast<size_t>(nBytes) < wanted) break;
    }

    if (pnode->vSendMsg.empty()) {
        assert(pnode->nSendOffset == 0);
        assert(pnode->nSendSize == 0);
    }
    // The message handler skips a peer whose queue is over the limit and
    // may be asleep: it can serve the peer again.
    if (was_paused && !pnode->fPauseSend) WakeMessageHandler();
    return nSentSize;
}

void CConnman::PushMessage(CNode* pnode, CSerializedNetMsg&& msg)
{
    const size_t nMessageSize = msg.data.size();
    LogPrint(BCLog::NET, "sending %s (%d bytes) peer=%d\n", SanitizeString(msg.m_type), nMessageSize,
             pnode->GetId());

    // Make the header; the payload is queued as its own buffer, uncopied.
    std::vector<unsigned char> serializedHeader;
    pnode->m_serializer->prepareForTransport(msg, serializedHeader);
    const size_t nTotalSize = nMessageSize + serializedHeader.size();

    size_t nBytesSent = 0;
    bool wake_socket_thread = false;
    {
        LOCK(pnode->cs_vSend);
        const bool optimisticSend(pnode->vSendMsg.empty());

        pnode->mapSendBytesPerMsgCmd[msg.m_type] += nTotalSize;
        pnode->nSendSize += SendBufferMemory(serializedHeader);
        if (nMessageSize) pnode->nSendSize += SendBufferMemory(msg.data);

        if (pnode->nSendSize > nSendBufferMaxSize) pnode->fPauseSend = true;
        pnode->vSendMsg.push_back(std::move(serializedHeader));
        if (nMessageSize) pnode->vSendMsg.push_back(std::move(msg.data));

        // If the write queue was empty, try to send at once. What the socket
        // did not take waits for the socket thread, which may be polling
        // without watching this peer for writing: wake it.
        if (optimisticSend) {
            nBytesSent = SocketSendData(pnode);
            wake_socket_thread = !pnode->vSendMsg.empty();
        }
    }
    if (wake_socket_thread) WakeSocketHandler();
    if (nBytesSent) RecordBytesSent(nBytesSent);
}

// ---------------------------------------------------------------------------
// Outbound connections

void CConnman::SetTryNewOutboundPeer(bool flag)
{
    m_try_another_outbound_peer = flag;
    LogPrint(BCLog::NET, "net: setting try another outbound peer=%s\n", flag ? "true" : "false");
}

bool CConnman::GetTryNewOutboundPeer() const { return m_try_another_outbound_peer; }

int CConnman::GetExtraOutboundCount()
{
    int full_outbound_peers = 0;
    {
        LOCK(cs_vNodes);
        for (const CNode* pnode : vNodes) {
            if (pnode->fSuccessfullyConnected && !pnode->fDisconnect && pnode->IsOutboundOrBlockRelayConn()) {
                ++full_outbound_peers;
            }
        }
    }
    return std::max(full_outbound_peers - m_max_outbound_full_relay - m_max_outbound_block_relay, 0);
}

std::vector<CAddress> CConnman::GetCurrentBlockRelayOnlyConns() const
{
    std::vector<CAddress> ret;
    LOCK(cs_vNodes);
    for (const CNode* pnode : vNodes) {
        if (pnode->IsBlockOnlyConn()) ret.push_back(pnode->addr);
    }
    return ret;
}

// The fixed seeds of the chain: BIP155 addresses each followed by a
// big-endian port, stamped between one and two weeks old.
static std::vector<CAddress> ConvertSeeds(const std::vector<uint8_t>& vSeedsIn)
{
    const int64_t nOneWeek = 7 * 24 * 60 * 60;
    std::vector<CAddress> vSeedsOut;
    FastRandomContext rng;
    CDataStream s(vSeedsIn, SER_NETWORK, PROTOCOL_VERSION | ADDRV2_FORMAT);
    try {
        while (!s.eof()) {
            CService endpoint;
            s >> endpoint;
            CAddress addr{endpoint, GetDesirableServiceFlags(NODE_NONE)};
            addr.nTime = static_cast<uint32_t>(GetTime() - nOneWeek - rng.randrange(nOneWeek));
            LogPrint(BCLog::NET, "Added hardcoded seed: %s\n", addr.ToString());
            vSeedsOut.push_back(addr);
        }
    } catch (const std::ios_base::failure& e) {
        // The list is built in; a broken one is a build fault, not a reason
        // to stop connecting.
        LogPrintf("Fixed seeds cut short: %s\n", e.what());
    }
    return vSeedsOut;
}

void CConnman::ThreadOpenConnections(const std::vector<std::string> connect)
{
    // Connect to the given addresses only.
    if (!connect.empty()) {
        for (int64_t nLoop = 0;; nLoop++) {
            ProcessAddrFetch();
            for (const std::string& strAddr : connect) {
                CAddress addr(CService(), NODE_NONE);
                OpenNetworkConnection(addr, false, nullptr, strAddr.c_str(), ConnectionType::MANUAL);
                for (int i = 0; i < 10 && i < nLoop; i++) {
                    if (!interruptNet.sleep_for(std::chrono::milliseconds(500))) return;
                }
            }
            if (!interruptNet.sleep_for(std::chrono::milliseconds(500))) return;
        }
    }

    const int64_t nStart = GetTime();
    bool fixed_seeds_added = false;

    // When the next feeler may start, microseconds of the system clock.
    int64_t nNextFeeler = PoissonNextSend(nStart * 1000 * 1000, FEELER_INTERVAL);
    while (!interruptNet) {
        ProcessAddrFetch();

        if (!interruptNet.sleep_for(std::chrono::milliseconds(500))) return;

        CSemaphoreGrant grant(*semOutbound);
        if (interruptNet) return;

        // With no address after a minute, the DNS seeds seem unreachable:
        // fall back to the built-in list, once.
        if (addrman.size() == 0 && (GetTime() - nStart > FIXED_SEED_DELAY) && !fixed_seeds_added) {
            LogPrintf("Adding fixed seed nodes as DNS doesn't seem to be available.\n");
            CNetAddr local;
            local.SetInternal("fixedseeds");
            addrman.Add(ConvertSeeds(Params().FixedSeeds()), local, 0);
            fixed_seeds_added = true;
        }

        // Count the automatic outbound peers and collect their network groups:
        // no two automatic outbound peers share one.
        int nOutboundFullRelay = 0;
        int nOutboundBlockRelay = 0;
        std::set<std::vector<unsigned char>> setConnected;
        {
            LOCK(cs_vNodes);
            for (const CNode* pnode : vNodes) {
                if (pnode->IsFullOutboundConn()) nOutboundFullRelay++;
                if (pnode->IsBlockOnlyConn()) nOutboundBlockRelay++;

                switch (pnode->GetConnectionType()) {
                case ConnectionType::INBOUND:
                case ConnectionType::MANUAL:
                    break;
                case ConnectionType::OUTBOUND_FULL_RELAY:
                case ConnectionType::BLOCK_RELAY:
                case ConnectionType::ADDR_FETCH:
                case ConnectionType::FEELER:
                    setConnected.insert(pnode->addr.GetGroup(addrman.m_asmap));
                }
            }
        }

        ConnectionType conn_type = ConnectionType::OUTBOUND_FULL_RELAY;
        const int64_t nTime = GetTimeMicros();
        bool anchor = false;
        bool fFeeler = false;

        if (!m_anchors.empty() && (nOutboundBlockRelay < m_max_outbound_block_relay)) {
            conn_type = ConnectionType::BLOCK_RELAY;
            anchor = true;
        } else if (nOutboundFullRelay < m_max_outbound_full_relay) {
            // OUTBOUND_FULL_RELAY
        } else if (nOutboundBlockRelay < m_max_outbound_block_relay) {
            conn_type = ConnectionType::BLOCK_RELAY;
        } else if (GetTryNewOutboundPeer()) {
            // OUTBOUND_FULL_RELAY
        } else if (nTime > nNextFeeler) {
            nNextFeeler = PoissonNextSend(nTime, FEELER_INTERVAL);
            conn_type = ConnectionType::FEELER;
            fFeeler = true;
        } else {
            // Nothing to do: the grant goes back.
            continue;
        }

        addrman.ResolveCollisions();

        const int64_t nANow = GetAdjustedTime();
        int nTries = 0;
        CAddress addrConnect;
        while (!interruptNet) {
            if (anchor && !m_anchors.empty()) {
                const CAddress addr = m_anchors.back();
                m_anchors.pop_back();
                if (!addr.IsValid() || IsLocal(addr) || !IsReachable(addr) ||
                    !HasAllDesirableServiceFlags(addr.nServices) ||
                    setConnected.count(addr.GetGroup(addrman.m_asmap))) {
                    continue;
                }
                addrConnect = addr;
                LogPrint(BCLog::NET, "Trying to make an anchor connection to %s\n", addrConnect.ToString());
                break;
            }

            // Give up after 100 tries; the next pass starts over.
            nTries++;
            if (nTries > 100) break;

            CAddrInfo addr;
            if (fFeeler) {
                // First settle a tried-table collision: test the occupant.
                addr = addrman.SelectTriedCollision();
                if (!addr.IsValid()) {
                    // No collision: test an address of the new table.
                    addr = addrman.Select(true);
                } else if (AlreadyConnectedToAddress(addr)) {
                    // Connected already: it works, so it keeps its slot.
                    addrman.Good(addr, true, GetAdjustedTime());
                    addr = addrman.Select(true);
                }
            } else {
                addr = addrman.Select();
                // Automatic outbound peers come from distinct network groups.
                if (setConnected.count(addr.GetGroup(addrman.m_asmap))) break;
            }

            // Stop on an invalid or local address: the manager is nearly empty.
            if (!addr.IsValid() || IsLocal(addr)) break;

            if (!IsReachable(addr)) continue;

            // Prefer addresses not tried in the last 10 minutes.
            if (nANow - addr.nLastTry < 600 && nTries < 30) continue;

            // Automatic outbound peers must offer the desirable services; a
            // feeler only needs a peer that may know many addresses.
            if (!fFeeler && !HasAllDesirableServiceFlags(addr.nServices)) {
                continue;
            } else if (fFeeler && !MayHaveUsefulAddressDB(addr.nServices)) {
                continue;
            }

            // Prefer the default port.
            if (addr.GetPort() != Params().GetDefaultPort() && nTries < 50) continue;

            addrConnect = addr;
            break;
        }

        if (addrConnect.IsValid()) {
            if (fFeeler) {
                // So that feelers of many nodes do not move in step.
                if (!interruptNet.sleep_for(GetRandMillis(FEELER_START_JITTER))) return;
                LogPrint(BCLog::NET, "Making feeler connection to %s\n", addrConnect.ToString());
            }

            // Count a failure only once we reach at least two network groups:
            // without any network, every attempt would fail.
            OpenNetworkConnection(addrConnect, static_cast<int>(setConnected.size()) >= std::min(nMaxConnections - 1, 2),
                                  &grant, nullptr, conn_type);
        }
    }
}

void CConnman::OpenNetworkConnection(const CAddress& addrConnect, bool fCountFailure, CSemaphoreGrant* grantOutbound,
                                     const char* pszDest, ConnectionType conn_type)
{
    assert(conn_type != ConnectionType::INBOUND);

    if (interruptNet) return;
    if (!fNetworkActive) return;
    if (!pszDest) {
        const bool banned_or_discouraged =
            m_banman && (m_banman->IsDiscouraged(addrConnect) || m_banman->IsBanned(addrConnect));
        if (IsLocal(addrConnect) || banned_or_discouraged || AlreadyConnectedToAddress(addrConnect)) return;
    } else if (FindNode(std::string(pszDest))) {
        return;
    }

    CNode* pnode = ConnectNode(addrConnect, pszDest, fCountFailure, conn_type);

    if (!pnode) return;
    if (grantOutbound) grantOutbound->MoveTo(pnode->grantOutbound);

    m_msgproc->InitializeNode(pnode);
    {
        LOCK(cs_vNodes);
        vNodes.push_back(pnode);
    }
    // The socket thread watches the new peer from its next pass on.
    WakeSocketHandler();
}

CNode* CConnman::ConnectNode(CAddress addrConnect, const char* pszDest, bool fCountFailure, ConnectionType conn_type)
{
    assert(conn_type != ConnectionType::INBOUND);

    if (pszDest == nullptr) {
        if (IsLocal(addrConnect)) return nullptr;

        // Look for an existing connection.
        if (FindNode(static_cast<CService>(addrConnect))) {
            LogPrintf("Failed to open new connection, already connected\n");
            return nullptr;
        }
    }

    LogPrint(BCLog::NET, "trying connection %s lastseen=%.1fhrs\n", pszDest ? pszDest : addrConnect.ToString(),
             pszDest ? 0.0 : static_cast<double>(GetAdjustedTime() - addrConnect.nTime) / 3600.0);

    // Resolve.
    const int default_port = Params().GetDefaultPort();
    if (pszDest) {
        std::vector<CService> resolved;
        if (Lookup(pszDest, resolved, default_port, fNameLookup && !HaveNameProxy(), 256) && !resolved.empty()) {
            addrConnect = CAddress(resolved[GetRand(resolved.size())], NODE_NONE);
            if (!addrConnect.IsValid()) {
                LogPrint(BCLog::NET, "Resolver returned invalid address %s for %s\n", addrConnect.ToString(),
                         pszDest);
                return nullptr;
            }
            // The name resolved to a peer we have: remember the name on it.
            LOCK(cs_vNodes);
            CNode* pnode = FindNode(static_cast<CService>(addrConnect));
            if (pnode) {
                pnode->MaybeSetAddrName(std::string(pszDest));
                LogPrintf("Failed to open new connection, already connected\n");
                return nullptr;
            }
        }
    }

    // Connect.
    bool connected = false;
    SOCKET hSocket = INVALID_SOCKET;
    proxyType proxy;
    if (addrConnect.IsValid()) {
        bool proxyConnectionFailed = false;

        if (GetProxy(addrConnect.GetNetwork(), proxy)) {
            hSocket = CreateSocket(proxy.proxy);
            if (hSocket == INVALID_SOCKET) return nullptr;
            connected = ConnectThroughProxy(proxy, addrConnect.ToStringIP(), addrConnect.GetPort(), hSocket,
                                            nConnectTimeout, proxyConnectionFailed);
        } else if (m_direct_connect) {
            hSocket = m_direct_connect(addrConnect, conn_type);
            connected = hSocket != INVALID_SOCKET;
        } else {
            // No proxy for this network.
            hSocket = CreateSocket(addrConnect);
            if (hSocket == INVALID_SOCKET) return nullptr;
            connected = ConnectSocketDirectly(addrConnect, hSocket, nConnectTimeout,
                                              conn_type == ConnectionType::MANUAL);
        }
        if (!proxyConnectionFailed) {
            // A failure of the proxy itself says nothing about the address.
            addrman.Attempt(addrConnect, fCountFailure, GetAdjustedTime());
        }
    } else if (pszDest && GetNameProxy(proxy)) {
        hSocket = CreateSocket(proxy.proxy);
        if (hSocket == INVALID_SOCKET) return nullptr;
        std::string host;
        int port = default_port;
        SplitHostPort(std::string(pszDest), port, host);
        bool proxyConnectionFailed;
        connected = ConnectThroughProxy(proxy, host, port, hSocket, nConnectTimeout, proxyConnectionFailed);
    }
    if (!connected) {
        CloseSocket(hSocket);
        return nullptr;
    }

    // Add the peer.
    const NodeId id = GetNewNodeId();
    const uint64_t nonce = GetDeterministicRandomizer(RANDOMIZER_ID_LOCALHOSTNONCE).Write(id).Finalize();
    const CAddress addr_bind = GetBindAddress(hSocket);
    CNode* pnode = new CNode(id, nLocalServices, GetBestHeight(), hSocket, addrConnect,
                             CalculateKeyedNetGroup(addrConnect), nonce, addr_bind, pszDest ? pszDest : "", conn_type,
                             /*inbound_onion=*/false);
    pnode->AddRef();

    // We are making a new connection, harvest entropy from the time (and our peer count).
    RandAddEvent(static_cast<uint32_t>(id));

    return pnode;
}

bool CConnman::AddConnection(const std::string& address, ConnectionType conn_type)
{
    std::optional<int> max_connections;
    switch (conn_type) {
    case ConnectionType::INBOUND:
    case ConnectionType::MANUAL:
        return false;
    case ConnectionType::OUTBOUND_FULL_RELAY:
        max_connections = m_max_outbound_full_relay;
        break;
    case ConnectionType::BLOCK_RELAY:
        max_connections = m_max_outbound_block_relay;
        break;
    // No per-kind limit, but a slot is still needed.
    case ConnectionType::ADDR_FETCH:
        break;
    case ConnectionType::FEELER:
        break;
    }

    // Count existing connections of this kind.
    const int existing_connections =
        WITH_LOCK(cs_vNodes, return std::count_if(vNodes.begin(), vNodes.end(), [conn_type](CNode* node) {
                                 return node->GetConnectionType() == conn_type;
                             }););

    if (max_connections != std::nullopt && existing_connections >= max_connections) return false;

    if (!semOutbound) return false;
    CSemaphoreGrant grant(*semOutbound, true);
    if (!grant) return false;

    OpenNetworkConnection(CAddress(), false, &grant, address.c_str(), conn_type);
    return true;
}

// ---------------------------------------------------------------------------
// Seeds, address fetch and added nodes

void CConnman::AddAddrFetch(const std::string& strDest)
{
    LOCK(m_addr_fetches_mutex);
    m_addr_fetches.push_back(strDest);
}

void CConnman::ProcessAddrFetch()
{
    std::string strDest;
    {
        LOCK(m_addr_fetches_mutex);
        if (m_addr_fetches.empty()) return;
        strDest = m_addr_fetches.front();
        m_addr_fetches.pop_front();
    }
    CAddress addr;
    CSemaphoreGrant grant(*semOutbound, true);
    if (grant) {
        OpenNetworkConnection(addr, false, &grant, strDest.c_str(), ConnectionType::ADDR_FETCH);
    }
}

void CConnman::ThreadDNSAddressSeed()
{
    FastRandomContext rng;
    std::vector<std::string> seeds = m_test_dns_seeds ? *m_test_dns_seeds : Params().DNSSeeds();
    Shuffle(seeds.begin(), seeds.end(), rng);
    int seeds_right_now = 0;  // seeds to query before waiting again
    int found = 0;

    // Without any known address, or when told to, ask every seed at once.
    if (gArgs.GetBoolArg("-forcednsseed", DEFAULT_FORCEDNSSEED) || addrman.size() == 0) {
        seeds_right_now = seeds.size();
    }

    // With many known addresses, give the address manager's peers time to
    // answer first: few DNS queries reveal the node to the seeds.
    const std::chrono::seconds seeds_wait_time =
        (addrman.size() >= DNSSEEDS_DELAY_PEER_THRESHOLD ? DNSSEEDS_DELAY_MANY_PEERS : DNSSEEDS_DELAY_FEW_PEERS);

    for (const std::string& seed : seeds) {
        if (seeds_right_now == 0) {
            seeds_right_now += DNSSEEDS_TO_QUERY_AT_ONCE;

            if (addrman.size() > 0) {
                LogPrintf("Waiting %d seconds before querying DNS seeds.\n", seeds_wait_time.count());
                std::chrono::seconds to_wait = seeds_wait_time;
                while (to_wait.count() > 0) {
                    // Check every few seconds whether enough outbound peers
                    // came up meanwhile.
                    const std::chrono::seconds w = std::min(DNSSEEDS_DELAY_FEW_PEERS, to_wait);
                    if (!interruptNet.sleep_for(w)) return;
                    to_wait -= w;

                    int nRelevant = 0;
                    {
                        LOCK(cs_vNodes);
                        for (const CNode* pnode : vNodes) {
                            if (pnode->fSuccessfullyConnected && pnode->IsOutboundOrBlockRelayConn()) ++nRelevant;
                        }
                    }
                    if (nRelevant >= 2) {
                        if (found > 0) {
                            LogPrintf("%d addresses found from DNS seeds\n", found);
                            LogPrintf("P2P peers available. Finished DNS seeding.\n");
                        } else {
                            LogPrintf("P2P peers available. Skipped DNS seeding.\n");
                        }
                        return;
                    }
                }
            }
        }

        if (interruptNet) return;

        // Wait while networking is switched off.
        if (!fNetworkActive) {
            LogPrintf("Waiting for network to be reactivated before querying DNS seeds.\n");
            do {
                if (!interruptNet.sleep_for(std::chrono::seconds{1})) return;
            } while (!fNetworkActive);
        }

        LogPrintf("Loading addresses from DNS seed %s\n", seed);
        if (HaveNameProxy()) {
            AddAddrFetch(seed);
        } else {
            std::vector<CNetAddr> vIPs;
            std::vector<CAddress> vAdd;
            const ServiceFlags requiredServiceBits = GetDesirableServiceFlags(NODE_NONE);
            // The seed answers with addresses of nodes offering these services.
            const std::string host = strprintf("x%x.%s", static_cast<uint64_t>(requiredServiceBits), seed);
            CNetAddr resolveSource;
            if (!resolveSource.SetInternal(host)) continue;
            if (LookupHost(host, vIPs, MAX_DNS_SEED_RESULTS, true)) {
                for (const CNetAddr& ip : vIPs) {
                    const int nOneDay = 24 * 3600;
                    CAddress addr = CAddress(CService(ip, Params().GetDefaultPort()), requiredServiceBits);
                    // Between three and seven days old.
                    addr.nTime = static_cast<uint32_t>(GetTime() - 3 * nOneDay - rng.randrange(4 * nOneDay));
                    vAdd.push_back(addr);
                    found++;
                }
                addrman.Add(vAdd, resolveSource, 0);
            } else {
                // The seed may still know peers: ask it over an address-fetch
                // connection.
                AddAddrFetch(seed);
            }
        }
        --seeds_right_now;
    }
    LogPrintf("%d addresses found from DNS seeds\n", found);
}

bool CConnman::AddNode(const std::string& strNode)
{
    LOCK(cs_vAddedNodes);
    for (const std::string& it : vAddedNodes) {
        if (strNode == it) return false;
    }

    vAddedNodes.push_back(strNode);
    return true;
}

bool CConnman::RemoveAddedNode(const std::string& strNode)
{
    LOCK(cs_vAddedNodes);
    for (std::vector<std::string>::iterator it = vAddedNodes.begin(); it != vAddedNodes.end(); ++it) {
        if (strNode == *it) {
            vAddedNodes.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<AddedNodeInfo> CConnman::GetAddedNodeInfo()
{
    std::vector<AddedNodeInfo> ret;

    std::list<std::string> lAddresses(0);
    {
        LOCK(cs_vAddedNodes);
        ret.reserve(vAddedNodes.size());
        std::copy(vAddedNodes.cbegin(), vAddedNodes.cend(), std::back_inserter(lAddresses));
    }

    // Peers by address and by name.
    std::map<CService, bool> mapConnected;
    std::map<std::string, std::pair<bool, CService>> mapConnectedByName;
    {
        LOCK(cs_vNodes);
        for (const CNode* pnode : vNodes) {
            if (pnode->addr.IsValid()) {
                mapConnected[pnode->addr] = pnode->IsInboundConn();
            }
            std::string addrName = pnode->GetAddrName();
            if (!addrName.empty()) {
                mapConnectedByName[std::move(addrName)] =
                    std::make_pair(pnode->IsInboundConn(), static_cast<const CService&>(pnode->addr));
            }
        }
    }

    for (const std::string& strAddNode : lAddresses) {
        const CService service(LookupNumeric(strAddNode, Params().GetDefaultPort()));
        AddedNodeInfo addedNode{strAddNode, CService(), false, false};
        if (service.IsValid()) {
            // Numeric: match the address and port.
            auto it = mapConnected.find(service);
            if (it != mapConnected.end()) {
                addedNode.resolvedAddress = service;
                addedNode.fConnected = true;
                addedNode.fInbound = it->second;
            }
        } else {
            // A name: match the peer's name.
            auto it = mapConnectedByName.find(strAddNode);
            if (it != mapConnectedByName.end()) {
                addedNode.resolvedAddress = it->second.second;
                addedNode.fConnected = true;
                addedNode.fInbound = it->second.first;
            }
        }
        ret.emplace_back(std::move(addedNode));
    }

    return ret;
}

void CConnman::ThreadOpenAddedConnections()
{
    while (true) {
        CSemaphoreGrant grant(*semAddnode);
        std::vector<AddedNodeInfo> vInfo = GetAddedNodeInfo();
        bool tried = false;
        for (const AddedNodeInfo& info : vInfo) {
            if (!info.fConnected) {
                if (!grant.TryAcquire()) {
                    // The slot of the previous entry went to its new peer and
                    // no other is free: wait for one.
                    break;
                }
                tried = true;
                CAddress addr(CService(), NODE_NONE);
                OpenNetworkConnection(addr, false, &grant, info.strAddedNode.c_str(), ConnectionType::MANUAL);
                if (!interruptNet.sleep_for(std::chrono::milliseconds(500))) return;
            }
        }
        // Retry every 60 seconds after a try, else check every 2 seconds for
        // new entries.
        if (!interruptNet.sleep_for(std::chrono::seconds(tried ? 60 : 2))) return;
    }
}
