/*
 * Gathers, sums and checks the inputs, outputs and kernels of a body. The getters collect fields
 * in the body's order, and ValidateStructure uses the ID lists to find repeats. The amount methods
 * throw once an amount or total leaves its range, while AmountOutOfRange tests the same bounds and
 * names the first failure instead. Validate checks structure before proofs, since proofs cost far
 * more to verify.
 */
#include <mw/models/tx/TxBody.h>

#include <mw/consensus/Weight.h>
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Schnorr.h>
#include <mw/exceptions/ValidationException.h>

#include <algorithm>
#include <unordered_set>

#include "common/SerializeUtil.h"

TxBody TxBody::Deserialize(const std::vector<uint8_t>& bytes) { return mw_internal::DeserializeFromVec<TxBody>(bytes); }

std::vector<uint8_t> TxBody::Serialized() const { return mw_internal::SerializeToVec(*this); }

// Entry i belongs to kernel i; the input and output lists below keep the same rule.
std::vector<Commitment> TxBody::GetKernelCommits() const
{
    std::vector<Commitment> commits;
    commits.reserve(m_kernels.size());
    for (const Kernel& kernel : m_kernels) commits.push_back(kernel.GetExcess());
    return commits;
}

std::vector<Commitment> TxBody::GetInputCommits() const
{
    std::vector<Commitment> commits;
    commits.reserve(m_inputs.size());
    for (const Input& input : m_inputs) commits.push_back(input.GetCommitment());
    return commits;
}

std::vector<Commitment> TxBody::GetOutputCommits() const
{
    std::vector<Commitment> commits;
    commits.reserve(m_outputs.size());
    for (const Output& output : m_outputs) commits.push_back(output.GetCommitment());
    return commits;
}

std::vector<mw::Hash> TxBody::GetKernelIDs() const
{
    std::vector<mw::Hash> ids;
    ids.reserve(m_kernels.size());
    for (const Kernel& kernel : m_kernels) ids.push_back(kernel.GetKernelID());
    return ids;
}

std::vector<mw::Hash> TxBody::GetSpentIDs() const
{
    std::vector<mw::Hash> ids;
    ids.reserve(m_inputs.size());
    for (const Input& input : m_inputs) ids.push_back(input.GetOutputID());
    return ids;
}

std::vector<mw::Hash> TxBody::GetOutputIDs() const
{
    std::vector<mw::Hash> ids;
    ids.reserve(m_outputs.size());
    for (const Output& output : m_outputs) ids.push_back(output.GetOutputID());
    return ids;
}

std::vector<PublicKey> TxBody::GetStealthExcesses() const
{
    // Kernels without a stealth excess are skipped, so positions here need not match the kernels'.
    std::vector<PublicKey> excesses;
    for (const Kernel& kernel : m_kernels) {
        if (kernel.HasStealthExcess()) excesses.push_back(kernel.GetStealthExcess());
    }
    return excesses;
}

std::vector<PegInCoin> TxBody::GetPegIns() const
{
    std::vector<PegInCoin> pegins;
    for (const Kernel& kernel : m_kernels) {
        if (kernel.HasPegIn()) pegins.emplace_back(kernel.GetPegIn(), kernel.GetKernelID());
    }
    return pegins;
}

std::vector<PegOutCoin> TxBody::GetPegOuts() const
{
    std::vector<PegOutCoin> pegouts;
    for (const Kernel& kernel : m_kernels) {
        // Flattened in kernel order: kernels with 2, 0 and 1 peg-outs give 3 entries, with no mark
        // of where one kernel ends.
        pegouts.insert(pegouts.end(), kernel.GetPegOuts().begin(), kernel.GetPegOuts().end());
    }
    return pegouts;
}

namespace {
// Adds a peer-chosen amount to a running total, both in 0..MAX_MONEY.
CAmount AddAmount(CAmount total, CAmount amount)
{
    // Tested before adding: two amounts near MAX_MONEY overflow 64 bits.
    if (!MoneyRange(amount) || amount > MAX_MONEY - total) ThrowValidation(EConsensusError::BLOCK_SUMS);
    return total + amount;
}
}  // namespace

CAmount TxBody::GetPegInAmount() const
{
    CAmount total = 0;
    // The total starts at 0 and AddAmount returns at most MAX_MONEY, which keeps its precondition
    // for the next round.
    for (const Kernel& kernel : m_kernels) total = AddAmount(total, kernel.GetPegIn());
    return total;
}

CAmount TxBody::GetTotalFee() const
{
    CAmount total = 0;
    for (const Kernel& kernel : m_kernels) total = AddAmount(total, kernel.GetFee());
    return total;
}

CAmount TxBody::GetSupplyChange() const
{
    // The sum of the kernels' changes, taken as the totals' difference: a
    // running sum in the body's order could leave the range on the way.
    CAmount pegouts = 0;
    for (const Kernel& kernel : m_kernels) pegouts = AddAmount(pegouts, kernel.GetPegOutAmount());
    // pegins - fees lies in -MAX_MONEY..MAX_MONEY: test before subtracting.
    const CAmount change = GetPegInAmount() - GetTotalFee();
    // Peg-ins 10, fees 3 and peg-outs 5: 7 is not below 5 - MAX_MONEY, so the result is 2. With
    // fees at MAX_MONEY, no peg-ins and a peg-out of 1 it throws.
    if (change < pegouts - MAX_MONEY) ThrowValidation(EConsensusError::BLOCK_SUMS);
    return change - pegouts;
}

// Returns null when the amounts fit, else a text naming the first that does not, in kernel order;
// a refused amount does not throw here.
const char* TxBody::AmountOutOfRange() const
{
    // Each amount is tested before it is added: two amounts near MAX_MONEY
    // overflow 64 bits. A kernel's peg-outs add up to no more than the
    // body's, whose total bounds them. A difference of two amounts lies in
    // -MAX_MONEY..MAX_MONEY; a third is subtracted only when the result
    // stays above -MAX_MONEY.
    CAmount fees = 0, pegins = 0, pegouts = 0;
    for (const Kernel& kernel : m_kernels) {
        const CAmount fee = kernel.GetFee();
        if (!MoneyRange(fee)) return "a kernel's fee";
        if (fee > MAX_MONEY - fees) return "the total fee";
        fees += fee;
        const CAmount pegin = kernel.GetPegIn();
        if (!MoneyRange(pegin)) return "a kernel's peg-in";
        if (pegin > MAX_MONEY - pegins) return "the total peg-in";
        pegins += pegin;
        CAmount kernel_pegouts = 0;
        for (const PegOutCoin& pegout : kernel.GetPegOuts()) {
            const CAmount amount = pegout.GetAmount();
            if (!MoneyRange(amount)) return "a peg-out";
            if (amount > MAX_MONEY - pegouts) return "the total peg-out";
            pegouts += amount;
            kernel_pegouts += amount;
        }
        // kernel_pegouts is at most pegouts, which is already bounded, so the right side stays in
        // -MAX_MONEY..0.
        if (pegin - fee < kernel_pegouts - MAX_MONEY) return "a kernel's supply change";
    }
    // Needed besides the test per kernel. Were MAX_MONEY 10, a kernel with fee 6 and another with
    // peg-out 6 would each pass at -6, yet together -6 is below 6 - 10 and fails.
    if (pegins - fees < pegouts - MAX_MONEY) return "the supply change";
    return nullptr;
}

int32_t TxBody::GetLockHeight() const
{
    int32_t lock_height = 0;
    // The highest lock wins, since reaching it satisfies the lower ones too; a body without
    // kernels gives 0.
    for (const Kernel& kernel : m_kernels) lock_height = std::max(lock_height, kernel.GetLockHeight());
    return lock_height;
}

namespace {
// The first element that sorts strictly before its predecessor; equal
// neighbours pass (uniqueness is a separate check).
template <typename T, typename Less>
bool IsSorted(const std::vector<T>& items, const Less& less)
{
    for (size_t i = 1; i < items.size(); ++i) {
        if (less(items[i], items[i - 1])) return false;
    }
    return true;
}

bool HasDuplicates(const std::vector<mw::Hash>& ids)
{
    // The set keeps one of each ID: for a, b, a it holds 2 against 3, so there is a repeat.
    const std::unordered_set<mw::Hash> unique(ids.begin(), ids.end());
    return unique.size() != ids.size();
}
}  // namespace

void TxBody::Validate() const
{
    ValidateStructure();
    VerifyProofs();
}

void TxBody::ValidateStructure() const
{
    // The weight limit comes first: it bounds the lists that the sort and duplicate checks then
    // walk through.
    if (Weight::ExceedsMaximum(*this)) ThrowValidateFailure(EConsensusError::BLOCK_WEIGHT);

    if (!IsSorted(m_inputs, InputSort) || !IsSorted(m_outputs, OutputSort) || !IsSorted(m_kernels, KernelSort)) {
        ThrowValidateFailure(EConsensusError::NOT_SORTED);
    }

    // Each kind is tested on its own, so an ID that is both spent by an input and made by an
    // output of this body passes.
    if (HasDuplicates(GetSpentIDs()) || HasDuplicates(GetOutputIDs()) || HasDuplicates(GetKernelIDs())) {
        ThrowValidateFailure(EConsensusError::DUPLICATES);
    }
}

void TxBody::VerifyProofs() const
{
    std::vector<SignedMessage> signatures;
    // The signatures of all three kinds go into one batch, which is cheaper than checking them
    // singly; a failure does not tell which one is bad.
    signatures.reserve(m_kernels.size() + m_inputs.size() + m_outputs.size());
    for (const Kernel& kernel : m_kernels) signatures.push_back(kernel.BuildSignedMsg());
    for (const Input& input : m_inputs) signatures.push_back(input.BuildSignedMsg());
    for (const Output& output : m_outputs) signatures.push_back(output.BuildSignedMsg());
    if (!Schnorr::BatchVerify(signatures)) ThrowValidateFailure(EConsensusError::INVALID_SIG);

    // Gathered only after the signatures have passed, so a bad signature costs no range proof
    // work.
    std::vector<ProofData> proofs;
    proofs.reserve(m_outputs.size());
    for (const Output& output : m_outputs) proofs.push_back(output.BuildProofData());
    if (!Bulletproofs::BatchVerify(proofs)) ThrowValidateFailure(EConsensusError::BULLETPROOF);
}
