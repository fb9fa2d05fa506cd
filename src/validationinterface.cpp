#include <validationinterface.h>

#include <chain.h>
#include <consensus/validation.h>
#include <logging.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <scheduler.h>
#include <sync.h>
#include <txmempool.h>

#include <cassert>
#include <chrono>
#include <future>
#include <iterator>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

/** A queued event while events are held: what it tells of the chain, and
 *  `enqueue`, which logs it as queued and appends its delivery. */
struct HeldEvent {
    enum class Kind {
        OTHER,
        CONNECTED,
        DISCONNECTED,
    };
    Kind kind;
    const CBlockIndex* pindex;
    std::function<void()> enqueue;
};

/**
 * The registry of listeners and the queue of pending deliveries.
 *
 * A listener's entry counts 1 for being registered plus 1 for every delivery
 * that is calling it at the moment. Removing a listener drops the first;
 * the entry (and with it a shared listener) goes when the count reaches 0,
 * so a listener may remove itself, or be removed, while it is being called.
 */
class MainSignalsInstance
{
private:
    Mutex m_mutex;
    struct ListEntry {
        std::shared_ptr<CValidationInterface> callbacks;
        int count = 1;
    };
    //! Listeners in registration order.
    std::list<ListEntry> m_list GUARDED_BY(m_mutex);
    //! The registered listeners' entries, by address.
    std::unordered_map<CValidationInterface*, std::list<ListEntry>::iterator> m_map GUARDED_BY(m_mutex);

    //! Taken around every raise and release, so that events reach the queue
    //! in the order raised, held or not.
    Mutex m_held_mutex;
    //! The events held back, in the order raised; empty when none are.
    std::optional<std::vector<HeldEvent>> m_held GUARDED_BY(m_held_mutex);

public:
    //! Pending deliveries, served one at a time on the scheduler thread.
    SingleThreadedSchedulerClient m_schedulerClient;

    explicit MainSignalsInstance(CScheduler* pscheduler) : m_schedulerClient(pscheduler) {}

    void Register(std::shared_ptr<CValidationInterface> callbacks)
    {
        LOCK(m_mutex);
        auto inserted = m_map.emplace(callbacks.get(), m_list.end());
        if (inserted.second) inserted.first->second = m_list.emplace(m_list.end());
        inserted.first->second->callbacks = std::move(callbacks);
    }

    void Unregister(CValidationInterface* callbacks)
    {
        LOCK(m_mutex);
        auto it = m_map.find(callbacks);
        if (it != m_map.end()) {
            if (!--it->second->count) m_list.erase(it->second);
            m_map.erase(it);
        }
    }

    void Clear()
    {
        LOCK(m_mutex);
        for (const auto& entry : m_map) {
            if (!--entry.second->count) m_list.erase(entry.second);
        }
        m_map.clear();
    }

    /** Queues `event` now, or keeps it while events are held. */
    void Raise(HeldEvent event)
    {
        LOCK(m_held_mutex);
        if (m_held) {
            m_held->push_back(std::move(event));
        } else {
            event.enqueue();
        }
    }

    void Hold()
    {
        LOCK(m_held_mutex);
        assert(!m_held);
        m_held.emplace();
    }

    void Drop()
    {
        LOCK(m_held_mutex);
        m_held.reset();
    }

    bool Held()
    {
        LOCK(m_held_mutex);
        return m_held.has_value();
    }

    std::vector<ChainChange> Release()
    {
        LOCK(m_held_mutex);
        if (!m_held) return {};
        std::vector<HeldEvent> held = std::move(*m_held);
        m_held.reset();

        std::vector<ChainChange> changes;
        for (HeldEvent& event : held) {
            event.enqueue();
            if (event.kind == HeldEvent::Kind::CONNECTED || event.kind == HeldEvent::Kind::DISCONNECTED) {
                changes.push_back({event.pindex, event.kind == HeldEvent::Kind::CONNECTED});
            }
        }
        return changes;
    }

    /** Calls `f` on every listener, in registration order, without holding
     *  the registry's lock while `f` runs. */
    template <typename F>
    void Iterate(F&& f)
    {
        WAIT_LOCK(m_mutex, lock);
        for (auto it = m_list.begin(); it != m_list.end();) {
            ++it->count;
            {
                REVERSE_LOCK(lock);
                f(*it->callbacks);
            }
            it = --it->count ? std::next(it) : m_list.erase(it);
        }
    }
};

static CMainSignals g_signals;

CMainSignals::CMainSignals() = default;

CMainSignals::~CMainSignals() = default;

void CMainSignals::RegisterBackgroundSignalScheduler(CScheduler& scheduler)
{
    assert(!m_internals);
    m_internals = std::make_unique<MainSignalsInstance>(&scheduler);
}

void CMainSignals::UnregisterBackgroundSignalScheduler() { m_internals.reset(); }

void CMainSignals::FlushBackgroundCallbacks()
{
    if (m_internals) {
        m_internals->m_schedulerClient.EmptyQueue();
    }
}

size_t CMainSignals::CallbacksPending()
{
    if (!m_internals) return 0;
    return m_internals->m_schedulerClient.CallbacksPending();
}

void CMainSignals::HoldEvents()
{
    if (m_internals) m_internals->Hold();
}

std::vector<ChainChange> CMainSignals::ReleaseHeldEvents()
{
    if (!m_internals) return {};
    return m_internals->Release();
}

void CMainSignals::DropHeldEvents()
{
    if (m_internals) m_internals->Drop();
}

bool CMainSignals::EventsHeld() { return m_internals && m_internals->Held(); }

CMainSignals& GetMainSignals() { return g_signals; }

void RegisterSharedValidationInterface(std::shared_ptr<CValidationInterface> callbacks)
{
    g_signals.m_internals->Register(std::move(callbacks));
}

void RegisterValidationInterface(CValidationInterface* callbacks)
{
    // A pointer owned elsewhere: the registry's copy must not delete it.
    RegisterSharedValidationInterface({callbacks, [](CValidationInterface*) {}});
}

void UnregisterSharedValidationInterface(std::shared_ptr<CValidationInterface> callbacks)
{
    UnregisterValidationInterface(callbacks.get());
}

void UnregisterValidationInterface(CValidationInterface* callbacks)
{
    if (g_signals.m_internals) {
        g_signals.m_internals->Unregister(callbacks);
    }
}

void UnregisterAllValidationInterfaces()
{
    if (!g_signals.m_internals) {
        return;
    }
    g_signals.m_internals->Clear();
}

void CallFunctionInValidationInterfaceQueue(std::function<void()> func)
{
    g_signals.m_internals->m_schedulerClient.AddToProcessQueue(std::move(func));
}

void SyncWithValidationInterfaceQueue()
{
    // Shared with the queued function, which may outlive a wait cut short.
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> delivered = promise->get_future();
    CallFunctionInValidationInterfaceQueue([promise] { promise->set_value(); });
    // Once the scheduler is told to stop nothing serves the queue: shutdown
    // empties it on its own thread, but only after joining the threads that
    // may be waiting here (the block import among them). Stop waiting then.
    while (delivered.wait_for(std::chrono::milliseconds{100}) != std::future_status::ready) {
        if (g_signals.m_internals->m_schedulerClient.SchedulerStopped()) return;
    }
}

// Macros, so that the arguments of a log line (hashes turned into text) are
// computed only when the category is on. The closures capture the event's
// arguments by value; each line is formatted when it is written: the
// "Enqueuing" line when the event reaches the queue (at once, or when held
// events are released), the other when it is delivered.
#define EVENT_ENQUEUER(internals, event, fmt, name, ...)       \
    [=] {                                                      \
        LOG_EVENT("Enqueuing " fmt, name, __VA_ARGS__);        \
        internals->m_schedulerClient.AddToProcessQueue([=] {   \
            LOG_EVENT(fmt, name, __VA_ARGS__);                 \
            event();                                           \
        });                                                    \
    }

#define ENQUEUE_AND_LOG_EVENT(kind, pindex, event, fmt, name, ...)                               \
    do {                                                                                         \
        MainSignalsInstance* const internals = m_internals.get();                                \
        const char* const local_name = (name);                                                   \
        internals->Raise(                                                                        \
            {(kind), (pindex), EVENT_ENQUEUER(internals, event, fmt, local_name, __VA_ARGS__)}); \
    } while (0)

#define LOG_EVENT(fmt, ...) LogPrint(BCLog::VALIDATION, fmt "\n", __VA_ARGS__)

void CMainSignals::UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload)
{
    auto event = [pindexNew, pindexFork, fInitialDownload, this] {
        m_internals->Iterate([&](CValidationInterface& callbacks) {
            callbacks.UpdatedBlockTip(pindexNew, pindexFork, fInitialDownload);
        });
    };
    ENQUEUE_AND_LOG_EVENT(HeldEvent::Kind::OTHER, nullptr, event,
                          "%s: new block hash=%s fork block hash=%s (in IBD=%s)", __func__,
                          pindexNew->GetBlockHash().ToString(),
                          pindexFork ? pindexFork->GetBlockHash().ToString() : "null",
                          // "1" or "0", as a number: the formatter spells a bool out.
                          fInitialDownload ? 1 : 0);
}

void CMainSignals::TransactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence)
{
    auto event = [tx, mempool_sequence, this] {
        m_internals->Iterate([&](CValidationInterface& callbacks) {
            callbacks.TransactionAddedToMempool(tx, mempool_sequence);
        });
    };
    ENQUEUE_AND_LOG_EVENT(HeldEvent::Kind::OTHER, nullptr, event, "%s: txid=%s wtxid=%s", __func__,
                          tx->GetHash().ToString(), tx->GetWitnessHash().ToString());
}

void CMainSignals::TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                                 uint64_t mempool_sequence)
{
    auto event = [tx, reason, mempool_sequence, this] {
        m_internals->Iterate([&](CValidationInterface& callbacks) {
            callbacks.TransactionRemovedFromMempool(tx, reason, mempool_sequence);
        });
    };
    ENQUEUE_AND_LOG_EVENT(HeldEvent::Kind::OTHER, nullptr, event, "%s: txid=%s wtxid=%s", __func__,
                          tx->GetHash().ToString(), tx->GetWitnessHash().ToString());
}

void CMainSignals::BlockConnected(const std::shared_ptr<const CBlock>& pblock, const CBlockIndex* pindex)
{
    auto event = [pblock, pindex, this] {
        m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.BlockConnected(pblock, pindex); });
    };
    ENQUEUE_AND_LOG_EVENT(HeldEvent::Kind::CONNECTED, pindex, event, "%s: block hash=%s block height=%d", __func__,
                          pblock->GetHash().ToString(), pindex->nHeight);
}

void CMainSignals::BlockDisconnected(const std::shared_ptr<const CBlock>& pblock, const CBlockIndex* pindex)
{
    auto event = [pblock, pindex, this] {
        m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.BlockDisconnected(pblock, pindex); });
    };
    ENQUEUE_AND_LOG_EVENT(HeldEvent::Kind::DISCONNECTED, pindex, event, "%s: block hash=%s block height=%d", __func__,
                          pblock->GetHash().ToString(), pindex->nHeight);
}

void CMainSignals::ChainStateFlushed(const CBlockLocator& locator)
{
    auto event = [locator, this] {
        m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.ChainStateFlushed(locator); });
    };
    ENQUEUE_AND_LOG_EVENT(HeldEvent::Kind::OTHER, nullptr, event, "%s: block hash=%s", __func__,
                          locator.IsNull() ? "null" : locator.vHave.front().ToString());
}

void CMainSignals::BlockChecked(const CBlock& block, const BlockValidationState& state)
{
    LOG_EVENT("%s: block hash=%s state=%s", __func__, block.GetHash().ToString(), state.ToString());
    m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.BlockChecked(block, state); });
}

void CMainSignals::NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& block)
{
    LOG_EVENT("%s: block hash=%s", __func__, block->GetHash().ToString());
    m_internals->Iterate([&](CValidationInterface& callbacks) { callbacks.NewPoWValidBlock(pindex, block); });
}
