// WalletModelTransaction: one send in progress on the send page.
//
// It carries the recipients as the entries gave them, then the transaction
// that WalletModel::prepareTransaction built and the fee building required,
// until WalletModel::sendCoins commits it or the page drops it. When some
// recipient pays the fee, reassignAmounts rewrites the recipients' amounts
// with what the built transaction really pays each of them, so that the
// confirmation shows the amounts that leave the wallet.
//
// Thread safety: a plain value, used on the graphical thread only.
#ifndef QRV_QT_WALLETMODELTRANSACTION_H
#define QRV_QT_WALLETMODELTRANSACTION_H

#include <amount.h>
#include <primitives/transaction.h>
#include <qt/sendcoinsrecipient.h>

#include <QList>

#include <cstdint>

namespace interfaces {
class Wallet;
} // namespace interfaces

class WalletModelTransaction
{
public:
    explicit WalletModelTransaction(const QList<SendCoinsRecipient>& recipients);

    //! A copy of the recipients (with their possibly rewritten amounts).
    QList<SendCoinsRecipient> getRecipients() const;

    //! The built transaction; empty until prepared.
    CTransactionRef& getWtx();
    //! The virtual size of the built transaction, 0 when there is none.
    unsigned int getTransactionSize();
    //! The weight of the built transaction's extension-block part, which its
    //! fee pays beside the virtual size; 0 when there is none.
    uint64_t getTransactionZODEWeight() const;

    void setTransactionFee(const CAmount& newFee);
    CAmount getTransactionFee() const;

    //! The sum of the recipients' amounts.
    CAmount getTotalTransactionAmount() const;

    //! Gives each recipient, in order, the value of the next output of the
    //! built transaction that is neither change nor a peg-in (extension-block
    //! outputs count), then the next peg-out coin; a recipient left without
    //! a match keeps its amount.
    //! REQUIRES: a built transaction (getWtx() not empty).
    void reassignAmounts(interfaces::Wallet& wallet);

    //! What the built transaction moves between the transparent chain and
    //! the extension block, and where its change goes.
    struct LayerMoves {
        //! Into the extension block: the values of the peg-in outputs.
        CAmount pegged_in{0};
        //! Out of the extension block: the values of the peg-out coins.
        CAmount pegged_out{0};
        //! What the wallet's change outputs hold, and on which layer.
        CAmount change{0};
        bool change_in_extension_block{false};
    };
    //! REQUIRES: a built transaction (getWtx() not empty).
    LayerMoves getLayerMoves(interfaces::Wallet& wallet) const;

private:
    QList<SendCoinsRecipient> recipients;
    CTransactionRef wtx;
    CAmount fee{0};
};

#endif // QRV_QT_WALLETMODELTRANSACTION_H
