// Unspent outputs: the coin record, the cache entry and its flags, and the
// stack of coin views that validation reads and writes through.
//
// Views are stacked: a store at the bottom, over it any number of in-memory
// caches (CCoinsViewCache), each flushing its changes into the view below.
// Transparent coins are looked up by outpoint; extension-block outputs by
// their 32-byte output id, through an extension-block coin cache that every
// transparent cache carries and flushes along with its own entries.
//
// Thread safety: a coin view is not safe for concurrent use, reads included
// (a read may pull a coin into a cache); its owner keeps other threads away
// for the whole of a call. Coins are plain values. The only state shared
// between views is the read-only `coinEmpty`.
#ifndef QRV_COINS_H_
#define QRV_COINS_H_

#include <compressor.h>
#include <consensus/consensus.h>
#include <crypto/siphash.h>
#include <mw/interfaces/db_interface.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/Output.h>
#include <mw/node/CoinsView.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <uint256.h>
#include <util/check.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

/** The memory a heap block of `bytes` bytes is counted as: the request plus
 *  the allocator's overhead, in its 16-byte steps; nothing for no block. */
constexpr size_t HeapBlockUsage(size_t bytes)
{
    return bytes == 0 ? 0 : ((bytes + 31) >> 4) << 4;
}

/**
 * A transparent output that is unspent, with what validation needs to know
 * about it: the height of the block that created it, and whether a coinbase
 * or a block's integrating transaction (as a peg-out) paid it.
 *
 * Stored form (the chain-state database and the snapshot file):
 * - VARINT(code): bit 0 the coinbase flag, bits 1-30 the height, bit 31 the
 *   peg-out flag;
 * - VARINT(CompressAmount(value));
 * - the script in its compressed form.
 */
class Coin
{
public:
    //! The output; a null output (value -1, empty script) marks a spent coin.
    CTxOut out;

    //! Whether a coinbase transaction created the output.
    unsigned int fCoinBase : 1;

    //! Height of the block that created the output.
    uint32_t nHeight : 31;

    //! Whether the output is a peg-out: an output of a block's integrating
    //! transaction at an index other than 0.
    bool fPegout{false};

    Coin(CTxOut&& outIn, int nHeightIn, bool fCoinBaseIn, bool fPegoutIn = false)
        : out(std::move(outIn)), fCoinBase(fCoinBaseIn), nHeight(nHeightIn), fPegout(fPegoutIn) {}
    Coin(const CTxOut& outIn, int nHeightIn, bool fCoinBaseIn, bool fPegoutIn = false)
        : out(outIn), fCoinBase(fCoinBaseIn), nHeight(nHeightIn), fPegout(fPegoutIn) {}

    //! A spent coin.
    Coin() : fCoinBase(false), nHeight(0), fPegout(false) {}

    //! Marks the coin spent and releases the script's memory.
    void Clear()
    {
        out.SetNull();
        fCoinBase = false;
        nHeight = 0;
        fPegout = false;
    }

    bool IsCoinBase() const { return fCoinBase; }
    bool IsPegout() const { return fPegout; }
    bool IsSpent() const { return out.IsNull(); }

    //! Heap memory held by the coin: that of its script, when the script is
    //! too long to be kept inline.
    size_t DynamicMemoryUsage() const { return HeapBlockUsage(out.scriptPubKey.allocated_memory()); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // A spent coin has no stored form: its null amount would be written
        // as an amount and read back as a coin.
        CHECK_NONFATAL(!IsSpent());
        const uint32_t code = uint32_t{nHeight} * 2 + uint32_t{fCoinBase} + (fPegout ? (uint32_t{1} << 31) : 0);
        ::Serialize(s, VARINT(code));
        ::Serialize(s, Using<TxOutCompression>(out));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        uint32_t code = 0;
        ::Unserialize(s, VARINT(code));
        nHeight = (code >> 1) & 0x3fffffff;
        fCoinBase = code & 1;
        fPegout = (code >> 31) & 1;
        ::Unserialize(s, Using<TxOutCompression>(out));
    }
};

/** The spent coin, returned by reference where a lookup finds nothing. */
extern const Coin coinEmpty;

/** Hashes outpoints with keys drawn at random for each map, so that an
 *  attacker cannot choose outpoints that collide in a node's caches, and
 *  bucket order differs between maps and processes. */
class SaltedOutpointHasher
{
public:
    SaltedOutpointHasher();

    size_t operator()(const COutPoint& id) const noexcept
    {
        return static_cast<size_t>(SipHashUint256Extra(k0, k1, id.hash, id.n));
    }

private:
    // Not const: swapping two maps swaps their hashers.
    uint64_t k0;
    uint64_t k1;
};

/** A cached coin with the flags that say how it relates to the view below. */
struct CCoinsCacheEntry {
    Coin coin;
    unsigned char flags{0};

    enum Flags : unsigned char {
        //! The entry may differ from the parent view: written down on flush.
        DIRTY = (1 << 0),
        //! The parent view has no unspent coin for this outpoint, so a spend
        //! of this entry may simply drop it.
        FRESH = (1 << 1),
    };

    CCoinsCacheEntry() = default;
    explicit CCoinsCacheEntry(Coin&& coinIn) : coin(std::move(coinIn)) {}
};

using CCoinsMap = std::unordered_map<COutPoint, CCoinsCacheEntry, SaltedOutpointHasher>;

/** Iterates over the coins of a store. Only a store implements it. */
class CCoinsViewCursor
{
public:
    explicit CCoinsViewCursor(const uint256& hashBlockIn) : hashBlock(hashBlockIn) {}
    virtual ~CCoinsViewCursor() = default;

    virtual bool GetKey(COutPoint& key) const = 0;
    virtual bool GetValue(Coin& coin) const = 0;
    //! The stored size of the current value.
    virtual unsigned int GetValueSize() const = 0;
    virtual bool Valid() const = 0;
    virtual void Next() = 0;

    //! The best block of the view when the cursor was made.
    const uint256& GetBestBlock() const { return hashBlock; }

private:
    uint256 hashBlock;
};

/** A view of the unspent outputs. Every operation has a default answer: an
 *  empty view. */
class CCoinsView
{
public:
    /** The coin of `outpoint` into `coin`; true only for an unspent coin (the
     *  content of `coin` is unspecified otherwise). */
    virtual bool GetCoin(const COutPoint& outpoint, Coin& coin) const;

    /** Whether the output is present and unspent: a transparent outpoint or
     *  an extension-block output id. */
    virtual bool HaveCoin(const OutputIndex& index) const;

    /** The block up to which the view is complete; zero when unknown. */
    virtual uint256 GetBestBlock() const;

    /** The blocks of an interrupted flush, as a store records them; empty
     *  for a consistent view. */
    virtual std::vector<uint256> GetHeadBlocks() const;

    /** Takes the changes of a child cache: `mapCoins` (emptied as it is
     *  consumed), the child's best block and its extension-block cache. */
    virtual bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const mw::CoinsViewCache::Ptr& derivedView);

    /** A cursor over the view's coins, or null when the view has none. */
    virtual std::unique_ptr<CCoinsViewCursor> Cursor() const;

    virtual ~CCoinsView() = default;

    /** An estimate of the stored size in bytes. */
    virtual size_t EstimateSize() const { return 0; }

    /** The extension-block coin view under this view; null when there is
     *  none. */
    virtual mw::ICoinsView::Ptr GetZODEView() const;

    /** The unspent extension-block output with id `output_id`, copied into
     *  `output`; false when there is none. */
    virtual bool GetZODECoin(const mw::Hash& output_id, Output& output) const;
};

/** A view that forwards every operation to another view. */
class CCoinsViewBacked : public CCoinsView
{
public:
    /** `viewIn` is not owned and must outlive this view. */
    explicit CCoinsViewBacked(CCoinsView* viewIn) : base(viewIn) {}

    bool GetCoin(const COutPoint& outpoint, Coin& coin) const override;
    bool HaveCoin(const OutputIndex& index) const override;
    uint256 GetBestBlock() const override;
    std::vector<uint256> GetHeadBlocks() const override;
    bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const mw::CoinsViewCache::Ptr& derivedView) override;
    std::unique_ptr<CCoinsViewCursor> Cursor() const override;
    size_t EstimateSize() const override;
    mw::ICoinsView::Ptr GetZODEView() const override;
    bool GetZODECoin(const mw::Hash& output_id, Output& output) const override;

    /** Replaces the view forwarded to. */
    virtual void SetBackend(CCoinsView& viewIn);

protected:
    CCoinsView* base;
};

/** An in-memory cache of changes over another view. */
class CCoinsViewCache : public CCoinsViewBacked
{
public:
    /** An empty cache over `baseIn` (not owned, must outlive the cache). */
    explicit CCoinsViewCache(CCoinsView* baseIn);

    CCoinsViewCache(const CCoinsViewCache&) = delete;
    CCoinsViewCache& operator=(const CCoinsViewCache&) = delete;

    bool GetCoin(const COutPoint& outpoint, Coin& coin) const override;
    bool HaveCoin(const OutputIndex& index) const override;
    uint256 GetBestBlock() const override;
    void SetBestBlock(const uint256& hashBlock);
    bool BatchWrite(CCoinsMap& mapCoins, const uint256& hashBlock, const mw::CoinsViewCache::Ptr& derivedView) override;
    /** Throws std::logic_error: a cache has no cursor of its own. */
    std::unique_ptr<CCoinsViewCursor> Cursor() const override;
    mw::ICoinsView::Ptr GetZODEView() const override;
    bool GetZODECoin(const mw::Hash& output_id, Output& output) const override;

    /** Replaces the backend and builds a new extension-block cache over the
     *  new backend's extension-block view; changes pending in the old one are
     *  dropped. The transparent entries stay. */
    void SetBackend(CCoinsView& viewIn) override;

    /** This cache's extension-block cache, through which validation applies
     *  a block's extension-block changes; null when the backend has no
     *  extension-block view. */
    const mw::CoinsViewCache::Ptr& GetZODECacheView() const { return zode_view; }

    /** Whether this cache holds an unspent coin for the outpoint, without
     *  asking the backend; false for an extension-block output id. */
    bool HaveCoinInCache(const OutputIndex& index) const;

    /** The coin of `outpoint`, fetched from the backend when needed, or
     *  coinEmpty. The reference is valid until the entry changes or goes. */
    const Coin& AccessCoin(const COutPoint& outpoint) const;

    /** Adds an unspent coin. An unspendable script is not cached at all.
     *  Without `possible_overwrite` there must be no unspent coin there
     *  already (std::logic_error, with nothing changed). */
    void AddCoin(const COutPoint& outpoint, Coin&& coin, bool possible_overwrite);

    /** Spends the coin of `outpoint`, moving it into `moveout` when given;
     *  false when there is no entry for it anywhere. */
    bool SpendCoin(const COutPoint& outpoint, Coin* moveout = nullptr);

    /** Drops the entry of an outpoint when it holds no change; anything else
     *  is left alone. */
    void Uncache(const OutputIndex& index);

    /** Writes every change into the backend and empties the cache (the best
     *  block stays). Returns the backend's answer. */
    bool Flush();

    /** Number of entries, spent ones included. */
    unsigned int GetCacheSize() const;

    /** Memory used by the transparent entries, from counts kept as they
     *  change; the extension-block cache is not counted. */
    size_t DynamicMemoryUsage() const;

    /** Whether every input of `tx`, transparent and extension-block alike,
     *  is present and unspent; true for a coinbase. */
    bool HaveInputs(const CTransaction& tx) const;

    /** Builds the empty map anew with a fresh salt, returning the memory of
     *  its bucket array. The cache must be empty. */
    void ReallocateCache();

protected:
    //! The block up to which this view is complete; zero until set or read.
    mutable uint256 hashBlock;
    mutable CCoinsMap cacheCoins;
    //! Sum of DynamicMemoryUsage() of the coins in cacheCoins.
    mutable size_t cachedCoinsUsage{0};
    mw::CoinsViewCache::Ptr zode_view;

private:
    //! The entry of `outpoint`, pulled in from the backend when needed;
    //! cacheCoins.end() when the backend has none.
    CCoinsMap::iterator FetchCoin(const COutPoint& outpoint) const;
};

/** Adds a coin for every output of `tx` at height `nHeight`. With
 *  `is_hogex` (the caller knows `tx` is a block's integrating transaction
 *  by its place in the block: the last one of a block with an extension
 *  block) its outputs after the first become peg-out coins; the mark the
 *  transaction carries is in no id and is not read. With
 *  `check_for_overwrite` an existing unspent coin may be replaced only where
 *  the cache has one; without it only a coinbase may replace one. */
void AddCoins(CCoinsViewCache& cache, const CTransaction& tx, int nHeight, bool check_for_overwrite,
              bool is_hogex = false);

/** The first unspent coin among the outputs of `txid`, else coinEmpty. */
const Coin& AccessByTxid(const CCoinsViewCache& cache, const uint256& txid);

/** A view that stops the process at once when a read of its backend fails:
 *  going on with a view that lost a coin would be worse. */
class CCoinsViewErrorCatcher final : public CCoinsViewBacked
{
public:
    explicit CCoinsViewErrorCatcher(CCoinsView* view) : CCoinsViewBacked(view) {}

    /** Adds a callback run (in the order added) before the process stops. */
    void AddReadErrCallback(std::function<void()> f) { m_err_callbacks.emplace_back(std::move(f)); }

    bool GetCoin(const COutPoint& outpoint, Coin& coin) const override;

private:
    std::vector<std::function<void()>> m_err_callbacks;
};

/** Bound on the outputs one transaction in a block can have: an empty
 *  output weighs 4 x 9 bytes. */
static const uint64_t MIN_TRANSACTION_OUTPUT_WEIGHT = WITNESS_SCALE_FACTOR * 9;
static const uint64_t MAX_OUTPUTS_PER_BLOCK = MAX_BLOCK_WEIGHT / MIN_TRANSACTION_OUTPUT_WEIGHT;

#endif  // QRV_COINS_H_
