/*
 * Shows a wallet's balances and its latest transactions, with warnings for alerts and missing
 * sync. setWalletModel() puts a sorted, limited filter between the transaction table and the list,
 * shows the first balances and connects to later changes; setClientModel() does the same for
 * alerts. Balances pass through setBalance(), which caches them so that a change of unit or
 * privacy can redraw without asking the wallet. TxViewDelegate paints the list rows and, while
 * painting, measures them; its width_changed signal carries those widths back to the view and the
 * page, so the list grows to fit.
 */
#include <qt/overviewpage.h>
#include "ui_overviewpage.h"

#include <qt/clientmodel.h>
#include <qt/guiconstants.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactionoverviewwidget.h>
#include <qt/transactiontablemodel.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QStatusTipEvent>

#include <algorithm>
#include <map>

static constexpr int DECORATION_SIZE = 54;
//! Left edge of a row's text, right of its icon.
static constexpr int TEXT_OFFSET = DECORATION_SIZE + 8;
static constexpr int YPAD = 6;
// Both the limit set on the filter and the number of rows the list reserves height for.
static constexpr int NUM_ITEMS = 5;
static constexpr int WATCHONLY_ICON_WIDTH = 16;
static constexpr int WATCHONLY_ICON_GAP = 5;
//! The least room between a recent row's date and its amount.
static constexpr int AMOUNT_DATE_GAP = 8;

/** Paints one recent transaction as two lines: date and amount above, the
 * counterparty below. */
class TxViewDelegate : public QAbstractItemDelegate
{
    Q_OBJECT
public:
    explicit TxViewDelegate(const PlatformStyle* _platformStyle, QObject* parent = nullptr)
        : QAbstractItemDelegate(parent), platformStyle(_platformStyle)
    {
        // A new width must reach the view as sizeHintChanged, or it would keep the row's old
        // layout.
        connect(this, &TxViewDelegate::width_changed, this, &TxViewDelegate::sizeHintChanged);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();

        const QRect& rect = option.rect;
        // A row 54 high leaves (54 - 12) / 2 = 21 for each line, so they start 6 and 27 below the
        // top.
        const int halfheight = (rect.height() - 2 * YPAD) / 2;
        const QRect decorationRect(rect.topLeft(), QSize(DECORATION_SIZE, DECORATION_SIZE));
        const QRect amountRect(rect.left() + TEXT_OFFSET, rect.top() + YPAD, rect.width() - TEXT_OFFSET, halfheight);
        const QRect addressRect(rect.left() + TEXT_OFFSET, rect.top() + YPAD + halfheight, rect.width() - TEXT_OFFSET,
                                halfheight);

        QIcon icon = qvariant_cast<QIcon>(index.data(TransactionTableModel::RawDecorationRole));
        const QDateTime date = index.data(TransactionTableModel::DateRole).toDateTime();
        const QString address = index.data(Qt::DisplayRole).toString();
        const qint64 amount = index.data(TransactionTableModel::AmountRole).toLongLong();
        // Brackets and grey mark an amount that does not count in the
        // available balance yet, as in the history; the wallet's own
        // unconfirmed sends count already.
        const bool counts = index.data(TransactionTableModel::CountsForBalanceRole).toBool();
        const QVariant value = index.data(Qt::ForegroundRole);

        platformStyle->SingleColorIcon(icon).paint(painter, decorationRect);

        QColor foreground = option.palette.color(QPalette::Text);
        if (value.canConvert<QBrush>()) {
            foreground = qvariant_cast<QBrush>(value).color();
        }

        painter->setPen(foreground);
        // The address or label gives way to the row's width, cut short with
        // an ellipsis (and the watch-only icon after it); the width the row
        // would need for all of it is still asked for.
        const bool watch_only = index.data(TransactionTableModel::WatchonlyRole).toBool();
        const int icon_room = watch_only ? WATCHONLY_ICON_GAP + WATCHONLY_ICON_WIDTH : 0;
        QRect boundingRect;
        // boundingRect receives the area of the shortened text as drawn, which is what places the
        // watch-only icon directly after it.
        painter->drawText(addressRect, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(address, Qt::ElideRight,
                                                            std::max(0, addressRect.width() - icon_room)),
                          &boundingRect);
        // Measured on the full text, not the shortened one; otherwise a narrow row would ask only
        // for the width it already has and never grow.
        int address_rect_min_width = GUIUtil::TextWidth(painter->fontMetrics(), address);

        if (watch_only) {
            QIcon iconWatchonly = qvariant_cast<QIcon>(index.data(TransactionTableModel::WatchonlyDecorationRole));
            const QRect watchonlyRect(boundingRect.right() + WATCHONLY_ICON_GAP, rect.top() + YPAD + halfheight,
                                      WATCHONLY_ICON_WIDTH, halfheight);
            iconWatchonly.paint(painter, watchonlyRect);
            address_rect_min_width += WATCHONLY_ICON_GAP + WATCHONLY_ICON_WIDTH;
        }

        // The sign is tested first: a negative amount keeps COLOR_NEGATIVE even when it does not
        // count yet, and only the brackets tell.
        if (amount < 0) {
            foreground = COLOR_NEGATIVE;
        } else if (!counts) {
            foreground = COLOR_UNCONFIRMED;
        } else {
            foreground = option.palette.color(QPalette::Text);
        }
        painter->setPen(foreground);
        QString amountText = ValtrinUnits::formatWithUnit(unit, amount, true, ValtrinUnits::SeparatorStyle::ALWAYS);
        if (!counts) {
            amountText = QStringLiteral("[") + amountText + QStringLiteral("]");
        }
        QRect amount_bounding_rect;
        // Drawn before the date, because the left edge of the drawn amount decides how much room
        // the date gets.
        painter->drawText(amountRect, Qt::AlignRight | Qt::AlignVCenter, amountText, &amount_bounding_rect);

        // The date takes the room the amount leaves, cut short with an
        // ellipsis when the row is too narrow for both: the two never
        // overlap.
        painter->setPen(option.palette.color(QPalette::Text));
        const QString date_text = GUIUtil::dateTimeStr(date);
        // In a row 300 wide starting at 0, the text runs from 62 to 299. An amount 100 wide starts
        // at 200, which leaves the date 200 - 8 - 62 = 130. The lower bound 0 covers an amount
        // that fills the line.
        const QRect date_rect(amountRect.left(), amountRect.top(),
                              std::max(0, amount_bounding_rect.left() - AMOUNT_DATE_GAP - amountRect.left()),
                              amountRect.height());
        QRect date_bounding_rect;
        painter->drawText(date_rect, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(date_text, Qt::ElideRight, date_rect.width()),
                          &date_bounding_rect);
        // The width the row needs is that of the whole date.
        date_bounding_rect.setWidth(GUIUtil::TextWidth(painter->fontMetrics(), date_text) + AMOUNT_DATE_GAP);

        // The whole date and amount are what the row cannot do without.
        const int required_width = amount_bounding_rect.width() + date_bounding_rect.width();
        // The preferred width is the wider of the two lines, while the address line does not count
        // towards the required one.
        const int minimum_width = std::max(address_rect_min_width, required_width);
        // The signal leads to a new layout and so to another paint; comparing with the stored
        // widths ends that cycle once nothing changes. Entries go by row number, so a transaction
        // that moves into a row replaces its widths when painted.
        const auto search = m_minimum_width.find(index.row());
        const auto required = m_required_width.find(index.row());
        if (search == m_minimum_width.end() || search->second != minimum_width || required == m_required_width.end() ||
            required->second != required_width) {
            m_minimum_width[index.row()] = minimum_width;
            m_required_width[index.row()] = required_width;
            Q_EMIT width_changed(index);
        }

        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // A row not painted yet has no entry and asks for the icon and gap alone, 62 wide; after a
        // paint that measured 250 it asks for 312.
        const auto search = m_minimum_width.find(index.row());
        const int minimum_text_width = search == m_minimum_width.end() ? 0 : search->second;
        return {DECORATION_SIZE + 8 + minimum_text_width, DECORATION_SIZE};
    }

    //! The least width of a row painted so far, icon included: its whole
    //! date and amount.
    int requiredWidth() const
    {
        // With rows needing 210 and 240 the result is 62 + 240 = 302; before any paint it is 62.
        int width = 0;
        for (const auto& [row, required] : m_required_width) width = std::max(width, required);
        return TEXT_OFFSET + width;
    }

    // Set by OverviewPage::updateDisplayUnit(), which has to repaint the list because the delegate
    // announces nothing itself.
    int unit{ValtrinUnits::VTN};

Q_SIGNALS:
    //! Emitted when the minimum width of a row's text changed.
    void width_changed(const QModelIndex& index) const;

private:
    const PlatformStyle* platformStyle;
    // Text widths by row number, without the icon. Mutable because paint() is const yet is the
    // only place where they are measured.
    mutable std::map<int, int> m_minimum_width;
    mutable std::map<int, int> m_required_width;
};

#include "overviewpage.moc"

OverviewPage::OverviewPage(const PlatformStyle* platformStyle, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::OverviewPage),
      txdelegate(new TxViewDelegate(platformStyle, this))
{
    ui->setupUi(this);

    // -1 marks that no balance has arrived, and setPrivacy() and updateDisplayUnit() skip the
    // redraw while it stands.
    m_balances.balance = -1;

    // A disabled button keeps the warning's colours.
    QIcon icon = platformStyle->SingleColorIcon(QStringLiteral(":/icons/warning"));
    icon.addPixmap(icon.pixmap(QSize(64, 64), QIcon::Normal), QIcon::Disabled);
    ui->labelTransactionsStatus->setIcon(icon);
    ui->labelWalletStatus->setIcon(icon);

    // The view does not take ownership of its delegate; the page does, as the delegate's parent.
    ui->listTransactions->setItemDelegate(txdelegate);
    ui->listTransactions->setIconSize(QSize(DECORATION_SIZE, DECORATION_SIZE));
    // Room for 5 * (54 + 2) = 280 pixels.
    ui->listTransactions->setMinimumHeight(NUM_ITEMS * (DECORATION_SIZE + 2));
    ui->listTransactions->setAttribute(Qt::WA_MacShowFocusRect, false);

    connect(ui->listTransactions, &TransactionOverviewWidget::clicked, this, &OverviewPage::handleTransactionClicked);
    // The list is never narrower than a row's whole date and amount: the
    // window grows for them rather than cutting the date short.
    connect(txdelegate, &TxViewDelegate::width_changed, this,
            [this] { ui->listTransactions->setMinimumWidth(txdelegate->requiredWidth()); });

    // The page assumes it is out of sync until told otherwise.
    showOutOfSyncWarning(true);
    connect(ui->labelWalletStatus, &QPushButton::clicked, this, &OverviewPage::handleOutOfSyncWarningClicks);
    connect(ui->labelTransactionsStatus, &QPushButton::clicked, this, &OverviewPage::handleOutOfSyncWarningClicks);
}

OverviewPage::~OverviewPage()
{
    delete ui;
}

void OverviewPage::handleTransactionClicked(const QModelIndex& index)
{
    if (filter) {
        // The list's index belongs to the filter, while receivers get one of the transaction
        // table.
        Q_EMIT transactionClicked(filter->mapToSource(index));
    }
}

void OverviewPage::handleOutOfSyncWarningClicks()
{
    Q_EMIT outOfSyncWarningClicked();
}

void OverviewPage::setPrivacy(bool privacy)
{
    m_privacy = privacy;
    if (m_balances.balance != -1) {
        setBalance(m_balances);
    }

    // The rows have no masked form, so the whole list is hidden.
    ui->listTransactions->setVisible(!m_privacy);

    const QString status_tip =
        m_privacy ? tr("Privacy mode activated for the Overview tab. To unmask the values, uncheck Settings->Mask values.")
                  : QString();
    setStatusTip(status_tip);
    // setStatusTip() alone would show only when the pointer next enters the page; the event
    // updates the status bar now, and an empty tip clears the old text.
    QStatusTipEvent event(status_tip);
    QApplication::sendEvent(this, &event);
}

void OverviewPage::setBalance(const interfaces::WalletBalances& balances)
{
    // Cached before the model check, so balances that arrive early are kept and drawn by a later
    // updateDisplayUnit(). On a redraw the argument is m_balances itself, and the assignment
    // changes nothing.
    m_balances = balances;
    if (!walletModel || !walletModel->getOptionsModel()) return;
    const int unit = walletModel->getOptionsModel()->getDisplayUnit();
    const auto fmt = [&](CAmount amount) {
        return ValtrinUnits::formatWithPrivacy(unit, amount, ValtrinUnits::SeparatorStyle::ALWAYS, m_privacy);
    };
    const bool legacy = walletModel->wallet().isLegacy();
    const bool keys_disabled = walletModel->wallet().privateKeysDisabled();
    // Such a wallet can only watch, so its watch-only amounts take the main column.
    if (legacy && keys_disabled) {
        ui->labelBalance->setText(fmt(balances.watch_only_balance));
        ui->labelUnconfirmed->setText(fmt(balances.unconfirmed_watch_only_balance));
        ui->labelImmature->setText(fmt(balances.immature_watch_only_balance));
        ui->labelTotal->setText(fmt(balances.watch_only_balance + balances.unconfirmed_watch_only_balance +
                                    balances.immature_watch_only_balance));
    } else {
        ui->labelBalance->setText(fmt(balances.balance));
        ui->labelUnconfirmed->setText(fmt(balances.unconfirmed_balance));
        ui->labelImmature->setText(fmt(balances.immature_balance));
        ui->labelTotal->setText(fmt(balances.balance + balances.unconfirmed_balance + balances.immature_balance));
        if (legacy) {
            ui->labelWatchAvailable->setText(fmt(balances.watch_only_balance));
            ui->labelWatchPending->setText(fmt(balances.unconfirmed_watch_only_balance));
            ui->labelWatchImmature->setText(fmt(balances.immature_watch_only_balance));
            ui->labelWatchTotal->setText(fmt(balances.watch_only_balance + balances.unconfirmed_watch_only_balance +
                                             balances.immature_watch_only_balance));
        }
    }

    // Immature coins are only worth a line when there are some.
    const bool showImmature = balances.immature_balance != 0;
    // Either kind shows the main immature line, so a watched amount does not stand without its
    // caption.
    const bool showWatchOnlyImmature = balances.immature_watch_only_balance != 0;
    ui->labelImmature->setVisible(showImmature || showWatchOnlyImmature);
    ui->labelImmatureText->setVisible(showImmature || showWatchOnlyImmature);
    ui->labelWatchImmature->setVisible(!keys_disabled && showWatchOnlyImmature);
}

void OverviewPage::updateWatchOnlyLabels(bool showWatchOnly)
{
    ui->labelSpendable->setVisible(showWatchOnly);
    ui->labelWatchonly->setVisible(showWatchOnly);
    ui->lineWatchBalance->setVisible(showWatchOnly);
    ui->labelWatchAvailable->setVisible(showWatchOnly);
    ui->labelWatchPending->setVisible(showWatchOnly);
    ui->labelWatchTotal->setVisible(showWatchOnly);

    // Only hides: whether the immature label shows depends on its amount, which setBalance()
    // decides.
    if (!showWatchOnly) {
        ui->labelWatchImmature->hide();
    }
}

void OverviewPage::setClientModel(ClientModel* model)
{
    clientModel = model;
    if (model) {
        connect(model, &ClientModel::alertsChanged, this, &OverviewPage::updateAlerts);
        // The signal reports later changes only, so the current warnings are fetched once here.
        updateAlerts(model->getStatusBarWarnings());
    }
}

void OverviewPage::setWalletModel(WalletModel* model)
{
    walletModel = model;
    if (model && model->getOptionsModel()) {
        // A fresh filter for each wallet; assigning it drops the previous one.
        filter = std::make_unique<TransactionFilterProxy>();
        filter->setSourceModel(model->getTransactionTableModel());
        filter->setLimit(NUM_ITEMS);
        filter->setDynamicSortFilter(true);
        filter->setSortRole(Qt::EditRole);
        filter->setShowInactive(false);
        filter->sort(TransactionTableModel::Date, Qt::DescendingOrder);

        // The view does not own the filter; the page keeps it alive.
        ui->listTransactions->setModel(filter.get());
        ui->listTransactions->setModelColumn(TransactionTableModel::ToAddress);

        interfaces::Wallet& wallet = model->wallet();
        setBalance(wallet.getBalances());
        connect(model, &WalletModel::balanceChanged, this, &OverviewPage::setBalance);

        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &OverviewPage::updateDisplayUnit);

        // A wallet without private keys already shows watch-only amounts in the main column, so
        // the second column stays away.
        updateWatchOnlyLabels(wallet.haveWatchOnly() && !wallet.privateKeysDisabled());
        // The page as context: a page gone before its model hears nothing more.
        connect(model, &WalletModel::notifyWatchonlyChanged, this, [this](bool showWatchOnly) {
            updateWatchOnlyLabels(showWatchOnly && !walletModel->wallet().privateKeysDisabled());
        });
    }

    // Hands the delegate its first unit; with a null model the call does nothing.
    updateDisplayUnit();
}

void OverviewPage::updateDisplayUnit()
{
    if (walletModel && walletModel->getOptionsModel()) {
        if (m_balances.balance != -1) {
            setBalance(m_balances);
        }
        txdelegate->unit = walletModel->getOptionsModel()->getDisplayUnit();
        ui->listTransactions->update();
    }
}

void OverviewPage::updateAlerts(const QString& warnings)
{
    // An empty text means no alerts and hides the label.
    ui->labelAlerts->setVisible(!warnings.isEmpty());
    ui->labelAlerts->setText(warnings);
}

void OverviewPage::showOutOfSyncWarning(bool fShow)
{
    ui->labelWalletStatus->setVisible(fShow);
    ui->labelTransactionsStatus->setVisible(fShow);
}
