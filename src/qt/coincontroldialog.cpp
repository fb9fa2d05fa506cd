/*
 * Shows the wallet's spendable coins as a list or grouped under their addresses, and turns ticks
 * into a coin selection for a send. updateView builds the rows and stores each coin's identity in
 * them as hex text; BuildOutputIndex turns that text back into a wallet key when a row is ticked
 * or locked. A tick reaches viewItemChanged, which edits the CCoinControl, and updateLabels then
 * recomputes the totals from the selection and the static payment data. Bulk changes disable the
 * tree first, which viewItemChanged takes as the sign to leave the totals alone until the end.
 */
#include <qt/coincontroldialog.h>

#include "ui_coincontroldialog.h"

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <policy/policy.h>
#include <pubkey.h>
#include <qt/addresstablemodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <streams.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

#include <algorithm>
#include <limits>
#include <map>
#include <variant>
#include <vector>

// updateLabels is static and takes the payments from these two statics instead of from an
// argument, so outdated values here give an outdated change and dust result.
QList<CAmount> CoinControlDialog::payAmounts;
bool CoinControlDialog::fSubtractFeeFromAmount = false;

namespace {
// Size estimates of the summary, in bytes.
constexpr unsigned int WITNESS_INPUT_BYTES = 67;
// The compressed and uncompressed figures differ by 32 bytes, the gap between a 33-byte and a
// 65-byte public key.
constexpr unsigned int COMPRESSED_INPUT_BYTES = 148;
constexpr unsigned int UNCOMPRESSED_INPUT_BYTES = 180;
// Stands in for inputs of other script forms and for keys the wallet cannot supply.
constexpr unsigned int OTHER_INPUT_BYTES = 148;
constexpr unsigned int OUTPUT_BYTES = 34;
constexpr unsigned int FIXED_BYTES = 10;
constexpr unsigned int WITNESS_MARKER_BYTES = 2;

// APPROX is put before figures that rest on the estimated fee or size. The clipboard slots strip
// it again so that a plain number is pasted.
const QChar APPROX(0x2248);
const QChar THIN_SPACE(0x2009);

// The dust test of an amount: an output paying a 24-byte push (25 script
// bytes), the size of a typical key-hash script.
bool IsDustAmount(CAmount amount, const CFeeRate& dust_relay_fee)
{
    CTxOut txout(amount, CScript() << std::vector<unsigned char>(24, 0));
    return IsDust(txout, dust_relay_fee);
}

// The input size of a key-hash coin, by the form of the wallet's key, per
// wallet model. The wallet derives the public key from the private key on
// every look-up, and the summary is redone on every tick and amount change,
// so each key is asked once for the model's life: a key id names one
// serialized key, so its form never changes. Keys the wallet did not know
// are asked again (a key may be imported later). Used on the interface
// thread only; a model's entry goes with the model.
std::map<CKeyID, unsigned int>& KeyInputBytes(const WalletModel* model)
{
    // Keyed by the model's address. The entry must go when the model does, or a later model
    // allocated at the same address would inherit the key sizes of another wallet.
    static std::map<const WalletModel*, std::map<CKeyID, unsigned int>> by_model;
    auto it = by_model.find(model);
    if (it == by_model.end()) {
        // Connected in the branch that creates the entry, so a model gets one connection. The
        // lambda uses the pointer as a map key and does not dereference it, since the model is
        // already being destroyed when it runs.
        QObject::connect(model, &QObject::destroyed, [model] { by_model.erase(model); });
        it = by_model.emplace(model, std::map<CKeyID, unsigned int>()).first;
    }
    // The reference stays valid while other models are added, because std::map does not move its
    // elements on insertion.
    return it->second;
}

// Answers from the cache when it can. Otherwise it asks the wallet for the public key and
// remembers 148 or 180 bytes by its form.
unsigned int KeyHashInputBytes(WalletModel& model, const CScript& script, const CKeyID& key_id)
{
    std::map<CKeyID, unsigned int>& known = KeyInputBytes(&model);
    if (const auto it = known.find(key_id); it != known.end()) return it->second;
    CPubKey pubkey;
    // Returns before the emplace below, so a failed look-up leaves no entry and the next summary
    // asks again.
    if (!model.wallet().getPubKey(script, key_id, pubkey)) return OTHER_INPUT_BYTES;
    const unsigned int bytes = pubkey.IsCompressed() ? COMPRESSED_INPUT_BYTES : UNCOMPRESSED_INPUT_BYTES;
    known.emplace(key_id, bytes);
    return bytes;
}

// Cuts the unit off a formatted amount: "1.5 VTN" gives "1.5". Text without a space is returned
// whole.
QString TextUpToFirstSpace(const QString& text)
{
    const int space = text.indexOf(QLatin1Char(' '));
    return space < 0 ? text : text.left(space);
}
}  // namespace

// Gives sortItems its order. A row without a stored number reads as 0, so address rows, which get
// no date or confirmations, compare equal to one another in those columns.
bool CCoinControlWidgetItem::operator<(const QTreeWidgetItem& other) const
{
    // An item that is not in a tree has no sort column, so the first column is used.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == CoinControlDialog::COLUMN_AMOUNT || column == CoinControlDialog::COLUMN_DATE ||
        column == CoinControlDialog::COLUMN_CONFIRMATIONS) {
        return data(column, Qt::UserRole).toLongLong() < other.data(column, Qt::UserRole).toLongLong();
    }
    return QTreeWidgetItem::operator<(other);
}

// Wires up the widgets, restores the saved mode and sort order, and then fills the list. The
// signals are connected before the settings are read because restoring tree mode works through the
// toggled signal.
CoinControlDialog::CoinControlDialog(CCoinControl& coin_control, WalletModel* _model,
                                     const PlatformStyle* _platformStyle, QWidget* parent)
    : QDialog(parent),
      ui(new Ui::CoinControlDialog),
      m_coin_control(coin_control),
      model(_model),
      sortColumn(COLUMN_AMOUNT),
      sortOrder(Qt::DescendingOrder),
      contextMenuItem(nullptr),
      platformStyle(_platformStyle)
{
    ui->setupUi(this);

    contextMenu = new QMenu(this);
    contextMenu->addAction(tr("Copy address"), this, &CoinControlDialog::copyAddress);
    contextMenu->addAction(tr("Copy label"), this, &CoinControlDialog::copyLabel);
    contextMenu->addAction(tr("Copy amount"), this, &CoinControlDialog::copyAmount);
    copyTransactionHashAction =
        contextMenu->addAction(tr("Copy transaction ID"), this, &CoinControlDialog::copyTransactionHash);
    contextMenu->addSeparator();
    lockAction = contextMenu->addAction(tr("Lock unspent"), this, &CoinControlDialog::lockCoin);
    unlockAction = contextMenu->addAction(tr("Unlock unspent"), this, &CoinControlDialog::unlockCoin);
    connect(ui->treeWidget, &QWidget::customContextMenuRequested, this, &CoinControlDialog::showMenu);

    // The label merely refers to the action; the dialog is its parent and deletes it.
    const auto add_clipboard_action = [this](QLabel* label, const QString& text, void (CoinControlDialog::*slot)()) {
        auto* action = new QAction(text, this);
        connect(action, &QAction::triggered, this, slot);
        label->addAction(action);
    };
    add_clipboard_action(ui->labelCoinControlQuantity, tr("Copy quantity"), &CoinControlDialog::clipboardQuantity);
    add_clipboard_action(ui->labelCoinControlAmount, tr("Copy amount"), &CoinControlDialog::clipboardAmount);
    add_clipboard_action(ui->labelCoinControlFee, tr("Copy fee"), &CoinControlDialog::clipboardFee);
    add_clipboard_action(ui->labelCoinControlAfterFee, tr("Copy after fee"), &CoinControlDialog::clipboardAfterFee);
    add_clipboard_action(ui->labelCoinControlBytes, tr("Copy bytes"), &CoinControlDialog::clipboardBytes);
    add_clipboard_action(ui->labelCoinControlLowOutput, tr("Copy dust"), &CoinControlDialog::clipboardLowOutput);
    add_clipboard_action(ui->labelCoinControlChange, tr("Copy change"), &CoinControlDialog::clipboardChange);

    connect(ui->radioTreeMode, &QRadioButton::toggled, this, &CoinControlDialog::radioTreeMode);
    connect(ui->radioListMode, &QRadioButton::toggled, this, &CoinControlDialog::radioListMode);
    // This signal reports changes of text, icon and data as well as ticks, including those made
    // while updateView fills the rows. viewItemChanged has to filter them.
    connect(ui->treeWidget, &QTreeWidget::itemChanged, this, &CoinControlDialog::viewItemChanged);
    ui->treeWidget->header()->setSectionsClickable(true);
    connect(ui->treeWidget->header(), &QHeaderView::sectionClicked, this, &CoinControlDialog::headerSectionClicked);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &CoinControlDialog::buttonBoxClicked);
    connect(ui->pushButtonSelectAll, &QPushButton::clicked, this, &CoinControlDialog::buttonSelectAllClicked);

    // The amount and date columns hold their widest texts whole: the
    // largest amount in any unit and a full date.
    QStringList widest_amounts;
    for (const int unit : ValtrinUnits::availableUnits()) {
        widest_amounts << ValtrinUnits::format(unit, ValtrinUnits::maxMoney(), false,
                                               ValtrinUnits::SeparatorStyle::STANDARD);
    }
    // Minimum widths in the order of the COLUMN_ values, which index this array. A new column
    // needs an entry here as well.
    int widths[] = {84, 110, 190, 320, 130, 110};
    widths[COLUMN_AMOUNT] = std::max(widths[COLUMN_AMOUNT], GUIUtil::TextColumnWidth(ui->treeWidget, widest_amounts));
    widths[COLUMN_DATE] =
        std::max(widths[COLUMN_DATE], GUIUtil::TextColumnWidth(ui->treeWidget, GUIUtil::WidestDateTimeStrs()));
    for (int column = COLUMN_CHECKBOX; column <= COLUMN_CONFIRMATIONS; ++column) {
        ui->treeWidget->setColumnWidth(column, widths[column]);
    }

    // Sets a defined order first; saved settings, if complete, replace it below.
    sortView(COLUMN_AMOUNT, Qt::DescendingOrder);

    QSettings settings;
    // The stored value is true for list mode. A missing or true value leaves the form's initial
    // mode alone, and a stored false clicks the tree button, which runs radioTreeMode and builds
    // the rows.
    if (settings.contains(QStringLiteral("nCoinControlMode")) &&
        !settings.value(QStringLiteral("nCoinControlMode")).toBool()) {
        ui->radioTreeMode->click();
    }
    // Column and direction are restored as a pair; with one of them missing, the default of
    // largest amount first remains.
    if (settings.contains(QStringLiteral("nCoinControlSortColumn")) &&
        settings.contains(QStringLiteral("nCoinControlSortOrder"))) {
        sortView(settings.value(QStringLiteral("nCoinControlSortColumn")).toInt(),
                 static_cast<Qt::SortOrder>(settings.value(QStringLiteral("nCoinControlSortOrder")).toInt()));
    }

    GUIUtil::handleCloseWindowShortcut(this);

    // updateLabelLocked uses the model without testing it, so this check has to come before the
    // call. Without a model the dialog stays empty.
    if (model && model->getOptionsModel() && model->getAddressTableModel()) {
        updateView();
        updateLabelLocked();
        updateLabels(m_coin_control, model, this);
    }
}

// The mode is read from the form's radio button, so the settings must be written before ui is
// deleted. Deleting ui frees the struct of pointers; the widgets themselves belong to the dialog
// and go with it.
CoinControlDialog::~CoinControlDialog()
{
    QSettings settings;
    settings.setValue(QStringLiteral("nCoinControlMode"), ui->radioListMode->isChecked());
    settings.setValue(QStringLiteral("nCoinControlSortColumn"), sortColumn);
    settings.setValue(QStringLiteral("nCoinControlSortOrder"), static_cast<int>(sortOrder));
    delete ui;
}

// Closing changes nothing in the selection, since the ticks were applied as they were made.
void CoinControlDialog::buttonBoxClicked(QAbstractButton* button)
{
    if (ui->buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole) done(QDialog::Accepted);
}

// Works as a toggle. If even one top-level row is ticked or partly ticked, everything is cleared;
// if none is, everything is ticked. With five addresses and one coin ticked under one of them, the
// first press clears that coin and the second ticks all five. In tree mode the top-level rows are
// addresses, which pass their state on to their coins.
void CoinControlDialog::buttonSelectAllClicked()
{
    Qt::CheckState state = Qt::Checked;
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) {
        if (ui->treeWidget->topLevelItem(i)->checkState(COLUMN_CHECKBOX) != Qt::Unchecked) {
            state = Qt::Unchecked;
            break;
        }
    }
    // While the tree is disabled viewItemChanged still updates the selection but skips the
    // summary, so the totals are computed once below and not once per coin.
    ui->treeWidget->setEnabled(false);
    for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui->treeWidget->topLevelItem(i);
        if (item->checkState(COLUMN_CHECKBOX) != state) item->setCheckState(COLUMN_CHECKBOX, state);
    }
    ui->treeWidget->setEnabled(true);
    // Also removes selected coins that have no row in the list, which unticking rows cannot reach.
    if (state == Qt::Unchecked) m_coin_control.UnSelectAll();
    updateLabels(m_coin_control, model, this);
}

// Remembers the row under the pointer, because the menu's slots take no argument and read
// contextMenuItem. It must therefore be set before exec.
void CoinControlDialog::showMenu(const QPoint& point)
{
    QTreeWidgetItem* item = ui->treeWidget->itemAt(point);
    if (!item) return;
    contextMenuItem = item;
    // Coin rows carry an output id. Address rows have none, so there is nothing to lock and no id
    // to copy.
    if (IsCanonical(item) || IsZODE(item)) {
        copyTransactionHashAction->setEnabled(true);
        const bool locked = model->wallet().isLockedCoin(BuildOutputIndex(item));
        lockAction->setEnabled(!locked);
        unlockAction->setEnabled(locked);
    } else {
        copyTransactionHashAction->setEnabled(false);
        lockAction->setEnabled(false);
        unlockAction->setEnabled(false);
    }
    contextMenu->exec(QCursor::pos());
}

// Removes both kinds of space used for grouping digits, so "1 234.50" is copied as "1234.50".
void CoinControlDialog::copyAmount()
{
    if (!contextMenuItem) return;
    QString text = contextMenuItem->text(COLUMN_AMOUNT);
    text.remove(QLatin1Char(' '));
    text.remove(THIN_SPACE);
    GUIUtil::setClipboard(text);
}

void CoinControlDialog::copyLabel()
{
    if (!contextMenuItem) return;
    // In tree mode updateView leaves the label blank on a coin paid to the address of its group,
    // so the text is taken from the address row above. Change coins have a label of their own.
    if (ui->radioTreeMode->isChecked() && contextMenuItem->text(COLUMN_LABEL).isEmpty() && contextMenuItem->parent()) {
        GUIUtil::setClipboard(contextMenuItem->parent()->text(COLUMN_LABEL));
    } else {
        GUIUtil::setClipboard(contextMenuItem->text(COLUMN_LABEL));
    }
}

void CoinControlDialog::copyAddress()
{
    if (!contextMenuItem) return;
    // The same fallback as for labels: a coin paid to its group's address shows no address itself.
    // A coin with a different address gives its own.
    if (ui->radioTreeMode->isChecked() && contextMenuItem->text(COLUMN_ADDRESS).isEmpty() &&
        contextMenuItem->parent()) {
        GUIUtil::setClipboard(contextMenuItem->parent()->text(COLUMN_ADDRESS));
    } else {
        GUIUtil::setClipboard(contextMenuItem->text(COLUMN_ADDRESS));
    }
}

// For an extension-block coin the text copied is the id of the output itself, since its row holds
// no transaction hash.
void CoinControlDialog::copyTransactionHash()
{
    if (!contextMenuItem) return;
    if (IsCanonical(contextMenuItem)) {
        GUIUtil::setClipboard(contextMenuItem->data(COLUMN_ADDRESS, TxHashRole).toString());
    } else if (IsZODE(contextMenuItem)) {
        GUIUtil::setClipboard(contextMenuItem->data(COLUMN_ADDRESS, ZODEOutRole).toString());
    }
}

// Locks the coin in the wallet and greys its row. Address rows are refused because
// BuildOutputIndex needs a coin's id.
void CoinControlDialog::lockCoin()
{
    if (!contextMenuItem || !(IsCanonical(contextMenuItem) || IsZODE(contextMenuItem))) return;
    // Unticking goes through viewItemChanged, which deselects the coin. Without it a locked coin
    // would remain part of the send.
    if (contextMenuItem->checkState(COLUMN_CHECKBOX) == Qt::Checked) {
        contextMenuItem->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
    }
    model->wallet().lockCoin(BuildOutputIndex(contextMenuItem));
    contextMenuItem->setDisabled(true);
    contextMenuItem->setIcon(COLUMN_CHECKBOX, platformStyle->SingleColorIcon(QStringLiteral(":/icons/lock_closed")));
    updateLabelLocked();
}

// Makes the row tickable again but does not bring back a tick that lockCoin removed.
void CoinControlDialog::unlockCoin()
{
    if (!contextMenuItem || !(IsCanonical(contextMenuItem) || IsZODE(contextMenuItem))) return;
    model->wallet().unlockCoin(BuildOutputIndex(contextMenuItem));
    contextMenuItem->setDisabled(false);
    contextMenuItem->setIcon(COLUMN_CHECKBOX, QIcon());
    updateLabelLocked();
}

void CoinControlDialog::clipboardQuantity()
{
    GUIUtil::setClipboard(ui->labelCoinControlQuantity->text());
}

// The amount is an exact sum that updateLabels shows without the approximation sign, so there is
// none to strip.
void CoinControlDialog::clipboardAmount()
{
    GUIUtil::setClipboard(TextUpToFirstSpace(ui->labelCoinControlAmount->text()));
}

// Takes off the unit and then the sign: "≈0.00001 VTN" becomes "0.00001".
void CoinControlDialog::clipboardFee()
{
    GUIUtil::setClipboard(TextUpToFirstSpace(ui->labelCoinControlFee->text()).remove(APPROX));
}

void CoinControlDialog::clipboardAfterFee()
{
    GUIUtil::setClipboard(TextUpToFirstSpace(ui->labelCoinControlAfterFee->text()).remove(APPROX));
}

// The size is shown without a unit, so removing the sign is enough: "≈226" becomes "226".
void CoinControlDialog::clipboardBytes()
{
    GUIUtil::setClipboard(ui->labelCoinControlBytes->text().remove(APPROX));
}

void CoinControlDialog::clipboardLowOutput()
{
    GUIUtil::setClipboard(ui->labelCoinControlLowOutput->text());
}

void CoinControlDialog::clipboardChange()
{
    GUIUtil::setClipboard(TextUpToFirstSpace(ui->labelCoinControlChange->text()).remove(APPROX));
}

// Sorts the rows and records the choice, which updateView reapplies after a rebuild and the
// destructor saves.
void CoinControlDialog::sortView(int column, Qt::SortOrder order)
{
    sortColumn = column;
    sortOrder = order;
    ui->treeWidget->sortItems(column, order);
    ui->treeWidget->header()->setSortIndicator(sortColumn, sortOrder);
}

// A second click on the same column reverses the order. A new column starts ascending for the text
// columns, label and address, and descending for the others, so the largest or newest come first.
void CoinControlDialog::headerSectionClicked(int logicalIndex)
{
    if (logicalIndex == COLUMN_CHECKBOX) {
        // The checkbox column is not sortable. The click may already have moved the header's
        // arrow, so it is put back on the column in use.
        ui->treeWidget->header()->setSortIndicator(sortColumn, sortOrder);
        return;
    }
    if (logicalIndex == sortColumn) {
        sortOrder = sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        sortColumn = logicalIndex;
        sortOrder = (sortColumn == COLUMN_LABEL || sortColumn == COLUMN_ADDRESS) ? Qt::AscendingOrder
                                                                                 : Qt::DescendingOrder;
    }
    sortView(sortColumn, sortOrder);
}

// Switching modes toggles both radio buttons, one on and one off. Acting on the checked one alone
// rebuilds the list once per switch.
void CoinControlDialog::radioTreeMode(bool checked)
{
    if (checked && model) updateView();
}

void CoinControlDialog::radioListMode(bool checked)
{
    if (checked && model) updateView();
}

// Carries a coin row's tick over to the selection. Icon and text changes in the checkbox column
// arrive here too, so the current tick state is read and not assumed to have flipped. Address rows
// are ignored: their coins report their own changes.
void CoinControlDialog::viewItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != COLUMN_CHECKBOX || !(IsCanonical(item) || IsZODE(item))) return;

    // Only the row's output index is needed: a coin the wallet has dropped
    // since the list was built is still deselected or selected by its index.
    const OutputIndex output = BuildOutputIndex(item);
    if (item->checkState(COLUMN_CHECKBOX) == Qt::Unchecked) {
        m_coin_control.UnSelect(output);
    } else if (item->isDisabled()) {
        // A locked coin ticked through its address row: undo the tick,
        // which comes back here and deselects it.
        item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
    } else {
        m_coin_control.Select(output);
    }

    // A disabled tree means that updateView or buttonSelectAllClicked is changing many rows.
    if (ui->treeWidget->isEnabled()) updateLabels(m_coin_control, model, this);
}

// Counts the locked coins the wallet reports, not the greyed rows of the list. Needs a model.
void CoinControlDialog::updateLabelLocked()
{
    std::vector<OutputIndex> locked;
    model->wallet().listLockedCoins(locked);
    if (locked.empty()) {
        ui->labelLocked->setVisible(false);
    } else {
        ui->labelLocked->setText(tr("(%1 locked)").arg(locked.size()));
        ui->labelLocked->setVisible(true);
    }
}

// Rebuilds the wallet's key for a coin from the hex text that updateView stored. The row must pass
// IsCanonical or IsZODE; an address row has no id to rebuild from.
OutputIndex CoinControlDialog::BuildOutputIndex(QTreeWidgetItem* item) const
{
    if (IsZODE(item)) {
        return OutputIndex(mw::Hash::FromHex(item->data(COLUMN_ADDRESS, ZODEOutRole).toString().toStdString()));
    }
    uint256 hash;
    hash.SetHex(item->data(COLUMN_ADDRESS, TxHashRole).toString().toStdString());
    return OutputIndex(COutPoint(hash, item->data(COLUMN_ADDRESS, VOutRole).toUInt()));
}

// A 256-bit hash is 64 hex digits. updateView stores either a transaction hash or a ZODE id on a
// coin row, so at most one of the two tests holds, and neither does for an address row.
bool CoinControlDialog::IsCanonical(QTreeWidgetItem* item)
{
    return item->data(COLUMN_ADDRESS, TxHashRole).toString().length() == 64;
}

bool CoinControlDialog::IsZODE(QTreeWidgetItem* item)
{
    return item->data(COLUMN_ADDRESS, ZODEOutRole).toString().length() == 64;
}

// Runs in three stages: total the selected coins and their input sizes, derive fee and change,
// then write the labels. It is static and finds labels by name, so it serves any dialog that has
// them; the parameters stand in for the members of the same names.
void CoinControlDialog::updateLabels(CCoinControl& m_coin_control, WalletModel* model, QDialog* dialog)
{
    if (!model) return;

    // Exact: the recipients may together ask for more than 64 bits hold.
    __int128 nPayAmount = 0;
    // Concerns the recipients' amounts alone; dust change is handled separately below and does not
    // set it. Amounts of zero are not tested.
    bool fDust = false;
    const CFeeRate dust_relay_fee = model->node().getDustRelayFee();
    for (const CAmount amount : CoinControlDialog::payAmounts) {
        nPayAmount += amount;
        if (amount > 0 && IsDustAmount(amount, dust_relay_fee)) fDust = true;
    }

    unsigned int nQuantity = 0;
    CAmount nAmount = 0;
    CAmount nPayFee = 0;
    CAmount nAfterFee = 0;
    CAmount nChange = 0;
    unsigned int nBytes = 0;
    unsigned int nBytesInputs = 0;
    bool fWitness = false;

    std::vector<OutputIndex> selected;
    m_coin_control.ListSelected(selected);
    // The result is matched to the selection by position: coins[i] is taken as the coin of
    // selected[i].
    const std::vector<interfaces::WalletTxOut> coins = model->wallet().getCoins(selected);
    for (size_t i = 0; i < selected.size() && i < coins.size(); ++i) {
        const interfaces::WalletTxOut& out = coins[i];
        // A coin of negative depth is left out of the totals but stays selected, while a spent one
        // is removed from the selection. Removing it does not disturb this loop, which walks a
        // separate copy.
        if (out.depth_in_main_chain < 0) continue;
        if (out.is_spent) {
            m_coin_control.UnSelect(selected[i]);
            continue;
        }
        ++nQuantity;
        nAmount += out.nValue;

        if (out.address.IsZODE()) continue;  // extension-block inputs add nothing
        const CScript& script = out.address.GetScript();
        int witness_version = 0;
        std::vector<unsigned char> witness_program;
        CTxDestination dest;
        // One witness input is enough to add the witness bytes to the whole transaction below.
        if (script.IsWitnessProgram(witness_version, witness_program)) {
            nBytesInputs += WITNESS_INPUT_BYTES;
            fWitness = true;
        } else if (ExtractDestination(script, dest) && boost::get<PKHash>(&dest)) {
            nBytesInputs += KeyHashInputBytes(*model, script, ToKeyID(*boost::get<PKHash>(&dest)));
        } else {
            nBytesInputs += OTHER_INPUT_BYTES;
        }
    }

    if (nQuantity > 0) {
        // With no recipients entered yet, one payment and one change output are assumed; otherwise
        // there is one output per recipient plus change. Two compressed-key coins and one
        // recipient give 2 * 148 + 2 * 34 + 10 = 374 bytes.
        const unsigned int outputs = CoinControlDialog::payAmounts.isEmpty()
                                         ? 2 * OUTPUT_BYTES
                                         : OUTPUT_BYTES * (CoinControlDialog::payAmounts.size() + 1);
        nBytes = nBytesInputs + outputs + FIXED_BYTES;
        // Adds the marker plus one byte per counted coin. Two witness coins and one recipient give
        // 134 + 68 + 10 + 2 + 2 = 216 bytes.
        if (fWitness) nBytes += WITNESS_MARKER_BYTES + nQuantity;
        // Paying the fee out of the amounts with nothing left over: no
        // change output.
        if (CoinControlDialog::fSubtractFeeFromAmount && nAmount == nPayAmount) nBytes -= OUTPUT_BYTES;

        // The fee has to be known before the change can be. It is thus based on the size at this
        // point and is not lowered if the change output is dropped further down.
        nPayFee = model->wallet().getMinimumFee(nBytes, /*zode_weight=*/0, m_coin_control, nullptr, nullptr);

        // Without payments the change stays 0. With coins of 100000, a payment of 60000 and a fee
        // of 1000, the change is 39000, or 40000 when the recipients bear the fee.
        if (nPayAmount > 0) {
            // Short of the payments the change is negative, shown as the
            // most negative amount when even that lies beyond 64 bits.
            const __int128 change =
                nAmount - nPayAmount - (CoinControlDialog::fSubtractFeeFromAmount ? 0 : nPayFee);
            nChange = static_cast<CAmount>(std::clamp<__int128>(change, std::numeric_limits<CAmount>::min(),
                                                                std::numeric_limits<CAmount>::max()));

            // Change below MIN_CHANGE is tested for dust; at or above it, it
            // stays change.
            if (nChange > 0 && nChange < MIN_CHANGE && IsDustAmount(nChange, dust_relay_fee)) {
                // Dust change is not worth an output: it goes to the fee.
                nPayFee += nChange;
                // If the fee was 1000 and the dust change 300, the fee is now 1300 and the change
                // 0.
                nChange = 0;
                // Here the output's bytes come off when the recipients bear the fee; the next test
                // covers the other case. The two conditions exclude each other, so the bytes are
                // not taken off twice.
                if (CoinControlDialog::fSubtractFeeFromAmount) nBytes -= OUTPUT_BYTES;
            }
            if (nChange == 0 && !CoinControlDialog::fSubtractFeeFromAmount) nBytes -= OUTPUT_BYTES;
        }

        // A fee larger than the coins is shown as 0 left over, not as a negative amount.
        nAfterFee = std::max<CAmount>(nAmount - nPayFee, 0);
    }

    int nDisplayUnit = ValtrinUnits::VTN;
    if (model->getOptionsModel()) nDisplayUnit = model->getOptionsModel()->getDisplayUnit();

    auto* l1 = dialog->findChild<QLabel*>(QStringLiteral("labelCoinControlQuantity"));
    auto* l2 = dialog->findChild<QLabel*>(QStringLiteral("labelCoinControlAmount"));
    auto* l3 = dialog->findChild<QLabel*>(QStringLiteral("labelCoinControlFee"));
    auto* l4 = dialog->findChild<QLabel*>(QStringLiteral("labelCoinControlAfterFee"));
    auto* l5 = dialog->findChild<QLabel*>(QStringLiteral("labelCoinControlBytes"));
    auto* l7 = dialog->findChild<QLabel*>(QStringLiteral("labelCoinControlLowOutput"));
    auto* l8 = dialog->findChild<QLabel*>(QStringLiteral("labelCoinControlChange"));
    // The labels are written all together or not at all. Spent coins have been deselected by now
    // in either case.
    if (!l1 || !l2 || !l3 || !l4 || !l5 || !l7 || !l8) return;

    // Dust and change mean nothing without a payment, so their labels and captions are greyed.
    const bool pays = nPayAmount > 0;
    for (const char* name : {"labelCoinControlLowOutputText", "labelCoinControlChangeText"}) {
        if (auto* label = dialog->findChild<QLabel*>(QLatin1String(name))) label->setEnabled(pays);
    }
    l7->setEnabled(pays);
    l8->setEnabled(pays);

    l1->setText(QString::number(nQuantity));
    l2->setText(ValtrinUnits::formatWithUnit(nDisplayUnit, nAmount));
    l3->setText(ValtrinUnits::formatWithUnit(nDisplayUnit, nPayFee));
    l4->setText(ValtrinUnits::formatWithUnit(nDisplayUnit, nAfterFee));
    l5->setText(nBytes > 0 ? APPROX + QString::number(nBytes) : QStringLiteral("0"));
    l7->setText(fDust ? tr("yes") : tr("no"));
    l8->setText(ValtrinUnits::formatWithUnit(nDisplayUnit, nChange));
    // Marks the figures that depend on the estimated fee. Change is left unmarked when the
    // recipients bear the fee, because it is then the coins minus the payments, with no estimate
    // in it.
    if (nPayFee > 0) {
        l3->setText(APPROX + l3->text());
        l4->setText(APPROX + l4->text());
        if (nChange > 0 && !CoinControlDialog::fSubtractFeeFromAmount) l8->setText(APPROX + l8->text());
    }

    l7->setStyleSheet(fDust ? QStringLiteral("color:red;") : QString());

    const QString dust_tip =
        tr("This label turns red if any recipient receives an amount smaller than the current dust threshold.");
    // The fee for one byte of misjudged size: 1000 over 250 bytes gives 4. The test avoids a
    // division by zero when nothing is selected.
    const double fee_per_byte = nBytes > 0 ? static_cast<double>(nPayFee) / nBytes : 0.0;
    const QString fee_tip = tr("Can vary +/- %1 mottlin(s) per input.").arg(fee_per_byte, 0, 'g', 6);
    l3->setToolTip(fee_tip);
    l4->setToolTip(fee_tip);
    l7->setToolTip(dust_tip);
    l8->setToolTip(fee_tip);
    const std::pair<const char*, QLabel*> captions[] = {
        {"labelCoinControlFeeText", l3},       {"labelCoinControlAfterFeeText", l4},
        {"labelCoinControlBytesText", l5},     {"labelCoinControlLowOutputText", l7},
        {"labelCoinControlChangeText", l8},
    };
    // Gives each caption the tooltip of its value. The bytes label is assigned none above, so its
    // caption takes the one it already has.
    for (const auto& [name, value] : captions) {
        if (auto* caption = dialog->findChild<QLabel*>(QLatin1String(name))) caption->setToolTip(value->toolTip());
    }

    // Optional, unlike the labels above. Negative change means the coins do not cover the payments
    // and the fee; with no coins counted the change is 0 and the warning stays hidden.
    if (auto* insufficient = dialog->findChild<QLabel*>(QStringLiteral("labelCoinControlInsuffFunds"))) {
        insufficient->setVisible(nChange < 0);
    }
}

// Rebuilds all rows from the wallet. Ticks are not carried over from the old rows but restored
// from m_coin_control, so the selection survives a change of mode.
void CoinControlDialog::updateView()
{
    if (!model || !model->getOptionsModel() || !model->getAddressTableModel()) return;

    const bool treeMode = ui->radioTreeMode->isChecked();
    ui->treeWidget->clear();
    // Disabled while filling: ticks of selected coins keep the selection in
    // step without recomputing the summary for every row.
    ui->treeWidget->setEnabled(false);
    ui->treeWidget->setAlternatingRowColors(!treeMode);
    const QFlags<Qt::ItemFlag> flgCheckbox = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    // An address row derives its tick from its coins, partly ticked when they differ, and hands a
    // tick of its own down to them.
    const QFlags<Qt::ItemFlag> flgTristate = flgCheckbox | Qt::ItemIsAutoTristate;
    const int nDisplayUnit = model->getOptionsModel()->getDisplayUnit();
    AddressTableModel* addresses = model->getAddressTableModel();

    for (const auto& [destination, coins] : model->wallet().listCoins()) {
        const QString sWalletAddress = QString::fromStdString(EncodeDestination(destination));
        QString sWalletLabel = addresses->labelForAddress(sWalletAddress);
        if (sWalletLabel.isEmpty()) sWalletLabel = tr("(no label)");

        CCoinControlWidgetItem* itemWalletAddress = nullptr;
        if (treeMode) {
            itemWalletAddress = new CCoinControlWidgetItem(ui->treeWidget);
            itemWalletAddress->setFlags(flgTristate);
            itemWalletAddress->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
            itemWalletAddress->setText(COLUMN_LABEL, sWalletLabel);
            itemWalletAddress->setText(COLUMN_ADDRESS, sWalletAddress);
        }

        CAmount nSum = 0;
        int nChildren = 0;
        for (const auto& [output_index, out] : coins) {
            nSum += out.nValue;
            ++nChildren;

            // Passing the parent to the constructor inserts the row and gives the tree ownership
            // of it.
            CCoinControlWidgetItem* itemOutput = treeMode ? new CCoinControlWidgetItem(itemWalletAddress)
                                                          : new CCoinControlWidgetItem(ui->treeWidget);
            itemOutput->setFlags(flgCheckbox);
            // Must come before the output id is stored. viewItemChanged ignores a row without an
            // id; with one, this initial untick would deselect a coin the user had chosen before
            // IsSelected is asked below.
            itemOutput->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);

            QString sAddress;
            if (out.address.IsZODE()) {
                sAddress = QString::fromStdString(out.address.Encode());
            } else {
                const CScript& script = out.address.GetScript();
                CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
                // The serialized script begins with its length, so the stored hex is longer than
                // the bare script.
                stream << script;
                itemOutput->setData(COLUMN_ADDRESS, PubKeyRole, QString::fromStdString(HexStr(MakeUCharSpan(stream))));
                CTxDestination dest;
                if (ExtractDestination(script, dest)) sAddress = QString::fromStdString(EncodeDestination(dest));
            }

            // In tree mode a coin paid to its group's address leaves both texts blank, as the
            // address row shows them; copyLabel and copyAddress rely on that. A coin whose address
            // differs from its group's is shown as change.
            if (!(treeMode && sAddress == sWalletAddress)) {
                itemOutput->setText(COLUMN_ADDRESS, sAddress);
                if (sAddress == sWalletAddress) {
                    QString label = addresses->labelForAddress(sAddress);
                    itemOutput->setText(COLUMN_LABEL, label.isEmpty() ? tr("(no label)") : label);
                } else {
                    itemOutput->setToolTip(COLUMN_LABEL, tr("change from %1 (%2)").arg(sWalletLabel, sWalletAddress));
                    itemOutput->setText(COLUMN_LABEL, tr("(change)"));
                }
            }

            itemOutput->setText(COLUMN_AMOUNT, ValtrinUnits::format(nDisplayUnit, out.nValue));
            // The text is for reading; operator< sorts by this number.
            itemOutput->setData(COLUMN_AMOUNT, Qt::UserRole, QVariant(static_cast<qlonglong>(out.nValue)));
            itemOutput->setText(COLUMN_DATE, GUIUtil::dateTimeStr(out.time));
            itemOutput->setData(COLUMN_DATE, Qt::UserRole, QVariant(static_cast<qlonglong>(out.time)));
            itemOutput->setText(COLUMN_CONFIRMATIONS, QString::number(out.depth_in_main_chain));
            itemOutput->setData(COLUMN_CONFIRMATIONS, Qt::UserRole,
                                QVariant(static_cast<qlonglong>(out.depth_in_main_chain)));

            // A coin is identified either by transaction hash and output number or by a single
            // hash. Storing just one kind keeps IsCanonical and IsZODE exclusive.
            if (const auto* outpoint = std::get_if<COutPoint>(&output_index)) {
                itemOutput->setData(COLUMN_ADDRESS, TxHashRole, QString::fromStdString(outpoint->hash.GetHex()));
                itemOutput->setData(COLUMN_ADDRESS, VOutRole, outpoint->n);
            } else {
                itemOutput->setData(COLUMN_ADDRESS, ZODEOutRole,
                                    QString::fromStdString(std::get<mw::Hash>(output_index).ToHex()));
            }

            // Deselected before the test below, so a locked coin is not ticked even if it was
            // selected earlier.
            if (model->wallet().isLockedCoin(output_index)) {
                m_coin_control.UnSelect(output_index);
                itemOutput->setDisabled(true);
                itemOutput->setIcon(COLUMN_CHECKBOX,
                                    platformStyle->SingleColorIcon(QStringLiteral(":/icons/lock_closed")));
            }
            // The tick comes back through viewItemChanged, which selects the same coin again.
            if (m_coin_control.IsSelected(output_index)) itemOutput->setCheckState(COLUMN_CHECKBOX, Qt::Checked);
        }

        if (treeMode) {
            // The address row shows its number of coins, such as "(3)", and their sum, stored as a
            // number too so that groups sort by total.
            itemWalletAddress->setText(COLUMN_CHECKBOX, QStringLiteral("(") + QString::number(nChildren) +
                                                            QStringLiteral(")"));
            itemWalletAddress->setText(COLUMN_AMOUNT, ValtrinUnits::format(nDisplayUnit, nSum));
            itemWalletAddress->setData(COLUMN_AMOUNT, Qt::UserRole, QVariant(static_cast<qlonglong>(nSum)));
        }
    }

    if (treeMode) {
        for (int i = 0; i < ui->treeWidget->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = ui->treeWidget->topLevelItem(i);
            // Opens groups with a partial choice, which a collapsed row would hide. Groups fully
            // ticked or unticked stay closed.
            if (item->checkState(COLUMN_CHECKBOX) == Qt::PartiallyChecked) item->setExpanded(true);
        }
    }

    // Rows were added in the wallet's order, so the chosen sort is applied again. Enabling the
    // tree afterwards lets single ticks refresh the summary once more.
    sortView(sortColumn, sortOrder);
    ui->treeWidget->setEnabled(true);
}
