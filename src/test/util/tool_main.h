// The scaffolding the test programs share (zode_tx_tool, zode_block_tool):
// the error for a mistake in the arguments, the signing context, and the
// main function that reports failures as the programs promise.
#ifndef QRV_TEST_UTIL_TOOL_MAIN_H
#define QRV_TEST_UTIL_TOOL_MAIN_H

#include <key.h>
#include <pubkey.h>
#include <tinyformat.h>
#include <util/process.h>

#include <exception>
#include <iostream>
#include <stdexcept>

namespace test {

// A mistake in the arguments: reported with the usage hint.
class UsageError : public std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The signing context for the program's lifetime.
struct EccContext {
    EccContext() { ECC_Start(); }
    ~EccContext() { ECC_Stop(); }
    ECCVerifyHandle verify;
};

// Runs `run`: its exit status, or 1 after "Error: " and the reason on the
// error stream (with the hint to ask `name` for -help after a UsageError).
inline int RunTool(const char* name, int (*run)(int, char*[]), int argc, char* argv[])
{
    SetupEnvironment();
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        tfm::format(std::cerr, "Error: %s\nTry '%s -help' for more information.\n", e.what(), name);
    } catch (const std::exception& e) {
        tfm::format(std::cerr, "Error: %s\n", e.what());
    }
    return 1;
}

}  // namespace test

#endif  // QRV_TEST_UTIL_TOOL_MAIN_H
