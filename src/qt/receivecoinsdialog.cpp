/*
 * Runs the page where the user fills in a payment request, gets an address for it and sees it
 * listed in a table. setModel has to be called before the page can work: it attaches the table,
 * makes the column fixer and follows the wallet's state. A click on the receive button takes the
 * form's values to the address table model, which makes the address, then to a dialog that shows
 * the request and to the request model that stores it. The row actions start from the table's
 * selection. Column widths are fitted at once when rows change, and a moment later, merged into
 * one pass, when sizes change.
 */
#include <qt/receivecoinsdialog.h>
#include "ui_receivecoinsdialog.h"

#include <interfaces/wallet.h>
#include <outputtype.h>
#include <qt/addresstablemodel.h>
#include <qt/guiutil.h>
#include <qt/guiutil_uri.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/receiverequestdialog.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/walletmodel.h>

#include <QAction>
#include <QHeaderView>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cassert>

ReceiveCoinsDialog::ReceiveCoinsDialog(const PlatformStyle* _platformStyle, QWidget* parent)
    : QDialog(parent), ui(new Ui::ReceiveCoinsDialog), platformStyle(_platformStyle)
{
    // setupUi also connects the slots named on_object_signal by matching their names, which is why
    // the receive, show and remove buttons have no connect below. Renaming such a slot breaks its
    // link without a compile error.
    ui->setupUi(this);

    if (!_platformStyle->getImagesOnButtons()) {
        ui->clearButton->setIcon(QIcon());
        ui->receiveButton->setIcon(QIcon());
        ui->showRequestButton->setIcon(QIcon());
        ui->removeRequestButton->setIcon(QIcon());
    } else {
        ui->clearButton->setIcon(_platformStyle->SingleColorIcon(QStringLiteral(":/icons/remove")));
        ui->receiveButton->setIcon(_platformStyle->SingleColorIcon(QStringLiteral(":/icons/receiving_addresses")));
        ui->showRequestButton->setIcon(_platformStyle->SingleColorIcon(QStringLiteral(":/icons/edit")));
        ui->removeRequestButton->setIcon(_platformStyle->SingleColorIcon(QStringLiteral(":/icons/remove")));
    }

    QAction* copyURIAction = new QAction(tr("Copy URI"), this);
    QAction* copyLabelAction = new QAction(tr("Copy label"), this);
    QAction* copyMessageAction = new QAction(tr("Copy message"), this);
    QAction* copyAmountAction = new QAction(tr("Copy amount"), this);

    // The menu and its actions are children of the page, so Qt deletes them with it; ui is no
    // QObject child and is deleted in the destructor.
    contextMenu = new QMenu(this);
    contextMenu->addAction(copyURIAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(copyMessageAction);
    contextMenu->addAction(copyAmountAction);

    // The view emits this signal only while its context menu policy is Qt::CustomContextMenu.
    connect(ui->recentRequestsView, &QWidget::customContextMenuRequested, this, &ReceiveCoinsDialog::showMenu);
    connect(copyURIAction, &QAction::triggered, this, &ReceiveCoinsDialog::copyURI);
    connect(copyLabelAction, &QAction::triggered, this, &ReceiveCoinsDialog::copyLabel);
    connect(copyMessageAction, &QAction::triggered, this, &ReceiveCoinsDialog::copyMessage);
    connect(copyAmountAction, &QAction::triggered, this, &ReceiveCoinsDialog::copyAmount);

    connect(ui->clearButton, &QPushButton::clicked, this, &ReceiveCoinsDialog::clear);
    // clicked comes from the user's action and not from setChecked, so these three handlers can
    // uncheck each other's boxes without setting one another off.
    connect(ui->useBech32, &QCheckBox::clicked, this, &ReceiveCoinsDialog::useBech32Clicked);
    connect(ui->useZODE, &QCheckBox::clicked, this, &ReceiveCoinsDialog::useZODEClicked);
    connect(ui->useLegacy, &QCheckBox::clicked, this, &ReceiveCoinsDialog::useLegacyClicked);
}

void ReceiveCoinsDialog::setModel(WalletModel* _model)
{
    this->model = _model;

    // Without options the model is kept but nothing is attached, and the column fixer is not made.
    if (!_model || !_model->getOptionsModel()) return;

    // Newest first. The model puts a new request at row 0, so this order holds without sorting
    // again.
    _model->getRecentRequestsTableModel()->sort(RecentRequestsTableModel::Date, Qt::DescendingOrder);
    connect(_model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
            &ReceiveCoinsDialog::updateDisplayUnit);
    updateDisplayUnit();

    QTableView* tableView = ui->recentRequestsView;
    tableView->verticalHeader()->hide();
    tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // This has to precede the width and selection calls below: the columns exist only once the
    // model is set, and setting it gives the view a new selection model, which the connect needs.
    tableView->setModel(_model->getRecentRequestsTableModel());
    tableView->setAlternatingRowColors(true);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Removal passes a first row and a count, so a selection with gaps would take rows the user
    // did not pick.
    tableView->setSelectionMode(QAbstractItemView::ContiguousSelection);
    tableView->setColumnWidth(RecentRequestsTableModel::Date, DATE_COLUMN_WIDTH);
    tableView->setColumnWidth(RecentRequestsTableModel::Label, LABEL_COLUMN_WIDTH);
    tableView->setColumnWidth(RecentRequestsTableModel::Amount, AMOUNT_MINIMUM_COLUMN_WIDTH);

    connect(tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ReceiveCoinsDialog::recentRequestsView_selectionChanged);
    columnResizingFixer =
        new GUIUtil::TableViewLastColumnResizingFixer(tableView, AMOUNT_MINIMUM_COLUMN_WIDTH, DATE_COLUMN_WIDTH, this);

    ui->useBech32->setCheckState(_model->wallet().getDefaultAddressType() == OutputType::BECH32 ? Qt::Checked
                                                                                              : Qt::Unchecked);

    // The texts the table shows, and its width, set its columns' widths.
    tableView->installEventFilter(this);
    // Any of these changes can alter the widest text. Sorting counts as well, since the model
    // reports it as dataChanged.
    RecentRequestsTableModel* requests = _model->getRecentRequestsTableModel();
    connect(requests, &QAbstractItemModel::rowsInserted, this, &ReceiveCoinsDialog::fitColumns);
    connect(requests, &QAbstractItemModel::rowsRemoved, this, &ReceiveCoinsDialog::fitColumns);
    connect(requests, &QAbstractItemModel::modelReset, this, &ReceiveCoinsDialog::fitColumns);
    connect(requests, &QAbstractItemModel::dataChanged, this, &ReceiveCoinsDialog::fitColumns);
    // The rows loaded earlier sent their signals before the connects above, so they need a first
    // fit here.
    fitColumns();

    // The signal connected below tells of later changes only, so the present state is read once
    // here.
    ui->receiveButton->setEnabled(_model->wallet().canGetAddresses());
    // The page as context: a page gone before its model hears nothing more.
    connect(_model, &WalletModel::canGetAddressesChanged, this, [this] {
        ui->receiveButton->setEnabled(model->wallet().canGetAddresses());
    });
}

ReceiveCoinsDialog::~ReceiveCoinsDialog()
{
    delete ui;
}

// Besides the clear button, this ends each receive attempt that gets past its first checks, failed
// ones included.
void ReceiveCoinsDialog::clear()
{
    ui->reqAmount->clear();
    ui->reqLabel->setText(QString());
    ui->reqMessage->setText(QString());
    updateDisplayUnit();
}

// The base version would hide the dialog, for instance on Escape. This one is a page that stays in
// place, so just the form is emptied; accept does the same.
void ReceiveCoinsDialog::reject()
{
    clear();
}

void ReceiveCoinsDialog::accept()
{
    clear();
}

void ReceiveCoinsDialog::updateDisplayUnit()
{
    if (model && model->getOptionsModel()) {
        ui->reqAmount->setDisplayUnit(model->getOptionsModel()->getDisplayUnit());
    }
}

void ReceiveCoinsDialog::on_receiveButton_clicked()
{
    if (!model || !model->getOptionsModel() || !model->getAddressTableModel() || !model->getRecentRequestsTableModel())
        return;

    const QString label = ui->reqLabel->text();

    // The first checked box decides. With none checked the wallet's default applies, except that
    // BECH32 turns into P2SH_SEGWIT: a default of LEGACY stays LEGACY, while a default of BECH32
    // with all boxes clear gives P2SH_SEGWIT.
    OutputType address_type;
    if (ui->useBech32->isChecked()) {
        address_type = OutputType::BECH32;
    } else if (ui->useZODE->isChecked()) {
        address_type = OutputType::ZODE;
    } else if (ui->useLegacy->isChecked()) {
        // The only kind that signs messages.
        address_type = OutputType::LEGACY;
    } else {
        address_type = model->wallet().getDefaultAddressType();
        // Unchecking the box asks for an address older wallets can pay.
        if (address_type == OutputType::BECH32) {
            address_type = OutputType::P2SH_SEGWIT;
        }
    }
    const QString address = model->getAddressTableModel()->addRow(AddressTableModel::Receive, label, QString(), address_type);

    // Whether addRow succeeded is read from the edit status, so the address is used only in the OK
    // case.
    switch (model->getAddressTableModel()->getEditStatus()) {
    case AddressTableModel::EditStatus::OK: {
        SendCoinsRecipient info(address, label, ui->reqAmount->value(), ui->reqMessage->text());
        // The dialog is not modal: show() returns at once and several requests can be open
        // together. It deletes itself when closed, or goes with this page as its child.
        ReceiveRequestDialog* dialog = new ReceiveRequestDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // setInfo reads the wallet's name and the display unit through the model, so the model
        // goes in first.
        dialog->setModel(model);
        dialog->setInfo(info);
        dialog->show();

        model->getRecentRequestsTableModel()->addNewRequest(info);
        break;
    }
    case AddressTableModel::EditStatus::WALLET_UNLOCK_FAILURE:
        QMessageBox::critical(this, windowTitle(), tr("Could not unlock wallet."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditStatus::KEY_GENERATION_FAILURE: {
        QString text = tr("Could not generate new %1 address.")
                           .arg(QString::fromStdString(FormatOutputType(address_type)));
        if (address_type == OutputType::ZODE) {
            text += tr("\nTry upgrading your wallet.");
        }
        QMessageBox::critical(this, windowTitle(), text, QMessageBox::Ok, QMessageBox::Ok);
        break;
    }
    // Adding a receiving entry never gives these.
    case AddressTableModel::EditStatus::NO_CHANGES:
    case AddressTableModel::EditStatus::INVALID_ADDRESS:
    case AddressTableModel::EditStatus::DUPLICATE_ADDRESS:
        assert(false);
    }
    clear();
}

// Also called by on_showRequestButton_clicked for each selected row, which opens one window per
// row.
void ReceiveCoinsDialog::on_recentRequestsView_doubleClicked(const QModelIndex& index)
{
    const RecentRequestsTableModel* submodel = model->getRecentRequestsTableModel();
    ReceiveRequestDialog* dialog = new ReceiveRequestDialog(this);
    dialog->setModel(model);
    // The dialog copies the recipient, so it keeps its contents when the row is later moved or
    // removed.
    dialog->setInfo(submodel->entry(index.row()).recipient);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void ReceiveCoinsDialog::recentRequestsView_selectionChanged(const QItemSelection& selected,
                                                             const QItemSelection& deselected)
{
    Q_UNUSED(selected);
    Q_UNUSED(deselected);
    // The arguments hold just the difference, so the whole selection is asked for instead.
    // Shrinking a selection from three rows to two reports one deselected row, yet the buttons
    // must stay enabled.
    const bool enable = !ui->recentRequestsView->selectionModel()->selectedRows().isEmpty();
    ui->showRequestButton->setEnabled(enable);
    ui->removeRequestButton->setEnabled(enable);
}

void ReceiveCoinsDialog::on_showRequestButton_clicked()
{
    if (!model || !model->getRecentRequestsTableModel() || !ui->recentRequestsView->selectionModel()) return;
    const QModelIndexList selection = ui->recentRequestsView->selectionModel()->selectedRows();
    for (const QModelIndex& index : selection) {
        on_recentRequestsView_doubleClicked(index);
    }
}

void ReceiveCoinsDialog::on_removeRequestButton_clicked()
{
    if (!model || !model->getRecentRequestsTableModel() || !ui->recentRequestsView->selectionModel()) return;
    const QModelIndexList selection = ui->recentRequestsView->selectionModel()->selectedRows();
    if (selection.empty()) return;
    // The selection is one contiguous block.
    const QModelIndex firstIndex = selection.at(0);
    model->getRecentRequestsTableModel()->removeRows(firstIndex.row(), selection.length(), firstIndex.parent());
}

void ReceiveCoinsDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitColumnsLater();
}

bool ReceiveCoinsDialog::eventFilter(QObject* object, QEvent* event)
{
    // The event is only observed here. Passing it on lets the table still handle its own resize.
    if (object == ui->recentRequestsView && event->type() == QEvent::Resize) fitColumnsLater();
    return QDialog::eventFilter(object, event);
}

void ReceiveCoinsDialog::fitColumnsLater()
{
    // The table's header takes its new width only once the table has
    // handled its resize: the columns are fitted after that, once.
    if (m_fit_pending) return;
    m_fit_pending = true;
    // A zero timer fires once control is back in the event loop. Resizes of the page and of the
    // table that come before then find the flag set and share this one fit. With the page as
    // context, the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the fit, so that a resize the fit itself causes can ask for another one.
        m_fit_pending = false;
        fitColumns();
    });
}

void ReceiveCoinsDialog::fitColumns()
{
    // Resize events can arrive before setModel has made the fixer.
    if (!columnResizingFixer) return;
    QTableView* view = ui->recentRequestsView;
    const auto wanted = [view](int column, int least) {
        // Public as a view's: the table hides it.
        const int cells = static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(column);
        // The largest of the three wins: a least width of 120, cells wanting 200 and a title
        // wanting 90 give 200.
        return std::max({least, cells, view->horizontalHeader()->sectionSizeHint(column)});
    };
    // The date and the label as wide as their texts: the message, often
    // empty, takes what is left. A long label gets no more than the other
    // columns leave above their minimums.
    const int date = wanted(RecentRequestsTableModel::Date, DATE_COLUMN_WIDTH);
    // What the label may take at most. With a header 800 wide and a date column of 130, that is
    // 800 - 130 - 130 - 180 = 360.
    const int room = view->horizontalHeader()->width() - date - MINIMUM_COLUMN_WIDTH - AMOUNT_MINIMUM_COLUMN_WIDTH;
    // The room caps the wish first and the minimum is applied last, so the minimum wins in a
    // narrow view. A label wanting 500 gets 360 when the room is 360, but 120 when the room is
    // only 50.
    const int label = std::max<int>(LABEL_COLUMN_WIDTH, std::min(wanted(RecentRequestsTableModel::Label, LABEL_COLUMN_WIDTH), room));
    columnResizingFixer->setColumnWidths({{RecentRequestsTableModel::Date, date},
                                          {RecentRequestsTableModel::Label, label},
                                          {RecentRequestsTableModel::Amount, AMOUNT_MINIMUM_COLUMN_WIDTH}});
    // Comes last, because the message column fills what the three widths just set leave over.
    columnResizingFixer->stretchColumnWidth(RecentRequestsTableModel::Message);
}

// Gives the first selected row, or an invalid index when there is no model or no selection. The
// callers' isValid() test therefore also covers a null model, which they use right after it.
QModelIndex ReceiveCoinsDialog::selectedRow()
{
    if (!model || !model->getRecentRequestsTableModel() || !ui->recentRequestsView->selectionModel())
        return QModelIndex();
    const QModelIndexList selection = ui->recentRequestsView->selectionModel()->selectedRows();
    if (selection.empty()) return QModelIndex();
    return selection.first();
}

void ReceiveCoinsDialog::copyColumnToClipboard(int column)
{
    const QModelIndex firstIndex = selectedRow();
    if (!firstIndex.isValid()) return;
    // EditRole gives the stored text, where DisplayRole would put a placeholder such as (no label)
    // on the clipboard for an empty field.
    GUIUtil::setClipboard(model->getRecentRequestsTableModel()
                              ->index(firstIndex.row(), column)
                              .data(Qt::EditRole)
                              .toString());
}

void ReceiveCoinsDialog::showMenu(const QPoint& point)
{
    Q_UNUSED(point);
    // The menu's actions all work on the selected row, so without one no menu opens.
    if (!selectedRow().isValid()) return;
    // exec needs screen coordinates, while point is relative to the table.
    contextMenu->exec(QCursor::pos());
}

void ReceiveCoinsDialog::copyURI()
{
    const QModelIndex sel = selectedRow();
    if (!sel.isValid()) return;
    const RecentRequestsTableModel* const submodel = model->getRecentRequestsTableModel();
    // The URI is no column of the table, so it is built from the stored recipient.
    const QString uri = GUIUtil::formatValtrinURI(submodel->entry(sel.row()).recipient);
    GUIUtil::setClipboard(uri);
}

void ReceiveCoinsDialog::copyLabel()
{
    copyColumnToClipboard(RecentRequestsTableModel::Label);
}

void ReceiveCoinsDialog::copyMessage()
{
    copyColumnToClipboard(RecentRequestsTableModel::Message);
}

void ReceiveCoinsDialog::copyAmount()
{
    copyColumnToClipboard(RecentRequestsTableModel::Amount);
}

// The address kind boxes exclude each other.
void ReceiveCoinsDialog::useBech32Clicked()
{
    // The clicked box keeps the state the click gave it. Unchecking it leaves all three clear, and
    // the receive button then goes by the wallet's default.
    ui->useZODE->setChecked(false);
    ui->useLegacy->setChecked(false);
}

void ReceiveCoinsDialog::useZODEClicked()
{
    ui->useBech32->setChecked(false);
    ui->useLegacy->setChecked(false);
}

void ReceiveCoinsDialog::useLegacyClicked()
{
    ui->useBech32->setChecked(false);
    ui->useZODE->setChecked(false);
}
