// WalletTxRecord: one line of the wallet's history (a received output, a
// sent output, a peg-out, or a whole transaction) with its display status.
// TxList decides what a line holds; this file gives the line its status,
// sort key, texts and JSON form.
//
// A record is a plain value. It points at its wallet and at an entry of the
// wallet's mapWallet, neither owned: holders rebuild their records when the
// wallet changes and read them only while the wallet exists.
//
// Thread safety: a record is used by the thread that holds it.
// UpdateStatusIfNeeded only try-locks cs_wallet and gives up when another
// thread holds it; the other operations read the wallet through its own
// queries and take no lock of their own (callers hold cs_wallet where those
// queries require it).
#ifndef QRV_WALLET_TXRECORD_H_
#define QRV_WALLET_TXRECORD_H_

#include <amount.h>
#include <mw/models/crypto/Hash.h>
#include <primitives/transaction.h>
#include <uint256.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

class CWallet;
class CWalletTx;

// A peg-out: the kernel that carries it and its position in that kernel's
// list of peg-outs.
struct PegoutIndex {
    mw::Hash kernel_id;
    size_t pos{0};
};

// The display status of a history line. Named apart from the wallet
// facade's status of a whole transaction.
struct WalletTxStatus {
    enum Status {
        Confirmed,      // at least 6 confirmations, or a matured generated line
        OpenUntilDate,  // not final; open_for is the lock time in seconds
        OpenUntilBlock, // not final; open_for is the blocks to go
        Unconfirmed,    // depth 0
        Confirming,     // 1 to 5 confirmations
        Conflicted,     // depth below 0
        Abandoned,      // depth 0 and abandoned
        Immature,       // generated, integrating or a peg-out paid in, not yet matured
        NotAccepted,    // generated or integrating, immature and not in the main chain
    };

    bool countsForBalance{false};
    // "%010d-%01d-%010u-%s": height, coinbase flag, time received, index part.
    std::string sortKey;
    int matures_in{0};
    Status status{Unconfirmed};
    int64_t depth{0};
    int64_t open_for{0};
    // The wallet's last processed block when the status was last computed;
    // null before the first update.
    uint256 m_cur_block_hash;
    // Set by a holder to force the next update.
    bool needsUpdate{false};
};

class WalletTxRecord
{
public:
    static const int RecommendedNumConfirmations = 6;

    enum Type {
        Other,
        Generated,
        SendToAddress,
        SendToOther,
        RecvWithAddress,
        RecvFromOther,
        SendToSelf,
    };

    // Every constructor takes the wallet and the wallet transaction; the
    // index is the output number of a transparent output, the id of an
    // extension-block output, a peg-out, or absent for the whole transaction.
    WalletTxRecord(const CWallet* pWallet, const CWalletTx* wtx, const OutputIndex& output_index);
    WalletTxRecord(const CWallet* pWallet, const CWalletTx* wtx, const PegoutIndex& pegout_index);
    WalletTxRecord(const CWallet* pWallet, const CWalletTx* wtx);

    // What a payment to itself did between the wallet's two layers: moved
    // coins into the extension block (a peg-in) or out of it (a peg-out).
    // The balance changes by the fee alone; the history names the move.
    enum class LayerMove {
        None,
        PegIn,
        PegOut,
    };

    Type type{Other};
    LayerMove layer_move{LayerMove::None};
    std::string address;
    CAmount debit{0};  // negative when the line takes money out
    CAmount credit{0}; // positive when the line brings money in
    CAmount fee{0};    // negative; on one line of a transaction at most
    bool involvesWatchAddress{false};
    WalletTxStatus status;
    const CWallet* m_pWallet;
    const CWalletTx* m_wtx;
    std::optional<std::variant<int, mw::Hash, PegoutIndex>> index;

    // Recomputes the status when `block_hash` differs from the one last used
    // or needsUpdate is set; true when it did. False, leaving the status as
    // it was, while another thread holds cs_wallet.
    // REQUIRES: `block_hash` is the wallet's last processed block (not null).
    // Throws NonFatalCheckError when the chain does not know that block.
    bool UpdateStatusIfNeeded(const uint256& block_hash);

    // The extension-block entry's id for a record of partly seen
    // extension-block activity, else the transaction id.
    const uint256& GetTxHash() const;
    int64_t GetTxTime() const;
    // Debug text of the transaction.
    std::string GetTxString() const;
    // Display text of the index; empty without one.
    std::string GetComponentIndex() const;
    // The enumerator's own name.
    std::string GetType() const;
    CAmount GetNet() const { return credit + debit + fee; }

    // The line for RPC: "type", "amount", "net", then "involvesWatchonly",
    // "label", "address", the index key and, for a send, "fee" and
    // "abandoned", each where it applies. Reads the wallet's debits,
    // ownership and address book. REQUIRES: cs_wallet.
    UniValue ToUniValue() const;

private:
    // The index part of the sort key.
    std::string IndexSortKey() const;
};

#endif // QRV_WALLET_TXRECORD_H_
