/*
 * Assembles transactions from their parts, serializes and prints them, and checks them in two
 * stages. Create sorts the parts into the order that TxBody::ValidateStructure demands, while the
 * direct constructor keeps the body as given. The structure checks look at the body alone; the sum
 * checks also take in the transaction around it. Validation reports failure by throwing, so a
 * normal return means that it passed.
 */
#include <mw/models/tx/Transaction.h>

#include <mw/consensus/KernelSumValidator.h>
#include <mw/consensus/StealthSumValidator.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/util/StringUtil.h>

#include <algorithm>

#include "common/SerializeUtil.h"

namespace mw {

Transaction::Transaction(BlindingFactor kernel_offset, BlindingFactor stealth_offset, TxBody body)
    : m_kernelOffset(std::move(kernel_offset)), m_stealthOffset(std::move(stealth_offset)), m_body(std::move(body))
{
    m_hash = Hashed(*this);
}

Transaction::CPtr Transaction::Create(BlindingFactor kernel_offset, BlindingFactor stealth_offset,
                                      std::vector<Input> inputs, std::vector<Output> outputs,
                                      std::vector<Kernel> kernels)
{
    // Sorting comes before TxBody takes the vectors, as the hash made at construction depends on
    // their order.
    std::sort(inputs.begin(), inputs.end(), InputSort);
    std::sort(outputs.begin(), outputs.end(), OutputSort);
    std::sort(kernels.begin(), kernels.end(), KernelSort);
    return std::make_shared<const Transaction>(std::move(kernel_offset), std::move(stealth_offset),
                                               TxBody(std::move(inputs), std::move(outputs), std::move(kernels)));
}

Transaction::CPtr Transaction::Deserialize(const std::vector<uint8_t>& bytes)
{
    return mw_internal::DeserializeSharedFromVec<Transaction>(bytes);
}

std::vector<uint8_t> Transaction::Serialized() const { return mw_internal::SerializeToVec(*this); }

std::string Transaction::Print() const
{
    std::string kernels;
    for (const Kernel& kernel : m_body.GetKernels()) {
        if (!kernels.empty()) kernels += ", ";
        // A text for logs must not fail on amounts that validation refuses.
        std::string pegout;
        try {
            pegout = std::to_string(kernel.GetPegOutAmount());
        } catch (const ValidationException&) {
            pegout = "out of range";
        }
        kernels += StringUtil::Format("kern(kernel_id:{}, commit:{}, pegin: {}, pegout: {}, fee: {})",
                                      kernel.GetKernelID(), kernel.GetExcess(), kernel.GetPegIn(), pegout,
                                      kernel.GetFee());
    }
    return StringUtil::Format("tx(hash:{}, offset:{}, kernels:[{}], inputs:{}, outputs:{})", m_hash,
                              m_kernelOffset.ToHex(), kernels, m_body.GetInputs(), m_body.GetOutputs());
}

void Transaction::Validate() const
{
    // The cheap checks run first, so an overweight or unsorted body is refused before signatures
    // and range proofs are verified.
    ValidateStructure();
    ValidateSumsAndProofs();
}

void Transaction::ValidateStructure() const { m_body.ValidateStructure(); }

void Transaction::ValidateSumsAndProofs() const
{
    KernelSumValidator::ValidateForTx(*this);
    // The stealth sums are checked against this transaction's own offset; Block passes its
    // header's instead.
    StealthSumValidator::Validate(m_stealthOffset, m_body);
    m_body.VerifyProofs();
}

bool Transaction::IsStandard() const
{
    const auto standard = [](const auto& item) { return item.IsStandard(); };
    // all_of holds on an empty list, so a transaction without inputs can be standard; one
    // nonstandard item of any kind is enough to fail.
    return std::all_of(GetInputs().begin(), GetInputs().end(), standard) &&
           std::all_of(GetKernels().begin(), GetKernels().end(), standard) &&
           std::all_of(GetOutputs().begin(), GetOutputs().end(), standard);
}

}  // namespace mw
