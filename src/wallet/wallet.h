// CWallet: one loaded wallet: its database, key managers, transactions,
// address book, fee settings and the signals through which views follow it.
// Also the process-wide registry of loaded wallets (AddWallet, GetWallets,
// RemoveWallet, UnloadWallet) and the settings file's "wallet" list of
// wallets to load at start-up.
//
// A wallet is always owned through a shared pointer whose release function
// is ReleaseWallet: the registry, views, RPC calls in flight and the chain's
// notification proxy each hold a reference, and the wallet is flushed and
// destroyed on whichever thread drops the last one.
//
// Thread safety: cs_wallet (recursive) guards the wallet's state; member
// functions take it themselves or require it held. Lock order: cs_wallet,
// then cs_wallets, then cs_main and the memory pool's lock, then a key
// manager's own lock. g_loading_wallet_mutex and g_wallet_release_mutex are
// leaf locks. The flags, the rescan fields and m_best_block_time are atomic.
#ifndef QRV_WALLET_WALLET_H_
#define QRV_WALLET_WALLET_H_

#include <amount.h>
#include <crypto/common.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <logging.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/address.h>
#include <script/sign.h>
#include <script/standard.h>
#include <sync.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/translation.h>
#include <wallet/coinselection.h>
#include <wallet/crypter.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>
#include <zode/zode_wallet.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <variant>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CCoinControl;
class COutputCoin;
class CWallet;
class ReserveDestination;
class WalletRescanReserver;
struct AssembledTx;
struct CRecipient;
struct FeeCalculation;
struct WalletContext;

namespace interfaces {
class Wallet;
} // namespace interfaces

// ---------------------------------------------------------------------------
// Defaults of the wallet's fee and sending settings.
static const CAmount DEFAULT_PAY_TX_FEE = 0;
static const CAmount DEFAULT_FALLBACK_FEE = 200000;
static const CAmount DEFAULT_DISCARD_FEE = 10000;
static const CAmount DEFAULT_TRANSACTION_MINFEE = 10000;
// Extra fee accepted to avoid partial spends; negative turns the attempt off.
static const CAmount DEFAULT_MAX_AVOIDPARTIALSPEND_FEE = 0;
static const unsigned int DEFAULT_TX_CONFIRM_TARGET = 6;
static const bool DEFAULT_WALLET_RBF = false;
static const bool DEFAULT_SPEND_ZEROCONF_CHANGE = true;
static const OutputType DEFAULT_ADDRESS_TYPE{OutputType::BECH32};
static const CAmount DEFAULT_TRANSACTION_MAXFEE = 10000000;

// What happened to an address-book entry or a wallet transaction.
enum ChangeType {
    CT_NEW,
    CT_UPDATED,
    CT_DELETED,
};

// One address-book entry: label, purpose and destination data.
class CAddressBookData
{
public:
    // A change entry until a label is set; hidden from label queries.
    bool m_change{true};
    std::string m_label;
    std::string purpose{"unknown"};
    std::map<std::string, std::string> destdata;

    bool IsChange() const { return m_change; }
    const std::string& GetLabel() const { return m_label; }
    void SetLabel(const std::string& label)
    {
        m_change = false;
        m_label = label;
    }
};

// The order of uint256's operator< (bytes in storage order), decided by the
// first eight bytes whenever they differ, as they do for all but a few pairs of
// ids: one integer comparison in place of a call to memcmp. The wallet's maps
// keyed by id are searched several times per record while a wallet loads, and
// those comparisons dominated the load.
struct WalletIdLess {
    static int Compare(const uint256& a, const uint256& b)
    {
        const uint64_t a_head = ReadBE64(a.begin());
        const uint64_t b_head = ReadBE64(b.begin());
        if (a_head != b_head) return a_head < b_head ? -1 : 1;
        return a.Compare(b);
    }
    bool operator()(const uint256& a, const uint256& b) const { return Compare(a, b) < 0; }
    // The order of OutputIndex's operator<: transparent outpoints (by id,
    // then index) before extension-block output ids.
    bool operator()(const OutputIndex& a, const OutputIndex& b) const
    {
        if (a.index() != b.index()) return a.index() < b.index();
        if (const COutPoint* a_out = std::get_if<COutPoint>(&a)) {
            const COutPoint& b_out = std::get<COutPoint>(b);
            const int cmp = Compare(a_out->hash, b_out.hash);
            return cmp < 0 || (cmp == 0 && a_out->n < b_out.n);
        }
        return std::get<mw::Hash>(a) < std::get<mw::Hash>(b);
    }
};

// Calls fn with the index of every output the record spends, in the order of
// CWalletTx::GetInputs(), without copying the inputs with their scripts and
// witnesses: the spend index is built this way for every record a wallet
// loads.
// Not analysed: fn may need a lock that this generic helper cannot name.
template <typename Fn>
void ForEachSpentOutput(const CWalletTx& wtx, Fn&& fn) NO_THREAD_SAFETY_ANALYSIS
{
    for (const CTxIn& txin : wtx.tx->vin) fn(OutputIndex(txin.prevout));
    if (wtx.tx->HasZODETx()) {
        for (const mw::Hash& spent_id : wtx.tx->zode_tx.GetSpentIDs()) fn(OutputIndex(spent_id));
    }
    if (wtx.zode_wtx_info && wtx.zode_wtx_info->spent_input) fn(OutputIndex(*wtx.zode_wtx_info->spent_input));
}

// Which wallet transactions spend which outputs.
using TxSpends = std::multimap<OutputIndex, uint256, WalletIdLess>;
using MasterKeyMap = std::map<unsigned int, CMasterKey>;

// Called with a facade of every wallet that finishes loading.
using LoadWalletFn = std::function<void(std::unique_ptr<interfaces::Wallet> wallet)>;

class CWallet final : public WalletStorage, public interfaces::Chain::Notifications
{
public:
    // Decrypted master key while the wallet is unlocked.
    CKeyingMaterial vMasterKey;

    // Rescan state, read without cs_wallet.
    std::atomic<bool> fAbortRescan{false};
    std::atomic<bool> fScanningWallet{false};
    std::atomic<int64_t> m_scanning_start{0}; // milliseconds
    std::atomic<double> m_scanning_progress{0};
    // Set while a wallet being loaded registers with the chain and rescans
    // what it missed: the chain's flushes then store no best block for it.
    std::atomic<bool> m_syncing_at_load{false};
    // Asks a running scan to stop at its next block; a scan that starts clears it.
    void AbortRescan() { fAbortRescan = true; }
    bool IsAbortingRescan() const { return fAbortRescan; }

    // A WalletFeature value.
    int nWalletVersion GUARDED_BY(cs_wallet){FEATURE_BASE};

    // Time of the next resend of unconfirmed transactions, seconds.
    int64_t nNextResend{0};
    bool fBroadcastTransactions{false};
    // Time of the last tip the wallet heard of.
    std::atomic<int64_t> m_best_block_time{0};

    TxSpends mapTxSpends GUARDED_BY(cs_wallet);
    // Extension-block output id -> the wallet transaction that created it or
    // whose received coin it is. An entry goes only with its record.
    std::map<mw::Hash, uint256> mapOutputsZODE GUARDED_BY(cs_wallet);
    // Extension-block kernel id -> the wallet transaction that carries it.
    std::map<mw::Hash, uint256> mapKernelsZODE GUARDED_BY(cs_wallet);

    std::atomic<uint64_t> m_wallet_flags{0};

private:
    interfaces::Chain* m_chain;
    // A path relative to the wallets directory, or a file name there; empty
    // for the default wallet.
    std::string m_name;
    const std::unique_ptr<WalletDatabase> database;

public:
    uint256 m_last_block_processed GUARDED_BY(cs_wallet);
    // -1: no block processed yet.
    int m_last_block_processed_height GUARDED_BY(cs_wallet){-1};

    // Active key managers per output type, for receiving and for change;
    // they point into m_spk_managers.
    std::map<OutputType, ScriptPubKeyMan*> m_external_spk_managers;
    std::map<OutputType, ScriptPubKeyMan*> m_internal_spk_managers;
    // Every key manager, by id.
    std::map<uint256, std::unique_ptr<ScriptPubKeyMan>> m_spk_managers;

    // The extension-block part of the wallet.
    std::shared_ptr<ZODE::Wallet> zode_wallet;

    mutable RecursiveMutex cs_wallet;

    MasterKeyMap mapMasterKeys;
    unsigned int nMasterKeyMaxID{0};

    std::map<uint256, CWalletTx, WalletIdLess> mapWallet GUARDED_BY(cs_wallet);
    // The transactions a listing of spendable coins looks at, in mapWallet's
    // order: all but those found to hold nothing that could be listed again
    // (CWalletTx::m_nothing_to_list). A wallet that has sent for a long time
    // holds mostly such transactions, and a send need not walk them. The
    // next listing builds it afresh from mapWallet once a transaction may be
    // listable again (m_listable_stale, set by CWalletTx::MarkDirty), or
    // when mapWallet's size is not the one it last saw (a record added
    // other than through AddToWallet and LoadToWallet).
    // An array, walked in the order it lies in memory: a tree's nodes lie
    // where they were allocated, and walking them waited for memory at each.
    // Records added since the last listing wait in m_listable_added, in any
    // order, until the next listing merges them in.
    using ListableEntry = std::pair<uint256, const CWalletTx*>;
    mutable std::vector<ListableEntry> m_listable GUARDED_BY(cs_wallet);
    mutable std::vector<ListableEntry> m_listable_added GUARDED_BY(cs_wallet);
    mutable size_t m_listable_map_size GUARDED_BY(cs_wallet){0};
    // Set once a listing has noted facts of any output (CWalletTx::
    // ListingFacts): until then, entering a spend has no fact to clear.
    mutable bool m_listing_facts_made GUARDED_BY(cs_wallet){false};
    mutable std::atomic<bool> m_listable_stale{true};
    TxItems wtxOrdered;
    int64_t nOrderPosNext GUARDED_BY(cs_wallet){0};

    std::map<CTxDestination, CAddressBookData> m_address_book GUARDED_BY(cs_wallet);
    // Coins locked against spending; memory only.
    std::set<OutputIndex> setLockedCoins GUARDED_BY(cs_wallet);

    // The wallet's registration as chain listener.
    std::unique_ptr<interfaces::Handler> m_chain_notifications_handler;

    // End of a timed unlock, seconds; 0 when none.
    int64_t nRelockTime GUARDED_BY(cs_wallet){0};
    // Held by the unlock command while it unlocks.
    Mutex m_unlock_mutex;

    CFeeRate m_pay_tx_fee{DEFAULT_PAY_TX_FEE};
    unsigned int m_confirm_target{DEFAULT_TX_CONFIRM_TARGET};
    bool m_spend_zero_conf_change{DEFAULT_SPEND_ZEROCONF_CHANGE};
    bool m_signal_rbf{DEFAULT_WALLET_RBF};
    bool m_allow_fallback_fee{true};
    CFeeRate m_min_fee{DEFAULT_TRANSACTION_MINFEE};
    CFeeRate m_fallback_fee{DEFAULT_FALLBACK_FEE};
    CFeeRate m_discard_rate{DEFAULT_DISCARD_FEE};
    CAmount m_max_aps_fee{DEFAULT_MAX_AVOIDPARTIALSPEND_FEE};
    OutputType m_default_address_type{DEFAULT_ADDRESS_TYPE};
    // None: chosen per transaction.
    std::optional<OutputType> m_default_change_type{};
    CAmount m_default_max_tx_fee{DEFAULT_TRANSACTION_MAXFEE};

    // Signals. Handlers run on the raising thread.
    // Raised by UnloadWallet before the registry lets go of the wallet;
    // views drop their references and disconnect here.
    boost::signals2::signal<void()> NotifyUnload;
    boost::signals2::signal<void(CWallet* wallet, const CTxDestination& address, const std::string& label,
                                 bool isMine, const std::string& purpose, ChangeType status)>
        NotifyAddressBookChanged;
    boost::signals2::signal<void(CWallet* wallet, const uint256& hashTx, ChangeType status)> NotifyTransactionChanged;
    boost::signals2::signal<void(const std::string& title, int nProgress)> ShowProgress;
    boost::signals2::signal<void(bool fHaveWatchOnly)> NotifyWatchonlyChanged;
    boost::signals2::signal<void()> NotifyCanGetAddressesChanged;
    boost::signals2::signal<void(CWallet* wallet)> NotifyStatusChanged;

    // `chain` may be null (tools, record listings); ownership of `database`
    // passes to the wallet.
    CWallet(interfaces::Chain* chain, const std::string& name, std::unique_ptr<WalletDatabase> database);
    // REQUIRES: no handler connected to NotifyUnload.
    ~CWallet() override;
    CWallet(const CWallet&) = delete;
    CWallet& operator=(const CWallet&) = delete;

    // WalletStorage.
    std::string GetDisplayName() const override;
    WalletDatabase& GetDatabase() const override { return *database; }
    bool IsWalletFlagSet(uint64_t flag) const override;
    void UnsetBlankWalletFlag(WalletBatch& batch) override;
    bool CanSupportFeature(enum WalletFeature wf) const override;
    void SetMinVersion(enum WalletFeature nVersion, WalletBatch* batch_in = nullptr) override;
    const CKeyingMaterial& GetEncryptionKey() const override;
    bool HasEncryptionKeys() const override;
    bool IsLocked() const override;

    // Wallet object, registry and key-manager routing
    const std::string& GetName() const { return m_name; }

    // One log line, prefixed with the display name and a blank.
    template <typename... Params>
    void WalletLogPrintf(const std::string& fmt, const Params&... parameters) const
    {
        LogPrintf(("%s " + fmt).c_str(), GetDisplayName(), parameters...);
    }

    // REQUIRES: the wallet has a chain.
    interfaces::Chain& chain() const
    {
        assert(m_chain);
        return *m_chain;
    }
    bool HaveChain() const { return m_chain != nullptr; }

    // REQUIRES: cs_wallet and a processed block.
    int GetLastBlockHeight() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet)
    {
        AssertLockHeld(cs_wallet);
        assert(m_last_block_processed_height >= 0);
        return m_last_block_processed_height;
    }
    uint256 GetLastBlockHash() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet)
    {
        AssertLockHeld(cs_wallet);
        assert(m_last_block_processed_height >= 0);
        return m_last_block_processed;
    }

    void Flush();
    void Close();
    // Copies the wallet file to `strDest` (WalletDatabase::Backup); on
    // failure `error` says why.
    bool BackupWallet(const std::string& strDest, std::string& error) const;

    bool GetBroadcastTransactions() const { return fBroadcastTransactions; }
    // Whether the wallet's unconfirmed spends outside the pool count as
    // spending their coins follows it (IsSpent): amounts worked out before
    // are worked out again.
    void SetBroadcastTransactions(bool broadcast)
    {
        if (fBroadcastTransactions == broadcast) return;
        fBroadcastTransactions = broadcast;
        MarkDirty();
    }
    const std::shared_ptr<ZODE::Wallet>& GetMWWallet() const { return zode_wallet; }

    // Key-manager set-up.
    // Creates the one legacy manager, active for every type and both sides,
    // unless the wallet has any manager or is a descriptor wallet.
    void SetupLegacyScriptPubKeyMan();
    LegacyScriptPubKeyMan* GetOrCreateLegacyScriptPubKeyMan();
    // The eight managers of a new descriptor wallet, from a fresh seed.
    // Throws std::runtime_error when the wallet is locked or the new
    // managers cannot be encrypted.
    void SetupDescriptorScriptPubKeyMans() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void LoadDescriptorScriptPubKeyMan(uint256 id, WalletDescriptor& desc);
    // Adds or replaces the manager of an imported descriptor; a replaced
    // manager is no longer active. Null on failure (logged).
    ScriptPubKeyMan* AddWalletDescriptor(WalletDescriptor& desc, const FlatSigningProvider& signing_provider,
                                         const std::string& label, bool internal);
    // Makes manager `id` active for `type` on one side, without writing.
    // Returns false, changing nothing, when no manager has that id: the
    // record loader reports such an active-manager record as a corrupt
    // wallet.
    NODISCARD bool LoadActiveScriptPubKeyMan(uint256 id, OutputType type, bool internal);
    // Writes the active-manager record, then LoadActiveScriptPubKeyMan.
    // Throws std::runtime_error when the write fails or no manager has `id`.
    void AddActiveScriptPubKeyMan(uint256 id, OutputType type, bool internal);
    // Forwards the active managers' watch-only and can-get-addresses signals
    // to the wallet's.
    void ConnectScriptPubKeyManNotifiers();

    // Routing. REQUIRES: cs_wallet held, or nothing else changing the maps.
    ScriptPubKeyMan* GetScriptPubKeyMan(const OutputType& type, bool internal) const;
    ScriptPubKeyMan* GetScriptPubKeyMan(const DestinationAddr& script) const;
    ScriptPubKeyMan* GetScriptPubKeyMan(const uint256& id) const;
    std::set<ScriptPubKeyMan*> GetScriptPubKeyMans(const DestinationAddr& script, SignatureData& sigdata) const;
    std::set<ScriptPubKeyMan*> GetActiveScriptPubKeyMans() const;
    std::set<ScriptPubKeyMan*> GetAllScriptPubKeyMans() const;
    LegacyScriptPubKeyMan* GetLegacyScriptPubKeyMan() const;
    bool IsLegacy() const;
    DescriptorScriptPubKeyMan* GetDescriptorScriptPubKeyMan(const WalletDescriptor& desc) const;
    bool IsHDEnabled() const;
    bool CanGetAddresses(bool internal = false) const;
    // end of Wallet object, registry and key-manager routing

    // Flags, versions, encryption, address book

    // Flags (WalletFlags bits). Changes are stored at once; a failed write
    // throws std::runtime_error and leaves the changed bits in memory.
    void SetWalletFlag(uint64_t flags);
    void UnsetWalletFlag(uint64_t flag);
    void UnsetWalletFlagWithDB(WalletBatch& batch, uint64_t flag);
    // The stored word, from the record loader: false, changing nothing, when
    // it holds a high bit (32 to 63) this code does not know.
    bool LoadWalletFlags(uint64_t flags);
    // The creation flags of a new wallet, stored and replacing the word.
    bool AddWalletFlags(uint64_t flags);

    // The wallet's version, a WalletFeature value; it only ever rises.
    int GetVersion() const;
    // Raises the version to `version` (0: the latest) and upgrades the
    // active key managers. False with `error` set on a refusal.
    bool UpgradeWallet(int version, bilingual_str& error);
    // Gives the legacy keys their key origins once; needs the wallet
    // unlocked.
    void UpgradeKeyMetadata();

    // Encryption and locking. An encrypted wallet holds no plaintext private
    // key, extension-block spend secret or coin spend key while locked, in
    // memory or in its file.
    bool Lock();
    bool Unlock(const CKeyingMaterial& vMasterKeyIn, bool accept_no_keys = false);
    bool Unlock(const SecureString& strWalletPassphrase, bool accept_no_keys = false);
    // Only the first master key that the old passphrase unlocks is
    // re-encrypted. The wallet ends locked or unlocked as it began; locked
    // on failure.
    bool ChangeWalletPassphrase(const SecureString& strOldWalletPassphrase, const SecureString& strNewWalletPassphrase);
    // Encrypts every key manager's keys under a new master key and leaves
    // the wallet locked; false, changing nothing, when already encrypted or
    // when the database transaction cannot begin.
    bool EncryptWallet(const SecureString& strWalletPassphrase);

    // Address book. Notifications are raised after cs_wallet is released.
    bool SetAddressBook(const CTxDestination& address, const std::string& strName, const std::string& strPurpose);
    bool SetAddressBookWithDB(WalletBatch& batch, const CTxDestination& address, const std::string& strName, const std::string& strPurpose);
    // Refuses (false) the wallet's own destinations.
    bool DelAddressBook(const CTxDestination& address);
    // Null when absent, or a change entry unless `allow_change`.
    const CAddressBookData* FindAddressBookEntry(const CTxDestination& dest, bool allow_change = false) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Every non-change destination labelled exactly `label`.
    std::set<CTxDestination> GetLabelAddresses(const std::string& label) const;

    // Destination data: named values per destination ("used", saved
    // payment requests "rr..."). A key already present keeps its value in
    // memory.
    bool AddDestData(WalletBatch& batch, const CTxDestination& dest, const std::string& key, const std::string& value) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool EraseDestData(WalletBatch& batch, const CTxDestination& dest, const std::string& key) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void LoadDestData(const CTxDestination& dest, const std::string& key, const std::string& value) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool GetDestData(const CTxDestination& dest, const std::string& key, std::string* value) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Values of every key starting with `prefix`, in destination order.
    std::vector<std::string> GetDestValues(const std::string& prefix) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // New destinations and the key pools.
    bool GetNewDestination(const OutputType type, const std::string label, CTxDestination& dest, std::string& error);
    bool GetNewChangeDestination(const OutputType type, CTxDestination& dest, std::string& error);
    // 0: the configured size. True when every active manager topped up.
    bool TopUpKeyPool(unsigned int kpSize = 0);
    size_t KeypoolCountExternalKeys() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    unsigned int GetKeyPoolSize() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    int64_t GetOldestKeyPoolTime() const;

    // Imports into the legacy key manager; false without one.
    bool ImportScripts(const std::set<CScript> scripts, int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool ImportPrivKeys(const std::map<CKeyID, CKey>& privkey_map, const int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool ImportPubKeys(const std::vector<CKeyID>& ordered_pubkeys, const std::map<CKeyID, CPubKey>& pubkey_map, const std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>>& key_origins, const bool add_keypool, const bool internal, const int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool ImportScriptPubKeys(const std::string& label, const std::set<DestinationAddr>& script_pub_keys, const bool have_solving_data, const bool apply_label, const int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // When each legacy key was first used: its creation time, else the time
    // of the earliest confirmed block paying to it less two hours. REQUIRES:
    // a legacy key manager and a processed block.
    void GetKeyBirthTimes(std::map<CKeyID, int64_t>& mapKeyBirth) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

private:
    // The work after an unlock: key metadata, the extension-block keychain
    // and the coins recognised while locked.
    void LoadUnlockedKeys() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Removes every coin's spend key from memory and rewrites, through
    // `batch`, each record that held one.
    void WriteCoinsWithoutSpendKeys(WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

public:
    // end of Flags, versions, encryption, address book

    // Loading and creating
    // Reads every record of the database into the wallet (a rewrite of the
    // file when the records ask for it) and sets `fFirstRunRet`: true for a
    // wallet without any key manager that is neither blank nor without
    // private keys.
    DBErrors LoadWallet(bool& fFirstRunRet);
    // Builds a loaded wallet from an open database (ownership passes):
    // reads the records, sets up a new wallet's first keys, applies the
    // wallet options, registers the wallet with the chain and rescans what
    // it missed. Null with `error` set on failure, the chain registration
    // dropped again; warnings are appended.
    static std::shared_ptr<CWallet> Create(interfaces::Chain& chain, const std::string& name,
                                           std::unique_ptr<WalletDatabase> database,
                                           uint64_t wallet_creation_flags, bilingual_str& error,
                                           std::vector<bilingual_str>& warnings);
    // Finishes a load: resubmits the unconfirmed transactions and asks the
    // chain for the memory pool's.
    void postInitProcess();
    // end of Loading and creating

    // Transaction records: adding, spends and conflicts
    // Changes a record told of again (or fills a fresh one: new_tx true);
    // returns whether it changed the record.
    using UpdateWalletTxFn = std::function<bool(CWalletTx& wtx, bool new_tx)>;

    // Adds the transaction, or merges it into the record with its id, and
    // writes the record when it is new or changed; announces it to listeners
    // and "-walletnotify" in every case. Null when the write failed (the
    // record stays in memory as changed). Takes cs_wallet.
    CWalletTx* AddToWallet(CTransactionRef tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                           const CWalletTx::Confirmation& confirm, const UpdateWalletTxFn& update_wtx = nullptr,
                           bool fFlushOnClose = true);
    // Puts a stored record back at load; fill_wtx reads it into a fresh
    // record. False when fill_wtx fails, or when a record with the same id
    // and a transaction of its own is already loaded: that record is skipped
    // and logged, and the loader reports the wallet as loaded with
    // non-critical errors.
    bool LoadToWallet(const uint256& hash, const UpdateWalletTxFn& fill_wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Adds or (with fUpdate) updates the transaction when it is the wallet's
    // or spends the wallet's coins; a confirmed one first marks the wallet
    // transactions it conflicts with. True when the record was added or
    // updated and written.
    bool AddToWalletIfInvolvingMe(const CTransactionRef& ptx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                                  CWalletTx::Confirmation confirm, bool fUpdate) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void SyncTransaction(const CTransactionRef& ptx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                         CWalletTx::Confirmation confirm, bool update_tx = true) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Enters the record's extension-block outputs and kernels in
    // mapOutputsZODE and mapKernelsZODE (first record wins).
    void AddZODEOrigins(const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // The records the wallet made from blocks (IsFromBlockOnly) that stand
    // for parts of `wtx`: under its id, or naming one of its extension-block
    // outputs or kernels. `wtx` itself is left out.
    std::set<uint256> BlockRecordsOf(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // At load: erases every record made from blocks whose extension-block
    // outputs or kernels a transaction the wallet holds whole names too.
    void DropBlockRecordsOfHeldTransactions() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // The next order position; the raised counter is written through
    // `batch`, or a batch of its own when null.
    int64_t IncOrderPosNext(WalletBatch* batch = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    unsigned int ComputeTimeSmart(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Gives order positions to stored records without one (LOAD_OK or
    // LOAD_FAIL on a failed write).
    DBErrors ReorderTransactions();

    const CWalletTx* GetWalletTx(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // The record that created the output (or whose received coin it is).
    const CWalletTx* FindWalletTx(const OutputIndex& output) const;
    // The same under the lock already held (the loader asks once per input
    // of every record).
    const CWalletTx* FindWalletTxLocked(const OutputIndex& output) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    const CWalletTx* FindWalletTxByKernelId(const mw::Hash& kernel_id) const;
    // The record that created the output the input spends.
    const CWalletTx* FindPrevTx(const CTxInput& input) const;
    // The extension-block wallet's coin record of the output.
    bool GetCoin(const mw::Hash& output_id, mw::Coin& coin) const;

    // The spend index. A coinbase records no spend.
    void AddToSpends(const OutputIndex& output, const uint256& wtxid) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void AddToSpends(const uint256& wtxid) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // The same for a record in hand: the loader has it, and saves a search
    // of mapWallet per record.
    void AddToSpends(const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Shares metadata among spenders of one output that are the same payment.
    void SyncMetaData(std::pair<TxSpends::iterator, TxSpends::iterator> range) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // A spender in a block or the pool spends it, and so does one that is
    // unconfirmed and not abandoned, unless the wallet knows it only from a
    // block or the pool refused it when last offered.
    bool IsSpent(const OutputIndex& output) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Every wallet transaction spending an output that txid spends too,
    // txid included when there is any.
    std::set<uint256> GetConflicts(const uint256& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // The wallet's other transactions that spend a coin `wtx` spends (one
    // that spends two of them is listed twice).
    std::vector<const CWalletTx*> OtherSpenders(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Any transparent output of txid has a recorded spender.
    bool HasWalletSpend(const uint256& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Marks hashTx and its wallet descendants conflicted with the block at
    // conflicting_height, when that makes them more conflicted.
    void MarkConflicted(const uint256& hashBlock, int conflicting_height, const uint256& hashTx);
    bool TransactionCanBeAbandoned(const uint256& hashTx) const;
    // Abandons hashTx and its unconfirmed wallet descendants; false, changing
    // nothing, when hashTx is in a block or the memory pool.
    // REQUIRES: hashTx is a wallet transaction.
    bool AbandonTransaction(const uint256& hashTx);
    // Records "replaced_by_txid"; false when the write failed (memory and
    // listeners are updated anyway).
    bool MarkReplaced(const uint256& originalHash, const uint256& newHash);
    // Drops a record from memory: its order entry, its spends, the
    // extension-block outputs and kernels it names, then the record.
    void ForgetWalletTx(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Enters a record mapWallet just gained under `key` in the index of
    // transactions to list, while the index is in step with mapWallet.
    void ListableAdded(const uint256& key, const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Takes the record `key`, about to leave mapWallet, out of the index.
    void ForgetListable(const uint256& key) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Erases a record made from blocks, stored and in memory, once the
    // transaction it stands for is the wallet's, or once it no longer stands
    // for anything on the chain (`why`, for the log).
    void EraseBlockRecord(const uint256& hash, const char* why = "is replaced by the transaction behind it")
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Erases the stored records of vHashIn and drops from memory those the
    // record layer erased (listed in vHashOut).
    DBErrors ZapSelectTx(std::vector<uint256>& vHashIn, std::vector<uint256>& vHashOut)
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Cache clearing.
    void MarkDirty();
    void MarkInputsDirty(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void MarkDestinationsDirty(const std::set<CTxDestination>& destinations) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // end of Transaction records: adding, spends and conflicts

    // Chain events, rescans, commit and resend
    // interfaces::Chain::Notifications: the chain's events, delivered one at
    // a time on its notification thread; each takes cs_wallet for its run
    // (updatedBlockTip and chainStateFlushed take no wallet lock).
    void transactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence) override;
    // The pool holds no two transactions that spend one output: once `wtx`
    // is in it, every other wallet transaction spending one of its inputs is
    // not, though the pool's notice of its removal (a replacement's, say)
    // comes later through the notification queue. Counted as in the pool
    // meanwhile, the replaced transaction and its replacement would both
    // count in the balance.
    void TakeConflictsOutOfPool(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void transactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                       uint64_t mempool_sequence) override;
    void blockConnected(const CBlock& block, int height) override;
    void blockDisconnected(const CBlock& block, int height) override;
    // Notes the local time of the tip update, for resending.
    void updatedBlockTip() override;
    // Stores the locator as the wallet's best block, unless the wallet is
    // still rescanning at load (the load stores the block its rescan
    // reached); a failed write is ignored.
    void chainStateFlushed(const CBlockLocator& loc) override;

    // The outcome of a rescan.
    struct ScanResult {
        enum { SUCCESS, FAILURE, USER_ABORT } status = SUCCESS;
        // The last block whose transactions were synced; null when none.
        uint256 last_scanned_block;
        std::optional<int> last_scanned_height;
        // The last block the rescan could not read, or that left the active
        // chain under it; null when none.
        uint256 last_failed_block;
    };

    // Returns once the wallet has processed every chain event queued so far;
    // at once when it already processed the active tip.
    // REQUIRES: cs_wallet not held (delivering the events needs it).
    void BlockUntilSyncedToCurrentChain() const LOCKS_EXCLUDED(cs_wallet);

    // Syncs every block of the active chain from `start_block` (at
    // `start_height`) up to `max_height`, or to the wallet's last processed
    // block when none is given. Takes cs_wallet once per block, so chain
    // events interleave. Ends early on an abort or shutdown request
    // (USER_ABORT) or when the block being scanned leaves the active chain
    // (FAILURE); an unreadable block is a FAILURE and the scan goes on.
    // REQUIRES: the reservation is held; the wallet processed a block.
    ScanResult ScanForWalletTransactions(const uint256& start_block, int start_height, std::optional<int> max_height,
                                         const WalletRescanReserver& reserver, bool fUpdate);
    // Rescans from the first block that may hold a transaction of
    // `startTime` or later (allowing for block-time skew). Returns the
    // earliest time the rescan vouches for: `startTime`, or just past the
    // last block it failed to read.
    int64_t RescanFromTime(int64_t startTime, const WalletRescanReserver& reserver, bool update);

    // Stores a transaction the wallet built and signed, with the sender's
    // metadata, and hands it to the memory pool unless broadcasting is off.
    // False, with the pool's reason in `error` (when given), when the pool
    // refuses it: the transaction was not sent, and it stays in the wallet
    // abandoned, so that the coins it would have spent count again and it
    // is never offered later. Taken by the pool, it abandons the wallet's
    // unconfirmed transactions outside the pool that spend any of its coins
    // too: it supersedes them. Throws NonFatalCheckError when the wallet already
    // holds it with metadata.
    bool CommitTransaction(CTransactionRef tx, mapValue_t mapValue,
                           std::vector<std::pair<std::string, std::string>> orderForm,
                           bilingual_str* error = nullptr);
    // Hands every unconfirmed transaction back to the memory pool, without
    // relaying, in the order they entered the wallet.
    void ReacceptWalletTransactions() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // What the wallet offers the pool while the chain moves: nothing. A
    // block connected or disconnected (as part of a reorganisation, an
    // invalidation or a new tip) marks an offer due; once the chain stops
    // moving (the wallet has heard of the node's tip: at the tip's
    // notification, at the chain state's write, or at the once-a-second
    // check), OfferOwnTransactions offers once what the pool does not hold.
    // Offered while blocks still come and go, a transaction would be taken
    // away again by the next disconnection, or refused for parents in
    // blocks yet to come, and offered again: at a cost that grows with the
    // square of the depth.
    bool m_offer_due GUARDED_BY(cs_wallet){false};
    // Offers the wallet's own unconfirmed spends outside the pool when an
    // offer is due and the chain has stopped moving. Takes cs_wallet.
    void OfferOwnTransactionsAtRest() LOCKS_EXCLUDED(cs_wallet);
    // Whether the wallet has heard of the node's current tip: no block
    // event of the chain is still on its way to it.
    bool ChainAtRest() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // The one owner of the offers after the chain moved: every own
    // unconfirmed spend (found in m_unconfirmed_ids, not by a walk of the
    // wallet) that the pool does not hold, the block transactions of
    // blocks that left the chain and what the pool dropped (a
    // reorganisation made it non-final or its coins immature, took away
    // what it conflicted with; the pool expired or evicted it), in the
    // order they entered the wallet, relayed. One whose lock time the next
    // block does not reach is not offered (the pool cannot take it); one
    // whose parent in the wallet waits outside the pool follows that parent
    // (OfferToPool). Each is offered at most once, and again once for each
    // parent that enters the pool after it; one the pool refuses is offered
    // again when the chain next stops moving after a block. (What the node
    // puts back itself, it relays itself.)
    void OfferOwnTransactions() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Whether `wtx` is one of the wallet's own unconfirmed spends that the
    // pool does not hold, as far as the wallet has heard: one it may offer.
    bool IsOwnSpendOutsidePool(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Offers those of `offers` that are the wallet's own spends outside the
    // pool, in the order they entered the wallet, relayed as any
    // resubmission. A refusal is not retried here: each transaction the
    // pool takes brings along its children that are outside the pool
    // (ChildrenOutsidePool), and a parent of another wallet's reaches them
    // through transactionAddedToMempool. So whatever order the parents
    // come back in, each is offered once, and again once per parent that
    // enters the pool after it. One whose parent in the wallet is
    // unconfirmed outside the pool is not offered: it follows that parent.
    void OfferToPool(std::vector<CWalletTx*> offers) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Whether a parent of `wtx` in the wallet is one of its own spends
    // outside the pool.
    bool WaitsForParentOutsidePool(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // The wallet's own spends outside the pool of the outputs of `parent`.
    std::vector<CWalletTx*> ChildrenOutsidePool(const CWalletTx& parent) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Notes whether the pool holds `wtx`; when that changes (and with it
    // whether its spends count, IsSpent), the transactions whose coins it
    // spends recompute their amounts.
    void SetInMempool(const CWalletTx& wtx, bool in_mempool) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // The ids of records that were unconfirmed when last added or loaded:
    // those a block may have to offer to the pool again. Records found
    // otherwise when it is walked leave it; a record that becomes
    // unconfirmed again is added again by that change.
    std::set<uint256, WalletIdLess> m_unconfirmed_ids GUARDED_BY(cs_wallet);
    // About once a day, relays the unconfirmed transactions received well
    // before the latest tip again. The first call only schedules.
    // Called on the scheduler thread only.
    void ResendWalletTransactions();
    // end of Chain events, rescans, commit and resend

    // Ownership, amounts, balances, signed sizes
    // Ownership. A transparent output is judged by its script through every
    // key manager (the best answer wins); an extension-block output is ours,
    // always spendable, when the wallet holds its coin with an address index
    // other than mw::UNKNOWN_INDEX. Callers hold cs_wallet unless noted.
    isminetype IsMine(const DestinationAddr& dest) const;
    isminetype IsMine(const CTxDestination& dest) const;
    isminetype IsMine(const CTxOutput& output) const;
    // Ownership of the output the input spends.
    isminetype IsMine(const CTxInput& input) const;
    // Whether the transaction concerns the wallet: an output or peg-out of
    // ours, or a received coin of ours. Inputs are not consulted.
    bool IsMine(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info) const;
    bool IsFromMe(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info) const;
    // Every input is ours under the filter (true without inputs). Locks.
    bool IsAllFromMe(const CTransaction& tx, const isminefilter& filter) const;

    // Amounts. Every sum is tested against MoneyRange after each addition;
    // a value or sum outside it throws std::runtime_error "<operation>:
    // value out of range".
    // The output's value: an extension-block output is worth its coin's
    // amount when the wallet knows the coin (ours or not), else 0.
    CAmount GetValue(const CTxOutput& output) const;
    CAmount GetCredit(const CTxOutput& output, const isminefilter& filter) const;
    CAmount GetDebit(const CTxInput& input, const isminefilter& filter) const;
    CAmount GetChange(const CTxOutput& output) const;
    CAmount GetCredit(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                      const isminefilter& filter) const;
    CAmount GetDebit(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                     const isminefilter& filter) const;
    CAmount GetChange(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info) const;
    // What the transaction's peg-outs pay to the wallet's transparent
    // addresses under the filter, whoever spent the coins: coins only once a
    // block's integrating transaction pays them out. Locks.
    CAmount GetPegOutCredit(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                            const isminefilter& filter) const;
    // Change: our own script whose address was never handed out (no
    // address-book entry, or one still flagged as change), or the
    // extension-block change address.
    // An address without an entry is not change when it is a receiving
    // one (IsReceivingDestination).
    bool IsChange(const DestinationAddr& dest) const;
    bool IsChange(const CTxOutput& output) const;
    // Whether `address` (the transparent destination of `dest`) is one of
    // the wallet's receiving addresses by its key: derived on the receiving
    // chain of a seed of the wallet's (in a wallet that keeps change on a
    // chain of its own), or a script of an active receiving descriptor.
    bool IsReceivingDestination(const DestinationAddr& dest, const CTxDestination& address) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // Destinations: false when none can be told (an extension-block output
    // whose coin the wallet does not know).
    bool ExtractOutputDestination(const CTxOutput& output, CTxDestination& dest) const;
    bool ExtractDestinationScript(const CTxOutput& output, DestinationAddr& dest) const;
    // Follows change back through the first inputs to the output it came
    // from. REQUIRES: cs_wallet.
    CTxOutput FindNonChangeParentOutput(const CTransaction& tx, const OutputIndex& output) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // Trust and balances.
    struct Balance {
        CAmount m_mine_trusted{0};           // trusted, spendable, at the requested depth
        CAmount m_mine_untrusted_pending{0}; // untrusted, in the memory pool
        CAmount m_mine_immature{0};          // coinbase or integrating credit not yet mature
        CAmount m_watchonly_trusted{0};
        CAmount m_watchonly_untrusted_pending{0};
        CAmount m_watchonly_immature{0};
    };
    // Confirmed, or an unconfirmed spend of our own trusted coins in the
    // memory pool. `trusted_parents` carries the parents found trusted so
    // far through one computation.
    bool IsTrusted(const CWalletTx& wtx, std::set<uint256>& trusted_parents) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // With `avoid_reuse`, coins on used addresses are left out (in a wallet
    // that avoids reuse). Locks.
    Balance GetBalance(int min_depth = 0, bool avoid_reuse = true) const;
    // Trusted, mature balance per address; an address whose coins are all
    // spent is listed with 0. Locks.
    std::map<CTxDestination, CAmount> GetAddressBalances() const;
    // Addresses linked by being spent together (with that spend's change).
    std::set<std::set<CTxDestination>> GetAddressGroupings() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // Address reuse: whether the output's address, or another key-hash form
    // of its key, carries the "used" mark.
    bool IsSpentKey(const CTxOutput& output) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Marks the address of transparent output n of wallet transaction
    // `hash` used (once) and adds it to `tx_destinations` when the mark was
    // written.
    void SetSpentKeyState(WalletBatch& batch, const uint256& hash, unsigned int n, bool used,
                          std::set<CTxDestination>& tx_destinations) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // Signed sizes: sign with placeholder signatures of fixed length (72
    // bytes with use_max_sig). False when the spent script cannot be solved.
    bool DummySignInput(CTxIn& tx_in, const CTxOut& txout, bool use_max_sig = false) const;
    // REQUIRES: one spent output per input (false otherwise).
    bool DummySignTx(CMutableTransaction& txNew, const std::vector<CTxOut>& txouts, bool use_max_sig = false) const;
    // end of Ownership, amounts, balances, signed sizes

    // Spendable coins, selection and signing
    // Lists the owned, unspent outputs of both kinds that may be spent now,
    // filtered by depth, trust (fOnlySafe), value, the coin control's
    // selections and peg direction, the locked set and address reuse. With
    // nMinimumSumAmount below MAX_MONEY the listing stops at the coin that
    // brings the total to it; with nMaximumCount above 0 at that many coins.
    void AvailableCoins(std::vector<COutputCoin>& vCoins, bool fOnlySafe = true,
                        const CCoinControl* coinControl = nullptr, const CAmount& nMinimumAmount = 1,
                        const CAmount& nMaximumAmount = MAX_MONEY, const CAmount& nMinimumSumAmount = MAX_MONEY,
                        const uint64_t nMaximumCount = 0) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // The spendable total under the coin control. Takes cs_wallet.
    CAmount GetAvailableBalance(const CCoinControl* coinControl = nullptr) const;
    // Spendable and locked coins, by the destination that first paid the
    // wallet along their chain of change.
    std::map<CTxDestination, std::vector<COutputCoin>> ListCoins() const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // Outputs locked against automatic spending; memory only.
    void LockCoin(const OutputIndex& output) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void UnlockCoin(const OutputIndex& output) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    void UnlockAllCoins() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    bool IsLockedCoin(const OutputIndex& output) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Appends the locked outputs, in set order, keeping what vOutpts held.
    void ListLockedCoins(std::vector<OutputIndex>& vOutpts) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // Groups spendable coins for selection: one group per coin, or (unless
    // single_coin) per destination, at most OUTPUT_GROUP_MAX_ENTRIES coins
    // each.
    std::vector<OutputGroup> GroupOutputs(const std::vector<COutputCoin>& outputs, bool single_coin,
                                          const size_t max_ancestors) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // One search over the groups that pass the filter: branch and bound on
    // fee-adjusted values, or the knapsack on plain values.
    bool SelectCoinsMinConf(const CAmount& nTargetValue, const CoinEligibilityFilter& eligibility_filter,
                            std::vector<OutputGroup> groups, std::set<CInputCoin>& setCoinsRet, CAmount& nValueRet,
                            const CoinSelectionParams& coin_selection_params, bool& bnb_used) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Chooses inputs worth at least nTargetValue: the coin control's preset
    // inputs, then searches under ever looser eligibility filters. False
    // when a preset input is unknown or not the wallet's, or nothing covers
    // the target. `groups`, when given, carries the grouping of the coins
    // from one call to the next of one send (same coins, same coin
    // control): the first call that searches fills it, later ones search it
    // again; a search changes only the groups' fees.
    bool SelectCoins(const std::vector<COutputCoin>& vAvailableCoins, const CAmount& nTargetValue,
                     std::set<CInputCoin>& setCoinsRet, CAmount& nValueRet, const CCoinControl& coin_control,
                     CoinSelectionParams& coin_selection_params, bool& bnb_used,
                     std::optional<std::vector<OutputGroup>>* groups = nullptr) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);

    // The public data needed to sign for `script`, from the first key
    // manager (by id) that can provide it; null when none can.
    std::unique_ptr<SigningProvider> GetSolvingProvider(const DestinationAddr& script) const;
    std::unique_ptr<SigningProvider> GetSolvingProvider(const DestinationAddr& script, SignatureData& sigdata) const;
    // Signs every input the wallet can with SIGHASH_ALL, taking the spent
    // coins from the wallet; false, signing nothing, when an input spends an
    // output the wallet does not know. True when the transaction is complete.
    bool SignTransaction(CMutableTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(cs_wallet);
    // Lets every key manager sign what it can; true once one completes the
    // transaction. Errors of incomplete inputs go to input_errors.
    bool SignTransaction(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                         std::map<int, std::string>& input_errors) const;
    // Adds previous transactions, then lets every key manager fill (and,
    // with `sign`, sign) the PSBT; returns the first manager's failure.
    // `complete`: every input is signed. Takes cs_wallet. Throws
    // std::out_of_range when the PSBT lists fewer inputs than its
    // transaction.
    TransactionError FillPSBT(PartiallySignedTransaction& psbtx, bool& complete, int sighash_type = SIGHASH_ALL,
                              bool sign = true, bool bip32derivs = true, size_t* n_signed = nullptr) const;
    // Signs a message with the key of pkhash, through the first key manager
    // that knows its script.
    SigningResult SignMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) const;
    // end of Spendable coins, selection and signing

    // Creating and funding transactions
    // Builds a transaction paying `vecSend` through the transaction
    // assembler. nChangePosInOut: the requested change position in (-1 =
    // random), the actual one out (-1 = no change). When the first result
    // pays a fee, -maxapsfee is not negative and the coin control does not
    // already avoid partial spends, a second build that avoids them is
    // preferred when its fee is at most -maxapsfee higher. False with
    // `error` set when the build fails, and nFeeRet the fee the build had
    // come to need (0 when it failed before pricing). Takes cs_wallet.
    bool CreateTransaction(const std::vector<CRecipient>& vecSend, CTransactionRef& tx, CAmount& nFeeRet,
                           int& nChangePosInOut, bilingual_str& error, const CCoinControl& coin_control,
                           FeeCalculation& fee_calc_out, bool sign = true);
    // Completes the caller's transaction: its outputs become recipients
    // (those in setSubtractFeeFromOutputs pay the fee), its inputs are kept
    // and more are added as needed, change is inserted at nChangePosInOut
    // (-1 = random). With lockUnspents every input of the result is locked.
    // On failure returns false with `error` set and leaves `tx` untouched.
    bool FundTransaction(CMutableTransaction& tx, CAmount& nFeeRet, int& nChangePosInOut, bilingual_str& error,
                         bool lockUnspents, const std::set<int>& setSubtractFeeFromOutputs,
                         CCoinControl coinControl);
    // end of Creating and funding transactions
};

// Wallet object, registry and key-manager routing
// The registry of loaded wallets, in order of adding.
extern RecursiveMutex cs_wallets;
extern std::vector<std::shared_ptr<CWallet>> vpwallets GUARDED_BY(cs_wallets);
// Told of every wallet that finishes loading, in order, under cs_wallets
// (and the new wallet's cs_wallet, taken first).
extern std::list<LoadWalletFn> g_load_wallet_fns GUARDED_BY(cs_wallets);
// Names being loaded right now.
extern Mutex g_loading_wallet_mutex;
extern std::set<std::string> g_loading_wallet_set GUARDED_BY(g_loading_wallet_mutex);

// False when the wallet is already listed.
bool AddWallet(const std::shared_ptr<CWallet>& wallet);
// Drops the wallet's chain registration (listed or not), takes it off the
// list and updates the "wallet" start-up list as `load_on_start` asks,
// appending a settings warning on failure. False when not listed.
bool RemoveWallet(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                  std::vector<bilingual_str>& warnings);
bool RemoveWallet(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start);
std::vector<std::shared_ptr<CWallet>> GetWallets();
// The first loaded wallet of exactly this name, or null.
std::shared_ptr<CWallet> GetWallet(const std::string& name);
// Registers a callback for wallets that finish loading; the handler removes
// it again.
std::unique_ptr<interfaces::Handler> HandleLoadWallet(LoadWalletFn load_wallet);
// Raises NotifyUnload, drops the caller's reference and returns once the
// wallet has been released on the last holder's thread. REQUIRES: the
// wallet was removed from the registry first.
void UnloadWallet(std::shared_ptr<CWallet>&& wallet);
// The release function of every wallet's shared pointer: flushes and
// destroys the wallet, then wakes an UnloadWallet waiting for it.
void ReleaseWallet(CWallet* wallet);

// The settings file's "wallet" list of wallets loaded at start-up.
bool AddWalletSetting(interfaces::Chain& chain, const std::string& wallet_name);
bool RemoveWalletSetting(interfaces::Chain& chain, const std::string& wallet_name);
// Nothing when `load_on_startup` is empty; a failed write becomes a warning.
void UpdateWalletSetting(interfaces::Chain& chain, const std::string& wallet_name,
                         std::optional<bool> load_on_startup, std::vector<bilingual_str>& warnings);
// end of Wallet object, registry and key-manager routing

// Flags, versions, encryption, address book
// Every known flag, and the only one that may change after creation.
static constexpr uint64_t KNOWN_WALLET_FLAGS =
    WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_KEY_ORIGIN_METADATA | WALLET_FLAG_DISABLE_PRIVATE_KEYS |
    WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_DESCRIPTORS;
static constexpr uint64_t MUTABLE_WALLET_FLAGS = WALLET_FLAG_AVOID_REUSE;
// The flags by their names in RPC.
extern const std::map<std::string, WalletFlags> WALLET_FLAG_MAP;
// What a user must know after setting a flag through RPC.
extern const std::map<uint64_t, std::string> WALLET_FLAG_CAVEATS;

// The iteration count for deriving a passphrase key in about 100 ms, from
// two timed trial derivations (`derive_millis` performs one with the given
// count and returns its duration in milliseconds): a fresh record starts
// from `current_iterations` = 25000, a passphrase change from the record's
// count. Never below 25000.
unsigned int CalibrateDeriveIterations(unsigned int current_iterations, bool fresh,
                                       const std::function<int64_t(unsigned int)>& derive_millis);
// end of Flags, versions, encryption, address book

// Loading and creating
// Wallet option values above these draw a warning (mottlins; rates per
// 1000 bytes).
static constexpr CAmount HIGH_TX_FEE_PER_KB = 1000000;
static constexpr CAmount HIGH_APS_FEE = 10000;
static constexpr CAmount HIGH_MAX_TX_FEE = 100000000;
static const bool DEFAULT_WALLETBROADCAST = true;

// The longest part of a wallet name between two "/": the longest file name
// the system takes (NAME_MAX).
static constexpr size_t MAX_WALLET_NAME_PART = 255;
// Whether `name` can name a wallet's place in the file system: no NUL byte,
// no other control character (0x01-0x1f, 0x7f, U+0080-U+009F), no part
// longer than a file name. A wallet name is a path, made absolute
// against the wallets directory: "/", ".." and absolute names are the
// operator's to use. Otherwise `error` says why (without the name, which
// may hold the byte it is refused for). With `existing` (the name of a
// wallet that is there, made by an earlier version that took such names)
// only what no path can hold is refused: a NUL byte, a part too long.
bool CheckWalletName(const std::string& name, bilingual_str& error, bool existing = false);
// Whether something is at the place of the wallet `name` (a path made
// absolute against the wallets directory); false for a name with a NUL byte.
bool WalletExistsAt(const std::string& name);
// Opens the database of the wallet `name` (a path made absolute against the
// wallets directory); null with `status` and `error` set when the name
// cannot be a path (CheckWalletName), the path can hold no wallet or opening
// fails.
std::unique_ptr<WalletDatabase> MakeWalletDatabase(const std::string& name, const DatabaseOptions& options,
                                                   DatabaseStatus& status, bilingual_str& error);
// Loads an existing wallet, registers it and updates the start-up list as
// `load_on_start` asks. A name being loaded already is refused.
std::shared_ptr<CWallet> LoadWallet(interfaces::Chain& chain, const std::string& name,
                                    std::optional<bool> load_on_start, const DatabaseOptions& options,
                                    DatabaseStatus& status, bilingual_str& error,
                                    std::vector<bilingual_str>& warnings);
// Creates a new (legacy) wallet, encrypted when a passphrase is given. A
// failed creation removes what it made, so the name can be tried again.
std::shared_ptr<CWallet> CreateWallet(interfaces::Chain& chain, const std::string& name,
                                      std::optional<bool> load_on_start, DatabaseOptions& options,
                                      DatabaseStatus& status, bilingual_str& error,
                                      std::vector<bilingual_str>& warnings);
// end of Loading and creating

// Transaction records: adding, spends and conflicts
// end of Transaction records: adding, spends and conflicts

// Chain events, rescans, commit and resend
class Kernel;

// A scoped claim on a wallet's single rescan slot.
class WalletRescanReserver
{
public:
    explicit WalletRescanReserver(CWallet& w) : m_wallet(w) {}
    ~WalletRescanReserver();
    WalletRescanReserver(const WalletRescanReserver&) = delete;
    WalletRescanReserver& operator=(const WalletRescanReserver&) = delete;

    // False when another rescan holds the slot. REQUIRES: not called
    // before on this reserver.
    bool reserve();
    bool isReserved() const;

private:
    CWallet& m_wallet;
    bool m_could_reserve{false};
};

// Where each output of a block's integrating transaction comes from: the
// extension block's own output (a zero kernel id, index 0) for output 0,
// then per peg-out output the kernel that pays it and the peg-out's position
// in that kernel's list. Equal peg-outs are matched in kernel order. None
// when the outputs after the first are not exactly the kernels' peg-outs.
std::optional<std::vector<std::pair<mw::Hash, uint64_t>>> ComputePegoutIndices(
    const std::vector<CTxOut>& hogex_outputs, const std::vector<Kernel>& kernels);

// Resends the unconfirmed transactions of every loaded wallet that is due;
// run every second on the scheduler thread.
void MaybeResendWalletTxs();
// end of Chain events, rescans, commit and resend

// Ownership, amounts, balances, signed sizes
// Signed-size estimation (CalculateMaximumSignedTxSize,
// CalculateMaximumSignedInputSize) is declared in wallet/txsize.h.
// end of Ownership, amounts, balances, signed sizes

// Spendable coins, selection and signing
// end of Spendable coins, selection and signing

#endif // QRV_WALLET_WALLET_H_
