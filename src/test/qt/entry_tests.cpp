// The send page's recipient row, the address book page and the edit address
// dialog on a real regtest wallet. One wallet serves the whole suite; the
// node facade is a fake whose extension-block state and dust fee the tests
// set. Modal boxes and dialogs are answered from timers.

#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/addressbookpage.h>
#include <qt/addresstablemodel.h>
#include <qt/clientmodel.h>
#include <qt/editaddressdialog.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/qvaluecombobox.h>
#include <qt/receiverequestdialog.h>
#include <qt/sendcoinsentry.h>
#include <qt/signverifymessagedialog.h>
#include <qt/valtrinamountfield.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>
#include <test/qt/fake_node.h>
#include <test/util/timeout.h>
#include <test/wallet/wallet_fixture.h>
#include <util/strencodings.h>
#include <wallet/ismine.h>
#include <wallet/reserve.h>
#include <wallet/wallet.h>

#include <QTextEdit>
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using wallet_test::WalletFixture;

//! What a message box showed.
struct Box {
    // Texts are copied out of the box when it is answered, so a test can still read them after the
    // box itself has closed and been destroyed.
    QString title;
    QString text;
    QString informative;
    QMessageBox::Icon icon;
};

//! Answers every message box that comes up while it lives with its default
//! (or first) button and records it.
class BoxAnswerer : public QObject
{
public:
    // A message box run with exec() blocks the test inside a nested event loop, and the timer is
    // served by that loop. The answerer therefore has to exist before the call that opens the box.
    // It polls every 10 ms rather than waiting for a signal, so it needs no access to the box in
    // advance.
    BoxAnswerer()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // Only the topmost modal widget is looked at. If that is another kind of dialog the
            // cast gives null and the tick does nothing, so an answerer can live beside an open
            // dialog without closing it.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            // Recorded before the click, because the click ends the box and its owner may destroy
            // it straight away.
            boxes.push_back({box->windowTitle(), box->text(), box->informativeText(), box->icon()});
            // A box with an OK button is answered by that button. One without it is rejected, as
            // if Escape had been pressed, so the blocked caller returns either way.
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                ok->click();
            } else {
                box->reject();
            }
        });
        m_timer.start();
    }
    // Filled in the order the boxes were answered. Since each box blocks its caller until it is
    // answered, the count is final as soon as the tested call returns, and the tests read it
    // without waiting.
    std::vector<Box> boxes;

private:
    QTimer m_timer;
};

//! Calls `answer` once with the first modal widget that is not `outer`
//! (bounded: about five seconds).
void AnswerModal(std::function<void(QWidget*)> answer, QWidget* outer = nullptr)
{
    auto* timer = new QTimer;
    // The counter is shared because it must outlive this function and a lambda's own copies are
    // const inside its body.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, answer, outer] {
        QWidget* modal = QApplication::activeModalWidget();
        // With the default null `outer` this changes nothing. With a dialog given, that dialog
        // counts as no modal at all, so only one opened on top of it is answered.
        if (modal == outer) modal = nullptr;
        // The short circuit means that only ticks without a visible modal are counted. 500 of them
        // at 10 ms make the five seconds, and tick 501 gives up. A modal that exists but is still
        // hidden at that point is answered all the same.
        if ((modal && modal->isVisible()) || ++*tries > 500) {
            // Stopped before `answer` runs, since an event loop started inside the callback would
            // otherwise fire the timer again and answer twice. Deletion is deferred because this
            // code runs from the timer's own signal.
            timer->stop();
            timer->deleteLater();
            if (modal) answer(modal);
        }
    });
    timer->start(10);
}

//! Whether a field carries the red "invalid" look.
bool Marked(QWidget& parent, const char* name)
{
    if (auto* edit = parent.findChild<QValidatedLineEdit*>(QString::fromLatin1(name))) return !edit->styleSheet().isEmpty();
    auto* field = parent.findChild<ValtrinAmountField*>(QString::fromLatin1(name));
    if (!field) return false;
    auto* spin = field->findChild<QAbstractSpinBox*>();
    return spin && !spin->styleSheet().isEmpty();
}

// Finds a named child anywhere below `parent` and puts the name in the failure message. EXPECT is
// used because GoogleTest's ASSERT macros need a function returning void; the test goes on after a
// failure and the callers use the pointer directly.
template <typename T>
T* Child(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Builds a key-hash address that the wallet has no key for. The digit repeated 40 times parses to
// the 20 bytes of a uint160, so Foreign('1') is the address of the hash 11 11 ... 11. One digit
// always gives the same address and the wallet is shared by the suite, so a test that adds a row
// should take a digit of its own; 1 to 3, 5 to 9 and a to c are in use.
QString Foreign(char digit)
{
    return QString::fromStdString(EncodeDestination(PKHash(uint160(ParseHex(std::string(40, digit))))));
}

} // namespace

// The wallet fixture's parameterised suite is not used here.
namespace wallet_test {
// GoogleTest reports a parameterised suite that is never instantiated as a failing test of its
// own. This line exempts the one that comes in with the fixture header.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WalletTest);
} // namespace wallet_test

// Holds the state that all the tests below share: the wallet, the models on top of it and the
// address book rows made at the start. Nothing resets the book between tests, so rows that one
// test adds are still there for the next. Tests therefore either compare only the rows they know
// or put back what they changed. What is reset for each test is the activation flag and the file
// dialog hook.
class EntryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s = new Shared;
        // Both formats are pointed at the temporary folder before OptionsModel is created, because
        // settings objects pick up the path when they are constructed. Moved further down, the
        // options could read or write the settings of the user running the tests.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, s->settings_dir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, s->settings_dir.path());

        s->fixture = std::make_unique<WalletFixture>();
        CWallet& w = s->fixture->Wallet();
        // Two receiving entries are made in the wallet before the models exist: one with a label,
        // and one with an empty label for the "(no label)" cases.
        const CTxDestination alice = s->fixture->NewDestination();
        EXPECT_TRUE(w.SetAddressBook(alice, "Alice", "receive"));
        s->alice = QString::fromStdString(EncodeDestination(alice));
        const CTxDestination bare = s->fixture->NewDestination();
        EXPECT_TRUE(w.SetAddressBook(bare, "", "receive"));
        s->bare = QString::fromStdString(EncodeDestination(bare));
        // Only generated here, not entered in the address book. The peg-in and activation tests
        // use it as an address of the extension type.
        s->stealth = QString::fromStdString(EncodeDestination(s->fixture->NewDestination(OutputType::ZODE)));

        // Built from the bottom up, since the client model is given the node and the options, and
        // the wallet model is given the client model. The teardown runs the other way round.
        s->options = std::make_unique<OptionsModel>();
        s->client = std::make_unique<ClientModel>(s->node, s->options.get());
        s->model = std::make_unique<WalletModel>(interfaces::MakeWallet(s->fixture->SharedWallet()), *s->client, nullptr);
        s->style = PlatformStyle::instantiate(QStringLiteral("other"));

        // Sending entries: two labelled, one without label.
        AddressTableModel& table = *s->model->getAddressTableModel();
        s->bob = Foreign('1');
        s->carol = Foreign('2');
        s->nolabel = Foreign('3');
        // addRow returns the address of the new entry, so comparing the result with the input
        // checks that the row was accepted and that its address was not altered.
        EXPECT_EQ(table.addRow(AddressTableModel::Send, QStringLiteral("Bob"), s->bob, OutputType::BECH32), s->bob);
        EXPECT_EQ(table.addRow(AddressTableModel::Send, QStringLiteral("carol"), s->carol, OutputType::BECH32), s->carol);
        EXPECT_EQ(table.addRow(AddressTableModel::Send, QString(), s->nolabel, OutputType::BECH32), s->nolabel);
        // New rows reach the table through the wallet's notifications and not within addRow
        // itself. qWaitFor keeps the event loop turning so that they are delivered, and the tests
        // can then rely on the rows being there.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return table.lookupAddress(s->bob) >= 0 && table.lookupAddress(s->carol) >= 0 && table.lookupAddress(s->nolabel) >= 0 &&
                   table.lookupAddress(s->alice) >= 0;
        }, test::ScaledMillis(5000)));
    }

    // Undoes the setup in reverse, so that no model outlives something it was given: wallet model,
    // client model, options, and only then the wallet. The node is a plain member of Shared and
    // lives until Shared itself is deleted.
    static void TearDownTestSuite()
    {
        delete s->style;
        s->model.reset();
        s->client.reset();
        s->options.reset();
        s->fixture.reset();
        delete s;
        s = nullptr;
    }

    // A test may switch activation on and leave early through a failed ASSERT. Resetting it here
    // gives every test the inactive state to begin with.
    void SetUp() override { s->node.zode_active = false; }
    // The hooks that tests install capture their local variables by reference, so one left in
    // place would point at dead objects once the test has returned.
    void TearDown() override { GUIUtil::SetFileDialogForTesting(nullptr); }

    AddressTableModel& table() { return *s->model->getAddressTableModel(); }

    //! Waits until the wallet's notification has brought `address` in (or
    //! taken it out).
    bool WaitRow(const QString& address, bool present = true)
    {
        return QTest::qWaitFor([&] { return (table().lookupAddress(address) >= 0) == present; }, test::ScaledMillis(5000));
    }

    // The settings folder is declared first and so destroyed last, which removes it from disk only
    // when everything else in here is gone. `style` is a raw pointer that the suite owns and
    // deletes in the teardown.
    struct Shared {
        QTemporaryDir settings_dir;
        std::unique_ptr<WalletFixture> fixture;
        qt_test::FakeNode node;
        std::unique_ptr<OptionsModel> options;
        std::unique_ptr<ClientModel> client;
        std::unique_ptr<WalletModel> model;
        const PlatformStyle* style{nullptr};
        QString alice, bare, stealth, bob, carol, nolabel;
    };
    static Shared* s;
};

EntryTest::Shared* EntryTest::s = nullptr;

// --- Send entry ---------------------------------------------------------------------

TEST_F(EntryTest, EntryValidationMarksEveryBadField)
{
    // The kind decides how a row is filled. A regular row gets the case's address as text, a
    // peg-in gets the wallet's own stealth address and a peg-out gets none, so `address` is left
    // empty for the two peg kinds.
    enum Kind { REGULAR, PEGIN, PEGOUT };
    struct Case {
        const char* name;
        Kind kind;
        QString address;
        CAmount amount;
        bool ok, address_marked, amount_marked;
    };
    const QString good = Foreign('5');
    const std::vector<Case> cases{
        {"valid", REGULAR, good, COIN, true, false, false},
        {"zero amount", REGULAR, good, 0, false, false, true},
        {"bad address and zero", REGULAR, QStringLiteral("nonsense"), 0, false, true, true},
        {"bad address", REGULAR, QStringLiteral("nonsense"), COIN, false, true, false},
        {"empty address", REGULAR, QString(), COIN, false, true, false},
        // 545 mottlins to a key hash are dust at the fake node's 3000/kvB:
        // 3 * (34 + 148) = 546 is the first amount that is not.
        {"dust", REGULAR, good, 545, false, false, true},
        {"just not dust", REGULAR, good, 546, true, false, false},
        {"peg-in", PEGIN, QString(), COIN, true, false, false},
        {"peg-in zero", PEGIN, QString(), 0, false, false, true},
        {"peg-out", PEGOUT, QString(), COIN, true, false, false},
    };
    // A new entry for each case, so that a mark left by one case cannot pass for the result of the
    // next.
    for (const Case& c : cases) {
        SendCoinsEntry entry(s->style);
        entry.setModel(s->model.get());
        if (c.kind == PEGIN) entry.setPegInAddress(s->stealth.toStdString());
        if (c.kind == PEGOUT) entry.setPegOut(true);
        // Written straight into the field, so that an empty or senseless text reaches validate()
        // just as a user could have left it.
        if (c.kind == REGULAR) Child<QLineEdit>(entry, "payTo")->setText(c.address);
        entry.setAmount(c.amount);
        EXPECT_EQ(entry.validate(s->node), c.ok) << c.name;
        EXPECT_EQ(Marked(entry, "payTo"), c.address_marked) << c.name;
        EXPECT_EQ(Marked(entry, "payAmount"), c.amount_marked) << c.name;
    }

    // With address and amount both good, the missing model is the only reason left to refuse. The
    // row must then say no without marking fields that are not at fault.
    SendCoinsEntry without_model(s->style);
    without_model.setAddress(good);
    without_model.setAmount(COIN);
    EXPECT_FALSE(without_model.validate(s->node));
    EXPECT_FALSE(Marked(without_model, "payTo"));
    EXPECT_FALSE(Marked(without_model, "payAmount"));
}

TEST_F(EntryTest, EntryRefusesExtensionAddressBeforeActivation)
{
    SendCoinsEntry entry(s->style);
    entry.setModel(s->model.get());
    entry.setAddress(s->stealth);
    entry.setAmount(COIN);
    {
        // Scoped, so that this answerer is gone before the second one below starts and each counts
        // only its own boxes. validate() blocks in the message box until the timer answers it, so
        // both boxes are recorded by the time the second call returns.
        BoxAnswerer answerer;
        EXPECT_FALSE(entry.validate(s->node));
        EXPECT_FALSE(entry.validate(s->node));
        ASSERT_EQ(answerer.boxes.size(), 2u); // once per call
        EXPECT_EQ(answerer.boxes[0].informative,
                  QStringLiteral("You cannot send to an ZODE address until after the feature has been activated."));
        EXPECT_EQ(answerer.boxes[0].title, QString());
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::NoIcon);
    }
    EXPECT_TRUE(Marked(entry, "payTo"));

    // Once active the same recipient passes; a peg-in to the same address
    // never asks.
    s->node.zode_active = true;
    EXPECT_TRUE(entry.validate(s->node));
    // Switched off again so that the next check means something: with activation off, an ordinary
    // payment to this address was refused above, and only the peg-in state makes the difference
    // now.
    s->node.zode_active = false;
    entry.setPegInAddress(s->stealth.toStdString());
    BoxAnswerer answerer;
    EXPECT_TRUE(entry.validate(s->node));
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(EntryTest, EntryRecipientValues)
{
    // Every field is given a value that differs from its default, so that a field lost on the way
    // through setValue() and getValue() shows up. Two are expected not to come back: the type,
    // which follows from the state of the row, and the reserved destination, which must be null.
    SendCoinsRecipient stored(Foreign('6'), QStringLiteral("Shop"), 7 * COIN, QStringLiteral("for the bread"));
    stored.authenticatedMerchant = QStringLiteral("merchant");
    stored.sPaymentRequest = "request bytes";
    stored.nVersion = 7;
    stored.type = SendCoinsRecipient::ZODE_PEGOUT; // the fields decide the type
    stored.reserved_dest = std::make_shared<ReserveDestination>(&s->fixture->Wallet(), OutputType::BECH32);

    SendCoinsEntry entry(s->style);
    entry.setModel(s->model.get());
    entry.setValue(stored);
    // isVisibleTo() is used because the entry has not been shown yet. isVisible() would be false
    // for every child until then.
    EXPECT_TRUE(Child<QTextEdit>(entry, "messageTextLabel")->isVisibleTo(&entry));

    // A peg row pays the wallet itself: the label the row held was the
    // previous address's and goes, and it takes no address from the
    // clipboard or the address book.
    struct Case {
        const char* name;
        std::function<void()> state;
        QString address;
        SendCoinsRecipient::Type type;
        QString label;
    };
    // The cases run one after another on the same entry, so their order matters. The regular case
    // has to come first, as it expects the label "Shop" that the switch to peg-in clears for good.
    // Peg-out comes last because the checks after the loop start from that state.
    const std::vector<Case> cases{
        {"regular", [] {}, stored.address, SendCoinsRecipient::REGULAR, QStringLiteral("Shop")},
        {"peg-in", [&] { entry.setPegInAddress(s->stealth.toStdString()); }, s->stealth, SendCoinsRecipient::ZODE_PEGIN,
         QString()},
        {"peg-out", [&] { entry.setPegOut(true); }, QString(), SendCoinsRecipient::ZODE_PEGOUT, QString()},
    };
    for (const Case& c : cases) {
        c.state();
        const SendCoinsRecipient value = entry.getValue();
        EXPECT_EQ(value.address, c.address) << c.name;
        EXPECT_EQ(value.type, c.type) << c.name;
        EXPECT_EQ(value.label, c.label) << c.name;
        const bool regular = c.type == SendCoinsRecipient::REGULAR;
        EXPECT_EQ(Child<QToolButton>(entry, "pasteButton")->isEnabled(), regular) << c.name;
        EXPECT_EQ(Child<QToolButton>(entry, "addressBookButton")->isEnabled(), regular) << c.name;
        EXPECT_EQ(value.amount, 7 * COIN) << c.name;
        EXPECT_EQ(value.message, QStringLiteral("for the bread")) << c.name;
        EXPECT_FALSE(value.fSubtractFeeFromAmount) << c.name;
        EXPECT_EQ(value.reserved_dest, nullptr) << c.name;
        EXPECT_EQ(value.authenticatedMerchant, QStringLiteral("merchant")) << c.name;
        EXPECT_EQ(value.sPaymentRequest, "request bytes") << c.name;
        EXPECT_EQ(value.nVersion, 7) << c.name;
    }
    // The fixed texts of the two states are shown, not returned. A peg-out's
    // address is reserved only when it is sent: the field names it as a
    // hint and holds no text that could pass for an address.
    auto* payTo = Child<QLineEdit>(entry, "payTo");
    EXPECT_EQ(payTo->text(), QString());
    EXPECT_EQ(payTo->placeholderText(), QStringLiteral("Peg-Out Address"));
    EXPECT_TRUE(payTo->isReadOnly());
    // A typed address is not dropped without a word: the field says why.
    EXPECT_EQ(payTo->toolTip(), SendCoinsEntry::PegOutFieldExplanation());
    // Any tip still showing is cleared first, so that the text read after the key presses was
    // raised by them. The entry is shown because a tool tip is tied to a visible widget.
    QToolTip::hideText();
    entry.show();
    QTest::keyClicks(payTo, QStringLiteral("rq"));
    EXPECT_EQ(payTo->text(), QString());
    EXPECT_EQ(QToolTip::text(), SendCoinsEntry::PegOutFieldExplanation());
    QToolTip::hideText();
    entry.setPegInAddress(s->stealth.toStdString());
    // The address alone: a copy of the field is an address.
    EXPECT_EQ(payTo->text(), s->stealth);
    // A stealth address is longer than the field. With the cursor at the start the field shows the
    // beginning of the address and not its tail.
    EXPECT_EQ(payTo->cursorPosition(), 0);
    EXPECT_NE(payTo->placeholderText(), QStringLiteral("Peg-Out Address"));
    // An empty peg-in address is the way back to an ordinary row: the field is emptied and can be
    // edited again, and the paste button works once more.
    entry.setPegInAddress("");
    EXPECT_EQ(payTo->text(), QString());
    EXPECT_FALSE(payTo->isReadOnly());
    EXPECT_EQ(entry.getValue().type, SendCoinsRecipient::REGULAR);
    EXPECT_TRUE(Child<QToolButton>(entry, "pasteButton")->isEnabled());
}

TEST_F(EntryTest, PegRowsStayValidWhenTheFocusLeaves)
{
    // Leaving the address field checks what the user typed; the fixed
    // texts of a peg-in or peg-out row are no address and stay unmarked.
    struct Case {
        const char* name;
        // Takes the entry as an argument because each case gets a new one, made inside the loop.
        std::function<void(SendCoinsEntry&)> state;
        bool marked;
    };
    const std::vector<Case> cases{
        {"typed nonsense", [](SendCoinsEntry& e) { Child<QLineEdit>(e, "payTo")->setText(QStringLiteral("nonsense")); },
         true},
        {"peg-in", [](SendCoinsEntry& e) { e.setPegInAddress(s->stealth.toStdString()); }, false},
        {"peg-out", [](SendCoinsEntry& e) { e.setPegOut(true); }, false},
    };
    for (const Case& c : cases) {
        SendCoinsEntry entry(s->style);
        entry.setModel(s->model.get());
        c.state(entry);
        // The event is sent straight to the field, so the test depends neither on a shown window
        // nor on real keyboard focus. sendEvent() delivers it before returning, which lets the
        // event live on the stack.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(Child<QLineEdit>(entry, "payTo"), &out);
        EXPECT_EQ(Marked(entry, "payTo"), c.marked) << c.name;
    }
}

TEST_F(EntryTest, EntrySubtractFeeOnlyForOrdinaryPayments)
{
    SendCoinsEntry entry(s->style);
    entry.setModel(s->model.get());
    auto* box = Child<QCheckBox>(entry, "checkboxSubtractFeeFromAmount");
    QSignalSpy changed(&entry, &SendCoinsEntry::subtractFeeFromAmountChanged);

    // In both peg states the request to tick the box must have no effect at all. The spy confirms
    // this from the outside: a box ticked and quickly unticked again would end up looking right
    // but would have emitted the signal.
    entry.setPegInAddress(s->stealth.toStdString());
    entry.checkSubtractFeeFromAmount();
    EXPECT_FALSE(box->isChecked());
    entry.setPegOut(true);
    entry.checkSubtractFeeFromAmount();
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(changed.count(), 0);

    // Leaving the peg-out state does not tick the box by itself; the same call that was ignored
    // before now works and emits exactly once.
    entry.setPegOut(false);
    entry.checkSubtractFeeFromAmount();
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(entry.getValue().fSubtractFeeFromAmount);
    EXPECT_EQ(changed.count(), 1);
}

// A payment request's message of 205 characters without a blank: the row is
// no wider than with a short message, the message is shown whole (wrapped)
// and sent as it came; clearing the row forgets it.
TEST_F(EntryTest, AnUnbrokenMessageKeepsTheRowsWidth)
{
    const QString message(205, QLatin1Char('w'));
    // Runs the same checks for any message and returns the smallest width the row asks for, so
    // that the long and the short message can be compared under equal conditions.
    const auto width_with = [&](const QString& text) {
        SendCoinsEntry entry(s->style);
        entry.setModel(s->model.get());
        entry.setValue(SendCoinsRecipient(s->bob, QString(), COIN, text));
        entry.show();
        // Pending layout work is done first; sizes read right after show() could still be the ones
        // from before the message was laid out.
        QApplication::processEvents();
        const int width = entry.minimumSizeHint().width();
        auto* shown = Child<QTextEdit>(entry, "messageTextLabel");
        EXPECT_EQ(shown->toPlainText(), text);
        // The field is at least as tall as the wrapped text needs at its present width, so no line
        // is cut off. The cast relies on the widget of this name being a WrappingTextView;
        // findChild is only asked for the QTextEdit base.
        EXPECT_GE(shown->height(), static_cast<WrappingTextView*>(shown)->heightForWidth(shown->width()));
        EXPECT_EQ(entry.getValue().message, text);
        entry.clear();
        EXPECT_TRUE(entry.getValue().message.isEmpty());
        return width;
    };
    EXPECT_LE(width_with(message), width_with(QStringLiteral("for the bread")));
}

TEST_F(EntryTest, EntryLabelsFromTheAddressBook)
{
    SendCoinsEntry entry(s->style);
    entry.setModel(s->model.get());
    // The steps below build on each other. "Robert" has to be in the field when the address
    // without a label is set, or it could not be told whether the label was kept or merely never
    // filled.
    auto* label = Child<QLineEdit>(entry, "addAsLabel");

    // An empty label keeps the book's; a label of its own wins.
    entry.setValue(SendCoinsRecipient(s->bob, QString(), COIN, QString()));
    EXPECT_EQ(label->text(), QStringLiteral("Bob"));
    // An empty message takes its field off the row altogether instead of leaving a blank one.
    EXPECT_FALSE(Child<QTextEdit>(entry, "messageTextLabel")->isVisibleTo(&entry));
    entry.setValue(SendCoinsRecipient(s->bob, QStringLiteral("Robert"), COIN, QString()));
    EXPECT_EQ(label->text(), QStringLiteral("Robert"));
    // An address without a label leaves the field as it is.
    entry.setAddress(s->nolabel);
    EXPECT_EQ(label->text(), QStringLiteral("Robert"));
    // A label from the book replaces a stale one when the address changes
    // (setValue clears it first).
    entry.setValue(SendCoinsRecipient(s->nolabel, QString(), COIN, QString()));
    EXPECT_EQ(label->text(), QString());
}

TEST_F(EntryTest, EntryClearAndSignals)
{
    SendCoinsEntry entry(s->style);
    entry.setModel(s->model.get());
    // A row in a peg state counts as filled even though nothing was typed in it. Both ways out are
    // tried: clear() after a peg-in, and an empty peg-in address after a peg-out, which has to end
    // the peg-out as well.
    EXPECT_TRUE(entry.isClear());
    entry.setPegInAddress(s->stealth.toStdString());
    EXPECT_FALSE(entry.isClear());
    entry.clear();
    EXPECT_TRUE(entry.isClear());
    EXPECT_EQ(entry.getValue().type, SendCoinsRecipient::REGULAR);
    entry.setPegOut(true);
    EXPECT_FALSE(entry.isClear());
    entry.setPegInAddress("");
    EXPECT_TRUE(entry.isClear());

    // The row does not remove itself or work out the balance. It sends its own pointer along with
    // the signal, so that the receiver knows which row is meant. Both delete buttons must end in
    // the same signal. click() works on hidden buttons too, so the entry need not be shown.
    QSignalSpy removed(&entry, &SendCoinsEntry::removeEntry);
    QSignalSpy balance(&entry, &SendCoinsEntry::useAvailableBalance);
    QSignalSpy amount(&entry, &SendCoinsEntry::payAmountChanged);
    Child<QToolButton>(entry, "deleteButton")->click();
    Child<QToolButton>(entry, "deleteButton_is")->click();
    Child<QPushButton>(entry, "useAvailableBalanceButton")->click();
    entry.setAmount(3 * COIN);
    ASSERT_EQ(removed.count(), 2);
    EXPECT_EQ(removed.at(0).at(0).value<SendCoinsEntry*>(), &entry);
    ASSERT_EQ(balance.count(), 1);
    EXPECT_EQ(balance.at(0).at(0).value<SendCoinsEntry*>(), &entry);
    // A lower bound only: what matters is that setting an amount is reported, not how many steps
    // the amount field takes to get there.
    EXPECT_GE(amount.count(), 1);

    // The label is never typed here. Pasting changes the address, and the change looks the label
    // up in the address book.
    QApplication::clipboard()->setText(s->carol, QClipboard::Clipboard);
    Child<QToolButton>(entry, "pasteButton")->click();
    EXPECT_EQ(Child<QLineEdit>(entry, "payTo")->text(), s->carol);
    EXPECT_EQ(Child<QLineEdit>(entry, "addAsLabel")->text(), QStringLiteral("carol"));
}

TEST_F(EntryTest, EntryPicksFromTheAddressBook)
{
    SendCoinsEntry entry(s->style);
    entry.setModel(s->model.get());
    QString title;
    // Armed before the click below, which blocks inside the picker until this callback has closed
    // it. `title` is therefore filled by the time click() returns.
    AnswerModal([&](QWidget* modal) {
        title = modal->windowTitle();
        auto* view = modal->findChild<QTableView*>(QStringLiteral("tableView"));
        auto* search = modal->findChild<QLineEdit*>(QStringLiteral("searchLineEdit"));
        // Narrowing the list to one name makes row 0 the wanted one. The row also has to be
        // selected, since closing the picker with nothing chosen counts as a rejection.
        search->setText(QStringLiteral("carol"));
        view->selectRow(0);
        modal->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
    });
    Child<QToolButton>(entry, "addressBookButton")->click();
    EXPECT_EQ(title, QStringLiteral("Choose the address to send coins to"));
    EXPECT_EQ(Child<QLineEdit>(entry, "payTo")->text(), s->carol);
    EXPECT_EQ(Child<QLineEdit>(entry, "addAsLabel")->text(), QStringLiteral("carol"));
}

// Each address picker lists the entries of its purpose: the send entry's
// every contact, whatever its kind; the sign-message dialog's the wallet's
// own key-hash addresses, the only ones that sign. Choosing an address to
// sign with must not take the other kinds out of the wallet model's table,
// which the send page shares.
TEST_F(EntryTest, PickersListTheEntriesOfTheirPurpose)
{
    CWallet& w = s->fixture->Wallet();
    // A witness key-hash address, unlike the plain key-hash ones that Foreign() makes. It lets the
    // test see whether a picker drops contacts because of their kind.
    const QString dave = QString::fromStdString(EncodeDestination(WitnessV0KeyHash(uint160(ParseHex(std::string(40, 'd'))))));
    ASSERT_EQ(table().addRow(AddressTableModel::Send, QStringLiteral("Dave"), dave, OutputType::BECH32), dave);
    const CTxDestination signer_dest = s->fixture->NewDestination(OutputType::LEGACY);
    ASSERT_TRUE(w.SetAddressBook(signer_dest, "Signer", "receive"));
    const QString signer = QString::fromStdString(EncodeDestination(signer_dest));
    ASSERT_TRUE(WaitRow(dave) && WaitRow(signer));
    // Together with the check on Alice's address below this secures the premise of the test: the
    // signer is a key-hash address and Alice's is not. If the wallet's default address type
    // changed, the later checks would prove nothing, so the test stops here instead. Given a
    // pointer, boost::get returns null for another type and does not throw.
    ASSERT_NE(boost::get<PKHash>(&signer_dest), nullptr);
    const CTxDestination alice_dest = DecodeDestination(s->alice.toStdString());
    ASSERT_EQ(boost::get<PKHash>(&alice_dest), nullptr);

    // Opens the picker behind `button`, notes the addresses it lists and
    // chooses `choice`.
    auto pick = [](QAbstractButton* button, const QString& choice) {
        QStringList listed;
        AnswerModal([&](QWidget* picker) {
            // The view's model is the filtered one, so these rows are what the user would see and
            // not the whole table. They are read before the search text is set, as the search
            // would shrink the list to the chosen row.
            QAbstractItemModel* rows = picker->findChild<QTableView*>(QStringLiteral("tableView"))->model();
            for (int row = 0; row < rows->rowCount(); ++row) {
                listed << rows->index(row, AddressTableModel::Address).data().toString();
            }
            picker->findChild<QLineEdit*>(QStringLiteral("searchLineEdit"))->setText(choice);
            picker->findChild<QTableView*>(QStringLiteral("tableView"))->selectRow(0);
            picker->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
        });
        button->click();
        return listed;
    };
    const QStringList contacts{s->bob, s->carol, s->nolabel, dave};
    // Checks for membership and not for an exact list, because other tests leave contacts of their
    // own in the shared table.
    auto lists_contacts_only = [&](const QStringList& listed) {
        for (const QString& contact : contacts) EXPECT_TRUE(listed.contains(contact)) << contact.toStdString();
        EXPECT_FALSE(listed.contains(s->alice));
        EXPECT_FALSE(listed.contains(signer));
    };

    SendCoinsEntry entry(s->style);
    entry.setModel(s->model.get());
    auto* payTo = Child<QLineEdit>(entry, "payTo");
    lists_contacts_only(pick(Child<QToolButton>(entry, "addressBookButton"), dave));
    EXPECT_EQ(payTo->text(), dave);

    // The order of the three picks is the point of the test: contacts, then signing addresses,
    // then contacts again. A filter applied to the shared table instead of the dialog's own view
    // would empty the third list.
    SignVerifyMessageDialog sign(s->style, nullptr);
    sign.setModel(s->model.get());
    const QStringList own = pick(Child<QPushButton>(sign, "addressBookButton_SM"), signer);
    EXPECT_TRUE(own.contains(signer));
    EXPECT_FALSE(own.contains(s->alice)) << "a segwit address cannot sign";
    for (const QString& contact : contacts) EXPECT_FALSE(own.contains(contact)) << contact.toStdString();
    EXPECT_EQ(Child<QValidatedLineEdit>(sign, "addressIn_SM")->text(), signer);

    // The send entry's picker still lists every contact.
    lists_contacts_only(pick(Child<QToolButton>(entry, "addressBookButton"), s->carol));
    EXPECT_EQ(payTo->text(), s->carol);
    EXPECT_GE(table().lookupAddress(dave), 0);
}

TEST_F(EntryTest, EntryFollowsTheDisplayUnit)
{
    SendCoinsEntry entry(s->style);
    entry.setModel(s->model.get());
    // The unit is read from the combo box inside the amount field, which is what the user sees,
    // rather than from the options that were just set.
    auto unit_of = [&](const char* field) {
        return Child<ValtrinAmountField>(entry, field)->findChild<QValueComboBox*>()->value().toInt();
    };
    s->options->setDisplayUnit(int(ValtrinUnits::mVTN));
    for (const char* field : {"payAmount", "payAmount_is", "payAmount_s"}) EXPECT_EQ(unit_of(field), int(ValtrinUnits::mVTN)) << field;
    // Amounts are passed and returned in the smallest unit whatever unit is shown. Setting COIN
    // under one unit and reading COIN back under the other shows that a switch changes only the
    // display. The last switch also leaves the shared options on VTN for the tests that follow.
    entry.setAmount(COIN);
    EXPECT_EQ(entry.getValue().amount, COIN);
    s->options->setDisplayUnit(int(ValtrinUnits::VTN));
    EXPECT_EQ(unit_of("payAmount"), int(ValtrinUnits::VTN));
    EXPECT_EQ(entry.getValue().amount, COIN);
}

// --- Address book page --------------------------------------------------------------

TEST_F(EntryTest, BookFiltersByTypeAndSearch)
{
    // Both pages sit on the same table model, each with its own filter, so the search in one has
    // to leave the other alone.
    AddressBookPage sending(s->style, AddressBookPage::ForEditing, AddressBookPage::SendingTab);
    sending.setModel(&table());
    AddressBookPage receiving(s->style, AddressBookPage::ForEditing, AddressBookPage::ReceivingTab);
    receiving.setModel(&table());

    // Sorted by address, because this test is about which rows are kept; the order on screen
    // follows the label.
    auto shown = [](AddressBookPage& page, const QString& search) {
        Child<QLineEdit>(page, "searchLineEdit")->setText(search);
        QAbstractItemModel* view = Child<QTableView>(page, "tableView")->model();
        QStringList addresses;
        for (int row = 0; row < view->rowCount(); ++row) addresses << view->index(row, AddressTableModel::Address).data().toString();
        addresses.sort();
        return addresses;
    };
    auto sorted = [](QStringList list) { list.sort(); return list; };
    const QStringList all_sending = sorted({s->bob, s->carol, s->nolabel});

    struct Case {
        const char* search;
        QStringList sending, receiving;
    };
    // An empty search and "*" both keep everything. "no label" finds entries through the
    // placeholder shown for an empty label, and "BOB" and "aLiCe" show that case does not matter.
    // Each search runs on both pages, so a contact's name must find nothing among the receiving
    // addresses and the other way round.
    const std::vector<Case> cases{
        {"", all_sending, sorted({s->alice, s->bare})},
        {"*", all_sending, sorted({s->alice, s->bare})},
        {"no label", {s->nolabel}, {s->bare}},
        {"BOB", {s->bob}, {}},
        {"aLiCe", {}, {s->alice}},
        {"zzz-none", {}, {}},
    };
    // Other cases may add rows of their own: only the suite's are compared.
    const QStringList known{s->bob, s->carol, s->nolabel, s->alice, s->bare};
    auto ours = [&](QStringList list) {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const QString& a) { return !known.contains(a); }), list.end());
        return list;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ours(shown(sending, QString::fromLatin1(c.search))), c.sending) << c.search;
        EXPECT_EQ(ours(shown(receiving, QString::fromLatin1(c.search))), c.receiving) << c.search;
    }
    // An address's own characters find it too.
    EXPECT_EQ(shown(sending, s->carol.mid(5, 12)), QStringList{s->carol});
}

TEST_F(EntryTest, BookExportWritesTheRowsShown)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.csv"));
    QString caption, filter;
    // Stands in for the file dialog and returns the chosen path at once, while keeping the caption
    // and filter it was asked to show. It stays installed until it is replaced further down or
    // removed in TearDown.
    GUIUtil::SetFileDialogForTesting([&](bool save, QWidget*, const QString& c, const QString&, const QString& f, QString*) {
        EXPECT_TRUE(save);
        caption = c;
        filter = f;
        return path;
    });

    AddressBookPage page(s->style, AddressBookPage::ForEditing, AddressBookPage::SendingTab);
    page.setModel(&table());
    // "o" keeps Bob, carol and the unlabelled one ("(no label)"), and any
    // other row whose address holds an "o"; sorted by label without regard
    // to case, the unlabelled sorts as "(no label)".
    Child<QLineEdit>(page, "searchLineEdit")->setText(QStringLiteral("o"));
    {
        // A written file is said so.
        BoxAnswerer answerer;
        Child<QPushButton>(page, "exportButton")->click();
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Exporting Successful"));
        EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("The address list was successfully saved to %1.").arg(path));
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Information);
    }
    EXPECT_EQ(caption, QStringLiteral("Export Address List"));
    EXPECT_EQ(filter, QStringLiteral("Comma separated file (*.csv)"));

    QAbstractItemModel* shown = Child<QTableView>(page, "tableView")->model();
    // The expected text is put together from the rows in the view and not written out, since rows
    // of other tests may match the "o" too. The fixed checks on order and on the unlabelled row
    // keep this from merely comparing the page with itself.
    QString expected = QStringLiteral("\"Label\",\"Address\"\n");
    QStringList ours;
    for (int row = 0; row < shown->rowCount(); ++row) {
        // EditRole gives the stored label. For the unlabelled contact that is an empty string,
        // where the display shows "(no label)", and the file must contain the stored one.
        const QString address = shown->index(row, AddressTableModel::Address).data(Qt::EditRole).toString();
        expected += QStringLiteral("\"%1\",\"%2\"\n").arg(shown->index(row, AddressTableModel::Label).data(Qt::EditRole).toString(), address);
        if (address == s->bob || address == s->carol || address == s->nolabel) ours << address;
    }
    // The order is "(no label)", "Bob", "carol": the bracket sorts before the letters, and with
    // case ignored b comes before c. A case-sensitive sort would give the same result for these
    // three.
    EXPECT_EQ(ours, (QStringList{s->nolabel, s->bob, s->carol}));
    EXPECT_TRUE(expected.contains(QStringLiteral("\"\",\"") + s->nolabel + QStringLiteral("\"\n")));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), expected);
    file.close();

    // A search that keeps one row writes one row.
    Child<QLineEdit>(page, "searchLineEdit")->setText(QStringLiteral("carol"));
    {
        BoxAnswerer answerer;
        Child<QPushButton>(page, "exportButton")->click();
        EXPECT_EQ(answerer.boxes.size(), 1u);
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The same path is written a second time, so this also shows that an export replaces the old
    // content and does not add to it.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("\"Label\",\"Address\"\n\"carol\",\"") + s->carol + QStringLiteral("\"\n"));
    file.close();

    // A file that cannot be written names itself in the error.
    const QString bad = dir.filePath(QStringLiteral("missing/book.csv"));
    GUIUtil::SetFileDialogForTesting([&](bool, QWidget*, const QString&, const QString&, const QString&, QString*) { return bad; });
    {
        BoxAnswerer answerer;
        Child<QPushButton>(page, "exportButton")->click();
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Exporting Failed"));
        EXPECT_EQ(answerer.boxes[0].text,
                  QStringLiteral("There was an error trying to save the address list to %1. Please try again.").arg(bad));
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
    }
    // Cancelling the file dialog writes nothing and says nothing.
    GUIUtil::SetFileDialogForTesting([&](bool, QWidget*, const QString&, const QString&, const QString&, QString*) { return QString(); });
    BoxAnswerer answerer;
    Child<QPushButton>(page, "exportButton")->click();
    // No wait is needed here: a box would have held up the click until the answerer had recorded
    // it.
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(EntryTest, BookSelectionMode)
{
    AddressBookPage page(s->style, AddressBookPage::ForSelection, AddressBookPage::ReceivingTab);
    page.setModel(&table());
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Choose the address to receive coins with"));
    EXPECT_EQ(Child<QPushButton>(page, "closeButton")->text(), QStringLiteral("C&hoose"));
    // Shown first, as the buttons of an unshown page are all invisible and the next three checks
    // would pass whatever the page did.
    page.show();
    EXPECT_FALSE(Child<QPushButton>(page, "newAddress")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(page, "deleteAddress")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(page, "exportButton")->isVisible());
    auto* copy = Child<QPushButton>(page, "copyAddress");
    EXPECT_FALSE(copy->isEnabled());

    // Closing with nothing chosen is a rejection.
    QSignalSpy finished(&page, &QDialog::finished);
    Child<QPushButton>(page, "closeButton")->click();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    EXPECT_EQ(page.getReturnValue(), QString());

    // A double click on a row chooses it.
    page.show();
    // The mouse events below go to positions on screen, which have a meaning only once the window
    // is really there and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, test::ScaledMillis(5000)));
    // Searching for the complete address leaves its row alone in the view, whatever other tests
    // have added.
    Child<QLineEdit>(page, "searchLineEdit")->setText(s->alice);
    auto* view = Child<QTableView>(page, "tableView");
    ASSERT_EQ(view->model()->rowCount(), 1);
    const QModelIndex cell = view->model()->index(0, AddressTableModel::Label);
    view->selectRow(0);
    // Brings the cell into view first, so that the centre of its rectangle lies inside the
    // viewport. Item views receive their mouse events there, which is why the clicks go to the
    // viewport and not to the view.
    view->scrollTo(cell);
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(page, "deleteAddress")->isVisible());
    // A double click follows a press on the same row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
    ASSERT_EQ(finished.count(), 2);
    EXPECT_EQ(finished.at(1).at(0).toInt(), int(QDialog::Accepted));
    EXPECT_EQ(page.getReturnValue(), s->alice);
    // The table cannot be edited in place while choosing.
    EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// A stealth address is far wider than a window: the label column beside it
// still shows a typical label instead of "...".
TEST_F(EntryTest, BookKeepsLabelsReadableBesideAStealthAddress)
{
    const QString label = QStringLiteral("Invoice 2026-12 from Alice");
    const CTxDestination stealth_dest = s->fixture->NewDestination(OutputType::ZODE);
    ASSERT_TRUE(s->fixture->Wallet().SetAddressBook(stealth_dest, label.toStdString(), "receive"));
    const QString stealth = QString::fromStdString(EncodeDestination(stealth_dest));
    // The entry was written to the wallet behind the table's back, so the pages are opened only
    // after the notification has added the row.
    ASSERT_TRUE(WaitRow(stealth));

    for (const auto mode : {AddressBookPage::ForEditing, AddressBookPage::ForSelection}) {
        AddressBookPage page(s->style, mode, AddressBookPage::ReceivingTab);
        page.setModel(&table());
        page.resize(700, 400);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, test::ScaledMillis(5000)));
        auto* view = Child<QTableView>(page, "tableView");
        QCoreApplication::processEvents();

        const QHeaderView* header = view->horizontalHeader();
        // Makes sure that the case is the intended one: at this window size the address alone must
        // be wider than the visible area. Otherwise both columns might simply fit and the check on
        // the label would say nothing.
        ASSERT_GT(GUIUtil::TextWidth(QFontMetrics(GUIUtil::fixedPitchFont()), stealth), view->viewport()->width());
        EXPECT_GE(header->sectionSize(AddressTableModel::Label), GUIUtil::TextWidth(view->fontMetrics(), label)) << mode;
        // The address itself stays whole.
        EXPECT_GE(header->sectionSize(AddressTableModel::Address),
                  GUIUtil::TextWidth(QFontMetrics(GUIUtil::fixedPitchFont()), stealth)) << mode;

        // With room to spare the label column takes all of it.
        page.resize(header->sectionSize(AddressTableModel::Address) + 800, 400);
        QCoreApplication::processEvents();
        EXPECT_EQ(header->sectionSize(AddressTableModel::Label) + header->sectionSize(AddressTableModel::Address),
                  view->viewport()->width()) << mode;
    }
}

TEST_F(EntryTest, BookMenusAndDeleting)
{
    // Reads the context menu from the page's children without opening it, so nothing has to be
    // closed again.
    auto menu_texts = [](AddressBookPage& page) {
        QStringList texts;
        for (QAction* action : page.findChild<QMenu*>()->actions()) {
            if (!action->isSeparator()) texts << action->text();
        }
        return texts;
    };
    // No model is set on this page: its title and menu depend on the tab and mode alone. The menu
    // has no "Delete", unlike the one for sending addresses.
    AddressBookPage receiving(s->style, AddressBookPage::ForEditing, AddressBookPage::ReceivingTab);
    EXPECT_EQ(receiving.windowTitle(), QStringLiteral("Receiving addresses"));
    EXPECT_EQ(menu_texts(receiving), (QStringList{QStringLiteral("&Copy Address"), QStringLiteral("Copy &Label"), QStringLiteral("&Edit")}));

    AddressBookPage sending(s->style, AddressBookPage::ForEditing, AddressBookPage::SendingTab);
    sending.setModel(&table());
    EXPECT_EQ(sending.windowTitle(), QStringLiteral("Sending addresses"));
    EXPECT_EQ(menu_texts(sending), (QStringList{QStringLiteral("&Copy Address"), QStringLiteral("Copy &Label"),
                                                QStringLiteral("&Edit"), QStringLiteral("&Delete")}));

    // Copy the address and the label of the selected row; delete it.
    const QString doomed = Foreign('7');
    ASSERT_EQ(table().addRow(AddressTableModel::Send, QStringLiteral("Doomed"), doomed, OutputType::BECH32), doomed);
    ASSERT_TRUE(WaitRow(doomed));
    Child<QLineEdit>(sending, "searchLineEdit")->setText(QStringLiteral("Doomed"));
    auto* view = Child<QTableView>(sending, "tableView");
    ASSERT_EQ(view->model()->rowCount(), 1);
    auto* remove = Child<QPushButton>(sending, "deleteAddress");
    // Deleting needs a selected row, so the button must be off before the selection and on after
    // it.
    EXPECT_FALSE(remove->isEnabled());
    view->selectRow(0);
    EXPECT_TRUE(remove->isEnabled());
    Child<QPushButton>(sending, "copyAddress")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), doomed);
    for (QAction* action : sending.findChild<QMenu*>()->actions()) {
        if (action->text() == QStringLiteral("Copy &Label")) action->trigger();
    }
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Doomed"));
    remove->click();
    // The row leaves the table with the wallet's notification. The next line then asks the wallet
    // itself, since a row that was only hidden from the table would come back with the next start.
    ASSERT_TRUE(WaitRow(doomed, false));
    EXPECT_FALSE(s->model->wallet().getAddress(DecodeDestination(doomed.toStdString()), nullptr, nullptr, nullptr));
}

TEST_F(EntryTest, BookSelectsANewAddressOnce)
{
    AddressBookPage page(s->style, AddressBookPage::ForEditing, AddressBookPage::SendingTab);
    page.setModel(&table());
    page.show();
    auto* view = Child<QTableView>(page, "tableView");
    const QString fresh = Foreign('8');
    QString title;
    // Fills in and accepts the dialog that the click further down opens.
    AnswerModal([&](QWidget* dialog) {
        title = dialog->windowTitle();
        dialog->findChild<QLineEdit*>(QStringLiteral("labelEdit"))->setText(QStringLiteral("Fresh"));
        dialog->findChild<QLineEdit*>(QStringLiteral("addressEdit"))->setText(fresh);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    Child<QPushButton>(page, "newAddress")->click();
    EXPECT_EQ(title, QStringLiteral("New sending address"));
    ASSERT_TRUE(WaitRow(fresh));
    // The page selects the new row when it arrives, some time after the dialog has closed, so the
    // selection has to be waited for as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->selectionModel()->hasSelection(); }, test::ScaledMillis(5000)));
    // value(0) gives an invalid index when nothing is selected, and its data is empty, so the
    // lambda can be called in any state.
    const auto selected = [&] {
        return view->selectionModel()->selectedRows(AddressTableModel::Address).value(0).data().toString();
    };
    EXPECT_EQ(selected(), fresh);

    // A later insertion leaves the selection alone.
    view->clearSelection();
    const QString later = Foreign('9');
    ASSERT_EQ(table().addRow(AddressTableModel::Send, QStringLiteral("Later"), later, OutputType::BECH32), later);
    ASSERT_TRUE(WaitRow(later));
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->selectionModel()->hasSelection());
}

// --- Edit address dialog -------------------------------------------------------------

TEST_F(EntryTest, NewSendingAddressStatuses)
{
    const QString unknown = Foreign('a');
    struct Case {
        const char* name;
        QString address;
        bool accepted;
        QString text; // the warning, when refused
    };
    // The address that is accepted comes last, after every refusal has been tried. The two
    // duplicates get different texts: one names the receiving entry that is in the way, the other
    // the contact.
    const std::vector<Case> cases{
        {"empty", QString(), false, QStringLiteral("The entered address \"\" is not a valid Quorvalenton address.")},
        {"junk", QStringLiteral("junk"), false, QStringLiteral("The entered address \"junk\" is not a valid Quorvalenton address.")},
        {"own receiving", s->alice, false,
         QStringLiteral("Address \"%1\" already exists as a receiving address with label \"Alice\" and so cannot be added as a sending address.").arg(s->alice)},
        {"sending", s->bob, false, QStringLiteral("The entered address \"%1\" is already in the address book with label \"Bob\".").arg(s->bob)},
        {"new", unknown, true, QString()},
    };
    for (const Case& c : cases) {
        EditAddressDialog dialog(EditAddressDialog::NewSendingAddress);
        dialog.setModel(&table());
        dialog.findChild<QLineEdit*>(QStringLiteral("labelEdit"))->setText(QStringLiteral("L"));
        dialog.findChild<QLineEdit*>(QStringLiteral("addressEdit"))->setText(c.address);
        // Shown so that the check after a refusal can tell a dialog that stayed open from one that
        // was never visible.
        dialog.show();
        QSignalSpy finished(&dialog, &QDialog::finished);
        BoxAnswerer answerer;
        // A refusal opens a message box inside this call, which returns only when the answerer has
        // dealt with it.
        dialog.accept();
        if (c.accepted) {
            EXPECT_TRUE(answerer.boxes.empty()) << c.name;
            EXPECT_EQ(finished.count(), 1) << c.name;
            EXPECT_EQ(dialog.result(), int(QDialog::Accepted)) << c.name;
            EXPECT_EQ(dialog.getAddress(), c.address) << c.name;
        } else {
            // Refused: explained, and the dialog stays for a correction.
            ASSERT_EQ(answerer.boxes.size(), 1u) << c.name;
            EXPECT_EQ(answerer.boxes[0].text, c.text) << c.name;
            EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("New sending address")) << c.name;
            EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Warning) << c.name;
            EXPECT_EQ(finished.count(), 0) << c.name;
            EXPECT_TRUE(dialog.isVisible()) << c.name;
        }
    }
    ASSERT_TRUE(WaitRow(unknown));
    EXPECT_EQ(table().labelForAddress(unknown), QStringLiteral("L"));

    // Without a table OK does nothing.
    EditAddressDialog orphan(EditAddressDialog::NewSendingAddress);
    orphan.show();
    orphan.accept();
    EXPECT_TRUE(orphan.isVisible());
}

TEST_F(EntryTest, EditingAnExistingRow)
{
    // A sending entry of our own to move about.
    const QString from = Foreign('b');
    const QString to = Foreign('c');
    ASSERT_EQ(table().addRow(AddressTableModel::Send, QStringLiteral("Mover"), from, OutputType::BECH32), from);
    ASSERT_TRUE(WaitRow(from));

    struct Case {
        const char* name;
        QString address;
        QString text; // the warning; empty: accepted
    };
    const std::vector<Case> refusals{
        {"invalid", QStringLiteral("junk"), QStringLiteral("The entered address \"junk\" is not a valid Quorvalenton address.")},
        {"receiving", s->alice,
         QStringLiteral("Address \"%1\" already exists as a receiving address with label \"Alice\" and so cannot be added as a sending address.").arg(s->alice)},
        {"sending", s->bob, QStringLiteral("The entered address \"%1\" is already in the address book with label \"Bob\".").arg(s->bob)},
    };
    for (const Case& c : refusals) {
        EditAddressDialog dialog(EditAddressDialog::EditSendingAddress);
        dialog.setModel(&table());
        // The row number is looked up anew for each dialog, because insertions and removals shift
        // the rows of the table.
        dialog.loadRow(table().lookupAddress(from));
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("labelEdit"))->text(), QStringLiteral("Mover"));
        dialog.findChild<QLineEdit*>(QStringLiteral("addressEdit"))->setText(c.address);
        dialog.show();
        BoxAnswerer answerer;
        dialog.accept();
        ASSERT_EQ(answerer.boxes.size(), 1u) << c.name;
        EXPECT_EQ(answerer.boxes[0].text, c.text) << c.name;
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Edit sending address")) << c.name;
        EXPECT_TRUE(dialog.isVisible()) << c.name;
        // A refused address must not be handed out either: the result stays empty although the
        // field holds text.
        EXPECT_EQ(dialog.getAddress(), QString()) << c.name;
    }
    // After three refusals the old entry is still in the wallet, so a rejected edit has not
    // removed it on the way.
    EXPECT_TRUE(s->model->wallet().getAddress(DecodeDestination(from.toStdString()), nullptr, nullptr, nullptr));

    // A valid new address moves the entry with its label.
    {
        EditAddressDialog dialog(EditAddressDialog::EditSendingAddress);
        dialog.setModel(&table());
        dialog.loadRow(table().lookupAddress(from));
        dialog.findChild<QLineEdit*>(QStringLiteral("addressEdit"))->setText(to);
        dialog.show();
        BoxAnswerer answerer;
        dialog.accept();
        EXPECT_TRUE(answerer.boxes.empty());
        EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
        EXPECT_EQ(dialog.getAddress(), to);
    }
    // Changing the address means that the old entry goes and another appears. Each arrives in the
    // table through its own notification, so both are waited for, and then the label too.
    ASSERT_TRUE(WaitRow(from, false));
    ASSERT_TRUE(WaitRow(to));
    EXPECT_TRUE(QTest::qWaitFor([&] { return table().labelForAddress(to) == QStringLiteral("Mover"); }, test::ScaledMillis(5000)));

    // A receiving entry: the address is fixed, the label changes.
    EditAddressDialog dialog(EditAddressDialog::EditReceivingAddress);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit receiving address"));
    dialog.setModel(&table());
    dialog.loadRow(table().lookupAddress(s->bare));
    auto* address = dialog.findChild<QLineEdit*>(QStringLiteral("addressEdit"));
    EXPECT_FALSE(address->isEnabled());
    EXPECT_EQ(address->text(), s->bare);
    dialog.findChild<QLineEdit*>(QStringLiteral("labelEdit"))->setText(QStringLiteral("Named now"));
    dialog.show();
    BoxAnswerer answerer;
    dialog.accept();
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_TRUE(QTest::qWaitFor([&] { return table().labelForAddress(s->bare) == QStringLiteral("Named now"); }, test::ScaledMillis(5000)));
    EXPECT_EQ(table().purposeForAddress(s->bare), QStringLiteral("receive"));
    // Put the label back for the other cases.
    ASSERT_TRUE(table().setData(table().index(table().lookupAddress(s->bare), AddressTableModel::Label), QString(), Qt::EditRole));
    EXPECT_TRUE(QTest::qWaitFor([&] { return table().labelForAddress(s->bare).isEmpty(); }, test::ScaledMillis(5000)));
}

TEST_F(EntryTest, EscapeInAFieldRejects)
{
    EditAddressDialog dialog(EditAddressDialog::EditSendingAddress);
    dialog.setModel(&table());
    dialog.loadRow(table().lookupAddress(s->bob));
    dialog.show();
    // Keyboard focus is given only within the active window, and the platform may not activate the
    // dialog by itself. The focus is then waited for before the key is sent.
    QApplication::setActiveWindow(&dialog);
    auto* label = dialog.findChild<QLineEdit*>(QStringLiteral("labelEdit"));
    label->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->hasFocus(); }, test::ScaledMillis(5000)));
    label->setText(QStringLiteral("not kept"));
    QSignalSpy finished(&dialog, &QDialog::finished);
    // The key goes to the line edit and not to the dialog. Escape must still close the dialog from
    // there, once and as rejected, and the changed label must not reach the table.
    QTest::keyClick(label, Qt::Key_Escape);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    EXPECT_EQ(table().labelForAddress(s->bob), QStringLiteral("Bob"));
}
