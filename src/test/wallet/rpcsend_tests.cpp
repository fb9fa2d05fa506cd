// The sending commands over a wallet on a real chain: how the fee arguments
// become coin-control settings (units, precedence, ranges), how an address
// and amount object becomes recipients, sendtoaddress and sendmany from
// their arguments to a committed transaction (annotations, the verbose
// answer, a send the memory pool refuses), settxfee's bounds,
// abandontransaction, and signmessage's signatures and refusals.
//
// One chain for the whole suite: the node's matured supply pays the wallet a
// few coins once; the commands run as the dispatcher runs them, on the only
// loaded wallet.

#include <amount.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <random.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <test/wallet/wallet_fixture.h>
#include <uint256.h>
#include <util/message.h>
#include <util/rbf.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>
#include <wallet/coincontrol.h>
#include <wallet/rpcwallet.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using wallet_test::ForeignScript;
using wallet_test::WalletFixture;

using wallet_test::CENT;

// A P2WPKH address of a fresh key no wallet holds.
std::string SendForeignAddress()
{
    // ForeignScript gives a script, so the address is rebuilt from the destination that script
    // decodes to. The helper returns a value, which rules out gtest's ASSERT macros; a failure
    // throws and ends the calling test.
    CTxDestination dest;
    if (!ExtractDestination(ForeignScript(), dest)) throw std::runtime_error("no destination");
    return EncodeDestination(dest);
}

// Numbers parsed from text keep their decimal digits inside UniValue. A literal such as
// 92233720.36854775 therefore reaches the amount parser exactly, without being rounded through a
// double first.
UniValue SendJson(const std::string& text)
{
    UniValue value;
    if (!value.read(text)) throw std::runtime_error("bad JSON in test: " + text);
    return value;
}

// What a call threw: the JSON-RPC error's code and message, or -1 and the
// text of any other exception (as the dispatcher reports it), or nothing.
struct SendOutcome {
    // The defaults describe a call that returned: code 0 and an empty message. Case tables use the
    // same pair for success, so they can compare code and message without looking at threw first.
    bool threw{false};
    int code{0};
    std::string message;
};

// RPC errors are thrown as bare UniValue objects, which do not derive from std::exception, so they
// need a handler of their own. Anything that is neither kind passes through to gtest.
template <typename F>
SendOutcome Catch(F&& f)
{
    try {
        f();
    } catch (const UniValue& error) {
        return {true, error["code"].get_int(), error["message"].get_str()};
    } catch (const std::exception& e) {
        return {true, RPC_MISC_ERROR, e.what()};
    }
    return {};
}

// All tests share one node and one wallet, so transactions and blocks made by one test are still
// there for the next. Only the settings listed in SetUp are restored between tests; a test that
// disturbs anything else has to put it right itself, as the chain-limit test does with the
// ancestor limit and its unconfirmed send.
class SendRpcTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_fixture = new WalletFixture();
        test::ChainFixture& node = s_fixture->Node();
        // Block 1's coinbase holds the supply; once mature it pays the
        // wallet five coins of 20.
        node.MineBlocks(101);
        // Only matured outputs are useful here, and at(0) throws if there is none instead of
        // reading past the end.
        const test::SpendableOutput supply = node.SpendableOutputs().at(0);
        const CTxDestination receive = s_fixture->NewDestination();
        ASSERT_TRUE(s_fixture->Wallet().SetAddressBook(receive, "", "receive"));
        const CScript receive_script = GetScriptForDestination(receive);
        // Five outputs of 20 make the 100 coins subtracted from the node's change in the next
        // output. What the outputs leave over from the supply is one CENT, and that is the fee.
        std::vector<CTxOut> outputs(5, CTxOut(20 * COIN, receive_script));
        outputs.emplace_back(supply.txout.nValue - 100 * COIN - CENT, node.Script());
        node.Mine({node.Spend({supply}, outputs)});
        // The wallet hears of new blocks through callbacks on the validation queue. Without this
        // wait a test could start before the five coins are in the wallet.
        s_fixture->SyncWithValidationQueue();
        // The requests built by Call name no wallet, so the commands find theirs among the loaded
        // ones. This registration has to come before the first Call.
        ASSERT_TRUE(AddWallet(s_fixture->SharedWallet()));
    }
    static void TearDownTestSuite()
    {
        delete s_fixture;
        s_fixture = nullptr;
    }

    void SetUp() override
    {
        // Undoes what tests change on the shared wallet: the chain-limit test turns broadcasting
        // off, and the settxfee test leaves a pay rate, a raised minimum and a raised maximum
        // behind. A rate left over would price every later send that names none.
        CWallet& w = wallet();
        w.SetBroadcastTransactions(true);
        w.m_pay_tx_fee = CFeeRate(0);
        w.m_min_fee = CFeeRate(DEFAULT_TRANSACTION_MINFEE);
        w.m_default_max_tx_fee = DEFAULT_TRANSACTION_MAXFEE;
    }

    static CWallet& wallet() { return s_fixture->Wallet(); }
    static interfaces::Chain& chain() { return s_fixture->Chain(); }

    // Runs a command by position: a null UniValue holds the place of an argument that is not
    // given, and trailing ones may simply be left off. The builder makes a fresh RPCHelpMan for
    // each call, and the request's context is empty, so the command works from the loaded wallet.
    static UniValue Call(RPCHelpMan (*builder)(), std::vector<UniValue> args = {})
    {
        util::Ref context;
        JSONRPCRequest request(context);
        request.params = UniValue(UniValue::VARR);
        for (UniValue& arg : args) request.params.push_back(std::move(arg));
        return builder().HandleRequest(request);
    }

    // Compares the whole message, not a part of it. If the call returns normally, the outcome has
    // threw false, code 0 and no text, so the check on threw says plainly that nothing was
    // refused.
    static void ExpectError(RPCHelpMan (*builder)(), std::vector<UniValue> args, int code,
                            const std::string& message)
    {
        const SendOutcome outcome = Catch([&] { Call(builder, std::move(args)); });
        EXPECT_TRUE(outcome.threw);
        EXPECT_EQ(outcome.code, code);
        EXPECT_EQ(outcome.message, message);
    }

    // The address belongs to the shared wallet, so paying it is a payment to self. Tests that
    // measure what a payee receives use SendForeignAddress instead.
    static std::string NewAddress(OutputType type)
    {
        CTxDestination dest;
        std::string error;
        LOCK(wallet().cs_wallet);
        if (!wallet().GetNewDestination(type, "", dest, error)) throw std::runtime_error(error);
        return EncodeDestination(dest);
    }

    // Takes the wallet lock itself, yet the chain-limit test calls it with that lock already held,
    // so the lock has to stay recursive. The reference outlives the lock taken here and is good
    // only while the wallet keeps the entry.
    static const CWalletTx& WalletTx(const std::string& txid)
    {
        LOCK(wallet().cs_wallet);
        const CWalletTx* wtx = wallet().GetWalletTx(uint256S(txid));
        if (!wtx) throw std::runtime_error("not a wallet transaction: " + txid);
        return *wtx;
    }

    // Asks the node's own pool and not the wallet, so it shows where the transaction really went,
    // whatever state the wallet has recorded for it.
    static bool InPool(const std::string& txid) { return s_fixture->Node().Mempool().exists(uint256S(txid)); }

    // The fee a wallet transaction pays, from the coins it spends.
    static CAmount FeeOf(const CTransaction& tx)
    {
        // An input names only the output it spends, not its value, so each value is looked up in
        // the wallet's copy of the earlier transaction. With one input of 20 coins and outputs of
        // 1.25 and 18.7499, the fee is 0.0001. An input from outside the wallet would make the sum
        // wrong, so it throws.
        LOCK(wallet().cs_wallet);
        CAmount in = 0;
        for (const CTxIn& txin : tx.vin) {
            const CWalletTx* prev = wallet().GetWalletTx(txin.prevout.hash);
            if (!prev) throw std::runtime_error("input not from the wallet");
            in += prev->tx->vout.at(txin.prevout.n).nValue;
        }
        return in - tx.GetValueOut();
    }

    // gtest builds a new test object for each test, so what the suite shares must be static.
    // SetUpTestSuite allocates it and TearDownTestSuite frees it; no single test owns it.
    static WalletFixture* s_fixture;
};

WalletFixture* SendRpcTest::s_fixture = nullptr;

// --- Fee options ----------------------------------------------------------------

TEST_F(SendRpcTest, FeeArgumentsBecomeCoinControlSettings)
{
    // The longest target is asked of the chain and not written down, because both the boundary
    // cases and the text of the range error depend on it.
    const unsigned int max_target = chain().estimateMaxBlocks();
    const std::string both_targets =
        "Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in blocks for "
        "automatic fee estimation, or an explicit fee rate.";
    const std::string both_modes = "Cannot specify both estimate_mode and fee_rate";
    const std::string bad_mode =
        "Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\"";
    const std::string bad_target = strprintf("Invalid conf_target, must be between 1 and %u", max_target);

    // One row holds the inputs and then the expected result. Code 0 means the call must succeed,
    // and only then are the settings after the message compared. An empty per_k means no rate was
    // set at all, which differs from a rate of 0.
    struct Case {
        const char* name;
        UniValue conf_target, estimate_mode, fee_rate;
        bool override_min_fee;
        // The replaceability choice already in the coin control before the call. An explicit rate
        // turns an empty choice into true but leaves a stored false alone, and the two rows with
        // rate 3 show the difference.
        std::optional<bool> rbf_before;
        // Expected: an error, or the settings.
        int code;
        std::string message;
        std::optional<CAmount> per_k;
        std::optional<bool> rbf;
        bool override_set;
        FeeEstimateMode mode;
        std::optional<unsigned int> target;
    };
    // A null value means the argument was not given. It is not the same as the string "unset",
    // which is a real mode name and the only one accepted beside a rate.
    const UniValue none;
    const FeeEstimateMode UNSET = FeeEstimateMode::UNSET;
    // The scaling can be followed by hand: 1.5 gives 1500 per kvB, while 0.0009 gives 0.9 and is
    // cut to 0, still an explicit rate that marks the send replaceable. For the upper bound, count
    // in steps of 1e-8: 92233720.36854775 is 9223372036854775 steps, and times 1000 that is
    // 9223372036854775000, just under 2^63 - 1. One more step goes past it.
    const Case cases[] = {
        // fee_rate is mot/vB: times 1000 per kvB, truncated.
        {"25 mot/vB", none, none, 25, false, {}, 0, "", 25000, true, false, UNSET, {}},
        {"a string rate", none, none, "1", false, {}, 0, "", 1000, true, false, UNSET, {}},
        {"1.5 mot/vB", none, none, 1.5, false, {}, 0, "", 1500, true, false, UNSET, {}},
        {"smallest non-zero rate", none, none, SendJson("0.001"), false, {}, 0, "", 1, true, false, UNSET, {}},
        {"below it: an explicit zero", none, none, SendJson("0.0009"), false, {}, 0, "", 0, true, false, UNSET, {}},
        {"override asked", none, none, 3, true, {}, 0, "", 3000, true, true, UNSET, {}},
        {"caller's no-replace kept", none, none, 3, false, false, 0, "", 3000, false, false, UNSET, {}},
        {"with mode unset", none, "unset", 2, false, {}, 0, "", 2000, true, false, UNSET, {}},
        // The largest rate whose scaling stays in 64 bits, and one above it
        // (bounds from python3: (2**63 - 1) // 1000 mottlins).
        {"largest rate", none, none, SendJson("92233720.36854775"), false, {}, 0, "", 92233720368, true, false, UNSET, {}},
        {"rate overflowing the scaling", none, none, SendJson("92233720.36854776"), false, {}, RPC_TYPE_ERROR,
         "Amount out of range", {}, {}, false, UNSET, {}},
        {"negative rate", none, none, -1, false, {}, RPC_TYPE_ERROR, "Amount out of range", {}, {}, false, UNSET, {}},
        {"rate not a number", none, none, "abc", false, {}, RPC_TYPE_ERROR, "Invalid amount", {}, {}, false, UNSET, {}},
        {"rate of the wrong type", none, none, true, false, {}, RPC_TYPE_ERROR, "Amount is not a number or string",
         {}, {}, false, UNSET, {}},
        // Precedence: a rate excludes a target, and every mode but "unset".
        {"rate and a valid target", 6, none, 2, false, {}, RPC_INVALID_PARAMETER, both_targets, {}, {}, false, UNSET, {}},
        {"rate and UNSET", none, "UNSET", 2, false, {}, RPC_INVALID_PARAMETER, both_modes, {}, {}, false, UNSET, {}},
        {"rate and economical", none, "economical", 2, false, {}, RPC_INVALID_PARAMETER, both_modes, {}, {}, false,
         UNSET, {}},
        {"rate and a mode not a string", none, 5, 2, false, {}, RPC_MISC_ERROR, "JSON value is not a string as expected",
         {}, {}, false, UNSET, {}},
        // Without a rate: modes by name, any case; targets in range.
        {"mode in mixed case", none, "Economical", none, false, {}, 0, "", {}, {}, false, FeeEstimateMode::ECONOMICAL, {}},
        {"mode and target together", 6, "conservative", none, false, {}, 0, "", {}, {}, false,
         FeeEstimateMode::CONSERVATIVE, 6},
        {"unit modes have no name", none, "mot/vB", none, false, {}, RPC_INVALID_PARAMETER, bad_mode, {}, {}, false,
         UNSET, {}},
        {"coin unit mode", none, "QRV/kvB", none, false, {}, RPC_INVALID_PARAMETER, bad_mode, {}, {}, false, UNSET, {}},
        {"target 0", 0, none, none, false, {}, RPC_INVALID_PARAMETER, bad_target, {}, {}, false, UNSET, {}},
        {"target past the horizon", static_cast<int>(max_target) + 1, none, none, false, {}, RPC_INVALID_PARAMETER,
         bad_target, {}, {}, false, UNSET, {}},
        {"target at the horizon", static_cast<int>(max_target), none, none, false, {}, 0, "", {}, {}, false, UNSET,
         max_target},
        {"target not an integer", "6", none, none, false, {}, RPC_MISC_ERROR, "JSON value is not an integer as expected",
         {}, {}, false, UNSET, {}},
        {"nothing given", none, none, none, false, {}, 0, "", {}, {}, false, UNSET, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new coin control for each row, so a rate or target set by one case cannot satisfy the
        // next.
        CCoinControl cc;
        cc.m_signal_bip125_rbf = c.rbf_before;
        const SendOutcome outcome = Catch([&] {
            SetFeeEstimateMode(wallet(), cc, c.conf_target, c.estimate_mode, c.fee_rate, c.override_min_fee);
        });
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
        // After a refusal the state of the coin control is not part of what is tested, so the
        // settings columns of error rows are only fillers.
        if (outcome.threw) continue;
        // Both sides must agree on whether a rate exists before the next step dereferences it. As
        // an ASSERT it ends the whole test, so the remaining rows are not run.
        ASSERT_EQ(cc.m_feerate.has_value(), c.per_k.has_value());
        if (c.per_k) {
            EXPECT_EQ(cc.m_feerate->GetFeePerK(), *c.per_k);
        }
        // In the rows without a rate the expected value is empty: a mode or a target alone does
        // not decide replaceability.
        EXPECT_EQ(cc.m_signal_bip125_rbf, c.rbf);
        EXPECT_EQ(cc.fOverrideFeeRate, c.override_set);
        EXPECT_EQ(cc.m_fee_mode, c.mode);
        EXPECT_EQ(cc.m_confirm_target, c.target);
    }
}

// --- Recipients -------------------------------------------------------------------

TEST_F(SendRpcTest, RecipientsFromAddressesAndAmounts)
{
    const std::string bech32 = NewAddress(OutputType::BECH32);
    const std::string legacy = NewAddress(OutputType::LEGACY);
    const std::string stealth = NewAddress(OutputType::ZODE);
    // Bech32 may be written wholly in upper case and still decode to the same destination. This
    // gives two different strings for one address, which the base58 legacy form could not offer.
    std::string upper = bech32;
    for (char& ch : upper) ch = static_cast<char>(ToUpper(ch));

    {
        SCOPED_TRACE("kinds, amounts and who pays the fee");
        // Recipients are expected in the order the keys are written, which is why the checks below
        // can use fixed indexes. Amounts may be numbers or strings: 1.5 becomes 150000000 and
        // "0.25" becomes 25000000.
        const UniValue amounts = SendJson("{\"" + bech32 + "\": 1.5, \"" + stealth + "\": \"0.25\", \"" + legacy + "\": 0}");
        // The upper-case spelling names no key byte for byte; an unknown entry
        // is ignored.
        const UniValue subtract = SendJson("[\"" + stealth + "\", \"" + upper + "\", \"nobody\"]");
        std::vector<CRecipient> recipients;
        ParseRecipients(amounts, subtract, recipients);
        ASSERT_EQ(recipients.size(), 3U);
        EXPECT_EQ(recipients[0].GetScript(), GetScriptForDestination(DecodeDestination(bech32)));
        EXPECT_EQ(recipients[0].nAmount, 150000000);
        EXPECT_FALSE(recipients[0].fSubtractFeeFromAmount);
        // A stealth recipient is compared by its address and the other kinds by their script, so
        // its kind is settled before the address is read.
        ASSERT_TRUE(recipients[1].IsZODE());
        EXPECT_EQ(EncodeDestination(CTxDestination(recipients[1].GetZODEAddress())), stealth);
        EXPECT_EQ(recipients[1].nAmount, 25000000);
        EXPECT_TRUE(recipients[1].fSubtractFeeFromAmount);
        EXPECT_EQ(recipients[2].GetScript(), GetScriptForDestination(DecodeDestination(legacy)));
        // Zero is accepted at this stage. Only amounts below zero, or ones that are not amounts,
        // are refused while parsing, as the table below shows.
        EXPECT_EQ(recipients[2].nAmount, 0);
    }

    // The inputs are kept as JSON text because one case repeats a key, and both entries have to
    // survive until ParseRecipients sees them.
    struct Case {
        const char* name;
        std::string amounts;
        std::string subtract;
        int code;
        std::string message;
    };
    // Two different comparisons are at work. Duplicates are found by decoded destination, so the
    // upper-case spelling collides with the lower-case one and the error names the second. Entries
    // of the subtract list are matched as plain strings, as the block above shows.
    const Case cases[] = {
        {"not an address", "{\"qrv1nothing\": 1}", "[]", RPC_INVALID_ADDRESS_OR_KEY,
         "Invalid Quorvalenton address: qrv1nothing"},
        {"the same key twice", "{\"" + legacy + "\": 1, \"" + legacy + "\": 2}", "[]", RPC_INVALID_PARAMETER,
         "Invalid parameter, duplicated address: " + legacy},
        {"two spellings of one destination", "{\"" + bech32 + "\": 1, \"" + upper + "\": 2}", "[]",
         RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + upper},
        {"amount not a number", "{\"" + bech32 + "\": \"x\"}", "[]", RPC_TYPE_ERROR, "Invalid amount"},
        {"negative amount", "{\"" + bech32 + "\": -1}", "[]", RPC_TYPE_ERROR, "Amount out of range"},
        {"amount of the wrong type", "{\"" + bech32 + "\": null}", "[]", RPC_TYPE_ERROR,
         "Amount is not a number or string"},
        {"a subtract entry not a string", "{\"" + bech32 + "\": 1}", "[\"" + bech32 + "\", 7]", RPC_MISC_ERROR,
         "JSON value is not a string as expected"},
        // The entries are read with each recipient, after its address.
        {"an address error before a bad subtract entry", "{\"nonsense\": 1}", "[7]", RPC_INVALID_ADDRESS_OR_KEY,
         "Invalid Quorvalenton address: nonsense"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CRecipient> recipients;
        // Parsing the row's text happens inside the lambda too, so a typing error in the table
        // appears as a mismatched message under the row's name and does not stop the loop.
        const SendOutcome outcome = Catch([&] { ParseRecipients(SendJson(c.amounts), SendJson(c.subtract), recipients); });
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
    }
}

// --- sendtoaddress and sendmany ------------------------------------------------------

TEST_F(SendRpcTest, SendToAddressCommitsWithItsAnnotationsAndRate)
{
    const std::string payee = SendForeignAddress();

    // An empty comment is not stored; comment_to becomes "to". fee_rate 25
    // means 25 mottlins per virtual byte.
    const UniValue sent = Call(sendtoaddress, {payee, "1.25", "", "Alice", UniValue(), UniValue(), UniValue(),
                                               UniValue(), UniValue(), 25, true});
    // The tenth argument is fee_rate and the eleventh asks for the verbose answer, with nulls
    // holding the places before them. Verbose turns the answer into an object; the second send
    // below leaves it off and gets the id as a plain string.
    EXPECT_EQ(sent.getKeys(), (std::vector<std::string>{"txid", "fee_reason"}));
    const std::string txid = sent["txid"].get_str();
    // A rate given with the call is reported with the same reason as a rate set through settxfee,
    // so the reason alone does not tell the two apart.
    EXPECT_EQ(sent["fee_reason"].get_str(), StringForFeeReason(FeeReason::PAYTXFEE));
    EXPECT_TRUE(InPool(txid));

    const CWalletTx& wtx = WalletTx(txid);
    EXPECT_EQ(wtx.mapValue.count("comment"), 0U);
    EXPECT_EQ(wtx.mapValue.at("to"), "Alice");
    const CTransaction& tx = *wtx.tx;
    // An explicit rate makes the send replaceable.
    EXPECT_TRUE(SignalsOptInRBF(tx));
    // The fee follows the size the wallet estimated, which allows each
    // signature its largest encoding: at most a byte more per input.
    const int64_t vsize = GetVirtualTransactionSize(tx, 0, 0);
    const CAmount fee = FeeOf(tx);
    // With one input and a virtual size of 141, the fee must lie between 25 * 141 = 3525 and 25 *
    // 142 = 3550. Falling below the first would mean the wallet estimated a size smaller than the
    // one it signed.
    EXPECT_GE(fee, 25 * vsize);
    EXPECT_LE(fee, 25 * (vsize + static_cast<int64_t>(tx.vin.size())));

    // Subtracting the fee leaves the payee the amount less the fee.
    const std::string txid2 = Call(sendtoaddress, {payee, 2, UniValue(), UniValue(), true}).get_str();
    const CTransaction& tx2 = *WalletTx(txid2).tx;
    const CScript payee_script = GetScriptForDestination(DecodeDestination(payee));
    // The change output can stand at either position, so the payment is found by its script and
    // not by index.
    CAmount paid = 0;
    for (const CTxOut& txout : tx2.vout) {
        if (txout.scriptPubKey == payee_script) paid += txout.nValue;
    }
    // If the fee were 3000, the payee would get 200000000 - 3000 = 199997000. An equality is
    // possible here because the fee is measured from the transaction itself.
    EXPECT_EQ(paid, 2 * COIN - FeeOf(tx2));
}

TEST_F(SendRpcTest, SendManyPaysEveryoneInOneTransaction)
{
    // Each call makes a fresh key, so the two addresses differ and can stand as separate keys of
    // one amounts object.
    const std::string a_text = SendForeignAddress(), b_text = SendForeignAddress();
    const CScript a = GetScriptForDestination(DecodeDestination(a_text));
    const CScript b = GetScriptForDestination(DecodeDestination(b_text));
    // minconf is never read, whatever it holds.
    const std::string txid = Call(sendmany, {"", SendJson("{\"" + a_text + "\": 0.5, \"" + b_text + "\": 0.75}"), "abc",
                                             "rent", SendJson("[\"" + b_text + "\"]")})
                                 .get_str();
    const CWalletTx& wtx = WalletTx(txid);
    EXPECT_EQ(wtx.mapValue.at("comment"), "rent");
    // This command is given a single comment and no name for a payee, so the annotation that
    // sendtoaddress stores from comment_to must not appear.
    EXPECT_EQ(wtx.mapValue.count("to"), 0U);
    CAmount to_a = 0, to_b = 0;
    for (const CTxOut& txout : wtx.tx->vout) {
        if (txout.scriptPubKey == a) to_a += txout.nValue;
        if (txout.scriptPubKey == b) to_b += txout.nValue;
    }
    EXPECT_EQ(to_a, 50000000);
    // Only the second address is on the subtract list, so it bears the whole fee and the first is
    // paid in full. With a fee of 4000 it would receive 74996000.
    EXPECT_EQ(to_b, 75000000 - FeeOf(*wtx.tx));
}

TEST_F(SendRpcTest, SendRefusals)
{
    const std::string payee = SendForeignAddress();
    const std::string stealth = NewAddress(OutputType::ZODE);
    const UniValue none;

    // An empty object parses without error and is refused only when the transaction is built. The
    // mixed stealth send and the unaffordable amount below end with the same code, so the message
    // is what tells these refusals apart.
    ExpectError(sendmany, {"", SendJson("{}")}, RPC_WALLET_INSUFFICIENT_FUNDS, "Transaction must have at least one recipient");
    ExpectError(sendmany, {"x", SendJson("{\"" + payee + "\": 1}")}, RPC_INVALID_PARAMETER, "Dummy value must be set to \"\"");
    ExpectError(sendmany, {"", SendJson("[]")}, RPC_MISC_ERROR, "JSON value is not an object as expected");
    // Each of the two recipients would be valid alone. What is refused is the combination, and
    // nobody is paid.
    ExpectError(sendmany, {"", SendJson("{\"" + payee + "\": 1, \"" + stealth + "\": 1}")}, RPC_WALLET_INSUFFICIENT_FUNDS,
                "Only one ZODE recipient supported at this time: a stealth address must be the only recipient of its transaction");
    ExpectError(sendmany, {"", SendJson("{\"" + payee + "\": 1}"), none, none, "[]"}, RPC_MISC_ERROR,
                "JSON value is not an array as expected");
    // Far more than the suite ever gives the wallet: 100 coins at the start, and 1000 more in the
    // test with the unknown coin.
    ExpectError(sendtoaddress, {payee, 1000000}, RPC_WALLET_INSUFFICIENT_FUNDS, "Insufficient funds");
    // The wallet does not avoid reuse, so it cannot be asked to.
    ExpectError(sendtoaddress, {payee, 1, none, none, none, none, none, none, true}, RPC_WALLET_ERROR,
                "wallet does not have the \"avoid reuse\" feature enabled");
    // The seventh argument is the target and the tenth the rate. This is the conflict already
    // tested on SetFeeEstimateMode, here shown to reach the caller through the command.
    ExpectError(sendtoaddress, {payee, 1, none, none, none, none, 6, none, none, 3}, RPC_INVALID_PARAMETER,
                "Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in blocks "
                "for automatic fee estimation, or an explicit fee rate.");
}

TEST_F(SendRpcTest, RefusedByThePoolTheSendFailsAndItsCoinCountsAgain)
{
    // A wallet coin the node has never seen: the pool refuses its spend for
    // missing inputs, after the wallet has stored it.
    const CScript script = GetScriptForDestination(s_fixture->NewDestination());
    CMutableTransaction funding;
    // Spending a random outpoint keeps this from being a coinbase, which would have to mature, and
    // guarantees that the node knows no such parent.
    funding.vin.emplace_back(COutPoint(GetRandHash(), 0));
    funding.vout.emplace_back(1000 * COIN, script);
    const CTransactionRef funding_tx = MakeTransactionRef(std::move(funding));
    {
        LOCK(wallet().cs_wallet);
        // The wallet is told that the transaction sits in the current tip, right after the
        // coinbase, and so counts its output as a confirmed coin. Height and hash are read under
        // one hold of the lock so that they describe the same block.
        const CWalletTx::Confirmation confirm(CWalletTx::CONFIRMED, wallet().GetLastBlockHeight(),
                                              wallet().GetLastBlockHash(), 1);
        ASSERT_NE(wallet().AddToWallet(funding_tx, std::nullopt, confirm), nullptr);
    }
    const COutPoint coin(funding_tx->GetHash(), 0);
    // Read after the invented 1000 coins were added and before the send, so an equal balance later
    // shows that the failed send took nothing away.
    const CAmount balance = WITH_LOCK(wallet().cs_wallet, return wallet().GetBalance(0, false).m_mine_trusted);

    // Only that coin can pay this much. No id answers: the send never left
    // the wallet.
    const SendOutcome outcome = Catch([&] { Call(sendtoaddress, {SendForeignAddress(), 900}); });
    EXPECT_TRUE(outcome.threw);
    EXPECT_EQ(outcome.code, RPC_WALLET_ERROR);
    // Searching with rfind from position 0 tests for a prefix. The pool's own reason stands
    // between the parentheses and is left unchecked, so a change in its wording does not break the
    // test.
    EXPECT_EQ(outcome.message.rfind("The memory pool refused the transaction (", 0), 0u) << outcome.message;
    EXPECT_NE(outcome.message.find("); it was not sent"), std::string::npos) << outcome.message;

    // The wallet keeps it abandoned, out of the pool: the coin it would have
    // spent counts again, and no resend will ever send it.
    std::string txid;
    {
        LOCK(wallet().cs_wallet);
        // The error carries no transaction id, so the stored send is found through the coin it
        // spends. An empty result means the wallet did not keep it.
        for (const auto& [id, wtx] : wallet().mapWallet) {
            if (!wtx.tx->vin.empty() && wtx.tx->vin[0].prevout == coin) txid = id.GetHex();
        }
        // An abandoned spender does not count as a spend, which is why the coin is free although a
        // transaction using it is still in the wallet.
        EXPECT_FALSE(wallet().IsSpent(coin));
        EXPECT_EQ(wallet().GetBalance(0, false).m_mine_trusted, balance);
    }
    ASSERT_FALSE(txid.empty());
    EXPECT_FALSE(InPool(txid));
    EXPECT_TRUE(WalletTx(txid).isAbandoned());
    // Abandoning it a second time succeeds and returns null: the command accepts a transaction
    // that is already abandoned and leaves it so.
    EXPECT_TRUE(Call(abandontransaction, {txid}).isNull());
    EXPECT_TRUE(WalletTx(txid).isAbandoned());

    // Later sends must not pick the coin the node does not know.
    LOCK(wallet().cs_wallet);
    wallet().LockCoin(coin);
}

TEST_F(SendRpcTest, ChainLimitsRefuseOnlyWhatIsSentAtOnce)
{
    // A send in the pool, and its change, an unconfirmed coin with one
    // ancestor in the pool.
    const std::string pooled = Call(sendtoaddress, {SendForeignAddress(), 1}).get_str();
    ASSERT_TRUE(InPool(pooled));
    std::optional<COutPoint> change;
    {
        LOCK(wallet().cs_wallet);
        const CWalletTx& wtx = WalletTx(pooled);
        for (uint32_t n = 0; n < wtx.tx->vout.size(); ++n) {
            // The payee's key is not in this wallet, so an output the wallet recognises can only
            // be the change.
            if (wallet().IsMine(DestinationAddr(wtx.tx->vout[n].scriptPubKey)) != ISMINE_NO) {
                change = COutPoint(wtx.tx->GetHash(), n);
            }
        }
    }
    ASSERT_TRUE(change);

    // A pool that takes no unconfirmed parent: spending the change breaks
    // its chain limits.
    gArgs.ForceSetArg("-limitancestorcount", "1");
    CCoinControl cc;
    // The change must be the only input. If the wallet could add or prefer confirmed coins, it
    // might avoid the pooled parent. With it, the new transaction counts itself and its parent, 2
    // against a limit of 1.
    cc.Select(*change);
    cc.fAllowOtherInputs = false;
    const std::vector<CRecipient> recipients{{GetScriptForDestination(DecodeDestination(SendForeignAddress())),
                                              COIN / 2, false}};
    // Builds a transaction and returns without committing it, so the same coin can be tried three
    // times with pool and wallet unchanged. The result is either a fixed marker or the
    // untranslated error text, which does not depend on the language in use.
    const auto create = [&](bool sign) {
        CTransactionRef tx;
        CAmount fee;
        int change_pos = -1;
        bilingual_str error;
        FeeCalculation fee_calc;
        return wallet().CreateTransaction(recipients, tx, fee, change_pos, error, cc, fee_calc, sign)
                   ? std::string("(created)")
                   : error.original;
    };
    // Signed in a broadcasting wallet, it would go to the pool at once.
    EXPECT_EQ(create(/*sign=*/true), "Transaction has too long of a mempool chain");
    // Unsigned, or in a wallet that does not broadcast, it is for later.
    EXPECT_EQ(create(/*sign=*/false), "(created)");
    // Stays off for the rest of this test; SetUp switches it on again before the next.
    wallet().SetBroadcastTransactions(false);
    EXPECT_EQ(create(/*sign=*/true), "(created)");
    // Arguments are global to the process and SetUp does not touch this one. Left at 1, it would
    // refuse later sends that spend unconfirmed change.
    gArgs.ForceSetArg("-limitancestorcount", std::to_string(DEFAULT_ANCESTOR_LIMIT));

    // The next tests find every coin of the wallet confirmed.
    s_fixture->Node().Mine({WalletTx(pooled).tx});
    // Mining alone confirms the transaction only for the node. The wallet knows of it once the
    // queued callbacks have run.
    s_fixture->SyncWithValidationQueue();
}

// --- settxfee and abandontransaction -----------------------------------------------

TEST_F(SendRpcTest, SetTxFeeBounds)
{
    CWallet& w = wallet();
    const CAmount relay_min = chain().relayMinFee().GetFeePerK();
    // The case one below the minimum needs an amount above zero. With a relay minimum of 1 it
    // would be 0, which skips every bound and would be accepted.
    ASSERT_GT(relay_min, 1);
    // The wallet's minimum above the relay minimum, so each bound shows.
    w.m_min_fee = CFeeRate(relay_min + 500);
    w.m_default_max_tx_fee = 10 * COIN;
    // The command takes coins per kvB and the bounds are held in the smallest unit, so 1500 is
    // passed as 0.00001500.
    const auto coins = [](CAmount per_k) { return ValueFromAmount(per_k); };

    struct Case {
        const char* name;
        UniValue amount;
        int code;
        std::string message;
    };
    // The bounds are probed from the bottom up. At exactly the relay minimum the first check
    // passes and the wallet's minimum, 500 higher, refuses; both ends of the accepted range are
    // themselves allowed.
    const Case cases[] = {
        {"zero skips every bound", 0, 0, ""},
        {"below the relay minimum", coins(relay_min - 1), RPC_INVALID_PARAMETER,
         "txfee cannot be less than min relay tx fee (" + CFeeRate(relay_min).ToString() + ")"},
        {"at the relay minimum, below the wallet's", coins(relay_min), RPC_INVALID_PARAMETER,
         "txfee cannot be less than wallet min fee (" + CFeeRate(relay_min + 500).ToString() + ")"},
        {"at the wallet minimum", coins(relay_min + 500), 0, ""},
        {"at the upper bound", coins(10 * COIN), 0, ""},
        {"one above the upper bound", coins(10 * COIN + 1), RPC_INVALID_PARAMETER,
         "txfee cannot be more than wallet max tx fee (10.00000000 QRV/kvB)"},
        {"negative", SendJson("-0.0001"), RPC_TYPE_ERROR, "Amount out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker value set again before each row, so that a refused rate is compared with this
        // and not with what an earlier accepted row left.
        w.m_pay_tx_fee = CFeeRate(777);
        UniValue result;
        const SendOutcome outcome = Catch([&] { result = Call(settxfee, {c.amount}); });
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
        if (outcome.threw) {
            EXPECT_EQ(w.m_pay_tx_fee.GetFeePerK(), 777) << "a refused rate changes nothing";
        } else {
            EXPECT_TRUE(result.isTrue());
            // For the zero row this expects 0 in place of 777: zero is stored and clears the rate,
            // it is not ignored.
            EXPECT_EQ(w.m_pay_tx_fee.GetFeePerK(), AmountFromValue(c.amount));
        }
    }

    // The rate set pays later sends that name none.
    Call(settxfee, {coins(relay_min + 20000)});
    const std::string payee = SendForeignAddress();
    const UniValue sent = Call(sendtoaddress, {payee, 1, UniValue(), UniValue(), UniValue(), UniValue(), UniValue(),
                                               UniValue(), UniValue(), UniValue(), true});
    // SetUp cleared the wallet's rate and this send passes none, so the reason can only come from
    // the settxfee call just above.
    EXPECT_EQ(sent["fee_reason"].get_str(), StringForFeeReason(FeeReason::PAYTXFEE));
}

TEST_F(SendRpcTest, AbandonOnlyWhatIsNeitherMinedNorPooled)
{
    const std::string payee = SendForeignAddress();
    const std::string pooled = Call(sendtoaddress, {payee, 1}).get_str();
    ASSERT_TRUE(InPool(pooled));
    ExpectError(abandontransaction, {pooled}, RPC_INVALID_ADDRESS_OR_KEY, "Transaction not eligible for abandonment");

    // The wallet's own copy is mined directly. Without the wait that follows, the wallet might
    // still see the transaction as pooled, and the second refusal would repeat the first case
    // instead of testing a mined one.
    s_fixture->Node().Mine({WalletTx(pooled).tx});
    s_fixture->SyncWithValidationQueue();
    ExpectError(abandontransaction, {pooled}, RPC_INVALID_ADDRESS_OR_KEY, "Transaction not eligible for abandonment");

    // Sixty-four valid hex digits, so the id passes the format checks and fails only because the
    // wallet has no such transaction.
    ExpectError(abandontransaction, {GetRandHash().GetHex()}, RPC_INVALID_ADDRESS_OR_KEY,
                "Invalid or non-wallet transaction id");
    // Dropping one character leaves 63 digits that are all valid hex, so only the length is wrong.
    // The next case turns this round, with the right length and a letter outside the hex alphabet.
    const std::string short_id = pooled.substr(1);
    ExpectError(abandontransaction, {short_id}, RPC_INVALID_PARAMETER,
                "txid must be of length 64 (not 63, for '" + short_id + "')");
    const std::string not_hex(64, 'g');
    ExpectError(abandontransaction, {not_hex}, RPC_INVALID_PARAMETER,
                "txid must be hexadecimal string (not '" + not_hex + "')");
}

// --- signmessage ---------------------------------------------------------------------

TEST_F(SendRpcTest, SignMessageWithKeyHashAddressesOnly)
{
    const std::string legacy = NewAddress(OutputType::LEGACY);
    // The empty message is signed and verified like any other; it is not treated as a missing
    // argument.
    for (const std::string& message : {std::string("a message"), std::string()}) {
        SCOPED_TRACE("message '" + message + "'");
        const std::string signature = Call(signmessage, {legacy, message}).get_str();
        // Starts as true so that the check below passes only if the decoder has cleared it.
        bool invalid = true;
        const std::vector<unsigned char> bytes = DecodeBase64(signature.c_str(), &invalid);
        ASSERT_FALSE(invalid);
        // One header byte followed by the 64 bytes of a compact signature.
        ASSERT_EQ(bytes.size(), 65U);
        // 27, plus the recovery id, plus 4 for a compressed key.
        EXPECT_GE(bytes[0], 27);
        // Recovery ids run from 0 to 3, so the highest header is 27 + 3 + 4 = 34.
        EXPECT_LE(bytes[0], 34);
        EXPECT_EQ(MessageVerify(legacy, signature, message), MessageVerificationResult::OK);
        // Verification recovers a public key from the signature and the message and compares its
        // hash with the address. A changed message may give another key or none, so only the
        // absence of OK is required, not one particular failure.
        EXPECT_NE(MessageVerify(legacy, signature, message + "!"), MessageVerificationResult::OK);
    }

    // This key is never given to the wallet. Its address has the accepted form, so the refusal
    // must come from the missing private key and not from the kind of address.
    CKey key;
    key.MakeNewKey(/* fCompressed */ true);
    const std::string foreign = EncodeDestination(CTxDestination(PKHash(key.GetPubKey())));
    struct Case {
        const char* name;
        std::string address;
        int code;
        std::string message;
    };
    // The wallet made the witness, script and stealth addresses itself, so they are refused for
    // their form and not for want of a key. The two error codes keep these reasons apart.
    const Case cases[] = {
        {"not an address", "nonsense", RPC_TYPE_ERROR, "Invalid address"},
        {"a witness key hash", NewAddress(OutputType::BECH32), RPC_TYPE_ERROR, "Address does not refer to key"},
        {"a script hash", NewAddress(OutputType::P2SH_SEGWIT), RPC_TYPE_ERROR, "Address does not refer to key"},
        {"a stealth address", NewAddress(OutputType::ZODE), RPC_TYPE_ERROR, "Address does not refer to key"},
        {"a key the wallet lacks", foreign, RPC_WALLET_ERROR, "Private key not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectError(signmessage, {c.address, "a message"}, c.code, c.message);
    }
    // The address is one that signed successfully above, which leaves the type of the message as
    // the only thing wrong.
    ExpectError(signmessage, {legacy, 5}, RPC_MISC_ERROR, "JSON value is not a string as expected");
}

} // namespace
