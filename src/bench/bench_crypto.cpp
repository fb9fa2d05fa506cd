// Hash benchmarks beside OpenSSL's implementations of the same functions:
// SHA-256 over 1 MiB and over 64-byte merkle inputs, the scrypt proof-of-work
// hash one header at a time and sixteen at once against OpenSSL's general
// scrypt KDF (interleaved in one process, the speedup printed), and BLAKE3
// over 1 MiB and over 64 bytes.

#include <bench/bench_rounds.h>
#include <crypto/blake3/blake3.h>
#include <crypto/common.h>
#include <crypto/scrypt.h>
#include <crypto/sha256.h>

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(size_t n)
{
    std::vector<unsigned char> v(n);
    uint32_t x = 0x9e3779b9;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return v;
}

void SHA256_1MiB(benchmark::State& state)
{
    SHA256AutoDetect();
    const auto data = Bytes(1 << 20);
    unsigned char out[32];
    for (auto _ : state) {
        CSHA256().Write(data.data(), data.size()).Finalize(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
}

void OpenSSL_SHA256_1MiB(benchmark::State& state)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const auto data = Bytes(1 << 20);
    unsigned char out[32];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

constexpr size_t kMerkleInputs = 1024;

void SHA256D64_1024(benchmark::State& state)
{
    SHA256AutoDetect();
    const auto in = Bytes(64 * kMerkleInputs);
    std::vector<unsigned char> out(32 * kMerkleInputs);
    for (auto _ : state) {
        SHA256D64(out.data(), in.data(), kMerkleInputs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMerkleInputs);
}

void OpenSSL_SHA256D64_1024(benchmark::State& state)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const auto in = Bytes(64 * kMerkleInputs);
    std::vector<unsigned char> out(32 * kMerkleInputs);
    unsigned int len = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kMerkleInputs; ++i) {
            unsigned char first[32];
            EVP_DigestInit_ex2(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, in.data() + 64 * i, 64);
            EVP_DigestFinal_ex(ctx, first, &len);
            EVP_DigestInit_ex2(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, first, 32);
            EVP_DigestFinal_ex(ctx, out.data() + 32 * i, &len);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMerkleInputs);
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

// OpenSSL's general scrypt KDF over one header: the baseline of both
// scrypt benchmarks.
struct OpensslScrypt {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    OpensslScrypt() = default;
    OpensslScrypt(const OpensslScrypt&) = delete;
    OpensslScrypt& operator=(const OpensslScrypt&) = delete;
    ~OpensslScrypt()
    {
        EVP_KDF_CTX_free(ctx);
        EVP_KDF_free(kdf);
    }
    bool operator()(const unsigned char* header, unsigned char* out) const
    {
        uint64_t n = 1024;
        uint32_t r = 1, p = 1;
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<unsigned char*>(header), 80),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(header), 80),
            OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
            OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
            OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
            OSSL_PARAM_construct_end(),
        };
        return EVP_KDF_derive(ctx, out, 32, params) == 1;
    }
};

// Rounds in which `headers` headers are hashed by ours(in, out) and by
// OpenSSL, the two taking turns going first, each timed by the thread's CPU
// clock; both must give the same hashes. The counters are medians over the
// rounds: ours_us and base_us per header, and speedup, OpenSSL's time over
// ours (the median of the rounds' ratios).
template <class Ours>
void ScryptRounds(benchmark::State& state, size_t headers, Ours ours)
{
    // The SHA-256 routines of our PBKDF2, as the node selects them at start.
    SHA256AutoDetect();
    const OpensslScrypt base;
    std::vector<unsigned char> in = Bytes(80 * headers), out(32 * headers), want(32 * headers);
    uint32_t nonce = 0;
    auto run_base = [&] {
        bool ok = true;
        for (size_t i = 0; i < headers; ++i) ok &= base(in.data() + 80 * i, want.data() + 32 * i);
        return ok;
    };
    std::vector<double> t_ours, t_base, ratios;
    bool ok = true;
    for (auto _ : state) {
        ++nonce;
        for (size_t i = 0; i < headers; ++i) WriteLE32(in.data() + 80 * i + 76, nonce * 1000 + uint32_t(i));
        double a = 0, b = 0;
        for (int side = 0; side < 2; ++side) {
            const bool ours_now = (side == 0) == (nonce % 2 == 0);
            const double start = bench_rounds::ThreadCpuMillis();
            if (ours_now) {
                ours(in.data(), out.data(), headers);
            } else {
                ok &= run_base();
            }
            (ours_now ? a : b) = (bench_rounds::ThreadCpuMillis() - start) * 1e3 / double(headers);
        }
        ok &= out == want;
        t_ours.push_back(a);
        t_base.push_back(b);
        ratios.push_back(b / a);
    }
    if (!ok) {
        state.SkipWithError("wrong result");
        return;
    }
    state.counters["ours_us"] = bench_rounds::Median(t_ours);
    state.counters["base_us"] = bench_rounds::Median(t_base);
    state.counters["speedup"] = bench_rounds::Median(ratios);
}

// One header at a time, as a single block's check hashes it.
void ScryptVsOpenSSL_Header(benchmark::State& state)
{
    ScryptRounds(state, 8, [](const unsigned char* in, unsigned char* out, size_t n) {
        for (size_t i = 0; i < n; ++i) scrypt_1024_1_1_256(in + 80 * i, out + 32 * i);
    });
}

// Sixteen headers at once, as a headers message's are checked.
void ScryptVsOpenSSL_HeaderBatch(benchmark::State& state)
{
    ScryptRounds(state, 16, [](const unsigned char* in, unsigned char* out, size_t n) {
        scrypt_1024_1_1_256_many(in, out, n);
    });
}

void Blake3(benchmark::State& state)
{
    const auto data = Bytes(static_cast<size_t>(state.range(0)));
    unsigned char out[BLAKE3_OUT_LEN];
    for (auto _ : state) {
        blake3_hasher h;
        blake3_hasher_init(&h);
        blake3_hasher_update(&h, data.data(), data.size());
        blake3_hasher_finalize(&h, out, sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * data.size());
}

}  // namespace

BENCHMARK(SHA256_1MiB);
BENCHMARK(OpenSSL_SHA256_1MiB);
BENCHMARK(SHA256D64_1024);
BENCHMARK(OpenSSL_SHA256D64_1024);
BENCHMARK(ScryptVsOpenSSL_Header)->Unit(benchmark::kMillisecond);
BENCHMARK(ScryptVsOpenSSL_HeaderBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(Blake3)->Arg(1 << 20)->Arg(64);
