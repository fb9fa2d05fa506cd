// The main window's wallet operations: the wallet controller, its
// activities, the wallets shown in the wallet frame, and the page and wallet
// commands that go to it.
#include <qt/valtringui.h>

#include <interfaces/wallet.h>
#include <qt/networkstyle.h>
#include <qt/rpcconsole.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/walletcontroller.h>
#include <qt/walletmodel.h>
#include <qt/walletframe.h>
#include <qt/walletview.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>

#include <cassert>

// Takes a controller only while none is set, so a second call stops at the assert. Open and create
// stay disabled until this point because both pass the controller to an activity.
void ValtrinGUI::setWalletController(WalletController* wallet_controller)
{
    assert(!m_wallet_controller);
    assert(wallet_controller);
    m_wallet_controller = wallet_controller;
    m_create_wallet_action->setEnabled(true);
    m_open_wallet_action->setEnabled(true);
    m_open_wallet_action->setMenu(m_open_wallet_menu);

    // Connected before the list below is read, so a wallet that a loading thread adopts between
    // the two steps is not missed.
    connect(wallet_controller, &WalletController::walletAdded, this, &ValtrinGUI::addWallet);
    connect(wallet_controller, &WalletController::walletRemoved, this, &ValtrinGUI::removeWallet);
    for (WalletModel* wallet_model : m_wallet_controller->getOpenWallets()) addWallet(wallet_model);
}

// Runs each time the menu is about to show, so the entries follow the wallet directory and the
// loaded state at that moment.
void ValtrinGUI::rebuildOpenWalletMenu()
{
    m_open_wallet_menu->clear();
    for (const auto& [name, loaded] : m_wallet_controller->listWalletDir()) {
        QAction* action = m_open_wallet_menu->addAction(walletMenuText(name));
        // A wallet that already has a model stays listed but cannot be picked, and gets no
        // handler.
        if (loaded) {
            action->setEnabled(false);
            continue;
        }
        // The init-capture gives the handler its own copy of the name; the map it comes from is
        // gone when this method returns, long before a click.
        connect(action, &QAction::triggered, [this, name = name] {
            auto* activity = new OpenWalletActivity(m_wallet_controller, this);
            // The activity emits opened, if there is a model, and then finished, also after a
            // failure. So the wallet is shown first and the activity is released either way;
            // deleteLater keeps it alive until its own emitting method has returned.
            connect(activity, &OpenWalletActivity::opened, this, &ValtrinGUI::setCurrentWallet);
            connect(activity, &OpenWalletActivity::finished, activity, &QObject::deleteLater);
            activity->open(name);
        });
    }
    if (m_open_wallet_menu->isEmpty()) {
        m_open_wallet_menu->addAction(tr("No wallets available"))->setEnabled(false);
    }
}

// Returns as soon as the dialog is shown; the rest runs through the activity's signals. Cancelling
// either the wallet dialog or the passphrase dialog also emits finished, which releases the
// activity.
void ValtrinGUI::createWallet()
{
    auto* activity = new CreateWalletActivity(m_wallet_controller, this);
    connect(activity, &CreateWalletActivity::created, this, &ValtrinGUI::setCurrentWallet);
    connect(activity, &CreateWalletActivity::finished, activity, &QObject::deleteLater);
    activity->create();
}

bool ValtrinGUI::walletSupportEnabled()
{
    // The window shows wallets only once it is built with the wallet pages.
    return WalletModel::isWalletEnabled();
}

void ValtrinGUI::setCurrentWalletBySelectorIndex(int index)
{
    if (!m_wallet_selector) return;
    // An index without an item, such as -1 for an empty selector, gives an invalid variant and so
    // a null pointer, and nothing changes.
    if (WalletModel* wallet_model = m_wallet_selector->itemData(index).value<WalletModel*>()) {
        setCurrentWallet(wallet_model);
    }
}


void ValtrinGUI::connectWalletActions()
{
    connect(encryptWalletAction, &QAction::triggered, walletFrame, &WalletFrame::encryptWallet);
    connect(backupWalletAction, &QAction::triggered, walletFrame, &WalletFrame::backupWallet);
    connect(changePassphraseAction, &QAction::triggered, walletFrame, &WalletFrame::changePassphrase);
    // Slots of one signal run in the order they were connected, so the window is restored before
    // the tab opens. The verify action below relies on the same order.
    connect(signMessageAction, &QAction::triggered, [this] { showNormalIfMinimized(); });
    connect(signMessageAction, &QAction::triggered, [this] { gotoSignMessageTab(); });
    // The lambda drops the checked flag that triggered carries; connected directly, that flag
    // would arrive as from_clipboard.
    connect(m_load_psbt_action, &QAction::triggered, [this] { gotoLoadPSBT(); });
    connect(m_load_psbt_clipboard_action, &QAction::triggered, [this] { gotoLoadPSBT(true); });
    connect(verifyMessageAction, &QAction::triggered, [this] { showNormalIfMinimized(); });
    connect(verifyMessageAction, &QAction::triggered, [this] { gotoVerifyMessageTab(); });
    connect(usedSendingAddressesAction, &QAction::triggered, walletFrame, &WalletFrame::usedSendingAddresses);
    connect(usedReceivingAddressesAction, &QAction::triggered, walletFrame, &WalletFrame::usedReceivingAddresses);
    connect(openAction, &QAction::triggered, this, &ValtrinGUI::openClicked);
    connect(m_open_wallet_menu, &QMenu::aboutToShow, this, &ValtrinGUI::rebuildOpenWalletMenu);
    connect(m_close_wallet_action, &QAction::triggered, [this] {
        // The action is enabled only while a wallet is shown.
        if (WalletModel* wallet_model = walletFrame->currentWalletModel()) {
            m_wallet_controller->closeWallet(wallet_model, this);
        }
    });
    connect(m_create_wallet_action, &QAction::triggered, this, &ValtrinGUI::createWallet);
    // The controller is read when the action fires, not when it is connected, so these connections
    // may be made before setWalletController runs.
    connect(m_close_all_wallets_action, &QAction::triggered, [this] { m_wallet_controller->closeAllWallets(this); });
    connect(m_mask_values_action, &QAction::toggled, this, &ValtrinGUI::setPrivacy);
}

// The frame comes first: if it does not take the wallet, neither the console nor the selector
// hears of it.
void ValtrinGUI::addWallet(WalletModel* walletModel)
{
    if (!walletFrame || !walletFrame->addWallet(walletModel)) return;
    rpcConsole->addWallet(walletModel);
    // The count is taken before the new item is added: 0 means this is the first wallet, 1 means
    // it is the second.
    if (m_wallet_selector->count() == 0) {
        setWalletActionsEnabled(true);
    } else if (m_wallet_selector->count() == 1) {
        // The selector shows from the second wallet on.
        m_wallet_selector_label_action->setVisible(true);
        m_wallet_selector_action->setVisible(true);
    }
    // The first item becomes the current one, which shows its wallet.
    m_wallet_selector->addItem(walletModel->getDisplayName(), QVariant::fromValue(walletModel));
    // Completes a setCurrentWallet call that came before the selector had the item; this time the
    // lookup there succeeds and the pending pointer is cleared.
    if (m_wallet_to_show == walletModel) setCurrentWallet(walletModel);
}

// Reacts to walletRemoved, which the controller emits just before it deletes the model. Every use
// of the pointer has to end before this returns.
void ValtrinGUI::removeWallet(WalletModel* walletModel)
{
    if (!walletFrame) return;

    // Hidden up front because updateWalletStatus returns early when no view is left, which would
    // leave the icons of the last wallet showing.
    labelWalletHDStatusIcon->hide();
    labelWalletEncryptionIcon->hide();

    const int index = m_wallet_selector->findData(QVariant::fromValue(walletModel));
    if (index >= 0) m_wallet_selector->removeItem(index);
    // Unlike in addWallet, the count is taken after the change: 1 means that two wallets were
    // listed and one remains, so there is nothing left to select.
    if (m_wallet_selector->count() == 0) {
        setWalletActionsEnabled(false);
        overviewAction->setChecked(true);
    } else if (m_wallet_selector->count() == 1) {
        m_wallet_selector_label_action->setVisible(false);
        m_wallet_selector_action->setVisible(false);
    }
    // The console forgets the model before the frame's view of it goes.
    rpcConsole->removeWallet(walletModel);
    walletFrame->removeWallet(walletModel);
    // The title comes from the frame's current wallet, so it is refreshed only after the frame has
    // dropped this one.
    updateWindowTitle();
    // The icons are the shown wallet's, which need not be the one that went:
    // they come back for the wallet still shown, if any.
    updateWalletStatus();
}

void ValtrinGUI::setCurrentWallet(WalletModel* wallet_model)
{
    if (!walletFrame) return;
    // An opened wallet is announced while the window may still be adding
    // it (building its view can run the events that announce it): it is
    // shown as soon as it is there.
    m_wallet_to_show = nullptr;
    // The selector item is added near the end of addWallet, so finding it means that the frame and
    // the console already have the wallet.
    if (m_wallet_selector->findData(QVariant::fromValue(wallet_model)) < 0) {
        m_wallet_to_show = wallet_model;
        return;
    }
    walletFrame->setCurrentWallet(wallet_model);
    // Brings the selector in line when the request came from elsewhere, such as a finished
    // activity. If it came from the selector, the index is already current and setting it again
    // changes nothing.
    for (int index = 0; index < m_wallet_selector->count(); ++index) {
        if (m_wallet_selector->itemData(index).value<WalletModel*>() == wallet_model) {
            m_wallet_selector->setCurrentIndex(index);
            break;
        }
    }
    updateWindowTitle();
}

// Without a current view the icons are left as they are; hiding them is up to the caller.
void ValtrinGUI::updateWalletStatus()
{
    if (!walletFrame) return;
    WalletView* const walletView = walletFrame->currentWalletView();
    if (!walletView) return;
    WalletModel* const walletModel = walletView->getWalletModel();
    setEncryptionStatus(walletModel->getEncryptionStatus());
    setHDStatus(walletModel->wallet().privateKeysDisabled(), walletModel->wallet().hdEnabled());
}

QString ValtrinGUI::shownWalletTitle() const
{
    WalletModel* wallet_model = walletFrame ? walletFrame->currentWalletModel() : nullptr;
    // The default wallet adds nothing to the title.
    if (!wallet_model || wallet_model->getWalletName().isEmpty()) return QString();
    return wallet_model->getDisplayName();
}

bool ValtrinGUI::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    // Requests go to the send page of the wallet shown.
    if (!walletFrame || !walletFrame->handlePaymentRequest(recipient)) return false;
    showNormalIfMinimized();
    gotoSendCoinsPage();
    return true;
}

void ValtrinGUI::gotoOverviewPage()
{
    // setChecked does not emit triggered, so marking the page's action cannot start a handler
    // connected to that signal. The action is marked even when there is no frame.
    overviewAction->setChecked(true);
    if (walletFrame) walletFrame->gotoOverviewPage();
}

void ValtrinGUI::gotoHistoryPage()
{
    historyAction->setChecked(true);
    if (walletFrame) walletFrame->gotoHistoryPage();
}

void ValtrinGUI::gotoReceiveCoinsPage()
{
    receiveCoinsAction->setChecked(true);
    if (walletFrame) walletFrame->gotoReceiveCoinsPage();
}

void ValtrinGUI::gotoSendCoinsPage(QString addr)
{
    sendCoinsAction->setChecked(true);
    if (walletFrame) walletFrame->gotoSendCoinsPage(addr);
}

void ValtrinGUI::gotoSignMessageTab(QString addr)
{
    if (walletFrame) walletFrame->gotoSignMessageTab(addr);
}

void ValtrinGUI::gotoVerifyMessageTab(QString addr)
{
    if (walletFrame) walletFrame->gotoVerifyMessageTab(addr);
}

void ValtrinGUI::gotoLoadPSBT(bool from_clipboard)
{
    if (walletFrame) walletFrame->gotoLoadPSBT(from_clipboard);
}

