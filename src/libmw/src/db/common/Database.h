// Database: reads, writes and deletes the typed records of a table.
//
// Built with a batch, it writes into that batch through a DBTransaction and
// nothing reaches the database until the batch's owner commits it (reads
// see its own puts first). Built without one, every Put, Delete and
// DeleteAll makes a batch of its own and commits it before returning.
// DeleteAll always uses a batch of its own.
//
// Thread safety: one thread at a time.
#ifndef QRV_LIBMW_SRC_DB_COMMON_DATABASE_H_
#define QRV_LIBMW_SRC_DB_COMMON_DATABASE_H_

#include <db/common/DBTable.h>
#include <db/common/DBTransaction.h>
#include <mw/interfaces/db_interface.h>

#include <cassert>
#include <memory>
#include <string>
#include <vector>

class Database
{
public:
    // Neither pointer is owned; the batch may be null.
    Database(mw::DBWrapper* pDB, mw::DBBatch* pBatch)
        : m_pDB(pDB), m_pTx(pBatch ? std::make_unique<DBTransaction>(pDB, pBatch) : nullptr) {}

    // Null for a missing record (or a null database).
    template <typename T>
    std::unique_ptr<DBEntry<T>> Get(const DBTable& table, const std::string& key) const
    {
        if (m_pDB == nullptr) return nullptr;
        if (m_pTx) return m_pTx->Get<T>(table, key);
        return DBTransaction::Read<T>(m_pDB, table.BuildKey(key), key);
    }

    // REQUIRES: entries is not empty.
    template <typename T>
    void Put(const DBTable& table, const std::vector<DBEntry<T>>& entries)
    {
        assert(!entries.empty());
        if (m_pTx) {
            m_pTx->Put(table, entries);
            return;
        }
        std::unique_ptr<mw::DBBatch> pBatch = m_pDB->CreateBatch();
        DBTransaction(m_pDB, pBatch.get()).Put(table, entries);
        pBatch->Commit();
    }

    void Delete(const DBTable& table, const std::string& key);

    // Erases every record of the table, in a batch of its own committed at
    // once. Records of other tables (and keys that are not text) are left.
    void DeleteAll(const DBTable& table);

private:
    mw::DBWrapper* m_pDB;
    std::unique_ptr<DBTransaction> m_pTx;
};

#endif  // QRV_LIBMW_SRC_DB_COMMON_DATABASE_H_
