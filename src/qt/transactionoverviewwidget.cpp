/*
 * Makes the list's width hint follow its ToAddress column, and on show sets the Preferred policy,
 * so layouts may still shrink or stretch it.
 */
#include <qt/transactionoverviewwidget.h>

#include <qt/transactiontablemodel.h>

#include <QShowEvent>
#include <QSizePolicy>

QSize TransactionOverviewWidget::sizeHint() const
{
    return {sizeHintForColumn(TransactionTableModel::ToAddress), QListView::sizeHint().height()};
}

void TransactionOverviewWidget::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    setSizePolicy(policy);
}
