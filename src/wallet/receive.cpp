// Ownership, value, credit, debit and change of outputs, inputs and
// transactions of both ledger layers; the per-record amount caches; trust,
// balances, address balances and groupings; the "used" marks of wallets
// that avoid address reuse.
//
// A transparent output is judged by its script through the key managers. An
// extension-block output hides its owner and value on the chain: the wallet
// knows them only from the coin it stored when it rewound the output, so the
// coin record decides ownership (an address index other than UNKNOWN_INDEX),
// value and change (CHANGE_INDEX).

#include <wallet/receive.h>

#include <amount.h>
#include <interfaces/chain.h>
#include <logging.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <util/bip32.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

void AddToAmountChecked(CAmount& sum, CAmount value, const char* operation)
{
    // Both operands are checked before the addition so that it can never
    // overflow: the sum stays within [0, MAX_MONEY] by construction.
    if (value > 0 && sum > MAX_MONEY - value) {
        throw std::runtime_error(std::string(operation) + ": value out of range");
    }
    sum += value;
    if (!MoneyRange(sum)) throw std::runtime_error(std::string(operation) + ": value out of range");
}

bool PaysOutWalletPegout(const CWallet& wallet, const CWalletTx& wtx, size_t pos)
{
    // Entry 0 names no kernel: output 0 holds the extension block's funds.
    return wtx.IsHogEx() && pos < wtx.pegout_indices.size() &&
           wallet.FindWalletTxByKernelId(wtx.pegout_indices[pos].first) != nullptr;
}

namespace {

bool IsOurs(isminetype mine, isminefilter filter) { return (mine & filter) != 0; }

//! The bit that marks a hardened step of a key's derivation path.
constexpr uint32_t HARDENED_KEY_BIT = 0x80000000U;

//! The spent output of `parent` that `input` names, or nothing when the
//! parent has no such transparent output.
std::optional<CTxOutput> SpentOutput(const CWalletTx& parent, const CTxInput& input)
{
    if (!input.IsZODE() && input.GetTxIn().prevout.n >= parent.tx->vout.size()) return std::nullopt;
    return parent.tx->GetOutput(input.GetIndex());
}

} // namespace

// --- Ownership ---------------------------------------------------------------

isminetype CWallet::IsMine(const DestinationAddr& dest) const
{
    isminetype best = ISMINE_NO;
    for (const auto& entry : m_spk_managers) {
        const isminetype mine = entry.second->IsMine(dest);
        if (mine > best) best = mine;
    }
    return best;
}

isminetype CWallet::IsMine(const CTxDestination& dest) const { return IsMine(DestinationAddr(dest)); }

isminetype CWallet::IsMine(const CTxOutput& output) const
{
    if (output.IsZODE()) {
        mw::Coin coin;
        return zode_wallet->GetCoin(output.ToZODE(), coin) && coin.IsMine() ? ISMINE_SPENDABLE : ISMINE_NO;
    }
    return IsMine(DestinationAddr(output.GetScriptPubKey()));
}

isminetype CWallet::IsMine(const CTxInput& input) const
{
    if (input.IsZODE()) {
        mw::Coin coin;
        return zode_wallet->GetCoin(input.ToZODE(), coin) && coin.IsMine() ? ISMINE_SPENDABLE : ISMINE_NO;
    }
    const CWalletTx* parent = FindPrevTx(input);
    if (parent == nullptr) return ISMINE_NO;
    const std::optional<CTxOutput> spent = SpentOutput(*parent, input);
    return spent ? IsMine(*spent) : ISMINE_NO;
}

bool CWallet::IsMine(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info) const
{
    for (const CTxOutput& output : tx.GetOutputs()) {
        if (IsMine(output) != ISMINE_NO) return true;
    }
    for (const PegOutCoin& pegout : RecordPegOuts(tx, zode_wtx_info)) {
        if (IsMine(DestinationAddr(pegout.GetScriptPubKey())) != ISMINE_NO) return true;
    }
    return zode_wtx_info && zode_wtx_info->received_coin && zode_wtx_info->received_coin->IsMine();
}

bool CWallet::IsFromMe(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info) const
{
    return GetDebit(tx, zode_wtx_info, ISMINE_ALL) > 0;
}

bool CWallet::IsAllFromMe(const CTransaction& tx, const isminefilter& filter) const
{
    LOCK(cs_wallet);
    for (const CTxInput& input : tx.GetInputs()) {
        if (!IsOurs(IsMine(input), filter)) return false;
    }
    return true;
}

// --- Value, credit, debit and change of one output or input -------------------

CAmount CWallet::GetValue(const CTxOutput& output) const
{
    if (!output.IsZODE()) return output.GetTxOut().nValue;
    mw::Coin coin;
    return zode_wallet->GetCoin(output.ToZODE(), coin) ? coin.amount : 0;
}

CAmount CWallet::GetCredit(const CTxOutput& output, const isminefilter& filter) const
{
    LOCK(cs_wallet); // the extension-block coin map is guarded by it
    const CAmount value = GetValue(output);
    if (!MoneyRange(value)) throw std::runtime_error(std::string(__func__) + ": value out of range");
    return IsOurs(IsMine(output), filter) ? value : 0;
}

CAmount CWallet::GetDebit(const CTxInput& input, const isminefilter& filter) const
{
    LOCK(cs_wallet);
    if (input.IsZODE()) {
        if (!(filter & ISMINE_SPENDABLE)) return 0;
        mw::Coin coin;
        return zode_wallet->GetCoin(input.ToZODE(), coin) && coin.IsMine() ? coin.amount : 0;
    }
    const CWalletTx* parent = FindPrevTx(input);
    if (parent == nullptr) return 0;
    const std::optional<CTxOutput> spent = SpentOutput(*parent, input);
    if (!spent || !IsOurs(IsMine(*spent), filter)) return 0;
    return spent->GetTxOut().nValue;
}

CAmount CWallet::GetChange(const CTxOutput& output) const
{
    LOCK(cs_wallet);
    const CAmount value = GetValue(output);
    if (!MoneyRange(value)) throw std::runtime_error(std::string(__func__) + ": value out of range");
    return IsChange(output) ? value : 0;
}

// --- Change --------------------------------------------------------------------

bool CWallet::IsChange(const DestinationAddr& dest) const
{
    if (dest.IsZODE()) return zode_wallet->IsChange(dest.GetZODEAddress());

    // An output paying back to ourselves with an address that was never
    // handed out (no address-book entry, or one still flagged as change) is
    // change; a labelled or receiving address is not.
    if (IsMine(dest) == ISMINE_NO) return false;
    CTxDestination address;
    if (!ExtractDestination(dest.GetScript(), address)) return true;
    LOCK(cs_wallet);
    const auto entry = m_address_book.find(address);
    if (entry != m_address_book.end()) return entry->second.IsChange();
    // Without an entry, an address of the wallet's receiving keys was handed
    // out all the same: by a copy of the wallet newer than this one (a
    // backup restored knows the key from its pool, not the address given
    // out since). A payment to it is one to itself, with its fee, as it is
    // in the copy that gave the address out.
    return !IsReceivingDestination(dest, address);
}

bool CWallet::IsReceivingDestination(const DestinationAddr& dest, const CTxDestination& address) const
{
    AssertLockHeld(cs_wallet);
    // A legacy wallet whose keys come from one chain for both purposes
    // draws its change from the receiving chain too.
    if (const LegacyScriptPubKeyMan* legacy = GetLegacyScriptPubKeyMan();
        legacy != nullptr && CanSupportFeature(FEATURE_HD_SPLIT)) {
        const std::unique_ptr<CKeyMetadata> meta = legacy->GetMetadata(address);
        // Only keys the wallet derived from a seed of its own: an imported
        // key's origin path says nothing of what the wallet gave it out for.
        if (meta && !meta->hd_seed_id.IsNull() && !meta->zode_index) {
            std::vector<uint32_t> path = meta->key_origin.path;
            if (!meta->has_key_origin && !ParseHDKeypath(meta->hdKeypath, path)) path.clear();
            // m/0'/0'/i': the receiving chain; m/0'/1'/i' is the change chain.
            if (path.size() == 3 && (path[1] & ~HARDENED_KEY_BIT) == 0) return true;
        }
    }
    // A descriptor wallet: a script of one of its active receiving
    // descriptors.
    SignatureData sigdata;
    for (const ScriptPubKeyMan* spk_man : GetScriptPubKeyMans(dest, sigdata)) {
        for (const auto& [type, external] : m_external_spk_managers) {
            if (external == spk_man && external != GetLegacyScriptPubKeyMan()) return true;
        }
    }
    return false;
}

bool CWallet::IsChange(const CTxOutput& output) const
{
    if (output.IsZODE()) {
        mw::Coin coin;
        return zode_wallet->GetCoin(output.ToZODE(), coin) && coin.IsChange();
    }
    return IsChange(DestinationAddr(output.GetScriptPubKey()));
}

// --- Per transaction -------------------------------------------------------------

CAmount CWallet::GetDebit(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                          const isminefilter& filter) const
{
    CAmount debit = 0;
    for (const CTxInput& input : tx.GetInputs()) {
        AddToAmountChecked(debit, GetDebit(input, filter), __func__);
    }
    if (zode_wtx_info && zode_wtx_info->spent_input) {
        AddToAmountChecked(debit, GetDebit(CTxInput(*zode_wtx_info->spent_input), filter), __func__);
    }
    return debit;
}

CAmount CWallet::GetCredit(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                           const isminefilter& filter) const
{
    CAmount credit = 0;
    for (const CTxOutput& output : tx.GetOutputs()) {
        AddToAmountChecked(credit, GetCredit(output, filter), __func__);
    }
    if (zode_wtx_info && zode_wtx_info->received_coin) {
        AddToAmountChecked(credit, GetCredit(CTxOutput(zode_wtx_info->received_coin->output_id), filter), __func__);
    }

    LOCK(cs_wallet);
    // Peg-outs of a transaction that spends our coins are our own money
    // moving between the layers, not credit.
    for (const CTxInput& input : tx.GetInputs()) {
        if (IsMine(input) != ISMINE_NO) return credit;
    }
    AddToAmountChecked(credit, GetPegOutCredit(tx, zode_wtx_info, filter), __func__);
    return credit;
}

CAmount CWallet::GetPegOutCredit(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                                 const isminefilter& filter) const
{
    LOCK(cs_wallet);
    CAmount credit = 0;
    for (const PegOutCoin& pegout : RecordPegOuts(tx, zode_wtx_info)) {
        if (IsOurs(IsMine(DestinationAddr(pegout.GetScriptPubKey())), filter)) {
            AddToAmountChecked(credit, pegout.GetAmount(), __func__);
        }
    }
    return credit;
}

CAmount CWallet::GetChange(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info) const
{
    LOCK(cs_wallet);
    CAmount change = 0;
    for (const CTxOutput& output : tx.GetOutputs()) {
        AddToAmountChecked(change, GetChange(output), __func__);
    }
    if (zode_wtx_info && zode_wtx_info->received_coin) {
        AddToAmountChecked(change, GetChange(CTxOutput(zode_wtx_info->received_coin->output_id)), __func__);
    }
    // A peg-out is never change (a send's change stays in the layer it
    // leaves): one to an address of the wallet's own that its address book
    // does not know (a copy of the wallet older than the address) is a
    // payment to itself, as it is to the wallet that made the address.
    return change;
}

// --- Destinations ------------------------------------------------------------------

bool CWallet::ExtractOutputDestination(const CTxOutput& output, CTxDestination& dest) const
{
    if (!output.IsZODE()) return ExtractDestination(output.GetScriptPubKey(), dest);
    mw::Coin coin;
    if (!zode_wallet->GetCoin(output.ToZODE(), coin)) return false;
    StealthAddress address;
    if (!zode_wallet->GetStealthAddress(coin, address)) return false;
    dest = address;
    return true;
}

bool CWallet::ExtractDestinationScript(const CTxOutput& output, DestinationAddr& dest) const
{
    if (!output.IsZODE()) {
        dest = DestinationAddr(output.GetScriptPubKey());
        return true;
    }
    mw::Coin coin;
    if (!zode_wallet->GetCoin(output.ToZODE(), coin)) return false;
    StealthAddress address;
    if (!zode_wallet->GetStealthAddress(coin, address)) return false;
    dest = DestinationAddr(address);
    return true;
}

CTxOutput CWallet::FindNonChangeParentOutput(const CTransaction& tx, const OutputIndex& output) const
{
    AssertLockHeld(cs_wallet);
    const CTransaction* ptx = &tx;
    OutputIndex index = output;
    while (IsChange(ptx->GetOutput(index))) {
        const std::vector<CTxInput> inputs = ptx->GetInputs();
        if (inputs.empty()) break;
        const CWalletTx* parent = FindPrevTx(inputs.front());
        if (parent == nullptr) break;
        const std::optional<CTxOutput> spent = SpentOutput(*parent, inputs.front());
        if (!spent || IsMine(*spent) == ISMINE_NO) break;
        ptx = parent->tx.get();
        index = inputs.front().GetIndex();
    }
    return ptx->GetOutput(index);
}

// --- Cached amounts of a wallet transaction -------------------------------------------

CAmount CWalletTx::GetCachableAmount(AmountType type, const isminefilter& filter, bool recalculate) const
{
    CachableAmount& amount = m_amounts[type];
    if (recalculate || !amount.m_cached[filter]) {
        amount.Set(filter, type == DEBIT ? pwallet->GetDebit(*tx, zode_wtx_info, filter)
                                         : pwallet->GetCredit(*tx, zode_wtx_info, filter));
        m_is_cache_empty = false;
    }
    return amount.m_value[filter];
}

CAmount CWalletTx::GetCredit(const isminefilter& filter) const
{
    // An immature coinbase or integrating transaction is not yet money to
    // spend; it shows in the immature figures instead.
    if (IsImmature()) return 0;

    CAmount credit = 0;
    if (filter & ISMINE_SPENDABLE) {
        AddToAmountChecked(credit, GetCachableAmount(CREDIT, ISMINE_SPENDABLE), "GetCredit");
    }
    if (filter & ISMINE_WATCH_ONLY) {
        AddToAmountChecked(credit, GetCachableAmount(CREDIT, ISMINE_WATCH_ONLY), "GetCredit");
    }
    return credit;
}

CAmount CWalletTx::GetDebit(const isminefilter& filter) const
{
    if (!HasInputs()) return 0;

    CAmount debit = 0;
    if (filter & ISMINE_SPENDABLE) {
        AddToAmountChecked(debit, GetCachableAmount(DEBIT, ISMINE_SPENDABLE), "GetDebit");
    }
    if (filter & ISMINE_WATCH_ONLY) {
        AddToAmountChecked(debit, GetCachableAmount(DEBIT, ISMINE_WATCH_ONLY), "GetDebit");
    }
    return debit;
}

CAmount CWalletTx::GetImmatureCredit(bool fUseCache) const
{
    if (IsImmature() && GetDepthInMainChain() > 0) {
        return GetCachableAmount(IMMATURE_CREDIT, ISMINE_SPENDABLE, !fUseCache);
    }
    return 0;
}

CAmount CWalletTx::GetImmatureWatchOnlyCredit(bool fUseCache) const
{
    if (IsImmature() && GetDepthInMainChain() > 0) {
        return GetCachableAmount(IMMATURE_CREDIT, ISMINE_WATCH_ONLY, !fUseCache);
    }
    return 0;
}

CAmount CWalletTx::GetChange() const
{
    if (fChangeCached) return nChangeCached;
    nChangeCached = pwallet->GetChange(*tx, zode_wtx_info);
    fChangeCached = true;
    return nChangeCached;
}

CAmount CWalletTx::GetFee(const isminefilter& filter) const
{
    const CAmount debit = GetDebit(filter);
    if (debit <= 0) return 0; // the wallet did not pay for this transaction

    // The peg-in output only carries value into the extension block, where
    // it reappears as extension-block outputs; counting both would count it
    // twice.
    CAmount value_out = 0;
    for (const CTxOutput& output : GetOutputs()) {
        if (IsPegInOutput(output)) continue;
        AddToAmountChecked(value_out, pwallet->GetValue(output), "GetFee");
    }
    for (const PegOutCoin& pegout : RecordPegOuts(*tx, zode_wtx_info)) {
        AddToAmountChecked(value_out, pegout.GetAmount(), "GetFee");
    }
    AddToAmountChecked(value_out, GetUnseenZODEValue(), "GetFee");
    return debit - value_out;
}

CAmount CWalletTx::GetUnseenZODEValue() const
{
    std::vector<mw::Hash> spent_ids;
    CAmount in = 0;
    CAmount out = 0;
    if (tx->HasZODETx()) {
        const mw::Transaction& zode_tx = *tx->zode_tx.m_transaction;
        for (const Input& input : zode_tx.GetInputs()) spent_ids.push_back(input.GetOutputID());
        // Candidate kernels may be others': what the wallet's own paid in
        // fees is then part of the unseen value.
        if (!HasCandidateKernels(*tx, zode_wtx_info)) {
            for (const Kernel& kernel : zode_tx.GetKernels()) {
                AddToAmountChecked(in, kernel.GetPegIn(), "GetUnseenZODEValue");
                AddToAmountChecked(out, kernel.GetFee(), "GetUnseenZODEValue");
                for (const PegOutCoin& pegout : kernel.GetPegOuts()) {
                    AddToAmountChecked(out, pegout.GetAmount(), "GetUnseenZODEValue");
                }
            }
        }
        for (const Output& output : zode_tx.GetOutputs()) {
            AddToAmountChecked(out, pwallet->GetValue(CTxOutput(output.GetOutputID())), "GetUnseenZODEValue");
        }
    }
    if (zode_wtx_info && zode_wtx_info->spent_input) spent_ids.push_back(*zode_wtx_info->spent_input);
    if (spent_ids.empty() && in == 0) return 0;

    LOCK(pwallet->cs_wallet);
    mw::Coin coin;
    for (const mw::Hash& spent_id : spent_ids) {
        if (!pwallet->GetCoin(spent_id, coin) || !coin.IsMine()) return 0;
        AddToAmountChecked(in, coin.amount, "GetUnseenZODEValue");
    }
    return in > out ? in - out : 0;
}

void CWalletTx::GetAmounts(std::list<COutputEntry>& listReceived, std::list<COutputEntry>& listSent, CAmount& nFee,
                           const isminefilter& filter) const
{
    nFee = GetFee(filter);
    listReceived.clear();
    listSent.clear();
    const CAmount debit = GetDebit(filter);

    LOCK(pwallet->cs_wallet);
    const auto add = [&](const COutputEntry& entry, isminetype mine) {
        if (debit > 0) listSent.push_back(entry);
        if (IsOurs(mine, filter)) listReceived.push_back(entry);
    };

    // The record's outputs: a record of an extension-block coin found only in
    // a block has no transaction but that coin. Extension-block outputs the
    // wallet holds no coin for paid others; what they are worth is the
    // unseen value, listed below.
    const std::vector<CTxOutput> outputs = GetOutputs();
    std::vector<OutputIndex> unknown;
    mw::Coin coin;
    for (size_t pos = 0; pos < outputs.size(); ++pos) {
        const CTxOutput& output = outputs[pos];
        if (!output.IsZODE() && output.GetScriptPubKey().IsZODEPegin()) continue;
        // Listed with the wallet's transaction that made the peg-out.
        if (PaysOutWalletPegout(*pwallet, *this, pos)) continue;
        if (output.IsZODE() && !pwallet->GetCoin(output.ToZODE(), coin)) {
            unknown.push_back(output.GetIndex());
            continue;
        }

        const isminetype mine = pwallet->IsMine(output);
        // Sent lists leave out our change; received lists what is ours.
        if (debit > 0 ? pwallet->IsChange(output) : !IsOurs(mine, filter)) continue;

        CTxDestination destination = CNoDestination();
        if (!pwallet->ExtractOutputDestination(output, destination)) {
            destination = CNoDestination();
            if (output.IsZODE() || !output.GetScriptPubKey().IsUnspendable()) {
                pwallet->WalletLogPrintf("CWalletTx::GetAmounts: Unknown transaction type found, txid %s\n",
                                         tx->GetHash().ToString());
            }
        }
        add(COutputEntry{destination, pwallet->GetValue(output), output.GetIndex()}, mine);
    }

    // A peg-out is never change: a send's change stays in the layer it
    // leaves. A peg-out the wallet paid to an address of its own is a
    // payment to itself, also to an address its address book does not know
    // (a wallet restored from a backup older than the address).
    for (const PegOutCoin& pegout : RecordPegOuts(*tx, zode_wtx_info)) {
        const DestinationAddr dest(pegout.GetScriptPubKey());
        const isminetype mine = pwallet->IsMine(dest);
        if (debit <= 0 && !IsOurs(mine, filter)) continue;

        CTxDestination destination = CNoDestination();
        if (!dest.ExtractDestination(destination)) destination = CNoDestination();
        add(COutputEntry{destination, pegout.GetAmount(), OutputIndex(mw::Hash())}, mine);
    }

    // Outputs the wallet cannot see were paid to someone: one line for all,
    // without an address, that names the output when there is one.
    if (debit > 0) {
        const CAmount unseen = GetUnseenZODEValue();
        const OutputIndex index = unknown.size() == 1 ? unknown.front() : OutputIndex(mw::Hash());
        if (unseen > 0) listSent.push_back(COutputEntry{CNoDestination(), unseen, index});
    }
}

// --- Trust -------------------------------------------------------------------------------

bool CWallet::IsTrusted(const CWalletTx& wtx, std::set<uint256>& trusted_parents) const
{
    AssertLockHeld(cs_wallet);
    // A block takes final transactions only, and a transaction final at one
    // height stays final at every later one (lock times count by height or
    // by the median time of past blocks, which never falls): only an
    // unconfirmed transaction asks the chain.
    const int depth = wtx.GetDepthInMainChain();
    if (depth >= 1) return true;
    if (depth < 0) return false;
    if (!chain().checkFinalTx(*wtx.tx)) return false;

    // Unconfirmed: only our own spends of our own trusted coins, while the
    // memory pool holds them. An integrating transaction is only valid in
    // its block.
    if (wtx.IsHogEx()) return false;
    if (!m_spend_zero_conf_change || !(wtx.GetDebit(ISMINE_ALL) > 0)) return false;
    if (!wtx.InMempool()) return false;

    for (const CTxInput& input : wtx.tx->GetInputs()) {
        const CWalletTx* parent = FindPrevTx(input);
        if (parent == nullptr) return false;
        const std::optional<CTxOutput> spent = SpentOutput(*parent, input);
        if (!spent || IsMine(*spent) != ISMINE_SPENDABLE) return false;
        if (trusted_parents.count(parent->GetHash())) continue;
        if (!IsTrusted(*parent, trusted_parents)) return false;
        trusted_parents.insert(parent->GetHash());
    }
    return true;
}

bool CWalletTx::IsTrusted() const
{
    std::set<uint256> trusted_parents;
    LOCK(pwallet->cs_wallet);
    return pwallet->IsTrusted(*this, trusted_parents);
}

// Not analysed: the lock is the owning wallet's, which callers hold under
// their own name; the wallet's IsSpent checks it at run time.
CAmount CWalletTx::GetAvailableCredit(bool fUseCache, const isminefilter& filter) const NO_THREAD_SAFETY_ANALYSIS
{
    if (pwallet == nullptr) return 0;
    if (IsImmature()) return 0;

    // Only single-ownership filters have a slot of their own; mixed and
    // empty filters are computed afresh.
    const isminefilter ownership = filter & ISMINE_ALL;
    const bool cachable = ownership == ISMINE_WATCH_ONLY || ownership == ISMINE_SPENDABLE;
    CachableAmount& slot = m_amounts[AVAILABLE_CREDIT];
    if (fUseCache && cachable && slot.m_cached[filter]) return slot.m_value[filter];

    const bool allow_used = (filter & ISMINE_USED) || !pwallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
    CAmount credit = 0;
    for (const CTxOutput& output : GetOutputs()) {
        if (pwallet->IsSpent(output.GetIndex())) continue;
        if (!allow_used && pwallet->IsSpentKey(output)) continue;
        AddToAmountChecked(credit, pwallet->GetCredit(output, filter), "GetAvailableCredit ");
    }

    if (cachable) {
        slot.Set(filter, credit);
        m_is_cache_empty = false;
    }
    return credit;
}

// --- Balances -----------------------------------------------------------------------------

namespace {

// What an unconfirmed transaction of the wallet's own moves between its
// layers: the extension-block outputs a peg-in makes of transparent coins
// (`moved_outputs`, part of its available credit under `filter`) and the
// peg-outs it pays to the wallet's own transparent addresses, coins only
// once a block's integrating transaction pays them out. Both are the
// wallet's money still on its way until the transaction is mined.
CAmount LayerMove(const CWallet& wallet, const CWalletTx& wtx, const isminefilter& filter, CAmount& moved_outputs)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    moved_outputs = 0;
    if (!wtx.tx->HasZODETx()) return 0;
    const bool allow_used = (filter & ISMINE_USED) || !wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
    if (!wtx.tx->vin.empty()) {
        for (const mw::Hash& output_id : wtx.tx->zode_tx.GetOutputIDs()) {
            const CTxOutput output(output_id);
            if (wallet.IsSpent(output.GetIndex()) || (!allow_used && wallet.IsSpentKey(output))) continue;
            AddToAmountChecked(moved_outputs, wallet.GetCredit(output, filter), "GetBalance");
        }
    }
    CAmount moving = moved_outputs;
    AddToAmountChecked(moving, wallet.GetPegOutCredit(*wtx.tx, wtx.zode_wtx_info, filter), "GetBalance");
    return moving;
}

} // namespace

CWallet::Balance CWallet::GetBalance(int min_depth, bool avoid_reuse) const
{
    Balance ret;
    const isminefilter reuse_filter = avoid_reuse ? ISMINE_NO : ISMINE_USED;
    LOCK(cs_wallet);
    std::set<uint256> trusted_parents;
    for (const auto& entry : mapWallet) {
        const CWalletTx& wtx = entry.second;
        const bool is_trusted = IsTrusted(wtx, trusted_parents);
        const int depth = wtx.GetDepthInMainChain();
        CAmount mine = wtx.GetAvailableCredit(true, ISMINE_SPENDABLE | reuse_filter);
        CAmount watch = wtx.GetAvailableCredit(true, ISMINE_WATCH_ONLY | reuse_filter);
        if (is_trusted && depth == 0) {
            // The wallet's own transaction in the pool (trusted at depth 0):
            // what it moves between the layers is pending, not yet trusted.
            CAmount moved_outputs = 0;
            const CAmount moving = LayerMove(*this, wtx, ISMINE_SPENDABLE | reuse_filter, moved_outputs);
            mine -= moved_outputs;
            AddToAmountChecked(ret.m_mine_untrusted_pending, moving, "GetBalance");
        }
        if (is_trusted && depth >= min_depth) {
            AddToAmountChecked(ret.m_mine_trusted, mine, "GetBalance");
            AddToAmountChecked(ret.m_watchonly_trusted, watch, "GetBalance");
        } else if (!is_trusted && depth == 0 && wtx.InMempool()) {
            // A peg-out paid to the wallet (another wallet's, most often)
            // is pending like any incoming payment in the pool, though it
            // is a coin only once a block pays it out.
            AddToAmountChecked(mine, GetPegOutCredit(*wtx.tx, wtx.zode_wtx_info, ISMINE_SPENDABLE | reuse_filter),
                               "GetBalance");
            AddToAmountChecked(watch, GetPegOutCredit(*wtx.tx, wtx.zode_wtx_info, ISMINE_WATCH_ONLY | reuse_filter),
                               "GetBalance");
            AddToAmountChecked(ret.m_mine_untrusted_pending, mine, "GetBalance");
            AddToAmountChecked(ret.m_watchonly_untrusted_pending, watch, "GetBalance");
        }
        AddToAmountChecked(ret.m_mine_immature, wtx.GetImmatureCredit(), "GetBalance");
        AddToAmountChecked(ret.m_watchonly_immature, wtx.GetImmatureWatchOnlyCredit(), "GetBalance");
    }
    return ret;
}

std::map<CTxDestination, CAmount> CWallet::GetAddressBalances() const
{
    std::map<CTxDestination, CAmount> balances;
    LOCK(cs_wallet);
    std::set<uint256> trusted_parents;
    for (const auto& entry : mapWallet) {
        const CWalletTx& wtx = entry.second;
        if (!IsTrusted(wtx, trusted_parents)) continue;
        if (wtx.IsImmature()) continue;
        const int depth = wtx.GetDepthInMainChain();
        if (depth < (wtx.GetDebit(ISMINE_ALL) > 0 ? 0 : 1)) continue;

        for (const CTxOutput& output : wtx.GetOutputs()) {
            if (IsMine(output) == ISMINE_NO) continue;
            CTxDestination address;
            if (!ExtractOutputDestination(output, address)) continue;
            CAmount& balance = balances[address];
            if (!IsSpent(output.GetIndex())) AddToAmountChecked(balance, GetValue(output), "GetAddressBalances");
        }
    }
    return balances;
}

std::set<std::set<CTxDestination>> CWallet::GetAddressGroupings() const
{
    AssertLockHeld(cs_wallet);

    // Addresses spent together in one transaction, with that transaction's
    // change, belong to one owner as far as anyone watching the chain can
    // tell; every address we received on is at least a group of its own.
    std::vector<std::set<CTxDestination>> groupings;
    std::set<CTxDestination> grouping;
    for (const auto& entry : mapWallet) {
        const CWalletTx& wtx = entry.second;
        const std::vector<CTxInput> inputs = wtx.GetInputs();
        if (!inputs.empty()) {
            bool any_mine = false;
            for (const CTxInput& input : inputs) {
                if (IsMine(input) == ISMINE_NO) continue;
                const CWalletTx* parent = FindPrevTx(input);
                if (parent == nullptr) continue;
                const std::optional<CTxOutput> spent = SpentOutput(*parent, input);
                CTxDestination address;
                if (!spent || !ExtractOutputDestination(*spent, address)) continue;
                grouping.insert(address);
                any_mine = true;
            }
            if (any_mine) {
                for (const CTxOutput& output : wtx.GetOutputs()) {
                    if (!IsChange(output)) continue;
                    CTxDestination address;
                    if (!ExtractOutputDestination(output, address)) continue;
                    grouping.insert(address);
                }
            }
            if (!grouping.empty()) {
                groupings.push_back(std::move(grouping));
                grouping.clear();
            }
        }
        for (const CTxOutput& output : wtx.GetOutputs()) {
            if (IsMine(output) == ISMINE_NO) continue;
            CTxDestination address;
            if (!ExtractOutputDestination(output, address)) continue;
            groupings.push_back({address});
        }
    }

    // Merge groups that share an address, through a map from each address
    // to the merged group holding it.
    std::set<std::shared_ptr<std::set<CTxDestination>>> unique_groups;
    std::map<CTxDestination, std::shared_ptr<std::set<CTxDestination>>> group_of;
    for (const std::set<CTxDestination>& group : groupings) {
        std::set<std::shared_ptr<std::set<CTxDestination>>> hits;
        for (const CTxDestination& address : group) {
            const auto it = group_of.find(address);
            if (it != group_of.end()) hits.insert(it->second);
        }
        auto merged = std::make_shared<std::set<CTxDestination>>(group);
        for (const auto& hit : hits) {
            merged->insert(hit->begin(), hit->end());
            unique_groups.erase(hit);
        }
        unique_groups.insert(merged);
        for (const CTxDestination& address : *merged) group_of[address] = merged;
    }

    std::set<std::set<CTxDestination>> ret;
    for (const auto& group : unique_groups) ret.insert(*group);
    return ret;
}

// --- Address reuse --------------------------------------------------------------------------

bool CWallet::IsSpentKey(const CTxOutput& output) const
{
    AssertLockHeld(cs_wallet);
    CTxDestination dest;
    if (!ExtractOutputDestination(output, dest)) return false;
    if (GetDestData(dest, "used", nullptr)) return true;

    DestinationAddr script;
    if (!ExtractDestinationScript(output, script)) return false;
    if (IsLegacy()) {
        const LegacyScriptPubKeyMan* spk_man = GetLegacyScriptPubKeyMan();
        assert(spk_man != nullptr);
        // The key-hash forms of one key share that key: spending any of
        // them makes the key, and so all its forms, used.
        for (const CKeyID& keyid : GetAffectedKeys(script, *spk_man)) {
            const WitnessV0KeyHash wpkh(keyid);
            if (GetDestData(wpkh, "used", nullptr)) return true;
            if (GetDestData(ScriptHash(GetScriptForDestination(wpkh)), "used", nullptr)) return true;
            if (GetDestData(PKHash(keyid), "used", nullptr)) return true;
        }
    }
    return false;
}

void CWallet::SetSpentKeyState(WalletBatch& batch, const uint256& hash, unsigned int n, bool used,
                               std::set<CTxDestination>& tx_destinations)
{
    AssertLockHeld(cs_wallet);
    const auto it = mapWallet.find(hash);
    if (it == mapWallet.end()) return;
    const CTransaction& tx = *it->second.tx;
    if (n >= tx.vout.size()) return;

    CTxDestination dest;
    if (!ExtractDestination(tx.vout[n].scriptPubKey, dest)) return;
    if (IsMine(dest) == ISMINE_NO) return;
    if (used && !GetDestData(dest, "used", nullptr)) {
        if (AddDestData(batch, dest, "used", "p")) tx_destinations.insert(dest);
    }
}
