// The five ZeroMQ publishers and the PUB sockets they share.
//
// Every message is three frames: the topic, the body, and the publisher's
// own message count before this message as 4 little-endian bytes, so a
// subscriber sees a gap when messages were lost. Publishers configured for
// one address share the socket bound to it; each keeps its own count. The
// socket is closed, dropping what is still queued, when its last publisher
// shuts down.
//
// Bodies: "hashblock" and "hashtx" carry the 32-byte hash in the order of
// its hexadecimal text; "rawblock" and "rawtx" the serialized block or
// transaction as -rpcserialversion chooses; "sequence" a reversed hash and a
// label ('C' block connected, 'D' disconnected, 'A' added to the pool, 'R'
// removed from it), the pool events followed by the 8-byte little-endian
// pool sequence.
//
// Thread safety: see CZMQAbstractNotifier. The table of shared sockets has
// its own lock.
#ifndef QRV_ZMQ_ZMQPUBLISHNOTIFIER_H_
#define QRV_ZMQ_ZMQPUBLISHNOTIFIER_H_

#include <zmq/zmqabstractnotifier.h>

#include <cstddef>
#include <cstdint>

class CZMQAbstractPublishNotifier : public CZMQAbstractNotifier
{
public:
    /** Binds a new PUB socket to the address, or shares the one a publisher
     *  of the same address bound; false (logged) when the socket cannot be
     *  made, set up or bound. */
    bool Initialize(void* pcontext) override;
    /** Leaves the address; the last publisher of it closes the socket. */
    void Shutdown() override;

    /** Sends topic `command` (without its terminator), `size` bytes at
     *  `data` and the message count; the count advances only on success.
     *  REQUIRES: initialized. */
    bool SendZmqMessage(const char* command, const void* data, size_t size);

private:
    uint32_t nSequence{0};  //!< messages sent, modulo 2^32
};

class CZMQPublishHashBlockNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyBlock(const CBlockIndex* pindex) override;
};

class CZMQPublishHashTransactionNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyTransaction(const CTransaction& tx) override;
};

class CZMQPublishRawBlockNotifier : public CZMQAbstractPublishNotifier
{
public:
    /** Reads the block from disk; false when it cannot be read. */
    bool NotifyBlock(const CBlockIndex* pindex) override;
};

class CZMQPublishRawTransactionNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyTransaction(const CTransaction& tx) override;
};

class CZMQPublishSequenceNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyBlockConnect(const CBlockIndex* pindex) override;
    bool NotifyBlockDisconnect(const CBlockIndex* pindex) override;
    bool NotifyTransactionAcceptance(const CTransaction& tx, uint64_t mempool_sequence) override;
    bool NotifyTransactionRemoval(const CTransaction& tx, uint64_t mempool_sequence) override;
};

#endif  // QRV_ZMQ_ZMQPUBLISHNOTIFIER_H_
