// The descriptor key manager: generation of a wallet's descriptors, the
// derived-destination maps and their cache, the key store and its
// encryption, the hand-out of addresses, and signing.
#include <wallet/scriptpubkeyman.h>

#include <chainparams.h>
#include <crypto/sha256.h>
#include <hash.h>
#include <key_io.h>
#include <script/descriptor.h>
#include <support/allocators/secure.h>
#include <tinyformat.h>
#include <util/system.h>
#include <wallet/db.h>

#include <algorithm>
#include <cassert>
#include <limits>
#include <stdexcept>

namespace {

// Returns the exception instead of throwing it, so the throw stays visible at the call site. The
// text comes out as "TopUp: writing cache item failed".
std::runtime_error WriteFailure(const char* operation, const char* what)
{
    return std::runtime_error(std::string(operation) + ": " + what);
}

// Key records are written with overwrite off, so a write fails when the
// record exists already: after a re-import of a known descriptor, say. That
// is no failure when the stored value is the one we meant to write; a
// different value under the same key still is.
template <typename K, typename V>
bool SameRecordStored(WalletBatch& batch, const K& key, const V& value)
{
    V stored;
    // A missing record, or one that does not deserialize as V, makes Read() false and so counts as
    // different.
    return batch.GetBatch().Read(key, stored) && stored == value;
}

} // namespace

// ---------------------------------------------------------------------------
// Identity and persistence

uint256 DescriptorScriptPubKeyMan::GetID() const
{
    // Callers such as AddDescriptorKeyWithDB() hold this mutex already, so it has to be recursive.
    LOCK(cs_desc_man);
    uint256 id;
    // Without a descriptor the result is the null id.
    if (!m_wallet_descriptor.descriptor) return id;
    const std::string text = m_wallet_descriptor.descriptor->ToString();
    // The id is one SHA256 of the descriptor's text and goes into the key, cache and descriptor
    // records. If ToString() wrote the same descriptor differently, the id would change and the
    // stored records would no longer be found under it.
    CSHA256().Write(reinterpret_cast<const unsigned char*>(text.data()), text.size()).Finalize(id.begin());
    return id;
}

bool DescriptorScriptPubKeyMan::HasWalletDescriptor(const WalletDescriptor& desc) const
{
    LOCK(cs_desc_man);
    // Two descriptors are the same when their texts agree; range, next index, creation time and
    // cache play no part.
    return m_wallet_descriptor.descriptor != nullptr && desc.descriptor != nullptr &&
           m_wallet_descriptor.descriptor->ToString() == desc.descriptor->ToString();
}

WalletDescriptor DescriptorScriptPubKeyMan::GetWalletDescriptor() const
{
    LOCK(cs_desc_man);
    return m_wallet_descriptor;
}

std::vector<DestinationAddr> DescriptorScriptPubKeyMan::GetScriptPubKeys() const
{
    LOCK(cs_desc_man);
    std::vector<DestinationAddr> scripts;
    scripts.reserve(m_map_script_pub_keys.size());
    // Covers the scripts derived so far, including those at indexes not handed out yet.
    for (const auto& entry : m_map_script_pub_keys) scripts.push_back(entry.first);
    return scripts;
}

bool DescriptorScriptPubKeyMan::WriteDescriptorRecord(WalletBatch& batch)
{
    AssertLockHeld(cs_desc_man);
    // GetID() would be null without a descriptor, and the record would be filed under that id.
    if (!m_wallet_descriptor.descriptor) return false;
    return batch.WriteDescriptor(GetID(), m_wallet_descriptor);
}

void DescriptorScriptPubKeyMan::WriteDescriptor()
{
    LOCK(cs_desc_man);
    WalletBatch batch(m_storage.GetDatabase());
    // This variant opens its own batch and throws on failure; code that already has a batch uses
    // WriteDescriptorRecord() and handles the false itself.
    if (!WriteDescriptorRecord(batch)) throw WriteFailure("WriteDescriptor", "writing descriptor failed");
}

void DescriptorScriptPubKeyMan::SetInternal(bool internal)
{
    // SetupDescriptorGeneration() reads this to choose the change or receiving branch, so it has
    // to be set before that call; later it affects KeypoolCountExternalKeys() but not the
    // descriptor's text.
    m_internal = internal;
}

// ---------------------------------------------------------------------------
// Keys and encryption

bool DescriptorScriptPubKeyMan::AddKey(const CKeyID& key_id, const CKey& key)
{
    LOCK(cs_desc_man);
    // Plain and encrypted keys do not mix: each of the two add methods refuses while the other map
    // has entries.
    if (!m_map_crypted_keys.empty()) return false;
    // Memory only: nothing is written here, unlike in AddDescriptorKeyWithDB().
    m_map_keys[key_id] = key;
    // The cache may have been set before the keys arrived, in which case the script maps are still
    // waiting for this key.
    if (m_maps_deferred) CompleteDeferredMaps(GetKeys());
    return true;
}

bool DescriptorScriptPubKeyMan::AddCryptedKey(const CKeyID& key_id, const CPubKey& pubkey, const std::vector<unsigned char>& crypted_key)
{
    LOCK(cs_desc_man);
    if (!m_map_keys.empty()) return false;
    m_map_crypted_keys[key_id] = std::make_pair(pubkey, crypted_key);
    // While the wallet is locked GetKeys() returns nothing usable and the maps stay deferred;
    // CheckDecryptionKey() completes them at the unlock.
    if (m_maps_deferred) CompleteDeferredMaps(GetKeys());
    return true;
}

void DescriptorScriptPubKeyMan::AddDescriptorKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(cs_desc_man);
    WalletBatch batch(m_storage.GetDatabase());
    if (!AddDescriptorKeyWithDB(batch, key, pubkey)) {
        throw WriteFailure("AddDescriptorKey", "writing descriptor private key failed");
    }
}

// The record is written first and the key enters the memory map only after that, so a false result
// leaves the maps unchanged. Which map is used depends on whether the wallet has encryption keys.
bool DescriptorScriptPubKeyMan::AddDescriptorKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey)
{
    AssertLockHeld(cs_desc_man);
    // Callers never hand private keys to a wallet that refuses them.
    assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));

    const CKeyID key_id = pubkey.GetID();
    // Its record exists already, and records are never overwritten.
    if (m_map_keys.count(key_id) || m_map_crypted_keys.count(key_id)) return true;

    if (m_storage.HasEncryptionKeys()) {
        // A locked wallet cannot encrypt the new key, and storing it in plain form would break the
        // encryption, so the call fails with nothing written.
        if (m_storage.IsLocked()) return false;
        const CKeyingMaterial secret(key.begin(), key.end());
        std::vector<unsigned char> crypted_secret;
        // The public key's hash goes into the encryption, and DecryptKey() is later given the
        // public key for the same reason. The two therefore have to be stored together.
        if (!EncryptSecret(m_storage.GetEncryptionKey(), secret, PubKeyHash(pubkey), crypted_secret)) return false;
        const uint256 id = GetID();
        // An existing record is accepted only if it holds exactly these encrypted bytes, so the
        // same secret encrypted under another master key counts as a failure.
        if (!batch.WriteCryptedDescriptorKey(id, pubkey, crypted_secret) &&
            !SameRecordStored(batch, std::make_pair(DBKeys::WALLETDESCRIPTORCKEY, std::make_pair(id, pubkey)), crypted_secret)) {
            return false;
        }
        m_map_crypted_keys[key_id] = std::make_pair(pubkey, std::move(crypted_secret));
        return true;
    }
    const uint256 id = GetID();
    const CPrivKey privkey = key.GetPrivKey();
    if (!batch.WriteDescriptorKey(id, pubkey, privkey)) {
        // The stored value is the private key and the checksum of public
        // and private key together.
        std::vector<unsigned char, secure_allocator<unsigned char>> both;
        // The public key comes first: the opposite order would hash to another value, and a
        // matching record would not be recognised.
        both.reserve(pubkey.size() + privkey.size());
        both.insert(both.end(), pubkey.begin(), pubkey.end());
        both.insert(both.end(), privkey.begin(), privkey.end());
        if (!SameRecordStored(batch, std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(id, pubkey)), std::make_pair(privkey, Hash(both)))) {
            return false;
        }
    }
    m_map_keys[key_id] = key;
    return true;
}

// Encrypts the plain keys into a separate map, writes a record for each and swaps the maps at the
// end. A manager without keys succeeds and writes nothing. The false from a manager that already
// has encrypted keys prevents a second round of encryption.
bool DescriptorScriptPubKeyMan::Encrypt(const CKeyingMaterial& master_key, WalletBatch* batch)
{
    LOCK(cs_desc_man);
    if (!m_map_crypted_keys.empty()) return false;

    std::unique_ptr<WalletBatch> own_batch;
    // With the caller's batch the new records belong to the caller's transaction; without one they
    // go through a batch that lives until this method returns.
    if (batch == nullptr) {
        own_batch = std::make_unique<WalletBatch>(m_storage.GetDatabase());
        batch = own_batch.get();
    }
    // Built aside: a key that fails to encrypt or to be written leaves the
    // manager as it was (the wallet aborts its transaction, so the file is
    // as it was too).
    const uint256 id = GetID();
    CryptedKeyMap crypted;
    for (const auto& entry : m_map_keys) {
        const CKey& key = entry.second;
        const CPubKey pubkey = key.GetPubKey();
        const CKeyingMaterial secret(key.begin(), key.end());
        std::vector<unsigned char> crypted_secret;
        if (!EncryptSecret(master_key, secret, PubKeyHash(pubkey), crypted_secret)) return false;
        // Unlike AddDescriptorKeyWithDB(), a failed write is not compared with what is stored: it
        // ends the encryption.
        if (!batch->WriteCryptedDescriptorKey(id, pubkey, crypted_secret)) return false;
        crypted.emplace(entry.first, std::make_pair(pubkey, std::move(crypted_secret)));
    }
    // Both maps change under the one lock, so no other thread can see plain and encrypted keys
    // side by side.
    m_map_crypted_keys = std::move(crypted);
    m_map_keys.clear();
    return true;
}

bool DescriptorScriptPubKeyMan::CheckDecryptionKey(const CKeyingMaterial& master_key, bool accept_no_keys)
{
    LOCK(cs_desc_man);
    // Plain keys mean that this manager is not encrypted, and there is nothing a master key could
    // unlock.
    if (!m_map_keys.empty()) return false;

    bool keyPass = m_map_crypted_keys.empty(); // no keys: any master key will do
    bool keyFail = false;
    for (const auto& entry : m_map_crypted_keys) {
        const CPubKey& pubkey = entry.second.first;
        const std::vector<unsigned char>& crypted_secret = entry.second.second;
        CKey key;
        // With three keys, a failure on the first leaves keyPass false and reads as a wrong master
        // key, so the result is false. A first key that decrypts followed by one that fails sets
        // both flags and throws below.
        if (!DecryptKey(master_key, crypted_secret, pubkey, key)) {
            keyFail = true;
            break;
        }
        keyPass = true;
        // After one check that went through the whole map, a single key that decrypts is proof
        // enough, which keeps later unlocks short.
        if (m_decryption_thoroughly_checked) break;
    }
    if (keyPass && keyFail) {
        LogPrintf("The wallet is probably corrupted: Some keys decrypt but not all.\n");
        throw std::runtime_error("Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
    }
    if (keyFail || (!keyPass && !accept_no_keys)) return false;
    // Reached when no key failed, so the flag stands for a completed pass over the map.
    m_decryption_thoroughly_checked = true;
    // The first unlock: a zode(...) descriptor can now expand.
    if (m_maps_deferred) CompleteDeferredMaps(DecryptKeys(master_key));
    return true;
}

DescriptorScriptPubKeyMan::KeyMap DescriptorScriptPubKeyMan::DecryptKeys(const CKeyingMaterial& master_key) const
{
    AssertLockHeld(cs_desc_man);
    KeyMap keys;
    for (const auto& entry : m_map_crypted_keys) {
        CKey key;
        // A key that does not decrypt is left out without an error, so the result may be smaller
        // than the stored map, or empty.
        if (!DecryptKey(master_key, entry.second.second, entry.second.first, key)) continue;
        keys.emplace(entry.first, std::move(key));
    }
    return keys;
}

DescriptorScriptPubKeyMan::KeyMap DescriptorScriptPubKeyMan::GetKeys() const
{
    AssertLockHeld(cs_desc_man);
    // For an encrypted but locked wallet this falls through to the plain map, which is empty once
    // the keys are encrypted. Callers therefore see "locked" as an empty result and not as an
    // error.
    if (m_storage.HasEncryptionKeys() && !m_storage.IsLocked()) return DecryptKeys(m_storage.GetEncryptionKey());
    return m_map_keys;
}

bool DescriptorScriptPubKeyMan::HavePrivateKeys() const
{
    LOCK(cs_desc_man);
    // Tells whether keys exist, not whether they can be used now: a locked wallet gives true as
    // well.
    return !m_map_keys.empty() || !m_map_crypted_keys.empty();
}

// ---------------------------------------------------------------------------
// Generation, ranges and addresses

bool DescriptorScriptPubKeyMan::SetupDescriptorGeneration(const CExtKey& master_key, OutputType addr_type)
{
    LOCK(cs_desc_man);
    assert(m_storage.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    // A manager gets its descriptor once; a second call changes nothing and returns false.
    if (m_wallet_descriptor.descriptor) return false;

    const int64_t creation_time = GetTime();
    // Neuter() drops the private part, so the descriptor text carries the extended public key
    // alone and the private key is stored in a record of its own.
    const std::string xpub = EncodeExtPubKey(master_key.Neuter());

    // prefix, master key, purpose, coin type, account, change, range.
    std::string prefix;
    std::string closing = "/*)";
    switch (addr_type) {
    case OutputType::LEGACY:
        prefix = "pkh(" + xpub + "/44'";
        break;
    case OutputType::P2SH_SEGWIT:
        prefix = "sh(wpkh(" + xpub + "/49'";
        // Two functions are open in this form, sh( and wpkh(, so the text needs a second closing
        // parenthesis.
        closing += ")";
        break;
    case OutputType::BECH32:
        prefix = "wpkh(" + xpub + "/84'";
        break;
    case OutputType::ZODE:
        prefix = "zode(" + xpub + "/100'";
        break;
    default:
        assert(false);
    }
    // The steps marked with ' are hardened and cannot be derived from the xpub, so the first
    // expansion depends on the private key stored below.
    const std::string coin_type = Params().IsTestChain() ? "/1'" : "/2'";
    const std::string change = m_internal ? "/1" : "/0";
    const std::string text = prefix + coin_type + "/0'" + change + closing;

    FlatSigningProvider unused;
    std::string error;
    std::unique_ptr<Descriptor> desc = Parse(text, unused, error, false);
    assert(desc); // our own text of a valid extended key
    // Starts with an empty range and next index 0; TopUp() below creates the first scripts. It has
    // to be set before the key is added, because the key's record is filed under GetID().
    m_wallet_descriptor = WalletDescriptor(std::move(desc), creation_time, 0, 0, 0);

    WalletBatch batch(m_storage.GetDatabase());
    // Comes before TopUp(), which takes its private keys from GetKeys() and could not derive the
    // hardened steps without this one.
    if (!AddDescriptorKeyWithDB(batch, master_key.key, master_key.key.GetPubKey())) {
        throw WriteFailure("SetupDescriptorGeneration", "writing descriptor master private key failed");
    }
    if (!WriteDescriptorRecord(batch)) throw WriteFailure("SetupDescriptorGeneration", "writing descriptor failed");

    if (addr_type == OutputType::ZODE) LoadZODEKeychain();

    TopUp();
    m_storage.UnsetBlankWalletFlag(batch);
    return true;
}

// Extends the derived range so that "size" indexes lie ahead of the next one to hand out, storing
// new cache items on the way. It returns false when there is no descriptor, when an index can be
// expanded neither from the cache nor with the keys at hand, or when the final record is not
// written.
bool DescriptorScriptPubKeyMan::TopUp(unsigned int size)
{
    LOCK(cs_desc_man);
    if (!m_wallet_descriptor.descriptor) return false;
    if (m_maps_deferred) {
        CompleteDeferredMaps(GetKeys());
        if (m_maps_deferred) return false; // still without usable keys
    }

    int64_t target = size;
    // A size of 0 means the -keypool setting, raised to at least 1 so that there is an address to
    // hand out.
    if (target == 0) target = std::max<int64_t>(gArgs.GetArg("-keypool", DEFAULT_KEYPOOL_SIZE), 1);
    // Positions stop at 2^31 - 1.
    const int64_t wanted = std::min<int64_t>(int64_t{m_wallet_descriptor.next_index} + target, std::numeric_limits<int32_t>::max());
    // With next index 5, a target of 1000 and a range ending at 1000, the new end is 1005 and
    // indexes 1000 to 1004 are added. A range that already ends at 1200 stays there, since it does
    // not shrink. The sum is made in 64 bits so it cannot overflow before the limit applies.
    int32_t new_range_end = std::max(static_cast<int32_t>(wanted), m_wallet_descriptor.range_end);
    // A descriptor without a wildcard has a single position, index 0, whatever size was asked for.
    if (!m_wallet_descriptor.descriptor->IsRange()) {
        new_range_end = 1;
        m_wallet_descriptor.range_start = 0;
        m_wallet_descriptor.range_end = 1;
    }

    FlatSigningProvider provider;
    // Empty while an encrypted wallet is locked; topping up then works as far as the cache alone
    // can expand.
    provider.keys = GetKeys();

    WalletBatch batch(m_storage.GetDatabase());
    const uint256 id = GetID();
    // Continues after the last index in the maps, so a call that stopped halfway is resumed and
    // not repeated.
    for (int32_t i = m_max_cached_index + 1; i < new_range_end; ++i) {
        FlatSigningProvider out_keys;
        std::vector<DestinationAddr> scripts;
        DescriptorCache new_items;
        // The cache is tried first because it needs no private keys. The second form uses the keys
        // and collects in new_items what it had to derive, which the loops below store. After a
        // failure range_end still has its old value.
        if (!m_wallet_descriptor.descriptor->ExpandFromCache(i, m_wallet_descriptor.cache, scripts, out_keys) &&
            !m_wallet_descriptor.descriptor->Expand(i, provider, scripts, out_keys, &new_items)) {
            return false;
        }
        for (const DestinationAddr& script : scripts) m_map_script_pub_keys[script] = i;
        // emplace() keeps an existing entry, so a public key that appears at several indexes stays
        // with the first one, while the script line above takes the latest.
        for (const auto& entry : out_keys.pubkeys) m_map_pubkeys.emplace(entry.second, i);

        for (const auto& parent : new_items.GetCachedParentExtPubKeys()) {
            CExtPubKey cached;
            if (m_wallet_descriptor.cache.GetCachedParentExtPubKey(parent.first, cached)) {
                // A differing value for the same key expression means that cache and keys do not
                // belong together; going on would mix addresses of two key trees.
                if (cached != parent.second) {
                    throw std::runtime_error("TopUp: New cached parent xpub does not match already cached parent xpub");
                }
                continue;
            }
            // Written to the file before it enters the memory cache, so an item found in memory is
            // not skipped later while its record is missing.
            if (!batch.WriteDescriptorParentCache(parent.second, id, parent.first)) {
                throw WriteFailure("TopUp", "writing cache item failed");
            }
            m_wallet_descriptor.cache.CacheParentExtPubKey(parent.first, parent.second);
        }
        for (const auto& key_exp : new_items.GetCachedDerivedExtPubKeys()) {
            // These items have two numbers, the key expression and the derivation index, and
            // follow the same rule as the parent keys: compare if known, otherwise write and then
            // remember.
            for (const auto& derived : key_exp.second) {
                CExtPubKey cached;
                if (m_wallet_descriptor.cache.GetCachedDerivedExtPubKey(key_exp.first, derived.first, cached)) {
                    if (cached != derived.second) {
                        throw std::runtime_error("TopUp: New cached derived xpub does not match already cached derived xpub");
                    }
                    continue;
                }
                if (!batch.WriteDescriptorDerivedCache(derived.second, id, key_exp.first, derived.first)) {
                    throw WriteFailure("TopUp", "writing cache item failed");
                }
                m_wallet_descriptor.cache.CacheDerivedExtPubKey(key_exp.first, derived.first, derived.second);
            }
        }
        // Advanced after an index is complete, so one that failed midway is tried again by the
        // next call.
        m_max_cached_index = i;
    }

    m_wallet_descriptor.range_end = new_range_end;
    // The range end is exclusive: an end of 1005 goes with 1004 as the last index. A mismatch
    // would mean that the range claims scripts the maps lack.
    assert(m_wallet_descriptor.range_end - 1 == m_max_cached_index);
    // The range reaches the file before anything is handed out of it.
    if (!batch.WriteDescriptor(id, m_wallet_descriptor)) {
        WalletLogPrintf("%s: writing descriptor failed\n", __func__);
        return false;
    }
    NotifyCanGetAddressesChanged();
    return true;
}

// Fills the script and public key maps for the stored range when a wallet is loaded, without
// writing to the file. It expects the maps to be empty. Apart from the first index of a ZODE
// descriptor, the cache has to suffice, and a gap in it throws.
void DescriptorScriptPubKeyMan::BuildMapsFromCache(const KeyMap& keys)
{
    AssertLockHeld(cs_desc_man);
    const Descriptor& desc = *m_wallet_descriptor.descriptor;
    const bool zode = desc.GetOutputType() == OutputType::ZODE;
    for (int32_t i = m_wallet_descriptor.range_start; i < m_wallet_descriptor.range_end; ++i) {
        FlatSigningProvider out_keys;
        std::vector<DestinationAddr> scripts;
        bool expanded = desc.ExpandFromCache(i, m_wallet_descriptor.cache, scripts, out_keys);
        // The keys are tried at the first index alone; one successful expansion there is meant to
        // serve the rest of the range.
        if (!expanded && zode && i == m_wallet_descriptor.range_start) {
            // Stealth addresses need the scan secret, which the descriptor
            // derives from its root private key on an expansion with that
            // key; from then on it expands from the cache alone.
            FlatSigningProvider key_provider;
            key_provider.keys = keys;
            FlatSigningProvider ignored_keys;
            std::vector<DestinationAddr> ignored_scripts;
            // The call stops before an entry is added to the maps, so the later run by
            // CompleteDeferredMaps() begins from the same state and does not trip over the
            // duplicate check below.
            if (!desc.Expand(i, key_provider, ignored_scripts, ignored_keys)) {
                m_maps_deferred = true;
                return;
            }
            expanded = desc.ExpandFromCache(i, m_wallet_descriptor.cache, scripts, out_keys);
        }
        if (!expanded) throw std::runtime_error("Error: Unable to expand wallet descriptor from cache");

        for (const DestinationAddr& script : scripts) {
            const auto it = m_map_script_pub_keys.find(script);
            // A script belongs to one index, since MarkUnusedAddresses() and the signing providers
            // look its index up. A second run over filled maps would end here too.
            if (it != m_map_script_pub_keys.end()) {
                throw std::runtime_error(strprintf("Error: Already loaded script at index %d as being at index %d", i, it->second));
            }
            m_map_script_pub_keys.emplace(script, i);
        }
        for (const auto& entry : out_keys.pubkeys) m_map_pubkeys.emplace(entry.second, i);
        // TopUp() continues from this value.
        m_max_cached_index = std::max(m_max_cached_index, i);
    }
    m_maps_deferred = false;
}

void DescriptorScriptPubKeyMan::CompleteDeferredMaps(const KeyMap& keys)
{
    AssertLockHeld(cs_desc_man);
    // Without keys the attempt would fail again, so the flag stays set and a later key or unlock
    // gets another chance.
    if (!m_maps_deferred || keys.empty()) return;
    BuildMapsFromCache(keys);
}

void DescriptorScriptPubKeyMan::SetCache(const DescriptorCache& cache)
{
    LOCK(cs_desc_man);
    // Replaces the whole cache. Without a descriptor there is nothing to expand yet, so the maps
    // are left alone.
    m_wallet_descriptor.cache = cache;
    if (!m_wallet_descriptor.descriptor) return;
    BuildMapsFromCache(GetKeys());
}

bool DescriptorScriptPubKeyMan::GetNewDestination(const OutputType type, CTxDestination& dest, std::string& error)
{
    if (!CanGetAddresses()) {
        error = "No addresses available";
        return false;
    }
    LOCK(cs_desc_man);
    // The wallet activates only single-type descriptors with an output type.
    assert(m_wallet_descriptor.descriptor->IsSingleType());
    const boost::optional<OutputType> desc_type = m_wallet_descriptor.descriptor->GetOutputType();
    assert(desc_type);
    // A wrong type is a mistake of the caller and throws; running out of addresses is an ordinary
    // result and is reported through "error".
    if (type != *desc_type) throw std::runtime_error("GetNewDestination: Types are inconsistent");

    // The result is not needed here: a locked wallet may fail to extend its range and still have
    // derived addresses left, and the expansion below settles which it is.
    TopUp();

    std::vector<DestinationAddr> scripts;
    FlatSigningProvider out_keys;
    if (!m_wallet_descriptor.descriptor->ExpandFromCache(m_wallet_descriptor.next_index, m_wallet_descriptor.cache, scripts, out_keys)) {
        error = "Error: Keypool ran out, please call keypoolrefill first";
        return false;
    }
    CTxDestination new_dest;
    // A single-type descriptor gives one script per index, and the first element is the one used.
    scripts.at(0).ExtractDestination(new_dest);

    // Recorded before it leaves: after a crash the index must not step back
    // and hand the same address out again.
    ++m_wallet_descriptor.next_index;
    WalletBatch batch(m_storage.GetDatabase());
    if (!WriteDescriptorRecord(batch)) {
        // Memory goes back in step with the file, so the same index is offered again by the next
        // call.
        --m_wallet_descriptor.next_index;
        error = "GetNewDestination: writing descriptor failed";
        return false;
    }
    // The caller's destination is set on success alone; on the failures above it keeps its old
    // value.
    dest = std::move(new_dest);
    return true;
}

bool DescriptorScriptPubKeyMan::GetReservedDestination(const OutputType type, bool internal, CTxDestination& address, int64_t& index, CKeyPool& keypool)
{
    LOCK(cs_desc_man);
    std::string error;
    const bool result = GetNewDestination(type, address, error);
    // A successful call has already moved the next index on: if it is now 8, index 7 was handed
    // out. Holding the lock over both steps keeps another thread from moving it in between. After
    // a false result the value does not stand for a new address.
    index = m_wallet_descriptor.next_index - 1;
    return result;
}

void DescriptorScriptPubKeyMan::ReturnDestination(int64_t index, KeyPurpose purpose, const CTxDestination& addr)
{
    // With next index 8, returning 7 sets it back to 7, and that address is handed out again;
    // returning 5 changes nothing, because 6 and 7 may be in use.
    LOCK(cs_desc_man);
    // Only the index handed out last can be given back.
    if (m_wallet_descriptor.next_index - 1 == index) --m_wallet_descriptor.next_index;
    WalletBatch batch(m_storage.GetDatabase());
    WriteDescriptorRecord(batch); // a record ahead of memory only skips an address
    NotifyCanGetAddressesChanged();
}

void DescriptorScriptPubKeyMan::MarkUnusedAddresses(const DestinationAddr& script)
{
    LOCK(cs_desc_man);
    // Has to come before the at() below, which throws for a script that is not in the map.
    if (IsMine(script) == ISMINE_NO) return;
    const int32_t index = m_map_script_pub_keys.at(script);
    // If the next index is 3 and the script is at 10, the next becomes 11 and 3 to 10 are skipped.
    // This happens when a restored or copied wallet meets addresses given out elsewhere.
    if (index >= m_wallet_descriptor.next_index) {
        WalletLogPrintf("%s: Detected a used keypool item at index %d, mark all keypool items up to this item as used\n", __func__, index);
        m_wallet_descriptor.next_index = index + 1;
    }
    // Besides extending the range, TopUp() writes the descriptor record and with it the moved next
    // index.
    if (!TopUp()) WalletLogPrintf("%s: Topping up keypool failed (locked wallet)\n", __func__);
}

bool DescriptorScriptPubKeyMan::IsHDEnabled() const
{
    LOCK(cs_desc_man);
    return m_wallet_descriptor.descriptor && m_wallet_descriptor.descriptor->IsRange();
}

bool DescriptorScriptPubKeyMan::CanGetAddresses(KeyPurpose purpose) const
{
    LOCK(cs_desc_man);
    const auto& desc = m_wallet_descriptor.descriptor;
    // Private keys count even if the wallet is locked, so a true here does not promise an address:
    // GetNewDestination() may still find that the range has run out.
    return desc && desc->IsSingleType() && desc->IsRange() &&
           (HavePrivateKeys() || m_wallet_descriptor.next_index < m_wallet_descriptor.range_end);
}

int64_t DescriptorScriptPubKeyMan::GetOldestKeyPoolTime() const
{
    return 0; // no pool entries with times of their own
}

size_t DescriptorScriptPubKeyMan::KeypoolCountExternalKeys() const
{
    // A manager for change addresses has no external keys to count.
    return m_internal ? 0 : GetKeyPoolSize();
}

unsigned int DescriptorScriptPubKeyMan::GetKeyPoolSize() const
{
    LOCK(cs_desc_man);
    // Counts the indexes derived but not handed out: an end of 1005 with next index 5 gives 1000.
    return m_wallet_descriptor.range_end - m_wallet_descriptor.next_index;
}

int64_t DescriptorScriptPubKeyMan::GetTimeFirstKey() const
{
    LOCK(cs_desc_man);
    // One time for the whole descriptor, since the single scripts carry none.
    return m_wallet_descriptor.creation_time;
}

// ---------------------------------------------------------------------------
// Ownership

isminetype DescriptorScriptPubKeyMan::IsMine(const DestinationAddr& script) const
{
    LOCK(cs_desc_man);
    // Recognises the scripts derived so far and nothing beyond the range. That is why
    // MarkUnusedAddresses() tops up after a use: otherwise a payment to a later index would go
    // unnoticed. The answer does not depend on having private keys.
    return m_map_script_pub_keys.count(script) ? ISMINE_SPENDABLE : ISMINE_NO;
}

bool DescriptorScriptPubKeyMan::CanProvide(const DestinationAddr& script, SignatureData& sigdata)
{
    return IsMine(script) != ISMINE_NO;
}

// ---------------------------------------------------------------------------
// Signing providers, signing and metadata

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::GetSigningProvider(int32_t index, bool include_private) const
{
    AssertLockHeld(cs_desc_man);
    auto out_keys = std::make_unique<FlatSigningProvider>();
    std::vector<DestinationAddr> scripts;
    // The cache is the sole source here, so an index it cannot expand gives a null result.
    if (!m_wallet_descriptor.descriptor->ExpandFromCache(index, m_wallet_descriptor.cache, scripts, *out_keys)) return nullptr;
    // The public data is in place already; ExpandPrivate() adds the secrets. In a locked wallet
    // GetKeys() is empty and the provider still comes back, without private keys, so callers have
    // to check for the key they need.
    if (include_private && HavePrivateKeys()) {
        FlatSigningProvider master_provider;
        master_provider.keys = GetKeys();
        m_wallet_descriptor.descriptor->ExpandPrivate(index, master_provider, *out_keys);
    }
    return out_keys;
}

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::GetSigningProvider(const CScript& script, bool include_private) const
{
    LOCK(cs_desc_man);
    const auto it = m_map_script_pub_keys.find(DestinationAddr(script));
    // Null means that the script is not one of ours, which callers use to skip it.
    if (it == m_map_script_pub_keys.end()) return nullptr;
    return GetSigningProvider(it->second, include_private);
}

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::GetSigningProvider(const CPubKey& pubkey) const
{
    LOCK(cs_desc_man);
    const auto it = m_map_pubkeys.find(pubkey);
    if (it == m_map_pubkeys.end()) return nullptr;
    // Asks for the private keys in each case; a caller that must not pass them on has to wrap the
    // provider, as FillPSBT() does.
    return GetSigningProvider(it->second, true);
}

std::unique_ptr<SigningProvider> DescriptorScriptPubKeyMan::GetSolvingProvider(const DestinationAddr& script) const
{
    // The provider is looked up by script, and a ZODE destination is not handled as one here.
    if (script.IsZODE()) return nullptr;
    return GetSigningProvider(script.GetScript(), false);
}

bool DescriptorScriptPubKeyMan::SignTransaction(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash, std::map<int, std::string>& input_errors) const
{
    FlatSigningProvider keys;
    for (const auto& coin : coins) {
        const std::unique_ptr<FlatSigningProvider> coin_keys = GetSigningProvider(coin.second.out.scriptPubKey, true);
        // Coins of other managers are skipped and not treated as an error; the signing call below
        // gets the merged keys and reports on the inputs through input_errors.
        if (!coin_keys) continue;
        keys = Merge(keys, *coin_keys);
    }
    return ::SignTransaction(tx, &keys, coins, sighash, input_errors);
}

SigningResult DescriptorScriptPubKeyMan::SignMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) const
{
    // The lookup uses the pay-to-pubkey-hash script, so it finds a key whose descriptor yields
    // that script. The same key used in a witness descriptor alone is reported as not available.
    const std::unique_ptr<FlatSigningProvider> keys = GetSigningProvider(GetScriptForDestination(pkhash), true);
    if (!keys) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    CKey key;
    // In a locked wallet the provider exists but holds no private key, and the call ends here with
    // the same result as for a foreign address.
    if (!keys->GetKey(ToKeyID(pkhash), key)) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    if (!MessageSign(key, message, str_sig)) return SigningResult::SIGNING_FAILED;
    return SigningResult::OK;
}

TransactionError DescriptorScriptPubKeyMan::FillPSBT(PartiallySignedTransaction& psbtx, int sighash_type, bool sign, bool bip32derivs, int* n_signed) const
{
    if (n_signed) *n_signed = 0;
    for (unsigned int i = 0; i < psbtx.tx->vin.size(); ++i) {
        const CTxIn& txin = psbtx.tx->vin[i];
        PSBTInput& input = psbtx.inputs.at(i);
        // An input that is signed already is left as it is and does not add to n_signed.
        if (PSBTInputSigned(input)) continue;
        // A value of 0 means that the input asks for no particular type. The comparison matters
        // for signing alone, so filling in data goes ahead despite a difference.
        if (sign && input.sighash_type > 0 && input.sighash_type != sighash_type) return TransactionError::SIGHASH_MISMATCH;

        CScript script;
        // The spent script comes from the witness output if there is one, otherwise from the full
        // previous transaction.
        if (!input.witness_utxo.IsNull()) {
            script = input.witness_utxo.scriptPubKey;
        } else if (input.non_witness_utxo) {
            // The index comes from the transaction being signed and is checked before it is used
            // to access vout.
            if (txin.prevout.n >= input.non_witness_utxo->vout.size()) return TransactionError::MISSING_INPUTS;
            script = input.non_witness_utxo->vout[txin.prevout.n].scriptPubKey;
        } else {
            continue; // nothing to sign against
        }

        SignatureData sigdata;
        input.FillSignatureData(sigdata);

        FlatSigningProvider keys;
        if (const auto script_keys = GetSigningProvider(script, sign)) {
            keys = Merge(keys, *script_keys);
        } else {
            // A script of another manager (a multisig, say) may still involve
            // keys of ours, named by the input's derivation paths.
            for (const auto& entry : input.hd_keypaths) {
                if (const auto pk_keys = GetSigningProvider(entry.first)) keys = Merge(keys, *pk_keys);
            }
        }

        // The wrapper hides private keys when the call is not meant to sign, and key origins when
        // derivation paths were not asked for. This covers the keys found by public key above,
        // which include their secrets.
        SignPSBTInput(HidingSigningProvider(&keys, !sign, !bip32derivs), psbtx, i, sighash_type);

        // When signing, an input counts once its signature is complete; without signing, each
        // input that got this far counts.
        if (n_signed && (PSBTInputSigned(input) || !sign)) ++*n_signed;
    }

    // Solving data of our outputs lets an external signer recognise change.
    for (unsigned int i = 0; i < psbtx.tx->vout.size(); ++i) {
        const std::unique_ptr<SigningProvider> keys = GetSolvingProvider(DestinationAddr(psbtx.tx->vout.at(i).scriptPubKey));
        // Outputs paying someone else have no provider here and stay without extra data.
        if (!keys) continue;
        UpdatePSBTOutput(HidingSigningProvider(keys.get(), true, !bip32derivs), psbtx, i);
    }
    return TransactionError::OK;
}

std::unique_ptr<CKeyMetadata> DescriptorScriptPubKeyMan::GetMetadata(const CTxDestination& dest) const
{
    // Public data is enough for the origin, so the private keys are not requested.
    const std::unique_ptr<FlatSigningProvider> provider = GetSigningProvider(GetScriptForDestination(dest), false);
    if (!provider) return nullptr;
    KeyOriginInfo origin;
    const CKeyID key_id = GetKeyForDestination(*provider, dest);
    // A destination without a known key origin gives null and not a half-filled record.
    if (!provider->GetKeyOrigin(key_id, origin)) return nullptr;

    LOCK(cs_desc_man);
    auto meta = std::make_unique<CKeyMetadata>();
    meta->key_origin = origin;
    meta->has_key_origin = true;
    // The descriptor's creation time stands in for the key's own, so addresses of one descriptor
    // share it.
    meta->nCreateTime = m_wallet_descriptor.creation_time;
    return meta;
}
