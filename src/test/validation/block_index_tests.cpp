// The block tree on its own: the work order of candidate tips, adding
// headers, loading the tree from the block-tree database, and where a
// locator meets a chain.

#include <arith_uint256.h>
#include <chain.h>
#include <chainparams.h>
#include <node/blockstorage.h>
#include <test/log_capture.h>
#include <test/util/chain_fixture.h>
#include <txdb.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using test::ChainFixture;

TEST(BlockIndex, WorkComparator)
{
    CBlockIndex low, high, early, late, precious;
    low.nChainWork = 1;
    high.nChainWork = 2;
    for (CBlockIndex* p : {&early, &late, &precious}) p->nChainWork = 2;
    early.nSequenceId = 1;
    late.nSequenceId = 2;
    precious.nSequenceId = -1;

    CBlockIndexWorkComparator before;
    EXPECT_TRUE(before(&low, &high));
    EXPECT_FALSE(before(&high, &low));
    // Equal work: the later arrival sorts first, a precious entry last.
    EXPECT_TRUE(before(&late, &early));
    EXPECT_TRUE(before(&early, &precious));
    EXPECT_FALSE(before(&early, &early));

    std::set<CBlockIndex*, CBlockIndexWorkComparator> candidates{&low, &late, &early};
    EXPECT_EQ(*candidates.rbegin(), &early);
    candidates.insert(&precious);
    EXPECT_EQ(*candidates.rbegin(), &precious);
}

// Headers on a fresh block manager: parents link, work adds up, a known
// header changes nothing, and equal work never replaces the best header.
TEST(BlockIndex, AddToBlockIndex)
{
    ChainFixture f;
    LOCK(cs_main);
    CBlockIndex* const genesis = ChainActive().Genesis();
    CBlockIndex* const best = pindexBestHeader;

    CBlockHeader a;
    a.nVersion = VERSIONBITS_TOP_BITS;
    a.hashPrevBlock = genesis->GetBlockHash();
    a.nBits = genesis->nBits;
    a.nTime = genesis->nTime + 1;
    CBlockHeader b = a;
    b.nTime += 1;

    setDirtyBlockIndex.clear();
    CBlockIndex* entry_a = g_chainman.m_blockman.AddToBlockIndex(a);
    EXPECT_EQ(entry_a->pprev, genesis);
    EXPECT_EQ(entry_a->nHeight, 1);
    EXPECT_EQ(entry_a->nChainWork, genesis->nChainWork + GetBlockProof(*entry_a));
    EXPECT_TRUE(entry_a->IsValid(BLOCK_VALID_TREE));
    EXPECT_EQ(pindexBestHeader, entry_a);
    EXPECT_TRUE(setDirtyBlockIndex.count(entry_a));

    setDirtyBlockIndex.clear();
    EXPECT_EQ(g_chainman.m_blockman.AddToBlockIndex(a), entry_a);
    EXPECT_TRUE(setDirtyBlockIndex.empty());

    CBlockIndex* entry_b = g_chainman.m_blockman.AddToBlockIndex(b);
    EXPECT_EQ(entry_b->nChainWork, entry_a->nChainWork);
    EXPECT_EQ(pindexBestHeader, entry_a);
    (void)best;
}

// Loading: a child whose parent's data never arrived waits unlinked, a
// child of a failed entry fails too.
TEST(BlockIndex, LoadBlockIndex)
{
    ChainFixture f;
    f.MineBlocks(4);
    f.Chainstate().ForceFlushStateToDisk();
    CBlockIndex* entries[5];
    {
        LOCK(cs_main);
        for (int h = 0; h <= 4; ++h) entries[h] = ChainActive()[h];
        // On disk only: block 2's data is gone, block 3 failed.
        CBlockIndex two = *entries[2];
        two.nStatus = (two.nStatus & ~(BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO | BLOCK_VALID_MASK)) | BLOCK_VALID_TREE;
        two.nTx = 0;
        CBlockIndex three = *entries[3];
        three.nStatus |= BLOCK_FAILED_VALID;
        std::vector<const CBlockIndex*> changed{&two, &three};
        std::vector<std::pair<int, const CBlockFileInfo*>> files;
        ASSERT_TRUE(pblocktree->WriteBatchSync(files, WITH_LOCK(cs_LastBlockFile, return nLastBlockFile), changed));
    }

    BlockManager loaded;
    std::set<CBlockIndex*, CBlockIndexWorkComparator> candidates;
    LOCK(cs_main);
    CBlockIndex* const saved_best = pindexBestHeader;
    setDirtyBlockIndex.clear();
    ASSERT_TRUE(loaded.LoadBlockIndex(f.Params().GetConsensus(), *pblocktree, candidates));
    auto entry = [&](int h) EXCLUSIVE_LOCKS_REQUIRED(cs_main) { return loaded.m_block_index.at(entries[h]->GetBlockHash()); };

    EXPECT_EQ(entry(1)->nChainTx, 2U);
    EXPECT_EQ(entry(3)->nChainTx, 0U);
    // Block 3 has data but its parent's never arrived: unlinked, no candidate.
    auto range = loaded.m_blocks_unlinked.equal_range(entry(2));
    ASSERT_NE(range.first, range.second);
    EXPECT_EQ(range.first->second, entry(3));
    EXPECT_FALSE(candidates.count(entry(3)));
    EXPECT_TRUE(candidates.count(entry(1)));
    // Block 4 descends from the failed block 3.
    EXPECT_TRUE(entry(4)->nStatus & BLOCK_FAILED_CHILD);
    EXPECT_TRUE(setDirtyBlockIndex.count(entry(4)));
    EXPECT_EQ(entry(4)->nChainWork, entries[4]->nChainWork);
    EXPECT_EQ(entry(4)->pskip, loaded.m_block_index.at(entries[4]->pskip->GetBlockHash()));

    setDirtyBlockIndex.clear();
    pindexBestHeader = saved_best;
    loaded.Unload();
}

// A damaged database is refused whole, before anything is linked: a record
// whose parent has none, a height that does not follow the parent's, a
// record kept under another block's key. Each case fails on its own damage
// (the intact tree loads between them).
TEST(BlockIndex, LoadBlockIndexRefusesADamagedTree)
{
    ChainFixture f;
    f.MineBlocks(6);
    f.Chainstate().ForceFlushStateToDisk();
    const CBlockIndex *two, *five, *tip;
    {
        LOCK(cs_main);
        two = ChainActive()[2];
        five = ChainActive()[5];
        tip = ChainActive().Tip();
    }
    const auto key = [](const CBlockIndex* entry) { return std::make_pair(uint8_t{'b'}, entry->GetBlockHash()); };
    CBlockIndex taller = *tip;
    taller.nHeight += 1;

    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string logged;
    };
    const std::vector<Case> cases{
        {"a parent without a record", [&] { pblocktree->Erase(key(two)); },
         "ERROR: LoadBlockIndex: block " + two->GetBlockHash().ToString() +
             " is named as a parent but has no valid record\n"},
        {"a height that does not follow the parent's", [&] { pblocktree->Write(key(tip), CDiskBlockIndex(&taller)); },
         "ERROR: LoadBlockIndex: block " + tip->GetBlockHash().ToString() + " has height 7, its parent " +
             five->GetBlockHash().ToString() + " height 5\n"},
        {"a record under another block's key", [&] { pblocktree->Write(key(five), CDiskBlockIndex(two)); },
         "ERROR: LoadBlockIndexGuts: the record of block " + five->GetBlockHash().ToString() +
             " holds the header of block " + two->GetBlockHash().ToString() + "\n"},
        {"intact", [] {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        LogCapture log;
        BlockManager loaded;
        std::set<CBlockIndex*, CBlockIndexWorkComparator> candidates;
        LOCK(cs_main);
        CBlockIndex* const saved_best = pindexBestHeader;
        EXPECT_EQ(loaded.LoadBlockIndex(f.Params().GetConsensus(), *pblocktree, candidates), c.logged.empty());
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.Contains(c.logged));
        }
        loaded.Unload();
        pindexBestHeader = saved_best;
        setDirtyBlockIndex.clear();
        for (const CBlockIndex* entry : {two, five, tip}) pblocktree->Write(key(entry), CDiskBlockIndex(entry));
    }
}

// Starting up reads every file record, past the last file in use and past
// numbers without one; an entry stored in a file without a record is a
// damaged index, refused rather than written to where no record says.
TEST(BlockIndex, LoadingReadsEveryFileRecordAndRefusesAnEntryWithoutOne)
{
    ChainFixture f;
    f.MineBlocks(2);
    f.Chainstate().ForceFlushStateToDisk();
    CBlockFileInfo later;
    later.nSize = 4000;
    ASSERT_TRUE(pblocktree->WriteBatchSync({{3, &later}}, 0, {}));
    f.Restart();
    {
        LOCK(cs_LastBlockFile);
        ASSERT_EQ(vinfoBlockFile.size(), 4u);
        EXPECT_EQ(vinfoBlockFile[3].nSize, 4000u);
        EXPECT_EQ(vinfoBlockFile[1].nSize, 0u);
    }
    CBlockIndex moved = *WITH_LOCK(cs_main, return ChainActive().Tip());
    moved.nFile = 4;
    ASSERT_TRUE(pblocktree->WriteBatchSync({}, 0, {&moved}));
    const std::string logged = "ERROR: LoadBlockIndexDB: block " + moved.GetBlockHash().ToString() +
                               " is stored in block file 4, which has no record\n";
    LogCapture log;
    EXPECT_THROW(f.Restart(), std::runtime_error);
    EXPECT_TRUE(log.Contains(logged));
}

// The noted copies are read back at start-up for the blocks they may still
// stand in for: not for a block connected since, unknown or without data,
// not at the position its entry names, not in a file without a record or
// past its used size. Those left out are erased with the next index write.
TEST(BlockIndex, LoadingKeepsTheNotedCopiesThatMayStillServe)
{
    ChainFixture f;
    f.MineBlocks(2);
    // A block of the tip's height on another branch: stored, not connected.
    ChainFixture::BlockContents other_time;
    other_time.time_offset = 61;
    const CBlock side = f.MakeBlock(other_time, WITH_LOCK(cs_main, return ChainActive().Tip()->pprev));
    ASSERT_TRUE(f.Submit(side).IsValid());
    const uint256 tip = WITH_LOCK(cs_main, return ChainActive().Tip()->GetBlockHash());
    ASSERT_NE(tip, side.GetHash());
    const unsigned int used = WITH_LOCK(cs_LastBlockFile, return vinfoBlockFile[0].nSize);
    const FlatFilePos side_pos = WITH_LOCK(cs_main, return LookupBlockIndex(side.GetHash())->GetBlockPos());
    const FlatFilePos kept(0, 8);
    {
        LOCK(cs_main);
        BlockCopies& copies = g_chainman.m_blockman.m_copies;
        copies.Note(side.GetHash(), kept);
        copies.Note(side.GetHash(), side_pos);
        copies.Note(side.GetHash(), FlatFilePos(0, used));
        copies.Note(side.GetHash(), FlatFilePos(1, 8));
        copies.Note(tip, FlatFilePos(0, 8));
        copies.Note(uint256::ONE, FlatFilePos(0, 8));
    }
    f.Chainstate().ForceFlushStateToDisk();
    EXPECT_EQ(pblocktree->ReadBlockCopies().size(), 6u);

    f.Restart();
    {
        LOCK(cs_main);
        EXPECT_EQ(g_chainman.m_blockman.m_copies.Of(side.GetHash()), std::vector<FlatFilePos>{kept});
        EXPECT_TRUE(g_chainman.m_blockman.m_copies.Of(tip).empty());
        EXPECT_TRUE(g_chainman.m_blockman.m_copies.Of(uint256::ONE).empty());
    }
    f.Chainstate().ForceFlushStateToDisk();
    EXPECT_EQ(pblocktree->ReadBlockCopies(), (BlockCopyList{{side.GetHash(), kept}}));
}

TEST(BlockIndex, FindForkInGlobalIndex)
{
    ChainFixture f;
    f.MineBlocks(10);
    LOCK(cs_main);
    CChain& chain = ChainActive();

    // A chain that stops at height 6: a locator of the full chain meets it at
    // its tip, since the locator's first hashes extend it.
    CChain shorter;
    shorter.SetTip(chain[6]);
    EXPECT_EQ(FindForkInGlobalIndex(shorter, chain.GetLocator()), chain[6]);
    EXPECT_EQ(FindForkInGlobalIndex(chain, chain.GetLocator(chain[4])), chain[4]);
    // Nothing known: the genesis entry.
    CBlockLocator unknown({uint256::ONE});
    EXPECT_EQ(FindForkInGlobalIndex(chain, unknown), chain.Genesis());
}

// The consistency check walks a bushy tree: hundreds of children of the tip
// and of its parent (as peers offering many blocks on the tip make), some
// with children of their own. It visits every entry once (the check counts
// them) and checks each: a child of whichever sibling it reaches first or
// last, marked failed below valid parents, stops it.
TEST(BlockIndex, CheckBlockIndexWalksEverySibling)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChainFixture f;
    f.MineBlocks(3);
    LOCK(cs_main);
    CBlockIndex* const saved_best = pindexBestHeader;
    const auto add_child = [](const CBlockIndex* parent, uint32_t nonce) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        CBlockHeader header;
        header.nVersion = VERSIONBITS_TOP_BITS;
        header.hashPrevBlock = parent->GetBlockHash();
        header.nBits = parent->nBits;
        header.nTime = parent->nTime + 1;
        header.nNonce = nonce;
        return g_chainman.m_blockman.AddToBlockIndex(header);
    };
    CBlockIndex* const tip = ChainActive().Tip();
    std::vector<CBlockIndex*> tip_children;
    for (uint32_t i = 0; i < 600; ++i) {
        CBlockIndex* child = add_child(i % 3 == 0 ? tip->pprev : tip, i);
        if (child->pprev == tip) tip_children.push_back(child);
        if (i % 7 == 0) add_child(add_child(child, i), i);
    }
    ASSERT_GT(g_chainman.m_blockman.m_block_index.size(), 700U);
    f.Chainstate().CheckBlockIndex(f.Params().GetConsensus());

    const std::less<const CBlockIndex*> before;
    const auto [first, last] = std::minmax_element(tip_children.begin(), tip_children.end(), before);
    for (CBlockIndex* sibling : {*first, *last}) {
        CBlockIndex* const grandchild = add_child(sibling, 0);
        f.Chainstate().CheckBlockIndex(f.Params().GetConsensus());
        grandchild->nStatus |= BLOCK_FAILED_CHILD;
        EXPECT_DEATH(f.Chainstate().CheckBlockIndex(f.Params().GetConsensus()),
                     "\\(pindex->nStatus & BLOCK_FAILED_MASK\\) == 0");
        grandchild->nStatus &= ~BLOCK_FAILED_CHILD;
    }
    pindexBestHeader = saved_best;
}

}  // namespace
