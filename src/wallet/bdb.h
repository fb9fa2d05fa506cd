// The Berkeley DB back end of the wallet database: one transactional
// environment per wallet directory (`BerkeleyEnvironment`, shared by every
// wallet whose data file lies there), one B-tree database "main" per data
// file (`BerkeleyDatabase`) and its batches (`BerkeleyBatch`).
//
// Files are written by the 5.3 library in the 4.8 format; a cleanly closed
// 4.8 file opens here. Region and log files are version-specific: a clean
// shutdown removes the "database" log directory, and every flushed file is
// detached from the log (lsn_reset), so that only a crash leaves logs behind.
//
// Thread safety: `cs_db` (recursive, one for all environments) guards the
// registry of environments, each environment's tables and the opening and
// closing of library handles. A batch belongs to one thread.
#ifndef QRV_WALLET_BDB_H_
#define QRV_WALLET_BDB_H_

#include <fs.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <util/translation.h>
#include <wallet/db.h>

#include <db_cxx.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

static const unsigned int DEFAULT_WALLET_DBLOGSIZE = 100;
static const bool DEFAULT_WALLET_PRIVDB = true;

extern RecursiveMutex cs_db;

class BerkeleyDatabase;

class BerkeleyEnvironment
{
private:
    bool fDbEnvInit;
    bool fMockDb;
    // The directory's text as given.
    std::string strPath;
    // The registry's key: the canonical directory, so that two spellings of
    // one directory (relative, absolute, through a link) share one
    // environment.
    std::string m_registry_key;

public:
    std::unique_ptr<DbEnv> dbenv;
    std::map<std::string, std::reference_wrapper<BerkeleyDatabase>> m_databases;
    std::unordered_map<std::string, WalletDatabaseFileId> m_fileids;
    std::condition_variable_any m_db_in_use;

    explicit BerkeleyEnvironment(const fs::path& env_directory, std::string registry_key = {});
    // An in-memory environment, open at once; throws when it cannot open.
    BerkeleyEnvironment();
    ~BerkeleyEnvironment();
    BerkeleyEnvironment(const BerkeleyEnvironment&) = delete;
    BerkeleyEnvironment& operator=(const BerkeleyEnvironment&) = delete;

    void Reset();

    bool IsMock() const { return fMockDb; }
    bool IsInitialized() const { return fDbEnvInit; }
    fs::path Directory() const { return strPath; }

    bool Open(bilingual_str& error);
    void Close();
    void Flush(bool fShutdown);
    // Writes the file's pages and detaches it from the log; false (after
    // reporting the write failure) when that failed.
    bool CheckpointLSN(const std::string& strFile);

    void CloseDb(const std::string& strFile);
    void ReloadDbEnv();

    DbTxn* TxnBegin(int flags = DB_TXN_WRITE_NOSYNC);
};

// Finds or creates the environment of the wallet's directory; sets the data
// file name.
std::shared_ptr<BerkeleyEnvironment> GetWalletEnv(const fs::path& wallet_path, std::string& database_filename);

// Whether the file is a Berkeley DB B-tree file (magic at offset 12).
bool IsBDBFile(const fs::path& path);
// Whether the wallet path leads to a Berkeley DB data file.
bool ExistsBerkeleyDatabase(const fs::path& path);

class BerkeleyBatch;

// One data file inside a shared environment, holding the B-tree "main".
class BerkeleyDatabase : public WalletDatabase
{
public:
    BerkeleyDatabase() = delete;

    // Registers the database in the environment; the name must be free.
    BerkeleyDatabase(std::shared_ptr<BerkeleyEnvironment> env, std::string filename);
    ~BerkeleyDatabase() override;

    // Opens the environment and the file's handle; throws on failure.
    void Open() override;

    void AddRef() override;
    void RemoveRef() override;

    // Copies every record (less those starting with `pszSkip`) into a new
    // file, detaches it from the log and renames it over the old one in one
    // step; on any failure the copy is removed and the old file stays.
    bool Rewrite(const char* pszSkip = nullptr) override;

    bool Backup(const std::string& strDest, std::string& error) const override;

    void Flush() override;
    void Close() override;
    bool PeriodicFlush() override;

    void IncrementUpdateCounter() override;

    void ReloadDbEnv() override;

    bool Verify(bilingual_str& error);

    // Whether the file was opened once: a later failure to open it again is
    // a storage failure, not a file that cannot be loaded.
    bool OpenedBefore() const { return m_opened_before; }

    std::string Filename() override { return (env->Directory() / strFile).string(); }
    std::string Format() override { return "bdb"; }

    std::unique_ptr<DatabaseBatch> MakeBatch(bool flush_on_close = true) override;

    std::shared_ptr<BerkeleyEnvironment> env;
    std::unique_ptr<Db> m_db;
    std::string strFile;

private:
    // The path registered as a loaded wallet file (empty in memory).
    fs::path m_registered_file;
    std::atomic<bool> m_opened_before{false};
    friend std::unique_ptr<BerkeleyDatabase> MakeBerkeleyDatabase(const fs::path&, const DatabaseOptions&, DatabaseStatus&, bilingual_str&);
};

class BerkeleyBatch : public DatabaseBatch
{
    // Owns one library Dbt and wipes the bytes it points to.
    class SafeDbt final
    {
        Dbt m_dbt;

    public:
        // The library allocates a result's data; the wrapper frees it.
        SafeDbt();
        // Points at caller-owned bytes.
        SafeDbt(void* data, size_t size);
        ~SafeDbt();
        SafeDbt(const SafeDbt&) = delete;
        SafeDbt& operator=(const SafeDbt&) = delete;

        const void* get_data() const;
        u_int32_t get_size() const;

        operator Dbt*();
    };

private:
    bool ReadKey(CDataStream&& key, CDataStream& value) override;
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override;
    bool EraseKey(CDataStream&& key) override;
    bool HasKey(CDataStream&& key) override;

protected:
    Db* pdb;
    std::string strFile;
    DbTxn* activeTxn;
    Dbc* m_cursor;
    bool fReadOnly;
    bool fFlushOnClose;
    BerkeleyEnvironment* env;
    BerkeleyDatabase& m_database;

public:
    explicit BerkeleyBatch(BerkeleyDatabase& database, const bool fReadOnly, bool fFlushOnCloseIn = true);
    ~BerkeleyBatch() override;
    BerkeleyBatch(const BerkeleyBatch&) = delete;
    BerkeleyBatch& operator=(const BerkeleyBatch&) = delete;

    void Flush() override;
    void Close() override;

    bool StartCursor() override;
    bool ReadAtCursor(CDataStream& ssKey, CDataStream& ssValue, bool& complete) override;
    void CloseCursor() override;
    bool TxnBegin() override;
    bool TxnCommit() override;
    bool TxnAbort() override;
};

std::string BerkeleyDatabaseVersion();

// Makes the database object of a wallet (the file is not opened), verifying
// it when `options.verify` is set. A file equivalent to a loaded one is
// refused with FAILED_ALREADY_LOADED.
std::unique_ptr<BerkeleyDatabase> MakeBerkeleyDatabase(const fs::path& path, const DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error);

#endif // QRV_WALLET_BDB_H_
