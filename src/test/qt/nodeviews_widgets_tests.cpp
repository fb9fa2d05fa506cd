// The node views' widgets: the synchronisation overlay's estimates and its
// slide in and out, the splash screen's messages and shutdown requests, and
// the data-directory chooser.

#include <qt/intro.h>
#include <qt/modaloverlay.h>
#include <qt/networkstyle.h>
#include <qt/splashscreen.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <test/qt/fake_node.h>
#include <test/util/timeout.h>
#include <util/settings.h>
#include <util/system.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace {

void ClearArgs()
{
    gArgs.LockSettings([](util::Settings& settings) { settings = util::Settings{}; });
}

//! Calls `answer` with the modal widget as soon as one is up (bounded).
void AnswerModal(std::function<void(QWidget*)> answer)
{
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal || ++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            if (modal) answer(modal);
        }
    });
    timer->start(10);
}

QString LabelText(QWidget& parent, const char* name)
{
    auto* label = parent.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label>");
}

class ModalOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override { SelectParams(CBaseChainParams::REGTEST); }
};

TEST_F(ModalOverlayTest, SlidesInAndOutAndRemembersAUserClose)
{
    QWidget parent;
    parent.resize(400, 300);
    ModalOverlay overlay(true, &parent);
    EXPECT_EQ(overlay.size(), QSize(400, 300));
    parent.show();
    QSignalSpy triggered(&overlay, &ModalOverlay::triggered);
    EXPECT_FALSE(overlay.isLayerVisible());

    overlay.showHide(true); // already out: nothing
    EXPECT_EQ(triggered.count(), 0);

    overlay.showHide(false);
    EXPECT_TRUE(overlay.isLayerVisible());
    ASSERT_EQ(triggered.count(), 1);
    EXPECT_FALSE(triggered.at(0).at(0).toBool());
    overlay.showHide(false); // already in
    EXPECT_EQ(triggered.count(), 1);

    // The user hides it: it stays hidden until the user asks for it.
    auto* close = overlay.findChild<QPushButton*>(QStringLiteral("closeButton"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(overlay.isLayerVisible());
    ASSERT_EQ(triggered.count(), 2);
    EXPECT_TRUE(triggered.at(1).at(0).toBool());
    overlay.showHide(false, false);
    EXPECT_FALSE(overlay.isLayerVisible());
    EXPECT_EQ(triggered.count(), 2);
    overlay.showHide(false, true);
    EXPECT_TRUE(overlay.isLayerVisible());

    // Toggling is a user request both ways.
    overlay.toggleVisibility();
    EXPECT_FALSE(overlay.isLayerVisible());
    overlay.showHide(false);
    EXPECT_FALSE(overlay.isLayerVisible());
    overlay.toggleVisibility();
    EXPECT_TRUE(overlay.isLayerVisible());

    // It covers its parent, also after a resize, and slides out of sight.
    parent.resize(500, 350);
    EXPECT_EQ(overlay.size(), QSize(500, 350));
    overlay.showHide(true, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay.isVisible(); }, test::ScaledMillis(5000)));
}

TEST_F(ModalOverlayTest, BlocksLeftAndTimeLeft)
{
    QWidget parent;
    ModalOverlay overlay(false, &parent);
    const QDateTime now = QDateTime::currentDateTime();

    // One sample gives no estimate yet.
    overlay.tipUpdate(10, now.addSecs(-3600), 0.25);
    EXPECT_EQ(LabelText(overlay, "expectedTimeLeft"), QStringLiteral("calculating..."));
    EXPECT_EQ(LabelText(overlay, "percentageProgress"), QStringLiteral("25.00%"));
    EXPECT_EQ(LabelText(overlay, "numberOfBlocksLeft"), QStringLiteral("Unknown...")); // no header known

    // A recent best header: the blocks left are counted from it.
    overlay.setKnownBestHeight(100, now);
    overlay.setKnownBestHeight(90, now); // a lower header changes nothing
    overlay.tipUpdate(60, now.addSecs(-600), 0.5);
    EXPECT_EQ(LabelText(overlay, "numberOfBlocksLeft"), QStringLiteral("40"));
    EXPECT_NE(LabelText(overlay, "expectedTimeLeft"), QStringLiteral("calculating..."));

    // No progress between the samples: no time can be told.
    ModalOverlay stalled(false, &parent);
    stalled.tipUpdate(60, now.addSecs(-600), 0.5);
    stalled.tipUpdate(60, now.addSecs(-600), 0.5);
    EXPECT_EQ(LabelText(stalled, "expectedTimeLeft"), QStringLiteral("unknown"));
}

TEST_F(ModalOverlayTest, OldHeaderMeansHeadersAreStillSyncing)
{
    QWidget parent;
    ModalOverlay overlay(true, &parent);
    // A day old on a one-minute chain: about 1440 headers still to come.
    overlay.setKnownBestHeight(100, QDateTime::currentDateTime().addSecs(-86400));
    EXPECT_TRUE(LabelText(overlay, "numberOfBlocksLeft").startsWith(QStringLiteral("Unknown. Syncing Headers (100, ")));
    overlay.tipUpdate(50, QDateTime::currentDateTime(), 0.1);
    overlay.tipUpdate(51, QDateTime::currentDateTime(), 0.2);
    EXPECT_TRUE(LabelText(overlay, "numberOfBlocksLeft").startsWith(QStringLiteral("Unknown. Syncing Headers")));
    EXPECT_EQ(LabelText(overlay, "expectedTimeLeft"), QStringLiteral("Unknown..."));
}

// A tip years old on a chain whose estimate has nothing to go by (it says
// 1.0) is not shown as done; nor does rounding make a tip that is behind
// look done.
TEST_F(ModalOverlayTest, ATipBehindIsNeverShownDone)
{
    QWidget parent;
    ModalOverlay overlay(true, &parent);
    const QDateTime now = QDateTime::currentDateTime();
    overlay.tipUpdate(0, now.addDays(-4 * 365), 1.0);
    EXPECT_EQ(LabelText(overlay, "percentageProgress"), QStringLiteral("unknown"));
    overlay.tipUpdate(1, now.addDays(-30), 0.99999);
    EXPECT_EQ(LabelText(overlay, "percentageProgress"), QStringLiteral("99.99%"));
    overlay.tipUpdate(2, now, 1.0);
    EXPECT_EQ(LabelText(overlay, "percentageProgress"), QStringLiteral("100.00%"));
}

class SplashScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearArgs();
        style.reset(NetworkStyle::instantiate("regtest"));
    }
    void TearDown() override { ClearArgs(); }
    std::unique_ptr<const NetworkStyle> style;
};

TEST_F(SplashScreenTest, ClosingAsksTheNodeToStopEvenBeforeItIsKnown)
{
    qt_test::FakeNode node;
    QPointer<SplashScreen> splash = new SplashScreen({}, style.get());
    splash->show();
    EXPECT_FALSE(splash->close()); // refused: the splash goes when start-up ends
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(node.start_shutdown_calls, 0);

    splash->setNode(node);
    EXPECT_EQ(node.start_shutdown_calls, 1);

    QTest::keyClick(splash.data(), Qt::Key_Q);
    EXPECT_EQ(node.start_shutdown_calls, 2);

    splash->finish();
    EXPECT_FALSE(splash->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull());
}

TEST_F(SplashScreenTest, ShowsStartUpMessagesAndDropsLateOnes)
{
    qt_test::FakeNode node;
    QPointer<SplashScreen> splash = new SplashScreen({}, style.get());
    splash->setNode(node);
    std::thread([&] { node.init_message.Raise(std::string("Loading block index…")); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash->message() == QStringLiteral("Loading block index…"); }, test::ScaledMillis(5000)));
    std::thread([&] { node.show_progress.Raise(std::string("Verifying blocks…"), 30, true); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash->message().startsWith(QStringLiteral("Verifying blocks… 30%")); }, test::ScaledMillis(5000)));

    // Messages posted before the end and raised after it reach no one.
    node.init_message.Raise(std::string("posted before finish"));
    splash->finish();
    EXPECT_EQ(node.init_message.Count(), 0u);
    node.init_message.Raise(std::string("raised after finish"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull());
    QCoreApplication::processEvents();
}

// The title is drawn whole beside the icon: its ink ends before the right
// edge of the room it is given (a title cut off there leaves ink in its
// last column), and spans most of that room.
TEST_F(SplashScreenTest, TheTitleIsDrawnWhole)
{
    SplashScreen splash({}, style.get());
    const QImage image = splash.grab().toImage();
    ASSERT_EQ(image.size(), QSize(480, 320));
    // The title's room, right of the icon.
    const QRect room(136, 30, 480 - 160, 44);
    int right = -1;
    for (int y = room.top(); y <= room.bottom(); ++y) {
        for (int x = room.left(); x <= room.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) right = std::max(right, x);
        }
    }
    EXPECT_GT(right, room.left() + room.width() / 2);
    EXPECT_LT(right, room.right());
}

TEST_F(SplashScreenTest, NoWalletProgressWithWalletsDisabled)
{
    gArgs.ForceSetArg("-disablewallet", "1");
    qt_test::FakeNode node; // its walletClient() throws: it must not be asked
    SplashScreen splash({}, style.get());
    splash.setNode(node);
    EXPECT_NO_THROW(splash.handleLoadWallet());
}

class IntroTest : public ::testing::Test
{
protected:
    QTemporaryDir m_dir;
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("config")));
        QSettings().clear();
        ClearArgs();
    }
    void TearDown() override { ClearArgs(); }
};

TEST_F(IntroTest, DirectoryChecks)
{
    QFile file(m_dir.filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        QString path;
        bool usable;
        QString status;
    };
    const Case cases[] = {
        {QString(), false, QStringLiteral("Please choose a data directory.")},
        {m_dir.filePath(QStringLiteral("a-file")), false, QStringLiteral("Path already exists, and is not a directory.")},
        {m_dir.filePath(QStringLiteral("a-file/below")), false, QStringLiteral("Cannot create data directory here.")},
        {m_dir.path(), true, QStringLiteral("Directory already exists. Add /name if you intend to create a new directory here.")},
        {m_dir.filePath(QStringLiteral("new/deeper")), true, QStringLiteral("A new data directory will be created.")},
    };
    for (const Case& c : cases) {
        bool usable = !c.usable;
        uint64_t available = 0;
        EXPECT_EQ(Intro::checkDirectory(c.path, usable, available), c.status) << c.path.toStdString();
        EXPECT_EQ(usable, c.usable) << c.path.toStdString();
        if (c.usable) {
            EXPECT_GT(available, 0u) << c.path.toStdString();
        }
    }
}

// A chain smaller than a gigabyte (a test chain) is not said to need "at
// least 0 GB"; a chain smaller than the prune target (2 GB) needs as much
// pruned as not, so the box changes nothing the chooser says.
TEST_F(IntroTest, StorageNeededIsNeverZeroGigabytes)
{
    const struct {
        int64_t chain_gb;
        int64_t state_gb;
        const char* said;
        const char* said_pruned;
    } cases[] = {
        {0, 0, "Less than 1 GB of data will be stored in this directory", "Less than 1 GB of data"},
        {1, 1, "At least 2 GB of data will be stored in this directory", "At least 2 GB of data"},
        {5, 1, "At least 6 GB of data will be stored in this directory", "Approximately 3 GB of data"},
    };
    for (const auto& c : cases) {
        Intro intro(nullptr, c.chain_gb, c.state_gb);
        const auto* label = intro.findChild<QLabel*>(QStringLiteral("sizeWarningLabel"));
        auto* prune = intro.findChild<QCheckBox*>(QStringLiteral("prune"));
        ASSERT_TRUE(label && prune);
        EXPECT_TRUE(label->text().contains(QLatin1String(c.said))) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains(QLatin1String(" 0 GB"))) << label->text().toStdString();
        prune->click();
        ASSERT_TRUE(prune->isChecked());
        EXPECT_TRUE(label->text().contains(QLatin1String(c.said_pruned))) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains(QLatin1String(" 0 GB"))) << label->text().toStdString();
    }
}

// With pruning the chooser tells one size, that of the pruned chain, which
// does not grow; and toggling the prune box never moves it under the
// pointer, whatever the width the text wraps at.
TEST_F(IntroTest, PruneTextTellsOneSizeAndTheBoxHoldsStill)
{
    Intro intro(nullptr, 5, 1);
    const auto* label = intro.findChild<QLabel*>(QStringLiteral("sizeWarningLabel"));
    auto* prune = intro.findChild<QCheckBox*>(QStringLiteral("prune"));
    ASSERT_TRUE(label && prune);
    ASSERT_FALSE(prune->isChecked());
    intro.show();
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    };
    // Widths at which the two texts wrap to as many lines, and others.
    for (int width = 400; width <= 1000; width += 25) {
        SCOPED_TRACE(width);
        intro.resize(width, intro.height());
        settle();
        const int top = prune->mapTo(&intro, QPoint()).y();
        for (const bool pruned : {true, false}) {
            SCOPED_TRACE(pruned);
            prune->click();
            settle();
            ASSERT_EQ(prune->isChecked(), pruned);
            const std::string text = label->text().toStdString();
            if (pruned) {
                EXPECT_NE(text.find("Approximately 3 GB of data will be stored in this directory."), std::string::npos)
                    << text;
                EXPECT_EQ(text.find("At least"), std::string::npos) << text;
                EXPECT_EQ(text.find("grow"), std::string::npos) << text;
            } else {
                EXPECT_NE(text.find("At least 6 GB of data will be stored in this directory, and it will grow over "
                                    "time."),
                          std::string::npos)
                    << text;
                EXPECT_EQ(text.find("Approximately"), std::string::npos) << text;
            }
            EXPECT_EQ(prune->mapTo(&intro, QPoint()).y(), top);
        }
    }
}

TEST_F(IntroTest, GivenDataDirectorySkipsTheChooser)
{
    gArgs.ForceSetArg("-datadir", m_dir.path().toStdString());
    bool did_show = true, prune = false;
    EXPECT_TRUE(Intro::showIfNeeded(did_show, prune));
    EXPECT_FALSE(did_show);
}

TEST_F(IntroTest, ChooseDataDirCreatesAndStoresTheFolder)
{
    const QString existing = m_dir.filePath(QStringLiteral("old"));
    ASSERT_TRUE(QDir().mkpath(existing));
    QSettings().setValue(QStringLiteral("strDataDir"), existing);
    gArgs.ForceSetArg("-choosedatadir", "1");
    gArgs.ForceSetArg("-regtest", "1");

    const QString chosen = m_dir.filePath(QStringLiteral("chosen/data"));
    QString shown;
    AnswerModal([&](QWidget* modal) {
        auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("dataDirectory"));
        auto* prune = modal->findChild<QAbstractButton*>(QStringLiteral("prune"));
        auto* box = modal->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!edit || !prune || !box) return;
        shown = edit->text();
        edit->setText(chosen);
        prune->setChecked(true);
        box->button(QDialogButtonBox::Ok)->click();
    });
    bool did_show = false, prune = false;
    ASSERT_TRUE(Intro::showIfNeeded(did_show, prune));
    EXPECT_EQ(shown, existing);
    EXPECT_TRUE(did_show);
    EXPECT_TRUE(prune);
    EXPECT_TRUE(QDir(chosen).exists());
    EXPECT_TRUE(QDir(chosen + QStringLiteral("/wallets")).exists());
    EXPECT_EQ(QSettings().value(QStringLiteral("strDataDir")).toString(), chosen);
    EXPECT_FALSE(QSettings().value(QStringLiteral("fReset")).toBool());
    EXPECT_EQ(gArgs.GetArg("-datadir", ""), chosen.toStdString());
}

TEST_F(IntroTest, CancelStartsNothing)
{
    QSettings().setValue(QStringLiteral("strDataDir"), m_dir.filePath(QStringLiteral("missing")));
    gArgs.ForceSetArg("-regtest", "1");
    AnswerModal([](QWidget* modal) {
        if (auto* box = modal->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
            box->button(QDialogButtonBox::Cancel)->click();
        }
    });
    bool did_show = false, prune = false;
    EXPECT_FALSE(Intro::showIfNeeded(did_show, prune));
    EXPECT_FALSE(QDir(m_dir.filePath(QStringLiteral("missing"))).exists());
    EXPECT_FALSE(gArgs.IsArgSet("-datadir"));
}

TEST_F(IntroTest, ContradictoryChainFailsWithoutAChooser)
{
    gArgs.ForceSetArg("-choosedatadir", "1");
    gArgs.ForceSetArg("-regtest", "1");
    gArgs.ForceSetArg("-testnet", "1");
    bool did_show = false, prune = false;
    EXPECT_FALSE(Intro::showIfNeeded(did_show, prune));
    EXPECT_FALSE(did_show);
}

} // namespace
