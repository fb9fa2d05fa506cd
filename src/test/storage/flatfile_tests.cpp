// Flat file sequences: file names, opening, growth in whole chunks, the
// out-of-space report, syncing and finalizing.

#include <flatfile.h>
#include <streams.h>
#include <test/storage/storage_test_util.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

using namespace storage_test;

namespace {

constexpr size_t MiB = 1048576;

uint64_t SizeOf(const fs::path& path) { return fs::exists(path) ? fs::file_size(path) : 0; }

}  // namespace

TEST(FlatFile, NamesAndPositions)
{
    TempDir dir;
    FlatFileSeq seq(dir.path(), "blk", MiB);
    EXPECT_EQ(seq.FileName(FlatFilePos(0, 0)), dir.path() / "blk00000.dat");
    EXPECT_EQ(seq.FileName(FlatFilePos(42, 7)), dir.path() / "blk00042.dat");
    EXPECT_EQ(seq.FileName(FlatFilePos(123456, 0)), dir.path() / "blk123456.dat");

    EXPECT_THROW(FlatFileSeq(dir.path(), "blk", 0), std::invalid_argument);

    FlatFilePos pos;
    EXPECT_TRUE(pos.IsNull());
    EXPECT_EQ(pos.ToString(), "FlatFilePos(nFile=-1, nPos=0)");
    pos = FlatFilePos(3, 4096);
    EXPECT_FALSE(pos.IsNull());
    EXPECT_EQ(pos.ToString(), "FlatFilePos(nFile=3, nPos=4096)");

    // Stored as two VARINTs (expected bytes from a python3 rendering of the
    // VARINT rule).
    CDataStream ss(SER_DISK, 0);
    ss << pos;
    EXPECT_EQ(HexStr(std::vector<unsigned char>(ss.begin(), ss.end())), "039f00");
    FlatFilePos read;
    ss >> read;
    EXPECT_EQ(read, pos);
    pos.SetNull();
    EXPECT_TRUE(pos.IsNull());
}

TEST(FlatFile, Open)
{
    TempDir dir;
    FlatFileSeq seq(dir.path() / "sub", "rev", MiB);
    {
        LogCapture log;
        EXPECT_EQ(seq.Open(FlatFilePos(), false), nullptr);
        EXPECT_TRUE(log.Lines().empty());
    }
    {
        LogCapture log;
        EXPECT_EQ(seq.Open(FlatFilePos(0, 0), /*read_only=*/true), nullptr);
        EXPECT_TRUE(log.Contains("Unable to open file " + (dir.path() / "sub" / "rev00000.dat").string() + ": No such file or directory\n"));
        EXPECT_FALSE(fs::exists(dir.path() / "sub" / "rev00000.dat"));
    }
    FILE* file = seq.Open(FlatFilePos(0, 0));
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite("0123456789", 1, 10, file), 10u);
    std::fclose(file);

    // Opening at an offset positions the stream there.
    file = seq.Open(FlatFilePos(0, 4), true);
    ASSERT_NE(file, nullptr);
    char c = 0;
    ASSERT_EQ(std::fread(&c, 1, 1, file), 1u);
    EXPECT_EQ(c, '4');
    std::fclose(file);
}

TEST(FlatFile, AllocateGrowsInWholeChunks)
{
    TempDir dir;
    FlatFileSeq seq(dir.path(), "blk", MiB);
    const fs::path path = dir.path() / "blk00000.dat";
    bool out_of_space = true;

    {
        LogCapture log;
        EXPECT_EQ(seq.Allocate(FlatFilePos(0, 0), 1, out_of_space), MiB);
        EXPECT_FALSE(out_of_space);
        EXPECT_TRUE(log.Contains("Pre-allocating up to position 0x100000 in blk00000.dat\n"));
        EXPECT_EQ(SizeOf(path), MiB);
    }
    {
        // Inside the allocated chunk: nothing to do, nothing touched.
        LogCapture log;
        EXPECT_EQ(seq.Allocate(FlatFilePos(0, 1000), 1000, out_of_space), 0u);
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_EQ(SizeOf(path), MiB);
    }
    // Crossing the chunk's end: the file grows to the end of the next chunk.
    EXPECT_EQ(seq.Allocate(FlatFilePos(0, MiB - 576), 1000, out_of_space), MiB + 576);
    EXPECT_EQ(SizeOf(path), 2 * MiB);
    // A record ending exactly at a chunk's end needs no new chunk.
    EXPECT_EQ(seq.Allocate(FlatFilePos(0, 1000), MiB - 1000, out_of_space), 0u);
}

TEST(FlatFile, AllocateReportsLackOfSpace)
{
    TempDir dir;
    FaultyFileOps ops;
    ops.no_space = true;
    FlatFileSeq seq(dir.path(), "blk", MiB);
    bool out_of_space = false;
    LogCapture log;
    FlatFileShortage shortage;
    EXPECT_EQ(seq.Allocate(FlatFilePos(0, 0), 1, out_of_space, &shortage), 0u);
    EXPECT_TRUE(out_of_space);
    EXPECT_FALSE(fs::exists(dir.path() / "blk00000.dat"));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(ops.space_requests, 1);
    // The space needed is the reserve and what the file would grow by (a
    // whole chunk for one byte), the free space what the volume said.
    EXPECT_EQ(shortage.free_bytes, ops.free_when_full);
    EXPECT_EQ(shortage.needed_bytes, FLATFILE_SPACE_RESERVE + MiB);
    // Crossing a chunk's end from within the file: the growth is what
    // remains of the second chunk, and the reserve is the margin: free
    // space of exactly the reserve and growth is enough, a byte less is not.
    shortage = FlatFileShortage{};
    EXPECT_EQ(seq.Allocate(FlatFilePos(0, MiB - 100), 200, out_of_space, &shortage), 0u);
    EXPECT_EQ(shortage.needed_bytes, FLATFILE_SPACE_RESERVE + MiB + 100);
    ops.free_when_full = FLATFILE_SPACE_RESERVE + MiB + 99;
    EXPECT_EQ(seq.Allocate(FlatFilePos(0, MiB - 100), 200, out_of_space), 0u);
    EXPECT_TRUE(out_of_space);
    ops.free_when_full = FLATFILE_SPACE_RESERVE + MiB + 100;
    EXPECT_EQ(seq.Allocate(FlatFilePos(0, MiB - 100), 200, out_of_space), MiB + 100);
    EXPECT_FALSE(out_of_space);
}

TEST(FlatFile, FlushSyncsAndFinalizeTrims)
{
    TempDir dir;
    FlatFileSeq seq(dir.path(), "blk", MiB);
    const fs::path path = dir.path() / "blk00000.dat";
    bool out_of_space;
    ASSERT_EQ(seq.Allocate(FlatFilePos(0, 0), 300, out_of_space), MiB);

    EXPECT_TRUE(seq.Flush(FlatFilePos(0, 300)));
    EXPECT_EQ(SizeOf(path), MiB);
    EXPECT_TRUE(seq.Flush(FlatFilePos(0, 300), /*finalize=*/true));
    EXPECT_EQ(SizeOf(path), 300u);

    FaultyFileOps ops;
    ops.fail_commit = true;
    LogCapture log;
    EXPECT_FALSE(seq.Flush(FlatFilePos(0, 300)));
    EXPECT_TRUE(log.Contains("ERROR: Flush: failed to commit file 0\n"));
}
