// Building an extension-block transaction against the cryptography it cannot
// avoid, in the same iteration:
//   MwTxBuilderPegIn -- TxBuilder::BuildTx of a peg-in paying two outputs
//     (a payment and the change) against its proofs and signatures alone:
//     two range proofs of the same size and extra data, two output
//     signatures and the kernel signature. What the build adds on top is
//     the key exchange, the commitments, the blind and key sums and the
//     canonical ordering. Counter "ratio" (target: at most 1.2).
// The build and its baseline take turns, so that a busy machine slows both
// alike. Iteration times are the build alone (manual time).

#include <amount.h>
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Schnorr.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/Recipient.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/TxBuilder.h>

#include <benchmark/benchmark.h>

#include <boost/optional.hpp>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace {

void MwTxBuilderPegIn(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    const std::vector<mw::Recipient> recipients{{60'000'000, StealthAddress::Random()},
                                                {39'996'100, StealthAddress::Random()}};
    const CAmount pegin = 100'000'000;
    const CAmount fee = 3'900;
    // A standard output's message: what each range proof commits to as
    // extra data.
    const std::vector<uint8_t> extra_data =
        OutputMessage(OutputMessage::STANDARD_FIELDS_FEATURE_BIT, PublicKey::From(SecretKey::Random()), 0, 0,
                      BigInt<16>())
            .Serialized();
    const mw::Hash message = mw::Hash(std::vector<uint8_t>(32, 0x5a));

    // The first build sets up the proof generators and signing contexts;
    // neither side should pay for that.
    {
        std::vector<mw::Coin> coins;
        benchmark::DoNotOptimize(TxBuilder::BuildTx({}, recipients, {}, pegin, fee, coins));
    }

    double measured = 0, baseline = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::vector<mw::Coin> coins;
        const mw::Transaction::CPtr tx = TxBuilder::BuildTx({}, recipients, {}, pegin, fee, coins);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(tx);
        if (coins.size() != 2) state.SkipWithError("the build did not make two outputs");

        const auto b0 = Clock::now();
        for (const mw::Recipient& recipient : recipients) {
            const SecretKey blind = SecretKey::Random();
            const SecretKey private_nonce = SecretKey::Random();
            const SecretKey rewind_nonce = SecretKey::Random();
            benchmark::DoNotOptimize(Bulletproofs::Generate(static_cast<uint64_t>(recipient.amount), blind,
                                                            private_nonce, rewind_nonce, ProofMessage(),
                                                            extra_data));
            const SecretKey sender_key = SecretKey::Random();
            benchmark::DoNotOptimize(Schnorr::Sign(sender_key.data(), message));
        }
        const SecretKey kernel_key = SecretKey::Random();
        benchmark::DoNotOptimize(Schnorr::Sign(kernel_key.data(), message));
        const auto b1 = Clock::now();

        state.SetIterationTime(seconds(t0, t1));
        measured += seconds(t0, t1);
        baseline += seconds(b0, b1);
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
}
BENCHMARK(MwTxBuilderPegIn)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
