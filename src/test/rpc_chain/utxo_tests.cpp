// The UTXO-set statistics and hash of "gettxoutsetinfo", and the scan of
// "scantxoutset" with its progress, abort and argument errors.

#include <chain.h>
#include <coins.h>
#include <core_io.h>
#include <hash.h>
#include <key.h>
#include <key_io.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <serialize.h>
#include <test/rpc_chain/rpc_chain_test_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <txdb.h>
#include <util/strencodings.h>
#include <validation.h>
#include <version.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using rpc_chain_test::ErrorText;
using rpc_chain_test::RpcNode;
using test::ChainFixture;

// These tests compare what gettxoutsetinfo and scantxoutset answer with figures worked out here
// from the coin records themselves. The fixture mines a chain and splits coins into thousands of
// outputs. A helper then flushes the chainstate and copies every database record into a vector,
// from which the tests derive counts, sums, the set hash and the expected matches in cursor order.
// The interruption hook in the node's context is shared by both commands; tests replace it to end
// a walk or to issue calls in the middle of one.
struct DbCoin {
    COutPoint outpoint;
    Coin coin;
};

// The cursor reads the database and not the coins cache above it, so the flush has to come first
// or recent coins would be missing. The records come back in the database's key order, which the
// scan test relies on when it compares lists.
std::vector<DbCoin> DatabaseCoinRecords()
{
    ::ChainstateActive().ForceFlushStateToDisk();
    LOCK(cs_main);
    std::vector<DbCoin> coins;
    for (auto cursor = ::ChainstateActive().CoinsDB().Cursor(); cursor->Valid(); cursor->Next()) {
        DbCoin c;
        // A record that fails to decode marks the test as failed, but the loop goes on and still
        // stores the entry.
        EXPECT_TRUE(cursor->GetKey(c.outpoint) && cursor->GetValue(c.coin));
        coins.push_back(std::move(c));
    }
    return coins;
}

// The set hash as its definition states it, over the coins grouped by
// transaction in ascending output order.
uint256 SetHash(const uint256& best_block, const std::vector<DbCoin>& coins)
{
    // Both maps are ordered, so the result does not depend on the order of the vector. The inner
    // map sorts outputs by number, not by their encoded form.
    std::map<uint256, std::map<uint32_t, const Coin*>> by_tx;
    // The map keeps pointers into the caller's vector, which must stay unchanged until the hash is
    // done.
    for (const DbCoin& c : coins) by_tx[c.outpoint.hash][c.outpoint.n] = &c.coin;
    CHashWriter ss(SER_GETHASH, PROTOCOL_VERSION);
    ss << best_block;
    // The database orders ids by their stored bytes, as the map does.
    for (const auto& [txid, outputs] : by_tx) {
        // A group exists only because an output was put into it, so begin() is valid here.
        const Coin& first = *outputs.begin()->second;
        // The whole sum is the condition of the conditional operator, so the value written is 1 or
        // 0 and not the height: height 5 without the coinbase flag gives 10 != 0 and writes 1.
        // Only height 0 without the flag writes 0.
        ss << txid << VARINT(first.nHeight * 2 + first.fCoinBase != 0 ? 1u : 0u);
        for (const auto& [n, coin] : outputs) {
            // Writing the index plus one keeps 0 free as the end mark of a transaction. Outputs 0
            // and 2 are written as 1 and 3, followed by the closing 0. The amount is a signed
            // type, hence the explicit mode; it must not be negative.
            ss << VARINT(n + 1) << coin->out.scriptPubKey << VARINT_MODE(coin->out.nValue, VarIntMode::NONNEGATIVE_SIGNED);
        }
        ss << VARINT(0u);
    }
    return ss.GetHash();
}

// Each test builds a chain of its own, so coins or hooks that one test plants do not reach the
// next.
class UtxoSet : public ::testing::Test
{
protected:
    UtxoSet() : m_node(m_fixture)
    {
        m_fixture.MineBlocks(101);
        // More coins than one abort interval of the scan (8192).
        m_fixture.FanOut(9000, COIN);
    }

    std::string Wpkh() const { return "wpkh(" + HexStr(m_fixture.Key().GetPubKey()) + ")"; }

    // The node is built from the fixture, so the fixture must be declared first: members are
    // constructed in this order and destroyed in reverse.
    ChainFixture m_fixture;
    RpcNode m_node;
};

TEST_F(UtxoSet, StatisticsAndHash)
{
    // Taken before the call, with no block mined in between, so both sides describe the same tip.
    const std::vector<DbCoin> coins = DatabaseCoinRecords();
    std::set<uint256> txids;
    CAmount total = 0;
    int64_t bogo = 0;
    for (const DbCoin& c : coins) {
        txids.insert(c.outpoint.hash);
        total += c.coin.out.nValue;
        // The expected size counts 50 for each coin plus its script length; a 22-byte witness key
        // hash script, for example, adds 72.
        bogo += 50 + c.coin.out.scriptPubKey.size();
    }

    const UniValue info = m_node.Call("gettxoutsetinfo");
    // Comparing the key list as a vector fixes the order of the fields as well as their names.
    EXPECT_EQ(info.getKeys(), (std::vector<std::string>{"height", "bestblock", "transactions", "txouts", "bogosize",
                                                        "hash_serialized_2", "disk_size", "total_amount"}));
    EXPECT_EQ(info["height"].get_int(), m_fixture.Height());
    EXPECT_EQ(info["bestblock"].get_str(), m_fixture.Tip()->GetBlockHash().GetHex());
    EXPECT_EQ(info["txouts"].get_int64(), static_cast<int64_t>(coins.size()));
    EXPECT_EQ(info["transactions"].get_int64(), static_cast<int64_t>(txids.size()));
    EXPECT_EQ(info["bogosize"].get_int64(), bogo);
    // Amounts are compared as decimal text, so no rounding through a double can hide a difference
    // of one unit.
    EXPECT_EQ(info["total_amount"].getValStr(), ValueFromAmount(total).getValStr());
    EXPECT_EQ(info["hash_serialized_2"].get_str(), SetHash(m_fixture.Tip()->GetBlockHash(), coins).GetHex());

    UniValue none = m_node.Call("gettxoutsetinfo", "[\"none\"]");
    EXPECT_FALSE(none.exists("hash_serialized_2"));
    for (const std::string& key : none.getKeys()) {
        if (key == "disk_size") continue;  // an estimate of the database
        EXPECT_EQ(none[key].write(), info[key].write()) << key;
    }
    EXPECT_EQ(ErrorText(m_node.Error("gettxoutsetinfo", "[\"NONE\"]")), "-8: NONE is not a valid hash_type");
    EXPECT_EQ(ErrorText(m_node.Error("gettxoutsetinfo", "[1]")), "-1: JSON value is not a string as expected");

    // The walk ends when the server stops.
    m_node.Context().rpc_interruption_point = [] { throw JSONRPCError(RPC_CLIENT_NOT_CONNECTED, "Shutting down"); };
    // The hook's exception reaches the caller with its own code, -9. This stays the last step,
    // because the hook remains set and would end later walks too.
    EXPECT_EQ(ErrorText(m_node.Error("gettxoutsetinfo")), "-9: Shutting down");
}

TEST_F(UtxoSet, TotalAmountIsExactBeyondSixtyFourBits)
{
    // This is the base for the sum below. With MAX_MONEY at 75000000001 coins, 75000000000 + 3 *
    // 75000000001 - 0.00000001 gives 300000000002.99999999.
    EXPECT_EQ(m_node.Call("gettxoutsetinfo", "[\"none\"]")["total_amount"].getValStr(), "75000000000.00000000");

    // Beside the chain's coins (the whole supply), two outputs of the
    // largest amount and one a mottlin short, written straight into the
    // database: the total, 300000000002.99999999 coins (python3), lies
    // beyond 2^64 mottlins.
    {
        // The lock is confined to this block and released before the command runs.
        LOCK(cs_main);
        ::ChainstateActive().ForceFlushStateToDisk();
        CCoinsMap map;
        const CAmount values[] = {MAX_MONEY, MAX_MONEY, MAX_MONEY - 1};
        for (uint32_t n = 0; n < 3; ++n) {
            CCoinsCacheEntry entry(Coin(CTxOut(values[n], CScript() << OP_TRUE), 1, false));
            // BatchWrite stores only entries flagged as dirty; without the flag the three coins
            // would be passed over and the total would stay as it was.
            entry.flags = CCoinsCacheEntry::DIRTY;
            map.emplace(COutPoint(uint256(0x77), n), std::move(entry));
        }
        // Passing the current tip's hash keeps the database's best block in step with the chain,
        // although no block created these coins.
        ASSERT_TRUE(::ChainstateActive().CoinsDB().BatchWrite(map, m_fixture.Tip()->GetBlockHash(), nullptr));
    }
    EXPECT_EQ(m_node.Call("gettxoutsetinfo", "[\"none\"]")["total_amount"].getValStr(), "300000000002.99999999");
}

TEST_F(UtxoSet, ScanFindsTheCoinsOfADescriptor)
{
    // With no scan running, status answers null and abort answers false; neither is an error.
    EXPECT_TRUE(m_node.Call("scantxoutset", "[\"status\"]").isNull());
    EXPECT_FALSE(m_node.Call("scantxoutset", "[\"abort\"]").get_bool());

    const std::vector<DbCoin> coins = DatabaseCoinRecords();
    std::vector<std::string> expected;
    CAmount total = 0;
    for (const DbCoin& c : coins) {
        if (c.coin.out.scriptPubKey != m_fixture.Script()) continue;
        expected.push_back(strprintf("%s:%d", c.outpoint.hash.GetHex(), c.outpoint.n));
        total += c.coin.out.nValue;
    }
    // Guards against a comparison of two short or empty lists, and shows that the matches
    // outnumber one interval of 8192 coins.
    ASSERT_GT(expected.size(), 9000U);

    // Two objects yield the same script: one target, with the descriptor
    // inferred through the first.
    const std::string address = EncodeDestination(WitnessV0KeyHash(m_fixture.Key().GetPubKey()));
    // The first scan object is a plain string and the second an object with a desc field, so both
    // accepted forms are covered. The expected list holds each coin once, so a coin reported for
    // both objects would fail the comparison.
    const UniValue result = m_node.Call("scantxoutset", "[\"start\", [\"" + Wpkh() + "\", {\"desc\": \"addr(" + address + ")\"}]]");
    EXPECT_EQ(result.getKeys(),
              (std::vector<std::string>{"success", "txouts", "height", "bestblock", "unspents", "total_amount"}));
    EXPECT_TRUE(result["success"].get_bool());
    EXPECT_EQ(result["txouts"].get_int64(), static_cast<int64_t>(coins.size()));
    EXPECT_EQ(result["height"].get_int(), m_fixture.Height());
    EXPECT_EQ(result["bestblock"].get_str(), m_fixture.Tip()->GetBlockHash().GetHex());
    EXPECT_EQ(result["total_amount"].getValStr(), ValueFromAmount(total).getValStr());
    std::vector<std::string> found;
    for (const UniValue& u : result["unspents"].getValues()) {
        found.push_back(strprintf("%s:%d", u["txid"].get_str(), u["vout"].get_int()));
        EXPECT_EQ(u["scriptPubKey"].get_str(), HexStr(m_fixture.Script()));
        EXPECT_EQ(u["desc"].get_str(), result["unspents"][0]["desc"].get_str());
    }
    // In the order of the ids' stored bytes, then of the output index.
    EXPECT_EQ(found, expected);
    const UniValue& first = result["unspents"][0];
    // Inferred with what the first object's descriptor knows of the key.
    const std::string key_hex = HexStr(m_fixture.Key().GetPubKey());
    // The two checks leave room for key origin data between the opening and the key. The "#" after
    // the bracket begins the descriptor's checksum. An answer in the addr() form would fail both.
    EXPECT_EQ(first["desc"].get_str().rfind("wpkh(", 0), 0U) << first["desc"].get_str();
    EXPECT_NE(first["desc"].get_str().find(key_hex + ")#"), std::string::npos) << first["desc"].get_str();
    EXPECT_EQ(first.getKeys(), (std::vector<std::string>{"txid", "vout", "scriptPubKey", "desc", "amount", "height"}));

    // A stealth address is a target that no coin matches.
    zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x42));
    const std::string stealth = EncodeDestination(CTxDestination(keys.GetAddress(3)));
    const UniValue none = m_node.Call("scantxoutset", "[\"start\", [\"addr(" + stealth + ")\"]]");
    // Finding nothing still counts as a completed scan, with an empty list and a zero total
    // written to eight decimals.
    EXPECT_TRUE(none["success"].get_bool());
    EXPECT_TRUE(none["unspents"].empty());
    EXPECT_EQ(none["total_amount"].getValStr(), "0.00000000");
}

TEST_F(UtxoSet, ScanStatusAndAbortFromAnotherCall)
{
    UniValue status;
    UniValue abort;
    UniValue second_start;
    int calls = 0;
    // The scan calls the interruption point every 8192 coins; there, other
    // calls see it running.
    m_node.Context().rpc_interruption_point = [&] {
        // Only the first visit makes the nested calls, so their answers are not overwritten, while
        // the counter keeps counting. The second start is tried before the abort, while the scan
        // is still meant to go on.
        if (++calls > 1) return;
        status = m_node.Call("scantxoutset", "[\"status\"]");
        second_start = m_node.Error("scantxoutset", "[\"start\", []]");
        abort = m_node.Call("scantxoutset", "[\"abort\"]");
    };
    const UniValue aborted = m_node.Call("scantxoutset", "[\"start\", [\"" + Wpkh() + "\"]]");
    EXPECT_EQ(calls, 1);
    // If the hook had not run, status would still be null, and this stops the test before its
    // fields are read.
    ASSERT_TRUE(status.isObject());
    EXPECT_GE(status["progress"].get_int(), 0);
    EXPECT_LE(status["progress"].get_int(), 100);
    EXPECT_EQ(ErrorText(second_start), "-8: Scan already in progress, use action \"abort\" or \"status\"");
    EXPECT_TRUE(abort.get_bool());
    EXPECT_FALSE(aborted["success"].get_bool());
    // The abort takes effect at the very interval where it was requested, so the count stops at
    // 8192 although the set holds more than 9000 coins. Matches found up to then are still
    // returned.
    EXPECT_EQ(aborted["txouts"].get_int(), 8192);
    EXPECT_FALSE(aborted["unspents"].empty());

    // The slot is free again and the abort is forgotten.
    m_node.Context().rpc_interruption_point = [] {};
    EXPECT_TRUE(m_node.Call("scantxoutset", "[\"status\"]").isNull());
    // A leftover abort request would make this scan report success as false.
    EXPECT_TRUE(m_node.Call("scantxoutset", "[\"start\", [\"" + Wpkh() + "\"]]")["success"].get_bool());
}

TEST_F(UtxoSet, ScanArgumentErrors)
{
    CExtKey master;
    // The temporary vector lives until the end of this statement, long enough for SetSeed to read
    // its 32 bytes.
    master.SetSeed(std::vector<unsigned char>(32, 0x07).data(), 32);
    // The path below the extended public key has no hardened step, so scripts can be derived
    // without the private key. The trailing "*" is what makes the range matter.
    const std::string ranged = "wpkh(" + EncodeExtPubKey(master.Neuter()) + "/0/*)";
    // The range is pasted in as raw JSON, so a case can pass a number, an array or even a quoted
    // string.
    const auto with_range = [&](const std::string& range) {
        return "[\"start\", [{\"desc\": \"" + ranged + "\", \"range\": " + range + "}]]";
    };
    // Each error is the code and message joined as ErrorText gives them. The value 2147483648 is
    // 2^31, one above the largest index. A lone -1 is taken as an end and is reported as too high,
    // whereas -1 as the beginning of a pair has its own message.
    const struct {
        std::string params;
        std::string error;
    } cases[] = {
        {"[\"bogus\"]", "-8: Invalid command"},
        {"[\"START\", []]", "-8: Invalid command"},
        {"[\"start\"]", "-1: scanobjects argument is required for the start action"},
        {"[1]", "-3: Expected type string, got number"},
        {"[\"start\", {}]", "-3: Expected type array, got object"},
        {"[\"start\", null]", "-3: Expected type array, got null"},
        {"[\"start\", [1]]", "-8: Scan object needs to be either a string or an object"},
        {"[\"start\", [{\"range\": 1}]]", "-8: Descriptor needs to be provided in scan object"},
        {with_range("[2, 1]"), "-8: Range specified as [begin,end] must not have begin after end"},
        {with_range("[-1, 2]"), "-8: Range should be greater or equal than 0"},
        {with_range("[0, 1000000]"), "-8: Range is too large"},
        {with_range("2147483648"), "-8: End of range is too high"},
        {with_range("-1"), "-8: End of range is too high"},
        {with_range("\"5\""), "-8: Range must be specified as end or as [begin,end]"},
        {with_range("[1, 2, 3]"), "-8: Range must be specified as end or as [begin,end]"},
        // The descriptor parser's own message.
        {"[\"start\", [\"wpkh(" + std::string(66, 'z') + ")\"]]", "-5: key at position 0 is not valid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorText(m_node.Error("scantxoutset", c.params)), c.error) << c.params;
        // Every error frees the slot.
        EXPECT_TRUE(m_node.Call("scantxoutset", "[\"status\"]").isNull()) << c.params;
    }
    // The largest index, alone, is accepted.
    EXPECT_TRUE(m_node.Call("scantxoutset", with_range("[2147483647, 2147483647]"))["success"].get_bool());
}

}  // namespace
