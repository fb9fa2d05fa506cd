// Fuzz target: arbitrary bytes as the records of a wallet file, loaded as a
// whole. The input is a sequence of records, each a byte that picks the
// record type (every type the loader knows, or a type it does not: then the
// key holds its own type string, or none), a byte of the key's length, two
// (little-endian) of the value's length, then the key's bytes and the
// value's; the last record takes what is left.
//
// Each record is first read alone into a wallet without chain: a malformed
// record must fail with a message, never crash or throw. Then all of them
// are written into a database in memory (kept in a Berkeley DB file's key
// order) and a fresh wallet without chain
// loads it as a start-up does, to the end of the load: the coin records that
// do not describe their outputs are left out and erased, coins whose record
// is missing are found again in the transactions. Nothing may crash, and
// every coin the loaded wallet holds for an output of its transactions must
// describe that output.
//
// The seeds are single records (near misses of several types) and the
// records of a small wallet a wallet of this program wrote (make_seeds.py
// has this target write them: QRV_FUZZ_WRITE_SEEDS=<dir> in the
// environment writes them into <dir> and exits): a transaction with two
// extension-block outputs and the coins of both, sound, one with the amount
// one more, or one stored under the other's id.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparams.h>
#include <key.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/Recipient.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/TxBuilder.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <test/fuzz/fuzz_util.h>
#include <test/util/dummy_wallet_db.h>
#include <wallet/db.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string* const TYPES[] = {
    &DBKeys::ACENTRY, &DBKeys::ACTIVEEXTERNALSPK, &DBKeys::ACTIVEINTERNALSPK, &DBKeys::BESTBLOCK,
    &DBKeys::BESTBLOCK_NOMERKLE, &DBKeys::COIN, &DBKeys::CRYPTED_KEY, &DBKeys::CSCRIPT, &DBKeys::DEFAULTKEY,
    &DBKeys::DESTDATA, &DBKeys::FLAGS, &DBKeys::HDCHAIN, &DBKeys::KEYMETA, &DBKeys::KEY, &DBKeys::MASTER_KEY,
    &DBKeys::MINVERSION, &DBKeys::NAME, &DBKeys::OLD_KEY, &DBKeys::ORDERPOSNEXT, &DBKeys::POOL, &DBKeys::PURPOSE,
    &DBKeys::SETTINGS, &DBKeys::TX, &DBKeys::VERSION, &DBKeys::WALLETDESCRIPTOR, &DBKeys::WALLETDESCRIPTORCACHE,
    &DBKeys::WALLETDESCRIPTORCKEY, &DBKeys::WALLETDESCRIPTORKEY, &DBKeys::WATCHMETA, &DBKeys::WATCHS,
};
constexpr size_t N_TYPES = sizeof(TYPES) / sizeof(TYPES[0]);

// Bytes written as they are (no length before them).
struct RawBytes {
    std::vector<unsigned char> bytes;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

struct Record {
    RawBytes key;
    RawBytes value;
};

// A wallet database in memory: its records by key, in the byte order a
// Berkeley DB file keeps them; a cursor reads those there when it starts.
using Table = std::map<std::vector<unsigned char>, std::vector<unsigned char>>;

class MemoryBatch : public DatabaseBatch
{
public:
    explicit MemoryBatch(Table& table) : m_table(table) {}

    void Flush() override {}
    void Close() override {}
    bool StartCursor() override
    {
        m_cursor = m_table;
        m_next = m_cursor.begin();
        return true;
    }
    bool ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete) override
    {
        complete = m_next == m_cursor.end();
        if (complete) return false;
        key.clear();
        key.write(reinterpret_cast<const char*>(m_next->first.data()), m_next->first.size());
        value.clear();
        value.write(reinterpret_cast<const char*>(m_next->second.data()), m_next->second.size());
        ++m_next;
        return true;
    }
    void CloseCursor() override { m_cursor.clear(); }
    bool TxnBegin() override { return true; }
    bool TxnCommit() override { return true; }
    bool TxnAbort() override { return true; }

private:
    static std::vector<unsigned char> Bytes(const CDataStream& s) { return {s.begin(), s.end()}; }
    bool ReadKey(CDataStream&& key, CDataStream& value) override
    {
        const auto it = m_table.find(Bytes(key));
        if (it == m_table.end()) return false;
        value.clear();
        value.write(reinterpret_cast<const char*>(it->second.data()), it->second.size());
        return true;
    }
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite) override
    {
        const auto [it, inserted] = m_table.emplace(Bytes(key), Bytes(value));
        if (!inserted) {
            if (!overwrite) return false;
            it->second = Bytes(value);
        }
        return true;
    }
    bool EraseKey(CDataStream&& key) override
    {
        m_table.erase(Bytes(key));
        return true;
    }
    bool HasKey(CDataStream&& key) override { return m_table.count(Bytes(key)) > 0; }

    Table& m_table;
    Table m_cursor;
    Table::const_iterator m_next;
};

class MemoryDatabase : public WalletDatabase
{
public:
    void Open() override {}
    void AddRef() override {}
    void RemoveRef() override {}
    bool Rewrite(const char*) override { return true; }
    bool Backup(const std::string&, std::string&) const override { return false; }
    void Close() override {}
    void Flush() override {}
    bool PeriodicFlush() override { return true; }
    void IncrementUpdateCounter() override { ++nUpdateCounter; }
    void ReloadDbEnv() override {}
    std::string Filename() override { return "memory"; }
    std::string Format() override { return "memory"; }
    std::unique_ptr<DatabaseBatch> MakeBatch(bool) override { return std::make_unique<MemoryBatch>(m_table); }

private:
    Table m_table;
};

std::vector<Record> ReadRecords(const uint8_t* data, size_t size)
{
    std::vector<Record> records;
    while (size >= 4) {
        const size_t pick = data[0];
        size_t key_size = data[1];
        size_t value_size = data[2] | (size_t{data[3]} << 8);
        data += 4;
        size -= 4;
        key_size = std::min(key_size, size);
        value_size = std::min(value_size, size - key_size);
        Record record;
        if (pick < N_TYPES) {
            CDataStream type(SER_DISK, CLIENT_VERSION);
            type << *TYPES[pick];
            record.key.bytes.assign(type.begin(), type.end());
        }
        record.key.bytes.insert(record.key.bytes.end(), data, data + key_size);
        record.value.bytes.assign(data + key_size, data + key_size + value_size);
        data += key_size + value_size;
        size -= key_size + value_size;
        records.push_back(std::move(record));
    }
    return records;
}

// --- the seeds --------------------------------------------------------------

// A record as the input gives it, its type in its key's own bytes.
void AppendRecord(std::vector<unsigned char>& out, const std::vector<unsigned char>& key,
                  const std::vector<unsigned char>& value)
{
    if (key.size() > 255 || value.size() > 0xffff) throw std::length_error("a record too large for a seed");
    out.push_back(N_TYPES);
    out.push_back(key.size());
    out.push_back(value.size() & 0xff);
    out.push_back(value.size() >> 8);
    out.insert(out.end(), key.begin(), key.end());
    out.insert(out.end(), value.begin(), value.end());
}

// Every record of `database`, as the loader reads them.
std::vector<unsigned char> Records(WalletDatabase& database)
{
    std::vector<unsigned char> out;
    std::unique_ptr<DatabaseBatch> batch = database.MakeBatch();
    if (!batch->StartCursor()) throw std::runtime_error("no cursor");
    while (true) {
        CDataStream key(SER_DISK, CLIENT_VERSION);
        CDataStream value(SER_DISK, CLIENT_VERSION);
        bool complete = false;
        const bool read = batch->ReadAtCursor(key, value, complete);
        if (complete) break;
        if (!read) throw std::runtime_error("cannot read a record");
        AppendRecord(out, {key.begin(), key.end()}, {value.begin(), value.end()});
    }
    batch->CloseCursor();
    return out;
}

void WriteSeed(const fs::path& dir, const std::string& name, const std::vector<unsigned char>& bytes)
{
    std::ofstream file((dir / name).string(), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!file) throw std::runtime_error("cannot write " + (dir / name).string());
}

void WriteSeeds(const fs::path& dir)
{
    fs::create_directories(dir);
    // A peg-in of 4,100 paying 1,500 and 2,500 (fee 100), and its coins.
    std::vector<mw::Coin> coins;
    const mw::Transaction::CPtr tx = TxBuilder::BuildTx(
        {}, {{1'500, StealthAddress::Random()}, {2'500, StealthAddress::Random()}}, {}, CAmount{4'100}, 100, coins);
    if (coins.size() != 2) throw std::logic_error("two coins expected");
    CMutableTransaction mtx;
    mtx.zode_tx = ZODE::Tx(tx);

    const auto wallet_with = [&](const std::vector<mw::Coin>& stored) {
        CWallet wallet(nullptr, "", std::make_unique<MemoryDatabase>());
        LOCK(wallet.cs_wallet);
        WalletBatch batch(wallet.GetDatabase());
        if (!batch.WriteMinVersion(FEATURE_LATEST) || !batch.WriteTx(CWalletTx(&wallet, MakeTransactionRef(mtx)))) {
            throw std::runtime_error("cannot write the transaction");
        }
        for (const mw::Coin& coin : stored) {
            if (!batch.WriteZODECoin(coin)) throw std::runtime_error("cannot write a coin");
        }
        return Records(wallet.GetDatabase());
    };
    mw::Coin more = coins[0];
    more.amount += 1;
    const mw::Coin other_id = coins[1];
    std::vector<unsigned char> under_other_id;
    {
        // The second coin's record under the first one's id.
        CWallet wallet(nullptr, "", std::make_unique<MemoryDatabase>());
        LOCK(wallet.cs_wallet);
        if (!WalletBatch(wallet.GetDatabase()).WriteTx(CWalletTx(&wallet, MakeTransactionRef(mtx))) ||
            !wallet.GetDatabase().MakeBatch()->Write(std::make_pair(DBKeys::COIN, coins[0].output_id), other_id)) {
            throw std::runtime_error("cannot write the records");
        }
        under_other_id = Records(wallet.GetDatabase());
    }
    WriteSeed(dir, "coins_sound", wallet_with(coins));
    WriteSeed(dir, "coin_one_more", wallet_with({more, coins[1]}));
    WriteSeed(dir, "coin_without_its_transaction", [&] {
        CWallet wallet(nullptr, "", std::make_unique<MemoryDatabase>());
        LOCK(wallet.cs_wallet);
        if (!WalletBatch(wallet.GetDatabase()).WriteZODECoin(more)) throw std::runtime_error("cannot write a coin");
        return Records(wallet.GetDatabase());
    }());
    WriteSeed(dir, "coin_under_another_id", under_other_id);
    WriteSeed(dir, "transaction_without_coins", wallet_with({}));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartWritingSeedsIfAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<Record> records = ReadRecords(data, size);
    if (records.empty()) return 0;

    {
        // Each record alone, on a database that keeps nothing.
        CWallet wallet(nullptr, "", CreateDummyWalletDatabase());
        LOCK(wallet.cs_wallet);
        for (const Record& record : records) {
            CDataStream key(SER_DISK, CLIENT_VERSION);
            key << record.key;
            CDataStream value(SER_DISK, CLIENT_VERSION);
            value << record.value;
            CWalletScanState wss;
            std::string type, error;
            const bool ok = ReadKeyValue(&wallet, key, value, wss, type, error);
            if (!ok && error.empty() && type != DBKeys::TX) std::abort(); // every other failure says why
        }
    }

    // All of them, loaded as a whole.
    std::unique_ptr<WalletDatabase> database = std::make_unique<MemoryDatabase>();
    {
        std::unique_ptr<DatabaseBatch> batch = database->MakeBatch();
        for (const Record& record : records) {
            if (!batch->Write(record.key, record.value)) return 0;
        }
    }
    CWallet wallet(nullptr, "", std::move(database));
    bool first_run = false;
    const DBErrors result = wallet.LoadWallet(first_run);
    if (result != DBErrors::LOAD_OK && result != DBErrors::NONCRITICAL_ERROR) return 0;
    LOCK(wallet.cs_wallet);
    for (const auto& [hash, wtx] : wallet.mapWallet) {
        if (!wtx.tx->HasZODETx()) continue;
        for (const Output& output : wtx.tx->zode_tx.m_transaction->GetOutputs()) {
            mw::Coin coin;
            if (wallet.GetMWWallet()->GetCoin(output.GetOutputID(), coin) &&
                ZODE::Wallet::CheckCoin(coin, output).has_value()) {
                std::abort(); // the load kept a coin that does not describe its output
            }
        }
    }
    return 0;
}
