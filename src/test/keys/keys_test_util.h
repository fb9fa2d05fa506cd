// Shared helpers of the key tests: published vector files and the
// process-wide secp256k1 contexts.
#ifndef QRV_TEST_KEYS_KEYS_TEST_UTIL_H_
#define QRV_TEST_KEYS_KEYS_TEST_UTIL_H_

#include <univalue.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace keys_test {

// The contents of src/test/data/<name>; fails the test when unreadable.
inline std::string ReadDataFile(const std::string& name)
{
    const char* root = std::getenv("QRV_SOURCE_DIR");
    EXPECT_NE(root, nullptr) << "QRV_SOURCE_DIR is not set";
    if (root == nullptr) return "";
    std::ifstream file(std::string(root) + "/src/test/data/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << "cannot open " << name;
    std::stringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

inline UniValue ReadJsonFile(const std::string& name)
{
    UniValue v;
    EXPECT_TRUE(v.read(ReadDataFile(name))) << name << " is not JSON";
    return v;
}

} // namespace keys_test

#endif // QRV_TEST_KEYS_KEYS_TEST_UTIL_H_
