// Coin lookup for signing and wallet use: the coins that the chain tip and
// the memory pool know, by outpoint.
//
// Thread safety: FindCoins takes cs_main, then the pool's lock, for the
// whole lookup; call it without either held or with both held in that
// order.
#ifndef QRV_NODE_COIN_H_
#define QRV_NODE_COIN_H_

#include <map>

class COutPoint;
class Coin;
struct NodeContext;

/**
 * Fills each entry of `coins` with the coin of its outpoint as the pool sees
 * it over the active chain state's coin cache: an output of a pool
 * transaction, else an unspent coin of the chain; an outpoint that neither
 * knows gets a cleared coin (spent, empty script, value -1).
 *
 * REQUIRES: `node` has a memory pool.
 */
void FindCoins(const NodeContext& node, std::map<COutPoint, Coin>& coins);

#endif  // QRV_NODE_COIN_H_
