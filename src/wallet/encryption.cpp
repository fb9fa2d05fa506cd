// Wallet encryption and locking.
//
// Encrypting draws one random master key, encrypts every key manager's
// private keys under it and stores the master key encrypted under a key
// derived from the passphrase. Afterwards the plaintext master key is in
// memory only while the wallet is unlocked, in locked memory that is wiped
// when it is released.
//
// The extension-block side follows the same rule: while the wallet is locked
// the keychain holds no spend secret and no coin holds its one-time spend
// key, in memory or in any record; unlocking recomputes both.

#include <wallet/wallet.h>

#include <random.h>
#include <shutdown.h>
#include <support/cleanse.h>
#include <util/time.h>
#include <wallet/coinstore.h>
#include <wallet/crypter.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <cassert>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// A passphrase derivation should take about this long on the machine that
// calibrates it, and never use fewer iterations than the minimum.
constexpr int64_t TARGET_DERIVE_MILLIS = 100;
constexpr unsigned int MIN_DERIVE_ITERATIONS = 25000;

// `numerator / millis` in double precision, truncated toward zero; 0 for a
// duration of 0, and saturated instead of overflowing the 32-bit count.
unsigned int Estimate(double numerator, int64_t millis)
{
    if (millis <= 0) return 0;
    const double estimate = std::trunc(numerator / static_cast<double>(millis));
    if (estimate >= static_cast<double>(std::numeric_limits<unsigned int>::max())) {
        return std::numeric_limits<unsigned int>::max();
    }
    return static_cast<unsigned int>(estimate);
}

// `TARGET_DERIVE_MILLIS / millis * count`: the same estimate scaled from an
// existing count, in the order of operations the stored counts always had.
unsigned int Scaled(unsigned int count, int64_t millis)
{
    if (millis <= 0) return 0;
    const double estimate = std::trunc(static_cast<double>(TARGET_DERIVE_MILLIS) / static_cast<double>(millis) * count);
    if (estimate >= static_cast<double>(std::numeric_limits<unsigned int>::max())) {
        return std::numeric_limits<unsigned int>::max();
    }
    return static_cast<unsigned int>(estimate);
}

// Wipes a master key and releases its buffer.
void Wipe(CKeyingMaterial& key)
{
    if (!key.empty()) memory_cleanse(key.data(), key.size());
    key.clear();
}

// Times derivations of `passphrase` with `salt`; the derived keys are dropped.
std::function<int64_t(unsigned int)> DerivationTimer(const SecureString& passphrase, const std::vector<unsigned char>& salt, unsigned int method)
{
    return [&passphrase, &salt, method](unsigned int iterations) {
        CCrypter crypter;
        const int64_t start = GetTimeMillis();
        crypter.SetKeyFromPassphrase(passphrase, salt, iterations, method);
        return GetTimeMillis() - start;
    };
}

} // namespace

unsigned int CalibrateDeriveIterations(unsigned int current_iterations, bool fresh, const std::function<int64_t(unsigned int)>& derive_millis)
{
    // First estimate: the count that would take the target time, scaled from
    // one derivation with the current count.
    const int64_t t1 = derive_millis(current_iterations);
    const unsigned int e1 = fresh ? Estimate(static_cast<double>(current_iterations) * TARGET_DERIVE_MILLIS, t1)
                                  : Scaled(current_iterations, t1);

    // Second estimate, measured with the first; the scaled count wraps in
    // 32 bits as the stored parameter always has.
    const int64_t t2 = derive_millis(e1);
    const unsigned int scaled = e1 * static_cast<unsigned int>(TARGET_DERIVE_MILLIS);
    const unsigned int e2 = Estimate(static_cast<double>(scaled), t2);

    const unsigned int average = (e1 + e2) / 2;
    return average < MIN_DERIVE_ITERATIONS ? MIN_DERIVE_ITERATIONS : average;
}

void CWallet::WriteCoinsWithoutSpendKeys(WalletBatch& batch)
{
    AssertLockHeld(cs_wallet);
    for (const auto& entry : mapOutputsZODE) {
        mw::Coin coin;
        if (zode_wallet->GetCoin(entry.first, coin) && coin.HasSpendKey()) {
            const mw::Coin stored = StoredCoin(coin, true);
            zode_wallet->LoadToWallet(stored);
            batch.WriteZODECoin(stored);
        }
    }
    for (auto& entry : mapWallet) {
        CWalletTx& wtx = entry.second;
        if (wtx.zode_wtx_info && wtx.zode_wtx_info->received_coin && wtx.zode_wtx_info->received_coin->HasSpendKey()) {
            wtx.zode_wtx_info->received_coin->spend_key.reset();
            batch.WriteTx(wtx);
        }
    }
}

void CWallet::LoadUnlockedKeys()
{
    AssertLockHeld(cs_wallet);
    UpgradeKeyMetadata();
    if (ScriptPubKeyMan* spk_man = GetScriptPubKeyMan(OutputType::ZODE, /*internal=*/false)) {
        spk_man->LoadZODEKeychain();
        zode_wallet->UpgradeCoins();
    }
}

bool CWallet::Lock()
{
    if (!HasEncryptionKeys()) {
        return false;
    }

    {
        LOCK(cs_wallet);
        Wipe(vMasterKey);

        // The scan secret stays, so that incoming outputs are still found.
        if (ScriptPubKeyMan* spk_man = GetScriptPubKeyMan(OutputType::ZODE, /*internal=*/false)) {
            if (const mw::Keychain::Ptr& keychain = spk_man->GetZODEKeychain()) {
                keychain->Lock();
            }
        }
        zode_wallet->DropSpendKeys();
    }

    NotifyStatusChanged(this);
    return true;
}

bool CWallet::Unlock(const CKeyingMaterial& vMasterKeyIn, bool accept_no_keys)
{
    {
        LOCK(cs_wallet);
        // Every manager checks the key: a manager whose lookups wait for its
        // private keys completes them here.
        for (const auto& spk_man_pair : m_spk_managers) {
            if (!spk_man_pair.second->CheckDecryptionKey(vMasterKeyIn, accept_no_keys)) {
                return false;
            }
        }
        Wipe(vMasterKey);
        vMasterKey = vMasterKeyIn;
    }
    NotifyStatusChanged(this);
    return true;
}

bool CWallet::Unlock(const SecureString& strWalletPassphrase, bool accept_no_keys)
{
    CCrypter crypter;
    CKeyingMaterial master_key;

    LOCK(cs_wallet);
    for (const MasterKeyMap::value_type& pMasterKey : mapMasterKeys) {
        if (!crypter.SetKeyFromPassphrase(strWalletPassphrase, pMasterKey.second.vchSalt, pMasterKey.second.nDeriveIterations, pMasterKey.second.nDerivationMethod)) {
            return false;
        }
        if (!crypter.Decrypt(pMasterKey.second.vchCryptedKey, master_key)) {
            continue; // try another master key
        }
        if (Unlock(master_key, accept_no_keys)) {
            LoadUnlockedKeys();
            return true;
        }
    }
    return false;
}

bool CWallet::ChangeWalletPassphrase(const SecureString& strOldWalletPassphrase, const SecureString& strNewWalletPassphrase)
{
    const bool fWasLocked = IsLocked();

    LOCK(cs_wallet);
    Lock();

    CCrypter crypter;
    CKeyingMaterial master_key;
    for (MasterKeyMap::value_type& pMasterKey : mapMasterKeys) {
        if (!crypter.SetKeyFromPassphrase(strOldWalletPassphrase, pMasterKey.second.vchSalt, pMasterKey.second.nDeriveIterations, pMasterKey.second.nDerivationMethod)) {
            return false;
        }
        if (!crypter.Decrypt(pMasterKey.second.vchCryptedKey, master_key)) {
            return false;
        }
        if (!Unlock(master_key, false)) {
            continue;
        }

        CMasterKey& record = pMasterKey.second;
        record.nDeriveIterations = CalibrateDeriveIterations(record.nDeriveIterations, /*fresh=*/false,
                                                             DerivationTimer(strNewWalletPassphrase, record.vchSalt, record.nDerivationMethod));
        WalletLogPrintf("Wallet passphrase changed to an nDeriveIterations of %i\n", record.nDeriveIterations);

        if (!crypter.SetKeyFromPassphrase(strNewWalletPassphrase, record.vchSalt, record.nDeriveIterations, record.nDerivationMethod)) {
            return false;
        }
        if (!crypter.Encrypt(master_key, record.vchCryptedKey)) {
            return false;
        }
        WalletBatch(GetDatabase()).WriteMasterKey(pMasterKey.first, record);

        if (fWasLocked) {
            Lock();
        } else {
            // The initial Lock() took the extension-block spend secret and
            // the coins' spend keys; an unlocked wallet gets them back.
            LoadUnlockedKeys();
        }
        return true;
    }
    return false;
}

bool CWallet::EncryptWallet(const SecureString& strWalletPassphrase)
{
    if (HasEncryptionKeys()) {
        return false;
    }

    CKeyingMaterial master_key;
    master_key.resize(WALLET_CRYPTO_KEY_SIZE);
    GetStrongRandBytes(master_key.data(), WALLET_CRYPTO_KEY_SIZE);

    CMasterKey record;
    record.vchSalt.resize(WALLET_CRYPTO_SALT_SIZE);
    GetStrongRandBytes(record.vchSalt.data(), WALLET_CRYPTO_SALT_SIZE);

    record.nDeriveIterations = CalibrateDeriveIterations(record.nDeriveIterations, /*fresh=*/true,
                                                         DerivationTimer(strWalletPassphrase, record.vchSalt, record.nDerivationMethod));
    WalletLogPrintf("Encrypting Wallet with an nDeriveIterations of %i\n", record.nDeriveIterations);

    {
        CCrypter crypter;
        if (!crypter.SetKeyFromPassphrase(strWalletPassphrase, record.vchSalt, record.nDeriveIterations, record.nDerivationMethod)) {
            return false;
        }
        if (!crypter.Encrypt(master_key, record.vchCryptedKey)) {
            return false;
        }
    }

    {
        LOCK(cs_wallet);
        const unsigned int id = ++nMasterKeyMaxID;
        mapMasterKeys[id] = record;

        auto batch = std::make_unique<WalletBatch>(GetDatabase());
        if (!batch->TxnBegin()) {
            // Nothing was written and no key encrypted: the wallet must not
            // look encrypted with a master key that was never stored.
            batch.reset();
            mapMasterKeys.erase(id);
            --nMasterKeyMaxID;
            return false;
        }
        batch->WriteMasterKey(id, record);

        for (const auto& spk_man_pair : m_spk_managers) {
            if (!spk_man_pair.second->Encrypt(master_key, batch.get())) {
                batch->TxnAbort();
                batch.reset();
                // Some keys may be encrypted in memory and others not, while
                // the file still holds the whole unencrypted wallet, which
                // loads again: stop before anything else is written. A write
                // that failed (a full disk) has already begun the node's
                // fatal stop, which takes the RPC server and the window with
                // it: the action ends here, the wallet locked (no new key can
                // be made) and the file as it was.
                if (ShutdownIsFatal()) throw std::runtime_error("EncryptWallet: the encrypted keys could not be written");
                assert(false);
            }
        }

        // A coin's one-time spend key would spend it without the passphrase.
        WriteCoinsWithoutSpendKeys(*batch);

        SetMinVersion(FEATURE_WALLETCRYPT, batch.get());

        if (!batch->TxnCommit()) {
            batch.reset();
            // Keys are encrypted in memory but not in the file: as above.
            if (ShutdownIsFatal()) throw std::runtime_error("EncryptWallet: the encrypted keys could not be written");
            assert(false);
        }
        batch.reset();

        // The unlock-time work of the freshly encrypted wallet (key
        // metadata, extension-block keychain, coins), ending locked.
        Lock();
        Unlock(strWalletPassphrase);
        Lock();

        // Rewrite the file so that no page of it keeps an unencrypted key.
        GetDatabase().Rewrite();
        GetDatabase().ReloadDbEnv();
    }
    Wipe(master_key);
    NotifyStatusChanged(this);
    return true;
}
