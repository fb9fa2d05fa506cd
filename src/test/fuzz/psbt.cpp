// Fuzz target: partially signed transactions from arbitrary bytes, through
// every role that reads them: decode (raw and base64), encode and decode
// again, analyse, combine with itself and with a second decoded PSBT,
// finalize and extract. Malformed input must end in a refusal with an error
// text, never in a crash; a decoded PSBT writes a form that decodes to the
// same bytes.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <node/psbt.h>
#include <psbt.h>
#include <pubkey.h>
#include <streams.h>
#include <test/fuzz/fuzz_util.h>
#include <util/strencodings.h>
#include <version.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string Encode(const PartiallySignedTransaction& psbt)
{
    CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
    stream << psbt;
    return stream.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartKeysOnRegtest();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An optional split: the bytes after the first 0xff 0xfe pair are a
    // second PSBT to combine with the first.
    std::string first(reinterpret_cast<const char*>(data), size), second;
    const std::string::size_type cut = first.find("\xff\xfe");
    if (cut != std::string::npos) {
        second = first.substr(cut + 2);
        first.resize(cut);
    }

    PartiallySignedTransaction psbt;
    std::string error;
    if (!DecodeRawPSBT(psbt, first, error)) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        // The same bytes as base64 are refused alike.
        PartiallySignedTransaction again;
        if (DecodeBase64PSBT(again, EncodeBase64(first), error)) __builtin_trap();
        return 0;
    }

    const std::string written = Encode(psbt);
    PartiallySignedTransaction back;
    if (!DecodeRawPSBT(back, written, error) || Encode(back) != written) __builtin_trap();
    PartiallySignedTransaction from_base64;
    if (!DecodeBase64PSBT(from_base64, EncodeBase64(written), error) || Encode(from_base64) != written) {
        __builtin_trap();
    }

    (void)AnalyzePSBT(psbt);
    (void)CountPSBTUnsignedInputs(psbt);
    for (size_t i = 0; i < psbt.inputs.size(); ++i) {
        CTxOut utxo;
        (void)psbt.GetInputUTXO(utxo, static_cast<int>(i));
        (void)PSBTInputSigned(psbt.inputs[i]);
    }

    // Combining a PSBT with itself changes nothing.
    PartiallySignedTransaction combined;
    if (CombinePSBTs(combined, {psbt, back}) != TransactionError::OK) __builtin_trap();
    if (Encode(combined) != written) __builtin_trap();

    PartiallySignedTransaction other;
    if (!second.empty() && DecodeRawPSBT(other, second, error)) {
        PartiallySignedTransaction merged;
        (void)CombinePSBTs(merged, {psbt, other});
        (void)AnalyzePSBT(merged);
    }

    PartiallySignedTransaction finalized = psbt;
    (void)FinalizePSBT(finalized);
    CMutableTransaction extracted;
    (void)FinalizeAndExtractPSBT(finalized, extracted);
    return 0;
}
