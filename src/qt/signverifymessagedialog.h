// SignVerifyMessageDialog: proves control of an address by signing a text
// message with the key of one of the wallet's legacy key-hash addresses, and
// checks such a signature for any address.
//
// The sign tab (widgets ending in _SM) needs a wallet model; the verify tab
// (_VM) works without one. Each tab reports its last outcome in its own
// status line, which is cleared as soon as the user clicks into or focuses
// a field of that tab. The private key never leaves the wallet; an unlock
// for signing ends with the action.
//
// Thread safety: graphical thread only.
#ifndef QRV_QT_SIGNVERIFYMESSAGEDIALOG_H
#define QRV_QT_SIGNVERIFYMESSAGEDIALOG_H

#include <QDialog>
#include <QString>

class PlatformStyle;
class WalletModel;

namespace Ui {
class SignVerifyMessageDialog;
}

class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignVerifyMessageDialog(const PlatformStyle* platformStyle, QWidget* parent);
    ~SignVerifyMessageDialog();

    void setModel(WalletModel* model);
    void setAddress_SM(const QString& address);
    void setAddress_VM(const QString& address);

    void showTab_SM(bool fShow);
    void showTab_VM(bool fShow);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    Ui::SignVerifyMessageDialog* ui;
    WalletModel* model{nullptr};
    const PlatformStyle* platformStyle;

private Q_SLOTS:
    // sign message
    void on_addressBookButton_SM_clicked();
    void on_pasteButton_SM_clicked();
    void on_signMessageButton_SM_clicked();
    void on_copySignatureButton_SM_clicked();
    void on_clearButton_SM_clicked();
    // verify message
    void on_addressBookButton_VM_clicked();
    void on_verifyMessageButton_VM_clicked();
    void on_clearButton_VM_clicked();
};

#endif // QRV_QT_SIGNVERIFYMESSAGEDIALOG_H
