// Process-wide state of chain validation that block storage shares, and the
// one routine through which storage and validation stop the node on a
// failure they cannot work around.
//
// Thread safety: cs_main guards the block index, every chain and
// setDirtyBlockIndex. fPruneMode is set once at start-up and read without a
// lock afterwards. AbortNode takes no lock of its own.
#ifndef QRV_VALIDATION_H_
#define QRV_VALIDATION_H_

#include <sync.h>
#include <util/translation.h>

#include <set>
#include <string>

class BlockValidationState;
class CBlockIndex;
class CChain;

/** Guards the block index, the chains and the sets of pending index writes.
 *  Taken before every other lock of validation, block storage and the pool. */
extern RecursiveMutex cs_main;

/** Whether old block and undo files are pruned ("-prune"). */
extern bool fPruneMode;

/** Index entries changed since the last write of the block index. */
extern std::set<CBlockIndex*> setDirtyBlockIndex GUARDED_BY(cs_main);

/** The active chain. Takes cs_main for the lookup only; callers that walk the
 *  chain hold cs_main themselves. */
CChain& ChainActive();

/**
 * Stops the node after a failure it cannot work around (a failed write, a
 * full disk, a corrupt block of its own): records `strMessage` as the node's
 * warning, logs "*** <strMessage>", shows `userMessage` (when empty, "A fatal
 * internal error occurred, see debug.log for details") and requests
 * shutdown. Always false, so callers write `return AbortNode(...)`.
 */
bool AbortNode(const std::string& strMessage, bilingual_str userMessage = bilingual_str{});

/** As above, and marks `state` as an error, so the failure travels up as a
 *  system error and never as an invalid block. */
bool AbortNode(BlockValidationState& state, const std::string& strMessage,
               const bilingual_str& userMessage = bilingual_str{});

#endif  // QRV_VALIDATION_H_
