// Validation states: how a consensus or policy check of a transaction or a
// block reports its outcome (valid, invalid with a result code and reject
// reason, or a run-time error), and the locator of a block's witness
// commitment.
//
// Thread safety: plain values owned by the caller that declares them.
#ifndef QRV_CONSENSUS_VALIDATION_H_
#define QRV_CONSENSUS_VALIDATION_H_

#include <consensus/consensus.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <version.h>

#include <string>

/** Kinds of rule a transaction can break. The peer and RPC layers branch on
 *  these, for instance to decide whether to penalise the sender. */
enum class TxValidationResult {
    TX_RESULT_UNSET = 0,          //!< initial value. Tx has not yet been rejected
    TX_CONSENSUS,                 //!< invalid by consensus rules
    TX_RECENT_CONSENSUS_CHANGE,   //!< reserved for a recently changed rule; nothing raises it
    TX_INPUTS_NOT_STANDARD,       //!< inputs (covered by txid) failed policy rules
    TX_NOT_STANDARD,              //!< otherwise didn't meet our local policy rules
    TX_MISSING_INPUTS,            //!< transaction was missing some of its inputs
    TX_PREMATURE_SPEND,           //!< transaction spends a coinbase or peg-out too early, or violates locktime/sequence locks
    TX_WITNESS_MUTATED,           //!< witness invalid or malleated
    TX_WITNESS_STRIPPED,          //!< inputs pass only with the witness rules off
    TX_CONFLICT,                  //!< tx already known
    TX_MEMPOOL_POLICY,            //!< violated mempool's fee/size/descendant/RBF/etc limits
};

/** Kinds of rule a block can break. */
enum class BlockValidationResult {
    BLOCK_RESULT_UNSET = 0,        //!< initial value. Block has not yet been rejected
    BLOCK_CONSENSUS,               //!< invalid by consensus rules (excluding any below reasons)
    BLOCK_RECENT_CONSENSUS_CHANGE, //!< reserved for a recently changed rule; nothing raises it
    BLOCK_CACHED_INVALID,          //!< this block was cached as being invalid and we didn't store the reason why
    BLOCK_INVALID_HEADER,          //!< invalid proof of work or time too old
    BLOCK_MUTATED,                 //!< the block's data didn't match the data committed to by the PoW
    BLOCK_MISSING_PREV,            //!< We don't have the previous block the checked one is built on
    BLOCK_INVALID_PREV,            //!< A block this one builds on is invalid
    BLOCK_TIME_FUTURE,             //!< block timestamp was > 2 hours in the future (or our clock is bad)
    BLOCK_CHECKPOINT,              //!< the block failed to meet one of our checkpoints
};

/** The outcome of a check: valid, invalid (a rule was broken), or error (a
 *  run-time failure left no verdict). A failing check returns what
 *  Invalid() or Error() returns, which is always false. */
template <typename Result>
class ValidationState
{
private:
    enum class ModeState {
        M_VALID,   //!< everything ok
        M_INVALID, //!< network rule violation (DoS value may be set)
        M_ERROR,   //!< run-time error
    } m_mode{ModeState::M_VALID};
    Result m_result{};
    std::string m_reject_reason;
    std::string m_debug_message;

public:
    bool Invalid(Result result, const std::string& reject_reason = "", const std::string& debug_message = "")
    {
        m_result = result;
        m_reject_reason = reject_reason;
        m_debug_message = debug_message;
        if (m_mode != ModeState::M_ERROR) m_mode = ModeState::M_INVALID;
        return false;
    }
    bool Error(const std::string& reject_reason)
    {
        if (m_mode == ModeState::M_VALID) m_reject_reason = reject_reason;
        m_mode = ModeState::M_ERROR;
        return false;
    }
    bool IsValid() const { return m_mode == ModeState::M_VALID; }
    bool IsInvalid() const { return m_mode == ModeState::M_INVALID; }
    bool IsError() const { return m_mode == ModeState::M_ERROR; }
    Result GetResult() const { return m_result; }
    std::string GetRejectReason() const { return m_reject_reason; }
    std::string GetDebugMessage() const { return m_debug_message; }
    std::string ToString() const
    {
        if (IsValid()) {
            return "Valid";
        }

        if (!m_debug_message.empty()) {
            return m_reject_reason + ", " + m_debug_message;
        }

        return m_reject_reason;
    }
};

class TxValidationState : public ValidationState<TxValidationResult>
{
};
class BlockValidationState : public ValidationState<BlockValidationResult>
{
};

/** The weight of a block (BIP141): three times its size without witness
 *  data plus its size with it. The extension block is outside both sizes: it
 *  has a weight limit of its own. */
inline int64_t GetBlockWeight(const CBlock& block)
{
    return ::GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE) *
               (WITNESS_SCALE_FACTOR - 1) +
           ::GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_NO_ZODE);
}

/** Length of a witness commitment output script: OP_RETURN, a 36-byte push
 *  of the four commitment header bytes and the 32-byte commitment. */
static constexpr int MINIMUM_WITNESS_COMMITMENT{38};
static constexpr int NO_WITNESS_COMMITMENT{-1};

/** The index of the last coinbase output that carries a witness commitment,
 *  or NO_WITNESS_COMMITMENT. */
inline int GetWitnessCommitmentIndex(const CBlock& block)
{
    int commitpos = NO_WITNESS_COMMITMENT;
    if (!block.vtx.empty()) {
        for (size_t o = 0; o < block.vtx[0]->vout.size(); o++) {
            const CTxOut& vout = block.vtx[0]->vout[o];
            if (vout.scriptPubKey.size() >= MINIMUM_WITNESS_COMMITMENT &&
                vout.scriptPubKey[0] == OP_RETURN &&
                vout.scriptPubKey[1] == 0x24 &&
                vout.scriptPubKey[2] == 0xaa &&
                vout.scriptPubKey[3] == 0x21 &&
                vout.scriptPubKey[4] == 0xa9 &&
                vout.scriptPubKey[5] == 0xed) {
                commitpos = o;
            }
        }
    }
    return commitpos;
}

#endif  // QRV_CONSENSUS_VALIDATION_H_
