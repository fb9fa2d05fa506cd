// Key-manager set-up and routing: which manager is active per output type
// and side, how managers are created for a new wallet, loaded from records
// or added by a descriptor import, and which manager answers for a script,
// an id or a descriptor.
//
// The maps are guarded by cs_wallet. Routing reads expect their caller to
// hold it, or to run while nothing else changes the maps (loading).

#include <wallet/wallet.h>

#include <key.h>
#include <logging.h>

#include <stdexcept>

// Creates key managers, makes them active and finds them again. m_spk_managers owns each manager
// under its id, while the internal and external maps hold plain pointers to the same objects, by
// output type. A manager therefore has to be owned before it becomes active, and its active
// entries have to go before it is destroyed. A legacy wallet puts one manager in every slot; a new
// descriptor wallet gets one for each type and side. Lookups by type use the active maps, and
// those by script, id or descriptor search all owned managers.
void CWallet::SetupLegacyScriptPubKeyMan()
{
    // Does nothing once any manager exists, so repeated calls, as from
    // GetOrCreateLegacyScriptPubKeyMan, never replace a manager that others point to.
    if (!m_internal_spk_managers.empty() || !m_external_spk_managers.empty() || !m_spk_managers.empty() ||
        IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        return;
    }

    // One legacy manager serves every type, extension-block addresses
    // included, for receiving and for change. Nothing is written: its
    // records follow as it makes keys.
    auto spk_manager = std::make_unique<LegacyScriptPubKeyMan>(*this);
    // The slots take the raw pointer before ownership moves below; the move changes the owner and
    // not the object's address, so they stay valid.
    for (const OutputType type : OUTPUT_TYPES) {
        m_internal_spk_managers[type] = spk_manager.get();
        m_external_spk_managers[type] = spk_manager.get();
    }
    const uint256 id = spk_manager->GetID();
    m_spk_managers[id] = std::move(spk_manager);
}

// Gives nullptr for a descriptor wallet: the set-up leaves such a wallet alone and the getter
// refuses it too.
LegacyScriptPubKeyMan* CWallet::GetOrCreateLegacyScriptPubKeyMan()
{
    SetupLegacyScriptPubKeyMan();
    return GetLegacyScriptPubKeyMan();
}

// Derives all managers from one fresh seed, two for each output type: one for receiving and one
// for change. An encrypted wallet has to be unlocked. Failures are thrown, and managers added in
// earlier rounds stay in the maps.
void CWallet::SetupDescriptorScriptPubKeyMans()
{
    AssertLockHeld(cs_wallet);

    CKey seed_key;
    // The argument asks for a compressed public key.
    seed_key.MakeNewKey(true);
    const CPubKey seed = seed_key.GetPubKey();
    assert(seed_key.VerifyPubKey(seed));

    CExtKey master_key;
    // The private key's bytes serve as the seed of the extended master key, from which each
    // manager below gets its keys.
    master_key.SetSeed(seed_key.begin(), seed_key.size());

    for (const bool internal : {false, true}) {
        for (const OutputType type : OUTPUT_TYPES) {
            auto spk_manager = std::make_unique<DescriptorScriptPubKeyMan>(*this, internal);
            // Has to come before SetupDescriptorGeneration, so that the manager knows the wallet's
            // encryption key by the time it receives keys of its own.
            if (HasEncryptionKeys()) {
                if (IsLocked()) {
                    throw std::runtime_error(std::string(__func__) + ": Wallet is locked, cannot setup new descriptors");
                }
                // Encrypt is tried only if the check fails, and only the failure of both is an
                // error.
                if (!spk_manager->CheckDecryptionKey(vMasterKey) && !spk_manager->Encrypt(vMasterKey, nullptr)) {
                    throw std::runtime_error(std::string(__func__) + ": Could not encrypt new descriptors");
                }
            }
            spk_manager->SetupDescriptorGeneration(master_key, type);
            // Read after generation, when the manager has its descriptor, and before the move
            // empties the pointer.
            const uint256 id = spk_manager->GetID();
            m_spk_managers[id] = std::move(spk_manager);
            // Comes after the insertion because it throws for an id that m_spk_managers lacks.
            AddActiveScriptPubKeyMan(id, type, internal);
        }
    }
}

// Restores a manager in memory only, without writing or activating it. An entry with the same id
// would be destroyed by the assignment, so this belongs before LoadActiveScriptPubKeyMan stores
// pointers.
void CWallet::LoadDescriptorScriptPubKeyMan(uint256 id, WalletDescriptor& desc)
{
    m_spk_managers[id] = std::make_unique<DescriptorScriptPubKeyMan>(*this, desc);
}

// Builds a new manager and, if the wallet already has this descriptor, lets it take the old one's
// place and cache. Returns a pointer the wallet owns, or nullptr on failure. The internal argument
// only decides about the label; making the manager active is left to the caller.
ScriptPubKeyMan* CWallet::AddWalletDescriptor(WalletDescriptor& desc, const FlatSigningProvider& signing_provider,
                                              const std::string& label, bool internal)
{
    if (!IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        WalletLogPrintf("Cannot add WalletDescriptor to a non-descriptor wallet\n");
        return nullptr;
    }

    LOCK(cs_wallet);
    auto new_spk_man = std::make_unique<DescriptorScriptPubKeyMan>(*this, desc);

    if (DescriptorScriptPubKeyMan* old_spk_man = GetDescriptorScriptPubKeyMan(desc)) {
        WalletLogPrintf("Update existing descriptor: %s\n", desc.descriptor->ToString());
        {
            // Guards the old manager's descriptor while its cache is copied. The inner block
            // releases the lock before that manager, which holds the mutex, is destroyed below.
            LOCK(old_spk_man->cs_desc_man);
            new_spk_man->SetCache(old_spk_man->GetWalletDescriptor().cache);
        }

        // A replaced descriptor is not active until the caller makes it so.
        const uint256 old_id = old_spk_man->GetID();
        for (const bool is_internal : {false, true}) {
            auto& spk_mans = is_internal ? m_internal_spk_managers : m_external_spk_managers;
            for (auto it = spk_mans.begin(); it != spk_mans.end(); ++it) {
                if (it->second->GetID() == old_id) {
                    // Erasing invalidates the iterator, so the loop has to end here rather than
                    // advance it.
                    spk_mans.erase(it);
                    break;
                }
            }
        }
        // Destroys the old manager; old_spk_man must not be used after this, which is why the id
        // was copied.
        m_spk_managers.erase(old_id);
    }

    // Keys go in before TopUp, since deriving hardened children needs the private keys. A provider
    // without private keys leaves this loop with nothing to do.
    for (const auto& entry : signing_provider.keys) {
        const CKey& key = entry.second;
        new_spk_man->AddDescriptorKey(key, key.GetPubKey());
    }

    if (!new_spk_man->TopUp()) {
        WalletLogPrintf("Could not top up scriptPubKeys\n");
        return nullptr;
    }

    // A single-address descriptor gets its label now; a ranged one labels
    // its addresses as they are handed out.
    if (!desc.descriptor->IsRange()) {
        const std::vector<DestinationAddr> script_pub_keys = new_spk_man->GetScriptPubKeys();
        if (script_pub_keys.empty()) {
            WalletLogPrintf("Could not generate scriptPubKeys (cache is empty)\n");
            return nullptr;
        }
        CTxDestination dest;
        // Change gets no label, and a script without an address form is skipped without an error.
        // If the descriptor yields several scripts, as combo() does, only the first is labelled.
        if (!internal && script_pub_keys.front().ExtractDestination(dest)) {
            SetAddressBook(dest, label, "receive");
        }
    }

    DescriptorScriptPubKeyMan* const ret = new_spk_man.get();
    m_spk_managers[ret->GetID()] = std::move(new_spk_man);
    ret->WriteDescriptor();
    return ret;
}

// Changes memory only, as loading needs; AddActiveScriptPubKeyMan writes the record first and then
// calls this. A manager that held the slot before stays owned and can still be found by id or
// script.
bool CWallet::LoadActiveScriptPubKeyMan(uint256 id, OutputType type, bool internal)
{
    WalletLogPrintf("Setting spkMan to active: id = %s, type = %d, internal = %d\n", id.ToString(),
                    static_cast<int>(type), static_cast<int>(internal));
    const auto it = m_spk_managers.find(id);
    if (it == m_spk_managers.end()) {
        WalletLogPrintf("No key manager with id %s to make active\n", id.ToString());
        return false;
    }
    ScriptPubKeyMan* const spk_man = it->second.get();
    spk_man->SetInternal(internal);
    auto& spk_mans = internal ? m_internal_spk_managers : m_external_spk_managers;
    spk_mans[type] = spk_man;
    // Sent after the slot is filled, so that a listener asking CanGetAddresses sees the new
    // manager.
    NotifyCanGetAddressesChanged();
    return true;
}

void CWallet::AddActiveScriptPubKeyMan(uint256 id, OutputType type, bool internal)
{
    // Checked before writing, so that no record names a manager the wallet
    // does not hold.
    if (m_spk_managers.count(id) == 0) {
        throw std::runtime_error(std::string(__func__) + ": no ScriptPubKeyMan with id " + id.ToString());
    }
    WalletBatch batch(GetDatabase());
    // Written before the maps change: if the write fails, the exception leaves the active managers
    // as they were.
    if (!batch.WriteActiveScriptPubKeyMan(static_cast<uint8_t>(type), id, internal)) {
        throw std::runtime_error(std::string(__func__) + ": writing active ScriptPubKeyMan id failed");
    }
    const bool made_active = LoadActiveScriptPubKeyMan(id, type, internal);
    // Cannot fail, as the id was found above and nothing has removed it since.
    assert(made_active);
}

// Covers the managers active at the time of the call. They come as a set, so a legacy manager
// filling many slots is connected once; a second call would connect it again.
void CWallet::ConnectScriptPubKeyManNotifiers()
{
    for (ScriptPubKeyMan* spk_man : GetActiveScriptPubKeyMans()) {
        // Connected as signals, the forwarders expire with the wallet's.
        spk_man->NotifyWatchonlyChanged.connect(NotifyWatchonlyChanged);
        spk_man->NotifyCanGetAddressesChanged.connect(NotifyCanGetAddressesChanged);
    }
}

ScriptPubKeyMan* CWallet::GetScriptPubKeyMan(const OutputType& type, bool internal) const
{
    const auto& spk_managers = internal ? m_internal_spk_managers : m_external_spk_managers;
    const auto it = spk_managers.find(type);
    if (it == spk_managers.end()) {
        WalletLogPrintf("%s scriptPubKey Manager for output type %d does not exist\n",
                        internal ? "Internal" : "External", static_cast<int>(type));
        return nullptr;
    }
    return it->second;
}

// Returns the first manager able to provide for the script, active or not. The signature data is
// scratch space and is dropped.
ScriptPubKeyMan* CWallet::GetScriptPubKeyMan(const DestinationAddr& script) const
{
    SignatureData sigdata;
    for (const auto& entry : m_spk_managers) {
        if (entry.second->CanProvide(script, sigdata)) return entry.second.get();
    }
    return nullptr;
}

ScriptPubKeyMan* CWallet::GetScriptPubKeyMan(const uint256& id) const
{
    const auto it = m_spk_managers.find(id);
    return it == m_spk_managers.end() ? nullptr : it->second.get();
}

// Every manager works on the caller's sigdata, so whatever they add to it is there for the caller
// afterwards.
std::set<ScriptPubKeyMan*> CWallet::GetScriptPubKeyMans(const DestinationAddr& script, SignatureData& sigdata) const
{
    std::set<ScriptPubKeyMan*> spk_mans;
    for (const auto& entry : m_spk_managers) {
        if (entry.second->CanProvide(script, sigdata)) spk_mans.insert(entry.second.get());
    }
    return spk_mans;
}

// The set folds repeated pointers together: with three output types, a legacy wallet's six slots
// would give one element. An empty slot is left out, though the lookup logs it.
std::set<ScriptPubKeyMan*> CWallet::GetActiveScriptPubKeyMans() const
{
    std::set<ScriptPubKeyMan*> spk_mans;
    for (const bool internal : {false, true}) {
        for (const OutputType type : OUTPUT_TYPES) {
            if (ScriptPubKeyMan* spk_man = GetScriptPubKeyMan(type, internal)) spk_mans.insert(spk_man);
        }
    }
    return spk_mans;
}

std::set<ScriptPubKeyMan*> CWallet::GetAllScriptPubKeyMans() const
{
    std::set<ScriptPubKeyMan*> spk_mans;
    for (const auto& entry : m_spk_managers) spk_mans.insert(entry.second.get());
    return spk_mans;
}

LegacyScriptPubKeyMan* CWallet::GetLegacyScriptPubKeyMan() const
{
    if (IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) return nullptr;
    // The legacy manager is active for every type; LEGACY's change entry
    // stands for all of them.
    const auto it = m_internal_spk_managers.find(OutputType::LEGACY);
    if (it == m_internal_spk_managers.end()) return nullptr;
    return dynamic_cast<LegacyScriptPubKeyMan*>(it->second);
}

// Judges by the manager in the slot, not by the wallet flag, so a wallet that has no managers yet
// is not legacy.
bool CWallet::IsLegacy() const
{
    const auto it = m_internal_spk_managers.find(OutputType::LEGACY);
    if (it == m_internal_spk_managers.end()) return false;
    return dynamic_cast<LegacyScriptPubKeyMan*>(it->second) != nullptr;
}

// The cast gives null for other kinds of manager, which are passed over.
DescriptorScriptPubKeyMan* CWallet::GetDescriptorScriptPubKeyMan(const WalletDescriptor& desc) const
{
    for (const auto& entry : m_spk_managers) {
        auto* spk_manager = dynamic_cast<DescriptorScriptPubKeyMan*>(entry.second.get());
        if (spk_manager != nullptr && spk_manager->HasWalletDescriptor(desc)) return spk_manager;
    }
    return nullptr;
}

bool CWallet::IsHDEnabled() const
{
    // A wallet with no active manager counts as HD: nothing in it is not.
    bool result = true;
    for (ScriptPubKeyMan* spk_man : GetActiveScriptPubKeyMans()) {
        // One active manager without HD makes the whole answer false.
        result &= spk_man->IsHDEnabled();
    }
    return result;
}

// True as soon as one output type on the wanted side can give an address; types without a manager
// are skipped.
bool CWallet::CanGetAddresses(bool internal) const
{
    LOCK(cs_wallet);
    if (m_spk_managers.empty()) return false;
    const auto& spk_managers = internal ? m_internal_spk_managers : m_external_spk_managers;
    for (const OutputType type : OUTPUT_TYPES) {
        const auto it = spk_managers.find(type);
        if (it == spk_managers.end()) continue;
        // The type is tested before the side: ZODE asks for KeyPurpose::ZODE even when internal is
        // true, whereas LEGACY then asks for INTERNAL.
        const KeyPurpose purpose = type == OutputType::ZODE ? KeyPurpose::ZODE
                                   : internal               ? KeyPurpose::INTERNAL
                                                            : KeyPurpose::EXTERNAL;
        if (it->second->CanGetAddresses(purpose)) return true;
    }
    return false;
}
