// Creating and loading a wallet: from a name to an open database, from an
// open database to a loaded wallet registered with the chain and caught up
// with it, and the wallet options read at each load.

#include <wallet/wallet.h>

#include <chain.h>
#include <interfaces/chain.h>
#include <interfaces/wallet.h>
#include <logging.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <sync.h>
#include <util/error.h>
#include <util/moneystr.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/context.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

namespace {

constexpr const char* PACKAGE_NAME_TEXT = "Quorvalenton Core";

// What a new wallet may have made on disk, so that a failed creation can be
// undone and the same name tried again.
class CreatedFiles
{
public:
    explicit CreatedFiles(const fs::path& path) : m_path(path)
    {
        boost::system::error_code ec;
        m_existed = fs::exists(fs::symlink_status(path, ec));
        if (m_existed && fs::is_directory(path, ec)) {
            for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
                m_before.insert(it->path().filename().string());
            }
        }
    }

    // Removes what appeared since construction: the whole directory when it
    // is new, else only its new entries.
    void Remove() const
    {
        boost::system::error_code ec;
        if (!m_existed) {
            fs::remove_all(m_path, ec);
        } else if (fs::is_directory(m_path, ec)) {
            std::vector<fs::path> added;
            for (fs::directory_iterator it(m_path, ec), end; !ec && it != end; it.increment(ec)) {
                if (!m_before.count(it->path().filename().string())) added.push_back(it->path());
            }
            for (const fs::path& p : added) fs::remove_all(p, ec);
        }
        if (ec) LogPrintf("Could not remove the files of a failed wallet creation in %s: %s\n", m_path.string(), ec.message());
    }

private:
    fs::path m_path;
    bool m_existed{false};
    std::set<std::string> m_before;
};

// Gives up a wallet that never reached the registry: unregisters it from the
// chain and drops the caller's reference. True when that was the last one,
// so the wallet is released and its files closed.
bool GiveUpWallet(std::shared_ptr<CWallet>& wallet)
{
    if (!wallet) return true;
    wallet->m_chain_notifications_handler.reset();
    std::weak_ptr<CWallet> weak = wallet;
    {
        // Its load failed and said so: a write failing as it is released
        // (on the full disk that made the load fail) only goes to the log.
        WalletWriteFailuresLoggedOnly logged_only;
        wallet.reset();
    }
    return weak.expired();
}

// Drops a wallet's chain registration when the load it guards does not
// finish: a registered wallet is never released.
class RegistrationGuard
{
public:
    explicit RegistrationGuard(const std::shared_ptr<CWallet>& wallet) : m_wallet(wallet) {}
    ~RegistrationGuard()
    {
        if (m_wallet && !m_dismissed) m_wallet->m_chain_notifications_handler.reset();
    }
    void dismiss() { m_dismissed = true; }

private:
    const std::shared_ptr<CWallet>& m_wallet;
    bool m_dismissed{false};
};

// The wallet options, read from the argument store at every load.
bool ApplyWalletOptions(CWallet& wallet, interfaces::Chain& chain, bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    const auto high = [](const std::string& option, const char* why) {
        return AmountHighWarn(option) + Untranslated(" ") + _(why);
    };

    if (!gArgs.GetArg("-addresstype", "").empty()) {
        if (!ParseOutputType(gArgs.GetArg("-addresstype", ""), wallet.m_default_address_type)) {
            error = strprintf(_("Unknown address type '%s'"), gArgs.GetArg("-addresstype", ""));
            return false;
        }
    }
    if (!gArgs.GetArg("-changetype", "").empty()) {
        OutputType type;
        if (!ParseOutputType(gArgs.GetArg("-changetype", ""), type)) {
            error = strprintf(_("Unknown change type '%s'"), gArgs.GetArg("-changetype", ""));
            return false;
        }
        wallet.m_default_change_type = type;
    }

    if (gArgs.IsArgSet("-mintxfee")) {
        const std::string value = gArgs.GetArg("-mintxfee", "");
        CAmount n = 0;
        if (!ParseMoney(value, n) || n == 0) {
            error = AmountErrMsg("mintxfee", value);
            return false;
        }
        if (n > HIGH_TX_FEE_PER_KB) {
            warnings.push_back(high("-mintxfee", "This is the minimum transaction fee you pay on every transaction."));
        }
        wallet.m_min_fee = CFeeRate(n);
    }

    if (gArgs.IsArgSet("-maxapsfee")) {
        const std::string value = gArgs.GetArg("-maxapsfee", "");
        CAmount n = 0;
        if (value == "-1") {
            n = -1;
        } else if (!ParseMoney(value, n)) {
            error = AmountErrMsg("maxapsfee", value);
            return false;
        }
        if (n > HIGH_APS_FEE) {
            warnings.push_back(high("-maxapsfee", "This is the maximum transaction fee you pay (in addition to the normal fee) to prioritize partial spend avoidance over regular coin selection."));
        }
        wallet.m_max_aps_fee = n;
    }

    if (gArgs.IsArgSet("-fallbackfee")) {
        const std::string value = gArgs.GetArg("-fallbackfee", "");
        CAmount n = 0;
        if (!ParseMoney(value, n)) {
            error = strprintf(_("Invalid amount for -fallbackfee=<amount>: '%s'"), value);
            return false;
        }
        if (n > HIGH_TX_FEE_PER_KB) {
            warnings.push_back(high("-fallbackfee", "This is the transaction fee you may pay when fee estimates are not available."));
        }
        wallet.m_fallback_fee = CFeeRate(n);
    }
    // A zero fallback rate turns the fallback off.
    wallet.m_allow_fallback_fee = wallet.m_fallback_fee.GetFeePerK() != 0;

    if (gArgs.IsArgSet("-discardfee")) {
        const std::string value = gArgs.GetArg("-discardfee", "");
        CAmount n = 0;
        if (!ParseMoney(value, n)) {
            error = strprintf(_("Invalid amount for -discardfee=<amount>: '%s'"), value);
            return false;
        }
        if (n > HIGH_TX_FEE_PER_KB) {
            warnings.push_back(high("-discardfee", "This is the transaction fee you may discard if change is smaller than dust at this level"));
        }
        wallet.m_discard_rate = CFeeRate(n);
    }

    if (gArgs.IsArgSet("-paytxfee")) {
        const std::string value = gArgs.GetArg("-paytxfee", "");
        CAmount n = 0;
        if (!ParseMoney(value, n)) {
            error = AmountErrMsg("paytxfee", value);
            return false;
        }
        if (n > HIGH_TX_FEE_PER_KB) {
            warnings.push_back(high("-paytxfee", "This is the transaction fee you will pay if you send a transaction."));
        }
        wallet.m_pay_tx_fee = CFeeRate(n, 1000);
        if (wallet.m_pay_tx_fee < chain.relayMinFee()) {
            error = strprintf(_("Invalid amount for -paytxfee=<amount>: '%s' (must be at least %s)"),
                              value, chain.relayMinFee().ToString());
            return false;
        }
    }

    if (gArgs.IsArgSet("-maxtxfee")) {
        const std::string value = gArgs.GetArg("-maxtxfee", "");
        CAmount n = 0;
        if (!ParseMoney(value, n)) {
            error = AmountErrMsg("maxtxfee", value);
            return false;
        }
        if (n > HIGH_MAX_TX_FEE) {
            warnings.push_back(_("-maxtxfee is set very high! Fees this large could be paid on a single transaction."));
        }
        if (CFeeRate(n, 1000) < chain.relayMinFee()) {
            error = strprintf(_("Invalid amount for -maxtxfee=<amount>: '%s' (must be at least the minrelay fee of %s to prevent stuck transactions)"),
                              value, chain.relayMinFee().ToString());
            return false;
        }
        wallet.m_default_max_tx_fee = n;
    }

    if (chain.relayMinFee().GetFeePerK() > HIGH_TX_FEE_PER_KB) {
        warnings.push_back(high("-minrelaytxfee", "The wallet will avoid paying less than the minimum relay fee."));
    }

    wallet.m_confirm_target = gArgs.GetArg("-txconfirmtarget", DEFAULT_TX_CONFIRM_TARGET);
    wallet.m_spend_zero_conf_change = gArgs.GetBoolArg("-spendzeroconfchange", DEFAULT_SPEND_ZEROCONF_CHANGE);
    wallet.m_signal_rbf = gArgs.GetBoolArg("-walletrbf", DEFAULT_WALLET_RBF);
    return true;
}

// Sets up the first keys of every active key manager.
bool SetupFirstKeys(CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    if (wallet.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        wallet.SetupDescriptorScriptPubKeyMans();
        return true;
    }
    for (ScriptPubKeyMan* spk_man : wallet.GetActiveScriptPubKeyMans()) {
        if (!spk_man->SetupGeneration()) return false;
    }
    return true;
}

// The locator of a block of the active chain, built as the chain builds its
// tip's: the block and its ancestors one by one for ten steps, then at
// doubling distances, ending with the genesis block.
CBlockLocator LocatorOf(interfaces::Chain& chain, const uint256& block_hash, int height)
{
    std::vector<uint256> hashes;
    int step = 1;
    for (int at = height;; at = std::max(at - step, 0)) {
        uint256 hash;
        if (!chain.findAncestorByHeight(block_hash, at, interfaces::FoundBlock().hash(hash))) break;
        hashes.push_back(hash);
        if (at == 0) break;
        if (hashes.size() > 10) step *= 2;
    }
    return CBlockLocator(std::move(hashes));
}

} // namespace

bool WalletExistsAt(const std::string& name)
{
    boost::system::error_code ec;
    return name.find('\0') == std::string::npos &&
           fs::exists(fs::symlink_status(fs::absolute(fs::path(name), GetWalletDir()), ec));
}

bool CheckWalletName(const std::string& name, bilingual_str& error, bool existing)
{
    // The system reads a path up to its first NUL byte: the rest of the name
    // would be cut off, and what is left may name another wallet.
    if (name.find('\0') != std::string::npos) {
        error = Untranslated("Invalid wallet name: it holds a NUL byte, which no file name can hold");
        return false;
    }
    // A control character or a line separator would be taken into file
    // names and log lines as it is: a line break there would begin a line of
    // the log that reads as the node's own. These are what the log escapes.
    // A wallet an earlier version made under such a name is there: it opens
    // (its name is escaped in the log as any text is).
    for (size_t i = 0; !existing && i < name.size(); ++i) {
        const uint8_t ch = static_cast<uint8_t>(name[i]);
        const uint8_t next = i + 1 < name.size() ? static_cast<uint8_t>(name[i + 1]) : 0;
        const uint8_t third = i + 2 < name.size() ? static_cast<uint8_t>(name[i + 2]) : 0;
        std::string which;
        if (ch < 0x20 || ch == 0x7f) {
            which = strprintf("the control character 0x%02x", ch);
        } else if (ch == 0xc2 && next >= 0x80 && next <= 0x9f) {
            which = strprintf("the control character U+%04X", next);  // a C1 control, in UTF-8
        } else if (ch == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) {
            which = third == 0xa8 ? "the line separator U+2028" : "the paragraph separator U+2029";
        } else {
            continue;
        }
        error = Untranslated(strprintf("Invalid wallet name: it holds %s", which));
        return false;
    }
    // A part longer than a file name can be would fail only once the parts
    // before it were created.
    size_t begin = 0;
    while (begin <= name.size()) {
        const size_t end = std::min(name.find('/', begin), name.size());
        if (end - begin > MAX_WALLET_NAME_PART) {
            error = Untranslated(strprintf("Invalid wallet name: a part of it is %u bytes long, a file name at most %u",
                                           end - begin, MAX_WALLET_NAME_PART));
            return false;
        }
        begin = end + 1;
    }
    return true;
}

std::unique_ptr<WalletDatabase> MakeWalletDatabase(const std::string& name, const DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error)
{
    // A new name is held to the rules of new names; the name of a wallet
    // that is there only to what a path can be.
    const bool existing = options.require_existing && !options.require_create && WalletExistsAt(name);
    if (!CheckWalletName(name, error, existing)) {
        status = DatabaseStatus::FAILED_BAD_PATH;
        return nullptr;
    }
    // Absolute names and ".." are accepted: where wallets live is the
    // operator's choice.
    const fs::path wallet_path = fs::absolute(fs::path(name), GetWalletDir());
    boost::system::error_code ec;
    const fs::file_type path_type = fs::symlink_status(wallet_path, ec).type();
    const bool accepted = path_type == fs::file_not_found || path_type == fs::status_error ||
                          path_type == fs::directory_file ||
                          (path_type == fs::symlink_file && fs::is_directory(wallet_path, ec)) ||
                          (path_type == fs::regular_file && fs::path(name).filename() == name);
    if (!accepted) {
        error = Untranslated(strprintf(
            "Invalid -wallet path '%s'. -wallet path should point to a directory where wallet.dat and "
            "database/log.?????????? files can be stored, a location where such a directory could be created, "
            "or (for backwards compatibility) the name of an existing data file in -walletdir (%s)",
            name, GetWalletDir().string()));
        status = DatabaseStatus::FAILED_BAD_PATH;
        return nullptr;
    }
    try {
        return MakeDatabase(wallet_path, options, status, error);
    } catch (const fs::filesystem_error& e) {
        // The wallet's directory cannot be made (no permission, a full disk,
        // a file in the way).
        error = Untranslated(CreateDirectoryErrorText(e));
        status = DatabaseStatus::FAILED_CREATE;
        return nullptr;
    }
}

std::shared_ptr<CWallet> LoadWallet(interfaces::Chain& chain, const std::string& name, std::optional<bool> load_on_start, const DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    {
        LOCK(g_loading_wallet_mutex);
        if (!g_loading_wallet_set.insert(name).second) {
            error = Untranslated("Wallet already being loading.");
            status = DatabaseStatus::FAILED_LOAD;
            return nullptr;
        }
    }

    std::shared_ptr<CWallet> wallet;
    try {
        std::unique_ptr<WalletDatabase> database = MakeWalletDatabase(name, options, status, error);
        if (!database) {
            error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + error;
        } else {
            wallet = CWallet::Create(chain, name, std::move(database), options.create_flags, error, warnings);
            if (!wallet) {
                error = Untranslated("Wallet loading failed.") + Untranslated(" ") + error;
                status = DatabaseStatus::FAILED_LOAD;
            } else {
                AddWallet(wallet);
                wallet->postInitProcess();
                UpdateWalletSetting(chain, name, load_on_start, warnings);
            }
        }
    } catch (const std::runtime_error& e) {
        error = Untranslated(e.what());
        status = DatabaseStatus::FAILED_LOAD;
        // A wallet that did not make it into the registry is given up.
        if (wallet && !RemoveWallet(wallet, std::nullopt)) GiveUpWallet(wallet);
        wallet.reset();
    }

    {
        LOCK(g_loading_wallet_mutex);
        g_loading_wallet_set.erase(name);
    }
    return wallet;
}

std::shared_ptr<CWallet> CreateWallet(interfaces::Chain& chain, const std::string& name, std::optional<bool> load_on_start, DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    uint64_t wallet_creation_flags = options.create_flags;
    const SecureString& passphrase = options.create_passphrase;

    if (wallet_creation_flags & WALLET_FLAG_DESCRIPTORS) {
        error = Untranslated("Descriptor wallets not supported.") + Untranslated(" ") + error;
        status = DatabaseStatus::FAILED_CREATE;
        return nullptr;
    }

    // A wallet to be encrypted gets no keys before it is: they would be
    // written in the clear first.
    const bool create_blank = (wallet_creation_flags & WALLET_FLAG_BLANK_WALLET) != 0;
    if (!passphrase.empty()) wallet_creation_flags |= WALLET_FLAG_BLANK_WALLET;

    // Whatever this creation makes goes again when it fails, so the same
    // name can be tried again.
    const CreatedFiles created(fs::absolute(fs::path(name), GetWalletDir()));
    std::shared_ptr<CWallet> wallet;
    const auto fail = [&](DatabaseStatus failure, const bilingual_str& message) -> std::shared_ptr<CWallet> {
        error = message;
        status = failure;
        if (GiveUpWallet(wallet)) {
            created.Remove();
        } else {
            LogPrintf("Wallet %s is still in use: its files are kept\n", name);
        }
        return nullptr;
    };

    std::unique_ptr<WalletDatabase> database = MakeWalletDatabase(name, options, status, error);
    if (!database) {
        error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + error;
        status = DatabaseStatus::FAILED_VERIFY;
        // An existing file refused for its format or path is not ours to remove.
        return nullptr;
    }

    if (!passphrase.empty() && (wallet_creation_flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        database.reset();
        return fail(DatabaseStatus::FAILED_CREATE, Untranslated("Passphrase provided but private keys are disabled. A passphrase is only used to encrypt private keys, so cannot be used for wallets with private keys disabled."));
    }

    wallet = CWallet::Create(chain, name, std::move(database), wallet_creation_flags, error, warnings);
    if (!wallet) {
        return fail(DatabaseStatus::FAILED_CREATE, Untranslated("Wallet creation failed.") + Untranslated(" ") + error);
    }

    if (!passphrase.empty() && !(wallet_creation_flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        if (TestFault("create.encrypt") || !wallet->EncryptWallet(passphrase)) {
            return fail(DatabaseStatus::FAILED_ENCRYPT, Untranslated("Error: Wallet created but failed to encrypt."));
        }
        if (!create_blank) {
            if (TestFault("create.unlock") || !wallet->Unlock(passphrase)) {
                return fail(DatabaseStatus::FAILED_ENCRYPT, Untranslated("Error: Wallet was encrypted but could not be unlocked"));
            }
            bool keys_ok;
            {
                LOCK(wallet->cs_wallet);
                keys_ok = !TestFault("create.keys") && SetupFirstKeys(*wallet);
            }
            if (!keys_ok) {
                return fail(DatabaseStatus::FAILED_CREATE, Untranslated("Unable to generate initial keys"));
            }
            wallet->Lock();
        }
    }

    AddWallet(wallet);
    wallet->postInitProcess();
    UpdateWalletSetting(chain, name, load_on_start, warnings);
    status = DatabaseStatus::SUCCESS;
    return wallet;
}

DBErrors CWallet::LoadWallet(bool& fFirstRunRet)
{
    LOCK(cs_wallet);

    fFirstRunRet = false;
    DBErrors nLoadWalletRet = WalletBatch(*database).LoadWallet(this);
    if (nLoadWalletRet == DBErrors::LOAD_OK || nLoadWalletRet == DBErrors::NONCRITICAL_ERROR) {
        // A coin record that does not describe its output is damaged: the
        // wallet loads without it, warned, and a rescan finds the coin again
        // (unless the user chose otherwise).
        if (zode_wallet->DropDamagedCoins() != 0) {
            nLoadWalletRet = DBErrors::NONCRITICAL_ERROR;
            gArgs.SoftSetBoolArg("-rescan", true);
        }
        // With the keychain loaded: coin records that still hold a spend key
        // under encryption are written again without it, and coins whose
        // record never reached the file are found again in the transactions.
        zode_wallet->CompleteLoad();
        // Records of what blocks showed, stored beside the transaction they
        // stand for (an erase that never reached the file), go again.
        DropBlockRecordsOfHeldTransactions();
    }
    if (nLoadWalletRet == DBErrors::NEED_REWRITE) {
        // The rewrite leaves out the key-pool records ("\x04pool").
        if (database->Rewrite("\x04pool")) {
            for (const auto& spk_man_pair : m_spk_managers) spk_man_pair.second->RewriteDB();
        }
    }

    fFirstRunRet = m_spk_managers.empty() && !IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && !IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET);
    if (fFirstRunRet) {
        assert(m_external_spk_managers.empty());
        assert(m_internal_spk_managers.empty());
    }
    return nLoadWalletRet;
}

std::shared_ptr<CWallet> CWallet::Create(interfaces::Chain& chain, const std::string& name, std::unique_ptr<WalletDatabase> database, uint64_t wallet_creation_flags, bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    const std::string walletFile = database->Filename();

    chain.initMessage(_("Loading wallet...").translated);
    const int64_t nStart = GetTimeMillis();
    bool fFirstRun = true;
    // The release function flushes and destroys the wallet on the thread
    // that drops the last reference.
    std::shared_ptr<CWallet> walletInstance(new CWallet(&chain, name, std::move(database)), ReleaseWallet);

    // Every failure from here on: the wallet is unregistered from the chain
    // (or the registration would keep it, and its files, forever).
    const auto fail = [&](const bilingual_str& message) -> std::shared_ptr<CWallet> {
        error = message;
        GiveUpWallet(walletInstance);
        return nullptr;
    };
    // The same when an error is thrown out of here.
    RegistrationGuard registration_guard(walletInstance);

    const DBErrors nLoadWalletRet = walletInstance->LoadWallet(fFirstRun);
    if (nLoadWalletRet != DBErrors::LOAD_OK) {
        if (nLoadWalletRet == DBErrors::CORRUPT) {
            return fail(strprintf(_("Error loading %s: Wallet corrupted"), walletFile));
        } else if (nLoadWalletRet == DBErrors::NONCRITICAL_ERROR) {
            warnings.push_back(strprintf(_("Error reading %s! All keys read correctly, but transaction data"
                                           " or address book entries might be missing or incorrect."),
                                         walletFile));
        } else if (nLoadWalletRet == DBErrors::TOO_NEW) {
            return fail(strprintf(_("Error loading %s: Wallet requires newer version of %s"), walletFile, PACKAGE_NAME_TEXT));
        } else if (nLoadWalletRet == DBErrors::NEED_REWRITE) {
            return fail(strprintf(_("Wallet needed to be rewritten: restart %s to complete"), PACKAGE_NAME_TEXT));
        } else {
            return fail(strprintf(_("Error loading %s"), walletFile));
        }
    }

    if (fFirstRun) {
        // A new wallet: the newest version, its creation flags, its first keys.
        walletInstance->SetMinVersion(FEATURE_LATEST);
        walletInstance->AddWalletFlags(wallet_creation_flags);

        if (!walletInstance->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
            walletInstance->SetupLegacyScriptPubKeyMan();
        }

        if (!(wallet_creation_flags & (WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET))) {
            bool keys_ok;
            {
                LOCK(walletInstance->cs_wallet);
                keys_ok = SetupFirstKeys(*walletInstance);
            }
            if (!keys_ok) return fail(_("Unable to generate initial keys"));
        }

        // The wallet is new: nothing before the tip concerns it.
        walletInstance->chainStateFlushed(chain.getTipLocator());
    } else if (wallet_creation_flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS) {
        return fail(strprintf(_("Error loading %s: Private keys can only be disabled during creation"), walletFile));
    } else if (walletInstance->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        for (ScriptPubKeyMan* spk_man : walletInstance->GetActiveScriptPubKeyMans()) {
            if (spk_man->HavePrivateKeys()) {
                warnings.push_back(strprintf(_("Warning: Private keys detected in wallet {%s} with disabled private keys"), walletFile));
                break;
            }
        }
    }

    {
        bilingual_str option_error;
        if (!ApplyWalletOptions(*walletInstance, chain, option_error, warnings)) return fail(option_error);
    }

    walletInstance->WalletLogPrintf("Wallet completed loading in %15dms\n", GetTimeMillis() - nStart);

    // Try to top up the key pools; a locked wallet cannot.
    walletInstance->TopUpKeyPool();

    bilingual_str sync_error;
    const bool synced = [&]() -> bool {
        LOCK(walletInstance->cs_wallet);

        // Until the rescan below has run, the chain's flushes must not store
        // its tip as the wallet's best block: a wallet killed then would
        // start again believing it had seen blocks it never wrote.
        walletInstance->m_syncing_at_load = true;
        // Registered before the rescan with cs_wallet held: blocks that
        // arrive meanwhile wait for the rescan and none falls in between.
        walletInstance->m_chain_notifications_handler = chain.handleNotifications(walletInstance);

        int rescan_height = 0;
        if (!gArgs.GetBoolArg("-rescan", false)) {
            WalletBatch batch(walletInstance->GetDatabase());
            CBlockLocator locator;
            if (batch.ReadBestBlock(locator)) {
                if (const std::optional<int> fork_height = chain.findLocatorFork(locator)) {
                    rescan_height = *fork_height;
                }
            }
        }

        const std::optional<int> tip_height = chain.getHeight();
        if (tip_height) {
            walletInstance->m_last_block_processed = chain.getBlockHash(*tip_height);
            walletInstance->m_last_block_processed_height = *tip_height;
        } else {
            walletInstance->m_last_block_processed.SetNull();
            walletInstance->m_last_block_processed_height = -1;
        }

        if (tip_height && *tip_height != rescan_height) {
            // A pruned node must still hold every block since the wallet's
            // last synchronisation.
            if (chain.havePruned()) {
                int block_height = *tip_height;
                while (block_height > 0 && chain.haveBlockOnDisk(block_height - 1) && rescan_height != block_height) {
                    --block_height;
                }
                if (rescan_height != block_height) {
                    sync_error = _("Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex (download the whole blockchain again in case of pruned node)");
                    return false;
                }
            }

            chain.initMessage(_("Rescanning...").translated);
            walletInstance->WalletLogPrintf("Rescanning last %i blocks (from block %i)...\n", *tip_height - rescan_height, rescan_height);

            // Blocks older than the wallet's oldest key cannot concern it.
            std::optional<int64_t> time_first_key;
            for (const auto& spk_man_pair : walletInstance->m_spk_managers) {
                const int64_t time = spk_man_pair.second->GetTimeFirstKey();
                if (!time_first_key || time < *time_first_key) time_first_key = time;
            }
            if (time_first_key) {
                if (const std::optional<int> first_block = chain.findFirstBlockWithTimeAndHeight(*time_first_key - TIMESTAMP_WINDOW, rescan_height, nullptr)) {
                    rescan_height = *first_block;
                }
            }

            CWallet::ScanResult result;
            {
                WalletRescanReserver reserver(*walletInstance);
                if (reserver.reserve()) {
                    result = walletInstance->ScanForWalletTransactions(chain.getBlockHash(rescan_height), rescan_height, {} /* max height */, reserver, true /* update */);
                }
                if (!reserver.isReserved() || result.status != CWallet::ScanResult::SUCCESS) {
                    sync_error = _("Failed to rescan the wallet during initialization");
                    return false;
                }
            }
            // The best block is the last one the rescan wrote, not the tip:
            // blocks connected since then reach the wallet as chain events.
            if (result.last_scanned_height) {
                WalletBatch(walletInstance->GetDatabase())
                    .WriteBestBlock(LocatorOf(chain, result.last_scanned_block, *result.last_scanned_height));
            }
            walletInstance->GetDatabase().IncrementUpdateCounter();
        }
        walletInstance->m_syncing_at_load = false;

        {
            LOCK(cs_wallets);
            for (const LoadWalletFn& load_wallet : g_load_wallet_fns) {
                load_wallet(interfaces::MakeWallet(walletInstance));
            }
        }

        walletInstance->SetBroadcastTransactions(gArgs.GetBoolArg("-walletbroadcast", DEFAULT_WALLETBROADCAST));

        walletInstance->WalletLogPrintf("setKeyPool.size() = %u\n", walletInstance->GetKeyPoolSize());
        walletInstance->WalletLogPrintf("mapWallet.size() = %u\n", walletInstance->mapWallet.size());
        walletInstance->WalletLogPrintf("m_address_book.size() = %u\n", walletInstance->m_address_book.size());
        return true;
    }();
    // cs_wallet is released: the wallet may go now.
    if (!synced) return fail(sync_error);

    registration_guard.dismiss();
    return walletInstance;
}


void CWallet::postInitProcess()
{
    LOCK(cs_wallet);

    // Hand the unconfirmed transactions to the memory pool again, then hear
    // of what the pool holds now.
    ReacceptWalletTransactions();
    chain().requestMempoolTransactions(*this);
}
