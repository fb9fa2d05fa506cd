/*
 * Publishes node events as ZeroMQ messages on PUB sockets. Each Notify method builds a body,
 * either a reversed hash or a serialized object, and hands it with its topic to SendZmqMessage,
 * which adds the publisher's counter and sends the frames. Initialize and Shutdown share sockets
 * through mapPublishNotifiers, where the number of entries for an address serves as the socket's
 * reference count. A false result goes back to the notification interface, which then drops the
 * publisher.
 */
#include <zmq/zmqpublishnotifier.h>

#include <chain.h>
#include <chainparams.h>
#include <crypto/common.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <rpc/server.h>
#include <streams.h>
#include <sync.h>
#include <uint256.h>
#include <validation.h>
#include <version.h>
#include <zmq/zmqutil.h>

#include <cassert>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include <zmq.h>

// Subscribers filter on the leading bytes of the topic frame, so these texts are part of the
// protocol. A subscription to "hash" matches both "hashblock" and "hashtx".
static const char* MSG_HASHBLOCK = "hashblock";
static const char* MSG_HASHTX = "hashtx";
static const char* MSG_RAWBLOCK = "rawblock";
static const char* MSG_RAWTX = "rawtx";
static const char* MSG_SEQUENCE = "sequence";

namespace {

// Guards the table, not the sockets: SendZmqMessage does not take it and relies on sends being
// made one at a time.
Mutex g_publish_notifiers_mutex;
//! The publishers of every bound address; all entries of one address share
//! one socket.
std::multimap<std::string, CZMQAbstractPublishNotifier*> mapPublishNotifiers GUARDED_BY(g_publish_notifiers_mutex);

//! One frame of a multi-part message.
struct MessagePart {
    // Borrowed; the bytes are copied into a ZeroMQ message, so they need to live only until the
    // send function returns.
    const void* data;
    size_t size;
};

//! Sends `parts` as one multi-part message: 0 on success, -1 (logged) on
//! failure.
int zmq_send_multipart(void* sock, std::initializer_list<MessagePart> parts)
{
    size_t left = parts.size();
    for (const MessagePart& part : parts) {
        // Counts the frames still to come: 2, 1, 0 for three parts. The last one goes out without
        // ZMQ_SNDMORE, which completes the message.
        --left;
        zmq_msg_t msg;
        if (zmq_msg_init_size(&msg, part.size) != 0) {
            zmqError("Unable to initialize ZMQ msg");
            return -1;
        }
        // An empty part may come with a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (part.size > 0) std::memcpy(zmq_msg_data(&msg), part.data, part.size);
        // A slow subscriber does not cause a failure here: at the high water mark a PUB socket
        // drops messages for that subscriber and the send still succeeds.
        if (zmq_msg_send(&msg, sock, left > 0 ? ZMQ_SNDMORE : 0) == -1) {
            // Logged before the close, because zmqError prints errno and another library call may
            // change it.
            zmqError("Unable to send ZMQ msg");
            zmq_msg_close(&msg);
            return -1;
        }
        // A successful send has taken over the content and left msg empty, so this close does not
        // touch what is queued.
        zmq_msg_close(&msg);
    }
    return 0;
}

//! Writes the 32 bytes of `hash` into `out` in the order of its hexadecimal
//! text (the reverse of the stored order).
void WriteReversedHash(unsigned char* out, const uint256& hash)
{
    // Stored byte 0 goes to out[31] and byte 31 to out[0]. The buffer needs room for 32 bytes and
    // must not overlap the hash.
    for (size_t i = 0; i < hash.size(); ++i) out[hash.size() - 1 - i] = hash.begin()[i];
}

//! A "sequence" message: the reversed hash, the label and, for pool events,
//! the pool sequence.
bool SendSequenceMsg(CZMQAbstractPublishNotifier& notifier, const uint256& hash, char label,
                     std::optional<uint64_t> sequence = std::nullopt)
{
    // Room for the longer form, 32 + 1 + 8 = 41 bytes; without a pool sequence only the first 33
    // are sent.
    unsigned char data[32 + 1 + sizeof(uint64_t)];
    WriteReversedHash(data, hash);
    data[32] = static_cast<unsigned char>(label);
    size_t size = 33;
    if (sequence) {
        WriteLE64(data + 33, *sequence);
        size += sizeof(uint64_t);
    }
    return notifier.SendZmqMessage(MSG_SEQUENCE, data, size);
}

} // namespace

bool CZMQAbstractPublishNotifier::Initialize(void* pcontext)
{
    assert(!psocket);
    LOCK(g_publish_notifiers_mutex);

    // Any entry of the address will do, since all of them hold the same socket. Addresses are
    // compared as text, so two spellings of one endpoint do not share and the second attempts a
    // bind of its own.
    const auto shared = mapPublishNotifiers.find(address);
    if (shared != mapPublishNotifiers.end()) {
        // The socket keeps the mark of the publisher that opened it.
        LogPrint(BCLog::ZMQ, "zmq: Reusing socket for address %s\n", address);
        LogPrint(BCLog::ZMQ, "zmq: Outbound message high water mark for %s at %s is %d\n", type, address,
                 outbound_message_high_water_mark);
        psocket = shared->second->psocket;
        mapPublishNotifiers.emplace(address, this);
        return true;
    }

    psocket = zmq_socket(pcontext, ZMQ_PUB);
    if (!psocket) {
        zmqError("Failed to create socket");
        return false;
    }
    LogPrint(BCLog::ZMQ, "zmq: Outbound message high water mark for %s at %s is %d\n", type, address,
             outbound_message_high_water_mark);

    // The error is logged first, while errno still belongs to the failed call. Resetting psocket
    // makes a later Shutdown return early, which is right because this publisher never entered the
    // table.
    const auto fail = [this](const char* what) {
        zmqError(what);
        zmq_close(psocket);
        psocket = nullptr;
        return false;
    };
    // Set before the bind, since ZeroMQ applies these options only to binds made afterwards.
    if (zmq_setsockopt(psocket, ZMQ_SNDHWM, &outbound_message_high_water_mark,
                       sizeof(outbound_message_high_water_mark)) != 0) {
        return fail("Failed to set outbound message high water mark");
    }
    const int keepalive{1};
    if (zmq_setsockopt(psocket, ZMQ_TCP_KEEPALIVE, &keepalive, sizeof(keepalive)) != 0) {
        return fail("Failed to set SO_KEEPALIVE");
    }
    if (zmq_bind(psocket, address.c_str()) != 0) {
        return fail("Failed to bind address");
    }

    // Entered only once the bind has succeeded, so a publisher found in the table has an open
    // socket to share.
    mapPublishNotifiers.emplace(address, this);
    return true;
}

void CZMQAbstractPublishNotifier::Shutdown()
{
    if (!psocket) return;
    LOCK(g_publish_notifiers_mutex);

    // Counted before this publisher's entry is erased, so 1 means it is the last. Of two
    // publishers on one address, the first to leave sees 2 and keeps the socket open, the second
    // sees 1 and closes it.
    const size_t count = mapPublishNotifiers.count(address);
    const auto [first, last] = mapPublishNotifiers.equal_range(address);
    for (auto it = first; it != last; ++it) {
        if (it->second == this) {
            mapPublishNotifiers.erase(it);
            // The erased iterator is invalid, so the loop must not advance it; a publisher has
            // just one entry anyway.
            break;
        }
    }

    if (count == 1) {
        LogPrint(BCLog::ZMQ, "zmq: Close socket at address %s\n", address);
        // Unsent messages are dropped at once instead of holding up the end
        // of the context.
        const int linger{0};
        zmq_setsockopt(psocket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_close(psocket);
    }
    psocket = nullptr;
}

bool CZMQAbstractPublishNotifier::SendZmqMessage(const char* command, const void* data, size_t size)
{
    assert(psocket);
    unsigned char msgseq[sizeof(uint32_t)];
    // Written before the increment, so the first message carries 0. A count of 258 goes out as the
    // bytes 2, 1, 0, 0.
    WriteLE32(msgseq, nSequence);
    if (zmq_send_multipart(psocket, {{command, std::strlen(command)}, {data, size}, {msgseq, sizeof(msgseq)}}) == -1) {
        return false;
    }
    ++nSequence;  // wraps to 0 after 2^32 - 1 messages
    return true;
}

bool CZMQPublishHashBlockNotifier::NotifyBlock(const CBlockIndex* pindex)
{
    const uint256 hash = pindex->GetBlockHash();
    LogPrint(BCLog::ZMQ, "zmq: Publish hashblock %s to %s\n", hash.GetHex(), address);
    unsigned char data[32];
    WriteReversedHash(data, hash);
    return SendZmqMessage(MSG_HASHBLOCK, data, sizeof(data));
}

bool CZMQPublishHashTransactionNotifier::NotifyTransaction(const CTransaction& tx)
{
    const uint256& hash = tx.GetHash();
    LogPrint(BCLog::ZMQ, "zmq: Publish hashtx %s to %s\n", hash.GetHex(), address);
    unsigned char data[32];
    WriteReversedHash(data, hash);
    return SendZmqMessage(MSG_HASHTX, data, sizeof(data));
}

bool CZMQPublishRawBlockNotifier::NotifyBlock(const CBlockIndex* pindex)
{
    LogPrint(BCLog::ZMQ, "zmq: Publish rawblock %s to %s\n", pindex->GetBlockHash().GetHex(), address);

    CBlock block;
    {
        // Held over the read so that pruning cannot remove the file
        // between finding the block and reading it.
        LOCK(cs_main);
        if (!ReadBlockFromDisk(block, pindex, Params().GetConsensus())) {
            zmqError("Can't read block from disk");
            return false;
        }
    }
    // Runs after cs_main is released, which is possible because the block is now a local copy.
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION | RPCSerializationFlags());
    ss << block;
    return SendZmqMessage(MSG_RAWBLOCK, ss.data(), ss.size());
}

// Works from the transaction in memory, so unlike the raw block publisher it needs neither cs_main
// nor a disk read.
bool CZMQPublishRawTransactionNotifier::NotifyTransaction(const CTransaction& tx)
{
    LogPrint(BCLog::ZMQ, "zmq: Publish rawtx %s to %s\n", tx.GetHash().GetHex(), address);
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION | RPCSerializationFlags());
    ss << tx;
    return SendZmqMessage(MSG_RAWTX, ss.data(), ss.size());
}

bool CZMQPublishSequenceNotifier::NotifyBlockConnect(const CBlockIndex* pindex)
{
    const uint256 hash = pindex->GetBlockHash();
    LogPrint(BCLog::ZMQ, "zmq: Publish sequence block connect %s to %s\n", hash.GetHex(), address);
    // Block events carry no pool sequence, which leaves the body at 33 bytes.
    return SendSequenceMsg(*this, hash, 'C');
}

bool CZMQPublishSequenceNotifier::NotifyBlockDisconnect(const CBlockIndex* pindex)
{
    const uint256 hash = pindex->GetBlockHash();
    LogPrint(BCLog::ZMQ, "zmq: Publish sequence block disconnect %s to %s\n", hash.GetHex(), address);
    return SendSequenceMsg(*this, hash, 'D');
}

bool CZMQPublishSequenceNotifier::NotifyTransactionAcceptance(const CTransaction& tx, uint64_t mempool_sequence)
{
    const uint256& hash = tx.GetHash();
    LogPrint(BCLog::ZMQ, "zmq: Publish hashtx mempool acceptance %s to %s\n", hash.GetHex(), address);
    // The pool sequence is part of the body and unrelated to nSequence, which SendZmqMessage adds
    // as a frame of its own.
    return SendSequenceMsg(*this, hash, 'A', mempool_sequence);
}

bool CZMQPublishSequenceNotifier::NotifyTransactionRemoval(const CTransaction& tx, uint64_t mempool_sequence)
{
    const uint256& hash = tx.GetHash();
    LogPrint(BCLog::ZMQ, "zmq: Publish hashtx mempool removal %s to %s\n", hash.GetHex(), address);
    return SendSequenceMsg(*this, hash, 'R', mempool_sequence);
}
