// Starts the signing and verification contexts once for the whole test
// binary, as node start-up does, and checks them with the start-up sanity
// check.

#include <key.h>
#include <pubkey.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

class EccEnvironment : public ::testing::Environment
{
    std::unique_ptr<ECCVerifyHandle> m_handle;

public:
    void SetUp() override
    {
        ECC_Start();
        m_handle = std::make_unique<ECCVerifyHandle>();
        ASSERT_TRUE(ECC_InitSanityCheck());
    }
    void TearDown() override
    {
        m_handle.reset();
        ECC_Stop();
    }
};

::testing::Environment* const ecc_environment = ::testing::AddGlobalTestEnvironment(new EccEnvironment);

} // namespace
