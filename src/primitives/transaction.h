// Transactions of the transparent chain: outpoints, inputs, outputs, the
// mutable and the immutable transaction with its optional extension-block
// part and integrating-transaction (HogEx) mark, and their one byte encoding.
//
// Thread safety: CTransaction is immutable (its identifiers included) and is
// shared read-only between threads through CTransactionRef. The other types
// are plain values owned by one thread while they change.
#ifndef QRV_PRIMITIVES_TRANSACTION_H_
#define QRV_PRIMITIVES_TRANSACTION_H_

#include <amount.h>
#include <script/script.h>
#include <serialize.h>
#include <uint256.h>
#include <zode/zode_models.h>

#include <cassert>
#include <cstdint>
#include <ios>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

/** Stream version flag: leave out the witness data of transactions. */
static const int SERIALIZE_TRANSACTION_NO_WITNESS = 0x40000000;

/** Stream version flag: leave out the extension-block data of transactions
 *  and blocks, and the integrating-transaction mark. */
static const int SERIALIZE_NO_ZODE = 0x20000000;

/** Flag bits of the extended transaction form. */
static constexpr uint8_t TX_FLAG_WITNESS = 0x01;
static constexpr uint8_t TX_FLAG_ZODE = 0x08;

/** An outpoint - a combination of a transaction hash and an index n into its vout */
class COutPoint
{
public:
    uint256 hash;
    uint32_t n;

    static constexpr uint32_t NULL_INDEX = std::numeric_limits<uint32_t>::max();

    COutPoint() : n(NULL_INDEX) {}
    COutPoint(const uint256& hashIn, uint32_t nIn) : hash(hashIn), n(nIn) {}

    SERIALIZE_METHODS(COutPoint, obj) { READWRITE(obj.hash, obj.n); }

    void SetNull()
    {
        hash.SetNull();
        n = NULL_INDEX;
    }
    bool IsNull() const { return (hash.IsNull() && n == NULL_INDEX); }

    friend bool operator<(const COutPoint& a, const COutPoint& b)
    {
        int cmp = a.hash.Compare(b.hash);
        return cmp < 0 || (cmp == 0 && a.n < b.n);
    }

    friend bool operator==(const COutPoint& a, const COutPoint& b)
    {
        return (a.hash == b.hash && a.n == b.n);
    }

    friend bool operator!=(const COutPoint& a, const COutPoint& b) { return !(a == b); }

    std::string ToString() const;
};

/** An input of a transaction. It contains the location of the previous
 * transaction's output that it claims and a signature that matches the
 * output's public key.
 */
class CTxIn
{
public:
    COutPoint prevout;
    CScript scriptSig;
    uint32_t nSequence;
    CScriptWitness scriptWitness;  //!< Only serialized through CTransaction

    /** An input whose sequence is final waives the transaction's lock time. */
    static const uint32_t SEQUENCE_FINAL = 0xffffffff;

    /* Below flags apply in the context of BIP 68 */
    /** If this flag is set, CTxIn::nSequence is NOT interpreted as a
     * relative lock-time. */
    static const uint32_t SEQUENCE_LOCKTIME_DISABLE_FLAG = (1U << 31);

    /** If CTxIn::nSequence encodes a relative lock-time and this flag
     * is set, the relative lock-time has units of 512 seconds,
     * otherwise it specifies blocks with a granularity of 1. */
    static const uint32_t SEQUENCE_LOCKTIME_TYPE_FLAG = (1 << 22);

    /** If CTxIn::nSequence encodes a relative lock-time, this mask is
     * applied to extract that lock-time from the sequence field. */
    static const uint32_t SEQUENCE_LOCKTIME_MASK = 0x0000ffff;

    /** In order to use the same number of bits to encode roughly the
     * same wall-clock duration, and because blocks are naturally
     * limited to occur every 600s on average, the minimum granularity
     * for time-based relative lock-time is fixed at 512 seconds.
     * Converting from CTxIn::nSequence to seconds is performed by
     * multiplying by 512 = 2^9, or equivalently shifting up by
     * 9 bits. */
    static const int SEQUENCE_LOCKTIME_GRANULARITY = 9;

    CTxIn() { nSequence = SEQUENCE_FINAL; }

    explicit CTxIn(COutPoint prevoutIn, CScript scriptSigIn = CScript(), uint32_t nSequenceIn = SEQUENCE_FINAL);
    CTxIn(uint256 hashPrevTx, uint32_t nOut, CScript scriptSigIn = CScript(), uint32_t nSequenceIn = SEQUENCE_FINAL);

    SERIALIZE_METHODS(CTxIn, obj) { READWRITE(obj.prevout, obj.scriptSig, obj.nSequence); }

    friend bool operator==(const CTxIn& a, const CTxIn& b)
    {
        return (a.prevout == b.prevout && a.scriptSig == b.scriptSig && a.nSequence == b.nSequence);
    }

    friend bool operator!=(const CTxIn& a, const CTxIn& b) { return !(a == b); }

    std::string ToString() const;
};

/** An output of a transaction.  It contains the public key that the next input
 * must be able to sign with to claim it.
 */
class CTxOut
{
public:
    CAmount nValue;
    CScript scriptPubKey;

    CTxOut() { SetNull(); }

    CTxOut(const CAmount& nValueIn, CScript scriptPubKeyIn);

    SERIALIZE_METHODS(CTxOut, obj) { READWRITE(obj.nValue, obj.scriptPubKey); }

    void SetNull()
    {
        nValue = -1;
        scriptPubKey.clear();
    }

    bool IsNull() const { return (nValue == -1); }

    friend bool operator==(const CTxOut& a, const CTxOut& b)
    {
        return (a.nValue == b.nValue && a.scriptPubKey == b.scriptPubKey);
    }

    friend bool operator!=(const CTxOut& a, const CTxOut& b) { return !(a == b); }

    std::string ToString() const;
};

/** The index of an output of either kind: a transparent outpoint or the id
 *  of an extension-block output. */
typedef std::variant<COutPoint, mw::Hash> OutputIndex;

/** One input of either kind: a transparent input or the id of the
 *  extension-block output it spends. */
class CTxInput
{
public:
    CTxInput(const mw::Hash& output_id) : m_input(output_id) {}
    CTxInput(const CTxIn& txin) : m_input(txin) {}

    bool IsZODE() const { return std::holds_alternative<mw::Hash>(m_input); }

    OutputIndex GetIndex() const
    {
        if (IsZODE()) return OutputIndex(ToZODE());
        return OutputIndex(GetTxIn().prevout);
    }

    /** REQUIRES: IsZODE(). */
    const mw::Hash& ToZODE() const
    {
        assert(IsZODE());
        return std::get<mw::Hash>(m_input);
    }

    /** REQUIRES: !IsZODE(). */
    const CTxIn& GetTxIn() const
    {
        assert(!IsZODE());
        return std::get<CTxIn>(m_input);
    }

private:
    std::variant<CTxIn, mw::Hash> m_input;
};

/** One output of either kind: its index and, for a transparent output, the
 *  output itself. */
class CTxOutput
{
public:
    CTxOutput() = default;
    CTxOutput(const mw::Hash& output_id) : m_idx(output_id), m_txout(std::nullopt) {}
    CTxOutput(const OutputIndex& idx, const CTxOut& txout) : m_idx(idx), m_txout(txout) {}

    bool IsZODE() const { return std::holds_alternative<mw::Hash>(m_idx); }

    const OutputIndex& GetIndex() const noexcept { return m_idx; }

    /** REQUIRES: IsZODE(). */
    const mw::Hash& ToZODE() const
    {
        assert(IsZODE());
        return std::get<mw::Hash>(m_idx);
    }

    /** REQUIRES: !IsZODE() and a transparent output present. */
    const CTxOut& GetTxOut() const
    {
        assert(!IsZODE() && !!m_txout);
        return *m_txout;
    }

    /** REQUIRES: as GetTxOut(). */
    const CScript& GetScriptPubKey() const { return GetTxOut().scriptPubKey; }

private:
    OutputIndex m_idx;
    std::optional<CTxOut> m_txout;
};

struct CMutableTransaction;

/**
 * The one encoding of a transaction (integers little-endian):
 *
 * Basic form:
 * - int32_t nVersion
 * - std::vector<CTxIn> vin
 * - std::vector<CTxOut> vout
 * - uint32_t nLockTime
 *
 * Extended form, when any flag applies:
 * - int32_t nVersion
 * - unsigned char dummy = 0x00 (reads as an empty input list)
 * - unsigned char flags (!= 0)
 * - std::vector<CTxIn> vin
 * - std::vector<CTxOut> vout
 * - if (flags & 1): one witness stack per input
 * - if (flags & 8): the extension-block slot: 0x01 and the extension-block
 *   transaction, or 0x00 for an integrating transaction without one
 * - uint32_t nLockTime
 *
 * The stream's version word can leave out the witness data
 * (SERIALIZE_TRANSACTION_NO_WITNESS) and the extension-block data with the
 * HogEx mark (SERIALIZE_NO_ZODE).
 */
template <typename Stream, typename TxType>
inline void UnserializeTransaction(TxType& tx, Stream& s)
{
    const bool fAllowWitness = !(s.GetVersion() & SERIALIZE_TRANSACTION_NO_WITNESS);
    const bool fAllowZODE = !(s.GetVersion() & SERIALIZE_NO_ZODE);

    s >> tx.nVersion;
    unsigned char flags = 0;
    tx.vin.clear();
    tx.vout.clear();
    /* Try to read the vin. In case the dummy is there, this will be read as an empty vector. */
    s >> tx.vin;
    if (tx.vin.size() == 0 && fAllowWitness) {
        /* We read a dummy or an empty vin. */
        s >> flags;
        if (flags != 0) {
            s >> tx.vin;
            s >> tx.vout;
        }
    } else {
        /* We read a non-empty vin. Assume a normal vout follows. */
        s >> tx.vout;
    }
    if ((flags & TX_FLAG_WITNESS) && fAllowWitness) {
        /* The witness flag is present, and we support witnesses. */
        flags ^= TX_FLAG_WITNESS;
        for (size_t i = 0; i < tx.vin.size(); i++) {
            s >> tx.vin[i].scriptWitness.stack;
        }
        if (!tx.HasWitness()) {
            /* It's illegal to encode witnesses when all witness stacks are empty. */
            throw std::ios_base::failure("Superfluous witness record");
        }
    }
    if (flags & TX_FLAG_ZODE) {
        if (!fAllowZODE) {
            throw std::ios_base::failure("Unknown transaction optional data");
        }
        flags ^= TX_FLAG_ZODE;
        s >> WrapOptionalPtr(tx.zode_tx.m_transaction);
        if (tx.zode_tx.IsNull()) {
            // A flagged transaction without extension-block data is the
            // integrating transaction, which always pays at least one output.
            if (tx.vout.empty()) {
                throw std::ios_base::failure("Missing HogEx output");
            }
            tx.m_hogEx = true;
        }
    }
    if (flags) {
        /* Unknown flag in the serialization */
        throw std::ios_base::failure("Unknown transaction optional data");
    }
    s >> tx.nLockTime;
}

template <typename Stream, typename TxType>
inline void SerializeTransaction(const TxType& tx, Stream& s)
{
    const bool fAllowWitness = !(s.GetVersion() & SERIALIZE_TRANSACTION_NO_WITNESS);
    const bool fAllowZODE = !(s.GetVersion() & SERIALIZE_NO_ZODE);

    s << tx.nVersion;
    unsigned char flags = 0;
    // Consistency check
    if (fAllowWitness && tx.HasWitness()) {
        flags |= TX_FLAG_WITNESS;
    }
    if (fAllowZODE && (tx.m_hogEx || !tx.zode_tx.IsNull())) {
        flags |= TX_FLAG_ZODE;
    }
    if (flags) {
        /* Use extended format in case witnesses or extension data are to be serialized. */
        std::vector<CTxIn> vinDummy;
        s << vinDummy;
        s << flags;
    }
    s << tx.vin;
    s << tx.vout;
    if (flags & TX_FLAG_WITNESS) {
        for (size_t i = 0; i < tx.vin.size(); i++) {
            s << tx.vin[i].scriptWitness.stack;
        }
    }
    if (flags & TX_FLAG_ZODE) {
        s << WrapOptionalPtr(tx.zode_tx.m_transaction);
    }
    s << tx.nLockTime;
}

/** The basic transaction that is broadcasted on the network and contained in
 * blocks.  A transaction can contain multiple inputs and outputs.
 */
class CTransaction
{
public:
    // Default transaction version.
    static const int32_t CURRENT_VERSION = 2;

    // Changing the default transaction version requires a two step process: first
    // adapting relay policy by bumping MAX_STANDARD_VERSION, and then later date
    // bumping the default CURRENT_VERSION at which point both CURRENT_VERSION and
    // MAX_STANDARD_VERSION will be equal.
    static const int32_t MAX_STANDARD_VERSION = 2;

    // The local variables are made const to prevent unintended modification
    // without updating the cached hash value. However, CTransaction is not
    // actually immutable; deserialization and assignment are implemented,
    // and bypass the constness. This is safe, as they update the entire
    // structure, including the hash.
    const std::vector<CTxIn> vin;
    const std::vector<CTxOut> vout;
    const int32_t nVersion;
    const uint32_t nLockTime;
    const ZODE::Tx zode_tx;
    const bool m_hogEx;

private:
    /** Memory only. */
    const uint256 hash;
    const uint256 m_witness_hash;

    uint256 ComputeHash() const;
    uint256 ComputeWitnessHash() const;

public:
    /** Construct a CTransaction that qualifies as IsNull() */
    CTransaction();

    /** Convert a CMutableTransaction into a CTransaction. */
    explicit CTransaction(const CMutableTransaction& tx);
    CTransaction(CMutableTransaction&& tx);

    template <typename Stream>
    inline void Serialize(Stream& s) const
    {
        SerializeTransaction(*this, s);
    }

    /** This deserializing constructor is provided instead of an Unserialize method.
     *  Unserialize is not possible, since it would require overwriting const fields. */
    template <typename Stream>
    CTransaction(deserialize_type, Stream& s) : CTransaction(CMutableTransaction(deserialize, s))
    {
    }

    bool IsNull() const { return vin.empty() && vout.empty(); }

    const uint256& GetHash() const { return hash; }
    const uint256& GetWitnessHash() const { return m_witness_hash; };

    /** The sum of the transparent output values. Throws std::runtime_error
     *  when a value or the running sum leaves the money range. */
    CAmount GetValueOut() const;

    /** Total size in bytes with every part, the witnesses and the
     *  extension-block data included. */
    unsigned int GetTotalSize() const;

    bool IsCoinBase() const { return (vin.size() == 1 && vin[0].prevout.IsNull()); }

    friend bool operator==(const CTransaction& a, const CTransaction& b) { return a.hash == b.hash; }

    friend bool operator!=(const CTransaction& a, const CTransaction& b) { return a.hash != b.hash; }

    std::string ToString() const;

    bool HasWitness() const
    {
        for (size_t i = 0; i < vin.size(); i++) {
            if (!vin[i].scriptWitness.IsNull()) {
                return true;
            }
        }
        return false;
    }

    bool HasZODETx() const noexcept { return !zode_tx.IsNull(); }
    bool IsZODEOnly() const noexcept { return HasZODETx() && vin.empty() && vout.empty(); }
    bool IsHogEx() const noexcept { return m_hogEx; }

    /** Transparent inputs in order, then the extension-block output ids
     *  spent, ascending. */
    std::vector<CTxInput> GetInputs() const noexcept;
    /** Transparent outputs in order, then the extension-block output ids
     *  created, ascending. */
    std::vector<CTxOutput> GetOutputs() const noexcept;
    /** The same, appended to `outputs`. */
    void AppendOutputs(std::vector<CTxOutput>& outputs) const noexcept;
    /** REQUIRES: index < vout.size(). */
    CTxOutput GetOutput(const size_t index) const noexcept;
    /** REQUIRES: for an outpoint, its index is below vout.size(). */
    CTxOutput GetOutput(const OutputIndex& idx) const noexcept;
};

/** A mutable version of CTransaction. */
struct CMutableTransaction {
    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    int32_t nVersion;
    uint32_t nLockTime;
    ZODE::Tx zode_tx;
    bool m_hogEx{false};

    CMutableTransaction();
    explicit CMutableTransaction(const CTransaction& tx);

    template <typename Stream>
    inline void Serialize(Stream& s) const
    {
        SerializeTransaction(*this, s);
    }

    template <typename Stream>
    inline void Unserialize(Stream& s)
    {
        UnserializeTransaction(*this, s);
    }

    template <typename Stream>
    CMutableTransaction(deserialize_type, Stream& s)
    {
        Unserialize(s);
    }

    /** Compute the hash of this CMutableTransaction. This is computed on the
     * fly, as opposed to GetHash() in CTransaction, which uses a cached result.
     */
    uint256 GetHash() const;

    bool HasWitness() const
    {
        for (size_t i = 0; i < vin.size(); i++) {
            if (!vin[i].scriptWitness.IsNull()) {
                return true;
            }
        }
        return false;
    }

    bool HasZODETx() const noexcept { return !zode_tx.IsNull(); }
    bool IsZODEOnly() const noexcept { return HasZODETx() && vin.empty() && vout.empty(); }
    bool IsHogEx() const noexcept { return m_hogEx; }
};

typedef std::shared_ptr<const CTransaction> CTransactionRef;
static inline CTransactionRef MakeTransactionRef() { return std::make_shared<const CTransaction>(); }
template <typename Tx>
static inline CTransactionRef MakeTransactionRef(Tx&& txIn)
{
    return std::make_shared<const CTransaction>(std::forward<Tx>(txIn));
}

/** A transaction hash that is either its id or its witness id, as peers
 *  announce and request transactions by one or the other. */
class GenTxid
{
    bool m_is_wtxid;
    uint256 m_hash;

public:
    GenTxid(bool is_wtxid, const uint256& hash) : m_is_wtxid(is_wtxid), m_hash(hash) {}

    bool IsWtxid() const { return m_is_wtxid; }
    const uint256& GetHash() const { return m_hash; }

    friend bool operator==(const GenTxid& a, const GenTxid& b)
    {
        return a.m_is_wtxid == b.m_is_wtxid && a.m_hash == b.m_hash;
    }
    friend bool operator!=(const GenTxid& a, const GenTxid& b) { return !(a == b); }
    friend bool operator<(const GenTxid& a, const GenTxid& b)
    {
        return std::tie(a.m_is_wtxid, a.m_hash) < std::tie(b.m_is_wtxid, b.m_hash);
    }
};

/** The consensus weight of a transaction: three times its size without
 *  witnesses plus its size with them, extension-block data left out, plus
 *  the weight of its peg-in inputs and peg-out outputs. */
int64_t GetTransactionWeight(const CTransaction& tx);

#endif  // QRV_PRIMITIVES_TRANSACTION_H_
