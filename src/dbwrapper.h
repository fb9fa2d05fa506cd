// The key-value database of the node: every LevelDB database (the coins
// database "chainstate", the block index "blocks/index", the optional
// indexes) is opened through CDBWrapper.
//
// The wrapper fixes LevelDB's options, serializes keys and values with the
// disk encoding (SER_DISK, CLIENT_VERSION), scrambles every value with a
// per-database XOR key (so that stored values do not trip virus scanners
// looking for known byte patterns), groups writes into batches with a running
// size estimate, offers typed iterators, and turns every LevelDB failure
// other than "not found" into a logged, fatal dbwrapper_error.
//
// Record encoding: key bytes are the key's serialization, never scrambled,
// so LevelDB orders records by them. Value bytes are the value's
// serialization XORed with the key repeated from the value's first byte. The
// XOR key itself is stored, in clear, under the reserved key
// 0x0E "\0obfuscate_key" as 0x08 and its 8 bytes; a database without that
// record uses eight zero bytes, which leave values as they are.
//
// Thread safety: the wrapper, its batches and its iterators hold no lock.
// Concurrent reads, iterators and batch writes on one database rely on
// LevelDB's own thread safety; one batch or iterator serves one thread at a
// time. Iterators must be destroyed before their database.
#ifndef QRV_DBWRAPPER_H_
#define QRV_DBWRAPPER_H_

#include <clientversion.h>
#include <fs.h>
#include <serialize.h>
#include <streams.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/write_batch.h>

static const size_t DBWRAPPER_PREALLOC_KEY_SIZE = 64;
static const size_t DBWRAPPER_PREALLOC_VALUE_SIZE = 1024;

/** A failure of the database itself (not a missing record). Fatal to the
 *  node: it has been logged when this is thrown. */
class dbwrapper_error : public std::runtime_error
{
public:
    explicit dbwrapper_error(const std::string& msg, bool io_error = false)
        : std::runtime_error(msg), m_io_error(io_error)
    {
    }
    //! The system refused a file operation (no permission, a full disk, a
    //! failing device): the data may well be intact.
    bool IsIOError() const { return m_io_error; }

private:
    bool m_io_error;
};

class CDBWrapper;

/** Passes LevelDB's own diagnostic lines to the debug log as "leveldb: "
 *  lines, under the "leveldb" category (nothing is formatted while that is
 *  off). Lines longer than 29999 characters are cut. */
class CValtrinLevelDBLogger : public leveldb::Logger
{
public:
    void Logv(const char* format, va_list ap) override;
};

/** Helpers that the batch, the iterator and the extension block's batch
 *  adapter share with the wrapper; not for other callers. */
namespace dbwrapper_private {

/** Returns on success; otherwise logs "Fatal LevelDB error: <status>" and a
 *  hint, then throws dbwrapper_error with that text. */
void HandleError(const leveldb::Status& status);

/** The XOR key of `w`: eight zero bytes for an unscrambled database. */
const std::vector<unsigned char>& GetObfuscateKey(const CDBWrapper& w);

}  // namespace dbwrapper_private

/** A write batch over one database: nothing reaches it before
 *  CDBWrapper::WriteBatch. Keeps a running estimate of its size in bytes. */
class CDBBatch
{
    friend class CDBWrapper;

private:
    const CDBWrapper& parent;
    leveldb::WriteBatch batch;

    CDataStream ssKey;
    CDataStream ssValue;

    size_t size_estimate;

public:
    /** `_parent` must outlive the batch. */
    explicit CDBBatch(const CDBWrapper& _parent)
        : parent(_parent), ssKey(SER_DISK, CLIENT_VERSION), ssValue(SER_DISK, CLIENT_VERSION), size_estimate(0)
    {
    }

    void Clear()
    {
        batch.Clear();
        size_estimate = 0;
    }

    template <typename K, typename V>
    void Write(const K& key, const V& value)
    {
        ssKey.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ssKey << key;
        leveldb::Slice slKey(reinterpret_cast<const char*>(ssKey.data()), ssKey.size());

        ssValue.reserve(DBWRAPPER_PREALLOC_VALUE_SIZE);
        ssValue << value;
        ssValue.Xor(dbwrapper_private::GetObfuscateKey(parent));
        leveldb::Slice slValue(reinterpret_cast<const char*>(ssValue.data()), ssValue.size());

        batch.Put(slKey, slValue);
        // LevelDB serializes a put as a one-byte tag, then the key and the
        // value each behind a varint length: one byte up to 127, two beyond
        // (larger sizes do not occur here).
        size_estimate += 3 + (slKey.size() > 127) + slKey.size() + (slValue.size() > 127) + slValue.size();
        ssKey.clear();
        ssValue.clear();
    }

    template <typename K>
    void Erase(const K& key)
    {
        ssKey.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ssKey << key;
        leveldb::Slice slKey(reinterpret_cast<const char*>(ssKey.data()), ssKey.size());

        batch.Delete(slKey);
        // A deletion: one-byte tag, varint key length, key.
        size_estimate += 2 + (slKey.size() > 127) + slKey.size();
        ssKey.clear();
    }

    size_t SizeEstimate() const { return size_estimate; }
};

/** A typed cursor over the records of one database, in key byte order.
 *  Values are descrambled as they are read. */
class CDBIterator
{
private:
    const CDBWrapper& parent;
    std::unique_ptr<leveldb::Iterator> piter;

public:
    /** Takes ownership of `_piter`; `_parent` must outlive the iterator. */
    CDBIterator(const CDBWrapper& _parent, leveldb::Iterator* _piter) : parent(_parent), piter(_piter) {}
    ~CDBIterator();

    CDBIterator(const CDBIterator&) = delete;
    CDBIterator& operator=(const CDBIterator&) = delete;

    bool Valid() const;
    void SeekToFirst();
    /** Throws dbwrapper_error (logged) when the walk met a fault of the
     *  database, such as a block failing its checksum: LevelDB then skips
     *  the unreadable records and reports them only here, so a walk that
     *  must see every record checks this once it ends. */
    void CheckStatus() const;

    /** Moves to the first record whose key bytes are not below `key`'s. */
    template <typename K>
    void Seek(const K& key)
    {
        CDataStream ssKey(SER_DISK, CLIENT_VERSION);
        ssKey.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ssKey << key;
        leveldb::Slice slKey(reinterpret_cast<const char*>(ssKey.data()), ssKey.size());
        piter->Seek(slKey);
    }

    void Next();

    /** Reads the current key into `key`; false when it does not parse as a
     *  K. Bytes after a K are ignored, so a longer key whose head parses is
     *  accepted. REQUIRES: Valid(). */
    template <typename K>
    bool GetKey(K& key) const
    {
        leveldb::Slice slKey = piter->key();
        try {
            CDataStream ssKey(slKey.data(), slKey.data() + slKey.size(), SER_DISK, CLIENT_VERSION);
            ssKey >> key;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    /** Reads the current value into `value`; false when it does not parse.
     *  REQUIRES: Valid(). */
    template <typename V>
    bool GetValue(V& value) const
    {
        leveldb::Slice slValue = piter->value();
        try {
            CDataStream ssValue(slValue.data(), slValue.data() + slValue.size(), SER_DISK, CLIENT_VERSION);
            ssValue.Xor(dbwrapper_private::GetObfuscateKey(parent));
            ssValue >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    /** The stored (scrambled) size of the current value. REQUIRES: Valid(). */
    unsigned int GetValueSize() const { return piter->value().size(); }
};

/** One open LevelDB database. */
class CDBWrapper
{
    friend const std::vector<unsigned char>& dbwrapper_private::GetObfuscateKey(const CDBWrapper& w);

private:
    //! The in-memory environment of a database kept in memory, else null.
    std::unique_ptr<leveldb::Env> penv;

    //! Open options; the wrapper owns the block cache, the filter policy and
    //! the logger they point to.
    leveldb::Options options;

    //! Point reads: checksums verified, blocks cached.
    leveldb::ReadOptions readoptions;

    //! Iterators: checksums verified, blocks not cached (scans would evict
    //! the working set).
    leveldb::ReadOptions iteroptions;

    leveldb::WriteOptions writeoptions;
    leveldb::WriteOptions syncoptions;

    std::unique_ptr<leveldb::DB> pdb;

    //! The stem of the database path ("chainstate", "index", ...), for logs.
    std::string m_name;

    //! The XOR key of the values.
    std::vector<unsigned char> obfuscate_key;

    //! Test seam: sees every batch before it is written.
    std::function<void(const leveldb::WriteBatch&, bool fSync)> m_write_observer;

    //! The reserved key under which the XOR key is stored.
    static const std::string OBFUSCATE_KEY_KEY;

    //! Length of a new XOR key.
    static const unsigned int OBFUSCATE_KEY_NUM_BYTES;

    std::vector<unsigned char> CreateObfuscateKey() const;

    //! The constructor's work after the options are set.
    void Open(const fs::path& path, bool fMemory, bool fWipe, bool obfuscate);

    //! Closes the database, then frees what its options point to.
    void CloseAndFree();

    //! Reads the value bytes of the serialized key `key`; false when the
    //! record is absent. Other failures are logged and thrown.
    bool ReadRaw(const CDataStream& key, std::string& value) const;

public:
    /**
     * Opens the database at `path`, creating it when missing.
     * @param nCacheSize  bytes of LevelDB cache: half the block cache, a
     *                    quarter the write buffer
     * @param fMemory     keep the database in memory (nothing touches the
     *                    disk; `fWipe` is then meaningless)
     * @param fWipe       destroy what is on disk first
     * @param obfuscate   give a new, empty database a random XOR key
     * Throws dbwrapper_error.
     */
    CDBWrapper(const fs::path& path, size_t nCacheSize, bool fMemory = false, bool fWipe = false,
               bool obfuscate = false);
    ~CDBWrapper();

    CDBWrapper(const CDBWrapper&) = delete;
    CDBWrapper& operator=(const CDBWrapper&) = delete;

    /** The value of `key` into `value`. False, silently, when the record is
     *  absent or its value does not parse; any other failure is logged and
     *  throws dbwrapper_error. Bytes after the value are ignored. */
    template <typename K, typename V>
    bool Read(const K& key, V& value) const
    {
        CDataStream ssKey(SER_DISK, CLIENT_VERSION);
        ssKey.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ssKey << key;
        std::string strValue;
        if (!ReadRaw(ssKey, strValue)) return false;
        try {
            CDataStream ssValue(strValue.data(), strValue.data() + strValue.size(), SER_DISK, CLIENT_VERSION);
            ssValue.Xor(obfuscate_key);
            ssValue >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    /** Writes one record, as a batch of one. */
    template <typename K, typename V>
    bool Write(const K& key, const V& value, bool fSync = false)
    {
        CDBBatch batch(*this);
        batch.Write(key, value);
        return WriteBatch(batch, fSync);
    }

    /** Whether `key` has a record; failures as in Read. */
    template <typename K>
    bool Exists(const K& key) const
    {
        CDataStream ssKey(SER_DISK, CLIENT_VERSION);
        ssKey.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ssKey << key;
        std::string strValue;
        return ReadRaw(ssKey, strValue);
    }

    /** Erases one record, as a batch of one. */
    template <typename K>
    bool Erase(const K& key, bool fSync = false)
    {
        CDBBatch batch(*this);
        batch.Erase(key);
        return WriteBatch(batch, fSync);
    }

    /** Writes the whole batch in one atomic write (synced to disk when
     *  `fSync`). Returns true; a failure throws dbwrapper_error. The batch is
     *  left as it was. */
    bool WriteBatch(CDBBatch& batch, bool fSync = false);

    /** LevelDB's estimate of the memory it uses, in bytes; 0 when unknown. */
    size_t DynamicMemoryUsage() const;

    /** A new iterator, owned by the caller, over a snapshot of the database
     *  as it is now. */
    std::unique_ptr<CDBIterator> NewIterator() const
    {
        return std::make_unique<CDBIterator>(*this, pdb->NewIterator(iteroptions));
    }

    /** Whether the database holds no record at all (the XOR key counts). */
    bool IsEmpty() const;

    /** The approximate bytes on disk of the records from `key_begin` up to,
     *  not including, `key_end`. */
    template <typename K>
    size_t EstimateSize(const K& key_begin, const K& key_end) const
    {
        CDataStream ssKey1(SER_DISK, CLIENT_VERSION), ssKey2(SER_DISK, CLIENT_VERSION);
        ssKey1.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ssKey2.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ssKey1 << key_begin;
        ssKey2 << key_end;
        leveldb::Slice slKey1(reinterpret_cast<const char*>(ssKey1.data()), ssKey1.size());
        leveldb::Slice slKey2(reinterpret_cast<const char*>(ssKey2.data()), ssKey2.size());
        uint64_t size = 0;
        leveldb::Range range(slKey1, slKey2);
        pdb->GetApproximateSizes(&range, 1, &size);
        return size;
    }

    /** Compacts the records from `key_begin` to `key_end`. */
    template <typename K>
    void CompactRange(const K& key_begin, const K& key_end) const
    {
        CDataStream ssKey1(SER_DISK, CLIENT_VERSION), ssKey2(SER_DISK, CLIENT_VERSION);
        ssKey1.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ssKey2.reserve(DBWRAPPER_PREALLOC_KEY_SIZE);
        ssKey1 << key_begin;
        ssKey2 << key_end;
        leveldb::Slice slKey1(reinterpret_cast<const char*>(ssKey1.data()), ssKey1.size());
        leveldb::Slice slKey2(reinterpret_cast<const char*>(ssKey2.data()), ssKey2.size());
        pdb->CompactRange(&slKey1, &slKey2);
    }

    /** Test seam: `observer` sees every batch, with its sync flag, just
     *  before it is written; an empty function removes it. */
    void TEST_SetWriteObserver(std::function<void(const leveldb::WriteBatch&, bool fSync)> observer)
    {
        m_write_observer = std::move(observer);
    }
};

#endif  // QRV_DBWRAPPER_H_
