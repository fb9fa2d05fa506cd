// Tests that need an outside tool (valgrind, b3sum, dbus-daemon) skip where
// it is missing, except in CI: with CI=true in the environment, where the
// install script provides every tool, a test that cannot run fails.
#ifndef QRV_TEST_UTIL_CI_H_
#define QRV_TEST_UTIL_CI_H_

#include <cstdlib>
#include <cstring>

namespace test {

//! True when CI=true is in the environment.
inline bool InCI()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

} // namespace test

//! Ends the GoogleTest case (or its SetUp) that cannot run here because of
//! `reason`: skipped, or failed in CI.
#define QRV_SKIP_OR_FAIL_IN_CI(reason)                                                     \
    do {                                                                                   \
        if (::test::InCI()) GTEST_FAIL() << (reason) << ", and CI=true: the install script " \
                                                        "provides every tool";             \
        GTEST_SKIP() << (reason);                                                          \
    } while (0)

#endif // QRV_TEST_UTIL_CI_H_
