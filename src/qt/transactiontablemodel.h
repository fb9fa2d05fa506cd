#ifndef QRV_QT_TRANSACTIONTABLEMODEL_H
#define QRV_QT_TRANSACTIONTABLEMODEL_H

#include <qt/valtrinunits.h>
#include <wallet/txrecord.h>

#include <QAbstractTableModel>
#include <QStringList>
#include <QTimer>

#include <memory>

class PlatformStyle;
class TransactionTablePriv;
class WalletModel;

namespace interfaces {
class Handler;
}

/**
 * One wallet's history as a table, one row per history record
 * (WalletTxRecord). Filled once from the wallet, then kept current from the
 * wallet's transaction-change notifications, which arrive on wallet threads
 * and reach this model as queued calls of updateTransaction(). While the
 * wallet reports a running progress (a rescan) the notifications are held
 * back and replayed at its end.
 *
 * Statuses are recomputed lazily when a row is asked for through index(),
 * with a try-lock of the wallet: painting and sorting never wait for
 * cs_wallet. Everything but the two notification entry points runs on the
 * graphical thread.
 */
class TransactionTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TransactionTableModel(const PlatformStyle* platformStyle, WalletModel* parent = nullptr);
    ~TransactionTableModel();

    enum ColumnIndex {
        Status = 0,
        Watchonly = 1,
        Date = 2,
        Type = 3,
        ToAddress = 4,
        Amount = 5
    };

    /** Roles to get specific information from a transaction row.
        These are independent of column.
    */
    enum RoleIndex {
        /** Type of transaction (WalletTxRecord::Type, as int) */
        TypeRole = Qt::UserRole,
        /** Date and time this transaction was created */
        DateRole,
        /** Watch-only boolean */
        WatchonlyRole,
        /** Watch-only icon */
        WatchonlyDecorationRole,
        /** Long description (HTML format) */
        LongDescriptionRole,
        /** Address of transaction */
        AddressRole,
        /** Label of address related to transaction */
        LabelRole,
        /** Net amount of transaction */
        AmountRole,
        /** Transaction hash */
        TxHashRole,
        /** Transaction data, hex-encoded */
        TxHexRole,
        /** Whole transaction as plain text */
        TxPlainTextRole,
        /** Is transaction confirmed? */
        ConfirmedRole,
        /** Formatted amount, without brackets when unconfirmed */
        FormattedAmountRole,
        /** Transaction status (WalletTxStatus::Status) */
        StatusRole,
        /** Unprocessed icon */
        RawDecorationRole,
        /** Whether the amount counts in the available balance (a wallet's
            own unconfirmed send does; an unconfirmed receipt and an
            immature one do not) */
        CountsForBalanceRole,
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;

    /** True while the early part of a replay of held-back notifications is
     * applied: the wallet view announces no incoming transaction then. */
    bool processingQueuedTransactions() const { return fProcessingQueuedTransactions; }

private:
    WalletModel* walletModel;
    std::unique_ptr<interfaces::Handler> m_handler_transaction_changed;
    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    QStringList columns;
    TransactionTablePriv* priv;
    bool fProcessingQueuedTransactions{false};
    const PlatformStyle* platformStyle;
    /** Announces the rows changed again a moment after a row was asked for
     * whose status could not be brought to the tip (the wallet was busy, or
     * has not yet processed the tip's blocks): the views ask again. */
    QTimer* m_status_retry;

    /** An index of a row without refreshing its status (for change
     * announcements). REQUIRES: 0 <= row < rowCount(). */
    QModelIndex plainIndex(int row, int column) const;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();

    QString lookupAddress(const std::string& address, bool tooltip) const;
    QVariant addressColor(const WalletTxRecord* wtx) const;
    QString formatTxStatus(const WalletTxRecord* wtx) const;
    QString formatTxDate(const WalletTxRecord* wtx) const;
    QString formatTxType(const WalletTxRecord* wtx) const;
    QString formatTxToAddress(const WalletTxRecord* wtx, bool tooltip) const;
    QString formatTxAmount(const WalletTxRecord* wtx, bool showUnconfirmed,
                           ValtrinUnits::SeparatorStyle separators) const;
    QString formatTooltip(const WalletTxRecord* rec) const;
    QVariant txStatusDecoration(const WalletTxRecord* wtx) const;
    QVariant txWatchonlyDecoration(const WalletTxRecord* wtx) const;
    QVariant txAddressDecoration(const WalletTxRecord* wtx) const;

public Q_SLOTS:
    /** Applies one change of the wallet: `hash` is the 64-digit hex id,
     * `status` a ChangeType. */
    void updateTransaction(const QString& hash, int status, bool showTransaction);
    /** The tip moved: every cell is announced changed (the status, the
     * label's colour, the amount's brackets); statuses are recomputed when
     * the rows are next asked for. */
    void updateConfirmations();
    void updateDisplayUnit();
    /** Updates the column title to "Amount (DisplayUnit)" and emits headerDataChanged() signal for table headers to react. */
    void updateAmountColumnTitle();
    void setProcessingQueuedTransactions(bool value) { fProcessingQueuedTransactions = value; }

    friend class TransactionTablePriv;
};

#endif // QRV_QT_TRANSACTIONTABLEMODEL_H
