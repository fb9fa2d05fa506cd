// A wallet's key managers: the objects that make, store, encrypt, recognise
// and sign with its keys. A wallet holds no keys itself; it calls its
// managers only through ScriptPubKeyMan, and a manager reaches its wallet
// only through WalletStorage.
//
// A legacy wallet has one LegacyScriptPubKeyMan (key pools, an HD chain, the
// extension-block keychain behind stealth addresses); a descriptor wallet
// has DescriptorScriptPubKeyMans, one per output type and side.
//
// Thread safety: each manager guards its data with its own recursive lock.
// Managers call back into the wallet (IsLocked, SetMinVersion take the
// wallet's lock) while holding theirs, so callers take the wallet's lock
// first: the order is always the wallet's lock, then the manager's. Signal
// subscribers run on the raising thread and must not need another lock
// before the manager's.
#ifndef QRV_WALLET_SCRIPTPUBKEYMAN_H_
#define QRV_WALLET_SCRIPTPUBKEYMAN_H_

#include <coins.h>
#include <logging.h>
#include <mw/wallet/Keychain.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <script/address.h>
#include <script/interpreter.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <util/error.h>
#include <util/message.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/crypter.h>
#include <wallet/ismine.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// What a key manager may ask of its wallet. The wallet outlives its
// managers.
class WalletStorage
{
public:
    virtual ~WalletStorage() = default;
    // The wallet's name as its log lines show it.
    virtual std::string GetDisplayName() const = 0;
    // The database on which a manager opens its own WalletBatch.
    virtual WalletDatabase& GetDatabase() const = 0;
    // Whether any of the given flag bits is set.
    virtual bool IsWalletFlagSet(uint64_t) const = 0;
    // Clears WALLET_FLAG_BLANK_WALLET and records the flags through `batch`.
    virtual void UnsetBlankWalletFlag(WalletBatch&) = 0;
    // Whether the wallet's version is at least `feature`.
    virtual bool CanSupportFeature(enum WalletFeature) const = 0;
    // Raises the wallet's version to at least `feature`; versions above
    // FEATURE_WALLETCRYPT are recorded through `batch` (or a batch of the
    // wallet's own when it is null).
    virtual void SetMinVersion(enum WalletFeature, WalletBatch* = nullptr) = 0;
    // The decrypted master key. REQUIRES: !IsLocked().
    virtual const CKeyingMaterial& GetEncryptionKey() const = 0;
    // The wallet has master keys: new private keys are stored encrypted.
    virtual bool HasEncryptionKeys() const = 0;
    // The wallet has master keys and none is decrypted in memory.
    virtual bool IsLocked() const = 0;
};

// Which chain of keys a request draws from. ZODE is 100, not 2: it is also
// the hardened step of the extension-block branch in the legacy derivation
// path and travels in the same fields as 0 and 1.
enum class KeyPurpose : uint32_t {
    EXTERNAL = 0, // receiving keys handed out as addresses
    INTERNAL = 1, // change keys
    ZODE = 100,   // spend keys of the extension-block keychain
};

// The interface every key manager implements. Each virtual operation has a
// base default (the "cannot" answer) that a manager overrides where it can
// do better; the order of the operations is fixed.
class ScriptPubKeyMan
{
protected:
    WalletStorage& m_storage;
    // The extension-block keychain; empty until a manager loads one. Shared
    // with the wallet's extension-block code.
    mw::Keychain::Ptr m_zodeKeychain;

public:
    explicit ScriptPubKeyMan(WalletStorage& storage) : m_storage(storage) {}
    // Subscribers must have disconnected before.
    virtual ~ScriptPubKeyMan() = default;
    ScriptPubKeyMan(const ScriptPubKeyMan&) = delete;
    ScriptPubKeyMan& operator=(const ScriptPubKeyMan&) = delete;

    virtual bool GetNewDestination(const OutputType type, CTxDestination& dest, std::string& error) { return false; }
    virtual isminetype IsMine(const DestinationAddr& script) const { return ISMINE_NO; }

    // Whether `master_key` decrypts the manager's keys; `accept_no_keys`
    // accepts any key when there are none to try.
    virtual bool CheckDecryptionKey(const CKeyingMaterial& master_key, bool accept_no_keys = false) { return false; }
    // Encrypts every plain key under `master_key`, writing through `batch`.
    virtual bool Encrypt(const CKeyingMaterial& master_key, WalletBatch* batch) { return false; }

    // Reserves a key of the purpose that `type` and `internal` select; on
    // success sets the destination, its pool index and the pool entry.
    virtual bool GetReservedDestination(const OutputType type, bool internal, CTxDestination& address, int64_t& index, CKeyPool& keypool) { return false; }
    // Removes a reserved key from its pool for good.
    virtual void KeepDestination(int64_t index, const OutputType& type) {}
    // Puts a reserved key back into its pool.
    virtual void ReturnDestination(int64_t index, KeyPurpose purpose, const CTxDestination& addr) {}

    // Fills the pools (or derives destinations ahead); 0 means the
    // "-keypool" size. False when nothing could be added.
    virtual bool TopUp(unsigned int size = 0) { return false; }

    // Retires keys up to one seen in use by `script`, and tops up.
    virtual void MarkUnusedAddresses(const DestinationAddr& script) {}

    // Sets up key generation (a new seed and pool); `force` replaces an
    // existing seed. False when nothing was set up.
    virtual bool SetupGeneration(bool force = false) { return false; }

    virtual bool IsHDEnabled() const { return false; }

    // Whether a key of `purpose` can be handed out.
    virtual bool CanGetAddresses(KeyPurpose purpose = KeyPurpose::EXTERNAL) const { return false; }

    // Upgrades the manager from `prev_version` to `new_version`.
    virtual bool Upgrade(int prev_version, int new_version, bilingual_str& error) { return false; }

    virtual bool HavePrivateKeys() const { return false; }

    // Forgets state tied to the old file after a database rewrite.
    virtual void RewriteDB() {}

    virtual int64_t GetOldestKeyPoolTime() const { return GetTime(); }

    virtual size_t KeypoolCountExternalKeys() const { return 0; }

    virtual unsigned int GetKeyPoolSize() const { return 0; }

    virtual int64_t GetTimeFirstKey() const { return 0; }

    virtual std::unique_ptr<CKeyMetadata> GetMetadata(const CTxDestination& dest) const { return nullptr; }

    virtual std::unique_ptr<SigningProvider> GetSolvingProvider(const DestinationAddr& dest_addr) const { return nullptr; }

    // Whether the manager can give solving data for `dest_addr` (it owns it,
    // or could sign for it with dummy signatures).
    virtual bool CanProvide(const DestinationAddr& dest_addr, SignatureData& sigdata) { return false; }

    // Signs the inputs it can; `input_errors` collects the others' reasons.
    virtual bool SignTransaction(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash, std::map<int, std::string>& input_errors) const { return false; }
    virtual SigningResult SignMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) const { return SigningResult::SIGNING_FAILED; }
    // Adds what it knows to `psbt` and signs when `sign` is set.
    virtual TransactionError FillPSBT(PartiallySignedTransaction& psbt, int sighash_type = SIGHASH_ALL, bool sign = true, bool bip32derivs = false, int* n_signed = nullptr) const { return TransactionError::INVALID_PSBT; }

    // The manager's identity in the wallet's records.
    virtual uint256 GetID() const { return uint256(); }

    virtual void SetInternal(bool internal) {}

    // Derives or restores the extension-block keychain (at the end of
    // loading and after each unlock).
    virtual void LoadZODEKeychain() {}

    const mw::Keychain::Ptr& GetZODEKeychain() const { return m_zodeKeychain; }

    // Writes one log line: the wallet's display name, a space, then the
    // formatted message. Never pass secrets.
    template <typename... Params>
    void WalletLogPrintf(const std::string& fmt, const Params&... parameters) const
    {
        LogPrintf(("%s " + fmt).c_str(), m_storage.GetDisplayName(), parameters...);
    }

    // Raised with true when a watch-only script is added, and with false
    // when a removal leaves none.
    boost::signals2::signal<void(bool fHaveWatchOnly)> NotifyWatchonlyChanged;

    // Raised whenever the answer of CanGetAddresses may have changed.
    boost::signals2::signal<void()> NotifyCanGetAddressesChanged;
};

// Legacy key manager

// Descriptor key manager

#endif // QRV_WALLET_SCRIPTPUBKEYMAN_H_
