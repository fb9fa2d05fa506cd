// Block validation against the transparent side's peg-ins and peg-outs, and
// the block builder's refusals, staging and building, with transactions
// that pass every consensus check (real range proofs and signatures).
#include <mw/consensus/Params.h>
#include <mw/node/BlockBuilder.h>
#include <mw/node/BlockValidator.h>
#include <mw/node/CoinsView.h>
#include <script/script.h>
#include <test/util/verify_count.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mw_state_util.h"
#include "mw_test_util.h"
#include "mw_tx_util.h"

using namespace mw_test;

namespace {

CScript Script(size_t size, uint8_t fill)
{
    const std::vector<uint8_t> bytes(size, fill);
    return CScript(bytes.begin(), bytes.end());
}

// A chain view holding the outputs of one peg-in block, and transactions
// built over it:
//   pegin:   peg-in of 10000 (fee 100) paying 6000 and 3900; on chain
//   spend_a: spends the 6000 output (fee 50), pays 5950
//   spend_b: spends the same 6000 output (fee 60), pays 5940
//   chained: spends spend_a's output (fee 50), pays 5900
//   fresh:   peg-in of 700 (fee 100) paying 600; not on chain
class MwBlockBuilding : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s = new Shared();
        s->pegin = BuildTx({}, {{s->wallet.addr, 6000}, {s->wallet.addr, 3900}}, CAmount{100}, CAmount{10000});
        s->tip = std::make_shared<mw::CoinsViewCache>(s->store.view);
        s->tip->ApplyBlock(NextBlock(s->tip, 1, {s->pegin}));

        Spendable coin;
        for (const Output& output : s->pegin->GetOutputs()) {
            boost::optional<Spendable> received = Receive(s->wallet, output);
            if (received && received->value == 6000) coin = *received;
        }
        s->spend_a = BuildTx({coin}, {{s->wallet.addr, 5950}}, CAmount{50}, boost::none);
        s->spend_b = BuildTx({coin}, {{s->wallet.addr, 5940}}, CAmount{60}, boost::none);
        const boost::optional<Spendable> a_out = Receive(s->wallet, s->spend_a->GetOutputs()[0]);
        s->chained = BuildTx({*a_out}, {{s->wallet.addr, 5900}}, CAmount{50}, boost::none);
        s->fresh = BuildTx({}, {{s->wallet.addr, 600}}, CAmount{100}, CAmount{700});
    }
    static void TearDownTestSuite()
    {
        delete s;
        s = nullptr;
    }

    static PegInCoin PegInOf(const mw::Transaction::CPtr& tx) { return tx->GetPegIns().at(0); }
    mw::BlockBuilder Builder() const { return mw::BlockBuilder(2, s->tip); }

    struct Shared {
        ZodeStore store;
        Wallet wallet;
        mw::CoinsViewCache::Ptr tip;
        mw::Transaction::CPtr pegin, spend_a, spend_b, chained, fresh;
    };
    static Shared* s;
};
MwBlockBuilding::Shared* MwBlockBuilding::s = nullptr;

}  // namespace

TEST_F(MwBlockBuilding, ValidateBlockMatchesPegInsAndPegOuts)
{
    LibLogCapture log;
    const std::vector<PegOutCoin> pegouts{PegOutCoin(300, Script(22, 1)), PegOutCoin(300, Script(22, 2)),
                                          PegOutCoin(100, Script(22, 1))};
    const mw::Transaction::CPtr pegout_tx = BuildTx({}, {}, CAmount{100}, CAmount{800}, pegouts);
    const mw::Block::CPtr block = NextBlock(s->tip, 2, {s->fresh, pegout_tx});
    const std::vector<PegInCoin> pegins{PegInOf(s->fresh), PegInOf(pegout_tx)};

    EXPECT_TRUE(BlockValidator::ValidateBlock(block, pegins, pegouts));
    EXPECT_TRUE(BlockValidator::ValidateBlock(block, {pegins[1], pegins[0], PegInCoin(5, pegins[0].GetKernelID())},
                                              {pegouts[2], pegouts[0], pegouts[1]}))
        << "any order; a repeated expected kernel counts once, with its first amount";
    EXPECT_TRUE(log.lines.empty());

    struct Case {
        const char* name;
        std::vector<PegInCoin> pegins;
        std::vector<PegOutCoin> pegouts;
        std::string error;
    };
    const std::vector<Case> cases{
        {"peg-in missing", {pegins[0]}, pegouts, "ValidatePegInCoins: Consensus Error: PEGIN_MISMATCH"},
        {"peg-in amount", {pegins[0], PegInCoin(801, pegins[1].GetKernelID())}, pegouts,
         "ValidatePegInCoins: Consensus Error: PEGIN_MISMATCH"},
        {"peg-in kernel", {pegins[0], PegInCoin(800, mw::Hash(Pattern(32, 1)))}, pegouts,
         "ValidatePegInCoins: Consensus Error: PEGIN_MISMATCH"},
        {"peg-out count", pegins, {pegouts[0], pegouts[1]}, "ValidatePegOutCoins: Consensus Error: PEGOUT_MISMATCH"},
        {"peg-out script", pegins, {pegouts[0], pegouts[1], PegOutCoin(100, Script(22, 3))},
         "ValidatePegOutCoins: Consensus Error: PEGOUT_MISMATCH"},
        {"peg-out multiplicity", pegins, {pegouts[0], pegouts[0], pegouts[2]},
         "ValidatePegOutCoins: Consensus Error: PEGOUT_MISMATCH"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        EXPECT_FALSE(BlockValidator::ValidateBlock(block, c.pegins, c.pegouts)) << c.name;
        ASSERT_EQ(log.lines.size(), 1u) << c.name;
        EXPECT_NE(log.lines[0].find("ValidateBlock("), std::string::npos) << log.lines[0];
        EXPECT_NE(log.lines[0].find("Failed to validate " + block->Format() + ". Error: " + c.error), std::string::npos)
            << log.lines[0];
    }

    // The block's own rules come first: a header with another kernel root.
    const mw::Header& h = *block->GetHeader();
    auto bad_root = std::make_shared<const mw::Block>(
        std::make_shared<const mw::Header>(h.GetHeight(), h.GetOutputRoot(), mw::Hash(), h.GetLeafsetRoot(),
                                           h.GetKernelOffset(), h.GetStealthOffset(), h.GetNumTXOs(), h.GetNumKernels()),
        block->GetTxBody());
    EXPECT_FALSE(BlockValidator::ValidateBlock(bad_root, pegins, pegouts));
}

// A body that is not the one its header commits to, or that the
// transparent side does not match, is refused before any signature or range
// proof is verified: the kernel root, the peg-ins, and with the state the
// block builds on the output count and root, need hashes only. The genuine
// body gets as far as the proofs.
TEST_F(MwBlockBuilding, MismatchedBodyCostsNoProofs)
{
    const mw::Block::CPtr block = NextBlock(s->tip, 2, {s->fresh, s->spend_a});
    const mw::Block::CPtr other = NextBlock(s->tip, 2, {s->fresh, s->spend_b});
    const std::vector<PegInCoin> pegins{PegInOf(s->fresh)};
    const auto under_header = [&](std::vector<Output> outputs) {
        std::sort(outputs.begin(), outputs.end(), OutputSort);
        return std::make_shared<const mw::Block>(
            block->GetHeader(), TxBody(block->GetInputs(), std::move(outputs), block->GetKernels()));
    };
    // spend_b's output in place of spend_a's, and chained's besides them.
    std::vector<Output> swapped, added = block->GetOutputs();
    for (const Output& output : block->GetOutputs()) {
        const bool spend_a = output.GetOutputID() == s->spend_a->GetOutputs()[0].GetOutputID();
        swapped.push_back(spend_a ? s->spend_b->GetOutputs()[0] : output);
    }
    added.push_back(s->chained->GetOutputs()[0]);

    const struct {
        const char* name;
        mw::Block::CPtr block;
        std::vector<PegInCoin> pegins;
        const char* error;
    } cases[] = {
        {"another block's body", std::make_shared<const mw::Block>(block->GetHeader(), other->GetTxBody()), pegins,
         "Validate: Consensus Error: MMR_MISMATCH"},
        {"an output swapped", under_header(swapped), pegins, "CheckOutputs: Consensus Error: MMR_MISMATCH"},
        {"an output added", under_header(added), pegins, "CheckOutputs: Consensus Error: MMR_MISMATCH"},
        {"a peg-in the transparent side lacks", block, {}, "ValidatePegInCoins: Consensus Error: PEGIN_MISMATCH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibLogCapture log;
        const test::VerifyCount count;
        EXPECT_FALSE(BlockValidator::ValidateBlock(c.block, c.pegins, {}, s->tip.get()));
        EXPECT_EQ(count.Signatures(), 0u);
        EXPECT_EQ(count.RangeProofs(), 0u);
        EXPECT_TRUE(log.Contains(c.error));
    }

    const test::VerifyCount count;
    EXPECT_TRUE(BlockValidator::ValidateBlock(block, pegins, {}, s->tip.get()));
    EXPECT_EQ(count.Signatures(), block->GetKernels().size() + block->GetInputs().size() + block->GetOutputs().size());
    EXPECT_EQ(count.RangeProofs(), block->GetOutputs().size());
}

TEST_F(MwBlockBuilding, RefusalsLeaveNoTrace)
{
    LibLogCapture log;
    const PegInCoin pegin = PegInOf(s->fresh);
    const mw::Hash other_kernel(Pattern(32, 9));
    const mw::Transaction::CPtr tampered = mw::Transaction::Create(
        s->fresh->GetKernelOffset(), s->fresh->GetStealthOffset(), {}, s->pegin->GetOutputs(), s->fresh->GetKernels());

    struct Case {
        const char* name;
        mw::Transaction::CPtr tx;
        std::vector<PegInCoin> pegins;
        std::string line;
    };
    const std::vector<Case> cases{
        {"amount", s->fresh, {PegInCoin(701, pegin.GetKernelID())}, "Mismatched pegin amount"},
        {"duplicate kernels", s->fresh, {PegInCoin(350, pegin.GetKernelID()), PegInCoin(350, pegin.GetKernelID())},
         "Duplicate pegin kernels"},
        {"count", s->fresh, {PegInCoin(699, pegin.GetKernelID()), PegInCoin(1, other_kernel)}, "Mismatched pegin count"},
        {"kernel", s->fresh, {PegInCoin(700, other_kernel)}, "Pegin kernel " + pegin.GetKernelID().ToHex() + " not found"},
        {"invalid (the sums fail)", tampered, {pegin}, "Failed to add transaction " + tampered->Format() + ". Error: "},
        {"on chain", s->pegin, {PegInOf(s->pegin)},
         "Output " + s->pegin->GetOutputs()[0].GetOutputID().ToHex() + " already on chain"},
        {"input missing", s->chained, {},
         "Input " + s->chained->GetInputs()[0].GetOutputID().ToHex() + " not found on chain"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        mw::BlockBuilder builder = Builder();
        EXPECT_FALSE(builder.AddTransaction(c.tx, c.pegins)) << c.name;
        ASSERT_FALSE(log.lines.empty()) << c.name;
        EXPECT_NE(log.lines.back().find(c.line), std::string::npos) << c.name << ": " << log.lines.back();
        EXPECT_NE(log.lines.back().find("AddTransaction("), std::string::npos) << log.lines.back();
        EXPECT_TRUE(builder.BuildBlock()->GetTxBody().GetKernels().empty()) << c.name << ": nothing staged";
    }
}

TEST_F(MwBlockBuilding, StagingOrderAndDoubleSpends)
{
    LibLogCapture log;
    {
        // A spend of a staged output is accepted; the other order is not.
        mw::BlockBuilder builder = Builder();
        EXPECT_TRUE(builder.AddTransaction(s->spend_a, {}));
        EXPECT_TRUE(builder.AddTransaction(s->chained, {}));
        EXPECT_TRUE(builder.AddTransaction(s->fresh, {PegInOf(s->fresh)}));
        EXPECT_FALSE(builder.AddTransaction(s->fresh, {PegInOf(s->fresh)}));
        EXPECT_NE(log.lines.back().find("Output " + s->fresh->GetOutputs()[0].GetOutputID().ToHex() + " already staged"),
                  std::string::npos);
        const mw::Block::CPtr block = builder.BuildBlock();
        EXPECT_EQ(block->GetKernels().size(), 3u);
        EXPECT_EQ(builder.BuildBlock()->GetHash(), block->GetHash()) << "building again gives the same block";
        EXPECT_TRUE(BlockValidator::ValidateBlock(block, {PegInOf(s->fresh)}, {}));
        EXPECT_NO_THROW(std::make_shared<mw::CoinsViewCache>(s->tip)->ApplyBlock(block));

        mw::BlockBuilder reversed = Builder();
        EXPECT_FALSE(reversed.AddTransaction(s->chained, {}));
        EXPECT_TRUE(reversed.AddTransaction(s->spend_a, {}));
    }
    {
        // Two staged transactions may not spend one output: the block could
        // not be built.
        mw::BlockBuilder builder = Builder();
        EXPECT_TRUE(builder.AddTransaction(s->spend_a, {}));
        log.lines.clear();
        EXPECT_FALSE(builder.AddTransaction(s->spend_b, {}));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("Input " + s->spend_b->GetInputs()[0].GetOutputID().ToHex() +
                                    " already spent by a staged transaction"),
                  std::string::npos)
            << log.lines[0];
        EXPECT_TRUE(builder.AddTransaction(s->fresh, {PegInOf(s->fresh)}));
        const mw::Block::CPtr block = builder.BuildBlock();
        EXPECT_EQ(block->GetHeight(), 2);
        EXPECT_EQ(block->GetKernels().size(), 2u);
        EXPECT_TRUE(BlockValidator::ValidateBlock(block, {PegInOf(s->fresh)}, {}));
    }
    // The view below never changed.
    EXPECT_NE(s->tip->GetUTXO(s->spend_a->GetInputs()[0].GetOutputID()), nullptr);
    const mw::Block::CPtr empty = Builder().BuildBlock();
    EXPECT_EQ(empty->GetHeight(), 2);
    EXPECT_TRUE(empty->GetTxBody().GetKernels().empty());
    EXPECT_EQ(empty->GetHeader()->GetNumTXOs(), 2u);
}

TEST_F(MwBlockBuilding, WeightLimit)
{
    // One standard output weighs 18, a kernel with a stealth excess 3, and
    // a peg-out script of 42k bytes k more. Exactly the maximum is accepted,
    // one unit more is not.
    const mw::Transaction::CPtr light = BuildTx({}, {{s->wallet.addr, 1}}, CAmount{1}, CAmount{2});
    ASSERT_EQ(light->CalcWeight(), 21u);
    const auto of_weight = [&](size_t weight) {
        const CScript script = Script((weight - light->CalcWeight()) * mw::BYTES_PER_WEIGHT, 0x51);
        return BuildTx({}, {{s->wallet.addr, 1}}, CAmount{1}, CAmount{3}, {PegOutCoin(1, script)});
    };
    const mw::Transaction::CPtr heavy = of_weight(mw::MAX_BLOCK_WEIGHT - 21);
    ASSERT_EQ(heavy->CalcWeight(), mw::MAX_BLOCK_WEIGHT - 21);

    mw::BlockBuilder builder = Builder();
    EXPECT_TRUE(builder.AddTransaction(heavy, {PegInOf(heavy)}));
    EXPECT_TRUE(builder.AddTransaction(light, {PegInOf(light)}));

    const mw::Transaction::CPtr heavier = of_weight(mw::MAX_BLOCK_WEIGHT - 20);
    mw::BlockBuilder over = Builder();
    EXPECT_TRUE(over.AddTransaction(heavier, {PegInOf(heavier)}));
    LibLogCapture log;
    EXPECT_FALSE(over.AddTransaction(light, {PegInOf(light)}));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("Exceeds max block weight"), std::string::npos);
}
