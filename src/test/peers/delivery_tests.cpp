// What a peer has delivered of the blocks asked of it: bytes of block
// messages in transit until they are handled or dropped, delivering while
// they keep coming at the floor, and the time they buy.
#include <blockdelivery.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace {

using std::chrono::seconds;

constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1024 * KIB;

/** `rate` bytes each second from `from` (exclusive) to `to` (inclusive). */
void Steady(BlockDelivery& d, int64_t from, int64_t to, uint64_t rate)
{
    // The count passed is the running total, not the second's own bytes. It starts from zero at
    // `from`, so the helper suits a tracker that has no bytes yet: with a rate of 1 KiB, second
    // 300 reports 300 KiB.
    for (int64_t t = from + 1; t <= to; ++t) d.Transport(static_cast<uint64_t>(t - from) * rate, 0, seconds{t});
}

struct DeliveryCase {
    const char* name;
    // Applied in order to a fresh tracker. The times inside never run past `now`, at which the
    // results are then read.
    std::function<void(BlockDelivery&)> events;
    seconds now;
    uint64_t in_transit;
    bool delivering;
    int64_t bought;  // seconds
};

// The expected times follow from a floor of 4 KiB a second: 64 KiB, one mark, pays for 16 s. Time
// bought is bounded both by what the bytes pay for and by the first mark's 16 s plus the time
// passed since bytes began to come.
TEST(BlockDelivery, WhatBytesBuy)
{
    const std::vector<DeliveryCase> cases{
        {"nothing arrived", [](BlockDelivery&) {}, seconds{100}, 0, false, 0},
        {"a block coming at the floor",
         [](BlockDelivery& d) {
             d.Transport(64 * KIB, 0, seconds{100});
             // 64 KiB in 16 s is exactly the floor. The 128 KiB pay for 32 s, and reading at 120
             // instead of 116 adds nothing.
             d.Transport(128 * KIB, 0, seconds{116});
         },
         seconds{120}, 128 * KIB, true, 32},
        {"less than a mark: not yet delivering", [](BlockDelivery& d) { d.Transport(60 * KIB, 0, seconds{100}); },
         seconds{101}, 60 * KIB, false, 0},
        {"bytes that stopped coming", [](BlockDelivery& d) { d.Transport(MIB, 0, seconds{100}); }, seconds{121}, MIB,
         false, 0},
        {"a message dropped for its checksum", [](BlockDelivery& d) { d.Transport(MIB, MIB, seconds{100}); },
         seconds{101}, 0, false, 0},
        {"a handled message",
         [](BlockDelivery& d) {
             d.Transport(MIB, 0, seconds{100});
             // Judging takes the whole message out of transit, and the time its bytes had bought
             // goes with it.
             d.Judged(MIB);
         },
         seconds{101}, 0, false, 0},
        {"a handled message, then the next one coming",
         [](BlockDelivery& d) {
             d.Transport(MIB, 0, seconds{100});
             d.Judged(MIB);
             // The transport's total still includes the handled message, so only the 64 KiB beyond
             // it are in transit, worth 16 s.
             d.Transport(MIB + 64 * KIB, 0, seconds{110});
         },
         seconds{111}, 64 * KIB, true, 16},
        {"a checksum failure among good bytes buys nothing",
         [](BlockDelivery& d) {
             Steady(d, 0, 300, KIB);
             // The failed 4 MiB are in both the total and the dropped count, so they cancel out:
             // 300 KiB remain and pay for 75 s.
             d.Transport(300 * KIB + 4 * MIB, 4 * MIB, seconds{300});
         },
         seconds{300}, 300 * KIB, true, 300 / 4},
        {"handled before the transport's count is seen", [](BlockDelivery& d) { d.Judged(MIB); }, seconds{100}, 0,
         false, 0},
        // Bytes buy their time as they arrive, never ahead of it.
        {"a burst buys the first mark's time", [](BlockDelivery& d) { d.Transport(4 * MIB, 0, seconds{100}); },
         seconds{100}, 4 * MIB, true, 16},
        {"more than the largest block, at once",
         [](BlockDelivery& d) { d.Transport(2 * uint64_t{MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE}, 0, seconds{100}); },
         seconds{100}, 2 * uint64_t{MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE}, true, 16},
        {"a burst, then a trickle below the floor: the trickle's time",
         [](BlockDelivery& d) {
             d.Transport(4 * MIB, 0, seconds{1000});
             // 64 KiB every 19 s is below the floor. Each step adds its own 16 s, not the 19 s
             // that passed, and the 4 MiB burst doesn't make up the difference: 16 + 20 * 16 = 336
             // s.
             for (int i = 1; i <= 20; ++i) d.Transport(4 * MIB + i * 64 * KIB, 0, seconds{1000 + 19 * i});
         },
         seconds{1380}, 4 * MIB + 20 * 64 * KIB, true, 16 + 20 * 16},
        {"at the floor, a second a second",
         [](BlockDelivery& d) { Steady(d, 0, 1000, BLOCK_DELIVERY_MIN_RATE); }, seconds{1000},
         1000 * BLOCK_DELIVERY_MIN_RATE, true, 1000},
        {"faster than the floor, the time that passed and the first mark",
         [](BlockDelivery& d) { Steady(d, 0, 1000, 64 * KIB); }, seconds{1000}, 1000 * 64 * KIB, true, 16 + 999},
        {"slow, then fast: it catches up, never ahead",
         [](BlockDelivery& d) {
             Steady(d, 0, 100, 1 * KIB);
             // The bytes alone would pay for 2585 s, but the first came at second 1, so the limit
             // is 16 + 99 = 115 s.
             d.Transport(100 * KIB + 10 * MIB, 0, seconds{100});
         },
         seconds{100}, 100 * KIB + 10 * MIB, true, 16 + 99},
        {"the largest block at the floor, and more",
         [](BlockDelivery& d) {
             // Twice the largest block arrives, yet the expected time is that of one: the time
             // bought stops growing there.
             Steady(d, 0, 2 * MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE / BLOCK_DELIVERY_MIN_RATE, BLOCK_DELIVERY_MIN_RATE);
         },
         seconds{2 * MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE / BLOCK_DELIVERY_MIN_RATE},
         2 * MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE / BLOCK_DELIVERY_MIN_RATE * BLOCK_DELIVERY_MIN_RATE, true,
         int64_t{MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE} / int64_t{BLOCK_DELIVERY_MIN_RATE}},
    };
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlockDelivery d;
        c.events(d);
        EXPECT_EQ(d.InTransit(), c.in_transit);
        EXPECT_EQ(d.Delivering(c.now), c.delivering);
        // `Bought` counts in microseconds; the division drops any part of a second.
        EXPECT_EQ(d.Bought(c.now) / 1000000, c.bought);
        // Neither transported nor judged bytes count as a completed block.
        EXPECT_EQ(d.BlocksCompleted(), 0u);
    }
}

TEST(BlockDelivery, CountsCompletedBlocks)
{
    BlockDelivery d;
    // No bytes were reported before, so the count of blocks does not depend on them.
    d.Completed();
    d.Completed();
    EXPECT_EQ(d.BlocksCompleted(), 2u);
    EXPECT_EQ(d.InTransit(), 0u) << "a block counts, not its bytes";
}

} // namespace
