// Secret and public key arithmetic on the curve: validation, k*G, tweaks by
// addition and multiplication, inverse, negation and sums of public keys.
//
// Secret keys and tweaks are 32-byte big-endian scalars; a value >= n is
// refused, never reduced. Every call returns false on refused input and then
// leaves its output untouched unless stated. Operations on secrets run in
// constant time.
//
// Thread safety: pure functions on caller-owned values.
#ifndef QRV_ZKP_KEYS_H_
#define QRV_ZKP_KEYS_H_

#include <zkp/group.h>

#include <cstddef>
#include <cstdint>

namespace zkp {

// A finite curve point used as a public key.
struct pubkey {
    Ge point;
};

// True when 0 < seckey < n.
[[nodiscard]] bool ec_seckey_verify(const uint8_t* seckey32);

// pubkey = seckey*G; refuses an invalid secret key.
[[nodiscard]] bool ec_pubkey_create(pubkey& out, const uint8_t* seckey32);

// Parses the 33-byte compressed form (02/03, x < p, x on the curve).
[[nodiscard]] bool ec_pubkey_parse(pubkey& out, const uint8_t* in33);
// ec_pubkey_parse of n keys at once (their square roots taken together):
// returns the index of the first key that does not parse, or n when all do.
[[nodiscard]] size_t ec_pubkey_parse_many(pubkey* out, const uint8_t* const* in33, size_t n);
void ec_pubkey_serialize(uint8_t* out33, const pubkey& key);

// key = -key.
void ec_pubkey_negate(pubkey& key);

// key = tweak*key; refuses a tweak of 0 or >= n. Constant time in tweak.
[[nodiscard]] bool ec_pubkey_tweak_mul(pubkey& key, const uint8_t* tweak32);

// out = sum of keys[0..n); refuses n = 0 and a sum at infinity.
[[nodiscard]] bool ec_pubkey_combine(pubkey& out, const pubkey* const* keys, size_t n);

// seckey = seckey + tweak mod n; refuses an invalid key, tweak >= n or a
// zero result.
[[nodiscard]] bool ec_privkey_tweak_add(uint8_t* seckey32, const uint8_t* tweak32);

// seckey = seckey * tweak mod n; refuses an invalid key or a tweak of 0 or
// >= n.
[[nodiscard]] bool ec_privkey_tweak_mul(uint8_t* seckey32, const uint8_t* tweak32);

// seckey = -seckey mod n; refuses an invalid key.
[[nodiscard]] bool ec_privkey_negate(uint8_t* seckey32);

// key = key^-1 mod n in place. A key >= n is refused and the buffer zeroed;
// 0 gives 0 with success.
[[nodiscard]] bool ec_privkey_tweak_inv(uint8_t* key32);

}  // namespace zkp

#endif  // QRV_ZKP_KEYS_H_
