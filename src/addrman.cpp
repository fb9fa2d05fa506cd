/*
 * Keeps known peer addresses in two tables of fixed size: "new" for addresses only heard of and
 * "tried" for addresses that have worked. Add_ puts an entry in new, Good_ moves it to tried
 * through MakeTried, and a clash over a tried slot is queued until ResolveCollisions_ settles it.
 * Entries live in mapInfo under an integer id; mapAddr, vRandom and the bucket slots refer to that
 * id and must change together. Methods ending in an underscore, and the helpers, run with cs held;
 * the public methods take it. Serialize and Unserialize store and rebuild this state, and Check_
 * tests it.
 */
#include <addrman.h>

#include <clientversion.h>
#include <crypto/siphash.h>
#include <hash.h>
#include <logging.h>
#include <serialize.h>
#include <streams.h>
#include <support/cleanse.h>
#include <tinyformat.h>
#include <util/asmap.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <ios>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_map>

namespace {

/** The product name in the message about a file of a newer format. */
constexpr const char* PACKAGE_NAME = "Quorvalenton Core";

/** An address tried this recently (seconds) is never terrible. */
constexpr int64_t RECENT_TRY = 60;
/** How far in the future an announced time may lie. */
constexpr int64_t FUTURE_TOLERANCE = 10 * 60;
/** An entry tried this recently is drawn at a hundredth of its weight. */
constexpr int64_t SELECT_RECENT_TRY = 10 * 60;
/** Connected refreshes an entry's time at most this often. */
constexpr int64_t CONNECTED_UPDATE_INTERVAL = 20 * 60;

// Entry times are 32 bits wide while the arithmetic is done in 64. Without the clamp, a time of
// 100 less a penalty of 7200 would wrap to a date far in the future; here it becomes 0. IsTerrible
// treats 0 as a bad time too.
uint32_t ClampTime(int64_t t)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(t, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// ---------------------------------------------------------------------------
// CAddrInfo

int CAddrInfo::GetTriedBucket(const uint256& nKey, const std::vector<bool>& asmap) const
{
    // The first hash covers the address's own key and is reduced to a small number; the second
    // sees only the group and that number. All addresses of one group therefore reach at most
    // ADDRMAN_TRIED_BUCKETS_PER_GROUP buckets, however many of them there are.
    const uint64_t hash1 = (CHashWriter(SER_GETHASH, 0) << nKey << GetKey()).GetCheapHash();
    const uint64_t hash2 = (CHashWriter(SER_GETHASH, 0) << nKey << GetGroup(asmap)
                            << uint64_t{hash1 % ADDRMAN_TRIED_BUCKETS_PER_GROUP})
                               .GetCheapHash();
    const int tried_bucket = static_cast<int>(hash2 % ADDRMAN_TRIED_BUCKET_COUNT);
    LogPrint(BCLog::NET, "IP %s mapped to AS%i belongs to tried bucket %i\n", ToStringIP(), GetMappedAS(asmap),
             tried_bucket);
    return tried_bucket;
}

// The bucket depends on who announced the address: one source group can reach at most
// ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP buckets, whatever it sends. The same address heard from
// another group may land in another bucket, which is how an entry comes to hold several
// references. Only the group of the address is hashed, so neighbours from one source share a
// bucket.
int CAddrInfo::GetNewBucket(const uint256& nKey, const CNetAddr& src, const std::vector<bool>& asmap) const
{
    const std::vector<unsigned char> source_group = src.GetGroup(asmap);
    const uint64_t hash1 = (CHashWriter(SER_GETHASH, 0) << nKey << GetGroup(asmap) << source_group).GetCheapHash();
    const uint64_t hash2 = (CHashWriter(SER_GETHASH, 0) << nKey << source_group
                            << uint64_t{hash1 % ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP})
                               .GetCheapHash();
    const int new_bucket = static_cast<int>(hash2 % ADDRMAN_NEW_BUCKET_COUNT);
    LogPrint(BCLog::NET, "IP %s mapped to AS%i belongs to new bucket %i\n", ToStringIP(), GetMappedAS(asmap),
             new_bucket);
    return new_bucket;
}

// An entry has exactly one possible slot in a given bucket. MakeTried and Good_ rely on this: to
// learn whether a bucket holds an id they read one slot instead of scanning the bucket.
int CAddrInfo::GetBucketPosition(const uint256& nKey, bool fNew, int nBucket) const
{
    // The table letter enters the hash so that buckets of the same number in the two tables give
    // unrelated slots.
    const uint8_t table = fNew ? 'N' : 'K';
    const uint64_t hash = (CHashWriter(SER_GETHASH, 0) << nKey << table << int32_t{nBucket} << GetKey()).GetCheapHash();
    return static_cast<int>(hash % ADDRMAN_BUCKET_SIZE);
}

// Add_ uses this to decide whether an occupant may be replaced, and GetAddr_ to leave entries out
// of its answer. The test for a recent try must come first, because it overrides all the reasons
// below it.
bool CAddrInfo::IsTerrible(int64_t nNow) const
{
    // Tried in the last minute: give the attempt its chance.
    if (nLastTry && nLastTry >= nNow - RECENT_TRY) return false;
    if (int64_t{nTime} > nNow + FUTURE_TOLERANCE) return true;
    if (nTime == 0) return true;
    if (nNow - int64_t{nTime} > ADDRMAN_HORIZON) return true;
    // Never succeeded, failed too often.
    if (nLastSuccess == 0 && nAttempts >= ADDRMAN_RETRIES) return true;
    // Failed too often, and no success for a week.
    if (nNow - nLastSuccess > ADDRMAN_MIN_FAIL && nAttempts >= ADDRMAN_MAX_FAILURES) return true;
    return false;
}

// Gives the relative weight with which Select_ accepts an entry it has drawn. An entry tried five
// minutes ago with two failures gets 0.01 * 0.66 * 0.66, about 0.0044; one with eight or more
// failures and no recent try gets about 0.036, so no entry drops to zero.
double CAddrInfo::GetChance(int64_t nNow) const
{
    double fChance = 1.0;
    // Deprioritize very recent attempts.
    if (nNow - nLastTry < SELECT_RECENT_TRY) fChance *= 0.01;
    // Each failed attempt takes a third off, down to 0.66^8.
    fChance *= std::pow(0.66, std::min(nAttempts, 8));
    return fChance;
}

// ---------------------------------------------------------------------------
// CAddrManAddressHasher

CAddrManAddressHasher::CAddrManAddressHasher() : m_k0(GetRand(std::numeric_limits<uint64_t>::max())),
                                                 m_k1(GetRand(std::numeric_limits<uint64_t>::max()))
{
}

size_t CAddrManAddressHasher::operator()(const CNetAddr& addr) const
{
    CSipHasher hasher(m_k0, m_k1);
    // The network is hashed along with the bytes, so equal bytes in different networks hash apart.
    // The port is not part of the hash: mapAddr holds one entry per address, whatever its port.
    hasher.Write(static_cast<uint64_t>(addr.GetNetwork()));
    if (addr.IsAddrV1Compatible()) {
        // The usual case, without an allocation.
        uint8_t bytes[ADDR_IPV6_SIZE];
        addr.SerializeV1Array(bytes);
        hasher.Write(bytes, sizeof(bytes));
    } else {
        const std::vector<unsigned char> bytes = addr.GetAddrBytes();
        hasher.Write(bytes.data(), bytes.size());
    }
    return static_cast<size_t>(hasher.Finalize());
}

// ---------------------------------------------------------------------------
// AddrInfoIndex

size_t AddrInfoIndex::SlotOf(int id) const
{
    // "Not found" is reported as m_slots.size(), which is 0 for an empty table, so callers need
    // only test i < m_slots.size(). The mask works as a modulo because the table size is a power
    // of two: Grow starts at 64 and doubles.
    if (m_slots.empty()) return 0;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = Home(id);; i = (i + 1) & mask) {
        // An empty slot ends the search, which is why Erase has to close gaps and why Insert must
        // leave some slots free: in a full table a search for an absent id would never stop.
        if (!m_slots[i]) return m_slots.size();
        if (m_slots[i]->id == id) return i;
    }
}

CAddrInfo* AddrInfoIndex::Find(int id)
{
    const size_t i = SlotOf(id);
    return i < m_slots.size() ? &m_slots[i]->info : nullptr;
}

const CAddrInfo* AddrInfoIndex::Find(int id) const
{
    const size_t i = SlotOf(id);
    return i < m_slots.size() ? &m_slots[i]->info : nullptr;
}

// The id must not be present yet. Each node is allocated separately, so the returned reference
// stays valid when the table grows or when other entries are erased; MakeTried and Add_ hold such
// references across calls to ClearNew.
CAddrInfo& AddrInfoIndex::Insert(int id, CAddrInfo info)
{
    assert(id >= 0);
    // Keeps the table at most three quarters full. With 64 slots the 48th entry still fits (48 * 4
    // = 192 = 64 * 3), and the 49th doubles the table first. An empty table grows here too, before
    // the mask below is computed from its size.
    if ((m_count + 1) * 4 > m_slots.size() * 3) Grow();
    const size_t mask = m_slots.size() - 1;
    size_t i = Home(id);
    while (m_slots[i]) {
        assert(m_slots[i]->id != id);
        i = (i + 1) & mask;
    }
    m_slots[i] = std::make_unique<Node>(Node{id, std::move(info)});
    m_count++;
    return m_slots[i]->info;
}

void AddrInfoIndex::Erase(int id)
{
    size_t i = SlotOf(id);
    assert(i < m_slots.size());
    // Destroys the entry, so references to it are dead from here on.
    m_slots[i].reset();
    m_count--;
    // Close the gap at i: move back each later node of the run that a lookup
    // would otherwise no longer reach, that is whose home slot does not lie
    // cyclically in (i, j].
    const size_t mask = m_slots.size() - 1;
    for (size_t j = (i + 1) & mask; m_slots[j]; j = (j + 1) & mask) {
        const size_t home = Home(m_slots[j]->id);
        // With the gap at 5 and a node at 6, a home of 6 lets the node stay, while a home of 5
        // means a search would stop at the gap, so the node moves back. The second form handles
        // runs that wrap: with the gap at 62 and a node at 1, home 63 may stay and home 62 must
        // move.
        const bool reachable = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (reachable) continue;
        m_slots[i] = std::move(m_slots[j]);
        // The moved node leaves a new gap at j, which the rest of the run is then checked against.
        i = j;
    }
}

void AddrInfoIndex::Clear()
{
    std::vector<std::unique_ptr<Node>>().swap(m_slots);
    m_count = 0;
}

void AddrInfoIndex::Grow()
{
    std::vector<std::unique_ptr<Node>> old = std::move(m_slots);
    m_slots = std::vector<std::unique_ptr<Node>>(std::max<size_t>(64, 2 * old.size()));
    const size_t mask = m_slots.size() - 1;
    for (auto& node : old) {
        if (!node) continue;
        // Home slots depend on the table size, so each node is placed afresh. The nodes themselves
        // are not copied, only their pointers move.
        size_t i = Home(node->id);
        while (m_slots[i]) i = (i + 1) & mask;
        m_slots[i] = std::move(node);
    }
}

// ---------------------------------------------------------------------------
// CAddrMan: helpers

CAddrMan::CAddrMan(bool deterministic) : insecure_rand(deterministic)
{
    // Sets up the empty state: it draws the key and fills both tables with -1, the mark of a free
    // slot.
    Clear();
}

CAddrMan::~CAddrMan()
{
    memory_cleanse(nKey.begin(), nKey.size());
}

// For ids taken from vRandom or a bucket slot, which must name a living entry. Ids from
// m_tried_collisions can outlive their entry and have to go through mapInfo.Find instead.
CAddrInfo& CAddrMan::InfoOf(int nId)
{
    CAddrInfo* info = mapInfo.Find(nId);
    assert(info);
    return *info;
}

// Matches on the address without the port. Callers that act on one particular service compare the
// whole CService afterwards.
CAddrInfo* CAddrMan::Find(const CNetAddr& addr, int* pnId)
{
    const auto it = mapAddr.find(addr);
    if (it == mapAddr.end()) return nullptr;
    if (pnId) *pnId = it->second;
    return mapInfo.Find(it->second);
}

// Only registers the entry in mapInfo, mapAddr and vRandom. The caller must count it in nNew and
// then either give it a slot or Delete it; an entry with no reference breaks the rules Check_
// tests.
CAddrInfo* CAddrMan::Create(const CAddress& addr, const CNetAddr& addrSource, int* pnId)
{
    // Ids are not reused until Clear_. A stale id left in m_tried_collisions is therefore simply
    // not found, rather than naming another entry.
    const int nId = nIdCount++;
    CAddrInfo& info = mapInfo.Insert(nId, CAddrInfo(addr, addrSource));
    mapAddr[addr] = nId;
    info.nRandomPos = static_cast<int>(vRandom.size());
    vRandom.push_back(nId);
    if (pnId) *pnId = nId;
    return &info;
}

// Exchanges two places of vRandom and keeps the entries' nRandomPos in step. Delete uses it to
// remove from the end, GetAddr_ to shuffle.
void CAddrMan::SwapRandom(unsigned int nRndPos1, unsigned int nRndPos2)
{
    if (nRndPos1 == nRndPos2) return;
    assert(nRndPos1 < vRandom.size() && nRndPos2 < vRandom.size());
    const int nId1 = vRandom[nRndPos1];
    const int nId2 = vRandom[nRndPos2];
    InfoOf(nId1).nRandomPos = static_cast<int>(nRndPos2);
    InfoOf(nId2).nRandomPos = static_cast<int>(nRndPos1);
    vRandom[nRndPos1] = nId2;
    vRandom[nRndPos2] = nId1;
}

// Removes an entry that no bucket refers to any more. Moving it to the end of vRandom first lets
// pop_back remove it without shifting the others.
void CAddrMan::Delete(int nId)
{
    CAddrInfo& info = InfoOf(nId);
    assert(!info.fInTried);
    assert(info.nRefCount == 0);
    SwapRandom(static_cast<unsigned int>(info.nRandomPos), static_cast<unsigned int>(vRandom.size() - 1));
    vRandom.pop_back();
    // Has to come before mapInfo.Erase, which destroys the info that serves as the key here.
    mapAddr.erase(info);
    mapInfo.Erase(nId);
    nNew--;
}

// Frees one slot of the new table. The occupant loses one reference and is deleted entirely if
// that was its last, so a caller must not use a reference to it afterwards.
void CAddrMan::ClearNew(int nUBucket, int nUBucketPos)
{
    const int nIdDelete = vvNew[nUBucket][nUBucketPos];
    if (nIdDelete == -1) return;
    CAddrInfo& info = InfoOf(nIdDelete);
    assert(info.nRefCount > 0);
    info.nRefCount--;
    vvNew[nUBucket][nUBucketPos] = -1;
    if (info.nRefCount == 0) Delete(nIdDelete);
}

// Moves an entry from new to tried. It must be counted in nNew and not be in tried; on return it
// has no new references and owns its tried slot, even if another entry had to leave it.
void CAddrMan::MakeTried(CAddrInfo& info, int nId)
{
    // Take the entry out of every new bucket that holds it.
    for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; bucket++) {
        const int pos = info.GetBucketPosition(nKey, true, bucket);
        if (vvNew[bucket][pos] == nId) {
            info.nRefCount--;
            vvNew[bucket][pos] = -1;
        }
    }
    // Once per entry, not per reference: nNew counts entries, however many buckets held this one.
    nNew--;
    assert(info.nRefCount == 0);

    const int nKBucket = info.GetTriedBucket(nKey, m_asmap);
    const int nKBucketPos = info.GetBucketPosition(nKey, false, nKBucket);

    // An occupant goes back to the new table, into the slot of its own source.
    if (vvTried[nKBucket][nKBucketPos] != -1) {
        const int nIdEvict = vvTried[nKBucket][nKBucketPos];
        CAddrInfo& infoOld = InfoOf(nIdEvict);
        infoOld.fInTried = false;
        // The slot is emptied and the entry unmarked before it goes back to new. The counts
        // balance: with nNew at 10 and nTried at 5, an eviction into a free new slot ends at 10
        // and 5 again.
        vvTried[nKBucket][nKBucketPos] = -1;
        nTried--;

        const int nUBucket = infoOld.GetNewBucket(nKey, m_asmap);
        const int nUBucketPos = infoOld.GetBucketPosition(nKey, true, nUBucket);
        // May delete the entry that held this slot. Neither info nor infoOld can be hit, since at
        // this point no new slot refers to either.
        ClearNew(nUBucket, nUBucketPos);
        assert(vvNew[nUBucket][nUBucketPos] == -1);
        infoOld.nRefCount = 1;
        nNew++;
        vvNew[nUBucket][nUBucketPos] = nIdEvict;
    }

    vvTried[nKBucket][nKBucketPos] = nId;
    nTried++;
    info.fInTried = true;
}

// ---------------------------------------------------------------------------
// CAddrMan: operations

void CAddrMan::Clear_()
{
    std::vector<int>().swap(vRandom);
    // A fresh key changes the bucket and slot of every address, which is only possible because
    // both tables are emptied with it.
    nKey = insecure_rand.rand256();
    for (auto& bucket : vvNew) std::fill(std::begin(bucket), std::end(bucket), -1);
    for (auto& bucket : vvTried) std::fill(std::begin(bucket), std::end(bucket), -1);
    nIdCount = 0;
    nTried = 0;
    nNew = 0;
    // Attempt_ counts a failure only if the entry's last counted one lies before nLastGood.
    // Starting at 1 instead of 0 lets an entry whose nLastCountAttempt is 0 have a failure counted
    // before any success.
    nLastGood = 1;
    mapInfo.Clear();
    mapAddr.clear();
    // Ids start again from 0: queued ones would name unrelated entries.
    m_tried_collisions.clear();
}

bool CAddrMan::Add_(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty)
{
    if (!addr.IsRoutable()) return false;

    bool fNew = false;
    int nId = -1;
    CAddrInfo* pinfo = Find(addr, &nId);

    // A peer announcing itself is not penalised.
    if (static_cast<const CNetAddr&>(addr) == source) nTimePenalty = 0;

    if (pinfo) {
        // Refresh the time, at most hourly while the address is current.
        const bool fCurrentlyOnline = GetAdjustedTime() - int64_t{addr.nTime} < 24 * 60 * 60;
        // For an address seen within the last day the interval is 3600 seconds. With a penalty of
        // 7200, the stored time must be more than 10800 seconds older than the announced time T,
        // and it then becomes T - 7200.
        const int64_t nUpdateInterval = fCurrentlyOnline ? 60 * 60 : 24 * 60 * 60;
        if (addr.nTime &&
            (!pinfo->nTime || int64_t{pinfo->nTime} < int64_t{addr.nTime} - nUpdateInterval - nTimePenalty)) {
            pinfo->nTime = ClampTime(int64_t{addr.nTime} - nTimePenalty);
        }

        // Announced services are only ever added here; SetServices_ is the call that replaces
        // them.
        pinfo->nServices = ServiceFlags(pinfo->nServices | addr.nServices);

        // Nothing newer was announced.
        if (!addr.nTime || (pinfo->nTime && addr.nTime <= pinfo->nTime)) return false;
        if (pinfo->fInTried) return false;
        // Below this limit a further reference is a matter of chance: an entry with one reference
        // gets another with probability 1/2, with two 1/4, with three 1/8. This keeps an address
        // that is announced over and over from filling the table.
        if (pinfo->nRefCount == ADDRMAN_NEW_BUCKETS_PER_ADDRESS) return false;

        // Each further reference is twice as hard to get as the one before.
        if (pinfo->nRefCount > 0 && insecure_rand.randrange(uint64_t{1} << pinfo->nRefCount) != 0) return false;
    } else {
        pinfo = Create(addr, source, &nId);
        pinfo->nTime = ClampTime(int64_t{pinfo->nTime} - nTimePenalty);
        nNew++;
        fNew = true;
    }

    // Uses the source of this announcement, not the one stored in the entry, so that repeated
    // announcements from different groups can reach different buckets.
    const int nUBucket = pinfo->GetNewBucket(nKey, source, m_asmap);
    const int nUBucketPos = pinfo->GetBucketPosition(nKey, true, nUBucket);
    if (vvNew[nUBucket][nUBucketPos] == nId) return fNew;

    bool fInsert = vvNew[nUBucket][nUBucketPos] == -1;
    if (!fInsert) {
        const CAddrInfo& infoExisting = InfoOf(vvNew[nUBucket][nUBucketPos]);
        // Replace a terrible occupant, or one with other references while
        // this entry has none.
        if (infoExisting.IsTerrible() || (infoExisting.nRefCount > 1 && pinfo->nRefCount == 0)) fInsert = true;
    }
    if (fInsert) {
        // Does nothing if the slot is free. It cannot delete pinfo, because the case where the
        // slot already holds nId has returned above.
        ClearNew(nUBucket, nUBucketPos);
        pinfo->nRefCount++;
        vvNew[nUBucket][nUBucketPos] = nId;
    } else if (pinfo->nRefCount == 0) {
        // The occupant stays and this entry has no other slot, so it is removed again; otherwise
        // it would remain registered without a reference.
        Delete(nId);
    }
    return fNew;
}

void CAddrMan::Good_(const CService& addr, bool test_before_evict, int64_t nTime)
{
    // Set before the lookup, so a success with an unknown address also counts as proof that the
    // network works and lets Attempt_ count failures again.
    nLastGood = nTime;

    int nId = -1;
    CAddrInfo* pinfo = Find(addr, &nId);
    if (!pinfo) return;
    CAddrInfo& info = *pinfo;
    // Only the port first announced counts.
    if (static_cast<const CService&>(info) != addr) return;

    info.nLastSuccess = nTime;
    info.nLastTry = nTime;
    info.nAttempts = 0;
    // nTime is not refreshed here: that would leak which peers we connect to.

    if (info.fInTried) return;

    // Find a new bucket that holds the entry, starting at a random one.
    const int nRnd = static_cast<int>(insecure_rand.randrange(ADDRMAN_NEW_BUCKET_COUNT));
    int nUBucket = -1;
    for (int n = 0; n < ADDRMAN_NEW_BUCKET_COUNT; n++) {
        const int nB = (n + nRnd) % ADDRMAN_NEW_BUCKET_COUNT;
        const int nBpos = info.GetBucketPosition(nKey, true, nB);
        if (vvNew[nB][nBpos] == nId) {
            nUBucket = nB;
            break;
        }
    }
    // The search only proves that the entry is in the new table, as MakeTried requires. MakeTried
    // goes through all buckets itself, so the bucket number is not passed on.
    if (nUBucket == -1) return;

    const int tried_bucket = info.GetTriedBucket(nKey, m_asmap);
    const int tried_bucket_pos = info.GetBucketPosition(nKey, false, tried_bucket);

    if (test_before_evict && vvTried[tried_bucket][tried_bucket_pos] != -1) {
        // Keep the occupant until a feeler has tested it.
        const CAddrInfo* colliding_entry = mapInfo.Find(vvTried[tried_bucket][tried_bucket_pos]);
        LogPrint(BCLog::ADDRMAN, "Collision inserting element into tried table (%s), moving %s to m_tried_collisions=%d\n",
                 colliding_entry ? colliding_entry->ToString() : "", addr.ToString(),
                 m_tried_collisions.size());
        // When the queue is full the entry is not queued and just stays in new; a later call to
        // Good_ can try again.
        if (m_tried_collisions.size() < ADDRMAN_SET_TRIED_COLLISION_SIZE) m_tried_collisions.insert(nId);
    } else {
        LogPrint(BCLog::ADDRMAN, "Moving %s to tried\n", addr.ToString());
        MakeTried(info, nId);
    }
}

void CAddrMan::Attempt_(const CService& addr, bool fCountFailure, int64_t nTime)
{
    CAddrInfo* pinfo = Find(addr);
    if (!pinfo) return;
    CAddrInfo& info = *pinfo;
    if (static_cast<const CService&>(info) != addr) return;

    info.nLastTry = nTime;
    // At most one counted failure per entry between two successes anywhere,
    // so that losing the network does not condemn every address.
    if (fCountFailure && info.nLastCountAttempt < nLastGood) {
        info.nLastCountAttempt = nTime;
        info.nAttempts++;
    }
}

CAddrInfo CAddrMan::Select_(bool newOnly)
{
    // A default CAddrInfo is the answer when there is nothing to choose from. These two checks
    // also guarantee that the table chosen below is not empty; otherwise the search for an
    // occupied slot would not end.
    if (vRandom.empty()) return CAddrInfo();
    if (newOnly && nNew == 0) return CAddrInfo();

    // With entries in both tables each is chosen half the time, whatever their sizes, so a flood
    // of new addresses does not crowd out the tried ones.
    const bool use_tried = !newOnly && nTried > 0 && (nNew == 0 || insecure_rand.randbool() == 0);
    const int bucket_count_log2 = use_tried ? ADDRMAN_TRIED_BUCKET_COUNT_LOG2 : ADDRMAN_NEW_BUCKET_COUNT_LOG2;
    const int bucket_count = 1 << bucket_count_log2;

    // The chosen table holds an entry, and the growing factor makes
    // acceptance certain after finitely many rounds.
    double fChanceFactor = 1.0;
    while (true) {
        int nBucket = static_cast<int>(insecure_rand.randbits(bucket_count_log2));
        int nBucketPos = static_cast<int>(insecure_rand.randbits(ADDRMAN_BUCKET_SIZE_LOG2));
        auto slot = [&]() { return use_tried ? vvTried[nBucket][nBucketPos] : vvNew[nBucket][nBucketPos]; };
        while (slot() == -1) {
            // Steps by random amounts until it hits an occupied slot.
            nBucket = (nBucket + static_cast<int>(insecure_rand.randbits(bucket_count_log2))) % bucket_count;
            nBucketPos = (nBucketPos + static_cast<int>(insecure_rand.randbits(ADDRMAN_BUCKET_SIZE_LOG2))) %
                         ADDRMAN_BUCKET_SIZE;
        }
        const CAddrInfo& info = InfoOf(slot());
        const uint64_t r = insecure_rand.randbits(30);
        // Compares a random 30-bit number with the weight scaled to the same range. An entry of
        // weight 0.01 passes about one time in a hundred in the first round; after 26 refusals the
        // factor is about 114 and it passes for certain.
        if (static_cast<double>(r) < fChanceFactor * info.GetChance() * (1 << 30)) return info;
        fChanceFactor *= 1.2;
    }
}

// A limit of 0 means no limit. With 1000 entries, a max_pct of 23 and max_addresses of 100, the
// first gives 230 and the second cuts it to 100.
void CAddrMan::GetAddr_(std::vector<CAddress>& vAddr, size_t max_addresses, size_t max_pct)
{
    size_t nNodes = vRandom.size();
    // Percentages above 100 limit nothing; capping them keeps the product
    // from overflowing.
    if (max_pct != 0) nNodes = std::min<size_t>(max_pct, 100) * nNodes / 100;
    if (max_addresses != 0) nNodes = std::min(nNodes, max_addresses);

    // A partial Fisher-Yates shuffle of vRandom.
    for (size_t n = 0; n < vRandom.size(); n++) {
        // The limit applies to the addresses collected, not to those looked at. Terrible entries
        // are skipped and the walk goes on, so the answer falls short only when vRandom runs out.
        if (vAddr.size() >= nNodes) break;
        // Draws from the places not yet visited, n to the end, so no entry is returned twice.
        const size_t nRndPos = insecure_rand.randrange(vRandom.size() - n) + n;
        SwapRandom(static_cast<unsigned int>(n), static_cast<unsigned int>(nRndPos));
        const CAddrInfo& ai = InfoOf(vRandom[n]);
        if (!ai.IsTerrible()) vAddr.push_back(ai);
    }
}

void CAddrMan::Connected_(const CService& addr, int64_t nTime)
{
    CAddrInfo* pinfo = Find(addr);
    if (!pinfo) return;
    CAddrInfo& info = *pinfo;
    if (static_cast<const CService&>(info) != addr) return;
    // The stored time only moves forward: a call with an older time, or one within the interval,
    // changes nothing.
    if (nTime - int64_t{info.nTime} > CONNECTED_UPDATE_INTERVAL) info.nTime = ClampTime(nTime);
}

void CAddrMan::SetServices_(const CService& addr, ServiceFlags nServices)
{
    CAddrInfo* pinfo = Find(addr);
    if (!pinfo) return;
    CAddrInfo& info = *pinfo;
    if (static_cast<const CService&>(info) != addr) return;
    info.nServices = nServices;
}

// Settles each queued id where it can. An id stays queued only while its slot is occupied and
// there is still hope of a test: the occupant was tried within the last minute, or it has not been
// tried lately and the newcomer's own success is still within ADDRMAN_TEST_WINDOW.
void CAddrMan::ResolveCollisions_()
{
    for (auto it = m_tried_collisions.begin(); it != m_tried_collisions.end();) {
        const int id_new = *it;
        bool erase_collision = false;

        CAddrInfo* const pinfo_new = mapInfo.Find(id_new);
        // The entry was deleted from the new table while it waited.
        if (!pinfo_new) {
            erase_collision = true;
        } else {
            CAddrInfo& info_new = *pinfo_new;
            const int tried_bucket = info_new.GetTriedBucket(nKey, m_asmap);
            const int tried_bucket_pos = info_new.GetBucketPosition(nKey, false, tried_bucket);
            if (!info_new.IsValid()) {
                erase_collision = true;
            } else if (vvTried[tried_bucket][tried_bucket_pos] != -1) {
                const CAddrInfo& info_old = InfoOf(vvTried[tried_bucket][tried_bucket_pos]);
                if (GetAdjustedTime() - info_old.nLastSuccess < ADDRMAN_REPLACEMENT) {
                    // The occupant is fine: the newcomer stays in new.
                    erase_collision = true;
                } else if (GetAdjustedTime() - info_old.nLastTry < ADDRMAN_REPLACEMENT) {
                    // The occupant was tried and has not answered: give the
                    // test a minute before replacing it.
                    if (GetAdjustedTime() - info_old.nLastTry > 60) {
                        LogPrint(BCLog::ADDRMAN, "Replacing %s with %s in tried table\n", info_old.ToString(),
                                 info_new.ToString());
                        // Passing false makes Good_ evict the occupant instead of queueing the
                        // newcomer again. It also means that Good_ leaves m_tried_collisions
                        // alone, so the iterator of this loop stays valid.
                        Good_(info_new, false, GetAdjustedTime());
                        erase_collision = true;
                    }
                } else if (GetAdjustedTime() - info_new.nLastSuccess > ADDRMAN_TEST_WINDOW) {
                    // No test was possible in time: replace the occupant.
                    LogPrint(BCLog::ADDRMAN, "Unable to test; replacing %s with %s in tried table anyway\n",
                             info_old.ToString(), info_new.ToString());
                    Good_(info_new, false, GetAdjustedTime());
                    erase_collision = true;
                }
            } else {
                // The slot has become free.
                Good_(info_new, false, GetAdjustedTime());
                erase_collision = true;
            }
        }

        if (erase_collision) {
            it = m_tried_collisions.erase(it);
        } else {
            ++it;
        }
    }
}

// Returns the occupant of the disputed tried slot, not the queued newcomer: it is the occupant
// whose fate depends on a test. The result is a default CAddrInfo if there is nothing to test.
CAddrInfo CAddrMan::SelectTriedCollision_()
{
    if (m_tried_collisions.empty()) return CAddrInfo();

    auto it = m_tried_collisions.begin();
    std::advance(it, insecure_rand.randrange(m_tried_collisions.size()));
    const int id_new = *it;

    const CAddrInfo* const pinfo_new = mapInfo.Find(id_new);
    if (!pinfo_new) {
        m_tried_collisions.erase(it);
        return CAddrInfo();
    }
    const CAddrInfo& newInfo = *pinfo_new;
    const int tried_bucket = newInfo.GetTriedBucket(nKey, m_asmap);
    const int tried_bucket_pos = newInfo.GetBucketPosition(nKey, false, tried_bucket);
    const int id_old = vvTried[tried_bucket][tried_bucket_pos];
    // The occupant has gone. The id stays in the queue, and ResolveCollisions_ will move the
    // newcomer into the free slot.
    if (id_old == -1) return CAddrInfo();
    return InfoOf(id_old);
}

// Returns 0 if the tables, maps and counters agree, otherwise a negative number that tells which
// rule is broken. It collects what the entries claim about themselves, then strikes off what the
// slots confirm; anything left over has no slot.
int CAddrMan::Check_() const
{
    std::set<int> setTried;
    std::map<int, int> mapNew;

    if (vRandom.size() != static_cast<size_t>(nTried + nNew)) return -7;
    if (mapInfo.size() != vRandom.size() || mapAddr.size() != vRandom.size()) return -20;

    int error = 0;
    // Runs inside ForEach, which cannot state that cs is held (Check_ requires
    // it); the analysis does not follow the lock into the callback.
    mapInfo.ForEach([&](int n, const CAddrInfo& info) NO_THREAD_SAFETY_ANALYSIS {
        if (error) return;
        if (n < 0 || n >= nIdCount) {
            error = -3;
        } else if (info.fInTried) {
            if (info.nRefCount) error = -2;
            setTried.insert(n);
        } else if (info.nRefCount <= 0 || info.nRefCount > ADDRMAN_NEW_BUCKETS_PER_ADDRESS) {
            error = -4;
        } else {
            mapNew[n] = info.nRefCount;
        }
        const auto it = mapAddr.find(info);
        if (it == mapAddr.end() || it->second != n) error = -5;
        if (info.nRandomPos < 0 || static_cast<size_t>(info.nRandomPos) >= vRandom.size() ||
            vRandom[info.nRandomPos] != n) {
            error = -14;
        }
    });
    if (error) return error;

    if (setTried.size() != static_cast<size_t>(nTried)) return -9;
    if (mapNew.size() != static_cast<size_t>(nNew)) return -10;

    for (int n = 0; n < ADDRMAN_TRIED_BUCKET_COUNT; n++) {
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; i++) {
            const int id = vvTried[n][i];
            if (id == -1) continue;
            if (!setTried.count(id)) return -11;
            const CAddrInfo& info = *mapInfo.Find(id);
            if (info.GetTriedBucket(nKey, m_asmap) != n) return -17;
            if (info.GetBucketPosition(nKey, false, n) != i) return -18;
            // Struck off once found, so an id that appears in a second tried slot fails the count
            // test above.
            setTried.erase(id);
        }
    }

    for (int n = 0; n < ADDRMAN_NEW_BUCKET_COUNT; n++) {
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; i++) {
            const int id = vvNew[n][i];
            if (id == -1) continue;
            if (!mapNew.count(id)) return -12;
            if (mapInfo.Find(id)->GetBucketPosition(nKey, true, n) != i) return -19;
            // Counts down one reference per slot. Too many slots for an id end in -12 and too few
            // in -15.
            if (--mapNew[id] == 0) mapNew.erase(id);
        }
    }

    if (!setTried.empty()) return -13;
    if (!mapNew.empty()) return -15;
    for (const int id : m_tried_collisions) {
        // Only the range is checked, since a queued id may belong to an entry deleted since.
        if (id < 0 || id >= nIdCount) return -21;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// CAddrMan: public operations, each under the lock

size_t CAddrMan::size() const
{
    LOCK(cs);
    return vRandom.size();
}

void CAddrMan::Clear()
{
    LOCK(cs);
    Clear_();
}

void CAddrMan::TEST_MakeDeterministic()
{
    LOCK(cs);
    insecure_rand = FastRandomContext(true);
    // Must follow the change of generator, so that the new key is drawn from the deterministic
    // one.
    Clear_();
}

bool CAddrMan::Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64_t nTimePenalty)
{
    // Held for the whole batch, so other threads see either none or all of these addresses.
    LOCK(cs);
    int nAdd = 0;
    for (const CAddress& addr : vAddr) {
        if (Add_(addr, source, nTimePenalty)) nAdd++;
    }
    if (nAdd) {
        LogPrint(BCLog::ADDRMAN, "Added %i addresses from %s: %i tried, %i new\n", nAdd, source.ToString(), nTried,
                 nNew);
    }
    return nAdd > 0;
}

void CAddrMan::Good(const CService& addr, bool test_before_evict, int64_t nTime)
{
    LOCK(cs);
    Good_(addr, test_before_evict, nTime);
}

void CAddrMan::Attempt(const CService& addr, bool fCountFailure, int64_t nTime)
{
    LOCK(cs);
    Attempt_(addr, fCountFailure, nTime);
}

void CAddrMan::ResolveCollisions()
{
    LOCK(cs);
    ResolveCollisions_();
}

CAddrInfo CAddrMan::SelectTriedCollision()
{
    LOCK(cs);
    return SelectTriedCollision_();
}

CAddrInfo CAddrMan::Select(bool newOnly)
{
    LOCK(cs);
    return Select_(newOnly);
}

std::vector<CAddress> CAddrMan::GetAddr(size_t max_addresses, size_t max_pct)
{
    LOCK(cs);
    std::vector<CAddress> vAddr;
    GetAddr_(vAddr, max_addresses, max_pct);
    return vAddr;
}

void CAddrMan::Connected(const CService& addr, int64_t nTime)
{
    LOCK(cs);
    Connected_(addr, nTime);
}

void CAddrMan::SetServices(const CService& addr, ServiceFlags nServices)
{
    LOCK(cs);
    SetServices_(addr, nServices);
}

std::vector<bool> CAddrMan::DecodeAsmap(fs::path path)
{
    // The leading :: selects the free function; without it this method would call itself.
    return ::DecodeAsmap(path);
}

// ---------------------------------------------------------------------------
// CAddrMan: the stored form

template <typename Stream_>
void CAddrMan::Serialize(Stream_& s_) const
{
    LOCK(cs);

    // Addresses in the BIP155 form, which holds every network.
    OverrideStream<Stream_> s(&s_, s_.GetType(), s_.GetVersion() | ADDRV2_FORMAT);

    s << static_cast<uint8_t>(FILE_FORMAT);
    s << static_cast<uint8_t>(INCOMPATIBILITY_BASE + FILE_FORMAT);
    s << nKey;
    s << int32_t{nNew};
    s << int32_t{nTried};
    s << int32_t{ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30)};

    // Entries in ascending id order: the new ones first, whose positions in
    // this list name them in the bucket lists below, then the tried ones.
    std::vector<int> ids;
    ids.reserve(mapInfo.size());
    mapInfo.ForEach([&](int id, const CAddrInfo&) { ids.push_back(id); });
    std::sort(ids.begin(), ids.end());
    // Ids are given out afresh when reading, so the bucket lists cannot store them. If ids 4 and 9
    // are the only new entries, they are written as positions 0 and 1.
    std::unordered_map<int, int> position_of;
    position_of.reserve(static_cast<size_t>(nNew));
    int nIds = 0;
    for (const int id : ids) {
        const CAddrInfo& info = *mapInfo.Find(id);
        // A nonzero reference count marks an entry of the new table, as tried entries have none.
        if (info.nRefCount) {
            assert(nIds != nNew);  // a new entry more than counted
            position_of[id] = nIds;
            s << info;
            nIds++;
        }
    }
    for (const int id : ids) {
        const CAddrInfo& info = *mapInfo.Find(id);
        if (info.fInTried) s << info;
    }
    for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; bucket++) {
        int32_t nSize = 0;
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; i++) {
            if (vvNew[bucket][i] != -1) nSize++;
        }
        s << nSize;
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; i++) {
            // Slots are not stored, because the reader computes them from the key and the bucket.
            // An id that was not written above makes at() throw, and SerializeDB turns that into a
            // failed write.
            if (vvNew[bucket][i] != -1) s << int32_t{position_of.at(vvNew[bucket][i])};
        }
    }
    // The stored positions are valid only under the same map.
    uint256 asmap_checksum;
    if (!m_asmap.empty()) asmap_checksum = SerializeHash(m_asmap);
    s << asmap_checksum;
}

template <typename Stream_>
void CAddrMan::Unserialize(Stream_& s_)
{
    LOCK(cs);
    // The counters and tables must start empty, since the entries below are added to them one at a
    // time. An exception later on leaves the manager partly filled; CAddrDB::Read then clears it.
    Clear_();

    uint8_t format_byte;
    s_ >> format_byte;
    const Format format = static_cast<Format>(format_byte);

    int stream_version = s_.GetVersion();
    // Decides how addresses are decoded, which is why the format byte is read from the plain
    // stream before the wrapper is built.
    if (format >= V3_BIP155) stream_version |= ADDRV2_FORMAT;
    OverrideStream<Stream_> s(&s_, s_.GetType(), stream_version);

    uint8_t compat;
    s >> compat;
    // A byte below INCOMPATIBILITY_BASE wraps round: one less than the base gives 255, which the
    // next test rejects. The format byte itself may be newer than FILE_FORMAT as long as this
    // value is not.
    const uint8_t lowest_compatible = static_cast<uint8_t>(compat - INCOMPATIBILITY_BASE);
    if (lowest_compatible > FILE_FORMAT) {
        throw std::ios_base::failure(strprintf(
            "Unsupported format of addrman database: %u. It is compatible with formats >=%u, but the maximum "
            "supported by this version of %s is %u.",
            unsigned{format_byte}, unsigned{lowest_compatible}, PACKAGE_NAME, unsigned{FILE_FORMAT}));
    }

    // The counts go into locals, while nNew and nTried grow only with entries actually kept, so
    // the two may differ after drops.
    int32_t file_new = 0;
    int32_t file_tried = 0;
    int32_t nUBuckets = 0;
    // Replaces the key drawn by Clear_. It must be in place before any bucket or slot is computed,
    // or the entries would not return to where they were.
    s >> nKey;
    s >> file_new;
    s >> file_tried;
    s >> nUBuckets;
    if (format >= V1_DETERMINISTIC) nUBuckets ^= (1 << 30);

    // The limits on file_new have to be checked before the vectors below are sized by it.
    if (file_new > ADDRMAN_NEW_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE) {
        throw std::ios_base::failure("Corrupt CAddrMan serialization, nNew exceeds limit.");
    }
    if (file_tried > ADDRMAN_TRIED_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE) {
        throw std::ios_base::failure("Corrupt CAddrMan serialization, nTried exceeds limit.");
    }
    // Negative counts cannot describe the tables.
    if (file_new < 0) throw std::ios_base::failure("Corrupt CAddrMan serialization, nNew is negative.");
    if (file_tried < 0) throw std::ios_base::failure("Corrupt CAddrMan serialization, nTried is negative.");

    // Entries with an address that cannot be stored (one of a network this
    // version does not know reads back invalid) or that repeat an address
    // already read are dropped: the manager keeps one entry per address.
    auto keepable = [&](const CAddrInfo& info) EXCLUSIVE_LOCKS_REQUIRED(cs) {
        return info.IsValid() && mapAddr.count(info) == 0;
    };

    // New entries: position n of the list gets an id; the bucket lists
    // refer to positions.
    int nLostNew = 0;
    // Dropped entries keep their position with -1, so that later positions still match the bucket
    // lists. If the second of three entries is dropped, the ids are 0, -1, 1.
    std::vector<int> id_of_position(file_new, -1);
    for (int n = 0; n < file_new; n++) {
        CAddrInfo info;
        s >> info;
        if (!keepable(info)) {
            nLostNew++;
            continue;
        }
        const int nId = nIdCount++;
        info.nRandomPos = static_cast<int>(vRandom.size());
        // Has to come before the move on the next line, which gives info away.
        mapAddr[info] = nId;
        mapInfo.Insert(nId, std::move(info));
        vRandom.push_back(nId);
        id_of_position[n] = nId;
        nNew++;
    }

    // Tried entries go to their slot under the current key and map; a later
    // entry for an occupied slot is lost.
    int nLostTried = 0;
    for (int n = 0; n < file_tried; n++) {
        CAddrInfo info;
        s >> info;
        if (!keepable(info)) {
            nLostTried++;
            continue;
        }
        const int nKBucket = info.GetTriedBucket(nKey, m_asmap);
        const int nKBucketPos = info.GetBucketPosition(nKey, false, nKBucket);
        if (vvTried[nKBucket][nKBucketPos] != -1) {
            nLostTried++;
            continue;
        }
        const int nId = nIdCount++;
        info.nRandomPos = static_cast<int>(vRandom.size());
        info.fInTried = true;
        vRandom.push_back(nId);
        mapAddr[info] = nId;
        mapInfo.Insert(nId, std::move(info));
        vvTried[nKBucket][nKBucketPos] = nId;
        nTried++;
    }

    // The bucket each new position was listed in; a later list wins.
    std::vector<int> bucket_of_position(file_new, -1);
    // The lists are read even when they will not be used, because the checksum of the map follows
    // them in the stream. Positions out of range are ignored.
    for (int32_t bucket = 0; bucket < nUBuckets; bucket++) {
        int32_t num_entries = 0;
        s >> num_entries;
        for (int32_t n = 0; n < num_entries; n++) {
            int32_t entry_index = 0;
            s >> entry_index;
            // Only one bucket is remembered per entry: one that was listed in buckets 3 and 9
            // comes back with a single reference, in bucket 9.
            if (entry_index >= 0 && entry_index < file_new) bucket_of_position[entry_index] = bucket;
        }
    }

    uint256 supplied_asmap_checksum;
    // Without a map both sides leave the checksum at its default, so a file written without one
    // matches a manager without one.
    if (!m_asmap.empty()) supplied_asmap_checksum = SerializeHash(m_asmap);
    uint256 serialized_asmap_checksum;
    if (format >= V2_ASMAP) s >> serialized_asmap_checksum;
    const bool restore_bucketing = format >= V2_ASMAP && nUBuckets == ADDRMAN_NEW_BUCKET_COUNT &&
                                   serialized_asmap_checksum == supplied_asmap_checksum;

    for (int n = 0; n < file_new; n++) {
        const int nId = id_of_position[n];
        if (nId < 0) continue;
        CAddrInfo& info = InfoOf(nId);
        if (restore_bucketing) {
            // An entry found in no list has -1 here and is tried in bucket 0.
            const int bucket = std::max(bucket_of_position[n], 0);
            const int bucket_position = info.GetBucketPosition(nKey, true, bucket);
            if (vvNew[bucket][bucket_position] == -1 && info.nRefCount < ADDRMAN_NEW_BUCKETS_PER_ADDRESS) {
                info.nRefCount++;
                vvNew[bucket][bucket_position] = nId;
                continue;
            }
        }
        // Stored positions unusable (other bucket count or map, or the slot
        // is taken): place the entry as its own source would.
        LogPrint(BCLog::ADDRMAN, "Bucketing method was updated, re-bucketing addrman entries from disk\n");
        const int bucket = info.GetNewBucket(nKey, m_asmap);
        const int bucket_position = info.GetBucketPosition(nKey, true, bucket);
        // If this slot is taken too, the entry keeps a reference count of 0 and is collected
        // below. No entry already placed is evicted.
        if (vvNew[bucket][bucket_position] == -1) {
            vvNew[bucket][bucket_position] = nId;
            info.nRefCount++;
        }
    }

    // New entries that found no slot are lost.
    std::vector<int> unplaced;
    mapInfo.ForEach([&](int nId, const CAddrInfo& info) {
        // Ids are collected first and deleted afterwards, because Delete changes mapInfo, which
        // ForEach is still walking. Delete also lowers nNew, so the count ends up right.
        if (!info.fInTried && info.nRefCount == 0) unplaced.push_back(nId);
    });
    for (const int nId : unplaced) Delete(nId);
    nLostNew += static_cast<int>(unplaced.size());
    if (nLostNew + nLostTried > 0) {
        LogPrint(BCLog::ADDRMAN, "addrman lost %i new and %i tried addresses due to collisions\n", nLostNew,
                 nLostTried);
    }
}

// The streams the manager is written to and read from: files (through the
// checksumming reader) and memory.
template void CAddrMan::Serialize(CAutoFile&) const;
// The template bodies are in this file, so other files can use only the stream types instantiated
// here; a further one needs its own line or the program will not link.
template void CAddrMan::Serialize(CDataStream&) const;
template void CAddrMan::Serialize(CHashWriter&) const;
template void CAddrMan::Unserialize(CDataStream&);
// DeserializeDB wraps its stream in a CHashVerifier, so reading from a file or from memory through
// it arrives here with these two types.
template void CAddrMan::Unserialize(CHashVerifier<CAutoFile>&);
template void CAddrMan::Unserialize(CHashVerifier<CDataStream>&);
