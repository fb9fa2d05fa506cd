// The wire vocabulary: message headers, message type names, service flags
// and the desirable services, inventory items and their text.

#include <chainparams.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <protocol.h>
#include <streams.h>
#include <test/net/net_test_util.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <version.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace net_test;

namespace {

// Copies a full COMMAND_SIZE bytes whatever the vector's length, so `command` must hold at least
// that many; Padded() gives exactly that. Taking raw bytes instead of a C string lets a test place
// bytes after the first NUL.
CMessageHeader HeaderWithCommand(const std::vector<unsigned char>& command)
{
    CMessageHeader header;
    std::memcpy(header.pchCommand, command.data(), CMessageHeader::COMMAND_SIZE);
    return header;
}

// resize() pads or cuts to twelve bytes: "ping" becomes four letters and eight NULs, a
// twelve-letter name gets no NUL, and a longer text would be cut silently.
std::vector<unsigned char> Padded(std::string text)
{
    text.resize(CMessageHeader::COMMAND_SIZE, '\0');
    return {text.begin(), text.end()};
}

// A hash whose stored bytes are 00 01 ... 1f.
uint256 CountingHash()
{
    uint256 hash;
    for (int i = 0; i < 32; ++i) *(hash.begin() + i) = static_cast<unsigned char>(i);
    return hash;
}

}  // namespace

// Pins both directions of the header encoding against literal hex, so a mistake made alike in
// writing and reading cannot cancel out.
TEST(MessageHeader, RegtestVerack)
{
    ArgsManager args;
    const auto regtest = CreateChainParams(args, "regtest");
    CMessageHeader header(regtest->MessageStart(), NetMsgType::VERACK, 0);
    // The transport fills the checksum: the first four bytes of the double
    // SHA-256 of the empty payload, 5d f6 e0 e2 (python3 hashlib).
    const uint256 empty_hash = Hash(Span<const unsigned char>());
    std::memcpy(header.pchChecksum, empty_hash.begin(), CMessageHeader::CHECKSUM_SIZE);

    // The literals follow the field order: four bytes of message start, "verack" with six NULs,
    // the payload length and the checksum.
    EXPECT_EQ(SerializedHex(header, SER_NETWORK, PROTOCOL_VERSION),
              "c197b381" "76657261636b000000000000" "00000000" "5df6e0e2");
    EXPECT_EQ(header.GetCommand(), "verack");
    EXPECT_TRUE(header.IsCommandValid());

    CDataStream s(ParseHex("c197b381" "76657261636b000000000000" "00000000" "5df6e0e2"), SER_NETWORK,
                  PROTOCOL_VERSION);
    CMessageHeader back;
    s >> back;
    EXPECT_EQ(back.nMessageSize, 0u);
    EXPECT_EQ(back.GetCommand(), "verack");
    EXPECT_EQ(std::memcmp(back.pchMessageStart, regtest->MessageStart(), 4), 0);
    EXPECT_EQ(CMessageHeader::HEADER_SIZE, 24u);
    // The checksum comes last: 4 bytes of start, 12 of command and 4 of length put it at offset
    // 20, and its own 4 bytes make 24.
    EXPECT_EQ(CMessageHeader::CHECKSUM_OFFSET, 20u);
}

TEST(MessageHeader, DefaultMarksAHeaderNotYetRead)
{
    const CMessageHeader header;
    // An all-ones length cannot be mistaken for an empty payload, whose length is 0 as in the
    // verack above.
    EXPECT_EQ(header.nMessageSize, 0xFFFFFFFFu);
    EXPECT_EQ(header.GetCommand(), "");
    // The 32 hex zeros are 16 bytes, the four of the message start and the twelve of the command.
    EXPECT_EQ(SerializedHex(header, SER_NETWORK, PROTOCOL_VERSION), std::string(32, '0') + "ffffffff" + "00000000");
}

// Each bad case starts from a valid "ping" and changes one byte, so a rejection can only come from
// that byte.
TEST(MessageHeader, CommandValidity)
{
    struct Case {
        std::vector<unsigned char> command;
        bool valid;
        const char* what;
    };
    std::vector<unsigned char> letter_after_nul = Padded("ping");
    // "ping" fills indexes 0 to 3 and the first NUL is at 4, so index 6 breaks the rule that only
    // NULs may follow a NUL.
    letter_after_nul[6] = 'x';
    std::vector<unsigned char> del = Padded("ping");
    // One above '~' (0x7E), the last printable character; 0x1F below is one under the space.
    del[1] = 0x7F;
    std::vector<unsigned char> unit_separator = Padded("ping");
    unit_separator[0] = 0x1F;
    std::vector<unsigned char> high_byte = Padded("ping");
    // Where char is signed this byte is negative, so the case also covers range checks made on
    // plain char.
    high_byte[2] = 0x80;
    const Case cases[] = {
        {Padded("verack"), true, "padded name"},
        {Padded("getcfcheckpt"), true, "twelve letters, no NUL"},
        {Padded(""), true, "twelve NUL bytes"},
        {Padded(" ~"), true, "the printable limits"},
        {letter_after_nul, false, "a letter after the first NUL"},
        {del, false, "byte 0x7F"},
        {unit_separator, false, "byte 0x1F"},
        {high_byte, false, "byte 0x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HeaderWithCommand(c.command).IsCommandValid(), c.valid) << c.what;
    }
    // A twelve-letter name fills the field without a terminator, so GetCommand() has to stop at
    // the field's end and not at a NUL.
    EXPECT_EQ(HeaderWithCommand(Padded("getcfcheckpt")).GetCommand(), "getcfcheckpt");
    EXPECT_EQ(HeaderWithCommand(Padded("")).GetCommand(), "");
}

TEST(MessageTypes, AllNamesInOrder)
{
    const std::vector<std::string>& all = getAllNetMessageTypes();
    // The exact size and the spot checks at both ends and index 4 fix the list's order; adding or
    // moving a message type means updating them.
    ASSERT_EQ(all.size(), 34u);
    EXPECT_EQ(all.front(), "version");
    EXPECT_EQ(all[4], "sendaddrv2");
    EXPECT_EQ(all.back(), "wtxidrelay");
    for (const std::string& name : all) {
        EXPECT_LE(name.size(), CMessageHeader::COMMAND_SIZE) << name;
        // The start bytes and the zero length do not matter here; the constructor only serves to
        // put the name into a padded command field.
        EXPECT_TRUE(CMessageHeader({0, 0, 0, 0}, name.c_str(), 0).IsCommandValid()) << name;
    }
}

TEST(ServiceFlags, Names)
{
    // The expected names run from the lowest set bit to the highest: bits 0, 3, 10 and 24.
    EXPECT_EQ(serviceFlagsToStr(NODE_NETWORK | NODE_WITNESS | NODE_NETWORK_LIMITED | NODE_ZODE),
              (std::vector<std::string>{"NETWORK", "WITNESS", "NETWORK_LIMITED", "ZODE"}));
    EXPECT_EQ(serviceFlagsToStr(NODE_GETUTXO | NODE_BLOOM | NODE_COMPACT_FILTERS),
              (std::vector<std::string>{"GETUTXO", "BLOOM", "COMPACT_FILTERS"}));
    EXPECT_TRUE(serviceFlagsToStr(0).empty());
    // The shift needs a 64-bit operand, since bit 63 does not exist in an int. Bits without a name
    // are reported by position instead of being dropped.
    EXPECT_EQ(serviceFlagsToStr(uint64_t{1} << 63), std::vector<std::string>{"UNKNOWN[2^63]"});
    EXPECT_EQ(serviceFlagsToStr(uint64_t{1} << 5), std::vector<std::string>{"UNKNOWN[2^5]"});
}

TEST(ServiceFlags, DesirableServices)
{
    const ServiceFlags full = ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_ZODE);
    const ServiceFlags limited_set = ServiceFlags(NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_ZODE);
    const ServiceFlags both = ServiceFlags(NODE_NETWORK | NODE_NETWORK_LIMITED);

    // The cache is state shared by the whole process, so the test sets it before relying on it and
    // puts it back to false below for later tests.
    SetServiceFlagsIBDCache(false);
    EXPECT_EQ(GetDesirableServiceFlags(NODE_NETWORK_LIMITED), full);
    EXPECT_EQ(GetDesirableServiceFlags(both), full);
    // 0x1000000 for NODE_ZODE, 8 for NODE_WITNESS and 1 for NODE_NETWORK. The same hex value forms
    // the "x1000009." prefix of the DNS seed queries in the outbound tests, so changing the set
    // changes those names too.
    EXPECT_EQ(GetDesirableServiceFlags(NODE_NONE), 0x1000009u);
    EXPECT_FALSE(HasAllDesirableServiceFlags(limited_set));

    SetServiceFlagsIBDCache(true);
    // With the cache set, a peer that offers NODE_NETWORK_LIMITED is asked for that instead of
    // NODE_NETWORK, even if it offers both. A peer without the limited bit must still have
    // NODE_NETWORK.
    EXPECT_EQ(GetDesirableServiceFlags(NODE_NETWORK_LIMITED), limited_set);
    EXPECT_EQ(GetDesirableServiceFlags(both), limited_set);
    EXPECT_EQ(GetDesirableServiceFlags(NODE_NETWORK), full);
    EXPECT_EQ(limited_set, 0x1000408u);
    EXPECT_TRUE(HasAllDesirableServiceFlags(limited_set));
    SetServiceFlagsIBDCache(false);

    // Witness and extension-block service are always needed.
    EXPECT_TRUE(HasAllDesirableServiceFlags(full));
    EXPECT_FALSE(HasAllDesirableServiceFlags(ServiceFlags(NODE_NETWORK | NODE_WITNESS)));

    // Either network bit is enough; witness and NODE_ZODE without one of them are not.
    EXPECT_TRUE(MayHaveUsefulAddressDB(NODE_NETWORK));
    EXPECT_TRUE(MayHaveUsefulAddressDB(NODE_NETWORK_LIMITED));
    EXPECT_FALSE(MayHaveUsefulAddressDB(ServiceFlags(NODE_WITNESS | NODE_ZODE)));
}

TEST(Inventory, CommandText)
{
    const uint256 hash = CountingHash();
    const std::string display = hash.ToString();
    // Flags turn into prefixes on the base name. MSG_ZODE_TX carries two flags and gives
    // "zode-witness-tx", while MSG_ZODE_FLAG alone on MSG_TX gives "zode-tx".
    const struct {
        uint32_t type;
        const char* command;
    } cases[] = {
        {MSG_TX, "tx"},
        {MSG_BLOCK, "block"},
        {MSG_FILTERED_BLOCK, "merkleblock"},
        {MSG_CMPCT_BLOCK, "cmpctblock"},
        {MSG_WTX, "wtx"},
        {MSG_WITNESS_TX, "witness-tx"},
        {MSG_WITNESS_BLOCK, "witness-block"},
        {MSG_ZODE_TX, "zode-witness-tx"},
        {MSG_ZODE_BLOCK, "zode-witness-block"},
        {MSG_ZODE_FLAG | MSG_TX, "zode-tx"},
        {MSG_WITNESS_FLAG | MSG_WTX, "witness-wtx"},
        {(1u << 31) | MSG_BLOCK, "block"},  // bit 31 is no flag and is masked off
    };
    for (const auto& c : cases) {
        const CInv inv(c.type, hash);
        EXPECT_EQ(inv.GetCommand(), c.command) << c.type;
        EXPECT_EQ(inv.ToString(), std::string(c.command) + " " + display) << c.type;
    }

    // The last value shows that a known flag does not rescue an unknown base type, and that the
    // error text reports the type with its flag still in it.
    for (const uint32_t unknown : {0u, 7u, MSG_ZODE_FLAG | 6u}) {
        const CInv inv(unknown, hash);
        try {
            (void)inv.GetCommand();
            ADD_FAILURE() << unknown;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), tfm::format("CInv::GetCommand(): type=%u unknown type", unknown));
        }
        // ToString() must not let the exception out: for an unknown type it falls back to eight
        // hex digits and the hash.
        EXPECT_EQ(inv.ToString(), tfm::format("0x%08x %s", unknown, display));
    }
    EXPECT_EQ(CInv(7, hash).ToString().substr(0, 11), "0x00000007 ");
}

TEST(Inventory, PredicatesAndHandles)
{
    const uint256 hash = CountingHash();
    EXPECT_TRUE(CInv(MSG_ZODE_TX, hash).IsGenTxMsg());
    // The generic predicates accept the MSG_ZODE_TX and MSG_ZODE_BLOCK combinations but not
    // MSG_ZODE_FLAG on its own over a base type.
    EXPECT_FALSE(CInv(MSG_ZODE_FLAG | MSG_TX, hash).IsGenTxMsg());
    EXPECT_TRUE(CInv(MSG_ZODE_BLOCK, hash).IsGenBlkMsg());
    EXPECT_TRUE(CInv(MSG_ZODE_BLOCK, hash).IsMsgZODEBlk());
    EXPECT_FALSE(CInv(MSG_ZODE_FLAG | MSG_BLOCK, hash).IsGenBlkMsg());
    // IsMsgBlk() does not ignore flags: a witness block is no plain block.
    EXPECT_FALSE(CInv(MSG_WITNESS_BLOCK, hash).IsMsgBlk());
    EXPECT_TRUE(CInv(MSG_WITNESS_BLOCK, hash).IsMsgWitnessBlk());

    // Only MSG_WTX names a witness id.
    EXPECT_TRUE(ToGenTxid(CInv(MSG_WTX, hash)).IsWtxid());
    for (const uint32_t type : {uint32_t{MSG_TX}, uint32_t{MSG_WITNESS_TX}, uint32_t{MSG_ZODE_TX}}) {
        const GenTxid gtxid = ToGenTxid(CInv(type, hash));
        EXPECT_FALSE(gtxid.IsWtxid()) << type;
        EXPECT_EQ(gtxid.GetHash(), hash);
    }
    // The statement runs in a child process whose error output must contain this text, so the
    // precondition has to abort and name the predicate; throwing an exception would not pass.
    EXPECT_DEATH(ToGenTxid(CInv(MSG_BLOCK, hash)), "IsGenTxMsg");
}

TEST(Inventory, OrderAndEncoding)
{
    // The two hashes are built so that stored and displayed order disagree: `low` starts with 00
    // and ends with ff, `high` starts with 01 and ends with 00.
    uint256 low = CountingHash();
    uint256 high = low;
    *low.begin() = 0x00;
    *(low.end() - 1) = 0xff;  // the display form puts this byte first
    *high.begin() = 0x01;
    *(high.end() - 1) = 0x00;
    EXPECT_LT(CInv(MSG_TX, low), CInv(MSG_TX, high));  // stored order decides
    // The type is compared before the hash, so MSG_TX sorts first although its hash is the larger
    // one.
    EXPECT_LT(CInv(MSG_TX, high), CInv(MSG_BLOCK, low));

    const CInv inv(MSG_ZODE_BLOCK, CountingHash());
    // The type is little-endian, so 0x60000002 is written as 02 00 00 60; the hash follows in
    // stored order, not in display order.
    EXPECT_EQ(SerializedHex(inv, SER_NETWORK, PROTOCOL_VERSION), "02000060" + HexStr(CountingHash()));
}

TEST(Inventory, LargeAnnouncedCountReservesOneBatch)
{
    // 1,000,000 items announced, ten present.
    CDataStream s(SER_NETWORK, PROTOCOL_VERSION);
    WriteCompactSize(s, 1000000);
    for (int i = 0; i < 10; ++i) s << CInv(MSG_TX, CountingHash());
    std::vector<CInv> invs;
    EXPECT_EQ(FailureText([&] { s >> invs; }), "CDataStream::read(): end of data");
    // An item takes 36 bytes, four of type and 32 of hash, so 138888 items stay just under
    // 5,000,000 bytes. Trusting the announced count would have reserved 36,000,000.
    EXPECT_LE(invs.capacity(), 138888u);
    // Only a lower bound holds, because the vector may already have grown for items that never
    // arrived. What was read before the failure stays in place.
    ASSERT_GE(invs.size(), 10u);
    EXPECT_EQ(invs[9].hash, CountingHash());
}
