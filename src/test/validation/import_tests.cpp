// Importing raw block files: records found among other bytes, impossible
// sizes skipped, children stored before their parents, a truncated end, a
// shutdown request, the end of a reindex, and the records a start finds past
// the block index.

#include <chain.h>
#include <chainparams.h>
#include <clientversion.h>
#include <consensus/consensus.h>
#include <flatfile.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <random.h>
#include <shutdown.h>
#include <streams.h>
#include <test/log_capture.h>
#include <test/storage/storage_test_util.h>
#include <test/util/chain_fixture.h>
#include <tinyformat.h>
#include <txdb.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using test::ChainFixture;

// The blocks 1 to `count` of a chain that a first node mined.
std::vector<CBlock> MineChain(int count)
{
    ChainFixture f;
    f.MineBlocks(count);
    std::vector<CBlock> blocks;
    LOCK(cs_main);
    for (int height = 1; height <= count; ++height) {
        CBlock block;
        EXPECT_TRUE(ReadBlockFromDisk(block, ChainActive()[height], Params().GetConsensus()));
        blocks.push_back(block);
    }
    return blocks;
}

// The bytes of a block file: records, and whatever lies between them.
class FileBytes
{
public:
    FileBytes& Record(const CBlock& block, std::optional<uint32_t> size = std::nullopt)
    {
        CDataStream payload(SER_DISK, CLIENT_VERSION);
        payload << block;
        return Header(size.value_or(payload.size())).Raw(payload.begin(), payload.end());
    }
    FileBytes& Header(uint32_t size)
    {
        const auto& magic = Params().MessageStart();
        m_bytes.insert(m_bytes.end(), magic, magic + 4);
        for (int i = 0; i < 4; ++i) m_bytes.push_back((size >> (8 * i)) & 0xff);
        return *this;
    }
    template <typename It>
    FileBytes& Raw(It begin, It end)
    {
        m_bytes.insert(m_bytes.end(), begin, end);
        return *this;
    }
    FileBytes& Garbage(size_t count)
    {
        const std::vector<unsigned char> random = FastRandomContext().randbytes(count);
        return Raw(random.begin(), random.end());
    }
    FileBytes& Truncate(size_t count)
    {
        m_bytes.resize(m_bytes.size() - count);
        return *this;
    }

    const std::vector<unsigned char>& Bytes() const { return m_bytes; }

    // Writes the bytes to `path` and opens them for reading.
    FILE* Open(const fs::path& path) const
    {
        std::ofstream(path.string(), std::ios::binary).write(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
        return fsbridge::fopen(path, "rb");
    }

private:
    std::vector<unsigned char> m_bytes;
};

// Writes `bytes` into the file `path` (made when missing) at `offset`.
void WriteAt(const fs::path& path, long offset, const std::vector<unsigned char>& bytes)
{
    FILE* file = fsbridge::fopen(path, "rb+");
    if (!file) file = fsbridge::fopen(path, "wb+");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, offset, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
}

// Where the index ends block file 0.
unsigned int RecordedEnd() { return WITH_LOCK(cs_LastBlockFile, return vinfoBlockFile.at(0).nSize); }

void Activate()
{
    BlockValidationState state;
    ASSERT_TRUE(ActivateBestChain(state, Params()));
}

TEST(Import, RecordsAmongOtherBytes)
{
    const std::vector<CBlock> blocks = MineChain(4);
    ChainFixture f;
    FileBytes file;
    file.Garbage(100);
    for (const CBlock& block : blocks) {
        // A lone message-start byte and random bytes between records.
        const unsigned char first = Params().MessageStart()[0];
        file.Record(block).Raw(&first, &first + 1).Garbage(37);
    }
    LogCapture log;
    LoadExternalBlockFile(f.Params(), file.Open(f.DataDir() / "import.dat"));
    Activate();
    EXPECT_EQ(f.Tip()->GetBlockHash(), blocks.back().GetHash());
    bool summary = false;
    for (const std::string& line : log.Lines()) {
        if (line.rfind("Loaded 4 blocks from external file in ", 0) == 0) summary = true;
    }
    EXPECT_TRUE(summary);
}

TEST(Import, ImpossibleSizesAreSkipped)
{
    const std::vector<CBlock> blocks = MineChain(1);
    ChainFixture f;
    FileBytes file;
    // Sizes of 79 and one more than the largest block: the search goes on
    // one byte after their message start and finds the real record.
    file.Header(79).Header(MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE + 1).Record(blocks[0]);
    LoadExternalBlockFile(f.Params(), file.Open(f.DataDir() / "import.dat"));
    Activate();
    EXPECT_EQ(f.Height(), 1);
}

TEST(Import, ChildBeforeParentDuringAReindex)
{
    const std::vector<CBlock> blocks = MineChain(2);
    ChainFixture f;
    LogInstance().EnableCategory(BCLog::REINDEX);
    LogCapture log;
    // The node's own block file 1, as a reindex reads it.
    FlatFilePos pos(1, 0);
    LoadExternalBlockFile(f.Params(), FileBytes().Record(blocks[1]).Record(blocks[0]).Open(BlockFileSeq().FileName(pos)), &pos);
    LogInstance().DisableCategory(BCLog::REINDEX);
    Activate();
    EXPECT_EQ(f.Height(), 2);
    bool out_of_order = false, processed = false;
    for (const std::string& line : log.Lines()) {
        if (line.find("Out of order block " + blocks[1].GetHash().ToString()) != std::string::npos) out_of_order = true;
        if (line.find("Processing out of order child " + blocks[1].GetHash().ToString()) != std::string::npos) processed = true;
    }
    EXPECT_TRUE(out_of_order);
    EXPECT_TRUE(processed);
}

// In an outside file as in the node's own: a block met before its parent
// waits for it, also for a parent in a later file.
TEST(Import, ChildBeforeParentFromAnotherFileWaitsForIt)
{
    const std::vector<CBlock> blocks = MineChain(3);
    ChainFixture f;
    LogInstance().EnableCategory(BCLog::REINDEX);
    LogCapture log;
    LoadExternalBlockFile(f.Params(), FileBytes().Record(blocks[2]).Record(blocks[1]).Open(f.DataDir() / "first.dat"));
    LoadExternalBlockFile(f.Params(), FileBytes().Record(blocks[0]).Open(f.DataDir() / "second.dat"));
    LogInstance().DisableCategory(BCLog::REINDEX);
    Activate();
    EXPECT_EQ(f.Height(), 3);
    for (int i : {1, 2}) {
        EXPECT_TRUE(log.Contains("LoadExternalBlockFile: Processing out of order child " +
                                 blocks[i].GetHash().ToString() + " of " + blocks[i - 1].GetHash().ToString() + "\n"));
    }
}

// A copy of `block` with other bytes under the same hash: one byte of its
// coinbase's witness changed.
CBlock OtherCopy(const CBlock& block)
{
    CBlock copy = block;
    CMutableTransaction coinbase(*copy.vtx[0]);
    EXPECT_FALSE(coinbase.vin[0].scriptWitness.stack.empty());
    coinbase.vin[0].scriptWitness.stack[0][0] ^= 1;
    copy.vtx[0] = MakeTransactionRef(std::move(coinbase));
    EXPECT_EQ(copy.GetHash(), block.GetHash());
    return copy;
}

std::vector<FlatFilePos> CopiesOf(const uint256& hash)
{
    LOCK(cs_main);
    return g_chainman.m_blockman.m_copies.Of(hash);
}

// A reindex meets a further copy of a stored block, with other bytes: it is
// recorded in its file as any stored block (a connection may come to take
// it, and write its undo data there) and noted once, however often the file
// is read; a copy with the bytes held is not. Once the block is connected
// its copies are forgotten.
TEST(Import, AFurtherCopyIsRecordedInItsFileAndNoted)
{
    const std::vector<CBlock> blocks = MineChain(2);
    const CBlock copy = OtherCopy(blocks[1]);
    ChainFixture f;
    const uint256 hash = blocks[1].GetHash();
    FlatFilePos one(1, 0), two(2, 0);
    LoadExternalBlockFile(f.Params(), FileBytes().Record(blocks[0]).Record(blocks[1]).Open(BlockFileSeq().FileName(one)),
                          &one);
    const FileBytes file_two = FileBytes().Record(blocks[1]).Record(copy);
    for (int read = 0; read < 2; ++read) {
        two.nPos = 0;
        LoadExternalBlockFile(f.Params(), file_two.Open(BlockFileSeq().FileName(two)), &two);
        // The copy's payload starts past the identical block's record and
        // its own header.
        const unsigned int at = 8 + ::GetSerializeSize(blocks[1], CLIENT_VERSION) + 8;
        EXPECT_EQ(CopiesOf(hash), std::vector<FlatFilePos>{FlatFilePos(2, at)});
        LOCK(cs_LastBlockFile);
        ASSERT_EQ(vinfoBlockFile.size(), 3u);
        EXPECT_EQ(vinfoBlockFile[2].nBlocks, 1u);
        EXPECT_GE(vinfoBlockFile[2].nSize, at + ::GetSerializeSize(copy, CLIENT_VERSION));
    }
    Activate();
    EXPECT_EQ(f.Height(), 2);
    EXPECT_TRUE(CopiesOf(hash).empty());
}

// From an outside file a further copy is written to the block files first;
// a copy whose bytes are held already is written nowhere.
TEST(Import, AFurtherCopyFromAnOutsideFileIsWrittenAndNoted)
{
    const std::vector<CBlock> blocks = MineChain(2);
    const CBlock copy = OtherCopy(blocks[1]);
    ChainFixture f;
    LoadExternalBlockFile(f.Params(), FileBytes()
                                          .Record(blocks[0])
                                          .Record(blocks[1])
                                          .Record(blocks[1])
                                          .Record(copy)
                                          .Record(copy)
                                          .Open(f.DataDir() / "import.dat"));
    const std::vector<FlatFilePos> copies = CopiesOf(blocks[1].GetHash());
    ASSERT_EQ(copies.size(), 1u);
    CBlock read;
    ASSERT_TRUE(ReadBlockFromDisk(read, copies[0], f.Params().GetConsensus()));
    EXPECT_EQ(SerializeHash(read), SerializeHash(copy));
    // The genesis block, the two blocks and the one copy.
    EXPECT_EQ(WITH_LOCK(cs_LastBlockFile, return vinfoBlockFile[0].nBlocks), 4u);
    Activate();
    EXPECT_EQ(f.Height(), 2);
}

TEST(Import, KnownGenesisIsNotCounted)
{
    const std::vector<CBlock> blocks = MineChain(1);
    ChainFixture f;
    LogCapture log;
    LoadExternalBlockFile(f.Params(),
                          FileBytes().Record(f.Params().GenesisBlock()).Record(blocks[0]).Open(f.DataDir() / "import.dat"));
    Activate();
    EXPECT_EQ(f.Height(), 1);
    bool summary = false;
    for (const std::string& line : log.Lines()) {
        if (line.rfind("Loaded 1 blocks from external file", 0) == 0) summary = true;
    }
    EXPECT_TRUE(summary);
}

TEST(Import, TruncatedLastBlock)
{
    const std::vector<CBlock> blocks = MineChain(2);
    ChainFixture f;
    LogCapture log;
    LoadExternalBlockFile(f.Params(), FileBytes().Record(blocks[0]).Record(blocks[1]).Truncate(50).Open(f.DataDir() / "import.dat"));
    Activate();
    EXPECT_EQ(f.Height(), 1);
    int errors = 0;
    for (const std::string& line : log.Lines()) {
        if (line.rfind("LoadExternalBlockFile: Deserialize or I/O error - ", 0) == 0) ++errors;
    }
    EXPECT_EQ(errors, 1);
}

TEST(Import, ShutdownEndsTheScan)
{
    const std::vector<CBlock> blocks = MineChain(1);
    ChainFixture f;
    LogCapture log;
    StartShutdown();
    LoadExternalBlockFile(f.Params(), FileBytes().Record(blocks[0]).Open(f.DataDir() / "import.dat"));
    AbortShutdown();
    EXPECT_EQ(f.Height(), 0);
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("Loaded "), std::string::npos) << line;
    }
}

// A reindex ends, its marker erased and "Reindexing finished" logged, only
// once the rebuilt index is on disk: the block files synced, then the index
// written. Should that write fail, the marker stays, and the next start
// reads the block files again rather than trust an index never written.
TEST(Import, AReindexEndsOnlyOnceItsIndexIsOnDisk)
{
    const std::vector<CBlock> blocks = MineChain(2);
    ChainFixture f;
    ASSERT_TRUE(pblocktree->WriteReindexing(true));
    fReindex = true;
    FlatFilePos pos(1, 0);
    LoadExternalBlockFile(f.Params(), FileBytes().Record(blocks[0]).Record(blocks[1]).Open(BlockFileSeq().FileName(pos)),
                          &pos);
    const auto marked = [] {
        bool reindexing = false;
        pblocktree->ReadReindexing(reindexing);
        return reindexing;
    };
    // What reaches the disk, in order.
    std::vector<std::string> order;
    bool fail_index_write = true;
    pblocktree->TEST_SetWriteObserver([&](const leveldb::WriteBatch& batch, bool) {
        const std::string ops = storage_test::Describe(storage_test::BatchOps(batch));
        if (ops == "-R") {
            order.push_back("marker erased");
            return;
        }
        order.push_back("index");
        if (fail_index_write) throw dbwrapper_error("injected write failure");
    });

    {
        storage_test::FatalErrorCapture fatal;
        LogCapture log;
        EXPECT_FALSE(FinishReindex(f.Params()));
        EXPECT_TRUE(marked());
        EXPECT_FALSE(log.Contains("Reindexing finished\n"));
        EXPECT_EQ(order, std::vector<std::string>{"index"});
    }

    order.clear();
    fail_index_write = false;
    {
        storage_test::FaultyFileOps ops;
        LogCapture log;
        EXPECT_TRUE(FinishReindex(f.Params()));
        EXPECT_FALSE(marked());
        EXPECT_TRUE(log.Contains("Reindexing finished\n"));
        // The files the reindex stored its blocks from, synced first.
        std::vector<std::string> synced_then_written = ops.commits;
        synced_then_written.insert(synced_then_written.end(), order.begin(), order.end());
        EXPECT_EQ(synced_then_written, (std::vector<std::string>{"blk00001.dat", "rev00001.dat", "index", "marker erased"}));
    }
    pblocktree->TEST_SetWriteObserver(nullptr);
    Activate();
    EXPECT_EQ(f.Height(), 2);
}

// Records past the block index begin where the index ends a file: what
// lies there is a record when it starts with this network's message start
// and a size a block can have. Later files on disk are looked at from their
// first byte, up to the first number missing.
TEST(Import, RecordsPastTheIndexAreFoundByTheirHeader)
{
    const std::vector<CBlock> blocks = MineChain(1);
    ChainFixture f;
    const auto& magic = f.Params().MessageStart();
    const unsigned int end = RecordedEnd();
    const fs::path file0 = BlockFileSeq().FileName(FlatFilePos(0, 0));
    std::vector<unsigned char> other_magic(magic, magic + 4);
    other_magic[0] ^= 0xff;
    struct Case {
        const char* what;
        FileBytes bytes;
        bool found;
    };
    const std::vector<Case> cases = {
        {"the zeros of the file's unused chunk", FileBytes(), false},
        {"a block's record", FileBytes().Record(blocks[0]), true},
        {"a record header of a header's size", FileBytes().Header(80), true},
        {"a record header of the largest block's size", FileBytes().Header(MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE), true},
        {"a size below a header's", FileBytes().Header(79), false},
        {"a size above the largest block's", FileBytes().Header(MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE + 1), false},
        {"another network's message start",
         FileBytes().Raw(other_magic.begin(), other_magic.end()).Raw(other_magic.begin(), other_magic.end()), false},
    };
    for (const Case& c : cases) {
        WriteAt(file0, end, std::vector<unsigned char>(512, 0));
        WriteAt(file0, end, c.bytes.Bytes());
        const std::vector<FlatFilePos> found = FindBlockRecordsPastIndex(magic);
        EXPECT_EQ(found, c.found ? std::vector<FlatFilePos>{FlatFilePos(0, end)} : std::vector<FlatFilePos>{}) << c.what;
    }

    WriteAt(file0, end, std::vector<unsigned char>(512, 0));
    // Later files: one with a record, one without (passed), one with a
    // record again; after a missing number nothing more is looked at.
    WriteAt(BlockFileSeq().FileName(FlatFilePos(1, 0)), 0, FileBytes().Record(blocks[0]).Bytes());
    WriteAt(BlockFileSeq().FileName(FlatFilePos(2, 0)), 0, std::vector<unsigned char>(100, 0));
    WriteAt(BlockFileSeq().FileName(FlatFilePos(3, 0)), 0, FileBytes().Header(80).Bytes());
    WriteAt(BlockFileSeq().FileName(FlatFilePos(5, 0)), 0, FileBytes().Header(80).Bytes());
    EXPECT_EQ(FindBlockRecordsPastIndex(magic), (std::vector<FlatFilePos>{FlatFilePos(1, 0), FlatFilePos(3, 0)}));

    // A file that ends where the index ends it holds nothing past it.
    ASSERT_EQ(truncate(file0.string().c_str(), end), 0);
    EXPECT_EQ(FindBlockRecordsPastIndex(magic), (std::vector<FlatFilePos>{FlatFilePos(1, 0), FlatFilePos(3, 0)}));
    for (int n : {1, 2, 3, 5}) fs::remove(BlockFileSeq().FileName(FlatFilePos(n, 0)));
}

// Blocks stored past the end the index gives their file (the index lost
// their records, or was not written after them): a start reads them before
// it connects the best chain, and comes up on them; until then no new block
// is stored over them. The next block goes after them.
TEST(Import, RecordsPastTheIndexAreReadAtStartUp)
{
    const std::vector<CBlock> blocks = MineChain(3);
    ChainFixture f;
    const unsigned int end = RecordedEnd();
    FileBytes records;
    for (const CBlock& block : blocks) records.Record(block);
    WriteAt(BlockFileSeq().FileName(FlatFilePos(0, 0)), end, records.Bytes());

    // Noted, they keep new blocks out.
    NoteBlockRecordsPastIndex({FlatFilePos(0, end)});
    {
        LogCapture log;
        const CBlock block = f.MakeBlock();
        EXPECT_FALSE(f.Submit(block).IsValid());
        EXPECT_TRUE(log.Contains("ERROR: SaveBlockToDisk: block " + block.GetHash().ToString() +
                                 " is not stored while the block records past the block index are being read\n"));
    }
    ForgetBlockRecordsPastIndex();

    LogCapture log;
    f.Restart();
    EXPECT_EQ(f.Height(), 3);
    EXPECT_TRUE(log.Contains(strprintf("Block file blk00000.dat holds block records past byte %u, where the block "
                                       "index ends it: blocks stored after the index was last written, or whose "
                                       "records the index lost\n",
                                       end)));
    EXPECT_TRUE(BlockRecordsPastIndex().empty());
    EXPECT_EQ(WITH_LOCK(cs_main, return LookupBlockIndex(blocks[0].GetHash())->GetBlockPos()), FlatFilePos(0, end + 8));
    // As after a reindex, the file's end is counted from the payload of its
    // last record read, the header's bytes once more.
    const unsigned int read_end = RecordedEnd();
    EXPECT_EQ(read_end, end + records.Bytes().size() + 8);

    f.MineBlocks(1);
    EXPECT_EQ(WITH_LOCK(cs_main, return f.Tip()->GetBlockPos()), FlatFilePos(0, read_end + 8));
    f.Restart();
    EXPECT_EQ(f.Height(), 4);
}

}  // namespace
