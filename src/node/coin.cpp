/*
 * Looks up coins by layering the memory pool over the active chain state, so an output of an
 * unconfirmed transaction is found as well as a confirmed one. FindCoins does it with one combined
 * view and overwrites the entries given to it. FindZodeOutputs does it in two passes, pool then
 * chain, and only adds to its result.
 */
#include <node/coin.h>

#include <coins.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <sync.h>
#include <txmempool.h>
#include <validation.h>

#include <mw/models/tx/Output.h>
#include <mw/node/CoinsView.h>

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

void FindZodeOutputs(const NodeContext& node, const std::vector<mw::Hash>& output_ids,
                     std::map<mw::Hash, Output>& outputs)
{
    LOCK(cs_main);
    std::vector<mw::Hash> not_in_pool;
    if (node.mempool) {
        LOCK(node.mempool->cs);
        for (const mw::Hash& output_id : output_ids) {
            const auto created = node.mempool->mapTxOutputs_ZODE.find(output_id);
            Output output;
            if (created != node.mempool->mapTxOutputs_ZODE.end() &&
                created->second->zode_tx.GetOutput(output_id, output)) {
                outputs.emplace(output_id, std::move(output));
            } else {
                not_in_pool.push_back(output_id);
            }
        }
    }
    const mw::ICoinsView::Ptr chain_view = ChainstateActive().CoinsTip().GetZODEView();
    // Outputs found in the pool are already in the result and stay there.
    if (chain_view == nullptr) return;
    // Without a pool not_in_pool was never filled, so the whole request goes to the chain.
    for (const mw::Hash& output_id : node.mempool ? not_in_pool : output_ids) {
        if (const UTXO::CPtr utxo = chain_view->GetUTXO(output_id)) outputs.emplace(output_id, utxo->GetOutput());
    }
}
