// WalletModel: the graphical interface's model of one loaded wallet.
//
// Every wallet view reaches its wallet only through this model. It owns the
// wallet's facade and its three table models (address book, history, stored
// payment requests); it turns the wallet's notifications, raised on node,
// scheduler, RPC and controller threads, into calls posted to its own
// thread; it polls the balances every 250 ms without ever waiting for the
// wallet lock and announces changes; it encrypts, locks, unlocks and
// changes the passphrase and offers a scoped unlock; it prepares and
// commits sends.
//
// One model exists per loaded wallet: the wallet controller creates it
// (possibly on another thread), moves it to the graphical thread, starts its
// poll and deletes it when the wallet unloads or is closed. Deleting the
// model unsubscribes it first, then releases the facade, which may complete
// the wallet's unloading.
//
// Thread safety: the model lives on the graphical thread; its slots run and
// its signals are emitted there, and only there may it be touched. Its
// notification callbacks may run on any thread and touch nothing but a
// guard that outlives the model: a callback that arrives while or after the
// model is destroyed posts nothing.
#ifndef QRV_QT_WALLETMODEL_H
#define QRV_QT_WALLETMODEL_H

#include <amount.h>
#include <interfaces/wallet.h>
#include <qt/guiconstants.h>
#include <qt/sendcoinsrecipient.h>
#include <support/allocators/secure.h>
#include <uint256.h>

#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>

class AddressTableModel;
class CCoinControl;
class ClientModel;
class OptionsModel;
class PlatformStyle;
class RecentRequestsTableModel;
class TransactionTableModel;
class WalletModelTransaction;

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

namespace interfaces {
class Handler;
class Node;
} // namespace interfaces

class WalletModel : public QObject
{
    Q_OBJECT

public:
    //! Takes over `wallet`; `client_model` must outlive the model or be
    //! unset with setClientModel(nullptr) before it goes.
    explicit WalletModel(std::unique_ptr<interfaces::Wallet> wallet, ClientModel& client_model,
                         const PlatformStyle* platformStyle, QObject* parent = nullptr);
    ~WalletModel();

    //! Results of preparing and committing a send.
    enum StatusCode {
        OK,
        InvalidAmount,
        InvalidAddress,
        AmountExceedsBalance,
        AmountWithFeeExceedsBalance,
        DuplicateAddress,
        TransactionCreationFailed,
        AbsurdFee,
        PaymentRequestExpired, // never produced here; kept for the send page's wording
        TransactionCommitFailed, // the memory pool refused the send, or the wallet could not record it: not sent
    };

    enum EncryptionStatus {
        Unencrypted, // the wallet has no encryption keys
        Locked,      // encrypted and locked
        Unlocked,    // encrypted and unlocked
    };

    OptionsModel* getOptionsModel();
    AddressTableModel* getAddressTableModel();
    TransactionTableModel* getTransactionTableModel();
    RecentRequestsTableModel* getRecentRequestsTableModel();

    EncryptionStatus getEncryptionStatus() const;

    //! Whether `address` is an address of the selected network (any kind,
    //! extension-block stealth addresses included).
    bool validateAddress(const QString& address);

    //! Whether the wallet owns `dest` (spendable, or in its book as its own).
    bool isOwnDestination(const CTxDestination& dest);

    struct SendCoinsReturn {
        SendCoinsReturn(StatusCode _status = OK, QString _reasonCommitFailed = QString())
            : status(_status), reasonCommitFailed(_reasonCommitFailed)
        {
        }
        StatusCode status;
        QString reasonCommitFailed;
    };

    //! Checks the recipients and builds (and, with private keys, signs) the
    //! transaction into `transaction`. `coinControl` is not changed. When the
    //! wallet cannot build it, TransactionCreationFailed carries the wallet's
    //! reason in `reasonCommitFailed`; nothing is shown from here.
    //! Without `sign` the transaction is built as it would be sent, but not
    //! signed: its size and fee are right, and no key is needed.
    SendCoinsReturn prepareTransaction(WalletModelTransaction& transaction, const CCoinControl& coinControl,
                                       bool sign = true);
    //! Commits a transaction that prepareTransaction built with OK, records
    //! the recipients in the address book and announces each (coinsSent).
    //! TransactionCommitFailed, with the wallet's reason, when the memory
    //! pool refused the transaction (the wallet keeps it abandoned) or the
    //! wallet could not record it: then nothing was sent, and the address
    //! book is unchanged.
    SendCoinsReturn sendCoins(WalletModelTransaction& transaction);

    //! Encrypts the wallet (a wallet is never decrypted: false is refused).
    bool setWalletEncrypted(bool encrypted, const SecureString& passphrase);
    //! Locks (`locked`) or unlocks with `passPhrase`.
    bool setWalletLocked(bool locked, const SecureString& passPhrase = SecureString());
    //! Locks, then re-encrypts the master keys under `newPass`.
    bool changePassphrase(const SecureString& oldPass, const SecureString& newPass);

    //! A scoped unlock: relocks the wallet when the last holder of a valid
    //! context that had to unlock lets go. Moving hands the duty on.
    class UnlockContext
    {
    public:
        UnlockContext(WalletModel* wallet, bool valid, bool relock);
        ~UnlockContext();

        bool isValid() const { return valid; }

        // Moving keeps exactly one context with the duty to relock.
        UnlockContext(UnlockContext&& obj) { CopyFrom(std::move(obj)); }
        UnlockContext& operator=(UnlockContext&& rhs)
        {
            CopyFrom(std::move(rhs));
            return *this;
        }

    private:
        WalletModel* wallet;
        bool valid;
        mutable bool relock; // cleared on the source of a move

        void CopyFrom(UnlockContext&& rhs);
    };

    //! Asks the user to unlock a locked wallet (requireUnlock, answered
    //! synchronously by a directly connected receiver).
    UnlockContext requestUnlock();

    //! Replaces the unconfirmed transaction `hash` by one paying a higher
    //! fee, after the user confirmed the fees and unlocked the wallet. True
    //! when the replacement was committed (`new_hash` set) or, in a wallet
    //! without private keys, when its unsigned PSBT went to the clipboard;
    //! false when it failed (the user was told) or the user stopped.
    bool bumpFee(uint256 hash, uint256& new_hash);

    //! Every stored payment request ("rr" records) of the wallet.
    void loadReceiveRequests(std::vector<std::string>& vReceiveRequests);
    //! Stores `sRequest` as request `nId` of `sAddress`; an empty record
    //! erases it.
    bool saveReceiveRequest(const std::string& sAddress, const int64_t nId, const std::string& sRequest);

    //! Whether wallets are enabled ("-disablewallet" not set).
    static bool isWalletEnabled();

    interfaces::Node& node() const { return m_node; }
    interfaces::Wallet& wallet() const { return *m_wallet; }
    ClientModel& clientModel() const { return *m_client_model; }
    //! Unsetting (nullptr) stops the balance poll for good.
    void setClientModel(ClientModel* client_model);

    QString getWalletName() const;
    //! The name, or "[default wallet]" for the unnamed one.
    QString getDisplayName() const;

    //! Whether the node has more than one wallet loaded.
    bool isMultiwallet();

    //! Makes a new address table the current one (`pk_hash_only`: legacy
    //! key-hash addresses only); the previous one lives on as a child.
    void refresh(bool pk_hash_only = false);

    //! The node's tip as the node model caches it; zero without one.
    uint256 getLastBlockProcessed() const;

    //! What the notification callbacks share with the model; cleared before
    //! the subscriptions go (see the thread-safety note above).
    struct NotificationGuard;

private:
    std::unique_ptr<interfaces::Wallet> m_wallet;
    std::unique_ptr<interfaces::Handler> m_handler_unload;
    std::unique_ptr<interfaces::Handler> m_handler_status_changed;
    std::unique_ptr<interfaces::Handler> m_handler_address_book_changed;
    std::unique_ptr<interfaces::Handler> m_handler_transaction_changed;
    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    std::unique_ptr<interfaces::Handler> m_handler_watch_only_changed;
    std::unique_ptr<interfaces::Handler> m_handler_can_get_addrs_changed;
    ClientModel* m_client_model;
    interfaces::Node& m_node;

    bool fHaveWatchOnly;
    bool fForceCheckBalanceChanged{false};

    OptionsModel* optionsModel;

    AddressTableModel* addressTableModel{nullptr};
    TransactionTableModel* transactionTableModel{nullptr};
    RecentRequestsTableModel* recentRequestsTableModel{nullptr};

    interfaces::WalletBalances m_cached_balances;
    EncryptionStatus cachedEncryptionStatus{Unencrypted};
    QTimer* timer;

    //! The wallet's last processed block when the balances were last read.
    uint256 m_cached_last_update_tip{};

    std::shared_ptr<NotificationGuard> m_guard;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
    void checkBalanceChanged(const interfaces::WalletBalances& new_balances);
    //! Records a committed recipient in the address book: an address paid
    //! for sending; the wallet's own destinations never for sending: a new
    //! one as receiving, a known one only with a label the user gave.
    void recordRecipient(const SendCoinsRecipient& rcp);

Q_SIGNALS:
    void balanceChanged(const interfaces::WalletBalances& balances);
    void encryptionStatusChanged();
    //! Connect directly: requestUnlock reads the status when it returns.
    void requireUnlock();
    //! `style` holds CClientUIInterface::MessageBoxFlags.
    void message(const QString& title, const QString& message, unsigned int style);
    void coinsSent(WalletModel* wallet, SendCoinsRecipient recipient, QByteArray transaction);
    void showProgress(const QString& title, int nProgress);
    void notifyWatchonlyChanged(bool fHaveWatchonly);
    //! The wallet is unloading; the controller deletes the model.
    void unload();
    void canGetAddressesChanged();

public Q_SLOTS:
    //! Starts the 250 ms poll. REQUIRES: called on the model's thread.
    void startPollBalance();
    void updateStatus();
    void updateTransaction();
    void updateAddressBook(const QString& address, const QString& label, bool isMine, const QString& purpose,
                           int status);
    void updateWatchOnlyFlag(bool fHaveWatchonly);
    void pollBalanceChanged();
};

#endif // QRV_QT_WALLETMODEL_H
