/*
 * Walks the inputs of a PSBT once to find each one's next role and the total amount spent, then
 * sums the outputs to get the fee, and finally walks the inputs again to sign them with
 * placeholders and estimate the size and fee rate. Invalid amounts, a bad prevout index or an
 * unspendable output end the analysis at once through SetInvalid. An input whose UTXO is unknown
 * lets the first walk go on, but leaves the fee and both estimates unset.
 */
#include <node/psbt.h>

#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <policy/policy.h>
#include <policy/settings.h>
#include <tinyformat.h>

#include <algorithm>

// Taken by value because signing writes into the inputs of psbtx; with a reference, the caller's
// PSBT would end up holding the placeholder signatures.
PSBTAnalysis AnalyzePSBT(PartiallySignedTransaction psbtx)
{
    PSBTAnalysis result;

    bool calc_fee = true;
    CAmount in_amt = 0;

    result.inputs.resize(psbtx.tx->vin.size());

    for (unsigned int i = 0; i < psbtx.tx->vin.size(); ++i) {
        PSBTInput& input = psbtx.inputs[i];
        PSBTInputAnalysis& input_analysis = result.inputs[i];

        // Stays EXTRACTOR when the input turns out to be signed already; the branches below
        // replace it otherwise.
        input_analysis.next = PSBTRole::EXTRACTOR;

        CTxOut utxo;
        if (psbtx.GetInputUTXO(utxo, i)) {
            // Both terms may be near MAX_MONEY, whose double exceeds 64 bits:
            // compare before adding.
            if (!MoneyRange(utxo.nValue) || utxo.nValue > MAX_MONEY - in_amt) {
                result.SetInvalid(strprintf("PSBT is not valid. Input %u has invalid value", i));
                return result;
            }
            // The check above keeps in_amt within 0 .. MAX_MONEY: with 60% of MAX_MONEY already
            // summed, an input worth more than 40% of it is refused.
            in_amt += utxo.nValue;
            input_analysis.has_utxo = true;
        } else {
            // An absent UTXO is normal in an unfinished PSBT, but a previous transaction that is
            // present and too short is an error: with two outputs, a prevout.n of 2 is refused.
            if (input.non_witness_utxo && psbtx.tx->vin[i].prevout.n >= input.non_witness_utxo->vout.size()) {
                result.SetInvalid(strprintf("PSBT is not valid. Input %u specifies invalid prevout", i));
                return result;
            }
            input_analysis.has_utxo = false;
            input_analysis.is_final = false;
            input_analysis.next = PSBTRole::UPDATER;
            calc_fee = false;
            continue;
        }

        if (utxo.scriptPubKey.IsUnspendable()) {
            result.SetInvalid(strprintf("PSBT is not valid. Input %u spends unspendable output", i));
            return result;
        }

        if (PSBTInputSigned(input)) {
            input_analysis.is_final = true;
        } else {
            input_analysis.is_final = false;
            SignatureData outdata;
            // The provider holds no keys, so this completes only when the PSBT's own signatures
            // and scripts suffice; otherwise outdata tells what was lacking.
            const bool complete = SignPSBTInput(DUMMY_SIGNING_PROVIDER, psbtx, i, SIGHASH_ALL, &outdata);
            if (complete) {
                input_analysis.next = PSBTRole::FINALIZER;
            } else {
                input_analysis.missing_pubkeys = outdata.missing_pubkeys;
                input_analysis.missing_redeem_script = outdata.missing_redeem_script;
                input_analysis.missing_witness_script = outdata.missing_witness_script;
                input_analysis.missing_sigs = outdata.missing_sigs;
                // A signer can help only once keys and scripts are all known; an input lacking
                // both a signature and its redeem script goes to the updater first.
                if (outdata.missing_pubkeys.empty() && outdata.missing_redeem_script.IsNull() &&
                    outdata.missing_witness_script.IsNull() && !outdata.missing_sigs.empty()) {
                    input_analysis.next = PSBTRole::SIGNER;
                } else {
                    input_analysis.next = PSBTRole::UPDATER;
                }
            }
        }
    }

    result.next = PSBTRole::EXTRACTOR;
    // The PSBT is only as far as its least advanced input, which relies on PSBTRole being declared
    // in workflow order: SIGNER and EXTRACTOR together give SIGNER. Without inputs, EXTRACTOR
    // stands.
    for (const PSBTInputAnalysis& input : result.inputs) result.next = std::min(result.next, input.next);

    if (!calc_fee) return result;

    // Sum the outputs; any invalid amount or sum poisons the total.
    CAmount out_amt = 0;
    for (const CTxOut& txout : psbtx.tx->vout) {
        if (out_amt == -1 || !MoneyRange(txout.nValue) || txout.nValue > MAX_MONEY - out_amt) {
            out_amt = -1;
        } else {
            out_amt += txout.nValue;
        }
    }
    if (!MoneyRange(out_amt)) {
        result.SetInvalid("PSBT is not valid. Output amount invalid");
        return result;
    }

    // Both sums lie within 0 .. MAX_MONEY, so the subtraction cannot overflow; the result is
    // negative when the outputs exceed the inputs.
    const CAmount fee = in_amt - out_amt;
    result.fee = fee;

    // Estimate the signed size with placeholder signatures.
    CMutableTransaction mtx(*psbtx.tx);
    CCoinsView view_dummy;
    CCoinsViewCache view(&view_dummy);
    bool success = true;
    for (unsigned int i = 0; i < psbtx.tx->vin.size(); ++i) {
        PSBTInput& input = psbtx.inputs[i];
        CTxOut newUtxo;
        // The final true asks for placeholder signatures. One input that still cannot be completed
        // drops both estimates, while the fee set above stays.
        if (!SignPSBTInput(DUMMY_SIGNING_PROVIDER, psbtx, i, SIGHASH_ALL, nullptr, true) ||
            !psbtx.GetInputUTXO(newUtxo, i)) {
            success = false;
            break;
        }
        mtx.vin[i].scriptSig = input.final_script_sig;
        mtx.vin[i].scriptWitness = input.final_script_witness;
        // The view has no chain behind it, so the signature-operation count below finds just the
        // coins added here. Height 1 and the non-coinbase flag are fillers.
        view.AddCoin(psbtx.tx->vin[i].prevout, Coin(newUtxo, 1, false), true);
    }
    if (success) {
        const CTransaction ctx = CTransaction(mtx);
        const int64_t sigop_cost = GetTransactionSigOpCost(ctx, view, STANDARD_SCRIPT_VERIFY_FLAGS);
        const size_t size = static_cast<size_t>(GetVirtualTransactionSize(ctx, sigop_cost, ::nBytesPerSigOp));
        result.estimated_vsize = size;
        result.estimated_feerate = CFeeRate(fee, size, ctx.zode_tx.GetZODEWeight());
    }
    return result;
}
