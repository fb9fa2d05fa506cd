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

struct DeliveryCase {
    const char* name;
    std::function<void(BlockDelivery&)> events;
    seconds now;
    uint64_t in_transit;
    bool delivering;
    int64_t bought;  // seconds
};

TEST(BlockDelivery, WhatBytesBuy)
{
    const std::vector<DeliveryCase> cases{
        {"nothing arrived", [](BlockDelivery&) {}, seconds{100}, 0, false, 0},
        {"a block coming at the floor",
         [](BlockDelivery& d) {
             d.Transport(64 * KIB, 0, seconds{100});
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
             d.Judged(MIB);
         },
         seconds{101}, 0, false, 0},
        {"a handled message, then the next one coming",
         [](BlockDelivery& d) {
             d.Transport(MIB, 0, seconds{100});
             d.Judged(MIB);
             d.Transport(MIB + 64 * KIB, 0, seconds{110});
         },
         seconds{111}, 64 * KIB, true, 16},
        {"a checksum failure among good bytes",
         [](BlockDelivery& d) {
             d.Transport(MIB, 0, seconds{100});
             d.Transport(3 * MIB, 2 * MIB, seconds{101});
         },
         seconds{102}, MIB, true, 256},
        {"handled before the transport's count is seen", [](BlockDelivery& d) { d.Judged(MIB); }, seconds{100}, 0,
         false, 0},
        {"more than the largest block",
         [](BlockDelivery& d) { d.Transport(2 * uint64_t{MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE}, 0, seconds{100}); },
         seconds{100}, 2 * uint64_t{MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE}, true,
         int64_t{MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE} / int64_t{BLOCK_DELIVERY_MIN_RATE}},
    };
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlockDelivery d;
        c.events(d);
        EXPECT_EQ(d.InTransit(), c.in_transit);
        EXPECT_EQ(d.Delivering(c.now), c.delivering);
        EXPECT_EQ(d.Bought(c.now) / 1000000, c.bought);
        EXPECT_EQ(d.BlocksCompleted(), 0u);
    }
}

TEST(BlockDelivery, CountsCompletedBlocks)
{
    BlockDelivery d;
    d.Completed();
    d.Completed();
    EXPECT_EQ(d.BlocksCompleted(), 2u);
    EXPECT_EQ(d.InTransit(), 0u) << "a block counts, not its bytes";
}

} // namespace
