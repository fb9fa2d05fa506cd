#include <node/transaction.h>

#include <coins.h>
#include <net_processing.h>
#include <node/context.h>
#include <sync.h>
#include <txmempool.h>
#include <validation.h>
#include <validationinterface.h>

#include <future>

TxRelayFunction RelayFunction(const NodeContext& node)
{
    const CConnman* connman = node.connman.get();
    return [connman](const uint256& txid, const uint256& wtxid) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        if (connman) RelayTransaction(txid, wtxid, *connman);
    };
}

TransactionError HandleATMPError(const TxValidationState& state, std::string& err_string_out)
{
    err_string_out = state.ToString();
    if (state.IsInvalid()) {
        if (state.GetResult() == TxValidationResult::TX_MISSING_INPUTS) return TransactionError::MISSING_INPUTS;
        return TransactionError::MEMPOOL_REJECTED;
    }
    return TransactionError::MEMPOOL_ERROR;
}

TransactionError BroadcastTransaction(CTxMemPool& mempool, const TxRelayFunction& relay_tx, const CTransactionRef tx,
                                      std::string& err_string, const CAmount& max_tx_fee, bool relay,
                                      bool wait_callback)
{
    std::promise<void> promise;
    const uint256& hashTx = tx->GetHash();
    bool callback_set = false;

    {
        LOCK(cs_main);
        // An output of it in the coin set: it is confirmed already. (A
        // transaction whose outputs are all spent looks new; admission then
        // finds its inputs missing.)
        const CCoinsViewCache& view = ::ChainstateActive().CoinsTip();
        for (const CTxOutput& output : tx->GetOutputs()) {
            if (view.HaveCoin(output.GetIndex())) return TransactionError::ALREADY_IN_CHAIN;
        }

        if (!mempool.exists(hashTx)) {
            if (max_tx_fee > 0) {
                // The fee is known only once admission has read the inputs:
                // a trial run tells it without adding anything.
                TxValidationState state;
                CAmount fee = 0;
                if (!AcceptToMemoryPool(mempool, state, tx, nullptr, /*bypass_limits=*/false, /*test_accept=*/true,
                                        &fee)) {
                    return HandleATMPError(state, err_string);
                }
                if (fee > max_tx_fee) return TransactionError::MAX_FEE_EXCEEDED;
            }
            TxValidationState state;
            if (!AcceptToMemoryPool(mempool, state, tx, nullptr, /*bypass_limits=*/false, /*test_accept=*/false)) {
                return HandleATMPError(state, err_string);
            }

            // The addition event is queued already: a marker behind it
            // tells when every listener (the wallets above all) has seen it.
            if (wait_callback) {
                CallFunctionInValidationInterfaceQueue([&promise] { promise.set_value(); });
                callback_set = true;
            }
        }
    }

    if (callback_set) {
        // Waits with no lock held: listeners take cs_main.
        promise.get_future().wait();
    }

    if (relay) {
        // Kept until a peer asks for it, so that it is announced again if
        // this announcement reaches nobody.
        mempool.AddUnbroadcastTx(hashTx);
        LOCK(cs_main);
        if (relay_tx) relay_tx(hashTx, tx->GetWitnessHash());
    }

    return TransactionError::OK;
}
