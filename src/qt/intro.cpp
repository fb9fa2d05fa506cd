/*
 * Runs a modal dialog in which the user picks a data directory, then puts the choice into the
 * settings and the program's arguments. showIfNeeded decides whether to ask, repeats the question
 * until the directory exists or the user cancels, and reports the pruning choice back. Inside the
 * dialog, path edits and prune toggles lead to updateStatus, which asks checkDirectory about the
 * path and compares the free space with requiredSpaceGB. The prune box selects both the size text
 * and the space needed, while m_prune_checkbox_is_default records whether the dialog may still
 * tick that box itself.
 */
#include <qt/intro.h>
#include "ui_intro.h"

#include <chainparams.h>
#include <fs.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <util/system.h>

#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <algorithm>
#include <exception>

namespace {

constexpr uint64_t GB_BYTES_INTRO{GB_BYTES};

//! The nearest existing ancestor of `path` (the path itself if it exists).
fs::path ExistingAncestor(fs::path path)
{
    // With /a existing but not /a/b, the path /a/b/c walks up to /a. A missing relative name such
    // as "new" has an empty parent, so the result is empty. Passing ec keeps exists() from
    // throwing on a path it cannot read.
    boost::system::error_code ec;
    while (!path.empty() && !fs::exists(path, ec)) {
        const fs::path parent = path.parent_path();
        if (parent == path) break;
        path = parent;
    }
    return path;
}

} // namespace

Intro::Intro(QWidget* parent, int64_t blockchain_size_gb, int64_t chain_state_size_gb)
    : QDialog(parent),
      ui(new Ui::Intro),
      m_blockchain_size_gb(blockchain_size_gb),
      m_chain_state_size_gb(chain_state_size_gb),
      m_prune_target_gb(DEFAULT_PRUNE_TARGET_GB)
{
    // setupUi also connects slots such as on_ellipsisButton_clicked by their names, so renaming
    // one breaks its link without a compile error.
    ui->setupUi(this);
    ui->prune->setText(tr("Discard blocks after verification, except the most recent %1 GB (prune)")
                           .arg(m_prune_target_gb));
    // A toggle that reaches this handler counts as the user's decision and ends the automatic
    // offer in updateStatus, which blocks the box's signals for that reason.
    connect(ui->prune, &QCheckBox::toggled, this, [this](bool checked) {
        m_prune_checkbox_is_default = false;
        updatePruneLabels(checked);
        updateStatus();
    });
    updatePruneLabels(false);
    ui->sizeWarningLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui->sizeWarningLabel->installEventFilter(this);
}

Intro::~Intro()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

QString Intro::getDataDirectory() const
{
    return ui->dataDirectory->text();
}

void Intro::setDataDirectory(const QString& dataDir)
{
    ui->dataDirectory->setText(dataDir);
    if (dataDir == GUIUtil::PathToQString(GetDefaultDataDir())) {
        // setChecked does not emit clicked, so on_dataDirDefault_clicked does not run and call
        // back into this method.
        ui->dataDirDefault->setChecked(true);
        ui->dataDirectory->setEnabled(false);
        ui->ellipsisButton->setEnabled(false);
    } else {
        ui->dataDirCustom->setChecked(true);
        ui->dataDirectory->setEnabled(true);
        ui->ellipsisButton->setEnabled(true);
    }
    // setText signals a change only when the text differs; this call refreshes the status when the
    // same path is set again.
    updateStatus();
}

bool Intro::pruneChecked() const
{
    return ui->prune->isChecked();
}

// The chain state counts in full either way, as pruning limits only the blocks. With a 500 GB
// chain, 10 GB of state and a 2 GB target, the result is 510 unpruned and 2 + 10 = 12 pruned.
int64_t Intro::requiredSpaceGB(bool prune) const
{
    // A chain smaller than the prune target is kept whole, pruned or not.
    return (prune ? std::min(m_prune_target_gb, m_blockchain_size_gb) : m_blockchain_size_gb) + m_chain_state_size_gb;
}

QString Intro::sizeWarningText(bool prune) const
{
    // Pruning changes the size only for a chain beyond its target.
    prune = prune && m_prune_target_gb < m_blockchain_size_gb;
    const int64_t required = requiredSpaceGB(prune);
    QString storage;
    if (prune) {
        // A pruned chain keeps to its target: it does not grow.
        storage = tr("Approximately %1 GB of data will be stored in this directory.").arg(required);
    } else if (required > 0) {
        storage = tr("At least %1 GB of data will be stored in this directory, and it will grow over time.")
                      .arg(required);
    } else {
        // A chain whose size is not known to the gigabyte (a test chain)
        // needs less than one: "At least 0 GB" would say nothing.
        storage = tr("Less than 1 GB of data will be stored in this directory, and it will grow over time.");
    }
    return tr("Quorvalenton Core will download and store a copy of the block chain.") + QLatin1Char(' ') + storage +
           QLatin1Char(' ') + tr("The wallet will also be stored in this directory.");
}

void Intro::updatePruneLabels(bool prune_checked)
{
    ui->sizeWarningLabel->setText(sizeWarningText(prune_checked));
}

void Intro::reserveSizeWarningHeight()
{
    // The text above the prune box is as tall with pruning as without: the
    // box does not move under the pointer that toggles it.
    QLabel* const label = ui->sizeWarningLabel;
    int height = 0;
    for (const bool prune : {false, true}) {
        // A label that is never shown measures each text without disturbing the visible one. It
        // needs the same font, margins and word wrap, or its height would not match.
        QLabel measure(sizeWarningText(prune));
        measure.setWordWrap(true);
        measure.setFont(label->font());
        measure.setContentsMargins(label->contentsMargins());
        height = std::max(height, measure.heightForWidth(label->width()));
    }
    // The height depends on the width alone, so a resize caused by this new minimum computes the
    // same value again and settles.
    label->setMinimumHeight(height);
}

bool Intro::eventFilter(QObject* watched, QEvent* event)
{
    // The label already has its new width when this event arrives, and that width decides how the
    // text wraps.
    if (watched == ui->sizeWarningLabel && event->type() == QEvent::Resize) reserveSizeWarningHeight();
    return QDialog::eventFilter(watched, event);
}

QString Intro::checkDirectory(const QString& dataDir, bool& usable, uint64_t& bytes_available)
{
    usable = true;
    bytes_available = 0;
    const fs::path path = GUIUtil::QStringToPath(dataDir);
    boost::system::error_code ec;
    if (dataDir.isEmpty()) {
        usable = false;
        return tr("Please choose a data directory.");
    }
    const fs::path ancestor = ExistingAncestor(path);
    // Free space can be queried only for a path that exists, hence the ancestor. If the query
    // fails, bytes_available stays 0.
    const fs::space_info space = fs::space(ancestor.empty() ? fs::path(".") : ancestor, ec);
    if (!ec) bytes_available = space.available;
    if (fs::exists(path, ec)) {
        if (!fs::is_directory(path, ec)) {
            usable = false;
            return tr("Path already exists, and is not a directory.");
        }
        return tr("Directory already exists. Add %1 if you intend to create a new directory here.")
            .arg(QStringLiteral("/name"));
    }
    // Refuses a path below a regular file, and a missing relative name, which has no ancestor.
    // Write permission is not tested here; showIfNeeded learns of it when it creates the
    // directory.
    if (ancestor.empty() || !fs::is_directory(ancestor, ec)) {
        usable = false;
        return tr("Cannot create data directory here.");
    }
    return tr("A new data directory will be created.");
}

void Intro::updateStatus()
{
    bool usable = false;
    uint64_t bytes_available = 0;
    const QString status = checkDirectory(getDataDirectory(), usable, bytes_available);
    ui->errorMessage->setText(usable ? status : QStringLiteral("<span style=\"color:#aa0000\">%1</span>").arg(status));

    if (usable) {
        // The division rounds down, so 2.9 GB free counts as 2.
        const int64_t free_gb = int64_t(bytes_available / GB_BYTES_INTRO);
        const int64_t required = requiredSpaceGB(ui->prune->isChecked());
        QString text = tr("%n GB of free space available", "", int(std::min<int64_t>(free_gb, INT32_MAX)));
        if (free_gb < required) {
            text = QStringLiteral("<span style=\"color:#aa0000\">%1 %2</span>")
                       .arg(text, tr("(of %n GB needed)", "", int(required)));
            // Too little room for the whole chain: offer pruning at once,
            // unless the user already decided.
            if (m_prune_checkbox_is_default && !ui->prune->isChecked() && free_gb >= requiredSpaceGB(true)) {
                // With 100 GB free, 510 needed in full and 12 pruned, the box is ticked here.
                // Blocking its signal keeps this from counting as the user's decision and from
                // re-entering updateStatus, so the size text must be updated by hand.
                const QSignalBlocker blocker(ui->prune);
                ui->prune->setChecked(true);
                updatePruneLabels(true);
            }
        }
        ui->freeSpace->setText(text);
    } else {
        ui->freeSpace->clear();
    }
    // Only an unusable path disables OK; too little space just colours the text.
    if (QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok)) ok->setEnabled(usable);
}

void Intro::on_dataDirectory_textChanged(const QString&)
{
    updateStatus();
}

void Intro::on_ellipsisButton_clicked()
{
    const QString dir = QDir::toNativeSeparators(
        QFileDialog::getExistingDirectory(this, tr("Choose data directory"), ui->dataDirectory->text()));
    // An empty result means the file dialog was cancelled, and the old path stays.
    if (!dir.isEmpty()) ui->dataDirectory->setText(dir);
}

void Intro::on_dataDirDefault_clicked()
{
    setDataDirectory(GUIUtil::PathToQString(GetDefaultDataDir()));
}

void Intro::on_dataDirCustom_clicked()
{
    ui->dataDirectory->setEnabled(true);
    ui->ellipsisButton->setEnabled(true);
}

bool Intro::showIfNeeded(bool& did_show_intro, bool& prune)
{
    did_show_intro = false;
    // Returns with `prune` untouched, as does each path that does not end in an accepted dialog,
    // so the caller must initialise it.
    if (!gArgs.GetArg("-datadir", "").empty()) return true;

    QSettings settings;
    const QString default_dir = GUIUtil::PathToQString(GetDefaultDataDir());
    QString dataDir = settings.value(QStringLiteral("strDataDir"), default_dir).toString();

    boost::system::error_code ec;
    if (!fs::exists(GUIUtil::QStringToPath(dataDir), ec) || gArgs.GetBoolArg("-choosedatadir", DEFAULT_CHOOSE_DATADIR) ||
        settings.value(QStringLiteral("fReset"), false).toBool() || gArgs.GetBoolArg("-resetguisettings", false)) {
        // The chooser shows the chain's sizes, so the chain must be known.
        try {
            SelectParams(gArgs.GetChainName());
        } catch (const std::exception&) {
            return false;
        }
        const CChainParams& params = Params();
        Intro intro(nullptr, int64_t(params.AssumedBlockchainSize()), int64_t(params.AssumedChainStateSize()));
        intro.setDataDirectory(dataDir);
        // Set before the dialog runs, so after a false return it tells a cancelled dialog from a
        // chain that could not be selected.
        did_show_intro = true;

        while (true) {
            if (!intro.exec()) return false; // cancelled
            dataDir = intro.getDataDirectory();
            try {
                const fs::path path = GUIUtil::QStringToPath(dataDir);
                if (TryCreateDirectories(path)) {
                    // A new data directory gets its wallets directory at once.
                    TryCreateDirectories(path / "wallets");
                }
                // A path that is no directory and a thrown filesystem_error both end at the error
                // box, after which the same dialog opens again with the user's entries kept.
                if (fs::is_directory(path)) break;
            } catch (const fs::filesystem_error&) {
            }
            QMessageBox::critical(nullptr, tr("Quorvalenton Core"),
                                  tr("Error: Specified data directory \"%1\" cannot be created.").arg(dataDir));
            // and ask again
        }

        prune = intro.pruneChecked();
        // Stored only once the directory exists, so cancelling leaves the settings as they were.
        // Clearing "fReset" stops the next start from asking again.
        settings.setValue(QStringLiteral("strDataDir"), dataDir);
        settings.setValue(QStringLiteral("fReset"), false);
        settings.sync();
    }

    // The default needs no option: the node finds it by itself, and a
    // configuration file there may still name another.
    if (dataDir != default_dir) gArgs.SoftSetArg("-datadir", GUIUtil::QStringToPath(dataDir).string());
    return true;
}
