// CWalletTx: the wallet's record of one transaction that concerns it: the
// transaction, the wallet's metadata about it, where it stands on the chain
// and, for extension-block activity the wallet sees only in part, what it
// learned of that activity. Records live by value in CWallet::mapWallet and
// are stored as the value of the "tx" record.
//
// Thread safety: read and changed only under the owning wallet's cs_wallet;
// the amount caches change inside const operations under that lock.
#ifndef QRV_WALLET_TRANSACTION_H_
#define QRV_WALLET_TRANSACTION_H_

#include <amount.h>
#include <mw/models/crypto/Hash.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <serialize.h>
#include <uint256.h>
#include <wallet/ismine.h>
#include <zode/zode_wallet.h>

#include <bitset>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CWallet;
class CWalletTx;

// One line of a transaction's sent or received list: a peg-out carries an
// extension-block output id of 32 zero bytes as its index.
struct COutputEntry {
    CTxDestination destination;
    CAmount amount;
    OutputIndex index;
};

using mapValue_t = std::map<std::string, std::string>;

// Wallet transactions by order position (CWallet::wtxOrdered).
using TxItems = std::multimap<int64_t, CWalletTx*>;

// A sum cached per ownership filter (one slot per isminetype value).
struct CachableAmount {
    std::bitset<8> m_cached;
    CAmount m_value[8];

    void Reset() { m_cached.reset(); }
    void Set(isminefilter filter, CAmount value)
    {
        m_cached.set(filter);
        m_value[filter] = value;
    }
};

class CWalletTx
{
public:
    const CWallet* const pwallet;

    mapValue_t mapValue;
    std::vector<std::pair<std::string, std::string>> vOrderForm;
    // Set for transactions the wallet committed itself; values 31404 to
    // 31404 + 299 mark records of a very old layout.
    unsigned int fTimeReceivedIsTxTime;
    unsigned int nTimeReceived;
    // Display and ordering time; 0 means not set.
    unsigned int nTimeSmart;
    bool fFromMe;
    // Position in the wallet's order index; -1 means none.
    int64_t nOrderPos;
    TxItems::iterator m_it_wtxOrdered;
    std::optional<ZODE::WalletTxInfo> zode_wtx_info;
    // For a block's integrating transaction: one entry per transparent
    // output (kernel id, index), the first for the extension block's own.
    std::vector<std::pair<mw::Hash, uint64_t>> pegout_indices;

    enum AmountType { DEBIT, CREDIT, IMMATURE_CREDIT, AVAILABLE_CREDIT, AMOUNTTYPE_ENUM_ELEMENTS };
    mutable CachableAmount m_amounts[AMOUNTTYPE_ENUM_ELEMENTS];
    mutable bool m_is_cache_empty{true};
    mutable bool fChangeCached;
    mutable bool fInMempool;
    mutable CAmount nChangeCached;

    // What listing the spendable coins found out about a transparent output
    // of this transaction: the wallet's ownership of it, and whether and at
    // what signed input size the wallet can solve it (usual-size
    // signatures). Both take script work and change only with the wallet's
    // keys and scripts, after which the wallet marks every transaction
    // dirty; filled per output on first use, cleared with the amounts.
    struct ListingFacts {
        std::optional<isminetype> mine;
        bool solved{false};
        bool solvable{false};
        int input_bytes{-1};
        // The wallet's spend index names no spender of the output: a listing
        // found none, and CWallet::AddToSpends clears this when it enters
        // one. The listing then need not search that index again.
        bool unspent{false};
    };
    mutable std::vector<ListingFacts> m_listing_facts;
    // Set once a listing found every output spent or not the wallet's: a
    // wallet's history is mostly such transactions, and a send need not
    // look at them again until something marks the transaction dirty (a
    // spender conflicted, abandoned or removed; the wallet's keys changed).
    mutable bool m_nothing_to_list{false};

    CTransactionRef tx;

    enum Status { UNCONFIRMED, CONFIRMED, CONFLICTED, ABANDONED };

    // Where the transaction stands: for CONFIRMED its block, for CONFLICTED
    // the block of the conflicting transaction; otherwise height 0, null
    // hash and index 0. The height is never stored: the loader looks it up.
    struct Confirmation {
        Status status;
        int block_height;
        uint256 hashBlock;
        int nIndex;
        Confirmation(Status s = UNCONFIRMED, int b = 0, uint256 h = uint256(), int i = 0)
            : status(s), block_height(b), hashBlock(h), nIndex(i) {}
        bool operator!=(const Confirmation& o) const
        {
            return status != o.status || block_height != o.block_height || hashBlock != o.hashBlock || nIndex != o.nIndex;
        }
    };
    Confirmation m_confirm;

    CWalletTx(const CWallet* wallet, CTransactionRef arg, std::optional<ZODE::WalletTxInfo> zode_wtx_info_ = std::nullopt);
    CWalletTx(const CWalletTx&) = delete;
    CWalletTx& operator=(const CWalletTx&) = delete;
    CWalletTx(CWalletTx&&) = default;

    void Init();

    // The stored form of the "tx" record's value.
    template <typename Stream>
    void Serialize(Stream& s) const;
    template <typename Stream>
    void Unserialize(Stream& s);

    // The record id: the extension-block entry's id for a record of partly
    // seen extension-block activity, else the transaction id.
    uint256 GetHash() const;
    int64_t GetTxTime() const;
    bool InMempool() const { return fInMempool; }

    // Blocks since the confirming block (negative for a conflict); 0 when
    // unconfirmed or abandoned. REQUIRES: the owner's cs_wallet.
    int GetDepthInMainChain() const;
    int GetBlocksToMaturity() const;
    bool IsImmature() const { return GetBlocksToMaturity() > 0; }
    bool IsFinal() const;
    bool IsCoinBase() const { return tx->IsCoinBase(); }
    bool IsHogEx() const { return tx->IsHogEx(); }

    bool isUnconfirmed() const { return m_confirm.status == UNCONFIRMED; }
    bool isConfirmed() const { return m_confirm.status == CONFIRMED; }
    bool isConflicted() const { return m_confirm.status == CONFLICTED; }
    bool isAbandoned() const { return m_confirm.status == ABANDONED; }
    void setUnconfirmed() { m_confirm.status = UNCONFIRMED; }
    void setConfirmed() { m_confirm.status = CONFIRMED; }
    void setConflicted() { m_confirm.status = CONFLICTED; }
    void setAbandoned()
    {
        m_confirm.status = ABANDONED;
        m_confirm.hashBlock = uint256();
        m_confirm.block_height = 0;
        m_confirm.nIndex = 0;
    }

    // The wallet holds no transaction behind this record that it could hand
    // to the memory pool: it learned the activity from a block. So it is for
    // a record of partly seen extension-block activity, for an
    // extension-block part the wallet rebuilt from a block (which cannot
    // know its own offsets, and has them zero), and for a peg-in taken from
    // a block, which keeps the extension-block part apart.
    bool IsFromBlockOnly() const;

    // Transparent inputs, extension-block inputs, then the spent output id
    // of the extension-block entry.
    std::vector<CTxInput> GetInputs() const;
    // Whether GetInputs() would list any, without listing them.
    bool HasInputs() const;
    // Transaction outputs, then the received coin's output id.
    std::vector<CTxOutput> GetOutputs() const;
    // The same in `outputs`, whose room serves again (a listing of the
    // wallet's coins asks this of every transaction that may hold one).
    void GetOutputs(std::vector<CTxOutput>& outputs) const;

    // ---- Amounts, conflicts, trust and resubmission (owners add below) ----

    // Amounts and trust. The sums are cached per single ownership bit and
    // only ever cleared (MarkDirty), never adjusted. Callers hold the
    // owner's cs_wallet unless noted.
    CAmount GetCachableAmount(AmountType type, const isminefilter& filter, bool recalculate = false) const;
    // 0 while blocks to maturity remain.
    CAmount GetCredit(const isminefilter& filter) const;
    // 0 without inputs.
    CAmount GetDebit(const isminefilter& filter) const;
    CAmount GetImmatureCredit(bool fUseCache = true) const;
    CAmount GetImmatureWatchOnlyCredit(bool fUseCache = true) const;
    CAmount GetChange() const;
    // Debit less everything paid out (peg-in outputs aside: their value
    // reappears as extension-block outputs), the outputs the wallet cannot
    // see included; 0 when the wallet did not pay.
    CAmount GetFee(const isminefilter& filter) const;
    // What the extension-block part pays to outputs the wallet holds no
    // coin for: the value of its inputs and peg-ins, less its peg-outs, its
    // kernels' fees and the outputs the wallet knows. Such outputs paid
    // others in a send the wallet found only in a block, or are all of a
    // spend of a wallet coin by a transaction the wallet could not name (its
    // fee unknown, and so counted as paid out). 0 unless every
    // extension-block input is a wallet coin.
    CAmount GetUnseenZODEValue() const;
    // The sent and received lines of the transaction under the filter.
    void GetAmounts(std::list<COutputEntry>& listReceived, std::list<COutputEntry>& listSent, CAmount& nFee,
                    const isminefilter& filter) const;
    // Unspent credit, without coins on used addresses unless the filter has
    // ISMINE_USED or the wallet does not avoid reuse. Cached only for
    // ISMINE_SPENDABLE or ISMINE_WATCH_ONLY alone (plus ISMINE_USED).
    CAmount GetAvailableCredit(bool fUseCache = true, const isminefilter& filter = ISMINE_SPENDABLE) const;
    // Takes the owner's cs_wallet.
    bool IsTrusted() const;
    // end of amounts and trust

    // Clears every cached amount, the cached change and what listing found
    // out about the outputs.
    void MarkDirty() const;

    // The wallet transactions that spend an output this one spends too
    // (itself left out); empty without a wallet. REQUIRES: cs_wallet.
    std::set<uint256> GetConflicts() const;
    // The same payment: equal once every signature script is emptied (the
    // id leaves witnesses out already).
    bool IsEquivalentTo(const CWalletTx& other) const;

    // Hands the transaction to the node's memory pool (and with `relay` to
    // its peers). False, without asking the node, when the wallet does not
    // broadcast or the record is abandoned, a coinbase, confirmed or
    // conflicted; otherwise the node's answer, its reason in `err_string`.
    bool SubmitMemoryPoolAndRelay(std::string& err_string, bool relay);

private:
    // The value map as stored: mapValue with the reserved keys that carry
    // the order position, smart time, peg-out indexes and extension-block
    // facts.
    mapValue_t StoredMapValue() const;
    // Takes the reserved keys back out of mapValue into their members.
    // Throws the stream's failures on malformed "pegout_indices" or
    // "zode_info".
    void ReadStoredMapValue();
};

// The stored block hash of an abandoned record.
static const uint256 ABANDON_HASH(uint256::ONE);

// Whether the kernels of a record's extension-block part are only the ones
// that may be the wallet's: so for a record of the wallet's activity in a
// block that holds several transactions it cannot tell apart (the spend of
// one of its coins, the record's id, that carries the block's other spends
// and new outputs of the wallet too). Their fees and peg-outs are not the
// wallet's to count, and the kernels name no record of the wallet.
bool HasCandidateKernels(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info);

// The peg-outs a record makes: those of its extension-block part, kernels in
// order, or none when its kernels are only candidates.
std::vector<PegOutCoin> RecordPegOuts(const CTransaction& tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info);

template <typename Stream>
void CWalletTx::Serialize(Stream& s) const
{
    // Fields kept only for the layout: the merkle branch, the list of
    // previous transactions and the spent flag, all written empty.
    const std::vector<uint256> branch;
    const uint256 block_hash = isAbandoned() ? ABANDON_HASH : m_confirm.hashBlock;
    const int32_t index = (isAbandoned() || isConflicted()) ? -1 : m_confirm.nIndex;
    s << tx << block_hash << branch << index;
    WriteCompactSize(s, 0);
    s << StoredMapValue() << vOrderForm << fTimeReceivedIsTxTime << nTimeReceived << fFromMe << uint8_t{0};
}

template <typename Stream>
void CWalletTx::Unserialize(Stream& s)
{
    Init();
    std::vector<uint256> branch;
    int32_t index;
    s >> tx >> m_confirm.hashBlock >> branch >> index;
    // Entries of an old layout's list of previous transactions: each a
    // transaction, a block hash, a merkle branch and an index.
    for (uint64_t n = ReadCompactSize(s); n > 0; --n) {
        CMutableTransaction prev(deserialize, s);
        uint256 prev_block;
        std::vector<uint256> prev_branch;
        int32_t prev_index;
        s >> prev_block >> prev_branch >> prev_index;
    }
    uint8_t spent;
    s >> mapValue >> vOrderForm >> fTimeReceivedIsTxTime >> nTimeReceived >> fFromMe >> spent;

    if (index == -1 && m_confirm.hashBlock == ABANDON_HASH) {
        setAbandoned();
    } else if (index == -1) {
        setConflicted();
    } else if (!m_confirm.hashBlock.IsNull()) {
        m_confirm.nIndex = index;
        setConfirmed();
    } else {
        m_confirm.nIndex = 0;
    }
    ReadStoredMapValue();
}

#endif // QRV_WALLET_TRANSACTION_H_
