// Command descriptions: argument counts, construction checks, golden help
// texts; and the parameter helpers with the error texts clients see.
#include <rpc/util.h>

#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <rpc/server.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <test/rpc/rpc_test_util.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rpc_test::Json;
using Type = RPCArg::Type;
using Optional = RPCArg::Optional;
using RType = RPCResult::Type;

// The body returns "ran", which lets a test tell an executed command from a thrown help text. With
// the defaults the help has neither a result nor an example section.
RPCHelpMan Describe(std::vector<RPCArg> args, RPCResults results = RPCResults(std::initializer_list<RPCResult>{}),
                    std::string examples = "")
{
    return RPCHelpMan{"cmd", "Does things.\n", std::move(args), std::move(results), RPCExamples{std::move(examples)},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue { return "ran"; }};
}

// The message of the NonFatalCheckError that `f` throws, or "" when none.
std::string CheckFailure(const std::function<void()>& f)
{
    // Other exception types pass through and fail the test, so a std::out_of_range, for instance,
    // cannot be taken for an internal check.
    try {
        f();
    } catch (const NonFatalCheckError& e) {
        return e.what();
    }
    return "";
}

// The condition is the source text of the checked expression, so rewording such a check in the RPC
// code, even by its spacing, changes what these tests must look for.
std::string Failed(const std::string& condition)
{
    return "Internal bug detected: '" + condition + "'";
}

TEST(RpcHelpManTest, ArgumentCounts)
{
    const RPCArg req{"r", Type::STR, Optional::NO, ""};
    const RPCArg opt{"o", Type::NUM, Optional::OMITTED, ""};
    const RPCArg named{"n", Type::NUM, Optional::OMITTED_NAMED_ARG, ""};
    // A string in place of an Optional is the default value, and having one makes the argument
    // optional.
    const RPCArg dflt{"d", Type::BOOL, "false", ""};
    const RPCArg hidden{"h", Type::NUM, Optional::OMITTED_NAMED_ARG, "", "", {}, true};
    // Traced for {req, opt, named}: one required argument in first place gives a minimum of 1 and
    // three arguments give a maximum of 3, so 0 and 4 are refused. For {opt, req} the required one
    // stands second, so only 2 will do.
    const struct {
        std::vector<RPCArg> args;
        std::vector<bool> valid; // for 0, 1, 2, 3 and 4 parameters
    } cases[] = {
        {{}, {true, false, false, false, false}},
        {{req, opt, named}, {false, true, true, true, false}},
        {{req, dflt}, {false, true, true, false, false}},
        // The last required argument sets the minimum.
        {{opt, req}, {false, false, true, false, false}},
        // A hidden argument still counts.
        {{req, hidden}, {false, true, true, false, false}},
    };
    for (const auto& c : cases) {
        const RPCHelpMan help = Describe(c.args);
        // Runs past the longest list, so the upper bound is tested for each case as well as the
        // lower.
        for (size_t n = 0; n < c.valid.size(); ++n) {
            EXPECT_EQ(help.IsValidNumArgs(n), c.valid[n]) << c.args.size() << " args, " << n << " params";
        }
    }
}

TEST(RpcHelpManTest, HandleRequest)
{
    // One required argument makes 1 the sole valid count, so "[]" and the pair below fall on
    // either side of it.
    const RPCHelpMan help = Describe({{"r", Type::STR, Optional::NO, ""}});
    JSONRPCRequest request(rpc_test::EmptyContext());
    request.params = Json(R"(["x"])");
    EXPECT_EQ(help.HandleRequest(request).get_str(), "ran");

    // A wrong count or a help request throws the help text; the body does
    // not run.
    for (const std::string params : {"[]", R"(["x", "y"])"}) {
        request.params = Json(params);
        try {
            help.HandleRequest(request);
            ADD_FAILURE() << params;
        } catch (const std::runtime_error& e) {
            // Comparing the whole text shows that the exception carries the full help and not a
            // short message about the count.
            EXPECT_EQ(std::string(e.what()), help.ToString());
        }
    }
    // Back to a valid count, so that the throw below can come only from fHelp. The flag stays set
    // on the request, which is why this case is last.
    request.params = Json(R"(["x"])");
    request.fHelp = true;
    EXPECT_THROW(help.HandleRequest(request), std::runtime_error);
}

TEST(RpcHelpManTest, Names)
{
    // The bar separates names for the same argument. GetFirstName cuts at the bar, while GetName
    // demands a single name and treats an alias as an internal fault.
    const RPCArg alias{"verbosity|verbose", Type::NUM, "1", ""};
    EXPECT_EQ(alias.GetFirstName(), "verbosity");
    EXPECT_EQ(RPCArg("plain", Type::NUM, "1", "").GetFirstName(), "plain");
    EXPECT_NE(CheckFailure([&] { alias.GetName(); }).find(Failed("std::string::npos == m_names.find(\"|\")")),
              std::string::npos);

    const RPCHelpMan help = Describe({{"a", Type::STR, Optional::NO, ""}, alias, {"h", Type::NUM, "0", "", "", {}, true}});
    // Names come back unsplit and include the hidden argument, unlike the synopsis, which drops
    // it. Command entries are compared with this list, so they must spell aliases with the bar
    // too.
    EXPECT_EQ(help.GetArgNames(), (std::vector<std::string>{"a", "verbosity|verbose", "h"}));
}

TEST(RpcHelpManTest, MalformedDescriptionsAreInternalFaults)
{
    // A plain member to put inside other descriptions; being valid itself, it cannot cause the
    // fault that a case looks for.
    const RPCArg flag{"flag", Type::BOOL, Optional::NO, ""};
    // Each description is built inside a function, so that it throws under CheckFailure and not
    // while the table is set up. For inner_needed != inner.empty(), a string with a member gives
    // false != false and an object without members gives true != true; both fail. The name "a||b"
    // holds an empty alias between its bars, which collides with the argument named "".
    const struct {
        std::function<void()> build;
        std::string condition;
    } cases[] = {
        {[] { RPCArg("x", Type::OBJ, Optional::NO, ""); }, "type != Type::ARR && type != Type::OBJ"},
        {[] { RPCArg("x", Type::ARR, Optional::NO, ""); }, "type != Type::ARR && type != Type::OBJ"},
        {[&] { RPCArg("x", Type::OBJ_USER_KEYS, Optional::NO, "", {flag}); }, "type == Type::ARR || type == Type::OBJ"},
        {[&] { RPCArg("x", Type::STR, Optional::NO, "", {flag}); }, "type == Type::ARR || type == Type::OBJ"},
        {[] { RPCResult("", RType::STR, "", ""); }, "!m_cond.empty()"},
        {[] { RPCResult("", RType::OBJ, "", ""); }, "!m_cond.empty()"},
        {[] { RPCResult(RType::STR, "", "", {{RType::NUM, "", ""}}); }, "inner_needed != inner.empty()"},
        {[] { RPCResult(RType::OBJ, "", ""); }, "inner_needed != inner.empty()"},
        {[] { RPCResult("cond", RType::ARR_FIXED, "", ""); }, "inner_needed != inner.empty()"},
        // An alias may not repeat another argument's name.
        {[] { Describe({{"a", Type::STR, Optional::NO, ""}, {"b|a", Type::STR, Optional::NO, ""}}); },
         "named_args.insert(name).second"},
        {[] { Describe({{"a||b", Type::STR, Optional::NO, ""}, {"", Type::STR, Optional::NO, ""}}); },
         "named_args.insert(name).second"},
        // An object as a member of an object has no compact form.
        {[&] {
             // Construction accepts this nesting; the fault appears when the text is made, so the
             // case has to call ToString.
             Describe({{"o", Type::OBJ, Optional::NO, "", {{"inner", Type::OBJ, Optional::NO, "", {flag}}}}}).ToString();
         },
         "false"},
        // A line feed in a left column would break the layout.
        {[] {
             // The key goes into the left column, whose length sets the alignment. This too is
             // checked when the text is made and not at construction.
             Describe({}, RPCResult{RType::OBJ, "", "", {{RType::NUM, "a\nb", ""}}}).ToString();
         },
         "s.m_left.find('\\n') == std::string::npos"},
    };
    for (const auto& c : cases) {
        // The condition is searched for inside the message, which may hold more than that text.
        EXPECT_NE(CheckFailure(c.build).find(Failed(c.condition)), std::string::npos) << c.condition;
    }
    // An inner argument may share a top-level name.
    EXPECT_EQ(CheckFailure([&] {
                  // Names need to be distinct among the arguments of one level, so "flag" inside
                  // "flag" builds without a fault.
                  Describe({{"flag", Type::OBJ, Optional::NO, "", {flag}}});
              }),
              "");
    // A type override of one entry instead of two.
    EXPECT_THROW(RPCArg("x", Type::STR, Optional::NO, "", "", {"only"}).ToDescriptionString(), std::out_of_range);
}

TEST(RpcHelpManTest, CommandEntryChecksItsDescription)
{
    // The built-in "uptime" has no arguments; "help" has one.
    EXPECT_NE(CheckFailure([] {
                  // The plus turns the lambda into a plain function pointer, the form in which an
                  // entry takes a described command. The entry calls it and compares names:
                  // "uptime2" against "uptime" fails.
                  CRPCCommand("control", "uptime", +[]() {
                      return RPCHelpMan{"uptime2", "", {}, RPCResults(std::initializer_list<RPCResult>{}), RPCExamples{""}};
                  }, {});
              }).find(Failed("fn().m_name == name_in")),
              std::string::npos);
    // The names agree here, so the check reached is the one on arguments: {"a"} from the
    // description against {"b"} from the entry.
    EXPECT_NE(CheckFailure([] {
                  CRPCCommand("control", "c", +[]() {
                      return RPCHelpMan{"c", "", {{"a", Type::STR, Optional::NO, ""}},
                                        RPCResults(std::initializer_list<RPCResult>{}), RPCExamples{""}};
                  }, {"b"});
              }).find(Failed("fn().GetArgNames() == args_in")),
              std::string::npos);
}

// --- Golden help texts --------------------------------------------------------------

TEST(RpcHelpTextTest, NoArgumentsNoExamples)
{
    // Sections without content vanish together with their headings, leaving the name and the
    // description.
    EXPECT_EQ(Describe({}).ToString(), "cmd\nDoes things.\n");
    EXPECT_EQ(Describe({}, RPCResult{RType::NUM, "", "A number"}).ToString(),
              "cmd\nDoes things.\n\nResult:\nn    (numeric) A number\n");
    // The example line puts a blank between method and arguments even when there are none, hence
    // the blank before its line feed.
    EXPECT_EQ(Describe({}, RPCResult{RType::NONE, "", ""}, HelpExampleCli("cmd", "")).ToString(),
              "cmd\nDoes things.\n\nResult:\nnull    (json null)\n\nExamples:\n> quorvalenton-cli cmd \n");
}

TEST(RpcHelpTextTest, SynopsisBracketsOptionalRuns)
{
    // A parenthesis opens at the first optional argument of a run and closes before the next
    // required one: required a, optional b, required c give "a" ( b ) c. String and hex arguments
    // are quoted, numbers and amounts are not. Arrays end in "..." to show that elements repeat.
    const struct {
        std::vector<RPCArg> args;
        std::string first_line;
    } cases[] = {
        {{{"a", Type::STR, Optional::NO, ""}, {"b", Type::NUM, Optional::OMITTED, ""}, {"c", Type::BOOL, Optional::NO, ""}},
         "cmd \"a\" ( b ) c"},
        {{{"a", Type::STR_HEX, "\"\"", ""}, {"b", Type::AMOUNT, Optional::OMITTED_NAMED_ARG, ""}},
         "cmd ( \"a\" b )"},
        {{{"list", Type::ARR, Optional::NO, "", {{"s", Type::STR, Optional::OMITTED, ""}}}}, "cmd [\"s\",...]"},
        {{{"list", Type::ARR, Optional::NO, "", std::vector<RPCArg>{}}}, "cmd [...]"},
        {{{"o", Type::OBJ, Optional::NO, "",
           {{"n", Type::NUM, Optional::NO, ""}, {"r", Type::RANGE, Optional::NO, ""},
            {"l", Type::ARR, Optional::NO, "", {{"h", Type::STR_HEX, Optional::NO, ""}}}}}},
         "cmd {\"n\":n,\"r\":n or [n,n],\"l\":[\"h\",...]}"},
        {{{"keys", Type::OBJ_USER_KEYS, Optional::NO, ""}}, "cmd {,...}"},
        {{{"x", Type::STR, Optional::NO, "", "\"shown instead\""}}, "cmd \"shown instead\""},
        // Hidden arguments and everything after them are left out.
        {{{"a", Type::NUM, Optional::NO, ""}, {"h", Type::NUM, "0", "", "", {}, true}, {"z", Type::NUM, "0", ""}},
         "cmd a"},
    };
    for (const auto& c : cases) {
        // The synopsis is the first line, so cutting at the first line feed keeps the cases free
        // of the rest of the help.
        const std::string text = Describe(c.args).ToString();
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
    }
}

// In the first text the longest left column is the one of "flag": 7 blanks, 7 characters of quoted
// name and colon, a blank and "bool," make 20, so descriptions start at column 24. In the last it
// is the one of "txid" with 9 + 7 + 1 + 6 = 23, so they start at 27. The width is shared by all
// arguments of a command, so a longer inner name moves the outer lines too.
TEST(RpcHelpTextTest, ArgumentList)
{
    // The columns: the longest left column plus four blanks.
    EXPECT_EQ(Describe({{"first", Type::STR, Optional::NO, "The first"},
                        {"opts", Type::OBJ, Optional::OMITTED_NAMED_ARG, "Options",
                         {{"flag", Type::BOOL, "false", "A flag"}}}})
                  .ToString(),
              "cmd \"first\" ( {\"flag\":bool} )\n"
              "Does things.\n"
              "\n"
              "Arguments:\n"
              "1. first                (string, required) The first\n"
              "2. opts                 (json object, optional) Options\n"
              "     {\n"
              "       \"flag\": bool,    (boolean, optional, default=false) A flag\n"
              "     }\n");

    // Two left columns of 12 characters: right columns at 16.
    EXPECT_EQ(Describe({{"abcdefghi", Type::NUM, Optional::OMITTED, ""}, {"jklmnopqr", Type::AMOUNT, "0.1", "Fee"}})
                  .ToString(),
              "cmd ( abcdefghi jklmnopqr )\n"
              "Does things.\n"
              "\n"
              "Arguments:\n"
              "1. abcdefghi    (numeric)\n"
              "2. jklmnopqr    (numeric or string, optional, default=0.1) Fee\n");

    // Arrays unfold with their elements, objects with user keys end in "...",
    // overridden types show their own words.
    EXPECT_EQ(Describe({{"list", Type::ARR, Optional::NO, "Items",
                         {{"item", Type::OBJ, Optional::OMITTED, "",
                           {{"txid", Type::STR_HEX, Optional::NO, "The id"},
                            {"n", Type::RANGE, "10", "", "", {"n|[a,b]", "range"}}}},
                          {"tag", Type::STR, Optional::OMITTED, "A tag"}}},
                        {"map", Type::OBJ_USER_KEYS, Optional::OMITTED_NAMED_ARG, "Amounts by address"}})
                  .ToString(),
              "cmd [{\"txid\":\"hex\",\"n\":n or [n,n]},\"tag\",...] ( {,...} )\n"
              "Does things.\n"
              "\n"
              "Arguments:\n"
              "1. list                    (json array, required) Items\n"
              "     [\n"
              "       {                   (json object)\n"
              "         \"txid\": \"hex\",    (string, required) The id\n"
              "         \"n\": n|[a,b],     (range, optional, default=10)\n"
              "       },\n"
              "       \"tag\",              (string) A tag\n"
              "       ...\n"
              "     ]\n"
              "2. map                     (json object, optional) Amounts by address\n"
              "     {\n"
              "       ...\n"
              "     }\n");
}

// The left column "1. a" has 4 characters, so the right one starts at 8, and the pad of a
// continuation line is 8 blanks.
TEST(RpcHelpTextTest, RightColumnLines)
{
    // Continuation lines start under the first, without their own leading
    // blanks; a trailing line feed leaves a line of pad blanks; an empty line
    // is copied as it is.
    EXPECT_EQ(Describe({{"a", Type::STR, Optional::NO, "one\n  two\nthree\n"}}).ToString(),
              "cmd \"a\"\nDoes things.\n\nArguments:\n"
              "1. a    (string, required) one\n"
              "        two\n"
              "        three\n"
              "        \n");
    EXPECT_EQ(Describe({{"a", Type::STR, Optional::NO, "one\n\nthree"}}).ToString(),
              "cmd \"a\"\nDoes things.\n\nArguments:\n"
              "1. a    (string, required) one\n"
              "        \nthree\n");
}

TEST(RpcHelpTextTest, Results)
{
    // Traced for the first case: the member line with its separator has 2 + 3 + 3 + 2 = 10
    // characters, plus four makes 14, where "(json object)" starts. The comma is then dropped,
    // which leaves five blanks after "n" and not four. Where "..." follows the members, the comma
    // stays.
    const struct {
        RPCResult result;
        std::string text;
    } cases[] = {
        // The pad counts the separator that is removed from the last member
        // after its line was pushed.
        {RPCResult{RType::OBJ, "", "", {{RType::NUM, "k", "a number"}}},
         "{             (json object)\n"
         "  \"k\" : n     (numeric) a number\n"
         "}\n"},
        {RPCResult{RType::ARR, "", "", {{RType::OBJ, "", "", {{RType::NUM, "k", ""}}}}},
         "[               (json array)\n"
         "  {             (json object)\n"
         "    \"k\" : n     (numeric)\n"
         "  },\n"
         "  ...\n"
         "]\n"},
        {RPCResult{RType::ARR, "", "", {{RType::STR, "", ""}}},
         "[           (json array)\n"
         "  \"str\",    (string)\n"
         "  ...\n"
         "]\n"},
        {RPCResult{RType::ARR_FIXED, "", "", {{RType::STR, "", ""}, {RType::BOOL, "", true, "maybe"}}},
         "[                (json array)\n"
         "  \"str\",         (string)\n"
         "  true|false     (boolean, optional) maybe\n"
         "]\n"},
        {RPCResult{RType::OBJ_DYN, "", "", {{RType::STR_AMOUNT, "k", ""}}},
         "{             (json object)\n"
         "  \"k\" : n,    (numeric)\n"
         "  ...\n"
         "}\n"},
        {RPCResult{RType::OBJ_DYN, "", "", {{RType::STR_AMOUNT, "k", ""}, {RType::ELISION, "", "more of the same"}}},
         "{             (json object)\n"
         "  \"k\" : n,    (numeric)\n"
         "  ...         more of the same\n"
         "}\n"},
        {RPCResult{RType::OBJ,
                   "",
                   "Info",
                   {{RType::STR_HEX, "hex", "Bytes"},
                    {RType::NUM_TIME, "time", UNIX_EPOCH_TIME},
                    {RType::NONE, "", ""},
                    {RType::ELISION, "", ""}}},
         "{                   (json object) Info\n"
         "  \"hex\" : \"hex\",    (string) Bytes\n"
         "  \"time\" : xxx,     (numeric) UNIX epoch time\n"
         "  null,             (json null)\n"
         "  ...\n"
         "}\n"},
    };
    // These results carry no condition, so their heading is the plain "Result:" and the table
    // holds just the text below it.
    for (const auto& c : cases) {
        EXPECT_EQ(Describe({}, c.result).ToString(), "cmd\nDoes things.\n\nResult:\n" + c.text);
    }

    // Each form has its own heading and its own alignment.
    EXPECT_EQ(Describe({}, RPCResults{RPCResult{"if verbose is true", RType::OBJ, "", "", {{RType::NUM, "long_key", ""}}},
                                      RPCResult{"otherwise", RType::STR, "", "The id"}})
                  .ToString(),
              "cmd\nDoes things.\n"
              "\nResult (if verbose is true):\n"
              "{                    (json object)\n"
              "  \"long_key\" : n     (numeric)\n"
              "}\n"
              "\nResult (otherwise):\n"
              "\"str\"    (string) The id\n");
}

TEST(RpcHelpTextTest, ExampleLines)
{
    // Here the arguments are words of a shell line, separated by blanks. HelpExampleRpc takes the
    // inside of a JSON array instead, with commas, and adds the brackets itself.
    EXPECT_EQ(HelpExampleCli("getblock", "\"hash\" 2"), "> quorvalenton-cli getblock \"hash\" 2\n");
    EXPECT_EQ(HelpExampleCli("uptime", ""), "> quorvalenton-cli uptime \n");
    EXPECT_EQ(HelpExampleRpc("uptime", ""),
              "> curl --user myusername --data-binary '{\"jsonrpc\": \"1.0\", \"id\": \"curltest\", \"method\": "
              "\"uptime\", \"params\": []}' -H 'content-type: text/plain;' http://127.0.0.1:8332/\n");
    // The text around method and parameters was compared in full just above, so a fragment is
    // enough.
    EXPECT_NE(HelpExampleRpc("getblock", "\"hash\", 2").find("\"method\": \"getblock\", \"params\": [\"hash\", 2]}'"),
              std::string::npos);
}

TEST(RpcHelpTextTest, ExampleAddressesAreMainNetworkP2WPKH)
{
    for (const std::string& address : EXAMPLE_ADDRESS) {
        // A bech32 address of a 20-byte program: 3 characters of prefix, the separator, 1 for the
        // version, 32 for the hash and 6 of checksum make 43.
        EXPECT_EQ(address.size(), 43u);
        // rfind with position 0 looks at the beginning only. The "q" after the separator is bech32
        // for witness version 0.
        EXPECT_EQ(address.rfind("qrv1q", 0), 0u);
        // Decoding uses the chain selected in the test environment; under other parameters the
        // prefix would not match.
        const CTxDestination dest = DecodeDestination(address);
        EXPECT_TRUE(boost::get<WitnessV0KeyHash>(&dest) != nullptr) << address;
    }
    EXPECT_NE(EXAMPLE_ADDRESS[0], EXAMPLE_ADDRESS[1]);
}

// --- Parameter helpers ------------------------------------------------------------------

// The error object `f` throws, as text; "" when it throws none.
std::string RpcFailure(const std::function<void()>& f)
{
    // RPC errors are thrown as UniValue objects. A std::runtime_error passes through here, so
    // tests that expect one use EXPECT_THROW.
    try {
        f();
    } catch (const UniValue& e) {
        return e.write();
    }
    return "";
}

std::string Error(int code, const std::string& message)
{
    // Written the same way as the caught object, so one string comparison covers both the code and
    // the message.
    return JSONRPCError(code, message).write();
}

TEST(RpcParamTest, TypeChecks)
{
    EXPECT_EQ(RpcFailure([] { RPCTypeCheckArgument(Json("1"), UniValue::VSTR); }),
              Error(RPC_TYPE_ERROR, "Expected type string, got number"));
    // A default UniValueType accepts whatever type the value has.
    EXPECT_EQ(RpcFailure([] { RPCTypeCheckArgument(Json("1"), UniValueType()); }), "");
    // Two values against three types: the check stops at the end of the parameters, so a missing
    // trailing one is no type error.
    EXPECT_EQ(RpcFailure([] { RPCTypeCheck(Json(R"(["a", 1])"), {UniValue::VSTR, UniValue::VNUM, UniValue::VBOOL}); }),
              "");
    EXPECT_EQ(RpcFailure([] { RPCTypeCheck(Json(R"(["a", null])"), {UniValue::VSTR, UniValue::VNUM}); }),
              Error(RPC_TYPE_ERROR, "Expected type number, got null"));
    // The last argument lets null stand for a type. Without it, as in the case above, null is a
    // type of its own and fails.
    EXPECT_EQ(RpcFailure([] { RPCTypeCheck(Json(R"(["a", null])"), {UniValue::VSTR, UniValue::VNUM}, true); }), "");

    // "c" is there for the strict case at the end; the calls without the strict flag do not object
    // to it.
    const UniValue o = Json(R"({"a": 1, "b": "x", "c": null})");
    EXPECT_EQ(RpcFailure([&] { RPCTypeCheckObj(o, {{"a", UniValue::VNUM}, {"b", UniValue::VSTR}}); }), "");
    EXPECT_EQ(RpcFailure([&] { RPCTypeCheckObj(o, {{"a", UniValue::VNUM}, {"z", UniValue::VNUM}}); }),
              Error(RPC_TYPE_ERROR, "Missing z"));
    // Allowing null also allows absence, so the same missing "z" that failed above passes.
    EXPECT_EQ(RpcFailure([&] { RPCTypeCheckObj(o, {{"z", UniValue::VNUM}}, true); }), "");
    EXPECT_EQ(RpcFailure([&] { RPCTypeCheckObj(o, {{"b", UniValue::VNUM}}); }),
              Error(RPC_TYPE_ERROR, "Expected type number for b, got string"));
    // The first flag allows null, the second is strict. "a" and "b" both pass, so the error is due
    // to the unlisted key alone, though its value is null.
    EXPECT_EQ(RpcFailure([&] { RPCTypeCheckObj(o, {{"a", UniValue::VNUM}, {"b", UniValueType()}}, true, true); }),
              Error(RPC_TYPE_ERROR, "Unexpected key c"));
}

TEST(RpcParamTest, AmountFromValue)
{
    // One coin is 100000000 units, so eight decimals are the finest step: "1e-8" is 1 unit, while
    // "0.123456789" would need a tenth of a unit and is refused. A ninth decimal of zero, as in
    // "0.123456780", loses nothing and is accepted. Rows with an error leave the amount at 0.
    const struct {
        std::string json;
        CAmount amount;
        std::string error;
    } cases[] = {
        {"0", 0, ""},
        {"1", 100000000, ""},
        {"0.00000001", 1, ""},
        {R"("0.12345678")", 12345678, ""},
        {"0.123456780", 12345678, ""},
        {"1e-8", 1, ""},
        {"9999999999.99999999", 999999999999999999, ""},
        // Up to MAX_MONEY, 19 digits of mottlins, in every way of writing it.
        {"75000000001", 7500000000100000000, ""},
        {R"("75000000001.00000000")", 7500000000100000000, ""},
        {"7.5000000001e10", 7500000000100000000, ""},
        {"75000000000.99999999", 7500000000099999999, ""},
        {"0.0000000000e30", 0, ""},
        {"750000000010000000000e-10", 7500000000100000000, ""},
        {"75000000001.00000001", 0, "Amount out of range"},
        {"1e11", 0, "Amount out of range"},
        {"18446744073709551616", 0, "Amount out of range"},
        {"1e99999999999999999999", 0, "Amount out of range"},
        {"1e-99999999999999999999", 0, "Invalid amount"},
        {"0.123456789", 0, "Invalid amount"},
        {R"("01")", 0, "Invalid amount"},
        {R"("1.")", 0, "Invalid amount"},
        {R"(".5")", 0, "Invalid amount"},
        {R"("1e")", 0, "Invalid amount"},
        {R"("+1")", 0, "Invalid amount"},
        {R"("1 ")", 0, "Invalid amount"},
        {R"("")", 0, "Invalid amount"},
        {"-0.00000001", 0, "Amount out of range"},
        {"true", 0, "Amount is not a number or string"},
        {"null", 0, "Amount is not a number or string"},
    };
    for (const auto& c : cases) {
        // UniValue keeps a number as the text it was written in, so trailing zeros and exponents
        // reach the parser unchanged.
        const UniValue value = Json("[" + c.json + "]")[0];
        try {
            EXPECT_EQ(AmountFromValue(value), c.amount) << c.json;
            // Catches a value that was accepted although its row expects an error. The amount
            // alone would not show it: 18446744073709551616 is 2^64, which wraps to 0 in 64 bits,
            // just what the row holds.
            EXPECT_EQ(c.error, "") << c.json;
        } catch (const UniValue& e) {
            // Failures share one code, RPC_TYPE_ERROR, also for a well-formed number that is out
            // of range.
            EXPECT_EQ(e.write(), Error(RPC_TYPE_ERROR, c.error)) << c.json;
        }
    }
}

TEST(RpcParamTest, HashesAndHex)
{
    const std::string hash = "00000000000000000000000000000000000000000000000000000000000000ab";
    EXPECT_EQ(ParseHashV(hash, "blockhash").GetHex(), hash);
    // The object form finds the value under the key and uses that key as the name in its messages.
    EXPECT_EQ(ParseHashO(Json(R"({"txid": ")" + hash + "\"}"), "txid").GetHex(), hash);
    // Dropping one digit leaves 63, and the message reports the length although the digits that
    // remain are valid hex.
    EXPECT_EQ(RpcFailure([&] { ParseHashV(hash.substr(1), "blockhash"); }),
              Error(RPC_INVALID_PARAMETER, "blockhash must be of length 64 (not 63, for '" + hash.substr(1) + "')"));
    // Keeps the length at 64, so that the check on the digits is the one that fails.
    const std::string not_hex = "g" + hash.substr(1);
    EXPECT_EQ(RpcFailure([&] { ParseHashV(not_hex, "txid"); }),
              Error(RPC_INVALID_PARAMETER, "txid must be hexadecimal string (not '" + not_hex + "')"));
    // A number has no string to read, which throws a std::runtime_error and not an RPC error
    // object, so RpcFailure would not catch it.
    EXPECT_THROW(ParseHashV(UniValue(5), "txid"), std::runtime_error);

    EXPECT_EQ(ParseHexV("00ff", "data"), (std::vector<unsigned char>{0x00, 0xff}));
    // Upper case digits are accepted as well.
    EXPECT_EQ(ParseHexO(Json(R"({"data": "AB"})"), "data"), (std::vector<unsigned char>{0xab}));
    // In order: not a string, empty, an odd number of digits, and no hex digits. Empty input is
    // refused here and does not give an empty vector.
    for (const UniValue& bad : {UniValue(5), UniValue(""), UniValue("abc"), UniValue("zz")}) {
        // For a value that is not a string the message shows empty quotes, not the number.
        const std::string text = bad.isStr() ? bad.get_str() : "";
        EXPECT_EQ(RpcFailure([&] { ParseHexV(bad, "data"); }),
                  Error(RPC_INVALID_PARAMETER, "data must be hexadecimal string (not '" + text + "')"));
    }
}

TEST(RpcParamTest, ConfirmTargetAndRanges)
{
    EXPECT_EQ(ParseConfirmTarget(1, 1008), 1u);
    EXPECT_EQ(ParseConfirmTarget(1008, 1008), 1008u);
    // The neighbours of both inclusive bounds, 0 and 1009, and a negative value, which must not
    // turn into a large unsigned one.
    for (int target : {0, -1, 1009}) {
        EXPECT_EQ(RpcFailure([&] { ParseConfirmTarget(target, 1008); }),
                  Error(RPC_INVALID_PARAMETER, "Invalid conf_target, must be between 1 and 1008"));
    }

    // A single number is the end of a range from 0, so "5" gives {0, 5}. A range may hold 1000000
    // positions: [0, 999999] just fits and [0, 1000000] is one over. The width counts, not the
    // height: 2147483647 alone spans 2^31 positions and fails, while [2147000000, 2147483647]
    // spans 483648 and passes.
    const struct {
        std::string json;
        std::pair<int64_t, int64_t> range;
        std::string error;
    } cases[] = {
        {"5", {0, 5}, ""},
        {"[3, 7]", {3, 7}, ""},
        {"[0, 999999]", {0, 999999}, ""},
        {"2147483647", {0, 0}, "Range is too large"},
        {"[2147000000, 2147483647]", {2147000000, 2147483647}, ""},
        {"-1", {}, "End of range is too high"},
        {"[0, 2147483648]", {}, "End of range is too high"},
        {"[3, 2]", {}, "Range specified as [begin,end] must not have begin after end"},
        {"[-1, 2]", {}, "Range should be greater or equal than 0"},
        {"[0, 1000000]", {}, "Range is too large"},
        {"[1, 2, 3]", {}, "Range must be specified as end or as [begin,end]"},
        {R"("5")", {}, "Range must be specified as end or as [begin,end]"},
        {R"([1, "2"])", {}, "Range must be specified as end or as [begin,end]"},
    };
    for (const auto& c : cases) {
        const UniValue value = Json("[" + c.json + "]")[0];
        try {
            // In rows with an error the call throws before the comparison, so the range given
            // there is not looked at.
            EXPECT_EQ(ParseDescriptorRange(value), c.range) << c.json;
            EXPECT_EQ(c.error, "") << c.json;
        } catch (const UniValue& e) {
            EXPECT_EQ(e.write(), Error(RPC_INVALID_PARAMETER, c.error)) << c.json;
        }
    }
}

// Gives the same key for the same arguments, so tests can build it again to compare. The byte is
// the last of a big-endian number, so KeyOf(3, true) has the secret 3. Zero is no valid secret
// key; callers start at 1.
CPubKey KeyOf(unsigned char secret_byte, bool compressed)
{
    unsigned char secret[32] = {0};
    secret[31] = secret_byte;
    CKey key;
    key.Set(secret, secret + 32, compressed);
    return key.GetPubKey();
}

TEST(RpcParamTest, KeysAndMultisig)
{
    const CPubKey key = KeyOf(1, true);
    EXPECT_EQ(HexToPubKey(HexStr(key)), key);
    // The same secret as above in the long form: 65 bytes with both coordinates instead of 33. The
    // two are different keys to a comparison of bytes.
    EXPECT_EQ(HexToPubKey(HexStr(KeyOf(1, false))), KeyOf(1, false));
    // No point of the curve has x = 0 (7 is no square modulo p).
    std::vector<unsigned char> off_curve(33, 0x00);
    // The prefix of a compressed key with even y. Together with 33 bytes it passes for a
    // well-formed key, so the failure comes from the curve.
    off_curve[0] = 0x02;
    // In order: a lone prefix byte, text that is not hex, the point off the curve, and a key
    // without its prefix byte, which leaves 32 bytes.
    for (const std::string& bad : {std::string("02"), std::string("zz"), HexStr(off_curve), HexStr(key).substr(2)}) {
        EXPECT_EQ(RpcFailure([&] { HexToPubKey(bad); }), Error(RPC_INVALID_ADDRESS_OR_KEY, "Invalid public key: " + bad));
    }

    FillableSigningProvider keystore;
    // Output of the multisig calls below: each one that gets as far as building a script replaces
    // what is here, so read it right after the call of interest.
    CScript script;
    std::vector<CPubKey> keys17;
    // One more than the limit of 16, with a single signature required, so the number of keys is
    // the sole reason to refuse.
    for (unsigned char i = 1; i <= 17; ++i) keys17.push_back(KeyOf(i, true));
    EXPECT_EQ(RpcFailure([&] { AddAndGetMultisigDestination(1, keys17, OutputType::LEGACY, keystore, script); }),
              Error(RPC_INVALID_PARAMETER, "Number of keys involved in the multisignature address creation > 16\n"
                                           "Reduce the number"));
    EXPECT_EQ(RpcFailure([&] { AddAndGetMultisigDestination(0, {key}, OutputType::LEGACY, keystore, script); }),
              Error(RPC_INVALID_PARAMETER, "a multisignature address must require at least one key to redeem"));
    EXPECT_EQ(RpcFailure([&] { AddAndGetMultisigDestination(2, {key}, OutputType::LEGACY, keystore, script); }),
              Error(RPC_INVALID_PARAMETER, "not enough keys supplied (got 1 keys, but need at least 2 to redeem)"));
    EXPECT_EQ(RpcFailure([&] { AddAndGetMultisigDestination(1, {key}, OutputType::ZODE, keystore, script); }),
              Error(RPC_INVALID_ADDRESS_OR_KEY, "ZODE address type not supported for multi-sig"));

    // An uncompressed key makes the address legacy whatever was asked for.
    const CTxDestination legacy =
        AddAndGetMultisigDestination(1, {key, KeyOf(2, false)}, OutputType::BECH32, keystore, script);
    EXPECT_TRUE(boost::get<ScriptHash>(&legacy) != nullptr);
    // The address commits to the script handed back, so a caller can store that script and later
    // spend with it.
    EXPECT_EQ(boost::get<ScriptHash>(legacy), ScriptHash(script));
    // The same request with compressed keys alone keeps the witness form, so the fallback above
    // was due to the uncompressed key.
    const CTxDestination witness = AddAndGetMultisigDestination(1, {key}, OutputType::BECH32, keystore, script);
    EXPECT_TRUE(boost::get<WitnessV0ScriptHash>(&witness) != nullptr);

    // 16 uncompressed keys make a script above 520 bytes; it is kept.
    std::vector<CPubKey> big;
    for (unsigned char i = 1; i <= 16; ++i) big.push_back(KeyOf(i, false));
    // A redeem script is pushed as one stack element, and those are limited to 520 bytes.
    // Compressed keys take 1 + 33 bytes each, so 15 of them make 513 and fit.
    EXPECT_EQ(RpcFailure([&] { AddAndGetMultisigDestination(1, big, OutputType::LEGACY, keystore, script); }),
              Error(RPC_INVALID_PARAMETER, "redeemScript exceeds size limit: 1059 > 520"));
    // The script is filled in before the size is checked, so it holds the refused script after the
    // throw. A caller must not take a filled script for success.
    EXPECT_EQ(script.size(), 1059u); // 16 pushes of 1 + 65 bytes, OP_1, OP_16, OP_CHECKMULTISIG

    // Keys by address.
    keystore.AddKey([] {
        unsigned char secret[32] = {0};
        secret[31] = 3;
        CKey k;
        k.Set(secret, secret + 32, true);
        return k;
    }());
    const CPubKey key3 = KeyOf(3, true);
    // A key hash address and a witness key hash address hold the same hash of the key, so one
    // stored key answers for both.
    EXPECT_EQ(AddrToPubKey(keystore, EncodeDestination(PKHash(key3))), key3);
    EXPECT_EQ(AddrToPubKey(keystore, EncodeDestination(WitnessV0KeyHash(key3))), key3);
    // A valid address whose key is not in the keystore; the hash alone does not give the key back.
    const std::string unknown = EncodeDestination(PKHash(KeyOf(4, true)));
    EXPECT_EQ(RpcFailure([&] { AddrToPubKey(keystore, unknown); }),
              Error(RPC_INVALID_ADDRESS_OR_KEY, "no full public key for address " + unknown));
    // Decodes well but names a script, so it is refused before the keystore matters.
    const std::string script_address = EncodeDestination(ScriptHash(CScript()));
    EXPECT_EQ(RpcFailure([&] { AddrToPubKey(keystore, script_address); }),
              Error(RPC_INVALID_ADDRESS_OR_KEY, script_address + " does not refer to a key"));
    EXPECT_EQ(RpcFailure([&] { AddrToPubKey(keystore, "nonsense"); }),
              Error(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address: nonsense"));
}

TEST(RpcParamTest, EvalDescriptorStringOrObject)
{
    // A ranged descriptor (BIP32 test vector 1's master public key).
    const std::string xpub = "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD"
                             "265TMg7usUDFdp6W1EGMcet8";
    FlatSigningProvider provider;
    // A ranged descriptor given as a bare string gets the default range 0 to 1000, both ends
    // included, hence 1001 scripts.
    EXPECT_EQ(EvalDescriptorStringOrObject(UniValue("wpkh(" + xpub + "/0/*)"), provider).size(), 1001u);
    // Both ends count: 5, 6, 7, 8 and 9 make five scripts.
    const UniValue object = Json("{\"desc\": \"wpkh(" + xpub + "/0/*)\", \"range\": [5, 9]}");
    const std::vector<DestinationAddr> ranged = EvalDescriptorStringOrObject(object, provider);
    ASSERT_EQ(ranged.size(), 5u);
    // Shows that the results start at the beginning of the range: the first one equals the single
    // script of [5, 5], not that of position 0.
    EXPECT_EQ(ranged[0], EvalDescriptorStringOrObject(Json("{\"desc\": \"wpkh(" + xpub + "/0/*)\", \"range\": [5, 5]}"),
                                                      provider)[0]);

    // Without a range only position 0, whatever the object says.
    const std::string fixed = "wpkh(" + HexStr(KeyOf(1, true)) + ")";
    EXPECT_EQ(EvalDescriptorStringOrObject(Json(R"({"desc": ")" + fixed + R"(", "range": 50})"), provider).size(), 1u);

    EXPECT_EQ(RpcFailure([&] { EvalDescriptorStringOrObject(Json(R"({"range": 5})"), provider); }),
              Error(RPC_INVALID_PARAMETER, "Descriptor needs to be provided in scan object"));
    EXPECT_EQ(RpcFailure([&] { EvalDescriptorStringOrObject(UniValue(5), provider); }),
              Error(RPC_INVALID_PARAMETER, "Scan object needs to be either a string or an object"));
    // The message comes from the descriptor parser, so this compares the code and leaves the
    // wording free.
    EXPECT_EQ(Json(RpcFailure([&] { EvalDescriptorStringOrObject(UniValue("nonsense(1)"), provider); }))["code"].get_int(),
              RPC_INVALID_ADDRESS_OR_KEY);
    // A hardened step needs the private key.
    const std::string hardened = "wpkh(" + xpub + "/0h/*)";
    // The descriptor itself parses; the failure comes when it is expanded, since a public key
    // cannot derive hardened children.
    EXPECT_EQ(RpcFailure([&] { EvalDescriptorStringOrObject(UniValue(hardened), provider); }),
              Error(RPC_INVALID_ADDRESS_OR_KEY, "Cannot derive script without private keys: '" + hardened + "'"));
}

TEST(RpcParamTest, DescribeAddress)
{
    // `program` is a buffer of fixed size of which `length` bytes count, so these two give "abcd"
    // and whatever follows must not show.
    WitnessUnknown unknown;
    unknown.version = 1;
    unknown.length = 2;
    unknown.program[0] = 0xab;
    unknown.program[1] = 0xcd;
    // Zero hashes keep the expected text predictable: 20 bytes print as 40 zeros and 32 bytes as
    // 64. The comparison is on written JSON, so the order of the keys counts too. An unknown
    // witness version has no "isscript", as its meaning cannot be told.
    const struct {
        CTxDestination dest;
        std::string json;
    } cases[] = {
        {CNoDestination(), "{}"},
        {PKHash(uint160()), R"({"isscript":false,"iswitness":false,"iszode":false})"},
        {ScriptHash(uint160()), R"({"isscript":true,"iswitness":false,"iszode":false})"},
        {WitnessV0KeyHash(uint160()),
         R"({"isscript":false,"iswitness":true,"witness_version":0,"witness_program":")" + std::string(40, '0') +
             R"(","iszode":false})"},
        {WitnessV0ScriptHash(uint256()),
         R"({"isscript":true,"iswitness":true,"witness_version":0,"witness_program":")" + std::string(64, '0') +
             R"(","iszode":false})"},
        {unknown, R"({"iswitness":true,"witness_version":1,"witness_program":"abcd","iszode":false})"},
        {StealthAddress(), R"({"isscript":false,"iswitness":false,"iszode":true})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescribeAddress(c.dest).write(), c.json);
    }
}

TEST(RpcParamTest, ServicesNames)
{
    // Joining the flags with | gives an integer, so the cast back to ServiceFlags is needed.
    EXPECT_EQ(GetServicesNames(ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_ZODE)).write(),
              R"(["NETWORK","WITNESS","ZODE"])");
    EXPECT_EQ(GetServicesNames(NODE_NONE).write(), "[]");
    // A bit without a name is shown by its position and not dropped: 1 << 5 is 32, printed as 2^5.
    EXPECT_EQ(GetServicesNames(ServiceFlags(1 << 5)).write(), R"(["UNKNOWN[2^5]"])");
}

TEST(RpcParamTest, TransactionErrors)
{
    // Several errors share a code, so clients cannot always tell them apart by number. OK is no
    // failure; its row pins the general code that it falls to.
    const struct {
        TransactionError error;
        int code;
    } cases[] = {
        {TransactionError::OK, RPC_TRANSACTION_ERROR},
        {TransactionError::MISSING_INPUTS, RPC_TRANSACTION_ERROR},
        {TransactionError::ALREADY_IN_CHAIN, RPC_TRANSACTION_ALREADY_IN_CHAIN},
        {TransactionError::P2P_DISABLED, RPC_CLIENT_P2P_DISABLED},
        {TransactionError::MEMPOOL_REJECTED, RPC_TRANSACTION_REJECTED},
        {TransactionError::MEMPOOL_ERROR, RPC_TRANSACTION_ERROR},
        {TransactionError::INVALID_PSBT, RPC_INVALID_PARAMETER},
        {TransactionError::PSBT_MISMATCH, RPC_INVALID_PARAMETER},
        {TransactionError::SIGHASH_MISMATCH, RPC_DESERIALIZATION_ERROR},
        {TransactionError::MAX_FEE_EXCEEDED, RPC_TRANSACTION_ERROR},
    };
    for (const auto& c : cases) {
        // The enumeration has no printed form of its own, so a failure names the row by its
        // number.
        EXPECT_EQ(RPCErrorFromTransactionError(c.error), c.code) << static_cast<int>(c.error);
    }
    // The literal -26 pins the number clients receive, which the table above, using the constants,
    // would not notice changing.
    EXPECT_EQ(JSONRPCTransactionError(TransactionError::MEMPOOL_REJECTED).write(),
              Error(-26, "Transaction rejected by AcceptToMemoryPool"));
    // A text from the caller replaces the standard message, while the code still follows from the
    // error.
    EXPECT_EQ(JSONRPCTransactionError(TransactionError::MEMPOOL_REJECTED, "insufficient fee").write(),
              Error(-26, "insufficient fee"));
}

}  // namespace
