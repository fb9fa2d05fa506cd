/*
 * Scans a transaction's inputs until one signals; without inputs, returns false.
 */
#include <util/rbf.h>

#include <primitives/transaction.h>

bool SignalsOptInRBF(const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        if (txin.nSequence <= MAX_BIP125_RBF_SEQUENCE) return true;
    }
    return false;
}
