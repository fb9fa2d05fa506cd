// Helpers of the fuzz targets that talk to a peer manager as a connected
// peer would: handing it one message, reading what it sent back, and
// building a "version" payload.
#ifndef QRV_TEST_FUZZ_FUZZ_PEER_UTIL_H_
#define QRV_TEST_FUZZ_FUZZ_PEER_UTIL_H_

#include <net.h>
#include <net_processing.h>
#include <protocol.h>
#include <streams.h>
#include <sync.h>
#include <test/util/version_payload.h>
#include <util/time.h>
#include <validation.h>
#include <version.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_peer {

// A message the peer manager sent to a peer.
struct SentMessage {
    std::string type;
    std::vector<uint8_t> payload;
};

// Hands `payload` to `peerman` as a message `type` from `peer`, then runs
// its message loop and send step for that peer. What the node sent the peer
// (nothing goes out: the peer has no socket) is appended to `sent` when it
// is given, else dropped.
inline void DeliverMessage(PeerManager& peerman, CNode& peer, const std::string& type,
                           const std::vector<uint8_t>& payload, std::atomic<bool>& interrupt,
                           std::vector<SentMessage>* sent = nullptr)
{
    CNetMessage msg(CDataStream(payload, SER_NETWORK, INIT_PROTO_VERSION));
    msg.m_command = type;
    msg.m_message_size = payload.size();
    msg.m_raw_message_size = payload.size() + CMessageHeader::HEADER_SIZE;
    msg.m_time = GetTime<std::chrono::microseconds>();
    {
        LOCK(peer.cs_vProcessMsg);
        peer.nProcessQueueSize += msg.m_memory_usage;
        peer.vProcessMsg.push_back(std::move(msg));
    }
    for (int i = 0; i < 16 && peerman.ProcessMessages(&peer, interrupt); i++) {
    }
    {
        LOCK(peer.cs_sendProcessing);
        peerman.SendMessages(&peer);
    }
    // The send queue holds each message as its header, then its payload
    // unless it is empty. Emptied, since a full send buffer would stop the
    // loop.
    LOCK(peer.cs_vSend);
    for (auto it = peer.vSendMsg.begin(); sent != nullptr && it != peer.vSendMsg.end();) {
        CMessageHeader header;
        CDataStream(*it++, SER_NETWORK, INIT_PROTO_VERSION) >> header;
        SentMessage message{header.GetCommand(), {}};
        if (header.nMessageSize > 0 && it != peer.vSendMsg.end()) message.payload = *it++;
        sent->push_back(std::move(message));
    }
    peer.vSendMsg.clear();
    peer.nSendSize = 0;
    peer.nSendOffset = 0;
    peer.fPauseSend = false;
}

// A "version" message's payload: the given protocol version, services and
// relay flag, the active chain's height as the start height.
inline std::vector<uint8_t> VersionPayload(int version, ServiceFlags services, bool relay)
{
    return test::VersionPayload(version, services, GetTime(), 0x1234, ::ChainActive().Height(), relay, "/fuzz/");
}

}  // namespace fuzz_peer

#endif  // QRV_TEST_FUZZ_FUZZ_PEER_UTIL_H_
