// The REST interface through a real HTTP server on a loopback port, over a
// chain that crossed the extension block's activation: every endpoint in its
// formats, -rpcserialversion in block and transaction bytes, the error
// replies, header ranges, the UTXO query with and without the pool, warm-up,
// and the parsers of what callers send.

#include <chain.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <core_io.h>
#include <crypto/common.h>
#include <httpserver.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rest.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <streams.h>
#include <sync.h>
#include <test/consensus/consensus_test_util.h>
#include <test/pool/pool_test_util.h>
#include <test/rpc/http_test_client.h>
#include <test/rpc/rpc_test_util.h>
#include <test/storage/storage_test_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>
#include <version.h>

#include <gtest/gtest.h>

#include <univalue.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

using rpc_test::HttpClient;
using rpc_test::HttpResponse;
using test::ChainFixture;

namespace {

// The height of the first extension block on regtest.
constexpr int ACTIVATION_HEIGHT = 432;

std::string Bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }
std::string Hex(const std::string& bytes) { return HexStr(MakeUCharSpan(bytes)); }

// A chain three blocks past the first extension block (which carries one
// peg-in), made once per process and copied for each test.
ChainFixture::Options FromTemplate()
{
    static const test::ChainTemplate chain("rest", [](ChainFixture& f) {
        f.MineUntilActivation();
        const std::vector<test::SpendableOutput> coins = f.SpendableOutputs();
        const test::SpendableOutput coin = coins.back();
        zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x42));
        const zode_test::ZodeTx pegin = zode_test::MakePegIn(
            {{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey, f.Key()}}, coin.txout.nValue / 2, 1000,
            keys, f.Script());
        f.Mine({pegin.tx});
        f.MineBlocks(3);
        EXPECT_EQ(f.Height(), ACTIVATION_HEIGHT + 3);
    });
    return chain.Copy();
}

// The HTTP server with the REST endpoints on a free loopback port, stopped
// as the node stops it (also when a test fails).
class RestServer
{
public:
    explicit RestServer(const util::Ref& context, bool finish_warmup = true)
    {
        if (finish_warmup) rpc_test::FinishWarmup();
        m_port = rpc_test::FreePort();
        gArgs.ForceSetArg("-rpcport", std::to_string(m_port));
        m_started = InitHTTPServer(rpc_test::TEST_MAX_CONNECTIONS);
        if (!m_started) return;
        StartREST(context);
        StartHTTPServer();
    }
    ~RestServer()
    {
        if (!m_started) return;
        InterruptHTTPServer();
        InterruptREST();
        StopREST();
        StopHTTPServer();
    }
    RestServer(const RestServer&) = delete;
    RestServer& operator=(const RestServer&) = delete;

    bool started() const { return m_started; }

    HttpResponse Get(const std::string& path, const std::string& body = "", const std::string& method = "GET") const
    {
        HttpClient client(m_port);
        EXPECT_TRUE(client.connected());
        return client.Request(method, path, body, {});
    }

private:
    uint16_t m_port{0};
    bool m_started{false};
};

// Expects a 200 reply of `content_type` with exactly `body`.
void ExpectOk(const HttpResponse& r, const std::string& content_type, const std::string& body, const std::string& what)
{
    EXPECT_EQ(r.status, HTTP_OK) << what << ": " << r.body;
    EXPECT_EQ(r.Header("Content-Type"), content_type) << what;
    EXPECT_EQ(Hex(r.body), Hex(body)) << what;
}

// Expects the .bin reply `bytes`, and the .hex reply of the same bytes.
void ExpectBinAndHex(const RestServer& server, const std::string& path, const std::string& bytes)
{
    ExpectOk(server.Get(path + ".bin"), "application/octet-stream", bytes, path + ".bin");
    ExpectOk(server.Get(path + ".hex"), "text/plain", Hex(bytes) + "\n", path + ".hex");
}

// The JSON of a 200 .json reply.
UniValue GetJson(const RestServer& server, const std::string& path)
{
    const HttpResponse r = server.Get(path);
    EXPECT_EQ(r.status, HTTP_OK) << path << ": " << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << path;
    EXPECT_TRUE(!r.body.empty() && r.body.back() == '\n') << path;
    UniValue value;
    EXPECT_TRUE(value.read(r.body)) << path << ": " << r.body;
    return value;
}

class RestTest : public ::testing::Test
{
protected:
    ChainFixture chain{FromTemplate()};
    NodeContext node;
    util::Ref context{node};
    std::unique_ptr<RestServer> server;

    void SetUp() override
    {
        // The context borrows the fixture's pool.
        node.mempool.reset(&chain.Mempool());
        server = std::make_unique<RestServer>(context);
        ASSERT_TRUE(server->started());
    }
    void TearDown() override
    {
        server.reset();
        (void)node.mempool.release();
    }

    static const CBlockIndex* Entry(int height)
    {
        LOCK(cs_main);
        return ChainActive()[height];
    }
    static CBlock Block(const CBlockIndex* entry)
    {
        CBlock block;
        EXPECT_TRUE(ReadBlockFromDisk(block, entry, Params().GetConsensus()));
        return block;
    }

    // Puts a transaction spending `coin` into the pool (no checks), paying
    // one output of the coin's value less 1000 to `script`.
    CTransactionRef AddToPool(const test::SpendableOutput& coin, const CScript& script)
    {
        const CTransactionRef tx = chain.Spend({coin}, {CTxOut(coin.txout.nValue - 1000, script)});
        LOCK2(cs_main, chain.Mempool().cs);
        chain.Mempool().addUnchecked(pool_test::EntryBuilder().Fee(1000).FromTx(tx));
        return tx;
    }
};

// A block in its three forms, through both block prefixes; its bytes keep
// the extension block under -rpcserialversion 2 and drop it under 1.
TEST_F(RestTest, BlockInEveryForm)
{
    const CBlockIndex* entry = Entry(ACTIVATION_HEIGHT);
    const CBlock block = Block(entry);
    ASSERT_FALSE(block.zode_block.IsNull());
    const std::string hash = block.GetHash().GetHex();

    const std::string full = Bytes(consensus_test::Ser(block));
    const std::string plain = Bytes(consensus_test::Ser(block, PROTOCOL_VERSION | SERIALIZE_NO_ZODE));
    ASSERT_LT(plain.size(), full.size());
    for (const std::string& prefix : std::vector<std::string>{"/rest/block/", "/rest/block/notxdetails/"}) {
        ExpectBinAndHex(*server, prefix + hash, full);
        {
            storage_test::ScopedArg version("-rpcserialversion", "1");
            ExpectBinAndHex(*server, prefix + hash, plain);
        }
    }
    // The .bin bytes read back as the block, extension block included.
    CDataStream ss(std::vector<unsigned char>(full.begin(), full.end()), SER_NETWORK, PROTOCOL_VERSION);
    CBlock read;
    ss >> read;
    EXPECT_FALSE(read.zode_block.IsNull());
    EXPECT_EQ(read.GetHash(), block.GetHash());

    // The details prefix is matched first: transactions as ids there, as
    // objects under "/rest/block/".
    const UniValue ids = GetJson(*server, "/rest/block/notxdetails/" + hash + ".json");
    const UniValue objects = GetJson(*server, "/rest/block/" + hash + ".json");
    // The objects are those of the blockchain commands.
    EXPECT_EQ(ids.write(), blockToJSON(block, chain.Tip(), entry, /*txDetails=*/false).write());
    EXPECT_EQ(objects.write(), blockToJSON(block, chain.Tip(), entry, /*txDetails=*/true).write());
    EXPECT_EQ(ids["hash"].get_str(), hash);
    EXPECT_EQ(objects["hash"].get_str(), hash);
    ASSERT_EQ(ids["tx"].size(), block.vtx.size());
    ASSERT_EQ(objects["tx"].size(), block.vtx.size());
    for (size_t i = 0; i < block.vtx.size(); ++i) {
        EXPECT_EQ(ids["tx"][i].get_str(), block.vtx[i]->GetHash().GetHex());
        EXPECT_EQ(objects["tx"][i]["txid"].get_str(), block.vtx[i]->GetHash().GetHex());
    }
}

// Transactions, headers, block hashes, chain and pool information in every
// form each offers.
TEST_F(RestTest, OtherEndpointsInEveryForm)
{
    const std::vector<test::SpendableOutput> coins = chain.SpendableOutputs();
    ASSERT_FALSE(coins.empty());
    const CTransactionRef tx = AddToPool(coins.front(), chain.Script());
    const std::string txid = tx->GetHash().GetHex();

    ExpectBinAndHex(*server, "/rest/tx/" + txid, Bytes(consensus_test::Ser(*tx)));
    const UniValue tx_json = GetJson(*server, "/rest/tx/" + txid + ".json");
    EXPECT_EQ(tx_json["txid"].get_str(), txid);
    EXPECT_EQ(tx_json["hex"].get_str(), HexStr(consensus_test::Ser(*tx)));
    UniValue pool_tx(UniValue::VOBJ);
    TxToUniv(*tx, /*hashBlock=*/uint256(), pool_tx, /*include_hex=*/true);
    EXPECT_EQ(tx_json.write(), pool_tx.write());

    // Three headers from two below the tip, as 80-byte headers in a row.
    const int tip_height = chain.Height();
    std::string headers;
    for (int h = tip_height - 2; h <= tip_height; ++h) headers += Bytes(consensus_test::Ser(Entry(h)->GetBlockHeader()));
    ASSERT_EQ(headers.size(), 3u * 80);
    const std::string from = Entry(tip_height - 2)->GetBlockHash().GetHex();
    ExpectBinAndHex(*server, "/rest/headers/3/" + from, headers);
    const UniValue headers_json = GetJson(*server, "/rest/headers/3/" + from + ".json");
    ASSERT_EQ(headers_json.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(headers_json[i].write(), blockheaderToJSON(chain.Tip(), Entry(tip_height - 2 + i)).write());
    }

    // The block hash: stored byte order in .bin, display order elsewhere.
    const uint256 hash = Entry(5)->GetBlockHash();
    ExpectOk(server->Get("/rest/blockhashbyheight/5.bin"), "application/octet-stream",
             std::string(hash.begin(), hash.end()), "blockhashbyheight .bin");
    ExpectOk(server->Get("/rest/blockhashbyheight/5.hex"), "text/plain", hash.GetHex() + "\n", "blockhashbyheight .hex");
    EXPECT_EQ(GetJson(*server, "/rest/blockhashbyheight/5.json").write(), "{\"blockhash\":\"" + hash.GetHex() + "\"}");

    // Chain information is that of "getblockchaininfo"; the text between
    // prefix and extension is ignored.
    for (const std::string& path : std::vector<std::string>{"/rest/chaininfo.json", "/rest/chaininfoXYZ.json"}) {
        const UniValue info = GetJson(*server, path);
        EXPECT_EQ(info["blocks"].get_int(), tip_height) << path;
        EXPECT_EQ(info["bestblockhash"].get_str(), chain.Tip()->GetBlockHash().GetHex()) << path;
    }
    const UniValue pool_info = GetJson(*server, "/rest/mempool/info.json");
    EXPECT_EQ(pool_info["size"].get_int(), 1);
    EXPECT_EQ(pool_info.write(), MempoolInfoToJSON(chain.Mempool()).write());
    const UniValue contents = GetJson(*server, "/rest/mempool/contents.json");
    EXPECT_EQ(contents.getKeys(), std::vector<std::string>{txid});
    EXPECT_EQ(contents.write(), MempoolToJSON(chain.Mempool(), /*verbose=*/true).write());

    // The method is not looked at.
    EXPECT_EQ(server->Get("/rest/blockhashbyheight/5.hex", "", "POST").body, hash.GetHex() + "\n");
}

// Every refusal, as status and text; error bodies are plain text ending in
// a carriage return and a line feed.
TEST_F(RestTest, ErrorReplies)
{
    const std::vector<test::SpendableOutput> coins = chain.SpendableOutputs();
    const CTransactionRef tx = AddToPool(coins.front(), chain.Script());
    const std::string txid = tx->GetHash().GetHex();
    const std::string known = Entry(10)->GetBlockHash().GetHex();
    const std::string unknown = uint256S("ab").GetHex();
    const std::string formats = "output format not found (available: .bin, .hex, .json)";
    const std::string json_only = "output format not found (available: json)";
    const std::string no_count = "No header count specified. Use /rest/headers/<count>/<hash>.<ext>.";
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "/" + txid + "-" + std::to_string(i);

    const std::vector<std::tuple<std::string, int, std::string>> cases{
        {"/rest/tx/abc.json", 400, "Invalid hash: abc"},
        {"/rest/tx/" + unknown + ".json", 404, unknown + " not found"},
        {"/rest/tx/" + txid, 404, formats},
        {"/rest/block/xyz.bin", 400, "Invalid hash: xyz"},
        {"/rest/block/" + unknown + ".bin", 404, unknown + " not found"},
        {"/rest/block/notxdetails/" + unknown + ".hex", 404, unknown + " not found"},
        {"/rest/block/" + known, 404, formats},
        {"/rest/block/" + known + ".xml", 400, "Invalid hash: " + known + ".xml"},
        {"/rest/chaininfo", 404, json_only},
        {"/rest/chaininfo.bin", 404, json_only},
        {"/rest/mempool/info.hex", 404, json_only},
        {"/rest/mempool/contents", 404, json_only},
        {"/rest/headers/" + known + ".bin", 400, no_count},
        {"/rest/headers/1/2/" + known + ".bin", 400, no_count},
        {"/rest/headers/0/" + known + ".bin", 400, "Header count out of range: 0"},
        {"/rest/headers/2001/" + known + ".bin", 400, "Header count out of range: 2001"},
        {"/rest/headers/abc/" + known + ".bin", 400, "Header count out of range: abc"},
        {"/rest/headers/5/zz.bin", 400, "Invalid hash: zz"},
        {"/rest/headers/5/" + known, 404, formats},
        {"/rest/blockhashbyheight/5.xml", 400, "Invalid height: 5.xml"},
        {"/rest/blockhashbyheight/-1.json", 400, "Invalid height: -1"},
        {"/rest/blockhashbyheight/%3Cx%3E.json", 400, "Invalid height: 3Cx3E"},
        {"/rest/blockhashbyheight/5.", 404, formats},
        {"/rest/blockhashbyheight/100000.json", 404, "Block height out of range"},
        {"/rest/getutxos.bin", 400, "Error: empty request"},
        {"/rest/getutxos/checkmempool.json", 400, "Error: empty request"},
        {"/rest/getutxos/" + txid + "-x.json", 400, "Parse error"},
        {"/rest/getutxos/" + txid + "-0", 404, formats},
        {"/rest/getutxos" + sixteen + ".json", 400, "Error: max outpoints exceeded (max: 15, tried: 16)"},
    };
    for (const auto& [path, status, text] : cases) {
        const HttpResponse r = server->Get(path);
        EXPECT_EQ(r.status, status) << path;
        EXPECT_EQ(r.Header("Content-Type"), "text/plain") << path;
        EXPECT_EQ(r.body, text + "\r\n") << path;
    }
}

// Header requests walk the active chain only: from a block off it or unknown
// they answer 200 with nothing; near the tip they stop at the tip.
TEST_F(RestTest, HeaderRanges)
{
    // A block beside the tip's parent (another time than the one there): less
    // work than the tip.
    ChainFixture::BlockContents contents;
    contents.time_offset = 61;
    const CBlock stale = chain.MakeBlock(contents, chain.Tip()->pprev->pprev);
    ASSERT_TRUE(chain.Submit(stale).IsValid());
    ASSERT_NE(chain.Tip()->GetBlockHash(), stale.GetHash());
    for (const std::string& hash : std::vector<std::string>{stale.GetHash().GetHex(), uint256S("ab").GetHex()}) {
        ExpectOk(server->Get("/rest/headers/5/" + hash + ".bin"), "application/octet-stream", "", hash);
        ExpectOk(server->Get("/rest/headers/5/" + hash + ".hex"), "text/plain", "\n", hash);
        ExpectOk(server->Get("/rest/headers/5/" + hash + ".json"), "application/json", "[]\n", hash);
    }
    const std::string ten_below = Entry(chain.Height() - 10)->GetBlockHash().GetHex();
    EXPECT_EQ(server->Get("/rest/headers/2000/" + ten_below + ".bin").body.size(), 11u * 80);
    // Read as strtol reads it.
    EXPECT_EQ(server->Get("/rest/headers/5abc/" + ten_below + ".bin").body.size(), 5u * 80);
}

// The UTXO query: the bitmap, the found outputs in every form, outpoints in
// the path or the body, and the pool taken into account only when asked.
TEST_F(RestTest, GetUtxos)
{
    const std::vector<test::SpendableOutput> coins = chain.FanOut(2, 1000 * COIN);
    ASSERT_EQ(coins.size(), 2u);
    const test::SpendableOutput& first = coins[0];
    const test::SpendableOutput& last = coins[1];

    // Nine outpoints, found at 0 and 8.
    std::vector<COutPoint> outpoints{first.outpoint};
    for (uint32_t n = 1; n < 8; ++n) outpoints.emplace_back(uint256S("ab"), n);
    outpoints.push_back(last.outpoint);
    std::string path = "/rest/getutxos";
    for (const COutPoint& o : outpoints) path += "/" + o.hash.GetHex() + "-" + std::to_string(o.n);

    int first_height = 0, last_height = 0;
    {
        LOCK(cs_main);
        Coin coin;
        ASSERT_TRUE(ChainstateActive().CoinsTip().GetCoin(first.outpoint, coin));
        first_height = coin.nHeight;
        ASSERT_TRUE(ChainstateActive().CoinsTip().GetCoin(last.outpoint, coin));
        last_height = coin.nHeight;
    }
    const int height = chain.Height();
    const uint256 tip = chain.Tip()->GetBlockHash();

    // Height, tip, the bitmap 01 01, two records.
    unsigned char le[4];
    WriteLE32(le, static_cast<uint32_t>(height));
    std::string expected(reinterpret_cast<char*>(le), 4);
    expected += std::string(tip.begin(), tip.end());
    expected += Bytes(ParseHex("020101")) + "\x02";
    for (const auto& [coin, coin_height] : {std::make_pair(first, first_height), std::make_pair(last, last_height)}) {
        WriteLE32(le, static_cast<uint32_t>(coin_height));
        expected += std::string(4, '\0') + std::string(reinterpret_cast<char*>(le), 4);
        expected += Bytes(consensus_test::Ser(coin.txout));
    }
    ExpectBinAndHex(*server, path, expected);

    const UniValue json = GetJson(*server, path + ".json");
    EXPECT_EQ(json.getKeys(), (std::vector<std::string>{"chainHeight", "chaintipHash", "bitmap", "utxos"}));
    EXPECT_EQ(json["chainHeight"].get_int(), height);
    EXPECT_EQ(json["chaintipHash"].get_str(), tip.GetHex());
    EXPECT_EQ(json["bitmap"].get_str(), "100000001");
    ASSERT_EQ(json["utxos"].size(), 2u);
    EXPECT_EQ(json["utxos"][0]["height"].get_int(), first_height);
    EXPECT_EQ(json["utxos"][1]["height"].get_int(), last_height);
    EXPECT_EQ(json["utxos"][0]["scriptPubKey"]["hex"].get_str(), HexStr(first.txout.scriptPubKey));
    EXPECT_EQ(json["utxos"][0]["value"].getValStr(), ValueFromAmount(first.txout.nValue).getValStr());

    // The same request as a body: no flag, the count, the outpoints; as
    // bytes or hexadecimal text.
    const std::string body = Bytes(consensus_test::Ser(std::make_pair(uint8_t{0}, outpoints)));
    ExpectOk(server->Get("/rest/getutxos.bin", body, "POST"), "application/octet-stream", expected, "body .bin");
    ExpectOk(server->Get("/rest/getutxos.hex", Hex(body), "POST"), "text/plain", Hex(expected) + "\n", "body .hex");
    const HttpResponse both = server->Get(path + ".bin", body, "POST");
    EXPECT_EQ(both.status, HTTP_BAD_REQUEST);
    EXPECT_EQ(both.body, "Combination of URI scheme inputs and raw post data is not allowed\r\n");

    // A body that names nothing, or that is no hexadecimal text: height,
    // tip, an empty bitmap and no records.
    const std::string nothing = expected.substr(0, 36) + std::string(2, '\0');
    ExpectOk(server->Get("/rest/getutxos.bin", Bytes(ParseHex("0000")), "POST"), "application/octet-stream", nothing,
             "count 0");
    ExpectOk(server->Get("/rest/getutxos.hex", "not hex", "POST"), "text/plain", Hex(nothing) + "\n", "not hex");

    // Sixteen outpoints in a body are refused like sixteen in the path.
    const std::vector<COutPoint> many(16, first.outpoint);
    const HttpResponse refused =
        server->Get("/rest/getutxos.bin", Bytes(consensus_test::Ser(std::make_pair(uint8_t{1}, many))), "POST");
    EXPECT_EQ(refused.status, HTTP_BAD_REQUEST);
    EXPECT_EQ(refused.body, "Error: max outpoints exceeded (max: 15, tried: 16)\r\n");
    const std::vector<COutPoint> fifteen(15, first.outpoint);
    EXPECT_EQ(server->Get("/rest/getutxos.bin", Bytes(consensus_test::Ser(std::make_pair(uint8_t{0}, fifteen))), "POST")
                  .status,
              HTTP_OK);
}

// An output spent by a pool transaction is missing only with
// "checkmempool"; an output a pool transaction creates is found only then.
TEST_F(RestTest, GetUtxosWithThePool)
{
    const std::vector<test::SpendableOutput> coins = chain.SpendableOutputs();
    ASSERT_FALSE(coins.empty());
    const CTransactionRef tx = AddToPool(coins.front(), chain.Script());
    const std::string spent = coins.front().outpoint.hash.GetHex() + "-" + std::to_string(coins.front().outpoint.n);
    const std::string created = tx->GetHash().GetHex() + "-0";

    const auto bitmap = [&](const std::string& path) { return GetJson(*server, path)["bitmap"].get_str(); };
    EXPECT_EQ(bitmap("/rest/getutxos/" + spent + "/" + created + ".json"), "10");
    EXPECT_EQ(bitmap("/rest/getutxos/checkmempool/" + spent + "/" + created + ".json"), "01");

    const UniValue found = GetJson(*server, "/rest/getutxos/checkmempool/" + created + ".json");
    ASSERT_EQ(found["utxos"].size(), 1u);
    EXPECT_EQ(found["utxos"][0]["height"].get_int(), static_cast<int>(MEMPOOL_HEIGHT));

    // The flag of a body asks the same.
    const std::vector<COutPoint> outpoints{coins.front().outpoint, COutPoint(tx->GetHash(), 0)};
    for (const uint8_t flag : {uint8_t{0}, uint8_t{1}, uint8_t{7}}) {
        const HttpResponse r =
            server->Get("/rest/getutxos.bin", Bytes(consensus_test::Ser(std::make_pair(flag, outpoints))), "POST");
        ASSERT_EQ(r.status, HTTP_OK);
        EXPECT_EQ(Hex(r.body.substr(36, 2)), flag ? "0102" : "0101") << int(flag);
    }
}

// Without a pool the pool endpoints and "checkmempool" answer 404; without a
// node context the transaction endpoint answers 500.
TEST_F(RestTest, MissingPoolOrContext)
{
    const std::string outpoint = chain.SpendableOutputs().front().outpoint.hash.GetHex() + "-0";
    server.reset();
    (void)node.mempool.release();
    {
        RestServer no_pool(context);
        ASSERT_TRUE(no_pool.started());
        for (const std::string& path : std::vector<std::string>{"/rest/mempool/info.json", "/rest/mempool/contents.json",
                                       "/rest/getutxos/checkmempool/" + outpoint + ".json"}) {
            const HttpResponse r = no_pool.Get(path);
            EXPECT_EQ(r.status, HTTP_NOT_FOUND) << path;
            EXPECT_EQ(r.body, "Mempool disabled or instance not found\r\n") << path;
        }
        EXPECT_EQ(no_pool.Get("/rest/getutxos/" + outpoint + ".json").status, HTTP_OK);
    }
    util::Ref empty;
    RestServer no_context(empty);
    ASSERT_TRUE(no_context.started());
    const HttpResponse r = no_context.Get("/rest/tx/" + uint256S("ab").GetHex() + ".json");
    EXPECT_EQ(r.status, HTTP_INTERNAL_SERVER_ERROR);
    EXPECT_NE(r.body.find("\nInternal bug detected: Node context not found!\nYou may report this issue here: "),
              std::string::npos)
        << r.body;
    EXPECT_EQ(no_context.Get("/rest/mempool/info.json").status, HTTP_NOT_FOUND);
}

// While the RPC server warms up every endpoint answers 503 with the warm-up
// text, malformed requests included. Warm-up ends once per process, so the
// test runs in a child process of its own.
TEST(RestWarmupTest, EveryEndpointAnswers503)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failures;
            SetRPCWarmupStatus("Verifying blocks...");
            util::Ref empty;
            {
                RestServer server(empty, /*finish_warmup=*/false);
                for (const std::string& path : std::vector<std::string>{"/rest/tx/x.json", "/rest/block/x.bin", "/rest/block/notxdetails/x", "/rest/chaininfo.json",
                      "/rest/mempool/info.json", "/rest/mempool/contents.json", "/rest/headers/0/x.hex",
                      "/rest/getutxos.bin", "/rest/blockhashbyheight/-5.json"}) {
                    const HttpResponse r = server.Get(path);
                    if (r.status != HTTP_SERVICE_UNAVAILABLE ||
                        r.body != "Service temporarily unavailable: Verifying blocks...\r\n") {
                        failures += path + ": " + std::to_string(r.status) + " " + r.body + "\n";
                    }
                }
            }
            std::cerr << failures;
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RestParseTest, DataFormat)
{
    const std::vector<std::tuple<std::string, std::string, RetFormat>> cases{
        {"abc.json", "abc", RetFormat::JSON},
        {"abc.bin", "abc", RetFormat::BINARY},
        {"abc.hex", "abc", RetFormat::HEX},
        {"a.b.json", "a.b", RetFormat::JSON},
        {".json", "", RetFormat::JSON},
        {"abc", "abc", RetFormat::UNDEF},
        {"abc.", "abc", RetFormat::UNDEF},   // an empty suffix
        {"5.xml", "5.xml", RetFormat::UNDEF}, // an unlisted suffix stays
        {"abc.JSON", "abc.JSON", RetFormat::UNDEF},
        {"", "", RetFormat::UNDEF},
    };
    for (const auto& [uri, param, format] : cases) {
        std::string got = "unchanged";
        EXPECT_EQ(ParseDataFormat(got, uri), format) << uri;
        EXPECT_EQ(got, param) << uri;
    }
    EXPECT_EQ(AvailableDataFormatsString(), ".bin, .hex, .json");
}

// The request parser's answers, refusals as the caller sees them.
TEST(RestParseTest, GetUtxosRequest)
{
    const std::string txid = uint256S("0123456789abcdef").GetHex();
    const COutPoint outpoint(uint256S("0123456789abcdef"), 3);
    const std::string body = Bytes(consensus_test::Ser(std::make_pair(uint8_t{2}, std::vector<COutPoint>{outpoint})));
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "/" + txid + "-" + std::to_string(i);
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "/" + txid + "-" + std::to_string(i);
    const std::string formats = "output format not found (available: .bin, .hex, .json)";
    const std::string combined = "Combination of URI scheme inputs and raw post data is not allowed";

    struct Case {
        std::string param;
        RetFormat format;
        std::string body;
        int status; // 0: accepted
        std::string text_or_outpoints; // refusal text, or "<mempool flag>:<count>:<last outpoint>"
    };
    const std::vector<Case> cases{
        {"", RetFormat::BINARY, "", 400, "Error: empty request"},
        {"/", RetFormat::JSON, "", 400, "Error: empty request"},
        {"", RetFormat::UNDEF, "", 400, "Error: empty request"},
        {"/checkmempool", RetFormat::JSON, "", 400, "Error: empty request"},
        {"/checkmempool", RetFormat::JSON, body, 400, "Error: empty request"},
        {"", RetFormat::JSON, body, 400, "Error: empty request"},
        {"/" + txid + "-x", RetFormat::JSON, "", 400, "Parse error"},
        {"/zz-0", RetFormat::JSON, "", 400, "Parse error"},
        {"/12g4", RetFormat::JSON, "", 400, "Parse error"},
        {"/" + txid + "-0", RetFormat::UNDEF, "", 404, formats},
        {"", RetFormat::UNDEF, body, 404, formats},
        {"/" + txid + "-0", RetFormat::BINARY, body, 400, combined},
        {"/" + txid + "-0", RetFormat::HEX, Hex(body), 400, combined},
        {"", RetFormat::BINARY, "\x01", 400, "Parse error"},
        {"", RetFormat::BINARY, body.substr(0, body.size() - 1), 400, "Parse error"},
        {"", RetFormat::BINARY, Bytes(ParseHex("00fd0100")), 400, "Parse error"}, // not canonical
        {"", RetFormat::BINARY, Bytes(ParseHex("00ff0000000001000000")), 400, "Parse error"}, // too large
        {sixteen, RetFormat::JSON, "", 400, "Error: max outpoints exceeded (max: 15, tried: 16)"},
        {"/checkmempool" + sixteen, RetFormat::BINARY, "", 400, "Error: max outpoints exceeded (max: 15, tried: 16)"},
        // A body is refused by its count, before one outpoint is read: the
        // outpoints it announces need not even be there.
        {"", RetFormat::BINARY, Bytes(ParseHex("0010")) + body.substr(2), 400,
         "Error: max outpoints exceeded (max: 15, tried: 16)"},
        {"", RetFormat::HEX, "01fe40420f00", 400, "Error: max outpoints exceeded (max: 15, tried: 1000000)"},
        // Accepted.
        {fifteen, RetFormat::JSON, "", 0, "0:15:" + txid + "-14"},
        {"/checkmempool/" + txid + "-3", RetFormat::JSON, "ignored", 0, "1:1:" + txid + "-3"},
        {"", RetFormat::BINARY, body, 0, "1:1:" + txid + "-3"},
        {"", RetFormat::BINARY, body + "trailing", 0, "1:1:" + txid + "-3"},
        {"", RetFormat::HEX, Hex(body), 0, "1:1:" + txid + "-3"},
        {"", RetFormat::HEX, "not hex", 0, "0:0:"},
        {"", RetFormat::BINARY, Bytes(ParseHex("0000")), 0, "0:0:"},
        // A part without "-" is both id and index text.
        {"/1234", RetFormat::JSON, "", 0, "0:1:" + uint256S("1234").GetHex() + "-1234"},
        // A negative index is output 4294967295.
        {"/" + txid + "--1", RetFormat::HEX, "", 0, "0:1:" + txid + "-4294967295"},
    };
    for (const Case& c : cases) {
        const std::string what = c.param + " [" + Hex(c.body) + "]";
        GetUtxosRequest request;
        const std::optional<RESTError> error = ParseGetUtxosRequest(c.param, c.format, c.body, request);
        if (c.status != 0) {
            ASSERT_TRUE(error) << what;
            EXPECT_EQ(error->status, c.status) << what;
            EXPECT_EQ(error->message, c.text_or_outpoints) << what;
            continue;
        }
        ASSERT_FALSE(error) << what << ": " << error->message;
        std::string got = std::to_string(request.check_mempool) + ":" + std::to_string(request.outpoints.size()) + ":";
        if (!request.outpoints.empty()) {
            got += request.outpoints.back().hash.GetHex() + "-" + std::to_string(request.outpoints.back().n);
        }
        EXPECT_EQ(got, c.text_or_outpoints) << what;
    }
}

} // namespace
