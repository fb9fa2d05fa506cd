/*
 * Each method tests IsNull() before it follows the shared pointer, so an empty wrapper answers
 * with an empty collection, zero or false. Results are built anew on every call and none is kept
 * here.
 */
#include <zode/zode_models.h>

#include <mw/consensus/Weight.h>

namespace ZODE {

std::set<mw::Hash> Tx::GetSpentIDs() const
{
    std::set<mw::Hash> ids;
    if (IsNull()) return ids;
    // The set merges repeats: two inputs with the same output id leave one entry, so its size is
    // no input count.
    for (const Input& input : m_transaction->GetInputs()) ids.insert(input.GetOutputID());
    return ids;
}

std::set<mw::Hash> Tx::GetKernelIDs() const
{
    std::set<mw::Hash> ids;
    if (IsNull()) return ids;
    for (const Kernel& kernel : m_transaction->GetKernels()) ids.insert(kernel.GetKernelID());
    return ids;
}

std::set<mw::Hash> Tx::GetOutputIDs() const
{
    std::set<mw::Hash> ids;
    if (IsNull()) return ids;
    for (const Output& output : m_transaction->GetOutputs()) ids.insert(output.GetOutputID());
    return ids;
}

std::vector<PegInCoin> Tx::GetPegIns() const { return IsNull() ? std::vector<PegInCoin>{} : m_transaction->GetPegIns(); }

bool Tx::HasPegOut() const
{
    if (IsNull()) return false;
    for (const Kernel& kernel : m_transaction->GetKernels()) {
        // The first hit settles the answer, without building the list GetPegOuts returns.
        if (kernel.HasPegOut()) return true;
    }
    return false;
}

std::vector<PegOutCoin> Tx::GetPegOuts() const
{
    return IsNull() ? std::vector<PegOutCoin>{} : m_transaction->GetPegOuts();
}

uint64_t Tx::GetZODEWeight() const { return IsNull() ? 0 : Weight::Calculate(m_transaction->GetBody()); }

CAmount Tx::GetFee() const { return IsNull() ? 0 : m_transaction->GetTotalFee(); }

// With 0 for an empty wrapper, a test such as lock height <= block height holds from height 0 on.
int32_t Tx::GetLockHeight() const { return IsNull() ? 0 : m_transaction->GetLockHeight(); }

// When it returns false, `output` keeps its earlier value, so callers must check the result first.
bool Tx::GetOutput(const mw::Hash& output_id, Output& output) const
{
    if (IsNull()) return false;
    for (const Output& candidate : m_transaction->GetOutputs()) {
        if (candidate.GetOutputID() == output_id) {
            output = candidate;
            return true;
        }
    }
    return false;
}

std::vector<mw::Hash> Block::GetSpentIDs() const
{
    return IsNull() ? std::vector<mw::Hash>{} : m_block->GetTxBody().GetSpentIDs();
}

std::set<mw::Hash> Block::GetKernelIDs() const
{
    std::set<mw::Hash> ids;
    if (IsNull()) return ids;
    // Equal kernel ids collapse into one here too.
    for (const Kernel& kernel : m_block->GetKernels()) ids.insert(kernel.GetKernelID());
    return ids;
}

}  // namespace ZODE
