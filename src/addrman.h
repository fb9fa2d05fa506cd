// The address manager: every peer address the node has heard of, and which of
// them to keep when room runs out.
//
// Addresses learnt from peers live in the new table; an address moves to the
// tried table once the node has connected to it. Both tables are fixed grids
// of buckets of 64 slots. An address may occupy only the buckets and slots a
// keyed hash assigns it: the hash covers its network group (its autonomous
// system when an ASN map is loaded) and, in the new table, the group of the
// peer that announced it. One source group can therefore fill at most 64 new
// buckets, and one address group at most 8 tried buckets, so that no single
// network or peer can crowd the others out.
//
// Bucket placement (H is double SHA-256, low64 its first 8 bytes read
// little-endian, vec(b) a CompactSize length and the bytes b, key the 32-byte
// secret nKey, addrkey CService::GetKey):
//
//   tried bucket  h1 = low64(H(key | vec(addrkey)))
//                 low64(H(key | vec(group) | h1 % 8 as 8 bytes LE)) % 256
//   new bucket    h1 = low64(H(key | vec(group) | vec(source group)))
//                 low64(H(key | vec(source group) | h1 % 64 as 8 bytes)) % 1024
//   slot          low64(H(key | 'N' or 'K' | bucket as 4 bytes | vec(addrkey))) % 64
//
// Invariants, true whenever the lock is free:
//   1. One entry per network address (the port is not part of the key); an
//      entry keeps the port of its first announcement.
//   2. An entry sits either in exactly one tried slot (fInTried, no new
//      references) or in 1 to 8 new slots, at most one per bucket.
//   3. vRandom lists every id once; an entry's nRandomPos is its index there.
//   4. nNew counts the entries with new references, nTried those in tried.
//   5. An entry that loses its last new reference is deleted at once.
//
// Thread safety: every public operation takes the recursive mutex `cs` for its
// whole run. Inside it only the time-offset mutex (GetAdjustedTime) and the
// logger's lock are taken. `m_asmap` is assigned once, before the manager is
// loaded or shared.
#ifndef QRV_ADDRMAN_H_
#define QRV_ADDRMAN_H_

#include <fs.h>
#include <netaddress.h>
#include <protocol.h>
#include <random.h>
#include <sync.h>
#include <timedata.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

/** Tried-table buckets: 2^8. */
static constexpr int ADDRMAN_TRIED_BUCKET_COUNT_LOG2 = 8;
/** New-table buckets: 2^10. */
static constexpr int ADDRMAN_NEW_BUCKET_COUNT_LOG2 = 10;
/** Slots per bucket: 2^6. */
static constexpr int ADDRMAN_BUCKET_SIZE_LOG2 = 6;
static constexpr int ADDRMAN_TRIED_BUCKET_COUNT = 1 << ADDRMAN_TRIED_BUCKET_COUNT_LOG2;
static constexpr int ADDRMAN_NEW_BUCKET_COUNT = 1 << ADDRMAN_NEW_BUCKET_COUNT_LOG2;
static constexpr int ADDRMAN_BUCKET_SIZE = 1 << ADDRMAN_BUCKET_SIZE_LOG2;

/** Tried buckets one address group can reach. */
static constexpr int ADDRMAN_TRIED_BUCKETS_PER_GROUP = 8;
/** New buckets one source group can reach. */
static constexpr int ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP = 64;
/** New-table references one entry may hold. */
static constexpr int ADDRMAN_NEW_BUCKETS_PER_ADDRESS = 8;
/** Tried-table collisions waiting for a test, at most. */
static constexpr size_t ADDRMAN_SET_TRIED_COLLISION_SIZE = 10;

/** An address not seen for this long is terrible. */
static constexpr int64_t ADDRMAN_HORIZON = 30 * 24 * 60 * 60;
/** Failed attempts, without any success, that make an address terrible. */
static constexpr int ADDRMAN_RETRIES = 3;
/** Failed attempts that make an address terrible once its last success is
 *  older than ADDRMAN_MIN_FAIL. */
static constexpr int ADDRMAN_MAX_FAILURES = 10;
static constexpr int64_t ADDRMAN_MIN_FAIL = 7 * 24 * 60 * 60;
/** A tried occupant that succeeded or was tried this recently is kept. */
static constexpr int64_t ADDRMAN_REPLACEMENT = 4 * 60 * 60;
/** How long a colliding entry's success stays fresh enough to wait for a
 *  test of the occupant, seconds. */
static constexpr int64_t ADDRMAN_TEST_WINDOW = 40 * 60;

/** One address-manager entry: an announced address with the history of the
 *  node's attempts to reach it. */
class CAddrInfo : public CAddress
{
public:
    /** Last connection attempt (adjusted time, seconds); 0 = never. */
    int64_t nLastTry{0};
    /** Last attempt that counted as a failure. */
    int64_t nLastCountAttempt{0};

private:
    /** The peer that first announced this address. */
    CNetAddr source;

public:
    /** Last successful connection; 0 = never. */
    int64_t nLastSuccess{0};
    /** Failed attempts counted since the last success. */
    int nAttempts{0};

private:
    /** New-table slots holding this entry (0 to 8). */
    int nRefCount{0};
    bool fInTried{false};
    /** Index in CAddrMan::vRandom; -1 while not listed. */
    int nRandomPos{-1};

    friend class CAddrMan;

public:
    // The disk form: the CAddress disk record, the source in the same address
    // form, the last success and the attempt count. The rest is rebuilt.
    SERIALIZE_METHODS(CAddrInfo, obj)
    {
        READWRITEAS(CAddress, obj);
        READWRITE(obj.source, obj.nLastSuccess, obj.nAttempts);
    }

    CAddrInfo(const CAddress& addrIn, const CNetAddr& addrSource) : CAddress(addrIn), source(addrSource) {}
    /** The empty entry: an invalid address, which is how callers tell that
     *  nothing was found. */
    CAddrInfo() : CAddress(), source() {}

    const CNetAddr& GetSource() const { return source; }

    /** The tried bucket of this address. */
    int GetTriedBucket(const uint256& nKey, const std::vector<bool>& asmap) const;
    /** The new bucket of this address as announced by `src`. */
    int GetNewBucket(const uint256& nKey, const CNetAddr& src, const std::vector<bool>& asmap) const;
    /** The new bucket of this address as announced by its own source. */
    int GetNewBucket(const uint256& nKey, const std::vector<bool>& asmap) const
    {
        return GetNewBucket(nKey, source, asmap);
    }
    /** The slot of this address in bucket `nBucket` of the new (`fNew`) or
     *  the tried table. */
    int GetBucketPosition(const uint256& nKey, bool fNew, int nBucket) const;

    /** Whether the address is not worth keeping or sharing: too old, from
     *  the future, or failing. An address tried in the last minute never is. */
    bool IsTerrible(int64_t nNow = GetAdjustedTime()) const;

    /** The relative weight of this entry when drawing: 0.01 when tried in the
     *  last 10 minutes, times 0.66 per failed attempt (at most 8). */
    double GetChance(int64_t nNow = GetAdjustedTime()) const;
};

/** The address manager's entries by id.
 *
 * Drawing an address looks up the id found in a table slot, so this lookup
 * decides how fast Select is once the entries outgrow the processor's caches:
 * an ordered tree or a node-based hash map costs several cache misses per
 * lookup, this index usually none beyond the entry itself. Ids are handed out
 * in sequence and not reused before a reset, so the id itself spreads the
 * entries over an open-addressing table of pointers (linear probing, a
 * power-of-two capacity at most three quarters full); each node holds its id
 * beside the entry. A node is an allocation of its own: a pointer or reference
 * to an entry stays valid until that entry is erased, whatever else is
 * inserted or erased. */
class AddrInfoIndex
{
public:
    size_t size() const { return m_count; }
    /** The entry of `id`, or null. */
    CAddrInfo* Find(int id);
    const CAddrInfo* Find(int id) const;
    /** REQUIRES: `id` is not present and not negative. */
    CAddrInfo& Insert(int id, CAddrInfo info);
    /** REQUIRES: `id` is present. */
    void Erase(int id);
    void Clear();
    /** Calls fn(id, entry) for every entry, in no particular order. */
    template <typename Fn>
    void ForEach(Fn&& fn) const
    {
        for (const auto& node : m_slots) {
            if (node) fn(node->id, static_cast<const CAddrInfo&>(node->info));
        }
    }

private:
    struct Node {
        int id;
        CAddrInfo info;
    };
    size_t Home(int id) const { return static_cast<uint32_t>(id) & (m_slots.size() - 1); }
    /** The slot holding `id`, or the capacity when none does. */
    size_t SlotOf(int id) const;
    void Grow();

    /** Null: the slot is free. */
    std::vector<std::unique_ptr<Node>> m_slots;
    size_t m_count{0};
};

/** Hashes addresses for the manager's address index: SipHash under a random
 *  key of its own, so that peers cannot pick addresses that crowd one
 *  bucket. */
class CAddrManAddressHasher
{
public:
    CAddrManAddressHasher();
    size_t operator()(const CNetAddr& addr) const;

private:
    uint64_t m_k0, m_k1;
};

/** The address manager. */
class CAddrMan
{
public:
    /** Formats of the stored address manager ("peers.dat"). */
    enum Format : uint8_t {
        V0_HISTORICAL = 0,     // bucket count stored plain; legacy addresses
        V1_DETERMINISTIC = 1,  // bucket count XOR 2^30
        V2_ASMAP = 2,          // + the checksum of the ASN map
        V3_BIP155 = 3,         // BIP155 addresses
    };
    /** The format written. */
    static constexpr Format FILE_FORMAT = V3_BIP155;
    /** The compatibility byte is this plus the lowest format a reader must
     *  understand. Files of formats 0 to 2 stored 32 (the key size) there. */
    static constexpr uint8_t INCOMPATIBILITY_BASE = 32;

    /** The ASN map behind address groups; empty when none. Assigned once,
     *  before the manager is loaded or shared. */
    std::vector<bool> m_asmap;

    /** An empty manager. `deterministic` seeds its randomness (and so its
     *  key) with a fixed value, for tests. */
    explicit CAddrMan(bool deterministic = false);
    ~CAddrMan();

    CAddrMan(const CAddrMan&) = delete;
    CAddrMan& operator=(const CAddrMan&) = delete;

    /** Writes the manager in format 3 (see addrdb.h for the layout), as one
     *  consistent state. */
    template <typename Stream>
    void Serialize(Stream& s) const;

    /** Replaces the manager by a stored one, re-bucketing the new table when
     *  it was written with another bucket count or ASN map. Throws
     *  std::ios_base::failure on a short or corrupt body or an unsupported
     *  format; the manager then holds what was read and must be cleared. */
    template <typename Stream>
    void Unserialize(Stream& s);

    /** The number of entries. */
    size_t size() const;

    /** Empties the manager and draws a new key. */
    void Clear();
    /** Empties the manager and seeds its randomness with a fixed value, as
     *  `deterministic` does: this and every later Clear draw fixed keys, so
     *  that tests can tell where each address lands. */
    void TEST_MakeDeterministic();

    /** Adds announced addresses, each `nTimePenalty` seconds older (unless
     *  it is the source's own). True when at least one entry was created. */
    bool Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64_t nTimePenalty = 0);

    /** Records a successful connection, moving the address to the tried
     *  table. With `test_before_evict`, an occupied tried slot queues the
     *  address until the occupant has been tested. */
    void Good(const CService& addr, bool test_before_evict = true, int64_t nTime = GetAdjustedTime());

    /** Records a connection attempt; with `fCountFailure` it counts as a
     *  failure once per success anywhere in between. */
    void Attempt(const CService& addr, bool fCountFailure, int64_t nTime = GetAdjustedTime());

    /** Settles queued tried-table collisions by the outcome of the tests. */
    void ResolveCollisions();

    /** The tried occupant that a feeler should test for a queued collision;
     *  the empty entry when none. */
    CAddrInfo SelectTriedCollision();

    /** Draws an address to connect to, preferring ones that have not failed
     *  recently; the empty entry when nothing can be drawn. */
    CAddrInfo Select(bool newOnly = false);

    /** A random sample of addresses worth sharing: at most `max_addresses`
     *  (0 = no maximum) and `max_pct` percent of all (0 = no limit). */
    std::vector<CAddress> GetAddr(size_t max_addresses, size_t max_pct);

    /** Records that a connection to the address is alive (refreshes its time
     *  at most every 20 minutes). */
    void Connected(const CService& addr, int64_t nTime = GetAdjustedTime());

    /** Replaces the services of a known address. */
    void SetServices(const CService& addr, ServiceFlags nServices);

    /** Reads an ASN map file; empty when it cannot be read or is malformed. */
    static std::vector<bool> DecodeAsmap(fs::path path);

protected:
    // Tests derive from the manager to read its tables and check it.

    mutable RecursiveMutex cs;

    /** Randomness of key, placement and selection. */
    FastRandomContext insecure_rand GUARDED_BY(cs);
    /** The secret key of every bucket hash. */
    uint256 nKey GUARDED_BY(cs);

    /** The next id to hand out. */
    int nIdCount GUARDED_BY(cs);
    // Both indexes are hash tables (see AddrInfoIndex); Serialize lists the
    // entries in ascending id order by sorting the ids.
    AddrInfoIndex mapInfo GUARDED_BY(cs);
    /** Ids by network address (without port). */
    std::unordered_map<CNetAddr, int, CAddrManAddressHasher> mapAddr GUARDED_BY(cs);
    /** Every id once, in random order. */
    std::vector<int> vRandom GUARDED_BY(cs);

    int nTried GUARDED_BY(cs);
    int vvTried[ADDRMAN_TRIED_BUCKET_COUNT][ADDRMAN_BUCKET_SIZE] GUARDED_BY(cs);
    int nNew GUARDED_BY(cs);
    int vvNew[ADDRMAN_NEW_BUCKET_COUNT][ADDRMAN_BUCKET_SIZE] GUARDED_BY(cs);

    /** The time of the last success anywhere; 1 after a reset, so that the
     *  first failure of an entry always counts. */
    int64_t nLastGood GUARDED_BY(cs);

    /** New entries waiting for a test of their tried slot's occupant. */
    std::set<int> m_tried_collisions GUARDED_BY(cs);

    /** The entry of a network address (any port), with its id. */
    CAddrInfo* Find(const CNetAddr& addr, int* pnId = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** A fresh entry, listed in vRandom and mapAddr, in no table. */
    CAddrInfo* Create(const CAddress& addr, const CNetAddr& addrSource, int* pnId = nullptr)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    void SwapRandom(unsigned int nRandomPos1, unsigned int nRandomPos2) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** REQUIRES: the entry is in no table. */
    void Delete(int nId) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** Empties a new slot, deleting its occupant when that was its last
     *  reference. */
    void ClearNew(int nUBucket, int nUBucketPos) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** Moves a new entry to its tried slot, pushing the occupant back into
     *  the new table. */
    void MakeTried(CAddrInfo& info, int nId) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** The entry of an id. REQUIRES: the id is known. */
    CAddrInfo& InfoOf(int nId) EXCLUSIVE_LOCKS_REQUIRED(cs);

    void Clear_() EXCLUSIVE_LOCKS_REQUIRED(cs);
    bool Add_(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void Good_(const CService& addr, bool test_before_evict, int64_t nTime) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void Attempt_(const CService& addr, bool fCountFailure, int64_t nTime) EXCLUSIVE_LOCKS_REQUIRED(cs);
    CAddrInfo Select_(bool newOnly) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void ResolveCollisions_() EXCLUSIVE_LOCKS_REQUIRED(cs);
    CAddrInfo SelectTriedCollision_() EXCLUSIVE_LOCKS_REQUIRED(cs);
    void GetAddr_(std::vector<CAddress>& vAddr, size_t max_addresses, size_t max_pct) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void Connected_(const CService& addr, int64_t nTime) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void SetServices_(const CService& addr, ServiceFlags nServices) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Checks every invariant above, the placement of every table slot
     *  included (slow: it recomputes each slot's hashes). 0 when all hold,
     *  else the negative number of the first failed check. For tests. */
    int Check_() const EXCLUSIVE_LOCKS_REQUIRED(cs);
};

#endif  // QRV_ADDRMAN_H_
