// The wallet's JSON-RPC commands: the command table that the wallet client
// registers with the dispatcher, the routing that finds the wallet a request
// addresses, and the checks that every wallet command shares.
//
// The commands are spread over units by topic (wallets and their files here
// and in rpcwallet.cpp; encryption and key pools in rpcencrypt.cpp; addresses
// and labels in rpcaddresses.cpp; balances and received amounts in
// rpcbalances.cpp; rescans and history in rpctransactions.cpp). Each command
// is a builder named after it that returns a fresh description of the command
// with its body; the table calls the builder again on every request.
//
// Thread safety: the table is built once (safe when first called from several
// threads at once) and read-only afterwards. The routing functions keep no
// state; the wallet they return is shared with the wallet registry and stays
// alive until the caller drops it, even if it is unloaded meanwhile.
#ifndef QRV_WALLET_RPCWALLET_H_
#define QRV_WALLET_RPCWALLET_H_

#include <rpc/util.h>
#include <span.h>

#include <memory>
#include <string>

class CRPCCommand;
class CWallet;
class JSONRPCRequest;
class LegacyScriptPubKeyMan;
class UniValue;
struct WalletContext;
namespace util {
class Ref;
} // namespace util

// --- Table and routing ---------------------------------------------------------

/** Every wallet command in the order the dispatcher registers them. Built on
 *  the first call; the rows live until the process exits. */
Span<const CRPCCommand> GetWalletRPCCommands();

/** True when the request's URI is "/wallet/" followed by a (possibly empty)
 *  URL-encoded name; `wallet_name` is then set to the decoded name and left
 *  alone otherwise. Always false without a URL decoder (`URL_DECODE`). */
bool GetWalletNameFromJSONRPCRequest(const JSONRPCRequest& request, std::string& wallet_name);

/** The wallet the request addresses: the loaded wallet named by the URI, or
 *  the only loaded wallet when the URI names none. Never null; throws
 *  RPC_WALLET_NOT_FOUND (named wallet not loaded, or none loaded) or
 *  RPC_WALLET_NOT_SPECIFIED (several loaded, none named). */
std::shared_ptr<CWallet> GetWalletForJSONRPCRequest(const JSONRPCRequest& request);

/** The wallet context a wallet request carries; RPC_INTERNAL_ERROR when the
 *  request carries none (or another kind of context). */
WalletContext& EnsureWalletContext(const util::Ref& context);

/** The wallet's legacy key manager, created first when `also_create` is set
 *  and the wallet has no key manager yet; RPC_WALLET_ERROR when there is
 *  none (a descriptor wallet). */
LegacyScriptPubKeyMan& EnsureLegacyScriptPubKeyMan(CWallet& wallet, bool also_create = false);

/** Throws RPC_WALLET_UNLOCK_NEEDED when the wallet is encrypted and locked. */
void EnsureWalletIsUnlocked(const CWallet* pwallet);

/** A label argument: any string but "*" (RPC_WALLET_INVALID_LABEL_NAME). */
std::string LabelFromValue(const UniValue& value);

/** Appended to the help of commands that need an unlocked wallet. */
extern const std::string HELP_REQUIRING_PASSPHRASE;

// --- Wallets: listing, loading, creating, unloading (rpcwallet.cpp) ------------
RPCHelpMan listwalletdir();
RPCHelpMan listwallets();
RPCHelpMan loadwallet();
RPCHelpMan createwallet();
RPCHelpMan unloadwallet();

// --- Wallet information, flags, upgrade, backup (rpcwallet.cpp) ----------------
RPCHelpMan getwalletinfo();
RPCHelpMan setwalletflag();
RPCHelpMan upgradewallet();
RPCHelpMan backupwallet();

// --- Encryption, passphrase, key pool, HD seed (rpcencrypt.cpp) ----------------
RPCHelpMan encryptwallet();
RPCHelpMan keypoolrefill();
RPCHelpMan sethdseed();
RPCHelpMan walletlock();
RPCHelpMan walletpassphrase();
RPCHelpMan walletpassphrasechange();

// --- Addresses and labels (rpcaddresses.cpp) -------------------------------------
RPCHelpMan addmultisigaddress();
RPCHelpMan getaddressesbylabel();
RPCHelpMan getaddressinfo();
RPCHelpMan getnewaddress();
RPCHelpMan getrawchangeaddress();
RPCHelpMan listaddressgroupings();
RPCHelpMan listlabels();
RPCHelpMan setlabel();

// --- Balances and received amounts (rpcbalances.cpp) -----------------------------
RPCHelpMan getbalance();
RPCHelpMan getbalances();
RPCHelpMan getunconfirmedbalance();
RPCHelpMan getreceivedbyaddress();
RPCHelpMan getreceivedbylabel();
RPCHelpMan listreceivedbyaddress();
RPCHelpMan listreceivedbylabel();

// --- Rescans and history (rpctransactions.cpp) -----------------------------------
RPCHelpMan gettransaction();
RPCHelpMan listsinceblock();
RPCHelpMan listtransactions();
RPCHelpMan listwallettransactions();
RPCHelpMan rescanblockchain();

#endif // QRV_WALLET_RPCWALLET_H_
