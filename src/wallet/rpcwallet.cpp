// The wallet command table, the routing of a request to its wallet, and the
// commands that list, load, create, unload, describe, flag, upgrade and back
// up wallets.
#include <wallet/rpcwallet.h>

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/url.h>
#include <wallet/context.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <stdexcept>

#include <univalue.h>

const std::string HELP_REQUIRING_PASSPHRASE{
    "\nRequires wallet passphrase to be set with walletpassphrase call if wallet is encrypted.\n"};

namespace {
// The URI prefix that names a wallet.
const std::string WALLET_ENDPOINT_BASE{"/wallet/"};
} // namespace

bool GetWalletNameFromJSONRPCRequest(const JSONRPCRequest& request, std::string& wallet_name)
{
    if (URL_DECODE == nullptr) return false;
    if (request.URI.compare(0, WALLET_ENDPOINT_BASE.size(), WALLET_ENDPOINT_BASE) != 0) return false;
    wallet_name = URL_DECODE(request.URI.substr(WALLET_ENDPOINT_BASE.size()));
    return true;
}

std::shared_ptr<CWallet> GetWalletForJSONRPCRequest(const JSONRPCRequest& request)
{
    CHECK_NONFATAL(!request.fHelp);
    std::string wallet_name;
    if (GetWalletNameFromJSONRPCRequest(request, wallet_name)) {
        // A named request never falls back to the only loaded wallet: acting
        // on another wallet than the one asked for would be worse than failing.
        std::shared_ptr<CWallet> wallet = GetWallet(wallet_name);
        if (!wallet) throw JSONRPCError(RPC_WALLET_NOT_FOUND, "Requested wallet does not exist or is not loaded");
        return wallet;
    }

    std::vector<std::shared_ptr<CWallet>> wallets = GetWallets();
    if (wallets.size() == 1) return wallets[0];
    if (wallets.empty()) {
        throw JSONRPCError(RPC_WALLET_NOT_FOUND,
                           "No wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet. "
                           "(Note: A default wallet is no longer automatically created)");
    }
    throw JSONRPCError(RPC_WALLET_NOT_SPECIFIED,
                       "Wallet file not specified (must request wallet RPC through /wallet/<filename> uri-path).");
}

WalletContext& EnsureWalletContext(const util::Ref& context)
{
    if (!context.Has<WalletContext>()) throw JSONRPCError(RPC_INTERNAL_ERROR, "Wallet context not found");
    return context.Get<WalletContext>();
}

LegacyScriptPubKeyMan& EnsureLegacyScriptPubKeyMan(CWallet& wallet, bool also_create)
{
    LegacyScriptPubKeyMan* spk_man = wallet.GetLegacyScriptPubKeyMan();
    if (!spk_man && also_create) spk_man = wallet.GetOrCreateLegacyScriptPubKeyMan();
    if (!spk_man) throw JSONRPCError(RPC_WALLET_ERROR, "This type of wallet does not support this command");
    return *spk_man;
}

void EnsureWalletIsUnlocked(const CWallet* pwallet)
{
    if (pwallet->IsLocked()) {
        throw JSONRPCError(RPC_WALLET_UNLOCK_NEEDED,
                           "Error: Please enter the wallet passphrase with walletpassphrase first.");
    }
}

std::string LabelFromValue(const UniValue& value)
{
    std::string label = value.get_str();
    if (label == "*") throw JSONRPCError(RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name");
    return label;
}

RPCHelpMan NotBuiltHelpMan(std::string name, std::vector<std::string> arg_names)
{
    std::vector<RPCArg> args;
    for (std::string& arg_name : arg_names) {
        args.emplace_back(std::move(arg_name), RPCArg::Type::STR, RPCArg::Optional::OMITTED, "");
    }
    return RPCHelpMan{std::move(name), "Not available yet.\n", std::move(args),
                      RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan& self, const JSONRPCRequest&) -> UniValue {
                          throw std::runtime_error(self.m_name + " is not built");
                      }};
}

// --- Wallets: listing, loading, creating, unloading ------------------------------

RPCHelpMan listwalletdir() { return NotBuiltHelpMan("listwalletdir", {}); }
RPCHelpMan listwallets() { return NotBuiltHelpMan("listwallets", {}); }
RPCHelpMan loadwallet() { return NotBuiltHelpMan("loadwallet", {"filename", "load_on_startup"}); }
RPCHelpMan createwallet()
{
    return NotBuiltHelpMan("createwallet", {"wallet_name", "disable_private_keys", "blank", "passphrase", "avoid_reuse",
                                            "descriptors", "load_on_startup"});
}
RPCHelpMan unloadwallet() { return NotBuiltHelpMan("unloadwallet", {"wallet_name", "load_on_startup"}); }

// --- Wallet information, flags, upgrade, backup ----------------------------------

RPCHelpMan getwalletinfo() { return NotBuiltHelpMan("getwalletinfo", {}); }
RPCHelpMan setwalletflag() { return NotBuiltHelpMan("setwalletflag", {"flag", "value"}); }
RPCHelpMan upgradewallet() { return NotBuiltHelpMan("upgradewallet", {"version"}); }
RPCHelpMan backupwallet() { return NotBuiltHelpMan("backupwallet", {"destination"}); }

// --- The table ---------------------------------------------------------------------

Span<const CRPCCommand> GetWalletRPCCommands()
{
    // Built on the first call (the language's one-time initialisation: a
    // failed row makes the next call start again), destroyed at exit. The
    // sending, funding, signing, import and export commands take their places
    // in this order once they exist.
    // clang-format off
    static const CRPCCommand commands[] = {
        // category  name                      builder                  argument names
        {"wallet", "addmultisigaddress",     &addmultisigaddress,     {"nrequired", "keys", "label", "address_type"}},
        {"wallet", "backupwallet",           &backupwallet,           {"destination"}},
        {"wallet", "createwallet",           &createwallet,           {"wallet_name", "disable_private_keys", "blank", "passphrase", "avoid_reuse", "descriptors", "load_on_startup"}},
        {"wallet", "encryptwallet",          &encryptwallet,          {"passphrase"}},
        {"wallet", "getaddressesbylabel",    &getaddressesbylabel,    {"label"}},
        {"wallet", "getaddressinfo",         &getaddressinfo,         {"address"}},
        {"wallet", "getbalance",             &getbalance,             {"dummy", "minconf", "include_watchonly", "avoid_reuse"}},
        {"wallet", "getnewaddress",          &getnewaddress,          {"label", "address_type"}},
        {"wallet", "getrawchangeaddress",    &getrawchangeaddress,    {"address_type"}},
        {"wallet", "getreceivedbyaddress",   &getreceivedbyaddress,   {"address", "minconf"}},
        {"wallet", "getreceivedbylabel",     &getreceivedbylabel,     {"label", "minconf"}},
        {"wallet", "gettransaction",         &gettransaction,         {"txid", "include_watchonly", "verbose"}},
        {"wallet", "getunconfirmedbalance",  &getunconfirmedbalance,  {}},
        {"wallet", "getbalances",            &getbalances,            {}},
        {"wallet", "getwalletinfo",          &getwalletinfo,          {}},
        {"wallet", "keypoolrefill",          &keypoolrefill,          {"newsize"}},
        {"wallet", "listaddressgroupings",   &listaddressgroupings,   {}},
        {"wallet", "listlabels",             &listlabels,             {"purpose"}},
        {"wallet", "listreceivedbyaddress",  &listreceivedbyaddress,  {"minconf", "include_empty", "include_watchonly", "address_filter"}},
        {"wallet", "listreceivedbylabel",    &listreceivedbylabel,    {"minconf", "include_empty", "include_watchonly"}},
        {"wallet", "listsinceblock",         &listsinceblock,         {"blockhash", "target_confirmations", "include_watchonly", "include_removed"}},
        {"wallet", "listtransactions",       &listtransactions,       {"label|dummy", "count", "skip", "include_watchonly"}},
        {"wallet", "listwallettransactions", &listwallettransactions, {"txid"}},
        {"wallet", "listwalletdir",          &listwalletdir,          {}},
        {"wallet", "listwallets",            &listwallets,            {}},
        {"wallet", "loadwallet",             &loadwallet,             {"filename", "load_on_startup"}},
        {"wallet", "rescanblockchain",       &rescanblockchain,       {"start_height", "stop_height"}},
        {"wallet", "sethdseed",              &sethdseed,              {"newkeypool", "seed"}},
        {"wallet", "setlabel",               &setlabel,               {"address", "label"}},
        {"wallet", "setwalletflag",          &setwalletflag,          {"flag", "value"}},
        {"wallet", "unloadwallet",           &unloadwallet,           {"wallet_name", "load_on_startup"}},
        {"wallet", "upgradewallet",          &upgradewallet,          {"version"}},
        {"wallet", "walletlock",             &walletlock,             {}},
        {"wallet", "walletpassphrase",       &walletpassphrase,       {"passphrase", "timeout"}},
        {"wallet", "walletpassphrasechange", &walletpassphrasechange, {"oldpassphrase", "newpassphrase"}},
    };
    // clang-format on
    return commands;
}
