// A wallet database that keeps nothing, for tests and benchmarks whose
// wallets need no storage: every change succeeds and is forgotten, every
// read finds nothing.
#ifndef QRV_TEST_UTIL_DUMMY_WALLET_DB_H_
#define QRV_TEST_UTIL_DUMMY_WALLET_DB_H_

#include <streams.h>
#include <wallet/db.h>

#include <memory>
#include <string>

// Writes, erases and transactions report success while reads and HasKey return false, so a key
// just written is not found again, and code that reads back its own writes takes its "not found"
// path.
class DummyBatch : public DatabaseBatch
{
private:
    bool ReadKey(CDataStream&& key, CDataStream& value) override { return false; }
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override { return true; }
    bool EraseKey(CDataStream&& key) override { return true; }
    bool HasKey(CDataStream&& key) override { return false; }

public:
    void Flush() override {}
    void Close() override {}

    bool StartCursor() override { return true; }
    bool ReadAtCursor(CDataStream& ssKey, CDataStream& ssValue, bool& complete) override
    {
        // Setting complete and returning true means the end was reached without an error, so a
        // cursor loop stops at its first call; ssKey and ssValue stay untouched.
        complete = true;
        return true;
    }
    void CloseCursor() override {}
    bool TxnBegin() override { return true; }
    bool TxnCommit() override { return true; }
    bool TxnAbort() override { return true; }
};

class DummyDatabase : public WalletDatabase
{
public:
    void Open() override {}
    void AddRef() override {}
    void RemoveRef() override {}
    bool Rewrite(const char* pszSkip = nullptr) override { return true; }
    bool Backup(const std::string& strDest, std::string& error) const override { return true; }
    void Close() override {}
    void Flush() override {}
    bool PeriodicFlush() override { return true; }
    // The one call here that changes any state: callers may watch the counter to see that the
    // wallet was changed.
    void IncrementUpdateCounter() override { ++nUpdateCounter; }
    void ReloadDbEnv() override {}
    std::string Filename() override { return "dummy"; }
    std::string Format() override { return "dummy"; }
    // Each call hands the caller a new batch of its own, which keeps no link to this database;
    // flush_on_close has no effect.
    std::unique_ptr<DatabaseBatch> MakeBatch(bool flush_on_close = true) override { return std::make_unique<DummyBatch>(); }
};

inline std::unique_ptr<WalletDatabase> CreateDummyWalletDatabase()
{
    return std::make_unique<DummyDatabase>();
}

#endif // QRV_TEST_UTIL_DUMMY_WALLET_DB_H_
