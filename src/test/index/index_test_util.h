// Helpers shared by the index tests: bounded waits and side branches on the
// chain fixture.
#ifndef QRV_TEST_INDEX_INDEX_TEST_UTIL_H_
#define QRV_TEST_INDEX_INDEX_TEST_UTIL_H_

#include <chain.h>
#include <index/base.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <test/util/timeout.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace index_test {

/** Polls `done` until it holds or `timeout` (scaled by the timeout factor)
 *  passes; whether it held. */
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds{120})
{
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(timeout);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    return true;
}

/** Waits (bounded) for `index` to catch up, then for the event queue. */
inline void WaitForSync(test::ChainFixture& chain, const BaseIndex& index)
{
    ASSERT_TRUE(WaitUntil([&] { return index.GetSummary().synced; })) << "the index did not catch up";
    chain.SyncEvents();
}

/** The entry at `height` of the active chain. */
inline const CBlockIndex* AtHeight(int height)
{
    LOCK(cs_main);
    return ChainActive()[height];
}

/** Submits `count` empty blocks on top of `fork` (they become the tip once
 *  their branch has the most work) and returns their entries. The blocks
 *  are one second later than the fixture's own, so they differ from the
 *  blocks of the same height on other branches. */
inline std::vector<const CBlockIndex*> MineBranch(test::ChainFixture& chain, const CBlockIndex* fork, int count)
{
    std::vector<const CBlockIndex*> branch;
    const CBlockIndex* prev = fork;
    for (int i = 0; i < count; ++i) {
        test::ChainFixture::BlockContents contents;
        contents.time_offset = 61;
        contents.fee = 0;
        const CBlock block = chain.MakeBlock(contents, prev);
        const BlockValidationState state = chain.Submit(block);
        EXPECT_TRUE(state.IsValid()) << state.ToString();
        prev = WITH_LOCK(cs_main, return LookupBlockIndex(block.GetHash()));
        EXPECT_NE(prev, nullptr);
        branch.push_back(prev);
    }
    return branch;
}

}  // namespace index_test

#endif  // QRV_TEST_INDEX_INDEX_TEST_UTIL_H_
