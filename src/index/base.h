// The framework of the optional chain indexes (the transaction index and the
// compact block filter indexes).
//
// Each index owns a LevelDB database in which it keeps, besides its own
// records, the locator of the last block it has indexed (record "B"). After
// Start() it catches up with the active chain on a thread of its own, named
// after the index, reading each missing block from the block files; once it
// reaches the tip it follows the chain through the validation events
// BlockConnected and ChainStateFlushed. A concrete index decides what it
// stores for a block (WriteBlock), what it adds to every commit
// (CommitInternal) and what it must undo when the chain is wound back
// (Rewind); the framework decides which block comes next, when state is
// committed, how the index passes from catching up to following, and how it
// meets reorganisations.
//
// Thread safety:
// - m_cs_index serializes everything that writes the index: Init (inside
//   Start), WriteBlock, Rewind, Commit and CommitInternal, whether the sync
//   thread or the scheduler thread runs them. It is taken before cs_main and
//   never while cs_main is held. Without it the sync thread's last commit
//   could run beside the first BlockConnected after the hand-over.
// - cs_main is taken to choose the next block, to set m_synced at the
//   hand-over, to build locators and for the tip comparison of
//   BlockUntilSyncedToCurrentChain; reading blocks and writing entries run
//   without it, so validation proceeds while an index is built.
// - m_synced and m_best_block_index are atomics that queries read without a
//   lock.
#ifndef QRV_INDEX_BASE_H_
#define QRV_INDEX_BASE_H_

#include <dbwrapper.h>
#include <fs.h>
#include <primitives/block.h>
#include <sync.h>
#include <threadinterrupt.h>
#include <validationinterface.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

class CBlockIndex;
extern RecursiveMutex cs_main;

/** What the index-information RPC reports of one index. */
struct IndexSummary {
    std::string name;
    bool synced{false};
    int best_block_height{0};  //!< -1 while the index holds no block
};

/** Seconds between progress lines, and between locator commits, while an
 *  index catches up. */
constexpr int64_t SYNC_LOG_INTERVAL = 30;
constexpr int64_t SYNC_LOCATOR_WRITE_INTERVAL = 30;

/**
 * An index that follows the active chain. Concrete indexes override Init,
 * WriteBlock, CommitInternal, Rewind, GetDB and GetName; an override of Init,
 * CommitInternal or Rewind ends by calling the base body.
 *
 * The owner calls Stop() before destroying an index: the concrete index's
 * members (its database) are gone by the time this destructor runs.
 */
class BaseIndex : public CValidationInterface
{
protected:
    /** An index database: not obfuscated by default; "B" holds the locator of
     *  the index's best block. */
    class DB : public CDBWrapper
    {
    public:
        DB(const fs::path& path, size_t n_cache_size, bool f_memory = false, bool f_wipe = false,
           bool f_obfuscate = false);

        /** The stored locator; left empty when the record is absent or does
         *  not parse. */
        bool ReadBestBlock(CBlockLocator& locator) const;

        /** Adds the locator record to `batch`. */
        void WriteBestBlock(CDBBatch& batch, const CBlockLocator& locator);
    };

private:
    /// False while the sync thread catches up; set once, when the index has
    /// reached the active tip, and never reset. Events are ignored until then.
    std::atomic<bool> m_synced{false};

    /// The last block whose entries the index has written; null while it
    /// holds none.
    std::atomic<const CBlockIndex*> m_best_block_index{nullptr};

    std::thread m_thread_sync;
    CThreadInterrupt m_interrupt;

    /// The sync thread's body.
    void ThreadSync() LOCKS_EXCLUDED(m_cs_index);

    /// Writes CommitInternal's batch without syncing to disk; false, logged,
    /// when a step fails.
    bool Commit() EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

protected:
    /// Serializes the writers of the index (see the file comment). Taken
    /// before cs_main.
    mutable Mutex m_cs_index;

    void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) override;

    void ChainStateFlushed(const CBlockLocator& locator) override;

    /// Sets the best block from the stored locator: the newest locator entry
    /// on the active chain (its fork point with it); the index starts synced
    /// when that is the active tip (also when both are absent).
    virtual bool Init() EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    /// Stores the entries of one block. The base stores nothing.
    virtual bool WriteBlock(const CBlock& block, const CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(m_cs_index)
    {
        return true;
    }

    /// Adds the index's state to a commit batch: the base adds the locator of
    /// the best block (empty when there is none).
    virtual bool CommitInternal(CDBBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    /// Moves the index back from its best block `current_tip` to its
    /// ancestor `new_tip` and commits. On a failed commit the best block stays
    /// `current_tip` and false is returned.
    virtual bool Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip)
        EXCLUSIVE_LOCKS_REQUIRED(m_cs_index);

    virtual DB& GetDB() const = 0;

    /// The index's name, for the log, the summary and the sync thread.
    virtual const char* GetName() const = 0;

public:
    /// Interrupts and stops the index. The owner must have called Stop()
    /// already (see the class comment).
    virtual ~BaseIndex();

    /// Whether the index has caught up and seen every validation event queued
    /// so far: false while it catches up; otherwise it waits for the event
    /// queue when its best block is not the active tip, then returns true.
    /// REQUIRES: cs_main not held; not on the scheduler thread.
    bool BlockUntilSyncedToCurrentChain() const LOCKS_EXCLUDED(::cs_main);

    /// Asks the sync thread to commit and end at its next step.
    void Interrupt();

    /// Registers for validation events, initializes the index and starts the
    /// sync thread. A failed Init is fatal ("%s: %s failed to initialize") and
    /// leaves no thread. Called once per index object.
    void Start();

    /// Unregisters from validation events and joins the sync thread.
    void Stop();

    IndexSummary GetSummary() const;
};

#endif  // QRV_INDEX_BASE_H_
