// The extension-block test transactions: a peg-in, a send and a peg-out made
// one from the other, each checked against the extension-block consensus
// checks and against the form the node's peg-in and standardness rules
// expect; the coin records they hand back and their JSON form; the refusals.
//
// The seed's secrets in the known-answer test were computed with python3
// (hmac and hashlib: HMAC-SHA512 as BIP32 fixes it, the scalar sums modulo
// the curve order).
#include <test/util/zode_txs.h>

#include <test/util/zode_tx_checks.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key_io.h>
#include <mw/models/crypto/Commitment.h>
#include <script/interpreter.h>
#include <script/standard.h>
#include <util/rbf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zode_test;

namespace {

// Builds peg-ins, sends and peg-outs from fixed seeds and compares their amounts, keys, output ids
// and error texts with what the inputs imply. The coin records one call returns are handed to the
// next, so a wrong blind, key or amount shows up when the following transaction is checked. Coin
// records also pass through JSON and back before being spent. Transparent keys are fresh in each
// run, so apart from the fixed seed secrets, expected keys and ids are taken from objects made in
// the same test. The global environment selects the chain parameters before the tests run, since
// signing and address text depend on them.
class RegtestEnvironment : public ::testing::Environment
{
public:
    // GoogleTest calls this before the first test. The registration below passes ownership of the
    // object to GoogleTest, so it must not be deleted here.
    void SetUp() override { SelectParams(CBaseChainParams::REGTEST); }
};
::testing::Environment* const regtest_environment = ::testing::AddGlobalTestEnvironment(new RegtestEnvironment);

// A seed of consecutive bytes: Seed(1) is 01, 02, up to 20 in hex. Different values of `first`
// give different seeds, which is how the tests get separate owners.
std::vector<unsigned char> Seed(unsigned char first)
{
    // SeedKeychain takes exactly 32 bytes and throws for another length.
    std::vector<unsigned char> seed(32);
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(first + i);
    return seed;
}

// A coin of `amount` paying to a fresh key, as a block's coinbase would.
TransparentCoin CoinOf(CAmount amount, bool witness = true)
{
    TransparentCoin coin;
    coin.key.MakeNewKey(true);
    // The outpoint is the same for every coin made here. A test that needs two distinct coins must
    // change one of them, as the twins test does.
    coin.outpoint = COutPoint(uint256S("ab01"), 0);
    coin.amount = amount;
    // The witness form is signed in the witness, the key-hash form in scriptSig; the choice lets
    // the tests reach both signing paths.
    coin.script = witness ? GetScriptForDestination(WitnessV0KeyHash(coin.key.GetPubKey()))
                          : GetScriptForDestination(PKHash(coin.key.GetPubKey()));
    return coin;
}

// Pins the derivation to fixed answers for the seed 00 to 1f. If a path or the hashing changed,
// the other tests could still pass, since they build and spend with the same keys; this one would
// fail.
TEST(ZodeTxs, SeedKeysAreTheWalletDerivation)
{
    const SeedKeychain keys(Seed(0));
    EXPECT_EQ(keys.GetKeychain().GetScanSecret().ToHex(),
              "ead7de8fc5c11427a3f5579cbdecdd5343c2b99e58cc8b4dcc2cd539e18c9c7b");
    EXPECT_EQ(keys.GetKeychain().GetSpendSecret().ToHex(),
              "0fd74623797dd47d8fc94f163eb67dedd401d71b51dda037f8d6e4f3f052223b");
    // One byte short of the required length.
    EXPECT_THROW(SeedKeychain(std::vector<unsigned char>(31, 1)), std::invalid_argument);
}

// Follows one coin through the extension block: 50'000'000 is pegged in and 49'997'000 arrives
// after the fee; 30'000'000 of that goes to the other seed and 19'993'000 returns as change. The
// receiver then pegs out its whole coin and the sender part of its change.
TEST(ZodeTxs, PegInSendAndPegOutChain)
{
    SeedKeychain keys(Seed(1));
    SeedKeychain other(Seed(2));
    const CAmount coinbase = 7'500'000'000'000'000'000;

    // Peg-in of part of a large coin, the rest back to the coin's script.
    const TransparentCoin coin = CoinOf(coinbase);
    const ZodeTx pegin = MakePegIn({coin}, 50'000'000, 3'000, keys, coin.script);
    ExpectWellFormed(*pegin.tx);
    const mw::Transaction& pegin_zode = *pegin.tx->zode_tx.m_transaction;
    ASSERT_EQ(pegin.tx->vin.size(), 1u);
    EXPECT_EQ(pegin.tx->vin[0].prevout, coin.outpoint);
    ASSERT_EQ(pegin.tx->vout.size(), 2u);
    // The peg-in output holds the full 50'000'000, fee included, because the kernel pays the fee
    // out of what it takes in.
    EXPECT_EQ(pegin.tx->vout[0].nValue, 50'000'000);
    // The script names the kernel id, so the output matches this one kernel; a kernel changed
    // after the script was made would no longer fit.
    EXPECT_EQ(pegin.tx->vout[0].scriptPubKey, GetScriptForPegin(pegin_zode.GetKernels()[0].GetKernelID()));
    // The change is 7'499'999'999'950'000'000, which a double cannot hold exactly, so the
    // comparison also catches arithmetic that leaves 64-bit integers.
    EXPECT_EQ(pegin.tx->vout[1].nValue, coinbase - 50'000'000);
    EXPECT_EQ(pegin.tx->vout[1].scriptPubKey, coin.script);
    EXPECT_TRUE(pegin_zode.GetInputs().empty());
    EXPECT_EQ(pegin_zode.GetKernels()[0].GetFee(), 3'000);
    EXPECT_EQ(pegin_zode.GetKernels()[0].GetPegIn(), 50'000'000);
    ScriptError error;
    // The coin's amount has to be given to the checker: a version 0 witness signature commits to
    // it, and a wrong amount makes a good signature fail.
    EXPECT_TRUE(VerifyScript(pegin.tx->vin[0].scriptSig, coin.script, &pegin.tx->vin[0].scriptWitness,
                             SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS,
                             TransactionSignatureChecker(pegin.tx.get(), 0, coin.amount), &error))
        << ScriptErrorString(error);

    ASSERT_EQ(pegin.coins.size(), 1u);
    const mw::Coin& pegged = pegin.coins[0];
    EXPECT_EQ(pegged.address_index, mw::PEGIN_INDEX);
    EXPECT_EQ(pegged.amount, 50'000'000 - 3'000);
    EXPECT_TRUE(pegged.address == keys.GetAddress(mw::PEGIN_INDEX));
    // An ASSERT, since the lines below dereference both optionals.
    ASSERT_TRUE(pegged.blind && pegged.spend_key);
    const Output& pegged_output = OutputById(pegin_zode, pegged.output_id);
    // Recomputing the commitment from the record's blind and amount shows that the record really
    // opens the output on chain. The next check does the same for the spend key and the output's
    // key.
    EXPECT_EQ(Commitment::Switch(*pegged.blind, pegged.amount), pegged_output.GetCommitment());
    EXPECT_EQ(PublicKey::From(*pegged.spend_key), pegged_output.Ko());

    // A send to another seed's address, with change.
    const ZodeTx send = MakeSend({pegged}, other.GetAddress(2), 30'000'000, 4'000, keys);
    ExpectWellFormed(*send.tx);
    EXPECT_TRUE(send.tx->IsZODEOnly());
    const mw::Transaction& send_zode = *send.tx->zode_tx.m_transaction;
    // Without a transparent part the transaction's id is the id of its first kernel.
    EXPECT_EQ(send.tx->GetHash(), uint256(send_zode.GetKernels()[0].GetKernelID().vec()));
    ExpectSpends(send_zode, pegged_output);
    // The payment belongs to the other seed, so the sender's records hold just the change.
    ASSERT_EQ(send.coins.size(), 1u);
    const mw::Coin& change = send.coins[0];
    EXPECT_EQ(change.address_index, mw::CHANGE_INDEX);
    EXPECT_EQ(change.amount, 50'000'000 - 3'000 - 30'000'000 - 4'000);
    // The receiver finds its output from the transaction alone. This works because GetAddress(2)
    // above registered index 2 with `other`; an index neither handed out nor built in would not be
    // recognised.
    const std::vector<mw::Coin> received = other.Rewind(send_zode);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].address_index, 2u);
    EXPECT_EQ(received[0].amount, 30'000'000);

    // The receiver pegs its coin out whole: no change output.
    const CScript pegout_script = GetScriptForDestination(WitnessV0KeyHash(CoinOf(1).key.GetPubKey()));
    // 29'990'000 and the fee of 10'000 add up to the received 30'000'000, so nothing is left for a
    // change output.
    const ZodeTx pegout = MakePegOut(received, pegout_script, 29'990'000, 10'000, other);
    ExpectWellFormed(*pegout.tx);
    EXPECT_TRUE(pegout.tx->IsZODEOnly());
    const mw::Transaction& pegout_zode = *pegout.tx->zode_tx.m_transaction;
    ExpectSpends(pegout_zode, OutputById(send_zode, received[0].output_id));
    EXPECT_TRUE(pegout_zode.GetOutputs().empty());
    EXPECT_TRUE(pegout.coins.empty());
    ASSERT_EQ(pegout_zode.GetPegOuts().size(), 1u);
    EXPECT_EQ(pegout_zode.GetPegOuts()[0], PegOutCoin(29'990'000, pegout_script));
    EXPECT_EQ(pegout_zode.GetKernels()[0].GetFee(), 10'000);

    // The sender's change pegs out in part, the rest back to its change.
    const ZodeTx partial = MakePegOut({change}, pegout_script, 1'000, 500, keys);
    ExpectWellFormed(*partial.tx);
    ASSERT_EQ(partial.coins.size(), 1u);
    // The amount and the fee, 1'000 + 500, leave the change: 19'993'000 - 1'500 = 19'991'500.
    EXPECT_EQ(partial.coins[0].amount, change.amount - 1'500);
}

// Twins: two valid transactions, from two coins, that create one output
// (the same output id) and have nothing else in common.
TEST(ZodeTxs, TwinsShareOneOutputAndNothingElse)
{
    SeedKeychain keys(Seed(3));
    SeedKeychain other(Seed(4));
    // Checks a pair of twins of either kind: both well formed, different ids and kernels, no
    // common input, and `shared` as the one output id they have in common.
    const auto expect_twins = [](const ZodeTx& first, const ZodeTx& second, const mw::Hash& shared) {
        ExpectWellFormed(*first.tx);
        ExpectWellFormed(*second.tx);
        const mw::Transaction& a = *first.tx->zode_tx.m_transaction;
        const mw::Transaction& b = *second.tx->zode_tx.m_transaction;
        EXPECT_NE(first.tx->GetHash(), second.tx->GetHash());
        const std::set<mw::Hash> a_outputs = first.tx->zode_tx.GetOutputIDs();
        const std::set<mw::Hash> b_outputs = second.tx->zode_tx.GetOutputIDs();
        std::vector<mw::Hash> common;
        // set_intersection needs sorted ranges, which std::set provides. Comparing the whole
        // result with a single id also fails when a second output, such as the change, is shared.
        std::set_intersection(a_outputs.begin(), a_outputs.end(), b_outputs.begin(), b_outputs.end(),
                              std::back_inserter(common));
        EXPECT_EQ(common, std::vector<mw::Hash>{shared});
        // Compares the full bytes as well, so the twins agree in every serialized part of the
        // output and not just in its id.
        EXPECT_EQ(OutputById(a, shared).Serialized(), OutputById(b, shared).Serialized());
        // Peg-ins have no extension-block inputs and sends no transparent ones, so for each kind
        // one of the two input loops runs over nothing and the other does the check.
        for (const Input& input : a.GetInputs()) {
            for (const Input& other_input : b.GetInputs()) EXPECT_NE(input.GetOutputID(), other_input.GetOutputID());
        }
        EXPECT_NE(a.GetKernels()[0].GetKernelID(), b.GetKernels()[0].GetKernelID());
        for (const CTxIn& in : first.tx->vin) {
            for (const CTxIn& other_in : second.tx->vin) EXPECT_NE(in.prevout, other_in.prevout);
        }
    };

    // Peg-ins from two coins, each paying its own fee, the second with
    // another sequence.
    TransparentCoin coin_a = CoinOf(90'000'000);
    TransparentCoin coin_b = CoinOf(80'000'000);
    // CoinOf gave both coins the same outpoint; without this the twins would spend one coin and
    // the check for distinct inputs would fail.
    coin_b.outpoint = COutPoint(uint256S("ab02"), 1);
    const std::vector<ZodeTx> pegins =
        MakeTwinPegIns({{coin_a, 3'000}, {coin_b, 9'000}}, 40'000'000, keys, coin_a.script, MAX_BIP125_RBF_SEQUENCE);
    ASSERT_EQ(pegins.size(), 2u);
    const ZodeTx& pegin_a = pegins[0];
    const ZodeTx& pegin_b = pegins[1];
    ASSERT_EQ(pegin_a.coins.size(), 1u);
    expect_twins(pegin_a, pegin_b, pegin_a.coins[0].output_id);
    EXPECT_EQ(pegin_a.coins[0].amount, 40'000'000);
    // Each twin pegs in the shared amount plus its own fee, 40'000'000 + 3'000 here and 40'000'000
    // + 9'000 below. That keeps the created output equal although the fees differ.
    EXPECT_EQ(pegin_a.tx->vout[0].nValue, 40'003'000);
    EXPECT_EQ(pegin_b.tx->vout[0].nValue, 40'009'000);
    // MAX_BIP125_RBF_SEQUENCE is the highest sequence that still signals replaceability under
    // BIP125.
    EXPECT_EQ(pegin_b.tx->vin[0].nSequence, MAX_BIP125_RBF_SEQUENCE);

    // Sends from two of the seed's coins to another seed, each with change.
    const ZodeTx split = MakeSend(pegin_a.coins, keys.GetAddress(5), 15'000'000, 4'000, keys);
    // Both outputs of the split belong to the seed: 15'000'000 at index 5 and the change of
    // 24'996'000 at index 0. They come in body order, so the code below must not assume which is
    // which; either one covers 1'005'000.
    const std::vector<mw::Coin> coins = keys.Rewind(*split.tx->zode_tx.m_transaction);
    ASSERT_EQ(coins.size(), 2u);
    const auto [send_a, send_b] = MakeTwinSends(coins[0], coins[1], other.GetAddress(2), 1'000'000, 5'000, keys);
    const std::vector<mw::Coin> received = other.Rewind(*send_a.tx->zode_tx.m_transaction);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].amount, 1'000'000);
    expect_twins(send_a, send_b, received[0].output_id);
    EXPECT_EQ(keys.Rewind(*send_b.tx->zode_tx.m_transaction).size(), 1u);  // its change

    // Needs 15'005'000 from each coin. The larger one has it, the one of 15'000'000 does not, and
    // a single short coin is enough for the refusal, in either position.
    EXPECT_THROW(MakeTwinSends(coins[0], coins[1], other.GetAddress(2), 15'000'000, 5'000, keys),
                 std::invalid_argument);
}

// Pegs in the full 100'000 at no fee, so nothing is left over and the empty change script is
// accepted. Index 7 shows that the index argument replaces the default one.
TEST(ZodeTxs, PegInOfAWholeLegacyCoinHasNoChange)
{
    SeedKeychain keys(Seed(3));
    const TransparentCoin coin = CoinOf(100'000, /*witness=*/false);
    const ZodeTx pegin = MakePegIn({coin}, 100'000, 0, keys, CScript(), 7);
    ExpectWellFormed(*pegin.tx);
    ASSERT_EQ(pegin.tx->vout.size(), 1u);
    // A key-hash coin is unlocked in scriptSig and must leave the witness empty.
    EXPECT_FALSE(pegin.tx->vin[0].scriptSig.empty());
    EXPECT_TRUE(pegin.tx->vin[0].scriptWitness.IsNull());
    ASSERT_EQ(pegin.coins.size(), 1u);
    EXPECT_EQ(pegin.coins[0].address_index, 7u);
    EXPECT_EQ(pegin.coins[0].amount, 100'000);
}

// Sends a coin record through JSON text and back, then spends it, to show that the stored fields
// and the seed are enough.
TEST(ZodeTxs, CoinJsonRoundTripSpendsWithTheSeed)
{
    SeedKeychain keys(Seed(4));
    const TransparentCoin funds = CoinOf(5'000'000);
    const ZodeTx pegin = MakePegIn({funds}, 2'000'000, 1'000, keys, funds.script);
    ASSERT_EQ(pegin.coins.size(), 1u);
    const mw::Coin& coin = pegin.coins[0];

    const UniValue json = CoinToJSON(coin);
    EXPECT_EQ(find_value(json, "output_id").get_str(), coin.output_id.ToHex());
    EXPECT_EQ(find_value(json, "amount").get_int64(), coin.amount);
    EXPECT_EQ(find_value(json, "address_index").get_int64(), mw::PEGIN_INDEX);
    EXPECT_EQ(find_value(json, "address").get_str(), EncodeDestination(keys.GetAddress(mw::PEGIN_INDEX)));
    // The spend key and the blind must stay out of the text; Complete remakes them from the
    // address index and the shared secret.
    EXPECT_TRUE(find_value(json, "spend_key").isNull());
    EXPECT_TRUE(find_value(json, "blind").isNull());

    const mw::Coin read = keys.Complete(CoinFromJSON(json.write()));
    EXPECT_EQ(read.output_id, coin.output_id);
    EXPECT_EQ(read.amount, coin.amount);
    EXPECT_EQ(read.address_index, coin.address_index);
    EXPECT_EQ(*read.blind, *coin.blind);
    EXPECT_TRUE(*read.spend_key == *coin.spend_key);

    // Equal fields are not the whole proof: the restored record must also produce a spend that
    // matches the original output.
    const ZodeTx send = MakeSend({read}, keys.GetAddress(9), 1'000'000, 500, keys);
    ExpectWellFormed(*send.tx);
    ExpectSpends(*send.tx->zode_tx.m_transaction,
                 OutputById(*pegin.tx->zode_tx.m_transaction, coin.output_id));

    // Another seed cannot spend it.
    const SeedKeychain stranger(Seed(5));
    // Complete does not throw for the wrong seed: it can derive a key for index 1 from any seed
    // and does not see the output. The mismatch appears only when the derived key is compared with
    // the output's key.
    const mw::Coin theirs = stranger.Complete(CoinFromJSON(json.write()));
    EXPECT_FALSE(PublicKey::From(*theirs.spend_key) ==
                 OutputById(*pegin.tx->zode_tx.m_transaction, coin.output_id).Ko());
}

TEST(ZodeTxs, CoinJsonRefusals)
{
    const std::string id(64, 'a');
    const std::string secret(64, '1');
    // Assembles an object from raw JSON fragments. Strings must bring their own quotes, which lets
    // a case pass a wrong type, and an empty argument leaves the field out.
    const auto object = [&](const std::string& output_id, const std::string& amount, const std::string& index,
                            const std::string& shared) {
        std::string json = "{";
        if (!output_id.empty()) json += "\"output_id\":" + output_id + ",";
        if (!amount.empty()) json += "\"amount\":" + amount + ",";
        if (!index.empty()) json += "\"address_index\":" + index + ",";
        if (!shared.empty()) json += "\"shared_secret\":" + shared + ",";
        // Turns the trailing comma into the closing brace. At least one field must be present, or
        // the opening brace would be overwritten.
        json.back() = '}';
        return json;
    };
    const std::string q_id = "\"" + id + "\"", q_secret = "\"" + secret + "\"";
    // The unchanged object must be read, so that each case below fails for its own defect.
    ASSERT_NO_THROW(CoinFromJSON(object(q_id, "5", "2", q_secret)));

    // Several cases sit right at a limit: ids of 62 digits and secrets of 66 instead of 64, an
    // amount one above the maximum, and 4294967295, one above the highest index. 1e3 is refused
    // although its value is whole.
    const struct {
        std::string json;
        const char* error;
    } cases[] = {
        {"", "not a JSON object"},
        {"[1]", "not a JSON object"},
        {"{\"output_id\":", "not a JSON object"},
        {object("", "5", "2", q_secret), "no \"output_id\""},
        {object(q_id, "", "2", q_secret), "no \"amount\""},
        {object(q_id, "5", "", q_secret), "no \"address_index\""},
        {object(q_id, "5", "2", ""), "no \"shared_secret\""},
        {object("\"" + id.substr(2) + "\"", "5", "2", q_secret), "\"output_id\" is not 64 hex digits"},
        {object("\"" + std::string(64, 'g') + "\"", "5", "2", q_secret), "\"output_id\" is not 64 hex digits"},
        {object(q_id, "5", "2", "\"" + secret + "00\""), "\"shared_secret\" is not 64 hex digits"},
        {object("7", "5", "2", q_secret), "\"output_id\" has the wrong type"},
        {object(q_id, "\"5\"", "2", q_secret), "\"amount\" has the wrong type"},
        {object(q_id, "-1", "2", q_secret), "\"amount\" must be an integer from 0 to 7500000000100000000"},
        {object(q_id, "7500000000100000001", "2", q_secret), "\"amount\" must be an integer"},
        {object(q_id, "1.5", "2", q_secret), "\"amount\" must be an integer"},
        {object(q_id, "1e3", "2", q_secret), "\"amount\" must be an integer"},
        {object(q_id, "5", "4294967295", q_secret), "\"address_index\" must be an integer from 0 to 4294967294"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            CoinFromJSON(c.json);
            ADD_FAILURE() << "read";
        } catch (const std::invalid_argument& e) {
            // Matches a part of the message. Only std::invalid_argument is caught, so another
            // exception type fails the test.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(ZodeTxs, Refusals)
{
    SeedKeychain keys(Seed(6));
    const TransparentCoin coin = CoinOf(10'000);
    // Keeps the script of the first coin but holds another key, so signing cannot satisfy the
    // script.
    TransparentCoin foreign = coin;
    foreign.key.MakeNewKey(true);
    const mw::Coin owned = MakePegIn({coin}, 10'000, 0, keys, CScript()).coins.at(0);
    mw::Coin not_ours = owned;
    // Both fields have to go: with the address index left in place, the seed could make the spend
    // key again.
    not_ours.spend_key.reset();
    not_ours.address_index = mw::UNKNOWN_INDEX;
    const StealthAddress to = keys.GetAddress(3);
    const CScript script = coin.script;

    // Each call is wrapped in a function so that it runs inside the try block below. The amounts
    // miss by one where a limit is tested: 9'000 + 1'001 and 10'000 + 1 both exceed the coin's
    // 10'000 by 1.
    const struct {
        const char* name;
        std::function<void()> make;
        const char* error;
    } cases[] = {
        {"fee above the peg-in", [&] { MakePegIn({coin}, 100, 101, keys, script); },
         "The fee (101) is above the peg-in amount (100)"},
        {"peg-in above the coins", [&] { MakePegIn({coin}, 10'001, 0, keys, script); },
         "do not cover the peg-in amount"},
        {"negative peg-in", [&] { MakePegIn({coin}, -1, 0, keys, script); }, "peg-in amount must be from 0"},
        {"peg-in without coins", [&] { MakePegIn({}, 1, 0, keys, script); }, "No coins to spend"},
        {"change without a script", [&] { MakePegIn({coin}, 9'999, 0, keys, CScript()); }, "needs a change script"},
        {"coin of another key", [&] { MakePegIn({foreign}, 1'000, 0, keys, script); }, "Cannot sign input 0"},
        {"send above the coins", [&] { MakeSend({owned}, to, 9'000, 1'001, keys); },
         "do not cover the amount (9000) and the fee (1001)"},
        {"negative send", [&] { MakeSend({owned}, to, -5, 0, keys); }, "amount must be from 0"},
        {"fee above all money", [&] { MakeSend({owned}, to, 1, MAX_MONEY + 1, keys); }, "fee must be from 0"},
        {"send without coins", [&] { MakeSend({}, to, 0, 0, keys); }, "No coins to spend"},
        {"coin the seed cannot spend", [&] { MakeSend({not_ours}, to, 1, 0, keys); }, "cannot be spent with this seed"},
        {"peg-out without script", [&] { MakePegOut({owned}, CScript(), 1, 0, keys); }, "needs an output script"},
        {"peg-out above the coins", [&] { MakePegOut({owned}, script, 10'000, 1, keys); }, "do not cover"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.make();
            ADD_FAILURE() << "made";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

}  // namespace
