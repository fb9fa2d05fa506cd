// Signing: routing transactions, PSBTs and messages to the key managers
// that can sign them, and the solving providers the coin listing and the
// size estimates use.
//
// Extension-block inputs are not signed here: the extension-block part of a
// transaction is built and signed with it by the transaction assembler.
#include <wallet/wallet.h>

#include <coins.h>
#include <psbt.h>
#include <script/address.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <util/error.h>
#include <util/message.h>
#include <wallet/scriptpubkeyman.h>

#include <map>
#include <memory>
#include <string>

std::unique_ptr<SigningProvider> CWallet::GetSolvingProvider(const DestinationAddr& script) const
{
    SignatureData sigdata;
    return GetSolvingProvider(script, sigdata);
}

std::unique_ptr<SigningProvider> CWallet::GetSolvingProvider(const DestinationAddr& script,
                                                             SignatureData& sigdata) const
{
    for (const auto& [id, spk_man] : m_spk_managers) {
        if (spk_man->CanProvide(script, sigdata)) return spk_man->GetSolvingProvider(script);
    }
    return nullptr;
}

bool CWallet::SignTransaction(CMutableTransaction& tx) const
{
    AssertLockHeld(cs_wallet);

    // The spent coins, as the signer needs them; an input the wallet does
    // not know leaves the whole transaction unsigned.
    std::map<COutPoint, Coin> coins;
    for (const CTxIn& input : tx.vin) {
        const auto mi = mapWallet.find(input.prevout.hash);
        if (mi == mapWallet.end() || input.prevout.n >= mi->second.tx->vout.size()) return false;
        const CWalletTx& wtx = mi->second;
        coins[input.prevout] = Coin(wtx.tx->vout[input.prevout.n], wtx.m_confirm.block_height,
                                    wtx.tx->IsCoinBase(), wtx.tx->IsHogEx());
    }
    std::map<int, std::string> input_errors;
    return SignTransaction(tx, coins, SIGHASH_ALL, input_errors);
}

bool CWallet::SignTransaction(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                              std::map<int, std::string>& input_errors) const
{
    // Each manager signs what it can in place, so signatures accumulate
    // until one of them completes the transaction.
    for (ScriptPubKeyMan* spk_man : GetAllScriptPubKeyMans()) {
        if (spk_man->SignTransaction(tx, coins, sighash, input_errors)) return true;
    }
    return false;
}

TransactionError CWallet::FillPSBT(PartiallySignedTransaction& psbtx, bool& complete, int sighash_type, bool sign,
                                   bool bip32derivs, size_t* n_signed) const
{
    if (n_signed) *n_signed = 0;
    LOCK(cs_wallet);

    // Give every unsigned input its whole previous transaction when the
    // wallet holds it.
    for (size_t i = 0; i < psbtx.tx->vin.size(); ++i) {
        const CTxIn& txin = psbtx.tx->vin[i];
        PSBTInput& input = psbtx.inputs.at(i);
        if (PSBTInputSigned(input) || input.non_witness_utxo) continue;
        const auto it = mapWallet.find(txin.prevout.hash);
        if (it != mapWallet.end()) input.non_witness_utxo = it->second.tx;
    }

    for (ScriptPubKeyMan* spk_man : GetAllScriptPubKeyMans()) {
        int n_signed_this_spkm = 0;
        const TransactionError res = spk_man->FillPSBT(psbtx, sighash_type, sign, bip32derivs, &n_signed_this_spkm);
        if (res != TransactionError::OK) return res;
        if (n_signed) *n_signed += n_signed_this_spkm;
    }

    complete = true;
    for (const PSBTInput& input : psbtx.inputs) {
        complete &= PSBTInputSigned(input);
    }
    return TransactionError::OK;
}

SigningResult CWallet::SignMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) const
{
    SignatureData sigdata;
    const DestinationAddr script(GetScriptForDestination(pkhash));
    for (const auto& [id, spk_man] : m_spk_managers) {
        if (spk_man->CanProvide(script, sigdata)) return spk_man->SignMessage(message, pkhash, str_sig);
    }
    return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
}
