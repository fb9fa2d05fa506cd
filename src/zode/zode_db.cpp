/*
 * Forwards the extension-block library's database calls to the node's own wrapper, batch and
 * iterator, adding no state or checks.
 */
#include <zode/zode_db.h>

namespace ZODE {

void DBBatch::Write(const std::string& key, const std::vector<uint8_t>& value) { m_pBatch->Write(key, value); }

void DBBatch::Erase(const std::string& key) { m_pBatch->Erase(key); }

void DBBatch::Commit() { m_pDB->WriteBatch(*m_pBatch); }

void DBIterator::Seek(const std::string& key) { m_pIterator->Seek(key); }

void DBIterator::Next() { m_pIterator->Next(); }

bool DBIterator::GetKey(std::string& key) const { return m_pIterator->GetKey(key); }

bool DBIterator::Valid() const { return m_pIterator->Valid(); }

bool DBWrapper::Read(const std::string& key, std::vector<uint8_t>& value) const { return m_pDB->Read(key, value); }

std::unique_ptr<mw::DBIterator> DBWrapper::NewIterator() { return std::make_unique<DBIterator>(m_pDB->NewIterator()); }

std::unique_ptr<mw::DBBatch> DBWrapper::CreateBatch()
{
    // The new adapter is the batch's sole owner, so writes not committed vanish with it. The batch
    // is made from the same database that Commit writes to.
    return std::make_unique<DBBatch>(m_pDB, std::make_shared<CDBBatch>(*m_pDB));
}

}  // namespace ZODE
