// Tests of the wallet command table, request routing, and the commands for
// wallets, their files, encryption and key pools.
//
// One chain and one wallet fixture serve the suite; the commands that need a
// wallet of their own create it through createwallet in the fixture's data
// directory (the wallets directory), under a name no other test uses.

#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/wallet/wallet_fixture.h>
#include <util/ref.h>
#include <util/system.h>
#include <util/time.h>
#include <util/url.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/rpcwallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>
#include <zode/zode_wallet.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <univalue.h>

// The program's URL decoder, as quorvalentond sets it: without it no request
// could name a wallet.
UrlDecodeFn* const URL_DECODE = urlDecode;

namespace wallet_test {
// The RPC suites derive their own fixtures from WalletTest.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WalletTest);
} // namespace wallet_test

namespace {

using wallet_test::WalletFixture;

// A request as the wallet client hands it to a command: the wallet context,
// the URI, positional parameters.
UniValue CallWith(const util::Ref& context, RpcMethodFnType fn, const std::vector<UniValue>& params,
                  const std::string& uri)
{
    // The context comes in from the caller instead of from the fixture, so that a test can pass an
    // empty Ref or one holding something else, as SharedChecks does.
    JSONRPCRequest request{context};
    request.URI = uri;
    request.params = UniValue(UniValue::VARR);
    // Parameters keep their positions, so a caller who wants to skip one passes NullUniValue in
    // its place: the sixth argument of createwallet needs the five before it filled.
    for (const UniValue& param : params) request.params.push_back(param);
    // An error thrown by the command is not caught here. It passes through to the test, where
    // RpcError or a try block of its own looks at it.
    return fn().HandleRequest(request);
}

// Whether `call` fails with the JSON-RPC error `code` and `message`.
::testing::AssertionResult RpcError(const std::function<void()>& call, int code, const std::string& message)
{
    // Commands report failure by throwing a UniValue object, and that is the one type caught here.
    // A std::runtime_error, such as a help text, passes through and fails the test as an
    // unexpected exception. Code and message must both match, the message to the last character,
    // so a part of a message or one with a varying path in it needs its own try block.
    try {
        call();
    } catch (const UniValue& error) {
        if (error["code"].get_int() == code && error["message"].get_str() == message) {
            return ::testing::AssertionSuccess();
        }
        // The wrong error is written out whole, so that the test log tells an unexpected code from
        // an unexpected text.
        return ::testing::AssertionFailure() << "error " << error.write();
    }
    return ::testing::AssertionFailure() << "no error";
}

// The names come back in the order in which the reply lists them. Comparing them as a vector
// therefore checks the order as well as the set, and a field added in the middle of a reply shows
// up as a failure.
std::vector<std::string> Keys(const UniValue& obj)
{
    return obj.getKeys();
}

// Timers that run only when the test says so, in place of the HTTP server's.
class ManualTimers : public RPCTimerInterface
{
public:
    // One armed timer: the function to run when it fires, copied so that it outlives the caller's
    // own, and the delay in milliseconds, kept for the test to read and never waited for.
    struct Pending {
        std::function<void()> func;
        int64_t millis;
    };

    // Registration lasts exactly as long as the object. A test opens a block around it when it
    // needs timers, and after that block a command that wants one finds no handler, which
    // EncryptionStatesAndTheirErrors uses for its last step.
    ManualTimers() { RPCSetTimerInterface(this); }
    ~ManualTimers() override { RPCUnsetTimerInterface(this); }

    const char* Name() override { return "manual"; }
    // Nothing is scheduled: the function is filed under a rising id and waits for the test to run
    // it. The returned object belongs to the caller, and deleting it is what cancels the timer,
    // since its destructor takes the entry out of the pending map.
    RPCTimerBase* NewTimer(std::function<void()>& func, int64_t millis) override
    {
        const int id = m_next_id++;
        m_state->pending.emplace(id, Pending{func, millis});
        // This second copy is never erased, so a test can still run a task whose timer has been
        // replaced, as if it had fired just before it was cancelled.
        m_state->all.push_back(func);
        return new Timer(m_state, id);
    }

    // The timers armed and not yet cancelled, oldest first.
    std::vector<Pending> PendingTimers() const
    {
        std::vector<Pending> pending;
        // The map is ordered by id and ids only grow, which makes this the order of arming. The
        // entries are copied, so running one may arm or cancel timers without disturbing the
        // caller's list.
        for (const auto& [id, timer] : m_state->pending) pending.push_back(timer);
        return pending;
    }
    // Every function ever armed, cancelled ones included.
    const std::vector<std::function<void()>>& AllArmed() const { return m_state->all; }

private:
    // Shared with the timers, which the server may destroy after this object.
    struct State {
        std::map<int, Pending> pending;
        std::vector<std::function<void()>> all;
    };
    struct Timer : RPCTimerBase {
        Timer(std::shared_ptr<State> state, int id) : m_state(std::move(state)), m_id(id) {}
        // Erasing by id touches no other timer. The shared pointer keeps the map alive even when
        // the ManualTimers that made this timer is already gone.
        ~Timer() override { m_state->pending.erase(m_id); }
        std::shared_ptr<State> m_state;
        int m_id;
    };

    std::shared_ptr<State> m_state{std::make_shared<State>()};
    int m_next_id{0};
};

// The fixture with its chain and the wallet "w1" is built once for the suite, but the registry of
// loaded wallets is global and is emptied after each test. "w1" starts outside that registry: a
// test that wants it there calls AddWallet itself, and the others can count on seeing just the
// wallets they create.
class WalletRpcTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        WalletFixture::Options options;
        options.name = "w1";
        s_fixture = std::make_unique<WalletFixture>(options);
    }
    static void TearDownTestSuite() { s_fixture.reset(); }

    void SetUp() override
    {
        // The context only borrows the chain and the arguments. The chain belongs to the static
        // fixture, which outlives each test of the suite.
        m_context.chain = &s_fixture->Chain();
        m_context.args = &gArgs;
    }

    // Every wallet a test loaded is unloaded; the fixture's wallet only
    // leaves the registry.
    void TearDown() override
    {
        // The list holds references of its own: unloading waits for every one.
        std::vector<std::shared_ptr<CWallet>> wallets = GetWallets();
        // The loop takes references because UnloadWallet must be given the list's own pointer: a
        // copy left behind here would be one more reference to wait for. The comparison with the
        // fixture's wallet comes before the move, which leaves the entry null.
        for (std::shared_ptr<CWallet>& wallet : wallets) {
            // std::nullopt expresses no wish about the start-up list, so cleaning up does not
            // change that setting between tests.
            RemoveWallet(wallet, std::nullopt);
            if (wallet != s_fixture->SharedWallet()) UnloadWallet(std::move(wallet));
        }
    }

    // The default URI names no wallet, which suits commands that need none and those that may take
    // the single loaded one. The temporary Ref lives until CallWith has returned, so the request
    // can refer to it throughout.
    UniValue Call(RpcMethodFnType fn, const std::vector<UniValue>& params = {}, const std::string& uri = "/")
    {
        return CallWith(util::Ref{m_context}, fn, params, uri);
    }
    // The name goes into the URI as it is, without escaping. A test whose wallet has a space in
    // its name writes the escape itself: "w%202" reaches "w 2".
    UniValue CallOn(const std::string& wallet, RpcMethodFnType fn, const std::vector<UniValue>& params = {})
    {
        return Call(fn, params, "/wallet/" + wallet);
    }

    // Runs the real createwallet command, with `extra` following the name in the command's order:
    // private keys disabled, blank, passphrase, avoid reuse. {NullUniValue, NullUniValue, "pw"}
    // thus makes an encrypted wallet. The pointer returned is a reference like any other, so it
    // must be gone before TearDown unloads the wallet; a local variable of the test body is.
    std::shared_ptr<CWallet> Create(const std::string& name, const std::vector<UniValue>& extra = {})
    {
        std::vector<UniValue> params{UniValue(name)};
        params.insert(params.end(), extra.begin(), extra.end());
        Call(createwallet, params);
        std::shared_ptr<CWallet> wallet = GetWallet(name);
        // A plain exception, not an assertion: gtest's ASSERT macros need a function returning
        // void, and the caller must not go on with a null wallet.
        if (!wallet) throw std::runtime_error("not created: " + name);
        return wallet;
    }

    static std::unique_ptr<WalletFixture> s_fixture;
    WalletContext m_context;
};

std::unique_ptr<WalletFixture> WalletRpcTest::s_fixture;

TEST(WalletRpcTable, RowsMatchTheirBuildersInTableOrder)
{
    const Span<const CRPCCommand> commands = GetWalletRPCCommands();
    // Fatal when it fails, because a row is picked by its index further down and a shorter table
    // would be read past its end.
    ASSERT_EQ(commands.size(), 61u);
    // A second call hands out the very same rows.
    EXPECT_EQ(GetWalletRPCCommands().data(), commands.data());

    std::vector<std::string> names;
    std::set<intptr_t> ids;
    for (const CRPCCommand& command : commands) {
        names.push_back(command.name);
        ids.insert(command.unique_id);
        // fundrawtransaction alone sits with the raw-transaction commands.
        EXPECT_EQ(command.category, command.name == "fundrawtransaction" ? "rawtransactions" : "wallet")
            << command.name;
    }
    // Equal ids would collapse in the set, so the sizes agree only if no two rows share one.
    EXPECT_EQ(ids.size(), commands.size());
    // Not alphabetical: each stands where clients have always found it.
    const std::vector<std::string> expected{
        "fundrawtransaction", "abandontransaction", "abortrescan", "addmultisigaddress", "backupwallet",
        "bumpfee", "psbtbumpfee", "createwallet", "dumpprivkey", "dumpwallet", "encryptwallet",
        "getaddressesbylabel", "getaddressinfo", "getbalance", "getnewaddress", "getrawchangeaddress",
        "getreceivedbyaddress", "getreceivedbylabel", "gettransaction", "getunconfirmedbalance", "getbalances",
        "getwalletinfo", "importaddress", "importdescriptors", "importmulti", "importprivkey", "importprunedfunds",
        "importpubkey", "importwallet", "keypoolrefill", "listaddressgroupings", "listlabels", "listlockunspent",
        "listreceivedbyaddress", "listreceivedbylabel", "listsinceblock", "listtransactions",
        "listwallettransactions", "listunspent", "listwalletdir", "listwallets", "loadwallet", "lockunspent",
        "removeprunedfunds", "rescanblockchain", "send", "sendmany", "sendtoaddress", "sethdseed", "setlabel",
        "settxfee", "setwalletflag", "signmessage", "signrawtransactionwithwallet", "unloadwallet",
        "upgradewallet", "walletcreatefundedpsbt", "walletlock", "walletpassphrase", "walletpassphrasechange",
        "walletprocesspsbt"};
    // Comparing the vectors whole checks both the names and their places; a command added to the
    // table needs its name here at the same position and the count above raised.
    EXPECT_EQ(names, expected);
    // Row 36, counting from 0, is listtransactions. The bar in its first argument separates two
    // names under which a client may pass the same position.
    EXPECT_EQ(commands[36].argNames, (std::vector<std::string>{"label|dummy", "count", "skip", "include_watchonly"}));

    // Every help text renders, as "help <command>" asks for it.
    util::Ref context;
    // A help request is expected to leave the actor by an exception carrying the text. Getting
    // past the call means that the command did its work instead, here with an empty context and no
    // parameters.
    for (const CRPCCommand& command : commands) {
        JSONRPCRequest request{context};
        request.fHelp = true;
        request.params = UniValue(UniValue::VARR);
        UniValue result;
        try {
            command.actor(request, result, true);
            ADD_FAILURE() << command.name << " ran its body for a help request";
        } catch (const std::runtime_error& help) {
            // Searching backwards from position 0 can match at the very start and nowhere else, so
            // this asks whether the text begins with the command's name.
            EXPECT_EQ(std::string(help.what()).rfind(command.name, 0), 0u) << command.name;
        }
    }
}

TEST_F(WalletRpcTest, RoutingTakesTheNamedWalletOrTheOnlyOne)
{
    // Asks the router alone and returns the name of the wallet it picked, so the cases below
    // depend on no command's own checks.
    const auto routed = [&](const std::string& uri) {
        util::Ref context{m_context};
        JSONRPCRequest request{context};
        request.URI = uri;
        return GetWalletForJSONRPCRequest(request)->GetName();
    };
    const std::string none_loaded{"No wallet is loaded. Load a wallet using loadwallet or create a new one with "
                                  "createwallet. (Note: A default wallet is no longer automatically created)"};
    const std::string not_loaded{"Requested wallet does not exist or is not loaded"};
    const std::string not_specified{
        "Wallet file not specified (must request wallet RPC through /wallet/<filename> uri-path)."};

    // This has to come before the fixture's wallet is registered: with an empty registry the
    // answer is a message about loading or creating one, not the one for an unknown name.
    EXPECT_TRUE(RpcError([&] { routed("/"); }, RPC_WALLET_NOT_FOUND, none_loaded));

    AddWallet(s_fixture->SharedWallet());
    // One wallet: any URI that names none reaches it; a named one must match.
    for (const std::string uri : {"/", "/wallet", "/Wallet/w1", "/wallet/w1"}) {
        // The prefix is matched by case: "/Wallet/w1" counts as naming no wallet and gets "w1"
        // because it is the only one, not because of the name at its end.
        EXPECT_EQ(routed(uri), "w1") << uri;
    }
    // Each of these does name a wallet, though not a loaded one, and having just one loaded does
    // not help. "/wallet/" asks for the empty name, "w1%20" decodes to "w1" and a space, "..%2Fw1"
    // to "../w1", and "w%31x" to "w1x", since %31 is the digit 1.
    for (const std::string uri : {"/wallet/", "/wallet/W1", "/wallet/w1%20", "/wallet/..%2Fw1", "/wallet/w%31x"}) {
        EXPECT_TRUE(RpcError([&] { routed(uri); }, RPC_WALLET_NOT_FOUND, not_loaded)) << uri;
    }

    // With these two, three wallets are loaded, and from here on a URI without a name is
    // ambiguous.
    Create("w 2");
    Create("w+3");
    // Percent escapes are decoded, but a plus stays a plus: "w+3" and "w%2B3" both reach the
    // wallet "w+3". An escaped plain character works too, "w%31" giving "w1".
    const std::vector<std::pair<std::string, std::string>> named{
        {"/wallet/w%202", "w 2"}, {"/wallet/w+3", "w+3"}, {"/wallet/w%2B3", "w+3"}, {"/wallet/w%31", "w1"}};
    for (const auto& [uri, name] : named) EXPECT_EQ(routed(uri), name) << uri;
    // The same kind of URI that reached "w1" above is now refused, and with a code of its own, so
    // a client can tell a missing name from a wrong one.
    for (const std::string uri : {"/", "/wallet", "/WALLET/w1"}) {
        EXPECT_TRUE(RpcError([&] { routed(uri); }, RPC_WALLET_NOT_SPECIFIED, not_specified)) << uri;
    }
    // "w 2" written with a plus is another name.
    EXPECT_TRUE(RpcError([&] { routed("/wallet/w+2"); }, RPC_WALLET_NOT_FOUND, not_loaded));
    // A command body routes the same way.
    EXPECT_EQ(CallOn("w%202", getwalletinfo)["walletname"].get_str(), "w 2");
}

TEST_F(WalletRpcTest, SharedChecks)
{
    util::Ref empty;
    EXPECT_TRUE(RpcError([&] { EnsureWalletContext(empty); }, RPC_INTERNAL_ERROR, "Wallet context not found"));
    // A Ref can hold an object of any type. This one holds an int, which must be treated like an
    // empty Ref and not be read as a wallet context.
    int other_context = 0;
    EXPECT_TRUE(RpcError([&] { EnsureWalletContext(util::Ref{other_context}); }, RPC_INTERNAL_ERROR,
                         "Wallet context not found"));
    // The same failure seen through a command, which shows that the body asks for its context by
    // way of this check.
    EXPECT_TRUE(RpcError([&] { CallWith(util::Ref{}, loadwallet, {UniValue("x")}, "/"); }, RPC_INTERNAL_ERROR,
                         "Wallet context not found"));

    // Only the single character "*" is refused as a label. The empty label passes, and so does an
    // asterisk inside a longer one, as in "a*b" or "**".
    EXPECT_EQ(LabelFromValue(UniValue("")), "");
    EXPECT_EQ(LabelFromValue(UniValue("a*b")), "a*b");
    EXPECT_EQ(LabelFromValue(UniValue("**")), "**");
    EXPECT_TRUE(RpcError([&] { LabelFromValue(UniValue("*")); }, RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name"));
    // A number is rejected by UniValue's own type check, which throws a std::runtime_error and not
    // a JSON-RPC error object, so RpcError would not catch it.
    EXPECT_THROW(LabelFromValue(UniValue(3)), std::runtime_error);

    // A blank wallet has its legacy key manager, without keys.
    std::shared_ptr<CWallet> blank = Create("blank", {UniValue(false), UniValue(true)});
    // The addresses are compared, not the contents: what comes back must be the wallet's own
    // manager.
    EXPECT_EQ(&EnsureLegacyScriptPubKeyMan(*blank, false), blank->GetLegacyScriptPubKeyMan());
}

TEST_F(WalletRpcTest, CreateLoadAndUnloadFollowTheStartupList)
{
    // Reads the "wallet" entry of the read-write settings, where the commands keep the names to
    // load at start. An entry that is absent or no array counts as an empty list, so a test need
    // not care whether the last name removed leaves one behind.
    const auto startup_list = [&] {
        std::vector<std::string> names;
        const util::SettingsValue setting = s_fixture->Chain().getRwSetting("wallet");
        if (setting.isArray()) {
            for (const UniValue& name : setting.getValues()) names.push_back(name.get_str());
        }
        return names;
    };

    UniValue created = Call(createwallet, {UniValue("c1")});
    EXPECT_EQ(created["name"].get_str(), "c1");
    // Without a warning the field is still there, as an empty string. A client may read it
    // unchecked.
    EXPECT_EQ(created["warning"].get_str(), "");
    EXPECT_TRUE(created["warning"].isStr());

    UniValue listed = Call(listwallets);
    // Exactly one, since the fixture's wallet was not registered in this test and TearDown clears
    // away those of the others.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].get_str(), "c1");
    bool in_dir = false;
    const UniValue dir = Call(listwalletdir);
    // The directory also holds the wallets that other tests left on disk, loaded or not, so the
    // listing is searched for the name and not compared as a whole.
    for (const UniValue& entry : dir["wallets"].getValues()) in_dir |= entry["name"].get_str() == "c1";
    EXPECT_TRUE(in_dir);

    // Loading a loaded wallet and creating over an existing one are refused.
    try {
        Call(loadwallet, {UniValue("c1")});
        ADD_FAILURE() << "loaded twice";
    } catch (const UniValue& error) {
        EXPECT_EQ(error["code"].get_int(), RPC_WALLET_ERROR);
        // Part of the message is enough here; the code is what tells a client that the load was
        // refused.
        EXPECT_NE(error["message"].get_str().find("is already loaded."), std::string::npos) << error.write();
    }
    try {
        Call(createwallet, {UniValue("c1")});
        ADD_FAILURE() << "created twice";
    } catch (const UniValue& error) {
        EXPECT_EQ(error["code"].get_int(), RPC_WALLET_ERROR);
    }

    // Refused even though both places name the same wallet: the two are never compared to see
    // whether they agree.
    EXPECT_TRUE(RpcError([&] { CallOn("c1", unloadwallet, {UniValue("c1")}); }, RPC_INVALID_PARAMETER,
                         "Both the RPC endpoint wallet and wallet_name parameter were provided (only one allowed)"));
    // Names are compared by case, so "C1" does not find the loaded "c1".
    EXPECT_TRUE(RpcError([&] { Call(unloadwallet, {UniValue("C1")}); }, RPC_WALLET_NOT_FOUND,
                         "Requested wallet does not exist or is not loaded"));

    // Unloading may still put the wallet on the start-up list.
    EXPECT_EQ(Call(unloadwallet, {UniValue("c1"), UniValue(true)})["warning"].get_str(), "");
    // The third argument-free state to expect would be an empty list; passing true while unloading
    // has put the name on it, although the wallet is no longer loaded.
    EXPECT_EQ(startup_list(), std::vector<std::string>{"c1"});
    EXPECT_EQ(Call(listwallets).size(), 0u);

    // Adding a name already listed changes nothing.
    EXPECT_EQ(Call(loadwallet, {UniValue("c1"), UniValue(true)})["name"].get_str(), "c1");
    EXPECT_EQ(startup_list(), std::vector<std::string>{"c1"});
    // Through the endpoint, with the name argument null; false takes it off.
    Call(unloadwallet, {NullUniValue, UniValue(false)}, "/wallet/c1");
    EXPECT_TRUE(startup_list().empty());
    // The wallet is really gone from the registry, and not merely off the start-up list; the load
    // that follows depends on it.
    EXPECT_EQ(GetWallet("c1"), nullptr);

    // Null leaves the list as it is.
    Call(loadwallet, {UniValue("c1"), NullUniValue});
    EXPECT_TRUE(startup_list().empty());
}

TEST_F(WalletRpcTest, LoadAndCreateFailuresMapToTheirCodes)
{
    const fs::path wallet_dir = GetWalletDir();
    // A directory without a wallet file in it and a path that does not exist are reported with the
    // same code, so a client handles both as "not found".
    fs::create_directories(wallet_dir / "emptydir");
    for (const std::string name : {"emptydir", "missing"}) {
        try {
            Call(loadwallet, {UniValue(name)});
            ADD_FAILURE() << name << " loaded";
        } catch (const UniValue& error) {
            EXPECT_EQ(error["code"].get_int(), RPC_WALLET_NOT_FOUND) << name << ": " << error.write();
        }
    }

    EXPECT_TRUE(RpcError(
        [&] {
            Call(createwallet, {UniValue("desc"), NullUniValue, NullUniValue, NullUniValue, NullUniValue, UniValue(true)});
        },
        RPC_WALLET_ERROR, "Descriptor wallets not supported. "));
    // The refusal leaves nothing on disk and nothing in the registry, so the name remains free for
    // another attempt.
    EXPECT_FALSE(fs::exists(wallet_dir / "desc"));
    EXPECT_EQ(GetWallet("desc"), nullptr);

    try {
        // Without private keys there is nothing to encrypt, so a passphrase contradicts the second
        // argument and the command fails instead of dropping it quietly.
        Call(createwallet, {UniValue("nokeys"), UniValue(true), NullUniValue, UniValue("secret")});
        ADD_FAILURE() << "passphrase accepted without private keys";
    } catch (const UniValue& error) {
        EXPECT_EQ(error["code"].get_int(), RPC_WALLET_ERROR);
        // The passphrase must not come back in the error text, which clients may print or log.
        EXPECT_EQ(error["message"].get_str().find("secret"), std::string::npos);
    }

    // An empty passphrase warns and encrypts nothing; null says nothing.
    UniValue created = Call(createwallet, {UniValue("plain"), NullUniValue, NullUniValue, UniValue("")});
    EXPECT_EQ(created["warning"].get_str(), "Empty string given as passphrase, wallet will not be encrypted.");
    EXPECT_FALSE(GetWallet("plain")->HasEncryptionKeys());
    // The fifth argument turns on avoid reuse. The passphrase before it is null and not empty, and
    // so brings no warning.
    created = Call(createwallet, {UniValue("plain2"), NullUniValue, NullUniValue, NullUniValue, UniValue(true)});
    EXPECT_EQ(created["warning"].get_str(), "");
    EXPECT_TRUE(GetWallet("plain2")->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));

    // A passphrase up to its first NUL encrypts.
    Call(createwallet, {UniValue("crypted"), NullUniValue, NullUniValue, UniValue(std::string("pw\0rest", 7))});
    std::shared_ptr<CWallet> crypted = GetWallet("crypted");
    EXPECT_TRUE(crypted->HasEncryptionKeys());
    EXPECT_TRUE(crypted->IsLocked());
    EXPECT_TRUE(crypted->Unlock(SecureString("pw")));
}

// Every command that takes a passphrase takes one up to the size one block
// of locked memory holds, and refuses a longer one with that limit named
// (it used to fail as "std::bad_alloc"). The length ends at the first NUL.
TEST_F(WalletRpcTest, PassphrasesUpToTheLockedPoolsLimit)
{
    // The exact limit and one byte more mark both sides of the boundary; the megabyte checks that
    // a size far past it gets the same refusal.
    const UniValue longest{std::string(MAX_PASSPHRASE_BYTES, 'p')};
    const UniValue too_long{std::string(MAX_PASSPHRASE_BYTES + 1, 'p')};
    const UniValue megabyte{std::string(1 << 20, 'p')};
    // Over a megabyte long as sent, but its passphrase ends at the NUL and counts as 2 bytes. A
    // check on the length of the whole string would refuse it.
    const UniValue cut_short{"pw" + std::string(1, '\0') + std::string(1 << 20, 'p')};
    const std::string refused = strprintf("passphrase can not be longer than %u bytes", MAX_PASSPHRASE_BYTES);
    std::shared_ptr<CWallet> wallet = Create("long");
    const auto call = [&](RpcMethodFnType fn, const std::vector<UniValue>& params) {
        return CallOn("long", fn, params);
    };

    for (const UniValue& passphrase : {too_long, megabyte}) {
        EXPECT_TRUE(RpcError([&] { call(encryptwallet, {passphrase}); }, RPC_INVALID_PARAMETER, refused));
        // The length is checked before the wallet is made, so no "long2" may exist after the loop.
        EXPECT_TRUE(RpcError([&] { Call(createwallet, {UniValue("long2"), NullUniValue, NullUniValue, passphrase}); },
                             RPC_INVALID_PARAMETER, refused));
    }
    EXPECT_FALSE(wallet->HasEncryptionKeys());
    // Had the length been checked after creation, a wallet would be left here that the caller
    // takes for encrypted.
    EXPECT_EQ(GetWallet("long2"), nullptr);

    call(encryptwallet, {longest});
    // Fatal on failure, because the commands in the next loop answer an unencrypted wallet with a
    // different error.
    ASSERT_TRUE(wallet->IsLocked());
    for (const UniValue& passphrase : {too_long, megabyte}) {
        EXPECT_TRUE(RpcError([&] { call(walletpassphrase, {passphrase, UniValue(10)}); }, RPC_INVALID_PARAMETER,
                             refused));
        // A change takes two passphrases and each is checked: first the old one is too long, then
        // the new one.
        EXPECT_TRUE(RpcError([&] { call(walletpassphrasechange, {passphrase, longest}); }, RPC_INVALID_PARAMETER,
                             refused));
        EXPECT_TRUE(RpcError([&] { call(walletpassphrasechange, {longest, passphrase}); }, RPC_INVALID_PARAMETER,
                             refused));
    }
    EXPECT_TRUE(wallet->IsLocked());

    // The longest is held twice at once by a change; what follows a NUL
    // does not count.
    EXPECT_TRUE(call(walletpassphrasechange, {longest, cut_short}).isNull());
    // Unlocks the wallet directly and not through walletpassphrase, which would need a timer for
    // the relock. Success shows that the new passphrase is what stood before the NUL.
    EXPECT_TRUE(wallet->Unlock(SecureString("pw")));
    // Locked again so that the unlocking seen after walletpassphrase below is that command's own
    // work.
    wallet->Lock();
    EXPECT_TRUE(call(walletpassphrasechange, {cut_short, longest}).isNull());
    {
        // walletpassphrase succeeds only if it can arm a relock, so a timer interface has to be
        // registered around the call.
        ManualTimers timers;
        EXPECT_TRUE(call(walletpassphrase, {longest, UniValue(10)}).isNull());
        EXPECT_FALSE(wallet->IsLocked());
        call(walletlock, {});
    }
}

TEST_F(WalletRpcTest, WalletInfoKeysInReplyOrder)
{
    // Being the only wallet loaded, the fixture's is reached by the plain "/" URI below; the
    // wallets created later in this test have to be named.
    AddWallet(s_fixture->SharedWallet());
    const UniValue info = Call(getwalletinfo);
    const std::vector<std::string> expected{
        "walletname", "walletversion", "format", "balance", "unconfirmed_balance", "immature_balance", "txcount",
        "keypoololdest", "keypoolsize", "hdseedid", "keypoolsize_hd_internal", "paytxfee", "private_keys_enabled",
        "avoid_reuse", "scanning", "descriptors"};
    EXPECT_EQ(Keys(info), expected);
    EXPECT_EQ(info["walletname"].get_str(), "w1");
    EXPECT_EQ(info["walletversion"].get_int(), FEATURE_LATEST);
    EXPECT_EQ(info["format"].get_str(), "bdb");
    EXPECT_TRUE(info["scanning"].isBool());
    // "scanning" is a plain false when no rescan runs; the field is not left out.
    EXPECT_FALSE(info["scanning"].get_bool());
    EXPECT_FALSE(info["descriptors"].get_bool());
    EXPECT_TRUE(info["private_keys_enabled"].get_bool());
    {
        // The wallet's lock is held while its seed and key pool are read for the comparison.
        LOCK(s_fixture->Wallet().cs_wallet);
        const LegacyScriptPubKeyMan* spk_man = s_fixture->Wallet().GetLegacyScriptPubKeyMan();
        EXPECT_EQ(info["hdseedid"].get_str(), spk_man->GetHDChain().seed_id.GetHex());
        // "keypoolsize" counts the external keys alone. The internal ones, used for change, have
        // the field checked on the next line.
        EXPECT_EQ(info["keypoolsize"].get_int64(), static_cast<int64_t>(s_fixture->Wallet().KeypoolCountExternalKeys()));
        EXPECT_GT(info["keypoolsize_hd_internal"].get_int64(), 0);
    }

    // An encrypted wallet tells until when it is unlocked: 0 while locked.
    Create("info_enc", {NullUniValue, NullUniValue, UniValue("pw")});
    const UniValue crypted = CallOn("info_enc", getwalletinfo);
    std::vector<std::string> with_unlock = expected;
    // Index 11 is "paytxfee", counting from 0, so the new field lands between
    // "keypoolsize_hd_internal" and "paytxfee". The rest of the order is the same as for an
    // unencrypted wallet.
    with_unlock.insert(with_unlock.begin() + 11, "unlocked_until");
    EXPECT_EQ(Keys(crypted), with_unlock);
    EXPECT_EQ(crypted["unlocked_until"].get_int64(), 0);

    // A wallet without keys reports no seed.
    Create("info_blank", {NullUniValue, UniValue(true)});
    // The field is missing, not empty: clients tell a wallet without a seed by its absence.
    EXPECT_FALSE(CallOn("info_blank", getwalletinfo).exists("hdseedid"));
}

TEST_F(WalletRpcTest, SetWalletFlagSteps)
{
    Create("flags");
    const std::string caveat = WALLET_FLAG_CAVEATS.at(WALLET_FLAG_AVOID_REUSE);
    struct Step {
        std::vector<UniValue> params;
        std::string error; // empty: success
        // This and `warns` are looked at for steps that succeed. A row with an error skips those
        // checks, so its values here only record the state the flag should have.
        bool state;
        bool warns;
    };
    // The steps share one wallet and each starts from the state the last one left, so their order
    // matters: the second fails because the first has set the flag. Leaving out the value means
    // true. The last row shows that flag names are matched by case.
    const std::vector<Step> steps{
        {{UniValue("avoid_reuse")}, "", true, true},
        {{UniValue("avoid_reuse")}, "Wallet flag is already set to true: avoid_reuse", true, false},
        {{UniValue("avoid_reuse"), UniValue(false)}, "", false, false},
        {{UniValue("avoid_reuse"), UniValue(false)}, "Wallet flag is already set to false: avoid_reuse", false, false},
        {{UniValue("blank")}, "Wallet flag is immutable: blank", false, false},
        {{UniValue("Avoid_Reuse")}, "Unknown wallet flag: Avoid_Reuse", false, false},
    };
    for (const Step& step : steps) {
        // Several rows use the same flag name, so the trace adds the number of parameters to tell
        // them apart in a failure.
        SCOPED_TRACE(step.params[0].get_str() + " " + std::to_string(step.params.size()));
        if (!step.error.empty()) {
            EXPECT_TRUE(RpcError([&] { CallOn("flags", setwalletflag, step.params); }, RPC_INVALID_PARAMETER,
                                 step.error));
            continue;
        }
        const UniValue reply = CallOn("flags", setwalletflag, step.params);
        EXPECT_EQ(reply["flag_name"].get_str(), "avoid_reuse");
        EXPECT_EQ(reply["flag_state"].get_bool(), step.state);
        // The caveat comes with turning the flag on; turning it off must leave the field out
        // altogether.
        EXPECT_EQ(reply.exists("warnings"), step.warns);
        if (step.warns) {
            EXPECT_EQ(reply["warnings"].get_str(), caveat);
        }
        // The reply might claim a change that never happened, so the flag is also read from the
        // wallet itself.
        EXPECT_EQ(GetWallet("flags")->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE), step.state);
    }
}

TEST_F(WalletRpcTest, UpgradeReportsRefusalsInTheReply)
{
    Create("upgrade");
    UniValue reply = CallOn("upgrade", upgradewallet);
    EXPECT_EQ(reply["wallet_name"].get_str(), "upgrade");
    // A wallet that createwallet makes already has the latest version, so there is nothing to
    // raise and both versions in the reply are equal.
    EXPECT_EQ(reply["previous_version"].get_int(), FEATURE_LATEST);
    EXPECT_EQ(reply["current_version"].get_int(), FEATURE_LATEST);
    EXPECT_EQ(reply["result"].get_str(), "Already at latest version. Wallet version unchanged.");
    EXPECT_FALSE(reply.exists("error"));

    // A version below the wallet's own is refused, but the call itself succeeds: the refusal
    // stands in "error", and "result" is left out. A client that only watches for JSON-RPC errors
    // would miss it.
    reply = CallOn("upgrade", upgradewallet, {UniValue(169900)});
    EXPECT_EQ(reply["error"].get_str(), "Cannot downgrade wallet");
    EXPECT_FALSE(reply.exists("result"));

    // Not every failure goes into the reply. An argument of the wrong type, and below a locked
    // wallet, are thrown like those of other commands.
    EXPECT_TRUE(RpcError([&] { CallOn("upgrade", upgradewallet, {UniValue("x")}); }, RPC_TYPE_ERROR,
                         "Expected type number, got string"));

    Create("upgrade_locked", {NullUniValue, NullUniValue, UniValue("pw")});
    EXPECT_TRUE(RpcError([&] { CallOn("upgrade_locked", upgradewallet); }, RPC_WALLET_UNLOCK_NEEDED,
                         "Error: Please enter the wallet passphrase with walletpassphrase first."));
}

TEST_F(WalletRpcTest, EncryptionStatesAndTheirErrors)
{
    // The clock is held still, so that relock times can be compared exactly: an unlock for 100
    // seconds must give 1700000100. It is global and is handed back at the end of the test.
    SetMockTime(1700000000);
    std::shared_ptr<CWallet> wallet = Create("enc");
    const auto call = [&](RpcMethodFnType fn, const std::vector<UniValue>& params = {}) {
        return CallOn("enc", fn, params);
    };
    const UniValue pw{"abc"};

    // Unencrypted: only encryption and key-pool commands.
    EXPECT_TRUE(RpcError([&] { call(walletpassphrase, {pw, UniValue(10)}); }, RPC_WALLET_WRONG_ENC_STATE,
                         "Error: running with an unencrypted wallet, but walletpassphrase was called."));
    EXPECT_TRUE(RpcError([&] { call(walletpassphrasechange, {pw, pw}); }, RPC_WALLET_WRONG_ENC_STATE,
                         "Error: running with an unencrypted wallet, but walletpassphrasechange was called."));
    EXPECT_TRUE(RpcError([&] { call(walletlock); }, RPC_WALLET_WRONG_ENC_STATE,
                         "Error: running with an unencrypted wallet, but walletlock was called."));
    // Four bytes long, but with the NUL in front its passphrase is empty, and it is refused as
    // such before anything is encrypted.
    EXPECT_TRUE(RpcError([&] { call(encryptwallet, {UniValue(std::string("\0abc", 4))}); }, RPC_INVALID_PARAMETER,
                         "passphrase can not be empty"));

    // Everything after a NUL is not part of the passphrase.
    EXPECT_EQ(call(encryptwallet, {UniValue(std::string("abc\0xyz", 7))}).get_str(),
              "wallet encrypted; The keypool has been flushed and a new HD seed was generated (if you are using HD). "
              "You need to make a new backup.");
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_TRUE(RpcError([&] { call(encryptwallet, {pw}); }, RPC_WALLET_WRONG_ENC_STATE,
                         "Error: running with an encrypted wallet, but encryptwallet was called."));

    EXPECT_TRUE(RpcError([&] { call(walletpassphrase, {UniValue("abd"), UniValue(10)}); },
                         RPC_WALLET_PASSPHRASE_INCORRECT, "Error: The wallet passphrase entered was incorrect."));
    // Both arguments are bad here, and the error names the timeout: it is checked before the
    // passphrase. The next call has a good timeout and so gets to the empty passphrase.
    EXPECT_TRUE(RpcError([&] { call(walletpassphrase, {UniValue(""), UniValue(-1)}); }, RPC_INVALID_PARAMETER,
                         "Timeout cannot be negative."));
    EXPECT_TRUE(RpcError([&] { call(walletpassphrase, {UniValue(""), UniValue(10)}); }, RPC_INVALID_PARAMETER,
                         "passphrase can not be empty"));
    EXPECT_TRUE(wallet->IsLocked());

    // Locked: key pools and seeds need the passphrase; a bad size is refused first.
    EXPECT_TRUE(RpcError([&] { call(keypoolrefill); }, RPC_WALLET_UNLOCK_NEEDED,
                         "Error: Please enter the wallet passphrase with walletpassphrase first."));
    // The wallet is still locked, yet the size is what the error complains about. A caller learns
    // of a bad argument without having to unlock first.
    EXPECT_TRUE(RpcError([&] { call(keypoolrefill, {UniValue(-1)}); }, RPC_INVALID_PARAMETER,
                         "Invalid parameter, expected valid size."));
    EXPECT_TRUE(RpcError([&] { call(sethdseed); }, RPC_WALLET_UNLOCK_NEEDED,
                         "Error: Please enter the wallet passphrase with walletpassphrase first."));

    // A passphrase change keeps the wallet locked.
    EXPECT_TRUE(RpcError([&] { call(walletpassphrasechange, {UniValue("abd"), UniValue("new")}); },
                         RPC_WALLET_PASSPHRASE_INCORRECT, "Error: The wallet passphrase entered was incorrect."));
    EXPECT_TRUE(RpcError([&] { call(walletpassphrasechange, {pw, UniValue("")}); }, RPC_INVALID_PARAMETER,
                         "passphrase can not be empty"));
    EXPECT_TRUE(call(walletpassphrasechange, {pw, UniValue("new")}).isNull());
    EXPECT_TRUE(wallet->IsLocked());

    {
        ManualTimers timers;
        EXPECT_TRUE(call(walletpassphrase, {UniValue("new"), UniValue(100)}).isNull());
        EXPECT_FALSE(wallet->IsLocked());
        // The lock guards nRelockTime, which a relock task may also write. The value is the mocked
        // time plus the timeout, 1700000000 + 100.
        EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->nRelockTime), 1700000100);
        EXPECT_EQ(call(getwalletinfo)["unlocked_until"].get_int64(), 1700000100);
        // Unlocked, a change keeps it unlocked; the key pool fills.
        EXPECT_TRUE(call(walletpassphrasechange, {UniValue("new"), pw}).isNull());
        EXPECT_FALSE(wallet->IsLocked());
        // Filling the pool makes new keys, which have to be encrypted; the same command failed
        // above while the wallet was locked.
        EXPECT_TRUE(call(keypoolrefill, {UniValue(25)}).isNull());
        EXPECT_GE(WITH_LOCK(wallet->cs_wallet, return wallet->GetKeyPoolSize()), 25u);

        // A second unlock replaces the relock; the first one's task, should
        // it still run, finds another time and leaves the wallet open.
        EXPECT_TRUE(call(walletpassphrase, {pw, UniValue(int64_t{100000001})}).isNull());
        // One and not two: arming the second relock destroyed the first timer, whose destructor
        // took it off the list.
        ASSERT_EQ(timers.PendingTimers().size(), 1u);
        // The timeout asked for is 100000001 seconds and is cut to 100000000. In milliseconds that
        // is 100000000000, more than 32 bits hold, hence the int64_t on both sides.
        EXPECT_EQ(timers.PendingTimers()[0].millis, int64_t{100000000} * 1000);
        EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->nRelockTime), 1700000000 + 100000000);
        // The first unlock's task, already cancelled, is run as though it had been too late to
        // stop. It was armed for 1700000100, while the wallet now relocks at 1800000000; the times
        // differ, so it must leave the wallet alone.
        timers.AllArmed().at(0)();
        EXPECT_FALSE(wallet->IsLocked());
        // This task's time is the wallet's current one, so it does lock, although the mocked clock
        // has not moved: the task compares relock times and does not ask whether the time has
        // come.
        timers.PendingTimers()[0].func();
        EXPECT_TRUE(wallet->IsLocked());
        // Zero stands for no relock pending, and is also what getwalletinfo reports as
        // "unlocked_until" for a locked wallet.
        EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->nRelockTime), 0);

        // Timeout 0 relocks at the next turn of the timers.
        call(walletpassphrase, {pw, UniValue(0)});
        // The newest timer is last in the list. Even with no delay the lock comes from the timer,
        // so the wallet is still open when the command returns.
        EXPECT_EQ(timers.PendingTimers().back().millis, 0);
        EXPECT_FALSE(wallet->IsLocked());
        timers.PendingTimers().back().func();
        EXPECT_TRUE(wallet->IsLocked());

        // walletlock wins over a pending relock, which later does nothing.
        call(walletpassphrase, {pw, UniValue(60)});
        // Locks at once and clears the relock time, which is what makes the task of the 60-second
        // unlock above out of date.
        EXPECT_TRUE(call(walletlock).isNull());
        EXPECT_TRUE(wallet->IsLocked());
        EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->nRelockTime), 0);
        // The clock must move before the next unlock. Both ask for 60 seconds, so without this
        // both would relock at 1700000060 and the old task could not be told from the new one; now
        // the new time is 1700000061.
        SetMockTime(1700000001);
        call(walletpassphrase, {pw, UniValue(60)});
        // Five timers have been armed in this block, so this is the fourth, from the unlock that
        // walletlock ended. Its time no longer matches, and the wallet stays open.
        timers.AllArmed()[timers.AllArmed().size() - 2]();
        EXPECT_FALSE(wallet->IsLocked());
    }

    // Without a timer there would be no relock: the wallet is locked again
    // and the failure reported.
    call(walletlock);
    EXPECT_TRUE(RpcError([&] { call(walletpassphrase, {pw, UniValue(60)}); }, RPC_INTERNAL_ERROR,
                         "No timer handler registered for RPC"));
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->nRelockTime), 0);
    // Back to the real clock, which the tests that run after this one expect.
    SetMockTime(0);
}

TEST_F(WalletRpcTest, RelockOfAnUnloadedWalletDoesNothing)
{
    ManualTimers timers;
    // The pointer Create returns is dropped at once. Kept in a variable, it would be a reference
    // that the unloading below waits for.
    Create("gone", {NullUniValue, NullUniValue, UniValue("pw")});
    CallOn("gone", walletpassphrase, {UniValue("pw"), UniValue(60)});
    Call(unloadwallet, {UniValue("gone")});
    // Unloading does not cancel the timer, so its task is still there to fire after the wallet has
    // gone.
    ASSERT_EQ(timers.PendingTimers().size(), 1u);
    // There is no check after this call: the test passes if the task notices that its wallet is
    // gone and returns without touching it.
    timers.PendingTimers()[0].func();
}

TEST_F(WalletRpcTest, SetHdSeedFromKeysAndItsRefusals)
{
    std::shared_ptr<CWallet> wallet = Create("seed");
    const auto call = [&](const std::vector<UniValue>& params) { return CallOn("seed", sethdseed, params); };
    LegacyScriptPubKeyMan* spk_man = wallet->GetLegacyScriptPubKeyMan();
    ASSERT_NE(spk_man, nullptr);

    // A key the wallet holds, in either form, is no new seed.
    CKey held;
    {
        LOCK(wallet->cs_wallet);
        CTxDestination dest;
        std::string error;
        ASSERT_TRUE(spk_man->GetNewDestination(OutputType::BECH32, dest, error));
        // A bech32 destination holds the hash of the public key, which ToKeyID turns into the id
        // that the key manager looks keys up by.
        ASSERT_TRUE(spk_man->GetKey(ToKeyID(boost::get<WitnessV0KeyHash>(dest)), held));
    }
    CKey uncompressed;
    // The same secret, marked as uncompressed, has a different public key and so a different key
    // id. A check that looked up just the form it was given would not find it in the wallet.
    uncompressed.Set(held.begin(), held.end(), false);
    const std::string have{"Already have this key (either as an HD seed or as a loose private key)"};
    EXPECT_TRUE(RpcError([&] { call({UniValue(true), UniValue(EncodeSecret(held))}); }, RPC_INVALID_ADDRESS_OR_KEY,
                         have));
    EXPECT_TRUE(RpcError([&] { call({UniValue(true), UniValue(EncodeSecret(uncompressed))}); },
                         RPC_INVALID_ADDRESS_OR_KEY, have));
    EXPECT_TRUE(RpcError([&] { call({UniValue(true), UniValue("notakey")}); }, RPC_INVALID_ADDRESS_OR_KEY,
                         "Invalid private key"));

    CKey seed;
    seed.MakeNewKey(true);
    EXPECT_TRUE(call({UniValue(false), UniValue(EncodeSecret(seed))}).isNull());
    // "hdseedid" is the id of the seed's public key, so a seed given from outside can be
    // recognised in the reply.
    EXPECT_EQ(CallOn("seed", getwalletinfo)["hdseedid"].get_str(), seed.GetPubKey().GetID().GetHex());
    // The seed itself is now held.
    EXPECT_TRUE(RpcError([&] { call({UniValue(true), UniValue(EncodeSecret(seed))}); }, RPC_INVALID_ADDRESS_OR_KEY,
                         have));
    // Without arguments the command makes a seed of its own, so the id must no longer be that of
    // the key given above.
    EXPECT_TRUE(call({}).isNull());
    EXPECT_NE(CallOn("seed", getwalletinfo)["hdseedid"].get_str(), seed.GetPubKey().GetID().GetHex());

    // A stealth address handed out ties the wallet to its seed.
    StealthAddress stealth;
    {
        LOCK(wallet->cs_wallet);
        // The address is derived from the current seed and then entered in the address book as one
        // to receive with. From here on the seed must stay, so the sethdseed that worked a moment
        // ago is refused.
        ASSERT_TRUE(wallet->GetMWWallet()->GetStealthAddress(2, stealth));
        ASSERT_TRUE(wallet->SetAddressBook(stealth, "", "receive"));
    }
    EXPECT_TRUE(RpcError([&] { call({}); }, RPC_WALLET_ERROR,
                         "Cannot set a new HD seed while extension-block addresses of the current seed are in use"));

    // So does an extension-block coin the wallet owns.
    std::shared_ptr<CWallet> coins = Create("seed_coins");
    {
        LOCK(coins->cs_wallet);
        const mw::Coin coin = wallet_test::MakeCoin(7, 5000);
        coins->GetMWWallet()->LoadToWallet(coin);
        // The transaction itself is empty. What ties it to the extension block is the coin in its
        // wallet info, and the check has to find the coin there.
        ASSERT_NE(coins->AddToWallet(MakeTransactionRef(CMutableTransaction()), ZODE::WalletTxInfo(coin),
                                     CWalletTx::Confirmation()),
                  nullptr);
    }
    EXPECT_TRUE(RpcError([&] { CallOn("seed_coins", sethdseed); }, RPC_WALLET_ERROR,
                         "Cannot set a new HD seed while extension-block addresses of the current seed are in use"));

    // The first extra parameter disables private keys. Each of the three commands that follow
    // refuses such a wallet with its own message, and encryptwallet with its own code as well.
    Create("seed_nokeys", {UniValue(true)});
    EXPECT_TRUE(RpcError([&] { CallOn("seed_nokeys", sethdseed); }, RPC_WALLET_ERROR,
                         "Cannot set a HD seed to a wallet with private keys disabled"));
    EXPECT_TRUE(RpcError([&] { CallOn("seed_nokeys", keypoolrefill); }, RPC_WALLET_ERROR,
                         "Error: Private keys are disabled for this wallet"));
    EXPECT_TRUE(RpcError([&] { CallOn("seed_nokeys", encryptwallet, {UniValue("pw")}); }, RPC_WALLET_ENCRYPTION_FAILED,
                         "Error: wallet does not contain private keys, nothing to encrypt."));

    // A blank wallet gets its key manager and its first seed.
    Create("seed_blank", {NullUniValue, UniValue(true)});
    // Blank means without keys for now, unlike the wallet above that can never have any, so this
    // one accepts a seed and then reports it.
    EXPECT_TRUE(CallOn("seed_blank", sethdseed).isNull());
    EXPECT_TRUE(CallOn("seed_blank", getwalletinfo).exists("hdseedid"));
}

// Backups on both back ends: to a directory, to a file, never onto a loaded
// wallet's own file (which would truncate it), however the path is written.
class WalletBackupTest : public wallet_test::WalletTest
{
protected:
    // This suite has the fixture of WalletTest and not the one above, so it builds its own
    // context. The URI names no wallet, and the command finds its wallet because the test has
    // registered just one.
    UniValue Backup(const std::string& destination)
    {
        WalletContext context{&fixture().Chain(), &gArgs};
        return CallWith(util::Ref{context}, backupwallet, {UniValue(destination)}, "/");
    }
};
// Runs the test once for each database format, with GetParam() telling which; the format is also
// part of the test's name.
INSTANTIATE_TEST_SUITE_P(Formats, WalletBackupTest, wallet_test::AllFormats(), wallet_test::FormatName);

TEST_P(WalletBackupTest, CopiesToDirectoryOrFileButNeverOntoALoadedWallet)
{
    AddWallet(fixture().SharedWallet());
    const fs::path dir = fixture().WalletDir();
    const bool bdb = GetParam() == DatabaseFormat::BERKELEY;
    const fs::path own_file = dir / "w" / "wallet.dat";
    // Fatal on failure: the refusals below are about this very file, and without it they would
    // prove nothing.
    ASSERT_TRUE(fs::exists(own_file));

    EXPECT_TRUE(Backup((dir / "copy.dat").string()).isNull());
    EXPECT_GT(fs::file_size(dir / "copy.dat"), 0u);
    // Over an existing file that is no loaded wallet.
    EXPECT_TRUE(Backup((dir / "copy.dat").string()).isNull());
    // Given a directory, the backup lands in it under the wallet file's own name, "wallet.dat".
    // This part and the refusal for a directory further down run for Berkeley DB alone.
    if (bdb) {
        fs::create_directories(dir / "into");
        EXPECT_TRUE(Backup((dir / "into").string()).isNull());
        EXPECT_TRUE(fs::exists(dir / "into" / "wallet.dat"));
    }

    // A second loaded wallet file beside it.
    DatabaseOptions options;
    options.require_create = true;
    options.require_format = GetParam();
    DatabaseStatus status;
    bilingual_str error;
    // This is an open database and nothing more, never added to the list of wallets. Its file must
    // be refused all the same, so the check has to know the open databases and not just the
    // registered wallets.
    std::unique_ptr<WalletDatabase> other = MakeDatabase(dir / "other", options, status, error);
    ASSERT_TRUE(other) << error.original;
    // A record is written so that the file has content, which the size check at the end would miss
    // if a backup had emptied it.
    ASSERT_TRUE(WalletBatch(*other).WriteMinVersion(FEATURE_LATEST));
    const fs::path other_file = dir / "other" / "wallet.dat";

    fs::create_symlink(own_file, dir / "link.dat");

    const std::string refused = "Error: Wallet backup failed! destination is a loaded wallet's file";
    // Four ways to reach a file in use: its plain path, the same path with a "." in it, a symbolic
    // link to it, and the other open database. Comparing the paths as text would let the second
    // and third through.
    for (const fs::path& target : {own_file, dir / "w" / "." / "wallet.dat", dir / "link.dat", other_file}) {
        EXPECT_TRUE(RpcError([&] { Backup(target.string()); }, RPC_WALLET_ERROR, refused)) << target;
    }
    if (bdb) {
        // Here the target is a directory, but the file name added to it would make it the wallet's
        // own file, so the check must look at the final path.
        EXPECT_TRUE(RpcError([&] { Backup((dir / "w").string()); }, RPC_WALLET_ERROR, refused));
    }
    // A link to a file that is no wallet is refused too, named as a link.
    fs::create_symlink(dir / "copy.dat", dir / "copy-link.dat");
    EXPECT_TRUE(RpcError([&] { Backup((dir / "copy-link.dat").string()); }, RPC_WALLET_ERROR,
                         "Error: Wallet backup failed! " + (dir / "copy-link.dat").string() +
                             " is a symbolic link; name the file itself"));
    // The link has to be left as it was, neither followed nor replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dir / "copy-link.dat"));
    // Nothing was truncated, and the wallet still copies from its file.
    EXPECT_GT(fs::file_size(own_file), 0u);
    EXPECT_GT(fs::file_size(other_file), 0u);
    // One more backup to a new name shows that the refused attempts have left the wallet's
    // database open and usable.
    EXPECT_TRUE(Backup((dir / "again.dat").string()).isNull());
    EXPECT_GT(fs::file_size(dir / "again.dat"), 0u);
}

} // namespace
