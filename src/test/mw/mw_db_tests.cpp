// The typed database layer (pending values of a transaction, batches of its
// own, DeleteAll among interleaved tables) and the three stores: their key
// texts, record bytes and edge cases.
#include <db/common/Database.h>
#include <db/common/SerializableVec.h>
#include <mw/db/CoinDB.h>
#include <mw/db/LeafDB.h>
#include <mw/db/MMRInfoDB.h>
#include <mw/mmr/MMRInfo.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <vector>

#include "mw_state_util.h"
#include "mw_test_util.h"

using namespace mw_test;

namespace {

// Runs the typed database layer and the three stores over an in-memory MemDB and compares what
// they return with the raw records left in it. Given a batch, a Database or store holds its
// changes there until Commit; given nullptr, it writes them at once. Readers built without a batch
// show what was really stored, while the batch's own reader also sees pending values. Many keys
// and records are spelled out as bytes, so a format change fails here even if writing and reading
// still agree.
const DBTable TABLE('T');

DBEntry<SerializableVec> Entry(const std::string& key, std::vector<uint8_t> bytes)
{
    return DBEntry<SerializableVec>(key, SerializableVec(std::move(bytes)));
}

// Turns a missing record into the bytes DE AD, so one EXPECT_EQ checks both presence and content.
// No test may store DE AD as a real value, or it would pass for absent.
std::vector<uint8_t> ValueOf(const Database& db, const std::string& key)
{
    std::unique_ptr<DBEntry<SerializableVec>> entry = db.Get<SerializableVec>(TABLE, key);
    return entry ? entry->item->Get() : Bytes({0xDE, 0xAD});
}

const std::vector<uint8_t> ABSENT = Bytes({0xDE, 0xAD});

// Only the first byte of id_seed matters: it starts the commitment's pattern, and the other parts
// of the output are fixed. The seed is not the output's ID, which comes from GetOutputID().
UTXO::CPtr MakeUTXO(const mw::Hash& id_seed, int32_t height, uint64_t leaf)
{
    Output output(Commitment(BigInt<33>(Pattern(33, id_seed[0]))), PublicKey(BigInt<33>(Pattern(33, 2))),
                  PublicKey(BigInt<33>(Pattern(33, 3))), OutputMessage(), std::make_shared<const RangeProof>(),
                  Signature(BigInt<64>(Pattern(64, 4))));
    return std::make_shared<const UTXO>(height, mmr::LeafIndex::At(leaf), output);
}

}  // namespace

TEST(MwDatabase, TransactionSeesItsOwnPuts)
{
    MemDB mem;
    std::unique_ptr<mw::DBBatch> batch = mem.CreateBatch();
    Database db(&mem, batch.get());

    const DBEntry<SerializableVec> first = Entry("k", {1});
    db.Put(TABLE, std::vector<DBEntry<SerializableVec>>{first});
    EXPECT_EQ(db.Get<SerializableVec>(TABLE, "k")->item, first.item) << "the very object, nothing decoded";
    db.Put(TABLE, std::vector<DBEntry<SerializableVec>>{Entry("k", {2})});
    EXPECT_EQ(ValueOf(db, "k"), Bytes({2}));
    db.Delete(TABLE, "k");
    EXPECT_EQ(ValueOf(db, "k"), Bytes({1})) << "a delete drops only the latest pending value";
    EXPECT_TRUE(mem.records.empty()) << "nothing reaches the database before the commit";

    // The batch applies its changes in the order they were made. The delete uncovered the value 1
    // for the transaction, but its erase comes last, so neither value survives.
    batch->Commit();
    EXPECT_EQ(ValueOf(Database(&mem, nullptr), "k"), ABSENT) << "write, write, erase";

    // A stored record deleted through a transaction stays visible to it.
    Database(&mem, nullptr).Put(TABLE, std::vector<DBEntry<SerializableVec>>{Entry("s", {7})});
    std::unique_ptr<mw::DBBatch> batch2 = mem.CreateBatch();
    Database db2(&mem, batch2.get());
    // No value is pending for this key, so the read falls through to the stored record, which is
    // erased only at Commit.
    db2.Delete(TABLE, "s");
    EXPECT_EQ(ValueOf(db2, "s"), Bytes({7}));
    batch2->Commit();
    EXPECT_EQ(ValueOf(db2, "s"), ABSENT);

    // Without a batch every change is committed before the call returns.
    const int commits = mem.commits;
    Database direct(&mem, nullptr);
    direct.Put(TABLE, std::vector<DBEntry<SerializableVec>>{Entry("d", {9})});
    EXPECT_EQ(ValueOf(Database(&mem, nullptr), "d"), Bytes({9}));
    direct.Delete(TABLE, "d");
    EXPECT_EQ(ValueOf(Database(&mem, nullptr), "d"), ABSENT);
    EXPECT_EQ(mem.commits, commits + 2);

    EXPECT_EQ(Database(nullptr, nullptr).Get<SerializableVec>(TABLE, "k"), nullptr);
}

TEST(MwDatabase, DeleteAllAmongOtherTables)
{
    MemDB mem;
    // Stored keys sort by their length byte first, so the records of one
    // table sit among others: T1 (02 54 31) < U1 (02 55 31) < T22 (03 ...).
    Database direct(&mem, nullptr);
    // With the length byte in front, the text keys sort as 01 T, 02 T1, 02 U1, 03 T22, 04 S333. A
    // scan that stopped at the first foreign record would leave T22 behind.
    direct.Put(TABLE, std::vector<DBEntry<SerializableVec>>{Entry("1", {1}), Entry("22", {2}), Entry("", {3})});
    direct.Put(DBTable('U'), std::vector<DBEntry<SerializableVec>>{Entry("1", {4})});
    direct.Put(DBTable('S'), std::vector<DBEntry<SerializableVec>>{Entry("333", {5})});
    // FF announces an eight-byte length but one byte follows, so the key cannot be decoded as a
    // string. DeleteAll has to pass it without throwing or erasing it.
    mem.records[std::string("\xFF\x01", 2)] = {6};  // not a text key

    std::unique_ptr<mw::DBBatch> batch = mem.CreateBatch();
    Database db(&mem, batch.get());
    db.Put(TABLE, std::vector<DBEntry<SerializableVec>>{Entry("pending", {8})});
    const int commits = mem.commits;
    db.DeleteAll(TABLE);
    EXPECT_EQ(mem.commits, commits + 1) << "its own batch, committed at once";
    EXPECT_EQ(mem.CountPrefix('T'), 0u) << "every record of the table, however interleaved";
    EXPECT_EQ(mem.CountPrefix('U'), 1u);
    EXPECT_EQ(mem.CountPrefix('S'), 1u);
    EXPECT_EQ(mem.records.count(std::string("\xFF\x01", 2)), 1u);
    batch->Commit();
    EXPECT_EQ(ValueOf(Database(&mem, nullptr), "pending"), Bytes({8})) << "the transaction's batch is separate";

    MemDB empty;
    Database(&empty, nullptr).DeleteAll(TABLE);
    EXPECT_EQ(empty.commits, 1) << "an empty batch is still committed";
}

TEST(MwDatabase, SerializableVecRecord)
{
    const SerializableVec vec(Pattern(300, 0));
    // Lengths from 253 to 65535 take the marker FD and two little-endian bytes: 300 is 0x012C,
    // hence FD 2C 01.
    EXPECT_EQ(vec.Serialized(), Cat({Bytes({0xFD, 0x2C, 0x01}), Pattern(300, 0)}));
    EXPECT_EQ(SerializableVec::Deserialize(vec.Serialized()).Get(), Pattern(300, 0));
    EXPECT_THROW(SerializableVec::Deserialize(Bytes({0x05, 1, 2})), std::ios_base::failure);
    EXPECT_EQ(SerializableVec::Deserialize(Bytes({0x01, 9, 0xAA})).Get(), Bytes({9})) << "trailing bytes ignored";
}

TEST(MwStores, CoinRecords)
{
    MemDB mem;
    const mw::Hash id(Pattern(32, 0));
    const UTXO::CPtr utxo = MakeUTXO(id, 5, 3);
    CoinDB(&mem, nullptr).AddUTXOs({utxo});
    // Key: "U" and the id in hex, in its own byte order.
    const std::string key = "U" + HexStr(utxo->GetOutputID().vec());
    EXPECT_EQ(mem.Raw(key), StoredValue(utxo->Serialized()));
    EXPECT_EQ(StoredKey(key).substr(0, 2), std::string("\x41U", 2)) << "65 characters";

    CoinDB reader(&mem, nullptr);
    EXPECT_TRUE(reader.GetUTXOs({}).empty());
    // The repeated ID gives a single map entry, and the unknown one, here the seed, is left out
    // without an error.
    const CoinDB::UTXOMap found = reader.GetUTXOs({utxo->GetOutputID(), id, utxo->GetOutputID()});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.at(utxo->GetOutputID())->Serialized(), utxo->Serialized());

    // Within one batch, a store sees the records it added.
    const UTXO::CPtr other = MakeUTXO(mw::Hash(Pattern(32, 9)), 6, 4);
    std::unique_ptr<mw::DBBatch> batch = mem.CreateBatch();
    CoinDB writer(&mem, batch.get());
    writer.AddUTXOs({other});
    EXPECT_EQ(writer.GetUTXOs({other->GetOutputID()}).size(), 1u);
    writer.RemoveUTXOs({other->GetOutputID(), utxo->GetOutputID()});
    batch->Commit();
    EXPECT_TRUE(CoinDB(&mem, nullptr).GetUTXOs({other->GetOutputID(), utxo->GetOutputID()}).empty());
}

TEST(MwStores, CheckpointRecords)
{
    MemDB mem;
    EXPECT_EQ(MMRInfoDB(&mem, nullptr).GetLatest(), nullptr);

    MMRInfo first;
    first.index = 1;
    MMRInfoDB(&mem, nullptr).Save(first);
    // Version (1 byte), index (4, little-endian), a hash (32), compact index (4) and the presence
    // byte of the optional hash make 42. When that hash is present, its 32 bytes bring the record
    // to 74.
    const std::vector<uint8_t> record = Cat({Bytes({0x00, 0x01, 0, 0, 0}), std::vector<uint8_t>(32, 0), Bytes({0, 0, 0, 0, 0})});
    ASSERT_EQ(record.size(), 42u);
    EXPECT_EQ(mem.records.at(std::string("\x02M1", 3)), StoredValue(record));
    // Save stores the same record twice, under its own index and under the largest 32-bit number,
    // so that number cannot serve as an ordinary index. M and ten digits make 11 characters, 0x0B.
    EXPECT_EQ(mem.records.at(std::string("\x0BM4294967295", 12)), StoredValue(record));

    MMRInfo second(3, 2, mw::Hash(Pattern(32, 1)), 7, mw::Hash(Pattern(32, 100)));
    EXPECT_EQ(second.Serialized().size(), 74u);
    MMRInfoDB(&mem, nullptr).Save(second);
    EXPECT_EQ(MMRInfoDB(&mem, nullptr).GetByIndex(1)->Serialized(), record);
    const std::unique_ptr<MMRInfo> latest = MMRInfoDB(&mem, nullptr).GetLatest();
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(latest->version, 3);
    EXPECT_EQ(latest->index, 2u);
    EXPECT_EQ(latest->compact_index, 7u);
    ASSERT_TRUE(latest->compacted);
    EXPECT_EQ(*latest->compacted, mw::Hash(Pattern(32, 100)));

    // Only a presence byte of exactly 01 reads the optional hash.
    std::vector<uint8_t> odd = record;
    // Byte 41 is the presence byte, the last of the 42. Growing the record to 80 bytes leaves
    // enough data for a hash, so only the value 02 can be why none is read.
    odd[41] = 0x02;
    odd.resize(80, 0xEE);
    EXPECT_FALSE(MMRInfo::Deserialize(odd).compacted);
    EXPECT_THROW(MMRInfo::Deserialize(Bytes({0, 1, 0})), std::ios_base::failure);
}

TEST(MwStores, LeafRecords)
{
    MemDB mem;
    std::unique_ptr<mw::DBBatch> batch = mem.CreateBatch();
    LeafDB('O', &mem, batch.get()).Add({});
    EXPECT_EQ(static_cast<MemDB::Batch&>(*batch).size(), 0u);

    const mmr::LeafIndex max = mmr::LeafIndex::At(18446744073709551615ULL);
    // Two leaves share index 0 and enter the batch in order, so the second overwrites the first at
    // Commit.
    LeafDB('O', &mem, batch.get())
        .Add({mmr::Leaf::Create(mmr::LeafIndex::At(0), {1}), mmr::Leaf::Create(mmr::LeafIndex::At(0), {2}),
              mmr::Leaf::Create(max, {3})});
    batch->Commit();
    EXPECT_EQ(mem.records.at(std::string("\x02O0", 3)), StoredValue(Bytes({1, 2}))) << "the later write wins";
    // O and the 20 digits of the largest 64-bit number make 21 characters, 0x15.
    EXPECT_EQ(mem.records.count(std::string("\x15O18446744073709551615", 22)), 1u);

    const std::unique_ptr<mmr::Leaf> leaf = LeafDB('O', &mem, nullptr).Get(mmr::LeafIndex::At(0));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(*leaf, mmr::Leaf::Create(mmr::LeafIndex::At(0), {2}));
    EXPECT_EQ(LeafDB('O', &mem, nullptr).Get(mmr::LeafIndex::At(1)), nullptr);
}
