// PSBTOperationsDialog: works on one partially signed transaction with one
// wallet. It shows what the transaction pays and to whom, tells which step
// the transaction needs next, signs what the wallet can sign, finalizes and
// broadcasts a complete transaction through the node, and hands the PSBT on
// as Base64 text on the clipboard or as a binary ".psbt" file.
//
// Every outcome, failures included, is shown in the status line at the top
// of the dialog; it never opens a message box of its own. A PSBT carries no
// private key, so nothing held here is secret.
//
// Thread safety: graphical thread only; the wallet and node calls are
// synchronous.
#ifndef QRV_QT_PSBTOPERATIONSDIALOG_H
#define QRV_QT_PSBTOPERATIONSDIALOG_H

#include <psbt.h>

#include <string>

#include <QDialog>
#include <QString>

class ClientModel;
class WalletModel;

namespace Ui {
class PSBTOperationsDialog;
}

class PSBTOperationsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PSBTOperationsDialog(QWidget* parent, WalletModel* walletModel, ClientModel* clientModel);
    ~PSBTOperationsDialog();

    //! Takes the PSBT, lets the wallet fill in what it knows, and enables the
    //! actions the PSBT allows. Called once, before the dialog is shown.
    void openWithPSBT(PartiallySignedTransaction psbtx);

public Q_SLOTS:
    void signTransaction();
    void broadcastTransaction();
    void copyToClipboard();
    void saveTransaction();

private:
    Ui::PSBTOperationsDialog* m_ui;
    PartiallySignedTransaction m_transaction_data;
    WalletModel* m_wallet_model;
    ClientModel* m_client_model;

    //! The colour of the status line.
    enum StatusLevel {
        INFO,
        WARN,
        ERR
    };

    //! Inputs the wallet could sign in the held PSBT (0 on a failed fill).
    size_t couldSignInputs(const PartiallySignedTransaction& psbtx);
    void updateTransactionDisplay();
    std::string renderTransaction(const PartiallySignedTransaction& psbtx);
    void showStatus(const QString& msg, StatusLevel level);
    void showTransactionStatus(const PartiallySignedTransaction& psbtx);
};

#endif // QRV_QT_PSBTOPERATIONSDIALOG_H
