// zode_tx_tool: makes extension-block transactions for the end-to-end tests,
// which need a peg-in, an extension-block send and a peg-out before any
// wallet exists, two sends creating one output, and the extension input
// anyone can add to a block's body. A test program: built with the tests,
// never installed.
//
// It prints the transaction as hex for "sendrawtransaction" on the first line
// of its output, then one JSON object a line for each new extension-block
// output the seed owns; -zodecoin takes such an object back to spend the
// output. "feekernels" prints its transaction alone, "twinsend" two
// transactions first, "foreigninput" a block instead. Bad arguments give "Error: "
// and the reason on the error stream and exit status 1.
#include <chainparams.h>
#include <chainparamsbase.h>
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/standard.h>
#include <streams.h>
#include <test/util/tool_main.h>
#include <test/util/zode_txs.h>
#include <tinyformat.h>
#include <util/process.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <cstdint>
#include <exception>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>

namespace {

using test::EccContext;
using test::UsageError;

// One command's entry in the table below. Run checks the options on the command line against the
// two sets, whose names carry their leading dash, and the help prints the description.
struct Command {
    const char* description;
    std::set<std::string> required;
    std::set<std::string> optional;
};

// Accepted with every command. Run also demands -seed for every command, so it is missing from the
// required sets of COMMANDS.
const std::set<std::string> COMMON_OPTIONS{"-chain", "-seed"};

// Keyed by the command word; the map's order makes the help list the commands alphabetically. The
// table only checks and documents: a new command also needs its own branch in Run, where any name
// not picked out earlier ends up in PegOut.
const std::map<std::string, Command> COMMANDS{
    {"pegin",
     {"Moves value from a transparent coin into the extension block. Output 0 is the peg-in output (-amount), "
      "output 1 returns the rest of the coin to -change; the kernel pays -fee and the extension-block output pays "
      "the rest of -amount to the seed's address at -index. The transparent part pays no fee.",
      {"-fee", "-outpoint", "-value", "-key"},
      {"-coinscript", "-amount", "-change", "-index"}}},
    {"send",
     {"Pays -amount from the seed's coins (-zodecoin, repeatable) to -address, or to the seed's own address at "
      "-index, inside the extension block; the rest less -fee goes to the seed's change address (index 0).",
      {"-fee", "-zodecoin", "-amount"},
      {"-address", "-index", "-lockheight"}}},
    {"twinsend",
     {"Makes two sends that create one and the same output (one output id) and spend nothing in common: each pays "
      "-amount to -address, or to the seed's own address at -index, from one of two coins (-zodecoin, exactly two), "
      "and its own change less -fee to the seed's change address (index 0). No block can hold both. Prints the two "
      "transactions on the first two lines, then the outputs of the first that the seed owns.",
      {"-fee", "-zodecoin", "-amount"},
      {"-address", "-index"}}},
    {"pegout",
     {"Moves -amount of the seed's coins (-zodecoin, repeatable) out of the extension block to the transparent "
      "-address or -script; the rest less -fee goes to the seed's change address (index 0).",
      {"-fee", "-zodecoin", "-amount"},
      {"-address", "-script"}}},
    {"feekernels",
     {"A transaction of extension-block kernels only, one for each -kernelfee, each signed and paying that fee, "
      "which may lie beyond the money range (the kernels in the canonical order when every fee lies within it, "
      "else in the order given); no inputs or outputs, so its kernel sums balance only for fees of 0. For blocks "
      "and pools that must refuse it.",
      {"-kernelfee"},
      {}}},
    {"foreigninput",
     {"Prints the block -block with one more extension-block input, of the kind anyone can add to a block's body: "
      "it names an output id no output has and has one key as both its input and its output key, so that its "
      "signature verifies and the stealth sums hold. Id and key come from the seed; the header and all else "
      "stay.",
      {"-block"},
      {}}},
};

// Registers the options of all commands together, so the parser accepts any of them with any
// command; Run narrows them to the chosen command afterwards.
void SetupOptions(ArgsManager& args)
{
    SetupHelpOptions(args);
    // Numbers are registered as strings too, so that the Parse functions below see the text as
    // typed and can refuse it with a message naming the option.
    const auto add = [&](const std::string& name, const std::string& help, unsigned int flags = 0) {
        args.AddArg(name, help, ArgsManager::ALLOW_STRING | flags, OptionsCategory::OPTIONS);
    };
    add("-chain=<chain>", "Network whose address and key texts are used: main, test, signet or regtest "
                          "(default: regtest)");
    add("-seed=<hex>", "The 32-byte seed (64 hex digits) of the extension-block keys, derived as a wallet derives "
                       "them from its HD seed (required)",
        ArgsManager::SENSITIVE);
    add("-fee=<n>", "Fee in mottlins, paid by the extension-block kernel (required by pegin, send and pegout)");
    add("-amount=<n>", "Amount in mottlins: pegged in (pegin; default: the whole coin), paid (send) or pegged out "
                       "(pegout)");
    add("-outpoint=<txid:n>", "pegin: the transparent coin to spend");
    add("-value=<n>", "pegin: the coin's value in mottlins");
    add("-key=<wif>", "pegin: the private key of the coin", ArgsManager::SENSITIVE);
    add("-coinscript=<hex>", "pegin: the coin's output script (default: the key's P2WPKH script)");
    add("-change=<address>", "pegin: where the rest of the coin goes (default: back to the coin's script)");
    add("-index=<n>", "Address index of the seed that receives: pegin (default: 1, the peg-in address) and send "
                      "without -address (default: 2)");
    add("-zodecoin=<json>", "send, pegout: an extension-block coin of the seed, a JSON object as this program "
                            "prints it; repeat for several coins");
    add("-address=<address>", "send: a stealth address to pay; pegout: the transparent address to pay");
    add("-script=<hex>", "pegout: the output script to pay, instead of -address");
    add("-lockheight=<n>", "send: the lowest block height that may carry the kernel (default: none)");
    add("-block=<hex>", "foreigninput: a block with an extension block, as \"getblock\" gives it at verbosity 0");
    add("-kernelfee=<n>", "feekernels: the fee of a kernel in mottlins, from 0 to 9223372036854775807 (beyond the "
                          "money range too); repeat for several kernels");
}

// Needs args after SetupOptions, since the option part of the text comes from what is registered
// there.
std::string Usage(const ArgsManager& args)
{
    std::string usage =
        "Usage: zode_tx_tool [options] <command>\n"
        "\n"
        "Makes an extension-block transaction for tests. Prints the transaction as hex\n"
        "for \"sendrawtransaction\" on the first line, then one JSON object a line for\n"
        "each new extension-block output the seed owns:\n"
        "  {\"output_id\", \"amount\", \"address_index\", \"address\", \"shared_secret\"}\n"
        "which -zodecoin takes back, with the same -seed, to spend the output;\n"
        "\"feekernels\" prints the transaction alone, \"twinsend\" two transactions on\n"
        "the first two lines, \"foreigninput\" a block in hex instead.\n"
        "Amounts are integers in mottlins. Exit status 0 on success, 1 on an error.\n"
        "\n"
        "Commands:\n";
    for (const auto& [name, command] : COMMANDS) usage += HelpMessageOpt(name, command.description);
    // The amounts of the example fit together: the peg-in leaves 100000000 - 3000 = 99997000, the
    // send takes 50000000 + 4000 of it and returns 49993000 as change, and the peg-out uses up the
    // coin at index 2 exactly, 49996000 + 4000 = 50000000.
    usage +=
        "\n"
        "Example, a coin pegged in, sent to the seed's address 2, pegged out:\n"
        "  zode_tx_tool -seed=<hex> -fee=3000 -outpoint=<txid>:0 -value=<n> -key=<wif>\n"
        "               -amount=100000000 pegin\n"
        "  zode_tx_tool -seed=<hex> -fee=4000 -zodecoin='<JSON line of pegin>'\n"
        "               -amount=50000000 send\n"
        "  zode_tx_tool -seed=<hex> -fee=4000 -zodecoin='<JSON line of send, index 2>'\n"
        "               -amount=49996000 -address=<transparent address> pegout\n";
    return usage + "\n" + args.GetHelpMessage();
}

// Tests only that the option was given. An empty value as in "-fee=" passes here and is left to
// the parser of that value.
std::string Required(const ArgsManager& args, const std::string& name)
{
    if (!args.IsArgSet(name)) throw UsageError(name + " is required");
    return args.GetArg(name, "");
}

// Takes the text rather than the option, so an option that was left out reaches it as an empty
// string and is refused like any other malformed number.
CAmount ParseAmount(const std::string& name, const std::string& text)
{
    int64_t amount;
    if (!ParseInt64(text, &amount) || !MoneyRange(amount)) {
        throw UsageError(strprintf("%s must be an amount in mottlins from 0 to %d, not '%s'", name, MAX_MONEY, text));
    }
    return amount;
}

// The default applies only when the option is absent and is not range-checked. Indexes from
// mw::CUSTOM_KEY up do not count as address indexes, so the highest one accepted is CUSTOM_KEY -
// 1.
uint32_t ParseIndex(const ArgsManager& args, uint32_t default_index)
{
    if (!args.IsArgSet("-index")) return default_index;
    const std::string text = args.GetArg("-index", "");
    uint32_t index;
    if (!ParseUInt32(text, &index) || index >= mw::CUSTOM_KEY) {
        throw UsageError(strprintf("-index must be an address index from 0 to %u, not '%s'", mw::CUSTOM_KEY - 1, text));
    }
    return index;
}

// Refuses empty text explicitly, so a blank option can become neither an empty script nor an empty
// seed. The length is left to the caller, as Run does for the 32 bytes of -seed.
std::vector<unsigned char> ParseHexArg(const std::string& name, const std::string& text)
{
    if (text.empty() || !IsHex(text)) throw UsageError(name + " must be hex digits, not '" + text + "'");
    return ParseHex(text);
}

// Takes the bytes as the script unchanged; whether they form valid or standard opcodes is not
// looked at.
CScript ParseScript(const std::string& name, const std::string& text)
{
    const std::vector<unsigned char> bytes = ParseHexArg(name, text);
    return CScript(bytes.begin(), bytes.end());
}

// Splits at the first colon: with a full txid of 64 digits that is position 64, and everything
// from position 65 on must be one number, so "<txid>:1:2" is refused. The tests run left to right,
// so txid and n are used only when both were filled in.
COutPoint ParseOutPoint(const std::string& text)
{
    const size_t colon = text.find(':');
    uint256 txid;
    uint32_t n;
    if (colon == std::string::npos || !ParseHashStr(text.substr(0, colon), txid) ||
        !ParseUInt32(text.substr(colon + 1), &n)) {
        throw UsageError("-outpoint must be <txid>:<output number>, not '" + text + "'");
    }
    return COutPoint(txid, n);
}

// Decodes for the network chosen by SelectParams, so it must run after that call in Run. The
// result may be a transparent or a stealth address; each caller checks for the kind it needs.
CTxDestination ParseAddress(const std::string& name, const std::string& text)
{
    const CTxDestination dest = DecodeDestination(text);
    if (!IsValidDestination(dest)) throw UsageError(name + " is not an address of this network: '" + text + "'");
    return dest;
}

// Keeps the order of the command line, which decides which coin funds the first transaction of a
// twinsend. A std::invalid_argument from a malformed object is rethrown as a usage error that
// names the option; other exceptions pass through.
std::vector<mw::Coin> ParseZodeCoins(const ArgsManager& args)
{
    std::vector<mw::Coin> coins;
    for (const std::string& json : args.GetArgs("-zodecoin")) {
        try {
            coins.push_back(zode_test::CoinFromJSON(json));
        } catch (const std::invalid_argument& e) {
            throw UsageError(std::string("-zodecoin: ") + e.what());
        }
    }
    return coins;
}

// Collects one transparent coin and leaves the building to MakePegIn. With -value=150, -amount=100
// and -fee=3, output 0 carries 100, the change output 50, and the seed's extension-block output
// 97.
zode_test::ZodeTx PegIn(const ArgsManager& args, zode_test::SeedKeychain& keys, CAmount fee)
{
    zode_test::TransparentCoin coin;
    coin.outpoint = ParseOutPoint(args.GetArg("-outpoint", ""));
    coin.amount = ParseAmount("-value", args.GetArg("-value", ""));
    coin.key = DecodeSecret(args.GetArg("-key", ""));
    // Must come before the default script below, because GetPubKey needs a valid key.
    if (!coin.key.IsValid()) throw UsageError("-key is not a private key (WIF) of this network");
    coin.script = args.IsArgSet("-coinscript") ? ParseScript("-coinscript", args.GetArg("-coinscript", ""))
                                               : GetScriptForDestination(WitnessV0KeyHash(coin.key.GetPubKey()));

    // Without -amount the peg-in equals the coin's value, which leaves nothing over for the change
    // script.
    const CAmount amount = args.IsArgSet("-amount") ? ParseAmount("-amount", args.GetArg("-amount", "")) : coin.amount;
    CScript change = coin.script;
    if (args.IsArgSet("-change")) {
        const CTxDestination dest = ParseAddress("-change", args.GetArg("-change", ""));
        // DecodeDestination accepts stealth addresses as well, but the change is an output of the
        // transparent part and needs a script. The pointer form of boost::get returns null for
        // another kind instead of throwing.
        if (boost::get<StealthAddress>(&dest) != nullptr) throw UsageError("-change must be a transparent address");
        change = GetScriptForDestination(dest);
    }
    return zode_test::MakePegIn({coin}, amount, fee, keys, change, ParseIndex(args, mw::PEGIN_INDEX));
}

// The stealth address a send pays: -address, or the seed's own at -index.
StealthAddress Recipient(const ArgsManager& args, zode_test::SeedKeychain& keys, const std::string& command)
{
    // Both options name the receiver, so giving the two together is refused rather than letting
    // one win silently.
    if (args.IsArgSet("-address") && args.IsArgSet("-index")) throw UsageError("Give -address or -index, not both");
    // The default of 2 keeps the payment apart from the change address at index 0 and the peg-in
    // address at index 1.
    if (!args.IsArgSet("-address")) return keys.GetAddress(ParseIndex(args, 2));
    const CTxDestination dest = ParseAddress("-address", args.GetArg("-address", ""));
    const StealthAddress* stealth = boost::get<StealthAddress>(&dest);
    // The command's name serves only this message, as send and twinsend share the function.
    if (!stealth) throw UsageError("-address must be a stealth address for " + command);
    return *stealth;
}

zode_test::ZodeTx Send(const ArgsManager& args, zode_test::SeedKeychain& keys, CAmount fee)
{
    const StealthAddress to = Recipient(args, keys, "send");
    // Stays empty without -lockheight, so MakeSend can tell "no lock" from a lock at height 0.
    boost::optional<int32_t> lock_height;
    if (args.IsArgSet("-lockheight")) {
        const std::string text = args.GetArg("-lockheight", "");
        int32_t height;
        // The sign is tested only after a successful parse, so height is never read unset. The
        // highest value accepted is that of an int32_t, 2147483647.
        if (!ParseInt32(text, &height) || height < 0) {
            throw UsageError("-lockheight must be a block height from 0 on, not '" + text + "'");
        }
        lock_height = height;
    }
    // C++ does not fix the order in which these arguments are evaluated, so with both a bad coin
    // and a bad amount either error may be the one reported.
    return zode_test::MakeSend(ParseZodeCoins(args), to, ParseAmount("-amount", args.GetArg("-amount", "")), fee,
                               keys, lock_height);
}

// Both transactions come from one MakeTwinSends call, since they have to agree on the output they
// share.
std::pair<zode_test::ZodeTx, zode_test::ZodeTx> TwinSend(const ArgsManager& args, zode_test::SeedKeychain& keys,
                                                          CAmount fee)
{
    const StealthAddress to = Recipient(args, keys, "twinsend");
    const std::vector<mw::Coin> coins = ParseZodeCoins(args);
    // Run has only made sure that -zodecoin was given at all; the count is checked here, before
    // coins[0] and coins[1] are read.
    if (coins.size() != 2) throw UsageError("twinsend takes exactly two -zodecoin");
    return zode_test::MakeTwinSends(coins[0], coins[1], to, ParseAmount("-amount", args.GetArg("-amount", "")), fee,
                                    keys);
}

zode_test::ZodeTx PegOut(const ArgsManager& args, zode_test::SeedKeychain& keys, CAmount fee)
{
    // Comparing the two answers catches both mistakes at once: neither option (false == false) and
    // both options (true == true).
    if (args.IsArgSet("-address") == args.IsArgSet("-script")) throw UsageError("Give -address or -script for pegout");
    CScript script;
    if (args.IsArgSet("-address")) {
        const CTxDestination dest = ParseAddress("-address", args.GetArg("-address", ""));
        // The mirror image of the check in Recipient: a peg-out leaves the extension block, so
        // only a destination with a transparent script will do.
        if (boost::get<StealthAddress>(&dest) != nullptr) throw UsageError("-address must be a transparent address");
        script = GetScriptForDestination(dest);
    } else {
        script = ParseScript("-script", args.GetArg("-script", ""));
    }
    return zode_test::MakePegOut(ParseZodeCoins(args), script, ParseAmount("-amount", args.GetArg("-amount", "")),
                                 fee, keys);
}

// Uses no keychain and no -fee. Each -kernelfee gives one kernel, repeated values included, and
// the fees are passed on in the order given.
zode_test::ZodeTx FeeKernels(const ArgsManager& args)
{
    std::vector<CAmount> fees;
    for (const std::string& text : args.GetArgs("-kernelfee")) {
        int64_t fee;
        // Unlike ParseAmount this leaves out MoneyRange, because fees beyond that range are what
        // the command is for. The upper limit is that of int64_t: 9223372036854775808 no longer
        // parses.
        if (!ParseInt64(text, &fee) || fee < 0) {
            throw UsageError("-kernelfee must be an amount in mottlins from 0 to 9223372036854775807, not '" + text +
                             "'");
        }
        fees.push_back(fee);
    }
    return zode_test::MakeFeeKernels(fees);
}

// Takes the raw seed instead of a keychain, as WithForeignInput derives the output id and the key
// from it.
std::string ForeignInput(const ArgsManager& args, Span<const unsigned char> seed)
{
    CBlock block;
    // The extension block is looked at only once decoding has succeeded. A block without one is
    // refused, since it has no body to add an input to.
    if (!DecodeHexBlk(block, args.GetArg("-block", "")) || block.zode_block.IsNull()) {
        throw UsageError("-block must be a block with an extension block, in hex");
    }
    // Network serialization is the form -block is read in, so the printed block can be decoded the
    // same way.
    CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
    stream << zode_test::WithForeignInput(block, seed);
    return HexStr(MakeUCharSpan(stream));
}

// Works in a fixed order: parse, help, command word, option checks, network, seed, then the
// command itself. Bad input leaves as an exception. Nothing is printed before the transaction or
// block has been made, so a failure in making it leaves the output empty.
int Run(int argc, char* argv[])
{
    ArgsManager args;
    SetupOptions(args);

    // Options first, then the command, then nothing.
    int command_pos = 1;
    while (command_pos < argc && argv[command_pos][0] == '-' && std::string(argv[command_pos]) != "-") ++command_pos;
    std::string error;
    // Passing command_pos as the argument count hides the command from the parser: for
    // "zode_tx_tool -seed=<hex> -fee=1 send" it is 3, covering the program name and two options.
    if (!args.ParseParameters(command_pos, argv, error)) throw UsageError(error);
    // Comes before the checks on the command, so that asking for help works without one.
    if (HelpRequested(args)) {
        std::cout << Usage(args);
        return 0;
    }
    if (command_pos >= argc) throw UsageError("No command given");
    // This also refuses options placed after the command, as in "send -fee=1", because the scan
    // above stops at the first word without a dash.
    if (command_pos + 1 < argc) {
        throw UsageError(strprintf("Unexpected argument '%s' after the command", argv[command_pos + 1]));
    }
    const std::string name = argv[command_pos];
    const auto command = COMMANDS.find(name);
    if (command == COMMANDS.end()) throw UsageError("Unknown command '" + name + "'");

    // An option of another command is a mistake in the test, not something
    // to ignore.
    for (int i = 1; i < command_pos; ++i) {
        // Reduces an argument to its bare name: "--fee=3000" becomes "--fee" and then "-fee".
        // Without a '=' find returns npos and substr keeps the whole text. A negated form such as
        // "-nofee" matches no set and is refused.
        const std::string option = std::string(argv[i]).substr(0, std::string(argv[i]).find('='));
        const std::string bare = option.rfind("--", 0) == 0 ? option.substr(1) : option;
        if (!COMMON_OPTIONS.count(bare) && !command->second.required.count(bare) &&
            !command->second.optional.count(bare)) {
            throw UsageError(bare + " is not an option of " + name);
        }
    }
    // Called only for the exception; the value is dropped. The command functions rely on this when
    // they read their required options with an empty default.
    for (const std::string& option : command->second.required) Required(args, option);

    // Must precede all decoding of addresses and private keys, whose text forms depend on the
    // network.
    SelectParams(args.GetArg("-chain", CBaseChainParams::REGTEST));
    // Has to be a named variable: it then lives until Run returns and outlasts the keychain
    // declared after it, while a temporary would be gone at the end of this line.
    const EccContext ecc;

    const std::vector<unsigned char> seed = ParseHexArg("-seed", Required(args, "-seed"));
    if (seed.size() != 32) throw UsageError("-seed must be 64 hex digits");
    // This command and feekernels branch off before the fee is read, because neither accepts -fee
    // and Required would throw.
    if (name == "foreigninput") {
        std::cout << ForeignInput(args, seed) << "\n";
        return 0;
    }
    // The seed has been checked by now although these kernels do not use it.
    if (name == "feekernels") {
        std::cout << EncodeHexTx(*FeeKernels(args).tx) << "\n";
        return 0;
    }
    zode_test::SeedKeychain keys(seed);
    // From here on only pegin, send, twinsend and pegout remain, and each lists -fee as required.
    const CAmount fee = ParseAmount("-fee", Required(args, "-fee"));

    if (name == "twinsend") {
        const auto [first, second] = TwinSend(args, keys, fee);
        std::cout << EncodeHexTx(*first.tx) << "\n" << EncodeHexTx(*second.tx) << "\n";
        // Change of the second transaction belongs to the seed as well but is not listed, so these
        // lines describe the first transaction only.
        for (const mw::Coin& coin : first.coins) std::cout << zode_test::CoinToJSON(coin).write() << "\n";
        return 0;
    }
    // The last branch needs no test: the name was found in COMMANDS and the other commands have
    // returned, so only pegout is left.
    const zode_test::ZodeTx result = name == "pegin" ? PegIn(args, keys, fee)
                                     : name == "send" ? Send(args, keys, fee)
                                                      : PegOut(args, keys, fee);
    std::cout << EncodeHexTx(*result.tx) << "\n";
    for (const mw::Coin& coin : result.coins) std::cout << zode_test::CoinToJSON(coin).write() << "\n";
    return 0;
}

}  // namespace

// Run returns only 0; the exit status 1 for bad arguments comes from RunTool, through which Run's
// exceptions pass.
int main(int argc, char* argv[]) { return test::RunTool("zode_tx_tool", Run, argc, argv); }
