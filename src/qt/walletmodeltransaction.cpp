#include <qt/walletmodeltransaction.h>

#include <interfaces/wallet.h>
#include <mw/consensus/Weight.h>
#include <mw/models/tx/PegOutCoin.h>
#include <policy/policy.h>

#include <vector>

WalletModelTransaction::WalletModelTransaction(const QList<SendCoinsRecipient>& _recipients)
    : recipients(_recipients)
{
}

QList<SendCoinsRecipient> WalletModelTransaction::getRecipients() const { return recipients; }

CTransactionRef& WalletModelTransaction::getWtx() { return wtx; }

unsigned int WalletModelTransaction::getTransactionSize()
{
    return wtx ? GetVirtualTransactionSize(*wtx, 0, 0) : 0;
}

uint64_t WalletModelTransaction::getTransactionZODEWeight() const
{
    return wtx && wtx->HasZODETx() ? Weight::Calculate(wtx->zode_tx.m_transaction->GetBody()) : 0;
}

CAmount WalletModelTransaction::getTransactionFee() const { return fee; }

void WalletModelTransaction::setTransactionFee(const CAmount& newFee) { fee = newFee; }

void WalletModelTransaction::reassignAmounts(interfaces::Wallet& wallet)
{
    const std::vector<CTxOutput> outputs = wtx->GetOutputs();
    const std::vector<PegOutCoin> pegouts =
        wtx->HasZODETx() ? wtx->zode_tx.GetPegOuts() : std::vector<PegOutCoin>{};

    // Recipients were appended in order, and the wallet builds their outputs
    // in that order (transparent ones, then extension-block ones), with
    // change and the peg-in outputs of a peg-in in between; peg-outs are
    // counted as positions after the last output.
    size_t i = 0;
    for (SendCoinsRecipient& rcp : recipients) {
        while (i < outputs.size()) {
            const CTxOutput& output = outputs[i];
            if (wallet.isChange(output)) {
                ++i;
            } else if (output.IsZODE()) {
                break;
            } else if (output.GetScriptPubKey().IsZODEPegin()) {
                ++i;
            } else {
                break;
            }
        }

        if (i < outputs.size()) {
            rcp.amount = wallet.getValue(outputs[i]);
        } else if (i - outputs.size() < pegouts.size()) {
            rcp.amount = pegouts[i - outputs.size()].GetAmount();
        }
        ++i;
    }
}

WalletModelTransaction::LayerMoves WalletModelTransaction::getLayerMoves(interfaces::Wallet& wallet) const
{
    // A valid transaction moves no more than its inputs hold, which is
    // within the supply: these sums cannot overflow.
    LayerMoves moves;
    for (const CTxOutput& output : wtx->GetOutputs()) {
        if (!output.IsZODE() && output.GetScriptPubKey().IsZODEPegin()) {
            moves.pegged_in += output.GetTxOut().nValue;
        } else if (wallet.isChange(output)) {
            moves.change += wallet.getValue(output);
            moves.change_in_extension_block = output.IsZODE();
        }
    }
    if (wtx->HasZODETx()) {
        for (const PegOutCoin& pegout : wtx->zode_tx.GetPegOuts()) moves.pegged_out += pegout.GetAmount();
    }
    return moves;
}

CAmount WalletModelTransaction::getTotalTransactionAmount() const
{
    CAmount totalTransactionAmount = 0;
    for (const SendCoinsRecipient& rcp : recipients) {
        totalTransactionAmount += rcp.amount;
    }
    return totalTransactionAmount;
}
