// The SQLite back end of the wallet database: "wallet.dat" in the wallet's
// directory holds one table "main" of key and value blobs, the network's
// message start as application id and schema version 0. The connection keeps
// an exclusive lock on the file while the wallet is loaded.
//
// Thread safety: the library runs in serialized mode and every connection
// has full mutexing; `g_sqlite_mutex` guards the process-wide set-up. A batch
// belongs to one thread; a transaction belongs to the connection and so spans
// every batch of one database.
#ifndef QRV_WALLET_SQLITE_H_
#define QRV_WALLET_SQLITE_H_

#include <sync.h>
#include <wallet/db.h>

#include <sqlite3.h>

struct bilingual_str;
class SQLiteDatabase;

static constexpr int32_t WALLET_SCHEMA_VERSION = 0;

class SQLiteBatch : public DatabaseBatch
{
private:
    SQLiteDatabase& m_database;

    bool m_cursor_init = false;

    sqlite3_stmt* m_read_stmt{nullptr};
    sqlite3_stmt* m_insert_stmt{nullptr};
    sqlite3_stmt* m_overwrite_stmt{nullptr};
    sqlite3_stmt* m_delete_stmt{nullptr};
    sqlite3_stmt* m_cursor_stmt{nullptr};

    void SetupSQLStatements();

    bool ReadKey(CDataStream&& key, CDataStream& value) override;
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override;
    bool EraseKey(CDataStream&& key) override;
    bool HasKey(CDataStream&& key) override;

public:
    explicit SQLiteBatch(SQLiteDatabase& database);
    ~SQLiteBatch() override { Close(); }

    // The library commits every statement outside a transaction itself.
    void Flush() override {}

    void Close() override;

    bool StartCursor() override;
    bool ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete) override;
    void CloseCursor() override;
    bool TxnBegin() override;
    bool TxnCommit() override;
    bool TxnAbort() override;
};

class SQLiteDatabase : public WalletDatabase
{
private:
    const bool m_mock{false};

    const std::string m_dir_path;

    const std::string m_file_path;

    // Closes the connection and, for the last database of the process, shuts
    // the library down. Logs failures; never throws.
    void Cleanup() noexcept;

    // The path registered as a loaded wallet file (empty in memory).
    fs::path m_registered_file;
    friend std::unique_ptr<SQLiteDatabase> MakeSQLiteDatabase(const fs::path&, const DatabaseOptions&, DatabaseStatus&, bilingual_str&);

public:
    SQLiteDatabase() = delete;

    // Sets the library up if needed and opens the file; throws
    // std::runtime_error on failure.
    SQLiteDatabase(const fs::path& dir_path, const fs::path& file_path, bool mock = false);

    ~SQLiteDatabase() override;

    bool Verify(bilingual_str& error);

    void Open() override;

    // Closes the connection; throws std::runtime_error when that fails.
    void Close() override;

    // Only the Berkeley DB back end counts batches.
    void AddRef() override { assert(false); }
    void RemoveRef() override { assert(false); }

    // Compacts the file with VACUUM; the skip prefix is not used.
    bool Rewrite(const char* skip = nullptr) override;

    bool Backup(const std::string& dest, std::string& error) const override;

    // Every statement commits on its own: nothing to flush.
    void Flush() override {}
    bool PeriodicFlush() override { return false; }
    void ReloadDbEnv() override {}

    void IncrementUpdateCounter() override { ++nUpdateCounter; }

    std::string Filename() override { return m_file_path; }
    std::string Format() override { return "sqlite"; }

    std::unique_ptr<DatabaseBatch> MakeBatch(bool flush_on_close = true) override;

    sqlite3* m_db{nullptr};
};

std::unique_ptr<SQLiteDatabase> MakeSQLiteDatabase(const fs::path& path, const DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error);

// Whether "wallet.dat" in the directory is a regular file (a link does not
// count) that IsSQLiteFile accepts.
bool ExistsSQLiteDatabase(const fs::path& path);
// Whether the file has the SQLite header and this network's application id.
bool IsSQLiteFile(const fs::path& path);

std::string SQLiteDatabaseVersion();

#endif // QRV_WALLET_SQLITE_H_
