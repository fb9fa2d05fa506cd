// prevector: behaviour against std::vector on random operation sequences,
// and the exact capacities memory accounting relies on.

#include <prevector.h>
#include <serialize.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

namespace {

using Script = prevector<28, unsigned char>;

// Applies every operation to a prevector and a std::vector and checks after
// each that they agree, including through copies, moves and serialization.
template <unsigned int N, typename T>
class Checker
{
    // Both containers receive the same operations, so after each one they must hold equal
    // elements; real is the reference for contents and size, while capacity is checked on pre
    // alone.
    prevector<N, T> pre;
    std::vector<T> real;

public:
    // A failing ASSERT returns from this function only, so the caller has to test
    // HasFatalFailure() itself. The size comparison comes first because the element loops index
    // one container by the other's size.
    void Check() const
    {
        ASSERT_EQ(pre.size(), real.size());
        ASSERT_EQ(pre.empty(), real.empty());
        ASSERT_GE(pre.capacity(), pre.size());
        for (size_t i = 0; i < real.size(); i++) {
            ASSERT_EQ(pre[i], real[i]) << "index " << i;
        }
        // The forward loop leaves pos at size(), and the reverse loop decrements it before each
        // read, so it starts at the last element. The two loops must stay in this order.
        size_t pos = 0;
        for (const T& v : pre) ASSERT_EQ(v, real[pos++]);
        for (auto it = pre.rbegin(); it != pre.rend(); ++it) ASSERT_EQ(*it, real[--pos]);
        if (!real.empty()) {
            ASSERT_EQ(pre.front(), real.front());
            ASSERT_EQ(pre.back(), real.back());
            ASSERT_EQ(pre.data(), &pre[0]);
        }
        // Memory is charged only once capacity exceeds N, and then in bytes. With N = 28 and
        // unsigned char, capacity 28 reports 0 and capacity 43 reports 43.
        ASSERT_EQ(pre.allocated_memory(), pre.capacity() > N ? pre.capacity() * sizeof(T) : 0u);

        prevector<N, T> copy(pre);
        ASSERT_TRUE(copy == pre);
        ASSERT_FALSE(copy != pre);
        ASSERT_FALSE(copy < pre);
        // A copy takes exactly the size as capacity.
        ASSERT_EQ(copy.capacity(), pre.size() <= N ? N : pre.size());

        // Both containers must serialize to identical bytes, and reading them back must restore
        // pre. For other element types the branch is discarded at compile time.
        if constexpr (std::is_same<T, unsigned char>::value) {
            CDataStream ss1(SER_DISK, 0), ss2(SER_DISK, 0);
            ss1 << pre;
            ss2 << real;
            ASSERT_EQ(ss1.str(), ss2.str());
            prevector<N, T> back;
            ss1 >> back;
            ASSERT_TRUE(back == pre);
        }
    }

    void insert(size_t pos, const T& v)
    {
        // Positions are passed as indexes because each container needs its own iterator; pos may
        // equal the size, which inserts at the end.
        pre.insert(pre.begin() + pos, v);
        real.insert(real.begin() + pos, v);
    }
    void insert_range(size_t pos, const std::vector<T>& vals)
    {
        pre.insert(pre.begin() + pos, vals.begin(), vals.end());
        real.insert(real.begin() + pos, vals.begin(), vals.end());
    }
    void erase(size_t first, size_t last)
    {
        pre.erase(pre.begin() + first, pre.begin() + last);
        real.erase(real.begin() + first, real.begin() + last);
    }
    void push_back(const T& v)
    {
        pre.push_back(v);
        real.push_back(v);
    }
    void emplace_back(const T& v)
    {
        pre.emplace_back(v);
        real.emplace_back(v);
    }
    void pop_back()
    {
        pre.pop_back();
        real.pop_back();
    }
    void resize(size_t n)
    {
        pre.resize(n);
        real.resize(n);
    }
    void resize_uninitialized(size_t n, const T& fill)
    {
        // The old size must be read before the resize. Elements from there on have no dependable
        // value until the loop fills them, which matches real.resize(n, fill). When n is not
        // larger than old, the loop does nothing.
        const size_t old = pre.size();
        pre.resize_uninitialized(n);
        for (size_t i = old; i < n; i++) pre[i] = fill;
        real.resize(n, fill);
    }
    void assign(size_t n, const T& v)
    {
        pre.assign(n, v);
        real.assign(n, v);
    }
    void assign_range(const std::vector<T>& vals)
    {
        pre.assign(vals.begin(), vals.end());
        real.assign(vals.begin(), vals.end());
    }
    void copy_from_self()
    {
        // Self-assignment through a const reference selects copy assignment. The contents must
        // survive it, so real is left alone.
        pre = static_cast<const prevector<N, T>&>(pre);
    }
    void shrink_to_fit()
    {
        pre.shrink_to_fit();
        ASSERT_EQ(pre.capacity(), real.size() <= N ? N : real.size());
    }
    void clear()
    {
        pre.clear();
        real.clear();
    }
    void swap_through_temporary()
    {
        // A round trip through another object: pre must be empty and back at capacity N in
        // between, then regain its contents. real does not change, so the next Check() proves
        // nothing was lost.
        prevector<N, T> moved(std::move(pre));
        ASSERT_TRUE(pre.empty());
        ASSERT_EQ(pre.capacity(), N);
        pre = std::move(moved);
    }
    size_t size() const { return real.size(); }
};

// The seed fixes the whole sequence, so the seed and step printed on failure are enough to replay
// it.
template <unsigned int N, typename T>
void RunRandomOperations(uint32_t seed)
{
    std::mt19937 rng(seed);
    Checker<N, T> c;
    for (int step = 0; step < 2000; step++) {
        const size_t size = c.size();
        const T value = static_cast<T>(rng());
        switch (rng() % 14) {
        // The + 1 allows insertion at the end and avoids a modulo by zero when the container is
        // empty.
        case 0: c.insert(rng() % (size + 1), value); break;
        case 1: {
            std::vector<T> vals(rng() % 40, value);
            for (T& v : vals) v = static_cast<T>(rng());
            c.insert_range(rng() % (size + 1), vals);
            break;
        }
        case 2:
            if (size > 0) {
                size_t first = rng() % size;
                // last falls between first and size inclusive, so empty ranges are erased too.
                // With size 10 and first 7, rng() % 4 adds 0 to 3, giving 7 to 10.
                size_t last = first + rng() % (size - first + 1);
                c.erase(first, last);
            }
            break;
        case 3: c.push_back(value); break;
        case 4: c.emplace_back(value); break;
        case 5:
            if (size > 0) c.pop_back();
            break;
        // Sizes from 0 to 69 lie on both sides of every N used here, so contents cross between
        // inline and heap storage.
        case 6: c.resize(rng() % 70); break;
        case 7: c.resize_uninitialized(rng() % 70, value); break;
        case 8: c.assign(rng() % 50, value); break;
        case 9: {
            std::vector<T> vals(rng() % 50);
            for (T& v : vals) v = static_cast<T>(rng());
            c.assign_range(vals);
            break;
        }
        case 10: c.shrink_to_fit(); break;
        case 11: c.copy_from_self(); break;
        case 12: c.swap_through_temporary(); break;
        case 13:
            if (rng() % 10 == 0) c.clear();
            break;
        }
        c.Check();
        // Going on after a mismatch would apply positions valid for one container to another of a
        // different size.
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "seed " << seed << " step " << step;
            return;
        }
    }
}

}  // namespace

// The seed offsets give each instantiation its own sequences: 1 to 8, 101 to 108 and 201 to 208.
TEST(PrevectorTest, BehavesLikeStdVectorOnRandomOperations)
{
    for (uint32_t seed = 1; seed <= 8; seed++) {
        RunRandomOperations<28, unsigned char>(seed);
        RunRandomOperations<16, unsigned char>(seed + 100);
        RunRandomOperations<8, int>(seed + 200);
    }
}

TEST(PrevectorTest, GrowthAsksForExactCapacities)
{
    Script s(28, 1);
    EXPECT_EQ(s.capacity(), 28u);
    EXPECT_EQ(s.allocated_memory(), 0u);  // inline
    s.push_back(2);
    EXPECT_EQ(s.size(), 29u);
    EXPECT_EQ(s.capacity(), 43u);  // 29 + 29 / 2
    EXPECT_EQ(s.allocated_memory(), 43u);
    // This fills the buffer exactly without reallocating, so the next insert has to grow: 44 + 44
    // / 2 = 66.
    s.resize(43);
    EXPECT_EQ(s.capacity(), 43u);
    s.insert(s.begin(), 3);
    EXPECT_EQ(s.capacity(), 66u);  // 44 + 22

    // resize and construction ask for exactly what they need.
    Script r;
    r.resize(30);
    EXPECT_EQ(r.capacity(), 30u);
    Script big(100);
    EXPECT_EQ(big.capacity(), 100u);
    const std::vector<unsigned char> bytes(31, 7);
    Script ranged(bytes.begin(), bytes.end());
    EXPECT_EQ(ranged.capacity(), 31u);

    // A range insert grows to 1.5 times the new size.
    Script ins;
    // 31 new elements exceed the 28 inline ones, so capacity becomes 31 + 31 / 2 = 46.
    ins.insert(ins.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(ins.capacity(), 46u);
}

TEST(PrevectorTest, ShrinkingKeepsTheHeapBufferUntilShrinkToFit)
{
    Script s(40, 9);
    const size_t cap = s.capacity();
    s.resize(5);
    EXPECT_EQ(s.capacity(), cap);  // still on the heap
    EXPECT_GT(s.allocated_memory(), 0u);
    Script copy(s);
    EXPECT_EQ(copy.allocated_memory(), 0u);  // a copy of 5 is inline
    EXPECT_TRUE(copy == s);
    s.shrink_to_fit();
    EXPECT_EQ(s.capacity(), 28u);
    EXPECT_EQ(s.allocated_memory(), 0u);
    EXPECT_EQ(s, Script(5, 9));

    Script grown(3, 1);
    grown.resize(10);
    // Elements added by a plain resize are zero, even when they stay inline.
    for (size_t i = 3; i < 10; i++) EXPECT_EQ(grown[i], 0) << i;
}

TEST(PrevectorTest, CopyAssignmentKeepsTheTargetsHeapBuffer)
{
    Script target(40, 9);
    const Script two(2, 1);
    // The two elements would fit inline, yet assignment reuses the existing heap buffer, unlike
    // copy construction.
    target = two;
    EXPECT_EQ(target.size(), 2u);
    EXPECT_GE(target.capacity(), 40u);
    EXPECT_TRUE(target == two);
}

TEST(PrevectorTest, MovesLeaveTheSourceValid)
{
    Script heap(40, 9);
    Script moved(std::move(heap));
    EXPECT_TRUE(heap.empty());
    EXPECT_EQ(heap.capacity(), 28u);
    EXPECT_EQ(moved.size(), 40u);

    // Move assignment swaps: the source takes the target's old contents.
    Script target(3, 1);
    target = std::move(moved);
    EXPECT_EQ(target.size(), 40u);
    EXPECT_EQ(moved, Script(3, 1));
}

// Length decides first, so {0x02} sorts before {0x01, 0x00} although its first byte is larger. The
// 0xff and 0x7f rows would flip if bytes were compared as signed. Equal values are not less.
TEST(PrevectorTest, OrderIsLengthFirstThenUnsignedBytes)
{
    struct Case {
        std::vector<unsigned char> a, b;
        bool less;
    };
    const Case cases[] = {
        {{0x02}, {0x01, 0x00}, true},
        {{0x01, 0x00}, {0x02}, false},
        {{0x01, 0x02}, {0x01, 0x03}, true},
        {{0xff}, {0x7f}, false},
        {{0x7f}, {0xff}, true},
        {{0x01}, {0x01}, false},
        {{}, {0x00}, true},
    };
    for (const Case& c : cases) {
        const Script a(c.a.begin(), c.a.end()), b(c.b.begin(), c.b.end());
        EXPECT_EQ(a < b, c.less);
    }

    // Equality ignores the storage kind.
    Script heap(40, 5);
    // Three elements remain in a heap buffer, while Script(3, 5) holds the same three inline.
    heap.resize(3);
    EXPECT_TRUE(heap == Script(3, 5));
    EXPECT_FALSE(heap != Script(3, 5));
    EXPECT_FALSE(heap < Script(3, 5));
}
