// The options dialog: the interface options of OptionsModel on four tabs
// (Main: pruning and reset; Network: proxy; Window: tray; Display: unit,
// language, explorer URLs, feature switches). Edits reach the model only on
// OK; options the node reads at start-up say that a restart is needed.
#ifndef QRV_QT_OPTIONSDIALOG_H_
#define QRV_QT_OPTIONSDIALOG_H_

#include <QDialog>

class OptionsModel;
class QDataWidgetMapper;

namespace Ui {
class OptionsDialog;
}

class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OptionsDialog(QWidget* parent, bool enableWallet);
    ~OptionsDialog();

    enum Tab {
        TAB_MAIN,
        TAB_NETWORK,
    };

    void setModel(OptionsModel* model);
    void setCurrentTab(OptionsDialog::Tab tab);

private Q_SLOTS:
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_resetButton_clicked();
    void on_hideTrayIcon_stateChanged(int state);
    void on_connectSocks_toggled(bool checked);
    void on_prune_toggled(bool checked);

    //! Tells that the change just made applies after a restart.
    void showRestartWarning();

private:
    //! Whether the proxy fields name a usable proxy (or none is used).
    bool proxyIsValid() const;

    Ui::OptionsDialog* ui;
    OptionsModel* model = nullptr;
    QDataWidgetMapper* mapper;
};

#endif // QRV_QT_OPTIONSDIALOG_H_
