// Interface helpers: the text forms of durations and sizes, HTML escaping,
// the file-dialog suffix rule, table selections and the clipboard, the
// thread-dependent connection type, the small widgets and event filters,
// address checks against the node, and the autostart entry.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key_io.h>
#include <libmw/include/mw/models/wallet/StealthAddress.h>
#include <policy/policy.h>
#include <protocol.h>
#include <pubkey.h>
#include <qt/guiutil.h>
#include <script/standard.h>
#include <test/qt/fake_node.h>
#include <test/util/timeout.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Feeds the GUIUtil helpers fixed inputs and compares exact results, driving real Qt widgets,
// events and modal dialogs where a helper needs them. The plain text helpers are checked from
// literal values, while FileDialogTest replaces the dialog through a hook and its TearDown takes
// the replacement out again. AddressTest sets the chain and a verify handle once for its suite,
// and a FakeNode supplies the relay fee and activation state. The tests share one application and
// process, so changes to the environment, arguments and application attributes are undone at the
// end of the test that makes them.
TEST(GUIUtilTest, NiceTimeOffsetAtEachThreshold)
{
    // The average Gregorian year, 365.2425 days of 86400 seconds. It is not a whole number of
    // weeks: 52 weeks are 31449600 seconds, so YEAR - 1 still reads as 52 weeks.
    constexpr qint64 YEAR = 31556952;
    constexpr qint64 WEEK = 604800;
    // The rows sit on both sides of each switch of unit. Minutes start at 60 seconds and years at
    // one full year, but hours, days and weeks start only at two of them: 7199 seconds is 119
    // minutes, 7200 is 2 hours. Remainders are cut off, so the 5 extra seconds of the last row
    // vanish.
    const struct {
        qint64 secs;
        const char* text;
    } cases[] = {
        {0, "0 second(s)"},
        {59, "59 second(s)"},
        {60, "1 minute(s)"},
        {7199, "119 minute(s)"},
        {7200, "2 hour(s)"},
        {172799, "47 hour(s)"},
        {172800, "2 day(s)"},
        {1209599, "13 day(s)"},
        {1209600, "2 week(s)"},
        {YEAR - 1, "52 week(s)"},
        {YEAR, "1 year(s) and 0 week(s)"},
        {2 * YEAR + 3 * WEEK + 5, "2 year(s) and 3 week(s)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GUIUtil::formatNiceTimeOffset(c.secs), QString::fromUtf8(c.text)) << c.secs;
    }
}

TEST(GUIUtilTest, DurationBytesPingAndServiceTexts)
{
    EXPECT_EQ(GUIUtil::formatDurationStr(0), QStringLiteral("0 s"));
    EXPECT_EQ(GUIUtil::formatDurationStr(3600), QStringLiteral("1 h"));
    // 90061 is 86400 + 3600 + 60 + 1, one of each unit.
    EXPECT_EQ(GUIUtil::formatDurationStr(90061), QStringLiteral("1 d 1 h 1 m 1 s"));
    // 86460 is 86400 + 60. Units that come to zero are left out, here the hours and seconds,
    // although a duration of zero as a whole still prints "0 s".
    EXPECT_EQ(GUIUtil::formatDurationStr(86460), QStringLiteral("1 d 1 m"));

    EXPECT_EQ(GUIUtil::formatBytes(1023), QStringLiteral("1023 B"));
    EXPECT_EQ(GUIUtil::formatBytes(1024), QStringLiteral("1 KB"));
    // One byte short of a megabyte is 1023.999 KB, which is cut to 1023 and not rounded up to 1024
    // KB.
    EXPECT_EQ(GUIUtil::formatBytes(1024 * 1024 - 1), QStringLiteral("1023 KB"));
    EXPECT_EQ(GUIUtil::formatBytes(1024 * 1024), QStringLiteral("1 MB"));
    // 5 << 40 bytes is 5 * 1024 units of 2^30. Larger sizes stay in GB instead of moving to a
    // bigger unit.
    EXPECT_EQ(GUIUtil::formatBytes(uint64_t{5} << 40), QStringLiteral("5120 GB"));

    EXPECT_EQ(GUIUtil::formatPingTime(std::chrono::microseconds{0}), QStringLiteral("N/A"));
    // The largest value, like zero, stands for no measurement and must not be printed as a huge
    // number of milliseconds.
    EXPECT_EQ(GUIUtil::formatPingTime(std::chrono::microseconds::max()), QStringLiteral("N/A"));
    EXPECT_EQ(GUIUtil::formatPingTime(std::chrono::microseconds{1999}), QStringLiteral("1 ms"));

    EXPECT_EQ(GUIUtil::formatServicesStr(0), QStringLiteral("None"));
    // Two flags give exactly one separator. Counting separators keeps the test independent of how
    // the services are named and ordered.
    const QString services = GUIUtil::formatServicesStr(NODE_NETWORK | NODE_ZODE);
    EXPECT_EQ(services.count(QStringLiteral(" & ")), 1) << services.toStdString();

    // The second argument asks for the direction in front of the type. Inbound gets no prefix even
    // when it is true, a manual connection becomes "Outbound Manual", and with false the bare type
    // is left.
    EXPECT_EQ(GUIUtil::ConnectionTypeToQString(ConnectionType::INBOUND, true), QStringLiteral("Inbound"));
    EXPECT_EQ(GUIUtil::ConnectionTypeToQString(ConnectionType::MANUAL, true), QStringLiteral("Outbound Manual"));
    EXPECT_EQ(GUIUtil::ConnectionTypeToQString(ConnectionType::BLOCK_RELAY, false), QStringLiteral("Block Relay"));
    EXPECT_EQ(GUIUtil::NetworkToQString(NET_ONION), QStringLiteral("Onion"));
}

TEST(GUIUtilTest, HtmlEscapeAndDates)
{
    EXPECT_EQ(GUIUtil::HtmlEscape(QStringLiteral("<a href=\"x\">&</a>")),
              QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"));
    EXPECT_EQ(GUIUtil::HtmlEscape(QStringLiteral("a\nb"), false), QStringLiteral("a\nb"));
    // With the second argument true, the break tag is put before the newline and the newline
    // itself stays. Escaping must come first, or the inserted tag would be escaped as well.
    EXPECT_EQ(GUIUtil::HtmlEscape(std::string("a<\nb"), true), QStringLiteral("a&lt;<br>\nb"));

    // Both forms show the same local date and "hh:mm".
    const qint64 t = 1700000000;
    const QString text = GUIUtil::dateTimeStr(t);
    EXPECT_EQ(text, GUIUtil::dateTimeStr(QDateTime::fromSecsSinceEpoch(t)));
    EXPECT_TRUE(text.endsWith(QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral(" hh:mm")))) << text.toStdString();
}

class FileDialogTest : public ::testing::Test
{
protected:
    // Takes the replacement out after every test of this fixture, so that a canned answer cannot
    // reach a later test.
    void TearDown() override { GUIUtil::SetFileDialogForTesting(nullptr); }

    //! Answers every dialog with `answer` and `filter`.
    void Answer(const QString& answer, const QString& filter)
    {
        // The hook is stored and runs after Answer() has returned, so both strings are captured by
        // copy. The out pointer for the chosen filter may be null.
        GUIUtil::SetFileDialogForTesting([answer, filter](bool, QWidget*, const QString&, const QString&, const QString&,
                                                          QString* selected) {
            if (selected) *selected = filter;
            return answer;
        });
    }
};

TEST_F(FileDialogTest, SaveAppendsTheFilterSuffixOnlyWhenTheNameHasNone)
{
    // The suffix comes from the first "*.ext" pattern: "(Binary)" is passed over, and "*.png
    // *.xpm" gives png. A lone trailing dot counts as no suffix and is not doubled, while a typed
    // ".txt" is kept although csv is still reported. "(*)" yields an empty suffix, and a cancelled
    // dialog stays empty rather than becoming ".csv".
    const struct {
        const char* answer;
        const char* filter;
        const char* expected;
        const char* suffix;
    } cases[] = {
        {"/tmp/export", "Comma separated file (*.csv)", "/tmp/export.csv", "csv"},
        {"/tmp/export.", "Comma separated file (*.csv)", "/tmp/export.csv", "csv"},
        {"/tmp/export.txt", "Comma separated file (*.csv)", "/tmp/export.txt", "csv"},
        {"/tmp/tx", "Partially Signed Transaction (Binary) (*.psbt)", "/tmp/tx.psbt", "psbt"},
        {"/tmp/code", "PNG Image (*.png *.xpm)", "/tmp/code.png", "png"},
        {"/tmp/any", "All files (*)", "/tmp/any", ""},
        {"", "Comma separated file (*.csv)", "", "csv"}, // cancelled
    };
    for (const auto& c : cases) {
        Answer(QString::fromUtf8(c.answer), QString::fromUtf8(c.filter));
        // Starts as a value no row expects, so a call that leaves the out parameter alone fails,
        // also for the empty suffix and the cancelled dialog.
        QString suffix = QStringLiteral("untouched");
        EXPECT_EQ(GUIUtil::getSaveFileName(nullptr, QString(), QStringLiteral("/tmp"), QString::fromUtf8(c.filter), &suffix),
                  QString::fromUtf8(c.expected));
        EXPECT_EQ(suffix, QString::fromUtf8(c.suffix)) << c.filter;
    }
    // The open dialog never changes the chosen name.
    Answer(QStringLiteral("/tmp/tx"), QStringLiteral("Partially Signed Transaction (Binary) (*.psbt)"));
    EXPECT_EQ(GUIUtil::getOpenFileName(nullptr, QString(), QString(), QString(), nullptr), QStringLiteral("/tmp/tx"));
}

//! Sets an environment variable for one scope.
class ScopedEnv
{
public:
    // The initialiser list reads the old value before the body overwrites it.
    ScopedEnv(const char* name, const QString& value) : m_name(name), m_old(qgetenv(name))
    {
        qputenv(name, value.toUtf8());
    }
    ~ScopedEnv()
    {
        // qgetenv() gives a null array for an unset variable and an empty, non-null one for a
        // variable set to nothing. Testing for null restores the two states differently.
        if (m_old.isNull()) {
            qunsetenv(m_name);
        } else {
            qputenv(m_name, m_old);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* m_name;
    QByteArray m_old;
};

TEST_F(FileDialogTest, ProposesAnExistingFolderAndAtMostTheCallersFileName)
{
    // A fresh account: a home directory without "Documents" and without a
    // folder list of the desktop.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Qt looks up the home and documents folders through these two variables. Both guards are
    // declared after the temporary directory and so are destroyed first, which restores the
    // environment before the folder is deleted.
    const ScopedEnv env_home("HOME", home.path());
    const ScopedEnv env_config("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")));
    const QString documents = home.filePath(QStringLiteral("Documents"));
    const QString psbt = QStringLiteral("rqrv1abc-1.00000000.psbt");
    const QString elsewhere = home.filePath(QStringLiteral("chosen.dat"));

    // Order matters: the loop creates "Documents" at the first row that asks for it and does not
    // remove it, so the rows without the folder must come first.
    const struct {
        const char* name;
        bool with_documents;
        QString dir; // what the caller passes
        QString folder;
        QString file_name;
    } cases[] = {
        {"export, no documents folder", false, QString(), home.path(), QString()},
        {"suggested name, no documents folder", false, psbt, home.path(), psbt},
        {"export", true, QString(), documents, QString()},
        {"suggested name", true, psbt, documents, psbt},
        {"absolute path", true, elsewhere, home.path(), QStringLiteral("chosen.dat")},
    };
    // The program's own save dialog, Qt's widget one (as on a desktop
    // without a native one), is looked at and cancelled as it comes up.
    const bool native_off = QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
    // The attribute holds for the whole application, hence the saved value. Only Qt's own dialog
    // is a QFileDialog widget whose folder and name field can be read below.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    GUIUtil::SetFileDialogForTesting(nullptr);
    for (const auto& c : cases) {
        if (c.with_documents) {
            ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Documents")));
        }
        // Used only in the failure message; the dialog gets the caller's raw text and has to
        // arrive at the proposal by itself.
        const QString proposed = GUIUtil::ProposedFilePath(c.dir);

        // It opens in that folder and proposes the caller's file name, or
        // none; never a folder's name.
        QString folder;
        QString file_name;
        // getSaveFileName() blocks until the dialog closes, so the inspection has to run from a
        // timer inside the dialog's own event loop. The timer and the strings it fills live for
        // one row only.
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The dialog may not be up at the first ticks; returning leaves the timer running for
            // another look 10 ms later.
            if (!dialog || !dialog->isVisible()) return;
            look.stop();
            folder = dialog->directory().absolutePath();
            auto* name_edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // A missing field yields a text that no row expects. An empty string would wrongly
            // pass the rows that expect no name.
            file_name = name_edit ? name_edit->text() : QStringLiteral("(no file name field)");
            // Ends the blocking call with an empty result, which is what the caller below compares
            // with.
            dialog->reject();
        });
        look.start(10);
        EXPECT_EQ(GUIUtil::getSaveFileName(nullptr, QStringLiteral("Export"), c.dir,
                                           QStringLiteral("Comma separated file (*.csv)"), nullptr),
                  QString())
            << c.name;
        EXPECT_EQ(folder.toStdString(), c.folder.toStdString()) << c.name;
        EXPECT_EQ(file_name.toStdString(), c.file_name.toStdString()) << c.name << ": " << proposed.toStdString();
    }
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, native_off);
}

TEST(GUIUtilTest, EntryDataOfTheFirstSelectedRow)
{
    // Column 1 holds the three states under test: text in the edit role, an empty text, and a text
    // stored only under Qt::UserRole.
    QStandardItemModel model(3, 2);
    model.setData(model.index(0, 1), QStringLiteral("first"));
    model.setData(model.index(1, 1), QString());
    model.setData(model.index(2, 1), QStringLiteral("third"), Qt::UserRole);
    QTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection); // whatever modifier keys earlier tests left

    // No selection: nothing to copy.
    GUIUtil::setClipboard(QStringLiteral("before"));
    EXPECT_FALSE(GUIUtil::hasEntryData(&view, 1, Qt::EditRole));
    GUIUtil::copyEntryData(&view, 1);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_FALSE(GUIUtil::hasEntryData(nullptr, 1, Qt::EditRole));

    view.selectRow(0);
    EXPECT_TRUE(GUIUtil::hasEntryData(&view, 1, Qt::EditRole));
    GUIUtil::copyEntryData(&view, 1);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first"));

    view.selectRow(1); // an empty text is no entry data
    EXPECT_FALSE(GUIUtil::hasEntryData(&view, 1, Qt::EditRole));

    view.selectRow(2); // the role is the one asked for
    EXPECT_FALSE(GUIUtil::hasEntryData(&view, 1, Qt::EditRole));
    EXPECT_TRUE(GUIUtil::hasEntryData(&view, 1, Qt::UserRole));
    GUIUtil::copyEntryData(&view, 1, Qt::UserRole);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("third"));
}

TEST(GUIUtilTest, BlockingConnectionOnlyFromOtherThreads)
{
    // The test runs on the GUI thread. A blocking queued connection there would wait for an event
    // loop that the waiting thread itself has to run, a deadlock, so the direct type is needed.
    EXPECT_EQ(GUIUtil::blockingGUIThreadConnection(), Qt::DirectConnection);
    Qt::ConnectionType from_thread = Qt::AutoConnection;
    // join() returns after the write is done, so the plain variable can be read without a lock.
    // Its initial AutoConnection is neither of the two possible answers.
    std::thread([&] { from_thread = GUIUtil::blockingGUIThreadConnection(); }).join();
    EXPECT_EQ(from_thread, Qt::BlockingQueuedConnection);
}

TEST(GUIUtilTest, IdealFontSizeFitsTheWidth)
{
    const QString text = QStringLiteral("quorvalenton:qrv1qexample?label=a%20long%20label");
    QFont font;
    // Wide enough at the start size: the start size.
    EXPECT_EQ(GUIUtil::calculateIdealFontSize(100000, text, font), 14.0);
    // A size that fits is the largest one that does.
    const qreal size = GUIUtil::calculateIdealFontSize(200, text, font);
    ASSERT_GE(size, 4.0);
    ASSERT_LT(size, 14.0);
    font.setPointSizeF(size);
    EXPECT_LT(GUIUtil::TextWidth(QFontMetrics(font), text), 200);
    font.setPointSizeF(size + 0.5);
    EXPECT_GE(GUIUtil::TextWidth(QFontMetrics(font), text), 200);
    // Nothing fits: the size after the last step, below the smallest.
    EXPECT_EQ(GUIUtil::calculateIdealFontSize(1, text, font), 3.5);
}

TEST(GUIUtilTest, ClickableWidgetsReportTheReleasePosition)
{
    GUIUtil::ClickableLabel label;
    GUIUtil::ClickableProgressBar bar;
    QSignalSpy label_spy(&label, &GUIUtil::ClickableLabel::clicked);
    QSignalSpy bar_spy(&bar, &GUIUtil::ClickableProgressBar::clicked);
    label.resize(50, 20);
    bar.resize(50, 20);
    // A release alone is enough, without a press before it, and for the label the right button
    // counts too.
    QTest::mouseRelease(&label, Qt::RightButton, Qt::NoModifier, QPoint(7, 9));
    QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(3, 4));
    // Must be an ASSERT: at(0) on an empty spy would abort the whole test program.
    ASSERT_EQ(label_spy.count(), 1);
    EXPECT_EQ(label_spy.at(0).at(0).toPoint(), QPoint(7, 9));
    ASSERT_EQ(bar_spy.count(), 1);
    EXPECT_EQ(bar_spy.at(0).at(0).toPoint(), QPoint(3, 4));
}

TEST(GUIUtilTest, WindowsComeToFrontAndCloseOnCtrlW)
{
    GUIUtil::bringToFront(nullptr); // nothing

    QWidget w;
    w.showMinimized();
    GUIUtil::bringToFront(&w);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());

    GUIUtil::handleCloseWindowShortcut(&w);
    w.activateWindow();
    // A shortcut reacts only in the active window, and activation is up to the window system, so
    // the key is sent only once it has happened.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, test::ScaledMillis(5000)));
    QTest::keyClick(&w, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, test::ScaledMillis(5000)));
}

TEST(GUIUtilTest, LongPlainToolTipsBecomeWrappedRichText)
{
    QWidget w;
    // The filter is a child of the widget and is deleted with it. With a threshold of 10, the five
    // characters of "short" stay plain.
    w.installEventFilter(new GUIUtil::ToolTipToRichTextFilter(10, &w));
    w.setToolTip(QStringLiteral("short"));
    EXPECT_EQ(w.toolTip(), QStringLiteral("short"));
    w.setToolTip(QStringLiteral("a <long> tip\nover lines"));
    // The conversion happens while setToolTip() runs, so the new text can be read at once. The
    // plain text is escaped before it is wrapped, or "<long>" would be taken for a tag and
    // disappear.
    EXPECT_EQ(w.toolTip(), QStringLiteral("<qt>a &lt;long&gt; tip<br>\nover lines</qt>"));
    const QString rich = QStringLiteral("<b>already rich text</b>");
    w.setToolTip(rich);
    // Longer than the threshold, but already markup; escaping it would show the tags to the user.
    EXPECT_EQ(w.toolTip(), rich);
}

TEST(GUIUtilTest, LabelLosesItsSelectionWithTheFocusButToAPopup)
{
    QLabel label(QStringLiteral("selectable text"));
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.installEventFilter(new GUIUtil::LabelOutOfFocusEventFilter(&label));

    label.setSelection(0, 4);
    // Opening a context menu takes the focus with this reason. Dropping the selection then would
    // leave its copy action nothing to copy.
    QFocusEvent to_popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(&label, &to_popup);
    EXPECT_TRUE(label.hasSelectedText());
    EXPECT_EQ(label.textInteractionFlags(), Qt::TextSelectableByMouse);

    QFocusEvent to_tab(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&label, &to_tab);
    EXPECT_FALSE(label.hasSelectedText());
    // The selection is gone but the interaction flags are as before, so the text can be selected
    // again.
    EXPECT_EQ(label.textInteractionFlags(), Qt::TextSelectableByMouse);
}

TEST(GUIUtilTest, ItemDelegateReportsEscapeInAnEditor)
{
    GUIUtil::ItemDelegate delegate(nullptr);
    QSignalSpy spy(&delegate, &GUIUtil::ItemDelegate::keyEscapePressed);
    QLineEdit editor;
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // eventFilter() is protected in Qt's delegate classes but public in QObject. Calling through
    // the base reference compiles and still reaches the override.
    QObject& filter = delegate; // the filter as the editor's event loop calls it
    filter.eventFilter(&editor, &other);
    EXPECT_EQ(spy.count(), 0);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    filter.eventFilter(&editor, &escape);
    EXPECT_EQ(spy.count(), 1);
}

TEST(GUIUtilTest, LastColumnTakesTheWidthLeftOver)
{
    QStandardItemModel model(2, 4);
    QTableView view;
    view.setModel(&model);
    view.resize(600, 200);
    view.show();
    // The header has its final width only after the view has been laid out on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::ScaledMillis(5000)));
    for (int i = 0; i < 3; ++i) view.setColumnWidth(i, 100);
    // Declared after the view, which is also its parent, so it is destroyed first and removes
    // itself from the view's children; the view does not delete it a second time.
    GUIUtil::TableViewLastColumnResizingFixer fixer(&view, 50, 40, &view);
    fixer.stretchColumnWidth(3);
    QHeaderView* header = view.horizontalHeader();
    int sum = 0;
    for (int i = 0; i < 4; ++i) sum += header->sectionSize(i);
    EXPECT_EQ(sum, header->width());
    // The three fixed columns take 300 pixels and the last one gets the rest: a header 580 wide
    // would leave it 280.
    EXPECT_EQ(header->sectionSize(3), header->width() - 300);
}

class AddressTest : public ::testing::Test
{
protected:
    // Decoding a stealth address checks its keys on the curve.
    static void SetUpTestSuite()
    {
        // The chain decides the address prefixes, so it must be selected before an address is
        // encoded or decoded.
        SelectParams(CBaseChainParams::REGTEST);
        s_verify = std::make_unique<ECCVerifyHandle>();
    }
    // Released with the suite, not left to the destruction of statics at program exit.
    static void TearDownTestSuite() { s_verify.reset(); }
    static inline std::unique_ptr<ECCVerifyHandle> s_verify;

    //! A stealth address from the public key of the secret 01 02 .. 20,
    //! derived with `openssl ec -conv_form compressed`.
    static std::string StealthText()
    {
        // 33 bytes, the compressed form with its leading 02. PublicKey takes a bare pointer
        // without a length, so the vector must hold the full key. The same key serves as both
        // parts of the address.
        const std::vector<unsigned char> key =
            ParseHex("0284bf7562262bbd6940085748f3be6afa52ae317155181ece31b66351ccffa4b0");
        return EncodeDestination(StealthAddress(PublicKey(key.data()), PublicKey(key.data())));
    }

    static std::string KeyHashText()
    {
        // Starts as all zeros; one byte is set so that the hash is not the null value.
        uint160 hash;
        hash.begin()[0] = 1;
        return EncodeDestination(WitnessV0KeyHash(hash));
    }
};

TEST_F(AddressTest, DustAtTheNodesRelayFee)
{
    qt_test::FakeNode node;
    const QString address = QString::fromStdString(KeyHashText());
    EXPECT_TRUE(GUIUtil::isDust(node, address, 1));
    EXPECT_FALSE(GUIUtil::isDust(node, address, COIN));
    // The threshold moves with the node's fee.
    const CTxOut out(0, GetScriptForDestination(DecodeDestination(KeyHashText())));
    const CAmount threshold = GetDustThreshold(out, node.dust_relay_fee);
    EXPECT_TRUE(GUIUtil::isDust(node, address, threshold - 1));
    // The limit itself is not dust: only amounts strictly below it are.
    EXPECT_FALSE(GUIUtil::isDust(node, address, threshold));
    node.dust_relay_fee = CFeeRate(0);
    // A fee of zero brings the threshold down to 0, so the single unit that was dust above no
    // longer is. The fee must therefore be asked of the node again at each check.
    EXPECT_FALSE(GUIUtil::isDust(node, address, 1));
}

TEST_F(AddressTest, StealthAddressBeforeActivation)
{
    qt_test::FakeNode node;
    const QString stealth = QString::fromStdString(StealthText());
    // Makes sure the text decodes. Otherwise the last check would also be false for a broken
    // address and prove nothing about activation.
    ASSERT_TRUE(IsValidDestinationString(stealth.toStdString())) << stealth.toStdString();
    node.zode_active = false;
    EXPECT_TRUE(GUIUtil::isZODEAddressBeforeActivated(node, stealth));
    // The answer is true only for a stealth address; an ordinary one and undecodable text give
    // false even while the feature is inactive.
    EXPECT_FALSE(GUIUtil::isZODEAddressBeforeActivated(node, QString::fromStdString(KeyHashText())));
    EXPECT_FALSE(GUIUtil::isZODEAddressBeforeActivated(node, QStringLiteral("no address")));
    node.zode_active = true;
    EXPECT_FALSE(GUIUtil::isZODEAddressBeforeActivated(node, stealth));
}

TEST(GUIUtilTest, DesktopExecWordKeepsThePathOneWord)
{
    EXPECT_EQ(GUIUtil::DesktopExecWord("/usr/bin/quorvalenton-qt"), "/usr/bin/quorvalenton-qt");
    EXPECT_EQ(GUIUtil::DesktopExecWord("/home/a b/qt"), "\"/home/a b/qt\"");
    // Without the C++ escapes the input is /x/$HOME\"` and the result is "/x/\$HOME\\\"\`" with
    // its outer quotes. The dollar sign, backslash, quote and backtick get one backslash each, and
    // any of them forces the quotes even without a space.
    EXPECT_EQ(GUIUtil::DesktopExecWord("/x/$HOME\\\"`"), "\"/x/\\$HOME\\\\\\\"\\`\"");
}

TEST(GUIUtilTest, AutostartEntryIsWrittenReadAndRemoved)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // The chain decides both the name of the entry file and the -chain option written into it.
    gArgs.ForceSetArg("-regtest", "1");

    const QString file = config.path() + QStringLiteral("/autostart/quorvalenton-regtest.desktop");
    EXPECT_FALSE(GUIUtil::GetStartOnSystemStartup());
    // The "autostart" folder does not exist in the fresh directory, so this call has to create it
    // too.
    ASSERT_TRUE(GUIUtil::SetStartOnSystemStartup(true));
    EXPECT_TRUE(GUIUtil::GetStartOnSystemStartup());
    QFile entry(file);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    entry.close();
    EXPECT_EQ(lines.value(0), QStringLiteral("[Desktop Entry]"));
    bool exec_found = false;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("Exec="))) {
            exec_found = true;
            // Only the end is compared, because the path of the running test program differs
            // between machines.
            EXPECT_TRUE(line.endsWith(QLatin1String(" -min -chain=regtest"))) << line.toStdString();
        }
    }
    // Without this the test would pass on an entry with no Exec line, since the check in the loop
    // would not run.
    EXPECT_TRUE(exec_found);

    ASSERT_TRUE(GUIUtil::SetStartOnSystemStartup(false));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(GUIUtil::GetStartOnSystemStartup());

    gArgs.ForceSetArg("-regtest", "0");
    // As in ScopedEnv, null means the variable was unset, which differs from set but empty.
    if (old_config.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", old_config);
    }
}

} // namespace
