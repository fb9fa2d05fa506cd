// The block-tree database: the stored form of block index entries and file
// records, loading the tree back, the reindex marker and named flags.

#include <chain.h>
#include <node/blockstorage.h>
#include <shutdown.h>
#include <test/consensus/consensus_test_util.h>
#include <test/storage/storage_test_util.h>
#include <txdb.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace storage_test;
using consensus_test::Filled;

namespace {

std::vector<unsigned char> SerDisk(const CDiskBlockIndex& index)
{
    CDataStream ss(SER_DISK, CLIENT_VERSION);
    ss << index;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

CDiskBlockIndex RoundTrip(const CDiskBlockIndex& index)
{
    CDataStream ss(SER_DISK, CLIENT_VERSION);
    ss << index;
    CDiskBlockIndex read;
    ss >> read;
    EXPECT_TRUE(ss.empty());
    return read;
}

mw::Header::CPtr MakeZodeHeader(int32_t height)
{
    return std::make_shared<const mw::Header>(height, Filled<32>(1), Filled<32>(2), Filled<32>(3),
                                              BlindingFactor(Filled<32>(4)), BlindingFactor(Filled<32>(5)), 77, 3);
}

CBlockIndex MakeEntry(uint32_t status)
{
    CBlockIndex entry;
    entry.nHeight = 5;
    entry.nStatus = status;
    entry.nTx = 0;
    entry.nFile = 3;
    entry.nDataPos = 200;
    entry.nUndoPos = 1000;
    entry.nVersion = 0x20000000;
    entry.hashMerkleRoot = uint256S("0102");
    entry.nTime = 1600000000;
    entry.nBits = 0x207fffff;
    entry.nNonce = 42;
    return entry;
}

}  // namespace

TEST(BlockTreeDB, IndexRecordsHoldWhatTheirStatusSays)
{
    CDataStream version(SER_DISK, CLIENT_VERSION);
    int client_version = CLIENT_VERSION;
    version << VARINT_MODE(client_version, VarIntMode::NONNEGATIVE_SIGNED);
    const size_t version_size = version.size();

    // Header only: height, status, transaction count, then the header.
    {
        const CBlockIndex entry = MakeEntry(BLOCK_VALID_TREE);
        const CDiskBlockIndex index(&entry);
        const std::vector<unsigned char> bytes = SerDisk(index);
        ASSERT_EQ(bytes.size(), version_size + 3 + 80);
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + version_size),
                  std::vector<unsigned char>(version.begin(), version.end()));
        EXPECT_EQ(bytes[version_size], 5);
        EXPECT_EQ(bytes[version_size + 1], BLOCK_VALID_TREE);
        EXPECT_EQ(bytes[version_size + 2], 0);
        CBlockHeader header;
        header.nVersion = 0x20000000;
        header.hashMerkleRoot = uint256S("0102");
        header.nTime = 1600000000;
        header.nBits = 0x207fffff;
        header.nNonce = 42;
        CDataStream ss(SER_DISK, CLIENT_VERSION);
        ss << header;
        EXPECT_EQ(std::vector<unsigned char>(bytes.end() - 80, bytes.end()), std::vector<unsigned char>(ss.begin(), ss.end()));
        EXPECT_EQ(index.GetBlockHash(), header.GetHash());

        const CDiskBlockIndex read = RoundTrip(index);
        EXPECT_EQ(read.nFile, 0);  // not stored without data or undo
        EXPECT_EQ(read.GetBlockHash(), header.GetHash());
    }

    // Undo only: the file number and the undo offset, no data offset.
    {
        const CBlockIndex entry = MakeEntry(BLOCK_VALID_SCRIPTS | BLOCK_HAVE_UNDO);
        const CDiskBlockIndex index(&entry);
        const std::vector<unsigned char> bytes = SerDisk(index);
        // 1000 takes two VARINT bytes.
        ASSERT_EQ(bytes.size(), version_size + 3 + 1 + 2 + 80);
        EXPECT_EQ(bytes[version_size + 3], 3);
        const CDiskBlockIndex read = RoundTrip(index);
        EXPECT_EQ(read.nFile, 3);
        EXPECT_EQ(read.nUndoPos, 1000u);
        EXPECT_EQ(read.nDataPos, 0u);
        EXPECT_EQ(read.GetUndoPos(), FlatFilePos(3, 1000));
        EXPECT_TRUE(read.GetBlockPos().IsNull());
    }

    // With the extension block: its header, the HogEx id and the amount
    // between the positions and the block header.
    {
        CBlockIndex entry = MakeEntry(BLOCK_VALID_SCRIPTS | BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO | BLOCK_HAVE_ZODE);
        entry.zode_header = MakeZodeHeader(5);
        entry.hogex_hash = uint256S("beef");
        entry.zode_amount = 123456789;
        const CDiskBlockIndex index(&entry);
        const CDiskBlockIndex read = RoundTrip(index);
        ASSERT_NE(read.zode_header, nullptr);
        EXPECT_EQ(*read.zode_header, *entry.zode_header);
        EXPECT_EQ(read.hogex_hash, entry.hogex_hash);
        EXPECT_EQ(read.zode_amount, 123456789);
        EXPECT_EQ(read.GetBlockPos(), FlatFilePos(3, 200));
        EXPECT_EQ(read.GetUndoPos(), FlatFilePos(3, 1000));

        // The status bit without a header would write a record that cannot
        // be read back.
        CBlockIndex broken = entry;
        broken.zode_header.reset();
        EXPECT_THROW(SerDisk(CDiskBlockIndex(&broken)), NonFatalCheckError);
    }
}

TEST(BlockTreeDB, FileInfoRecords)
{
    CBlockFileInfo info;
    info.AddBlock(10, 2000);
    info.AddBlock(7, 3000);
    info.AddBlock(12, 1000);
    info.nSize = 300;
    info.nUndoSize = 40;
    EXPECT_EQ(info.nBlocks, 3u);
    EXPECT_EQ(info.nHeightFirst, 7u);
    EXPECT_EQ(info.nHeightLast, 12u);
    EXPECT_EQ(info.nTimeFirst, 1000u);
    EXPECT_EQ(info.nTimeLast, 3000u);
    EXPECT_EQ(CBlockFileInfo().ToString(), "CBlockFileInfo(blocks=0, size=0, heights=0...0, time=1970-01-01...1970-01-01)");

    CDataStream ss(SER_DISK, CLIENT_VERSION);
    ss << info;
    // Seven VARINTs; 300 needs two bytes, 1000, 2000 (unused here) and 3000
    // two each, the others one.
    EXPECT_EQ(ss.size(), 1u + 2 + 1 + 1 + 1 + 2 + 2);
    CBlockFileInfo read;
    ss >> read;
    EXPECT_EQ(read.ToString(), info.ToString());
    EXPECT_EQ(read.nUndoSize, 40u);
}

TEST(BlockTreeDB, WritesSyncedAndLoadsTheTreeBack)
{
    ScopedDataDir datadir;
    CBlockTreeDB db(1 << 20, /*fMemory=*/true);

    consensus_test::IndexChain chain;
    CBlockIndex* genesis = chain.Add(nullptr, 1000);
    CBlockIndex* child = chain.Add(genesis, 1060);
    CBlockIndex* zode = chain.Add(child, 1120);
    genesis->nStatus = BLOCK_VALID_SCRIPTS | BLOCK_HAVE_DATA;
    genesis->nDataPos = 8;
    child->nStatus = BLOCK_VALID_SCRIPTS | BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO;
    child->nDataPos = 300;
    child->nUndoPos = 8;
    child->nTx = 2;
    zode->nStatus = BLOCK_VALID_TREE | BLOCK_HAVE_ZODE;
    zode->zode_header = MakeZodeHeader(2);
    zode->hogex_hash = uint256S("77");
    zode->zode_amount = 5;
    // The block map keys entries by the hash of their header.
    for (size_t i = 0; i < chain.entries.size(); ++i) {
        chain.hashes[i] = chain.entries[i].GetBlockHeader().GetHash();
    }

    CBlockFileInfo info0;
    info0.AddBlock(0, 1000);
    info0.nSize = 500;
    std::vector<bool> syncs;
    db.TEST_SetWriteObserver([&](const leveldb::WriteBatch&, bool sync) { syncs.push_back(sync); });
    ASSERT_TRUE(db.WriteBatchSync({{0, &info0}}, 0, {genesis, child, zode}));
    EXPECT_EQ(syncs, std::vector<bool>{true});

    CBlockFileInfo read_info;
    ASSERT_TRUE(db.ReadBlockFileInfo(0, read_info));
    EXPECT_EQ(read_info.nSize, 500u);
    EXPECT_FALSE(db.ReadBlockFileInfo(1, read_info));
    int last = -1;
    ASSERT_TRUE(db.ReadLastBlockFile(last));
    EXPECT_EQ(last, 0);

    // A record of the next prefix that would not parse as an entry: loading
    // must stop before it.
    ASSERT_TRUE(db.Write(std::make_pair('c', uint256::ONE), std::string("not an index entry")));

    std::map<uint256, std::unique_ptr<CBlockIndex>> loaded;
    auto insert = [&](const uint256& hash) -> CBlockIndex* {
        if (hash.IsNull()) return nullptr;
        auto& entry = loaded[hash];
        if (!entry) entry = std::make_unique<CBlockIndex>();
        return entry.get();
    };
    ASSERT_TRUE(db.LoadBlockIndexGuts(Params().GetConsensus(), insert));
    ASSERT_EQ(loaded.size(), 3u);
    const CBlockIndex& g = *loaded.at(genesis->GetBlockHash());
    const CBlockIndex& c = *loaded.at(child->GetBlockHash());
    const CBlockIndex& z = *loaded.at(zode->GetBlockHash());
    EXPECT_EQ(g.pprev, nullptr);
    EXPECT_EQ(c.pprev, &g);
    EXPECT_EQ(z.pprev, &c);
    EXPECT_EQ(c.nHeight, 1);
    EXPECT_EQ(c.GetBlockPos(), FlatFilePos(0, 300));
    EXPECT_EQ(c.GetUndoPos(), FlatFilePos(0, 8));
    EXPECT_EQ(c.nTx, 2u);
    EXPECT_EQ(c.nTime, 1060u);
    EXPECT_EQ(z.nStatus, static_cast<uint32_t>(BLOCK_VALID_TREE | BLOCK_HAVE_ZODE));
    ASSERT_NE(z.zode_header, nullptr);
    EXPECT_EQ(*z.zode_header, *zode->zode_header);
    EXPECT_EQ(z.hogex_hash, uint256S("77"));
    EXPECT_EQ(z.zode_amount, 5);
    EXPECT_EQ(c.zode_header, nullptr);
}

TEST(BlockTreeDB, LoadingEmptyBrokenAndInterrupted)
{
    ScopedDataDir datadir;
    CBlockTreeDB db(1 << 20, true);
    int inserted = 0;
    CBlockIndex scratch;
    auto insert = [&](const uint256&) {
        ++inserted;
        return &scratch;
    };
    EXPECT_TRUE(db.LoadBlockIndexGuts(Params().GetConsensus(), insert));
    EXPECT_EQ(inserted, 0);

    ASSERT_TRUE(db.Write(std::make_pair('b', uint256::ONE), std::string("garbage")));
    {
        LogCapture log;
        EXPECT_FALSE(db.LoadBlockIndexGuts(Params().GetConsensus(), insert));
        EXPECT_TRUE(log.Contains("ERROR: LoadBlockIndexGuts: failed to read value\n"));
    }

    StartShutdown();
    EXPECT_FALSE(db.LoadBlockIndexGuts(Params().GetConsensus(), insert));
    AbortShutdown();
    EXPECT_EQ(inserted, 0);
}

TEST(BlockTreeDB, ReindexMarkerAndFlags)
{
    ScopedDataDir datadir;
    CBlockTreeDB db(1 << 20, true);

    bool reindexing = true;
    ASSERT_TRUE(db.WriteReindexing(false));  // nothing to erase: still fine
    db.ReadReindexing(reindexing);
    EXPECT_FALSE(reindexing);
    // Setting and clearing the marker each reach the disk before the call
    // returns: the index it guards is wiped after it, and written before
    // it goes.
    std::vector<bool> syncs;
    db.TEST_SetWriteObserver([&](const leveldb::WriteBatch&, bool sync) { syncs.push_back(sync); });
    ASSERT_TRUE(db.WriteReindexing(true));
    db.ReadReindexing(reindexing);
    EXPECT_TRUE(reindexing);
    uint8_t marker = 0;
    ASSERT_TRUE(db.Read('R', marker));
    EXPECT_EQ(marker, '1');
    ASSERT_TRUE(db.WriteReindexing(false));
    db.ReadReindexing(reindexing);
    EXPECT_FALSE(reindexing);
    EXPECT_EQ(syncs, (std::vector<bool>{true, true}));
    db.TEST_SetWriteObserver(nullptr);

    bool flag = true;
    EXPECT_FALSE(db.ReadFlag("prunedblockfiles", flag));
    EXPECT_TRUE(flag) << "an absent flag leaves the value alone";
    ASSERT_TRUE(db.WriteFlag("prunedblockfiles", false));
    ASSERT_TRUE(db.ReadFlag("prunedblockfiles", flag));
    EXPECT_FALSE(flag);
    ASSERT_TRUE(db.WriteFlag("txindex", true));
    ASSERT_TRUE(db.ReadFlag("txindex", flag));
    EXPECT_TRUE(flag);
    // Stored as ('F', name) with the byte '1'.
    ASSERT_TRUE(db.Read(std::make_pair('F', std::string("txindex")), marker));
    EXPECT_EQ(marker, '1');

    // Not scrambled: the database never gets a key.
    EXPECT_EQ(dbwrapper_private::GetObfuscateKey(db), std::vector<unsigned char>(8, 0));
}

// Noted copies of blocks go in the same synced batch as the entries and file
// records, one record each under the block hash and the copy's position; a
// later batch forgets them. Databases without such records read none.
TEST(BlockTreeDB, NotedCopiesGoWithTheIndexBatch)
{
    ScopedDataDir datadir;
    CBlockTreeDB db(1 << 20, true);
    EXPECT_TRUE(db.ReadBlockCopies().empty());

    const uint256 a = uint256S("aa"), b = uint256S("bb");
    CBlockFileInfo info;
    info.nSize = 900;
    std::vector<std::string> batches;
    std::vector<bool> syncs;
    db.TEST_SetWriteObserver([&](const leveldb::WriteBatch& batch, bool sync) {
        std::string ops;
        for (const BatchOp& op : BatchOps(batch)) ops += std::string(op.put ? "+" : "-") + op.key[0];
        batches.push_back(ops);
        syncs.push_back(sync);
    });
    const BlockCopyList noted{{a, FlatFilePos(2, 8)}, {a, FlatFilePos(1, 300)}, {b, FlatFilePos(2, 500)}};
    ASSERT_TRUE(db.WriteBatchSync({{2, &info}}, 2, {}, noted, {}));
    // The file record, the last file and the three copies, in one batch.
    EXPECT_EQ(batches, std::vector<std::string>{"+f+l+o+o+o"});
    EXPECT_EQ(syncs, std::vector<bool>{true});
    const BlockCopyList read = db.ReadBlockCopies();
    ASSERT_EQ(read.size(), 3u);
    std::set<std::pair<uint256, std::pair<int, unsigned int>>> found;
    for (const auto& [hash, pos] : read) found.insert({hash, {pos.nFile, pos.nPos}});
    EXPECT_EQ(found, (std::set<std::pair<uint256, std::pair<int, unsigned int>>>{
                         {a, {2, 8}}, {a, {1, 300}}, {b, {2, 500}}}));
    uint8_t value = 0;
    ASSERT_TRUE(db.Read(std::make_pair('o', std::make_pair(b, FlatFilePos(2, 500))), value));
    EXPECT_EQ(value, '1');

    ASSERT_TRUE(db.WriteBatchSync({}, 2, {}, {}, {{a, FlatFilePos(2, 8)}, {b, FlatFilePos(2, 500)}}));
    EXPECT_EQ(batches.back(), "+l-o-o");
    EXPECT_EQ(syncs.back(), true);
    db.TEST_SetWriteObserver(nullptr);
    const BlockCopyList left = db.ReadBlockCopies();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, a);
    EXPECT_EQ(left[0].second, FlatFilePos(1, 300));
    // The entries still load: the copies are not entries.
    int inserted = 0;
    CBlockIndex scratch;
    EXPECT_TRUE(db.LoadBlockIndexGuts(Params().GetConsensus(), [&](const uint256&) {
        ++inserted;
        return &scratch;
    }));
    EXPECT_EQ(inserted, 0);
}

// Every file record is read, also past the last file in use and past numbers
// that have none.
TEST(BlockTreeDB, FileRecordsAreReadWhateverLiesBetween)
{
    ScopedDataDir datadir;
    CBlockTreeDB db(1 << 20, true);
    EXPECT_TRUE(db.ReadBlockFileInfos().empty());
    CBlockFileInfo infos[4];
    for (unsigned int i = 0; i < 4; ++i) infos[i].nSize = 100 * (i + 1);
    ASSERT_TRUE(db.WriteBatchSync({{0, &infos[0]}, {1, &infos[1]}, {3, &infos[3]}, {300, &infos[2]}}, 1, {}));
    const std::map<int, CBlockFileInfo> read = db.ReadBlockFileInfos();
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read.at(0).nSize, 100u);
    EXPECT_EQ(read.at(1).nSize, 200u);
    EXPECT_EQ(read.at(3).nSize, 400u);
    EXPECT_EQ(read.at(300).nSize, 300u);
}
