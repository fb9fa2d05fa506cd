// Proof of work: the compact target the next block must carry, and whether
// a proof-of-work hash meets a compact target.
//
// Thread safety: pure functions; callers keep the block index entries they
// pass unchanged for the duration of the call (they hold cs_main).
#ifndef QRV_POW_H_
#define QRV_POW_H_

#include <consensus/params.h>

#include <cstdint>

class CBlockHeader;
class CBlockIndex;
class uint256;

/** The compact target required of the block after `pindexLast`.
 *  REQUIRES: pindexLast != nullptr and its ancestry reaches the start of
 *  the measured period. `pblock` is read only for its time, and only on
 *  networks with the minimum-difficulty rule. */
unsigned int GetNextWorkRequired(const CBlockIndex* pindexLast, const CBlockHeader* pblock, const Consensus::Params&);

/** The retarget from the last block of a period and the time of the
 *  period's first block. The 256-bit product wraps: that is the rule. */
unsigned int CalculateNextWorkRequired(const CBlockIndex* pindexLast, int64_t nFirstBlockTime, const Consensus::Params&);

/** Check whether a block hash satisfies the proof-of-work requirement specified by nBits */
bool CheckProofOfWork(uint256 hash, unsigned int nBits, const Consensus::Params&);

#endif  // QRV_POW_H_
