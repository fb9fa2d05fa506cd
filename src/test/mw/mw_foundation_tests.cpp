// Foundations of the extension-block library: exceptions, the logging
// bridge, text formatting, fixed-width values, bit sets, BLAKE3 hashing,
// bounded caches and reader-writer guards.
#include <caches/internal/cache.h>
#include <caches/internal/fifo_cache_policy.h>
#include <caches/internal/lru_cache_policy.h>
#include <mw/common/BitSet.h>
#include <mw/common/Lock.h>
#include <mw/common/Logger.h>
#include <mw/crypto/Hasher.h>
#include <mw/exceptions/NotFoundException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/RangeProof.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/PegInCoin.h>
#include <uint256.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "mw_test_util.h"

using namespace mw_test;

namespace {

// --- exceptions -------------------------------------------------------------

[[noreturn]] void GetLeaf(uint64_t position) { ThrowNotFound_F("Can't get leaf at position {}", position); }
// The thrown text begins with the name of the function that threw, so this helper's name is part
// of the expected string. Renaming it, or throwing from a lambda instead, would change what the
// test below sees.
[[noreturn]] void Validate() { ThrowValidation(EConsensusError::BLOCK_SUMS); }

TEST(MwExceptions, WhatIsFunctionColonMessage)
{
    try {
        GetLeaf(7);
        // FAIL() records a failure and returns from the test instead of throwing, so the catch
        // below cannot swallow it.
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "GetLeaf: Can't get leaf at position 7");
    }
    try {
        Validate();
        // Reached only if Validate() returns normally. The catch names the concrete type because
        // GetMsg() is read from it.
        FAIL();
    } catch (const ValidationException& e) {
        EXPECT_STREQ(e.what(), "Validate: Consensus Error: BLOCK_SUMS");
        // GetMsg() leaves out the function prefix that what() carries; the rest of the text is the
        // same.
        EXPECT_EQ(e.GetMsg(), "Consensus Error: BLOCK_SUMS");
    }
    EXPECT_EQ(ValidationException::ToString(EConsensusError::BAD_STATE), "BAD_STATE");
    EXPECT_EQ(ValidationException::ToString(EConsensusError::COUNT_MISMATCH), "COUNT_MISMATCH");
    // A value without a name must give a fallback text. The cast works as a test only while no
    // enumerator is numbered 15.
    EXPECT_EQ(ValidationException::ToString(static_cast<EConsensusError>(15)), "UNKNOWN");
}

// --- logging ----------------------------------------------------------------

class MwLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sink captures the fixture itself, so each delivered line lands in `lines` and the
        // callback must not outlive this object.
        LoggerAPI::Initialize([this](const std::string& line) { lines.push_back(line); });
    }
    // Logging state is global. Without this reset, a line logged by a later test would call into a
    // fixture that has already been destroyed.
    void TearDown() override { LoggerAPI::Initialize(nullptr); }
    std::vector<std::string> lines;
};

TEST_F(MwLoggerTest, LevelsBelowDebugAreDropped)
{
    using LoggerAPI::LogLevel;
    // Each level is paired with the number of lines that must reach the sink: NONE and TRACE give
    // 0, DEBUG and the levels after it give 1.
    const struct {
        LogLevel level;
        size_t delivered;
    } cases[] = {{LogLevel::NONE, 0}, {LogLevel::TRACE, 0}, {LogLevel::DEBUG, 1},
                 {LogLevel::INFO, 1}, {LogLevel::WARN, 1},  {LogLevel::ERR, 1}};
    for (const auto& c : cases) {
        // Cleared on each round so that the count below belongs to this level alone.
        lines.clear();
        LoggerAPI::Log(c.level, "ValidateBlock", 20, "message");
        // This has to be an ASSERT: if a line were missing, the read of lines[0] below would go
        // past the end of the vector. The streamed number tells which level failed.
        ASSERT_EQ(lines.size(), c.delivered) << static_cast<int>(c.level);
        if (c.delivered) {
            EXPECT_EQ(lines[0], "ValidateBlock(20) - message\n");
        }
    }
}

TEST_F(MwLoggerTest, ExactlyOneTrailingNewline)
{
    LoggerAPI::Log(LoggerAPI::LogLevel::INFO, "F", 1, "ends in newline\n");
    // The logger adds a newline only where the message lacks one. "message" in the test above
    // gained one, and this text, which already ends in one, must not get a second.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "F(1) - ends in newline\n");
}

TEST_F(MwLoggerTest, FormattedLinesAndBadFormats)
{
    LOG_INFO_F("{} of {}", 3, std::string("four"));
    ASSERT_EQ(lines.size(), 1u);
    // The macro fills in the function name and line number, which change when the test is edited,
    // so only the tail of the line is compared.
    EXPECT_NE(lines[0].find(" - 3 of four\n"), std::string::npos);
    // More placeholders than arguments: nothing is logged, nothing thrown.
    lines.clear();
    LOG_ERROR_F("{} and {}", 1);
    EXPECT_TRUE(lines.empty());
}

// An empty callback replaces the installed one: later lines go nowhere.
TEST_F(MwLoggerTest, EmptyCallbackInstallsDiscardingSink)
{
    // SetUp() has already installed a sink that fills `lines`, so an empty vector at the end shows
    // that the old sink was really replaced.
    LoggerAPI::Initialize(nullptr);
    LoggerAPI::Log(LoggerAPI::LogLevel::ERR, "F", 1, "lost");
    EXPECT_TRUE(lines.empty());
}

// --- text formatting --------------------------------------------------------

TEST(MwStringUtil, ConvertsModelObjectsAndContainers)
{
    std::vector<PegInCoin> coins;
    // An empty container still prints its brackets, so it can be told apart from missing text.
    EXPECT_EQ(StringUtil::Format("{}", coins), "[]");
    coins.emplace_back(1, mw::Hash());
    coins.emplace_back(2, mw::Hash());
    // Elements are joined by a bare comma with no space, and each one is rendered by its own
    // Format().
    EXPECT_EQ(StringUtil::Format("{}", coins), "[" + coins[0].Format() + "," + coins[1].Format() + "]");

    std::shared_ptr<const PegInCoin> empty;
    // A null pointer must become the text NULL instead of being dereferenced; a non-null one
    // prints the object it points to, as checked next.
    EXPECT_EQ(StringUtil::Format("{}", empty), "NULL");
    auto coin = std::make_shared<const PegInCoin>(5, mw::Hash());
    EXPECT_EQ(StringUtil::Format("{}", coin), coin->Format());

    const std::error_code code(2, std::system_category());
    // The number comes first, then the system's message. The message is taken from the code itself
    // because its wording differs between platforms.
    EXPECT_EQ(StringUtil::Format("{}", code), "2 - " + code.message());
    EXPECT_EQ(StringUtil::Format("{}", std::runtime_error("boom")), "boom");
    EXPECT_EQ(StringUtil::Format("{:0>6}", 42), "000042");
    // A malformed format string throws out of Format(), so callers must be ready for that. The
    // logging macros differ here: a bad format makes them drop the line quietly.
    EXPECT_THROW(StringUtil::Format("{", 1), std::runtime_error);
}

// --- fixed-width values -----------------------------------------------------

TEST(MwBigInt, HexIsStoredOrderUnlikeUint256)
{
    mw::Hash zero;
    EXPECT_TRUE(zero.IsZero());
    // 32 bytes make 64 hex digits, and leading zeros are kept.
    EXPECT_EQ(zero.Format(), std::string(64, '0'));

    std::vector<uint8_t> bytes(32, 0);
    bytes[0] = 0x01;
    const mw::Hash hash(bytes);
    // Byte 0 is printed first. The same bytes in a uint256 show the 01 as the last two of the 64
    // digits, so hex text cannot be passed between the two types without reversing the byte order.
    EXPECT_EQ(hash.ToHex().substr(0, 2), "01");
    const uint256 node_value(bytes);
    EXPECT_EQ(node_value.GetHex().substr(62, 2), "01");  // the node's type prints reversed

    const auto lower = PatternInt<32>(0xAB);
    std::string upper = lower.ToHex();
    for (char& c : upper) c = static_cast<char>(toupper(c));
    // Parsing ignores letter case: the uppercased digits must give back the same value.
    EXPECT_EQ(mw::Hash::FromHex(upper), lower);
}

TEST(MwBigInt, WrongWidthIsRefused)
{
    EXPECT_THROW(mw::Hash(std::vector<uint8_t>(31)), std::invalid_argument);
    EXPECT_THROW(mw::Hash(std::vector<uint8_t>(33)), std::invalid_argument);
    // The hex length is checked as well: 62 digits are only 31 bytes. The next case has the right
    // length, 64, but ends in a character that is not a hex digit.
    EXPECT_THROW(mw::Hash::FromHex(std::string(62, '0')), std::invalid_argument);
    EXPECT_THROW(mw::Hash::FromHex(std::string(63, '0') + "g"), std::invalid_argument);
    // One byte short of the 675 that the proof in the hashing test below is built from.
    EXPECT_THROW(RangeProof(std::vector<uint8_t>(674)), std::invalid_argument);
}

TEST(MwBigInt, OrderIsUnsignedBytesFromTheFirst)
{
    // After the two assignments, a is 00 FF FF .. and b is 01 00 00 .., so the first byte alone
    // must decide. A comparison starting from the last byte would give the opposite order.
    std::vector<uint8_t> a(32, 0xFF), b(32, 0x00);
    a[0] = 0x00;
    b[0] = 0x01;
    const mw::Hash low(a), high(b);
    EXPECT_LT(low, high);
    EXPECT_GT(high, low);
    EXPECT_FALSE(low < low);
    EXPECT_LE(low, low);
    // 0x80 and above must not order as negative bytes.
    EXPECT_LT(PatternInt<32>(0x7F), PatternInt<32>(0x80));

    const auto x = PatternInt<32>(3), y = PatternInt<32>(0x91);
    // XOR with the same value twice cancels out, which checks the operator without a precomputed
    // result.
    EXPECT_EQ((x ^ y) ^ y, x);

    std::unordered_set<mw::Hash> set{x, y, x};
    // x is inserted twice but counted once, so equal values must hash alike and compare equal.
    EXPECT_EQ(set.size(), 2u);
}

TEST(MwBigInt, MovedFromValueKeepsWidthAndReadsZero)
{
    // A moved-from value stays usable: it keeps its 32 bytes and they all read zero, where a
    // moved-from std::vector would typically be empty.
    auto value = PatternInt<32>(1);
    mw::Hash taken(std::move(value));
    EXPECT_EQ(taken, PatternInt<32>(1));
    EXPECT_EQ(value.vec().size(), 32u);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(value.IsZero());
}

// A value's bytes live in the value: its destruction must leave none of them
// in the memory it occupied, whether it was the original, a copy, or a value
// moved from. Each is built in a buffer of its own, destroyed, and the buffer
// read.
TEST(MwBigInt, SecretsAreWipedBeforeRelease)
{
    using Secret = BigInt<32>;
    // Builds a value with `make` in a local buffer, destroys it there and returns how many of its
    // bytes are still non-zero. The buffer outlives the value, which is what allows the look
    // afterwards.
    auto left_behind = [](const std::function<Secret*(void*)>& make) {
        alignas(Secret) unsigned char storage[sizeof(Secret)];
        Secret* value = make(storage);
        // Taken while the value is alive, because data() must not be called after the destructor.
        // The offset finds the bytes wherever they sit inside the object.
        const size_t offset = static_cast<size_t>(value->data() - storage);
        // Guards against an empty pass: a value that was zero from the start would also leave zero
        // bytes behind.
        EXPECT_FALSE(value->IsZero());
        value->~Secret();
        return std::count_if(storage + offset, storage + offset + Secret::size(),
                             [](unsigned char byte) { return byte != 0; });
    };
    const Secret secret(Pattern(32, 0x5A));
    EXPECT_EQ(left_behind([&](void* at) { return new (at) Secret(Pattern(32, 0x5A)); }), 0);
    EXPECT_EQ(left_behind([&](void* at) { return new (at) Secret(secret); }), 0);
    // The moved-from value is wiped at the move; the new one at its end.
    alignas(Secret) unsigned char source[sizeof(Secret)];
    // The source gets a buffer of its own as well, so that it is still alive after left_behind()
    // has moved from it and destroyed the new value.
    Secret* from = new (source) Secret(secret);
    EXPECT_EQ(left_behind([&](void* at) { return new (at) Secret(std::move(*from)); }), 0);
    // Checked before the source's destructor runs, so the zeros can only come from the move
    // itself.
    EXPECT_TRUE(from->IsZero());
    // A value made by placement new needs its destructor called by hand; the buffer is a local
    // array, so there is nothing to free.
    from->~Secret();
}

TEST(MwValues, SecretKeyAndBlindingFactor)
{
    EXPECT_TRUE(SecretKey::Null().IsNull());
    const SecretKey a = SecretKey::Random(), b = SecretKey::Random();
    EXPECT_FALSE(a.IsNull());
    // Two random keys could be equal by chance, but with 32 random bytes that is too unlikely to
    // matter.
    EXPECT_FALSE(a == b);
    EXPECT_EQ(BlindingFactor(a).GetBigInt(), a.GetBigInt());
    EXPECT_THROW(SecretKey(std::vector<uint8_t>(31)), std::invalid_argument);
    // A commitment is 33 bytes wide, one more than a hash or a key, and survives the trip through
    // hex unchanged.
    EXPECT_EQ(Commitment::FromHex(PatternInt<33>(9).ToHex()).GetBigInt(), PatternInt<33>(9));
}

// --- bit sets ---------------------------------------------------------------

TEST(MwBitSet, PackingIsMostSignificantBitFirst)
{
    // 0x80 is binary 1000 0000, so its single set bit is index 0 and the other seven must read
    // clear.
    const BitSet one = BitSet::From({0x80});
    EXPECT_EQ(one.size(), 8u);
    EXPECT_TRUE(one.test(0));
    for (size_t i = 1; i < 8; ++i) EXPECT_FALSE(one.test(i));
    EXPECT_EQ(one.bytes(), Bytes({0x80}));

    BitSet nine(9);
    nine.set(8);
    // Nine bits need two bytes. Index 8 is the top bit of the second byte, which gives 00 80; the
    // seven unused low bits stay zero.
    EXPECT_EQ(nine.bytes(), Bytes({0x00, 0x80}));
    // The serialized form puts a length in front that counts bytes, not bits: 02 for this set of
    // nine bits.
    EXPECT_EQ(nine.Serialized(), Bytes({0x02, 0x00, 0x80}));

    // Reading past the end returns false, while writing past the end throws, as the last two
    // checks of this test show.
    EXPECT_FALSE(nine.test(9));
    EXPECT_FALSE(nine.test(1000));
    EXPECT_EQ(nine.rank(0), 0u);
    // rank(n) counts the set bits below n and leaves out n itself. With only bit 8 set, rank(8) is
    // 0 and rank(9) is 1; beyond the end it stays at the total.
    EXPECT_EQ(nine.rank(8), 0u);
    EXPECT_EQ(nine.rank(9), 1u);
    EXPECT_EQ(nine.rank(500), nine.count());

    // rank across several 64-bit storage blocks, against a plain count.
    BitSet wide(200);
    for (size_t i = 0; i < 200; i += 3) wide.set(i);
    size_t expected = 0;
    // The loop runs past the 200 bits on purpose. Bit i is added to `expected` only after rank(i)
    // is compared, because rank leaves out its own position.
    for (size_t i = 0; i <= 210; ++i) {
        ASSERT_EQ(wide.rank(i), expected) << i;
        if (wide.test(i)) ++expected;
    }

    nine.set(1, 3, true);
    // Starting at 1 with length 3 sets bits 1, 2 and 3: binary 0111 0000 is 0x70. The second byte
    // keeps its bit 8.
    EXPECT_EQ(nine.bytes(), Bytes({0x70, 0x80}));
    EXPECT_THROW(nine.set(9), std::out_of_range);
    // Here the start is within the set, but 7 + 3 = 10 runs past its nine bits, so the whole range
    // is refused.
    EXPECT_THROW(nine.set(7, 3, true), std::out_of_range);
}

// --- BLAKE3 hashing ---------------------------------------------------------

mw::Hash H(const char* hex) { return mw::Hash::FromHex(hex); }

TEST(MwHasher, MatchesReferenceTool)
{
    // Expected values from the b3sum tool on this machine:
    //   printf '' | b3sum
    EXPECT_EQ(Hashed(std::vector<uint8_t>{}), H("af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"));
    // python3: the 675 bytes 00 01 02 .. (mod 256) | b3sum
    EXPECT_EQ(RangeProof(Pattern(675, 0)).GetHash(),
              H("e8a2ac0ec505209db76af4f74c7fdf973154925bf5c4ec89292a16d543e1f5b8"));
}

TEST(MwHasher, TagsLengthsAndIntegers)
{
    const SecretKey key(Pattern(32, 0x11));
    // A tag is one byte hashed ahead of the data, 0x41 for ADDRESS. Without a tag the key is
    // hashed as its bare 32 bytes, with no length in front.
    EXPECT_EQ(Hashed(EHashTag::ADDRESS, key), Hashed(Cat({Bytes({0x41}), Pattern(32, 0x11)})));
    EXPECT_EQ(Hashed(key), Hashed(Pattern(32, 0x11)));

    Hasher hasher;
    hasher << uint64_t{0x0102030405060708} << uint8_t{0xFF} << Pattern(3, 7);
    // Integers go in least significant byte first, and a byte vector is preceded by its length:
    // 03, then 7, 8, 9. Changing either rule changes every hash built this way.
    EXPECT_EQ(hasher.hash(), Hashed(Bytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xFF, 0x03, 7, 8, 9})));
    EXPECT_EQ(hasher.hash(), hasher.hash());  // finalizing does not consume the state
}

// --- caches -----------------------------------------------------------------

template <template <typename> class Policy>
using IntCache = caches::fixed_sized_cache<int, int, Policy>;

TEST(MwCache, EvictionOrderLruAgainstFifo)
{
    // put k1, put k2, get k1, put k3
    IntCache<caches::LRUCachePolicy> lru(2);
    IntCache<caches::FIFOCachePolicy> fifo(2);
    lru.Put(1, 10);
    lru.Put(2, 20);
    // This read is what separates the two policies. Under LRU it makes key 2 the oldest, so
    // putting 3 evicts 2; FIFO ignores reads and evicts key 1, the first one in.
    EXPECT_EQ(lru.Get(1), 10);
    lru.Put(3, 30);
    EXPECT_TRUE(lru.Cached(1));
    EXPECT_FALSE(lru.Cached(2));
    EXPECT_TRUE(lru.Cached(3));

    fifo.Put(1, 10);
    fifo.Put(2, 20);
    EXPECT_EQ(fifo.Get(1), 10);
    fifo.Put(3, 30);
    EXPECT_FALSE(fifo.Cached(1));
    EXPECT_TRUE(fifo.Cached(2));
    EXPECT_TRUE(fifo.Cached(3));
}

TEST(MwCache, PutOfPresentKeyReplacesAndRefreshes)
{
    IntCache<caches::LRUCachePolicy> lru(2);
    lru.Put(1, 10);
    lru.Put(2, 20);
    lru.Put(1, 11);  // replaces, evicts nothing, makes 1 the most recent
    EXPECT_EQ(lru.Size(), 2u);
    EXPECT_EQ(lru.Get(1), 11);
    // Key 2 is now the least recently used and has to go. Had the replacing Put not refreshed key
    // 1, key 1 would be evicted here.
    lru.Put(3, 30);
    EXPECT_TRUE(lru.Cached(1));
    EXPECT_FALSE(lru.Cached(2));
}

TEST(MwCache, CachedDoesNotRefresh)
{
    IntCache<caches::LRUCachePolicy> lru(2);
    lru.Put(1, 10);
    lru.Put(2, 20);
    // Only asks whether the key is present. Key 1 stays the oldest, so the next Put evicts it,
    // where a Get in this place would have saved it.
    EXPECT_TRUE(lru.Cached(1));
    lru.Put(3, 30);
    EXPECT_FALSE(lru.Cached(1));
    // Get on an absent key throws instead of returning a default, so callers check Cached() first
    // or catch the exception.
    EXPECT_THROW(lru.Get(1), std::range_error);
}

TEST(MwCache, CapacityBoundsAndCallbacks)
{
    IntCache<caches::LRUCachePolicy> big(3000);
    // 3001 keys go into room for 3000, so exactly one eviction is due, and it must hit key 0.
    for (int k = 0; k <= 3000; ++k) big.Put(k, k);
    EXPECT_EQ(big.Size(), 3000u);
    EXPECT_FALSE(big.Cached(0));
    EXPECT_TRUE(big.Cached(1));
    EXPECT_TRUE(big.Cached(3000));

    // A capacity of 0 means no limit, not a cache that holds nothing.
    IntCache<caches::FIFOCachePolicy> unbounded(0);
    for (int k = 0; k < 5000; ++k) unbounded.Put(k, k);
    EXPECT_EQ(unbounded.Size(), 5000u);

    // Declared outside the block because the cache still calls back into it while being destroyed.
    std::vector<int> erased;
    {
        IntCache<caches::FIFOCachePolicy> cache(
            2, caches::FIFOCachePolicy<int>(), [&](const int& key, const int&) { erased.push_back(key); });
        cache.Put(1, 1);
        cache.Put(2, 2);
        cache.Put(3, 3);
        EXPECT_EQ(erased, std::vector<int>{1});
    }
    // The first entry is the eviction of key 1 and stays in place. The order in which destruction
    // reports the remaining entries is not part of the contract, so only those are sorted.
    std::sort(erased.begin() + 1, erased.end());
    EXPECT_EQ(erased, (std::vector<int>{1, 2, 3}));  // destruction reports each held entry once
}

// --- reader-writer guards ---------------------------------------------------

TEST(MwLock, HandlesHoldTheLockUntilTheLastCopyGoes)
{
    auto object = std::make_shared<int>(5);
    auto mutex = std::make_shared<std::shared_timed_mutex>();
    {
        auto writer = Writer<int>::Create(object, mutex, true);
        {
            // Copies share one hold on the mutex, so the end of this copy must not release it
            // while `writer` lives. Both point at the same object: the 6 written here is read back
            // through `writer`.
            Writer<int> copy = writer;
            *copy = 6;
        }
        EXPECT_FALSE(mutex->try_lock_shared());
        EXPECT_EQ(*writer, 6);
    }
    // Succeeds only if the last handle really let go. It is an ASSERT because unlocking a mutex
    // that was not acquired is undefined behaviour.
    ASSERT_TRUE(mutex->try_lock());
    mutex->unlock();

    {
        auto r1 = Reader<int>::Create(object, mutex, true, true);
        auto r2 = Reader<int>::Create(object, mutex, true, true);
        EXPECT_FALSE(mutex->try_lock());
        EXPECT_EQ(*r1 + *r2, 12);
    }
    ASSERT_TRUE(mutex->try_lock());
    mutex->unlock();

    {
        // Created without taking the lock, so an exclusive lock succeeds while the handle is still
        // alive. Its end must not unlock a mutex it never locked, which the check after the block
        // covers.
        auto unlocked = Reader<int>::Create(object, mutex, false, false);
        ASSERT_TRUE(mutex->try_lock());
        mutex->unlock();
    }
    ASSERT_TRUE(mutex->try_lock());
    mutex->unlock();

    // The handle from Write() is a temporary that dies at the end of its statement and releases
    // the lock there. Keeping it in a variable would make the later Read() wait for it.
    Locked<int> locked(object);
    { locked.Write().operator*() = 7; }
    EXPECT_EQ(*locked.Read(), 7);
}

}  // namespace
