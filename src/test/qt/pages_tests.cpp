// The wallet's pages on a real regtest wallet: the overview's balances and
// privacy mode, the history view's filters, menu and export, the receive
// page and the payment request dialog with its QR code. One wallet serves
// the whole suite; the node facade is a fake.

// The tests compare with literal texts throughout.
#undef QT_NO_CAST_FROM_ASCII

#include <interfaces/wallet.h>
#include <key_io.h>
#include <node/ui_interface.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/guiutil_uri.h>
#include <qt/optionsmodel.h>
#include <qt/overviewpage.h>
#include <qt/platformstyle.h>
#include <qt/qrimagewidget.h>
#include <qt/receivecoinsdialog.h>
#include <qt/receiverequestdialog.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>
#include <qt/valtrinamountfield.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>
#include <random.h>
#include <script/standard.h>
#include <test/qt/fake_node.h>
#include <test/qt/forwarding_wallet.h>
#include <test/util/timeout.h>
#include <test/wallet/wallet_fixture.h>
#include <wallet/wallet.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QDateTime>
#include <QStyleOptionViewItem>
#include <QPainter>
#include <QPaintEngine>
#include <QSettings>
#include <QSignalSpy>
#include <QAbstractSpinBox>
#include <QStandardItemModel>
#include <QStatusTipEvent>
#include <QHeaderView>
#include <QTableView>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using wallet_test::WalletFixture;

//! Records the status tips a widget's parent chain receives.
class StatusTipSink : public QWidget
{
public:
    // In the order they arrived; an empty string is a tip being cleared.
    QStringList tips;

protected:
    bool event(QEvent* e) override
    {
        // Qt passes a status tip up the chain of parents, so a page made as a child of this widget
        // delivers its tips here. The event still goes on to QWidget, so recording it changes
        // nothing.
        if (e->type() == QEvent::StatusTip) tips << static_cast<QStatusTipEvent*>(e)->tip();
        return QWidget::event(e);
    }
};

//! Catches the URLs handed to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls this slot by its name, given as the string "open". That needs the
    // Q_OBJECT macro, and with it the moc include at the end of the file; a new name has to be
    // changed in both places.
    void open(const QUrl& url) { urls << url; }
};

// The shared wallet and models live from SetUpTestSuite() to TearDownTestSuite(), so a test sees
// what earlier ones left behind, such as new addresses and payment requests. Tests therefore
// compare with counts taken at their own start, and put back any shared option they change.
class PagesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s = new Shared;
        // Both formats are redirected before OptionsModel is built below, since its constructor
        // reads the store and writes defaults to it.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, s->settings_dir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, s->settings_dir.path());

        s->fixture = std::make_unique<WalletFixture>();
        WalletFixture& f = *s->fixture;
        CWallet& w = f.Wallet();
        // The blocks have to exist before Add() is called, which looks up the height and hash of
        // the block a transaction is to count as confirmed in.
        f.MineToWallet(1);
        f.MineBlocks(5);

        const CTxDestination alice = f.NewDestination();
        EXPECT_TRUE(w.SetAddressBook(alice, "Alice", "receive"));
        s->alice = EncodeDestination(alice);
        // The two amounts lie on either side of the 1.5 that the amount filter test types: 2 coins
        // pass, half a coin does not. Their hashes are kept so that tests can find the rows again.
        s->big = Add(MakeTx({CTxOut(2 * COIN, GetScriptForDestination(alice))}), 3)->GetHash();
        s->small = Add(MakeTx({CTxOut(COIN / 2, GetScriptForDestination(alice))}), 2)->GetHash();
        // Enough history for the overview to show only part of it.
        for (int i = 1; i <= 5; ++i) Add(MakeTx({CTxOut(i * COIN / 10, GetScriptForDestination(alice))}), 1);
        {
            // Gives the fake node the tip of the fixture's chain, so that node and wallet agree on
            // it before the models are built on them. The fake's fields are guarded by its mutex.
            std::lock_guard<std::mutex> lock(s->node.mutex);
            s->node.best_block_hash = f.Chain().getBlockHash(*f.Chain().getHeight());
        }
        // Each object is handed the one made before it: the client model gets the options, the
        // wallet model gets the client model. TearDownTestSuite() goes the other way round.
        s->options = std::make_unique<OptionsModel>();
        s->client = std::make_unique<ClientModel>(s->node, s->options.get());
        s->model = std::make_unique<WalletModel>(interfaces::MakeWallet(f.SharedWallet()), *s->client, nullptr);
        s->style.reset(PlatformStyle::instantiate("other"));
    }

    // Takes the objects down from the user to the used: the wallet model before the client model
    // it refers to, that one before the options, and the fixture after the model that uses its
    // wallet. Deleting `s` then removes the rest.
    static void TearDownTestSuite()
    {
        s->model.reset();
        s->client.reset();
        s->options.reset();
        s->fixture.reset();
        delete s;
        s = nullptr;
    }

    // The export tests install a file dialog that refers to their local variables. It is removed
    // after every test, so that none can call into one that has ended.
    void TearDown() override { GUIUtil::SetFileDialogForTesting(nullptr); }

    static CTransactionRef MakeTx(const std::vector<CTxOut>& outputs)
    {
        CMutableTransaction mtx;
        // The input spends an output of a random transaction that does not exist. It keeps two
        // transactions with equal outputs from having the same hash, and so from being one wallet
        // entry, and as it is not the wallet's own coin the payment counts as received.
        mtx.vin.emplace_back(COutPoint(GetRandHash(), 0), CScript(), uint32_t{CTxIn::SEQUENCE_FINAL});
        mtx.vout = outputs;
        return MakeTransactionRef(std::move(mtx));
    }

    // Records the transaction as confirmed with the given depth; 0 or less leaves the confirmation
    // at its default, without a block. The returned pointer belongs to the wallet.
    static CWalletTx* Add(const CTransactionRef& tx, int depth)
    {
        WalletFixture& f = *s->fixture;
        CWalletTx::Confirmation confirm;
        if (depth > 0) {
            // The tip itself has depth 1. With a tip at height 100, for example, depth 3 gives 100
            // - 3 + 1 = 98.
            const int height = *f.Chain().getHeight() - depth + 1;
            // The wallet is only told that the block holds the transaction; the block was mined
            // earlier, without it. The last argument is the position in the block, where 0 would
            // be the coinbase's.
            confirm = CWalletTx::Confirmation(CWalletTx::CONFIRMED, height, f.Chain().getBlockHash(height), 1);
        }
        CWalletTx* wtx = f.Wallet().AddToWallet(tx, std::nullopt, confirm);
        EXPECT_NE(wtx, nullptr);
        return wtx;
    }

    static QTableView* Table(TransactionView& view) { return view.findChild<QTableView*>("transactionView"); }

    //! Selects the table row of the transaction; false when it is not shown.
    static bool Select(TransactionView& view, const uint256& hash)
    {
        QTableView* table = Table(view);
        const QString hex = QString::fromStdString(hash.ToString());
        // Goes through the rows the table shows, after filtering and sorting, not those of the
        // wallet's own table. The filter tests rely on this: false means that the transaction has
        // been filtered out.
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            if (table->model()->index(row, 0).data(TransactionTableModel::TxHashRole).toString() == hex) {
                table->selectRow(row);
                return true;
            }
        }
        return false;
    }

    struct Shared {
        // Declared first and so destroyed last, after the members that may still write their
        // settings to it.
        QTemporaryDir settings_dir;
        std::unique_ptr<WalletFixture> fixture;
        // Handed to the client model by reference, so it has to outlive it.
        qt_test::FakeNode node;
        std::unique_ptr<OptionsModel> options;
        std::unique_ptr<ClientModel> client;
        std::unique_ptr<WalletModel> model;
        std::unique_ptr<const PlatformStyle> style;
        std::string alice;
        uint256 big, small;
    };
    // Set only while the suite runs, and used by the tests without a check.
    static Shared* s;
};

PagesTest::Shared* PagesTest::s = nullptr;

// --- Overview ----------------------------------------------------------------

TEST_F(PagesTest, OverviewPrivacyMasksEveryBalanceAndHidesTheList)
{
    StatusTipSink window;
    // Owned by `window`, which deletes it. The page has to be a child of the sink for its status
    // tips to arrive there.
    OverviewPage* page = new OverviewPage(s->style.get(), &window);
    page->setWalletModel(s->model.get());

    interfaces::WalletBalances balances;
    // Six different amounts, so that a label showing the wrong one, or a total with the wrong
    // parts, is noticed.
    balances.balance = 123 * COIN;
    balances.unconfirmed_balance = 4 * COIN;
    balances.immature_balance = 50 * COIN;
    balances.watch_only_balance = 7 * COIN;
    balances.unconfirmed_watch_only_balance = 8 * COIN;
    balances.immature_watch_only_balance = 9 * COIN;
    page->setBalance(balances);

    const QStringList names{"labelBalance", "labelUnconfirmed", "labelImmature", "labelTotal"};
    const auto text = [&](const QString& name) { return page->findChild<QLabel*>(name)->text(); };
    const int unit = s->options->getDisplayUnit();
    EXPECT_EQ(text("labelBalance"),
              ValtrinUnits::formatWithPrivacy(unit, 123 * COIN, ValtrinUnits::SeparatorStyle::ALWAYS, false));
    // 123 available, 4 unconfirmed and 50 immature make 177; the three watch-only amounts stay out
    // of the main column's total.
    EXPECT_EQ(text("labelTotal"),
              ValtrinUnits::formatWithPrivacy(unit, 177 * COIN, ValtrinUnits::SeparatorStyle::ALWAYS, false));

    QWidget* list = page->findChild<QWidget*>("listTransactions");
    page->setPrivacy(true);
    // The same masked text is expected for all four labels although their amounts differ, so the
    // mask cannot tell anything about the size of an amount.
    const QString masked = ValtrinUnits::formatWithPrivacy(unit, 0, ValtrinUnits::SeparatorStyle::ALWAYS, true);
    for (const QString& name : names) {
        EXPECT_EQ(text(name), masked) << name.toStdString();
        // A zero may be part of the mask, but no other digit may show.
        EXPECT_FALSE(text(name).contains(QRegularExpression("[1-9]"))) << name.toStdString();
    }
    // isHidden() asks for the widget's own state. The window is not shown in this test, so
    // isVisible() would be false in either mode.
    EXPECT_TRUE(list->isHidden());
    // Fatal, because last() needs an entry.
    ASSERT_FALSE(window.tips.isEmpty());
    EXPECT_TRUE(window.tips.last().startsWith("Privacy mode activated for the Overview tab."));

    page->setPrivacy(false);
    EXPECT_EQ(text("labelBalance"),
              ValtrinUnits::formatWithPrivacy(unit, 123 * COIN, ValtrinUnits::SeparatorStyle::ALWAYS, false));
    EXPECT_FALSE(list->isHidden());
    // Leaving privacy mode sends an empty tip, which takes the message away again.
    EXPECT_EQ(window.tips.last(), QString());
}

TEST_F(PagesTest, OverviewImmatureLinesFollowTheAmounts)
{
    OverviewPage page(s->style.get());
    page.setWalletModel(s->model.get());
    // A descriptor wallet without watch-only scripts: no watch-only column.
    EXPECT_TRUE(page.findChild<QLabel*>("labelWatchAvailable")->isHidden());

    interfaces::WalletBalances balances;
    balances.balance = COIN;
    page.setBalance(balances);
    // With nothing immature, the amount and its caption are both hidden.
    EXPECT_TRUE(page.findChild<QLabel*>("labelImmature")->isHidden());
    EXPECT_TRUE(page.findChild<QLabel*>("labelImmatureText")->isHidden());

    // The smallest possible watch-only amount is enough to bring back the main column's immature
    // line, although that line's own amount is still 0: its visibility depends on both.
    balances.immature_watch_only_balance = 1;
    page.setBalance(balances);
    EXPECT_FALSE(page.findChild<QLabel*>("labelImmature")->isHidden());
    EXPECT_FALSE(page.findChild<QLabel*>("labelImmatureText")->isHidden());
}

//! A paint device that keeps the texts drawn on it, each with its pen's colour.
class TextRecorder : public QPaintDevice
{
public:
    struct Drawn {
        QString text;
        QColor colour;
        qreal left;  // where its baseline starts
        qreal width; // how far it runs
    };
    // In drawing order. The tests pick an entry by its text, not by its position.
    std::vector<Drawn> drawn;

    // The engine only stores the reference, so it may be given this object before its constructor
    // has finished.
    TextRecorder() : m_engine(*this) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }

protected:
    // Describes a device of 600 by 200 pixels at 96 dpi. Fonts sized in points are turned into
    // pixels with this resolution, so the text widths recorded below depend on it.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return 600;
        case PdmHeight: return 200;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        // Qt asks for this ratio as an integer multiplied by a fixed scale, which is how a
        // fractional ratio fits an integer metric; here it stands for 1.
        case PdmDevicePixelRatioScaled: return 1 * QPaintDevice::devicePixelRatioFScale();
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        // Claiming all features makes QPainter hand its calls over as they are, instead of
        // emulating some of them through other drawing calls.
        explicit Engine(TextRecorder& recorder) : QPaintEngine(AllFeatures), m_recorder(recorder) {}
        // Has to return true, or the painter does not become active and no text arrives.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        // Pixmaps, like polygons, are dropped, so icons and backgrounds leave no trace in the
        // record.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override
        {
            // The pen is read from the painter at this moment, since updateState() keeps nothing.
            // The tests compare whole strings, so they rely on each text arriving as a single
            // item.
            m_recorder.drawn.push_back({item.text(), painter()->pen().color(), at.x(), item.width()});
        }
        // User is the value Qt sets aside for engines that are not its own.
        Type type() const override { return User; }

    private:
        TextRecorder& m_recorder;
    };
    // Mutable because paintEngine() is const but has to give out a pointer through which the
    // engine can be changed.
    mutable Engine m_engine;
};

// The overview's recent transactions mark, with brackets and grey, only an
// amount that does not count in the available balance yet: the wallet's own
// unconfirmed send counts already and is shown as it is, in red.
TEST_F(PagesTest, OverviewBracketsOnlyAmountsThatDoNotCount)
{
    OverviewPage page(s->style.get());
    page.setWalletModel(s->model.get());
    auto* list = page.findChild<QAbstractItemView*>("listTransactions");
    ASSERT_NE(list, nullptr);
    const int unit = s->options->getDisplayUnit();

    // The sign and the balance flag decide the look together: a negative amount is red whether it
    // counts or not, a positive one is grey while it does not count and in the list's normal text
    // colour once it does. Brackets depend on the flag alone.
    const struct {
        CAmount amount;
        bool counts;
        QString shown;
        QColor colour;
    } cases[] = {
        {-COIN, true, ValtrinUnits::formatWithUnit(unit, -COIN, true, ValtrinUnits::SeparatorStyle::ALWAYS),
         QColor(255, 0, 0)},
        {-COIN, false,
         "[" + ValtrinUnits::formatWithUnit(unit, -COIN, true, ValtrinUnits::SeparatorStyle::ALWAYS) + "]",
         QColor(255, 0, 0)},
        {2 * COIN, false,
         "[" + ValtrinUnits::formatWithUnit(unit, 2 * COIN, true, ValtrinUnits::SeparatorStyle::ALWAYS) + "]",
         QColor(128, 128, 128)},
        {2 * COIN, true, ValtrinUnits::formatWithUnit(unit, 2 * COIN, true, ValtrinUnits::SeparatorStyle::ALWAYS),
         list->palette().color(QPalette::Text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        // One hand-made row carries the roles to be drawn, so no wallet transaction has to be
        // brought into each of the four states.
        QStandardItemModel rows;
        auto* item = new QStandardItem;
        item->setData(QStringLiteral("an address"), Qt::DisplayRole);
        // The cast picks a type QVariant has a constructor for; a 64-bit integer that is a plain
        // `long` on the platform would be ambiguous.
        item->setData(static_cast<qlonglong>(c.amount), TransactionTableModel::AmountRole);
        item->setData(c.counts, TransactionTableModel::CountsForBalanceRole);
        // Unconfirmed: what the overview showed in brackets whether it
        // counted or not.
        item->setData(false, TransactionTableModel::ConfirmedRole);
        item->setData(QDateTime(QDate(2026, 1, 2), QTime(3, 4)), TransactionTableModel::DateRole);
        rows.appendRow(item);

        // Declared before the painter and so destroyed after it: a paint device must not go while
        // a painter is active on it.
        TextRecorder recorder;
        QPainter painter(&recorder);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 600, 60);
        // The delegate gets the list's palette, the one the expected normal text colour was taken
        // from.
        option.palette = list->palette();
        // Calls the list's delegate directly, without showing the page, so only this row's drawing
        // is recorded.
        list->itemDelegate()->paint(&painter, option, rows.index(0, 0));
        painter.end();

        // The amount is recognised by its unit, which neither the address nor the date contains.
        const auto amount = std::find_if(recorder.drawn.begin(), recorder.drawn.end(), [](const auto& d) {
            return d.text.contains(QStringLiteral("QRV"));
        });
        ASSERT_NE(amount, recorder.drawn.end());
        EXPECT_EQ(amount->text.toStdString(), c.shown.toStdString());
        // Compared by name, such as "#ff0000" for red, which is also what a failure then prints.
        EXPECT_EQ(amount->colour.name().toStdString(), c.colour.name().toStdString());
    }
}

// A recent row too narrow for its date and its amount (the whole supply)
// cuts the date short; the two never overlap, and the amount stays whole.
TEST_F(PagesTest, OverviewDateNeverRunsIntoTheAmount)
{
    OverviewPage page(s->style.get());
    page.setWalletModel(s->model.get());
    auto* list = page.findChild<QAbstractItemView*>("listTransactions");
    ASSERT_NE(list, nullptr);
    // The whole supply with its sign and unit gives the longest amount text a row has to hold
    // here.
    const QString whole = ValtrinUnits::formatWithUnit(s->options->getDisplayUnit(), MAX_MONEY, true,
                                                       ValtrinUnits::SeparatorStyle::ALWAYS);
    QStandardItemModel rows;
    auto* item = new QStandardItem;
    item->setData(QStringLiteral("an address"), Qt::DisplayRole);
    item->setData(static_cast<qlonglong>(MAX_MONEY), TransactionTableModel::AmountRole);
    item->setData(true, TransactionTableModel::CountsForBalanceRole);
    item->setData(QDateTime(QDate(2026, 12, 18), QTime(1, 18)), TransactionTableModel::DateRole);
    rows.appendRow(item);
    // At 600 pixels both texts fit and the date has to be complete; at 380 it may be cut, and only
    // the overlap is checked.
    for (const int width : {600, 380}) {
        SCOPED_TRACE(width);
        TextRecorder recorder;
        QPainter painter(&recorder);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, width, 60);
        option.palette = list->palette();
        list->itemDelegate()->paint(&painter, option, rows.index(0, 0));
        painter.end();
        const auto amount = std::find_if(recorder.drawn.begin(), recorder.drawn.end(),
                                         [&](const auto& d) { return d.text == whole; });
        ASSERT_NE(amount, recorder.drawn.end());
        // A date that was cut short has no text known in advance, so it is found as the item that
        // is neither the amount nor the address.
        const auto date = std::find_if(recorder.drawn.begin(), recorder.drawn.end(), [&](const auto& d) {
            return d.text != whole && d.text != QStringLiteral("an address");
        });
        ASSERT_NE(date, recorder.drawn.end());
        if (width == 600) {
            EXPECT_EQ(date->text, GUIUtil::dateTimeStr(QDateTime(QDate(2026, 12, 18), QTime(1, 18))));
        }
        // The date's right edge may touch the amount's left edge but not pass it.
        EXPECT_LE(date->left + date->width, amount->left) << date->text.toStdString();
    }
}

// Squeezed, the page keeps its list wide enough for a row's whole date and
// amount (the whole supply, in brackets) rather than cut the date short; a
// label too long for the rest of the row is cut short with an ellipsis.
TEST_F(PagesTest, OverviewKeepsTheDateAndAmountWholeAndCutsTheLabel)
{
    OverviewPage page(s->style.get());
    page.setWalletModel(s->model.get());
    auto* list = page.findChild<QAbstractItemView*>("listTransactions");
    ASSERT_NE(list, nullptr);
    const QDateTime when(QDate(2026, 12, 18), QTime(1, 18));
    const QString date = GUIUtil::dateTimeStr(when);
    // In brackets, because the row below is marked as not counting in the balance; they make the
    // text wider still.
    const QString amount = "[" + ValtrinUnits::formatWithUnit(s->options->getDisplayUnit(), MAX_MONEY, true,
                                                              ValtrinUnits::SeparatorStyle::ALWAYS) + "]";
    const QString label = QStringLiteral("a label much longer than the room a recent row of the overview has");
    QStandardItemModel rows;
    auto* item = new QStandardItem;
    item->setData(label, Qt::DisplayRole);
    item->setData(static_cast<qlonglong>(MAX_MONEY), TransactionTableModel::AmountRole);
    item->setData(false, TransactionTableModel::CountsForBalanceRole);
    item->setData(when, TransactionTableModel::DateRole);
    rows.appendRow(item);
    // The list shows the row itself, in a page squeezed to 300 pixels.
    list->setModel(&rows);
    // A page narrower than its contents need, so that the minimum widths decide how wide the list
    // really gets.
    page.resize(300, 500);
    page.show();
    // Repaints and event handling alternate, so that a width asked for while painting can reach
    // the layout before the viewport is measured below.
    for (int i = 0; i < 5; ++i) {
        list->viewport()->repaint();
        QApplication::processEvents();
    }

    // What the list paints of the row at its width.
    TextRecorder recorder;
    QPainter painter(&recorder);
    QStyleOptionViewItem option;
    // As wide as the list's viewport has become, not the 300 pixels that were asked for.
    option.rect = QRect(0, 0, list->viewport()->width(), 60);
    option.palette = list->palette();
    list->itemDelegate()->paint(&painter, option, rows.index(0, 0));
    painter.end();
    const std::vector<TextRecorder::Drawn>& drawn = recorder.drawn;
    const auto find = [&](const auto& match) { return std::find_if(drawn.begin(), drawn.end(), match); };
    const auto shown_amount = find([&](const auto& d) { return d.text == amount; });
    const auto shown_date = find([&](const auto& d) { return d.text == date; });
    // Only a text that was cut ends with the ellipsis. The date and the amount are matched whole
    // above, so this one has to be the label.
    const auto shown_label = find([&](const auto& d) { return d.text.endsWith(QStringLiteral("…")); });
    ASSERT_NE(shown_amount, drawn.end());
    ASSERT_NE(shown_date, drawn.end()) << "the date is not drawn whole in a list " << list->viewport()->width()
                                       << " pixels wide";
    EXPECT_LE(shown_date->left + shown_date->width, shown_amount->left);
    ASSERT_NE(shown_label, drawn.end());
    // Without its last character, the ellipsis, the text drawn has to be the beginning of the
    // label.
    EXPECT_TRUE(label.startsWith(shown_label->text.chopped(1)));
    EXPECT_LE(shown_label->left + shown_label->width, list->viewport()->width());
}

TEST_F(PagesTest, OverviewListsFiveNewestAndClicksGiveTableIndexes)
{
    OverviewPage page(s->style.get());
    page.setWalletModel(s->model.get());
    QAbstractItemView* list = page.findChild<QAbstractItemView*>("listTransactions");
    ASSERT_NE(list, nullptr);
    const int total = s->model->getTransactionTableModel()->rowCount();
    // The suite adds seven transactions of its own, so the list really has something to leave out.
    ASSERT_GT(total, 5);
    EXPECT_EQ(list->model()->rowCount(), 5);

    QSignalSpy clicked(&page, &OverviewPage::transactionClicked);
    const QModelIndex proxy_index = list->model()->index(2, TransactionTableModel::ToAddress);
    // Called by name through Qt's meta-object system, which also reaches a slot that is not
    // public. A new name for the slot would go unnoticed by the compiler and make the count below
    // fail.
    QMetaObject::invokeMethod(&page, "handleTransactionClicked", Q_ARG(QModelIndex, proxy_index));
    ASSERT_EQ(clicked.count(), 1);
    const QModelIndex source = clicked.at(0).at(0).value<QModelIndex>();
    // The list shows a proxy, whose rows are numbered differently from the wallet's table. The
    // signal has to carry an index of the table itself, and the hash shows that it is still the
    // same transaction.
    EXPECT_EQ(source.model(), s->model->getTransactionTableModel());
    EXPECT_EQ(source.data(TransactionTableModel::TxHashRole), proxy_index.data(TransactionTableModel::TxHashRole));
}

// --- History view ------------------------------------------------------------

TEST_F(PagesTest, HistoryAmountFilterWaitsForTypingToPause)
{
    TransactionView view(s->style.get());
    view.setModel(s->model.get());
    QTableView* table = Table(view);
    // The number of rows without a filter, to which the view has to return at the end.
    const int all = table->model()->rowCount();

    QLineEdit* amount = nullptr;
    // The field is recognised by its placeholder text, so a change of that wording has to be made
    // here too.
    for (QLineEdit* edit : view.findChildren<QLineEdit*>()) {
        if (edit->placeholderText() == "Min amount") amount = edit;
    }
    ASSERT_NE(amount, nullptr);
    amount->setText("1.5");
    // Nothing happens on the keystroke itself.
    EXPECT_EQ(table->model()->rowCount(), all);
    // Waiting runs the event loop, without which the view's delay could not end. It returns as
    // soon as rows disappear; the five seconds, scaled for slow machines, are only the upper
    // limit. At 1.5 the payment of 2 coins stays and the one of half a coin goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() < all; }, test::ScaledMillis(5000)));
    EXPECT_TRUE(Select(view, s->big));
    EXPECT_FALSE(Select(view, s->small));

    // An empty field lifts the filter, after the same kind of delay.
    amount->setText("");
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() == all; }, test::ScaledMillis(5000)));
}

// The amount and date columns hold the widest amount (the whole supply sent
// and unconfirmed, in any unit) and a full date: at least as wide as the
// table itself finds cells showing them need.
TEST_F(PagesTest, HistoryColumnsHoldTheWholeSupplyAndAFullDate)
{
    TransactionView view(s->style.get());
    view.setModel(s->model.get());
    QTableView* table = Table(view);
    // Both widths are read before the model is replaced below, so they are those the view itself
    // has chosen.
    const int amount_width = table->columnWidth(TransactionTableModel::Amount);
    const int date_width = table->columnWidth(TransactionTableModel::Date);

    // A table of two columns, the amounts in 0 and the dates in 1. These numbers, not those of the
    // transaction table, go to `needed` further down.
    QStandardItemModel widest(0, 2);
    const QString date = GUIUtil::dateTimeStr(QDateTime(QDate(2026, 12, 15), QTime(23, 58)));
    for (const int unit : ValtrinUnits::availableUnits()) {
        const QString amount = QStringLiteral("[") +
                               ValtrinUnits::format(unit, -75000000000 * COIN, false, ValtrinUnits::SeparatorStyle::ALWAYS) +
                               QStringLiteral("]");
        // One row for each unit, so that the column's size hint covers the widest of them.
        widest.appendRow({new QStandardItem(amount), new QStandardItem(date)});
    }
    table->setModel(&widest);
    // QTableView declares this method protected while its base class has it public, hence the
    // cast.
    const auto needed = [table](int column) { return static_cast<QAbstractItemView*>(table)->sizeHintForColumn(column); };
    EXPECT_GE(amount_width, needed(0));
    EXPECT_GE(date_width, needed(1));
}

TEST_F(PagesTest, HistoryRangeRowRunsToTheEndOfItsLastDay)
{
    TransactionView view(s->style.get());
    view.setModel(s->model.get());
    view.show();
    // The test relies on the children coming in the order they were created, the start of the
    // range before its end.
    QList<QDateTimeEdit*> edits = view.findChildren<QDateTimeEdit*>();
    ASSERT_EQ(edits.size(), 2);
    QDateTimeEdit* from = edits[0];
    QDateTimeEdit* to = edits[1];
    // Both date fields sit in one row widget, which is shown and hidden as a whole.
    QWidget* range = from->parentWidget();
    EXPECT_FALSE(range->isVisible());

    // The day of the transaction, at both ends: it stays listed.
    ASSERT_TRUE(Select(view, s->big));
    // The day comes from the row itself, as the test does not fix the date at which the wallet
    // recorded the transaction.
    const QDate day = Table(view)->selectionModel()->selectedRows(0).first().data(TransactionTableModel::DateRole)
                          .toDateTime().date();
    from->setDate(day);
    to->setDate(day);
    // With the same day at both ends, the range has to run up to the end of that day; if it
    // stopped at the day's first moment, the transaction would drop out.
    view.chooseDate(TransactionView::Range);
    EXPECT_TRUE(range->isVisible());
    EXPECT_TRUE(Select(view, s->big));

    // The end now lies before the start, so the range is empty and the row has to go.
    to->setDate(day.addDays(-1));
    EXPECT_FALSE(Select(view, s->big));

    // Another choice hides the row and lifts the range.
    view.chooseDate(TransactionView::All);
    EXPECT_FALSE(range->isVisible());
    EXPECT_TRUE(Select(view, s->big));
    // The dates typed in are kept although the range no longer applies.
    EXPECT_EQ(to->date(), day.addDays(-1));
}

TEST(TransactionViewDates, CalendarChoices)
{
    // Midnight in local time, the moment at which a day starts for the user.
    const auto day = [](int y, int m, int d) { return QDate(y, m, d).startOfDay(); };
    struct Case {
        int choice;
        QDate today;
        QDateTime from, to;
    };
    // Choices that run up to the present have no end of their own and use the latest date the
    // filter knows.
    const QDateTime max = TransactionFilterProxy::MAX_DATE;
    // 2024-01-15 is a Monday, 2024-01-21 a Sunday.
    const Case cases[] = {
        {TransactionView::ThisWeek, QDate(2024, 1, 15), day(2024, 1, 15), max},
        {TransactionView::ThisWeek, QDate(2024, 1, 21), day(2024, 1, 15), max},
        {TransactionView::LastMonth, QDate(2024, 1, 31), day(2023, 12, 1), day(2024, 1, 1)},
        {TransactionView::LastMonth, QDate(2024, 3, 31), day(2024, 2, 1), day(2024, 3, 1)},
        {TransactionView::Today, QDate(2024, 2, 29), day(2024, 2, 29), max},
        {TransactionView::ThisMonth, QDate(2024, 2, 29), day(2024, 2, 1), max},
        {TransactionView::ThisYear, QDate(2024, 2, 29), day(2024, 1, 1), max},
        {TransactionView::All, QDate(2024, 2, 29), TransactionFilterProxy::MIN_DATE, max},
    };
    for (const Case& c : cases) {
        // The current day is an argument and the method is static, so the cases need neither a
        // view nor the clock. A week starts on Monday: Sunday the 21st still belongs to the week
        // of the 15th. The last month is taken from the 31st, a day the month before may not have:
        // 2024-03-31 gives February 1 to March 1.
        const auto [from, to] = TransactionView::dateRangeFor(c.choice, c.today);
        EXPECT_EQ(from, c.from) << c.choice << " " << c.today.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(to, c.to) << c.choice << " " << c.today.toString(Qt::ISODate).toStdString();
    }
}

//! The suite's wallet seen as a legacy wallet with watch-only scripts.
class WatchOnlyLegacyWallet : public walletmodel_test::ForwardingWallet
{
public:
    using walletmodel_test::ForwardingWallet::ForwardingWallet;
    // Can be switched while a model already uses the wallet, which lets the test compare both
    // displays of one page.
    bool keys_disabled{false};
    bool haveWatchOnly() override { return true; }
    bool isLegacy() override { return true; }
    bool privateKeysDisabled() override { return keys_disabled; }
};

TEST_F(PagesTest, WatchOnlyWalletExportsEightColumnsAndShowsItsBalances)
{
    auto inner = interfaces::MakeWallet(s->fixture->SharedWallet());
    auto legacy = std::make_unique<WatchOnlyLegacyWallet>(std::move(inner));
    // The model takes over the wallet object. This pointer is kept to change keys_disabled later
    // and is valid as long as `model` lives.
    WatchOnlyLegacyWallet* legacy_ptr = legacy.get();
    WalletModel model(std::move(legacy), *s->client, nullptr);

    TransactionView view(s->style.get());
    view.setModel(&model);
    QTemporaryDir dir;
    const QString target = dir.filePath("watch.csv");
    // Answers the file dialog with `target`, so the export runs without a window that somebody
    // would have to close.
    GUIUtil::SetFileDialogForTesting(
        [&](bool, QWidget*, const QString&, const QString&, const QString&, QString*) { return target; });
    view.exportClicked();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The watch-only column comes second; the history export test shows the same header without
    // it.
    EXPECT_EQ(QString::fromUtf8(file.readLine()).trimmed(),
              "\"Confirmed\",\"Watch-only\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount (QRV)\",\"ID\"");

    interfaces::WalletBalances balances;
    balances.balance = 1 * COIN;
    balances.watch_only_balance = 2 * COIN;
    balances.unconfirmed_watch_only_balance = 3 * COIN;
    balances.immature_watch_only_balance = 4 * COIN;
    const int unit = s->options->getDisplayUnit();
    const auto fmt = [&](CAmount a) {
        return ValtrinUnits::formatWithPrivacy(unit, a, ValtrinUnits::SeparatorStyle::ALWAYS, false);
    };

    OverviewPage page(s->style.get());
    page.setWalletModel(&model);
    page.setBalance(balances);
    const auto text = [&](const char* name) { return page.findChild<QLabel*>(name)->text(); };
    EXPECT_FALSE(page.findChild<QLabel*>("labelWatchAvailable")->isHidden());
    EXPECT_EQ(text("labelBalance"), fmt(1 * COIN));
    EXPECT_EQ(text("labelWatchAvailable"), fmt(2 * COIN));
    // 2 + 3 + 4 = 9 watch-only coins; the 1 coin of the wallet's own stays out.
    EXPECT_EQ(text("labelWatchTotal"), fmt(9 * COIN));
    EXPECT_FALSE(page.findChild<QLabel*>("labelWatchImmature")->isHidden());

    // Privacy masks the watch-only column as well.
    page.setPrivacy(true);
    // All four labels of the column, including the pending one not looked at above.
    for (const char* name : {"labelWatchAvailable", "labelWatchPending", "labelWatchImmature", "labelWatchTotal"}) {
        EXPECT_EQ(text(name), ValtrinUnits::formatWithPrivacy(unit, 0, ValtrinUnits::SeparatorStyle::ALWAYS, true))
            << name;
        EXPECT_FALSE(text(name).contains(QRegularExpression("[1-9]"))) << name;
    }
    page.setPrivacy(false);

    // Without private keys the main column shows the watch-only amounts
    // and the watch-only column is left as it was.
    legacy_ptr->keys_disabled = true;
    // Read before the new balances are set, to show that they do not reach this label.
    const QString watch_total_before = text("labelWatchTotal");
    balances.watch_only_balance = 5 * COIN;
    page.setBalance(balances);
    EXPECT_EQ(text("labelBalance"), fmt(5 * COIN));
    // 5 + 3 + 4 = 12: the total is now made of watch-only amounts, and the wallet's own 1 coin is
    // no longer in it.
    EXPECT_EQ(text("labelTotal"), fmt(12 * COIN));
    EXPECT_EQ(text("labelWatchTotal"), watch_total_before);
    // Hidden although the immature watch-only amount is still 4, because the main column shows it
    // now.
    EXPECT_TRUE(page.findChild<QLabel*>("labelWatchImmature")->isHidden());
}

TEST_F(PagesTest, HistoryExportWritesSevenQuotedColumnsAndReportsFailure)
{
    TransactionView view(s->style.get());
    view.setModel(s->model.get());
    // The header expected below holds only for a wallet without watch-only scripts.
    ASSERT_FALSE(s->model->wallet().haveWatchOnly());
    QTemporaryDir dir;
    QString target = dir.filePath("history.csv");
    // Takes `target` by reference, so giving it a new value further down sends the second export
    // elsewhere.
    GUIUtil::SetFileDialogForTesting([&](bool, QWidget*, const QString&, const QString&, const QString&, QString*) {
        return target;
    });
    QSignalSpy messages(&view, &TransactionView::message);

    view.exportClicked();
    // The signal carries the title, the text and the style flags, in this order; they are read
    // below as arguments 0, 1 and 2.
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), "Exporting Successful");
    EXPECT_EQ(messages.at(0).at(2).toUInt(), static_cast<unsigned>(CClientUIInterface::MSG_INFORMATION));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reading the header moves the file on, so the loop below counts data lines only.
    const QString header = QString::fromUtf8(file.readLine()).trimmed();
    EXPECT_EQ(header, "\"Confirmed\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount (QRV)\",\"ID\"");
    int lines = 0;
    while (!file.readLine().isEmpty()) ++lines;
    // One line for each row the table shows. The count would be off if a field held a line break.
    EXPECT_EQ(lines, Table(view)->model()->rowCount());

    // The directory "missing" does not exist, so the file cannot be created. The message has to
    // name the path, for the user to see what went wrong.
    target = dir.filePath("missing/history.csv");
    view.exportClicked();
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages.at(1).at(0).toString(), "Exporting Failed");
    EXPECT_TRUE(messages.at(1).at(1).toString().contains(target));
    EXPECT_EQ(messages.at(1).at(2).toUInt(), static_cast<unsigned>(CClientUIInterface::MSG_ERROR));
}

TEST_F(PagesTest, HistoryRefusedAbandonKeepsTheRows)
{
    TransactionView view(s->style.get());
    view.setModel(s->model.get());
    // Counted in the wallet's own table, so a row that was merely filtered out would not be taken
    // for a removed one.
    const int rows = s->model->getTransactionTableModel()->rowCount();
    ASSERT_TRUE(Select(view, s->big));
    // A confirmed transaction cannot be abandoned: the wallet says no.
    ASSERT_FALSE(s->model->wallet().transactionCanBeAbandoned(s->big));
    // The slot is called by name, without the context menu, and works on the selected row, hence
    // the selection before it.
    QMetaObject::invokeMethod(&view, "abandonTx");
    EXPECT_EQ(s->model->getTransactionTableModel()->rowCount(), rows);
    EXPECT_TRUE(Select(view, s->big));
}

TEST_F(PagesTest, HistoryExplorerEntriesOnlyForWebAddresses)
{
    // The options are shared by the whole suite, so the old value is put back on the last line.
    const QString saved = s->options->getThirdPartyTxUrls();
    // Entries are separated by "|". The blank one, the one without a scheme, and the file and
    // javascript addresses must not become menu entries; the two web addresses must.
    s->options->setData(s->options->index(OptionsModel::ThirdPartyTxUrls, 0),
                        "https://one.example/tx/%s| |bareword|file:///etc/%s|javascript:alert(%s)|"
                        "http://two.example/?id=%s&x=%s");
    // Made after the option is set, as the menu is read right after setModel().
    TransactionView view(s->style.get());
    view.setModel(s->model.get());
    QMenu* menu = view.findChild<QMenu*>("contextMenu");
    ASSERT_NE(menu, nullptr);
    QStringList hosts;
    int separators_before = 0;
    const QList<QAction*> actions = menu->actions();
    for (int i = 0; i < actions.size(); ++i) {
        // An explorer's entry is named after the host of its address, which tells these entries
        // from the rest of the menu.
        if (actions[i]->text().endsWith(".example")) {
            hosts << actions[i]->text();
            // Looks at what stands right before the first explorer entry; a separator has to set
            // the group apart from the other actions.
            if (hosts.size() == 1) separators_before = actions[i - 1]->isSeparator() ? 1 : 0;
        }
    }
    EXPECT_EQ(hosts, (QStringList{"one.example", "two.example"}));
    EXPECT_EQ(separators_before, 1);
    EXPECT_EQ(actions.last()->text(), "two.example");

    UrlCatcher catcher;
    // Catches "http" addresses, the scheme of the last entry, so that triggering it opens no
    // browser.
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    ASSERT_TRUE(Select(view, s->big));
    actions.last()->trigger();
    // Taken back before `catcher` goes out of scope, so that no later address is sent to a
    // destroyed object.
    QDesktopServices::unsetUrlHandler("http");
    const QString id = QString::fromStdString(s->big.ToString());
    ASSERT_EQ(catcher.urls.size(), 1);
    // Every "%s" is replaced by the transaction's id, not just the first one.
    EXPECT_EQ(catcher.urls[0].toString(), "http://two.example/?id=" + id + "&x=" + id);

    s->options->setData(s->options->index(OptionsModel::ThirdPartyTxUrls, 0), saved);
}

TEST_F(PagesTest, HistoryCtrlCCopiesTheFirstSelectedRowsDetails)
{
    TransactionView view(s->style.get());
    view.setModel(s->model.get());
    QTableView* table = Table(view);
    ASSERT_TRUE(Select(view, s->big));
    // Emptied first, so that text left by another test cannot pass for the copy.
    QApplication::clipboard()->clear();
    // Shift is held as well, so a handler that accepts Ctrl alone would fail here.
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_FALSE(copied.isEmpty());
    EXPECT_EQ(copied, table->selectionModel()->selectedRows(0).first().data(TransactionTableModel::TxPlainTextRole));
}

// --- QR code and payment request ---------------------------------------------

TEST_F(PagesTest, QrEncodesAtMost255Characters)
{
    QRImageWidget widget;
    // 255 characters are the longest text still encoded; one more is refused below.
    EXPECT_TRUE(widget.setQR(QString(255, 'a'), "caption"));
    EXPECT_FALSE(widget.exportImage().isNull());

    EXPECT_FALSE(widget.setQR(QString(256, 'a'), "caption"));
    // The widget still held the code of the first call. A refusal has to drop it, or the export
    // would give a code for another text than the one asked for.
    EXPECT_TRUE(widget.exportImage().isNull());
    EXPECT_EQ(widget.text(), "Resulting URI too long, try to reduce the text for label / message.");

    // An empty text is refused as well and leaves no image.
    EXPECT_FALSE(widget.setQR("", "caption"));
    EXPECT_TRUE(widget.exportImage().isNull());
}

TEST_F(PagesTest, QrImageGeometry)
{
    QRImageWidget widget;
    ASSERT_TRUE(widget.setQR("quorvalenton:test", ""));
    const QImage bare = widget.exportImage();
    // Without a caption the image is the code alone; with one it grows by 40 pixels in both
    // directions, as checked next.
    ASSERT_EQ(bare.size(), QSize(300, 300));

    ASSERT_TRUE(widget.setQR("quorvalenton:test", "a caption"));
    const QImage image = widget.exportImage();
    ASSERT_EQ(image.size(), QSize(340, 340));
    // Above the caption the captioned image is the bare code moved 20 pixels
    // right, with white margins on both sides.
    const QRgb white = qRgb(255, 255, 255);
    // The comparison ends here, above the caption, whose ink would not match the bare code.
    const int clear_rows = 280;
    for (int y = 0; y < clear_rows; ++y) {
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(image.pixel(x, y), white) << x << "," << y;
            // The right margin covers columns 320 to 339, what is left of 340 after 20 pixels of
            // margin and 300 of code.
            ASSERT_EQ(image.pixel(320 + x, y), white) << 320 + x << "," << y;
        }
        for (int x = 0; x < 300; ++x) ASSERT_EQ(image.pixel(20 + x, y), bare.pixel(x, y)) << x << "," << y;
    }
    // The code has dark modules; the caption lies within the rectangle that
    // ends at y 309.
    int dark = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) dark += bare.pixel(x, y) == qRgb(0, 0, 0);
    // At least a quarter of the pixels, 22500, have to be black, which an empty or nearly empty
    // image would not reach.
    EXPECT_GT(dark, 300 * 300 / 4);
    bool caption_ink = false;
    // Rows 300 to 309 lie below the code, so ink found there can only be the caption's.
    for (int y = 300; y < 310; ++y)
        for (int x = 0; x < 340; ++x) caption_ink |= image.pixel(x, y) != white;
    EXPECT_TRUE(caption_ink);
    for (int y = 310; y < 340; ++y)
        for (int x = 0; x < 340; ++x) ASSERT_EQ(image.pixel(x, y), white) << x << "," << y;
}

// A stealth address is too long for one line under the code at a readable
// size: it is written whole, over several lines, in the dialog's font size.
TEST_F(PagesTest, QrCaptionOfAStealthAddressStaysReadableAndWhole)
{
    ReceiveRequestDialog dialog;
    QRImageWidget* widget = dialog.findChild<QRImageWidget*>("qr_code");
    ASSERT_NE(widget, nullptr);
    // The size the dialog's own font really gets on this system, taken as the least a reader
    // should be given.
    const qreal readable = QFontInfo(dialog.font()).pointSizeF();
    const int width = 320;
    const QString stealth = QString::fromStdString(EncodeDestination(s->fixture->NewDestination(OutputType::ZODE)));

    const QRImageWidget::Caption wrapped = QRImageWidget::LayoutCaption(stealth, readable);
    // Were the address to fit on one line, the checks on wrapping would prove nothing.
    ASSERT_GT(wrapped.lines.size(), 1);
    // The lines joined without a separator give the address back, so no character is lost and no
    // hyphen or blank added at the breaks.
    EXPECT_EQ(wrapped.lines.join(""), stealth);
    EXPECT_GE(wrapped.font.pointSizeF(), readable);
    // Measured with the font the layout returned, which need not be the dialog's.
    const QFontMetrics fm(wrapped.font);
    for (const QString& line : wrapped.lines) EXPECT_LT(GUIUtil::TextWidth(fm, line), width) << line.toStdString();

    // A caption that fits at a readable size keeps its single line.
    const QString shorter = stealth.left(16);
    const QRImageWidget::Caption single = QRImageWidget::LayoutCaption(shorter, readable);
    EXPECT_EQ(single.lines, QStringList{shorter});
    EXPECT_GE(single.font.pointSizeF(), readable);

    // The image grows by a line for every line after the first, and the
    // caption's ink reaches into the added rows.
    ASSERT_TRUE(widget->setQR("quorvalenton:" + stealth, stealth));
    const QImage image = widget->exportImage();
    // Three lines with a spacing of 15 pixels, for example, add (3 - 1) * 15 = 30 rows and make
    // the image 340 by 370.
    const int added = (wrapped.lines.size() - 1) * fm.lineSpacing();
    ASSERT_EQ(image.size(), QSize(340, 340 + added));
    bool ink_below = false;
    // Starts at row 310, where an image with a one-line caption has only white left.
    for (int y = 310; y < 310 + added; ++y)
        for (int x = 0; x < image.width(); ++x) ink_below |= image.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_TRUE(ink_below);
}

TEST_F(PagesTest, RequestDialogEscapesTheUriAndHidesEmptyFields)
{
    ReceiveRequestDialog dialog;
    dialog.setModel(s->model.get());
    // The label holds "&", "<" and ">", which would change or vanish if they were shown as markup
    // without being escaped; the empty message is there to see its row hidden.
    SendCoinsRecipient info(QString::fromStdString(s->alice), "Bob & <Co>", 150000000, "");
    dialog.setInfo(info);

    const QString uri = GUIUtil::formatValtrinURI(info);
    // Without an "&" in the URI, the check that it is shown unchanged would not test the escaping.
    ASSERT_TRUE(uri.contains('&'));
    // The URI is shown as it is (its "&" as "&"), a link to itself.
    const auto* shown = dialog.findChild<QTextEdit*>("uri_content");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->toPlainText(), uri);
    // The format at a cursor position is that of the character before it, so positions 1 to size()
    // cover the whole text. Each character has to belong to the link, and the link has to be the
    // complete URI.
    for (int position = 1; position <= uri.size(); ++position) {
        QTextCursor cursor(shown->document());
        cursor.setPosition(position);
        ASSERT_EQ(cursor.charFormat().anchorHref(), uri) << position;
    }
    EXPECT_EQ(dialog.windowTitle(), "Request payment to Bob & <Co>");
    // A row with nothing to show is hidden with its caption, while the label, which has text,
    // keeps its own.
    EXPECT_TRUE(dialog.findChild<QLabel*>("message_tag")->isHidden());
    EXPECT_FALSE(dialog.findChild<QLabel*>("label_tag")->isHidden());
    EXPECT_EQ(dialog.findChild<QTextEdit*>("wallet_content")->toPlainText(), s->model->getWalletName());

    dialog.findChild<QPushButton*>("btnCopyURI")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), uri);
}

// A request with a long message: its URI has no blank to wrap at (the
// message's blanks are "%20" in it), yet it wraps, whole, under the code in
// the middle, in a view no wider than about 80 characters unless the dialog
// is wider for its other rows anyway (as without a message): the message
// does not widen the dialog past that. Selected and copied, the view gives
// the URI itself.
TEST_F(PagesTest, RequestDialogWrapsALongUri)
{
    const QString message = QStringLiteral("Invoice 2024-117 for the quarterly maintenance of the north wing heating "
                                           "system, parts and labour incl extra te");
    ASSERT_EQ(message.size(), 111);
    // Run with a short and a long kind of address, as the address is part of the URI and takes up
    // width of its own.
    for (const OutputType type : {OutputType::BECH32, OutputType::ZODE}) {
        SCOPED_TRACE(FormatOutputType(type));
        const QString address = QString::fromStdString(EncodeDestination(s->fixture->NewDestination(type)));
        // Widths and heights are final only once the dialog has been shown and the pending layout
        // events handled, so both happen before it is returned.
        const auto open = [&](const QString& text) {
            auto dialog = std::make_unique<ReceiveRequestDialog>();
            dialog->setModel(s->model.get());
            dialog->setInfo(SendCoinsRecipient(address, QString(), 0, text));
            dialog->show();
            QApplication::processEvents();
            return dialog;
        };
        // The same address without a message gives the width the dialog has anyway.
        const auto plain = open(QString());
        const auto dialog = open(message);
        auto* view = dialog->findChild<QTextEdit*>("uri_content");
        ASSERT_NE(view, nullptr);
        const QString uri = GUIUtil::formatValtrinURI(SendCoinsRecipient(address, QString(), 0, message));
        EXPECT_EQ(view->toPlainText(), uri);
        // Longer than the view on one line, laid out on lines no wider than
        // it, all of them shown.
        EXPECT_GT(GUIUtil::TextWidth(view->fontMetrics(), uri), view->width());
        // The widest line after wrapping has to fit the view; a part that could not be broken
        // would make this larger than the view's width.
        EXPECT_LE(view->document()->idealWidth(), view->width());
        // As tall as the wrapped text needs at this width, so no line is left to scrolling.
        EXPECT_GE(view->height(), view->heightForWidth(view->width()));
        EXPECT_LE(view->geometry().right(), dialog->rect().right());
        EXPECT_LE(view->width(), std::max(plain->findChild<QTextEdit*>("uri_content")->width(),
                                          80 * view->fontMetrics().averageCharWidth()));
        const QWidget* code = dialog->findChild<QWidget*>("qr_code");
        ASSERT_NE(code, nullptr);
        // One pixel of difference is allowed because centres are rounded to whole pixels.
        // geometry() counts from the parent widget, so the comparison holds while the code sits
        // directly in the dialog.
        EXPECT_LE(std::abs(code->geometry().center().x() - dialog->rect().center().x()), 1);

        view->selectAll();
        view->copy();
        // The breaks exist only in the layout, so the copied text must not contain them.
        EXPECT_EQ(QApplication::clipboard()->text(), uri);
    }
}

// A payer's label and message without a blank (184 and 163 characters) wrap
// whole: the dialog is no wider than without them, each shows all its text.
TEST_F(PagesTest, RequestDialogWrapsUnbrokenLabelAndMessage)
{
    const QString address = QString::fromStdString(EncodeDestination(s->fixture->NewDestination(OutputType::BECH32)));
    const QString label = QString(184, QLatin1Char('L'));
    const QString message = QString(163, QLatin1Char('m'));
    // As in the test above, the dialog is shown and its events handled first, so that the sizes
    // compared are final.
    const auto open = [&](const QString& l, const QString& m) {
        auto dialog = std::make_unique<ReceiveRequestDialog>();
        dialog->setModel(s->model.get());
        dialog->setInfo(SendCoinsRecipient(address, l, 0, m));
        dialog->show();
        QApplication::processEvents();
        return dialog;
    };
    // Short texts instead of empty ones: an empty message would hide its row, and the two dialogs
    // would not have the same rows to compare.
    const auto plain = open(QStringLiteral("x"), QStringLiteral("y"));
    const auto dialog = open(label, message);
    // The URI holds both texts too, so it is wider: the bound is the view's
    // own (about 80 characters) or the plain dialog's width.
    const int bound = std::max(plain->width(), 80 * dialog->fontMetrics().averageCharWidth() +
                                                   plain->findChild<QLabel*>("uri_tag")->width() + 100);
    // The view's 80 characters, the column of captions and 100 pixels for the rest bound the
    // dialog, unless the plain one is wider still.
    EXPECT_LE(dialog->width(), bound);
    // Both views have to pass the same checks: the text unchanged, the lines within the view, the
    // view tall enough for all of them and inside the dialog.
    for (const auto& [name, text] : {std::pair{"label_content", label}, std::pair{"message_content", message}}) {
        auto* view = dialog->findChild<QTextEdit*>(name);
        ASSERT_NE(view, nullptr) << name;
        EXPECT_EQ(view->toPlainText(), text) << name;
        EXPECT_LE(view->document()->idealWidth(), view->width()) << name;
        EXPECT_GE(view->height(), view->heightForWidth(view->width())) << name;
        EXPECT_LE(view->geometry().right(), dialog->rect().right()) << name;
    }
}

// --- Receive page ------------------------------------------------------------

TEST_F(PagesTest, ReceivePageMakesAndStoresRequestsOfTheChosenKind)
{
    ReceiveCoinsDialog page(s->style.get());
    page.setModel(s->model.get());
    QCheckBox* bech32 = page.findChild<QCheckBox*>("useBech32");
    QCheckBox* zode = page.findChild<QCheckBox*>("useZODE");
    // The initial state of the two boxes follows from the wallet's default address type, so that
    // is made sure of first.
    ASSERT_EQ(s->model->wallet().getDefaultAddressType(), OutputType::BECH32);
    EXPECT_TRUE(bech32->isChecked());
    EXPECT_FALSE(zode->isChecked());

    // The boxes exclude each other but may both be off: ticking this one unticks bech32, and
    // unticking it again does not bring bech32 back.
    zode->click();
    EXPECT_TRUE(zode->isChecked());
    EXPECT_FALSE(bech32->isChecked());
    zode->click();
    EXPECT_FALSE(zode->isChecked());
    EXPECT_FALSE(bech32->isChecked());

    RecentRequestsTableModel* requests = s->model->getRecentRequestsTableModel();
    // Other tests add requests to the same model, so only the difference is checked.
    const int before = requests->rowCount();
    page.findChild<QLineEdit*>("reqLabel")->setText("invoice 7");
    page.findChild<ValtrinAmountField*>("reqAmount")->setValue(3 * COIN);
    page.findChild<QPushButton*>("receiveButton")->click();

    ASSERT_EQ(requests->rowCount(), before + 1);
    // The newest request is entry 0.
    const SendCoinsRecipient made = requests->entry(0).recipient;
    EXPECT_EQ(made.label, "invoice 7");
    EXPECT_EQ(made.amount, 3 * COIN);
    // The bech32 default, unchecked, gives a wrapped segwit address.
    const CTxDestination dest = DecodeDestination(made.address.toStdString());
    // The pointer form of boost::get gives null instead of throwing when the address is of another
    // kind.
    EXPECT_NE(boost::get<ScriptHash>(&dest), nullptr);
    // The form is emptied once the request has been made, ready for the next one.
    EXPECT_TRUE(page.findChild<QLineEdit*>("reqLabel")->text().isEmpty());
    ReceiveRequestDialog* shown = page.findChild<ReceiveRequestDialog*>();
    ASSERT_NE(shown, nullptr);
    // The dialog is a child of the page and is deleted when it closes, so dialogs do not pile up
    // with every request.
    EXPECT_TRUE(shown->testAttribute(Qt::WA_DeleteOnClose));

    // Both boxes were off, so this click ticks bech32, and the next request gets a native segwit
    // address.
    bech32->click();
    page.findChild<QPushButton*>("receiveButton")->click();
    ASSERT_EQ(requests->rowCount(), before + 2);
    const CTxDestination native = DecodeDestination(requests->entry(0).recipient.address.toStdString());
    EXPECT_NE(boost::get<WitnessV0KeyHash>(&native), nullptr);
}

TEST_F(PagesTest, ReceivePageEscapeClearsAndRemoveTakesTheSelection)
{
    ReceiveCoinsDialog page(s->style.get());
    page.setModel(s->model.get());
    RecentRequestsTableModel* requests = s->model->getRecentRequestsTableModel();
    // Adds the rows it needs itself, so the test does not depend on which others ran before.
    for (int i = 0; i < 3; ++i) {
        requests->addNewRequest(SendCoinsRecipient(QString::fromStdString(s->alice), QString("r%1").arg(i), 0, ""));
    }
    const int count = requests->rowCount();
    ASSERT_GE(count, 3);

    // Escape clears the form; the page, a tab of the wallet view, stays.
    page.show();
    QLineEdit* label = page.findChild<QLineEdit*>("reqLabel");
    label->setText("typed");
    // Sent to the field and not to the page, the way a user who is typing would press it.
    QTest::keyClick(label, Qt::Key_Escape);
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_TRUE(page.isVisible());

    QTableView* table = page.findChild<QTableView*>("recentRequestsView");
    QPushButton* remove = page.findChild<QPushButton*>("removeRequestButton");
    // With nothing selected there is nothing to remove, so the button has to be off.
    EXPECT_FALSE(remove->isEnabled());
    // The range covers two rows of the first column; the Rows flag widens it to whole rows, as a
    // click in the table would select.
    table->selectionModel()->select(QItemSelection(requests->index(0, 0), requests->index(1, 0)),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    // Both selected rows are gone, not just the first. Removing a row moves up those below it,
    // which a removal of several has to allow for.
    EXPECT_EQ(requests->rowCount(), count - 2);
}

// The requested-payments table gives its date and label columns the width
// their texts need, within a page of a common size, rather than to an empty
// message column; the message column keeps the rest, the amount its minimum.
TEST_F(PagesTest, ReceivePageTableShowsDateAndLabelWhole)
{
    RecentRequestsTableModel* requests = s->model->getRecentRequestsTableModel();
    // A long label with an empty message, the case in which the message column could take width
    // that the label needs. As the newest entry it lands in row 0.
    requests->addNewRequest(SendCoinsRecipient(QString::fromStdString(s->alice),
                                               QStringLiteral("Invoice 2026-114 for the garden shed"), 5 * COIN, ""));
    ReceiveCoinsDialog page(s->style.get());
    page.setModel(s->model.get());
    QTableView* table = page.findChild<QTableView*>("recentRequestsView");
    for (const int width : {1150, 1600}) {
        page.resize(width, 800);
        page.show();
        // Delivers the layout requests first and then handles the rest, so the widths read below
        // are those after the resize.
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
        const auto needed = [table](int column) {
            // A column needs the wider of its cells and its header. The cast is there because
            // QTableView makes the method protected.
            return std::max(static_cast<QAbstractItemView*>(table)->sizeHintForColumn(column),
                            table->horizontalHeader()->sectionSizeHint(column));
        };
        for (const int column : {RecentRequestsTableModel::Date, RecentRequestsTableModel::Label}) {
            EXPECT_GE(table->columnWidth(column), needed(column)) << "column " << column << " at " << width;
        }
        // The amount and the message may be squeezed, but not below these widths.
        EXPECT_GE(table->columnWidth(RecentRequestsTableModel::Amount), 180) << width;
        EXPECT_GE(table->columnWidth(RecentRequestsTableModel::Message), 130) << width;
        // All within the view: nothing beyond its right edge.
        int total = 0;
        // The sum of all columns has to fit the viewport, so widening date and label must not push
        // the last column out of sight.
        for (int column = 0; column < requests->columnCount(); ++column) total += table->columnWidth(column);
        EXPECT_LE(total, table->viewport()->width()) << width;
    }
    // Takes back the request added above, which is row 0, since the model is shared with the other
    // tests.
    requests->removeRows(0, 1);
}

// At the window's default width the receive page's amount has the room of
// the largest amount (as far as the field grows): what is typed is seen
// whole, not its last digits.
TEST_F(PagesTest, ReceivePageAmountShowsTheWholeAmount)
{
    ReceiveCoinsDialog page(s->style.get());
    page.setModel(s->model.get());
    page.resize(870, 600);
    page.show();
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    // The amount field is made of several widgets; the spin box inside it is the one that shows
    // the digits.
    auto* box = page.findChild<ValtrinAmountField*>("reqAmount")->findChild<QAbstractSpinBox*>();
    ASSERT_NE(box, nullptr);
    // The size hint is the width the box asks for its content, capped by its maximum width, as it
    // cannot grow past that.
    EXPECT_GE(box->width(), std::min(box->minimumSizeHint().width(), box->maximumWidth()));
}

TEST_F(PagesTest, ModelSignalsAfterAPageIsGoneReachNothing)
{
    {
        // The block ends the lives of both pages while the wallet model they were connected to
        // goes on.
        OverviewPage overview(s->style.get());
        overview.setWalletModel(s->model.get());
        ReceiveCoinsDialog receive(s->style.get());
        receive.setModel(s->model.get());
    }
    // The wallet model outlives pages; its later notifications must not
    // call into them.
    Q_EMIT s->model->notifyWatchonlyChanged(false);
    // The second signal is for the receive side, as the first is for the overview's watch-only
    // column; a connection left over from either page would be called here.
    Q_EMIT s->model->canGetAddressesChanged();
    // There is nothing to compare: getting this far without a crash is the result.
    SUCCEED();
}

} // namespace

namespace wallet_test {
// The fixture's parameterised suite has no case in this binary.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WalletTest);
} // namespace wallet_test

#include "pages_tests.moc"
