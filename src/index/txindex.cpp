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
#include <cstdint>
#include <cstdio>
#include <exception>
#include <future>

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

//! The first two bytes of an entry's id, as a bucket number.
uint32_t IdPrefix(const TxEntry& entry)
{
    return (uint32_t{*entry.first.begin()} << 8) | uint32_t{*(entry.first.begin() + 1)};
}

}  // namespace

// Ids are hashes, spread evenly over their first two bytes: a counting pass
// places each entry in the bucket of those bytes (in order, so stably), and
// the one or two entries of a bucket are then ordered among themselves.
// That is linear where a comparison sort of a catch-up batch costs as much
// as writing it. Short lists, and buckets that ids made alike would crowd,
// are left to a comparison sort.
void SortTxEntriesById(std::vector<TxEntry>& entries, std::vector<TxEntry>& scratch)
{
    const auto less = [](const TxEntry& a, const TxEntry& b) { return a.first < b.first; };
    constexpr size_t BUCKETS = 1 << 16;
    if (entries.size() < BUCKETS / 16) {
        std::stable_sort(entries.begin(), entries.end(), less);
        return;
    }

    std::vector<uint32_t> next(BUCKETS + 1, 0);
    for (const TxEntry& entry : entries) ++next[IdPrefix(entry) + 1];
    for (size_t b = 1; b <= BUCKETS; ++b) next[b] += next[b - 1];
    const std::vector<uint32_t> start(next);

    std::vector<TxEntry>& placed = scratch;
    placed.resize(entries.size());
    for (const TxEntry& entry : entries) placed[next[IdPrefix(entry)]++] = entry;

    for (size_t b = 0; b < BUCKETS; ++b) {
        const auto first = placed.begin() + start[b];
        const auto last = placed.begin() + start[b + 1];
        if (last - first > 16) {
            std::stable_sort(first, last, less);
            continue;
        }
        // Insertion sort: moves an entry only past greater ids, so equal
        // ones keep their order.
        for (auto it = first + (first != last); it < last; ++it) {
            TxEntry entry = *it;
            auto hole = it;
            for (; hole != first && less(entry, *(hole - 1)); --hole) *hole = *(hole - 1);
            *hole = entry;
        }
    }
    std::copy(placed.begin(), placed.end(), entries.begin());
}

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
    : m_db(std::make_unique<TxIndex::DB>(n_cache_size, f_memory, f_wipe)), m_batch_entries(CATCH_UP_BATCH_ENTRIES)
{
}

TxIndex::~TxIndex()
{
    // A catch-up ended by a fatal error may leave a batch being written; it
    // uses the database, which goes next.
    LOCK(m_cs_index);
    if (m_write.valid()) m_write.wait();
}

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

    // Written at once from the active tip on: the catch-up's last block is
    // in the database before the index reports itself synced, and a block
    // connected after the hand-over as soon as its event has been handled.
    const bool synced = GetSummary().synced;
    const bool at_tip = synced || WITH_LOCK(cs_main, return ChainActive().Tip() == pindex);

    // A catch-up batch grows to its full size once, not by doubling.
    if (!synced && m_pending.capacity() < m_batch_entries) {
        m_pending.reserve(m_batch_entries + block.vtx.size());
    }
    CDiskTxPos pos(pindex->GetBlockPos(), GetSizeOfCompactSize(block.vtx.size()));
    for (const auto& tx : block.vtx) {
        m_pending.emplace_back(tx->GetHash(), pos);
        // As the transaction lies in the block file: witness and
        // extension-block parts included.
        pos.nTxOffset += ::GetSerializeSize(*tx, CLIENT_VERSION);
    }
    if (at_tip) return FlushPending();
    if (m_pending.size() >= m_batch_entries) return WritePendingInBackground();
    return true;
}

bool TxIndex::WaitForWrite()
{
    if (!m_write.valid()) return true;
    bool written = false;
    std::exception_ptr failure;
    try {
        written = m_write.get();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!written) {
        // Kept ahead of the entries of later blocks, so that a repeated id
        // still ends at its last position.
        m_pending.insert(m_pending.begin(), m_writing.begin(), m_writing.end());
    }
    m_writing.clear();
    if (failure) std::rethrow_exception(failure);
    return written;
}

bool TxIndex::WritePendingInBackground()
{
    if (!WaitForWrite()) return false;
    // The buffers trade places, so neither is allocated again.
    m_writing.swap(m_pending);
    std::vector<TxEntry>* const entries = &m_writing;
    std::vector<TxEntry>* const scratch = &m_sort_scratch;
    DB* const db = m_db.get();
    // Nothing else touches the batch or the scratch space until WaitForWrite
    // has collected the write.
    m_write = std::async(std::launch::async, [entries, scratch, db] {
        SortTxEntriesById(*entries, *scratch);
        return db->WriteTxs(*entries);
    });
    return true;
}

bool TxIndex::FlushPending()
{
    if (!WaitForWrite()) return false;
    if (m_pending.empty()) return true;
    SortTxEntriesById(m_pending, m_sort_scratch);
    // Kept on failure, for the next commit to write.
    if (!m_db->WriteTxs(m_pending)) return false;
    m_pending.clear();
    // Once the index follows the chain, the catch-up's buffers are given back.
    if (GetSummary().synced) {
        m_pending.shrink_to_fit();
        m_writing.shrink_to_fit();
        m_sort_scratch.clear();
        m_sort_scratch.shrink_to_fit();
    }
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
