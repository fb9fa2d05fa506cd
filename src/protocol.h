// The fixed vocabulary of the peer-to-peer wire protocol: the 24-byte header
// that frames every message, the message type names, inventory items with
// their type codes and flags, the service bits a node announces, and which
// services an outbound peer must offer.
//
// Thread safety: everything here is immutable after process start except the
// initial-download flag behind GetDesirableServiceFlags, which is one atomic
// boolean (readers may see a change late; that only selects which set of
// desirable services applies).
#ifndef QRV_PROTOCOL_H_
#define QRV_PROTOCOL_H_

#include <serialize.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

class GenTxid;

/** The header of a peer message, 24 bytes on the wire:
 *
 *    offset  size  field
 *         0     4  message start (the chain's magic bytes)
 *         4    12  command: ASCII, padded with NUL bytes
 *        16     4  payload size, little-endian
 *        20     4  first 4 bytes of the payload's double SHA-256
 *
 * The transport fills in and checks the size and the checksum. */
class CMessageHeader
{
public:
    static constexpr size_t MESSAGE_START_SIZE = 4;
    static constexpr size_t COMMAND_SIZE = 12;
    static constexpr size_t MESSAGE_SIZE_SIZE = 4;
    static constexpr size_t CHECKSUM_SIZE = 4;
    static constexpr size_t MESSAGE_SIZE_OFFSET = MESSAGE_START_SIZE + COMMAND_SIZE;
    static constexpr size_t CHECKSUM_OFFSET = MESSAGE_SIZE_OFFSET + MESSAGE_SIZE_SIZE;
    static constexpr size_t HEADER_SIZE = MESSAGE_START_SIZE + COMMAND_SIZE + MESSAGE_SIZE_SIZE + CHECKSUM_SIZE;
    typedef unsigned char MessageStartChars[MESSAGE_START_SIZE];

    /** All zero, with the size set to its largest value: a header not yet read. */
    CMessageHeader() = default;

    /** The message start, `pszCommand` NUL-padded to 12 bytes, the size and a
     *  zero checksum. REQUIRES: pszCommand holds at most 12 characters. */
    CMessageHeader(const MessageStartChars& pchMessageStartIn, const char* pszCommand, unsigned int nMessageSizeIn);

    /** The command up to its first NUL byte (at most 12 bytes). */
    std::string GetCommand() const;

    /** Whether the command is printable ASCII (0x20 to 0x7E) up to its first
     *  NUL and NUL from there to the end. An empty command is valid. */
    bool IsCommandValid() const;

    SERIALIZE_METHODS(CMessageHeader, obj)
    {
        READWRITE(obj.pchMessageStart, obj.pchCommand, obj.nMessageSize, obj.pchChecksum);
    }

    char pchMessageStart[MESSAGE_START_SIZE]{};
    char pchCommand[COMMAND_SIZE]{};
    uint32_t nMessageSize{std::numeric_limits<uint32_t>::max()};
    uint8_t pchChecksum[CHECKSUM_SIZE]{};
};

/** The message type names. getAllNetMessageTypes lists them in this order. */
namespace NetMsgType {
extern const char* VERSION;
extern const char* VERACK;
extern const char* ADDR;
extern const char* ADDRV2;
extern const char* SENDADDRV2;
extern const char* INV;
extern const char* GETDATA;
extern const char* MERKLEBLOCK;
extern const char* GETBLOCKS;
extern const char* GETHEADERS;
extern const char* TX;
extern const char* HEADERS;
extern const char* BLOCK;
extern const char* GETADDR;
extern const char* MEMPOOL;
extern const char* PING;
extern const char* PONG;
extern const char* NOTFOUND;
extern const char* FILTERLOAD;
extern const char* FILTERADD;
extern const char* FILTERCLEAR;
extern const char* SENDHEADERS;
extern const char* FEEFILTER;
extern const char* SENDCMPCT;
extern const char* CMPCTBLOCK;
extern const char* GETBLOCKTXN;
extern const char* BLOCKTXN;
extern const char* GETCFILTERS;
extern const char* CFILTER;
extern const char* GETCFHEADERS;
extern const char* CFHEADERS;
extern const char* GETCFCHECKPT;
extern const char* CFCHECKPT;
extern const char* WTXIDRELAY;
}  // namespace NetMsgType

/** Every message type name, in the order above. */
const std::vector<std::string>& getAllNetMessageTypes();

/** The services a node offers, one bit each. */
enum ServiceFlags : uint64_t {
    NODE_NONE = 0,
    /** Serves the whole chain. */
    NODE_NETWORK = (1 << 0),
    /** Answers "getutxos" (never set by this node). */
    NODE_GETUTXO = (1 << 1),
    /** Serves bloom-filtered data (BIP37). */
    NODE_BLOOM = (1 << 2),
    /** Serves blocks and transactions with witness data. */
    NODE_WITNESS = (1 << 3),
    /** Serves compact block filters (BIP157). */
    NODE_COMPACT_FILTERS = (1 << 6),
    /** Serves at least the last 288 blocks (BIP159). */
    NODE_NETWORK_LIMITED = (1 << 10),
    /** Serves extension-block data. */
    NODE_ZODE = (1 << 24),
};

/** One printed name per set bit, lowest bit first; bits without a name print
 *  as "UNKNOWN[2^n]". */
std::vector<std::string> serviceFlagsToStr(uint64_t flags);

/** The services an outbound peer offering `services` must have: limited
 *  serving (NODE_NETWORK_LIMITED) is enough once the node has left the
 *  initial block download and the peer offers it; otherwise NODE_NETWORK.
 *  Witness and extension-block service are always required. */
ServiceFlags GetDesirableServiceFlags(ServiceFlags services);

/** Records whether the node has left the initial block download; called on
 *  every chain-tip update. */
void SetServiceFlagsIBDCache(bool status);

/** Whether `services` holds every desirable service for itself. */
inline bool HasAllDesirableServiceFlags(ServiceFlags services)
{
    return !(GetDesirableServiceFlags(services) & (~services));
}

/** Whether a peer with `services` is likely to know many addresses. */
inline bool MayHaveUsefulAddressDB(ServiceFlags services)
{
    return (services & NODE_NETWORK) || (services & NODE_NETWORK_LIMITED);
}

/** Flags of an inventory type. */
const uint32_t MSG_WITNESS_FLAG = 1 << 30;
const uint32_t MSG_ZODE_FLAG = 1 << 29;
const uint32_t MSG_TYPE_MASK = 0xffffffff >> 3;

/** Inventory type codes, with the combinations of flags that are used. */
enum GetDataMsg : uint32_t {
    UNDEFINED = 0,
    MSG_TX = 1,
    MSG_BLOCK = 2,
    MSG_WTX = 5,
    /** A block as a "merkleblock" (BIP37). */
    MSG_FILTERED_BLOCK = 3,
    /** A block as a "cmpctblock" (BIP152). */
    MSG_CMPCT_BLOCK = 4,
    MSG_WITNESS_BLOCK = MSG_BLOCK | MSG_WITNESS_FLAG,
    MSG_WITNESS_TX = MSG_TX | MSG_WITNESS_FLAG,
    MSG_ZODE_BLOCK = MSG_BLOCK | MSG_WITNESS_FLAG | MSG_ZODE_FLAG,
    MSG_ZODE_TX = MSG_TX | MSG_WITNESS_FLAG | MSG_ZODE_FLAG,
};

/** An inventory item: a type code and a hash, 36 bytes on the wire. */
class CInv
{
public:
    CInv();
    CInv(uint32_t typeIn, const uint256& hashIn);

    SERIALIZE_METHODS(CInv, obj) { READWRITE(obj.type, obj.hash); }

    /** By type, then by the hash bytes in stored order. */
    friend bool operator<(const CInv& a, const CInv& b);

    /** The type as text: "zode-", then "witness-", then the base name.
     *  Throws std::out_of_range for an unknown base type. */
    std::string GetCommand() const;
    /** The command text and the hash; "0x%08x" of the type in place of the
     *  command text for an unknown type. Never throws. */
    std::string ToString() const;

    // Exact type tests.
    bool IsMsgTx() const { return type == MSG_TX; }
    bool IsMsgBlk() const { return type == MSG_BLOCK; }
    bool IsMsgWtx() const { return type == MSG_WTX; }
    bool IsMsgFilteredBlk() const { return type == MSG_FILTERED_BLOCK; }
    bool IsMsgCmpctBlk() const { return type == MSG_CMPCT_BLOCK; }
    bool IsMsgWitnessBlk() const { return type == MSG_WITNESS_BLOCK; }
    bool IsMsgZODEBlk() const { return type == MSG_ZODE_BLOCK; }

    /** Whether the item names a transaction in any of its forms. */
    bool IsGenTxMsg() const
    {
        return type == MSG_TX || type == MSG_WTX || type == MSG_WITNESS_TX || type == MSG_ZODE_TX;
    }
    /** Whether the item names a block in any of its forms. */
    bool IsGenBlkMsg() const
    {
        return type == MSG_BLOCK || type == MSG_FILTERED_BLOCK || type == MSG_CMPCT_BLOCK ||
               type == MSG_WITNESS_BLOCK || type == MSG_ZODE_BLOCK;
    }

    uint32_t type;
    uint256 hash;
};

/** The transaction handle of a transaction item: a witness id for MSG_WTX, a
 *  transaction id for every other form. REQUIRES: inv.IsGenTxMsg(). */
GenTxid ToGenTxid(const CInv& inv);

#endif  // QRV_PROTOCOL_H_
