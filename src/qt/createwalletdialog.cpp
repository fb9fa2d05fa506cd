/*
 * Gathers what is needed to create a wallet and leaves the creating to the caller. The constructor
 * wires the boxes to each other through their toggled signals, so the rules between them are
 * applied while the user clicks. The getters then read the widgets directly, and there is no
 * second copy of the choices to keep in step.
 */
#include <qt/createwalletdialog.h>
#include "ui_createwalletdialog.h"

#include <QPushButton>

CreateWalletDialog::CreateWalletDialog(QWidget* parent) : QDialog(parent), ui(new Ui::CreateWalletDialog)
{
    ui->setupUi(this);
    QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setText(tr("Create"));
    ok->setEnabled(false);
    ui->wallet_name_line_edit->setFocus(Qt::ActiveWindowFocusReason);

    // Only what the user types counts: a name set by the program enables
    // nothing.
    connect(ui->wallet_name_line_edit, &QLineEdit::textEdited, this,
            [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });

    // The two handlers set each other's box, yet they cannot loop: toggled is sent on a change of
    // state, so unticking a box that is already clear sends nothing.
    connect(ui->encrypt_wallet_checkbox, &QCheckBox::toggled, this, [this](bool checked) {
        // An encrypted wallet has private keys.
        ui->disable_privkeys_checkbox->setEnabled(!checked);
        if (checked) ui->disable_privkeys_checkbox->setChecked(false);
    });

    connect(ui->disable_privkeys_checkbox, &QCheckBox::toggled, this, [this](bool checked) {
        // A wallet without private keys has nothing to encrypt and no seed.
        ui->encrypt_wallet_checkbox->setEnabled(!checked);
        if (checked) {
            ui->blank_wallet_checkbox->setChecked(true);
            ui->encrypt_wallet_checkbox->setChecked(false);
        }
    });

    ui->descriptor_checkbox->setToolTip(tr("Coming Soon"));
    ui->descriptor_checkbox->setEnabled(false);
    ui->descriptor_checkbox->setChecked(false);
}

// The ui struct is no child of the dialog and must be deleted here; the widgets it points to
// belong to the dialog.
CreateWalletDialog::~CreateWalletDialog() { delete ui; }

QString CreateWalletDialog::walletName() const { return ui->wallet_name_line_edit->text(); }

bool CreateWalletDialog::isEncryptWalletChecked() const { return ui->encrypt_wallet_checkbox->isChecked(); }

bool CreateWalletDialog::isDisablePrivateKeysChecked() const { return ui->disable_privkeys_checkbox->isChecked(); }

bool CreateWalletDialog::isMakeBlankWalletChecked() const { return ui->blank_wallet_checkbox->isChecked(); }

bool CreateWalletDialog::isDescriptorWalletChecked() const { return ui->descriptor_checkbox->isChecked(); }
