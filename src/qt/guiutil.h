// Helpers shared by the windows, pages and models of the graphical program:
// text formats of dates, durations, amounts of data and peers; HTML
// escaping; the clipboard; file dialogs; table-view helpers; small widgets
// and event filters; the autostart entry; and the log line about Qt.
//
// Thread safety: everything here runs on the graphical thread, except the
// pure text functions (formats, HtmlEscape, path conversions), which may run
// anywhere.
#ifndef QRV_QT_GUIUTIL_H
#define QRV_QT_GUIUTIL_H

#include <amount.h>
#include <fs.h>
#include <net.h>
#include <netaddress.h>

#include <QEvent>
#include <QHeaderView>
#include <QItemDelegate>
#include <QLabel>
#include <QMessageBox>
#include <QModelIndex>
#include <QObject>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QTableView>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QValidatedLineEdit;

namespace interfaces {
class Node;
}

QT_BEGIN_NAMESPACE
class QAbstractItemView;
class QAction;
class QDateTime;
class QFont;
class QFontMetrics;
class QLineEdit;
class QMenu;
class QPoint;
class QProgressDialog;
class QUrl;
class QWidget;
QT_END_NAMESPACE

namespace GUIUtil {

// --- Text formats -------------------------------------------------------------

//! The locale's short date, a blank and "hh:mm".
QString dateTimeStr(const QDateTime& datetime);
//! The same for a Unix time (seconds), in local time.
QString dateTimeStr(qint64 nTime);

//! The system's fixed-pitch font.
QFont fixedPitchFont();

//! HTML-escapes `<`, `>`, `&` and `"`; with `fMultiLine` every line break
//! also becomes "<br>\n".
QString HtmlEscape(const QString& str, bool fMultiLine = false);
QString HtmlEscape(const std::string& str, bool fMultiLine = false);

//! "%1 d %2 h %3 m %4 s" with the leading zero parts left out ("0 s" for 0).
QString formatDurationStr(int secs);

//! The names of the service bits set in `mask`, joined by " & "; "None".
QString formatServicesStr(quint64 mask);

//! A ping time in milliseconds ("%1 ms"); "N/A" for none (0 or the maximum).
QString formatPingTime(std::chrono::microseconds ping_time);

//! A clock offset in seconds ("%1 s").
QString formatTimeOffset(int64_t nTimeOffset);

//! A short human text for a duration: seconds under a minute, minutes under
//! two hours, hours under two days, days under two weeks, weeks under a
//! year (31556952 s), else years and weeks.
QString formatNiceTimeOffset(qint64 secs);

//! A byte count in B, KB, MB or GB (powers of 1024).
QString formatBytes(uint64_t bytes);

//! The name of a network ("IPv4", "IPv6", "Onion", ...).
QString NetworkToQString(Network net);

//! The kind of a peer connection; with `prepend_direction` "Inbound: " or
//! "Outbound " before it.
QString ConnectionTypeToQString(ConnectionType conn_type, bool prepend_direction);

// --- Addresses and amounts ------------------------------------------------------

//! Makes `widget` the focus proxy of `parent` and an address field: fixed-
//! pitch font, a placeholder with an example address of the selected
//! chain, an entry validator for address characters and a check validator
//! that accepts valid addresses only.
void setupAddressWidget(QValidatedLineEdit* widget, QWidget* parent);

//! The placeholder of an address field, with an example address of the
//! selected chain: a key-hash (legacy) one when `key_hash`, the only kind
//! that signs messages; otherwise the default kind.
QString addressPlaceholder(bool key_hash);

//! Why `address` is no address of the selected network, as the end of a
//! sentence ("no address was entered", "it is an address of the main
//! network, not of the network in use", "its checksum does not match, so a
//! character is mistyped", "it is no Quorvalenton address"); the empty text
//! when it is one.
QString addressProblem(const QString& address);

//! Whether an output of `amount` to the address would be dust at the node's
//! dust relay fee (text that is no address pays an empty script).
bool isDust(interfaces::Node& node, const QString& address, const CAmount& amount);
//! The least amount a payment to `address` may carry (below it, the output
//! is dust the node does not relay).
CAmount dustThreshold(interfaces::Node& node, const QString& address);

//! Whether `address` is an extension-block (stealth) address while the
//! extension block is not active yet.
bool isZODEAddressBeforeActivated(interfaces::Node& node, const QString& address);

// --- Clipboard and table views ---------------------------------------------------

//! Puts `str` on the clipboard and on the selection clipboard.
void setClipboard(const QString& str);

//! The selected rows' indexes in `column`; empty without a selection.
QList<QModelIndex> getEntryData(const QAbstractItemView* view, int column);

//! Copies the first selected row's value of `role` in `column`, as text.
void copyEntryData(const QAbstractItemView* view, int column, int role = Qt::EditRole);

//! Whether the first selected row's value of `role` in `column` is a
//! non-empty text.
bool hasEntryData(const QAbstractItemView* view, int column, int role);

// --- Files ------------------------------------------------------------------------

//! The node's default data directory, as text.
QString getDefaultDataDirectory();

//! What a file dialog is given to start from, for a caller's `dir`: an
//! absolute path as it is; a bare file name inside the default folder; for
//! nothing, the default folder itself. The default folder is the documents
//! directory, or the home directory when there is no documents directory,
//! so that the proposal is always an existing folder plus, at most, the
//! caller's file name.
QString ProposedFilePath(const QString& dir);

//! Modal save-file dialog starting at ProposedFilePath(`dir`). Returns the
//! path in native separators, "" when cancelled. When the name has no
//! suffix and `filter` reads "Description (*.ext)", ".ext" is appended.
//! Writes the filter's suffix to `selectedSuffixOut`.
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut);

//! The suffix of a filter "Description (*.ext)" or "Description (*.ext
//! *.other ...)": "ext"; empty for any other filter.
QString FilterSuffix(const QString& filter);

//! Stands in for Qt's file dialogs (tests): given save or open, parent,
//! caption, the caller's directory or file name (as given, before
//! ProposedFilePath) and filter, returns the chosen path and may set the
//! chosen filter. An empty function restores the real dialogs.
using FileDialogFn = std::function<QString(bool save, QWidget* parent, const QString& caption, const QString& dir,
                                           const QString& filter, QString* selected_filter)>;
void SetFileDialogForTesting(FileDialogFn fn);

//! Modal open-file dialog with the same directory rule.
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut);

//! Paths between the node's and Qt's types (UTF-8 throughout).
fs::path QStringToPath(const QString& path);
QString PathToQString(const fs::path& path);

//! Opens the debug log in the desktop's viewer; false when it cannot.
bool openDebugLogfile();

//! The autostart entry ("quorvalenton.desktop", "quorvalenton-<chain>.desktop"
//! off the main network) in "$XDG_CONFIG_HOME/autostart" (else
//! "$HOME/.config/autostart"): whether it exists and is not hidden; writes
//! or removes it. Its command line is this program with "-min -chain=<chain>".
bool GetStartOnSystemStartup();
bool SetStartOnSystemStartup(bool fAutoStart);

//! `path` as one word of a desktop entry's "Exec=" line: as it is when it
//! holds only plain path characters, else in double quotes with '"', '`',
//! '$' and '\' escaped, so that a blank or a quote in the program's path
//! cannot split it into another command.
std::string DesktopExecWord(const std::string& path);

// --- Threads and windows ------------------------------------------------------------

//! Direct on the application's thread, else blocking queued: the caller
//! waits for the slot to run on the graphical thread.
Qt::ConnectionType blockingGUIThreadConnection();

//! Whether another window covers any of the widget's corners or centre.
bool isObscured(QWidget* w);

//! Shows `w` (normal if minimised), activates and raises it; null: nothing.
void bringToFront(QWidget* w);
//! Makes `w` (a window) no larger than its screen's free area, as far as
//! its minimum size allows, and moves it into that area.
void keepOnScreen(QWidget* w);

//! Installs Ctrl+W on `w`: it closes the widget.
void handleCloseWindowShortcut(QWidget* w);

//! Pops `menu` up at `point` unless the platform plug-in is "minimal".
void PopupMenu(QMenu* menu, const QPoint& point, QAction* at_action = nullptr);

//! Platform adjustments of a progress dialog's look (none here).
void PolishProgressDialog(QProgressDialog* dialog);

//! The text's horizontal advance in pixels.
int TextWidth(const QFontMetrics& fm, const QString& text);

//! The width a column of `view` needs to show each of `texts` whole: the
//! widest of them in the view's font, with the margins the style keeps
//! around a cell's text.
int TextColumnWidth(const QAbstractItemView* view, const QStringList& texts);

//! `dateTimeStr` of a late time on a two-digit day of each month of this
//! year: a column wide enough for all of them holds every date whole.
QStringList WidestDateTimeStrs();

//! The largest font size, from `startPointSize` down in steps of 0.5 while
//! not below `minPointSize`, at which `text` is narrower than `width`; the
//! size after the last step when none fits.
qreal calculateIdealFontSize(int width, const QString& text, QFont font, qreal minPointSize = 4,
                             qreal startPointSize = 14);

//! Writes the Qt version, platform, style and screens to the log.
void LogQtInfo();

// --- Widgets and event filters --------------------------------------------------------

//! Turns plain tool tips longer than `size_threshold` characters into
//! word-wrapped rich text.
class ToolTipToRichTextFilter : public QObject
{
    Q_OBJECT

public:
    explicit ToolTipToRichTextFilter(int size_threshold, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* obj, QEvent* evt) override;

private:
    int size_threshold;
};

//! Clears a label's text selection when it loses focus (but to a pop-up).
class LabelOutOfFocusEventFilter : public QObject
{
    Q_OBJECT

public:
    explicit LabelOutOfFocusEventFilter(QObject* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

//! Keeps a table's columns within the view's width: the last column takes
//! what is left, resizing one column takes from or gives to the last.
class TableViewLastColumnResizingFixer : public QObject
{
    Q_OBJECT

public:
    TableViewLastColumnResizingFixer(QTableView* table, int lastColMinimumWidth, int allColsMinimumWidth,
                                     QObject* parent);
    //! Gives `column` the width left over by the others.
    void stretchColumnWidth(int column);
    //! Gives each column of `widths` (column, width) its width, without the
    //! adjustment a resize by the user gets (the leftover to the last column).
    void setColumnWidths(const std::vector<std::pair<int, int>>& widths);

private:
    QTableView* tableView;
    int lastColumnMinimumWidth;
    int allColumnsMinimumWidth;
    int lastColumnIndex;
    int columnCount;
    int secondToLastColumnIndex;

    void adjustTableColumnsWidth();
    int getAvailableWidthForColumn(int column);
    int getColumnsWidth();
    void connectViewHeadersSignals();
    void disconnectViewHeadersSignals();
    void setViewHeaderResizeMode(int logicalIndex, QHeaderView::ResizeMode resizeMode);
    void resizeColumn(int nColumnIndex, int width);

private Q_SLOTS:
    void on_sectionResized(int logicalIndex, int oldSize, int newSize);
    void on_geometriesChanged();
};

//! A label that reports where a mouse button was released over it.
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickableLabel(QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked(const QPoint& point);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

//! A progress bar that reports where a mouse button was released over it.
class ClickableProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit ClickableProgressBar(QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked(const QPoint& point);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

typedef ClickableProgressBar ProgressBar;

//! An item delegate that reports Escape pressed in an editor.
class ItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit ItemDelegate(QObject* parent) : QItemDelegate(parent) {}

Q_SIGNALS:
    void keyEscapePressed();

private:
    bool eventFilter(QObject* object, QEvent* event) override;
};

} // namespace GUIUtil

#endif // QRV_QT_GUIUTIL_H
