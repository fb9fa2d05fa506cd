// Tests of the address, label, address description, balance and
// received-amount commands, run as the dispatcher runs them against a wallet
// on a real chain: records enter the wallet with the depth a test chooses,
// extension-block coins as the wallet stores them once it has recognised an
// output.

#include <amount.h>
#include <key.h>
#include <key_io.h>
#include <mw/models/wallet/Coin.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <random.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <wallet/rpcwallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>
#include <zode/zode_wallet.h>

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <univalue.h>

namespace {

using wallet_test::ForeignScript;
using wallet_test::MakeCoin;
using wallet_test::RecordsTest;
using wallet_test::Seed;

using wallet_test::CENT;

using Builder = RPCHelpMan (*)();

// The outcome of one call: the result, or the error object {"code",
// "message"} when `error` is not null.
struct Outcome {
    // Stays null when the command threw. A null result is no sign of failure, though, because
    // setlabel answers null on success; that is why ok() looks at `error` alone.
    UniValue result;
    UniValue error;

    bool ok() const { return error.isNull(); }
    // Gives 0 on success. The RPC error codes are all non-zero, so a test that expects a given
    // code cannot pass when the call went through.
    int code() const { return error.isNull() ? 0 : error["code"].get_int(); }
    std::string message() const { return error.isNull() ? "" : error["message"].get_str(); }
};

// Adds the quotes but escapes nothing, so the text must not hold a quote or a backslash.
// Addresses, hex and the plain labels used here meet that.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The member names of a JSON object, in order.
std::vector<std::string> MemberNames(const UniValue& obj) { return obj.getKeys(); }

// Fixture that drives the commands through their JSON interface. Call() turns a command and its
// parameter text into an Outcome, Ok() adds the expectation of success, and Amount() reads the
// result as a number of units. These helpers are static and take no wallet: the request finds it
// among the loaded wallets, where SetUp() puts the fixture's own. The remaining helpers prepare
// labelled, watched and stealth addresses for the tests to pay.
class AddressRpcTest : public RecordsTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the wallet registered below belongs to the state it
        // prepares. If registration fails, the fatal assertion keeps the test body from running,
        // since a command could then find no wallet.
        RecordsTest::SetUp();
        // The only loaded wallet: a request that names none reaches it.
        ASSERT_TRUE(AddWallet(fixture().SharedWallet()));
    }

    // Runs the command with positional `params` (JSON text), answering as the
    // dispatcher answers: a thrown error object, or any other exception as
    // RPC_MISC_ERROR with its text.
    static Outcome Call(Builder builder, const std::string& params = "[]")
    {
        // Holds no object: these commands reach the wallet through the list of loaded wallets and
        // not through a context. Being static, it outlives each request built on it.
        static const util::Ref no_context;
        JSONRPCRequest request(no_context);
        // The name is read from the command's own description, so it cannot drift from the builder
        // under test.
        request.strMethod = builder().m_name;
        // A malformed literal in a test shows up here, with its text, instead of as a puzzling
        // answer from the command. The check is not fatal, so the call still goes ahead.
        EXPECT_TRUE(request.params.read(params)) << params;
        Outcome out;
        try {
            // HandleRequest() checks the number of arguments against the description before it
            // runs the command. A wrong count therefore throws the help text, which would come
            // back from here as RPC_MISC_ERROR with the whole help as its message.
            out.result = builder().HandleRequest(request);
        } catch (const UniValue& error) {
            // Commands throw their own errors as a UniValue object with code and message, and that
            // type is not a std::exception, so it needs its own handler. Type mismatches found
            // while reading a parameter are plain exceptions and land in the next handler, which
            // is why the tests expect RPC_MISC_ERROR for them.
            out.error = error;
        } catch (const std::exception& e) {
            out.error = JSONRPCError(RPC_MISC_ERROR, e.what());
        }
        return out;
    }

    static UniValue Ok(Builder builder, const std::string& params = "[]")
    {
        const Outcome out = Call(builder, params);
        // A fatal assertion cannot be used in a function that returns a value. After a failure the
        // caller gets a null result, and reading a string or number from that throws, so the test
        // still stops close to the cause.
        EXPECT_TRUE(out.ok()) << params << ": " << out.message();
        return out.result;
    }

    static CAmount Amount(Builder builder, const std::string& params = "[]")
    {
        const UniValue result = Ok(builder, params);
        // -1 marks a result that is not a number, for instance after a failed call; no test
        // expects a negative amount, so it cannot be mistaken for a right answer.
        // AmountFromValue() also throws for amounts out of the money range, so the test of very
        // large sums compares text instead.
        return result.isNum() ? AmountFromValue(result) : -1;
    }

    // A labelled receiving address of the wallet.
    CTxDestination Receiving(const std::string& label, OutputType type = OutputType::BECH32)
    {
        const CTxDestination dest = fixture().NewDestination(type);
        // The purpose is stored next to the label and matters to the tests: listlabels filters by
        // it and getaddressesbylabel reports it. An address that skips this step is unknown to the
        // address book, which some tests want on purpose.
        EXPECT_TRUE(wallet().SetAddressBook(dest, label, "receive"));
        return dest;
    }

    // A watched foreign script, labelled.
    CScript WatchOnly(const std::string& label)
    {
        const CScript script = ForeignScript();
        {
            // The key-store lock is needed to add the script, and the inner scope drops it again
            // before the address book is touched.
            LOCK(Keys().cs_KeyStore);
            EXPECT_TRUE(Keys().AddWatchOnly(script));
        }
        CTxDestination dest;
        EXPECT_TRUE(ExtractDestination(script, dest));
        EXPECT_TRUE(wallet().SetAddressBook(dest, label, "receive"));
        // The script is returned and not the address, because callers use it directly as the
        // output script of a payment. Those that need the address extract it again.
        return script;
    }

    // A stealth address handed out by getnewaddress, and its address index.
    std::pair<StealthAddress, uint32_t> NewStealthAddress(const std::string& label)
    {
        // Goes through the command itself, so the address, its label and its metadata come about
        // as they would for a user.
        const CTxDestination dest = DecodeDestination(Ok(getnewaddress, "[" + Quoted(label) + ", \"zode\"]").get_str());
        // The pointer form of boost::get answers null for another alternative, where the reference
        // form would throw. The two early returns hand back an empty pair, since a function with a
        // return value cannot use fatal assertions.
        const StealthAddress* address = boost::get<StealthAddress>(&dest);
        if (address == nullptr) {
            ADD_FAILURE() << "not a stealth address";
            return {};
        }
        const std::unique_ptr<CKeyMetadata> meta = Keys().GetMetadata(dest);
        // Both the metadata and the index inside it may be absent, so each is tested before it is
        // dereferenced. The index matters because MakeCoin() takes it to build a coin that belongs
        // to this address.
        if (!meta || !meta->zode_index) {
            ADD_FAILURE() << "no extension-block index";
            return {};
        }
        return {*address, *meta->zode_index};
    }

    // Also works for a wrapped witness address: GetKeyForDestination() finds the key behind the
    // script hash, which the address-info test relies on. If the key is not found, the expectation
    // fails and the returned key is invalid.
    CPubKey PubKeyOf(const CTxDestination& dest)
    {
        CPubKey pubkey;
        // One lock covers both the lookup of the key id and the lookup of the key.
        LOCK(Keys().cs_KeyStore);
        EXPECT_TRUE(Keys().GetPubKey(GetKeyForDestination(Keys(), dest), pubkey));
        return pubkey;
    }

    // The expected `scriptPubKey` text, computed without the command. It is used for transparent
    // destinations; stealth ones are checked by their two public keys instead.
    static std::string Script(const CTxDestination& dest) { return HexStr(GetScriptForDestination(dest)); }
};

// Every command's logic is above the storage layer: one back end suffices.
INSTANTIATE_TEST_SUITE_P(Formats, AddressRpcTest, ::testing::Values(DatabaseFormat::SQLITE), wallet_test::FormatName);

// The help of every command renders (a malformed description would throw
// its internal error instead), names the command and lists its arguments in
// table order; a wrong number of arguments is answered with the help.
TEST(AddressRpcHelp, EveryCommandRendersItsHelp)
{
    struct Case {
        Builder builder;
        std::vector<std::string> args;
    };
    // The argument lists are written out here, so renaming, adding or reordering an argument
    // breaks this test until the table follows. Positional callers depend on that order.
    const std::vector<Case> cases{
        {addmultisigaddress, {"nrequired", "keys", "label", "address_type"}},
        {getaddressesbylabel, {"label"}},
        {getaddressinfo, {"address"}},
        {getnewaddress, {"label", "address_type"}},
        {getrawchangeaddress, {"address_type"}},
        {listaddressgroupings, {}},
        {listlabels, {"purpose"}},
        {setlabel, {"address", "label"}},
        {getbalance, {"dummy", "minconf", "include_watchonly", "avoid_reuse"}},
        {getbalances, {}},
        {getunconfirmedbalance, {}},
        {getreceivedbyaddress, {"address", "minconf"}},
        {getreceivedbylabel, {"label", "minconf"}},
        {listreceivedbyaddress, {"minconf", "include_empty", "include_watchonly", "address_filter"}},
        {listreceivedbylabel, {"minconf", "include_empty", "include_watchonly"}},
    };
    static const util::Ref no_context;
    for (const Case& c : cases) {
        const RPCHelpMan help = c.builder();
        SCOPED_TRACE(help.m_name);
        EXPECT_EQ(help.GetArgNames(), c.args);
        const std::string text = help.ToString();
        // Searching backwards from position 0 can match at position 0 and nowhere else, so a
        // result of 0 means that the text starts with the name.
        EXPECT_EQ(text.rfind(help.m_name, 0), 0u);

        JSONRPCRequest request(no_context);
        request.params = UniValue(UniValue::VARR);
        // The bound is inclusive, which gives one argument too many: two for listlabels, which
        // takes one, and one for getbalances, which takes none. The value 1 has the wrong type for
        // many of the arguments, but the count is checked before any is read.
        for (size_t i = 0; i <= c.args.size(); ++i) request.params.push_back(1);
        try {
            help.HandleRequest(request);
            ADD_FAILURE() << "too many arguments accepted";
        } catch (const std::runtime_error& e) {
            // The exception carries the help as its message, and comparing it with a std::string
            // compares the characters, not the pointers.
            EXPECT_EQ(e.what(), text);
        }
    }
}

// --- New addresses ------------------------------------------------------------------------

TEST_P(AddressRpcTest, NewAddressesOfEveryTypeAndTheirErrorsInOrder)
{
    struct ErrorCase {
        Builder builder;
        std::string params;
        int code;
        std::string message;
    };
    // The first row is wrong in both arguments, so its code shows which check runs first. "Bech32"
    // shows that type names are case-sensitive, and the number 7 fails while it is read as a
    // string, before any check of the label.
    const std::vector<ErrorCase> errors{
        // The label is tested before the type.
        {getnewaddress, "[\"*\", \"nope\"]", RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name"},
        {getnewaddress, "[\"\", \"nope\"]", RPC_INVALID_ADDRESS_OR_KEY, "Unknown address type 'nope'"},
        {getnewaddress, "[\"\", \"Bech32\"]", RPC_INVALID_ADDRESS_OR_KEY, "Unknown address type 'Bech32'"},
        {getnewaddress, "[7]", RPC_MISC_ERROR, "JSON value is not a string as expected"},
        {getrawchangeaddress, "[\"nope\"]", RPC_INVALID_ADDRESS_OR_KEY, "Unknown address type 'nope'"},
        {getrawchangeaddress, "[\"zode\"]", RPC_INVALID_ADDRESS_OR_KEY,
         "ZODE address type not yet supported for raw transactions"},
    };
    for (const ErrorCase& c : errors) {
        const Outcome out = Call(c.builder, c.params);
        EXPECT_EQ(out.code(), c.code) << c.params;
        EXPECT_EQ(out.message(), c.message) << c.params;
    }

    // The alternatives as the tests here meet them: 1 key hash, 2 script hash, 3 witness script
    // hash, 4 witness key hash, 6 stealth address. The numbers are positions in the variant, so
    // inserting or moving an alternative shifts them throughout these tests.
    struct TypeCase {
        std::string params;
        int which; // the CTxDestination alternative
    };
    for (const TypeCase& c : std::vector<TypeCase>{
             {"[]", 4},                              // the default type: bech32
             {"[\"lbl\", \"legacy\"]", 1},
             {"[\"lbl\", \"p2sh-segwit\"]", 2},
             {"[\"lbl\", \"bech32\"]", 4},
             {"[\"lbl\", \"zode\"]", 6},
         }) {
        const CTxDestination dest = DecodeDestination(Ok(getnewaddress, c.params).get_str());
        EXPECT_EQ(dest.which(), c.which) << c.params;
        // Taken after the command has returned and held to the end of the iteration, because
        // `entry` points at data of the wallet and is read further down.
        LOCK(wallet().cs_wallet);
        EXPECT_EQ(wallet().IsMine(dest), ISMINE_SPENDABLE) << c.params;
        const CAddressBookData* entry = wallet().FindAddressBookEntry(dest);
        ASSERT_NE(entry, nullptr) << c.params;
        EXPECT_EQ(entry->GetLabel(), c.params == "[]" ? "" : "lbl");
        EXPECT_EQ(entry->purpose, "receive");
    }

    // Change addresses stay out of the address book.
    const CTxDestination change = DecodeDestination(Ok(getrawchangeaddress, "[\"legacy\"]").get_str());
    EXPECT_EQ(change.which(), 1);
    {
        LOCK(wallet().cs_wallet);
        EXPECT_EQ(wallet().IsMine(change), ISMINE_SPENDABLE);
        // By default the lookup hides entries that count as change. Allowing them makes the null
        // answer mean that there is no entry of either kind.
        EXPECT_EQ(wallet().FindAddressBookEntry(change, /* allow_change */ true), nullptr);
    }

    // The refusal of stealth change follows the type in force: the change
    // default, else the address default.
    wallet().m_default_address_type = OutputType::ZODE;
    // No change type is set yet, so the stealth address default decides and the call is refused.
    // Naming "bech32" on the next line overrides it and gives alternative 4, while getnewaddress
    // follows the same default and gives 6. Once the change default is p2sh-segwit, the result is
    // 2 although the address default is still stealth.
    EXPECT_EQ(Call(getrawchangeaddress).code(), RPC_INVALID_ADDRESS_OR_KEY);
    EXPECT_EQ(DecodeDestination(Ok(getrawchangeaddress, "[\"bech32\"]").get_str()).which(), 4);
    EXPECT_EQ(DecodeDestination(Ok(getnewaddress).get_str()).which(), 6);
    wallet().m_default_change_type = OutputType::P2SH_SEGWIT;
    EXPECT_EQ(DecodeDestination(Ok(getrawchangeaddress).get_str()).which(), 2);
    wallet().m_default_change_type = OutputType::ZODE;
    wallet().m_default_address_type = OutputType::BECH32;
    // The reverse of the first refusal: the address default is bech32 again, yet the change
    // default is stealth and wins.
    const Outcome refused = Call(getrawchangeaddress);
    EXPECT_EQ(refused.code(), RPC_INVALID_ADDRESS_OR_KEY);
    EXPECT_EQ(refused.message(), "ZODE address type not yet supported for raw transactions");
}

TEST_P(AddressRpcTest, StealthAddressNeedsAnUnlockedWallet)
{
    const SecureString passphrase{"correct horse"};
    ASSERT_TRUE(wallet().EncryptWallet(passphrase));
    // Encrypting leaves the wallet locked, and the refusals below depend on that state.
    ASSERT_TRUE(wallet().IsLocked());

    const Outcome locked = Call(getnewaddress, "[\"\", \"zode\"]");
    EXPECT_EQ(locked.code(), RPC_WALLET_UNLOCK_NEEDED);
    EXPECT_EQ(locked.message(), "Error: Please enter the wallet passphrase with walletpassphrase first.");
    // The label is still checked first.
    EXPECT_EQ(Call(getnewaddress, "[\"*\", \"zode\"]").code(), RPC_WALLET_INVALID_LABEL_NAME);
    // Transparent addresses come from the pool, which needs no unlocking.
    EXPECT_TRUE(Call(getnewaddress, "[\"\", \"bech32\"]").ok());

    // Nothing but the lock changes between the refused request and this one, so the lock was what
    // stood in its way.
    ASSERT_TRUE(wallet().Unlock(passphrase));
    const CTxDestination dest = DecodeDestination(Ok(getnewaddress, "[\"\", \"zode\"]").get_str());
    EXPECT_EQ(dest.which(), 6);
}

// --- Labels ---------------------------------------------------------------------------------

TEST_P(AddressRpcTest, LabelsPurposesAndLookups)
{
    // Three kinds of address are labelled below: one with its key in the wallet, one the wallet
    // knows nothing of, and one it only watches. setlabel derives the purpose from that, "receive"
    // for the first and the last and "send" for the foreign one.
    const std::string own = EncodeDestination(fixture().NewDestination());
    CTxDestination foreign_dest;
    ASSERT_TRUE(ExtractDestination(ForeignScript(), foreign_dest));
    const std::string foreign = EncodeDestination(foreign_dest);
    CTxDestination watched_dest;
    ASSERT_TRUE(ExtractDestination(WatchOnly("w"), watched_dest));
    const std::string watched = EncodeDestination(watched_dest);

    // The address is tested before the label.
    const Outcome bad_address = Call(setlabel, "[\"nope\", \"*\"]");
    EXPECT_EQ(bad_address.code(), RPC_INVALID_ADDRESS_OR_KEY);
    EXPECT_EQ(bad_address.message(), "Invalid Quorvalenton address");
    EXPECT_EQ(Call(setlabel, "[" + Quoted(own) + ", \"*\"]").code(), RPC_WALLET_INVALID_LABEL_NAME);

    // A successful setlabel answers null. The third call moves the watched address from "w" to the
    // empty label, which is a label like any other, so "w" disappears from the later lists.
    EXPECT_TRUE(Ok(setlabel, "[" + Quoted(own) + ", \"x\"]").isNull());
    EXPECT_TRUE(Ok(setlabel, "[" + Quoted(foreign) + ", \"x\"]").isNull());
    EXPECT_TRUE(Ok(setlabel, "[" + Quoted(watched) + ", \"\"]").isNull());

    UniValue by_x = Ok(getaddressesbylabel, "[\"x\"]");
    EXPECT_EQ(by_x.size(), 2u);
    // The result is an object keyed by address, so members are looked up by the address text and
    // not by position.
    EXPECT_EQ(by_x[own]["purpose"].get_str(), "receive");
    EXPECT_EQ(by_x[foreign]["purpose"].get_str(), "send");
    const UniValue by_default = Ok(getaddressesbylabel, "[\"\"]");
    ASSERT_EQ(by_default.size(), 1u);
    EXPECT_EQ(by_default[watched]["purpose"].get_str(), "receive");

    // Relabelling replaces label and purpose.
    ASSERT_TRUE(wallet().SetAddressBook(foreign_dest, "x", "unknown"));
    // A purpose written straight to the address book is reported as it stands. The setlabel call
    // that follows works the purpose out afresh, so "unknown" becomes "send" again under the new
    // label "y".
    EXPECT_EQ(Ok(getaddressesbylabel, "[\"x\"]")[foreign]["purpose"].get_str(), "unknown");
    Ok(setlabel, "[" + Quoted(foreign) + ", \"y\"]");
    by_x = Ok(getaddressesbylabel, "[\"x\"]");
    EXPECT_EQ(MemberNames(by_x), std::vector<std::string>{own});
    EXPECT_EQ(Ok(getaddressesbylabel, "[\"y\"]")[foreign]["purpose"].get_str(), "send");

    // An entry that only carries destination data is no address of any label.
    const CTxDestination data_only = fixture().NewDestination();
    {
        LOCK(wallet().cs_wallet);
        // Stores a key and value for the address without giving it a label or a purpose.
        wallet().LoadDestData(data_only, "used", "p");
    }
    // A label without addresses is an error here, unlike listlabels, which answers an empty array
    // for a purpose that nothing matches.
    const Outcome none = Call(getaddressesbylabel, "[\"nolabel\"]");
    EXPECT_EQ(none.code(), RPC_WALLET_INVALID_LABEL_NAME);
    EXPECT_EQ(none.message(), "No addresses with label nolabel");
    EXPECT_EQ(Call(getaddressesbylabel, "[\"*\"]").message(), "Invalid label name");

    struct ListCase {
        std::string params;
        std::string expected;
    };
    // At this point the own address is "x" with "receive", the foreign one "y" with "send", and
    // the watched one has the empty label with "receive". An empty purpose means no filter, and
    // "Send" matches nothing because the comparison is exact.
    for (const ListCase& c : std::vector<ListCase>{
             // Byte order, each once; "w" was relabelled; no data-only entry.
             {"[]", R"(["","x","y"])"},
             {"[\"\"]", R"(["","x","y"])"},
             {"[\"receive\"]", R"(["","x"])"},
             {"[\"send\"]", R"(["y"])"},
             {"[\"Send\"]", R"([])"},
         }) {
        EXPECT_EQ(Ok(listlabels, c.params).write(), c.expected) << c.params;
    }
}

// --- Multisignature addresses -------------------------------------------------------------

TEST_P(AddressRpcTest, MultisigAddressesAndTheirChecks)
{
    const CTxDestination a = fixture().NewDestination(OutputType::LEGACY);
    const CTxDestination b = fixture().NewDestination(OutputType::LEGACY);
    const CTxDestination c = fixture().NewDestination(OutputType::BECH32);
    // The order counts: the script lists the keys as given, without sorting them, so this vector
    // must match the order in the request below.
    const std::vector<CPubKey> keys{PubKeyOf(a), PubKeyOf(b), PubKeyOf(c)};
    const std::string hex_a = HexStr(keys[0]);
    const std::string hex_c = HexStr(keys[2]);

    // Keys as hex or as addresses of the wallet, in the given order.
    const UniValue made = Ok(addmultisigaddress, "[2, [" + Quoted(hex_a) + "," + Quoted(EncodeDestination(b)) + "," +
                                                     Quoted(hex_c) + "], \"ms\", \"legacy\"]");
    EXPECT_EQ(MemberNames(made), (std::vector<std::string>{"address", "redeemScript", "descriptor"}));
    // Built here from the keys, so the script, the address and the key order are checked against a
    // value that does not come from the command.
    const CScript redeem = GetScriptForMultisig(2, keys);
    EXPECT_EQ(made["redeemScript"].get_str(), HexStr(redeem));
    const CTxDestination ms = DecodeDestination(made["address"].get_str());
    EXPECT_TRUE(ms == CTxDestination(ScriptHash(redeem)));
    // "multi" and not "sortedmulti": the descriptor, too, keeps the keys in the given order.
    EXPECT_EQ(made["descriptor"].get_str().rfind("sh(multi(2,", 0), 0u) << made["descriptor"].get_str();
    {
        LOCK(wallet().cs_wallet);
        const CAddressBookData* entry = wallet().FindAddressBookEntry(ms);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetLabel(), "ms");
        // The purpose differs from the "receive" of an address made by getnewaddress.
        EXPECT_EQ(entry->purpose, "send");
    }

    // The wallet now knows the script: a bare multisignature description.
    const UniValue info = Ok(getaddressinfo, "[" + made["address"].write() + "]");
    // write() on a string value gives it back with its JSON quotes, so the address needs no
    // Quoted() in the request above. The description then lists the keys in script order and has
    // no "embedded" member, since no single inner address stands behind a bare multisignature
    // script.
    EXPECT_TRUE(info["isscript"].get_bool());
    EXPECT_EQ(info["script"].get_str(), "multisig");
    EXPECT_EQ(info["hex"].get_str(), HexStr(redeem));
    EXPECT_EQ(info["sigsrequired"].get_int(), 2);
    EXPECT_EQ(info["pubkeys"].write(), "[" + Quoted(hex_a) + "," + Quoted(HexStr(keys[1])) + "," + Quoted(hex_c) + "]");
    EXPECT_FALSE(info.exists("embedded"));
    EXPECT_EQ(info["labels"].write(), "[\"ms\"]");

    // Witness forms.
    const CTxDestination wsh =
        DecodeDestination(Ok(addmultisigaddress, "[1, [" + Quoted(hex_a) + "], \"\", \"bech32\"]")["address"].get_str());
    // The address type selects the wrapping of the same kind of script: alternative 3 is the
    // witness script hash itself, and 2 below is a script hash around it.
    EXPECT_EQ(wsh.which(), 3);
    const CTxDestination sh_wsh = DecodeDestination(
        Ok(addmultisigaddress, "[1, [" + Quoted(hex_c) + "], \"\", \"p2sh-segwit\"]")["address"].get_str());
    EXPECT_EQ(sh_wsh.which(), 2);
    // An uncompressed key makes the address legacy whatever the type asks.
    CKey uncompressed;
    // An uncompressed key takes 65 bytes, a prefix and two coordinates of 32 bytes each, hence 130
    // hex digits against 66 for a compressed one. Witness outputs require compressed keys.
    uncompressed.MakeNewKey(/* fCompressed */ false);
    const std::string hex_u = HexStr(uncompressed.GetPubKey());
    ASSERT_EQ(hex_u.size(), 130u);
    const UniValue legacy = Ok(addmultisigaddress, "[1, [" + Quoted(hex_u) + "], \"\", \"bech32\"]");
    EXPECT_TRUE(DecodeDestination(legacy["address"].get_str()) ==
                CTxDestination(ScriptHash(GetScriptForMultisig(1, {uncompressed.GetPubKey()}))));

    CTxDestination foreign;
    ASSERT_TRUE(ExtractDestination(ForeignScript(), foreign));
    std::string seventeen;
    // The same key seventeen times, with a comma before each but the first. Repeated keys are not
    // what the command objects to; the count is, one above the limit of 16.
    for (int i = 0; i < 17; ++i) seventeen += (i ? "," : "") + Quoted(hex_a);
    // Has the 66 digits and the prefix of a compressed key, so it is taken for a key and not for
    // an address. It fails because the curve has no point with an x coordinate of zero. "nokey" is
    // not hex and is therefore tried as an address.
    const std::string invalid_key = "02" + std::string(64, '0');
    struct ErrorCase {
        std::string params;
        int code;
        std::string message;
    };
    // The first row is wrong in both label and type, and the label error wins. The foreign address
    // is well formed, but the wallet has no public key for it and a hash alone cannot go into the
    // script.
    for (const ErrorCase& e : std::vector<ErrorCase>{
             {"[1, [" + Quoted(hex_a) + "], \"*\", \"nope\"]", RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name"},
             {"[1, [" + Quoted(invalid_key) + "]]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid public key: " + invalid_key},
             {"[1, [\"nokey\"]]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid address: nokey"},
             {"[1, [" + Quoted(EncodeDestination(foreign)) + "]]", RPC_INVALID_ADDRESS_OR_KEY,
              "no full public key for address " + EncodeDestination(foreign)},
             {"[1, [" + Quoted(hex_a) + "], \"\", \"nope\"]", RPC_INVALID_ADDRESS_OR_KEY, "Unknown address type 'nope'"},
             {"[1, [" + Quoted(hex_a) + "], \"\", \"zode\"]", RPC_INVALID_ADDRESS_OR_KEY,
              "ZODE address type not supported for multi-sig"},
             {"[0, [" + Quoted(hex_a) + "]]", RPC_INVALID_PARAMETER,
              "a multisignature address must require at least one key to redeem"},
             {"[2, [" + Quoted(hex_a) + "]]", RPC_INVALID_PARAMETER,
              "not enough keys supplied (got 1 keys, but need at least 2 to redeem)"},
             {"[1, [" + seventeen + "]]", RPC_INVALID_PARAMETER,
              "Number of keys involved in the multisignature address creation > 16\nReduce the number"},
         }) {
        const Outcome out = Call(addmultisigaddress, e.params);
        EXPECT_EQ(out.code(), e.code) << e.params;
        EXPECT_EQ(out.message(), e.message) << e.params;
    }
}

// --- Address description ----------------------------------------------------------------------

TEST_P(AddressRpcTest, AddressInfoOfEveryKind)
{
    const CTxDestination legacy = Receiving("l", OutputType::LEGACY);
    const CTxDestination wrapped = Receiving("p", OutputType::P2SH_SEGWIT);
    const CTxDestination native = Receiving("b", OutputType::BECH32);
    const auto [stealth, stealth_index] = NewStealthAddress("z");
    StealthAddress change;
    // Asked of the stealth wallet directly, since no command hands out the change address. The
    // assertion is fatal because `change` is filled in only on success.
    ASSERT_TRUE(wallet().zode_wallet->GetStealthAddress(mw::CHANGE_INDEX, change));
    const StealthAddress foreign_stealth = StealthAddress::Random();
    CTxDestination foreign_pkh;
    {
        CKey key;
        key.MakeNewKey(true);
        foreign_pkh = PKHash(key.GetPubKey());
    }
    // A version 1 program of 32 bytes, holding the values 0 to 31. The braces clear the structure
    // first, so the bytes beyond `length` are zero.
    WitnessUnknown v1{};
    v1.version = 1;
    v1.length = 32;
    for (unsigned i = 0; i < 32; ++i) v1.program[i] = static_cast<unsigned char>(i);

    // Member order for a key the wallet knows everything of.
    const UniValue native_info = Ok(getaddressinfo, "[" + Quoted(EncodeDestination(native)) + "]");
    // The comparison covers the whole list, so a new, missing or moved member fails it. A native
    // witness address has no "embedded" member, and its key details stand at the top level.
    EXPECT_EQ(MemberNames(native_info),
              (std::vector<std::string>{"address", "scriptPubKey", "ismine", "solvable", "desc", "iswatchonly",
                                        "isscript", "iswitness", "witness_version", "witness_program", "iszode",
                                        "pubkey", "ischange", "timestamp", "hdkeypath", "hdseedid",
                                        "hdmasterfingerprint", "labels"}));
    EXPECT_EQ(native_info["pubkey"].get_str(), HexStr(PubKeyOf(native)));
    EXPECT_EQ(native_info["hdkeypath"].get_str().rfind("m/", 0), 0u);
    // The seed id is a 20-byte hash, 40 hex digits, and the fingerprint has 4 bytes, 8 digits.
    EXPECT_EQ(native_info["hdseedid"].get_str().size(), 40u);
    EXPECT_EQ(native_info["hdmasterfingerprint"].get_str().size(), 8u);
    EXPECT_EQ(native_info["labels"].write(), "[\"b\"]");

    // The same address in upper case is accepted and shown canonically.
    EXPECT_EQ(Ok(getaddressinfo, "[" + Quoted(ToUpper(EncodeDestination(native))) + "]")["address"].get_str(),
              EncodeDestination(native));

    // `mine` and `change` are the expected flags. `present` and `absent` name members that must or
    // must not appear, so a command that reports too much about a foreign address fails as well as
    // one that reports too little.
    struct Case {
        const char* name;
        CTxDestination dest;
        bool mine, change;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases{
        {"own legacy", legacy, true, false, {"pubkey", "iscompressed", "desc", "hdkeypath"}, {"embedded", "script"}},
        {"own p2sh-segwit", wrapped, true, false, {"script", "hex", "pubkey", "embedded"}, {"iscompressed"}},
        {"own stealth", stealth, true, false, {"scan_pubkey", "spend_pubkey", "timestamp", "hdkeypath"},
         {"scriptPubKey", "pubkey"}},
        {"own change stealth", change, true, true, {"scan_pubkey", "spend_pubkey"}, {"scriptPubKey"}},
        {"foreign stealth", foreign_stealth, false, false, {"scan_pubkey", "spend_pubkey"},
         {"scriptPubKey", "desc", "timestamp"}},
        {"foreign p2pkh", foreign_pkh, false, false, {"scriptPubKey"}, {"pubkey", "desc", "timestamp", "hdkeypath"}},
        {"witness v1", v1, false, false, {"witness_version", "witness_program"}, {"isscript", "pubkey"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UniValue info = Ok(getaddressinfo, "[" + Quoted(EncodeDestination(c.dest)) + "]");
        EXPECT_EQ(info["address"].get_str(), EncodeDestination(c.dest));
        EXPECT_EQ(info["ismine"].get_bool(), c.mine);
        // "solvable" is left unchecked for stealth addresses. For the others in this table it
        // equals ownership, because none of them is merely watched; for the same reason
        // "iswatchonly" is expected to be false throughout.
        if (c.dest.which() != 6) {
            EXPECT_EQ(info["solvable"].get_bool(), c.mine);
        }
        EXPECT_FALSE(info["iswatchonly"].get_bool());
        EXPECT_EQ(info["ischange"].get_bool(), c.change);
        EXPECT_EQ(info["iszode"].get_bool(), c.dest.which() == 6);
        for (const std::string& key : c.present) EXPECT_TRUE(info.exists(key)) << key;
        for (const std::string& key : c.absent) EXPECT_FALSE(info.exists(key)) << key;
        if (const StealthAddress* address = boost::get<StealthAddress>(&c.dest)) {
            EXPECT_FALSE(info["isscript"].get_bool());
            EXPECT_FALSE(info["iswitness"].get_bool());
            EXPECT_EQ(info["scan_pubkey"].get_str(), address->GetScanPubKey().ToHex());
            EXPECT_EQ(info["spend_pubkey"].get_str(), address->GetSpendPubKey().ToHex());
            // A compressed public key of 33 bytes, hence 66 hex digits.
            EXPECT_EQ(info["scan_pubkey"].get_str().size(), 66u);
        } else {
            EXPECT_EQ(info["scriptPubKey"].get_str(), Script(c.dest));
        }
    }

    // A stealth address handed out keeps the key path it was derived with.
    EXPECT_EQ(Ok(getaddressinfo, "[" + Quoted(EncodeDestination(stealth)) + "]")["hdkeypath"].get_str(),
              "x/" + std::to_string(stealth_index));
    EXPECT_EQ(Ok(getaddressinfo, "[" + Quoted(EncodeDestination(stealth)) + "]")["labels"].write(), "[\"z\"]");

    // A wrapped witness key: its script, and the native address embedded.
    const UniValue wrapped_info = Ok(getaddressinfo, "[" + Quoted(EncodeDestination(wrapped)) + "]");
    EXPECT_EQ(wrapped_info["script"].get_str(), "witness_v0_keyhash");
    // The same key as a native witness address. Its output script is the redeem script of the
    // wrapped form, so it must equal the outer "hex", and both levels must show the same public
    // key.
    const CTxDestination inner = WitnessV0KeyHash(PubKeyOf(wrapped));
    EXPECT_EQ(wrapped_info["hex"].get_str(), Script(inner));
    const UniValue& embedded = wrapped_info["embedded"];
    EXPECT_EQ(embedded["address"].get_str(), EncodeDestination(inner));
    EXPECT_EQ(embedded["pubkey"].get_str(), wrapped_info["pubkey"].get_str());
    // These members speak of the wallet's relation to the address, which is told once, at the
    // outer level.
    for (const char* key : {"ismine", "iswatchonly", "solvable", "desc", "ischange", "timestamp", "labels"}) {
        EXPECT_FALSE(embedded.exists(key)) << key;
    }

    const Outcome invalid = Call(getaddressinfo, "[\"notanaddress\"]");
    EXPECT_EQ(invalid.code(), RPC_INVALID_ADDRESS_OR_KEY);
    EXPECT_EQ(invalid.message(), "Invalid address");
    EXPECT_EQ(Call(getaddressinfo, "[1]").message(), "JSON value is not a string as expected");
}

// --- Balances -----------------------------------------------------------------------------------

TEST_P(AddressRpcTest, BalancesAndTheirFilters)
{
    const CTxDestination receive = Receiving("r");
    const CScript receive_script = GetScriptForDestination(receive);
    // The records below give each figure its own amount, so a coin that lands in the wrong place
    // is visible: 5 own and confirmed, 3 watched, 1 own and unconfirmed, 50 from a coinbase.
    Add(MakeTx({}, {CTxOut(5 * COIN, receive_script)}), 2);
    Add(MakeTx({}, {CTxOut(3 * COIN, WatchOnly("w"))}), 2);
    CWalletTx& pending = Add(MakeTx({}, {CTxOut(1 * COIN, GetScriptForDestination(Receiving("p")))}), 0);
    // An unconfirmed record counts as pending only while it is in the memory pool. Without this
    // flag the 1 coin would show up in neither the pending nor the trusted figure.
    pending.fInMempool = true;
    // With one confirmation a coinbase is far from maturity, so its 50 coins go to "immature" and
    // stay out of getbalance.
    Add(MakeCoinbase(GetScriptForDestination(Receiving("c")), 50 * COIN), 1);

    struct Case {
        std::string params;
        CAmount expected;
    };
    // The 5 coins have depth 2, so a minimum of 2 keeps them and 3 drops them; a negative minimum
    // acts like none. Even a minimum of 0 leaves out the pending coin, because it is not trusted.
    // Watched coins add 3, making 8. A null leaves an argument at its default.
    for (const Case& c : std::vector<Case>{
             {"[]", 5 * COIN},
             {"[\"*\", 2]", 5 * COIN},
             {"[\"*\", 3]", 0},
             {"[null, -4]", 5 * COIN},
             {"[null, 0, true]", 8 * COIN},
             {"[\"*\", 0, false, false]", 5 * COIN},
         }) {
        EXPECT_EQ(Amount(getbalance, c.params), c.expected) << c.params;
    }
    struct ErrorCase {
        std::string params;
        int code;
        std::string message;
    };
    // Asking to avoid reuse is refused while the wallet lacks the feature, whereas passing false
    // in the table above is accepted.
    for (const ErrorCase& e : std::vector<ErrorCase>{
             {"[\"\"]", RPC_METHOD_DEPRECATED, "dummy first argument must be excluded or set to \"*\"."},
             {"[\"x\", 1]", RPC_METHOD_DEPRECATED, "dummy first argument must be excluded or set to \"*\"."},
             {"[null, 0, false, true]", RPC_WALLET_ERROR, "wallet does not have the \"avoid reuse\" feature enabled"},
             {"[null, \"1\"]", RPC_MISC_ERROR, "JSON value is not an integer as expected"},
         }) {
        const Outcome out = Call(getbalance, e.params);
        EXPECT_EQ(out.code(), e.code) << e.params;
        EXPECT_EQ(out.message(), e.message) << e.params;
    }

    UniValue balances = Ok(getbalances);
    EXPECT_EQ(MemberNames(balances), (std::vector<std::string>{"mine", "watchonly"}));
    EXPECT_EQ(MemberNames(balances["mine"]), (std::vector<std::string>{"trusted", "untrusted_pending", "immature"}));
    EXPECT_EQ(AmountFromValue(balances["mine"]["trusted"]), 5 * COIN);
    EXPECT_EQ(AmountFromValue(balances["mine"]["untrusted_pending"]), 1 * COIN);
    EXPECT_EQ(AmountFromValue(balances["mine"]["immature"]), 50 * COIN);
    EXPECT_EQ(AmountFromValue(balances["watchonly"]["trusted"]), 3 * COIN);
    EXPECT_EQ(AmountFromValue(balances["watchonly"]["untrusted_pending"]), 0);
    EXPECT_EQ(Amount(getunconfirmedbalance), 1 * COIN);

    // With reuse avoided, coins on a used address leave the spendable
    // figures for "used".
    wallet().SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    {
        LOCK(wallet().cs_wallet);
        // The mark is written through a database batch, and the wallet lock guards the
        // address-book data it changes.
        WalletBatch batch(wallet().GetDatabase());
        ASSERT_TRUE(wallet().AddDestData(batch, receive, "used", "p"));
    }
    // The earlier queries left amounts cached on the records. They must be dropped, or the next
    // call could still answer with figures from before the address was marked.
    wallet().MarkDirty();
    balances = Ok(getbalances);
    EXPECT_EQ(MemberNames(balances["mine"]), (std::vector<std::string>{"trusted", "untrusted_pending", "immature", "used"}));
    EXPECT_EQ(AmountFromValue(balances["mine"]["trusted"]), 0);
    EXPECT_EQ(AmountFromValue(balances["mine"]["used"]), 5 * COIN);
    // With the feature on, reuse is avoided by default, so the 5 coins vanish. Passing false
    // brings them back, and passing true, an error before, is now accepted.
    EXPECT_EQ(Amount(getbalance), 0);
    EXPECT_EQ(Amount(getbalance, "[\"*\", 0, false, false]"), 5 * COIN);
    EXPECT_EQ(Amount(getbalance, "[\"*\", 0, false, true]"), 0);

    // A watch-only wallet counts what it watches unless told otherwise.
    wallet().SetWalletFlag(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    // The 3 coins are the watched ones alone: the own 5 lie on the used address and stay excluded.
    // An explicit false for watch-only overrides the changed default and leaves 0.
    EXPECT_EQ(Amount(getbalance), 3 * COIN);
    EXPECT_EQ(Amount(getbalance, "[\"*\", 0, false]"), 0);
}

TEST_P(AddressRpcTest, BalancesWithoutWatchOnlyScriptsHaveNoWatchOnlyMember)
{
    Add(MakeTx({}, {CTxOut(2 * COIN, GetScriptForDestination(Receiving("r")))}), 1);
    const UniValue balances = Ok(getbalances);
    // The member depends on whether the wallet watches any script, and this one watches none.
    EXPECT_EQ(MemberNames(balances), std::vector<std::string>{"mine"});
    EXPECT_EQ(AmountFromValue(balances["mine"]["trusted"]), 2 * COIN);
}

// --- Received amounts ---------------------------------------------------------------------------

// What an address received counts every payment to it, spent or not: the
// whole supply paid to it twice is beyond 64 bits, and is answered exactly.
// The same holds for a balance of the wallet's own and watched coins.
TEST_P(AddressRpcTest, ReceivedAmountsAndBalancesBeyond64Bits)
{
    // 75,000,000,000 coins of 100,000,000 units each. It fits a signed 64-bit integer, whose
    // maximum is about 9.22e18, but twice as much, 1.5e19, does not.
    constexpr CAmount SUPPLY = 7500000000000000000;
    const CTxDestination a = Receiving("big");
    const CScript a_script = GetScriptForDestination(a);
    const CTransactionRef first = MakeTx({}, {CTxOut(SUPPLY, a_script)});
    Add(first, 2);
    // Spends the first payment and sends it back to the same address, less a fee of one CENT. The
    // received amount counts both payments, while the balance keeps just this second one.
    Add(MakeTx({COutPoint(first->GetHash(), 0)}, {CTxOut(SUPPLY - CENT, a_script)}), 1);
    // MAX_MONEY is one coin above SUPPLY: 74999999999.99 own and 75000000001.00 watched make the
    // 150000000000.99 expected below.
    Add(MakeTx({}, {CTxOut(MAX_MONEY, WatchOnly("w"))}), 1);

    const std::string received = "149999999999.99000000";  // 2 * SUPPLY - CENT
    // Returns the "amount" of the first entry whose member `key` equals `value`. A missing entry
    // gives null, which the number check in the loop turns into a failure that names the case.
    const auto entry = [](const UniValue& list, const std::string& key, const std::string& value) -> UniValue {
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i][key].get_str() == value) return list[i]["amount"];
        }
        return NullUniValue;
    };
    struct Case {
        const char* name;
        UniValue result;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"getreceivedbyaddress", Ok(getreceivedbyaddress, "[" + Quoted(EncodeDestination(a)) + "]"), received},
             {"getreceivedbylabel", Ok(getreceivedbylabel, "[\"big\"]"), received},
             {"listreceivedbyaddress", entry(Ok(listreceivedbyaddress), "address", EncodeDestination(a)), received},
             {"listreceivedbylabel", entry(Ok(listreceivedbylabel), "label", "big"), received},
             // SUPPLY - CENT of the wallet's own and MAX_MONEY watched.
             {"getbalance with watch-only", Ok(getbalance, "[null, 0, true]"), "150000000000.99000000"},
             {"getbalance", Ok(getbalance), "74999999999.99000000"},
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.result.isNum()) << c.result.write();
        // Compares the digits as printed. Reading them back into a CAmount is no option, since the
        // sums do not fit one.
        EXPECT_EQ(c.result.getValStr(), c.expected);
    }
}

TEST_P(AddressRpcTest, ReceivedByAddressAndLabel)
{
    const CTxDestination a = Receiving("a");
    const CScript a_script = GetScriptForDestination(a);
    const CTxDestination empty = Receiving("e");
    const CScript watched = WatchOnly("w");
    const CTxDestination unlabelled = fixture().NewDestination();
    const auto [stealth, stealth_index] = NewStealthAddress("s");

    // Two outputs to one address in one transaction: both count, the id
    // twice.
    const CTransactionRef twice = MakeTx({}, {CTxOut(1 * COIN, a_script), CTxOut(2 * COIN, a_script)});
    Add(twice, 3);
    const CTransactionRef unconfirmed = MakeTx({}, {CTxOut(4 * COIN, a_script)});
    Add(unconfirmed, 0);
    Add(MakeCoinbase(a_script, 50 * COIN), 5);                       // never counted
    Add(MakeTx({}, {CTxOut(8 * COIN, a_script)}, false, 100000), 2);  // not final
    Add(MakeTx({}, {CTxOut(3 * COIN, watched)}), 1);
    // The wallet owns this address, but the address book has no label for it. The single amount
    // must find it, and the lists must not.
    Add(MakeTx({}, {CTxOut(1 * COIN, GetScriptForDestination(unlabelled))}), 1);
    // An extension-block coin the wallet found in a block.
    const mw::Coin coin = MakeCoin(stealth_index, 6 * COIN);
    LoadCoin(coin);
    // The transaction itself is empty; the coin travels in the wallet info beside it. The record
    // is kept by reference because its hash is the id that the list must show.
    const CWalletTx& coin_record = Add(MakeTransactionRef(), 2, ZODE::WalletTxInfo(coin));

    struct AmountCase {
        Builder builder;
        std::string params;
        CAmount expected;
    };
    // For `a`, the default minimum of 1 gives 1 + 2 = 3, and a minimum of 0 adds the unconfirmed 4
    // for 7. A minimum of 4 gives 0: the depth-3 payments drop out, and the coinbase, deep enough
    // at 5, is not counted either.
    for (const AmountCase& c : std::vector<AmountCase>{
             {getreceivedbyaddress, "[" + Quoted(EncodeDestination(a)) + "]", 3 * COIN},
             {getreceivedbyaddress, "[" + Quoted(EncodeDestination(a)) + ", 0]", 7 * COIN},
             {getreceivedbyaddress, "[" + Quoted(EncodeDestination(a)) + ", 4]", 0},
             {getreceivedbyaddress, "[" + Quoted(EncodeDestination(unlabelled)) + "]", 1 * COIN},
             {getreceivedbyaddress, "[" + Quoted(EncodeDestination(empty)) + "]", 0},
             // Watch-only outputs always count in the single amounts.
             {getreceivedbylabel, "[\"w\"]", 3 * COIN},
             {getreceivedbylabel, "[\"a\", 0]", 7 * COIN},
             {getreceivedbylabel, "[\"none\"]", 0},
             // The stealth address counts the coins it received.
             {getreceivedbyaddress, "[" + Quoted(EncodeDestination(stealth)) + "]", 6 * COIN},
             {getreceivedbylabel, "[\"s\"]", 6 * COIN},
         }) {
        EXPECT_EQ(Amount(c.builder, c.params), c.expected) << c.params;
    }

    CTxDestination foreign;
    ASSERT_TRUE(ExtractDestination(ForeignScript(), foreign));
    struct ErrorCase {
        Builder builder;
        std::string params;
        int code;
        std::string message;
    };
    // An address that belongs to the wallet but was never paid gives 0 above, while a valid
    // foreign one is an error. A null filter counts as given and fails to read as a string,
    // instead of meaning no filter.
    for (const ErrorCase& e : std::vector<ErrorCase>{
             {getreceivedbyaddress, "[\"nope\"]", RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvalenton address"},
             {getreceivedbyaddress, "[" + Quoted(EncodeDestination(foreign)) + "]", RPC_WALLET_ERROR,
              "Address not found in wallet"},
             {getreceivedbylabel, "[\"*\"]", RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name"},
             {listreceivedbyaddress, "[1, false, false, \"nope\"]", RPC_WALLET_ERROR,
              "address_filter parameter was invalid"},
             {listreceivedbyaddress, "[1, false, false, null]", RPC_MISC_ERROR, "JSON value is not a string as expected"},
         }) {
        const Outcome out = Call(e.builder, e.params);
        EXPECT_EQ(out.code(), e.code) << e.params;
        EXPECT_EQ(out.message(), e.message) << e.params;
    }

    // The lists: address-book entries only, in address-book order.
    const std::string a_text = EncodeDestination(a);
    const std::string s_text = EncodeDestination(stealth);
    // A missing entry comes back as null, so reading its amount or its text later makes the test
    // fail.
    const auto find = [](const UniValue& list, const std::string& address) -> UniValue {
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i]["address"].get_str() == address) return list[i];
        }
        return NullUniValue;
    };
    UniValue list = Ok(listreceivedbyaddress);
    // Entries for "a" and "s". The address "e" received nothing, "w" is watch-only, and the
    // unlabelled address has no entry; the first two of these could be asked for by argument.
    ASSERT_EQ(list.size(), 2u) << list.write();
    const UniValue a_entry = find(list, a_text);
    EXPECT_EQ(MemberNames(a_entry), (std::vector<std::string>{"address", "amount", "confirmations", "label", "txids"}));
    EXPECT_EQ(AmountFromValue(a_entry["amount"]), 3 * COIN);
    EXPECT_EQ(a_entry["confirmations"].get_int(), 3);
    EXPECT_EQ(a_entry["label"].get_str(), "a");
    // One id for each counted output, so a transaction that pays the address twice is named twice.
    EXPECT_EQ(a_entry["txids"].write(), "[" + Quoted(twice->GetHash().GetHex()) + "," + Quoted(twice->GetHash().GetHex()) + "]");
    const UniValue s_entry = find(list, s_text);
    EXPECT_EQ(AmountFromValue(s_entry["amount"]), 6 * COIN);
    EXPECT_EQ(s_entry["confirmations"].get_int(), 2);
    EXPECT_EQ(s_entry["txids"].write(), "[" + Quoted(coin_record.GetHash().GetHex()) + "]");

    list = Ok(listreceivedbyaddress, "[0, true, true]");
    // Asking for empty and watched addresses as well adds "e" and "w" to the two from before.
    ASSERT_EQ(list.size(), 4u) << list.write();
    EXPECT_EQ(AmountFromValue(find(list, a_text)["amount"]), 7 * COIN);
    // The entry shows the smallest depth among the payments it counts. With a minimum of 0 the
    // unconfirmed one joins in and brings the 3 down to 0.
    EXPECT_EQ(find(list, a_text)["confirmations"].get_int(), 0);
    const UniValue empty_entry = find(list, EncodeDestination(empty));
    EXPECT_EQ(AmountFromValue(empty_entry["amount"]), 0);
    // Without a payment there is no depth to show, and 0 stands in for it.
    EXPECT_EQ(empty_entry["confirmations"].get_int(), 0);
    EXPECT_EQ(empty_entry["txids"].write(), "[]");
    CTxDestination watched_dest;
    ASSERT_TRUE(ExtractDestination(watched, watched_dest));
    EXPECT_TRUE(find(list, EncodeDestination(watched_dest))["involvesWatchonly"].get_bool());
    EXPECT_FALSE(find(list, a_text).exists("involvesWatchonly"));

    // The filter: one address, and nothing for an address without an entry.
    list = Ok(listreceivedbyaddress, "[1, true, false, " + Quoted(a_text) + "]");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["address"].get_str(), a_text);
    // This address did receive a coin, so the empty list shows that the filter picks among
    // address-book entries and does not search the outputs.
    EXPECT_EQ(Ok(listreceivedbyaddress, "[1, true, false, " + Quoted(EncodeDestination(unlabelled)) + "]").write(), "[]");

    // Labels in byte order.
    list = Ok(listreceivedbylabel, "[1, true]");
    std::vector<std::string> labels;
    for (size_t i = 0; i < list.size(); ++i) labels.push_back(list[i]["label"].get_str());
    // The watched label is listed empty: its receipts are watch-only.
    EXPECT_EQ(labels, (std::vector<std::string>{"a", "e", "s", "w"}));
    // The order just checked makes the positions below dependable: 0 is "a", 1 "e", 2 "s" and 3
    // "w". The watched label received 3 coins but shows 0, because watch-only receipts were not
    // asked for.
    EXPECT_EQ(AmountFromValue(list[3]["amount"]), 0);
    EXPECT_EQ(MemberNames(list[0]), (std::vector<std::string>{"amount", "confirmations", "label"}));
    EXPECT_EQ(AmountFromValue(list[0]["amount"]), 3 * COIN);
    EXPECT_EQ(list[1]["confirmations"].get_int(), 0);
    EXPECT_EQ(AmountFromValue(list[2]["amount"]), 6 * COIN);
}

TEST_P(AddressRpcTest, PegOutsAreListedOnce)
{
    const CTxDestination receive = Receiving("r");
    const CScript receive_script = GetScriptForDestination(receive);

    // A peg-out of the wallet's own to one of its addresses, and the
    // integrating transaction's output that pays it.
    zode_test::SeedKeychain seed(Seed(70));
    zode_test::TransparentCoin source;
    source.outpoint = COutPoint(GetRandHash(), 0);
    source.amount = 10 * COIN;
    // A fresh key the wallet does not hold, so the coin being pegged in is foreign to it. Of its
    // 10 coins, 4 are then pegged out, with one CENT of fee at each step.
    source.key.MakeNewKey(true);
    source.script = GetScriptForDestination(WitnessV0KeyHash(source.key.GetPubKey()));
    const zode_test::ZodeTx pegin = zode_test::MakePegIn({source}, 10 * COIN, CENT, seed, CScript());
    const CAmount pegout_amount = 4 * COIN;
    const zode_test::ZodeTx pegout = zode_test::MakePegOut(pegin.coins, receive_script, pegout_amount, CENT, seed);
    const CWalletTx& own = Add(pegout.tx, 2);
    const std::set<mw::Hash> kernels = pegout.tx->zode_tx.GetKernelIDs();
    // The kernel id identifies the peg-out further down, where the first element of the set is
    // dereferenced, so there must be exactly one.
    ASSERT_EQ(kernels.size(), 1u);

    const CTransactionRef hogex =
        MakeTx({}, {CTxOut(0, CScript() << OP_9 << std::vector<unsigned char>(32, 1)), CTxOut(pegout_amount, receive_script)},
               /* hogex */ true);
    CWalletTx& hogex_record = Add(hogex, 1);
    // One entry for each output, in order. The first output is no peg-out and gets a filler; the
    // second names the kernel and the peg-out's position within it. Through this link the list can
    // tell that the output repeats a payment already counted.
    hogex_record.pegout_indices = {{mw::Hash(), 0}, {*kernels.begin(), 0}};

    // The single amount counts the integrating transaction's output, the
    // list counts the peg-out at the wallet's transaction.
    EXPECT_EQ(Amount(getreceivedbyaddress, "[" + Quoted(EncodeDestination(receive)) + "]"), pegout_amount);
    UniValue list = Ok(listreceivedbyaddress);
    ASSERT_EQ(list.size(), 1u) << list.write();
    EXPECT_EQ(AmountFromValue(list[0]["amount"]), pegout_amount);
    // The depth of the wallet's own transaction, 2, and not the 1 of the integrating one. Together
    // with the amount of 4 instead of 8, this shows which of the two records was used.
    EXPECT_EQ(list[0]["confirmations"].get_int(), 2);
    EXPECT_EQ(list[0]["txids"].write(), "[" + Quoted(own.GetHash().GetHex()) + "]");

    // A peg-out by someone else is counted at the integrating transaction.
    const CTransactionRef other_hogex =
        MakeTx({}, {CTxOut(0, CScript() << OP_9 << std::vector<unsigned char>(32, 2)), CTxOut(2 * COIN, receive_script)},
               /* hogex */ true);
    CWalletTx& other_record = Add(other_hogex, 1);
    // A random kernel id matches no record of the wallet, so nothing else accounts for this
    // payment and the output itself must be counted.
    other_record.pegout_indices = {{mw::Hash(), 0}, {wallet_test::RandomOutputId(), 0}};
    list = Ok(listreceivedbyaddress);
    ASSERT_EQ(list.size(), 1u);
    // 4 + 2 = 6 coins, and the depth falls to 1, the smaller of the two.
    EXPECT_EQ(AmountFromValue(list[0]["amount"]), pegout_amount + 2 * COIN);
    EXPECT_EQ(list[0]["confirmations"].get_int(), 1);
}

// --- Groupings ------------------------------------------------------------------------------------

TEST_P(AddressRpcTest, AddressGroupingsLinkSpentAddressesWithTheirChange)
{
    EXPECT_EQ(Ok(listaddressgroupings).write(), "[]");

    const CTxDestination a = Receiving("a");
    const CTxDestination b = Receiving("b");
    // Has no address-book entry, so its element in the answer lacks the label that the other
    // addresses carry as a third value.
    const CTxDestination change = fixture().NewChangeDestination();
    const CTransactionRef funding =
        MakeTx({}, {CTxOut(5 * COIN, GetScriptForDestination(a)), CTxOut(3 * COIN, GetScriptForDestination(b))});
    // Being paid by one transaction does not link `a` and `b`. The link comes from spending: the
    // next transaction takes the 5 coins of `a`, sends 4 away and returns 0.90 as change, which
    // joins `a` with the change address and leaves `b` on its own.
    Add(funding, 3);
    Add(MakeTx({COutPoint(funding->GetHash(), 0)},
               {CTxOut(4 * COIN, ForeignScript()), CTxOut(90 * CENT, GetScriptForDestination(change))}),
        2);

    // Each group in set order; a group's members in destination order.
    std::set<CTxDestination> first{a, change};
    std::string expected_first;
    // The addresses are made anew on each run, so their order is not known beforehand. Walking the
    // set yields the members in the order the command uses. The spent address stays in its group
    // with a balance of zero.
    for (const CTxDestination& dest : first) {
        const std::string entry = dest == a ? "[" + Quoted(EncodeDestination(a)) + ",0.00000000,\"a\"]"
                                            : "[" + Quoted(EncodeDestination(change)) + ",0.90000000]";
        expected_first += (expected_first.empty() ? "" : ",") + entry;
    }
    const std::string group_ac = "[" + expected_first + "]";
    const std::string group_b = "[[" + Quoted(EncodeDestination(b)) + ",3.00000000,\"b\"]]";
    // A set of sets sorts the groups by their members, so which group comes first also varies from
    // run to run; the expected text is put together to match.
    const std::set<std::set<CTxDestination>> order{first, {b}};
    const std::string expected =
        "[" + (*order.begin() == first ? group_ac + "," + group_b : group_b + "," + group_ac) + "]";
    EXPECT_EQ(Ok(listaddressgroupings).write(), expected);
}

} // namespace
