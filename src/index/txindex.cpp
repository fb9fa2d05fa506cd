#include <index/txindex.h>

#include <chain.h>
#include <clientversion.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <node/ui_interface.h>
#include <primitives/block.h>
#include <serialize.h>
#include <shutdown.h>
#include <streams.h>
#include <txdb.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

//! A transaction's position, in this database and in the block tree's older
//! layout alike.
constexpr uint8_t DB_TXINDEX{'t'};
//! The locator of the block tree's older records, present while a migration
//! is pending.
constexpr uint8_t DB_TXINDEX_BLOCK{'T'};
//! The index database's locator (as BaseIndex writes it).
constexpr uint8_t DB_BEST_BLOCK{'B'};

//! The block tree's flag of the older layout.
const char* const LEGACY_TXINDEX_FLAG = "txindex";

//! The migration writes its batches once either estimate passes this.
constexpr size_t MIGRATION_BATCH_SIZE = 16 << 20;

//! While catching up, entries are written once this many are pending (about
//! 5 MiB in memory, 5 MiB of batch).
constexpr size_t CATCH_UP_BATCH_ENTRIES = 100000;

using TxKey = std::pair<uint8_t, uint256>;

//! Writes the new records (synced) before erasing the old ones, compacts the
//! moved range of the old database, and empties both batches.
void WriteTxIndexMigrationBatches(CDBWrapper& newdb, CDBWrapper& olddb, CDBBatch& batch_newdb,
                                  CDBBatch& batch_olddb, const TxKey& begin_key, const TxKey& end_key)
{
    newdb.WriteBatch(batch_newdb, /*fSync=*/true);
    olddb.WriteBatch(batch_olddb);
    olddb.CompactRange(begin_key, end_key);
    batch_newdb.Clear();
    batch_olddb.Clear();
}

}  // namespace

std::unique_ptr<TxIndex> g_txindex;

TxIndex::DB::DB(size_t n_cache_size, bool f_memory, bool f_wipe)
    : BaseIndex::DB(GetDataDir() / "indexes" / "txindex", n_cache_size, f_memory, f_wipe),
      m_migration_batch_size(MIGRATION_BATCH_SIZE)
{
}

bool TxIndex::DB::ReadTxPos(const uint256& txid, CDiskTxPos& pos) const
{
    return Read(std::make_pair(DB_TXINDEX, txid), pos);
}

bool TxIndex::DB::WriteTxs(const std::vector<std::pair<uint256, CDiskTxPos>>& v_pos)
{
    CDBBatch batch(*this);
    for (const auto& [txid, pos] : v_pos) {
        batch.Write(std::make_pair(DB_TXINDEX, txid), pos);
    }
    return WriteBatch(batch);
}

bool TxIndex::DB::MigrateData(CBlockTreeDB& block_tree_db, const CBlockLocator& best_locator)
{
    // The older layout was always in step with the block index, marked by a
    // flag. Replacing the flag by the locator "T" first means that a node
    // going back to an older version sees no index (rather than a partly
    // moved one), and that a later start resumes the move and syncs on from
    // "T".
    bool f_legacy_flag = false;
    block_tree_db.ReadFlag(LEGACY_TXINDEX_FLAG, f_legacy_flag);
    if (f_legacy_flag) {
        if (!block_tree_db.Write(DB_TXINDEX_BLOCK, best_locator)) {
            return error("%s: cannot write block indicator", __func__);
        }
        if (!block_tree_db.WriteFlag(LEGACY_TXINDEX_FLAG, false)) {
            return error("%s: cannot write block index db flag", __func__);
        }
    }

    CBlockLocator locator;
    if (!block_tree_db.Read(DB_TXINDEX_BLOCK, locator)) {
        return true;
    }

    const std::string progress_title = _("Upgrading txindex database").translated;
    int64_t count = 0;
    LogPrintf("Upgrading txindex database... [0%%]\n");
    uiInterface.ShowProgress(progress_title, 0, true);
    int report_done = 0;

    CDBBatch batch_newdb(*this);
    CDBBatch batch_olddb(block_tree_db);

    TxKey key{0, uint256()};
    const TxKey begin_key{DB_TXINDEX, uint256()};
    TxKey prev_key = begin_key;

    bool interrupted = false;
    std::unique_ptr<CDBIterator> cursor(block_tree_db.NewIterator());
    for (cursor->Seek(begin_key); cursor->Valid(); cursor->Next()) {
        if (ShutdownRequested()) {
            interrupted = true;
            break;
        }

        if (!cursor->GetKey(key)) {
            return error("%s: cannot get key from valid cursor", __func__);
        }
        if (key.first != DB_TXINDEX) {
            break;
        }

        if (++count % 256 == 0) {
            // Ids are uniform and walked in ascending byte order, so their
            // first two bytes estimate the progress.
            const uint256& txid = key.second;
            const uint32_t high_bits = (uint32_t{*(txid.begin() + 0)} << 8) + uint32_t{*(txid.begin() + 1)};
            const int percentage_done = static_cast<int>(high_bits * 100.0 / 65536.0 + 0.5);

            uiInterface.ShowProgress(progress_title, percentage_done, true);
            if (report_done < percentage_done / 10) {
                LogPrintf("Upgrading txindex database... [%d%%]\n", percentage_done);
                report_done = percentage_done / 10;
            }
        }

        CDiskTxPos value;
        if (!cursor->GetValue(value)) {
            return error("%s: cannot parse txindex record", __func__);
        }
        batch_newdb.Write(key, value);
        batch_olddb.Erase(key);

        if (batch_newdb.SizeEstimate() > m_migration_batch_size ||
            batch_olddb.SizeEstimate() > m_migration_batch_size) {
            // Erasing records under the cursor is safe: it walks a snapshot.
            WriteTxIndexMigrationBatches(*this, block_tree_db, batch_newdb, batch_olddb, prev_key, key);
            prev_key = key;
        }
    }

    // Completed: the new database is caught up to the old records' block,
    // and the old database holds none of them any more.
    if (!interrupted) {
        batch_olddb.Erase(DB_TXINDEX_BLOCK);
        batch_newdb.Write(DB_BEST_BLOCK, locator);
    }

    WriteTxIndexMigrationBatches(*this, block_tree_db, batch_newdb, batch_olddb, begin_key, key);

    if (interrupted) {
        LogPrintf("[CANCELLED].\n");
        return false;
    }

    uiInterface.ShowProgress("", 100, false);
    LogPrintf("[DONE].\n");
    return true;
}

TxIndex::TxIndex(size_t n_cache_size, bool f_memory, bool f_wipe)
    : m_db(std::make_unique<TxIndex::DB>(n_cache_size, f_memory, f_wipe))
{
}

TxIndex::~TxIndex() = default;

bool TxIndex::Init()
{
    LOCK(cs_main);

    // Migrate even on an empty chain: a reindexing node still has older
    // records to remove from the block tree.
    if (!m_db->MigrateData(*pblocktree, ChainActive().GetLocator())) {
        return false;
    }

    return BaseIndex::Init();
}

bool TxIndex::WriteBlock(const CBlock& block, const CBlockIndex* pindex)
{
    // The genesis block's outputs cannot be spent: its coinbase is not indexed.
    if (pindex->nHeight == 0) return true;

    CDiskTxPos pos(pindex->GetBlockPos(), GetSizeOfCompactSize(block.vtx.size()));
    for (const auto& tx : block.vtx) {
        m_pending.emplace_back(tx->GetHash(), pos);
        // As the transaction lies in the block file: witness and
        // extension-block parts included.
        pos.nTxOffset += ::GetSerializeSize(*tx, CLIENT_VERSION);
    }
    // Written at once from the active tip on: the catch-up's last block is
    // in the database before the index reports itself synced, and a block
    // connected after the hand-over as soon as its event has been handled.
    const bool at_tip = GetSummary().synced || WITH_LOCK(cs_main, return ChainActive().Tip() == pindex);
    if (at_tip || m_pending.size() >= CATCH_UP_BATCH_ENTRIES) return FlushPending();
    return true;
}

bool TxIndex::FlushPending()
{
    if (m_pending.empty()) return true;
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Kept on failure, for the next commit to write.
    if (!m_db->WriteTxs(m_pending)) return false;
    m_pending.clear();
    // Once the index follows the chain, the catch-up's buffer is given back.
    if (GetSummary().synced) m_pending.shrink_to_fit();
    return true;
}

bool TxIndex::CommitInternal(CDBBatch& batch)
{
    // Written ahead of the locator's batch: LevelDB keeps writes in order
    // across a crash, so the locator never lands without them.
    if (!FlushPending()) return error("%s: cannot write the pending entries", __func__);
    return BaseIndex::CommitInternal(batch);
}

BaseIndex::DB& TxIndex::GetDB() const { return *m_db; }

bool TxIndex::FindTx(const uint256& tx_hash, uint256& block_hash, CTransactionRef& tx) const
{
    CDiskTxPos postx;
    if (!m_db->ReadTxPos(tx_hash, postx)) {
        return false;
    }

    CAutoFile file(OpenBlockFile(postx, true), SER_DISK, CLIENT_VERSION);
    if (file.IsNull()) {
        return error("%s: OpenBlockFile failed", __func__);
    }
    CBlockHeader header;
    try {
        file >> header;
        if (std::fseek(file.Get(), postx.nTxOffset, SEEK_CUR)) {
            return error("%s: fseek(...) failed", __func__);
        }
        file >> tx;
    } catch (const std::exception& e) {
        return error("%s: Deserialize or I/O error - %s", __func__, e.what());
    }
    if (tx->GetHash() != tx_hash) {
        return error("%s: txid mismatch", __func__);
    }
    block_hash = header.GetHash();
    return true;
}
