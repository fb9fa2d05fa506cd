// Selects the main network once for the test binary; the key contexts come
// from the shared key environment (keys/ecc_environment.cpp).

#include <chainparams.h>
#include <chainparamsbase.h>

#include <gtest/gtest.h>

namespace {

class SigningEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { SelectParams(CBaseChainParams::MAIN); }
};

::testing::Environment* const signing_environment = ::testing::AddGlobalTestEnvironment(new SigningEnvironment);

} // namespace
