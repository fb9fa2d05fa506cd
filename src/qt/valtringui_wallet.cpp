// The main window's wallet operations: the wallet controller, its
// activities and the wallets shown. They live apart from the rest of the
// window because the wallet model's header and the shared interface
// constants cannot be included together yet.
#include <qt/valtringui.h>

#include <qt/walletcontroller.h>
#include <qt/walletmodel.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>

#include <cassert>

void ValtrinGUI::setWalletController(WalletController* wallet_controller)
{
    assert(!m_wallet_controller);
    assert(wallet_controller);
    m_wallet_controller = wallet_controller;
    m_create_wallet_action->setEnabled(true);
    m_open_wallet_action->setEnabled(true);
    m_open_wallet_action->setMenu(m_open_wallet_menu);

    connect(wallet_controller, &WalletController::walletAdded, this, &ValtrinGUI::addWallet);
    connect(wallet_controller, &WalletController::walletRemoved, this, &ValtrinGUI::removeWallet);
    for (WalletModel* wallet_model : m_wallet_controller->getOpenWallets()) addWallet(wallet_model);
}

void ValtrinGUI::rebuildOpenWalletMenu()
{
    m_open_wallet_menu->clear();
    for (const auto& [name, loaded] : m_wallet_controller->listWalletDir()) {
        QAction* action = m_open_wallet_menu->addAction(walletMenuText(name));
        if (loaded) {
            action->setEnabled(false);
            continue;
        }
        connect(action, &QAction::triggered, [this, name = name] {
            auto* activity = new OpenWalletActivity(m_wallet_controller, this);
            connect(activity, &OpenWalletActivity::opened, this, &ValtrinGUI::setCurrentWallet);
            connect(activity, &OpenWalletActivity::finished, activity, &QObject::deleteLater);
            activity->open(name);
        });
    }
    if (m_open_wallet_menu->isEmpty()) {
        m_open_wallet_menu->addAction(tr("No wallets available"))->setEnabled(false);
    }
}

void ValtrinGUI::createWallet()
{
    auto* activity = new CreateWalletActivity(m_wallet_controller, this);
    connect(activity, &CreateWalletActivity::created, this, &ValtrinGUI::setCurrentWallet);
    connect(activity, &CreateWalletActivity::finished, activity, &QObject::deleteLater);
    activity->create();
}

// The wallets are shown by the wallet frame, which comes with the wallet
// pages; until the window has one it shows no wallet, as with -disablewallet.

void ValtrinGUI::addWallet(WalletModel*)
{
    if (!walletFrame) return;
}

void ValtrinGUI::removeWallet(WalletModel*)
{
    if (!walletFrame) return;
}

void ValtrinGUI::setCurrentWallet(WalletModel*)
{
    if (!walletFrame) return;
}

void ValtrinGUI::setCurrentWalletBySelectorIndex(int index)
{
    if (!m_wallet_selector) return;
    if (WalletModel* wallet_model = m_wallet_selector->itemData(index).value<WalletModel*>()) {
        setCurrentWallet(wallet_model);
    }
}

void ValtrinGUI::updateWalletStatus()
{
    if (!walletFrame) return;
}
