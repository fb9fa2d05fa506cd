// The persistent output MMR and its cache layers: file content, leaves in
// the database, rewinds and batch writes, refusals of missing and damaged
// hash files, and agreement of MemMMR, PMMR and stacks of PMMRCache on every
// hash and root under random appends, rewinds and flushes.
#include <mw/db/LeafDB.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/NotFoundException.h>
#include <mw/mmr/MemMMR.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PMMRCache.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mw_state_util.h"
#include "mw_test_util.h"

using namespace mw_test;

namespace {

// Gives each test a fresh directory for hash files and an empty MemDB for leaf records. Both
// outlive a PMMR opened inside a test, so a second Open on the same fixture finds what the first
// one wrote.
class MwPMMR : public ::testing::Test
{
protected:
    std::string P(const std::string& name) const { return (dir / name).string(); }
    PMMR::Ptr Open(uint32_t index) { return PMMR::Open('O', FilePath(dir.path()), index, db, nullptr); }
    // Commits a batch write of `pmmr` as checkpoint `index`.
    void Write(const PMMR::Ptr& pmmr, uint32_t index, uint64_t first, const std::vector<mmr::Leaf>& leaves)
    {
        // MemDB only queues the leaf records in the batch; they become readable at Commit. The
        // hash file doesn't wait for that: CacheLayers reads one whose batch is never committed.
        std::unique_ptr<mw::DBBatch> batch = db->CreateBatch();
        pmmr->BatchWrite(index, mmr::LeafIndex::At(first), leaves, batch);
        batch->Commit();
    }

    TempDir dir;
    std::shared_ptr<MemDB> db = std::make_shared<MemDB>();
};

// The length runs from 1 to 50, so no leaf is empty, and length and seed together repeat only
// after 6400 values of n.
std::vector<uint8_t> LeafData(uint64_t n) { return Pattern(1 + n % 50, static_cast<uint8_t>(n)); }

// The leaves n..n+count-1 as a MemMMR would make them.
std::vector<mmr::Leaf> Leaves(uint64_t first, uint64_t count)
{
    std::vector<mmr::Leaf> leaves;
    for (uint64_t n = first; n < first + count; ++n) leaves.push_back(mmr::Leaf::Create(mmr::LeafIndex::At(n), LeafData(n)));
    return leaves;
}

// Every node hash of `mmr`, as the hash file holds them.
std::vector<uint8_t> HashFileOf(const IMMR& mmr)
{
    std::vector<uint8_t> bytes;
    const uint64_t n = mmr.GetNumLeaves();
    // A tree of k leaves has 2k - 1 nodes, and there is one tree per set bit of n. Three leaves
    // give 6 - 2 = 4 nodes, seven give 14 - 3 = 11, and zero leaves skip the loop.
    const uint64_t size = 2 * n - static_cast<uint64_t>(__builtin_popcountll(n));
    for (uint64_t pos = 0; pos < size; ++pos) {
        const mw::Hash hash = mmr.GetHash(mmr::Index::At(pos));
        bytes.insert(bytes.end(), hash.data(), hash.data() + hash.size());
    }
    return bytes;
}

}  // namespace

TEST_F(MwPMMR, FileAndLeaves)
{
    PMMR::Ptr pmmr = Open(0);
    EXPECT_TRUE(std::filesystem::exists(P("O000000.dat")));
    EXPECT_EQ(pmmr->GetNumLeaves(), 0u);
    EXPECT_TRUE(pmmr->Root().IsZero());

    MemMMR mem;
    for (const mmr::Leaf& leaf : Leaves(0, 3)) {
        pmmr->AddLeaf(leaf);
        mem.AddLeaf(leaf);
    }
    EXPECT_EQ(pmmr->GetNumNodes(), 4u);
    EXPECT_EQ(pmmr->Root(), mem.Root());
    EXPECT_EQ(pmmr->GetLeaf(mmr::LeafIndex::At(1)), mem.GetLeaf(mmr::LeafIndex::At(1))) << "held in memory";

    // No leaves are passed and the start equals the current count, so nothing is cut; the three
    // leaves added earlier are what this write must persist.
    Write(pmmr, 1, 3, {});
    EXPECT_EQ(ReadAll(P("O000001.dat")).size(), 128u);
    EXPECT_EQ(ReadAll(P("O000001.dat")), HashFileOf(mem));
    EXPECT_TRUE(ReadAll(P("O000000.dat")).empty());
    // Leaf records: key "O" and the decimal leaf number; value the data as a
    // byte vector, inside the adapter's own length prefix.
    EXPECT_EQ(db->Raw("O2"), StoredValue(Cat({Bytes({3}), LeafData(2)})));
    EXPECT_EQ(db->CountPrefix('O'), 3u);

    PMMR::Ptr reopened = Open(1);
    EXPECT_EQ(reopened->GetNumLeaves(), 3u);
    EXPECT_EQ(reopened->Root(), mem.Root());
    EXPECT_EQ(reopened->GetLeaf(mmr::LeafIndex::At(2)), mem.GetLeaf(mmr::LeafIndex::At(2))) << "read back, hash recomputed";
    // The message gives the node position, not the leaf number: leaf 3 sits at 2 * 3 - 2 = 4.
    EXPECT_EQ(WhatOf<NotFoundException>([&] { reopened->GetLeaf(mmr::LeafIndex::At(3)); }),
              "GetLeaf: Can't get leaf at position 4");
    // Four hashes fill positions 0 to 3, so position 4 is the first one past the end.
    EXPECT_EQ(WhatOf<FileException>([&] { reopened->GetHash(mmr::Index::At(4)); }),
              "Read: Tried to read past end of " + P("O000001.dat"));
}

TEST_F(MwPMMR, BatchWriteBelowTheEnd)
{
    PMMR::Ptr pmmr = Open(0);
    Write(pmmr, 1, 0, Leaves(0, 7));

    // Replace leaves 4.. with different ones.
    MemMMR mem;
    for (const mmr::Leaf& leaf : Leaves(0, 4)) mem.AddLeaf(leaf);
    std::vector<mmr::Leaf> replacement;
    // Both leaves carry the same 9 bytes, which differ from LeafData(4) and LeafData(5) already in
    // length, so an old leaf left in place would change the root.
    for (uint64_t n = 4; n < 6; ++n) replacement.push_back(mmr::Leaf::Create(mmr::LeafIndex::At(n), Pattern(9, 0xF0)));
    for (const mmr::Leaf& leaf : replacement) mem.AddLeaf(leaf);
    // Leaf 4 sits at position 7, so seven old hashes stay; two leaves and their parent follow, ten
    // in all, against eleven before.
    Write(pmmr, 2, 4, replacement);
    EXPECT_EQ(ReadAll(P("O000002.dat")), HashFileOf(mem)) << "old hashes below leaf 4, then the new ones only";
    EXPECT_EQ(pmmr->Root(), mem.Root());
    EXPECT_EQ(ReadAll(P("O000001.dat")).size(), 11u * 32) << "the previous file is untouched";

    // No leaves: the file is cut at the first leaf's position.
    Write(pmmr, 3, 2, {});
    // Leaf 2 would sit at position 3, which leaves the hashes at 0 to 2: two leaves and their
    // parent.
    EXPECT_EQ(ReadAll(P("O000003.dat")).size(), 3u * 32);
    EXPECT_EQ(pmmr->GetNumLeaves(), 2u);

    pmmr->Cleanup(3);
    EXPECT_FALSE(std::filesystem::exists(P("O000000.dat")));
    EXPECT_FALSE(std::filesystem::exists(P("O000002.dat")));
    EXPECT_TRUE(std::filesystem::exists(P("O000003.dat")));
}

TEST_F(MwPMMR, OpenRefusesMissingAndDamagedFiles)
{
    EXPECT_EQ(WhatOf<FileException>([&] { Open(4); }), "Open: " + P("O000004.dat") + " not found");
    // Unlike index 0, which Open creates in an empty directory, a refused index must not leave a
    // new file behind.
    EXPECT_FALSE(std::filesystem::exists(P("O000004.dat")));

    // 3 hashes make a whole MMR (2 leaves); 2 hashes, 5 hashes or a torn
    // hash do not.
    for (size_t bytes : {33, 64, 160, 95}) {
        // Whole MMRs have 0, 1, 3, 4, 7... hashes, so 2 and 5 fall in gaps. 33 and 95 bytes are
        // not multiples of 32; 33 would pass as one hash if the remainder were dropped.
        WriteAll(dir / "O000005.dat", std::vector<uint8_t>(bytes, 1));
        EXPECT_EQ(WhatOf<FileException>([&] { Open(5); }), "Open: Hash file " + P("O000005.dat") + " is damaged")
            << bytes;
    }
    // The filler bytes are not real parent hashes, so this also shows that Open judges the size
    // alone.
    WriteAll(dir / "O000005.dat", std::vector<uint8_t>(96, 1));
    EXPECT_EQ(Open(5)->GetNumLeaves(), 2u);
}

TEST_F(MwPMMR, CacheLayers)
{
    PMMR::Ptr pmmr = Open(0);
    Write(pmmr, 1, 0, Leaves(0, 5));
    auto cache = std::make_shared<PMMRCache>(pmmr);
    for (const mmr::Leaf& leaf : Leaves(5, 4)) cache->AddLeaf(leaf);

    EXPECT_EQ(cache->GetLeaf(mmr::LeafIndex::At(2)).vec(), LeafData(2)) << "from below";
    EXPECT_EQ(cache->GetLeaf(mmr::LeafIndex::At(8)).vec(), LeafData(8));
    try {
        // Leaves 0 to 8 exist across the two layers, so 9 is the first missing one. The cache
        // reports it with std::out_of_range, where PMMR throws NotFoundException.
        cache->GetLeaf(mmr::LeafIndex::At(9));
        ADD_FAILURE() << "no throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Attempting to access non-existent leaf");
    }

    // A rewind below the layer: lower positions still come from the base.
    const mw::Hash hash2 = pmmr->GetHash(mmr::Index::At(2));
    // The base holds five leaves, so this drops all four cached leaves and hides three of the
    // base's until the flush.
    cache->Rewind(2);
    EXPECT_EQ(cache->GetNumLeaves(), 2u);
    EXPECT_EQ(pmmr->GetNumLeaves(), 5u) << "the base is not touched yet";
    EXPECT_EQ(cache->GetHash(mmr::Index::At(2)), hash2);
    EXPECT_EQ(cache->Root(), hash2) << "two leaves: the root is their parent";
    // A flush of no leaves still rewinds the base.
    std::unique_ptr<mw::DBBatch> batch = db->CreateBatch();
    cache->Flush(2, batch);
    EXPECT_EQ(pmmr->GetNumLeaves(), 2u);
    EXPECT_EQ(ReadAll(P("O000002.dat")).size(), 3u * 32);
}

TEST_F(MwPMMR, StacksAgreeWithMemMMR)
{
    // The fixed seed makes every run take the same steps, so a failing step number can be
    // reproduced.
    std::mt19937_64 rng(20240611);
    PMMR::Ptr pmmr = Open(0);
    auto middle = std::make_shared<PMMRCache>(pmmr);
    auto top = std::make_shared<PMMRCache>(middle);
    MemMMR mem;
    uint32_t file_index = 1;
    // Leaf data follows this counter rather than the leaf index, so a leaf appended after a rewind
    // differs from the one it replaces and a stale copy shows up.
    uint64_t tag = 1000;

    for (int step = 0; step < 300; ++step) {
        const int op = static_cast<int>(rng() % 10);
        if (op < 6) {
            const uint64_t n = top->GetNumLeaves();
            const mmr::Leaf leaf = mmr::Leaf::Create(mmr::LeafIndex::At(n), LeafData(tag++));
            top->AddLeaf(leaf);
            mem.AddLeaf(leaf);
        } else if (op < 8) {
            // The target may equal the current count, which makes the rewind a no-op, or be 0,
            // which empties the MMR.
            const uint64_t to = top->GetNumLeaves() == 0 ? 0 : rng() % (top->GetNumLeaves() + 1);
            top->Rewind(to);
            mem.Rewind(to);
        } else if (op < 9) {
            // This moves changes only into the cache below, so no file index or batch is needed.
            top->Flush(0, nullptr);
        } else {
            // The top layer goes first; otherwise its changes would be missing from the file that
            // is compared with `mem`.
            top->Flush(0, nullptr);
            std::unique_ptr<mw::DBBatch> batch = db->CreateBatch();
            middle->Flush(file_index, batch);
            batch->Commit();
            EXPECT_EQ(ReadAll(dir / ("O00000" + std::to_string(file_index) + ".dat")), HashFileOf(mem));
            ++file_index;
            // The file name above is built for a one-digit index. Leaving here keeps it valid, and
            // the last flush below then uses index 10 through Open.
            if (file_index == 10) break;
        }
        ASSERT_EQ(top->GetNumLeaves(), mem.GetNumLeaves()) << "step " << step;
        ASSERT_EQ(top->Root(), mem.Root()) << "step " << step;
        const uint64_t n = mem.GetNumLeaves();
        if (n > 0) {
            const mmr::LeafIndex probe = mmr::LeafIndex::At(rng() % n);
            ASSERT_EQ(top->GetLeaf(probe), mem.GetLeaf(probe)) << "step " << step;
        }
    }
    // A reopened file holds the last flushed state.
    ASSERT_GT(file_index, 1u);
    top->Flush(0, nullptr);
    std::unique_ptr<mw::DBBatch> batch = db->CreateBatch();
    middle->Flush(file_index, batch);
    batch->Commit();
    PMMR::Ptr reopened = Open(file_index);
    EXPECT_EQ(reopened->Root(), mem.Root());
    for (uint64_t n = 0; n < mem.GetNumLeaves(); ++n) {
        EXPECT_EQ(reopened->GetLeaf(mmr::LeafIndex::At(n)), mem.GetLeaf(mmr::LeafIndex::At(n))) << n;
    }
}
