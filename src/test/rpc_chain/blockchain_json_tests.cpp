// Difficulty, the header and block JSON with their extension-block parts,
// the tip and block queries with their errors, the chain status report and
// the chain tips.

#include <chain.h>
#include <chainparams.h>
#include <consensus/params.h>
#include <crypto/common.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
#include <serialize.h>
#include <streams.h>
#include <test/rpc_chain/rpc_chain_test_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>
#include <version.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using rpc_chain_test::ErrorText;
using rpc_chain_test::RpcNode;
using test::ChainFixture;

// The test node takes its parameters as JSON text, so a hash has to carry its own quotes. Hex
// digits need no escaping, which is why plain concatenation is enough.
std::string Quoted(const uint256& hash) { return "\"" + hash.GetHex() + "\""; }

CBlockIndex* Entry(const uint256& hash)
{
    // The lock covers the lookup and is released on return. Callers read the returned entry
    // without holding it.
    LOCK(cs_main);
    return LookupBlockIndex(hash);
}

// Worked by hand, 0x1b0404cb has mantissa 0x0404cb = 263371 and an exponent two steps below 0x1d,
// so the result is 65535 / 263371 * 256 * 256, about 16307.42. For 0x207fffff the exponent lies
// three steps above, so 65535 / 8388607 is divided by 256 three times.
TEST(GetDifficulty, FromTheCompactTargetAlone)
{
    // Expected values computed with python3: 65535.0 / mantissa, multiplied
    // by 256.0 (or 0.00390625) once per step of the exponent towards 0x1d;
    // the JSON texts are python3's "%.17g" of those doubles.
    const struct {
        uint32_t bits;
        double difficulty;
        std::string json;
    } cases[] = {
        {0x1d00ffff, 1.0, "1"},
        {0x1c00ffff, 256.0, "256"},
        {0x1e00ffff, 1.0 / 256.0, "0.00390625"},
        {0x207fffff, 4.6565423739069247e-10, "4.6565423739069247e-10"},  // the regtest limit
        {0x1b0404cb, 16307.420938523983, "16307.420938523983"},
    };
    for (const auto& c : cases) {
        // A fresh index for each case with nothing but nBits set shows that no chain, height or
        // parent is needed for the result.
        CBlockIndex index;
        index.nBits = c.bits;
        // This comparison tolerates a few units in the last place. The text comparison below is
        // the strict one, since one differing digit fails it.
        EXPECT_DOUBLE_EQ(GetDifficulty(&index), c.difficulty) << std::hex << c.bits;
        // The JSON form reads back as the very same double.
        EXPECT_EQ(DifficultyToJSON(&index).write(), c.json) << std::hex << c.bits;
    }
    // A null index has to surface as an exception that the caller can catch, not as a crash of the
    // process.
    EXPECT_THROW(GetDifficulty(nullptr), NonFatalCheckError);
}

// A chain of three blocks and a block at height 2 on a side branch.
class BlockQueries : public ::testing::Test
{
protected:
    // The node is built from the fixture, so m_fixture must stay declared ahead of m_node: members
    // are initialised in declaration order, whatever the order in this list.
    BlockQueries() : m_node(m_fixture)
    {
        m_fixture.MineBlocks(3);
        // One second later than the chain's block at that height, so that it
        // differs from it.
        ChainFixture::BlockContents contents;
        contents.time_offset = 61;
        // The parent is the chain's block at height 1, which puts the new block at height 2,
        // beside the chain's own block there and one short of the tip at height 3.
        const CBlock side = m_fixture.MakeBlock(contents, m_fixture.Tip()->GetAncestor(1));
        // A fatal ASSERT cannot be used in a constructor, because it expands to a return with a
        // value-less type. A failure here is recorded and the test body still runs.
        EXPECT_TRUE(m_fixture.Submit(side).IsValid());
        m_side = side.GetHash();
    }

    ChainFixture m_fixture;
    RpcNode m_node;
    // Hash of the side block at height 2. It is valid but lies off the active chain as long as the
    // tip at height 3 stands.
    uint256 m_side;
};

TEST_F(BlockQueries, ConfirmationsAndNeighboursFollowTheTip)
{
    const CBlockIndex* tip = m_fixture.Tip();
    const uint256 genesis = tip->GetAncestor(0)->GetBlockHash();
    // On the active chain, confirmations are tip height - height + 1: genesis gives 3 - 0 + 1 = 4,
    // height 2 gives 2 and the tip gives 1. The side block reports -1 instead. It has a parent but
    // no next block, although the active chain does go on to height 3.
    const struct {
        uint256 hash;
        int confirmations;
        bool has_previous;
        bool has_next;
    } cases[] = {
        {genesis, 4, false, true},
        {tip->GetAncestor(2)->GetBlockHash(), 2, true, true},
        {tip->GetBlockHash(), 1, true, false},
        {m_side, -1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hash.GetHex());
        const CBlockIndex* entry = Entry(c.hash);
        // Both methods must agree on these fields, so each case runs through both with the same
        // expectations. The method name is streamed into the failure text to tell them apart.
        for (const char* method : {"getblockheader", "getblock"}) {
            const UniValue obj = m_node.Call(method, "[" + Quoted(c.hash) + "]");
            EXPECT_EQ(obj["hash"].get_str(), c.hash.GetHex());
            EXPECT_EQ(obj["confirmations"].get_int(), c.confirmations) << method;
            EXPECT_EQ(obj["height"].get_int(), entry->nHeight);
            EXPECT_EQ(obj.exists("previousblockhash"), c.has_previous) << method;
            EXPECT_EQ(obj.exists("nextblockhash"), c.has_next) << method;
            if (c.has_next) {
                // The successor is looked up from the tip downwards, so it is the active chain's
                // block one height up and not just some child of the entry.
                EXPECT_EQ(obj["nextblockhash"].get_str(), tip->GetAncestor(entry->nHeight + 1)->GetBlockHash().GetHex());
            }
            EXPECT_EQ(obj["bits"].get_str(), "207fffff");
            EXPECT_DOUBLE_EQ(obj["difficulty"].get_real(), 4.6565423739069247e-10);
            // No extension block before activation.
            EXPECT_FALSE(obj.exists("zode_header"));
            EXPECT_FALSE(obj.exists("zode"));
        }
    }
}

TEST_F(BlockQueries, HexAndEveryVerbosity)
{
    const uint256 tip = m_fixture.Tip()->GetBlockHash();
    CBlock block;
    // The block is read back from disk and serialised again to get a reference that does not
    // depend on the RPC code. ASSERT stops the test here, as the comparisons below mean nothing
    // without a block.
    ASSERT_TRUE(ReadBlockFromDisk(block, Entry(tip), Params().GetConsensus()));
    CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
    stream << block;
    const std::string block_hex = HexStr(MakeUCharSpan(stream));

    const std::string header_hex = m_node.Call("getblockheader", "[" + Quoted(tip) + ", false]").get_str();
    // A header is 80 bytes, hence 160 hex digits. It stands at the front of the serialised block,
    // so the block's first 160 digits must equal it.
    ASSERT_EQ(header_hex.size(), 160U);
    EXPECT_EQ(header_hex, block_hex.substr(0, 160));
    const std::string genesis_hex =
        m_node.Call("getblockheader", "[" + Quoted(m_fixture.Tip()->GetAncestor(0)->GetBlockHash()) + ", false]").get_str();
    // The first 8 digits are the 4-byte version, and the next 64 are the 32-byte hash of the
    // previous block. Genesis has no parent, so that field is all zeros.
    EXPECT_EQ(genesis_hex.substr(8, 64), std::string(64, '0'));

    // The second argument may be a number or a boolean. Zero, a negative number and false all
    // select the raw hex form.
    for (const std::string verbosity : {"0", "-1", "false"}) {
        EXPECT_EQ(m_node.Call("getblock", "[" + Quoted(tip) + ", " + verbosity + "]").get_str(), block_hex) << verbosity;
    }
    for (const std::string verbosity : {"1", "true"}) {
        const UniValue obj = m_node.Call("getblock", "[" + Quoted(tip) + ", " + verbosity + "]");
        // ASSERT guards the element access that follows. At this verbosity the entries are
        // transaction ids as plain strings.
        ASSERT_EQ(obj["tx"].size(), block.vtx.size()) << verbosity;
        EXPECT_EQ(obj["tx"][0].get_str(), block.vtx[0]->GetHash().GetHex());
        // Making the hex text viewed the stream without reading from it, so its size is still that
        // of the whole serialised block.
        EXPECT_EQ(obj["size"].get_int(), static_cast<int>(stream.size()));
    }
    // Level 3 is accepted and must satisfy the same checks as level 2. The transactions become
    // objects, which leave out the block hash because the enclosing block already gives it.
    for (const std::string verbosity : {"2", "3"}) {
        const UniValue obj = m_node.Call("getblock", "[" + Quoted(tip) + ", " + verbosity + "]");
        ASSERT_TRUE(obj["tx"][0].isObject()) << verbosity;
        EXPECT_EQ(obj["tx"][0]["txid"].get_str(), block.vtx[0]->GetHash().GetHex());
        EXPECT_FALSE(obj["tx"][0].exists("blockhash"));
        EXPECT_TRUE(obj["tx"][0]["hex"].isStr());
    }
    // The named form takes either name of the second argument.
    for (const std::string name : {"verbosity", "verbose"}) {
        // Passing an object instead of an array selects named parameters. The level 0 makes the
        // answer the hex string, so a name that was ignored would show up as a different kind of
        // result.
        const UniValue named = m_node.Call("getblock", "{\"blockhash\": " + Quoted(tip) + ", \"" + name + "\": 0}");
        EXPECT_EQ(named.get_str(), block_hex) << name;
    }
    EXPECT_EQ(m_node.Call("getblockhash", "[3]").get_str(), tip.GetHex());
    EXPECT_EQ(m_node.Call("getbestblockhash").get_str(), tip.GetHex());
    EXPECT_EQ(m_node.Call("getblockcount").get_int(), 3);
    EXPECT_DOUBLE_EQ(m_node.Call("getdifficulty").get_real(), 4.6565423739069247e-10);
}

TEST_F(BlockQueries, Errors)
{
    // One digit short of a hash, to trip the length check. The string of 64 digits below is well
    // formed and gets past parsing, so it reaches the block lookup and fails there.
    const std::string short_hash(63, 'a');
    const std::string unknown(64, 'a');
    const std::string tip = Quoted(m_fixture.Tip()->GetBlockHash());
    // Each expected text is the error code, a colon and the message. The tip is at height 3, so -1
    // and 4 are the nearest heights outside the range on either side. The parameter's name differs
    // by method: getblock says blockhash where getblockheader says hash.
    const struct {
        const char* method;
        std::string params;
        std::string error;
    } cases[] = {
        {"getblockhash", "[-1]", "-8: Block height out of range"},
        {"getblockhash", "[4]", "-8: Block height out of range"},
        {"getblockhash", "[\"1\"]", "-1: JSON value is not an integer as expected"},
        {"getblock", "[\"" + short_hash + "\"]",
         "-8: blockhash must be of length 64 (not 63, for '" + short_hash + "')"},
        {"getblockheader", "[\"" + short_hash + "\"]", "-8: hash must be of length 64 (not 63, for '" + short_hash + "')"},
        {"getblock", "[\"" + std::string(64, 'g') + "\"]",
         "-8: blockhash must be hexadecimal string (not '" + std::string(64, 'g') + "')"},
        {"getblock", "[\"" + unknown + "\"]", "-5: Block not found"},
        {"getblockheader", "[\"" + unknown + "\"]", "-5: Block not found"},
        {"getblock", "[" + tip + ", \"x\"]", "-1: JSON value is not a boolean as expected"},
        {"getblockheader", "[" + tip + ", 1]", "-1: JSON value is not a boolean as expected"},
        {"getblock", "[1]", "-1: JSON value is not a string as expected"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorText(m_node.Error(c.method, c.params)), c.error) << c.method << " " << c.params;
    }
    // A wrong number of parameters answers the help.
    EXPECT_EQ(m_node.Error("getblockcount", "[1]")["message"].get_str().rfind("getblockcount\n", 0), 0U);
    // Calling rfind with position 0 can match at the very start or not at all, so a result of 0
    // means the message begins with the usage line. Here the required height is left out, while
    // the call above passes one argument too many.
    EXPECT_EQ(m_node.Error("getblockhash")["message"].get_str().rfind("getblockhash height\n", 0), 0U);
}

TEST_F(BlockQueries, ChainTipsThroughInvalidationAndReconsideration)
{
    const uint256 tip = m_fixture.Tip()->GetBlockHash();
    const uint256 h2 = m_fixture.Tip()->GetAncestor(2)->GetBlockHash();
    // Flattens each reported tip to one line of height, first 8 hash digits, branch length and
    // status, so that whole lists can be compared and failures read easily.
    const auto tips = [&] {
        std::vector<std::string> out;
        const UniValue result = m_node.Call("getchaintips");
        for (const UniValue& t : result.getValues()) {
            out.push_back(strprintf("%d %s %d %s", t["height"].get_int(), t["hash"].get_str().substr(0, 8),
                                    t["branchlen"].get_int(), t["status"].get_str()));
        }
        return out;
    };
    // Builds expected lines in the same format as the lambda above. The two format strings must
    // change together.
    const auto row = [](int height, const uint256& hash, int branchlen, const std::string& status) {
        return strprintf("%d %s %d %s", height, hash.GetHex().substr(0, 8), branchlen, status);
    };
    // The side block arrived with less work than the tip: never connected.
    EXPECT_EQ(tips(), (std::vector<std::string>{row(3, tip, 0, "active"), row(2, m_side, 1, "valid-headers")}));

    // Invalidating the tip takes the active chain back to height 2, where the chain's former block
    // and the side block have the same work.
    m_node.Call("invalidateblock", "[" + Quoted(tip) + "]");
    EXPECT_EQ(m_fixture.Tip()->nHeight, 2);
    const uint256 new_tip = m_fixture.Tip()->GetBlockHash();
    // Equal work at height 2: either branch may win; the other one is a fork.
    const bool side_won = new_tip == m_side;
    // Branch length counts the blocks from the tip back to the active chain. If the side block
    // won, the chains part at height 1 and the invalid block is 3 - 1 = 2 away; otherwise they
    // part at height 2 and it is 1 away.
    std::vector<std::string> expected{row(3, tip, side_won ? 2 : 1, "invalid")};
    if (side_won) {
        expected.push_back(row(2, m_side, 0, "active"));
        // This block had been connected before it lost its place, so it ranks as a fully validated
        // fork. The side block in the other branch was not connected, and its status stays at
        // headers.
        expected.push_back(row(2, h2, 1, "valid-fork"));
    } else {
        expected.push_back(row(2, h2, 0, "active"));
        expected.push_back(row(2, m_side, 1, "valid-headers"));
    }
    std::vector<std::string> got = tips();
    // Tips of one height stand next to each other in no fixed order.
    std::sort(got.begin() + 1, got.end());
    std::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(got, expected);

    // Clearing the invalid mark makes the height 3 chain eligible again. It has more work than
    // either block at height 2, so it becomes the tip without being mined anew.
    m_node.Call("reconsiderblock", "[" + Quoted(tip) + "]");
    EXPECT_EQ(m_fixture.Tip()->GetBlockHash(), tip);
    EXPECT_EQ(tips()[0], row(3, tip, 0, "active"));

    EXPECT_EQ(ErrorText(m_node.Error("invalidateblock", "[\"" + std::string(64, '0') + "\"]")), "-5: Block not found");
    // Preference decides between chains of equal work. The side block has less work than the tip,
    // so the call succeeds with a null result and the tip stays where it is.
    EXPECT_TRUE(m_node.Call("preciousblock", "[" + Quoted(m_side) + "]").isNull());
    EXPECT_EQ(m_fixture.Tip()->GetBlockHash(), tip);
}

TEST_F(BlockQueries, ChainTxStatsWindows)
{
    // With the tip at height 3 the window is 3 - 1 = 2 blocks, namely blocks 2 and 3.
    const UniValue all = m_node.Call("getchaintxstats");
    // The default window is a month, cut to the chain: height - 1 blocks.
    EXPECT_EQ(all["window_block_count"].get_int(), 2);
    EXPECT_EQ(all["window_final_block_height"].get_int(), 3);
    // Each block from 0 to 3 holds just its coinbase transaction, which gives 4 in total and 2
    // inside the window.
    EXPECT_EQ(all["txcount"].get_int(), 4);
    EXPECT_EQ(all["window_tx_count"].get_int(), 2);
    // Median times past: of blocks 0 to 3 the third time (block 2's), of
    // blocks 0 and 1 the second (block 1's), a minute apart.
    EXPECT_EQ(all["window_interval"].get_int(), 60);
    EXPECT_DOUBLE_EQ(all["txrate"].get_real(), 2.0 / 60);

    // An explicit window of zero blocks is valid, but there is nothing to count and no interval to
    // divide by, so those keys are left out instead of being written as zero.
    const UniValue none = m_node.Call("getchaintxstats", "[0]");
    EXPECT_EQ(none["window_block_count"].get_int(), 0);
    EXPECT_FALSE(none.exists("window_tx_count"));
    EXPECT_FALSE(none.exists("txrate"));

    const std::string genesis = Quoted(m_fixture.Tip()->GetAncestor(0)->GetBlockHash());
    // A null first argument keeps the default window while the second names the final block. At
    // height 0 the window is cut down to 0, not to -1.
    EXPECT_EQ(m_node.Call("getchaintxstats", "[null, " + genesis + "]")["window_block_count"].get_int(), 0);
    // The largest window allowed at height 3 is 2, so 3 is the first value refused.
    EXPECT_EQ(ErrorText(m_node.Error("getchaintxstats", "[3]")),
              "-8: Invalid block count: should be between 0 and the block's height - 1");
    // The side block is known to the node, so the lookup succeeds and the refusal comes from the
    // separate check that it lies on the active chain.
    EXPECT_EQ(ErrorText(m_node.Error("getchaintxstats", "[1, " + Quoted(m_side) + "]")),
              "-8: Block is not in main chain");
}

// The extension block in the header and block forms, from its first block on.
class ZodeBlockJson : public ::testing::Test
{
protected:
    // The test mines on its own copy of the prepared chain, whose next block is the first to carry
    // an extension block. The fixed 32-byte seed gives the same keys on every run.
    ZodeBlockJson() : m_fixture(test::BeforeActivation().Copy()), m_node(m_fixture), m_keys(std::vector<unsigned char>(32, 0x42))
    {
        const std::vector<test::SpendableOutput> coins = m_fixture.SpendableOutputs();
        const test::SpendableOutput& coin = coins.front();
        const zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey,
                                              m_fixture.Key()};
        // Pegs in 50 coins with a fee of 1000 base units. The amount and fee checks in the tests
        // below depend on these two numbers.
        m_pegin = zode_test::MakePegIn({input}, 50 * COIN, 1000, m_keys, m_fixture.Script());
        // The mined block is copied into the fixture, so the tests can compare the node's answers
        // with the block's own fields.
        m_block = *m_fixture.Mine({m_pegin.tx});
    }

    ChainFixture m_fixture;
    RpcNode m_node;
    zode_test::SeedKeychain m_keys;
    zode_test::ZodeTx m_pegin;
    CBlock m_block;
};

// The bytes of an output message as the block form writes them.
std::vector<unsigned char> MessageBytes(const Output& output)
{
    // The feature byte comes first because its bits decide which of the following parts are
    // present. With neither bit set the message is this one byte.
    std::vector<unsigned char> bytes{output.GetFeatures()};
    // Bit 1 brings the key exchange key, the view tag, the masked value and the masked nonce, in
    // that order. Changing the order changes the hex that is compared.
    if (output.GetFeatures() & 1) {
        const std::vector<uint8_t>& ke = output.GetKeyExchangePubKey().vec();
        bytes.insert(bytes.end(), ke.begin(), ke.end());
        bytes.push_back(output.GetViewTag());
        unsigned char value[8];
        // The value is written as 8 bytes, least significant first, whatever the byte order of the
        // machine.
        WriteLE64(value, output.GetMaskedValue());
        bytes.insert(bytes.end(), value, value + 8);
        const std::vector<uint8_t>& nonce = output.GetMaskedNonce().vec();
        bytes.insert(bytes.end(), nonce.begin(), nonce.end());
    }
    if (output.GetFeatures() & 2) {
        const std::vector<uint8_t>& extra = output.GetExtraData();
        // The length goes before the data as a compact size, which takes a single byte for values
        // below 253. Longer data would need a wider prefix than this line writes.
        bytes.push_back(static_cast<unsigned char>(extra.size()));  // below 253 here
        bytes.insert(bytes.end(), extra.begin(), extra.end());
    }
    return bytes;
}

TEST_F(ZodeBlockJson, HeaderCarriesTheExtensionHeaderAndAmounts)
{
    ASSERT_FALSE(m_block.zode_block.IsNull());
    const CBlockIndex* entry = Entry(m_block.GetHash());
    // ASSERT is needed because the header is dereferenced on the next line.
    ASSERT_TRUE(entry->zode_header);
    const mw::Header& header = *entry->zode_header;

    const UniValue obj = m_node.Call("getblockheader", "[" + Quoted(m_block.GetHash()) + "]");
    const UniValue& zh = obj["zode_header"];
    // The keys come back in the order in which they were written, so this pins their order as well
    // as their names.
    EXPECT_EQ(zh.getKeys(), (std::vector<std::string>{"hash", "height", "kernel_offset", "stealth_offset", "num_kernels",
                                                      "num_txos", "kernel_root", "output_root", "leaf_root"}));
    EXPECT_EQ(zh["hash"].get_str(), header.GetHash().ToHex());
    EXPECT_EQ(zh["height"].get_int(), 432);
    EXPECT_EQ(zh["kernel_offset"].get_str(), header.GetKernelOffset().ToHex());
    EXPECT_EQ(zh["num_kernels"].get_int64(), static_cast<int64_t>(header.GetNumKernels()));
    EXPECT_EQ(zh["num_txos"].get_int64(), static_cast<int64_t>(header.GetNumTXOs()));
    EXPECT_EQ(zh["output_root"].get_str(), header.GetOutputRoot().ToHex());
    EXPECT_EQ(zh["leaf_root"].get_str(), header.GetLeafsetRoot().ToHex());
    // Whole mottlins, written as integers: the peg-in less the kernel's fee.
    EXPECT_EQ(obj["zode_amount"].get_int64(), entry->zode_amount);
    // Comparing the raw number text, not a parsed value, proves that the amount is written without
    // a decimal point or exponent.
    EXPECT_EQ(obj["zode_amount"].getValStr(), std::to_string(50 * COIN - 1000));
    EXPECT_EQ(obj["prev_zode_amount"].getValStr(), "0");
    // The extension-block keys stand between nTx and previousblockhash.
    const std::vector<std::string> keys = obj.getKeys();
    // Gives a key's position, or the number of keys if it is absent, so a missing extension key
    // cannot satisfy the neighbour checks below.
    const auto at = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
    EXPECT_EQ(at("zode_header"), at("nTx") + 1);
    EXPECT_EQ(at("prev_zode_amount"), at("previousblockhash") - 1);

    // The block before activation has no extension-block header.
    const UniValue before = m_node.Call("getblockheader", "[" + Quoted(m_block.hashPrevBlock) + "]");
    EXPECT_FALSE(before.exists("zode_header"));
    EXPECT_FALSE(before.exists("zode_amount"));
}

TEST_F(ZodeBlockJson, BlockCarriesTheExtensionBlockAtEveryVerbosity)
{
    // The reference points into the fixture's block, which outlives the test body.
    const mw::Block& zode = *m_block.zode_block.m_block;
    // A lone peg-in brings its value from the transparent side, so the extension block has no
    // input, one output and one kernel. The index accesses below rely on these counts.
    ASSERT_TRUE(zode.GetInputs().empty());
    ASSERT_EQ(zode.GetOutputs().size(), 1U);
    ASSERT_EQ(zode.GetKernels().size(), 1U);
    const Output& output = zode.GetOutputs()[0];
    const Kernel& kernel = zode.GetKernels()[0];

    const UniValue brief = m_node.Call("getblock", "[" + Quoted(m_block.GetHash()) + ", 1]");
    const UniValue& z1 = brief["zode"];
    EXPECT_EQ(z1["hash"].get_str(), zode.GetHash().ToHex());
    // A kernel shows its excess commitment, an output its id.
    EXPECT_EQ(z1["kernels"][0].get_str(), kernel.GetExcess().ToHex());
    EXPECT_EQ(z1["outputs"][0].get_str(), output.GetOutputID().ToHex());
    EXPECT_TRUE(z1["inputs"].empty());
    // The block form puts the extension data under "zode", while "zode_header" belongs to the
    // header form.
    EXPECT_FALSE(brief.exists("zode_header"));

    const UniValue full = m_node.Call("getblock", "[" + Quoted(m_block.GetHash()) + ", 2]");
    const UniValue& k = full["zode"]["kernels"][0];
    EXPECT_EQ(k.getKeys(), (std::vector<std::string>{"kernel_id", "features", "commit", "fee", "lock_height", "excess",
                                                     "signature"}));
    EXPECT_EQ(k["kernel_id"].get_str(), kernel.GetKernelID().ToHex());
    // The kernel's commitment appears under two keys, which must hold the same value.
    EXPECT_EQ(k["commit"].get_str(), k["excess"].get_str());
    EXPECT_EQ(k["fee"].getValStr(), "1000");
    EXPECT_EQ(k["lock_height"].get_int(), 0);
    const UniValue& o = full["zode"]["outputs"][0];
    EXPECT_EQ(o["output_id"].get_str(), output.GetOutputID().ToHex());
    // The range proof is 675 bytes long, and each byte takes two hex digits.
    EXPECT_EQ(o["range_proof"].get_str().size(), 2 * 675U);
    EXPECT_EQ(o["message"].get_str(), HexStr(MessageBytes(output)));

    // Sizes: the extension block (and the integrating transaction's
    // extension-block part) count in "size" alone.
    const std::string zode_hex = HexStr(zode.Serialized());
    const int stripped = full["strippedsize"].get_int();
    // This size keeps the witnesses and drops the extension block, whereas the stripped size drops
    // both.
    const int no_zode = static_cast<int>(GetSerializeSize(m_block, PROTOCOL_VERSION | SERIALIZE_NO_ZODE));
    EXPECT_EQ(full["size"].get_int(), static_cast<int>(GetSerializeSize(m_block, PROTOCOL_VERSION)));
    EXPECT_EQ(stripped, static_cast<int>(GetSerializeSize(m_block, PROTOCOL_VERSION | SERIALIZE_NO_ZODE |
                                                                      SERIALIZE_TRANSACTION_NO_WITNESS)));
    // Weight counts the stripped size three times and the size with witnesses once. Using the full
    // size for the last term would make the extension block count towards weight.
    EXPECT_EQ(full["weight"].get_int(), 3 * stripped + no_zode);
    // The comparison is strict because more than the extension block's own bytes is added: the
    // marker byte in front of it counts too.
    EXPECT_GT(full["size"].get_int(), no_zode + static_cast<int>(zode_hex.size() / 2));

    // The default hex ends with the marker byte 1 and the extension block;
    // "-rpcserialversion=1" leaves both out and keeps the witnesses.
    const std::string full_hex = m_node.Call("getblock", "[" + Quoted(m_block.GetHash()) + ", 0]").get_str();
    // The tail is cut two digits earlier than the extension block's hex, to take in the marker
    // byte.
    EXPECT_EQ(full_hex.substr(full_hex.size() - zode_hex.size() - 2), "01" + zode_hex);
    // The argument store is global to the process. The setting is changed for a single call and
    // put back before any check, so later calls see version 2 again.
    gArgs.ForceSetArg("-rpcserialversion", "1");
    const std::string short_hex = m_node.Call("getblock", "[" + Quoted(m_block.GetHash()) + ", 0]").get_str();
    gArgs.ForceSetArg("-rpcserialversion", "2");
    EXPECT_EQ(short_hex.size(), 2U * no_zode);
    CBlock decoded;
    // The reader must be given the same flag the hex was written with, or it would look for an
    // extension block that is not there. The empty stream afterwards shows that no byte was left
    // over.
    CDataStream stream(ParseHex(short_hex), SER_NETWORK, PROTOCOL_VERSION | SERIALIZE_NO_ZODE);
    stream >> decoded;
    EXPECT_TRUE(stream.empty());
    // The block hash is taken over the header, so leaving out the extension block does not change
    // it.
    EXPECT_EQ(decoded.GetHash(), m_block.GetHash());
    EXPECT_TRUE(decoded.zode_block.IsNull());
    ASSERT_EQ(decoded.vtx.size(), m_block.vtx.size());
    // The last transaction is left out of this comparison. Writing the bound as i + 1 < size also
    // avoids the unsigned wrap that size - 1 would have on an empty list.
    for (size_t i = 0; i + 1 < decoded.vtx.size(); ++i) {
        EXPECT_EQ(decoded.vtx[i]->GetWitnessHash(), m_block.vtx[i]->GetWitnessHash()) << i;
    }
}

// The soft-fork report on regtest, block by block through the extension
// block's activation.
TEST(ChainStatus, SoftForksThroughActivation)
{
    ChainFixture::Options options;
    options.check_block_index = false;
    ChainFixture f(options);
    RpcNode node(f);

    std::vector<std::string> zode_states;
    bool saw_statistics = false;
    // Each pass queries the report at the current tip and then mines one block. The loop ends when
    // the status reads active.
    for (;;) {
        const UniValue info = node.Call("getblockchaininfo");
        EXPECT_EQ(info["chain"].get_str(), "regtest");
        EXPECT_EQ(info["blocks"].get_int(), f.Height());
        EXPECT_EQ(info["headers"].get_int(), f.Height());
        EXPECT_FALSE(info["pruned"].get_bool());
        EXPECT_FALSE(info.exists("pruneheight"));

        const UniValue& forks = info["softforks"];
        const UniValue& zode = forks["zode"];
        EXPECT_EQ(zode["type"].get_str(), "bip9");
        const std::string status = zode["bip9"]["status"].get_str();
        // A status is stored when it differs from the last one stored, so a state that lasts many
        // blocks takes one entry and the list shows the order of changes.
        if (zode_states.empty() || zode_states.back() != status) zode_states.push_back(status);
        EXPECT_EQ(zode["bip9"]["start_time"].get_int64(), 1601450001);
        // The signalling bit is reported while blocks can still signal, so the key must be absent
        // in the other states.
        EXPECT_EQ(zode["bip9"].exists("bit"), status == "started");
        if (status == "started") {
            EXPECT_EQ(zode["bip9"]["bit"].get_int(), 4);
            const UniValue& stats = zode["bip9"]["statistics"];
            EXPECT_EQ(stats.getKeys(), (std::vector<std::string>{"period", "threshold", "elapsed", "count", "possible"}));
            EXPECT_EQ(stats["period"].get_int(), 144);
            // The threshold is three quarters of the period: 108 of 144 blocks.
            EXPECT_EQ(stats["threshold"].get_int(), 108);
            saw_statistics = true;
        } else {
            EXPECT_FALSE(zode["bip9"].exists("statistics"));
        }
        if (status == "active") {
            // The status describes the next block, not the tip. At tip height 431 the report
            // already says active, with height 432 = 3 * 144, the start of a period.
            EXPECT_EQ(zode["height"].get_int(), f.Height() + 1);
            EXPECT_EQ(zode["bip9"]["since"].get_int(), f.Height() + 1);
            EXPECT_TRUE(zode["active"].get_bool());

            for (const char* buried : {"bip34", "bip66", "bip65", "csv", "segwit"}) {
                // Comparing the whole JSON text fixes the keys, their order and their values at
                // once for each buried fork.
                EXPECT_EQ(forks[buried].write(), R"({"type":"buried","active":true,"height":1})") << buried;
            }
            const UniValue& taproot = forks["taproot"];
            EXPECT_EQ(taproot["type"].get_str(), "bip9");
            EXPECT_EQ(taproot["bip9"]["status"].get_str(), "active");
            EXPECT_EQ(taproot["bip9"]["start_time"].get_int64(), -1);
            // Taproot is active from height 0 here, so it did not pass through signalling periods
            // the way zode does.
            EXPECT_EQ(taproot["bip9"]["since"].get_int(), 0);
            EXPECT_EQ(taproot["height"].get_int(), 0);
            EXPECT_EQ(forks.getKeys(), (std::vector<std::string>{"bip34", "bip66", "bip65", "csv", "segwit",
                                                                 "testdummy", "taproot", "zode"}));
            break;
        }
        // Mining comes after the checks and the break, so the chain stops at the block before
        // activation.
        f.Mine();
    }
    // Without this, the statistics checks could be skipped unnoticed if the started state were not
    // met.
    EXPECT_TRUE(saw_statistics);
    EXPECT_EQ(zode_states.back(), "active");
    // Every state on the way, in order ("defined" only while the median
    // time is before the start).
    ASSERT_GE(zode_states.size(), 3U);
    // The size check above must stay fatal, as stepping back three entries from the end is valid
    // with at least three in the list.
    EXPECT_EQ(std::vector<std::string>(zode_states.end() - 3, zode_states.end()),
              (std::vector<std::string>{"started", "locked_in", "active"}));
    EXPECT_LE(zode_states.size(), 4U);
    EXPECT_EQ(zode_states.front(), zode_states.size() == 4 ? "defined" : "started");
    EXPECT_EQ(f.Height(), 431);
}

}  // namespace
