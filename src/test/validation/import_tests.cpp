// Importing raw block files: records found among other bytes, impossible
// sizes skipped, children stored before their parents, a truncated end, and
// a shutdown request.

#include <chain.h>
#include <chainparams.h>
#include <clientversion.h>
#include <flatfile.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <random.h>
#include <shutdown.h>
#include <streams.h>
#include <test/log_capture.h>
#include <test/util/chain_fixture.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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

    // Writes the bytes to `path` and opens them for reading.
    FILE* Open(const fs::path& path) const
    {
        std::ofstream(path.string(), std::ios::binary).write(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
        return fsbridge::fopen(path, "rb");
    }

private:
    std::vector<unsigned char> m_bytes;
};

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

TEST(Import, ChildBeforeParentFromAnotherFileIsDropped)
{
    const std::vector<CBlock> blocks = MineChain(2);
    ChainFixture f;
    LoadExternalBlockFile(f.Params(), FileBytes().Record(blocks[1]).Record(blocks[0]).Open(f.DataDir() / "import.dat"));
    Activate();
    EXPECT_EQ(f.Height(), 1);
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

}  // namespace
