// Client argument conversion: the conversion table, positional and named
// conversion, and the agreement of the table with the commands registered.
#include <rpc/client.h>

#include <rpc/server.h>
#include <test/rpc/rpc_test_util.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

TEST(RpcClientTest, ConversionTable)
{
    std::set<std::string> methods;
    std::set<std::tuple<std::string, int, std::string>> rows;
    std::set<std::pair<std::string, std::string>> names;
    for (const CRPCConvertParam& row : vRPCConvertParams) {
        methods.insert(row.methodName);
        EXPECT_TRUE(rows.emplace(row.methodName, row.paramIdx, row.paramName).second) << row.methodName;
        EXPECT_TRUE(names.emplace(row.methodName, row.paramName).second) << row.methodName << " " << row.paramName;
        EXPECT_GE(row.paramIdx, 0);
    }
    EXPECT_EQ(vRPCConvertParams.size(), 161u);
    EXPECT_EQ(methods.size(), 84u);
}

// Every registered command whose arguments the table converts knows each
// row's name, at the row's position.
TEST(RpcClientTest, TableAgreesWithRegisteredCommands)
{
    rpc_test::RegisterTestCommands();
    rpc_test::FinishWarmup();
    const JSONRPCRequest helpreq(rpc_test::EmptyContext());
    std::set<std::string> checked;
    for (const CRPCConvertParam& row : vRPCConvertParams) {
        const std::string help = tableRPC.help(row.methodName, helpreq);
        if (help.rfind("help: unknown command:", 0) == 0) continue; // not registered in this program
        checked.insert(row.methodName);

        // The name: the dispatcher places a known name and then complains
        // about the probe alone, without running the command; an unknown
        // name sorts before the probe and is named instead.
        UniValue params(UniValue::VOBJ);
        params.pushKV(row.paramName, 0);
        params.pushKV("~probe", 0);
        UniValue error;
        rpc_test::Execute(row.methodName, params.write(), &error);
        EXPECT_EQ(error["message"].get_str(), "Unknown named parameter ~probe") << row.methodName << " " << row.paramName;

        // The position, where the help lists the argument: its first name is
        // the row's name or that of another row at the same position.
        const std::string label = "\n" + std::to_string(row.paramIdx + 1) + ". ";
        const size_t at = help.find(label);
        if (at == std::string::npos) continue; // a hidden argument
        const size_t name_begin = at + label.size();
        const std::string listed = help.substr(name_begin, help.find_first_of(" \n", name_begin) - name_begin);
        bool listed_in_table = false;
        for (const CRPCConvertParam& other : vRPCConvertParams) {
            listed_in_table |= other.methodName == row.methodName && other.paramIdx == row.paramIdx &&
                               other.paramName == listed;
        }
        EXPECT_TRUE(listed_in_table) << row.methodName << " lists " << listed << " at " << row.paramIdx;
    }
    // "stop" and the test command "echojson" at least.
    EXPECT_TRUE(checked.count("stop"));
    EXPECT_TRUE(checked.count("echojson"));
}

TEST(RpcClientTest, ConvertValues)
{
    const struct {
        std::string method;
        std::vector<std::string> args;
        std::string json; // the result, or...
        std::string error; // ...the message thrown
    } cases[] = {
        // Only the positions in the table are parsed.
        {"sendtoaddress", {"addr", "0.1"}, R"(["addr",0.1])", ""},
        {"getblock", {"hash", "2"}, R"(["hash",2])", ""},
        {"getblock", {"hash", "true"}, R"(["hash",true])", ""},
        {"createrawtransaction", {"[1,2]", R"({"a":1})", "0", "false"}, R"([[1,2],{"a":1},0,false])", ""},
        {"getblock", {"hash", R"("word")"}, R"(["hash","word"])", ""},
        {"getblockhash", {"null"}, "[null]", ""},
        // A method without rows keeps every word a string.
        {"getbestblockhash", {"true", "1", "[1]"}, R"(["true","1","[1]"])", ""},
        {"nosuchmethod", {"{", "}"}, R"(["{","}"])", ""},
        {"getblockhash", {}, "[]", ""},
        // Not exactly one JSON value.
        {"getblockhash", {"abc"}, "", "Error parsing JSON: abc"},
        {"getblockhash", {"1,2"}, "", "Error parsing JSON: 1,2"},
        {"getblockhash", {""}, "", "Error parsing JSON: "},
        {"getblockhash", {"[1"}, "", "Error parsing JSON: [1"},
        {"getblock", {"hash", "2 3"}, "", "Error parsing JSON: 2 3"},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(RPCConvertValues(c.method, c.args).write(), c.json) << c.method;
            EXPECT_EQ(c.error, "") << c.method;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.method;
        }
    }
}

TEST(RpcClientTest, ConvertNamedValues)
{
    const struct {
        std::string method;
        std::vector<std::string> args;
        std::string json;
        std::string error;
    } cases[] = {
        // getblock's position 1 converts under both of its names.
        {"getblock", {"blockhash=h", "verbosity=2"}, R"({"blockhash":"h","verbosity":2})", ""},
        {"getblock", {"blockhash=h", "verbose=true"}, R"({"blockhash":"h","verbose":true})", ""},
        // The value is everything after the first "=", and may be empty.
        {"setlabel", {"label=", "address=a=b"}, R"({"label":"","address":"a=b"})", ""},
        {"estimatesmartfee", {"conf_target="}, "", "Error parsing JSON: "},
        {"estimatesmartfee", {"conf_target=abc"}, "", "Error parsing JSON: abc"},
        // A missing "=" fails before any later argument is read.
        {"estimatesmartfee", {"conf_target", "conf_target=abc"}, "",
         "No '=' in named argument 'conf_target', this needs to be present for every argument (even if it is empty)"},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(RPCConvertNamedValues(c.method, c.args).write(), c.json) << c.method;
            EXPECT_EQ(c.error, "") << c.method;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.method;
        }
    }
}

TEST(RpcClientTest, ParseNonRFCJSONValue)
{
    EXPECT_EQ(ParseNonRFCJSONValue("1").write(), "1");
    EXPECT_EQ(ParseNonRFCJSONValue(" \"a\" ").write(), R"("a")");
    EXPECT_EQ(ParseNonRFCJSONValue("null").write(), "null");
    EXPECT_EQ(ParseNonRFCJSONValue(R"({"x":[1]})").write(), R"({"x":[1]})");
    EXPECT_THROW(ParseNonRFCJSONValue("]["), std::runtime_error);
    EXPECT_THROW(ParseNonRFCJSONValue("1]"), std::runtime_error);
}

}  // namespace
