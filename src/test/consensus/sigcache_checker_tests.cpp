// The caching signature checker: a miss verifies and records only when it
// may store, a hit skips verification, and an invalid signature is never
// recorded.

#include <key.h>
#include <pubkey.h>
#include <random.h>
#include <script/sigcache.h>

#include <gtest/gtest.h>

#include <mutex>

namespace {
struct CheckerFixture : public ::testing::Test {
    static void SetUpTestSuite()
    {
        static std::once_flag started;
        std::call_once(started, [] { ECC_Start(); });
        SignatureCache().setup_bytes(size_t{1} << 20);
    }
    ECCVerifyHandle verify_handle;
    const CTransaction tx{};
    PrecomputedTransactionData txdata;

    CachingTransactionSignatureChecker Checker(bool store)
    {
        return CachingTransactionSignatureChecker(&tx, 0, 0, store, txdata);
    }
};
}  // namespace

TEST_F(CheckerFixture, EcdsaThroughTheCache)
{
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pubkey = key.GetPubKey();
    const uint256 sighash = GetRandHash();
    std::vector<unsigned char> sig;
    ASSERT_TRUE(key.Sign(sighash, sig));

    uint256 entry;
    SignatureCache().ComputeEntryECDSA(entry, sighash, sig, Span<const unsigned char>(pubkey.data(), pubkey.size()));
    ASSERT_FALSE(SignatureCache().Get(entry, false));

    // A checker that may not store verifies and leaves the cache unchanged.
    EXPECT_TRUE(Checker(false).VerifyECDSASignature(sig, pubkey, sighash));
    EXPECT_FALSE(SignatureCache().Get(entry, false));

    // One that may store records the valid signature.
    EXPECT_TRUE(Checker(true).VerifyECDSASignature(sig, pubkey, sighash));
    EXPECT_TRUE(SignatureCache().Get(entry, false));

    // A hit answers without verifying; an erasing hit leaves the value in
    // place until its slot is reused.
    EXPECT_TRUE(Checker(false).VerifyECDSASignature(sig, pubkey, sighash));
    EXPECT_TRUE(SignatureCache().Get(entry, false));

    // An invalid signature is refused and never recorded.
    const uint256 other_hash = GetRandHash();
    uint256 bad_entry;
    SignatureCache().ComputeEntryECDSA(bad_entry, other_hash, sig, Span<const unsigned char>(pubkey.data(), pubkey.size()));
    EXPECT_FALSE(Checker(true).VerifyECDSASignature(sig, pubkey, other_hash));
    EXPECT_FALSE(SignatureCache().Get(bad_entry, false));
}
