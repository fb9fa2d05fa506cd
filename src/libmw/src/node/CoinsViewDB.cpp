/*
 * Forms the base of the stacked coin views, with coins in the database and the leaf set and output
 * accumulator opened from the data directory. A cache above hands its changes to WriteBatch, which
 * replays them into the caller's batch, and then flushes the leaf set and accumulator itself.
 * Compact later cleans up both by the last saved index.
 */
#include <mw/node/CoinsView.h>

#include <mw/db/CoinDB.h>
#include <mw/db/MMRInfoDB.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/PruneList.h>

#include <cassert>

namespace mw {

namespace {
// The one persistent accumulator: all extension-block outputs.
constexpr char OUTPUT_MMR_PREFIX = 'O';
}  // namespace

CoinsViewDB::Ptr CoinsViewDB::Open(const FilePath& datadir, const mw::Header::CPtr& pBestHeader,
                                   const std::shared_ptr<mw::DBWrapper>& pDBWrapper)
{
    const std::unique_ptr<MMRInfo> pLatest = MMRInfoDB(pDBWrapper.get(), nullptr).GetLatest();
    // Without a saved record both indexes start at 0.
    const uint32_t file_index = pLatest ? pLatest->index : 0;
    const uint32_t compact_index = pLatest ? pLatest->compact_index : 0;

    LeafSet::Ptr pLeafSet = LeafSet::Open(datadir, file_index);
    // Opened before the accumulator, which takes the prune list.
    PruneList::Ptr pPruneList = PruneList::Open(datadir, compact_index);
    PMMR::Ptr pOutputMMR = PMMR::Open(OUTPUT_MMR_PREFIX, datadir, file_index, pDBWrapper, pPruneList);
    return Ptr(new CoinsViewDB(pBestHeader, pDBWrapper, std::move(pLeafSet), std::move(pOutputMMR)));
}

UTXO::CPtr CoinsViewDB::GetUTXO(const mw::Hash& output_id) const
{
    const CoinDB::UTXOMap utxos = CoinDB(m_pDatabase.get(), nullptr).GetUTXOs({output_id});
    const auto it = utxos.find(output_id);
    return it == utxos.end() ? nullptr : it->second;
}

void CoinsViewDB::SpendUTXO(CoinDB& coinDB, const mw::Hash& output_id) const
{
    // Checked first so that spending an absent coin throws instead of passing as a removal.
    if (coinDB.GetUTXOs({output_id}).empty()) ThrowValidation(EConsensusError::UTXO_MISSING);
    coinDB.RemoveUTXOs({output_id});
}

void CoinsViewDB::WriteBatch(const std::unique_ptr<mw::DBBatch>& pBatch, const CoinsViewUpdates& updates,
                             const mw::Header::CPtr& pHeader)
{
    assert(pBatch != nullptr);

    // One store for the whole batch, so that a spend sees an output added
    // earlier in the same flush.
    CoinDB coinDB(m_pDatabase.get(), pBatch.get());
    for (const auto& [output_id, actions] : updates.GetActions()) {
        // The recorded order matters: a spend followed by an add leaves the coin present, while
        // the reverse leaves it absent.
        for (const CoinAction& action : actions) {
            if (action.IsSpend()) {
                SpendUTXO(coinDB, output_id);
            } else {
                coinDB.AddUTXOs({action.pUTXO});
            }
        }
    }
    // Set last, so a spend that throws leaves the old header. Null is stored too, when the first
    // extension block was undone.
    m_pHeader = pHeader;
}

void CoinsViewDB::Compact() const
{
    const std::unique_ptr<MMRInfo> pLatest = MMRInfoDB(m_pDatabase.get(), nullptr).GetLatest();
    if (!pLatest) return;
    m_pLeafSet->Cleanup(pLatest->index);
    m_pOutputPMMR->Cleanup(pLatest->index);
}

}  // namespace mw
