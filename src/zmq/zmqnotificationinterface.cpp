/*
 * Turns the publishing options into a list of notifiers and feeds validation events to them.
 * Create fills the list and Initialize starts every notifier on one common ZeroMQ context; if
 * either step yields nothing usable, the caller gets null. After that each event handler wraps its
 * arguments in a lambda and gives it to TryForEachAndRemoveFailed, the one place where the list
 * shrinks. That walk and the copy made for readers both hold m_mutex, so a reader gets the list as
 * it stood before or after a whole walk.
 */
#include <zmq/zmqnotificationinterface.h>

#include <logging.h>
#include <primitives/block.h>
#include <util/system.h>
#include <zmq/zmqabstractnotifier.h>
#include <zmq/zmqpublishnotifier.h>
#include <zmq/zmqutil.h>

#include <cassert>
#include <map>
#include <string>
#include <utility>

#include <zmq.h>

CZMQNotificationInterface* g_zmq_notification_interface = nullptr;

CZMQNotificationInterface::~CZMQNotificationInterface()
{
    Shutdown();
}

std::vector<std::shared_ptr<const CZMQAbstractNotifier>> CZMQNotificationInterface::GetActiveNotifiers() const
{
    // The lock covers only the copying; each copied pointer shares ownership, so the caller reads
    // the notifiers without holding m_mutex.
    LOCK(m_mutex);
    return {notifiers.begin(), notifiers.end()};
}

std::unique_ptr<CZMQNotificationInterface> CZMQNotificationInterface::Create()
{
    using Factory = std::unique_ptr<CZMQAbstractNotifier> (*)();
    // Keyed by option suffix; a map walks them in this order, which is the
    // order the notifiers are listed in whatever the command line's order.
    const std::map<std::string, Factory> factories{
        {"pubhashblock", CZMQAbstractNotifier::Create<CZMQPublishHashBlockNotifier>},
        {"pubhashtx", CZMQAbstractNotifier::Create<CZMQPublishHashTransactionNotifier>},
        {"pubrawblock", CZMQAbstractNotifier::Create<CZMQPublishRawBlockNotifier>},
        {"pubrawtx", CZMQAbstractNotifier::Create<CZMQPublishRawTransactionNotifier>},
        {"pubsequence", CZMQAbstractNotifier::Create<CZMQPublishSequenceNotifier>},
    };

    std::list<std::shared_ptr<CZMQAbstractNotifier>> notifiers;
    for (const auto& [suffix, factory] : factories) {
        const std::string arg{"-zmq" + suffix};
        // An option may be given several times: one option with two addresses makes two notifiers,
        // each with its own message count. An option that is not given makes none.
        for (const std::string& address : gArgs.GetArgs(arg)) {
            std::shared_ptr<CZMQAbstractNotifier> notifier = factory();
            notifier->SetType(suffix);
            notifier->SetAddress(address);
            // The mark is looked up under the option's own name plus "hwm", such as
            // -zmqpubrawtxhwm for -zmqpubrawtx, so all addresses of one option get the same mark.
            notifier->SetOutboundMessageHighWaterMark(
                static_cast<int>(gArgs.GetArg(arg + "hwm", CZMQAbstractNotifier::DEFAULT_ZMQ_SNDHWM)));
            notifiers.push_back(std::move(notifier));
        }
    }
    if (notifiers.empty()) return nullptr;

    // The constructor is private, which rules out std::make_unique here.
    std::unique_ptr<CZMQNotificationInterface> notificationInterface(new CZMQNotificationInterface());
    {
        // The scope ends before Initialize is called, because Initialize locks m_mutex itself.
        LOCK(notificationInterface->m_mutex);
        notificationInterface->notifiers = std::move(notifiers);
    }
    // On false the unique_ptr destroys the object, and its destructor shuts down the notifiers
    // that had already started and ends the context.
    if (!notificationInterface->Initialize()) return nullptr;
    return notificationInterface;
}

bool CZMQNotificationInterface::Initialize()
{
    int major = 0, minor = 0, patch = 0;
    zmq_version(&major, &minor, &patch);
    LogPrint(BCLog::ZMQ, "zmq: version %d.%d.%d\n", major, minor, patch);
    LogPrint(BCLog::ZMQ, "zmq: Initialize notification interface\n");
    // A second start without a Shutdown between would overwrite the pointer and lose the first
    // context.
    assert(!pcontext);

    pcontext = zmq_ctx_new();
    if (!pcontext) {
        zmqError("Unable to initialize context");
        return false;
    }

    LOCK(m_mutex);
    for (const auto& notifier : notifiers) {
        if (!notifier->Initialize(pcontext)) {
            // Logged always: start-up goes on without notifications, and
            // this line is all the operator learns of it.
            LogPrintf("zmq: Notifier %s failed (address = %s)\n", notifier->GetType(), notifier->GetAddress());
            // The notifiers after this one are left without a socket. Shutdown still visits them,
            // and a publisher without a socket returns at once.
            return false;
        }
        LogPrint(BCLog::ZMQ, "zmq: Notifier %s ready (address = %s)\n", notifier->GetType(), notifier->GetAddress());
    }
    return true;
}

void CZMQNotificationInterface::Shutdown()
{
    LogPrint(BCLog::ZMQ, "zmq: Shutdown notification interface\n");
    // Null when no context was ever made or it has already been ended; no notifier has a socket
    // then.
    if (!pcontext) return;

    {
        LOCK(m_mutex);
        for (const auto& notifier : notifiers) {
            LogPrint(BCLog::ZMQ, "zmq: Shutdown notifier %s at %s\n", notifier->GetType(), notifier->GetAddress());
            notifier->Shutdown();
        }
    }
    // Has to follow the notifiers' shutdown: zmq_ctx_term blocks until every socket of the context
    // is closed.
    zmq_ctx_term(pcontext);
    pcontext = nullptr;
}

void CZMQNotificationInterface::TryForEachAndRemoveFailed(const std::function<bool(CZMQAbstractNotifier&)>& func)
{
    // Held while func runs, so GetActiveNotifiers waits for a slow notifier, and func must not
    // call anything that locks m_mutex. Further locks are taken inside this one: cs_main by the
    // raw block publisher, the socket table's lock by a publisher's Shutdown.
    LOCK(m_mutex);
    // The body advances the iterator itself, since erase invalidates the one it is given. With
    // notifiers A, B and C where B fails, all three are called and A and C remain.
    for (auto it = notifiers.begin(); it != notifiers.end();) {
        CZMQAbstractNotifier& notifier = **it;
        if (func(notifier)) {
            ++it;
            continue;
        }
        // Logged always: nothing restarts the notifier, so its subscribers
        // hear nothing more until the node restarts.
        LogPrintf("zmq: Notifier %s at %s failed and is removed\n", notifier.GetType(), notifier.GetAddress());
        // Comes before erase, which may release the last owner and leave the reference dangling.
        // It also takes the notifier out of the publishers' table, which holds plain pointers.
        notifier.Shutdown();
        it = notifiers.erase(it);
    }
}

void CZMQNotificationInterface::UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork,
                                                bool fInitialDownload)
{
    // Silent during initial download, and when the tip did not move.
    if (fInitialDownload || pindexNew == pindexFork) return;
    // One call stands for the whole move of the tip: the blocks between pindexFork and pindexNew
    // are not walked.
    TryForEachAndRemoveFailed([pindexNew](CZMQAbstractNotifier& notifier) { return notifier.NotifyBlock(pindexNew); });
}

void CZMQNotificationInterface::TransactionAddedToMempool(const CTransactionRef& ptx, uint64_t mempool_sequence)
{
    const CTransaction& tx = *ptx;
    TryForEachAndRemoveFailed([&tx, mempool_sequence](CZMQAbstractNotifier& notifier) {
        // A notifier stays only if both calls return true, so a kind that ignores one of these
        // events must still answer true to it. After a failed first call the second is not made.
        return notifier.NotifyTransaction(tx) && notifier.NotifyTransactionAcceptance(tx, mempool_sequence);
    });
}

void CZMQNotificationInterface::TransactionRemovedFromMempool(const CTransactionRef& ptx,
                                                              MemPoolRemovalReason /*reason*/,
                                                              uint64_t mempool_sequence)
{
    // Every reason is published alike; a removal for a block never reaches
    // here (its transactions arrive through BlockConnected).
    const CTransaction& tx = *ptx;
    TryForEachAndRemoveFailed([&tx, mempool_sequence](CZMQAbstractNotifier& notifier) {
        return notifier.NotifyTransactionRemoval(tx, mempool_sequence);
    });
}

void CZMQNotificationInterface::BlockConnected(const std::shared_ptr<const CBlock>& pblock,
                                               const CBlockIndex* pindexConnected)
{
    // The block's transparent transactions, the integrating one included;
    // the extension block itself is not walked.
    for (const CTransactionRef& ptx : pblock->vtx) {
        const CTransaction& tx = *ptx;
        // Called once per transaction in block order, ahead of the block event: a block of 3
        // transactions makes 4 walks over the list. A transaction announced on entering the pool
        // is announced again here, so subscribers must expect repeats.
        TryForEachAndRemoveFailed([&tx](CZMQAbstractNotifier& notifier) { return notifier.NotifyTransaction(tx); });
    }
    TryForEachAndRemoveFailed([pindexConnected](CZMQAbstractNotifier& notifier) {
        return notifier.NotifyBlockConnect(pindexConnected);
    });
}

void CZMQNotificationInterface::BlockDisconnected(const std::shared_ptr<const CBlock>& pblock,
                                                  const CBlockIndex* pindexDisconnected)
{
    // The transactions of a disconnected block are published again.
    for (const CTransactionRef& ptx : pblock->vtx) {
        const CTransaction& tx = *ptx;
        TryForEachAndRemoveFailed([&tx](CZMQAbstractNotifier& notifier) { return notifier.NotifyTransaction(tx); });
    }
    // Follows the transactions, as in BlockConnected; they go out in block order here too, not
    // reversed.
    TryForEachAndRemoveFailed([pindexDisconnected](CZMQAbstractNotifier& notifier) {
        return notifier.NotifyBlockDisconnect(pindexDisconnected);
    });
}
