// ECDSA signing and verification through the key classes, each beside the
// same operation called on libsecp256k1 directly, so the ratio shows what
// the classes add (DER encoding and lenient parsing, low-R grinding, key
// parsing per call).
//
//   KeySign             CKey::Sign with low-R grinding (the wallet's path)
//   KeySignNoGrind      CKey::Sign without grinding: one nonce, as below
//   Secp256k1Sign       secp256k1_ecdsa_sign and DER serialisation
//   PubKeyVerify        CPubKey::Verify of a DER signature (the script path)
//   Secp256k1Verify     key parse, strict DER parse, normalise and verify

#include <hash.h>
#include <key.h>
#include <pubkey.h>
#include <uint256.h>

#include <secp256k1.h>

#include <bench/bench_ecc.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// The process-wide contexts, started once for all key benchmarks.
struct EccSetup {
    secp256k1_context* ctx;
    CKey key;
    CPubKey pubkey;
    EccSetup()
    {
        BenchEccStart();
        ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
        unsigned char secret[32];
        for (int i = 0; i < 32; ++i) secret[i] = static_cast<unsigned char>(i + 1);
        key.Set(secret, secret + 32, true);
        pubkey = key.GetPubKey();
    }
};

EccSetup& Setup()
{
    static EccSetup setup;
    return setup;
}

// A different message per iteration, so no result can be reused.
uint256 Message(uint64_t i)
{
    return Hash(Span<const unsigned char>(reinterpret_cast<const unsigned char*>(&i), sizeof(i)));
}

void KeySign(benchmark::State& state)
{
    EccSetup& s = Setup();
    std::vector<unsigned char> sig;
    uint64_t i = 0;
    for (auto _ : state) {
        bool ok = s.key.Sign(Message(i++), sig);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(sig.data());
    }
}

void KeySignNoGrind(benchmark::State& state)
{
    EccSetup& s = Setup();
    std::vector<unsigned char> sig;
    uint64_t i = 0;
    for (auto _ : state) {
        bool ok = s.key.Sign(Message(i++), sig, false);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(sig.data());
    }
}

void Secp256k1Sign(benchmark::State& state)
{
    EccSetup& s = Setup();
    unsigned char der[72];
    uint64_t i = 0;
    for (auto _ : state) {
        const uint256 msg = Message(i++);
        secp256k1_ecdsa_signature sig;
        int ok = secp256k1_ecdsa_sign(s.ctx, &sig, msg.begin(), s.key.begin(), secp256k1_nonce_function_rfc6979, nullptr);
        size_t len = sizeof(der);
        secp256k1_ecdsa_signature_serialize_der(s.ctx, der, &len, &sig);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(der);
    }
}

// A small ring of signed messages, verified in turn.
struct Signed {
    uint256 msg;
    std::vector<unsigned char> sig;
};

std::vector<Signed> MakeSigned()
{
    EccSetup& s = Setup();
    std::vector<Signed> out(64);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].msg = Message(i);
        bool ok = s.key.Sign(out[i].msg, out[i].sig);
        (void)ok;
    }
    return out;
}

void PubKeyVerify(benchmark::State& state)
{
    EccSetup& s = Setup();
    const std::vector<Signed> ring = MakeSigned();
    size_t i = 0;
    for (auto _ : state) {
        const Signed& e = ring[i++ % ring.size()];
        bool ok = s.pubkey.Verify(e.msg, e.sig);
        benchmark::DoNotOptimize(ok);
    }
}

void Secp256k1Verify(benchmark::State& state)
{
    EccSetup& s = Setup();
    const std::vector<Signed> ring = MakeSigned();
    size_t i = 0;
    for (auto _ : state) {
        const Signed& e = ring[i++ % ring.size()];
        secp256k1_pubkey pub;
        secp256k1_ecdsa_signature sig;
        int ok = secp256k1_ec_pubkey_parse(s.ctx, &pub, s.pubkey.data(), s.pubkey.size()) &&
                 secp256k1_ecdsa_signature_parse_der(s.ctx, &sig, e.sig.data(), e.sig.size());
        secp256k1_ecdsa_signature_normalize(s.ctx, &sig, &sig);
        ok = ok && secp256k1_ecdsa_verify(s.ctx, &sig, e.msg.begin(), &pub);
        benchmark::DoNotOptimize(ok);
    }
}

} // namespace

BENCHMARK(KeySign);
BENCHMARK(KeySignNoGrind);
BENCHMARK(Secp256k1Sign);
BENCHMARK(PubKeyVerify);
BENCHMARK(Secp256k1Verify);
