// Small helpers shared by the serialization tests: hex to bytes and back,
// and checking the text of a stream failure.
#ifndef QRV_TEST_SERIALIZE_TEST_HELPERS_H_
#define QRV_TEST_SERIALIZE_TEST_HELPERS_H_

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <vector>

namespace serialize_test {

// REQUIRES: an even number of hex digits.
inline std::vector<unsigned char> Bytes(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Lowercase hex of any range of char or unsigned char.
template <typename Range>
std::string Hex(const Range& r)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto c : r) {
        unsigned char b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The text of the std::ios_base::failure `fn` throws, or "" when it throws
// nothing.
template <typename Fn>
std::string FailureText(Fn&& fn)
{
    try {
        fn();
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "";
}

}  // namespace serialize_test

// Expects `stmt` to throw std::ios_base::failure whose text starts with
// `text` (the library may append the error category's text).
#define EXPECT_FAILURE(stmt, text)                                                   \
    do {                                                                             \
        const std::string got_ = ::serialize_test::FailureText([&] { stmt; });       \
        const std::string want_ = (text);                                            \
        EXPECT_FALSE(got_.empty()) << #stmt " did not throw";                        \
        EXPECT_EQ(got_.substr(0, want_.size()), want_) << #stmt " threw: " << got_; \
    } while (0)

#endif  // QRV_TEST_SERIALIZE_TEST_HELPERS_H_
