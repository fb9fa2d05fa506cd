/*
 * Stores the data of MMR leaves under a prefix character chosen by the caller, so several sets can
 * share one database. A record holds only the leaf's bytes; its index lives in the key, and Get
 * rebuilds the leaf from both.
 */
#include <mw/db/LeafDB.h>

#include <db/common/Database.h>
#include <db/common/SerializableVec.h>

#include <string>

LeafDB::LeafDB(char prefix, mw::DBWrapper* pDBWrapper, mw::DBBatch* pBatch)
    : m_prefix(prefix), m_pDatabase(std::make_unique<Database>(pDBWrapper, pBatch)) {}

LeafDB::~LeafDB() = default;

std::unique_ptr<mmr::Leaf> LeafDB::Get(const mmr::LeafIndex& idx) const
{
    // With prefix 'X', leaf 12 is stored under "X12".
    std::unique_ptr<DBEntry<SerializableVec>> pEntry =
        m_pDatabase->Get<SerializableVec>(DBTable(m_prefix), std::to_string(idx.Get()));
    if (!pEntry) return nullptr;
    return std::make_unique<mmr::Leaf>(mmr::Leaf::Create(idx, pEntry->item->Get()));
}

void LeafDB::Add(const std::vector<mmr::Leaf>& leaves)
{
    // Database::Put requires at least one entry.
    if (leaves.empty()) return;
    std::vector<DBEntry<SerializableVec>> entries;
    entries.reserve(leaves.size());
    for (const mmr::Leaf& leaf : leaves) {
        entries.emplace_back(std::to_string(leaf.GetLeafIndex().Get()), SerializableVec(leaf.shared_vec()));
    }
    m_pDatabase->Put(DBTable(m_prefix), entries);
}

void LeafDB::Remove(const std::vector<mmr::LeafIndex>& indices)
{
    for (const mmr::LeafIndex& idx : indices) m_pDatabase->Delete(DBTable(m_prefix), std::to_string(idx.Get()));
}

// Takes effect at once, without waiting for the caller's batch.
void LeafDB::RemoveAll() { m_pDatabase->DeleteAll(DBTable(m_prefix)); }
