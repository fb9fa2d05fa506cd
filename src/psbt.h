// Partially signed transactions (BIP174): an unsigned transaction with what
// the parties that update, sign and finalize it need, the byte format in
// which the system reads and writes it, and the operations of each role.
//
// The format carries exactly the key types below; there are no fields for
// the extension block. The unsigned transaction always travels without
// witnesses and without extension-block data.
//
// Thread safety: plain values and functions over records owned by the
// caller; the shared previous transactions are immutable.
#ifndef QRV_PSBT_H_
#define QRV_PSBT_H_

#include <attributes.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <serialize.h>
#include <streams.h>
#include <util/error.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <ios>
#include <map>
#include <set>
#include <string>
#include <vector>

// The magic bytes: "psbt" and 0xFF.
static constexpr uint8_t PSBT_MAGIC_BYTES[5] = {'p', 's', 'b', 't', 0xff};

// Global types
static constexpr uint8_t PSBT_GLOBAL_UNSIGNED_TX = 0x00;

// Input types
static constexpr uint8_t PSBT_IN_NON_WITNESS_UTXO = 0x00;
static constexpr uint8_t PSBT_IN_WITNESS_UTXO = 0x01;
static constexpr uint8_t PSBT_IN_PARTIAL_SIG = 0x02;
static constexpr uint8_t PSBT_IN_SIGHASH = 0x03;
static constexpr uint8_t PSBT_IN_REDEEMSCRIPT = 0x04;
static constexpr uint8_t PSBT_IN_WITNESSSCRIPT = 0x05;
static constexpr uint8_t PSBT_IN_BIP32_DERIVATION = 0x06;
static constexpr uint8_t PSBT_IN_SCRIPTSIG = 0x07;
static constexpr uint8_t PSBT_IN_SCRIPTWITNESS = 0x08;

// Output types
static constexpr uint8_t PSBT_OUT_REDEEMSCRIPT = 0x00;
static constexpr uint8_t PSBT_OUT_WITNESSSCRIPT = 0x01;
static constexpr uint8_t PSBT_OUT_BIP32_DERIVATION = 0x02;

// The separator ends a map: a key of length zero.
static constexpr uint8_t PSBT_SEPARATOR = 0x00;

// Files from this size on are refused by the loaders: far above any real
// transaction, and small enough to read into memory.
static constexpr uint64_t MAX_FILE_SIZE_PSBT = 100000000;

namespace psbt_detail {

/** A format error: a stream failure whose text is exactly the message, so
 *  that decoders can hand it to users as it stands. */
class FormatError : public std::ios_base::failure
{
    std::string m_message;

public:
    explicit FormatError(const char* message) : std::ios_base::failure(message), m_message(message) {}
    const char* what() const noexcept override { return m_message.c_str(); }
};

[[noreturn]] inline void Fail(const char* message)
{
    throw FormatError(message);
}

/** The public key in a key of a key-path or partial-signature pair. */
inline CPubKey PubKeyFromKey(const std::vector<unsigned char>& key)
{
    CPubKey pubkey(key.begin() + 1, key.end());
    if (!pubkey.IsFullyValid()) Fail("Invalid pubkey");
    return pubkey;
}

template <typename Stream>
void WriteKey(Stream& s, uint8_t type)
{
    WriteCompactSize(s, 1);
    s << type;
}

template <typename Stream>
void WriteKeyWithPubKey(Stream& s, uint8_t type, const CPubKey& pubkey)
{
    WriteCompactSize(s, pubkey.size() + 1);
    s << type;
    s.write(reinterpret_cast<const char*>(pubkey.begin()), pubkey.size());
}

template <typename Stream>
void WriteUnknown(Stream& s, const std::map<std::vector<unsigned char>, std::vector<unsigned char>>& unknown)
{
    for (const auto& entry : unknown) s << entry.first << entry.second;
}

/** Reads the pairs of one map up to its separator (an empty key). For each
 *  pair `on_pair(key, fresh)` reads the value; `fresh` says whether the key
 *  is new in this map. A stream that ends before the separator fails with
 *  `missing_separator`. */
template <typename Stream, typename OnPair>
void ReadMap(Stream& s, const char* missing_separator, OnPair on_pair)
{
    std::set<std::vector<unsigned char>> key_lookup;
    while (!s.empty()) {
        std::vector<unsigned char> key;
        s >> key;
        if (key.empty()) return;
        const bool fresh = key_lookup.emplace(key).second;
        on_pair(std::move(key), fresh);
    }
    Fail(missing_separator);
}

/** Keeps a pair of a type this version does not know, so that it is written
 *  back unchanged. */
template <typename Stream>
void ReadUnknown(Stream& s, std::map<std::vector<unsigned char>, std::vector<unsigned char>>& unknown,
                 std::vector<unsigned char>&& key)
{
    if (unknown.count(key) > 0) Fail("Duplicate Key, key for unknown value already provided");
    std::vector<unsigned char> val_bytes;
    s >> val_bytes;
    unknown.emplace(std::move(key), std::move(val_bytes));
}

/** Version word of a transaction inside a PSBT: no witness, no extension. */
template <typename Stream>
int BareTxVersion(const Stream& s)
{
    return s.GetVersion() | SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE;
}

} // namespace psbt_detail

/** Writes the serialized size of `args`, then `args`. */
template <typename Stream, typename... X>
void SerializeToVector(Stream& s, const X&... args)
{
    WriteCompactSize(s, GetSerializeSizeMany(s.GetVersion(), args...));
    SerializeMany(s, args...);
}

/** Reads a length, then `args`, which must use exactly that many bytes. */
template <typename Stream, typename... X>
void UnserializeFromVector(Stream& s, X&... args)
{
    const size_t expected_size = ReadCompactSize(s);
    const size_t remaining_before = s.size();
    UnserializeMany(s, args...);
    const size_t remaining_after = s.size();
    if (remaining_after + expected_size != remaining_before) {
        psbt_detail::Fail("Size of value was not the stated size");
    }
}

/** Reads the value of one key-path pair whose key was read already. */
template <typename Stream>
void DeserializeHDKeypaths(Stream& s, const std::vector<unsigned char>& key, std::map<CPubKey, KeyOriginInfo>& hd_keypaths)
{
    if (key.size() != CPubKey::SIZE + 1 && key.size() != CPubKey::COMPRESSED_SIZE + 1) {
        psbt_detail::Fail("Size of key was not the expected size for the type BIP32 keypath");
    }
    const CPubKey pubkey = psbt_detail::PubKeyFromKey(key);
    if (hd_keypaths.count(pubkey) > 0) psbt_detail::Fail("Duplicate Key, pubkey derivation path already provided");

    const uint64_t value_len = ReadCompactSize(s);
    if (value_len % 4 || value_len == 0) psbt_detail::Fail("Invalid length for HD key path");

    KeyOriginInfo keypath;
    s >> keypath.fingerprint;
    for (uint64_t i = 4; i < value_len; i += sizeof(uint32_t)) {
        uint32_t index;
        s >> index;
        keypath.path.push_back(index);
    }
    hd_keypaths.emplace(pubkey, std::move(keypath));
}

/** Writes one pair per key path under `type`. */
template <typename Stream>
void SerializeHDKeypaths(Stream& s, const std::map<CPubKey, KeyOriginInfo>& hd_keypaths, uint8_t type)
{
    for (const auto& keypath_pair : hd_keypaths) {
        if (!keypath_pair.first.IsValid()) psbt_detail::Fail("Invalid CPubKey being serialized");
        psbt_detail::WriteKeyWithPubKey(s, type, keypath_pair.first);
        WriteCompactSize(s, (keypath_pair.second.path.size() + 1) * sizeof(uint32_t));
        s << keypath_pair.second.fingerprint;
        for (const uint32_t path : keypath_pair.second.path) s << path;
    }
}

/** The per-input record of a PSBT. */
struct PSBTInput {
    CTransactionRef non_witness_utxo;
    CTxOut witness_utxo;
    CScript redeem_script;
    CScript witness_script;
    CScript final_script_sig;
    CScriptWitness final_script_witness;
    std::map<CPubKey, KeyOriginInfo> hd_keypaths;
    std::map<CKeyID, SigPair> partial_sigs;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> unknown;
    int sighash_type = 0;

    /** No UTXO, scripts, signatures, key paths or unknown pairs (the final
     *  scripts and sighash type are not looked at). */
    bool IsNull() const;
    void FillSignatureData(SignatureData& sigdata) const;
    void FromSignatureData(const SignatureData& sigdata);
    /** Takes from `input` only what this record lacks. */
    void Merge(const PSBTInput& input);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        using namespace psbt_detail;
        if (non_witness_utxo) {
            WriteKey(s, PSBT_IN_NON_WITNESS_UTXO);
            OverrideStream<Stream> os(&s, s.GetType(), BareTxVersion(s));
            SerializeToVector(os, non_witness_utxo);
        }
        if (!witness_utxo.IsNull()) {
            WriteKey(s, PSBT_IN_WITNESS_UTXO);
            SerializeToVector(s, witness_utxo);
        }
        if (final_script_sig.empty() && final_script_witness.IsNull()) {
            for (const auto& sig_pair : partial_sigs) {
                WriteKeyWithPubKey(s, PSBT_IN_PARTIAL_SIG, sig_pair.second.first);
                s << sig_pair.second.second;
            }
            if (sighash_type > 0) {
                WriteKey(s, PSBT_IN_SIGHASH);
                SerializeToVector(s, sighash_type);
            }
            if (!redeem_script.empty()) {
                WriteKey(s, PSBT_IN_REDEEMSCRIPT);
                s << redeem_script;
            }
            if (!witness_script.empty()) {
                WriteKey(s, PSBT_IN_WITNESSSCRIPT);
                s << witness_script;
            }
            SerializeHDKeypaths(s, hd_keypaths, PSBT_IN_BIP32_DERIVATION);
        }
        if (!final_script_sig.empty()) {
            WriteKey(s, PSBT_IN_SCRIPTSIG);
            s << final_script_sig;
        }
        if (!final_script_witness.IsNull()) {
            WriteKey(s, PSBT_IN_SCRIPTWITNESS);
            SerializeToVector(s, final_script_witness.stack);
        }
        WriteUnknown(s, unknown);
        s << PSBT_SEPARATOR;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        using namespace psbt_detail;
        ReadMap(s, "Separator is missing at the end of an input map", [&](std::vector<unsigned char> key, bool fresh) {
            switch (key[0]) {
            case PSBT_IN_NON_WITNESS_UTXO: {
                if (!fresh) Fail("Duplicate Key, input non-witness utxo already provided");
                if (key.size() != 1) Fail("Non-witness utxo key is more than one byte type");
                // Accepted in the extended form with witnesses; written back
                // without them.
                OverrideStream<Stream> os(&s, s.GetType(), s.GetVersion() & ~SERIALIZE_TRANSACTION_NO_WITNESS);
                UnserializeFromVector(os, non_witness_utxo);
                break;
            }
            case PSBT_IN_WITNESS_UTXO:
                if (!fresh) Fail("Duplicate Key, input witness utxo already provided");
                if (key.size() != 1) Fail("Witness utxo key is more than one byte type");
                UnserializeFromVector(s, witness_utxo);
                break;
            case PSBT_IN_PARTIAL_SIG: {
                if (key.size() != CPubKey::COMPRESSED_SIZE + 1 && key.size() != CPubKey::SIZE + 1) {
                    Fail("Size of key was not the expected size for the type partial signature pubkey");
                }
                const CPubKey pubkey = PubKeyFromKey(key);
                if (partial_sigs.count(pubkey.GetID()) > 0) {
                    Fail("Duplicate Key, input partial signature for pubkey already provided");
                }
                std::vector<unsigned char> sig;
                s >> sig;
                partial_sigs.emplace(pubkey.GetID(), SigPair(pubkey, std::move(sig)));
                break;
            }
            case PSBT_IN_SIGHASH:
                if (!fresh) Fail("Duplicate Key, input sighash type already provided");
                if (key.size() != 1) Fail("Sighash type key is more than one byte type");
                UnserializeFromVector(s, sighash_type);
                break;
            case PSBT_IN_REDEEMSCRIPT:
                if (!fresh) Fail("Duplicate Key, input redeemScript already provided");
                if (key.size() != 1) Fail("Input redeemScript key is more than one byte type");
                s >> redeem_script;
                break;
            case PSBT_IN_WITNESSSCRIPT:
                if (!fresh) Fail("Duplicate Key, input witnessScript already provided");
                if (key.size() != 1) Fail("Input witnessScript key is more than one byte type");
                s >> witness_script;
                break;
            case PSBT_IN_BIP32_DERIVATION:
                DeserializeHDKeypaths(s, key, hd_keypaths);
                break;
            case PSBT_IN_SCRIPTSIG:
                if (!fresh) Fail("Duplicate Key, input final scriptSig already provided");
                if (key.size() != 1) Fail("Final scriptSig key is more than one byte type");
                s >> final_script_sig;
                break;
            case PSBT_IN_SCRIPTWITNESS:
                if (!fresh) Fail("Duplicate Key, input final scriptWitness already provided");
                if (key.size() != 1) Fail("Final scriptWitness key is more than one byte type");
                UnserializeFromVector(s, final_script_witness.stack);
                break;
            default:
                ReadUnknown(s, unknown, std::move(key));
                break;
            }
        });
    }
};

/** The per-output record of a PSBT. */
struct PSBTOutput {
    CScript redeem_script;
    CScript witness_script;
    std::map<CPubKey, KeyOriginInfo> hd_keypaths;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> unknown;

    bool IsNull() const;
    void FillSignatureData(SignatureData& sigdata) const;
    void FromSignatureData(const SignatureData& sigdata);
    void Merge(const PSBTOutput& output);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        using namespace psbt_detail;
        if (!redeem_script.empty()) {
            WriteKey(s, PSBT_OUT_REDEEMSCRIPT);
            s << redeem_script;
        }
        if (!witness_script.empty()) {
            WriteKey(s, PSBT_OUT_WITNESSSCRIPT);
            s << witness_script;
        }
        SerializeHDKeypaths(s, hd_keypaths, PSBT_OUT_BIP32_DERIVATION);
        WriteUnknown(s, unknown);
        s << PSBT_SEPARATOR;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        using namespace psbt_detail;
        ReadMap(s, "Separator is missing at the end of an output map", [&](std::vector<unsigned char> key, bool fresh) {
            switch (key[0]) {
            case PSBT_OUT_REDEEMSCRIPT:
                if (!fresh) Fail("Duplicate Key, output redeemScript already provided");
                if (key.size() != 1) Fail("Output redeemScript key is more than one byte type");
                s >> redeem_script;
                break;
            case PSBT_OUT_WITNESSSCRIPT:
                if (!fresh) Fail("Duplicate Key, output witnessScript already provided");
                if (key.size() != 1) Fail("Output witnessScript key is more than one byte type");
                s >> witness_script;
                break;
            case PSBT_OUT_BIP32_DERIVATION:
                DeserializeHDKeypaths(s, key, hd_keypaths);
                break;
            default:
                ReadUnknown(s, unknown, std::move(key));
                break;
            }
        });
    }
};

/** A whole PSBT. */
struct PartiallySignedTransaction {
    boost::optional<CMutableTransaction> tx;
    std::vector<PSBTInput> inputs;
    std::vector<PSBTOutput> outputs;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> unknown;

    PartiallySignedTransaction() = default;
    /** A copy of `tx` with one empty map per input and output. */
    explicit PartiallySignedTransaction(const CMutableTransaction& tx);

    bool IsNull() const;

    /** Combines another copy of the same PSBT into this one; false (and no
     *  change) when the transactions differ. REQUIRES: both hold tx. */
    NODISCARD bool Merge(const PartiallySignedTransaction& psbt);
    /** False, changing nothing, when an equal input is present. */
    bool AddInput(const CTxIn& txin, PSBTInput& psbtin);
    bool AddOutput(const CTxOut& txout, const PSBTOutput& psbtout);
    /** The output input `input_index` spends, when known.
     *  REQUIRES: tx and input_index < tx->vin.size(). */
    bool GetInputUTXO(CTxOut& utxo, int input_index) const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        using namespace psbt_detail;
        s << PSBT_MAGIC_BYTES;
        WriteKey(s, PSBT_GLOBAL_UNSIGNED_TX);
        {
            OverrideStream<Stream> os(&s, s.GetType(), BareTxVersion(s));
            SerializeToVector(os, *tx);
        }
        WriteUnknown(s, unknown);
        s << PSBT_SEPARATOR;
        for (const PSBTInput& input : inputs) s << input;
        for (const PSBTOutput& output : outputs) s << output;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        using namespace psbt_detail;
        unsigned char magic[5];
        s >> magic;
        if (!std::equal(magic, magic + 5, PSBT_MAGIC_BYTES)) Fail("Invalid PSBT magic bytes");

        ReadMap(s, "Separator is missing at the end of the global map", [&](std::vector<unsigned char> key, bool fresh) {
            switch (key[0]) {
            case PSBT_GLOBAL_UNSIGNED_TX: {
                if (!fresh) Fail("Duplicate Key, unsigned tx already provided");
                if (key.size() != 1) Fail("Global unsigned tx key is more than one byte type");
                CMutableTransaction mtx;
                OverrideStream<Stream> os(&s, s.GetType(), BareTxVersion(s));
                UnserializeFromVector(os, mtx);
                tx = std::move(mtx);
                for (const CTxIn& txin : tx->vin) {
                    if (!txin.scriptSig.empty() || !txin.scriptWitness.IsNull()) {
                        Fail("Unsigned tx does not have empty scriptSigs and scriptWitnesses.");
                    }
                }
                break;
            }
            default:
                ReadUnknown(s, unknown, std::move(key));
                break;
            }
        });
        if (!tx) Fail("No unsigned transcation was provided");

        while (!s.empty() && inputs.size() < tx->vin.size()) {
            PSBTInput input;
            s >> input;
            inputs.push_back(std::move(input));
            const PSBTInput& added = inputs.back();
            if (added.non_witness_utxo && added.non_witness_utxo->GetHash() != tx->vin[inputs.size() - 1].prevout.hash) {
                Fail("Non-witness UTXO does not match outpoint hash");
            }
        }
        if (inputs.size() != tx->vin.size()) Fail("Inputs provided does not match the number of inputs in transaction.");

        while (!s.empty() && outputs.size() < tx->vout.size()) {
            PSBTOutput output;
            s >> output;
            outputs.push_back(std::move(output));
        }
        if (outputs.size() != tx->vout.size()) Fail("Outputs provided does not match the number of outputs in transaction.");
    }
};

enum class PSBTRole {
    CREATOR,
    UPDATER,
    SIGNER,
    FINALIZER,
    EXTRACTOR,
};

std::string PSBTRoleName(PSBTRole role);

/** Whether the input holds a final scriptSig or witness. */
bool PSBTInputSigned(const PSBTInput& input);
size_t CountPSBTUnsignedInputs(const PartiallySignedTransaction& psbt);

/** Signs input `index` (placeholders with `use_dummy`); true when complete.
 *  Throws std::out_of_range for an index outside the input maps. */
bool SignPSBTInput(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index, int sighash = SIGHASH_ALL,
                   SignatureData* out_sigdata = nullptr, bool use_dummy = false);

/** Fills output `index` with the scripts and key origins `provider` knows
 *  for its script. Throws std::out_of_range for an index outside the maps. */
void UpdatePSBTOutput(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index);

/** Finalizes every input that its own data completes; true when all are. */
bool FinalizePSBT(PartiallySignedTransaction& psbtx);
/** Finalizes and, when complete, writes the network transaction. */
bool FinalizeAndExtractPSBT(PartiallySignedTransaction& psbtx, CMutableTransaction& result);

/** Merges a non-empty list into `out`; PSBT_MISMATCH at the first PSBT of
 *  another transaction. */
NODISCARD TransactionError CombinePSBTs(PartiallySignedTransaction& out, const std::vector<PartiallySignedTransaction>& psbtxs);

/** Reads a PSBT from Base64 text / raw bytes; false with `error` on failure. */
NODISCARD bool DecodeBase64PSBT(PartiallySignedTransaction& decoded_psbt, const std::string& base64_psbt, std::string& error);
NODISCARD bool DecodeRawPSBT(PartiallySignedTransaction& decoded_psbt, const std::string& raw_psbt, std::string& error);

#endif  // QRV_PSBT_H_
