/*
 * Builds one wallet's stack of pages and passes data and events between the pages, the wallet and
 * client models, and whatever listens to the view's signals. The constructor creates the widgets
 * and links them before a model is known; setClientModel and setWalletModel then hand the models
 * on, and setWalletModel also connects the wallet's own events. User actions open dialogs on the
 * current wallet model, and their outcomes leave mostly through the message signal. Rescan
 * progress runs through one shared dialog pointer, which is set while a rescan is displayed and
 * null otherwise.
 */
#include <qt/walletview.h>

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <node/ui_interface.h>
#include <psbt.h>
#include <qt/addressbookpage.h>
#include <qt/askpassphrasedialog.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/overviewpage.h>
#include <qt/platformstyle.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/receivecoinsdialog.h>
#include <qt/sendcoinsdialog.h>
#include <qt/signverifymessagedialog.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>
#include <qt/walletmodel.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <fstream>
#include <string>

// Widgets made with a null parent get one when addWidget takes them into the stack, so Qt frees
// them with the view. The two address books have the view as parent but are not added to the
// stack, since they open as windows of their own. No page has a model yet at this point.
WalletView::WalletView(const PlatformStyle* _platformStyle, QWidget* parent)
    : QStackedWidget(parent), platformStyle(_platformStyle)
{
    overviewPage = new OverviewPage(platformStyle, nullptr);

    transactionsPage = new QWidget(this);
    QVBoxLayout* vbox = new QVBoxLayout();
    QHBoxLayout* hbox_buttons = new QHBoxLayout();
    // Created as a child of the view, then moved under transactionsPage when setLayout installs
    // the layout that holds it; the same happens to the export button.
    transactionView = new TransactionView(platformStyle, this);
    vbox->addWidget(transactionView);
    QPushButton* exportButton = new QPushButton(tr("&Export"), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setToolTip(tr("Export the data in the current tab to a file"));
    if (platformStyle->getImagesOnButtons()) {
        exportButton->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/export")));
    }
    // The stretch comes before the button and takes up the spare width, which pushes the button to
    // the far end of the row.
    hbox_buttons->addStretch();
    hbox_buttons->addWidget(exportButton);
    vbox->addLayout(hbox_buttons);
    transactionsPage->setLayout(vbox);

    receiveCoinsPage = new ReceiveCoinsDialog(platformStyle, nullptr);
    sendCoinsPage = new SendCoinsDialog(platformStyle, nullptr);

    usedSendingAddressesPage =
        new AddressBookPage(platformStyle, AddressBookPage::ForEditing, AddressBookPage::SendingTab, this);
    usedReceivingAddressesPage =
        new AddressBookPage(platformStyle, AddressBookPage::ForEditing, AddressBookPage::ReceivingTab, this);

    // The order fixes the page indexes (see Page).
    addWidget(overviewPage);
    addWidget(transactionsPage);
    addWidget(receiveCoinsPage);
    addWidget(sendCoinsPage);

    // A click on a recent transaction first switches every wallet to its
    // history (through the frame and the window), then selects the row.
    connect(overviewPage, &OverviewPage::transactionClicked, this, &WalletView::transactionClicked);
    connect(overviewPage, &OverviewPage::transactionClicked, transactionView,
            qOverload<const QModelIndex&>(&TransactionView::focusTransaction));
    connect(overviewPage, &OverviewPage::outOfSyncWarningClicked, this, &WalletView::requestedSyncWarningInfo);

    // As with a clicked transaction, slots run in the order they were connected: the view's
    // coinsSent goes out first, then the history focuses the new transaction. The view's signal
    // takes no arguments, so Qt drops the transaction hash for it.
    connect(sendCoinsPage, &SendCoinsDialog::coinsSent, this, &WalletView::coinsSent);
    connect(sendCoinsPage, &SendCoinsDialog::coinsSent, transactionView,
            qOverload<const uint256&>(&TransactionView::focusTransaction));

    connect(exportButton, &QPushButton::clicked, transactionView, &TransactionView::exportClicked);

    connect(sendCoinsPage, &SendCoinsDialog::message, this, &WalletView::message);
    connect(transactionView, &TransactionView::message, this, &WalletView::message);

    // A signal linked onwards: emitting setPrivacy on the view is enough to reach the overview
    // page.
    connect(this, &WalletView::setPrivacy, overviewPage, &OverviewPage::setPrivacy);
}

// Child widgets are freed by Qt; platformStyle is only borrowed. The pointer is null when no
// rescan is displayed, and deleting null does nothing. Because showProgress clears it when it
// schedules a deletion, a finished dialog is not deleted a second time here.
WalletView::~WalletView()
{
    // The rescan dialog has no parent; it must not outlive the view.
    delete progressDialog;
}

void WalletView::setClientModel(ClientModel* _clientModel)
{
    // Kept for processNewTransaction, which stays silent without it, and for the PSBT dialog.
    clientModel = _clientModel;
    overviewPage->setClientModel(_clientModel);
    sendCoinsPage->setClientModel(_clientModel);
    if (walletModel) walletModel->setClientModel(_clientModel);
}

void WalletView::setWalletModel(WalletModel* _walletModel)
{
    // Stored before anything is emitted below, so that a listener calling getWalletModel already
    // gets the new wallet.
    walletModel = _walletModel;

    transactionView->setModel(_walletModel);
    overviewPage->setWalletModel(_walletModel);
    receiveCoinsPage->setModel(_walletModel);
    sendCoinsPage->setModel(_walletModel);
    usedReceivingAddressesPage->setModel(_walletModel ? _walletModel->getAddressTableModel() : nullptr);
    usedSendingAddressesPage->setModel(_walletModel ? _walletModel->getAddressTableModel() : nullptr);

    if (!_walletModel) return;

    connect(_walletModel, &WalletModel::message, this, &WalletView::message);

    connect(_walletModel, &WalletModel::encryptionStatusChanged, this, &WalletView::encryptionStatusChanged);
    // The wallet reports only later changes, so the state it starts with is announced once by
    // hand.
    updateEncryptionStatus();

    Q_EMIT hdEnabledStatusChanged();

    // Connected to the table model itself, so each insertion of rows into the history reaches
    // processNewTransaction.
    connect(_walletModel->getTransactionTableModel(), &QAbstractItemModel::rowsInserted, this,
            &WalletView::processNewTransaction);

    connect(_walletModel, &WalletModel::requireUnlock, this, &WalletView::unlockWallet);
    connect(_walletModel, &WalletModel::showProgress, this, &WalletView::showProgress);
}

// Reads the first inserted row only: if rows 5 to 8 arrive together, row 5 alone is announced.
void WalletView::processNewTransaction(const QModelIndex& parent, int start, int /*end*/)
{
    // Notifications would flood the desktop during the first sync.
    if (!walletModel || !clientModel || clientModel->inInitialBlockDownload()) return;

    TransactionTableModel* ttm = walletModel->getTransactionTableModel();
    // Nor for the transactions a rescan held back and now replays.
    if (!ttm || ttm->processingQueuedTransactions()) return;

    const QString date = ttm->index(start, TransactionTableModel::Date, parent).data().toString();
    // The date and type are read as display text, but the amount is read through the edit role
    // because the signal carries a number, sent together with the display unit.
    const qint64 amount = ttm->index(start, TransactionTableModel::Amount, parent).data(Qt::EditRole).toLongLong();
    const QString type = ttm->index(start, TransactionTableModel::Type, parent).data().toString();
    const QModelIndex index = ttm->index(start, 0, parent);
    const QString address = ttm->data(index, TransactionTableModel::AddressRole).toString();
    // Labels and wallet names are free text; escaping makes characters such as angle brackets
    // appear as typed instead of being taken as markup.
    const QString label = GUIUtil::HtmlEscape(ttm->data(index, TransactionTableModel::LabelRole).toString());

    Q_EMIT incomingTransaction(date, walletModel->getOptionsModel()->getDisplayUnit(), amount, type, address, label,
                               GUIUtil::HtmlEscape(walletModel->getWalletName()));
}

void WalletView::gotoOverviewPage() { setCurrentWidget(overviewPage); }

void WalletView::gotoHistoryPage() { setCurrentWidget(transactionsPage); }

void WalletView::gotoReceiveCoinsPage() { setCurrentWidget(receiveCoinsPage); }

void WalletView::gotoSendCoinsPage(QString addr)
{
    setCurrentWidget(sendCoinsPage);
    // An empty address just shows the page and leaves what the user has entered there.
    if (!addr.isEmpty()) sendCoinsPage->setAddress(addr);
}

void WalletView::gotoSignMessageTab(QString addr)
{
    SignVerifyMessageDialog* signVerifyMessageDialog = new SignVerifyMessageDialog(platformStyle, this);
    // Every call creates a dialog, so each must free itself when closed; otherwise closed ones
    // would pile up until the view is destroyed.
    signVerifyMessageDialog->setAttribute(Qt::WA_DeleteOnClose);
    signVerifyMessageDialog->setModel(walletModel);
    signVerifyMessageDialog->showTab_SM(true);
    if (!addr.isEmpty()) signVerifyMessageDialog->setAddress_SM(addr);
}

void WalletView::gotoVerifyMessageTab(QString addr)
{
    SignVerifyMessageDialog* signVerifyMessageDialog = new SignVerifyMessageDialog(platformStyle, this);
    signVerifyMessageDialog->setAttribute(Qt::WA_DeleteOnClose);
    signVerifyMessageDialog->setModel(walletModel);
    signVerifyMessageDialog->showTab_VM(true);
    if (!addr.isEmpty()) signVerifyMessageDialog->setAddress_VM(addr);
}

// Both sources fill data with the raw bytes of the PSBT: clipboard text is decoded from Base64,
// while a file is taken as it is. From there they share one decoding step. Every failure is
// reported and returns before a dialog is created.
void WalletView::gotoLoadPSBT(bool from_clipboard)
{
    std::string data;

    if (from_clipboard) {
        const QString text = QApplication::clipboard()->text();
        if (text.trimmed().isEmpty()) {
            Q_EMIT message(tr("Error"),
                           tr("There is nothing to load: the clipboard holds no text. Copy a PSBT (in Base64) first."),
                           CClientUIInterface::MSG_ERROR);
            return;
        }
        bool invalid;
        data = DecodeBase64(text.toStdString(), &invalid);
        if (invalid) {
            Q_EMIT message(tr("Error"), tr("Unable to decode PSBT from clipboard (invalid base64)"),
                           CClientUIInterface::MSG_ERROR);
            return;
        }
    } else {
        const QString filename = GUIUtil::getOpenFileName(this, tr("Load Transaction Data"), QString(),
                                                          tr("Partially Signed Transaction (*.psbt)"), nullptr);
        // The user dismissed the file chooser, which is no error, so nothing is reported.
        if (filename.isEmpty()) return;
        const auto too_large = [this] {
            Q_EMIT message(tr("Error"), tr("PSBT file must be smaller than 100 MiB"), CClientUIInterface::MSG_ERROR);
        };
        const std::string path = filename.toLocal8Bit().toStdString();
        if (GetFileSize(path.c_str(), MAX_FILE_SIZE_PSBT) == static_cast<std::streampos>(MAX_FILE_SIZE_PSBT)) {
            too_large();
            return;
        }
        // The file may have grown since it was measured: never read more
        // than the limit, and refuse it the same way if it reached it.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            Q_EMIT message(tr("Error"), tr("Unable to read %1.").arg(filename), CClientUIInterface::MSG_ERROR);
            return;
        }
        // Makes room for the whole limit, reads, then shrinks to the count actually read. For a
        // 300-byte file the read stops at the end of file, gcount gives 300 and data keeps 300
        // bytes. A count equal to the limit is refused, so a file of exactly that size is too
        // large as well.
        data.resize(MAX_FILE_SIZE_PSBT);
        in.read(data.data(), static_cast<std::streamsize>(MAX_FILE_SIZE_PSBT));
        data.resize(static_cast<size_t>(in.gcount()));
        if (data.size() == MAX_FILE_SIZE_PSBT) {
            too_large();
            return;
        }
        if (data.empty()) {
            Q_EMIT message(tr("Error"), tr("There is nothing to load: %1 is empty.").arg(filename),
                           CClientUIInterface::MSG_ERROR);
            return;
        }
    }

    std::string error;
    PartiallySignedTransaction psbtx;
    if (!DecodeRawPSBT(psbtx, data, error)) {
        Q_EMIT message(tr("Error"), tr("Unable to decode PSBT") + QStringLiteral("\n") + QString::fromStdString(error),
                       CClientUIInterface::MSG_ERROR);
        return;
    }

    PSBTOperationsDialog* dlg = new PSBTOperationsDialog(this, walletModel, clientModel);
    dlg->openWithPSBT(psbtx);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks until the dialog is closed, after which Qt deletes it: dlg must not be used past this
    // call.
    dlg->exec();
}

// Does not itself bring the send page to the front; it only returns that page's answer.
bool WalletView::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    return sendCoinsPage->handlePaymentRequest(recipient);
}

void WalletView::showOutOfSyncWarning(bool fShow) { overviewPage->showOutOfSyncWarning(fShow); }

void WalletView::encryptWallet(bool status)
{
    if (!walletModel) return;
    AskPassphraseDialog dlg(status ? AskPassphraseDialog::Encrypt : AskPassphraseDialog::Decrypt, this);
    dlg.setModel(walletModel);
    dlg.exec();

    // Runs whatever the dialog's outcome, even a cancel, so listeners may be told of a state that
    // has not changed.
    updateEncryptionStatus();
}

void WalletView::backupWallet()
{
    const QString filename =
        GUIUtil::getSaveFileName(this, tr("Backup Wallet"), QString(), tr("Wallet Data (*.dat)"), nullptr);
    if (filename.isEmpty()) return;

    // The test for a model comes first and guards the call after it; having no wallet is reported
    // like a failed backup.
    if (!walletModel || !walletModel->wallet().backupWallet(filename.toLocal8Bit().toStdString())) {
        Q_EMIT message(tr("Backup Failed"), tr("There was an error trying to save the wallet data to %1.").arg(filename),
                       CClientUIInterface::MSG_ERROR);
    } else {
        Q_EMIT message(tr("Backup Successful"), tr("The wallet data was successfully saved to %1.").arg(filename),
                       CClientUIInterface::MSG_INFORMATION);
    }
}

void WalletView::changePassphrase()
{
    AskPassphraseDialog dlg(AskPassphraseDialog::ChangePass, this);
    dlg.setModel(walletModel);
    dlg.exec();
}

// Runs when the wallet model emits requireUnlock. The dialog blocks until it is closed, and the
// user may cancel it, so the wallet can still be locked on return. A wallet that is unencrypted or
// already unlocked gets no dialog.
void WalletView::unlockWallet()
{
    if (!walletModel) return;
    // Only ask for the passphrase while it is needed.
    if (walletModel->getEncryptionStatus() == WalletModel::Locked) {
        AskPassphraseDialog dlg(AskPassphraseDialog::Unlock, this);
        dlg.setModel(walletModel);
        dlg.exec();
    }
}

void WalletView::usedSendingAddresses()
{
    if (!walletModel) return;
    // The window made in the constructor is reused on each call, unlike the signing and
    // verification windows.
    GUIUtil::bringToFront(usedSendingAddressesPage);
}

void WalletView::usedReceivingAddresses()
{
    if (!walletModel) return;
    GUIUtil::bringToFront(usedReceivingAddressesPage);
}

// The signal carries no state; a listener has to ask the wallet model for it.
void WalletView::updateEncryptionStatus() { Q_EMIT encryptionStatusChanged(); }

// A run of reports such as 0, 37, 100 opens the dialog, moves its bar to 37 and closes it. Reports
// other than 0 are ignored when no dialog is open.
void WalletView::showProgress(const QString& title, int nProgress)
{
    if (nProgress == 0) {
        // A second start while a dialog is open reuses it: a new one would
        // leave the first, application-modal, with nothing to close it.
        if (progressDialog) {
            progressDialog->setLabelText(title);
            progressDialog->setValue(0);
            return;
        }
        progressDialog = new QProgressDialog(title, tr("Cancel"), 0, 100);
        GUIUtil::PolishProgressDialog(progressDialog);
        // Not modal: a window blocked by a modal dialog is refused its close,
        // and closing the main window must stop the rescan with the node.
        progressDialog->setWindowModality(Qt::NonModal);
        // Qt otherwise waits a few seconds before showing a progress dialog; zero makes it appear
        // at once.
        progressDialog->setMinimumDuration(0);
        // Closing is left to the report of 100, which also disconnects the cancel handler and
        // clears the pointer.
        progressDialog->setAutoClose(false);
        progressDialog->setValue(0);
        // Cancel (or closing the dialog) stops the rescan at once, before
        // its next block, not at its next progress report, which may never
        // come.
        connect(progressDialog, &QProgressDialog::canceled, this, [this] {
            if (walletModel) walletModel->wallet().abortRescan();
        });
    } else if (nProgress == 100) {
        if (progressDialog) {
            // Closing the dialog emits its cancel: the finished rescan must
            // not hear it.
            progressDialog->disconnect(this);
            progressDialog->close();
            // Deletion waits for the event loop, but the pointer is cleared right away, so a new
            // start creates a fresh dialog instead of reusing a dying one.
            progressDialog->deleteLater();
            progressDialog = nullptr;
        }
    } else if (progressDialog) {
        // A cancelled dialog stays referenced until 100 arrives; reports in between ask for the
        // abort again instead of moving the bar.
        if (progressDialog->wasCanceled()) {
            walletModel->wallet().abortRescan();
        } else {
            progressDialog->setValue(nProgress);
        }
    }
}

void WalletView::requestedSyncWarningInfo() { Q_EMIT outOfSyncWarningClicked(); }
