// The base start-up steps that need no node objects: the file mask, the pid
// file's place, the data-directory lock.

#include <init.h>

#include <test/init/init_test_util.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

mode_t CurrentMask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

TEST(BasicSetupTest, FileMask)
{
    struct Case {
        std::vector<std::string> args;
        bool private_files;
    };
    // "-sysperms" keeps the inherited mask only with the wallet disabled,
    // as its help says: wallet files must never become readable by others.
    const std::vector<Case> cases{
        {{}, true},
        {{"-sysperms"}, true},
        {{"-disablewallet"}, true},
        {{"-sysperms", "-disablewallet"}, false},
        {{"-sysperms=0", "-disablewallet"}, true},
    };
    const mode_t saved = CurrentMask();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        umask(022);
        ASSERT_TRUE(AppInitBasicSetup(*MakeNodeArgs(c.args)));
        EXPECT_EQ(CurrentMask(), c.private_files ? mode_t{077} : mode_t{022});
    }
    umask(saved);
}

TEST(BasicSetupTest, PidFilePath)
{
    const fs::path chaindir = TestDataDir() / "regtest";
    EXPECT_EQ(GetPidFile(*MakeNodeArgs({})), chaindir / "revizareruzuz.pid");
    EXPECT_EQ(GetPidFile(*MakeNodeArgs({"-pid=node.pid"})), chaindir / "node.pid");
    EXPECT_EQ(GetPidFile(*MakeNodeArgs({"-pid=/var/run/node.pid"})), fs::path("/var/run/node.pid"));
}

TEST(BasicSetupTest, LockTakenTwiceInOneProcess)
{
    // The probe releases the lock again; taking it for good twice succeeds,
    // because this process already holds it.
    EXPECT_TRUE(AppInitSanityChecks());
    EXPECT_TRUE(AppInitLockDataDirectory());
    EXPECT_TRUE(AppInitLockDataDirectory());
    EXPECT_TRUE(fs::exists(TestDataDir() / "regtest" / ".lock"));
}

} // namespace
