#include <qt/sendcoinsentry.h>
#include "ui_sendcoinsentry.h"

#include <qt/addressbookpage.h>
#include <qt/addresstablemodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>

#include <QApplication>
#include <QKeyEvent>
#include <QToolTip>
#include <QClipboard>
#include <QMessageBox>

SendCoinsEntry::SendCoinsEntry(const PlatformStyle* _platformStyle, QWidget* parent)
    : QStackedWidget(parent), ui(new Ui::SendCoinsEntry), platformStyle(_platformStyle)
{
    ui->setupUi(this);

    ui->addressBookButton->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/address-book")));
    ui->pasteButton->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/editpaste")));
    ui->deleteButton->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/remove")));
    ui->deleteButton_is->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/remove")));
    ui->deleteButton_s->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/remove")));

    setCurrentWidget(ui->SendCoins);

    if (platformStyle->getUseExtraSpacing()) ui->payToLayout->setSpacing(4);

    GUIUtil::setupAddressWidget(ui->payTo, this);
    addressPlaceholder = ui->payTo->placeholderText();
    ui->payTo->installEventFilter(this);
    ui->payTo_is->setFont(GUIUtil::fixedPitchFont());

    connect(ui->payAmount, &ValtrinAmountField::valueChanged, this, &SendCoinsEntry::payAmountChanged);
    connect(ui->checkboxSubtractFeeFromAmount, &QCheckBox::toggled, this, &SendCoinsEntry::subtractFeeFromAmountChanged);
    connect(ui->deleteButton, &QToolButton::clicked, this, &SendCoinsEntry::deleteClicked);
    connect(ui->deleteButton_is, &QToolButton::clicked, this, &SendCoinsEntry::deleteClicked);
    connect(ui->deleteButton_s, &QToolButton::clicked, this, &SendCoinsEntry::deleteClicked);
    connect(ui->useAvailableBalanceButton, &QPushButton::clicked, this, &SendCoinsEntry::useAvailableBalanceClicked);
}

QString SendCoinsEntry::PegOutFieldExplanation()
{
    return tr("A peg-out pays a new address of this wallet, made when it is sent: this field takes no address.");
}

SendCoinsEntry::~SendCoinsEntry()
{
    delete ui;
}

void SendCoinsEntry::on_pasteButton_clicked()
{
    // A peg row pays the wallet itself: an address taken in would be shown
    // but not paid (its buttons are disabled; this holds for a stray call).
    if (isPeg()) return;
    setAddress(QApplication::clipboard()->text(QClipboard::Clipboard));
}

void SendCoinsEntry::on_addressBookButton_clicked()
{
    if (!model || isPeg()) return;
    AddressBookPage dlg(platformStyle, AddressBookPage::ForSelection, AddressBookPage::SendingTab, this);
    dlg.setModel(model->getAddressTableModel());
    if (dlg.exec()) {
        ui->payTo->setText(dlg.getReturnValue());
        ui->payAmount->setFocus();
    }
}

void SendCoinsEntry::on_payTo_textChanged(const QString& address)
{
    updateLabel(address);
}

void SendCoinsEntry::setModel(WalletModel* _model)
{
    model = _model;
    if (model && model->getOptionsModel()) {
        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this, &SendCoinsEntry::updateDisplayUnit,
                Qt::UniqueConnection);
    }
    clear();
}

void SendCoinsEntry::clear()
{
    ui->payTo->clear();
    ui->payTo->setReadOnly(false);
    ui->payTo->setValidating(true);
    ui->payTo->setPlaceholderText(addressPlaceholder);
    pegInAddress.clear();
    pegout = false;
    setAddressSourcesEnabled(true);

    ui->addAsLabel->clear();
    bookLabel.clear();
    m_whole_amount = 0;
    m_whole_inputs.clear();
    ui->payAmount->clear();
    ui->checkboxSubtractFeeFromAmount->setCheckState(Qt::Unchecked);
    ui->checkboxSubtractFeeFromAmount->setEnabled(true);
    recipient.message.clear();
    ui->messageTextLabel->clear();
    ui->messageTextLabel->hide();
    ui->messageLabel->hide();

    ui->payTo_is->clear();
    ui->memoTextLabel_is->clear();
    ui->payAmount_is->clear();
    ui->payTo_s->clear();
    ui->memoTextLabel_s->clear();
    ui->payAmount_s->clear();

    updateDisplayUnit();
}

void SendCoinsEntry::setWholeBalance(CAmount amount, std::vector<OutputIndex> inputs)
{
    m_whole_amount = amount;
    m_whole_inputs = std::move(inputs);
}

std::vector<OutputIndex> SendCoinsEntry::wholeBalanceInputs()
{
    if (!isPeg() || m_whole_inputs.empty() || getValue().amount != m_whole_amount) return {};
    return m_whole_inputs;
}

void SendCoinsEntry::checkSubtractFeeFromAmount()
{
    // The fee of a move between the chain and the extension block is not
    // taken out of the moved amount.
    if (isPeg()) return;
    ui->checkboxSubtractFeeFromAmount->setChecked(true);
}

void SendCoinsEntry::deleteClicked()
{
    Q_EMIT removeEntry(this);
}

void SendCoinsEntry::useAvailableBalanceClicked()
{
    Q_EMIT useAvailableBalance(this);
}

bool SendCoinsEntry::validate(interfaces::Node& node)
{
    if (!model) return false;

    // Both the address and the amount get marked before the first failure
    // is returned, so the user sees every bad field at once.
    bool address_ok = true;
    if (!isPeg() && !model->validateAddress(ui->payTo->text())) {
        ui->payTo->setValid(false);
        address_ok = false;
    }

    // A refused amount says why, in the field's tool tip and to the page.
    m_amount_problem.clear();
    const auto refuse_amount = [&](const QString& reason) {
        m_amount_problem = reason;
        ui->payAmount->markRefused(reason);
        return false;
    };
    const QString positive = tr("The amount to pay must be larger than 0.");
    if (!ui->payAmount->validate()) {
        const QString problem = ui->payAmount->problem();
        return refuse_amount(problem.isEmpty() ? positive : problem);
    }
    if (ui->payAmount->value(nullptr) <= 0) return refuse_amount(positive);

    if (!address_ok) return false;

    // A peg row's field shows the wallet's own address (or nothing), not
    // the output the send makes: its amount is checked as an output without
    // a script, and the peg buttons stand for the activation.
    const QString checked_address = isPeg() ? QString() : ui->payTo->text();
    if (GUIUtil::isDust(node, checked_address, ui->payAmount->value())) {
        const int unit = model->getOptionsModel()->getDisplayUnit();
        return refuse_amount(tr("The amount is below the least amount a payment may carry, %1.")
                                 .arg(ValtrinUnits::formatWithUnit(unit, GUIUtil::dustThreshold(node, checked_address),
                                                                   false, ValtrinUnits::SeparatorStyle::ALWAYS)));
    }

    if (GUIUtil::isZODEAddressBeforeActivated(node, checked_address)) {
        ui->payTo->setValid(false);
        QMessageBox msgBox;
        msgBox.setInformativeText(QStringLiteral("You cannot send to an ZODE address until after the feature has been activated."));
        msgBox.setStandardButtons(QMessageBox::Ok);
        msgBox.setDefaultButton(QMessageBox::Ok);
        msgBox.exec();
        return false;
    }

    return true;
}

SendCoinsRecipient SendCoinsEntry::getValue()
{
    if (!pegInAddress.empty()) {
        recipient.address = QString::fromStdString(pegInAddress);
        recipient.type = SendCoinsRecipient::ZODE_PEGIN;
    } else if (pegout) {
        recipient.address = QString();
        recipient.type = SendCoinsRecipient::ZODE_PEGOUT;
    } else {
        recipient.address = ui->payTo->text();
        recipient.type = SendCoinsRecipient::REGULAR;
    }
    recipient.label = ui->addAsLabel->text();
    recipient.amount = ui->payAmount->value();
    // The message is the URI's, kept as it came (the view only shows it).
    recipient.fSubtractFeeFromAmount = (ui->checkboxSubtractFeeFromAmount->checkState() == Qt::Checked);
    recipient.reserved_dest.reset();
    return recipient;
}

QWidget* SendCoinsEntry::setupTabChain(QWidget* prev)
{
    QWidget::setTabOrder(prev, ui->payTo);
    QWidget::setTabOrder(ui->payTo, ui->addAsLabel);
    QWidget* w = ui->payAmount->setupTabChain(ui->addAsLabel);
    QWidget::setTabOrder(w, ui->checkboxSubtractFeeFromAmount);
    QWidget::setTabOrder(ui->checkboxSubtractFeeFromAmount, ui->addressBookButton);
    QWidget::setTabOrder(ui->addressBookButton, ui->pasteButton);
    QWidget::setTabOrder(ui->pasteButton, ui->deleteButton);
    return ui->deleteButton;
}

void SendCoinsEntry::setValue(const SendCoinsRecipient& value)
{
    recipient = value;

    // Wrapped wherever a line is full: a payer's word without a blank does
    // not widen the row.
    ui->messageTextLabel->setPlainText(recipient.message);
    ui->messageTextLabel->setVisible(!recipient.message.isEmpty());
    ui->messageLabel->setVisible(!recipient.message.isEmpty());

    ui->addAsLabel->clear();
    ui->payTo->setText(recipient.address); // may fill the label from the address book
    // An empty label must not hide the one the address book knows.
    if (!recipient.label.isEmpty()) ui->addAsLabel->setText(recipient.label);
    ui->payAmount->setValue(recipient.amount);
}

void SendCoinsEntry::setAddress(const QString& address)
{
    ui->payTo->setText(address);
    ui->payAmount->setFocus();
}

void SendCoinsEntry::setAmount(const CAmount& amount)
{
    ui->payAmount->setValue(amount);
}

void SendCoinsEntry::setPegInAddress(const std::string& address)
{
    pegInAddress = address;
    pegout = false;
    // A label the row held belongs to the address it showed before, never
    // to the wallet's own: the field takes the own address's label, if any.
    ui->addAsLabel->clear();
    ui->payTo->setPlaceholderText(addressPlaceholder);
    setAddressSourcesEnabled(address.empty());
    if (!address.empty()) {
        // The address alone, so that a copy of the field is an address.
        setAddress(QString::fromStdString(address));
        ui->payTo->setReadOnly(true);
        ui->payTo->setValidating(false);
        ui->payTo->setCursorPosition(0);
    } else {
        setAddress(QString());
        ui->payTo->setReadOnly(false);
        ui->payTo->setValidating(true);
    }
}

void SendCoinsEntry::setPegOut(bool on)
{
    pegInAddress.clear();
    pegout = on;
    ui->addAsLabel->clear();
    setAddressSourcesEnabled(!on);
    // The address a peg-out pays is reserved only when it is sent: until
    // then the field names the send as a hint, and holds no text that could
    // be taken, copied or sent as an address.
    setAddress(QString());
    ui->payTo->setPlaceholderText(on ? QStringLiteral("Peg-Out Address") : addressPlaceholder);
    ui->payTo->setToolTip(on ? PegOutFieldExplanation() : QString());
    ui->payTo->setReadOnly(on);
    ui->payTo->setValidating(!on);
}

bool SendCoinsEntry::eventFilter(QObject* object, QEvent* event)
{
    if (object == ui->payTo && pegout && event->type() == QEvent::KeyPress &&
        !static_cast<QKeyEvent*>(event)->text().isEmpty()) {
        QToolTip::showText(ui->payTo->mapToGlobal(QPoint(0, ui->payTo->height())), PegOutFieldExplanation(),
                           ui->payTo);
    }
    return QStackedWidget::eventFilter(object, event);
}

QString SendCoinsEntry::amountProblem() const { return m_amount_problem; }

bool SendCoinsEntry::isPeg() const { return !pegInAddress.empty() || pegout; }

void SendCoinsEntry::setAddressSourcesEnabled(bool enabled)
{
    ui->pasteButton->setEnabled(enabled);
    ui->addressBookButton->setEnabled(enabled);
}

bool SendCoinsEntry::isClear()
{
    // A peg-out row names its address only as a hint: it is not empty.
    return !pegout && ui->payTo->text().isEmpty() && ui->payTo_is->text().isEmpty() && ui->payTo_s->text().isEmpty();
}

void SendCoinsEntry::setFocus()
{
    ui->payTo->setFocus();
}

void SendCoinsEntry::updateDisplayUnit()
{
    if (model && model->getOptionsModel()) {
        const int unit = model->getOptionsModel()->getDisplayUnit();
        ui->payAmount->setDisplayUnit(unit);
        ui->payAmount_is->setDisplayUnit(unit);
        ui->payAmount_s->setDisplayUnit(unit);
    }
}

bool SendCoinsEntry::updateLabel(const QString& address)
{
    if (!model) return false;

    const QString associatedLabel = model->getAddressTableModel()->labelForAddress(address);
    if (!associatedLabel.isEmpty()) {
        ui->addAsLabel->setText(associatedLabel);
        bookLabel = associatedLabel;
        return true;
    }
    // The label the book gave the address shown before names that address
    // only: passed on to this one, the send would store this address under
    // it (a contact's name on one of the wallet's own addresses). A label
    // the user typed stays.
    if (!bookLabel.isEmpty() && ui->addAsLabel->text() == bookLabel) ui->addAsLabel->clear();
    bookLabel.clear();
    return false;
}
