// The pages of one wallet, stacked (0 overview, 1 history with its export
// button, 2 receive, 3 send), its two address-book windows, and the wallet
// actions of the main window for that wallet: backup, encryption, passphrase
// change and unlock, message signing and verification, and loading a
// partially signed transaction from a file or the clipboard.
#ifndef QRV_QT_WALLETVIEW_H_
#define QRV_QT_WALLETVIEW_H_

#include <amount.h>

#include <QStackedWidget>
#include <QString>

class AddressBookPage;
class ClientModel;
class OverviewPage;
class PlatformStyle;
class ReceiveCoinsDialog;
class SendCoinsDialog;
class SendCoinsRecipient;
class TransactionView;
class WalletModel;

QT_BEGIN_NAMESPACE
class QModelIndex;
class QProgressDialog;
QT_END_NAMESPACE

class WalletView : public QStackedWidget
{
    Q_OBJECT

public:
    //! Page indexes; the wallet frame copies them between views.
    enum Page { OverviewPageIndex = 0, HistoryPageIndex = 1, ReceivePageIndex = 2, SendPageIndex = 3 };

    explicit WalletView(const PlatformStyle* platformStyle, QWidget* parent);
    ~WalletView() override;

    void setClientModel(ClientModel* clientModel);
    WalletModel* getWalletModel() const { return walletModel; }
    //! Once, after the client model. Null clears the pages' models.
    void setWalletModel(WalletModel* walletModel);

    //! The send page's answer to a payment request.
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);

    void showOutOfSyncWarning(bool fShow);

Q_SIGNALS:
    //! Mask-values mode, passed on to the overview page.
    void setPrivacy(bool privacy);
    //! A recent transaction on the overview page was clicked.
    void transactionClicked();
    //! The send page committed a transaction.
    void coinsSent();
    //! A message for the main window; `style` holds message-box flags.
    void message(const QString& title, const QString& message, unsigned int style);
    //! The wallet's encryption state may have changed.
    void encryptionStatusChanged();
    //! The wallet's HD state should be shown again.
    void hdEnabledStatusChanged();
    //! A notification request for a newly arrived transaction.
    void incomingTransaction(const QString& date, int unit, const CAmount& amount, const QString& type,
                             const QString& address, const QString& label, const QString& walletName);
    //! The user clicked an out-of-sync warning.
    void outOfSyncWarningClicked();

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    //! Shows the send page; a non-empty `addr` goes into its entries.
    void gotoSendCoinsPage(QString addr = QString());

    //! Each call opens a new, non-modal signing window.
    void gotoSignMessageTab(QString addr = QString());
    //! Each call opens a new, non-modal verification window.
    void gotoVerifyMessageTab(QString addr = QString());
    //! Reads a PSBT from a file (at most `MAX_FILE_SIZE_PSBT` bytes) or as
    //! Base64 from the clipboard and opens the PSBT dialog on it.
    void gotoLoadPSBT(bool from_clipboard = false);

    //! One notification request per insertion of history rows, for `start`.
    void processNewTransaction(const QModelIndex& parent, int start, int end);
    //! Encrypts (`status` true) or decrypts the wallet through the passphrase dialog.
    void encryptWallet(bool status);
    void backupWallet();
    void changePassphrase();
    //! Asks for the passphrase only while the wallet is locked.
    void unlockWallet();

    void usedSendingAddresses();
    void usedReceivingAddresses();

    void updateEncryptionStatus();

    //! Drives the rescan progress dialog: 0 opens it, 100 closes it.
    void showProgress(const QString& title, int nProgress);

    void requestedSyncWarningInfo();

private:
    ClientModel* clientModel{nullptr};
    WalletModel* walletModel{nullptr};

    OverviewPage* overviewPage;
    QWidget* transactionsPage;
    ReceiveCoinsDialog* receiveCoinsPage;
    SendCoinsDialog* sendCoinsPage;
    AddressBookPage* usedSendingAddressesPage;
    AddressBookPage* usedReceivingAddressesPage;

    TransactionView* transactionView;

    QProgressDialog* progressDialog{nullptr};
    const PlatformStyle* platformStyle;
};

#endif // QRV_QT_WALLETVIEW_H_
