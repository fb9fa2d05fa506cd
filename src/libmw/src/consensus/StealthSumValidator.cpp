#include <mw/consensus/StealthSumValidator.h>

#include <mw/crypto/Keys.h>
#include <mw/exceptions/ValidationException.h>

#include <vector>

namespace {
// The sum of the keys, or 33 zero bytes for none.
PublicKey SumKeys(const std::vector<PublicKey>& keys)
{
    if (keys.empty()) return PublicKey();
    return PublicKeys::Add(keys, {});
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

    if (SumKeys(lhs_keys) != SumKeys(rhs_keys)) ThrowValidation(EConsensusError::STEALTH_SUMS);
}
