// Unspent outputs: the coin record and the smallest coin view the
// consensus checks need (a backing view and a cache in front of it).
//
// Thread safety: a coin view is not safe for concurrent use; its owner keeps
// other threads away for the whole of a call. Coins are plain values.
#ifndef QRV_COINS_H_
#define QRV_COINS_H_

#include <compressor.h>
#include <consensus/consensus.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/Output.h>
#include <primitives/transaction.h>
#include <serialize.h>

#include <cassert>
#include <cstdint>
#include <map>

/**
 * A UTXO entry.
 *
 * Serialized format:
 * - VARINT((coinbase ? 1 : 0) | (height << 1) | (pegout ? 1 << 31 : 0))
 * - the non-spent CTxOut (via TxOutCompression)
 */
class Coin
{
public:
    //! unspent transaction output
    CTxOut out;

    //! whether containing transaction was a coinbase
    unsigned int fCoinBase : 1;

    //! at which height this containing transaction was included in the active block chain
    uint32_t nHeight : 31;

    //! whether the output was created by an extension-block peg-out
    bool fPegout{false};

    //! construct a Coin from a CTxOut and height/coinbase information.
    Coin(CTxOut&& outIn, int nHeightIn, bool fCoinBaseIn, bool fPegoutIn = false)
        : out(std::move(outIn)), fCoinBase(fCoinBaseIn), nHeight(nHeightIn), fPegout(fPegoutIn) {}
    Coin(const CTxOut& outIn, int nHeightIn, bool fCoinBaseIn, bool fPegoutIn = false)
        : out(outIn), fCoinBase(fCoinBaseIn), nHeight(nHeightIn), fPegout(fPegoutIn) {}

    void Clear()
    {
        out.SetNull();
        fCoinBase = false;
        nHeight = 0;
        fPegout = false;
    }

    //! empty constructor
    Coin() : fCoinBase(false), nHeight(0), fPegout(false) {}

    bool IsCoinBase() const { return fCoinBase; }
    bool IsPegout() const { return fPegout; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        assert(!IsSpent());
        uint32_t code = (uint32_t(nHeight) << 1) | uint32_t(fCoinBase) | (fPegout ? (uint32_t{1} << 31) : 0);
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

    bool IsSpent() const { return out.IsNull(); }
};

/** The empty coin: spent, height 0, no flags. Returned for an outpoint
 *  that has no coin. */
extern const Coin coinEmpty;

/** Abstract view on the open txout dataset. */
class CCoinsView
{
public:
    /** Retrieve the Coin (unspent transaction output) for a given outpoint.
     *  Returns true only when an unspent coin was found, which is returned in coin.
     *  When false is returned, coin's value is unspecified.
     */
    virtual bool GetCoin(const COutPoint& outpoint, Coin& coin) const;

    /** The unspent extension-block output with id `output_id`, copied into
     *  `output`; false when there is none. */
    virtual bool GetZODECoin(const mw::Hash& output_id, Output& output) const;

    virtual ~CCoinsView() = default;
};

/** CCoinsView that adds a memory cache for transactions to another CCoinsView */
class CCoinsViewCache : public CCoinsView
{
public:
    explicit CCoinsViewCache(CCoinsView* baseIn) : base(baseIn) {}

    CCoinsViewCache(const CCoinsViewCache&) = delete;
    CCoinsViewCache& operator=(const CCoinsViewCache&) = delete;

    bool GetCoin(const COutPoint& outpoint, Coin& coin) const override;
    bool GetZODECoin(const mw::Hash& output_id, Output& output) const override;

    bool HaveCoin(const COutPoint& outpoint) const;

    /** A reference to the coin of `outpoint`, fetched from the backing view
     *  when needed; coinEmpty when there is none. The reference is valid
     *  until the cache next changes. */
    const Coin& AccessCoin(const COutPoint& output) const;

    /** Adds a coin; with `possible_overwrite` false an unspent coin must
     *  not already be there. */
    void AddCoin(const COutPoint& outpoint, Coin&& coin, bool possible_overwrite);

    /** Records an unspent extension-block output in this cache. */
    void AddZODECoin(const Output& output);

    /** Whether every input of `tx`, transparent outpoints and extension-block
     *  output ids alike, is present and unspent; true for a coinbase. */
    bool HaveInputs(const CTransaction& tx) const;

private:
    CCoinsView* base;
    mutable std::map<COutPoint, Coin> cacheCoins;
    std::map<mw::Hash, Output> cacheZODECoins;
};

/** The first unspent coin among the outputs of `txid`, else coinEmpty. */
const Coin& AccessByTxid(const CCoinsViewCache& cache, const uint256& txid);

/** Bound on the outputs one transaction in a block can have: an empty
 *  output weighs 4 x 9 bytes. */
static const uint64_t MIN_TRANSACTION_OUTPUT_WEIGHT = WITNESS_SCALE_FACTOR * 9;
static const uint64_t MAX_OUTPUTS_PER_BLOCK = MAX_BLOCK_WEIGHT / MIN_TRANSACTION_OUTPUT_WEIGHT;

#endif  // QRV_COINS_H_
