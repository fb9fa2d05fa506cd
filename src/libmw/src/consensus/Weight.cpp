/*
 * Works out how heavy an extension-block body is and whether it stays within the limits. A kernel
 * or output weighs a base, chosen by its optional fields, plus a charge for its variable-length
 * bytes; Calculate adds these to the inputs' weights for ExceedsMaximum.
 */
#include <mw/consensus/Weight.h>

size_t Weight::CalcKernelWeight(bool has_stealth_excess, const std::vector<PegOutCoin>& pegouts,
                                const std::vector<uint8_t>& extra_data)
{
    size_t weight = has_stealth_excess ? mw::KERNEL_WITH_STEALTH_WEIGHT : mw::BASE_KERNEL_WEIGHT;
    // Each script is converted by itself, not as part of one pooled byte count, so a kernel with a
    // single peg-out weighs the same through either overload.
    for (const PegOutCoin& pegout : pegouts) weight += ExtraBytesToWeight(pegout.GetScriptPubKey().size());
    return weight + ExtraBytesToWeight(extra_data.size());
}

size_t Weight::CalcKernelWeight(bool has_stealth_excess, const CScript& pegout_script,
                                const std::vector<uint8_t>& extra_data)
{
    const size_t weight = has_stealth_excess ? mw::KERNEL_WITH_STEALTH_WEIGHT : mw::BASE_KERNEL_WEIGHT;
    return weight + ExtraBytesToWeight(pegout_script.size()) + ExtraBytesToWeight(extra_data.size());
}

size_t Weight::CalcOutputWeight(bool has_standard_fields, const std::vector<uint8_t>& extra_data)
{
    const size_t weight = has_standard_fields ? mw::STANDARD_OUTPUT_WEIGHT : mw::BASE_OUTPUT_WEIGHT;
    return weight + ExtraBytesToWeight(extra_data.size());
}

size_t Weight::Calculate(const TxBody& body)
{
    size_t weight = 0;
    for (const Input& input : body.GetInputs()) weight += CalcInputWeight(input.GetExtraData());
    for (const Kernel& kernel : body.GetKernels()) {
        weight += CalcKernelWeight(kernel.HasStealthExcess(), kernel.GetPegOuts(), kernel.GetExtraData());
    }
    for (const Output& output : body.GetOutputs()) {
        weight += CalcOutputWeight(output.HasStandardFields(), output.GetExtraData());
    }
    return weight;
}

bool Weight::ExceedsMaximum(const TxBody& body)
{
    // The input count has its own cap and is tested first, so a body over it is refused without
    // being weighed. A body exactly at both limits passes.
    return body.GetInputs().size() > mw::MAX_NUM_INPUTS || Calculate(body) > mw::MAX_BLOCK_WEIGHT;
}
