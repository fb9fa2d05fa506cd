// Fuzz target: the version-1 transport. The input is the byte stream of a
// peer, before or after its handshake (the first byte decides), read by two
// deserializers: one given everything left at each call, one given pieces
// whose sizes are drawn from the input too. Both must yield the same
// messages, drops and framing errors, every Read must consume no more than it
// was given, and a taken message must agree with its header and with the
// size limit of its type (4,000,000 bytes for every type before the
// handshake). Every unfinished message gives back its memory budget.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparams.h>
#include <chainparamsbase.h>
#include <net.h>
#include <test/fuzz/fuzz_net_util.h>
#include <version.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What a deserializer made of a stream: each message (command and payload),
// each drop (its raw size) and each framing error, in order.
std::vector<std::string> Read(const std::vector<uint8_t>& stream, bool handshake, FuzzedDataProvider* splits)
{
    V1TransportDeserializer d(Params(), 0, SER_NETWORK, INIT_PROTO_VERSION);
    d.SetHandshakeComplete(handshake);
    std::vector<std::string> events;
    size_t pos = 0;
    size_t msg_start = 0;  // where the message being read began
    while (pos < stream.size()) {
        const size_t left = stream.size() - pos;
        const size_t chunk = splits ? splits->ConsumeIntegralInRange<size_t>(1, left) : left;
        const int r = d.Read(reinterpret_cast<const char*>(stream.data() + pos), chunk);
        if (r < 0) {
            events.push_back("error");
            // Reading goes on one byte after the refused header, as a new
            // stream: both readers then agree on where.
            pos = msg_start + 1;
            msg_start = pos;
            continue;
        }
        if (static_cast<size_t>(r) > chunk) std::abort();
        pos += r;
        if (d.Complete()) {
            msg_start = pos;
            uint32_t err_size = 0;
            std::optional<CNetMessage> msg = d.GetMessage(std::chrono::microseconds{0}, err_size);
            if (msg) {
                if (msg->m_raw_message_size != msg->m_message_size + CMessageHeader::HEADER_SIZE) std::abort();
                if (msg->m_recv.size() != msg->m_message_size) std::abort();
                if (msg->m_message_size > V1TransportDeserializer::MaxPayloadSize(msg->m_command)) std::abort();
                if (!handshake && msg->m_message_size > MAX_PROTOCOL_MESSAGE_LENGTH) std::abort();
                events.push_back(msg->m_command + ":" + msg->m_recv.str());
            } else {
                events.push_back("drop:" + std::to_string(err_size));
            }
        }
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_net::SilenceLog();
    SelectParams(CBaseChainParams::REGTEST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool handshake = provider.ConsumeBool();
    const size_t stream_size = provider.ConsumeIntegralInRange<size_t>(0, provider.remaining_bytes());
    const std::vector<uint8_t> stream = provider.ConsumeBytes<uint8_t>(stream_size);
    // Splits come from what is left of the input; once it runs out every
    // piece is one byte.
    if (Read(stream, handshake, nullptr) != Read(stream, handshake, &provider)) std::abort();
    if (g_recv_buffer_budget.Used() != 0) std::abort();
    return 0;
}
