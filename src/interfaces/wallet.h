// The wallet as the user interface and the node's start-up see it.
//
// interfaces::Wallet reaches one loaded wallet: nearly every operation
// forwards to the wallet core, taking cs_wallet where the callee expects its
// caller to hold it. What it hands back are plain copies (WalletTx,
// WalletTxOut, WalletTxStatus, WalletBalances, WalletAddress) that stay valid
// after the wallet changes or unloads. A facade shares ownership of its
// wallet: unloading waits until the last facade has let go.
//
// interfaces::WalletClient deals with all wallets at once: it registers the
// wallet RPC commands, verifies, loads, starts, flushes and stops the
// configured wallets, creates and loads one on request, lists the wallets
// directory and the loaded wallets, and tells subscribers of every newly
// loaded wallet.
//
// Thread safety: a facade keeps nothing but its shared pointer and needs no
// lock of its own. Lock order cs_wallet, then cs_main. tryGetBalances is the
// only operation that never waits for cs_wallet (the interface polls it).
// Subscription callbacks run on the thread that raises the wallet's signal.
#ifndef QRV_INTERFACES_WALLET_H_
#define QRV_INTERFACES_WALLET_H_

#include <amount.h>
#include <interfaces/chain.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <script/address.h>
#include <script/standard.h>
#include <support/allocators/secure.h>
#include <uint256.h>
#include <util/error.h>
#include <util/fees.h>
#include <util/message.h>
#include <util/translation.h>
#include <wallet/ismine.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ArgsManager;
class CCoinControl;
class CScheduler;
class CWallet;
class ReserveDestination;
struct CRecipient;

namespace interfaces {

class Handler;
struct WalletAddress;
struct WalletBalances;
struct WalletTx;
struct WalletTxOut;
struct WalletTxStatus;

using WalletValueMap = std::map<std::string, std::string>;
using WalletOrderForm = std::vector<std::pair<std::string, std::string>>;

// One loaded wallet.
class Wallet
{
public:
    virtual ~Wallet() {}

    // Encryption, backup and identity.
    virtual bool encryptWallet(const SecureString& wallet_passphrase) = 0;
    virtual bool isCrypted() = 0;
    virtual bool lock() = 0;
    virtual bool unlock(const SecureString& wallet_passphrase) = 0;
    virtual bool isLocked() = 0;
    virtual bool changeWalletPassphrase(const SecureString& old_wallet_passphrase,
                                        const SecureString& new_wallet_passphrase) = 0;
    // A running rescan stops at its next check.
    virtual void abortRescan() = 0;
    virtual bool backupWallet(const std::string& filename) = 0;
    // Empty for the default wallet.
    virtual std::string getWalletName() = 0;

    // Addresses, keys and destination data.
    virtual bool getNewDestination(const OutputType type, const std::string label, CTxDestination& dest) = 0;
    // Reserves a bech32 receiving key; the caller keeps the reservation until
    // commitTransaction, or drops it to return the key. Empty on failure.
    virtual std::shared_ptr<ReserveDestination> reserveNewDestination(CTxDestination& dest) = 0;
    virtual bool getPubKey(const CScript& script, const CKeyID& address, CPubKey& pub_key) = 0;
    virtual SigningResult signMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) = 0;
    virtual bool isSpendable(const CTxDestination& dest) = 0;
    virtual bool haveWatchOnly() = 0;
    // Labels `dest`; a non-empty purpose replaces the entry's. A destination
    // the wallet owns never takes the purpose "send": it gets "receive".
    virtual bool setAddressBook(const CTxDestination& dest, const std::string& name, const std::string& purpose) = 0;
    virtual bool delAddressBook(const CTxDestination& dest) = 0;
    // False, leaving the outputs alone, for a destination not in the address
    // book or marked as change. Each output may be null.
    virtual bool getAddress(const CTxDestination& dest, std::string* name, isminetype* is_mine,
                            std::string* purpose) = 0;
    // Every address-book entry but change, in destination order.
    virtual std::vector<WalletAddress> getAddresses() = 0;
    virtual bool extractOutputDestination(const CTxOutput& output, CTxDestination& dest) = 0;
    virtual bool addDestData(const CTxDestination& dest, const std::string& key, const std::string& value) = 0;
    virtual bool eraseDestData(const CTxDestination& dest, const std::string& key) = 0;
    virtual std::vector<std::string> getDestValues(const std::string& prefix) = 0;

    // Extension-block coins and locked coins.
    virtual bool findCoin(const mw::Hash& output_id, mw::Coin& coin) = 0;
    virtual void lockCoin(const OutputIndex& output) = 0;
    virtual void unlockCoin(const OutputIndex& output) = 0;
    virtual bool isLockedCoin(const OutputIndex& output) = 0;
    virtual void listLockedCoins(std::vector<OutputIndex>& outputs) = 0;

    // Sending, abandoning and fee bumping.
    // Empty on failure with `fail_reason` set; `fee` and `change_pos` as the
    // build left them.
    virtual CTransactionRef createTransaction(const std::vector<CRecipient>& recipients,
                                              const CCoinControl& coin_control, bool sign, int& change_pos,
                                              CAmount& fee, bilingual_str& fail_reason) = 0;
    // Keeps every reserved destination first, whatever the commit's outcome.
    // False with `fail_reason` set when the memory pool refused the
    // transaction: it was not sent, and the wallet has abandoned it. Throws
    // when the wallet file could not record it.
    virtual bool commitTransaction(CTransactionRef tx, WalletValueMap value_map, WalletOrderForm order_form,
                                   std::vector<ReserveDestination*> reserved_keys, bilingual_str& fail_reason) = 0;
    virtual bool transactionCanBeAbandoned(const uint256& txid) = 0;
    virtual bool abandonTransaction(const uint256& txid) = 0;
    virtual bool transactionCanBeBumped(const uint256& txid) = 0;
    virtual bool createBumpTransaction(const uint256& txid, const CCoinControl& coin_control,
                                       std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                                       CMutableTransaction& mtx) = 0;
    virtual bool signBumpTransaction(CMutableTransaction& mtx) = 0;
    virtual bool commitBumpTransaction(const uint256& txid, CMutableTransaction&& mtx,
                                       std::vector<bilingual_str>& errors, uint256& bumped_txid) = 0;

    // Transactions.
    virtual CTransactionRef getTx(const uint256& txid) = 0;
    // The history rows of one transaction; none when the wallet lacks it.
    virtual std::vector<WalletTxRecord> getWalletTx(const uint256& txid) = 0;
    virtual std::vector<WalletTxRecord> getWalletTxs() = 0;
    // An empty view, the outputs untouched, when the wallet lacks `txid`.
    virtual WalletTx getWalletTxDetails(const uint256& txid, WalletTxStatus& tx_status, WalletOrderForm& order_form,
                                        bool& in_mempool, int& num_blocks) = 0;
    virtual TransactionError fillPSBT(int sighash_type, bool sign, bool bip32derivs,
                                      PartiallySignedTransaction& psbtx, bool& complete,
                                      size_t* n_signed) = 0;

    // Balances.
    virtual WalletBalances getBalances() = 0;
    // False at once, the outputs untouched, while another thread holds
    // cs_wallet or before the wallet has processed a block.
    virtual bool tryGetBalances(WalletBalances& balances, uint256& block_hash) = 0;
    virtual CAmount getBalance() = 0;
    virtual CAmount getAvailableBalance(const CCoinControl& coin_control) = 0;

    // Ownership and amounts of single inputs and outputs.
    virtual isminetype txinIsMine(const CTxInput& txin) = 0;
    virtual isminetype txoutIsMine(const CTxOutput& txout) = 0;
    virtual CAmount getValue(const CTxOutput& txout) = 0;
    virtual CAmount getDebit(const CTxInput& txin, isminefilter filter) = 0;
    virtual CAmount getCredit(const CTxOutput& txout, isminefilter filter) = 0;
    virtual bool isChange(const CTxOutput& txout) = 0;

    // Coin views: the spendable coins by destination, and one view per
    // requested output (a default view for an output the wallet cannot show).
    using CoinsList = std::map<CTxDestination, std::vector<std::pair<OutputIndex, WalletTxOut>>>;
    virtual CoinsList listCoins() = 0;
    virtual std::vector<WalletTxOut> getCoins(const std::vector<OutputIndex>& outputs) = 0;

    // Fees and wallet properties.
    virtual CAmount getRequiredFee(unsigned int tx_bytes, uint64_t zode_weight) = 0;
    virtual CAmount getMinimumFee(unsigned int tx_bytes, uint64_t zode_weight, const CCoinControl& coin_control,
                                  int* returned_target, FeeReason* reason) = 0;
    virtual unsigned int getConfirmTarget() = 0;
    virtual bool hdEnabled() = 0;
    virtual bool canGetAddresses() = 0;
    virtual bool privateKeysDisabled() = 0;
    virtual OutputType getDefaultAddressType() = 0;
    virtual CAmount getDefaultMaxTxFee() = 0;
    // Unregisters the wallet and drops it from the start-up list; the facade
    // stays usable until released.
    virtual void remove() = 0;
    virtual bool isLegacy() = 0;
    virtual bool getPeginAddress(StealthAddress& pegin_address) = 0;

    // Subscriptions: each lasts until its handler is destroyed or
    // disconnected; subscribers are called in the order they subscribed.
    using UnloadFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleUnload(UnloadFn fn) = 0;

    using ShowProgressFn = std::function<void(const std::string& title, int progress)>;
    virtual std::unique_ptr<Handler> handleShowProgress(ShowProgressFn fn) = 0;

    using StatusChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn fn) = 0;

    using AddressBookChangedFn = std::function<void(const CTxDestination& address, const std::string& label,
                                                    bool is_mine, const std::string& purpose, ChangeType status)>;
    virtual std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn fn) = 0;

    using TransactionChangedFn = std::function<void(const uint256& txid, ChangeType status)>;
    virtual std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) = 0;

    using WatchOnlyChangedFn = std::function<void(bool have_watch_only)>;
    virtual std::unique_ptr<Handler> handleWatchOnlyChanged(WatchOnlyChangedFn fn) = 0;

    using CanGetAddressesChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleCanGetAddressesChanged(CanGetAddressesChangedFn fn) = 0;

    // The wallet core itself (not owned).
    virtual CWallet* wallet() = 0;
};

// All wallets of the process.
class WalletClient : public ChainClient
{
public:
    // Creates a new (legacy) wallet, encrypted when a passphrase is given,
    // and records it for loading at start-up. Empty on failure with `error`
    // and `warnings` set.
    virtual std::unique_ptr<Wallet> createWallet(const std::string& name, const SecureString& passphrase,
                                                 uint64_t wallet_creation_flags, bilingual_str& error,
                                                 std::vector<bilingual_str>& warnings) = 0;

    // Loads an existing wallet and records it for loading at start-up.
    virtual std::unique_ptr<Wallet> loadWallet(const std::string& name, bilingual_str& error,
                                               std::vector<bilingual_str>& warnings) = 0;

    virtual std::string getWalletDir() = 0;
    virtual std::vector<std::string> listWalletDir() = 0;
    // The loaded wallets in the registry's order.
    virtual std::vector<std::unique_ptr<Wallet>> getWallets() = 0;

    // `fn` is called with a new facade of every wallet loaded or created from
    // now on, until the handler goes.
    using LoadWalletFn = std::function<void(std::unique_ptr<Wallet> wallet)>;
    virtual std::unique_ptr<Handler> handleLoadWallet(LoadWalletFn fn) = 0;
};

// One address-book entry.
struct WalletAddress {
    CTxDestination dest;
    isminetype is_mine;
    std::string name;
    std::string purpose;

    WalletAddress(CTxDestination dest, isminetype is_mine, std::string name, std::string purpose)
        : dest(std::move(dest)), is_mine(is_mine), name(std::move(name)), purpose(std::move(purpose))
    {
    }
};

// A balance snapshot (mottlins). The watch-only amounts are zero unless
// have_watch_only.
struct WalletBalances {
    CAmount balance = 0;
    CAmount unconfirmed_balance = 0;
    CAmount immature_balance = 0;
    bool have_watch_only = false;
    CAmount watch_only_balance = 0;
    CAmount unconfirmed_watch_only_balance = 0;
    CAmount immature_watch_only_balance = 0;

    // Whether any amount differs from `prev` (have_watch_only is not one).
    bool balanceChanged(const WalletBalances& prev) const
    {
        return balance != prev.balance || unconfirmed_balance != prev.unconfirmed_balance ||
               immature_balance != prev.immature_balance || watch_only_balance != prev.watch_only_balance ||
               unconfirmed_watch_only_balance != prev.unconfirmed_watch_only_balance ||
               immature_watch_only_balance != prev.immature_watch_only_balance;
    }
};

// One output of a wallet transaction, of either layer. A transparent output
// carries its CTxOut in `txout` and its script as `address`; an extension-
// block output carries neither a CTxOut nor, when its coin is unknown, an
// address (an empty script).
struct WalletTxOut {
    CTxOutput txout;
    DestinationAddr address;
    OutputIndex output_index;
    CAmount nValue = 0;
    int64_t time = 0;
    int depth_in_main_chain = -1;
    bool is_spent = false;
};

// One wallet transaction with the ownership of each input and output.
// Peg-in outputs are left out of `outputs`, so positions there are not
// output numbers: each entry's output_index names its output.
struct WalletTx {
    CTransactionRef tx;
    std::vector<isminetype> txin_is_mine;
    std::vector<isminetype> txout_is_mine;
    std::vector<isminetype> txout_address_is_mine;
    std::vector<isminetype> pegout_is_mine;
    CAmount credit = 0;
    CAmount debit = 0;
    CAmount change = 0;
    CAmount fee = 0;
    int64_t time = 0;
    WalletValueMap value_map;
    bool is_coinbase = false;
    bool is_hogex = false;
    // The wallet record's id (an extension-block-only record's own id).
    uint256 wtx_hash;
    std::vector<CTxInput> inputs;
    std::vector<WalletTxOut> outputs;
    std::vector<PegOutCoin> pegouts;
};

// The confirmation state of a wallet transaction. block_height is
// 2147483647 while unconfirmed.
struct WalletTxStatus {
    int block_height = 0;
    int blocks_to_maturity = 0;
    int depth_in_main_chain = 0;
    unsigned int time_received = 0;
    uint32_t lock_time = 0;
    bool is_final = false;
    bool is_trusted = false;
    bool is_abandoned = false;
    bool is_coinbase = false;
    bool is_hogex = false;
    bool is_in_main_chain = false;
};

// A facade sharing `wallet`; empty when `wallet` is.
std::unique_ptr<Wallet> MakeWallet(const std::shared_ptr<CWallet>& wallet);

// The wallet client over `chain` and `args`; no command is registered yet.
std::unique_ptr<WalletClient> MakeWalletClient(Chain& chain, ArgsManager& args);

} // namespace interfaces

#endif // QRV_INTERFACES_WALLET_H_
