// The transaction assembler and the wallet's entry points that use it:
// recipient checks and every failure text, the fee share of recipients who
// pay the fee, change that absorbs a fee rise, the lock time that discourages
// fee sniping, change keys kept or returned, the partial-spend comparison of
// CWallet::CreateTransaction and CWallet::FundTransaction.
//
// One wallet on one short chain serves the transparent suite; a second, past
// the extension block's activation, the extension-block sends. Each test pays its
// own coins into the wallet as confirmed records and, where the result must
// not depend on the other tests' coins, spends exactly those through the
// coin control.
#include <wallet/txassembler.h>

#include <amount.h>
#include <key.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/Keychain.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <random.h>
#include <script/standard.h>
#include <test/log_capture.h>
#include <test/wallet/wallet_fixture.h>
#include <util/check.h>
#include <util/rbf.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/reserve.h>
#include <wallet/spend.h>
#include <wallet/wallet.h>
#include <zode/zode_wallet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using wallet_test::ForeignScript;
using wallet_test::WalletFixture;

constexpr CAmount COIN_VALUE = 100000000;

class TxAssemblerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_fixture = new WalletFixture();
        s_fixture->MineBlocks(10);
        s_fixture->SyncWithValidationQueue();
    }
    static void TearDownTestSuite()
    {
        delete s_fixture;
        s_fixture = nullptr;
    }

    void SetUp() override
    {
        // Settings some tests change, back to the wallet's defaults.
        CWallet& w = wallet();
        w.m_default_max_tx_fee = DEFAULT_TRANSACTION_MAXFEE;
        w.m_allow_fallback_fee = true;
        w.m_max_aps_fee = DEFAULT_MAX_AVOIDPARTIALSPEND_FEE;
        w.m_default_change_type.reset();
        w.m_default_address_type = DEFAULT_ADDRESS_TYPE;
        w.m_signal_rbf = DEFAULT_WALLET_RBF;
    }

    static CWallet& wallet() { return s_fixture->Wallet(); }
    static interfaces::Chain& chain() { return s_fixture->Chain(); }

    // A confirmed coin of `amount` paying a fresh wallet address.
    static COutPoint Fund(CAmount amount, OutputType type = OutputType::BECH32)
    {
        const CScript script = GetScriptForDestination(s_fixture->NewDestination(type));
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(GetRandHash(), 0));
        mtx.vout.emplace_back(amount, script);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        LOCK(wallet().cs_wallet);
        const int height = wallet().GetLastBlockHeight();
        const CWalletTx::Confirmation confirm(CWalletTx::CONFIRMED, height, wallet().GetLastBlockHash(), 1);
        if (wallet().AddToWallet(tx, std::nullopt, confirm) == nullptr) throw std::runtime_error("AddToWallet failed");
        return COutPoint(tx->GetHash(), 0);
    }

    // Spends exactly `coins`, at a fixed rate well above the wallet's minimum.
    static CCoinControl Only(const std::vector<COutPoint>& coins)
    {
        CCoinControl cc;
        for (const COutPoint& coin : coins) cc.Select(coin);
        cc.fAllowOtherInputs = false;
        cc.m_feerate = CFeeRate(20000);
        return cc;
    }

    static CRecipient Pay(CAmount amount, bool subtract_fee = false, CScript script = ForeignScript())
    {
        return CRecipient{script, amount, subtract_fee};
    }

    static AssembledTx Assemble(const std::vector<CRecipient>& recipients, const CCoinControl& cc, int change_pos = -1)
    {
        return TxAssembler(wallet()).CreateTransaction(recipients, cc, change_pos, true);
    }

    // The failure text of an assembly that must fail.
    static std::string FailureOf(const std::vector<CRecipient>& recipients, const CCoinControl& cc, int change_pos = -1)
    {
        bilingual_str error;
        const std::optional<AssembledTx> res = TxAssembler(wallet()).AssembleTx(recipients, cc, change_pos, true, error);
        if (res) return "(succeeded)";
        return error.original;
    }

    static CAmount OutputSum(const CTransaction& tx)
    {
        CAmount sum = 0;
        for (const CTxOut& out : tx.vout) sum += out.nValue;
        return sum;
    }

    static WalletFixture* s_fixture;
};

WalletFixture* TxAssemblerTest::s_fixture = nullptr;

// --- recipient checks and failure texts ------------------------------------

TEST_F(TxAssemblerTest, EachFailureHasItsText)
{
    const COutPoint coin = Fund(COIN_VALUE);
    const CScript to = ForeignScript();
    const StealthAddress stealth = StealthAddress::Random();

    CCoinControl stealth_change = Only({coin});
    stealth_change.destChange = stealth;
    CCoinControl low_rate = Only({coin});
    low_rate.m_feerate = CFeeRate(1);
    CCoinControl no_fallback;  // no rate of its own: the regtest estimator has no data
    // Forty outputs at MAX_MONEY per kvB: a fee beyond 64 bits, held at the
    // limit, whether the coin is given or searched for.
    const std::vector<CRecipient> forty(40, Pay(1000000));
    CCoinControl absurd_rate = Only({coin});
    absurd_rate.m_feerate = CFeeRate(MAX_MONEY);
    CCoinControl absurd_rate_searched;
    absurd_rate_searched.m_feerate = CFeeRate(MAX_MONEY);

    struct Case {
        const char* name;
        std::vector<CRecipient> recipients;
        CCoinControl cc;
        int change_pos;
        std::string text;
    };
    const std::vector<Case> cases{
        {"no recipients", {}, Only({coin}), -1, "Transaction must have at least one recipient"},
        {"stealth among two", {Pay(1000), CRecipient{stealth, 1000, false}}, Only({coin}), -1,
         "Only one ZODE recipient supported at this time: a stealth address must be the only recipient of its transaction"},
        {"negative amount", {Pay(1000), Pay(-1)}, Only({coin}), -1, "Transaction amounts must not be negative"},
        // Amounts each in range may sum past the money supply and past 64
        // bits: more than any wallet holds, not a negative amount.
        {"sum overflows",
         {Pay(std::numeric_limits<CAmount>::max()), Pay(std::numeric_limits<CAmount>::max())},
         Only({coin}),
         -1,
         "Insufficient funds"},
        {"two recipients of the whole supply", {Pay(MAX_MONEY), Pay(MAX_MONEY)}, Only({coin}), -1,
         "Insufficient funds"},
        {"fee beyond 64 bits, given coin", forty, absurd_rate, -1, "Insufficient funds"},
        {"fee beyond 64 bits, coins searched", forty, absurd_rate_searched, -1, "Insufficient funds"},
        {"stealth change", {Pay(1000000)}, stealth_change, -1, "Custom ZODE change addresses not yet supported"},
        {"more than the coins", {Pay(2 * COIN_VALUE)}, Only({coin}), -1, "Insufficient funds"},
        {"far more than any wallet", {Pay(MAX_MONEY)}, Only({coin}), -1, "Insufficient funds"},
        {"dust", {Pay(100)}, Only({coin}), -1, "Transaction amount too small"},
        {"change position", {Pay(1000000)}, Only({coin}), 2, "Change index out of range"},
        {"rate below the minimum", {Pay(1000000)}, low_rate, -1,
         "Fee rate (0.001 mot/vB) is lower than the minimum fee rate setting (10.000 mot/vB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FailureOf(c.recipients, c.cc, c.change_pos), c.text);
    }

    wallet().m_allow_fallback_fee = false;
    EXPECT_EQ(FailureOf({Pay(1000000)}, no_fallback),
              "Fee estimation failed. Fallbackfee is disabled. Wait a few blocks or enable -fallbackfee.");
    wallet().m_allow_fallback_fee = true;

    wallet().m_default_max_tx_fee = 1;
    EXPECT_EQ(FailureOf({Pay(1000000)}, Only({coin})),
              "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
}

TEST_F(TxAssemblerTest, PayerLeftWithDust)
{
    // A high rate, so that the fee is well above the dust threshold.
    auto only = [](const COutPoint& coin) {
        CCoinControl cc = Only({coin});
        cc.m_feerate = CFeeRate(200000);
        return cc;
    };
    const CScript to = ForeignScript();
    const CAmount dust = GetDustThreshold(CTxOut(0, to), chain().relayDustFee());
    // The fee of one input and one output, paid by the recipient.
    const AssembledTx probe = Assemble({Pay(COIN_VALUE, true, to)}, only(Fund(COIN_VALUE)));
    ASSERT_EQ(probe.change_position, -1);
    const CAmount fee = probe.fee;
    ASSERT_GT(fee, 2 * dust);

    // Not dust before the fee; after it just under the threshold, or below 0.
    EXPECT_EQ(FailureOf({Pay(fee + dust - 1, true, to)}, only(Fund(fee + dust - 1))),
              "The transaction amount is too small to send after the fee has been deducted");
    EXPECT_EQ(FailureOf({Pay(fee - 1, true, to)}, only(Fund(fee - 1))),
              "The transaction amount is too small to pay the fee");
    // The same amount paid by the sender is merely more than the coin.
    EXPECT_EQ(FailureOf({Pay(fee - 1, false, to)}, only(Fund(fee - 1))), "Insufficient funds");
}

TEST_F(TxAssemblerTest, FailureIsLoggedWithTheWalletName)
{
    LogCapture log;
    bilingual_str error;
    EXPECT_FALSE(TxAssembler(wallet()).AssembleTx({}, CCoinControl(), -1, true, error));
    EXPECT_EQ(error.original, "Transaction must have at least one recipient");
    EXPECT_TRUE(log.Contains("[fixture] Transaction must have at least one recipient\n"));
}

TEST_F(TxAssemblerTest, TooLargeTransaction)
{
    // 3300 outputs of 31 bytes weigh more than 400000 units.
    const COutPoint coin = Fund(10 * COIN_VALUE);
    const CRecipient recipient = Pay(10000);
    const std::vector<CRecipient> recipients(3300, recipient);
    EXPECT_EQ(FailureOf(recipients, Only({coin})), "Transaction too large");
}

TEST(TxAssemblerRecipients, AcceptedLists)
{
    // A stealth address alone is fine, and so is an amount of 0 (refused
    // later only if its output is dust).
    EXPECT_NO_THROW(TxAssembler::VerifyRecipients({CRecipient{StealthAddress::Random(), 5, false}}));
    EXPECT_NO_THROW(TxAssembler::VerifyRecipients({CRecipient{CScript() << OP_TRUE, 0, false}}));
}

// --- fees --------------------------------------------------------------------

TEST_F(TxAssemblerTest, FeeCountsBytesAndExtensionBlockWeight)
{
    // 250 bytes at 1000 mottlins per 1000 bytes, plus 100 mottlins per unit
    // of extension-block weight.
    CCoinControl cc;
    cc.m_feerate = CFeeRate(1000);
    cc.fOverrideFeeRate = true;
    EXPECT_EQ(GetMinimumFee(wallet(), 250, 1000, cc, nullptr), 100250);
    EXPECT_EQ(CFeeRate(1000).GetTotalFee(250, 1000), 100250);
}

TEST_F(TxAssemblerTest, RecipientsShareTheFeeFirstPayerTakesRemainder)
{
    InProcessTx new_tx;
    new_tx.recipients = {Pay(100000, true), Pay(100000, false), Pay(100000, true), Pay(100000, true)};
    new_tx.subtract_fee_from_amount = 3;
    new_tx.total_fee = 10;
    {
        LOCK(wallet().cs_wallet);
        TxAssembler(wallet()).AddRecipientOutputs(new_tx);
    }
    ASSERT_EQ(new_tx.tx.vout.size(), 4u);
    EXPECT_EQ(new_tx.tx.vout[0].nValue, 100000 - 4);
    EXPECT_EQ(new_tx.tx.vout[1].nValue, 100000);
    EXPECT_EQ(new_tx.tx.vout[2].nValue, 100000 - 3);
    EXPECT_EQ(new_tx.tx.vout[3].nValue, 100000 - 3);
}

TEST_F(TxAssemblerTest, SubtractedFeeLeavesNoChangeAndBalances)
{
    const CAmount value = COIN_VALUE;
    const COutPoint coin = Fund(value);
    const AssembledTx res = Assemble({Pay(value, true)}, Only({coin}));
    ASSERT_EQ(res.tx->vout.size(), 1u);
    EXPECT_EQ(res.change_position, -1);
    EXPECT_GT(res.fee, 0);
    EXPECT_EQ(res.tx->vout[0].nValue, value - res.fee);
}

TEST_F(TxAssemblerTest, ChangeAbsorbsAFeeRiseOnlyWhileItKeepsTheMinimum)
{
    const CAmount value = 10 * COIN_VALUE;
    const CScript to = ForeignScript();

    // The fee of this shape of transaction (one input, a payment and
    // change), whatever the change.
    const AssembledTx probe = Assemble({Pay(COIN_VALUE, false, to)}, Only({Fund(value)}));
    ASSERT_NE(probe.change_position, -1);
    const CAmount fee = probe.fee;
    EXPECT_EQ(probe.tx->vout[probe.change_position].nValue, value - COIN_VALUE - fee);

    struct Case {
        CAmount change_before_fee;
        CAmount change;
    };
    for (const Case& c : {Case{MIN_FINAL_CHANGE + fee, MIN_FINAL_CHANGE}, Case{MIN_FINAL_CHANGE - 1 + fee, MIN_FINAL_CHANGE - 1}}) {
        SCOPED_TRACE(c.change_before_fee);
        const AssembledTx res = Assemble({Pay(value - c.change_before_fee, false, to)}, Only({Fund(value)}));
        ASSERT_NE(res.change_position, -1);
        EXPECT_EQ(res.fee, fee);
        EXPECT_EQ(res.tx->vout[res.change_position].nValue, c.change);
        EXPECT_EQ(OutputSum(*res.tx) + res.fee, value);
    }
}

TEST_F(TxAssemblerTest, ChangeBelowDustBecomesFee)
{
    const CAmount value = COIN_VALUE;
    const AssembledTx probe = Assemble({Pay(COIN_VALUE / 2)}, Only({Fund(value)}));
    const CAmount fee = probe.fee;
    // 100 mottlins of change are dust at the discard rate.
    const AssembledTx res = Assemble({Pay(value - fee - 100)}, Only({Fund(value)}));
    EXPECT_EQ(res.change_position, -1);
    EXPECT_EQ(res.tx->vout.size(), 1u);
    EXPECT_GE(res.fee, fee + 100 - CFeeRate(20000).GetFee(50));
    EXPECT_EQ(OutputSum(*res.tx) + res.fee, value);
}

TEST_F(TxAssemblerTest, RequestedChangePosition)
{
    const CScript a = ForeignScript(), b = ForeignScript();
    for (int pos : {0, 1, 2}) {
        SCOPED_TRACE(pos);
        const AssembledTx res = Assemble({Pay(1000000, false, a), Pay(1000000, false, b)}, Only({Fund(COIN_VALUE)}), pos);
        ASSERT_EQ(res.tx->vout.size(), 3u);
        EXPECT_EQ(res.change_position, pos);
        std::vector<CScript> order;
        for (const CTxOut& out : res.tx->vout) order.push_back(out.scriptPubKey);
        order.erase(order.begin() + pos);
        EXPECT_EQ(order, (std::vector<CScript>{a, b}));
    }
}

// --- inputs, lock time, change keys ------------------------------------------

TEST_F(TxAssemblerTest, InputsShareOneSequence)
{
    const std::vector<COutPoint> coins{Fund(COIN_VALUE / 4), Fund(COIN_VALUE / 4), Fund(COIN_VALUE / 4)};
    struct Case {
        std::optional<bool> rbf;
        bool wallet_rbf;
        uint32_t sequence;
    };
    for (const Case& c : {Case{std::nullopt, false, CTxIn::SEQUENCE_FINAL - 1}, Case{std::nullopt, true, MAX_BIP125_RBF_SEQUENCE},
                          Case{true, false, MAX_BIP125_RBF_SEQUENCE}, Case{false, true, CTxIn::SEQUENCE_FINAL - 1}}) {
        wallet().m_signal_rbf = c.wallet_rbf;
        CCoinControl cc = Only(coins);
        cc.m_signal_bip125_rbf = c.rbf;
        const AssembledTx res = Assemble({Pay(COIN_VALUE / 2)}, cc);
        ASSERT_EQ(res.tx->vin.size(), 3u);
        for (const CTxIn& in : res.tx->vin) {
            EXPECT_EQ(in.nSequence, c.sequence);
            EXPECT_FALSE(in.scriptWitness.IsNull());  // signed
        }
    }
}

TEST_F(TxAssemblerTest, LockTimeFollowsARecentTip)
{
    int height;
    std::vector<uint32_t> locktimes;
    {
        LOCK(wallet().cs_wallet);
        height = wallet().GetLastBlockHeight();
        const TxAssembler assembler(wallet());
        for (int i = 0; i < 300; ++i) locktimes.push_back(assembler.GetLocktimeForNewTransaction());
    }
    // Mostly the height; about one in ten up to 99 lower, never below 0 (the
    // chain is shorter than that).
    ASSERT_LT(height, 99);
    const auto at_height = std::count(locktimes.begin(), locktimes.end(), uint32_t(height));
    EXPECT_GT(at_height, 200);
    EXPECT_LT(at_height, 300);
    for (uint32_t lt : locktimes) EXPECT_LE(lt, uint32_t(height));

    // A tip older than eight hours gets no lock time.
    const int64_t now = GetTime();
    int64_t tip_time;
    {
        LOCK(wallet().cs_wallet);
        ASSERT_TRUE(chain().findBlock(wallet().GetLastBlockHash(), interfaces::FoundBlock().time(tip_time)));
    }
    struct Case {
        int64_t age;
        bool current;
    };
    for (const Case& c : {Case{MAX_ANTI_FEE_SNIPING_TIP_AGE, true}, Case{MAX_ANTI_FEE_SNIPING_TIP_AGE + 1, false}}) {
        SetMockTime(tip_time + c.age);
        LOCK(wallet().cs_wallet);
        EXPECT_EQ(TxAssembler::IsCurrentForAntiFeeSniping(chain(), wallet().GetLastBlockHash()), c.current);
        if (!c.current) {
            EXPECT_EQ(TxAssembler(wallet()).GetLocktimeForNewTransaction(), 0u);
        }
    }
    SetMockTime(now);

    // An unknown block is an internal fault, not a silent answer.
    EXPECT_THROW(TxAssembler::IsCurrentForAntiFeeSniping(chain(), GetRandHash()), NonFatalCheckError);
}

TEST_F(TxAssemblerTest, ChangeKeyKeptOnlyOnSuccess)
{
    // The key the next reservation would hand out.
    auto next_change_script = [] {
        LOCK(wallet().cs_wallet);
        ReserveDestination reserve(&wallet(), OutputType::BECH32);
        CTxDestination dest;
        EXPECT_TRUE(reserve.GetReservedDestination(dest, true));
        return GetScriptForDestination(dest);  // returned to the pool here
    };
    const CScript first = next_change_script();

    wallet().m_default_max_tx_fee = 1;  // refused after the key was reserved
    EXPECT_EQ(FailureOf({Pay(1000000)}, Only({Fund(COIN_VALUE)})),
              "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    EXPECT_EQ(next_change_script(), first);

    wallet().m_default_max_tx_fee = DEFAULT_TRANSACTION_MAXFEE;
    const AssembledTx res = Assemble({Pay(1000000)}, Only({Fund(COIN_VALUE)}));
    ASSERT_NE(res.change_position, -1);
    EXPECT_EQ(res.tx->vout[res.change_position].scriptPubKey, first);
    EXPECT_NE(next_change_script(), first);
}

TEST_F(TxAssemblerTest, ChangeTypeIsNeverAStealthAddress)
{
    InProcessTx new_tx;
    new_tx.recipients = {Pay(1000)};  // a witness program
    const TxAssembler assembler(wallet());
    LOCK(wallet().cs_wallet);

    struct Case {
        std::optional<OutputType> coin_control, wallet_change;
        OutputType address;
        OutputType expected;
    };
    const std::vector<Case> cases{
        {OutputType::LEGACY, OutputType::BECH32, OutputType::BECH32, OutputType::LEGACY},
        {std::nullopt, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::P2SH_SEGWIT},
        {std::nullopt, std::nullopt, OutputType::LEGACY, OutputType::LEGACY},
        {std::nullopt, std::nullopt, OutputType::P2SH_SEGWIT, OutputType::BECH32},
        // "-changetype=zode", or a stealth coin-control type, falls through.
        {OutputType::ZODE, std::nullopt, OutputType::P2SH_SEGWIT, OutputType::BECH32},
        {std::nullopt, OutputType::ZODE, OutputType::LEGACY, OutputType::LEGACY},
    };
    for (const Case& c : cases) {
        new_tx.coin_control.m_change_type = c.coin_control;
        wallet().m_default_change_type = c.wallet_change;
        wallet().m_default_address_type = c.address;
        EXPECT_EQ(assembler.GetChangeType(new_tx), c.expected);
    }
    // "-addresstype=zode" with no witness recipient.
    new_tx.recipients = {Pay(1000, false, CScript() << OP_TRUE)};
    new_tx.coin_control.m_change_type.reset();
    wallet().m_default_change_type = OutputType::ZODE;
    wallet().m_default_address_type = OutputType::ZODE;
    EXPECT_EQ(assembler.GetChangeType(new_tx), DEFAULT_ADDRESS_TYPE);
}

TEST_F(TxAssemblerTest, SendsWithZodeChangeTypeSetting)
{
    // Used to end every send in an internal-bug error.
    wallet().m_default_change_type = OutputType::ZODE;
    const AssembledTx res = Assemble({Pay(1000000)}, Only({Fund(COIN_VALUE)}));
    ASSERT_NE(res.change_position, -1);
    int version;
    std::vector<unsigned char> program;
    EXPECT_TRUE(res.tx->vout[res.change_position].scriptPubKey.IsWitnessProgram(version, program));
}

// --- CWallet::CreateTransaction and FundTransaction ----------------------

TEST_F(TxAssemblerTest, PartialSpendComparison)
{
    // Two coins on one address, spendable apart or together.
    const CTxDestination dest = s_fixture->NewDestination(OutputType::BECH32);
    const CScript script = GetScriptForDestination(dest);
    auto add = [&](CAmount amount) {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(GetRandHash(), 0));
        mtx.vout.emplace_back(amount, script);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        LOCK(wallet().cs_wallet);
        wallet().AddToWallet(tx, std::nullopt,
                             CWalletTx::Confirmation(CWalletTx::CONFIRMED, wallet().GetLastBlockHeight(),
                                                     wallet().GetLastBlockHash(), 1));
        return COutPoint(tx->GetHash(), 0);
    };
    const std::vector<COutPoint> coins{add(COIN_VALUE), add(COIN_VALUE)};

    struct Case {
        const char* name;
        CAmount max_aps_fee;
        bool avoid_already;
        bool logged;
    };
    for (const Case& c : {Case{"default", 0, false, true}, Case{"switched off", -1, false, false},
                          Case{"asked for already", 0, true, false}}) {
        SCOPED_TRACE(c.name);
        wallet().m_max_aps_fee = c.max_aps_fee;
        CCoinControl cc;
        for (const COutPoint& coin : coins) cc.Select(coin);
        cc.fAllowOtherInputs = false;
        cc.m_feerate = CFeeRate(20000);
        cc.m_avoid_partial_spends = c.avoid_already;

        LogCapture log;
        CTransactionRef tx;
        CAmount fee;
        int change_pos = -1;
        bilingual_str error;
        FeeCalculation fee_calc;
        ASSERT_TRUE(wallet().CreateTransaction({Pay(COIN_VALUE / 2)}, tx, fee, change_pos, error, cc, fee_calc));
        EXPECT_GT(fee, 0);
        const auto lines = log.Lines();
        const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line == strprintf("[fixture] Fee non-grouped = %lld, grouped = %lld, using grouped\n", fee, fee);
        });
        EXPECT_EQ(logged, c.logged);
        const auto fee_lines = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("[fixture] Fee Calculation: Fee:", 0) == 0;
        });
        // Only the plan kept is completed (inputs, signatures, checks).
        EXPECT_EQ(fee_lines, 1);
    }
}

// Two coins of one address: the plan that avoids partial spends groups them
// and, allowed any extra fee, is the one kept, spending both. (The plan
// without grouping spends one; its groups of one coin must not stand in
// for the grouped plan's.)
TEST_F(TxAssemblerTest, AvoidingPartialSpendsSpendsTheCoinsOfOneAddressTogether)
{
    // Only this test's coins can pay.
    std::vector<OutputIndex> locked;
    {
        LOCK(wallet().cs_wallet);
        std::vector<COutputCoin> coins;
        wallet().AvailableCoins(coins, /*fOnlySafe=*/false);
        for (const COutputCoin& coin : coins) {
            locked.push_back(coin.GetIndex());
            wallet().LockCoin(coin.GetIndex());
        }
    }
    const CScript shared = GetScriptForDestination(s_fixture->NewDestination(OutputType::BECH32));
    std::set<COutPoint> coins;
    for (int i = 0; i < 2; ++i) {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(GetRandHash(), 0));
        mtx.vout.emplace_back(COIN_VALUE, shared);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        LOCK(wallet().cs_wallet);
        ASSERT_NE(wallet().AddToWallet(tx, std::nullopt,
                                       CWalletTx::Confirmation(CWalletTx::CONFIRMED, wallet().GetLastBlockHeight(),
                                                               wallet().GetLastBlockHash(), 1)),
                  nullptr);
        coins.insert(COutPoint(tx->GetHash(), 0));
    }
    wallet().m_max_aps_fee = COIN_VALUE;
    CCoinControl cc;
    cc.m_feerate = CFeeRate(20000);
    for (int round = 0; round < 4; ++round) {
        CTransactionRef tx;
        CAmount fee;
        int change_pos = -1;
        bilingual_str error;
        FeeCalculation fee_calc;
        ASSERT_TRUE(wallet().CreateTransaction({Pay(COIN_VALUE / 2)}, tx, fee, change_pos, error, cc, fee_calc))
            << error.original;
        std::set<COutPoint> spent;
        for (const CTxIn& in : tx->vin) spent.insert(in.prevout);
        EXPECT_EQ(spent, coins);
    }
    // The two coins stay out of the way of later tests, as they found the
    // wallet's other coins.
    LOCK(wallet().cs_wallet);
    for (const COutPoint& coin : coins) wallet().LockCoin(coin);
    for (const OutputIndex& coin : locked) wallet().UnlockCoin(coin);
}

TEST_F(TxAssemblerTest, CreateTransactionReportsFailure)
{
    CTransactionRef tx;
    CAmount fee = -1;
    int change_pos = 7;
    bilingual_str error;
    FeeCalculation fee_calc;
    EXPECT_FALSE(wallet().CreateTransaction({Pay(2 * COIN_VALUE)}, tx, fee, change_pos, error, Only({Fund(COIN_VALUE)}),
                                            fee_calc));
    EXPECT_EQ(error.original, "Insufficient funds");
    EXPECT_EQ(tx, nullptr);
}

TEST_F(TxAssemblerTest, FundTransactionKeepsTheDraft)
{
    const COutPoint own = Fund(COIN_VALUE / 10);
    const COutPoint more = Fund(COIN_VALUE);
    const CScript a = ForeignScript(), b = ForeignScript();

    CMutableTransaction draft;
    draft.vin.emplace_back(own, CScript(), 7);
    draft.vout.emplace_back(COIN_VALUE / 2, a);
    draft.vout.emplace_back(COIN_VALUE / 4, b);
    const CMutableTransaction original = draft;

    CCoinControl cc;
    cc.Select(more);  // restricts automatic selection to this coin
    cc.m_feerate = CFeeRate(20000);
    CAmount fee;
    int change_pos = 1;
    bilingual_str error;
    ASSERT_TRUE(wallet().FundTransaction(draft, fee, change_pos, error, true, {1}, cc)) << error.original;

    ASSERT_EQ(draft.vout.size(), 3u);
    EXPECT_EQ(change_pos, 1);
    EXPECT_EQ(draft.vout[0], original.vout[0]);
    EXPECT_EQ(draft.vout[2].scriptPubKey, b);
    EXPECT_EQ(draft.vout[2].nValue, COIN_VALUE / 4 - fee);  // paid the fee
    // The caller's input first, unchanged; the added one after it, unsigned.
    ASSERT_EQ(draft.vin.size(), 2u);
    EXPECT_EQ(draft.vin[0], original.vin[0]);
    EXPECT_EQ(draft.vin[1].prevout, more);
    EXPECT_TRUE(draft.vin[1].scriptWitness.IsNull());
    EXPECT_EQ(COIN_VALUE / 10 + COIN_VALUE, OutputSum(CTransaction(draft)) + fee);

    LOCK(wallet().cs_wallet);
    EXPECT_TRUE(wallet().IsLockedCoin(own));
    EXPECT_TRUE(wallet().IsLockedCoin(more));
    wallet().UnlockCoin(own);
    wallet().UnlockCoin(more);
}

TEST_F(TxAssemblerTest, FundTransactionFailureLeavesTheDraft)
{
    CMutableTransaction draft;
    // More than the whole wallet holds.
    draft.vout.emplace_back(MAX_MONEY / 2, ForeignScript());
    const CMutableTransaction original = draft;
    CCoinControl cc;
    cc.Select(Fund(COIN_VALUE));
    cc.m_feerate = CFeeRate(20000);
    CAmount fee;
    int change_pos = -1;
    bilingual_str error;
    EXPECT_FALSE(wallet().FundTransaction(draft, fee, change_pos, error, true, {}, cc));
    EXPECT_EQ(error.original, "Insufficient funds");
    EXPECT_EQ(CTransaction(draft).GetHash(), CTransaction(original).GetHash());
}

}  // namespace

// --- the extension block, through CWallet::CreateTransaction ----------------

// One wallet past the extension block's activation: a peg-in of its mined
// coin into the first extension block, a send inside it and a peg-out, each
// built by CreateTransaction, accepted by the node's pool and mined.
class TxAssemblerZodeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_fixture = new WalletFixture();
        s_fixture->MineToWallet(1);
        s_fixture->Node().MineUntilActivation();
        s_fixture->SyncWithValidationQueue();
    }
    static void TearDownTestSuite()
    {
        delete s_fixture;
        s_fixture = nullptr;
    }

    static CWallet& wallet() { return s_fixture->Wallet(); }

    // Throws std::runtime_error with the failure text.
    static AssembledTx Create(const std::vector<CRecipient>& recipients, CAmount rate)
    {
        CCoinControl cc;
        cc.m_feerate = CFeeRate(rate);
        CTransactionRef tx;
        CAmount fee;
        int change_pos = -1;
        bilingual_str error;
        FeeCalculation fee_calc;
        if (!wallet().CreateTransaction(recipients, tx, fee, change_pos, error, cc, fee_calc)) {
            throw std::runtime_error(error.original);
        }
        return AssembledTx{tx, fee, fee_calc, change_pos};
    }
    static AssembledTx Create(const CRecipient& recipient, CAmount rate)
    {
        return Create(std::vector<CRecipient>{recipient}, rate);
    }

    // Has the pool accept the transaction and mines it.
    static std::shared_ptr<const CBlock> Send(const CTransactionRef& tx)
    {
        std::string error;
        EXPECT_TRUE(s_fixture->Chain().broadcastTransaction(tx, COIN, false, error)) << error;
        std::shared_ptr<const CBlock> block = s_fixture->Node().Mine({tx});
        s_fixture->SyncWithValidationQueue();
        return block;
    }

    // A confirmed extension-block coin of the wallet's own address, found in
    // a block.
    static void AddZodeCoin(CAmount amount)
    {
        LOCK(wallet().cs_wallet);
        ZODE::Wallet& zode = *wallet().GetMWWallet();
        BlindingFactor blind;
        const Output output = Output::Create(&blind, SecretKey::Random(), zode.GetKeychain()->GetStealthAddress(2),
                                             static_cast<uint64_t>(amount));
        mw::Coin coin;
        ASSERT_TRUE(zode.RewindOutput(output, coin));
        const CWalletTx::Confirmation confirm(CWalletTx::CONFIRMED, wallet().GetLastBlockHeight(),
                                              wallet().GetLastBlockHash(), 1);
        ASSERT_NE(wallet().AddToWallet(MakeTransactionRef(), ZODE::WalletTxInfo(coin), confirm), nullptr);
    }

    static CAmount ZodeBalance()
    {
        LOCK(wallet().cs_wallet);
        std::vector<COutputCoin> coins;
        wallet().AvailableCoins(coins);
        CAmount sum = 0;
        for (const COutputCoin& coin : coins) {
            if (coin.IsZODE()) sum += coin.GetValue();
        }
        return sum;
    }

    static WalletFixture* s_fixture;
};

WalletFixture* TxAssemblerZodeTest::s_fixture = nullptr;

TEST_F(TxAssemblerZodeTest, PegInSendAndPegOut)
{
    const mw::Keychain& keychain = *wallet().GetMWWallet()->GetKeychain();

    // With a transparent change destination the change stays transparent,
    // wherever it lands beside the peg-in output: one output and a kernel
    // inside (weight 21). The peg-in output is bound to the kernel where
    // the change moved it.
    for (int requested : {0, 1}) {
        SCOPED_TRACE(requested);
        CCoinControl cc;
        cc.m_feerate = CFeeRate(10000);
        cc.destChange = s_fixture->NewDestination();
        CTransactionRef tx;
        CAmount fee;
        int change_pos = requested;
        bilingual_str error;
        FeeCalculation fee_calc;
        ASSERT_TRUE(wallet().CreateTransaction({CRecipient{keychain.GetStealthAddress(2), COIN_VALUE, false}}, tx, fee,
                                               change_pos, error, cc, fee_calc))
            << error.original;
        ASSERT_EQ(tx->vout.size(), 2u);
        ASSERT_EQ(change_pos, requested);
        EXPECT_EQ(tx->vout[change_pos].scriptPubKey, GetScriptForDestination(cc.destChange));
        const CTxOut& pegin_out = tx->vout[1 - change_pos];
        const std::vector<PegInCoin> pegins = tx->zode_tx.GetPegIns();
        ASSERT_EQ(pegins.size(), 1u);
        EXPECT_EQ(pegin_out.scriptPubKey, GetScriptForPegin(pegins[0].GetKernelID()));
        EXPECT_EQ(pegin_out.nValue, COIN_VALUE + 2100);
        EXPECT_EQ(tx->zode_tx.GetFee(), 2100);
    }

    // A peg-in to the wallet's own address from its one transparent coin:
    // two outputs and a kernel inside, weight 39, so the kernel pays 3900
    // mottlins at any rate; the transparent part pays for its bytes.
    for (CAmount rate : {10000, 50000}) {
        SCOPED_TRACE(rate);
        const AssembledTx pegin = Create(CRecipient{keychain.GetStealthAddress(2), COIN_VALUE, false}, rate);
        ASSERT_TRUE(pegin.tx->HasZODETx());
        EXPECT_EQ(pegin.tx->zode_tx.GetFee(), 3900);
        EXPECT_EQ(pegin.change_position, -1);
        EXPECT_GT(pegin.fee, 3900);
        const std::vector<PegInCoin> pegins = pegin.tx->zode_tx.GetPegIns();
        ASSERT_EQ(pegins.size(), 1u);
        std::vector<CTxOut> pegin_outputs;
        for (const CTxOut& out : pegin.tx->vout) {
            if (IsPegInOutput(CTxOutput(COutPoint(), out))) pegin_outputs.push_back(out);
        }
        ASSERT_EQ(pegin_outputs.size(), 1u);
        EXPECT_EQ(pegin_outputs[0].scriptPubKey, GetScriptForPegin(pegins[0].GetKernelID()));
        EXPECT_EQ(pegin_outputs[0].nValue, pegins[0].GetAmount());
        if (rate == 50000) Send(pegin.tx);
    }
    EXPECT_GT(ZodeBalance(), COIN_VALUE);

    // Inside the extension block: nothing transparent, the whole fee on the
    // kernel.
    const AssembledTx send = Create(CRecipient{StealthAddress::Random(), COIN_VALUE / 2, false}, 20000);
    EXPECT_TRUE(send.tx->vin.empty());
    EXPECT_TRUE(send.tx->vout.empty());
    EXPECT_EQ(send.fee, 3900);
    EXPECT_EQ(send.tx->zode_tx.GetFee(), 3900);
    Send(send.tx);

    // A peg-out to a 22-byte script: 31 bytes and weight 22, all on the
    // kernel.
    const CScript to = ForeignScript();
    ASSERT_EQ(to.size(), 22u);
    const AssembledTx pegout = Create(CRecipient{to, COIN_VALUE / 4, false}, 10000);
    EXPECT_TRUE(pegout.tx->vin.empty());
    EXPECT_TRUE(pegout.tx->vout.empty());
    EXPECT_EQ(pegout.fee, 310 + 2200);
    EXPECT_EQ(pegout.tx->zode_tx.GetFee(), 310 + 2200);
    const std::shared_ptr<const CBlock> block = Send(pegout.tx);
    bool paid = false;
    for (const CTxOut& out : block->vtx.back()->vout) paid |= out.scriptPubKey == to && out.nValue == COIN_VALUE / 4;
    EXPECT_TRUE(paid) << "the integrating transaction pays the peg-out";
}

// The partial-spend comparison of an extension-block send weighs the fees of
// two plans and builds the extension-block part of the one it keeps only:
// its range proofs and signatures are the costly part, and a discarded build
// would leave the records of outputs that no transaction carries.
TEST_F(TxAssemblerZodeTest, PartialSpendComparisonBuildsTheExtensionPartOnce)
{
    ASSERT_NO_FATAL_FAILURE(AddZodeCoin(COIN_VALUE));
    ASSERT_EQ(wallet().m_max_aps_fee, DEFAULT_MAX_AVOIDPARTIALSPEND_FEE);
    const size_t coin_records = wallet_test::CountRecords(wallet().GetDatabase(), "zode_coin");

    LogCapture log;
    const AssembledTx send = Create(CRecipient{StealthAddress::Random(), COIN_VALUE / 4, false}, 20000);
    ASSERT_TRUE(send.tx->HasZODETx());
    EXPECT_EQ(send.fee, 3900);
    const auto lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         std::string("[fixture] Fee non-grouped = 3900, grouped = 3900, using grouped\n")),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("[fixture] Fee Calculation: Fee:3900 ", 0) == 0;
                            }),
              1);
    // The payment and the change: the records of one build.
    EXPECT_EQ(wallet_test::CountRecords(wallet().GetDatabase(), "zode_coin"), coin_records + 2);
}

// Transparent recipients that only the wallet's extension-block coins can
// pay: one is paid by a peg-out; several cannot be (a transaction out of the
// extension block pays one address), and the refusal says where the coins
// are and how to send them, not that they are missing. A sum above all the
// wallet holds is still missing money.
TEST_F(TxAssemblerZodeTest, SeveralTransparentRecipientsOfExtensionBlockCoins)
{
    // Only extension-block coins to spend: the transparent ones locked for
    // the test.
    ASSERT_NO_FATAL_FAILURE(AddZodeCoin(COIN_VALUE));
    std::vector<OutputIndex> locked;
    {
        LOCK(wallet().cs_wallet);
        std::vector<COutputCoin> coins;
        wallet().AvailableCoins(coins);
        for (const COutputCoin& coin : coins) {
            if (coin.IsZODE()) continue;
            wallet().LockCoin(coin.GetIndex());
            locked.push_back(coin.GetIndex());
        }
    }
    const CAmount held = ZodeBalance();
    ASSERT_GE(held, COIN_VALUE);
    const auto failure = [](const std::vector<CRecipient>& recipients) {
        try {
            Create(recipients, 10000);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const CRecipient first{ForeignScript(), COIN_VALUE / 10, false};
    const CRecipient second{ForeignScript(), COIN_VALUE / 10, false};
    EXPECT_EQ(failure({first, second}),
              "The coins that can pay this are in the extension block, from which a transaction pays one transparent "
              "address (a peg-out): send to each address in a transaction of its own, e.g. with sendtoaddress");
    EXPECT_EQ(failure({first, CRecipient{ForeignScript(), held, false}}), "Insufficient funds");
    EXPECT_EQ(failure({first}), "");

    LOCK(wallet().cs_wallet);
    for (const OutputIndex& index : locked) wallet().UnlockCoin(index);
}
