// The extension block's coin views: applying, undoing and building blocks,
// memory-pool transactions, flushes through layers into the database with
// their checkpoints and files, and a random run of all of these checked
// after every step against a simple model (unspent outputs, every output
// ever added, the unspent bits).
#include <mw/consensus/Aggregation.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/Pedersen.h>
#include <mw/db/CoinDB.h>
#include <mw/db/MMRInfoDB.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/MemMMR.h>
#include <mw/mmr/PMMRCache.h>
#include <mw/node/CoinsView.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mw_fault_fs.h"
#include "mw_state_util.h"
#include "mw_test_util.h"

using namespace mw_test;

namespace {

// The database view and the tip cache over it, as the node stacks them.
class MwCoinsView : public ::testing::Test
{
protected:
    void SetUp() override { Reopen(nullptr); }

    void Reopen(const mw::Header::CPtr& best)
    {
        tip.reset();
        dbview = mw::CoinsViewDB::Open(FilePath(dir.path()), best, db);
        tip = std::make_shared<mw::CoinsViewCache>(dbview);
    }

    // Applies the block on a layer over the tip and flushes it into the tip,
    // as connecting a block does; returns the undo record.
    mw::BlockUndo::CPtr Connect(const mw::Block::CPtr& block)
    {
        auto layer = std::make_shared<mw::CoinsViewCache>(tip);
        mw::BlockUndo::CPtr undo = layer->ApplyBlock(block);
        layer->Flush(nullptr);
        return undo;
    }
    void Disconnect(const mw::BlockUndo::CPtr& undo)
    {
        auto layer = std::make_shared<mw::CoinsViewCache>(tip);
        layer->UndoBlock(undo);
        layer->Flush(nullptr);
    }

    bool HasFile(const std::string& name) const { return std::filesystem::exists(dir / name); }
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
        return names;
    }

    TempDir dir;
    std::shared_ptr<MemDB> db = std::make_shared<MemDB>();
    mw::CoinsViewDB::Ptr dbview;
    mw::CoinsViewCache::Ptr tip;
};

std::string Consensus(const std::function<void()>& fn) { return WhatOf<ValidationException>(fn); }

}  // namespace

TEST_F(MwCoinsView, FlushWithoutAnyHeaderKeepsItsChanges)
{
    std::vector<OwnedOutput> created;
    tip->AddTx(CheapTx({}, {5}, &created));
    FlushToDB(tip, *db);
    EXPECT_TRUE(db->records.empty()) << "no checkpoint, no records";
    EXPECT_EQ(Files(), (std::set<std::string>{"O000000.dat", "leaf000000.dat"}));
    EXPECT_NE(tip->GetUTXO(created[0].id()), nullptr) << "the changes stay pending";
}

TEST_F(MwCoinsView, CheckpointsFilesAndCompact)
{
    EXPECT_EQ(ReadAll(dir / "leaf000000.dat"), std::vector<uint8_t>(8, 0));
    EXPECT_TRUE(ReadAll(dir / "O000000.dat").empty());

    std::vector<OwnedOutput> coins;
    const mw::Block::CPtr block1 = NextBlock(tip, 1, {CheapTx({}, {10, 20, 30}, &coins)});
    Connect(block1);
    FlushToDB(tip, *db);
    ASSERT_NE(MMRInfoDB(db.get()).GetLatest(), nullptr);
    EXPECT_EQ(MMRInfoDB(db.get()).GetLatest()->index, 1u);
    EXPECT_EQ(Files(), (std::set<std::string>{"O000001.dat", "leaf000001.dat"})) << "index 0 compacted away";
    EXPECT_EQ(ReadAll(dir / "O000001.dat").size(), 4u * 32) << "three outputs, four nodes";
    EXPECT_EQ(db->CountPrefix('U'), 3u);
    EXPECT_EQ(db->CountPrefix('O'), 3u);

    // Block 2 spends one output: its record goes, its leaf and leaf record
    // stay, its bit is cleared.
    const mw::Block::CPtr block2 = NextBlock(tip, 2, {CheapTx({coins[1]}, {15})});
    Connect(block2);
    FlushToDB(tip, *db);
    EXPECT_EQ(MMRInfoDB(db.get()).GetLatest()->index, 2u);
    EXPECT_NE(MMRInfoDB(db.get()).GetByIndex(1), nullptr) << "old checkpoints stay";
    EXPECT_EQ(Files(), (std::set<std::string>{"O000002.dat", "leaf000002.dat"}));
    EXPECT_EQ(db->CountPrefix('U'), 3u);
    EXPECT_EQ(db->CountPrefix('O'), 4u);
    EXPECT_EQ(CoinDB(db.get()).GetUTXOs({coins[1].id()}).size(), 0u);

    // The files and records reopen to the block's header.
    Reopen(block2->GetHeader());
    EXPECT_EQ(tip->GetOutputPMMR()->Root(), block2->GetHeader()->GetOutputRoot());
    EXPECT_EQ(tip->GetLeafSet()->Root(), block2->GetHeader()->GetLeafsetRoot());
    EXPECT_EQ(tip->GetOutputPMMR()->GetNumLeaves(), 4u);
    const UTXO::CPtr utxo = tip->GetUTXO(coins[2].id());
    ASSERT_NE(utxo, nullptr);
    EXPECT_EQ(utxo->GetBlockHeight(), 1);
    EXPECT_EQ(utxo->GetLeafIndex(), tip->GetOutputPMMR()->GetLeaf(utxo->GetLeafIndex()).GetLeafIndex());
    EXPECT_EQ(tip->GetOutputPMMR()->GetLeaf(utxo->GetLeafIndex()).vec(), coins[2].output.Serialized());
}

TEST_F(MwCoinsView, RefusalsOfApplyBuildAndAddTx)
{
    std::vector<OwnedOutput> coins;
    Connect(NextBlock(tip, 1, {CheapTx({}, {10, 20}, &coins)}));
    const mw::Header::CPtr prev = tip->GetBestHeader();

    // A block of `tx` whose header carries the right kernel offset (so that
    // the sums hold) and the given accumulator figures.
    const auto block_of = [&](const mw::Transaction::CPtr& tx, const mw::Hash& output_root, uint64_t num_txos,
                              const mw::Hash& leafset_root) {
        auto header = std::make_shared<const mw::Header>(
            2, output_root, mw::Hash(), leafset_root,
            Pedersen::AddBlindingFactors({prev->GetKernelOffset(), tx->GetKernelOffset()}, {}), tx->GetStealthOffset(),
            num_txos, tx->GetKernels().size());
        return std::make_shared<const mw::Block>(header, tx->GetBody());
    };
    const auto apply = [&](const mw::Block::CPtr& block) { std::make_shared<mw::CoinsViewCache>(tip)->ApplyBlock(block); };
    const auto add_tx = [&](const mw::Transaction::CPtr& tx) { std::make_shared<mw::CoinsViewCache>(tip)->AddTx(tx); };

    // An output that is already unspent below, whichever way it comes; in
    // a block, once the outputs are those its header commits to: outputs
    // that are not are told apart first.
    const mw::Transaction::CPtr again = BalancedTx({}, {coins[0]});
    PMMRCache with_again(tip->GetOutputPMMR());
    for (const Output& output : again->GetOutputs()) with_again.Add(output);
    EXPECT_EQ(Consensus([&] { apply(block_of(again, with_again.Root(), 3, mw::Hash())); }),
              "AddUTXO: Consensus Error: DUPLICATES");
    EXPECT_EQ(Consensus([&] { apply(block_of(again, mw::Hash(), 3, mw::Hash())); }),
              "ApplyBlock: Consensus Error: MMR_MISMATCH");
    EXPECT_EQ(Consensus([&] { add_tx(again); }), "AddUTXO: Consensus Error: DUPLICATES");
    EXPECT_EQ(Consensus([&] { NextBlock(tip, 2, {again}); }), "AddUTXO: Consensus Error: DUPLICATES");

    // A spend of an unknown output, and a second spend in the same view.
    EXPECT_EQ(Consensus([&] { add_tx(CheapTx({MakeOwnedOutput(4)}, {4})); }), "SpendUTXO: Consensus Error: UTXO_MISSING");
    auto spender = std::make_shared<mw::CoinsViewCache>(tip);
    spender->AddTx(CheapTx({coins[0]}, {9}));
    EXPECT_EQ(Consensus([&] { spender->AddTx(CheapTx({coins[0]}, {9})); }), "SpendUTXO: Consensus Error: UTXO_MISSING");

    // A header that states one output more than the block creates, under
    // the root those outputs make: the header contradicts itself, found
    // once the outputs are appended to the accumulator.
    std::vector<OwnedOutput> more;
    const mw::Transaction::CPtr tx2 = CheapTx({coins[1]}, {7, 8}, &more);
    const mw::Block::CPtr good = NextBlock(tip, 2, {tx2});
    const mw::Header& h = *good->GetHeader();
    auto failed = std::make_shared<mw::CoinsViewCache>(tip);
    EXPECT_EQ(Consensus([&] { failed->ApplyBlock(block_of(tx2, h.GetOutputRoot(), h.GetNumTXOs() + 1, h.GetLeafsetRoot())); }),
              "ApplyBlock: Consensus Error: COUNT_MISMATCH");
    EXPECT_EQ(Consensus([&] { tip->CheckOutputs(*block_of(tx2, h.GetOutputRoot(), h.GetNumTXOs() + 1, h.GetLeafsetRoot())); }),
              "CheckOutputs: Consensus Error: COUNT_MISMATCH");
    EXPECT_EQ(Consensus([&] { tip->CheckOutputs(*block_of(tx2, mw::Hash(), h.GetNumTXOs() + 1, h.GetLeafsetRoot())); }),
              "CheckOutputs: Consensus Error: MMR_MISMATCH");
    EXPECT_EQ(Consensus([&] { apply(block_of(tx2, h.GetOutputRoot(), h.GetNumTXOs(), mw::Hash())); }),
              "ApplyBlock: Consensus Error: MMR_MISMATCH");
    EXPECT_EQ(Consensus([&] { apply(block_of(tx2, mw::Hash(), h.GetNumTXOs(), h.GetLeafsetRoot())); }),
              "ApplyBlock: Consensus Error: MMR_MISMATCH");
    EXPECT_NO_THROW(apply(block_of(tx2, h.GetOutputRoot(), h.GetNumTXOs(), h.GetLeafsetRoot())));

    // The kernel sums come last, against the previous header's offset.
    // Before them each input is held to the output it spends: one that does
    // not state that output's commitment is a body that is not the header's,
    // whether its bytes are another point or none.
    const auto wrong_offset = std::make_shared<const mw::Header>(h.GetHeight(), h.GetOutputRoot(), h.GetKernelRoot(),
                                                                 h.GetLeafsetRoot(), tx2->GetKernelOffset(),
                                                                 h.GetStealthOffset(), h.GetNumTXOs(), h.GetNumKernels());
    EXPECT_EQ(Consensus([&] { apply(std::make_shared<const mw::Block>(wrong_offset, good->GetTxBody())); }),
              "ValidateSums: Consensus Error: BLOCK_SUMS");
    const Input& real = good->GetInputs()[0];
    for (const Commitment& stated : {coins[0].output.GetCommitment(), Commitment(BigInt<33>(std::vector<uint8_t>(33, 2)))}) {
        std::vector<Input> inputs{Input(real.GetFeatures(), real.GetOutputID(), stated, *real.GetInputPubKey(),
                                        real.GetOutputPubKey(), real.GetSignature())};
        const auto body = std::make_shared<const mw::Block>(
            good->GetHeader(), TxBody(std::move(inputs), good->GetOutputs(), good->GetKernels()));
        EXPECT_EQ(Consensus([&] { apply(body); }), "CheckInputs: Consensus Error: UTXO_MISMATCH");
    }

    // An undo record whose previous header does not describe the state.
    auto layer = std::make_shared<mw::CoinsViewCache>(tip);
    const mw::BlockUndo::CPtr undo = layer->ApplyBlock(good);
    const mw::BlockUndo::CPtr wrong = std::make_shared<const mw::BlockUndo>(
        DummyHeader(1), std::vector<UTXO>(undo->GetCoinsSpent()), std::vector<mw::Hash>(undo->GetCoinsAdded()));
    EXPECT_EQ(Consensus([&] { layer->UndoBlock(wrong); }), "UndoBlock: Consensus Error: MMR_MISMATCH");
}

// Every input must state the commitment and the receiver key of the output
// it spends; neither is signed. Blocks here are built as their miner builds
// them, header from body, so the header commits to what the body does.
TEST_F(MwCoinsView, EveryInputStatesTheCoinItSpends)
{
    std::vector<OwnedOutput> coins;
    Connect(NextBlock(tip, 1, {CheapTx({}, {10, 20, 30}, &coins)}));
    const PublicKey thief_key = PublicKey::Random();
    OwnedOutput inflated = coins[0];
    inflated.value = 1000000;
    const OwnedOutput missing = MakeOwnedOutput(40);

    // The block whose body is that of `body_txs` under the header its miner
    // makes from `header_txs` (the same outputs and kernels; by default the
    // body's own).
    using Txs = std::vector<mw::Transaction::CPtr>;
    const auto block = [&](const Txs& body_txs, const Txs& header_txs = {}) {
        const mw::Block::CPtr made = NextBlock(tip, 2, header_txs.empty() ? body_txs : header_txs);
        return std::make_shared<const mw::Block>(made->GetHeader(), Aggregation::Aggregate(body_txs)->GetBody());
    };
    // `tx` with the inputs `inputs` in place of its own.
    const auto with_inputs = [](const mw::Transaction::CPtr& tx, std::vector<Input> inputs) {
        return mw::Transaction::Create(tx->GetKernelOffset(), tx->GetStealthOffset(), std::move(inputs),
                                       tx->GetOutputs(), tx->GetKernels());
    };
    const auto stating = [](const OwnedOutput& coin, const Commitment& commitment, const PublicKey& key) {
        return InputStating(coin, commitment, key);
    };

    const mw::Transaction::CPtr honest = CheapTx({coins[1]}, {15});
    const mw::Transaction::CPtr inflating = BalancedTx(
        {inflated}, {MakeOwnedOutput(999990)},
        {stating(coins[0], Commitment::Blinded(inflated.blind, inflated.value), coins[0].output.GetReceiverPubKey())});
    const mw::Transaction::CPtr stealing =
        BalancedTx({coins[1]}, {MakeOwnedOutput(19)}, {stating(coins[1], coins[1].output.GetCommitment(), thief_key)});
    const mw::Transaction::CPtr both = BalancedTx(
        {inflated}, {MakeOwnedOutput(999990)},
        {stating(coins[0], Commitment::Blinded(inflated.blind, inflated.value), thief_key)});
    const mw::Transaction::CPtr spends_missing = CheapTx({coins[1], missing}, {15});
    std::vector<uint8_t> flipped = coins[1].output.GetCommitment().vec();
    flipped[32] ^= 1;
    std::vector<OwnedOutput> created;
    const mw::Transaction::CPtr creating = CheapTx({}, {50}, &created);
    const mw::Transaction::CPtr spending_created = CheapTx({created[0]}, {45});

    struct Case {
        const char* name;
        mw::Block::CPtr block;
        // "" when the block applies.
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"honest", block({honest}), ""},
        // A coin of 10 stated as 1,000,000, the sums balanced with that: the
        // header's own body, the coin stated as it is, breaks the sums.
        {"inflation", block({inflating}), "CheckInputs: Consensus Error: BLOCK_SUMS"},
        // Another's coin, its commitment, the thief's key: a body stating
        // the owner's key could still make the header valid.
        {"theft", block({stealing}), "CheckInputs: Consensus Error: UTXO_MISMATCH"},
        {"theft_and_inflation", block({both}), "CheckInputs: Consensus Error: BLOCK_SUMS"},
        // The miner's own block spends an output that never existed, the
        // sums balanced with its commitment: without it, they are not.
        {"miner_spends_no_output", block({spends_missing}, {with_inputs(spends_missing, {InputSpending(coins[1])})}),
         "CheckInputs: Consensus Error: BLOCK_SUMS"},
        // An honest body with an input added by someone else: the header's
        // own body, without it, is valid.
        {"input_added_to_an_honest_body",
         block({with_inputs(honest, {InputSpending(coins[1]), InputSpending(missing)})}, {honest}),
         "CheckInputs: Consensus Error: UTXO_MISSING"},
        {"honest_input_with_one_bit_flipped",
         block({with_inputs(honest, {stating(coins[1], Commitment(BigInt<33>(flipped)),
                                             coins[1].output.GetReceiverPubKey())})},
               {honest}),
         "CheckInputs: Consensus Error: UTXO_MISMATCH"},
        // What a third party does to an honest body besides a wrong input
        // never makes its header look invalid: the header's own body is
        // the one with the spends and outputs the header commits to.
        {"bit_flipped_and_a_coin_added",
         block({with_inputs(honest, {stating(coins[1], Commitment(BigInt<33>(flipped)),
                                             coins[1].output.GetReceiverPubKey()),
                                     InputSpending(coins[2])})},
               {honest}),
         "CheckInputs: Consensus Error: UTXO_MISMATCH"},
        {"bit_flipped_and_an_output_swapped",
         block({mw::Transaction::Create(honest->GetKernelOffset(), honest->GetStealthOffset(),
                                        {stating(coins[1], Commitment(BigInt<33>(flipped)),
                                                 coins[1].output.GetReceiverPubKey())},
                                        {MakeOwnedOutput(15).output}, honest->GetKernels())},
               {honest}),
         "CheckInputs: Consensus Error: UTXO_MISMATCH"},
        // An output of the block itself is spent as it is stated.
        {"spends_its_own_output", block({creating, spending_created}), ""},
        {"states_its_own_output_with_another_key",
         block({creating, with_inputs(spending_created,
                                      {stating(created[0], created[0].output.GetCommitment(), thief_key)})},
               {creating, spending_created}),
         "CheckInputs: Consensus Error: UTXO_MISMATCH"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Consensus([&] { tip->CheckInputs(*c.block); }), c.refusal) << c.name;
        EXPECT_EQ(Consensus([&] { std::make_shared<mw::CoinsViewCache>(tip)->ApplyBlock(c.block); }), c.refusal)
            << c.name;
    }
}

TEST_F(MwCoinsView, SpendsWithinOneBlockAndOneFlush)
{
    // An input may spend an output of the same block: outputs come first.
    std::vector<OwnedOutput> first;
    const mw::Transaction::CPtr creating = CheapTx({}, {50}, &first);
    std::vector<OwnedOutput> second;
    const mw::Transaction::CPtr spending = CheapTx({first[0]}, {45}, &second);
    const mw::Block::CPtr block = NextBlock(tip, 1, {creating, spending});
    EXPECT_EQ(block->GetInputs().size(), 1u);
    mw::BlockUndo::CPtr undo = Connect(block);
    EXPECT_EQ(undo->GetCoinsSpent().size(), 1u);
    EXPECT_EQ(tip->GetUTXO(first[0].id()), nullptr);

    // Created and spent between two flushes: put and deleted in one batch.
    FlushToDB(tip, *db);
    EXPECT_EQ(db->CountPrefix('U'), 1u);
    EXPECT_EQ(CoinDB(db.get()).GetUTXOs({second[0].id()}).size(), 1u);

    // Memory-pool outputs are recorded at the largest height, and a
    // transaction may spend its own output.
    auto pool = std::make_shared<mw::CoinsViewCache>(tip);
    std::vector<OwnedOutput> pooled;
    pool->AddTx(CheapTx({second[0]}, {40}, &pooled));
    ASSERT_NE(pool->GetUTXO(pooled[0].id()), nullptr);
    EXPECT_EQ(pool->GetUTXO(pooled[0].id())->GetBlockHeight(), 2147483647);
    EXPECT_TRUE(pool->HasCoinInCache(pooled[0].id()));
    EXPECT_TRUE(pool->HasSpendInCache(second[0].id()));
    EXPECT_FALSE(pool->HasSpendInCache(pooled[0].id()));
    EXPECT_NE(tip->GetUTXO(second[0].id()), nullptr) << "the layer below does not change";
}

// Undoing the first extension block takes the header away; the flush must
// still carry the undo down, or the base keeps the block's outputs and the
// block cannot be connected again.
TEST_F(MwCoinsView, UndoOfTheFirstExtensionBlockReachesTheDatabase)
{
    for (bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "reopened before reconnecting" : "same views");
        TempDir fresh;
        db = std::make_shared<MemDB>();
        dbview = mw::CoinsViewDB::Open(FilePath(fresh.path()), nullptr, db);
        tip = std::make_shared<mw::CoinsViewCache>(dbview);

        std::vector<OwnedOutput> coins;
        const mw::Block::CPtr block1 = NextBlock(tip, 1, {CheapTx({}, {3, 4}, &coins)});
        const mw::BlockUndo::CPtr undo = Connect(block1);
        FlushToDB(tip, *db);

        Disconnect(undo);
        EXPECT_EQ(tip->GetBestHeader(), nullptr);
        EXPECT_EQ(tip->GetUTXO(coins[0].id()), nullptr);
        FlushToDB(tip, *db);
        EXPECT_EQ(dbview->GetBestHeader(), nullptr);
        EXPECT_EQ(db->CountPrefix('U'), 0u);
        EXPECT_EQ(dbview->GetOutputPMMR()->GetNumLeaves(), 0u);
        EXPECT_EQ(dbview->GetLeafSet()->GetNextLeafIdx().Get(), 0u);
        EXPECT_EQ(MMRInfoDB(db.get()).GetLatest()->index, 2u);

        if (reopen) {
            tip.reset();
            dbview = mw::CoinsViewDB::Open(FilePath(fresh.path()), nullptr, db);
            tip = std::make_shared<mw::CoinsViewCache>(dbview);
        }
        EXPECT_NO_THROW(Connect(block1));
        FlushToDB(tip, *db);
        EXPECT_EQ(db->CountPrefix('U'), 2u);
        EXPECT_EQ(dbview->GetOutputPMMR()->Root(), block1->GetHeader()->GetOutputRoot());
        tip.reset();
        dbview.reset();
    }
}

// The new accumulator files and their directory entries are durable before
// the flush returns, that is before the caller writes the batch that names
// them; nothing old is removed until the caller compacts.
TEST_F(MwCoinsView, FlushSyncsTheNewFilesBeforeTheBatch)
{
    Connect(NextBlock(tip, 1, {CheapTx({}, {1, 2})}));
    FaultyFileSystem fs;
    {
        ScopedFileSystem installed(fs);
        std::unique_ptr<mw::DBBatch> batch = db->CreateBatch();
        tip->Flush(batch);
        EXPECT_EQ(db->commits, 0);
        const auto position = [&](const std::string& call) {
            return std::find(fs.log.begin(), fs.log.end(), call) - fs.log.begin();
        };
        for (const char* name : {"leaf000001.dat", "O000001.dat"}) {
            SCOPED_TRACE(name);
            EXPECT_LT(position(std::string("copy ") + name), position(std::string("sync ") + name));
            EXPECT_LT(position(std::string("sync ") + name), static_cast<long>(fs.log.size()));
        }
        EXPECT_EQ(std::count(fs.log.begin(), fs.log.end(), "syncdir " + dir.path().filename().string()), 2);
        EXPECT_EQ(std::count_if(fs.log.begin(), fs.log.end(), [](const std::string& c) { return c.rfind("remove", 0) == 0; }),
                  0);
        batch->Commit();
        tip->Compact();
    }
    EXPECT_EQ(Files(), (std::set<std::string>{"O000001.dat", "leaf000001.dat"}));
}

// A flush into the database that fails part-way (any file call) leaves the
// views able to flush again; the batch of the failed attempt is dropped, as
// the node drops it.
TEST_F(MwCoinsView, FailedFlushCanBeRepeated)
{
    using Call = FaultyFileSystem::Call;
    struct Case {
        Call call;
        int nth;
    };
    // COPY 1 is the leaf set's new file, COPY 2 the hash file's.
    for (const Case& c : {Case{Call::COPY, 1}, Case{Call::COPY, 2}, Case{Call::WRITE, 1}, Case{Call::WRITE, 2},
                          Case{Call::SYNC, 2}, Case{Call::SYNC_DIR, 1}, Case{Call::MAP, 2}}) {
        SCOPED_TRACE(std::string(FaultyFileSystem::Name(c.call)) + " #" + std::to_string(c.nth));
        TempDir fresh;
        db = std::make_shared<MemDB>();
        dbview = mw::CoinsViewDB::Open(FilePath(fresh.path()), nullptr, db);
        tip = std::make_shared<mw::CoinsViewCache>(dbview);
        std::vector<OwnedOutput> coins;
        const mw::Block::CPtr block1 = NextBlock(tip, 1, {CheapTx({}, {3, 4, 5}, &coins)});
        Connect(block1);
        Connect(NextBlock(tip, 2, {CheapTx({coins[0]}, {2})}));
        const mw::Header::CPtr best = tip->GetBestHeader();

        FaultyFileSystem fs;
        {
            ScopedFileSystem installed(fs);
            fs.FailAt(c.call, c.nth);
            std::unique_ptr<mw::DBBatch> lost = db->CreateBatch();
            EXPECT_THROW(tip->Flush(lost), FileException);
            EXPECT_FALSE(fs.Armed());
        }
        EXPECT_TRUE(db->records.empty());
        FlushToDB(tip, *db);

        tip.reset();
        dbview = mw::CoinsViewDB::Open(FilePath(fresh.path()), best, db);
        EXPECT_EQ(MMRInfoDB(db.get()).GetLatest()->index, 1u);
        EXPECT_EQ(dbview->GetOutputPMMR()->Root(), best->GetOutputRoot());
        EXPECT_EQ(dbview->GetOutputPMMR()->GetNumLeaves(), best->GetNumTXOs());
        EXPECT_EQ(dbview->GetLeafSet()->Root(), best->GetLeafsetRoot());
        EXPECT_EQ(dbview->GetUTXO(coins[0].id()), nullptr);
        EXPECT_NE(dbview->GetUTXO(coins[1].id()), nullptr);
        dbview.reset();
    }
}

// ---------------------------------------------------------------------------
// A random run against a model.

namespace {

struct Model {
    std::vector<std::vector<uint8_t>> leaves;       // every output ever added, by leaf number
    std::vector<bool> unspent;                      // by leaf number
    std::map<mw::Hash, std::pair<OwnedOutput, uint64_t>> utxos;  // id -> (output, leaf)
    mw::Header::CPtr header;

    mw::Hash OutputRoot() const
    {
        MemMMR mmr;
        for (const auto& data : leaves) mmr.Add(data);
        return mmr.Root();
    }
    mw::Hash LeafsetRoot() const
    {
        std::vector<uint8_t> bytes((leaves.size() + 7) / 8, 0);
        for (size_t i = 0; i < unspent.size(); ++i) {
            if (unspent[i]) bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
        return Hashed(bytes);
    }
    void Add(const OwnedOutput& owned)
    {
        utxos.emplace(owned.id(), std::make_pair(owned, leaves.size()));
        leaves.push_back(owned.output.Serialized());
        unspent.push_back(true);
    }
    void Spend(const mw::Hash& id)
    {
        unspent[utxos.at(id).second] = false;
        utxos.erase(id);
    }
};

}  // namespace

TEST_F(MwCoinsView, RandomRunAgainstAModel)
{
    std::mt19937_64 rng(0x5eed5eedULL);
    Model model;
    Model flushed;                                        // the state of the last flush into the database
    using Chain = std::vector<std::pair<mw::BlockUndo::CPtr, Model>>;  // undo record, model before the block
    Chain chain;
    Chain flushed_chain;
    std::vector<mw::Hash> ever;                           // every output id ever created
    uint32_t flushes = 0;
    int applied = 0, undone = 0, reopened = 0, pooled = 0, first_undone = 0;

    const auto check = [&](int step) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_EQ(tip->GetBestHeader() ? tip->GetBestHeader()->GetHash() : mw::Hash(),
                  model.header ? model.header->GetHash() : mw::Hash());
        ASSERT_EQ(tip->GetOutputPMMR()->GetNumLeaves(), model.leaves.size());
        ASSERT_EQ(tip->GetOutputPMMR()->Root(), model.OutputRoot());
        ASSERT_EQ(tip->GetLeafSet()->Root(), model.LeafsetRoot());
        for (const mw::Hash& id : ever) {
            const UTXO::CPtr utxo = tip->GetUTXO(id);
            const auto it = model.utxos.find(id);
            if (it == model.utxos.end()) {
                ASSERT_EQ(utxo, nullptr) << id.ToHex();
            } else {
                ASSERT_NE(utxo, nullptr) << id.ToHex();
                ASSERT_EQ(utxo->GetLeafIndex().Get(), it->second.second);
            }
        }
    };

    for (int step = 0; step < 120; ++step) {
        const int op = static_cast<int>(rng() % 20);
        if (op < 9) {
            // Connect a block of one or two transactions; the second may
            // spend outputs of the first.
            std::vector<mw::Transaction::CPtr> txs;
            std::map<mw::Hash, OwnedOutput> available, created_all;
            for (const auto& [id, entry] : model.utxos) available.emplace(id, entry.first);
            for (int t = 0, n = 1 + static_cast<int>(rng() % 2); t < n; ++t) {
                std::vector<OwnedOutput> spent;
                for (const auto& [id, owned] : available) {
                    if (spent.size() < 2 && rng() % 3 == 0) spent.push_back(owned);
                }
                std::vector<uint64_t> values(1 + rng() % 3);
                for (uint64_t& v : values) v = 1 + rng() % 1000;
                std::vector<OwnedOutput> created;
                txs.push_back(CheapTx(spent, values, &created));
                for (const OwnedOutput& o : spent) available.erase(o.id());
                for (const OwnedOutput& o : created) {
                    available.emplace(o.id(), o);
                    created_all.emplace(o.id(), o);
                    ever.push_back(o.id());
                }
            }
            const mw::Block::CPtr block = NextBlock(tip, chain.size() + 1, txs);
            // Leaves follow the block's output order; then its inputs spend.
            Model after = model;
            for (const Output& output : block->GetOutputs()) after.Add(created_all.at(output.GetOutputID()));
            for (const Input& input : block->GetInputs()) after.Spend(input.GetOutputID());
            after.header = block->GetHeader();
            chain.emplace_back(Connect(block), model);
            model = after;
            ++applied;
        } else if (op < 13) {
            if (chain.empty()) continue;
            Disconnect(chain.back().first);
            model = chain.back().second;
            chain.pop_back();
            ++undone;
            if (chain.empty()) ++first_undone;
        } else if (op < 15) {
            // A memory-pool transaction on a layer of its own.
            if (model.utxos.empty()) continue;
            auto pool = std::make_shared<mw::CoinsViewCache>(tip);
            const OwnedOutput spent = model.utxos.begin()->second.first;
            std::vector<OwnedOutput> created;
            pool->AddTx(CheapTx({spent}, {spent.value}, &created));
            ASSERT_EQ(pool->GetUTXO(spent.id()), nullptr);
            ASSERT_EQ(pool->GetUTXO(created[0].id())->GetBlockHeight(), 2147483647);
            ASSERT_EQ(pool->GetLeafSet()->GetNextLeafIdx().Get(), model.leaves.size() + 1);
            ++pooled;
        } else if (op < 18) {
            FlushToDB(tip, *db);
            if (model.header || flushed.header) {
                ++flushes;
                ASSERT_EQ(MMRInfoDB(db.get()).GetLatest()->index, flushes);
                const std::string number = std::string(6 - std::to_string(flushes).size(), '0') + std::to_string(flushes);
                ASSERT_EQ(Files(), (std::set<std::string>{"O" + number + ".dat", "leaf" + number + ".dat"}));
            }
            flushed = model;
            flushed_chain = chain;
        } else {
            // Restart: what was not flushed is gone.
            Reopen(flushed.header);
            model = flushed;
            chain = flushed_chain;
            ++reopened;
        }
        check(step);
        if (HasFatalFailure()) return;
    }
    // The run covered every kind of step.
    EXPECT_GT(applied, 10);
    EXPECT_GT(undone, 3);
    EXPECT_GT(pooled, 3);
    EXPECT_GT(flushes, 3u);
    EXPECT_GT(reopened, 0);
    EXPECT_GT(first_undone, 0) << "the first extension block was never undone";
}
