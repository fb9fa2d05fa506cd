// Fuzz target: one peer's messages through the peer manager. Every input
// makes a peer of a chosen kind and services, completes the handshake, then
// delivers messages whose type and payload come from the input (any known
// type, or a made-up one), each followed by the message loop and the send
// step, with mock time moving between them. Nothing may crash, and no
// message may leave the peer manager's tables inconsistent for the next peer.
//
// The chain (a regtest chain in a temporary directory) lives for the whole
// run; the connection manager and the peer manager are fresh per input.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <banman.h>
#include <chainparams.h>
#include <key.h>
#include <net.h>
#include <net_processing.h>
#include <netbase.h>
#include <protocol.h>
#include <scheduler.h>
#include <streams.h>
#include <test/fuzz/fuzz_net_util.h>
#include <test/fuzz/fuzz_peer_util.h>
#include <test/util/chain_fixture.h>
#include <txorphanage.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>
#include <version.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzz_peer::DeliverMessage;
using fuzz_peer::VersionPayload;

constexpr ServiceFlags NODE_SERVICES = ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_ZODE);
constexpr int64_t START_TIME = 1700000000;

test::ChainFixture* g_chain = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_net::SilenceLog();
    ECC_Start();
    static ECCVerifyHandle verify_handle;
    SetMockTime(START_TIME);
    static test::ChainFixture chain;
    chain.MineBlocks(1);  // out of the initial block download
    g_chain = &chain;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    SetMockTime(START_TIME);

    BanMan banman(g_chain->DataDir() / "banlist.dat", nullptr, DEFAULT_MISBEHAVING_BANTIME);
    // Stopped and freed before the peer manager, whose FinalizeNode it calls.
    auto connman_owner = std::make_unique<CConnman>(0x1337, 0x1338);
    CConnman& connman = *connman_owner;
    CScheduler scheduler;
    PeerManager peerman(Params(), connman, &banman, scheduler, g_chain->Chainman(), g_chain->Mempool());
    RegisterValidationInterface(&peerman);
    CConnman::Options options;
    options.nLocalServices = NODE_SERVICES;
    options.nMaxConnections = 125;
    options.m_msgproc = &peerman;
    options.m_banman = &banman;
    options.m_use_addrman_outgoing = false;
    connman.Init(options);

    static const ConnectionType TYPES[] = {ConnectionType::INBOUND, ConnectionType::OUTBOUND_FULL_RELAY,
                                           ConnectionType::MANUAL, ConnectionType::FEELER,
                                           ConnectionType::BLOCK_RELAY, ConnectionType::ADDR_FETCH};
    const ConnectionType type = provider.PickValueInArray(TYPES);
    const ServiceFlags services = ServiceFlags(provider.ConsumeIntegral<uint64_t>());
    const int version = provider.ConsumeIntegralInRange<int>(MIN_PEER_PROTO_VERSION, PROTOCOL_VERSION);
    static NodeId next_id = 1;
    CNode* peer = new CNode(next_id++, NODE_SERVICES, ::ChainActive().Height(), INVALID_SOCKET,
                            CAddress(LookupNumeric("8.1.2.3", 18884), NODE_NONE), /*nKeyedNetGroupIn=*/0,
                            /*nLocalHostNonceIn=*/0xabcd, CAddress(), "", type);
    peer->m_permissionFlags = provider.ConsumeBool() ? PF_NOBAN : PF_NONE;
    connman.TEST_AddNode(peer);

    std::atomic<bool> interrupt{false};
    DeliverMessage(peerman, *peer, NetMsgType::VERSION, VersionPayload(version, services, provider.ConsumeBool()),
                   interrupt);
    if (provider.ConsumeBool()) DeliverMessage(peerman, *peer, NetMsgType::WTXIDRELAY, {}, interrupt);
    DeliverMessage(peerman, *peer, NetMsgType::VERACK, {}, interrupt);

    const std::vector<std::string>& all_types = getAllNetMessageTypes();
    for (int i = 0; i < 64 && provider.remaining_bytes() > 0 && !peer->fDisconnect; i++) {
        const std::string msg_type = provider.ConsumeBool()
                                         ? all_types[provider.ConsumeIntegralInRange<size_t>(0, all_types.size() - 1)]
                                         : provider.ConsumeRandomLengthString(CMessageHeader::COMMAND_SIZE);
        const std::vector<uint8_t> payload = provider.ConsumeBytes<uint8_t>(
            provider.ConsumeIntegralInRange<size_t>(0, std::min<size_t>(provider.remaining_bytes(), 100000)));
        DeliverMessage(peerman, *peer, msg_type, payload, interrupt);
        SetMockTime(GetTime() + provider.ConsumeIntegralInRange<int64_t>(0, 1200));
    }

    UnregisterValidationInterface(&peerman);
    SyncWithValidationInterfaceQueue();
    connman.Stop();  // frees the peer through FinalizeNode
    connman_owner.reset();
    {
        LOCK(g_cs_orphans);
        ClearOrphans();
    }
    return 0;
}
