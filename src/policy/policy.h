// Relay policy that is not consensus: which transactions, output scripts,
// inputs and witnesses are standard enough for the memory pool to accept
// and relay, the dust threshold of an output, and the virtual size by which
// fees and limits are measured. Also the script and lock-time flags that the
// pool checks transactions with, and the defaults of the policy settings
// (the settings themselves live in policy/settings.h).
//
// Thread safety: the functions touch only their arguments, the coin view
// handed to them (owned and guarded by the caller) and the policy settings,
// which are written once at start-up and read without a lock afterwards.
#ifndef QRV_POLICY_POLICY_H_
#define QRV_POLICY_POLICY_H_

#include <amount.h>
#include <consensus/consensus.h>
#include <policy/feerate.h>
#include <script/interpreter.h>
#include <script/standard.h>

#include <cstdint>
#include <string>

class CCoinsViewCache;
class CTransaction;
class CTxIn;
class CTxOut;

/** Default for -blockmaxweight: the largest template weight block assembly builds. */
static constexpr unsigned int DEFAULT_BLOCK_MAX_WEIGHT = MAX_BLOCK_WEIGHT - 4000;
/** Default for -blockmintxfee, in mottlins per 1000 virtual bytes. */
static constexpr unsigned int DEFAULT_BLOCK_MIN_TX_FEE = 1000;
/** The largest standard transaction weight. */
static constexpr unsigned int MAX_STANDARD_TX_WEIGHT = 400000;
/** The smallest standard size without witness: 82 bytes, one more than a
 *  transaction with one input and one output of an empty script, so that no
 *  standard transaction is 64 bytes long like an inner merkle node. */
static constexpr unsigned int MIN_STANDARD_TX_NONWITNESS_SIZE = 82;
/** The most signature operations a standard pay-to-script-hash redeem script may count. */
static constexpr unsigned int MAX_P2SH_SIGOPS = 15;
/** The largest standard signature-operation cost of a transaction. */
static constexpr unsigned int MAX_STANDARD_TX_SIGOPS_COST = 16000;
static_assert(MAX_STANDARD_TX_SIGOPS_COST == MAX_BLOCK_SIGOPS_COST / 5, "a fifth of a block's signature operations");
/** Default for -incrementalrelayfee: the fee rate a replacement pays for its
 *  own size, and the step of the pool's rolling minimum fee. */
static constexpr unsigned int DEFAULT_INCREMENTAL_RELAY_FEE = 1000;
/** Default for -bytespersigop. */
static constexpr unsigned int DEFAULT_BYTES_PER_SIGOP = 20;
/** Default for -permitbaremultisig. */
static constexpr bool DEFAULT_PERMIT_BAREMULTISIG = true;
/** The largest standard witness script of a P2WSH spend. */
static constexpr unsigned int MAX_STANDARD_P2WSH_SCRIPT_SIZE = 3600;
/** The most standard stack elements of a P2WSH spend, the script not counted. */
static constexpr unsigned int MAX_STANDARD_P2WSH_STACK_ITEMS = 100;
/** The largest standard stack element of a P2WSH spend, the script not counted. */
static constexpr unsigned int MAX_STANDARD_P2WSH_STACK_ITEM_SIZE = 80;
/** The largest standard stack element of a tapscript spend, the script and
 *  the control block not counted. */
static constexpr unsigned int MAX_STANDARD_TAPSCRIPT_STACK_ITEM_SIZE = 80;
/** Default for -dustrelayfee, the fee rate that defines dust (mottlins per
 *  1000 bytes). */
static constexpr unsigned int DUST_RELAY_TX_FEE = 30000;
/** Default for -maxmempool, in megabytes (1000000 bytes each). */
static constexpr unsigned int DEFAULT_MAX_MEMPOOL_SIZE = 300;
/** Defaults of the package limits: -limitancestorcount (in-pool ancestors,
 *  itself included), -limitancestorsize (kilobytes with those ancestors),
 *  -limitdescendantcount and -limitdescendantsize (the same for the
 *  descendants of any in-pool ancestor). */
static constexpr unsigned int DEFAULT_ANCESTOR_LIMIT = 25;
static constexpr unsigned int DEFAULT_ANCESTOR_SIZE_LIMIT = 101;
static constexpr unsigned int DEFAULT_DESCENDANT_LIMIT = 25;
static constexpr unsigned int DEFAULT_DESCENDANT_SIZE_LIMIT = 101;

/** Script flags whose failure makes a transaction invalid by consensus; a
 *  failure under the others is only a policy refusal. */
static constexpr unsigned int MANDATORY_SCRIPT_VERIFY_FLAGS = SCRIPT_VERIFY_P2SH;

/** Script flags of the memory pool (0x1FFFDF): every flag from
 *  SCRIPT_VERIFY_P2SH (bit 0) to DISCOURAGE_UPGRADABLE_PUBKEYTYPE (bit 20)
 *  except SIGPUSHONLY (bit 5). Signing checks what it produces with them. */
static constexpr unsigned int STANDARD_SCRIPT_VERIFY_FLAGS =
    MANDATORY_SCRIPT_VERIFY_FLAGS | SCRIPT_VERIFY_STRICTENC | SCRIPT_VERIFY_DERSIG | SCRIPT_VERIFY_LOW_S |
    SCRIPT_VERIFY_NULLDUMMY | SCRIPT_VERIFY_MINIMALDATA | SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS |
    SCRIPT_VERIFY_CLEANSTACK | SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY | SCRIPT_VERIFY_CHECKSEQUENCEVERIFY |
    SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM | SCRIPT_VERIFY_MINIMALIF |
    SCRIPT_VERIFY_NULLFAIL | SCRIPT_VERIFY_WITNESS_PUBKEYTYPE | SCRIPT_VERIFY_CONST_SCRIPTCODE |
    SCRIPT_VERIFY_TAPROOT | SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION |
    SCRIPT_VERIFY_DISCOURAGE_OP_SUCCESS | SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE;
static_assert(STANDARD_SCRIPT_VERIFY_FLAGS == 0x1FFFDF, "standard script flags changed");

/** The standard flags that consensus does not require. */
static constexpr unsigned int STANDARD_NOT_MANDATORY_VERIFY_FLAGS =
    STANDARD_SCRIPT_VERIFY_FLAGS & ~MANDATORY_SCRIPT_VERIFY_FLAGS;

/** Lock-time flags of memory-pool transactions. */
static constexpr unsigned int STANDARD_LOCKTIME_VERIFY_FLAGS = LOCKTIME_VERIFY_SEQUENCE | LOCKTIME_MEDIAN_TIME_PAST;

/** The value below which an output is dust at `dustRelayFeeIn`: the fee of
 *  the output's serialized size plus the size of a later input spending it
 *  (67 bytes for a witness program, 148 otherwise). 0 for an unspendable
 *  script (OP_RETURN first, or longer than MAX_SCRIPT_SIZE). */
CAmount GetDustThreshold(const CTxOut& txout, const CFeeRate& dustRelayFeeIn);

/** Whether the output's value is below its dust threshold. */
bool IsDust(const CTxOut& txout, const CFeeRate& dustRelayFeeIn);

/** Classifies `scriptPubKey` into `whichType` (always set) and says whether
 *  an output with it is standard: not NONSTANDARD, a bare multisig of at
 *  most 3 keys, a null-data script only when data carriers are accepted and
 *  it is at most -datacarriersize bytes long. */
bool IsStandard(const CScript& scriptPubKey, TxoutType& whichType);

/** Context-free standardness of a whole transaction, its extension-block
 *  peg-outs and extension-block part included. On false `reason` holds the
 *  reject reason ("version", "tx-size", "scriptsig-size",
 *  "scriptsig-not-pushonly", "scriptpubkey", "bare-multisig", "dust",
 *  "multi-op-return", "kernel-mismatch", "non-standard-zode-tx"). */
bool IsStandardTx(const CTransaction& tx, bool permit_bare_multisig, const CFeeRate& dust_relay_fee,
                  std::string& reason);

/** Whether every spent output is of a kind that a standard transaction may
 *  spend: not NONSTANDARD or WITNESS_UNKNOWN, Taproot only when active, and a
 *  pay-to-script-hash redeem script of at most MAX_P2SH_SIGOPS operations.
 *  REQUIRES: the coins of all inputs are in `mapInputs`. */
bool AreInputsStandard(const CTransaction& tx, const CCoinsViewCache& mapInputs, bool taproot_active);

/** Whether the witnesses obey the standard size limits of P2WSH and
 *  tapscript spends and carry no Taproot annex.
 *  REQUIRES: the coins of all inputs are in `mapInputs`. */
bool IsWitnessStandard(const CTransaction& tx, const CCoinsViewCache& mapInputs);

/** Virtual size in virtual bytes: the weight, or the signature-operation
 *  cost times `bytes_per_sigop` when larger, divided by 4 and rounded up.
 *  Callers without a signature-operation count pass 0 and 0. */
int64_t GetVirtualTransactionSize(int64_t nWeight, int64_t nSigOpCost, unsigned int bytes_per_sigop);
/** The same with the weight of `tx` (GetTransactionWeight). */
int64_t GetVirtualTransactionSize(const CTransaction& tx, int64_t nSigOpCost, unsigned int bytes_per_sigop);
/** The same for one input, with its witness stack counted. */
int64_t GetVirtualTransactionInputSize(const CTxIn& txin, int64_t nSigOpCost, unsigned int bytes_per_sigop);

#endif  // QRV_POLICY_POLICY_H_
