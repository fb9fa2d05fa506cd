// Fee bumping on a real chain and a wallet file of either back end: which
// transactions may be replaced, what the replacement pays and to whom
// (peg-ins, extension-block change and peg-outs included), how a rate given
// by the caller is checked and how one is estimated when none is given.
//
// Old transactions enter the wallet as records through AddToWallet with the
// confirmation a test chooses; their inputs spend wallet coins of parent
// records, so the wallet knows what they paid.

#include <amount.h>
#include <key.h>
#include <mw/models/wallet/Coin.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <policy/settings.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <util/moneystr.h>
#include <util/rbf.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/feebumper.h>
#include <wallet/feebumper_internal.h>
#include <wallet/txassembler.h>
#include <wallet/txsize.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using feebumper::Result;
using wallet_test::ForeignScript;
using wallet_test::RecordsTest;
using wallet_test::Seed;

using wallet_test::CENT;

// Each message is followed by "|", so comparing the joined text checks the number and order of the
// errors as well as their wording: two errors "a" and "b" give "a|b|", and an empty list gives an
// empty string.
std::string Text(const std::vector<bilingual_str>& errors)
{
    std::string text;
    for (const bilingual_str& error : errors) text += error.original + "|";
    return text;
}

// Works on hand-made records, which reach the wallet through Add without passing a memory pool.
// The transparent spends are left unsigned, so their byte size is smaller than the signed size
// that the fee checks use.
class FeeBumpTest : public RecordsTest
{
protected:
    void SetUp() override
    {
        // Must come first, since everything below uses the fixture and wallet that exist only once
        // the base class is set up.
        RecordsTest::SetUp();
        // A bump needs a pool that takes replacements; the fixture's forced
        // options end with it.
        gArgs.ForceSetArg("-mempoolreplacement", "1");
        m_receive = fixture().NewDestination();
        // The address book entry is what tells a receiving address from change. Without it the
        // wallet would take outputs to m_receive for its own change, as it does with those of
        // ChangeScript().
        ASSERT_TRUE(wallet().SetAddressBook(m_receive, "", "receive"));
    }

    CScript ReceiveScript() const { return GetScriptForDestination(m_receive); }
    // A wallet address never handed out: change.
    CScript ChangeScript() { return GetScriptForDestination(fixture().NewChangeDestination()); }

    // A confirmed wallet coin of `amount`.
    COutPoint Fund(CAmount amount)
    {
        // The parent has no inputs: it exists only so that the wallet can look up the value of the
        // coin when it works out what a spender paid.
        const CTransactionRef parent = MakeTx({}, {CTxOut(amount, ReceiveScript())});
        // A depth of 3 makes the coin confirmed. The transactions under test are mostly added with
        // depth 0, which leaves them unmined.
        Add(parent, 3);
        return COutPoint(parent->GetHash(), 0);
    }

    // A transaction spending `inputs` with `sequence` on each.
    static CTransactionRef Spend(const std::vector<COutPoint>& inputs, const std::vector<CTxOut>& outputs,
                                 uint32_t sequence = MAX_BIP125_RBF_SEQUENCE)
    {
        CMutableTransaction mtx;
        // The default sequence, 0xfffffffd, is the highest that still signals replaceability under
        // BIP 125, and one signalling input is enough. The script stays empty, so nothing here
        // would pass script checks; the records do not need it to.
        for (const COutPoint& input : inputs) mtx.vin.emplace_back(input, CScript(), sequence);
        mtx.vout = outputs;
        return MakeTransactionRef(std::move(mtx));
    }

    // The wallet's key of the receiving address, as a coin zode_txs can spend.
    zode_test::TransparentCoin Coin(const COutPoint& outpoint, CAmount amount)
    {
        zode_test::TransparentCoin coin;
        coin.outpoint = outpoint;
        coin.amount = amount;
        coin.script = ReceiveScript();
        LegacyScriptPubKeyMan& keys = Keys();
        LOCK(keys.cs_KeyStore);
        // The key store's lock is held for the lookup. A missing key is reported here rather than
        // later as an unexplained signing failure.
        EXPECT_TRUE(keys.GetKey(GetKeyForDestination(keys, m_receive), coin.key));
        return coin;
    }

    // The same transaction with every input signalling replaceability.
    static CTransactionRef Replaceable(const CTransactionRef& tx)
    {
        // The sequence is part of what the transaction id covers, so the result has another id
        // than the argument, and callers must use the returned transaction's hash. The
        // extension-block part is copied unchanged, so its outputs can still be spent by the same
        // coins.
        CMutableTransaction mtx(*tx);
        for (CTxIn& txin : mtx.vin) txin.nSequence = MAX_BIP125_RBF_SEQUENCE;
        return MakeTransactionRef(std::move(mtx));
    }

    // Runs the checks alone, without building anything. The id must belong to a record already
    // added, because the record is dereferenced; the lock is held throughout so that the pointer
    // into the wallet stays good.
    Result Precondition(const uint256& txid, std::vector<bilingual_str>& errors)
    {
        LOCK(wallet().cs_wallet);
        const CWalletTx* wtx = wallet().GetWalletTx(txid);
        EXPECT_NE(wtx, nullptr);
        return feebumper::internal::PreconditionChecks(wallet(), *wtx, errors);
    }

    // The one handed-out address of the test. Every coin from Fund pays it, so a single key covers
    // all of those inputs.
    CTxDestination m_receive;
};

// Runs every test of the class once for each wallet file format, with the format's name in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Formats, FeeBumpTest, wallet_test::AllFormats(), wallet_test::FormatName);

// Starts from one transaction that may be replaced and gives each other one a single property that
// forbids it, so each refusal has one possible cause. Every case is then put through the checks,
// the builder and the commit.
TEST_P(FeeBumpTest, PreconditionsRefuseWhatCannotBeReplaced)
{
    const CScript to = ForeignScript();

    // The reference case: unmined, signalling, all inputs from the wallet, nothing spending it,
    // and a fee of 2000.
    const CTransactionRef ok = Spend({Fund(COIN)}, {CTxOut(COIN - 2000, to)});
    Add(ok, 0);

    const CTransactionRef parent_of_child = Spend({Fund(COIN)}, {CTxOut(COIN - 2000, ReceiveScript())});
    Add(parent_of_child, 0);
    // The child spends output 0 of the transaction just added, which pays the wallet itself. That
    // record alone makes the parent unfit for replacement, since replacing it would leave the
    // child without its input.
    Add(Spend({COutPoint(parent_of_child->GetHash(), 0)}, {CTxOut(COIN - 4000, to)}), 0);

    const CTransactionRef mined = Spend({Fund(COIN)}, {CTxOut(COIN - 2000, to)});
    Add(mined, 1);

    // SEQUENCE_FINAL - 1 is 0xfffffffe, one above the highest signalling value, so this differs
    // from the reference case in the sequence only.
    const CTransactionRef final_tx = Spend({Fund(COIN)}, {CTxOut(COIN - 2000, to)}, CTxIn::SEQUENCE_FINAL - 1);
    Add(final_tx, 0);

    const CTransactionRef bumped = Spend({Fund(COIN)}, {CTxOut(COIN - 2000, to)});
    const uint256 replacement = GetRandHash();
    Add(bumped, 0);
    {
        LOCK(wallet().cs_wallet);
        // Writes by hand the mark that a successful commit leaves on the old record. The
        // replacement's id may be random because the refusal rests on the mark and only quotes the
        // id.
        wallet().mapWallet.at(bumped->GetHash()).mapValue["replaced_by_txid"] = replacement.ToString();
    }

    // One input of the wallet's, one of someone else's.
    const CTransactionRef foreign = Spend({Fund(COIN), COutPoint(GetRandHash(), 0)}, {CTxOut(COIN, to)});
    // The random outpoint has no parent record, so the wallet can neither claim that input nor
    // know its value, and the fee paid cannot be worked out.
    Add(foreign, 0);

    struct Case {
        const char* name;
        uint256 txid;
        Result result;
        std::string message;
    };
    // The messages are written as Text() renders them, closing "|" included. A case with
    // Result::OK expects no message at all.
    for (const Case& c : std::vector<Case>{
             {"replaceable", ok->GetHash(), Result::OK, ""},
             {"spent by a wallet transaction", parent_of_child->GetHash(), Result::INVALID_PARAMETER,
              "Transaction has descendants in the wallet|"},
             {"mined", mined->GetHash(), Result::WALLET_ERROR,
              "Transaction has been mined, or is conflicted with a mined transaction|"},
             {"not signalling", final_tx->GetHash(), Result::WALLET_ERROR, "Transaction is not BIP 125 replaceable|"},
             {"already bumped", bumped->GetHash(), Result::WALLET_ERROR,
              "Cannot bump transaction " + bumped->GetHash().ToString() + " which was already bumped by transaction " +
                  replacement.ToString() + "|"},
             {"foreign input", foreign->GetHash(), Result::WALLET_ERROR,
              "Transaction contains inputs that don't belong to this wallet|"},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<bilingual_str> errors;
        EXPECT_EQ(Precondition(c.txid, errors), c.result);
        EXPECT_EQ(Text(errors), c.message);
        // The yes-or-no query has to agree with the detailed checks: true for the reference case
        // alone.
        EXPECT_EQ(feebumper::TransactionCanBeBumped(wallet(), c.txid), c.result == Result::OK);

        // Building and committing refuse the same way, changing nothing.
        if (c.result == Result::OK) continue;
        CCoinControl coin_control;
        CAmount old_fee = -1, new_fee = -1;
        CMutableTransaction mtx;
        // A leftover entry shows that the builder clears the list before it reports: the
        // comparison below would fail if "stale" were still in front of the message.
        errors = {Untranslated("stale")};
        EXPECT_EQ(feebumper::CreateRateBumpTransaction(wallet(), c.txid, coin_control, errors, old_fee, new_fee, mtx),
                  c.result);
        EXPECT_EQ(Text(errors), c.message);
        // Unlike the builder, the commit takes a list that already holds errors as a reason to
        // stop, so the list has to be empty for the refusal under test to be reached.
        errors.clear();
        uint256 bumped_txid;
        // Any transaction will do as the replacement, since the old one is refused before the new
        // one matters. The returned id must stay null.
        EXPECT_EQ(feebumper::CommitTransaction(wallet(), c.txid, CMutableTransaction(*ok), errors, bumped_txid),
                  c.result);
        EXPECT_EQ(Text(errors), c.message);
        EXPECT_TRUE(bumped_txid.IsNull());
    }

    // Unknown ids.
    EXPECT_FALSE(feebumper::TransactionCanBeBumped(wallet(), GetRandHash()));
    std::vector<bilingual_str> errors;
    CAmount old_fee, new_fee;
    CMutableTransaction mtx;
    // The builder reports an unknown id as INVALID_ADDRESS_OR_KEY, while the commit below answers
    // MISC_ERROR with the same text, so callers cannot treat the two codes alike.
    EXPECT_EQ(feebumper::CreateRateBumpTransaction(wallet(), GetRandHash(), CCoinControl(), errors, old_fee, new_fee,
                                                   mtx),
              Result::INVALID_ADDRESS_OR_KEY);
    EXPECT_EQ(Text(errors), "Invalid or non-wallet transaction id|");
    uint256 bumped_txid;
    // Covers both the null id and a well-formed one that the wallet has no record of.
    for (const uint256& txid : {uint256(), GetRandHash()}) {
        errors.clear();
        EXPECT_EQ(feebumper::CommitTransaction(wallet(), txid, CMutableTransaction(*ok), errors, bumped_txid),
                  Result::MISC_ERROR);
        EXPECT_EQ(Text(errors), "Invalid or non-wallet transaction id|");
    }
    // A commit with errors already reported does nothing, adds nothing.
    errors = {Untranslated("earlier")};
    // The old transaction here is the one that may be replaced, so only the earlier error can stop
    // the commit. The missing mark checked below proves that it stopped before touching the
    // record.
    EXPECT_EQ(feebumper::CommitTransaction(wallet(), ok->GetHash(), CMutableTransaction(*ok), errors, bumped_txid),
              Result::MISC_ERROR);
    EXPECT_EQ(Text(errors), "earlier|");
    LOCK(wallet().cs_wallet);
    EXPECT_EQ(wallet().mapWallet.at(ok->GetHash()).mapValue.count("replaced_by_txid"), 0U);
}

// On a node whose pool refuses replacements a bump that passes every other
// check is refused before it is built and again at the commit, leaving the
// wallet as it was; the history view still offers it, to show the reason.
TEST_P(FeeBumpTest, APoolWithoutReplacementsRefusesTheBump)
{
    // Half is paid out and half, less the fee of 2000, returns as change. The coin is the wallet's
    // only confirmed one, so the higher fee of a replacement has to come out of that change.
    const CTransactionRef old_tx =
        Spend({Fund(COIN)}, {CTxOut(COIN / 2, ForeignScript()), CTxOut(COIN / 2 - 2000, ChangeScript())});
    Add(old_tx, 0);
    const uint256 txid = old_tx->GetHash();
    const std::string refusal = "This node's memory pool does not accept replacements (-mempoolreplacement is off): "
                                "restart the node with -mempoolreplacement=1 to bump a fee|";
    // The baseline for both later counts: unchanged after the refused commit, one higher after the
    // accepted one.
    const size_t records = WITH_LOCK(wallet().cs_wallet, return wallet().mapWallet.size());

    // Built and signed while replacements were on.
    CCoinControl coin_control;
    std::vector<bilingual_str> errors;
    CAmount old_fee = -1, new_fee = -1;
    CMutableTransaction replacement;
    // Building and signing up front leaves a complete replacement at hand, so the refused commit
    // below can be blamed on the option and not on the transaction.
    ASSERT_EQ(feebumper::CreateRateBumpTransaction(wallet(), txid, coin_control, errors, old_fee, new_fee, replacement),
              Result::OK)
        << Text(errors);
    ASSERT_TRUE(feebumper::SignTransaction(wallet(), replacement));

    // The option is read at the time of each call, so forcing it here acts on the running fixture
    // at once.
    gArgs.ForceSetArg("-mempoolreplacement", "0");
    EXPECT_TRUE(feebumper::TransactionCanBeBumped(wallet(), txid));
    // A value of -1 is no possible fee. Finding it still there afterwards shows that the refusal
    // came before the old fee was even worked out.
    old_fee = new_fee = -1;
    CMutableTransaction mtx;
    EXPECT_EQ(feebumper::CreateRateBumpTransaction(wallet(), txid, coin_control, errors, old_fee, new_fee, mtx),
              Result::WALLET_ERROR);
    EXPECT_EQ(Text(errors), refusal);
    EXPECT_TRUE(mtx.vin.empty() && mtx.vout.empty());
    EXPECT_EQ(old_fee, -1);

    errors.clear();
    uint256 bumped_txid;
    // Passes a copy, because the very same replacement is committed again at the end; only that
    // last call may move it away.
    EXPECT_EQ(feebumper::CommitTransaction(wallet(), txid, CMutableTransaction(replacement), errors, bumped_txid),
              Result::WALLET_ERROR);
    EXPECT_EQ(Text(errors), refusal);
    EXPECT_TRUE(bumped_txid.IsNull());
    {
        LOCK(wallet().cs_wallet);
        EXPECT_EQ(wallet().mapWallet.size(), records);
        EXPECT_EQ(wallet().mapWallet.at(txid).mapValue.count("replaced_by_txid"), 0U);
    }

    // The same replacement commits once the pool takes replacements.
    gArgs.ForceSetArg("-mempoolreplacement", "1");
    errors.clear();
    EXPECT_EQ(feebumper::CommitTransaction(wallet(), txid, std::move(replacement), errors, bumped_txid), Result::OK)
        << Text(errors);
    LOCK(wallet().cs_wallet);
    EXPECT_EQ(wallet().mapWallet.size(), records + 1);
    // The mark on the old record and the id handed back to the caller must name the same new
    // transaction.
    EXPECT_EQ(wallet().mapWallet.at(txid).mapValue.at("replaced_by_txid"), bumped_txid.ToString());
}

// Follows transactions with an extension-block part through the helpers of a bump: who is paid,
// which output is change, what fee was paid and what counts as a descendant. The transactions are
// built by zode_txs, and the test decides through LoadCoin which outputs the wallet knows.
TEST_P(FeeBumpTest, ExtensionBlockActivity)
{
    // A replaceable peg-in of 6 coins from a 10-coin wallet coin, 4 back as
    // transparent change; the extension-block output is the wallet's
    // payment to someone's stealth address.
    zode_test::SeedKeychain seed(Seed(60));
    const COutPoint funding = Fund(10 * COIN);
    const CScript change_script = ChangeScript();
    // The fee comes out of the pegged-in amount: 10 coins go in, 4 return as transparent change,
    // and the extension-block output holds 6 coins less CENT.
    const zode_test::ZodeTx pegin = zode_test::MakePegIn({Coin(funding, 10 * COIN)}, 6 * COIN, CENT, seed, change_script);
    ASSERT_EQ(pegin.coins.size(), 1U);
    mw::Coin sent = pegin.coins[0];
    const StealthAddress payee = *sent.address;
    // Without a known address index the wallet sees the output as paid to someone else. The change
    // is made on a copy, because pegin.coins[0] must stay spendable for the peg-out and the child
    // below.
    sent.address_index = mw::UNKNOWN_INDEX;
    LoadCoin(sent);
    const CTransactionRef pegin_tx = Replaceable(pegin.tx);
    Add(pegin_tx, 0);

    // A peg-out of those coins (as if they were ours) to a foreign script,
    // with extension-block change.
    const CScript pegout_script = ForeignScript();
    // By value, 6 coins less CENT go in, 2 coins leave as the peg-out and CENT is the fee, so 4
    // coins less twice CENT remain as extension-block change.
    const zode_test::ZodeTx pegout = zode_test::MakePegOut({pegin.coins[0]}, pegout_script, 2 * COIN, CENT, seed);
    ASSERT_EQ(pegout.coins.size(), 1U);
    ASSERT_TRUE(pegout.coins[0].IsChange());
    LoadCoin(pegout.coins[0]);

    // Held to the end of the test. Precondition takes the same lock again further down, which
    // works because cs_wallet is recursive.
    LOCK(wallet().cs_wallet);
    {
        SCOPED_TRACE("peg-in: the stealth payment is the one recipient, change stays transparent");
        std::vector<CRecipient> recipients;
        std::vector<bilingual_str> errors;
        CCoinControl coin_control;
        ASSERT_TRUE(feebumper::internal::CollectRecipients(wallet(), wallet().mapWallet.at(pegin_tx->GetHash()),
                                                           coin_control, recipients, errors));
        ASSERT_EQ(recipients.size(), 1U);
        ASSERT_TRUE(recipients[0].IsZODE());
        EXPECT_TRUE(recipients[0].GetZODEAddress() == payee);
        EXPECT_EQ(recipients[0].nAmount, 6 * COIN - CENT);
        // The payee must receive the old amount in full; the higher fee is not to be taken from
        // the payment.
        EXPECT_FALSE(recipients[0].fSubtractFeeFromAmount);
        // The old change address is handed on through the coin control, so the replacement pays
        // its change to the same place instead of a new address.
        EXPECT_TRUE(DestinationAddr(coin_control.destChange) == DestinationAddr(change_script));
    }
    {
        SCOPED_TRACE("peg-out: the peg-out is a recipient, extension-block change is not");
        // A record built on the spot, never added to the wallet: the recipients are read from the
        // record passed in, with the loaded coins telling change from payments.
        const CWalletTx wtx(&wallet(), pegout.tx);
        std::vector<CRecipient> recipients;
        std::vector<bilingual_str> errors;
        CCoinControl coin_control;
        ASSERT_TRUE(feebumper::internal::CollectRecipients(wallet(), wtx, coin_control, recipients, errors));
        ASSERT_EQ(recipients.size(), 1U);
        ASSERT_FALSE(recipients[0].IsZODE());
        EXPECT_EQ(recipients[0].GetScript(), pegout_script);
        EXPECT_EQ(recipients[0].nAmount, 2 * COIN);
        // Extension-block change sets no change destination. It stays unset, which leaves the
        // choice to the code that builds the replacement.
        EXPECT_FALSE(IsValidDestination(coin_control.destChange));
    }
    {
        SCOPED_TRACE("an extension-block output the wallet knows nothing of");
        // No output of this send is loaded into the wallet, so there is no address to pay again.
        // The whole collection has to fail, since leaving the output out would drop a payment.
        const zode_test::ZodeTx unknown = zode_test::MakeSend({pegout.coins[0]}, payee, COIN, CENT, seed);
        const CWalletTx wtx(&wallet(), unknown.tx);
        std::vector<CRecipient> recipients;
        std::vector<bilingual_str> errors;
        CCoinControl coin_control;
        EXPECT_FALSE(feebumper::internal::CollectRecipients(wallet(), wtx, coin_control, recipients, errors));
        EXPECT_EQ(Text(errors), "Transaction has an output whose destination is unknown|");
    }
    {
        SCOPED_TRACE("the old fee is the whole fee, the kernel's included, and its weight is no byte rate");
        const CWalletTx& wtx = wallet().mapWallet.at(pegin_tx->GetHash());
        // The transparent outputs equal the inputs here, so this amount can only come from the fee
        // stated in the extension-block part.
        EXPECT_EQ(wtx.GetFee(ISMINE_SPENDABLE), CENT);
        const uint64_t weight = pegin_tx->zode_tx.GetZODEWeight();
        ASSERT_GT(weight, 0U);
        // Counts the transparent bytes only; the extension-block part is measured by its weight
        // and charged apart from them.
        const int64_t vsize = GetVirtualTransactionSize(*pegin_tx, 0, 0);
        wallet().m_fallback_fee = CFeeRate(0); // no floor from the wallet
        // The extension-block part is charged 100 for each unit of weight, so only the rest of the
        // fee was paid for bytes. A weight of 20, for example, takes 2000 out of the fee.
        const CAmount byte_fee = CENT - 100 * static_cast<CAmount>(weight);
        const CFeeRate rate = feebumper::internal::EstimateFeeRate(wallet(), wtx, CENT, CCoinControl());
        // The pool charges a replacement the weight fee once more: spread
        // over the bytes, rounded up.
        const CAmount weight_again = (100 * static_cast<CAmount>(weight) * 1000 + vsize - 1) / vsize;
        // Four parts: the old byte rate rounded down, 1 to make up for that rounding, the wallet's
        // increment, and the weight fee spread over the bytes. With a weight of 20 and 300 bytes
        // the last part is 2000 * 1000 / 300, rounded up to 6667.
        EXPECT_EQ(rate.GetFeePerK(),
                  byte_fee * 1000 / vsize + 1 + feebumper::WALLET_INCREMENTAL_RELAY_FEE + weight_again);

        // Its transparent outputs add up to its inputs: a fee read from them
        // alone would be 0, and a rate of just the increment would pass.
        const int64_t signed_size = CalculateMaximumSignedTxSize(*pegin_tx, &wallet());
        // The wallet must be able to size a signature for every input; a result that is not
        // positive would make the expected amounts below meaningless.
        ASSERT_GT(signed_size, 0);
        const CFeeRate increment(feebumper::WALLET_INCREMENTAL_RELAY_FEE);
        CCoinControl coin_control;
        // The lowest rate that could pass if the old fee were wrongly read as 0, which makes the
        // refusal below a test of the old fee itself.
        coin_control.m_feerate = increment;
        std::vector<bilingual_str> errors;
        CAmount old_fee = 0, new_fee = 0;
        CMutableTransaction mtx;
        EXPECT_EQ(feebumper::CreateRateBumpTransaction(wallet(), pegin_tx->GetHash(), coin_control, errors, old_fee,
                                                       new_fee, mtx),
                  Result::INVALID_PARAMETER);
        // The rate is taken from the fee, the bytes and the weight together, then applied to the
        // signed size and the same weight, the way the builder compares old and new.
        const CAmount old_part = CFeeRate(CENT, vsize, weight).GetTotalFee(signed_size, weight);
        // The increment also has two parts: the incremental rate over the signed bytes, and the
        // weight fee charged a second time.
        const CAmount increment_part = increment.GetFee(signed_size) + 100 * static_cast<CAmount>(weight);
        EXPECT_EQ(Text(errors),
                  strprintf("Insufficient total fee %s, must be at least %s (oldFee %s + incrementalFee %s)|",
                            FormatMoney(increment.GetTotalFee(signed_size, weight)),
                            FormatMoney(old_part + increment_part), FormatMoney(old_part),
                            FormatMoney(increment_part)));
    }

    // A wallet transaction spending the peg-in's extension-block output
    // is a descendant: replacing the peg-in would orphan it.
    std::vector<bilingual_str> errors;
    // Checked before the child is added, so the changed result afterwards can only come from the
    // child.
    EXPECT_EQ(Precondition(pegin_tx->GetHash(), errors), Result::OK);
    // The child is tied to the peg-in by the extension-block output it spends and not by a
    // transparent outpoint, so a search through transparent inputs alone would miss it.
    const zode_test::ZodeTx child = zode_test::MakeSend({pegin.coins[0]}, payee, COIN, CENT, seed);
    Add(child.tx, 0);
    EXPECT_EQ(Precondition(pegin_tx->GetHash(), errors), Result::INVALID_PARAMETER);
    EXPECT_EQ(Text(errors), "Transaction has descendants in the wallet|");
}

// A 200-byte transaction without an extension-block part that paid 2000:
// its rate is 10000 per 1000 bytes; the bump adds 1 and the increment.
TEST_P(FeeBumpTest, EstimatedRate)
{
    // 60 bytes of version, counts, one input, an output's value and lock
    // time, plus a 140-byte script.
    std::vector<unsigned char> padding(137, 0x42);
    // A push of 137 bytes needs an opcode and a length byte in front: with OP_RETURN that makes 1
    // + 2 + 137 = 140 bytes.
    const CScript data = CScript() << OP_RETURN << padding;
    ASSERT_EQ(data.size(), 140U);
    const CTransactionRef tx = Spend({Fund(COIN)}, {CTxOut(COIN - 2000, data)});
    // Version 4, input count 1, input 41, output count 1, value 8, script length 1 and lock time 4
    // make 60 bytes; the script adds 140. The round size keeps the expected rates exact.
    ASSERT_EQ(GetVirtualTransactionSize(*tx, 0, 0), 200);
    Add(tx, 0);

    // The increment is a global that other tests in the process share. The loop uses only EXPECT
    // checks, which do not return early, so the restoring line at the end is reached even when a
    // case fails.
    const CFeeRate saved_increment = ::incrementalRelayFee;
    struct Case {
        const char* name;
        CAmount node_increment;
        CAmount fallback;
        CAmount expected;
    };
    // The base is 2000 * 1000 / 200 = 10000, plus 1, plus the larger of the two increments: 5000
    // from the wallet gives 15001, 8000 from the node gives 18001. A wallet minimum above that sum
    // replaces it, as 30000 does in the last case.
    for (const Case& c : std::vector<Case>{
             {"node increment below the wallet's", 1000, 0, 15001},
             {"node increment at the wallet's", 5000, 0, 15001},
             {"node increment above the wallet's", 8000, 0, 18001},
             {"wallet minimum above the bump", 1000, 30000, 30000},
         }) {
        SCOPED_TRACE(c.name);
        ::incrementalRelayFee = CFeeRate(c.node_increment);
        LOCK(wallet().cs_wallet);
        wallet().m_fallback_fee = CFeeRate(c.fallback);
        const CWalletTx& wtx = wallet().mapWallet.at(tx->GetHash());
        EXPECT_EQ(wtx.GetFee(ISMINE_SPENDABLE), 2000);
        EXPECT_EQ(feebumper::internal::EstimateFeeRate(wallet(), wtx, 2000, CCoinControl()).GetFeePerK(), c.expected);
    }
    ::incrementalRelayFee = saved_increment;
}

// Takes one rate for each of the three limits: old fee plus increment, the wallet's required fee,
// and its maximum fee. Each rate is chosen to pass the checks before the one it is meant to fail.
TEST_P(FeeBumpTest, GivenRateChecks)
{
    const CTransactionRef tx = Spend({Fund(COIN)}, {CTxOut(COIN - 20000, ForeignScript())});
    Add(tx, 0);
    int64_t signed_size;
    {
        LOCK(wallet().cs_wallet);
        signed_size = CalculateMaximumSignedTxSize(*tx, &wallet());
    }
    ASSERT_GT(signed_size, 0);
    // The rate is taken over the record's unsigned bytes but applied to the larger signed size, so
    // old_part is more than the 20000 really paid. If 80 bytes grew to 190, the rate of 250000
    // would give 47500.
    const CFeeRate old_rate(20000, GetVirtualTransactionSize(*tx, 0, 0));
    const CAmount old_part = old_rate.GetFee(signed_size);
    const CAmount increment = CFeeRate(feebumper::WALLET_INCREMENTAL_RELAY_FEE).GetFee(signed_size);

    // Builds with a fresh coin control each time, so no setting carries over between cases. The
    // fees and the transaction are dropped, as only the result and the errors are compared.
    const auto bump = [&](CAmount rate, std::vector<bilingual_str>& errors) {
        CCoinControl coin_control;
        coin_control.m_feerate = CFeeRate(rate);
        CAmount old_fee, new_fee;
        CMutableTransaction mtx;
        return feebumper::CreateRateBumpTransaction(wallet(), tx->GetHash(), coin_control, errors, old_fee, new_fee,
                                                    mtx);
    };

    {
        SCOPED_TRACE("the old rate without the increment");
        std::vector<bilingual_str> errors;
        // Matching the old rate covers the oldFee part of the minimum exactly and leaves the whole
        // increment unpaid.
        EXPECT_EQ(bump(old_rate.GetFeePerK(), errors), Result::INVALID_PARAMETER);
        EXPECT_EQ(Text(errors), strprintf("Insufficient total fee %s, must be at least %s (oldFee %s + incrementalFee %s)|",
                                          FormatMoney(old_rate.GetFee(signed_size)), FormatMoney(old_part + increment),
                                          FormatMoney(old_part), FormatMoney(increment)));
    }
    {
        SCOPED_TRACE("enough over the old fee, below the wallet's required fee");
        // The minimum is raised to ten times the old rate while the bump offers twice that rate.
        // Twice is enough for the first check, because the old rate of this small transaction is
        // itself larger than the increment.
        wallet().m_min_fee = CFeeRate(10 * old_rate.GetFeePerK());
        std::vector<bilingual_str> errors;
        EXPECT_EQ(bump(2 * old_rate.GetFeePerK(), errors), Result::INVALID_PARAMETER);
        EXPECT_EQ(Text(errors), strprintf("Insufficient total fee (cannot be less than required fee %s)|",
                                          FormatMoney(CFeeRate(10 * old_rate.GetFeePerK()).GetFee(signed_size))));
        // Puts the default back so that the next case is not judged against the raised minimum.
        wallet().m_min_fee = CFeeRate(DEFAULT_TRANSACTION_MINFEE);
    }
    {
        SCOPED_TRACE("above the wallet's maximum fee");
        // One whole coin per 1000 bytes is far above the old fee plus the increment, so the
        // maximum is the only limit left to refuse it.
        const CAmount rate = COIN;
        std::vector<bilingual_str> errors;
        EXPECT_EQ(bump(rate, errors), Result::WALLET_ERROR);
        EXPECT_EQ(Text(errors),
                  strprintf("Specified or calculated fee %s is too high (cannot be higher than -maxtxfee %s)|",
                            FormatMoney(CFeeRate(rate).GetFee(signed_size)), FormatMoney(wallet().m_default_max_tx_fee)));
    }
}

// An old fee near the whole supply, paid by a small transaction of many
// inputs: scaled to the signed size it leaves 64 bits, so the least fee of
// a replacement is held at the limit and no rate meets it.
TEST_P(FeeBumpTest, OldFeeNearTheMoneySupplyCannotBeOutbid)
{
    // The largest 64-bit amount, where fee arithmetic stops instead of wrapping round to a
    // negative value that every rate would beat.
    constexpr CAmount LIMIT = std::numeric_limits<CAmount>::max();
    std::vector<COutPoint> inputs;
    // Sixteen equal coins together hold nearly the whole supply. Unsigned they take only 41 bytes
    // each, 656 in all, and they grow well past that once signatures are counted.
    for (int i = 0; i < 16; ++i) inputs.push_back(Fund(MAX_MONEY / 16));
    const CTransactionRef tx = Spend(inputs, {CTxOut(1000000, ForeignScript())});
    Add(tx, 0);
    int64_t signed_size;
    {
        LOCK(wallet().cs_wallet);
        signed_size = CalculateMaximumSignedTxSize(*tx, &wallet());
        // The division comes first here as it does in the funding, so any remainder of MAX_MONEY /
        // 16 is lost on both sides and the sums agree.
        EXPECT_EQ(wallet().mapWallet.at(tx->GetHash()).GetFee(ISMINE_SPENDABLE), MAX_MONEY / 16 * 16 - 1000000);
    }
    // At least 1000 bytes once signed: the old rate, held at the 64-bit
    // limit itself, gives a fee at the limit.
    ASSERT_GE(signed_size, 1000);

    // Even the supply itself per 1000 bytes is not enough. The expected text shows the limit both
    // as the old fee and as the minimum: adding the increment to a fee already at the limit leaves
    // it there.
    for (const CAmount rate : {COIN, MAX_MONEY}) {
        SCOPED_TRACE(rate);
        CCoinControl coin_control;
        coin_control.m_feerate = CFeeRate(rate);
        std::vector<bilingual_str> errors;
        CAmount old_fee, new_fee;
        CMutableTransaction mtx;
        EXPECT_EQ(feebumper::CreateRateBumpTransaction(wallet(), tx->GetHash(), coin_control, errors, old_fee, new_fee,
                                                       mtx),
                  Result::INVALID_PARAMETER);
        EXPECT_EQ(Text(errors),
                  strprintf("Insufficient total fee %s, must be at least %s (oldFee %s + incrementalFee %s)|",
                            FormatMoney(CFeeRate(rate).GetFee(signed_size)), FormatMoney(LIMIT), FormatMoney(LIMIT),
                            FormatMoney(CFeeRate(feebumper::WALLET_INCREMENTAL_RELAY_FEE).GetFee(signed_size))));
    }
}

// A given rate is judged at the old transaction's signed size; an input the
// wallet only watches, without the data to sign it even with a placeholder,
// has no such size.
TEST_P(FeeBumpTest, GivenRateWithoutSignedSizeIsRefused)
{
    const CScript watched = ForeignScript();
    {
        LegacyScriptPubKeyMan& keys = Keys();
        LOCK(keys.cs_KeyStore);
        // Only the script is stored, with no key or other data behind it, so the wallet recognises
        // the coin but cannot tell how large a signature for it would be.
        ASSERT_TRUE(keys.AddWatchOnly(watched));
    }
    // In a wallet marked as having no private keys a watched input counts as its own. The
    // preconditions therefore pass, and the refusal below comes from the size alone.
    wallet().SetWalletFlag(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    const CTransactionRef parent = MakeTx({}, {CTxOut(COIN, watched)});
    Add(parent, 3);
    const CTransactionRef tx = Spend({COutPoint(parent->GetHash(), 0)}, {CTxOut(COIN - 2000, ForeignScript())});
    Add(tx, 0);

    std::vector<bilingual_str> errors;
    EXPECT_EQ(Precondition(tx->GetHash(), errors), Result::OK) << Text(errors);

    CCoinControl coin_control;
    // Giving a rate is what brings the bump to the check that needs the signed size.
    coin_control.m_feerate = CFeeRate(50000);
    CAmount old_fee, new_fee;
    CMutableTransaction mtx;
    EXPECT_EQ(feebumper::CreateRateBumpTransaction(wallet(), tx->GetHash(), coin_control, errors, old_fee, new_fee, mtx),
              Result::WALLET_ERROR);
    EXPECT_EQ(Text(errors), "Unable to estimate the size of the transaction: the wallet cannot sign all of its inputs|");
    // The old fee is known from the parent's value, COIN less COIN - 2000, and is already filled
    // in when the size turns out to be missing.
    EXPECT_EQ(old_fee, 2000);
}

} // namespace

namespace {

// The whole road on a real chain: sends built by the wallet, committed to the
// memory pool, bumped, signed and committed again, the replacement taking
// the old transaction's place in the pool; last a peg-in bumped just before
// the extension block activates, its replacement mined in the first
// extension block.
class FeeBumpChainTest : public wallet_test::WalletTest
{
protected:
    // A node that takes replacements into its pool.
    void SetUp() override
    {
        // Builds the fixture itself and does not call the base SetUp, so the format under test has
        // to be passed on here; otherwise the test parameter would have no effect.
        wallet_test::WalletFixture::Options options;
        options.format = GetParam();
        options.args = {"-mempoolreplacement=1"};
        m_fixture = std::make_unique<wallet_test::WalletFixture>(std::move(options));
    }

    // The unsigned replacement, checked against what the old transaction
    // spent and paid.
    CMutableTransaction Bump(const CTransactionRef& old_tx, const CCoinControl& coin_control, CAmount& old_fee,
                             CAmount& new_fee)
    {
        std::vector<bilingual_str> errors;
        CMutableTransaction mtx;
        // The errors are printed on failure, since the result code alone does not say which check
        // refused the bump.
        EXPECT_EQ(feebumper::CreateRateBumpTransaction(wallet(), old_tx->GetHash(), coin_control, errors, old_fee,
                                                       new_fee, mtx),
                  Result::OK)
            << Text(errors);
        EXPECT_GT(new_fee, old_fee);
        std::set<COutPoint> spent;
        for (const CTxIn& txin : mtx.vin) spent.insert(txin.prevout);
        // Every input of the old transaction must be spent again, which puts the two in conflict.
        // The replacement may add further inputs to pay its higher fee, so only this direction is
        // checked.
        for (const CTxIn& txin : old_tx->vin) EXPECT_EQ(spent.count(txin.prevout), 1U);
        return mtx;
    }

    // Takes the transaction by value because signing fills in its inputs; the caller's copy stays
    // unsigned unless it was moved in.
    uint256 SignAndCommit(const uint256& old_txid, CMutableTransaction mtx)
    {
        EXPECT_TRUE(feebumper::SignTransaction(wallet(), mtx));
        std::vector<bilingual_str> errors;
        uint256 bumped_txid;
        EXPECT_EQ(feebumper::CommitTransaction(wallet(), old_txid, std::move(mtx), errors, bumped_txid), Result::OK)
            << Text(errors);
        // Checked apart from the result, so that a commit that returns OK but still reports a
        // problem does not pass unnoticed.
        EXPECT_TRUE(errors.empty()) << Text(errors);
        // The wallet learns of pool changes through queued notifications. Draining the queue lets
        // the caller look at the pool and the records without a race.
        fixture().SyncWithValidationQueue();
        return bumped_txid;
    }

    // Builds, signs and commits one payment. It returns null when the wallet cannot create it, so
    // callers assert on the result before using it.
    CTransactionRef Send(const CRecipient& recipient, const CCoinControl& coin_control, CAmount& fee)
    {
        CTransactionRef tx;
        // A value of -1 leaves the position of the change output to the wallet, which is why the
        // tests search outputs by script and not by index.
        int change_pos = -1;
        bilingual_str error;
        FeeCalculation fee_calc;
        EXPECT_TRUE(wallet().CreateTransaction({recipient}, tx, fee, change_pos, error, coin_control, fee_calc))
            << error.original;
        if (!tx) return tx;
        // The comment is a marker: it has to turn up again on the replacement's record, which
        // shows that a bump carries the user's notes along.
        wallet().CommitTransaction(tx, {{"comment", "rent"}}, {});
        fixture().SyncWithValidationQueue();
        return tx;
    }

    bool InPool(const uint256& txid) { return fixture().Node().Mempool().exists(txid); }

    // Returns null for an unknown id. The result shares ownership of the transaction, so it can be
    // used after the lock is released.
    CTransactionRef TxOf(const uint256& txid)
    {
        LOCK(wallet().cs_wallet);
        const CWalletTx* wtx = wallet().GetWalletTx(txid);
        return wtx ? wtx->tx : nullptr;
    }
};

INSTANTIATE_TEST_SUITE_P(Formats, FeeBumpChainTest, wallet_test::AllFormats(), wallet_test::FormatName);

// Bumps one send twice, first at an estimated and then at a given rate, then a peg-in, and mines
// both final replacements. Each step builds on the pool and records left by the one before, so the
// blocks cannot be reordered.
TEST_P(FeeBumpChainTest, ReplacementsTakeThePlaceOfSendsAndPegIns)
{
    CWallet& w = wallet();
    test::ChainFixture& node = fixture().Node();
    // Needed for the commits below to reach the memory pool and not stay in the wallet only.
    w.SetBroadcastTransactions(true);

    // Block 1's coinbase holds the supply; once mature, two 20-coin wallet
    // coins from it.
    node.MineBlocks(101);
    // A coinbase needs 100 blocks on top before it can be spent, so after 101 blocks the first one
    // is ready.
    const test::SpendableOutput supply = node.SpendableOutputs().at(0);
    const CTxDestination receive = fixture().NewDestination();
    ASSERT_TRUE(w.SetAddressBook(receive, "", "receive"));
    const CScript receive_script = GetScriptForDestination(receive);
    // The wallet gets two separate coins, one for the send and one for the peg-in, so the second
    // need not wait for change from the first. The remainder, less a fee of CENT, goes back to the
    // node.
    node.Mine({node.Spend({supply}, {CTxOut(20 * COIN, receive_script), CTxOut(20 * COIN, receive_script),
                                     CTxOut(supply.txout.nValue - 40 * COIN - CENT, node.Script())})});
    // Mines up to the point where the next block is the first that may hold an extension block,
    // which the peg-in below depends on.
    node.MineUntilActivation();
    fixture().SyncWithValidationQueue();

    CCoinControl rbf;
    rbf.m_signal_bip125_rbf = true;
    // Restricts the wallet to confirmed coins, so a later send cannot spend the change of an
    // unmined one. Such a spend would be a descendant and would block the bump.
    rbf.m_min_depth = 1;
    const CScript payee_script = ForeignScript();
    CAmount fee = 0;
    const CTransactionRef send = Send(CRecipient{DestinationAddr(payee_script), COIN, false}, rbf, fee);
    ASSERT_TRUE(send);
    ASSERT_TRUE(InPool(send->GetHash()));
    EXPECT_TRUE(feebumper::TransactionCanBeBumped(w, send->GetHash()));

    uint256 bumped;
    {
        SCOPED_TRACE("an estimated bump of a replaceable send, the replacement replaceable too");
        CAmount old_fee = 0, new_fee = 0;
        CCoinControl coin_control;
        coin_control.m_signal_bip125_rbf = true;
        CMutableTransaction mtx = Bump(send, coin_control, old_fee, new_fee);
        EXPECT_EQ(old_fee, fee);
        bool pays = false;
        // The outputs are searched because their order may differ from the old transaction; what
        // counts is that the payee still gets exactly one coin.
        for (const CTxOut& txout : mtx.vout) pays |= txout.scriptPubKey == payee_script && txout.nValue == COIN;
        EXPECT_TRUE(pays);

        // At least the old rate plus 1 plus the wallet's increment, at the
        // replacement's signed size.
        const CFeeRate old_rate(old_fee, GetVirtualTransactionSize(*send, 0, 0));
        // A signed copy serves only to measure the size. The original stays unsigned, because
        // SignAndCommit signs it itself.
        CMutableTransaction signed_mtx = mtx;
        ASSERT_TRUE(feebumper::SignTransaction(w, signed_mtx));
        const int64_t vsize = GetVirtualTransactionSize(CTransaction(signed_mtx), 0, 0);
        // A lower bound and not an exact amount, since the builder works from an estimated size
        // that may be a little above the signed one.
        EXPECT_GE(new_fee, CFeeRate(old_rate.GetFeePerK() + 1 + feebumper::WALLET_INCREMENTAL_RELAY_FEE).GetFee(vsize));

        bumped = SignAndCommit(send->GetHash(), std::move(mtx));
        EXPECT_TRUE(InPool(bumped));
        // Both spend the same inputs, so the pool can hold only one of them: the replacement's
        // entry has to push the old transaction out.
        EXPECT_FALSE(InPool(send->GetHash()));
        LOCK(w.cs_wallet);
        EXPECT_EQ(w.mapWallet.at(send->GetHash()).mapValue.at("replaced_by_txid"), bumped.ToString());
        const CWalletTx& replacement = w.mapWallet.at(bumped);
        // The two records point at each other, the old one through replaced_by_txid and the new
        // one through replaces_txid.
        EXPECT_EQ(replacement.mapValue.at("replaces_txid"), send->GetHash().ToString());
        EXPECT_EQ(replacement.mapValue.at("comment"), "rent");
    }
    {
        SCOPED_TRACE("the replaced send cannot be bumped again");
        EXPECT_FALSE(feebumper::TransactionCanBeBumped(w, send->GetHash()));
        std::vector<bilingual_str> errors;
        CAmount old_fee, new_fee;
        CMutableTransaction mtx;
        // The mark written by the commit blocks a second replacement of the same record. A further
        // bump has to start from the newest transaction, as the next block does.
        EXPECT_EQ(feebumper::CreateRateBumpTransaction(w, send->GetHash(), CCoinControl(), errors, old_fee, new_fee, mtx),
                  Result::WALLET_ERROR);
        EXPECT_EQ(Text(errors), "Cannot bump transaction " + send->GetHash().ToString() +
                                    " which was already bumped by transaction " + bumped.ToString() + "|");
    }
    uint256 final_txid;
    {
        SCOPED_TRACE("a given rate, replaceability turned off");
        CCoinControl coin_control;
        coin_control.m_signal_bip125_rbf = false;
        coin_control.m_feerate = CFeeRate(1000000);
        CAmount old_fee = 0, new_fee = 0;
        CMutableTransaction mtx = Bump(TxOf(bumped), coin_control, old_fee, new_fee);
        // The value 0xfffffffe no longer signals replaceability, which ends the chain of bumps:
        // the last check of this block finds the new transaction cannot be bumped.
        for (const CTxIn& txin : mtx.vin) EXPECT_EQ(txin.nSequence, CTxIn::SEQUENCE_FINAL - 1);
        final_txid = SignAndCommit(bumped, std::move(mtx));
        EXPECT_TRUE(InPool(final_txid));
        EXPECT_FALSE(InPool(bumped));
        EXPECT_FALSE(feebumper::TransactionCanBeBumped(w, final_txid));
    }

    // A peg-in to someone's stealth address; the next block is the first
    // with an extension block, so the pool takes it.
    zode_test::SeedKeychain other(Seed(90));
    // The address comes from a keychain the wallet does not know, so the output is a true payment;
    // the test keeps the keychain to read the amount afterwards.
    const StealthAddress payee = other.GetAddress(5);
    CCoinControl pegin_control = rbf;
    // Lets transparent coins fund an extension-block recipient; the other settings, replaceable
    // and confirmed coins only, are kept from the first send.
    pegin_control.fPegIn = true;
    const CTransactionRef pegin = Send(CRecipient{DestinationAddr(payee), 5 * COIN, false}, pegin_control, fee);
    ASSERT_TRUE(pegin);
    ASSERT_TRUE(pegin->HasZODETx());
    ASSERT_TRUE(InPool(pegin->GetHash()));
    uint256 pegin_replacement;
    {
        SCOPED_TRACE("an estimated bump of a peg-in");
        CAmount old_fee = 0, new_fee = 0;
        CMutableTransaction mtx = Bump(pegin, CCoinControl(), old_fee, new_fee);
        EXPECT_EQ(old_fee, fee);
        ASSERT_TRUE(CTransaction(mtx).HasZODETx());
        CAmount paid = 0;
        // The payee's own keychain picks out the outputs meant for it, so change does not enter
        // the sum. The payment must still be 5 coins, with the higher fee taken from elsewhere.
        for (const mw::Coin& coin : other.Rewind(*mtx.zode_tx.m_transaction)) paid += coin.amount;
        EXPECT_EQ(paid, 5 * COIN);
        pegin_replacement = SignAndCommit(pegin->GetHash(), std::move(mtx));
        EXPECT_TRUE(InPool(pegin_replacement));
        EXPECT_FALSE(InPool(pegin->GetHash()));
    }

    node.Mine({TxOf(final_txid), TxOf(pegin_replacement)});
    fixture().SyncWithValidationQueue();
    {
        LOCK(w.cs_wallet);
        EXPECT_EQ(w.GetWalletTx(pegin_replacement)->GetDepthInMainChain(), 1);
        EXPECT_EQ(w.GetWalletTx(final_txid)->GetDepthInMainChain(), 1);
        // A negative depth marks a transaction in conflict with a mined one, here the old peg-in,
        // whose inputs its replacement has spent in the block.
        EXPECT_LT(w.GetWalletTx(pegin->GetHash())->GetDepthInMainChain(), 0);
    }

    {
        SCOPED_TRACE("a payee's spend in the pool is a descendant the wallet does not hold");
        // Pays the node's own script, so that the node can later spend the output as the payee
        // would.
        const CTransactionRef paid = Send(CRecipient{DestinationAddr(node.Script()), COIN, false}, rbf, fee);
        ASSERT_TRUE(paid);
        EXPECT_TRUE(feebumper::TransactionCanBeBumped(w, paid->GetHash()));
        unsigned int n = 0;
        while (n < paid->vout.size() && paid->vout[n].scriptPubKey != node.Script()) ++n;
        // Guards the index: if no output paid the script, n would equal the number of outputs and
        // the access below would run past the end.
        ASSERT_LT(n, paid->vout.size());
        const CTransactionRef child =
            node.Spend({test::SpendableOutput{COutPoint(paid->GetHash(), n), paid->vout[n]}},
                       {CTxOut(COIN - CENT, node.Script())});
        std::string error;
        // Goes to the pool directly and not through the wallet. The child spends nothing of the
        // wallet's and pays it nothing, so the wallet keeps no record of it.
        ASSERT_TRUE(w.chain().broadcastTransaction(child, COIN, false, error)) << error;
        // The same query was true before the child arrived, so the child alone makes the
        // difference. The search for descendants therefore has to cover the pool as well as the
        // wallet's records.
        EXPECT_FALSE(feebumper::TransactionCanBeBumped(w, paid->GetHash()));
        std::vector<bilingual_str> errors;
        CAmount old_fee, new_fee;
        CMutableTransaction mtx;
        EXPECT_EQ(feebumper::CreateRateBumpTransaction(w, paid->GetHash(), CCoinControl(), errors, old_fee, new_fee, mtx),
                  Result::INVALID_PARAMETER);
        // Names the mempool where the earlier tests see "in the wallet", which shows that the
        // refusal came from the pool check.
        EXPECT_EQ(Text(errors), "Transaction has descendants in the mempool|");
    }
}

} // namespace
