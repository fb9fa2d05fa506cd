#include <mw/consensus/StealthSumValidator.h>

#include <mw/crypto/Keys.h>
#include <mw/crypto/PointCache.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/ValidationException.h>
#include <zkp/field.h>
#include <zkp/keys.h>

#include <vector>

namespace {
// The sum of a side's keys: none (33 zero bytes) or a point.
struct KeySum {
    bool none{true};
    zkp::pubkey point{};
};

// The keys parsed (or found parsed by the block's other checks) and added;
// a sum at infinity is refused as PublicKeys::Add refuses it.
KeySum SumKeys(const std::vector<PublicKey>& keys)
{
    KeySum sum;
    if (keys.empty()) return sum;
    const std::vector<zkp::pubkey> points = PointCache::ParseKeys(keys);
    std::vector<const zkp::pubkey*> ptrs;
    ptrs.reserve(points.size());
    for (const zkp::pubkey& point : points) ptrs.push_back(&point);
    if (!zkp::ec_pubkey_combine(sum.point, ptrs.data(), ptrs.size())) {
        throw CryptoException("Failed to combine public keys.", "Add");
    }
    sum.none = false;
    return sum;
}

// Whether the two sums serialize alike (points are normalized).
bool Equal(const KeySum& a, const KeySum& b)
{
    if (a.none || b.none) return a.none == b.none;
    return zkp::FeEqual(a.point.point.x, b.point.point.x) && zkp::FeEqual(a.point.point.y, b.point.point.y);
}
} // namespace

void StealthSumValidator::Validate(const BlindingFactor& stealth_offset, const TxBody& body)
{
    std::vector<PublicKey> lhs_keys;
    lhs_keys.reserve(body.GetOutputs().size() + body.GetInputs().size());
    for (const Output& output : body.GetOutputs()) lhs_keys.push_back(output.GetSenderPubKey());
    for (const Input& input : body.GetInputs()) {
        if (input.GetInputPubKey()) lhs_keys.push_back(*input.GetInputPubKey());
    }

    std::vector<PublicKey> rhs_keys = body.GetStealthExcesses();
    rhs_keys.reserve(rhs_keys.size() + body.GetInputs().size() + 1);
    for (const Input& input : body.GetInputs()) rhs_keys.push_back(input.GetOutputPubKey());
    if (!stealth_offset.IsZero()) rhs_keys.push_back(PublicKeys::Calculate(stealth_offset.GetBigInt()));

    // The stealth excesses' side first: its failures come before the other's.
    const KeySum rhs = SumKeys(rhs_keys);
    const KeySum lhs = SumKeys(lhs_keys);
    if (!Equal(lhs, rhs)) ThrowValidation(EConsensusError::STEALTH_SUMS);
}
