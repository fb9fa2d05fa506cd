// The data-directory chooser, shown before the node starts when no data
// directory is known yet or the user asked for the choice again. It tells how
// much space the chain needs and how much is free, offers pruning, and
// creates the chosen directory.
#ifndef QRV_QT_INTRO_H_
#define QRV_QT_INTRO_H_

#include <QDialog>
#include <QString>

#include <cstdint>

static const bool DEFAULT_CHOOSE_DATADIR = false;

namespace Ui {
class Intro;
}

class Intro : public QDialog
{
    Q_OBJECT

public:
    //! Sizes in GB: the block chain and the chain state when not pruned.
    explicit Intro(QWidget* parent = nullptr, int64_t blockchain_size_gb = 0, int64_t chain_state_size_gb = 0);
    ~Intro();

    QString getDataDirectory() const;
    void setDataDirectory(const QString& dataDir);
    //! Whether the user asked for pruning (to DEFAULT_PRUNE_TARGET_GB).
    bool pruneChecked() const;

    //! Returns true at once when "-datadir" is given. Otherwise shows the
    //! chooser when the stored data directory ("strDataDir") does not exist
    //! or "-choosedatadir", "-resetguisettings" or the stored "fReset" asks
    //! for it; creates and stores the choice, and sets `did_show_intro` and
    //! `prune`. False when the user cancels or the chain cannot be selected.
    //! A directory other than the default is soft-set as "-datadir".
    static bool showIfNeeded(bool& did_show_intro, bool& prune);

    //! The directory's status for the user ("" when fine) and whether it
    //! can be used: a path that exists and is no directory cannot.
    static QString checkDirectory(const QString& dataDir, bool& usable, uint64_t& bytes_available);

private Q_SLOTS:
    void on_dataDirectory_textChanged(const QString& arg1);
    void on_ellipsisButton_clicked();
    void on_dataDirDefault_clicked();
    void on_dataDirCustom_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateStatus();
    void updatePruneLabels(bool prune_checked);
    //! What the chooser says the chain will take, with or without pruning.
    QString sizeWarningText(bool prune) const;
    //! Keeps the size text as tall as its taller form at its width.
    void reserveSizeWarningHeight();
    int64_t requiredSpaceGB(bool prune) const;

    Ui::Intro* ui;
    int64_t m_blockchain_size_gb;
    int64_t m_chain_state_size_gb;
    int64_t m_prune_target_gb;
    bool m_prune_checkbox_is_default = true;
};

#endif // QRV_QT_INTRO_H_
