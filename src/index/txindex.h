// The transaction index ("-txindex"): maps the id of every transaction in
// the active chain's blocks to its place in the block files, so that any
// confirmed transaction can be read back by id.
//
// Database "indexes/txindex" (not obfuscated):
//   "t" + txid (32 bytes, internal order)  ->  CDiskTxPos
//   "B"                                    ->  best-block locator
// Every transaction of a block's list is indexed, the integrating
// transaction (HogEx) included; the transactions inside the extension block
// are not. The genesis block is not indexed. Entries are never deleted: a
// rewind only moves the locator, so a transaction of a block that left the
// chain is still found, with that block's hash.
//
// Older nodes kept the same "t" records in the block-tree database, marked
// by its flag "txindex"; Init moves them into this database first (resumable,
// see TxIndex::DB::MigrateData).
//
// Thread safety: FindTx may run on any thread beside the index's writers
// (LevelDB serves concurrent reads and writes). The writers follow
// BaseIndex's rules; while catching up, the sync thread hands each full
// batch to a thread of its own that sorts and writes it, one at a time, and
// collects it (under m_cs_index) before the next batch, every commit and the
// index's destruction.
#ifndef QRV_INDEX_TXINDEX_H_
#define QRV_INDEX_TXINDEX_H_

#include <index/base.h>
#include <index/disktxpos.h>
#include <primitives/transaction.h>
#include <uint256.h>

#include <cstddef>
#include <future>
#include <memory>
#include <utility>
#include <vector>

class CBlockTreeDB;

static constexpr bool DEFAULT_TXINDEX{false};

/** An entry of the index: a transaction id and where the transaction lies. */
using TxEntry = std::pair<uint256, CDiskTxPos>;

/** Sorts entries by id, stably: of a repeated id the last position, which
 *  LevelDB keeps of a key written twice in one batch, stays last. A batch
 *  sorted by key goes into LevelDB much faster than one in block order.
 *  `scratch` is working space, kept by the caller so that a catch-up does
 *  not allocate it for every batch. */
void SortTxEntriesById(std::vector<TxEntry>& entries, std::vector<TxEntry>& scratch);

class TxIndex final : public BaseIndex
{
public:
    /** The index's database. */
    class DB : public BaseIndex::DB
    {
    public:
        explicit DB(size_t n_cache_size, bool f_memory = false, bool f_wipe = false);

        /** The position of `txid`; false when it is not indexed. */
        bool ReadTxPos(const uint256& txid, CDiskTxPos& pos) const;

        /** Writes every pair in one batch, without syncing to disk. */
        bool WriteTxs(const std::vector<std::pair<uint256, CDiskTxPos>>& v_pos);

        /**
         * Moves the records of the older layout out of `block_tree_db`.
         *
         * When the block tree's flag "txindex" is set, it is replaced by the
         * record "T" holding `best_locator`: the chain position up to which
         * the old records are complete. While "T" exists, the "t" records are
         * copied here in batches of about 16 MiB, each synced to disk before
         * the same records are erased from the block tree and their key range
         * compacted; at the end "T" is erased and its locator becomes this
         * database's best block. A shutdown request stops the move ("[CANCELLED]."
         * and false) after writing what was read, so the next call resumes.
         * False, with an "ERROR: " line, for a record that does not parse or
         * a flag that cannot be replaced.
         */
        bool MigrateData(CBlockTreeDB& block_tree_db, const CBlockLocator& best_locator);

        /** Test hook: the batch size (bytes) at which the migration writes. */
        void TEST_SetMigrationBatchSize(size_t bytes) { m_migration_batch_size = bytes; }

    private:
        size_t m_migration_batch_size;
    };

private:
    const std::unique_ptr<DB> m_db;

    /// While the index catches up, the entries of many blocks reach the
    /// database together: LevelDB inserts a large batch sorted by key much
    /// faster than one batch per block. They are written ahead of every
    /// locator, so a stored locator never claims a block whose entries are
    /// missing, and once the active tip is reached; until then FindTx does
    /// not see them.
    std::vector<TxEntry> m_pending GUARDED_BY(m_cs_index);

    /// A full batch of the catch-up is sorted and written on a thread of its
    /// own while the sync thread reads the next blocks. One batch at a time:
    /// the next is handed over only once this one is written, so batches
    /// reach the database in order and memory stays bounded.
    std::vector<TxEntry> m_writing GUARDED_BY(m_cs_index);
    std::future<bool> m_write GUARDED_BY(m_cs_index);
    /// The sort's working space: used by the background write or by a flush,
    /// which first collects that write.
    std::vector<TxEntry> m_sort_scratch GUARDED_BY(m_cs_index);

    /// The number of pending entries at which the catch-up writes a batch.
    size_t m_batch_entries GUARDED_BY(m_cs_index);

    /// Waits for the batch being written, if any. False when its write
    /// failed: its entries then go back in front of the pending ones, for
    /// the next flush to write. A database error is rethrown here.
    bool WaitForWrite() EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    /// Hands the pending entries to the writing thread (after the previous
    /// batch is written); false when that previous write failed.
    bool WritePendingInBackground() EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    /// Writes the batch being written and the pending entries, sorted by id
    /// (stably: a repeated id keeps its last position), and empties them;
    /// false, keeping the entries, when a write fails.
    bool FlushPending() EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

protected:
    /// Migrates the older layout's records, then the base Init.
    bool Init() override EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    bool WriteBlock(const CBlock& block, const CBlockIndex* pindex) override EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    /// The pending entries, then the base's locator.
    bool CommitInternal(CDBBatch& batch) override EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    BaseIndex::DB& GetDB() const override;

    const char* GetName() const override { return "txindex"; }

public:
    /** Opens the database; start-up passes the reindex flag as `f_wipe`. */
    explicit TxIndex(size_t n_cache_size, bool f_memory = false, bool f_wipe = false);

    /** The owner calls Stop() first (see BaseIndex). */
    ~TxIndex() override;

    /** Test hook: the number of pending entries at which the catch-up
     *  writes a batch. Set before Start. */
    void TEST_SetCatchUpBatchEntries(size_t entries) LOCKS_EXCLUDED(m_cs_index)
    {
        LOCK(m_cs_index);
        m_batch_entries = entries;
    }

    /** The transaction `tx_hash` and the hash of the block that holds it.
     *  False when the id is not indexed (silently) or the read fails
     *  (logged). */
    bool FindTx(const uint256& tx_hash, uint256& block_hash, CTransactionRef& tx) const;
};

/** The running transaction index; set by start-up when "-txindex" is on and
 *  reset at shutdown after Stop. */
extern std::unique_ptr<TxIndex> g_txindex;

#endif  // QRV_INDEX_TXINDEX_H_
