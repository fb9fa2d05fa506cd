// The library's database interfaces straight over LevelDB, with the stored
// forms the node uses (a text key as its CompactSize length and bytes, a
// value likewise; no obfuscation). For tests and benchmarks that need a real
// database on disk.
#ifndef QRV_TEST_MW_MW_LEVELDB_UTIL_H_
#define QRV_TEST_MW_MW_LEVELDB_UTIL_H_

#include <mw/interfaces/db_interface.h>
#include <serialize.h>
#include <streams.h>
#include <version.h>

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mw_test {

// Keys and values are encoded on the way in and decoded on the way out, so anything that goes
// around this class through db() must use Key() and Value() too. Batches and iterators depend on
// the open database and must be gone before the wrapper is destroyed.
class LevelDBWrapper : public mw::DBWrapper
{
public:
    // Opens (creating) the database at `path`. With `sync`, every batch is
    // written synchronously, as the node writes the final batch of a flush.
    LevelDBWrapper(const std::string& path, bool sync) : m_sync(sync)
    {
        leveldb::Options options;
        options.create_if_missing = true;
        // LevelDB hands back a raw pointer that the caller owns. It goes into m_db only after the
        // status check, so a failed open leaves nothing to release.
        leveldb::DB* db = nullptr;
        const leveldb::Status status = leveldb::DB::Open(options, path, &db);
        if (!status.ok()) throw std::runtime_error("LevelDB open: " + status.ToString());
        m_db.reset(db);
    }

    // Runs before and after each batch write (true: after).
    std::function<void(bool)> on_commit;

    // "ab" is stored as 02 61 62. Because the length comes first, the database orders short keys
    // by length before content: "b" (01 62) sorts ahead of "aa" (02 61 61), which matters to
    // anyone iterating.
    static std::string Key(const std::string& key)
    {
        std::vector<uint8_t> bytes;
        CVectorWriter(SER_DISK, PROTOCOL_VERSION, bytes, 0) << key;
        return std::string(bytes.begin(), bytes.end());
    }
    // An empty value is stored as the single byte 00, so it remains distinct from an absent key.
    static std::string Value(const std::vector<uint8_t>& value)
    {
        std::vector<uint8_t> bytes;
        CVectorWriter(SER_DISK, PROTOCOL_VERSION, bytes, 0) << value;
        return std::string(bytes.begin(), bytes.end());
    }

    // Returns false both for an absent key and for stored bytes that do not decode; other database
    // errors throw. After a false result the content of `value` should not be relied on.
    bool Read(const std::string& key, std::vector<uint8_t>& value) const override
    {
        std::string stored;
        const leveldb::Status status = m_db->Get(leveldb::ReadOptions(), Key(key), &stored);
        if (status.IsNotFound()) return false;
        if (!status.ok()) throw std::runtime_error("LevelDB read: " + status.ToString());
        try {
            CDataStream stream(std::vector<uint8_t>(stored.begin(), stored.end()), SER_DISK, PROTOCOL_VERSION);
            stream >> value;
        } catch (const std::ios_base::failure&) {
            return false;
        }
        return true;
    }

    std::unique_ptr<mw::DBIterator> NewIterator() override
    {
        // A LevelDB iterator sees the database as it was when the iterator was created and starts
        // without a position, so Seek() has to come first.
        return std::make_unique<Iterator>(m_db->NewIterator(leveldb::ReadOptions()));
    }
    std::unique_ptr<mw::DBBatch> CreateBatch() override { return std::make_unique<Batch>(*this); }

    leveldb::DB& db() { return *m_db; }

private:
    class Batch : public mw::DBBatch
    {
    public:
        explicit Batch(LevelDBWrapper& parent) : m_parent(parent) {}
        void Write(const std::string& key, const std::vector<uint8_t>& value) override
        {
            // Only collected in memory; the database sees nothing before Commit(). Operations are
            // applied in the order they were added, so the last one for a key wins.
            m_batch.Put(Key(key), Value(value));
        }
        void Erase(const std::string& key) override { m_batch.Delete(Key(key)); }
        // LevelDB applies the whole batch or none of it. The hook runs with false before the write
        // and with true only after it succeeded, as a failed write throws first. The batch is not
        // emptied, so a second Commit() would apply the same operations again.
        void Commit() override
        {
            if (m_parent.on_commit) m_parent.on_commit(false);
            leveldb::WriteOptions options;
            options.sync = m_parent.m_sync;
            const leveldb::Status status = m_parent.m_db->Write(options, &m_batch);
            if (!status.ok()) throw std::runtime_error("LevelDB write: " + status.ToString());
            if (m_parent.on_commit) m_parent.on_commit(true);
        }

    private:
        LevelDBWrapper& m_parent;
        leveldb::WriteBatch m_batch;
    };

    class Iterator : public mw::DBIterator
    {
    public:
        explicit Iterator(leveldb::Iterator* it) : m_it(it) {}
        // Stops at the first stored key at or after the encoded one, in the length-first order
        // that Key() produces, so the caller must check that the key found is the one wanted.
        void Seek(const std::string& key) override { m_it->Seek(Key(key)); }
        void Next() override { m_it->Next(); }
        // Call only while Valid() is true, since LevelDB gives no key otherwise. False means that
        // the stored bytes are not an encoded text key.
        bool GetKey(std::string& key) const override
        {
            const leveldb::Slice stored = m_it->key();
            try {
                CDataStream stream(std::vector<uint8_t>(stored.data(), stored.data() + stored.size()), SER_DISK,
                                   PROTOCOL_VERSION);
                stream >> key;
            } catch (const std::ios_base::failure&) {
                return false;
            }
            return true;
        }
        bool Valid() const override { return m_it->Valid(); }

    private:
        // Owns the LevelDB iterator, which has to be deleted before the database it came from is
        // closed.
        std::unique_ptr<leveldb::Iterator> m_it;
    };

    bool m_sync;
    std::unique_ptr<leveldb::DB> m_db;
};

}  // namespace mw_test

#endif  // QRV_TEST_MW_MW_LEVELDB_UTIL_H_
