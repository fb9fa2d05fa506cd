// Pedersen commitments C = blind*G + value*H over the fixed generators G and
// H, their 33-byte encoding (08 when C.y is a quadratic residue, else 09),
// sums of commitments and of blinding factors, and the switch-commitment
// blinding factor built on the point J.
//
// Blinding factors are 32-byte big-endian scalars, refused when >= n. Work on
// blinds and values runs in constant time. Every call returns false on
// refused input and then leaves its output untouched.
//
// Thread safety: pure functions on caller-owned values.
#ifndef QRV_ZKP_PEDERSEN_H_
#define QRV_ZKP_PEDERSEN_H_

#include <zkp/group.h>
#include <zkp/keys.h>

#include <cstddef>
#include <cstdint>

namespace zkp {

// A finite curve point used as a commitment.
struct pedersen_commitment {
    Ge point;
};

// The switch-commitment point J: x = SHA-256(H.x), y even.
const Ge& GeneratorJ();

// out = blind*G + value*H. Refuses blind >= n and a result at infinity
// (value 0 with blind 0). A zero blind is otherwise allowed.
[[nodiscard]] bool pedersen_commit(pedersen_commitment& out, const uint8_t* blind32, uint64_t value);
// pedersen_commit in variable time, the same point and the same refusals:
// only for a blind and a value that are public (a block's kernel offset, an
// amount moved in or out in the clear), about a third of its time.
[[nodiscard]] bool pedersen_commit_public(pedersen_commitment& out, const uint8_t* blind32, uint64_t value);

// Parses the 33-byte form: prefix 08 or 09, x < p, x on the curve.
[[nodiscard]] bool pedersen_commitment_parse(pedersen_commitment& out, const uint8_t* in33);
// pedersen_commitment_parse of n commitments at once (their square roots
// taken together): returns the index of the first that does not parse, or n
// when all do.
[[nodiscard]] size_t pedersen_commitment_parse_many(pedersen_commitment* out, const uint8_t* const* in33, size_t n);
void pedersen_commitment_serialize(uint8_t* out33, const pedersen_commitment& commit);

// The same point as a public key (serialized with 02/03 by y's parity).
void pedersen_commitment_to_pubkey(pubkey& out, const pedersen_commitment& commit);

// out = sum(pos) - sum(neg). Refuses a result at infinity, which includes
// two empty lists and lists that cancel.
[[nodiscard]] bool pedersen_commit_sum(pedersen_commitment& out, const pedersen_commitment* const* pos,
                                       size_t npos, const pedersen_commitment* const* neg, size_t nneg);

// out = (sum of the first npositive blinds - sum of the rest) mod n. Refuses
// any element >= n (writing nothing); a zero result is success.
[[nodiscard]] bool pedersen_blind_sum(uint8_t* out32, const uint8_t* const* blinds, size_t n,
                                      size_t npositive);

// The switch blind (x + SHA-256(commit(x, value) || x*J)) mod n. Refuses
// x = 0, x >= n, and a hash >= n.
[[nodiscard]] bool blind_switch(uint8_t* out32, const uint8_t* blind32, uint64_t value);

}  // namespace zkp

#endif  // QRV_ZKP_PEDERSEN_H_
