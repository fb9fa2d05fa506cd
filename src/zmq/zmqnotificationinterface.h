// ZeroMQ notifications of validation events.
//
// Start-up builds the one interface from the "-zmqpub..." options (Create),
// keeps it in g_zmq_notification_interface and registers it for validation
// events; shutdown unregisters and deletes it. Each event is handed to every
// notifier in turn; a notifier that fails is shut down and dropped, and the
// others go on. Failures that drop a notifier are logged always, the rest
// under -debug=zmq.
//
// Thread safety: the event handlers run on the validation-event thread, one
// at a time. GetActiveNotifiers may be called from any thread (the RPC
// command "getzmqnotifications"); one mutex guards the notifier list.
#ifndef QRV_ZMQ_ZMQNOTIFICATIONINTERFACE_H_
#define QRV_ZMQ_ZMQNOTIFICATIONINTERFACE_H_

#include <sync.h>
#include <validationinterface.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

class CBlock;
class CBlockIndex;
class CZMQAbstractNotifier;

class CZMQNotificationInterface final : public CValidationInterface
{
public:
    /** Shuts the notifiers down and ends the context. */
    virtual ~CZMQNotificationInterface();
    CZMQNotificationInterface(const CZMQNotificationInterface&) = delete;
    CZMQNotificationInterface& operator=(const CZMQNotificationInterface&) = delete;

    /** The interface for the notifiers the options ask for, every one
     *  initialized; null when none is asked for or any fails to start. */
    static std::unique_ptr<CZMQNotificationInterface> Create();

    /** The notifiers still publishing, in list order. A notifier stays
     *  readable through its pointer even after it has been dropped. */
    std::vector<std::shared_ptr<const CZMQAbstractNotifier>> GetActiveNotifiers() const LOCKS_EXCLUDED(m_mutex);

protected:
    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload) override;
    void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence) override;
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                       uint64_t mempool_sequence) override;
    void BlockConnected(const std::shared_ptr<const CBlock>& pblock, const CBlockIndex* pindexConnected) override;
    void BlockDisconnected(const std::shared_ptr<const CBlock>& pblock, const CBlockIndex* pindexDisconnected) override;

private:
    CZMQNotificationInterface() = default;

    bool Initialize() LOCKS_EXCLUDED(m_mutex);
    void Shutdown() LOCKS_EXCLUDED(m_mutex);

    /** Calls `func` on every notifier in order; one that returns false is
     *  shut down and dropped. */
    void TryForEachAndRemoveFailed(const std::function<bool(CZMQAbstractNotifier&)>& func) LOCKS_EXCLUDED(m_mutex);

    void* pcontext{nullptr};  //!< ZeroMQ context; set between Initialize and Shutdown

    mutable Mutex m_mutex;
    //! Shared only so that GetActiveNotifiers' callers may read a notifier
    //! the validation thread drops meanwhile; the interface alone changes
    //! them.
    std::list<std::shared_ptr<CZMQAbstractNotifier>> notifiers GUARDED_BY(m_mutex);
};

/** The node's notification interface; null when ZeroMQ is not configured. */
extern CZMQNotificationInterface* g_zmq_notification_interface;

#endif  // QRV_ZMQ_ZMQNOTIFICATIONINTERFACE_H_
