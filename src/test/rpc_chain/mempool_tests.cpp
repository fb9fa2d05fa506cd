// The memory-pool JSON and queries, extension-block entries included, and
// "gettxout" with and without the pool.

#include <amount.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <fs.h>
#include <node/blockstorage.h>
#include <primitives/transaction.h>
#include <rpc/blockchain.h>
#include <script/script.h>
#include <test/rpc_chain/rpc_chain_test_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <txmempool.h>
#include <util/system.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

using rpc_chain_test::ErrorText;
using rpc_chain_test::RpcNode;
using test::ChainFixture;

// Wraps the id in JSON quotes so that it can be pasted into the parameter text the calls below
// build by hand.
std::string QuotedTxHash(const uint256& hash) { return "\"" + hash.GetHex() + "\""; }

// get_str() throws on an element that is not a string, so a list of the wrong type fails the test
// instead of comparing as text.
std::vector<std::string> Strings(const UniValue& array)
{
    std::vector<std::string> out;
    for (const UniValue& v : array.getValues()) out.push_back(v.get_str());
    return out;
}

// Ids in the order of their stored bytes (uint256 order), as hex.
std::vector<std::string> ByStoredBytes(std::vector<uint256> ids)
{
    // Sorting has to come before the hex conversion, because GetHex() prints the bytes last to
    // first. Stored bytes 01 00…00 and 00…00 02 sort with the second in front, while their hex
    // forms 00…01 and 02…00 would sort the other way round.
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> out;
    for (const uint256& id : ids) out.push_back(id.GetHex());
    return out;
}

// Puts hand-made entries into the pool of a small real chain and reads them back through the RPC
// commands. The constructor leaves the chain at height 102 with four confirmed 10-coin outputs in
// the tip block, and the tests build their families of transactions on those.
class MempoolQueries : public ::testing::Test
{
protected:
    MempoolQueries() : m_node(m_fixture)
    {
        // The fan-out goes into a block of its own, number 102. Its coins therefore have exactly
        // one confirmation, which the gettxout test relies on.
        m_fixture.MineBlocks(101);
        m_coins = m_fixture.FanOut(4, 10 * COIN);
    }

    CTxMemPool& Pool() { return m_fixture.Mempool(); }

    // Adds a pool entry for a transaction spending `inputs` into outputs of
    // `values`, with the sequence number `sequence` on every input; the
    // pool checks no signatures.
    CTransactionRef Add(const std::vector<COutPoint>& inputs, const std::vector<CAmount>& values, CAmount fee,
                        uint32_t sequence = CTxIn::SEQUENCE_FINAL)
    {
        // The fee is whatever the caller states and is not worked out from the amounts. A 10-coin
        // input paid into one 5-coin output can still be entered with a fee of 1000, which keeps
        // the expected sums short.
        CMutableTransaction mtx;
        for (const COutPoint& prevout : inputs) mtx.vin.emplace_back(prevout, CScript() << OP_TRUE, sequence);
        for (const CAmount value : values) mtx.vout.emplace_back(value, m_fixture.Script());
        return Add(MakeTransactionRef(std::move(mtx)), fee);
    }
    CTransactionRef Add(const CTransactionRef& tx, CAmount fee)
    {
        // Both locks are held over the insertion, cs_main first.
        LOCK2(cs_main, Pool().cs);
        // Nothing is validated here, and the fixed time 1234 and height 102 come back in the
        // entry's JSON. Callers add a parent before its child, so that the child finds the parent
        // in the pool when it is linked.
        Pool().addUnchecked(CTxMemPoolEntry(tx, fee, /*time=*/1234, /*height=*/102, false, 0, LockPoints()));
        return tx;
    }

    // Must stay declared before m_node: members are built in this order, and m_node's constructor
    // is handed the fixture.
    ChainFixture m_fixture;
    RpcNode m_node;
    std::vector<test::SpendableOutput> m_coins;
};

TEST_F(MempoolQueries, EmptyPool)
{
    // The plain form answers with an array and the verbose form with an object keyed by id, so an
    // empty pool gives two different texts.
    EXPECT_EQ(m_node.Call("getrawmempool").write(), "[]");
    EXPECT_EQ(m_node.Call("getrawmempool", "[true]").write(), "{}");
    // Asking for the sequence number turns the plain array into an object with the ids under
    // "txids". It cannot be combined with the verbose form, as the error below shows.
    const UniValue seq = m_node.Call("getrawmempool", "[false, true]");
    EXPECT_EQ(seq.getKeys(), (std::vector<std::string>{"txids", "mempool_sequence"}));
    EXPECT_TRUE(seq["txids"].empty());
    EXPECT_EQ(ErrorText(m_node.Error("getrawmempool", "[true, true]")),
              "-8: Verbose results cannot contain mempool sequence values.");

    const UniValue info = m_node.Call("getmempoolinfo");
    EXPECT_EQ(info.getKeys(), (std::vector<std::string>{"loaded", "size", "bytes", "usage", "maxmempool",
                                                        "mempoolminfee", "minrelaytxfee", "unbroadcastcount"}));
    // The option counts in units of 1000000 bytes: the default of 300 gives 300000000, and the 5
    // forced below gives 5000000.
    EXPECT_EQ(info["maxmempool"].get_int64(), 300000000);
    EXPECT_EQ(info["minrelaytxfee"].getValStr(), "0.00001000");
    // With an empty pool the entry fee is no higher than the relay minimum, so both figures are
    // the same.
    EXPECT_EQ(info["mempoolminfee"].getValStr(), "0.00001000");
    EXPECT_EQ(info["size"].get_int(), 0);
    gArgs.ForceSetArg("-maxmempool", "5");
    EXPECT_EQ(m_node.Call("getmempoolinfo")["maxmempool"].get_int64(), 5000000);
    // gArgs belongs to the whole process, so the value goes back to 300. Otherwise later tests in
    // the same run would see a limit of 5.
    gArgs.ForceSetArg("-maxmempool", "300");

    // Until start-up has loaded the pool file, it is not written.
    Pool().SetIsLoaded(false);
    EXPECT_FALSE(m_node.Call("getmempoolinfo")["loaded"].get_bool());
    EXPECT_EQ(ErrorText(m_node.Error("savemempool")), "-1: The mempool was not loaded yet");
}

// A save that fails anywhere, the final move over the old file included, is
// reported as failed and leaves what was there.
TEST_F(MempoolQueries, SaveReportsEveryFailure)
{
    Add({m_coins[0].outpoint}, {9 * COIN}, 1000);
    // Without this the command could stop at the "not loaded yet" error and never reach the write
    // that this test is about.
    Pool().SetIsLoaded(true);
    const fs::path dir = GetDataDir();
    const struct {
        const char* what;
        fs::path in_the_way;  // a directory where the dump needs a file
    } cases[] = {
        {"the new file cannot be made", dir / "mempool.dat.new"},
        {"the new file cannot be moved over the old one", dir / "mempool.dat"},
    };
    for (const auto& c : cases) {
        // The inner directory keeps the obstacle from being empty, so a plain remove cannot clear
        // it out of the way. That it is still there afterwards shows that the failed save deleted
        // nothing.
        fs::create_directories(c.in_the_way / "kept");
        EXPECT_EQ(ErrorText(m_node.Error("savemempool")), "-1: Unable to dump mempool to disk") << c.what;
        EXPECT_TRUE(fs::is_directory(c.in_the_way / "kept")) << c.what;
        // Clears this case's obstacle before the next one. If "mempool.dat.new" were still
        // blocked, the second case would fail at the first step and never test the move.
        fs::remove_all(c.in_the_way);
    }
}

// A prioritisation delta up to the 64-bit limit takes modified fees and
// family sums beyond it: the JSON shows them exactly. Expected texts from
// python3: x = fees + 2**63 - 1; str(x) and divmod(x, 10**8).
TEST_F(MempoolQueries, PrioritisedSumsBeyond64Bits)
{
    // A chain of three, a to b to c, with fees 1000, 2000 and 3000. The middle one gets the delta,
    // so it has to show up in a's descendant sum and in c's ancestor sum, while c's own modified
    // fee stays at 3000.
    const CTransactionRef a = Add({m_coins[0].outpoint}, {5 * COIN}, 1000);
    const CTransactionRef b = Add({COutPoint(a->GetHash(), 0)}, {4 * COIN}, 2000);
    const CTransactionRef c = Add({COutPoint(b->GetHash(), 0)}, {3 * COIN}, 3000);
    ASSERT_TRUE(Pool().PrioritiseTransaction(b->GetHash(), std::numeric_limits<CAmount>::max()));

    // b's modified fee is 2000 + 9223372036854775807 = 9223372036854777807, shown in coins as
    // 92233720368.54777807. Its ancestor sum adds a's 1000, and its descendant sum adds c's 3000
    // instead.
    const UniValue entry_b = m_node.Call("getmempoolentry", "[" + QuotedTxHash(b->GetHash()) + "]");
    EXPECT_EQ(entry_b["fees"].write(), R"({"base":0.00002000,"modified":92233720368.54777807,)"
                                       R"("ancestor":92233720368.54778807,"descendant":92233720368.54780807})");
    EXPECT_EQ(entry_b["modifiedfee"].getValStr(), "92233720368.54777807");
    // Compared as text because the number is above the int64 maximum, so get_int64() could not
    // return it.
    EXPECT_EQ(entry_b["ancestorfees"].write(), "9223372036854778807");
    EXPECT_EQ(entry_b["descendantfees"].write(), "9223372036854780807");
    const UniValue entry_c = m_node.Call("getmempoolentry", "[" + QuotedTxHash(c->GetHash()) + "]");
    EXPECT_EQ(entry_c["ancestorfees"].write(), "9223372036854781807");
    EXPECT_EQ(entry_c["modifiedfee"].getValStr(), "0.00003000");
    const UniValue entry_a = m_node.Call("getmempoolentry", "[" + QuotedTxHash(a->GetHash()) + "]");
    EXPECT_EQ(entry_a["descendantfees"].write(), "9223372036854781807");

    // Taken back, every sum is what it was.
    ASSERT_TRUE(Pool().PrioritiseTransaction(b->GetHash(), -std::numeric_limits<CAmount>::max()));
    // The sum is back to 1000 + 2000 + 3000. The delta was undone with the negated maximum, its
    // exact opposite; the int64 minimum would be one unit further from zero.
    EXPECT_EQ(m_node.Call("getmempoolentry", "[" + QuotedTxHash(c->GetHash()) + "]")["ancestorfees"].write(), "6000");
}

// Reads one three-generation family from each side: single entries, ancestor and descendant lists,
// the whole pool, and the refused calls. Only a has a sequence number that signals, so a true flag
// on c has to be inherited.
TEST_F(MempoolQueries, EntriesFamiliesAndReplaceability)
{
    // a signals replaceability; b spends a; c spends b and a confirmed coin.
    const CTransactionRef a = Add({m_coins[0].outpoint}, {5 * COIN, 4 * COIN}, 1000, 0xfffffffd);
    const CTransactionRef b = Add({COutPoint(a->GetHash(), 0)}, {4 * COIN}, 2000);
    // The second input is a confirmed coin, which must not appear among c's pool parents.
    const CTransactionRef c = Add({COutPoint(b->GetHash(), 0), m_coins[1].outpoint}, {13 * COIN}, 3000);
    // The delta counts in modified fees and family sums but not in base fees. b becomes 2500, so
    // c's ancestor sum is 1000 + 2500 + 3000 = 6500 and b's descendant sum is 2500 + 3000 = 5500.
    Pool().PrioritiseTransaction(b->GetHash(), 500);

    const UniValue entry = m_node.Call("getmempoolentry", "[" + QuotedTxHash(c->GetHash()) + "]");
    EXPECT_EQ(entry.getKeys(),
              (std::vector<std::string>{"fees", "vsize", "weight", "zodeweight", "fee", "modifiedfee", "time", "height",
                                        "descendantcount", "descendantsize", "descendantzodeweight", "descendantfees",
                                        "ancestorcount", "ancestorsize", "ancestorzodeweight", "ancestorfees", "wtxid",
                                        "depends", "spentby", "bip125-replaceable", "unbroadcast"}));
    EXPECT_EQ(entry["fees"].write(),
              R"({"base":0.00003000,"modified":0.00003000,"ancestor":0.00006500,"descendant":0.00003000})");
    EXPECT_EQ(entry["fee"].getValStr(), "0.00003000");
    // The family sums in mottlins, as integers.
    EXPECT_EQ(entry["ancestorfees"].getValStr(), "6500");
    EXPECT_EQ(entry["descendantfees"].getValStr(), "3000");
    // Family counts include the entry itself: a, b and c make 3 ancestors, and c alone makes 1
    // descendant.
    EXPECT_EQ(entry["ancestorcount"].get_int(), 3);
    EXPECT_EQ(entry["descendantcount"].get_int(), 1);
    EXPECT_EQ(entry["zodeweight"].get_int(), 0);
    EXPECT_EQ(entry["time"].get_int64(), 1234);
    EXPECT_EQ(entry["height"].get_int(), 102);
    EXPECT_EQ(entry["wtxid"].get_str(), c->GetWitnessHash().GetHex());
    // Direct pool parents only. The grandparent a is left out here, although it counts in the
    // ancestor figures.
    EXPECT_EQ(Strings(entry["depends"]), std::vector<std::string>{b->GetHash().GetHex()});
    EXPECT_TRUE(entry["spentby"].empty());
    // Replaceable through its grandparent.
    EXPECT_TRUE(entry["bip125-replaceable"].get_bool());
    // Adding an entry to the pool does not mark it as unbroadcast; that takes the separate
    // AddUnbroadcastTx() call further down.
    EXPECT_FALSE(entry["unbroadcast"].get_bool());
    // The key is left out altogether for a transaction without extension-block data, while
    // "zodeweight" is still given as 0.
    EXPECT_FALSE(entry.exists("zode"));

    const UniValue entry_b = m_node.Call("getmempoolentry", "[" + QuotedTxHash(b->GetHash()) + "]");
    EXPECT_EQ(entry_b["modifiedfee"].getValStr(), "0.00002500");
    EXPECT_EQ(Strings(entry_b["spentby"]), std::vector<std::string>{c->GetHash().GetHex()});
    EXPECT_EQ(entry_b["descendantfees"].getValStr(), "5500");

    // Unlike the counts, these lists leave out the transaction asked about: c has an ancestor
    // count of 3 but two ids here.
    EXPECT_EQ(Strings(m_node.Call("getmempoolancestors", "[" + QuotedTxHash(c->GetHash()) + "]")),
              ByStoredBytes({a->GetHash(), b->GetHash()}));
    EXPECT_EQ(Strings(m_node.Call("getmempooldescendants", "[" + QuotedTxHash(a->GetHash()) + "]")),
              ByStoredBytes({b->GetHash(), c->GetHash()}));
    EXPECT_TRUE(m_node.Call("getmempoolancestors", "[" + QuotedTxHash(a->GetHash()) + "]").empty());
    // An empty family keeps the shape that was asked for: an array in the plain form, an object in
    // the verbose one.
    EXPECT_EQ(m_node.Call("getmempooldescendants", "[" + QuotedTxHash(c->GetHash()) + ", true]").write(), "{}");
    const UniValue verbose = m_node.Call("getmempoolancestors", "[" + QuotedTxHash(c->GetHash()) + ", true]");
    EXPECT_EQ(verbose.getKeys(), ByStoredBytes({a->GetHash(), b->GetHash()}));
    // Each verbose value describes its own entry and not its relation to c, so a still counts just
    // itself.
    EXPECT_EQ(verbose[a->GetHash().GetHex()]["ancestorcount"].get_int(), 1);

    // Fewest ancestors first.
    EXPECT_EQ(Strings(m_node.Call("getrawmempool")),
              (std::vector<std::string>{a->GetHash().GetHex(), b->GetHash().GetHex(), c->GetHash().GetHex()}));
    EXPECT_EQ(m_node.Call("getrawmempool", "[true]").size(), 3U);
    // Compared with the pool's own counter, not a literal, because the number depends on what has
    // happened in the pool so far.
    EXPECT_EQ(m_node.Call("getrawmempool", "[false, true]")["mempool_sequence"].get_int64(),
              static_cast<int64_t>(WITH_LOCK(Pool().cs, return Pool().GetSequence())));

    Pool().AddUnbroadcastTx(a->GetHash());
    EXPECT_TRUE(m_node.Call("getmempoolentry", "[" + QuotedTxHash(a->GetHash()) + "]")["unbroadcast"].get_bool());
    const UniValue info = m_node.Call("getmempoolinfo");
    EXPECT_EQ(info["unbroadcastcount"].get_int(), 1);
    EXPECT_EQ(info["size"].get_int(), 3);

    const std::string short_id(63, '1');
    // The first two rows use the id of a confirmed transaction, so being in the chain does not
    // count as being in the pool. The short id has 63 digits, one fewer than a full hash.
    const struct {
        const char* method;
        std::string params;
        std::string error;
    } errors[] = {
        {"getmempoolentry", "[" + QuotedTxHash(m_coins[0].outpoint.hash) + "]", "-5: Transaction not in mempool"},
        {"getmempoolancestors", "[" + QuotedTxHash(m_coins[0].outpoint.hash) + "]", "-5: Transaction not in mempool"},
        {"getmempoolentry", "[\"" + short_id + "\"]",
         "-8: parameter 1 must be of length 64 (not 63, for '" + short_id + "')"},
        // The verbosity is read before the id.
        {"getmempooldescendants", "[\"" + short_id + "\", 1]", "-1: JSON value is not a boolean as expected"},
    };
    for (const auto& e : errors) EXPECT_EQ(ErrorText(m_node.Error(e.method, e.params)), e.error) << e.params;
}

// Asks for the same outputs with and without the pool, which can add coins to the chain's view and
// can also hide coins that it spends.
TEST_F(MempoolQueries, TxOutWithAndWithoutThePool)
{
    const CTransactionRef a = Add({m_coins[0].outpoint}, {5 * COIN, 4 * COIN}, 1000);
    // Passes the pool flag every time; the calls that test its default are written out in full
    // below.
    const auto out = [&](const uint256& txid, int n, bool mempool) {
        return m_node.Call("gettxout", "[" + QuotedTxHash(txid) + ", " + std::to_string(n) + ", " + (mempool ? "true" : "false") + "]");
    };

    // An output of a pool transaction.
    const UniValue pooled = out(a->GetHash(), 1, true);
    EXPECT_EQ(pooled.getKeys(), (std::vector<std::string>{"bestblock", "confirmations", "value", "scriptPubKey", "coinbase"}));
    EXPECT_EQ(pooled["confirmations"].get_int(), 0);
    EXPECT_EQ(pooled["value"].getValStr(), "4.00000000");
    EXPECT_FALSE(pooled["coinbase"].get_bool());
    // The best block is the chain's tip even when the output itself is in no block yet.
    EXPECT_EQ(pooled["bestblock"].get_str(), m_fixture.Tip()->GetBlockHash().GetHex());
    EXPECT_EQ(pooled["scriptPubKey"]["type"].get_str(), "witness_v0_keyhash");
    // a is in no block, so leaving the pool out makes its output unknown. The answer is then null,
    // not an error.
    EXPECT_TRUE(out(a->GetHash(), 1, false).isNull());
    // Past the pool transaction's outputs, and a negative index.
    EXPECT_TRUE(out(a->GetHash(), 2, true).isNull());
    EXPECT_TRUE(out(a->GetHash(), -1, true).isNull());

    // A confirmed coin that the pool spends, in the tip block.
    EXPECT_TRUE(out(m_coins[0].outpoint.hash, 0, true).isNull());
    // The same coin is found once the pool's spend is ignored. Confirmations are tip height minus
    // coin height plus one, here 102 - 102 + 1 = 1.
    const UniValue confirmed = out(m_coins[0].outpoint.hash, 0, false);
    EXPECT_EQ(confirmed["confirmations"].get_int(), 1);
    // No pool transaction spends this coin, so it is found with the pool included as well.
    EXPECT_EQ(out(m_coins[1].outpoint.hash, 1, true)["confirmations"].get_int(), 1);
    // The coinbase of block 2, 101 blocks deep.
    CBlock block2;
    // The coinbase id is not known beforehand, so the block is read back from disk to get it.
    ASSERT_TRUE(ReadBlockFromDisk(block2, m_fixture.Tip()->GetAncestor(2), Params().GetConsensus()));
    const UniValue coinbase = m_node.Call("gettxout", "[" + QuotedTxHash(block2.vtx[0]->GetHash()) + ", 0]");
    EXPECT_TRUE(coinbase["coinbase"].get_bool());
    // 102 - 2 + 1 = 101, which is the height less one.
    EXPECT_EQ(coinbase["confirmations"].get_int(), m_fixture.Height() - 1);
    // The default includes the pool.
    EXPECT_TRUE(m_node.Call("gettxout", "[" + QuotedTxHash(m_coins[0].outpoint.hash) + ", 0]").isNull());

    // Without a pool, only the chain's coins can be asked for.
    NodeContext& node = m_node.Context();
    // release() empties the node's pointer without deleting the pool. With reset() here, Pool()
    // would refer to a destroyed object when it is used again below.
    static_cast<void>(node.mempool.release());
    EXPECT_EQ(ErrorText(m_node.Error("gettxout", "[" + QuotedTxHash(a->GetHash()) + ", 0]")),
              "-33: Mempool disabled or instance not found");
    EXPECT_EQ(out(m_coins[0].outpoint.hash, 0, false)["confirmations"].get_int(), 1);
    EXPECT_EQ(ErrorText(m_node.Error("getrawmempool")), "-33: Mempool disabled or instance not found");
    // Hands the same pool back, so the node context leaves the test as it entered it.
    node.mempool.reset(&Pool());
}

// The same approach for transactions that carry extension-block data. They are built by the
// wallet-like helpers from a keychain with a fixed seed, so that each of them can spend outputs
// made by the one before.
class ZodeMempoolEntry : public ::testing::Test
{
protected:
    ZodeMempoolEntry() : m_node(m_fixture), m_keys(std::vector<unsigned char>(32, 0x42))
    {
        m_fixture.MineBlocks(101);
    }

    void Add(const CTransactionRef& tx, CAmount fee)
    {
        LOCK2(cs_main, m_fixture.Mempool().cs);
        m_fixture.Mempool().addUnchecked(CTxMemPoolEntry(tx, fee, 0, 102, false, 0, LockPoints()));
    }

    ChainFixture m_fixture;
    RpcNode m_node;
    zode_test::SeedKeychain m_keys;
};

// A std::set is walked in ascending order, so comparing the written arrays also checks that the
// command lists ids in that order.
UniValue HexIds(const std::set<mw::Hash>& ids)
{
    UniValue arr(UniValue::VARR);
    for (const mw::Hash& id : ids) arr.push_back(id.ToHex());
    return arr;
}

// Three transactions hang together through extension-block output ids alone, with no transparent
// outpoint between them. The pool has to find parents, children and family sums by those ids.
TEST_F(ZodeMempoolEntry, ExtensionBlockFiguresAndParentsThroughCreatedOutputs)
{
    const test::SpendableOutput coin = m_fixture.SpendableOutputs().front();
    const zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey, m_fixture.Key()};
    // A peg-in, a send spending its output, a peg-out spending the send's.
    const zode_test::ZodeTx pegin = zode_test::MakePegIn({input}, 50 * COIN, 1000, m_keys, m_fixture.Script());
    const zode_test::ZodeTx send = zode_test::MakeSend(pegin.coins, m_keys.GetAddress(5), 20 * COIN, 2000, m_keys);
    // A version 0 witness script with a 20-byte program. Its hex is 0014 followed by forty 3s,
    // which is the text the peg-out entry has to show.
    const CScript pegout_script = CScript() << OP_0 << std::vector<unsigned char>(20, 0x33);
    const zode_test::ZodeTx pegout = zode_test::MakePegOut({send.coins.front()}, pegout_script, 5 * COIN, 3000, m_keys);
    // Added in spending order, each parent ahead of its child.
    Add(pegin.tx, 1000);
    Add(send.tx, 2000);
    Add(pegout.tx, 3000);

    const UniValue p = m_node.Call("getmempoolentry", "[" + QuotedTxHash(pegin.tx->GetHash()) + "]");
    const UniValue s = m_node.Call("getmempoolentry", "[" + QuotedTxHash(send.tx->GetHash()) + "]");
    const UniValue o = m_node.Call("getmempoolentry", "[" + QuotedTxHash(pegout.tx->GetHash()) + "]");

    // The extension-block object stands between wtxid and depends.
    const std::vector<std::string> keys = s.getKeys();
    // Checks the position and not just the presence of the key. It stops the test on failure,
    // since the checks below all read that object.
    ASSERT_EQ(std::find(keys.begin(), keys.end(), "zode") - keys.begin(),
              std::find(keys.begin(), keys.end(), "wtxid") - keys.begin() + 1);
    const UniValue& zs = s["zode"];
    EXPECT_EQ(zs.getKeys(),
              (std::vector<std::string>{"weight", "fee", "lock_height", "pegins", "pegouts", "inputs", "outputs"}));
    // Weights come from the transactions themselves, so the checks concern how they are summed.
    // The send's ancestor weight is peg-in plus send, and its descendant weight is send plus
    // peg-out.
    const uint64_t w_pegin = pegin.tx->zode_tx.GetZODEWeight();
    const uint64_t w_send = send.tx->zode_tx.GetZODEWeight();
    const uint64_t w_pegout = pegout.tx->zode_tx.GetZODEWeight();
    EXPECT_EQ(zs["weight"]["base"].get_int64(), static_cast<int64_t>(w_send));
    EXPECT_EQ(zs["weight"]["ancestor"].get_int64(), static_cast<int64_t>(w_pegin + w_send));
    EXPECT_EQ(zs["weight"]["descendant"].get_int64(), static_cast<int64_t>(w_send + w_pegout));
    EXPECT_EQ(zs["fee"].getValStr(), "0.00002000");
    EXPECT_EQ(zs["lock_height"].get_int(), 0);
    // The send stays inside the extension block, so both peg lists are empty arrays and not
    // missing keys.
    EXPECT_TRUE(zs["pegins"].empty());
    EXPECT_TRUE(zs["pegouts"].empty());
    EXPECT_EQ(zs["inputs"].write(), HexIds(send.tx->zode_tx.GetSpentIDs()).write());
    // Ties the listed input to the very output the peg-in created, which is the link behind
    // "depends" below.
    EXPECT_EQ(zs["inputs"][0].get_str(), pegin.coins.front().output_id.ToHex());
    EXPECT_EQ(zs["outputs"].write(), HexIds(send.tx->zode_tx.GetOutputIDs()).write());
    EXPECT_EQ(s["zodeweight"].get_int64(), static_cast<int64_t>(w_send));
    // No transparent input: the parent is the creator of the spent output.
    EXPECT_EQ(Strings(s["depends"]), std::vector<std::string>{pegin.tx->GetHash().GetHex()});
    EXPECT_EQ(Strings(s["spentby"]), std::vector<std::string>{pegout.tx->GetHash().GetHex()});
    // The peg-in's 1000 plus the send's own 2000; the peg-out is a descendant and is not counted.
    EXPECT_EQ(s["ancestorfees"].getValStr(), "3000");

    // Peg-in and peg-out amounts in mottlins, as integers.
    const std::vector<PegInCoin> pegins = pegin.tx->zode_tx.GetPegIns();
    // Has to hold before element 0 is read for the kernel id.
    ASSERT_EQ(pegins.size(), 1U);
    EXPECT_EQ(p["zode"]["pegins"].write(),
              strprintf(R"([{"amount":%d,"kernel_id":"%s"}])", 50 * COIN, pegins[0].GetKernelID().ToHex()));
    // The peg-in spends a confirmed coin, so it has no parent in the pool.
    EXPECT_TRUE(p["depends"].empty());
    EXPECT_EQ(Strings(p["spentby"]), std::vector<std::string>{send.tx->GetHash().GetHex()});
    EXPECT_EQ(o["zode"]["pegouts"].write(),
              strprintf(R"([{"amount":%d,"scriptpubkey":"%s"}])", 5 * COIN, HexStr(pegout_script)));
    // Only the send is a direct parent. The peg-in appears once all ancestors are asked for, in
    // the call below.
    EXPECT_EQ(Strings(o["depends"]), std::vector<std::string>{send.tx->GetHash().GetHex()});

    EXPECT_EQ(Strings(m_node.Call("getmempoolancestors", "[" + QuotedTxHash(pegout.tx->GetHash()) + "]")),
              ByStoredBytes({pegin.tx->GetHash(), send.tx->GetHash()}));
    // An output id is no transparent outpoint: gettxout does not find it.
    const uint256 as_txid(pegin.coins.front().output_id.vec());
    EXPECT_TRUE(m_node.Call("gettxout", "[" + QuotedTxHash(as_txid) + ", 0]").isNull());
}

}  // namespace
