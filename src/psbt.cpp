/*
 * Decodes, merges, signs and finalizes partially signed transactions. Records in `inputs` and
 * `outputs` are matched to `tx->vin` and `tx->vout` by position, so both sides must grow together.
 * Signing moves data in a loop: FillSignatureData copies a record into a SignatureData,
 * ProduceSignature extends it, and FromSignatureData stores the result back. FinalizePSBT runs
 * that same loop without keys, and FinalizeAndExtractPSBT then copies the final scripts into a
 * plain transaction. Merging favours what a record already holds, so the order of the PSBTs
 * decides conflicts.
 */
#include <psbt.h>

#include <util/check.h>
#include <util/strencodings.h>
#include <version.h>

#include <exception>
#include <stdexcept>

// A transaction with two inputs and one output starts with two empty input records and one empty
// output record, which keeps the positions aligned.
PartiallySignedTransaction::PartiallySignedTransaction(const CMutableTransaction& tx_in)
    : tx(tx_in), inputs(tx_in.vin.size()), outputs(tx_in.vout.size())
{
}

bool PartiallySignedTransaction::IsNull() const
{
    return !tx && inputs.empty() && outputs.empty() && unknown.empty();
}

bool PartiallySignedTransaction::Merge(const PartiallySignedTransaction& psbt)
{
    // Prohibited to merge two PSBTs over different transactions.
    if (tx->GetHash() != psbt.tx->GetHash()) return false;
    // Record i describes input i in both copies, because equal hashes mean equal input and output
    // lists.
    for (size_t i = 0; i < inputs.size() && i < psbt.inputs.size(); ++i) inputs[i].Merge(psbt.inputs[i]);
    for (size_t i = 0; i < outputs.size() && i < psbt.outputs.size(); ++i) outputs[i].Merge(psbt.outputs[i]);
    // Map insert skips keys already present, so on a conflict the value held here stays.
    unknown.insert(psbt.unknown.begin(), psbt.unknown.end());
    return true;
}

// REQUIRES: tx is set. The caller's `psbtin` is modified too: its signatures and final scripts are
// cleared before the copy is stored.
bool PartiallySignedTransaction::AddInput(const CTxIn& txin, PSBTInput& psbtin)
{
    if (std::find(tx->vin.begin(), tx->vin.end(), txin) != tx->vin.end()) return false;
    tx->vin.push_back(txin);
    // Signatures made before the input joined this transaction cannot be relied on to cover it, so
    // the input starts unsigned; its UTXO, scripts and key paths are kept.
    psbtin.partial_sigs.clear();
    psbtin.final_script_sig.clear();
    psbtin.final_script_witness.SetNull();
    inputs.push_back(psbtin);
    return true;
}

bool PartiallySignedTransaction::AddOutput(const CTxOut& txout, const PSBTOutput& psbtout)
{
    tx->vout.push_back(txout);
    outputs.push_back(psbtout);
    return true;
}

// The full previous transaction takes precedence over the single stored output. On false, `utxo`
// is left as it was.
bool PartiallySignedTransaction::GetInputUTXO(CTxOut& utxo, int input_index) const
{
    const PSBTInput& input = inputs[input_index];
    const uint32_t prevout_index = tx->vin[input_index].prevout.n;
    if (input.non_witness_utxo) {
        // The index comes from the outpoint and may exceed the supplied transaction: with two
        // outputs, index 2 is refused.
        if (prevout_index >= input.non_witness_utxo->vout.size()) return false;
        utxo = input.non_witness_utxo->vout[prevout_index];
    } else if (!input.witness_utxo.IsNull()) {
        utxo = input.witness_utxo;
    } else {
        return false;
    }
    return true;
}

bool PSBTInput::IsNull() const
{
    return !non_witness_utxo && witness_utxo.IsNull() && partial_sigs.empty() && unknown.empty() &&
           hd_keypaths.empty() && redeem_script.empty() && witness_script.empty();
}

// Final scripts mark `sigdata` complete and end the copy early, since partial signatures, scripts
// and key paths serve only to build them.
void PSBTInput::FillSignatureData(SignatureData& sigdata) const
{
    if (!final_script_sig.empty()) {
        sigdata.scriptSig = final_script_sig;
        sigdata.complete = true;
    }
    if (!final_script_witness.IsNull()) {
        sigdata.scriptWitness = final_script_witness;
        sigdata.complete = true;
    }
    if (sigdata.complete) return;

    sigdata.signatures.insert(partial_sigs.begin(), partial_sigs.end());
    if (!redeem_script.empty()) sigdata.redeem_script = redeem_script;
    if (!witness_script.empty()) sigdata.witness_script = witness_script;
    for (const auto& key_pair : hd_keypaths) {
        // Indexed by key ID, with the public key and its origin together as the value;
        // FromSignatureData inserts that pair back unchanged.
        sigdata.misc_pubkeys.emplace(key_pair.first.GetID(), key_pair);
    }
}

// Complete data replaces the working fields with final scripts, while UTXOs, sighash type and
// unknown pairs stay. Incomplete data only adds to the record, so signatures from several signers
// accumulate over successive calls.
void PSBTInput::FromSignatureData(const SignatureData& sigdata)
{
    if (sigdata.complete) {
        partial_sigs.clear();
        hd_keypaths.clear();
        redeem_script.clear();
        witness_script.clear();
        if (!sigdata.scriptSig.empty()) final_script_sig = sigdata.scriptSig;
        if (!sigdata.scriptWitness.IsNull()) final_script_witness = sigdata.scriptWitness;
        return;
    }
    partial_sigs.insert(sigdata.signatures.begin(), sigdata.signatures.end());
    if (redeem_script.empty() && !sigdata.redeem_script.empty()) redeem_script = sigdata.redeem_script;
    if (witness_script.empty() && !sigdata.witness_script.empty()) witness_script = sigdata.witness_script;
    for (const auto& entry : sigdata.misc_pubkeys) hd_keypaths.emplace(entry.second);
}

void PSBTInput::Merge(const PSBTInput& input)
{
    if (!non_witness_utxo && input.non_witness_utxo) non_witness_utxo = input.non_witness_utxo;
    if (witness_utxo.IsNull() && !input.witness_utxo.IsNull()) witness_utxo = input.witness_utxo;

    partial_sigs.insert(input.partial_sigs.begin(), input.partial_sigs.end());
    hd_keypaths.insert(input.hd_keypaths.begin(), input.hd_keypaths.end());
    unknown.insert(input.unknown.begin(), input.unknown.end());

    if (redeem_script.empty() && !input.redeem_script.empty()) redeem_script = input.redeem_script;
    if (witness_script.empty() && !input.witness_script.empty()) witness_script = input.witness_script;
    // When one copy is final and the other holds partial signatures, the result holds both.
    // PSBTInputSigned then reports true, and Serialize writes the final scripts and leaves the
    // partial data out.
    if (final_script_sig.empty() && !input.final_script_sig.empty()) final_script_sig = input.final_script_sig;
    if (final_script_witness.IsNull() && !input.final_script_witness.IsNull()) {
        final_script_witness = input.final_script_witness;
    }
}

bool PSBTOutput::IsNull() const
{
    return redeem_script.empty() && witness_script.empty() && hd_keypaths.empty() && unknown.empty();
}

void PSBTOutput::FillSignatureData(SignatureData& sigdata) const
{
    if (!redeem_script.empty()) sigdata.redeem_script = redeem_script;
    if (!witness_script.empty()) sigdata.witness_script = witness_script;
    for (const auto& key_pair : hd_keypaths) {
        sigdata.misc_pubkeys.emplace(key_pair.first.GetID(), key_pair);
    }
}

// Ignores `complete` and the signatures, unlike the input version, so the placeholders made in
// UpdatePSBTOutput never reach the record.
void PSBTOutput::FromSignatureData(const SignatureData& sigdata)
{
    if (redeem_script.empty() && !sigdata.redeem_script.empty()) redeem_script = sigdata.redeem_script;
    if (witness_script.empty() && !sigdata.witness_script.empty()) witness_script = sigdata.witness_script;
    for (const auto& entry : sigdata.misc_pubkeys) hd_keypaths.emplace(entry.second);
}

void PSBTOutput::Merge(const PSBTOutput& output)
{
    hd_keypaths.insert(output.hd_keypaths.begin(), output.hd_keypaths.end());
    unknown.insert(output.unknown.begin(), output.unknown.end());
    if (redeem_script.empty() && !output.redeem_script.empty()) redeem_script = output.redeem_script;
    if (witness_script.empty() && !output.witness_script.empty()) witness_script = output.witness_script;
}

// Either field suffices: a native witness input has an empty scriptSig, and a legacy input has no
// witness. Only presence is tested; the scripts are not run.
bool PSBTInputSigned(const PSBTInput& input)
{
    return !input.final_script_sig.empty() || !input.final_script_witness.IsNull();
}

// An input with only partial signatures still counts as unsigned: of one final, one partly signed
// and one empty input, two are counted.
size_t CountPSBTUnsignedInputs(const PartiallySignedTransaction& psbt)
{
    size_t count = 0;
    for (const PSBTInput& input : psbt.inputs) {
        if (!PSBTInputSigned(input)) count++;
    }
    return count;
}

void UpdatePSBTOutput(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index)
{
    CMutableTransaction& tx = *psbt.tx;
    const CTxOut& out = tx.vout.at(index);
    PSBTOutput& psbt_out = psbt.outputs.at(index);

    SignatureData sigdata;
    psbt_out.FillSignatureData(sigdata);

    // Only the scripts and key origins of the output are wanted, so no real
    // signature is made: placeholders need no input to sign, which also
    // covers a transaction that has no inputs yet.
    ProduceSignature(provider, DUMMY_SIGNATURE_CREATOR, out.scriptPubKey, sigdata);
    psbt_out.FromSignatureData(sigdata);
}

bool SignPSBTInput(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index, int sighash,
                   SignatureData* out_sigdata, bool use_dummy)
{
    PSBTInput& input = psbt.inputs.at(index);
    const CMutableTransaction& tx = *psbt.tx;

    // A final input is left alone, and `out_sigdata` is not written on this path.
    if (PSBTInputSigned(input)) return true;

    SignatureData sigdata;
    input.FillSignatureData(sigdata);

    bool require_witness_sig = false;
    CTxOut utxo;
    if (input.non_witness_utxo) {
        const COutPoint& prevout = tx.vin.at(index).prevout;
        if (prevout.n >= input.non_witness_utxo->vout.size()) return false;
        // The hash ties the supplied transaction to the outpoint, so the amount and script taken
        // from it are those really being spent.
        if (input.non_witness_utxo->GetHash() != prevout.hash) return false;
        utxo = input.non_witness_utxo->vout[prevout.n];
    } else if (!input.witness_utxo.IsNull()) {
        utxo = input.witness_utxo;
        // Nothing ties this output to the outpoint but a signature that
        // commits to the amount, which only a witness signature does.
        require_witness_sig = true;
    } else {
        return false;
    }

    // Cleared so that, after ProduceSignature, the flag tells whether this script was signed as a
    // witness program.
    sigdata.witness = false;
    bool sig_complete;
    if (use_dummy) {
        sig_complete = ProduceSignature(provider, DUMMY_SIGNATURE_CREATOR, utxo.scriptPubKey, sigdata);
    } else {
        const MutableTransactionSignatureCreator creator(&tx, index, utxo.nValue, sighash);
        sig_complete = ProduceSignature(provider, creator, utxo.scriptPubKey, sigdata);
    }
    // Must come before FromSignatureData, so that a refused signature leaves the record unchanged.
    if (require_witness_sig && !sigdata.witness) return false;
    // Runs for incomplete results too, so partial progress is kept although the function returns
    // false. With `use_dummy`, placeholders are stored just like real signatures.
    input.FromSignatureData(sigdata);

    // Gives later signers the amount and script directly, even when they came from the full
    // previous transaction.
    if (sigdata.witness) input.witness_utxo = utxo;

    if (out_sigdata) {
        out_sigdata->missing_pubkeys = sigdata.missing_pubkeys;
        out_sigdata->missing_sigs = sigdata.missing_sigs;
        out_sigdata->missing_redeem_script = sigdata.missing_redeem_script;
        out_sigdata->missing_witness_script = sigdata.missing_witness_script;
    }
    return sig_complete;
}

// The dummy provider has no keys, so an input completes only from signatures and scripts its
// record already holds. A transaction without inputs yields true.
bool FinalizePSBT(PartiallySignedTransaction& psbtx)
{
    bool complete = true;
    for (unsigned int i = 0; i < psbtx.tx->vin.size(); ++i) {
        // `&=` does not short-circuit: if input 0 fails, inputs 1 and 2 are still finalized.
        complete &= SignPSBTInput(DUMMY_SIGNING_PROVIDER, psbtx, i, SIGHASH_ALL);
    }
    return complete;
}

// On false, `result` is untouched, but `psbtx` may already have some inputs finalized.
bool FinalizeAndExtractPSBT(PartiallySignedTransaction& psbtx, CMutableTransaction& result)
{
    if (!FinalizePSBT(psbtx)) return false;
    result = *psbtx.tx;
    for (unsigned int i = 0; i < result.vin.size(); ++i) {
        result.vin[i].scriptSig = psbtx.inputs[i].final_script_sig;
        result.vin[i].scriptWitness = psbtx.inputs[i].final_script_witness;
    }
    return true;
}

// Earlier PSBTs win conflicts, as `out` starts as a copy of the first. On a mismatch `out` keeps
// what was merged so far. An empty list is not allowed, because element 0 is read unconditionally.
TransactionError CombinePSBTs(PartiallySignedTransaction& out, const std::vector<PartiallySignedTransaction>& psbtxs)
{
    out = psbtxs[0];
    for (auto it = std::next(psbtxs.begin()); it != psbtxs.end(); ++it) {
        if (!out.Merge(*it)) return TransactionError::PSBT_MISMATCH;
    }
    return TransactionError::OK;
}

std::string PSBTRoleName(PSBTRole role)
{
    // With no default case, compilers can warn when a new role lacks a name; a value outside the
    // enum falls through to the check below.
    switch (role) {
    case PSBTRole::CREATOR: return "creator";
    case PSBTRole::UPDATER: return "updater";
    case PSBTRole::SIGNER: return "signer";
    case PSBTRole::FINALIZER: return "finalizer";
    case PSBTRole::EXTRACTOR: return "extractor";
    }
    CHECK_NONFATAL(false);
    return {};
}

bool DecodeBase64PSBT(PartiallySignedTransaction& psbt, const std::string& base64_tx, std::string& error)
{
    bool invalid = false;
    const std::string tx_data = DecodeBase64(base64_tx, &invalid);
    if (invalid) {
        error = "invalid base64";
        return false;
    }
    return DecodeRawPSBT(psbt, tx_data, error);
}

// REQUIRES: `psbt` is newly constructed, because Unserialize appends to `inputs` and `outputs` and
// counts records already there. After a failure it may be partly filled.
bool DecodeRawPSBT(PartiallySignedTransaction& psbt, const std::string& tx_data, std::string& error)
{
    CDataStream ss_data(tx_data.data(), tx_data.data() + tx_data.size(), SER_NETWORK, PROTOCOL_VERSION);
    try {
        ss_data >> psbt;
        // Unserialize stops after the last output record, so leftover bytes are detected only
        // here.
        if (!ss_data.empty()) {
            error = "extra data after PSBT";
            return false;
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}
