// Permissions: the "-whitebind" and "-whitelist" forms, their errors, and the
// printed names.

#include <net_permissions.h>
#include <test/net/net_test_util.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace net_test;

// Feeds option strings to the two permission parsers and compares the flags, the address or
// subnet, and the exact error text. In both forms the permission names stand before an '@' and the
// address after it; without an '@' the result is PF_ISIMPLICIT. The last test checks the flags
// themselves as sets of bits, which explains why some print more than one name.
TEST(NetPermissions, Whitebind)
{
    NetWhitebindPermissions bind;
    bilingual_str error;

    ASSERT_TRUE(NetWhitebindPermissions::TryParse("1.2.3.4:8883", bind, error));
    EXPECT_EQ(bind.m_flags, PF_ISIMPLICIT);
    EXPECT_EQ(bind.m_service, ResolveService("1.2.3.4", 8883));
    EXPECT_TRUE(error.empty());

    ASSERT_TRUE(NetWhitebindPermissions::TryParse("@1.2.3.4:8883", bind, error));
    EXPECT_EQ(bind.m_flags, PF_NONE);  // an explicit empty list grants nothing

    ASSERT_TRUE(NetWhitebindPermissions::TryParse("bloom,forcerelay,noban@[::1]:18884", bind, error));
    EXPECT_EQ(bind.m_flags, PF_BLOOMFILTER | PF_FORCERELAY | PF_NOBAN);
    EXPECT_EQ(bind.m_service, ResolveService("::1", 18884));

    const struct {
        const char* value;
        const char* error;
    } failures[] = {
        {"1.2.3.4", "Need to specify a port with -whitebind: '1.2.3.4'"},
        {"noban@1.2.3.4", "Need to specify a port with -whitebind: '1.2.3.4'"},
        {"seed.example.org:8883", "Cannot resolve -whitebind address: 'seed.example.org:8883'"},
        {"noban@relay@1.2.3.4:8883", "Cannot resolve -whitebind address: 'relay@1.2.3.4:8883'"},
        {"Noban@1.2.3.4:8883", "Invalid P2P permission: 'Noban'"},
        {"noban, relay@1.2.3.4:8883", "Invalid P2P permission: ' relay'"},
    };
    for (const auto& f : failures) {
        NetWhitebindPermissions out;
        out.m_flags = PF_MEMPOOL;
        EXPECT_FALSE(NetWhitebindPermissions::TryParse(f.value, out, error)) << f.value;
        EXPECT_EQ(error.original, f.error) << f.value;
        EXPECT_EQ(out.m_flags, PF_MEMPOOL) << "unchanged after " << f.value;
    }
}

TEST(NetPermissions, Whitelist)
{
    NetWhitelistPermissions list;
    bilingual_str error;

    ASSERT_TRUE(NetWhitelistPermissions::TryParse("bloom@10.0.0.0/8", list, error));
    EXPECT_EQ(list.m_flags, PF_BLOOMFILTER);
    EXPECT_EQ(list.m_subnet.ToString(), "10.0.0.0/8");

    // Empty entries are skipped.
    for (const char* value : {"noban,,relay@1.2.3.4", "noban,relay,@1.2.3.4", ",noban,relay@1.2.3.4"}) {
        ASSERT_TRUE(NetWhitelistPermissions::TryParse(value, list, error)) << value;
        // `list` still holds the bloom flag when the loop begins; equality shows that a parse
        // replaces the flags instead of adding to them.
        EXPECT_EQ(list.m_flags, PF_NOBAN | PF_RELAY) << value;
    }

    ASSERT_TRUE(NetWhitelistPermissions::TryParse("all@::1", list, error));
    EXPECT_EQ(list.m_flags, PF_ALL);
    // PF_ALL prints as its single permissions, and "bloom" as accepted above comes back as
    // "bloomfilter".
    EXPECT_EQ(NetPermissions::ToStrings(list.m_flags),
              (std::vector<std::string>{"bloomfilter", "noban", "forcerelay", "relay", "mempool", "download", "addr"}));

    ASSERT_TRUE(NetWhitelistPermissions::TryParse("2001:470::/32", list, error));
    EXPECT_EQ(list.m_flags, PF_ISIMPLICIT);

    const struct {
        const char* value;
        const char* error;
    } failures[] = {
        {"Bloom@10.0.0.0/8", "Invalid P2P permission: 'Bloom'"},
        {"seed.example.org", "Invalid netmask specified in -whitelist: 'seed.example.org'"},
        {"noban@10.0.0.0/33", "Invalid netmask specified in -whitelist: '10.0.0.0/33'"},
        {"noban@10.0.0.0/255.0.255.0", "Invalid netmask specified in -whitelist: '10.0.0.0/255.0.255.0'"},
    };
    for (const auto& f : failures) {
        EXPECT_FALSE(NetWhitelistPermissions::TryParse(f.value, list, error)) << f.value;
        EXPECT_EQ(error.original, f.error) << f.value;
    }
}

TEST(NetPermissions, FlagsAndNames)
{
    // The compound flags imply their parts, not the other way round.
    EXPECT_EQ(NetPermissions::ToStrings(PF_NOBAN), (std::vector<std::string>{"noban", "download"}));
    EXPECT_EQ(NetPermissions::ToStrings(PF_FORCERELAY), (std::vector<std::string>{"forcerelay", "relay"}));
    EXPECT_EQ(NetPermissions::ToStrings(PF_DOWNLOAD), std::vector<std::string>{"download"});
    EXPECT_EQ(NetPermissions::ToStrings(PF_RELAY), std::vector<std::string>{"relay"});
    // The implicit marker has no printed name.
    EXPECT_TRUE(NetPermissions::ToStrings(PF_ISIMPLICIT).empty());

    NetPermissionFlags flags = PF_DOWNLOAD;
    // PF_DOWNLOAD is one part of PF_NOBAN, so the two overlap; HasFlag is still false because it
    // wants every bit of the flag asked for.
    EXPECT_FALSE(NetPermissions::HasFlag(flags, PF_NOBAN));
    NetPermissions::AddFlag(flags, PF_ISIMPLICIT);
    EXPECT_TRUE(NetPermissions::HasFlag(flags, PF_ISIMPLICIT));
    NetPermissions::ClearFlag(flags, PF_ISIMPLICIT);
    EXPECT_EQ(flags, PF_DOWNLOAD);
    // One entry for each of the seven names that PF_ALL prints.
    EXPECT_EQ(NET_PERMISSIONS_DOC.size(), 7u);
}
