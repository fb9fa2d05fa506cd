// The early check of queued blocks (BlockPrecheck), driven directly: what it
// verifies, what it leaves alone, what a failure costs, and its end.

#include <net.h>
#include <node/blockprecheck.h>
#include <primitives/block.h>
#include <streams.h>
#include <test/util/chain_fixture.h>
#include <test/util/timeout.h>
#include <test/util/zode_txs.h>
#include <version.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

const std::vector<unsigned char> kPrecheckSeed(32, 0x5c);

// The payload of a "block" message carrying `block`.
CDataStream Payload(const CBlock& block)
{
    CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
    stream << block;
    return stream;
}

// The peer is asked for `hash` alone.
std::shared_ptr<AskedBlocks> Asking(const uint256& hash)
{
    auto asked = std::make_shared<AskedBlocks>();
    asked->Add(hash);
    return asked;
}

// How many checks the worker has ended.
uint64_t Ended(const BlockPrecheck::Stats& stats) { return stats.verified + stats.failed + stats.unasked; }

// Waits until the worker has ended `count` checks, or fails after a bound.
BlockPrecheck::Stats WaitEnded(const BlockPrecheck& precheck, uint64_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(30));
    while (Ended(precheck.GetStats()) < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return precheck.GetStats();
}

class BlockPrecheckTest : public ::testing::Test
{
protected:
    BlockPrecheckTest() : m_fixture(test::BeforeActivation().Copy()), m_keys(kPrecheckSeed)
    {
        const std::vector<test::SpendableOutput> coins = m_fixture.SpendableOutputs();
        const test::SpendableOutput coin = *std::max_element(
            coins.begin(), coins.end(), [](const auto& a, const auto& b) { return a.txout.nValue < b.txout.nValue; });
        const zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey,
                                               m_fixture.Key()};
        const zode_test::ZodeTx pegin = zode_test::MakePegIn({input}, 50 * COIN, 1000, m_keys, m_fixture.Script());
        // The first extension block: a peg-in, its output and range proof,
        // its kernel.
        m_block = m_fixture.MakeBlock({pegin.tx});
        m_precheck.Start(BlockPrecheck::MAX_THREADS);
    }

    test::ChainFixture m_fixture;
    zode_test::SeedKeychain m_keys;
    CBlock m_block;
    BlockPrecheck m_precheck;
};

TEST_F(BlockPrecheckTest, VerifiesOnlyWhatThePeerIsStillAskedFor)
{
    ASSERT_FALSE(m_block.zode_block.IsNull());
    const uint256 hash = m_block.GetHash();
    // The message carries the extension block.
    CBlock read;
    CDataStream payload = Payload(m_block);
    payload >> read;
    ASSERT_FALSE(read.zode_block.IsNull());

    // Asked: its proofs and signatures are verified.
    EXPECT_NE(m_precheck.Offer(Asking(hash), Payload(m_block), PROTOCOL_VERSION), 0U);
    BlockPrecheck::Stats stats = WaitEnded(m_precheck, 1);
    EXPECT_EQ(stats.verified, 1U);

    // The peer was asked for another block: the copy is not even taken.
    EXPECT_EQ(m_precheck.Offer(Asking(m_block.hashPrevBlock), Payload(m_block), PROTOCOL_VERSION), 0U);
    stats = m_precheck.GetStats();
    EXPECT_EQ(stats.not_asked, 1U);
    EXPECT_EQ(stats.taken, 1U);

    // Taken while asked for, the request withdrawn or the peer gone before a
    // worker begins it (none runs yet): read no further than its header.
    BlockPrecheck later;
    auto withdrawn = Asking(hash);
    auto gone = Asking(hash);
    EXPECT_NE(later.Offer(withdrawn, Payload(m_block), PROTOCOL_VERSION), 0U);
    EXPECT_NE(later.Offer(gone, Payload(m_block), PROTOCOL_VERSION), 0U);
    withdrawn->Remove(hash);
    gone->Clear();
    // Whatever a gone peer is asked stays unwanted.
    gone->Add(hash);
    EXPECT_FALSE(gone->Contains(hash));
    later.Start(1);
    stats = WaitEnded(later, 2);
    EXPECT_EQ(stats.unasked, 2U);
    EXPECT_EQ(stats.verified, 0U);
    EXPECT_EQ(stats.failed, 0U);
}

TEST_F(BlockPrecheckTest, AFailureIsCountedAndNothingElse)
{
    const uint256 hash = m_block.GetHash();
    // A kernel signature with one byte changed: the block still reads, its
    // signature does not verify.
    CDataStream bad_signature = Payload(m_block);
    const std::vector<uint8_t> signature =
        m_block.zode_block.m_block->GetTxBody().GetKernels().front().GetSignature().vec();
    auto at = std::search(bad_signature.begin(), bad_signature.end(), signature.begin(), signature.end(),
                          [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    ASSERT_NE(at, bad_signature.end());
    at[signature.size() / 2] ^= 0x01;
    // A payload cut short inside the extension block: unreadable.
    CDataStream cut = Payload(m_block);
    cut.resize(cut.size() - 40);

    for (const CDataStream* payload : {&bad_signature, &cut}) {
        EXPECT_NE(m_precheck.Offer(Asking(hash), *payload, PROTOCOL_VERSION), 0U);
    }
    const BlockPrecheck::Stats stats = WaitEnded(m_precheck, 2);
    EXPECT_EQ(stats.failed, 2U);
    EXPECT_EQ(stats.verified, 0U);

    // The genuine block still verifies: no failure was remembered for it.
    EXPECT_NE(m_precheck.Offer(Asking(hash), Payload(m_block), PROTOCOL_VERSION), 0U);
    EXPECT_EQ(WaitEnded(m_precheck, 3).verified, 1U);
}

TEST_F(BlockPrecheckTest, HoldsAtMostItsBounds)
{
    const uint256 hash = m_block.GetHash();
    // The block padded to a given size (what follows a block is not read).
    const auto padded = [&](size_t size) {
        CDataStream payload = Payload(m_block);
        payload.resize(size);
        return payload;
    };

    // No worker runs: what is taken stays held.
    BlockPrecheck counted;
    for (size_t i = 0; i < BlockPrecheck::MAX_WAITING; ++i) {
        EXPECT_NE(counted.Offer(Asking(hash), Payload(m_block), PROTOCOL_VERSION), 0U) << i;
    }
    EXPECT_EQ(counted.Offer(Asking(hash), Payload(m_block), PROTOCOL_VERSION), 0U);
    EXPECT_EQ(counted.GetStats().refused, 1U);

    BlockPrecheck bytes;
    const CDataStream half = padded(BlockPrecheck::MAX_HELD_BYTES / 2 + 1);
    EXPECT_NE(bytes.Offer(Asking(hash), half, PROTOCOL_VERSION), 0U);
    EXPECT_EQ(bytes.Offer(Asking(hash), half, PROTOCOL_VERSION), 0U);
    EXPECT_EQ(bytes.Offer(Asking(hash), padded(BlockPrecheck::MAX_HELD_BYTES / 2), PROTOCOL_VERSION), 0U);
    EXPECT_NE(bytes.Offer(Asking(hash), padded(BlockPrecheck::MAX_HELD_BYTES / 2 - 1), PROTOCOL_VERSION), 0U);
    // The bytes are held until their checks end, then free again.
    bytes.Start(1);
    EXPECT_EQ(WaitEnded(bytes, 2).verified, 2U);
    EXPECT_NE(bytes.Offer(Asking(hash), half, PROTOCOL_VERSION), 0U);
    EXPECT_EQ(WaitEnded(bytes, 3).verified, 3U);

    // A block larger than the bound alone is taken when nothing is held,
    // and holds off every other.
    BlockPrecheck alone;
    EXPECT_NE(alone.Offer(Asking(hash), padded(BlockPrecheck::MAX_HELD_BYTES + 1), PROTOCOL_VERSION), 0U);
    EXPECT_EQ(alone.Offer(Asking(hash), Payload(m_block), PROTOCOL_VERSION), 0U);
}

TEST_F(BlockPrecheckTest, ClaimLeavesNoCheckUnderWay)
{
    const uint256 hash = m_block.GetHash();
    // Claimed at once: dropped while it waits, or waited for while under
    // check; either way nothing of it is under way once Claim returns.
    for (int i = 0; i < 20; ++i) {
        const uint64_t ticket = m_precheck.Offer(Asking(hash), Payload(m_block), PROTOCOL_VERSION);
        ASSERT_NE(ticket, 0U);
        m_precheck.Claim(ticket);
        const BlockPrecheck::Stats stats = m_precheck.GetStats();
        EXPECT_EQ(stats.overtaken + Ended(stats), stats.taken) << "after claim " << i;
    }
    m_precheck.Claim(0);

    // Claimed while under check: Claim returns once the check has ended.
    for (int i = 0; i < 5; ++i) {
        const uint64_t begun = m_precheck.GetStats().begun;
        const uint64_t ticket = m_precheck.Offer(Asking(hash), Payload(m_block), PROTOCOL_VERSION);
        ASSERT_NE(ticket, 0U);
        const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(30));
        while (m_precheck.GetStats().begun == begun && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        m_precheck.Claim(ticket);
        const BlockPrecheck::Stats stats = m_precheck.GetStats();
        EXPECT_EQ(stats.overtaken + Ended(stats), stats.taken) << "claimed under check " << i;
    }
}

TEST_F(BlockPrecheckTest, StopsCleanlyAndRefusesAfterwards)
{
    const uint256 hash = m_block.GetHash();
    for (size_t i = 0; i < BlockPrecheck::MAX_WAITING; ++i) {
        m_precheck.Offer(Asking(hash), Payload(m_block), PROTOCOL_VERSION);
    }
    m_precheck.Interrupt();
    EXPECT_EQ(m_precheck.Offer(Asking(hash), Payload(m_block), PROTOCOL_VERSION), 0U);
    m_precheck.Stop();
    m_precheck.Stop();
    EXPECT_EQ(m_precheck.GetStats().refused, 1U);

    // A worker never started stops as well, dropping what it was offered.
    BlockPrecheck idle;
    EXPECT_NE(idle.Offer(Asking(hash), Payload(m_block), PROTOCOL_VERSION), 0U);
    idle.Stop();
    EXPECT_EQ(Ended(idle.GetStats()), 0U);
    EXPECT_EQ(idle.Offer(Asking(hash), Payload(m_block), PROTOCOL_VERSION), 0U);
}

}  // namespace
