// The system libsecp256k1 as the reference of the constant-time
// multiplications' tests, and scalars from their four 64-bit words.
#ifndef QRV_TEST_ZKP_LIBRARY_REFERENCE_H_
#define QRV_TEST_ZKP_LIBRARY_REFERENCE_H_

#include <test/zkp_test_util.h>
#include <zkp/group.h>
#include <zkp/scalar.h>

#include <secp256k1.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zkp_test {

inline secp256k1_context* LibCtx()
{
    struct Deleter {
        void operator()(secp256k1_context* c) const { secp256k1_context_destroy(c); }
    };
    static const std::unique_ptr<secp256k1_context, Deleter> ctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    return ctx.get();
}

// A key of the library as its compressed encoding in hex.
inline std::string LibDescribe(const secp256k1_pubkey& pk)
{
    uint8_t out[33];
    size_t len = sizeof(out);
    if (!secp256k1_ec_pubkey_serialize(LibCtx(), out, &len, &pk, SECP256K1_EC_COMPRESSED)) return "library refused";
    return Hex(out, len);
}

// k*G by the library ("infinity" for a scalar it refuses: zero).
inline std::string LibPubkey(const zkp::Scalar& k)
{
    uint8_t b[32];
    zkp::ScalarGetB32(b, k);
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_create(LibCtx(), &pk, b)) return "infinity";
    return LibDescribe(pk);
}

// k*P by the library (which takes no zero scalar: zero is infinity).
inline std::string LibTweakMul(const zkp::Ge& p, const zkp::Scalar& k)
{
    if (zkp::ScalarIsZero(k)) return "infinity";
    uint8_t in[33], b[32];
    zkp::PubkeySerialize(in, p);
    zkp::ScalarGetB32(b, k);
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_parse(LibCtx(), &pk, in, sizeof(in)) || !secp256k1_ec_pubkey_tweak_mul(LibCtx(), &pk, b))
        return "library refused";
    return LibDescribe(pk);
}

// The scalar whose big-endian 64-bit words are w3 (the top) to w0, reduced
// mod n.
inline zkp::Scalar FromWords(uint64_t w3, uint64_t w2, uint64_t w1, uint64_t w0)
{
    zkp::Scalar s;
    uint8_t b[32];
    const uint64_t w[4] = {w3, w2, w1, w0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) b[8 * i + j] = uint8_t(w[i] >> (56 - 8 * j));
    zkp::ScalarSetB32(s, b, nullptr);
    return s;
}

}  // namespace zkp_test

#endif  // QRV_TEST_ZKP_LIBRARY_REFERENCE_H_
