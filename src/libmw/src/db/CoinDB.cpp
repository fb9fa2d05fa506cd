/*
 * Stores UTXO records in table 'U', keyed by the hex text of the output ID. With a batch, puts and
 * single deletes wait for its owner's commit; without one they are committed at once.
 */
#include <mw/db/CoinDB.h>

#include <db/common/Database.h>

namespace {
const DBTable UTXO_TABLE('U');
}

CoinDB::CoinDB(mw::DBWrapper* pDBWrapper, mw::DBBatch* pBatch)
    : m_pDatabase(std::make_unique<Database>(pDBWrapper, pBatch)) {}

// Defined here because unique_ptr needs the complete Database type to delete it.
CoinDB::~CoinDB() = default;

CoinDB::UTXOMap CoinDB::GetUTXOs(const std::vector<mw::Hash>& output_ids) const
{
    UTXOMap utxos;
    for (const mw::Hash& output_id : output_ids) {
        std::unique_ptr<DBEntry<UTXO>> pEntry = m_pDatabase->Get<UTXO>(UTXO_TABLE, output_id.ToHex());
        // IDs without a record are left out, so the map may be smaller than the request.
        if (pEntry) utxos.emplace(output_id, pEntry->item);
    }
    return utxos;
}

void CoinDB::AddUTXOs(const std::vector<UTXO::CPtr>& utxos)
{
    std::vector<DBEntry<UTXO>> entries;
    entries.reserve(utxos.size());
    for (const UTXO::CPtr& pUTXO : utxos) entries.emplace_back(pUTXO->GetOutputID().ToHex(), pUTXO);
    m_pDatabase->Put(UTXO_TABLE, entries);
}

void CoinDB::RemoveUTXOs(const std::vector<mw::Hash>& output_ids)
{
    for (const mw::Hash& output_id : output_ids) m_pDatabase->Delete(UTXO_TABLE, output_id.ToHex());
}

// Committed at once, even when this object was built with a batch.
void CoinDB::RemoveAllUTXOs() { m_pDatabase->DeleteAll(UTXO_TABLE); }
