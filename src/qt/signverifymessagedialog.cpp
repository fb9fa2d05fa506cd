/*
 * Runs a two-tab dialog that signs a text with a key from the wallet and checks a signature
 * against an address and a text. Signing passes through a chain of checks, from the address to its
 * kind to the wallet unlock, and the first failure ends it with a red status and an empty
 * signature field. Verifying hands the three texts to MessageVerify and turns its result into a
 * status. The two tabs share the address book page, the status styles and one event filter, which
 * wipes the open tab's status when a field is touched.
 */
#include <qt/signverifymessagedialog.h>
#include "ui_signverifymessagedialog.h"

#include <key_io.h>
#include <qt/addressbookpage.h>
#include <qt/addresstablemodel.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <util/message.h>

#include <string>

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>

namespace {
const QString STYLE_SUCCESS = QStringLiteral("QLabel { color: green; }");
const QString STYLE_FAILURE = QStringLiteral("QLabel { color: red; }");

// Keeps a short status on one line. The sentence goes in as rich text without escaping, so pass
// fixed texts, not user input. Two-part messages are shown without it and stay free to wrap.
QString NoBreak(const QString& sentence)
{
    return QStringLiteral("<nobr>") + sentence + QStringLiteral("</nobr>");
}
} // namespace

SignVerifyMessageDialog::SignVerifyMessageDialog(const PlatformStyle* _platformStyle, QWidget* parent)
    : QDialog(parent), ui(new Ui::SignVerifyMessageDialog), platformStyle(_platformStyle)
{
    // Creates the widgets and also connects the on_<widget>_<signal> slots by name, which is why
    // no connect call follows. Renaming a widget or such a slot on one side alone still compiles,
    // but the button then does nothing.
    ui->setupUi(this);

    ui->addressBookButton_SM->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/address-book")));
    ui->pasteButton_SM->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/editpaste")));
    ui->copySignatureButton_SM->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/editcopy")));
    ui->signMessageButton_SM->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/edit")));
    ui->clearButton_SM->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/remove")));
    ui->addressBookButton_VM->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/address-book")));
    ui->verifyMessageButton_VM->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/transaction_0")));
    ui->clearButton_VM->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/remove")));

    // Runs before the placeholders are set below, so that the key-hash examples are the ones that
    // remain.
    GUIUtil::setupAddressWidget(ui->addressIn_SM, this);
    GUIUtil::setupAddressWidget(ui->addressIn_VM, this);
    // Only a key-hash (legacy) address signs: the examples are of that kind.
    ui->addressIn_SM->setPlaceholderText(GUIUtil::addressPlaceholder(/*key_hash=*/true));
    ui->addressIn_VM->setPlaceholderText(GUIUtil::addressPlaceholder(/*key_hash=*/true));

    // Only these six fields report to eventFilter; a field added to either tab needs its own call
    // here to clear the status.
    ui->addressIn_SM->installEventFilter(this);
    ui->messageIn_SM->installEventFilter(this);
    ui->signatureOut_SM->installEventFilter(this);
    ui->addressIn_VM->installEventFilter(this);
    ui->messageIn_VM->installEventFilter(this);
    ui->signatureIn_VM->installEventFilter(this);

    ui->signatureOut_SM->setFont(GUIUtil::fixedPitchFont());
    ui->signatureIn_VM->setFont(GUIUtil::fixedPitchFont());

    GUIUtil::handleCloseWindowShortcut(this);
}

SignVerifyMessageDialog::~SignVerifyMessageDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void SignVerifyMessageDialog::setModel(WalletModel* _model)
{
    // Not owned, and may be null: signing and both address book buttons then return at once.
    this->model = _model;
}

void SignVerifyMessageDialog::setAddress_SM(const QString& address)
{
    ui->addressIn_SM->setText(address);
    // When the focus really moves, eventFilter sees it and clears the open tab's status.
    ui->messageIn_SM->setFocus();
}

void SignVerifyMessageDialog::setAddress_VM(const QString& address)
{
    ui->addressIn_VM->setText(address);
    ui->messageIn_VM->setFocus();
}

void SignVerifyMessageDialog::showTab_SM(bool fShow)
{
    // Index 0 is the sign tab and 1 the verify tab; eventFilter tests the same numbers, so
    // reordering the tabs means changing both places. With fShow false the tab is only selected.
    ui->tabWidget->setCurrentIndex(0);
    if (fShow) this->show();
}

void SignVerifyMessageDialog::showTab_VM(bool fShow)
{
    ui->tabWidget->setCurrentIndex(1);
    if (fShow) this->show();
}

void SignVerifyMessageDialog::on_addressBookButton_SM_clicked()
{
    if (!model || !model->getAddressTableModel()) return;
    // Only legacy key-hash addresses can sign: offer no other kind. The
    // choice gets a table of its own; the wallet model's table, which the
    // send page, the address book windows and the history share, keeps
    // every entry.
    AddressTableModel keyHashAddresses(model, /*pk_hash_only=*/true);
    // Declared after keyHashAddresses and so destroyed before it: the page never outlives the
    // table it shows.
    AddressBookPage dlg(platformStyle, AddressBookPage::ForSelection, AddressBookPage::ReceivingTab, this);
    dlg.setModel(&keyHashAddresses);
    if (dlg.exec()) {
        setAddress_SM(dlg.getReturnValue());
    }
}

void SignVerifyMessageDialog::on_pasteButton_SM_clicked()
{
    setAddress_SM(QGuiApplication::clipboard()->text());
}

void SignVerifyMessageDialog::on_signMessageButton_SM_clicked()
{
    if (!model) return;

    // No signature of an earlier message may stay visible after a failure.
    ui->signatureOut_SM->clear();

    // The address is checked before the unlock is requested, so nobody is asked to unlock the
    // wallet for an address that cannot sign.
    const CTxDestination destination = DecodeDestination(ui->addressIn_SM->text().toStdString());
    if (!IsValidDestination(destination)) {
        ui->statusLabel_SM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_SM->setText(tr("The entered address is invalid.") + QStringLiteral(" ") +
                                    tr("Please check the address and try again."));
        return;
    }
    // The pointer form of boost::get gives null for another kind of destination, such as a script
    // hash, instead of throwing. The result points into destination, which must stay alive until
    // signMessage has run.
    const PKHash* pkhash = boost::get<PKHash>(&destination);
    if (!pkhash) {
        ui->addressIn_SM->setValid(false);
        ui->statusLabel_SM->setStyleSheet(STYLE_FAILURE);
        // The address may well be the wallet's own: say why it cannot sign.
        ui->statusLabel_SM->setText(tr("The entered address does not refer to a key.") + QStringLiteral(" ") +
                                    tr("Messages are signed only with legacy (key-hash) addresses."));
        return;
    }

    // Relocks on leaving this function if it had to unlock.
    WalletModel::UnlockContext ctx(model->requestUnlock());
    // ctx has to stay in scope until signMessage returns; in a narrower block the wallet could be
    // locked again before the key is used.
    if (!ctx.isValid()) {
        ui->statusLabel_SM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_SM->setText(tr("Wallet unlock was cancelled."));
        return;
    }

    // Taken as UTF-8 without trimming, exactly as the verify handler reads its own field. The two
    // must stay alike: a single extra blank or line break makes a different message.
    const std::string message = ui->messageIn_SM->document()->toPlainText().toStdString();
    std::string signature;
    const SigningResult res = model->wallet().signMessage(message, *pkhash, signature);

    QString error;
    switch (res) {
    case SigningResult::OK:
        break;
    case SigningResult::PRIVATE_KEY_NOT_AVAILABLE:
        error = tr("Private key for the entered address is not available.");
        break;
    case SigningResult::SIGNING_FAILED:
        error = tr("Message signing failed.");
        break;
    }
    // Tested apart from the switch, so a result without a case of its own would still end as a
    // failure and never reach the success lines.
    if (res != SigningResult::OK) {
        ui->statusLabel_SM->setStyleSheet(STYLE_FAILURE);
        ui->statusLabel_SM->setText(NoBreak(error));
        return;
    }

    ui->statusLabel_SM->setStyleSheet(STYLE_SUCCESS);
    ui->statusLabel_SM->setText(NoBreak(tr("Message signed.")));
    ui->signatureOut_SM->setText(QString::fromStdString(signature));
}

void SignVerifyMessageDialog::on_copySignatureButton_SM_clicked()
{
    GUIUtil::setClipboard(ui->signatureOut_SM->text());
}

void SignVerifyMessageDialog::on_clearButton_SM_clicked()
{
    ui->addressIn_SM->clear();
    ui->messageIn_SM->clear();
    ui->signatureOut_SM->clear();
    ui->statusLabel_SM->clear();

    ui->addressIn_SM->setFocus();
}

void SignVerifyMessageDialog::on_addressBookButton_VM_clicked()
{
    if (!model || !model->getAddressTableModel()) return;
    // Offers the sending addresses from the shared table, unfiltered, so an address that refers to
    // no key can be picked; the verify handler reports that.
    AddressBookPage dlg(platformStyle, AddressBookPage::ForSelection, AddressBookPage::SendingTab, this);
    dlg.setModel(model->getAddressTableModel());
    if (dlg.exec()) {
        setAddress_VM(dlg.getReturnValue());
    }
}

void SignVerifyMessageDialog::on_verifyMessageButton_VM_clicked()
{
    const std::string address = ui->addressIn_VM->text().toStdString();
    const std::string signature = ui->signatureIn_VM->text().toStdString();
    const std::string message = ui->messageIn_VM->document()->toPlainText().toStdString();

    // All three arguments are strings, so a swapped order would still compile: address, signature,
    // message. No model is involved.
    const MessageVerificationResult result = MessageVerify(address, signature, message);

    // Set once for all cases: anything but OK shows in red.
    ui->statusLabel_VM->setStyleSheet(result == MessageVerificationResult::OK ? STYLE_SUCCESS : STYLE_FAILURE);

    switch (result) {
    case MessageVerificationResult::OK:
        ui->statusLabel_VM->setText(NoBreak(tr("Message verified.")));
        return;
    case MessageVerificationResult::ERR_INVALID_ADDRESS:
        ui->statusLabel_VM->setText(tr("The entered address is invalid.") + QStringLiteral(" ") +
                                    tr("Please check the address and try again."));
        return;
    case MessageVerificationResult::ERR_ADDRESS_NO_KEY:
        ui->addressIn_VM->setValid(false);
        ui->statusLabel_VM->setText(tr("The entered address does not refer to a key.") + QStringLiteral(" ") +
                                    tr("Messages are signed only with legacy (key-hash) addresses."));
        return;
    case MessageVerificationResult::ERR_MALFORMED_SIGNATURE:
        ui->signatureIn_VM->setValid(false);
        ui->statusLabel_VM->setText(tr("The signature could not be decoded.") + QStringLiteral(" ") +
                                    tr("Please check the signature and try again."));
        return;
    case MessageVerificationResult::ERR_PUBKEY_NOT_RECOVERED:
        ui->signatureIn_VM->setValid(false);
        ui->statusLabel_VM->setText(tr("The signature did not match the message digest.") + QStringLiteral(" ") +
                                    tr("Please check the signature and try again."));
        return;
    // Here the signature was well formed, but the key it yields is not the address's. Address,
    // message or signature may be the one that differs, so no field is marked.
    case MessageVerificationResult::ERR_NOT_SIGNED:
        ui->statusLabel_VM->setText(NoBreak(tr("Message verification failed.")));
        return;
    }
}

void SignVerifyMessageDialog::on_clearButton_VM_clicked()
{
    ui->addressIn_VM->clear();
    ui->signatureIn_VM->clear();
    ui->messageIn_VM->clear();
    ui->statusLabel_VM->clear();

    ui->addressIn_VM->setFocus();
}

bool SignVerifyMessageDialog::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
        if (ui->tabWidget->currentIndex() == 0) {
            // A status belongs to the last action: touching a field clears it.
            ui->statusLabel_SM->clear();

            // A click into the signature selects all of it, ready to copy.
            if (object == ui->signatureOut_SM) {
                ui->signatureOut_SM->selectAll();
                // Ends the event here: passed on, a mouse press would place the cursor and drop
                // the selection just made. Focus arriving by keyboard selects the text in the same
                // way.
                return true;
            }
        } else if (ui->tabWidget->currentIndex() == 1) {
            ui->statusLabel_VM->clear();
        }
    }
    // Other events go on to their field. A click into messageIn_SM, say, clears the sign status
    // above and still places the cursor.
    return QDialog::eventFilter(object, event);
}
