// JSON-RPC messages: request parsing and its errors, reply texts, the
// client's reordering of batch replies, the request copy with another
// context, and what reaches the log of a request.
#include <rpc/request.h>

#include <logging.h>
#include <rpc/protocol.h>
#include <test/log_capture.h>
#include <test/rpc/rpc_test_util.h>
#include <util/ref.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rpc_test::Json;

// Each case gets a fresh request, so no field survives from the case before. Whether parse()
// returns or throws a UniValue error object, the method and id checks after the try block still
// run, which pins down what had been stored by the time of the error.
TEST(RpcRequestTest, Parse)
{
    const struct {
        std::string request;
        // A failing case's params stay "" because they are compared only when parse() returns. The
        // method still counts: a request refused for its params keeps "x".
        std::string method, params, id; // the parsed fields, or...
        std::string error;              // ...the error object
    } cases[] = {
        {R"({"method": "getblockcount"})", "getblockcount", "[]", "null", ""},
        {R"({"method": "uptime", "params": null, "id": 7})", "uptime", "[]", "7", ""},
        {R"({"method": "m", "params": {"a": 1}, "id": "x", "jsonrpc": "2.0"})", "m", R"({"a":1})", R"("x")", ""},
        {R"({"method": "m", "params": [1, [2]], "id": [3]})", "m", "[1,[2]]", "[3]", ""},
        {R"({"method": "x", "params": 5})", "x", "", "null", "Params must be an array or object"},
        {R"({"method": "x", "params": "a", "id": 3})", "x", "", "3", "Params must be an array or object"},
        {R"({"method": 5})", "", "", "null", "Method must be a string"},
        {R"({"method": null, "id": 7})", "", "", "7", "Missing method"},
        // The id is read first, so the error reply carries it.
        {R"({"id": 7})", "", "", "7", "Missing method"},
        {R"([{"method": "x"}])", "", "", "null", "Invalid Request object"},
        {R"("method")", "", "", "null", "Invalid Request object"},
    };
    for (const auto& c : cases) {
        JSONRPCRequest request(rpc_test::EmptyContext());
        try {
            request.parse(Json(c.request));
            // Fails a case that expected an error when parse() returned normally. The reverse slip
            // is caught below, where a thrown message is compared with an empty expected one.
            EXPECT_EQ(c.error, "") << c.request;
            EXPECT_EQ(request.params.write(), c.params) << c.request;
        } catch (const UniValue& e) {
            EXPECT_EQ(e["code"].get_int(), RPC_INVALID_REQUEST) << c.request;
            EXPECT_EQ(e["message"].get_str(), c.error) << c.request;
        }
        EXPECT_EQ(request.strMethod, c.method) << c.request;
        EXPECT_EQ(request.id.write(), c.id) << c.request;
    }
}

// Well-formed UTF-8 and its near misses. The expected values are python3's
// strict decoder's verdicts (bytes.decode("utf-8") succeeds or raises).
TEST(RpcRequestTest, IsValidUTF8)
{
    // The cases sit on the edges of the allowed ranges: ed 9f bf is U+D7FF, the last before the
    // surrogates, and ee 80 80 is U+E000, the first after them. The NUL case passes its length,
    // since a plain literal would end at the zero byte and repeat the empty case. Literals are
    // split before "e" and "A" because a hex escape would swallow those letters as further digits.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {std::string("\x00", 1), true},
        {"\x7f", true},
        {"\xc2\x80", true},
        {"\xdf\xbf", true},
        {"\xe0\xa0\x80", true},
        {"\xed\x9f\xbf", true},
        {"\xee\x80\x80", true},
        {"\xef\xbf\xbf", true},
        {"\xf0\x90\x80\x80", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},
        {"\xe2\x82\xac", true},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x83 \xf0\x9f\x98\x80", true},
        // Overlong forms (all of "/" in the first, third and fifth).
        {"\xc0\xaf", false},
        {"\xc1\xbf", false},
        {"\xe0\x80\xaf", false},
        {"\xe0\x9f\xbf", false},
        {"\xf0\x80\x80\xaf", false},
        {"\xf0\x8f\xbf\xbf", false},
        // Surrogate halves, alone and as a pair.
        {"\xed\xa0\x80", false},
        {"\xed\xbf\xbf", false},
        {"\xed\xa0\xbd\xed\xb8\x80", false},
        // Above U+10FFFF, and bytes that never lead.
        {"\xf4\x90\x80\x80", false},
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"\x80", false},
        // Cut short, or a continuation missing.
        {"\xe2\x82", false},
        {"a\xe2\x82", false},
        {"\xf0\x9f\x98", false},
        {"\xc2" "A", false},
        {"\xe2(\xa1", false},
    };
    for (const auto& c : cases) {
        // The text is printed as hex because many cases are not printable or not valid UTF-8.
        EXPECT_EQ(IsValidUTF8(c.text), c.valid) << HexStr(MakeUCharSpan(c.text));
    }
}

// A body that is not valid UTF-8 is a parse error, as one that is not JSON
// is, even where the JSON reader alone would take it; valid text comes back
// byte for byte.
TEST(RpcRequestTest, ParseBodyRefusesInvalidUTF8)
{
    // Mixes two-, three- and four-byte sequences with ASCII.
    const std::string valid = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x83 \xf0\x9f\x98\x80";
    EXPECT_EQ(JSONRPCParseBody(R"({"method": ")" + valid + R"("})")["method"].get_str(), valid);
    const std::string refused[] = {
        R"({"method": "a)" "\xc0\xaf" R"("})",
        R"({"method": "a)" "\xe0\x80\xaf" R"("})",
        R"({"method": "a)" "\xf0\x80\x80\xaf" R"("})",
        R"({"method": "a)" "\xf4\x90\x80\x80" R"("})",
        R"({"method": "a)" "\xed\xa0\xbd\xed\xb8\x80" R"("})",
        R"({"method": "a)" "\xe2\x82" R"("})",
        R"({"method": "a\ud800"})",
        R"({not json)",
    };
    for (const std::string& body : refused) {
        try {
            JSONRPCParseBody(body);
            ADD_FAILURE() << "taken: " << HexStr(MakeUCharSpan(body));
        } catch (const UniValue& e) {
            // Comparing the whole object shows that bad bytes and bad JSON give the same reply,
            // with no detail about which it was.
            EXPECT_EQ(e.write(), R"({"code":-32700,"message":"Parse error"})") << HexStr(MakeUCharSpan(body));
        }
    }
}

TEST(RpcRequestTest, ReplyTexts)
{
    // The newline that ends the reply stands in a separate literal, since a raw one would keep the
    // backslash and the n.
    EXPECT_EQ(JSONRPCReply(NullUniValue, JSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found"), 1),
              R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":1})"
              "\n");
    EXPECT_EQ(JSONRPCReply(Json(R"({"a":[1]})"), NullUniValue, "x"), R"({"result":{"a":[1]},"error":null,"id":"x"})"
                                                                      "\n");
    // An error replaces whatever result was given.
    EXPECT_EQ(JSONRPCReplyObj(5, JSONRPCError(-1, "e"), NullUniValue).write(),
              R"({"result":null,"error":{"code":-1,"message":"e"},"id":null})");
    // An id of 0 must stay a number and not turn into null.
    EXPECT_EQ(JSONRPCRequestObj("getblock", Json(R"(["h", 2])"), 0).write(),
              R"({"method":"getblock","params":["h",2],"id":0})");
}

TEST(RpcRequestTest, ProcessBatchReply)
{
    // A member's id is its index in the result: id 0 arrives second but lands in slot 0.
    const std::vector<UniValue> swapped = JSONRPCProcessBatchReply(Json(R"([{"id": 1, "r": "b"}, {"id": 0, "r": "a"}])"));
    ASSERT_EQ(swapped.size(), 2u);
    EXPECT_EQ(swapped[0]["r"].get_str(), "a");
    EXPECT_EQ(swapped[1]["r"].get_str(), "b");

    // A duplicated id replaces the earlier member and leaves a hole.
    const std::vector<UniValue> duplicated = JSONRPCProcessBatchReply(Json(R"([{"id": 1, "r": 1}, {"id": 1, "r": 2}])"));
    // Two members make two slots. Both carry id 1, so slot 0 is never filled and stays null; a
    // caller has to expect that.
    EXPECT_TRUE(duplicated[0].isNull());
    EXPECT_EQ(duplicated[1]["r"].get_int(), 2);

    // With two members the valid ids are 0 and 1, so 2 is already out of range, and -1 is refused
    // with the same message.
    const struct {
        std::string reply;
        std::string error;
    } failures[] = {
        {R"({"id": 0})", "Batch must be an array"},
        {R"([{"id": 0}, 1])", "Batch member must be an object"},
        {R"([{"id": 0}, {"id": 2}])", "Batch member id is larger than batch size"},
        {R"([{"id": 0}, {"id": -1}])", "Batch member id is larger than batch size"},
    };
    for (const auto& f : failures) {
        try {
            JSONRPCProcessBatchReply(Json(f.reply));
            ADD_FAILURE() << f.reply;
        } catch (const std::runtime_error& e) {
            // These failures are std::runtime_error, not the UniValue error objects that parse()
            // and JSONRPCParseBody() throw.
            EXPECT_EQ(std::string(e.what()), f.error) << f.reply;
        }
    }
    // A member without an integer id fails in the JSON library.
    EXPECT_THROW(JSONRPCProcessBatchReply(Json(R"([{"id": "0"}])")), std::runtime_error);
}

TEST(RpcRequestTest, CopyWithAnotherContext)
{
    // Both ints hold 0, so only their addresses can tell the two contexts apart. They are declared
    // before the refs and requests that point to them and so outlive them.
    int node = 0;
    int wallet = 0;
    const util::Ref node_context{node};
    const util::Ref wallet_context{wallet};

    JSONRPCRequest request(node_context);
    request.id = 3;
    request.strMethod = "getbalance";
    request.params = Json("[1]");
    request.fHelp = true;
    request.URI = "/wallet/w1";
    request.authUser = "user";
    request.peerAddr = "127.0.0.1:1234";

    // Takes every field set above from the request but its context from the second argument.
    const JSONRPCRequest copy(request, wallet_context);
    EXPECT_EQ(copy.id.write(), "3");
    EXPECT_EQ(copy.strMethod, "getbalance");
    EXPECT_EQ(copy.params.write(), "[1]");
    EXPECT_TRUE(copy.fHelp);
    EXPECT_EQ(copy.URI, "/wallet/w1");
    EXPECT_EQ(copy.authUser, "user");
    EXPECT_EQ(copy.peerAddr, "127.0.0.1:1234");
    EXPECT_EQ(&copy.context.Get<int>(), &wallet);
    // Making the copy must not redirect the original, which still refers to node.
    EXPECT_EQ(&request.context.Get<int>(), &node);

    // The ordinary copy constructor, by contrast, keeps the source's context.
    const JSONRPCRequest plain_copy(request);
    EXPECT_EQ(&plain_copy.context.Get<int>(), &node);
}

TEST(RpcRequestTest, LogLinesShowOnlySafeCharacters)
{
    LogCapture capture;
    // The logger and fLogIPs are shared by the whole process, so both are switched off again
    // before the checks; otherwise later tests would run with them on.
    LogInstance().EnableCategory(BCLog::RPC);

    JSONRPCRequest request(rpc_test::EmptyContext());
    // The newline and the quote must vanish from the log, leaving "userx".
    request.authUser = "us\ner\"x";
    request.peerAddr = "127.0.0.1:8";
    // In this raw literal the escapes reach the JSON reader, which turns them into a real newline,
    // quote, carriage return and NUL.
    request.parse(Json(R"({"method": "get\nblock\"count\r\u0000x"})"));
    // The request keeps the method unaltered; only the log text is filtered. The length 18 is
    // given because the name contains a NUL, where a plain literal would be cut.
    EXPECT_EQ(request.strMethod, std::string("get\nblock\"count\r\0x", 18));

    fLogIPs = true;
    // The same request is parsed again with its user and peer address still set, so fLogIPs alone
    // adds the address to the second line.
    request.parse(Json(R"({"method": "uptime"})"));
    fLogIPs = false;
    LogInstance().DisableCategory(BCLog::RPC);

    // The newline right after the user shows that no peer address was logged while fLogIPs was
    // off.
    EXPECT_TRUE(capture.Contains("ThreadRPCServer method=getblockcountx user=userx\n"));
    EXPECT_TRUE(capture.Contains("ThreadRPCServer method=uptime user=userx peeraddr=127.0.0.1:8\n"));
}

}  // namespace
