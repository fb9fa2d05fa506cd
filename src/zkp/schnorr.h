// Schnorr signatures over full (33-byte compressed) public keys.
//
// A signature is r || s: r is the x coordinate of the nonce point R, whose y
// is a quadratic residue, and s = k + e*x mod n with
// e = SHA256(r || P33 || msg32) mod n. Signing is deterministic: the nonce is
// SHA256(seckey || msg) mod n. Signatures are kept as their 64 bytes; parse
// and serialize are copies, and validity is decided only by verification.
//
// Signing runs in constant time; the verifiers are variable time.
//
// Thread safety: pure functions on caller-owned values.
#ifndef QRV_ZKP_SCHNORR_H_
#define QRV_ZKP_SCHNORR_H_

#include <zkp/keys.h>

#include <cstddef>
#include <cstdint>

namespace zkp {

// Signs msg32 with seckey32. Refuses a key of 0 or >= n and a nonce hash
// that is 0 mod n. `nonce_is_negated`, when given, receives whether the
// nonce was replaced by n - k to give R a residue y.
[[nodiscard]] bool schnorrsig_sign(uint8_t* sig64, int* nonce_is_negated, const uint8_t* msg32,
                                   const uint8_t* seckey32);

// Accepts (r, s) exactly when r < p, s < n and R' = s*G - e*P is finite with
// x(R') = r and y(R') a quadratic residue. Never fails on any input bytes.
[[nodiscard]] bool schnorrsig_verify(const uint8_t* sig64, const uint8_t* msg32, const pubkey& pk);

// The single-signer form of the aggregate verifier (no public nonce, the
// key as total key, no extra key, not partial). Accepts the same signatures
// as schnorrsig_verify; an r of 0 is simply rejected.
[[nodiscard]] bool aggsig_verify_single(const uint8_t* sig64, const uint8_t* msg32, const pubkey& pk);

// True when every one of the n signatures is valid (except with negligible
// probability); an empty batch is true.
[[nodiscard]] bool schnorrsig_verify_batch(const uint8_t* const* sigs, const uint8_t* const* msgs,
                                           const pubkey* const* pks, size_t n);

}  // namespace zkp

#endif  // QRV_ZKP_SCHNORR_H_
