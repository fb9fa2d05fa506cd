// The address book (labels, purposes and destination data), new receiving
// and change destinations, the key pools' counts and top-ups, imports into
// the legacy key manager, and the estimate of when each legacy key was
// first used.
//
// Address-book changes are announced through NotifyAddressBookChanged after
// cs_wallet is released, so that a view may call back into the wallet.

#include <wallet/wallet.h>

#include <chain.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <util/check.h>
#include <util/translation.h>
#include <wallet/reserve.h>
#include <wallet/walletdb.h>

#include <limits>


// Keeps m_address_book and its database records in step, and passes key requests on to the
// wallet's script key managers. A label change goes into memory under cs_wallet, then out to
// listeners, then to disk through a WalletBatch; GetNewDestination and labelled imports end in
// that same path. Methods that assert cs_wallet expect the caller to hold it, while the imports
// lock the legacy manager's key store instead. GetKeyBirthTimes combines recorded key metadata
// with the confirmed transactions in mapWallet, and falls back to a block near the tip for keys
// neither source can date.
bool CWallet::SetAddressBookWithDB(WalletBatch& batch, const CTxDestination& address, const std::string& strName, const std::string& strPurpose)
{
    bool fUpdated = false;
    bool is_mine;
    {
        LOCK(cs_wallet);
        // The lookup has to come before the operator[] below, which creates a missing entry and
        // would make every address look like an update.
        auto it = m_address_book.find(address);
        // A change entry only ever held destination data: labelling it is new.
        fUpdated = it != m_address_book.end() && !it->second.IsChange();
        CAddressBookData& entry = m_address_book[address];
        entry.SetLabel(strName);
        // An empty purpose means "leave it as it is": a relabelled address keeps its stored
        // purpose, and no purpose record is written further down.
        if (!strPurpose.empty()) {
            entry.purpose = strPurpose;
        }
        is_mine = IsMine(address) != ISMINE_NO;
    }
    NotifyAddressBookChanged(this, address, strName, is_mine, strPurpose, fUpdated ? CT_UPDATED : CT_NEW);

    const std::string encoded = EncodeDestination(address);
    if (!strPurpose.empty() && !batch.WritePurpose(encoded, strPurpose)) {
        return false;
    }
    return batch.WriteName(encoded, strName);
}

// Opens a batch for this one change. Code that labels many addresses calls SetAddressBookWithDB
// with a shared batch, as ImportScriptPubKeys does.
bool CWallet::SetAddressBook(const CTxDestination& address, const std::string& strName, const std::string& strPurpose)
{
    WalletBatch batch(GetDatabase());
    return SetAddressBookWithDB(batch, address, strName, strPurpose);
}

// Removes an address that is not the wallet's own, with its destination data, purpose and name
// records. For one of the wallet's own addresses it returns false before anything is changed or
// announced.
bool CWallet::DelAddressBook(const CTxDestination& address)
{
    bool is_mine;
    WalletBatch batch(GetDatabase());
    {
        LOCK(cs_wallet);
        // The wallet's own destinations stay in the book: their entries keep
        // the purpose and label that tell receiving addresses apart.
        if (IsMine(address) != ISMINE_NO) {
            WalletLogPrintf("%s called with IsMine address, NOT SUPPORTED. Please report this bug! %s\n", __func__, ISSUE_TRACKER_URL);
            return false;
        }
        const std::string encoded = EncodeDestination(address);
        // The entry in memory is what names the keys of the destination data records, so these are
        // erased from the database before the entry itself goes. For an address not in the book,
        // operator[] makes an empty entry, the loop does nothing and the erase below removes it
        // again.
        for (const std::pair<const std::string, std::string>& item : m_address_book[address].destdata) {
            batch.EraseDestData(encoded, item.first);
        }
        m_address_book.erase(address);
        is_mine = IsMine(address) != ISMINE_NO;
    }

    NotifyAddressBookChanged(this, address, "", is_mine, "", CT_DELETED);

    const std::string encoded = EncodeDestination(address);
    batch.ErasePurpose(encoded);
    return batch.EraseName(encoded);
}

// The result points into m_address_book, so it must not be used after cs_wallet is released or the
// entry is erased. A change entry is reported as missing unless allow_change is set.
const CAddressBookData* CWallet::FindAddressBookEntry(const CTxDestination& dest, bool allow_change) const
{
    AssertLockHeld(cs_wallet);
    const auto it = m_address_book.find(dest);
    if (it == m_address_book.end()) return nullptr;
    if (!allow_change && it->second.IsChange()) return nullptr;
    return &it->second;
}

// Change entries are passed over before the comparison, so asking for the empty label does not
// return them.
std::set<CTxDestination> CWallet::GetLabelAddresses(const std::string& label) const
{
    LOCK(cs_wallet);
    std::set<CTxDestination> result;
    for (const std::pair<const CTxDestination, CAddressBookData>& item : m_address_book) {
        if (item.second.IsChange()) continue;
        if (item.second.GetLabel() == label) {
            result.insert(item.first);
        }
    }
    return result;
}

bool CWallet::AddDestData(WalletBatch& batch, const CTxDestination& dest, const std::string& key, const std::string& value)
{
    AssertLockHeld(cs_wallet);
    if (!IsValidDestination(dest)) {
        return false;
    }
    // Creates the entry if the destination has none. Such an entry has no label and counts as
    // change, so label lookups skip it until SetAddressBookWithDB names it.
    m_address_book[dest].destdata.insert(std::make_pair(key, value));
    return batch.WriteDestData(EncodeDestination(dest), key, value);
}

bool CWallet::EraseDestData(WalletBatch& batch, const CTxDestination& dest, const std::string& key)
{
    AssertLockHeld(cs_wallet);
    if (!m_address_book[dest].destdata.erase(key)) {
        return false;
    }
    return batch.EraseDestData(EncodeDestination(dest), key);
}

// Fills memory only; unlike AddDestData it neither writes a record nor checks that the destination
// is valid.
void CWallet::LoadDestData(const CTxDestination& dest, const std::string& key, const std::string& value)
{
    AssertLockHeld(cs_wallet);
    m_address_book[dest].destdata.insert(std::make_pair(key, value));
}

// Passing a null value turns this into a plain test for the key. When the entry or the key is
// missing, *value is left untouched.
bool CWallet::GetDestData(const CTxDestination& dest, const std::string& key, std::string* value) const
{
    AssertLockHeld(cs_wallet);
    const auto entry = m_address_book.find(dest);
    if (entry == m_address_book.end()) return false;
    const auto item = entry->second.destdata.find(key);
    if (item == entry->second.destdata.end()) return false;
    if (value) *value = item->second;
    return true;
}

std::vector<std::string> CWallet::GetDestValues(const std::string& prefix) const
{
    AssertLockHeld(cs_wallet);
    std::vector<std::string> values;
    for (const auto& address : m_address_book) {
        for (const auto& data : address.second.destdata) {
            // Matches keys that begin with the prefix: "ab" accepts "ab" and "ab1" but not "a",
            // because compare then sees a shorter string. An empty prefix matches every key.
            if (data.first.compare(0, prefix.size(), prefix) == 0) {
                values.emplace_back(data.second);
            }
        }
    }
    return values;
}

bool CWallet::GetNewDestination(const OutputType type, const std::string label, CTxDestination& dest, std::string& error)
{
    LOCK(cs_wallet);
    error.clear();
    ScriptPubKeyMan* spk_man = GetScriptPubKeyMan(type, /*internal=*/false);
    if (!spk_man) {
        error = strprintf("Error: No %s addresses available.", FormatOutputType(type));
        return false;
    }
    // The result is not checked because a failed top-up need not be fatal: the manager may still
    // have a key, and the call below decides and fills in the error.
    spk_man->TopUp();
    if (!spk_man->GetNewDestination(type, dest, error)) return false;
    // Answered only once stored: an address whose record could not be
    // written (a full disk) is not handed out; its key has left the pool
    // and no other caller gets it.
    if (!SetAddressBook(dest, label, "receive")) {
        error = WalletWriteFailureText(GetDatabase().Filename()) + " (the address was not stored)";
        return false;
    }
    return true;
}

// Unlike GetNewDestination, this makes no address book entry, so the destination gets neither a
// label nor the "receive" purpose.
bool CWallet::GetNewChangeDestination(const OutputType type, CTxDestination& dest, std::string& error)
{
    LOCK(cs_wallet);
    error.clear();

    // Reserve a change key and keep it at once: it leaves the pool for good.
    ReserveDestination reserve_dest(this, type);
    if (!reserve_dest.GetReservedDestination(dest, /*internal=*/true)) {
        error = _("Error: Keypool ran out, please call keypoolrefill first").translated;
        return false;
    }
    reserve_dest.KeepDestination();
    return true;
}

bool CWallet::TopUpKeyPool(unsigned int kpSize)
{
    LOCK(cs_wallet);
    bool res = true;
    for (ScriptPubKeyMan* spk_man : GetActiveScriptPubKeyMans()) {
        // The &= calls TopUp on each manager even after one has failed; a short-circuiting &&
        // would leave the later pools unfilled. With no active manager the result is true.
        res &= spk_man->TopUp(kpSize);
    }
    return res;
}

// Sums over the active managers only, so keys held by managers no longer active are not counted.
size_t CWallet::KeypoolCountExternalKeys() const
{
    AssertLockHeld(cs_wallet);
    size_t count = 0;
    for (ScriptPubKeyMan* spk_man : GetActiveScriptPubKeyMans()) {
        count += spk_man->KeypoolCountExternalKeys();
    }
    return count;
}

unsigned int CWallet::GetKeyPoolSize() const
{
    AssertLockHeld(cs_wallet);
    unsigned int count = 0;
    for (ScriptPubKeyMan* spk_man : GetActiveScriptPubKeyMans()) {
        count += spk_man->GetKeyPoolSize();
    }
    return count;
}

// Looks at every manager, active or not, in contrast to the counts above. A wallet without
// managers yields the largest int64_t, which callers must not take for a real time.
int64_t CWallet::GetOldestKeyPoolTime() const
{
    LOCK(cs_wallet);
    int64_t oldest = std::numeric_limits<int64_t>::max();
    for (const auto& spk_man_pair : m_spk_managers) {
        oldest = std::min(oldest, spk_man_pair.second->GetOldestKeyPoolTime());
    }
    return oldest;
}

// Like the three imports that follow, this works only with a legacy key manager and returns false
// without one. The key store lock is held over the whole import.
bool CWallet::ImportScripts(const std::set<CScript> scripts, int64_t timestamp)
{
    LegacyScriptPubKeyMan* spk_man = GetLegacyScriptPubKeyMan();
    if (!spk_man) {
        return false;
    }
    LOCK(spk_man->cs_KeyStore);
    return spk_man->ImportScripts(scripts, timestamp);
}

bool CWallet::ImportPrivKeys(const std::map<CKeyID, CKey>& privkey_map, const int64_t timestamp)
{
    LegacyScriptPubKeyMan* spk_man = GetLegacyScriptPubKeyMan();
    if (!spk_man) {
        return false;
    }
    LOCK(spk_man->cs_KeyStore);
    return spk_man->ImportPrivKeys(privkey_map, timestamp);
}

bool CWallet::ImportPubKeys(const std::vector<CKeyID>& ordered_pubkeys, const std::map<CKeyID, CPubKey>& pubkey_map, const std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>>& key_origins, const bool add_keypool, const bool internal, const int64_t timestamp)
{
    LegacyScriptPubKeyMan* spk_man = GetLegacyScriptPubKeyMan();
    if (!spk_man) {
        return false;
    }
    LOCK(spk_man->cs_KeyStore);
    return spk_man->ImportPubKeys(ordered_pubkeys, pubkey_map, key_origins, add_keypool, internal, timestamp);
}

bool CWallet::ImportScriptPubKeys(const std::string& label, const std::set<DestinationAddr>& script_pub_keys, const bool have_solving_data, const bool apply_label, const int64_t timestamp)
{
    LegacyScriptPubKeyMan* spk_man = GetLegacyScriptPubKeyMan();
    if (!spk_man) {
        return false;
    }
    LOCK(spk_man->cs_KeyStore);
    if (!spk_man->ImportScriptPubKeys(script_pub_keys, have_solving_data, timestamp)) {
        return false;
    }
    // Labels are applied only after the whole import has succeeded. A script that yields no valid
    // destination stays imported but gets no address book entry.
    if (apply_label) {
        WalletBatch batch(GetDatabase());
        for (const DestinationAddr& script : script_pub_keys) {
            CTxDestination dest;
            if (script.ExtractDestination(dest) && IsValidDestination(dest)) {
                SetAddressBookWithDB(batch, dest, label, "receive");
            }
        }
    }
    return true;
}

void CWallet::GetKeyBirthTimes(std::map<CKeyID, int64_t>& mapKeyBirth) const
{
    AssertLockHeld(cs_wallet);
    mapKeyBirth.clear();

    LegacyScriptPubKeyMan* spk_man = GetLegacyScriptPubKeyMan();
    // Callers must make sure the wallet has a legacy key manager, since its absence ends the
    // program here instead of being reported.
    assert(spk_man != nullptr);
    LOCK(spk_man->cs_KeyStore);

    // Keys whose creation time is recorded.
    const std::set<CKeyID> keys = spk_man->GetKeys();
    for (const CKeyID& keyid : keys) {
        const std::unique_ptr<CKeyMetadata> meta = spk_man->GetMetadata(PKHash(keyid));
        // A creation time of zero counts as not recorded, so such a key is estimated below like
        // one without metadata.
        if (meta && meta->nCreateTime) {
            mapKeyBirth[keyid] = meta->nCreateTime;
        }
    }

    // The others start at a block deep enough not to be reorganised away.
    const int max_height = m_last_block_processed_height > 144 ? m_last_block_processed_height - 144 : 0;
    uint256 safe_hash;
    // The hash is kept as well as the height because the block's time is looked up by hash at the
    // end. CHECK_NONFATAL throws if the block is not found.
    CHECK_NONFATAL(chain().findAncestorByHeight(m_last_block_processed, max_height, interfaces::FoundBlock().hash(safe_hash)));
    int safe_height = max_height;

    struct FirstBlock {
        int height;
        uint256 hash;
    };
    std::map<CKeyID, FirstBlock> waiting;
    for (const CKeyID& keyid : keys) {
        if (mapKeyBirth.count(keyid) == 0) {
            waiting[keyid] = FirstBlock{safe_height, safe_hash};
        }
    }
    // When every key has a recorded time, the walk over all wallet transactions is spared.
    if (waiting.empty()) {
        return;
    }

    // Move each waiting key back to the earliest confirmed transaction that
    // pays to it.
    for (const auto& entry : mapWallet) {
        const CWalletTx& wtx = entry.second;
        if (!wtx.isConfirmed()) continue;
        const int height = wtx.m_confirm.block_height;
        for (const CTxOutput& output : wtx.GetOutputs()) {
            DestinationAddr script;
            if (!ExtractDestinationScript(output, script)) continue;
            for (const CKeyID& keyid : GetAffectedKeys(script, *spk_man)) {
                auto it = waiting.find(keyid);
                // Heights only ever go down. Starting from 856, payments at 900, 500 and 700 leave
                // the key at 500: the first is too late to count and the last does not beat 500.
                // Keys with a recorded time are not in the map and are ignored.
                if (it != waiting.end() && height < it->second.height) {
                    it->second = FirstBlock{height, wtx.m_confirm.hashBlock};
                }
            }
        }
    }

    // A key's birth is its first block's time, less the window in which a
    // block's time may run ahead.
    for (const auto& entry : waiting) {
        int64_t block_time;
        CHECK_NONFATAL(chain().findBlock(entry.second.hash, interfaces::FoundBlock().time(block_time)));
        mapKeyBirth[entry.first] = block_time - TIMESTAMP_WINDOW;
    }
}
