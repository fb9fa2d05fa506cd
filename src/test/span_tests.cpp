// Views over containers and arrays: slicing, conversion to const and to
// unsigned char, comparison.
#include <span.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

TEST(SpanTest, SlicesViewTheSameElements)
{
    std::vector<int> v{1, 2, 3, 4, 5};
    Span<int> s(v);
    ASSERT_EQ(s.size(), 5U);
    EXPECT_EQ(s.data(), v.data());
    EXPECT_EQ(s.subspan(1).size(), 4U);
    // The offset comes first, then the count: subspan(1, 2) views {2, 3}, so index 1 is 3. An
    // offset equal to the size, as in subspan(5) below, is allowed and gives an empty view.
    EXPECT_EQ(s.subspan(1, 2)[1], 3);
    EXPECT_EQ(s.first(2).back(), 2);
    EXPECT_EQ(s.last(2).front(), 4);
    EXPECT_TRUE(s.subspan(5).empty());
    EXPECT_EQ(s.size_bytes(), 5 * sizeof(int));

    // Writes through a span reach the container.
    s.subspan(2)[0] = 30;
    EXPECT_EQ(v[2], 30);

    // Popping shortens the view it is given, so a copy is used: popped drops to 4 elements while s
    // still has 5.
    Span<int> popped = s;
    EXPECT_EQ(SpanPopBack(popped), 5);
    EXPECT_EQ(popped.size(), 4U);
    EXPECT_EQ(s.size(), 5U);
}

TEST(SpanTest, ConversionsAndComparison)
{
    unsigned char arr[3] = {1, 2, 3};
    Span<unsigned char> mutable_span(arr);
    Span<const unsigned char> const_span = mutable_span;
    EXPECT_EQ(const_span.size(), 3U);

    // The text holds the same three values as arr at another address, so equality here has to come
    // from the elements, not the pointers.
    const std::string text = "\x01\x02\x03";
    const Span<const unsigned char> bytes = MakeUCharSpan(text);
    EXPECT_TRUE(bytes == const_span);
    EXPECT_FALSE(bytes != const_span);

    const std::array<unsigned char, 3> bigger{1, 2, 4};
    EXPECT_TRUE(const_span < Span<const unsigned char>(bigger));
    EXPECT_TRUE(const_span.first(2) < const_span); // a prefix sorts first
    EXPECT_FALSE(const_span.first(2) == const_span);
    // One side is a default span, the other starts at arr; having no elements is enough to make
    // them equal.
    EXPECT_TRUE(Span<const unsigned char>() == Span<const unsigned char>(arr, arr));
}

} // namespace
