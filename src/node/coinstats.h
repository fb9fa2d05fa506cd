// Statistics of the unspent transparent outputs, as "gettxoutsetinfo" and
// "dumptxoutset" report them: the block the set belongs to, counts of
// transactions and outputs, the total amount, a rough serialized size, the
// size on disk and, optionally, a hash of a canonical serialization of the
// whole set.
//
// The hash covers, in the cursor's order of transaction ids:
//   the best block's hash (32 bytes), then per transaction
//     its id (32 bytes);
//     VARINT 1 when its lowest-numbered unspent output has a non-zero
//       height * 2 + coinbase flag, else VARINT 0 (a flag, not the code;
//       the peg-out flag plays no part);
//     per unspent output in ascending output number: VARINT(n + 1), the
//       script with its CompactSize length, VARINT of the amount
//       (non-negative signed mode);
//     VARINT 0;
// all through a double SHA-256 writer of type SER_GETHASH and version
// PROTOCOL_VERSION. Outputs of the extension block lie outside the coin
// records and count nowhere.
//
// Thread safety: GetUTXOStats takes cs_main only to find the height of the
// view's best block; the walk itself runs without a lock on the cursor's own
// snapshot of the database, so validation proceeds meanwhile.
#ifndef QRV_NODE_COINSTATS_H_
#define QRV_NODE_COINSTATS_H_

#include <amount.h>
#include <uint256.h>

#include <cstdint>
#include <functional>

class CCoinsView;

/** Whether GetUTXOStats computes the set's hash. */
enum class CoinStatsHashType {
    HASH_SERIALIZED = 0,  //!< compute `hashSerialized`
    NONE = 1,             //!< leave it zero
};

struct CCoinsStats {
    int nHeight{0};                  //!< height of `hashBlock` in the block index
    uint256 hashBlock{};             //!< best block of the view described
    uint64_t nTransactions{0};       //!< transactions with an unspent output
    uint64_t nTransactionOutputs{0}; //!< unspent outputs
    uint64_t nBogoSize{0};           //!< 50 bytes plus the script length per output
    uint256 hashSerialized{};        //!< the set's hash; zero when not computed
    uint64_t nDiskSize{0};           //!< the view's EstimateSize
    //! Sum of the outputs' amounts, exact: 2^64 outputs of at most 2^63
    //! mottlins each stay below 2^127, so no set can make it wrap (a valid
    //! set sums to at most MAX_MONEY; a damaged one is still counted true).
    CAmountSum nTotalAmount{0};
    uint64_t coins_count{0};         //!< coin records read from the cursor
};

/**
 * Summarizes the coins of `view` (a store with a cursor, normally the coins
 * database) into `stats`, which is reset first.
 *
 * `interruption_point` runs before each coin is read and may throw to abort
 * the walk; its exception, like a database failure (dbwrapper_error), passes
 * to the caller.
 *
 * Returns false, with an "ERROR: " line, when the view's best block is not in
 * the block index (a cursor made while a flush is between its partial batches
 * sees no best block) or a coin record does not parse; `stats` then holds
 * what was counted so far.
 *
 * REQUIRES: `view` has a cursor.
 */
bool GetUTXOStats(CCoinsView* view, CCoinsStats& stats, CoinStatsHashType hash_type,
                  const std::function<void()>& interruption_point = {});

#endif  // QRV_NODE_COINSTATS_H_
