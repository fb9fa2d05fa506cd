// The extension block's database adapters over the node's database: the
// stored form of text keys and byte values, batches (their own and shared
// ones), and iteration past records that are not theirs.

#include <dbwrapper.h>
#include <test/storage/storage_test_util.h>
#include <zode/zode_db.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace storage_test;

namespace {

std::string Xor(std::string bytes, const std::vector<unsigned char>& key)
{
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % key.size()];
    return bytes;
}

}  // namespace

TEST(ZodeDB, RecordsAreLengthPrefixedAndValuesScrambled)
{
    CDBWrapper db("chainstate", 1 << 20, true, false, true);
    ZODE::DBWrapper wrapper(&db);
    std::vector<BatchOp> ops;
    std::vector<bool> syncs;
    db.TEST_SetWriteObserver([&](const leveldb::WriteBatch& batch, bool sync) {
        ops = BatchOps(batch);
        syncs.push_back(sync);
    });

    const std::vector<uint8_t> value{0xde, 0xad, 0xbe, 0xef};
    const std::string long_key(253, 'k');
    std::unique_ptr<mw::DBBatch> batch = wrapper.CreateBatch();
    batch->Write("Uabc", value);
    batch->Write("", value);
    batch->Write(long_key, {});
    batch->Commit();
    EXPECT_EQ(syncs, std::vector<bool>{false});

    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].key, std::string("\x04Uabc"));
    EXPECT_EQ(ops[0].value, Xor(std::string("\x04\xde\xad\xbe\xef"), dbwrapper_private::GetObfuscateKey(db)));
    EXPECT_EQ(ops[1].key, std::string(1, '\0'));
    // 253 bytes and more take a three-byte length: 0xFD, then two bytes
    // little-endian.
    EXPECT_EQ(ops[2].key, std::string("\xfd\xfd\x00", 3) + long_key);

    std::vector<uint8_t> read;
    ASSERT_TRUE(wrapper.Read("Uabc", read));
    EXPECT_EQ(read, value);
    ASSERT_TRUE(wrapper.Read(long_key, read));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(wrapper.Read("Uabd", read));

    // A value that is not a byte vector reads as absent.
    ASSERT_TRUE(db.Write(std::string("Mbad"), uint8_t{200}));
    EXPECT_FALSE(wrapper.Read("Mbad", read));

    // Committing keeps the batch: erasing through a fresh one.
    std::unique_ptr<mw::DBBatch> eraser = wrapper.CreateBatch();
    eraser->Erase("Uabc");
    eraser->Commit();
    EXPECT_FALSE(wrapper.Read("Uabc", read));
}

TEST(ZodeDB, DroppedBatchWritesNothingAndSharedBatchesJoin)
{
    CDBWrapper db("chainstate", 1 << 20, true, false, true);
    ZODE::DBWrapper wrapper(&db);
    {
        std::unique_ptr<mw::DBBatch> batch = wrapper.CreateBatch();
        batch->Write("O1", {1});
    }
    std::vector<uint8_t> read;
    EXPECT_FALSE(wrapper.Read("O1", read));

    // The coins database hands its own batch over: the adapter's writes land
    // in it, and nothing reaches the database until its owner writes it.
    auto shared = std::make_shared<CDBBatch>(db);
    shared->Write('B', uint256::ONE);
    const size_t before = shared->SizeEstimate();
    {
        ZODE::DBBatch adapter(&db, shared);
        adapter.Write("O1", {1, 2, 3});
        adapter.Erase("O0");
    }
    EXPECT_GT(shared->SizeEstimate(), before);
    EXPECT_FALSE(wrapper.Read("O1", read));
    std::vector<BatchOp> ops;
    db.TEST_SetWriteObserver([&](const leveldb::WriteBatch& batch, bool) { ops = BatchOps(batch); });
    ASSERT_TRUE(db.WriteBatch(*shared, true));
    EXPECT_EQ(Describe(ops), "+B +[3] -[3]");
    ASSERT_TRUE(wrapper.Read("O1", read));
    EXPECT_EQ(read, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ZodeDB, IteratorReadsTextKeysAndRefusesOthers)
{
    CDBWrapper db("chainstate", 1 << 20, true, false, true);
    ZODE::DBWrapper wrapper(&db);
    std::unique_ptr<mw::DBBatch> batch = wrapper.CreateBatch();
    batch->Write("M1", {1});
    batch->Write("M2", {2});
    batch->Write("Nx", {3});
    batch->Commit();
    // A coin record: its prefix byte 'C' reads as a length of 67.
    ASSERT_TRUE(db.Write(std::make_pair('C', uint256::ONE), 5));

    std::unique_ptr<mw::DBIterator> it = wrapper.NewIterator();
    it->Seek("M");
    std::vector<std::string> keys;
    std::string key;
    for (; it->Valid() && it->GetKey(key) && key[0] == 'M'; it->Next()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"M1", "M2"}));

    // Key order is by length first: the coin record ('C' = 67) comes after
    // every short text key.
    it->Seek(std::string(66, 'z'));
    ASSERT_TRUE(it->Valid());
    EXPECT_FALSE(it->GetKey(key));
    it->Next();
    EXPECT_FALSE(it->Valid());
}
