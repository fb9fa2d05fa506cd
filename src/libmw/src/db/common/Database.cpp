#include <db/common/Database.h>

void Database::Delete(const DBTable& table, const std::string& key)
{
    if (m_pTx) {
        m_pTx->Delete(table, key);
        return;
    }
    std::unique_ptr<mw::DBBatch> pBatch = m_pDB->CreateBatch();
    DBTransaction(m_pDB, pBatch.get()).Delete(table, key);
    pBatch->Commit();
}

void Database::DeleteAll(const DBTable& table)
{
    std::unique_ptr<mw::DBBatch> pBatch = m_pDB->CreateBatch();
    std::unique_ptr<mw::DBIterator> pIter = m_pDB->NewIterator();

    // Stored keys sort by their length prefix first, so the records of one
    // table are interleaved with other records: walk to the end and pick
    // out the table's own.
    const std::string prefix(1, table.GetPrefix());
    for (pIter->Seek(prefix); pIter->Valid(); pIter->Next()) {
        std::string key;
        if (!pIter->GetKey(key) || key.empty() || key[0] != table.GetPrefix()) continue;
        pBatch->Erase(key);
    }
    pBatch->Commit();
}
