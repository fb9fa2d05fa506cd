// Extension-block outputs for the recognition benchmarks: what payments to
// other wallets look like to a wallet that follows the chain.
#ifndef QRV_BENCH_BENCH_MW_OUTPUTS_H_
#define QRV_BENCH_BENCH_MW_OUTPUTS_H_

#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <random.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

inline SecretKey BenchRandomKey(FastRandomContext& rng)
{
    const uint256 bytes = rng.rand256();
    return SecretKey(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// `count` outputs with random key-exchange and receiver keys (points on the
// curve), view tags and masked fields. Range proof and signature are
// placeholders: recognition reads neither.
inline std::vector<Output> BenchForeignOutputs(FastRandomContext& rng, int count)
{
    std::vector<PublicKey> points;
    for (int i = 0; i < count; ++i) points.push_back(PublicKey::From(BenchRandomKey(rng)));
    const auto proof = std::make_shared<const RangeProof>(std::vector<uint8_t>(RangeProof::SIZE, 0));
    std::vector<Output> outputs;
    outputs.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint256 nonce = rng.rand256();
        OutputMessage message(OutputMessage::STANDARD_FIELDS_FEATURE_BIT, points[i],
                              static_cast<uint8_t>(rng.randbits(8)), rng.rand64(), BigInt<16>(nonce.begin()));
        const uint256 commit = rng.rand256();
        std::vector<uint8_t> commit_bytes(1 + commit.size(), 0x08);
        std::copy(commit.begin(), commit.end(), commit_bytes.begin() + 1);
        outputs.emplace_back(Commitment(BigInt<33>(commit_bytes)), points[(i + 2) % count], points[(i + 1) % count],
                             std::move(message), proof, Signature(BigInt<64>(std::vector<uint8_t>(64, 0x06))));
    }
    return outputs;
}

// Measures `rewind(output, coin)` over `outputs` against their view-tag
// tests alone (the shared point Ke*a and the first byte of its tagged hash
// compared with the view tag), which is where recognition starts. The two
// take turns over chunks of 64 outputs, so that a busy machine slows both
// alike. Iteration time is the rewinding alone (manual time); counters
// "baseline_ms" and "ratio" (rewinding over the tag tests). None of the
// outputs may be recognised.
template <typename Rewind>
void BenchRewindAgainstViewTags(benchmark::State& state, const std::vector<Output>& outputs,
                                const SecretKey& scan_secret, Rewind&& rewind)
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    constexpr size_t CHUNK = 64;
    double measured = 0, baseline = 0;
    for (auto _ : state) {
        double iteration = 0;
        int tags = 0, recognised = 0;
        for (size_t begin = 0; begin < outputs.size(); begin += CHUNK) {
            const size_t end = std::min(outputs.size(), begin + CHUNK);

            const auto b0 = Clock::now();
            for (size_t i = begin; i < end; ++i) {
                const PublicKey shared_point = outputs[i].Ke().Mul(scan_secret);
                tags += Hasher(EHashTag::TAG).Append(shared_point).hash()[0] == outputs[i].GetViewTag();
            }
            const auto b1 = Clock::now();

            const auto t0 = Clock::now();
            for (size_t i = begin; i < end; ++i) {
                mw::Coin coin;
                recognised += rewind(outputs[i], coin);
            }
            const auto t1 = Clock::now();

            baseline += seconds(b0, b1);
            iteration += seconds(t0, t1);
        }
        benchmark::DoNotOptimize(tags);
        if (recognised != 0) state.SkipWithError("a foreign output was recognised");
        state.SetIterationTime(iteration);
        measured += iteration;
        state.counters["tags_matched"] = tags;
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
}

#endif  // QRV_BENCH_BENCH_MW_OUTPUTS_H_
