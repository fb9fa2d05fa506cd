#ifndef QRV_QT_TRANSACTIONDESC_H
#define QRV_QT_TRANSACTIONDESC_H

#include <interfaces/wallet.h>

#include <QObject>
#include <QString>

#include <string>

class WalletTxRecord;

namespace interfaces {
class Node;
}

/** Finds the subject's common name in the certificate of a stored payment
 * request; false when the request holds no readable name. */
bool GetPaymentRequestMerchant(const std::string& pr, QString& merchant);

/** The HTML details of one line of the wallet history. */
class TransactionDesc : public QObject
{
    Q_OBJECT

public:
    /** The whole document, built from the wallet's answers now. A
     * transaction the wallet no longer holds gives only its id. */
    static QString toHTML(interfaces::Node& node, interfaces::Wallet& wallet, WalletTxRecord* rec, int unit);

private:
    TransactionDesc() {}

    static QString FormatTxStatus(const interfaces::WalletTx& wtx, const interfaces::WalletTxStatus& status,
                                  bool inMempool, int numBlocks);
    static QString toHTML_Addresses(interfaces::Wallet& wallet, const interfaces::WalletTx& wtx, WalletTxRecord* rec);
    // "To:" with the label, the address as given and the ownership of a
    // paid output or peg-out.
    static QString ToLine(interfaces::Wallet& wallet, const CTxDestination& dest, const std::string& address,
                          isminetype toSelf);
    static QString toHTML_Amounts(interfaces::Wallet& wallet, const interfaces::WalletTx& wtx,
                                  const interfaces::WalletTxStatus& status, int unit);
    static QString toHTML_OrderForm(const interfaces::WalletOrderForm& orderForm);
    static QString toHTML_Debug(interfaces::Node& node, interfaces::Wallet& wallet, const interfaces::WalletTx& wtx,
                                WalletTxRecord* rec, int unit);
};

#endif // QRV_QT_TRANSACTIONDESC_H
