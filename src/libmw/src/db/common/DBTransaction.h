// DBTransaction: writes typed records into a caller's batch and remembers
// what it put, so that reads through it see those values before the batch
// is committed. It does not see its own deletions of records already
// stored, nor what another transaction on the same batch put.
//
// Thread safety: one thread at a time.
#ifndef QRV_LIBMW_SRC_DB_COMMON_DBTRANSACTION_H_
#define QRV_LIBMW_SRC_DB_COMMON_DBTRANSACTION_H_

#include <db/common/DBTable.h>
#include <db/common/OrderedMultimap.h>
#include <mw/interfaces/db_interface.h>

#include <memory>
#include <string>
#include <vector>

class DBTransaction
{
public:
    // Neither pointer is owned.
    DBTransaction(mw::DBWrapper* pDB, mw::DBBatch* pBatch) : m_pDB(pDB), m_pBatch(pBatch) {}

    template <typename T>
    DBTransaction& Put(const DBTable& table, const std::vector<DBEntry<T>>& entries)
    {
        for (const DBEntry<T>& entry : entries) {
            std::string key = table.BuildKey(entry);
            m_pBatch->Write(key, entry.item->Serialized());
            m_added.insert({std::move(key), entry.item});
        }
        return *this;
    }

    // The pending value when this transaction put one (the very object),
    // else the stored record decoded; null when there is neither.
    template <typename T>
    std::unique_ptr<DBEntry<T>> Get(const DBTable& table, const std::string& key) const
    {
        const std::string full_key = table.BuildKey(key);
        if (auto pending = std::dynamic_pointer_cast<const T>(m_added.find_last(full_key))) {
            return std::make_unique<DBEntry<T>>(key, std::move(pending));
        }
        return Read<T>(m_pDB, full_key, key);
    }

    void Delete(const DBTable& table, const std::string& key)
    {
        const std::string full_key = table.BuildKey(key);
        m_pBatch->Erase(full_key);
        m_added.erase(full_key);
    }

    // Reads and decodes the record `full_key` straight from the database.
    template <typename T>
    static std::unique_ptr<DBEntry<T>> Read(const mw::DBWrapper* pDB, const std::string& full_key,
                                            const std::string& key)
    {
        std::vector<uint8_t> bytes;
        if (!pDB->Read(full_key, bytes)) return nullptr;
        return std::make_unique<DBEntry<T>>(key, T::Deserialize(bytes));
    }

private:
    mw::DBWrapper* m_pDB;
    mw::DBBatch* m_pBatch;
    OrderedMultimap<std::string, Traits::ISerializable> m_added;
};

#endif  // QRV_LIBMW_SRC_DB_COMMON_DBTRANSACTION_H_
