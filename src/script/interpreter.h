// The script interpreter: evaluation of one script on a stack, the encoding
// rules for signatures and keys, the signature hashes of legacy, witness
// version 0 and Taproot spends, the checkers that verify signatures and lock
// times against a transaction input, and the verification of one input
// against the output it spends (redeem scripts and witness programs).
//
// Thread safety: every function is pure over its arguments apart from the
// caller's stack and ScriptExecutionData. A checker and the
// PrecomputedTransactionData it points to are read-only during checks, so
// the inputs of one transaction may be verified on several threads at once.
// The four tagged hash writers are built during static initialisation and
// only copied afterwards.
#ifndef QRV_SCRIPT_INTERPRETER_H_
#define QRV_SCRIPT_INTERPRETER_H_

#include <amount.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <script/script_error.h>
#include <span.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class CPubKey;
class XOnlyPubKey;

/** Signature hash types. */
enum {
    SIGHASH_ALL = 1,
    SIGHASH_NONE = 2,
    SIGHASH_SINGLE = 3,
    SIGHASH_ANYONECANPAY = 0x80,

    SIGHASH_DEFAULT = 0,        //!< Taproot only: no hash-type byte, outputs as SIGHASH_ALL
    SIGHASH_OUTPUT_MASK = 3,
    SIGHASH_INPUT_MASK = 0x80,
};

/** Script verification flags. */
enum : uint32_t {
    SCRIPT_VERIFY_NONE = 0,
    SCRIPT_VERIFY_P2SH = (1U << 0),
    SCRIPT_VERIFY_STRICTENC = (1U << 1),
    SCRIPT_VERIFY_DERSIG = (1U << 2),
    SCRIPT_VERIFY_LOW_S = (1U << 3),
    SCRIPT_VERIFY_NULLDUMMY = (1U << 4),
    SCRIPT_VERIFY_SIGPUSHONLY = (1U << 5),
    SCRIPT_VERIFY_MINIMALDATA = (1U << 6),
    SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS = (1U << 7),
    SCRIPT_VERIFY_CLEANSTACK = (1U << 8),
    SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY = (1U << 9),
    SCRIPT_VERIFY_CHECKSEQUENCEVERIFY = (1U << 10),
    SCRIPT_VERIFY_WITNESS = (1U << 11),
    SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM = (1U << 12),
    SCRIPT_VERIFY_MINIMALIF = (1U << 13),
    SCRIPT_VERIFY_NULLFAIL = (1U << 14),
    SCRIPT_VERIFY_WITNESS_PUBKEYTYPE = (1U << 15),
    SCRIPT_VERIFY_CONST_SCRIPTCODE = (1U << 16),
    SCRIPT_VERIFY_TAPROOT = (1U << 17),
    SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION = (1U << 18),
    SCRIPT_VERIFY_DISCOURAGE_OP_SUCCESS = (1U << 19),
    SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE = (1U << 20),
};

/** Checks the encoding of an ECDSA signature (with its hash-type byte) under
 *  the DER, low-S and strict-encoding flags. An empty signature passes. */
bool CheckSignatureEncoding(const std::vector<unsigned char>& vchSig, unsigned int flags, ScriptError* serror);

enum class SigVersion {
    BASE = 0,        //!< Legacy scripts and pay-to-script-hash redeem scripts
    WITNESS_V0 = 1,  //!< Witness version 0 scripts
    TAPROOT = 2,     //!< Taproot key-path spends; never executed as a script
    TAPSCRIPT = 3,   //!< Taproot script-path spends with leaf version 0xC0
};

/** Digests shared by the signature hashes of all inputs of one transaction,
 *  and the outputs those inputs spend. Filled once by Init, read-only after. */
struct PrecomputedTransactionData {
    // Single SHA-256 digests (BIP341).
    uint256 m_prevouts_single_hash;
    uint256 m_sequences_single_hash;
    uint256 m_outputs_single_hash;
    uint256 m_spent_amounts_single_hash;
    uint256 m_spent_scripts_single_hash;
    bool m_bip341_taproot_ready = false;

    // Double SHA-256 digests (BIP143).
    uint256 hashPrevouts, hashSequence, hashOutputs;
    bool m_bip143_segwit_ready = false;

    std::vector<CTxOut> m_spent_outputs;
    bool m_spent_outputs_ready = false;

    PrecomputedTransactionData() = default;

    /** Takes the spent outputs over (one per input, in input order, or none)
     *  and computes the digests that the transaction's witness inputs need.
     *  REQUIRES: no spent outputs stored yet; a non-empty `spent_outputs`
     *  has exactly one entry per input. */
    template <class T>
    void Init(const T& tx, std::vector<CTxOut>&& spent_outputs);

    template <class T>
    explicit PrecomputedTransactionData(const T& tx);
};

/** Taproot facts about the input being run, filled in by verification and
 *  evaluation and read by the Taproot signature hash. */
struct ScriptExecutionData {
    bool m_tapleaf_hash_init = false;
    uint256 m_tapleaf_hash;

    bool m_codeseparator_pos_init = false;
    uint32_t m_codeseparator_pos;

    bool m_annex_init = false;
    bool m_annex_present;
    uint256 m_annex_hash;

    bool m_validation_weight_left_init = false;
    int64_t m_validation_weight_left;
};

/** Program sizes of the witness versions this system validates. */
static constexpr size_t WITNESS_V0_SCRIPTHASH_SIZE = 32;
static constexpr size_t WITNESS_V0_KEYHASH_SIZE = 20;
static constexpr size_t WITNESS_V1_TAPROOT_SIZE = 32;

static constexpr uint8_t TAPROOT_LEAF_MASK = 0xfe;
static constexpr uint8_t TAPROOT_LEAF_TAPSCRIPT = 0xc0;
static constexpr size_t TAPROOT_CONTROL_BASE_SIZE = 33;
static constexpr size_t TAPROOT_CONTROL_NODE_SIZE = 32;
static constexpr size_t TAPROOT_CONTROL_MAX_NODE_COUNT = 128;
static constexpr size_t TAPROOT_CONTROL_MAX_SIZE =
    TAPROOT_CONTROL_BASE_SIZE + TAPROOT_CONTROL_NODE_SIZE * TAPROOT_CONTROL_MAX_NODE_COUNT;

/** Tagged SHA-256 writers, each holding SHA-256(tag) twice; copy per use. */
extern const CHashWriter HASHER_TAPSIGHASH;  //!< "TapSighash"
extern const CHashWriter HASHER_TAPLEAF;     //!< "TapLeaf"
extern const CHashWriter HASHER_TAPBRANCH;   //!< "TapBranch"
extern const CHashWriter HASHER_TAPTWEAK;    //!< "TapTweak"

/** The legacy (BASE) or BIP143 (WITNESS_V0) signature hash of input `nIn`.
 *  `cache` is optional and used only when its BIP143 digests are ready.
 *  REQUIRES: nIn < txTo.vin.size(). */
template <class T>
uint256 SignatureHash(const CScript& scriptCode, const T& txTo, unsigned int nIn, int nHashType,
                      const CAmount& amount, SigVersion sigversion,
                      const PrecomputedTransactionData* cache = nullptr);

/** The BIP341/342 signature hash. False when the hash type is not one of
 *  the seven allowed, when SIGHASH_SINGLE has no matching output, or when
 *  the precomputed data or execution data lack what the hash needs. */
template <class T>
bool SignatureHashSchnorr(uint256& hash_out, const ScriptExecutionData& execdata, const T& tx_to,
                          uint32_t in_pos, uint8_t hash_type, SigVersion sigversion,
                          const PrecomputedTransactionData& cache);

/** How scripts check signatures and lock times. The base class fails every
 *  check; it serves code that only wants the values a script pushes. */
class BaseSignatureChecker
{
public:
    virtual bool CheckECDSASignature(const std::vector<unsigned char>& scriptSig,
                                     const std::vector<unsigned char>& vchPubKey, const CScript& scriptCode,
                                     SigVersion sigversion) const
    {
        return false;
    }

    virtual bool CheckSchnorrSignature(Span<const unsigned char> sig, Span<const unsigned char> pubkey,
                                       SigVersion sigversion, const ScriptExecutionData& execdata,
                                       ScriptError* serror = nullptr) const
    {
        return false;
    }

    virtual bool CheckLockTime(const CScriptNum& nLockTime) const { return false; }

    virtual bool CheckSequence(const CScriptNum& nSequence) const { return false; }

    virtual ~BaseSignatureChecker() {}
};

/** Checks signatures and lock times against input `nIn` of a transaction.
 *  Points to the transaction and the precomputed data without owning them;
 *  both must outlive the checker. */
template <class T>
class GenericTransactionSignatureChecker : public BaseSignatureChecker
{
private:
    const T* txTo;
    unsigned int nIn;
    const CAmount amount;
    const PrecomputedTransactionData* txdata;

protected:
    virtual bool VerifyECDSASignature(const std::vector<unsigned char>& vchSig, const CPubKey& vchPubKey,
                                      const uint256& sighash) const;
    virtual bool VerifySchnorrSignature(Span<const unsigned char> sig, const XOnlyPubKey& pubkey,
                                        const uint256& sighash) const;

public:
    GenericTransactionSignatureChecker(const T* txToIn, unsigned int nInIn, const CAmount& amountIn)
        : txTo(txToIn), nIn(nInIn), amount(amountIn), txdata(nullptr)
    {
    }
    GenericTransactionSignatureChecker(const T* txToIn, unsigned int nInIn, const CAmount& amountIn,
                                       const PrecomputedTransactionData& txdataIn)
        : txTo(txToIn), nIn(nInIn), amount(amountIn), txdata(&txdataIn)
    {
    }

    bool CheckECDSASignature(const std::vector<unsigned char>& scriptSig, const std::vector<unsigned char>& vchPubKey,
                             const CScript& scriptCode, SigVersion sigversion) const override;
    /** Fails with SCRIPT_ERR_SCHNORR_SIG when the checker has no precomputed
     *  data holding the spent outputs: a Taproot hash commits to all of
     *  them, so without them no signature can be shown valid. */
    bool CheckSchnorrSignature(Span<const unsigned char> sig, Span<const unsigned char> pubkey,
                               SigVersion sigversion, const ScriptExecutionData& execdata,
                               ScriptError* serror = nullptr) const override;
    bool CheckLockTime(const CScriptNum& nLockTime) const override;
    bool CheckSequence(const CScriptNum& nSequence) const override;
};

using TransactionSignatureChecker = GenericTransactionSignatureChecker<CTransaction>;
using MutableTransactionSignatureChecker = GenericTransactionSignatureChecker<CMutableTransaction>;

/** Forwards the Schnorr and lock-time checks to another checker; subclasses
 *  replace the ECDSA check. */
class DeferringSignatureChecker : public BaseSignatureChecker
{
protected:
    BaseSignatureChecker& m_checker;

public:
    DeferringSignatureChecker(BaseSignatureChecker& checker) : m_checker(checker) {}

    bool CheckECDSASignature(const std::vector<unsigned char>& scriptSig, const std::vector<unsigned char>& vchPubKey,
                             const CScript& scriptCode, SigVersion sigversion) const override
    {
        return m_checker.CheckECDSASignature(scriptSig, vchPubKey, scriptCode, sigversion);
    }

    bool CheckSchnorrSignature(Span<const unsigned char> sig, Span<const unsigned char> pubkey,
                               SigVersion sigversion, const ScriptExecutionData& execdata,
                               ScriptError* serror = nullptr) const override
    {
        return m_checker.CheckSchnorrSignature(sig, pubkey, sigversion, execdata, serror);
    }

    bool CheckLockTime(const CScriptNum& nLockTime) const override { return m_checker.CheckLockTime(nLockTime); }
    bool CheckSequence(const CScriptNum& nSequence) const override { return m_checker.CheckSequence(nSequence); }
};

/** Removes every push of `b` that starts at an operation boundary of
 *  `script`; returns how many were removed. */
int FindAndDelete(CScript& script, const CScript& b);

/** Whether `data` is pushed by `opcode` in the shortest form. */
bool CheckMinimalPush(const std::vector<unsigned char>& data, opcodetype opcode);

/** The truth of a stack element: false when empty, all zero, or all zero
 *  but a final 0x80 (negative zero). */
bool CastToBool(const std::vector<unsigned char>& vch);

/** Runs `script` on `stack`. True when the script ran to its end; the caller
 *  judges the final stack. The stack keeps whatever state an error left.
 *  REQUIRES: sigversion is BASE, WITNESS_V0 or TAPSCRIPT. */
bool EvalScript(std::vector<std::vector<unsigned char>>& stack, const CScript& script, unsigned int flags,
                const BaseSignatureChecker& checker, SigVersion sigversion, ScriptExecutionData& execdata,
                ScriptError* error = nullptr);
bool EvalScript(std::vector<std::vector<unsigned char>>& stack, const CScript& script, unsigned int flags,
                const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* error = nullptr);

/** Whether the input with `scriptSig` and `witness` (null: empty) may spend
 *  an output locked by `scriptPubKey`. Never throws. */
bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness,
                  unsigned int flags, const BaseSignatureChecker& checker, ScriptError* serror = nullptr);

/** Signature operations that the input's witness program costs (unscaled).
 *  REQUIRES: SCRIPT_VERIFY_P2SH is set whenever SCRIPT_VERIFY_WITNESS is. */
size_t CountWitnessSigOps(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness,
                          unsigned int flags);

#endif  // QRV_SCRIPT_INTERPRETER_H_
