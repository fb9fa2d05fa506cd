// Hash benchmarks beside OpenSSL's implementations of the same functions:
// SHA-256 over 1 MiB and over 64-byte merkle inputs, the scrypt proof-of-work
// hash against OpenSSL's general scrypt KDF, and BLAKE3 over 1 MiB and over 64 bytes.

#include <crypto/blake3/blake3.h>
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

void Scrypt_Header(benchmark::State& state)
{
    auto header = Bytes(80);
    unsigned char out[32];
    uint32_t nonce = 0;
    for (auto _ : state) {
        header[76] = static_cast<unsigned char>(++nonce);
        scrypt_1024_1_1_256(header.data(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void OpenSSL_Scrypt_Header(benchmark::State& state)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    auto header = Bytes(80);
    unsigned char out[32];
    uint64_t n = 1024;
    uint32_t r = 1, p = 1;
    uint32_t nonce = 0;
    for (auto _ : state) {
        header[76] = static_cast<unsigned char>(++nonce);
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, header.data(), header.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, header.data(), header.size()),
            OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
            OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
            OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
            OSSL_PARAM_construct_end(),
        };
        if (EVP_KDF_derive(ctx, out, sizeof(out), params) != 1) {
            state.SkipWithError("EVP_KDF_derive failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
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
BENCHMARK(Scrypt_Header);
BENCHMARK(OpenSSL_Scrypt_Header);
BENCHMARK(Blake3)->Arg(1 << 20)->Arg(64);
