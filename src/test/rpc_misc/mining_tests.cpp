// The mining commands over a regtest chain fixture: block and header
// submission with their BIP 22 answers, block templates, mining on demand
// and its refusals, the hash-rate estimate, mining status, priorities and
// fee estimates.

#include <test/rpc_misc/rpc_misc_test_util.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <consensus/merkle.h>
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <net.h>
#include <netbase.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <pow.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <script/standard.h>
#include <streams.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <test/util/idle_net_events.h>
#include <test/util/zode_txs.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <validation.h>
#include <version.h>

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

using rpc_misc_test::Call;
using rpc_misc_test::Outcome;

namespace {

// The stream type carries no flag that strips witnesses, so the hex shows a coinbase witness when
// the block has one and its absence when it has none. SubmitBlockFillsTheWitnessNonce depends on
// that difference.
std::string BlockHex(const CBlock& block)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << block;
    return HexStr(MakeUCharSpan(ss));
}

// A CBlock may be passed too: it binds to its CBlockHeader base, so just the 80 header bytes are
// written, 160 hex digits, and the transactions are left out.
std::string HeaderHex(const CBlockHeader& header)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << header;
    return HexStr(MakeUCharSpan(ss));
}

using test::IdleEvents;

// Ties a NodeContext to the chain fixture so that commands run as they would inside a node.
// Members are destroyed in reverse order, m_node before m_events and m_chain, so what the context
// points to outlives it; keep the declarations in this order.
class MiningCommands : public ::testing::Test
{
protected:
    MiningCommands() : MiningCommands(test::ChainFixture::Options{}) {}
    explicit MiningCommands(test::ChainFixture::Options options) : m_chain(std::move(options))
    {
        // The fixture owns its pool; the context only borrows it.
        m_node.mempool.reset(&m_chain.Mempool());
        // A plain pointer to the global chain state manager: the context does not own it, so the
        // destructor has nothing to undo here.
        m_node.chainman = &g_chainman;
    }
    ~MiningCommands() override
    {
        // The connection manager holds a pointer to m_events, so it is torn down while that member
        // is still alive.
        m_node.connman.reset();
        // release() gives up the pointer without deleting. Without it the context's smart pointer
        // would delete the pool that m_chain owns, and the pool would be destroyed twice.
        static_cast<void>(m_node.mempool.release());
    }

    /** A connection manager with one connected peer (as templates need),
     *  or none. */
    void ConnectOnePeer(bool peer = true)
    {
        // A second call replaces the manager and drops the former one with its peers.
        // BlockTemplateRefusals uses this to go from no manager, to one without peers, to one with
        // a peer.
        m_node.connman = std::make_unique<CConnman>(1, 2);
        CConnman::Options options;
        options.m_msgproc = &m_events;
        m_node.connman->Init(options);
        if (!peer) return;
        // The peer has no socket behind it, so no traffic takes place; it exists to be counted. It
        // is handed over below as a raw pointer and not deleted here.
        CNode* node = new CNode(1, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(LookupNumeric("127.0.0.1", 1), NODE_NONE),
                                0, 0, CAddress(), "", ConnectionType::OUTBOUND_FULL_RELAY);
        // No version handshake runs in these tests, so the flag that would follow from one is set
        // by hand.
        node->fSuccessfullyConnected = true;
        m_node.connman->TEST_AddNode(node);
    }

    /** Admits `tx` into the fixture's pool; fails the test when refused. */
    void Admit(const CTransactionRef& tx)
    {
        // AcceptToMemoryPool requires cs_main to be held by its caller.
        LOCK(cs_main);
        TxValidationState state;
        // A fatal assertion in a helper returns from the helper alone: the calling test is marked
        // as failed but runs on, so later failures there may merely follow from this one.
        ASSERT_TRUE(AcceptToMemoryPool(m_chain.Mempool(), state, tx, nullptr, false, false)) << state.ToString();
    }

    /** A spend of one mature coin of the fixture's key back to it. */
    CTransactionRef PayToSelf(const test::SpendableOutput& coin, CAmount fee = 10000)
    {
        // The fee is not stated anywhere in the transaction; it is what the single output leaves
        // over. A coin of 1000000 with the default fee gives an output of 990000. The fee must
        // stay below the coin's value, or the output would not be positive.
        return m_chain.Spend({coin}, {CTxOut(coin.txout.nValue - fee, m_chain.Script())});
    }

    // The witness key hash address of the fixture's key. The wpkh case in GenerateToDescriptor
    // shows that the matching script is m_chain.Script(), so coins mined to this address belong to
    // the same key.
    std::string Address() const { return EncodeDestination(WitnessV0KeyHash(m_chain.Key().GetPubKey())); }

    // `params` is JSON text, either an array of positions or an object of names. Errors come back
    // inside the Outcome, whose code() is 0 on success, so a table of cases can compare codes
    // without catching anything.
    Outcome Run(const std::string& method, const std::string& params = "[]")
    {
        return Call(util::Ref{m_node}, method, params);
    }
    Outcome SubmitBlock(const CBlock& block) { return Run("submitblock", "[\"" + BlockHex(block) + "\"]"); }

    test::ChainFixture m_chain;
    IdleEvents m_events;
    NodeContext m_node;
};

// The steps build on each other: the block must be connected before it can be a duplicate, and the
// side block and the bad block are both made relative to that new tip.
TEST_F(MiningCommands, SubmitBlockAnswers)
{
    m_chain.MineBlocks(3);
    const CBlock block = m_chain.MakeBlock();

    const Outcome first = SubmitBlock(block);
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_TRUE(first.result.isNull()) << first.result.write();
    EXPECT_EQ(m_chain.Tip()->GetBlockHash(), block.GetHash());
    EXPECT_EQ(SubmitBlock(block).result.get_str(), "duplicate");

    // A valid block beside the tip is stored but not connected: no verdict.
    test::ChainFixture::BlockContents later;
    later.time_offset = 61;  // not the tip's twin
    // Built on the tip's parent, so it has the tip's height and equal work. Equal work does not
    // displace the block seen first, which is why the tip is still `block` at the end.
    const CBlock side = m_chain.MakeBlock(later, m_chain.Tip()->pprev);
    EXPECT_EQ(SubmitBlock(side).result.get_str(), "inconclusive");

    // An invalid block answers its reject reason, then "duplicate-invalid".
    CBlock bad = m_chain.MakeBlock();
    CMutableTransaction coinbase(*bad.vtx[0]);
    // One unit more than subsidy and fees allow is enough to break the amount rule, while
    // everything else about the block stays valid.
    coinbase.vout[0].nValue += 1;
    bad.vtx[0] = MakeTransactionRef(std::move(coinbase));
    // A changed output changes the coinbase's id and with it the merkle root, so the block has to
    // be completed again. Otherwise it would be refused for its root or proof of work before the
    // amount is looked at.
    m_chain.Finish(bad);
    const Outcome refused = SubmitBlock(bad);
    ASSERT_TRUE(refused.ok()) << refused.message();
    EXPECT_EQ(refused.result.get_str(), "bad-cb-amount");
    // The same bytes get another answer the second time, because the failed block is remembered in
    // the block index and is not validated again.
    EXPECT_EQ(SubmitBlock(bad).result.get_str(), "duplicate-invalid");
    EXPECT_EQ(m_chain.Tip()->GetBlockHash(), block.GetHash());

    // The second parameter is ignored; a third is refused with the help.
    const CBlock next = m_chain.MakeBlock();
    EXPECT_TRUE(Run("submitblock", "[\"" + BlockHex(next) + "\",{\"x\":1}]").result.isNull());
    // By now `next` is connected, so a decoded submission would answer "duplicate". Code -1 shows
    // that the number of parameters is checked first.
    EXPECT_EQ(Run("submitblock", "[\"" + BlockHex(next) + "\",1,2]").code(), -1);
}

// Removes the coinbase witness from an otherwise finished block and expects the block to be
// accepted with the same hash.
TEST_F(MiningCommands, SubmitBlockFillsTheWitnessNonce)
{
    // A miner may leave the coinbase witness out: the node fills in the
    // reserved value before validation. The block id does not change.
    CBlock block = m_chain.MakeBlock();
    CMutableTransaction coinbase(*block.vtx[0]);
    // Guards the test's meaning: if the fixture made blocks without a witness, clearing it would
    // change nothing and the test would prove nothing.
    ASSERT_FALSE(coinbase.vin[0].scriptWitness.IsNull()) << "the fixture commits to witnesses";
    coinbase.vin[0].scriptWitness.SetNull();
    // The block is not finished again. A witness is no part of the transaction id, so the merkle
    // root and the proof of work found for the header still hold.
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));

    const Outcome out = SubmitBlock(block);
    ASSERT_TRUE(out.ok()) << out.message();
    EXPECT_TRUE(out.result.isNull()) << out.result.write();
    EXPECT_EQ(m_chain.Tip()->GetBlockHash(), block.GetHash());
}

TEST_F(MiningCommands, SubmitBlockDecodeErrors)
{
    CBlock two_inputs = m_chain.MakeBlock();
    CMutableTransaction coinbase(*two_inputs.vtx[0]);
    // A coinbase has exactly one input by definition, so repeating that input makes the first
    // transaction an ordinary one in the eyes of the check.
    coinbase.vin.push_back(coinbase.vin[0]);
    two_inputs.vtx[0] = MakeTransactionRef(std::move(coinbase));

    CBlock empty = m_chain.MakeBlock();
    // Neither altered block is solved again: both are turned away for their shape before proof of
    // work or merkle root matter.
    empty.vtx.clear();

    const std::string hex = BlockHex(m_chain.MakeBlock());
    struct Case {
        const char* what;
        std::string hex;
        std::string message;
    };
    // All cases share code -22, so the message tells which step refused: the decoder, or the look
    // at the first transaction. "cut short" drops four digits, two bytes, from the last
    // transaction; "header only" keeps 160 digits, 80 bytes, and so lacks even the transaction
    // count.
    const std::vector<Case> cases{
        {"not hex", "zz", "Block decode failed"},
        {"odd length", hex + "0", "Block decode failed"},
        {"cut short", hex.substr(0, hex.size() - 4), "Block decode failed"},
        {"header only", hex.substr(0, 160), "Block decode failed"},
        {"no transactions", BlockHex(empty), "Block does not start with a coinbase"},
        {"coinbase with two inputs", BlockHex(two_inputs), "Block does not start with a coinbase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = Run("submitblock", "[\"" + c.hex + "\"]");
        EXPECT_EQ(out.code(), -22);
        EXPECT_EQ(out.message(), c.message);
    }
    // A number in place of the hex string is a type error, reported as -1 before any decoding.
    EXPECT_EQ(Run("submitblock", "[5]").code(), -1);
    EXPECT_EQ(m_chain.Height(), 0) << "nothing reached the chain";
}

// The refusals come before the good header on purpose. Once that header is accepted its hash is
// known, and the orphan below would have a parent.
TEST_F(MiningCommands, SubmitHeader)
{
    const CBlock block = m_chain.MakeBlock();

    CBlockHeader orphan = block.GetBlockHeader();
    // The header names the block's own hash as its parent, which the node has not seen yet. Its
    // proof of work is no longer solved, but the missing parent is reported first.
    orphan.hashPrevBlock = block.GetHash();
    const Outcome no_parent = Run("submitheader", "[\"" + HeaderHex(orphan) + "\"]");
    EXPECT_EQ(no_parent.code(), -25);
    EXPECT_EQ(no_parent.message(), "Must submit previous header (" + block.GetHash().GetHex() + ") first");

    CBlockHeader unsolved = block.GetBlockHeader();
    // Regtest's target is so easy that about every second hash meets it, so one step of the nonce
    // may give another solved header. The loop steps at least once and goes on until the hash
    // misses the target.
    do {
        ++unsolved.nNonce;
    } while (CheckProofOfWork(unsolved.GetPoWHash(), unsolved.nBits, Params().GetConsensus()));
    const Outcome bad = Run("submitheader", "[\"" + HeaderHex(unsolved) + "\"]");
    EXPECT_EQ(bad.code(), -25);
    EXPECT_EQ(bad.message(), "high-hash");

    // 158 digits are 79 bytes, one short of a header, so decoding runs out of data.
    EXPECT_EQ(Run("submitheader", "[\"" + HeaderHex(block).substr(0, 158) + "\"]").code(), -22);

    // Bytes after the header are ignored.
    const Outcome good = Run("submitheader", "[\"" + HeaderHex(block) + "00\"]");
    ASSERT_TRUE(good.ok()) << good.message();
    EXPECT_TRUE(good.result.isNull());
    // Both the block index lookup and the tip are read under cs_main. The header now has an index
    // entry although its transactions were not sent.
    LOCK(cs_main);
    EXPECT_NE(LookupBlockIndex(block.GetHash()), nullptr);
    EXPECT_EQ(m_chain.Height(), 0) << "a header alone connects nothing";
}

TEST_F(MiningCommands, NetworkHashRateAndMiningInfo)
{
    // A rate needs the time between two blocks, and the genesis block has none before it, so the
    // answer is a plain 0.
    EXPECT_EQ(Run("getnetworkhashps").result.write(), "0") << "genesis only";

    const Outcome info0 = Run("getmininginfo");
    ASSERT_TRUE(info0.ok()) << info0.message();
    // No command in this test has assembled a template yet, so the currentblock figures are
    // absent. BlockTemplateFieldsAndProposals reads them after asking for one.
    EXPECT_EQ(info0.result.getKeys(),
              (std::vector<std::string>{"blocks", "difficulty", "networkhashps", "pooledtx", "chain", "warnings"}));
    EXPECT_EQ(info0.result["chain"].get_str(), "regtest");

    m_chain.MineBlocks(10);
    // The default window is longer than ten blocks and is cut to the chain. The windows tried
    // below end up with the same blocks, which is why the doubles may be compared exactly.
    const double rate = Run("getnetworkhashps").result.get_real();
    EXPECT_GT(rate, 0);
    // Every non-positive window means "since the last retarget": on this
    // short chain, the whole chain, as does a window beyond it.
    for (const char* params : {"[-1]", "[0]", "[-5]", "[1000]"}) {
        EXPECT_EQ(Run("getnetworkhashps", params).result.get_real(), rate) << params;
    }
    EXPECT_EQ(Run("getnetworkhashps", "[120,0]").result.write(), "0") << "at the genesis block";
    EXPECT_EQ(Run("getnetworkhashps", "[120,10]").result.get_real(), rate) << "the tip's height is the tip";
    EXPECT_EQ(Run("getnetworkhashps", "[120,-7]").result.get_real(), rate);
    // At height 5 the estimate ends at that block instead of the tip. Its value hangs on the block
    // times, so the test asks for no more than a figure other than 0.
    EXPECT_NE(Run("getnetworkhashps", "[120,5]").result.get_real(), 0);

    const Outcome info = Run("getmininginfo");
    EXPECT_EQ(info.result["blocks"].get_int(), 10);
    // The mining status gives the same figure as getnetworkhashps without parameters.
    EXPECT_EQ(info.result["networkhashps"].get_real(), rate);
    EXPECT_EQ(info.result["pooledtx"].get_int(), 0);
    EXPECT_EQ(Run("getmininginfo", "[1]").code(), -1);
}

// The cases share one transaction id and one pool, so their order matters: each accepted delta is
// added to those before it.
TEST_F(MiningCommands, PrioritiseTransaction)
{
    const std::string txid = std::string(63, '0') + "1";
    struct Case {
        std::string params;
        int code;
    };
    // The accepted deltas are 1000 + 500 - 300 = 1200. The dummy may be 0, null or absent by name,
    // but not 0.5 or -1. An id of 63 digits is refused with -8, and a fractional delta with -1.
    const std::vector<Case> cases{
        {"[\"" + txid + "\",0,1000]", 0},
        {"[\"" + txid + "\",null,500]", 0},
        {"{\"txid\":\"" + txid + "\",\"fee_delta\":-300}", 0},
        {"[\"" + txid + "\",0.5,1000]", -8},
        {"[\"" + txid + "\",-1,1000]", -8},
        {"[\"" + txid.substr(1) + "\",0,1000]", -8},
        {"[\"" + txid + "\",0,1.5]", -1},
        // 1200 so far: the total would leave 64 bits, refused with nothing
        // recorded; a number beyond 64 bits is the JSON library's error.
        {"[\"" + txid + "\",0,9223372036854775807]", -8},
        {"[\"" + txid + "\",0,9223372036854775808]", -1},
    };
    for (const Case& c : cases) {
        const Outcome out = Run("prioritisetransaction", c.params);
        EXPECT_EQ(out.code(), c.code) << c.params << " " << out.message();
        if (c.code == 0) {
            EXPECT_TRUE(out.result.get_bool());
        }
    }
    // The deltas of the successful calls add up, for a transaction the pool
    // does not hold yet.
    CAmountSum delta = 0;
    {
        // The lock lasts for this block alone and is released before the next command runs.
        LOCK(m_chain.Mempool().cs);
        // ApplyDelta adds the recorded delta to its argument. Starting from 0, the argument ends
        // up as the recorded total.
        m_chain.Mempool().ApplyDelta(uint256S(txid), delta);
    }
    // The exact sum also shows that the refused calls left no trace: a recorded 1000 from any of
    // them would give 2200.
    EXPECT_EQ(delta, 1200);
    // The largest 64-bit value alone would fit; added to the 1200 already recorded it would not.
    // The check is therefore on the total and not on the parameter.
    EXPECT_EQ(Run("prioritisetransaction", "[\"" + txid + "\",0,9223372036854775807]").message(),
              "fee_delta out of range: the transaction's total fee delta would leave the 64-bit range");
    EXPECT_EQ(Run("prioritisetransaction", "[\"" + txid + "\",0.5,1000]").message(),
              "Priority is no longer supported, dummy argument to prioritisetransaction must be 0.");
}

TEST_F(MiningCommands, FeeEstimates)
{
    struct Case {
        std::string method;
        std::string params;
        int code;
        std::string message;
    };
    // Targets 0 and 1009 lie just outside the range of 1 to 1008. An empty message means that the
    // code alone is compared. Note that a null estimate_mode is a type error, -3, while a null
    // threshold for estimaterawfee counts as absent, as the end of this test shows.
    const std::vector<Case> cases{
        {"estimatesmartfee", "[0]", -8, "Invalid conf_target, must be between 1 and 1008"},
        {"estimatesmartfee", "[1009]", -8, "Invalid conf_target, must be between 1 and 1008"},
        {"estimatesmartfee", "[6,\"bogus\"]", -8,
         "Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\""},
        {"estimatesmartfee", "[6,\"sat/vB\"]", -8,
         "Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\""},
        {"estimatesmartfee", "[6,null]", -3, ""},
        {"estimatesmartfee", "[\"6\"]", -3, ""},
        {"estimaterawfee", "[6,1.01]", -8, "Invalid threshold"},
        {"estimaterawfee", "[6,-0.1]", -8, "Invalid threshold"},
        {"estimaterawfee", "[0]", -8, "Invalid conf_target, must be between 1 and 1008"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + c.params);
        const Outcome out = Run(c.method, c.params);
        EXPECT_EQ(out.code(), c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(out.message(), c.message);
        }
    }

    // Without data: no rate, an error inside the result, and a target.
    for (const char* params : {"[6]", "[6,\"ECONOMICAL\"]", "[6,\"Unset\"]", "[1]"}) {
        const Outcome out = Run("estimatesmartfee", params);
        ASSERT_TRUE(out.ok()) << params << " " << out.message();
        EXPECT_FALSE(out.result.exists("feerate"));
        EXPECT_EQ(out.result["errors"].write(), "[\"Insufficient data or no feerate found\"]");
        EXPECT_TRUE(out.result["blocks"].isNum());
    }

    // The horizons that track a target.
    struct Horizons {
        int target;
        std::vector<std::string> keys;
    };
    // The targets sit at the edges: 12 is still followed by the short horizon and 13 is not, and
    // at 49 the medium one has dropped out too. The long one covers up to 1008.
    for (const Horizons& h : std::vector<Horizons>{{1, {"short", "medium", "long"}},
                                                   {12, {"short", "medium", "long"}},
                                                   {13, {"medium", "long"}},
                                                   {49, {"long"}},
                                                   {1008, {"long"}}}) {
        const Outcome out = Run("estimaterawfee", "[" + std::to_string(h.target) + "]");
        ASSERT_TRUE(out.ok()) << out.message();
        EXPECT_EQ(out.result.getKeys(), h.keys) << h.target;
        // The last key is "long" in each row, so this looks at the long horizon. With no data
        // recorded it has a "fail" range but neither a "pass" range nor a "feerate".
        const UniValue& horizon = out.result[h.keys.back()];
        EXPECT_EQ(horizon.getKeys(), (std::vector<std::string>{"decay", "scale", "fail", "errors"}));
    }
    EXPECT_TRUE(Run("estimaterawfee", "[6,null]").ok()) << "a null threshold counts as absent";
    // The threshold is a probability with both ends allowed: 0 and 1 pass here, while -0.1 and
    // 1.01 were refused above.
    EXPECT_TRUE(Run("estimaterawfee", "[6,0]").ok());
    EXPECT_TRUE(Run("estimaterawfee", "[6,1]").ok());
}

TEST_F(MiningCommands, WithoutPoolOrNode)
{
    // A context that has the chain state manager but no pool, so that the pool is the one thing
    // the commands can miss. The Ref below refers to this object, which must therefore outlive it.
    NodeContext no_pool;
    no_pool.chainman = &g_chainman;
    const util::Ref context{no_pool};
    // Sixty-four hex digits make a well-formed id, so the -33 cannot come from parsing it.
    const std::string txid = std::string(64, 'a');
    for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
             {"getmininginfo", "[]"}, {"prioritisetransaction", "[\"" + txid + "\",0,1]"}}) {
        const Outcome out = Call(context, method, params);
        EXPECT_EQ(out.code(), -33) << method;
        EXPECT_EQ(out.message(), "Mempool disabled or instance not found");
    }
    // Block submission needs the node's chain state manager.
    const Outcome no_node = Call(rpc_misc_test::NoNode(), "submitblock", "[\"" + BlockHex(m_chain.MakeBlock()) + "\"]");
    // The block itself is valid, so the internal error is due to the empty context. The unchanged
    // height confirms that the block was not taken in by another way.
    EXPECT_EQ(no_node.code(), -32603);
    EXPECT_EQ(m_chain.Height(), 0);
}

TEST_F(MiningCommands, RetiredGenerate)
{
    // The old command name is still registered, but answers with the code for an unknown method
    // and a hint at its replacement.
    const Outcome out = Run("generate");
    EXPECT_EQ(out.code(), -32601);
    EXPECT_NE(out.message().find("has been replaced by the -generate cli option"), std::string::npos);
}

// --- Mining on demand --------------------------------------------------------------------

TEST_F(MiningCommands, GenerateToAddress)
{
    // A stealth address is a valid address with no output script to pay.
    const std::vector<unsigned char> seed(32, 0x42);
    // A fixed seed gives the same keys, and so the same address, in every run.
    zode_test::SeedKeychain keys(seed);
    const std::string stealth = EncodeDestination(keys.GetAddress(1));
    // An empty string would be refused as an address as well, and the stealth case below would
    // then pass for the wrong reason.
    ASSERT_FALSE(stealth.empty());

    struct Case {
        std::string params;
        int code;
        std::string message;
        int blocks;  // when it succeeds
    };
    // A block count of 0 or below succeeds with an empty list. The optional third parameter limits
    // the tries: -1 does not stop two blocks from being found, while 0 ends the search before it
    // starts, which is still a success.
    const std::vector<Case> cases{
        {"[3,\"" + Address() + "\"]", 0, "", 3},
        {"[0,\"" + Address() + "\"]", 0, "", 0},
        {"[-2,\"" + Address() + "\"]", 0, "", 0},
        {"[2,\"" + Address() + "\",-1]", 0, "", 2},
        {"[1,\"" + stealth + "\"]", -5, "Error: Invalid address", 0},
        {"[1,\"notanaddress\"]", -5, "Error: Invalid address", 0},
        {"[1,\"" + Address() + "\",0]", 0, "", 0},
        {"[\"1\",\"" + Address() + "\"]", -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        // Taken anew for each case, because the chain keeps growing: the first case moves it from
        // 0 to 3 and the fourth from 3 to 5.
        const int height = m_chain.Height();
        const Outcome out = Run("generatetoaddress", c.params);
        ASSERT_EQ(out.code(), c.code) << out.message();
        if (!c.message.empty()) {
            EXPECT_EQ(out.message(), c.message);
        }
        // A refused call has no list to measure, so it counts as 0 blocks, and the height check
        // below then also proves that nothing was mined.
        const int blocks = out.ok() ? static_cast<int>(out.result.size()) : 0;
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_EQ(m_chain.Height(), height + blocks);
        if (blocks > 0) {
            // Oldest first, ending at the tip, each paying the address.
            EXPECT_EQ(out.result[blocks - 1].get_str(), m_chain.Tip()->GetBlockHash().GetHex());
            LOCK(cs_main);
            EXPECT_EQ(out.result[0].get_str(), ::ChainActive()[height + 1]->GetBlockHash().GetHex());
        }
    }
}

TEST_F(MiningCommands, GenerateToDescriptor)
{
    const std::string pubkey = HexStr(m_chain.Key().GetPubKey());
    const std::string wif = EncodeSecret(m_chain.Key());
    CExtKey master;
    const std::vector<unsigned char> seed(32, 7);
    // Thirty-two bytes of 7 as a fixed seed, so the extended key is the same in each run.
    master.SetSeed(seed.data(), seed.size());
    const std::string xpub = EncodeExtPubKey(master.Neuter());
    struct Case {
        std::string descriptor;
        int code;
        std::string message;
        CScript paid;  // the coinbase's script when it succeeds
    };
    // None of the descriptors carries a checksum, which the command accepts. The hex 51 in raw()
    // is the opcode OP_TRUE. The ranged one stands for many scripts, so there is no single one to
    // pay; the zode one parses, yet has no output script a coinbase could use.
    const std::vector<Case> cases{
        {"wpkh(" + pubkey + ")", 0, "", m_chain.Script()},
        {"raw(51)", 0, "", CScript() << OP_TRUE},
        // A compressed key: P2PK, P2PKH, P2WPKH, P2SH-P2WPKH; the third.
        {"combo(" + pubkey + ")", 0, "", m_chain.Script()},
        {"wpkh(" + xpub + "/0/*)", -8, "Ranged descriptor not accepted. Maybe pass through deriveaddresses first?", {}},
        {"zode(" + wif + ")", -5, "Cannot mine to a stealth address", {}},
        {"nonsense(", -5, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        const int height = m_chain.Height();
        const Outcome out = Run("generatetodescriptor", "[1,\"" + c.descriptor + "\"]");
        ASSERT_EQ(out.code(), c.code) << out.message();
        if (!c.message.empty()) {
            EXPECT_EQ(out.message(), c.message);
        }
        if (!out.ok()) {
            EXPECT_EQ(m_chain.Height(), height);
            continue;
        }
        ASSERT_EQ(out.result.size(), 1u);
        EXPECT_EQ(m_chain.Height(), height + 1);
        CBlock block;
        LOCK(cs_main);
        // The command returns just block hashes, so the block is read back to see which script its
        // coinbase really pays.
        ASSERT_TRUE(ReadBlockFromDisk(block, m_chain.Tip(), Params().GetConsensus()));
        EXPECT_EQ(block.vtx[0]->vout[0].scriptPubKey, c.paid);
    }
}

TEST_F(MiningCommands, GenerateBlock)
{
    // A coinbase output can be spent once COINBASE_MATURITY blocks lie on top of it, so the chain
    // has to be this long before there are coins to fan out.
    m_chain.MineBlocks(COINBASE_MATURITY + 1);
    const std::vector<test::SpendableOutput> coins = m_chain.FanOut(3, 1000000);
    ASSERT_EQ(coins.size(), 3u);

    // A chain of two: the child spends the parent's only output.
    const CTransactionRef parent = PayToSelf(coins[0]);
    // The coin is put together by hand from the parent's output, since the parent is in neither
    // the chain nor the pool. The pair can thus reach a block as raw hex alone.
    const CTransactionRef child = PayToSelf({COutPoint(parent->GetHash(), 0), parent->vout[0]});
    const CTransactionRef pooled = PayToSelf(coins[1]);
    Admit(pooled);
    // Signed and valid but not admitted, so its id means nothing to the node.
    const CTransactionRef unknown = PayToSelf(coins[2]);

    const std::string hex_parent = EncodeHexTx(*parent);
    const std::string hex_child = EncodeHexTx(*child);
    const std::string id_pooled = pooled->GetHash().GetHex();
    struct Case {
        std::string what;
        std::string output;
        std::vector<std::string> txs;
        int code;
        std::string message;
        std::vector<uint256> mined;  // besides the coinbase, when it succeeds
    };
    // The refusals come first and must leave the coins unspent for the last case, which mines
    // them. "coinbase alone" expects no other transaction although the pool holds one: the command
    // takes what it is given and does not fill up from the pool.
    const std::vector<Case> cases{
        {"unknown txid", Address(), {unknown->GetHash().GetHex()}, -5,
         "Transaction " + unknown->GetHash().GetHex() + " not in mempool.", {}},
        {"not a transaction", Address(), {"00"}, -22,
         "Transaction decode failed for 00. Make sure the tx has at least one input.", {}},
        {"child before parent", Address(), {hex_child, hex_parent}, -25, "", {}},
        {"neither address nor descriptor", "nope", {}, -5, "Error: Invalid address or descriptor", {}},
        {"coinbase alone", Address(), {}, 0, "", {}},
        {"raw transactions and a pooled txid", "raw(51)", {hex_parent, hex_child, id_pooled}, 0, "",
         {parent->GetHash(), child->GetHash(), pooled->GetHash()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Building the array as a UniValue leaves quoting to the library, which is easier to get
        // right than joined strings when the list varies in length.
        UniValue params(UniValue::VARR);
        params.push_back(c.output);
        UniValue txs(UniValue::VARR);
        for (const std::string& tx : c.txs) txs.push_back(tx);
        params.push_back(txs);
        const int height = m_chain.Height();
        const Outcome out = Run("generateblock", params.write());
        ASSERT_EQ(out.code(), c.code) << out.message();
        if (!c.message.empty()) {
            EXPECT_EQ(out.message(), c.message);
        }
        if (!out.ok()) {
            if (c.code == -25) {
                // rfind with start position 0 can match at the beginning alone, so this is a test
                // for the prefix. The rest of the message depends on the validation error.
                EXPECT_EQ(out.message().rfind("TestBlockValidity failed: ", 0), 0u) << out.message();
            }
            EXPECT_EQ(m_chain.Height(), height);
            continue;
        }
        EXPECT_EQ(out.result.getKeys(), std::vector<std::string>{"hash"});
        EXPECT_EQ(out.result["hash"].get_str(), m_chain.Tip()->GetBlockHash().GetHex());
        CBlock block;
        {
            LOCK(cs_main);
            ASSERT_TRUE(ReadBlockFromDisk(block, m_chain.Tip(), Params().GetConsensus()));
        }
        std::vector<uint256> mined;
        // Starts at 1 to skip the coinbase, which the expected lists leave out.
        for (size_t i = 1; i < block.vtx.size(); ++i) mined.push_back(block.vtx[i]->GetHash());
        EXPECT_EQ(mined, c.mined) << "the caller's order";
    }
    m_chain.SyncEvents();
    // The transaction was named by its id and not sent, so the node took it from the pool; with
    // its block connected it has to be gone from there.
    EXPECT_FALSE(m_chain.Mempool().exists(pooled->GetHash())) << "mined";
}

// The next block is the first with an extension block: without a peg-in in
// the pool no command mines it, and nothing is written.
class MiningAtActivation : public MiningCommands
{
protected:
    // Static, because it is called to build the argument for the base class constructor, when no
    // object exists yet.
    static test::ChainFixture::Options Options()
    {
        test::ChainFixture::Options options;
        // The tree check is quadratic in the chain's length.
        options.check_block_index = false;
        return options;
    }
    // The base must be complete before mining can start, so the chain is brought to its height in
    // the constructor's body.
    MiningAtActivation() : MiningCommands(Options()) { m_chain.MineUntilActivation(); }
};

TEST_F(MiningAtActivation, EveryCommandRefusesTheFirstExtensionBlockWithoutAPegIn)
{
    // getblocktemplate answers with another error when there is no peer, and would not get as far
    // as the refusal tested here.
    ConnectOnePeer();
    // An ordinary transaction does not help.
    Admit(PayToSelf(m_chain.SpendableOutputs().back()));

    const std::string refusal = "The first block with an extension block must include a peg-in transaction";
    struct Case {
        std::string method;
        std::string params;
        std::string message;
    };
    // The first three try to assemble the next block and fail for the missing peg-in.
    // generateblock has a refusal of its own, as it cannot build this kind of block at all.
    const std::vector<Case> cases{
        {"generatetoaddress", "[1,\"" + Address() + "\"]", refusal},
        {"generatetodescriptor", "[1,\"raw(51)\"]", refusal},
        {"getblocktemplate", "[{\"rules\":[\"segwit\",\"zode\"]}]", refusal},
        {"generateblock", "[\"" + Address() + "\",[]]",
         "generateblock cannot build blocks that carry an extension block; use generatetoaddress"},
    };
    // Read once before the loop, so each case is held against the same starting point and a change
    // made by one command would show up in those after it.
    const int height = m_chain.Height();
    const uint256 tip = m_chain.Tip()->GetBlockHash();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const Outcome out = Run(c.method, c.params);
        EXPECT_EQ(out.code(), -1);
        EXPECT_EQ(out.message(), c.message);
        EXPECT_EQ(m_chain.Height(), height);
        EXPECT_EQ(m_chain.Tip()->GetBlockHash(), tip);
        // The ordinary transaction admitted above is still there: a refused command neither mines
        // it nor throws it out.
        EXPECT_EQ(m_chain.Mempool().size(), 1u);
    }
    // The node goes on: the block before could still be replaced, the
    // pool's transaction still confirmed once a peg-in arrives.
    EXPECT_TRUE(Run("getmininginfo").ok());
}

// --- Block templates -----------------------------------------------------------------------

TEST_F(MiningCommands, BlockTemplateRefusals)
{
    m_chain.MineBlocks(1);
    const std::string rules_message =
        "getblocktemplate must be called with the segwit & zode rule sets (call with {\"rules\": [\"zode\", "
        "\"segwit\"]})";
    struct Case {
        std::string what;
        std::string params;
        int code;
        std::string message;
    };
    // This case runs before ConnectOnePeer, while the context has no connection manager. The
    // parameters are correct, so the node's state is the sole reason to refuse.
    const std::vector<Case> no_peers{
        {"no connection manager", "[{\"rules\":[\"segwit\",\"zode\"]}]", -31,
         "Error: Peer-to-peer functionality missing or disabled"},
    };
    // These run with a peer in place, so the parameters decide. A bad mode is reported even where
    // "rules" is missing, so the mode is read first. Proposals are likewise looked at without
    // rules. The long-poll id must begin with a whole block hash, for which "abc" is too short.
    const std::vector<Case> one_peer{
        {"no argument", "[]", -8, rules_message},
        {"no rules", "[{}]", -8, rules_message},
        {"segwit alone", "[{\"rules\":[\"segwit\"]}]", -8, rules_message},
        {"a mode of another type", "[{\"mode\":1}]", -8, "Invalid mode"},
        {"an unknown mode", "[{\"mode\":\"bogus\",\"rules\":[\"segwit\",\"zode\"]}]", -8, "Invalid mode"},
        {"not an object", "[1]", -1, "JSON value is not an object as expected"},
        {"a rule that is not a string", "[{\"rules\":[1]}]", -1, "JSON value is not a string as expected"},
        {"a proposal without data", "[{\"mode\":\"proposal\"}]", -3, "Missing data String key for proposal"},
        {"a proposal that is no block", "[{\"mode\":\"proposal\",\"data\":\"00\"}]", -22, "Block decode failed"},
        {"a short long-poll id", "[{\"rules\":[\"segwit\",\"zode\"],\"longpollid\":\"abc\"}]", -8, ""},
    };
    for (const Case& c : no_peers) {
        SCOPED_TRACE(c.what);
        const Outcome out = Run("getblocktemplate", c.params);
        EXPECT_EQ(out.code(), c.code);
        EXPECT_EQ(out.message(), c.message);
    }

    ConnectOnePeer(/* peer */ false);
    // A manager that exists but counts no peers gives -9, unlike the -31 for having no manager.
    const Outcome lone = Run("getblocktemplate", "[{\"rules\":[\"segwit\",\"zode\"]}]");
    EXPECT_EQ(lone.code(), -9);
    EXPECT_EQ(lone.message(), "Quorvalenton Core is not connected!");

    // Replaces the manager without peers by one that has a peer; the remaining cases would
    // otherwise end in the error just seen.
    ConnectOnePeer();
    for (const Case& c : one_peer) {
        SCOPED_TRACE(c.what);
        const Outcome out = Run("getblocktemplate", c.params);
        EXPECT_EQ(out.code(), c.code) << out.message();
        if (!c.message.empty()) {
            EXPECT_EQ(out.message(), c.message);
        }
    }
}

TEST_F(MiningCommands, BlockTemplateFieldsAndProposals)
{
    m_chain.MineBlocks(COINBASE_MATURITY + 2);
    ConnectOnePeer();
    // A parent and its child, so that the child depends on it.
    const test::SpendableOutput coin = m_chain.SpendableOutputs().front();
    // Fees of 20000 and 30000 differ from each other and from the default, so a swapped entry or a
    // wrong total would be noticed below.
    const CTransactionRef parent = PayToSelf(coin, 20000);
    const CTransactionRef child = PayToSelf({COutPoint(parent->GetHash(), 0), parent->vout[0]}, 30000);
    Admit(parent);
    Admit(child);

    const Outcome out = Run("getblocktemplate", "[{\"rules\":[\"zode\",\"segwit\"]}]");
    ASSERT_TRUE(out.ok()) << out.message();
    const UniValue& t = out.result;
    // The comparison covers the order of the keys as well as their names, so adding or moving a
    // field in the reply has to be matched here.
    EXPECT_EQ(t.getKeys(),
              (std::vector<std::string>{"capabilities", "version", "rules", "vbavailable", "vbrequired",
                                        "previousblockhash", "transactions", "coinbaseaux", "coinbasevalue",
                                        "longpollid", "target", "mintime", "mutable", "noncerange", "sigoplimit",
                                        "sizelimit", "weightlimit", "curtime", "bits", "height",
                                        "default_witness_commitment"}))
        << "no \"zode\" before activation";
    EXPECT_EQ(t["capabilities"].write(), "[\"proposal\"]");
    EXPECT_EQ(t["noncerange"].get_str(), "00000000ffffffff");
    EXPECT_EQ(t["sigoplimit"].get_int(), 80000);
    EXPECT_EQ(t["sizelimit"].get_int(), 4000000);
    EXPECT_EQ(t["weightlimit"].get_int(), 4000000);
    EXPECT_EQ(t["mutable"].write(), "[\"time\",\"transactions\",\"prevblock\"]");
    EXPECT_EQ(t["vbrequired"].get_int(), 0);
    EXPECT_EQ(t["height"].get_int(), m_chain.Height() + 1);
    const std::string tip = m_chain.Tip()->GetBlockHash().GetHex();
    EXPECT_EQ(t["previousblockhash"].get_str(), tip);
    // The id is the tip's hash, 64 digits, followed directly by the pool's update counter in
    // decimal. A new tip or a change in the pool therefore gives a different id.
    EXPECT_EQ(t["longpollid"].get_str().substr(0, 64), tip);
    EXPECT_EQ(t["longpollid"].get_str().substr(64), ToString(m_chain.Mempool().GetTransactionsUpdated()));
    // Collected into a set so that the checks do not depend on the order of the rules.
    const std::set<std::string> rules = [&] {
        std::set<std::string> r;
        for (const UniValue& v : t["rules"].getValues()) r.insert(v.get_str());
        return r;
    }();
    // The "!" before segwit is the BIP 9 mark for a rule that a client must understand to use the
    // template.
    EXPECT_TRUE(rules.count("csv") && rules.count("!segwit") && rules.count("taproot")) << t["rules"].write();
    EXPECT_EQ(rules.count("zode"), 0u) << "not active yet";
    {
        LOCK(cs_main);
        // A block's time must be greater than the median time of the blocks before it, so the
        // earliest allowed value is that median plus one.
        EXPECT_EQ(t["mintime"].get_int64(), m_chain.Tip()->GetMedianTimePast() + 1);
    }
    // Regtest does not retarget, so the next block has the tip's bits. The format pads to eight
    // hex digits.
    EXPECT_EQ(t["bits"].get_str(), strprintf("%08x", m_chain.Tip()->nBits));
    // The two fees add up to 20000 + 30000 = 50000, which the coinbase may claim on top of the
    // subsidy.
    EXPECT_EQ(t["coinbasevalue"].get_int64(), GetBlockSubsidy(m_chain.Height() + 1, Params().GetConsensus()) + 50000);

    const UniValue& txs = t["transactions"];
    ASSERT_EQ(txs.size(), 2u);
    EXPECT_EQ(txs[0]["txid"].get_str(), parent->GetHash().GetHex());
    EXPECT_EQ(txs[0]["hash"].get_str(), parent->GetWitnessHash().GetHex());
    EXPECT_EQ(txs[0]["data"].get_str(), EncodeHexTx(*parent));
    EXPECT_EQ(txs[0]["depends"].write(), "[]");
    EXPECT_EQ(txs[0]["fee"].get_int64(), 20000);
    EXPECT_EQ(txs[0]["weight"].get_int64(), GetTransactionWeight(*parent));
    // Places are counted from 1 because the coinbase takes place 0. The parent is entry 0 of this
    // list and so stands at place 1.
    EXPECT_EQ(txs[1]["depends"].write(), "[1]") << "the parent's place in the block";
    EXPECT_EQ(txs[1]["fee"].get_int64(), 30000);
    // The whole entry as a client reads it, the order of its keys included.
    const int64_t child_sigops = WITH_LOCK(m_chain.Mempool().cs,
                                           return m_chain.Mempool().mapTx.find(child->GetHash())->GetSigOpCost());
    EXPECT_EQ(txs[1].write(),
              strprintf("{\"data\":\"%s\",\"txid\":\"%s\",\"hash\":\"%s\",\"depends\":[1],\"fee\":30000,"
                        "\"sigops\":%d,\"weight\":%d}",
                        EncodeHexTx(*child), child->GetHash().GetHex(), child->GetWitnessHash().GetHex(), child_sigops,
                        GetTransactionWeight(*child)));

    // The statistics of the template just assembled.
    const Outcome info = Run("getmininginfo");
    ASSERT_TRUE(info.ok()) << info.message();
    // The count leaves out the coinbase and so matches the two entries in the template.
    EXPECT_EQ(info.result["currentblocktx"].get_int(), 2);
    EXPECT_GT(info.result["currentblockweight"].get_int(), 4000);
    EXPECT_EQ(info.result["currentblockzodeweight"].get_int(), 0);

    // Proposals: a valid block on the tip, one beside it, one known.
    const CBlock next = m_chain.MakeBlock();
    // The proposal is sent without "rules", which are asked for when requesting a template but not
    // here.
    const auto propose = [&](const CBlock& block) {
        return Run("getblocktemplate", "[{\"mode\":\"proposal\",\"data\":\"" + BlockHex(block) + "\"}]");
    };
    const Outcome valid = propose(next);
    ASSERT_TRUE(valid.ok()) << valid.message();
    // As with submitblock, null means that no fault was found.
    EXPECT_TRUE(valid.result.isNull()) << valid.result.write();
    test::ChainFixture::BlockContents later;
    later.time_offset = 61;  // not the tip's twin
    const CBlock beside = m_chain.MakeBlock(later, m_chain.Tip()->pprev);
    // The block builds on the tip's parent. A proposal is checked as the next block on the current
    // tip, so no verdict on this one is possible.
    EXPECT_EQ(propose(beside).result.get_str(), "inconclusive-not-best-prevblk");
    CBlock known;
    {
        LOCK(cs_main);
        // Reading the tip back from disk gives a block that the node surely knows, with the same
        // hash.
        ASSERT_TRUE(ReadBlockFromDisk(known, m_chain.Tip(), Params().GetConsensus()));
    }
    EXPECT_EQ(propose(known).result.get_str(), "duplicate");
    // `tip` was taken before the proposals. The valid one would have become the new tip had it
    // been submitted instead.
    EXPECT_EQ(m_chain.Tip()->GetBlockHash().GetHex(), tip) << "a proposal stores nothing";
}

}  // namespace
