// Block validation against the transparent side's peg-ins and peg-outs, and
// the block builder's refusals, staging and building, with transactions
// that pass every consensus check (real range proofs and signatures).
#include <mw/consensus/Params.h>
#include <mw/crypto/Pedersen.h>
#include <mw/mmr/MemMMR.h>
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

using Result = BlockValidator::Result;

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
        s->coin = coin;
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

    // `coin` as a spender may state it: another value (its commitment then
    // that of the value; the sums balance with it) or another spend key.
    static Spendable Stated(const Spendable& coin, uint64_t value, const SecretKey& spend_key)
    {
        return Spendable{coin.output_id, value == coin.value ? coin.commitment : Commitment::Blinded(coin.blind, value),
                         coin.blind, value, spend_key};
    }
    mw::BlockBuilder Builder() const { return mw::BlockBuilder(2, s->tip); }

    struct Shared {
        ZodeStore store;
        Wallet wallet;
        mw::CoinsViewCache::Ptr tip;
        // The 6000 output.
        Spendable coin;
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

    EXPECT_EQ(BlockValidator::ValidateBlock(block, pegins, pegouts), Result::VALID);
    EXPECT_EQ(BlockValidator::ValidateBlock(block, {pegins[1], pegins[0], PegInCoin(5, pegins[0].GetKernelID())},
                                            {pegouts[2], pegouts[0], pegouts[1]}),
              Result::VALID)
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
        // The kernels are the header's: their peg-ins and peg-outs are what
        // the header commits to.
        EXPECT_EQ(BlockValidator::ValidateBlock(block, c.pegins, c.pegouts), Result::INVALID) << c.name;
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
    EXPECT_EQ(BlockValidator::ValidateBlock(bad_root, pegins, pegouts), Result::BODY_MISMATCH);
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
        Result result;
    } cases[] = {
        {"another block's body", std::make_shared<const mw::Block>(block->GetHeader(), other->GetTxBody()), pegins,
         "Validate: Consensus Error: MMR_MISMATCH", Result::BODY_MISMATCH},
        {"an output swapped", under_header(swapped), pegins, "CheckOutputs: Consensus Error: MMR_MISMATCH",
         Result::BODY_MISMATCH},
        {"an output added", under_header(added), pegins, "CheckOutputs: Consensus Error: MMR_MISMATCH",
         Result::BODY_MISMATCH},
        {"a peg-in the transparent side lacks", block, {}, "ValidatePegInCoins: Consensus Error: PEGIN_MISMATCH",
         Result::INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibLogCapture log;
        const test::VerifyCount count;
        EXPECT_EQ(BlockValidator::ValidateBlock(c.block, c.pegins, {}, s->tip.get()), c.result);
        EXPECT_EQ(count.Signatures(), 0u);
        EXPECT_EQ(count.RangeProofs(), 0u);
        EXPECT_TRUE(log.Contains(c.error));
    }

    const test::VerifyCount count;
    EXPECT_EQ(BlockValidator::ValidateBlock(block, pegins, {}, s->tip.get()), Result::VALID);
    EXPECT_EQ(count.Signatures(), block->GetKernels().size() + block->GetInputs().size() + block->GetOutputs().size());
    EXPECT_EQ(count.RangeProofs(), block->GetOutputs().size());
}

namespace {
// `item` with the byte `from_end` bytes before the end of its byte form
// flipped (the signature is last in inputs, outputs and kernels; an
// output's range proof ends 64 bytes before).
template <typename T>
T Flipped(const T& item, size_t from_end)
{
    std::vector<uint8_t> bytes = item.Serialized();
    bytes[bytes.size() - from_end] ^= 1;
    return T::Deserialize(bytes);
}

// `header` with another kernel count, output count or stealth offset.
mw::Header::CPtr Changed(const mw::Header& h, uint64_t num_kernels, uint64_t num_txos, const BlindingFactor& stealth)
{
    return std::make_shared<const mw::Header>(h.GetHeight(), h.GetOutputRoot(), h.GetKernelRoot(), h.GetLeafsetRoot(),
                                              h.GetKernelOffset(), stealth, num_txos, num_kernels);
}
}  // namespace

// A failure in what the header commits to (its kernels by their root, its
// outputs by their root on the parent's accumulator, a count against its
// root, the peg-ins and peg-outs of its kernels) means no body can make the
// block valid; any other means the body is not the header's. Every check of
// the extension block's own, in turn.
TEST_F(MwBlockBuilding, ValidateBlockTellsTheHeadersFaultFromTheBodys)
{
    const mw::Block::CPtr block = NextBlock(s->tip, 2, {s->fresh, s->spend_a});
    const mw::Header& h = *block->GetHeader();
    const std::vector<PegInCoin> pegins{PegInOf(s->fresh)};
    // The block of `txs` as its miner builds it, header from body.
    const auto mined = [&](const std::vector<mw::Transaction::CPtr>& txs) { return NextBlock(s->tip, 2, txs); };
    // The block's body with one part replaced, under its header.
    const auto body = [&](std::vector<Input> inputs, std::vector<Output> outputs) {
        return std::make_shared<const mw::Block>(block->GetHeader(),
                                                 TxBody(std::move(inputs), std::move(outputs), block->GetKernels()));
    };
    // s->fresh with `kernel` in place of its own.
    const auto fresh_with = [&](const Kernel& kernel) {
        return mw::Transaction::Create(s->fresh->GetKernelOffset(), s->fresh->GetStealthOffset(), {},
                                       s->fresh->GetOutputs(), {kernel});
    };
    const auto fresh_output = [&](const Output& output) {
        return mw::Transaction::Create(s->fresh->GetKernelOffset(), s->fresh->GetStealthOffset(), {}, {output},
                                       s->fresh->GetKernels());
    };
    const Input& input = block->GetInputs()[0];
    const mw::Transaction::CPtr bad_kernel = fresh_with(Flipped(s->fresh->GetKernels()[0], 1));
    std::vector<Output> swapped = block->GetOutputs();
    swapped[0] = s->spend_b->GetOutputs()[0];
    std::sort(swapped.begin(), swapped.end(), OutputSort);
    // A kernel of more than the block's weight (a peg-out script of 42 bytes
    // weighs 1), and two kernels out of their order under a header whose
    // kernel root is over that order.
    const mw::Transaction::CPtr heavy = BuildTx({}, {{s->wallet.addr, 1}}, CAmount{1}, CAmount{3},
                                                {PegOutCoin(1, Script(mw::MAX_BLOCK_WEIGHT * mw::BYTES_PER_WEIGHT, 0x51))});
    const mw::Block::CPtr sorted_kernels = mined({s->fresh, s->spend_a});
    std::vector<Kernel> kernels = sorted_kernels->GetKernels();
    std::reverse(kernels.begin(), kernels.end());
    MemMMR reversed_mmr;
    for (const Kernel& k : kernels) reversed_mmr.Add(k);
    const mw::Header& sh = *sorted_kernels->GetHeader();
    const auto unsorted_kernels = std::make_shared<const mw::Block>(
        std::make_shared<const mw::Header>(sh.GetHeight(), sh.GetOutputRoot(), reversed_mmr.Root(), sh.GetLeafsetRoot(),
                                           sh.GetKernelOffset(), sh.GetStealthOffset(), sh.GetNumTXOs(),
                                           sh.GetNumKernels()),
        TxBody(sorted_kernels->GetInputs(), sorted_kernels->GetOutputs(), kernels));

    const struct {
        const char* name;
        mw::Block::CPtr block;
        std::vector<PegInCoin> pegins;
        std::vector<PegOutCoin> pegouts;
        // With the parent's state at hand, and without it.
        Result with_parent, without;
    } cases[] = {
        {"genuine", block, pegins, {}, Result::VALID, Result::VALID},
        {"kernel count against the kernel root", std::make_shared<const mw::Block>(
             Changed(h, h.GetNumKernels() + 1, h.GetNumTXOs(), h.GetStealthOffset()), block->GetTxBody()),
         pegins, {}, Result::INVALID, Result::INVALID},
        {"kernels not the header's", std::make_shared<const mw::Block>(
             block->GetHeader(), TxBody(block->GetInputs(), block->GetOutputs(), s->spend_b->GetKernels())),
         pegins, {}, Result::BODY_MISMATCH, Result::BODY_MISMATCH},
        {"weight of the kernels", mined({heavy}), {PegInOf(heavy)}, heavy->GetPegOuts(), Result::INVALID,
         Result::INVALID},
        {"an input twice", body({input, input}, block->GetOutputs()), pegins, {}, Result::BODY_MISMATCH,
         Result::BODY_MISMATCH},
        {"kernels out of order", unsorted_kernels, pegins, {}, Result::INVALID, Result::INVALID},
        {"a peg-in the transparent side lacks", block, {}, {}, Result::INVALID, Result::INVALID},
        {"a peg-out the block does not make", block, pegins, {PegOutCoin(5, Script(22, 1))}, Result::INVALID,
         Result::INVALID},
        {"an output not the header's", body(block->GetInputs(), swapped), pegins, {}, Result::BODY_MISMATCH,
         Result::BODY_MISMATCH},
        {"output count against the output root", std::make_shared<const mw::Block>(
             Changed(h, h.GetNumKernels(), h.GetNumTXOs() + 1, h.GetStealthOffset()), block->GetTxBody()),
         pegins, {}, Result::INVALID, Result::VALID},
        {"stealth sums", std::make_shared<const mw::Block>(
             Changed(h, h.GetNumKernels(), h.GetNumTXOs(), BlindingFactor::Random()), block->GetTxBody()),
         pegins, {}, Result::BODY_MISMATCH, Result::BODY_MISMATCH},
        {"an input's signature", body({Flipped(input, 1)}, block->GetOutputs()), pegins, {}, Result::BODY_MISMATCH,
         Result::BODY_MISMATCH},
        {"a kernel's signature", mined({bad_kernel}), {PegInOf(bad_kernel)}, {}, Result::INVALID, Result::INVALID},
        {"an output's range proof", mined({fresh_output(Flipped(s->fresh->GetOutputs()[0], 65))}), {PegInOf(s->fresh)},
         {}, Result::INVALID, Result::BODY_MISMATCH},
    };
    LibLogCapture log;
    for (const auto& c : cases) {
        EXPECT_EQ(BlockValidator::ValidateBlock(c.block, c.pegins, c.pegouts, s->tip.get()), c.with_parent) << c.name;
        EXPECT_EQ(BlockValidator::ValidateBlock(c.block, c.pegins, c.pegouts), c.without) << c.name;
    }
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
    // Inputs that do not state the coin they spend: more than it holds, or
    // another key. Both transactions are otherwise valid.
    const mw::Transaction::CPtr inflating =
        BuildTx({Stated(s->coin, 1000000, s->coin.spend_key)}, {{s->wallet.addr, 999950}}, CAmount{50}, boost::none);
    const mw::Transaction::CPtr stealing =
        BuildTx({Stated(s->coin, s->coin.value, SecretKey::Random())}, {{s->wallet.addr, 5950}}, CAmount{50},
                boost::none);
    const std::string not_stated = "Input " + s->coin.output_id.ToHex() + " does not state the output it spends";
    const std::vector<Case> cases{
        {"input states more than its output", inflating, {}, not_stated},
        {"input states another key", stealing, {}, not_stated},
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
        EXPECT_EQ(BlockValidator::ValidateBlock(block, {PegInOf(s->fresh)}, {}), Result::VALID);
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
        EXPECT_EQ(BlockValidator::ValidateBlock(block, {PegInOf(s->fresh)}, {}), Result::VALID);
    }
    {
        // A staged output is spent only as it is: a spend of spend_a's
        // output under another key is refused.
        mw::BlockBuilder builder = Builder();
        EXPECT_TRUE(builder.AddTransaction(s->spend_a, {}));
        boost::optional<Spendable> a_out = Receive(s->wallet, s->spend_a->GetOutputs()[0]);
        log.lines.clear();
        EXPECT_FALSE(builder.AddTransaction(
            BuildTx({Stated(*a_out, a_out->value, SecretKey::Random())}, {{s->wallet.addr, 5900}}, CAmount{50},
                    boost::none),
            {}));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("Input " + a_out->output_id.ToHex() + " does not state the output it spends"),
                  std::string::npos)
            << log.lines[0];
        EXPECT_TRUE(builder.AddTransaction(s->chained, {}));
    }
    {
        // Two transactions with one kernel between them: the block would
        // hold it twice.
        const BlindingFactor excess = BlindingFactor::Random();
        const SecretKey stealth_blind = SecretKey::Random();
        const Kernel kernel = Kernel::Create(excess, stealth_blind, CAmount{0}, CAmount{800}, {}, boost::none);
        const auto paying = [&] {
            const SecretKey sender_key = SecretKey::Random();
            BlindingFactor raw;
            Output output = Output::Create(&raw, sender_key, s->wallet.addr, 800);
            return mw::Transaction::Create(Pedersen::AddBlindingFactors({Pedersen::BlindSwitch(raw, 800)}, {excess}),
                                           Pedersen::AddBlindingFactors({sender_key}, {stealth_blind}), {},
                                           {std::move(output)}, {kernel});
        };
        const mw::Transaction::CPtr first = paying(), second = paying();
        mw::BlockBuilder builder = Builder();
        EXPECT_TRUE(builder.AddTransaction(first, {PegInOf(first)}));
        log.lines.clear();
        EXPECT_FALSE(builder.AddTransaction(second, {PegInOf(second)}));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("Kernel " + kernel.GetKernelID().ToHex() + " already staged"), std::string::npos)
            << log.lines[0];
        EXPECT_EQ(BlockValidator::ValidateBlock(builder.BuildBlock(), {PegInOf(first)}, {}), Result::VALID);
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
