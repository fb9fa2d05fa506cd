// The interface options: defaults of a fresh store, how stored values reach
// the node's options (the command line winning), prune sizes, the reset with
// its backup, and the signals the views listen to.

#include <qt/optionsdialog.h>
#include <qt/optionsmodel.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <util/settings.h>
#include <util/system.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {

// Every test gets an empty settings store and a data directory of its own,
// and leaves gArgs as it found it (empty).
class OptionsModelTest : public ::testing::Test
{
protected:
    // Deleted with its contents when the fixture goes, after the test body and TearDown(), so
    // models made in a test are gone by then.
    QTemporaryDir m_dir;

    // The order of the steps counts: the settings path before any QSettings object, the cleared
    // arguments before the forced one, and the data directory before the option that names it.
    void SetUp() override
    {
        // A fatal failure in SetUp() makes googletest skip the test body, so no test runs without
        // a directory of its own.
        ASSERT_TRUE(m_dir.isValid());
        // Acts on QSettings objects made from here on, not on existing ones. A QSettings() without
        // arguments uses user scope and, unless the default format was changed, the native format,
        // so the helpers, the tests and the model meet in the same store.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("config")));
        QSettings().clear();
        ClearArgs();
        // The directory has to exist before it is used: as the reset tests show, a "-datadir" that
        // is not a directory leaves the node with an empty path.
        fs::create_directories(DataDir());
        // Has to come after ClearArgs(), which replaces the whole settings object and would take
        // this value with it.
        gArgs.ForceSetArg("-datadir", DataDir().string());
        // The resolved data directory is cached for the whole process; a path left by an earlier
        // test would be used instead of the one just set.
        ClearDatadirCache();
        // The chain also decides the subdirectory of the data directory: the reset test looks for
        // its backup under "regtest".
        SelectParams(CBaseChainParams::REGTEST);
    }

    // Drops the process-wide state that refers to this test: its arguments, and the cached path
    // into the directory that m_dir is about to delete.
    void TearDown() override
    {
        ClearArgs();
        ClearDatadirCache();
    }

    // A sibling of the "config" directory, so that the node's files and the settings store stay
    // apart under m_dir.
    fs::path DataDir() const { return fs::path(m_dir.filePath(QStringLiteral("data")).toStdString()); }

    static void ClearArgs()
    {
        // Swaps in an empty settings object while the lock is held, so command line values, forced
        // values and those a model soft-set all go at once. A test that builds a second model
        // needs this, since a soft set does not replace a value that is already there.
        gArgs.LockSettings([](util::Settings& settings) { settings = util::Settings{}; });
    }

    //! Puts `-name=value` options on the command line.
    static void CommandLine(const std::map<std::string, std::string>& options)
    {
        // Names are written without the dash here but asked for with it: {"prune", "0"} is read
        // back with GetArg("-prune", ...). Values are appended to the option's list, so a second
        // call with the same name adds a value and does not replace the first.
        gArgs.LockSettings([&](util::Settings& settings) {
            for (const auto& [name, value] : options) settings.command_line_options[name].push_back(value);
        });
    }

    // Writes the keys directly, past OptionsModel and its checks, so it can also set up values the
    // model would refuse, such as display unit 42. Call it before constructing the model under
    // test. QSettings objects on one store share their values within a process, so a model made
    // afterwards sees them at once.
    static void Store(const std::map<QString, QVariant>& values)
    {
        QSettings settings;
        for (const auto& [key, value] : values) settings.setValue(key, value);
    }

    static QVariant Data(const OptionsModel& model, OptionsModel::OptionID id)
    {
        // The option's id serves as its row number. The role is given because data() is asked for
        // the value to edit, not for Qt's default display role.
        return model.data(model.index(id), Qt::EditRole);
    }
};

TEST_F(OptionsModelTest, FreshStoreGivesTheDefaults)
{
    OptionsModel model;
    EXPECT_FALSE(model.getMinimizeToTray());
    EXPECT_FALSE(model.getMinimizeOnClose());
    EXPECT_FALSE(model.getHideTrayIcon());
    EXPECT_EQ(model.getDisplayUnit(), 0);
    EXPECT_EQ(model.getThirdPartyTxUrls(), QString());
    EXPECT_FALSE(model.getCoinControlFeatures());
    EXPECT_TRUE(model.getZODEFeatures());
    EXPECT_FALSE(model.isRestartRequired());
    EXPECT_EQ(model.getOverriddenByCommandLine(), QString());

    EXPECT_EQ(Data(model, OptionsModel::Prune), false);
    // The size has a value of its own while pruning is off, so switching pruning on needs no
    // further input.
    EXPECT_EQ(Data(model, OptionsModel::PruneSize), 2);
    EXPECT_EQ(Data(model, OptionsModel::ProxyUse), false);
    // Address and port are two rows of the model but share one stored value, "addrProxy", in the
    // form "address:port".
    EXPECT_EQ(Data(model, OptionsModel::ProxyIP), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Data(model, OptionsModel::ProxyPort), 9050);

    // Pruning off is soft-set; nothing else reaches the node's options.
    EXPECT_EQ(gArgs.GetArg("-prune", "unset"), "0");
    // Left unset rather than set to an empty string, which IsArgSet() would report as set.
    EXPECT_FALSE(gArgs.IsArgSet("-proxy"));
    EXPECT_FALSE(gArgs.IsArgSet("-lang"));

    // The defaults are written, so that the store shows every option.
    QSettings settings;
    // Nothing in this test calls setData(), so these values can come only from the constructor.
    EXPECT_EQ(settings.value(QStringLiteral("fZODEFeatures")), true);
    EXPECT_EQ(settings.value(QStringLiteral("strThirdPartyTxUrls")), QString());
}

// Builds two models on the same stored values, first with no command line and then with one that
// names the same three options, so the arguments alone explain the difference.
TEST_F(OptionsModelTest, StoredNodeOptionsAreSoftSet)
{
    const std::map<QString, QVariant> stored{
        {QStringLiteral("bPrune"), true},
        {QStringLiteral("nPruneSize"), 3},
        {QStringLiteral("fUseProxy"), true},
        {QStringLiteral("addrProxy"), QStringLiteral("10.0.0.2:9150")},
        {QStringLiteral("language"), QStringLiteral("de_DE")},
    };
    {
        // The inner block ends the first model before the second one is made from the same store.
        Store(stored);
        OptionsModel model;
        // 3 GB in MiB: python3 -c "print(3*10**9//1048576)" gives 2861.
        EXPECT_EQ(gArgs.GetArg("-prune", ""), "2861");
        EXPECT_EQ(gArgs.GetArg("-proxy", ""), "10.0.0.2:9150");
        EXPECT_EQ(gArgs.GetArg("-lang", ""), "de_DE");
        EXPECT_EQ(model.getOverriddenByCommandLine(), QString());
    }

    // The command line wins, and the dialog is told which options it overrode.
    ClearArgs();
    // The first model has soft-set all three options. They were cleared so that what is read below
    // can only come from these entries or from the second model.
    CommandLine({{"prune", "0"}, {"proxy", "1.2.3.4:5"}, {"lang", "fr"}});
    OptionsModel model;
    EXPECT_EQ(gArgs.GetArg("-prune", ""), "0");
    EXPECT_EQ(gArgs.GetArg("-proxy", ""), "1.2.3.4:5");
    EXPECT_EQ(gArgs.GetArg("-lang", ""), "fr");
    // One string lists all overridden options as "-name=value"; contains() leaves their order and
    // the separator between them open.
    const QString overridden = model.getOverriddenByCommandLine();
    EXPECT_TRUE(overridden.contains(QStringLiteral("-prune=0"))) << overridden.toStdString();
    EXPECT_TRUE(overridden.contains(QStringLiteral("-proxy=1.2.3.4:5"))) << overridden.toStdString();
    EXPECT_TRUE(overridden.contains(QStringLiteral("-lang=fr"))) << overridden.toStdString();
    // The stored values stay as they were.
    EXPECT_EQ(QSettings().value(QStringLiteral("nPruneSize")), 3);
}

// With no proxy in the store the model has nothing of its own to set, yet the proxy given on the
// command line is still listed.
TEST_F(OptionsModelTest, ProxyOffLeavesTheCommandLineProxyListed)
{
    CommandLine({{"proxy", "1.2.3.4:5"}});
    OptionsModel model;
    EXPECT_EQ(gArgs.GetArg("-proxy", ""), "1.2.3.4:5");
    EXPECT_TRUE(model.getOverriddenByCommandLine().contains(QStringLiteral("-proxy=1.2.3.4:5")));
}

TEST_F(OptionsModelTest, PruneTargets)
{
    struct Case {
        // 0 switches pruning off; the other values switch it on with that size.
        int gb;
        // Whether the call may replace a value that "-prune" already has.
        bool force;
        const char* command_line_prune; // null: none
        // What "-prune" reads after the call, in MiB, with "0" for off. The next two fields are
        // what the model itself reports, in GB.
        std::string expected_arg;
        bool expected_prune;
        int expected_size;
    };
    // 2 GB in MiB: python3 -c "print(2*10**9//1048576)" gives 1907.
    const Case cases[] = {
        {2, true, nullptr, "1907", true, 2},
        // Not forced, it cannot replace what this run already set from the
        // store: the new size is stored for the next start.
        {5, false, nullptr, "0", true, 5},
        {0, true, nullptr, "0", false, 2},   // off keeps the stored size
        {0, false, nullptr, "0", false, 2},
        {2, true, "0", "1907", true, 2},     // the chooser's choice is forced
        {5, false, "0", "0", true, 5},       // otherwise the command line wins
    };
    for (const Case& c : cases) {
        // Each case starts from nothing; the previous model wrote its choice to the store and set
        // "-prune", and both would carry over.
        QSettings().clear();
        ClearArgs();
        // No option and an explicit "0" are different cases: only the second puts a value on the
        // command line.
        if (c.command_line_prune) CommandLine({{"prune", c.command_line_prune}});
        // On an empty store the constructor soft-sets "-prune" to "0", so the call under test
        // finds a value in place in each case. With {5, false} the argument therefore stays "0"
        // while the model reports pruning on and a size of 5; with {2, true} it becomes "1907".
        OptionsModel model;
        model.SetPruneTargetGB(c.gb, c.force);
        // Names the failing case, for example "2 forced over -prune".
        const std::string label = std::to_string(c.gb) + (c.force ? " forced" : "") +
                                  (c.command_line_prune ? " over -prune" : "");
        EXPECT_EQ(gArgs.GetArg("-prune", ""), c.expected_arg) << label;
        EXPECT_EQ(Data(model, OptionsModel::Prune), c.expected_prune) << label;
        EXPECT_EQ(Data(model, OptionsModel::PruneSize), c.expected_size) << label;
    }
}

TEST_F(OptionsModelTest, ResetBacksUpAndKeepsTheDataDirectory)
{
    // All three values differ from what a fresh store would hold, so both the reset of the first
    // two and the survival of the third can be seen.
    Store({{QStringLiteral("fMinimizeOnClose"), true},
           {QStringLiteral("nDisplayUnit"), 3},
           {QStringLiteral("strDataDir"), QStringLiteral("/somewhere/else")}});
    // The second argument asks for the reset, which the constructor carries out, backup included;
    // the checks can follow at once.
    OptionsModel model(nullptr, true);

    EXPECT_FALSE(model.getMinimizeOnClose());
    EXPECT_EQ(model.getDisplayUnit(), 0);
    QSettings settings;
    EXPECT_EQ(settings.value(QStringLiteral("strDataDir")), QStringLiteral("/somewhere/else"));
    // The request flag is itself in the store after the reset.
    EXPECT_EQ(settings.value(QStringLiteral("fReset")), true);

    const QString backup_path = QString::fromStdString((DataDir() / "regtest" / "guisettings.ini.bak").string());
    // Checked first because QSettings takes a missing file for an empty store, and the failure
    // would then show up as wrong values.
    ASSERT_TRUE(QFile::exists(backup_path));
    QSettings backup(backup_path, QSettings::IniFormat);
    // A value read from an INI file comes back as text ("true", "3"), so it is converted before it
    // is compared.
    EXPECT_EQ(backup.value(QStringLiteral("fMinimizeOnClose")).toBool(), true);
    EXPECT_EQ(backup.value(QStringLiteral("nDisplayUnit")).toInt(), 3);
    EXPECT_EQ(backup.value(QStringLiteral("strDataDir")).toString(), QStringLiteral("/somewhere/else"));
}

TEST_F(OptionsModelTest, ResetWithoutADataDirectoryWritesNoStrayBackup)
{
    // "-datadir" naming a file leaves the node no data directory (an empty
    // path): the backup must not land in the working directory instead.
    QFile file(m_dir.filePath(QStringLiteral("not-a-dir")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    gArgs.ForceSetArg("-datadir", file.fileName().toStdString());
    ClearDatadirCache();
    // The working directory belongs to the whole process, so it is kept to be put back at the end.
    const QString cwd = QDir::currentPath();
    // A backup path built on an empty directory is a bare file name, relative to the working
    // directory. Moving into m_dir makes such a file land where the check below looks for it.
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    Store({{QStringLiteral("fMinimizeOnClose"), true}});
    OptionsModel model(nullptr, true);
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("guisettings.ini.bak"))));
    EXPECT_FALSE(model.getMinimizeOnClose()); // the reset itself happened
    // Has to happen before m_dir is deleted, or the following tests would run in a directory that
    // is gone.
    QDir::setCurrent(cwd);
}

TEST_F(OptionsModelTest, DisplayUnitIgnoresNullAndUnknownUnits)
{
    OptionsModel model;
    QSignalSpy spy(&model, &OptionsModel::displayUnitChanged);

    // A null value converts to 0, the unit already in force, so the missing signal and the
    // unchanged store are what matter here. 9 and -1 lie on either side of the known units.
    model.setDisplayUnit(QVariant());
    model.setDisplayUnit(QVariant(9));
    model.setDisplayUnit(QVariant(-1));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(model.getDisplayUnit(), 0);
    EXPECT_EQ(QSettings().value(QStringLiteral("nDisplayUnit")), 0);

    model.setDisplayUnit(QVariant(2));
    // Fatal, because the next line reads the first recorded signal.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 2);
    EXPECT_EQ(QSettings().value(QStringLiteral("nDisplayUnit")), 2);
    // A new model reads the store again, which shows that the unit was written and not just held
    // by `model`.
    EXPECT_EQ(OptionsModel().getDisplayUnit(), 2);

    // A unit stored out of range by hand falls back to the first.
    Store({{QStringLiteral("nDisplayUnit"), 42}});
    EXPECT_EQ(OptionsModel().getDisplayUnit(), 0);
}

TEST_F(OptionsModelTest, EditsSignalAndMarkRestarts)
{
    OptionsModel model;
    QSignalSpy tray(&model, &OptionsModel::hideTrayIconChanged);
    QSignalSpy coin_control(&model, &OptionsModel::coinControlFeaturesChanged);
    QSignalSpy zode(&model, &OptionsModel::zodeFeaturesChanged);

    // Each of these four edits changes a value: three defaults are off, while ZODEFeatures is on
    // by default and is therefore switched off.
    EXPECT_TRUE(model.setData(model.index(OptionsModel::HideTrayIcon), true));
    EXPECT_TRUE(model.setData(model.index(OptionsModel::CoinControlFeatures), true));
    EXPECT_TRUE(model.setData(model.index(OptionsModel::ZODEFeatures), false));
    EXPECT_TRUE(model.setData(model.index(OptionsModel::MinimizeOnClose), true));
    ASSERT_EQ(tray.count(), 1);
    EXPECT_TRUE(tray.at(0).at(0).toBool());
    ASSERT_EQ(coin_control.count(), 1);
    EXPECT_TRUE(coin_control.at(0).at(0).toBool());
    ASSERT_EQ(zode.count(), 1);
    EXPECT_FALSE(zode.at(0).at(0).toBool());
    EXPECT_TRUE(model.getHideTrayIcon());
    EXPECT_TRUE(model.getMinimizeOnClose());
    // None of these needs a restart.
    EXPECT_FALSE(model.isRestartRequired());

    // Options the node reads at start-up do; writing an unchanged value does not.
    EXPECT_TRUE(model.setData(model.index(OptionsModel::PruneSize), 2));
    EXPECT_FALSE(model.isRestartRequired());
    // Values out of range are refused with false and change nothing: a size of 0 GB, and port
    // 70000, above the highest possible port 65535. The old port 9050 stays and no restart is
    // asked for.
    EXPECT_FALSE(model.setData(model.index(OptionsModel::PruneSize), 0));
    EXPECT_FALSE(model.setData(model.index(OptionsModel::ProxyPort), 70000));
    EXPECT_EQ(Data(model, OptionsModel::ProxyPort), 9050);
    EXPECT_FALSE(model.isRestartRequired());
    EXPECT_TRUE(model.setData(model.index(OptionsModel::ProxyIP), QStringLiteral("10.0.0.7")));
    EXPECT_TRUE(model.setData(model.index(OptionsModel::ProxyPort), 9150));
    EXPECT_EQ(QSettings().value(QStringLiteral("addrProxy")), QStringLiteral("10.0.0.7:9150"));
    // ProxyUse is still off here; the changed address and port alone are enough to ask for a
    // restart.
    EXPECT_TRUE(model.isRestartRequired());

    // A new start clears the request and reads what was stored.
    OptionsModel restarted;
    EXPECT_FALSE(restarted.isRestartRequired());
    EXPECT_TRUE(restarted.getHideTrayIcon());
    EXPECT_FALSE(restarted.getZODEFeatures());
    EXPECT_TRUE(restarted.getCoinControlFeatures());
}

TEST_F(OptionsModelTest, MinimizeToTrayNeedsAVisibleTrayIcon)
{
    Store({{QStringLiteral("fMinimizeToTray"), true}, {QStringLiteral("fHideTrayIcon"), true}});
    EXPECT_FALSE(OptionsModel().getMinimizeToTray());
    // Only this key changes between the two models. The stored wish to minimize to the tray has
    // survived a start with the icon hidden and takes effect once the icon is back.
    Store({{QStringLiteral("fHideTrayIcon"), false}});
    EXPECT_TRUE(OptionsModel().getMinimizeToTray());
}

// The dialog on a real model: what it shows, what OK and Cancel do.
class OptionsDialogTest : public OptionsModelTest
{
protected:
    // Finds a widget by type and object name, so renaming one in the dialog's form breaks the
    // tests here. The check is an EXPECT because googletest's fatal checks return without a value,
    // which a function with a result cannot do.
    template <typename T>
    static T* Find(OptionsDialog& dialog, const char* name)
    {
        T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    //! Runs the dialog modally, lets `edit` change it, then clicks `button`.
    static int Run(OptionsDialog& dialog, std::function<void()> edit, const char* button)
    {
        // exec() blocks in an event loop of its own, so the edits are queued before it starts; the
        // zero timer fires once that loop runs. The click comes right after `edit`, in the same
        // callback.
        QTimer::singleShot(0, &dialog, [&dialog, edit, button] {
            edit();
            if (auto* b = dialog.findChild<QPushButton*>(QString::fromLatin1(button))) b->click();
            // A dialog that refused OK is closed here, so that exec returns.
            if (dialog.isVisible()) QTimer::singleShot(0, &dialog, [&dialog] { dialog.done(-1); });
        });
        // Gives Accepted (1) or Rejected (0) when a button closed the dialog, and -1 when it was
        // still open after the click, so a caller can tell a refused OK from Cancel.
        return dialog.exec();
    }
};

TEST_F(OptionsDialogTest, OkStoresAndCancelDiscards)
{
    OptionsModel model;
    QSignalSpy unit_changed(&model, &OptionsModel::displayUnitChanged);
    {
        // The second argument decides whether the wallet's switches are offered; the last test
        // passes false and finds them hidden.
        OptionsDialog dialog(nullptr, true);
        dialog.setModel(&model);
        EXPECT_FALSE(Find<QCheckBox>(dialog, "prune")->isChecked());
        EXPECT_TRUE(Find<QCheckBox>(dialog, "zodeFeatures")->isChecked());
        const int result = Run(dialog, [&] {
            Find<QCheckBox>(dialog, "minimizeOnClose")->setChecked(true);
            Find<QCheckBox>(dialog, "prune")->setChecked(true);
        }, "cancelButton");
        EXPECT_EQ(result, QDialog::Rejected);
    }
    // The ticks stayed in the cancelled dialog's widgets: the model takes them over on OK only.
    EXPECT_FALSE(model.getMinimizeOnClose());
    EXPECT_EQ(Data(model, OptionsModel::Prune), false);

    OptionsDialog dialog(nullptr, true);
    dialog.setModel(&model);
    QString status;
    const int result = Run(dialog, [&] {
        Find<QCheckBox>(dialog, "minimizeOnClose")->setChecked(true);
        Find<QCheckBox>(dialog, "prune")->setChecked(true);
        auto* unit = Find<QComboBox>(dialog, "unit");
        unit->setCurrentIndex(3);
        // Read inside the callback, while the dialog is still open and before OK is clicked;
        // ticking "prune" has already set the text by then.
        status = Find<QLabel>(dialog, "statusLabel")->text();
    }, "okButton");
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(status.isEmpty()); // pruning applies after a restart
    EXPECT_TRUE(model.getMinimizeOnClose());
    EXPECT_EQ(Data(model, OptionsModel::Prune), true);
    EXPECT_TRUE(model.isRestartRequired());
    EXPECT_EQ(model.getDisplayUnit(), 3);
    // At least one, not exactly one: what counts is the last value signalled, since that is where
    // the listening views end up.
    ASSERT_GE(unit_changed.count(), 1);
    EXPECT_EQ(unit_changed.last().at(0).toInt(), 3);
}

TEST_F(OptionsDialogTest, InvalidProxyKeepsTheDialogOpen)
{
    OptionsModel model;
    OptionsDialog dialog(nullptr, true);
    dialog.setModel(&model);
    dialog.setCurrentTab(OptionsDialog::TAB_MAIN);
    QString status;
    const int result = Run(dialog, [&] {
        Find<QCheckBox>(dialog, "connectSocks")->setChecked(true);
        Find<QLineEdit>(dialog, "proxyIp")->setText(QStringLiteral("not an address"));
    }, "okButton");
    EXPECT_EQ(result, -1); // closed by the test, not by OK
    EXPECT_EQ(Find<QLabel>(dialog, "statusLabel")->text(), QStringLiteral("The supplied proxy address is invalid."));
    // The tick on "connectSocks" was valid in itself, but the refused OK stores nothing of it.
    EXPECT_EQ(Data(model, OptionsModel::ProxyUse), false);

    // A valid one is taken.
    OptionsDialog again(nullptr, true);
    again.setModel(&model);
    again.setCurrentTab(OptionsDialog::TAB_NETWORK);
    EXPECT_EQ(Run(again, [&] {
        Find<QCheckBox>(again, "connectSocks")->setChecked(true);
        Find<QLineEdit>(again, "proxyIp")->setText(QStringLiteral("10.0.0.9"));
        Find<QLineEdit>(again, "proxyPort")->setText(QStringLiteral("9150"));
    }, "okButton"), QDialog::Accepted);
    // The two text fields end up in the one stored "address:port" value.
    EXPECT_EQ(QSettings().value(QStringLiteral("addrProxy")), QStringLiteral("10.0.0.9:9150"));
    EXPECT_EQ(Data(model, OptionsModel::ProxyUse), true);
}

TEST_F(OptionsDialogTest, ShowsOverriddenOptionsAndHidesWalletSwitches)
{
    CommandLine({{"prune", "0"}});
    // The store asks for pruning and the command line forbids it, which is the conflict the label
    // has to show.
    Store({{QStringLiteral("bPrune"), true}});
    OptionsModel model;
    OptionsDialog dialog(nullptr, false);
    dialog.setModel(&model);
    // isVisible() is true only when all of a widget's parents are shown too, so the dialog is
    // really shown, without the blocking exec().
    dialog.show();
    auto* overridden = Find<QLabel>(dialog, "overriddenByCommandLineLabel");
    EXPECT_TRUE(overridden->isVisible());
    EXPECT_TRUE(overridden->text().contains(QStringLiteral("-prune=0")));
    EXPECT_FALSE(Find<QCheckBox>(dialog, "coinControlFeatures")->isVisibleTo(&dialog));
    EXPECT_FALSE(Find<QCheckBox>(dialog, "zodeFeatures")->isVisibleTo(&dialog));
    // Hiding the tray icon takes minimizing to it away.
    Find<QCheckBox>(dialog, "minimizeToTray")->setChecked(true);
    // The order matters: minimizing to the tray was ticked while still allowed, so that hiding the
    // icon has a tick to remove and a box to disable.
    Find<QCheckBox>(dialog, "hideTrayIcon")->setChecked(true);
    EXPECT_FALSE(Find<QCheckBox>(dialog, "minimizeToTray")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(dialog, "minimizeToTray")->isEnabled());
}

} // namespace
