// The commands that reach the chain and the pool, on a regtest chain with
// the extension block active: looking up, signing, combining, testing and
// sending raw transactions, extension-block transactions among them, the
// fee limit, updating PSBTs from the coin set, and merkle proofs.

#include <chain.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/rawtransaction.h>
#include <script/script.h>
#include <script/standard.h>
#include <test/rpc_chain/rpc_chain_test_util.h>
#include <test/rpc_raw/rpc_raw_test_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/strencodings.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using rpc_raw_test::Caller;
using rpc_raw_test::ErrorText;
using rpc_raw_test::Quote;

namespace {

// Formats an amount of at least zero as coins with eight decimals, the form the commands take and
// print: 20000 gives "0.00020000". Results are compared as text, so the padding zeros matter.
std::string Amount(CAmount amount) { return strprintf("%d.%08d", amount / COIN, amount % COIN); }

// Works out the limit by hand on small numbers. ChainTest later uses the same function to find fee
// rates that lie just below and just at a transaction's fee.
TEST(FeeLimit, RateTimesSizePlusExtensionBlockWeight)
{
    // 2500000 for 250 virtual bytes means a default rate of 10000000 per 1000 bytes: 250 *
    // 10000000 / 1000.
    EXPECT_EQ(MaxRawTransactionFee(DEFAULT_MAX_RAW_TX_FEE_RATE, 250, 0), 2500000);
    // The 20 units of extension-block weight add 2000 to the limit, so each unit counts 100 on top
    // of the part that depends on size.
    EXPECT_EQ(MaxRawTransactionFee(DEFAULT_MAX_RAW_TX_FEE_RATE, 250, 20), 2502000);
    // A positive rate never truncates to "no limit".
    EXPECT_EQ(MaxRawTransactionFee(CFeeRate(1), 1, 0), 1);
    // Zero turns the test off, extension-block weight or not.
    EXPECT_EQ(MaxRawTransactionFee(CFeeRate(0), 250, 0), 0);
    // If the weight part were still added here, the result would be 2000, and a caller who had
    // asked for no limit would get a very low one.
    EXPECT_EQ(MaxRawTransactionFee(CFeeRate(0), 250, 20), 0);
}

// Holds a chain, a command caller bound to it and three spendable coins. GoogleTest builds a new
// object for each test, so each test starts from its own call to Copy() and may mine, fill the
// pool or invalidate blocks.
class ChainTest : public ::testing::Test
{
protected:
    // The steps depend on each other: the caller needs the finished fixture, the extra block has
    // to be there before PegIn can be used, and the fan-out comes last, so its coins are the ones
    // the tests spend. Each of the three is asked for with 10 * COIN.
    ChainTest() : fixture(test::BeforeActivation().Copy()), rpc(fixture)
    {
        // The first extension block, so that peg-ins may follow.
        rpc_chain_test::MineTo(fixture, fixture.Height() + 1);
        // Coins of a size amounts in JSON can name (the first coin holds the
        // whole supply).
        coins = fixture.FanOut(3, 10 * COIN);
    }

    // A transaction spending the fixture's coin to its own key, paying `fee`,
    // made and signed through the commands.
    std::string SignedSpend(const test::SpendableOutput& coin, CAmount fee)
    {
        // The output pays to a witness key hash of the fixture's own key, so no second key is
        // needed.
        const std::string address = EncodeDestination(WitnessV0KeyHash(fixture.Key().GetPubKey()));
        // The fee isn't an argument of the command; it is what the single output leaves over. For
        // a coin of 10 and a fee of 20000, the output is written as 9.99980000.
        const std::string raw =
            rpc.Call("createrawtransaction", strprintf("[[{\"txid\":\"%s\",\"vout\":%d}],{\"%s\":%s}]",
                                                      coin.outpoint.hash.GetHex(), coin.outpoint.n, address,
                                                      Amount(coin.txout.nValue - fee)))
                .get_str();
        // Only the hex and the key are passed, without previous outputs, so the command itself has
        // to find the spent coin's script and amount. The coin must therefore be in the chain or
        // the pool when this helper runs.
        const UniValue signed_tx =
            rpc.Call("signrawtransactionwithkey", "[" + Quote(raw) + ",[" + Quote(EncodeSecret(fixture.Key())) + "]]");
        // An incomplete signature marks the test as failed but doesn't stop it; the hex is
        // returned either way, and later checks may then fail as a consequence.
        EXPECT_TRUE(signed_tx["complete"].get_bool()) << signed_tx.write();
        return signed_tx["hex"].get_str();
    }

    // Builds a transaction that moves one COIN into the extension block and pays `fee` there.
    // ExtensionBlockTransactions finds both amounts again in the kernel that the commands print.
    CTransactionRef PegIn(CAmount fee)
    {
        // Takes the last entry of the fixture's current list, so the list must not be empty. The
        // coin is asked for at call time and not stored, unlike those in `coins`.
        const test::SpendableOutput coin = fixture.SpendableOutputs().back();
        // The builder signs for itself, so the input carries the private key along with the
        // outpoint, value and script.
        const zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey,
                                              fixture.Key()};
        return zode_test::MakePegIn({input}, COIN, fee, keys, fixture.Script()).tx;
    }

    // Has to stay declared before `rpc`: members are constructed in declaration order, and the
    // caller is built from the fixture. Destruction runs the other way, so the caller goes first.
    test::ChainFixture fixture;
    Caller rpc;
    std::vector<test::SpendableOutput> coins;
    // A fixed seed of 32 equal bytes, so the keychain starts from the same seed in every run.
    zode_test::SeedKeychain keys{std::vector<unsigned char>(32, 0x17)};
};

// Follows one transaction through its stages: tested, sent, found in the pool, mined, proven, and
// at last left in a block that is no longer part of the active chain. The stages build on each
// other, so their order can't be changed.
TEST_F(ChainTest, TestSendLookUpAndProve)
{
    const test::SpendableOutput coin = coins[0];
    const std::string hex = SignedSpend(coin, 20000);
    // The hex is decoded again so that the id and size can be computed here and compared with what
    // the commands report. The same object is mined further down.
    CMutableTransaction mtx;
    ASSERT_TRUE(DecodeHexTx(mtx, hex));
    const std::string txid = CTransaction(mtx).GetHash().GetHex();

    // The outer brackets are the parameter list, the inner ones the command's array of
    // transactions.
    const UniValue tested = rpc.Call("testmempoolaccept", "[[" + Quote(hex) + "]]");
    ASSERT_EQ(tested.size(), 1u);
    // Compares names and order of the members, which also shows that an accepted transaction has
    // no "reject-reason".
    EXPECT_EQ(tested[0].getKeys(), (std::vector<std::string>{"txid", "allowed", "vsize", "fees"}));
    EXPECT_TRUE(tested[0]["allowed"].get_bool()) << tested.write();
    EXPECT_EQ(tested[0]["txid"].get_str(), txid);
    // The two zeros leave signature operations out of the size, so this is weight divided by four,
    // rounded up.
    EXPECT_EQ(tested[0]["vsize"].get_int64(), GetVirtualTransactionSize(CTransaction(mtx), 0, 0));
    // Compared as text, so the number must be printed with all eight decimals.
    EXPECT_EQ(tested[0]["fees"]["base"].getValStr(), "0.00020000");
    const int64_t vsize = tested[0]["vsize"].get_int64();

    // One mottlin above the limit is refused, the limit itself is not: a rate
    // whose limit is fee - 1, and one whose limit is the fee.
    const CAmount fee = 20000;
    // Both divisions round up, because the limit is rate * vsize / 1000 rounded down. With a vsize
    // of 110, `below` is 181810 and gives 19999.1, so 19999; `at` is 181819 and gives 20000.09, so
    // 20000. Rounding the rates down could leave each limit one too low.
    const CAmount below = ((fee - 1) * 1000 + vsize - 1) / vsize;
    const CAmount at = (fee * 1000 + vsize - 1) / vsize;
    // Checks the arithmetic before relying on it. Rounding up overshoots by less than vsize
    // thousandths, so the limit is exactly fee - 1 as long as the transaction has no more than
    // 1000 virtual bytes.
    ASSERT_EQ(MaxRawTransactionFee(CFeeRate(below), vsize, 0), fee - 1);
    ASSERT_GE(MaxRawTransactionFee(CFeeRate(at), vsize, 0), fee);
    // The rate is passed as a string here and as a bare number to sendrawtransaction below; both
    // forms must be read alike.
    const UniValue over = rpc.Call("testmempoolaccept", "[[" + Quote(hex) + "]," + Quote(Amount(below)) + "]");
    // A refused entry has no size and no fees, just the id, the verdict and the reason.
    EXPECT_EQ(over[0].getKeys(), (std::vector<std::string>{"txid", "allowed", "reject-reason"}));
    EXPECT_EQ(over[0]["reject-reason"].get_str(), "max-fee-exceeded");
    EXPECT_TRUE(rpc.Call("testmempoolaccept", "[[" + Quote(hex) + "]," + Quote(Amount(at)) + "]")[0]["allowed"].get_bool());
    // The same limit is an error when sending, where the test command puts the refusal in its
    // result. Nothing has entered the pool by then, so the next call can still send the
    // transaction.
    EXPECT_EQ(ErrorText(rpc.Error("sendrawtransaction", "[" + Quote(hex) + "," + Amount(below) + "]")),
              "-25: Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");

    // Without a rate the default limit applies. It is far above 20000: even 110 virtual bytes
    // would allow 1100000.
    EXPECT_EQ(rpc.Call("sendrawtransaction", "[" + Quote(hex) + "]").get_str(), txid);
    // Again: relayed again, same answer; the pool would not take it twice.
    EXPECT_EQ(rpc.Call("sendrawtransaction", "[" + Quote(hex) + "]").get_str(), txid);
    // Unlike sending, testing does report that the pool already has the transaction.
    EXPECT_EQ(rpc.Call("testmempoolaccept", "[[" + Quote(hex) + "]]")[0]["reject-reason"].get_str(),
              "txn-already-in-mempool");

    // From the pool.
    EXPECT_EQ(rpc.Call("getrawtransaction", "[" + Quote(txid) + "]").get_str(), hex);
    // Verbosity is given as the number 1 here and as true further down; both select the object
    // form.
    const UniValue from_pool = rpc.Call("getrawtransaction", "[" + Quote(txid) + ", 1]");
    // This member answers a question about a given block, so it is missing when no block hash was
    // passed.
    EXPECT_FALSE(from_pool.exists("in_active_chain"));
    EXPECT_FALSE(from_pool.exists("blockhash"));
    EXPECT_EQ(from_pool["hex"].get_str(), hex);

    // Mining takes the transaction out of the pool and into the new tip, which is why the lookups
    // below need the block hash.
    const std::shared_ptr<const CBlock> block = fixture.Mine({MakeTransactionRef(mtx)});
    const std::string block_hash = block->GetHash().GetHex();

    // From the block, by its hash.
    const UniValue in_block =
        rpc.Call("getrawtransaction", "[" + Quote(txid) + ", true, " + Quote(block_hash) + "]");
    // The member comes first, ahead of those that describe the transaction.
    EXPECT_EQ(in_block.getKeys().front(), "in_active_chain");
    EXPECT_TRUE(in_block["in_active_chain"].get_bool());
    EXPECT_EQ(in_block["blockhash"].get_str(), block_hash);
    // The block is the tip, and the tip itself counts as one confirmation.
    EXPECT_EQ(in_block["confirmations"].get_int(), 1);
    EXPECT_EQ(in_block["time"].get_int64(), in_block["blocktime"].get_int64());
    // Without the index nothing finds it any more.
    EXPECT_EQ(ErrorText(rpc.Error("getrawtransaction", "[" + Quote(txid) + "]")),
              "-5: No such mempool transaction. Use -txindex or provide a block hash to enable blockchain transaction "
              "queries. Use gettransaction for wallet transactions.");
    EXPECT_EQ(ErrorText(rpc.Error("getrawtransaction",
                                  "[" + Quote(uint256S("77").GetHex()) + ", true, " + Quote(block_hash) + "]")),
              "-5: No such transaction found in the provided block. Use gettransaction for wallet transactions.");
    // A txid is a well-formed hash that names no block, so the lookup fails and not the parsing.
    EXPECT_EQ(ErrorText(rpc.Error("getrawtransaction", "[" + Quote(txid) + ", true, " + Quote(txid) + "]")),
              "-5: Block hash not found");
    // The genesis block has a single transaction, so its merkle root is that transaction's id. The
    // block hash belongs to another block, yet the answer is about genesis, so that check comes
    // before the search in the block.
    EXPECT_EQ(ErrorText(rpc.Error("getrawtransaction", "[" + Quote(Params().GenesisBlock().hashMerkleRoot.GetHex()) +
                                                           ", true, " + Quote(block_hash) + "]")),
              "-5: The genesis block coinbase is not considered an ordinary transaction and cannot be retrieved");
    // While the transaction was in the pool, sending it again returned its id; once it is mined,
    // the same call is an error.
    EXPECT_EQ(ErrorText(rpc.Error("sendrawtransaction", "[" + Quote(hex) + "]")),
              "-27: Transaction already in block chain");

    // Merkle proofs: found through the unspent output, checked, broken.
    const std::string proof = rpc.Call("gettxoutproof", "[[" + Quote(txid) + "]]").get_str();
    // Naming the block must lead to the same bytes as letting the command find it.
    EXPECT_EQ(rpc.Call("gettxoutproof", "[[" + Quote(txid) + "]," + Quote(block_hash) + "]").get_str(), proof);
    EXPECT_EQ(rpc.Call("verifytxoutproof", "[" + Quote(proof) + "]").write(), "[\"" + txid + "\"]");
    // An extra byte after the proof doesn't change the result.
    EXPECT_EQ(rpc.Call("verifytxoutproof", "[" + Quote(proof + "00") + "]").write(), "[\"" + txid + "\"]");
    std::string flipped = proof;
    // Two hex digits make a byte, so index 180 is in byte 90. After an 80-byte header, a 4-byte
    // transaction count and a 1-byte hash count, the first hash takes bytes 85 to 116. Changing it
    // makes the computed root differ from the header's, and the command answers with an empty list
    // instead of an error.
    flipped[2 * 90] = flipped[2 * 90] == '0' ? '1' : '0'; // inside the first tree hash
    EXPECT_EQ(rpc.Call("verifytxoutproof", "[" + Quote(flipped) + "]").write(), "[]");
    EXPECT_EQ(ErrorText(rpc.Error("gettxoutproof", "[[" + Quote(txid) + "," + Quote(txid) + "]]")),
              "-8: Invalid parameter, duplicated txid: " + txid);
    // A proof covers one block. The transaction that created the coin is in a different block from
    // the one that spends it, so the two can't be proven together.
    EXPECT_EQ(ErrorText(rpc.Error("gettxoutproof", "[[" + Quote(coin.outpoint.hash.GetHex()) + "," + Quote(txid) + "]]")),
              "-5: Not all transactions found in specified or retrieved block");
    EXPECT_EQ(ErrorText(rpc.Error("gettxoutproof", "[[" + Quote(uint256S("77").GetHex()) + "]]")),
              "-5: Transaction not yet in block");

    // From here on the block is still known but no longer active, which tells apart the commands
    // that need an active block from those that only need a stored one.
    BlockValidationState state;
    CBlockIndex* tip;
    {
        // The index lookup needs cs_main. The inner scope releases it before InvalidateBlock,
        // which does its own locking; the pointer stays usable because index entries aren't freed
        // when a block is disconnected.
        LOCK(cs_main);
        tip = LookupBlockIndex(block->GetHash());
    }
    ASSERT_TRUE(InvalidateBlock(state, Params(), tip));
    // The proof still matches its header; it is refused because that header is no longer in the
    // active chain.
    EXPECT_EQ(ErrorText(rpc.Error("verifytxoutproof", "[" + Quote(proof) + "]")), "-5: Block not found in chain");
    // With the hash given, the transaction is still read from the stored block, now with no
    // confirmations and no time.
    const UniValue stale = rpc.Call("getrawtransaction", "[" + Quote(txid) + ", true, " + Quote(block_hash) + "]");
    EXPECT_FALSE(stale["in_active_chain"].get_bool());
    EXPECT_EQ(stale["confirmations"].get_int(), 0);
    EXPECT_FALSE(stale.exists("time"));
}

// Covers a transaction whose coin doesn't exist, then the argument errors that testing and sending
// give.
TEST_F(ChainTest, MissingInputs)
{
    CMutableTransaction mtx;
    // No transaction has this id, so the input can't be found in the chain or in the pool.
    mtx.vin.emplace_back(COutPoint(uint256S("77"), 0));
    mtx.vout.emplace_back(COIN, fixture.Script());
    const std::string hex = EncodeHexTx(CTransaction(mtx));
    // Testing reports the missing coin as a result, while sending turns it into error -25.
    EXPECT_EQ(rpc.Call("testmempoolaccept", "[[" + Quote(hex) + "]]")[0]["reject-reason"].get_str(), "missing-inputs");
    EXPECT_EQ(rpc.Error("sendrawtransaction", "[" + Quote(hex) + "]")["code"].get_int(), -25);

    EXPECT_EQ(ErrorText(rpc.Error("testmempoolaccept", "[[]]")),
              "-8: Array must contain exactly one raw transaction for now");
    EXPECT_EQ(ErrorText(rpc.Error("testmempoolaccept", "[[" + Quote(hex) + "," + Quote(hex) + "]]")),
              "-8: Array must contain exactly one raw transaction for now");
    EXPECT_EQ(ErrorText(rpc.Error("sendrawtransaction", "[\"00\"]")),
              "-22: TX decode failed. Make sure the tx has at least one input.");
    // The hex still has its missing input, but the answer is about the rate, so the rate is
    // checked before the transaction reaches the pool.
    EXPECT_EQ(ErrorText(rpc.Error("sendrawtransaction", "[" + Quote(hex) + ", -0.1]")), "-3: Amount out of range");
}

// Takes one peg-in through testing, sending, lookup, decoding and signing. The steps share the
// transaction, and the lookup works only because it was sent before.
TEST_F(ChainTest, ExtensionBlockTransactions)
{
    // A peg-in paying its kernel a fee far above the default limit.
    const CAmount fee = COIN / 10;
    // The fee is 10000000. By the rule in FeeLimit, 250 virtual bytes with a weight of 20 would
    // allow just 2502000.
    const CTransactionRef pegin = PegIn(fee);
    ASSERT_TRUE(pegin->HasZODETx());
    const std::string hex = EncodeHexTx(*pegin);
    const uint64_t weight = pegin->zode_tx.GetZODEWeight();
    // Makes sure the weight takes part in the limit; with a weight of zero, the refusal below
    // would say nothing about that part.
    ASSERT_GT(weight, 0u);

    const UniValue refused = rpc.Call("testmempoolaccept", "[[" + Quote(hex) + "]]");
    EXPECT_EQ(refused[0]["reject-reason"].get_str(), "max-fee-exceeded") << refused.write();
    EXPECT_EQ(rpc.Error("sendrawtransaction", "[" + Quote(hex) + "]")["code"].get_int(), -25);

    // A rate of 0 accepts any fee, also for extension-block transactions.
    const UniValue accepted = rpc.Call("testmempoolaccept", "[[" + Quote(hex) + "], 0]");
    EXPECT_TRUE(accepted[0]["allowed"].get_bool()) << accepted.write();
    // The rate belongs to a single call, so the 0 that let the test pass has to be given again
    // when sending.
    EXPECT_EQ(rpc.Call("sendrawtransaction", "[" + Quote(hex) + ", 0]").get_str(), pegin->GetHash().GetHex());
    // The false selects lookup by txid, not by witness hash.
    EXPECT_TRUE(fixture.Mempool().exists(GenTxid(false, pegin->GetHash())));

    // Looked up in the pool: the extension-block entries end vin and vout,
    // the kernels follow vout.
    const UniValue verbose = rpc.Call("getrawtransaction", "[" + Quote(pegin->GetHash().GetHex()) + ", true]");
    // This local list of member names hides the fixture's keychain of the same name until the end
    // of the test.
    const std::vector<std::string> keys = verbose.getKeys();
    // Gives the position of a member in the printed order; a name that isn't there gives the
    // number of members.
    const auto at = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
    EXPECT_EQ(at("vkern"), at("vout") + 1);
    const UniValue& vout = verbose["vout"];
    EXPECT_TRUE(vout[vout.size() - 1]["iszode"].get_bool());
    // An extension-block output shows only its id: it has no value or script member to print.
    EXPECT_EQ(vout[vout.size() - 1].getKeys(), (std::vector<std::string>{"iszode", "output_id"}));
    EXPECT_FALSE(vout[0]["iszode"].get_bool());
    // The fee and the amount pegged in are read from the first kernel, and must be the two values
    // PegIn was given.
    EXPECT_EQ(verbose["vkern"][0]["fee"].getValStr(), Amount(fee));
    EXPECT_EQ(verbose["vkern"][0]["pegin"].getValStr(), Amount(COIN));
    // decoderawtransaction shows the same, without hex.
    const UniValue decoded = rpc.Call("decoderawtransaction", "[" + Quote(hex) + "]");
    EXPECT_EQ(decoded["size"].get_int64(), verbose["size"].get_int64());
    EXPECT_TRUE(decoded.exists("vkern"));

    // A PSBT cannot carry the extension-block part, so no conversion.
    EXPECT_EQ(ErrorText(rpc.Error("converttopsbt", "[" + Quote(hex) + ", true]")),
              "-22: Transaction has extension-block data, which a PSBT cannot carry");

    // Signing passes the extension-block part through unchanged.
    const UniValue resigned =
        rpc.Call("signrawtransactionwithkey", "[" + Quote(hex) + ",[" + Quote(EncodeSecret(fixture.Key())) + "]]");
    // The whole hex is compared, so the signature already on the input has to survive as well.
    EXPECT_EQ(resigned["hex"].get_str(), hex);
}

// Spends a two-key output with signatures made separately and then merged, and afterwards fills in
// a PSBT from the coin set. The funding transaction stays in the pool and is never mined here.
TEST_F(ChainTest, SignCombineAndUpdate)
{
    CKey key1, key2;
    key1.MakeNewKey(true);
    key2.MakeNewKey(true);
    // Two of two: neither key is enough alone, so both partial results below must be incomplete.
    const CScript multisig = GetScriptForMultisig(2, {key1.GetPubKey(), key2.GetPubKey()});
    const CScript p2sh = GetScriptForDestination(ScriptHash(multisig));

    // Fund the multisig through the pool: the signers find the coin there.
    const test::SpendableOutput coin = coins[0];
    const CAmount amount = coin.txout.nValue - 10000;
    // The multisig output is the only one, so it has index 0, which the spend and `prevtxs` rely
    // on. Funding and spend each leave 10000 as fee.
    const CTransactionRef funding = fixture.Spend({coin}, {CTxOut(amount, p2sh)});
    rpc.Call("sendrawtransaction", "[" + Quote(EncodeHexTx(*funding)) + "]");

    const std::string raw =
        rpc.Call("createrawtransaction",
                 strprintf("[[{\"txid\":\"%s\",\"vout\":0}],{\"%s\":%s}]", funding->GetHash().GetHex(),
                           EncodeDestination(WitnessV0KeyHash(fixture.Key().GetPubKey())), Amount(amount - 10000)))
            .get_str();
    // The output script holds only a hash of the multisig script, so the signer has to be given
    // the redeem script. No amount is needed, because signatures of this older kind don't cover
    // it.
    const std::string prevtxs = strprintf("[{\"txid\":\"%s\",\"vout\":0,\"scriptPubKey\":\"%s\",\"redeemScript\":\"%s\"}]",
                                          funding->GetHash().GetHex(), HexStr(p2sh), HexStr(multisig));

    // No keys: the input is reported, not signed.
    const UniValue unsigned_report = rpc.Call("signrawtransactionwithkey", "[" + Quote(raw) + ",[]," + prevtxs + "]");
    EXPECT_FALSE(unsigned_report["complete"].get_bool());
    EXPECT_EQ(unsigned_report["errors"].size(), 1u);

    // Both halves start from the same unsigned transaction, so neither contains the other's
    // signature and only combining can complete them.
    const UniValue half1 =
        rpc.Call("signrawtransactionwithkey", "[" + Quote(raw) + ",[" + Quote(EncodeSecret(key1)) + "]," + prevtxs + "]");
    const UniValue half2 =
        rpc.Call("signrawtransactionwithkey", "[" + Quote(raw) + ",[" + Quote(EncodeSecret(key2)) + "]," + prevtxs + "]");
    EXPECT_FALSE(half1["complete"].get_bool());
    EXPECT_FALSE(half2["complete"].get_bool());

    const std::string combined = rpc.Call("combinerawtransaction", "[[" + Quote(half1["hex"].get_str()) + "," +
                                                                      Quote(half2["hex"].get_str()) + "]]")
                                     .get_str();
    // The pool's acceptance shows that the merged signatures satisfy the script, which comparing
    // hex couldn't.
    const UniValue tested = rpc.Call("testmempoolaccept", "[[" + Quote(combined) + "]]");
    EXPECT_TRUE(tested[0]["allowed"].get_bool()) << tested.write();

    EXPECT_EQ(ErrorText(rpc.Error("combinerawtransaction", "[[]]")), "-22: Missing transactions");
    // Transactions are counted from zero: the two good ones are 0 and 1, so the bad one is
    // reported as 2.
    EXPECT_EQ(ErrorText(rpc.Error("combinerawtransaction", "[[" + Quote(raw) + "," + Quote(raw) + ",\"zz\"]]")),
              "-22: TX decode failed for tx 2. Make sure the tx has at least one input.");
    EXPECT_EQ(ErrorText(rpc.Error("signrawtransactionwithkey", "[" + Quote(raw) + ",[\"notakey\"]]")),
              "-5: Invalid private key");

    // utxoupdatepsbt fills the witness UTXO of a P2WPKH coin of the chain,
    // and nothing for a coin it cannot find.
    const test::SpendableOutput wcoin = coins[1];
    // A precondition of the check below: witness_utxo is expected because this coin pays to a
    // witness script.
    ASSERT_EQ(wcoin.txout.scriptPubKey, fixture.Script());
    // Input 0 is the real coin and input 1 an invented one, so a single update shows both
    // outcomes. The empty array means no outputs.
    const std::string psbt = rpc.Call("createpsbt", strprintf("[[{\"txid\":\"%s\",\"vout\":%d},{\"txid\":\"%s\",\"vout\":0}],[]]",
                                                              wcoin.outpoint.hash.GetHex(), wcoin.outpoint.n,
                                                              uint256S("77").GetHex()))
                                 .get_str();
    const UniValue updated = rpc.Call("decodepsbt", "[" + Quote(rpc.Call("utxoupdatepsbt", "[" + Quote(psbt) + "]").get_str()) + "]");
    EXPECT_EQ(updated["inputs"][0]["witness_utxo"]["scriptPubKey"]["hex"].get_str(), HexStr(fixture.Script()));
    // An input whose coin isn't found stays as it was and doesn't make the whole command fail.
    EXPECT_TRUE(updated["inputs"][1].empty());
}

}  // namespace
