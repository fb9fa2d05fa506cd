// SendCoinsRecipient: one recipient of a payment as the graphical interface
// carries it, from a send entry to the preparation of a send, from a payment
// URI to the send page, and from the receive page to a stored request.
//
// A plain value: copies copy every field and share the reserved destination.
// The last share of a reservation that was never kept hands the destination
// back to the wallet's key pool when it goes.
#ifndef QRV_QT_SENDCOINSRECIPIENT_H_
#define QRV_QT_SENDCOINSRECIPIENT_H_

#include <amount.h>

#include <QMetaType>
#include <QString>

#include <memory>
#include <string>

class ReserveDestination;

class SendCoinsRecipient
{
public:
    enum Type {
        //! An ordinary send.
        REGULAR = 0,
        //! Coins move into the extension block, to the wallet's own peg-in
        //! stealth address.
        ZODE_PEGIN = 1,
        //! Coins move out of the extension block to a transparent address.
        ZODE_PEGOUT = 2,
    };

    //! Version of the stored form of a recipient inside a receive request.
    static constexpr int CURRENT_VERSION = 1;

    SendCoinsRecipient() = default;
    SendCoinsRecipient(const QString& addr, const QString& _label, const CAmount& _amount, const QString& _message)
        : address(addr), label(_label), amount(_amount), message(_message) {}

    //! The recipient's address text as the user sees it.
    QString address;
    //! Label to record in the address book.
    QString label;
    //! Amount in mottlins.
    CAmount amount{0};
    //! Message to store with the transaction.
    QString message;
    //! Carried along and written into a stored request; no send reads it.
    std::string sPaymentRequest;
    //! Carried along and written into a stored request; no send reads it.
    QString authenticatedMerchant;

    Type type{REGULAR};
    //! The fee is taken out of this recipient's amount.
    bool fSubtractFeeFromAmount{false};
    //! A receiving destination of the wallet itself, reserved for this
    //! recipient (peg-outs pay the wallet): kept when the send is committed,
    //! given back to the pool when the last copy goes uncommitted. May be
    //! empty.
    std::shared_ptr<ReserveDestination> reserved_dest;

    int nVersion{CURRENT_VERSION};
};

Q_DECLARE_METATYPE(SendCoinsRecipient)

#endif // QRV_QT_SENDCOINSRECIPIENT_H_
