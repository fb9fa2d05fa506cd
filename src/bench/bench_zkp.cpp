// The curve layer beside the system libsecp256k1: point multiplication,
// Schnorr verification, and range proofs (prove, verify one, verify 100).
#include <zkp/bulletproof.h>
#include <zkp/keys.h>
#include <zkp/pedersen.h>
#include <zkp/schnorr.h>

#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using Bytes32 = std::array<uint8_t, 32>;

Bytes32 Key(uint8_t seed)
{
    Bytes32 k;
    for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(seed * 31 + i * 7 + 1);
    k[0] &= 0x7f;
    return k;
}

secp256k1_context* Ctx()
{
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    return ctx;
}

const zkp::bulletproof_generators& Gens()
{
    static const auto gens = zkp::bulletproof_generators_create(256);
    return *gens;
}

void ZkpPubkeyCreate(benchmark::State& state)
{
    Bytes32 k = Key(1);
    zkp::pubkey pk;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zkp::ec_pubkey_create(pk, k.data()));
        k[31] ^= uint8_t(state.iterations());
    }
}
BENCHMARK(ZkpPubkeyCreate);

void Secp256k1PubkeyCreate(benchmark::State& state)
{
    Bytes32 k = Key(1);
    secp256k1_pubkey pk;
    for (auto _ : state) {
        benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(Ctx(), &pk, k.data()));
        k[31] ^= uint8_t(state.iterations());
    }
}
BENCHMARK(Secp256k1PubkeyCreate);

void ZkpPubkeyTweakMul(benchmark::State& state)
{
    const Bytes32 k = Key(2), t = Key(3);
    zkp::pubkey pk;
    if (!zkp::ec_pubkey_create(pk, k.data())) state.SkipWithError("key");
    for (auto _ : state) benchmark::DoNotOptimize(zkp::ec_pubkey_tweak_mul(pk, t.data()));
}
BENCHMARK(ZkpPubkeyTweakMul);

void Secp256k1PubkeyTweakMul(benchmark::State& state)
{
    const Bytes32 k = Key(2), t = Key(3);
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_create(Ctx(), &pk, k.data())) state.SkipWithError("key");
    for (auto _ : state) benchmark::DoNotOptimize(secp256k1_ec_pubkey_tweak_mul(Ctx(), &pk, t.data()));
}
BENCHMARK(Secp256k1PubkeyTweakMul);

void ZkpSchnorrVerify(benchmark::State& state)
{
    const Bytes32 k = Key(4), msg = Key(5);
    uint8_t sig[64];
    zkp::pubkey pk;
    if (!zkp::schnorrsig_sign(sig, nullptr, msg.data(), k.data()) || !zkp::ec_pubkey_create(pk, k.data()))
        state.SkipWithError("sign");
    for (auto _ : state) benchmark::DoNotOptimize(zkp::schnorrsig_verify(sig, msg.data(), pk));
}
BENCHMARK(ZkpSchnorrVerify);

void Secp256k1SchnorrsigVerify(benchmark::State& state)
{
    const Bytes32 k = Key(4), msg = Key(5);
    secp256k1_keypair kp;
    secp256k1_xonly_pubkey xpk;
    uint8_t sig[64];
    if (!secp256k1_keypair_create(Ctx(), &kp, k.data()) ||
        !secp256k1_keypair_xonly_pub(Ctx(), &xpk, nullptr, &kp) ||
        !secp256k1_schnorrsig_sign32(Ctx(), sig, msg.data(), &kp, nullptr))
        state.SkipWithError("sign");
    for (auto _ : state) benchmark::DoNotOptimize(secp256k1_schnorrsig_verify(Ctx(), sig, msg.data(), 32, &xpk));
}
BENCHMARK(Secp256k1SchnorrsigVerify);

struct ProofCase {
    std::array<uint8_t, zkp::BULLETPROOF_LEN> proof;
    zkp::pedersen_commitment commit;
};

ProofCase MakeProof(uint8_t seed)
{
    ProofCase c;
    const Bytes32 blind = Key(seed), nonce = Key(uint8_t(seed + 100));
    const uint64_t value = 1000 + seed;
    size_t plen = c.proof.size();
    if (!zkp::bulletproof_rangeproof_prove(Gens(), c.proof.data(), &plen, value, blind.data(), nonce.data(),
                                           nonce.data(), nullptr, 0, nullptr) ||
        !zkp::pedersen_commit(c.commit, blind.data(), value))
        std::abort();
    return c;
}

void ZkpBulletproofProve(benchmark::State& state)
{
    const Bytes32 blind = Key(6), nonce = Key(7);
    std::array<uint8_t, zkp::BULLETPROOF_LEN> proof;
    Gens();
    for (auto _ : state) {
        size_t plen = proof.size();
        benchmark::DoNotOptimize(zkp::bulletproof_rangeproof_prove(Gens(), proof.data(), &plen, 123456, blind.data(),
                                                                   nonce.data(), nonce.data(), nullptr, 0, nullptr));
    }
}
BENCHMARK(ZkpBulletproofProve)->Unit(benchmark::kMillisecond);

void VerifyBatch(benchmark::State& state, size_t n)
{
    // Ten distinct proofs, repeated: every entry costs the same to check,
    // and the setup stays short for the smoke run.
    static const std::vector<ProofCase> cases = [] {
        std::vector<ProofCase> v;
        for (int i = 0; i < 10; ++i) v.push_back(MakeProof(uint8_t(i)));
        return v;
    }();
    std::vector<const uint8_t*> pp, ep(n, nullptr);
    std::vector<const zkp::pedersen_commitment*> cp;
    std::vector<size_t> el(n, 0);
    for (size_t i = 0; i < n; ++i) {
        pp.push_back(cases[i % cases.size()].proof.data());
        cp.push_back(&cases[i % cases.size()].commit);
    }
    for (auto _ : state) {
        const bool ok = zkp::bulletproof_rangeproof_verify_multi(Gens(), pp.data(), n, zkp::BULLETPROOF_LEN,
                                                                 cp.data(), ep.data(), el.data());
        if (!ok) state.SkipWithError("verify");
    }
    state.counters["proofs"] = double(n);
}

void ZkpBulletproofVerify1(benchmark::State& state) { VerifyBatch(state, 1); }
BENCHMARK(ZkpBulletproofVerify1)->Unit(benchmark::kMillisecond);

void ZkpBulletproofVerify100(benchmark::State& state) { VerifyBatch(state, 100); }
BENCHMARK(ZkpBulletproofVerify100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
