/*
 * Keeps a wallet on disk as key/value records and rebuilds a CWallet from them. Each record's key
 * starts with a type string; the WalletBatch writers fix the layout and ApplyRecord reads it back
 * field by field, so the two must change together. LoadWallet walks the records in cursor order
 * through ReadKeyValue; data that depends on other records waits in a CWalletScanState until
 * ApplyScanState hands it over after the walk. Failures become log messages and one verdict that
 * can only get worse during the walk. MakeDatabase picks the storage backend from what lies at the
 * path and what the caller requires.
 */
#include <wallet/walletdb.h>

#include <hash.h>
#include <key_io.h>
#include <logging.h>
#include <sync.h>
#include <util/bip32.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/bdb.h>
#include <wallet/crypter.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/sqlite.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <zode/zode_wallet.h>

#include <algorithm>
#include <set>
#include <stdexcept>

// Makes a blank entry stamped with the current time. ApplyRecord builds one of these and then
// reads a stored POOL record into it.
CKeyPool::CKeyPool()
{
    nTime = GetTime();
    fInternal = false;
    m_pre_split = false;
    fZODE = false;
}

CKeyPool::CKeyPool(const CPubKey& vchPubKeyIn, bool internalIn, bool zodeIn)
{
    nTime = GetTime();
    vchPubKey = vchPubKeyIn;
    fInternal = internalIn;
    m_pre_split = false;
    fZODE = zodeIn;
}

void WalletBatch::CountUpdate()
{
    // MaybeFlushWalletDatabase compares this same counter to see whether there is something to
    // flush. Here updates 1 to 999 flush nothing and update 1000 calls Flush.
    m_database.IncrementUpdateCounter();
    if (m_database.nUpdateCounter % 1000 == 0) {
        m_batch->Flush();
    }
}

bool WalletBatch::WriteName(const std::string& strAddress, const std::string& strName)
{
    return WriteIC(std::make_pair(DBKeys::NAME, strAddress), strName);
}

bool WalletBatch::EraseName(const std::string& strAddress)
{
    return EraseIC(std::make_pair(DBKeys::NAME, strAddress));
}

bool WalletBatch::WritePurpose(const std::string& strAddress, const std::string& strPurpose)
{
    return WriteIC(std::make_pair(DBKeys::PURPOSE, strAddress), strPurpose);
}

bool WalletBatch::ErasePurpose(const std::string& strAddress)
{
    return EraseIC(std::make_pair(DBKeys::PURPOSE, strAddress));
}

bool WalletBatch::EraseTx(uint256 hash)
{
    return EraseIC(std::make_pair(DBKeys::TX, hash));
}

bool WalletBatch::WriteZODECoin(const mw::Coin& coin)
{
    // The record sits under the coin's own output_id. ApplyRecord checks on load that both ids
    // agree and refuses the record if they differ.
    return WriteIC(std::make_pair(DBKeys::COIN, coin.output_id), coin);
}

bool WalletBatch::EraseZODECoin(const mw::Hash& output_id)
{
    return EraseIC(std::make_pair(DBKeys::COIN, output_id));
}

// The overwrite flag decides what an existing record does. WriteKey passes false, so metadata
// already stored for this public key stops it before the key is written; WriteCryptedKey passes
// true, since the plain key's metadata may already be there.
bool WalletBatch::WriteKeyMetadata(const CKeyMetadata& meta, const CPubKey& pubkey, const bool overwrite)
{
    return WriteIC(std::make_pair(DBKeys::KEYMETA, pubkey), meta, overwrite);
}

// Stores the metadata first and the key second, both without overwriting, so a public key that is
// already stored makes the call return false. If only the second write fails, the metadata stays
// behind unless the caller aborts a surrounding transaction.
bool WalletBatch::WriteKey(const CPubKey& vchPubKey, const CPrivKey& vchPrivKey, const CKeyMetadata& keyMeta)
{
    if (!WriteKeyMetadata(keyMeta, vchPubKey, false)) {
        return false;
    }

    // The checksum pairs the private key with its public key.
    std::vector<unsigned char, secure_allocator<unsigned char>> vchKey;
    // Reserving the full size keeps the secret from being copied from buffer to buffer as the
    // vector grows. For a 33-byte public key and a 214-byte private key, 247 bytes are hashed.
    vchKey.reserve(vchPubKey.size() + vchPrivKey.size());
    vchKey.insert(vchKey.end(), vchPubKey.begin(), vchPubKey.end());
    vchKey.insert(vchKey.end(), vchPrivKey.begin(), vchPrivKey.end());

    // The hash must cover the public key and then the private key, because KeyChecksum recomputes
    // it in that order on load.
    return WriteIC(std::make_pair(DBKeys::KEY, vchPubKey), std::make_pair(vchPrivKey, Hash(vchKey)), false);
}

// Replaces a plain key record by an encrypted one. The order is metadata, encrypted key, erase, so
// the plain key is still there if an earlier step fails.
bool WalletBatch::WriteCryptedKey(const CPubKey& vchPubKey,
                                  const std::vector<unsigned char>& vchCryptedSecret,
                                  const CKeyMetadata& keyMeta)
{
    if (!WriteKeyMetadata(keyMeta, vchPubKey, true)) {
        return false;
    }

    // Covers the encrypted bytes only, without the public key; ApplyRecord compares it with
    // Hash(secret) in the same way.
    const uint256 checksum = Hash(vchCryptedSecret);
    const auto key = std::make_pair(DBKeys::CRYPTED_KEY, vchPubKey);
    if (!WriteIC(key, std::make_pair(vchCryptedSecret, checksum), false)) {
        // The record exists: keep its secret and give it that secret's own
        // checksum.
        std::vector<unsigned char> val;
        // Only the leading vector of the stored value is read; a checksum behind it is ignored and
        // replaced below. If the write failed for another reason and there is no record, this read
        // fails too and the call returns false.
        if (!m_batch->Read(key, val)) {
            return false;
        }
        if (!WriteIC(key, std::make_pair(val, Hash(val)), true)) {
            return false;
        }
    }
    // The plain key must go; a key left in the clear is a failure.
    return EraseIC(std::make_pair(DBKeys::KEY, vchPubKey));
}

bool WalletBatch::WriteCScript(const uint160& hash, const CScript& redeemScript)
{
    return WriteIC(std::make_pair(DBKeys::CSCRIPT, hash), redeemScript, false);
}

bool WalletBatch::WriteWatchOnly(const CScript& dest, const CKeyMetadata& keyMeta)
{
    // The metadata goes first, so a failure here leaves no watch record without metadata.
    // LoadWallet compares the counts of both kinds and would otherwise fall back to the earliest
    // key time.
    if (!WriteIC(std::make_pair(DBKeys::WATCHMETA, dest), keyMeta)) {
        return false;
    }
    // ApplyRecord loads the script only when this byte is the character '1', not the number 1.
    return WriteIC(std::make_pair(DBKeys::WATCHS, dest), uint8_t{'1'});
}

bool WalletBatch::EraseWatchOnly(const CScript& dest)
{
    if (!EraseIC(std::make_pair(DBKeys::WATCHMETA, dest))) {
        return false;
    }
    return EraseIC(std::make_pair(DBKeys::WATCHS, dest));
}

bool WalletBatch::WriteBestBlock(const CBlockLocator& locator)
{
    WriteIC(DBKeys::BESTBLOCK, CBlockLocator()); // "bestblock" stays empty
    return WriteIC(DBKeys::BESTBLOCK_NOMERKLE, locator);
}

bool WalletBatch::ReadBestBlock(CBlockLocator& locator)
{
    // When BESTBLOCK is missing or empty, which is how WriteBestBlock leaves it, the second record
    // decides. The result of that read is returned even if the locator it holds is empty.
    if (m_batch->Read(DBKeys::BESTBLOCK, locator) && !locator.vHave.empty()) return true;
    return m_batch->Read(DBKeys::BESTBLOCK_NOMERKLE, locator);
}

bool WalletBatch::WriteOrderPosNext(int64_t nOrderPosNext)
{
    return WriteIC(DBKeys::ORDERPOSNEXT, nOrderPosNext);
}

bool WalletBatch::ReadPool(int64_t nPool, CKeyPool& keypool)
{
    return m_batch->Read(std::make_pair(DBKeys::POOL, nPool), keypool);
}

bool WalletBatch::WritePool(int64_t nPool, const CKeyPool& keypool)
{
    return WriteIC(std::make_pair(DBKeys::POOL, nPool), keypool);
}

bool WalletBatch::ErasePool(int64_t nPool)
{
    return EraseIC(std::make_pair(DBKeys::POOL, nPool));
}

bool WalletBatch::WriteMinVersion(int nVersion)
{
    return WriteIC(DBKeys::MINVERSION, nVersion);
}

bool WalletBatch::WriteActiveScriptPubKeyMan(uint8_t type, const uint256& id, bool internal)
{
    // Two type strings keep the external and internal side apart, so an output type can have one
    // active manager on each. ApplyRecord casts the type byte back to OutputType.
    std::string key = internal ? DBKeys::ACTIVEINTERNALSPK : DBKeys::ACTIVEEXTERNALSPK;
    return WriteIC(make_pair(key, type), id);
}

// Uses the value layout of WriteKey with the descriptor id added to the record key, so one public
// key can be stored under several descriptors. An existing record is left alone and the call
// returns false.
bool WalletBatch::WriteDescriptorKey(const uint256& desc_id, const CPubKey& pubkey, const CPrivKey& privkey)
{
    // The checksum pairs the private key with its public key.
    std::vector<unsigned char, secure_allocator<unsigned char>> key;
    key.reserve(pubkey.size() + privkey.size());
    key.insert(key.end(), pubkey.begin(), pubkey.end());
    key.insert(key.end(), privkey.begin(), privkey.end());

    return WriteIC(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(desc_id, pubkey)), std::make_pair(privkey, Hash(key)), false);
}

// Unlike in WriteCryptedKey, an existing encrypted record ends the call with false, before the
// plain record is erased, and the secret is stored without a checksum.
bool WalletBatch::WriteCryptedDescriptorKey(const uint256& desc_id, const CPubKey& pubkey, const std::vector<unsigned char>& secret)
{
    if (!WriteIC(std::make_pair(DBKeys::WALLETDESCRIPTORCKEY, std::make_pair(desc_id, pubkey)), secret, false)) {
        return false;
    }
    // The plain key must go; a key left in the clear is a failure.
    return EraseIC(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(desc_id, pubkey)));
}

bool WalletBatch::WriteDescriptor(const uint256& desc_id, const WalletDescriptor& descriptor)
{
    return WriteIC(make_pair(DBKeys::WALLETDESCRIPTOR, desc_id), descriptor);
}

bool WalletBatch::WriteDescriptorDerivedCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index, uint32_t der_index)
{
    std::vector<unsigned char> ser_xpub(BIP32_EXTKEY_SIZE);
    xpub.Encode(ser_xpub.data());
    // The key ends with two indexes here and with one in WriteDescriptorParentCache. Both use the
    // same type string, and ApplyRecord tells them apart by what follows the first index: 40 bytes
    // after the type mean a derived key, 36 a parent key.
    return WriteIC(std::make_pair(std::make_pair(DBKeys::WALLETDESCRIPTORCACHE, desc_id), std::make_pair(key_exp_index, der_index)), ser_xpub);
}

bool WalletBatch::WriteDescriptorParentCache(const CExtPubKey& xpub, const uint256& desc_id, uint32_t key_exp_index)
{
    std::vector<unsigned char> ser_xpub(BIP32_EXTKEY_SIZE);
    xpub.Encode(ser_xpub.data());
    return WriteIC(std::make_pair(std::make_pair(DBKeys::WALLETDESCRIPTORCACHE, desc_id), key_exp_index), ser_xpub);
}

bool WalletBatch::WriteDestData(const std::string& address, const std::string& key, const std::string& value)
{
    return WriteIC(std::make_pair(DBKeys::DESTDATA, std::make_pair(address, key)), value);
}

bool WalletBatch::EraseDestData(const std::string& address, const std::string& key)
{
    return EraseIC(std::make_pair(DBKeys::DESTDATA, std::make_pair(address, key)));
}

bool WalletBatch::WriteHDChain(const CHDChain& chain)
{
    return WriteIC(DBKeys::HDCHAIN, chain);
}

bool WalletBatch::WriteWalletFlags(const uint64_t flags)
{
    return WriteIC(DBKeys::FLAGS, flags);
}

bool WalletBatch::IsKeyType(const std::string& strType)
{
    // LoadWallet asks this about a record that failed, and a yes turns the load result into
    // CORRUPT. Adding or dropping a type here changes which losses keep a wallet from loading.
    return (strType == DBKeys::KEY || strType == DBKeys::MASTER_KEY || strType == DBKeys::CRYPTED_KEY);
}

bool WalletBatch::TxnBegin()
{
    return m_batch->TxnBegin();
}

bool WalletBatch::TxnCommit()
{
    return m_batch->TxnCommit();
}

bool WalletBatch::TxnAbort()
{
    return m_batch->TxnAbort();
}

// Settles the format in three steps: probe the path, check the finding against what the caller
// requires, and fall back to a default. A refusal sets status and returns null before a backend is
// opened.
std::unique_ptr<WalletDatabase> MakeDatabase(const fs::path& path, const DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error)
{
    // A data file the node may not read would look like one of no known
    // format: the cause is named instead.
    if (!CheckWalletPathAccess(path, error)) {
        status = DatabaseStatus::FAILED_BAD_PATH;
        return nullptr;
    }
    bool exists;
    try {
        // symlink_status does not follow a link, so a dangling link counts as existing and goes on
        // to the format probes. A missing path is reported as file_not_found; the exception is for
        // other failures, such as denied access.
        exists = fs::symlink_status(path).type() != fs::file_not_found;
    } catch (const fs::filesystem_error& e) {
        error = Untranslated(strprintf("Failed to access database path '%s': %s", PathForMessage(path), e.code().message()));
        status = DatabaseStatus::FAILED_BAD_PATH;
        return nullptr;
    }

    std::optional<DatabaseFormat> format;
    if (exists) {
        if (ExistsBerkeleyDatabase(path)) {
            format = DatabaseFormat::BERKELEY;
        }
        // This probe runs even when the first one succeeded, because a path with both kinds of
        // data must be refused: picking one would hide the records of the other.
        if (ExistsSQLiteDatabase(path)) {
            if (format) {
                error = Untranslated(strprintf("Failed to load database path '%s'. Data is in ambiguous format.", path.string()));
                status = DatabaseStatus::FAILED_BAD_FORMAT;
                return nullptr;
            }
            format = DatabaseFormat::SQLITE;
        }
    } else if (options.require_existing) {
        error = Untranslated(strprintf("Failed to load database path '%s'. Path does not exist.", path.string()));
        status = DatabaseStatus::FAILED_NOT_FOUND;
        return nullptr;
    }

    // Reached when something is at the path but neither probe recognized it. Without
    // require_existing the same path passes and is treated like that of a new wallet.
    if (!format && options.require_existing) {
        error = Untranslated(strprintf("Failed to load database path '%s'. Data is not in recognized format.", path.string()));
        status = DatabaseStatus::FAILED_BAD_FORMAT;
        return nullptr;
    }

    // Judged by format and not by exists: a path that is there but holds no recognized wallet
    // data, such as an empty directory, may still be used for a new wallet.
    if (format && options.require_create) {
        error = Untranslated(strprintf("Failed to create database path '%s'. Database already exists.", path.string()));
        status = DatabaseStatus::FAILED_ALREADY_EXISTS;
        return nullptr;
    }

    // A format the caller requires must match what is there.
    if (format && options.require_format && format != options.require_format) {
        error = Untranslated(strprintf("Failed to load database path '%s'. Data is not in required format.", path.string()));
        status = DatabaseStatus::FAILED_BAD_FORMAT;
        return nullptr;
    }

    // A new wallet is a Berkeley DB file unless SQLite is required.
    if (!format && options.require_format) format = options.require_format;
    // Example: with nothing at the path, a required SQLite gives SQLite and no requirement gives
    // Berkeley DB. An existing SQLite wallet keeps the format its probe found.
    if (!format) format = DatabaseFormat::BERKELEY;

    if (format == DatabaseFormat::SQLITE) {
        return MakeSQLiteDatabase(path, options, status, error);
    }
    return MakeBerkeleyDatabase(path, options, status, error);
}

std::unique_ptr<WalletDatabase> CreateMockWalletDatabase()
{
    // Each call makes its own environment, so two mock databases share nothing through it.
    return std::make_unique<BerkeleyDatabase>(std::make_shared<BerkeleyEnvironment>(), "");
}

void MaybeFlushWalletDatabase(WalletDatabase& dbh)
{
    // The counter is read once, so a write that arrives during the flush is not marked as flushed:
    // nLastFlushed gets the older number and a later call flushes again.
    const unsigned int nUpdateCounter = dbh.nUpdateCounter;
    if (dbh.nLastSeen != nUpdateCounter) {
        dbh.nLastSeen = nUpdateCounter;
        dbh.nLastWalletUpdate = GetTime();
    }
    // Waits until the counter has been still for two seconds. Example: a new value 7 is seen at
    // second 100; a call at 101 does nothing and one at 102 flushes. Had the counter moved to 8 at
    // 101, the wait would end at 103. A PeriodicFlush that returns false leaves nLastFlushed
    // alone, so the next call tries again.
    if (dbh.nLastFlushed != nUpdateCounter && GetTime() - dbh.nLastWalletUpdate >= 2) {
        if (dbh.PeriodicFlush()) {
            dbh.nLastFlushed = nUpdateCounter;
        }
    }
}

// Loading the records ------------------------------------------------------

namespace {

// A failed record is reported by its message; the callers map it to a verdict.
struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ReadKeyValue catches what is thrown here and turns it into strErr and a false result.
[[noreturn]] void Fail(const std::string& message) { throw RecordError(message); }

// The double SHA-256 that pairs a private key with its public key.
uint256 KeyChecksum(const CPubKey& pubkey, const CPrivKey& privkey)
{
    // Must build the same bytes in the same order as WriteKey and WriteDescriptorKey, or the
    // stored checksums would no longer match and the keys would fail to load.
    std::vector<unsigned char, secure_allocator<unsigned char>> bytes;
    bytes.reserve(pubkey.size() + privkey.size());
    bytes.insert(bytes.end(), pubkey.begin(), pubkey.end());
    bytes.insert(bytes.end(), privkey.begin(), privkey.end());
    return Hash(bytes);
}

// Rebuilds the counters of an HD chain from the metadata of one of its keys.
void RebuildHDChain(CWalletScanState& wss, const CKeyMetadata& meta)
{
    // Metadata without HD details belongs to a key outside any chain and leaves m_hd_chains
    // untouched.
    if (meta.nVersion < CKeyMetadata::VERSION_WITH_HDDATA || meta.hd_seed_id.IsNull() || meta.hdKeypath.empty()) {
        return;
    }
    bool internal = false;
    uint32_t index = 0;
    // The path is not examined for the seed itself ("s" or "m") or for keys with a zode_index.
    // They keep internal false and index 0, so a seed merely makes sure that its chain exists.
    if (meta.hdKeypath != "s" && meta.hdKeypath != "m" && !meta.zode_index) {
        std::vector<uint32_t> path;
        if (meta.has_key_origin) {
            path = meta.key_origin.path;
        } else if (!ParseHDKeypath(meta.hdKeypath, path)) {
            Fail("Error reading wallet database: keymeta with invalid HD keypath");
        }
        // A legacy HD key sits at m/0'/<0', 1' or 100'>/<index>'.
        if (path.size() != 3) {
            Fail("Error reading wallet database: keymeta found with unexpected path");
        }
        // 0x80000000 is the hardened bit with index 0, so this element must be 0'. Comparing the
        // whole number refuses the unhardened form as well.
        if (path[0] != 0x80000000) {
            Fail(strprintf("Unexpected path index of 0x%08x (expected 0x80000000) for the element at index 0", path[0]));
        }
        if (path[1] != 0x80000000 && path[1] != 0x80000001 && path[1] != 0x80000064) {
            Fail(strprintf("Unexpected path index of 0x%08x (expected 0x80000000 or 0x80000001) for the element at index 1", path[1]));
        }
        if ((path[2] & 0x80000000) == 0) {
            Fail(strprintf("Unexpected path index of 0x%08x (expected to be greater than or equal to 0x80000000)", path[2]));
        }
        // Example: m/0'/1'/7' has the elements 0x80000000, 0x80000001 and 0x80000007, so internal
        // is true and masking off the hardened bit gives index 7.
        internal = path[1] == 0x80000001;
        index = path[2] & ~0x80000000U;
    }

    // The first key of a seed creates the chain; later keys, in whatever order the cursor brings
    // them, find it and can only raise its numbers.
    auto [it, inserted] = wss.m_hd_chains.try_emplace(meta.hd_seed_id);
    CHDChain& chain = it->second;
    if (inserted) {
        chain.nVersion = CHDChain::VERSION_HD_BASE;
        chain.seed_id = meta.hd_seed_id;
    }
    // Each counter ends as the largest index seen.
    if (meta.zode_index) {
        // Taking the maximum keeps a version set by one kind of key from being lowered by another.
        // The counters work alike: indexes 3, 7 and 5 leave 7.
        chain.nVersion = std::max(chain.nVersion, int{CHDChain::VERSION_HD_ZODE_WATCH});
        chain.nZODEIndexCounter = std::max(chain.nZODEIndexCounter, *meta.zode_index);
    } else if (internal) {
        chain.nVersion = std::max(chain.nVersion, int{CHDChain::VERSION_HD_CHAIN_SPLIT});
        chain.nInternalChainCounter = std::max(chain.nInternalChainCounter, index);
    } else {
        chain.nExternalChainCounter = std::max(chain.nExternalChainCounter, index);
    }
}

// A legacy manager's refusal to load a key or script fails the record.
void Require(bool ok, const char* what)
{
    if (!ok) Fail(strprintf("Error reading wallet database: LegacyScriptPubKeyMan::%s failed", what));
}

// The legacy key manager a record of its kinds loads into. A wallet with
// descriptors has none: such a record fails (and the load, see LoadWallet).
LegacyScriptPubKeyMan& LegacyManager(CWallet* pwallet, CWalletScanState& wss, const std::string& type)
    EXCLUSIVE_LOCKS_REQUIRED(pwallet->cs_wallet)
{
    // Counted before the manager is asked for, so a record refused here counts too. LoadWallet
    // checks the total against the wallet flags after the walk, which catches legacy records that
    // were loaded before the FLAGS record was met.
    ++wss.m_legacy_records;
    LegacyScriptPubKeyMan* spk_man = pwallet->GetOrCreateLegacyScriptPubKeyMan();
    if (!spk_man) Fail(strprintf("Error reading wallet database: a legacy %s record in a wallet with descriptors", type));
    return *spk_man;
}

// The stored transaction of a "tx" record, as LoadToWallet fills it in.
bool FillStoredTx(CWallet* pwallet, CWalletTx& wtx, bool new_tx, const uint256& key_hash,
                  CDataStream& ssValue, CWalletScanState& wss, std::string& strErr)
    EXCLUSIVE_LOCKS_REQUIRED(pwallet->cs_wallet)
{
    // The entry must be new to the wallet: filling an existing one from disk would overwrite its
    // state.
    assert(new_tx);
    ssValue >> wtx;
    const uint256 id = wtx.GetHash();

    // The id computed from the loaded data must match the one in the record key. Without
    // zode_wtx_info a mismatch is refused, since the record would stand for a different
    // transaction.
    if (id != key_hash) {
        if (!wtx.zode_wtx_info) {
            strErr = strprintf("Error reading wallet database: transaction %s stored under %s", id.ToString(), key_hash.ToString());
            return false;
        }
        // Extension-block records once had other ids: store it again under
        // the one it has now.
        wss.vWalletRemove.push_back(key_hash);
        wss.vWalletUpgrade.push_back(id);
        wss.m_rekeyed[key_hash] = id;
    }

    // Records of a very old layout carry a version here and, unless
    // truncated, a few retired fields after it.
    if (wtx.fTimeReceivedIsTxTime >= 31404 && wtx.fTimeReceivedIsTxTime <= 31404 + 299) {
        // The range tested is 31404 to 31703. A value that ends here was truncated, and the field
        // becomes 0. Otherwise the next byte is the real field value, and the two fields after it
        // are read only to be dropped.
        if (ssValue.empty()) {
            strErr = strprintf("LoadWallet() repairing tx ver=%d %s", wtx.fTimeReceivedIsTxTime, key_hash.ToString());
            wtx.fTimeReceivedIsTxTime = 0;
        } else {
            uint8_t time_is_tx_time;
            uint8_t unused_flag;
            std::string unused_text;
            ssValue >> time_is_tx_time >> unused_flag >> unused_text;
            strErr = strprintf("LoadWallet() upgrading tx ver=%d %d %s", wtx.fTimeReceivedIsTxTime, int{time_is_tx_time}, key_hash.ToString());
            wtx.fTimeReceivedIsTxTime = time_is_tx_time;
        }
        // The text in strErr is a notice here and not a failure: the function goes on to return
        // true and LoadWallet logs it. Queuing the id has the converted transaction written back.
        wss.vWalletUpgrade.push_back(key_hash);
    }

    // A transaction without a position in the wallet's order makes LoadWallet call
    // ReorderTransactions later on.
    if (wtx.nOrderPos == -1) wss.fAnyUnordered = true;
    return true;
}

// Turns one record into wallet state. Each branch reads the key fields in the order the writer put
// them. Failures take two routes, false with strErr set or an exception, and ReadKeyValue brings
// both together. Records that may need another one first, such as descriptor keys, caches and
// active managers, are only collected in wss, because the cursor order is not the order of
// dependency.
bool ApplyRecord(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss,
                 const std::string& strType, std::string& strErr) EXCLUSIVE_LOCKS_REQUIRED(pwallet->cs_wallet)
{
    if (strType == DBKeys::NAME) {
        std::string address;
        ssKey >> address;
        std::string label;
        ssValue >> label;
        // NAME and PURPOSE records of one address fill the same entry, and operator[] creates it
        // for whichever comes first.
        pwallet->m_address_book[DecodeDestination(address)].SetLabel(label);
    } else if (strType == DBKeys::PURPOSE) {
        std::string address;
        ssKey >> address;
        ssValue >> pwallet->m_address_book[DecodeDestination(address)].purpose;
    } else if (strType == DBKeys::TX) {
        uint256 hash;
        ssKey >> hash;
        auto fill_wtx = [&](CWalletTx& wtx, bool new_tx) EXCLUSIVE_LOCKS_REQUIRED(pwallet->cs_wallet) {
            return FillStoredTx(pwallet, wtx, new_tx, hash, ssValue, wss, strErr);
        };
        // The lambda runs inside LoadToWallet, which supplies the CWalletTx to fill, so the value
        // is still unread when this call starts.
        return pwallet->LoadToWallet(hash, fill_wtx);
    } else if (strType == DBKeys::COIN) {
        mw::Hash output_id;
        ssKey >> output_id;
        mw::Coin coin;
        // Caught here, where output_id is known. ReadKeyValue keeps a strErr that is already set.
        try {
            ssValue >> coin;
        } catch (const std::exception& e) {
            strErr = strprintf("Error reading wallet database: %s record %s could not be read: %s", DBKeys::COIN,
                               output_id.ToHex(), e.what());
            return false;
        }
        // No coin is worth more than the whole supply: loaded, such a record
        // would make every balance and history sum fail.
        if (!MoneyRange(coin.amount)) {
            strErr = strprintf("Error reading wallet database: %s record %s has an amount out of range (%d)",
                               DBKeys::COIN, output_id.ToHex(), coin.amount);
            return false;
        }
        // The record of another output: stored under this id, it would stand
        // for a coin it does not describe.
        if (coin.output_id != output_id) {
            strErr = strprintf("Error reading wallet database: %s record %s holds the coin of output %s",
                               DBKeys::COIN, output_id.ToHex(), coin.output_id.ToHex());
            return false;
        }
        pwallet->GetMWWallet()->LoadToWallet(coin);
    } else if (strType == DBKeys::WATCHS) {
        CScript script;
        ssKey >> script;
        uint8_t yes;
        ssValue >> yes;
        // Counted even when the byte is not '1', because the matching WATCHMETA record is counted
        // in nKeyMeta either way.
        wss.nWatchKeys++;
        if (yes == '1') LegacyManager(pwallet, wss, strType).LoadWatchOnly(script);
    } else if (strType == DBKeys::KEY) {
        CPubKey pubkey;
        ssKey >> pubkey;
        if (!pubkey.IsValid()) Fail("Error reading wallet database: CPubKey corrupt");
        CPrivKey privkey;
        ssValue >> privkey;
        // Old records have no checksum: then the key pair is checked.
        uint256 checksum;
        if (!ssValue.empty()) ssValue >> checksum;
        wss.nKeys++;
        // A uint256 starts out null, so a record without a checksum gives false here, and Load
        // then checks that the private key belongs to the public key. With a matching checksum
        // that slower check is skipped.
        const bool checksum_ok = !checksum.IsNull();
        if (checksum_ok && KeyChecksum(pubkey, privkey) != checksum) {
            Fail("Error reading wallet database: CPubKey/CPrivKey corrupt");
        }
        CKey key;
        if (!key.Load(privkey, pubkey, checksum_ok)) Fail("Error reading wallet database: CPrivKey corrupt");
        Require(LegacyManager(pwallet, wss, strType).LoadKey(key, pubkey), "LoadKey");
    } else if (strType == DBKeys::MASTER_KEY) {
        unsigned int id;
        ssKey >> id;
        CMasterKey master_key;
        ssValue >> master_key;
        // A second master key must not replace the first under the same id, since keys encrypted
        // with the first could then no longer be decrypted.
        if (pwallet->mapMasterKeys.count(id) != 0) {
            Fail(strprintf("Error reading wallet database: duplicate CMasterKey id %u", id));
        }
        pwallet->mapMasterKeys[id] = master_key;
        if (pwallet->nMasterKeyMaxID < id) pwallet->nMasterKeyMaxID = id;
    } else if (strType == DBKeys::CRYPTED_KEY) {
        CPubKey pubkey;
        ssKey >> pubkey;
        if (!pubkey.IsValid()) Fail("Error reading wallet database: CPubKey corrupt");
        std::vector<unsigned char> secret;
        ssValue >> secret;
        // A value that ends after the secret has no checksum and is accepted as it stands;
        // otherwise the hash must match.
        if (!ssValue.empty()) {
            uint256 checksum;
            ssValue >> checksum;
            if (Hash(secret) != checksum) Fail("Error reading wallet database: Crypted key corrupt");
        }
        wss.nCKeys++;
        // A matching checksum proves the bytes, not that they decrypt: the
        // first unlock checks every key.
        Require(LegacyManager(pwallet, wss, strType).LoadCryptedKey(pubkey, secret, false), "LoadCryptedKey");
        wss.fIsEncrypted = true;
    } else if (strType == DBKeys::KEYMETA) {
        CPubKey pubkey;
        ssKey >> pubkey;
        CKeyMetadata meta;
        ssValue >> meta;
        wss.nKeyMeta++;
        LegacyManager(pwallet, wss, strType).LoadKeyMetadata(pubkey.GetID(), meta);
        // Counters are gathered for every seed here. LoadWallet later tells the active chain from
        // the inactive ones, when all records have been read.
        RebuildHDChain(wss, meta);
    } else if (strType == DBKeys::WATCHMETA) {
        CScript script;
        ssKey >> script;
        CKeyMetadata meta;
        ssValue >> meta;
        wss.nKeyMeta++;
        LegacyManager(pwallet, wss, strType).LoadScriptMetadata(CScriptID(script), meta);
    } else if (strType == DBKeys::DEFAULTKEY) {
        // Only checked: the default key is no longer used.
        CPubKey pubkey;
        ssValue >> pubkey;
        if (!pubkey.IsValid()) Fail("Error reading wallet database: Default Key corrupt");
    } else if (strType == DBKeys::POOL) {
        int64_t index;
        ssKey >> index;
        CKeyPool entry;
        ssValue >> entry;
        LegacyManager(pwallet, wss, strType).LoadKeyPool(index, entry);
    } else if (strType == DBKeys::CSCRIPT) {
        uint160 hash;
        ssKey >> hash;
        CScript script;
        ssValue >> script;
        Require(LegacyManager(pwallet, wss, strType).LoadCScript(script), "LoadCScript");
    } else if (strType == DBKeys::ORDERPOSNEXT) {
        ssValue >> pwallet->nOrderPosNext;
    } else if (strType == DBKeys::DESTDATA) {
        std::string address, key, value;
        ssKey >> address >> key;
        ssValue >> value;
        pwallet->LoadDestData(DecodeDestination(address), key, value);
    } else if (strType == DBKeys::HDCHAIN) {
        CHDChain chain;
        ssValue >> chain;
        LegacyManager(pwallet, wss, strType).LoadHDChain(chain);
    } else if (strType == DBKeys::FLAGS) {
        uint64_t flags;
        ssValue >> flags;
        if (!pwallet->LoadWalletFlags(flags)) Fail("Error reading wallet database: Unknown non-tolerable wallet flags found");
    } else if (strType == DBKeys::OLD_KEY) {
        Fail("Found unsupported 'wkey' record, try loading with version 0.18");
    } else if (strType == DBKeys::ACTIVEEXTERNALSPK || strType == DBKeys::ACTIVEINTERNALSPK) {
        uint8_t type;
        ssKey >> type;
        uint256 id;
        ssValue >> id;
        auto& active = strType == DBKeys::ACTIVEEXTERNALSPK ? wss.m_active_external_spks : wss.m_active_internal_spks;
        // The managers may not be loaded yet, so only the ids are noted and ApplyScanState
        // activates them. emplace reports false for a type that already has an id on this side.
        if (!active.emplace(static_cast<OutputType>(type), id).second) {
            Fail("Multiple ScriptPubKeyMans specified for a single type");
        }
    } else if (strType == DBKeys::WALLETDESCRIPTOR) {
        uint256 id;
        ssKey >> id;
        WalletDescriptor descriptor;
        ssValue >> descriptor;
        // Makes an entry even for a descriptor without cache records, so that ApplyScanState calls
        // SetCache on it. try_emplace keeps a cache that was collected under this id earlier in
        // the walk.
        wss.m_descriptor_caches.try_emplace(id);
        pwallet->LoadDescriptorScriptPubKeyMan(id, descriptor);
    } else if (strType == DBKeys::WALLETDESCRIPTORCACHE) {
        uint256 id;
        uint32_t key_exp_index;
        ssKey >> id >> key_exp_index;
        std::optional<uint32_t> der_index;
        if (!ssKey.empty()) {
            der_index.emplace();
            ssKey >> *der_index;
        }
        std::vector<unsigned char> ser_xpub;
        ssValue >> ser_xpub;
        // Decode reads a fixed number of bytes from a bare pointer, so a shorter vector must be
        // refused first or the read would run past its end.
        if (ser_xpub.size() != BIP32_EXTKEY_SIZE) {
            Fail(strprintf("Error reading wallet database: descriptor cache entry of %u bytes (expected %u)", ser_xpub.size(), BIP32_EXTKEY_SIZE));
        }
        CExtPubKey xpub;
        xpub.Decode(ser_xpub.data());
        // operator[] creates the cache if this record comes before its descriptor. If the
        // descriptor never comes, ApplyScanState finds no manager for the id and the load ends as
        // CORRUPT.
        DescriptorCache& cache = wss.m_descriptor_caches[id];
        if (der_index) {
            cache.CacheDerivedExtPubKey(key_exp_index, *der_index, xpub);
        } else {
            cache.CacheParentExtPubKey(key_exp_index, xpub);
        }
    } else if (strType == DBKeys::WALLETDESCRIPTORKEY) {
        uint256 id;
        CPubKey pubkey;
        ssKey >> id >> pubkey;
        if (!pubkey.IsValid()) Fail("Error reading wallet database: CPubKey corrupt");
        wss.nKeys++;
        CPrivKey privkey;
        uint256 checksum;
        // The checksum is not optional as it is for KEY: a value that ends early makes the read
        // throw. Once it matches, Load can skip its own check of the pair.
        ssValue >> privkey >> checksum;
        if (KeyChecksum(pubkey, privkey) != checksum) Fail("Error reading wallet database: CPubKey/CPrivKey corrupt");
        CKey key;
        if (!key.Load(privkey, pubkey, true)) Fail("Error reading wallet database: CPrivKey corrupt");
        wss.m_descriptor_keys.try_emplace(std::make_pair(id, pubkey.GetID()), std::move(key));
    } else if (strType == DBKeys::WALLETDESCRIPTORCKEY) {
        uint256 id;
        CPubKey pubkey;
        ssKey >> id >> pubkey;
        if (!pubkey.IsValid()) Fail("Error reading wallet database: CPubKey corrupt");
        std::vector<unsigned char> secret;
        ssValue >> secret;
        wss.nCKeys++;
        // The last two arguments form the stored pair of public key and secret, which
        // ApplyScanState passes on to AddCryptedKey.
        wss.m_descriptor_crypt_keys.try_emplace(std::make_pair(id, pubkey.GetID()), pubkey, std::move(secret));
        wss.fIsEncrypted = true;
    } else if (strType == DBKeys::BESTBLOCK || strType == DBKeys::BESTBLOCK_NOMERKLE ||
               strType == DBKeys::MINVERSION || strType == DBKeys::ACENTRY ||
               strType == DBKeys::VERSION || strType == DBKeys::SETTINGS) {
        // Read elsewhere, or retired.
    } else {
        // A type not handled above is counted and not failed, so a file with additional kinds of
        // records still loads.
        wss.m_unknown_records++;
    }
    return true;
}

// Failed records are weighed by what they lose, whatever order the backend
// walks them in: a lost key makes the wallet unusable, a flag this version
// does not know makes it too new, anything else leaves it usable.
int Rank(DBErrors verdict)
{
    // LOAD_OK and any verdict not listed rank 0, so Worsen can never put one of them in place of
    // another result.
    switch (verdict) {
    case DBErrors::CORRUPT: return 3;
    case DBErrors::TOO_NEW: return 2;
    case DBErrors::NONCRITICAL_ERROR: return 1;
    default: return 0;
    }
}

void Worsen(DBErrors& result, DBErrors verdict)
{
    // The comparison makes the order of failures irrelevant: NONCRITICAL_ERROR, CORRUPT, TOO_NEW
    // ends as CORRUPT, and so does any other order of the three.
    if (Rank(verdict) > Rank(result)) result = verdict;
}

// Hands over what the records left for the end of the load. False when a
// manager is missing or refuses: the keys would be lost.
bool ApplyScanState(CWallet* pwallet, CWalletScanState& wss) EXCLUSIVE_LOCKS_REQUIRED(pwallet->cs_wallet)
{
    try {
        // By now the cursor has passed the descriptor records, so a manager that cannot be found
        // is really absent and not just late.
        for (const bool internal : {false, true}) {
            for (const auto& [type, id] : internal ? wss.m_active_internal_spks : wss.m_active_external_spks) {
                if (!pwallet->LoadActiveScriptPubKeyMan(id, type, internal)) {
                    throw std::runtime_error(strprintf("no ScriptPubKeyMan %s to make active", id.ToString()));
                }
            }
        }

        auto descriptor_man = [&](const uint256& id) -> DescriptorScriptPubKeyMan& {
            // The cast gives null both for an unknown id and for a manager of another kind; the
            // throw then ends the whole hand-over.
            auto* spk_man = dynamic_cast<DescriptorScriptPubKeyMan*>(pwallet->GetScriptPubKeyMan(id));
            if (!spk_man) throw std::runtime_error(strprintf("no descriptor ScriptPubKeyMan %s", id.ToString()));
            return *spk_man;
        };
        // Keys come before caches: a descriptor that derives its scan
        // secret from its key can only expand its cache once it has the key.
        for (const auto& [ids, key] : wss.m_descriptor_keys) {
            if (!descriptor_man(ids.first).AddKey(ids.second, key)) {
                throw std::runtime_error(strprintf("descriptor %s refused a key", ids.first.ToString()));
            }
        }
        for (const auto& [ids, crypted] : wss.m_descriptor_crypt_keys) {
            if (!descriptor_man(ids.first).AddCryptedKey(ids.second, crypted.first, crypted.second)) {
                throw std::runtime_error(strprintf("descriptor %s refused an encrypted key", ids.first.ToString()));
            }
        }
        // Every descriptor met in the walk has an entry here, possibly an empty one, so none goes
        // without its SetCache call.
        for (const auto& [id, cache] : wss.m_descriptor_caches) descriptor_man(id).SetCache(cache);
    } catch (const std::exception& e) {
        pwallet->WalletLogPrintf("Error reading wallet database: %s\n", e.what());
        return false;
    }
    return true;
}

//! How a record is named in a message: its type and what its key holds
//! after the type (a transaction id, the id of a public key, an address or
//! other key bytes), never anything of its value, which may hold a secret.
std::string RecordName(const std::string& type, CDataStream key)
{
    // The stream is a copy, so reading from it leaves the caller's as it was. A DEFAULTKEY record
    // holds its public key in the value and nothing after the type, so the read throws and the
    // name ends as the bare type.
    try {
        if (type == DBKeys::TX) {
            uint256 hash;
            key >> hash;
            return strprintf("%s record %s", type, hash.ToString());
        }
        if (type == DBKeys::KEY || type == DBKeys::CRYPTED_KEY || type == DBKeys::KEYMETA ||
            type == DBKeys::OLD_KEY || type == DBKeys::DEFAULTKEY) {
            CPubKey pubkey;
            key >> pubkey;
            return strprintf("%s record of key %s", type, HexStr(pubkey.GetID()));
        }
    } catch (const std::exception&) {
        // A key too short for its type: named by its bytes, as any other.
    }
    constexpr size_t SHOWN = 64;
    // At most 64 bytes, or 128 hex digits, are shown. A 32-byte output id appears in full; a key
    // of 100 bytes is cut after byte 64 and marked with an ellipsis.
    const Span<const char> bytes{key.data(), std::min(key.size(), SHOWN)};
    if (bytes.empty()) return strprintf("%s record", type);
    return strprintf("%s record %s%s", type, HexStr(MakeUCharSpan(bytes)), key.size() > SHOWN ? "…" : "");
}

} // namespace

// The requirement sits on the definition: CWallet is incomplete in the header.
bool ReadKeyValue(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue, CWalletScanState& wss,
                  std::string& strType, std::string& strErr, const KeyFilterFn& filter_fn)
    EXCLUSIVE_LOCKS_REQUIRED(pwallet->cs_wallet)
{
    AssertLockHeld(pwallet->cs_wallet);
    // What follows the type in the record's key: a record that cannot be
    // read is named by it, since the reader's own words ("end of data") say
    // nothing of which record it was.
    CDataStream record_key(SER_DISK, CLIENT_VERSION);
    // Runs only after a failure. ApplyRecord may by then have consumed part of ssKey, which is why
    // the name is taken from the copy in record_key.
    const auto named = [&](const std::string& what) {
        static const std::string PREFIX = "Error reading wallet database: ";
        // Cuts the prefix off a message that already has it, so that it appears once. Example:
        // "Error reading wallet database: CPubKey corrupt" from a KEY record becomes the prefix,
        // the record's name, "could not be read:" and "CPubKey corrupt".
        const std::string cause = what.rfind(PREFIX, 0) == 0 ? what.substr(PREFIX.size()) : what;
        if (strType.empty()) return PREFIX + "a record without a type could not be read: " + cause;
        return PREFIX + RecordName(strType, record_key) + " could not be read: " + cause;
    };
    try {
        ssKey >> strType;
        record_key = ssKey;
        // A record the filter rejects counts as read: the caller gets true and can still look at
        // strType.
        if (filter_fn && !filter_fn(strType)) return true;
        return ApplyRecord(pwallet, ssKey, ssValue, wss, strType, strErr);
    } catch (const std::exception& e) {
        // A more exact message set deeper down wins over the general one.
        if (strErr.empty()) strErr = named(e.what());
        return false;
    } catch (...) {
        if (strErr.empty()) strErr = named("unknown exception");
        return false;
    }
}

bool ReadKeyValue(CWallet* pwallet, CDataStream& ssKey, CDataStream& ssValue,
                  std::string& strType, std::string& strErr, const KeyFilterFn& filter_fn)
{
    LOCK(pwallet->cs_wallet);
    // This state is dropped on return, so what ApplyRecord only collects there, such as descriptor
    // keys and caches, does not reach the wallet through this overload.
    CWalletScanState dummy_wss;
    return ReadKeyValue(pwallet, ssKey, ssValue, dummy_wss, strType, strErr, filter_fn);
}

// Works in stages: version check, cursor walk, hand-over by ApplyScanState, setup in memory, then
// write-back to the file. The returns between the stages matter: a wallet that is too new or
// corrupt gets neither of the last two, and one that lost lesser records gets the setup but not
// the write-back.
DBErrors WalletBatch::LoadWallet(CWallet* pwallet)
{
    CWalletScanState wss;
    DBErrors result = DBErrors::LOAD_OK;

    LOCK(pwallet->cs_wallet);

    // Read ahead of the walk, so that a file needing newer features is refused before any record
    // is loaded. A missing record is no error and leaves nWalletVersion as it was.
    int min_version = 0;
    if (m_batch->Read(DBKeys::MINVERSION, min_version)) {
        if (min_version > int{FEATURE_LATEST}) return DBErrors::TOO_NEW;
        pwallet->nWalletVersion = min_version;
    }

    if (!m_batch->StartCursor()) {
        pwallet->WalletLogPrintf("Error getting wallet database cursor\n");
        return DBErrors::CORRUPT;
    }

    bool rescan_needed = false;
    try {
        while (true) {
            CDataStream ssKey(SER_DISK, CLIENT_VERSION);
            CDataStream ssValue(SER_DISK, CLIENT_VERSION);
            bool complete = false;
            const bool ok = m_batch->ReadAtCursor(ssKey, ssValue, complete);
            // The end of the data is tested before ok, so that reaching it cannot be taken for a
            // read error, whatever ok says then.
            if (complete) break;
            if (!ok) {
                m_batch->CloseCursor();
                pwallet->WalletLogPrintf("Error reading next record from wallet database\n");
                return DBErrors::CORRUPT;
            }

            // Fresh strings for each record: ReadKeyValue names a cause only when strErr is empty,
            // so a text left from the last record would hide the next one.
            std::string strType, strErr;
            if (!ReadKeyValue(pwallet, ssKey, ssValue, wss, strType, strErr)) {
                if (IsKeyType(strType) || strType == DBKeys::DEFAULTKEY) {
                    Worsen(result, DBErrors::CORRUPT);
                } else if (strType == DBKeys::FLAGS) {
                    Worsen(result, DBErrors::TOO_NEW);
                } else {
                    Worsen(result, DBErrors::NONCRITICAL_ERROR);
                    // The chain holds what a lost transaction or coin record
                    // told: a rescan finds it again.
                    if (strType == DBKeys::TX || strType == DBKeys::COIN) rescan_needed = true;
                }
            }
            // Also reached for records that loaded, since FillStoredTx leaves a notice in strErr
            // when it converts an old transaction.
            if (!strErr.empty()) pwallet->WalletLogPrintf("%s\n", strErr);
        }
    } catch (...) {
        result = DBErrors::CORRUPT;
    }
    // Normal end and exception both arrive here, so the cursor is closed before anything is
    // written back.
    m_batch->CloseCursor();

    // A wallet with descriptors has no legacy keys, whichever record the
    // cursor met first.
    if (wss.m_legacy_records > 0 && pwallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        pwallet->WalletLogPrintf("Error reading wallet database: a wallet with descriptors holds %u legacy key records\n",
                                 wss.m_legacy_records);
        Worsen(result, DBErrors::CORRUPT);
    }

    // A transaction record that could not be read is found again by a rescan
    // (unless the user chose otherwise).
    if (rescan_needed) gArgs.SoftSetBoolArg("-rescan", true);

    // Runs even after failed records, because a wallet with only noncritical losses still needs
    // its keys and active managers.
    if (!ApplyScanState(pwallet, wss)) Worsen(result, DBErrors::CORRUPT);

    if (result != DBErrors::LOAD_OK && result != DBErrors::NONCRITICAL_ERROR) return result;

    // Memory only, and needed by a usable wallet even when some records were
    // lost: the key time and the extension-block keychain.
    if (pwallet->IsLegacy() && (wss.nKeys + wss.nCKeys + wss.nWatchKeys) != wss.nKeyMeta) {
        // The counts differ when a key or watched script lacks metadata, for example 3 plain keys
        // and 1 watched script with 3 metadata records. The age of that key is unknown, so the
        // first key time is set to 1, practically the beginning of time.
        auto* spk_man = pwallet->GetOrCreateLegacyScriptPubKeyMan();
        LOCK(spk_man->cs_KeyStore);
        spk_man->UpdateTimeFirstKey(1);
    }
    // Looks up an active manager, so it cannot come before ApplyScanState has set them.
    if (auto* spk_man = pwallet->GetScriptPubKeyMan(OutputType::ZODE, false)) spk_man->LoadZODEKeychain();

    // A file that lost records is not rewritten on top of that.
    if (result != DBErrors::LOAD_OK) return result;

    // A file without a version record is treated as written by the running client, so neither the
    // test for old versions nor the version update below applies to it.
    int last_client = CLIENT_VERSION;
    if (!m_batch->Read(DBKeys::VERSION, last_client)) last_client = CLIENT_VERSION;

    pwallet->WalletLogPrintf("Wallet File Version = %d\n", pwallet->GetVersion() > 0 ? pwallet->GetVersion() : last_client);
    pwallet->WalletLogPrintf("Keys: %u plaintext, %u encrypted, %u w/ metadata, %u total. Unknown wallet records: %u\n",
                             wss.nKeys, wss.nCKeys, wss.nKeyMeta, wss.nKeys + wss.nCKeys, wss.m_unknown_records);

    // Collects the ids whose write succeeded. Example: a record under A whose transaction now has
    // the id B is written under B first, and A is erased only if that worked. Otherwise A stays,
    // and the next load tries the move again.
    std::set<uint256> written;
    for (const uint256& hash : wss.vWalletUpgrade) {
        auto it = pwallet->mapWallet.find(hash);
        if (it == pwallet->mapWallet.end()) continue; // a stale key of a record stored again under its id
        if (WriteTx(it->second)) written.insert(hash);
    }
    for (const uint256& hash : wss.vWalletRemove) {
        // The old record goes only once its successor is stored.
        auto rekeyed = wss.m_rekeyed.find(hash);
        if (rekeyed != wss.m_rekeyed.end() && !written.count(rekeyed->second)) continue;
        EraseTx(hash);
    }

    // Wallets of these versions kept unusable key-pool entries in encrypted
    // files; the caller rewrites the file without them.
    if (wss.fIsEncrypted && (last_client == 40000 || last_client == 50000)) return DBErrors::NEED_REWRITE;

    // The number is only raised: a file last used by a newer client keeps its own. The
    // NEED_REWRITE return above comes first, so in that case the old number is still in the file.
    if (last_client < CLIENT_VERSION) m_batch->Write(DBKeys::VERSION, CLIENT_VERSION);

    // Waits until all transactions are in mapWallet, since an order can only be worked out over
    // the whole set.
    if (wss.fAnyUnordered) result = pwallet->ReorderTransactions();

    try {
        pwallet->UpgradeKeyMetadata();
    } catch (...) {
        result = DBErrors::CORRUPT;
    }

    if (!wss.m_hd_chains.empty()) {
        // Looks the manager up without creating one. The chains were rebuilt from legacy metadata
        // records, and loading those has already asked for the manager.
        LegacyScriptPubKeyMan* legacy_spkm = pwallet->GetLegacyScriptPubKeyMan();
        if (legacy_spkm) {
            for (const auto& [seed_id, chain] : wss.m_hd_chains) {
                // The rebuilt chains can include the one in use, which the HDCHAIN record
                // supplies; only chains with another seed are added as inactive.
                if (seed_id != legacy_spkm->GetHDChain().seed_id) legacy_spkm->AddInactiveHDChain(chain);
            }
        } else {
            pwallet->WalletLogPrintf("Inactive HD Chains found but no Legacy ScriptPubKeyMan\n");
            result = DBErrors::CORRUPT;
        }
    }

    return result;
}

// Reads just the transaction records and needs no CWallet. Both outputs are filled in step, so the
// nth hash belongs to the nth transaction. Unlike in LoadWallet, one unreadable record ends the
// walk with CORRUPT, and the outputs then hold what was gathered up to there.
DBErrors WalletBatch::FindWalletTx(std::vector<uint256>& vTxHash, std::list<CWalletTx>& vWtx)
{
    int min_version = 0;
    if (m_batch->Read(DBKeys::MINVERSION, min_version) && min_version > int{FEATURE_LATEST}) return DBErrors::TOO_NEW;

    if (!m_batch->StartCursor()) {
        LogPrintf("Error getting wallet database cursor\n");
        return DBErrors::CORRUPT;
    }

    DBErrors result = DBErrors::LOAD_OK;
    try {
        while (true) {
            CDataStream ssKey(SER_DISK, CLIENT_VERSION);
            CDataStream ssValue(SER_DISK, CLIENT_VERSION);
            bool complete = false;
            const bool ok = m_batch->ReadAtCursor(ssKey, ssValue, complete);
            if (complete) break;
            if (!ok) {
                m_batch->CloseCursor();
                LogPrintf("Error reading next record from wallet database\n");
                return DBErrors::CORRUPT;
            }
            std::string strType;
            ssKey >> strType;
            if (strType != DBKeys::TX) continue;
            uint256 hash;
            ssKey >> hash;
            vTxHash.push_back(hash);
            // The element is appended empty and then filled in place, so the loaded transaction
            // need not be copied into the list.
            vWtx.emplace_back(nullptr /* wallet */, nullptr /* tx */, std::nullopt);
            ssValue >> vWtx.back();
        }
    } catch (...) {
        result = DBErrors::CORRUPT;
    }
    m_batch->CloseCursor();
    return result;
}

// Deletes those requested transactions that are in the file and reports their ids in vTxHashOut;
// ids that are not stored are passed over. vTxHashIn is sorted in place, so the caller's order is
// lost.
DBErrors WalletBatch::ZapSelectTx(std::vector<uint256>& vTxHashIn, std::vector<uint256>& vTxHashOut)
{
    std::vector<uint256> vTxHash;
    std::list<CWalletTx> vWtx;
    // The cursor is closed again when this returns, so the erases below do not happen in the
    // middle of a walk.
    DBErrors err = FindWalletTx(vTxHash, vWtx);
    if (err != DBErrors::LOAD_OK) return err;

    std::sort(vTxHash.begin(), vTxHash.end());
    std::sort(vTxHashIn.begin(), vTxHashIn.end());

    bool delerror = false;
    // Both lists are sorted, so one pass is enough. Example with a, b, d stored and b, c, d
    // requested: a is below b and is skipped, b matches, and for d the iterator moves past b and c
    // to its match. The output is b and d.
    auto it = vTxHashIn.begin();
    for (const uint256& hash : vTxHash) {
        while (it < vTxHashIn.end() && (*it) < hash) ++it;
        if (it == vTxHashIn.end()) break;
        if ((*it) == hash) {
            if (!EraseTx(hash)) {
                LogPrint(BCLog::WALLETDB, "Transaction was found for deletion but returned database error: %s\n", hash.GetHex());
                // A failed erase does not stop the loop: the remaining ids are still tried, and
                // the result becomes CORRUPT at the end.
                delerror = true;
            }
            vTxHashOut.push_back(hash);
        }
    }
    return delerror ? DBErrors::CORRUPT : DBErrors::LOAD_OK;
}
