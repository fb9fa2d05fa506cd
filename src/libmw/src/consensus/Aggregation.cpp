/*
 * Joins several transactions into one by putting their inputs, outputs and kernels end to end and
 * adding up their two kinds of offset. The sources are only read, and Transaction::Create builds
 * the result from the joined lists.
 */
#include <mw/consensus/Aggregation.h>

#include <mw/crypto/Pedersen.h>

#include <memory>

mw::Transaction::CPtr Aggregation::Aggregate(const std::vector<mw::Transaction::CPtr>& transactions)
{
    if (transactions.empty()) return std::make_shared<const mw::Transaction>();
    // A lone transaction comes back as the same shared object, not as a copy.
    if (transactions.size() == 1) return transactions.front();

    size_t num_inputs = 0, num_outputs = 0, num_kernels = 0;
    for (const mw::Transaction::CPtr& tx : transactions) {
        num_inputs += tx->GetInputs().size();
        num_outputs += tx->GetOutputs().size();
        num_kernels += tx->GetKernels().size();
    }

    std::vector<Input> inputs;
    std::vector<Output> outputs;
    std::vector<Kernel> kernels;
    std::vector<BlindingFactor> kernel_offsets;
    std::vector<BlindingFactor> stealth_offsets;
    inputs.reserve(num_inputs);
    outputs.reserve(num_outputs);
    kernels.reserve(num_kernels);
    kernel_offsets.reserve(transactions.size());
    stealth_offsets.reserve(transactions.size());

    // Nothing is matched or dropped here: an output of one transaction that another one spends
    // stays in the list, and so does the input that spends it.
    for (const mw::Transaction::CPtr& tx : transactions) {
        inputs.insert(inputs.end(), tx->GetInputs().begin(), tx->GetInputs().end());
        outputs.insert(outputs.end(), tx->GetOutputs().begin(), tx->GetOutputs().end());
        kernels.insert(kernels.end(), tx->GetKernels().begin(), tx->GetKernels().end());
        kernel_offsets.push_back(tx->GetKernelOffset());
        stealth_offsets.push_back(tx->GetStealthOffset());
    }

    // Zero offsets are left out of the sum; if all of them are zero, so is the result.
    BlindingFactor kernel_offset = Pedersen::AddBlindingFactors(kernel_offsets, {});
    BlindingFactor stealth_offset = Pedersen::AddBlindingFactors(stealth_offsets, {});
    return mw::Transaction::Create(std::move(kernel_offset), std::move(stealth_offset), std::move(inputs),
                                   std::move(outputs), std::move(kernels));
}
