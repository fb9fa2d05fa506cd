// The wallets' part of node start-up and shutdown.
//
// Wallets are named by "-wallet" (or, with no "-wallet" at all, by an unnamed
// wallet lying in the wallet directory). Verification opens each database
// once with its backend's checks and closes it again; loading opens it for
// good and registers the wallet. A name that points at the same file as an
// earlier one is reported once and skipped both times, so a warning that says
// "ignoring" is never followed by a failed start.
#include <wallet/load.h>

#include <fs.h>
#include <interfaces/chain.h>
#include <logging.h>
#include <scheduler.h>
#include <util/settings.h>
#include <util/string.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

namespace {

// Where a "-wallet" value points: absolute against the wallet directory, as
// the database opener resolves it.
fs::path WalletPath(const std::string& name)
{
    return fs::absolute(fs::path(name), GetWalletDir());
}

// Checks "-walletdir" and replaces it by its canonical form, so that every
// later reader sees one spelling of the directory. False after an initError.
bool VerifyWalletDir(interfaces::Chain& chain)
{
    if (!gArgs.IsArgSet("-walletdir")) return true;

    const std::string value = gArgs.GetArg("-walletdir", "");
    const fs::path wallet_dir(value);
    boost::system::error_code error;
    // canonical() fails on a missing path; a relative value is resolved
    // against the current directory so that the checks below can tell which
    // of the three faults it has.
    const fs::path canonical_wallet_dir = fs::canonical(wallet_dir, error);
    if (error && error != boost::system::errc::no_such_file_or_directory) {
        // There, but not to be reached: a link loop, a directory on the way
        // that may not be searched, a file on the way.
        chain.initError(strprintf(_("Specified -walletdir \"%s\" cannot be used: %s"), value, error.message()));
        return false;
    }
    if (error || !fs::exists(canonical_wallet_dir, error)) {
        chain.initError(strprintf(_("Specified -walletdir \"%s\" does not exist"), value));
        return false;
    }
    if (!fs::is_directory(canonical_wallet_dir, error)) {
        chain.initError(strprintf(_("Specified -walletdir \"%s\" is not a directory"), value));
        return false;
    }
    if (!wallet_dir.is_absolute()) {
        chain.initError(strprintf(_("Specified -walletdir \"%s\" is a relative path"), value));
        return false;
    }
    gArgs.ForceSetArg("-walletdir", canonical_wallet_dir.string());
    return true;
}

// The settings file's "wallet" setting holds wallet names: one text, or a
// list of them as the wallets write it. Anything else would be read as names
// it does not hold. False after an initError naming the file.
bool VerifyWalletSetting(interfaces::Chain& chain)
{
    const util::SettingsValue setting = chain.getRwSetting("wallet");
    const auto is_name = [](const util::SettingsValue& value) { return value.isStr(); };
    if (setting.isNull() || setting.isStr()) return true;
    if (setting.isArray() && std::all_of(setting.getValues().begin(), setting.getValues().end(), is_name)) return true;
    fs::path path;
    gArgs.GetSettingsPath(&path);
    chain.initError(Untranslated(strprintf(
        "Found value of the wrong type for setting wallet in settings file %s (allowed: a list of wallet names)",
        path.string())));
    return false;
}

// With no "-wallet" anywhere, an unnamed wallet in the wallet directory is
// loaded: the in-memory "wallet" setting then names it (the settings file is
// not written).
void ProbeDefaultWallet()
{
    if (gArgs.IsArgSet("-wallet")) return;

    DatabaseOptions options;
    options.require_existing = true;
    options.verify = false;
    DatabaseStatus status;
    bilingual_str error;
    if (!MakeWalletDatabase("", options, status, error)) return;
    // The probe's database closes as it goes out of scope above.

    util::SettingsValue wallets(util::SettingsValue::VARR);
    wallets.push_back("");
    gArgs.LockSettings([&](util::Settings& settings) { settings.rw_settings["wallet"] = wallets; });
}

} // namespace

bool VerifyWallets(interfaces::Chain& chain)
{
    if (!VerifyWalletDir(chain) || !VerifyWalletSetting(chain)) return false;

    LogPrintf("Using wallet directory %s\n", GetWalletDir().string());

    chain.initMessage(_("Verifying wallet(s)...").translated);

    ProbeDefaultWallet();

    std::set<fs::path> wallet_paths;
    for (const std::string& name : gArgs.GetArgs("-wallet")) {
        // Before the name is taken as a path, which would cut it at a NUL.
        bilingual_str name_error;
        if (!CheckWalletName(name, name_error, WalletExistsAt(name))) {
            chain.initError(name_error);
            return false;
        }
        if (!wallet_paths.insert(WalletPath(name)).second) {
            chain.initWarning(strprintf(_("Ignoring duplicate -wallet %s."), name));
            continue;
        }

        DatabaseOptions options;
        options.require_existing = true;
        options.verify = true;
        DatabaseStatus status;
        bilingual_str error;
        // Opened only to be checked: the database closes again at once.
        if (!MakeWalletDatabase(name, options, status, error)) {
            if (status == DatabaseStatus::FAILED_NOT_FOUND) {
                chain.initWarning(Untranslated(strprintf("Skipping -wallet path that doesn't exist. %s\n", error.original)));
            } else {
                chain.initError(error);
                return false;
            }
        }
    }
    return true;
}

bool LoadWallets(interfaces::Chain& chain)
{
    try {
        // Verification warned about a repeated wallet and went on; the same
        // file opened a second time would fail to load and stop start-up.
        std::set<fs::path> wallet_paths;
        for (const std::string& name : gArgs.GetArgs("-wallet")) {
            if (!wallet_paths.insert(WalletPath(name)).second) continue;

            DatabaseOptions options;
            options.require_existing = true;
            options.verify = false; // VerifyWallets checked it.
            DatabaseStatus status;
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            std::unique_ptr<WalletDatabase> database = MakeWalletDatabase(name, options, status, error);
            if (!database && status == DatabaseStatus::FAILED_NOT_FOUND) continue;

            std::shared_ptr<CWallet> wallet =
                database ? CWallet::Create(chain, name, std::move(database), options.create_flags, error, warnings)
                         : nullptr;
            if (!warnings.empty()) chain.initWarning(Join(warnings, Untranslated("\n")));
            if (!wallet) {
                chain.initError(error);
                return false;
            }
            AddWallet(wallet);
        }
        return true;
    } catch (const std::runtime_error& e) {
        chain.initError(Untranslated(e.what()));
        return false;
    }
}

void StartWallets(CScheduler& scheduler, const ArgsManager& args)
{
    for (const std::shared_ptr<CWallet>& wallet : GetWallets()) {
        wallet->postInitProcess();
    }

    if (args.GetBoolArg("-flushwallet", DEFAULT_FLUSHWALLET)) {
        scheduler.scheduleEvery(MaybeCompactWalletDB, std::chrono::milliseconds{500});
    }
    scheduler.scheduleEvery(MaybeResendWalletTxs, std::chrono::milliseconds{1000});
}

void FlushWallets()
{
    for (const std::shared_ptr<CWallet>& wallet : GetWallets()) {
        wallet->Flush();
    }
}

void StopWallets()
{
    for (const std::shared_ptr<CWallet>& wallet : GetWallets()) {
        wallet->Close();
    }
}

void UnloadWallets()
{
    std::vector<std::shared_ptr<CWallet>> wallets = GetWallets();
    while (!wallets.empty()) {
        std::shared_ptr<CWallet> wallet = std::move(wallets.back());
        wallets.pop_back();
        // Shutting down is no user's choice to stop loading the wallet: the
        // "wallet" setting stays as it is.
        std::vector<bilingual_str> warnings;
        RemoveWallet(wallet, std::nullopt, warnings);
        UnloadWallet(std::move(wallet));
    }
}

void MaybeCompactWalletDB()
{
    static std::atomic<bool> running{false};
    if (running.exchange(true)) return;

    // Cleared however the run ends, so that one failed run does not stop
    // every later one.
    struct Done {
        ~Done() { running = false; }
    } done;

    for (const std::shared_ptr<CWallet>& wallet : GetWallets()) {
        MaybeFlushWalletDatabase(wallet->GetDatabase());
    }
}
