#ifndef QRV_QT_RECENTREQUESTSTABLEMODEL_H
#define QRV_QT_RECENTREQUESTSTABLEMODEL_H

#include <qt/sendcoinsrecipient.h>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QStringList>

#include <string>

class WalletModel;

/**
 * One payment request made on the receive page. Stored in the wallet as
 * destination data under "rr" + id; its byte record (see
 * RecentRequestsTableModel) is read back when the wallet is opened again.
 */
class RecentRequestEntry
{
public:
    RecentRequestEntry() : nVersion(RecentRequestEntry::CURRENT_VERSION), id(0) {}

    static const int CURRENT_VERSION = 1;
    int nVersion;
    int64_t id;
    QDateTime date;
    SendCoinsRecipient recipient;

    /** The stored byte record of this request. */
    std::string ToRecord() const;
    /** Reads a stored byte record; throws std::ios_base::failure when the
     * bytes end inside a field or hold a bad length. Bytes after the last
     * field are ignored. */
    static RecentRequestEntry FromRecord(const std::string& record);
};

/** Orders requests by one column; any column number outside the table's
 * columns orders by id. */
class RecentRequestEntryLessThan
{
public:
    RecentRequestEntryLessThan(int nColumn, Qt::SortOrder fOrder) : column(nColumn), order(fOrder) {}
    bool operator()(const RecentRequestEntry& left, const RecentRequestEntry& right) const;

private:
    int column;
    Qt::SortOrder order;
};

/**
 * The wallet's stored payment requests, newest added on top. Lives on the
 * graphical thread; its wallet model owns it.
 *
 * Stored record, little-endian integers, strings as CompactSize length and
 * bytes (texts in UTF-8):
 *   int32 entry version, int64 id, uint32 date (seconds since 1970 UTC),
 *   int32 recipient version, address, label, int64 amount, message,
 *   payment request (raw bytes), authenticated merchant.
 */
class RecentRequestsTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit RecentRequestsTableModel(WalletModel* parent);
    ~RecentRequestsTableModel();

    enum ColumnIndex {
        Date = 0,
        Label = 1,
        Message = 2,
        Amount = 3,
        NUMBER_OF_COLUMNS
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    /** Erases the requests from the wallet, then drops their rows; false,
     * leaving the table unchanged, at the first request the wallet refuses
     * to erase. */
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    const RecentRequestEntry& entry(int row) const { return list[row]; }

    /** Makes, stores and shows a new request; nothing shows when the wallet
     * refuses to store it. */
    void addNewRequest(const SendCoinsRecipient& recipient);
    /** Reads one stored record and shows it (id 0 is skipped). Throws
     * std::ios_base::failure for a record that cannot be read. */
    void addNewRequest(const std::string& recipient);
    /** Puts the entry at the top of the table. */
    void addNewRequest(RecentRequestEntry& recipient);

    /** Largest request id known; the next new request gets one more. */
    int64_t maxRequestId() const { return nReceiveRequestsMaxId; }

public Q_SLOTS:
    void updateDisplayUnit();

private:
    WalletModel* walletModel;
    QStringList columns;
    QList<RecentRequestEntry> list;
    int64_t nReceiveRequestsMaxId{0};

    void updateAmountColumnTitle();
    QString getAmountTitle();
};

#endif // QRV_QT_RECENTREQUESTSTABLEMODEL_H
