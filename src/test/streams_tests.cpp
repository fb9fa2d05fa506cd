// Byte streams: memory, vector, file and buffered-file streams and their
// failure texts.

#include <streams.h>
#include <version.h>

#include <gtest/gtest.h>
#include <test/serialize_test_helpers.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using serialize_test::Bytes;
using serialize_test::Hex;

namespace {

// The bytes every stored byte of `ss` serializes to (from the first, read
// or not).
std::string StoredHex(const CDataStream& ss)
{
    std::vector<unsigned char> out;
    CVectorWriter w(SER_DISK, 0, out, 0);
    w << ss;
    return Hex(out);
}

// A temporary file holding `data`, positioned at its start.
FILE* TempFileWith(const std::vector<unsigned char>& data)
{
    FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::rewind(f);
    return f;
}

std::vector<unsigned char> CountingBytes(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>(i);
    return v;
}

}  // namespace

TEST(CDataStreamTest, ReadingTheLastByteDrainsTheBuffer)
{
    CDataStream ss(Bytes("010203"), SER_DISK, 0);
    char buf[3];
    ss.read(buf, 2);
    EXPECT_EQ(ss.size(), 1u);
    EXPECT_EQ(StoredHex(ss), "010203");  // read bytes are still stored
    ss.read(buf, 1);
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(StoredHex(ss), "");
    // A following write stores its bytes from the start of the buffer.
    ss << uint8_t(4);
    EXPECT_EQ(StoredHex(ss), "04");
    EXPECT_EQ(ss[0], 4);
}

TEST(CDataStreamTest, FailedReadsConsumeNothing)
{
    CDataStream empty(SER_DISK, 0);
    empty.read(nullptr, 0);  // zero bytes from an empty stream is fine

    CDataStream ss(Bytes("0102"), SER_DISK, 0);
    char buf[3];
    EXPECT_FAILURE(ss.read(buf, 3), "CDataStream::read(): end of data");
    EXPECT_EQ(ss.size(), 2u);
    // A count that would wrap the position is still a plain end of data.
    volatile size_t huge = SIZE_MAX;  // opaque to the optimizer
    EXPECT_FAILURE(ss.read(buf, huge), "CDataStream::read(): end of data");
    uint16_t v;
    ss >> v;
    EXPECT_EQ(v, 0x0201);
}

TEST(CDataStreamTest, Ignore)
{
    struct Case {
        int skip;
        const char* error;     // nullptr: succeeds
        size_t left;           // unread bytes afterwards
    };
    const Case cases[] = {
        {-1, "CDataStream::ignore(): nSize negative", 5},
        {0, nullptr, 5},
        {2, nullptr, 3},
        {5, nullptr, 0},
        {6, "CDataStream::ignore(): end of data", 5},
    };
    for (const Case& c : cases) {
        CDataStream ss(Bytes("0102030405"), SER_DISK, 0);
        if (c.error) {
            EXPECT_FAILURE(ss.ignore(c.skip), c.error);
        } else {
            ss.ignore(c.skip);
        }
        EXPECT_EQ(ss.size(), c.left) << c.skip;
        if (c.left == 0) {
            EXPECT_EQ(StoredHex(ss), "") << "ignoring the rest drains";
        }
    }
}

TEST(CDataStreamTest, AccessCountsFromTheReadPosition)
{
    CDataStream ss(Bytes("6162636465"), SER_DISK, 0);
    ss.ignore(2);
    EXPECT_EQ(ss.str(), "cde");
    EXPECT_EQ(ss.size(), 3u);
    EXPECT_EQ(ss.in_avail(), 3);
    EXPECT_EQ(ss[0], 'c');
    EXPECT_EQ(*ss.begin(), 'c');
    EXPECT_EQ(*ss.data(), 'c');
    ss.resize(5, 'z');
    EXPECT_EQ(ss.str(), "cdezz");
    ss.clear();
    EXPECT_TRUE(ss.eof());
    EXPECT_EQ(StoredHex(ss), "");
}

TEST(CDataStreamTest, XorWalksFromTheFirstStoredByte)
{
    CDataStream ss(Bytes("000000"), SER_DISK, 0);
    ss.Xor(Bytes("0102"));
    EXPECT_EQ(StoredHex(ss), "010201");

    CDataStream unchanged(Bytes("a0b0"), SER_DISK, 0);
    unchanged.Xor({});
    EXPECT_EQ(StoredHex(unchanged), "a0b0");

    // Longer than the key, key longer than one byte: the key repeats.
    CDataStream longer(Bytes("ffffffffffffffffff"), SER_DISK, 0);
    longer.Xor(Bytes("0f1f2f3f"));
    EXPECT_EQ(StoredHex(longer), "f0e0d0c0f0e0d0c0f0");
}

TEST(CDataStreamTest, ConstructorsCopyTheirBytes)
{
    const std::vector<char> chars{'a', 'b'};
    const std::vector<unsigned char> uchars{1, 2};
    const char raw[] = {'x', 'y', 'z'};
    CDataStream from_chars(chars, SER_NETWORK, PROTOCOL_VERSION);
    CDataStream from_uchars(uchars, SER_NETWORK, PROTOCOL_VERSION);
    CDataStream from_ptrs(raw, raw + 3, SER_NETWORK, PROTOCOL_VERSION);
    EXPECT_EQ(from_chars.str(), "ab");
    EXPECT_EQ(Hex(from_uchars), "0102");
    EXPECT_EQ(from_ptrs.str(), "xyz");
    EXPECT_EQ(from_ptrs.GetType(), SER_NETWORK);
    EXPECT_EQ(from_ptrs.GetVersion(), PROTOCOL_VERSION);

    from_ptrs.ignore(1);
    from_ptrs.Init(SER_DISK, 7);
    EXPECT_EQ(from_ptrs.str(), "xyz");  // Init resets the read position
    EXPECT_EQ(from_ptrs.GetType(), SER_DISK);
    EXPECT_EQ(from_ptrs.GetVersion(), 7);
}

TEST(CVectorWriterTest, OverwritesInPlaceThenGrows)
{
    struct Case {
        const char* before;
        size_t pos;
        const char* written;
        const char* after;
    };
    const Case cases[] = {
        {"090909", 0, "0102", "010209"},
        {"090909", 0, "01020304", "01020304"},
        {"090909", 3, "01", "09090901"},
        {"", 0, "0102", "0102"},
        // A start beyond the end pads with zeros first.
        {"09", 3, "01", "09000001"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> vec = Bytes(c.before);
        CVectorWriter w(SER_NETWORK, PROTOCOL_VERSION, vec, c.pos);
        const std::vector<unsigned char> data = Bytes(c.written);
        w.write(reinterpret_cast<const char*>(data.data()), data.size());
        EXPECT_EQ(Hex(vec), c.after) << c.before << " @" << c.pos;
    }

    std::vector<unsigned char> vec;
    CVectorWriter(SER_NETWORK, PROTOCOL_VERSION, vec, 0, uint8_t(1), uint16_t(2)) << uint8_t(3);
    EXPECT_EQ(Hex(vec), "01020003");
}

TEST(VectorReaderTest, ReadsUntilTheEnd)
{
    const std::vector<unsigned char> data = Bytes("0102030405");
    VectorReader r(SER_NETWORK, PROTOCOL_VERSION, data, 0);
    uint16_t a;
    r >> a;
    EXPECT_EQ(a, 0x0201);
    EXPECT_EQ(r.size(), 3u);
    uint32_t too_long;
    EXPECT_FAILURE(r >> too_long, "VectorReader::read(): end of data");
    EXPECT_EQ(r.size(), 3u);
    uint8_t b, c, d;
    r >> b >> c >> d;
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(d, 5);
    r.read(nullptr, 0);

    EXPECT_FAILURE(VectorReader(SER_NETWORK, PROTOCOL_VERSION, data, 6), "VectorReader(...): end of data");
}

TEST(OverrideStreamTest, ReportsItsOwnWordsAndPassesBytesThrough)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    OverrideStream<CDataStream> os(&ss, SER_DISK, PROTOCOL_VERSION | 0x20000000);
    EXPECT_EQ(os.GetType(), SER_DISK);
    EXPECT_EQ(os.GetVersion(), PROTOCOL_VERSION | 0x20000000);
    os << uint16_t(0x0102) << uint8_t(3);
    EXPECT_EQ(Hex(ss), "020103");
    EXPECT_EQ(os.size(), 3u);
    os.ignore(1);
    uint16_t v;
    os >> v;
    EXPECT_EQ(v, 0x0301);
    EXPECT_EQ(ss.GetVersion(), PROTOCOL_VERSION);
}

TEST(CAutoFileTest, NullHandleFailsEveryOperation)
{
    CAutoFile file(nullptr, SER_DISK, 0);
    EXPECT_TRUE(file.IsNull());
    char c = 0;
    EXPECT_FAILURE(file.read(&c, 1), "CAutoFile::read: file handle is nullptr");
    EXPECT_FAILURE(file.write(&c, 1), "CAutoFile::write: file handle is nullptr");
    EXPECT_FAILURE(file << uint8_t(1), "CAutoFile::operator<<: file handle is nullptr");
    uint8_t v;
    EXPECT_FAILURE(file >> v, "CAutoFile::operator>>: file handle is nullptr");
    file.fclose();  // harmless
}

TEST(CAutoFileTest, RoundTripAndEndOfFile)
{
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    CAutoFile file(f, SER_DISK, 7);
    EXPECT_EQ(file.Get(), f);
    EXPECT_EQ(file.GetVersion(), 7);
    file << std::string("abc") << uint32_t(0xdeadbeef);
    std::rewind(file.Get());
    std::string s;
    uint32_t v;
    file >> s >> v;
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(v, 0xdeadbeefu);
    uint8_t past;
    EXPECT_FAILURE(file >> past, "CAutoFile::read: end of file");
    file.fclose();
    EXPECT_TRUE(file.IsNull());
}

TEST(CAutoFileTest, ShortWriteFails)
{
    // A stream opened for reading only takes no bytes.
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    FILE* ro = std::freopen(nullptr, "rb", f);
    if (ro == nullptr) GTEST_SKIP() << "cannot reopen a temporary file read-only here";
    CAutoFile file(ro, SER_DISK, 0);
    EXPECT_FAILURE(file << uint32_t(1), "CAutoFile::write: write failed");
}

TEST(CBufferedFileNullTest, NullFileFailsReadsAndIsAtItsEnd)
{
    CBufferedFile file(nullptr, 20, 10, SER_DISK, 0);
    EXPECT_TRUE(file.eof());
    uint8_t b;
    EXPECT_FAILURE(file >> b, "CBufferedFile::Fill: file handle is nullptr");
    char c;
    EXPECT_FAILURE(file.read(&c, 1), "CBufferedFile::Fill: file handle is nullptr");
    file.read(&c, 0);  // nothing asked, nothing read
    EXPECT_EQ(file.GetPos(), 0u);
    file.fclose();  // harmless
}

class CBufferedFileTest : public ::testing::Test
{
protected:
    // 100 bytes 0..99, a 20-byte ring that keeps 10 bytes of rewind.
    static constexpr size_t kFileSize = 100;
    std::vector<unsigned char> data = CountingBytes(kFileSize);
    CBufferedFile bf{TempFileWith(data), 20, 10, SER_DISK, 0};

    uint8_t Next()
    {
        uint8_t b;
        bf >> b;
        return b;
    }
};

TEST_F(CBufferedFileTest, RewindWithinTheLimitRereadsTheSameBytes)
{
    for (int i = 0; i < 15; i++) EXPECT_EQ(Next(), i);
    EXPECT_TRUE(bf.SetPos(5));
    EXPECT_EQ(bf.GetPos(), 5u);
    for (int i = 5; i < 40; i++) EXPECT_EQ(Next(), i);
    // The 10 bytes behind the position survive every refill.
    EXPECT_TRUE(bf.SetPos(30));
    EXPECT_EQ(Next(), 30);
}

TEST_F(CBufferedFileTest, SetPosOutsideTheBufferLandsAtItsEdges)
{
    std::vector<char> buf(40);
    bf.read(buf.data(), buf.size());
    // The data read so far ends at 40 (nothing beyond was needed).
    ASSERT_EQ(bf.GetPos(), 40u);

    // More than one buffer (20) behind: refused, lands 20 behind.
    EXPECT_FALSE(bf.SetPos(0));
    EXPECT_EQ(bf.GetPos(), 20u);
    // Ahead of the data read: refused, lands at its end.
    EXPECT_FALSE(bf.SetPos(41));
    EXPECT_EQ(bf.GetPos(), 40u);
    EXPECT_EQ(Next(), 40);
}

TEST_F(CBufferedFileTest, ReadLimit)
{
    EXPECT_TRUE(bf.SetLimit(10));
    std::vector<char> buf(11);
    // Ending one byte past the limit fails and delivers nothing.
    EXPECT_FAILURE(bf.read(buf.data(), 11), "Read attempted past buffer limit");
    EXPECT_EQ(bf.GetPos(), 0u);
    // Ending exactly at it succeeds.
    bf.read(buf.data(), 10);
    EXPECT_EQ(bf.GetPos(), 10u);
    EXPECT_FAILURE(Next(), "Read attempted past buffer limit");
    EXPECT_FALSE(bf.SetLimit(9));  // behind the read position
    EXPECT_TRUE(bf.SetLimit());
    EXPECT_EQ(Next(), 10);
}

TEST_F(CBufferedFileTest, FindByteStopsOnTheByteOrRunsOutOfFile)
{
    bf.FindByte(static_cast<char>(57));
    EXPECT_EQ(bf.GetPos(), 57u);
    EXPECT_EQ(Next(), 57);
    // The byte is absent from the rest of the file.
    EXPECT_FAILURE(bf.FindByte(static_cast<char>(3)), "CBufferedFile::Fill: end of file");
    EXPECT_EQ(bf.GetPos(), kFileSize);
}

TEST(CBufferedFileConstructionTest, EofOnlyAfterEveryBufferedByteIsDelivered)
{
    // The first refill asks for 56 bytes and gets all 10: the file is at its
    // end while 10 bytes wait in the buffer.
    FILE* f = TempFileWith(CountingBytes(10));
    CBufferedFile bf(f, 64, 8, SER_DISK, 0);
    uint8_t first;
    bf >> first;
    EXPECT_NE(std::feof(f), 0);
    EXPECT_FALSE(bf.eof());
    uint64_t rest;
    bf >> rest;
    EXPECT_EQ(rest, 0x0807060504030201ULL);
    EXPECT_FALSE(bf.eof());
    uint8_t last;
    bf >> last;
    EXPECT_EQ(last, 9);
    EXPECT_TRUE(bf.eof());
    EXPECT_FAILURE(bf >> last, "CBufferedFile::Fill: end of file");
}

TEST(CBufferedFileConstructionTest, RewindLimitMustBeBelowTheBufferSize)
{
    EXPECT_FAILURE(CBufferedFile(TempFileWith(CountingBytes(4)), 10, 10, SER_DISK, 0),
                   "Rewind limit must be less than buffer size");
}

// Random reads and rewinds against the file's known contents: the ring
// buffer must always deliver the bytes at the read position.
TEST(CBufferedFileConstructionTest, RandomReadsAndRewindsMatchTheFile)
{
    const std::vector<unsigned char> data = CountingBytes(5000);
    std::mt19937 rng(42);
    for (int round = 0; round < 20; round++) {
        const size_t bufsize = 8 + rng() % 200;
        const size_t rewind = rng() % bufsize;
        CBufferedFile bf(TempFileWith(data), bufsize, rewind, SER_DISK, 0);
        uint64_t max_pos = 0;
        while (bf.GetPos() < data.size()) {
            const uint64_t pos = bf.GetPos();
            // Move back at most `rewind` bytes behind the furthest position
            // read, which is what the buffer guarantees to keep.
            const uint64_t oldest = max_pos > rewind ? max_pos - rewind : 0;
            if (rng() % 4 == 0 && oldest <= pos) {
                const uint64_t target = oldest + rng() % (pos - oldest + 1);
                EXPECT_TRUE(bf.SetPos(target)) << "round " << round << " from " << pos << " to " << target;
            }
            size_t n = std::min<size_t>(1 + rng() % (2 * bufsize), data.size() - bf.GetPos());
            const uint64_t start = bf.GetPos();
            std::vector<char> buf(n);
            bf.read(buf.data(), n);
            ASSERT_EQ(0, std::memcmp(buf.data(), data.data() + start, n)) << "round " << round << " at " << start;
            max_pos = std::max<uint64_t>(max_pos, bf.GetPos());
        }
        EXPECT_EQ(max_pos, data.size());
    }
}
