#include <dbwrapper.h>

#include <logging.h>
#include <random.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

#include <leveldb/cache.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/helpers/memenv.h>

void CValtrinLevelDBLogger::Logv(const char* format, va_list ap)
{
    if (!LogAcceptCategory(BCLog::LEVELDB)) {
        return;
    }
    // Most lines fit on the stack; a longer one is formatted again on the
    // heap, and cut there if it is longer still.
    char stack_buffer[500];
    std::unique_ptr<char[]> heap_buffer;
    for (int iter = 0; iter < 2; iter++) {
        char* base = stack_buffer;
        size_t bufsize = sizeof(stack_buffer);
        if (iter == 1) {
            bufsize = 30000;
            heap_buffer = std::make_unique<char[]>(bufsize);
            base = heap_buffer.get();
        }

        va_list backup_ap;
        va_copy(backup_ap, ap);
        // The format comes from LevelDB itself, never from outside.
        const int written = vsnprintf(base, bufsize, format, backup_ap);
        va_end(backup_ap);

        size_t len = written < 0 ? 0 : static_cast<size_t>(written);
        if (len >= bufsize) {
            if (iter == 0) continue;
            len = bufsize - 1;
        }
        if (len == 0 || base[len - 1] != '\n') {
            base[len++] = '\n';
        }
        // A text that filled the buffer loses the newline to the terminator.
        len = std::min(len, bufsize - 1);
        base[len] = '\0';

        LogPrintf("leveldb: %s", base);
        break;
    }
}

namespace {

void SetMaxOpenFiles(leveldb::Options* options)
{
    // LevelDB's default is kept; logged so that a user chasing file-handle
    // limits sees it.
    LogPrint(BCLog::LEVELDB, "LevelDB using max_open_files=%d (default=%d)\n", options->max_open_files,
             options->max_open_files);
}

leveldb::Options GetOptions(size_t nCacheSize)
{
    leveldb::Options options;
    options.block_cache = leveldb::NewLRUCache(nCacheSize / 2);
    // LevelDB may hold two write buffers at a time (one being written out).
    options.write_buffer_size = nCacheSize / 4;
    options.filter_policy = leveldb::NewBloomFilterPolicy(10);
    options.compression = leveldb::kNoCompression;
    options.info_log = new CValtrinLevelDBLogger();
    // Silently damaged tables are worse than a refusal to open: verify.
    options.paranoid_checks = true;
    SetMaxOpenFiles(&options);
    return options;
}

//! The file inside a database directory that marks its wipe as under way:
//! synced before the first of the database's files goes, removed once the
//! emptied database is open. The wipe deletes the files one by one, and
//! some records (a reindex's own marker among them) live in the database
//! being wiped: a wipe cut short (a kill, a power loss) leaves a directory
//! that opens as neither the old database nor an empty one, and this file
//! tells the next opening to finish the wipe. LevelDB leaves files it does
//! not name alone.
const char WIPE_MARKER[] = "wiping";

//! Marks the wipe of the database in `path`, an existing directory, as
//! under way, on disk; throws dbwrapper_error (an I/O error) when it cannot.
void MarkWipe(const fs::path& path)
{
    const fs::path marker = path / WIPE_MARKER;
    FILE* file = fsbridge::fopen(marker, "wb");
    bool written = file != nullptr;
    const int open_errno = errno;
    if (file != nullptr) {
        written = FileCommit(file);
        written = std::fclose(file) == 0 && written;
    }
    if (!written || !DirectoryCommit(path)) {
        const std::string msg = strprintf("Cannot mark the wipe of the database in %s as under way (%s): %s",
                                          path.string(), marker.string(),
                                          std::strerror(file == nullptr ? open_errno : errno));
        LogPrintf("%s\n", msg);
        throw dbwrapper_error(msg, /*io_error=*/true);
    }
}

//! Removes the mark of a finished wipe; throws dbwrapper_error (an I/O
//! error) when it cannot: left in place, it would wipe the database again
//! at its next opening.
void UnmarkWipe(const fs::path& path)
{
    const fs::path marker = path / WIPE_MARKER;
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) {
        const std::string msg =
            strprintf("Cannot remove %s after the wipe of the database: %s", marker.string(), std::strerror(errno));
        LogPrintf("%s\n", msg);
        throw dbwrapper_error(msg, /*io_error=*/true);
    }
    DirectoryCommit(path);
}

}  // namespace

// The reserved key: a zero byte so that it sorts before every text key a
// caller could choose, then "obfuscate_key" (14 bytes in all).
const std::string CDBWrapper::OBFUSCATE_KEY_KEY("\000obfuscate_key", 14);

const unsigned int CDBWrapper::OBFUSCATE_KEY_NUM_BYTES = 8;

CDBWrapper::CDBWrapper(const fs::path& path, size_t nCacheSize, bool fMemory, bool fWipe, bool obfuscate)
    : m_name{path.stem().string()}
{
    readoptions.verify_checksums = true;
    iteroptions.verify_checksums = true;
    iteroptions.fill_cache = false;
    syncoptions.sync = true;
    options = GetOptions(nCacheSize);
    options.create_if_missing = true;
    try {
        Open(path, fMemory, fWipe, obfuscate);
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        CloseAndFree();
        throw;
    }
}

void CDBWrapper::Open(const fs::path& path, bool fMemory, bool fWipe, bool obfuscate)
{
    if (fMemory) {
        penv.reset(leveldb::NewMemEnv(leveldb::Env::Default()));
        options.env = penv.get();
    } else {
        if (!fWipe && fs::exists(path / WIPE_MARKER)) {
            LogPrintf("The wipe of the database in %s was cut short: finishing it\n", path.string());
            fWipe = true;
        }
        if (fWipe) {
            LogPrintf("Wiping LevelDB in %s\n", path.string());
            if (fs::is_directory(path)) MarkWipe(path);
            leveldb::Status result = leveldb::DestroyDB(path.string(), options);
            dbwrapper_private::HandleError(result);
        }
        TryCreateDirectories(path);
        LogPrintf("Opening LevelDB in %s\n", path.string());
    }
    leveldb::DB* db = nullptr;
    leveldb::Status status = leveldb::DB::Open(options, path.string(), &db);
    pdb.reset(db);
    dbwrapper_private::HandleError(status);
    LogPrintf("Opened LevelDB successfully\n");
    // Only now is the database the empty one the wipe was for.
    if (fWipe && !fMemory) UnmarkWipe(path);

    if (gArgs.GetBoolArg("-forcecompactdb", false)) {
        LogPrintf("Starting database compaction of %s\n", path.string());
        pdb->CompactRange(nullptr, nullptr);
        LogPrintf("Finished database compaction of %s\n", path.string());
    }

    // The zero key reads the stored key back exactly (XOR with zeros).
    obfuscate_key = std::vector<unsigned char>(OBFUSCATE_KEY_NUM_BYTES, '\000');

    const bool key_exists = Read(OBFUSCATE_KEY_KEY, obfuscate_key);

    if (!key_exists && obfuscate && IsEmpty()) {
        // Only a new, empty database gets a key: values written before
        // would no longer read back.
        std::vector<unsigned char> new_key = CreateObfuscateKey();

        // Written under the zero key, so stored in clear.
        Write(OBFUSCATE_KEY_KEY, new_key);
        obfuscate_key = new_key;

        LogPrintf("Wrote new obfuscate key for %s: %s\n", path.string(), HexStr(obfuscate_key));
    }

    // The key only disguises values on disk; it protects nothing, so it may
    // be logged.
    LogPrintf("Using obfuscation key for %s: %s\n", path.string(), HexStr(obfuscate_key));
}

void CDBWrapper::CloseAndFree()
{
    // The database first: it still uses the cache, the filter policy, the
    // logger and the environment.
    pdb.reset();
    delete options.filter_policy;
    options.filter_policy = nullptr;
    delete options.info_log;
    options.info_log = nullptr;
    delete options.block_cache;
    options.block_cache = nullptr;
    penv.reset();
    options.env = nullptr;
}

CDBWrapper::~CDBWrapper() { CloseAndFree(); }

bool CDBWrapper::ReadRaw(const CDataStream& key, std::string& value) const
{
    leveldb::Slice slKey(reinterpret_cast<const char*>(key.data()), key.size());
    leveldb::Status status = pdb->Get(readoptions, slKey, &value);
    if (!status.ok()) {
        if (status.IsNotFound()) return false;
        LogPrintf("LevelDB read failure: %s\n", status.ToString());
        dbwrapper_private::HandleError(status);
    }
    return true;
}

bool CDBWrapper::WriteBatch(CDBBatch& batch, bool fSync)
{
    const bool log_memory = LogAcceptCategory(BCLog::LEVELDB);
    double mem_before = 0;
    if (log_memory) {
        mem_before = DynamicMemoryUsage() / 1024.0 / 1024;
    }
    if (m_write_observer) m_write_observer(batch.batch, fSync);
    leveldb::Status status = pdb->Write(fSync ? syncoptions : writeoptions, &batch.batch);
    dbwrapper_private::HandleError(status);
    if (log_memory) {
        double mem_after = DynamicMemoryUsage() / 1024.0 / 1024;
        LogPrint(BCLog::LEVELDB, "WriteBatch memory usage: db=%s, before=%.1fMiB, after=%.1fMiB\n", m_name,
                 mem_before, mem_after);
    }
    return true;
}

size_t CDBWrapper::DynamicMemoryUsage() const
{
    std::string memory;
    if (!pdb->GetProperty("leveldb.approximate-memory-usage", &memory)) {
        LogPrint(BCLog::LEVELDB, "Failed to get approximate-memory-usage property\n");
        return 0;
    }
    return std::strtoull(memory.c_str(), nullptr, 10);
}

std::vector<unsigned char> CDBWrapper::CreateObfuscateKey() const
{
    std::vector<unsigned char> ret(OBFUSCATE_KEY_NUM_BYTES);
    GetRandBytes(ret.data(), OBFUSCATE_KEY_NUM_BYTES);
    return ret;
}

bool CDBWrapper::IsEmpty() const
{
    std::unique_ptr<CDBIterator> it(NewIterator());
    it->SeekToFirst();
    return !(it->Valid());
}

CDBIterator::~CDBIterator() = default;
bool CDBIterator::Valid() const { return piter->Valid(); }
void CDBIterator::SeekToFirst() { piter->SeekToFirst(); }
void CDBIterator::Next() { piter->Next(); }
void CDBIterator::CheckStatus() const { dbwrapper_private::HandleError(piter->status()); }

namespace dbwrapper_private {

void HandleError(const leveldb::Status& status)
{
    if (status.ok()) return;
    const std::string errmsg = "Fatal LevelDB error: " + status.ToString();
    LogPrintf("%s\n", errmsg);
    LogPrintf("You can use -debug=leveldb to get more complete diagnostic messages\n");
    throw dbwrapper_error(errmsg, status.IsIOError());
}

const std::vector<unsigned char>& GetObfuscateKey(const CDBWrapper& w) { return w.obfuscate_key; }

}  // namespace dbwrapper_private
