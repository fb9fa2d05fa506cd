#include <wallet/bdb.h>

#include <logging.h>
#include <support/cleanse.h>
#include <support/wipefreed.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdint.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Berkeley DB builds pages, log records and cache buffers in memory it takes
// from the heap and writes whole pages to the file, the unused bytes between
// a page's entries and its data included. Memory it freed and took again
// could carry records written before a wallet was encrypted (its log buffer
// holds them in the clear) into the free space of a page of the rewritten
// file. So every block it takes starts zeroed and every block it gives back
// is wiped first. Set once, before any environment or handle exists.
[[maybe_unused]] const bool g_bdb_wiped_heap = [] {
    db_env_set_func_malloc(ZeroedAlloc);
    db_env_set_func_realloc(WipingRealloc);
    db_env_set_func_free(WipingFree);
    return true;
}();

// Writes the changes in the log into the data files. The "checkpoint" test
// fault refuses it as a full disk does.
int Checkpoint(DbEnv& dbenv, u_int32_t kbytes, u_int32_t minutes)
{
    return TestFault("checkpoint") ? ENOSPC : dbenv.txn_checkpoint(kbytes, minutes, 0);
}

// The file ids kept by the environment are per data file; two files with the
// same id (a byte copy of a wallet) would share one memory-pool entry, so the
// second is refused.
void CheckUniqueFileid(const BerkeleyEnvironment& env, const std::string& filename, Db& db, WalletDatabaseFileId& fileid)
{
    if (env.IsMock()) return;

    int ret = db.get_mpf()->get_fileid(fileid.value);
    if (ret != 0) {
        throw std::runtime_error(strprintf("BerkeleyDatabase: Can't open database %s (get_fileid failed with %d)", filename, ret));
    }

    for (const auto& item : env.m_fileids) {
        if (fileid == item.second && &fileid != &item.second) {
            throw std::runtime_error(strprintf("BerkeleyDatabase: Can't open database %s (duplicates fileid %s from %s)", filename,
                HexStr(item.second.value), item.first));
        }
    }
}

// Registry of environments by canonical directory; the databases hold the
// strong references.
std::map<std::string, std::weak_ptr<BerkeleyEnvironment>> g_dbenvs GUARDED_BY(cs_db);

std::string RegistryKey(const fs::path& directory)
{
    boost::system::error_code ec;
    const fs::path abs = fs::absolute(directory);
    fs::path canonical = fs::weakly_canonical(abs, ec);
    if (ec) canonical = abs.lexically_normal();
    std::string key = canonical.string();
    // "dir/" and "dir" are one directory.
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

} // namespace

RecursiveMutex cs_db;

std::shared_ptr<BerkeleyEnvironment> GetWalletEnv(const fs::path& wallet_path, std::string& database_filename)
{
    fs::path env_directory;
    SplitWalletPath(wallet_path, env_directory, database_filename);
    const std::string key = RegistryKey(env_directory);
    LOCK(cs_db);
    auto inserted = g_dbenvs.emplace(key, std::weak_ptr<BerkeleyEnvironment>());
    if (!inserted.second) {
        if (auto env = inserted.first->second.lock()) return env;
    }
    auto env = std::make_shared<BerkeleyEnvironment>(env_directory, key);
    inserted.first->second = env;
    return env;
}

//
// BerkeleyEnvironment
//

void BerkeleyEnvironment::Close()
{
    if (!fDbEnvInit) return;

    fDbEnvInit = false;

    for (auto& db : m_databases) {
        BerkeleyDatabase& database = db.second.get();
        assert(database.m_refcount <= 0);
        if (database.m_db) {
            database.m_db->close(0);
            database.m_db.reset();
        }
    }

    FILE* error_file = nullptr;
    dbenv->get_errfile(&error_file);

    int ret = dbenv->close(0);
    if (ret != 0) {
        LogPrintf("BerkeleyEnvironment::Close: Error %d closing database environment: %s\n", ret, DbEnv::strerror(ret));
    }
    // An environment that could not be closed (a full disk) is still in use
    // by the library: removing it then corrupts what the library shares
    // between environments, and another wallet's next transaction with it.
    // Left alone, it is recovered at the next open.
    if (ret == 0 && !fMockDb) DbEnv(uint32_t{0}).remove(strPath.c_str(), 0);

    if (error_file) fclose(error_file);

    UnlockDirectory(strPath, ".walletlock");
}

void BerkeleyEnvironment::Reset()
{
    dbenv.reset(new DbEnv(DB_CXX_NO_EXCEPTIONS));
    fDbEnvInit = false;
    fMockDb = false;
}

BerkeleyEnvironment::BerkeleyEnvironment(const fs::path& dir_path, std::string registry_key)
    : strPath(dir_path.string()), m_registry_key(std::move(registry_key))
{
    Reset();
}

BerkeleyEnvironment::~BerkeleyEnvironment()
{
    LOCK(cs_db);
    if (!m_registry_key.empty()) {
        auto it = g_dbenvs.find(m_registry_key);
        // A newer environment may hold the entry once this one expired.
        if (it != g_dbenvs.end() && (it->second.expired() || it->second.lock().get() == this)) g_dbenvs.erase(it);
    }
    Close();
}

bool BerkeleyEnvironment::Open(bilingual_str& err)
{
    if (fDbEnvInit) {
        return true;
    }

    fs::path pathIn = strPath;
    TryCreateDirectories(pathIn);
    // The reply names the cause: a lock file the node may not create or
    // open is no other instance.
    std::string lock_error;
    if (!LockDirectory(pathIn, ".walletlock", /*probe_only=*/false, &lock_error)) {
        err = strprintf(_("Error initializing wallet database environment %s!"), Directory()) + Untranslated(" ");
        if (lock_error.empty()) {
            LogPrintf("Cannot obtain a lock on wallet directory %s. Another instance of Quorvalenton Core may be using it.\n", strPath);
            err += _("Another instance of Quorvalenton Core may be using it.");
        } else {
            LogPrintf("Cannot obtain a lock on wallet directory %s: %s\n", strPath, lock_error);
            err += Untranslated(lock_error);
        }
        return false;
    }

    fs::path pathLogDir = pathIn / "database";
    TryCreateDirectories(pathLogDir);
    fs::path pathErrorFile = pathIn / "db.log";
    LogPrintf("BerkeleyEnvironment::Open: LogDir=%s ErrorFile=%s\n", pathLogDir.string(), pathErrorFile.string());

    unsigned int nEnvFlags = 0;
    if (gArgs.GetBoolArg("-privdb", DEFAULT_WALLET_PRIVDB)) nEnvFlags |= DB_PRIVATE;

    dbenv->set_lg_dir(pathLogDir.string().c_str());
    dbenv->set_cachesize(0, 0x100000, 1);
    dbenv->set_lg_bsize(0x10000);
    dbenv->set_lg_max(1048576);
    dbenv->set_lk_max_locks(40000);
    dbenv->set_lk_max_objects(40000);
    dbenv->set_errfile(fsbridge::fopen(pathErrorFile, "a"));
    dbenv->set_flags(DB_AUTO_COMMIT, 1);
    dbenv->set_flags(DB_TXN_WRITE_NOSYNC, 1);
    dbenv->log_set_config(DB_LOG_AUTO_REMOVE, 1);
    int ret = dbenv->open(strPath.c_str(),
                          DB_CREATE |
                              DB_INIT_LOCK |
                              DB_INIT_LOG |
                              DB_INIT_MPOOL |
                              DB_INIT_TXN |
                              DB_THREAD |
                              DB_RECOVER |
                              nEnvFlags,
                          S_IRUSR | S_IWUSR);
    if (ret != 0) {
        LogPrintf("BerkeleyEnvironment::Open: Error %d opening database environment: %s\n", ret, DbEnv::strerror(ret));
        FILE* error_file = nullptr;
        dbenv->get_errfile(&error_file);
        int ret2 = dbenv->close(0);
        if (ret2 != 0) {
            LogPrintf("BerkeleyEnvironment::Open: Error %d closing failed database environment: %s\n", ret2, DbEnv::strerror(ret2));
        }
        if (error_file) fclose(error_file);
        Reset();
        // Nothing of this environment stays open: let another process (or a
        // later attempt) take the directory.
        UnlockDirectory(pathIn, ".walletlock");
        err = strprintf(_("Error initializing wallet database environment %s!"), Directory());
        if (ret == DB_RUNRECOVERY) {
            err += Untranslated(" ") + _("This error could occur if this wallet was not shutdown cleanly and was last loaded using a build with a newer version of Berkeley DB. If so, please use the software that last loaded this wallet");
        }
        return false;
    }

    fDbEnvInit = true;
    fMockDb = false;
    return true;
}

BerkeleyEnvironment::BerkeleyEnvironment()
{
    Reset();

    LogPrint(BCLog::WALLETDB, "BerkeleyEnvironment::MakeMock\n");

    dbenv->set_cachesize(1, 0, 1);
    dbenv->set_lg_bsize(10485760 * 4);
    dbenv->set_lg_max(10485760);
    dbenv->set_lk_max_locks(10000);
    dbenv->set_lk_max_objects(10000);
    dbenv->set_flags(DB_AUTO_COMMIT, 1);
    dbenv->log_set_config(DB_LOG_IN_MEMORY, 1);
    int ret = dbenv->open(nullptr,
                          DB_CREATE |
                              DB_INIT_LOCK |
                              DB_INIT_LOG |
                              DB_INIT_MPOOL |
                              DB_INIT_TXN |
                              DB_THREAD |
                              DB_PRIVATE,
                          S_IRUSR | S_IWUSR);
    if (ret > 0) {
        throw std::runtime_error(strprintf("BerkeleyEnvironment::MakeMock: Error %d opening database environment.", ret));
    }

    fDbEnvInit = true;
    fMockDb = true;
}

bool BerkeleyEnvironment::CheckpointLSN(const std::string& strFile)
{
    int ret = Checkpoint(*dbenv, 0, 0);
    if (ret == 0 && !fMockDb) {
        ret = dbenv->lsn_reset(strFile.c_str(), 0);
        // The reset pages must reach the file before anyone copies or moves it.
        if (ret == 0) ret = dbenv->memp_sync(nullptr);
    }
    if (ret != 0) {
        AbortOnWalletWriteFailure((Directory() / strFile).string(), strprintf("checkpoint failed: %s", DbEnv::strerror(ret)));
    }
    return ret == 0;
}

void BerkeleyEnvironment::CloseDb(const std::string& strFile)
{
    LOCK(cs_db);
    auto it = m_databases.find(strFile);
    assert(it != m_databases.end());
    BerkeleyDatabase& database = it->second.get();
    if (database.m_db) {
        // Closing writes the file's changed pages; under the "checkpoint"
        // test fault they stay unwritten, as a full disk leaves them.
        database.m_db->close(TestFault("checkpoint") ? DB_NOSYNC : 0);
        database.m_db.reset();
    }
}

void BerkeleyEnvironment::ReloadDbEnv()
{
    // Wait until no batch uses a file of this environment.
    AssertLockNotHeld(cs_db);
    std::unique_lock<RecursiveMutex> lock(cs_db);
    m_db_in_use.wait(lock, [this]() {
        for (auto& db : m_databases) {
            if (db.second.get().m_refcount > 0) return false;
        }
        return true;
    });

    std::vector<std::string> filenames;
    for (const auto& it : m_databases) {
        filenames.push_back(it.first);
    }
    for (const std::string& filename : filenames) {
        CloseDb(filename);
    }
    Flush(true); // nothing is in use: this shuts the environment down
    Reset();
    bilingual_str open_err;
    Open(open_err);
}

DbTxn* BerkeleyEnvironment::TxnBegin(int flags)
{
    DbTxn* ptxn = nullptr;
    int ret = dbenv->txn_begin(nullptr, &ptxn, flags);
    if (!ptxn || ret != 0) return nullptr;
    return ptxn;
}

void BerkeleyEnvironment::Flush(bool fShutdown)
{
    int64_t nStart = GetTimeMillis();
    // Moves the log into the data files that no batch uses.
    LogPrint(BCLog::WALLETDB, "BerkeleyEnvironment::Flush: [%s] Flush(%s)%s\n", strPath, fShutdown ? "true" : "false", fDbEnvInit ? "" : " database not started");
    if (!fDbEnvInit) return;
    {
        LOCK(cs_db);
        bool no_dbs_accessed = true;
        // Records that did not reach their data files are still in the log:
        // then the log stays, and the next start recovers them from it.
        bool all_flushed = true;
        for (auto& db_it : m_databases) {
            std::string strFile = db_it.first;
            int nRefCount = db_it.second.get().m_refcount;
            if (nRefCount < 0) continue;
            LogPrint(BCLog::WALLETDB, "BerkeleyEnvironment::Flush: Flushing %s (refcount = %d)...\n", strFile, nRefCount);
            if (nRefCount == 0) {
                CloseDb(strFile);
                LogPrint(BCLog::WALLETDB, "BerkeleyEnvironment::Flush: %s checkpoint\n", strFile);
                int ret = Checkpoint(*dbenv, 0, 0);
                LogPrint(BCLog::WALLETDB, "BerkeleyEnvironment::Flush: %s detach\n", strFile);
                if (ret == 0 && !fMockDb) ret = dbenv->lsn_reset(strFile.c_str(), 0);
                if (ret != 0) {
                    all_flushed = false;
                    AbortOnWalletWriteFailure((Directory() / strFile).string(), strprintf("flush failed: %s", DbEnv::strerror(ret)));
                }
                LogPrint(BCLog::WALLETDB, "BerkeleyEnvironment::Flush: %s closed\n", strFile);
            } else {
                no_dbs_accessed = false;
            }
        }
        LogPrint(BCLog::WALLETDB, "BerkeleyEnvironment::Flush: Flush(%s)%s took %15dms\n", fShutdown ? "true" : "false", fDbEnvInit ? "" : " database not started", GetTimeMillis() - nStart);
        if (fShutdown) {
            char** listp;
            if (no_dbs_accessed) {
                if (all_flushed) dbenv->log_archive(&listp, DB_ARCH_REMOVE);
                Close();
                if (!fMockDb && all_flushed) {
                    boost::system::error_code ec;
                    fs::remove_all(fs::path(strPath) / "database", ec);
                }
            }
        }
    }
}

bool IsBDBFile(const fs::path& path)
{
    if (!fs::exists(path)) return false;

    // A Berkeley DB Btree file has at least 4K. This also keeps lock files
    // out, which would otherwise be opened in a way that releases their lock.
    boost::system::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) LogPrintf("%s: %s %s\n", __func__, ec.message(), path.string());
    if (size < 4096) return false;

    fsbridge::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return false;

    file.seekg(12, std::ios::beg);
    uint32_t data = 0;
    file.read((char*)&data, sizeof(data));
    if (!file) return false;

    // The B-tree magic number 0x00053162, written in either byte order.
    return data == 0x00053162 || data == 0x62310500;
}

bool ExistsBerkeleyDatabase(const fs::path& path)
{
    fs::path env_directory;
    std::string data_filename;
    SplitWalletPath(path, env_directory, data_filename);
    return IsBDBFile(env_directory / data_filename);
}

std::string BerkeleyDatabaseVersion()
{
    return DbEnv::version(nullptr, nullptr, nullptr);
}

//
// BerkeleyDatabase
//

BerkeleyDatabase::BerkeleyDatabase(std::shared_ptr<BerkeleyEnvironment> envIn, std::string filename)
    : WalletDatabase(), env(std::move(envIn)), strFile(std::move(filename))
{
    LOCK(cs_db);
    auto inserted = env->m_databases.emplace(strFile, std::ref(*this));
    assert(inserted.second);
}

BerkeleyDatabase::~BerkeleyDatabase()
{
    if (env) {
        LOCK(cs_db);
        env->CloseDb(strFile);
        assert(!m_db);
        size_t erased = env->m_databases.erase(strFile);
        assert(erased == 1);
        env->m_fileids.erase(strFile);
    }
    if (!m_registered_file.empty()) walletfiles::Unregister(m_registered_file);
}

bool BerkeleyDatabase::Verify(bilingual_str& errorStr)
{
    fs::path walletDir = env->Directory();
    fs::path file_path = walletDir / strFile;

    LogPrintf("Using BerkeleyDB version %s\n", BerkeleyDatabaseVersion());
    LogPrintf("Using wallet %s\n", file_path.string());

    if (!env->Open(errorStr)) {
        return false;
    }

    if (fs::exists(file_path)) {
        assert(m_refcount == 0);

        Db db(env->dbenv.get(), 0);
        int result = db.verify(strFile.c_str(), nullptr, nullptr, 0);
        if (result != 0) {
            errorStr = strprintf(_("%s corrupt. Try restoring a backup."), file_path);
            return false;
        }
    }
    // A file that does not exist yet passes.
    return true;
}

void BerkeleyDatabase::Open()
{
    unsigned int nFlags = DB_THREAD | DB_CREATE;

    {
        LOCK(cs_db);
        bilingual_str open_err;
        if (!env->Open(open_err)) {
            throw std::runtime_error("BerkeleyDatabase: Failed to open database environment.");
        }

        if (m_db == nullptr) {
            int ret;
            std::unique_ptr<Db> pdb_temp = std::make_unique<Db>(env->dbenv.get(), 0);

            bool fMockDb = env->IsMock();
            if (fMockDb) {
                DbMpoolFile* mpf = pdb_temp->get_mpf();
                ret = mpf->set_flags(DB_MPOOL_NOFILE, 1);
                if (ret != 0) {
                    throw std::runtime_error(strprintf("BerkeleyDatabase: Failed to configure for no temp file backing for database %s", strFile));
                }
            }

            // In memory the file name is the database's name.
            ret = TestFault("open") ? ENOSPC :
                  pdb_temp->open(nullptr, fMockDb ? nullptr : strFile.c_str(), fMockDb ? strFile.c_str() : "main",
                                 DB_BTREE, nFlags, 0);

            if (ret != 0) {
                pdb_temp->close(0);
                // Positive codes are the system's (a full disk, no permission).
                throw std::runtime_error(strprintf("Cannot open the wallet database %s: %s",
                                                   (env->Directory() / strFile).string(),
                                                   ret > 0 ? WriteErrorCause(ret) : DbEnv::strerror(ret)));
            }

            // Two files with one library file id would share cached pages.
            try {
                CheckUniqueFileid(*env, strFile, *pdb_temp, env->m_fileids[strFile]);
            } catch (...) {
                pdb_temp->close(0);
                throw;
            }

            m_db.reset(pdb_temp.release());
            m_opened_before = true;
        }
    }
}

void BerkeleyDatabase::AddRef()
{
    LOCK(cs_db);
    if (m_refcount < 0) {
        m_refcount = 1;
    } else {
        m_refcount++;
    }
}

void BerkeleyDatabase::RemoveRef()
{
    LOCK(cs_db);
    m_refcount--;
    if (env) env->m_db_in_use.notify_all();
}

std::unique_ptr<DatabaseBatch> BerkeleyDatabase::MakeBatch(bool flush_on_close)
{
    return std::make_unique<BerkeleyBatch>(*this, false, flush_on_close);
}

void BerkeleyDatabase::IncrementUpdateCounter()
{
    ++nUpdateCounter;
}

void BerkeleyDatabase::Flush()
{
    env->Flush(false);
}

void BerkeleyDatabase::Close()
{
    env->Flush(true);
}

void BerkeleyDatabase::ReloadDbEnv()
{
    env->ReloadDbEnv();
}

bool BerkeleyDatabase::Rewrite(const char* pszSkip)
{
    while (true) {
        {
            LOCK(cs_db);
            if (m_refcount <= 0) {
                env->CloseDb(strFile);
                if (!env->CheckpointLSN(strFile)) {
                    LogPrintf("BerkeleyBatch::Rewrite: Failed to rewrite database file %s\n", strFile + ".rewrite");
                    return false;
                }
                m_refcount = -1;

                bool fSuccess = true;
                LogPrintf("BerkeleyBatch::Rewrite: Rewriting %s...\n", strFile);
                const std::string strFileRes = strFile + ".rewrite";
                const fs::path dir = env->Directory();
                bool copy_created = false;
                { // the batch and the copy's handle end here
                    BerkeleyBatch db(*this, true);
                    // The copy is written outside the environment, by a
                    // handle with its own private cache: it never enters the
                    // environment's log or page cache, so it needs no
                    // detaching and can replace the old file by a plain
                    // rename without the cache confusing the two.
                    const fs::path copy_path = dir / strFileRes;
                    {
                        boost::system::error_code ec;
                        fs::remove(copy_path, ec); // left over by an earlier failure
                    }
                    std::unique_ptr<Db> pdbCopy = std::make_unique<Db>(nullptr, DB_CXX_NO_EXCEPTIONS);
                    int ret = TestFault("rewrite.create") ? EACCES :
                              pdbCopy->open(nullptr, copy_path.string().c_str(), "main", DB_BTREE, DB_CREATE | DB_EXCL, S_IRUSR | S_IWUSR);
                    if (ret != 0) {
                        LogPrintf("BerkeleyBatch::Rewrite: Can't create database file %s\n", strFileRes);
                        fSuccess = false;
                    }
                    copy_created = fs::exists(copy_path);

                    if (fSuccess && (TestFault("rewrite.cursor") || !db.StartCursor())) fSuccess = false;
                    while (fSuccess) {
                        CDataStream ssKey(SER_DISK, CLIENT_VERSION);
                        CDataStream ssValue(SER_DISK, CLIENT_VERSION);
                        bool complete;
                        bool ret1 = db.ReadAtCursor(ssKey, ssValue, complete);
                        if (complete) {
                            break;
                        } else if (!ret1) {
                            fSuccess = false;
                            break;
                        }
                        if (pszSkip &&
                            strncmp((const char*)ssKey.data(), pszSkip, std::min(ssKey.size(), strlen(pszSkip))) == 0)
                            continue;
                        if (ssKey.size() >= 8 && strncmp((const char*)ssKey.data(), "\x07version", 8) == 0) {
                            ssValue.clear();
                            ssValue << CLIENT_VERSION;
                        }
                        Dbt datKey(ssKey.data(), ssKey.size());
                        Dbt datValue(ssValue.data(), ssValue.size());
                        int ret2 = TestFault("rewrite.put") ? EIO : pdbCopy->put(nullptr, &datKey, &datValue, DB_NOOVERWRITE);
                        memory_cleanse(ssKey.data(), ssKey.size());
                        memory_cleanse(ssValue.data(), ssValue.size());
                        if (ret2 != 0) fSuccess = false;
                    }
                    db.CloseCursor();
                    if (fSuccess) {
                        db.Close();
                        env->CloseDb(strFile);
                        // Closing writes every page of the copy.
                        if (TestFault("rewrite.close") || pdbCopy->close(0) != 0) fSuccess = false;
                    } else {
                        pdbCopy->close(0);
                    }
                    pdbCopy.reset();
                    if (fSuccess) {
                        const int fd = ::open(copy_path.c_str(), O_RDONLY | O_CLOEXEC);
                        if (TestFault("rewrite.sync") || fd < 0 || ::fsync(fd) != 0) fSuccess = false;
                        if (fd >= 0) ::close(fd);
                    }
                }
                if (fSuccess) {
                    // One rename replaces the old file: at every moment one
                    // complete wallet file is in place.
                    env->m_fileids.erase(strFile);
                    if (TestFault("rewrite.rename") || ::rename((dir / strFileRes).c_str(), (dir / strFile).c_str()) != 0) fSuccess = false;
                }
                if (!fSuccess) {
                    if (copy_created) {
                        boost::system::error_code ec;
                        fs::remove(dir / strFileRes, ec);
                    }
                    LogPrintf("BerkeleyBatch::Rewrite: Failed to rewrite database file %s\n", strFileRes);
                }
                return fSuccess;
            }
        }
        UninterruptibleSleep(std::chrono::milliseconds{100});
    }
}

bool BerkeleyDatabase::Backup(const std::string& strDest, std::string& error) const
{
    while (true) {
        {
            LOCK(cs_db);
            if (m_refcount <= 0) {
                env->CloseDb(strFile);
                // A file whose newest records are only in the log is no
                // complete copy.
                if (!env->CheckpointLSN(strFile)) {
                    error = "the wallet file could not be flushed";
                    LogPrintf("error copying %s to %s - %s\n", strFile, strDest, error);
                    return false;
                }

                fs::path pathSrc = env->Directory() / strFile;
                fs::path pathDest(strDest);
                if (fs::is_directory(pathDest)) pathDest /= strFile;

                try {
                    if (fs::exists(pathDest) && fs::equivalent(pathSrc, pathDest)) {
                        error = "destination is a loaded wallet's file";
                        LogPrintf("cannot backup to wallet source file %s\n", pathDest.string());
                        return false;
                    }
                    if (!CopyFileAtomically(pathSrc, pathDest, error)) {
                        LogPrintf("error copying %s to %s - %s\n", strFile, pathDest.string(), error);
                        return false;
                    }
                    LogPrintf("copied %s to %s\n", strFile, pathDest.string());
                    return true;
                } catch (const fs::filesystem_error& e) {
                    error = fsbridge::get_filesystem_error_message(e);
                    LogPrintf("error copying %s to %s - %s\n", strFile, pathDest.string(), error);
                    return false;
                }
            }
        }
        UninterruptibleSleep(std::chrono::milliseconds{100});
    }
}

bool BerkeleyDatabase::PeriodicFlush()
{
    // The periodic task never waits behind a long operation.
    TRY_LOCK(cs_db, lockDb);
    if (!lockDb) return false;

    for (auto& it : env->m_databases) {
        if (it.second.get().m_refcount > 0) return false;
    }

    // Nothing was written since the last flush.
    if (m_refcount < 0) return false;

    LogPrint(BCLog::WALLETDB, "Flushing %s\n", strFile);
    int64_t nStart = GetTimeMillis();

    // Make the file self-contained.
    env->CloseDb(strFile);
    if (!env->CheckpointLSN(strFile)) return false;
    m_refcount = -1;

    LogPrint(BCLog::WALLETDB, "Flushed %s %dms\n", strFile, GetTimeMillis() - nStart);

    return true;
}

//
// BerkeleyBatch
//

BerkeleyBatch::SafeDbt::SafeDbt()
{
    m_dbt.set_flags(DB_DBT_MALLOC);
}

BerkeleyBatch::SafeDbt::SafeDbt(void* data, size_t size)
    : m_dbt(data, size)
{
}

BerkeleyBatch::SafeDbt::~SafeDbt()
{
    if (m_dbt.get_data() != nullptr) {
        // The bytes may be a private key.
        memory_cleanse(m_dbt.get_data(), m_dbt.get_size());
        // The library allocated a result's data; it is ours to free.
        if (m_dbt.get_flags() & DB_DBT_MALLOC) {
            free(m_dbt.get_data());
        }
    }
}

const void* BerkeleyBatch::SafeDbt::get_data() const
{
    return m_dbt.get_data();
}

u_int32_t BerkeleyBatch::SafeDbt::get_size() const
{
    return m_dbt.get_size();
}

BerkeleyBatch::SafeDbt::operator Dbt*()
{
    return &m_dbt;
}

BerkeleyBatch::BerkeleyBatch(BerkeleyDatabase& database, const bool read_only, bool fFlushOnCloseIn)
    : pdb(nullptr), activeTxn(nullptr), m_cursor(nullptr), m_database(database)
{
    database.AddRef();
    try {
        database.Open();
    } catch (const std::runtime_error& e) {
        if (!database.OpenedBefore()) {
            database.RemoveRef();
            throw;
        }
        // The file was open before and a flush closed it: it cannot be
        // opened again now (a full disk: opening writes to the log). The
        // batch stays closed, so every write through it fails, and the node
        // stops; no thread that asked for a batch dies of the exception.
        AbortOnWalletWriteFailure(database.Filename(), e.what());
    } catch (...) {
        database.RemoveRef();
        throw;
    }
    fReadOnly = read_only;
    fFlushOnClose = fFlushOnCloseIn;
    env = database.env.get();
    pdb = database.m_db.get();
    strFile = database.strFile;
    if (!Exists(std::string("version"))) {
        bool fTmp = fReadOnly;
        fReadOnly = false;
        Write(std::string("version"), CLIENT_VERSION);
        fReadOnly = fTmp;
    }
}

void BerkeleyBatch::Flush()
{
    if (activeTxn) return;

    // A read-only batch checkpoints only when enough log was written or a
    // minute has passed; a writing batch checkpoints at once.
    unsigned int nMinutes = 0;
    if (fReadOnly) nMinutes = 1;

    if (env) {
        const int ret = Checkpoint(*env->dbenv, nMinutes ? gArgs.GetArg("-dblogsize", DEFAULT_WALLET_DBLOGSIZE) * 1024 : 0, nMinutes);
        if (ret != 0) AbortOnWalletWriteFailure(m_database.Filename(), strprintf("checkpoint failed: %s", DbEnv::strerror(ret)));
    }
}

void BerkeleyBatch::Close()
{
    if (!pdb) return;
    if (activeTxn) activeTxn->abort();
    activeTxn = nullptr;
    pdb = nullptr;
    CloseCursor();

    if (fFlushOnClose) Flush();
}

BerkeleyBatch::~BerkeleyBatch()
{
    Close();
    m_database.RemoveRef();
}

bool BerkeleyBatch::StartCursor()
{
    assert(!m_cursor);
    if (!pdb) return false;
    int ret = pdb->cursor(nullptr, &m_cursor, 0);
    return ret == 0;
}

bool BerkeleyBatch::ReadAtCursor(CDataStream& ssKey, CDataStream& ssValue, bool& complete)
{
    complete = false;
    if (m_cursor == nullptr) return false;
    SafeDbt datKey;
    SafeDbt datValue;
    int ret = m_cursor->get(datKey, datValue, DB_NEXT);
    if (ret == DB_NOTFOUND) {
        complete = true;
    }
    if (ret != 0) return false;
    if (datKey.get_data() == nullptr || datValue.get_data() == nullptr) return false;

    ssKey.SetType(SER_DISK);
    ssKey.clear();
    ssKey.write((char*)datKey.get_data(), datKey.get_size());
    ssValue.SetType(SER_DISK);
    ssValue.clear();
    ssValue.write((char*)datValue.get_data(), datValue.get_size());
    return true;
}

void BerkeleyBatch::CloseCursor()
{
    if (!m_cursor) return;
    m_cursor->close();
    m_cursor = nullptr;
}

bool BerkeleyBatch::TxnBegin()
{
    if (!pdb || activeTxn) return false;
    DbTxn* ptxn = env->TxnBegin();
    if (!ptxn) return false;
    activeTxn = ptxn;
    return true;
}

bool BerkeleyBatch::TxnCommit()
{
    if (!pdb || !activeTxn) return false;
    int ret = activeTxn->commit(0);
    activeTxn = nullptr;
    if (ret != 0) AbortOnWalletWriteFailure(m_database.Filename(), strprintf("commit failed: %s", DbEnv::strerror(ret)));
    return (ret == 0);
}

bool BerkeleyBatch::TxnAbort()
{
    if (!pdb || !activeTxn) return false;
    int ret = activeTxn->abort();
    activeTxn = nullptr;
    return (ret == 0);
}

bool BerkeleyBatch::ReadKey(CDataStream&& key, CDataStream& value)
{
    if (!pdb) return false;

    SafeDbt datKey(key.data(), key.size());

    SafeDbt datValue;
    int ret = pdb->get(activeTxn, datKey, datValue, 0);
    if (ret == 0 && datValue.get_data() != nullptr) {
        value.write((char*)datValue.get_data(), datValue.get_size());
        return true;
    }
    return false;
}

bool BerkeleyBatch::WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite)
{
    if (!pdb) return false;
    if (fReadOnly) assert(!"Write called on database in read-only mode");

    SafeDbt datKey(key.data(), key.size());

    SafeDbt datValue(value.data(), value.size());

    int ret = TestFault("write") ? ENOSPC : pdb->put(activeTxn, datKey, datValue, (overwrite ? 0 : DB_NOOVERWRITE));
    // A key that exists already is the refusal asked for, not a failure.
    if (ret != 0 && !(ret == DB_KEYEXIST && !overwrite)) {
        AbortOnWalletWriteFailure(m_database.Filename(), strprintf("write failed: %s", DbEnv::strerror(ret)));
    }
    return (ret == 0);
}

bool BerkeleyBatch::EraseKey(CDataStream&& key)
{
    if (!pdb) return false;
    if (fReadOnly) assert(!"Erase called on database in read-only mode");

    SafeDbt datKey(key.data(), key.size());

    int ret = TestFault("write") ? ENOSPC : pdb->del(activeTxn, datKey, 0);
    if (ret != 0 && ret != DB_NOTFOUND) {
        AbortOnWalletWriteFailure(m_database.Filename(), strprintf("erase failed: %s", DbEnv::strerror(ret)));
    }
    return (ret == 0 || ret == DB_NOTFOUND);
}

bool BerkeleyBatch::HasKey(CDataStream&& key)
{
    if (!pdb) return false;

    SafeDbt datKey(key.data(), key.size());

    int ret = pdb->exists(activeTxn, datKey, 0);
    return ret == 0;
}

std::unique_ptr<BerkeleyDatabase> MakeBerkeleyDatabase(const fs::path& path, const DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error)
{
    std::unique_ptr<BerkeleyDatabase> db;
    {
        LOCK(cs_db); // until the database is registered in its environment
        std::string data_filename;
        std::shared_ptr<BerkeleyEnvironment> env = GetWalletEnv(path, data_filename);
        const fs::path data_file = env->Directory() / data_filename;
        if (env->m_databases.count(data_filename) || !walletfiles::Register(data_file)) {
            error = Untranslated(strprintf("Refusing to load database. Data file '%s' is already loaded.", data_file.string()));
            status = DatabaseStatus::FAILED_ALREADY_LOADED;
            return nullptr;
        }
        db = std::make_unique<BerkeleyDatabase>(std::move(env), std::move(data_filename));
        db->m_registered_file = data_file;
    }

    if (options.verify && !db->Verify(error)) {
        status = DatabaseStatus::FAILED_VERIFY;
        return nullptr;
    }

    status = DatabaseStatus::SUCCESS;
    return db;
}
