// The wallet command table, the routing of a request to its wallet, and the
// commands that list, load, create, unload, describe, flag, upgrade and back
// up wallets.
#include <wallet/rpcwallet.h>

#include <core_io.h>
#include <fs.h>
#include <policy/feerate.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/string.h>
#include <util/time.h>
#include <util/translation.h>
#include <util/url.h>
#include <support/allocators/secure.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <optional>

#include <univalue.h>

// Turns JSON-RPC requests into actions on wallets. Each command function returns an RPCHelpMan
// that joins the help text, the argument list and a handler lambda, and the table at the end maps
// command names to these functions. A handler that works on a loaded wallet finds it through the
// request's URI, takes a shared_ptr so that the wallet outlives the call, and locks cs_wallet
// around the state it reads. Loading and creating go through the node's WalletContext instead,
// since there is no wallet yet to route to. Failures leave a handler as a thrown JSONRPCError,
// except in upgradewallet, which reports a failed upgrade inside its reply.
const std::string HELP_REQUIRING_PASSPHRASE{
    "\nRequires wallet passphrase to be set with walletpassphrase call if wallet is encrypted.\n"};

namespace {
// The URI prefix that names a wallet.
const std::string WALLET_ENDPOINT_BASE{"/wallet/"};
} // namespace

// Returns true when the URI names a wallet, and only then writes wallet_name; on false the
// caller's string is left as it was. "/wallet/a%20b" gives the name "a b". "/wallet/" alone also
// returns true, with an empty name, so callers must go by the return value and not by whether the
// name is empty.
bool GetWalletNameFromJSONRPCRequest(const JSONRPCRequest& request, std::string& wallet_name)
{
    // Without a decoder a name in the URI cannot be read, so the request counts as one that names
    // no wallet.
    if (URL_DECODE == nullptr) return false;
    // compare() stops at the end of a shorter URI and then reports a difference, so "/" or "/wal"
    // fails here without an exception. Past this test the URI is at least as long as the prefix,
    // which keeps the substr() below within range.
    if (request.URI.compare(0, WALLET_ENDPOINT_BASE.size(), WALLET_ENDPOINT_BASE) != 0) return false;
    wallet_name = URL_DECODE(request.URI.substr(WALLET_ENDPOINT_BASE.size()));
    return true;
}

// Picks the wallet in two stages: by the name in the URI if there is one, else the sole loaded
// wallet. It either returns a wallet or throws, so handlers use the result without a null test.
// They should hold the returned shared_ptr for the whole call, because another request may unload
// the wallet meanwhile.
std::shared_ptr<CWallet> GetWalletForJSONRPCRequest(const JSONRPCRequest& request)
{
    // Help requests must be answered before a wallet is looked up. CHECK_NONFATAL throws when this
    // is broken, so a faulty caller gets an error and the node keeps running.
    CHECK_NONFATAL(!request.fHelp);
    std::string wallet_name;
    if (GetWalletNameFromJSONRPCRequest(request, wallet_name)) {
        // A named request never falls back to the only loaded wallet: acting
        // on another wallet than the one asked for would be worse than failing.
        std::shared_ptr<CWallet> wallet = GetWallet(wallet_name);
        // The name was given but matches no loaded wallet, which also covers a wallet that exists
        // on disk and has not been loaded.
        if (!wallet) throw JSONRPCError(RPC_WALLET_NOT_FOUND, "Requested wallet does not exist or is not loaded");
        return wallet;
    }

    // The list is taken once into a local vector, so the size tests and the element returned come
    // from the same moment even if another thread loads or unloads a wallet in between.
    std::vector<std::shared_ptr<CWallet>> wallets = GetWallets();
    // Without a name the choice must be unambiguous. One loaded wallet is returned, none gives
    // RPC_WALLET_NOT_FOUND, and two or more give RPC_WALLET_NOT_SPECIFIED. A client that omits the
    // name therefore stops working once a second wallet is loaded.
    if (wallets.size() == 1) return wallets[0];
    if (wallets.empty()) {
        // A separate code from the one below lets a client tell "load a wallet first" from "say
        // which wallet you mean".
        throw JSONRPCError(RPC_WALLET_NOT_FOUND,
                           "No wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet. "
                           "(Note: A default wallet is no longer automatically created)");
    }
    // Reached only with at least two wallets loaded, since the sizes zero and one have been dealt
    // with above.
    throw JSONRPCError(RPC_WALLET_NOT_SPECIFIED,
                       "Wallet file not specified (must request wallet RPC through /wallet/<filename> uri-path).");
}

// Unwraps the type-erased context that travels with the request. Asking Has() first turns a server
// started without a wallet context into an ordinary RPC error. The result refers to the object
// held by the context and is not a copy, so changes made through it are seen by the other users of
// that context.
WalletContext& EnsureWalletContext(const util::Ref& context)
{
    if (!context.Has<WalletContext>()) throw JSONRPCError(RPC_INTERNAL_ERROR, "Wallet context not found");
    return context.Get<WalletContext>();
}

// Gives commands that work on legacy keys their key manager, or throws if the wallet has none.
// With also_create false this is a pure lookup; with true a missing manager may be created, which
// changes the wallet, so commands that merely read should pass false.
LegacyScriptPubKeyMan& EnsureLegacyScriptPubKeyMan(CWallet& wallet, bool also_create)
{
    LegacyScriptPubKeyMan* spk_man = wallet.GetLegacyScriptPubKeyMan();
    // Creation is tried only after the lookup came back empty, and it may come back empty too.
    // That is why the null test follows both attempts instead of sitting in an else branch.
    if (!spk_man && also_create) spk_man = wallet.GetOrCreateLegacyScriptPubKeyMan();
    if (!spk_man) throw JSONRPCError(RPC_WALLET_ERROR, "This type of wallet does not support this command");
    return *spk_man;
}

// Guard for commands that need the private keys: it returns quietly or throws. It takes no lock
// and tests the state at the moment of the call, so it belongs before the work that needs the
// keys.
void EnsureWalletIsUnlocked(const CWallet* pwallet)
{
    if (pwallet->IsLocked()) {
        throw JSONRPCError(RPC_WALLET_UNLOCK_NEEDED,
                           "Error: Please enter the wallet passphrase with walletpassphrase first.");
    }
}

// Throws on a label with a NUL byte, else hands back the very reference it was given, so the check
// can be wrapped around an expression. The result lives no longer than the argument: do not keep
// the reference when the argument was a temporary.
const std::string& CheckLabelText(const std::string& label)
{
    // The search is for the character '\0'. Written as the string "\0" it would be read as an
    // empty C string, which is found at position 0 of every label, and each label would be
    // refused.
    if (label.find('\0') != std::string::npos) {
        throw JSONRPCError(RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name: a label cannot hold a NUL byte");
    }
    return label;
}

// Reads a label argument and applies the label rules in order: it must be a JSON string, must not
// be exactly "*", and must hold no NUL byte. An empty label passes. The label is returned by
// value, so it does not depend on the request's lifetime.
std::string LabelFromValue(const UniValue& value)
{
    std::string label = value.get_str();
    // Only the whole label "*" is refused; "a*" or "**" goes through.
    if (label == "*") throw JSONRPCError(RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name");
    CheckLabelText(label);
    return label;
}

// --- Wallets: listing, loading, creating, unloading ------------------------------

namespace {

// Shared by loadwallet, createwallet and unloadwallet, whose load_on_startup arguments are read by
// LoadOnStartup below; keep the text and that function in step.
const std::string LOAD_ON_STARTUP_HELP{
    "Save wallet name to persistent settings and load on startup. True to add wallet to startup list, false to "
    "remove, null to leave unchanged."};

// The `load_on_startup` argument: absent or null leaves the start-up list as
// it is.
std::optional<bool> LoadOnStartup(const UniValue& value)
{
    // Three answers have to stay apart. True adds the name to the start-up list and false removes
    // it, so folding null into false would drop a wallet from the list when the caller said
    // nothing. An argument missing from the end of the list reads as null here as well.
    if (value.isNull()) return std::nullopt;
    // get_bool() throws for a value of another type, so the string "true" or the number 1 is an
    // error and is not converted.
    return value.get_bool();
}

// The untranslated warnings, one per line.
std::string JoinWarnings(const std::vector<bilingual_str>& warnings)
{
    // With no warnings the result is an empty string, so the commands can put a "warning" field in
    // their reply without a test. The separator goes before each entry but the first: "a" and "b"
    // become "a", a line break, "b", with no break at the end.
    std::string joined;
    for (size_t i = 0; i < warnings.size(); ++i) {
        if (i > 0) joined += "\n";
        joined += warnings[i].original;
    }
    return joined;
}

} // namespace

// Works from the directory listing and asks for no wallet, so it can be called before one has been
// loaded, for instance to find the name to pass to loadwallet.
RPCHelpMan listwalletdir()
{
    return RPCHelpMan{
        "listwalletdir",
        "Returns a list of wallets in the wallet directory.\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::ARR, "wallets", "",
                       {
                           {RPCResult::Type::OBJ, "", "",
                            {
                                {RPCResult::Type::STR, "name", "The wallet name"},
                            }},
                       }},
                  }},
        RPCExamples{HelpExampleCli("listwalletdir", "") + HelpExampleRpc("listwalletdir", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // The reply nests an object per wallet, as in {"wallets": [{"name": "a"}, {"name":
            // "b"}]}. More fields can be added to each entry without breaking clients that read
            // "name".
            UniValue wallets(UniValue::VARR);
            for (const fs::path& path : ListWalletDir()) {
                UniValue wallet(UniValue::VOBJ);
                wallet.pushKV("name", path.string());
                wallets.push_back(wallet);
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("wallets", wallets);
            return result;
        }};
}

// Reports the wallets that are loaded now, unlike listwalletdir, and returns a plain array of
// names. With nothing loaded the array is empty and no error is raised, because the handler does
// not go through GetWalletForJSONRPCRequest.
RPCHelpMan listwallets()
{
    return RPCHelpMan{
        "listwallets",
        "Returns a list of currently loaded wallets.\n"
        "For full information on the wallet, use \"getwalletinfo\"\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::STR, "walletname", "the wallet name"},
                  }},
        RPCExamples{HelpExampleCli("listwallets", "") + HelpExampleRpc("listwallets", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            UniValue names(UniValue::VARR);
            for (const std::shared_ptr<CWallet>& wallet : GetWallets()) {
                // The lock lasts for one pass of the loop, so this handler does not hold the locks
                // of two wallets together and imposes no lock order between them. The shared_ptr
                // in the list keeps the wallet alive even if it is unloaded during the loop.
                LOCK(wallet->cs_wallet);
                names.push_back(wallet->GetName());
            }
            return names;
        }};
}

// Fills in the database options, hands the work to LoadWallet and translates the outcome: a null
// pointer becomes an RPC error chosen from status, a wallet becomes a reply with its name and the
// warnings.
RPCHelpMan loadwallet()
{
    return RPCHelpMan{
        "loadwallet",
        "\nLoads a wallet from a wallet file or directory."
        "\nNote that all wallet command-line options used when starting quorvalentond will be"
        "\napplied to the new wallet (eg -rescan, etc).\n",
        {
            {"filename", RPCArg::Type::STR, RPCArg::Optional::NO, "The wallet directory or .dat file."},
            {"load_on_startup", RPCArg::Type::BOOL, "null", LOAD_ON_STARTUP_HELP},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "name", "The wallet name if loaded successfully."},
                      {RPCResult::Type::STR, "warning", "Warning message if wallet was not loaded cleanly."},
                  }},
        RPCExamples{HelpExampleCli("loadwallet", "\"test.dat\"") + HelpExampleRpc("loadwallet", "\"test.dat\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // The chain passed to LoadWallet comes from this context, so a missing context ends
            // the command before a database is opened.
            WalletContext& context = EnsureWalletContext(request.context);
            // A name below the wallet directory or a path, as the caller wrote it.
            const std::string name = request.params[0].get_str();

            // require_existing is what separates this command from createwallet: a mistyped name
            // must fail and not leave a new, empty wallet behind. verify asks for the database to
            // be checked as part of opening it.
            DatabaseOptions options;
            options.require_existing = true;
            options.verify = true;
            // Read before LoadWallet runs, so that an argument of the wrong type throws while
            // nothing has been loaded. Reading it afterwards would report an error for a wallet
            // that is in fact loaded.
            const std::optional<bool> load_on_start = LoadOnStartup(request.params[1]);

            // LoadWallet reports through these three. status and error are looked at only when no
            // wallet comes back, warnings only when one does, so warnings gathered before a
            // failure are not part of the error sent to the client.
            DatabaseStatus status;
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            std::shared_ptr<CWallet> wallet =
                LoadWallet(*context.chain, name, load_on_start, options, status, error, warnings);
            if (!wallet) {
                // A directory without a wallet file in it is a wallet that is not there.
                const RPCErrorCode code = status == DatabaseStatus::FAILED_NOT_FOUND ||
                                                  status == DatabaseStatus::FAILED_BAD_FORMAT
                                              ? RPC_WALLET_NOT_FOUND
                                              : RPC_WALLET_ERROR;
                // The original, untranslated text is sent, so RPC messages do not change with the
                // node's language.
                throw JSONRPCError(code, error.original);
            }

            UniValue result(UniValue::VOBJ);
            // The name is taken from the wallet itself and not echoed from the argument, so the
            // client receives the one the wallet goes by.
            result.pushKV("name", wallet->GetName());
            result.pushKV("warning", JoinWarnings(warnings));
            return result;
        }};
}

// Collects the boolean arguments into one flag word, reads the passphrase, and passes both to
// CreateWallet as database options. The flags and the passphrase go in at creation, not as later
// steps, so there is no call here that turns a finished plain wallet into an encrypted one.
RPCHelpMan createwallet()
{
    return RPCHelpMan{
        "createwallet",
        "\nCreates and loads a new wallet.\n",
        {
            {"wallet_name", RPCArg::Type::STR, RPCArg::Optional::NO,
             "The name for the new wallet. If this is a path, the wallet will be created at the path location."},
            {"disable_private_keys", RPCArg::Type::BOOL, "false",
             "Disable the possibility of private keys (only watchonlys are possible in this mode)."},
            {"blank", RPCArg::Type::BOOL, "false",
             "Create a blank wallet. A blank wallet has no keys or HD seed. One can be set using sethdseed."},
            {"passphrase", RPCArg::Type::STR, RPCArg::Optional::OMITTED, "Encrypt the wallet with this passphrase."},
            {"avoid_reuse", RPCArg::Type::BOOL, "false",
             "Keep track of coin reuse, and treat dirty and clean coins differently with privacy considerations in "
             "mind."},
            {"descriptors", RPCArg::Type::BOOL, "false",
             "Create a native descriptor wallet. The wallet will use descriptors internally to handle address "
             "creation"},
            {"load_on_startup", RPCArg::Type::BOOL, "null", LOAD_ON_STARTUP_HELP},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "name",
                       "The wallet name if created successfully. If the wallet was created using a full path, the "
                       "wallet_name will be the full path."},
                      {RPCResult::Type::STR, "warning", "Warning message if wallet was not loaded cleanly."},
                  }},
        RPCExamples{HelpExampleCli("createwallet", "\"testwallet\"") +
                    HelpExampleRpc("createwallet", "\"testwallet\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            WalletContext& context = EnsureWalletContext(request.context);

            // Each option that is true adds its own bit with |=, so they combine freely: blank and
            // avoid_reuse together give a word with exactly those two bits set. Whether a
            // combination makes sense is not judged here; that is left to CreateWallet.
            uint64_t flags = 0;
            // The null test has to come first, because get_bool() throws on null. An omitted
            // option and an explicit null both count as false, as the help text states.
            if (!request.params[1].isNull() && request.params[1].get_bool()) {
                flags |= WALLET_FLAG_DISABLE_PRIVATE_KEYS;
            }
            if (!request.params[2].isNull() && request.params[2].get_bool()) flags |= WALLET_FLAG_BLANK_WALLET;

            // One list serves the handler and CreateWallet. The handler's own remarks are added
            // before the call and appear in the reply only if the creation succeeds.
            std::vector<bilingual_str> warnings;
            // SecureString uses the allocator that keeps its memory out of swap where the system
            // allows it and wipes it when freed. Do not copy the passphrase into a std::string,
            // which does neither.
            SecureString passphrase;
            if (!request.params[3].isNull()) {
                passphrase = PassphraseFromValue(request.params[3]);
                // An omitted passphrase and an empty one both lead to an unencrypted wallet, but
                // only the empty one earns a warning, since a caller who passed the argument may
                // believe the wallet is encrypted.
                if (passphrase.empty()) {
                    warnings.push_back(Untranslated("Empty string given as passphrase, wallet will not be encrypted."));
                }
            }

            if (!request.params[4].isNull() && request.params[4].get_bool()) flags |= WALLET_FLAG_AVOID_REUSE;
            // Descriptor wallets are opt-in here, and choosing one adds a warning as well as the
            // flag. The request is not refused.
            if (!request.params[5].isNull() && request.params[5].get_bool()) {
                warnings.push_back(Untranslated("Wallet is an experimental descriptor wallet"));
                flags |= WALLET_FLAG_DESCRIPTORS;
            }

            // require_create mirrors require_existing in loadwallet: the command has to make a new
            // wallet, and one already present under that name must not be opened in its place.
            DatabaseOptions options;
            options.require_create = true;
            options.create_flags = flags;
            options.create_passphrase = passphrase;
            options.verify = true;
            // As in loadwallet, this is parsed ahead of the real work, so a badly typed last
            // argument cannot leave a created wallet behind an error reply.
            const std::optional<bool> load_on_start = LoadOnStartup(request.params[6]);

            DatabaseStatus status;
            bilingual_str error;
            std::shared_ptr<CWallet> wallet = CreateWallet(*context.chain, request.params[0].get_str(), load_on_start,
                                                           options, status, error, warnings);
            if (!wallet) {
                // A failed encryption has its own code, so a client can tell it from the other
                // failures, which share RPC_WALLET_ERROR and differ only in their message.
                const RPCErrorCode code =
                    status == DatabaseStatus::FAILED_ENCRYPT ? RPC_WALLET_ENCRYPTION_FAILED : RPC_WALLET_ERROR;
                throw JSONRPCError(code, error.original);
            }

            UniValue result(UniValue::VOBJ);
            result.pushKV("name", wallet->GetName());
            result.pushKV("warning", JoinWarnings(warnings));
            return result;
        }};
}

// Takes the wallet's name from the URI or from the argument, takes the wallet off the loaded list,
// then waits for it to be destroyed. It does not use GetWalletForJSONRPCRequest, so the sole
// loaded wallet is not chosen by default: unloading needs an explicit name.
RPCHelpMan unloadwallet()
{
    return RPCHelpMan{
        "unloadwallet",
        "Unloads the wallet referenced by the request endpoint otherwise unloads the wallet specified in the "
        "argument.\n"
        "Specifying the wallet name on a wallet endpoint is invalid.",
        {
            {"wallet_name", RPCArg::Type::STR, "the wallet name from the RPC endpoint",
             "The name of the wallet to unload. Must be provided in the RPC endpoint or this parameter (but not "
             "both)."},
            {"load_on_startup", RPCArg::Type::BOOL, "null", LOAD_ON_STARTUP_HELP},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "warning", "Warning message if wallet was not unloaded cleanly."},
                  }},
        RPCExamples{HelpExampleCli("unloadwallet", "wallet_name") + HelpExampleRpc("unloadwallet", "wallet_name")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            std::string wallet_name;
            if (GetWalletNameFromJSONRPCRequest(request, wallet_name)) {
                // Giving both is refused even when the two names are equal, so no rule is needed
                // about which of them wins.
                if (!request.params[0].isNull()) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Both the RPC endpoint wallet and wallet_name "
                                                              "parameter were provided (only one allowed)");
                }
            } else {
                // With no name in the URI the argument becomes mandatory. If it is missing or
                // null, get_str() throws a type error, and the command ends before a wallet is
                // touched.
                wallet_name = request.params[0].get_str();
            }

            // The shared_ptr keeps the wallet alive between the removal and the unloading below,
            // even after the loaded list has let go of it.
            std::shared_ptr<CWallet> wallet = GetWallet(wallet_name);
            if (!wallet) throw JSONRPCError(RPC_WALLET_NOT_FOUND, "Requested wallet does not exist or is not loaded");

            std::vector<bilingual_str> warnings;
            // False means the wallet left the loaded list after the lookup above, for example
            // through a second unloadwallet running at the same time; only one of the two goes on
            // to unload it. Removal comes before UnloadWallet so that new requests cannot pick the
            // wallet up while it waits for the present holders. LoadOnStartup is evaluated before
            // the call, so a wrong type throws with the wallet still loaded.
            if (!RemoveWallet(wallet, LoadOnStartup(request.params[1]), warnings)) {
                throw JSONRPCError(RPC_MISC_ERROR, "Requested wallet already unloaded");
            }
            // Returns once the wallet is flushed and destroyed, however long
            // other holders keep it.
            UnloadWallet(std::move(wallet));

            // The wallet pointer was given away by the move above and must not be used from here
            // on. The reply is built from the warnings alone; a name, if wanted, has to come from
            // wallet_name.
            UniValue result(UniValue::VOBJ);
            result.pushKV("warning", JoinWarnings(warnings));
            return result;
        }};
}

// --- Wallet information, flags, upgrade, backup ----------------------------------

RPCHelpMan getwalletinfo()
{
    // The handler gathers its figures under a single lock. Some fields depend on the kind of
    // wallet and are left out when they do not apply, so clients must test for them:
    // keypoololdest, hdseedid, keypoolsize_hd_internal and unlocked_until.
    return RPCHelpMan{
        "getwalletinfo",
        "Returns an object containing various wallet state info.\n",
        {},
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::STR, "walletname", "the wallet name"},
                {RPCResult::Type::NUM, "walletversion", "the wallet version"},
                {RPCResult::Type::STR, "format", "the database format (bdb or sqlite)"},
                {RPCResult::Type::STR_AMOUNT, "balance", "DEPRECATED. Identical to getbalances().mine.trusted"},
                {RPCResult::Type::STR_AMOUNT, "unconfirmed_balance",
                 "DEPRECATED. Identical to getbalances().mine.untrusted_pending"},
                {RPCResult::Type::STR_AMOUNT, "immature_balance",
                 "DEPRECATED. Identical to getbalances().mine.immature"},
                {RPCResult::Type::NUM, "txcount", "the total number of transactions in the wallet"},
                {RPCResult::Type::NUM_TIME, "keypoololdest",
                 "the " + UNIX_EPOCH_TIME + " of the oldest pre-generated key in the key pool. Legacy wallets only."},
                {RPCResult::Type::NUM, "keypoolsize", "how many new keys are pre-generated (only counts external keys)"},
                {RPCResult::Type::NUM, "keypoolsize_hd_internal",
                 "how many new keys are pre-generated for internal use (used for change outputs, only appears if the "
                 "wallet is using this feature, otherwise external keys are used)"},
                {RPCResult::Type::NUM_TIME, "unlocked_until", /* optional */ true,
                 "the " + UNIX_EPOCH_TIME +
                     " until which the wallet is unlocked for transfers, or 0 if the wallet is locked (only present "
                     "for passphrase-encrypted wallets)"},
                {RPCResult::Type::STR_AMOUNT, "paytxfee",
                 "the transaction fee configuration, set in " + CURRENCY_UNIT + "/kvB"},
                {RPCResult::Type::STR_HEX, "hdseedid", /* optional */ true,
                 "the Hash160 of the HD seed (only present when HD is enabled)"},
                {RPCResult::Type::BOOL, "private_keys_enabled",
                 "false if privatekeys are disabled for this wallet (enforced watch-only wallet)"},
                {RPCResult::Type::BOOL, "avoid_reuse", "whether this wallet tracks clean/dirty coins in terms of reuse"},
                {RPCResult::Type::OBJ, "scanning", "current scanning details, or false if no scan is in progress",
                 {
                     {RPCResult::Type::NUM, "duration", "elapsed seconds since scan start"},
                     {RPCResult::Type::NUM, "progress", "scanning progress percentage [0.0, 1.0]"},
                 }},
                {RPCResult::Type::BOOL, "descriptors",
                 "whether this wallet uses descriptors for scriptPubKey management"},
            }},
        RPCExamples{HelpExampleCli("getwalletinfo", "") + HelpExampleRpc("getwalletinfo", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // Without cs_wallet: the chain's events must reach the wallet first.
            pwallet->BlockUntilSyncedToCurrentChain();
            // Held until the reply is complete, so that balances, transaction count and key pool
            // figures describe one state of the wallet. Taking the lock anew for each field would
            // let a transaction slip in between two of them.
            LOCK(pwallet->cs_wallet);

            // Counted once and used twice, for keypoolsize and for the subtraction that gives
            // keypoolsize_hd_internal, so the two fields add up to the pool's total size.
            const size_t keypool_external = pwallet->KeypoolCountExternalKeys();
            // One Balance supplies the three balance fields below, so they come from the same pass
            // over the wallet and agree with each other.
            const CWallet::Balance balance = pwallet->GetBalance(0, true);
            const int64_t keypool_oldest = pwallet->GetOldestKeyPoolTime();

            UniValue obj(UniValue::VOBJ);
            obj.pushKV("walletname", pwallet->GetName());
            obj.pushKV("walletversion", pwallet->GetVersion());
            obj.pushKV("format", pwallet->GetDatabase().Format());
            obj.pushKV("balance", ValueFromAmount(balance.m_mine_trusted));
            obj.pushKV("unconfirmed_balance", ValueFromAmount(balance.m_mine_untrusted_pending));
            obj.pushKV("immature_balance", ValueFromAmount(balance.m_mine_immature));
            obj.pushKV("txcount", static_cast<int>(pwallet->mapWallet.size()));
            // A time of zero or less means there is no oldest key to report. The field is then
            // left out, as a zero would read as a date in 1970.
            if (keypool_oldest > 0) obj.pushKV("keypoololdest", keypool_oldest);
            obj.pushKV("keypoolsize", static_cast<int64_t>(keypool_external));

            // The pointer is null for a wallet without a legacy key manager, and it exists only
            // inside this if. A legacy wallet may still lack an HD seed, which shows as a null
            // seed_id, so both conditions must hold before hdseedid is added.
            if (const LegacyScriptPubKeyMan* spk_man = pwallet->GetLegacyScriptPubKeyMan()) {
                const CKeyID seed_id = spk_man->GetHDChain().seed_id;
                if (!seed_id.IsNull()) obj.pushKV("hdseedid", seed_id.GetHex());
            }
            // Internal keys are whatever the pool holds beyond the external ones: with 2000 keys
            // in total and 1200 external, the field is 800. Both counts are cast before
            // subtracting, which keeps the arithmetic signed. Wallets without the split feature
            // have no separate internal keys and omit the field.
            if (pwallet->CanSupportFeature(FEATURE_HD_SPLIT)) {
                obj.pushKV("keypoolsize_hd_internal",
                           static_cast<int64_t>(pwallet->GetKeyPoolSize()) - static_cast<int64_t>(keypool_external));
            }
            // The presence of this field tells a client that the wallet is encrypted, while its
            // value tells until when it is unlocked, with 0 standing for locked. It must therefore
            // not be sent as 0 for an unencrypted wallet.
            if (pwallet->HasEncryptionKeys()) obj.pushKV("unlocked_until", pwallet->nRelockTime);
            // GetFee(1000) asks for the fee of 1000 virtual bytes, which is exactly the per-kvB
            // rate that the help text promises.
            obj.pushKV("paytxfee", ValueFromAmount(pwallet->m_pay_tx_fee.GetFee(1000)));
            obj.pushKV("private_keys_enabled", !pwallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
            obj.pushKV("avoid_reuse", pwallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
            // The field changes its type: an object during a scan, the plain value false
            // otherwise. Clients have to check which one they received before reading duration or
            // progress.
            if (pwallet->fScanningWallet) {
                UniValue scanning(UniValue::VOBJ);
                // The clock and the start time are in milliseconds, and the integer division drops
                // the remainder: 2999 ms since the start is reported as 2 seconds.
                scanning.pushKV("duration", (GetTimeMillis() - pwallet->m_scanning_start) / 1000);
                // load() reads the atomic into a plain number that the reply can store, as the
                // scan may be updating it from another thread.
                scanning.pushKV("progress", pwallet->m_scanning_progress.load());
                obj.pushKV("scanning", scanning);
            } else {
                obj.pushKV("scanning", false);
            }
            obj.pushKV("descriptors", pwallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
            return obj;
        }};
}

// Checks a flag change in three steps, known name, mutable flag, real change, and applies it only
// after all three have passed. A successful reply thus means that the wallet was found in the
// other state.
RPCHelpMan setwalletflag()
{
    // Used while the help text is being put together and gone when this function returns. The
    // handler runs later and captures by reference, so it must not use this string or another
    // local of the function.
    std::string flags;
    for (const auto& [name, bit] : WALLET_FLAG_MAP) {
        // Lists just the flags that the handler would accept, using the same mask as its own test.
        // The comma is put before each name but the first, so "a" and "b" give "a, b".
        if (bit & MUTABLE_WALLET_FLAGS) flags += (flags.empty() ? "" : ", ") + name;
    }

    return RPCHelpMan{
        "setwalletflag",
        "\nChange the state of the given wallet flag for a wallet.\n",
        {
            {"flag", RPCArg::Type::STR, RPCArg::Optional::NO,
             "The name of the flag to change. Current available flags: " + flags},
            {"value", RPCArg::Type::BOOL, "true", "The new state."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "flag_name", "The name of the flag that was modified"},
                      {RPCResult::Type::BOOL, "flag_state", "The new state of the flag"},
                      {RPCResult::Type::STR, "warnings", "Any warnings associated with the change"},
                  }},
        RPCExamples{HelpExampleCli("setwalletflag", "avoid_reuse") + HelpExampleRpc("setwalletflag", "\"avoid_reuse\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);

            const std::string flag_name = request.params[0].get_str();
            // Leaving out the value means true, so naming a flag alone turns it on; turning it off
            // takes an explicit false.
            const bool value = request.params[1].isNull() || request.params[1].get_bool();

            // Lookup by the exact name. The search is done before the bit is used, since an
            // unknown name has no bit to test.
            const auto it = WALLET_FLAG_MAP.find(flag_name);
            if (it == WALLET_FLAG_MAP.end()) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("Unknown wallet flag: %s", flag_name));
            }
            const uint64_t flag = it->second;
            // Flags outside the mask are fixed for an existing wallet. They are refused whichever
            // value is asked for, even the one they already have.
            if (!(flag & MUTABLE_WALLET_FLAGS)) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("Wallet flag is immutable: %s", flag_name));
            }
            // Asking for the present state is an error and not a silent success. With avoid_reuse
            // already on, a call without a value throws "Wallet flag is already set to true:
            // avoid_reuse".
            if (pwallet->IsWalletFlagSet(flag) == value) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, strprintf("Wallet flag is already set to %s: %s",
                                                                    value ? "true" : "false", flag_name));
            }

            UniValue res(UniValue::VOBJ);
            res.pushKV("flag_name", flag_name);
            res.pushKV("flag_state", value);
            // Caveats concern switching a flag on, so they are looked up in this branch alone. The
            // reply has a "warnings" field only if the flag has an entry in WALLET_FLAG_CAVEATS;
            // turning a flag off sends none.
            if (value) {
                pwallet->SetWalletFlag(flag);
                const auto caveat = WALLET_FLAG_CAVEATS.find(flag);
                if (caveat != WALLET_FLAG_CAVEATS.end()) res.pushKV("warnings", caveat->second);
            } else {
                pwallet->UnsetWalletFlag(flag);
            }
            return res;
        }};
}

// Reads the version, attempts the upgrade, and reads the version again, so the reply shows what
// really changed and not what was asked for. A failed upgrade does not throw: clients must look
// for the "error" field, as the call itself succeeds.
RPCHelpMan upgradewallet()
{
    return RPCHelpMan{
        "upgradewallet",
        "\nUpgrade the wallet. Upgrades to the latest version if no version number is specified.\n"
        "New keys may be generated and a new wallet backup will need to be made.",
        {
            {"version", RPCArg::Type::NUM, strprintf("%d", FEATURE_LATEST),
             "The version number to upgrade to. Default is the latest wallet version."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "wallet_name", "Name of wallet this operation was performed on"},
                      {RPCResult::Type::NUM, "previous_version", "Version of wallet before this operation"},
                      {RPCResult::Type::NUM, "current_version", "Version of wallet after this operation"},
                      {RPCResult::Type::STR, "result", /* optional */ true, "Description of result, if no error"},
                      {RPCResult::Type::STR, "error", /* optional */ true, "Error message (if there is one)"},
                  }},
        RPCExamples{HelpExampleCli("upgradewallet", "169900") + HelpExampleRpc("upgradewallet", "169900")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // The last argument lets a null through, so the version may be left out, while a
            // string such as "169900" is refused before the wallet is touched.
            RPCTypeCheck(request.params, {UniValue::VNUM}, true);
            // Upgrading may generate new keys, which an encrypted wallet can do only while it is
            // unlocked. Checking here stops the command before the upgrade begins.
            EnsureWalletIsUnlocked(pwallet.get());

            // Zero stands for "no version given" and is passed on as such; UpgradeWallet picks the
            // latest. An explicit 0 from the caller is thus treated like an omitted argument.
            const int version = request.params[0].isNull() ? 0 : request.params[0].get_int();
            bilingual_str error;
            // WITH_LOCK holds cs_wallet for this one read, and its return leaves the macro's own
            // lambda, not the handler. The lock is released again before UpgradeWallet is called,
            // and the same is done for the second reading.
            const int previous_version = WITH_LOCK(pwallet->cs_wallet, return pwallet->GetVersion());
            const bool upgraded = pwallet->UpgradeWallet(version, error);
            const int current_version = WITH_LOCK(pwallet->cs_wallet, return pwallet->GetVersion());

            // Stays empty when the upgrade failed; the choice between "result" and "error" below
            // rests on that, so each successful path must put some text here.
            std::string result;
            if (upgraded) {
                // Equal versions mean that nothing had to be done, which still counts as success.
                // A wallet going from 159900 to 169900 gets the message naming both numbers
                // instead.
                result = previous_version == current_version
                             ? "Already at latest version. Wallet version unchanged."
                             : strprintf("Wallet upgraded successfully from version %i to version %i.",
                                         previous_version, current_version);
            }

            UniValue obj(UniValue::VOBJ);
            obj.pushKV("wallet_name", pwallet->GetName());
            obj.pushKV("previous_version", previous_version);
            obj.pushKV("current_version", current_version);
            if (!result.empty()) {
                obj.pushKV("result", result);
            } else {
                // A failed upgrade has to explain itself. If UpgradeWallet returned false without
                // a message, this throws an internal error, so the client does not get a reply
                // with an empty "error".
                CHECK_NONFATAL(!error.empty());
                obj.pushKV("error", error.original);
            }
            return obj;
        }};
}

// Waits for the wallet to catch up with the chain, then has the storage copy it while cs_wallet is
// held. The destination is passed on as the caller wrote it; whether it is a directory or a file
// name is for the storage to sort out.
RPCHelpMan backupwallet()
{
    return RPCHelpMan{
        "backupwallet",
        "\nSafely copies current wallet file to destination, which can be a directory or a path with filename.\n",
        {
            {"destination", RPCArg::Type::STR, RPCArg::Optional::NO, "The destination directory or file"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("backupwallet", "\"backup.dat\"") + HelpExampleRpc("backupwallet", "\"backup.dat\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // Comes before the lock for the same reason as in getwalletinfo, and before the copy
            // so that the backup includes the transactions of blocks the node has already
            // connected.
            pwallet->BlockUntilSyncedToCurrentChain();
            LOCK(pwallet->cs_wallet);

            // The storage refuses any loaded wallet's file as the target, by
            // identity: copying a file onto itself would truncate it.
            std::string error;
            // The storage's reason for failing is added to the message, so the caller can tell a
            // bad destination from other trouble.
            if (!pwallet->BackupWallet(request.params[0].get_str(), error)) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Error: Wallet backup failed! " + error);
            }
            // Success is reported as JSON null. There is nothing else to return, since a failed
            // copy has already thrown.
            return NullUniValue;
        }};
}

// --- The table ---------------------------------------------------------------------

Span<const CRPCCommand> GetWalletRPCCommands()
{
    // Built on the first call (the language's one-time initialisation: a
    // failed row makes the next call start again), destroyed at exit. The
    // rows stand where clients have always found them (not alphabetical).
    // Every wallet command handles keys (the wallet client marks them so);
    // a row names more where its arguments or its reply hold secrets.
    // clang-format off
    static const CRPCCommand commands[] = {
        // category         name                            builder                         argument names
        {"rawtransactions", "fundrawtransaction",           &fundrawtransaction,           {"hexstring", "options", "iswitness"}},
        {"wallet",          "abandontransaction",           &abandontransaction,           {"txid"}},
        {"wallet",          "abortrescan",                  &abortrescan,                  {}},
        {"wallet",          "addmultisigaddress",           &addmultisigaddress,           {"nrequired", "keys", "label", "address_type"}},
        {"wallet",          "backupwallet",                 &backupwallet,                 {"destination"}},
        {"wallet",          "bumpfee",                      &bumpfee,                      {"txid", "options"}},
        {"wallet",          "psbtbumpfee",                  &psbtbumpfee,                  {"txid", "options"}},
        {"wallet",          "createwallet",                 &createwallet,                 {"wallet_name", "disable_private_keys", "blank", "passphrase", "avoid_reuse", "descriptors", "load_on_startup"}, RPCSecrets::ARGUMENTS},
        {"wallet",          "dumpprivkey",                  &dumpprivkey,                  {"address"}, RPCSecrets::REPLY},
        {"wallet",          "dumpwallet",                   &dumpwallet,                   {"filename"}},
        {"wallet",          "encryptwallet",                &encryptwallet,                {"passphrase"}, RPCSecrets::ARGUMENTS},
        {"wallet",          "getaddressesbylabel",          &getaddressesbylabel,          {"label"}},
        {"wallet",          "getaddressinfo",               &getaddressinfo,               {"address"}},
        {"wallet",          "getbalance",                   &getbalance,                   {"dummy", "minconf", "include_watchonly", "avoid_reuse"}},
        {"wallet",          "getnewaddress",                &getnewaddress,                {"label", "address_type"}},
        {"wallet",          "getrawchangeaddress",          &getrawchangeaddress,          {"address_type"}},
        {"wallet",          "getreceivedbyaddress",         &getreceivedbyaddress,         {"address", "minconf"}},
        {"wallet",          "getreceivedbylabel",           &getreceivedbylabel,           {"label", "minconf"}},
        {"wallet",          "gettransaction",               &gettransaction,               {"txid", "include_watchonly", "verbose"}},
        {"wallet",          "getunconfirmedbalance",        &getunconfirmedbalance,        {}},
        {"wallet",          "getbalances",                  &getbalances,                  {}},
        {"wallet",          "getwalletinfo",                &getwalletinfo,                {}},
        {"wallet",          "importaddress",                &importaddress,                {"address", "label", "rescan", "p2sh"}},
        {"wallet",          "importdescriptors",            &importdescriptors,            {"requests"}, RPCSecrets::ARGUMENTS},
        {"wallet",          "importmulti",                  &importmulti,                  {"requests", "options"}, RPCSecrets::ARGUMENTS},
        {"wallet",          "importprivkey",                &importprivkey,                {"privkey", "label", "rescan"}, RPCSecrets::ARGUMENTS},
        {"wallet",          "importprunedfunds",            &importprunedfunds,            {"rawtransaction", "txoutproof"}},
        {"wallet",          "importpubkey",                 &importpubkey,                 {"pubkey", "label", "rescan"}},
        {"wallet",          "importwallet",                 &importwallet,                 {"filename"}},
        {"wallet",          "keypoolrefill",                &keypoolrefill,                {"newsize"}},
        {"wallet",          "listaddressgroupings",         &listaddressgroupings,         {}},
        {"wallet",          "listlabels",                   &listlabels,                   {"purpose"}},
        {"wallet",          "listlockunspent",              &listlockunspent,              {}},
        {"wallet",          "listreceivedbyaddress",        &listreceivedbyaddress,        {"minconf", "include_empty", "include_watchonly", "address_filter"}},
        {"wallet",          "listreceivedbylabel",          &listreceivedbylabel,          {"minconf", "include_empty", "include_watchonly"}},
        {"wallet",          "listsinceblock",               &listsinceblock,               {"blockhash", "target_confirmations", "include_watchonly", "include_removed"}},
        {"wallet",          "listtransactions",             &listtransactions,             {"label|dummy", "count", "skip", "include_watchonly"}},
        {"wallet",          "listwallettransactions",       &listwallettransactions,       {"txid"}},
        {"wallet",          "listunspent",                  &listunspent,                  {"minconf", "maxconf", "addresses", "include_unsafe", "query_options"}},
        {"wallet",          "listwalletdir",                &listwalletdir,                {}},
        {"wallet",          "listwallets",                  &listwallets,                  {}},
        {"wallet",          "loadwallet",                   &loadwallet,                   {"filename", "load_on_startup"}},
        {"wallet",          "lockunspent",                  &lockunspent,                  {"unlock", "transactions"}},
        {"wallet",          "removeprunedfunds",            &removeprunedfunds,            {"txid"}},
        {"wallet",          "rescanblockchain",             &rescanblockchain,             {"start_height", "stop_height"}},
        {"wallet",          "send",                         &send,                         {"outputs", "conf_target", "estimate_mode", "fee_rate", "options"}},
        {"wallet",          "sendmany",                     &sendmany,                     {"dummy", "amounts", "minconf", "comment", "subtractfeefrom", "replaceable", "conf_target", "estimate_mode", "fee_rate", "verbose"}},
        {"wallet",          "sendtoaddress",                &sendtoaddress,                {"address", "amount", "comment", "comment_to", "subtractfeefromamount", "replaceable", "conf_target", "estimate_mode", "avoid_reuse", "fee_rate", "verbose"}},
        {"wallet",          "sethdseed",                    &sethdseed,                    {"newkeypool", "seed"}, RPCSecrets::ARGUMENTS},
        {"wallet",          "setlabel",                     &setlabel,                     {"address", "label"}},
        {"wallet",          "settxfee",                     &settxfee,                     {"amount"}},
        {"wallet",          "setwalletflag",                &setwalletflag,                {"flag", "value"}},
        {"wallet",          "signmessage",                  &signmessage,                  {"address", "message"}},
        {"wallet",          "signrawtransactionwithwallet", &signrawtransactionwithwallet, {"hexstring", "prevtxs", "sighashtype"}},
        {"wallet",          "unloadwallet",                 &unloadwallet,                 {"wallet_name", "load_on_startup"}},
        {"wallet",          "upgradewallet",                &upgradewallet,                {"version"}},
        {"wallet",          "walletcreatefundedpsbt",       &walletcreatefundedpsbt,       {"inputs", "outputs", "locktime", "options", "bip32derivs"}},
        {"wallet",          "walletlock",                   &walletlock,                   {}},
        {"wallet",          "walletpassphrase",             &walletpassphrase,             {"passphrase", "timeout"}, RPCSecrets::ARGUMENTS},
        {"wallet",          "walletpassphrasechange",       &walletpassphrasechange,       {"oldpassphrase", "newpassphrase"}, RPCSecrets::ARGUMENTS},
        {"wallet",          "walletprocesspsbt",            &walletprocesspsbt,            {"psbt", "sign", "sighashtype", "bip32derivs"}},
    };
    // clang-format on
    return commands;
}
