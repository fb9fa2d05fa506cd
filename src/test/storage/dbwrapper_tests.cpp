// The key-value database wrapper: the stored bytes of keys, values and the
// XOR key, which databases get a key, reads of missing, unparsable and
// corrupted records, batch size estimates, iterators, and the LevelDB log
// adapter.

#include <dbwrapper.h>
#include <logging.h>
#include <test/storage/storage_test_util.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <leveldb/db.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace storage_test;

namespace {

const std::string OBFUSCATE_KEY_RECORD("\x0e\x00obfuscate_key", 15);

// Every record of the LevelDB database at `path`, as stored.
std::vector<std::pair<std::string, std::string>> RawRecords(const fs::path& path)
{
    leveldb::DB* db = nullptr;
    leveldb::Options options;
    EXPECT_TRUE(leveldb::DB::Open(options, path.string(), &db).ok());
    std::vector<std::pair<std::string, std::string>> records;
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) records.emplace_back(it->key().ToString(), it->value().ToString());
    it.reset();
    delete db;
    return records;
}

// The serialization of `obj` on a disk stream.
template <typename T>
std::string Ser(const T& obj)
{
    CDataStream ss(SER_DISK, CLIENT_VERSION);
    ss << obj;
    return ss.str();
}

std::string Xor(std::string bytes, const std::string& key)
{
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % key.size()];
    return bytes;
}

}  // namespace

TEST(DBWrapper, NewDatabaseStoresItsKeyInClearAndScramblesValues)
{
    TempDir dir;
    const fs::path path = dir.path() / "chainstate";
    const uint256 value = uint256S("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    std::string logged_key;
    {
        LogCapture log;
        CDBWrapper db(path, 1 << 20, false, false, /*obfuscate=*/true);
        ASSERT_TRUE(db.Write('v', value));
        const std::vector<unsigned char>& key = dbwrapper_private::GetObfuscateKey(db);
        ASSERT_EQ(key.size(), 8u);
        EXPECT_NE(key, std::vector<unsigned char>(8, 0));
        logged_key = HexStr(key);
        EXPECT_TRUE(log.Contains("Wrote new obfuscate key for " + path.string() + ": " + logged_key + "\n"));
        EXPECT_TRUE(log.Contains("Using obfuscation key for " + path.string() + ": " + logged_key + "\n"));
        uint256 read;
        ASSERT_TRUE(db.Read('v', read));
        EXPECT_EQ(read, value);
    }

    const auto records = RawRecords(path);
    ASSERT_EQ(records.size(), 2u);
    // The key record sorts first: 0x0E, then the 14-byte reserved key.
    EXPECT_EQ(records[0].first, OBFUSCATE_KEY_RECORD);
    const std::string key = records[0].second.substr(1);
    EXPECT_EQ(records[0].second, std::string("\x08", 1) + key);
    EXPECT_EQ(HexStr(std::vector<unsigned char>(key.begin(), key.end())), logged_key);
    EXPECT_EQ(records[1].first, "v");
    EXPECT_EQ(records[1].second, Xor(Ser(value), key));
    EXPECT_NE(records[1].second, Ser(value));
}

TEST(DBWrapper, WhichDatabasesKeepValuesPlain)
{
    TempDir dir;
    const fs::path path = dir.path() / "plain";
    const uint256 value = uint256S("0101010101010101010101010101010101010101010101010101010101010101");
    {
        // Not allowed to scramble: no key record, values plain.
        LogCapture log;
        CDBWrapper db(path, 1 << 20, false, false, /*obfuscate=*/false);
        EXPECT_TRUE(log.Contains("Using obfuscation key for " + path.string() + ": 0000000000000000\n"));
        ASSERT_TRUE(db.Write('v', value));
    }
    {
        // Allowed now, but it holds records already: they must stay readable.
        LogCapture log;
        CDBWrapper db(path, 1 << 20, false, false, /*obfuscate=*/true);
        EXPECT_TRUE(log.Contains("Using obfuscation key for " + path.string() + ": 0000000000000000\n"));
        EXPECT_EQ(dbwrapper_private::GetObfuscateKey(db), std::vector<unsigned char>(8, 0));
        uint256 read;
        ASSERT_TRUE(db.Read('v', read));
        EXPECT_EQ(read, value);
        ASSERT_TRUE(db.Write('w', value));
    }
    const auto records = RawRecords(path);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].second, Ser(value));
    EXPECT_EQ(records[1].second, Ser(value));
}

TEST(DBWrapper, StoredKeyIsUsedEvenWhenScramblingIsNotAllowed)
{
    TempDir dir;
    const fs::path path = dir.path() / "db";
    std::vector<unsigned char> key;
    {
        CDBWrapper db(path, 1 << 20, false, false, true);
        key = dbwrapper_private::GetObfuscateKey(db);
        ASSERT_TRUE(db.Write(std::string("name"), 1234567));
    }
    CDBWrapper db(path, 1 << 20, false, /*fWipe=*/false, /*obfuscate=*/false);
    EXPECT_EQ(dbwrapper_private::GetObfuscateKey(db), key);
    int read = 0;
    ASSERT_TRUE(db.Read(std::string("name"), read));
    EXPECT_EQ(read, 1234567);
}

TEST(DBWrapper, WipeEmptiesTheDatabaseAndMemoryIgnoresIt)
{
    TempDir dir;
    const fs::path path = dir.path() / "db";
    {
        CDBWrapper db(path, 1 << 20);
        ASSERT_TRUE(db.Write('a', 1));
    }
    {
        LogCapture log;
        CDBWrapper db(path, 1 << 20, false, /*fWipe=*/true);
        EXPECT_TRUE(log.Contains("Wiping LevelDB in " + path.string() + "\n"));
        EXPECT_TRUE(db.IsEmpty());
    }
    // In memory: nothing touches the disk, whatever the flags say.
    const fs::path memory_path = dir.path() / "not-created";
    CDBWrapper db(memory_path, 1 << 20, /*fMemory=*/true, /*fWipe=*/true, true);
    EXPECT_FALSE(fs::exists(memory_path));
    ASSERT_TRUE(db.Write('a', 1));
    int read = 0;
    ASSERT_TRUE(db.Read('a', read));
    EXPECT_EQ(read, 1);
}

// A wipe deletes the database's files one by one; "wiping" in its directory
// marks it as under way until the emptied database is open. A wipe cut
// short (here: the mark and one file gone, the rest left) is finished by
// the next opening, which would otherwise meet a database that is neither
// the old one nor an empty one.
TEST(DBWrapper, WipeCutShortIsFinishedAtTheNextOpening)
{
    TempDir dir;
    const fs::path path = dir.path() / "db";
    {
        CDBWrapper db(path, 1 << 20);
        ASSERT_TRUE(db.Write('a', 1));
    }
    {
        CDBWrapper db(path, 1 << 20, false, /*fWipe=*/true);
        EXPECT_FALSE(fs::exists(path / "wiping"));
        ASSERT_TRUE(db.Write('a', 1));
    }
    std::vector<fs::path> manifests;
    for (const auto& entry : fs::directory_iterator(path)) {
        if (entry.path().filename().string().rfind("MANIFEST-", 0) == 0) manifests.push_back(entry.path());
    }
    ASSERT_EQ(manifests.size(), 1u);
    fs::remove(manifests[0]);
    FILE* mark = fsbridge::fopen(path / "wiping", "wb");
    ASSERT_NE(mark, nullptr);
    fclose(mark);

    LogCapture log;
    CDBWrapper db(path, 1 << 20);
    EXPECT_TRUE(log.Contains("The wipe of the database in " + path.string() + " was cut short: finishing it\n"));
    EXPECT_TRUE(db.IsEmpty());
    EXPECT_FALSE(fs::exists(path / "wiping"));
}

TEST(DBWrapper, ReadsOfMissingAndUnparsableRecordsFailSilently)
{
    CDBWrapper db("mem", 1 << 20, true, false, true);
    LogCapture log;
    uint256 value;
    EXPECT_FALSE(db.Read('x', value));
    EXPECT_FALSE(db.Exists('x'));

    // A 4-byte value does not parse as 32 bytes.
    ASSERT_TRUE(db.Write('y', 7));
    EXPECT_TRUE(db.Exists('y'));
    EXPECT_FALSE(db.Read('y', value));

    // Bytes after a value are ignored.
    ASSERT_TRUE(db.Write('z', std::make_pair(5, 6)));
    int first = 0;
    EXPECT_TRUE(db.Read('z', first));
    EXPECT_EQ(first, 5);
    EXPECT_TRUE(log.Lines().empty());

    ASSERT_TRUE(db.Erase('y'));
    EXPECT_FALSE(db.Exists('y'));
}

TEST(DBWrapper, CorruptedTableLogsAndThrows)
{
    TempDir dir;
    const fs::path path = dir.path() / "db";
    const std::string big(1000, 'v');
    {
        CDBWrapper db(path, 1 << 20);
        CDBBatch batch(db);
        for (int i = 0; i < 400; ++i) batch.Write(std::make_pair('k', i), big);
        ASSERT_TRUE(db.WriteBatch(batch, true));
        // Move everything into a table file.
        db.CompactRange(std::make_pair('k', 0), std::make_pair('k', 400));
    }
    // Flip bytes in the middle of the table's data.
    bool corrupted = false;
    for (const auto& entry : fs::directory_iterator(path)) {
        if (entry.path().extension() != ".ldb") continue;
        FILE* file = fsbridge::fopen(entry.path(), "rb+");
        ASSERT_NE(file, nullptr);
        const long size = static_cast<long>(fs::file_size(entry.path()));
        ASSERT_GT(size, 100000);
        ASSERT_EQ(std::fseek(file, size / 2, SEEK_SET), 0);
        const char garbage[64] = "garbage garbage garbage garbage garbage garbage garbage garbage";
        ASSERT_EQ(std::fwrite(garbage, 1, sizeof(garbage), file), sizeof(garbage));
        std::fclose(file);
        corrupted = true;
    }
    ASSERT_TRUE(corrupted);

    CDBWrapper db(path, 1 << 20);
    LogCapture log;
    int thrown = 0;
    std::string what;
    for (int i = 0; i < 400; ++i) {
        std::string value;
        try {
            db.Read(std::make_pair('k', i), value);
        } catch (const dbwrapper_error& e) {
            ++thrown;
            what = e.what();
        }
    }
    ASSERT_GT(thrown, 0);
    EXPECT_EQ(what.rfind("Fatal LevelDB error: Corruption: ", 0), 0u) << what;
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("LevelDB read failure: Corruption: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], what + "\n");
    EXPECT_EQ(lines[2], "You can use -debug=leveldb to get more complete diagnostic messages\n");
}

TEST(DBWrapper, BatchSizeEstimates)
{
    CDBWrapper db("mem", 1 << 20, true, false, true);
    CDBBatch batch(db);
    EXPECT_EQ(batch.SizeEstimate(), 0u);

    // A 200-byte key (length byte and 199 bytes) and a 10-byte value: one
    // tag byte, two length bytes for the key (longer than 127), one for the
    // value.
    const std::vector<unsigned char> key(199, 0xab);
    const std::vector<unsigned char> value(9, 0xcd);
    batch.Write(key, value);
    EXPECT_EQ(batch.SizeEstimate(), 214u);

    // Erasing a 33-byte key adds a tag, a length byte and the key.
    batch.Erase(std::make_pair('C', uint256::ONE));
    EXPECT_EQ(batch.SizeEstimate(), 249u);

    // The estimate tracks LevelDB's own accounting of the batch contents
    // (its 12-byte header aside).
    CDBBatch measured(db);
    std::vector<BatchOp> ops;
    db.TEST_SetWriteObserver([&](const leveldb::WriteBatch& b, bool) {
        EXPECT_EQ(b.ApproximateSize(), 12 + measured.SizeEstimate());
        ops = BatchOps(b);
    });
    measured.Write(key, value);
    measured.Erase(std::make_pair('C', uint256::ONE));
    measured.Write('a', 1);
    ASSERT_TRUE(db.WriteBatch(measured));
    EXPECT_EQ(Describe(ops), "+[200] -[33] +a");

    // Writing does not empty a batch; Clear does.
    EXPECT_EQ(measured.SizeEstimate(), 249u + 3 + 1 + 4);
    measured.Clear();
    EXPECT_EQ(measured.SizeEstimate(), 0u);
}

TEST(DBWrapper, IteratorWalksKeysInByteOrder)
{
    CDBWrapper db("mem", 1 << 20, true, false, true);
    ASSERT_TRUE(db.Write(std::make_pair('b', uint256::ONE), 10));
    ASSERT_TRUE(db.Write(std::make_pair('b', uint256::ZERO), 20));
    ASSERT_TRUE(db.Write(std::make_pair('c', uint256::ZERO), 30));
    ASSERT_TRUE(db.Write('a', std::string("short")));

    std::unique_ptr<CDBIterator> it = db.NewIterator();
    it->Seek(std::make_pair('b', uint256::ZERO));
    std::vector<int> values;
    for (; it->Valid(); it->Next()) {
        std::pair<char, uint256> key;
        if (!it->GetKey(key) || key.first != 'b') break;
        int value = 0;
        ASSERT_TRUE(it->GetValue(value));
        values.push_back(value);
        EXPECT_EQ(it->GetValueSize(), 4u);
    }
    EXPECT_EQ(values, (std::vector<int>{20, 10}));

    // A key longer than the type asked for is accepted by its head; a
    // shorter one is refused.
    it->Seek('a');
    ASSERT_TRUE(it->Valid());
    char prefix = 0;
    EXPECT_TRUE(it->GetKey(prefix));
    EXPECT_EQ(prefix, 'a');
    std::pair<char, uint256> long_key;
    EXPECT_FALSE(it->GetKey(long_key));
    std::string text;
    ASSERT_TRUE(it->GetValue(text));
    EXPECT_EQ(text, "short");
    uint256 wrong;
    EXPECT_FALSE(it->GetValue(wrong));

    it->SeekToFirst();
    ASSERT_TRUE(it->Valid());
    std::string first_key;
    ASSERT_TRUE(it->GetKey(first_key));
    EXPECT_EQ(first_key, std::string("\0obfuscate_key", 14));
}

TEST(DBWrapper, SizeAndMemoryFigures)
{
    CDBWrapper db("mem", 1 << 20, true, false, false);
    EXPECT_TRUE(db.IsEmpty());
    CDBBatch batch(db);
    for (int i = 0; i < 1000; ++i) batch.Write(std::make_pair('k', i), std::string(100, 'x'));
    ASSERT_TRUE(db.WriteBatch(batch));
    EXPECT_FALSE(db.IsEmpty());
    EXPECT_GT(db.DynamicMemoryUsage(), 100000u);
    db.CompactRange(std::make_pair('k', 0), std::make_pair('k', 1000));
    EXPECT_GT(db.EstimateSize('k', 'l'), 50000u);
    EXPECT_EQ(db.EstimateSize('x', 'y'), 0u);
}

TEST(DBWrapper, ForceCompactionOnOpen)
{
    TempDir dir;
    const fs::path path = dir.path() / "db";
    { CDBWrapper db(path, 1 << 20); }
    ScopedArg compact("-forcecompactdb", "1");
    LogCapture log;
    CDBWrapper db(path, 1 << 20);
    EXPECT_TRUE(log.Contains("Starting database compaction of " + path.string() + "\n"));
    EXPECT_TRUE(log.Contains("Finished database compaction of " + path.string() + "\n"));
}

namespace {

void CallLogv(leveldb::Logger& logger, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    logger.Logv(format, ap);
    va_end(ap);
}

}  // namespace

TEST(DBWrapper, LevelDBLinesReachTheLogOnlyInTheirCategory)
{
    CValtrinLevelDBLogger logger;
    LogCapture log;
    CallLogv(logger, "quiet %d", 1);
    EXPECT_TRUE(log.Lines().empty());

    LogInstance().EnableCategory(BCLog::LEVELDB);
    const std::string fits(498, 'a');   // with a newline: 499 characters
    const std::string long1(500, 'b');  // goes to the larger buffer
    const std::string huge(40000, 'c'); // cut to 29999 characters
    CallLogv(logger, "%s\n", fits.c_str());
    CallLogv(logger, "%s", long1.c_str());
    CallLogv(logger, "%s", huge.c_str());
    CallLogv(logger, "%s", "");
    LogInstance().DisableCategory(BCLog::LEVELDB);

    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "leveldb: " + fits + "\n");
    EXPECT_EQ(lines[1], "leveldb: " + long1 + "\n");
    EXPECT_EQ(lines[2].rfind("leveldb: " + std::string(29999, 'c'), 0), 0u);
    EXPECT_EQ(lines[2].find('\n'), std::string::npos) << "a cut line loses its newline to the terminator";
    EXPECT_EQ(lines[3], "leveldb: \n");
}
