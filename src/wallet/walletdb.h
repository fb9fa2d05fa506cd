// The wallet's record layer: the layout of every record (a key that begins
// with its type string, and a value), the typed writers and readers of
// `WalletBatch`, the counted updates that drive the periodic flush, and the
// opening of a wallet path in the right storage format.
//
// Thread safety: a WalletBatch is used by one thread at a time; the update
// counter of its database is atomic.
#ifndef QRV_WALLET_WALLETDB_H_
#define QRV_WALLET_WALLETDB_H_

#include <amount.h>
#include <key.h>
#include <mw/models/wallet/Coin.h>
#include <outputtype.h>
#include <primitives/block.h>
#include <pubkey.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <serialize.h>
#include <wallet/db.h>
#include <wallet/walletutil.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct bilingual_str;
class CWallet;
class CWalletTx;

// Error statuses of loading a wallet file.
enum class DBErrors {
    LOAD_OK = 0,
    CORRUPT = 1,
    NONCRITICAL_ERROR = 2,
    TOO_NEW = 3,
    LOAD_FAIL = 4,
    NEED_REWRITE = 5,
};

// The state of an HD chain: its seed, its counters and, for the extension
// block, its scan secret.
class CHDChain
{
public:
    uint32_t nExternalChainCounter;
    uint32_t nInternalChainCounter;
    uint32_t nZODEIndexCounter;
    CKeyID seed_id;
    boost::optional<SecretKey> zode_scan_key;

    static const int VERSION_HD_BASE = 1;
    static const int VERSION_HD_CHAIN_SPLIT = 2;
    static const int VERSION_HD_ZODE = 3;
    static const int VERSION_HD_ZODE_WATCH = 4;
    static const int CURRENT_VERSION = VERSION_HD_ZODE_WATCH;
    int nVersion;

    CHDChain() { SetNull(); }

    SERIALIZE_METHODS(CHDChain, obj)
    {
        READWRITE(obj.nVersion, obj.nExternalChainCounter, obj.seed_id);
        if (obj.nVersion >= VERSION_HD_CHAIN_SPLIT) READWRITE(obj.nInternalChainCounter);
        if (obj.nVersion >= VERSION_HD_ZODE) READWRITE(obj.nZODEIndexCounter);
        if (obj.nVersion >= VERSION_HD_ZODE_WATCH) READWRITE(obj.zode_scan_key);
    }

    void SetNull()
    {
        nVersion = CHDChain::CURRENT_VERSION;
        nExternalChainCounter = 0;
        nInternalChainCounter = 0;
        nZODEIndexCounter = 0;
        seed_id.SetNull();
        zode_scan_key.reset();
    }

    bool operator==(const CHDChain& chain) const { return seed_id == chain.seed_id; }
};

// What is known of a key or watched script: when it was made and where it
// was derived from.
class CKeyMetadata
{
public:
    static const int VERSION_BASIC = 1;
    static const int VERSION_WITH_HDDATA = 10;
    static const int VERSION_WITH_KEY_ORIGIN = 12;
    static const int VERSION_WITH_ZODE_INDEX = 14;
    static const int CURRENT_VERSION = VERSION_WITH_ZODE_INDEX;
    int nVersion;
    int64_t nCreateTime; // 0 means unknown
    std::string hdKeypath; // a BIP32 path; "s" for a seed, "m" for a master key
    CKeyID hd_seed_id;
    KeyOriginInfo key_origin;
    bool has_key_origin = false;
    boost::optional<uint32_t> zode_index; // the key's extension-block address index

    CKeyMetadata() { SetNull(); }
    explicit CKeyMetadata(int64_t nCreateTime_)
    {
        SetNull();
        nCreateTime = nCreateTime_;
    }

    SERIALIZE_METHODS(CKeyMetadata, obj)
    {
        READWRITE(obj.nVersion, obj.nCreateTime);
        if (obj.nVersion >= VERSION_WITH_HDDATA) READWRITE(obj.hdKeypath, obj.hd_seed_id);
        if (obj.nVersion >= VERSION_WITH_KEY_ORIGIN) READWRITE(obj.key_origin.fingerprint, obj.key_origin.path, obj.has_key_origin);
        if (obj.nVersion >= VERSION_WITH_ZODE_INDEX) READWRITE(obj.zode_index);
    }

    void SetNull()
    {
        nVersion = CKeyMetadata::CURRENT_VERSION;
        nCreateTime = 0;
        hdKeypath.clear();
        hd_seed_id.SetNull();
        key_origin.clear();
        has_key_origin = false;
        zode_index.reset();
    }
};

// A pre-generated key of the key pool.
class CKeyPool
{
public:
    int64_t nTime;
    CPubKey vchPubKey;
    bool fInternal;    // a change key
    bool m_pre_split;  // made before the pool was split into external and internal
    bool fZODE;        // an extension-block key

    CKeyPool();
    CKeyPool(const CPubKey& vchPubKeyIn, bool internalIn, bool zodeIn = false);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        int nVersion = s.GetVersion();
        s << nVersion << nTime << vchPubKey << fInternal << m_pre_split << fZODE;
    }

    // The three trailing flags are optional: a value that ends before one
    // reads it as false.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        int nVersion = s.GetVersion();
        s >> nVersion >> nTime >> vchPubKey;
        fInternal = false;
        m_pre_split = false;
        fZODE = false;
        if (s.empty()) return;
        s >> fInternal;
        if (s.empty()) return;
        s >> m_pre_split;
        if (s.empty()) return;
        s >> fZODE;
    }
};

// Typed access to a wallet's records, on one batch of its database. Every
// write and erase that succeeds advances the database's update counter, and
// every 1000th flushes the batch.
class WalletBatch
{
private:
    template <typename K, typename T>
    bool WriteIC(const K& key, const T& value, bool fOverwrite = true)
    {
        if (!m_batch->Write(key, value, fOverwrite)) {
            return false;
        }
        CountUpdate();
        return true;
    }

    template <typename K>
    bool EraseIC(const K& key)
    {
        if (!m_batch->Erase(key)) {
            return false;
        }
        CountUpdate();
        return true;
    }

    void CountUpdate();

public:
    explicit WalletBatch(WalletDatabase& database, bool _fFlushOnClose = true)
        : m_batch(database.MakeBatch(_fFlushOnClose)), m_database(database)
    {
    }
    WalletBatch(const WalletBatch&) = delete;
    WalletBatch& operator=(const WalletBatch&) = delete;

    bool WriteName(const std::string& strAddress, const std::string& strName);
    bool EraseName(const std::string& strAddress);

    bool WritePurpose(const std::string& strAddress, const std::string& purpose);
    bool ErasePurpose(const std::string& strAddress);

    // A wallet transaction under its hash (`GetHash()`).
    template <typename WalletTx>
    bool WriteTx(const WalletTx& wtx)
    {
        return WriteIC(std::make_pair(DBKeys::TX, wtx.GetHash()), wtx);
    }
    bool EraseTx(uint256 hash);

    // An owned extension-block output under its output id.
    bool WriteZODECoin(const mw::Coin& coin);
    bool EraseZODECoin(const mw::Hash& output_id);

    bool WriteKeyMetadata(const CKeyMetadata& meta, const CPubKey& pubkey, const bool overwrite);
    // The key record ("key"): not the raw DatabaseBatch::WriteKey.
    bool WriteKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta);
    // Writes the encrypted key and erases the plain one; false when any
    // step fails, the erase included, so a key never stays in the clear
    // behind a reported success.
    bool WriteCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret, const CKeyMetadata& keyMeta);
    // The encrypted master key under its id.
    template <typename MasterKey>
    bool WriteMasterKey(unsigned int nID, const MasterKey& kMasterKey)
    {
        return WriteIC(std::make_pair(DBKeys::MASTER_KEY, nID), kMasterKey, true);
    }

    bool WriteCScript(const uint160& hash, const CScript& redeemScript);

    bool WriteWatchOnly(const CScript& script, const CKeyMetadata& keymeta);
    bool EraseWatchOnly(const CScript& script);

    bool WriteBestBlock(const CBlockLocator& locator);
    bool ReadBestBlock(CBlockLocator& locator);

    bool WriteOrderPosNext(int64_t nOrderPosNext);

    bool ReadPool(int64_t nPool, CKeyPool& keypool);
    bool WritePool(int64_t nPool, const CKeyPool& keypool);
    bool ErasePool(int64_t nPool);

    bool WriteMinVersion(int nVersion);

    bool WriteDescriptorKey(const uint256& desc_id, const CPubKey& pubkey, const CPrivKey& privkey);
    // Writes the encrypted descriptor key and erases the plain one; false
    // when either fails.
    bool WriteCryptedDescriptorKey(const uint256& desc_id, const CPubKey& pubkey, const std::vector<unsigned char>& secret);
    bool WriteDescriptor(const uint256& desc_id, const WalletDescriptor& descriptor);
    bool WriteDescriptorDerivedCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index, uint32_t der_index);
    bool WriteDescriptorParentCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index);

    bool WriteDestData(const std::string& address, const std::string& key, const std::string& value);
    bool EraseDestData(const std::string& address, const std::string& key);

    bool WriteActiveScriptPubKeyMan(uint8_t type, const uint256& id, bool internal);

    bool WriteHDChain(const CHDChain& chain);

    bool WriteWalletFlags(const uint64_t flags);

    // "key", "mkey" and "ckey": records whose loss makes a wallet corrupt.
    static bool IsKeyType(const std::string& strType);

    bool TxnBegin();
    bool TxnCommit();
    bool TxnAbort();

    // The batch, for the loader and maintenance.
    DatabaseBatch& GetBatch() { return *m_batch; }

    // Loading the records (bodies with the loader below).
    // Reads every record into `pwallet` and gives the verdict on the file.
    // REQUIRES: nothing; takes the wallet's cs_wallet for the whole load.
    DBErrors LoadWallet(CWallet* pwallet);
    // Lists the stored transactions: their record keys and their records
    // (without wallet).
    DBErrors FindWalletTx(std::vector<uint256>& vTxHash, std::list<CWalletTx>& vWtx);
    // Erases the stored transactions named in `vTxHashIn` (sorted in place)
    // and lists the ones it found in `vTxHashOut`; CORRUPT when an erase failed.
    DBErrors ZapSelectTx(std::vector<uint256>& vTxHashIn, std::vector<uint256>& vTxHashOut);
    // end of loading the records

private:
    std::unique_ptr<DatabaseBatch> m_batch;
    WalletDatabase& m_database;
};

// Opens or creates the wallet database at `path` in the format found there
// or required; refusals set `status` and `error` and return null.
std::unique_ptr<WalletDatabase> MakeDatabase(const fs::path& path, const DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error);

// A Berkeley DB database kept in memory.
std::unique_ptr<WalletDatabase> CreateMockWalletDatabase();

// One database's turn of the periodic flush task: flushes it once its update
// counter has been still for two seconds (mockable time) since it last
// changed, and not again until it changes.
void MaybeFlushWalletDatabase(WalletDatabase& database);

// Loading the records of a wallet.
//
// A load walks every record once with the batch cursor and applies each as
// it streams by; what can only be applied once every record is known is
// collected in a CWalletScanState and applied at the end.

// What one load has learnt so far.
class CWalletScanState
{
public:
    unsigned int nKeys{0};             // plain keys ("key", "walletdescriptorkey")
    unsigned int nCKeys{0};            // encrypted keys ("ckey", "walletdescriptorckey")
    unsigned int nWatchKeys{0};        // "watchs"
    unsigned int nKeyMeta{0};          // "keymeta", "watchmeta"
    unsigned int m_unknown_records{0}; // records of a type this version does not know
    unsigned int m_legacy_records{0};  // records of the legacy key manager ("key", "keymeta", "pool", ...)
    bool fIsEncrypted{false};          // an encrypted key was loaded
    bool fAnyUnordered{false};         // a transaction has no order position
    std::vector<uint256> vWalletUpgrade; // transactions to write again, in order of discovery
    std::vector<uint256> vWalletRemove;  // transaction record keys to erase
    std::map<OutputType, uint256> m_active_external_spks;
    std::map<OutputType, uint256> m_active_internal_spks;
    std::map<uint256, DescriptorCache> m_descriptor_caches;
    std::map<std::pair<uint256, CKeyID>, CKey> m_descriptor_keys;
    std::map<std::pair<uint256, CKeyID>, std::pair<CPubKey, std::vector<unsigned char>>> m_descriptor_crypt_keys;
    std::map<uint160, CHDChain> m_hd_chains; // rebuilt from key metadata, by seed id
    // The transaction each stale record key of vWalletRemove is stored
    // again under: the old record goes only once the new one is written.
    std::map<uint256, uint256> m_rekeyed;
};

// Decides by a record's type string whether the record is read at all.
using KeyFilterFn = std::function<bool(const std::string&)>;

// Decodes one record and applies it to the wallet or to `wss`. True when
// it was applied (or filtered out); false with `strErr` saying why. `strErr`
// may also be set on success, as a message for the log.
// REQUIRES: pwallet->cs_wallet held.
bool ReadKeyValue(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss,
                  std::string& strType, std::string& strErr, const KeyFilterFn& filter_fn = nullptr);
// The same for one record outside a load: takes cs_wallet itself, and what
// the record contributes to the end of a load (active managers, descriptor
// caches and keys, HD chains) is dropped.
bool ReadKeyValue(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue,
                  std::string& strType, std::string& strErr, const KeyFilterFn& filter_fn = nullptr);

// end of loading the records

#endif // QRV_WALLET_WALLETDB_H_
