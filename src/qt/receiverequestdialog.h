#ifndef QRV_QT_RECEIVEREQUESTDIALOG_H
#define QRV_QT_RECEIVEREQUESTDIALOG_H

#include <qt/sendcoinsrecipient.h>

#include <QDialog>
#include <QTextEdit>

class WalletModel;

/** Read-only rich text, selectable by mouse, that wraps where a line is full
 * when it has no blank to wrap at (a payment URI has none), so that it never
 * widens its window beyond its text's natural width of about 80 characters:
 * it asks for the height its text takes at the width it is given. */
class WrappingTextView : public QTextEdit
{
    Q_OBJECT

public:
    explicit WrappingTextView(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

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
