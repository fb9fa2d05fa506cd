// Encoding rules: integers, CompactSize, VarInt, byte strings, containers,
// optional values, formatters and the size computer.

#include <serialize.h>
#include <streams.h>
#include <uint256.h>
#include <version.h>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>
#include <test/serialize_test_helpers.h>

#include <cmath>
#include <cstdint>
#include <ios>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using serialize_test::Bytes;
using serialize_test::Hex;

namespace {

// Pins the byte encoding of the serialize library by writing values to a CDataStream, comparing
// the stream's hex with a literal, and reading the values back. Malformed input takes the other
// route: Stream turns a hex string into a network stream, and EXPECT_FAILURE checks the start of
// the exception text the read throws. Reads consume the stream, so sizes and hex are checked
// before reading back, and an empty stream afterwards shows that the reader took exactly what the
// writer produced. Many read targets start with a stale or impossible value, so a read that stores
// nothing cannot pass unnoticed. Each test builds its own streams and shares no state with the
// others.
CDataStream Stream(const std::string& hex)
{
    return CDataStream(Bytes(hex), SER_NETWORK, PROTOCOL_VERSION);
}

}  // namespace

// One stream holds every fixed-width type, and the expected hex is split one value per line. The
// value -2 shows two's complement at each signed width (fe, feff, feffffff and so on), while
// 0x1234 comes out as 3412 because the low byte goes first.
TEST(SerializeTest, IntegersAreLittleEndianWhateverTheHost)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << int8_t(-2) << uint8_t(0xab) << int16_t(-2) << uint16_t(0x1234) << int32_t(-2)
       << uint32_t(0x12345678) << int64_t(-2) << uint64_t(0x0123456789abcdefULL) << true << false;
    // The explicit big-endian helper is the exception to the little-endian rule: 0x01020304 keeps
    // its written order, 01020304. It needs the matching ser_readdata32be to read it back.
    ser_writedata32be(ss, 0x01020304);
    EXPECT_EQ(Hex(ss),
              "fe"
              "ab"
              "feff"
              "3412"
              "feffffff"
              "78563412"
              "feffffffffffffff"
              "efcdab8967452301"
              "01"
              "00"
              "01020304");

    int8_t a;
    uint8_t b;
    int16_t c;
    uint16_t d;
    int32_t e;
    uint32_t f;
    int64_t g;
    uint64_t h;
    bool t, u;
    // The stream carries no type tags, so the targets must have the same widths and order as the
    // writes. A single wrong width would shift every value after it.
    ss >> a >> b >> c >> d >> e >> f >> g >> h >> t >> u;
    EXPECT_EQ(ser_readdata32be(ss), 0x01020304u);
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, 0xab);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(d, 0x1234);
    EXPECT_EQ(e, -2);
    EXPECT_EQ(f, 0x12345678u);
    EXPECT_EQ(g, -2);
    EXPECT_EQ(h, 0x0123456789abcdefULL);
    EXPECT_TRUE(t);
    EXPECT_FALSE(u);
    EXPECT_TRUE(ss.empty());
}

// The writer emits just 00 or 01 for a bool, but the reader is more lenient. A value read from 02
// would therefore be written back as 01, so such input does not round-trip byte for byte.
TEST(SerializeTest, BoolReadsAnyNonZeroByteAsTrue)
{
    CDataStream ss = Stream("02");
    bool v = false;
    ss >> v;
    EXPECT_TRUE(v);
}

TEST(SerializeTest, DoubleTravelsAsItsBitPattern)
{
    // 1.0 is 0x3ff0000000000000 in IEEE-754.
    CDataStream ss(SER_DISK, 0);
    ss << 1.0;
    // The 64-bit pattern 0x3ff0000000000000 is written low byte first, so the six zero bytes lead
    // and f0 3f comes last.
    EXPECT_EQ(Hex(ss), "000000000000f03f");
    for (double d : {0.0, -0.0, 1.5, -1e300, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(ser_uint64_to_double(ser_double_to_uint64(d)), d);
        // The sign is compared separately because -0.0 == 0.0 is true, so the equality check above
        // would miss a lost sign bit. A NaN has no place in this list, since it never compares
        // equal to itself.
        EXPECT_EQ(std::signbit(ser_uint64_to_double(ser_double_to_uint64(d))), std::signbit(d));
    }
}

// Values up to 252 take one byte. Above that, a marker gives the width of the little-endian number
// that follows: fd for two bytes, fe for four, ff for eight. The cases sit on both sides of each
// switch, for example 252 as fc but 253 as fdfd00, and 0xffff as fdffff but 0x10000 as fe00000100.
TEST(SerializeTest, CompactSizeEncodingsAtEveryBoundary)
{
    struct Case {
        uint64_t value;
        const char* hex;
    };
    const Case cases[] = {
        {0, "00"},
        {252, "fc"},
        {253, "fdfd00"},
        {0xffff, "fdffff"},
        {0x10000, "fe00000100"},
        {0xffffffff, "feffffffff"},
        {0x100000000ULL, "ff0000000001000000"},
        {0xffffffffffffffffULL, "ffffffffffffffffff"},
    };
    for (const Case& c : cases) {
        CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
        WriteCompactSize(ss, c.value);
        EXPECT_EQ(Hex(ss), c.hex) << c.value;
        // This must run before the read below, which empties the stream. It ties the computed size
        // to the bytes really written: 1, 3, 5 or 9.
        EXPECT_EQ(GetSizeOfCompactSize(c.value), ss.size()) << c.value;
        // The range check is off because the largest cases, such as 0xffffffff, lie above the
        // limit on lengths and would be refused although their encoding is valid.
        EXPECT_EQ(ReadCompactSize(ss, false), c.value) << c.hex;
        EXPECT_TRUE(ss.empty());
    }
}

// Each number has one accepted encoding, the shortest. 252 sent as fdfc00 is refused because one
// byte would do, and 0xffff sent in the four-byte form is refused because two would. The long-form
// refusal holds with the range check off as well. The size limit is inclusive: 0x2000000 passes,
// 0x2000001 fails, and the latter reads normally once the check is off.
TEST(SerializeTest, CompactSizeRejectsLongFormsAndHugeValues)
{
    struct Case {
        const char* hex;
        bool range_check;
        // When this is null, the case must read successfully and yield the value in the next
        // field. Otherwise that field is ignored.
        const char* error;  // nullptr: reads as `value`
        uint64_t value;
    };
    const Case cases[] = {
        {"fdfc00", true, "non-canonical ReadCompactSize()", 0},
        {"fdfd00", true, nullptr, 253},
        {"feffff0000", true, "non-canonical ReadCompactSize()", 0},
        {"fe00000100", true, nullptr, 65536},
        {"ffffffffff00000000", true, "non-canonical ReadCompactSize()", 0},
        {"ffffffffff00000000", false, "non-canonical ReadCompactSize()", 0},
        // The canonical-form test comes before the range check.
        {"fe00000002", true, nullptr, 0x2000000},
        {"fe01000002", true, "ReadCompactSize(): size too large", 0},
        {"fe01000002", false, nullptr, 0x2000001},
        {"ff0000000001000000", true, "ReadCompactSize(): size too large", 0},
        {"ff0000000001000000", false, nullptr, 0x100000000ULL},
        // Truncated forms fail as the stream's reads do.
        {"fd01", true, "CDataStream::read(): end of data", 0},
        {"", true, "CDataStream::read(): end of data", 0},
    };
    for (const Case& c : cases) {
        CDataStream ss = Stream(c.hex);
        if (c.error) {
            EXPECT_FAILURE(ReadCompactSize(ss, c.range_check), c.error);
        } else {
            EXPECT_EQ(ReadCompactSize(ss, c.range_check), c.value) << c.hex;
        }
    }
}

// Base-128 digits go out highest first, with the top bit set on all but the last byte. Each
// continuation also adds one on reading, so no number has two encodings. Reading 808000 shows it:
// 80 gives 0, plus one is 1; the next 80 gives 1*128+0 = 128, plus one is 129; the final 00 gives
// 129*128 = 16512. That is why 16511 still fits two bytes (ff7f) and 16512 needs three.
TEST(SerializeTest, VarIntWorkedValues)
{
    struct Case {
        uint64_t value;
        const char* hex;
    };
    const Case cases[] = {
        {0, "00"},
        {127, "7f"},
        {128, "8000"},
        {255, "807f"},
        {256, "8100"},
        {16383, "fe7f"},
        {16384, "ff00"},
        {16511, "ff7f"},
        {16512, "808000"},
        {65535, "82fe7f"},
        {4294967295ULL, "8efefefe7f"},
        {4294967296ULL, "8efefeff00"},
        {0xffffffffffffffffULL, "80fefefefefefefefe7f"},
    };
    for (const Case& c : cases) {
        CDataStream ss(SER_DISK, 0);
        ss << VARINT(c.value);
        EXPECT_EQ(Hex(ss), c.hex) << c.value;
        EXPECT_EQ(GetSerializeSize(VARINT(c.value), 0), ss.size()) << c.value;
        // Starts at 1 so that the case for zero fails if the read stores nothing.
        uint64_t back = 1;
        ss >> VARINT(back);
        EXPECT_EQ(back, c.value);
        EXPECT_TRUE(ss.empty());
    }
}

// All values of three integer types share one stream, written first and read afterwards in the
// same order. A decoder that took one byte too many or too few would corrupt the values behind it.
// Signed types are wrapped with the nonnegative mode, so the lists for them hold no negative
// numbers.
TEST(SerializeTest, VarIntEveryWidthAndModeRoundTrips)
{
    CDataStream ss(SER_DISK, 0);
    const int ints[] = {0, 1, 127, 128, 0x7fffffff};
    const int64_t int64s[] = {0, 16511, std::numeric_limits<int64_t>::max()};
    const unsigned int uints[] = {0, 16512, 0xffffffffu};
    for (int v : ints) ss << VARINT_MODE(v, VarIntMode::NONNEGATIVE_SIGNED);
    for (int64_t v : int64s) ss << VARINT_MODE(v, VarIntMode::NONNEGATIVE_SIGNED);
    for (unsigned int v : uints) ss << VARINT(v);
    for (int v : ints) {
        // No listed value is negative, so -1 cannot be mistaken for a successful read.
        int r = -1;
        ss >> VARINT_MODE(r, VarIntMode::NONNEGATIVE_SIGNED);
        EXPECT_EQ(r, v);
    }
    for (int64_t v : int64s) {
        int64_t r = -1;
        ss >> VARINT_MODE(r, VarIntMode::NONNEGATIVE_SIGNED);
        EXPECT_EQ(r, v);
    }
    for (unsigned int v : uints) {
        unsigned int r = 1;
        ss >> VARINT(r);
        EXPECT_EQ(r, v);
    }
    EXPECT_TRUE(ss.empty());
}

// The limit is that of the target type, not of the encoding, so the same bytes may suit one type
// and be refused for another. The largest int, 86fefefe7f, is read first to show that the check
// does not fire one step early; the next number, 86fefeff00, is then refused.
TEST(SerializeTest, VarIntOverflowIsRefused)
{
    int r = 0;
    CDataStream max_int = Stream("86fefefe7f");
    max_int >> VARINT_MODE(r, VarIntMode::NONNEGATIVE_SIGNED);
    EXPECT_EQ(r, 2147483647);

    struct Case {
        const char* hex;
        // Selects the branch below and so the target type. 33 is just a tag for the unsigned case,
        // not a bit count.
        int width;  // 32: int, 33: unsigned int, 64: uint64_t
    };
    const Case cases[] = {
        {"80fefefefe7f", 32},
        {"86fefeff00", 32},  // 2^31: one past the largest int
        {"8efefeff00", 33},  // 2^32: one past the largest unsigned int
        {"81fefefefefefefefe7f", 64},
        {"80fefefefefefefefefe7f", 64},  // eleven bytes
        // A signed read can never wrap into a negative value.
        {"8ffefefe7f", 32},
    };
    for (const Case& c : cases) {
        CDataStream ss = Stream(c.hex);
        if (c.width == 32) {
            // Left unset because the read is expected to throw and the value is not looked at
            // afterwards.
            int v;
            EXPECT_FAILURE(ss >> VARINT_MODE(v, VarIntMode::NONNEGATIVE_SIGNED), "ReadVarInt(): size too large");
        } else if (c.width == 33) {
            unsigned int v;
            EXPECT_FAILURE(ss >> VARINT(v), "ReadVarInt(): size too large");
        } else {
            uint64_t v;
            EXPECT_FAILURE(ss >> VARINT(v), "ReadVarInt(): size too large");
        }
    }
    // Running out of bytes in a continuation fails as the stream does.
    CDataStream short_stream = Stream("8080");
    uint64_t v;
    EXPECT_FAILURE(short_stream >> VARINT(v), "CDataStream::read(): end of data");
}

TEST(SerializeTest, StringsAndByteVectorsCarryACompactSizeLength)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    // Four byte strings in a row: the std::string, the vector and the prevector share one layout,
    // a length and then the raw bytes, and an empty string is the single byte 00.
    ss << std::string("abc") << std::vector<unsigned char>{1, 2} << std::string() << prevector<28, unsigned char>(3, 0xee);
    EXPECT_EQ(Hex(ss), "03616263" "020102" "00" "03eeeeee");

    std::string long_text(300, 'x');
    CDataStream long_ss(SER_NETWORK, PROTOCOL_VERSION);
    long_ss << long_text;
    // 300 is 0x012c, too large for a one-byte length, so the prefix is fd 2c 01. The fourth byte,
    // 78, is the first 'x'.
    EXPECT_EQ(Hex(long_ss).substr(0, 8), "fd2c0178");
    std::string back;
    long_ss >> back;
    EXPECT_EQ(back, long_text);
}

TEST(SerializeTest, ByteStringReadsClearTheTargetAndRoundTripAcrossTheInlineLimit)
{
    // The sizes cover the empty string, both sides of the prevector's 28-element inline storage
    // (28 and 29), and lengths whose prefix takes three bytes (300) and five bytes (70000).
    for (size_t n : {0, 1, 28, 29, 300, 70000}) {
        std::vector<unsigned char> v(n);
        // A varying pattern, wrapping at 256, makes bytes that land in the wrong place show up. A
        // constant fill would hide them.
        for (size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>(i * 7);
        prevector<28, unsigned char> p(v.begin(), v.end());
        CDataStream ss(SER_DISK, 0);
        ss << v << p;
        std::vector<unsigned char> v2{9, 9, 9};
        // The target starts with 40 elements, beyond the inline limit, so reading a short string
        // must shrink it and reading a long one must not append to the old content.
        prevector<28, unsigned char> p2(40, 9);
        ss >> v2 >> p2;
        EXPECT_EQ(v2, v) << n;
        EXPECT_TRUE(p2 == p) << n;
    }
}

// A length that the data does not back must not buy a large allocation.
TEST(SerializeTest, ForgedLengthsAllocateOnlyOneBatch)
{
    // 0x2000000 bytes claimed, 10 present.
    CDataStream bytes = Stream("fe00000002" "00112233445566778899");
    std::vector<unsigned char> v;
    // The read must fail when the ten real bytes run out. The capacity check that follows is the
    // point of the test: 33554432 bytes were claimed, but at most 5000000 may have been reserved
    // by then.
    EXPECT_FAILURE(bytes >> v, "CDataStream::read(): end of data");
    EXPECT_LE(v.capacity(), 5000000u);

    CDataStream script_bytes = Stream("fe00000002" "00112233445566778899");
    prevector<28, unsigned char> p;
    EXPECT_FAILURE(script_bytes >> p, "CDataStream::read(): end of data");
    EXPECT_LE(p.allocated_memory(), 5000000u);

    // 0x2000000 32-byte hashes claimed, one present.
    CDataStream hashes = Stream("fe00000002" + std::string(64, '1'));
    std::vector<uint256> h;
    EXPECT_FAILURE(hashes >> h, "CDataStream::read(): end of data");
    EXPECT_LE(h.capacity() * sizeof(uint256), 5000000u);
    // The batch is measured in bytes, not elements: 5000000 / 32 = 156250 hashes. Reserving the
    // claimed count at once would have taken 33554432 * 32 bytes, which is 1 GiB.
    EXPECT_EQ(h.capacity(), 156250u);

    // A string above MAX_SIZE is refused before it is sized.
    CDataStream text = Stream("fe01000002");
    std::string s;
    EXPECT_FAILURE(text >> s, "ReadCompactSize(): size too large");
    EXPECT_TRUE(s.empty());
}

// The containers follow each other in one stream, each with its own count in front. Elements use
// their own encoding, so a vector of pairs or of byte vectors nests without further framing.
TEST(SerializeTest, ContainersRoundTripInTheirOrder)
{
    std::vector<std::pair<std::string, int32_t>> pairs{{"a", 1}, {"bc", -1}};
    std::map<int32_t, std::string> m{{3, "three"}, {1, "one"}};
    std::set<uint16_t> s{5, 2, 9};
    std::vector<std::vector<unsigned char>> nested{{}, {1}, {2, 3}};
    std::vector<uint64_t> wide{0, std::numeric_limits<uint64_t>::max()};

    CDataStream ss(SER_DISK, 0);
    ss << pairs << m << s << nested << wide;

    CDataStream map_only(SER_DISK, 0);
    map_only << m << s;
    // Keys ascending whatever the insertion order.
    EXPECT_EQ(Hex(map_only), "02" "01000000" "036f6e65" "03000000" "057468726565" "03" "0200" "0500" "0900");

    std::vector<std::pair<std::string, int32_t>> pairs2;
    // The map, the set and the vector of wide integers start with content that is not in the
    // stream. The equality checks below therefore also prove that reading replaces a container
    // instead of merging into it.
    std::map<int32_t, std::string> m2{{7, "stale"}};
    std::set<uint16_t> s2{1};
    std::vector<std::vector<unsigned char>> nested2;
    std::vector<uint64_t> wide2{4};
    ss >> pairs2 >> m2 >> s2 >> nested2 >> wide2;
    EXPECT_EQ(pairs2, pairs);
    EXPECT_EQ(m2, m);
    EXPECT_EQ(s2, s);
    EXPECT_EQ(nested2, nested);
    EXPECT_EQ(wide2, wide);
    EXPECT_TRUE(ss.empty());
}

// The count in the stream is the number of entries to read, not the final size. A repeated key is
// still consumed in full, which is why the stream ends empty, but its value is dropped. A map or
// set read from such input is written back shorter than it came.
TEST(SerializeTest, DuplicateMapKeysKeepTheFirstEntry)
{
    // Count 2, key 1 -> "a", key 1 -> "b".
    CDataStream ss = Stream("02" "01000000" "0161" "01000000" "0162");
    std::map<int32_t, std::string> m;
    ss >> m;
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[1], "a");
    EXPECT_TRUE(ss.empty());

    CDataStream set_ss = Stream("03" "0100" "0100" "0200");
    std::set<uint16_t> s;
    set_ss >> s;
    EXPECT_EQ(s, (std::set<uint16_t>{1, 2}));
}

// std::vector<bool> packs its bits and has no bool elements in memory to refer to. The encoding
// does not show this: a count of 3, then one byte for each element.
TEST(SerializeTest, BoolVectorIsOneBytePerBit)
{
    CDataStream ss(SER_GETHASH, 0);
    ss << std::vector<bool>{true, false, true};
    EXPECT_EQ(Hex(ss), "03010001");
}

TEST(SerializeTest, OptionalValues)
{
    CDataStream ss(SER_DISK, 0);
    ss << boost::optional<uint16_t>(0x0102) << boost::optional<uint16_t>();
    EXPECT_EQ(Hex(ss), "01" "0201" "00");
    // The target for the absent value holds 7 beforehand, which makes it visible that the read
    // does not reset it. Callers that reuse an object must clear it themselves.
    boost::optional<uint16_t> present, absent(7);
    ss >> present >> absent;
    EXPECT_EQ(present, boost::optional<uint16_t>(0x0102));
    // An absence byte leaves the target as it was.
    EXPECT_EQ(absent, boost::optional<uint16_t>(7));

    // Only 01 means present: a flag of 02 is consumed and changes nothing.
    CDataStream two = Stream("02" "0500");
    boost::optional<uint16_t> kept(9);
    two >> kept;
    EXPECT_EQ(kept, boost::optional<uint16_t>(9));
    // Of the three bytes only the flag was taken, so the two that look like a payload stay in the
    // stream and would be read as the next field.
    EXPECT_EQ(two.size(), 2u);

    CDataStream truncated = Stream("01" "05");
    boost::optional<uint16_t> t;
    // The flag promises a value, but a uint16_t needs two bytes and just one is left.
    EXPECT_FAILURE(truncated >> t, "CDataStream::read(): end of data");
}

namespace {
// An immutable record shared by pointer and read with the deserialize tag.
struct Record {
    uint32_t value{0};
    Record() = default;
    explicit Record(uint32_t v) : value(v) {}
    // A shared_ptr<const Record> cannot be filled in after the object is made, so reading must
    // happen during construction. This constructor takes the tag and the stream and reads the same
    // field, in the same layout, that the serialize method below writes. The two must be kept in
    // step.
    template <typename Stream>
    Record(deserialize_type, Stream& s) { s >> value; }
    SERIALIZE_METHODS(Record, obj) { READWRITE(obj.value); }
};

// Wraps the pointer so that null can be encoded: 01 and the record when it is set, a lone 00 when
// it is null.
struct Holder {
    std::shared_ptr<const Record> ptr;
    SERIALIZE_METHODS(Holder, obj) { READWRITE(WrapOptionalPtr(obj.ptr)); }
};
}  // namespace

TEST(SerializeTest, SharedAndOptionalPointers)
{
    CDataStream ss(SER_DISK, 0);
    std::shared_ptr<const Record> p = std::make_shared<const Record>(0x11223344);
    // A bare shared pointer writes just the record it points to. The four bytes below carry no
    // presence flag, so this form cannot express null; Holder is used for that.
    ss << p;
    EXPECT_EQ(Hex(ss), "44332211");
    std::shared_ptr<const Record> q;
    ss >> q;
    ASSERT_TRUE(q);
    EXPECT_EQ(q->value, 0x11223344u);

    Holder full{p}, empty{};
    CDataStream hs(SER_DISK, 0);
    hs << full << empty;
    EXPECT_EQ(Hex(hs), "01" "44332211" "00");
    Holder a, b{std::make_shared<const Record>(5)};
    hs >> a >> b;
    ASSERT_TRUE(a.ptr);
    EXPECT_EQ(a.ptr->value, 0x11223344u);
    ASSERT_TRUE(b.ptr);  // 00 leaves the pointer as it was
    EXPECT_EQ(b.ptr->value, 5u);

    CDataStream other_flag = Stream("07");
    // Starts with a null pointer, and a flag other than 01 must leave it null without trying to
    // read a record, as no bytes follow the 07.
    Holder c;
    other_flag >> c;
    EXPECT_FALSE(c.ptr);
}

TEST(SerializeTest, CustomUintFormatter)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    uint16_t port = 8333;
    uint64_t short_id = 0x0000a1a2a3a4a5a6ULL;
    uint8_t one = 0xfe;
    // The template arguments give the byte count and, when true, big-endian order. Port 8333 is
    // 0x208d and comes out as 208d, while the six-byte value is written low byte first.
    ss << Using<CustomUintFormatter<2, true>>(port) << Using<CustomUintFormatter<6>>(short_id)
       << Using<CustomUintFormatter<1>>(one);
    EXPECT_EQ(Hex(ss), "208d" "a6a5a4a3a2a1" "fe");

    uint16_t port2;
    uint64_t short_id2 = 0xffffffffffffffffULL;
    uint8_t one2;
    ss >> Using<CustomUintFormatter<2, true>>(port2) >> Using<CustomUintFormatter<6>>(short_id2) >>
        Using<CustomUintFormatter<1>>(one2);
    EXPECT_EQ(port2, port);
    EXPECT_EQ(short_id2, short_id);  // upper bytes zeroed, not kept
    EXPECT_EQ(one2, one);

    // The formatter also takes an enum in place of an integer. The value has a different digit in
    // each of its eight bytes, so a lost or swapped byte changes the result.
    enum class Flags : uint64_t { A = 0x0102030405060708ULL };
    Flags f = Flags::A, f2;
    CDataStream es(SER_NETWORK, PROTOCOL_VERSION);
    es << Using<CustomUintFormatter<8>>(f);
    es >> Using<CustomUintFormatter<8>>(f2);
    EXPECT_EQ(f2, Flags::A);

    // This is 2^48, the smallest value that needs a seventh byte. Writing refuses it instead of
    // dropping the high bits.
    uint64_t too_big = 0x1000000000000ULL;
    EXPECT_FAILURE(ss << Using<CustomUintFormatter<6>>(too_big), "CustomUintFormatter value out of range");
}

TEST(SerializeTest, CompactSizeFormatter)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    uint16_t idx = 300;
    // The field is 16 bits wide in memory but is stored as a CompactSize, so its length on the
    // wire depends on the value: 300 takes three bytes, and anything below 253 would take one.
    ss << Using<CompactSizeFormatter<true>>(idx);
    EXPECT_EQ(Hex(ss), "fd2c01");
    uint16_t back;
    ss >> Using<CompactSizeFormatter<true>>(back);
    EXPECT_EQ(back, 300);

    CDataStream wide = Stream("fe00000100");  // 65536 does not fit 16 bits
    EXPECT_FAILURE(wide >> Using<CompactSizeFormatter<true>>(back), "CompactSize exceeds limit of type");

    // Without the range check a large service-flag word passes.
    CDataStream services = Stream("ff0000000001000000");
    uint64_t flags;
    services >> Using<CompactSizeFormatter<false>>(flags);
    EXPECT_EQ(flags, 0x100000000ULL);
}

TEST(SerializeTest, LimitedString)
{
    std::string ok(256, 'u'), too_long(257, 'u'), back;
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    // The limit belongs to the wrapper and is not part of the data. The 257-character string is
    // written under a limit of 300, then refused by a reader that allows 256. A string of exactly
    // 256 passes.
    ss << LIMITED_STRING(ok, 256) << LIMITED_STRING(too_long, 300);
    ss >> LIMITED_STRING(back, 256);
    EXPECT_EQ(back, ok);
    EXPECT_FAILURE(ss >> LIMITED_STRING(back, 256), "String length limit exceeded");
}

// Each entry is stored as its distance from the smallest value that could follow the previous one.
// For 0, 1, 5 that gives 0, then 1 - 1 = 0, then 5 - 2 = 3. The input must therefore be strictly
// increasing: after 3 the next value must be at least 4, so a second 3 cannot be expressed and the
// write throws.
TEST(SerializeTest, DifferenceFormatter)
{
    std::vector<uint16_t> indexes{0, 1, 5};
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << Using<VectorFormatter<DifferenceFormatter>>(indexes);
    EXPECT_EQ(Hex(ss), "03" "00" "00" "03");
    std::vector<uint16_t> back;
    ss >> Using<VectorFormatter<DifferenceFormatter>>(back);
    EXPECT_EQ(back, indexes);

    std::vector<uint16_t> repeated{3, 3};
    CDataStream bad(SER_NETWORK, PROTOCOL_VERSION);
    EXPECT_FAILURE(bad << Using<VectorFormatter<DifferenceFormatter>>(repeated), "differential value overflow");

    // 2^64-1 could never be read back (the reader refuses it), so the
    // writer refuses it too, alone or after other values.
    for (const std::vector<uint64_t>& values : {std::vector<uint64_t>{std::numeric_limits<uint64_t>::max()},
                                                 std::vector<uint64_t>{7, std::numeric_limits<uint64_t>::max()}}) {
        CDataStream top(SER_NETWORK, PROTOCOL_VERSION);
        std::vector<uint64_t> copy = values;
        EXPECT_FAILURE(top << Using<VectorFormatter<DifferenceFormatter>>(copy), "differential value overflow");
    }
    std::vector<uint64_t> below_top{std::numeric_limits<uint64_t>::max() - 1};
    CDataStream fits(SER_NETWORK, PROTOCOL_VERSION);
    fits << Using<VectorFormatter<DifferenceFormatter>>(below_top);
    // The largest value that can be written, 2^64-2, goes out as a CompactSize: the marker ff and
    // eight little-endian bytes, the first of them fe.
    EXPECT_EQ(Hex(fits), "01" "fffeffffffffffffff");

    // 65535 fits a 16-bit index; one more does not.
    CDataStream edge = Stream("02" "fdffff" "00");
    EXPECT_FAILURE(edge >> Using<VectorFormatter<DifferenceFormatter>>(back), "differential value overflow");
    CDataStream last = Stream("01" "fdffff");
    // The target is the one the failed read above used, so this also shows that a new read does
    // not keep leftovers from an interrupted one.
    last >> Using<VectorFormatter<DifferenceFormatter>>(back);
    EXPECT_EQ(back, std::vector<uint16_t>{65535});
}

namespace {
// A record with a hand-written field list covering several rules.
struct Sample {
    int32_t version{0};
    uint64_t amount{0};
    std::vector<unsigned char> script;
    std::map<std::string, std::vector<uint256>> index;
    std::string note;
    SERIALIZE_METHODS(Sample, obj)
    {
        READWRITE(obj.version, VARINT(obj.amount), obj.script, obj.index);
        // Runs while writing, and when the size is computed, without adding any bytes.
        SER_WRITE(obj, (void)obj.note.size());
        READWRITE(obj.note);
        // Runs only on reading, after the note has been read. The stream never contains the "!",
        // so a note read back is one character longer than the one written.
        SER_READ(obj, obj.note += "!");
    }
};
}  // namespace

// The computed size must equal the stream's size for an empty record and for a large one. The
// empty record takes 4 bytes for the version and one for each other field, 8 in all. The large one
// picks values that need longer prefixes: a 10-byte VarInt, a 5-byte length for 70000 script
// bytes, and 3-byte lengths for 300 hashes and 253 characters.
TEST(SerializeTest, SizeComputerMatchesTheBytesWritten)
{
    Sample small;
    Sample big;
    big.version = -1;
    big.amount = 0xffffffffffffffffULL;
    big.script.assign(70000, 0xab);
    big.index["k"] = std::vector<uint256>(300, uint256::ONE);
    big.note = std::string(253, 'n');
    for (const Sample* s : {&small, &big}) {
        CDataStream ss(SER_DISK, 0);
        ss << *s;
        EXPECT_EQ(GetSerializeSize(*s, 0), ss.size());
        // Sizes of several values simply add up, with no separator or count. For the empty record
        // this is 2 * 8 + 1 = 17.
        EXPECT_EQ(GetSerializeSizeMany(0, *s, *s, uint8_t(1)), 2 * ss.size() + 1);
        Sample back;
        ss >> back;
        EXPECT_EQ(back.amount, s->amount);
        EXPECT_EQ(back.script, s->script);
        EXPECT_EQ(back.index, s->index);
        EXPECT_EQ(back.note, s->note + "!");
    }
}

TEST(SerializeTest, SerializeManyWritesFieldsInOrder)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    // The arguments are written back to back in the order given. The reader must name targets of
    // the same types in the same order, as nothing in the bytes marks where one field ends.
    SerializeMany(ss, uint8_t(1), uint16_t(2), std::string("z"));
    EXPECT_EQ(Hex(ss), "01" "0200" "017a");
    uint8_t a;
    uint16_t b;
    std::string c;
    UnserializeMany(ss, a, b, c);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, "z");
}
