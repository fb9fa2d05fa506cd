/*
 * Copies the node's ban list into a vector of rows and serves it to Qt views as a flat, read-only
 * table. The vector is replaced whole, inside a model reset, so a pointer from ban() holds only
 * until the next refresh(). Both data() and index() look rows up through ban(), whose null for a
 * row out of range becomes an empty value or an invalid index.
 */
#include <qt/bantablemodel.h>

#include <interfaces/node.h>

#include <QDateTime>
#include <QLocale>

BanTableModel::BanTableModel(interfaces::Node& node, QObject* parent)
    : QAbstractTableModel(parent),
      m_node(node),
      m_columns{tr("IP/Netmask"), tr("Banned Until")}
{
    refresh();
}

void BanTableModel::refresh()
{
    banmap_t banmap;
    // A failed read leaves the table empty rather than showing the previous rows.
    if (!m_node.getBanned(banmap)) banmap.clear();
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(banmap.size());
    for (const auto& [subnet, entry] : banmap) m_rows.push_back(CCombinedBan{subnet, entry});
    endResetModel();
}

const CCombinedBan* BanTableModel::ban(int row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return nullptr;
    return &m_rows[row];
}

int BanTableModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children; a count here would make the table a tree.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int BanTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns.size();
}

QVariant BanTableModel::data(const QModelIndex& index, int role) const
{
    const CCombinedBan* rec = index.isValid() ? ban(index.row()) : nullptr;
    if (!rec) return QVariant();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case Address:
            return QString::fromStdString(rec->subnet.ToString());
        case Bantime:
            return QLocale().toString(QDateTime::fromSecsSinceEpoch(rec->banEntry.nBanUntil), QLocale::LongFormat);
        }
    } else if (role == SortRole) {
        switch (index.column()) {
        case Address:
            return QString::fromStdString(rec->subnet.ToString());
        case Bantime:
            // Raw seconds sort by time; the localized date text would sort by its characters.
            return QVariant::fromValue<qlonglong>(rec->banEntry.nBanUntil);
        }
    }
    return QVariant();
}

QVariant BanTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns.at(section);
    }
    return QVariant();
}

QModelIndex BanTableModel::index(int row, int column, const QModelIndex& parent) const
{
    // With 3 bans, row 3 makes ban() return null, so the index is invalid.
    if (parent.isValid() || !ban(row) || column < 0 || column >= m_columns.size()) return QModelIndex();
    return createIndex(row, column);
}

Qt::ItemFlags BanTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
