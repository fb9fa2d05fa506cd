/*
 * Keeps one view per wallet model in a stack of pages and routes the window's commands to those
 * views. The map records which models have a view, while the stack's current widget is the record
 * of which one is shown: page commands loop over the map, single-wallet commands ask the stack. A
 * client model must be set before addWallet(), which refuses without one. Adding a wallet does not
 * show it; setCurrentWallet() does.
 */
#include <qt/walletframe.h>

#include <qt/overviewpage.h>
#include <qt/valtringui.h>
#include <qt/walletcontroller.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

WalletFrame::WalletFrame(const PlatformStyle* _platformStyle, ValtrinGUI* _gui)
    : QFrame(_gui),
      walletStack(new QStackedWidget(this)),
      gui(_gui),
      platformStyle(_platformStyle)
{
    QHBoxLayout* walletFrameLayout = new QHBoxLayout(this);
    setContentsMargins(0, 0, 0, 0);
    walletFrameLayout->setContentsMargins(0, 0, 0, 0);
    walletFrameLayout->addWidget(walletStack);

    // Shown while no wallet is loaded: it is the stack's first page.
    QGroupBox* no_wallet_group = new QGroupBox(walletStack);
    QVBoxLayout* no_wallet_layout = new QVBoxLayout(no_wallet_group);

    QLabel* no_wallet_label =
        new QLabel(tr("No wallet has been loaded.\nGo to File > Open Wallet to load a wallet.\n- OR -"));
    no_wallet_label->setAlignment(Qt::AlignCenter);
    // The label sits at the bottom of its cell and the button at the top of the next, so the two
    // meet in the middle however tall the page is.
    no_wallet_layout->addWidget(no_wallet_label, 0, Qt::AlignHCenter | Qt::AlignBottom);

    QPushButton* create_wallet_button = new QPushButton(tr("Create a new wallet"), walletStack);
    create_wallet_button->setObjectName(QStringLiteral("createWalletButton"));
    connect(create_wallet_button, &QPushButton::clicked, create_wallet_button, [this] {
        // The controller is read at the click, not when the frame is built.
        auto* activity = new CreateWalletActivity(gui->getWalletController(), this);
        // Connected before create(), so an early finish is not missed. Deletion waits for the
        // event loop because the activity is still emitting when the signal arrives.
        connect(activity, &CreateWalletActivity::finished, activity, &QObject::deleteLater);
        activity->create();
    }, Qt::DirectConnection);
    no_wallet_layout->addWidget(create_wallet_button, 0, Qt::AlignHCenter | Qt::AlignTop);

    // Being first in an empty stack makes this page current at once.
    walletStack->addWidget(no_wallet_group);
}

// The child widgets go through Qt parentage, including views that removeAllWallets() took off the
// stack.
WalletFrame::~WalletFrame() = default;

QSize WalletFrame::sizeHint() const
{
    if (!m_size_hint) m_size_hint = OverviewPage{platformStyle, nullptr}.sizeHint();
    return *m_size_hint;
}

void WalletFrame::setClientModel(ClientModel* _clientModel)
{
    clientModel = _clientModel;
    for (WalletView* view : mapWalletViews) view->setClientModel(_clientModel);
}

bool WalletFrame::addWallet(WalletModel* walletModel)
{
    if (!gui || !clientModel || !walletModel) return false;
    // A second view for the same model would overwrite the map entry and leave the first view on
    // the stack, out of reach.
    if (mapWalletViews.count(walletModel) > 0) return false;

    WalletView* walletView = new WalletView(platformStyle, this);
    walletView->setClientModel(clientModel);
    walletView->setWalletModel(walletModel);
    walletView->showOutOfSyncWarning(bOutOfSync);
    // The connection to the window's signal below carries later changes only, so the present
    // privacy state is handed over here.
    Q_EMIT walletView->setPrivacy(gui->isPrivacyModeActivated());

    // A new wallet opens on the page the others show.
    if (WalletView* current_wallet_view = currentWalletView()) {
        walletView->setCurrentIndex(current_wallet_view->currentIndex());
    } else {
        walletView->gotoOverviewPage();
    }

    // Moves the view from the frame to the stack as its parent. The current page stays, since the
    // stack already holds the no-wallet page.
    walletStack->addWidget(walletView);
    mapWalletViews[walletModel] = walletView;

    connect(walletView, &WalletView::outOfSyncWarningClicked, this, &WalletFrame::outOfSyncWarningClicked);
    connect(walletView, &WalletView::transactionClicked, gui, &ValtrinGUI::gotoHistoryPage);
    connect(walletView, &WalletView::coinsSent, gui, &ValtrinGUI::gotoHistoryPage);
    // The view is the context object, so the connection ends with it.
    connect(walletView, &WalletView::message, walletView, [this](const QString& title, const QString& message, unsigned int style) {
        gui->message(title, message, style);
    }, Qt::DirectConnection);
    connect(walletView, &WalletView::encryptionStatusChanged, gui, &ValtrinGUI::updateWalletStatus);
    connect(walletView, &WalletView::incomingTransaction, gui, &ValtrinGUI::incomingTransaction);
    connect(walletView, &WalletView::hdEnabledStatusChanged, gui, &ValtrinGUI::updateWalletStatus);
    connect(gui, &ValtrinGUI::setPrivacy, walletView, &WalletView::setPrivacy);

    return true;
}

void WalletFrame::setCurrentWallet(WalletModel* wallet_model)
{
    if (mapWalletViews.count(wallet_model) == 0) return;

    // A hidden view must not widen the stack.
    if (WalletView* view_about_to_hide = currentWalletView()) {
        // The stack's width hint is the widest of its pages, and an Ignored one counts as 0: with
        // views hinting 900 and 700, hiding the first lets the stack ask for 700.
        QSizePolicy sp = view_about_to_hide->sizePolicy();
        sp.setHorizontalPolicy(QSizePolicy::Ignored);
        view_about_to_hide->setSizePolicy(sp);
    }

    // Done after the old view is set to Ignored: if both are the same view, it must end as
    // Preferred.
    WalletView* walletView = mapWalletViews.value(wallet_model);
    QSizePolicy sp = walletView->sizePolicy();
    sp.setHorizontalPolicy(QSizePolicy::Preferred);
    walletView->setSizePolicy(sp);
    walletView->updateGeometry();

    walletStack->setCurrentWidget(walletView);
    // Comes after the switch, so that receivers asking for the current view get the new one.
    walletView->updateEncryptionStatus();
}

void WalletFrame::removeWallet(WalletModel* wallet_model)
{
    if (mapWalletViews.count(wallet_model) == 0) return;

    WalletView* walletView = mapWalletViews.take(wallet_model);
    // If this view was shown, Qt picks a neighbouring page; after the last wallet that is the
    // no-wallet page.
    walletStack->removeWidget(walletView);
    delete walletView;
}

void WalletFrame::removeAllWallets()
{
    // Must precede the clear, as the map is what lists the views. Later page commands no longer
    // reach them.
    for (WalletView* view : mapWalletViews) walletStack->removeWidget(view);
    mapWalletViews.clear();
}

bool WalletFrame::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    WalletView* walletView = currentWalletView();
    if (!walletView) return false;
    return walletView->handlePaymentRequest(recipient);
}

void WalletFrame::showOutOfSyncWarning(bool fShow)
{
    bOutOfSync = fShow;
    for (WalletView* view : mapWalletViews) view->showOutOfSyncWarning(fShow);
}

void WalletFrame::gotoOverviewPage()
{
    for (WalletView* view : mapWalletViews) view->gotoOverviewPage();
}

void WalletFrame::gotoHistoryPage()
{
    for (WalletView* view : mapWalletViews) view->gotoHistoryPage();
}

void WalletFrame::gotoReceiveCoinsPage()
{
    for (WalletView* view : mapWalletViews) view->gotoReceiveCoinsPage();
}

void WalletFrame::gotoSendCoinsPage(QString addr)
{
    // The address goes to the hidden views as well.
    for (WalletView* view : mapWalletViews) view->gotoSendCoinsPage(addr);
}

void WalletFrame::gotoSignMessageTab(QString addr)
{
    if (WalletView* walletView = currentWalletView()) walletView->gotoSignMessageTab(addr);
}

void WalletFrame::gotoVerifyMessageTab(QString addr)
{
    if (WalletView* walletView = currentWalletView()) walletView->gotoVerifyMessageTab(addr);
}

void WalletFrame::gotoLoadPSBT(bool from_clipboard)
{
    if (WalletView* walletView = currentWalletView()) walletView->gotoLoadPSBT(from_clipboard);
}

void WalletFrame::encryptWallet(bool status)
{
    if (WalletView* walletView = currentWalletView()) walletView->encryptWallet(status);
}

void WalletFrame::backupWallet()
{
    if (WalletView* walletView = currentWalletView()) walletView->backupWallet();
}

void WalletFrame::changePassphrase()
{
    if (WalletView* walletView = currentWalletView()) walletView->changePassphrase();
}

void WalletFrame::unlockWallet()
{
    if (WalletView* walletView = currentWalletView()) walletView->unlockWallet();
}

void WalletFrame::usedSendingAddresses()
{
    if (WalletView* walletView = currentWalletView()) walletView->usedSendingAddresses();
}

void WalletFrame::usedReceivingAddresses()
{
    if (WalletView* walletView = currentWalletView()) walletView->usedReceivingAddresses();
}

WalletView* WalletFrame::currentWalletView() const
{
    // The cast gives null for the no-wallet page, a plain group box, which is how the
    // single-wallet commands come to do nothing there.
    return qobject_cast<WalletView*>(walletStack->currentWidget());
}

WalletModel* WalletFrame::currentWalletModel() const
{
    WalletView* wallet_view = currentWalletView();
    return wallet_view ? wallet_view->getWalletModel() : nullptr;
}

void WalletFrame::outOfSyncWarningClicked() { Q_EMIT requestedSyncWarningInfo(); }
