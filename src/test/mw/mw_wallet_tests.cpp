// The wallet side of the extension-block library: the keychain (spend keys,
// stealth addresses, output keys, rewinding) and the transaction builder.
//
// The spend keys and addresses of the known-answer table were computed
// outside the library: the tagged hash with `b3sum` over the bytes 'A',
// index (4 bytes LE), scan secret; the scalar sum modulo the curve order and
// the point multiplications with python3 integer arithmetic on the curve
// equation (curve constants from `openssl ecparam -name secp256k1
// -param_enc explicit -text`).
#include <mw/common/Logger.h>
#include <mw/consensus/KernelSumValidator.h>
#include <mw/consensus/StealthSumValidator.h>
#include <mw/crypto/Keys.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/InsufficientFundsException.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/Recipient.h>
#include <mw/wallet/Keychain.h>
#include <mw/wallet/TxBuilder.h>
#include <pubkey.h>

#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_keystore.h"
#include "mw_test_util.h"

using namespace mw_test;

namespace {

// A wallet whose key store knows the address indexes 0, 1 and 2.
class MwWallet : public ::testing::Test
{
protected:
    // The spend keys are derived from two random secrets, so key values differ from run to run and
    // the tests compare relations between keys, not fixed bytes.
    MwWallet() : keychain(store, SecretKey::Random(), SecretKey::Random())
    {
        // Registration happens after the keychain is built and still counts, since the keychain
        // asks the store when it rewinds. Index 3 stays unregistered, and
        // RewindRefusesWhatIsNotOurs depends on that. The literal is spelled uint32_t{2} because a
        // braced list in a range-for needs a single element type.
        for (uint32_t index : {mw::CHANGE_INDEX, mw::PEGIN_INDEX, uint32_t{2}}) {
            store.AddIndexed(keychain.GetStealthAddress(index), index);
        }
    }

    // The wallet's coin for output `output_id` of tx, found by rewinding.
    mw::Coin Receive(const mw::Transaction& tx, const mw::Hash& output_id) const
    {
        // The id is compared first, so the rewind is tried just on the wanted output, into a fresh
        // coin on each pass.
        for (const Output& output : tx.GetOutputs()) {
            mw::Coin coin;
            if (output.GetOutputID() == output_id && keychain.RewindOutput(output, coin)) return coin;
        }
        // The fatal ASSERT macros cannot be used in a function that returns a value, so the
        // failure is recorded and the caller goes on with a default coin.
        ADD_FAILURE() << "output " << output_id.ToHex() << " not recognised";
        return mw::Coin();
    }

    // A coin of the wallet at index 2 worth `amount`, pegged in.
    mw::Coin PegIn(CAmount amount)
    {
        // Peg-in and recipient carry the same amount and the fee is 0, so the build balances:
        // PegIn(10'000) is 10,000 in and 10,000 out. The record in `created` has no spend key, so
        // it supplies just the output id, and the spendable coin comes from rewinding the output.
        std::vector<mw::Coin> created;
        const auto tx = TxBuilder::BuildTx({}, {{amount, keychain.GetStealthAddress(2)}}, {}, amount, 0, created);
        return Receive(*tx, created.at(0).output_id);
    }

    // Members are constructed in declaration order: the store has to stay above the keychain,
    // whose initialiser takes it.
    FakeKeyStore store;
    mw::Keychain keychain;
};

// Every consensus check of a lone transaction: body (weight, order,
// signatures, range proofs) and both sums.
void ExpectValid(const mw::Transaction& tx)
{
    // The checks report by throwing. They are EXPECTs, not ASSERTs, so one broken rule does not
    // hide the result of the others.
    EXPECT_NO_THROW(tx.Validate());
    EXPECT_NO_THROW(KernelSumValidator::ValidateForTx(tx));
    EXPECT_NO_THROW(StealthSumValidator::Validate(tx.GetStealthOffset(), tx.GetBody()));
    EXPECT_TRUE(tx.IsStandard());
}

// A 22-byte script in the form of a version 0 witness program: 0x14 is 20, the length of the
// pattern after it, which runs from 0x40 to 0x53. Changing the pattern's length means changing
// that byte too.
CScript PegOutScript()
{
    const std::vector<uint8_t> bytes = Cat({Bytes({0x00, 0x14}), Pattern(20, 0x40)});
    return CScript(bytes.begin(), bytes.end());
}

// --- transaction builder -----------------------------------------------------

TEST_F(MwWallet, BuildTxMakesBalancedTransactionsOfEveryKind)
{
    // One coin funds three of the cases. Each transaction is validated alone, so the repeated
    // spend does not matter.
    const mw::Coin coin = PegIn(10'000);
    const StealthAddress other = StealthAddress::Random();
    const StealthAddress change = keychain.GetStealthAddress(mw::CHANGE_INDEX);

    struct Case {
        const char* name;
        std::vector<mw::Coin> inputs;
        std::vector<mw::Recipient> recipients;
        std::vector<PegOutCoin> pegouts;
        boost::optional<CAmount> pegin;
        CAmount fee;
    };
    // In each row the funds equal recipients plus peg-outs plus fee: 9,100 = 4,000 + 5,000 + 100;
    // 10,000 = 6,000 + 3,700 + 300; 10,000 = 2,500 + 7,000 + 500; 10 = 1 + 8 + 1. A new row has to
    // balance to the unit, or BuildTx throws.
    const std::vector<Case> cases = {
        {"peg-in without inputs", {}, {{4'000, other}, {5'000, change}}, {}, CAmount{9'100}, 100},
        {"send with change", {coin}, {{6'000, other}, {3'700, change}}, {}, boost::none, 300},
        {"peg-out with change only", {coin}, {{2'500, change}}, {{7'000, PegOutScript()}}, boost::none, 500},
        {"fee 0", {coin}, {{10'000, other}}, {}, boost::none, 0},
        {"peg-in and peg-out together", {}, {{1, change}}, {{8, PegOutScript()}}, CAmount{10}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector starts with one stray coin. The size check further down then shows that
        // BuildTx replaces the old content: appending would give three records for two recipients.
        std::vector<mw::Coin> created{mw::Coin()};
        const mw::Transaction::CPtr tx = TxBuilder::BuildTx(c.inputs, c.recipients, c.pegouts, c.pegin, c.fee, created);
        ExpectValid(*tx);

        ASSERT_EQ(tx->GetInputs().size(), c.inputs.size());
        ASSERT_EQ(tx->GetOutputs().size(), c.recipients.size());
        ASSERT_EQ(tx->GetKernels().size(), 1u);
        const Kernel& kernel = tx->GetKernels()[0];
        // The fee bit is expected even in the row with fee 0, and the stealth excess bit in every
        // row. The peg-in and peg-out bits depend on what the row asks for.
        uint8_t features = Kernel::FEE_FEATURE_BIT | Kernel::STEALTH_EXCESS_FEATURE_BIT;
        if (c.pegin) features |= Kernel::PEGIN_FEATURE_BIT;
        if (!c.pegouts.empty()) features |= Kernel::PEGOUT_FEATURE_BIT;
        EXPECT_EQ(kernel.GetFeatures(), features);
        EXPECT_EQ(kernel.GetFee(), c.fee);
        EXPECT_EQ(kernel.GetPegIn(), c.pegin.value_or(0));
        EXPECT_EQ(kernel.GetPegOuts(), c.pegouts);

        // One record per recipient, in recipient order, none yet the
        // wallet's own; the raw blind reopens each commitment.
        ASSERT_EQ(created.size(), c.recipients.size());
        for (size_t i = 0; i < created.size(); ++i) {
            const mw::Coin& record = created[i];
            // This holds for the change address too, although the store knows it: BuildTx is given
            // no keychain, and the index is filled in later by RewindOutput.
            EXPECT_EQ(record.address_index, mw::UNKNOWN_INDEX);
            EXPECT_EQ(record.amount, c.recipients[i].amount);
            EXPECT_TRUE(record.address == c.recipients[i].address);
            EXPECT_TRUE(record.sender_key.has_value());
            EXPECT_FALSE(record.spend_key.has_value());
            EXPECT_FALSE(record.shared_secret.has_value());
            // Records follow the recipients, but nothing here assumes that the transaction keeps
            // its outputs in that order, so the match goes by output id.
            const auto output = std::find_if(tx->GetOutputs().begin(), tx->GetOutputs().end(),
                                             [&](const Output& o) { return o.GetOutputID() == record.output_id; });
            ASSERT_NE(output, tx->GetOutputs().end());
            EXPECT_EQ(Commitment::Switch(*record.blind, record.amount), output->GetCommitment());
            EXPECT_EQ(PublicKey::From(*record.sender_key), output->GetSenderPubKey());
        }
    }
}

// Captures the log lines of a single build. The build is made directly and not through PegIn,
// which would log a line of its own.
TEST_F(MwWallet, BuildTxLogsWhatItBuilds)
{
    std::vector<std::string> lines;
    LoggerAPI::Initialize([&](const std::string& line) { lines.push_back(line); });
    std::vector<mw::Coin> created;
    // Balanced as 1,000 = 900 + 50 + 50. The recipient amount, 900, is the one figure that the
    // expected text does not contain, which lets the last check search for it.
    TxBuilder::BuildTx({}, {{900, keychain.GetStealthAddress(2)}}, {{50, PegOutScript()}}, CAmount{1'000}, 50, created);
    // The callback refers to the local `lines`, so it is replaced before that vector goes out of
    // scope; otherwise a build in a later test would write to a dead object.
    LoggerAPI::Initialize({});

    ASSERT_EQ(lines.size(), 1u);
    // rfind with start position 0 can match at the beginning only, so this is a prefix test. What
    // stands between the parentheses is left open.
    EXPECT_EQ(lines[0].rfind("BuildTx(", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(") - Creating Tx: 0 inputs, 1 recipients, 1 pegouts, pegin(1000), fee(50)"),
              std::string::npos)
        << lines[0];
    // The recipient total is what the output's commitment hides.
    EXPECT_EQ(lines[0].find("900"), std::string::npos) << lines[0];
}

// The balance has to be exact in both directions: a surplus is refused with the same exception as
// a shortfall, and is not quietly added to the fee.
TEST_F(MwWallet, BuildTxRefusesAmountsOneMottlinOff)
{
    const mw::Coin coin = PegIn(5'000);
    const StealthAddress to = StealthAddress::Random();
    struct Case {
        const char* name;
        std::vector<mw::Coin> inputs;
        CAmount recipient;
        std::vector<PegOutCoin> pegouts;
        boost::optional<CAmount> pegin;
        CAmount fee;
    };
    // "Over" and "under" describe what is paid out against the funds. With the 5,000 coin, 4,901 +
    // 100 = 5,001 is one over and 4,899 + 100 = 4,999 is one under. In the peg-in rows 1,000 + 100
    // = 1,100 stands against 1,099 and 1,101.
    const std::vector<Case> cases = {
        {"send: one over", {coin}, 4'901, {}, boost::none, 100},
        {"send: one under", {coin}, 4'899, {}, boost::none, 100},
        {"peg-in: one over", {}, 1'000, {}, CAmount{1'099}, 100},
        {"peg-in: one under", {}, 1'000, {}, CAmount{1'101}, 100},
        {"peg-out: one over", {coin}, 1'000, {{3'901, PegOutScript()}}, boost::none, 100},
        {"peg-out: one under", {coin}, 1'000, {{3'899, PegOutScript()}}, boost::none, 100},
        {"fee 0: one under", {coin}, 4'999, {}, boost::none, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded with a known coin, so that the checks after the throw show a refused build
        // leaving the caller's vector as it was.
        std::vector<mw::Coin> created{coin};
        try {
            TxBuilder::BuildTx(c.inputs, {{c.recipient, to}}, c.pegouts, c.pegin, c.fee, created);
            ADD_FAILURE() << "built";
        } catch (const InsufficientFundsException& e) {
            EXPECT_STREQ(e.what(), "BuildTx: Total amount mismatch");
        }
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].output_id, coin.output_id);
    }
}

TEST_F(MwWallet, BuildTxRefusesAmountsOutOfRangeAndIncompleteCoins)
{
    const mw::Coin coin = PegIn(5'000);
    const StealthAddress to = StealthAddress::Random();
    // Each copy lacks exactly one piece. The amounts in their rows balance, 5,000 against 5,000,
    // so the missing piece is the sole reason to refuse.
    mw::Coin no_key = coin;
    no_key.spend_key.reset();
    mw::Coin no_blind = coin;
    no_blind.blind.reset();

    struct Case {
        const char* name;
        std::vector<mw::Coin> inputs;
        std::vector<mw::Recipient> recipients;
        boost::optional<CAmount> pegin;
        CAmount fee;
        const char* error;
    };
    const char* const range = "BuildTx: Amount out of range";
    // The range rows balance as well, so the sum check alone would let them through: -1 + 5,001 =
    // 5,000 for the recipient, 5,001 - 1 = 5,000 for the fee, and 5,000 - 1 = 4,999 for the
    // peg-in. The fee row pegs in exactly its fee.
    const std::vector<Case> cases = {
        // Balanced in 64-bit arithmetic, but a negative value would commit
        // to 2^64 minus it.
        {"negative recipient", {coin}, {{-1, to}, {5'001, to}}, boost::none, 0, range},
        {"negative fee", {coin}, {{5'001, to}}, boost::none, -1, range},
        {"negative peg-in", {coin}, {{4'999, to}}, CAmount{-1}, 0, range},
        {"fee above MAX_MONEY", {}, {}, MAX_MONEY + 1, MAX_MONEY + 1, range},
        // Two amounts of MAX_MONEY overflow a signed 64-bit sum.
        {"recipient total above MAX_MONEY", {}, {{MAX_MONEY, to}, {MAX_MONEY, to}}, MAX_MONEY, 0, range},
        {"coin without spend key", {no_key}, {{5'000, to}}, boost::none, 0, "lacks its blind or spend key"},
        {"coin without blind", {no_blind}, {{5'000, to}}, boost::none, 0, "lacks its blind or spend key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<mw::Coin> created{coin};
        try {
            TxBuilder::BuildTx(c.inputs, c.recipients, {}, c.pegin, c.fee, created);
            ADD_FAILURE() << "built";
        } catch (const std::invalid_argument& e) {
            // `error` is matched as a fragment, because the message for an incomplete coin may
            // hold more text. A missing blind and a missing spend key share one wording.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        // Refused before any output was made.
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].output_id, coin.output_id);
    }
}

// Both builds spend the same 8,000 coin as 5,000 + 2,000 + 1,000 fee, so whatever differs between
// them comes from fresh randomness inside BuildTx.
TEST_F(MwWallet, TwoBuildsFromTheSameArgumentsDifferAndBothBalance)
{
    const mw::Coin coin = PegIn(8'000);
    const std::vector<mw::Recipient> recipients = {{5'000, StealthAddress::Random()},
                                                   {2'000, keychain.GetStealthAddress(0)}};
    std::vector<mw::Coin> first_coins, second_coins;
    const auto first = TxBuilder::BuildTx({coin}, recipients, {}, boost::none, 1'000, first_coins);
    const auto second = TxBuilder::BuildTx({coin}, recipients, {}, boost::none, 1'000, second_coins);

    ExpectValid(*first);
    ExpectValid(*second);
    // The hash would differ if a single random value were fresh. The offsets, the excess, the
    // input key and the output keys are therefore compared one by one, so that a reused value
    // shows up by itself.
    EXPECT_NE(first->GetHash(), second->GetHash());
    EXPECT_NE(first->GetKernelOffset(), second->GetKernelOffset());
    EXPECT_NE(first->GetStealthOffset(), second->GetStealthOffset());
    EXPECT_NE(first->GetKernels()[0].GetExcess(), second->GetKernels()[0].GetExcess());
    EXPECT_NE(*first->GetInputs()[0].GetInputPubKey(), *second->GetInputs()[0].GetInputPubKey());
    for (size_t i = 0; i < recipients.size(); ++i) {
        EXPECT_NE(first_coins[i].output_id, second_coins[i].output_id);
        EXPECT_FALSE(*first_coins[i].sender_key == *second_coins[i].sender_key);
    }
}

// --- keychain ------------------------------------------------------------------

TEST(MwKeychain, SpendKeysAndAddressesOfAnIndex)
{
    // The store stays empty: keys and addresses follow from the two secrets and the index, without
    // any registration.
    const FakeKeyStore store;
    const mw::Keychain keychain(store, SecretKey(std::vector<uint8_t>(32, 0x11)),
                                SecretKey(std::vector<uint8_t>(32, 0x22)));
    struct Vector {
        uint32_t index;
        const char* spend_key;
        const char* scan_pubkey;
        const char* spend_pubkey;
    };
    // Rows 0 to 2 share both secrets, so they differ through the index alone. A change to the
    // hashed bytes, their order or the index encoding breaks these values, and with them the
    // addresses that wallets have already given out.
    const Vector vectors[] = {
        {0, "5d4430495294fc238005075092c5d2f18dc519e63a2b33492f02c3eccc1eedd7",
         "038cc22bb9d59d9eae0adef038835ca4c09c8a3c7322aae7a675c39ef3ee492e4b",
         "027fa4e1995534b3551afaac8d539e4fb2198eeae63bbf7a22e9e1e88ef9240107"},
        {1, "70e71a8ae59219732068b23d42d58fc17208fb03ca421d644b849bbc6255905c",
         "02c679a788491c339e246feb0d42b10f491535a8826dc046011b3f88381e733499",
         "0308a64b927df94ab71b8a66b90d7bc1b0ca8df8e8b626398a705c4a41c3c0ae4a"},
        {2, "91863b443bc07ddc3d311dfd0d5284f294c747588fcaab673e4440ea16b378f6",
         "026377b8f25ff07c2139123d428a9f6953b8622b96037748b7b386583d9b2e172e",
         "0368488245f4449bd6daecbf6a1130d10bfc8e348276fb498e037416f1587837e3"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.index);
        EXPECT_EQ(keychain.GetSpendKey(v.index).ToHex(), v.spend_key);
        const StealthAddress address = keychain.GetStealthAddress(v.index);
        EXPECT_EQ(address.A().ToHex(), v.scan_pubkey);
        EXPECT_EQ(address.B().ToHex(), v.spend_pubkey);
    }
}

// Walks the keychain through unlocked, locked and unlocked again. The key is taken before Lock()
// so that there is something to compare with after Unlock().
TEST(MwKeychain, SpendSecretPresenceLockAndUnlock)
{
    const FakeKeyStore store;
    const SecretKey spend = SecretKey::Random();
    mw::Keychain keychain(store, SecretKey::Random(), spend);
    EXPECT_TRUE(keychain.HasSpendSecret());
    const SecretKey key = keychain.GetSpendKey(5);

    keychain.Lock();
    EXPECT_FALSE(keychain.HasSpendSecret());
    // While locked, the secret reads back as a null key without an exception, whereas deriving a
    // spend key throws. Callers of GetSpendSecret therefore have to test for null themselves.
    EXPECT_TRUE(keychain.GetSpendSecret().IsNull());
    EXPECT_THROW(keychain.GetSpendKey(5), CryptoException);

    keychain.Unlock(spend);
    EXPECT_TRUE(keychain.GetSpendKey(5) == key);
    // A keychain constructed with a default SecretKey as its spend secret counts as having none.
    EXPECT_FALSE(mw::Keychain(store, SecretKey::Random(), SecretKey()).HasSpendSecret());
}

// The keychain keeps the addresses it derived: asked again, an index gives
// the address of the spend secret the keychain holds now, never one kept
// from another secret. Expected addresses are made from the index's spend
// key with the point operations directly.
TEST(MwKeychain, KeptAddressesFollowTheSpendSecret)
{
    const FakeKeyStore store;
    const SecretKey scan = SecretKey::Random();
    const SecretKey first = SecretKey::Random();
    const SecretKey second = SecretKey::Random();
    mw::Keychain keychain(store, scan, first);
    // Rebuilds an address without GetStealthAddress: the index's spend key gives one public key,
    // and that point times the scan secret gives the other. The keychain is captured by reference,
    // so the lambda follows whichever spend secret is loaded when it runs, and it throws while the
    // keychain is locked.
    const auto derived = [&](uint32_t index) {
        const PublicKey spend = PublicKey::From(keychain.GetSpendKey(index));
        return StealthAddress(spend.Mul(scan), spend);
    };

    const StealthAddress five = keychain.GetStealthAddress(5);
    EXPECT_TRUE(five == derived(5));
    // The second request may be answered from the kept address and has to agree with the first.
    EXPECT_TRUE(keychain.GetStealthAddress(5) == five);
    // An index not asked for before.
    const StealthAddress six = keychain.GetStealthAddress(6);
    EXPECT_TRUE(six == derived(6));
    EXPECT_FALSE(six == five);

    // Locked: no address, kept or not.
    keychain.Lock();
    // Index 5 was derived before the lock, so a lookup of kept addresses that skipped the lock
    // check would return it here.
    EXPECT_THROW(keychain.GetStealthAddress(5), CryptoException);

    // Another spend secret: that secret's addresses.
    keychain.Unlock(second);
    const StealthAddress other_five = keychain.GetStealthAddress(5);
    EXPECT_TRUE(other_five == derived(5));
    EXPECT_FALSE(other_five == five);
    // The new keychain has no earlier addresses to draw on, so this compares against a derivation
    // with no history.
    EXPECT_TRUE(other_five == mw::Keychain(store, scan, second).GetStealthAddress(5));

    // The first secret again: its addresses again.
    keychain.Unlock(first);
    EXPECT_TRUE(keychain.GetStealthAddress(5) == five);
    EXPECT_TRUE(keychain.GetStealthAddress(6) == six);
}

// Follows one output through its life: built for index 2, recognised by rewinding, then spent with
// the recovered key. The second recipient is a stranger, whose output must be left alone. The
// amounts are 10,100 = 7,000 + 3,000 + 100.
TEST_F(MwWallet, OutputToAnIndexIsRecognisedAndItsKeySpendsIt)
{
    std::vector<mw::Coin> created;
    const auto tx = TxBuilder::BuildTx({}, {{7'000, keychain.GetStealthAddress(2)}, {3'000, StealthAddress::Random()}},
                                       {}, CAmount{10'100}, 100, created);
    const Output& mine = *std::find_if(tx->GetOutputs().begin(), tx->GetOutputs().end(),
                                       [&](const Output& o) { return o.GetOutputID() == created[0].output_id; });
    const Output& foreign = *std::find_if(tx->GetOutputs().begin(), tx->GetOutputs().end(),
                                          [&](const Output& o) { return o.GetOutputID() == created[1].output_id; });

    mw::Coin coin;
    ASSERT_TRUE(keychain.RewindOutput(mine, coin));
    EXPECT_EQ(coin.address_index, 2u);
    EXPECT_EQ(coin.amount, 7'000);
    EXPECT_EQ(coin.output_id, mine.GetOutputID());
    // The receiver arrives at the same raw blind that the builder recorded, without being given
    // it.
    EXPECT_EQ(*coin.blind, *created[0].blind);
    EXPECT_TRUE(coin.address == keychain.GetStealthAddress(2));
    EXPECT_TRUE(coin.shared_secret.has_value());
    // The sender key is known to the builder alone; rewinding cannot recover it, so the field
    // stays empty.
    EXPECT_FALSE(coin.sender_key.has_value());
    ASSERT_TRUE(coin.spend_key.has_value());
    EXPECT_EQ(PublicKey::From(*coin.spend_key), mine.Ko());

    mw::Coin untouched;
    EXPECT_FALSE(keychain.RewindOutput(foreign, untouched));
    // A refused rewind leaves the coin at its default state.
    EXPECT_EQ(untouched.address_index, mw::UNKNOWN_INDEX);

    // Its output key spends it: a send from the coin balances and verifies.
    std::vector<mw::Coin> spent_to;
    // The rewound coin is passed on as it is, which shows that its blind and spend key are enough
    // for an input: 7,000 = 6,500 + 500.
    const auto spend = TxBuilder::BuildTx({coin}, {{6'500, StealthAddress::Random()}}, {}, boost::none, 500, spent_to);
    ExpectValid(*spend);
    ASSERT_EQ(spend->GetInputs().size(), 1u);
    EXPECT_EQ(spend->GetInputs()[0].GetOutputID(), mine.GetOutputID());
    EXPECT_EQ(spend->GetInputs()[0].GetCommitment(), mine.GetCommitment());
    EXPECT_EQ(spend->GetInputs()[0].GetOutputPubKey(), mine.Ko());
}

// An output like `base` with another message (and so another id).
Output WithMessage(const Output& base, OutputMessage message)
{
    // The range proof and signature are copied, not made again for the new message. The result is
    // meant as input for RewindOutput, not for Validate().
    return Output(base.GetCommitment(), base.GetSenderPubKey(), base.GetReceiverPubKey(), std::move(message),
                  base.GetRangeProof(), base.GetSignature());
}

// Each case departs from a recognisable output in one respect. A refusal must return false,
// without throwing and without touching the caller's coin.
TEST_F(MwWallet, RewindRefusesWhatIsNotOurs)
{
    const Output output = Output::Create(nullptr, SecretKey::Random(), keychain.GetStealthAddress(2), 4'242);
    const OutputMessage& msg = output.GetOutputMessage();
    // A compressed point starts with 0x02 or 0x03, so 33 bytes of 0x05 cannot be one. The key
    // object can still be built from them; the trouble begins when it is used in point arithmetic.
    const PublicKey not_a_point(BigInt<33>(std::vector<uint8_t>(33, 0x05)));

    struct Case {
        const char* name;
        Output output;
    };
    // The changed nonce keeps its first byte and counts up from there, so the later bytes give it
    // away. The view tag is cast back to one byte, so 255 + 1 becomes 0. The last case is intact
    // and even addressed to the keychain's own index 3, but the store has no entry for that
    // address, and the store decides what is recognised.
    const std::vector<Case> cases = {
        {"no standard fields", WithMessage(output, OutputMessage(0, msg.key_exchange_pubkey, msg.view_tag,
                                                                 msg.masked_value, msg.masked_nonce))},
        {"masked value changed", WithMessage(output, OutputMessage(msg.features, msg.key_exchange_pubkey, msg.view_tag,
                                                                   msg.masked_value ^ 1, msg.masked_nonce))},
        {"masked nonce changed", WithMessage(output, OutputMessage(msg.features, msg.key_exchange_pubkey, msg.view_tag,
                                                                   msg.masked_value,
                                                                   BigInt<16>(Pattern(16, msg.masked_nonce[0]))))},
        {"view tag changed", WithMessage(output, OutputMessage(msg.features, msg.key_exchange_pubkey,
                                                               static_cast<uint8_t>(msg.view_tag + 1),
                                                               msg.masked_value, msg.masked_nonce))},
        // Neither key is checked by consensus: anyone can put such an output
        // on the chain, and rewinding must not fail on it.
        {"key exchange key not a point",
         WithMessage(output,
                     OutputMessage(msg.features, not_a_point, msg.view_tag, msg.masked_value, msg.masked_nonce))},
        {"receiver key not a point", Output(output.GetCommitment(), output.GetSenderPubKey(), not_a_point, msg,
                                            output.GetRangeProof(), output.GetSignature())},
        {"never handed out", Output::Create(nullptr, SecretKey::Random(), keychain.GetStealthAddress(3), 4'242)},
    };

    // The unchanged output is accepted first; without this, the refusals below could have some
    // cause common to all cases.
    mw::Coin recognised;
    ASSERT_TRUE(keychain.RewindOutput(output, recognised));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a filled coin and comparing its serialized form catches a rewind that
        // writes some fields before it gives up.
        mw::Coin coin = PegIn(1);
        const mw::Coin before = coin;
        EXPECT_FALSE(keychain.RewindOutput(c.output, coin));
        EXPECT_EQ(coin.Serialized(), before.Serialized());
    }
}

// Recognising an output and reading its amount work without the spend secret; only the spend key
// has to wait. The address is fetched and the secret saved before Lock(), since neither can be had
// from the keychain afterwards.
TEST_F(MwWallet, RewindWhileLockedKeepsTheKeyForLater)
{
    const Output output = Output::Create(nullptr, SecretKey::Random(), keychain.GetStealthAddress(1), 900);
    const SecretKey spend_secret = keychain.GetSpendSecret();

    keychain.Lock();
    mw::Coin coin;
    ASSERT_TRUE(keychain.RewindOutput(output, coin));
    EXPECT_EQ(coin.address_index, mw::PEGIN_INDEX);
    EXPECT_EQ(coin.amount, 900);
    EXPECT_TRUE(coin.blind.has_value());
    EXPECT_TRUE(coin.address.has_value());
    EXPECT_TRUE(coin.shared_secret.has_value());
    EXPECT_FALSE(coin.spend_key.has_value());
    // With no spend secret, CalculateOutputKey returns an empty result, unlike GetSpendKey, which
    // throws.
    EXPECT_FALSE(keychain.CalculateOutputKey(coin));

    keychain.Unlock(spend_secret);
    // The output itself is no longer needed: the shared secret, index and address stored in the
    // coin are enough to complete it after unlocking.
    const boost::optional<SecretKey> key = keychain.CalculateOutputKey(coin);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(PublicKey::From(*key), output.Ko());

    // A record that already carries a spend key keeps it.
    mw::Coin carried = coin;
    // The preset key, bytes 1 to 32, does not belong to this output. The keychain is unlocked and
    // could compute the right one, so finding the preset unchanged shows that a rewind does not
    // overwrite a key already there.
    carried.spend_key = SecretKey(Pattern(32, 1));
    ASSERT_TRUE(keychain.RewindOutput(output, carried));
    EXPECT_EQ(carried.spend_key->ToHex(), PatternInt<32>(1).ToHex());
}

// An address can also rest on an imported key instead of an index. It is built with the wallet's
// own scan secret, which is what lets the keychain derive the shared secret and notice the output.
TEST_F(MwWallet, CustomKeyOutputsUseTheStoredPrivateKey)
{
    const SecretKey custom = SecretKey::Random();
    store.AddCustom(custom);
    const PublicKey spend_pubkey = PublicKey::From(custom);
    const StealthAddress address(spend_pubkey.Mul(keychain.GetScanSecret()), spend_pubkey);
    const Output output = Output::Create(nullptr, SecretKey::Random(), address, 321);

    mw::Coin coin;
    ASSERT_TRUE(keychain.RewindOutput(output, coin));
    // CUSTOM_KEY is a marker and not a derivation index, so the private key must come from the
    // store, looked up through the coin's address.
    EXPECT_EQ(coin.address_index, mw::CUSTOM_KEY);
    EXPECT_TRUE(coin.address == address);
    ASSERT_TRUE(coin.spend_key.has_value());
    EXPECT_EQ(PublicKey::From(*coin.spend_key), output.Ko());

    // Without its address, or with a key the store does not hold, no key.
    mw::Coin without_key = coin;
    // The key is dropped so that a result below has to be calculated and cannot simply be the one
    // the coin carried.
    without_key.spend_key.reset();
    mw::Coin no_address = without_key;
    no_address.address.reset();
    mw::Coin unknown_key = without_key;
    unknown_key.address = StealthAddress::Random();
    EXPECT_FALSE(keychain.CalculateOutputKey(no_address));
    EXPECT_FALSE(keychain.CalculateOutputKey(unknown_key));
    EXPECT_TRUE(keychain.CalculateOutputKey(without_key) == coin.spend_key);
}

// Removes one ingredient at a time from a coin whose key can be calculated, which is confirmed
// first, so each empty result has a single cause.
TEST_F(MwWallet, OutputKeyNeedsASharedSecretAndAKnownIndex)
{
    const Output output = Output::Create(nullptr, SecretKey::Random(), keychain.GetStealthAddress(0), 55);
    mw::Coin coin;
    ASSERT_TRUE(keychain.RewindOutput(output, coin));
    coin.spend_key.reset();
    ASSERT_TRUE(keychain.CalculateOutputKey(coin).has_value());

    mw::Coin no_secret = coin;
    no_secret.shared_secret.reset();
    mw::Coin unknown = coin;
    unknown.address_index = mw::UNKNOWN_INDEX;
    EXPECT_FALSE(keychain.CalculateOutputKey(no_secret));
    EXPECT_FALSE(keychain.CalculateOutputKey(unknown));

    // An indexed coin needs no address: its index gives the base key.
    mw::Coin no_address = coin;
    no_address.address.reset();
    const boost::optional<SecretKey> key = keychain.CalculateOutputKey(no_address);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(PublicKey::From(*key), output.Ko());
}

// An index names a key only together with a spend secret. The derived key is accepted only if it
// belongs to the coin's address; otherwise a wallet with another seed would store a key that
// cannot spend the output.
TEST_F(MwWallet, OutputKeyOnlyFromTheSecretOfTheCoinsAddress)
{
    // A coin of index 2, found while the wallet was locked: no key yet.
    const Output output = Output::Create(nullptr, SecretKey::Random(), keychain.GetStealthAddress(2), 600);
    const SecretKey spend_secret = keychain.GetSpendSecret();
    keychain.Lock();
    mw::Coin coin;
    ASSERT_TRUE(keychain.RewindOutput(output, coin));
    ASSERT_FALSE(coin.spend_key.has_value());

    // The wallet got a new seed before it was unlocked: index 2 now leads
    // to another key. The key store still knows the old address, so the
    // output is still recognised, but no key is made for it, and no key
    // completes the stored coin.
    const mw::Keychain reseeded(store, keychain.GetScanSecret(), SecretKey::Random());
    mw::Coin found;
    // Recognition still succeeds because the scan secret is unchanged and the store holds the old
    // address; neither depends on the new spend secret.
    ASSERT_TRUE(reseeded.RewindOutput(output, found));
    EXPECT_EQ(found.address_index, 2u);
    EXPECT_EQ(found.amount, 600);
    EXPECT_FALSE(found.spend_key.has_value());
    EXPECT_FALSE(reseeded.CalculateOutputKey(coin));
    EXPECT_FALSE(mw::Keychain(store, SecretKey::Random(), SecretKey::Random()).CalculateOutputKey(coin));

    // Under the old seed the key comes, and it is the output's.
    keychain.Unlock(spend_secret);
    mw::Coin other_index = coin;
    // Index 3 does yield a key under the right seed, but not the key of the address in this coin,
    // so nothing is returned.
    other_index.address_index = 3;
    EXPECT_FALSE(keychain.CalculateOutputKey(other_index));
    const boost::optional<SecretKey> key = keychain.CalculateOutputKey(coin);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(PublicKey::From(*key), output.Ko());
}

// The view tag is one byte, so a foreign output passes it with a chance of about 1 in 256.
// Stopping there saves the store lookup for nearly all outputs of other people.
TEST_F(MwWallet, ForeignOutputsMostlyStopAtTheViewTag)
{
    // Only an output whose view tag matches by chance reaches the key store.
    store.lookups = 0;
    for (int i = 0; i < 8; ++i) {
        mw::Coin coin;
        EXPECT_FALSE(keychain.RewindOutput(
            Output::Create(nullptr, SecretKey::Random(), StealthAddress::Random(), 1), coin));
    }
    // Zero would fail now and then, since tags can match by chance. If a match costs one lookup,
    // three or more matches among eight outputs happen about once in 300,000 runs.
    EXPECT_LE(store.lookups, 2);
}

}  // namespace
