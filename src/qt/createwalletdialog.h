// CreateWalletDialog: the name and options of a new wallet. The dialog keeps
// the options consistent itself: a wallet without private keys cannot be
// encrypted and starts blank; descriptor wallets cannot be chosen yet.
#ifndef QRV_QT_CREATEWALLETDIALOG_H_
#define QRV_QT_CREATEWALLETDIALOG_H_

#include <QDialog>

namespace Ui {
class CreateWalletDialog;
}

class CreateWalletDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CreateWalletDialog(QWidget* parent);
    ~CreateWalletDialog() override;

    //! The name as typed (blanks included).
    QString walletName() const;
    bool isEncryptWalletChecked() const;
    bool isDisablePrivateKeysChecked() const;
    bool isMakeBlankWalletChecked() const;
    bool isDescriptorWalletChecked() const;

private:
    Ui::CreateWalletDialog* ui;
};

#endif // QRV_QT_CREATEWALLETDIALOG_H_
