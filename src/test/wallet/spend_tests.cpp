// Spending: coin control, the fee rules, spendable coins and coin locks,
// coin grouping and the selection driver, and signing of transactions,
// PSBTs and messages.
//
// The wallet runs over a chain stand-in whose answers each test sets (fee
// estimates, pool minimums, finality, unconfirmed ancestry), on a memory
// database, so that every depth, trust and fee situation is built exactly;
// records enter the wallet through AddToWallet as the chain events would put
// them there.
#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/spend.h>
#include <wallet/txsize.h>
#include <wallet/wallet.h>

#include <chainparams.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <key.h>
#include <key_io.h>
#include <mw/models/wallet/Coin.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <policy/rbf.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <random.h>
#include <script/interpreter.h>
#include <script/sign.h>
#include <script/standard.h>
#include <test/util/dummy_wallet_db.h>
#include <uint256.h>
#include <util/error.h>
#include <util/message.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A chain that answers only the fee questions, with settable answers, and
// records how the estimator was asked. Everything else is inert.
class FakeChain : public interfaces::Chain
{
public:
    // The estimate for any target; 0 means "no data".
    CAmount estimate{0};
    FeeReason estimate_reason{FeeReason::HALF_ESTIMATE};
    unsigned int max_blocks{1008};
    CFeeRate mempool_min{CFeeRate(0)};
    CFeeRate relay_min{CFeeRate(1000)};
    CFeeRate dust_relay{CFeeRate(3000)};

    // Transactions that are not final yet.
    std::set<uint256> non_final;
    // Unconfirmed ancestors (and as many descendants) per transaction.
    std::map<uint256, size_t> chain_length;

    // How estimateSmartFee was called last.
    int last_target{-1};
    std::optional<bool> last_conservative;
    bool last_had_calc{false};

    CFeeRate estimateSmartFee(int num_blocks, bool conservative, FeeCalculation* calc) override
    {
        last_target = num_blocks;
        last_conservative = conservative;
        last_had_calc = calc != nullptr;
        if (calc && estimate != 0) calc->reason = estimate_reason;
        return CFeeRate(estimate);
    }
    unsigned int estimateMaxBlocks() override { return max_blocks; }
    CFeeRate mempoolMinFee() override { return mempool_min; }
    CFeeRate relayMinFee() override { return relay_min; }
    CFeeRate relayIncrementalFee() override { return CFeeRate(1000); }
    CFeeRate relayDustFee() override { return dust_relay; }

    std::optional<int> getHeight() override { return std::nullopt; }
    std::optional<int> getBlockHeight(const uint256&) override { return std::nullopt; }
    uint256 getBlockHash(int) override { return uint256(); }
    bool haveBlockOnDisk(int) override { return false; }
    std::optional<int> findFirstBlockWithTimeAndHeight(int64_t, int, uint256*) override { return std::nullopt; }
    CBlockLocator getTipLocator() override { return CBlockLocator(); }
    std::optional<int> findLocatorFork(const CBlockLocator&) override { return std::nullopt; }
    bool checkFinalTx(const CTransaction& tx) override { return non_final.count(tx.GetHash()) == 0; }
    bool findBlock(const uint256&, const interfaces::FoundBlock&) override { return false; }
    bool findFirstBlockWithTimeAndHeight(int64_t, int, const interfaces::FoundBlock&) override { return false; }
    bool findNextBlock(const uint256&, int, const interfaces::FoundBlock&, bool*) override { return false; }
    bool findAncestorByHeight(const uint256&, int, const interfaces::FoundBlock&) override { return false; }
    bool findAncestorByHash(const uint256&, const uint256&, const interfaces::FoundBlock&) override { return false; }
    bool findCommonAncestor(const uint256&, const uint256&, const interfaces::FoundBlock&,
                            const interfaces::FoundBlock&, const interfaces::FoundBlock&) override
    {
        return false;
    }
    void findCoins(std::map<COutPoint, Coin>&) override {}
    void findZodeOutputs(const std::vector<mw::Hash>&, std::map<mw::Hash, Output>&) override {}
    double guessVerificationProgress(const uint256&) override { return 0; }
    bool hasBlocks(const uint256&, int, std::optional<int>) override { return false; }
    RBFTransactionState isRBFOptIn(const CTransaction&) override { return RBFTransactionState::UNKNOWN; }
    bool hasDescendantsInMempool(const uint256&) override { return false; }
    bool mempoolAcceptsReplacements() override { return false; }
    bool broadcastTransaction(const CTransactionRef&, const CAmount&, bool, std::string&) override { return false; }
    void getTransactionAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) override
    {
        const auto it = chain_length.find(txid);
        ancestors = descendants = it == chain_length.end() ? 0 : it->second;
    }
    void getPackageLimits(unsigned int& ancestors, unsigned int& descendants) override
    {
        ancestors = descendants = 25;
    }
    bool checkChainLimits(const CTransactionRef&) override { return true; }
    bool havePruned() override { return false; }
    bool isReadyToBroadcast() override { return false; }
    bool isInitialBlockDownload() override { return false; }
    bool shutdownRequested() override { return false; }
    int64_t getAdjustedTime() override { return 0; }
    void initMessage(const std::string&) override {}
    void initWarning(const bilingual_str&) override {}
    void initError(const bilingual_str&) override {}
    void showProgress(const std::string&, int, bool) override {}
    std::unique_ptr<interfaces::Handler> handleNotifications(std::shared_ptr<Notifications>) override
    {
        return nullptr;
    }
    void waitForNotificationsIfTipChanged(const uint256&) override {}
    std::unique_ptr<interfaces::Handler> handleRpc(const CRPCCommand&) override { return nullptr; }
    bool rpcEnableDeprecated(const std::string&) override { return false; }
    void rpcRunLater(const std::string&, std::function<void()>, int64_t) override {}
    int rpcSerializationFlags() override { return 0; }
    util::SettingsValue getRwSetting(const std::string&) override { return {}; }
    bool updateRwSetting(const std::string&, const util::SettingsValue&) override { return false; }
    void requestMempoolTransactions(Notifications&) override {}
};
// ---------------------------------------------------------------------------
// Fee rules, on a wallet over a chain whose fee answers the test sets.

class FeeRulesTest : public ::testing::Test
{
protected:
    FakeChain chain;
    std::unique_ptr<CWallet> wallet{std::make_unique<CWallet>(&chain, "", CreateDummyWalletDatabase())};
};

TEST_F(FeeRulesTest, RequiredRateIsTheGreaterOfWalletMinimumAndRelayMinimum)
{
    struct Case {
        CAmount wallet_min, relay_min, want;
    };
    for (const Case& c : std::vector<Case>{{10000, 1000, 10000}, {1000, 5000, 5000}, {2000, 2000, 2000}}) {
        wallet->m_min_fee = CFeeRate(c.wallet_min);
        chain.relay_min = CFeeRate(c.relay_min);
        EXPECT_EQ(GetRequiredFeeRate(*wallet).GetFeePerK(), c.want) << c.wallet_min << " vs " << c.relay_min;
    }

    // The extension-block weight costs a fixed 100 per unit on top of the
    // byte fee: 250 bytes at 1000 per kB is 250, plus 1000 * 100.
    wallet->m_min_fee = CFeeRate(1000);
    chain.relay_min = CFeeRate(1000);
    EXPECT_EQ(GetRequiredFee(*wallet, 250, 1000), 250 + 1000 * 100);
    EXPECT_EQ(GetRequiredFee(*wallet, 250, 0), 250);
}

TEST_F(FeeRulesTest, MinimumRateSourcesAndReasons)
{
    struct Case {
        const char* name;
        // coin control
        std::optional<CAmount> cc_feerate;
        bool override_rate;
        std::optional<unsigned int> cc_target;
        // wallet and node
        CAmount pay_tx_fee, fallback, estimate, mempool_min;
        // expected
        CAmount want;
        FeeReason reason;
    };
    // Wallet minimum 10000 and relay minimum 1000 throughout: the required
    // floor is 10000.
    const std::vector<Case> cases{
        {"override below every floor", 500, true, {}, 0, 200000, 50000, 20000, 500, FeeReason::PAYTXFEE},
        {"explicit rate above the floor", 30000, false, {}, 0, 200000, 50000, 0, 30000, FeeReason::PAYTXFEE},
        {"explicit rate below the floor", 500, false, {}, 0, 200000, 50000, 0, 10000, FeeReason::REQUIRED},
        {"wallet fixed rate", {}, false, {}, 40000, 200000, 50000, 0, 40000, FeeReason::PAYTXFEE},
        {"target set: fixed rate ignored", {}, false, 3, 40000, 200000, 50000, 0, 50000, FeeReason::HALF_ESTIMATE},
        {"estimate", {}, false, {}, 0, 200000, 50000, 0, 50000, FeeReason::HALF_ESTIMATE},
        {"no estimate: fallback", {}, false, {}, 0, 200000, 0, 0, 200000, FeeReason::FALLBACK},
        {"no estimate, no fallback: zero, no floor", {}, false, {}, 0, 0, 0, 30000, 0, FeeReason::FALLBACK},
        {"estimate below pool minimum", {}, false, {}, 0, 200000, 15000, 20000, 20000, FeeReason::MEMPOOL_MIN},
        {"estimate below the floor", {}, false, {}, 0, 200000, 5000, 0, 10000, FeeReason::REQUIRED},
        {"fallback below pool minimum", {}, false, {}, 0, 12000, 0, 20000, 20000, FeeReason::MEMPOOL_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wallet->m_min_fee = CFeeRate(10000);
        chain.relay_min = CFeeRate(1000);
        wallet->m_pay_tx_fee = CFeeRate(c.pay_tx_fee);
        wallet->m_fallback_fee = CFeeRate(c.fallback);
        chain.estimate = c.estimate;
        chain.mempool_min = CFeeRate(c.mempool_min);

        CCoinControl cc;
        if (c.cc_feerate) cc.m_feerate = CFeeRate(*c.cc_feerate);
        cc.fOverrideFeeRate = c.override_rate;
        cc.m_confirm_target = c.cc_target;

        FeeCalculation calc;
        EXPECT_EQ(GetMinimumFeeRate(*wallet, cc, &calc).GetFeePerK(), c.want);
        EXPECT_EQ(calc.reason, c.reason);
        // Without a record the rate is the same.
        EXPECT_EQ(GetMinimumFeeRate(*wallet, cc, nullptr).GetFeePerK(), c.want);
        EXPECT_EQ(GetMinimumFee(*wallet, 1000, 3, cc, nullptr), c.want + 3 * 100);
    }
}

TEST_F(FeeRulesTest, EstimateTargetAndModeFollowCoinControlAndWallet)
{
    chain.estimate = 50000;
    wallet->m_confirm_target = 6;
    struct Case {
        std::optional<unsigned int> cc_target;
        bool wallet_rbf;
        std::optional<bool> cc_rbf;
        FeeEstimateMode mode;
        int want_target;
        bool want_conservative;
    };
    const std::vector<Case> cases{
        {{}, false, {}, FeeEstimateMode::UNSET, 6, true},
        {2, false, {}, FeeEstimateMode::UNSET, 2, true},
        {{}, true, {}, FeeEstimateMode::UNSET, 6, false},         // replaceable: economical
        {{}, false, true, FeeEstimateMode::UNSET, 6, false},      // the coin control's signal wins
        {{}, true, false, FeeEstimateMode::UNSET, 6, true},
        {{}, true, {}, FeeEstimateMode::CONSERVATIVE, 6, true},   // the mode overrides
        {{}, false, {}, FeeEstimateMode::ECONOMICAL, 6, false},
        {{}, true, {}, FeeEstimateMode::MOT_VB, 6, false},        // a unit is not a mode
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        wallet->m_signal_rbf = c.wallet_rbf;
        CCoinControl cc;
        cc.m_confirm_target = c.cc_target;
        cc.m_signal_bip125_rbf = c.cc_rbf;
        cc.m_fee_mode = c.mode;
        chain.last_conservative.reset();
        GetMinimumFeeRate(*wallet, cc, nullptr);
        EXPECT_EQ(chain.last_target, c.want_target);
        ASSERT_TRUE(chain.last_conservative.has_value());
        EXPECT_EQ(*chain.last_conservative, c.want_conservative);
    }
}

TEST_F(FeeRulesTest, DiscardRate)
{
    struct Case {
        CAmount estimate, wallet_discard, dust, want;
    };
    const std::vector<Case> cases{
        {50000, 10000, 3000, 10000},  // estimate above the wallet's rate: capped
        {5000, 10000, 3000, 5000},    // estimate below it: the estimate
        {0, 10000, 3000, 10000},      // no estimate: the wallet's rate
        {0, 1000, 3000, 3000},        // never below the dust relay rate
        {2000, 10000, 3000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estimate);
        chain.estimate = c.estimate;
        wallet->m_discard_rate = CFeeRate(c.wallet_discard);
        chain.dust_relay = CFeeRate(c.dust);
        EXPECT_EQ(GetDiscardRate(*wallet).GetFeePerK(), c.want);
        // Economical, at the longest target, without a record.
        EXPECT_EQ(chain.last_target, 1008);
        EXPECT_EQ(chain.last_conservative, std::optional<bool>(false));
        EXPECT_FALSE(chain.last_had_calc);
    }
}

// ---------------------------------------------------------------------------
// Coin control

OutputIndex Outpoint(uint8_t tx, uint32_t n)
{
    uint256 hash;
    hash.begin()[0] = tx;
    return COutPoint(hash, n);
}

OutputIndex OutputId(uint8_t b)
{
    return mw::Hash(std::vector<uint8_t>(32, b));
}

void ExpectDefaults(const CCoinControl& cc, bool avoid_partial_spends)
{
    EXPECT_FALSE(cc.HasSelected());
    EXPECT_NE(boost::get<CNoDestination>(&cc.destChange), nullptr);
    EXPECT_FALSE(cc.m_change_type.has_value());
    EXPECT_TRUE(cc.m_add_inputs);
    EXPECT_FALSE(cc.fAllowOtherInputs);
    EXPECT_FALSE(cc.fAllowWatchOnly);
    EXPECT_FALSE(cc.fOverrideFeeRate);
    EXPECT_FALSE(cc.m_feerate.has_value());
    EXPECT_FALSE(cc.m_confirm_target.has_value());
    EXPECT_FALSE(cc.m_signal_bip125_rbf.has_value());
    EXPECT_EQ(cc.m_avoid_partial_spends, avoid_partial_spends);
    EXPECT_FALSE(cc.m_avoid_address_reuse);
    EXPECT_EQ(cc.m_fee_mode, FeeEstimateMode::UNSET);
    EXPECT_EQ(cc.m_min_depth, 0);
    EXPECT_EQ(cc.m_max_depth, 9999999);
    EXPECT_FALSE(cc.fPegIn);
    EXPECT_FALSE(cc.fPegOut);
}

TEST(CoinControlTest, NewAndResetCoinControlsHaveTheDefaults)
{
    CCoinControl cc;
    ExpectDefaults(cc, false);

    cc.Select(Outpoint(1, 0));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // gcc 12 false positive: boost::variant's assignment, in alternatives never held
#endif
    cc.destChange = PKHash(uint160());
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    cc.m_change_type = OutputType::LEGACY;
    cc.m_add_inputs = false;
    cc.fAllowOtherInputs = cc.fAllowWatchOnly = cc.fOverrideFeeRate = true;
    cc.m_feerate = CFeeRate(1234);
    cc.m_confirm_target = 3;
    cc.m_signal_bip125_rbf = true;
    cc.m_avoid_partial_spends = cc.m_avoid_address_reuse = true;
    cc.m_fee_mode = FeeEstimateMode::CONSERVATIVE;
    cc.m_min_depth = 5;
    cc.m_max_depth = 7;
    cc.fPegIn = cc.fPegOut = true;
    cc.SetNull();
    ExpectDefaults(cc, false);

    // The option is read at every reset.
    gArgs.ForceSetArg("-avoidpartialspends", "1");
    ExpectDefaults(CCoinControl(), true);
    cc.SetNull();
    EXPECT_TRUE(cc.m_avoid_partial_spends);
    gArgs.ForceSetArg("-avoidpartialspends", "0");
    cc.SetNull();
    EXPECT_FALSE(cc.m_avoid_partial_spends);
}

TEST(CoinControlTest, SelectionIsASetOfBothKindsTransparentFirst)
{
    CCoinControl cc;
    cc.Select(OutputId(0x01));
    cc.Select(Outpoint(2, 1));
    cc.Select(Outpoint(2, 0));
    cc.Select(OutputId(0x01));  // twice: one entry
    cc.Select(Outpoint(1, 7));
    EXPECT_TRUE(cc.HasSelected());
    EXPECT_TRUE(cc.IsSelected(Outpoint(2, 1)));
    EXPECT_FALSE(cc.IsSelected(Outpoint(2, 2)));

    std::vector<OutputIndex> listed{OutputId(0x7f), Outpoint(9, 9)};
    cc.ListSelected(listed);
    const std::vector<OutputIndex> want{Outpoint(1, 7), Outpoint(2, 0), Outpoint(2, 1), OutputId(0x01)};
    EXPECT_EQ(listed, want);

    cc.UnSelect(OutputId(0x01));
    EXPECT_FALSE(cc.IsSelected(OutputId(0x01)));
    cc.UnSelect(OutputId(0x02));  // not selected: nothing happens
    cc.ListSelected(listed);
    EXPECT_EQ(listed.size(), 3u);

    // A copy carries the selection.
    CCoinControl copy = cc;
    cc.UnSelectAll();
    EXPECT_FALSE(cc.HasSelected());
    EXPECT_TRUE(copy.IsSelected(Outpoint(1, 7)));
}

// ---------------------------------------------------------------------------
// A wallet over the stand-in chain, its last block at TIP_HEIGHT, with a
// legacy key manager holding one key. Records are added as the chain events
// add them.

class SpendTest : public ::testing::Test
{
protected:
    static constexpr int TIP_HEIGHT = 200;

    void SetUp() override
    {
        SelectParams(CBaseChainParams::REGTEST);
        wallet = std::make_unique<CWallet>(&chain, "", CreateMockWalletDatabase());
        LOCK(wallet->cs_wallet);
        wallet->SetupLegacyScriptPubKeyMan();
        key.MakeNewKey(true);
        ASSERT_TRUE(wallet->GetLegacyScriptPubKeyMan()->AddKeyPubKey(key, key.GetPubKey()));
        script = GetScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
        wallet->m_last_block_processed_height = TIP_HEIGHT;
        wallet->m_last_block_processed = uint256::ONE;
    }

    static CWalletTx::Confirmation Confirmed(int depth)
    {
        return CWalletTx::Confirmation(CWalletTx::CONFIRMED, TIP_HEIGHT - depth + 1, uint256::ONE, 1);
    }
    static CWalletTx::Confirmation Unconfirmed() { return CWalletTx::Confirmation(); }
    static CWalletTx::Confirmation Conflicted()
    {
        return CWalletTx::Confirmation(CWalletTx::CONFLICTED, TIP_HEIGHT, uint256::ONE, 0);
    }

    // A transaction spending `inputs` (one foreign output when empty; a
    // coinbase input when `coinbase`) and paying each of `values` to
    // `to`, recorded with `confirm` and, unconfirmed, `in_mempool`.
    const CWalletTx& Add(std::vector<COutPoint> inputs, const std::vector<CAmount>& values, const CScript& to,
                         CWalletTx::Confirmation confirm, bool in_mempool = false, const mapValue_t& map_value = {},
                         bool coinbase = false)
    {
        CMutableTransaction mtx;
        if (coinbase) {
            mtx.vin.emplace_back(COutPoint());
            mtx.vin[0].scriptSig = CScript() << ++n_tx;
        } else {
            if (inputs.empty()) inputs.emplace_back(GetRandHash(), 0);
            for (const COutPoint& in : inputs) mtx.vin.emplace_back(in);
        }
        for (CAmount v : values) mtx.vout.emplace_back(v, to);
        mtx.nLockTime = ++n_tx;
        LOCK(wallet->cs_wallet);
        CWalletTx* wtx = wallet->AddToWallet(
            MakeTransactionRef(std::move(mtx)), std::nullopt, confirm,
            [&](CWalletTx& w, bool) {
                w.mapValue.insert(map_value.begin(), map_value.end());
                return true;
            },
            false);
        EXPECT_NE(wtx, nullptr);
        wtx->fInMempool = in_mempool;
        return *wtx;
    }
    const CWalletTx& Add(const std::vector<CAmount>& values, CWalletTx::Confirmation confirm, bool in_mempool = false)
    {
        return Add({}, values, script, confirm, in_mempool);
    }

    // An extension-block coin of the wallet, received in a record of its
    // own confirmed at `depth`.
    mw::Coin AddZodeCoin(CAmount amount, int depth, uint32_t address_index = 2)
    {
        mw::Coin coin;
        coin.address_index = address_index;
        coin.amount = amount;
        coin.output_id = mw::Hash(std::vector<uint8_t>(32, static_cast<uint8_t>(0xa0 + ++n_coin)));
        coin.address = StealthAddress();
        LOCK(wallet->cs_wallet);
        wallet->GetMWWallet()->LoadToWallet(coin);
        const CWalletTx* wtx =
            wallet->AddToWallet(MakeTransactionRef(), ZODE::WalletTxInfo(coin), Confirmed(depth), nullptr, false);
        EXPECT_NE(wtx, nullptr);
        zode_records[coin.output_id] = wtx;
        return coin;
    }

    std::vector<COutputCoin> List(const CCoinControl* cc = nullptr, bool only_safe = true,
                                  CAmount min_sum = MAX_MONEY, uint64_t max_count = 0)
    {
        LOCK(wallet->cs_wallet);
        std::vector<COutputCoin> coins;
        wallet->AvailableCoins(coins, only_safe, cc, 1, MAX_MONEY, min_sum, max_count);
        return coins;
    }

    // The listed outputs, as indexes.
    static std::set<OutputIndex> Indexes(const std::vector<COutputCoin>& coins)
    {
        std::set<OutputIndex> out;
        for (const COutputCoin& c : coins) out.insert(c.GetIndex());
        return out;
    }
    static OutputIndex Out(const CWalletTx& wtx, uint32_t n) { return COutPoint(wtx.GetHash(), n); }

    FakeChain chain;
    std::unique_ptr<CWallet> wallet;
    CKey key;
    CScript script;
    // The record of each extension-block coin added.
    std::map<mw::Hash, const CWalletTx*> zode_records;
    int n_tx{0};
    int n_coin{0};
};

TEST_F(SpendTest, EmptyWalletListsNothing)
{
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(wallet->GetAvailableBalance(), 0);
}

TEST_F(SpendTest, AvailableCoinsKeepsSpendableOutputsByDepthTrustAndState)
{
    const CWalletTx& confirmed = Add({3 * COIN, 4 * COIN}, Confirmed(10));
    const CWalletTx& immature = Add({}, {50 * COIN}, script, Confirmed(100), false, {}, /*coinbase=*/true);
    const CWalletTx& mature = Add({}, {50 * COIN}, script, Confirmed(101), false, {}, /*coinbase=*/true);
    const CWalletTx& foreign_pending = Add({1 * COIN}, Unconfirmed(), /*in_mempool=*/true);
    const CWalletTx& not_in_pool = Add({2 * COIN}, Unconfirmed(), /*in_mempool=*/false);
    const CWalletTx& conflicted = Add({5 * COIN}, Conflicted());
    // A block takes final transactions only: a transaction that is not
    // final is an unconfirmed one (in the pool until the chain moves back
    // below its lock time).
    const CWalletTx& not_final = Add({6 * COIN}, Unconfirmed(), /*in_mempool=*/true);
    chain.non_final.insert(not_final.GetHash());
    // The wallet's own unconfirmed spend of the first output, a replacement
    // of an earlier send.
    const CWalletTx& replacement = Add({COutPoint(confirmed.GetHash(), 0)}, {2 * COIN}, script, Unconfirmed(),
                                       /*in_mempool=*/true, {{"replaces_txid", uint256::ONE.GetHex()}});
    // Its own unconfirmed change, not replacing anything.
    const CWalletTx& own_change =
        Add({COutPoint(mature.GetHash(), 0)}, {49 * COIN}, script, Unconfirmed(), /*in_mempool=*/true);
    (void)immature;
    (void)not_in_pool;
    (void)conflicted;

    // Spent outputs, immature coinbases, conflicts, transactions outside the
    // pool, non-final ones and untrusted or replacing ones are left out.
    const std::vector<COutputCoin> safe = List();
    EXPECT_EQ(Indexes(safe), (std::set<OutputIndex>{Out(confirmed, 1), Out(own_change, 0)}));
    for (const COutputCoin& c : safe) {
        ASSERT_FALSE(c.IsZODE());
        EXPECT_TRUE(c.GetOutput().fSafe);
        EXPECT_TRUE(c.GetOutput().fSpendable);
        EXPECT_TRUE(c.GetOutput().fSolvable);
        EXPECT_GT(c.GetOutput().nInputBytes, 0);
    }
    EXPECT_EQ(wallet->GetAvailableBalance(), 4 * COIN + 49 * COIN);

    // Unsafe ones are listed as such when asked for.
    const std::vector<COutputCoin> all = List(nullptr, /*only_safe=*/false);
    EXPECT_EQ(Indexes(all), (std::set<OutputIndex>{Out(confirmed, 1), Out(own_change, 0), Out(foreign_pending, 0),
                                                   Out(replacement, 0)}));
    for (const COutputCoin& c : all) {
        const bool want_safe = c.GetIndex() == Out(confirmed, 1) || c.GetIndex() == Out(own_change, 0);
        EXPECT_EQ(c.GetOutput().fSafe, want_safe);
    }

    // Depth bounds of the coin control, both ends included.
    CCoinControl cc;
    cc.m_min_depth = 1;
    EXPECT_EQ(Indexes(List(&cc)), (std::set<OutputIndex>{Out(confirmed, 1)}));
    cc.m_min_depth = 0;
    cc.m_max_depth = 9;
    EXPECT_EQ(Indexes(List(&cc)), (std::set<OutputIndex>{Out(own_change, 0)}));
    cc.m_max_depth = 10;
    EXPECT_EQ(List(&cc).size(), 2u);
}

// A coinbase of a block without fees pays nothing: its output is no coin,
// even to a caller that asks for every amount (as listunspent does); one
// mottlin is a coin.
TEST_F(SpendTest, OutputsWorthNothingAreNoCoins)
{
    const CWalletTx& empty_coinbase = Add({}, {0}, script, Confirmed(101), false, {}, /*coinbase=*/true);
    const CWalletTx& smallest = Add({0, 1}, Confirmed(3));
    (void)empty_coinbase;
    LOCK(wallet->cs_wallet);
    std::vector<COutputCoin> coins;
    wallet->AvailableCoins(coins, /*fOnlySafe=*/false, nullptr, /*nMinimumAmount=*/0, MAX_MONEY, MAX_MONEY, 0);
    EXPECT_EQ(Indexes(coins), (std::set<OutputIndex>{Out(smallest, 1)}));
}

TEST_F(SpendTest, UsedAddressesAreLeftOutOnlyWhenTheWalletAvoidsReuse)
{
    CKey fresh;
    fresh.MakeNewKey(true);
    ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet,
                          return wallet->GetLegacyScriptPubKeyMan()->AddKeyPubKey(fresh, fresh.GetPubKey())));
    const CScript fresh_script = GetScriptForDestination(WitnessV0KeyHash(fresh.GetPubKey()));
    const CWalletTx& used = Add({3 * COIN}, Confirmed(6));
    const CWalletTx& unused = Add({}, {4 * COIN}, fresh_script, Confirmed(6));
    {
        LOCK(wallet->cs_wallet);
        WalletBatch batch(wallet->GetDatabase());
        std::set<CTxDestination> marked;
        wallet->SetSpentKeyState(batch, used.GetHash(), 0, true, marked);
    }

    // Without the flag the mark changes nothing.
    EXPECT_EQ(List().size(), 2u);

    wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    EXPECT_EQ(Indexes(List()), (std::set<OutputIndex>{Out(unused, 0)}));
    CCoinControl cc;
    cc.m_avoid_address_reuse = true;
    EXPECT_EQ(Indexes(List(&cc)), (std::set<OutputIndex>{Out(unused, 0)}));
    // A coin control may let used addresses back in.
    cc.m_avoid_address_reuse = false;
    EXPECT_EQ(List(&cc).size(), 2u);
}

TEST_F(SpendTest, AvailableCoinsStopsAtTheSumOrTheCount)
{
    const CWalletTx& wtx = Add({3 * COIN, 4 * COIN, 5 * COIN}, Confirmed(6));
    // The coin that reaches the sum stays in the list.
    std::vector<COutputCoin> coins = List(nullptr, true, 5 * COIN);
    EXPECT_EQ(Indexes(coins), (std::set<OutputIndex>{Out(wtx, 0), Out(wtx, 1)}));
    coins = List(nullptr, true, 3 * COIN);
    EXPECT_EQ(Indexes(coins), (std::set<OutputIndex>{Out(wtx, 0)}));
    coins = List(nullptr, true, MAX_MONEY, 2);
    EXPECT_EQ(coins.size(), 2u);
    EXPECT_EQ(List().size(), 3u);
}

TEST_F(SpendTest, CoinControlSelectionsAndPegDirectionFilterBothLayers)
{
    const CWalletTx& wtx = Add({3 * COIN, 4 * COIN}, Confirmed(6));
    const mw::Coin zode = AddZodeCoin(7 * COIN, 6);
    // A coin record that is not the wallet's own is never listed.
    AddZodeCoin(8 * COIN, 6, mw::UNKNOWN_INDEX);
    const OutputIndex t0 = Out(wtx, 0), t1 = Out(wtx, 1), z = zode.output_id;

    EXPECT_EQ(Indexes(List()), (std::set<OutputIndex>{t0, t1, z}));
    EXPECT_EQ(wallet->GetAvailableBalance(), 14 * COIN);

    struct Case {
        const char* name;
        bool peg_in, peg_out, add_inputs, allow_other;
        std::vector<OutputIndex> selected;
        std::set<OutputIndex> want;
    };
    const std::vector<Case> cases{
        {"no constraint", false, false, true, false, {}, {t0, t1, z}},
        {"peg-in: transparent only", true, false, true, false, {}, {t0, t1}},
        {"peg-out: extension block only", false, true, true, false, {}, {z}},
        {"both pegs: nothing", true, true, true, false, {}, {}},
        {"no other inputs, nothing selected", false, false, false, false, {}, {}},
        {"no other inputs, selections", false, false, false, false, {t1, z}, {t1, z}},
        {"selections alone", false, false, true, false, {t0}, {t0}},
        {"selections and others", false, false, true, true, {t0}, {t0, t1, z}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCoinControl cc;
        cc.fPegIn = c.peg_in;
        cc.fPegOut = c.peg_out;
        cc.m_add_inputs = c.add_inputs;
        cc.fAllowOtherInputs = c.allow_other;
        for (const OutputIndex& i : c.selected) cc.Select(i);
        const std::vector<COutputCoin> coins = List(&cc);
        EXPECT_EQ(Indexes(coins), c.want);
        for (const COutputCoin& coin : coins) {
            if (!coin.IsZODE()) continue;
            EXPECT_EQ(coin.GetValue(), 7 * COIN);
            EXPECT_EQ(coin.GetDepth(), 6);
            const CInputCoin input = coin.GetInputCoin();
            EXPECT_TRUE(input.IsZODE());
            EXPECT_EQ(input.m_fee, 0);
            EXPECT_EQ(input.m_input_bytes, 0);
        }
    }
}

TEST_F(SpendTest, LockedCoinsAreLeftOutUntilUnlocked)
{
    const CWalletTx& wtx = Add({3 * COIN, 4 * COIN}, Confirmed(6));
    const mw::Coin zode = AddZodeCoin(7 * COIN, 6);
    LOCK(wallet->cs_wallet);
    wallet->LockCoin(Out(wtx, 1));
    wallet->LockCoin(Out(wtx, 1));  // twice: one entry
    wallet->LockCoin(zode.output_id);
    EXPECT_TRUE(wallet->IsLockedCoin(Out(wtx, 1)));
    EXPECT_FALSE(wallet->IsLockedCoin(Out(wtx, 0)));
    EXPECT_EQ(Indexes(List()), (std::set<OutputIndex>{Out(wtx, 0)}));
    EXPECT_EQ(wallet->GetAvailableBalance(), 3 * COIN);

    // Listing appends, in set order: transparent outputs first.
    std::vector<OutputIndex> locked{Out(wtx, 0)};
    wallet->ListLockedCoins(locked);
    EXPECT_EQ(locked, (std::vector<OutputIndex>{Out(wtx, 0), Out(wtx, 1), zode.output_id}));

    // The listing by origin still shows a locked coin, as unsafe.
    size_t locked_listed = 0;
    for (const auto& [dest, coins] : wallet->ListCoins()) {
        for (const COutputCoin& c : coins) {
            if (c.GetIndex() != Out(wtx, 1)) continue;
            ++locked_listed;
            EXPECT_FALSE(c.GetOutput().fSafe);
            EXPECT_TRUE(c.GetOutput().fSpendable);
        }
    }
    EXPECT_EQ(locked_listed, 1u);

    wallet->UnlockCoin(Out(wtx, 1));  // once is enough
    wallet->UnlockCoin(Out(wtx, 1));  // not locked: nothing happens
    EXPECT_FALSE(wallet->IsLockedCoin(Out(wtx, 1)));
    EXPECT_EQ(List().size(), 2u);
    wallet->UnlockAllCoins();
    EXPECT_EQ(List().size(), 3u);
    locked.clear();
    wallet->ListLockedCoins(locked);
    EXPECT_TRUE(locked.empty());
}

TEST_F(SpendTest, LockedOutputSpentByARecordedTransactionIsUnlocked)
{
    const CWalletTx& wtx = Add({3 * COIN}, Confirmed(6));
    WITH_LOCK(wallet->cs_wallet, wallet->LockCoin(Out(wtx, 0)));
    Add({COutPoint(wtx.GetHash(), 0)}, {2 * COIN}, script, Unconfirmed(), true);
    EXPECT_FALSE(WITH_LOCK(wallet->cs_wallet, return wallet->IsLockedCoin(Out(wtx, 0))));
}

TEST_F(SpendTest, WatchOnlyOutputsSpendableOnlyWhenTheCoinControlAllowsThem)
{
    CKey watched;
    watched.MakeNewKey(true);
    const CScript watched_script = GetScriptForDestination(PKHash(watched.GetPubKey()));
    {
        LOCK(wallet->cs_wallet);
        LegacyScriptPubKeyMan* spkm = wallet->GetLegacyScriptPubKeyMan();
        LOCK(spkm->cs_KeyStore);
        // The public key makes the script solvable; no private key.
        ASSERT_TRUE(spkm->ImportPubKeys({watched.GetPubKey().GetID()}, {{watched.GetPubKey().GetID(), watched.GetPubKey()}},
                                        {}, false, false, 1));
        ASSERT_TRUE(spkm->ImportScriptPubKeys({DestinationAddr(watched_script)}, true, 1));
    }
    const CWalletTx& wtx = Add({}, {5 * COIN}, watched_script, Confirmed(6));

    std::vector<COutputCoin> coins = List();
    ASSERT_EQ(coins.size(), 1u);
    EXPECT_FALSE(coins[0].GetOutput().fSpendable);
    EXPECT_TRUE(coins[0].GetOutput().fSolvable);
    EXPECT_EQ(coins[0].GetOutput().nInputBytes, -1);
    EXPECT_EQ(wallet->GetAvailableBalance(), 0);

    CCoinControl cc;
    cc.fAllowWatchOnly = true;
    coins = List(&cc);
    ASSERT_EQ(coins.size(), 1u);
    EXPECT_EQ(coins[0].GetIndex(), Out(wtx, 0));
    EXPECT_TRUE(coins[0].GetOutput().fSpendable);
    EXPECT_TRUE(coins[0].GetOutput().use_max_sig);
    EXPECT_GT(coins[0].GetOutput().nInputBytes, 0);
    EXPECT_EQ(wallet->GetAvailableBalance(&cc), 5 * COIN);
}

// The listing signs each coin's script once for both its solvability and
// its input size: what it lists is what IsSolvable and the size estimate
// say on their own, for every kind of script the wallet can own or watch,
// with signatures of the usual and of the largest size.
TEST_F(SpendTest, ListedSolvabilityAndSizesAreThoseOfTheSizeEstimate)
{
    CKey uncompressed, watched, unknown;
    uncompressed.MakeNewKey(false);
    watched.MakeNewKey(true);
    unknown.MakeNewKey(true);
    const CPubKey pub = key.GetPubKey();
    const CScript watched_script = GetScriptForDestination(PKHash(watched.GetPubKey()));
    const CScript unsolvable_script = GetScriptForDestination(PKHash(unknown.GetPubKey()));
    {
        LOCK(wallet->cs_wallet);
        LegacyScriptPubKeyMan* spkm = wallet->GetLegacyScriptPubKeyMan();
        ASSERT_TRUE(spkm->AddKeyPubKey(uncompressed, uncompressed.GetPubKey()));
        LOCK(spkm->cs_KeyStore);
        ASSERT_TRUE(spkm->ImportPubKeys({watched.GetPubKey().GetID()},
                                        {{watched.GetPubKey().GetID(), watched.GetPubKey()}}, {}, false, false, 1));
        ASSERT_TRUE(spkm->ImportScriptPubKeys({DestinationAddr(watched_script), DestinationAddr(unsolvable_script)},
                                              true, 1));
    }
    const std::vector<CScript> scripts{
        script,                                                                           // P2WPKH
        GetScriptForDestination(PKHash(pub)),                                             // P2PKH
        GetScriptForDestination(PKHash(uncompressed.GetPubKey())),                        // P2PKH, uncompressed
        GetScriptForDestination(ScriptHash(GetScriptForDestination(WitnessV0KeyHash(pub)))),  // P2SH-P2WPKH
        GetScriptForRawPubKey(pub),                                                       // P2PK
        watched_script,                                                                   // watched, solvable
        unsolvable_script,                                                                // watched, unsolvable
    };
    for (const CScript& s : scripts) Add({}, {COIN}, s, Confirmed(6));

    CCoinControl watch_only;
    watch_only.fAllowWatchOnly = true;
    for (const CCoinControl* cc : std::vector<const CCoinControl*>{nullptr, &watch_only}) {
        SCOPED_TRACE(cc ? "watch-only allowed" : "no coin control");
        const std::vector<COutputCoin> coins = List(cc);
        ASSERT_EQ(coins.size(), scripts.size());
        size_t sized = 0, unsolvable = 0;
        LOCK(wallet->cs_wallet);
        for (const COutputCoin& coin : coins) {
            const COutput& out = coin.GetOutput();
            const CTxOut& txout = out.tx->tx->vout[out.i];
            const DestinationAddr dest(txout.scriptPubKey);
            const std::unique_ptr<SigningProvider> provider = wallet->GetSolvingProvider(dest);
            EXPECT_EQ(out.fSolvable, provider && IsSolvable(*provider, dest));
            EXPECT_EQ(out.use_max_sig, cc != nullptr);
            EXPECT_EQ(out.nInputBytes,
                      out.fSpendable ? CalculateMaximumSignedInputSize(txout, wallet.get(), out.use_max_sig) : -1);
            sized += out.nInputBytes > 0;
            unsolvable += !out.fSolvable;
        }
        // Five owned scripts, and the solvable watched one when allowed.
        EXPECT_EQ(sized, cc ? 6u : 5u);
        EXPECT_EQ(unsolvable, 1u);
    }
}

// The listing keeps what it found out about an output's ownership and
// solving between listings; keys the wallet learns later (an imported
// private key for a watched script, as the import commands add it) change
// what it lists.
TEST_F(SpendTest, KeysLearnedLaterChangeTheListing)
{
    CKey watched;
    watched.MakeNewKey(true);
    const CScript watched_script = GetScriptForDestination(WitnessV0KeyHash(watched.GetPubKey()));
    {
        LOCK(wallet->cs_wallet);
        ASSERT_TRUE(wallet->ImportScriptPubKeys("", {DestinationAddr(watched_script)}, false, false, 1));
    }
    Add({}, {5 * COIN}, watched_script, Confirmed(6));

    CCoinControl watch_only;
    watch_only.fAllowWatchOnly = true;
    for (int listing = 0; listing < 2; ++listing) {
        const std::vector<COutputCoin> coins = List(&watch_only);
        ASSERT_EQ(coins.size(), 1u);
        EXPECT_FALSE(coins[0].GetOutput().fSolvable);
        EXPECT_FALSE(coins[0].GetOutput().fSpendable);
        EXPECT_EQ(coins[0].GetOutput().nInputBytes, -1);
    }
    EXPECT_EQ(wallet->GetAvailableBalance(), 0);

    {
        LOCK(wallet->cs_wallet);
        wallet->MarkDirty();
        ASSERT_TRUE(wallet->ImportPrivKeys({{watched.GetPubKey().GetID(), watched}}, 1));
    }
    const std::vector<COutputCoin> coins = List();
    ASSERT_EQ(coins.size(), 1u);
    EXPECT_TRUE(coins[0].GetOutput().fSolvable);
    EXPECT_TRUE(coins[0].GetOutput().fSpendable);
    EXPECT_GT(coins[0].GetOutput().nInputBytes, 0);
    EXPECT_EQ(wallet->GetAvailableBalance(), 5 * COIN);
}

// A transaction whose outputs are all spent is passed over by later
// listings, until a spender goes away: coins whose spender is abandoned or
// conflicted by a block are listed again; one spent by a confirmed
// transaction stays out.
TEST_F(SpendTest, SpentCoinsReturnWhenTheirSpenderGoesAway)
{
    CKey other;
    other.MakeNewKey(true);
    const CScript foreign = GetScriptForDestination(WitnessV0KeyHash(other.GetPubKey()));
    const CWalletTx& funding = Add({}, {COIN, 2 * COIN}, script, Confirmed(10));
    const CWalletTx& more = Add({}, {3 * COIN}, script, Confirmed(10));
    const CWalletTx& kept = Add({}, {4 * COIN}, script, Confirmed(10));
    Add({COutPoint(kept.GetHash(), 0)}, {COIN}, foreign, Confirmed(3));
    // Unconfirmed and outside the memory pool: spent until abandoned.
    const CWalletTx& first = Add({COutPoint(funding.GetHash(), 0), COutPoint(more.GetHash(), 0)}, {COIN}, foreign,
                                 Unconfirmed());
    const CWalletTx& second = Add({COutPoint(funding.GetHash(), 1)}, {COIN}, foreign, Unconfirmed());

    // Listed twice: the second listing passes over what the first found spent.
    for (int listing = 0; listing < 2; ++listing) {
        EXPECT_TRUE(List().empty());
        EXPECT_EQ(wallet->GetAvailableBalance(), 0);
    }

    ASSERT_TRUE(wallet->AbandonTransaction(first.GetHash()));
    EXPECT_EQ(Indexes(List()), (std::set<OutputIndex>{Out(funding, 0), Out(more, 0)}));
    {
        LOCK(wallet->cs_wallet);
        wallet->MarkConflicted(uint256::ONE, TIP_HEIGHT, second.GetHash());
    }
    EXPECT_EQ(Indexes(List()), (std::set<OutputIndex>{Out(funding, 0), Out(funding, 1), Out(more, 0)}));
    EXPECT_EQ(wallet->GetAvailableBalance(), 6 * COIN);
}

// A listing notes the outputs that no transaction spends, and does not ask
// the spend index about them again; recording a spender of such an output,
// by any road, makes the next listing leave it out.
TEST_F(SpendTest, AnOutputNotedUnspentIsLeftOutOnceASpenderIsRecorded)
{
    CKey other;
    other.MakeNewKey(true);
    const CScript foreign = GetScriptForDestination(WitnessV0KeyHash(other.GetPubKey()));
    const CWalletTx& funding = Add({COIN, 2 * COIN, 3 * COIN}, Confirmed(10));
    // Listed twice: the second listing reads what the first noted.
    for (int listing = 0; listing < 2; ++listing) EXPECT_EQ(List().size(), 3u);

    // Spent by a transaction the wallet records.
    Add({COutPoint(funding.GetHash(), 0)}, {COIN / 2}, foreign, Confirmed(2));
    EXPECT_EQ(Indexes(List()), (std::set<OutputIndex>{Out(funding, 1), Out(funding, 2)}));

    // Spent by a record the wallet loads (as from its file).
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(funding.GetHash(), 1));
    mtx.vout.emplace_back(COIN, foreign);
    const CTransactionRef loaded = MakeTransactionRef(std::move(mtx));
    {
        LOCK(wallet->cs_wallet);
        ASSERT_TRUE(wallet->LoadToWallet(loaded->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = loaded;
            wtx.m_confirm = Confirmed(1);
            return true;
        }));
    }
    EXPECT_EQ(Indexes(List()), (std::set<OutputIndex>{Out(funding, 2)}));
    EXPECT_EQ(wallet->GetAvailableBalance(), 3 * COIN);
}

// The index a listing walks is an array: records are merged in when a
// listing comes, records found to hold nothing are dropped as it passes
// them, and a listing that ends early (at a sum or a count) keeps every
// record it did not reach.
TEST_F(SpendTest, ListingsThatEndEarlyKeepTheIndexWhole)
{
    std::vector<const CWalletTx*> records;
    for (int i = 1; i <= 6; ++i) records.push_back(&Add({i * COIN}, Confirmed(6)));
    EXPECT_EQ(List(nullptr, true, MAX_MONEY, 1).size(), 1u);
    EXPECT_EQ(List().size(), 6u);

    // Added since, then another early end, then one spent and one forgotten.
    const CWalletTx& late = Add({7 * COIN}, Confirmed(6));
    EXPECT_FALSE(List(nullptr, true, 3 * COIN).empty());
    EXPECT_EQ(List().size(), 7u);
    Add({COutPoint(records[0]->GetHash(), 0)}, {COIN}, CScript() << OP_TRUE, Confirmed(2));
    EXPECT_EQ(List(nullptr, true, MAX_MONEY, 2).size(), 2u);
    const uint256 forgotten = records[1]->GetHash();
    WITH_LOCK(wallet->cs_wallet, wallet->ForgetWalletTx(forgotten));
    std::set<OutputIndex> expected{Out(late, 0)};
    for (size_t i = 2; i < records.size(); ++i) expected.insert(Out(*records[i], 0));
    for (int listing = 0; listing < 2; ++listing) EXPECT_EQ(Indexes(List()), expected);
    EXPECT_EQ(wallet->GetAvailableBalance(), (3 + 4 + 5 + 6 + 7) * COIN);

    // Many records added since the last listing (as a rescan adds them),
    // one of them forgotten before the next.
    std::vector<uint256> added;
    for (int i = 0; i < 100; ++i) added.push_back(Add({COIN}, Confirmed(6)).GetHash());
    WITH_LOCK(wallet->cs_wallet, wallet->ForgetWalletTx(added[37]));
    for (const uint256& id : added) {
        if (id != added[37]) expected.insert(COutPoint(id, 0));
    }
    EXPECT_EQ(Indexes(List()), expected);
}

// A listing walks an index of the transactions that may hold coins; a
// record forgotten leaves it, and one added to the map by other means than
// the wallet's own is listed all the same.
TEST_F(SpendTest, ForgottenAndOutsideRecordsKeepTheListingTrue)
{
    const CWalletTx& gone = Add({COIN}, Confirmed(6));
    const CWalletTx& stays = Add({2 * COIN}, Confirmed(6));
    const OutputIndex kept = Out(stays, 0);
    EXPECT_EQ(List().size(), 2u);

    const uint256 gone_hash = gone.GetHash();
    WITH_LOCK(wallet->cs_wallet, wallet->ForgetWalletTx(gone_hash));
    EXPECT_EQ(Indexes(List()), (std::set<OutputIndex>{kept}));

    CMutableTransaction mtx;
    mtx.vin.emplace_back(GetRandHash(), 0);
    mtx.vout.emplace_back(3 * COIN, script);
    const CTransactionRef outside = MakeTransactionRef(mtx);
    {
        LOCK(wallet->cs_wallet);
        CWalletTx& wtx = wallet->mapWallet.emplace(outside->GetHash(), CWalletTx(wallet.get(), outside))
                             .first->second;
        wtx.m_confirm = Confirmed(6);
    }
    EXPECT_EQ(Indexes(List()), (std::set<OutputIndex>{kept, COutPoint(outside->GetHash(), 0)}));
}

// A transaction's own tests (finality, trust) leave out all its outputs,
// whichever of them comes first: a spent or foreign output ahead of a coin
// changes nothing.
TEST_F(SpendTest, TransactionTestsApplyToEveryOutput)
{
    CKey other;
    other.MakeNewKey(true);
    const CScript foreign = GetScriptForDestination(WitnessV0KeyHash(other.GetPubKey()));
    const CWalletTx& funding = Add({COIN, COIN}, Confirmed(10));
    // Not final: a foreign output, then a coin.
    CMutableTransaction mtx;
    mtx.vin.emplace_back(GetRandHash(), 0);
    mtx.vout.emplace_back(COIN, foreign);
    mtx.vout.emplace_back(COIN, script);
    mtx.nLockTime = 77;
    const CTransactionRef not_final = MakeTransactionRef(mtx);
    chain.non_final.insert(not_final->GetHash());
    WITH_LOCK(wallet->cs_wallet, wallet->AddToWallet(not_final, std::nullopt, Unconfirmed(), nullptr, false));
    WITH_LOCK(wallet->cs_wallet, wallet->GetWalletTx(not_final->GetHash())->fInMempool = true);
    // Untrusted (another's, unconfirmed, in the pool): a spent output of
    // its own, then a coin.
    const CWalletTx& untrusted = Add({2 * COIN, 3 * COIN}, Unconfirmed(), /*in_mempool=*/true);
    Add({COutPoint(untrusted.GetHash(), 0)}, {COIN}, foreign, Confirmed(1));
    // Final and confirmed: a spent output, then a coin.
    Add({COutPoint(funding.GetHash(), 0)}, {COIN / 2}, foreign, Confirmed(2));

    EXPECT_EQ(Indexes(List()), (std::set<OutputIndex>{Out(funding, 1)}));
    const std::vector<COutputCoin> all = List(nullptr, /*only_safe=*/false);
    EXPECT_EQ(Indexes(all), (std::set<OutputIndex>{Out(funding, 1), Out(untrusted, 1)}));
    for (const COutputCoin& c : all) EXPECT_EQ(c.GetOutput().fSafe, c.GetIndex() == Out(funding, 1));
}

// ---------------------------------------------------------------------------
// Grouping and the selection driver. Coins are listed by hand, so that each
// case shows exactly the depths, chains and destinations it is about.

class SelectTest : public SpendTest
{
protected:
    // Output n of wtx as a listed transparent coin.
    COutputCoin Listed(const CWalletTx& wtx, int n, int depth, bool spendable = true)
    {
        COutput out(&wtx, n, depth, /*fSpendable=*/false, /*fSolvable=*/true, /*fSafe=*/true);
        // Sized by hand: a P2WPKH input with the largest signature.
        out.fSpendable = spendable;
        out.nInputBytes = spendable ? 68 : -1;
        return out;
    }
    std::vector<COutputCoin> ListedAll(const CWalletTx& wtx, int depth)
    {
        std::vector<COutputCoin> coins;
        for (size_t n = 0; n < wtx.tx->vout.size(); ++n) coins.push_back(Listed(wtx, static_cast<int>(n), depth));
        return coins;
    }

    bool Select(const std::vector<COutputCoin>& coins, CAmount target, const CCoinControl& cc,
                std::set<CInputCoin>& selected, CAmount& value, CoinSelectionParams params = Knapsack())
    {
        LOCK(wallet->cs_wallet);
        selected.clear();
        value = 0;
        bool bnb_used = false;
        return wallet->SelectCoins(coins, target, selected, value, cc, params, bnb_used);
    }
    static CoinSelectionParams Knapsack()
    {
        CoinSelectionParams params;
        params.use_bnb = false;
        return params;
    }
    static std::set<OutputIndex> Indexes(const std::set<CInputCoin>& coins)
    {
        std::set<OutputIndex> out;
        for (const CInputCoin& c : coins) out.insert(c.GetIndex());
        return out;
    }
};

TEST_F(SelectTest, AvoidingPartialSpendsGroupsTenCoinsOfOneAddressAtATime)
{
    // 25 coins to one address, then one to another, and an output the
    // wallet cannot spend.
    CKey other;
    other.MakeNewKey(true);
    const CScript other_script = GetScriptForDestination(PKHash(other.GetPubKey()));
    const CWalletTx& many = Add({}, std::vector<CAmount>(25, COIN), script, Confirmed(6));
    const CWalletTx& single = Add({}, {2 * COIN}, other_script, Confirmed(6));
    std::vector<COutputCoin> coins = ListedAll(many, 6);
    coins.push_back(Listed(single, 0, 6));
    coins.push_back(Listed(single, 0, 6, /*spendable=*/false));

    LOCK(wallet->cs_wallet);
    const std::vector<OutputGroup> grouped = wallet->GroupOutputs(coins, /*single_coin=*/false, 25);
    // The two full groups come first, as they fill; then the map's entries
    // in destination order.
    ASSERT_EQ(grouped.size(), 4u);
    EXPECT_EQ(grouped[0].m_outputs.size(), 10u);
    EXPECT_EQ(grouped[1].m_outputs.size(), 10u);
    EXPECT_EQ(grouped[0].m_ancestors, 0u);
    EXPECT_EQ(grouped[1].m_ancestors, 0u);
    size_t rest = 0, other_group = 0;
    for (size_t i = 2; i < 4; ++i) {
        if (grouped[i].m_outputs.size() == 5) {
            rest = i;
            EXPECT_EQ(grouped[i].m_value, 5 * COIN);
            // The rest of a filled address looks like a long chain.
            EXPECT_EQ(grouped[i].m_ancestors, 24u);
        } else {
            other_group = i;
            EXPECT_EQ(grouped[i].m_outputs.size(), 1u);
            EXPECT_EQ(grouped[i].m_ancestors, 0u);
        }
    }
    EXPECT_NE(rest, 0u);
    EXPECT_NE(other_group, 0u);
    CTxDestination a, b;
    ASSERT_TRUE(ExtractDestination(script, a));
    ASSERT_TRUE(ExtractDestination(other_script, b));
    EXPECT_EQ(rest < other_group, a < b);

    // One group per spendable coin otherwise.
    const std::vector<OutputGroup> singles = wallet->GroupOutputs(coins, /*single_coin=*/true, 25);
    EXPECT_EQ(singles.size(), 26u);
}

TEST_F(SelectTest, GroupingByDestinationMatchesTheMapOfDestinations)
{
    // Destinations that share their leading bytes (equal sort keys, told
    // apart by the rest), a witness destination of another kind, an address
    // with enough coins to fill two groups, and outputs without a
    // destination between them, listed in several orders. Each grouping is
    // compared with the plain formulation: the coins in listing order, a map
    // from destination to its open group, a full group closed (and placed)
    // when its destination's next coin comes, then the map's groups.
    auto hash_with = [](unsigned char last) {
        std::vector<unsigned char> bytes(20, 0xab);
        bytes[19] = last;
        return uint160(bytes);
    };
    const std::vector<CScript> scripts = {
        GetScriptForDestination(PKHash(hash_with(2))),
        GetScriptForDestination(PKHash(hash_with(1))),
        GetScriptForDestination(WitnessV0KeyHash(hash_with(1))),
        GetScriptForDestination(ScriptHash(hash_with(3))),
        CScript() << OP_TRUE,
        script,
    };
    const std::vector<int> coins_per_script = {3, 2, 2, 1, 3, 23};
    std::vector<COutputCoin> listed;
    for (size_t i = 0; i < scripts.size(); ++i) {
        const CWalletTx& wtx = Add({}, std::vector<CAmount>(coins_per_script[i], COIN), scripts[i], Confirmed(6));
        for (COutputCoin& coin : ListedAll(wtx, 6)) listed.push_back(std::move(coin));
    }
    listed.push_back(Listed(*listed.front().GetWalletTx(), 0, 6, /*spendable=*/false));

    struct Group {
        std::vector<OutputIndex> coins;
        bool rest_of_full{false};
        bool operator==(const Group& other) const
        {
            return coins == other.coins && rest_of_full == other.rest_of_full;
        }
    };
    const size_t max_ancestors = 25;
    auto expected_groups = [&](const std::vector<COutputCoin>& coins) {
        std::vector<Group> groups;
        std::map<CTxDestination, Group> open;
        for (const COutputCoin& coin : coins) {
            if (!coin.IsSpendable()) continue;
            CTxDestination dest;
            if (!coin.GetDestination(dest)) {
                groups.push_back({{coin.GetIndex()}, false});
                continue;
            }
            Group& group = open[dest];
            if (group.coins.size() >= OUTPUT_GROUP_MAX_ENTRIES) {
                groups.push_back({group.coins, false});
                group.coins.clear();
                group.rest_of_full = true;
            }
            group.coins.push_back(coin.GetIndex());
        }
        for (auto& [dest, group] : open) groups.push_back(group);
        return groups;
    };
    auto made_groups = [&](const std::vector<COutputCoin>& coins) {
        LOCK(wallet->cs_wallet);
        std::vector<Group> groups;
        for (const OutputGroup& group : wallet->GroupOutputs(coins, /*single_coin=*/false, max_ancestors)) {
            Group made;
            for (const CInputCoin& coin : group.m_outputs) made.coins.push_back(coin.GetIndex());
            made.rest_of_full = group.m_ancestors == max_ancestors - 1;
            groups.push_back(made);
        }
        return groups;
    };

    FastRandomContext rng(uint256S("5eed"));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::vector<Group> expected = expected_groups(listed);
        // Five destinations, the big one filling two groups besides its
        // rest, and three coins without a destination.
        ASSERT_EQ(expected.size(), 10u);
        EXPECT_TRUE(made_groups(listed) == expected);
        Shuffle(listed.begin(), listed.end(), rng);
    }
}

// A send compares a plan without grouping with one that groups coins by
// destination; where no two coins share a destination the second takes the
// first one's groups of one coin. Whether they serve is told from the
// coins' scripts and address indexes: never where grouping would join
// coins (one script twice, a key paid to its own script and to its hash's,
// one address index twice, a group of two), and for coins whose
// destinations all differ.
TEST_F(SelectTest, OneCoinGroupsServeGroupingByDestinationOnlyWhereNoDestinationRepeats)
{
    CKey second;
    second.MakeNewKey(true);
    const CPubKey pub = key.GetPubKey();
    const CScript key_hash = GetScriptForDestination(PKHash(pub));
    const CScript raw_key = GetScriptForRawPubKey(pub);
    const CScript other_witness = GetScriptForDestination(WitnessV0KeyHash(second.GetPubKey()));
    const CScript script_hash = GetScriptForDestination(ScriptHash(other_witness));
    const CScript no_destination = CScript() << OP_TRUE;
    auto add_paying = [&](const std::vector<CScript>& to) -> const CWalletTx& {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(GetRandHash(), 0);
        for (const CScript& out : to) mtx.vout.emplace_back(COIN, out);
        LOCK(wallet->cs_wallet);
        return *wallet->AddToWallet(MakeTransactionRef(std::move(mtx)), std::nullopt, Confirmed(6), nullptr, false);
    };

    struct Case {
        const char* name;
        std::vector<CScript> scripts;
        bool serve;
    };
    const std::vector<Case> cases = {
        {"destinations of every kind, each once", {script, other_witness, key_hash, script_hash}, true},
        {"one script twice", {script, other_witness, script}, false},
        {"a key paid to its own script and to its hash's", {raw_key, key_hash}, false},
        {"a coin without a destination", {no_destination, script}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<COutputCoin> coins = ListedAll(add_paying(c.scripts), 6);
        LOCK(wallet->cs_wallet);
        const std::vector<OutputGroup> singles = wallet->GroupOutputs(coins, /*single_coin=*/true, 25);
        const std::vector<OutputGroup> by_destination = wallet->GroupOutputs(coins, /*single_coin=*/false, 25);
        ASSERT_EQ(singles.size(), c.scripts.size());
        EXPECT_EQ(OneCoinGroupsAreByDestination(singles), c.serve);
        // Grouping joins coins exactly where they do not serve.
        EXPECT_EQ(by_destination.size() == singles.size(), c.serve);
        // Groups of more than one coin are never taken for one-coin groups.
        EXPECT_FALSE(OneCoinGroupsAreByDestination(by_destination) && by_destination.size() < singles.size());
    }

    // Extension-block coins: their address index decides their address.
    auto zode_coins = [&](const std::vector<uint32_t>& indexes) {
        std::vector<COutputCoin> coins;
        for (uint32_t index : indexes) {
            const mw::Coin coin = AddZodeCoin(COIN, 6, index);
            coins.emplace_back(MWOutput{coin, 6, StealthAddress::Random(), zode_records.at(coin.output_id)});
        }
        LOCK(wallet->cs_wallet);
        return wallet->GroupOutputs(coins, /*single_coin=*/true, 25);
    };
    EXPECT_TRUE(OneCoinGroupsAreByDestination(zode_coins({2, 3, 4})));
    EXPECT_FALSE(OneCoinGroupsAreByDestination(zode_coins({2, 5, 2})));
}

TEST_F(SelectTest, LadderOfEligibilityFilters)
{
    // One confirmed coin short of the target, and the wallet's own
    // unconfirmed change, whose transaction sits on a chain of `ancestors`
    // in the memory pool.
    struct Case {
        const char* name;
        size_t ancestors;
        bool spend_zero_conf_change;
        bool reject_long_chains;
        bool want;
    };
    const std::vector<Case> cases{
        {"no chain: the first filter of unconfirmed change", 0, true, false, true},
        {"short chain: from the third filter", 2, true, false, true},
        {"short chain, no zero-conf change", 2, false, false, false},
        {"chain of 12: half the limit", 12, true, false, true},
        {"chain of 24: one below the limit", 24, true, false, true},
        {"chain past the limit: last filter", 40, true, false, true},
        {"chain past the limit, long chains refused", 40, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CWalletTx& confirmed = Add({COIN}, Confirmed(6));
        const CWalletTx& funding = Add({2 * COIN}, Confirmed(6));
        const CWalletTx& chained =
            Add({COutPoint(funding.GetHash(), 0)}, {COIN}, script, Unconfirmed(), /*in_mempool=*/true);
        chain.chain_length[chained.GetHash()] = c.ancestors;
        wallet->m_spend_zero_conf_change = c.spend_zero_conf_change;
        gArgs.ForceSetArg("-walletrejectlongchains", c.reject_long_chains ? "1" : "0");

        std::set<CInputCoin> selected;
        CAmount value;
        const bool ok =
            Select({Listed(confirmed, 0, 6), Listed(chained, 0, 0)}, 2 * COIN, CCoinControl(), selected, value);
        EXPECT_EQ(ok, c.want);
        if (ok) {
            EXPECT_EQ(value, 2 * COIN);
        }
    }
    gArgs.ForceSetArg("-walletrejectlongchains", "0");
}

TEST_F(SelectTest, UnconfirmedCoinsOfOthersAreNeverSelected)
{
    const CWalletTx& theirs = Add({3 * COIN}, Unconfirmed(), true);
    std::set<CInputCoin> selected;
    CAmount value;
    EXPECT_FALSE(Select({Listed(theirs, 0, 0)}, COIN, CCoinControl(), selected, value));
}

TEST_F(SelectTest, OnlySelectedCoinsWhenNoOthersAreAllowed)
{
    const CWalletTx& wtx = Add({3 * COIN, 4 * COIN, 5 * COIN}, Confirmed(6));
    const std::vector<COutputCoin> coins{Listed(wtx, 0, 6), Listed(wtx, 1, 6, /*spendable=*/false)};

    CCoinControl cc;
    cc.Select(Out(wtx, 0));
    cc.Select(Out(wtx, 1));
    std::set<CInputCoin> selected;
    CAmount value;
    // Every listed coin is taken, a non-spendable one aside; no search.
    EXPECT_TRUE(Select(coins, 3 * COIN, cc, selected, value));
    EXPECT_EQ(Indexes(selected), (std::set<OutputIndex>{Out(wtx, 0)}));
    EXPECT_EQ(value, 3 * COIN);
    EXPECT_FALSE(Select(coins, 3 * COIN + 1, cc, selected, value));
    EXPECT_EQ(value, 3 * COIN);
}

TEST_F(SelectTest, PresetInputsJoinTheSearchOnce)
{
    const CWalletTx& wtx = Add({5 * COIN, 3 * COIN}, Confirmed(6));
    const mw::Coin zode = AddZodeCoin(4 * COIN, 6);
    std::vector<COutputCoin> coins = ListedAll(wtx, 6);
    coins.push_back(MWOutput{zode, 6, *zode.address, zode_records.at(zode.output_id)});

    CCoinControl cc;
    cc.fAllowOtherInputs = true;
    cc.Select(zode.output_id);
    std::set<CInputCoin> selected;
    CAmount value;

    // Covered by the preset coin alone: no search, only the preset coin.
    EXPECT_TRUE(Select(coins, 4 * COIN, cc, selected, value));
    EXPECT_EQ(Indexes(selected), (std::set<OutputIndex>{zode.output_id}));
    EXPECT_EQ(value, 4 * COIN);

    // The search adds to it, without taking the preset coin a second time.
    EXPECT_TRUE(Select(coins, 7 * COIN, cc, selected, value));
    EXPECT_EQ(Indexes(selected), (std::set<OutputIndex>{Out(wtx, 1), zode.output_id}));
    EXPECT_EQ(value, 7 * COIN);
    // Were the preset coin still listed, it alone would match the 4 coins
    // left to find, and be counted twice.
    EXPECT_TRUE(Select(coins, 8 * COIN, cc, selected, value));
    EXPECT_EQ(Indexes(selected), (std::set<OutputIndex>{Out(wtx, 0), zode.output_id}));
    EXPECT_EQ(value, 9 * COIN);

    // A preset output that is not the wallet's own, or that the wallet does
    // not know, fails the whole selection.
    for (const OutputIndex& bad : std::vector<OutputIndex>{
             mw::Hash(std::vector<uint8_t>(32, 0x55)), COutPoint(wtx.GetHash(), 2), COutPoint(GetRandHash(), 0)}) {
        CCoinControl bad_cc = cc;
        bad_cc.Select(bad);
        EXPECT_FALSE(Select(coins, COIN, bad_cc, selected, value));
    }
    const mw::Coin foreign = AddZodeCoin(9 * COIN, 6, mw::UNKNOWN_INDEX);
    CCoinControl foreign_cc = cc;
    foreign_cc.Select(foreign.output_id);
    EXPECT_FALSE(Select(coins, COIN, foreign_cc, selected, value));
}

TEST_F(SelectTest, PresetInputsWorthMoreThanMaxMoneyFailTheSelection)
{
    // A draft may name outputs that are spent already, so the preset inputs
    // may together be worth more than the whole supply, and more than 64
    // bits hold. Totals (python3): 2 * MAX_MONEY = 15000000000200000000 and
    // 7500000000000000000 + 7499999999999990000 = 14999999999999990000,
    // both above 2^63 - 1; 2 * (2^64 // 9) = 4099276460824344802.
    struct Case {
        const char* name;
        std::vector<CAmount> preset;  // outputs the coin control selects
        std::vector<CAmount> listed;  // further coins the search may take
        CAmount target;
        bool want;
        CAmount want_value;
    };
    const std::vector<Case> cases{
        {"two presets of MAX_MONEY", {MAX_MONEY, MAX_MONEY}, {}, COIN, false, 0},
        {"the supply and its change", {7500000000000000000, 7499999999999990000}, {}, COIN, false, 0},
        {"MAX_MONEY and one mottlin", {MAX_MONEY, 1}, {}, COIN, false, 0},
        {"one preset above MAX_MONEY", {std::numeric_limits<CAmount>::max()}, {}, COIN, false, 0},
        {"presets worth MAX_MONEY exactly", {MAX_MONEY - 1, 1}, {}, COIN, true, MAX_MONEY},
        {"two presets of 2^64/9", {2049638230412172401, 2049638230412172401}, {}, COIN, true, 4099276460824344802},
        {"preset and search reach MAX_MONEY", {MAX_MONEY - COIN}, {COIN}, MAX_MONEY, true, MAX_MONEY},
        {"preset and search one past MAX_MONEY", {MAX_MONEY - COIN}, {COIN + 1}, MAX_MONEY, false, 0},
        {"the supply preset, the supply found again", {7499999999999990000}, {7500000000000000000}, MAX_MONEY, false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CWalletTx& presets = Add(c.preset, Confirmed(6));
        const CWalletTx& others = Add(c.listed, Confirmed(6));
        std::vector<COutputCoin> coins = ListedAll(others, 6);
        CCoinControl cc;
        cc.fAllowOtherInputs = true;
        for (size_t n = 0; n < c.preset.size(); ++n) cc.Select(Out(presets, static_cast<uint32_t>(n)));

        std::set<CInputCoin> selected;
        CAmount value;
        EXPECT_EQ(Select(coins, c.target, cc, selected, value), c.want);
        if (c.want) {
            EXPECT_EQ(value, c.want_value);
        }
    }
}

TEST_F(SelectTest, BranchAndBoundChargesInputFeesUnlessRecipientsPay)
{
    // A coin of exactly the target: a match only when its input costs the
    // sender nothing.
    const CWalletTx& wtx = Add({COIN}, Confirmed(6));
    CoinSelectionParams params;
    params.use_bnb = true;
    params.m_effective_feerate = CFeeRate(10000);
    params.m_long_term_feerate = CFeeRate(10000);
    params.m_discard_feerate = CFeeRate(10000);

    LOCK(wallet->cs_wallet);
    const std::vector<OutputGroup> groups = wallet->GroupOutputs({Listed(wtx, 0, 6)}, true, 25);
    std::set<CInputCoin> selected;
    CAmount value = 0;
    bool bnb_used = false;
    EXPECT_FALSE(wallet->SelectCoinsMinConf(COIN, CoinEligibilityFilter(1, 6, 0), groups, selected, value, params,
                                           bnb_used));
    EXPECT_TRUE(bnb_used);

    params.m_subtract_fee_outputs = true;
    EXPECT_TRUE(wallet->SelectCoinsMinConf(COIN, CoinEligibilityFilter(1, 6, 0), groups, selected, value, params,
                                          bnb_used));
    EXPECT_EQ(value, COIN);
    EXPECT_EQ(selected.size(), 1u);

    // The knapsack works on plain values.
    params.use_bnb = false;
    params.m_subtract_fee_outputs = false;
    EXPECT_TRUE(wallet->SelectCoinsMinConf(COIN, CoinEligibilityFilter(1, 6, 0), groups, selected, value, params,
                                          bnb_used));
    EXPECT_FALSE(bnb_used);
}

// Branch and bound takes of each group the coins worth more than their
// input fee: a group of one destination holding a coin below its fee is
// searched without that coin, a group without one whole.
TEST_F(SelectTest, BranchAndBoundSearchesTheCoinsOfAGroupWorthTheirFee)
{
    // 680 mottlins for each 68-byte input at 10,000 per 1,000 bytes.
    const CWalletTx& wtx = Add({COIN, 500, COIN / 2}, Confirmed(6));
    CoinSelectionParams params;
    params.use_bnb = true;
    params.m_effective_feerate = CFeeRate(10'000);
    params.m_long_term_feerate = CFeeRate(10'000);
    params.m_discard_feerate = CFeeRate(10'000);
    constexpr CAmount fee = 680;

    struct Case {
        const char* name;
        std::vector<int> outputs;
        CAmount target;
        std::set<int> want;
    };
    const std::vector<Case> cases{
        {"dust in the group", {0, 1}, COIN - fee, {0}},
        {"every coin worth its fee", {0, 2}, COIN + COIN / 2 - 2 * fee, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<COutputCoin> coins;
        for (const int n : c.outputs) coins.push_back(Listed(wtx, n, 6));
        LOCK(wallet->cs_wallet);
        // One address: one group.
        const std::vector<OutputGroup> groups = wallet->GroupOutputs(coins, /*single_coin=*/false, 25);
        ASSERT_EQ(groups.size(), 1u);
        std::set<CInputCoin> selected;
        CAmount value = 0;
        bool bnb_used = false;
        ASSERT_TRUE(wallet->SelectCoinsMinConf(c.target, CoinEligibilityFilter(1, 6, 0), groups, selected, value,
                                               params, bnb_used));
        EXPECT_TRUE(bnb_used);
        std::set<OutputIndex> want;
        CAmount want_value = 0;
        for (const int n : c.want) {
            want.insert(Out(wtx, n));
            want_value += wtx.tx->vout[n].nValue;
        }
        EXPECT_EQ(Indexes(selected), want);
        EXPECT_EQ(value, want_value);
    }
}

// ---------------------------------------------------------------------------
// Signing

// A transaction spending `outpoints`, paying one output to `to`.
CMutableTransaction Spending(const std::vector<COutPoint>& outpoints, const CScript& to)
{
    CMutableTransaction mtx;
    for (const COutPoint& op : outpoints) mtx.vin.emplace_back(op);
    mtx.vout.emplace_back(COIN / 2, to);
    return mtx;
}

// Whether input n of mtx is validly signed for `spent`.
bool InputVerifies(const CMutableTransaction& mtx, unsigned int n, const CTxOut& spent)
{
    const CTransaction tx(mtx);
    return VerifyScript(mtx.vin[n].scriptSig, spent.scriptPubKey, &mtx.vin[n].scriptWitness,
                        STANDARD_SCRIPT_VERIFY_FLAGS, MutableTransactionSignatureChecker(&mtx, n, spent.nValue));
}

TEST_F(SpendTest, SignTransactionSignsWhatTheWalletKnowsOrNothing)
{
    const CWalletTx& funding = Add({COIN, 2 * COIN}, Confirmed(6));
    LOCK(wallet->cs_wallet);

    CMutableTransaction mtx = Spending({COutPoint(funding.GetHash(), 0), COutPoint(funding.GetHash(), 1)}, script);
    ASSERT_TRUE(wallet->SignTransaction(mtx));
    EXPECT_TRUE(InputVerifies(mtx, 0, funding.tx->vout[0]));
    EXPECT_TRUE(InputVerifies(mtx, 1, funding.tx->vout[1]));

    // An input the wallet does not know: nothing is signed at all.
    mtx = Spending({COutPoint(funding.GetHash(), 0), COutPoint(GetRandHash(), 0)}, script);
    EXPECT_FALSE(wallet->SignTransaction(mtx));
    EXPECT_TRUE(mtx.vin[0].scriptWitness.IsNull());
    EXPECT_TRUE(mtx.vin[0].scriptSig.empty());
    // An output number beyond the transaction's outputs: the same.
    mtx = Spending({COutPoint(funding.GetHash(), 2)}, script);
    EXPECT_FALSE(wallet->SignTransaction(mtx));

    // With the coins given, the known input is signed and the other one
    // reported.
    mtx = Spending({COutPoint(funding.GetHash(), 0), COutPoint(GetRandHash(), 0)}, script);
    std::map<COutPoint, Coin> coins{{mtx.vin[0].prevout, Coin(funding.tx->vout[0], TIP_HEIGHT - 5, false)}};
    std::map<int, std::string> errors;
    EXPECT_FALSE(wallet->SignTransaction(mtx, coins, SIGHASH_ALL, errors));
    EXPECT_TRUE(InputVerifies(mtx, 0, funding.tx->vout[0]));
    EXPECT_EQ(errors.count(1), 1u);
    EXPECT_EQ(errors.count(0), 0u);
}

TEST_F(SpendTest, WalletWithoutKeyManagersSignsNothing)
{
    CWallet bare(&chain, "bare", CreateMockWalletDatabase());
    const CScript any = GetScriptForDestination(PKHash(key.GetPubKey()));
    EXPECT_EQ(bare.GetSolvingProvider(DestinationAddr(any)), nullptr);
    std::string sig;
    EXPECT_EQ(bare.SignMessage("hello", PKHash(key.GetPubKey()), sig), SigningResult::PRIVATE_KEY_NOT_AVAILABLE);

    CMutableTransaction mtx = Spending({COutPoint(GetRandHash(), 0)}, any);
    std::map<int, std::string> errors;
    EXPECT_FALSE(WITH_LOCK(bare.cs_wallet, return bare.SignTransaction(mtx, {}, SIGHASH_ALL, errors)));

    PartiallySignedTransaction psbt(mtx);
    bool complete = true;
    EXPECT_EQ(bare.FillPSBT(psbt, complete), TransactionError::OK);
    EXPECT_FALSE(complete);
    // Nothing to sign is complete.
    PartiallySignedTransaction empty(CMutableTransaction{});
    EXPECT_EQ(bare.FillPSBT(empty, complete), TransactionError::OK);
    EXPECT_TRUE(complete);
}

TEST_F(SpendTest, FillPSBTAddsPreviousTransactionsThenSigns)
{
    const CWalletTx& funding = Add({COIN}, Confirmed(6));
    const CMutableTransaction mtx = Spending({COutPoint(funding.GetHash(), 0)}, script);

    // Without signing: the previous transaction, no signature.
    PartiallySignedTransaction psbt(mtx);
    bool complete = true;
    size_t n_signed = 99;
    EXPECT_EQ(wallet->FillPSBT(psbt, complete, SIGHASH_ALL, /*sign=*/false, /*bip32derivs=*/true, &n_signed),
              TransactionError::OK);
    EXPECT_FALSE(complete);
    ASSERT_TRUE(psbt.inputs[0].non_witness_utxo);
    EXPECT_EQ(psbt.inputs[0].non_witness_utxo->GetHash(), funding.GetHash());
    EXPECT_TRUE(psbt.inputs[0].partial_sigs.empty());
    EXPECT_TRUE(psbt.inputs[0].final_script_witness.IsNull());

    // Signing completes it.
    EXPECT_EQ(wallet->FillPSBT(psbt, complete, SIGHASH_ALL, /*sign=*/true, /*bip32derivs=*/true, &n_signed),
              TransactionError::OK);
    EXPECT_TRUE(complete);
    EXPECT_EQ(n_signed, 1u);

    // A PSBT listing fewer inputs than its transaction is refused.
    PartiallySignedTransaction short_psbt(mtx);
    short_psbt.inputs.clear();
    EXPECT_THROW(wallet->FillPSBT(short_psbt, complete), std::out_of_range);
}

TEST_F(SpendTest, SignMessageWithTheKeyOfTheAddress)
{
    const PKHash own(key.GetPubKey());
    std::string sig;
    ASSERT_EQ(wallet->SignMessage("a message", own, sig), SigningResult::OK);
    EXPECT_EQ(MessageVerify(EncodeDestination(own), sig, "a message"), MessageVerificationResult::OK);
    EXPECT_NE(MessageVerify(EncodeDestination(own), sig, "another message"), MessageVerificationResult::OK);

    CKey other;
    other.MakeNewKey(true);
    EXPECT_EQ(wallet->SignMessage("a message", PKHash(other.GetPubKey()), sig),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
}

}  // namespace
