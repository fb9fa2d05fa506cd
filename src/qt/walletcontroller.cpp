#include <qt/walletcontroller.h>

#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <qt/askpassphrasedialog.h>
#include <qt/clientmodel.h>
#include <qt/createwalletdialog.h>
#include <qt/guiutil.h>
#include <qt/walletmodel.h>
#include <util/string.h>
#include <util/threadnames.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <cassert>
#include <utility>

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QMutexLocker>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace {

//! The model of the wallet named `name` in `wallets`, or null.
WalletModel* FindByName(const std::vector<WalletModel*>& wallets, const std::string& name)
{
    for (WalletModel* wallet_model : wallets) {
        if (wallet_model->wallet().getWalletName() == name) return wallet_model;
    }
    return nullptr;
}

//! The name as the user sees it: the unnamed default wallet is
//! "[default wallet]".
QString DisplayName(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("[") + WalletController::tr("default wallet") + QStringLiteral("]") : name;
}

} // namespace

struct WalletController::LoadGuard {
    QMutex mutex;
    WalletController* controller; // null once the controller is going
};

WalletController::WalletController(ClientModel& client_model, const PlatformStyle* platform_style, QObject* parent)
    : QObject(parent),
      m_activity_thread(new QThread(this)),
      m_activity_worker(new QObject),
      m_client_model(client_model),
      m_node(client_model.node()),
      m_platform_style(platform_style),
      m_options_model(client_model.getOptionsModel()),
      m_load_guard(std::make_shared<LoadGuard>())
{
    m_load_guard->controller = this;
    // Wallets loaded from now on, on the thread that loads them. A wallet
    // loaded between this and the list below is heard both ways and ends as
    // one model.
    m_handler_load_wallet = m_node.walletClient().handleLoadWallet(
        [guard = m_load_guard](std::unique_ptr<interfaces::Wallet> wallet) {
            QMutexLocker locker(&guard->mutex);
            if (guard->controller) guard->controller->getOrCreateWallet(std::move(wallet));
        });

    for (std::unique_ptr<interfaces::Wallet>& wallet : m_node.walletClient().getWallets()) {
        getOrCreateWallet(std::move(wallet));
    }

    m_activity_worker->moveToThread(m_activity_thread);
    m_activity_thread->start();
    QMetaObject::invokeMethod(
        m_activity_worker, [] { util::ThreadRename("qt-walletctrl"); }, Qt::QueuedConnection);
}

// Defined here so that the facades and handlers are complete types.
WalletController::~WalletController()
{
    m_activity_thread->quit();
    m_activity_thread->wait();
    delete m_activity_worker;
    {
        // A load notification running now finishes first (its model joins
        // the children); later ones adopt nothing.
        QMutexLocker locker(&m_load_guard->mutex);
        m_load_guard->controller = nullptr;
    }
    m_handler_load_wallet.reset();
    // The models go with the controller's children.
}

std::vector<WalletModel*> WalletController::getOpenWallets() const
{
    QMutexLocker locker(&m_mutex);
    return m_wallets;
}

std::map<std::string, bool> WalletController::listWalletDir() const
{
    // The directory is read without the mutex; the models listed are only
    // deleted on this (the graphical) thread.
    const std::vector<WalletModel*> open = getOpenWallets();
    std::map<std::string, bool> wallets;
    for (const std::string& name : m_node.walletClient().listWalletDir()) {
        wallets[name] = false;
    }
    for (WalletModel* wallet_model : open) {
        auto it = wallets.find(wallet_model->wallet().getWalletName());
        if (it != wallets.end()) it->second = true;
    }
    return wallets;
}

void WalletController::closeWallet(WalletModel* wallet_model, QWidget* parent)
{
    QMessageBox box(parent);
    box.setWindowTitle(tr("Close wallet"));
    box.setText(tr("Are you sure you wish to close the wallet <i>%1</i>?")
                    .arg(GUIUtil::HtmlEscape(wallet_model->getDisplayName())));
    box.setInformativeText(
        tr("Closing the wallet for too long can result in having to resync the entire chain if pruning is enabled."));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes) return;

    // The node forgets the wallet (and no longer loads it at start-up); it
    // unloads once the model below has let go of it.
    wallet_model->wallet().remove();
    removeAndDeleteWallet(wallet_model);
}

void WalletController::closeAllWallets(QWidget* parent)
{
    QMessageBox::StandardButton button =
        QMessageBox::question(parent, tr("Close all wallets"), tr("Are you sure you wish to close all wallets?"),
                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    if (button != QMessageBox::Yes) return;

    // Taken off the list under the mutex, removed outside it: remove()
    // takes the node's wallet list lock, which a loading thread holds while
    // it waits for this mutex.
    std::vector<WalletModel*> closing;
    {
        QMutexLocker locker(&m_mutex);
        closing.swap(m_wallets);
    }
    for (WalletModel* wallet_model : closing) {
        wallet_model->wallet().remove();
        Q_EMIT walletRemoved(wallet_model);
        delete wallet_model;
    }
}

WalletModel* WalletController::getOrCreateWallet(std::unique_ptr<interfaces::Wallet> wallet)
{
    const std::string name = wallet->getWalletName();

    // The mutex guards the list alone. Building a model reads the wallet
    // under its lock, and a thread loading a wallet holds the node's wallet
    // locks while it waits for the mutex: so look up, build without the
    // mutex, then look again.
    {
        QMutexLocker locker(&m_mutex);
        if (WalletModel* existing = FindByName(m_wallets, name)) return existing;
    }

    WalletModel* wallet_model = new WalletModel(std::move(wallet), m_client_model, m_platform_style, nullptr);

    {
        QMutexLocker locker(&m_mutex);
        if (WalletModel* existing = FindByName(m_wallets, name)) {
            // Another thread adopted the same wallet meanwhile: its model wins.
            locker.unlock();
            delete wallet_model;
            return existing;
        }

        // The call may run on any thread; the model lives on the graphical
        // one, with the controller as its parent.
        wallet_model->moveToThread(thread());
        wallet_model->setParent(this);
        m_wallets.push_back(wallet_model);

        // Queued from another thread, so that the timer starts where the
        // model lives.
        const bool invoked = QMetaObject::invokeMethod(wallet_model, "startPollBalance", Qt::AutoConnection);
        assert(invoked);
        (void)invoked;

        // An unloading wallet's model goes once no modal dialog is open:
        // the dialog may still use it.
        connect(
            wallet_model, &WalletModel::unload, this, [this, wallet_model] { removeWhenNoModal(wallet_model); },
            Qt::QueuedConnection);
        connect(wallet_model, &WalletModel::coinsSent, this, &WalletController::coinsSent);
    }

    Q_EMIT walletAdded(wallet_model);
    return wallet_model;
}

void WalletController::removeWhenNoModal(WalletModel* wallet_model)
{
    if (!QApplication::activeModalWidget()) {
        removeAndDeleteWallet(wallet_model);
        return;
    }
    // Tied to the model: the connection ends with it.
    connect(
        qApp, &QGuiApplication::focusWindowChanged, wallet_model,
        [this, wallet_model]() {
            if (!QApplication::activeModalWidget()) removeAndDeleteWallet(wallet_model);
        },
        Qt::QueuedConnection);
}

void WalletController::removeAndDeleteWallet(WalletModel* wallet_model)
{
    {
        QMutexLocker locker(&m_mutex);
        auto it = std::find(m_wallets.begin(), m_wallets.end(), wallet_model);
        // Removed already (closed, or a second unload reaction).
        if (it == m_wallets.end()) return;
        m_wallets.erase(it);
    }

    Q_EMIT walletRemoved(wallet_model);

    // Unsubscribes, then lets go of the facade: this may be the last
    // reference to the wallet and so complete its unloading.
    delete wallet_model;
}

// --- Activities -------------------------------------------------------------

WalletControllerActivity::WalletControllerActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : QObject(wallet_controller), m_wallet_controller(wallet_controller), m_parent_widget(parent_widget)
{
}

WalletControllerActivity::~WalletControllerActivity() { delete m_progress_dialog; }

void WalletControllerActivity::showProgressDialog(const QString& label_text)
{
    assert(!m_progress_dialog);
    m_progress_dialog = new QProgressDialog(m_parent_widget);

    m_progress_dialog->setLabelText(label_text);
    m_progress_dialog->setRange(0, 0); // busy, no percentage
    m_progress_dialog->setCancelButton(nullptr);
    m_progress_dialog->setWindowModality(Qt::ApplicationModal);
    GUIUtil::PolishProgressDialog(m_progress_dialog);
    // Starts the dialog's own timing, after which it shows itself.
    m_progress_dialog->setValue(0);
}

void WalletControllerActivity::destroyProgressDialog()
{
    assert(m_progress_dialog);
    delete m_progress_dialog;
    m_progress_dialog = nullptr;
}

OpenWalletActivity::OpenWalletActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : WalletControllerActivity(wallet_controller, parent_widget)
{
}

void OpenWalletActivity::open(const std::string& path)
{
    const QString name = DisplayName(QString::fromStdString(path));

    showProgressDialog(tr("Opening Wallet <b>%1</b>...").arg(GUIUtil::HtmlEscape(name)));

    QMetaObject::invokeMethod(
        worker(),
        [this, path] {
            // On the activity thread. Loading announces the wallet to the
            // controller's load subscription first, so this finds that model.
            std::unique_ptr<interfaces::Wallet> wallet =
                node().walletClient().loadWallet(path, m_error_message, m_warning_message);
            if (wallet) m_wallet_model = m_wallet_controller->getOrCreateWallet(std::move(wallet));

            QMetaObject::invokeMethod(this, &OpenWalletActivity::finish, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void OpenWalletActivity::finish()
{
    destroyProgressDialog();

    if (!m_error_message.empty()) {
        QMessageBox::critical(m_parent_widget, tr("Open wallet failed"),
                              QString::fromStdString(m_error_message.translated));
    } else if (!m_warning_message.empty()) {
        QMessageBox::warning(m_parent_widget, tr("Open wallet warning"),
                             QString::fromStdString(Join(m_warning_message, Untranslated("\n")).translated));
    }

    if (m_wallet_model) Q_EMIT opened(m_wallet_model);

    Q_EMIT finished();
}

CreateWalletActivity::CreateWalletActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : WalletControllerActivity(wallet_controller, parent_widget)
{
    m_passphrase.reserve(AskPassphraseDialog::MAX_PASSPHRASE_SIZE);
}

CreateWalletActivity::~CreateWalletActivity()
{
    delete m_create_wallet_dialog;
    delete m_passphrase_dialog;
}

void CreateWalletActivity::askPassphrase()
{
    m_passphrase_dialog = new AskPassphraseDialog(AskPassphraseDialog::Encrypt, m_parent_widget, &m_passphrase);
    m_passphrase_dialog->setWindowModality(Qt::ApplicationModal);
    m_passphrase_dialog->show();

    connect(m_passphrase_dialog, &QObject::destroyed, [this] { m_passphrase_dialog = nullptr; });
    connect(m_passphrase_dialog, &QDialog::accepted, [this] { createWallet(); });
    connect(m_passphrase_dialog, &QDialog::rejected, [this] { Q_EMIT finished(); });
}

void CreateWalletActivity::createWallet()
{
    showProgressDialog(
        tr("Creating Wallet <b>%1</b>...").arg(GUIUtil::HtmlEscape(m_create_wallet_dialog->walletName())));

    const std::string name = m_create_wallet_dialog->walletName().toStdString();
    uint64_t flags = 0;
    if (m_create_wallet_dialog->isDisablePrivateKeysChecked()) {
        flags |= WALLET_FLAG_DISABLE_PRIVATE_KEYS;
    }
    if (m_create_wallet_dialog->isMakeBlankWalletChecked()) {
        flags |= WALLET_FLAG_BLANK_WALLET;
    }
    if (m_create_wallet_dialog->isDescriptorWalletChecked()) {
        flags |= WALLET_FLAG_DESCRIPTORS;
    }

    QTimer::singleShot(500, worker(), [this, name, flags] {
        // On the activity thread; an empty passphrase creates an
        // unencrypted wallet.
        std::unique_ptr<interfaces::Wallet> wallet =
            node().walletClient().createWallet(name, m_passphrase, flags, m_error_message, m_warning_message);
        if (wallet) m_wallet_model = m_wallet_controller->getOrCreateWallet(std::move(wallet));

        QTimer::singleShot(500, this, &CreateWalletActivity::finish);
    });
}

void CreateWalletActivity::finish()
{
    destroyProgressDialog();

    if (!m_error_message.empty()) {
        QMessageBox::critical(m_parent_widget, tr("Create wallet failed"),
                              QString::fromStdString(m_error_message.translated));
    } else if (!m_warning_message.empty()) {
        QMessageBox::warning(m_parent_widget, tr("Create wallet warning"),
                             QString::fromStdString(Join(m_warning_message, Untranslated("\n")).translated));
    }

    if (m_wallet_model) Q_EMIT created(m_wallet_model);

    Q_EMIT finished();
}

void CreateWalletActivity::create()
{
    m_create_wallet_dialog = new CreateWalletDialog(m_parent_widget);
    m_create_wallet_dialog->setWindowModality(Qt::ApplicationModal);
    m_create_wallet_dialog->show();

    connect(m_create_wallet_dialog, &QObject::destroyed, [this] { m_create_wallet_dialog = nullptr; });
    connect(m_create_wallet_dialog, &QDialog::rejected, [this] { Q_EMIT finished(); });
    connect(m_create_wallet_dialog, &QDialog::accepted, [this] {
        if (m_create_wallet_dialog->isEncryptWalletChecked()) {
            askPassphrase();
        } else {
            createWallet();
        }
    });
}
