// The mining commands over a regtest chain fixture: block and header
// submission with their BIP 22 answers, the hash-rate estimate, mining
// status, priorities and fee estimates.

#include <test/rpc_misc/rpc_misc_test_util.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <core_io.h>
#include <node/context.h>
#include <pow.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <validation.h>
#include <version.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using rpc_misc_test::Call;
using rpc_misc_test::Outcome;

namespace {

std::string BlockHex(const CBlock& block)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << block;
    return HexStr(MakeUCharSpan(ss));
}

std::string HeaderHex(const CBlockHeader& header)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << header;
    return HexStr(MakeUCharSpan(ss));
}

class MiningCommands : public ::testing::Test
{
protected:
    MiningCommands()
    {
        // The fixture owns its pool; the context only borrows it.
        m_node.mempool.reset(&m_chain.Mempool());
        m_node.chainman = &g_chainman;
    }
    ~MiningCommands() override { static_cast<void>(m_node.mempool.release()); }

    Outcome Run(const std::string& method, const std::string& params = "[]")
    {
        return Call(util::Ref{m_node}, method, params);
    }
    Outcome SubmitBlock(const CBlock& block) { return Run("submitblock", "[\"" + BlockHex(block) + "\"]"); }

    test::ChainFixture m_chain;
    NodeContext m_node;
};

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
    const CBlock side = m_chain.MakeBlock(later, m_chain.Tip()->pprev);
    EXPECT_EQ(SubmitBlock(side).result.get_str(), "inconclusive");

    // An invalid block answers its reject reason, then "duplicate-invalid".
    CBlock bad = m_chain.MakeBlock();
    CMutableTransaction coinbase(*bad.vtx[0]);
    coinbase.vout[0].nValue += 1;
    bad.vtx[0] = MakeTransactionRef(std::move(coinbase));
    m_chain.Finish(bad);
    const Outcome refused = SubmitBlock(bad);
    ASSERT_TRUE(refused.ok()) << refused.message();
    EXPECT_EQ(refused.result.get_str(), "bad-cb-amount");
    EXPECT_EQ(SubmitBlock(bad).result.get_str(), "duplicate-invalid");
    EXPECT_EQ(m_chain.Tip()->GetBlockHash(), block.GetHash());

    // The second parameter is ignored; a third is refused with the help.
    const CBlock next = m_chain.MakeBlock();
    EXPECT_TRUE(Run("submitblock", "[\"" + BlockHex(next) + "\",{\"x\":1}]").result.isNull());
    EXPECT_EQ(Run("submitblock", "[\"" + BlockHex(next) + "\",1,2]").code(), -1);
}

TEST_F(MiningCommands, SubmitBlockFillsTheWitnessNonce)
{
    // A miner may leave the coinbase witness out: the node fills in the
    // reserved value before validation. The block id does not change.
    CBlock block = m_chain.MakeBlock();
    CMutableTransaction coinbase(*block.vtx[0]);
    ASSERT_FALSE(coinbase.vin[0].scriptWitness.IsNull()) << "the fixture commits to witnesses";
    coinbase.vin[0].scriptWitness.SetNull();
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
    coinbase.vin.push_back(coinbase.vin[0]);
    two_inputs.vtx[0] = MakeTransactionRef(std::move(coinbase));

    CBlock empty = m_chain.MakeBlock();
    empty.vtx.clear();

    const std::string hex = BlockHex(m_chain.MakeBlock());
    struct Case {
        const char* what;
        std::string hex;
        std::string message;
    };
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
    EXPECT_EQ(Run("submitblock", "[5]").code(), -1);
    EXPECT_EQ(m_chain.Height(), 0) << "nothing reached the chain";
}

TEST_F(MiningCommands, SubmitHeader)
{
    const CBlock block = m_chain.MakeBlock();

    CBlockHeader orphan = block.GetBlockHeader();
    orphan.hashPrevBlock = block.GetHash();
    const Outcome no_parent = Run("submitheader", "[\"" + HeaderHex(orphan) + "\"]");
    EXPECT_EQ(no_parent.code(), -25);
    EXPECT_EQ(no_parent.message(), "Must submit previous header (" + block.GetHash().GetHex() + ") first");

    CBlockHeader unsolved = block.GetBlockHeader();
    do {
        ++unsolved.nNonce;
    } while (CheckProofOfWork(unsolved.GetPoWHash(), unsolved.nBits, Params().GetConsensus()));
    const Outcome bad = Run("submitheader", "[\"" + HeaderHex(unsolved) + "\"]");
    EXPECT_EQ(bad.code(), -25);
    EXPECT_EQ(bad.message(), "high-hash");

    EXPECT_EQ(Run("submitheader", "[\"" + HeaderHex(block).substr(0, 158) + "\"]").code(), -22);

    // Bytes after the header are ignored.
    const Outcome good = Run("submitheader", "[\"" + HeaderHex(block) + "00\"]");
    ASSERT_TRUE(good.ok()) << good.message();
    EXPECT_TRUE(good.result.isNull());
    LOCK(cs_main);
    EXPECT_NE(LookupBlockIndex(block.GetHash()), nullptr);
    EXPECT_EQ(m_chain.Height(), 0) << "a header alone connects nothing";
}

TEST_F(MiningCommands, NetworkHashRateAndMiningInfo)
{
    EXPECT_EQ(Run("getnetworkhashps").result.write(), "0") << "genesis only";

    const Outcome info0 = Run("getmininginfo");
    ASSERT_TRUE(info0.ok()) << info0.message();
    EXPECT_EQ(info0.result.getKeys(),
              (std::vector<std::string>{"blocks", "difficulty", "networkhashps", "pooledtx", "chain", "warnings"}));
    EXPECT_EQ(info0.result["chain"].get_str(), "regtest");

    m_chain.MineBlocks(10);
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
    EXPECT_NE(Run("getnetworkhashps", "[120,5]").result.get_real(), 0);

    const Outcome info = Run("getmininginfo");
    EXPECT_EQ(info.result["blocks"].get_int(), 10);
    EXPECT_EQ(info.result["networkhashps"].get_real(), rate);
    EXPECT_EQ(info.result["pooledtx"].get_int(), 0);
    EXPECT_EQ(Run("getmininginfo", "[1]").code(), -1);
}

TEST_F(MiningCommands, PrioritiseTransaction)
{
    const std::string txid = std::string(63, '0') + "1";
    struct Case {
        std::string params;
        int code;
    };
    const std::vector<Case> cases{
        {"[\"" + txid + "\",0,1000]", 0},
        {"[\"" + txid + "\",null,500]", 0},
        {"{\"txid\":\"" + txid + "\",\"fee_delta\":-300}", 0},
        {"[\"" + txid + "\",0.5,1000]", -8},
        {"[\"" + txid + "\",-1,1000]", -8},
        {"[\"" + txid.substr(1) + "\",0,1000]", -8},
        {"[\"" + txid + "\",0,1.5]", -1},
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
    CAmount delta = 0;
    {
        LOCK(m_chain.Mempool().cs);
        m_chain.Mempool().ApplyDelta(uint256S(txid), delta);
    }
    EXPECT_EQ(delta, 1200);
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
    for (const Horizons& h : std::vector<Horizons>{{1, {"short", "medium", "long"}},
                                                   {12, {"short", "medium", "long"}},
                                                   {13, {"medium", "long"}},
                                                   {49, {"long"}},
                                                   {1008, {"long"}}}) {
        const Outcome out = Run("estimaterawfee", "[" + std::to_string(h.target) + "]");
        ASSERT_TRUE(out.ok()) << out.message();
        EXPECT_EQ(out.result.getKeys(), h.keys) << h.target;
        const UniValue& horizon = out.result[h.keys.back()];
        EXPECT_EQ(horizon.getKeys(), (std::vector<std::string>{"decay", "scale", "fail", "errors"}));
    }
    EXPECT_TRUE(Run("estimaterawfee", "[6,null]").ok()) << "a null threshold counts as absent";
    EXPECT_TRUE(Run("estimaterawfee", "[6,0]").ok());
    EXPECT_TRUE(Run("estimaterawfee", "[6,1]").ok());
}

TEST_F(MiningCommands, WithoutPoolOrNode)
{
    NodeContext no_pool;
    no_pool.chainman = &g_chainman;
    const util::Ref context{no_pool};
    const std::string txid = std::string(64, 'a');
    for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
             {"getmininginfo", "[]"}, {"prioritisetransaction", "[\"" + txid + "\",0,1]"}}) {
        const Outcome out = Call(context, method, params);
        EXPECT_EQ(out.code(), -33) << method;
        EXPECT_EQ(out.message(), "Mempool disabled or instance not found");
    }
    // Block submission needs the node's chain state manager.
    const Outcome no_node = Call(rpc_misc_test::NoNode(), "submitblock", "[\"" + BlockHex(m_chain.MakeBlock()) + "\"]");
    EXPECT_EQ(no_node.code(), -32603);
    EXPECT_EQ(m_chain.Height(), 0);
}

TEST_F(MiningCommands, RetiredGenerate)
{
    const Outcome out = Run("generate");
    EXPECT_EQ(out.code(), -32601);
    EXPECT_NE(out.message().find("has been replaced by the -generate cli option"), std::string::npos);
}

}  // namespace
