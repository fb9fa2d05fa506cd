/*
 * Keeps the interface options in the settings store and passes those the node needs to gArgs.
 * Init() fills missing keys with defaults, loads the members and calls applyToArgs(), which
 * records the options that were already set elsewhere. Afterwards data() and setData() serve a
 * list with one editable value per row. Options that act at once are held in members and announced
 * by signals, while start-up options go to the store and raise a restart flag that the next Init()
 * clears. Reset() touches only the store, so the members keep their values until Init() runs
 * again.
 */
#include <qt/optionsmodel.h>

#include <interfaces/node.h>
#include <util/string.h>
#include <util/system.h>

#include <QDebug>

#include <cassert>
#include <QSettings>
#include <QStringList>

#include <string>

namespace {

//! Number of display units (VTN, mVTN, uVTN, MOT); a stored unit outside
//! this range is replaced by the first.
constexpr int DISPLAY_UNIT_COUNT = 4;

QString DefaultProxyAddress()
{
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(DEFAULT_GUI_PROXY_HOST)).arg(DEFAULT_GUI_PROXY_PORT);
}

//! Host and port of a stored "host:port" (an IPv6 host may be bracketed).
//! A text without a valid port gives the default proxy.
struct ProxySetting {
    QString ip;
    QString port;
};

ProxySetting ParseProxy(const QString& text)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool ok = false;
        const int port = text.mid(colon + 1).toInt(&ok);
        // Rebuilding the port from the number gives one spelling, so "09050" and "9050" compare
        // equal in setData().
        if (ok && port > 0 && port <= 65535) return {text.left(colon), QString::number(port)};
    }
    return {QString::fromLatin1(DEFAULT_GUI_PROXY_HOST), QString::number(DEFAULT_GUI_PROXY_PORT)};
}

QString ProxyText(const ProxySetting& proxy)
{
    return proxy.ip + QLatin1Char(':') + proxy.port;
}

//! Copies every key of `src` into a fresh INI file at `filename`.
bool BackupSettings(const fs::path& filename, const QSettings& src)
{
    QSettings dst(QString::fromStdString(filename.string()), QSettings::IniFormat);
    // Drops the keys of an earlier backup in the same file, which would otherwise mix with the new
    // ones.
    dst.clear();
    for (const QString& key : src.allKeys()) {
        dst.setValue(key, src.value(key));
    }
    dst.sync();
    return dst.status() == QSettings::NoError;
}

} // namespace

OptionsModel::OptionsModel(QObject* parent, bool resetSettings) : QAbstractListModel(parent)
{
    Init(resetSettings);
}

void OptionsModel::addOverriddenOption(const std::string& option)
{
    // Reads the value back from gArgs, so the list shows the one in force, such as "-prune=550 ".
    // Entries are only appended, never cleared.
    strOverriddenByCommandLine += QString::fromStdString(option) + QLatin1Char('=') +
                                  QString::fromStdString(gArgs.GetArg(option, "")) + QLatin1Char(' ');
}

void OptionsModel::Init(bool resetSettings)
{
    // Has to come before any read, so that the code below finds the option keys gone and writes
    // the defaults.
    if (resetSettings) Reset();

    QSettings settings;

    // A restart asked for in an earlier run is behind us.
    setRestartRequired(false);

    // Window
    if (!settings.contains(QStringLiteral("fHideTrayIcon"))) settings.setValue(QStringLiteral("fHideTrayIcon"), false);
    // Stored as hide but held as show. It has to be known before fMinimizeToTray, which depends on
    // it.
    m_show_tray_icon = !settings.value(QStringLiteral("fHideTrayIcon")).toBool();
    Q_EMIT hideTrayIconChanged(!m_show_tray_icon);

    // A stored true is masked only in the member when the icon is hidden; the store keeps it.
    if (!settings.contains(QStringLiteral("fMinimizeToTray"))) settings.setValue(QStringLiteral("fMinimizeToTray"), false);
    // Minimizing to an icon that is not shown would lose the window.
    fMinimizeToTray = settings.value(QStringLiteral("fMinimizeToTray")).toBool() && m_show_tray_icon;

    if (!settings.contains(QStringLiteral("fMinimizeOnClose"))) settings.setValue(QStringLiteral("fMinimizeOnClose"), false);
    fMinimizeOnClose = settings.value(QStringLiteral("fMinimizeOnClose")).toBool();

    // Display
    if (!settings.contains(QStringLiteral("nDisplayUnit"))) settings.setValue(QStringLiteral("nDisplayUnit"), 0);
    nDisplayUnit = settings.value(QStringLiteral("nDisplayUnit")).toInt();
    if (nDisplayUnit < 0 || nDisplayUnit >= DISPLAY_UNIT_COUNT) nDisplayUnit = 0;

    if (!settings.contains(QStringLiteral("strThirdPartyTxUrls"))) settings.setValue(QStringLiteral("strThirdPartyTxUrls"), QString());
    strThirdPartyTxUrls = settings.value(QStringLiteral("strThirdPartyTxUrls")).toString();

    if (!settings.contains(QStringLiteral("fCoinControlFeatures"))) settings.setValue(QStringLiteral("fCoinControlFeatures"), false);
    fCoinControlFeatures = settings.value(QStringLiteral("fCoinControlFeatures")).toBool();

    if (!settings.contains(QStringLiteral("fZODEFeatures"))) settings.setValue(QStringLiteral("fZODEFeatures"), true);
    fZODEFeatures = settings.value(QStringLiteral("fZODEFeatures")).toBool();

    // Node options that the stored values imply. A value already given on
    // the command line or in the configuration file wins and is listed.
    if (!settings.contains(QStringLiteral("bPrune"))) settings.setValue(QStringLiteral("bPrune"), false);
    if (!settings.contains(QStringLiteral("nPruneSize"))) settings.setValue(QStringLiteral("nPruneSize"), DEFAULT_PRUNE_TARGET_GB);
    if (!settings.contains(QStringLiteral("fUseProxy"))) settings.setValue(QStringLiteral("fUseProxy"), false);
    if (!settings.contains(QStringLiteral("addrProxy"))) settings.setValue(QStringLiteral("addrProxy"), DefaultProxyAddress());
    if (!settings.contains(QStringLiteral("language"))) settings.setValue(QStringLiteral("language"), QString());
    // applyToArgs() reads this member, so it must be loaded first. Later edits go to the store
    // alone, and the member keeps the value of this start.
    language = settings.value(QStringLiteral("language")).toString();
    applyToArgs(settings);
}

// SoftSetArg() gives false when the option already has a value; that value stays and is listed as
// an override.
void OptionsModel::applyToArgs(QSettings& settings)
{
    const bool prune = settings.value(QStringLiteral("bPrune")).toBool();
    // For 2 GB this is 2000000000 / 1048576 = 1907.3, passed as "1907". Disabled pruning is passed
    // as an explicit "0", so an override is detected in that case too.
    const std::string prune_val = prune ? ToString(PruneGBtoMiB(settings.value(QStringLiteral("nPruneSize")).toInt())) : "0";
    if (!gArgs.SoftSetArg("-prune", prune_val)) addOverriddenOption("-prune");

    if (settings.value(QStringLiteral("fUseProxy")).toBool()) {
        // Parsing and joining again replaces a malformed stored address by the default proxy
        // before the node sees it.
        const QString proxy = ProxyText(ParseProxy(settings.value(QStringLiteral("addrProxy")).toString()));
        if (!gArgs.SoftSetArg("-proxy", proxy.toStdString())) addOverriddenOption("-proxy");
    } else if (!gArgs.GetArg("-proxy", "").empty()) {
        // The stored choice is no proxy, so there is nothing to soft-set; a proxy given elsewhere
        // is still an override and has to be listed.
        addOverriddenOption("-proxy");
    }

    // An empty language means the system's: nothing to set.
    if (!language.isEmpty() && !gArgs.SoftSetArg("-lang", language.toStdString())) addOverriddenOption("-lang");
}

void OptionsModel::Reset()
{
    QSettings settings;

    // Keep the old settings beside the chain's data for troubleshooting.
    // (GetDataDir gives an empty path when "-datadir" names no directory:
    // no backup then, rather than one in the working directory.)
    const fs::path datadir = GetDataDir(true);
    const fs::path backup = datadir / "guisettings.ini.bak";
    // The empty check comes first, so BackupSettings() is not reached without a directory. A
    // failed backup is only logged and the reset goes on.
    if (datadir.empty() || !BackupSettings(backup, settings)) {
        qWarning() << "Could not back up the interface settings to" << QString::fromStdString(backup.string());
    }

    // Read before clear() wipes it; a store without the key gets the default directory.
    const QString dataDir =
        settings.value(QStringLiteral("strDataDir"), QString::fromStdString(GetDefaultDataDir().string())).toString();
    settings.clear();
    settings.setValue(QStringLiteral("strDataDir"), dataDir);
    // The next start offers the data-directory chooser again.
    settings.setValue(QStringLiteral("fReset"), true);
    // Flushed at once because the options dialog quits the program right after.
    settings.sync();
}

int OptionsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : OptionIDRowCount;
}

QVariant OptionsModel::data(const QModelIndex& index, int role) const
{
    // Only the edit role is answered, the one QDataWidgetMapper reads; a display view would get
    // empty values.
    if (role != Qt::EditRole || !index.isValid() || index.row() >= OptionIDRowCount) return QVariant();
    QSettings settings;
    switch (index.row()) {
    case MinimizeToTray:
        return fMinimizeToTray;
    case HideTrayIcon:
        return !m_show_tray_icon;
    case MinimizeOnClose:
        return fMinimizeOnClose;
    case ProxyUse:
        // Start-up options are read from the store, so they show what the next start will use, not
        // what the running node was given.
        return settings.value(QStringLiteral("fUseProxy"), false);
    case ProxyIP:
        return ParseProxy(settings.value(QStringLiteral("addrProxy")).toString()).ip;
    case ProxyPort:
        return ParseProxy(settings.value(QStringLiteral("addrProxy")).toString()).port.toInt();
    case DisplayUnit:
        return nDisplayUnit;
    case ThirdPartyTxUrls:
        return strThirdPartyTxUrls;
    case Language:
        return settings.value(QStringLiteral("language"));
    case CoinControlFeatures:
        return fCoinControlFeatures;
    case ZODEFeatures:
        return fZODEFeatures;
    case Prune:
        return settings.value(QStringLiteral("bPrune"), false);
    case PruneSize:
        return settings.value(QStringLiteral("nPruneSize"), DEFAULT_PRUNE_TARGET_GB);
    }
    return QVariant();
}

bool OptionsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= OptionIDRowCount) return false;
    QSettings settings;
    bool successful = true;
    // Stores `key` and asks for a restart when the value changed.
    auto set_startup_option = [&](const QString& key, const QVariant& new_value) {
        // An unchanged value is not written, because the dialog submits its rows together on OK
        // and would otherwise ask for a restart each time.
        if (settings.value(key) != new_value) {
            settings.setValue(key, new_value);
            setRestartRequired(true);
        }
    };
    switch (index.row()) {
    case MinimizeToTray:
        fMinimizeToTray = value.toBool();
        settings.setValue(QStringLiteral("fMinimizeToTray"), fMinimizeToTray);
        break;
    case HideTrayIcon:
        m_show_tray_icon = !value.toBool();
        settings.setValue(QStringLiteral("fHideTrayIcon"), !m_show_tray_icon);
        Q_EMIT hideTrayIconChanged(!m_show_tray_icon);
        break;
    case MinimizeOnClose:
        fMinimizeOnClose = value.toBool();
        settings.setValue(QStringLiteral("fMinimizeOnClose"), fMinimizeOnClose);
        break;
    case ProxyUse:
        set_startup_option(QStringLiteral("fUseProxy"), value.toBool());
        break;
    case ProxyIP: {
        ProxySetting proxy = ParseProxy(settings.value(QStringLiteral("addrProxy")).toString());
        if (proxy.ip != value.toString()) {
            proxy.ip = value.toString();
            set_startup_option(QStringLiteral("addrProxy"), ProxyText(proxy));
        }
        break;
    }
    case ProxyPort: {
        ProxySetting proxy = ParseProxy(settings.value(QStringLiteral("addrProxy")).toString());
        bool ok = false;
        const int port = value.toInt(&ok);
        // A refused port leaves the store as it was, and neither dataChanged nor a restart request
        // follows.
        if (!ok || port <= 0 || port > 65535) {
            successful = false;
            break;
        }
        if (proxy.port != QString::number(port)) {
            proxy.port = QString::number(port);
            set_startup_option(QStringLiteral("addrProxy"), ProxyText(proxy));
        }
        break;
    }
    case DisplayUnit:
        setDisplayUnit(value);
        break;
    case ThirdPartyTxUrls:
        if (strThirdPartyTxUrls != value.toString()) {
            strThirdPartyTxUrls = value.toString();
            set_startup_option(QStringLiteral("strThirdPartyTxUrls"), strThirdPartyTxUrls);
        }
        break;
    case Language:
        set_startup_option(QStringLiteral("language"), value.toString());
        break;
    case CoinControlFeatures:
        fCoinControlFeatures = value.toBool();
        settings.setValue(QStringLiteral("fCoinControlFeatures"), fCoinControlFeatures);
        Q_EMIT coinControlFeaturesChanged(fCoinControlFeatures);
        break;
    case ZODEFeatures:
        fZODEFeatures = value.toBool();
        settings.setValue(QStringLiteral("fZODEFeatures"), fZODEFeatures);
        Q_EMIT zodeFeaturesChanged(fZODEFeatures);
        break;
    case Prune:
        set_startup_option(QStringLiteral("bPrune"), value.toBool());
        break;
    case PruneSize: {
        bool ok = false;
        const int gb = value.toInt(&ok);
        if (!ok || gb <= 0) {
            successful = false;
            break;
        }
        set_startup_option(QStringLiteral("nPruneSize"), gb);
        break;
    }
    }
    if (successful) Q_EMIT dataChanged(index, index);
    return successful;
}

void OptionsModel::setDisplayUnit(const QVariant& value)
{
    if (value.isNull()) return;
    bool ok = false;
    const int unit = value.toInt(&ok);
    if (!ok || unit < 0 || unit >= DISPLAY_UNIT_COUNT) return;
    QSettings settings;
    // The member changes before the signal, because slots such as
    // OverviewPage::updateDisplayUnit() read it back through getDisplayUnit().
    nDisplayUnit = unit;
    settings.setValue(QStringLiteral("nDisplayUnit"), nDisplayUnit);
    Q_EMIT displayUnitChanged(nDisplayUnit);
}

void OptionsModel::SetPruneTargetGB(int gb, bool force)
{
    QSettings settings;
    const bool prune = gb > 0;
    // Turning pruning off with 0 keeps the stored size for a later return.
    if (prune) settings.setValue(QStringLiteral("nPruneSize"), gb);
    settings.setValue(QStringLiteral("bPrune"), prune);
    const std::string prune_val = prune ? ToString(PruneGBtoMiB(gb)) : "0";
    if (force) {
        gArgs.ForceSetArg("-prune", prune_val);
        return;
    }
    if (!gArgs.SoftSetArg("-prune", prune_val)) addOverriddenOption("-prune");
}

void OptionsModel::setRestartRequired(bool fRequired)
{
    QSettings settings;
    // Kept in the store, not in a member, so a dialog opened later in the same run can show the
    // notice again.
    settings.setValue(QStringLiteral("fRestartRequired"), fRequired);
}

bool OptionsModel::isRestartRequired() const
{
    QSettings settings;
    return settings.value(QStringLiteral("fRestartRequired"), false).toBool();
}

void OptionsModel::setNode(interfaces::Node& node)
{
    assert(!m_node);
    m_node = &node;
}
