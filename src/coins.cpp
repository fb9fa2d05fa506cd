#include <coins.h>

#include <logging.h>
#include <random.h>

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>
#include <variant>

const Coin coinEmpty;

// ---------------------------------------------------------------------------
// Views

SaltedOutpointHasher::SaltedOutpointHasher()
    : k0(GetRand(std::numeric_limits<uint64_t>::max())),
      k1(GetRand(std::numeric_limits<uint64_t>::max()))
{
}

bool CCoinsView::GetCoin(const COutPoint&, Coin&) const { return false; }

bool CCoinsView::HaveCoin(const OutputIndex& index) const
{
    if (const mw::Hash* output_id = std::get_if<mw::Hash>(&index)) {
        const mw::ICoinsView::Ptr zode = GetZODEView();
        return zode != nullptr && zode->GetUTXO(*output_id) != nullptr;
    }
    Coin coin;
    return GetCoin(std::get<COutPoint>(index), coin);
}

uint256 CCoinsView::GetBestBlock() const { return uint256(); }
std::vector<uint256> CCoinsView::GetHeadBlocks() const { return {}; }
bool CCoinsView::BatchWrite(CCoinsMap&, const uint256&, const mw::CoinsViewCache::Ptr&) { return false; }
std::unique_ptr<CCoinsViewCursor> CCoinsView::Cursor() const { return nullptr; }
mw::ICoinsView::Ptr CCoinsView::GetZODEView() const { return nullptr; }
bool CCoinsView::GetZODECoin(const mw::Hash&, Output&) const { return false; }

bool CCoinsViewBacked::GetCoin(const COutPoint& outpoint, Coin& coin) const { return base->GetCoin(outpoint, coin); }
bool CCoinsViewBacked::HaveCoin(const OutputIndex& index) const { return base->HaveCoin(index); }
uint256 CCoinsViewBacked::GetBestBlock() const { return base->GetBestBlock(); }
std::vector<uint256> CCoinsViewBacked::GetHeadBlocks() const { return base->GetHeadBlocks(); }
bool CCoinsViewBacked::BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const mw::CoinsViewCache::Ptr& derivedView)
{
    return base->BatchWrite(mapCoins, hashBlock, derivedView);
}
std::unique_ptr<CCoinsViewCursor> CCoinsViewBacked::Cursor() const { return base->Cursor(); }
size_t CCoinsViewBacked::EstimateSize() const { return base->EstimateSize(); }
mw::ICoinsView::Ptr CCoinsViewBacked::GetZODEView() const { return base->GetZODEView(); }
bool CCoinsViewBacked::GetZODECoin(const mw::Hash& output_id, Output& output) const
{
    return base->GetZODECoin(output_id, output);
}
void CCoinsViewBacked::SetBackend(CCoinsView& viewIn) { base = &viewIn; }

// ---------------------------------------------------------------------------
// The cache

namespace {
mw::CoinsViewCache::Ptr MakeZODECache(const CCoinsView& backend)
{
    mw::ICoinsView::Ptr zode_base = backend.GetZODEView();
    if (!zode_base) return nullptr;
    return std::make_shared<mw::CoinsViewCache>(std::move(zode_base));
}
}  // namespace

CCoinsViewCache::CCoinsViewCache(CCoinsView* baseIn)
    : CCoinsViewBacked(baseIn), zode_view(MakeZODECache(*baseIn))
{
}

void CCoinsViewCache::SetBackend(CCoinsView& viewIn)
{
    CCoinsViewBacked::SetBackend(viewIn);
    zode_view = MakeZODECache(viewIn);
}

CCoinsMap::iterator CCoinsViewCache::FetchCoin(const COutPoint& outpoint) const
{
    CCoinsMap::iterator it = cacheCoins.find(outpoint);
    if (it != cacheCoins.end()) return it;
    Coin tmp;
    if (!base->GetCoin(outpoint, tmp)) return cacheCoins.end();
    CCoinsMap::iterator ret = cacheCoins.emplace(outpoint, CCoinsCacheEntry(std::move(tmp))).first;
    if (ret->second.coin.IsSpent()) {
        // The parent holds only an empty entry: it has no unspent coin here.
        ret->second.flags = CCoinsCacheEntry::FRESH;
    }
    cachedCoinsUsage += ret->second.coin.DynamicMemoryUsage();
    return ret;
}

bool CCoinsViewCache::GetCoin(const COutPoint& outpoint, Coin& coin) const
{
    CCoinsMap::const_iterator it = FetchCoin(outpoint);
    if (it == cacheCoins.end()) return false;
    coin = it->second.coin;
    return !coin.IsSpent();
}

bool CCoinsViewCache::HaveCoin(const OutputIndex& index) const
{
    if (const mw::Hash* output_id = std::get_if<mw::Hash>(&index)) {
        if (zode_view) {
            if (zode_view->HasCoinInCache(*output_id)) return true;
            if (zode_view->HasSpendInCache(*output_id)) return false;
        }
        return base->HaveCoin(index);
    }
    CCoinsMap::const_iterator it = FetchCoin(std::get<COutPoint>(index));
    return it != cacheCoins.end() && !it->second.coin.IsSpent();
}

bool CCoinsViewCache::GetZODECoin(const mw::Hash& output_id, Output& output) const
{
    if (zode_view) {
        if (zode_view->HasCoinInCache(output_id)) {
            const UTXO::CPtr utxo = zode_view->GetUTXO(output_id);
            CHECK_NONFATAL(utxo != nullptr);
            output = utxo->GetOutput();
            return true;
        }
        if (zode_view->HasSpendInCache(output_id)) return false;
    }
    return base->GetZODECoin(output_id, output);
}

mw::ICoinsView::Ptr CCoinsViewCache::GetZODEView() const { return zode_view; }

bool CCoinsViewCache::HaveCoinInCache(const OutputIndex& index) const
{
    const COutPoint* outpoint = std::get_if<COutPoint>(&index);
    if (outpoint == nullptr) return false;
    CCoinsMap::const_iterator it = cacheCoins.find(*outpoint);
    return it != cacheCoins.end() && !it->second.coin.IsSpent();
}

const Coin& CCoinsViewCache::AccessCoin(const COutPoint& outpoint) const
{
    CCoinsMap::const_iterator it = FetchCoin(outpoint);
    if (it == cacheCoins.end()) return coinEmpty;
    return it->second.coin;
}

uint256 CCoinsViewCache::GetBestBlock() const
{
    if (hashBlock.IsNull()) hashBlock = base->GetBestBlock();
    return hashBlock;
}

void CCoinsViewCache::SetBestBlock(const uint256& hashBlockIn) { hashBlock = hashBlockIn; }

std::unique_ptr<CCoinsViewCursor> CCoinsViewCache::Cursor() const
{
    throw std::logic_error("CCoinsViewCache cursor iteration not supported.");
}

void CCoinsViewCache::AddCoin(const COutPoint& outpoint, Coin&& coin, bool possible_overwrite)
{
    CHECK_NONFATAL(!coin.IsSpent());
    // No spend of such a script can succeed; keeping it would only cost
    // memory and storage.
    if (coin.out.scriptPubKey.IsUnspendable()) return;

    auto [it, inserted] = cacheCoins.try_emplace(outpoint);
    bool fresh = false;
    if (!possible_overwrite) {
        if (!it->second.coin.IsSpent()) {
            throw std::logic_error("Attempted to overwrite an unspent coin (when possible_overwrite is false)");
        }
        // A spent entry that is not DIRTY tells the parent nothing, so the
        // parent has no unspent coin here either. A DIRTY spent entry is a
        // spend the parent must still learn: it may hold the coin unspent.
        fresh = !(it->second.flags & CCoinsCacheEntry::DIRTY);
    }
    if (!inserted) cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
    it->second.coin = std::move(coin);
    it->second.flags |= CCoinsCacheEntry::DIRTY | (fresh ? CCoinsCacheEntry::FRESH : 0);
    cachedCoinsUsage += it->second.coin.DynamicMemoryUsage();
}

bool CCoinsViewCache::SpendCoin(const COutPoint& outpoint, Coin* moveout)
{
    CCoinsMap::iterator it = FetchCoin(outpoint);
    if (it == cacheCoins.end()) return false;
    cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
    if (moveout) *moveout = std::move(it->second.coin);
    if (it->second.flags & CCoinsCacheEntry::FRESH) {
        cacheCoins.erase(it);
    } else {
        it->second.flags |= CCoinsCacheEntry::DIRTY;
        it->second.coin.Clear();
    }
    return true;
}

void CCoinsViewCache::Uncache(const OutputIndex& index)
{
    const COutPoint* outpoint = std::get_if<COutPoint>(&index);
    if (outpoint == nullptr) return;
    CCoinsMap::iterator it = cacheCoins.find(*outpoint);
    if (it != cacheCoins.end() && it->second.flags == 0) {
        cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
        cacheCoins.erase(it);
    }
}

bool CCoinsViewCache::BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlockIn, const mw::CoinsViewCache::Ptr& derivedView)
{
    for (CCoinsMap::iterator it = mapCoins.begin(); it != mapCoins.end(); it = mapCoins.erase(it)) {
        // Clean entries hold nothing the parent does not already know.
        if (!(it->second.flags & CCoinsCacheEntry::DIRTY)) continue;
        const bool child_fresh = (it->second.flags & CCoinsCacheEntry::FRESH) != 0;

        CCoinsMap::iterator itUs = cacheCoins.find(it->first);
        if (itUs == cacheCoins.end()) {
            // A coin created and spent in the child never reaches us.
            if (child_fresh && it->second.coin.IsSpent()) continue;
            CCoinsCacheEntry& entry = cacheCoins[it->first];
            entry.coin = std::move(it->second.coin);
            cachedCoinsUsage += entry.coin.DynamicMemoryUsage();
            entry.flags = CCoinsCacheEntry::DIRTY | (child_fresh ? CCoinsCacheEntry::FRESH : 0);
            continue;
        }

        // The child believed we had no unspent coin here: its state and
        // ours disagree, which no valid sequence of operations produces.
        if (child_fresh && !itUs->second.coin.IsSpent()) {
            throw std::logic_error("FRESH flag misapplied to coin that exists in parent cache");
        }
        if ((itUs->second.flags & CCoinsCacheEntry::FRESH) && it->second.coin.IsSpent()) {
            // Our parent never saw this coin: its spend needs no record.
            cachedCoinsUsage -= itUs->second.coin.DynamicMemoryUsage();
            cacheCoins.erase(itUs);
        } else {
            // FRESH is never added here: the parent may have learnt of the
            // coin since our entry was made.
            cachedCoinsUsage -= itUs->second.coin.DynamicMemoryUsage();
            itUs->second.coin = std::move(it->second.coin);
            cachedCoinsUsage += itUs->second.coin.DynamicMemoryUsage();
            itUs->second.flags |= CCoinsCacheEntry::DIRTY;
        }
    }
    // Between caches the extension-block flush writes nothing to the
    // database, so it gets no batch.
    if (derivedView) derivedView->Flush(std::unique_ptr<mw::DBBatch>());
    hashBlock = hashBlockIn;
    return true;
}

bool CCoinsViewCache::Flush()
{
    bool ok = false;
    try {
        ok = base->BatchWrite(cacheCoins, hashBlock, zode_view);
    } catch (...) {
        // The backend consumed part of the map before it failed; recount what
        // is left so the memory figure stays exact.
        cachedCoinsUsage = 0;
        for (const auto& entry : cacheCoins) cachedCoinsUsage += entry.second.coin.DynamicMemoryUsage();
        throw;
    }
    cacheCoins.clear();
    cachedCoinsUsage = 0;
    return ok;
}

unsigned int CCoinsViewCache::GetCacheSize() const { return cacheCoins.size(); }

size_t CCoinsViewCache::DynamicMemoryUsage() const
{
    // A map node (key, entry and the node's link and cached hash) rounds to
    // 128 bytes; the bucket array holds one 8-byte pointer per bucket.
    return 128 * cacheCoins.size() + HeapBlockUsage(8 * cacheCoins.bucket_count()) + cachedCoinsUsage;
}

bool CCoinsViewCache::HaveInputs(const CTransaction& tx) const
{
    if (tx.IsCoinBase()) return true;
    for (const CTxInput& input : tx.GetInputs()) {
        if (!HaveCoin(input.GetIndex())) return false;
    }
    return true;
}

void CCoinsViewCache::ReallocateCache()
{
    // Clearing a map keeps its bucket array; only a new map gives it back.
    CHECK_NONFATAL(cacheCoins.empty());
    CCoinsMap fresh_map;
    cacheCoins.swap(fresh_map);
}

// ---------------------------------------------------------------------------
// Free functions

void AddCoins(CCoinsViewCache& cache, const CTransaction& tx, int nHeight, bool check_for_overwrite, bool is_hogex)
{
    const bool fCoinbase = tx.IsCoinBase();
    const uint256& txid = tx.GetHash();
    for (size_t i = 0; i < tx.vout.size(); ++i) {
        const COutPoint outpoint(txid, i);
        const bool overwrite = check_for_overwrite ? cache.HaveCoin(outpoint) : fCoinbase;
        // Output 0 of an integrating transaction holds the extension block's
        // funds; every later output pays a peg-out.
        const bool pegout = is_hogex && i > 0;
        cache.AddCoin(outpoint, Coin(tx.vout[i], nHeight, fCoinbase, pegout), overwrite);
    }
}

const Coin& AccessByTxid(const CCoinsViewCache& view, const uint256& txid)
{
    COutPoint iter(txid, 0);
    while (iter.n < MAX_OUTPUTS_PER_BLOCK) {
        const Coin& alternate = view.AccessCoin(iter);
        if (!alternate.IsSpent()) return alternate;
        ++iter.n;
    }
    return coinEmpty;
}

bool CCoinsViewErrorCatcher::GetCoin(const COutPoint& outpoint, Coin& coin) const
{
    try {
        return CCoinsViewBacked::GetCoin(outpoint, coin);
    } catch (const std::runtime_error& e) {
        for (const auto& f : m_err_callbacks) f();
        LogPrintf("Error reading from database: %s\n", e.what());
        // Going on would risk a view that lost coins, and with it a chain
        // state that differs from the network's. Stop at once.
        std::abort();
    }
}
