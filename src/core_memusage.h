// The heap memory held by scripts, inputs, outputs and transactions, under
// the model of memusage.h. The extension-block part of a transaction is not
// counted.
//
// Thread safety: pure functions.
#ifndef QRV_CORE_MEMUSAGE_H_
#define QRV_CORE_MEMUSAGE_H_

#include <memusage.h>
#include <primitives/transaction.h>

static inline size_t RecursiveDynamicUsage(const CScript& script)
{
    return memusage::DynamicUsage(*static_cast<const CScriptBase*>(&script));
}

static inline size_t RecursiveDynamicUsage(const COutPoint&) { return 0; }

static inline size_t RecursiveDynamicUsage(const CTxIn& in)
{
    size_t mem = RecursiveDynamicUsage(in.scriptSig) + RecursiveDynamicUsage(in.prevout) +
                 memusage::DynamicUsage(in.scriptWitness.stack);
    for (const auto& item : in.scriptWitness.stack) mem += memusage::DynamicUsage(item);
    return mem;
}

static inline size_t RecursiveDynamicUsage(const CTxOut& out) { return RecursiveDynamicUsage(out.scriptPubKey); }

static inline size_t RecursiveDynamicUsage(const CTransaction& tx)
{
    size_t mem = memusage::DynamicUsage(tx.vin) + memusage::DynamicUsage(tx.vout);
    for (const CTxIn& in : tx.vin) mem += RecursiveDynamicUsage(in);
    for (const CTxOut& out : tx.vout) mem += RecursiveDynamicUsage(out);
    return mem;
}

/** The shared transaction with its control block and everything it holds. */
static inline size_t RecursiveDynamicUsage(const CTransactionRef& tx)
{
    return tx ? memusage::DynamicUsage(tx) + RecursiveDynamicUsage(*tx) : 0;
}

#endif  // QRV_CORE_MEMUSAGE_H_
