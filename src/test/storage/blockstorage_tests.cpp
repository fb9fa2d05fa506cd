// Block and undo files: the record framing, reading back (checked, raw and
// by index entry), moving on to the next file, finalizing, the checksum of
// undo data, and the fatal errors of a full disk or a failed write.

#include <chain.h>
#include <consensus/merkle.h>
#include <consensus/validation.h>
#include <hash.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <test/consensus/consensus_test_util.h>
#include <clientversion.h>
#include <streams.h>
#include <test/file_util.h>
#include <test/storage/storage_test_util.h>
#include <txmempool.h>
#include <undo.h>
#include <util/strencodings.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

using namespace storage_test;

namespace {

// A block on top of `prev` with `n_tx` transactions (a coinbase and n_tx - 1
// others), whose proof of work passes or, with `valid_pow` false, fails.
CBlock MakeBlock(const uint256& prev, int n_tx, bool valid_pow = true)
{
    CBlock block;
    block.nVersion = 4;
    block.hashPrevBlock = prev;
    block.nTime = 1700000000;
    block.nBits = 0x207fffff;
    for (int i = 0; i < n_tx; ++i) {
        CMutableTransaction tx;
        if (i == 0) {
            tx.vin.emplace_back(COutPoint(), CScript() << 1 << OP_0);
        } else {
            tx.vin.push_back(consensus_test::MakeTxIn(static_cast<uint8_t>(i), i));
        }
        tx.vout.push_back(consensus_test::MakeTxOut(50 + i));
        tx.vout.push_back(CTxOut(i, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, i & 0xff)
                                               << OP_EQUALVERIFY << OP_CHECKSIG));
        block.vtx.push_back(MakeTransactionRef(std::move(tx)));
    }
    block.hashMerkleRoot = BlockMerkleRoot(block);
    const Consensus::Params& params = Params().GetConsensus();
    while (CheckProofOfWork(block.GetPoWHash(), block.nBits, params) != valid_pow) ++block.nNonce;
    return block;
}

std::vector<unsigned char> SerBlock(const CBlock& block)
{
    CDataStream ss(SER_DISK, CLIENT_VERSION);
    ss << block;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

// The regtest message start, as the network's constant gives it.
const std::vector<unsigned char> REGTEST_MAGIC{0xc1, 0x97, 0xb3, 0x81};

class BlockStorageTest : public ::testing::Test
{
protected:
    ScopedDataDir datadir;
    consensus_test::IndexChain chain;
    // A chain state without databases: where a block file is left depends
    // on the active chain's tip.
    CTxMemPool mempool;

    void SetUp() override
    {
        Reset();
        LOCK(cs_main);
        g_chainman.InitializeChainstate(mempool);
    }
    void TearDown() override
    {
        Reset();
        LOCK(cs_main);
        ChainActive().SetTip(nullptr);
        g_chainman.Reset();
        fPruneMode = false;
    }

    static void Reset()
    {
        LOCK2(cs_main, cs_LastBlockFile);
        vinfoBlockFile.clear();
        nLastBlockFile = 0;
        setDirtyFileInfo.clear();
        fCheckForPruning = false;
        setDirtyBlockIndex.clear();
    }

    fs::path BlocksDir() const { return datadir.path() / "regtest" / "blocks"; }

    FlatFilePos Save(const CBlock& block, int height, const FlatFilePos* dbp = nullptr)
    {
        LOCK(cs_main);
        return SaveBlockToDisk(block, height, Params(), dbp);
    }

    // An entry for a block stored at `pos`, on top of a parent entry.
    CBlockIndex* IndexFor(const CBlock& block, const FlatFilePos& pos, int height)
    {
        CBlockIndex* parent = chain.entries.empty() ? chain.Add(nullptr, 1) : &chain.entries.back();
        while (parent->nHeight + 1 < height) parent = chain.Add(parent, 1);
        CBlockIndex* entry = chain.Add(parent, block.nTime);
        chain.hashes.back() = block.GetHash();
        entry->nStatus = BLOCK_VALID_TRANSACTIONS | BLOCK_HAVE_DATA;
        entry->nFile = pos.nFile;
        entry->nDataPos = pos.nPos;
        return entry;
    }

    static CBlockFileInfo Info(size_t n)
    {
        LOCK(cs_LastBlockFile);
        return vinfoBlockFile.at(n);
    }

    // Writes undo data for `entry`, which must fail with an error and leave
    // the entry without undo data; returns the state.
    static BlockValidationState FailedUndoWrite(CBlockIndex* entry)
    {
        CBlockUndo undo;
        BlockValidationState state;
        LOCK(cs_main);
        EXPECT_FALSE(WriteUndoDataForBlock(undo, state, entry, Params()));
        EXPECT_TRUE(state.IsError());
        EXPECT_FALSE(entry->nStatus & BLOCK_HAVE_UNDO);
        return state;
    }
};

}  // namespace

TEST_F(BlockStorageTest, BlocksAreFramedAndReadBack)
{
    const CBlock genesis = Params().GenesisBlock();
    const CBlock block = MakeBlock(genesis.GetHash(), 20);

    const FlatFilePos pos0 = Save(genesis, 0);
    const FlatFilePos pos1 = Save(block, 1);
    const std::vector<unsigned char> ser0 = SerBlock(genesis);
    const std::vector<unsigned char> ser1 = SerBlock(block);
    EXPECT_EQ(pos0, FlatFilePos(0, 8));
    EXPECT_EQ(pos1, FlatFilePos(0, 8 + ser0.size() + 8));

    // The file: message start, little-endian size, payload; then the next
    // record at once; then the preallocated tail of the first chunk.
    const std::vector<unsigned char> file = test_files::ReadBytes(BlocksDir() / "blk00000.dat");
    ASSERT_EQ(file.size(), BLOCKFILE_CHUNK_SIZE);
    EXPECT_EQ(std::vector<unsigned char>(file.begin(), file.begin() + 4), REGTEST_MAGIC);
    EXPECT_EQ(ReadLE32(file.data() + 4), ser0.size());
    EXPECT_EQ(std::vector<unsigned char>(file.begin() + 8, file.begin() + 8 + ser0.size()), ser0);
    EXPECT_EQ(std::vector<unsigned char>(file.begin() + pos1.nPos - 8, file.begin() + pos1.nPos - 4), REGTEST_MAGIC);
    EXPECT_EQ(ReadLE32(file.data() + pos1.nPos - 4), ser1.size());

    const CBlockFileInfo info = Info(0);
    EXPECT_EQ(info.nBlocks, 2u);
    EXPECT_EQ(info.nSize, 16 + ser0.size() + ser1.size());
    EXPECT_EQ(info.nHeightLast, 1u);
    EXPECT_EQ(WITH_LOCK(cs_LastBlockFile, return setDirtyFileInfo), std::set<int>{0});
    EXPECT_EQ(CalculateCurrentUsage(), info.nSize);

    CBlock read;
    ASSERT_TRUE(ReadBlockFromDisk(read, pos1, Params().GetConsensus()));
    EXPECT_EQ(read.GetHash(), block.GetHash());
    EXPECT_EQ(SerBlock(read), ser1);

    std::vector<uint8_t> raw;
    ASSERT_TRUE(ReadRawBlockFromDisk(raw, pos0, Params().MessageStart()));
    EXPECT_EQ(raw, ser0);

    // Through index entries: the hash must match the entry.
    CBlockIndex* entry = IndexFor(block, pos1, 1);
    ASSERT_TRUE(ReadBlockFromDisk(read, entry, Params().GetConsensus()));
    ASSERT_TRUE(ReadRawBlockFromDisk(raw, entry, Params().MessageStart()));
    EXPECT_EQ(raw, ser1);
    entry->nDataPos = pos0.nPos;
    LogCapture log;
    EXPECT_FALSE(ReadBlockFromDisk(read, entry, Params().GetConsensus()));
    EXPECT_TRUE(log.Contains("ERROR: ReadBlockFromDisk(CBlock&, CBlockIndex*): GetHash() doesn't match index for " +
                             entry->ToString() + " at FlatFilePos(nFile=0, nPos=8)\n"));
}

TEST_F(BlockStorageTest, ReadersFailWithOneErrorLine)
{
    const CBlock bad_pow = MakeBlock(uint256::ONE, 3, /*valid_pow=*/false);
    const FlatFilePos pos = Save(bad_pow, 1);
    const auto& consensus = Params().GetConsensus();
    CBlock read;

    struct Case {
        const char* name;
        std::function<bool()> read;
        std::vector<std::string> lines;
    };
    CBlockIndex no_data;
    const std::vector<Case> cases{
        {"proof of work", [&] { return ReadBlockFromDisk(read, pos, consensus); },
         {"ERROR: ReadBlockFromDisk: Errors in block header at FlatFilePos(nFile=0, nPos=8)\n"}},
        {"no data", [&] { return ReadBlockFromDisk(read, &no_data, consensus); },
         {"ERROR: ReadBlockFromDisk: OpenBlockFile failed for FlatFilePos(nFile=-1, nPos=0)\n"}},
        {"missing file", [&] { return ReadBlockFromDisk(read, FlatFilePos(7, 8), consensus); },
         {"Unable to open file " + (BlocksDir() / "blk00007.dat").string() + ": No such file or directory\n",
          "ERROR: ReadBlockFromDisk: OpenBlockFile failed for FlatFilePos(nFile=7, nPos=8)\n"}},
        {"end of file", [&] { return ReadBlockFromDisk(read, FlatFilePos(0, BLOCKFILE_CHUNK_SIZE - 10), consensus); },
         {"ERROR: ReadBlockFromDisk: Deserialize or I/O error - CAutoFile::read: end of file: iostream error at "
          "FlatFilePos(nFile=0, nPos=16777206)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(c.read());
        EXPECT_EQ(log.Lines(), c.lines);
    }
}

TEST_F(BlockStorageTest, RawReadsCheckMagicAndSize)
{
    // Hand-made records in file 1: a size of exactly MAX_SIZE, then one byte
    // more (the payload bytes are a sparse hole).
    const fs::path path = BlocksDir() / "blk00001.dat";
    auto make = [&](uint32_t size, const std::vector<unsigned char>& magic) {
        FILE* file = fsbridge::fopen(path, "wb");
        ASSERT_NE(file, nullptr);
        unsigned char header[8];
        std::copy(magic.begin(), magic.end(), header);
        WriteLE32(header + 4, size);
        ASSERT_EQ(std::fwrite(header, 1, 8, file), 8u);
        ASSERT_EQ(ftruncate(fileno(file), 8 + static_cast<off_t>(size)), 0);
        std::fclose(file);
    };
    std::vector<uint8_t> raw;
    const FlatFilePos pos(1, 8);

    fs::create_directories(BlocksDir());
    make(33554432, REGTEST_MAGIC);
    ASSERT_TRUE(ReadRawBlockFromDisk(raw, pos, Params().MessageStart()));
    EXPECT_EQ(raw.size(), 33554432u);

    make(33554433, REGTEST_MAGIC);
    {
        LogCapture log;
        EXPECT_FALSE(ReadRawBlockFromDisk(raw, pos, Params().MessageStart()));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR: ReadRawBlockFromDisk: Block data is larger than maximum "
                                                        "deserialization size for FlatFilePos(nFile=1, nPos=8): "
                                                        "33554433 versus 33554432\n"});
    }

    make(16, {0xfa, 0xbf, 0xb5, 0xda});
    {
        LogCapture log;
        EXPECT_FALSE(ReadRawBlockFromDisk(raw, pos, Params().MessageStart()));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR: ReadRawBlockFromDisk: Block magic mismatch for "
                                                        "FlatFilePos(nFile=1, nPos=8): fabfb5da versus expected "
                                                        "c197b381\n"});
    }

    // A size field that promises more than the file holds.
    make(100, REGTEST_MAGIC);
    ASSERT_EQ(truncate(path.string().c_str(), 50), 0);
    {
        LogCapture log;
        EXPECT_FALSE(ReadRawBlockFromDisk(raw, pos, Params().MessageStart()));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR: ReadRawBlockFromDisk: Read from block file failed: "
                                                        "CAutoFile::read: end of file: iostream error for FlatFilePos(nFile=1, "
                                                        "nPos=8)\n"});
    }
}

TEST_F(BlockStorageTest, AFileIsLeftWhenTheNextRecordWouldReachTheLimit)
{
    const CBlock block = MakeBlock(uint256::ONE, 2);
    const unsigned int record = SerBlock(block).size() + 8;

    // Ending one byte short of the limit: the record stays in file 0. The
    // offset lies in the last chunk already counted, so nothing is allocated.
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.resize(1);
        vinfoBlockFile[0].nSize = MAX_BLOCKFILE_SIZE - record - 1;
    }
    FlatFilePos pos = Save(block, 5);
    EXPECT_EQ(pos, FlatFilePos(0, MAX_BLOCKFILE_SIZE - record - 1 + 8));
    EXPECT_EQ(Info(0).nSize, MAX_BLOCKFILE_SIZE - 1);
    CBlock read;
    ASSERT_TRUE(ReadBlockFromDisk(read, pos, Params().GetConsensus()));

    // Reaching the limit exactly: on to file 1, and file 0 is cut to its
    // used size. The chain has no tip, so its undo file waits.
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile[0].nSize = MAX_BLOCKFILE_SIZE - record;
    }
    LogCapture log;
    pos = Save(block, 6);
    EXPECT_EQ(pos, FlatFilePos(1, 8));
    EXPECT_TRUE(log.Contains("Leaving block file 0: " + Info(0).ToString() + "\n"));
    EXPECT_EQ(WITH_LOCK(cs_LastBlockFile, return nLastBlockFile), 1);
    EXPECT_EQ(fs::file_size(BlocksDir() / "blk00000.dat"), MAX_BLOCKFILE_SIZE - record);
    EXPECT_FALSE(fs::exists(BlocksDir() / "rev00000.dat"));
    EXPECT_EQ(fs::file_size(BlocksDir() / "blk00001.dat"), BLOCKFILE_CHUNK_SIZE);
    ASSERT_TRUE(ReadBlockFromDisk(read, pos, Params().GetConsensus()));
    EXPECT_EQ(Info(1).nBlocks, 1u);
}

TEST_F(BlockStorageTest, UndoFileIsFinalizedWithItsBlockFileOnceItHasCaughtUp)
{
    const CBlock block = MakeBlock(uint256::ONE, 2);
    const FlatFilePos pos = Save(block, 1);
    CBlockIndex* entry = IndexFor(block, pos, 1);
    CBlockUndo undo;
    undo.vtxundo.resize(1);
    undo.vtxundo[0].vprevout.emplace_back(CTxOut(5, CScript() << OP_TRUE), 1, false);
    BlockValidationState state;
    {
        LOCK(cs_main);
        ASSERT_TRUE(WriteUndoDataForBlock(undo, state, entry, Params()));
    }
    const unsigned int undo_size = Info(0).nUndoSize;
    EXPECT_EQ(fs::file_size(BlocksDir() / "rev00000.dat"), UNDOFILE_CHUNK_SIZE);

    // The tip is the file's highest block: the undo data is complete.
    ChainActive().SetTip(entry);
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile[0].nSize = MAX_BLOCKFILE_SIZE - 100;
    }
    EXPECT_EQ(Save(block, 2).nFile, 1);
    EXPECT_EQ(fs::file_size(BlocksDir() / "rev00000.dat"), undo_size);
}

TEST_F(BlockStorageTest, UndoRecordsCarryAChecksumOverParentAndPayload)
{
    const CBlock block = MakeBlock(uint256::ONE, 2);
    const FlatFilePos pos = Save(block, 1);
    CBlockIndex* entry = IndexFor(block, pos, 1);

    CBlockUndo undo;
    undo.vtxundo.resize(1);
    undo.vtxundo[0].vprevout.emplace_back(CTxOut(5, CScript() << OP_TRUE), 3, true);
    BlockValidationState state;
    {
        LOCK(cs_main);
        ASSERT_TRUE(WriteUndoDataForBlock(undo, state, entry, Params()));
        EXPECT_EQ(setDirtyBlockIndex.count(entry), 1u);
    }
    EXPECT_TRUE(entry->nStatus & BLOCK_HAVE_UNDO);
    EXPECT_EQ(entry->GetUndoPos(), FlatFilePos(0, 8));

    const fs::path path = BlocksDir() / "rev00000.dat";
    std::vector<unsigned char> file = test_files::ReadBytes(path);
    CDataStream payload(SER_DISK, CLIENT_VERSION);
    payload << undo;
    const size_t n = payload.size();
    EXPECT_EQ(Info(0).nUndoSize, 8 + n + 32);
    EXPECT_EQ(std::vector<unsigned char>(file.begin(), file.begin() + 4), REGTEST_MAGIC);
    EXPECT_EQ(ReadLE32(file.data() + 4), n);
    // The checksum: double SHA-256 of the parent's hash and the payload.
    const uint256 parent_hash = entry->pprev->GetBlockHash();
    std::vector<unsigned char> preimage(parent_hash.begin(), parent_hash.end());
    preimage.insert(preimage.end(), file.begin() + 8, file.begin() + 8 + n);
    const uint256 checksum = Hash(preimage);
    EXPECT_EQ(std::vector<unsigned char>(file.begin() + 8 + n, file.begin() + 8 + n + 32),
              std::vector<unsigned char>(checksum.begin(), checksum.end()));

    CBlockUndo read;
    ASSERT_TRUE(UndoReadFromDisk(read, entry));
    ASSERT_EQ(read.vtxundo.size(), 1u);
    EXPECT_EQ(read.vtxundo[0].vprevout[0].out, undo.vtxundo[0].vprevout[0].out);
    EXPECT_EQ(read.vtxundo[0].vprevout[0].nHeight, 3u);
    EXPECT_EQ(read.mwundo, nullptr);

    // Written once: a second call finds the position and does nothing.
    {
        LOCK(cs_main);
        ASSERT_TRUE(WriteUndoDataForBlock(undo, state, entry, Params()));
    }
    EXPECT_EQ(Info(0).nUndoSize, 8 + n + 32);

    // One changed byte of the payload that still parses: the last, the
    // spent output's one-byte script.
    file[8 + n - 1] ^= 0x01;
    FILE* out = fsbridge::fopen(path, "rb+");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
    std::fclose(out);
    LogCapture log;
    EXPECT_FALSE(UndoReadFromDisk(read, entry));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR: UndoReadFromDisk: Checksum mismatch\n"});
}

TEST_F(BlockStorageTest, UndoWithAnExtensionBlockRecord)
{
    const CBlock block = MakeBlock(uint256::ONE, 2);
    CBlockIndex* entry = IndexFor(block, Save(block, 1), 1);
    CBlockUndo undo;
    undo.vtxundo.resize(1);
    undo.vtxundo[0].vprevout.emplace_back(CTxOut(5, CScript() << OP_TRUE), 3, false);
    const Output output = consensus_test::MakeOutput(0x10, 0x20);
    undo.mwundo = std::make_shared<const mw::BlockUndo>(
        nullptr, std::vector<UTXO>{UTXO(1, mmr::LeafIndex::At(4), output)}, std::vector<mw::Hash>{output.GetOutputID()});
    BlockValidationState state;
    {
        LOCK(cs_main);
        ASSERT_TRUE(WriteUndoDataForBlock(undo, state, entry, Params()));
    }
    CBlockUndo read;
    ASSERT_TRUE(UndoReadFromDisk(read, entry));
    ASSERT_NE(read.mwundo, nullptr);
    CDataStream a(SER_DISK, CLIENT_VERSION), b(SER_DISK, CLIENT_VERSION);
    a << *undo.mwundo;
    b << *read.mwundo;
    EXPECT_EQ(a.str(), b.str());

    CBlockIndex no_undo;
    LogCapture log;
    EXPECT_FALSE(UndoReadFromDisk(read, &no_undo));
    EXPECT_TRUE(log.Contains("ERROR: UndoReadFromDisk: no undo data available\n"));
}

TEST_F(BlockStorageTest, UndoFileOfAnEarlierBlockFileIsFinalizedWithItsHighestBlock)
{
    const CBlock block = MakeBlock(uint256::ONE, 2);
    CBlockIndex* entry = IndexFor(block, Save(block, 5), 5);
    {
        // Block file 0 was left for file 1 before this block's undo data.
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.resize(2);
        nLastBlockFile = 1;
    }
    CBlockUndo undo;
    BlockValidationState state;
    {
        LOCK(cs_main);
        ASSERT_TRUE(WriteUndoDataForBlock(undo, state, entry, Params()));
    }
    EXPECT_EQ(fs::file_size(BlocksDir() / "rev00000.dat"), Info(0).nUndoSize);
}

// Undo files that cannot be synced when they are finalized. A block file
// left behind is synced by no later flush: the block whose undo data ends it
// must not be recorded as having it, and a file that is to be left stays
// the one being filled, for the next flush to sync it again.
TEST_F(BlockStorageTest, AFailedUndoSyncLeavesNothingThatReliesOnIt)
{
    FatalErrorCapture fatal;
    FaultyFileOps ops;
    ops.fail_commit_prefix = "rev";
    const CBlock block = MakeBlock(uint256::ONE, 2);
    CBlockIndex* entry = IndexFor(block, Save(block, 1), 1);
    CBlockUndo undo;
    BlockValidationState state;
    {
        LOCK(cs_main);
        ASSERT_TRUE(WriteUndoDataForBlock(undo, state, entry, Params()));
    }
    const unsigned int undo_size = Info(0).nUndoSize;

    // Leaving the file with its undo data complete: the undo sync fails.
    ChainActive().SetTip(entry);
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile[0].nSize = MAX_BLOCKFILE_SIZE - 100;
    }
    ops.fail_commit = true;
    {
        LogCapture log;
        EXPECT_TRUE(Save(block, 2).IsNull());
        EXPECT_EQ(ops.commits, (std::vector<std::string>{"blk00000.dat", "rev00000.dat"}));
        EXPECT_TRUE(log.Contains("*** Flushing undo file to disk failed. This is likely the result of an I/O error.\n"));
        EXPECT_TRUE(log.Contains("ERROR: SaveBlockToDisk: FindBlockPos failed\n"));
    }
    EXPECT_TRUE(ShutdownRequested());
    EXPECT_EQ(WITH_LOCK(cs_LastBlockFile, return nLastBlockFile), 0);
    EXPECT_FALSE(fs::exists(BlocksDir() / "blk00001.dat"));
    // Once the file syncs, it is left as usual.
    ops.fail_commit = false;
    EXPECT_EQ(Save(block, 2).nFile, 1);
    EXPECT_EQ(fs::file_size(BlocksDir() / "rev00000.dat"), undo_size);

    // The highest block of the file left behind: its undo data finalizes
    // the undo file, and the sync fails.
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile[0].nHeightLast = 5;
    }
    CBlockIndex* last = IndexFor(block, FlatFilePos(0, 8), 5);
    ops.commits.clear();
    ops.fail_commit = true;
    {
        LOCK(cs_main);
        EXPECT_FALSE(WriteUndoDataForBlock(undo, state, last, Params()));
        EXPECT_EQ(setDirtyBlockIndex.count(last), 0u);
    }
    EXPECT_EQ(ops.commits, std::vector<std::string>{"rev00000.dat"});
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "Failed to write undo data");
    EXPECT_FALSE(last->nStatus & BLOCK_HAVE_UNDO);
}

// Before the block index is written, every file it may point into is
// synced: the file being filled, and the undo file of a file left behind
// whose blocks are still being connected below its highest one (which
// alone finalizes it). A pruned file has nothing to sync and is not made
// again.
TEST_F(BlockStorageTest, EveryFileTheIndexMayNameIsSyncedBeforeIt)
{
    const CBlock block = MakeBlock(uint256::ONE, 2);
    CBlockIndex* entry = IndexFor(block, Save(block, 5), 5);
    {
        // Block file 0 (highest block 7) was left for file 1; file 2 was
        // pruned.
        LOCK(cs_LastBlockFile);
        vinfoBlockFile[0].nHeightLast = 7;
        vinfoBlockFile.resize(3);
        nLastBlockFile = 1;
        setDirtyFileInfo.insert(2);
    }
    EXPECT_EQ(Save(block, 8).nFile, 1);
    CBlockUndo undo;
    BlockValidationState state;
    {
        LOCK(cs_main);
        ASSERT_TRUE(WriteUndoDataForBlock(undo, state, entry, Params()));
    }
    FaultyFileOps ops;
    {
        LOCK(cs_LastBlockFile);
        ASSERT_EQ(setDirtyFileInfo, (std::set<int>{0, 1, 2}));
        EXPECT_TRUE(FlushDirtyBlockFiles());
    }
    EXPECT_EQ(ops.commits, (std::vector<std::string>{"blk00001.dat", "rev00001.dat", "blk00000.dat", "rev00000.dat"}));
    EXPECT_FALSE(fs::exists(BlocksDir() / "blk00002.dat"));
    EXPECT_FALSE(fs::exists(BlocksDir() / "rev00002.dat"));
}

TEST_F(BlockStorageTest, KnownPositionsOnlyUpdateTheTable)
{
    const CBlock block = MakeBlock(uint256::ONE, 2);
    const unsigned int record = SerBlock(block).size() + 8;
    const FlatFilePos known(3, 500);
    EXPECT_EQ(Save(block, 9, &known), known);
    EXPECT_FALSE(fs::exists(BlocksDir() / "blk00003.dat"));
    {
        LOCK(cs_LastBlockFile);
        ASSERT_EQ(vinfoBlockFile.size(), 4u);
        EXPECT_EQ(vinfoBlockFile[1].nBlocks, 0u);
        EXPECT_EQ(vinfoBlockFile[2].nBlocks, 0u);
        EXPECT_EQ(vinfoBlockFile[3].nSize, 500 + record);
        EXPECT_EQ(nLastBlockFile, 3);
    }
    // A known position below the file's used size keeps the size.
    const FlatFilePos earlier(3, 8);
    EXPECT_EQ(Save(block, 10, &earlier), earlier);
    EXPECT_EQ(Info(3).nSize, 500 + record);
    EXPECT_EQ(Info(3).nBlocks, 2u);

    // Back to an earlier file: the current one is synced, not cut.
    const fs::path file3 = BlocksDir() / "blk00003.dat";
    {
        FILE* f = fsbridge::fopen(file3, "wb");
        ASSERT_EQ(ftruncate(fileno(f), 4096), 0);
        std::fclose(f);
    }
    const FlatFilePos file1(1, 0);
    EXPECT_EQ(Save(block, 11, &file1), file1);
    EXPECT_EQ(fs::file_size(file3), 4096u);
    EXPECT_EQ(WITH_LOCK(cs_LastBlockFile, return nLastBlockFile), 1);

    EXPECT_THROW(GetBlockFileInfo(4), std::out_of_range);
    EXPECT_EQ(GetBlockFileInfo(3)->nBlocks, 2u);
}

// While a reindex reads the block files the table covers only the records
// read so far: a new block would be written over those still to come. Only
// blocks at a known position are taken then.
TEST_F(BlockStorageTest, NoNewBlockIsStoredWhileAReindexReadsTheFiles)
{
    const CBlock block = MakeBlock(uint256::ONE, 2);
    const FlatFilePos known(0, 8);
    fReindex = true;
    LogCapture log;
    EXPECT_TRUE(Save(block, 1).IsNull());
    EXPECT_EQ(Save(block, 1, &known), known);
    fReindex = false;
    EXPECT_TRUE(log.Contains("ERROR: SaveBlockToDisk: block " + block.GetHash().ToString() +
                             " is not stored while the block files are being reindexed\n"));
    EXPECT_FALSE(fs::exists(BlocksDir() / "blk00000.dat"));
    EXPECT_EQ(Info(0).nBlocks, 1u);
    // Once the files are read, new blocks go after every record.
    const unsigned int used = Info(0).nSize;
    EXPECT_EQ(Save(block, 2), FlatFilePos(0, used + 8));
}

// Undo data goes where its block file's record says: a block in a file the
// table has no record of stops the node, and nothing is written.
TEST_F(BlockStorageTest, UndoDataOfABlockInAFileWithoutARecordIsNotWritten)
{
    FatalErrorCapture fatal;
    const CBlock block = MakeBlock(uint256::ONE, 2);
    ASSERT_EQ(Save(block, 1), FlatFilePos(0, 8));
    CBlockIndex* entry = IndexFor(block, FlatFilePos(1, 8), 1);
    EXPECT_EQ(FailedUndoWrite(entry).GetRejectReason(), "Block file 1 has no record in the block index");
    EXPECT_TRUE(ShutdownRequested());
    EXPECT_EQ(WITH_LOCK(cs_LastBlockFile, return vinfoBlockFile.size()), 1u);
    EXPECT_FALSE(fs::exists(BlocksDir() / "rev00001.dat"));
}

TEST_F(BlockStorageTest, FullDiskStopsTheNode)
{
    FatalErrorCapture fatal;
    FaultyFileOps ops;
    ops.no_space = true;
    const CBlock block = MakeBlock(uint256::ONE, 2);
    LogCapture log;
    EXPECT_TRUE(Save(block, 1).IsNull());
    // The message names the blocks directory, the space free there and what
    // the write needed: the reserve and the first 16 MiB chunk of the file.
    const std::string block_low =
        "Disk space is too low! \"" + BlocksDir().string() + "\" has 10.0 MiB free, at least 66.0 MiB needed";
    EXPECT_TRUE(log.Contains("*** " + block_low + "\n"));
    EXPECT_TRUE(log.Contains("ERROR: SaveBlockToDisk: FindBlockPos failed\n"));
    ASSERT_EQ(fatal.messages.size(), 1u);
    EXPECT_EQ(fatal.messages[0].original, block_low);
    EXPECT_TRUE(ShutdownRequested());
    // The table counted the record, but the file is not marked for writing.
    EXPECT_EQ(Info(0).nBlocks, 1u);
    EXPECT_TRUE(WITH_LOCK(cs_LastBlockFile, return setDirtyFileInfo.empty()));
    EXPECT_FALSE(fs::exists(BlocksDir() / "blk00000.dat"));

    // The same for undo data: the state becomes an error.
    // An undo file grows by 1 MiB chunks.
    CBlockIndex* entry = IndexFor(block, FlatFilePos(0, 8), 1);
    const std::string undo_low =
        "Disk space is too low! \"" + BlocksDir().string() + "\" has 10.0 MiB free, at least 51.0 MiB needed";
    EXPECT_EQ(FailedUndoWrite(entry).GetRejectReason(), undo_low);
    EXPECT_TRUE(log.Contains("*** " + undo_low + "\n"));
    EXPECT_TRUE(log.Contains("ERROR: ConnectBlock(): FindUndoPos failed\n"));
}

TEST_F(BlockStorageTest, AFailedCloseIsAFailedWrite)
{
    FatalErrorCapture fatal;
    FaultyFileOps ops;
    ops.fail_close = true;
    const CBlock block = MakeBlock(uint256::ONE, 2);
    LogCapture log;
    // The bytes may never have reached the file: no position is recorded.
    EXPECT_TRUE(Save(block, 1).IsNull());
    EXPECT_TRUE(log.Contains("*** Failed to write block\n"));
    ASSERT_EQ(fatal.messages.size(), 1u);
    EXPECT_EQ(fatal.messages[0].original, "A fatal internal error occurred, see debug.log for details");
    EXPECT_EQ(GetWarnings(false).original, "Failed to write block");
    EXPECT_TRUE(ShutdownRequested());

    CBlockIndex* entry = IndexFor(block, FlatFilePos(0, 8), 1);
    CBlockUndo undo;
    BlockValidationState state;
    {
        LOCK(cs_main);
        EXPECT_FALSE(WriteUndoDataForBlock(undo, state, entry, Params()));
        EXPECT_EQ(setDirtyBlockIndex.count(entry), 0u);
    }
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "Failed to write undo data");
    EXPECT_TRUE(log.Contains("*** Failed to write undo data\n"));
    EXPECT_FALSE(entry->nStatus & BLOCK_HAVE_UNDO);
}

TEST_F(BlockStorageTest, NewChunksAskForAPruningCheck)
{
    fPruneMode = true;
    const CBlock block = MakeBlock(uint256::ONE, 2);
    Save(block, 1);
    EXPECT_TRUE(WITH_LOCK(cs_LastBlockFile, return fCheckForPruning));
    WITH_LOCK(cs_LastBlockFile, fCheckForPruning = false);
    Save(block, 2);  // fits in the chunk allocated already
    EXPECT_FALSE(WITH_LOCK(cs_LastBlockFile, return fCheckForPruning));
}
