// Fuzz target: the script interpreter on fuzzed scripts and witnesses. One
// input spends one output; the input bytes give the output's script and
// amount, the spending script, the witness stack and a set of verification
// flags. VerifyScript runs with every flag on and with the chosen flags, and
// must never throw or crash. Every flag only narrows what is valid, so a
// spend valid under all flags is valid under any consistent subset.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <key.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

namespace {

constexpr unsigned int ALL_FLAGS = (1U << 21) - 1;  // SCRIPT_VERIFY_P2SH ... DISCOURAGE_UPGRADABLE_PUBKEYTYPE

// The interpreter requires witness checks to come with P2SH, and a clean
// stack with both.
unsigned int Consistent(unsigned int flags)
{
    flags &= ALL_FLAGS;
    if (flags & SCRIPT_VERIFY_CLEANSTACK) flags |= SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;
    if (flags & (SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT)) flags |= SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;
    return flags;
}

CScript TakeScript(FuzzedDataProvider& in)
{
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 400));
    return CScript(bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static ECCVerifyHandle verify_handle;
    ECC_Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const unsigned int chosen = Consistent(in.ConsumeIntegral<unsigned int>());
    const CAmount amount = in.ConsumeIntegralInRange<CAmount>(0, 21000000LL * 100000000LL);

    CMutableTransaction tx;
    tx.nVersion = in.ConsumeIntegral<int32_t>();
    tx.nLockTime = in.ConsumeIntegral<uint32_t>();
    tx.vin.resize(1);
    tx.vin[0].nSequence = in.ConsumeIntegral<uint32_t>();
    tx.vin[0].scriptSig = TakeScript(in);
    tx.vout.emplace_back(amount / 2, CScript() << OP_TRUE);
    const CScript script_pubkey = TakeScript(in);
    const size_t items = in.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < items; ++i) {
        tx.vin[0].scriptWitness.stack.push_back(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 200)));
    }
    // The rest of the input is one more witness item (a script or control block).
    if (in.remaining_bytes() > 0) tx.vin[0].scriptWitness.stack.push_back(in.ConsumeRemainingBytes<uint8_t>());

    PrecomputedTransactionData txdata;
    txdata.Init(tx, {CTxOut(amount, script_pubkey)});
    const MutableTransactionSignatureChecker checker(&tx, 0, amount, txdata);

    ScriptError all_error = SCRIPT_ERR_UNKNOWN_ERROR;
    const bool all_ok = VerifyScript(tx.vin[0].scriptSig, script_pubkey, &tx.vin[0].scriptWitness, ALL_FLAGS, checker,
                                     &all_error);
    if (all_ok != (all_error == SCRIPT_ERR_OK)) __builtin_trap();

    ScriptError chosen_error = SCRIPT_ERR_UNKNOWN_ERROR;
    const bool chosen_ok = VerifyScript(tx.vin[0].scriptSig, script_pubkey, &tx.vin[0].scriptWitness, chosen,
                                        checker, &chosen_error);
    if (chosen_ok != (chosen_error == SCRIPT_ERR_OK)) __builtin_trap();
    if (all_ok && !chosen_ok) __builtin_trap();

    // Without witness checks the witness is ignored, so none gives the same.
    if (!(chosen & SCRIPT_VERIFY_WITNESS)) {
        if (VerifyScript(tx.vin[0].scriptSig, script_pubkey, nullptr, chosen, checker) != chosen_ok) __builtin_trap();
    }
    return 0;
}
