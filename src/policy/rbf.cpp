#include <policy/rbf.h>

#include <util/rbf.h>

#include <limits>
#include <string>

RBFTransactionState IsRBFOptIn(const CTransaction& tx, const CTxMemPool& pool)
{
    AssertLockHeld(pool.cs);

    if (SignalsOptInRBF(tx)) return RBFTransactionState::REPLACEABLE_BIP125;

    // A transaction outside the pool has no known ancestors.
    if (!pool.exists(tx.GetHash())) return RBFTransactionState::UNKNOWN;

    // Its in-pool ancestors, through the links the pool keeps.
    CTxMemPool::setEntries setAncestors;
    const uint64_t noLimit = std::numeric_limits<uint64_t>::max();
    std::string dummy;
    const CTxMemPoolEntry& entry = *pool.mapTx.find(tx.GetHash());
    pool.CalculateMemPoolAncestors(entry, setAncestors, noLimit, noLimit, noLimit, noLimit, dummy, false);

    for (const CTxMemPool::txiter it : setAncestors) {
        if (SignalsOptInRBF(it->GetTx())) return RBFTransactionState::REPLACEABLE_BIP125;
    }
    return RBFTransactionState::FINAL;
}

RBFTransactionState IsRBFOptInEmptyMempool(const CTransaction& tx)
{
    // Without a pool the ancestors are unknown.
    return SignalsOptInRBF(tx) ? RBFTransactionState::REPLACEABLE_BIP125 : RBFTransactionState::UNKNOWN;
}
