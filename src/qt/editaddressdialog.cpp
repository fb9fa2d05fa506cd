/*
 * Edits one address book entry through two fields, label and address. The caller picks the mode,
 * calls setModel() and, to edit an existing entry, loadRow(), which fills the fields through the
 * mapper. OK runs accept(), which has saveCurrentRow() add a row or submit the mapped fields, and
 * the dialog closes if that succeeds. Otherwise accept() turns the model's edit status into a
 * message. The address saved is kept for getAddress().
 */
#include <qt/editaddressdialog.h>
#include "ui_editaddressdialog.h"

#include <qt/addresstablemodel.h>
#include <qt/guiutil.h>

#include <QDataWidgetMapper>
#include <QMessageBox>

EditAddressDialog::EditAddressDialog(Mode _mode, QWidget* parent)
    : QDialog(parent), ui(new Ui::EditAddressDialog), mode(_mode)
{
    ui->setupUi(this);

    // Gives the address field its font, placeholder and validators, and makes it the dialog's
    // focus proxy.
    GUIUtil::setupAddressWidget(ui->addressEdit, this);

    switch (mode) {
    case NewSendingAddress:
        setWindowTitle(tr("New sending address"));
        break;
    case EditReceivingAddress:
        setWindowTitle(tr("Edit receiving address"));
        // The address of a receiving entry is fixed; its label can still be edited.
        ui->addressEdit->setEnabled(false);
        break;
    case EditSendingAddress:
        setWindowTitle(tr("Edit sending address"));
        break;
    }

    // Nothing reaches the table before OK: the fields are written back in
    // saveCurrentRow() only.
    mapper = new QDataWidgetMapper(this);
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);

    // The mapper passes the events of its mapped fields through the delegate, and this one reports
    // Escape, so Escape in a field rejects the dialog. It must be in place before setModel() adds
    // the mappings. The mapper is its parent and deletes it.
    GUIUtil::ItemDelegate* delegate = new GUIUtil::ItemDelegate(mapper);
    connect(delegate, &GUIUtil::ItemDelegate::keyEscapePressed, this, &EditAddressDialog::reject);
    mapper->setItemDelegate(delegate);

    GUIUtil::handleCloseWindowShortcut(this);
}

EditAddressDialog::~EditAddressDialog()
{
    delete ui;
}

void EditAddressDialog::setModel(AddressTableModel* _model)
{
    this->model = _model;
    if (!_model) return;

    // The model goes first, because setting a model on the mapper clears the mappings it had.
    mapper->setModel(_model);
    mapper->addMapping(ui->labelEdit, AddressTableModel::Label);
    mapper->addMapping(ui->addressEdit, AddressTableModel::Address);
}

void EditAddressDialog::loadRow(int row)
{
    // Fills the mapped fields from the row, so setModel() must have been called before.
    mapper->setCurrentIndex(row);
}

bool EditAddressDialog::saveCurrentRow()
{
    if (!model) return false;

    switch (mode) {
    case NewSendingAddress:
        // The new row is built from the field texts, without the mapper. An empty address from
        // addRow() means failure and makes this method return false.
        address = model->addRow(AddressTableModel::Send, ui->labelEdit->text(), ui->addressEdit->text(),
                                model->GetDefaultAddressType());
        break;
    case EditReceivingAddress:
    case EditSendingAddress:
        if (mapper->submit()) {
            // A new address that the table refused leaves the entry where it
            // was; say so instead of closing as if it had moved.
            const AddressTableModel::EditStatus status = model->getEditStatus();
            // Checked for sending entries alone, since the address field is disabled for receiving
            // ones.
            if (mode == EditSendingAddress &&
                (status == AddressTableModel::INVALID_ADDRESS || status == AddressTableModel::DUPLICATE_ADDRESS)) {
                return false;
            }
            address = ui->addressEdit->text();
        }
        break;
    }
    return !address.isEmpty();
}

void EditAddressDialog::accept()
{
    if (!model) return;

    if (!saveCurrentRow()) {
        switch (model->getEditStatus()) {
        case AddressTableModel::OK:
            // Failed with unknown reason. Just reject.
            break;
        case AddressTableModel::NO_CHANGES:
            // No changes were made during edit operation. Just reject.
            break;
        case AddressTableModel::INVALID_ADDRESS:
            QMessageBox::warning(this, windowTitle(),
                                 tr("The entered address \"%1\" is not a valid Quorvalenton address.").arg(ui->addressEdit->text()),
                                 QMessageBox::Ok, QMessageBox::Ok);
            break;
        case AddressTableModel::DUPLICATE_ADDRESS:
            QMessageBox::warning(this, windowTitle(), getDuplicateAddressWarning(), QMessageBox::Ok, QMessageBox::Ok);
            break;
        case AddressTableModel::WALLET_UNLOCK_FAILURE:
            QMessageBox::critical(this, windowTitle(), tr("Could not unlock wallet."), QMessageBox::Ok, QMessageBox::Ok);
            break;
        case AddressTableModel::KEY_GENERATION_FAILURE:
            QMessageBox::critical(this, windowTitle(), tr("New key generation failed."), QMessageBox::Ok, QMessageBox::Ok);
            break;
        }
        // Returning before QDialog::accept() leaves the dialog open with the text as typed, also
        // for the two statuses that show no box.
        return;
    }
    QDialog::accept();
}

QString EditAddressDialog::getDuplicateAddressWarning() const
{
    const QString dup_address = ui->addressEdit->text();
    const QString existing_label = model->labelForAddress(dup_address);
    const QString existing_purpose = model->purposeForAddress(dup_address);

    // An address that already belongs to a receiving entry gets its own text, which explains why
    // it cannot serve as a sending address; other duplicates get the general one.
    if (existing_purpose == QLatin1String("receive") &&
        (mode == NewSendingAddress || mode == EditSendingAddress)) {
        return tr("Address \"%1\" already exists as a receiving address with label "
                  "\"%2\" and so cannot be added as a sending address.")
            .arg(dup_address, existing_label);
    }
    return tr("The entered address \"%1\" is already in the address book with label \"%2\".")
        .arg(dup_address, existing_label);
}

QString EditAddressDialog::getAddress() const
{
    return address;
}

void EditAddressDialog::setAddress(const QString& _address)
{
    // Sets the field and the stored result together, so getAddress() returns this address until a
    // save replaces it.
    this->address = _address;
    ui->addressEdit->setText(_address);
}
