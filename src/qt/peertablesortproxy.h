// Sorts the peer table by the values behind its columns (numbers as
// numbers, the ping by the smallest ping seen) instead of by their texts.
//
// Thread safety: lives on the window's thread and is used only there.
#ifndef QRV_QT_PEERTABLESORTPROXY_H_
#define QRV_QT_PEERTABLESORTPROXY_H_

#include <QSortFilterProxyModel>

class PeerTableSortProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit PeerTableSortProxy(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left_index, const QModelIndex& right_index) const override;
};

#endif // QRV_QT_PEERTABLESORTPROXY_H_
