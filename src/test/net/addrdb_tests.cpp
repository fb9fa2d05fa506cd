// The data-file frame shared by "peers.dat", "anchors.dat" and "banlist.dat":
// exact bytes, refusals (another network, a flipped byte, a cut, a corrupt
// body), what an unreadable file leaves behind, write failures, and the
// anchors that live from one stop to the next start.

#include <addrdb.h>
#include <addrman.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <clientversion.h>
#include <fs.h>
#include <hash.h>
#include <streams.h>
#include <test/file_util.h>
#include <test/log_capture.h>
#include <test/net/net_test_util.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace net_test;

namespace {

using test_files::ReadBytes;
using test_files::WriteBytes;

template <typename Data>
std::vector<unsigned char> Framed(const Data& data)
{
    CDataStream s(SER_DISK, CLIENT_VERSION);
    EXPECT_TRUE(SerializeDB(s, data));
    return {s.begin(), s.end()};
}

// A frame around arbitrary body bytes, with a correct checksum.
std::vector<unsigned char> FrameAround(const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> file(Params().MessageStart(), Params().MessageStart() + 4);
    file.insert(file.end(), body.begin(), body.end());
    const uint256 checksum = Hash(file);
    file.insert(file.end(), checksum.begin(), checksum.end());
    return file;
}

CAddress Addr(const std::string& ip, uint16_t port = 8883)
{
    CAddress addr(ResolveService(ip, port), NODE_NETWORK);
    addr.nTime = 1'600'000'000;
    return addr;
}

class DataFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectParams(CBaseChainParams::REGTEST);
        m_dir = fs::temp_directory_path() / fs::unique_path("qrv_addrdb_%%%%-%%%%-%%%%");
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Names in the directory other than `keep`.
    std::vector<std::string> Others(const std::vector<std::string>& keep) const
    {
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            const std::string name = entry.path().filename().string();
            if (std::find(keep.begin(), keep.end(), name) == keep.end()) others.push_back(name);
        }
        return others;
    }

    fs::path m_dir;
};

// ---------------------------------------------------------------------------
// The frame

// Expected files were computed with python3 hashlib: the regtest message
// start c1 97 b3 81, the body, and the double SHA-256 of both.
TEST_F(DataFileTest, FrameBytesOfBanLists)
{
    EXPECT_EQ(HexStr(Framed(banmap_t{})),
              "c197b38100"
              "6e6476f6ae1b1601d469361e4255483d816f2c3cd7aa8567d295d43bf392dc18");

    CBanEntry entry(1000);
    entry.nBanUntil = 2000;
    banmap_t bans{{CSubNet(ResolveIP("10.0.0.0"), 8), entry}};
    const std::string file = HexStr(Framed(bans));
    const std::string record = "00000000000000000000ffff0a000000"  // 10.0.0.0, legacy form
                               "000000000000000000000000ff000000"  // mask /8 at the end
                               "01"                                // valid
                               "01000000"                          // version 1
                               "e803000000000000"                  // created at 1000
                               "d007000000000000"                  // until 2000
                               "02";                               // reason
    ASSERT_EQ(record.size(), 2u * 54);
    EXPECT_EQ(file, "c197b381" "01" + record +
                        "3601418f74295f59341bf13b0cf8104b553de8053928a93eeccef8012ab86982");

    // Read back: the reason byte is ignored, and a later record of the same
    // subnet is dropped.
    std::string body = "02" + record + record.substr(0, 2 * 45) + "0b0b000000000000" + "07";
    CDataStream s(ParseHex("c197b381" + body), SER_DISK, CLIENT_VERSION);
    banmap_t read;
    ASSERT_TRUE(DeserializeDB(s, read, false));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.begin()->second.nBanUntil, 2000);
}

TEST_F(DataFileTest, RefusalsOfTheFrame)
{
    const std::vector<unsigned char> good = Framed(banmap_t{});
    constexpr size_t frame_size = 4 + 1 + 32;  // magic, a count of 0, checksum
    ASSERT_EQ(good.size(), frame_size);
    std::vector<unsigned char> flipped = good;
    flipped[4] ^= 0x01;  // a count of 1 with no record behind it
    std::vector<unsigned char> bad_checksum = good;
    bad_checksum[frame_size - 1] ^= 0x80;
    std::vector<unsigned char> other_network = good;
    other_network[0] = 0x8c;

    struct Case {
        std::string name;
        std::vector<unsigned char> bytes;
        std::string error;
    };
    const Case cases[] = {
        {"another network", other_network, "ERROR: DeserializeDB: Invalid network magic number\n"},
        {"checksum", bad_checksum, "ERROR: DeserializeDB: Checksum mismatch, data corrupted\n"},
        {"body", flipped,
         "ERROR: DeserializeDB: Deserialize or I/O error - CDataStream::read(): end of data: iostream error\n"},
        {"nothing after the start", {0xc1, 0x97, 0xb3, 0x81},
         "ERROR: DeserializeDB: Deserialize or I/O error - CDataStream::read(): end of data: iostream error\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        CDataStream s(c.bytes, SER_DISK, CLIENT_VERSION);
        banmap_t bans;
        EXPECT_FALSE(DeserializeDB(s, bans)) << c.name;
        EXPECT_TRUE(log.Contains(c.error)) << c.name;
    }
}

// ---------------------------------------------------------------------------
// "peers.dat"

TEST_F(DataFileTest, PeersFileRoundTrip)
{
    const fs::path path = m_dir / "peers.dat";
    auto addrman = std::make_unique<CAddrMan>();
    ASSERT_TRUE(addrman->Add({Addr("12.34.56.78"), Addr("2001:470:abcd::1"), Addr(TORV3_NAME)},
                             ResolveIP("98.76.54.32")));
    ASSERT_TRUE(CAddrDB(path).Write(*addrman));
    EXPECT_EQ(Others({"peers.dat"}), std::vector<std::string>{});  // no temporary file left

    const std::vector<unsigned char> file = ReadBytes(path);
    ASSERT_GT(file.size(), 4u + 2 + 32);
    EXPECT_EQ(HexStr(Span<const unsigned char>(file).first(6)), "c197b3810323");
    const std::vector<unsigned char> framed = Framed(*addrman);
    EXPECT_EQ(file, framed);

    auto loaded = std::make_unique<CAddrMan>();
    ASSERT_TRUE(CAddrDB(path).Read(*loaded));
    EXPECT_EQ(loaded->size(), 3u);
    EXPECT_EQ(Framed(*loaded), framed);
    EXPECT_FALSE(fs::exists(path.string() + ".bak"));

    // From memory, without a checksum.
    CDataStream s(std::vector<unsigned char>(framed.begin(), framed.end() - 32), SER_DISK, CLIENT_VERSION);
    auto from_memory = std::make_unique<CAddrMan>();
    ASSERT_TRUE(CAddrDB::Read(*from_memory, s));
    EXPECT_EQ(from_memory->size(), 3u);
}

// A "peers.dat" that cannot be read is refused, the manager left empty, and
// the file kept as "peers.dat.bak" for the fresh one its owner writes.
TEST_F(DataFileTest, UnreadablePeersFilesAreKeptAside)
{
    auto source = std::make_unique<CAddrMan>();
    ASSERT_TRUE(source->Add({Addr("12.34.56.78"), Addr("98.1.2.3")}, ResolveIP("98.76.54.32")));
    const std::vector<unsigned char> good = Framed(*source);

    SelectParams(CBaseChainParams::MAIN);
    const std::vector<unsigned char> main_network = Framed(*source);
    SelectParams(CBaseChainParams::REGTEST);

    std::vector<unsigned char> flipped = good;
    flipped[55] ^= 0x01;  // inside the first entry's time
    const std::vector<unsigned char> cut(good.begin(), good.begin() + 100);
    // A body with a negative new count, under a correct checksum.
    std::vector<unsigned char> negative(good.begin() + 4, good.end() - 32);
    negative[34] = negative[35] = negative[36] = negative[37] = 0xff;
    // A newer format that this version must not read.
    std::vector<unsigned char> newer(good.begin() + 4, good.end() - 32);
    newer[0] = 5;
    newer[1] = 32 + 5;

    struct Case {
        std::string name;
        std::vector<unsigned char> bytes;
        std::string error;
    };
    const Case cases[] = {
        {"another network", main_network, "ERROR: DeserializeDB: Invalid network magic number\n"},
        {"a flipped byte", flipped, "ERROR: DeserializeDB: Checksum mismatch, data corrupted\n"},
        {"cut short", cut,
         "ERROR: DeserializeDB: Deserialize or I/O error - CAutoFile::read: end of file: iostream error\n"},
        {"a negative count", FrameAround(negative),
         "ERROR: DeserializeDB: Deserialize or I/O error - Corrupt CAddrMan serialization, nNew is negative.: "
         "iostream error\n"},
        {"a newer format", FrameAround(newer),
         "ERROR: DeserializeDB: Deserialize or I/O error - Unsupported format of addrman database: 5. It is "
         "compatible with formats >=5, but the maximum supported by this version of Quorvalenton Core is 3.: "
         "iostream error\n"},
    };
    const fs::path path = m_dir / "peers.dat";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.bytes);
        LogCapture log;
        auto addrman = std::make_unique<CAddrMan>();
        EXPECT_FALSE(CAddrDB(path).Read(*addrman));
        EXPECT_TRUE(log.Contains(c.error));
        EXPECT_TRUE(log.Contains("Moved the unreadable \"peers.dat\" to \"peers.dat.bak\"\n"));
        EXPECT_EQ(addrman->size(), 0u);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(ReadBytes(path.string() + ".bak"), c.bytes);
    }

    // A missing file is only reported.
    fs::remove(path.string() + ".bak");
    LogCapture log;
    auto addrman = std::make_unique<CAddrMan>();
    EXPECT_FALSE(CAddrDB(path).Read(*addrman));
    EXPECT_TRUE(log.Contains("ERROR: DeserializeFileDB: Failed to open file " + path.string() + "\n"));
    EXPECT_EQ(Others({}), std::vector<std::string>{});
}

TEST_F(DataFileTest, FailedWritesLeaveNoTemporaryFile)
{
    auto addrman = std::make_unique<CAddrMan>();
    ASSERT_TRUE(addrman->Add({Addr("12.34.56.78")}, ResolveIP("98.76.54.32")));

    // The directory does not exist: the temporary file cannot be made.
    {
        LogCapture log;
        EXPECT_FALSE(CAddrDB(m_dir / "missing" / "peers.dat").Write(*addrman));
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("ERROR: SerializeFileDB: Failed to open file " + (m_dir / "missing").string() + "/peers.", 0), 0u)
            << lines[0];
    }

    // The target is a directory: the rename fails, the old content stays.
    const fs::path target = m_dir / "peers.dat";
    fs::create_directories(target / "inside");
    {
        LogCapture log;
        EXPECT_FALSE(CAddrDB(target).Write(*addrman));
        EXPECT_TRUE(log.Contains("ERROR: SerializeFileDB: Rename-into-place failed\n"));
    }
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(Others({"peers.dat"}), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// "anchors.dat"

TEST_F(DataFileTest, AnchorsAreReadOnceAndDeleted)
{
    const fs::path path = m_dir / "anchors.dat";
    const std::vector<CAddress> anchors{Addr("1.2.3.4"), Addr(TORV3_NAME)};
    {
        LogCapture log;
        DumpAnchors(path, anchors);
        EXPECT_TRUE(log.Contains(
            "DumpAnchors: Flush 2 outbound block-relay-only peer addresses to anchors.dat started\n"));
    }
    // Legacy records with the plain client version: version 210202, time,
    // 8 bytes of services, the 16-byte address, the port big-endian. An onion
    // v3 address has no legacy form: sixteen zero bytes.
    const std::string record_time_services = "1a350300" "00105e5f" "0100000000000000";
    EXPECT_EQ(HexStr(ReadBytes(path)).substr(0, 2 * (4 + 1 + 2 * 34)),
              "c197b381" "02" + record_time_services + "00000000000000000000ffff01020304" "22b3" +
                  record_time_services + "00000000000000000000000000000000" "22b3");

    {
        LogCapture log;
        const std::vector<CAddress> read = ReadAnchors(path);
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(static_cast<CService>(read[0]), static_cast<CService>(anchors[0]));
        EXPECT_EQ(read[0].nServices, NODE_NETWORK);
        EXPECT_FALSE(read[1].IsValid());
        EXPECT_TRUE(log.Contains("Loaded 2 addresses from \"anchors.dat\"\n"));
    }
    EXPECT_FALSE(fs::exists(path));

    // Gone after the first read: the second finds nothing.
    {
        LogCapture log;
        EXPECT_TRUE(ReadAnchors(path).empty());
        EXPECT_TRUE(log.Contains("ERROR: DeserializeFileDB: Failed to open file " + path.string() + "\n"));
    }

    // An unreadable file yields no anchors and is deleted too.
    DumpAnchors(path, anchors);
    std::vector<unsigned char> bytes = ReadBytes(path);
    bytes[10] ^= 0x40;
    WriteBytes(path, bytes);
    EXPECT_TRUE(ReadAnchors(path).empty());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Others({}), std::vector<std::string>{});
}

}  // namespace
