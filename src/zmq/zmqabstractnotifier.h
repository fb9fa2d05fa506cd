// One ZeroMQ notifier: publishes one kind of message to one address.
//
// CZMQNotificationInterface owns its notifiers and calls the Notify
// operations as validation events arrive. A notifier is made with every field
// at its default (Create), given its type, address and high-water mark, then
// initialized with the interface's ZeroMQ context; it must be shut down
// before it is destroyed. Every Notify operation returns true when it
// published or had nothing to publish; false means the notifier is broken
// and the interface drops it.
//
// Thread safety: Initialize, Shutdown and the Notify operations run on one
// thread at a time (start-up, then the validation-event thread, then
// shutdown). Type, address and mark are set before the notifier is shared
// and only read afterwards, so any thread may read them.
#ifndef QRV_ZMQ_ZMQABSTRACTNOTIFIER_H_
#define QRV_ZMQ_ZMQABSTRACTNOTIFIER_H_

#include <primitives/transaction.h>

#include <cstdint>
#include <memory>
#include <string>

class CBlockIndex;

class CZMQAbstractNotifier
{
public:
    /** Default outbound high-water mark: messages queued per subscriber
     *  before ZeroMQ drops new ones. */
    static constexpr int DEFAULT_ZMQ_SNDHWM{1000};

    CZMQAbstractNotifier() = default;
    /** REQUIRES: Shutdown has released the socket. */
    virtual ~CZMQAbstractNotifier();
    CZMQAbstractNotifier(const CZMQAbstractNotifier&) = delete;
    CZMQAbstractNotifier& operator=(const CZMQAbstractNotifier&) = delete;

    /** A new notifier of kind T with every field at its default. */
    template <typename T>
    static std::unique_ptr<CZMQAbstractNotifier> Create()
    {
        return std::make_unique<T>();
    }

    const std::string& GetType() const { return type; }
    void SetType(const std::string& t) { type = t; }
    const std::string& GetAddress() const { return address; }
    void SetAddress(const std::string& a) { address = a; }
    int GetOutboundMessageHighWaterMark() const { return outbound_message_high_water_mark; }
    /** A negative mark is ignored. */
    void SetOutboundMessageHighWaterMark(int sndhwm)
    {
        if (sndhwm >= 0) outbound_message_high_water_mark = sndhwm;
    }

    /** Opens (or shares) the socket of the address in `pcontext`. */
    virtual bool Initialize(void* pcontext) = 0;
    /** Releases the socket; nothing when it was never opened. */
    virtual void Shutdown() = 0;

    /** The active chain's tip moved to `pindex`. */
    virtual bool NotifyBlock(const CBlockIndex* pindex);
    /** `pindex` was connected to the active chain. */
    virtual bool NotifyBlockConnect(const CBlockIndex* pindex);
    /** `pindex` was disconnected from the active chain. */
    virtual bool NotifyBlockDisconnect(const CBlockIndex* pindex);
    /** `tx` entered the memory pool at pool sequence `mempool_sequence`. */
    virtual bool NotifyTransactionAcceptance(const CTransaction& tx, uint64_t mempool_sequence);
    /** `tx` left the memory pool (not for a block) at `mempool_sequence`. */
    virtual bool NotifyTransactionRemoval(const CTransaction& tx, uint64_t mempool_sequence);
    /** `tx` entered the pool, or belongs to a block connected or
     *  disconnected. */
    virtual bool NotifyTransaction(const CTransaction& tx);

protected:
    void* psocket{nullptr};  //!< ZeroMQ socket, possibly shared by notifiers of one address
    std::string type;        //!< option suffix that made it, such as "pubhashblock"
    std::string address;     //!< ZeroMQ endpoint, as the operator wrote it
    int outbound_message_high_water_mark{DEFAULT_ZMQ_SNDHWM};
};

#endif  // QRV_ZMQ_ZMQABSTRACTNOTIFIER_H_
