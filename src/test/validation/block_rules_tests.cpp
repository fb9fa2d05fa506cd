// The block and header rules as a peer meets them: each block handed to
// validation the way a peer's block is, and the state validation reports.

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/merkle.h>
#include <consensus/validation.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <script/script.h>
#include <script/standard.h>
#include <streams.h>
#include <test/log_capture.h>
#include <test/util/chain_fixture.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using test::ChainFixture;

// One way to break a block built on the tip of a chain of `height` blocks.
struct RejectCase {
    const char* name;
    int height;
    // Changes the block; returns false when the block must not be finished
    // again (its header is part of what is tested).
    std::function<bool(ChainFixture&, CBlock&)> mutate;
    const char* reason;
    BlockValidationResult result;
};

// The coinbase script of a block at `height` that starts with `prefix`.
bool SetCoinbasePrefix(CBlock& block, const CScript& prefix)
{
    CMutableTransaction coinbase(*block.vtx[0]);
    coinbase.vin[0].scriptSig = prefix;
    coinbase.vin[0].scriptSig << OP_0;
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    return true;
}

CScript RawScript(std::vector<unsigned char> bytes) { return CScript(bytes.begin(), bytes.end()); }

// A transaction spending the fixture's first mature coin to itself.
CTransactionRef SelfSpend(ChainFixture& f, CAmount amount)
{
    const auto coins = f.SpendableOutputs();
    return f.Spend({coins.front()}, {CTxOut(amount, f.Script()), CTxOut(coins.front().txout.nValue - amount, f.Script())});
}

const std::vector<RejectCase> kRejectCases = {
    {"high-hash", 0,
     [](ChainFixture&, CBlock& block) {
         // A nonce whose proof-of-work hash is above the target.
         while (CheckProofOfWork(block.GetPoWHash(), block.nBits, Params().GetConsensus())) ++block.nNonce;
         return false;
     },
     "high-hash", BlockValidationResult::BLOCK_INVALID_HEADER},
    {"bad-txnmrklroot", 0,
     [](ChainFixture&, CBlock& block) {
         block.hashMerkleRoot = ArithToUint256(UintToArith256(block.hashMerkleRoot) + 1);
         ChainFixture::Solve(block);
         return false;
     },
     "bad-txnmrklroot", BlockValidationResult::BLOCK_MUTATED},
    {"bad-diffbits", 0,
     [](ChainFixture&, CBlock& block) {
         block.nBits = 0x207ffffe;
         ChainFixture::Solve(block);
         return false;
     },
     "bad-diffbits", BlockValidationResult::BLOCK_INVALID_HEADER},
    {"time-too-old", 11,
     [](ChainFixture& f, CBlock& block) {
         block.nTime = f.Tip()->GetMedianTimePast();
         return true;
     },
     "time-too-old", BlockValidationResult::BLOCK_INVALID_HEADER},
    {"bad-version", 1,
     [](ChainFixture&, CBlock& block) {
         block.nVersion = 0x1fffffff;
         return true;
     },
     "bad-version(0x1fffffff)", BlockValidationResult::BLOCK_INVALID_HEADER},
    {"bad-cb-height at 16", 15, [](ChainFixture&, CBlock& block) { return SetCoinbasePrefix(block, RawScript({0x01, 0x10})); },
     "bad-cb-height", BlockValidationResult::BLOCK_CONSENSUS},
    {"bad-cb-height at 17", 16, [](ChainFixture&, CBlock& block) { return SetCoinbasePrefix(block, CScript() << OP_16); },
     "bad-cb-height", BlockValidationResult::BLOCK_CONSENSUS},
    {"bad-cb-height at 128", 127, [](ChainFixture&, CBlock& block) { return SetCoinbasePrefix(block, RawScript({0x01, 0x80})); },
     "bad-cb-height", BlockValidationResult::BLOCK_CONSENSUS},
    {"bad-witness-merkle-match", 101,
     [](ChainFixture& f, CBlock& block) {
         block = f.MakeBlock({SelfSpend(f, 1000)});
         CMutableTransaction coinbase(*block.vtx[0]);
         const int commitpos = GetWitnessCommitmentIndex(block);
         coinbase.vout[commitpos].scriptPubKey[37] ^= 1;
         block.vtx[0] = MakeTransactionRef(std::move(coinbase));
         block.hashMerkleRoot = BlockMerkleRoot(block);
         ChainFixture::Solve(block);
         return false;
     },
     "bad-witness-merkle-match", BlockValidationResult::BLOCK_MUTATED},
    {"bad-blk-sigops", 101,
     [](ChainFixture& f, CBlock& block) {
         // 20001 legacy signature operations in one output script.
         const auto coins = f.SpendableOutputs();
         const std::vector<unsigned char> ops(20001, OP_CHECKSIG);
         const CScript many(ops.begin(), ops.end());
         block = f.MakeBlock({f.Spend({coins.front()}, {CTxOut(coins.front().txout.nValue, many)})});
         return false;
     },
     "bad-blk-sigops", BlockValidationResult::BLOCK_CONSENSUS},
    {"bad-txns-BIP30", 101,
     [](ChainFixture& f, CBlock& block) {
         // A transaction again whose outputs are still unspent.
         const CTransactionRef tx = SelfSpend(f, 1000);
         f.Mine({tx});
         block = f.MakeBlock({tx});
         return false;
     },
     "bad-txns-BIP30", BlockValidationResult::BLOCK_CONSENSUS},
    {"bad-cb-amount", 0,
     [](ChainFixture&, CBlock& block) {
         CMutableTransaction coinbase(*block.vtx[0]);
         EXPECT_EQ(coinbase.vout[0].nValue, 7500000000000000000LL);
         coinbase.vout[0].nValue += 1;
         block.vtx[0] = MakeTransactionRef(std::move(coinbase));
         return true;
     },
     "bad-cb-amount", BlockValidationResult::BLOCK_CONSENSUS},
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class BlockRejects : public ::testing::TestWithParam<RejectCase>
{
};

TEST_P(BlockRejects, ReasonAndResult)
{
    const RejectCase& c = GetParam();
    ChainFixture f;
    f.MineBlocks(c.height);
    CBlock block = f.MakeBlock();
    if (c.mutate(f, block)) f.Finish(block);
    const CBlockIndex* tip = f.Tip();

    const BlockValidationState state = f.Submit(block);
    EXPECT_TRUE(state.IsInvalid()) << state.ToString();
    EXPECT_EQ(state.GetRejectReason(), c.reason);
    EXPECT_EQ(state.GetResult(), c.result);
    EXPECT_EQ(f.Tip(), tip);

    // Only a mutated block leaves its header unmarked, so that the genuine
    // block can still come.
    LOCK(cs_main);
    const CBlockIndex* entry = LookupBlockIndex(block.GetHash());
    if (entry) {
        EXPECT_EQ((entry->nStatus & BLOCK_FAILED_VALID) != 0, c.result != BlockValidationResult::BLOCK_MUTATED);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BlockRejects, ::testing::ValuesIn(kRejectCases),
                         [](const ::testing::TestParamInfo<RejectCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// A transaction list that repeats its last transaction keeps the merkle
// root of the genuine list: the block is refused as mutated, not marked, and
// the genuine block is accepted afterwards.
TEST(BlockRules, DuplicatedTransactionIsMutation)
{
    ChainFixture f;
    f.MineBlocks(101);
    const auto coins = f.FanOut(2, 100000);
    const CTransactionRef a = f.Spend({coins[0]}, {CTxOut(100000, f.Script())});
    const CTransactionRef b = f.Spend({coins[1]}, {CTxOut(100000, f.Script())});
    const CBlock genuine = f.MakeBlock({a, b});
    ASSERT_EQ(genuine.vtx.size(), 3U);

    CBlock copy = genuine;
    copy.vtx.push_back(copy.vtx.back());
    ASSERT_EQ(BlockMerkleRoot(copy), genuine.hashMerkleRoot);
    const BlockValidationState state = f.Submit(copy);
    EXPECT_EQ(state.GetRejectReason(), "bad-txns-duplicate");
    EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_MUTATED);

    EXPECT_TRUE(f.Submit(genuine).IsValid());
    EXPECT_EQ(f.Tip()->GetBlockHash(), genuine.GetHash());
}

// A block may be two hours ahead of the adjusted time, not a second more.
// A block read back from disk to be served must still match its header:
// each change to its body that connecting would have refused is caught.
TEST(BlockRules, StoredBlockMustMatchItsHeader)
{
    ChainFixture f;
    f.MineBlocks(101);
    f.Mine({SelfSpend(f, 1000)});
    const CBlockIndex* entry = f.Tip();
    CBlock stored;
    ASSERT_TRUE(ReadBlockFromDisk(stored, entry, f.Params().GetConsensus()));
    ASSERT_TRUE(stored.vtx[1]->HasWitness());

    const auto change_spend = [](CBlock& block, const std::function<void(CMutableTransaction&)>& change) {
        CMutableTransaction tx(*block.vtx[1]);
        change(tx);
        block.vtx[1] = MakeTransactionRef(std::move(tx));
    };
    struct Case {
        const char* name;
        std::function<void(CBlock&)> change;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"intact", [](CBlock&) {}, ""},
        {"an output amount",
         [&](CBlock& b) { change_spend(b, [](CMutableTransaction& tx) { tx.vout[0].nValue ^= 1; }); },
         "bad-txnmrklroot"},
        {"the transactions reordered", [](CBlock& b) { std::swap(b.vtx[0], b.vtx[1]); }, "bad-txnmrklroot"},
        {"a witness byte",
         [&](CBlock& b) { change_spend(b, [](CMutableTransaction& tx) { tx.vin[0].scriptWitness.stack[0][8] ^= 1; }); },
         "bad-witness-merkle-match"},
        {"the witness reserved value",
         [](CBlock& b) {
             CMutableTransaction coinbase(*b.vtx[0]);
             coinbase.vin[0].scriptWitness.stack.clear();
             b.vtx[0] = MakeTransactionRef(std::move(coinbase));
         },
         "bad-witness-nonce-size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBlock block = stored;
        c.change(block);
        BlockValidationState state;
        EXPECT_EQ(CheckStoredBlock(block, entry, f.Params().GetConsensus(), state), c.reason.empty());
        EXPECT_EQ(state.GetRejectReason(), c.reason);
    }

    // The same on disk: an output amount flipped in the block file still
    // reads as a block, but is never served, and the log names the damage.
    CBlock changed = stored;
    change_spend(changed, [](CMutableTransaction& tx) { tx.vout[0].nValue ^= 1; });
    CDataStream original(SER_DISK, CLIENT_VERSION), altered(SER_DISK, CLIENT_VERSION);
    original << stored;
    altered << changed;
    ASSERT_EQ(original.size(), altered.size());
    size_t offset = 0;
    while (original[offset] == altered[offset]) ++offset;
    const FlatFilePos pos = WITH_LOCK(cs_main, return entry->GetBlockPos());
    {
        std::fstream file(BlockFileSeq().FileName(pos).string(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(pos.nPos + offset);
        file.put(static_cast<char>(altered[offset]));
    }
    CBlock read;
    EXPECT_TRUE(ReadBlockFromDisk(read, entry, f.Params().GetConsensus()));
    LogCapture log;
    bool corrupted = false;
    EXPECT_FALSE(ReadBlockForServing(read, entry, f.Params().GetConsensus(), &corrupted));
    EXPECT_TRUE(corrupted);
    std::vector<uint8_t> raw;
    EXPECT_FALSE(ReadRawBlockForServing(raw, entry, f.Params()));
    const std::string line = "ERROR: Block " + entry->GetBlockHash().ToString() +
                             " in the block files is corrupted (bad-txnmrklroot, hashMerkleRoot mismatch): not serving "
                             "it. Restart with -reindex to rebuild the block database\n";
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
}

TEST(BlockRules, FutureTimeLimit)
{
    ChainFixture f;
    f.MineBlocks(1);
    const int64_t now = f.Tip()->GetBlockTime() + 600;
    SetMockTime(now);

    CBlock late = f.MakeBlock();
    late.nTime = now + 7201;
    f.Finish(late);
    const BlockValidationState refused = f.Submit(late);
    EXPECT_EQ(refused.GetRejectReason(), "time-too-new");
    EXPECT_EQ(refused.GetResult(), BlockValidationResult::BLOCK_TIME_FUTURE);

    CBlock ok = f.MakeBlock();
    ok.nTime = now + 7200;
    f.Finish(ok);
    EXPECT_TRUE(f.Submit(ok).IsValid());
    EXPECT_EQ(f.Tip()->GetBlockHash(), ok.GetHash());
}

// The height push at the heights where its encoding changes form.
TEST(BlockRules, CoinbaseHeightEncodings)
{
    ChainFixture f;
    const std::vector<std::pair<int, CScript>> encodings = {
        {16, CScript() << OP_16},
        {17, RawScript({0x01, 0x11})},
        {128, RawScript({0x02, 0x80, 0x00})},
    };
    for (const auto& [height, prefix] : encodings) {
        f.MineBlocks(height - 1 - f.Height());
        CBlock block = f.MakeBlock();
        SetCoinbasePrefix(block, prefix);
        f.Finish(block);
        EXPECT_TRUE(f.Submit(block).IsValid()) << height;
        EXPECT_EQ(f.Height(), height);
    }
}

// A block that pays one mottlin too much is marked invalid; the same block
// again is refused at once as a known invalid one.
TEST(BlockRules, KnownInvalidBlockIsDuplicate)
{
    ChainFixture f;
    CBlock block = f.MakeBlock();
    CMutableTransaction coinbase(*block.vtx[0]);
    coinbase.vout[0].nValue += 1;
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    f.Finish(block);

    EXPECT_EQ(f.Submit(block).GetRejectReason(), "bad-cb-amount");
    const BlockValidationState again = f.Submit(block);
    EXPECT_EQ(again.GetRejectReason(), "duplicate");
    EXPECT_EQ(again.GetResult(), BlockValidationResult::BLOCK_CACHED_INVALID);

    // The exact subsidy connects.
    EXPECT_TRUE(f.Submit(f.MakeBlock()).IsValid());
    EXPECT_EQ(f.Height(), 1);
}

// The fees of a block must stay in the money range. Only damaged coins could
// pay two fees near MAX_MONEY, whose sum leaves 64 bits: such a block is
// refused for its fees, the sum never formed.
TEST(BlockRules, AccumulatedFeesBeyond64Bits)
{
    ChainFixture f;
    f.MineBlocks(1);
    std::vector<test::SpendableOutput> coins;
    {
        LOCK(cs_main);
        for (uint8_t n : {0xf1, 0xf2}) {
            uint256 hash;
            *hash.begin() = n;
            // (Signing takes MAX_MONEY itself for an unknown amount.)
            coins.push_back({COutPoint(hash, 0), CTxOut(MAX_MONEY - 1, f.Script())});
            f.Chainstate().CoinsTip().AddCoin(coins.back().outpoint, Coin(coins.back().txout, 1, false), false);
        }
    }
    ChainFixture::BlockContents contents;
    for (const auto& coin : coins) contents.txs.push_back(f.Spend({coin}, {CTxOut(1, f.Script())}));
    contents.fee = 0;
    const CBlockIndex* tip = f.Tip();
    const BlockValidationState state = f.Submit(f.MakeBlock(contents));
    EXPECT_EQ(state.GetRejectReason(), "bad-txns-accumulated-fee-outofrange");
    EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_CONSENSUS);
    EXPECT_EQ(f.Tip(), tip);
}

// A signature-operation cost of exactly 80000 fits in a block; one more,
// counted across every transaction, does not.
TEST(BlockRules, SigopCostLimit)
{
    ChainFixture f;
    f.MineBlocks(101);
    // A key-hash coin outside a witness program: spending it costs nothing.
    const auto coins = f.FanOut(2, 100000);
    const CScript p2pkh = GetScriptForDestination(PKHash(f.Key().GetPubKey()));
    const CTransactionRef fund = f.Spend({coins[0]}, {CTxOut(100000, p2pkh)});
    f.Mine({fund});

    const std::vector<unsigned char> ops(20000, OP_CHECKSIG);
    const CScript many(ops.begin(), ops.end());
    const CTransactionRef heavy = f.Spend({{COutPoint(fund->GetHash(), 0), fund->vout[0]}}, {CTxOut(100000, many)});
    // One witness signature operation more: the spend of a P2WPKH coin.
    const CTransactionRef one_more = f.Spend({coins[1]}, {CTxOut(100000, f.Script())});

    const BlockValidationState refused = f.Submit(f.MakeBlock({heavy, one_more}));
    EXPECT_EQ(refused.GetRejectReason(), "bad-blk-sigops");
    EXPECT_EQ(refused.GetResult(), BlockValidationResult::BLOCK_CONSENSUS);
    f.Mine({heavy});
}

TEST(BlockRules, Subsidy)
{
    const auto main_params = CreateChainParams(gArgs, CBaseChainParams::MAIN);
    const Consensus::Params& consensus = main_params->GetConsensus();
    EXPECT_EQ(GetBlockSubsidy(0, consensus), 0);
    EXPECT_EQ(GetBlockSubsidy(1, consensus), 7500000000000000000LL);
    EXPECT_EQ(GetBlockSubsidy(2, consensus), 0);
    EXPECT_EQ(GetBlockSubsidy(840000, consensus), 0);
}

}  // namespace
