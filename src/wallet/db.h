// The wallet's storage interface: one wallet file (`WalletDatabase`) and a
// unit of reads and writes on it (`DatabaseBatch`), the options and results of
// opening a file, the record type names every key begins with, the split of a
// wallet path into its directory and data file, and the dummy database whose
// batches keep nothing.
//
// Thread safety: a database is shared by the threads that make batches on it;
// its counters are atomic. A batch belongs to one thread at a time.
#ifndef QRV_WALLET_DB_H_
#define QRV_WALLET_DB_H_

#include <clientversion.h>
#include <fs.h>
#include <streams.h>
#include <support/allocators/secure.h>
#include <util/translation.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Splits a wallet path into the directory of its storage environment and the
// name of its data file: an existing regular file (links followed) is its
// parent directory and its file name; anything else is the path itself and
// "wallet.dat".
void SplitWalletPath(const fs::path& wallet_path, fs::path& env_directory, std::string& database_filename);

// A path as a one-line message shows it: whole, unless it is longer than any
// path the system opens (then its first and last bytes around "..." and its
// length in bytes).
std::string PathForMessage(const fs::path& path);

// Whether the wallet at `path` can be looked at: what is at `path`, the data
// file in it (or `path` itself when that is a regular file) can be reached
// and the data file read. Nothing there is no problem: a wallet may be made.
// Otherwise `error` names the path, the file that cannot be reached and the
// cause ("Permission denied", "File name too long"), so that a file the node
// may not read is not taken for one of an unknown format.
bool CheckWalletPathAccess(const fs::path& path, bilingual_str& error);

// One unit of reads and writes on a wallet file, with at most one open
// transaction and one cursor. The raw-key operations are reached only
// through the typed accessors, which serialize keys and values with
// SER_DISK / CLIENT_VERSION.
class DatabaseBatch
{
private:
    // Appends the stored value bytes to `value`; false when the key is absent
    // or the batch is closed.
    virtual bool ReadKey(CDataStream&& key, CDataStream& value) = 0;
    // With `overwrite` false an existing key stays unchanged and the call fails.
    virtual bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) = 0;
    // An absent key counts as erased.
    virtual bool EraseKey(CDataStream&& key) = 0;
    virtual bool HasKey(CDataStream&& key) = 0;

public:
    explicit DatabaseBatch() = default;
    virtual ~DatabaseBatch() = default;
    DatabaseBatch(const DatabaseBatch&) = delete;
    DatabaseBatch& operator=(const DatabaseBatch&) = delete;

    virtual void Flush() = 0;
    // Ends the batch: aborts an open transaction, closes the cursor, flushes
    // when the batch was made with flush-on-close.
    virtual void Close() = 0;

    template <typename K, typename T>
    bool Read(const K& key, T& value)
    {
        CDataStream ssKey(SER_DISK, CLIENT_VERSION);
        ssKey.reserve(1000);
        ssKey << key;

        CDataStream ssValue(SER_DISK, CLIENT_VERSION);
        if (!ReadKey(std::move(ssKey), ssValue)) return false;
        try {
            ssValue >> value;
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    template <typename K, typename T>
    bool Write(const K& key, const T& value, bool fOverwrite = true)
    {
        CDataStream ssKey(SER_DISK, CLIENT_VERSION);
        ssKey.reserve(1000);
        ssKey << key;

        CDataStream ssValue(SER_DISK, CLIENT_VERSION);
        ssValue.reserve(10000);
        ssValue << value;

        return WriteKey(std::move(ssKey), std::move(ssValue), fOverwrite);
    }

    template <typename K>
    bool Erase(const K& key)
    {
        CDataStream ssKey(SER_DISK, CLIENT_VERSION);
        ssKey.reserve(1000);
        ssKey << key;
        return EraseKey(std::move(ssKey));
    }

    template <typename K>
    bool Exists(const K& key)
    {
        CDataStream ssKey(SER_DISK, CLIENT_VERSION);
        ssKey.reserve(1000);
        ssKey << key;
        return HasKey(std::move(ssKey));
    }

    // Opens the batch's one cursor at the first record.
    virtual bool StartCursor() = 0;
    // Reads the next record into both streams (their previous contents are
    // replaced). At the end sets `complete`. The backends differ in what they
    // return at the end (Berkeley DB false, SQLite true): callers test
    // `complete` first.
    virtual bool ReadAtCursor(CDataStream& ssKey, CDataStream& ssValue, bool& complete) = 0;
    virtual void CloseCursor() = 0;
    virtual bool TxnBegin() = 0;
    virtual bool TxnCommit() = 0;
    virtual bool TxnAbort() = 0;
};

// One wallet file and its life: open, flush, close, back up, rewrite.
class WalletDatabase
{
public:
    WalletDatabase() : nUpdateCounter(0), nLastSeen(0), nLastFlushed(0), nLastWalletUpdate(0) {}
    virtual ~WalletDatabase() = default;
    WalletDatabase(const WalletDatabase&) = delete;
    WalletDatabase& operator=(const WalletDatabase&) = delete;

    // Makes the file usable for batches; throws std::runtime_error on failure.
    virtual void Open() = 0;

    // A batch begins and ends using the file (Berkeley DB only).
    std::atomic<int> m_refcount{0};
    virtual void AddRef() = 0;
    virtual void RemoveRef() = 0;

    // Compacts the file, leaving out records whose key starts with `pszSkip`.
    virtual bool Rewrite(const char* pszSkip = nullptr) = 0;

    // Copies the whole file to `strDest` (a file, or a directory receiving a
    // file of the data file's name). A destination is replaced only by a
    // complete copy, only when it is a regular file or does not exist
    // (CheckBackupDestination), and never when it is a loaded wallet's file.
    // On failure `error` says why.
    virtual bool Backup(const std::string& strDest, std::string& error) const = 0;

    virtual void Flush() = 0;
    virtual void Close() = 0;
    // True only if it flushed.
    virtual bool PeriodicFlush() = 0;

    virtual void IncrementUpdateCounter() = 0;

    virtual void ReloadDbEnv() = 0;

    // The data file's full path.
    virtual std::string Filename() = 0;
    // "bdb", "sqlite" or "dummy".
    virtual std::string Format() = 0;

    std::atomic<unsigned int> nUpdateCounter;
    unsigned int nLastSeen;
    unsigned int nLastFlushed;
    int64_t nLastWalletUpdate;

    virtual std::unique_ptr<DatabaseBatch> MakeBatch(bool flush_on_close = true) = 0;
};

enum class DatabaseFormat {
    BERKELEY = 0,
    SQLITE = 1,
};

struct DatabaseOptions {
    bool require_existing = false;
    bool require_create = false;
    std::optional<DatabaseFormat> require_format;
    uint64_t create_flags = 0;
    SecureString create_passphrase;
    bool verify = true;
};

enum class DatabaseStatus {
    SUCCESS = 0,
    FAILED_BAD_PATH = 1,
    FAILED_BAD_FORMAT = 2,
    FAILED_ALREADY_LOADED = 3,
    FAILED_ALREADY_EXISTS = 4,
    FAILED_NOT_FOUND = 5,
    FAILED_CREATE = 6,
    FAILED_LOAD = 7,
    FAILED_VERIFY = 8,
    FAILED_ENCRYPT = 9,
};

// The unique identifier of a Berkeley DB data file as the library reports it.
struct WalletDatabaseFileId {
    uint8_t value[20];
    bool operator==(const WalletDatabaseFileId& rhs) const;
};

// Record type names: every record key begins with one of them, serialized as
// a string (CompactSize length, then the bytes).
namespace DBKeys {
extern const std::string ACENTRY;
extern const std::string ACTIVEEXTERNALSPK;
extern const std::string ACTIVEINTERNALSPK;
extern const std::string BESTBLOCK;
extern const std::string BESTBLOCK_NOMERKLE;
extern const std::string COIN;
extern const std::string CRYPTED_KEY;
extern const std::string CSCRIPT;
extern const std::string DEFAULTKEY;
extern const std::string DESTDATA;
extern const std::string FLAGS;
extern const std::string HDCHAIN;
extern const std::string KEYMETA;
extern const std::string KEY;
extern const std::string MASTER_KEY;
extern const std::string MINVERSION;
extern const std::string NAME;
extern const std::string OLD_KEY;
extern const std::string ORDERPOSNEXT;
extern const std::string POOL;
extern const std::string PURPOSE;
extern const std::string SETTINGS;
extern const std::string TX;
extern const std::string VERSION;
extern const std::string WALLETDESCRIPTOR;
extern const std::string WALLETDESCRIPTORCACHE;
extern const std::string WALLETDESCRIPTORCKEY;
extern const std::string WALLETDESCRIPTORKEY;
extern const std::string WATCHMETA;
extern const std::string WATCHS;
} // namespace DBKeys

// Wallet data files open in this process, whatever their format. A file is
// the same as a registered one when both exist and are the same file (device
// and inode, links followed), or when their canonical paths agree. Databases
// register their file while they live, so one file is never opened twice
// under two spellings, and a backup never overwrites a loaded wallet.
namespace walletfiles {
// Registers `file`; false (nothing registered) when an equivalent file is
// registered already.
bool Register(const fs::path& file);
void Unregister(const fs::path& file);
// Whether `file` is, or is equivalent to, a registered file.
bool IsLoaded(const fs::path& file);
} // namespace walletfiles

// Whether a backup may be written to `dest`: only when nothing is there or
// a regular file is. A symbolic link is refused, neither followed nor
// replaced: the node may run with rights its user lacks, and a link that
// someone else placed would steer a copy of the keys wherever it points,
// over any file the node may write; the caller can always name the file
// itself. Anything else (a directory, a FIFO, a device node, a socket) is
// refused too: a rename would put the copy in its place. `error` says why.
// The destination is looked at before the copy is written; a rename never
// follows a link, so who swaps the entry in between (which needs write
// access to its directory) only has their own entry replaced.
bool CheckBackupDestination(const fs::path& dest, std::string& error);

// Replaces `dest` with a complete copy of `src`: writes a new temporary file
// beside it (created exclusively, mode 0600), syncs it and renames it over
// `dest` in one step; on any failure removes the temporary file and leaves
// `dest` as it was. Refuses a destination that is a loaded wallet's file or
// that CheckBackupDestination refuses. `error` says why it failed.
bool CopyFileAtomically(const fs::path& src, const fs::path& dest, std::string& error);

// A write to a wallet file failed (a full disk, an I/O error): what was
// reported as written may not be. Logs the failure and stops the node with a
// clear message naming the file ("Disk space is too low!" first when the
// file's disk is short of space), as a failed write of the chain state does. Callers still report the
// failure of their own operation. `file` is the wallet file's path.
void AbortOnWalletWriteFailure(const std::string& file, const std::string& cause);
// While one lives on a thread, a write that fails there stops nothing: it is
// logged only. For releasing a wallet that did not load (its creation or load
// already failed and said why): it holds nothing that was reported as
// written, so its last flush failing on a full disk is no reason to stop the
// node and its other wallets.
class WalletWriteFailuresLoggedOnly
{
public:
    WalletWriteFailuresLoggedOnly();
    ~WalletWriteFailuresLoggedOnly();
    WalletWriteFailuresLoggedOnly(const WalletWriteFailuresLoggedOnly&) = delete;
    WalletWriteFailuresLoggedOnly& operator=(const WalletWriteFailuresLoggedOnly&) = delete;

private:
    const bool m_outermost;
};
// For a caller whose write to the wallet file `file` failed: the file, and
// "disk full" when its disk is, for the answer it gives.
std::string WalletWriteFailureText(const std::string& file);

// Test hook: when set and it returns true for a step name, that step of a
// rewrite or backup fails as if the system had refused it.
extern std::function<bool(const std::string& step)> TEST_g_storage_fault;
bool TestFault(const std::string& step);

#endif // QRV_WALLET_DB_H_
