// Wallet storage: the batch contract on every back end, the Berkeley DB and
// SQLite files, opening by format, the record bytes and the maintenance
// operations with failures injected at each step.
#include <chainparams.h>
#include <hash.h>
#include <shutdown.h>
#include <test/log_capture.h>
#include <test/util/dummy_wallet_db.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/bdb.h>
#include <wallet/db.h>
#include <wallet/sqlite.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Owns a directory with a unique name: made on construction, removed with everything in it on
// destruction. A database opened below it has to be destroyed first, so the tests declare the
// directory ahead of the database.
class TmpDir
{
public:
    TmpDir()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
        // path can be taken from the string only after the call.
        std::string tmpl = (fs::temp_directory_path() / "qrv_walletdb_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~TmpDir()
    {
        // The overload with an error code reports a failed removal through ec and not by an
        // exception, which must not leave a destructor.
        boost::system::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Base of the tests here. The framework builds a new object for each test, so each one starts with
// an empty directory, the regtest parameters and no injected fault. Locals of the test body are
// gone before the directory member is, so databases close ahead of the removal.
class WalletDbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The network is process-wide state and some tests switch it. An SQLite file's application
        // id depends on it, so each test sets it anew.
        SelectParams(CBaseChainParams::REGTEST);
        // The hook is called with the name of a storage step, such as "backup.sync", and a return
        // of true makes that step fail. Null means that nothing is injected.
        TEST_g_storage_fault = nullptr;
    }
    // A failed ASSERT leaves the test body early, before the line that clears the hook. Clearing
    // it here as well keeps the fault out of the next test.
    void TearDown() override { TEST_g_storage_fault = nullptr; }
    TmpDir dir;
};

// Every record of the database, as hex key -> hex value.
std::map<std::string, std::string> Dump(WalletDatabase& db)
{
    std::map<std::string, std::string> out;
    auto batch = db.MakeBatch(false);
    EXPECT_TRUE(batch->StartCursor());
    while (true) {
        // New streams for each record, so no bytes of the previous key or value can stand in front
        // of the next one.
        CDataStream k(SER_DISK, CLIENT_VERSION), v(SER_DISK, CLIENT_VERSION);
        bool complete = false;
        const bool ok = batch->ReadAtCursor(k, v, complete);
        // The end has to be tested before the return value, because at the end SQLite returns true
        // and Berkeley DB false. Checking ok first would report a Berkeley DB dump as failed at
        // its normal end.
        if (complete) break;
        EXPECT_TRUE(ok);
        // After a failed read, complete may never be set, so going on could loop forever.
        if (!ok) break;
        // The map sorts by key, so two dumps compare equal whatever order their cursors walked in.
        // This lets a test compare a Berkeley DB file before and after a rewrite, or a wallet with
        // its backup.
        out[HexStr(MakeUCharSpan(k))] = HexStr(MakeUCharSpan(v));
    }
    batch->CloseCursor();
    return out;
}

// Gives the hex of a record type as it stands at the start of a key: one length byte, then the
// text. "pool" becomes 04706f6f6c. A single length byte is enough for the short type names used
// here; callers append the hex of the rest of the key.
std::string KeyHex(const std::string& type) { return HexStr(std::vector<unsigned char>{(unsigned char)type.size()}) + HexStr(MakeUCharSpan(type)); }

// Opens or creates the database at path in the given format through MakeDatabase. Without
// status_out a refusal is recorded as a test failure; with it the caller expects to judge the
// status itself. Passing error_out alone does not silence the failure. The result is null when
// opening was refused.
std::unique_ptr<WalletDatabase> Open(const fs::path& path, DatabaseFormat format, DatabaseStatus* status_out = nullptr, std::string* error_out = nullptr)
{
    DatabaseOptions options;
    options.require_format = format;
    DatabaseStatus status;
    bilingual_str error;
    auto db = MakeDatabase(path, options, status, error);
    if (!db && !status_out) ADD_FAILURE() << error.original;
    if (status_out) *status_out = status;
    if (error_out) *error_out = error.original;
    return db;
}

// One storage kind under test. The name serves as trace text and as the parameter RecordTest looks
// up; make receives a parent directory, and the file-based kinds put their wallet in "w" below it.
struct Backend {
    const char* name;
    std::function<std::unique_ptr<WalletDatabase>(const fs::path&)> make;
};

// The names here must match those given to INSTANTIATE_TEST_SUITE_P further down. An entry added
// only here runs the batch contract but not the record tests. The in-memory entry ignores the path
// it is given.
const std::vector<Backend> BACKENDS{
    {"bdb", [](const fs::path& p) { return Open(p / "w", DatabaseFormat::BERKELEY); }},
    {"sqlite", [](const fs::path& p) { return Open(p / "w", DatabaseFormat::SQLITE); }},
    {"bdb-memory", [](const fs::path&) { return CreateMockWalletDatabase(); }},
};

// The contract every storing back end keeps, one table for all of them.
TEST_F(WalletDbTest, BatchContractOnEveryBackend)
{
    for (const Backend& backend : BACKENDS) {
        SCOPED_TRACE(backend.name);
        // Both file-based kinds use the subdirectory "w", so each needs a directory of its own; in
        // a shared one the second would find the first one's file in another format. Declared
        // before db, it outlives it.
        TmpDir d;
        auto db = backend.make(d.path());
        ASSERT_TRUE(db);
        {
            // The inner scope ends this batch, so what the next block reads comes from a new batch
            // and shows what was really stored.
            auto batch = db->MakeBatch();
            // Overwrite false leaves an existing value and fails.
            EXPECT_TRUE(batch->Write(std::string("k"), uint32_t{1}));
            EXPECT_FALSE(batch->Write(std::string("k"), uint32_t{2}, false));
            uint32_t v = 0;
            EXPECT_TRUE(batch->Read(std::string("k"), v));
            EXPECT_EQ(v, 1u);
            EXPECT_TRUE(batch->Write(std::string("k"), uint32_t{3}, true));
            EXPECT_TRUE(batch->Read(std::string("k"), v));
            EXPECT_EQ(v, 3u);
            // Erasing a missing key succeeds; a missing key reads false.
            EXPECT_TRUE(batch->Erase(std::string("absent")));
            EXPECT_FALSE(batch->Exists(std::string("absent")));
            EXPECT_FALSE(batch->Read(std::string("absent"), v));
            // A value that does not decode as the requested type reads false.
            EXPECT_TRUE(batch->Write(std::string("short"), uint8_t{7}));
            // One byte is stored under "short" and eight are asked for, so decoding runs out of
            // data. Read turns that into false and lets no exception out.
            uint64_t wide = 0;
            EXPECT_FALSE(batch->Read(std::string("short"), wide));

            // Transactions: one at a time; a commit or abort needs one open.
            EXPECT_FALSE(batch->TxnCommit());
            EXPECT_FALSE(batch->TxnAbort());
            ASSERT_TRUE(batch->TxnBegin());
            // The refused second begin leaves the first transaction open and in force: the abort
            // below succeeds and takes "t1" with it.
            EXPECT_FALSE(batch->TxnBegin());
            EXPECT_TRUE(batch->Write(std::string("t1"), uint32_t{1}));
            EXPECT_TRUE(batch->TxnAbort());
            EXPECT_FALSE(batch->Exists(std::string("t1")));
            ASSERT_TRUE(batch->TxnBegin());
            EXPECT_TRUE(batch->Write(std::string("t2"), uint32_t{2}));
            EXPECT_TRUE(batch->TxnCommit());
            EXPECT_TRUE(batch->Exists(std::string("t2")));

            // A batch closed inside a transaction rolls it back.
            ASSERT_TRUE(batch->TxnBegin());
            EXPECT_TRUE(batch->Write(std::string("t3"), uint32_t{3}));
            // Closed with the transaction still open and neither commit nor abort called. The
            // check that "t3" is gone needs a new batch, since this one is finished.
            batch->Close();
        }
        {
            auto batch = db->MakeBatch();
            EXPECT_FALSE(batch->Exists(std::string("t3")));
            // The cursor walks every record, then reports completion.
            ASSERT_TRUE(batch->StartCursor());
            size_t n = 0;
            while (true) {
                CDataStream k(SER_DISK, CLIENT_VERSION), v(SER_DISK, CLIENT_VERSION);
                bool complete = false;
                bool ok = batch->ReadAtCursor(k, v, complete);
                // Completion goes first here too, as the return value at the end differs between
                // the back ends.
                if (complete) break;
                ASSERT_TRUE(ok);
                ++n;
            }
            batch->CloseCursor();
            // "k", "short", "t2", and on Berkeley DB the "version" record.
            EXPECT_EQ(n, db->Format() == "bdb" ? 4u : 3u);
        }
    }
}

// Changes succeed and are forgotten: a read after a write finds nothing,
// and a cursor ends at once.
TEST_F(WalletDbTest, DummyDatabaseKeepsNothing)
{
    auto db = CreateDummyWalletDatabase();
    EXPECT_EQ(db->Format(), "dummy");
    EXPECT_EQ(db->Filename(), "dummy");
    auto batch = db->MakeBatch();
    EXPECT_TRUE(batch->TxnBegin());
    // Overwrite is false in both writes. The second can succeed only because the first left no
    // record behind that would refuse it.
    EXPECT_TRUE(batch->Write(std::string("k"), uint32_t{1}, false));
    EXPECT_TRUE(batch->Write(std::string("k"), uint32_t{2}, false));
    EXPECT_TRUE(batch->TxnCommit());
    // The value 42 is a marker: it must survive the failed Read, which shows that a miss leaves
    // the caller's variable alone.
    uint32_t v = 42;
    EXPECT_FALSE(batch->Read(std::string("k"), v));
    EXPECT_EQ(v, 42u);
    EXPECT_FALSE(batch->Exists(std::string("k")));
    EXPECT_TRUE(batch->Erase(std::string("k")));
    ASSERT_TRUE(batch->StartCursor());
    CDataStream k(SER_DISK, CLIENT_VERSION), val(SER_DISK, CLIENT_VERSION);
    bool complete = false;
    // The return value is ignored on purpose, as the end is told by complete alone; the key stream
    // must stay empty.
    batch->ReadAtCursor(k, val, complete);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(k.empty());
    batch->CloseCursor();
    EXPECT_TRUE(db->PeriodicFlush());
    // Writes through a plain batch do not touch the counter, so after two of them this one
    // explicit call brings it to 1, not 3.
    db->IncrementUpdateCounter();
    EXPECT_EQ(db->nUpdateCounter, 1u);
}

// A path to an existing regular file splits into its directory and its file name. Anything else, a
// directory or a path that does not exist, is taken as the environment directory itself, with
// "wallet.dat" as the name.
TEST_F(WalletDbTest, SplitWalletPath)
{
    fs::path env;
    std::string name;
    SplitWalletPath(dir.path(), env, name);
    EXPECT_EQ(env, dir.path());
    EXPECT_EQ(name, "wallet.dat");
    SplitWalletPath(dir.path() / "missing", env, name);
    EXPECT_EQ(env, dir.path() / "missing");
    EXPECT_EQ(name, "wallet.dat");
    // The temporary stream is closed at the end of the statement, so the file exists by the time
    // the path is split.
    std::ofstream(dir.path() / "old.dat").put('x');
    SplitWalletPath(dir.path() / "old.dat", env, name);
    EXPECT_EQ(env, dir.path());
    EXPECT_EQ(name, "old.dat");
    fs::create_symlink(dir.path() / "old.dat", dir.path() / "link.dat");
    SplitWalletPath(dir.path() / "link.dat", env, name);
    // The link's own name is kept and not replaced by that of its target, "old.dat".
    EXPECT_EQ(name, "link.dat");
}

// --- Berkeley DB ------------------------------------------------------------

TEST_F(WalletDbTest, BdbVersionRecordFromFirstBatchEvenReadOnly)
{
    DatabaseStatus status;
    bilingual_str error;
    auto db = MakeBerkeleyDatabase(dir.path() / "w", DatabaseOptions{}, status, error);
    ASSERT_EQ(status, DatabaseStatus::SUCCESS);
    {
        // This is the first batch on a new file and it is read-only, yet the version record is
        // there to read: setting up the file writes the record whatever the mode of the batch.
        BerkeleyBatch ro(*db, /*read_only=*/true, false);
        int version = 0;
        EXPECT_TRUE(ro.Read(std::string("version"), version));
        // In hex 210202 is 0x0003351a. Stored low byte first that gives 1a 35 03 00, the value the
        // dump shows.
        EXPECT_EQ(version, 210202);
    }
    // 07 "version" -> 210202 little-endian (0x00033522).
    EXPECT_EQ(Dump(*db).at(KeyHex("version")), "1a350300");
}

// Whether a wallet is already loaded is decided by the file a path leads to, not by its spelling.
// Two handles on one data file would each act as its sole owner, so each of the spellings below
// has to be refused.
TEST_F(WalletDbTest, BdbSamePathTwiceIsAlreadyLoaded)
{
    const fs::path w = dir.path() / "w1";
    auto first = Open(w, DatabaseFormat::BERKELEY);
    ASSERT_TRUE(first);
    { auto b = first->MakeBatch(); }

    // The same path, the absolute path with "..", and a link to the
    // directory: all one file.
    fs::create_directories(dir.path() / "sub");
    fs::create_symlink(w, dir.path() / "link");
    // The spelling with ".." resolves on disk only because "sub" was created above. The last
    // spelling differs from the first by a trailing slash alone.
    for (const fs::path& spelling : {w, dir.path() / "sub" / ".." / "w1", dir.path() / "link", fs::path(w.string() + "/")}) {
        SCOPED_TRACE(spelling.string());
        DatabaseStatus status;
        std::string error;
        // No format is required, so a refusal can't come from a format mismatch and must come from
        // the file being loaded.
        DatabaseOptions options;
        bilingual_str err;
        auto second = MakeDatabase(spelling, options, status, err);
        EXPECT_FALSE(second);
        EXPECT_EQ(status, DatabaseStatus::FAILED_ALREADY_LOADED);
        EXPECT_NE(err.original.find("Refusing to load database. Data file '"), std::string::npos);
        EXPECT_NE(err.original.find("' is already loaded."), std::string::npos);
    }
    // Destroying the first handle gives the path free again. Without that, a wallet could not be
    // reopened in the same process after unloading.
    first.reset();
    EXPECT_TRUE(Open(w, DatabaseFormat::BERKELEY));
}

// A Berkeley DB file carries an id in its own bytes, and the library tells files of one
// environment apart by it. A byte copy has the same id, so the two could be mixed up in the shared
// cache; the second one must be refused.
TEST_F(WalletDbTest, BdbByteCopyDuplicatesFileid)
{
    const fs::path w = dir.path() / "w";
    {
        auto db = Open(w, DatabaseFormat::BERKELEY);
        ASSERT_TRUE(db);
        { auto b = db->MakeBatch(); }
        // Closing comes before the copy, so the copy is taken from a finished file and not from
        // one still in use.
        db->Close();
    }
    fs::copy_file(w / "wallet.dat", w / "copy.dat");
    // Both files lie in the same directory and so share one environment, which is where equal ids
    // collide.
    auto a = Open(w / "wallet.dat", DatabaseFormat::BERKELEY);
    ASSERT_TRUE(a);
    { auto b = a->MakeBatch(); }
    // Creating the database object succeeds even for the copy. The id is compared when the first
    // batch opens the file, so the exception comes from MakeBatch.
    auto b = Open(w / "copy.dat", DatabaseFormat::BERKELEY);
    ASSERT_TRUE(b);
    try {
        b->MakeBatch();
        FAIL() << "a byte copy opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("BerkeleyDatabase: Can't open database copy.dat (duplicates fileid "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(" from wallet.dat)"), std::string::npos) << e.what();
    }
}

// Fills a wallet with a small mixed set: a name, two pool entries and the order position. The pool
// entries are what a rewrite with the pool prefix drops. A failed ASSERT leaves only this
// function, and the calling test goes on, marked as failed.
void WriteRecords(WalletDatabase& db)
{
    WalletBatch batch(db);
    ASSERT_TRUE(batch.WriteName("addr1", "label"));
    ASSERT_TRUE(batch.WritePool(1, CKeyPool()));
    ASSERT_TRUE(batch.WritePool(2, CKeyPool()));
    ASSERT_TRUE(batch.WriteOrderPosNext(7));
}

// Rewrite copies the records into "wallet.dat.rewrite", leaves out the keys that start with the
// given bytes, and then renames the new file over the old one. The dumps before and after show
// exactly what changed.
TEST_F(WalletDbTest, BdbRewriteDropsOnlyThePoolAndKeepsTheRest)
{
    auto db = Open(dir.path() / "w", DatabaseFormat::BERKELEY);
    ASSERT_TRUE(db);
    WriteRecords(*db);
    { // An old version in the file is brought up to date by the rewrite.
        auto b = db->MakeBatch();
        ASSERT_TRUE(b->Write(std::string("version"), 40000));
    }
    auto before = Dump(*db);
    // The prefix is compared with raw key bytes, so it includes the length byte 4 before "pool".
    // That byte also keeps longer type names that begin with the same letters from matching. The
    // escape ends at "p", which is not a hex digit.
    ASSERT_TRUE(db->Rewrite("\x04pool"));
    EXPECT_FALSE(fs::exists(dir.path() / "w" / "wallet.dat.rewrite")) << "right after";
    auto after = Dump(*db);
    for (const auto& [k, v] : before) {
        // Searching backwards from position 0 can match nowhere but at the start, so this is a
        // "starts with" test.
        if (k.rfind(KeyHex("pool"), 0) == 0) {
            EXPECT_EQ(after.count(k), 0u);
        } else if (k == KeyHex("version")) {
            // The one kept record whose value may differ: 40000 went in and the rewrite stored the
            // current 210202.
            EXPECT_EQ(after.at(k), "1a350300");
        } else {
            EXPECT_EQ(after.at(k), v);
        }
    }
    // The two pool records are the whole difference, so nothing was added and nothing else was
    // lost.
    EXPECT_EQ(after.size(), before.size() - 2);
    EXPECT_FALSE(fs::exists(dir.path() / "w" / "wallet.dat.rewrite"));

    // A null prefix copies every record.
    ASSERT_TRUE(db->Rewrite(nullptr));
    EXPECT_EQ(Dump(*db), after);
}

// The old file is replaced by the final rename and by nothing earlier, so a fault at any step up
// to it must leave each record readable, the pool included, and remove the half-made file.
TEST_F(WalletDbTest, BdbRewriteFailureAtEveryStepKeepsTheOldFile)
{
    auto db = Open(dir.path() / "w", DatabaseFormat::BERKELEY);
    ASSERT_TRUE(db);
    WriteRecords(*db);
    const auto before = Dump(*db);
    for (const std::string step : {"rewrite.create", "rewrite.cursor", "rewrite.put", "rewrite.close", "rewrite.sync", "rewrite.rename"}) {
        SCOPED_TRACE(step);
        // The step name is captured by value and compared exactly, so one step fails per round and
        // the ones before it run for real.
        TEST_g_storage_fault = [step](const std::string& s) { return s == step; };
        EXPECT_FALSE(db->Rewrite("\x04pool"));
        // Cleared before the checks, because the dump itself goes through the storage layer.
        TEST_g_storage_fault = nullptr;
        EXPECT_FALSE(fs::exists(dir.path() / "w" / "wallet.dat.rewrite"));
        // The same handle is read again: a failed rewrite must leave the open database usable, not
        // just the file intact. The next round starts from this unchanged state.
        EXPECT_EQ(Dump(*db), before);
    }
}

TEST_F(WalletDbTest, BdbBackupReplacesOnlyWithACompleteCopy)
{
    // The capture has to exist before the refused backup runs, since it is searched for the line
    // that backup logs.
    LogCapture log;
    std::string error;
    auto db = Open(dir.path() / "w", DatabaseFormat::BERKELEY);
    ASSERT_TRUE(db);
    WriteRecords(*db);

    // To a directory: a file of the data file's name, mode 0600.
    fs::create_directories(dir.path() / "backups");
    ASSERT_TRUE(db->Backup((dir.path() / "backups").string(), error));
    struct stat st;
    ASSERT_EQ(::stat((dir.path() / "backups" / "wallet.dat").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. Mode 0600 means that only the
    // owner can read the copy, which holds the wallet's keys.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(IsBDBFile(dir.path() / "backups" / "wallet.dat"));

    // Onto the wallet's own file: refused.
    EXPECT_FALSE(db->Backup(db->Filename(), error));
    EXPECT_TRUE(log.Contains(strprintf("cannot backup to wallet source file %s\n", db->Filename())));

    // Onto another loaded wallet: refused, that wallet untouched.
    auto other = Open(dir.path() / "other", DatabaseFormat::BERKELEY);
    ASSERT_TRUE(other);
    { WalletBatch b(*other); ASSERT_TRUE(b.WriteName("x", "y")); }
    // Taken before the attempt, so the comparison afterwards would show a single changed or
    // missing record in the other wallet.
    const auto other_records = Dump(*other);
    EXPECT_FALSE(db->Backup(other->Filename(), error));
    EXPECT_EQ(Dump(*other), other_records);

    // A failure at any step leaves an earlier backup as it was and no
    // temporary file behind.
    const fs::path dest = dir.path() / "backup.dat";
    // Plain text stands in for an earlier backup. It can't be mistaken for a database, so one line
    // read back tells whether the file was replaced.
    std::ofstream(dest) << "earlier backup";
    for (const std::string step : {"backup.create", "backup.write", "backup.sync", "backup.rename"}) {
        SCOPED_TRACE(step);
        TEST_g_storage_fault = [step](const std::string& s) { return s == step; };
        EXPECT_FALSE(db->Backup(dest.string(), error));
        TEST_g_storage_fault = nullptr;
        std::ifstream in(dest.string());
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "earlier backup");
        // Counting the directory's entries finds a leftover temporary file without knowing its
        // name.
        size_t entries = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
        EXPECT_EQ(entries, 4u); // w, backups, other, backup.dat
    }
    // With the fault gone the same destination is replaced, so the earlier failures left nothing
    // behind that blocks a later backup.
    ASSERT_TRUE(db->Backup(dest.string(), error));
    EXPECT_TRUE(IsBDBFile(dest));
}

TEST_F(WalletDbTest, BdbPeriodicFlushAndShutdown)
{
    const fs::path w = dir.path() / "w";
    auto db = Open(w, DatabaseFormat::BERKELEY);
    ASSERT_TRUE(db);
    {
        auto batch = db->MakeBatch();
        ASSERT_TRUE(batch->Write(std::string("k"), 1));
        // A live batch: no flush.
        EXPECT_FALSE(db->PeriodicFlush());
    }
    // The return value tells whether a flush took place. With the batch gone nothing uses the file
    // any more, so it can be flushed and closed.
    EXPECT_TRUE(db->PeriodicFlush());
    // Right after a flush, with no batch since: nothing to do.
    EXPECT_FALSE(db->PeriodicFlush());
    { auto batch = db->MakeBatch(); }
    // The batch above wrote nothing, but making it opened the file again, and that is enough to
    // give the next flush work.
    EXPECT_TRUE(db->PeriodicFlush());

    // The "database" directory holds the environment's log files. It is there while the
    // environment is open and goes away with a clean Close, as checked below.
    EXPECT_TRUE(fs::exists(w / "database"));
    // Another process is locked out of the directory while it is open.
    const pid_t child = fork();
    if (child == 0) {
        // A child holds no lock of its parent's; forget the parent's table.
        ReleaseDirectoryLocks();
        // The exit code turns the result round: 0 means that the lock was refused, as it should be
        // while the parent holds it. _exit ends the child without running the test framework's or
        // the parent's cleanup a second time.
        _exit(LockDirectory(w, ".walletlock", true) ? 1 : 0);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    // WIFEXITED matters too: a child killed by a signal has no valid exit status to judge.
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);

    db->Close(); // Flush(true) of the environment
    EXPECT_FALSE(fs::exists(w / "database"));
    const pid_t child2 = fork();
    // Here 0 means that the lock was obtained, the reverse of the first child, because the parent
    // has closed the environment.
    if (child2 == 0) _exit(LockDirectory(w, ".walletlock", true) ? 0 : 1);
    ASSERT_EQ(waitpid(child2, &wstatus, 0), child2);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

// A write that fails (a full disk) fails its caller and stops the node with
// a message, on either back end; a key refused because it exists is no
// failure.
TEST_F(WalletDbTest, AFailedWriteStopsTheNode)
{
    for (const DatabaseFormat format : {DatabaseFormat::BERKELEY, DatabaseFormat::SQLITE}) {
        SCOPED_TRACE(format == DatabaseFormat::BERKELEY ? "bdb" : "sqlite");
        // One directory per format, since a directory that already holds a wallet of one format
        // refuses the other.
        auto db = Open(dir.path() / (format == DatabaseFormat::BERKELEY ? "b" : "s"), format);
        ASSERT_TRUE(db);
        WalletBatch batch(*db);
        ASSERT_TRUE(batch.WriteName("a", "x"));
        ASSERT_TRUE(batch.WriteCScript(uint160(), CScript() << OP_TRUE));
        // The script is stored without overwriting, so the same hash a second time returns false.
        // The next line shows that such a refusal does not ask for a shutdown.
        EXPECT_FALSE(batch.WriteCScript(uint160(), CScript() << OP_TRUE));
        EXPECT_FALSE(ShutdownRequested());

        // A new capture for each format, so the message of the first round can't satisfy the check
        // in the second.
        LogCapture log;
        TEST_g_storage_fault = [](const std::string& s) { return s == "write"; };
        EXPECT_FALSE(batch.WriteName("b", "y"));
        // The erase fails under the same "write" fault: removing a record changes the file as
        // well.
        EXPECT_FALSE(batch.EraseName("a"));
        TEST_g_storage_fault = nullptr;
        EXPECT_TRUE(ShutdownRequested());
        // A fatal stop: the process ends with a failure status.
        EXPECT_TRUE(ShutdownIsFatal());
        const std::vector<std::string> lines = log.Lines();
        // The text is compared up to where the cause starts. The cause itself is left open, so one
        // check fits both back ends.
        const std::string told = "*** Failed to write to wallet file " + db->Filename() + ": write failed: ";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(told) != std::string::npos; }));
        // Takes the shutdown request back. Without this the next format would fail its check that
        // no shutdown was requested, and later tests would start with one pending.
        AbortShutdown();
    }
}

// A file that a flush closed and that cannot be opened again (opening writes
// to the log: a full disk refuses it) gives a batch whose writes fail and
// stops the node; no exception leaves the thread that asked for the batch.
// A file never opened still refuses with the exception its loader reports,
// naming the file and the cause.
TEST_F(WalletDbTest, BdbFileThatCannotBeOpenedAgainFailsWritesWithoutThrowing)
{
    auto db = Open(dir.path() / "w", DatabaseFormat::BERKELEY);
    ASSERT_TRUE(db);
    { ASSERT_TRUE(WalletBatch(*db).WriteName("a", "x")); }
    // This flush closes the file, which puts the database in the state under test: opened once,
    // closed now, and to be opened again by the next batch. It works because the temporary batch
    // above is already destroyed.
    ASSERT_TRUE(db->PeriodicFlush());

    TEST_g_storage_fault = [](const std::string& s) { return s == "open"; };
    // Declared outside the macro, so the batch made inside EXPECT_NO_THROW is still there for the
    // failing write.
    std::unique_ptr<WalletBatch> batch;
    EXPECT_NO_THROW(batch = std::make_unique<WalletBatch>(*db));
    ASSERT_TRUE(batch);
    EXPECT_FALSE(batch->WriteName("b", "y"));
    batch.reset();
    EXPECT_TRUE(ShutdownRequested());
    // Cleared here so that the later check can show that refusing a file never opened before
    // requests no shutdown of its own.
    AbortShutdown();

    // The refusal names the file and the cause.
    auto fresh = Open(dir.path() / "v", DatabaseFormat::BERKELEY);
    ASSERT_TRUE(fresh);
    try {
        // The "open" fault is still set. This database has had no batch yet, so its file was never
        // opened and the failure is thrown to the caller, who is still loading it.
        fresh->MakeBatch();
        ADD_FAILURE() << "a file that cannot be opened gave a batch";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open the wallet database " + (dir.path() / "v" / "wallet.dat").string() + ": disk full");
    }
    TEST_g_storage_fault = nullptr;
    EXPECT_FALSE(ShutdownRequested());

    std::string name;
    // With the fault gone, the same database object opens its file again and the earlier record is
    // intact. The failure did not leave the handle unusable.
    EXPECT_TRUE(db->MakeBatch()->Read(std::make_pair(DBKeys::NAME, std::string("a")), name));
    EXPECT_EQ(name, "x");
}

// Records whose pages cannot reach the wallet file (a full disk refuses its
// growth) are only in the log: shutdown keeps the log, and the next start
// recovers them from it.
TEST_F(WalletDbTest, BdbShutdownKeepsTheLogOfRecordsNotInTheFile)
{
    const fs::path w = dir.path() / "w";
    {
        auto db = Open(w, DatabaseFormat::BERKELEY);
        ASSERT_TRUE(db);
        { ASSERT_TRUE(WalletBatch(*db).WriteName("a", "x")); }
        // Set after "a" is written and before "b". From here on pages can't be brought into the
        // wallet file, so "b" is held by the log alone when the database closes.
        TEST_g_storage_fault = [](const std::string& s) { return s == "checkpoint"; };
        { ASSERT_TRUE(WalletBatch(*db).WriteName("b", "y")); }
        // Close can't finish its checkpoint here. It must keep the log and request a shutdown,
        // where a clean close removes the "database" directory.
        db->Close();
        TEST_g_storage_fault = nullptr;
        EXPECT_TRUE(ShutdownRequested());
        AbortShutdown();
    }
    EXPECT_TRUE(fs::exists(w / "database"));

    // Opening the environment again runs recovery from the kept log. If the log had been deleted,
    // "b" would be missing below while "a" might still be found.
    auto db = Open(w, DatabaseFormat::BERKELEY);
    ASSERT_TRUE(db);
    auto batch = db->MakeBatch();
    for (const auto& [key, value] : std::map<std::string, std::string>{{"a", "x"}, {"b", "y"}}) {
        std::string name;
        EXPECT_TRUE(batch->Read(std::make_pair(DBKeys::NAME, key), name)) << key;
        EXPECT_EQ(name, value);
    }
}

TEST_F(WalletDbTest, BdbFailedOpenReleasesTheLock)
{
    const fs::path w = dir.path() / "w";
    fs::create_directories(w);
    // A damaged log makes the environment's recovery fail.
    fs::create_directories(w / "database");
    // The file has the name of a first log file but 4096 bytes of "x" as content, so the library
    // can't read it as a log.
    std::ofstream((w / "database" / "log.0000000001").string()) << std::string(4096, 'x');
    // The failing open runs in a child (the library keeps a little memory
    // from a failed recovery); the parent probes the lock while the child,
    // which failed to open, still lives.
    int ready[2], done[2];
    // The two pipes set the order: the child reports through ready once its open has failed, and
    // waits on done until the parent has probed the lock.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // The child has to drop its own copy of the writing end. Otherwise its read on done would
        // never see the end of the stream when the parent closes its side.
        close(done[1]);
        // The environment object stays alive until the child exits. The lock must therefore be
        // given up by the failed Open itself, not by a destructor or by the end of the process.
        BerkeleyEnvironment env(w);
        bilingual_str error;
        const bool opened = env.Open(error);
        const bool message_ok = error.original.find("Error initializing wallet database environment \"") != std::string::npos;
        char verdict = (!opened && message_ok) ? 'y' : 'n';
        ssize_t ignored = write(ready[1], &verdict, 1);
        (void)ignored;
        char c;
        ignored = read(done[0], &c, 1); // until the parent has probed
        // Leaves without running the destructor of env or any test framework cleanup in the child.
        _exit(0);
    }
    // With the parent's copy closed, a child that dies before it reports ends the stream, so the
    // read below returns 0 and does not hang.
    close(ready[1]);
    close(done[0]);
    char verdict = 0;
    ASSERT_EQ(read(ready[0], &verdict, 1), 1);
    EXPECT_EQ(verdict, 'y');
    // The child still lives at this point. If it held the lock, this request from another process
    // would be refused.
    EXPECT_TRUE(LockDirectory(w, ".walletlock", true));
    // Closing this end is the signal for the child to exit. It must come before waitpid, or parent
    // and child would wait for each other.
    close(done[1]);
    close(ready[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
}

// The check needs a file of at least 4096 bytes and the magic number at byte 12, in either byte
// order. "small" has the right magic and is one byte too short; "other" is long enough and has no
// magic.
TEST_F(WalletDbTest, IsBDBFileTable)
{
    struct Case {
        const char* name;
        size_t size;
        std::vector<unsigned char> magic;
        bool expected;
    };
    const std::vector<Case> cases{
        {"small", 4095, {0x62, 0x31, 0x05, 0x00}, false},
        {"little", 4096, {0x62, 0x31, 0x05, 0x00}, true},
        {"big", 8192, {0x00, 0x05, 0x31, 0x62}, true},
        {"other", 4096, {0x00, 0x00, 0x00, 0x00}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes(c.size, 0);
        // Everything else in the file is zero, so size and these four bytes are all that the check
        // can go by.
        std::copy(c.magic.begin(), c.magic.end(), bytes.begin() + 12);
        const fs::path p = dir.path() / c.name;
        std::ofstream(p.string(), std::ios::binary).write(bytes.data(), bytes.size());
        EXPECT_EQ(IsBDBFile(p), c.expected);
    }
    // A missing file is an ordinary "no" and not an exception.
    EXPECT_FALSE(IsBDBFile(dir.path() / "missing"));
}

// --- SQLite -----------------------------------------------------------------

int64_t Pragma(const fs::path& file, const char* pragma)
{
    sqlite3* db = nullptr;
    // Opened read-only, so looking at the file can't change what is checked next. The wallet that
    // wrote it must be closed already, as it holds an exclusive lock.
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    int64_t v = sqlite3_column_int64(stmt, 0);
    // The statement has to be finalized first, because sqlite3_close refuses a connection that
    // still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // The wallet configures the library before first use: leave it shut.
    sqlite3_shutdown();
    return v;
}

// Runs any SQL text on a closed wallet file, several statements included. No wallet database may
// be open in the process meanwhile, since shutting the library down requires that all connections
// are closed.
void SetPragma(const fs::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    sqlite3_shutdown();
}

TEST_F(WalletDbTest, SqliteNewFileSchemaAndApplicationIds)
{
    struct Net {
        std::string chain;
        int64_t app_id;
    };
    // SQLite reports the application id as a signed 32-bit number, hence the negative values.
    // Adding 4294967296 gives the unsigned form used in error messages: -1047022719 becomes
    // 3247944577.
    for (const Net& net : std::vector<Net>{{CBaseChainParams::REGTEST, -1047022719}, {CBaseChainParams::MAIN, -1933134628}, {CBaseChainParams::TESTNET, -1717648168}}) {
        SCOPED_TRACE(net.chain);
        // Selected before the file is created, because the id written into it is that of the
        // active network.
        SelectParams(net.chain);
        const fs::path w = dir.path() / net.chain;
        {
            auto db = Open(w, DatabaseFormat::SQLITE);
            ASSERT_TRUE(db);
            EXPECT_EQ(db->Format(), "sqlite");
        }
        EXPECT_EQ(Pragma(w / "wallet.dat", "PRAGMA application_id"), net.app_id);
        EXPECT_EQ(Pragma(w / "wallet.dat", "PRAGMA user_version"), 0);
        // SQLite keeps the text of the CREATE statement, and the query compares it whole. A change
        // of spacing or column order in the schema text would make the count 0.
        EXPECT_EQ(Pragma(w / "wallet.dat", "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='main' AND sql='CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)'"), 1);
        // Reopening finds the table.
        EXPECT_TRUE(Open(w, DatabaseFormat::SQLITE));
    }
    SelectParams(CBaseChainParams::REGTEST);
}

TEST_F(WalletDbTest, SqliteVerifyRefusals)
{
    // A main-network file on regtest.
    SelectParams(CBaseChainParams::MAIN);
    { ASSERT_TRUE(Open(dir.path() / "main", DatabaseFormat::SQLITE)); }
    SelectParams(CBaseChainParams::REGTEST);
    // The wrong application id already hides the file from detection: to a regtest node it does
    // not exist as a wallet.
    EXPECT_FALSE(ExistsSQLiteDatabase(dir.path() / "main"));
    DatabaseStatus status;
    bilingual_str error;
    // The SQLite maker is called directly, without a choice by format first, so the refusal comes
    // from verifying the file itself.
    auto db = MakeSQLiteDatabase(dir.path() / "main", DatabaseOptions{}, status, error);
    EXPECT_FALSE(db);
    EXPECT_EQ(status, DatabaseStatus::FAILED_VERIFY);
    // Both ids appear unsigned: 3247944577 is regtest's -1047022719 and 2361832668 the main
    // network's -1933134628.
    EXPECT_EQ(error.original, "SQLiteDatabase: Unexpected application id. Expected 3247944577, got 2361832668");

    // Schema version 1.
    { ASSERT_TRUE(Open(dir.path() / "v1", DatabaseFormat::SQLITE)); }
    // The wallet is closed by now, as the temporary that created it ended with its statement. The
    // version number is then the one thing about the file that is wrong.
    SetPragma(dir.path() / "v1" / "wallet.dat", "PRAGMA user_version = 1");
    db = MakeSQLiteDatabase(dir.path() / "v1", DatabaseOptions{}, status, error);
    EXPECT_EQ(status, DatabaseStatus::FAILED_VERIFY);
    EXPECT_EQ(error.original, "SQLiteDatabase: Unknown sqlite wallet schema version 1. Only version 0 is supported");

    // A damaged file: an index whose stored definition no longer matches its
    // entries makes the integrity check report one problem row per table row.
    // `sqlite3 wallet.dat "PRAGMA integrity_check"` prints exactly these two
    // rows for this file.
    { ASSERT_TRUE(Open(dir.path() / "damaged", DatabaseFormat::SQLITE)); }
    // The index is built over column a with the entries 1 and 2, then its stored definition is
    // changed to column b, where the rows hold 10 and 20. On the next open neither row has the
    // entry the definition calls for, so both are reported.
    SetPragma(dir.path() / "damaged" / "wallet.dat",
              "CREATE TABLE t(a INTEGER, b INTEGER); CREATE INDEX ti ON t(a); INSERT INTO t VALUES(1, 10), (2, 20); "
              "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE INDEX ti ON t(b)' WHERE name = 'ti';");
    // A new string, so no text from the refusals above can be part of the message compared.
    bilingual_str damaged_error;
    db = MakeSQLiteDatabase(dir.path() / "damaged", DatabaseOptions{}, status, damaged_error);
    EXPECT_FALSE(db);
    EXPECT_EQ(status, DatabaseStatus::FAILED_VERIFY);
    EXPECT_EQ(damaged_error.original, "Failed to verify database\nrow 1 missing from index ti\nrow 2 missing from index ti\n");
}

TEST_F(WalletDbTest, ExistsSqliteDatabaseTable)
{
    { ASSERT_TRUE(Open(dir.path() / "real", DatabaseFormat::SQLITE)); }
    EXPECT_TRUE(ExistsSQLiteDatabase(dir.path() / "real"));
    EXPECT_TRUE(IsSQLiteFile(dir.path() / "real" / "wallet.dat"));

    fs::create_directories(dir.path() / "short");
    // The literal has 15 characters, and the length 16 takes in its terminating null byte, which
    // belongs to the SQLite file header.
    std::string header("SQLite format 3", 16);
    // 16 header bytes and 495 zeros make 511, one less than 512, the smallest page size SQLite
    // has. The header is right, so the size alone rules the file out.
    std::string bytes = header + std::string(511 - header.size(), '\0');
    std::ofstream((dir.path() / "short" / "wallet.dat").string(), std::ios::binary) << bytes;
    EXPECT_FALSE(ExistsSQLiteDatabase(dir.path() / "short"));

    fs::create_directories(dir.path() / "link");
    fs::create_symlink(dir.path() / "real" / "wallet.dat", dir.path() / "link" / "wallet.dat");
    // The link leads to a real wallet, and detection still says no: "wallet.dat" has to be a
    // regular file itself.
    EXPECT_FALSE(ExistsSQLiteDatabase(dir.path() / "link"));
    EXPECT_FALSE(ExistsSQLiteDatabase(dir.path() / "missing"));
}

TEST_F(WalletDbTest, SqliteSecondOpenRefused)
{
    const fs::path w = dir.path() / "w";
    auto db = Open(w, DatabaseFormat::SQLITE);
    ASSERT_TRUE(db);
    // In this process: a second spelling is the same loaded file.
    DatabaseStatus status;
    std::string error;
    fs::create_symlink(w, dir.path() / "link");
    // The status and error pointers tell Open that a refusal is expected, so it is not recorded as
    // a test failure.
    EXPECT_FALSE(Open(dir.path() / "link", DatabaseFormat::SQLITE, &status, &error));
    EXPECT_EQ(status, DatabaseStatus::FAILED_ALREADY_LOADED);
    EXPECT_FALSE(Open(dir.path() / "." / "w", DatabaseFormat::SQLITE, &status, &error));
    EXPECT_EQ(status, DatabaseStatus::FAILED_ALREADY_LOADED);

    // Another process gets the exclusive-lock text.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        std::string msg;
        try {
            // Built directly and not through Open. The forked child has a copy of the parent's
            // memory, including its note that this file is loaded, and would be stopped by that
            // before it reached the file lock.
            SQLiteDatabase second(w, w / "wallet.dat");
        } catch (const std::runtime_error& e) {
            msg = e.what();
        }
        ssize_t written = write(fds[1], msg.data(), msg.size());
        (void)written;
        _exit(0);
    }
    // With the parent's writing end closed, a child that caught no exception and wrote nothing
    // gives an end of stream, and the read returns 0.
    close(fds[1]);
    char buf[512];
    ssize_t n = read(fds[0], buf, sizeof(buf));
    close(fds[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    // Needed before the next line: a string built with a length of -1 would ask for an enormous
    // size.
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, n), "SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used by another quorvalentond?\n");
}

// A file cut short is damaged, not locked: the message says so.
TEST_F(WalletDbTest, SqliteTruncatedFileIsDamagedNotLocked)
{
    const fs::path w = dir.path() / "w";
    {
        auto db = Open(w, DatabaseFormat::SQLITE);
        ASSERT_TRUE(db);
        auto batch = db->MakeBatch();
        // Two hundred values of 100 characters are at least 20000 bytes, so the file is sure to
        // reach beyond the 8192 it is cut to.
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(batch->Write(std::make_pair(std::string("name"), i), std::string(100, 'x')));
        }
    }
    const fs::path file = w / "wallet.dat";
    ASSERT_GT(fs::file_size(file), 8192u);
    // The start of the file survives, header included, so it is still recognised as SQLite while
    // pages it refers to are missing.
    fs::resize_file(file, 8192);

    DatabaseStatus status;
    bilingual_str error;
    EXPECT_FALSE(MakeSQLiteDatabase(w, DatabaseOptions{}, status, error));
    // The status is the one for a failed load, not for a failed verification, and the text must
    // not send the user looking for another running node.
    EXPECT_EQ(status, DatabaseStatus::FAILED_LOAD);
    EXPECT_EQ(error.original, "SQLiteDatabase: The wallet file " + file.string() +
                                  " is damaged (database disk image is malformed); restore it from a backup\n");
}

TEST_F(WalletDbTest, SqliteBackupAndCursorEnd)
{
    const fs::path w = dir.path() / "w";
    auto db = Open(w, DatabaseFormat::SQLITE);
    ASSERT_TRUE(db);
    {
        auto batch = db->MakeBatch();
        // Nothing has been written yet, and SQLite adds no version record of its own, so the first
        // read already meets the end.
        ASSERT_TRUE(batch->StartCursor());
        CDataStream k(SER_DISK, CLIENT_VERSION), v(SER_DISK, CLIENT_VERSION);
        bool complete = false;
        EXPECT_TRUE(batch->ReadAtCursor(k, v, complete)); // true at the end, unlike Berkeley DB
        EXPECT_TRUE(complete);
    }
    WriteRecords(*db);
    std::string error;
    // The directory "missing" does not exist and the backup does not create it.
    EXPECT_FALSE(db->Backup((dir.path() / "missing" / "b.dat").string(), error));
    EXPECT_FALSE(db->Backup(db->Filename(), error));

    const fs::path dest = dir.path() / "backup.dat";
    std::ofstream(dest) << "earlier backup";
    for (const std::string step : {"backup.create", "backup.write", "backup.sync", "backup.rename"}) {
        SCOPED_TRACE(step);
        TEST_g_storage_fault = [step](const std::string& s) { return s == step; };
        EXPECT_FALSE(db->Backup(dest.string(), error));
        TEST_g_storage_fault = nullptr;
        std::ifstream in(dest.string());
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "earlier backup");
        // The two entries are "w" and "backup.dat"; a temporary file left behind would make three.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
    ASSERT_TRUE(db->Backup(dest.string(), error));
    fs::create_directories(dir.path() / "copy");
    // A wallet directory is found by its "wallet.dat", so the backup is moved under that name to
    // be opened as a wallet in its own right.
    fs::rename(dest, dir.path() / "copy" / "wallet.dat");
    auto copy = Open(dir.path() / "copy", DatabaseFormat::SQLITE);
    ASSERT_TRUE(copy);
    // Comparing all records, and not just opening the copy, proves the backup complete.
    EXPECT_EQ(Dump(*copy), Dump(*db));
}

// A backup goes over nothing but a regular file: a symbolic link (to a file
// or to nothing), a FIFO, a socket and, where this process may make one, a
// device node stay as they are, each refused with its kind named.
TEST_F(WalletDbTest, BackupReplacesNoLinkAndNoSpecialFile)
{
    const fs::path victim = dir.path() / "victim";
    std::ofstream(victim.string()) << "not to be touched";
    const fs::path link = dir.path() / "link";
    fs::create_symlink(victim, link);
    const fs::path dangling = dir.path() / "dangling";
    // Its target does not exist, so a check that follows links would see nothing there and take
    // the name as free.
    fs::create_symlink(dir.path() / "nothing", dangling);
    const fs::path fifo = dir.path() / "fifo";
    // Opening a FIFO for writing normally waits for a reader. The kind of the target must be known
    // before it is opened, or the backup would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket_path = dir.path() / "socket";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The length must be strictly less than the buffer, which leaves room for the null byte
        // that strcpy adds.
        ASSERT_LT(socket_path.string().size(), sizeof(addr.sun_path));
        std::strcpy(addr.sun_path, socket_path.c_str());
        // bind is what creates the socket's entry in the directory, and the entry stays after the
        // descriptor is closed.
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    // type is the file type that must still be there after the refusal, and kind is the end of the
    // error text expected for it.
    struct Target {
        fs::path path;
        mode_t type;
        std::string kind;
    };
    std::vector<Target> targets{
        {link, S_IFLNK, "a symbolic link; name the file itself"},
        {dangling, S_IFLNK, "a symbolic link; name the file itself"},
        {fifo, S_IFIFO, "a FIFO"},
        {socket_path, S_IFSOCK, "a socket"},
        {dir.path(), S_IFDIR, "a directory"},
    };
    // The node of /dev/null, made here, when this process may (as root).
    const fs::path device = dir.path() / "device";
    // Making a device node needs privileges. Without them mknod fails and this one target is left
    // out, while the others are still tested.
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        targets.push_back({device, S_IFCHR, "a device node"});
    }

    for (const DatabaseFormat format : {DatabaseFormat::BERKELEY, DatabaseFormat::SQLITE}) {
        auto db = Open(dir.path() / (format == DatabaseFormat::BERKELEY ? "bdb" : "sqlite"), format);
        ASSERT_TRUE(db);
        WriteRecords(*db);
        for (const Target& target : targets) {
            // A Berkeley DB backup into a directory is a file inside it.
            if (target.type == S_IFDIR && format == DatabaseFormat::BERKELEY) continue;
            SCOPED_TRACE(target.path.string());
            std::string error;
            EXPECT_FALSE(db->Backup(target.path.string(), error));
            EXPECT_EQ(error, target.path.string() + " is " + target.kind);
            struct stat st;
            // lstat looks at the link itself. stat would follow it and report the victim's type,
            // or fail on the dangling one.
            ASSERT_EQ(::lstat(target.path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, target.type);
        }
        // Checked once per format, after all refusals: the link still points to the same place and
        // nothing was written through it.
        EXPECT_EQ(fs::read_symlink(link), victim);
        std::ifstream in(victim.string());
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "not to be touched");
    }
}

// --- Opening by format ------------------------------------------------------

TEST_F(WalletDbTest, MakeDatabaseChoosesAndRefuses)
{
    {
        auto db = Open(dir.path() / "bdb", DatabaseFormat::BERKELEY);
        ASSERT_TRUE(db);
        db->MakeBatch(); // the first batch creates the file
    }
    { ASSERT_TRUE(Open(dir.path() / "sqlite", DatabaseFormat::SQLITE)); }
    fs::create_directories(dir.path() / "empty");

    // message is used for refusals only, with the path put in for %s, and format for successes
    // only, so each row leaves one of them empty.
    struct Case {
        const char* name;
        fs::path path;
        DatabaseOptions options;
        DatabaseStatus status;
        std::string message; // with %s for the path
        std::string format;
    };
    // An empty optional means that no format is asked for: an existing wallet is then opened as
    // what it is, and a new one is made as Berkeley DB.
    auto opts = [](bool existing, bool create, std::optional<DatabaseFormat> format) {
        DatabaseOptions o;
        o.require_existing = existing;
        o.require_create = create;
        o.require_format = format;
        return o;
    };
    // Two rows show the order of the checks. "bdb create" asks for SQLite where a Berkeley DB
    // wallet lies and is told that it exists, not that its format is wrong. "empty existing" names
    // a directory that is there without data, so the refusal is about the format and not about a
    // missing path.
    const std::vector<Case> cases{
        {"new default", dir.path() / "new1", opts(false, false, {}), DatabaseStatus::SUCCESS, "", "bdb"},
        {"new sqlite", dir.path() / "new2", opts(false, false, DatabaseFormat::SQLITE), DatabaseStatus::SUCCESS, "", "sqlite"},
        {"missing", dir.path() / "nope", opts(true, false, {}), DatabaseStatus::FAILED_NOT_FOUND, "Failed to load database path '%s'. Path does not exist.", ""},
        {"empty existing", dir.path() / "empty", opts(true, false, {}), DatabaseStatus::FAILED_BAD_FORMAT, "Failed to load database path '%s'. Data is not in recognized format.", ""},
        {"bdb as sqlite", dir.path() / "bdb", opts(false, false, DatabaseFormat::SQLITE), DatabaseStatus::FAILED_BAD_FORMAT, "Failed to load database path '%s'. Data is not in required format.", ""},
        {"bdb create", dir.path() / "bdb", opts(false, true, DatabaseFormat::SQLITE), DatabaseStatus::FAILED_ALREADY_EXISTS, "Failed to create database path '%s'. Database already exists.", ""},
        {"sqlite as bdb", dir.path() / "sqlite", opts(false, false, DatabaseFormat::BERKELEY), DatabaseStatus::FAILED_BAD_FORMAT, "Failed to load database path '%s'. Data is not in required format.", ""},
        {"sqlite found", dir.path() / "sqlite", opts(true, false, {}), DatabaseStatus::SUCCESS, "", "sqlite"},
        {"empty dir", dir.path() / "empty", opts(false, false, {}), DatabaseStatus::SUCCESS, "", "bdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseStatus status;
        bilingual_str error;
        // The handle lives for one round, so a wallet opened by one row is closed again before
        // another row names it.
        auto db = MakeDatabase(c.path, c.options, status, error);
        EXPECT_EQ(status, c.status);
        if (c.status == DatabaseStatus::SUCCESS) {
            ASSERT_TRUE(db);
            EXPECT_EQ(db->Format(), c.format);
        } else {
            EXPECT_FALSE(db);
            EXPECT_EQ(error.original, strprintf(c.message, c.path.string()));
        }
    }
}

// A path longer than the system takes is refused with its cause in one
// short line: the path's beginning and end (cut between UTF-8 characters)
// and its length, not the path written out twice.
TEST_F(WalletDbTest, OverLongPathIsOneShortLine)
{
    const std::string root = dir.path().string();
    // The slash and 58 letters are the 59 bytes that a shortened path is expected to keep after
    // the test directory's own name has been checked off.
    const std::string head = "/" + std::string(58, 'x');
    std::string name = head.substr(1);
    while (root.size() + name.size() <= 4096) name += "/abcdefgh";
    // The parts between the slashes are short, so no single name is too long and the total length
    // is the sole reason for the refusal.
    name += "/w";
    const fs::path path = dir.path() / name;
    const std::string text = path.string();
    ASSERT_EQ(text.substr(root.size(), head.size()), head);
    DatabaseStatus status;
    bilingual_str error;
    EXPECT_FALSE(MakeDatabase(path, DatabaseOptions(), status, error));
    EXPECT_EQ(status, DatabaseStatus::FAILED_BAD_PATH);
    EXPECT_EQ(error.original, "Failed to access database path '" + PathForMessage(path) + "': File name too long (a path of " +
                                  std::to_string(text.size()) + " bytes, at most 4095)");
    // The path has more than 4096 bytes, so staying below 240 proves that it is nowhere written
    // out in full.
    EXPECT_LT(error.original.size(), 240u);
    // Not even the first directory of the path was created before the refusal.
    EXPECT_FALSE(fs::exists(dir.path() / head.substr(1)));

    // Cut at a character's first byte: never inside one.
    const std::string cut_path = "/" + std::string(58, 'x') + "\xc3\xa9" + std::string(4096, 'y') + "\xc3\xa9" + "z" + std::string(58, 'y');
    // The start keeps the slash and 58 letters, 59 bytes, and drops the two-byte character that
    // follows. The end keeps its two-byte character whole in front of "z" and 58 letters, 61
    // bytes.
    EXPECT_EQ(PathForMessage(fs::path(cut_path)),
              "/" + std::string(58, 'x') + "..." + "\xc3\xa9" + "z" + std::string(58, 'y'));
    EXPECT_EQ(PathForMessage(fs::path("/short/path")), "/short/path");
}

// --- Records ----------------------------------------------------------------

class RecordTest : public WalletDbTest, public ::testing::WithParamInterface<const char*>
{
protected:
    // Finds the back end named by the test parameter and opens it below the test's directory. An
    // unknown name gives null, which each test catches with its first ASSERT.
    std::unique_ptr<WalletDatabase> Make()
    {
        // Held as a std::string so that the comparison goes by content; two char pointers would be
        // compared by address.
        const std::string name = GetParam();
        for (const Backend& b : BACKENDS) {
            if (name == b.name) return b.make(dir.path());
        }
        return nullptr;
    }
};

// The first byte 0x02 marks a compressed key and so fixes the length at 33 bytes. The constant
// bytes make the expected record hex easy to spell out.
CPubKey TestPubKey()
{
    std::vector<unsigned char> bytes(33, 0x11);
    bytes[0] = 0x02;
    return CPubKey(bytes.begin(), bytes.end());
}

TEST_P(RecordTest, RecordBytes)
{
    auto db = Make();
    ASSERT_TRUE(db);
    const CPubKey pub = TestPubKey();
    // 0x21 is 33, the length byte that stands before a public key in keys and values alike.
    const std::string pub_hex = "21" + HexStr(pub);
    {
        WalletBatch batch(*db);
        // "key": private key, then sha256d(pubkey || privkey); expected
        // checksums computed with python3 hashlib:
        //   sha256(sha256(bytes([2]) + bytes([0x11]*32) + bytes(range(1, 11))))
        CPrivKey priv;
        for (unsigned char i = 1; i <= 10; ++i) priv.push_back(i);
        ASSERT_TRUE(batch.WriteKey(pub, priv, CKeyMetadata(5)));
        // A second key record for the same public key: refused (metadata exists).
        EXPECT_FALSE(batch.WriteKey(pub, priv, CKeyMetadata(6)));

        uint256 tx_hash;
        for (int i = 0; i < 32; ++i) *(tx_hash.begin() + i) = i;
        // No such transaction was stored, and erasing it still succeeds.
        ASSERT_TRUE(batch.EraseTx(tx_hash));
        ASSERT_TRUE(batch.WritePool(3, CKeyPool(pub, true, true)));
    }
    const auto records = Dump(*db);
    // 0a is the length of the ten-byte private key, and the 32-byte checksum follows it without a
    // length of its own.
    EXPECT_EQ(records.at(KeyHex("key") + pub_hex),
              "0a0102030405060708090a" "a1fc939f89af580b0cad81835f6e4d52fb0bdf2656411f23bdd59263088b9c9a");
    // "keymeta": version 14, time 5, empty path, zero seed id, zero origin,
    // no key origin, no extension-block index.
    EXPECT_EQ(records.at(KeyHex("keymeta") + pub_hex),
              "0e000000" "0500000000000000" "00" + std::string(40, '0') + "00000000" "00" "00" "00");
    // "pool" 3: version word, time, public key, internal, pre-split, ZODE.
    const std::string pool = records.at(KeyHex("pool") + "0300000000000000");
    EXPECT_EQ(pool.substr(0, 8), "1a350300");
    // Four version bytes and eight time bytes are 24 hex digits; they are skipped here because the
    // time is not a fixed value. The flags 01 00 01 are internal set, pre-split clear and ZODE
    // set, as passed to the constructor.
    EXPECT_EQ(pool.substr(24), pub_hex + "010001");
}

TEST_P(RecordTest, CryptedKeyRecordAndTheMendedErase)
{
    auto db = Make();
    ASSERT_TRUE(db);
    const CPubKey pub = TestPubKey();
    const std::string pub_hex = "21" + HexStr(pub);
    std::vector<unsigned char> secret;
    for (unsigned char i = 1; i <= 48; ++i) secret.push_back(i);
    {
        WalletBatch batch(*db);
        CPrivKey priv(10, 0x01);
        ASSERT_TRUE(batch.WriteKey(pub, priv, CKeyMetadata(5)));
        // Comes after the plain record for the same key, since this call has two duties: store the
        // encrypted secret and remove the plain one.
        ASSERT_TRUE(batch.WriteCryptedKey(pub, secret, CKeyMetadata(5)));
    }
    auto records = Dump(*db);
    // The plain key is gone; "ckey" holds the secret and sha256d(secret)
    // (python3 hashlib: sha256(sha256(bytes(range(1, 49)))).
    EXPECT_EQ(records.count(KeyHex("key") + pub_hex), 0u);
    // 0x30 is 48, the length of the secret, followed by the secret and its 32-byte checksum.
    EXPECT_EQ(records.at(KeyHex("ckey") + pub_hex),
              "30" + HexStr(secret) + "de629e3649988878465cba562ad1d124c35a34b4750375529f835e9672f6cfc3");

    // Writing again with another secret keeps the stored one, with that
    // one's own checksum.
    {
        WalletBatch batch(*db);
        // The call reports success although the new secret is not stored. A caller can't take true
        // to mean that its own bytes are now on disk.
        ASSERT_TRUE(batch.WriteCryptedKey(pub, std::vector<unsigned char>(48, 0xaa), CKeyMetadata(5)));
    }
    records = Dump(*db);
    EXPECT_EQ(records.at(KeyHex("ckey") + pub_hex),
              "30" + HexStr(secret) + "de629e3649988878465cba562ad1d124c35a34b4750375529f835e9672f6cfc3");
}

TEST_P(RecordTest, BestBlockAndShortPool)
{
    auto db = Make();
    ASSERT_TRUE(db);
    WalletBatch batch(*db);
    CBlockLocator locator;
    locator.vHave.push_back(uint256::ONE);
    ASSERT_TRUE(batch.WriteBestBlock(locator));
    CBlockLocator read;
    ASSERT_TRUE(batch.ReadBestBlock(read));
    EXPECT_EQ(read.vHave, locator.vHave);
    CBlockLocator empty;
    // Read past WalletBatch, this record holds an empty locator, while ReadBestBlock above
    // returned the real one. The real locator is therefore kept under another key, and a reader of
    // this one alone sees no best block.
    ASSERT_TRUE(batch.GetBatch().Read(DBKeys::BESTBLOCK, empty));
    EXPECT_TRUE(empty.vHave.empty());

    // A pool value ending right after the public key reads with false flags.
    CDataStream v(SER_DISK, CLIENT_VERSION);
    v << CLIENT_VERSION << int64_t{77} << TestPubKey();
    // The index must be an int64_t, as an int would give a key of four bytes that ReadPool would
    // not find. The span puts the bytes in as they are, with no length in front.
    ASSERT_TRUE(batch.GetBatch().Write(std::make_pair(DBKeys::POOL, int64_t{9}), MakeUCharSpan(v)));
    CKeyPool pool;
    ASSERT_TRUE(batch.ReadPool(9, pool));
    EXPECT_EQ(pool.nTime, 77);
    EXPECT_FALSE(pool.fInternal || pool.m_pre_split || pool.fZODE);
    // Index 10 was never written, so the read fails and does not hand back a default entry.
    EXPECT_FALSE(batch.ReadPool(10, pool));
}

TEST_P(RecordTest, EveryThousandthCountedUpdateFlushesAndFailuresDoNotCount)
{
    auto db = Make();
    ASSERT_TRUE(db);
    WalletBatch batch(*db);
    ASSERT_TRUE(batch.TxnBegin()); // one commit instead of a thousand syncs
    // All of these write the same record, yet each one counts, inside a transaction as well.
    for (int i = 0; i < 999; ++i) ASSERT_TRUE(batch.WriteOrderPosNext(i));
    ASSERT_TRUE(batch.TxnCommit());
    EXPECT_EQ(db->nUpdateCounter, 999u);
    // A refused write does not count.
    ASSERT_TRUE(batch.WriteCScript(uint160(), CScript()));
    EXPECT_FALSE(batch.WriteCScript(uint160(), CScript()));
    // 999 and the one accepted script make 1000; the refused duplicate added nothing.
    EXPECT_EQ(db->nUpdateCounter, 1000u);
    EXPECT_TRUE(batch.EraseName("nobody"));
    // Erasing a name that was never stored succeeds, and a successful erase counts even if it
    // removed nothing.
    EXPECT_EQ(db->nUpdateCounter, 1001u);
}

// Each name has to appear in BACKENDS, or Make returns null and all record tests for it fail.
INSTANTIATE_TEST_SUITE_P(Backends, RecordTest, ::testing::Values("bdb", "sqlite", "bdb-memory"));

TEST_F(WalletDbTest, CryptedKeyFailsWhenThePlainKeyCannotBeErased)
{
    // A batch whose erases fail: the plain key would stay in the clear.
    class NoErase : public DummyDatabase
    {
        class Batch : public DummyBatch
        {
            // Erasing fails and writing succeeds, so a false result from the calls below can come
            // from nothing but the erase.
            bool EraseKey(CDataStream&&) override { return false; }
            bool WriteKey(CDataStream&&, CDataStream&&, bool) override { return true; }
        };

    public:
        std::unique_ptr<DatabaseBatch> MakeBatch(bool) override { return std::make_unique<Batch>(); }
    };
    NoErase db;
    WalletBatch batch(db);
    // The encrypted record was accepted, and the call must still fail. Reporting success would let
    // the caller believe that the key is protected while its plain form remains.
    EXPECT_FALSE(batch.WriteCryptedKey(TestPubKey(), std::vector<unsigned char>(48, 1), CKeyMetadata()));
    EXPECT_FALSE(batch.WriteCryptedDescriptorKey(uint256::ONE, TestPubKey(), std::vector<unsigned char>(48, 1)));
}

TEST_F(WalletDbTest, PeriodicFlushWaitsTwoQuietSeconds)
{
    // Replaces the flush with a counter, so the test sees when one is asked for without any file
    // being involved.
    class Counting : public DummyDatabase
    {
    public:
        int flushes = 0;
        bool PeriodicFlush() override { ++flushes; return true; }
    };
    Counting db;
    SetMockTime(1000);
    db.IncrementUpdateCounter();
    // The update has just happened at time 1000. One second later is still too soon, and at 1002
    // two quiet seconds have passed and the flush comes.
    MaybeFlushWalletDatabase(db);
    EXPECT_EQ(db.flushes, 0);
    SetMockTime(1001);
    MaybeFlushWalletDatabase(db);
    EXPECT_EQ(db.flushes, 0);
    SetMockTime(1002);
    MaybeFlushWalletDatabase(db);
    EXPECT_EQ(db.flushes, 1);
    SetMockTime(1010);
    // Eight more seconds have gone by but no update was counted since the last flush, so there is
    // nothing to write.
    MaybeFlushWalletDatabase(db);
    EXPECT_EQ(db.flushes, 1);
    // Zero hands the clock back to real time for the tests that follow.
    SetMockTime(0);
}

// --- Wallet directory and versions --------------------------------------------

TEST_F(WalletDbTest, FeatureVersions)
{
    // Each version maps to the highest feature not above it: 209999 falls back to 169900, 300000
    // stops at the newest, 210000, and 10499 lies below the first and gives 0.
    const std::vector<std::pair<int, int>> cases{{0, 0}, {10499, 0}, {10500, 10500}, {139899, 130000}, {209999, 169900}, {210000, 210000}, {300000, 210000}};
    for (const auto& [version, closest] : cases) EXPECT_EQ((int)GetClosestWalletFeature(version), closest) << version;
    EXPECT_FALSE(IsFeatureSupported(169900, 210000));
    EXPECT_TRUE(IsFeatureSupported(210000, 210000));
}

TEST_F(WalletDbTest, ListWalletDir)
{
    const fs::path wd = dir.path() / "wallets";
    fs::create_directories(wd);
    gArgs.ForceSetArg("-walletdir", wd.string());
    // The batch makes sure that the data file exists, since a Berkeley DB wallet writes it with
    // its first batch. Close then lets go of the file, so the steps below can rename it.
    auto make = [](const fs::path& p, DatabaseFormat f) {
        auto db = Open(p, f);
        ASSERT_TRUE(db);
        { auto b = db->MakeBatch(); }
        db->Close();
    };
    make(wd, DatabaseFormat::BERKELEY);                // the default wallet
    make(wd / "a", DatabaseFormat::SQLITE);
    make(wd / "a" / "b", DatabaseFormat::BERKELEY);
    make(wd / "x", DatabaseFormat::BERKELEY);
    // A Berkeley DB file lying directly in the wallet directory under its own name is listed by
    // that name. The directory "x" it came from has no "wallet.dat" left and drops out.
    fs::rename(wd / "x" / "wallet.dat", wd / "old.dat");
    make(wd / "y", DatabaseFormat::SQLITE);
    // The same move for SQLite gives the opposite result: "new.dat" is missing from the expected
    // names, because an SQLite wallet counts only as "wallet.dat" in a directory.
    fs::rename(wd / "y" / "wallet.dat", wd / "new.dat");
    SelectParams(CBaseChainParams::MAIN);
    // Created under the main network and listed under regtest, so its application id keeps it out
    // of the result.
    make(wd / "mainnet", DatabaseFormat::SQLITE);
    SelectParams(CBaseChainParams::REGTEST);

    auto listed = ListWalletDir();
    std::set<std::string> names;
    for (const fs::path& p : listed) names.insert(p.string());
    // The empty name stands for the wallet in the directory itself. "a/b" shows that the search
    // goes on below a directory that is already a wallet.
    EXPECT_EQ(names, (std::set<std::string>{"", "a", "a/b", "old.dat"}));
    // The set above would hide a path listed twice; the size of the original list does not.
    EXPECT_EQ(listed.size(), 4u);

    gArgs.ForceSetArg("-walletdir", (dir.path() / "missing").string());
    EXPECT_EQ(GetWalletDir(), fs::path());
    EXPECT_TRUE(ListWalletDir().empty());
    // This path exists but is a file, and it is refused like a missing one, with an empty path.
    gArgs.ForceSetArg("-walletdir", (wd / "old.dat").string());
    EXPECT_EQ(GetWalletDir(), fs::path());
}

} // namespace
