// The main window's central widget while wallets are enabled: one wallet
// view per loaded wallet, stacked, with a page offering to create a wallet
// while none is loaded. Page commands reach every view, so that switching
// wallets keeps the page; wallet actions reach the view that is shown.
#ifndef QRV_QT_WALLETFRAME_H_
#define QRV_QT_WALLETFRAME_H_

#include <QFrame>
#include <QMap>
#include <QSize>
#include <QString>

#include <optional>

class ClientModel;
class PlatformStyle;
class SendCoinsRecipient;
class ValtrinGUI;
class WalletModel;
class WalletView;

QT_BEGIN_NAMESPACE
class QStackedWidget;
QT_END_NAMESPACE

class WalletFrame : public QFrame
{
    Q_OBJECT

public:
    //! The frame is a child of `gui`, which must outlive it.
    explicit WalletFrame(const PlatformStyle* platformStyle, ValtrinGUI* gui);
    ~WalletFrame() override;

    //! Stores the node model and gives it to every view (null when it goes).
    void setClientModel(ClientModel* clientModel);

    //! Builds the view of `walletModel`, on the page the shown view is on
    //! (the overview without one). False, changing nothing, without a
    //! client model, for a null model or one that already has a view.
    bool addWallet(WalletModel* walletModel);
    //! Shows the view of `walletModel`; a model without a view is ignored.
    void setCurrentWallet(WalletModel* walletModel);
    //! Removes and deletes the view of `walletModel`, if it has one.
    void removeWallet(WalletModel* walletModel);
    //! Takes every view off the stack and forgets the models; the views stay
    //! hidden children of the stack until the frame goes.
    void removeAllWallets();

    //! Hands a payment request to the shown view's send page; false when no
    //! wallet view is shown.
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);

    void showOutOfSyncWarning(bool fShow);

    //! Room for the overview page with its placeholder amounts. Measured on
    //! first use: a whole overview page is built for it, which the hidden
    //! window does not need before it is first laid out.
    QSize sizeHint() const override;

    //! The view shown, null while the no-wallet page is shown.
    WalletView* currentWalletView() const;
    WalletModel* currentWalletModel() const;

Q_SIGNALS:
    //! The user clicked an out-of-sync warning of a view.
    void requestedSyncWarningInfo();

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = QString());

    void gotoSignMessageTab(QString addr = QString());
    void gotoVerifyMessageTab(QString addr = QString());
    void gotoLoadPSBT(bool from_clipboard = false);

    //! Encrypts (`status` true) or decrypts the shown wallet.
    void encryptWallet(bool status);
    void backupWallet();
    void changePassphrase();
    void unlockWallet();

    void usedSendingAddresses();
    void usedReceivingAddresses();

    void outOfSyncWarningClicked();

private:
    QStackedWidget* walletStack;
    ValtrinGUI* gui;
    ClientModel* clientModel{nullptr};
    //! Views by model; the stack owns the views.
    QMap<WalletModel*, WalletView*> mapWalletViews;
    //! The last out-of-sync state, applied to views added later.
    bool bOutOfSync{true};
    const PlatformStyle* platformStyle;
    //! Empty until sizeHint() first measures it.
    mutable std::optional<QSize> m_size_hint;
};

#endif // QRV_QT_WALLETFRAME_H_
