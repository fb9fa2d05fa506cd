// Test helpers of start-up: an option store with the node's whole option
// table, filled from a command line given as a list of words.
#ifndef QRV_TEST_INIT_INIT_TEST_UTIL_H_
#define QRV_TEST_INIT_INIT_TEST_UTIL_H_

#include <fs.h>
#include <init.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

//! The data directory the global option store points at during the tests
//! of start-up: a fresh directory, removed at the end, with regtest
//! selected (see environment.cpp).
const fs::path& TestDataDir();

//! A fresh store holding the node's options, parsed from `words` (without
//! the program name). Fails the test when the parser refuses them.
inline std::unique_ptr<ArgsManager> MakeNodeArgs(const std::vector<std::string>& words)
{
    auto args = std::make_unique<ArgsManager>();
    AddServerArgs(*args);
    std::vector<const char*> argv{"quorvalentond"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    std::string error;
    EXPECT_TRUE(args->ParseParameters(argv.size(), argv.data(), error)) << error;
    return args;
}

#endif  // QRV_TEST_INIT_INIT_TEST_UTIL_H_
