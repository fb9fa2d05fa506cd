// Opaque blobs (uint160, uint256) and 256-bit arithmetic with the compact
// target form.

#include <arith_uint256.h>
#include <streams.h>
#include <uint256.h>

#include <gtest/gtest.h>
#include <test/serialize_test_helpers.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Sixty-four digits, the full width of a uint256. The text puts byte 31 first, so the final "1"
// lands in byte 0.
const std::string kOneHex = std::string(63, '0') + "1";

// Starts from zero and sets the listed bytes, so {0, 0xbc}, {1, 0x0a} gives a value whose hex text
// ends in "0abc". Positions count from byte 0 and must stay within 0 to 31, as nothing checks
// them; a position listed twice keeps its last value.
uint256 WithBytes(std::initializer_list<std::pair<int, uint8_t>> bytes)
{
    uint256 r;
    for (const auto& [pos, value] : bytes) *(r.begin() + pos) = value;
    return r;
}

// Reads numbers through uint256S, so short text is right-aligned: "12" is 18, with the other
// digits zero. Digits beyond 64 would be lost from the front.
arith_uint256 A(const std::string& hex) { return UintToArith256(uint256S(hex)); }

}  // namespace

TEST(Uint256Test, ConstantsAndConstruction)
{
    EXPECT_TRUE(uint256::ZERO.IsNull());
    EXPECT_EQ(uint256::ONE.GetHex(), kOneHex);
    EXPECT_EQ(uint256().GetHex(), std::string(64, '0'));
    // The one-byte constructor fills byte 0, the least significant one in the hex text.
    EXPECT_EQ(uint256(7).data()[0], 7);
    EXPECT_EQ(uint160().GetHex(), std::string(40, '0'));

    // Each byte holds its own index, so a misplaced byte shows where it came from.
    std::vector<unsigned char> bytes(32);
    for (int i = 0; i < 32; i++) bytes[i] = static_cast<unsigned char>(i);
    const uint256 u(bytes);
    EXPECT_EQ(std::vector<unsigned char>(u.begin(), u.end()), bytes);
    // The text shows the bytes in reverse order.
    EXPECT_EQ(u.GetHex(), "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
    EXPECT_EQ(u.ToString(), u.GetHex());
    // Bytes 24 to 31, byte 24 least significant.
    EXPECT_EQ(u.GetUint64(3), 0x1f1e1d1c1b1a1918ULL);
    EXPECT_EQ(u.GetUint64(0), 0x0706050403020100ULL);

    uint256 cleared = u;
    EXPECT_FALSE(cleared.IsNull());
    cleared.SetNull();
    EXPECT_EQ(cleared, uint256::ZERO);
}

TEST(Uint256Test, SetHexIsLenient)
{
    struct Case {
        std::string text;
        uint256 expected;
    };
    // Digits are taken from the last one backwards: for "abc", "c" and "b" fill byte 0 as 0xbc and
    // "a" the low half of byte 1. In the last case the literal is split so that "\0" and "2" do
    // not merge into one octal escape, and the length 3 keeps the NUL inside the string.
    const Case cases[] = {
        {"  0x1", uint256::ONE},
        {"1", uint256::ONE},
        {kOneHex, uint256::ONE},
        {"0x01", uint256::ONE},
        {"\t\n\v\f\r 0X1", uint256::ONE},
        {"0X", uint256::ZERO},
        {" 0xg1", uint256::ZERO},  // parsing stops at the "g"
        {"", uint256::ZERO},
        {"0x 1", uint256::ZERO},   // no white space after the prefix
        {"abc", WithBytes({{0, 0xbc}, {1, 0x0a}})},
        {"ABCz99", WithBytes({{0, 0xbc}, {1, 0x0a}})},
        // 66 digits: the first two are ignored.
        {"ff" + kOneHex, uint256::ONE},
        {std::string("1\0" "2", 3), uint256::ONE},  // an embedded NUL ends the text
    };
    for (const Case& c : cases) {
        // Starts non-zero so that stale bytes show: even for empty text, SetHex has to clear byte
        // 5.
        uint256 u = WithBytes({{5, 0x55}});
        u.SetHex(c.text);
        EXPECT_EQ(u, c.expected) << '"' << c.text << '"';
        EXPECT_EQ(uint256S(c.text.c_str()), c.expected) << '"' << c.text << '"';
    }

    const std::string hex = "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100";
    EXPECT_EQ(uint256S(hex).GetHex(), hex);
    // The narrower type takes 40 digits, and its last two fill byte 0 as well.
    uint160 h;
    h.SetHex("0x" + std::string(38, '0') + "ab");
    EXPECT_EQ(h.data()[0], 0xab);
    EXPECT_EQ(h.GetHex(), std::string(38, '0') + "ab");
}

TEST(Uint256Test, OrderIsBytewiseFromByteZero)
{
    // Byte 31 is the most significant in the hex text, but byte 0 decides.
    const uint256 small_first = WithBytes({{0, 0x00}, {31, 0x01}});
    // Read as numbers the order would be the reverse: small_first is 2^248 and big_first is 1.
    // Code that needs numeric order has to convert to arith_uint256 first.
    const uint256 big_first = WithBytes({{0, 0x01}, {31, 0x00}});
    EXPECT_TRUE(small_first < big_first);
    EXPECT_FALSE(big_first < small_first);
    EXPECT_LT(small_first.Compare(big_first), 0);
    EXPECT_GT(big_first.Compare(small_first), 0);
    EXPECT_EQ(big_first.Compare(big_first), 0);
    // With signed bytes 0x80 would be -128 and sort before 0x7f.
    EXPECT_TRUE(WithBytes({{0, 0x7f}}) < WithBytes({{0, 0x80}}));  // unsigned bytes
    EXPECT_NE(small_first, big_first);
}

TEST(Uint256Test, SerializesAsRawBytes)
{
    const uint256 u = uint256S("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
    CDataStream ss(SER_DISK, 0);
    ss << u;
    ASSERT_EQ(ss.size(), 32u);
    // Byte 0 goes out first and no length is written, so the stream holds 32 bytes in the reverse
    // of the order GetHex shows.
    EXPECT_EQ(serialize_test::Hex(ss), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    uint256 back;
    ss >> back;
    EXPECT_EQ(back, u);

    // One byte short of a full value, so the read has to fail.
    CDataStream short_stream(std::vector<unsigned char>(31), SER_DISK, 0);
    EXPECT_FAILURE(short_stream >> back, "CDataStream::read(): end of data");
}

TEST(ArithUint256Test, ConversionsKeepEveryByte)
{
    const uint256 u = uint256S("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
    const arith_uint256 a = UintToArith256(u);
    EXPECT_EQ(a.GetLow64(), 0x0706050403020100ULL);
    EXPECT_EQ(ArithToUint256(a), u);
    EXPECT_EQ(a.GetHex(), u.GetHex());
    EXPECT_EQ(arith_uint256(u.GetHex()), a);
    // The leading hex digit 8 is binary 1000, which is bit 255 alone.
    EXPECT_EQ(arith_uint256(1) << 255, A("8" + std::string(63, '0')));
    EXPECT_EQ(a.size(), 32u);
}

TEST(ArithUint256Test, ArithmeticWrapsModulo2To256)
{
    // Expected values computed with python3 integers modulo 2**256.
    const arith_uint256 a = A("7d1de5eaf9b156d53208f033b5aa8122d2d2355d5e12292b121156cfdb4a529c");
    const arith_uint256 b = A("0f3f1b8c2a5e6d4c3b2a19080706050403020100ffeeddccbbaa998877665544");
    EXPECT_EQ((a + b).GetHex(), "8c5d0177240fc4216d33093bbcb08626d5d4365e5e0106f7cdbbf05852b0a7e0");
    EXPECT_EQ((a - b).GetHex(), "6ddeca5ecf52e988f6ded72baea47c1ecfd0345c5e234b5e5666bd4763e3fd58");
    // The smaller minus the larger wraps, so this result and the one before it add up to 0 modulo
    // 2^256.
    EXPECT_EQ((b - a).GetHex(), "922135a130ad1677092128d4515b83e1302fcba3a1dcb4a1a99942b89c1c02a8");
    EXPECT_EQ((a * b).GetHex(), "1307c6383105c0a58aac2b38db57411ef8838157fbef41327ea21de95b53bd70");
    EXPECT_EQ((a * 0x9e3779b9u).GetHex(), "f7de4f847fe1c8e2e73949911bd9cfe8cc401d3efdfcb0f8308ff6cfa1456ebc");
    // Division truncates: the leading digits 0x7d1d / 0x0f3f give about 8.2, hence 8.
    EXPECT_EQ((a / b).GetHex(), "0000000000000000000000000000000000000000000000000000000000000008");
    EXPECT_EQ((a / arith_uint256(0x9e3779b9u)).GetHex(), "00000000ca7176bcd2a54fe0afde590244be1f0ab7d2fbcbad17e2e45ec90623");
    EXPECT_EQ((a / (b >> 130)).GetHex(), "00000000000000000000000000000020d334a1a4728c5949f03206fbab523e3c");
    // A shift by 100 moves the hex digits 25 places unchanged. The shift by 37 below is no
    // multiple of 4, so bits also cross digit borders.
    EXPECT_EQ((a << 100).GetHex(), "5aa8122d2d2355d5e12292b121156cfdb4a529c0000000000000000000000000");
    EXPECT_EQ((a >> 100).GetHex(), "00000000000000000000000007d1de5eaf9b156d53208f033b5aa8122d2d2355");
    EXPECT_EQ((a << 37).GetHex(), "362adaa6411e0676b550245a5a46ababc2452562422ad9fb694a538000000000");
    EXPECT_EQ((a >> 37).GetHex(), "0000000003e8ef2f57cd8ab6a99047819dad5409169691aaeaf0914958908ab6");
    // Shifting by the full width is defined here and gives zero, unlike a shift of a built-in
    // integer by its width.
    EXPECT_EQ(a << 256, arith_uint256(0));
    EXPECT_EQ(a >> 256, arith_uint256(0));

    const arith_uint256 max = ~arith_uint256(0);
    EXPECT_EQ(max + 1, arith_uint256(0));
    arith_uint256 m = max;
    ++m;
    EXPECT_EQ(m, 0u);
    // The postfix form returns the old value, 0; the wrap to max shows only in the next check.
    EXPECT_EQ(m--, 0u);
    EXPECT_EQ(m, max);
    EXPECT_EQ(-arith_uint256(1), max);
    EXPECT_EQ(arith_uint256(0) - 1, max);
    EXPECT_EQ(max / arith_uint256(1), max);
    EXPECT_EQ(arith_uint256(1) / arith_uint256(2), 0u);
    EXPECT_EQ(max * max, arith_uint256(1));  // (-1)^2
}

TEST(ArithUint256Test, DivisionByZeroThrowsAndZeroesTheOperand)
{
    // Non-zero at the start, so the zero found after the exception proves that the failed division
    // changed the operand. A caller that catches the error no longer has the old value.
    arith_uint256 x(5);
    try {
        x /= arith_uint256(0);
        FAIL() << "no exception";
    } catch (const uint_error& e) {
        EXPECT_STREQ(e.what(), "Division by zero");
    }
    EXPECT_EQ(x, 0u);
}

TEST(ArithUint256Test, BitsCompareAndLogic)
{
    // bits() is the position of the highest set bit plus one, and 0 for zero.
    EXPECT_EQ(arith_uint256(0).bits(), 0u);
    EXPECT_EQ(arith_uint256(1).bits(), 1u);
    EXPECT_EQ(arith_uint256(0x80000000u).bits(), 32u);
    EXPECT_EQ((arith_uint256(1) << 255).bits(), 256u);

    const arith_uint256 hi = arith_uint256(1) << 200;
    // 196 one bits, that is 2^196 - 1. The low words of lo are larger than those of hi, which are
    // zero, so the comparison must be decided from the top.
    const arith_uint256 lo = ~arith_uint256(0) >> 60;
    EXPECT_TRUE(lo < hi);
    EXPECT_TRUE(hi > lo);
    EXPECT_EQ(hi.CompareTo(lo), 1);
    EXPECT_EQ(lo.CompareTo(hi), -1);
    EXPECT_EQ(hi.CompareTo(hi), 0);
    EXPECT_TRUE(hi != 0u);
    EXPECT_FALSE((arith_uint256(7) << 64) == 7u);  // EqualTo looks at every limb

    arith_uint256 x(0xf0f0u);
    x |= 0x0f0fu;
    EXPECT_EQ(x, 0xffffu);
    x ^= 0x00ffu;
    EXPECT_EQ(x, 0xff00u);
    x &= arith_uint256(0x0ff0u);
    EXPECT_EQ(x, 0x0f00u);
    // 2^32 + 1 needs more than 32 bits yet fits a double exactly.
    EXPECT_DOUBLE_EQ(arith_uint256(0x100000001ULL).getdouble(), 4294967297.0);
    EXPECT_DOUBLE_EQ((arith_uint256(1) << 255).getdouble(), 5.7896044618658097711785492504343953926634992332820282019728792003956564819968e76);
}

TEST(ArithUint256Test, SetCompact)
{
    struct Case {
        uint32_t compact;
        std::string hex;  // expected number, right-aligned
        bool negative;
        bool overflow;
    };
    // The top byte is a length in bytes, 0x00800000 the sign, and the low 23 bits a mantissa
    // scaled by 256^(length - 3). So 0x04123456 is 0x123456 shifted left by 8 bits, and 0x01fedcba
    // is 0x7edcba shifted right by 16, negative. At the upper edge 0x21008000 is 0x8000 << 240 =
    // 2^255 and fits, while 0x21010000 is 2^256 and overflows.
    const Case cases[] = {
        {0x1d00ffff, "00000000ffff" + std::string(52, '0'), false, false},
        {0x01003456, "0", false, false},
        {0x01123456, "12", false, false},
        {0x02123456, "1234", false, false},
        {0x03123456, "123456", false, false},
        {0x04123456, "12345600", false, false},
        {0x04923456, "12345600", true, false},
        {0x01fedcba, "7e", true, false},
        {0x00923456, "0", false, false},  // the word shifts to zero: no sign
        {0x00000000, "0", false, false},
        {0xff123456, "0", false, true},
        {0x22000100, "0", false, true},
        {0x21010000, "0", false, true},
        {0x22000080, "80" + std::string(64 - 2, '0'), false, false},
        {0x21008000, "80" + std::string(64 - 2, '0'), false, false},
        {0x20123456, "123456" + std::string(58, '0'), false, false},
    };
    for (const Case& c : cases) {
        // Both flags start as the opposite of what is expected, so a flag that SetCompact leaves
        // unwritten fails the check.
        bool negative = !c.negative, overflow = !c.overflow;
        arith_uint256 n;
        n.SetCompact(c.compact, &negative, &overflow);
        EXPECT_EQ(negative, c.negative) << std::hex << c.compact;
        EXPECT_EQ(overflow, c.overflow) << std::hex << c.compact;
        // After an overflow the number itself is not pinned down; the check below only asks that
        // both calls agree on it.
        if (!c.overflow) {
            EXPECT_EQ(n, A(c.hex)) << std::hex << c.compact;
        }
        arith_uint256 without_flags;
        EXPECT_EQ(without_flags.SetCompact(c.compact), n);
    }
}

TEST(ArithUint256Test, GetCompact)
{
    struct Case {
        std::string hex;
        bool negative;
        uint32_t compact;
    };
    // The mantissa must leave the sign bit free. For "80" it would be 0x800000 with length 1, so
    // it moves down a byte and the length goes up: 0x02008000. All ones likewise become length 33
    // with 0x00ffff. Zero never carries a sign.
    const Case cases[] = {
        {"00000000ffff" + std::string(52, '0'), false, 0x1d00ffff},
        {"0", false, 0},
        {"0", true, 0},
        {"80", false, 0x02008000},
        {"12", false, 0x01120000},
        {"1234", false, 0x02123400},
        {"123456", false, 0x03123456},
        {"12345600", false, 0x04123456},
        {"12345600", true, 0x04923456},
        {"123456789a", false, 0x05123456},  // low bytes are dropped
        {"80" + std::string(62, '0'), false, 0x21008000},
        {std::string(64, 'f'), false, 0x2100ffff},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(A(c.hex).GetCompact(c.negative), c.compact) << c.hex;
    }
    // Decoding and re-encoding is stable.
    for (uint32_t compact : {0x1d00ffffu, 0x1b0404cbu, 0x207fffffu, 0x1e0ffff0u}) {
        // This holds for words already in the form GetCompact produces. Others do not come back:
        // 0x01003456 decodes to zero, which encodes as 0.
        EXPECT_EQ(arith_uint256().SetCompact(compact).GetCompact(), compact);
    }
}
