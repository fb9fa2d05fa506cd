// The wallet's flag word and version: loading, setting and storing them, and
// upgrading a wallet's version and key metadata.
//
// The flag word is atomic so that IsWalletFlagSet needs no lock; every
// change happens under cs_wallet together with its write, so the stored
// word never lags a change another writer could overwrite.

#include <wallet/wallet.h>

#include <util/translation.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <stdexcept>

const std::map<std::string, WalletFlags> WALLET_FLAG_MAP{
    {"avoid_reuse", WALLET_FLAG_AVOID_REUSE},
    {"blank", WALLET_FLAG_BLANK_WALLET},
    {"key_origin_metadata", WALLET_FLAG_KEY_ORIGIN_METADATA},
    {"disable_private_keys", WALLET_FLAG_DISABLE_PRIVATE_KEYS},
    {"descriptor_wallet", WALLET_FLAG_DESCRIPTORS},
};

const std::map<uint64_t, std::string> WALLET_FLAG_CAVEATS{
    {WALLET_FLAG_AVOID_REUSE,
     "You need to rescan the blockchain in order to "
     "correctly mark used destinations in the past. Until this is done, "
     "some destinations may be considered unused, even if the opposite is "
     "the case."},
};

void CWallet::SetWalletFlag(uint64_t flags)
{
    LOCK(cs_wallet);
    m_wallet_flags |= flags;
    if (!WalletBatch(GetDatabase()).WriteWalletFlags(m_wallet_flags)) {
        throw std::runtime_error(std::string(__func__) + ": writing wallet flags failed");
    }
}

void CWallet::UnsetWalletFlag(uint64_t flag)
{
    WalletBatch batch(GetDatabase());
    UnsetWalletFlagWithDB(batch, flag);
}

void CWallet::UnsetWalletFlagWithDB(WalletBatch& batch, uint64_t flag)
{
    LOCK(cs_wallet);
    m_wallet_flags &= ~flag;
    if (!batch.WriteWalletFlags(m_wallet_flags)) {
        throw std::runtime_error(std::string(__func__) + ": writing wallet flags failed");
    }
}

bool CWallet::LoadWalletFlags(uint64_t flags)
{
    LOCK(cs_wallet);
    // Unknown low bits are tolerated and kept; an unknown high bit means a
    // newer wallet whose rules this code cannot honour.
    if ((flags >> 32) & ~(KNOWN_WALLET_FLAGS >> 32)) {
        return false;
    }
    m_wallet_flags = flags;
    return true;
}

bool CWallet::AddWalletFlags(uint64_t flags)
{
    LOCK(cs_wallet);
    // A new wallet is only ever created with known high bits.
    assert(((flags >> 32) & ~(KNOWN_WALLET_FLAGS >> 32)) == 0);
    if (!WalletBatch(GetDatabase()).WriteWalletFlags(flags)) {
        throw std::runtime_error(std::string(__func__) + ": writing wallet flags failed");
    }
    return LoadWalletFlags(flags);
}

int CWallet::GetVersion() const
{
    LOCK(cs_wallet);
    return nWalletVersion;
}

bool CWallet::UpgradeWallet(int version, bilingual_str& error)
{
    const int prev_version = GetVersion();
    if (version == 0) {
        WalletLogPrintf("Performing wallet upgrade to %i\n", FEATURE_LATEST);
        version = FEATURE_LATEST;
    } else {
        WalletLogPrintf("Allowing wallet upgrade up to %i\n", version);
    }
    if (version < prev_version) {
        error = _("Cannot downgrade wallet");
        return false;
    }

    LOCK(cs_wallet);

    // A wallet with a single key pool can only be split together with
    // marking its existing keys as pre-split.
    if (!CanSupportFeature(FEATURE_HD_SPLIT) && version >= static_cast<int>(FEATURE_HD_SPLIT) && version < static_cast<int>(FEATURE_PRE_SPLIT_KEYPOOL)) {
        error = _("Cannot upgrade a non HD split wallet without upgrading to support pre split keypool. Please use version 169900 or no version specified.");
        return false;
    }

    // The stored version is the newest feature the target covers; the key
    // managers see the target itself.
    SetMinVersion(GetClosestWalletFeature(version));

    for (ScriptPubKeyMan* spk_man : GetActiveScriptPubKeyMans()) {
        if (!spk_man->Upgrade(prev_version, version, error)) {
            return false;
        }
    }
    return true;
}

void CWallet::UpgradeKeyMetadata()
{
    LOCK(cs_wallet);
    if (IsLocked() || IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA)) {
        return;
    }

    auto spk_man = GetLegacyScriptPubKeyMan();
    if (!spk_man) {
        return;
    }

    spk_man->UpgradeKeyMetadata();
    SetWalletFlag(WALLET_FLAG_KEY_ORIGIN_METADATA);
}
