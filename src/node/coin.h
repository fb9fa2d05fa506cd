// Coin lookup for signing and wallet use: the coins that the chain tip and
// the memory pool know, by outpoint, and the extension-block outputs they
// hold, by output id.
//
// Thread safety: FindCoins and FindZodeOutputs take cs_main, then the pool's
// lock, for the whole lookup; call them without either held or with both
// held in that order.
#ifndef QRV_NODE_COIN_H_
#define QRV_NODE_COIN_H_

#include <mw/models/crypto/Hash.h>

#include <map>
#include <vector>

class COutPoint;
class Coin;
class Output;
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

/**
 * Adds to `outputs` the extension-block output of each of `output_ids` that a
 * pool transaction creates (when `node` has a memory pool) or the active
 * chain state holds unspent (also when a pool transaction spends it); ids
 * neither knows are left out.
 */
void FindZodeOutputs(const NodeContext& node, const std::vector<mw::Hash>& output_ids,
                     std::map<mw::Hash, Output>& outputs);

#endif  // QRV_NODE_COIN_H_
