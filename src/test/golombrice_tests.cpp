// Bit streams and Golomb-Rice coding.

#include <streams.h>
#include <util/golombrice.h>

#include <gtest/gtest.h>
#include <test/serialize_test_helpers.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using serialize_test::Hex;

namespace {

// Collects in a byte vector whatever the callback writes to a bit writer, so the tests can compare
// exact encodings and feed the same bytes back to a bit reader. The Golomb-Rice tests use it for
// known encodings and round trips, the bit-stream tests for packing order alone. Bits go out
// highest first, and a last partial byte is filled up with zero bits.
template <typename Fn>
std::vector<unsigned char> Written(Fn&& fn)
{
    std::vector<unsigned char> out;
    CVectorWriter stream(SER_NETWORK, 0, out, 0);
    {
        // The inner scope must end before the return: bits short of a full byte reach the vector
        // only when the writer is flushed.
        BitStreamWriter<CVectorWriter> bits(stream);
        fn(bits);
    }  // the destructor flushes
    return out;
}

}  // namespace

TEST(GolombRiceTest, KnownEncodings)
{
    struct Case {
        uint8_t p;
        std::vector<uint64_t> values;
        const char* hex;
    };
    const Case cases[] = {
        // 9 = quotient 2, remainder 1: 11 0 01; 2 = 0 10. Together 11001010.
        {2, {9, 2}, "ca"},
        {2, {9}, "c8"},
        // P = 0 is pure unary: 3 ones and a zero, then 1 one and a zero.
        {0, {3, 1}, "e8"},
        // 0 is one zero bit and P zero bits.
        {5, {0}, "00"},
        {7, {0, 0}, "0000"},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> out = Written([&](BitStreamWriter<CVectorWriter>& w) {
            for (uint64_t v : c.values) GolombRiceEncode(w, c.p, v);
        });
        EXPECT_EQ(Hex(out), c.hex);

        VectorReader stream(SER_NETWORK, 0, out, 0);
        BitStreamReader<VectorReader> reader(stream);
        // Decoding is driven by the number of values, since padding looks like data: "e8" is
        // 111010 plus two zero bits, which with P = 0 would read as two more zeros.
        for (uint64_t v : c.values) EXPECT_EQ(GolombRiceDecode(reader, c.p), v);
    }
}

TEST(GolombRiceTest, RoundTripsIncludingLongQuotients)
{
    // The fixed seed makes each run test the same values.
    std::mt19937_64 rng(7);
    for (uint8_t p : {0, 1, 19, 20, 63, 64}) {
        std::vector<uint64_t> values;
        for (int i = 0; i < 50; i++) {
            // Quotients up to a few hundred, so runs of 64 one-bits repeat.
            const uint64_t q = rng() % 300;
            // P = 64 is handled apart because shifting a 64-bit value by 64 is undefined; there
            // the whole value is remainder. For smaller P the mask keeps the remainder below 2^P.
            const uint64_t r = p == 64 ? rng() : (p == 0 ? 0 : rng() & ((uint64_t(1) << p) - 1));
            // With P = 63 the shift keeps only the lowest bit of q, so the quotient is 0 or 1;
            // long runs of ones come from the small parameters.
            values.push_back(p == 64 ? r : (q << p) + r);
        }
        values.push_back(p < 64 ? uint64_t(200) << p : 0);  // quotient of exactly 200
        const std::vector<unsigned char> out = Written([&](BitStreamWriter<CVectorWriter>& w) {
            for (uint64_t v : values) GolombRiceEncode(w, p, v);
        });
        VectorReader stream(SER_NETWORK, 0, out, 0);
        BitStreamReader<VectorReader> reader(stream);
        // Stops at the first mismatch, as later reads could start at the wrong bit.
        for (uint64_t v : values) ASSERT_EQ(GolombRiceDecode(reader, p), v) << "P " << int(p);
    }
}

TEST(GolombRiceTest, DecodingPastTheEndFails)
{
    // 0xff: eight one-bits of a quotient that never ends.
    const std::vector<unsigned char> data{0xff};
    VectorReader stream(SER_NETWORK, 0, data, 0);
    BitStreamReader<VectorReader> reader(stream);
    // The failure comes while looking for the ninth bit, before any remainder is read.
    EXPECT_FAILURE(GolombRiceDecode(reader, 2), "VectorReader::read(): end of data");
}

TEST(BitStreamTest, WriterPacksMostSignificantBitFirst)
{
    EXPECT_EQ(Hex(Written([](auto& w) { w.Write(0b101, 3); })), "a0");
    EXPECT_EQ(Hex(Written([](auto& w) { w.Flush(); })), "");  // nothing pending
    // 1 + 64 + 0 + 3 = 68 bits make nine bytes with four padding bits; the leading single bit
    // forces the 64-bit value across byte boundaries.
    EXPECT_EQ(Hex(Written([](auto& w) {
                  w.Write(1, 1);
                  w.Write(0x123456789abcdef0ULL, 64);
                  w.Write(0, 0);
                  w.Write(0x7, 3);
              })),
              "891a2b3c4d5e6f7870");
    // Only the low nbits are taken.
    EXPECT_EQ(Hex(Written([](auto& w) { w.Write(0xff0f, 4); })), "f0");
}

TEST(BitStreamTest, ReaderReturnsBitsInOrder)
{
    const std::vector<unsigned char> data{0x80};
    VectorReader stream(SER_NETWORK, 0, data, 0);
    BitStreamReader<VectorReader> reader(stream);
    EXPECT_EQ(reader.Read(0), 0u);  // reads nothing
    EXPECT_EQ(reader.Read(1), 1u);
    for (int i = 0; i < 7; i++) EXPECT_EQ(reader.Read(1), 0u);
    // The eight bits of 0x80 are used up, so this read needs a second byte.
    EXPECT_FAILURE(reader.Read(1), "VectorReader::read(): end of data");

    const std::vector<unsigned char> wide{0x89, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x78, 0x70};
    VectorReader wide_stream(SER_NETWORK, 0, wide, 0);
    BitStreamReader<VectorReader> wide_reader(wide_stream);
    EXPECT_EQ(wide_reader.Read(1), 1u);
    EXPECT_EQ(wide_reader.Read(64), 0x123456789abcdef0ULL);
    EXPECT_EQ(wide_reader.Read(3), 7u);
}

TEST(BitStreamTest, BitCountsOutsideZeroTo64AreRefusedUntouched)
{
    std::vector<unsigned char> out;
    CVectorWriter stream(SER_NETWORK, 0, out, 0);
    BitStreamWriter<CVectorWriter> writer(stream);
    for (int nbits : {-1, 65}) {
        try {
            writer.Write(1, nbits);
            FAIL() << "no exception for " << nbits;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "nbits must be between 0 and 64");
        }
    }
    // A refused write must leave no pending bits, which this flush would otherwise turn into a
    // byte.
    writer.Flush();
    EXPECT_TRUE(out.empty());

    const std::vector<unsigned char> data{0x01};
    VectorReader in(SER_NETWORK, 0, data, 0);
    BitStreamReader<VectorReader> reader(in);
    EXPECT_THROW(reader.Read(65), std::out_of_range);
    // The byte is still unread, so the count was refused before the stream was touched.
    EXPECT_EQ(in.size(), 1u);

    // A parameter above 64 fails at the remainder.
    EXPECT_THROW(Written([](auto& w) { GolombRiceEncode(w, 65, 1); }), std::out_of_range);
}
