/*
 * Supplies the defaults for events that a notifier kind doesn't publish: each does nothing and
 * reports success, so a subclass overrides only what it sends.
 */
#include <zmq/zmqabstractnotifier.h>

#include <cassert>

CZMQAbstractNotifier::~CZMQAbstractNotifier()
{
    // Shutdown is pure virtual and the derived part is already destroyed, so the socket can't be
    // released from here.
    assert(!psocket);
}

bool CZMQAbstractNotifier::NotifyBlock(const CBlockIndex* /*pindex*/) { return true; }

bool CZMQAbstractNotifier::NotifyBlockConnect(const CBlockIndex* /*pindex*/) { return true; }

bool CZMQAbstractNotifier::NotifyBlockDisconnect(const CBlockIndex* /*pindex*/) { return true; }

bool CZMQAbstractNotifier::NotifyTransactionAcceptance(const CTransaction& /*tx*/, uint64_t /*mempool_sequence*/)
{
    return true;
}

bool CZMQAbstractNotifier::NotifyTransactionRemoval(const CTransaction& /*tx*/, uint64_t /*mempool_sequence*/)
{
    return true;
}

bool CZMQAbstractNotifier::NotifyTransaction(const CTransaction& /*tx*/) { return true; }
