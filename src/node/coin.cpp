#include <node/coin.h>

#include <coins.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <sync.h>
#include <txmempool.h>
#include <validation.h>

#include <cassert>

void FindCoins(const NodeContext& node, std::map<COutPoint, Coin>& coins)
{
    assert(node.mempool);
    LOCK2(cs_main, node.mempool->cs);
    CCoinsViewCache& chain_view = ChainstateActive().CoinsTip();
    CCoinsViewMemPool mempool_view(&chain_view, *node.mempool);
    for (auto& [outpoint, coin] : coins) {
        if (!mempool_view.GetCoin(outpoint, coin)) {
            // Either the coin is not in the pool or the chain, or it is
            // spent in the pool: the caller gets a spent coin.
            coin.Clear();
        }
    }
}
