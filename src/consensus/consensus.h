// Consensus limits and maturities of the transparent chain.
//
// Thread safety: constants only.
#ifndef QRV_CONSENSUS_CONSENSUS_H_
#define QRV_CONSENSUS_CONSENSUS_H_

#include <cstdint>
#include <cstdlib>

/** The largest serialized block, witness data included, in bytes. */
static const unsigned int MAX_BLOCK_SERIALIZED_SIZE = 4000000;
/** The largest serialized block with its extension block: the transparent
 *  limit plus the largest extension block a block can carry. Readers of
 *  block files use it to bound one record. */
static const unsigned int MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE = 25800195;
/** The largest block weight (BIP141). */
static const unsigned int MAX_BLOCK_WEIGHT = 4000000;
/** The largest signature-operation cost of one block. */
static const int64_t MAX_BLOCK_SIGOPS_COST = 80000;
/** Blocks before a coinbase output may be spent. */
static const int COINBASE_MATURITY = 100;
/** Blocks before an output created by an extension-block peg-out may be spent. */
static const int PEGOUT_MATURITY = 6;

/** Weight of one non-witness byte relative to a witness byte. */
static const int WITNESS_SCALE_FACTOR = 4;

/** 60 is the lower bound for the size of a valid serialized CTransaction. */
static const size_t MIN_TRANSACTION_WEIGHT = WITNESS_SCALE_FACTOR * 60;
/** 10 is the lower bound for the size of a serialized CTransaction. */
static const size_t MIN_SERIALIZABLE_TRANSACTION_WEIGHT = WITNESS_SCALE_FACTOR * 10;

/** Lock-time flag: enforce relative lock times (sequence locks) of version-2 transactions. */
static constexpr unsigned int LOCKTIME_VERIFY_SEQUENCE = (1 << 0);
/** Lock-time flag: judge time locks against the median time past of the
 *  previous block rather than the block's own time (BIP113). */
static constexpr unsigned int LOCKTIME_MEDIAN_TIME_PAST = (1 << 1);

/** The height that coins created by memory-pool transactions carry in every
 *  coin view, transparent and extension-block alike: the largest 31-bit
 *  height. Lock and maturity checks count such coins as confirmed in the next
 *  block. */
static constexpr int32_t MEMPOOL_HEIGHT = 0x7FFFFFFF;

#endif  // QRV_CONSENSUS_CONSENSUS_H_
