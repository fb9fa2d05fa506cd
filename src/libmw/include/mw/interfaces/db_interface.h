// The extension-block library keeps its records in the node's chain-state
// database but never touches that database itself: it goes through these
// three interfaces, which the node implements over its own database wrapper
// (zode/zode_db.h). Keys are text strings, values byte vectors.
//
// Thread safety: none of these objects is locked; each serves one thread at a
// time.
#ifndef QRV_LIBMW_MW_INTERFACES_DB_INTERFACE_H_
#define QRV_LIBMW_MW_INTERFACES_DB_INTERFACE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mw {

/** A forward iterator over the stored records, in key byte order. */
class DBIterator
{
public:
    virtual ~DBIterator() = default;

    /** Positions at the first stored key not below `key`. */
    virtual void Seek(const std::string& key) = 0;
    /** Steps to the next stored key. */
    virtual void Next() = 0;
    /** The current key as text; false when it is not a text key. */
    virtual bool GetKey(std::string& key) const = 0;
    /** Whether the iterator stands on a record. */
    virtual bool Valid() const = 0;
};

/** A write batch: nothing reaches the database until Commit. */
class DBBatch
{
public:
    virtual ~DBBatch() = default;

    virtual void Write(const std::string& key, const std::vector<uint8_t>& value) = 0;
    virtual void Erase(const std::string& key) = 0;
    /** Writes the batch to the database (without sync); the batch keeps its
     *  contents. */
    virtual void Commit() = 0;
};

/** Reads, iterators and batches over the chain-state database. */
class DBWrapper
{
public:
    using Ptr = std::shared_ptr<DBWrapper>;

    virtual ~DBWrapper() = default;

    /** Fills `value` with the stored bytes of `key`; false when there are
     *  none (or they do not decode as a byte vector). */
    virtual bool Read(const std::string& key, std::vector<uint8_t>& value) const = 0;
    virtual std::unique_ptr<DBIterator> NewIterator() = 0;
    virtual std::unique_ptr<DBBatch> CreateBatch() = 0;
};

}  // namespace mw

#endif  // QRV_LIBMW_MW_INTERFACES_DB_INTERFACE_H_
