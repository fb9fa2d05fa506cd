// Aggregation: merges extension-block transactions into one. Offsets are
// additive, so the merge of balanced transactions balances: the lists are
// concatenated and sorted into canonical order, and the kernel and stealth
// offsets are summed. No cut-through: an input spending an output of
// another part stays beside that output. Nothing is validated.
//
// Thread safety: stateless; the parts are immutable.
#ifndef QRV_LIBMW_MW_CONSENSUS_AGGREGATION_H_
#define QRV_LIBMW_MW_CONSENSUS_AGGREGATION_H_

#include <mw/models/tx/Transaction.h>

#include <vector>

class Aggregation
{
public:
    // No transactions: a default transaction. One: that same object.
    static mw::Transaction::CPtr Aggregate(const std::vector<mw::Transaction::CPtr>& transactions);
};

#endif // QRV_LIBMW_MW_CONSENSUS_AGGREGATION_H_
