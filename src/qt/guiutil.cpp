/*
 * Collects the helpers that the windows share: texts for times, sizes and peers, checks on
 * addresses, clipboard and file dialogs, the autostart entry, window placement and a few event
 * filters and widgets. The functions are largely independent of each other. Both file dialog
 * functions go through RunFileDialog(), which a hook kept in this namespace can replace. Reading
 * and writing the autostart entry share one path function, so they agree on the file. The column
 * fixer is the part with state of its own: it listens to the table header's signals and cuts that
 * connection while it resizes columns itself.
 */
#include <qt/guiutil.h>

#include <base58.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <interfaces/node.h>
#include <key_io.h>
#include <logging.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <protocol.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/valtrinaddressvalidator.h>
#include <script/standard.h>
#include <util/system.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace GUIUtil {

QString dateTimeStr(const QDateTime& date)
{
    // The date follows the user's locale, while the time has a fixed 24-hour form such as 23:58.
    return QLocale().toString(date.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           date.toString(QStringLiteral("hh:mm"));
}

QString dateTimeStr(qint64 nTime)
{
    // The seconds count from the Unix epoch and are shown in local time.
    return dateTimeStr(QDateTime::fromSecsSinceEpoch(nTime));
}

QFont fixedPitchFont()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

QString HtmlEscape(const QString& str, bool fMultiLine)
{
    QString escaped = str.toHtmlEscaped();
    // The breaks go in after escaping; the other way round, their own angle brackets would be
    // escaped and shown as text. Example: "a<b", a newline and "c" become "a&lt;b<br>", a newline
    // and "c".
    if (fMultiLine) escaped = escaped.replace(QLatin1String("\n"), QLatin1String("<br>\n"));
    return escaped;
}

QString HtmlEscape(const std::string& str, bool fMultiLine)
{
    return HtmlEscape(QString::fromStdString(str), fMultiLine);
}

QString formatDurationStr(int secs)
{
    QStringList strList;
    // Each unit is taken from what the larger one leaves over. Example: 90061 seconds are 1 day, 1
    // hour, 1 minute and 1 second, shown as "1 d 1 h 1 m 1 s".
    const int days = secs / 86400;
    const int hours = (secs % 86400) / 3600;
    const int mins = (secs % 3600) / 60;
    const int seconds = secs % 60;

    if (days) strList.append(QObject::tr("%1 d").arg(days));
    if (hours) strList.append(QObject::tr("%1 h").arg(hours));
    if (mins) strList.append(QObject::tr("%1 m").arg(mins));
    // Parts that are zero are left out, so 3600 gives "1 h"; the seconds stay when nothing else is
    // there, so 0 gives "0 s" and not an empty text.
    if (seconds || (!days && !hours && !mins)) strList.append(QObject::tr("%1 s").arg(seconds));

    return strList.join(QLatin1Char(' '));
}

QString formatServicesStr(quint64 mask)
{
    QStringList strList;
    for (const std::string& name : serviceFlagsToStr(mask)) strList.append(QString::fromStdString(name));
    if (strList.isEmpty()) return QObject::tr("None");
    return strList.join(QStringLiteral(" & "));
}

QString formatPingTime(std::chrono::microseconds ping_time)
{
    // The largest duration stands for a ping that has not been measured, so it gets the same text
    // as zero or a negative value.
    if (ping_time.count() <= 0 || ping_time == std::chrono::microseconds::max()) return QObject::tr("N/A");
    // Whole milliseconds, rounded down: 1500 microseconds show as "1 ms" and 999 as "0 ms".
    return QObject::tr("%1 ms").arg(QString::number(ping_time.count() / 1000));
}

QString formatTimeOffset(int64_t nTimeOffset)
{
    return QObject::tr("%1 s").arg(QString::number(nTimeOffset));
}

QString formatNiceTimeOffset(qint64 secs)
{
    constexpr qint64 HOUR_IN_SECONDS = 60 * 60;
    constexpr qint64 DAY_IN_SECONDS = 24 * 60 * 60;
    constexpr qint64 WEEK_IN_SECONDS = 7 * 24 * 60 * 60;
    constexpr qint64 YEAR_IN_SECONDS = 31556952; // average length of a Gregorian year

    // QObject::tr takes the count as int; every count below fits one.
    if (secs < 60) return QObject::tr("%n second(s)", "", static_cast<int>(secs));
    // From here up to weeks, a unit is used until two of the next one are reached, which keeps the
    // rounded-down count meaningful. Example: 7199 seconds are 119 minutes, 7200 seconds are 2
    // hours.
    if (secs < 2 * HOUR_IN_SECONDS) return QObject::tr("%n minute(s)", "", static_cast<int>(secs / 60));
    if (secs < 2 * DAY_IN_SECONDS) return QObject::tr("%n hour(s)", "", static_cast<int>(secs / HOUR_IN_SECONDS));
    if (secs < 2 * WEEK_IN_SECONDS) return QObject::tr("%n day(s)", "", static_cast<int>(secs / DAY_IN_SECONDS));
    if (secs < YEAR_IN_SECONDS) return QObject::tr("%n week(s)", "", static_cast<int>(secs / WEEK_IN_SECONDS));

    // Example: 40000000 seconds hold 1 year with 8443048 seconds left, which are 13 full weeks, so
    // the text names 1 year and 13 weeks. The year count is capped at the largest int before the
    // cast, because a 64-bit input could exceed it.
    const qint64 years = secs / YEAR_IN_SECONDS;
    const qint64 remainder = secs % YEAR_IN_SECONDS;
    return QObject::tr("%1 and %2")
        .arg(QObject::tr("%n year(s)", "", static_cast<int>(std::min<qint64>(years, std::numeric_limits<int>::max()))))
        .arg(QObject::tr("%n week(s)", "", static_cast<int>(remainder / WEEK_IN_SECONDS)));
}

QString formatBytes(uint64_t bytes)
{
    // The division drops the fraction: 1536 bytes show as "1 KB", and 1048575 bytes, one short of
    // a megabyte, as "1023 KB".
    if (bytes < 1024) return QObject::tr("%1 B").arg(bytes);
    if (bytes < 1024 * 1024) return QObject::tr("%1 KB").arg(bytes / 1024);
    if (bytes < 1024 * 1024 * 1024) return QObject::tr("%1 MB").arg(bytes / 1024 / 1024);
    return QObject::tr("%1 GB").arg(bytes / 1024 / 1024 / 1024);
}

QString NetworkToQString(Network net)
{
    switch (net) {
    case NET_UNROUTABLE: return QObject::tr("Unroutable");
    case NET_IPV4: return QStringLiteral("IPv4");
    case NET_IPV6: return QStringLiteral("IPv6");
    case NET_ONION: return QStringLiteral("Onion");
    case NET_I2P: return QStringLiteral("I2P");
    case NET_CJDNS: return QStringLiteral("CJDNS");
    case NET_INTERNAL: return QObject::tr("Internal");
    case NET_MAX: break;
    }
    // Reached for NET_MAX and for values outside the enumeration; the caller gets an empty string.
    return QString();
}

QString ConnectionTypeToQString(ConnectionType conn_type, bool prepend_direction)
{
    // An inbound peer has no other kind: its direction is its name.
    const QString prefix = prepend_direction ? QObject::tr("Outbound") + QLatin1Char(' ') : QString();
    // Example: a full-relay peer gives "Outbound Full Relay" with the direction and "Full Relay"
    // without it.
    switch (conn_type) {
    case ConnectionType::INBOUND: return QObject::tr("Inbound");
    case ConnectionType::OUTBOUND_FULL_RELAY: return prefix + QObject::tr("Full Relay");
    case ConnectionType::BLOCK_RELAY: return prefix + QObject::tr("Block Relay");
    case ConnectionType::MANUAL: return prefix + QObject::tr("Manual");
    case ConnectionType::FEELER: return prefix + QObject::tr("Feeler");
    case ConnectionType::ADDR_FETCH: return prefix + QObject::tr("Address Fetch");
    }
    return QString();
}

// --- Addresses and amounts ------------------------------------------------------

QString addressPlaceholder(bool key_hash)
{
    // An example address of the chain in use; its 20 bytes mean nothing.
    uint160 example_hash;
    // Fills the hash with a visible pattern: 0x11, 0x22 and so on up to 0xff at index 14, then
    // 0x11 again. The factor stays between 1 and 15, so the product fits a byte.
    for (unsigned i = 0; i < example_hash.size(); ++i) example_hash.begin()[i] = static_cast<unsigned char>(0x11 * (i % 15 + 1));
    const CTxDestination example = key_hash ? CTxDestination(PKHash(example_hash))
                                            : CTxDestination(WitnessV0KeyHash(example_hash));
    return QObject::tr("Enter a Quorvalenton address (e.g. %1)").arg(QString::fromStdString(EncodeDestination(example)));
}

void setupAddressWidget(QValidatedLineEdit* widget, QWidget* parent)
{
    // Focus given to the parent lands in the address field, so the user can type at once.
    parent->setFocusProxy(widget);
    widget->setFont(fixedPitchFont());
    widget->setPlaceholderText(addressPlaceholder(/*key_hash=*/false));
    widget->setValidator(new ValtrinAddressEntryValidator(parent));
    widget->setCheckValidator(new ValtrinAddressCheckValidator(parent));
}

namespace {

//! A network an address can belong to, with the words that name it.
struct Network {
    // A reference, not a copy: the string must outlive the table, as the chain name constants do.
    const std::string& chain;
    // The untranslated text; addressProblem() translates it when it builds the message.
    const char* name;
};

//! Whether `text` is built like a bech32 text of one of the networks'
//! prefixes (a known prefix, the separator, at least the six checksum
//! characters of the alphabet, one letter case) without decoding: such a
//! text that does not decode has a wrong checksum.
bool LooksLikeBech32(const std::string& text, const std::vector<std::string>& prefixes)
{
    // The last '1' is the separator, because the alphabet of the data part below has no '1' while
    // a prefix may contain one.
    const size_t separator = text.rfind('1');
    // Rejects a text with no separator, with nothing before it, or with fewer than six characters
    // after it. Example: five characters after the '1' are too few to hold the checksum.
    if (separator == std::string::npos || separator == 0 || text.size() - separator - 1 < 6) return false;
    // Bech32 allows one letter case per text, so a mixed one is not treated as a mistyped address.
    const bool has_lower = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    const bool has_upper = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (has_lower && has_upper) return false;
    std::string lower = text;
    // Lowers ASCII letters by hand, independent of the locale, so that an upper-case address
    // matches the prefixes and the alphabet.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    if (std::find(prefixes.begin(), prefixes.end(), lower.substr(0, separator)) == prefixes.end()) return false;
    static const std::string charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
    return std::all_of(lower.begin() + separator + 1, lower.end(),
                       [](char c) { return charset.find(c) != std::string::npos; });
}

} // namespace

// Returns an empty string for a valid address, otherwise the reason it was refused. The tests run
// from the most specific reason to the least, and the first that fits is the answer.
QString addressProblem(const QString& address)
{
    const std::string text = address.toStdString();
    if (IsValidDestinationString(text)) return QString();
    if (address.trimmed().isEmpty()) return QCoreApplication::translate("GUIUtil", "no address was entered");

    const Network networks[] = {
        {CBaseChainParams::MAIN, QT_TRANSLATE_NOOP("GUIUtil", "the main network")},
        {CBaseChainParams::TESTNET, QT_TRANSLATE_NOOP("GUIUtil", "the test network")},
        {CBaseChainParams::REGTEST, QT_TRANSLATE_NOOP("GUIUtil", "the regression test network")},
    };
    std::vector<std::string> prefixes;
    for (const Network& network : networks) {
        // The parameters are built for this test alone and passed along, so the chain the program
        // runs on does not change. If that chain is in the table as well, it cannot match here,
        // because its valid addresses have already returned above.
        const std::unique_ptr<const CChainParams> params = CreateChainParams(gArgs, network.chain);
        if (IsValidDestinationString(text, *params)) {
            return QCoreApplication::translate("GUIUtil", "it is an address of %1, not of the network in use")
                .arg(QCoreApplication::translate("GUIUtil", network.name));
        }
        // Both prefixes of each network are gathered for the checksum test below, so a mistyped
        // address of another network is recognised too.
        prefixes.push_back(params->Bech32HRP());
        prefixes.push_back(params->ZODE_HRP());
    }

    // Mistyped: the text is made like an address, but its checksum (the
    // part that catches typing errors) does not match. A legacy address is
    // 25 bytes or more with its checksum.
    std::vector<unsigned char> data;
    // The 25 bytes are one version byte, a 20-byte hash and a 4-byte checksum. Shorter Base58 text
    // therefore gets the general answer and is not called mistyped.
    const bool base58 = DecodeBase58(text, data, 128) && data.size() >= 25;
    std::vector<unsigned char> checked;
    if ((base58 && !DecodeBase58Check(text, checked, 128)) || LooksLikeBech32(text, prefixes)) {
        return QCoreApplication::translate("GUIUtil", "its checksum does not match, so a character is mistyped");
    }
    return QCoreApplication::translate("GUIUtil", "it is no Quorvalenton address");
}

bool isDust(interfaces::Node& node, const QString& address, const CAmount& amount)
{
    // Dust is a property of an output, not of a bare amount, so the output that a payment to this
    // address would create is built first and judged at the node's dust relay fee.
    const CTxDestination dest = DecodeDestination(address.toStdString());
    const CScript script = GetScriptForDestination(dest);
    const CTxOut txOut(amount, script);
    return IsDust(txOut, node.getDustRelayFee());
}

CAmount dustThreshold(interfaces::Node& node, const QString& address)
{
    const CTxDestination dest = DecodeDestination(address.toStdString());
    // The output is built just to carry the address's script, so its amount is left at 0.
    return GetDustThreshold(CTxOut(0, GetScriptForDestination(dest)), node.getDustRelayFee());
}

bool isZODEAddressBeforeActivated(interfaces::Node& node, const QString& address)
{
    const CTxDestination dest = DecodeDestination(address.toStdString());
    // The pointer form of boost::get gives null instead of throwing when the address is of another
    // kind. Other addresses thus return false without the node being asked.
    if (boost::get<StealthAddress>(&dest) == nullptr) return false;
    return !node.isZODEActive();
}

// --- Clipboard and table views ---------------------------------------------------

void setClipboard(const QString& str)
{
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(str, QClipboard::Clipboard);
    // Where the platform has a separate mouse selection, as X11 does, the text goes there too and
    // can be pasted with the middle button.
    if (clipboard->supportsSelection()) clipboard->setText(str, QClipboard::Selection);
}

QList<QModelIndex> getEntryData(const QAbstractItemView* view, int column)
{
    if (!view || !view->selectionModel()) return {};
    // Qt counts a row here when the whole row is selected, and gives its index in the wanted
    // column. A missing view or selection model counts as an empty selection.
    return view->selectionModel()->selectedRows(column);
}

void copyEntryData(const QAbstractItemView* view, int column, int role)
{
    const QModelIndexList selection = getEntryData(view, column);
    // With several rows selected, the first in the list is copied. With none, the clipboard keeps
    // what it had.
    if (!selection.isEmpty()) setClipboard(selection.at(0).data(role).toString());
}

bool hasEntryData(const QAbstractItemView* view, int column, int role)
{
    const QModelIndexList selection = getEntryData(view, column);
    if (selection.isEmpty()) return false;
    // Looks at the same first row as copyEntryData(), so it tells beforehand whether that call
    // would copy any text.
    return !selection.at(0).data(role).toString().isEmpty();
}

// --- Files ------------------------------------------------------------------------

namespace {

// While this holds a function, RunFileDialog() calls it in place of the Qt dialogs; empty means
// the real ones.
FileDialogFn g_file_dialog_for_testing;

//! The folder a file dialog opens in when the caller names none: the
//! documents directory, or the home directory when the former does not
//! exist (a fresh account has none). A path that does not exist would be
//! split by the dialog into a folder and a proposed file name, "Documents".
QString DefaultDirectory()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

} // namespace

QString ProposedFilePath(const QString& dir)
{
    // Example: an empty argument gives the documents folder itself, "/tmp/a.csv" stays as it is,
    // and "a.csv" becomes a.csv inside the documents folder.
    if (dir.isEmpty()) return DefaultDirectory();
    // An absolute path is the caller's own choice of folder or file.
    if (QFileInfo(dir).isAbsolute()) return dir;
    // A bare name (the caller's suggested file name) goes into the default
    // folder, not into whatever the process's working directory is.
    return QDir(DefaultDirectory()).filePath(dir);
}

namespace {

QString RunFileDialog(bool save, QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                      QString* selected_filter)
{
    // The hook receives the caller's own directory argument, before ProposedFilePath() has worked
    // on it.
    if (g_file_dialog_for_testing) {
        return g_file_dialog_for_testing(save, parent, caption, dir, filter, selected_filter);
    }
    const QString proposed = ProposedFilePath(dir);
    if (save) return QFileDialog::getSaveFileName(parent, caption, proposed, filter, selected_filter);
    return QFileDialog::getOpenFileName(parent, caption, proposed, filter, selected_filter);
}

} // namespace

// Passing an empty function brings the real dialogs back.
void SetFileDialogForTesting(FileDialogFn fn) { g_file_dialog_for_testing = std::move(fn); }

QString getDefaultDataDirectory()
{
    return PathToQString(GetDefaultDataDir());
}

QString FilterSuffix(const QString& filter)
{
    // "Description (*.foo)" or "Description (*.foo *.bar ...)": the first.
    static const QRegularExpression filter_re(QStringLiteral("^.* \\(\\*\\.([^ )]+)[ )].*$"));
    // Example: "Table (*.csv *.txt)" gives "csv"; "All files (*)" names no suffix, does not match
    // and gives an empty string.
    const QRegularExpressionMatch match = filter_re.match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut)
{
    QString selectedFilter;
    QString result =
        QDir::toNativeSeparators(RunFileDialog(true, parent, caption, dir, filter, &selectedFilter));
    // If the dialog reported no chosen filter, the caller's filter string decides the suffix.
    const QString selectedSuffix = FilterSuffix(selectedFilter.isEmpty() ? filter : selectedFilter);

    // A suffix is added when the user typed none; a cancelled dialog stays an empty string.
    // Example with "dat": "backup" and "backup." both become "backup.dat", while "backup.old" is
    // left alone.
    if (!result.isEmpty() && QFileInfo(result).suffix().isEmpty() && !selectedSuffix.isEmpty()) {
        if (!result.endsWith(QLatin1Char('.'))) result.append(QLatin1Char('.'));
        result.append(selectedSuffix);
    }
    if (selectedSuffixOut) *selectedSuffixOut = selectedSuffix;
    return result;
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut)
{
    QString selectedFilter;
    const QString result =
        QDir::toNativeSeparators(RunFileDialog(false, parent, caption, dir, filter, &selectedFilter));
    // The suffix is reported but not added to the name, since the name must stay that of the file
    // the user picked.
    if (selectedSuffixOut) *selectedSuffixOut = FilterSuffix(selectedFilter.isEmpty() ? filter : selectedFilter);
    return result;
}

fs::path QStringToPath(const QString& path)
{
    // The path carries the UTF-8 bytes of the text, and PathToQString() reads them back the same
    // way.
    return fs::path(path.toStdString());
}

QString PathToQString(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

bool openDebugLogfile()
{
    const fs::path path = LogInstance().m_file_path;
    // There may be no log file, for instance before anything has been written; the caller then
    // gets false and no viewer is started.
    if (path.empty() || !fs::exists(path)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(PathToQString(path)));
}

namespace {

fs::path GetAutostartDir()
{
    // Follows the desktop convention: XDG_CONFIG_HOME if set and not empty, otherwise .config in
    // the home directory. With neither, the empty path tells the callers that there is no place
    // for the entry.
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home && config_home[0] != '\0') return fs::path(config_home) / "autostart";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return fs::path(home) / ".config" / "autostart";
    return fs::path();
}

fs::path GetAutostartFilePath()
{
    const fs::path dir = GetAutostartDir();
    if (dir.empty()) return fs::path();
    const std::string chain = gArgs.GetChainName();
    // Each chain has its own file, so autostart can be on for one network and off for another.
    // Example: chain "regtest" uses quorvalenton-regtest.desktop.
    if (chain == "main") return dir / "quorvalenton.desktop";
    return dir / ("quorvalenton-" + chain + ".desktop");
}

} // namespace

std::string DesktopExecWord(const std::string& path)
{
    // Quotes the path for the Exec line, where a space would otherwise end the program name. A
    // path made of the listed plain characters is returned as it is. Example: /opt/my app/qt gets
    // double quotes around it, and inside quotes a dollar sign is written with a backslash before
    // it. An empty path becomes a pair of quotes.
    bool plain = !path.empty();
    for (const char c : path) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
        if (!safe) plain = false;
    }
    if (plain) return path;
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool GetStartOnSystemStartup()
{
    // Without a place for the entry the path is empty, the stream does not open, and the answer is
    // false, as for a missing file.
    std::ifstream optionFile(GetAutostartFilePath().string());
    if (!optionFile.good()) return false;
    // A "Hidden=true" line switches the entry off.
    std::string line;
    while (!optionFile.eof()) {
        std::getline(optionFile, line);
        // The entry written by SetStartOnSystemStartup() says "Hidden=false", which lacks the
        // second word and so counts as switched on.
        if (line.find("Hidden") != std::string::npos && line.find("true") != std::string::npos) return false;
    }
    return true;
}

bool SetStartOnSystemStartup(bool fAutoStart)
{
    const fs::path file = GetAutostartFilePath();
    if (file.empty()) return false;
    if (!fAutoStart) {
        boost::system::error_code ec;
        // Removing a file that does not exist sets no error, so switching autostart off twice
        // succeeds both times.
        fs::remove(file, ec);
        return !ec;
    }

    char pszExePath[4096];
    // The link names the running program itself, whatever way it was started. readlink() adds no
    // terminating zero, so one byte of the buffer is held back for the one written below.
    const ssize_t r = readlink("/proc/self/exe", pszExePath, sizeof(pszExePath) - 1);
    if (r == -1) return false;
    pszExePath[r] = '\0';

    boost::system::error_code ec;
    // A directory that already exists is no error here.
    fs::create_directories(GetAutostartDir(), ec);
    if (ec) return false;

    // An existing entry is replaced as a whole, which also brings the program path up to date.
    std::ofstream optionFile(file.string(), std::ios_base::out | std::ios_base::trunc);
    if (!optionFile.good()) return false;
    const std::string chain = gArgs.GetChainName();
    optionFile << "[Desktop Entry]\n";
    optionFile << "Type=Application\n";
    if (chain == "main") {
        optionFile << "Name=Quorvalenton\n";
    } else {
        optionFile << "Name=Quorvalenton (" << chain << ")\n";
    }
    // The chain is passed along so that the program starts on the network this entry was made for.
    optionFile << "Exec=" << DesktopExecWord(pszExePath) << " -min -chain=" << chain << "\n";
    optionFile << "Terminal=false\n";
    optionFile << "Hidden=false\n";
    // Closing writes out the buffered text, so a failure at that point, such as a full disk, still
    // shows in the result.
    optionFile.close();
    return optionFile.good();
}

// --- Threads and windows ------------------------------------------------------------

Qt::ConnectionType blockingGUIThreadConnection()
{
    // A blocking queued call made from the GUI thread would wait for that same thread and hang, so
    // there the slot is called directly. Other threads wait until the GUI thread has run it.
    if (QThread::currentThread() != qApp->thread()) return Qt::BlockingQueuedConnection;
    return Qt::DirectConnection;
}

namespace {

//! Whether the widget found at `p` (widget coordinates) is missing or in
//! another window.
bool checkPoint(const QPoint& p, const QWidget* w)
{
    // widgetAt() expects screen coordinates and knows the widgets of this program; where it finds
    // none, the point counts as covered.
    QWidget* atW = QApplication::widgetAt(w->mapToGlobal(p));
    if (!atW) return true;
    return atW->window() != w->window();
}

} // namespace

bool isObscured(QWidget* w)
{
    // Tests the four corners and the centre, and stops at the first one that is covered. The last
    // pixel is at size minus one: a widget 100 pixels wide has columns 0 to 99.
    return checkPoint(QPoint(0, 0), w) || checkPoint(QPoint(w->width() - 1, 0), w) ||
           checkPoint(QPoint(0, w->height() - 1), w) || checkPoint(QPoint(w->width() - 1, w->height() - 1), w) ||
           checkPoint(QPoint(w->width() / 2, w->height() / 2), w);
}

void bringToFront(QWidget* w)
{
    if (!w) return;
    // A plain show() would leave a minimised window minimised.
    if (w->isMinimized()) {
        w->showNormal();
    } else {
        w->show();
    }
    w->activateWindow();
    w->raise();
}

void keepOnScreen(QWidget* w)
{
    // A widget inside another window goes where its layout puts it.
    if (!w || !w->isWindow()) return;
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The available area leaves out panels and docks, so the window does not end up beneath them.
    const QRect room = screen->availableGeometry();
    // The frame the window manager adds counts too.
    const QSize frame_extra = w->frameGeometry().size() - w->size();
    // The window shrinks to the free area less its frame, but not below its minimum size, which is
    // applied last and so wins.
    const QSize fitting = w->size().boundedTo(room.size() - frame_extra).expandedTo(w->minimumSize());
    if (fitting != w->size()) w->resize(fitting);
    // Read again, because the resize above may have changed the frame.
    const QRect frame = w->frameGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. Example: with room from 0 to 1279
    // and a frame 400 wide at 1000, the window moves to 1280 - 400 = 880. The outer max keeps the
    // left edge visible when the frame is wider than the room.
    const int x = std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width()));
    const int y = std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top()) w->move(x, y);
}

void handleCloseWindowShortcut(QWidget* w)
{
    // The shortcut is a child of the window and goes away with it.
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_W), w), &QShortcut::activated, w, &QWidget::close);
}

void PopupMenu(QMenu* menu, const QPoint& point, QAction* at_action)
{
    // The "minimal" platform has no windows to show a menu in.
    if (QApplication::platformName() == QLatin1String("minimal")) return;
    menu->popup(point, at_action);
}

void PolishProgressDialog(QProgressDialog* dialog)
{
    Q_UNUSED(dialog);
}

int TextWidth(const QFontMetrics& fm, const QString& text)
{
    return fm.horizontalAdvance(text);
}

int TextColumnWidth(const QAbstractItemView* view, const QStringList& texts)
{
    // The style's measure of a cell showing the text, as the view's item
    // delegate takes it, margins and rounding included.
    QStyleOptionViewItem option;
    option.initFrom(view);
    // Takes the font of the view itself, so the measure fits the text as the cells draw it.
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    int widest = 0;
    for (const QString& text : texts) {
        option.text = text;
        // The style measures one text at a time, and the largest result is kept; an empty list
        // leaves the width at 0.
        widest = std::max(widest, view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view).width());
    }
    // A table draws its grid line inside the cell.
    const auto* table = qobject_cast<const QTableView*>(view);
    return widest + (table && table->showGrid() ? 1 : 0);
}

QStringList WidestDateTimeStrs()
{
    // One sample per month, because the width of a date can vary with the month in some locales.
    // Day 28 exists in February too and has two digits, as do the hour and minute.
    const int year = QDate::currentDate().year();
    QStringList texts;
    for (int month = 1; month <= 12; ++month) texts << dateTimeStr(QDateTime(QDate(year, month, 28), QTime(23, 58)));
    return texts;
}

qreal calculateIdealFontSize(int width, const QString& text, QFont font, qreal minPointSize, qreal font_size)
{
    // Goes down in half-point steps until the text is narrower than the width; a text exactly as
    // wide takes another step. Example: too wide at 12 and 11.5 but narrower at 11 gives 11. The
    // font is a copy, so the caller's stays as it was.
    while (font_size >= minPointSize) {
        font.setPointSizeF(font_size);
        const QFontMetrics fm(font);
        if (TextWidth(fm, text) < width) break;
        font_size -= 0.5;
    }
    return font_size;
}

void LogQtInfo()
{
#ifdef QT_STATIC
    const std::string qt_link{"static"};
#else
    const std::string qt_link{"dynamic"};
#endif
    LogPrintf("Qt %s (%s), plugin=%s\n", qVersion(), qt_link, QGuiApplication::platformName().toStdString());
    LogPrintf("System: %s, %s\n", QSysInfo::prettyProductName().toStdString(), QSysInfo::buildAbi().toStdString());
    if (QApplication::style()) {
        LogPrintf("Style: %s\n", QApplication::style()->objectName().toStdString());
    }
    for (const QScreen* s : QGuiApplication::screens()) {
        LogPrintf("Screen: %s %dx%d, pixel ratio=%.1f\n", s->name().toStdString(), s->size().width(),
                  s->size().height(), s->devicePixelRatio());
    }
}

// --- Widgets and event filters --------------------------------------------------------

ToolTipToRichTextFilter::ToolTipToRichTextFilter(int _size_threshold, QObject* parent)
    : QObject(parent), size_threshold(_size_threshold)
{
}

bool ToolTipToRichTextFilter::eventFilter(QObject* obj, QEvent* evt)
{
    if (evt->type() == QEvent::ToolTipChange) {
        QWidget* widget = qobject_cast<QWidget*>(obj);
        if (widget) {
            const QString tooltip = widget->toolTip();
            // The size must exceed the threshold: with 80, a tip of 80 characters is left alone
            // and one of 81 is wrapped. Setting the new tip sends another change event through
            // this filter, and the "<qt" at its start ends that second pass; without this test the
            // filter would call itself again and again.
            if (tooltip.size() > size_threshold && !tooltip.startsWith(QLatin1String("<qt")) &&
                !Qt::mightBeRichText(tooltip)) {
                // Rich text wraps; the escaped text stays what it was.
                widget->setToolTip(QStringLiteral("<qt>") + HtmlEscape(tooltip, true) + QStringLiteral("</qt>"));
                // The event for the old text is swallowed, as the new tip has sent its own.
                return true;
            }
        }
    }
    return QObject::eventFilter(obj, evt);
}

LabelOutOfFocusEventFilter::LabelOutOfFocusEventFilter(QObject* parent) : QObject(parent) {}

bool LabelOutOfFocusEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        const auto focus_out = static_cast<QFocusEvent*>(event);
        // A popup such as the label's context menu takes the focus as well, and the selection has
        // to survive for its copy action.
        if (focus_out->reason() != Qt::PopupFocusReason) {
            if (auto label = qobject_cast<QLabel*>(watched)) {
                // Toggling the interaction flags drops selection and cursor.
                const auto flags = label->textInteractionFlags();
                label->setTextInteractionFlags(Qt::NoTextInteraction);
                label->setTextInteractionFlags(flags);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

TableViewLastColumnResizingFixer::TableViewLastColumnResizingFixer(QTableView* table, int lastColMinimumWidth,
                                                                   int allColsMinimumWidth, QObject* parent)
    : QObject(parent),
      tableView(table),
      lastColumnMinimumWidth(lastColMinimumWidth),
      allColumnsMinimumWidth(allColsMinimumWidth)
{
    // The columns are counted once, here, so the table must already have its model. With a single
    // column the second-to-last index is -1, which setViewHeaderResizeMode() skips.
    columnCount = tableView->horizontalHeader()->count();
    lastColumnIndex = columnCount - 1;
    secondToLastColumnIndex = columnCount - 2;
    tableView->horizontalHeader()->setMinimumSectionSize(allColumnsMinimumWidth);
    setViewHeaderResizeMode(secondToLastColumnIndex, QHeaderView::Interactive);
    setViewHeaderResizeMode(lastColumnIndex, QHeaderView::Interactive);
}

void TableViewLastColumnResizingFixer::connectViewHeadersSignals()
{
    // The constructor does not connect these; this method or one of the resizing methods, which
    // end by calling it, does. Qt would deliver a signal twice after connecting twice, so those
    // methods disconnect first.
    connect(tableView->horizontalHeader(), &QHeaderView::sectionResized, this,
            &TableViewLastColumnResizingFixer::on_sectionResized);
    connect(tableView->horizontalHeader(), &QHeaderView::geometriesChanged, this,
            &TableViewLastColumnResizingFixer::on_geometriesChanged);
}

void TableViewLastColumnResizingFixer::disconnectViewHeadersSignals()
{
    disconnect(tableView->horizontalHeader(), &QHeaderView::sectionResized, this,
               &TableViewLastColumnResizingFixer::on_sectionResized);
    disconnect(tableView->horizontalHeader(), &QHeaderView::geometriesChanged, this,
               &TableViewLastColumnResizingFixer::on_geometriesChanged);
}

void TableViewLastColumnResizingFixer::setViewHeaderResizeMode(int logicalIndex, QHeaderView::ResizeMode resizeMode)
{
    if (logicalIndex < 0) return;
    tableView->horizontalHeader()->setSectionResizeMode(logicalIndex, resizeMode);
}

void TableViewLastColumnResizingFixer::resizeColumn(int nColumnIndex, int width)
{
    tableView->setColumnWidth(nColumnIndex, width);
    tableView->horizontalHeader()->resizeSection(nColumnIndex, width);
}

int TableViewLastColumnResizingFixer::getColumnsWidth()
{
    int nColumnsWidthSum = 0;
    for (int i = 0; i < columnCount; i++) nColumnsWidthSum += tableView->horizontalHeader()->sectionSize(i);
    return nColumnsWidthSum;
}

int TableViewLastColumnResizingFixer::getAvailableWidthForColumn(int column)
{
    // The width left over once the other columns are subtracted, but at least the minimum.
    // Example: a 600 pixel header with 450 taken by the others leaves 150. A header not laid out
    // yet has width 0 and gives the minimum.
    int nResult = lastColumnMinimumWidth;
    const int nTableWidth = tableView->horizontalHeader()->width();
    if (nTableWidth > 0) {
        const int nOtherColsWidth = getColumnsWidth() - tableView->horizontalHeader()->sectionSize(column);
        nResult = std::max(nResult, nTableWidth - nOtherColsWidth);
    }
    return nResult;
}

void TableViewLastColumnResizingFixer::adjustTableColumnsWidth()
{
    // Our own resizes must not come back through the signals.
    disconnectViewHeadersSignals();
    // The last column takes up the slack first, and the one before it gives way if the minimum
    // makes the sum too large. Example: a header of 600, columns of 300 and 250 and a minimum of
    // 100: the last column gets 100, the sum is 650, and the second-to-last shrinks to 600 - 400 =
    // 200.
    resizeColumn(lastColumnIndex, getAvailableWidthForColumn(lastColumnIndex));
    connectViewHeadersSignals();

    const int nTableWidth = tableView->horizontalHeader()->width();
    const int nColsWidth = getColumnsWidth();
    if (nColsWidth > nTableWidth) {
        resizeColumn(secondToLastColumnIndex, getAvailableWidthForColumn(secondToLastColumnIndex));
    }
}

void TableViewLastColumnResizingFixer::setColumnWidths(const std::vector<std::pair<int, int>>& widths)
{
    disconnectViewHeadersSignals();
    // With the signals cut, the widths are set as given and are not refitted one by one.
    for (const auto& [column, width] : widths) resizeColumn(column, width);
    connectViewHeadersSignals();
}

void TableViewLastColumnResizingFixer::stretchColumnWidth(int column)
{
    disconnectViewHeadersSignals();
    resizeColumn(column, getAvailableWidthForColumn(column));
    connectViewHeadersSignals();
}

void TableViewLastColumnResizingFixer::on_sectionResized(int logicalIndex, int oldSize, int newSize)
{
    // The other columns are refitted first, so the limit below is worked out from their new
    // widths; a column dragged wider than that limit is cut back to it.
    adjustTableColumnsWidth();
    const int remainingWidth = getAvailableWidthForColumn(logicalIndex);
    if (newSize > remainingWidth) resizeColumn(logicalIndex, remainingWidth);
    Q_UNUSED(oldSize);
}

void TableViewLastColumnResizingFixer::on_geometriesChanged()
{
    // When the header changes width, for instance with the window, the second-to-last column takes
    // up the difference and the last one keeps its width. If the columns already fill the header
    // exactly, nothing is done.
    if ((getColumnsWidth() - tableView->horizontalHeader()->width()) != 0) {
        disconnectViewHeadersSignals();
        resizeColumn(secondToLastColumnIndex, getAvailableWidthForColumn(secondToLastColumnIndex));
        connectViewHeadersSignals();
    }
}

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent) {}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Sent for the release of whichever button, with the position in the label's own coordinates.
    Q_EMIT clicked(event->pos());
}

ClickableProgressBar::ClickableProgressBar(QWidget* parent) : QProgressBar(parent) {}

void ClickableProgressBar::mouseReleaseEvent(QMouseEvent* event)
{
    Q_EMIT clicked(event->pos());
}

bool ItemDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // The signal comes in addition to the usual handling: the event still goes on to the base
        // delegate. EditAddressDialog uses it to close on Escape.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) Q_EMIT keyEscapePressed();
    }
    return QItemDelegate::eventFilter(object, event);
}

} // namespace GUIUtil
