// The wallet transaction record: its stored form, depth and maturity,
// conflicts and equivalence.

#include <wallet/transaction.h>

#include <consensus/consensus.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <version.h>
#include <wallet/coinstore.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <cassert>
#include <ios>

namespace {

// Keys of the stored value map that carry members of the record; none
// survives a load.
const char* const KEY_FROM_ACCOUNT = "fromaccount";
const char* const KEY_SPENT = "spent";
const char* const KEY_ORDER_POS = "n";
const char* const KEY_TIME_SMART = "timesmart";
const char* const KEY_PEGOUT_INDICES = "pegout_indices";
const char* const KEY_ZODE_INFO = "zode_info";

} // namespace

CWalletTx::CWalletTx(const CWallet* wallet, CTransactionRef arg, std::optional<ZODE::WalletTxInfo> zode_wtx_info_)
    : pwallet(wallet), zode_wtx_info(std::move(zode_wtx_info_)), tx(std::move(arg))
{
    MarkDirty();
    Init();
}

void CWalletTx::MarkDirty() const
{
    for (CachableAmount& amount : m_amounts) amount.Reset();
    fChangeCached = false;
    m_listing_facts.clear();
    m_is_cache_empty = true;
    if (m_nothing_to_list) {
        m_nothing_to_list = false;
        // The wallet's index of transactions to list lacks this one.
        if (pwallet) pwallet->m_listable_stale = true;
    }
}

void CWalletTx::Init()
{
    mapValue.clear();
    vOrderForm.clear();
    fTimeReceivedIsTxTime = 0;
    nTimeReceived = 0;
    nTimeSmart = 0;
    fFromMe = false;
    fChangeCached = false;
    fInMempool = false;
    nChangeCached = 0;
    nOrderPos = -1;
    m_confirm = Confirmation{};
}

uint256 CWalletTx::GetHash() const
{
    if (zode_wtx_info && tx->vin.empty() && tx->vout.empty()) return zode_wtx_info->GetHash();
    return tx->GetHash();
}

int64_t CWalletTx::GetTxTime() const
{
    return nTimeSmart != 0 ? int64_t{nTimeSmart} : int64_t{nTimeReceived};
}

// Not analysed: the lock is the owning wallet's, which callers hold under
// their own name; AssertLockHeld checks it at run time.
int CWalletTx::GetDepthInMainChain() const NO_THREAD_SAFETY_ANALYSIS
{
    if (isUnconfirmed() || isAbandoned()) return 0;
    assert(pwallet != nullptr);
    AssertLockHeld(pwallet->cs_wallet);
    const int depth = pwallet->GetLastBlockHeight() - m_confirm.block_height + 1;
    return isConflicted() ? -depth : depth;
}

int CWalletTx::GetBlocksToMaturity() const
{
    if (!IsCoinBase() && !IsHogEx()) return 0;
    const int depth = std::max(0, GetDepthInMainChain());
    // A coinbase waits one block beyond the consensus maturity, so that a
    // spend of it can enter the next block even after a one-block reorg.
    const int maturity = IsCoinBase() ? COINBASE_MATURITY + 1 : PEGOUT_MATURITY;
    return std::max(0, maturity - depth);
}

bool CWalletTx::IsFinal() const
{
    assert(pwallet != nullptr);
    return pwallet->chain().checkFinalTx(*tx);
}

bool CWalletTx::IsFromBlockOnly() const
{
    if (zode_wtx_info && tx->vin.empty() && tx->vout.empty()) return true;
    if (tx->HasZODETx()) {
        const mw::Transaction& zode_tx = *tx->zode_tx.m_transaction;
        return zode_tx.GetKernelOffset().IsZero() && zode_tx.GetStealthOffset().IsZero();
    }
    return std::any_of(tx->vout.begin(), tx->vout.end(),
                       [](const CTxOut& txout) { return txout.scriptPubKey.IsZODEPegin(); });
}

bool HasCandidateKernels(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info)
{
    return tx.HasZODETx() && tx.vin.empty() && tx.vout.empty() && zode_wtx_info && zode_wtx_info->spent_input;
}

std::vector<PegOutCoin> RecordPegOuts(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info)
{
    if (!tx.HasZODETx() || HasCandidateKernels(tx, zode_wtx_info)) return {};
    return tx.zode_tx.GetPegOuts();
}

std::vector<CTxInput> CWalletTx::GetInputs() const
{
    std::vector<CTxInput> inputs = tx->GetInputs();
    if (zode_wtx_info && zode_wtx_info->spent_input) inputs.emplace_back(*zode_wtx_info->spent_input);
    return inputs;
}

bool CWalletTx::HasInputs() const
{
    return !tx->vin.empty() || (!tx->zode_tx.IsNull() && !tx->zode_tx.m_transaction->GetInputs().empty()) ||
           (zode_wtx_info && zode_wtx_info->spent_input);
}

std::vector<CTxOutput> CWalletTx::GetOutputs() const
{
    std::vector<CTxOutput> outputs;
    GetOutputs(outputs);
    return outputs;
}

void CWalletTx::GetOutputs(std::vector<CTxOutput>& outputs) const
{
    outputs.clear();
    tx->AppendOutputs(outputs);
    if (zode_wtx_info && zode_wtx_info->received_coin) outputs.emplace_back(zode_wtx_info->received_coin->output_id);
}

// Not analysed: the lock is the owning wallet's, which callers hold under
// their own name; CWallet::GetConflicts checks it at run time.
std::set<uint256> CWalletTx::GetConflicts() const NO_THREAD_SAFETY_ANALYSIS
{
    std::set<uint256> result;
    if (pwallet == nullptr) return result;
    const uint256 my_hash = GetHash();
    result = pwallet->GetConflicts(my_hash);
    result.erase(my_hash);
    return result;
}

bool CWalletTx::IsEquivalentTo(const CWalletTx& other) const
{
    CMutableTransaction tx1{*tx};
    CMutableTransaction tx2{*other.tx};
    for (CTxIn& txin : tx1.vin) txin.scriptSig = CScript();
    for (CTxIn& txin : tx2.vin) txin.scriptSig = CScript();
    return CTransaction(tx1).GetHash() == CTransaction(tx2).GetHash();
}

mapValue_t CWalletTx::StoredMapValue() const
{
    mapValue_t stored = mapValue;
    stored[KEY_FROM_ACCOUNT] = "";
    if (nOrderPos != -1) stored[KEY_ORDER_POS] = ToString(nOrderPos);
    if (nTimeSmart != 0) stored[KEY_TIME_SMART] = strprintf("%u", nTimeSmart);
    if (!pegout_indices.empty()) {
        CDataStream ss(SER_DISK, PROTOCOL_VERSION);
        ss << VARINT(uint64_t{pegout_indices.size()});
        for (const auto& [kernel_id, index] : pegout_indices) ss << kernel_id << VARINT(index);
        stored[KEY_PEGOUT_INDICES] = HexStr(MakeUCharSpan(ss));
    }
    if (zode_wtx_info) {
        if (zode_wtx_info->received_coin) {
            // A wallet with master keys keeps no coin spend key on disk.
            const bool has_master_keys = pwallet != nullptr && pwallet->HasEncryptionKeys();
            stored[KEY_ZODE_INFO] =
                ZODE::WalletTxInfo(StoredCoin(*zode_wtx_info->received_coin, has_master_keys)).ToHex();
        } else {
            stored[KEY_ZODE_INFO] = zode_wtx_info->ToHex();
        }
    }
    return stored;
}

void CWalletTx::ReadStoredMapValue()
{
    auto it = mapValue.find(KEY_ORDER_POS);
    nOrderPos = it != mapValue.end() ? atoi64(it->second) : -1;

    it = mapValue.find(KEY_TIME_SMART);
    nTimeSmart = it != mapValue.end() ? static_cast<unsigned int>(atoi64(it->second)) : 0;

    pegout_indices.clear();
    it = mapValue.find(KEY_PEGOUT_INDICES);
    if (it != mapValue.end()) {
        // ParseHex stops quietly at the first character that is not a digit
        // pair: a text cut that way could still read as a shorter list.
        if (!IsHex(it->second)) throw std::ios_base::failure("CWalletTx: \"pegout_indices\" is not a hex string");
        CDataStream ss(ParseHex(it->second), SER_DISK, PROTOCOL_VERSION);
        uint64_t count;
        ss >> VARINT(count);
        // The count is not trusted for a reservation: a short value ends in
        // the stream's end-of-data failure after at most its own size.
        for (uint64_t n = 0; n < count; ++n) {
            mw::Hash kernel_id;
            uint64_t index;
            ss >> kernel_id >> VARINT(index);
            pegout_indices.emplace_back(kernel_id, index);
        }
    }

    it = mapValue.find(KEY_ZODE_INFO);
    zode_wtx_info = it != mapValue.end() ? std::make_optional(ZODE::WalletTxInfo::FromHex(it->second)) : std::nullopt;

    for (const char* key : {KEY_FROM_ACCOUNT, KEY_SPENT, KEY_ORDER_POS, KEY_TIME_SMART, KEY_ZODE_INFO, KEY_PEGOUT_INDICES}) {
        mapValue.erase(key);
    }
}
