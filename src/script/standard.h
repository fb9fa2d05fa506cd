// Standard output scripts: recognising the usual templates (Solver), their
// names, and the conversion between output scripts and destinations, the
// typed form of what an output pays to. Also the peg-in output that moves
// coins into the extension block, and the data-carrier settings.
//
// Thread safety: pure functions. The data-carrier settings are written once
// during start-up, before the memory pool admits transactions.
#ifndef QRV_SCRIPT_STANDARD_H_
#define QRV_SCRIPT_STANDARD_H_

#include <mw/models/crypto/Hash.h>
#include <mw/models/wallet/StealthAddress.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <uint256.h>

#include <boost/variant.hpp>

#include <cstdint>
#include <string>
#include <vector>

static const bool DEFAULT_ACCEPT_DATACARRIER = true;

class CKeyID;
class CScript;
struct ScriptHash;

template <typename HashType>
class BaseHash
{
protected:
    HashType m_hash;

public:
    BaseHash() : m_hash() {}
    explicit BaseHash(const HashType& in) : m_hash(in) {}

    unsigned char* begin() { return m_hash.begin(); }
    const unsigned char* begin() const { return m_hash.begin(); }
    unsigned char* end() { return m_hash.end(); }
    const unsigned char* end() const { return m_hash.end(); }

    operator std::vector<unsigned char>() const { return std::vector<unsigned char>{m_hash.begin(), m_hash.end()}; }

    std::string ToString() const { return m_hash.ToString(); }

    bool operator==(const BaseHash<HashType>& other) const noexcept { return m_hash == other.m_hash; }
    bool operator!=(const BaseHash<HashType>& other) const noexcept { return !(m_hash == other.m_hash); }
    bool operator<(const BaseHash<HashType>& other) const noexcept { return m_hash < other.m_hash; }

    static constexpr size_t size() { return HashType::size(); }

    unsigned char* data() { return m_hash.data(); }
    const unsigned char* data() const { return m_hash.data(); }
};

/** HASH160 of a script: the key under which signing providers keep scripts. */
class CScriptID : public BaseHash<uint160>
{
public:
    CScriptID() : BaseHash() {}
    explicit CScriptID(const CScript& in);
    explicit CScriptID(const uint160& in) : BaseHash(in) {}
    explicit CScriptID(const ScriptHash& in);
};

/** Largest data-carrier (OP_RETURN) output script that is relayed, in bytes:
 *  80 bytes of data, the OP_RETURN and two push opcodes. */
static const unsigned int MAX_OP_RETURN_RELAY = 83;

/** Whether data-carrier outputs are relayed and mined ("-datacarrier"). */
extern bool fAcceptDatacarrier;

/** Largest relayed data-carrier output script ("-datacarriersize"). */
extern unsigned nMaxDatacarrierBytes;

enum class TxoutType {
    NONSTANDARD,
    // the templates Solver recognises:
    PUBKEY,
    PUBKEYHASH,
    SCRIPTHASH,
    MULTISIG,
    NULL_DATA,  //!< OP_RETURN followed by pushes: data, never spendable
    WITNESS_V0_SCRIPTHASH,
    WITNESS_V0_KEYHASH,
    WITNESS_V1_TAPROOT,
    WITNESS_ZODE_PEGIN,    //!< witness v9: moves coins into the extension block
    WITNESS_ZODE_HOGADDR,  //!< witness v8: the integrating transaction's address output
    WITNESS_UNKNOWN,       //!< any other witness program
};

class CNoDestination
{
public:
    friend bool operator==(const CNoDestination& a, const CNoDestination& b) { return true; }
    friend bool operator<(const CNoDestination& a, const CNoDestination& b) { return false; }
};

struct PKHash : public BaseHash<uint160> {
    PKHash() : BaseHash() {}
    explicit PKHash(const uint160& hash) : BaseHash(hash) {}
    explicit PKHash(const CPubKey& pubkey);
    explicit PKHash(const CKeyID& pubkey_id);
};
CKeyID ToKeyID(const PKHash& key_hash);

struct WitnessV0KeyHash;
struct ScriptHash : public BaseHash<uint160> {
    ScriptHash() : BaseHash() {}
    // Only the HASH160 constructors below compute hashes; the uint160 one
    // takes the bytes as they are.
    explicit ScriptHash(const uint160& hash) : BaseHash(hash) {}
    explicit ScriptHash(const CScript& script);
    explicit ScriptHash(const CScriptID& script);
};

struct WitnessV0ScriptHash : public BaseHash<uint256> {
    WitnessV0ScriptHash() : BaseHash() {}
    explicit WitnessV0ScriptHash(const uint256& hash) : BaseHash(hash) {}
    explicit WitnessV0ScriptHash(const CScript& script);
};

struct WitnessV0KeyHash : public BaseHash<uint160> {
    WitnessV0KeyHash() : BaseHash() {}
    explicit WitnessV0KeyHash(const uint160& hash) : BaseHash(hash) {}
    explicit WitnessV0KeyHash(const CPubKey& pubkey);
    explicit WitnessV0KeyHash(const PKHash& pubkey_hash);
};
CKeyID ToKeyID(const WitnessV0KeyHash& key_hash);

//! A witness program of a version without its own destination type
//! (Taproot's version 1 included).
struct WitnessUnknown {
    unsigned int version;
    unsigned int length;
    unsigned char program[40];

    friend bool operator==(const WitnessUnknown& w1, const WitnessUnknown& w2)
    {
        if (w1.version != w2.version) return false;
        if (w1.length != w2.length) return false;
        return std::equal(w1.program, w1.program + w1.length, w2.program);
    }

    friend bool operator<(const WitnessUnknown& w1, const WitnessUnknown& w2)
    {
        if (w1.version < w2.version) return true;
        if (w1.version > w2.version) return false;
        if (w1.length < w2.length) return true;
        if (w1.length > w2.length) return false;
        return std::lexicographical_compare(w1.program, w1.program + w1.length, w2.program, w2.program + w2.length);
    }
};

/** What an output pays to. The alternative index is part of stored data:
 *  keep the order.
 *  * CNoDestination: no destination set
 *  * PKHash: pay to public key hash
 *  * ScriptHash: pay to script hash
 *  * WitnessV0ScriptHash, WitnessV0KeyHash: native witness version 0
 *  * WitnessUnknown: any other witness program (Taproot among them)
 *  * StealthAddress: an extension-block address; it has no output script
 */
typedef boost::variant<CNoDestination, PKHash, ScriptHash, WitnessV0ScriptHash, WitnessV0KeyHash, WitnessUnknown,
                       StealthAddress>
    CTxDestination;

/** False only for CNoDestination. */
bool IsValidDestination(const CTxDestination& dest);

/** The text of a TxoutType, as the JSON forms show it. */
std::string GetTxnOutputType(TxoutType t);

/** Recognises the template of `scriptPubKey`; `vSolutionsRet` receives its
 *  variable parts (hashes, keys, counts). NONSTANDARD with no solutions when
 *  no template matches. */
TxoutType Solver(const CScript& scriptPubKey, std::vector<std::vector<unsigned char>>& vSolutionsRet);

/** The destination a standard script pays to. False (and `addressRet`
 *  unchanged) for bare multisig, data carriers, non-standard scripts and the
 *  extension block's peg-in and integrating-transaction outputs. */
bool ExtractDestination(const CScript& scriptPubKey, CTxDestination& addressRet);

/** As ExtractDestination, but bare multisig gives every valid key's PKHash
 *  and its required count. */
bool ExtractDestinations(const CScript& scriptPubKey, TxoutType& typeRet, std::vector<CTxDestination>& addressRet,
                         int& nRequiredRet);

/** The output script of a destination; empty for CNoDestination and for a
 *  StealthAddress. */
CScript GetScriptForDestination(const CTxDestination& dest);

/** Pay to a public key: a push of the key and OP_CHECKSIG. */
CScript GetScriptForRawPubKey(const CPubKey& pubkey);

/** Bare multisig: nRequired of keys.
 *  REQUIRES: 0 <= nRequired <= 16 and keys.size() <= 16. */
CScript GetScriptForMultisig(int nRequired, const std::vector<CPubKey>& keys);

/** A peg-in output script: OP_9 and a push of the 32-byte kernel id. */
CScript GetScriptForPegin(const mw::Hash& kernel_id);

/** Whether `output` is a transparent peg-in output.
 *  REQUIRES: a transparent output carries its CTxOut. */
bool IsPegInOutput(const CTxOutput& output);

#endif  // QRV_SCRIPT_STANDARD_H_
