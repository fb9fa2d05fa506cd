#include <support/cleanse.h>

#include <gtest/gtest.h>

#include <array>

TEST(CleanseTest, ZeroesEveryByte)
{
    std::array<unsigned char, 37> buf;
    buf.fill(0xa5);
    memory_cleanse(buf.data(), buf.size());
    for (unsigned char c : buf) EXPECT_EQ(c, 0);
}
