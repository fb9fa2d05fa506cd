#ifndef QRV_QT_TRANSACTIONDESCDIALOG_H
#define QRV_QT_TRANSACTIONDESCDIALOG_H

#include <QDialog>

namespace Ui {
class TransactionDescDialog;
}

QT_BEGIN_NAMESPACE
class QModelIndex;
QT_END_NAMESPACE

/** Shows the details of one history row, as they were when it opened. */
class TransactionDescDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TransactionDescDialog(const QModelIndex& idx, QWidget* parent = nullptr);
    ~TransactionDescDialog();

private:
    Ui::TransactionDescDialog* ui;
};

#endif // QRV_QT_TRANSACTIONDESCDIALOG_H
