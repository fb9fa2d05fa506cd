// AskPassphraseDialog: asks for wallet passphrases to encrypt, unlock,
// decrypt a wallet or change its passphrase, then acts on the wallet model.
//
// Passphrases leave the form only as SecureString: the typed text, its UTF-8
// copy and the fields themselves are overwritten as soon as they are read,
// whatever the outcome. In the encrypt mode without a model the dialog only
// collects the new passphrase into `passphrase_out` (a wallet being created).
// Graphical thread only.
#ifndef QRV_QT_ASKPASSPHRASEDIALOG_H_
#define QRV_QT_ASKPASSPHRASEDIALOG_H_

#include <support/allocators/secure.h>

#include <QDialog>

class WalletModel;

namespace Ui {
class AskPassphraseDialog;
}

class AskPassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        Encrypt = 0,    //!< Ask the new passphrase twice
        Unlock = 1,     //!< Ask the passphrase to unlock the wallet
        ChangePass = 2, //!< Ask the old passphrase and the new one twice
        Decrypt = 3,    //!< Ask the passphrase to decrypt the wallet
    };

    //! Characters a field takes, and bytes reserved for each secure copy.
    static constexpr int MAX_PASSPHRASE_SIZE = 1024;

    explicit AskPassphraseDialog(Mode mode, QWidget* parent, SecureString* passphrase_out = nullptr);
    ~AskPassphraseDialog() override;

    void accept() override;

    void setModel(WalletModel* model);

private:
    Ui::AskPassphraseDialog* ui;
    Mode mode;
    WalletModel* model{nullptr};
    bool fCapsLock{false};
    SecureString* m_passphrase_out;

private Q_SLOTS:
    void textChanged();
    void secureClearPassFields();
    void toggleShowPassword(bool);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;
};

#endif // QRV_QT_ASKPASSPHRASEDIALOG_H_
