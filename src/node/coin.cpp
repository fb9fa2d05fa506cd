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
            // Neither the pool nor the chain knows it: the caller gets a
            // spent coin. (A chain coin that a pool transaction spends is
            // still found, so that transaction can be signed again.)
            coin.Clear();
        }
    }
}
