// The process-wide set-up of the start-up tests: gArgs points at a fresh data
// directory on regtest, so nothing a test does lands in the user's home.

#include <test/init/init_test_util.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <util/system.h>

#include <gtest/gtest.h>

namespace {

fs::path g_test_datadir;

class InitTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_test_datadir = fs::temp_directory_path() / fs::unique_path("qrv_init_%%%%-%%%%-%%%%");
        fs::create_directories(g_test_datadir);
        g_test_datadir = fs::canonical(g_test_datadir);
        gArgs.ForceSetArg("-datadir", g_test_datadir.string());
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
    }
    void TearDown() override
    {
        ReleaseDirectoryLocks();
        ClearDatadirCache();
        fs::remove_all(g_test_datadir);
    }
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new InitTestEnvironment);

} // namespace

const fs::path& TestDataDir() { return g_test_datadir; }
