#ifndef QRV_QT_RECEIVEREQUESTDIALOG_H
#define QRV_QT_RECEIVEREQUESTDIALOG_H

#include <qt/sendcoinsrecipient.h>

#include <QDialog>

class WalletModel;

namespace Ui {
class ReceiveRequestDialog;
}

/** Shows one payment request: its URI, QR code and fields. */
class ReceiveRequestDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReceiveRequestDialog(QWidget* parent = nullptr);
    ~ReceiveRequestDialog();

    void setModel(WalletModel* model);
    //! Needs the model set first.
    void setInfo(const SendCoinsRecipient& info);

private Q_SLOTS:
    void on_btnCopyURI_clicked();
    void on_btnCopyAddress_clicked();
    void updateDisplayUnit();

private:
    Ui::ReceiveRequestDialog* ui;
    WalletModel* model{nullptr};
    SendCoinsRecipient info;
};

#endif // QRV_QT_RECEIVEREQUESTDIALOG_H
