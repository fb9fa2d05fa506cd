// Block assembly: option clamping, the empty template, package selection at
// the weight, signature-operation and fee limits, reduced ancestor sums,
// the coinbase's height, the extra nonce, commitments; and, across the
// extension block's activation, the refusal of a first extension block
// without a peg-in, the integrating transaction (HogEx) of each template,
// and extension-only fees in the HogEx's entry.

#include <test/admission/admission_fixture.h>

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/merkle.h>
#include <consensus/validation.h>
#include <node/blockstorage.h>
#include <mw/node/CoinsView.h>
#include <node/miner.h>
#include <policy/policy.h>
#include <script/script.h>
#include <txmempool.h>
#include <util/system.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using admission_test::AdmissionFixture;
using test::SpendableOutput;

constexpr CAmount kMinerCoin = 1000000;
constexpr CAmount kMinerFee = 10000;

bool BlockContains(const CBlock& block, const CTransactionRef& tx)
{
    return std::any_of(block.vtx.begin(), block.vtx.end(),
                       [&](const CTransactionRef& t) { return t->GetHash() == tx->GetHash(); });
}

class Assembly : public ::testing::Test
{
protected:
    void SetUp() override { m_coins = m_f.Coins(30, kMinerCoin); }

    std::unique_ptr<CBlockTemplate> Template(const BlockAssembler::Options& options)
    {
        return BlockAssembler(m_f.Pool(), Params(), options).CreateNewBlock(m_f.Chain().Script());
    }
    std::unique_ptr<CBlockTemplate> Template()
    {
        return BlockAssembler(m_f.Pool(), Params()).CreateNewBlock(m_f.Chain().Script());
    }

    SpendableOutput NextCoin() { return m_coins.at(m_next++); }

    CTransactionRef Admit(const CTransactionRef& tx)
    {
        const admission_test::Verdict verdict = m_f.Accept(tx);
        EXPECT_TRUE(verdict.accepted) << verdict.state.ToString();
        return tx;
    }

    AdmissionFixture m_f;
    std::vector<SpendableOutput> m_coins;
    size_t m_next{0};
};

TEST_F(Assembly, WeightCeilingIsClamped)
{
    const std::vector<std::pair<std::string, unsigned int>> cases = {
        {"1000", 4000}, {"5000000", 3996000}, {"-1", 3996000}, {"100000", 100000}};
    for (const auto& [setting, expected] : cases) {
        gArgs.ForceSetArg("-blockmaxweight", setting);
        EXPECT_EQ(BlockAssembler(m_f.Pool(), Params()).BlockMaxWeight(), expected) << setting;
    }
}

TEST_F(Assembly, EmptyPoolGivesCoinbaseAlone)
{
    const std::unique_ptr<CBlockTemplate> t = Template();
    ASSERT_EQ(t->block.vtx.size(), 1u);
    EXPECT_EQ(t->vTxFees, std::vector<CAmount>{0});
    EXPECT_EQ(t->block.vtx[0]->GetValueOut(), GetBlockSubsidy(m_f.Chain().Height() + 1, Params().GetConsensus()));
    EXPECT_EQ(BlockAssembler::m_last_block_num_txs, 0);
    EXPECT_TRUE(m_f.Submit(t->block).IsValid());
}

TEST_F(Assembly, TemplateClaimsTheFeesAndConnects)
{
    const CTransactionRef parent = Admit(m_f.Pay(NextCoin(), kMinerFee));
    const CTransactionRef child = Admit(m_f.Pay(AdmissionFixture::Output(parent), 2 * kMinerFee));
    const CTransactionRef other = Admit(m_f.Pay(NextCoin(), 3 * kMinerFee));
    const std::unique_ptr<CBlockTemplate> t = Template();
    const CBlock& block = t->block;
    ASSERT_EQ(block.vtx.size(), 4u);
    // The parent precedes its child.
    const auto pos = [&](const CTransactionRef& tx) {
        return std::find_if(block.vtx.begin(), block.vtx.end(),
                            [&](const CTransactionRef& b) { return b->GetHash() == tx->GetHash(); }) -
               block.vtx.begin();
    };
    EXPECT_LT(pos(parent), pos(child));
    EXPECT_EQ(t->vTxFees[0], -6 * kMinerFee);
    EXPECT_EQ(block.vtx[0]->vout[0].nValue, 6 * kMinerFee);
    EXPECT_EQ(t->vTxFees.size(), block.vtx.size());
    EXPECT_EQ(t->vTxSigOpsCost.size(), block.vtx.size());
    EXPECT_FALSE(t->vchCoinbaseCommitment.empty());
    EXPECT_EQ(BlockAssembler::m_last_block_num_txs, 3);

    ASSERT_TRUE(m_f.Submit(t->block).IsValid());
    EXPECT_EQ(m_f.Pool().size(), 0u);
}

TEST_F(Assembly, MinimumFeeRateIsInclusive)
{
    // Two mottlins per virtual byte, above the relay floor of one.
    BlockAssembler::Options options;
    options.blockMinFeeRate = CFeeRate(2000);
    const SpendableOutput a = NextCoin();
    const SpendableOutput b = NextCoin();
    const int64_t vsize = GetVirtualTransactionSize(*m_f.Pay(a, kMinerFee), 0, 0);
    const CTransactionRef exact = Admit(m_f.Pay(a, 2 * vsize));
    const CTransactionRef short_by_one = Admit(m_f.Pay(b, 2 * vsize - 1));
    ASSERT_EQ(GetVirtualTransactionSize(*exact, 0, 0), vsize);
    ASSERT_EQ(GetVirtualTransactionSize(*short_by_one, 0, 0), vsize);

    const std::unique_ptr<CBlockTemplate> t = Template(options);
    EXPECT_TRUE(BlockContains(t->block, exact));
    EXPECT_FALSE(BlockContains(t->block, short_by_one));
}

TEST_F(Assembly, ChildIsJudgedWithoutItsPlacedParent)
{
    // The parent pays well; the child alone pays less than the floor, though
    // with its parent the package pays more.
    BlockAssembler::Options options;
    options.blockMinFeeRate = CFeeRate(4000);
    const CTransactionRef parent = Admit(m_f.Pay(NextCoin(), 50 * 110));
    const CTransactionRef child = Admit(m_f.Pay(AdmissionFixture::Output(parent), 3 * 110));
    const std::unique_ptr<CBlockTemplate> t = Template(options);
    EXPECT_TRUE(BlockContains(t->block, parent));
    EXPECT_FALSE(BlockContains(t->block, child));

    // A child paying for a poor parent brings it in.
    const CTransactionRef poor = Admit(m_f.Pay(NextCoin(), 2 * 110));
    const CTransactionRef rich_child = Admit(m_f.Pay(AdmissionFixture::Output(poor), 60 * 110));
    const std::unique_ptr<CBlockTemplate> t2 = Template(options);
    EXPECT_TRUE(BlockContains(t2->block, poor));
    EXPECT_TRUE(BlockContains(t2->block, rich_child));
}

TEST_F(Assembly, PackageMayNotReachTheWeightCeiling)
{
    const CTransactionRef tx = Admit(m_f.Pay(NextCoin(), kMinerFee));
    const uint64_t needed = 4000 + WITNESS_SCALE_FACTOR * GetVirtualTransactionSize(*tx, 0, 0);
    BlockAssembler::Options options;
    options.nBlockMaxWeight = needed;
    EXPECT_FALSE(BlockContains(Template(options)->block, tx));
    options.nBlockMaxWeight = needed + 1;
    EXPECT_TRUE(BlockContains(Template(options)->block, tx));
}

TEST_F(Assembly, SignatureOperationsStayBelowTheBlockLimit)
{
    fRequireStandard = false;
    // Four transactions of cost 16000 (4 P2WPKH inputs, 3999 legacy
    // operations in a bare output) and one of cost 15599 or 15600: with the
    // 400 reserved for the coinbase, 79999 fits and 80000 does not.
    const auto costly = [&](int inputs, int legacy, CAmount fee) {
        std::vector<SpendableOutput> ins;
        for (int i = 0; i < inputs; ++i) ins.push_back(NextCoin());
        CScript script;
        for (int i = 0; i < legacy / 20; ++i) script << OP_CHECKMULTISIG;
        for (int i = 0; i < legacy % 20; ++i) script << OP_CHECKSIG;
        return Admit(m_f.Spend(ins, {CTxOut(inputs * kMinerCoin - fee, script)}));
    };
    for (int i = 0; i < 4; ++i) costly(4, 3999, 400000);
    // The last one pays the least, so it is considered last.
    const CTransactionRef fits = costly(3, 3899, 100000);
    EXPECT_TRUE(BlockContains(Template()->block, fits));
    {
        LOCK2(cs_main, m_f.Pool().cs);
        m_f.Pool().removeRecursive(*fits, MemPoolRemovalReason::EXPIRY);
    }
    const CTransactionRef too_many = costly(4, 3899, 100000);
    EXPECT_FALSE(BlockContains(Template()->block, too_many));
    fRequireStandard = true;
}

// A block's fees must stay in the money range. Only damaged coins could pay
// two fees near MAX_MONEY, whose sum leaves 64 bits: the template takes the
// first and leaves the second out, and the block connects.
TEST_F(Assembly, FeesStayInTheMoneyRange)
{
    std::vector<CTransactionRef> txs;
    {
        LOCK(cs_main);
        for (uint8_t n : {0xf1, 0xf2}) {
            uint256 hash;
            *hash.begin() = n;
            // (Signing takes MAX_MONEY itself for an unknown amount.)
            const SpendableOutput coin{COutPoint(hash, 0), CTxOut(MAX_MONEY - 1, m_f.Chain().Script())};
            m_f.Chain().Chainstate().CoinsTip().AddCoin(coin.outpoint, Coin(coin.txout, 1, false), false);
            txs.push_back(m_f.Pay(coin, MAX_MONEY - 1 - kMinerCoin));
        }
    }
    for (const CTransactionRef& tx : txs) Admit(tx);
    const std::unique_ptr<CBlockTemplate> t = Template();
    ASSERT_EQ(t->block.vtx.size(), 2u);
    EXPECT_TRUE(BlockContains(t->block, txs[0]) != BlockContains(t->block, txs[1]));
    EXPECT_EQ(t->vTxFees[0], -(MAX_MONEY - 1 - kMinerCoin));
    EXPECT_TRUE(m_f.Submit(t->block).IsValid());
}

TEST_F(Assembly, CoinbaseHeightAndExtraNonce)
{
    const std::unique_ptr<CBlockTemplate> t = Template();
    const int height = m_f.Chain().Height() + 1;
    ASSERT_GT(height, 16);
    EXPECT_EQ(t->block.vtx[0]->vin[0].scriptSig, CScript() << height << OP_0);
    // Heights up to 16 are small-number opcodes, 17 a one-byte push.
    EXPECT_EQ(CScript() << 16, CScript() << OP_16);
    EXPECT_EQ(HexStr(CScript() << 17), "0111");

    unsigned int extra_nonce = 41;
    CBlock block = t->block;
    const CBlockIndex* tip = m_f.Chain().Tip();
    LOCK(cs_main);
    IncrementExtraNonce(&block, tip, extra_nonce);
    EXPECT_EQ(extra_nonce, 1u);
    IncrementExtraNonce(&block, tip, extra_nonce);
    EXPECT_EQ(extra_nonce, 2u);
    EXPECT_EQ(block.vtx[0]->vin[0].scriptSig, CScript() << height << CScriptNum(2));
    EXPECT_EQ(block.hashMerkleRoot, BlockMerkleRoot(block));
}

TEST_F(Assembly, UpdateTimeOnlyMovesForward)
{
    const std::unique_ptr<CBlockTemplate> t = Template();
    CBlockHeader header = t->block.GetBlockHeader();
    const CBlockIndex* tip = m_f.Chain().Tip();
    header.nTime = tip->GetMedianTimePast() - 100;
    EXPECT_GT(UpdateTime(&header, Params().GetConsensus(), tip), 0);
    EXPECT_GT(header.nTime, uint32_t(tip->GetMedianTimePast()));
    const uint32_t ahead = header.nTime + 1000;
    header.nTime = ahead;
    EXPECT_LE(UpdateTime(&header, Params().GetConsensus(), tip), 0);
    EXPECT_EQ(header.nTime, ahead);
}

TEST_F(Assembly, RegenerateCommitmentsAfterTheTransactionsChanged)
{
    const CTransactionRef tx = Admit(m_f.Pay(NextCoin(), kMinerFee));
    std::unique_ptr<CBlockTemplate> t = Template();
    ASSERT_TRUE(BlockContains(t->block, tx));
    // Take the transaction out again: the commitment must follow.
    CBlock block = t->block;
    block.vtx.pop_back();
    CMutableTransaction coinbase(*block.vtx[0]);
    coinbase.vout[0].nValue = 0;
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    RegenerateCommitments(block);
    EXPECT_EQ(block.vtx[0]->vout.size(), 2u);
    EXPECT_EQ(block.hashMerkleRoot, BlockMerkleRoot(block));
    EXPECT_TRUE(m_f.Submit(block).IsValid());

    // A coinbase without any commitment output loses nothing.
    CBlock bare = Template()->block;
    CMutableTransaction plain(*bare.vtx[0]);
    plain.vout.resize(1);
    bare.vtx[0] = MakeTransactionRef(std::move(plain));
    RegenerateCommitments(bare);
    EXPECT_EQ(bare.vtx[0]->vout.size(), 2u);
    EXPECT_EQ(bare.vtx[0]->vout[0].scriptPubKey, m_f.Chain().Script());
}

// ---------------------------------------------------------------------------
// Across the extension block's activation

const std::vector<unsigned char> kSeed(32, 0x42);
// Covers the relay floor: the byte fee plus 100 mottlins per unit of
// extension-block weight.
constexpr CAmount kPegInFee = 5000;

// A chain whose next block is the first with an extension block.
struct ZodeChain {
    ZodeChain() : m_f(test::BeforeActivation().Copy()), m_keys(kSeed) {}

    std::unique_ptr<CBlockTemplate> Template()
    {
        return BlockAssembler(m_f.Pool(), Params()).CreateNewBlock(m_f.Chain().Script());
    }

    // Mines the first extension block with one peg-in of `amount`.
    zode_test::ZodeTx MineFirstBlock(CAmount amount, CAmount fee)
    {
        zode_test::ZodeTx pegin = m_f.PegIn(m_keys, amount, fee);
        const admission_test::Verdict verdict = m_f.Accept(pegin.tx);
        EXPECT_TRUE(verdict.accepted) << verdict.state.ToString();
        std::unique_ptr<CBlockTemplate> t = Template();
        EXPECT_TRUE(m_f.Submit(t->block).IsValid());
        return pegin;
    }

    AdmissionFixture m_f;
    zode_test::SeedKeychain m_keys;
};

class ZodeAssembly : public ::testing::Test, protected ZodeChain
{
protected:
    //! A transparent payment from the newest mature coinbase, taken into the
    //! pool: what a template must hold beside what it leaves out.
    CTransactionRef PoolPlainPayment()
    {
        const std::vector<SpendableOutput> coins = m_f.Chain().SpendableOutputs();
        const CTransactionRef plain = m_f.Pay(coins.back(), kMinerFee);
        EXPECT_TRUE(m_f.Accept(plain).accepted);
        return plain;
    }
};

// The first block with an extension block, by what the pool or a peer
// gives it.
TEST(ZodeActivation, FirstExtensionBlockNeedsAPegIn)
{
    struct Case {
        std::string name;
        std::function<void(ZodeChain&)> run;
    };
    const std::vector<Case> cases = {
        {"with one peg-in it connects",
         [](ZodeChain& t) {
             const zode_test::ZodeTx pegin = t.m_f.PegIn(t.m_keys, 50 * kMinerCoin, kPegInFee);
             const admission_test::Verdict verdict = t.m_f.Accept(pegin.tx);
             ASSERT_TRUE(verdict.accepted) << verdict.state.ToString();
             std::unique_ptr<CBlockTemplate> tmpl = t.Template();
             const CBlock& block = tmpl->block;
             ASSERT_EQ(block.vtx.size(), 3u);
             const CTransaction& hogex = *block.vtx.back();
             EXPECT_TRUE(hogex.IsHogEx());
             ASSERT_EQ(hogex.vin.size(), 1u);
             EXPECT_EQ(hogex.vin[0].prevout, COutPoint(pegin.tx->GetHash(), 0));
             EXPECT_EQ(hogex.vout[0].nValue, 50 * kMinerCoin - kPegInFee);
             // The peg-in enters the block without its extension part.
             EXPECT_FALSE(block.vtx[1]->HasZODETx());
             EXPECT_FALSE(block.zode_block.IsNull());
             const int height = t.m_f.Chain().Height();
             EXPECT_TRUE(t.m_f.Submit(tmpl->block).IsValid());
             EXPECT_EQ(t.m_f.Chain().Height(), height + 1);
         }},
        {"without a peg-in assembly refuses",
         [](ZodeChain& t) {
             // A pool with an ordinary transaction still has no peg-in.
             const std::vector<SpendableOutput> coins = t.m_f.Chain().SpendableOutputs();
             ASSERT_FALSE(coins.empty());
             ASSERT_TRUE(t.m_f.Accept(t.m_f.Pay(coins.back(), kMinerFee)).accepted);
             const int height = t.m_f.Chain().Height();
             try {
                 t.Template();
                 ADD_FAILURE() << "a template without a peg-in";
             } catch (const std::runtime_error& e) {
                 EXPECT_STREQ(e.what(), "The first block with an extension block must include a peg-in transaction");
             }
             EXPECT_EQ(t.m_f.Chain().Height(), height);
             EXPECT_EQ(t.m_f.Pool().size(), 1u);
         }},
        {"a block whose HogEx has no input is invalid",
         [](ZodeChain& t) {
             const zode_test::ZodeTx pegin = t.m_f.PegIn(t.m_keys, 50 * kMinerCoin, kPegInFee);
             const admission_test::Verdict verdict = t.m_f.Accept(pegin.tx);
             ASSERT_TRUE(verdict.accepted) << verdict.state.ToString();
             CBlock block = t.Template()->block;
             // Without the peg-in and the HogEx's input spending it.
             block.vtx.erase(block.vtx.begin() + 1);
             CMutableTransaction hogex(*block.vtx.back());
             hogex.vin.clear();
             block.vtx.back() = MakeTransactionRef(std::move(hogex));
             RegenerateCommitments(block);
             const int height = t.m_f.Chain().Height();
             const BlockValidationState state = t.m_f.Submit(block);
             EXPECT_EQ(state.GetRejectReason(), "bad-txns-vin-empty");
             EXPECT_EQ(t.m_f.Chain().Height(), height);

             // Read from a block file it reaches the tree, and is marked
             // failed there.
             LOCK(cs_main);
             BlockValidationState import_state;
             CBlockIndex* index = nullptr;
             EXPECT_FALSE(t.m_f.Chain().Chainstate().AcceptBlock(std::make_shared<const CBlock>(block), import_state,
                                                                 Params(), &index, true, nullptr, nullptr));
             EXPECT_EQ(import_state.GetRejectReason(), "bad-txns-vin-empty");
             index = LookupBlockIndex(block.GetHash());
             ASSERT_NE(index, nullptr);
             EXPECT_TRUE(index->nStatus & BLOCK_FAILED_VALID);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZodeChain chain;
        c.run(chain);
    }
}

TEST_F(ZodeAssembly, LaterTemplatesCarryTheHogExForward)
{
    MineFirstBlock(50 * kMinerCoin, kPegInFee);
    const CTransactionRef previous_hogex = [&] {
        LOCK(cs_main);
        CBlock tip;
        EXPECT_TRUE(ReadBlockFromDisk(tip, m_f.Chain().Tip(), Params().GetConsensus()));
        return tip.vtx.back();
    }();
    ASSERT_TRUE(previous_hogex->IsHogEx());

    // The pool refuses an integrating transaction from anyone.
    const admission_test::Verdict verdict = m_f.Accept(previous_hogex);
    EXPECT_EQ(verdict.state.GetRejectReason(), "hogex");

    // An empty pool: the coinbase and a HogEx that carries the amount on.
    std::unique_ptr<CBlockTemplate> t = Template();
    ASSERT_EQ(t->block.vtx.size(), 2u);
    const CTransaction& hogex = *t->block.vtx.back();
    ASSERT_EQ(hogex.vin.size(), 1u);
    EXPECT_EQ(hogex.vin[0].prevout, COutPoint(previous_hogex->GetHash(), 0));
    EXPECT_EQ(hogex.vout[0].nValue, previous_hogex->vout[0].nValue);
    EXPECT_EQ(t->vTxFees, (std::vector<CAmount>{0, 0}));
    EXPECT_TRUE(m_f.Submit(t->block).IsValid());
}

// A previous block that cannot be read (no descriptor left, a damaged file)
// is reported as such: the HogEx is not built without the input that carries
// the extension block's coins on.
TEST_F(ZodeAssembly, AnUnreadablePreviousBlockIsReported)
{
    MineFirstBlock(50 * kMinerCoin, kPegInFee);
    const CBlockIndex* tip = WITH_LOCK(cs_main, return m_f.Chain().Tip());
    {
        const FlatFilePos pos = WITH_LOCK(cs_main, return tip->GetBlockPos());
        FILE* file = OpenBlockFile(pos, /*fReadOnly=*/false);
        ASSERT_NE(file, nullptr);
        // The block's header, from its first byte.
        ASSERT_EQ(std::fseek(file, pos.nPos, SEEK_SET), 0);
        const std::vector<uint8_t> junk(80, 0xee);
        ASSERT_EQ(std::fwrite(junk.data(), 1, junk.size(), file), junk.size());
        std::fclose(file);
    }
    try {
        Template();
        ADD_FAILURE() << "a template without the previous block";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "AddHogExTransaction: failed to read the previous block " +
                                             tip->GetBlockHash().ToString() + " from disk");
    }
    EXPECT_EQ(WITH_LOCK(cs_main, return m_f.Chain().Tip()), tip);
}

TEST_F(ZodeAssembly, ExtensionOnlyFeesShowInTheHogExEntry)
{
    const zode_test::ZodeTx pegin = MineFirstBlock(50 * kMinerCoin, kPegInFee);
    const zode_test::ZodeTx send = zode_test::MakeSend(pegin.coins, m_keys.GetAddress(7), 10 * kMinerCoin, 5000, m_keys);
    ASSERT_TRUE(m_f.Accept(send.tx).accepted);
    const CTransactionRef plain = PoolPlainPayment();

    std::unique_ptr<CBlockTemplate> t = Template();
    // Coinbase, the plain transaction, the HogEx: the send has no place of
    // its own.
    ASSERT_EQ(t->block.vtx.size(), 3u);
    EXPECT_EQ(t->vTxFees.back(), 5000);
    EXPECT_EQ(t->vTxFees[1], kMinerFee);
    EXPECT_EQ(t->vTxFees[0], -(kMinerFee + 5000));
    EXPECT_EQ(t->block.vtx[0]->vout[0].nValue, kMinerFee + 5000);
    EXPECT_EQ(BlockAssembler::m_last_block_num_txs, 1);
    EXPECT_EQ(BlockAssembler::m_last_block_zode_weight, int64_t(send.tx->zode_tx.GetZODEWeight()));
    // The extension block holds the send; the HogEx amount drops by its fee.
    EXPECT_EQ(t->block.vtx.back()->vout[0].nValue, 50 * kMinerCoin - kPegInFee - 5000);
    EXPECT_TRUE(m_f.Submit(t->block).IsValid());
    EXPECT_EQ(m_f.Pool().size(), 0u);
}

// A pool transaction that no block can carry is left out of the template
// and leaves the pool; the rest is mined. Its peg-out takes out more than
// the extension block holds: only coins that were created out of nothing
// could pay for it, as a block accepted before inputs were held to the
// coins they spend could have left them. The chain state here is given
// such a coin directly.
TEST_F(ZodeAssembly, WhatNoBlockCanCarryLeavesThePool)
{
    const zode_test::ZodeTx pegin = MineFirstBlock(50 * kMinerCoin, kPegInFee);
    mw::Coin inflated = pegin.coins.at(0);
    inflated.amount *= 100;
    const zode_test::ZodeTx created =
        zode_test::MakeSend({inflated}, m_keys.GetAddress(7), inflated.amount - 5000, 5000, m_keys);
    WITH_LOCK(cs_main, m_f.Chain().Chainstate().CoinsTip().GetZODECacheView()->AddTx(created.tx->zode_tx.m_transaction));

    const CScript script = m_f.Chain().Script();
    const zode_test::ZodeTx pegout = zode_test::MakePegOut(created.coins, script, 60 * kMinerCoin, 5000, m_keys);
    const admission_test::Verdict verdict = m_f.Accept(pegout.tx);
    ASSERT_TRUE(verdict.accepted) << verdict.state.ToString();
    const CTransactionRef plain = PoolPlainPayment();

    std::unique_ptr<CBlockTemplate> t = Template();
    EXPECT_TRUE(BlockContains(t->block, plain));
    EXPECT_EQ(t->block.zode_block.m_block->GetPegOuts().size(), 0u);
    EXPECT_FALSE(m_f.InPool(pegout.tx));
    EXPECT_TRUE(m_f.InPool(plain));
    EXPECT_TRUE(m_f.Submit(t->block).IsValid());
    // And the next template has nothing to leave out.
    EXPECT_TRUE(m_f.Submit(Template()->block).IsValid());
}

// Nor can any block carry kernels that state amounts beyond all money (the
// pool refuses them; here they are put into it directly): assembly, which
// takes the kernels' fees, leaves such transactions out and lets them go,
// and mines the rest. One kernel's fee of MAX_MONEY + 1, and two fees of
// 4e18 in one transaction.
TEST_F(ZodeAssembly, KernelAmountsBeyondAllMoneyLeaveThePool)
{
    MineFirstBlock(50 * kMinerCoin, kPegInFee);
    const std::vector<CTransactionRef> beyond = {zode_test::MakeFeeKernels({MAX_MONEY + 1}).tx,
                                                 zode_test::MakeFeeKernels({4000000000000000000, 4000000000000000000}).tx};
    {
        CTxMemPool& pool = m_f.Pool();
        const unsigned int height = m_f.Chain().Height();
        LOCK2(cs_main, pool.cs);
        for (const CTransactionRef& tx : beyond) {
            pool.addUnchecked(CTxMemPoolEntry(tx, kMinerFee, GetTime(), height, false, 0, LockPoints()));
        }
    }
    const CTransactionRef plain = PoolPlainPayment();

    std::unique_ptr<CBlockTemplate> t = Template();
    EXPECT_TRUE(BlockContains(t->block, plain));
    EXPECT_TRUE(t->block.zode_block.m_block->GetKernels().empty());
    for (const CTransactionRef& tx : beyond) EXPECT_FALSE(m_f.InPool(tx));
    EXPECT_TRUE(m_f.Submit(t->block).IsValid());
}

// A pool transaction creating an output that the chain holds unspent can be
// in no block on this chain: the builder refuses it, and it leaves the pool
// rather than be tried again at every template. (The pool refuses such a
// transaction and removes one that a block makes so; the chain state here is
// given the output directly.)
TEST_F(ZodeAssembly, AnOutputTheChainHoldsLeavesThePool)
{
    const zode_test::ZodeTx pegin = MineFirstBlock(50 * kMinerCoin, kPegInFee);
    const zode_test::ZodeTx split =
        zode_test::MakeSend(pegin.coins, m_keys.GetAddress(5), 20 * kMinerCoin, 5000, m_keys);
    ASSERT_TRUE(m_f.Accept(split.tx).accepted);
    ASSERT_TRUE(m_f.Submit(Template()->block).IsValid());
    const std::vector<mw::Coin> coins = m_keys.Rewind(*split.tx->zode_tx.m_transaction);
    ASSERT_EQ(coins.size(), 2u);
    const auto twins = zode_test::MakeTwinSends(coins[0], coins[1], m_keys.GetAddress(6), kMinerCoin, 5000, m_keys);
    const zode_test::ZodeTx& pooled = twins.first;
    const zode_test::ZodeTx& on_chain = twins.second;
    const admission_test::Verdict verdict = m_f.Accept(pooled.tx);
    ASSERT_TRUE(verdict.accepted) << verdict.state.ToString();
    WITH_LOCK(cs_main,
              m_f.Chain().Chainstate().CoinsTip().GetZODECacheView()->AddTx(on_chain.tx->zode_tx.m_transaction));
    const CTransactionRef plain = PoolPlainPayment();

    std::unique_ptr<CBlockTemplate> t = Template();
    EXPECT_TRUE(BlockContains(t->block, plain));
    EXPECT_TRUE(t->block.zode_block.m_block->GetKernels().empty());
    EXPECT_FALSE(m_f.InPool(pooled.tx));
    EXPECT_TRUE(m_f.InPool(plain));
    EXPECT_TRUE(m_f.Submit(t->block).IsValid());
    EXPECT_TRUE(m_f.Submit(Template()->block).IsValid());
}

}  // namespace
