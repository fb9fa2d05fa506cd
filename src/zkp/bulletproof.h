// Range proofs that a Pedersen commitment V = blind*G + value*H holds a
// 64-bit value: proving, rewinding (recovering value and message with the
// rewind nonce) and verifying one or many proofs at once.
//
// A proof is exactly 675 bytes. Extra data is bound into the proof's
// transcript: a null pointer means "absent", which differs from a present
// buffer of length 0; callers that want one meaning for empty data pass a
// null pointer for it.
//
// Proving runs in constant time in the value, blind and nonces wherever a
// secret meets a point; the inner-product rounds work on the vectors l and
// r, which the unfolded protocol reveals outright, and may use variable-time
// arithmetic. Verification is variable time.
//
// Thread safety: pure functions; the generator set is read-only.
#ifndef QRV_ZKP_BULLETPROOF_H_
#define QRV_ZKP_BULLETPROOF_H_

#include <zkp/generators.h>
#include <zkp/pedersen.h>

#include <cstddef>
#include <cstdint>

namespace zkp {

constexpr size_t BULLETPROOF_LEN = 675;
constexpr size_t BULLETPROOF_MESSAGE_LEN = 20;

// Writes a proof for commit(blind, value). `message20` may be null (no
// message; 20 zero bytes give the same proof). Refuses a blind of 0 or >= n
// and the negligible case of a challenge out of range. On success *plen is
// set to 675; it must be at least that on entry.
[[nodiscard]] bool bulletproof_rangeproof_prove(const bulletproof_generators& gens, uint8_t* proof, size_t* plen,
                                                uint64_t value, const uint8_t* blind32, const uint8_t* nonce32,
                                                const uint8_t* private_nonce32, const uint8_t* extra,
                                                size_t extra_len, const uint8_t* message20);

// Recovers value, message and a blinding value from a proof made with the
// rewind nonce `nonce32`. The only check is that the recovered packing is
// well-formed (its first four bytes zero), so a wrong nonce, extra data or
// commitment passes with probability 2^-32. The blind returned equals the
// proof's blind only when the prover's private nonce equaled the nonce.
// `message_out20` may be null.
[[nodiscard]] bool bulletproof_rangeproof_rewind(uint64_t* value, uint8_t* blind_out32, const uint8_t* proof,
                                                 size_t plen, const pedersen_commitment& commit,
                                                 const uint8_t* nonce32, const uint8_t* extra, size_t extra_len,
                                                 uint8_t* message_out20);

// True when every one of the n proofs (each plen bytes, with its commitment
// and extra data; extras[i] null = absent) is valid. All proofs are checked
// in one multi-exponentiation. n = 0 is true.
[[nodiscard]] bool bulletproof_rangeproof_verify_multi(const bulletproof_generators& gens,
                                                       const uint8_t* const* proofs, size_t n, size_t plen,
                                                       const pedersen_commitment* const* commits,
                                                       const uint8_t* const* extras, const size_t* extra_lens);

}  // namespace zkp

#endif  // QRV_ZKP_BULLETPROOF_H_
