// Starts the key contexts once for the test binary, as node start-up does,
// and selects the main network.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <pubkey.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

class SigningEnvironment : public ::testing::Environment
{
    std::unique_ptr<ECCVerifyHandle> m_handle;

public:
    void SetUp() override
    {
        ECC_Start();
        m_handle = std::make_unique<ECCVerifyHandle>();
        ASSERT_TRUE(ECC_InitSanityCheck());
        SelectParams(CBaseChainParams::MAIN);
    }
    void TearDown() override
    {
        m_handle.reset();
        ECC_Stop();
    }
};

::testing::Environment* const signing_environment = ::testing::AddGlobalTestEnvironment(new SigningEnvironment);

} // namespace
