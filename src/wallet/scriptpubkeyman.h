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
#include <crypto/common.h>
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


#include <boost/optional.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The keys a script involves, as far as `provider` knows them (nested
// scripts included): the keys whose use marks the script as used.
std::vector<CKeyID> GetAffectedKeys(const DestinationAddr& spk, const SigningProvider& provider);

// Legacy key manager
//
// The key manager of a wallet without descriptors: plain and encrypted keys,
// redeem scripts and watch-only scripts, HD chains, four key pools
// (receiving, change, receiving keys made before the chain split, and
// extension-block spend keys) and the extension-block keychain behind its
// stealth addresses.
//
// The extension-block scan secret is kept in the clear in the "hdchain"
// record, so that a locked wallet still recognises incoming extension-block
// outputs. It reveals which payments the wallet received, never lets anyone
// spend them: spending needs the spend secret, which is derived from the
// (encrypted) seed.
//
// Thread safety: every field is guarded by `cs_KeyStore`. Callers that also
// hold the wallet's `cs_wallet` take it first: the manager calls back into
// the wallet (IsLocked, SetMinVersion) with `cs_KeyStore` held.

// The target size of each key pool, and of the range a descriptor manager
// derives ahead ("-keypool").
static const unsigned int DEFAULT_KEYPOOL_SIZE = 1000;

// Hashes a key id for the unordered map of inactive HD chains: its bytes are
// already a hash, so the first eight suffice.
struct KeyIDHasher {
    size_t operator()(const CKeyID& id) const { return ReadLE64(id.begin()); }
};

// Where a script sits while its ownership is judged.
enum class IsMineSigVersion {
    TOP = 0,        // the output script itself
    P2SH = 1,       // a redeem script inside pay-to-script-hash
    WITNESS_V0 = 2, // a witness script, or the key-hash script of a witness key hash
};

// The verdict of one level of ownership.
enum class IsMineResult {
    NO = 0,
    WATCH_ONLY = 1,
    SPENDABLE = 2,
    INVALID = 3, // a nesting or key form that can never be spent
};

class LegacyScriptPubKeyMan : public ScriptPubKeyMan, public FillableSigningProvider, public mw::IKeyStore
{
private:
    // Every encrypted key was decrypted once with the current master key and
    // rewritten with its checksum.
    bool fDecryptionThoroughlyChecked = true;

    using WatchOnlySet = std::set<CScript>;
    using WatchKeyMap = std::map<CKeyID, CPubKey>;

    // Set only while AddKeyPubKeyWithDB or Encrypt runs: the batch that
    // encrypted keys are written through.
    WalletBatch* encrypted_batch GUARDED_BY(cs_KeyStore) = nullptr;

    using CryptedKeyMap = std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>>;

    CryptedKeyMap mapCryptedKeys GUARDED_BY(cs_KeyStore);
    WatchOnlySet setWatchOnly GUARDED_BY(cs_KeyStore);
    WatchKeyMap mapWatchKeys GUARDED_BY(cs_KeyStore);

    // Birth time of the oldest key, seconds; 0: no key yet; 1: unknown.
    int64_t nTimeFirstKey GUARDED_BY(cs_KeyStore) = 0;

    bool AddKeyPubKeyInner(const CKey& key, const CPubKey& pubkey);
    bool AddCryptedKeyInner(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret);

    CHDChain m_hd_chain;
    std::unordered_map<CKeyID, CHDChain, KeyIDHasher> m_inactive_hd_chains GUARDED_BY(cs_KeyStore);

    std::set<int64_t> setInternalKeyPool GUARDED_BY(cs_KeyStore);
    std::set<int64_t> setExternalKeyPool GUARDED_BY(cs_KeyStore);
    std::set<int64_t> set_pre_split_keypool GUARDED_BY(cs_KeyStore);
    std::set<int64_t> set_zode_keypool GUARDED_BY(cs_KeyStore);
    int64_t m_max_keypool_index GUARDED_BY(cs_KeyStore) = 0;
    std::map<CKeyID, int64_t> m_pool_key_to_index GUARDED_BY(cs_KeyStore);
    // Keys taken out of a pool and not yet kept or returned.
    std::map<int64_t, CKeyID> m_index_to_reserved_key GUARDED_BY(cs_KeyStore);

    // Metadata of keys and of watched scripts.
    std::map<CKeyID, CKeyMetadata> mapKeyMetadata GUARDED_BY(cs_KeyStore);
    std::map<CScriptID, CKeyMetadata> m_script_metadata GUARDED_BY(cs_KeyStore);

    bool AddWatchOnlyInMem(const CScript& dest);
    bool AddWatchOnlyWithDB(WalletBatch& batch, const CScript& dest) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);
    bool AddWatchOnlyWithDB(WalletBatch& batch, const CScript& dest, int64_t create_time) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);

    void AddKeypoolPubkeyWithDB(const CPubKey& pubkey, KeyPurpose purpose, WalletBatch& batch);

    bool AddCScriptWithDB(WalletBatch& batch, const CScript& script);

    bool AddKeyOriginWithDB(WalletBatch& batch, const CPubKey& pubkey, const KeyOriginInfo& info);

    // Derives the next key of `hd_chain` for `purpose`, skipping keys the
    // manager already holds; returns its public key. REQUIRES: cs_KeyStore.
    CPubKey DeriveNewChildKey(WalletBatch& batch, CKeyMetadata& metadata, CKey& secret, CHDChain& hd_chain, KeyPurpose purpose) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);

    // The seed's chain keys m/0'/0' and m/0'/1' and the master fingerprint,
    // derived once per refill instead of once per key. They live in locked
    // memory, wiped when released, and only while a ChainKeyScope is open:
    // a locked wallet keeps no key material of its seed.
    struct ChainKeyCache;
    struct ChainKeyCacheDeleter {
        void operator()(ChainKeyCache* cache) const;
    };
    std::unique_ptr<ChainKeyCache, ChainKeyCacheDeleter> m_chain_keys GUARDED_BY(cs_KeyStore);
    bool m_chain_keys_scoped GUARDED_BY(cs_KeyStore) = false;
    class ChainKeyScope;
    // The chain keys of `seed_id`, derived when missing. Throws when the seed
    // cannot be read.
    ChainKeyCache& ChainKeys(const CKeyID& seed_id) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);

    // Drops a watch-only script through `batch`.
    bool RemoveWatchOnlyWithDB(WalletBatch& batch, const CScript& dest);
    // Clears the wallet's blank flag through `batch` when it is set.
    void UnsetBlankWalletFlag(WalletBatch& batch);

    // Takes the oldest key of the purpose's pool and reserves it; false when
    // that pool is empty. Throws std::runtime_error on an inconsistent entry.
    bool ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPool& keypool, KeyPurpose purpose);

    // Takes a key of the purpose's pool for good (or, with the pool empty, a
    // new key). False when there is none, and when the pool entry could not
    // be erased from the file: then the key goes back to the pool and is not
    // handed out (`error` says why), so that no key is handed out that a
    // restart would hand out again.
    bool GetKeyFromPool(CPubKey& key, OutputType type, bool internal, std::string& error);

    // Derives keys of an inactive chain ahead of a used index. False when
    // locked or the chain is unknown.
    bool TopUpInactiveHDChain(const CKeyID seed_id, int64_t index, KeyPurpose purpose);

public:
    using ScriptPubKeyMan::ScriptPubKeyMan;

    bool GetNewDestination(const OutputType type, CTxDestination& dest, std::string& error) override;
    isminetype IsMine(const DestinationAddr& script) const override;

    bool CheckDecryptionKey(const CKeyingMaterial& master_key, bool accept_no_keys = false) override;
    bool Encrypt(const CKeyingMaterial& master_key, WalletBatch* batch) override;

    bool GetReservedDestination(const OutputType type, bool internal, CTxDestination& address, int64_t& index, CKeyPool& keypool) override;
    void KeepDestination(int64_t index, const OutputType& type) override;
    void ReturnDestination(int64_t index, KeyPurpose purpose, const CTxDestination&) override;

    bool TopUp(unsigned int size = 0) override;

    void MarkUnusedAddresses(const DestinationAddr& script) override;

    // Upgrades the wallet to HD (new seed) and to split chains.
    bool Upgrade(int prev_version, int new_version, bilingual_str& error) override;

    bool IsHDEnabled() const override;

    bool SetupGeneration(bool force = false) override;

    bool HavePrivateKeys() const override;

    void RewriteDB() override;

    int64_t GetOldestKeyPoolTime() const override;
    size_t KeypoolCountExternalKeys() const override;
    unsigned int GetKeyPoolSize() const override;

    int64_t GetTimeFirstKey() const override;

    std::unique_ptr<CKeyMetadata> GetMetadata(const CTxDestination& dest) const override;

    bool CanGetAddresses(KeyPurpose purpose = KeyPurpose::EXTERNAL) const override;

    std::unique_ptr<SigningProvider> GetSolvingProvider(const DestinationAddr& script) const override;

    bool CanProvide(const DestinationAddr& script, SignatureData& sigdata) override;

    bool SignTransaction(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash, std::map<int, std::string>& input_errors) const override;
    SigningResult SignMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) const override;
    TransactionError FillPSBT(PartiallySignedTransaction& psbt, int sighash_type = SIGHASH_ALL, bool sign = true, bool bip32derivs = false, int* n_signed = nullptr) const override;

    uint256 GetID() const override;

    // Builds (or rebuilds) the extension-block keychain from the seed, or a
    // scan-only keychain from the scan key stored in the chain.
    void LoadZODEKeychain() override;

    // The extension-block scan secret: the keychain's, else the one stored
    // in the active HD chain, else 32 zero bytes. Never throws.
    SecretKey GetScanSecret() const;

    // mw::IKeyStore: what the keychain asks of its key store.
    boost::optional<mw::KeyMetadata> GetKeyMetadata(const StealthAddress& address) const override;
    bool GetSecretKey(const CKeyID& key_id, SecretKey& key) const override;

    // Adds a key pair and writes it through `batch`. REQUIRES: cs_KeyStore.
    bool AddKeyPubKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);
    // FillableSigningProvider overrides.
    bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey) override;
    // Loading from the wallet file: no writes.
    bool LoadKey(const CKey& key, const CPubKey& pubkey);
    bool AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret);
    bool LoadCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret, bool checksum_valid);
    void UpdateTimeFirstKey(int64_t nCreateTime) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);
    // Adds a redeem or witness script and writes it.
    bool AddCScript(const CScript& redeemScript) override;
    bool LoadCScript(const CScript& redeemScript);
    void LoadKeyMetadata(const CKeyID& keyID, const CKeyMetadata& metadata);
    void LoadScriptMetadata(const CScriptID& script_id, const CKeyMetadata& metadata);
    // A fresh key (HD-derived or random), stored and written.
    CPubKey GenerateNewKey(WalletBatch& batch, CHDChain& hd_chain, KeyPurpose purpose) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);

    // The keys of the manager: plain ones, else the decrypted ones (an
    // encrypted wallet must be unlocked).
    bool GetKey(const CKeyID& address, CKey& keyOut) const override;
    bool GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const override;
    bool HaveKey(const CKeyID& address) const override;
    std::set<CKeyID> GetKeys() const override;
    bool GetKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const override;

    // Watch-only scripts.
    bool AddWatchOnly(const CScript& dest) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);
    bool AddWatchOnly(const CScript& dest, int64_t nCreateTime) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);
    bool LoadWatchOnly(const CScript& dest);
    bool HaveWatchOnly(const CScript& dest) const;
    bool HaveWatchOnly() const;
    bool RemoveWatchOnly(const CScript& dest);
    bool GetWatchPubKey(const CKeyID& address, CPubKey& pubkey_out) const;

    // HD chains.
    bool CanGenerateKeys() const;
    CPubKey GenerateNewSeed();
    CPubKey DeriveNewSeed(const CKey& key);
    void SetHDSeed(const CPubKey& key);
    // Writes and activates a chain; the previous one becomes inactive.
    void AddHDChain(const CHDChain& chain);
    void LoadHDChain(const CHDChain& chain);
    const CHDChain& GetHDChain() const { return m_hd_chain; }
    void AddInactiveHDChain(const CHDChain& chain);

    // Learns the witness program of a compressed key for the segwit types.
    void LearnRelatedScripts(const CPubKey& key, OutputType);
    void LearnAllRelatedScripts(const CPubKey& key);

    // Retires every pool key up to `keypool_id` in its pool.
    void MarkReserveKeysAsUsed(int64_t keypool_id) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);
    // The pool index of every key in a pool. REQUIRES: cs_KeyStore held
    // while the reference is used.
    const std::map<CKeyID, int64_t>& GetAllReserveKeys() const { return m_pool_key_to_index; }
    // The recorded metadata of a key, and of a watched or imported script
    // (by the id of the script itself); null when none is recorded.
    // REQUIRES: cs_KeyStore held while the pointer is used.
    const CKeyMetadata* FindKeyMetadata(const CKeyID& id) const EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore)
    {
        const auto it = mapKeyMetadata.find(id);
        return it == mapKeyMetadata.end() ? nullptr : &it->second;
    }
    const CKeyMetadata* FindScriptMetadata(const CScriptID& id) const EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore)
    {
        const auto it = m_script_metadata.find(id);
        return it == m_script_metadata.end() ? nullptr : &it->second;
    }

    // Imports.
    bool ImportScripts(const std::set<CScript> scripts, int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);
    bool ImportPrivKeys(const std::map<CKeyID, CKey>& privkey_map, const int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);
    bool ImportPubKeys(const std::vector<CKeyID>& ordered_pubkeys, const std::map<CKeyID, CPubKey>& pubkey_map, const std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>>& key_origins, const bool add_keypool, const bool internal, const int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);
    bool ImportScriptPubKeys(const std::set<DestinationAddr>& script_pub_keys, const bool have_solving_data, const int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);

    // Key pools.
    bool NewKeyPool();
    void MarkPreSplitKeys() EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);
    void LoadKeyPool(int64_t nIndex, const CKeyPool& keypool);

    // Gives old HD keys their key origin; needs an unlocked wallet.
    void UpgradeKeyMetadata();
};

// A public-only view of a legacy manager handed out as a solving provider:
// scripts, public keys and key origins, never a private key.
class LegacySigningProvider : public SigningProvider
{
private:
    const LegacyScriptPubKeyMan& m_spk_man;

public:
    explicit LegacySigningProvider(const LegacyScriptPubKeyMan& spk_man) : m_spk_man(spk_man) {}

    bool GetCScript(const CScriptID& scriptid, CScript& script) const override { return m_spk_man.GetCScript(scriptid, script); }
    bool HaveCScript(const CScriptID& scriptid) const override { return m_spk_man.HaveCScript(scriptid); }
    bool GetPubKey(const CKeyID& address, CPubKey& pubkey) const override { return m_spk_man.GetPubKey(address, pubkey); }
    bool GetKey(const CKeyID& address, CKey& key) const override { return false; }
    bool HaveKey(const CKeyID& address) const override { return false; }
    bool GetKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const override { return m_spk_man.GetKeyOrigin(keyid, info); }
};

// Descriptor key manager

// The key manager of a descriptor wallet. It owns one output descriptor,
// derives that descriptor's destinations over an index range ahead of use
// (caching the extended public keys it meets, in memory and in the file),
// keeps the derived destinations and public keys in lookup maps, holds the
// descriptor's private keys (plain, or encrypted under the wallet's master
// key) and hands its destinations out one index after the other.
//
// An index leaves the manager only after the descriptor record that counts
// it has been written, so a crash never hands one address out twice.
//
// A zode(...) descriptor derives its scan secret from its root private key
// and cannot expand before it has seen that key. While the wallet is locked
// (or before the loader has handed over the keys) its cache is kept and its
// lookup maps wait: they are built as soon as usable keys arrive (AddKey,
// the first successful CheckDecryptionKey, a top-up of an unlocked wallet).
// Until then it owns nothing and hands out nothing.
//
// Thread safety: cs_desc_man guards every field; operations take it
// themselves. They call the wallet (IsLocked and friends) and raise
// NotifyCanGetAddressesChanged while holding it.
class DescriptorScriptPubKeyMan : public ScriptPubKeyMan
{
public:
    using ScriptPubKeyMap = std::map<DestinationAddr, int32_t>; // destination -> range index
    using PubKeyMap = std::map<CPubKey, int32_t>;                // public key -> first index deriving it
    using KeyMap = std::map<CKeyID, CKey>;
    using CryptedKeyMap = std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>>;

    mutable RecursiveMutex cs_desc_man;

private:
    WalletDescriptor m_wallet_descriptor GUARDED_BY(cs_desc_man);
    ScriptPubKeyMap m_map_script_pub_keys GUARDED_BY(cs_desc_man);
    PubKeyMap m_map_pubkeys GUARDED_BY(cs_desc_man);
    // The highest index whose destinations are in the maps; -1 for none.
    int32_t m_max_cached_index GUARDED_BY(cs_desc_man) = -1;
    // Hands out change destinations. Set while the wallet loads, before the
    // manager is shared.
    bool m_internal = false;
    KeyMap m_map_keys GUARDED_BY(cs_desc_man);
    CryptedKeyMap m_map_crypted_keys GUARDED_BY(cs_desc_man);
    // Every encrypted key has once decrypted with the master key; later
    // checks try the first key only.
    bool m_decryption_thoroughly_checked GUARDED_BY(cs_desc_man) = false;
    // A zode(...) cache waits for the keys its expansion needs.
    bool m_maps_deferred GUARDED_BY(cs_desc_man) = false;

    // Stores one private key: encrypted when the wallet has master keys
    // (false while it is locked), plain otherwise. The maps change only once
    // the record is written; a key held already is left as it is.
    bool AddDescriptorKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey) EXCLUSIVE_LOCKS_REQUIRED(cs_desc_man);

    // The usable private keys: decrypted while the wallet is unlocked, the
    // plain ones otherwise (none for a locked encrypted wallet).
    KeyMap GetKeys() const EXCLUSIVE_LOCKS_REQUIRED(cs_desc_man);
    KeyMap DecryptKeys(const CKeyingMaterial& master_key) const EXCLUSIVE_LOCKS_REQUIRED(cs_desc_man);

    // Rebuilds the lookup maps of [range_start, range_end) from the cache;
    // defers them when a zode(...) descriptor lacks its keys. Throws on a
    // cache that does not expand or yields one destination twice.
    void BuildMapsFromCache(const KeyMap& keys) EXCLUSIVE_LOCKS_REQUIRED(cs_desc_man);
    // Builds deferred maps once `keys` let the descriptor expand.
    void CompleteDeferredMaps(const KeyMap& keys) EXCLUSIVE_LOCKS_REQUIRED(cs_desc_man);

    bool WriteDescriptorRecord(WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(cs_desc_man);

    // Keys, origins and scripts of one index, with its private keys when
    // asked and available; null when the index does not expand from the
    // cache.
    std::unique_ptr<FlatSigningProvider> GetSigningProvider(int32_t index, bool include_private = false) const EXCLUSIVE_LOCKS_REQUIRED(cs_desc_man);
    // The same for the index of a derived script; null for any other script.
    std::unique_ptr<FlatSigningProvider> GetSigningProvider(const CScript& script, bool include_private = false) const;
    // The same, with private keys, for the index of a derived public key.
    std::unique_ptr<FlatSigningProvider> GetSigningProvider(const CPubKey& pubkey) const;

public:
    DescriptorScriptPubKeyMan(WalletStorage& storage, const WalletDescriptor& descriptor)
        : ScriptPubKeyMan(storage), m_wallet_descriptor(descriptor) {}
    // A manager without a descriptor yet; SetupDescriptorGeneration gives it one.
    DescriptorScriptPubKeyMan(WalletStorage& storage, bool internal)
        : ScriptPubKeyMan(storage), m_internal(internal) {}

    // Hands out the destination at the next index. False with "No addresses
    // available" when the descriptor cannot give any, with "Error: Keypool
    // ran out, please call keypoolrefill first" when the next index is not
    // derivable (a locked wallet needing private keys), and with
    // "GetNewDestination: writing descriptor failed" when the advanced index
    // could not be recorded (the index stays). Throws when `type` is not the
    // descriptor's output type.
    bool GetNewDestination(const OutputType type, CTxDestination& dest, std::string& error) override;
    // ISMINE_SPENDABLE for a derived destination, ISMINE_NO otherwise.
    isminetype IsMine(const DestinationAddr& script) const override;

    // False with plain keys present. Throws "Error unlocking wallet: some
    // keys decrypt but not all. Your wallet file may be corrupt." when only
    // some keys decrypt. Builds deferred maps on success.
    bool CheckDecryptionKey(const CKeyingMaterial& master_key, bool accept_no_keys = false) override;
    // Encrypts every plain key and writes it through `batch`; on any failure
    // returns false with both key maps unchanged. False when already
    // encrypted.
    bool Encrypt(const CKeyingMaterial& master_key, WalletBatch* batch) override;

    // GetNewDestination; `index` is the index handed out (next index - 1,
    // whatever the outcome). `internal` and `keypool` are not used.
    bool GetReservedDestination(const OutputType type, bool internal, CTxDestination& address, int64_t& index, CKeyPool& keypool) override;
    // Steps the next index back when `index` is the one handed out last.
    void ReturnDestination(int64_t index, KeyPurpose purpose, const CTxDestination& addr) override;

    // Derives and caches destinations up to `size` (0: "-keypool") past the
    // next index. False when an index cannot be derived (already derived
    // ones stay) or the descriptor record could not be written. Throws when
    // a cache record cannot be written or a derived key contradicts the
    // cache.
    bool TopUp(unsigned int size = 0) override;

    // Moves the next index past a derived destination seen in use.
    void MarkUnusedAddresses(const DestinationAddr& script) override;

    bool IsHDEnabled() const override;

    // A single-type ranged descriptor with private keys or with derived
    // indexes not yet handed out.
    bool CanGetAddresses(KeyPurpose purpose = KeyPurpose::EXTERNAL) const override;

    bool HavePrivateKeys() const override;

    int64_t GetOldestKeyPoolTime() const override;
    size_t KeypoolCountExternalKeys() const override;
    unsigned int GetKeyPoolSize() const override;

    int64_t GetTimeFirstKey() const override;

    // The origin and creation time of a derived key-hash, witness key-hash
    // or wrapped witness key-hash destination; null otherwise.
    std::unique_ptr<CKeyMetadata> GetMetadata(const CTxDestination& dest) const override;

    // A provider without private keys for a derived script; null for a
    // stealth address or a foreign script.
    std::unique_ptr<SigningProvider> GetSolvingProvider(const DestinationAddr& script) const override;

    bool CanProvide(const DestinationAddr& script, SignatureData& sigdata) override;

    // Signs the inputs spending derived scripts; inputs of other scripts are
    // left (and reported) for other managers.
    bool SignTransaction(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash, std::map<int, std::string>& input_errors) const override;
    SigningResult SignMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) const override;
    // REQUIRES: psbt.tx is set.
    TransactionError FillPSBT(PartiallySignedTransaction& psbt, int sighash_type = SIGHASH_ALL, bool sign = true, bool bip32derivs = false, int* n_signed = nullptr) const override;

    // SHA-256 of the descriptor's public text (checksum included).
    uint256 GetID() const override;

    void SetInternal(bool internal) override;

    // Installs a ranged descriptor of `addr_type` under `master_key`
    // (purpose 44', 49', 84' or 100', coin type 2' on the main network and
    // 1' elsewhere, account 0', change step 0 or 1), stores the master key,
    // writes the descriptor and tops up. False when a descriptor is set.
    // Throws when a record cannot be written.
    // REQUIRES: the wallet has WALLET_FLAG_DESCRIPTORS.
    bool SetupDescriptorGeneration(const CExtKey& master_key, OutputType addr_type);

    // Replaces the cache and rebuilds the lookup maps from it (deferred for
    // a zode(...) descriptor without usable keys). Throws "Error: Unable to
    // expand wallet descriptor from cache" or "Error: Already loaded script
    // at index %d as being at index %d".
    void SetCache(const DescriptorCache& cache);

    // Loader entry points (no write). AddKey fails when encrypted keys are
    // held and AddCryptedKey when plain ones are: a file mixing both is
    // corrupt.
    bool AddKey(const CKeyID& key_id, const CKey& key);
    bool AddCryptedKey(const CKeyID& key_id, const CPubKey& pubkey, const std::vector<unsigned char>& crypted_key);

    // Both descriptors are set and print the same public text.
    bool HasWalletDescriptor(const WalletDescriptor& desc) const;

    // Stores an imported private key; throws "AddDescriptorKey: writing
    // descriptor private key failed" when it cannot.
    void AddDescriptorKey(const CKey& key, const CPubKey& pubkey);
    // Writes the descriptor record; throws "WriteDescriptor: writing
    // descriptor failed".
    void WriteDescriptor();

    WalletDescriptor GetWalletDescriptor() const;
    // Every derived destination, in map order.
    std::vector<DestinationAddr> GetScriptPubKeys() const;
};

#endif // QRV_WALLET_SCRIPTPUBKEYMAN_H_
