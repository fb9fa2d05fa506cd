// Test helper: a small wallet for key managers to live in.
//
// TestWalletStorage is a WalletStorage over a real wallet file of either
// back end (Berkeley DB or SQLite) in a temporary directory it removes when
// destroyed. The test sets its flags, version and encryption state directly,
// can reopen the file to check what was stored, can list the stored records,
// and can make chosen writes and erases fail (FaultInjectingDatabase) to show
// that a manager reports a failed write and keeps its state consistent.
//
// REQUIRES: chain parameters are selected (SelectParams) before a storage is
// made: the SQLite file records the network it belongs to.
//
// Thread safety: none; one test thread at a time.
#ifndef QRV_TEST_WALLET_WALLET_TEST_STORAGE_H_
#define QRV_TEST_WALLET_WALLET_TEST_STORAGE_H_

#include <fs.h>
#include <streams.h>
#include <util/strencodings.h>
#include <util/translation.h>
#include <wallet/crypter.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wallet_test {

// Decides whether one operation on one record fails: `type` is the record's
// type (the string every key begins with: "key", "ckey", "hdchain", ...),
// `op` is "write" or "erase"; a transaction's commit is type "txn", op
// "commit".
using FaultRule = std::function<bool(const std::string& type, const std::string& op)>;

// The record type a serialized key begins with, or "" when it has none.
inline std::string RecordType(const CDataStream& key)
{
    CDataStream copy(key);
    std::string type;
    try {
        copy >> type;
    } catch (const std::exception&) {
        return "";
    }
    return type;
}

namespace detail {

// Serialized bytes passed through a batch unchanged: written without a
// length prefix, read as everything the stored value holds.
struct RawBytes {
    std::vector<unsigned char> bytes;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        bytes.resize(s.size());
        s.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    }
};

inline RawBytes Raw(const CDataStream& s) { return RawBytes{std::vector<unsigned char>(s.begin(), s.end())}; }

} // namespace detail

// A batch that forwards to a real one unless the rule fails the operation;
// a failed operation does not reach the file.
class FaultInjectingBatch : public DatabaseBatch
{
public:
    FaultInjectingBatch(std::unique_ptr<DatabaseBatch> inner, const FaultRule& rule) : m_inner(std::move(inner)), m_rule(rule) {}

    void Flush() override { m_inner->Flush(); }
    void Close() override { m_inner->Close(); }
    bool StartCursor() override { return m_inner->StartCursor(); }
    bool ReadAtCursor(CDataStream& ssKey, CDataStream& ssValue, bool& complete) override { return m_inner->ReadAtCursor(ssKey, ssValue, complete); }
    void CloseCursor() override { m_inner->CloseCursor(); }
    bool TxnBegin() override { return m_inner->TxnBegin(); }
    // A commit the rule fails (type "txn", op "commit") is rolled back.
    bool TxnCommit() override
    {
        if (m_rule && m_rule("txn", "commit")) {
            m_inner->TxnAbort();
            return false;
        }
        return m_inner->TxnCommit();
    }
    bool TxnAbort() override { return m_inner->TxnAbort(); }

private:
    bool Fails(const CDataStream& key, const char* op) const { return m_rule && m_rule(RecordType(key), op); }

    bool ReadKey(CDataStream&& key, CDataStream& value) override
    {
        detail::RawBytes out;
        if (!m_inner->Read(detail::Raw(key), out)) return false;
        value.write(reinterpret_cast<const char*>(out.bytes.data()), out.bytes.size());
        return true;
    }
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override
    {
        if (Fails(key, "write")) return false;
        return m_inner->Write(detail::Raw(key), detail::Raw(value), overwrite);
    }
    bool EraseKey(CDataStream&& key) override
    {
        if (Fails(key, "erase")) return false;
        return m_inner->Erase(detail::Raw(key));
    }
    bool HasKey(CDataStream&& key) override { return m_inner->Exists(detail::Raw(key)); }

    std::unique_ptr<DatabaseBatch> m_inner;
    const FaultRule& m_rule;
};

// A database whose batches fail the operations `rule` selects (none while
// the rule is empty); everything else is the real file's.
class FaultInjectingDatabase : public WalletDatabase
{
public:
    explicit FaultInjectingDatabase(std::unique_ptr<WalletDatabase> inner) : m_inner(std::move(inner)) {}

    FaultRule rule;

    WalletDatabase& Inner() { return *m_inner; }

    void Open() override { m_inner->Open(); }
    void AddRef() override { m_inner->AddRef(); }
    void RemoveRef() override { m_inner->RemoveRef(); }
    bool Rewrite(const char* pszSkip = nullptr) override { return m_inner->Rewrite(pszSkip); }
    bool Backup(const std::string& strDest, std::string& error) const override
    {
        return m_inner->Backup(strDest, error);
    }
    void Flush() override { m_inner->Flush(); }
    void Close() override { m_inner->Close(); }
    bool PeriodicFlush() override { return m_inner->PeriodicFlush(); }
    void IncrementUpdateCounter() override { m_inner->IncrementUpdateCounter(); }
    void ReloadDbEnv() override { m_inner->ReloadDbEnv(); }
    std::string Filename() override { return m_inner->Filename(); }
    std::string Format() override { return m_inner->Format(); }
    std::unique_ptr<DatabaseBatch> MakeBatch(bool flush_on_close = true) override
    {
        return std::make_unique<FaultInjectingBatch>(m_inner->MakeBatch(flush_on_close), rule);
    }

private:
    std::unique_ptr<WalletDatabase> m_inner;
};

// One stored record: its type and the hex of its whole key and value.
struct StoredRecord {
    std::string type;
    std::string key_hex;
    std::string value_hex;
};

class TestWalletStorage : public WalletStorage
{
public:
    explicit TestWalletStorage(DatabaseFormat format, std::string name = "[w1]") : m_format(format), m_name(std::move(name))
    {
        std::string tmpl = (fs::temp_directory_path() / "qrv_wallet_keys_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_dir = tmpl;
        Open();
    }
    ~TestWalletStorage() override
    {
        m_db.reset();
        boost::system::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    TestWalletStorage(const TestWalletStorage&) = delete;
    TestWalletStorage& operator=(const TestWalletStorage&) = delete;

    // WalletStorage
    std::string GetDisplayName() const override { return m_name; }
    WalletDatabase& GetDatabase() const override { return *m_db; }
    bool IsWalletFlagSet(uint64_t flag) const override { return (m_flags & flag) != 0; }
    void UnsetBlankWalletFlag(WalletBatch& batch) override
    {
        m_flags &= ~uint64_t{WALLET_FLAG_BLANK_WALLET};
        if (!batch.WriteWalletFlags(m_flags)) throw std::runtime_error("UnsetBlankWalletFlag: writing wallet flags failed");
    }
    bool CanSupportFeature(enum WalletFeature feature) const override { return IsFeatureSupported(m_version, feature); }
    void SetMinVersion(enum WalletFeature feature, WalletBatch* batch = nullptr) override
    {
        if (m_version >= (int)feature) return;
        m_version = feature;
        if (m_version > (int)FEATURE_WALLETCRYPT) {
            if (batch) {
                batch->WriteMinVersion(m_version);
            } else {
                WalletBatch own(*m_db);
                own.WriteMinVersion(m_version);
            }
        }
    }
    const CKeyingMaterial& GetEncryptionKey() const override { return m_master_key; }
    bool HasEncryptionKeys() const override { return m_has_master_keys; }
    bool IsLocked() const override { return m_has_master_keys && m_master_key.empty(); }

    // Test controls.
    void SetFlags(uint64_t flags) { m_flags = flags; }
    uint64_t Flags() const { return m_flags; }
    void SetVersion(int version) { m_version = version; }
    int Version() const { return m_version; }
    // The wallet now has master keys and is unlocked with `master_key`.
    void SetEncrypted(const CKeyingMaterial& master_key)
    {
        m_has_master_keys = true;
        m_master_key = master_key;
    }
    void Lock() { m_master_key.clear(); }
    void Unlock(const CKeyingMaterial& master_key) { m_master_key = master_key; }

    // Makes the operations `rule` selects fail from now on; an empty rule
    // (the default) fails nothing.
    void InjectFaults(FaultRule rule) { m_db->rule = std::move(rule); }
    // Fails every write and erase of records of `type`.
    void FailRecords(const std::string& type)
    {
        InjectFaults([type](const std::string& t, const std::string&) { return t == type; });
    }

    // Closes the file and opens it again, so reads see what was stored.
    // REQUIRES: no batch of the storage is alive.
    void Reopen()
    {
        FaultRule rule = std::move(m_db->rule);
        m_db.reset();
        Open();
        m_db->rule = std::move(rule);
    }

    // Every stored record, in the file's order.
    std::vector<StoredRecord> Records() const
    {
        std::vector<StoredRecord> out;
        auto batch = m_db->Inner().MakeBatch(false);
        if (!batch->StartCursor()) throw std::runtime_error("Records: cannot start a cursor");
        while (true) {
            CDataStream k(SER_DISK, CLIENT_VERSION), v(SER_DISK, CLIENT_VERSION);
            bool complete = false;
            const bool ok = batch->ReadAtCursor(k, v, complete);
            if (complete) break;
            if (!ok) throw std::runtime_error("Records: cursor read failed");
            out.push_back({RecordType(k), HexStr(MakeUCharSpan(k)), HexStr(MakeUCharSpan(v))});
        }
        batch->CloseCursor();
        return out;
    }
    // How many stored records have type `type`.
    size_t CountRecords(const std::string& type) const
    {
        size_t n = 0;
        for (const StoredRecord& r : Records()) n += r.type == type;
        return n;
    }

    const fs::path& Directory() const { return m_dir; }
    DatabaseFormat Format() const { return m_format; }

private:
    void Open()
    {
        DatabaseOptions options;
        options.require_format = m_format;
        DatabaseStatus status;
        bilingual_str error;
        auto db = MakeDatabase(m_dir / "w", options, status, error);
        if (!db) throw std::runtime_error("TestWalletStorage: cannot open the wallet file: " + error.original);
        m_db = std::make_unique<FaultInjectingDatabase>(std::move(db));
    }

    const DatabaseFormat m_format;
    const std::string m_name;
    fs::path m_dir;
    std::unique_ptr<FaultInjectingDatabase> m_db;
    uint64_t m_flags = 0;
    int m_version = FEATURE_LATEST;
    bool m_has_master_keys = false;
    CKeyingMaterial m_master_key;
};

// The two back ends, for tests that run on each.
inline const std::vector<std::pair<const char*, DatabaseFormat>>& Backends()
{
    static const std::vector<std::pair<const char*, DatabaseFormat>> backends{
        {"bdb", DatabaseFormat::BERKELEY},
        {"sqlite", DatabaseFormat::SQLITE},
    };
    return backends;
}

} // namespace wallet_test

#endif // QRV_TEST_WALLET_WALLET_TEST_STORAGE_H_
