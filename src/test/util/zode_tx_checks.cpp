/*
 * Checks an extension-block transaction by itself, with no chain state, and reports through
 * GoogleTest. The ASSERT checks guard the steps after them, but they end just the helper, so the
 * calling test runs on.
 */
#include <test/util/zode_tx_checks.h>

#include <consensus/tx_check.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <mw/consensus/KernelSumValidator.h>
#include <mw/consensus/StealthSumValidator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace zode_test {

// The reference points into tx, so it must not outlive it.
const Output& OutputById(const mw::Transaction& tx, const mw::Hash& id)
{
    const auto it = std::find_if(tx.GetOutputs().begin(), tx.GetOutputs().end(),
                                 [&](const Output& output) { return output.GetOutputID() == id; });
    if (it == tx.GetOutputs().end()) throw std::logic_error("no output " + id.ToHex());
    return *it;
}

void ExpectWellFormed(const CTransaction& tx)
{
    TxValidationState state;
    EXPECT_TRUE(CheckTransaction(tx, state)) << state.GetRejectReason();
    ASSERT_TRUE(tx.HasZODETx());
    const mw::Transaction& zode_tx = *tx.zode_tx.m_transaction;
    EXPECT_NO_THROW(zode_tx.Validate());
    EXPECT_NO_THROW(KernelSumValidator::ValidateForTx(zode_tx));
    EXPECT_NO_THROW(StealthSumValidator::Validate(zode_tx.GetStealthOffset(), zode_tx.GetBody()));
    EXPECT_TRUE(zode_tx.IsStandard());
    ASSERT_EQ(zode_tx.GetKernels().size(), 1u);

    std::map<mw::Hash, CAmount> pegin_outputs;
    for (const CTxOut& out : tx.vout) {
        mw::Hash kernel_id;
        if (out.scriptPubKey.IsZODEPegin(&kernel_id)) {
            // A repeated kernel id fails here, since the map would keep just its first amount.
            EXPECT_TRUE(pegin_outputs.emplace(kernel_id, out.nValue).second) << "duplicate peg-in";
        }
    }
    std::map<mw::Hash, CAmount> pegin_kernels;
    for (const PegInCoin& pegin : zode_tx.GetPegIns()) pegin_kernels.emplace(pegin.GetKernelID(), pegin.GetAmount());
    EXPECT_EQ(pegin_outputs, pegin_kernels);
    if (!tx.IsZODEOnly()) {
        // With transparent parts, every kernel is a peg-in kernel.
        const std::set<mw::Hash> kernel_ids = tx.zode_tx.GetKernelIDs();
        // The equal maps above already match each peg-in output to a kernel; equal counts then
        // leave no room for another kernel. With the single kernel required above, that means
        // exactly one peg-in output.
        EXPECT_EQ(kernel_ids.size(), pegin_outputs.size());
    }

    CMutableTransaction decoded;
    ASSERT_TRUE(DecodeHexTx(decoded, EncodeHexTx(tx)));
    EXPECT_EQ(CTransaction(decoded).GetHash(), tx.GetHash());
    // The witness hash covers data that the plain hash leaves out, so both must survive the round
    // trip.
    EXPECT_EQ(CTransaction(decoded).GetWitnessHash(), tx.GetWitnessHash());
}

void ExpectSpends(const mw::Transaction& tx, const Output& output)
{
    const auto input = std::find_if(tx.GetInputs().begin(), tx.GetInputs().end(),
                                    [&](const Input& in) { return in.GetOutputID() == output.GetOutputID(); });
    // Stops before the iterator is dereferenced when no input names the output.
    ASSERT_NE(input, tx.GetInputs().end());
    EXPECT_EQ(input->GetCommitment(), output.GetCommitment());
    EXPECT_EQ(input->GetOutputPubKey(), output.GetReceiverPubKey());
}

}  // namespace zode_test
