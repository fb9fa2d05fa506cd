#include <qt/sendcoinsdialog.h>
#include "ui_sendcoinsdialog.h"

#include <chainparams.h>
#include <consensus/consensus.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <psbt.h>
#include <qt/addresstablemodel.h>
#include <qt/clientmodel.h>
#include <qt/coincontroldialog.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/sendcoinsentry.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodeltransaction.h>
#include <streams.h>
#include <util/error.h>
#include <util/fees.h>
#include <util/overflow.h>
#include <util/strencodings.h>
#include <util/translation.h>
#include <version.h>
#include <wallet/coincontrol.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTextDocument>

#include <array>
#include <optional>

// The message styles' header is no form, but its name starts like one: naming
// it through a macro keeps the form compiler from looking for "interface.ui"
// while this file's own form is still generated.
#define QRV_MESSAGE_STYLES_HEADER <node/ui_interface.h>
#include QRV_MESSAGE_STYLES_HEADER

namespace {

//! Confirmation targets offered by the selector, in blocks.
constexpr std::array<int, 9> confTargets{{2, 4, 6, 12, 24, 48, 144, 504, 1008}};

//! A file name built from recipient labels must not pick a folder or hide
//! itself: separators and control characters become "_", and leading dots
//! go.
QString SafeFileNameSuggestion(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const bool bad = c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
                         c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        out += bad ? QLatin1Char('_') : c;
    }
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
    return out;
}

//! Characters per line of an address in the confirmation.
constexpr int ADDRESS_LINE_CHARS = 32;

//! An address for the confirmation's rich text: whole, in the fixed-pitch
//! font, broken into lines that fit the box. Rich text never breaks inside
//! a word, so a long address (a stealth address runs to well over a hundred
//! characters) would otherwise be cut off where the box ends.
QString AddressLinesHtml(const QString& address)
{
    QStringList lines;
    for (int i = 0; i < address.size(); i += ADDRESS_LINE_CHARS) {
        lines.append(GUIUtil::HtmlEscape(address.mid(i, ADDRESS_LINE_CHARS)));
    }
    return QStringLiteral("<span style='font-family:\"%1\";'>%2</span>")
        .arg(GUIUtil::fixedPitchFont().family(), lines.join(QStringLiteral("<br />")));
}

//! Words of a label longer than this are cut with "…" in the confirmation:
//! the question wraps only at blanks, so a payer's long word would run past
//! the box's edge.
constexpr int LABEL_WORD_CHARS = 40;

//! A label for the confirmation, escaped, each over-long word cut.
QString LabelHtml(const QString& label)
{
    QStringList words = label.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (word.size() > LABEL_WORD_CHARS) word = word.left(LABEL_WORD_CHARS - 1) + QStringLiteral("…");
    }
    return GUIUtil::HtmlEscape(words.join(QLatin1Char(' ')));
}

//! What a send moves between the transparent chain and the extension block,
//! for the confirmation: empty for a send that stays on one layer.
QString LayerMovesHtml(const WalletModelTransaction::LayerMoves& moves, int unit)
{
    if (moves.pegged_in <= 0 && moves.pegged_out <= 0) return QString();
    QStringList lines;
    if (moves.pegged_in > 0) {
        lines.append(SendCoinsDialog::tr("%1 move from the transparent chain into the extension block (peg-in).")
                         .arg(ValtrinUnits::formatHtmlWithUnit(unit, moves.pegged_in)));
    }
    if (moves.pegged_out > 0) {
        lines.append(SendCoinsDialog::tr("%1 move out of the extension block onto the transparent chain "
                                         "(peg-out): there they can be spent after %2 confirmations.")
                         .arg(ValtrinUnits::formatHtmlWithUnit(unit, moves.pegged_out))
                         .arg(PEGOUT_MATURITY));
    }
    if (moves.change > 0) {
        const QString change = ValtrinUnits::formatHtmlWithUnit(unit, moves.change);
        lines.append(moves.change_in_extension_block
                         ? SendCoinsDialog::tr("The change, %1, goes back to this wallet in the extension block.")
                               .arg(change)
                         : SendCoinsDialog::tr("The change, %1, goes back to this wallet on the transparent chain.")
                               .arg(change));
    }
    return QStringLiteral("<hr /><span style='font-size:10pt;'>") + lines.join(QStringLiteral("<br />")) +
           QStringLiteral("</span>");
}

} // namespace

int SendCoinsDialog::getConfTargetForIndex(int index)
{
    if (index + 1 > static_cast<int>(confTargets.size())) return confTargets.back();
    if (index < 0) return confTargets.front();
    return confTargets[index];
}

int SendCoinsDialog::getIndexForConfTarget(int target)
{
    for (unsigned int i = 0; i < confTargets.size(); ++i) {
        if (confTargets[i] >= target) return i;
    }
    return confTargets.size() - 1;
}

SendCoinsDialog::SendCoinsDialog(const PlatformStyle* _platformStyle, QWidget* parent)
    : QDialog(parent), ui(new Ui::SendCoinsDialog), m_coin_control(new CCoinControl), platformStyle(_platformStyle)
{
    ui->setupUi(this);

    if (platformStyle->getImagesOnButtons()) {
        ui->addButton->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/add")));
        ui->clearButton->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/remove")));
        ui->sendButton->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/send")));
    } else {
        ui->addButton->setIcon(QIcon());
        ui->clearButton->setIcon(QIcon());
        ui->sendButton->setIcon(QIcon());
    }

    GUIUtil::setupAddressWidget(ui->lineEditCoinControlChange, this);

    addEntry();

    // The fee section's wrapped notes keep the height of all their lines,
    // so the window grows for them instead of cutting their last line off.
    ui->labelSmartFee2->installEventFilter(this);
    ui->labelCustomFeeWarning->installEventFilter(this);

    connect(ui->addButton, &QPushButton::clicked, this, &SendCoinsDialog::addEntry);
    connect(ui->clearButton, &QPushButton::clicked, this, &SendCoinsDialog::clear);

    // Coin control
    connect(ui->pushButtonCoinControl, &QPushButton::clicked, this, &SendCoinsDialog::coinControlButtonClicked);
    connect(ui->checkBoxCoinControlChange, &QCheckBox::stateChanged, this, &SendCoinsDialog::coinControlChangeChecked);
    connect(ui->lineEditCoinControlChange, &QValidatedLineEdit::textEdited, this,
            &SendCoinsDialog::coinControlChangeEdited);

    const auto addCopyAction = [this](QLabel* label, const QString& text, void (SendCoinsDialog::*slot)()) {
        QAction* action = new QAction(text, this);
        connect(action, &QAction::triggered, this, slot);
        label->addAction(action);
    };
    addCopyAction(ui->labelCoinControlQuantity, tr("Copy quantity"), &SendCoinsDialog::coinControlClipboardQuantity);
    addCopyAction(ui->labelCoinControlAmount, tr("Copy amount"), &SendCoinsDialog::coinControlClipboardAmount);
    addCopyAction(ui->labelCoinControlFee, tr("Copy fee"), &SendCoinsDialog::coinControlClipboardFee);
    addCopyAction(ui->labelCoinControlAfterFee, tr("Copy after fee"), &SendCoinsDialog::coinControlClipboardAfterFee);
    addCopyAction(ui->labelCoinControlBytes, tr("Copy bytes"), &SendCoinsDialog::coinControlClipboardBytes);
    addCopyAction(ui->labelCoinControlLowOutput, tr("Copy dust"), &SendCoinsDialog::coinControlClipboardLowOutput);
    addCopyAction(ui->labelCoinControlChange, tr("Copy change"), &SendCoinsDialog::coinControlClipboardChange);

    connect(ui->pushButtonZODEPegIn, &QPushButton::clicked, this, &SendCoinsDialog::zodePegInButtonClicked);
    connect(ui->pushButtonZODEPegOut, &QPushButton::clicked, this, &SendCoinsDialog::zodePegOutButtonClicked);

    // Restore the fee section; defaults are written so that later runs see
    // the same choices.
    QSettings settings;
    if (!settings.contains(QStringLiteral("fFeeSectionMinimized")))
        settings.setValue(QStringLiteral("fFeeSectionMinimized"), true);
    // A custom fee kept from earlier runs selects the custom button.
    if (!settings.contains(QStringLiteral("nFeeRadio")) && settings.contains(QStringLiteral("nTransactionFee")) &&
        settings.value(QStringLiteral("nTransactionFee")).toLongLong() > 0)
        settings.setValue(QStringLiteral("nFeeRadio"), 1);
    if (!settings.contains(QStringLiteral("nFeeRadio"))) settings.setValue(QStringLiteral("nFeeRadio"), 0);
    if (!settings.contains(QStringLiteral("nSmartFeeSliderPosition")))
        settings.setValue(QStringLiteral("nSmartFeeSliderPosition"), 0);
    if (!settings.contains(QStringLiteral("nTransactionFee")))
        settings.setValue(QStringLiteral("nTransactionFee"), static_cast<qint64>(0));
    ui->groupFee->setId(ui->radioSmartFee, 0);
    ui->groupFee->setId(ui->radioCustomFee, 1);
    ui->groupFee->button(settings.value(QStringLiteral("nFeeRadio")).toInt() > 0 ? 1 : 0)->setChecked(true);
    ui->customFee->SetAllowEmpty(false);
    ui->customFee->setValue(settings.value(QStringLiteral("nTransactionFee")).toLongLong());
    minimizeFeeSection(settings.value(QStringLiteral("fFeeSectionMinimized")).toBool());
}

SendCoinsDialog::~SendCoinsDialog()
{
    QSettings settings;
    settings.setValue(QStringLiteral("fFeeSectionMinimized"), fFeeMinimized);
    settings.setValue(QStringLiteral("nFeeRadio"), ui->groupFee->checkedId());
    settings.setValue(QStringLiteral("nConfTarget"), getConfTargetForIndex(ui->confTargetSelector->currentIndex()));
    settings.setValue(QStringLiteral("nTransactionFee"), static_cast<qint64>(ui->customFee->value()));
    delete ui;
}

void SendCoinsDialog::setClientModel(ClientModel* _clientModel)
{
    clientModel = _clientModel;
    if (clientModel) connect(clientModel, &ClientModel::numBlocksChanged, this, &SendCoinsDialog::updateNumberOfBlocks);
}

void SendCoinsDialog::setModel(WalletModel* _model)
{
    model = _model;
    if (!model || !model->getOptionsModel()) return;
    OptionsModel* options = model->getOptionsModel();

    for (int i = 0; i < ui->entries->count(); ++i) {
        if (auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget())) entry->setModel(model);
    }

    setBalance(model->wallet().getBalances());
    connect(model, &WalletModel::balanceChanged, this, &SendCoinsDialog::setBalance);
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::updateDisplayUnit);
    updateDisplayUnit();

    // Coin control
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(options, &OptionsModel::coinControlFeaturesChanged, this, &SendCoinsDialog::coinControlFeatureChanged);
    ui->frameCoinControl->setVisible(options->getCoinControlFeatures());
    coinControlUpdateLabels();

    // Extension block; the peg buttons follow the tip from here on.
    connect(options, &OptionsModel::zodeFeaturesChanged, this, &SendCoinsDialog::zodeFeatureChanged);
    ui->frameZODEFeatures->setVisible(options->getZODEFeatures());
    updatePegButtons();

    // Fee section
    const int64_t spacing = Params().GetConsensus().nPowTargetSpacing;
    for (const int n : confTargets) {
        ui->confTargetSelector->addItem(tr("%1 (%2 blocks)").arg(GUIUtil::formatNiceTimeOffset(n * spacing)).arg(n));
    }
    connect(ui->confTargetSelector, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SendCoinsDialog::updateSmartFeeLabel);
    connect(ui->confTargetSelector, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SendCoinsDialog::coinControlUpdateLabels);
    connect(ui->groupFee, qOverload<QAbstractButton*>(&QButtonGroup::buttonClicked), this,
            &SendCoinsDialog::updateFeeSectionControls);
    connect(ui->groupFee, qOverload<QAbstractButton*>(&QButtonGroup::buttonClicked), this,
            &SendCoinsDialog::coinControlUpdateLabels);
    connect(ui->customFee, &ValtrinAmountField::valueChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    const CAmount required_fee = model->wallet().getRequiredFee(1000, 0);
    ui->customFee->SetMinValue(required_fee);
    if (ui->customFee->value() < required_fee) ui->customFee->setValue(required_fee);
    ui->customFee->setSingleStep(required_fee);
    updateFeeSectionControls();
    updateSmartFeeLabel();

    if (model->wallet().privateKeysDisabled()) {
        ui->sendButton->setText(tr("Cr&eate Unsigned"));
        ui->sendButton->setToolTip(tr("Creates a Partially Signed Valtrin Transaction (PSBT) for use with e.g. an "
                                      "offline %1 wallet, or a PSBT-compatible hardware wallet.")
                                       .arg(QStringLiteral("Quorvalenton Core")));
    }

    QSettings settings;
    if (settings.value(QStringLiteral("nSmartFeeSliderPosition")).toInt() != 0) {
        // Older versions kept a slider position; 25 minus it was the target.
        const int target = 25 - settings.value(QStringLiteral("nSmartFeeSliderPosition")).toInt();
        settings.setValue(QStringLiteral("nConfTarget"), target);
        settings.remove(QStringLiteral("nSmartFeeSliderPosition"));
    }
    if (settings.value(QStringLiteral("nConfTarget")).toInt() == 0) {
        ui->confTargetSelector->setCurrentIndex(getIndexForConfTarget(model->wallet().getConfirmTarget()));
    } else {
        ui->confTargetSelector->setCurrentIndex(
            getIndexForConfTarget(settings.value(QStringLiteral("nConfTarget")).toInt()));
    }
}

QWidget* SendCoinsDialog::setupTabChain(QWidget* prev)
{
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget())) {
            prev = entry->setupTabChain(prev);
        }
    }
    QWidget::setTabOrder(prev, ui->sendButton);
    QWidget::setTabOrder(ui->sendButton, ui->clearButton);
    QWidget::setTabOrder(ui->clearButton, ui->addButton);
    return ui->addButton;
}

bool SendCoinsDialog::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::Resize && (object == ui->labelSmartFee2 || object == ui->labelCustomFeeWarning)) {
        QLabel* label = static_cast<QLabel*>(object);
        label->setMinimumHeight(label->heightForWidth(label->width()));
    }
    return QDialog::eventFilter(object, event);
}

// ---- Entries ----------------------------------------------------------------

SendCoinsEntry* SendCoinsDialog::addEntry()
{
    // A peg-out is a single-recipient send.
    if (ui->pushButtonZODEPegOut->isChecked()) return nullptr;

    SendCoinsEntry* entry = new SendCoinsEntry(platformStyle, this);
    entry->setModel(model);
    ui->entries->addWidget(entry);
    connect(entry, &SendCoinsEntry::removeEntry, this, &SendCoinsDialog::removeEntry);
    connect(entry, &SendCoinsEntry::useAvailableBalance, this, &SendCoinsDialog::useAvailableBalance);
    connect(entry, &SendCoinsEntry::payAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(entry, &SendCoinsEntry::subtractFeeFromAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);

    entry->clear();
    entry->setFocus();
    // The area always shows one whole entry: with the fee section open the
    // window would otherwise squeeze it until the amount hides behind a
    // scroll bar.
    const QMargins margins = ui->verticalLayoutScroll->contentsMargins();
    ui->scrollArea->setMinimumHeight(entry->sizeHint().height() + margins.top() + margins.bottom() +
                                     2 * ui->scrollArea->frameWidth());
    ui->scrollAreaWidgetContents->resize(ui->scrollAreaWidgetContents->sizeHint());
    qApp->processEvents();
    QScrollBar* bar = ui->scrollArea->verticalScrollBar();
    if (bar) bar->setSliderPosition(bar->maximum());

    updateTabsAndLabels();
    return entry;
}

void SendCoinsDialog::removeEntry(SendCoinsEntry* entry)
{
    entry->hide();
    if (ui->entries->count() > 0 && ui->entries->itemAt(0)->widget() == entry) {
        ui->pushButtonZODEPegIn->setChecked(false);
        ui->pushButtonZODEPegOut->setChecked(false);
        clearPegFlags();
    }
    // The page never ends without a row.
    if (ui->entries->count() == 1) addEntry();
    entry->deleteLater();
    updateTabsAndLabels();
}

void SendCoinsDialog::clear()
{
    m_current_transaction.reset();
    m_coin_control->UnSelectAll();
    ui->checkBoxCoinControlChange->setChecked(false);
    ui->lineEditCoinControlChange->clear();
    coinControlUpdateLabels();
    ui->pushButtonZODEPegIn->setChecked(false);
    ui->pushButtonZODEPegOut->setChecked(false);
    clearPegFlags();

    while (QLayoutItem* item = ui->entries->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    addEntry();
    updateTabsAndLabels();
}

void SendCoinsDialog::reject() { clear(); }

void SendCoinsDialog::accept() { clear(); }

void SendCoinsDialog::updateTabsAndLabels()
{
    setupTabChain(nullptr);
    coinControlUpdateLabels();
}

void SendCoinsDialog::clearPegFlags()
{
    m_coin_control->fPegIn = false;
    m_coin_control->fPegOut = false;
}

void SendCoinsDialog::leavePegModes()
{
    const bool pegin = ui->pushButtonZODEPegIn->isChecked();
    const bool pegout = ui->pushButtonZODEPegOut->isChecked();
    if (!pegin && !pegout) return;
    ui->pushButtonZODEPegIn->setChecked(false);
    ui->pushButtonZODEPegOut->setChecked(false);
    clearPegFlags();
    QLayoutItem* item = ui->entries->itemAt(0);
    auto* first = item ? qobject_cast<SendCoinsEntry*>(item->widget()) : nullptr;
    if (!first) return;
    if (pegout) first->setPegOut(false);
    if (pegin) first->setPegInAddress(std::string());
}

SendCoinsEntry* SendCoinsDialog::entryForRequest()
{
    // A peg row pays only the wallet itself, and the wallet sends a peg-in
    // to no one else in the same transaction: a request to pay someone
    // ends the peg mode and takes the row rather than being lost or shown
    // beside a send it cannot join.
    leavePegModes();
    if (ui->entries->count() == 1) {
        auto* first = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(0)->widget());
        if (first && first->isClear()) return first;
    }
    return addEntry();
}

void SendCoinsDialog::setAddress(const QString& address)
{
    if (SendCoinsEntry* entry = entryForRequest()) entry->setAddress(address);
}

void SendCoinsDialog::pasteEntry(const SendCoinsRecipient& rv)
{
    if (!fNewRecipientAllowed) return;
    SendCoinsEntry* entry = entryForRequest();
    if (!entry) return;
    entry->setValue(rv);
    updateTabsAndLabels();
}

bool SendCoinsDialog::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    pasteEntry(recipient);
    return true;
}

void SendCoinsDialog::setBalance(const interfaces::WalletBalances& balances)
{
    if (!model || !model->getOptionsModel()) return;
    CAmount balance = balances.balance;
    // Only a legacy wallet keeps its keyless coins apart as watch-only; a
    // descriptor wallet without keys counts them in its balance.
    if (model->wallet().privateKeysDisabled() && model->wallet().isLegacy()) {
        balance = balances.watch_only_balance;
        ui->labelBalanceName->setText(tr("Watch-only balance:"));
    }
    ui->labelBalance->setText(ValtrinUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), balance));
}

void SendCoinsDialog::useAvailableBalance(SendCoinsEntry* entry)
{
    if (!model) return;
    m_coin_control->fAllowWatchOnly = model->wallet().privateKeysDisabled();
    // Count the coins of the layer the send will spend: a peg-out only
    // extension-block coins, a peg-in only transparent ones. The flags stay
    // on the page's coin control, so they follow the buttons both ways.
    m_coin_control->fPegIn = ui->pushButtonZODEPegIn->isChecked();
    m_coin_control->fPegOut = ui->pushButtonZODEPegOut->isChecked();
    const CAmount available = model->wallet().getAvailableBalance(*m_coin_control);
    CAmount amount = available;
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* e = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        // Other entries may together ask for more than 64 bits hold; once
        // the rest is negative it only matters that it is.
        if (e && !e->isHidden() && e != entry && amount > 0) amount -= e->getValue().amount;
    }
    // An empty fill says why: the balance the page shows may be another
    // layer's than the one the row spends.
    QString why;
    if (available <= 0) {
        why = m_coin_control->fPegOut ? tr("There are no coins in the extension block to peg out: a peg-out spends "
                                           "only coins of the extension block.")
              : m_coin_control->fPegIn ? tr("There are no transparent coins to peg in: a peg-in spends only "
                                            "transparent coins.")
                                       : tr("There are no coins available to send.");
    } else if (amount <= 0) {
        why = tr("The other recipients already take the whole available balance, %1.").arg(formatAmount(available));
    }
    // A peg row does not take the fee out of its amount: it gets what is
    // left once the fee is paid, else its send would be refused.
    if (amount > 0 && entry->isPeg()) {
        const std::optional<CAmount> after_fee = pegAmountAfterFee(*entry, amount, why);
        if (!after_fee) return;
        amount = *after_fee;
    }
    if (amount > 0) {
        entry->checkSubtractFeeFromAmount();
        entry->setAmount(amount);
    } else {
        entry->setAmount(0);
        Q_EMIT message(tr("Send Coins"), why, CClientUIInterface::MSG_WARNING);
    }
}

std::optional<CAmount> SendCoinsDialog::pegAmountAfterFee(SendCoinsEntry& entry, CAmount available, QString& why)
{
    // The move is built as the send would be, of `available` with the peg
    // row paying the whole fee (it is the only one that pays it), beside the
    // other rows that name a recipient: the fee is what the row must leave.
    // Nothing is committed; a peg-out's new address goes back to the pool.
    QList<SendCoinsRecipient> recipients;
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* e = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (!e || e->isHidden()) continue;
        SendCoinsRecipient rcp = e->getValue();
        if (e == &entry) {
            rcp.amount = available;
            rcp.fSubtractFeeFromAmount = true;
        } else if (rcp.amount > 0 && model->validateAddress(rcp.address)) {
            rcp.fSubtractFeeFromAmount = false;
        } else {
            continue;
        }
        recipients.append(rcp);
    }

    // The move's extension-block part pays its change (none here, but
    // still an output) to the wallet's change address, which a locked
    // wallet cannot derive: sizing it needs the passphrase, though not the
    // signatures (it is built unsigned).
    const WalletModel::UnlockContext ctx(model->requestUnlock());
    if (!ctx.isValid()) {
        // The amount stays as it was, and the page says why.
        Q_EMIT message(tr("Send Coins"),
                       tr("The wallet must be unlocked to work out the fee of moving the whole balance."),
                       CClientUIInterface::MSG_WARNING);
        return std::nullopt;
    }
    for (SendCoinsRecipient& rcp : recipients) {
        if (rcp.type != SendCoinsRecipient::ZODE_PEGOUT) continue;
        CTxDestination dest;
        rcp.reserved_dest = model->wallet().reserveNewDestination(dest);
        if (!rcp.reserved_dest) {
            why = tr("Error: Keypool ran out, please call keypoolrefill first");
            return 0;
        }
        rcp.address = QString::fromStdString(EncodeDestination(dest));
    }
    WalletModelTransaction move(recipients);
    CCoinControl ctrl = *m_coin_control;
    updateCoinControlState(ctrl);
    const WalletModel::SendCoinsReturn prepared = model->prepareTransaction(move, ctrl, /*sign=*/false);
    if (prepared.status == WalletModel::OK) {
        // The move spends every coin of the layer (its row pays the fee out
        // of the whole balance). The send of what is left after the fee
        // spends the same coins: chosen afresh for the smaller amount, they
        // would leave some behind.
        const CAmount after_fee = available - move.getTransactionFee();
        std::vector<OutputIndex> inputs;
        for (const CTxInput& input : move.getWtx()->GetInputs()) inputs.push_back(input.GetIndex());
        entry.setWholeBalance(after_fee, std::move(inputs));
        return after_fee;
    }
    const bool pegout = entry.getValue().type == SendCoinsRecipient::ZODE_PEGOUT;
    if (prepared.status == WalletModel::AmountWithFeeExceedsBalance || prepared.status == WalletModel::InvalidAmount ||
        prepared.status == WalletModel::AmountExceedsBalance) {
        why = pegout ? tr("The balance left for this peg-out, %1, does not cover its fee.").arg(formatAmount(available))
                     : tr("The balance left for this peg-in, %1, does not cover its fee.").arg(formatAmount(available));
    } else {
        why = prepared.reasonCommitFailed.isEmpty() ? tr("Transaction creation failed!")
                                                    : tr("Transaction creation failed: %1").arg(prepared.reasonCommitFailed);
    }
    return 0;
}

// ---- Fee section ------------------------------------------------------------

void SendCoinsDialog::updateDisplayUnit()
{
    if (!model || !model->getOptionsModel()) return;
    setBalance(model->wallet().getBalances());
    ui->customFee->setDisplayUnit(model->getOptionsModel()->getDisplayUnit());
    updateSmartFeeLabel();
}

void SendCoinsDialog::minimizeFeeSection(bool fMinimize)
{
    ui->labelFeeMinimized->setVisible(fMinimize);
    ui->buttonChooseFee->setVisible(fMinimize);
    ui->buttonMinimizeFee->setVisible(!fMinimize);
    ui->frameFeeSelection->setVisible(!fMinimize);
    ui->horizontalLayoutSmartFee->setContentsMargins(0, (fMinimize ? 0 : 6), 0, 0);
    fFeeMinimized = fMinimize;
}

void SendCoinsDialog::on_buttonChooseFee_clicked() { minimizeFeeSection(false); }

void SendCoinsDialog::on_buttonMinimizeFee_clicked()
{
    updateFeeMinimizedLabel();
    minimizeFeeSection(true);
}

void SendCoinsDialog::updateFeeSectionControls()
{
    const bool smart = ui->radioSmartFee->isChecked();
    const bool custom = ui->radioCustomFee->isChecked();
    ui->confTargetSelector->setEnabled(smart);
    ui->labelSmartFee->setEnabled(smart);
    ui->labelSmartFee2->setEnabled(smart);
    ui->labelSmartFee3->setEnabled(smart);
    ui->labelFeeEstimation->setEnabled(smart);
    ui->labelCustomFeeWarning->setEnabled(custom);
    ui->labelCustomPerKilobyte->setEnabled(custom);
    ui->customFee->setEnabled(custom);
}

void SendCoinsDialog::updateFeeMinimizedLabel()
{
    if (!model || !model->getOptionsModel()) return;
    if (ui->radioSmartFee->isChecked()) {
        ui->labelFeeMinimized->setText(ui->labelSmartFee->text());
    } else {
        ui->labelFeeMinimized->setText(
            ValtrinUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), ui->customFee->value()) +
            QStringLiteral("/kB"));
    }
}

void SendCoinsDialog::updateCoinControlState(CCoinControl& ctrl)
{
    if (ui->radioCustomFee->isChecked()) {
        ctrl.m_feerate = CFeeRate(ui->customFee->value());
    } else {
        ctrl.m_feerate.reset();
    }
    ctrl.m_confirm_target = getConfTargetForIndex(ui->confTargetSelector->currentIndex());
    if (model) ctrl.fAllowWatchOnly = model->wallet().privateKeysDisabled();
}

void SendCoinsDialog::updateNumberOfBlocks(int, const QDateTime&, double, bool headers,
                                           SynchronizationState sync_state)
{
    if (sync_state == SynchronizationState::POST_INIT) updateSmartFeeLabel();
    if (!headers) updatePegButtons();
}

void SendCoinsDialog::updateSmartFeeLabel()
{
    if (!model || !model->getOptionsModel()) return;
    updateCoinControlState(*m_coin_control);
    m_coin_control->m_feerate.reset(); // the estimate depends on the target alone
    int returned_target = 0;
    FeeReason reason{FeeReason::NONE};
    const CFeeRate feeRate(model->wallet().getMinimumFee(1000, 0, *m_coin_control, &returned_target, &reason));

    ui->labelSmartFee->setText(
        ValtrinUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), feeRate.GetFeePerK()) +
        QStringLiteral("/kB"));

    if (reason == FeeReason::FALLBACK) {
        ui->labelSmartFee2->show();
        ui->labelFeeEstimation->setText(QString());
        ui->fallbackFeeWarningLabel->setVisible(true);
        // An orange that reads on light and dark backgrounds alike.
        const int lightness = ui->fallbackFeeWarningLabel->palette().color(QPalette::WindowText).lightness();
        const QColor warning_colour(255 - (lightness / 5), 176 - (lightness / 3), 48 - (lightness / 14));
        ui->fallbackFeeWarningLabel->setStyleSheet(QStringLiteral("QLabel { color: ") + warning_colour.name() +
                                                   QStringLiteral("; }"));
        ui->fallbackFeeWarningLabel->setIndent(
            GUIUtil::TextWidth(QFontMetrics(ui->fallbackFeeWarningLabel->font()), QStringLiteral("x")));
    } else {
        ui->labelSmartFee2->hide();
        ui->labelFeeEstimation->setText(
            tr("Estimated to begin confirmation within %n block(s).", "", returned_target));
        ui->fallbackFeeWarningLabel->setVisible(false);
    }

    updateFeeMinimizedLabel();
}

// ---- Send flow --------------------------------------------------------------

bool SendCoinsDialog::PrepareSendText(QString& question_string, QString& informative_text, QString& detailed_text)
{
    QList<SendCoinsRecipient> recipients;
    bool valid = true;
    // A red field alone does not say what is wrong with it: the first bad
    // address, else the first amount that is none, is named.
    QString address_problem;
    QString amount_problem;
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (!entry) continue;
        if (entry->validate(model->node())) {
            recipients.append(entry->getValue());
            continue;
        }
        if (valid) {
            ui->scrollArea->ensureWidgetVisible(entry);
            valid = false;
        }
        const SendCoinsRecipient rcp = entry->getValue();
        if (rcp.type == SendCoinsRecipient::REGULAR && address_problem.isEmpty()) {
            address_problem = GUIUtil::addressProblem(rcp.address);
        }
        if (amount_problem.isEmpty()) amount_problem = entry->amountProblem();
    }
    if (!address_problem.isEmpty()) {
        processSendCoinsReturn(WalletModel::SendCoinsReturn(WalletModel::InvalidAddress, address_problem));
    } else if (!amount_problem.isEmpty()) {
        Q_EMIT message(tr("Send Coins"), amount_problem, CClientUIInterface::MSG_WARNING);
    }
    if (!valid || recipients.isEmpty()) return false;

    // A custom fee outside what the wallet pays stays as typed and marked:
    // nothing is sent at another rate than the one the user wrote.
    if (ui->radioCustomFee->isChecked() && !ui->customFee->validate()) {
        minimizeFeeSection(false);
        const QString problem = ui->customFee->problem();
        Q_EMIT message(tr("Send Coins"),
                       problem.isEmpty() ? tr("Enter a custom fee per kilobyte.")
                                         : tr("Custom fee per kilobyte: %1").arg(problem),
                       CClientUIInterface::MSG_WARNING);
        return false;
    }

    // An amount beyond what the layer it spends holds is refused with its
    // reason before the passphrase is asked for.
    {
        CCoinControl ctrl = *m_coin_control;
        CAmount total = 0;
        for (const SendCoinsRecipient& rcp : recipients) {
            if (rcp.type == SendCoinsRecipient::ZODE_PEGIN) ctrl.fPegIn = true;
            if (rcp.type == SendCoinsRecipient::ZODE_PEGOUT) ctrl.fPegOut = true;
            total = SaturatingAdd(total, rcp.amount);
        }
        if (total > model->wallet().getAvailableBalance(ctrl)) {
            m_current_transaction = std::make_unique<WalletModelTransaction>(recipients);
            processSendCoinsReturn(WalletModel::AmountExceedsBalance);
            return false;
        }
    }

    fNewRecipientAllowed = false;
    WalletModel::UnlockContext ctx(model->requestUnlock());
    if (!ctx.isValid()) {
        // The user cancelled the passphrase request.
        fNewRecipientAllowed = true;
        return false;
    }

    for (SendCoinsRecipient& rcp : recipients) {
        if (rcp.type == SendCoinsRecipient::ZODE_PEGIN) {
            StealthAddress pegin_address;
            if (!model->wallet().getPeginAddress(pegin_address)) {
                fNewRecipientAllowed = true;
                return false;
            }
            rcp.address = QString::fromStdString(EncodeDestination(pegin_address));
        } else if (rcp.type == SendCoinsRecipient::ZODE_PEGOUT) {
            CTxDestination dest;
            std::shared_ptr<ReserveDestination> reserved = model->wallet().reserveNewDestination(dest);
            if (!reserved) {
                fNewRecipientAllowed = true;
                return false;
            }
            rcp.address = QString::fromStdString(EncodeDestination(dest));
            rcp.reserved_dest = std::move(reserved);
        }
    }

    m_current_transaction = std::make_unique<WalletModelTransaction>(recipients);
    updateCoinControlState(*m_coin_control);
    // A peg row filled with the whole balance spends the coins it was sized
    // on, and only them.
    CCoinControl ctrl = *m_coin_control;
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* e = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (!e || e->isHidden()) continue;
        const std::vector<OutputIndex> inputs = e->wholeBalanceInputs();
        if (inputs.empty()) continue;
        for (const OutputIndex& input : inputs) ctrl.Select(input);
        ctrl.fAllowOtherInputs = false;
    }
    const WalletModel::SendCoinsReturn prepareStatus = model->prepareTransaction(*m_current_transaction, ctrl);

    const int unit = model->getOptionsModel()->getDisplayUnit();
    processSendCoinsReturn(prepareStatus,
                           ValtrinUnits::formatWithUnit(unit, m_current_transaction->getTransactionFee()));
    if (prepareStatus.status != WalletModel::OK) {
        fNewRecipientAllowed = true;
        return false;
    }

    const CAmount txFee = m_current_transaction->getTransactionFee();
    // One recipient is shown in the question, as rich text, where an address
    // is broken into lines; several are listed in the plain details, which
    // wrap by themselves.
    const bool one_recipient = m_current_transaction->getRecipients().size() == 1;
    QStringList formatted;
    for (const SendCoinsRecipient& rcp : m_current_transaction->getRecipients()) {
        QString amount = ValtrinUnits::formatWithUnit(unit, rcp.amount);
        if (model->isMultiwallet()) {
            amount.append(tr(" from wallet '%1'").arg(GUIUtil::HtmlEscape(model->getWalletName())));
        }
        const QString address = one_recipient ? AddressLinesHtml(rcp.address) : rcp.address;
        // What is shown is the address paid, with the label the send writes
        // onto it. The wallet's own (a peg row's, or an address of the
        // wallet typed in) is called so.
        const bool own = rcp.type != SendCoinsRecipient::REGULAR ||
                         model->isOwnDestination(DecodeDestination(rcp.address.toStdString()));
        const bool show_label = !rcp.label.isEmpty();
        QString recipientElement;
        if (own && show_label) {
            recipientElement.append(tr("%1 to this wallet, labelled '%2'").arg(amount, LabelHtml(rcp.label)));
        } else if (own) {
            recipientElement.append(tr("%1 to this wallet").arg(amount));
        } else if (show_label) {
            recipientElement.append(tr("%1 to '%2'").arg(amount, LabelHtml(rcp.label)));
        }
        if (!recipientElement.isEmpty()) {
            recipientElement.append(QStringLiteral(" (%1)").arg(address));
        } else {
            recipientElement.append(tr("%1 to %2").arg(amount, address));
        }
        formatted.append(recipientElement);
    }

    const bool no_keys = model->wallet().privateKeysDisabled();
    question_string.append(no_keys ? tr("Do you want to draft this transaction?")
                                   : tr("Are you sure you want to send?"));
    question_string.append(QStringLiteral("<br /><span style='font-size:10pt;'>"));
    if (no_keys) {
        question_string.append(
            tr("Please, review your transaction proposal. This will produce a Partially Signed Valtrin Transaction "
               "(PSBT) which you can save or copy and then sign with e.g. an offline %1 wallet, or a PSBT-compatible "
               "hardware wallet.")
                .arg(QStringLiteral("Quorvalenton Core")));
    } else {
        question_string.append(tr("Please, review your transaction."));
    }
    question_string.append(QStringLiteral("</span>%1"));
    question_string.append(LayerMovesHtml(m_current_transaction->getLayerMoves(model->wallet()), unit));

    if (txFee > 0) {
        question_string.append(QStringLiteral("<hr /><b>"));
        question_string.append(tr("Transaction fee"));
        question_string.append(QStringLiteral("</b>"));
        // What the fee paid for: the virtual size, and the weight of an
        // extension-block part (a send inside the extension block may have
        // no transparent bytes at all).
        QStringList paid_for;
        const unsigned int size = m_current_transaction->getTransactionSize();
        const uint64_t zode_weight = m_current_transaction->getTransactionZODEWeight();
        if (size > 0 || zode_weight == 0) {
            paid_for.append(QString::number(static_cast<double>(size) / 1000, 'g', 6) + QStringLiteral(" kB"));
        }
        if (zode_weight > 0) paid_for.append(tr("ZODE weight %1").arg(zode_weight));
        question_string.append(QStringLiteral(" (") + paid_for.join(QStringLiteral(" + ")) + QStringLiteral("): "));
        question_string.append(QStringLiteral("<span style='color:#aa0000; font-weight:bold;'>"));
        question_string.append(ValtrinUnits::formatHtmlWithUnit(unit, txFee));
        question_string.append(QStringLiteral("</span><br />"));
    }

    question_string.append(QStringLiteral("<hr />"));
    const CAmount totalAmount = m_current_transaction->getTotalTransactionAmount() + txFee;
    QStringList alternativeUnits;
    for (const int u : ValtrinUnits::availableUnits()) {
        if (u != unit) alternativeUnits.append(ValtrinUnits::formatHtmlWithUnit(u, totalAmount));
    }
    question_string.append(QStringLiteral("<b>%1</b>: <b>%2</b>")
                               .arg(tr("Total Amount"), ValtrinUnits::formatHtmlWithUnit(unit, totalAmount)));
    question_string.append(QStringLiteral("<br /><span style='font-size:10pt; font-weight:normal;'>(=%1)</span>")
                               .arg(alternativeUnits.join(QStringLiteral(" ") + tr("or") + QStringLiteral(" "))));

    if (formatted.size() > 1) {
        question_string = question_string.arg(QString());
        informative_text = tr("To review recipient list click \"Show Details...\"");
        detailed_text = formatted.join(QStringLiteral("\n\n"));
    } else {
        question_string = question_string.arg(QStringLiteral("<br /><br />") + formatted.at(0));
    }
    return true;
}

void SendCoinsDialog::on_sendButton_clicked()
{
    if (!model || !model->getOptionsModel()) return;

    QString question_string, informative_text, detailed_text;
    if (!PrepareSendText(question_string, informative_text, detailed_text)) return;
    assert(m_current_transaction);

    const bool no_keys = model->wallet().privateKeysDisabled();
    const QString confirmation = no_keys ? tr("Confirm transaction proposal") : tr("Confirm send coins");
    const QString confirmButtonText = no_keys ? tr("Create Unsigned") : tr("Send");
    SendConfirmationDialog confirmationDialog(confirmation, question_string, informative_text, detailed_text,
                                              SEND_CONFIRM_DELAY, confirmButtonText, this);
    confirmationDialog.setObjectName(QStringLiteral("sendConfirmationDialog"));
    if (static_cast<QMessageBox::StandardButton>(confirmationDialog.exec()) != QMessageBox::Yes) {
        fNewRecipientAllowed = true;
        return;
    }

    bool send_failure = false;
    if (no_keys) {
        if (!createUnsignedPsbt()) {
            // No file chosen or none written: the rows and the prepared
            // transaction stay for another try.
            fNewRecipientAllowed = true;
            return;
        }
    } else {
        const WalletModel::SendCoinsReturn sendStatus = model->sendCoins(*m_current_transaction);
        processSendCoinsReturn(sendStatus);
        if (sendStatus.status == WalletModel::OK) {
            Q_EMIT coinsSent(m_current_transaction->getWtx()->GetHash());
        } else {
            send_failure = true;
        }
    }
    if (!send_failure) {
        accept();
        m_coin_control->UnSelectAll();
        coinControlUpdateLabels();
    }
    fNewRecipientAllowed = true;
    m_current_transaction.reset();
}

bool SendCoinsDialog::createUnsignedPsbt()
{
    CMutableTransaction mtx{*m_current_transaction->getWtx()};
    PartiallySignedTransaction psbtx(mtx);
    bool complete = false;
    const TransactionError err = model->wallet().fillPSBT(/*sighash_type=*/1, /*sign=*/false, /*bip32derivs=*/true,
                                                          psbtx, complete, nullptr);
    if (err != TransactionError::OK) {
        // Nothing usable to hand out: say why and keep the rows.
        Q_EMIT message(tr("Send Coins"), QString::fromStdString(TransactionErrorString(err).translated),
                       CClientUIInterface::MSG_ERROR);
        return false;
    }

    CDataStream ssTx(SER_NETWORK, PROTOCOL_VERSION);
    ssTx << psbtx;
    GUIUtil::setClipboard(QString::fromStdString(EncodeBase64(ssTx.str())));

    QMessageBox msgBox;
    msgBox.setObjectName(QStringLiteral("unsignedPsbtBox"));
    msgBox.setText(QStringLiteral("Unsigned Transaction"));
    msgBox.setInformativeText(QStringLiteral("The PSBT has been copied to the clipboard. You can also save it."));
    msgBox.setStandardButtons(QMessageBox::Save | QMessageBox::Discard);
    msgBox.setDefaultButton(QMessageBox::Discard);
    if (msgBox.exec() != QMessageBox::Save) return true;

    QString selectedFilter;
    QString fileNameSuggestion;
    bool first = true;
    const int unit = model->getOptionsModel()->getDisplayUnit();
    for (const SendCoinsRecipient& rcp : m_current_transaction->getRecipients()) {
        if (!first) fileNameSuggestion.append(QStringLiteral(" - "));
        const QString labelOrAddress = rcp.label.isEmpty() ? rcp.address : rcp.label;
        fileNameSuggestion.append(labelOrAddress + QStringLiteral("-") + ValtrinUnits::formatWithUnit(unit, rcp.amount));
        first = false;
    }
    // Labels come from payment URIs: the suggestion must stay a bare name.
    fileNameSuggestion = SafeFileNameSuggestion(fileNameSuggestion) + QStringLiteral(".psbt");
    const QString filename = GUIUtil::getSaveFileName(this, tr("Save Transaction Data"), fileNameSuggestion,
                                                      tr("Partially Signed Transaction (Binary) (*.psbt)"),
                                                      &selectedFilter);
    if (filename.isEmpty()) return false;

    QFile out(filename);
    const std::string bytes = ssTx.str();
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !out.flush()) {
        // The PSBT stays on the clipboard; the rows are kept so nothing is lost.
        Q_EMIT message(tr("Save Transaction Data"),
                       tr("Unable to write the PSBT to %1: %2").arg(filename, out.errorString()),
                       CClientUIInterface::MSG_ERROR);
        return false;
    }
    out.close();
    Q_EMIT message(tr("PSBT saved"), QStringLiteral("PSBT saved to disk"), CClientUIInterface::MSG_INFORMATION);
    return true;
}

void SendCoinsDialog::processSendCoinsReturn(const WalletModel::SendCoinsReturn& sendCoinsReturn,
                                             const QString& msgArg)
{
    QString text;
    unsigned int style = CClientUIInterface::MSG_WARNING;
    const QString& reason = sendCoinsReturn.reasonCommitFailed;
    // A peg-in spends transparent coins only, a peg-out extension-block
    // coins only: a balance too small is that layer's.
    std::optional<Layer> layer;
    switch (sendCoinsReturn.status) {
    case WalletModel::InvalidAddress:
        text = reason.isEmpty() ? tr("The recipient address is not valid. Please recheck.")
                                : tr("The recipient address is not valid: %1. Please recheck.").arg(reason);
        break;
    case WalletModel::InvalidAmount:
        text = tr("The amount to pay must be larger than 0.");
        break;
    case WalletModel::AmountExceedsBalance:
        layer = sentLayer();
        if (!layer) {
            text = tr("The amount exceeds your balance.");
        } else if (layer->extension_block) {
            text = tr("The amount exceeds your balance in the extension block, %1: a peg-out spends only coins "
                      "of the extension block.")
                       .arg(formatAmount(layer->available));
        } else {
            text = tr("The amount exceeds your balance on the transparent chain, %1: a peg-in spends only "
                      "transparent coins.")
                       .arg(formatAmount(layer->available));
        }
        break;
    case WalletModel::AmountWithFeeExceedsBalance:
        layer = sentLayer();
        if (!layer) {
            text = tr("The total exceeds your balance when the %1 transaction fee is included.").arg(msgArg);
        } else if (layer->extension_block) {
            text = tr("The total exceeds your balance in the extension block, %1, when the %2 transaction fee is "
                      "included: a peg-out spends only coins of the extension block.")
                       .arg(formatAmount(layer->available), msgArg);
        } else {
            text = tr("The total exceeds your balance on the transparent chain, %1, when the %2 transaction fee "
                      "is included: a peg-in spends only transparent coins.")
                       .arg(formatAmount(layer->available), msgArg);
        }
        break;
    case WalletModel::DuplicateAddress:
        text = tr("Duplicate address found: addresses should only be used once each.");
        break;
    case WalletModel::TransactionCreationFailed:
        // One message: the wallet's reason, when it gave one, goes with it.
        text = reason.isEmpty() ? tr("Transaction creation failed!")
                                : tr("Transaction creation failed: %1").arg(reason);
        style = CClientUIInterface::MSG_ERROR;
        break;
    case WalletModel::AbsurdFee:
        text = tr("A fee higher than %1 is considered an absurdly high fee.")
                   .arg(ValtrinUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(),
                                                     model->wallet().getDefaultMaxTxFee()));
        break;
    case WalletModel::PaymentRequestExpired:
        text = tr("Payment request expired.");
        style = CClientUIInterface::MSG_ERROR;
        break;
    case WalletModel::TransactionCommitFailed:
        // The wallet's reason says that nothing was sent.
        text = reason.isEmpty() ? tr("The transaction was not sent.") : reason;
        style = CClientUIInterface::MSG_ERROR;
        break;
    case WalletModel::OK:
    default:
        return;
    }
    Q_EMIT message(tr("Send Coins"), text, style);
}

std::optional<SendCoinsDialog::Layer> SendCoinsDialog::sentLayer()
{
    if (!model || !m_current_transaction) return std::nullopt;
    CCoinControl ctrl = *m_coin_control;
    for (const SendCoinsRecipient& rcp : m_current_transaction->getRecipients()) {
        if (rcp.type == SendCoinsRecipient::ZODE_PEGIN) ctrl.fPegIn = true;
        if (rcp.type == SendCoinsRecipient::ZODE_PEGOUT) ctrl.fPegOut = true;
    }
    // Both at once name no single layer.
    if (ctrl.fPegIn == ctrl.fPegOut) return std::nullopt;
    return Layer{ctrl.fPegOut, model->wallet().getAvailableBalance(ctrl)};
}

QString SendCoinsDialog::formatAmount(CAmount amount) const
{
    return ValtrinUnits::formatWithUnit(model->getOptionsModel()->getDisplayUnit(), amount);
}

// ---- Coin control and extension-block options ---------------------------------

void SendCoinsDialog::coinControlFeatureChanged(bool checked)
{
    ui->frameCoinControl->setVisible(checked);
    if (!checked && model) m_coin_control->SetNull();
    coinControlUpdateLabels();
}

void SendCoinsDialog::coinControlButtonClicked()
{
    CoinControlDialog dlg(*m_coin_control, model, platformStyle);
    dlg.exec();
    coinControlUpdateLabels();
}

namespace {
//! The value part of a summary label: up to its first space, without the
//! estimate mark.
QString SummaryValue(const QString& text)
{
    return text.left(text.indexOf(QLatin1Char(' '))).remove(QChar(0x2248));
}
} // namespace

void SendCoinsDialog::coinControlClipboardQuantity() { GUIUtil::setClipboard(ui->labelCoinControlQuantity->text()); }

void SendCoinsDialog::coinControlClipboardAmount()
{
    const QString text = ui->labelCoinControlAmount->text();
    GUIUtil::setClipboard(text.left(text.indexOf(QLatin1Char(' '))));
}

void SendCoinsDialog::coinControlClipboardFee() { GUIUtil::setClipboard(SummaryValue(ui->labelCoinControlFee->text())); }

void SendCoinsDialog::coinControlClipboardAfterFee()
{
    GUIUtil::setClipboard(SummaryValue(ui->labelCoinControlAfterFee->text()));
}

void SendCoinsDialog::coinControlClipboardBytes()
{
    GUIUtil::setClipboard(ui->labelCoinControlBytes->text().remove(QChar(0x2248)));
}

void SendCoinsDialog::coinControlClipboardLowOutput() { GUIUtil::setClipboard(ui->labelCoinControlLowOutput->text()); }

void SendCoinsDialog::coinControlClipboardChange()
{
    GUIUtil::setClipboard(SummaryValue(ui->labelCoinControlChange->text()));
}

void SendCoinsDialog::coinControlChangeChecked(int state)
{
    if (state == Qt::Unchecked) {
        m_coin_control->destChange = CNoDestination();
        ui->labelCoinControlChangeLabel->clear();
    } else {
        coinControlChangeEdited(ui->lineEditCoinControlChange->text());
    }
    ui->lineEditCoinControlChange->setEnabled(state == Qt::Checked);
}

void SendCoinsDialog::coinControlChangeEdited(const QString& text)
{
    if (!model || !model->getAddressTableModel()) return;
    m_coin_control->destChange = CNoDestination();
    ui->labelCoinControlChangeLabel->setStyleSheet(QStringLiteral("QLabel{color:red;}"));
    const CTxDestination dest = DecodeDestination(text.toStdString());
    if (text.isEmpty()) {
        ui->labelCoinControlChangeLabel->setText(QString());
    } else if (!IsValidDestination(dest)) {
        ui->labelCoinControlChangeLabel->setText(tr("Warning: Invalid Quorvalenton address"));
    } else if (!model->wallet().isSpendable(dest)) {
        ui->labelCoinControlChangeLabel->setText(tr("Warning: Unknown change address"));
        const QMessageBox::StandardButton btnRetVal = QMessageBox::question(
            this, tr("Confirm custom change address"),
            tr("The address you selected for change is not part of this wallet. Any or all funds in your wallet may "
               "be sent to this address. Are you sure?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (btnRetVal == QMessageBox::Yes) {
            m_coin_control->destChange = dest;
        } else {
            ui->lineEditCoinControlChange->setText(QString());
            ui->labelCoinControlChangeLabel->setStyleSheet(QStringLiteral("QLabel{color:black;}"));
            ui->labelCoinControlChangeLabel->setText(QString());
        }
    } else {
        ui->labelCoinControlChangeLabel->setStyleSheet(QStringLiteral("QLabel{color:black;}"));
        const QString associatedLabel = model->getAddressTableModel()->labelForAddress(text);
        ui->labelCoinControlChangeLabel->setText(associatedLabel.isEmpty() ? tr("(no label)") : associatedLabel);
        m_coin_control->destChange = dest;
    }
}

void SendCoinsDialog::coinControlUpdateLabels()
{
    if (!model || !model->getOptionsModel()) return;
    updateCoinControlState(*m_coin_control);

    // The summary counts what the visible rows pay.
    CoinControlDialog::payAmounts.clear();
    CoinControlDialog::fSubtractFeeFromAmount = false;
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (!entry || entry->isHidden()) continue;
        const SendCoinsRecipient rcp = entry->getValue();
        CoinControlDialog::payAmounts.append(rcp.amount);
        if (rcp.fSubtractFeeFromAmount) CoinControlDialog::fSubtractFeeFromAmount = true;
    }

    if (m_coin_control->HasSelected()) {
        CoinControlDialog::updateLabels(*m_coin_control, model, this);
        ui->labelCoinControlAutomaticallySelected->hide();
        ui->widgetCoinControl->show();
    } else {
        ui->labelCoinControlAutomaticallySelected->show();
        ui->widgetCoinControl->hide();
        ui->labelCoinControlInsuffFunds->hide();
    }
}

void SendCoinsDialog::zodeFeatureChanged(bool checked) { ui->frameZODEFeatures->setVisible(checked); }

void SendCoinsDialog::updatePegButtons()
{
    if (!model) return;
    // The node reports the extension block active from the tip whose next
    // block is the first to carry one: that block's peg-in must be made
    // while the tip is still below activation.
    // The client model's cached answer: the node's takes its lock, which a
    // connecting block holds for a while.
    const bool active = clientModel ? clientModel->isZODEActive() : model->node().isZODEActive();
    ui->pushButtonZODEPegIn->setEnabled(active);
    ui->pushButtonZODEPegIn->setToolTip(active ? QString()
                                               : QStringLiteral("Peg-In is not available until ZODE activation"));
    ui->pushButtonZODEPegOut->setEnabled(active);
    ui->pushButtonZODEPegOut->setToolTip(active ? QString()
                                                : QStringLiteral("Peg-Out is not available until ZODE activation"));
    if (active) return;
    if (ui->pushButtonZODEPegIn->isChecked()) {
        ui->pushButtonZODEPegIn->setChecked(false);
        zodePegInButtonClicked(false);
    }
    if (ui->pushButtonZODEPegOut->isChecked()) {
        ui->pushButtonZODEPegOut->setChecked(false);
        zodePegOutButtonClicked(false);
    }
}

void SendCoinsDialog::zodePegInButtonClicked(bool checked)
{
    ui->pushButtonZODEPegOut->setChecked(false);
    clearPegFlags();
    QLayoutItem* item = ui->entries->itemAt(0);
    auto* entry = item ? qobject_cast<SendCoinsEntry*>(item->widget()) : nullptr;
    if (!entry) return;
    StealthAddress pegin_address;
    bool have_address = false;
    if (checked && model) {
        have_address = model->wallet().getPeginAddress(pegin_address);
        if (!have_address && model->getEncryptionStatus() == WalletModel::Locked) {
            // A locked wallet cannot derive its extension-block address:
            // ask for the passphrase rather than leave the row empty.
            const WalletModel::UnlockContext ctx(model->requestUnlock());
            have_address = ctx.isValid() && model->wallet().getPeginAddress(pegin_address);
        }
    }
    entry->setPegInAddress(have_address ? EncodeDestination(pegin_address) : std::string());
    // Without its address (the passphrase asked for was not given) the row
    // is an ordinary recipient again, and the button must not say peg-in.
    if (checked && !have_address) ui->pushButtonZODEPegIn->setChecked(false);
}

void SendCoinsDialog::zodePegOutButtonClicked(bool checked)
{
    ui->pushButtonZODEPegIn->setChecked(false);
    clearPegFlags();
    QLayoutItem* item = ui->entries->itemAt(0);
    auto* entry = item ? qobject_cast<SendCoinsEntry*>(item->widget()) : nullptr;
    if (!entry) return;
    if (!checked) {
        entry->setPegOut(false);
        return;
    }
    if (!model || !model->getOptionsModel()) return;
    entry->setPegOut(true);
    while (ui->entries->count() > 1) {
        QLayoutItem* extra = ui->entries->takeAt(1);
        if (QWidget* w = extra->widget()) w->deleteLater();
        delete extra;
    }
}

// ---- Confirmation box ---------------------------------------------------------

SendConfirmationDialog::SendConfirmationDialog(const QString& title, const QString& text,
                                               const QString& informative_text, const QString& detailed_text,
                                               int _secDelay, const QString& _confirmButtonText, QWidget* parent)
    : QMessageBox(parent), secDelay(_secDelay), confirmButtonText(_confirmButtonText)
{
    setIcon(QMessageBox::Question);
    setWindowTitle(title);
    setText(text);
    setInformativeText(informative_text);
    setDetailedText(detailed_text);
    setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    setDefaultButton(QMessageBox::Cancel);
    yesButton = button(QMessageBox::Yes);
    if (confirmButtonText.isEmpty()) confirmButtonText = yesButton->text();
    updateYesButton();
    connect(&countDownTimer, &QTimer::timeout, this, &SendConfirmationDialog::countDown);
}

int SendConfirmationDialog::exec()
{
    updateYesButton();
    countDownTimer.start(1000);
    return QMessageBox::exec();
}

void SendConfirmationDialog::countDown()
{
    secDelay--;
    updateYesButton();
    if (secDelay <= 0) countDownTimer.stop();
}

void SendConfirmationDialog::updateYesButton()
{
    if (secDelay > 0) {
        yesButton->setEnabled(false);
        yesButton->setText(confirmButtonText + QStringLiteral(" (") + QString::number(secDelay) +
                           QStringLiteral(")"));
    } else {
        yesButton->setEnabled(true);
        yesButton->setText(confirmButtonText);
    }
}
