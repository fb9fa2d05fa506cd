/*
 * Shows either the sending or the receiving entries of the address table, as a picker that hands
 * back one address or as a list to edit. The constructor sets up texts, buttons and menu from the
 * mode and tab; setModel then places a filtering and sorting proxy between the table model and the
 * view and wires up search and selection. Row numbers from the view are therefore proxy rows and
 * must be mapped before they are used on the table model. Selection changes drive the buttons, and
 * closing the dialog stores the chosen address for the caller.
 */
#include <qt/addressbookpage.h>
#include "ui_addressbookpage.h"

#include <qt/addresstablemodel.h>
#include <qt/csvmodelwriter.h>
#include <qt/editaddressdialog.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>

#include <QCursor>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QSortFilterProxyModel>

AddressBookSortFilterProxyModel::AddressBookSortFilterProxyModel(const QString& type, QObject* parent)
    : QSortFilterProxyModel(parent), m_type(type)
{
    // Rows are filtered and sorted again when the source data changes, so an entry whose label was
    // edited moves to its new place without another sort call.
    setDynamicSortFilter(true);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

// Decides whether a source row is shown: its type must equal m_type exactly, and the search text
// must match its address or its label. The row number is a source row, so the data is read from
// the source model and not through this proxy.
bool AddressBookSortFilterProxyModel::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    const QAbstractItemModel* const model = sourceModel();
    const QModelIndex label = model->index(row, AddressTableModel::Label, parent);

    // Entries of the other type and hidden ones (no type text) never show.
    if (model->data(label, AddressTableModel::TypeRole).toString() != m_type) return false;

    const QModelIndex address = model->index(row, AddressTableModel::Address, parent);
    // The search box sets this through setFilterWildcard, so * and ? are wildcards. The match may
    // start anywhere in the text and ignores case: "al*e" finds "Alice". An empty search matches
    // every row of the right type.
    const QRegExp pattern = filterRegExp();
    if (model->data(address).toString().contains(pattern)) return true;
    return model->data(label).toString().contains(pattern);
}

AddressBookPage::AddressBookPage(const PlatformStyle* platformStyle, Mode _mode, Tabs _tab, QWidget* parent)
    : QDialog(parent), ui(new Ui::AddressBookPage), mode(_mode), tab(_tab)
{
    // Creates the widgets that ui points to, so it has to run before any other use of ui. The
    // generated code also connects slots named on_<object>_<signal>, which is how the
    // on_..._clicked handlers reach their buttons; renaming one would break that link without a
    // compile error.
    ui->setupUi(this);

    if (platformStyle->getImagesOnButtons()) {
        ui->newAddress->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/add")));
        ui->copyAddress->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/editcopy")));
        ui->deleteAddress->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/remove")));
        ui->exportButton->setIcon(platformStyle->SingleColorIcon(QStringLiteral(":/icons/export")));
    } else {
        ui->newAddress->setIcon(QIcon());
        ui->copyAddress->setIcon(QIcon());
        ui->deleteAddress->setIcon(QIcon());
        ui->exportButton->setIcon(QIcon());
    }

    // As a picker, a double click accepts the row, so in-place editing is switched off to keep the
    // same gesture from opening an editor. The close button then reads as a choice, and export is
    // hidden.
    switch (mode) {
    case ForSelection:
        switch (tab) {
        case SendingTab: setWindowTitle(tr("Choose the address to send coins to")); break;
        case ReceivingTab: setWindowTitle(tr("Choose the address to receive coins with")); break;
        }
        connect(ui->tableView, &QTableView::doubleClicked, this, &QDialog::accept);
        ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        ui->tableView->setFocus();
        ui->closeButton->setText(tr("C&hoose"));
        ui->exportButton->hide();
        break;
    case ForEditing:
        switch (tab) {
        case SendingTab: setWindowTitle(tr("Sending addresses")); break;
        case ReceivingTab: setWindowTitle(tr("Receiving addresses")); break;
        }
        break;
    }
    // New and delete are offered for sending addresses only; the handlers and selectionChanged
    // apply the same split.
    switch (tab) {
    case SendingTab:
        ui->labelExplanation->setText(tr("These are your Quorvalenton addresses for sending payments. Always check the amount and the receiving address before sending coins."));
        ui->deleteAddress->setVisible(true);
        ui->newAddress->setVisible(true);
        break;
    case ReceivingTab:
        ui->labelExplanation->setText(tr("These are your Quorvalenton addresses for receiving payments. Use the 'Create new receiving address' button in the receive tab to create new addresses.\nSigning is only possible with addresses of the type 'legacy'."));
        ui->deleteAddress->setVisible(false);
        ui->newAddress->setVisible(false);
        break;
    }

    QAction* copyAddressAction = new QAction(tr("&Copy Address"), this);
    QAction* copyLabelAction = new QAction(tr("Copy &Label"), this);
    QAction* editAction = new QAction(tr("&Edit"), this);
    // Created for both tabs although only the sending menu shows it, because selectionChanged uses
    // the pointer in either tab.
    deleteAction = new QAction(ui->deleteAddress->text(), this);

    contextMenu = new QMenu(this);
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(editAction);
    if (tab == SendingTab) contextMenu->addAction(deleteAction);
    contextMenu->addSeparator();

    // The menu entries for copy and delete run the same slots as the buttons, so both routes
    // behave alike.
    connect(copyAddressAction, &QAction::triggered, this, &AddressBookPage::on_copyAddress_clicked);
    connect(copyLabelAction, &QAction::triggered, this, &AddressBookPage::onCopyLabelAction);
    connect(editAction, &QAction::triggered, this, &AddressBookPage::onEditAction);
    connect(deleteAction, &QAction::triggered, this, &AddressBookPage::on_deleteAddress_clicked);

    connect(ui->tableView, &QWidget::customContextMenuRequested, this, &AddressBookPage::contextualMenu);
    // Accepting is right in both modes: it ends in done(), which picks up the selected address and
    // turns the result into a rejection when there is none.
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::accept);

    GUIUtil::handleCloseWindowShortcut(this);
}

AddressBookPage::~AddressBookPage()
{
    // Frees only the generated holder of pointers; the widgets themselves are children of the
    // dialog and go with it.
    delete ui;
}

void AddressBookPage::setModel(AddressTableModel* _model)
{
    // Stored even when null, so that handlers testing model do nothing until a real one is set.
    this->model = _model;
    if (!_model) return;

    // The filter compares this text with the type each entry reports, so it must be the model's
    // own constant and not a translated word.
    const QString type = tab == ReceivingTab ? AddressTableModel::Receive : AddressTableModel::Send;
    proxyModel = new AddressBookSortFilterProxyModel(type, this);
    proxyModel->setSourceModel(_model);

    // Each keystroke replaces the proxy's pattern, which makes it run filterAcceptsRow over the
    // rows again.
    connect(ui->searchLineEdit, &QLineEdit::textChanged, proxyModel, &QSortFilterProxyModel::setFilterWildcard);

    ui->tableView->setModel(proxyModel);
    ui->tableView->sortByColumn(AddressTableModel::Label, Qt::AscendingOrder);

    QHeaderView* header = ui->tableView->horizontalHeader();
    header->setSectionResizeMode(AddressTableModel::Label, QHeaderView::Stretch);
    header->setSectionResizeMode(AddressTableModel::Address, QHeaderView::ResizeToContents);
    // A stealth address is wider than most windows: the labels keep room
    // for a typical label beside it (the table then scrolls sideways)
    // instead of being squeezed to "...". A stretching column that finds no
    // room left takes the default size, the minimum applies while it
    // stretches.
    const int label_minimum =
        GUIUtil::TextWidth(ui->tableView->fontMetrics(), QString(LABEL_MINIMUM_CHARACTERS, QLatin1Char('0')));
    // The minimum holds for the whole header, so the address column cannot get narrower than this
    // either.
    header->setMinimumSectionSize(label_minimum);
    header->setDefaultSectionSize(label_minimum);

    // The view gets its selection model from setModel above; connecting any earlier would find
    // none or one that is then replaced.
    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &AddressBookPage::selectionChanged);

    // Select the row of an address added through this page once the
    // wallet's notification has put it into the table.
    connect(_model, &AddressTableModel::rowsInserted, this, &AddressBookPage::selectNewAddress);

    // Nothing is selected yet, so this first call starts with copy and delete disabled instead of
    // waiting for a selection signal.
    selectionChanged();
}

void AddressBookPage::on_copyAddress_clicked()
{
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::Address);
}

void AddressBookPage::onCopyLabelAction()
{
    GUIUtil::copyEntryData(ui->tableView, AddressTableModel::Label);
}

// Opens the edit dialog on the first selected row, with the variant that fits the tab. Does
// nothing without a model or a selection.
void AddressBookPage::onEditAction()
{
    if (!model) return;
    if (!ui->tableView->selectionModel()) return;
    const QModelIndexList indexes = ui->tableView->selectionModel()->selectedRows();
    if (indexes.isEmpty()) return;

    EditAddressDialog dlg(tab == SendingTab ? EditAddressDialog::EditSendingAddress
                                            : EditAddressDialog::EditReceivingAddress,
                          this);
    dlg.setModel(model);
    // The view's row counts only the shown entries in sorted order. Passing it on unmapped would
    // load a different address as soon as a filter or sort changes the order.
    const QModelIndex origIndex = proxyModel->mapToSource(indexes.at(0));
    dlg.loadRow(origIndex.row());
    dlg.exec();
}

void AddressBookPage::on_newAddress_clicked()
{
    if (!model) return;
    // Receiving addresses are not made on this page, so the slot refuses even if it is called
    // while its button is hidden.
    if (tab == ReceivingTab) return;

    EditAddressDialog dlg(EditAddressDialog::NewSendingAddress, this);
    dlg.setModel(model);
    // Kept only when the dialog was accepted; selectNewAddress compares inserted rows with it.
    if (dlg.exec()) newAddressToSelect = dlg.getAddress();
}

void AddressBookPage::on_deleteAddress_clicked()
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel()) return;

    const QModelIndexList indexes = table->selectionModel()->selectedRows();
    // Removal goes through the proxy, which maps the row to the source itself, so no mapping is
    // needed here. Only the first selected row is removed.
    if (!indexes.isEmpty()) table->model()->removeRow(indexes.at(0).row());
}

void AddressBookPage::selectionChanged()
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel()) return;

    // Runs on every selection change and sets the buttons to match: copying needs a selection in
    // either tab, deleting also needs the sending tab.
    if (table->selectionModel()->hasSelection()) {
        switch (tab) {
        case SendingTab:
            ui->deleteAddress->setEnabled(true);
            ui->deleteAddress->setVisible(true);
            deleteAction->setEnabled(true);
            break;
        case ReceivingTab:
            // Receiving addresses are the wallet's own: they are never deleted.
            ui->deleteAddress->setEnabled(false);
            ui->deleteAddress->setVisible(false);
            deleteAction->setEnabled(false);
            break;
        }
        ui->copyAddress->setEnabled(true);
    } else {
        ui->deleteAddress->setEnabled(false);
        ui->copyAddress->setEnabled(false);
    }
}

// Both accept() and reject() end here, so the address is collected however the dialog closes. A
// rejection stays a rejection even with a row selected.
void AddressBookPage::done(int retval)
{
    QTableView* table = ui->tableView;
    if (!table->selectionModel() || !table->model()) return;

    // Asks for the address column of each selected row, wherever the user clicked. Should several
    // rows be selected, the last one in the list is kept.
    const QModelIndexList indexes = table->selectionModel()->selectedRows(AddressTableModel::Address);
    for (const QModelIndex& index : indexes) {
        returnValue = table->model()->data(index).toString();
    }

    // Accepting with no address to return would give the caller an empty string as a choice, so it
    // is reported as rejected.
    if (returnValue.isEmpty()) retval = Rejected;

    QDialog::done(retval);
}

void AddressBookPage::on_exportButton_clicked()
{
    if (!proxyModel) return;
    const QString filename = GUIUtil::getSaveFileName(this, tr("Export Address List"), QString(),
                                                      tr("Comma separated file (*.csv)"), nullptr);
    // An empty name means the user cancelled the file dialog, so nothing is written and no message
    // appears.
    if (filename.isEmpty()) return;

    CSVModelWriter writer(filename);
    // The rows as shown: this tab's type, the current search and sort order.
    writer.setModel(proxyModel);
    writer.addColumn(QStringLiteral("Label"), AddressTableModel::Label, Qt::EditRole);
    writer.addColumn(QStringLiteral("Address"), AddressTableModel::Address, Qt::EditRole);

    if (!writer.write()) {
        QMessageBox::critical(this, tr("Exporting Failed"),
                              tr("There was an error trying to save the address list to %1. Please try again.").arg(filename),
                              QMessageBox::Ok);
        return;
    }
    // A written file is said too, as the history's export says it: silence
    // would leave the user to guess.
    QMessageBox::information(this, tr("Exporting Successful"),
                             tr("The address list was successfully saved to %1.").arg(filename), QMessageBox::Ok);
}

void AddressBookPage::contextualMenu(const QPoint& point)
{
    const QModelIndex index = ui->tableView->indexAt(point);
    // The click position is only used to find the row, and empty space below the rows opens no
    // menu. The menu itself needs screen coordinates, hence the cursor position.
    if (index.isValid()) GUIUtil::PopupMenu(contextMenu, QCursor::pos());
}

// Called for each insertion into the table model, whatever caused it, and looks at the first
// inserted row only. The proxy was connected to the model before this slot, so it has already
// taken in the new row when the mapping is asked for.
void AddressBookPage::selectNewAddress(const QModelIndex& parent, int begin, int /*end*/)
{
    const QModelIndex idx = proxyModel->mapFromSource(model->index(begin, AddressTableModel::Address, parent));
    // The index is invalid when the proxy hides the row, for example because it is of the other
    // type or fails the current search. Then nothing is selected and the address stays remembered.
    if (idx.isValid() && (idx.data(Qt::EditRole).toString() == newAddressToSelect)) {
        // Select row of newly created address, once
        ui->tableView->setFocus();
        ui->tableView->selectRow(idx.row());
        // Forgetting the address stops later insertions from moving the user's selection.
        newAddressToSelect.clear();
    }
}
