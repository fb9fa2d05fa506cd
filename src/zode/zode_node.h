// ZODE::Node: the hooks through which block and transaction validation
// enforce the rules that tie a transparent block to its extension block and a
// transparent transaction to its extension-block part.
//
// After activation every block ends with its integrating transaction (the
// HogEx): its inputs are the previous block's HogEx output 0 (from the second
// extension block on) and every peg-in output of the block, in block order;
// its first output holds every coin inside the extension block and commits
// to the extension-block header; its further outputs pay the block's
// peg-outs.
//
// The hooks never throw: they report through the validation state and a
// false result, catching the extension-block library's exceptions where data
// can cause them. A storage failure while connecting, or while reading the
// parent's state to check a block, goes to AbortNode.
//
// Thread safety: stateless. IsZODEEnabled takes cs_main (recursive); the
// index entries and the coin view passed in must not change during a call,
// which the caller's locks ensure.
#ifndef QRV_ZODE_ZODE_NODE_H_
#define QRV_ZODE_ZODE_NODE_H_

#include <consensus/validation.h>
#include <mw/node/BlockValidator.h>

class CBlock;
class CBlockIndex;
class CBlockUndo;
class CTransaction;

namespace Consensus {
struct Params;
}

namespace mw {
class BlockUndo;
class CoinsViewCache;
class ICoinsView;
}

namespace ZODE {

class Node
{
public:
    /** No transaction of the block's list may carry extension-block data
     *  (it travels only inside the extension block), and only the last of
     *  two or more may carry the HogEx mark. Neither is covered by a
     *  transaction id, so a failure is BLOCK_MUTATED: a copy that is not the
     *  block its header commits to. */
    static bool CheckBlock(const CBlock& block, BlockValidationState& state);

    /** With the extension block active for the block after `pindexPrev`:
     *  the extension block, the HogEx mark on the last transaction (both
     *  BLOCK_MUTATED when missing), no peg-in in the coinbase or the HogEx,
     *  its commitment to the extension header, the header's height, the
     *  HogEx inputs against the block's peg-ins, its kernels' amounts (BLOCK_CONSENSUS "bad-blk-zode-amounts"
     *  when the kernels are the header's: a fee, peg-in or peg-out, or a
     *  total of them, beyond all money), the extension block's own validity,
     *  its proofs last, and its kernels' lock heights against the block's
     *  height. Before activation, no extension block and no HogEx mark
     *  (BLOCK_MUTATED). Every rule reads the HogEx by its place, after the
     *  mark was found there. REQUIRES: the block passed CheckBlock.
     *  `parent_view`, when the caller has it, holds the extension-block
     *  state after `pindexPrev`: the header's output count and root are then
     *  compared before any proof is verified (otherwise connecting compares
     *  them). The extension block's own failures are "bad-blk-zode":
     *  BLOCK_CONSENSUS when they lie in what the header commits to, else
     *  BLOCK_MUTATED (BlockValidator::ValidateBlock). */
    static bool ContextualCheckBlock(const CBlock& block, const Consensus::Params& consensus_params,
                                     const CBlockIndex* pindexPrev, BlockValidationState& state,
                                     const mw::ICoinsView* parent_view = nullptr);

    /** The HogEx against the parent's HogEx and amount, and the block's
     *  extension block applied to `zode_view`, its undo record stored in
     *  `blockundo`. First the kernels against the header's kernel root
     *  (BLOCK_MUTATED "zode-body-mismatch": the block may have been read
     *  back from disk, and every rule below reads them), then their amounts
     *  and lock heights, as on arrival, for blocks stored before these were
     *  checked there (BLOCK_CONSENSUS "bad-blk-zode-amounts",
     *  "bad-txns-nonfinal"). An
     *  extension body that is not the one its header commits to
     *  (accumulator roots, an input that does not state the commitment and
     *  key of the output it names) is BLOCK_MUTATED "zode-connect-failed";
     *  the header's own body failing a rule there (its inputs stated as the
     *  outputs they spend), an output count other than the one of its root,
     *  or a header no body can make valid, BLOCK_CONSENSUS. Passes at once
     *  for a block without extension block.
     *  REQUIRES: the block passed CheckBlock and ContextualCheckBlock, or is
     *  a stored block held to its header's commitments again
     *  (CheckStoredCommitments): its extension header is the one the HogEx
     *  commits to. */
    static bool ConnectBlock(const CBlock& block, const Consensus::Params& consensus_params,
                             const CBlockIndex* pindexPrev, CBlockUndo& blockundo, mw::CoinsViewCache& zode_view,
                             BlockValidationState& state);

    /** The peg-in outputs of `tx` against the peg-in kernels of its
     *  extension-block part, and the checks of that part that need no curve
     *  work: weight, canonical order, unique ids. */
    static bool CheckTransaction(const CTransaction& tx, TxValidationState& state);

    /** The costly rest of the extension-block part's validity: its balance
     *  (kernel sums) and stealth sums, then its signatures and range proofs.
     *  Memory-pool admission runs it after every cheaper check, the fee
     *  included. Passes at once for a transaction without one. */
    static bool VerifyTransaction(const CTransaction& tx, TxValidationState& state);

    /** The extension block of a stored block, `pindex`'s, against the roots
     *  its header commits to, by hashing alone: the kernel count and kernel
     *  root; the output count against the header's leaf count less the
     *  parent's; and, when the parent's outputs are those of the active
     *  chain (or none came before), the output root after the block's
     *  outputs. Not covered: signatures, range proofs, sums, and the inputs
     *  (which no root commits to). A mismatch is BLOCK_MUTATED. Takes
     *  cs_main for the parent's header and the output accumulator.
     *  REQUIRES: the block has an extension block. */
    static bool CheckStoredBody(const CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensus_params,
                                BlockValidationState& state);

    /** Whether every input of the block's extension block states the
     *  commitment and key of the coin that `undo`, the block's undo record,
     *  says it spent. True for a block without extension block. */
    static bool InputsStateTheirCoins(const CBlock& block, const mw::BlockUndo& undo);

private:
    static BlockValidator::Result ValidateZODEBlock(const CBlock& block, const mw::ICoinsView* parent_view);
};

}  // namespace ZODE

#endif  // QRV_ZODE_ZODE_NODE_H_
