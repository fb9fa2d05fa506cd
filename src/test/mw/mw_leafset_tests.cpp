// Leaf sets (bits, files, layers, refusals and failed flushes), prune lists
// and the compaction operations.
//
// Leaf-set roots are BLAKE3 of the bitmap bytes; the expected digests come
// from `printf '<bytes>' | b3sum`.
#include <mw/common/BitSet.h>
#include <mw/exceptions/FileException.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/MMRUtil.h>
#include <mw/mmr/PruneList.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mw_fault_fs.h"
#include "mw_state_util.h"
#include "mw_test_util.h"

using namespace mw_test;
using Call = FaultyFileSystem::Call;

namespace {

mmr::LeafIndex Leaf(uint64_t n) { return mmr::LeafIndex::At(n); }

// Each test gets a temporary directory of its own, so file numbers can be reused between tests
// without clashing.
class MwLeafSet : public ::testing::Test
{
protected:
    std::string P(const std::string& name) const { return (dir / name).string(); }
    FilePath Dir() const { return FilePath(dir.path()); }

    TempDir dir;
};

// Character i stands for bit i, so the text reads in the same order as the packed bytes: "11110"
// is the start of 0xF0.
std::string Bits(const BitSet& set)
{
    std::string text;
    for (size_t i = 0; i < set.size(); ++i) text += set.test(i) ? '1' : '0';
    return text;
}

// The inverse of Bits(). The text's length fixes the set's size, so trailing zeros matter, and any
// character other than '1' counts as 0.
BitSet FromBits(const std::string& text)
{
    BitSet set(text.size());
    for (size_t i = 0; i < text.size(); ++i) set.set(i, text[i] == '1');
    return set;
}

}  // namespace

TEST_F(MwLeafSet, EmptySetAndBitLayout)
{
    // Must exist before Open(), since the line it looks for is logged while the file is being
    // created.
    LibLogCapture log;
    LeafSet::Ptr set = LeafSet::Open(Dir(), 0);
    EXPECT_TRUE(log.Contains("File " + P("leaf000000.dat") + " does not exist. Creating it now."));
    // A fresh file is only the eight-byte next leaf index, zero here, with no bitmap bytes after
    // it.
    EXPECT_EQ(ReadAll(P("leaf000000.dat")), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(set->GetNextLeafIdx().Get(), 0u);
    // b3sum of no bytes: the root of an empty set is not 32 zero bytes.
    EXPECT_EQ(set->Root().ToHex(), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");

    set->Add(Leaf(0));
    EXPECT_EQ(set->GetByte(0), 0x80);
    EXPECT_EQ(set->GetNextLeafIdx().Get(), 1u);
    EXPECT_EQ(set->Root().ToHex(), "bbe6a9f5a0146a1f4d0381e9b0ed1ac2f1a979ce9d5ad84e46ff0b58f36b5f46");  // 80

    LeafSet::Ptr other = LeafSet::Open(FilePath((dir / "other").string()), 0);
    other->Add(Leaf(9));
    EXPECT_EQ(other->GetByte(0), 0x00);
    // Leaf 9 is bit 1 of byte 1, counted from the top: 0x40. The next leaf index becomes 10
    // although leaves 0 to 8 were never added.
    EXPECT_EQ(other->GetByte(1), 0x40);
    EXPECT_EQ(other->GetNextLeafIdx().Get(), 10u);
    EXPECT_EQ(other->Root().ToHex(), "ce260b2f1c7395512b4e3109f467a11037717b8e111a04bf5d71571c11caf1ca");  // 00 40
    EXPECT_FALSE(other->Contains(Leaf(1000))) << "beyond the file";

    // Removing the highest leaf keeps the next leaf index; a rewind moves it.
    other->Remove(Leaf(9));
    EXPECT_FALSE(other->Contains(Leaf(9)));
    EXPECT_EQ(other->GetNextLeafIdx().Get(), 10u);

    for (uint64_t n : {0, 1, 3, 5, 6, 7}) other->Add(Leaf(n));
    // Keeps leaves 0 to 4 and drops the rest. Of those, 0, 1, 3 were set; the list names the
    // leaves to set again, here 2, giving 11110.
    other->Rewind(5, {Leaf(2)});
    EXPECT_EQ(Bits(other->ToBitSet()), "11110");
    EXPECT_EQ(other->GetByte(0), 0xF0) << "leaves 5 to 9 cleared, 2 set again";
}

TEST_F(MwLeafSet, FlushWritesANewNumberedFile)
{
    LeafSet::Ptr set = LeafSet::Open(Dir(), 0);
    set->Add(Leaf(20));
    set->Flush(1);
    // The next leaf index 21 is 0x15, stored in eight bytes, low byte first. Then comes the
    // bitmap: leaf 20 is bit 4 of byte 2, which is 0x08. The root covers only these three bitmap
    // bytes, not the index.
    EXPECT_EQ(ReadAll(P("leaf000001.dat")), Bytes({0x15, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x08}));
    EXPECT_EQ(ReadAll(P("leaf000000.dat")), std::vector<uint8_t>(8, 0)) << "the previous file is untouched";
    // b3sum of 00 00 08
    EXPECT_EQ(set->Root().ToHex(), "bcc2294dcfffe0a490f4bba065482ef4478a126e16a7b0f802a69c2831ecc22d");

    LeafSet::Ptr reopened = LeafSet::Open(Dir(), 1);
    EXPECT_EQ(reopened->GetNextLeafIdx().Get(), 21u);
    EXPECT_TRUE(reopened->Contains(Leaf(20)));
    EXPECT_EQ(reopened->Root(), set->Root());

    // Cleanup removes the older files down to the first missing one, the
    // oldest first, so that an interrupted cleanup leaves a run the next one
    // finds.
    set->Flush(2);
    set->Flush(3);
    // Makes a gap at 0, so walking down from 2 finds files 2 and 1 and then stops.
    std::filesystem::remove(P("leaf000000.dat"));
    FaultyFileSystem fs;
    {
        // Installed for this block only, so the log holds the calls made by Cleanup and not those
        // of the flushes above.
        ScopedFileSystem installed(fs);
        set->Cleanup(3);
    }
    std::vector<std::string> removals;
    for (const std::string& call : fs.log) {
        // rfind with position 0 is a prefix test: it keeps the removals and skips other logged
        // calls.
        if (call.rfind("remove", 0) == 0) removals.push_back(call);
    }
    EXPECT_EQ(removals, (std::vector<std::string>{"remove leaf000001.dat", "remove leaf000002.dat"}));
    EXPECT_TRUE(std::filesystem::exists(P("leaf000003.dat")));
    EXPECT_FALSE(std::filesystem::exists(P("leaf000002.dat")));
}

TEST_F(MwLeafSet, CacheLayers)
{
    LeafSet::Ptr base = LeafSet::Open(Dir(), 0);
    for (uint64_t n = 0; n < 20; ++n) base->Add(Leaf(n));
    base->Flush(1);

    auto middle = std::make_shared<LeafSetCache>(base);
    auto top = std::make_shared<LeafSetCache>(middle);
    // Leaf 3 is bit 0x10 of byte 0, so 0xFF becomes 0xEF in this layer, while the base keeps 0xFF
    // until the change is flushed all the way down.
    top->Remove(Leaf(3));
    // Leaf 20 is skipped and stays clear; the next leaf index still moves to 22.
    top->Add(Leaf(21));
    EXPECT_EQ(top->GetByte(0), 0xEF) << "changed byte from the layer";
    EXPECT_EQ(top->GetByte(1), 0xFF) << "unchanged byte from the file";
    EXPECT_EQ(base->GetByte(0), 0xFF);
    EXPECT_EQ(top->GetNextLeafIdx().Get(), 22u);

    // A layer flushes into its parent. The number matters once the parent is the file layer, as in
    // the middle's Flush(2) below, which writes leaf000002.dat.
    top->Flush(0);
    EXPECT_EQ(middle->GetByte(0), 0xEF);
    EXPECT_EQ(middle->GetNextLeafIdx().Get(), 22u);
    EXPECT_EQ(base->GetNextLeafIdx().Get(), 20u) << "the file layer learns only at the middle's flush";

    // An undo below the base's end: the top rewinds, the bits above the new
    // end must be gone from the file as well.
    auto undo = std::make_shared<LeafSetCache>(middle);
    // Leaf 3 was removed by the top layer, so it has to be named here to come back. That is why
    // all ten remaining bits are 1 in the end.
    undo->Rewind(10, {Leaf(3)});
    undo->Flush(0);
    middle->Flush(2);
    EXPECT_EQ(base->GetNextLeafIdx().Get(), 10u);
    // Ten leaves give FF C0. The third byte had held leaves 16 to 19 and stays in the file, but
    // must now be zero.
    EXPECT_EQ(ReadAll(P("leaf000002.dat")), Bytes({10, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xC0, 0x00}));
    EXPECT_EQ(Bits(base->ToBitSet()), "1111111111");
    EXPECT_EQ(LeafSet::Open(Dir(), 2)->Root(), base->Root());
}

TEST_F(MwLeafSet, OpenRefusesMissingAndDamagedFiles)
{
    EXPECT_EQ(WhatOf<FileException>([&] { LeafSet::Open(Dir(), 3); }), "Open: " + P("leaf000003.dat") + " not found");
    EXPECT_FALSE(std::filesystem::exists(P("leaf000003.dat"))) << "no empty set passes for a lost checkpoint";

    // The index at the start takes eight bytes, so any file of 1 to 7 bytes cannot even hold that.
    for (size_t size = 1; size < 8; ++size) {
        WriteAll(P("leaf000004.dat"), std::vector<uint8_t>(size, 0));
        EXPECT_EQ(WhatOf<FileException>([&] { LeafSet::Open(Dir(), 4); }),
                  "Open: Leaf set file " + P("leaf000004.dat") + " is damaged")
            << size;
    }
    // A next leaf index past the bitmap: no file of ours looks like that, and
    // believing it would make a rewind walk up to 2^64 bits.
    WriteAll(P("leaf000005.dat"), {0x11, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    // The index says 0x11, or 17 leaves, but two bitmap bytes have room for only 16.
    EXPECT_EQ(WhatOf<FileException>([&] { LeafSet::Open(Dir(), 5); }),
              "Open: Leaf set file " + P("leaf000005.dat") + " is damaged");
    WriteAll(P("leaf000005.dat"), {0x10, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0});
    LeafSet::Ptr longer = LeafSet::Open(Dir(), 5);
    EXPECT_EQ(longer->GetNextLeafIdx().Get(), 16u) << "a bitmap longer than needed is fine";
    // 0x7F has its top bit clear, and in byte 1 that bit is leaf 8. The index of 16 needs two
    // bitmap bytes; the two zero bytes after them are accepted.
    EXPECT_FALSE(longer->Contains(Leaf(8)));
}

TEST_F(MwLeafSet, FailedFlushKeepsTheChangesAndThePreviousFile)
{
    LeafSet::Ptr set = LeafSet::Open(Dir(), 0);
    // 16 leaves fill two bytes. The rounds below change only byte 0, so byte 1 shows whether
    // unchanged data survives a failed flush.
    for (uint64_t n = 0; n < 16; ++n) set->Add(Leaf(n));
    set->Flush(1);
    const std::vector<uint8_t> committed = ReadAll(P("leaf000001.dat"));

    FaultyFileSystem fs;
    ScopedFileSystem installed(fs);
    uint32_t next_index = 2;
    // One round for each kind of file system call that a flush makes, so a failure at any of these
    // steps is covered.
    for (Call call : {Call::COPY, Call::OPEN, Call::WRITE, Call::CLOSE, Call::SYNC, Call::SYNC_DIR, Call::MAP}) {
        SCOPED_TRACE(FaultyFileSystem::Name(call));
        const mmr::LeafIndex removed = Leaf(next_index - 2);  // all in byte 0
        set->Remove(removed);
        // Arms a single failure at the first such call. That Armed() is false afterwards proves
        // the flush really reached it; otherwise the round would test nothing.
        fs.FailAt(call, 1);
        EXPECT_THROW(set->Flush(next_index), FileException);
        EXPECT_FALSE(fs.Armed());
        // Unchanged bytes still come from the previous file, not as zeros.
        EXPECT_EQ(set->GetByte(1), 0xFF);
        EXPECT_FALSE(set->Contains(removed));
        EXPECT_EQ(ReadAll(P("leaf000001.dat")), committed);

        // The same number is tried again with no fault armed. It must succeed and still contain
        // the removal, so a failed flush may neither drop pending changes nor block a retry.
        set->Flush(next_index);
        EXPECT_FALSE(LeafSet::Open(Dir(), next_index)->Contains(removed));
        EXPECT_TRUE(LeafSet::Open(Dir(), next_index)->Contains(Leaf(15)));
        ++next_index;
    }
}

TEST(MwPruneList, ShiftsFromTheFile)
{
    TempDir dir;
    const FilePath path(dir.path());
    PruneList::Ptr empty = PruneList::Open(path, 0);
    // Without a prune file at index 0 the list is simply empty and no position is shifted.
    EXPECT_EQ(empty->GetTotalShift(), 0u);
    EXPECT_EQ(empty->GetShift(mmr::Index::At(100)), 0u);

    WriteAll(dir / "prun000007.dat", {0xA0});
    PruneList::Ptr list = PruneList::Open(path, 7);
    // 0xA0 is binary 1010 0000, so positions 0 and 2 are pruned. Position 1 has one of them before
    // it, and position 3 has both.
    EXPECT_EQ(list->GetTotalShift(), 2u);
    EXPECT_EQ(list->GetShift(mmr::Index::At(1)), 1u);
    EXPECT_EQ(list->GetShift(mmr::Index::At(3)), 2u);
    EXPECT_EQ(list->GetShift(mmr::LeafIndex::At(2)), 2u) << "leaf 2 sits at position 3";

    empty->Commit(1, FromBits("0101"));
    // Commit writes the file and updates the open list as well. The four bits 0101 are padded with
    // zeros to 0101 0000, which is 0x50.
    EXPECT_EQ(ReadAll(dir / "prun000001.dat"), Bytes({0x50}));
    EXPECT_EQ(empty->GetTotalShift(), 2u);
    EXPECT_EQ(PruneList::Open(path, 1)->GetShift(mmr::Index::At(4)), 2u);
}

TEST(MwCompaction, BitSetOperations)
{
    // Leaves: 1 = unspent.
    EXPECT_EQ(Bits(MMRUtil::CalcPrunedParents(FromBits("001"))), "001000");
    // Four leaves sit at positions 0, 1, 3, 4, with parents at 2 and 5 and the top at 6. With all
    // leaves spent, only the highest node of the spent subtree is marked: 6.
    EXPECT_EQ(Bits(MMRUtil::CalcPrunedParents(FromBits("0000"))), "00000010");
    // Leaf 0 is marked itself, at position 0, because its sibling is unspent. Leaves 2 and 3 are
    // both spent, so their parent at position 5 is marked in their place.
    EXPECT_EQ(Bits(MMRUtil::CalcPrunedParents(FromBits("0100"))), "10000100") << "a spent leaf beside an unspent one";

    // Marks the nodes that can be dropped: everything below a fully spent subtree's top, but not
    // the top itself, so position 6 stays clear.
    EXPECT_EQ(Bits(MMRUtil::BuildCompactBitSet(4, FromBits("0000"))), "11111100");
    // Leaf 1 has an unspent sibling and leaf 2 has no sibling yet, so nothing can be dropped
    // although both are spent.
    EXPECT_EQ(Bits(MMRUtil::BuildCompactBitSet(3, FromBits("100"))), "000000");
    EXPECT_EQ(Bits(MMRUtil::BuildCompactBitSet(4, FromBits("00"))), "11000000") << "leaves past the input are unspent";
    EXPECT_EQ(Bits(MMRUtil::BuildCompactBitSet(0, BitSet())), "");

    // Positions 0 and 1 were already dropped by the first set, so they vanish from the result. The
    // second set's bits at positions 2 to 6 remain, renumbered from 0: 11110.
    EXPECT_EQ(Bits(MMRUtil::DiffCompactBitSet(FromBits("1100000"), FromBits("1111110"))), "11110");
}
