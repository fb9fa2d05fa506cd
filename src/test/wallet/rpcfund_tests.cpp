// Funding a caller's transaction from the wallet: the options FundTransaction
// reads (types, synonyms, conflicts and the order of their checks), what they
// do to the coin control and the funded transaction, fundrawtransaction's
// decoding and answer, and send's argument merging, its superseded option
// names and the six shapes of its answer.
//
// One wallet on one short chain serves every test. Its coins are confirmed
// records whose parents are not on the chain, so a transaction that send
// commits stays in the wallet while the memory pool refuses it.
#include <amount.h>
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/Keychain.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <random.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <sync.h>
#include <test/wallet/wallet_fixture.h>
#include <util/fees.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/translation.h>
#include <util/moneystr.h>
#include <wallet/coincontrol.h>
#include <wallet/rpcwallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/spend.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using wallet_test::ForeignScript;
using wallet_test::WalletFixture;

using wallet_test::CENT;

// UniValue reads bare scalars as well as objects, so a table can pass null or true as the whole
// options value. Malformed text inside a FailureOf lambda would come back as code -1 with this
// text, and the message comparison would then show it.
UniValue FundJson(const std::string& text)
{
    UniValue value;
    if (!value.read(text)) throw std::runtime_error("bad JSON in test: " + text);
    return value;
}

// The two zeros switch off the signature-operation adjustment, so the result follows from the
// transaction's weight alone. On an unsigned transaction it leaves out the witness that signing
// adds, which the fee bounds below have to allow for.
int64_t VSize(const CMutableTransaction& tx)
{
    return GetVirtualTransactionSize(CTransaction(tx), 0, 0);
}

// A space follows each key, the last one too, so expected strings end in a space, as in "hex fee
// changepos ". UniValue keeps keys in the order they were pushed, so comparing this string pins
// the order of the answer's fields as well as their names. An object without keys gives an empty
// string.
std::string FundKeyList(const UniValue& obj)
{
    std::string keys;
    for (const std::string& key : obj.getKeys()) keys += key + " ";
    return keys;
}

// A thrown JSON-RPC error, or the JSON library's runtime error, which the
// dispatcher reports as -1 with its text.
struct Failure {
    int code;
    std::string message;
};

// Returns nothing when the callable finishes normally, so callers assert has_value() before they
// read the fields. An exception of another type passes through and fails the test by itself.
template <typename Fn>
std::optional<Failure> FailureOf(Fn&& fn)
{
    try {
        fn();
    } catch (const UniValue& error) {
        // JSON-RPC errors are thrown as a UniValue object, not as a std::exception, so they need a
        // handler of their own. The object carries a numeric code and a message.
        return Failure{error["code"].get_int(), error["message"].get_str()};
    } catch (const std::runtime_error& e) {
        // RPC_MISC_ERROR is -1. The UniValue accessors such as get_bool and get_int throw
        // std::runtime_error on a wrong type, and this is how the tables come to expect
        // RPC_MISC_ERROR for those cases.
        return Failure{RPC_MISC_ERROR, e.what()};
    }
    return std::nullopt;
}

class FundRpcTest : public ::testing::Test
{
protected:
    // GoogleTest calls this once before a suite's first test. SendCommandTest inherits it, so that
    // suite gets a fresh fixture after the previous one has been deleted.
    static void SetUpTestSuite()
    {
        s_fixture = new WalletFixture();
        s_fixture->MineBlocks(10);
        // AddCoin stamps its records with the wallet's last block height and hash, so the wallet
        // must have processed the mined blocks before the first coin is added.
        s_fixture->SyncWithValidationQueue();
        // Call names no wallet in its request, so the commands have to find this one among the
        // registered wallets. The tests that call FundTransaction directly pass the pointer and do
        // not depend on this.
        ASSERT_TRUE(AddWallet(s_fixture->SharedWallet()));
        // Enough coins for every funding; no test spends them for good.
        for (int i = 0; i < 4; ++i) AddCoin(COIN);
    }
    static void TearDownTestSuite()
    {
        delete s_fixture;
        // The pointer is shared with the derived suite; clearing it keeps it from dangling until
        // the next SetUpTestSuite assigns a new fixture.
        s_fixture = nullptr;
    }

    // Runs before each test of this class and of SendCommandTest, so a test starts from the same
    // wallet settings whatever ran before. The fallback fee lets funding succeed without an
    // explicit rate on a chain too short for estimates. With replaceability off by default, a
    // signalling sequence in a result must come from the options or the command.
    void SetUp() override
    {
        CWallet& w = wallet();
        w.m_allow_fallback_fee = true;
        w.m_signal_rbf = false;
    }

    static CWallet& wallet() { return s_fixture->Wallet(); }

    // A confirmed wallet coin of `amount` paying `script` (a fresh wallet
    // address by default).
    static COutPoint AddCoin(CAmount amount, CScript script = {})
    {
        if (script.empty()) script = GetScriptForDestination(s_fixture->NewDestination());
        CMutableTransaction mtx;
        // The random parent id makes the transaction id unique, so two coins with the same amount
        // and script do not collapse into one wallet record.
        mtx.vin.emplace_back(COutPoint(GetRandHash(), 0));
        mtx.vout.emplace_back(amount, script);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        LOCK(wallet().cs_wallet);
        // The record claims the wallet's current last block, which gives it one confirmation.
        // Position 1 puts it after the coinbase, which sits at 0. The lock taken above keeps
        // height and hash from the same block and covers the insertion too.
        const CWalletTx::Confirmation confirm(CWalletTx::CONFIRMED, wallet().GetLastBlockHeight(),
                                              wallet().GetLastBlockHash(), 1);
        if (wallet().AddToWallet(tx, std::nullopt, confirm) == nullptr) throw std::runtime_error("AddToWallet failed");
        return COutPoint(tx->GetHash(), 0);
    }

    // A draft paying two foreign scripts 0.10 and 0.20.
    static CMutableTransaction Draft()
    {
        // The two outputs total 0.30, which a single 1.00 coin from the suite's setup covers with
        // change left over. There are no inputs and the lock time keeps its default, so whatever
        // else appears in a funded copy was put there by the funding.
        CMutableTransaction tx;
        tx.vout.emplace_back(10 * CENT, ForeignScript());
        tx.vout.emplace_back(20 * CENT, ForeignScript());
        return tx;
    }

    struct Funded {
        CMutableTransaction tx;
        CCoinControl cc;
        // The starting values cannot be mistaken for a result: tests expect a fee above zero, and
        // -7 is neither the -1 that means no change output nor a valid output index.
        CAmount fee{-1};
        int change_position{-7};
    };

    // The transaction is taken by value, so the caller's draft stays as it was and can be compared
    // with the result. override_min_fee chooses between the two commands' behaviour: true as
    // fundrawtransaction passes it, false as send does. An error from FundTransaction passes
    // straight through to FailureOf.
    static Funded Fund(const UniValue& options, bool override_min_fee = true, CMutableTransaction tx = Draft())
    {
        Funded f;
        f.tx = std::move(tx);
        FundTransaction(&wallet(), f.tx, f.fee, f.change_position, options, f.cc, override_min_fee);
        return f;
    }

    // Takes the function that builds a command's description and runs the command through
    // HandleRequest, so argument handling is exercised along with the body. Arguments are
    // positional; a null UniValue fills a place that a test wants to leave out before a later one.
    // The context is empty, so the commands tested here must work without one.
    static UniValue Call(RPCHelpMan (*builder)(), std::vector<UniValue> args)
    {
        util::Ref context;
        JSONRPCRequest request(context);
        request.params = UniValue(UniValue::VARR);
        for (UniValue& arg : args) request.params.push_back(std::move(arg));
        return builder().HandleRequest(request);
    }

    static bool IsMineScript(const CScript& script)
    {
        LOCK(wallet().cs_wallet);
        return wallet().IsMine(DestinationAddr(script)) != ISMINE_NO;
    }

    // The tests share one wallet, and a locked coin is left out of coin selection. A test that
    // locks coins calls this so that later fundings still find them.
    static void UnlockAll()
    {
        LOCK(wallet().cs_wallet);
        wallet().UnlockAllCoins();
    }

    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite. It is static
    // because those functions are static and because the wallet has to outlive the single test
    // object that GoogleTest creates per test.
    static WalletFixture* s_fixture;
};

WalletFixture* FundRpcTest::s_fixture = nullptr;

// --- FundTransaction: failures and the order of the checks --------------------------

TEST_F(FundRpcTest, OptionErrorsInCheckOrder)
{
    const std::string own = EncodeDestination(s_fixture->NewDestination());
    // The keychain is read under cs_wallet, and the lambda ends that lock before the cases run.
    const std::string stealth = [] {
        LOCK(wallet().cs_wallet);
        return EncodeDestination(wallet().GetMWWallet()->GetKeychain()->GetStealthAddress(1));
    }();
    struct Case {
        // Where the options hold two faults, the expected error is the one checked first, so such
        // a case pins the order of the checks.
        std::string options;
        int code;
        std::string message;
        // Funds an empty transaction instead of the draft. With an unknown key the key is still
        // what gets reported, which shows that the options are read before the outputs are
        // counted.
        bool no_outputs{false};
    };
    // Two traces. In {"replaceable": 1, "add_inputs": "x"} both types are wrong and replaceable is
    // written first, yet add_inputs is reported, because it sorts first. In {"psbt": 1, "bogus":
    // 1} the known key's type error comes before the unknown key. Further down, 4294967296 is
    // 2^32: it passes the type check as a number, then fails when it is read as an int.
    const Case cases[] = {
        // Types first: the whole object, then each key in byte order of the
        // names, then keys outside the table.
        {"\"yes\"", RPC_TYPE_ERROR, "Expected type object, got string"},
        {"[]", RPC_TYPE_ERROR, "Expected type object, got array"},
        {R"({"changePosition": "1"})", RPC_TYPE_ERROR, "Expected type number for changePosition, got string"},
        {R"({"replaceable": 1, "add_inputs": "x"})", RPC_TYPE_ERROR, "Expected type bool for add_inputs, got string"},
        {R"({"feeRatee": 1})", RPC_TYPE_ERROR, "Unexpected key feeRatee"},
        {R"({"psbt": 1, "bogus": 1})", RPC_TYPE_ERROR, "Expected type bool for psbt, got number"},
        // Change address and type.
        {R"({"change_address": "nonsense"})", RPC_INVALID_ADDRESS_OR_KEY,
         "Change address must be a valid quorvalenton address"},
        {R"({"change_type": "bech32", "changeAddress": ")" + own + "\"}", RPC_INVALID_PARAMETER,
         "Cannot specify both change address and address type options"},
        {R"({"change_type": "bech32", "changeAddress": "nonsense"})", RPC_INVALID_ADDRESS_OR_KEY,
         "Change address must be a valid quorvalenton address"},
        {R"({"change_type": "Bech32"})", RPC_INVALID_ADDRESS_OR_KEY, "Unknown change type 'Bech32'"},
        {R"({"change_type": "zode"})", RPC_INVALID_ADDRESS_OR_KEY,
         "ZODE address type not yet supported for raw transactions"},
        // A stealth change address passes the option check; the wallet's
        // funding refuses it.
        {R"({"change_address": ")" + stealth + "\"}", RPC_WALLET_ERROR,
         "Custom ZODE change addresses not yet supported"},
        // The older rate key against every other rate key.
        {R"({"feeRate": 0.0001, "fee_rate": 10})", RPC_INVALID_PARAMETER,
         "Cannot specify both fee_rate (mot/vB) and feeRate (QRV/kvB)"},
        {R"({"feeRate": 0.0001, "conf_target": 2})", RPC_INVALID_PARAMETER,
         "Cannot specify both conf_target and feeRate. Please provide either a confirmation target in blocks for "
         "automatic fee estimation, or an explicit fee rate."},
        {R"({"feeRate": 0.0001, "estimate_mode": "unset"})", RPC_INVALID_PARAMETER,
         "Cannot specify both estimate_mode and feeRate"},
        {R"({"feeRate": 0.0001, "estimate_mode": null})", RPC_INVALID_PARAMETER,
         "Cannot specify both estimate_mode and feeRate"},
        {R"({"feeRate": null})", RPC_TYPE_ERROR, "Amount is not a number or string"},
        {R"({"feeRate": -0.0001})", RPC_TYPE_ERROR, "Amount out of range"},
        {R"({"feeRate": "abc"})", RPC_TYPE_ERROR, "Invalid amount"},
        // Null passes the type check but not the reading accessors.
        {R"({"add_inputs": null})", RPC_MISC_ERROR, "JSON value is not a boolean as expected"},
        {R"({"change_position": null})", RPC_MISC_ERROR, "JSON value is not an integer as expected"},
        {R"({"subtract_fee_from_outputs": null})", RPC_MISC_ERROR, "JSON value is not an array as expected"},
        {R"({"changePosition": 4294967296})", RPC_MISC_ERROR, "JSON integer out of range"},
        // Option errors come before the outputs are looked at.
        {R"({"bogus": 1})", RPC_TYPE_ERROR, "Unexpected key bogus", true},
        {R"({})", RPC_INVALID_PARAMETER, "TX must have at least one output", true},
        {"null", RPC_INVALID_PARAMETER, "TX must have at least one output", true},
        // The change may be appended after the last of the two outputs.
        {R"({"changePosition": 3})", RPC_INVALID_PARAMETER, "changePosition out of bounds"},
        {R"({"changePosition": -2})", RPC_INVALID_PARAMETER, "changePosition out of bounds"},
        // Subtract positions refer to the request's two outputs.
        {R"({"subtractFeeFromOutputs": [0, 0]})", RPC_INVALID_PARAMETER,
         "Invalid parameter, duplicated position: 0"},
        {R"({"subtractFeeFromOutputs": [1, -1]})", RPC_INVALID_PARAMETER,
         "Invalid parameter, negative position: -1"},
        {R"({"subtractFeeFromOutputs": [2]})", RPC_INVALID_PARAMETER, "Invalid parameter, position too large: 2"},
        {R"({"subtractFeeFromOutputs": ["0"]})", RPC_MISC_ERROR, "JSON value is not an integer as expected"},
        // The snake-case form is the one read, even when the other is bad.
        {R"({"subtract_fee_from_outputs": [5], "subtractFeeFromOutputs": [0]})", RPC_INVALID_PARAMETER,
         "Invalid parameter, position too large: 5"},
        // The wallet's own refusals.
        {R"({"add_inputs": false})", RPC_WALLET_ERROR, "Insufficient funds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        CMutableTransaction tx = c.no_outputs ? CMutableTransaction() : Draft();
        const CMutableTransaction before = tx;
        // Parsing happens inside the lambda, and Fund receives a copy of tx, so one case cannot
        // affect the next.
        const std::optional<Failure> failure = FailureOf([&] { Fund(FundJson(c.options), true, tx); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, c.code);
        EXPECT_EQ(failure->message, c.message);
    }
    // No failed funding locks anything.
    LOCK(wallet().cs_wallet);
    std::vector<OutputIndex> locked;
    wallet().ListLockedCoins(locked);
    EXPECT_TRUE(locked.empty());
}

TEST_F(FundRpcTest, FailedFundingLeavesTheDraft)
{
    CMutableTransaction tx;
    // Half of MAX_MONEY is a valid output amount but far above what the wallet holds, so the
    // failure comes from coin selection and not from a range check on the output.
    tx.vout.emplace_back(MAX_MONEY / 2, ForeignScript());
    // The transaction id covers version, inputs, outputs and lock time, so one comparison after
    // the failure shows that none of them changed.
    const uint256 before = CTransaction(tx).GetHash();
    CAmount fee = 0;
    int change_position = 5;
    CCoinControl cc;
    const std::optional<Failure> failure = FailureOf(
        [&] { FundTransaction(&wallet(), tx, fee, change_position, FundJson(R"({"lockUnspents": true})"), cc, true); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, RPC_WALLET_ERROR);
    EXPECT_EQ(failure->message, "Insufficient funds");
    EXPECT_EQ(CTransaction(tx).GetHash(), before);
    // The caller's 5 does not survive. With no position option the call writes -1, meaning the
    // change may go anywhere, and it does so even though the funding fails. A caller must not
    // count on its earlier value after an error.
    EXPECT_EQ(change_position, -1);
}

// --- FundTransaction: what the options set -------------------------------------------

TEST_F(FundRpcTest, OptionsSetTheCoinControl)
{
    // Under BIP 125 a sequence below 0xfffffffe signals replaceability, so 0xfffffffd signals and
    // 0xfffffffe does not. Both differ from 0xffffffff, so the lock time stays in force either
    // way.
    constexpr uint32_t RBF = 0xfffffffd, NO_RBF = 0xfffffffe;
    struct Case {
        std::string options;
        // Passed on to FundTransaction. The two fee_rate 10 cases that differ in this flag expect
        // a different override_rate, while a feeRate given with false still expects true.
        bool override_min_fee;
        std::optional<CAmount> rate;  // per 1000 virtual bytes
        bool override_rate;
        // Empty means that the options left the choice to the wallet, which is different from an
        // explicit false. The sequences look the same in both cases here because SetUp turns the
        // wallet's own signalling off.
        std::optional<bool> rbf;
        bool watch_only;
    };
    // The two rate keys meet in one unit. A feeRate of 0.0001 coins per 1000 virtual bytes is
    // 10000 base units per 1000; a fee_rate of 10 per virtual byte is 10 * 1000 = 10000 as well. A
    // bare true or false in place of the object sets just the watch-only flag, and null behaves
    // like no options.
    const Case cases[] = {
        {"null", true, std::nullopt, false, std::nullopt, false},
        {"true", true, std::nullopt, false, std::nullopt, true},
        {"false", true, std::nullopt, false, std::nullopt, false},
        // The older key is in coins per 1000 virtual bytes and always paid
        // exactly; it leaves replaceability to the wallet.
        {R"({"feeRate": 0.0001})", false, 10000, true, std::nullopt, false},
        {R"({"feeRate": "0.00001"})", true, 1000, true, std::nullopt, false},
        // The current key is in mottlins per virtual byte, paid exactly only
        // for callers that ask for it, and signals replaceability.
        {R"({"fee_rate": 10})", true, 10000, true, true, false},
        {R"({"fee_rate": 10})", false, 10000, false, true, false},
        {R"({"fee_rate": 10, "estimate_mode": "unset"})", true, 10000, true, true, false},
        {R"({"fee_rate": 1, "replaceable": false})", true, 1000, true, false, false},
        {R"({"replaceable": true})", true, std::nullopt, false, true, false},
        // Watch-only: the snake-case key wins; null counts as not given.
        {R"({"includeWatching": true, "include_watching": false})", true, std::nullopt, false, std::nullopt, false},
        {R"({"includeWatching": true})", true, std::nullopt, false, std::nullopt, true},
        {R"({"include_watching": null, "includeWatching": true})", true, std::nullopt, false, std::nullopt, false},
        // Keys that only send reads.
        {R"({"inputs": [], "locktime": 5, "psbt": true, "add_to_wallet": false})", true, std::nullopt, false,
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + (c.override_min_fee ? " (override)" : ""));
        const Funded f = Fund(FundJson(c.options), c.override_min_fee);
        if (c.rate) {
            ASSERT_TRUE(f.cc.m_feerate.has_value());
            EXPECT_EQ(f.cc.m_feerate->GetFeePerK(), *c.rate);
        } else {
            EXPECT_FALSE(f.cc.m_feerate.has_value());
        }
        EXPECT_EQ(f.cc.fOverrideFeeRate, c.override_rate);
        EXPECT_EQ(f.cc.m_signal_bip125_rbf, c.rbf);
        EXPECT_EQ(f.cc.fAllowWatchOnly, c.watch_only);
        EXPECT_FALSE(f.cc.fPegIn);
        EXPECT_FALSE(f.cc.fPegOut);

        // The draft's outputs stay, the inputs are added unsigned with the
        // sequence of the replaceability chosen (the wallet's is off).
        ASSERT_GE(f.tx.vin.size(), 1u);
        for (const CTxIn& in : f.tx.vin) {
            // An empty rbf falls back to false, the wallet setting that SetUp made.
            EXPECT_EQ(in.nSequence, c.rbf.value_or(false) ? RBF : NO_RBF);
            EXPECT_TRUE(in.scriptSig.empty());
            EXPECT_TRUE(in.scriptWitness.IsNull());
        }
        // This also covers the case that passes "locktime": 5. FundTransaction accepts that key
        // but leaves the transaction's lock time as the draft had it.
        EXPECT_EQ(f.tx.nLockTime, Draft().nLockTime);
        // A position of -1 reports that no change output was made, so the funded transaction has
        // two outputs then and three otherwise.
        const size_t change = f.change_position == -1 ? 0 : 1;
        EXPECT_EQ(f.tx.vout.size(), 2 + change);
        EXPECT_GT(f.fee, 0);
        if (c.rate) {
            // An exact rate: the fee is that rate over the size the wallet
            // estimated for the signed transaction, a little above the
            // unsigned one's.
            const CAmount unsigned_fee = CFeeRate(*c.rate).GetFee(VSize(f.tx));
            EXPECT_GT(f.fee, unsigned_fee);
            // The upper bound catches a rate applied in the wrong unit. At 10000 per 1000 virtual
            // bytes, an unsigned size of 200 gives 2000, so the real fee must lie between 2000 and
            // 4000, both ends excluded.
            EXPECT_LT(f.fee, 2 * unsigned_fee);
        }
    }
}

TEST_F(FundRpcTest, ConfirmationTargetAndEstimateMode)
{
    // A target and a mode say how to estimate and set no rate, so m_feerate stays empty after a
    // successful funding.
    const Funded f = Fund(FundJson(R"({"conf_target": 3, "estimate_mode": "economical"})"));
    EXPECT_EQ(f.cc.m_confirm_target, 3u);
    EXPECT_EQ(f.cc.m_fee_mode, FeeEstimateMode::ECONOMICAL);
    EXPECT_FALSE(f.cc.m_feerate.has_value());
}

TEST_F(FundRpcTest, ChangePositionAndFeeSubtraction)
{
    const CMutableTransaction draft = Draft();
    struct Case {
        std::string options;
        int change_position;  // as asked; -1: anywhere
        int pays_fee;         // the output that pays the fee, -1: none
    };
    // In the first case the two spellings disagree and the expected 0 shows that the snake-case
    // one is used. In the third, change goes to index 1 and output 1 pays the fee. That 1 counts
    // the request's outputs, so the paying output ends up at index 2 of the funded transaction,
    // behind the change.
    const Case cases[] = {
        {R"({"changePosition": 1, "change_position": 0})", 0, -1},
        {R"({"changePosition": 2})", 2, -1},
        {R"({"change_position": 1, "subtract_fee_from_outputs": [1], "subtractFeeFromOutputs": [0]})", 1, 1},
        {R"({"subtractFeeFromOutputs": [0]})", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Funded f = Fund(FundJson(c.options), true, draft);
        // Asserted before the indexing below: two requested outputs plus change.
        ASSERT_EQ(f.tx.vout.size(), 3u);
        if (c.change_position != -1) {
            EXPECT_EQ(f.change_position, c.change_position);
        }
        ASSERT_GE(f.change_position, 0);
        // The output at the reported position pays back to the wallet, which tells the change
        // apart from the two foreign outputs.
        EXPECT_TRUE(IsMineScript(f.tx.vout[f.change_position].scriptPubKey));
        // The request's outputs in their order around the change.
        std::vector<CTxOut> outputs = f.tx.vout;
        // Removing the change brings the request's outputs back to indices 0 and 1. With change at
        // 1, for example, [first, change, second] becomes [first, second].
        outputs.erase(outputs.begin() + f.change_position);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(outputs[i].scriptPubKey, draft.vout[i].scriptPubKey);
            // The single output named in the options bears the whole fee; the other one, or both
            // when nobody is named, keeps its requested amount to the unit.
            EXPECT_EQ(outputs[i].nValue, draft.vout[i].nValue - (i == c.pays_fee ? f.fee : 0));
        }
    }
}

TEST_F(FundRpcTest, LockUnspentsLocksPreselectedInputsToo)
{
    // 0.05 cannot cover the draft's 0.30, so the wallet has to add inputs of its own. The test
    // needs both kinds, preselected and added, to see that both are locked.
    const COutPoint own = AddCoin(5 * CENT);
    CMutableTransaction draft = Draft();
    // The sequence 7 is neither of the values the wallet assigns, so finding it again afterwards
    // shows that the caller's input was not rewritten.
    draft.vin.emplace_back(own, CScript(), 7);

    // The snake-case key wins over the older one.
    const Funded f = Fund(FundJson(R"({"lock_unspents": true, "lockUnspents": false})"), true, draft);
    ASSERT_GE(f.tx.vin.size(), 2u);
    EXPECT_EQ(f.tx.vin[0], draft.vin[0]);  // kept first, unchanged
    {
        LOCK(wallet().cs_wallet);
        for (const CTxIn& in : f.tx.vin) EXPECT_TRUE(wallet().IsLockedCoin(in.prevout));
    }
    // The second funding starts from the same preselected coin and asserts that its inputs are
    // unlocked, so the locks from the first must be gone by now. The coin is still unspent because
    // FundTransaction builds a transaction without committing it.
    UnlockAll();

    // Without the option nothing is locked.
    const Funded plain = Fund(FundJson("{}"), true, draft);
    LOCK(wallet().cs_wallet);
    for (const CTxIn& in : plain.tx.vin) EXPECT_FALSE(wallet().IsLockedCoin(in.prevout));
}

// --- fundrawtransaction ---------------------------------------------------------------------

TEST_F(FundRpcTest, FundRawTransactionAnswersHexFeeAndChangePosition)
{
    const CMutableTransaction draft = Draft();
    const UniValue result =
        Call(fundrawtransaction, {EncodeHexTx(CTransaction(draft)), FundJson(R"({"changePosition": 1})")});
    EXPECT_EQ(FundKeyList(result), "hex fee changepos ");
    EXPECT_EQ(result["changepos"].get_int(), 1);
    CMutableTransaction funded;
    ASSERT_TRUE(DecodeHexTx(funded, result["hex"].get_str()));
    ASSERT_EQ(funded.vout.size(), 3u);
    // With the change placed at 1, the draft's outputs sit at 0 and 2, unchanged in amount and
    // script.
    EXPECT_EQ(funded.vout[0], draft.vout[0]);
    EXPECT_EQ(funded.vout[2], draft.vout[1]);
    // The fee is worked out again from the result itself: the inputs' values, looked up in the
    // wallet's records, less the outputs. The lookup relies on the inputs being wallet coins,
    // which holds because the draft had none of its own.
    CAmount in = 0;
    {
        LOCK(wallet().cs_wallet);
        for (const CTxIn& txin : funded.vin) in += wallet().GetWalletTx(txin.prevout.hash)->tx->vout[txin.prevout.n].nValue;
    }
    CAmount out = 0;
    for (const CTxOut& txout : funded.vout) out += txout.nValue;
    // Comparing the printed numbers checks the amount and its decimal format together.
    EXPECT_EQ(ValueFromAmount(in - out).getValStr(), result["fee"].getValStr());

    // A transaction with inputs already gets more when they fall short.
    CMutableTransaction with_input = draft;
    // 0.01 is far short of 0.30, so at least one more input is needed. The odd sequence again
    // marks the caller's input, which must stay first.
    with_input.vin.emplace_back(AddCoin(CENT), CScript(), 7);
    CMutableTransaction more;
    ASSERT_TRUE(DecodeHexTx(more, Call(fundrawtransaction, {EncodeHexTx(CTransaction(with_input))})["hex"].get_str()));
    ASSERT_GE(more.vin.size(), 2u);
    EXPECT_EQ(more.vin[0], with_input.vin[0]);
}

TEST_F(FundRpcTest, FundRawTransactionPaysAnExplicitRateBelowTheMinimum)
{
    // 0.5 mot/vB is below the default minimum of 1 mot/vB, which the
    // command overrides (send does not).
    const UniValue result =
        Call(fundrawtransaction, {EncodeHexTx(CTransaction(Draft())), FundJson(R"({"fee_rate": 0.5})")});
    CMutableTransaction funded;
    ASSERT_TRUE(DecodeHexTx(funded, result["hex"].get_str()));
    const CAmount fee = AmountFromValue(result["fee"]);
    EXPECT_GT(fee, 0);
    // The bound uses the unsigned size, which is smaller than the size the fee was based on. It
    // still holds, because half the rate over a signed size less than twice as large comes out
    // lower: 200 unsigned and 270 signed bytes give about 135 against 200.
    EXPECT_LT(fee, CFeeRate(1000).GetFee(VSize(funded)));

    const std::optional<Failure> failure = FailureOf([&] { Fund(FundJson(R"({"fee_rate": 0.5})"), false); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, RPC_WALLET_ERROR);
    // rfind with start position 0 matches at the beginning or not at all, so this is a prefix
    // test. The rest of the message is left unchecked.
    EXPECT_EQ(failure->message.rfind("Fee rate (", 0), 0u) << failure->message;
}

TEST_F(FundRpcTest, FundRawTransactionErrors)
{
    // The draft has no inputs, so after the version its bytes read 00 02: no inputs, two outputs.
    // A leading zero count is also how the witness format begins, which is why the iswitness
    // argument matters for such a transaction, as the last call of this test shows.
    const std::string hex = EncodeHexTx(CTransaction(Draft()));
    CMutableTransaction empty;
    // The one input keeps the input count above zero, so the bytes cannot be taken for the witness
    // format. Decoding succeeds and the missing outputs are what gets reported.
    empty.vin.emplace_back(COutPoint(GetRandHash(), 0));
    struct Case {
        const char* name;
        std::vector<UniValue> args;
        int code;
        std::string message;
    };
    // A null in the options place is passed over, while an explicit null for iswitness fails its
    // type check. To leave iswitness out, the argument list must end before it.
    const Case cases[] = {
        {"not hex", {UniValue("zz")}, RPC_DESERIALIZATION_ERROR, "TX decode failed"},
        {"trailing bytes", {UniValue(hex + "00")}, RPC_DESERIALIZATION_ERROR, "TX decode failed"},
        {"hexstring a number", {UniValue(5)}, RPC_TYPE_ERROR, "Expected type string, got number"},
        {"iswitness null", {UniValue(hex), UniValue(), UniValue()}, RPC_TYPE_ERROR, "Expected type bool, got null"},
        {"options a string", {UniValue(hex), UniValue("x")}, RPC_TYPE_ERROR, "Expected type object, got string"},
        {"no outputs", {UniValue(EncodeHexTx(CTransaction(empty)))}, RPC_INVALID_PARAMETER,
         "TX must have at least one output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Failure> failure = FailureOf([&] { Call(fundrawtransaction, c.args); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, c.code);
        EXPECT_EQ(failure->message, c.message);
    }
    // The plain decoding alone reads the draft, which has no witness data.
    EXPECT_NO_THROW(Call(fundrawtransaction, {UniValue(hex), UniValue(), UniValue(false)}));
}

// --- send -----------------------------------------------------------------------------------

class SendCommandTest : public FundRpcTest
{
protected:
    // Builds the address-to-amount object that send takes as its first argument. The script has to
    // be one that has an address, because the object is keyed by the address text.
    static UniValue Outputs(CAmount amount = 10 * CENT)
    {
        UniValue outputs(UniValue::VOBJ);
        CTxDestination dest;
        EXPECT_TRUE(ExtractDestination(ForeignScript(), dest));
        outputs.pushKV(EncodeDestination(dest), ValueFromAmount(amount));
        return outputs;
    }

    // Tells whether the wallet holds a record of the transaction, that is, whether send committed
    // it.
    static bool Stored(const std::string& txid)
    {
        LOCK(wallet().cs_wallet);
        return wallet().GetWalletTx(uint256S(txid)) != nullptr;
    }

    // A coin the wallet watches and can solve but holds no key for.
    static COutPoint WatchOnlyCoin(CAmount amount)
    {
        CKey key;
        // The private key stays in this local variable and is not given to the wallet, so inputs
        // built from the coin cannot be signed.
        key.MakeNewKey(true);
        const CPubKey pubkey = key.GetPubKey();
        const CScript script = GetScriptForDestination(WitnessV0KeyHash(pubkey));
        LegacyScriptPubKeyMan& spkm = *wallet().GetLegacyScriptPubKeyMan();
        {
            // cs_wallet is taken before the key store's lock. Both are released at the end of this
            // block, before AddCoin takes the wallet lock again.
            LOCK2(wallet().cs_wallet, spkm.cs_KeyStore);
            // The public key is what makes the script solvable: the wallet can work out the size
            // of the missing signature. The script import after it makes the wallet count the
            // output as its own, watch-only.
            EXPECT_TRUE(spkm.ImportPubKeys({pubkey.GetID()}, {{pubkey.GetID(), pubkey}}, {}, false, false, 1));
            EXPECT_TRUE(spkm.ImportScriptPubKeys({DestinationAddr(script)}, true, 1));
        }
        return AddCoin(amount, script);
    }
};

TEST_F(SendCommandTest, SixOutcomes)
{
    const COutPoint watched = WatchOnlyCoin(COIN);
    UniValue watched_input(UniValue::VOBJ);
    watched_input.pushKV("txid", watched.hash.GetHex());
    watched_input.pushKV("vout", 0);
    UniValue watched_inputs(UniValue::VARR);
    watched_inputs.push_back(watched_input);
    // A fragment of options without braces, so that cases can wrap it or add keys to it. The
    // watched coin covers the 0.10 payment alone, and since add_inputs is not set it is the whole
    // spend, which leaves the transaction unsigned and the answer incomplete.
    const std::string incomplete_base = R"("include_watching": true, "inputs": )" + watched_inputs.write();

    struct Case {
        std::string options;
        std::string keys;
        // Compared just for complete answers, since an incomplete one has no txid to look up.
        bool stored;
    };
    // The table pairs three settings with a signable and an unsignable spend. Defaults commit the
    // transaction and answer with its id; add_to_wallet false returns the hex and PSBT and stores
    // nothing; psbt true does the same even beside add_to_wallet true. The unsignable spend gives
    // a PSBT and complete under each setting.
    const Case cases[] = {
        {R"({})", "txid complete ", true},
        {"{" + incomplete_base + "}", "psbt complete ", false},
        {R"({"add_to_wallet": false})", "psbt txid hex complete ", false},
        {"{" + incomplete_base + R"(, "add_to_wallet": false})", "psbt complete ", false},
        {R"({"psbt": true, "add_to_wallet": true})", "psbt txid hex complete ", false},
        {"{" + incomplete_base + R"(, "psbt": true})", "psbt complete ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Options are the fifth argument; the nulls leave out conf_target, estimate_mode and
        // fee_rate.
        const UniValue result = Call(send, {Outputs(), UniValue(), UniValue(), UniValue(), FundJson(c.options)});
        EXPECT_EQ(FundKeyList(result), c.keys);
        const bool complete = result["complete"].get_bool();
        EXPECT_EQ(complete, result.exists("txid"));
        if (complete) {
            EXPECT_EQ(Stored(result["txid"].get_str()), c.stored);
        }
        if (result.exists("hex")) {
            CMutableTransaction tx;
            ASSERT_TRUE(DecodeHexTx(tx, result["hex"].get_str()));
            // The transaction id does not cover witness data, so it can be compared directly. That
            // signatures are present needs the separate check that follows.
            EXPECT_EQ(CTransaction(tx).GetHash().GetHex(), result["txid"].get_str());
            EXPECT_FALSE(tx.vin[0].scriptWitness.IsNull());  // signed
        }
        if (result.exists("psbt")) {
            PartiallySignedTransaction psbt;
            std::string error;
            ASSERT_TRUE(DecodeBase64PSBT(psbt, result["psbt"].get_str(), error)) << error;
            // No derivation paths are handed out.
            for (const PSBTInput& in : psbt.inputs) EXPECT_TRUE(in.hd_keypaths.empty());
        }
    }
}

TEST_F(SendCommandTest, ArgumentAndOptionErrors)
{
    const std::string stealth = [] {
        LOCK(wallet().cs_wallet);
        return EncodeDestination(wallet().GetMWWallet()->GetKeychain()->GetStealthAddress(1));
    }();
    // send must reject this output by its address. The amount is an ordinary one, so it cannot
    // cause an error first.
    UniValue stealth_outputs(UniValue::VOBJ);
    stealth_outputs.pushKV(stealth, 1);

    const UniValue none;
    struct Case {
        const char* name;
        std::vector<UniValue> args;
        int code;
        // An empty message asks for the prefix check in the loop.
        std::string message;
    };
    // Several cases hold a second fault to fix the order. "changeAddress": "x" is not a valid
    // address, yet the superseded name is reported. With feeRate beside it, feeRate is reported
    // although it is written second. A conf_target argument with estimate_mode in the options
    // counts as giving both twice, and the mode "unset" counts as no mode at all.
    const Case cases[] = {
        {"conf_target a string", {Outputs(), UniValue("6")}, RPC_TYPE_ERROR, "Expected type number, got string"},
        {"options an array", {Outputs(), none, none, none, UniValue(UniValue::VARR)}, RPC_TYPE_ERROR,
         "Expected type object, got array"},
        {"target twice", {Outputs(), UniValue(6), none, none, FundJson(R"({"estimate_mode": "economical"})")},
         RPC_INVALID_PARAMETER,
         "Pass conf_target and estimate_mode either as arguments or in the options object, but not both"},
        {"rate twice", {Outputs(), none, none, UniValue(5), FundJson(R"({"fee_rate": 5})")}, RPC_INVALID_PARAMETER,
         "Pass the fee_rate either as an argument, or in the options object, but not both"},
        {"target without mode", {Outputs(), UniValue(6)}, RPC_INVALID_PARAMETER, "Specify estimate_mode"},
        {"target with unset", {Outputs(), UniValue(6), UniValue("unset")}, RPC_INVALID_PARAMETER,
         "Specify estimate_mode"},
        {"mode not a string", {Outputs(), none, none, none, FundJson(R"({"conf_target": 6, "estimate_mode": 1})")},
         RPC_MISC_ERROR, "JSON value is not a string as expected"},
        // Superseded names, the rate first, each even beside its successor.
        {"feeRate first", {Outputs(), none, none, none, FundJson(R"({"changeAddress": "x", "feeRate": 0.001})")},
         RPC_INVALID_PARAMETER, "Use fee_rate (mot/vB) instead of feeRate"},
        {"changeAddress", {Outputs(), none, none, none, FundJson(R"({"changeAddress": "x", "change_address": "x"})")},
         RPC_INVALID_PARAMETER, "Use change_address"},
        {"changePosition", {Outputs(), none, none, none, FundJson(R"({"changePosition": 0})")}, RPC_INVALID_PARAMETER,
         "Use change_position"},
        {"includeWatching", {Outputs(), none, none, none, FundJson(R"({"includeWatching": true})")},
         RPC_INVALID_PARAMETER, "Use include_watching"},
        {"lockUnspents", {Outputs(), none, none, none, FundJson(R"({"lockUnspents": true})")}, RPC_INVALID_PARAMETER,
         "Use lock_unspents"},
        {"subtractFeeFromOutputs", {Outputs(), none, none, none, FundJson(R"({"subtractFeeFromOutputs": [0]})")},
         RPC_INVALID_PARAMETER, "Use subtract_fee_from_outputs"},
        {"psbt a string", {Outputs(), none, none, none, FundJson(R"({"psbt": "yes"})")}, RPC_MISC_ERROR,
         "JSON value is not a boolean as expected"},
        {"stealth output", {stealth_outputs}, RPC_INVALID_ADDRESS_OR_KEY,
         "Stealth addresses cannot be paid by a raw transaction: " + stealth},
        {"unknown option", {Outputs(), none, none, none, FundJson(R"({"comment": "x"})")}, RPC_TYPE_ERROR,
         "Unexpected key comment"},
        {"change type zode", {Outputs(), none, none, none, FundJson(R"({"change_type": "zode"})")},
         RPC_INVALID_ADDRESS_OR_KEY, "ZODE address type not yet supported for raw transactions"},
        {"rate below the minimum", {Outputs(), none, none, UniValue("0.5")}, RPC_WALLET_ERROR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Failure> failure = FailureOf([&] { Call(send, c.args); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(failure->message, c.message);
        } else {
            EXPECT_EQ(failure->message.rfind("Fee rate (", 0), 0u) << failure->message;
        }
    }
}

TEST_F(SendCommandTest, GivenInputsAreTheWholeSpendUnlessAddInputs)
{
    // 0.05 against a payment of 0.10: the given input falls short alone, while the wallet's other
    // coins would easily make up the difference.
    const COutPoint small = AddCoin(5 * CENT);
    UniValue input(UniValue::VOBJ);
    input.pushKV("txid", small.hash.GetHex());
    input.pushKV("vout", 0);
    UniValue inputs(UniValue::VARR);
    inputs.push_back(input);
    UniValue options(UniValue::VOBJ);
    options.pushKV("inputs", inputs);
    // Keeps the successful call below from committing its transaction and makes the answer carry
    // the hex that the test decodes.
    options.pushKV("add_to_wallet", false);

    const std::optional<Failure> failure =
        FailureOf([&] { Call(send, {Outputs(10 * CENT), UniValue(), UniValue(), UniValue(), options}); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, RPC_WALLET_ERROR);
    EXPECT_EQ(failure->message, "Insufficient funds");

    // The same request now succeeds with this one key added, so add_inputs alone accounts for the
    // difference.
    options.pushKV("add_inputs", true);
    const UniValue result = Call(send, {Outputs(10 * CENT), UniValue(), UniValue(), UniValue(), options});
    CMutableTransaction tx;
    ASSERT_TRUE(DecodeHexTx(tx, result["hex"].get_str()));
    ASSERT_GE(tx.vin.size(), 2u);
    EXPECT_EQ(tx.vin[0].prevout, small);

    // A positional rate and a target in the options are read together.
    const UniValue rated =
        Call(send, {Outputs(), UniValue(), UniValue(), UniValue(25), FundJson(R"({"add_to_wallet": false})")});
    CMutableTransaction paid;
    ASSERT_TRUE(DecodeHexTx(paid, rated["hex"].get_str()));
    // As with fundrawtransaction, the fee paid is the inputs' recorded values less the outputs.
    CAmount in = 0, out = 0;
    {
        LOCK(wallet().cs_wallet);
        for (const CTxIn& txin : paid.vin) in += wallet().GetWalletTx(txin.prevout.hash)->tx->vout[txin.prevout.n].nValue;
    }
    for (const CTxOut& txout : paid.vout) out += txout.nValue;
    // 25 mot/vB over the signed size (a signature may be a byte shorter
    // than the estimate).
    const int64_t vsize = VSize(paid);
    // Here the size includes the signatures. For a virtual size of 141, the fee must lie between
    // 25 * 141 = 3525 and 25 * 143 = 3575. The lower bound also says that the wallet's size
    // estimate did not come out below the real size.
    EXPECT_GE(in - out, 25 * vsize);
    EXPECT_LE(in - out, 25 * (vsize + 2));
    for (const CTxIn& txin : paid.vin) EXPECT_EQ(txin.nSequence, 0xfffffffdu);  // an explicit rate signals
}

// --- Extension-block coins --------------------------------------------------------------

// A wallet past the extension block's activation holding coins on both sides:
// a funded transaction stays transparent, so extension-block coins never pay
// for it, even when transparent coins fall short.
class FundZodeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_fixture = new WalletFixture();
        // The block paid to the wallet is mined first, so the blocks up to activation come on top
        // of it. The wallet must have seen them before it can build the peg-in.
        s_fixture->MineToWallet(1);
        s_fixture->Node().MineUntilActivation();
        s_fixture->SyncWithValidationQueue();

        // The first extension block carries the wallet's peg-in to itself.
        CWallet& w = s_fixture->Wallet();
        CCoinControl cc;
        // This class does not inherit the SetUp that allows the fallback fee, so the peg-in names
        // its own rate, 10 base units per virtual byte.
        cc.m_feerate = CFeeRate(10000);
        CTransactionRef tx;
        CAmount fee;
        int change_pos = -1;
        bilingual_str error;
        FeeCalculation fee_calc;
        const StealthAddress to = [&] {
            LOCK(w.cs_wallet);
            return w.GetMWWallet()->GetKeychain()->GetStealthAddress(2);
        }();
        // Paying a stealth address from a transparent coin is what makes this a peg-in. The false
        // in the recipient means the fee is not taken out of the amount, so a full COIN arrives in
        // the extension block.
        ASSERT_TRUE(w.CreateTransaction({CRecipient{to, COIN, false}}, tx, fee, change_pos, error, cc, fee_calc))
            << error.original;
        std::string reject;
        // COIN is the highest fee accepted here, and false asks for no relay to peers. The
        // transaction is then mined explicitly, and the sync afterwards lets the wallet see that
        // block before its height and hash are used for the receipt.
        ASSERT_TRUE(s_fixture->Chain().broadcastTransaction(tx, COIN, false, reject)) << reject;
        s_fixture->Node().Mine({tx});
        s_fixture->SyncWithValidationQueue();

        // The peg-in's change stays in the extension block: one transparent
        // coin besides.
        CMutableTransaction receipt;
        receipt.vin.emplace_back(COutPoint(GetRandHash(), 0));
        receipt.vout.emplace_back(COIN / 10, GetScriptForDestination(s_fixture->NewDestination()));
        // Held to the end of the function, so the height, the hash and the new record belong to
        // the same wallet state.
        LOCK(w.cs_wallet);
        const CWalletTx::Confirmation confirm(CWalletTx::CONFIRMED, w.GetLastBlockHeight(), w.GetLastBlockHash(), 1);
        ASSERT_NE(w.AddToWallet(MakeTransactionRef(std::move(receipt)), std::nullopt, confirm), nullptr);
    }
    static void TearDownTestSuite()
    {
        delete s_fixture;
        s_fixture = nullptr;
    }

    // The spendable value on each side.
    static std::pair<CAmount, CAmount> Balances()
    {
        CWallet& w = s_fixture->Wallet();
        LOCK(w.cs_wallet);
        std::vector<COutputCoin> coins;
        w.AvailableCoins(coins);
        CAmount transparent = 0, zode = 0;
        // The conditional picks which of the two totals the coin is added to, so a coin is counted
        // on one side and not on both.
        for (const COutputCoin& coin : coins) (coin.IsZODE() ? zode : transparent) += coin.GetValue();
        return {transparent, zode};
    }

    static WalletFixture* s_fixture;
};

WalletFixture* FundZodeTest::s_fixture = nullptr;

TEST_F(FundZodeTest, OnlyTransparentCoinsFund)
{
    // The asserts guard the arithmetic below. The extension-block side must hold at least the COIN
    // pegged in, and without a transparent coin the second half of the test would ask for a zero
    // output.
    const auto [transparent, zode] = Balances();
    ASSERT_GE(zode, COIN);
    ASSERT_GT(transparent, 0);

    // More than the transparent coins hold, less than both sides together.
    CMutableTransaction tx;
    // With 0.1 transparent and 1.0 in the extension block, for instance, this asks for 0.6: too
    // much for the first, well within the 1.1 total. A funding that drew on both sides would
    // therefore succeed and fail the test.
    tx.vout.emplace_back(transparent + zode / 2, ForeignScript());
    const uint256 before = CTransaction(tx).GetHash();
    CAmount fee;
    int change_position;
    CCoinControl cc;
    const std::optional<Failure> failure = FailureOf(
        [&] { FundTransaction(&s_fixture->Wallet(), tx, fee, change_position, UniValue(), cc, true); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, RPC_WALLET_ERROR);
    // The refusal says why the wallet's extension-block coins did not help.
    EXPECT_EQ(failure->message,
              "Insufficient funds: a transaction is funded only from transparent coins, and the " + FormatMoney(zode) +
                  " QRV this wallet holds in the extension block do not count (a peg-out moves them to a transparent "
                  "address)");
    EXPECT_EQ(CTransaction(tx).GetHash(), before);

    // What the transparent coins cover is funded from them alone.
    CMutableTransaction small;
    // Half the transparent value leaves the other half for the fee.
    small.vout.emplace_back(transparent / 2, ForeignScript());
    // A new coin control, because FundTransaction writes its choices into the one it is given and
    // the failed call has already used cc.
    CCoinControl cc2;
    FundTransaction(&s_fixture->Wallet(), small, fee, change_position, UniValue(), cc2, true);
    EXPECT_FALSE(CTransaction(small).HasZODETx());
    ASSERT_FALSE(small.vin.empty());
    LOCK(s_fixture->Wallet().cs_wallet);
    for (const CTxIn& in : small.vin) {
        const CWalletTx* prev = s_fixture->Wallet().GetWalletTx(in.prevout.hash);
        ASSERT_NE(prev, nullptr);
        // The input names an output index within the earlier transaction's own output list, so it
        // spends a transparent output.
        EXPECT_LT(in.prevout.n, prev->tx->vout.size());
    }
}

} // namespace
