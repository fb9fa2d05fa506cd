/*
 * Presents the stored interface options for editing and hands them back to the model as one batch.
 * setModel() maps each option row to a widget and fills the fields; edits then stay in the widgets
 * until OK checks the proxy and submits them, while Cancel drops them. The on_..._... slots have
 * no connect() here: setupUi() hooks them up by name, so renaming a slot or its widget breaks the
 * link. The proxy error and the restart notice share one status label, where the later message
 * replaces the earlier.
 */
#include <qt/optionsdialog.h>
#include "ui_optionsdialog.h"

#include <netbase.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/valtrinunits.h>

#include <QApplication>
#include <QDataWidgetMapper>
#include <QDir>
#include <QIntValidator>
#include <QLocale>
#include <QMessageBox>

OptionsDialog::OptionsDialog(QWidget* parent, bool enableWallet)
    : QDialog(parent), ui(new Ui::OptionsDialog), mapper(new QDataWidgetMapper(this))
{
    ui->setupUi(this);
    GUIUtil::handleCloseWindowShortcut(this);

    ui->pruneSize->setEnabled(false);
    ui->proxyIp->setEnabled(false);
    ui->proxyPort->setEnabled(false);
    // The validator still lets the field stand empty or hold 0 during typing, which is why
    // proxyIsValid() tests the range again.
    ui->proxyPort->setValidator(new QIntValidator(1, 65535, this));

    // Wallet switches mean nothing without wallets.
    if (!enableWallet) {
        ui->coinControlFeatures->hide();
        ui->zodeFeatures->hide();
    }

    // Languages: the system's, then every compiled-in catalogue.
    ui->lang->addItem(QStringLiteral("(") + tr("default") + QStringLiteral(")"), QString());
    const QStringList catalogues = QDir(QStringLiteral(":/translations")).entryList();
    for (const QString& file : catalogues) {
        QString lang_territory = file;
        // A catalogue named "pt_BR.qm" is cut to "pt_BR" and listed as "Portuguese - Brazil
        // (pt_BR)"; the bare code goes along as the item's data.
        lang_territory.truncate(lang_territory.lastIndexOf(QLatin1Char('.')));
        const QLocale locale(lang_territory);
        QString name = QLocale::languageToString(locale.language());
        if (lang_territory.contains(QLatin1Char('_'))) name += QStringLiteral(" - ") + QLocale::countryToString(locale.country());
        ui->lang->addItem(name + QStringLiteral(" (") + lang_territory + QLatin1Char(')'), lang_territory);
    }

    ui->unit->setModel(new ValtrinUnits(this));
    ui->unit->setRole(ValtrinUnits::UnitRole);

    // Without manual submission a field would be written to the model as soon as it lost focus,
    // and Cancel could not undo it.
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    // Each option is a row of the model, so the mapper's sections have to run down the rows, not
    // across columns.
    mapper->setOrientation(Qt::Vertical);

    ui->overriddenByCommandLineInfoLabel->setVisible(false);
    ui->overriddenByCommandLineLabel->setVisible(false);
}

OptionsDialog::~OptionsDialog()
{
    delete ui;
}

void OptionsDialog::setModel(OptionsModel* _model)
{
    model = _model;
    if (!model) return;

    // Shown only while the command line or configuration overrides options.
    const QString overridden = model->getOverriddenByCommandLine();
    ui->overriddenByCommandLineInfoLabel->setVisible(!overridden.isEmpty());
    ui->overriddenByCommandLineLabel->setVisible(!overridden.isEmpty());
    ui->overriddenByCommandLineLabel->setText(overridden);

    if (model->isRestartRequired()) showRestartWarning();

    mapper->setModel(model);
    mapper->addMapping(ui->prune, OptionsModel::Prune);
    mapper->addMapping(ui->pruneSize, OptionsModel::PruneSize);
    mapper->addMapping(ui->connectSocks, OptionsModel::ProxyUse);
    mapper->addMapping(ui->proxyIp, OptionsModel::ProxyIP);
    mapper->addMapping(ui->proxyPort, OptionsModel::ProxyPort);
    mapper->addMapping(ui->hideTrayIcon, OptionsModel::HideTrayIcon);
    mapper->addMapping(ui->minimizeToTray, OptionsModel::MinimizeToTray);
    mapper->addMapping(ui->minimizeOnClose, OptionsModel::MinimizeOnClose);
    mapper->addMapping(ui->lang, OptionsModel::Language);
    mapper->addMapping(ui->unit, OptionsModel::DisplayUnit);
    mapper->addMapping(ui->thirdPartyTxUrls, OptionsModel::ThirdPartyTxUrls);
    mapper->addMapping(ui->coinControlFeatures, OptionsModel::CoinControlFeatures);
    mapper->addMapping(ui->zodeFeatures, OptionsModel::ZODEFeatures);
    mapper->toFirst();
    // Called by hand because filling a box with the state it already has emits no signal, and the
    // dependent fields would keep their old enabled state.
    on_prune_toggled(ui->prune->isChecked());
    on_connectSocks_toggled(ui->connectSocks->isChecked());
    on_hideTrayIcon_stateChanged(ui->hideTrayIcon->checkState());

    // Connected after the mapper filled the fields: only the user's edits
    // of start-up options warn.
    connect(ui->prune, &QCheckBox::toggled, this, &OptionsDialog::showRestartWarning);
    // textEdited comes only from typing, but toggled, valueChanged and currentIndexChanged also
    // follow changes made by code, so these connections must stay below toFirst().
    connect(ui->pruneSize, qOverload<int>(&QSpinBox::valueChanged), this, &OptionsDialog::showRestartWarning);
    connect(ui->connectSocks, &QCheckBox::toggled, this, &OptionsDialog::showRestartWarning);
    connect(ui->proxyIp, &QLineEdit::textEdited, this, &OptionsDialog::showRestartWarning);
    connect(ui->proxyPort, &QLineEdit::textEdited, this, &OptionsDialog::showRestartWarning);
    connect(ui->lang, qOverload<int>(&QComboBox::currentIndexChanged), this, &OptionsDialog::showRestartWarning);
    connect(ui->thirdPartyTxUrls, &QLineEdit::textEdited, this, &OptionsDialog::showRestartWarning);
}

void OptionsDialog::setCurrentTab(OptionsDialog::Tab tab)
{
    // Any value but TAB_NETWORK selects the main tab.
    ui->tabWidget->setCurrentWidget(tab == TAB_NETWORK ? ui->tabNetwork : ui->tabMain);
}

bool OptionsDialog::proxyIsValid() const
{
    if (!ui->connectSocks->isChecked()) return true;
    bool port_ok = false;
    // Empty or non-numeric text leaves port_ok false.
    const int port = ui->proxyPort->text().toInt(&port_ok);
    if (!port_ok || port < 1 || port > 65535) return false;
    CNetAddr addr;
    return LookupHost(ui->proxyIp->text().toStdString(), addr, false) && addr.IsValid();
}

void OptionsDialog::on_okButton_clicked()
{
    // Checked before submit(), so a bad proxy leaves the model untouched and the dialog open on
    // the tab with the proxy fields.
    if (!proxyIsValid()) {
        ui->statusLabel->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
        ui->statusLabel->setText(tr("The supplied proxy address is invalid."));
        ui->tabWidget->setCurrentWidget(ui->tabNetwork);
        return;
    }
    if (model) mapper->submit();
    accept();
}

void OptionsDialog::on_cancelButton_clicked()
{
    reject();
}

void OptionsDialog::on_resetButton_clicked()
{
    if (!model) return;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Confirm options reset"),
        tr("Client restart required to activate changes.") + QStringLiteral("<br><br>") +
            tr("Client will be shut down. Do you want to proceed?"),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes) return;
    // The next start offers the data-directory chooser and the defaults.
    model->Reset();
    // Closes without submit(): the fields still show the old options, and submitting them would
    // write those back into the store just cleared.
    reject();
    QApplication::quit();
}

void OptionsDialog::on_hideTrayIcon_stateChanged(int state)
{
    // Minimizing to a hidden tray icon would lose the window.
    if (state == Qt::Checked) {
        // Unchecked as well as disabled, so OK stores false; showing the icon again re-enables the
        // box but does not restore the tick.
        ui->minimizeToTray->setChecked(false);
        ui->minimizeToTray->setEnabled(false);
    } else {
        ui->minimizeToTray->setEnabled(true);
    }
}

void OptionsDialog::on_connectSocks_toggled(bool checked)
{
    ui->proxyIp->setEnabled(checked);
    ui->proxyPort->setEnabled(checked);
}

void OptionsDialog::on_prune_toggled(bool checked)
{
    ui->pruneSize->setEnabled(checked);
}

void OptionsDialog::showRestartWarning()
{
    ui->statusLabel->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    ui->statusLabel->setText(tr("Client restart required to activate changes."));
}
