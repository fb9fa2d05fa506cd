// Helpers of the extension-block chain-state tests: a temporary directory,
// an in-memory chain-state database behind the library's database
// interfaces, and balanced transactions and blocks built cheaply (real
// commitments and kernel excesses, so that kernel sums hold, but dummy range
// proofs and signatures, which applying a block does not check).
#ifndef QRV_TEST_MW_MW_STATE_UTIL_H_
#define QRV_TEST_MW_MW_STATE_UTIL_H_

#include <mw/common/Logger.h>
#include <mw/crypto/Pedersen.h>
#include <mw/interfaces/db_interface.h>
#include <mw/models/block/Block.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <mw/node/CoinsView.h>
#include <serialize.h>
#include <streams.h>
#include <version.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mw_test {

// Collects the library's log lines while it lives.
class LibLogCapture
{
public:
    LibLogCapture() { LoggerAPI::Initialize([this](const std::string& line) { lines.push_back(line); }); }
    ~LibLogCapture() { LoggerAPI::Initialize(nullptr); }
    LibLogCapture(const LibLogCapture&) = delete;
    LibLogCapture& operator=(const LibLogCapture&) = delete;

    bool Contains(const std::string& text) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    std::vector<std::string> lines;
};

// what() of the exception of type E that fn throws; "" when it returns.
template <typename E, typename Fn>
std::string WhatOf(Fn&& fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

// The whole content of a file.
inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

inline void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir
{
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qrv_mw_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Stored forms: a text key as its CompactSize length and bytes, a value
// likewise (the node's adapter adds nothing else but obfuscation).
inline std::string StoredKey(const std::string& key)
{
    std::vector<uint8_t> bytes;
    CVectorWriter(SER_DISK, PROTOCOL_VERSION, bytes, 0) << key;
    return std::string(bytes.begin(), bytes.end());
}
inline std::vector<uint8_t> StoredValue(const std::vector<uint8_t>& value)
{
    std::vector<uint8_t> bytes;
    CVectorWriter(SER_DISK, PROTOCOL_VERSION, bytes, 0) << value;
    return bytes;
}

// The chain-state database in memory, ordered by stored key bytes as the
// real one is. Batches are applied whole at Commit. `fail_commits` makes the
// next commits throw without writing anything.
class MemDB : public mw::DBWrapper
{
public:
    std::map<std::string, std::vector<uint8_t>> records;  // stored key -> stored value
    int commits = 0;
    int fail_commits = 0;

    bool Read(const std::string& key, std::vector<uint8_t>& value) const override
    {
        const auto it = records.find(StoredKey(key));
        if (it == records.end()) return false;
        try {
            CDataStream stream(it->second, SER_DISK, PROTOCOL_VERSION);
            stream >> value;
        } catch (const std::ios_base::failure&) {
            return false;
        }
        return true;
    }

    std::unique_ptr<mw::DBIterator> NewIterator() override { return std::make_unique<Iterator>(records); }
    std::unique_ptr<mw::DBBatch> CreateBatch() override { return std::make_unique<Batch>(*this); }

    // The raw record under a text key, or empty.
    std::vector<uint8_t> Raw(const std::string& key) const
    {
        const auto it = records.find(StoredKey(key));
        return it == records.end() ? std::vector<uint8_t>() : it->second;
    }
    size_t CountPrefix(char prefix) const
    {
        size_t n = 0;
        for (const auto& record : records) {
            std::string key;
            if (DecodeKey(record.first, key) && !key.empty() && key[0] == prefix) ++n;
        }
        return n;
    }

    static bool DecodeKey(const std::string& stored, std::string& key)
    {
        try {
            CDataStream stream(std::vector<uint8_t>(stored.begin(), stored.end()), SER_DISK, PROTOCOL_VERSION);
            stream >> key;
        } catch (const std::ios_base::failure&) {
            return false;
        }
        return true;
    }

    class Batch : public mw::DBBatch
    {
    public:
        explicit Batch(MemDB& db) : m_db(db) {}
        void Write(const std::string& key, const std::vector<uint8_t>& value) override
        {
            m_ops.push_back({StoredKey(key), StoredValue(value), false});
        }
        void Erase(const std::string& key) override { m_ops.push_back({StoredKey(key), {}, true}); }
        void Commit() override
        {
            if (m_db.fail_commits > 0) {
                --m_db.fail_commits;
                throw std::runtime_error("Fatal LevelDB error: commit refused by the test");
            }
            for (const Op& op : m_ops) {
                if (op.erase) {
                    m_db.records.erase(op.key);
                } else {
                    m_db.records[op.key] = op.value;
                }
            }
            ++m_db.commits;
        }
        size_t size() const { return m_ops.size(); }

    private:
        struct Op {
            std::string key;
            std::vector<uint8_t> value;
            bool erase;
        };
        MemDB& m_db;
        std::vector<Op> m_ops;
    };

private:
    // Iterates over a snapshot taken when it was made.
    class Iterator : public mw::DBIterator
    {
    public:
        explicit Iterator(const std::map<std::string, std::vector<uint8_t>>& records)
        {
            for (const auto& record : records) m_keys.push_back(record.first);
            m_pos = m_keys.size();
        }
        void Seek(const std::string& key) override
        {
            m_pos = std::lower_bound(m_keys.begin(), m_keys.end(), StoredKey(key)) - m_keys.begin();
        }
        void Next() override { ++m_pos; }
        bool GetKey(std::string& key) const override { return DecodeKey(m_keys[m_pos], key); }
        bool Valid() const override { return m_pos < m_keys.size(); }

    private:
        std::vector<std::string> m_keys;
        size_t m_pos;
    };
};

// ---------------------------------------------------------------------------
// Cheap balanced transactions and blocks.

// An output together with what spending it needs.
struct OwnedOutput {
    Output output;
    BlindingFactor blind;
    uint64_t value;

    const mw::Hash& id() const { return output.GetOutputID(); }
};

// Stored outputs are read back and their ids recomputed, so every part is
// built the way reading builds it (a default message or proof would carry
// no hash of its own).
inline OwnedOutput MakeOwnedOutput(uint64_t value)
{
    OwnedOutput owned{Output(), BlindingFactor::Random(), value};
    owned.output = Output(Commitment::Blinded(owned.blind, value), PublicKey(BigInt<33>(std::vector<uint8_t>(33, 0x02))),
                          PublicKey(BigInt<33>(std::vector<uint8_t>(33, 0x03))), OutputMessage::Deserialize({0}),
                          std::make_shared<const RangeProof>(std::vector<uint8_t>(RangeProof::SIZE, 0)),
                          Signature(BigInt<64>(std::vector<uint8_t>(64, 0x06))));
    return owned;
}

// An input naming `spent` that states `commitment` and `output_key`.
inline Input InputStating(const OwnedOutput& spent, const Commitment& commitment, const PublicKey& output_key)
{
    return Input(0, spent.id(), commitment, PublicKey(BigInt<33>(std::vector<uint8_t>(33, 0x02))), output_key,
                 Signature(BigInt<64>(std::vector<uint8_t>(64, 0x05))));
}

inline Input InputSpending(const OwnedOutput& spent)
{
    return InputStating(spent, spent.output.GetCommitment(), spent.output.GetReceiverPubKey());
}

// Spends `spent` through `inputs` (one per coin, in the same order, stating
// whatever they state: the sums take each coin's blind and value), creates
// `created` and balances the rest with a peg-in (when the outputs hold more)
// or a fee (when they hold less).
inline mw::Transaction::CPtr BalancedTx(const std::vector<OwnedOutput>& spent, const std::vector<OwnedOutput>& created,
                                        std::vector<Input> inputs)
{
    std::vector<Output> outputs;
    std::vector<BlindingFactor> positive, negative;
    int64_t balance = 0;
    for (const OwnedOutput& coin : spent) {
        negative.push_back(coin.blind);
        balance -= static_cast<int64_t>(coin.value);
    }
    for (const OwnedOutput& coin : created) {
        outputs.push_back(coin.output);
        positive.push_back(coin.blind);
        balance += static_cast<int64_t>(coin.value);
    }
    const BlindingFactor offset = BlindingFactor::Random();
    negative.push_back(offset);
    const BlindingFactor excess = Pedersen::AddBlindingFactors(positive, negative);

    boost::optional<CAmount> fee, pegin;
    uint8_t features = 0;
    if (balance > 0) {
        pegin = balance;
        features |= Kernel::PEGIN_FEATURE_BIT;
    } else {
        fee = -balance;
        features |= Kernel::FEE_FEATURE_BIT;
    }
    Kernel kernel(features, fee, pegin, {}, boost::none, boost::none, {}, Commitment::Blinded(excess, 0),
                  Signature(BigInt<64>(std::vector<uint8_t>(64, 0x07))));
    return mw::Transaction::Create(offset, BlindingFactor::Random(), std::move(inputs), std::move(outputs),
                                   {std::move(kernel)});
}

// BalancedTx with inputs that state the coins as they are.
inline mw::Transaction::CPtr BalancedTx(const std::vector<OwnedOutput>& spent, const std::vector<OwnedOutput>& created)
{
    std::vector<Input> inputs;
    for (const OwnedOutput& coin : spent) inputs.push_back(InputSpending(coin));
    return BalancedTx(spent, created, std::move(inputs));
}

// BalancedTx with new outputs of `values`, which go to `created`.
inline mw::Transaction::CPtr CheapTx(const std::vector<OwnedOutput>& spent, const std::vector<uint64_t>& values,
                                     std::vector<OwnedOutput>* created = nullptr)
{
    std::vector<OwnedOutput> outputs;
    for (uint64_t value : values) outputs.push_back(MakeOwnedOutput(value));
    if (created) created->insert(created->end(), outputs.begin(), outputs.end());
    return BalancedTx(spent, outputs);
}

// The next extension block on `tip` holding `txs`, built on a throwaway
// view so that `tip` does not change.
inline mw::Block::CPtr NextBlock(const mw::ICoinsView::Ptr& tip, uint64_t height,
                                 const std::vector<mw::Transaction::CPtr>& txs)
{
    return std::make_shared<mw::CoinsViewCache>(tip)->BuildNextBlock(height, txs);
}

// A header committing to nothing in particular, for views that need one.
inline mw::Header::CPtr DummyHeader(int32_t height)
{
    return std::make_shared<const mw::Header>(height, mw::Hash(), mw::Hash(), mw::Hash(), BlindingFactor(),
                                              BlindingFactor(), 0, 0);
}

// Flushes `cache` into the database view below it in one committed batch,
// then compacts, as the node's coin flush does.
inline void FlushToDB(const mw::CoinsViewCache::Ptr& cache, mw::DBWrapper& db)
{
    std::unique_ptr<mw::DBBatch> batch = db.CreateBatch();
    cache->Flush(batch);
    batch->Commit();
    cache->Compact();
}

// An extension-block store for the views above it: a database view over an
// in-memory database and a temporary directory, holding the outputs given
// to Add (recorded at the memory-pool height under a dummy header).
struct ZodeStore {
    TempDir dir;
    std::shared_ptr<MemDB> db = std::make_shared<MemDB>();
    mw::CoinsViewDB::Ptr view = mw::CoinsViewDB::Open(FilePath(dir.path()), nullptr, db);

    void Add(const Output& output)
    {
        auto cache = std::make_shared<mw::CoinsViewCache>(view);
        cache->AddTx(mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {}, {output}, {}));
        cache->SetBestHeader(DummyHeader(1));
        FlushToDB(cache, *db);
    }
};

}  // namespace mw_test

#endif  // QRV_TEST_MW_MW_STATE_UTIL_H_
