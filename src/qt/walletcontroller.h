// WalletController: the list of wallet models of the graphical interface,
// one per loaded wallet, whoever loaded it; and the activities that open
// and create wallets on the controller's own thread.
//
// The controller adopts the wallets already loaded when it is built, hears
// every wallet the node loads later (from the interface, RPC or start-up),
// removes and deletes a model when its wallet unloads (never while a modal
// widget is open) or is closed, and lists the wallet directory with what is
// open. It owns the thread "qt-walletctrl" on which activities make the
// slow calls of the wallet client.
//
// Thread safety: the controller lives on the graphical thread.
// getOrCreateWallet runs on any thread (the node calls it on the thread that
// loads a wallet); m_mutex guards the list and is held over the list alone,
// never while a model is built, a wallet is removed or a signal is
// emitted, because a loading thread holds wallet locks while it waits for
// it. A load notification that arrives while the controller is destroyed
// adopts nothing. Models always end on the graphical thread. The list operations must
// not be called from receivers connected directly to walletAdded or
// walletRemoved on another thread.
#ifndef QRV_QT_WALLETCONTROLLER_H
#define QRV_QT_WALLETCONTROLLER_H

#include <qt/sendcoinsrecipient.h>
#include <support/allocators/secure.h>
#include <util/translation.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

class AskPassphraseDialog;
class ClientModel;
class CreateWalletDialog;
class OptionsModel;
class PlatformStyle;
class WalletModel;

QT_BEGIN_NAMESPACE
class QProgressDialog;
class QThread;
class QWidget;
QT_END_NAMESPACE

namespace interfaces {
class Handler;
class Node;
class Wallet;
} // namespace interfaces

class WalletControllerActivity;

class WalletController : public QObject
{
    Q_OBJECT

public:
    //! Subscribes to loaded wallets, adopts those already loaded, starts the
    //! activity thread. `client_model` must outlive the controller.
    WalletController(ClientModel& client_model, const PlatformStyle* platform_style, QObject* parent);
    ~WalletController();

    //! A copy of the open models, in the order they were adopted.
    std::vector<WalletModel*> getOpenWallets() const;

    //! The model of `wallet` (by name): the existing one, or a new one moved
    //! to the graphical thread, adopted, polling, and announced.
    WalletModel* getOrCreateWallet(std::unique_ptr<interfaces::Wallet> wallet);

    //! Every wallet of the wallet directory, by name, with whether it is open.
    std::map<std::string, bool> listWalletDir() const;

    //! Asks, then forgets the wallet in the node and deletes its model.
    void closeWallet(WalletModel* wallet_model, QWidget* parent = nullptr);
    //! Asks, then does so for every open wallet.
    void closeAllWallets(QWidget* parent = nullptr);

Q_SIGNALS:
    void walletAdded(WalletModel* wallet_model);
    void walletRemoved(WalletModel* wallet_model);
    void coinsSent(WalletModel* wallet_model, SendCoinsRecipient recipient, QByteArray transaction);

private:
    QThread* const m_activity_thread;
    QObject* const m_activity_worker;
    ClientModel& m_client_model;
    interfaces::Node& m_node;
    const PlatformStyle* const m_platform_style;
    OptionsModel* const m_options_model;
    mutable QMutex m_mutex;
    std::vector<WalletModel*> m_wallets;
    std::unique_ptr<interfaces::Handler> m_handler_load_wallet;

    //! What the load notification shares with the controller: a wallet may
    //! be loading on another thread while the controller is destroyed, and
    //! ending the subscription does not wait for a running notification.
    struct LoadGuard;
    std::shared_ptr<LoadGuard> m_load_guard;

    //! Takes the model off the list, announces and deletes it; nothing when
    //! it is no longer listed.
    void removeAndDeleteWallet(WalletModel* wallet_model);
    //! Removes the model once no modal widget is active any more.
    void removeWhenNoModal(WalletModel* wallet_model);

    friend class WalletControllerActivity;
};

//! One slow wallet-client call with a busy dialog: the call runs on the
//! controller's activity thread, the reports on the graphical thread.
class WalletControllerActivity : public QObject
{
    Q_OBJECT

public:
    WalletControllerActivity(WalletController* wallet_controller, QWidget* parent_widget);
    virtual ~WalletControllerActivity();

Q_SIGNALS:
    //! The activity is over; its starter deletes it later.
    void finished();

protected:
    interfaces::Node& node() const { return m_wallet_controller->m_node; }
    QObject* worker() const { return m_wallet_controller->m_activity_worker; }

    void showProgressDialog(const QString& label_text);
    void destroyProgressDialog();

    WalletController* const m_wallet_controller;
    QWidget* const m_parent_widget;
    QProgressDialog* m_progress_dialog{nullptr};
    WalletModel* m_wallet_model{nullptr};
    bilingual_str m_error_message;
    std::vector<bilingual_str> m_warning_message;
};

//! Opens a wallet of the wallet directory by name.
class OpenWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    OpenWalletActivity(WalletController* wallet_controller, QWidget* parent_widget);

    void open(const std::string& path);

Q_SIGNALS:
    void opened(WalletModel* wallet_model);

private:
    void finish();
};

//! Asks for the new wallet's options and, for an encrypted one, its
//! passphrase, then creates it.
class CreateWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    CreateWalletActivity(WalletController* wallet_controller, QWidget* parent_widget);
    ~CreateWalletActivity();

    void create();

Q_SIGNALS:
    void created(WalletModel* wallet_model);

private:
    void askPassphrase();
    void createWallet();
    void finish();

    SecureString m_passphrase;
    CreateWalletDialog* m_create_wallet_dialog{nullptr};
    AskPassphraseDialog* m_passphrase_dialog{nullptr};
};

#endif // QRV_QT_WALLETCONTROLLER_H
