/*
 * Shows a wallet's history as a filterable, sortable table with a context menu, CSV export and
 * detail dialogs. The constructor builds the widgets and wires them. setModel() then puts a
 * TransactionFilterProxy between the wallet's TransactionTableModel and the table view, and the
 * filter slots do nothing until that proxy exists. Filter widgets write their choices into the
 * proxy, so the table and the export see the same filtered rows. Row actions read the selected row
 * through the model's roles and pass its hash or address to the wallet, the address book or the
 * clipboard. Indexes of the source model must be mapped through the proxy before the view can use
 * them.
 */
#include <qt/transactionview.h>

#include <qt/addresstablemodel.h>
#include <qt/csvmodelwriter.h>
#include <qt/editaddressdialog.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/transactiondescdialog.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>

#include <node/ui_interface.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPoint>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

//! The first selected row of `view`, in column 0, if any.
std::optional<QModelIndex> FirstSelected(const QTableView* view)
{
    // The view has a selection model only once a model has been set, so an action triggered
    // earlier ends here.
    if (!view->selectionModel()) return std::nullopt;
    // Only rows selected across their full width are returned, which the SelectRows behaviour set
    // in setModel() guarantees for user selections. The order is that of the selection, not
    // necessarily that of the rows on screen.
    const QModelIndexList selection = view->selectionModel()->selectedRows(0);
    if (selection.isEmpty()) return std::nullopt;
    return selection.first();
}

} // namespace

// Builds everything that needs no wallet. The filter row is laid out first, then the hidden date
// range bar and the table are stacked below it. Most children are given this widget as parent, and
// the rest are adopted when their layout is added, so nothing here is deleted by hand.
TransactionView::TransactionView(const PlatformStyle* platformStyle, QWidget* parent) : QWidget(parent)
{
    setContentsMargins(0, 0, 0, 0);

    QHBoxLayout* hlayout = new QHBoxLayout();
    hlayout->setContentsMargins(0, 0, 0, 0);

    if (platformStyle->getUseExtraSpacing()) {
        hlayout->setSpacing(5);
        hlayout->addSpacing(26);
    } else {
        hlayout->setSpacing(0);
        hlayout->addSpacing(23);
    }

    watchOnlyWidget = new QComboBox(this);
    watchOnlyWidget->setFixedWidth(24);
    // The filter value travels as item data. chooseWatchonly() reads that data instead of the
    // position, so entries can be reordered without touching the slot. The same holds for the date
    // and type boxes below.
    watchOnlyWidget->addItem(QString(), TransactionFilterProxy::WatchOnlyFilter_All);
    watchOnlyWidget->addItem(platformStyle->SingleColorIcon(QStringLiteral(":/icons/eye_plus")), QString(),
                             TransactionFilterProxy::WatchOnlyFilter_Yes);
    watchOnlyWidget->addItem(platformStyle->SingleColorIcon(QStringLiteral(":/icons/eye_minus")), QString(),
                             TransactionFilterProxy::WatchOnlyFilter_No);
    hlayout->addWidget(watchOnlyWidget);

    dateWidget = new QComboBox(this);
    dateWidget->setFixedWidth(platformStyle->getUseExtraSpacing() ? 121 : 120);
    dateWidget->addItem(tr("All"), All);
    dateWidget->addItem(tr("Today"), Today);
    dateWidget->addItem(tr("This week"), ThisWeek);
    dateWidget->addItem(tr("This month"), ThisMonth);
    dateWidget->addItem(tr("Last month"), LastMonth);
    dateWidget->addItem(tr("This year"), ThisYear);
    dateWidget->addItem(tr("Range..."), Range);
    hlayout->addWidget(dateWidget);

    typeWidget = new QComboBox(this);
    typeWidget->setFixedWidth(platformStyle->getUseExtraSpacing() ? 121 : 120);
    typeWidget->addItem(tr("All"), TransactionFilterProxy::ALL_TYPES);
    // Type filters are sets of bits joined with OR, which lets one entry cover two record types:
    // "Received with" matches both RecvWithAddress and RecvFromOther.
    typeWidget->addItem(tr("Received with"), TransactionFilterProxy::TYPE(WalletTxRecord::RecvWithAddress) |
                                                 TransactionFilterProxy::TYPE(WalletTxRecord::RecvFromOther));
    typeWidget->addItem(tr("Sent to"), TransactionFilterProxy::TYPE(WalletTxRecord::SendToAddress) |
                                           TransactionFilterProxy::TYPE(WalletTxRecord::SendToOther));
    typeWidget->addItem(tr("To yourself"), TransactionFilterProxy::TYPE(WalletTxRecord::SendToSelf));
    typeWidget->addItem(tr("Mined"), TransactionFilterProxy::TYPE(WalletTxRecord::Generated));
    typeWidget->addItem(tr("Other"), TransactionFilterProxy::TYPE(WalletTxRecord::Other));
    hlayout->addWidget(typeWidget);

    search_widget = new QLineEdit(this);
    search_widget->setPlaceholderText(tr("Enter address, transaction id, or label to search"));
    hlayout->addWidget(search_widget);

    amountWidget = new QLineEdit(this);
    amountWidget->setPlaceholderText(tr("Min amount"));
    amountWidget->setFixedWidth(platformStyle->getUseExtraSpacing() ? 97 : 100);
    QDoubleValidator* amountValidator = new QDoubleValidator(0, 1e20, 8, this);
    // The C locale fixes the decimal separator to a point whatever the system's language, and
    // group separators are refused: "1.5" can be typed, "1,000" cannot. Unfinished input, such as
    // an empty field, still emits textChanged, so changedAmount() has to cope with text that does
    // not parse.
    QLocale amountLocale(QLocale::C);
    amountLocale.setNumberOptions(QLocale::RejectGroupSeparator);
    amountValidator->setLocale(amountLocale);
    amountWidget->setValidator(amountValidator);
    hlayout->addWidget(amountWidget);

    QVBoxLayout* vlayout = new QVBoxLayout(this);
    vlayout->setContentsMargins(0, 0, 0, 0);
    vlayout->setSpacing(0);

    QTableView* view = new QTableView(this);
    view->setObjectName(QStringLiteral("transactionView"));
    vlayout->addLayout(hlayout);
    // The frame comes back without a parent and is adopted by the layout here. It sits between the
    // filters and the table and takes no room while hidden.
    vlayout->addWidget(createDateRangeWidget());
    vlayout->addWidget(view);
    vlayout->setSpacing(0);
    int width = view->verticalScrollBar()->sizeHint().width();
    // Line the amount field up with the table's amount column.
    if (platformStyle->getUseExtraSpacing()) {
        hlayout->addSpacing(width + 2);
    } else {
        hlayout->addSpacing(width);
    }
    // The bar is shown even when the rows fit, so the width reserved for it at the end of the
    // filter row stays right.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves the focus out of the table instead of from cell to cell.
    view->setTabKeyNavigation(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Key presses reach eventFilter() before the table handles them, which is what lets Ctrl+C
    // copy a whole transaction.
    view->installEventFilter(this);

    transactionView = view;

    // Text filters run once typing pauses, not on every keystroke.
    QTimer* amount_typing_delay = new QTimer(this);
    // A single-shot timer filters once per pause. Each change of the text calls start(), which
    // restarts a running timer, so the timeout comes input_filter_delay after the last change and
    // not after the first.
    amount_typing_delay->setSingleShot(true);
    amount_typing_delay->setInterval(input_filter_delay);

    QTimer* prefix_typing_delay = new QTimer(this);
    prefix_typing_delay->setSingleShot(true);
    prefix_typing_delay->setInterval(input_filter_delay);

    // The four actions kept as members are those contextualMenu() enables or disables for the
    // selected row. The others stay enabled and can be local, with this widget as their owner.
    abandonAction = new QAction(tr("Abandon transaction"), this);
    bumpFeeAction = new QAction(tr("Increase transaction fee"), this);
    bumpFeeAction->setObjectName(QStringLiteral("bumpFeeAction"));
    copyAddressAction = new QAction(tr("Copy address"), this);
    copyLabelAction = new QAction(tr("Copy label"), this);
    QAction* copyAmountAction = new QAction(tr("Copy amount"), this);
    QAction* copyTxIDAction = new QAction(tr("Copy transaction ID"), this);
    QAction* copyTxHexAction = new QAction(tr("Copy raw transaction"), this);
    QAction* copyTxPlainText = new QAction(tr("Copy full transaction details"), this);
    QAction* editLabelAction = new QAction(tr("Edit label"), this);
    QAction* showDetailsAction = new QAction(tr("Show transaction details"), this);

    contextMenu = new QMenu(this);
    contextMenu->setObjectName(QStringLiteral("contextMenu"));
    contextMenu->addAction(copyAddressAction);
    contextMenu->addAction(copyLabelAction);
    contextMenu->addAction(copyAmountAction);
    contextMenu->addAction(copyTxIDAction);
    contextMenu->addAction(copyTxHexAction);
    contextMenu->addAction(copyTxPlainText);
    contextMenu->addAction(showDetailsAction);
    contextMenu->addSeparator();
    contextMenu->addAction(bumpFeeAction);
    contextMenu->addAction(abandonAction);
    contextMenu->addAction(editLabelAction);

    // activated is sent for a choice made by the user, even when the same entry is picked again,
    // and not for changes made by code. Picking "Today" again after midnight therefore moves the
    // range to the new day.
    connect(dateWidget, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseDate);
    connect(typeWidget, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseType);
    connect(watchOnlyWidget, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseWatchonly);
    connect(amountWidget, &QLineEdit::textChanged, amount_typing_delay, qOverload<>(&QTimer::start));
    connect(amount_typing_delay, &QTimer::timeout, this, &TransactionView::changedAmount);
    connect(search_widget, &QLineEdit::textChanged, prefix_typing_delay, qOverload<>(&QTimer::start));
    connect(prefix_typing_delay, &QTimer::timeout, this, &TransactionView::changedSearch);

    // The view's signal is passed on as this widget's own signal of the same name, so outside
    // listeners and showDetails() are served by one emission.
    connect(view, &QTableView::doubleClicked, this, &TransactionView::doubleClicked);
    connect(view, &QTableView::customContextMenuRequested, this, &TransactionView::contextualMenu);

    connect(bumpFeeAction, &QAction::triggered, this, &TransactionView::bumpFee);
    connect(abandonAction, &QAction::triggered, this, &TransactionView::abandonTx);
    connect(copyAddressAction, &QAction::triggered, this, &TransactionView::copyAddress);
    connect(copyLabelAction, &QAction::triggered, this, &TransactionView::copyLabel);
    connect(copyAmountAction, &QAction::triggered, this, &TransactionView::copyAmount);
    connect(copyTxIDAction, &QAction::triggered, this, &TransactionView::copyTxID);
    connect(copyTxHexAction, &QAction::triggered, this, &TransactionView::copyTxHex);
    connect(copyTxPlainText, &QAction::triggered, this, &TransactionView::copyTxPlainText);
    connect(editLabelAction, &QAction::triggered, this, &TransactionView::editLabel);
    connect(showDetailsAction, &QAction::triggered, this, &TransactionView::showDetails);
    // Double-clicking a row opens its details.
    connect(this, &TransactionView::doubleClicked, this, &TransactionView::showDetails);
    // Highlight the replacement after a fee bump.
    connect(this, &TransactionView::bumpedFee, this, [this](const uint256& txid) { focusTransaction(txid); });
}

// Attaches the wallet. Null only replaces the stored pointer and returns. A call with a model
// creates a new proxy and appends the explorer entries to the context menu, so it is meant to run
// once per view. Afterwards a non-null model implies that the proxy exists, which exportClicked()
// relies on.
void TransactionView::setModel(WalletModel* _model)
{
    this->model = _model;
    if (!_model) return;

    transactionProxyModel = new TransactionFilterProxy(this);
    transactionProxyModel->setSourceModel(_model->getTransactionTableModel());
    // Rows are filtered and sorted again as the source model announces changes, so new
    // transactions and changed statuses find their place without a call from here.
    transactionProxyModel->setDynamicSortFilter(true);
    transactionProxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    transactionProxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    transactionProxyModel->setSortRole(Qt::EditRole);

    transactionView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    transactionView->setModel(transactionProxyModel);
    transactionView->setAlternatingRowColors(true);
    transactionView->setSelectionBehavior(QAbstractItemView::SelectRows);
    transactionView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The indicator must be set before sorting is enabled: setSortingEnabled(true) sorts at once
    // by the section and order the header shows. This way the table starts with the newest date on
    // top.
    transactionView->horizontalHeader()->setSortIndicator(TransactionTableModel::Date, Qt::DescendingOrder);
    transactionView->setSortingEnabled(true);
    transactionView->verticalHeader()->hide();

    // The date and amount columns hold their widest texts whole: a full
    // date, and the largest amount in any unit, negative and in the
    // brackets of an unconfirmed one. The address column takes the rest.
    QStringList widest_amounts;
    // Every unit is measured, not just the current one, because the display unit can change later
    // while these widths are computed once.
    for (const int unit : ValtrinUnits::availableUnits()) {
        widest_amounts << QLatin1Char('[') +
                              ValtrinUnits::format(unit, -ValtrinUnits::maxMoney(), false,
                                                   ValtrinUnits::SeparatorStyle::ALWAYS) +
                              QLatin1Char(']');
    }
    // The constants are lower bounds. A large font widens the column to fit its text, while a
    // small one does not shrink it below the constant. The date column follows the same rule.
    const int amount_width =
        std::max<int>(AMOUNT_MINIMUM_COLUMN_WIDTH, GUIUtil::TextColumnWidth(transactionView, widest_amounts));
    const int date_width =
        std::max<int>(DATE_COLUMN_WIDTH, GUIUtil::TextColumnWidth(transactionView, GUIUtil::WidestDateTimeStrs()));

    transactionView->setColumnWidth(TransactionTableModel::Status, STATUS_COLUMN_WIDTH);
    transactionView->setColumnWidth(TransactionTableModel::Watchonly, WATCHONLY_COLUMN_WIDTH);
    transactionView->setColumnWidth(TransactionTableModel::Date, date_width);
    transactionView->setColumnWidth(TransactionTableModel::Type, TYPE_COLUMN_WIDTH);
    transactionView->setColumnWidth(TransactionTableModel::Amount, amount_width);

    // Created after the model and the column widths are in place. resizeEvent() tests this
    // pointer, since a resize can come before setModel().
    columnResizingFixer =
        new GUIUtil::TableViewLastColumnResizingFixer(transactionView, amount_width, MINIMUM_COLUMN_WIDTH, this);

    if (_model->getOptionsModel()) {
        // Block explorers configured by the user; "%s" takes the id. Only web
        // addresses are offered: anything else would hand an arbitrary
        // scheme to the desktop's handler.
        const QStringList listUrls =
            _model->getOptionsModel()->getThirdPartyTxUrls().split(QLatin1Char('|'), Qt::SkipEmptyParts);
        bool first = true;
        for (const QString& entry : listUrls) {
            const QString url = entry.trimmed();
            const QUrl parsed(url, QUrl::StrictMode);
            const QString host = parsed.host();
            const QString scheme = parsed.scheme().toLower();
            // Unusable entries are skipped silently: of two entries, one with the scheme https and
            // one with ftp, only the first gets an action. The host serves as the menu text, so an
            // entry without one could not be shown either.
            if (host.isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) continue;
            QAction* thirdPartyTxUrlAction = new QAction(host, this);
            // The separator is added together with the first accepted entry, so a list that yields
            // none leaves no stray line at the end of the menu.
            if (first) {
                contextMenu->addSeparator();
                first = false;
            }
            contextMenu->addAction(thirdPartyTxUrlAction);
            // The lambda keeps its own copy of the address because the list goes away when
            // setModel() returns. Capturing this is sound because the action is a child of this
            // widget and goes away with it.
            connect(thirdPartyTxUrlAction, &QAction::triggered, [this, url] { openThirdPartyTxUrl(url); });
        }
    }

    // The signal reports later changes only, so the present state is applied by hand first.
    updateWatchOnlyColumn(_model->wallet().haveWatchOnly());
    connect(_model, &WalletModel::notifyWatchonlyChanged, this, &TransactionView::updateWatchOnlyColumn);
}

// Turns a preset into the start and end handed to the proxy, from the given day alone, without
// reading the clock or any widget. Boundaries are starts of days in local time. Presets that run
// up to now use MAX_DATE as their end, so transactions arriving later still match. All and unknown
// values get the full span, as would Range, which chooseDate() handles before calling here.
std::pair<QDateTime, QDateTime> TransactionView::dateRangeFor(int choice, const QDate& today)
{
    const QDate first_of_month(today.year(), today.month(), 1);
    switch (choice) {
    case Today:
        return {today.startOfDay(), TransactionFilterProxy::MAX_DATE};
    // On Wednesday the 15th, dayOfWeek() is 3, so two days are taken off and the range starts on
    // Monday the 13th. On a Sunday six days are taken off, which stays within the week that is
    // ending.
    case ThisWeek:
        // Weeks start on Monday (day 1); Sunday is day 7.
        return {today.addDays(-(today.dayOfWeek() - 1)).startOfDay(), TransactionFilterProxy::MAX_DATE};
    case ThisMonth:
        return {first_of_month.startOfDay(), TransactionFilterProxy::MAX_DATE};
    case LastMonth:
        // Stepping back from the first of the month avoids the clamping addMonths() does for days
        // the shorter month lacks. In January it gives 1 December of the year before.
        return {first_of_month.addMonths(-1).startOfDay(), first_of_month.startOfDay()};
    case ThisYear:
        return {QDate(today.year(), 1, 1).startOfDay(), TransactionFilterProxy::MAX_DATE};
    default:
        return {TransactionFilterProxy::MIN_DATE, TransactionFilterProxy::MAX_DATE};
    }
}

void TransactionView::chooseDate(int idx)
{
    if (!transactionProxyModel) return;
    // The range bar is hidden for whatever choice was made and shown again just for Range, so
    // leaving Range needs no case of its own.
    dateRangeWidget->setVisible(false);
    const int choice = dateWidget->itemData(idx).toInt();
    if (choice == Range) {
        dateRangeWidget->setVisible(true);
        // Applies the dates already in the two fields, since showing the bar changes neither and
        // so sends no signal.
        dateRangeChanged();
        return;
    }
    // The range is fixed at the moment of choosing. It does not move on at midnight while the
    // window stays open.
    const auto [from, to] = dateRangeFor(choice, QDate::currentDate());
    transactionProxyModel->setDateRange(from, to);
}

void TransactionView::chooseType(int idx)
{
    if (!transactionProxyModel) return;
    transactionProxyModel->setTypeFilter(typeWidget->itemData(idx).toUInt());
}

void TransactionView::chooseWatchonly(int idx)
{
    if (!transactionProxyModel) return;
    transactionProxyModel->setWatchOnlyFilter(
        static_cast<TransactionFilterProxy::WatchOnlyFilter>(watchOnlyWidget->itemData(idx).toInt()));
}

void TransactionView::changedSearch()
{
    if (!transactionProxyModel) return;
    transactionProxyModel->setSearchString(search_widget->text());
}

// Reads the typed minimum in the unit the wallet displays, or in VTN when no options are
// available. Text that does not parse, such as an emptied field, sets the minimum to 0 instead of
// keeping the previous one, so clearing the field undoes the filter.
void TransactionView::changedAmount()
{
    if (!transactionProxyModel) return;
    CAmount amount_parsed = 0;
    const int unit = model && model->getOptionsModel() ? model->getOptionsModel()->getDisplayUnit()
                                                        : ValtrinUnits::VTN;
    if (ValtrinUnits::parse(unit, amountWidget->text(), &amount_parsed)) {
        transactionProxyModel->setMinAmount(amount_parsed);
    } else {
        transactionProxyModel->setMinAmount(0);
    }
}

void TransactionView::exportClicked()
{
    if (!model || !model->getOptionsModel()) return;

    const QString filename = GUIUtil::getSaveFileName(this, tr("Export Transaction History"), QString(),
                                                      tr("Comma separated file (*.csv)"), nullptr);
    // A null name means the user cancelled the dialog, which is not reported as a failure.
    if (filename.isNull()) return;

    CSVModelWriter writer(filename);

    // Columns of the filtered, sorted view: what the user sees is what is
    // written.
    writer.setModel(transactionProxyModel);
    // The custom roles give the same answer in any column of a row, so column 0 stands for them.
    // Watchonly and Type are read through their own columns instead, Type with its edit value.
    writer.addColumn(tr("Confirmed"), 0, TransactionTableModel::ConfirmedRole);
    if (model->wallet().haveWatchOnly()) {
        writer.addColumn(tr("Watch-only"), TransactionTableModel::Watchonly);
    }
    writer.addColumn(tr("Date"), 0, TransactionTableModel::DateRole);
    writer.addColumn(tr("Type"), TransactionTableModel::Type, Qt::EditRole);
    writer.addColumn(tr("Label"), 0, TransactionTableModel::LabelRole);
    writer.addColumn(tr("Address"), 0, TransactionTableModel::AddressRole);
    writer.addColumn(ValtrinUnits::getAmountColumnTitle(model->getOptionsModel()->getDisplayUnit()), 0,
                     TransactionTableModel::FormattedAmountRole);
    writer.addColumn(tr("ID"), 0, TransactionTableModel::TxHashRole);

    // Both outcomes are reported through the message signal, so the window that shows this view
    // decides how to display them.
    if (!writer.write()) {
        Q_EMIT message(tr("Exporting Failed"),
                       tr("There was an error trying to save the transaction history to %1.").arg(filename),
                       CClientUIInterface::MSG_ERROR);
    } else {
        Q_EMIT message(tr("Exporting Successful"),
                       tr("The transaction history was successfully saved to %1.").arg(filename),
                       CClientUIInterface::MSG_INFORMATION);
    }
}

// Enables the actions for the first selected row, then opens the menu. With several rows selected,
// that row alone decides, in line with the slots below that act on FirstSelected(). The wallet is
// asked each time because whether a transaction can be abandoned or bumped changes as blocks
// arrive.
void TransactionView::contextualMenu(const QPoint& point)
{
    const QModelIndex index = transactionView->indexAt(point);
    const QModelIndexList selection = transactionView->selectionModel()
                                          ? transactionView->selectionModel()->selectedRows(0)
                                          : QModelIndexList();
    if (selection.empty()) return;

    const uint256 hash = uint256S(selection.at(0).data(TransactionTableModel::TxHashRole).toString().toStdString());
    abandonAction->setEnabled(model->wallet().transactionCanBeAbandoned(hash));
    bumpFeeAction->setEnabled(model->wallet().transactionCanBeBumped(hash));
    copyAddressAction->setEnabled(GUIUtil::hasEntryData(transactionView, 0, TransactionTableModel::AddressRole));
    copyLabelAction->setEnabled(GUIUtil::hasEntryData(transactionView, 0, TransactionTableModel::LabelRole));

    // A click on the empty area below the rows opens no menu, even if rows are still selected. The
    // point is relative to the viewport, so it is mapped from there: mapping from the view itself
    // would be off by the height of the header.
    if (index.isValid()) {
        GUIUtil::PopupMenu(contextMenu, transactionView->viewport()->mapToGlobal(point));
    }
}

void TransactionView::abandonTx()
{
    const auto selected = FirstSelected(transactionView);
    if (!selected) return;

    const QString hashQStr = selected->data(TransactionTableModel::TxHashRole).toString();
    const uint256 hash = uint256S(hashQStr.toStdString());

    // A refused abandon leaves the transaction as it was: its rows stay.
    if (model->wallet().abandonTransaction(hash)) {
        // Uses the same entry point as the wallet's own notifications, with the hash as the hex
        // string it expects, so the table reacts at once.
        model->getTransactionTableModel()->updateTransaction(hashQStr, CT_UPDATED, false);
    }
}

// Replaces the first selected transaction by one with a higher fee, then brings the replacement
// into view. The steps after success depend on their order: the table must have learnt of the new
// transaction before bumpedFee is emitted.
void TransactionView::bumpFee()
{
    const auto selected = FirstSelected(transactionView);
    if (!selected) return;

    // The hash is taken out before the wallet is called: rows may be inserted or removed
    // meanwhile, and a plain model index must not be used after that.
    const QString hashQStr = selected->data(TransactionTableModel::TxHashRole).toString();
    const uint256 hash = uint256S(hashQStr.toStdString());

    uint256 newHash;
    // The wallet model asks the user and reports failures itself.
    if (model->bumpFee(hash, newHash)) {
        transactionView->clearSelection();
        model->getTransactionTableModel()->updateTransaction(hashQStr, CT_UPDATED, true);
        // Changes reported by the wallet reach the table as queued calls. Running the event loop
        // here lets those already waiting add the replacement's rows. Without it,
        // focusTransaction(), which is connected to bumpedFee, could search for a hash the table
        // does not have yet.
        qApp->processEvents();
        Q_EMIT bumpedFee(newHash);
    }
}

// This slot and the copy slots after it differ in the role alone. Column 0 is enough because these
// roles do not depend on the column.
void TransactionView::copyAddress()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::AddressRole);
}

void TransactionView::copyLabel()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::LabelRole);
}

void TransactionView::copyAmount()
{
    // This role leaves out the brackets of an unconfirmed amount, so the clipboard gets the bare
    // number.
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::FormattedAmountRole);
}

void TransactionView::copyTxID()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::TxHashRole);
}

void TransactionView::copyTxHex()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::TxHexRole);
}

void TransactionView::copyTxPlainText()
{
    GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::TxPlainTextRole);
}

// Opens the address book dialog for the first selected row's address. A known address is edited in
// its existing entry; an unknown one is offered as a new sending address with the address filled
// in. Both dialogs are modal, so the stack objects live until the user is done.
void TransactionView::editLabel()
{
    if (!transactionView->selectionModel() || !model) return;
    const QModelIndexList selection = transactionView->selectionModel()->selectedRows();
    if (selection.isEmpty()) return;
    AddressTableModel* addressBook = model->getAddressTableModel();
    if (!addressBook) return;
    const QString address = selection.at(0).data(TransactionTableModel::AddressRole).toString();
    if (address.isEmpty()) {
        // A transaction without an address has no label to edit.
        return;
    }
    // The lookup gives the row in the address book, or -1 when the address is not in it.
    const int idx = addressBook->lookupAddress(address);
    if (idx != -1) {
        const QString type =
            addressBook->index(idx, 0).data(AddressTableModel::TypeRole).toString();
        // The dialog has separate modes for the wallet's own addresses and for those of others, so
        // the entry's stored type picks the mode before the row is loaded.
        EditAddressDialog dlg(type == AddressTableModel::Receive ? EditAddressDialog::EditReceivingAddress
                                                                 : EditAddressDialog::EditSendingAddress,
                              this);
        dlg.setModel(addressBook);
        dlg.loadRow(idx);
        dlg.exec();
    } else {
        EditAddressDialog dlg(EditAddressDialog::NewSendingAddress, this);
        dlg.setModel(addressBook);
        dlg.setAddress(address);
        dlg.exec();
    }
}

void TransactionView::showDetails()
{
    const auto selected = FirstSelected(transactionView);
    if (!selected) return;
    // The dialog is not modal and gets no parent, so several can be open side by side.
    // WA_DeleteOnClose frees each one when it is closed, as no pointer to it is kept.
    TransactionDescDialog* dlg = new TransactionDescDialog(*selected);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
}

// The address is taken by value because replace() changes it in place: the menu action's copy
// keeps its "%s" for the next click. Every "%s" is replaced by the hash, and an address without
// one is opened unchanged.
void TransactionView::openThirdPartyTxUrl(QString url)
{
    const auto selected = FirstSelected(transactionView);
    if (!selected) return;
    QDesktopServices::openUrl(
        QUrl::fromUserInput(url.replace(QLatin1String("%s"), selected->data(TransactionTableModel::TxHashRole).toString())));
}

// Builds the bar with the two date fields and stores it in dateRangeWidget, which chooseDate()
// shows and hides. The caller must put the returned frame into a layout to give it an owner.
QWidget* TransactionView::createDateRangeWidget()
{
    dateRangeWidget = new QFrame();
    dateRangeWidget->setFrameStyle(QFrame::Panel | QFrame::Raised);
    dateRangeWidget->setContentsMargins(1, 1, 1, 1);
    QHBoxLayout* layout = new QHBoxLayout(dateRangeWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(23);
    layout->addWidget(new QLabel(tr("Range:")));

    dateFrom = new QDateTimeEdit(this);
    dateFrom->setDisplayFormat(QStringLiteral("dd/MM/yy"));
    dateFrom->setCalendarPopup(true);
    dateFrom->setMinimumWidth(100);
    // With today's date in the other field, the initial range covers eight calendar days: on the
    // 15th it runs from the 8th through the 15th.
    dateFrom->setDate(QDate::currentDate().addDays(-7));
    layout->addWidget(dateFrom);
    layout->addWidget(new QLabel(tr("to")));

    dateTo = new QDateTimeEdit(this);
    dateTo->setDisplayFormat(QStringLiteral("dd/MM/yy"));
    dateTo->setCalendarPopup(true);
    dateTo->setMinimumWidth(100);
    dateTo->setDate(QDate::currentDate());
    layout->addWidget(dateTo);
    layout->addStretch();

    dateRangeWidget->setVisible(false);

    // Connected after the initial dates are set, so filling the fields does not trigger the
    // filter.
    connect(dateFrom, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    connect(dateTo, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);

    return dateRangeWidget;
}

void TransactionView::dateRangeChanged()
{
    if (!transactionProxyModel) return;
    // The end is the start of the day after the chosen one, so the whole last day is covered: 8th
    // to 15th becomes the start of the 8th to the start of the 16th.
    transactionProxyModel->setDateRange(dateFrom->date().startOfDay(), dateTo->date().addDays(1).startOfDay());
}

// Takes an index of the source table model, not of the proxy. A row hidden by the current filters
// maps to an invalid index, and there is then nothing to scroll to.
void TransactionView::focusTransaction(const QModelIndex& idx)
{
    if (!transactionProxyModel) return;
    const QModelIndex targetIdx = transactionProxyModel->mapFromSource(idx);
    transactionView->scrollTo(targetIdx);
    transactionView->setCurrentIndex(targetIdx);
    transactionView->setFocus();
}

// Selects every row of one transaction. The table holds a row per history record, so a single hash
// can match several rows.
void TransactionView::focusTransaction(const uint256& txid)
{
    if (!transactionProxyModel) return;

    // The limit of -1 asks for all matches instead of the first. The full 64-digit id is searched
    // for, so matching by its start amounts to equality.
    const QModelIndexList results = model->getTransactionTableModel()->match(
        model->getTransactionTableModel()->index(0, 0), TransactionTableModel::TxHashRole,
        QString::fromStdString(txid.ToString()), -1, Qt::MatchStartsWith | Qt::MatchWrap);

    transactionView->setFocus();
    // The old selection is dropped once, before the loop. Inside it, rows are added with Select
    // and not ClearAndSelect, which would leave just the last match selected.
    transactionView->selectionModel()->clearSelection();
    bool first = true;
    for (const QModelIndex& index : results) {
        const QModelIndex targetIndex = transactionProxyModel->mapFromSource(index);
        transactionView->selectionModel()->select(targetIndex,
                                                  QItemSelectionModel::Rows | QItemSelectionModel::Select);
        transactionView->scrollTo(targetIndex);
        // Selecting the later rows may scroll the first out of view again.
        if (first) {
            transactionView->scrollTo(targetIndex);
            first = false;
        }
    }
}

// The base class handles the event first. Then the address column takes up the changed width,
// while the other columns keep theirs.
void TransactionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (columnResizingFixer) {
        columnResizingFixer->stretchColumnWidth(TransactionTableModel::ToAddress);
    }
}

// Makes Ctrl+C on the table copy the full plain text of the transaction. Returning true ends the
// handling there; otherwise the table's built-in copy would put the current cell's text on the
// clipboard instead. Everything else goes on to the base class.
bool TransactionView::eventFilter(QObject* obj, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* ke = static_cast<QKeyEvent*>(event);
        // testFlag() asks for Ctrl without ruling out other modifiers, so Ctrl+Shift+C copies as
        // well.
        if (ke->key() == Qt::Key_C && ke->modifiers().testFlag(Qt::ControlModifier)) {
            GUIUtil::copyEntryData(transactionView, 0, TransactionTableModel::TxPlainTextRole);
            return true;
        }
    }
    return QWidget::eventFilter(obj, event);
}

// Keeps the filter box and the table column in step: both are of use only while the wallet watches
// addresses. Called once from setModel() and then on each notification from the wallet model.
void TransactionView::updateWatchOnlyColumn(bool fHaveWatchOnly)
{
    watchOnlyWidget->setVisible(fHaveWatchOnly);
    transactionView->setColumnHidden(TransactionTableModel::Watchonly, !fHaveWatchOnly);
}
