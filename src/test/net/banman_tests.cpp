// The ban manager: ban lengths and the rule that a ban is never shortened,
// subnet matching, expiry, "banlist.dat" across restarts and when it cannot
// be read, discouragement, and concurrent bans that must all reach the file.

#include <addrdb.h>
#include <banman.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <clientversion.h>
#include <fs.h>
#include <node/ui_interface.h>
#include <streams.h>
#include <test/file_util.h>
#include <test/log_capture.h>
#include <test/net/net_test_util.h>
#include <util/strencodings.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace net_test;

namespace {

using test_files::ReadBytes;
using test_files::WriteBytes;

constexpr int64_t kBanmanNow = 1'600'000'000;
constexpr int64_t DEFAULT_BAN = 86400;

// An empty ban list in the regtest frame; computed with python3 hashlib (the
// checksum is the double SHA-256 of c1 97 b3 81 00).
const std::string EMPTY_BANLIST = "c197b38100"
                                  "6e6476f6ae1b1601d469361e4255483d816f2c3cd7aa8567d295d43bf392dc18";

bool HasLineStartingWith(const LogCapture& log, const std::string& prefix)
{
    for (const std::string& line : log.Lines()) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

class BanManTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectParams(CBaseChainParams::REGTEST);
        SetMockTime(kBanmanNow);
        m_dir = fs::temp_directory_path() / fs::unique_path("qrv_banman_%%%%-%%%%-%%%%");
        fs::create_directories(m_dir);
        m_path = m_dir / "banlist.dat";
        m_notified_connection = uiInterface.BannedListChanged_connect([this] { ++m_notified; });
        LogInstance().EnableCategory(BCLog::NET);
    }
    void TearDown() override
    {
        LogInstance().DisableCategory(BCLog::NET);
        m_notified_connection.disconnect();
        fs::remove_all(m_dir);
        SetMockTime(0);
    }

    std::unique_ptr<BanMan> Make() { return std::make_unique<BanMan>(m_path, &uiInterface, DEFAULT_BAN); }

    banmap_t Banned(BanMan& banman)
    {
        banmap_t bans;
        banman.GetBanned(bans);
        return bans;
    }

    banmap_t OnDisk()
    {
        banmap_t bans;
        EXPECT_TRUE(CBanDB(m_path).Read(bans));
        return bans;
    }

    fs::path m_dir;
    fs::path m_path;
    std::atomic<int> m_notified{0};
    boost::signals2::connection m_notified_connection;
};

TEST_F(BanManTest, BanLengths)
{
    auto banman = Make();
    const CSubNet a(ResolveIP("1.2.3.4"));
    const CSubNet b(ResolveIP("1.2.3.5"));
    const CSubNet c(ResolveIP("1.2.3.6"));
    const CSubNet d(ResolveIP("1.2.3.7"));
    banman->Ban(a);                             // the default length
    banman->Ban(b, 0, true);                    // likewise: 0 is no absolute time
    banman->Ban(c, kBanmanNow + 100, true);            // until a point in time
    banman->Ban(d, std::numeric_limits<int64_t>::max());  // does not overflow

    const banmap_t bans = Banned(*banman);
    ASSERT_EQ(bans.size(), 4u);
    EXPECT_EQ(bans.at(a).nBanUntil, kBanmanNow + DEFAULT_BAN);
    EXPECT_EQ(bans.at(b).nBanUntil, kBanmanNow + DEFAULT_BAN);
    EXPECT_EQ(bans.at(c).nBanUntil, kBanmanNow + 100);
    EXPECT_EQ(bans.at(d).nBanUntil, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(bans.at(a).nCreateTime, kBanmanNow);
    EXPECT_EQ(bans.at(a).nVersion, CBanEntry::CURRENT_VERSION);
    // Every ban was written at once.
    EXPECT_EQ(OnDisk().size(), 4u);
}

TEST_F(BanManTest, ABanIsNeverShortened)
{
    auto banman = Make();
    const CSubNet net(ResolveIP("10.0.0.0"), 8);
    banman->Ban(net, 3600);
    const int notified = m_notified;

    LogCapture log;
    SetMockTime(kBanmanNow + 10);
    banman->Ban(net, 600);
    EXPECT_EQ(Banned(*banman).at(net).nBanUntil, kBanmanNow + 3600);
    EXPECT_EQ(m_notified, notified);
    EXPECT_TRUE(log.Lines().empty());  // no "Flushed" line: no write

    // A longer ban replaces the entry, its creation time included.
    banman->Ban(net, 7200);
    const CBanEntry entry = Banned(*banman).at(net);
    EXPECT_EQ(entry.nBanUntil, kBanmanNow + 10 + 7200);
    EXPECT_EQ(entry.nCreateTime, kBanmanNow + 10);
    EXPECT_EQ(m_notified, notified + 1);
    EXPECT_EQ(OnDisk().at(net).nBanUntil, kBanmanNow + 10 + 7200);
}

TEST_F(BanManTest, SubnetsMatchTheirAddresses)
{
    auto banman = Make();
    const CSubNet net(ResolveIP("10.0.0.0"), 8);
    banman->Ban(net, 3600);
    EXPECT_TRUE(banman->IsBanned(ResolveIP("10.1.2.3")));
    EXPECT_FALSE(banman->IsBanned(ResolveIP("11.1.2.3")));
    EXPECT_TRUE(banman->IsBanned(net));
    EXPECT_FALSE(banman->IsBanned(CSubNet(ResolveIP("10.1.0.0"), 16)));

    // Unbanning an address inside lifts nothing.
    const int notified = m_notified;
    EXPECT_FALSE(banman->Unban(ResolveIP("10.1.2.3")));
    EXPECT_TRUE(banman->IsBanned(ResolveIP("10.1.2.3")));
    EXPECT_EQ(m_notified, notified);

    // A ban ends when its time is reached.
    SetMockTime(kBanmanNow + 3599);
    EXPECT_TRUE(banman->IsBanned(ResolveIP("10.1.2.3")));
    SetMockTime(kBanmanNow + 3600);
    EXPECT_FALSE(banman->IsBanned(ResolveIP("10.1.2.3")));
    EXPECT_FALSE(banman->IsBanned(net));

    SetMockTime(kBanmanNow);
    EXPECT_TRUE(banman->Unban(net));
    EXPECT_FALSE(banman->IsBanned(ResolveIP("10.1.2.3")));
    EXPECT_EQ(m_notified, notified + 1);
    EXPECT_TRUE(OnDisk().empty());
}

TEST_F(BanManTest, ExpiredBansAreSweptBeforeTheyAreListed)
{
    auto banman = Make();
    const CSubNet past(ResolveIP("1.2.3.4"));
    const int notified = m_notified;
    LogCapture log;
    // An end already past: stored, told, then swept by the write that
    // follows at once.
    banman->Ban(past, kBanmanNow - 10, true);
    EXPECT_EQ(m_notified, notified + 2);
    EXPECT_TRUE(log.Contains("SweepBanned: Removed banned node ip/subnet from banlist.dat: 1.2.3.4/32\n"));
    EXPECT_FALSE(banman->IsBanned(ResolveIP("1.2.3.4")));
    EXPECT_TRUE(Banned(*banman).empty());
    EXPECT_TRUE(OnDisk().empty());

    // Expired while nothing was written: still never listed.
    banman->Ban(CSubNet(ResolveIP("1.2.3.5")), 100);
    SetMockTime(kBanmanNow + 101);
    EXPECT_TRUE(Banned(*banman).empty());
}

TEST_F(BanManTest, BansSurviveARestart)
{
    auto banman = Make();
    banman->Ban(CSubNet(ResolveIP("10.0.0.0"), 8), 3600);
    banman->Ban(ResolveIP("2001:db8::1"), 600);
    banman->Ban(ResolveIP(TORV3_NAME), 7200);
    EXPECT_TRUE(banman->IsBanned(ResolveIP(TORV3_NAME)));
    banman.reset();

    // Ten minutes later, one of them has ended while the node was down.
    SetMockTime(kBanmanNow + 601);
    LogCapture log;
    banman = Make();
    EXPECT_TRUE(HasLineStartingWith(log, "Loaded 1 banned node ips/subnets from banlist.dat  "));
    EXPECT_TRUE(banman->IsBanned(ResolveIP("10.9.9.9")));
    EXPECT_FALSE(banman->IsBanned(ResolveIP("2001:db8::1")));
    // The file has no form for an onion v3 address: that ban lasted until
    // the restart, and above all did not come back as ::/0, a ban of every
    // IPv6 address.
    EXPECT_FALSE(banman->IsBanned(ResolveIP(TORV3_NAME)));
    EXPECT_FALSE(banman->IsBanned(ResolveIP("2001:db8::2")));
    // The sweep made the list differ from the file: it is written at the end.
    EXPECT_EQ(OnDisk().size(), 2u);
    banman.reset();
    EXPECT_EQ(OnDisk().size(), 1u);
}

TEST_F(BanManTest, AnUnreadableBanListIsKeptAsideAndRecreated)
{
    struct Case {
        std::string name;
        bool exists;
        std::vector<unsigned char> bytes;
    };
    std::vector<unsigned char> good;
    {
        auto banman = Make();
        banman->Ban(ResolveIP("1.2.3.4"), 3600);
        banman.reset();
        good = ReadBytes(m_path);
    }
    std::vector<unsigned char> flipped = good;
    flipped[20] ^= 0x04;
    std::vector<unsigned char> other_network = good;
    other_network[0] = 0x8c;
    const Case cases[] = {
        {"missing", false, {}},
        {"a flipped byte", true, flipped},
        {"another network", true, other_network},
        {"empty", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_path);
        fs::remove(m_path.string() + ".bak");
        if (c.exists) WriteBytes(m_path, c.bytes);

        LogCapture log;
        auto banman = Make();
        EXPECT_TRUE(log.Contains("Invalid or missing banlist.dat; recreating\n"));
        EXPECT_TRUE(Banned(*banman).empty());
        // A fresh, empty list is on disk at once; what could not be read is
        // kept beside it.
        EXPECT_EQ(HexStr(ReadBytes(m_path)), EMPTY_BANLIST);
        EXPECT_EQ(fs::exists(m_path.string() + ".bak"), c.exists);
        if (c.exists) {
            EXPECT_EQ(ReadBytes(m_path.string() + ".bak"), c.bytes);
        }
    }
}

TEST_F(BanManTest, AnInvalidSubnetFromTheFileIsSweptAtOnce)
{
    // 10.0.0.1/8 with its validity byte set: a bit outside the mask, so it
    // reads back invalid.
    const std::string record = "00000000000000000000ffff0a000001"
                               "000000000000000000000000ff000000"
                               "01"
                               "01000000"
                               "00f15e5f00000000"
                               "ffffffffffffff7f"
                               "02";
    CDataStream body(ParseHex("01" + record), SER_DISK, CLIENT_VERSION);
    banmap_t bans;
    body >> bans;
    ASSERT_EQ(bans.size(), 1u);
    ASSERT_FALSE(bans.begin()->first.IsValid());
    ASSERT_TRUE(CBanDB(m_path).Write(bans));

    LogCapture log;
    auto banman = Make();
    EXPECT_TRUE(Banned(*banman).empty());
    EXPECT_TRUE(HasLineStartingWith(log, "SweepBanned: Removed banned node ip/subnet from banlist.dat: "));
    EXPECT_FALSE(banman->IsBanned(ResolveIP("10.0.0.1")));
}

TEST_F(BanManTest, DiscouragementIsRememberedUntilTheRestart)
{
    auto banman = Make();
    const CService peer = ResolveService("1.2.3.4", 8883);
    banman->Discourage(peer);
    EXPECT_TRUE(banman->IsDiscouraged(ResolveService("1.2.3.4", 9999)));  // every port
    EXPECT_FALSE(banman->IsDiscouraged(ResolveIP("1.2.3.5")));
    EXPECT_FALSE(banman->IsBanned(peer));

    banman->ClearBanned();
    EXPECT_TRUE(banman->IsDiscouraged(peer));

    // At least the last 50,000 addresses are remembered.
    for (uint32_t i = 0; i < 49999; ++i) {
        in_addr ip;
        ip.s_addr = htonl(0x0b000000 + i);
        banman->Discourage(CNetAddr(ip));
    }
    EXPECT_TRUE(banman->IsDiscouraged(peer));
    EXPECT_TRUE(Banned(*banman).empty());

    banman.reset();
    banman = Make();
    EXPECT_FALSE(banman->IsDiscouraged(peer));
}

// Bans made at once from many threads all reach the file: a write that took
// its copy earlier never lands after a newer one.
TEST_F(BanManTest, ConcurrentBansAllReachTheFile)
{
    auto banman = Make();
    constexpr int THREADS = 6;
    constexpr int BANS = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < BANS; ++i) {
                banman->Ban(ResolveIP(strprintf("7.%d.%d.1", t, i)), 3600);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(Banned(*banman).size(), static_cast<size_t>(THREADS * BANS));
    EXPECT_EQ(OnDisk().size(), static_cast<size_t>(THREADS * BANS));
}

}  // namespace
