#include <policy/policy.h>

#include <coins.h>
#include <policy/settings.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <serialize.h>
#include <version.h>
#include <zode/zode_policy.h>

#include <algorithm>
#include <vector>

namespace {

// The largest standard input script: enough for a 15-of-15 multisig redeem
// script with its signatures and push opcodes.
constexpr size_t MAX_STANDARD_SCRIPTSIG_SIZE = 1650;

// The bytes of a later input spending an output: outpoint (32 + 4), script
// length (1), a signature and key (107) and sequence (4); the 107 witness
// bytes of a witness program count a quarter.
constexpr size_t SPEND_SIZE = 32 + 4 + 1 + 107 + 4;
constexpr size_t WITNESS_SPEND_SIZE = 32 + 4 + 1 + (107 / WITNESS_SCALE_FACTOR) + 4;

// The stack an input script leaves: it is evaluated without flags and with
// a checker that accepts nothing, only for the values it pushes. False when
// the evaluation fails or leaves nothing.
bool EvalScriptSigStack(const CScript& scriptSig, std::vector<std::vector<unsigned char>>& stack)
{
    if (!EvalScript(stack, scriptSig, SCRIPT_VERIFY_NONE, BaseSignatureChecker(), SigVersion::BASE)) return false;
    return !stack.empty();
}

}  // namespace

CAmount GetDustThreshold(const CTxOut& txout, const CFeeRate& dustRelayFeeIn)
{
    if (txout.scriptPubKey.IsUnspendable()) return 0;

    size_t nSize = GetSerializeSize(txout);
    int witnessversion = 0;
    std::vector<unsigned char> witnessprogram;
    nSize += txout.scriptPubKey.IsWitnessProgram(witnessversion, witnessprogram) ? WITNESS_SPEND_SIZE : SPEND_SIZE;
    return dustRelayFeeIn.GetFee(nSize);
}

bool IsDust(const CTxOut& txout, const CFeeRate& dustRelayFeeIn)
{
    return txout.nValue < GetDustThreshold(txout, dustRelayFeeIn);
}

bool IsStandard(const CScript& scriptPubKey, TxoutType& whichType)
{
    std::vector<std::vector<unsigned char>> vSolutions;
    whichType = Solver(scriptPubKey, vSolutions);

    switch (whichType) {
    case TxoutType::NONSTANDARD:
        return false;
    case TxoutType::MULTISIG: {
        const unsigned char m = vSolutions.front()[0];
        const unsigned char n = vSolutions.back()[0];
        // Bare multisig of more than three keys is not standard: such outputs
        // serve only to store data in the coin set.
        return n >= 1 && n <= 3 && m >= 1 && m <= n;
    }
    case TxoutType::NULL_DATA:
        return fAcceptDatacarrier && scriptPubKey.size() <= nMaxDatacarrierBytes;
    default:
        return true;
    }
}

bool IsStandardTx(const CTransaction& tx, bool permit_bare_multisig, const CFeeRate& dust_relay_fee,
                  std::string& reason)
{
    if (tx.nVersion > CTransaction::MAX_STANDARD_VERSION || tx.nVersion < 1) {
        reason = "version";
        return false;
    }

    // The weight counts peg-ins and peg-outs, so a large extension-block part
    // cannot hide transparent data beyond the limit.
    if (GetTransactionWeight(tx) > MAX_STANDARD_TX_WEIGHT) {
        reason = "tx-size";
        return false;
    }

    for (const CTxIn& txin : tx.vin) {
        if (txin.scriptSig.size() > MAX_STANDARD_SCRIPTSIG_SIZE) {
            reason = "scriptsig-size";
            return false;
        }
        if (!txin.scriptSig.IsPushOnly()) {
            reason = "scriptsig-not-pushonly";
            return false;
        }
    }

    // Peg-outs become transparent outputs of the integrating transaction, so
    // they are held to the same rules as the transaction's own outputs.
    std::vector<CTxOut> outputs = tx.vout;
    for (const PegOutCoin& pegout : tx.zode_tx.GetPegOuts()) {
        outputs.emplace_back(pegout.GetAmount(), pegout.GetScriptPubKey());
    }

    unsigned int nDataOut = 0;
    TxoutType whichType;
    for (const CTxOut& txout : outputs) {
        if (!::IsStandard(txout.scriptPubKey, whichType)) {
            reason = "scriptpubkey";
            return false;
        }
        if (whichType == TxoutType::NULL_DATA) {
            nDataOut++;
        } else if (whichType == TxoutType::MULTISIG && !permit_bare_multisig) {
            reason = "bare-multisig";
            return false;
        } else if (IsDust(txout, dust_relay_fee)) {
            reason = "dust";
            return false;
        }
    }

    // Only one OP_RETURN output is permitted.
    if (nDataOut > 1) {
        reason = "multi-op-return";
        return false;
    }

    return ZODE::Policy::IsStandardTx(tx, reason);
}

bool AreInputsStandard(const CTransaction& tx, const CCoinsViewCache& mapInputs, bool taproot_active)
{
    if (tx.IsCoinBase()) return true;

    for (const CTxIn& txin : tx.vin) {
        const CTxOut& prev = mapInputs.AccessCoin(txin.prevout).out;

        std::vector<std::vector<unsigned char>> vSolutions;
        switch (Solver(prev.scriptPubKey, vSolutions)) {
        case TxoutType::NONSTANDARD:
        case TxoutType::WITNESS_UNKNOWN:
            // Spends of unknown witness versions stay non-standard until a
            // soft fork gives them meaning.
            return false;
        case TxoutType::SCRIPTHASH: {
            std::vector<std::vector<unsigned char>> stack;
            if (!EvalScriptSigStack(txin.scriptSig, stack)) return false;
            const CScript subscript(stack.back().begin(), stack.back().end());
            if (subscript.GetSigOpCount(true) > MAX_P2SH_SIGOPS) return false;
            break;
        }
        case TxoutType::WITNESS_V1_TAPROOT:
            if (!taproot_active) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

bool IsWitnessStandard(const CTransaction& tx, const CCoinsViewCache& mapInputs)
{
    if (tx.IsCoinBase()) return true;

    for (const CTxIn& txin : tx.vin) {
        if (txin.scriptWitness.IsNull()) continue;

        const CTxOut& prev = mapInputs.AccessCoin(txin.prevout).out;
        CScript prevScript = prev.scriptPubKey;

        bool p2sh = false;
        if (prevScript.IsPayToScriptHash()) {
            // A wrapped witness program: the redeem script is the program.
            std::vector<std::vector<unsigned char>> stack;
            if (!EvalScriptSigStack(txin.scriptSig, stack)) return false;
            prevScript = CScript(stack.back().begin(), stack.back().end());
            p2sh = true;
        }

        int witnessversion = 0;
        std::vector<unsigned char> witnessprogram;
        if (!prevScript.IsWitnessProgram(witnessversion, witnessprogram)) return false;

        const std::vector<std::vector<unsigned char>>& stack = txin.scriptWitness.stack;

        if (witnessversion == 0 && witnessprogram.size() == WITNESS_V0_SCRIPTHASH_SIZE) {
            if (stack.back().size() > MAX_STANDARD_P2WSH_SCRIPT_SIZE) return false;
            const size_t sizeWitnessStack = stack.size() - 1;
            if (sizeWitnessStack > MAX_STANDARD_P2WSH_STACK_ITEMS) return false;
            for (size_t j = 0; j < sizeWitnessStack; ++j) {
                if (stack[j].size() > MAX_STANDARD_P2WSH_STACK_ITEM_SIZE) return false;
            }
        }

        if (witnessversion == 1 && witnessprogram.size() == WITNESS_V1_TAPROOT_SIZE && !p2sh) {
            if (stack.size() >= 2 && !stack.back().empty() && stack.back()[0] == ANNEX_TAG) {
                // The annex is reserved for future use.
                return false;
            }
            if (stack.size() >= 2) {
                const auto& control_block = stack.back();
                if (control_block.empty()) return false;
                if ((control_block[0] & TAPROOT_LEAF_MASK) == TAPROOT_LEAF_TAPSCRIPT) {
                    for (size_t j = 0; j < stack.size() - 2; ++j) {
                        if (stack[j].size() > MAX_STANDARD_TAPSCRIPT_STACK_ITEM_SIZE) return false;
                    }
                }
            } else if (stack.empty()) {
                return false;
            }
            // One element: a key-path spend, nothing more to test.
        }
    }
    return true;
}

int64_t GetVirtualTransactionSize(int64_t nWeight, int64_t nSigOpCost, unsigned int bytes_per_sigop)
{
    return (std::max(nWeight, nSigOpCost * bytes_per_sigop) + WITNESS_SCALE_FACTOR - 1) / WITNESS_SCALE_FACTOR;
}

int64_t GetVirtualTransactionSize(const CTransaction& tx, int64_t nSigOpCost, unsigned int bytes_per_sigop)
{
    return GetVirtualTransactionSize(GetTransactionWeight(tx), nSigOpCost, bytes_per_sigop);
}

int64_t GetVirtualTransactionInputSize(const CTxIn& txin, int64_t nSigOpCost, unsigned int bytes_per_sigop)
{
    // The witness travels apart from the input in the witness serialization,
    // so its stack is added on its own.
    const int64_t weight = GetSerializeSize(txin, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS) *
                               (WITNESS_SCALE_FACTOR - 1) +
                           GetSerializeSize(txin, PROTOCOL_VERSION) +
                           GetSerializeSize(txin.scriptWitness.stack, PROTOCOL_VERSION);
    return GetVirtualTransactionSize(weight, nSigOpCost, bytes_per_sigop);
}
