// What start-up settles of the network before the chain loads: which
// networks are reachable under "-onlynet", "-proxy" and "-onion", the user
// agent and its length limit, and the refusals of bad values.

#include <init.h>

#include <net.h>
#include <netaddress.h>
#include <test/init/init_test_util.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

class NetworkSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetReachable(); }
    void TearDown() override { ResetReachable(); }

    static void ResetReachable()
    {
        for (Network net : {NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS}) SetReachable(net, true);
    }

    bool Apply(const std::vector<std::string>& words)
    {
        ResetReachable();
        return InitNetworkSettings(*MakeNodeArgs(words), m_connman);
    }

    CConnman m_connman{0, 0};
};

TEST_F(NetworkSettingsTest, ReachableNetworks)
{
    struct Case {
        std::vector<std::string> args;
        bool ipv4;
        bool onion;
    };
    const std::string proxy = "-proxy=127.0.0.1:9050";
    const std::vector<Case> cases{
        // Onion needs a proxy.
        {{}, true, false},
        {{"-proxy=0"}, true, false},
        {{proxy}, true, true},
        {{proxy, "-onion=0"}, true, false},
        {{"-onion=127.0.0.1:9050"}, true, true},
        // "-onlynet" closes the other networks, and no proxy reopens them.
        {{"-onlynet=onion"}, false, false},
        {{"-onlynet=onion", proxy}, false, true},
        {{"-onlynet=ipv4", proxy}, true, false},
        {{"-onlynet=ipv4", "-onion=127.0.0.1:9050"}, true, false},
        {{"-onlynet=ipv4", "-onlynet=onion", proxy}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_TRUE(Apply(c.args));
        EXPECT_EQ(IsReachable(NET_IPV4), c.ipv4);
        EXPECT_EQ(IsReachable(NET_ONION), c.onion);
    }
}

TEST_F(NetworkSettingsTest, UserAgentLengthLimit)
{
    // "/QuorvalentonCore:<version>(<comment>)/": the comment fills the rest.
    ASSERT_TRUE(Apply({}));
    const size_t bare = strSubVersion.size();
    const size_t room = MAX_SUBVERSION_LENGTH - bare - 2; // the parentheses
    ASSERT_TRUE(Apply({"-uacomment=" + std::string(room, 'a')}));
    EXPECT_EQ(strSubVersion.size(), MAX_SUBVERSION_LENGTH);
    EXPECT_FALSE(Apply({"-uacomment=" + std::string(room + 1, 'a')}));
}

TEST_F(NetworkSettingsTest, Refusals)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-onlynet=i2p"},
             {"-onlynet=ipv4", "-onlynet=nowhere"},
             {"-uacomment=a/b"},
             {"-proxy=not a host:port:x"},
             {"-onion=[::1"},
             {"-externalip=1.2.3.4:x"},
             {"-asmap=" + (TestDataDir() / "no_such.map").string()},
         }) {
        SCOPED_TRACE(testing::PrintToString(args));
        // No name is looked up: the bad values fail on their form alone.
        std::vector<std::string> words = args;
        words.push_back("-dns=0");
        EXPECT_FALSE(Apply(words));
    }
}

} // namespace
