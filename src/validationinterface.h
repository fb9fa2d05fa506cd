// Validation events: how validation, the memory pool and chain-state
// flushing tell the rest of the node what happened to the chain and the pool.
//
// Listeners implement CValidationInterface and register with the one
// dispatcher, GetMainSignals(). Six events are queued and delivered later,
// in the order raised, one at a time on the scheduler thread; BlockChecked
// and NewPoWValidBlock are delivered at once on the raising thread. Queued
// events may be held back for a while (a step of chain activation holds its
// own until its tip is on disk) and then reach the queue in the order
// raised. Any caller may put a function behind the pending events and wait
// for the queue to catch up (SyncWithValidationInterfaceQueue).
//
// Thread safety: every function here may be called from any thread. The
// registry's lock is never held while a listener runs, so a listener may
// register or remove listeners, itself included. SyncWithValidationInterface-
// Queue must not be called on the scheduler thread, from a listener, or
// while holding a lock that a listener takes: it would wait for itself.
#ifndef QRV_VALIDATIONINTERFACE_H_
#define QRV_VALIDATIONINTERFACE_H_

#include <primitives/transaction.h>  // CTransactionRef

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class BlockValidationState;
class CBlock;
class CBlockIndex;
struct CBlockLocator;
class CScheduler;
enum class MemPoolRemovalReason;

class CValidationInterface;

/** Registers a listener that the registry co-owns. Registering the same
 *  listener again keeps one entry. REQUIRES: a scheduler is attached. */
void RegisterSharedValidationInterface(std::shared_ptr<CValidationInterface> callbacks);
/** Registers a listener owned elsewhere; its owner removes it before
 *  destroying it. REQUIRES: a scheduler is attached. */
void RegisterValidationInterface(CValidationInterface* callbacks);
/** Removes the listener at that address; an unknown one (or no scheduler)
 *  is ignored. A listener whose callback is running stays alive until the
 *  callback returns. */
void UnregisterSharedValidationInterface(std::shared_ptr<CValidationInterface> callbacks);
void UnregisterValidationInterface(CValidationInterface* callbacks);
/** Removes every listener. */
void UnregisterAllValidationInterfaces();

/** Appends `func` to the delivery queue: it runs on the scheduler thread
 *  after every event queued before it. REQUIRES: a scheduler is attached. */
void CallFunctionInValidationInterfaceQueue(std::function<void()> func);

/** Returns once every event queued before the call has been delivered, or
 *  once the scheduler has been told to stop (shutdown delivers the rest
 *  later). See the file comment for where it must not be called. */
void SyncWithValidationInterfaceQueue();

/**
 * A listener of validation events. Every operation has an empty default, so
 * a listener overrides only what it needs. A listener is never destroyed
 * through this interface.
 */
class CValidationInterface
{
protected:
    //! Listeners are never destroyed through this interface (protected);
    //! virtual so that listener classes need not declare their own.
    virtual ~CValidationInterface() = default;

public:
    /** The tip changed: `pindexNew` is the new tip, `pindexFork` the last
     *  block shared with the previous tip (null when there is none). Queued. */
    virtual void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload) {}
    /** A transaction entered the pool. Queued. */
    virtual void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence) {}
    /** A transaction left the pool for `reason` (never for a block: those
     *  leave through BlockConnected). Queued. */
    virtual void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                               uint64_t mempool_sequence)
    {
    }
    /** A block was connected to the active chain. Queued. */
    virtual void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) {}
    /** A block was disconnected from the active chain. Queued. */
    virtual void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) {}
    /** The chain state reached the disk up to the locator's first block.
     *  Queued. */
    virtual void ChainStateFlushed(const CBlockLocator& locator) {}
    /** A block was checked; `state` says how it fared. Delivered at once,
     *  on the validating thread, with cs_main held. */
    virtual void BlockChecked(const CBlock&, const BlockValidationState&) {}
    /** A block with valid proof of work extends the best chain, before it
     *  is fully validated. Delivered at once, with cs_main held. */
    virtual void NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& block) {}
};

/** A block the active chain gained (`connected`) or lost, as listeners are
 *  told of it. */
struct ChainChange {
    const CBlockIndex* pindex;
    bool connected;
};

class MainSignalsInstance;

/** The dispatcher of validation events. */
class CMainSignals
{
private:
    std::unique_ptr<MainSignalsInstance> m_internals;

    friend void ::RegisterSharedValidationInterface(std::shared_ptr<CValidationInterface>);
    friend void ::UnregisterValidationInterface(CValidationInterface*);
    friend void ::UnregisterAllValidationInterfaces();
    friend void ::CallFunctionInValidationInterfaceQueue(std::function<void()> func);
    friend void ::SyncWithValidationInterfaceQueue();

public:
    CMainSignals();
    ~CMainSignals();

    /** Attaches the scheduler whose thread delivers queued events.
     *  REQUIRES: none attached. */
    void RegisterBackgroundSignalScheduler(CScheduler& scheduler);
    /** Detaches it: pending events are dropped unrun and every listener is
     *  released. Nothing happens when none is attached. */
    void UnregisterBackgroundSignalScheduler();
    /** Runs every pending event at once on the calling thread. Only after
     *  the scheduler's thread has stopped. */
    void FlushBackgroundCallbacks();

    /** Events still queued; 0 without a scheduler. */
    size_t CallbacksPending();

    /** Holds back the queued events raised from now on, in the order raised,
     *  until they are released or dropped. A step of chain activation holds
     *  its events until its tip may be shown. Every raiser of queued events
     *  holds cs_main or the pool's lock, so a holder that holds both holds
     *  only its own events. Nothing is held without a scheduler.
     *  REQUIRES: nothing held. */
    void HoldEvents();
    /** Queues the held events in the order raised. Returns the chain
     *  changes that were queued, in order. Ends the hold. */
    std::vector<ChainChange> ReleaseHeldEvents();
    /** Forgets the held events unqueued; ends the hold. */
    void DropHeldEvents();
    /** Whether events are being held. */
    bool EventsHeld();

    void UpdatedBlockTip(const CBlockIndex*, const CBlockIndex*, bool fInitialDownload);
    void TransactionAddedToMempool(const CTransactionRef&, uint64_t mempool_sequence);
    void TransactionRemovedFromMempool(const CTransactionRef&, MemPoolRemovalReason, uint64_t mempool_sequence);
    void BlockConnected(const std::shared_ptr<const CBlock>&, const CBlockIndex* pindex);
    void BlockDisconnected(const std::shared_ptr<const CBlock>&, const CBlockIndex* pindex);
    void ChainStateFlushed(const CBlockLocator&);
    void BlockChecked(const CBlock&, const BlockValidationState&);
    void NewPoWValidBlock(const CBlockIndex*, const std::shared_ptr<const CBlock>&);
};

/** The process-wide dispatcher. */
CMainSignals& GetMainSignals();

#endif  // QRV_VALIDATIONINTERFACE_H_
