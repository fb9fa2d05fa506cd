// The wallet's JSON-RPC commands: the command table that the wallet client
// registers with the dispatcher, the routing that finds the wallet a request
// addresses, and the checks that every wallet command shares.
//
// The commands are spread over units by topic (wallets and their files here
// and in rpcwallet.cpp; encryption and key pools in rpcencrypt.cpp; addresses
// and labels in rpcaddresses.cpp; balances and received amounts in
// rpcbalances.cpp; rescans and history in rpctransactions.cpp; sending in
// rpcsend.cpp; funding raw transactions in rpcfund.cpp; PSBTs and signing in
// rpcpsbt.cpp; fee bumping, unspent outputs and locks in rpccoins.cpp;
// importing in rpcimport.cpp; single imports and dumps in rpcdump.cpp). Each command
// is a builder named after it that returns a fresh description of the command
// with its body; the table calls the builder again on every request.
//
// Thread safety: the table is built once (safe when first called from several
// threads at once) and read-only afterwards. The routing functions keep no
// state; the wallet they return is shared with the wallet registry and stays
// alive until the caller drops it, even if it is unloaded meanwhile.
#ifndef QRV_WALLET_RPCWALLET_H_
#define QRV_WALLET_RPCWALLET_H_

#include <amount.h>
#include <rpc/util.h>
#include <span.h>
#include <support/allocators/secure.h>
#include <wallet/transaction.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCoinControl;
class CRPCCommand;
class CWallet;
class WalletRescanReserver;
struct CMutableTransaction;
struct CRecipient;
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

/** A label argument: any string but "*" or one holding a NUL byte
 *  (RPC_WALLET_INVALID_LABEL_NAME). */
std::string LabelFromValue(const UniValue& value);
/** A label that imports set: throws RPC_WALLET_INVALID_LABEL_NAME when it
 *  holds a NUL byte, which the window and every C string would cut off. */
const std::string& CheckLabelText(const std::string& label);

/** The longest passphrase any command takes, in bytes: with its terminating
 *  zero it must fit one allocation of the locked pool. */
constexpr size_t MAX_PASSPHRASE_BYTES = LockedPool::ARENA_SIZE - 1;

/** A passphrase argument in locked memory. The text ends at its first NUL,
 *  as it always has; a longer one than MAX_PASSPHRASE_BYTES fails with
 *  RPC_INVALID_PARAMETER before any locked memory is taken. */
SecureString PassphraseFromValue(const UniValue& value);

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

// --- Fee options, the send core, simple sends, fee setting, abandoning and
// --- message signing (rpcsend.cpp) ---------------------------------------------

/** Turns a request's `conf_target`, `estimate_mode` and `fee_rate` (each null
 *  when not given) into the fee settings of `cc`; throws the request's error. */
void SetFeeEstimateMode(const CWallet& wallet, CCoinControl& cc, const UniValue& conf_target,
                        const UniValue& estimate_mode, const UniValue& fee_rate, bool override_min_fee);

/** Appends one recipient per address of `address_amounts` (a JSON object of
 *  address and amount); those listed in `subtract_fee_outputs` pay the fee. */
void ParseRecipients(const UniValue& address_amounts, const UniValue& subtract_fee_outputs,
                     std::vector<CRecipient>& recipients);

/** Builds, signs, stores and broadcasts one transaction paying `recipients`;
 *  the txid, or with `verbose` an object with the fee reason.
 *  REQUIRES: the caller holds pwallet->cs_wallet. */
UniValue SendMoney(CWallet* pwallet, const CCoinControl& coin_control, std::vector<CRecipient>& recipients,
                   mapValue_t map_value, bool verbose);

RPCHelpMan abandontransaction();
RPCHelpMan sendmany();
RPCHelpMan sendtoaddress();
RPCHelpMan settxfee();
RPCHelpMan signmessage();

// --- Funding raw transactions, send (rpcfund.cpp) --------------------------------

/** Reads the funding `options` into `coinControl`, checks them and the
 *  outputs of `tx`, and lets the wallet add inputs and at most one change
 *  output. Throws the request's error. REQUIRES: cs_wallet not held. */
void FundTransaction(CWallet* pwallet, CMutableTransaction& tx, CAmount& fee_out, int& change_position,
                     const UniValue& options, CCoinControl& coinControl, bool override_min_fee);

RPCHelpMan fundrawtransaction();
RPCHelpMan send();

// --- PSBTs and signing with the wallet's keys (rpcpsbt.cpp) ------------------------
RPCHelpMan signrawtransactionwithwallet();
RPCHelpMan walletcreatefundedpsbt();
RPCHelpMan walletprocesspsbt();

// --- Fee bumping, unspent outputs and output locks (rpccoins.cpp) ------------------
RPCHelpMan bumpfee();
RPCHelpMan psbtbumpfee();
RPCHelpMan listlockunspent();
RPCHelpMan listunspent();
RPCHelpMan lockunspent();

// --- Batch imports: importmulti, importdescriptors (rpcimport.cpp) -----------------

/** Earliest creation time a rescan starts from by default. */
static constexpr int64_t TIMESTAMP_MIN = 0;

/** Rescans the chain for what was imported at `time_begin` or later (less the
 *  timestamp window). Throws RPC_MISC_ERROR when the rescan was aborted and
 *  RPC_WALLET_ERROR when a block could not be read; what was imported stays.
 *  REQUIRES: `reserver` is reserved; cs_wallet not held. */
void RescanWallet(CWallet& wallet, const WalletRescanReserver& reserver, int64_t time_begin = TIMESTAMP_MIN,
                  bool update = true);

RPCHelpMan importdescriptors();
RPCHelpMan importmulti();

// --- Single imports, key and wallet dumps, pruned funds (rpcdump.cpp) --------------
RPCHelpMan abortrescan();
RPCHelpMan dumpprivkey();
RPCHelpMan dumpwallet();
RPCHelpMan importaddress();
RPCHelpMan importprivkey();
RPCHelpMan importprunedfunds();
RPCHelpMan importpubkey();
RPCHelpMan importwallet();
RPCHelpMan removeprunedfunds();

#endif // QRV_WALLET_RPCWALLET_H_
