// The node window's table of bans: one row per banned subnet, in the ban
// list's order, with the time the ban ends.
//
// The rows are read from the node at construction and at each refresh (the
// node window refreshes on the node model's banned-list signal).
//
// Thread safety: lives on the window's thread and is used only there.
#ifndef QRV_QT_BANTABLEMODEL_H_
#define QRV_QT_BANTABLEMODEL_H_

#include <addrdb.h>
#include <netaddress.h>

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

namespace interfaces {
class Node;
} // namespace interfaces

//! One ban.
struct CCombinedBan {
    CSubNet subnet;
    CBanEntry banEntry;
};

class BanTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex { Address = 0, Bantime = 1 };
    //! Data role of the value the rows sort by (the subnet's text, the end
    //! of the ban in seconds).
    enum { SortRole = Qt::UserRole };

    BanTableModel(interfaces::Node& node, QObject* parent);

    //! Whether there is any ban to show.
    bool shouldShow() const { return !m_rows.empty(); }
    //! The ban of a row; null outside the table.
    const CCombinedBan* ban(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public Q_SLOTS:
    void refresh();

private:
    interfaces::Node& m_node;
    const QStringList m_columns;
    std::vector<CCombinedBan> m_rows;
};

#endif // QRV_QT_BANTABLEMODEL_H_
