/*
 * Stores wallet records as key and value blobs in one SQLite table, and creates, checks, copies
 * and closes the file that holds it. A wallet loads through MakeSQLiteDatabase, which registers
 * the path, constructs the database (library set-up, then Open) and runs Verify if asked. Reads
 * and writes then go through batches, each with its own prepared statements on the database's one
 * connection, so batches must be closed before the connection is. A process-wide count under a
 * mutex decides when the library is configured and when it is shut down. Writes, erases and
 * commits that fail in execution go to AbortOnWalletWriteFailure, except a refused insert of an
 * existing key.
 */
#include <wallet/sqlite.h>

#include <chainparams.h>
#include <logging.h>
#include <sync.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Held across configuration, initialization and shutdown as well as the count, so one thread
// cannot shut the library down while another is setting it up.
Mutex g_sqlite_mutex;
// Databases that hold the library open. For two wallets it goes 1, 2 on loading and 1, 0 on
// closing; reaching 1 configures the library and reaching 0 shuts it down.
int g_sqlite_count GUARDED_BY(g_sqlite_mutex) = 0;

void ErrorLogCallback(void* arg, int code, const char* msg)
{
    // The callback is installed without an argument.
    assert(arg == nullptr);
    LogPrintf("SQLite Error. Code: %d. Message: %s\n", code, msg);
}

// The network's message start read big-endian: the file's application id.
uint32_t ReadBE32(const unsigned char* p)
{
    // Each byte is widened before the shift, because a byte promoted to int could overflow the
    // sign bit when shifted by 24. The bytes 01 02 03 04 give 0x01020304 on any host byte order.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Open writes this value into a new file and Verify compares against it, so both must keep using
// the same byte order.
uint32_t ExpectedApplicationId()
{
    return ReadBE32(Params().MessageStart());
}
} // namespace

SQLiteDatabase::SQLiteDatabase(const fs::path& dir_path, const fs::path& file_path, bool mock)
    : WalletDatabase(), m_mock(mock), m_dir_path(dir_path.string()), m_file_path(file_path.string())
{
    {
        LOCK(g_sqlite_mutex);
        LogPrintf("Using SQLite Version %s\n", SQLiteDatabaseVersion());
        LogPrintf("Using wallet %s\n", m_dir_path);

        // sqlite3_config is accepted only while the library is not initialized, so both settings
        // are made by the first database, ahead of sqlite3_initialize. After the last database has
        // shut the library down, the next one configures it again.
        if (++g_sqlite_count == 1) {
            // Every message of the library reaches the debug log.
            int ret = sqlite3_config(SQLITE_CONFIG_LOG, ErrorLogCallback, nullptr);
            if (ret != SQLITE_OK) {
                // An exception thrown in this block reaches neither Cleanup nor the destructor, so
                // the count is taken back by hand here and in the two branches below.
                --g_sqlite_count;
                throw std::runtime_error(strprintf("SQLiteDatabase: Failed to setup error log: %s\n", sqlite3_errstr(ret)));
            }
            // One connection may be used from several threads.
            ret = sqlite3_config(SQLITE_CONFIG_SERIALIZED);
            if (ret != SQLITE_OK) {
                --g_sqlite_count;
                throw std::runtime_error(strprintf("SQLiteDatabase: Failed to configure serialized threading mode: %s\n", sqlite3_errstr(ret)));
            }
        }
        int ret = sqlite3_initialize(); // a no-op once initialized
        if (ret != SQLITE_OK) {
            --g_sqlite_count;
            throw std::runtime_error(strprintf("SQLiteDatabase: Failed to initialize SQLite: %s\n", sqlite3_errstr(ret)));
        }
    }

    // Cleanup takes g_sqlite_mutex itself, so the locked scope above has to end before Open gets a
    // chance to fail.
    try {
        Open();
    } catch (const std::runtime_error&) {
        // Clean up now: the destructor does not run for a failed constructor.
        Cleanup();
        throw;
    }
}

// Prepares whichever statements are still null and leaves the others alone. The table holds the
// addresses of the members, so sqlite3_prepare_v2 stores each handle directly in the batch; Close
// finalizes the same five.
void SQLiteBatch::SetupSQLStatements()
{
    const std::vector<std::pair<sqlite3_stmt**, const char*>> statements{
        {&m_read_stmt, "SELECT value FROM main WHERE key = ?"},
        {&m_insert_stmt, "INSERT INTO main VALUES(?, ?)"},
        {&m_overwrite_stmt, "INSERT or REPLACE into main values(?, ?)"},
        {&m_delete_stmt, "DELETE FROM main WHERE key = ?"},
        {&m_cursor_stmt, "SELECT key, value FROM main"},
    };

    for (const auto& [stmt_prepared, stmt_text] : statements) {
        if (*stmt_prepared == nullptr) {
            int res = sqlite3_prepare_v2(m_database.m_db, stmt_text, -1, stmt_prepared, nullptr);
            if (res != SQLITE_OK) {
                throw std::runtime_error(strprintf(
                    stmt_prepared == &m_cursor_stmt ? "SQLiteDatabase: Failed to setup SQL statements : %s\n" : "SQLiteDatabase: Failed to setup SQL statements: %s\n",
                    sqlite3_errstr(res)));
            }
        }
    }
}

// The connection is closed before the path is unregistered, so another load of the same file in
// this process is refused until this one has let go of it. The path is empty if MakeSQLiteDatabase
// never handed over a registration.
SQLiteDatabase::~SQLiteDatabase()
{
    Cleanup();
    if (!m_registered_file.empty()) walletfiles::Unregister(m_registered_file);
}

// Balances the one increment made by the constructor, so it must run exactly once per database:
// from the constructor when Open fails, otherwise from the destructor. It copes with a connection
// that was never opened, since sqlite3_close accepts null.
void SQLiteDatabase::Cleanup() noexcept
{
    try {
        Close();
    } catch (const std::exception& e) {
        // A destructor must not throw; the failure reaches the log.
        LogPrintf("%s", e.what());
    }

    LOCK(g_sqlite_mutex);
    // The count drops even if Close has thrown, because that exception was absorbed above.
    if (--g_sqlite_count == 0) {
        int ret = sqlite3_shutdown();
        if (ret != SQLITE_OK) {
            LogPrintf("SQLiteDatabase: Failed to shutdown SQLite: %s\n", sqlite3_errstr(ret));
        }
    }
}

// Checks the application id, then the schema version, then the integrity of the whole file, and
// stops at the first check that fails. The error must be empty on entry: the final result is
// simply whether it still is.
bool SQLiteDatabase::Verify(bilingual_str& error)
{
    assert(m_db);

    sqlite3_stmt* app_id_stmt{nullptr};
    int ret = sqlite3_prepare_v2(m_db, "PRAGMA application_id", -1, &app_id_stmt, nullptr);
    if (ret != SQLITE_OK) {
        // A failed prepare leaves the handle null, and finalizing null does nothing.
        sqlite3_finalize(app_id_stmt);
        error = strprintf(_("SQLiteDatabase: Failed to prepare the statement to fetch the application id: %s"), sqlite3_errstr(ret));
        return false;
    }
    ret = sqlite3_step(app_id_stmt);
    if (ret != SQLITE_ROW) {
        sqlite3_finalize(app_id_stmt);
        error = strprintf(_("SQLiteDatabase: Failed to fetch the application id: %s"), sqlite3_errstr(ret));
        return false;
    }
    // SQLite hands the id back as a signed 32-bit number, so it is cast to compare with the
    // unsigned one. An id of 0xF0000001 is read as -268435455 and becomes 4026531841 again. The
    // column has to be read before the statement is finalized.
    uint32_t app_id = static_cast<uint32_t>(sqlite3_column_int(app_id_stmt, 0));
    sqlite3_finalize(app_id_stmt);
    uint32_t net_magic = ExpectedApplicationId();
    if (app_id != net_magic) {
        error = strprintf(_("SQLiteDatabase: Unexpected application id. Expected %u, got %u"), net_magic, app_id);
        return false;
    }

    sqlite3_stmt* user_ver_stmt{nullptr};
    ret = sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &user_ver_stmt, nullptr);
    if (ret != SQLITE_OK) {
        sqlite3_finalize(user_ver_stmt);
        error = strprintf(_("SQLiteDatabase: Failed to prepare the statement to fetch sqlite wallet schema version: %s"), sqlite3_errstr(ret));
        return false;
    }
    ret = sqlite3_step(user_ver_stmt);
    if (ret != SQLITE_ROW) {
        sqlite3_finalize(user_ver_stmt);
        error = strprintf(_("SQLiteDatabase: Failed to fetch sqlite wallet schema version: %s"), sqlite3_errstr(ret));
        return false;
    }
    int32_t user_ver = sqlite3_column_int(user_ver_stmt, 0);
    sqlite3_finalize(user_ver_stmt);
    if (user_ver != WALLET_SCHEMA_VERSION) {
        error = strprintf(_("SQLiteDatabase: Unknown sqlite wallet schema version %d. Only version %d is supported"), user_ver, WALLET_SCHEMA_VERSION);
        return false;
    }

    sqlite3_stmt* stmt{nullptr};
    ret = sqlite3_prepare_v2(m_db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    if (ret != SQLITE_OK) {
        sqlite3_finalize(stmt);
        error = strprintf(_("SQLiteDatabase: Failed to prepare statement to verify database: %s"), sqlite3_errstr(ret));
        return false;
    }
    while (true) {
        ret = sqlite3_step(stmt);
        if (ret == SQLITE_DONE) {
            break;
        }
        if (ret != SQLITE_ROW) {
            error = strprintf(_("SQLiteDatabase: Failed to execute statement to verify database: %s"), sqlite3_errstr(ret));
            break;
        }
        const char* msg = (const char*)sqlite3_column_text(stmt, 0);
        if (!msg) {
            error = strprintf(_("SQLiteDatabase: Failed to read database verification error: %s"), sqlite3_errstr(ret));
            break;
        }
        std::string str_msg(msg);
        if (str_msg == "ok") {
            continue;
        }
        // The heading is added only ahead of the first problem, so two bad rows give the heading
        // followed by two lines.
        if (error.empty()) {
            error = _("Failed to verify database") + Untranslated("\n");
        }
        error += Untranslated(strprintf("%s\n", str_msg));
    }
    sqlite3_finalize(stmt);
    return error.empty();
}

// Opens the connection unless there is one already, proves that it is writable, takes the
// exclusive lock and creates the table in a new file. Failures after the open leave m_db set; when
// called from the constructor, Cleanup then closes it.
void SQLiteDatabase::Open()
{
    int flags = SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (m_mock) {
        flags |= SQLITE_OPEN_MEMORY; // a private database in memory only
    }

    if (m_db == nullptr) {
        if (!m_mock) {
            TryCreateDirectories(m_dir_path);
            // Every write makes a journal beside the file: a wallet whose
            // directory cannot be written would load, and stop the node at
            // its first write.
            const std::string problem = DirectoryWriteProblem(m_dir_path);
            if (!problem.empty()) {
                throw std::runtime_error(
                    strprintf("SQLiteDatabase: Cannot write in the wallet directory %s: %s\n", m_dir_path, problem));
            }
        }
        int ret = sqlite3_open_v2(m_file_path.c_str(), &m_db, flags, nullptr);
        if (ret != SQLITE_OK) {
            // A handle is allocated even when opening fails.
            sqlite3_close(m_db);
            m_db = nullptr;
            throw std::runtime_error(strprintf("SQLiteDatabase: Failed to open database: %s\n", sqlite3_errstr(ret)));
        }
    }

    // Although the flags ask for read-write, the library falls back to read-only for a
    // write-protected file, and sqlite3_open_v2 still reports success.
    if (sqlite3_db_readonly(m_db, "main") != 0) {
        // The library reads a file it may not write without a word: the
        // reply names the file and why.
        std::string cause = "read-write permissions are needed";
        // This second open serves only to obtain an errno for the message. If it succeeds, the
        // general wording above stands.
        const int fd = m_mock ? -1 : ::open(m_file_path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        } else if (!m_mock) {
            cause = std::strerror(errno);
        }
        throw std::runtime_error(
            strprintf("SQLiteDatabase: Database %s opened in readonly mode: %s\n", m_file_path, cause));
    }

    // Exclusive locking keeps other processes from opening the wallet while
    // it is loaded: the lock taken by the first write stays until the
    // connection closes.
    int ret = sqlite3_exec(m_db, "PRAGMA locking_mode = exclusive", nullptr, nullptr, nullptr);
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Unable to change database locking mode to exclusive: %s\n", sqlite3_errstr(ret)));
    }
    ret = sqlite3_exec(m_db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
    // The first statement also reads the file: a damaged one fails here too,
    // and only a busy or locked file is another process's.
    if (ret == SQLITE_BUSY || ret == SQLITE_LOCKED) {
        throw std::runtime_error("SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used by another quorvalentond?\n");
    }
    if (ret == SQLITE_CORRUPT || ret == SQLITE_NOTADB) {
        throw std::runtime_error(strprintf("SQLiteDatabase: The wallet file %s is damaged (%s); restore it from a backup\n",
                                           m_file_path, sqlite3_errstr(ret)));
    }
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Unable to read the wallet file %s: %s\n", m_file_path,
                                           sqlite3_errstr(ret)));
    }
    ret = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Unable to end exclusive lock transaction: %s\n", sqlite3_errstr(ret)));
    }

    // On platforms that offer a full flush, such as macOS, syncs then also ask the drive to empty
    // its own cache; elsewhere the setting has no effect.
    ret = sqlite3_exec(m_db, "PRAGMA fullfsync = true", nullptr, nullptr, nullptr);
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to enable fullfsync: %s\n", sqlite3_errstr(ret)));
    }

    // A new file has no table yet.
    sqlite3_stmt* check_main_stmt{nullptr};
    ret = sqlite3_prepare_v2(m_db, "SELECT name FROM sqlite_master WHERE type='table' AND name='main'", -1, &check_main_stmt, nullptr);
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to prepare statement to check table existence: %s\n", sqlite3_errstr(ret)));
    }
    ret = sqlite3_step(check_main_stmt);
    // The result of finalizing is not stored, so ret still holds the step's result for the
    // branches below. If the step itself failed, finalizing reports that error again and this
    // branch throws.
    if (sqlite3_finalize(check_main_stmt) != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to finalize statement checking table existence: %s\n", sqlite3_errstr(ret)));
    }
    bool table_exists;
    if (ret == SQLITE_DONE) {
        table_exists = false;
    } else if (ret == SQLITE_ROW) {
        table_exists = true;
    } else {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to execute statement to check table existence: %s\n", sqlite3_errstr(ret)));
    }

    // The id and schema version are stamped only when the table is created. An existing file keeps
    // its own values, so that Verify can detect a file of another network or schema.
    if (!table_exists) {
        ret = sqlite3_exec(m_db, "CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)", nullptr, nullptr, nullptr);
        if (ret != SQLITE_OK) {
            throw std::runtime_error(strprintf("SQLiteDatabase: Failed to create new database: %s\n", sqlite3_errstr(ret)));
        }

        // The message start, read big-endian, as a signed 32-bit number.
        const int32_t app_id = static_cast<int32_t>(ExpectedApplicationId());
        std::string set_app_id = strprintf("PRAGMA application_id = %d", app_id);
        ret = sqlite3_exec(m_db, set_app_id.c_str(), nullptr, nullptr, nullptr);
        if (ret != SQLITE_OK) {
            throw std::runtime_error(strprintf("SQLiteDatabase: Failed to set the application id: %s\n", sqlite3_errstr(ret)));
        }

        std::string set_user_ver = strprintf("PRAGMA user_version = %d", WALLET_SCHEMA_VERSION);
        ret = sqlite3_exec(m_db, set_user_ver.c_str(), nullptr, nullptr, nullptr);
        if (ret != SQLITE_OK) {
            throw std::runtime_error(strprintf("SQLiteDatabase: Failed to set the wallet schema version: %s\n", sqlite3_errstr(ret)));
        }
    }
}

bool SQLiteDatabase::Rewrite(const char* skip)
{
    // VACUUM cannot run inside a transaction, so this returns false while a batch of this database
    // has one open.
    int ret = sqlite3_exec(m_db, "VACUUM", nullptr, nullptr, nullptr);
    return ret == SQLITE_OK;
}

// Copies the live database page by page through SQLite's backup interface into a temporary file,
// syncs it and renames it over the destination. An existing destination is therefore untouched by
// any failure before the rename. Returns false with the reason in error.
bool SQLiteDatabase::Backup(const std::string& dest, std::string& error) const
{
    const fs::path dest_path(dest);
    // Comparing by file identity also catches another name for this wallet's file, such as a link.
    // Existence is tested first because a missing destination has no identity to compare, and an
    // in-memory database has no file at all.
    if (walletfiles::IsLoaded(dest_path) || (!m_mock && fs::exists(dest_path) && fs::equivalent(dest_path, fs::path(m_file_path)))) {
        error = "destination is a loaded wallet's file";
        LogPrintf("%s: refusing to overwrite the loaded wallet file %s\n", "Backup", dest_path.string());
        return false;
    }
    if (!CheckBackupDestination(dest_path, error)) {
        LogPrintf("%s: %s\n", "Backup", error);
        return false;
    }

    // A new file beside the destination receives the copy; only a complete,
    // synced copy replaces the destination, in one rename.
    fs::path tmp;
    int fd = -1;
    // For a destination backup.dat and process 4242, the names tried are backup.dat.4242.0.tmp,
    // backup.dat.4242.1.tmp and so on, up to 100. Only a name already taken leads to another try;
    // any other error ends the loop with errno kept for the message.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = dest_path;
        tmp += strprintf(".%d.%d.tmp", (int)getpid(), attempt);
        // O_EXCL guarantees that the file is newly made here, which is what entitles the fail
        // helper to delete it. Mode 0600 keeps the copy of the wallet readable by its owner alone.
        fd = TestFault("backup.create") ? (errno = EACCES, -1) : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = strprintf("cannot create %s: %s", tmp.string(), strerror(errno));
        return false;
    }
    ::close(fd);

    // Every failure from here on goes through this helper, so no temporary file is left behind.
    // The copy's connection must be closed before it is called.
    auto fail = [&](const std::string& why) {
        error = why;
        ::unlink(tmp.c_str());
        return false;
    };

    sqlite3* db_copy;
    // The file just created is empty, which SQLite treats as a new database.
    int res = sqlite3_open(tmp.c_str(), &db_copy);
    if (res != SQLITE_OK) {
        // As in Open, a handle may exist even though opening failed, so it is closed either way.
        sqlite3_close(db_copy);
        return fail(strprintf("cannot open %s: %s", tmp.string(), sqlite3_errstr(res)));
    }
    sqlite3_backup* backup = sqlite3_backup_init(db_copy, "main", m_db, "main");
    if (!backup) {
        const std::string why = sqlite3_errmsg(m_db);
        LogPrintf("%s: Unable to begin backup: %s\n", "Backup", why);
        sqlite3_close(db_copy);
        return fail("unable to begin backup: " + why);
    }
    // Copy all pages in one step.
    res = TestFault("backup.write") ? SQLITE_IOERR : sqlite3_backup_step(backup, -1);
    // SQLITE_DONE is the one result that means every page was copied; even SQLITE_OK would mean
    // that pages remain.
    if (res != SQLITE_DONE) {
        LogPrintf("%s: Unable to backup: %s\n", "Backup", sqlite3_errstr(res));
        // The backup object must be finished before the connection it writes to is closed, on this
        // path and on the successful one.
        sqlite3_backup_finish(backup);
        sqlite3_close(db_copy);
        return fail(strprintf("unable to backup: %s", sqlite3_errstr(res)));
    }
    res = sqlite3_backup_finish(backup);
    sqlite3_close(db_copy);
    if (res != SQLITE_OK) return fail(strprintf("unable to finish backup: %s", sqlite3_errstr(res)));

    fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    // The contents must be on disk before the rename; otherwise a power loss could leave the
    // destination's name on an incomplete file.
    const bool synced = fd >= 0 && !TestFault("backup.sync") && ::fsync(fd) == 0;
    // Saved at once because the close below may change errno.
    const int sync_errno = errno;
    if (fd >= 0) ::close(fd);
    if (!synced) return fail(strprintf("cannot sync %s: %s", tmp.string(), strerror(sync_errno ? sync_errno : EIO)));
    // The temporary file is in the destination's own directory, so the rename stays within one
    // file system and replaces the old file in a single step.
    if (TestFault("backup.rename") || ::rename(tmp.c_str(), dest_path.c_str()) != 0) {
        const std::string why = strerror(errno ? errno : EIO);
        LogPrintf("%s: Unable to move the copy into place: %s\n", "Backup", why);
        return fail(strprintf("cannot rename %s to %s: %s", tmp.string(), dest_path.string(), why));
    }
    return true;
}

// sqlite3_close refuses with SQLITE_BUSY while prepared statements exist, so every batch has to be
// closed first. On failure m_db is kept, as the connection is still open.
void SQLiteDatabase::Close()
{
    int res = sqlite3_close(m_db);
    if (res != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to close database: %s\n", sqlite3_errstr(res)));
    }
    m_db = nullptr;
}

// The batch keeps a reference to this database and must not outlive it.
std::unique_ptr<DatabaseBatch> SQLiteDatabase::MakeBatch(bool flush_on_close)
{
    // The flush flag does not apply: every statement commits on its own.
    return std::make_unique<SQLiteBatch>(*this);
}

SQLiteBatch::SQLiteBatch(SQLiteDatabase& database)
    : m_database(database)
{
    // A batch needs an open connection.
    assert(m_database.m_db);

    SetupSQLStatements();
}

// Can be called again, as the destructor does after an explicit Close: the handles are null by
// then and finalizing null does nothing. The transaction state is read from the connection, so it
// also covers a transaction begun through another batch of the same database.
void SQLiteBatch::Close()
{
    // A transaction still open here was never committed: roll it back.
    if (m_database.m_db && sqlite3_get_autocommit(m_database.m_db) == 0) {
        if (TxnAbort()) {
            LogPrintf("SQLiteBatch: Batch closed unexpectedly without the transaction being explicitly committed or aborted\n");
        } else {
            LogPrintf("SQLiteBatch: Batch closed and failed to abort transaction\n");
        }
    }

    // Free all of the prepared statements
    const std::vector<std::pair<sqlite3_stmt**, const char*>> statements{
        {&m_read_stmt, "read"},
        {&m_insert_stmt, "insert"},
        {&m_overwrite_stmt, "overwrite"},
        {&m_delete_stmt, "delete"},
        {&m_cursor_stmt, "cursor"},
    };

    for (const auto& [stmt_prepared, stmt_description] : statements) {
        // The code returned may repeat an error from the statement's last execution. The statement
        // is freed regardless, so the result is only logged and the pointer is cleared in either
        // case.
        int res = sqlite3_finalize(*stmt_prepared);
        if (res != SQLITE_OK) {
            LogPrintf("SQLiteBatch: Batch closed but could not finalize %s statement: %s\n",
                      stmt_description, sqlite3_errstr(res));
        }
        *stmt_prepared = nullptr;
    }
}

// Looks the key up through the primary key, so there is at most one row. False means not found as
// well as failed; only a failure is logged.
bool SQLiteBatch::ReadKey(CDataStream&& key, CDataStream& value)
{
    if (!m_database.m_db) return false;
    assert(m_read_stmt);

    // Bind: leftmost parameter in statement is index 1
    int res = sqlite3_bind_blob(m_read_stmt, 1, key.data(), key.size(), SQLITE_STATIC);
    // SQLITE_STATIC makes the library use the key's memory without copying it. The key must
    // therefore stay alive and unchanged until the bindings are cleared, which every path does
    // before returning.
    if (res != SQLITE_OK) {
        LogPrintf("%s: Unable to bind statement: %s\n", "ReadKey", sqlite3_errstr(res));
        sqlite3_clear_bindings(m_read_stmt);
        sqlite3_reset(m_read_stmt);
        return false;
    }
    res = sqlite3_step(m_read_stmt);
    if (res != SQLITE_ROW) {
        if (res != SQLITE_DONE) {
            // SQLITE_DONE means "not found", which is no error.
            LogPrintf("%s: Unable to execute statement: %s\n", "ReadKey", sqlite3_errstr(res));
        }
        // The statement is shared with HasKey and reused by later calls; binding to one that has
        // been stepped but not reset fails with SQLITE_MISUSE.
        sqlite3_clear_bindings(m_read_stmt);
        sqlite3_reset(m_read_stmt);
        return false;
    }
    // Leftmost column in result is index 0
    const char* data = reinterpret_cast<const char*>(sqlite3_column_blob(m_read_stmt, 0));
    int data_size = sqlite3_column_bytes(m_read_stmt, 0);
    // The data pointer belongs to the library and is valid only until the statement is reset, so
    // the value is filled first.
    value.write(data, data_size);

    sqlite3_clear_bindings(m_read_stmt);
    sqlite3_reset(m_read_stmt);
    return true;
}

// With overwrite, an existing row is replaced. Without it, an existing key makes the insert fail
// on the primary key and the call returns false, leaving the old value in place.
bool SQLiteBatch::WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite)
{
    if (!m_database.m_db) return false;
    assert(m_insert_stmt && m_overwrite_stmt);

    sqlite3_stmt* stmt;
    if (overwrite) {
        stmt = m_overwrite_stmt;
    } else {
        stmt = m_insert_stmt;
    }

    // Bind: leftmost parameter in statement is index 1
    // Insert index 1 is key, 2 is value
    int res = sqlite3_bind_blob(stmt, 1, key.data(), key.size(), SQLITE_STATIC);
    if (res != SQLITE_OK) {
        LogPrintf("%s: Unable to bind key to statement: %s\n", "WriteKey", sqlite3_errstr(res));
        sqlite3_clear_bindings(stmt);
        sqlite3_reset(stmt);
        return false;
    }
    res = sqlite3_bind_blob(stmt, 2, value.data(), value.size(), SQLITE_STATIC);
    if (res != SQLITE_OK) {
        LogPrintf("%s: Unable to bind value to statement: %s\n", "WriteKey", sqlite3_errstr(res));
        sqlite3_clear_bindings(stmt);
        sqlite3_reset(stmt);
        return false;
    }

    // Execute
    res = TestFault("write") ? SQLITE_FULL : sqlite3_step(stmt);
    // The result is already held in res, so the statement can be released before it is examined,
    // on success and failure alike.
    sqlite3_clear_bindings(stmt);
    sqlite3_reset(stmt);
    if (res != SQLITE_DONE) {
        LogPrintf("%s: Unable to execute statement: %s\n", "WriteKey", sqlite3_errstr(res));
        // An insert of a key that exists is the refusal asked for.
        if (!(res == SQLITE_CONSTRAINT && !overwrite)) {
            // With overwrite off, SQLITE_CONSTRAINT just returns false, while SQLITE_FULL comes
            // here. The comparison relies on extended result codes staying off for the connection,
            // since those would replace SQLITE_CONSTRAINT with a more specific number.
            AbortOnWalletWriteFailure(m_database.Filename(), strprintf("write failed: %s", sqlite3_errstr(res)));
        }
    }
    return res == SQLITE_DONE;
}

// Deleting a key that is not there also ends in SQLITE_DONE, so true means the key is absent
// afterwards, not that a row was removed.
bool SQLiteBatch::EraseKey(CDataStream&& key)
{
    if (!m_database.m_db) return false;
    assert(m_delete_stmt);

    // Bind: leftmost parameter in statement is index 1
    int res = sqlite3_bind_blob(m_delete_stmt, 1, key.data(), key.size(), SQLITE_STATIC);
    if (res != SQLITE_OK) {
        LogPrintf("%s: Unable to bind statement: %s\n", "EraseKey", sqlite3_errstr(res));
        sqlite3_clear_bindings(m_delete_stmt);
        sqlite3_reset(m_delete_stmt);
        return false;
    }

    // Execute
    res = TestFault("write") ? SQLITE_FULL : sqlite3_step(m_delete_stmt);
    sqlite3_clear_bindings(m_delete_stmt);
    sqlite3_reset(m_delete_stmt);
    if (res != SQLITE_DONE) {
        LogPrintf("%s: Unable to execute statement: %s\n", "EraseKey", sqlite3_errstr(res));
        AbortOnWalletWriteFailure(m_database.Filename(), strprintf("erase failed: %s", sqlite3_errstr(res)));
    }
    return res == SQLITE_DONE;
}

// Steps the same statement as ReadKey but ignores the value. A failed lookup returns false without
// a log line here, just like a missing key.
bool SQLiteBatch::HasKey(CDataStream&& key)
{
    if (!m_database.m_db) return false;
    assert(m_read_stmt);

    // Bind: leftmost parameter in statement is index 1
    bool ret = false;
    int res = sqlite3_bind_blob(m_read_stmt, 1, key.data(), key.size(), SQLITE_STATIC);
    if (res == SQLITE_OK) {
        res = sqlite3_step(m_read_stmt);
        if (res == SQLITE_ROW) {
            ret = true;
        }
    }

    sqlite3_clear_bindings(m_read_stmt);
    sqlite3_reset(m_read_stmt);
    return ret;
}

// Only marks the cursor as open; the query starts with the first ReadAtCursor. A batch has one
// cursor, so CloseCursor must come before another StartCursor.
bool SQLiteBatch::StartCursor()
{
    assert(!m_cursor_init);
    if (!m_database.m_db) return false;
    m_cursor_init = true;
    return true;
}

// Each call steps to the next row, in no promised order since the query has no ORDER BY. The end
// is reported as true with complete set and both streams untouched; false means an error or no
// open cursor. Callers must test complete before using the key and value.
bool SQLiteBatch::ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete)
{
    complete = false;

    if (!m_cursor_init) return false;

    int res = sqlite3_step(m_cursor_stmt);
    if (res == SQLITE_DONE) {
        complete = true;
        return true;
    }
    if (res != SQLITE_ROW) {
        LogPrintf("SQLiteBatch::ReadAtCursor: Unable to execute cursor step: %s\n", sqlite3_errstr(res));
        return false;
    }

    // Leftmost column in result is index 0
    const char* key_data = reinterpret_cast<const char*>(sqlite3_column_blob(m_cursor_stmt, 0));
    int key_data_size = sqlite3_column_bytes(m_cursor_stmt, 0);
    key.write(key_data, key_data_size);
    const char* value_data = reinterpret_cast<const char*>(sqlite3_column_blob(m_cursor_stmt, 1));
    int value_data_size = sqlite3_column_bytes(m_cursor_stmt, 1);
    value.write(value_data, value_data_size);
    return true;
}

// The reset rewinds the statement, so the next cursor begins at the first row again. The statement
// stays prepared until the batch is closed.
void SQLiteBatch::CloseCursor()
{
    sqlite3_reset(m_cursor_stmt);
    m_cursor_init = false;
}

bool SQLiteBatch::TxnBegin()
{
    // Autocommit is off exactly while the connection has a transaction open. SQLite does not nest
    // BEGIN, so a second one is refused here, even if another batch began the first.
    if (!m_database.m_db || sqlite3_get_autocommit(m_database.m_db) == 0) return false;
    int res = sqlite3_exec(m_database.m_db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    if (res != SQLITE_OK) {
        LogPrintf("SQLiteBatch: Failed to begin the transaction\n");
    }
    return res == SQLITE_OK;
}

// Returns false if no transaction is open. A failed commit is treated as a failed write, because
// WriteKey and EraseKey have already reported success for the changes it was to make durable.
bool SQLiteBatch::TxnCommit()
{
    if (!m_database.m_db || sqlite3_get_autocommit(m_database.m_db) != 0) return false;
    int res = sqlite3_exec(m_database.m_db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    if (res != SQLITE_OK) {
        LogPrintf("SQLiteBatch: Failed to commit the transaction\n");
        AbortOnWalletWriteFailure(m_database.Filename(), strprintf("commit failed: %s", sqlite3_errstr(res)));
    }
    return res == SQLITE_OK;
}

// Discards the changes made on the connection since TxnBegin, through whichever batch they came.
// Close relies on this for transactions left open.
bool SQLiteBatch::TxnAbort()
{
    if (!m_database.m_db || sqlite3_get_autocommit(m_database.m_db) != 0) return false;
    int res = sqlite3_exec(m_database.m_db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    if (res != SQLITE_OK) {
        LogPrintf("SQLiteBatch: Failed to abort the transaction\n");
    }
    return res == SQLITE_OK;
}

bool ExistsSQLiteDatabase(const fs::path& path)
{
    const fs::path file = path / "wallet.dat";
    // symlink_status describes the link itself and not its target, which is how links are turned
    // away. A missing file is no regular file either and gives false.
    fs::file_status stat = fs::symlink_status(file);
    if (stat.type() != fs::regular_file) return false;
    return IsSQLiteFile(file);
}

// Returns the database with SUCCESS, or null with a failing status and the reason in error. The
// path is registered before the file is opened, so a second load in this process is refused before
// it touches the file.
std::unique_ptr<SQLiteDatabase> MakeSQLiteDatabase(const fs::path& path, const DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error)
{
    const fs::path file = path / "wallet.dat";
    if (!walletfiles::Register(file)) {
        error = Untranslated(strprintf("Refusing to load database. Data file '%s' is already loaded.", file.string()));
        status = DatabaseStatus::FAILED_ALREADY_LOADED;
        return nullptr;
    }
    std::unique_ptr<SQLiteDatabase> db;
    try {
        db = std::make_unique<SQLiteDatabase>(path, file);
    } catch (const std::runtime_error& e) {
        // The database never received the path, so its registration has to be undone here.
        walletfiles::Unregister(file);
        status = DatabaseStatus::FAILED_LOAD;
        error = Untranslated(e.what());
        return nullptr;
    }
    // From here the destructor unregisters the path. The failed verification below therefore only
    // returns, and destroying db closes the file and frees the path.
    db->m_registered_file = file;

    if (options.verify && !db->Verify(error)) {
        status = DatabaseStatus::FAILED_VERIFY;
        return nullptr;
    }

    status = DatabaseStatus::SUCCESS;
    return db;
}

// Reports the library in use at run time, which can differ from the header compiled against.
std::string SQLiteDatabaseVersion()
{
    return std::string(sqlite3_libversion());
}

// Reads the header bytes directly, without opening a connection, so it neither takes a lock nor
// changes the file.
bool IsSQLiteFile(const fs::path& path)
{
    if (!fs::exists(path)) return false;

    // A SQLite database file is at least 512 bytes.
    boost::system::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) LogPrintf("%s: %s %s\n", __func__, ec.message(), path.string());
    if (size < 512) return false;

    fsbridge::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return false;

    // Magic is at beginning and is 16 bytes long
    char magic[16];
    file.read(magic, 16);

    // Application id is at offset 68 and 4 bytes long
    file.seekg(68, std::ios::beg);
    // SQLite stores the id big-endian, and Open derived it from the message start read big-endian,
    // so the raw bytes can be compared without conversion.
    char app_id[4];
    file.read(app_id, 4);

    // A failed read or seek leaves the stream in a failed state, so this one test covers both
    // reads.
    if (!file) return false;
    file.close();

    // The 16-byte header string of every SQLite 3 file.
    std::string magic_str(magic, 16);
    // The length is given explicitly to include the terminating zero: 15 characters and the zero
    // make 16 bytes.
    if (magic_str != std::string("SQLite format 3", 16)) {
        return false;
    }

    // Check the application id matches our network magic
    return memcmp(Params().MessageStart(), app_id, 4) == 0;
}
