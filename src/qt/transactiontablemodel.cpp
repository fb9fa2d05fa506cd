/*
 * Presents the wallet's transaction records as table rows and keeps them in step with the wallet.
 * Wallet callbacks go through a shared queue, which posts each change by name to the model's
 * thread; there a binary search in a hash-sorted list finds the rows to insert, remove or mark
 * stale. A view asks index() for a row, which refreshes the status when it can and stores a
 * pointer to the record, and data() formats that record by role. Teardown has to disconnect the
 * callbacks and detach the queue before the row store is deleted.
 */
#include <qt/transactiontablemodel.h>

#include <core_io.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <qt/addresstablemodel.h>
#include <qt/guiconstants.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/transactiondesc.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>
#include <sync.h>
#include <uint256.h>
#include <util/check.h>
#include <wallet/wallet.h>

#include <QColor>
#include <QDateTime>
#include <QDebug>
#include <QIcon>
#include <QList>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Header alignment of each column.
const int column_alignments[] = {
    Qt::AlignLeft | Qt::AlignVCenter,  /* status */
    Qt::AlignLeft | Qt::AlignVCenter,  /* watchonly */
    Qt::AlignLeft | Qt::AlignVCenter,  /* date */
    Qt::AlignLeft | Qt::AlignVCenter,  /* type */
    Qt::AlignLeft | Qt::AlignVCenter,  /* address */
    Qt::AlignRight | Qt::AlignVCenter  /* amount */
};

// Orders records by transaction hash, and a record against a hash.
struct TxLessThan {
    bool operator()(const WalletTxRecord& a, const WalletTxRecord& b) const { return a.GetTxHash() < b.GetTxHash(); }
    // std::lower_bound passes the record first and std::upper_bound passes the hash first, so
    // updateWallet() needs both mixed overloads to search by a bare hash.
    bool operator()(const WalletTxRecord& a, const uint256& b) const { return a.GetTxHash() < b; }
    bool operator()(const uint256& a, const WalletTxRecord& b) const { return a < b.GetTxHash(); }
};

// Colours of the rows and amounts.
const QColor color_unconfirmed(128, 128, 128);
const QColor color_negative(255, 0, 0);
const QColor color_bare_address(140, 140, 140);
const QColor color_open_until(64, 64, 255);
const QColor color_danger(200, 100, 100);
const QColor color_black(0, 0, 0);

//! Whether a record is a line of the history. A coinbase that pays the
//! wallet nothing (blocks after the first pay their miner only the fees,
//! often none) changes no balance: it is no line.
bool IsHistoryRow(const WalletTxRecord& rec)
{
    // Only Generated records can be dropped, and only when credit, debit and fee are all zero. A
    // record of another type stays even if its amounts are zero.
    return !(rec.type == WalletTxRecord::Generated && rec.credit == 0 && rec.debit == 0 && rec.fee == 0);
}

//! The records of `records` that are lines of the history, in their order.
std::vector<WalletTxRecord> HistoryRows(std::vector<WalletTxRecord> records)
{
    // remove_if() keeps the relative order of the records that stay, which the sorted row list
    // depends on; erase() then cuts off the leftover tail.
    records.erase(std::remove_if(records.begin(), records.end(), [](const WalletTxRecord& rec) { return !IsHistoryRow(rec); }),
                  records.end());
    return records;
}

} // namespace

// One change of the wallet on its way to the interface thread.
struct TransactionNotification {
    uint256 hash;
    ChangeType status;
    bool showTransaction;

    // Posts the change to `ttm` by name. REQUIRES: ttm is alive until the
    // posted call has been queued (the queue's mutex guarantees it).
    void invoke(QObject* ttm) const
    {
        const QString strHash = QString::fromStdString(hash.GetHex());
        qDebug().noquote() << QStringLiteral("NotifyTransactionChanged: ") + strHash + QStringLiteral(" status= ") +
                                  QString::number(status);
        // Qt copies the arguments into an event that the model's thread handles later, so the rows
        // are touched on that thread and not on the wallet's. Queued arguments need types known to
        // Qt's meta-object system, which is why the hash travels as hex text and the status as an
        // int.
        const bool invoked = QMetaObject::invokeMethod(ttm, "updateTransaction", Qt::QueuedConnection,
                                                       Q_ARG(QString, strHash), Q_ARG(int, status),
                                                       Q_ARG(bool, showTransaction));
        // invokeMethod() returns false when no method matches the name and argument types, so a
        // renamed or changed updateTransaction() shows up here at run time, not when compiling.
        CHECK_NONFATAL(invoked);
    }
};

// What the wallet's threads share with the model: the held-back
// notifications and the model to post to. The wallet's callbacks keep it
// alive by a shared pointer, so a callback that is still running while the
// model goes away finds `model` null and posts nothing.
struct TransactionNotificationQueue {
    // Held across the null check of model and the post that follows it, so Detach() can't clear
    // the pointer between the two.
    Mutex mutex;
    TransactionTableModel* model GUARDED_BY(mutex){nullptr};
    // True while the wallet reports a running progress.
    bool fQueueNotifications GUARDED_BY(mutex){false};
    // Changes held back in order of arrival; ShowProgress() posts them in that order and then
    // empties the list.
    std::vector<TransactionNotification> vQueueNotifications GUARDED_BY(mutex);
};

// The rows of the history: records of every wallet transaction, ascending
// by transaction hash, the records of one transaction adjacent and in the
// wallet's order.
class TransactionTablePriv
{
public:
    explicit TransactionTablePriv(TransactionTableModel* _parent)
        : parent(_parent), queue(std::make_shared<TransactionNotificationQueue>())
    {
        // The callbacks are subscribed later, in the model's constructor, so nothing competes for
        // this lock yet. It is taken because the field is declared as guarded by the mutex.
        LOCK(queue->mutex);
        queue->model = _parent;
    }

    TransactionTableModel* parent;
    // Must stay sorted by hash for the binary searches in updateWallet(). Model indexes hold
    // pointers to these records, so once views are attached, rows may come and go only between the
    // begin and end calls that announce it.
    QList<WalletTxRecord> cachedWallet;
    const std::shared_ptr<TransactionNotificationQueue> queue;

    // Called on the thread that changed the wallet.
    static void NotifyTransactionChanged(TransactionNotificationQueue& q, const uint256& hash, ChangeType status);
    // This and NotifyTransactionChanged() are static and work on the queue alone, so a late
    // callback never touches a TransactionTablePriv that has been deleted.
    static void ShowProgress(TransactionNotificationQueue& q, const std::string& title, int nProgress);

    // Stops every later post; a callback running now finishes first.
    void Detach()
    {
        // Calls already posted to the event loop aren't withdrawn here; Qt discards them when the
        // receiving object is destroyed.
        LOCK(queue->mutex);
        queue->model = nullptr;
        queue->vQueueNotifications.clear();
    }

    // Loads the whole list without any reset signals, so it fits only a moment when no view is
    // attached; the model's constructor calls it. The records are not sorted here: the order in
    // which getWalletTxs() returns them has to be ascending by hash already.
    void refreshWallet(interfaces::Wallet& wallet)
    {
        qDebug().noquote() << QStringLiteral("TransactionTablePriv::refreshWallet");
        cachedWallet.clear();
        const std::vector<WalletTxRecord> records = HistoryRows(wallet.getWalletTxs());
        cachedWallet.reserve(static_cast<int>(records.size()));
        for (const WalletTxRecord& rec : records) cachedWallet.append(rec);
    }

    // Applies one posted change on the model's thread. The status is first adjusted to what the
    // model holds, and then rows are inserted, removed or marked stale. Changes that don't fit the
    // list are logged and skipped.
    void updateWallet(interfaces::Wallet& wallet, const uint256& hash, int status, bool showTransaction)
    {
        qDebug().noquote() << QStringLiteral("TransactionTablePriv::updateWallet: ") +
                                  QString::fromStdString(hash.ToString()) + QStringLiteral(" ") + QString::number(status);

        // The two bounds enclose the rows of this transaction. With rows of hashes 10, 20, 20 and
        // 40, hash 20 gives 1 and 3. Hash 30 gives 3 and 3: an empty range, and also the place
        // where inserting keeps the order.
        const auto lower = std::lower_bound(cachedWallet.begin(), cachedWallet.end(), hash, TxLessThan());
        const auto upper = std::upper_bound(cachedWallet.begin(), cachedWallet.end(), hash, TxLessThan());
        const int lowerIndex = static_cast<int>(lower - cachedWallet.begin());
        const int upperIndex = static_cast<int>(upper - cachedWallet.begin());
        const bool inModel = lower != upper;

        // An update can change whether a transaction belongs in the list. One that should be shown
        // but has no rows is handled as new, and one that has rows but should not be shown as
        // deleted. This has to come before the switch, which acts on the adjusted status.
        if (status == CT_UPDATED) {
            if (showTransaction && !inModel) status = CT_NEW;
            if (!showTransaction && inModel) status = CT_DELETED;
        }

        qDebug().noquote() << QStringLiteral("    inModel=") + QString::number(inModel) + QStringLiteral(" Index=") +
                                  QString::number(lowerIndex) + QStringLiteral("-") + QString::number(upperIndex) +
                                  QStringLiteral(" showTransaction=") + QString::number(showTransaction) +
                                  QStringLiteral(" derivedStatus=") + QString::number(status);

        switch (status) {
        case CT_NEW: {
            // Inserting again would double the rows of this transaction, so a repeated CT_NEW
            // leaves the list as it is.
            if (inModel) {
                qWarning().noquote() << QStringLiteral(
                    "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is already in model");
                break;
            }
            if (!showTransaction) break;
            // The notification carried only the hash, so the records are read now. The wallet may
            // have dropped the transaction since the change was posted, hence the check for an
            // empty answer.
            const std::vector<WalletTxRecord> records = wallet.getWalletTx(hash);
            if (records.empty()) {
                qWarning().noquote() << QStringLiteral(
                    "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is not in wallet");
                break;
            }
            const std::vector<WalletTxRecord> toInsert = HistoryRows(records);
            // Every record may have been filtered out, as with a coinbase that pays nothing.
            // Without this exit, beginInsertRows() would get a last row smaller than its first.
            if (toInsert.empty()) break;
            // The last row is inclusive: three records at lowerIndex 4 are announced as rows 4 to
            // 6. The announcement must come before the list changes and endInsertRows() after it,
            // so that views and proxies can remap their indexes.
            parent->beginInsertRows(QModelIndex(), lowerIndex, lowerIndex + static_cast<int>(toInsert.size()) - 1);
            int insert_idx = lowerIndex;
            for (const WalletTxRecord& rec : toInsert) cachedWallet.insert(insert_idx++, rec);
            parent->endInsertRows();
            break;
        }
        case CT_DELETED:
            if (!inModel) {
                qWarning().noquote() << QStringLiteral(
                    "TransactionTablePriv::updateWallet: Warning: Got CT_DELETED, but transaction is not in model");
                break;
            }
            // Qt wants an inclusive last row while erase() takes a half-open range: bounds 1 and 3
            // announce rows 1 to 2 and erase the same two records.
            parent->beginRemoveRows(QModelIndex(), lowerIndex, upperIndex - 1);
            cachedWallet.erase(cachedWallet.begin() + lowerIndex, cachedWallet.begin() + upperIndex);
            parent->endRemoveRows();
            break;
        case CT_UPDATED:
            // The status is recomputed when a view next asks for the rows;
            // updateConfirmations() tells the views.
            for (int i = lowerIndex; i < upperIndex; ++i) cachedWallet[i].status.needsUpdate = true;
            break;
        }
    }

    int size() const { return cachedWallet.size(); }

    // The record of row idx with its status refreshed when the wallet lock
    // is free; null outside the rows.
    WalletTxRecord* index(const uint256& cur_block_hash, int idx)
    {
        // A row outside the list gives null, which the model's index() turns into an invalid
        // QModelIndex.
        if (idx < 0 || idx >= cachedWallet.size()) return nullptr;
        WalletTxRecord* rec = &cachedWallet[idx];
        // A null hash means there is no tip to compute against, so the record keeps the status it
        // has.
        if (!cur_block_hash.IsNull()) rec->UpdateStatusIfNeeded(cur_block_hash);
        return rec;
    }

    QString describe(interfaces::Node& node, interfaces::Wallet& wallet, WalletTxRecord* rec, int unit)
    {
        return TransactionDesc::toHTML(node, wallet, rec, unit);
    }

    QString getTxHex(interfaces::Wallet& wallet, WalletTxRecord* rec)
    {
        // A row can outlive its transaction in the wallet until the deletion is applied; the hex
        // text is then empty.
        const CTransactionRef tx = wallet.getTx(rec->GetTxHash());
        if (!tx) return QString();
        return QString::fromStdString(EncodeHexTx(*tx));
    }
};

void TransactionTablePriv::NotifyTransactionChanged(TransactionNotificationQueue& q, const uint256& hash,
                                                    ChangeType status)
{
    // With showTransaction true, an update for a hash that has no rows yet becomes an insert in
    // updateWallet().
    const TransactionNotification notification{hash, status, /*showTransaction=*/true};
    LOCK(q.mutex);
    if (!q.model) return;
    // While a progress is running, the change is stored and not posted; ShowProgress() releases it
    // when the progress reaches 100.
    if (q.fQueueNotifications) {
        q.vQueueNotifications.push_back(notification);
        return;
    }
    notification.invoke(q.model);
}

// Progress 0 starts holding changes back and 100 releases them; values in between alter nothing.
// The mutex is held during the whole release, so a change arriving meanwhile is posted after the
// older ones.
void TransactionTablePriv::ShowProgress(TransactionNotificationQueue& q, const std::string& title, int nProgress)
{
    LOCK(q.mutex);
    if (nProgress == 0) q.fQueueNotifications = true;
    if (nProgress != 100) return;

    q.fQueueNotifications = false;
    // After Detach() there is nothing to post to, so the changes are dropped.
    if (!q.model) {
        q.vQueueNotifications.clear();
        return;
    }
    // Announcements of incoming transactions are kept to the last ten: the
    // earlier changes are applied while the model says it is replaying.
    if (q.vQueueNotifications.size() > 10) {
        const bool invoked = QMetaObject::invokeMethod(q.model, "setProcessingQueuedTransactions",
                                                       Qt::QueuedConnection, Q_ARG(bool, true));
        CHECK_NONFATAL(invoked);
    }
    // With 25 changes held back, the flag is posted as true first, changes 0 to 14 follow, and
    // from index 15 on (25 - 15 = 10) false is posted ahead of each one. Repeating false does no
    // harm. The order holds because Qt delivers queued calls to one object in the order they were
    // posted.
    for (size_t i = 0; i < q.vQueueNotifications.size(); ++i) {
        if (q.vQueueNotifications.size() - i <= 10) {
            const bool invoked = QMetaObject::invokeMethod(q.model, "setProcessingQueuedTransactions",
                                                           Qt::QueuedConnection, Q_ARG(bool, false));
            CHECK_NONFATAL(invoked);
        }
        q.vQueueNotifications[i].invoke(q.model);
    }
    q.vQueueNotifications.clear();
}

TransactionTableModel::TransactionTableModel(const PlatformStyle* _platformStyle, WalletModel* parent)
    : QAbstractTableModel(parent),
      walletModel(parent),
      priv(new TransactionTablePriv(this)),
      fProcessingQueuedTransactions(false),
      platformStyle(_platformStyle),
      m_status_retry(new QTimer(this))
{
    // index() starts this timer when a status could not be refreshed. Each start gives one retry:
    // updateConfirmations() makes the views ask again, and index() starts the timer anew if a row
    // is still stale.
    m_status_retry->setSingleShot(true);
    m_status_retry->setInterval(MODEL_UPDATE_DELAY);
    connect(m_status_retry, &QTimer::timeout, this, &TransactionTableModel::updateConfirmations);
    // The titles have to stand in the same order as column_alignments, because headerData() uses
    // one section number for both. The status and watch-only columns have no title text.
    columns << QString() << QString() << tr("Date") << tr("Type") << tr("Label")
            << ValtrinUnits::getAmountColumnTitle(walletModel->getOptionsModel()->getDisplayUnit());
    priv->refreshWallet(walletModel->wallet());

    connect(walletModel->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
            &TransactionTableModel::updateDisplayUnit);

    subscribeToCoreSignals();
}

// The order matters. Disconnecting ends new callbacks, Detach() makes one that is still running
// find no model, and only then may the row store be deleted.
TransactionTableModel::~TransactionTableModel()
{
    unsubscribeFromCoreSignals();
    priv->Detach();
    delete priv;
}

void TransactionTableModel::updateAmountColumnTitle()
{
    // The title contains the display unit, so it is rebuilt from the current option, and the views
    // are told to read it again.
    columns[Amount] = ValtrinUnits::getAmountColumnTitle(walletModel->getOptionsModel()->getDisplayUnit());
    Q_EMIT headerDataChanged(Qt::Horizontal, Amount, Amount);
}

// Called by name from TransactionNotification::invoke(), so its name and parameter types must
// match the ones given there. SetHex() reverses the GetHex() used for the trip.
void TransactionTableModel::updateTransaction(const QString& hash, int status, bool showTransaction)
{
    uint256 updated;
    updated.SetHex(hash.toStdString());
    priv->updateWallet(walletModel->wallet(), updated, status, showTransaction);
}

void TransactionTableModel::updateConfirmations()
{
    // Blocks came in since the last poll: the statuses of every row may have
    // changed, and with them every column that shows one (the labels'
    // colours, the brackets of an amount that does not count yet). They are
    // recomputed when the views ask for the rows they show.
    if (priv->size() == 0) return;
    // plainIndex() builds the corners without refreshing a status, so sending the signal neither
    // computes anything for these rows nor starts the retry timer. It needs an existing row, hence
    // the check for an empty list.
    Q_EMIT dataChanged(plainIndex(0, 0), plainIndex(priv->size() - 1, columns.size() - 1));
}

int TransactionTableModel::rowCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return priv->size();
}

int TransactionTableModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return columns.length();
}

QString TransactionTableModel::formatTxStatus(const WalletTxRecord* wtx) const
{
    switch (wtx->status.status) {
    // open_for has two meanings: a number of blocks here, and a point in time for OpenUntilDate.
    // The status has to be looked at before the value is used.
    case WalletTxStatus::OpenUntilBlock:
        return tr("Open for %n more block(s)", "", static_cast<int>(wtx->status.open_for));
    case WalletTxStatus::OpenUntilDate:
        return tr("Open until %1").arg(GUIUtil::dateTimeStr(wtx->status.open_for));
    case WalletTxStatus::Unconfirmed:
        return tr("Unconfirmed");
    case WalletTxStatus::Abandoned:
        return tr("Abandoned");
    case WalletTxStatus::Confirming:
        return tr("Confirming (%1 of %2 recommended confirmations)")
            .arg(wtx->status.depth)
            .arg(WalletTxRecord::RecommendedNumConfirmations);
    case WalletTxStatus::Confirmed:
        return tr("Confirmed (%1 confirmations)").arg(wtx->status.depth);
    case WalletTxStatus::Conflicted:
        return tr("Conflicted");
    case WalletTxStatus::Immature:
        // The second number is the total depth needed: depth 30 with 70 blocks to go reads "30
        // confirmations, will be available after 100".
        return tr("Immature (%1 confirmations, will be available after %2)")
            .arg(wtx->status.depth)
            .arg(wtx->status.depth + wtx->status.matures_in);
    case WalletTxStatus::NotAccepted:
        return tr("Generated but not accepted");
    }
    return QString();
}

QString TransactionTableModel::formatTxDate(const WalletTxRecord* wtx) const
{
    const int64_t time = wtx->GetTxTime();
    // A time of 0 counts as unknown and gives an empty cell, not the date of the epoch.
    if (time) return GUIUtil::dateTimeStr(time);
    return QString();
}

// With a label "Rent", a cell shows just the label, and a tooltip adds the address in parentheses.
// Without a label both forms show the address in parentheses, so the text is not left blank.
QString TransactionTableModel::lookupAddress(const std::string& address, bool tooltip) const
{
    const QString label = walletModel->getAddressTableModel()->labelForAddress(QString::fromStdString(address));
    QString description;
    if (!label.isEmpty()) description += label;
    if (label.isEmpty() || tooltip) description += QStringLiteral(" (") + QString::fromStdString(address) + QStringLiteral(")");
    return description;
}

QString TransactionTableModel::formatTxType(const WalletTxRecord* wtx) const
{
    switch (wtx->type) {
    case WalletTxRecord::RecvWithAddress:
        return tr("Received with");
    case WalletTxRecord::RecvFromOther:
        return tr("Received from");
    case WalletTxRecord::SendToAddress:
    case WalletTxRecord::SendToOther:
        return tr("Sent to");
    // A payment to oneself can be a move between layers, which layer_move tells apart. For None
    // the break leaves only the inner switch, and the general text below is returned.
    case WalletTxRecord::SendToSelf:
        switch (wtx->layer_move) {
        case WalletTxRecord::LayerMove::PegIn:
            return tr("Peg-in");
        case WalletTxRecord::LayerMove::PegOut:
            return tr("Peg-out");
        case WalletTxRecord::LayerMove::None:
            break;
        }
        return tr("Payment to yourself");
    case WalletTxRecord::Generated:
        return tr("Mined");
    case WalletTxRecord::Other:
        break;
    }
    return QString();
}

QVariant TransactionTableModel::txAddressDecoration(const WalletTxRecord* wtx) const
{
    switch (wtx->type) {
    case WalletTxRecord::Generated:
        return QIcon(QStringLiteral(":/icons/tx_mined"));
    case WalletTxRecord::RecvWithAddress:
    case WalletTxRecord::RecvFromOther:
        return QIcon(QStringLiteral(":/icons/tx_input"));
    case WalletTxRecord::SendToAddress:
    case WalletTxRecord::SendToOther:
        return QIcon(QStringLiteral(":/icons/tx_output"));
    // Covers SendToSelf and Other, which are neither purely incoming nor purely outgoing.
    default:
        return QIcon(QStringLiteral(":/icons/tx_inout"));
    }
}

QString TransactionTableModel::formatTxToAddress(const WalletTxRecord* wtx, bool tooltip) const
{
    QString watchAddress;
    if (tooltip && wtx->involvesWatchAddress) {
        // Tooltip: say that a watch-only address is involved.
        watchAddress = QStringLiteral(" (") + tr("watch-only") + QStringLiteral(")");
    }

    // The two "Other" types show the record's address text as it stands. The next group goes
    // through the address book, so a label can take the address's place.
    switch (wtx->type) {
    case WalletTxRecord::RecvFromOther:
    case WalletTxRecord::SendToOther:
        return QString::fromStdString(wtx->address) + watchAddress;
    case WalletTxRecord::RecvWithAddress:
    case WalletTxRecord::SendToAddress:
    case WalletTxRecord::Generated:
    case WalletTxRecord::SendToSelf:
        return lookupAddress(wtx->address, tooltip) + watchAddress;
    default:
        return tr("(n/a)") + watchAddress;
    }
}

// Returns a colour only where the address should stand back: a receiving, sending or mined row
// without a label, or a payment to oneself. Otherwise the QVariant is invalid, which leaves the
// colour to the view.
QVariant TransactionTableModel::addressColor(const WalletTxRecord* wtx) const
{
    // Show addresses without label in a less visible colour.
    switch (wtx->type) {
    case WalletTxRecord::RecvWithAddress:
    case WalletTxRecord::SendToAddress:
    case WalletTxRecord::Generated: {
        const QString label =
            walletModel->getAddressTableModel()->labelForAddress(QString::fromStdString(wtx->address));
        if (label.isEmpty()) return color_bare_address;
        break;
    }
    case WalletTxRecord::SendToSelf:
        return color_bare_address;
    default:
        break;
    }
    return QVariant();
}

QString TransactionTableModel::formatTxAmount(const WalletTxRecord* wtx, bool showUnconfirmed,
                                              ValtrinUnits::SeparatorStyle separators) const
{
    QString str = ValtrinUnits::format(walletModel->getOptionsModel()->getDisplayUnit(), wtx->GetNet(), false,
                                       separators);
    // Brackets mark an amount that doesn't count towards the balance yet: 1.00 is shown as [1.00].
    // Callers that copy or export pass false, so their text has no brackets.
    if (showUnconfirmed && !wtx->status.countsForBalance) str = QStringLiteral("[") + str + QStringLiteral("]");
    return str;
}

QVariant TransactionTableModel::txStatusDecoration(const WalletTxRecord* wtx) const
{
    switch (wtx->status.status) {
    case WalletTxStatus::OpenUntilBlock:
    case WalletTxStatus::OpenUntilDate:
        return color_open_until;
    case WalletTxStatus::Unconfirmed:
        return QIcon(QStringLiteral(":/icons/transaction_0"));
    case WalletTxStatus::Abandoned:
        return QIcon(QStringLiteral(":/icons/transaction_abandoned"));
    case WalletTxStatus::Confirming:
        // Depths 1 to 4 have their own icon; any other depth in this state shares the fifth.
        switch (wtx->status.depth) {
        case 1: return QIcon(QStringLiteral(":/icons/transaction_1"));
        case 2: return QIcon(QStringLiteral(":/icons/transaction_2"));
        case 3: return QIcon(QStringLiteral(":/icons/transaction_3"));
        case 4: return QIcon(QStringLiteral(":/icons/transaction_4"));
        default: return QIcon(QStringLiteral(":/icons/transaction_5"));
        }
    case WalletTxStatus::Confirmed:
        return QIcon(QStringLiteral(":/icons/transaction_confirmed"));
    case WalletTxStatus::Conflicted:
        return QIcon(QStringLiteral(":/icons/transaction_conflicted"));
    case WalletTxStatus::Immature: {
        // The progress towards maturity is spread over numbered icons by integer division. Depth
        // 30 with 70 to go gives 30 * 4 / 100 + 1 = 2, and depth 75 with 25 to go gives 4.
        // Multiplying before dividing matters, as 30 / 100 alone would be 0.
        const int64_t total = wtx->status.depth + wtx->status.matures_in;
        // Guarded: a status not yet computed has depth and blocks to go 0.
        const int64_t part = total > 0 ? wtx->status.depth * 4 / total + 1 : 1;
        return QIcon(QStringLiteral(":/icons/transaction_%1").arg(part));
    }
    case WalletTxStatus::NotAccepted:
        return QIcon(QStringLiteral(":/icons/transaction_0"));
    }
    return color_black;
}

QVariant TransactionTableModel::txWatchonlyDecoration(const WalletTxRecord* wtx) const
{
    if (wtx->involvesWatchAddress) return QIcon(QStringLiteral(":/icons/eye"));
    return QVariant();
}

QString TransactionTableModel::formatTooltip(const WalletTxRecord* rec) const
{
    QString tooltip = formatTxStatus(rec) + QStringLiteral("\n") + formatTxType(rec);
    // The address is added for sends and receipts only; the other types show just status and type.
    if (rec->type == WalletTxRecord::RecvFromOther || rec->type == WalletTxRecord::SendToOther ||
        rec->type == WalletTxRecord::SendToAddress || rec->type == WalletTxRecord::RecvWithAddress) {
        tooltip += QStringLiteral(" ") + formatTxToAddress(rec, true);
    }
    return tooltip;
}

// Formats the record the index points to. It doesn't refresh the status itself: index() did that
// when the view asked for the row, and all roles read the same cached record.
QVariant TransactionTableModel::data(const QModelIndex& index, int role) const
{
    // index() does not check the column.
    if (!index.isValid() || index.column() < 0 || index.column() >= columns.size()) return QVariant();
    // The pointer was stored by index() or plainIndex() and is valid only while the record stays
    // in cachedWallet.
    WalletTxRecord* rec = static_cast<WalletTxRecord*>(index.internalPointer());

    const auto column = static_cast<ColumnIndex>(index.column());
    switch (role) {
    case RawDecorationRole:
        switch (column) {
        case Status: return txStatusDecoration(rec);
        case Watchonly: return txWatchonlyDecoration(rec);
        case ToAddress: return txAddressDecoration(rec);
        default: return QVariant();
        }
    case Qt::DecorationRole: {
        // Asks this same model for the raw icon and, if there is a platform style, passes it
        // through TextColorIcon(). Columns without an icon yield a null QIcon.
        const QIcon icon = qvariant_cast<QIcon>(index.data(RawDecorationRole));
        return platformStyle ? platformStyle->TextColorIcon(icon) : icon;
    }
    case Qt::DisplayRole:
        switch (column) {
        case Date: return formatTxDate(rec);
        case Type: return formatTxType(rec);
        case ToAddress: return formatTxToAddress(rec, false);
        case Amount: return formatTxAmount(rec, true, ValtrinUnits::SeparatorStyle::ALWAYS);
        default: return QVariant();
        }
    case Qt::EditRole:
        // Edit role is used for sorting, so return the unformatted values.
        switch (column) {
        case Status: return QString::fromStdString(rec->status.sortKey);
        // Time and amount are handed out as integers so that they sort by value; as text, "1000"
        // would come before "900".
        case Date: return QVariant::fromValue<qint64>(rec->GetTxTime());
        case Type: return formatTxType(rec);
        case Watchonly: return rec->involvesWatchAddress ? 1 : 0;
        // The tooltip form contains the address as well, so rows that share a label are still
        // ordered by address.
        case ToAddress: return formatTxToAddress(rec, true);
        case Amount: return QVariant::fromValue<qint64>(rec->GetNet());
        }
        return QVariant();
    case Qt::ToolTipRole:
        return formatTooltip(rec);
    case Qt::TextAlignmentRole:
        // The column check at the top keeps this within column_alignments, which has one entry per
        // title.
        return column_alignments[index.column()];
    // The first match wins. An unconfirmed payment is therefore grey although its amount is
    // negative, while an immature amount skips the grey and is judged by the later tests.
    case Qt::ForegroundRole:
        // Use the "danger" colour for abandoned transactions.
        if (rec->status.status == WalletTxStatus::Abandoned) return color_danger;
        // Non-confirmed (but not immature) as transactions are grey.
        if (!rec->status.countsForBalance && rec->status.status != WalletTxStatus::Immature) return color_unconfirmed;
        if (column == Amount && rec->GetNet() < 0) return color_negative;
        if (column == ToAddress) return addressColor(rec);
        return QVariant();
    case TypeRole:
        return rec->type;
    case DateRole:
        // The cast keeps the date within an unsigned 32-bit count of seconds, the span between the
        // filter proxy's MIN_DATE and MAX_DATE, so the default range rejects no row.
        return QDateTime::fromSecsSinceEpoch(static_cast<uint32_t>(rec->GetTxTime()));
    case WatchonlyRole:
        return rec->involvesWatchAddress;
    case WatchonlyDecorationRole:
        return txWatchonlyDecoration(rec);
    case LongDescriptionRole:
        // Built afresh on each request with calls into the wallet, so it suits opening one row's
        // details and not a loop over the table.
        return priv->describe(walletModel->node(), walletModel->wallet(), rec,
                              walletModel->getOptionsModel()->getDisplayUnit());
    case AddressRole:
        return QString::fromStdString(rec->address);
    case LabelRole:
        return walletModel->getAddressTableModel()->labelForAddress(QString::fromStdString(rec->address));
    case AmountRole:
        return QVariant::fromValue<qint64>(rec->GetNet());
    case TxHashRole:
        return QString::fromStdString(rec->GetTxHash().ToString());
    case TxHexRole:
        return priv->getTxHex(walletModel->wallet(), rec);
    case TxPlainTextRole: {
        QString details;
        const QDateTime date = QDateTime::fromSecsSinceEpoch(static_cast<uint32_t>(rec->GetTxTime()));
        const QString txLabel =
            walletModel->getAddressTableModel()->labelForAddress(QString::fromStdString(rec->address));

        details.append(date.toString(QStringLiteral("M/d/yy HH:mm")));
        details.append(QStringLiteral(" "));
        details.append(formatTxStatus(rec));
        details.append(QStringLiteral(". "));
        // Every part brings its own trailing space, so an empty type or address is left out
        // without leaving a double blank. A labelled receipt reads: date, "Unconfirmed. Received
        // with (Rent)", address, amount.
        if (!formatTxType(rec).isEmpty()) {
            details.append(formatTxType(rec));
            details.append(QStringLiteral(" "));
        }
        if (!rec->address.empty()) {
            if (txLabel.isEmpty()) {
                details.append(tr("(no label)") + QStringLiteral(" "));
            } else {
                details.append(QStringLiteral("("));
                details.append(txLabel);
                details.append(QStringLiteral(") "));
            }
            details.append(QString::fromStdString(rec->address));
            details.append(QStringLiteral(" "));
        }
        details.append(formatTxAmount(rec, false, ValtrinUnits::SeparatorStyle::NEVER));
        return details;
    }
    case ConfirmedRole:
        // True from the Confirming state on, before the recommended number of confirmations is
        // reached.
        return rec->status.status == WalletTxStatus::Confirmed || rec->status.status == WalletTxStatus::Confirming;
    case FormattedAmountRole:
        // Used for copy/export, so don't include separators.
        return formatTxAmount(rec, false, ValtrinUnits::SeparatorStyle::NEVER);
    case StatusRole:
        return rec->status.status;
    case CountsForBalanceRole:
        return rec->status.countsForBalance;
    }
    return QVariant();
}

QVariant TransactionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range check has to come first, as both columns and column_alignments are indexed by
    // section below.
    if (orientation != Qt::Horizontal || section < 0 || section >= columns.size()) return QVariant();
    if (role == Qt::DisplayRole) return columns[section];
    if (role == Qt::TextAlignmentRole) return column_alignments[section];
    if (role == Qt::ToolTipRole) {
        switch (section) {
        case Status: return tr("Transaction status. Hover over this field to show number of confirmations.");
        case Date: return tr("Date and time that the transaction was received.");
        case Type: return tr("Type of transaction.");
        case Watchonly: return tr("Whether or not a watch-only address is involved in this transaction.");
        case ToAddress: return tr("User-defined intent/purpose of the transaction.");
        case Amount: return tr("Amount removed from or added to balance.");
        }
    }
    return QVariant();
}

// Does more than build an index: it also brings the row's status up to the current tip if
// possible. Statuses are thus computed only for rows that somebody asks for. Code that needs an
// index without this work uses plainIndex().
QModelIndex TransactionTableModel::index(int row, int column, const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    const uint256 tip = walletModel->getLastBlockProcessed();
    WalletTxRecord* data = priv->index(tip, row);
    if (!data) return QModelIndex();
    // A status that still carries another block hash or the needsUpdate mark was not refreshed,
    // because the wallet lock was taken. A retry is scheduled unless one is pending; starting a
    // running QTimer resets its countdown, so steady requests could put the retry off again and
    // again.
    if (!tip.IsNull() && (data->status.m_cur_block_hash != tip || data->status.needsUpdate) &&
        !m_status_retry->isActive()) {
        m_status_retry->start();
    }
    return createIndex(row, column, data);
}

QModelIndex TransactionTableModel::plainIndex(int row, int column) const
{
    // The row is not checked, so the caller must make sure that it exists; both callers return
    // early when the list is empty.
    return createIndex(row, column, &priv->cachedWallet[row]);
}

void TransactionTableModel::updateDisplayUnit()
{
    // Emit dataChanged to update the Amount column with the current unit.
    updateAmountColumnTitle();
    // The header shows the unit even when the table is empty, so its update comes first, and only
    // the cell signal depends on there being rows.
    if (priv->size() == 0) return;
    Q_EMIT dataChanged(plainIndex(0, Amount), plainIndex(priv->size() - 1, Amount));
}

void TransactionTableModel::subscribeToCoreSignals()
{
    // The callbacks hold the queue, not the model: one still running while
    // the model goes away posts nothing.
    std::shared_ptr<TransactionNotificationQueue> queue = priv->queue;
    // The handlers are kept as members so that unsubscribeFromCoreSignals() can end the
    // subscriptions. The lambda captures the shared pointer by value, which gives each callback
    // its own share in the queue's lifetime.
    m_handler_transaction_changed = walletModel->wallet().handleTransactionChanged(
        [queue](const uint256& hash, ChangeType status) {
            TransactionTablePriv::NotifyTransactionChanged(*queue, hash, status);
        });
    m_handler_show_progress = walletModel->wallet().handleShowProgress(
        [queue](const std::string& title, int progress) {
            TransactionTablePriv::ShowProgress(*queue, title, progress);
        });
}

void TransactionTableModel::unsubscribeFromCoreSignals()
{
    // Disconnecting does not deal with a callback that has already begun; the destructor calls
    // Detach() next for that case.
    if (m_handler_transaction_changed) m_handler_transaction_changed->disconnect();
    if (m_handler_show_progress) m_handler_show_progress->disconnect();
}
