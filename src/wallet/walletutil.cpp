/*
 * Compares wallet versions against a table of features, picks the wallet directory from the
 * options, and walks that directory to collect wallet paths. ListWalletDir takes its root from
 * GetWalletDir, so an unusable -walletdir reaches it as an empty path. DeserializeDescriptor is
 * the reading half of WalletDescriptor's serialization and turns a parse failure into a stream
 * exception.
 */
#include <wallet/walletutil.h>

#include <logging.h>
#include <script/signingprovider.h>
#include <util/system.h>
#include <wallet/bdb.h>
#include <wallet/sqlite.h>

#include <array>
#include <ios>

namespace {
// Newest first.
constexpr std::array<WalletFeature, 8> wallet_features{
    FEATURE_ZODE,
    FEATURE_PRE_SPLIT_KEYPOOL,
    FEATURE_NO_DEFAULT_KEY,
    FEATURE_HD_SPLIT,
    FEATURE_HD,
    FEATURE_COMPRPUBKEY,
    FEATURE_WALLETCRYPT,
    FEATURE_BASE,
};
} // namespace

bool IsFeatureSupported(int wallet_version, int feature_version)
{
    return wallet_version >= feature_version;
}

WalletFeature GetClosestWalletFeature(int version)
{
    // The first entry not above the version wins, so the table must stay sorted from newest to
    // oldest: 140000 passes over 210000, 169900 and 159900 and gives FEATURE_HD_SPLIT (139900).
    for (const WalletFeature& wf : wallet_features) {
        if (version >= static_cast<int>(wf)) return wf;
    }
    return static_cast<WalletFeature>(0);
}

fs::path GetWalletDir()
{
    fs::path path;

    if (gArgs.IsArgSet("-walletdir")) {
        path = gArgs.GetArg("-walletdir", "");
        if (!DirectoryProblem(path).empty()) {
            // An unusable -walletdir stops start-up before any wallet opens.
            path = "";
        }
    } else {
        path = GetDataDir();
        // The "wallets" subdirectory when it exists.
        if (fs::is_directory(path / "wallets")) {
            path /= "wallets";
        }
    }

    return path;
}

std::vector<fs::path> ListWalletDir()
{
    const fs::path wallet_dir = GetWalletDir();
    // One more than the directory's length, to drop the separator too: under /w the offset is 3,
    // so /w/a/b becomes a/b.
    const size_t offset = wallet_dir.string().size() + 1;
    std::vector<fs::path> paths;
    boost::system::error_code ec;

    for (auto it = fs::recursive_directory_iterator(wallet_dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            LogPrintf("%s: %s %s\n", __func__, ec.message(), it->path().string());
            continue;
        }

        // The entry's name relative to the wallet directory.
        const fs::path path = it->path().string().substr(offset);

        // Directories count at any depth the walk reaches, loose files only at level 0.
        // symlink_status does not follow links, so a symlink to a data file is not listed.
        if (it->status().type() == fs::directory_file &&
            (ExistsBerkeleyDatabase(it->path()) || ExistsSQLiteDatabase(it->path()))) {
            // A directory holding a wallet.dat.
            paths.emplace_back(path);
        } else if (it.level() == 0 && it->symlink_status().type() == fs::regular_file && ExistsBerkeleyDatabase(it->path())) {
            if (it->path().filename() == "wallet.dat") {
                // The default wallet, lying directly in the directory.
                paths.emplace_back();
            } else {
                // A Berkeley DB data file lying in the directory.
                paths.emplace_back(path);
            }
        }
    }

    return paths;
}

void WalletDescriptor::DeserializeDescriptor(const std::string& str)
{
    std::string error;
    FlatSigningProvider keys;
    descriptor = Parse(str, keys, error, true);
    if (!descriptor) {
        throw std::ios_base::failure("Invalid descriptor: " + error);
    }
}
