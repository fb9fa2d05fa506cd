#include <wallet/scriptpubkeyman.h>

#include <crypto/common.h>
#include <crypto/ripemd160.h>
#include <hash.h>
#include <key_io.h>
#include <logging.h>
#include <random.h>
#include <script/descriptor.h>
#include <script/sign.h>
#include <util/bip32.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>
#include <util/time.h>
#include <support/allocators/secure.h>
#include <util/translation.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <new>
#include <stdexcept>

// Legacy key manager

namespace {

// Bit 31 of a BIP32 child number: a hardened step.
constexpr uint32_t BIP32_HARDENED_KEY_LIMIT = 0x80000000U;

// The key of a pay-to-public-key script, when it is a valid point.
bool ExtractPubKey(const CScript& dest, CPubKey& pubKeyOut)
{
    std::vector<std::vector<unsigned char>> solutions;
    return Solver(dest, solutions) == TxoutType::PUBKEY &&
           (pubKeyOut = CPubKey(solutions[0])).IsFullyValid();
}

bool PermitsUncompressed(IsMineSigVersion sigversion)
{
    return sigversion == IsMineSigVersion::TOP || sigversion == IsMineSigVersion::P2SH;
}

bool HaveKeys(const std::vector<std::vector<unsigned char>>& pubkeys, const LegacyScriptPubKeyMan& keystore)
{
    for (const auto& pubkey : pubkeys) {
        if (!keystore.HaveKey(CPubKey(pubkey).GetID())) return false;
    }
    return true;
}

IsMineResult IsMineInner(const LegacyScriptPubKeyMan& keystore, const CScript& scriptPubKey, IsMineSigVersion sigversion, bool recurse_scripthash = true)
{
    IsMineResult ret = IsMineResult::NO;

    std::vector<std::vector<unsigned char>> vSolutions;
    const TxoutType whichType = Solver(scriptPubKey, vSolutions);

    CKeyID keyID;
    switch (whichType) {
    case TxoutType::NONSTANDARD:
    case TxoutType::NULL_DATA:
    case TxoutType::WITNESS_V1_TAPROOT:
    case TxoutType::WITNESS_ZODE_PEGIN:
    case TxoutType::WITNESS_ZODE_HOGADDR:
    case TxoutType::WITNESS_UNKNOWN:
        break;
    case TxoutType::PUBKEY:
        keyID = CPubKey(vSolutions[0]).GetID();
        if (!PermitsUncompressed(sigversion) && vSolutions[0].size() != 33) {
            return IsMineResult::INVALID;
        }
        if (keystore.HaveKey(keyID)) ret = IsMineResult::SPENDABLE;
        break;
    case TxoutType::WITNESS_V0_KEYHASH: {
        if (sigversion == IsMineSigVersion::WITNESS_V0) {
            // a witness key hash inside a witness script is never spendable
            return IsMineResult::INVALID;
        }
        if (sigversion == IsMineSigVersion::TOP &&
            !keystore.HaveCScript(CScriptID(CScript() << OP_0 << vSolutions[0]))) {
            // Only a key whose witness program was learned counts: without
            // it the wallet would accept outputs it was never asked for.
            break;
        }
        ret = std::max(ret, IsMineInner(keystore, GetScriptForDestination(PKHash(uint160(vSolutions[0]))), IsMineSigVersion::WITNESS_V0));
        break;
    }
    case TxoutType::PUBKEYHASH: {
        keyID = CKeyID(uint160(vSolutions[0]));
        if (!PermitsUncompressed(sigversion)) {
            CPubKey pubkey;
            if (keystore.GetPubKey(keyID, pubkey) && !pubkey.IsCompressed()) {
                return IsMineResult::INVALID;
            }
        }
        if (keystore.HaveKey(keyID)) ret = IsMineResult::SPENDABLE;
        break;
    }
    case TxoutType::SCRIPTHASH: {
        if (sigversion != IsMineSigVersion::TOP) {
            // a script hash inside a script hash or witness script
            return IsMineResult::INVALID;
        }
        const CScriptID scriptID{uint160(vSolutions[0])};
        CScript subscript;
        if (keystore.GetCScript(scriptID, subscript)) {
            ret = std::max(ret, recurse_scripthash ? IsMineInner(keystore, subscript, IsMineSigVersion::P2SH) : IsMineResult::SPENDABLE);
        }
        break;
    }
    case TxoutType::WITNESS_V0_SCRIPTHASH: {
        if (sigversion == IsMineSigVersion::WITNESS_V0) {
            return IsMineResult::INVALID;
        }
        if (sigversion == IsMineSigVersion::TOP &&
            !keystore.HaveCScript(CScriptID(CScript() << OP_0 << vSolutions[0]))) {
            break;
        }
        // The solution is already the SHA-256 of the witness script: one
        // RIPEMD-160 gives its script id.
        uint160 hash;
        CRIPEMD160().Write(vSolutions[0].data(), vSolutions[0].size()).Finalize(hash.begin());
        const CScriptID scriptID(hash);
        CScript subscript;
        if (keystore.GetCScript(scriptID, subscript)) {
            ret = std::max(ret, recurse_scripthash ? IsMineInner(keystore, subscript, IsMineSigVersion::WITNESS_V0) : IsMineResult::SPENDABLE);
        }
        break;
    }
    case TxoutType::MULTISIG: {
        // Bare multisignature outputs are never owned, only watched.
        if (sigversion == IsMineSigVersion::TOP) break;

        // The keys sit between the required count and the key count.
        const std::vector<std::vector<unsigned char>> keys(vSolutions.begin() + 1, vSolutions.begin() + vSolutions.size() - 1);
        if (!PermitsUncompressed(sigversion)) {
            for (const auto& key : keys) {
                if (key.size() != 33) return IsMineResult::INVALID;
            }
        }
        if (HaveKeys(keys, keystore)) ret = std::max(ret, IsMineResult::SPENDABLE);
        break;
    }
    }

    if (ret == IsMineResult::NO && keystore.HaveWatchOnly(scriptPubKey)) {
        ret = std::max(ret, IsMineResult::WATCH_ONLY);
    }
    return ret;
}

// The counter of `purpose` in `chain`.
uint32_t& GetChainCounter(CHDChain& chain, KeyPurpose purpose)
{
    switch (purpose) {
    case KeyPurpose::EXTERNAL: return chain.nExternalChainCounter;
    case KeyPurpose::INTERNAL: return chain.nInternalChainCounter;
    case KeyPurpose::ZODE: return chain.nZODEIndexCounter;
    }
    assert(false);
    abort();
}

const char* GetPurposeDesc(KeyPurpose purpose)
{
    switch (purpose) {
    case KeyPurpose::EXTERNAL: return "external";
    case KeyPurpose::INTERNAL: return "internal";
    case KeyPurpose::ZODE: return "zode";
    }
    assert(false);
    abort();
}

KeyPurpose PurposeOf(OutputType type, bool internal)
{
    if (type == OutputType::ZODE) return KeyPurpose::ZODE;
    return internal ? KeyPurpose::INTERNAL : KeyPurpose::EXTERNAL;
}

// The ciphertext of one private key under the master key, bound to its
// public key by the IV. The plaintext copy lives in locked memory.
bool EncryptPrivateKey(const CKeyingMaterial& master_key, const CKey& key, const CPubKey& pubkey, std::vector<unsigned char>& crypted)
{
    const CKeyingMaterial secret(key.begin(), key.end());
    return EncryptSecret(master_key, secret, PubKeyHash(pubkey), crypted);
}

// The BIP32 master key of a seed key. Chain code and key are secrets: the
// caller keeps the result in locked memory (CExtKey's key is; its chain code
// is wiped by WipeExtKey).
void WipeExtKey(CExtKey& key)
{
    memory_cleanse(key.chaincode.begin(), key.chaincode.size());
    key.key = CKey();
}

class ExtKeyWiper
{
public:
    explicit ExtKeyWiper(std::initializer_list<CExtKey*> keys) : m_keys(keys) {}
    ~ExtKeyWiper()
    {
        for (CExtKey* key : m_keys) WipeExtKey(*key);
    }

private:
    std::vector<CExtKey*> m_keys;
};

// Whether `key` signs for `pubkey`: the check of CKey::VerifyPubKey, with a
// signature that is not ground to a low R (nobody keeps it, so its length
// does not matter, and grinding doubles the cost of every new key).
[[maybe_unused]] bool KeyMatchesPubKey(const CKey& key, const CPubKey& pubkey)
{
    if (pubkey.IsCompressed() != key.IsCompressed()) return false;
    uint256 hash;
    GetRandBytes(hash.begin(), 32);
    std::vector<unsigned char> sig;
    return key.Sign(hash, sig, /*grind=*/false) && pubkey.Verify(hash, sig);
}

// Derives `path` (every step hardened by the caller) from `from`.
void DeriveOrThrow(const CExtKey& from, CExtKey& out, uint32_t child, const char* op)
{
    if (!from.Derive(out, child)) throw std::runtime_error(std::string(op) + ": key derivation failed");
}

} // namespace

int64_t GetOldestKeyTimeInPool(const std::set<int64_t>& setKeyPool, WalletBatch& batch);

isminetype LegacyScriptPubKeyMan::IsMine(const DestinationAddr& script) const
{
    if (script.IsZODE()) {
        const StealthAddress& address = script.GetZODEAddress();
        const SecretKey scan_secret = GetScanSecret();
        if (scan_secret.IsNull()) return ISMINE_NO;
        try {
            if (address.B().Mul(scan_secret) != address.A()) return ISMINE_NO;
        } catch (const std::exception&) {
            return ISMINE_NO; // a spend key that is no point on the curve
        }
        return HaveKey(address.B().GetID()) ? ISMINE_SPENDABLE : ISMINE_NO;
    }

    switch (IsMineInner(*this, script.GetScript(), IsMineSigVersion::TOP)) {
    case IsMineResult::INVALID:
    case IsMineResult::NO:
        return ISMINE_NO;
    case IsMineResult::WATCH_ONLY:
        return ISMINE_WATCH_ONLY;
    case IsMineResult::SPENDABLE:
        return ISMINE_SPENDABLE;
    }
    assert(false);
    return ISMINE_NO;
}

bool LegacyScriptPubKeyMan::CheckDecryptionKey(const CKeyingMaterial& master_key, bool accept_no_keys)
{
    LOCK(cs_KeyStore);
    // A file with plain keys beside encrypted ones was refused at load; a
    // manager that still holds plain keys cannot be unlocked.
    if (!mapKeys.empty()) return false;

    if (mapCryptedKeys.empty()) {
        fDecryptionThoroughlyChecked = true;
        return true;
    }

    bool keyPass = false;
    bool keyFail = false;
    WalletBatch batch(m_storage.GetDatabase());
    for (const auto& entry : mapCryptedKeys) {
        const CPubKey& vchPubKey = entry.second.first;
        const std::vector<unsigned char>& vchCryptedSecret = entry.second.second;
        CKey key;
        if (!DecryptKey(master_key, vchCryptedSecret, vchPubKey, key)) {
            keyFail = true;
            break;
        }
        keyPass = true;
        if (fDecryptionThoroughlyChecked) break;
        // Rewrite the key with its checksum, once.
        batch.WriteCryptedKey(vchPubKey, vchCryptedSecret, mapKeyMetadata[entry.first]);
    }
    if (keyPass && keyFail) {
        LogPrintf("The wallet is probably corrupted: Some keys decrypt but not all.\n");
        throw std::runtime_error("Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
    }
    if (keyFail || (!keyPass && !accept_no_keys)) return false;
    fDecryptionThoroughlyChecked = true;
    return true;
}

bool LegacyScriptPubKeyMan::Encrypt(const CKeyingMaterial& master_key, WalletBatch* batch)
{
    LOCK(cs_KeyStore);
    if (!mapCryptedKeys.empty()) return false;

    std::unique_ptr<WalletBatch> own_batch;
    if (batch == nullptr) {
        own_batch = std::make_unique<WalletBatch>(m_storage.GetDatabase());
        batch = own_batch.get();
    }
    encrypted_batch = batch;
    // Keys leave mapKeys only once their encrypted record is written: a
    // failure keeps every key not yet encrypted, so nothing is lost and
    // nothing is reported encrypted that is still in the clear.
    bool ok = true;
    std::vector<CKeyID> done;
    for (const KeyMap::value_type& entry : mapKeys) {
        const CKey& key = entry.second;
        const CPubKey& pubkey = mapPubKeys.at(entry.first);
        std::vector<unsigned char> crypted;
        if (!EncryptPrivateKey(master_key, key, pubkey, crypted)) {
            ok = false;
            break;
        }
        // AddCryptedKeyInner requires mapKeys empty; store directly.
        mapCryptedKeys[pubkey.GetID()] = std::make_pair(pubkey, crypted);
        if (!encrypted_batch->WriteCryptedKey(pubkey, crypted, mapKeyMetadata[pubkey.GetID()])) {
            mapCryptedKeys.erase(pubkey.GetID());
            ok = false;
            break;
        }
        done.push_back(entry.first);
    }
    encrypted_batch = nullptr;
    if (!ok) {
        // Back to the state before: every key in the clear in memory, the
        // caller aborts its database transaction.
        for (const CKeyID& id : done) mapCryptedKeys.erase(id);
        return false;
    }
    ForgetKeys();
    return true;
}

bool LegacyScriptPubKeyMan::GetReservedDestination(const OutputType type, bool internal, CTxDestination& address, int64_t& index, CKeyPool& keypool)
{
    LOCK(cs_KeyStore);
    if (!CanGetAddresses(PurposeOf(type, internal))) return false;
    if (!ReserveKeyFromKeyPool(index, keypool, PurposeOf(type, internal))) return false;
    address = GetDestinationForKey(keypool.vchPubKey, type, GetScanSecret());
    return true;
}

void LegacyScriptPubKeyMan::MarkUnusedAddresses(const DestinationAddr& script)
{
    LOCK(cs_KeyStore);
    for (const CKeyID& keyid : GetAffectedKeys(script, *this)) {
        const auto mi = m_pool_key_to_index.find(keyid);
        if (mi != m_pool_key_to_index.end()) {
            WalletLogPrintf("%s: Detected a used keypool key, mark all keypool keys up to this key as used\n", __func__);
            MarkReserveKeysAsUsed(mi->second);
            if (!TopUp()) {
                WalletLogPrintf("%s: Topping up keypool failed (locked wallet)\n", __func__);
            }
        }

        // A key of an inactive chain: derive that chain ahead of it.
        const auto it = mapKeyMetadata.find(keyid);
        if (it == mapKeyMetadata.end()) continue;
        const CKeyMetadata& meta = it->second;
        if (meta.hd_seed_id.IsNull() || meta.hd_seed_id == m_hd_chain.seed_id) continue;

        KeyPurpose purpose;
        int64_t index;
        if (meta.zode_index) {
            purpose = KeyPurpose::ZODE;
            index = *meta.zode_index;
        } else if (meta.key_origin.path.size() >= 3) {
            purpose = (meta.key_origin.path[1] & ~BIP32_HARDENED_KEY_LIMIT) == 0 ? KeyPurpose::EXTERNAL : KeyPurpose::INTERNAL;
            index = meta.key_origin.path[2] & ~BIP32_HARDENED_KEY_LIMIT;
        } else {
            // Not a key this manager derived: its place on the chain is
            // unknown, so nothing is derived ahead of it.
            WalletLogPrintf("%s: Skipping a key of an inactive seed with a short key origin path\n", __func__);
            continue;
        }
        if (!TopUpInactiveHDChain(meta.hd_seed_id, index, purpose)) {
            WalletLogPrintf("%s: Adding inactive seed keys failed\n", __func__);
        }
    }
}

void LegacyScriptPubKeyMan::UpgradeKeyMetadata()
{
    LOCK(cs_KeyStore);
    if (m_storage.IsLocked() || m_storage.IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA)) return;

    auto batch = std::make_unique<WalletBatch>(m_storage.GetDatabase());
    for (auto& meta_pair : mapKeyMetadata) {
        CKeyMetadata& meta = meta_pair.second;
        if (meta.hd_seed_id.IsNull() || meta.has_key_origin || meta.hdKeypath == "s") continue;

        CKey key;
        // A seed that is not held leaves the key without origin.
        if (!GetKey(meta.hd_seed_id, key)) continue;
        CExtKey masterKey;
        ExtKeyWiper wipe({&masterKey});
        masterKey.SetSeed(key.begin(), key.size());
        const CKeyID master_id = masterKey.key.GetPubKey().GetID();
        std::copy(master_id.begin(), master_id.begin() + 4, meta.key_origin.fingerprint);
        if (!ParseHDKeypath(meta.hdKeypath, meta.key_origin.path)) {
            throw std::runtime_error("Invalid stored hdKeypath");
        }
        meta.has_key_origin = true;
        if (meta.nVersion < CKeyMetadata::VERSION_WITH_KEY_ORIGIN) {
            meta.nVersion = CKeyMetadata::VERSION_WITH_KEY_ORIGIN;
        }
        CPubKey pubkey;
        if (GetPubKey(meta_pair.first, pubkey)) {
            batch->WriteKeyMetadata(meta, pubkey, true);
        }
    }
}

bool LegacyScriptPubKeyMan::SetupGeneration(bool force)
{
    if ((CanGenerateKeys() && !force) || m_storage.IsLocked()) return false;
    SetHDSeed(GenerateNewSeed());
    return NewKeyPool();
}

bool LegacyScriptPubKeyMan::IsHDEnabled() const
{
    return !m_hd_chain.seed_id.IsNull();
}

bool LegacyScriptPubKeyMan::CanGetAddresses(KeyPurpose purpose) const
{
    LOCK(cs_KeyStore);
    if (purpose == KeyPurpose::INTERNAL && m_storage.CanSupportFeature(FEATURE_HD_SPLIT)) {
        return !setInternalKeyPool.empty() || CanGenerateKeys();
    }
    if (purpose == KeyPurpose::ZODE) {
        if (!m_zodeKeychain) return false;
        return !set_zode_keypool.empty() || CanGenerateKeys();
    }
    return KeypoolCountExternalKeys() > 0 || CanGenerateKeys();
}

bool LegacyScriptPubKeyMan::Upgrade(int prev_version, int new_version, bilingual_str& error)
{
    LOCK(cs_KeyStore);
    bool hd_upgrade = false;
    bool split_upgrade = false;
    if (IsFeatureSupported(new_version, FEATURE_HD) && !IsHDEnabled()) {
        WalletLogPrintf("Upgrading wallet to HD\n");
        m_storage.SetMinVersion(FEATURE_HD, nullptr);
        SetHDSeed(GenerateNewSeed());
        hd_upgrade = true;
    }
    if (!IsFeatureSupported(prev_version, FEATURE_HD_SPLIT) && IsFeatureSupported(new_version, FEATURE_HD_SPLIT)) {
        WalletLogPrintf("Upgrading wallet to use HD chain split\n");
        m_storage.SetMinVersion(FEATURE_PRE_SPLIT_KEYPOOL, nullptr);
        split_upgrade = true;
    }
    if (split_upgrade) {
        if (m_hd_chain.nVersion <= CHDChain::VERSION_HD_CHAIN_SPLIT) {
            m_hd_chain.nVersion = CHDChain::VERSION_HD_ZODE;
            WalletBatch batch(m_storage.GetDatabase());
            if (!batch.WriteHDChain(m_hd_chain)) {
                throw std::runtime_error(std::string(__func__) + ": writing chain failed");
            }
        }
        // Keys already in the pool were made on the receiving branch.
        MarkPreSplitKeys();
    }
    if (hd_upgrade && !TopUp()) {
        error = _("Unable to generate keys");
        return false;
    }
    return true;
}

bool LegacyScriptPubKeyMan::HavePrivateKeys() const
{
    LOCK(cs_KeyStore);
    return !mapKeys.empty() || !mapCryptedKeys.empty();
}

void LegacyScriptPubKeyMan::RewriteDB()
{
    LOCK(cs_KeyStore);
    setInternalKeyPool.clear();
    setExternalKeyPool.clear();
    set_zode_keypool.clear();
    m_pool_key_to_index.clear();
    // The pre-split pool and the reservations stay.
}

int64_t GetOldestKeyTimeInPool(const std::set<int64_t>& setKeyPool, WalletBatch& batch)
{
    if (setKeyPool.empty()) return GetTime();

    CKeyPool keypool;
    const int64_t nIndex = *(setKeyPool.begin());
    if (!batch.ReadPool(nIndex, keypool)) {
        throw std::runtime_error(std::string(__func__) + ": read oldest key in keypool failed");
    }
    assert(keypool.vchPubKey.IsValid());
    return keypool.nTime;
}

int64_t LegacyScriptPubKeyMan::GetOldestKeyPoolTime() const
{
    LOCK(cs_KeyStore);
    WalletBatch batch(m_storage.GetDatabase());

    int64_t oldestKey = GetOldestKeyTimeInPool(setExternalKeyPool, batch);
    if (IsHDEnabled() && m_storage.CanSupportFeature(FEATURE_HD_SPLIT)) {
        oldestKey = std::max(GetOldestKeyTimeInPool(setInternalKeyPool, batch), oldestKey);
        if (!set_pre_split_keypool.empty()) {
            oldestKey = std::max(GetOldestKeyTimeInPool(set_pre_split_keypool, batch), oldestKey);
        }
        if (!set_zode_keypool.empty()) {
            oldestKey = std::max(GetOldestKeyTimeInPool(set_zode_keypool, batch), oldestKey);
        }
    }
    return oldestKey;
}

size_t LegacyScriptPubKeyMan::KeypoolCountExternalKeys() const
{
    LOCK(cs_KeyStore);
    return setExternalKeyPool.size() + set_pre_split_keypool.size();
}

unsigned int LegacyScriptPubKeyMan::GetKeyPoolSize() const
{
    LOCK(cs_KeyStore);
    return setInternalKeyPool.size() + setExternalKeyPool.size() + set_pre_split_keypool.size();
}

int64_t LegacyScriptPubKeyMan::GetTimeFirstKey() const
{
    LOCK(cs_KeyStore);
    return nTimeFirstKey;
}

std::unique_ptr<SigningProvider> LegacyScriptPubKeyMan::GetSolvingProvider(const DestinationAddr&) const
{
    return std::make_unique<LegacySigningProvider>(*this);
}

bool LegacyScriptPubKeyMan::CanProvide(const DestinationAddr& script, SignatureData& sigdata)
{
    if (script.IsZODE()) return (IsMine(script) & ISMINE_SPENDABLE) != 0;

    const IsMineResult ismine = IsMineInner(*this, script.GetScript(), IsMineSigVersion::TOP, /*recurse_scripthash=*/false);
    if (ismine == IsMineResult::SPENDABLE || ismine == IsMineResult::WATCH_ONLY) {
        // The manager knows keys or scripts in it, or watches it.
        return true;
    }
    // Solvable with dummy signatures when the manager holds one of the keys.
    ProduceSignature(*this, DUMMY_SIGNATURE_CREATOR, script.GetScript(), sigdata);
    if (sigdata.signatures.empty()) return false;
    for (const auto& entry : sigdata.signatures) {
        if (HaveKey(entry.first)) return true;
    }
    return false;
}

bool LegacyScriptPubKeyMan::SignTransaction(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash, std::map<int, std::string>& input_errors) const
{
    return ::SignTransaction(tx, this, coins, sighash, input_errors);
}

SigningResult LegacyScriptPubKeyMan::SignMessage(const std::string& message, const PKHash& pkhash, std::string& str_sig) const
{
    CKey key;
    if (!GetKey(ToKeyID(pkhash), key)) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    if (MessageSign(key, message, str_sig)) return SigningResult::OK;
    return SigningResult::SIGNING_FAILED;
}

TransactionError LegacyScriptPubKeyMan::FillPSBT(PartiallySignedTransaction& psbtx, int sighash_type, bool sign, bool bip32derivs, int* n_signed) const
{
    if (n_signed) *n_signed = 0;
    for (unsigned int i = 0; i < psbtx.tx->vin.size(); ++i) {
        const CTxIn& txin = psbtx.tx->vin[i];
        PSBTInput& input = psbtx.inputs.at(i);

        if (PSBTInputSigned(input)) continue;

        // A signature with another sighash type would not match what the
        // creator asked for.
        if (sign && input.sighash_type > 0 && input.sighash_type != sighash_type) {
            return TransactionError::SIGHASH_MISMATCH;
        }

        if (input.non_witness_utxo) {
            if (txin.prevout.n >= input.non_witness_utxo->vout.size()) {
                return TransactionError::MISSING_INPUTS;
            }
        } else if (input.witness_utxo.IsNull()) {
            // No previous output: nothing to sign against.
            continue;
        }

        SignPSBTInput(HidingSigningProvider(this, !sign, !bip32derivs), psbtx, i, sighash_type);

        const bool signed_one = PSBTInputSigned(input);
        if (n_signed && (signed_one || !sign)) ++(*n_signed);
    }

    for (unsigned int i = 0; i < psbtx.tx->vout.size(); ++i) {
        UpdatePSBTOutput(HidingSigningProvider(this, true, !bip32derivs), psbtx, i);
    }
    return TransactionError::OK;
}

std::unique_ptr<CKeyMetadata> LegacyScriptPubKeyMan::GetMetadata(const CTxDestination& dest) const
{
    LOCK(cs_KeyStore);
    const CKeyID key_id = GetKeyForDestination(*this, dest);
    if (!key_id.IsNull()) {
        const auto it = mapKeyMetadata.find(key_id);
        if (it != mapKeyMetadata.end()) return std::make_unique<CKeyMetadata>(it->second);
    }
    const CScript scriptPubKey = GetScriptForDestination(dest);
    const auto it = m_script_metadata.find(CScriptID(scriptPubKey));
    if (it != m_script_metadata.end()) return std::make_unique<CKeyMetadata>(it->second);
    return nullptr;
}

uint256 LegacyScriptPubKeyMan::GetID() const
{
    return uint256::ONE;
}

void LegacyScriptPubKeyMan::UpdateTimeFirstKey(int64_t nCreateTime)
{
    AssertLockHeld(cs_KeyStore);
    if (nCreateTime <= 1) {
        // The birth time is not known: the beginning of time.
        nTimeFirstKey = 1;
    } else if (!nTimeFirstKey || nCreateTime < nTimeFirstKey) {
        nTimeFirstKey = nCreateTime;
    }
}

bool LegacyScriptPubKeyMan::LoadKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(cs_KeyStore);
    // Plain keys beside encrypted ones: the file is corrupt.
    if (!mapCryptedKeys.empty()) return false;
    return AddKeyPubKeyInner(key, pubkey);
}

bool LegacyScriptPubKeyMan::AddKeyPubKey(const CKey& secret, const CPubKey& pubkey)
{
    LOCK(cs_KeyStore);
    WalletBatch batch(m_storage.GetDatabase());
    return AddKeyPubKeyWithDB(batch, secret, pubkey);
}

bool LegacyScriptPubKeyMan::AddKeyPubKeyWithDB(WalletBatch& batch, const CKey& secret, const CPubKey& pubkey)
{
    AssertLockHeld(cs_KeyStore);
    // A wallet without private keys never receives one.
    assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));

    const bool needsDB = encrypted_batch == nullptr;
    if (needsDB) encrypted_batch = &batch;
    const bool stored = AddKeyPubKeyInner(secret, pubkey);
    if (needsDB) encrypted_batch = nullptr;
    if (!stored) return false;

    // A watched script of this key is now owned. Erased through `batch`:
    // it may hold a transaction that another batch would wait for.
    if (HaveWatchOnly()) {
        for (const CScript& script : {GetScriptForDestination(PKHash(pubkey)), GetScriptForRawPubKey(pubkey)}) {
            if (HaveWatchOnly(script)) RemoveWatchOnlyWithDB(batch, script);
        }
    }

    if (m_storage.HasEncryptionKeys()) {
        // The encrypted record was written by AddCryptedKey.
        UnsetBlankWalletFlag(batch);
        return true;
    }
    return batch.WriteKey(pubkey, secret.GetPrivKey(), mapKeyMetadata[pubkey.GetID()]);
}

void LegacyScriptPubKeyMan::UnsetBlankWalletFlag(WalletBatch& batch)
{
    // Only a change is written: a refill would otherwise rewrite the flags
    // once per key.
    if (m_storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET)) m_storage.UnsetBlankWalletFlag(batch);
}

bool LegacyScriptPubKeyMan::AddKeyPubKeyInner(const CKey& key, const CPubKey& pubkey)
{
    LOCK(cs_KeyStore);
    if (!m_storage.HasEncryptionKeys()) {
        return FillableSigningProvider::AddKeyPubKey(key, pubkey);
    }
    if (m_storage.IsLocked()) return false;

    std::vector<unsigned char> crypted;
    if (!EncryptPrivateKey(m_storage.GetEncryptionKey(), key, pubkey, crypted)) return false;
    return AddCryptedKey(pubkey, crypted);
}

bool LegacyScriptPubKeyMan::LoadCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret, bool checksum_valid)
{
    LOCK(cs_KeyStore);
    // Encrypted keys beside plain ones: the file is corrupt.
    if (!mapKeys.empty()) return false;
    if (!checksum_valid) fDecryptionThoroughlyChecked = false;
    return AddCryptedKeyInner(vchPubKey, vchCryptedSecret);
}

bool LegacyScriptPubKeyMan::AddCryptedKeyInner(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(cs_KeyStore);
    if (!mapKeys.empty()) return false;
    mapCryptedKeys[vchPubKey.GetID()] = std::make_pair(vchPubKey, vchCryptedSecret);
    ImplicitlyLearnRelatedKeyScripts(vchPubKey);
    return true;
}

bool LegacyScriptPubKeyMan::AddCryptedKey(const CPubKey& vchPubKey, const std::vector<unsigned char>& vchCryptedSecret)
{
    LOCK(cs_KeyStore);
    if (!AddCryptedKeyInner(vchPubKey, vchCryptedSecret)) return false;
    const CKeyMetadata& meta = mapKeyMetadata[vchPubKey.GetID()];
    if (encrypted_batch) return encrypted_batch->WriteCryptedKey(vchPubKey, vchCryptedSecret, meta);
    WalletBatch batch(m_storage.GetDatabase());
    return batch.WriteCryptedKey(vchPubKey, vchCryptedSecret, meta);
}

bool LegacyScriptPubKeyMan::HaveWatchOnly(const CScript& dest) const
{
    LOCK(cs_KeyStore);
    return setWatchOnly.count(dest) > 0;
}

bool LegacyScriptPubKeyMan::HaveWatchOnly() const
{
    LOCK(cs_KeyStore);
    return !setWatchOnly.empty();
}

bool LegacyScriptPubKeyMan::RemoveWatchOnly(const CScript& dest)
{
    WalletBatch batch(m_storage.GetDatabase());
    return RemoveWatchOnlyWithDB(batch, dest);
}

bool LegacyScriptPubKeyMan::RemoveWatchOnlyWithDB(WalletBatch& batch, const CScript& dest)
{
    {
        LOCK(cs_KeyStore);
        setWatchOnly.erase(dest);
        CPubKey pubKey;
        if (ExtractPubKey(dest, pubKey)) mapWatchKeys.erase(pubKey.GetID());
        // Scripts learned for that key stay in mapScripts.
    }
    if (!HaveWatchOnly()) NotifyWatchonlyChanged(false);
    return batch.EraseWatchOnly(dest);
}

bool LegacyScriptPubKeyMan::LoadWatchOnly(const CScript& dest)
{
    return AddWatchOnlyInMem(dest);
}

bool LegacyScriptPubKeyMan::AddWatchOnlyInMem(const CScript& dest)
{
    LOCK(cs_KeyStore);
    setWatchOnly.insert(dest);
    CPubKey pubKey;
    if (ExtractPubKey(dest, pubKey)) {
        mapWatchKeys[pubKey.GetID()] = pubKey;
        ImplicitlyLearnRelatedKeyScripts(pubKey);
    }
    return true;
}

bool LegacyScriptPubKeyMan::AddWatchOnlyWithDB(WalletBatch& batch, const CScript& dest)
{
    if (!AddWatchOnlyInMem(dest)) return false;
    const CKeyMetadata& meta = m_script_metadata[CScriptID(dest)];
    UpdateTimeFirstKey(meta.nCreateTime);
    NotifyWatchonlyChanged(true);
    if (batch.WriteWatchOnly(dest, meta)) {
        UnsetBlankWalletFlag(batch);
        return true;
    }
    return false;
}

bool LegacyScriptPubKeyMan::AddWatchOnlyWithDB(WalletBatch& batch, const CScript& dest, int64_t create_time)
{
    m_script_metadata[CScriptID(dest)].nCreateTime = create_time;
    return AddWatchOnlyWithDB(batch, dest);
}

bool LegacyScriptPubKeyMan::AddWatchOnly(const CScript& dest)
{
    WalletBatch batch(m_storage.GetDatabase());
    return AddWatchOnlyWithDB(batch, dest);
}

bool LegacyScriptPubKeyMan::AddWatchOnly(const CScript& dest, int64_t nCreateTime)
{
    m_script_metadata[CScriptID(dest)].nCreateTime = nCreateTime;
    return AddWatchOnly(dest);
}

void LegacyScriptPubKeyMan::LoadHDChain(const CHDChain& chain)
{
    LOCK(cs_KeyStore);
    m_hd_chain = chain;
}

void LegacyScriptPubKeyMan::AddHDChain(const CHDChain& chain)
{
    LOCK(cs_KeyStore);
    WalletBatch batch(m_storage.GetDatabase());
    if (!batch.WriteHDChain(chain)) {
        throw std::runtime_error(std::string(__func__) + ": writing chain failed");
    }
    if (!m_hd_chain.seed_id.IsNull()) AddInactiveHDChain(m_hd_chain);
    m_hd_chain = chain;
}

void LegacyScriptPubKeyMan::AddInactiveHDChain(const CHDChain& chain)
{
    LOCK(cs_KeyStore);
    assert(!chain.seed_id.IsNull());
    m_inactive_hd_chains[chain.seed_id] = chain;
}

bool LegacyScriptPubKeyMan::HaveKey(const CKeyID& address) const
{
    LOCK(cs_KeyStore);
    if (!m_storage.HasEncryptionKeys()) return FillableSigningProvider::HaveKey(address);
    return mapCryptedKeys.count(address) > 0;
}

bool LegacyScriptPubKeyMan::GetKey(const CKeyID& address, CKey& keyOut) const
{
    // Asked before the key store's lock is taken, since the wallet's lock
    // (which IsLocked takes) comes first.
    const bool locked = m_storage.IsLocked();
    LOCK(cs_KeyStore);
    if (!m_storage.HasEncryptionKeys()) return FillableSigningProvider::GetKey(address, keyOut);

    const auto mi = mapCryptedKeys.find(address);
    if (mi == mapCryptedKeys.end()) return false;
    // Locked: the master key is empty and nothing decrypts.
    if (locked) return false;
    return DecryptKey(m_storage.GetEncryptionKey(), mi->second.second, mi->second.first, keyOut);
}

bool LegacyScriptPubKeyMan::GetKeyOrigin(const CKeyID& keyID, KeyOriginInfo& info) const
{
    // Signing asks this for every key it signs with, dummy signatures of a
    // coin listing included: only the origin is copied, not the metadata.
    LOCK(cs_KeyStore);
    const auto it = mapKeyMetadata.find(keyID);
    if (it != mapKeyMetadata.end() && it->second.has_key_origin) {
        const KeyOriginInfo& origin = it->second.key_origin;
        std::copy(origin.fingerprint, origin.fingerprint + 4, info.fingerprint);
        info.path = origin.path;
    } else {
        // A single key is its own master.
        std::copy(keyID.begin(), keyID.begin() + 4, info.fingerprint);
    }
    return true;
}

bool LegacyScriptPubKeyMan::GetWatchPubKey(const CKeyID& address, CPubKey& pubkey_out) const
{
    LOCK(cs_KeyStore);
    const auto it = mapWatchKeys.find(address);
    if (it == mapWatchKeys.end()) return false;
    pubkey_out = it->second;
    return true;
}

bool LegacyScriptPubKeyMan::GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    LOCK(cs_KeyStore);
    if (!m_storage.HasEncryptionKeys()) {
        if (!FillableSigningProvider::GetPubKey(address, vchPubKeyOut)) {
            return GetWatchPubKey(address, vchPubKeyOut);
        }
        return true;
    }
    const auto mi = mapCryptedKeys.find(address);
    if (mi != mapCryptedKeys.end()) {
        vchPubKeyOut = mi->second.first;
        return true;
    }
    return GetWatchPubKey(address, vchPubKeyOut);
}

std::set<CKeyID> LegacyScriptPubKeyMan::GetKeys() const
{
    LOCK(cs_KeyStore);
    if (!m_storage.HasEncryptionKeys()) return FillableSigningProvider::GetKeys();
    std::set<CKeyID> set_address;
    for (const auto& mi : mapCryptedKeys) set_address.insert(mi.first);
    return set_address;
}

CPubKey LegacyScriptPubKeyMan::GenerateNewKey(WalletBatch& batch, CHDChain& hd_chain, KeyPurpose purpose)
{
    assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    AssertLockHeld(cs_KeyStore);
    const bool fCompressed = m_storage.CanSupportFeature(FEATURE_COMPRPUBKEY);

    CKey secret;
    const int64_t nCreationTime = GetTime();
    CKeyMetadata metadata(nCreationTime);

    CPubKey pubkey;
    if (IsHDEnabled()) {
        pubkey = DeriveNewChildKey(batch, metadata, secret, hd_chain, m_storage.CanSupportFeature(FEATURE_HD_SPLIT) ? purpose : KeyPurpose::EXTERNAL);
    } else {
        secret.MakeNewKey(fCompressed);
        pubkey = secret.GetPubKey();
    }

    if (fCompressed) m_storage.SetMinVersion(FEATURE_COMPRPUBKEY, nullptr);

    assert(KeyMatchesPubKey(secret, pubkey));

    mapKeyMetadata[pubkey.GetID()] = metadata;
    UpdateTimeFirstKey(nCreationTime);

    // A key is not stored when its write fails (a full disk): the caller
    // learns which file and why, as createwallet says it.
    if (!AddKeyPubKeyWithDB(batch, secret, pubkey)) {
        throw std::runtime_error(WalletWriteFailureText(m_storage.GetDatabase().Filename()) +
                                 " (a new key was not stored)");
    }
    return pubkey;
}

struct LegacyScriptPubKeyMan::ChainKeyCache {
    CKeyID seed_id;
    unsigned char fingerprint[4] = {0, 0, 0, 0};
    CExtKey chain[2]; // m/0'/0' and m/0'/1'
    bool have_chain[2] = {false, false};
    CExtKey child;    // scratch: the chain code of m/0'/p'/n'

    ~ChainKeyCache()
    {
        for (CExtKey& key : chain) WipeExtKey(key);
        WipeExtKey(child);
    }
};

void LegacyScriptPubKeyMan::ChainKeyCacheDeleter::operator()(ChainKeyCache* cache) const
{
    cache->~ChainKeyCache();
    secure_allocator<ChainKeyCache>().deallocate(cache, 1); // wipes the memory
}

// Keeps the chain keys for the extent of one operation; the outermost scope
// releases them.
class LegacyScriptPubKeyMan::ChainKeyScope
{
public:
    explicit ChainKeyScope(LegacyScriptPubKeyMan& spkm) EXCLUSIVE_LOCKS_REQUIRED(spkm.cs_KeyStore)
        : m_spkm(spkm), m_outer(!spkm.m_chain_keys_scoped)
    {
        m_spkm.m_chain_keys_scoped = true;
    }
    ~ChainKeyScope()
    {
        AssertLockHeld(m_spkm.cs_KeyStore);
        if (!m_outer) return;
        m_spkm.m_chain_keys.reset();
        m_spkm.m_chain_keys_scoped = false;
    }
    ChainKeyScope(const ChainKeyScope&) = delete;
    ChainKeyScope& operator=(const ChainKeyScope&) = delete;

private:
    LegacyScriptPubKeyMan& m_spkm;
    const bool m_outer;
};

LegacyScriptPubKeyMan::ChainKeyCache& LegacyScriptPubKeyMan::ChainKeys(const CKeyID& seed_id)
{
    if (m_chain_keys && m_chain_keys->seed_id == seed_id) return *m_chain_keys;
    m_chain_keys.reset();

    CKey seed;
    if (!GetKey(seed_id, seed)) {
        throw std::runtime_error("DeriveNewChildKey: seed not found");
    }
    ChainKeyCache* raw = secure_allocator<ChainKeyCache>().allocate(1);
    new (raw) ChainKeyCache();
    m_chain_keys.reset(raw);
    ChainKeyCache& cache = *m_chain_keys;
    cache.seed_id = seed_id;

    CExtKey master;  // m
    CExtKey account; // m/0'
    ExtKeyWiper wipe({&master, &account});
    master.SetSeed(seed.begin(), seed.size());
    const CKeyID master_id = master.key.GetPubKey().GetID();
    std::copy(master_id.begin(), master_id.begin() + 4, cache.fingerprint);
    DeriveOrThrow(master, account, BIP32_HARDENED_KEY_LIMIT, "DeriveNewChildKey");
    for (uint32_t p : {0u, 1u}) {
        DeriveOrThrow(account, cache.chain[p], p | BIP32_HARDENED_KEY_LIMIT, "DeriveNewChildKey");
        cache.have_chain[p] = true;
    }
    return cache;
}

CPubKey LegacyScriptPubKeyMan::DeriveNewChildKey(WalletBatch& batch, CKeyMetadata& metadata, CKey& secret, CHDChain& hd_chain, KeyPurpose purpose)
{
    ChainKeyScope scope(*this);
    ChainKeyCache& keys = ChainKeys(hd_chain.seed_id);
    if (purpose == KeyPurpose::ZODE && !m_zodeKeychain) {
        throw std::runtime_error(std::string(__func__) + ": ZODE keychain not found");
    }
    // Change and extension-block keys exist only in wallets with split chains.
    assert(purpose == KeyPurpose::EXTERNAL || m_storage.CanSupportFeature(FEATURE_HD_SPLIT));
    const uint32_t p = static_cast<uint32_t>(purpose);

    CPubKey pubkey;
    uint32_t& counter = GetChainCounter(hd_chain, purpose);
    do {
        if (purpose == KeyPurpose::ZODE) {
            const SecretKey spend_key = m_zodeKeychain->GetSpendKey(counter);
            secret.Set(spend_key.data(), spend_key.data() + spend_key.size(), true);
            metadata.zode_index = counter;
            metadata.hdKeypath = "x/" + ToString(counter);
            metadata.key_origin.path = std::vector<uint32_t>{counter};
        } else {
            // A hardened child needs only the parent's secret and chain
            // code (CExtKey::Derive would also compute the parent's public
            // key for a fingerprint nobody reads).
            if (!keys.chain[p].key.Derive(secret, keys.child.chaincode, counter | BIP32_HARDENED_KEY_LIMIT, keys.chain[p].chaincode)) {
                throw std::runtime_error(std::string(__func__) + ": key derivation failed");
            }
            metadata.hdKeypath = "m/0'/" + ToString(p) + "'/" + ToString(counter) + "'";
            metadata.key_origin.path = std::vector<uint32_t>{BIP32_HARDENED_KEY_LIMIT, p | BIP32_HARDENED_KEY_LIMIT, counter | BIP32_HARDENED_KEY_LIMIT};
        }
        ++counter;
        pubkey = secret.GetPubKey();
    } while (HaveKey(pubkey.GetID()));

    metadata.hd_seed_id = hd_chain.seed_id;
    std::copy(keys.fingerprint, keys.fingerprint + 4, metadata.key_origin.fingerprint);
    metadata.has_key_origin = true;

    if (hd_chain.seed_id == m_hd_chain.seed_id && !batch.WriteHDChain(hd_chain)) {
        throw std::runtime_error(WalletWriteFailureText(m_storage.GetDatabase().Filename()) +
                                 " (the key chain's next position was not stored)");
    }
    return pubkey;
}

void LegacyScriptPubKeyMan::LoadKeyPool(int64_t nIndex, const CKeyPool& keypool)
{
    LOCK(cs_KeyStore);
    if (keypool.fZODE) {
        set_zode_keypool.insert(nIndex);
    } else if (keypool.m_pre_split) {
        set_pre_split_keypool.insert(nIndex);
    } else if (keypool.fInternal) {
        setInternalKeyPool.insert(nIndex);
    } else {
        setExternalKeyPool.insert(nIndex);
    }
    m_max_keypool_index = std::max(m_max_keypool_index, nIndex);
    const CKeyID keyid = keypool.vchPubKey.GetID();
    m_pool_key_to_index[keyid] = nIndex;

    // Stored metadata read later replaces this one.
    if (mapKeyMetadata.count(keyid) == 0) mapKeyMetadata[keyid] = CKeyMetadata(keypool.nTime);
}

bool LegacyScriptPubKeyMan::CanGenerateKeys() const
{
    // A wallet without private keys makes none, whatever its version: a file
    // written before HD wallets existed may still carry the flag. The wallet
    // is asked before the key store's lock is taken, since the wallet's lock
    // comes first.
    if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) return false;
    const bool can_support_hd = m_storage.CanSupportFeature(FEATURE_HD);
    LOCK(cs_KeyStore);
    return IsHDEnabled() || !can_support_hd;
}

CPubKey LegacyScriptPubKeyMan::GenerateNewSeed()
{
    assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    CKey key;
    key.MakeNewKey(true);
    return DeriveNewSeed(key);
}

CPubKey LegacyScriptPubKeyMan::DeriveNewSeed(const CKey& key)
{
    const int64_t nCreationTime = GetTime();
    CKeyMetadata metadata(nCreationTime);

    const CPubKey seed = key.GetPubKey();
    assert(key.VerifyPubKey(seed));

    metadata.hdKeypath = "s";
    metadata.has_key_origin = false;
    metadata.hd_seed_id = seed.GetID();

    LOCK(cs_KeyStore);
    mapKeyMetadata[seed.GetID()] = metadata;
    if (!AddKeyPubKey(key, seed)) {
        throw std::runtime_error(std::string(__func__) + ": AddKeyPubKey failed");
    }
    return seed;
}

void LegacyScriptPubKeyMan::SetHDSeed(const CPubKey& seed)
{
    LOCK(cs_KeyStore);
    CHDChain newHdChain;
    newHdChain.nVersion = m_storage.CanSupportFeature(FEATURE_HD_SPLIT) ? CHDChain::VERSION_HD_ZODE : CHDChain::VERSION_HD_BASE;
    newHdChain.seed_id = seed.GetID();
    AddHDChain(newHdChain);

    // The blank flag goes first: a blank wallet given a seed gets its
    // extension-block keychain (and addresses) at once, not at its next load.
    {
        WalletBatch batch(m_storage.GetDatabase());
        UnsetBlankWalletFlag(batch);
    }
    LoadZODEKeychain();
    NotifyCanGetAddressesChanged();
}

bool LegacyScriptPubKeyMan::NewKeyPool()
{
    if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) return false;
    {
        LOCK(cs_KeyStore);
        WalletBatch batch(m_storage.GetDatabase());
        for (std::set<int64_t>* pool : {&setInternalKeyPool, &setExternalKeyPool, &set_pre_split_keypool, &set_zode_keypool}) {
            for (const int64_t nIndex : *pool) batch.ErasePool(nIndex);
            pool->clear();
        }
        m_pool_key_to_index.clear();

        if (!TopUp()) return false;
        WalletLogPrintf("LegacyScriptPubKeyMan::NewKeyPool rewrote keypool\n");
    }
    return true;
}

bool LegacyScriptPubKeyMan::TopUp(unsigned int kpSize)
{
    if (!CanGenerateKeys()) return false;
    {
        LOCK(cs_KeyStore);
        if (m_storage.IsLocked()) return false;

        unsigned int nTargetSize;
        if (kpSize > 0) {
            nTargetSize = kpSize;
        } else {
            nTargetSize = static_cast<unsigned int>(std::max<int64_t>(gArgs.GetArg("-keypool", DEFAULT_KEYPOOL_SIZE), 0));
        }
        nTargetSize = std::max(nTargetSize, 1u);

        const auto missing = [nTargetSize](size_t have) -> int64_t {
            return std::max<int64_t>(static_cast<int64_t>(nTargetSize) - static_cast<int64_t>(have), 0);
        };
        const int64_t missingExternal = missing(setExternalKeyPool.size());
        int64_t missingInternal = missing(setInternalKeyPool.size());
        int64_t missingZODE = missing(set_zode_keypool.size());

        if (!IsHDEnabled() || !m_storage.CanSupportFeature(FEATURE_HD_SPLIT)) {
            // A wallet without the split makes no extra change keys.
            missingInternal = 0;
        }
        if (!m_zodeKeychain) missingZODE = 0;

        const int64_t total = missingInternal + missingZODE + missingExternal;
        if (total > 0) {
            // One transaction for the whole refill: the file gets every new
            // key, pool entry and counter, or none of them.
            WalletBatch batch(m_storage.GetDatabase());
            const bool txn = batch.TxnBegin();
            ChainKeyScope scope(*this);
            for (int64_t i = total; i--;) {
                KeyPurpose purpose = KeyPurpose::EXTERNAL;
                if (i < missingInternal) {
                    purpose = KeyPurpose::INTERNAL;
                } else if (i < missingInternal + missingZODE) {
                    purpose = KeyPurpose::ZODE;
                }
                const CPubKey pubkey = GenerateNewKey(batch, m_hd_chain, purpose);
                AddKeypoolPubkeyWithDB(pubkey, purpose, batch);
            }
            if (txn && !batch.TxnCommit()) {
                throw std::runtime_error(WalletWriteFailureText(m_storage.GetDatabase().Filename()) +
                                         " (the new keys were not stored)");
            }
        }
        if (total > 0) {
            WalletLogPrintf("keypool added %d keys (%d internal, %d ZODE), size=%u (%u internal, %u ZODE)\n",
                            total, missingInternal, missingZODE,
                            setInternalKeyPool.size() + setExternalKeyPool.size() + set_pre_split_keypool.size() + set_zode_keypool.size(),
                            setInternalKeyPool.size(), set_zode_keypool.size());
        }
    }
    NotifyCanGetAddressesChanged();
    return true;
}

void LegacyScriptPubKeyMan::AddKeypoolPubkeyWithDB(const CPubKey& pubkey, KeyPurpose purpose, WalletBatch& batch)
{
    LOCK(cs_KeyStore);
    assert(m_max_keypool_index < std::numeric_limits<int64_t>::max());
    const int64_t index = ++m_max_keypool_index;
    if (!batch.WritePool(index, CKeyPool(pubkey, purpose == KeyPurpose::INTERNAL, purpose == KeyPurpose::ZODE))) {
        throw std::runtime_error(WalletWriteFailureText(m_storage.GetDatabase().Filename()) +
                                 " (a key pool entry was not stored)");
    }
    if (purpose == KeyPurpose::INTERNAL) {
        setInternalKeyPool.insert(index);
    } else if (purpose == KeyPurpose::ZODE) {
        set_zode_keypool.insert(index);
    } else {
        setExternalKeyPool.insert(index);
    }
    m_pool_key_to_index[pubkey.GetID()] = index;
}

void LegacyScriptPubKeyMan::KeepDestination(int64_t nIndex, const OutputType& type)
{
    // The caller holds cs_wallet; the pool maps are guarded by cs_KeyStore.
    LOCK(cs_KeyStore);
    const auto it = m_index_to_reserved_key.find(nIndex);
    // An index that is not reserved changes nothing: erasing its record
    // would drop a key still sitting in a pool.
    CHECK_NONFATAL(it != m_index_to_reserved_key.end());

    WalletBatch batch(m_storage.GetDatabase());
    batch.ErasePool(nIndex);
    CPubKey pubkey;
    [[maybe_unused]] const bool have_pk = GetPubKey(it->second, pubkey);
    assert(have_pk);
    LearnRelatedScripts(pubkey, type);
    m_index_to_reserved_key.erase(it);
    WalletLogPrintf("keypool keep %d\n", nIndex);
}

void LegacyScriptPubKeyMan::ReturnDestination(int64_t nIndex, KeyPurpose purpose, const CTxDestination&)
{
    {
        LOCK(cs_KeyStore);
        const auto it = m_index_to_reserved_key.find(nIndex);
        CHECK_NONFATAL(it != m_index_to_reserved_key.end());
        if (purpose == KeyPurpose::INTERNAL) {
            setInternalKeyPool.insert(nIndex);
        } else if (purpose == KeyPurpose::ZODE) {
            set_zode_keypool.insert(nIndex);
        } else if (!set_pre_split_keypool.empty()) {
            set_pre_split_keypool.insert(nIndex);
        } else {
            setExternalKeyPool.insert(nIndex);
        }
        m_pool_key_to_index[it->second] = nIndex;
        m_index_to_reserved_key.erase(it);
        NotifyCanGetAddressesChanged();
    }
    WalletLogPrintf("keypool return %d\n", nIndex);
}

bool LegacyScriptPubKeyMan::GetKeyFromPool(CPubKey& result, const OutputType type, bool internal, std::string& error)
{
    const KeyPurpose purpose = PurposeOf(type, internal);
    error = _("Error: Keypool ran out, please call keypoolrefill first").translated;
    if (!CanGetAddresses(purpose)) return false;

    CKeyPool keypool;
    LOCK(cs_KeyStore);
    int64_t nIndex;
    if (!ReserveKeyFromKeyPool(nIndex, keypool, purpose)) {
        if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) return false;
        if (m_storage.IsLocked()) return false;
        WalletBatch batch(m_storage.GetDatabase());
        result = GenerateNewKey(batch, m_hd_chain, purpose);
        error.clear();
        return true;
    }
    // The key leaves the pool in the file before it is handed out: a key
    // whose entry stays would be handed out again after a restart.
    {
        WalletBatch batch(m_storage.GetDatabase());
        if (!batch.ErasePool(nIndex)) {
            ReturnDestination(nIndex, purpose, CNoDestination());
            error = WalletWriteFailureText(m_storage.GetDatabase().Filename()) + " (the address was not stored)";
            return false;
        }
    }
    const auto it = m_index_to_reserved_key.find(nIndex);
    CHECK_NONFATAL(it != m_index_to_reserved_key.end());
    LearnRelatedScripts(keypool.vchPubKey, type);
    m_index_to_reserved_key.erase(it);
    WalletLogPrintf("keypool keep %d\n", nIndex);
    result = keypool.vchPubKey;
    error.clear();
    return true;
}

bool LegacyScriptPubKeyMan::ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPool& keypool, KeyPurpose purpose)
{
    nIndex = -1;
    keypool.vchPubKey = CPubKey();
    {
        LOCK(cs_KeyStore);
        const bool hd_split = IsHDEnabled() && m_storage.CanSupportFeature(FEATURE_HD_SPLIT);
        const bool fReturningInternal = purpose == KeyPurpose::INTERNAL &&
                                        (hd_split || m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
        const bool fZODE = purpose == KeyPurpose::ZODE && hd_split;

        std::set<int64_t>* setKeyPool;
        if (fZODE) {
            setKeyPool = &set_zode_keypool;
        } else if (!set_pre_split_keypool.empty()) {
            setKeyPool = &set_pre_split_keypool;
        } else if (fReturningInternal) {
            setKeyPool = &setInternalKeyPool;
        } else {
            setKeyPool = &setExternalKeyPool;
        }
        if (setKeyPool->empty()) return false;

        WalletBatch batch(m_storage.GetDatabase());
        const auto it = setKeyPool->begin();
        nIndex = *it;
        setKeyPool->erase(it);
        if (!batch.ReadPool(nIndex, keypool)) {
            throw std::runtime_error(std::string(__func__) + ": read failed");
        }
        CPubKey pk;
        if (!GetPubKey(keypool.vchPubKey.GetID(), pk)) {
            throw std::runtime_error(std::string(__func__) + ": unknown key in key pool");
        }
        if (keypool.fZODE != fZODE) {
            throw std::runtime_error(std::string(__func__) + ": keypool entry misclassified");
        }
        // A pre-split entry serves either side.
        if (setKeyPool != &set_pre_split_keypool && keypool.fInternal != fReturningInternal) {
            throw std::runtime_error(std::string(__func__) + ": keypool entry misclassified");
        }
        if (!keypool.vchPubKey.IsValid()) {
            throw std::runtime_error(std::string(__func__) + ": keypool entry invalid");
        }
        assert(m_index_to_reserved_key.count(nIndex) == 0);
        m_index_to_reserved_key[nIndex] = keypool.vchPubKey.GetID();
        m_pool_key_to_index.erase(keypool.vchPubKey.GetID());
        WalletLogPrintf("keypool reserve %d\n", nIndex);
    }
    NotifyCanGetAddressesChanged();
    return true;
}

bool LegacyScriptPubKeyMan::GetNewDestination(const OutputType type, CTxDestination& dest, std::string& error)
{
    LOCK(cs_KeyStore);
    error.clear();

    CPubKey new_key;
    if (!GetKeyFromPool(new_key, type, /*internal=*/false, error)) return false;
    LearnRelatedScripts(new_key, type);
    dest = GetDestinationForKey(new_key, type, GetScanSecret());
    return true;
}

void LegacyScriptPubKeyMan::LearnRelatedScripts(const CPubKey& key, OutputType type)
{
    if (key.IsCompressed() && (type == OutputType::P2SH_SEGWIT || type == OutputType::BECH32)) {
        const CScript witprog = GetScriptForDestination(WitnessV0KeyHash(key));
        // The key must be held or watched already.
        assert(IsSolvable(*this, witprog));
        AddCScript(witprog);
    }
}

void LegacyScriptPubKeyMan::LearnAllRelatedScripts(const CPubKey& key)
{
    // One script serves every output type of the key.
    LearnRelatedScripts(key, OutputType::P2SH_SEGWIT);
}

void LegacyScriptPubKeyMan::MarkReserveKeysAsUsed(int64_t keypool_id)
{
    AssertLockHeld(cs_KeyStore);
    std::set<int64_t>* setKeyPool;
    if (set_zode_keypool.count(keypool_id)) {
        setKeyPool = &set_zode_keypool;
    } else if (setInternalKeyPool.count(keypool_id)) {
        setKeyPool = &setInternalKeyPool;
    } else {
        assert(setExternalKeyPool.count(keypool_id) || set_pre_split_keypool.count(keypool_id));
        setKeyPool = set_pre_split_keypool.empty() ? &setExternalKeyPool : &set_pre_split_keypool;
    }
    const bool zode_pool = setKeyPool == &set_zode_keypool;

    WalletBatch batch(m_storage.GetDatabase());
    auto it = setKeyPool->begin();
    while (it != setKeyPool->end() && *it <= keypool_id) {
        const int64_t index = *(it++);
        CKeyPool keypool;
        if (batch.ReadPool(index, keypool)) {
            m_pool_key_to_index.erase(keypool.vchPubKey.GetID());
        }
        if (!zode_pool) LearnAllRelatedScripts(keypool.vchPubKey);
        batch.ErasePool(index);
        WalletLogPrintf("keypool index %d removed\n", index);
        setKeyPool->erase(index);
    }
}

std::vector<CKeyID> GetAffectedKeys(const DestinationAddr& spk, const SigningProvider& provider)
{
    if (spk.IsZODE()) return {spk.GetZODEAddress().B().GetID()};

    std::vector<DestinationAddr> dummy;
    FlatSigningProvider out;
    InferDescriptor(spk, provider)->Expand(0, DUMMY_SIGNING_PROVIDER, dummy, out);
    std::vector<CKeyID> ret;
    for (const auto& entry : out.pubkeys) ret.push_back(entry.first);
    return ret;
}

void LegacyScriptPubKeyMan::MarkPreSplitKeys()
{
    AssertLockHeld(cs_KeyStore);
    WalletBatch batch(m_storage.GetDatabase());
    for (auto it = setExternalKeyPool.begin(); it != setExternalKeyPool.end();) {
        const int64_t index = *it;
        CKeyPool keypool;
        if (!batch.ReadPool(index, keypool)) {
            throw std::runtime_error(std::string(__func__) + ": read keypool entry failed");
        }
        keypool.m_pre_split = true;
        if (!batch.WritePool(index, keypool)) {
            throw std::runtime_error(std::string(__func__) + ": writing modified keypool entry failed");
        }
        set_pre_split_keypool.insert(index);
        it = setExternalKeyPool.erase(it);
    }
}

bool LegacyScriptPubKeyMan::AddCScript(const CScript& redeemScript)
{
    WalletBatch batch(m_storage.GetDatabase());
    return AddCScriptWithDB(batch, redeemScript);
}

bool LegacyScriptPubKeyMan::AddCScriptWithDB(WalletBatch& batch, const CScript& redeemScript)
{
    if (!FillableSigningProvider::AddCScript(redeemScript)) return false;
    if (batch.WriteCScript(Hash160(redeemScript), redeemScript)) {
        UnsetBlankWalletFlag(batch);
        return true;
    }
    return false;
}

bool LegacyScriptPubKeyMan::LoadCScript(const CScript& redeemScript)
{
    // A redeem script above the element size can never be spent: warn and
    // go on loading.
    if (redeemScript.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        const std::string strAddr = EncodeDestination(ScriptHash(redeemScript));
        WalletLogPrintf("%s: Warning: This wallet contains a redeemScript of size %i which exceeds maximum size %i thus can never be redeemed. Do not use address %s.\n",
                        __func__, redeemScript.size(), MAX_SCRIPT_ELEMENT_SIZE, strAddr);
        return true;
    }
    return FillableSigningProvider::AddCScript(redeemScript);
}

void LegacyScriptPubKeyMan::LoadKeyMetadata(const CKeyID& keyID, const CKeyMetadata& meta)
{
    LOCK(cs_KeyStore);
    UpdateTimeFirstKey(meta.nCreateTime);
    mapKeyMetadata[keyID] = meta;
}

void LegacyScriptPubKeyMan::LoadScriptMetadata(const CScriptID& script_id, const CKeyMetadata& meta)
{
    LOCK(cs_KeyStore);
    UpdateTimeFirstKey(meta.nCreateTime);
    m_script_metadata[script_id] = meta;
}

bool LegacyScriptPubKeyMan::AddKeyOriginWithDB(WalletBatch& batch, const CPubKey& pubkey, const KeyOriginInfo& info)
{
    LOCK(cs_KeyStore);
    CKeyMetadata& meta = mapKeyMetadata[pubkey.GetID()];
    std::copy(info.fingerprint, info.fingerprint + 4, meta.key_origin.fingerprint);
    meta.key_origin.path = info.path;
    meta.has_key_origin = true;
    meta.hdKeypath = WriteHDKeypath(info.path);
    return batch.WriteKeyMetadata(meta, pubkey, true);
}

bool LegacyScriptPubKeyMan::ImportScripts(const std::set<CScript> scripts, int64_t timestamp)
{
    WalletBatch batch(m_storage.GetDatabase());
    for (const CScript& script : scripts) {
        const CScriptID id(script);
        if (HaveCScript(id)) {
            WalletLogPrintf("Already have script %s, skipping\n", HexStr(script));
            continue;
        }
        if (!AddCScriptWithDB(batch, script)) return false;
        if (timestamp > 0) m_script_metadata[CScriptID(script)].nCreateTime = timestamp;
    }
    if (timestamp > 0) UpdateTimeFirstKey(timestamp);
    return true;
}

bool LegacyScriptPubKeyMan::ImportPrivKeys(const std::map<CKeyID, CKey>& privkey_map, const int64_t timestamp)
{
    WalletBatch batch(m_storage.GetDatabase());
    for (const auto& entry : privkey_map) {
        const CKey& key = entry.second;
        const CPubKey pubkey = key.GetPubKey();
        const CKeyID& id = entry.first;
        assert(key.VerifyPubKey(pubkey));
        if (HaveKey(id)) {
            WalletLogPrintf("Already have key with pubkey %s, skipping\n", HexStr(pubkey));
            continue;
        }
        mapKeyMetadata[id].nCreateTime = timestamp;
        if (!AddKeyPubKeyWithDB(batch, key, pubkey)) return false;
        UpdateTimeFirstKey(timestamp);
    }
    return true;
}

bool LegacyScriptPubKeyMan::ImportPubKeys(const std::vector<CKeyID>& ordered_pubkeys, const std::map<CKeyID, CPubKey>& pubkey_map, const std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>>& key_origins, const bool add_keypool, const bool internal, const int64_t timestamp)
{
    WalletBatch batch(m_storage.GetDatabase());
    for (const auto& entry : key_origins) {
        AddKeyOriginWithDB(batch, entry.second.first, entry.second.second);
    }
    for (const CKeyID& id : ordered_pubkeys) {
        const auto entry = pubkey_map.find(id);
        if (entry == pubkey_map.end()) continue;
        const CPubKey& pubkey = entry->second;
        CPubKey temp;
        if (GetPubKey(id, temp)) {
            WalletLogPrintf("Already have pubkey %s, skipping\n", HexStr(temp));
            continue;
        }
        const CScript script = GetScriptForRawPubKey(pubkey);
        m_script_metadata[CScriptID(script)].nCreateTime = timestamp;
        if (!AddWatchOnlyWithDB(batch, script)) return false;
        mapKeyMetadata[id].nCreateTime = timestamp;

        if (add_keypool) {
            AddKeypoolPubkeyWithDB(pubkey, internal ? KeyPurpose::INTERNAL : KeyPurpose::EXTERNAL, batch);
            NotifyCanGetAddressesChanged();
        }
    }
    return true;
}

bool LegacyScriptPubKeyMan::ImportScriptPubKeys(const std::set<DestinationAddr>& script_pub_keys, const bool have_solving_data, const int64_t timestamp)
{
    WalletBatch batch(m_storage.GetDatabase());
    for (const DestinationAddr& dest : script_pub_keys) {
        if (dest.IsZODE()) continue;
        const CScript& script = dest.GetScript();
        // Re-adding an unsolvable script refreshes its creation time.
        if (!have_solving_data || !IsMine(dest)) {
            m_script_metadata[CScriptID(script)].nCreateTime = timestamp;
            if (!AddWatchOnlyWithDB(batch, script)) return false;
        }
    }
    return true;
}

void LegacyScriptPubKeyMan::LoadZODEKeychain()
{
    if (!m_storage.CanSupportFeature(FEATURE_HD_SPLIT) ||
        m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) ||
        m_storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET)) {
        return;
    }
    m_storage.SetMinVersion(FEATURE_ZODE, nullptr);

    LOCK(cs_KeyStore);
    CKey seed;
    if (GetKey(m_hd_chain.seed_id, seed)) {
        CExtKey masterKey, accountKey, chainKey, scanKey, spendKey;
        ExtKeyWiper wipe({&masterKey, &accountKey, &chainKey, &scanKey, &spendKey});
        masterKey.SetSeed(seed.begin(), seed.size());
        DeriveOrThrow(masterKey, accountKey, BIP32_HARDENED_KEY_LIMIT, __func__);
        DeriveOrThrow(accountKey, chainKey, static_cast<uint32_t>(KeyPurpose::ZODE) | BIP32_HARDENED_KEY_LIMIT, __func__);
        DeriveOrThrow(chainKey, scanKey, BIP32_HARDENED_KEY_LIMIT, __func__);
        DeriveOrThrow(chainKey, spendKey, 1 | BIP32_HARDENED_KEY_LIMIT, __func__);
        const SecretKey scan_secret(scanKey.key.begin());
        const SecretKey spend_secret(spendKey.key.begin());

        m_hd_chain.nVersion = std::max(m_hd_chain.nVersion, int{CHDChain::VERSION_HD_ZODE_WATCH});
        m_zodeKeychain = std::make_shared<mw::Keychain>(*this, scan_secret, spend_secret);

        if (!m_hd_chain.zode_scan_key) {
            m_hd_chain.zode_scan_key = scan_secret;
            WalletBatch batch(m_storage.GetDatabase());
            if (!batch.WriteHDChain(m_hd_chain)) {
                throw std::runtime_error(std::string(__func__) + ": writing chain failed");
            }
        }
        // The change (0) and peg-in (1) addresses are wallet keys outside
        // every pool.
        if (m_hd_chain.nZODEIndexCounter == 0) {
            WalletBatch batch(m_storage.GetDatabase());
            GenerateNewKey(batch, m_hd_chain, KeyPurpose::ZODE);
            GenerateNewKey(batch, m_hd_chain, KeyPurpose::ZODE);
        }
    } else if (m_hd_chain.zode_scan_key) {
        // Locked: a keychain that recognises outputs but cannot spend.
        m_zodeKeychain = std::make_shared<mw::Keychain>(*this, *m_hd_chain.zode_scan_key, SecretKey());
    }
}

SecretKey LegacyScriptPubKeyMan::GetScanSecret() const
{
    LOCK(cs_KeyStore);
    if (m_zodeKeychain) return m_zodeKeychain->GetScanSecret();
    if (IsHDEnabled() && m_hd_chain.zode_scan_key) return *m_hd_chain.zode_scan_key;
    return SecretKey();
}

boost::optional<mw::KeyMetadata> LegacyScriptPubKeyMan::GetKeyMetadata(const StealthAddress& address) const
{
    LOCK(cs_KeyStore);
    const CKeyID key_id = address.B().GetID();
    if (!HaveKey(key_id)) return boost::none;
    mw::KeyMetadata meta;
    const auto it = mapKeyMetadata.find(key_id);
    if (it != mapKeyMetadata.end()) meta.zode_index = it->second.zode_index;
    return meta;
}

bool LegacyScriptPubKeyMan::GetSecretKey(const CKeyID& key_id, SecretKey& key) const
{
    CKey ckey;
    if (!GetKey(key_id, ckey)) return false;
    key = SecretKey(ckey.begin());
    return true;
}

bool LegacyScriptPubKeyMan::TopUpInactiveHDChain(const CKeyID seed_id, int64_t index, KeyPurpose purpose)
{
    LOCK(cs_KeyStore);
    if (m_storage.IsLocked()) return false;
    auto it = m_inactive_hd_chains.find(seed_id);
    if (it == m_inactive_hd_chains.end()) return false;
    CHDChain& chain = it->second;

    const int64_t keypool_size = std::max<int64_t>(gArgs.GetArg("-keypool", DEFAULT_KEYPOOL_SIZE), 1);
    const int64_t kp_size = static_cast<int64_t>(GetChainCounter(chain, purpose)) - (index + 1);
    const int64_t missing = keypool_size - kp_size;
    if (missing > 0) {
        WalletBatch batch(m_storage.GetDatabase());
        ChainKeyScope scope(*this);
        for (int64_t i = missing; i > 0; --i) {
            GenerateNewKey(batch, chain, purpose);
        }
        WalletLogPrintf("inactive seed with id %s added %d %s keys\n", HexStr(seed_id), missing, GetPurposeDesc(purpose));
    }
    return true;
}
