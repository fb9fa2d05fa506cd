// Extension-block outputs for the recognition benchmarks: what payments to
// other wallets look like to a wallet that follows the chain.
#ifndef QRV_BENCH_BENCH_MW_OUTPUTS_H_
#define QRV_BENCH_BENCH_MW_OUTPUTS_H_

#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <random.h>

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
        std::vector<uint8_t> commit_bytes{0x08};
        commit_bytes.insert(commit_bytes.end(), commit.begin(), commit.end());
        outputs.emplace_back(Commitment(BigInt<33>(commit_bytes)), points[(i + 2) % count], points[(i + 1) % count],
                             std::move(message), proof, Signature(BigInt<64>(std::vector<uint8_t>(64, 0x06))));
    }
    return outputs;
}

#endif  // QRV_BENCH_BENCH_MW_OUTPUTS_H_
