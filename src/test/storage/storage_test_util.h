// Helpers shared by the storage tests: a temporary data directory on
// regtest, file-system calls that fail on request, a reader of the
// operations in a LevelDB write batch, and log and message-box capture.
#ifndef QRV_TEST_STORAGE_STORAGE_TEST_UTIL_H_
#define QRV_TEST_STORAGE_STORAGE_TEST_UTIL_H_

#include <chainparams.h>
#include <chainparamsbase.h>
#include <flatfile.h>
#include <fs.h>
#include <logging.h>
#include <node/ui_interface.h>
#include <shutdown.h>
#include <test/log_capture.h>
#include <util/system.h>
#include <util/translation.h>
#include <warnings.h>

#include <gtest/gtest.h>

#include <leveldb/write_batch.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace storage_test {

// A fresh directory, removed with everything in it when the test ends.
class TempDir
{
public:
    explicit TempDir(const char* stem = "qrv_storage_%%%%-%%%%-%%%%")
    {
        m_path = fs::temp_directory_path() / fs::unique_path(stem);
        fs::create_directories(m_path);
        m_path = fs::canonical(m_path);
    }
    ~TempDir()
    {
        boost::system::error_code ec;
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Forces option `name` ("-dbbatchsize") to `value` in gArgs for the life of
// the object.
class ScopedArg
{
public:
    ScopedArg(std::string name, const std::string& value) : m_name(std::move(name))
    {
        gArgs.ForceSetArg(m_name, value);
    }
    ~ScopedArg()
    {
        const std::string key = m_name.substr(1);
        gArgs.LockSettings([&](util::Settings& settings) { settings.forced_settings.erase(key); });
    }
    ScopedArg(const ScopedArg&) = delete;
    ScopedArg& operator=(const ScopedArg&) = delete;

private:
    std::string m_name;
};

// Points gArgs' data directory at a temporary directory on regtest for the
// life of the object; the options it sets are removed again afterwards.
class ScopedDataDir
{
public:
    ScopedDataDir()
    {
        static const bool registered = [] {
            gArgs.AddArg("-datadir=<dir>", "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
            gArgs.AddArg("-blocksdir=<dir>", "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
            return true;
        }();
        (void)registered;
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
    }
    ~ScopedDataDir() { ClearDatadirCache(); }
    ScopedDataDir(const ScopedDataDir&) = delete;
    ScopedDataDir& operator=(const ScopedDataDir&) = delete;

    const fs::path& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ScopedArg m_datadir{"-datadir", m_dir.path().string()};
};

// File-system calls that fail on request; installed for the object's life.
class FaultyFileOps : public FlatFileOps
{
public:
    bool no_space{false};
    bool fail_close{false};
    bool fail_commit{false};
    // With `fail_commit`, only the files whose name starts with this ("rev":
    // the undo files) fail to sync; empty: every file.
    std::string fail_commit_prefix;
    // The names of the files a sync was asked for, in order.
    std::vector<std::string> commits;
    int closes{0};
    // With `no_space`, the space the volume reports free: less than the
    // reserve every file's growth needs.
    uint64_t free_when_full{10 * 1048576};
    // How often the free space was asked for.
    int space_requests{0};

    FaultyFileOps() { TEST_SetFlatFileOps(this); }
    ~FaultyFileOps() override { TEST_SetFlatFileOps(nullptr); }
    FaultyFileOps(const FaultyFileOps&) = delete;
    FaultyFileOps& operator=(const FaultyFileOps&) = delete;

    uint64_t FreeSpace(const fs::path& dir) override
    {
        ++space_requests;
        return no_space ? free_when_full : FlatFileOps::FreeSpace(dir);
    }
    bool Commit(FILE* file) override
    {
        // The name behind the stream, through its descriptor's link.
        const std::string name =
            fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fileno(file))).filename().string();
        commits.push_back(name);
        const bool fail = fail_commit && name.compare(0, fail_commit_prefix.size(), fail_commit_prefix) == 0;
        return !fail && FlatFileOps::Commit(file);
    }
    int Close(FILE* file) override
    {
        ++closes;
        // The stream is closed either way, as fclose does on failure.
        const int ret = FlatFileOps::Close(file);
        return fail_close ? EOF : ret;
    }
};

// One operation of a LevelDB write batch, in batch order.
struct BatchOp {
    bool put;
    std::string key;
    std::string value;  // as stored (scrambled); empty for a deletion
};

inline std::vector<BatchOp> BatchOps(const leveldb::WriteBatch& batch)
{
    struct Collector : leveldb::WriteBatch::Handler {
        std::vector<BatchOp> ops;
        void Put(const leveldb::Slice& key, const leveldb::Slice& value) override
        {
            ops.push_back({true, key.ToString(), value.ToString()});
        }
        void Delete(const leveldb::Slice& key) override { ops.push_back({false, key.ToString(), {}}); }
    } collector;
    EXPECT_TRUE(batch.Iterate(&collector).ok());
    return collector.ops;
}

// The batch's operations as text: "+K" for a put and "-K" for a deletion of
// a one-byte key K, "+[n]"/"-[n]" for longer keys of n bytes.
inline std::string Describe(const std::vector<BatchOp>& ops)
{
    std::string out;
    for (const BatchOp& op : ops) {
        if (!out.empty()) out += ' ';
        out += op.put ? '+' : '-';
        out += op.key.size() == 1 ? op.key : "[" + std::to_string(op.key.size()) + "]";
    }
    return out;
}

// Collects the messages shown to the user and clears the shutdown request,
// the warning and the messages that a fatal error leaves behind.
class FatalErrorCapture
{
public:
    std::vector<bilingual_str> messages;

    FatalErrorCapture()
    {
        m_conn = uiInterface.ThreadSafeMessageBox_connect(
            [this](const bilingual_str& message, const std::string&, unsigned int style) {
                messages.push_back(message);
                styles.push_back(style);
                return true;
            });
    }
    ~FatalErrorCapture()
    {
        m_conn.disconnect();
        AbortShutdown();
        SetMiscWarning(bilingual_str{});
    }
    FatalErrorCapture(const FatalErrorCapture&) = delete;
    FatalErrorCapture& operator=(const FatalErrorCapture&) = delete;

    std::vector<unsigned int> styles;

private:
    boost::signals2::connection m_conn;
};

}  // namespace storage_test

#endif  // QRV_TEST_STORAGE_STORAGE_TEST_UTIL_H_
