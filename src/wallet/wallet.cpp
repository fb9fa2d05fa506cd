// The wallet object: construction and destruction, the key managers' view
// of their wallet, accessors, and the process-wide registry of loaded
// wallets with the settings file's "wallet" list.

#include <wallet/wallet.h>

#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <util/settings.h>
#include <util/translation.h>
#include <wallet/walletdb.h>

#include <univalue.h>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <optional>
#include <stdexcept>

RecursiveMutex cs_wallets;
std::vector<std::shared_ptr<CWallet>> vpwallets GUARDED_BY(cs_wallets);
std::list<LoadWalletFn> g_load_wallet_fns GUARDED_BY(cs_wallets);
Mutex g_loading_wallet_mutex;
std::set<std::string> g_loading_wallet_set GUARDED_BY(g_loading_wallet_mutex);

namespace {
// Names whose UnloadWallet waits for the release of the wallet.
Mutex g_wallet_release_mutex;
std::condition_variable g_wallet_release_cv;
std::set<std::string> g_unloading_wallet_set GUARDED_BY(g_wallet_release_mutex);
} // namespace

CWallet::CWallet(interfaces::Chain* chain, const std::string& name, std::unique_ptr<WalletDatabase> database)
    : m_chain(chain),
      m_name(name),
      database(std::move(database)),
      zode_wallet(std::make_shared<ZODE::Wallet>(this))
{
}

CWallet::~CWallet()
{
    // A view still subscribed to NotifyUnload would be told of a wallet that
    // no longer exists.
    assert(NotifyUnload.empty());
    // Members go in reverse order of declaration: the chain registration
    // before the containers and the key managers, the master key (wiped by
    // its allocator) last.
}

std::string CWallet::GetDisplayName() const
{
    const std::string wallet_name = GetName().empty() ? "default wallet" : GetName();
    return strprintf("[%s]", wallet_name);
}

bool CWallet::IsWalletFlagSet(uint64_t flag) const
{
    return (m_wallet_flags & flag) != 0;
}

void CWallet::UnsetBlankWalletFlag(WalletBatch& batch)
{
    LOCK(cs_wallet);
    m_wallet_flags &= ~uint64_t{WALLET_FLAG_BLANK_WALLET};
    if (!batch.WriteWalletFlags(m_wallet_flags)) {
        throw std::runtime_error(std::string("UnsetWalletFlagWithDB") + ": writing wallet flags failed");
    }
}

bool CWallet::CanSupportFeature(enum WalletFeature wf) const
{
    LOCK(cs_wallet);
    return IsFeatureSupported(nWalletVersion, wf);
}

void CWallet::SetMinVersion(enum WalletFeature nVersion, WalletBatch* batch_in)
{
    LOCK(cs_wallet);
    if (nWalletVersion >= static_cast<int>(nVersion)) return;
    nWalletVersion = nVersion;

    // The base encryption version is implied by the master-key records and
    // is never written on its own.
    if (nWalletVersion > static_cast<int>(FEATURE_WALLETCRYPT)) {
        if (batch_in) {
            batch_in->WriteMinVersion(nWalletVersion);
        } else {
            WalletBatch batch(GetDatabase());
            batch.WriteMinVersion(nWalletVersion);
        }
    }
}

const CKeyingMaterial& CWallet::GetEncryptionKey() const
{
    return vMasterKey;
}

bool CWallet::HasEncryptionKeys() const
{
    return !mapMasterKeys.empty();
}

bool CWallet::IsLocked() const
{
    if (!HasEncryptionKeys()) return false;
    LOCK(cs_wallet);
    return vMasterKey.empty();
}

void CWallet::Flush()
{
    GetDatabase().Flush();
}

void CWallet::Close()
{
    GetDatabase().Close();
}

bool CWallet::BackupWallet(const std::string& strDest, std::string& error) const
{
    return GetDatabase().Backup(strDest, error);
}

// ---------------------------------------------------------------------------
// The registry

bool AddWallet(const std::shared_ptr<CWallet>& wallet)
{
    LOCK(cs_wallets);
    assert(wallet);
    if (std::find(vpwallets.begin(), vpwallets.end(), wallet) != vpwallets.end()) return false;
    vpwallets.push_back(wallet);
    wallet->ConnectScriptPubKeyManNotifiers();
    wallet->NotifyCanGetAddressesChanged();
    return true;
}

bool RemoveWallet(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                  std::vector<bilingual_str>& warnings)
{
    assert(wallet);
    interfaces::Chain* const chain = wallet->HaveChain() ? &wallet->chain() : nullptr;
    const std::string name = wallet->GetName();

    // The wallet stops following the chain whether or not it is listed.
    wallet->m_chain_notifications_handler.reset();
    LOCK(cs_wallets);
    const auto it = std::find(vpwallets.begin(), vpwallets.end(), wallet);
    if (it == vpwallets.end()) return false;
    vpwallets.erase(it);

    if (chain) UpdateWalletSetting(*chain, name, load_on_start, warnings);
    return true;
}

bool RemoveWallet(const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start)
{
    std::vector<bilingual_str> warnings;
    return RemoveWallet(wallet, load_on_start, warnings);
}

std::vector<std::shared_ptr<CWallet>> GetWallets()
{
    LOCK(cs_wallets);
    return vpwallets;
}

std::shared_ptr<CWallet> GetWallet(const std::string& name)
{
    LOCK(cs_wallets);
    for (const std::shared_ptr<CWallet>& wallet : vpwallets) {
        if (wallet->GetName() == name) return wallet;
    }
    return nullptr;
}

std::unique_ptr<interfaces::Handler> HandleLoadWallet(LoadWalletFn load_wallet)
{
    LOCK(cs_wallets);
    auto it = g_load_wallet_fns.emplace(g_load_wallet_fns.end(), std::move(load_wallet));
    return interfaces::MakeHandler([it] {
        LOCK(cs_wallets);
        g_load_wallet_fns.erase(it);
    });
}

void ReleaseWallet(CWallet* wallet)
{
    const std::string name = wallet->GetName();
    wallet->WalletLogPrintf("Releasing wallet\n");
    {
        // A wallet released while an error unwinds its load (its database
        // could not be opened on a full disk) holds nothing reported as
        // written, and the error says why: its last flush failing only goes
        // to the log, and the node goes on.
        std::optional<WalletWriteFailuresLoggedOnly> logged_only;
        if (std::uncaught_exceptions() > 0) logged_only.emplace();
        wallet->Flush();
        delete wallet;
    }
    {
        LOCK(g_wallet_release_mutex);
        // A wallet nobody unloads (a failed load) has no waiter to wake.
        if (g_unloading_wallet_set.erase(name) == 0) return;
    }
    g_wallet_release_cv.notify_all();
}

void UnloadWallet(std::shared_ptr<CWallet>&& wallet)
{
    const std::string name = wallet->GetName();
    {
        LOCK(g_wallet_release_mutex);
        const bool inserted = g_unloading_wallet_set.insert(name).second;
        assert(inserted);
    }
    // Views let go of their references here.
    wallet->NotifyUnload();
    // The release may run on this thread, right here.
    wallet.reset();

    WAIT_LOCK(g_wallet_release_mutex, lock);
    g_wallet_release_cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(g_wallet_release_mutex) {
        return g_unloading_wallet_set.count(name) == 0;
    });
}

// ---------------------------------------------------------------------------
// The "wallet" list of the settings file

bool AddWalletSetting(interfaces::Chain& chain, const std::string& wallet_name)
{
    util::SettingsValue setting_value = chain.getRwSetting("wallet");
    if (!setting_value.isArray()) setting_value.setArray();
    for (const util::SettingsValue& value : setting_value.getValues()) {
        if (value.isStr() && value.get_str() == wallet_name) return true;
    }
    setting_value.push_back(wallet_name);
    return chain.updateRwSetting("wallet", setting_value);
}

bool RemoveWalletSetting(interfaces::Chain& chain, const std::string& wallet_name)
{
    util::SettingsValue setting_value = chain.getRwSetting("wallet");
    if (!setting_value.isArray()) return true;
    util::SettingsValue new_value(util::SettingsValue::VARR);
    for (const util::SettingsValue& value : setting_value.getValues()) {
        if (!value.isStr() || value.get_str() != wallet_name) new_value.push_back(value);
    }
    if (new_value.size() == setting_value.size()) return true;
    return chain.updateRwSetting("wallet", new_value);
}

void UpdateWalletSetting(interfaces::Chain& chain, const std::string& wallet_name,
                         std::optional<bool> load_on_startup, std::vector<bilingual_str>& warnings)
{
    if (!load_on_startup) return;
    if (*load_on_startup) {
        if (!AddWalletSetting(chain, wallet_name)) {
            warnings.emplace_back(Untranslated("Wallet load on startup setting could not be updated, so wallet may not be loaded next node startup."));
        }
    } else {
        if (!RemoveWalletSetting(chain, wallet_name)) {
            warnings.emplace_back(Untranslated("Wallet load on startup setting could not be updated, so wallet may still be loaded next node startup."));
        }
    }
}
