/*
 * Defines the peer-to-peer message names and the out-of-line parts of message headers, service
 * flags and inventory items. The names live once as strings, which the list of all types and the
 * inventory texts reuse. The one piece of state that changes is an atomic flag:
 * SetServiceFlagsIBDCache writes it and GetDesirableServiceFlags reads it on each call, so the
 * services demanded of a peer can change while the node runs.
 */
#include <protocol.h>

#include <primitives/transaction.h>
#include <tinyformat.h>
#include <util/string.h>

#include <atomic>
#include <cassert>
#include <cstring>
#include <stdexcept>

namespace NetMsgType {
const char* VERSION = "version";
const char* VERACK = "verack";
const char* ADDR = "addr";
const char* ADDRV2 = "addrv2";
const char* SENDADDRV2 = "sendaddrv2";
const char* INV = "inv";
const char* GETDATA = "getdata";
const char* MERKLEBLOCK = "merkleblock";
const char* GETBLOCKS = "getblocks";
const char* GETHEADERS = "getheaders";
const char* TX = "tx";
const char* HEADERS = "headers";
const char* BLOCK = "block";
const char* GETADDR = "getaddr";
const char* MEMPOOL = "mempool";
const char* PING = "ping";
const char* PONG = "pong";
const char* NOTFOUND = "notfound";
const char* FILTERLOAD = "filterload";
const char* FILTERADD = "filteradd";
const char* FILTERCLEAR = "filterclear";
const char* SENDHEADERS = "sendheaders";
const char* FEEFILTER = "feefilter";
const char* SENDCMPCT = "sendcmpct";
const char* CMPCTBLOCK = "cmpctblock";
const char* GETBLOCKTXN = "getblocktxn";
const char* BLOCKTXN = "blocktxn";
const char* GETCFILTERS = "getcfilters";
const char* CFILTER = "cfilter";
const char* GETCFHEADERS = "getcfheaders";
const char* CFHEADERS = "cfheaders";
const char* GETCFCHECKPT = "getcfcheckpt";
const char* CFCHECKPT = "cfcheckpt";
const char* WTXIDRELAY = "wtxidrelay";
}  // namespace NetMsgType

namespace {

// Copies of the names above, kept in step by hand: a name added there appears in
// getAllNetMessageTypes only if it is added here too.
const std::vector<std::string> g_all_net_message_types{
    NetMsgType::VERSION,      NetMsgType::VERACK,      NetMsgType::ADDR,         NetMsgType::ADDRV2,
    NetMsgType::SENDADDRV2,   NetMsgType::INV,         NetMsgType::GETDATA,      NetMsgType::MERKLEBLOCK,
    NetMsgType::GETBLOCKS,    NetMsgType::GETHEADERS,  NetMsgType::TX,           NetMsgType::HEADERS,
    NetMsgType::BLOCK,        NetMsgType::GETADDR,     NetMsgType::MEMPOOL,      NetMsgType::PING,
    NetMsgType::PONG,         NetMsgType::NOTFOUND,    NetMsgType::FILTERLOAD,   NetMsgType::FILTERADD,
    NetMsgType::FILTERCLEAR,  NetMsgType::SENDHEADERS, NetMsgType::FEEFILTER,    NetMsgType::SENDCMPCT,
    NetMsgType::CMPCTBLOCK,   NetMsgType::GETBLOCKTXN, NetMsgType::BLOCKTXN,     NetMsgType::GETCFILTERS,
    NetMsgType::CFILTER,      NetMsgType::GETCFHEADERS, NetMsgType::CFHEADERS,   NetMsgType::GETCFCHECKPT,
    NetMsgType::CFCHECKPT,    NetMsgType::WTXIDRELAY,
};

// Starts false, so NODE_NETWORK is demanded of every peer until SetServiceFlagsIBDCache(true) is
// called.
std::atomic<bool> g_initial_block_download_completed{false};

// Requires bit < 64, which the loop in serviceFlagsToStr guarantees; a larger shift is undefined.
// Bit 3 gives "WITNESS", bit 5 gives "UNKNOWN[2^5]".
std::string serviceFlagToStr(size_t bit)
{
    switch (static_cast<ServiceFlags>(uint64_t{1} << bit)) {
    case NODE_NONE: break;  // not a single bit
    case NODE_NETWORK: return "NETWORK";
    case NODE_GETUTXO: return "GETUTXO";
    case NODE_BLOOM: return "BLOOM";
    case NODE_WITNESS: return "WITNESS";
    case NODE_COMPACT_FILTERS: return "COMPACT_FILTERS";
    case NODE_NETWORK_LIMITED: return "NETWORK_LIMITED";
    case NODE_ZODE: return "ZODE";
    }
    return "UNKNOWN[2^" + ::ToString(bit) + "]";
}

}  // namespace

CMessageHeader::CMessageHeader(const MessageStartChars& pchMessageStartIn, const char* pszCommand,
                               unsigned int nMessageSizeIn)
{
    std::memcpy(pchMessageStart, pchMessageStartIn, MESSAGE_START_SIZE);
    size_t i = 0;
    for (; i < COMMAND_SIZE && pszCommand[i] != 0; ++i) pchCommand[i] = pszCommand[i];
    // A 12-character name such as "getcfheaders" leaves i at 12, so this reads its terminator, and
    // pchCommand then holds no NUL at all.
    assert(pszCommand[i] == 0);  // no more than COMMAND_SIZE characters
    for (; i < COMMAND_SIZE; ++i) pchCommand[i] = 0;
    nMessageSize = nMessageSizeIn;
}

std::string CMessageHeader::GetCommand() const
{
    // The length is bounded because a full 12-byte command has no terminator.
    return std::string(pchCommand, pchCommand + strnlen(pchCommand, COMMAND_SIZE));
}

bool CMessageHeader::IsCommandValid() const
{
    const char* p = pchCommand;
    const char* const end = pchCommand + COMMAND_SIZE;
    for (; p < end && *p != 0; ++p) {
        // Bytes from 0x80 up fail either way: they are negative where char is signed and above
        // 0x7E where it is not.
        if (*p < ' ' || *p > 0x7E) return false;
    }
    // Only NUL padding may follow the first NUL.
    for (; p < end; ++p) {
        // Rejects "tx", a NUL and then "x", which GetCommand would report as plain "tx".
        if (*p != 0) return false;
    }
    return true;
}

ServiceFlags GetDesirableServiceFlags(ServiceFlags services)
{
    // Both conditions must hold; a peer that doesn't offer limited serving still needs
    // NODE_NETWORK after the initial download.
    if ((services & NODE_NETWORK_LIMITED) && g_initial_block_download_completed) {
        return ServiceFlags(NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_ZODE);
    }
    return ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_ZODE);
}

void SetServiceFlagsIBDCache(bool state)
{
    g_initial_block_download_completed = state;
}

std::vector<std::string> serviceFlagsToStr(uint64_t flags)
{
    std::vector<std::string> str_flags;
    // Walks all 64 bits from the lowest: flags 9 (1 + 8) gives "NETWORK", "WITNESS".
    for (size_t i = 0; i < sizeof(flags) * 8; ++i) {
        if (flags & (uint64_t{1} << i)) str_flags.emplace_back(serviceFlagToStr(i));
    }
    return str_flags;
}

const std::vector<std::string>& getAllNetMessageTypes()
{
    return g_all_net_message_types;
}

// Type 0 is UNDEFINED, so GetCommand throws for a default item and ToGenTxid asserts.
CInv::CInv() : type(0), hash() {}

CInv::CInv(uint32_t typeIn, const uint256& hashIn) : type(typeIn), hash(hashIn) {}

bool operator<(const CInv& a, const CInv& b)
{
    return a.type < b.type || (a.type == b.type && a.hash < b.hash);
}

std::string CInv::GetCommand() const
{
    std::string cmd;
    if (type & MSG_ZODE_FLAG) cmd.append("zode-");
    if (type & MSG_WITNESS_FLAG) cmd.append("witness-");
    // The mask 0x1fffffff clears the top three bits, so only the base code is matched.
    // MSG_ZODE_BLOCK, 0x60000002, leaves 2 and yields "zode-witness-block".
    const uint32_t masked = type & MSG_TYPE_MASK;
    switch (masked) {
    case MSG_TX: return cmd.append(NetMsgType::TX);
    case MSG_WTX: return cmd.append("wtx");
    case MSG_BLOCK: return cmd.append(NetMsgType::BLOCK);
    case MSG_FILTERED_BLOCK: return cmd.append(NetMsgType::MERKLEBLOCK);
    case MSG_CMPCT_BLOCK: return cmd.append(NetMsgType::CMPCTBLOCK);
    default:
        // Reports the whole type, flags included; ToString catches this and falls back to hex.
        throw std::out_of_range(strprintf("CInv::GetCommand(): type=%d unknown type", type));
    }
}

std::string CInv::ToString() const
{
    try {
        return strprintf("%s %s", GetCommand(), hash.ToString());
    } catch (const std::out_of_range&) {
        return strprintf("0x%08x %s", type, hash.ToString());
    }
}

GenTxid ToGenTxid(const CInv& inv)
{
    assert(inv.IsGenTxMsg());
    // Only the exact MSG_WTX code marks a witness id; MSG_WITNESS_TX carries a transaction id
    // despite its witness flag.
    return GenTxid(inv.IsMsgWtx(), inv.hash);
}
