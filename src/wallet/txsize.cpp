// Signed-size estimation by dummy signatures.

#include <wallet/txsize.h>

#include <policy/policy.h>
#include <script/sign.h>
#include <wallet/wallet.h>

#include <memory>

bool CWallet::DummySignInput(CTxIn& tx_in, const CTxOut& txout, bool use_max_sig) const
{
    const CScript& spk = txout.scriptPubKey;
    const std::unique_ptr<SigningProvider> provider = GetSolvingProvider(DestinationAddr(spk));
    if (!provider) return false;

    SignatureData sigdata;
    const BaseSignatureCreator& creator = use_max_sig ? DUMMY_MAXIMUM_SIGNATURE_CREATOR : DUMMY_SIGNATURE_CREATOR;
    if (!ProduceSignature(*provider, creator, spk, sigdata)) return false;
    UpdateInput(tx_in, sigdata);
    return true;
}

bool CWallet::DummySignTx(CMutableTransaction& txNew, const std::vector<CTxOut>& txouts, bool use_max_sig) const
{
    // One spent output per input: with fewer, some inputs would stay
    // unsigned and the size would come out too small; with more, there is
    // no input to sign.
    if (txouts.size() != txNew.vin.size()) return false;
    for (size_t i = 0; i < txouts.size(); ++i) {
        if (!DummySignInput(txNew.vin[i], txouts[i], use_max_sig)) return false;
    }
    return true;
}

int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet* wallet, const std::vector<CTxOut>& txouts,
                                     bool use_max_sig)
{
    CMutableTransaction signed_tx(tx);
    if (!wallet->DummySignTx(signed_tx, txouts, use_max_sig)) return -1;
    return GetVirtualTransactionSize(CTransaction(signed_tx), 0, 0);
}

// The requirement sits on the definition: CWallet is incomplete in the header.
int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet* wallet, bool use_max_sig)
    EXCLUSIVE_LOCKS_REQUIRED(wallet->cs_wallet)
{
    std::vector<CTxOut> txouts;
    txouts.reserve(tx.vin.size());
    for (const CTxIn& input : tx.vin) {
        const auto it = wallet->mapWallet.find(input.prevout.hash);
        if (it == wallet->mapWallet.end()) return -1;
        // An output number beyond the parent's outputs cannot be signed for.
        if (input.prevout.n >= it->second.tx->vout.size()) return -1;
        txouts.push_back(it->second.tx->vout[input.prevout.n]);
    }
    return CalculateMaximumSignedTxSize(tx, wallet, txouts, use_max_sig);
}

int CalculateMaximumSignedInputSize(const CTxOut& txout, const CWallet* wallet, bool use_max_sig)
{
    CMutableTransaction txn;
    txn.vin.push_back(CTxIn(COutPoint()));
    if (!wallet->DummySignInput(txn.vin[0], txout, use_max_sig)) return -1;
    return GetVirtualTransactionInputSize(txn.vin[0], 0, 0);
}
