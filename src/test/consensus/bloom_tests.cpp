// Bloom filters: sizing and limits, matching and updating on transactions
// under each update mode, and the generations of the rolling filter.

#include <bloom.h>
#include <random.h>
#include <streams.h>
#include <test/consensus/consensus_test_util.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace consensus_test;

namespace {
CBloomFilter ReadFilter(size_t bytes, uint32_t hash_funcs)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << std::vector<unsigned char>(bytes, 0) << hash_funcs << uint32_t{0} << uint8_t{0};
    CBloomFilter filter;
    ss >> filter;
    return filter;
}

// A transaction paying `script` in output 0.
CTransaction Paying(const CScript& script, uint8_t tag = 1)
{
    CMutableTransaction tx;
    tx.vin.push_back(MakeTxIn(tag));
    tx.vout.emplace_back(COIN, script);
    return CTransaction(tx);
}

CTransaction SpendingOutput(const CTransaction& prev)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(prev.GetHash(), 0));
    tx.vout.push_back(MakeTxOut(1));
    return CTransaction(tx);
}
}  // namespace

TEST(BloomFilter, SizingAndLimits)
{
    for (const double rate : {0.01, 1.0, 0.0, -1.0}) {
        CBloomFilter none(0, rate, 0, BLOOM_UPDATE_ALL);
        EXPECT_EQ(none.TEST_size(), 0u) << rate;
        EXPECT_EQ(none.TEST_hash_funcs(), 0u);
        EXPECT_TRUE(none.contains(uint256(5)));
        EXPECT_TRUE(none.IsRelevantAndUpdate(Paying(CScript() << OP_TRUE)));
    }
    CBloomFilter one(1000, 1.0, 0, 0);
    EXPECT_EQ(one.TEST_size(), 0u);

    // Capped at 36000 bytes; the integer division comes first, so the hash
    // count is 288000 / 1000000 * ln 2 = 0.
    CBloomFilter big(1000000, 0.0001, 0, 0);
    EXPECT_EQ(big.TEST_size(), 36000u);
    EXPECT_EQ(big.TEST_hash_funcs(), 0u);
    CBloomFilter absurd(1000000, 0.0, 0, 0);  // an infinite ideal size
    EXPECT_EQ(absurd.TEST_size(), 36000u);

    // A rate above 1 asks for a negative size, a negative or NaN rate for no
    // number at all: an empty (match-all) filter, not a huge one. The size
    // is checked, as converting such a value is undefined yet does not trap.
    for (const double rate : {2.0, 1e300, -1.0, std::nan("")}) {
        CBloomFilter odd(1000, rate, 0, 0);
        EXPECT_EQ(odd.TEST_size(), 0u) << rate;
        EXPECT_EQ(odd.TEST_hash_funcs(), 0u) << rate;
        EXPECT_TRUE(odd.contains(uint256(5))) << rate;
    }

    EXPECT_TRUE(ReadFilter(36000, 50).IsWithinSizeConstraints());
    EXPECT_FALSE(ReadFilter(36001, 50).IsWithinSizeConstraints());
    EXPECT_FALSE(ReadFilter(36000, 51).IsWithinSizeConstraints());
}

TEST(BloomFilter, SerializedForm)
{
    CBloomFilter filter(3, 0.01, 0x01020304, BLOOM_UPDATE_P2PUBKEY_ONLY);
    filter.insert(uint256(9));
    const std::string hex = SerHex(filter);
    const size_t n = filter.TEST_size();
    EXPECT_EQ(hex.substr(0, 2), HexStr(Ser(std::vector<unsigned char>(n))).substr(0, 2));  // CompactSize length
    EXPECT_EQ(hex.substr(hex.size() - 18), HexStr(Ser(filter.TEST_hash_funcs())) + "04030201" "02");
    CDataStream ss(ParseHex(hex), SER_NETWORK, PROTOCOL_VERSION);
    CBloomFilter back;
    ss >> back;
    EXPECT_TRUE(back.contains(uint256(9)));
}

TEST(BloomFilter, UpdateModes)
{
    const std::vector<unsigned char> key(33, 0x02);
    const std::vector<unsigned char> keyhash(20, 0x44);
    const CScript p2pk = CScript() << key << OP_CHECKSIG;
    const CScript multisig = CScript() << OP_1 << key << OP_1 << OP_CHECKMULTISIG;
    const CScript p2pkh = CScript() << OP_DUP << OP_HASH160 << keyhash << OP_EQUALVERIFY << OP_CHECKSIG;

    struct Case {
        const char* name;
        unsigned char flags;
        CScript script;
        std::vector<unsigned char> watched;
        bool follows_spend;
    };
    const std::vector<Case> cases{
        {"all, key hash", BLOOM_UPDATE_ALL, p2pkh, keyhash, true},
        {"none, key hash", BLOOM_UPDATE_NONE, p2pkh, keyhash, false},
        {"mask value 3 updates nothing", BLOOM_UPDATE_MASK, p2pk, key, false},
        {"pubkey only, key hash", BLOOM_UPDATE_P2PUBKEY_ONLY, p2pkh, keyhash, false},
        {"pubkey only, pay to key", BLOOM_UPDATE_P2PUBKEY_ONLY, p2pk, key, true},
        {"pubkey only, bare multisig", BLOOM_UPDATE_P2PUBKEY_ONLY, multisig, key, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBloomFilter filter(10, 0.000001, 5, c.flags);
        filter.insert(c.watched);
        const CTransaction pay = Paying(c.script);
        EXPECT_TRUE(filter.IsRelevantAndUpdate(pay));
        EXPECT_EQ(filter.contains(COutPoint(pay.GetHash(), 0)), c.follows_spend);
        EXPECT_EQ(filter.IsRelevantAndUpdate(SpendingOutput(pay)), c.follows_spend);
    }
}

TEST(BloomFilter, MatchesIdsInputsAndStopsAtMalformedPushes)
{
    const std::vector<unsigned char> data(20, 0x55);
    CBloomFilter filter(10, 0.000001, 0, BLOOM_UPDATE_ALL);
    const CTransaction tx = Paying(CScript() << OP_TRUE, 7);
    EXPECT_FALSE(filter.IsRelevantAndUpdate(tx));
    filter.insert(tx.GetHash());
    EXPECT_TRUE(filter.IsRelevantAndUpdate(tx));

    // A push after a malformed operation is never seen.
    CBloomFilter by_data(10, 0.000001, 0, BLOOM_UPDATE_ALL);
    by_data.insert(data);
    CScript after = CScript() << OP_TRUE;
    after.push_back(OP_PUSHDATA2);  // its length swallows the push below and runs past the end
    const CScript push = CScript() << data;
    after.insert(after.end(), push.begin(), push.end());
    EXPECT_FALSE(by_data.IsRelevantAndUpdate(Paying(after, 8)));
    EXPECT_TRUE(by_data.IsRelevantAndUpdate(Paying(push, 9)));

    // Data pushed by an input script matches too.
    CBloomFilter by_sig(10, 0.000001, 0, BLOOM_UPDATE_NONE);
    by_sig.insert(data);
    CMutableTransaction spend;
    spend.vin.emplace_back(COutPoint(uint256(3), 0), CScript() << data);
    EXPECT_TRUE(by_sig.IsRelevantAndUpdate(CTransaction(spend)));
}

TEST(RollingBloomFilter, HashCountsAndGenerations)
{
    EXPECT_EQ(CRollingBloomFilter(10, 0.5).TEST_hash_funcs(), 1);
    EXPECT_EQ(CRollingBloomFilter(10, 1e-300).TEST_hash_funcs(), 50);

    // Ten elements: five per generation.
    CRollingBloomFilter filter(10, 0.000001);
    std::vector<uint256> items(16);
    for (auto& item : items) item = GetRandHash();
    for (int i = 0; i < 16; ++i) {
        filter.insert(items[i]);
        const int expected_generation = i < 5 ? 1 : i < 10 ? 2 : i < 15 ? 3 : 1;
        EXPECT_EQ(filter.TEST_generation(), expected_generation) << i;
    }
    // The 16th insert reopened generation 1 and forgot the first five.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(filter.contains(items[i])) << i;
    for (int i = 5; i < 16; ++i) EXPECT_TRUE(filter.contains(items[i])) << i;

    filter.reset();
    EXPECT_EQ(filter.TEST_generation(), 1);
    for (const auto& item : items) EXPECT_FALSE(filter.contains(item));
}
