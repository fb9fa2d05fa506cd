// Fuzz target: the curve layer's multi-exponentiations and the batched
// range-proof check against plain reference computations. From the input:
// up to eight points (multiples of G, with the point at infinity allowed for
// the bare-point form) and scalars; every multi-exponentiation must equal the
// sum of single constant-time multiplications. Then two valid proofs made at
// start-up, with input bytes flipped into them and commitments swapped: the
// batch check must accept exactly when every proof passes alone. Every
// input also commits to its first 40 bytes (a blind, possibly not below the
// order, and a value) in constant time and in variable time: both must refuse
// alike or give the same commitment.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <zkp/bulletproof.h>
#include <zkp/ecmult.h>
#include <zkp/generators.h>
#include <zkp/group.h>
#include <zkp/pedersen.h>
#include <zkp/scalar.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Reads 32 bytes of input (zero-padded at its end) into a scalar.
zkp::Scalar TakeScalar(const uint8_t*& data, size_t& size)
{
    uint8_t b32[32] = {};
    const size_t n = size < 32 ? size : 32;
    std::memcpy(b32, data, n);
    data += n;
    size -= n;
    zkp::Scalar s;
    zkp::ScalarSetB32(s, b32, nullptr);
    return s;
}

// The affine form of `p`, as 33 bytes, or 33 zero bytes for infinity.
std::array<uint8_t, 33> Encode(const zkp::Gej& p)
{
    std::array<uint8_t, 33> out{};
    if (zkp::GejIsInfinity(p)) return out;
    zkp::Ge a;
    zkp::GeSetGejVar(a, p);
    zkp::PubkeySerialize(out.data(), a);
    return out;
}

struct Proofs {
    std::unique_ptr<zkp::bulletproof_generators> gens = zkp::bulletproof_generators_create(256);
    std::array<std::array<uint8_t, zkp::BULLETPROOF_LEN>, 2> proof{};
    std::array<zkp::pedersen_commitment, 2> commit{};
};

const Proofs& ValidProofs()
{
    static const Proofs proofs = [] {
        Proofs p;
        for (int i = 0; i < 2; ++i) {
            uint8_t blind[32] = {}, nonce[32] = {};
            blind[31] = static_cast<uint8_t>(7 + i);
            nonce[0] = static_cast<uint8_t>(1 + i);
            const uint64_t value = i == 0 ? 0 : 0xffffffffffffffffULL;
            size_t plen = zkp::BULLETPROOF_LEN;
            if (!zkp::pedersen_commit(p.commit[i], blind, value) ||
                !zkp::bulletproof_rangeproof_prove(*p.gens, p.proof[i].data(), &plen, value, blind, nonce, nonce,
                                                   nullptr, 0, nullptr)) {
                __builtin_trap();
            }
        }
        return p;
    }();
    return proofs;
}

void CheckMultiExp(const uint8_t* data, size_t size)
{
    if (size == 0) return;
    const size_t n = 1 + data[0] % 8;
    const uint8_t infinity_mask = size > 1 ? data[1] : 0;
    data += 2 > size ? size : 2;
    size -= 2 > size ? size : 2;

    std::vector<zkp::Gej> points(n);
    std::vector<zkp::Scalar> scalars(n);
    for (size_t i = 0; i < n; ++i) {
        zkp::EcmultGen(points[i], TakeScalar(data, size));
        scalars[i] = TakeScalar(data, size);
    }

    // Reference: one constant-time multiplication per point, summed.
    zkp::Gej expected;
    zkp::GejSetInfinity(expected);
    std::vector<zkp::Ge> affine(n);
    for (size_t i = 0; i < n; ++i) {
        if (zkp::GejIsInfinity(points[i])) return;  // a multiple of the group order: no table for it
        zkp::GeSetGejVar(affine[i], points[i]);
        zkp::Gej term;
        zkp::EcmultConst(term, affine[i], scalars[i]);
        zkp::GejAddVar(expected, expected, term);
    }
    const auto want = Encode(expected);

    const zkp::OddTables wide = zkp::BuildOddTablesVar(points.data(), n, 5);
    const zkp::OddTables narrow = zkp::BuildOddTablesVar(points.data(), n, zkp::CONST_TABLE_WIDTH);
    std::vector<const zkp::OddTable*> wide_ptrs, narrow_ptrs;
    for (size_t i = 0; i < n; ++i) {
        wide_ptrs.push_back(&wide[i]);
        narrow_ptrs.push_back(&narrow[i]);
    }
    zkp::Gej got;
    zkp::EcmultMultiVar(got, wide_ptrs.data(), scalars.data(), n);
    if (Encode(got) != want) __builtin_trap();
    zkp::EcmultConstMulti(got, narrow_ptrs.data(), scalars.data(), n);
    if (Encode(got) != want) __builtin_trap();
    zkp::EcmultPointsVar(got, affine.data(), scalars.data(), n);
    if (Encode(got) != want) __builtin_trap();

    // Points at infinity contribute nothing to the bare-point form.
    std::vector<zkp::Ge> with_infinity = affine;
    zkp::Gej partial;
    zkp::GejSetInfinity(partial);
    for (size_t i = 0; i < n; ++i) {
        if (infinity_mask >> i & 1) {
            with_infinity[i].infinity = true;
        } else {
            zkp::Gej term;
            zkp::EcmultConst(term, affine[i], scalars[i]);
            zkp::GejAddVar(partial, partial, term);
        }
    }
    zkp::EcmultPointsVar(got, with_infinity.data(), scalars.data(), n);
    if (Encode(got) != Encode(partial)) __builtin_trap();
}

void CheckProofBatch(const uint8_t* data, size_t size)
{
    const Proofs& valid = ValidProofs();
    auto proofs = valid.proof;
    auto commits = valid.commit;
    // Pairs of (position, xor) bytes; a leading byte chooses the commitments.
    if (size > 0) {
        if (data[0] & 1) std::swap(commits[0], commits[1]);
        ++data;
        --size;
    }
    for (size_t i = 0; i + 3 <= size; i += 3) {
        const size_t which = data[i] & 1;
        const size_t pos = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) % zkp::BULLETPROOF_LEN;
        proofs[which][pos] ^= data[i + 2];
    }
    bool all = true;
    for (int i = 0; i < 2; ++i) {
        const uint8_t* one[] = {proofs[i].data()};
        const zkp::pedersen_commitment* c[] = {&commits[i]};
        const uint8_t* extra[] = {nullptr};
        const size_t extra_len[] = {0};
        all = zkp::bulletproof_rangeproof_verify_multi(*valid.gens, one, 1, zkp::BULLETPROOF_LEN, c, extra,
                                                       extra_len) && all;
    }
    const uint8_t* both[] = {proofs[0].data(), proofs[1].data()};
    const zkp::pedersen_commitment* c[] = {&commits[0], &commits[1]};
    const uint8_t* extras[] = {nullptr, nullptr};
    const size_t extra_lens[] = {0, 0};
    const bool batch = zkp::bulletproof_rangeproof_verify_multi(*valid.gens, both, 2, zkp::BULLETPROOF_LEN, c,
                                                                extras, extra_lens);
    if (batch != all) __builtin_trap();
}

void CheckCommit(const uint8_t* data, size_t size)
{
    uint8_t in[40] = {};
    std::memcpy(in, data, size < sizeof(in) ? size : sizeof(in));
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | in[32 + i];
    zkp::pedersen_commitment ct, vt;
    const bool ok = zkp::pedersen_commit(ct, in, value);
    if (zkp::pedersen_commit_public(vt, in, value) != ok) __builtin_trap();
    if (!ok) return;
    uint8_t a[33], b[33];
    zkp::pedersen_commitment_serialize(a, ct);
    zkp::pedersen_commitment_serialize(b, vt);
    if (std::memcmp(a, b, 33) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    CheckCommit(data + 1, size - 1);
    // The first byte picks the check, so each gets the whole input's shape.
    if (data[0] & 1) {
        CheckProofBatch(data + 1, size - 1);
    } else {
        CheckMultiExp(data + 1, size - 1);
    }
    return 0;
}
