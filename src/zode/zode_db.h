// The extension-block library's database interfaces (mw::DBWrapper,
// mw::DBBatch, mw::DBIterator), implemented over the node's database
// wrapper for the chain-state database.
//
// Keys are texts, stored as a CompactSize length and the bytes; values are
// byte vectors, stored the same way and then scrambled with the database's
// XOR key like every other value.
//
// Thread safety: none of these objects locks; each serves one thread at a
// time. The database must outlive every adapter over it.
#ifndef QRV_ZODE_ZODE_DB_H_
#define QRV_ZODE_ZODE_DB_H_

#include <dbwrapper.h>
#include <mw/interfaces/db_interface.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZODE {

/** A write batch of the extension-block stores over a node batch, which it
 *  shares with whoever created it: the coins database's flush hands its own
 *  last batch this way. Dropping the adapter does not commit. */
class DBBatch : public mw::DBBatch
{
public:
    DBBatch(CDBWrapper* pDB, std::shared_ptr<CDBBatch> pBatch) : m_pDB(pDB), m_pBatch(std::move(pBatch)) {}

    void Write(const std::string& key, const std::vector<uint8_t>& value) override;
    void Erase(const std::string& key) override;
    /** Writes the batch without sync; it keeps its contents. */
    void Commit() override;

private:
    CDBWrapper* m_pDB;
    std::shared_ptr<CDBBatch> m_pBatch;
};

/** An iterator of the extension-block stores over a node iterator. */
class DBIterator : public mw::DBIterator
{
public:
    explicit DBIterator(std::unique_ptr<CDBIterator> pIterator) : m_pIterator(std::move(pIterator)) {}

    void Seek(const std::string& key) override;
    void Next() override;
    /** False for a key that is not a length-prefixed text (such as the
     *  node's own coin records). */
    bool GetKey(std::string& key) const override;
    bool Valid() const override;

private:
    std::unique_ptr<CDBIterator> m_pIterator;
};

/** The chain-state database as the extension-block stores see it. */
class DBWrapper : public mw::DBWrapper
{
public:
    /** `pDB` is not owned. */
    explicit DBWrapper(CDBWrapper* pDB) : m_pDB(pDB) {}

    /** False when the key is absent or its value is not a byte vector;
     *  other failures throw dbwrapper_error. */
    bool Read(const std::string& key, std::vector<uint8_t>& value) const override;
    /** An iterator over a fresh snapshot of the whole database. */
    std::unique_ptr<mw::DBIterator> NewIterator() override;
    /** A new, empty batch of its own. */
    std::unique_ptr<mw::DBBatch> CreateBatch() override;

private:
    CDBWrapper* m_pDB;
};

}  // namespace ZODE

#endif  // QRV_ZODE_ZODE_DB_H_
