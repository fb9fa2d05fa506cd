/*
 * Asks for a wallet passphrase in one of four modes and hands it to the wallet model, or, when
 * encrypting, optionally to a string the caller supplies. The mode given at construction decides
 * which fields show, when OK is enabled and which wallet call accept() makes. Typed text goes from
 * the fields into SecureString copies, and the fields and the temporary strings are wiped before
 * any wallet call or message box. Key presses feed a caps-lock guess shared by event() and
 * eventFilter(). Outside the Encrypt mode, setModel() has to run before accept() can do anything.
 */
#include <qt/askpassphrasedialog.h>
#include "ui_askpassphrasedialog.h"

#include <qt/guiutil.h>
#include <qt/walletmodel.h>

#include <support/cleanse.h>

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <cassert>
#include <stdexcept>

namespace {

//! Overwrites the characters of `s` in place and empties it. Reading a field
//! shares its buffer; once the field lets go of it, this string is the last
//! holder and the overwrite reaches the bytes the field held.
void WipeQString(QString& s)
{
    if (!s.isEmpty()) {
        // data() detaches a buffer that is still shared, and the overwrite would then hit only a
        // fresh copy. Callers therefore wipe after the other holders have let go.
        QChar* data = s.data();
        // The length is in bytes: a QChar takes two, so 10 characters overwrite 20 bytes.
        memory_cleanse(data, size_t(s.size()) * sizeof(QChar));
    }
    s.clear();
}

//! The text as UTF-8 up to its first zero byte, in locked memory; the UTF-8
//! copy is wiped.
SecureString ToSecureString(const QString& text)
{
    SecureString out;
    // Reserving first lets up to MAX_PASSPHRASE_SIZE bytes be copied in without the string having
    // to grow.
    out.reserve(AskPassphraseDialog::MAX_PASSPHRASE_SIZE);
    QByteArray utf8 = text.toUtf8();
    out.assign(utf8.constData());
    // Uses the full size, so bytes behind an embedded zero, which assign() did not copy, are wiped
    // as well.
    if (!utf8.isEmpty()) memory_cleanse(utf8.data(), size_t(utf8.size()));
    return out;
}

//! Replaces the field's text by blanks of its length, clears it and wipes the
//! buffer that held the text.
void SecureClearQLineEdit(QLineEdit* edit)
{
    QString old = edit->text();
    // Setting the blanks makes the field drop the buffer that `old` shares with it. It also emits
    // textChanged, so the OK button is re-evaluated while a field is being cleared.
    edit->setText(QString(old.size(), QLatin1Char(' ')));
    edit->clear();
    WipeQString(old);
}

} // namespace

// Field 1 takes the current passphrase, fields 2 and 3 the new one and its repetition. Encrypt
// hides the first, Unlock and Decrypt hide the last two, and ChangePass shows all three.
AskPassphraseDialog::AskPassphraseDialog(Mode _mode, QWidget* parent, SecureString* passphrase_out)
    : QDialog(parent), ui(new Ui::AskPassphraseDialog), mode(_mode), m_passphrase_out(passphrase_out)
{
    ui->setupUi(this);

    for (QLineEdit* edit : {ui->passEdit1, ui->passEdit2, ui->passEdit3}) {
        edit->setMinimumSize(edit->sizeHint());
        // The limit counts UTF-16 units, not bytes: a character such as "é" is one unit here but
        // two bytes once converted to UTF-8.
        edit->setMaxLength(MAX_PASSPHRASE_SIZE);
        // Watch typed letters for the caps-lock warning.
        edit->installEventFilter(this);
    }

    switch (mode) {
    case Encrypt:
        ui->warningLabel->setText(tr("Enter the new passphrase for the wallet.<br/>Please use a passphrase of <b>ten or more random characters</b>, or <b>eight or more words</b>."));
        ui->passLabel1->hide();
        ui->passEdit1->hide();
        setWindowTitle(tr("Encrypt wallet"));
        break;
    case Unlock:
        ui->warningLabel->setText(tr("This operation needs your wallet passphrase to unlock the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(tr("Unlock wallet"));
        break;
    case Decrypt:
        ui->warningLabel->setText(tr("This operation needs your wallet passphrase to decrypt the wallet."));
        ui->passLabel2->hide();
        ui->passEdit2->hide();
        ui->passLabel3->hide();
        ui->passEdit3->hide();
        setWindowTitle(tr("Decrypt wallet"));
        break;
    case ChangePass:
        setWindowTitle(tr("Change passphrase"));
        ui->warningLabel->setText(tr("Enter the old passphrase and new passphrase for the wallet."));
        break;
    }
    // The signals are not connected yet, so this call gives OK its initial state: disabled, as the
    // fields start empty.
    textChanged();
    connect(ui->toggleShowPasswordButton, &QAbstractButton::toggled, this, &AskPassphraseDialog::toggleShowPassword);
    connect(ui->passEdit1, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    connect(ui->passEdit2, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
    connect(ui->passEdit3, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);

    GUIUtil::handleCloseWindowShortcut(this);
}

AskPassphraseDialog::~AskPassphraseDialog()
{
    // Must come before `ui` is deleted: clearing a field still triggers textChanged(), which
    // reaches the button through `ui`.
    secureClearPassFields();
    delete ui;
}

// Keeps a plain pointer that the destructor does not delete, so the model has to stay alive while
// the dialog can be accepted.
void AskPassphraseDialog::setModel(WalletModel* _model) { model = _model; }

void AskPassphraseDialog::accept()
{
    // Encrypt may go on without a model because it can deliver the passphrase through
    // m_passphrase_out instead.
    if (!model && mode != Encrypt) return;

    QString text1 = ui->passEdit1->text();
    QString text2 = ui->passEdit2->text();
    QString text3 = ui->passEdit3->text();
    const SecureString oldpass = ToSecureString(text1);
    const SecureString newpass1 = ToSecureString(text2);
    const SecureString newpass2 = ToSecureString(text3);
    // The fields go first, while text1 to text3 still share their buffers. The WipeQString() calls
    // below then find these strings to be the last holders and overwrite the original characters.
    // In the reverse order they would detach and wipe copies.
    secureClearPassFields();
    WipeQString(text1);
    WipeQString(text2);
    WipeQString(text3);

    switch (mode) {
    case Encrypt: {
        // Leaves the dialog open, with its fields already cleared, as the other breaks without
        // accept() or reject() do.
        if (newpass1.empty() || newpass2.empty()) break;
        // A typing mistake is reported before the user is asked to confirm
        // encrypting with it.
        if (newpass1 != newpass2) {
            QMessageBox::critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
            break;
        }
        // Cancel is the default button, so a stray Enter does not confirm.
        const QMessageBox::StandardButton retval = QMessageBox::question(
            this, tr("Confirm wallet encryption"),
            tr("Warning: If you encrypt your wallet and lose your passphrase, you will <b>LOSE ALL OF YOUR QUORVALENTONS</b>!") +
                QStringLiteral("<br><br>") + tr("Are you sure you wish to encrypt your wallet?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (retval != QMessageBox::Yes) {
            QDialog::reject();
            break;
        }
        const QString reminder = tr("Remember that encrypting your wallet cannot fully protect your quorvalentons from being stolen by malware infecting your computer.");
        // With an output string no wallet is touched here: the caller receives the passphrase and
        // does the encrypting, hence the wording "about to be encrypted".
        if (m_passphrase_out) {
            m_passphrase_out->assign(newpass1);
            QMessageBox::warning(this, tr("Wallet to be encrypted"),
                                 QStringLiteral("<qt>") + tr("Your wallet is about to be encrypted. ") + reminder +
                                     QStringLiteral("</b></qt>"));
        } else {
            // The check at the top lets Encrypt through without a model, so a caller that gives no
            // output string must have set one.
            assert(model != nullptr);
            if (model->setWalletEncrypted(true, newpass1)) {
                QMessageBox::warning(this, tr("Wallet encrypted"),
                                     QStringLiteral("<qt>") + tr("Your wallet is now encrypted. ") + reminder +
                                         QStringLiteral("<br><br><b>") +
                                         tr("IMPORTANT: Any previous backups you have made of your wallet file should be replaced with the newly generated, encrypted wallet file. For security reasons, previous backups of the unencrypted wallet file will become useless as soon as you start using the new, encrypted wallet.") +
                                         QStringLiteral("</b></qt>"));
            } else {
                QMessageBox::critical(this, tr("Wallet encryption failed"),
                                      tr("Wallet encryption failed due to an internal error. Your wallet was not encrypted."));
            }
        }
        // Reached after either result of setWalletEncrypted(), so the dialog also closes once the
        // failure message is dismissed.
        QDialog::accept();
        break;
    }
    case Unlock:
        // A wrong passphrase comes back as false, while a std::runtime_error carries its own text
        // for the user. Both leave the dialog open for another try.
        try {
            if (model->setWalletLocked(false, oldpass)) {
                QDialog::accept();
            } else {
                QMessageBox::critical(this, tr("Wallet unlock failed"),
                                      tr("The passphrase entered for the wallet decryption was incorrect."));
            }
        } catch (const std::runtime_error& e) {
            QMessageBox::critical(this, tr("Wallet unlock failed"), QString::fromStdString(e.what()));
        }
        break;
    case Decrypt:
        if (model->setWalletEncrypted(false, oldpass)) {
            QDialog::accept();
        } else {
            QMessageBox::critical(this, tr("Wallet decryption failed"),
                                  tr("The passphrase entered for the wallet decryption was incorrect."));
        }
        break;
    case ChangePass:
        // A failed change leaves the wallet encrypted as it was: the title
        // names the change, not an encryption.
        if (newpass1 != newpass2) {
            QMessageBox::critical(this, tr("Passphrase change failed"), tr("The supplied passphrases do not match."));
        } else if (model->changePassphrase(oldpass, newpass1)) {
            QMessageBox::information(this, tr("Wallet encrypted"), tr("Wallet passphrase was successfully changed."));
            QDialog::accept();
        } else {
            QMessageBox::critical(this, tr("Passphrase change failed"),
                                  tr("The passphrase entered for the wallet decryption was incorrect."));
        }
        break;
    }
}

// Enables OK once the fields the mode uses are filled. Whether the two new passphrases match is
// left to accept().
void AskPassphraseDialog::textChanged()
{
    bool acceptable = false;
    switch (mode) {
    case Encrypt:
        acceptable = !ui->passEdit2->text().isEmpty() && !ui->passEdit3->text().isEmpty();
        break;
    case Unlock:
    case Decrypt:
        acceptable = !ui->passEdit1->text().isEmpty();
        break;
    case ChangePass:
        acceptable = !ui->passEdit1->text().isEmpty() && !ui->passEdit2->text().isEmpty() &&
                     !ui->passEdit3->text().isEmpty();
        break;
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
}

bool AskPassphraseDialog::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* ke = static_cast<QKeyEvent*>(event);
        // The key only flips the last guess; the next ASCII letter typed into a field sets it
        // afresh in eventFilter().
        if (ke->key() == Qt::Key_CapsLock) fCapsLock = !fCapsLock;
        if (fCapsLock) {
            ui->capsLabel->setText(tr("Warning: The Caps Lock key is on!"));
        } else {
            ui->capsLabel->clear();
        }
    }
    return QDialog::event(event);
}

void AskPassphraseDialog::toggleShowPassword(bool show)
{
    ui->toggleShowPasswordButton->setDown(show);
    const QLineEdit::EchoMode echo = show ? QLineEdit::Normal : QLineEdit::Password;
    ui->passEdit1->setEchoMode(echo);
    ui->passEdit2->setEchoMode(echo);
    ui->passEdit3->setEchoMode(echo);
}

bool AskPassphraseDialog::eventFilter(QObject* object, QEvent* event)
{
    // Caps lock cannot be read directly: guess it from the case of a typed
    // letter against the state of Shift.
    if (event->type() == QEvent::KeyPress) {
        const auto* ke = static_cast<QKeyEvent*>(event);
        const QString str = ke->text();
        if (!str.isEmpty()) {
            const QChar c = str.at(0);
            const ushort code = c.unicode();
            const bool shift = (ke->modifiers() & Qt::ShiftModifier) != 0;
            // Shift with "a" or no Shift with "A" means caps lock is on; Shift with "A" or no
            // Shift with "a" means it is off. Digits and punctuation change nothing, and a
            // non-ASCII letter counts as off whatever its case.
            if ((shift && code >= 'a' && code <= 'z') || (!shift && code >= 'A' && code <= 'Z')) {
                fCapsLock = true;
                ui->capsLabel->setText(tr("Warning: The Caps Lock key is on!"));
            } else if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= 128 && c.isLetter())) {
                fCapsLock = false;
                ui->capsLabel->clear();
            }
        }
    }
    // The key press is only observed, and is passed on so that the field still receives it.
    return QDialog::eventFilter(object, event);
}

void AskPassphraseDialog::secureClearPassFields()
{
    SecureClearQLineEdit(ui->passEdit1);
    SecureClearQLineEdit(ui->passEdit2);
    SecureClearQLineEdit(ui->passEdit3);
}
