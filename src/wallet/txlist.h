// TxList: breaks the wallet's transactions into lines of history
// (WalletTxRecord): receipts, mined receipts, payments, payments to self and
// mixed lines, across both layers of the ledger: transparent outputs,
// extension-block outputs, peg-in outputs (shown with the extension-block
// output they fund, never on their own) and peg-outs (shown with the
// transaction whose kernel made them, not with the integrating transaction
// that later pays them out).
//
// It only reads the wallet. Make one on the stack for a call.
//
// Thread safety: takes no lock. REQUIRES: the caller holds the wallet's
// cs_wallet for the whole call.
#ifndef QRV_WALLET_TXLIST_H_
#define QRV_WALLET_TXLIST_H_

#include <script/address.h>
#include <wallet/ismine.h>
#include <wallet/txrecord.h>

#include <optional>
#include <string>
#include <vector>

class CTxOutput;
class CWallet;
class CWalletTx;

class TxList
{
public:
    explicit TxList(const CWallet& wallet) : m_wallet(wallet) {}

    // The lines of every wallet transaction, in mapWallet's order.
    std::vector<WalletTxRecord> ListAll(const isminefilter& filter_ismine = ISMINE_ALL);

    // The lines of one wallet transaction. With `nMinDepth`, receipts of a
    // transaction shallower than it are dropped; with `filter_label`, only
    // receipts whose address carries exactly that label stay (no entry in
    // the address book counts as the label "").
    std::vector<WalletTxRecord> List(const CWalletTx& wtx, const isminefilter& filter_ismine,
                                     const std::optional<int>& nMinDepth,
                                     const std::optional<std::string>& filter_label);

    // Appends the lines of one transaction, choosing its kind.
    void List(std::vector<WalletTxRecord>& tx_records, const CWalletTx& wtx, const isminefilter& filter_ismine);
    void List_Credit(std::vector<WalletTxRecord>& tx_records, const CWalletTx& wtx, const isminefilter& filter_ismine);
    void List_Debit(std::vector<WalletTxRecord>& tx_records, const CWalletTx& wtx, const isminefilter& filter_ismine);
    void List_SelfSend(std::vector<WalletTxRecord>& tx_records, const CWalletTx& wtx,
                       const isminefilter& filter_ismine);

    // Ownership at any level, whatever the caller's filter.
    bool IsMine(const CWalletTx& wtx);
    bool IsAllFromMe(const CWalletTx& wtx);
    bool IsAllToMe(const CWalletTx& wtx);

    isminetype IsAddressMine(const CTxOutput& output);
    // The output's script, or an extension-block output's stealth address
    // when the wallet knows its coin; an empty script otherwise.
    DestinationAddr GetAddress(const CTxOutput& output);

private:
    const CWallet& m_wallet;
};

#endif // QRV_WALLET_TXLIST_H_
