#ifndef QRV_QT_TRANSACTIONOVERVIEWWIDGET_H
#define QRV_QT_TRANSACTIONOVERVIEWWIDGET_H

#include <QListView>

QT_BEGIN_NAMESPACE
class QShowEvent;
QT_END_NAMESPACE

/** The overview page's list of recent transactions: as wide as its widest
 * painted row. */
class TransactionOverviewWidget : public QListView
{
    Q_OBJECT

public:
    explicit TransactionOverviewWidget(QWidget* parent = nullptr) : QListView(parent) {}

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
};

#endif // QRV_QT_TRANSACTIONOVERVIEWWIDGET_H
