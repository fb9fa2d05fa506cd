// The curve layer beside the system libsecp256k1, each operation and its
// baseline interleaved in small batches within one process: the machine is
// shared, and runs timed one after the other swing by 2x.
//
//   ZkpVsLib_PubkeyCreate     k*G, beside secp256k1_ec_pubkey_create
//   ZkpVsLib_PubkeyTweakMul   k*P, beside secp256k1_ec_pubkey_tweak_mul
//   ZkpVsLib_SchnorrVerify    our Schnorr verification, beside BIP340's
//   ZkpVsLib_RangeProofVerify one range proof, beside one BIP340 verification
//   ZkpVsLib_RangeProofBatch  a batch of 100 range proofs, per proof, beside
//                             one BIP340 verification
//   ZkpVsLib_RangeProofProve  proving, beside one BIP340 verification
//   ZkpVsLib_MultiExpPerPoint the floor of a batch of 100 range proofs: the
//                             bucket multi-exponentiation of its 1,630
//                             terms, per term, beside one BIP340
//                             verification; counter kp_ratio is the same
//                             per-term time over one constant-time k*P
//
// Every benchmark iteration is one round: a batch of the operation, then a
// batch of the baseline, each timed by the thread's CPU clock. The counters
// are medians over the rounds: ours_us and base_us per call, and ratio (the median of the rounds' ratios). Every
// table and context is built before the first round, so no round times a
// cold first call.
#include <crypto/sha256.h>
#include <zkp/bulletproof.h>
#include <zkp/ecmult.h>
#include <zkp/keys.h>
#include <zkp/pedersen.h>
#include <zkp/schnorr.h>

#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The CPU time of the calling thread, in microseconds: on a shared machine
// the time the thread spends waiting for a core would otherwise land in
// whichever side of a round was running.
double ThreadCpuMicros()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// Microseconds of CPU time per call of `batch` calls of f.
template <class F>
double TimeBatch(F& f, int batch)
{
    const double start = ThreadCpuMicros();
    for (int i = 0; i < batch; ++i) f();
    return (ThreadCpuMicros() - start) / batch;
}

// `ours` and `base` each return false on a wrong result. `per_call` scales
// our time (a batch of n proofs reports the time per proof).
template <class Ours, class Base>
void Interleaved(benchmark::State& state, Ours ours, Base base, int ours_batch, int base_batch,
                 double per_call = 1.0)
{
    // Hash with the compression routine the node picks at start-up, as
    // every transcript and weight hash of a real check does.
    SHA256AutoDetect();
    if (!ours() || !base()) {  // warms every table and checks the setup
        state.SkipWithError("wrong result");
        return;
    }
    bool ok = true;
    auto checked_ours = [&] { ok &= ours(); };
    auto checked_base = [&] { ok &= base(); };
    std::vector<double> t_ours, t_base, ratios;
    for (auto _ : state) {
        const double a = TimeBatch(checked_ours, ours_batch) / per_call;
        const double b = TimeBatch(checked_base, base_batch);
        t_ours.push_back(a);
        t_base.push_back(b);
        ratios.push_back(a / b);
    }
    if (!ok) state.SkipWithError("wrong result");
    state.counters["ours_us"] = Median(t_ours);
    state.counters["base_us"] = Median(t_base);
    state.counters["ratio"] = Median(ratios);
}

// A BIP340 signature: the baseline of every verification.
struct Bip340 {
    secp256k1_xonly_pubkey xpk;
    uint8_t sig[64];
    Bytes32 msg = Key(5);
    Bip340()
    {
        const Bytes32 k = Key(4);
        secp256k1_keypair kp;
        if (!secp256k1_keypair_create(Ctx(), &kp, k.data()) ||
            !secp256k1_keypair_xonly_pub(Ctx(), &xpk, nullptr, &kp) ||
            !secp256k1_schnorrsig_sign32(Ctx(), sig, msg.data(), &kp, nullptr))
            std::abort();
    }
    bool operator()() const { return secp256k1_schnorrsig_verify(Ctx(), sig, msg.data(), 32, &xpk); }
};

void ZkpVsLib_PubkeyCreate(benchmark::State& state)
{
    // A different key every call: neither side may reuse work.
    Bytes32 k1 = Key(1), k2 = Key(1);
    uint8_t i1 = 0, i2 = 0;
    auto ours = [&] {
        zkp::pubkey pk;
        k1[31] = ++i1;
        return zkp::ec_pubkey_create(pk, k1.data());
    };
    auto base = [&] {
        secp256k1_pubkey pk;
        k2[31] = ++i2;
        return secp256k1_ec_pubkey_create(Ctx(), &pk, k2.data()) == 1;
    };
    Interleaved(state, ours, base, 200, 200);
}
BENCHMARK(ZkpVsLib_PubkeyCreate)->Unit(benchmark::kMillisecond);

void ZkpVsLib_PubkeyTweakMul(benchmark::State& state)
{
    const Bytes32 k = Key(2), t = Key(3);
    zkp::pubkey pk;
    secp256k1_pubkey lpk;
    if (!zkp::ec_pubkey_create(pk, k.data()) || !secp256k1_ec_pubkey_create(Ctx(), &lpk, k.data())) std::abort();
    auto ours = [&] { return zkp::ec_pubkey_tweak_mul(pk, t.data()); };
    auto base = [&] { return secp256k1_ec_pubkey_tweak_mul(Ctx(), &lpk, t.data()) == 1; };
    Interleaved(state, ours, base, 100, 100);
}
BENCHMARK(ZkpVsLib_PubkeyTweakMul)->Unit(benchmark::kMillisecond);

void ZkpVsLib_SchnorrVerify(benchmark::State& state)
{
    const Bytes32 k = Key(4), msg = Key(5);
    uint8_t sig[64];
    zkp::pubkey pk;
    if (!zkp::schnorrsig_sign(sig, nullptr, msg.data(), k.data()) || !zkp::ec_pubkey_create(pk, k.data()))
        std::abort();
    auto ours = [&] { return zkp::schnorrsig_verify(sig, msg.data(), pk); };
    Interleaved(state, ours, Bip340(), 100, 100);
}
BENCHMARK(ZkpVsLib_SchnorrVerify)->Unit(benchmark::kMillisecond);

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

// Ten distinct proofs, repeated: every entry costs the same to check, and
// the setup stays short for the smoke run.
const std::vector<ProofCase>& Proofs()
{
    static const std::vector<ProofCase> cases = [] {
        std::vector<ProofCase> v;
        for (int i = 0; i < 10; ++i) v.push_back(MakeProof(uint8_t(i)));
        return v;
    }();
    return cases;
}

void RangeProofVerify(benchmark::State& state, size_t n, int batch)
{
    std::vector<const uint8_t*> pp, ep(n, nullptr);
    std::vector<const zkp::pedersen_commitment*> cp;
    std::vector<size_t> el(n, 0);
    for (size_t i = 0; i < n; ++i) {
        pp.push_back(Proofs()[i % Proofs().size()].proof.data());
        cp.push_back(&Proofs()[i % Proofs().size()].commit);
    }
    auto ours = [&] {
        return zkp::bulletproof_rangeproof_verify_multi(Gens(), pp.data(), n, zkp::BULLETPROOF_LEN, cp.data(),
                                                        ep.data(), el.data());
    };
    Interleaved(state, ours, Bip340(), batch, 100, double(n));
    state.counters["proofs"] = double(n);
}

void ZkpVsLib_RangeProofVerify(benchmark::State& state) { RangeProofVerify(state, 1, 10); }
BENCHMARK(ZkpVsLib_RangeProofVerify)->Unit(benchmark::kMillisecond);

void ZkpVsLib_RangeProofBatch(benchmark::State& state) { RangeProofVerify(state, 100, 1); }
BENCHMARK(ZkpVsLib_RangeProofBatch)->Unit(benchmark::kMillisecond);

void ZkpVsLib_RangeProofProve(benchmark::State& state)
{
    const Bytes32 blind = Key(6), nonce = Key(7);
    std::array<uint8_t, zkp::BULLETPROOF_LEN> proof;
    auto ours = [&] {
        size_t plen = proof.size();
        return zkp::bulletproof_rangeproof_prove(Gens(), proof.data(), &plen, 123456, blind.data(), nonce.data(),
                                                 nonce.data(), nullptr, 0, nullptr);
    };
    Interleaved(state, ours, Bip340(), 2, 100);
}
BENCHMARK(ZkpVsLib_RangeProofProve)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void ZkpVsLib_MultiExpPerPoint(benchmark::State& state)
{
    // A batch of 100 proofs sums 15 points a proof and 130 shared ones.
    constexpr size_t TERMS = 100 * 15 + 130;
    std::vector<zkp::Ge> points(TERMS);
    std::vector<zkp::Scalar> scalars(TERMS);
    for (size_t i = 0; i < TERMS; ++i) {
        Bytes32 k = Key(uint8_t(i));
        k[1] = uint8_t(i >> 8);
        zkp::Scalar s;
        zkp::ScalarSetB32(s, k.data(), nullptr);
        zkp::Gej p;
        zkp::EcmultGen(p, s);
        zkp::GeSetGejVar(points[i], p);
        k[2] ^= 0x5a;
        zkp::ScalarSetB32(scalars[i], k.data(), nullptr);
    }
    // The sum is checked against itself: every round must give the same.
    zkp::Gej first;
    zkp::EcmultPointsVar(first, points.data(), scalars.data(), TERMS);
    zkp::Ge want;
    zkp::GeSetGejVar(want, first);
    auto ours = [&] {
        zkp::Gej r;
        zkp::EcmultPointsVar(r, points.data(), scalars.data(), TERMS);
        zkp::Ge got;
        zkp::GeSetGejVar(got, r);
        return zkp::FeEqual(got.x, want.x) && zkp::FeEqual(got.y, want.y);
    };
    Interleaved(state, ours, Bip340(), 1, 100, double(TERMS));
    // One constant-time k*P, timed in the same process for the comparison.
    zkp::Gej r;
    auto kp = [&] { zkp::EcmultConst(r, points[1], scalars[2]); };
    const double kp_us = TimeBatch(kp, 200);
    benchmark::DoNotOptimize(r);
    state.counters["kp_us"] = kp_us;
    state.counters["kp_ratio"] = state.counters["ours_us"] / kp_us;
}
BENCHMARK(ZkpVsLib_MultiExpPerPoint)->Unit(benchmark::kMillisecond);

}  // namespace
