// The send page on a real regtest wallet: the wording of every preparation
// result, the delayed confirmation, the stored fee choices, the fallback-fee
// warning, the row management and the send flow with its unsigned PSBT road.
// The wallet facade forwards to the real wallet except for the knobs a test
// turns (no private keys, the fee estimate's reason, a failed fill). Modal
// boxes are answered from timers; settings live in a temporary directory.

#include <qt/sendcoinsdialog.h>

#include <base58.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <interfaces/wallet.h>
#include <key.h>
#include <key_io.h>
#include <mw/consensus/Weight.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <node/ui_interface.h>
#include <psbt.h>
#include <qt/addressbookpage.h>
#include <qt/addresstablemodel.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/sendcoinsentry.h>
#include <qt/transactiontablemodel.h>
#include <qt/valtrinamountfield.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>
#include <qt/walletmodeltransaction.h>
#include <test/qt/fake_node.h>
#include <test/qt/forwarding_wallet.h>
#include <test/qt/walletmodel_test_util.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <txmempool.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/fees.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

#include <future>
#include <thread>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using wallet_test::WalletFixture;

namespace wallet_test {
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WalletTest);
} // namespace wallet_test

namespace {

//! The real wallet, except where a test turns a knob.
class StubWallet : public walletmodel_test::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;
    bool no_keys{false};
    //! Set: the wallet claims this kind of key manager (legacy or descriptors).
    std::optional<bool> legacy;
    std::optional<FeeReason> fee_reason;
    TransactionError fill_error{TransactionError::OK};
    //! Set: the commit fails, with this reason, as the wallet's does when
    //! its file cannot be written or when the memory pool refuses the
    //! transaction (the wallet then keeps it abandoned).
    std::optional<std::string> commit_failure;

    bool privateKeysDisabled() override { return no_keys || ForwardingWallet::privateKeysDisabled(); }
    bool isLegacy() override { return legacy.value_or(ForwardingWallet::isLegacy()); }
    CAmount getMinimumFee(unsigned int tx_bytes, uint64_t zode_weight, const CCoinControl& coin_control,
                          int* returned_target, FeeReason* reason) override
    {
        const CAmount fee = ForwardingWallet::getMinimumFee(tx_bytes, zode_weight, coin_control, returned_target, reason);
        if (fee_reason && reason) *reason = *fee_reason;
        return fee;
    }
    bool commitTransaction(CTransactionRef tx, WalletValueMap value_map, WalletOrderForm order_form,
                           std::vector<ReserveDestination*> reserved_keys, bilingual_str& fail_reason) override
    {
        if (commit_failure) {
            fail_reason = Untranslated(*commit_failure);
            return false;
        }
        return ForwardingWallet::commitTransaction(std::move(tx), std::move(value_map), std::move(order_form),
                                                   std::move(reserved_keys), fail_reason);
    }
    TransactionError fillPSBT(int sighash_type, bool sign, bool bip32derivs, PartiallySignedTransaction& psbtx,
                              bool& complete, size_t* n_signed) override
    {
        if (fill_error != TransactionError::OK) return fill_error;
        return ForwardingWallet::fillPSBT(sighash_type, sign, bip32derivs, psbtx, complete, n_signed);
    }
};

//! Calls `answer` with each modal widget that comes up (other than `outer`)
//! until it returns true; bounded at about ten seconds.
void AnswerModals(std::function<bool(QWidget*)> answer, QWidget* outer = nullptr)
{
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, answer, outer] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool have = modal && modal != outer && modal->isVisible();
        if ((have && answer(modal)) || ++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

//! Clicks `button` of the next message box once it is enabled.
void ClickWhenEnabled(QMessageBox::StandardButton button, QWidget* outer = nullptr)
{
    AnswerModals([button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->button(button) || !box->button(button)->isEnabled()) return false;
        box->button(button)->click();
        return true;
    }, outer);
}

std::string ForeignAddress()
{
    CKey key;
    key.MakeNewKey(true);
    return EncodeDestination(WitnessV0KeyHash(key.GetPubKey()));
}

std::vector<SendCoinsEntry*> Entries(SendCoinsDialog& page)
{
    std::vector<SendCoinsEntry*> out;
    auto* layout = page.findChild<QVBoxLayout*>(QStringLiteral("entries"));
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (auto* e = qobject_cast<SendCoinsEntry*>(layout->itemAt(i)->widget())) out.push_back(e);
    }
    return out;
}

template <typename T>
T* Child(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

//! What rich text reads, its line breaks taken out.
QString PlainText(const QString& html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText().remove(QChar::LineSeparator).remove(QLatin1Char('\n'));
}

//! A send confirmation as it was shown: its text, the lines its text
//! label laid out with where each ends, and the width of the label that the
//! box shows. All empty when no confirmation came up.
struct Confirmation {
    QString text;
    //! The recipient list of a send to several (empty for one).
    QString details;
    std::vector<QString> lines;
    std::vector<qreal> line_ends;
    int label_width{0};
};

//! Presses Send and answers the confirmation, if one comes up, with
//! `answer` once Yes can be pressed (Cancel at once).
Confirmation SendAndAnswer(SendCoinsDialog& page, QMessageBox::StandardButton answer)
{
    Confirmation seen;
    // Watches only while Send runs: no confirmation may come at all.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->button(QMessageBox::Yes)) return;
        if (answer == QMessageBox::Yes && !box->button(QMessageBox::Yes)->isEnabled()) return;
        seen.text = box->text();
        seen.details = box->detailedText();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        EXPECT_NE(label, nullptr);
        // The document the label paints its rich text from, as laid out.
        QTextDocument* doc = label ? label->findChild<QTextDocument*>() : nullptr;
        EXPECT_NE(doc, nullptr);
        if (doc) {
            // What of the label lies inside the box: a label wider than the
            // screen is cut off by the box's edge.
            seen.label_width = std::min(label->contentsRect().width(),
                                        box->width() - label->mapTo(box, label->contentsRect().topLeft()).x());
            doc->size(); // the whole document laid out
            for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
                QTextLayout* layout = block.layout();
                for (int i = 0; layout && i < layout->lineCount(); ++i) {
                    const QTextLine line = layout->lineAt(i);
                    seen.lines.push_back(block.text().mid(line.textStart(), line.textLength()));
                    seen.line_ends.push_back(line.x() + line.naturalTextWidth());
                }
            }
        }
        watcher.stop();
        box->button(answer)->click();
    });
    watcher.start(10);
    QTest::mouseClick(Child<QPushButton>(page, "sendButton"), Qt::LeftButton);
    return seen;
}

//! Every message a send shows, from the page and from the wallet model
//! (which the wallet view shows alike): text and style.
using Messages = std::vector<std::pair<QString, unsigned int>>;

//! SendAndAnswer, collecting into `messages` every message the send shows.
Confirmation SendAndCollect(SendCoinsDialog& page, WalletModel& model, QMessageBox::StandardButton answer,
                            Messages& messages)
{
    const auto collect = [&](const QString&, const QString& text, unsigned int style) {
        messages.emplace_back(text, style);
    };
    const auto from_page = QObject::connect(&page, &SendCoinsDialog::message, collect);
    const auto from_model = QObject::connect(&model, &WalletModel::message, collect);
    const Confirmation seen = SendAndAnswer(page, answer);
    QObject::disconnect(from_page);
    QObject::disconnect(from_model);
    return seen;
}

//! Whether the confirmation shows `address` whole: its lines, in order,
//! spell it, and none of them is wider than the label.
::testing::AssertionResult ShowsWhole(const Confirmation& seen, const QString& address)
{
    QString spelled;
    for (size_t i = 0; i < seen.lines.size(); ++i) {
        // An address may stand in brackets, after a name ("to this wallet").
        QString line = seen.lines[i].trimmed();
        if (line.endsWith(QLatin1Char(')'))) line.chop(1);
        const bool part = !line.isEmpty() && (address.contains(line) || line.contains(address.left(8)));
        if (!part) continue;
        if (seen.line_ends[i] > seen.label_width) {
            return ::testing::AssertionFailure() << "line \"" << line.toStdString() << "\" ends at "
                                                 << seen.line_ends[i] << ", the label at " << seen.label_width;
        }
        // A first line may start with the amount: keep the address part.
        spelled += address.contains(line) ? line : line.mid(line.indexOf(address.left(8)));
    }
    if (spelled != address) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "shown: " << spelled.toStdString() << "\nwanted: " << address.toStdString() << "\nlines:";
        for (const QString& line : seen.lines) failure << "\n  " << line.toStdString();
        return failure;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

class SendPageTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s = new Shared;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, s->settings_dir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, s->settings_dir.path());

        s->fixture = std::make_unique<WalletFixture>();
        test::ChainFixture& node = s->fixture->Node();
        // Block 1's coinbase holds the supply; once mature it pays the
        // wallet five coins of 20.
        node.MineBlocks(101);
        const test::SpendableOutput supply = node.SpendableOutputs().at(0);
        const CTxDestination receive = s->fixture->NewDestination();
        EXPECT_TRUE(s->fixture->Wallet().SetAddressBook(receive, "", "receive"));
        std::vector<CTxOut> outputs(5, CTxOut(20 * COIN, GetScriptForDestination(receive)));
        outputs.emplace_back(supply.txout.nValue - 100 * COIN - COIN / 100, node.Script());
        node.Mine({node.Spend({supply}, outputs)});
        s->fixture->SyncWithValidationQueue();

        s->client_iface = interfaces::MakeWalletClient(s->fixture->Chain(), gArgs);
        s->node.client = s->client_iface.get();
        s->options = std::make_unique<OptionsModel>();
        s->client = std::make_unique<ClientModel>(s->node, s->options.get());
        auto stub = std::make_unique<StubWallet>(interfaces::MakeWallet(s->fixture->SharedWallet()));
        s->wallet = stub.get();
        s->model = std::make_unique<WalletModel>(std::move(stub), *s->client, nullptr);
        s->style = PlatformStyle::instantiate(QStringLiteral("other"));
    }

    static void TearDownTestSuite()
    {
        delete s->style;
        s->model.reset();
        s->client.reset();
        s->options.reset();
        s->client_iface.reset();
        s->fixture.reset();
        delete s;
        s = nullptr;
    }

    void SetUp() override
    {
        QSettings().clear();
        s->wallet->no_keys = false;
        s->wallet->legacy.reset();
        s->wallet->fee_reason.reset();
        s->wallet->fill_error = TransactionError::OK;
        s->wallet->commit_failure.reset();
        SetZodeActive(false);
    }
    void TearDown() override
    {
        GUIUtil::SetFileDialogForTesting(nullptr);
        QSettings().clear();
    }

    //! The extension block becomes active or not at a new tip, which the
    //! node tells (the client model keeps the state from the tip).
    static void SetZodeActive(bool active)
    {
        s->node.zode_active = active;
        s->node.block_tip.Raise(SynchronizationState::POST_INIT, interfaces::BlockTip{500, 0, uint256::ONE, active},
                                1.0);
    }

    std::unique_ptr<SendCoinsDialog> Page(bool with_model = true)
    {
        auto page = std::make_unique<SendCoinsDialog>(s->style);
        page->setClientModel(s->client.get());
        if (with_model) page->setModel(s->model.get());
        return page;
    }

    // Private parts of the page reached by the tests.
    static void Report(SendCoinsDialog& page, WalletModel::StatusCode status, const QString& arg)
    {
        page.processSendCoinsReturn(WalletModel::SendCoinsReturn(status), arg);
    }
    static void UpdateSmartFee(SendCoinsDialog& page) { page.updateSmartFeeLabel(); }
    static CCoinControl& Control(SendCoinsDialog& page) { return *page.m_coin_control; }
    static void UpdateState(SendCoinsDialog& page, CCoinControl& ctrl) { page.updateCoinControlState(ctrl); }
    static bool HasTransaction(SendCoinsDialog& page) { return page.m_current_transaction != nullptr; }
    static CAmount PreparedFee(SendCoinsDialog& page) { return page.m_current_transaction->getTransactionFee(); }

    int Unit() { return s->options->getDisplayUnit(); }
    void SetCoinControl(bool on)
    {
        s->options->setData(s->options->index(OptionsModel::CoinControlFeatures, 0), on);
    }

    struct Shared {
        QTemporaryDir settings_dir;
        std::unique_ptr<WalletFixture> fixture;
        walletmodel_test::WalletNode node;
        std::unique_ptr<interfaces::WalletClient> client_iface;
        std::unique_ptr<OptionsModel> options;
        std::unique_ptr<ClientModel> client;
        std::unique_ptr<WalletModel> model;
        StubWallet* wallet{nullptr};
        const PlatformStyle* style{nullptr};
    };
    static Shared* s;
};

SendPageTest::Shared* SendPageTest::s = nullptr;

// --- Results of preparing and committing ------------------------------------------

TEST_F(SendPageTest, EveryStatusIsWordedWithItsStyle)
{
    auto page = Page();
    const QString fee = ValtrinUnits::formatWithUnit(Unit(), 1234);
    const QString max_fee = ValtrinUnits::formatWithUnit(Unit(), s->model->wallet().getDefaultMaxTxFee());
    struct Case {
        WalletModel::StatusCode status;
        QString text;
        unsigned int style;
    };
    const std::vector<Case> cases{
        {WalletModel::InvalidAmount, QStringLiteral("The amount to pay must be larger than 0."), CClientUIInterface::MSG_WARNING},
        {WalletModel::InvalidAddress, QStringLiteral("The recipient address is not valid. Please recheck."), CClientUIInterface::MSG_WARNING},
        {WalletModel::AmountExceedsBalance, QStringLiteral("The amount exceeds your balance."), CClientUIInterface::MSG_WARNING},
        {WalletModel::AmountWithFeeExceedsBalance,
         QStringLiteral("The total exceeds your balance when the ") + fee + QStringLiteral(" transaction fee is included."),
         CClientUIInterface::MSG_WARNING},
        {WalletModel::DuplicateAddress, QStringLiteral("Duplicate address found: addresses should only be used once each."),
         CClientUIInterface::MSG_WARNING},
        {WalletModel::TransactionCreationFailed, QStringLiteral("Transaction creation failed!"), CClientUIInterface::MSG_ERROR},
        {WalletModel::AbsurdFee,
         QStringLiteral("A fee higher than ") + max_fee + QStringLiteral(" is considered an absurdly high fee."),
         CClientUIInterface::MSG_WARNING},
        {WalletModel::PaymentRequestExpired, QStringLiteral("Payment request expired."), CClientUIInterface::MSG_ERROR},
    };
    for (const Case& c : cases) {
        QSignalSpy spy(page.get(), &SendCoinsDialog::message);
        Report(*page, c.status, fee);
        ASSERT_EQ(spy.count(), 1) << c.status;
        EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("Send Coins"));
        EXPECT_EQ(spy.at(0).at(1).toString(), c.text);
        EXPECT_EQ(spy.at(0).at(2).toUInt(), c.style);
    }
    QSignalSpy spy(page.get(), &SendCoinsDialog::message);
    Report(*page, WalletModel::OK, fee);
    EXPECT_EQ(spy.count(), 0);
}

// --- Confirmation ----------------------------------------------------------------

TEST_F(SendPageTest, ConfirmationCountsDownBeforeYes)
{
    SendConfirmationDialog box(QStringLiteral("t"), QStringLiteral("q"), QString(), QString(),
                               SendCoinsDialog::SEND_CONFIRM_DELAY, QStringLiteral("Send"));
    QAbstractButton* yes = box.button(QMessageBox::Yes);
    ASSERT_NE(yes, nullptr);
    EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Cancel));
    // One step per second of the box's timer, driven here without waiting.
    const std::vector<std::pair<QString, bool>> steps{
        {QStringLiteral("Send (3)"), false}, {QStringLiteral("Send (2)"), false},
        {QStringLiteral("Send (1)"), false}, {QStringLiteral("Send"), true}};
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) {
            ASSERT_TRUE(QMetaObject::invokeMethod(&box, "countDown"));
        }
        EXPECT_EQ(yes->text(), steps[i].first);
        EXPECT_EQ(yes->isEnabled(), steps[i].second);
    }

    // And in real time: Yes is refused for the whole delay.
    SendConfirmationDialog timed(QStringLiteral("t"), QStringLiteral("q"), QString(), QString(), 1, QString());
    // Without a caption of its own the box keeps the button's text.
    EXPECT_EQ(timed.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes (1)"));
    QElapsedTimer clock;
    clock.start();
    ClickWhenEnabled(QMessageBox::Yes);
    EXPECT_EQ(timed.exec(), QMessageBox::Yes);
    EXPECT_GE(clock.elapsed(), 900);
}

// --- Fee section -------------------------------------------------------------------

TEST_F(SendPageTest, FeeChoicesAreRestoredAndMigrated)
{
    {
        auto page = Page(false);
        QSettings settings;
        EXPECT_EQ(settings.value(QStringLiteral("fFeeSectionMinimized")).toBool(), true);
        EXPECT_EQ(settings.value(QStringLiteral("nFeeRadio")).toInt(), 0);
        EXPECT_EQ(settings.value(QStringLiteral("nSmartFeeSliderPosition")).toInt(), 0);
        EXPECT_EQ(settings.value(QStringLiteral("nTransactionFee")).toLongLong(), 0);
        EXPECT_TRUE(Child<QRadioButton>(*page, "radioSmartFee")->isChecked());
    }

    const int default_index = SendCoinsDialog::getIndexForConfTarget(s->model->wallet().getConfirmTarget());
    struct Case {
        const char* name;
        std::optional<int> conf_target, slider;
        int index, blocks;
    };
    const std::vector<Case> cases{
        {"3 rounds up to 4 blocks", 3, std::nullopt, 1, 4},
        {"2000 is beyond the table: 1008", 2000, std::nullopt, 8, 1008},
        {"0 is the wallet's default", 0, std::nullopt, default_index, SendCoinsDialog::getConfTargetForIndex(default_index)},
        {"old slider 10 is target 15: 24 blocks", std::nullopt, 10, 4, 24},
    };
    for (const Case& c : cases) {
        QSettings().clear();
        if (c.conf_target) QSettings().setValue(QStringLiteral("nConfTarget"), *c.conf_target);
        if (c.slider) QSettings().setValue(QStringLiteral("nSmartFeeSliderPosition"), *c.slider);
        {
            auto page = Page();
            auto* selector = Child<QComboBox>(*page, "confTargetSelector");
            EXPECT_EQ(selector->count(), 9) << c.name;
            EXPECT_EQ(selector->currentIndex(), c.index) << c.name;
            EXPECT_TRUE(selector->currentText().endsWith(QStringLiteral("(%1 blocks)").arg(c.blocks))) << c.name;
            if (c.slider) {
                EXPECT_FALSE(QSettings().contains(QStringLiteral("nSmartFeeSliderPosition"))) << c.name;
                EXPECT_EQ(QSettings().value(QStringLiteral("nConfTarget")).toInt(), 15) << c.name;
            }
        }
        // The destructor keeps the selected target.
        EXPECT_EQ(QSettings().value(QStringLiteral("nConfTarget")).toInt(), c.blocks) << c.name;
    }

    // A custom fee from an earlier run selects the custom button; the
    // coin control then carries that rate and still the target.
    QSettings().clear();
    QSettings().setValue(QStringLiteral("nTransactionFee"), static_cast<qint64>(500000));
    auto page = Page();
    EXPECT_TRUE(Child<QRadioButton>(*page, "radioCustomFee")->isChecked());
    EXPECT_EQ(Child<ValtrinAmountField>(*page, "customFee")->value(), 500000);
    EXPECT_EQ(QSettings().value(QStringLiteral("nFeeRadio")).toInt(), 1);
    CCoinControl ctrl;
    UpdateState(*page, ctrl);
    ASSERT_TRUE(ctrl.m_feerate.has_value());
    EXPECT_EQ(ctrl.m_feerate->GetFeePerK(), 500000);
    EXPECT_EQ(ctrl.m_confirm_target, static_cast<unsigned int>(SendCoinsDialog::getConfTargetForIndex(
                                         Child<QComboBox>(*page, "confTargetSelector")->currentIndex())));
    Child<QRadioButton>(*page, "radioSmartFee")->click();
    UpdateState(*page, ctrl);
    EXPECT_FALSE(ctrl.m_feerate.has_value());
    EXPECT_FALSE(Child<ValtrinAmountField>(*page, "customFee")->findChild<QAbstractSpinBox*>()->isEnabled());
}

// A custom fee below the least fee rate the wallet pays stays as typed,
// marked with its reason, and nothing is sent at another rate: the send says
// why it does not go and builds nothing. At the least rate it goes on.
TEST_F(SendPageTest, CustomFeeBelowTheLeastIsKeptAndNotSent)
{
    auto page = Page();
    Child<QRadioButton>(*page, "radioCustomFee")->click();
    auto* fee = Child<ValtrinAmountField>(*page, "customFee");
    QAbstractSpinBox* box = fee->findChild<QAbstractSpinBox*>();
    const CAmount least = s->model->wallet().getRequiredFee(1000, 0);
    ASSERT_GT(least, 10);
    box->findChild<QLineEdit*>()->clear();
    QTest::keyClicks(box, ValtrinUnits::format(Unit(), least / 10, false, ValtrinUnits::SeparatorStyle::NEVER));
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box, &out);
    EXPECT_EQ(box->findChild<QLineEdit*>()->text().toStdString(),
              ValtrinUnits::format(Unit(), least / 10, false, ValtrinUnits::SeparatorStyle::ALWAYS).toStdString());
    EXPECT_FALSE(fee->validate());

    Entries(*page).at(0)->setAddress(QString::fromStdString(ForeignAddress()));
    Entries(*page).at(0)->setAmount(COIN);
    Messages messages;
    const Confirmation seen = SendAndCollect(*page, *s->model, QMessageBox::Cancel, messages);
    EXPECT_TRUE(seen.text.isEmpty()) << seen.text.toStdString();
    EXPECT_FALSE(HasTransaction(*page));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.at(0).first.toStdString(),
              "Custom fee per kilobyte: Less than the least amount allowed here, " +
                  ValtrinUnits::formatWithUnit(Unit(), least, false, ValtrinUnits::SeparatorStyle::ALWAYS)
                      .toStdString() +
                  ".");
    EXPECT_EQ(messages.at(0).second, static_cast<unsigned int>(CClientUIInterface::MSG_WARNING));
    // The section opens to show the marked field.
    EXPECT_TRUE(Child<QFrame>(*page, "frameFeeSelection")->isVisibleTo(page.get()));

    fee->setValue(least);
    messages.clear();
    const Confirmation at_least = SendAndCollect(*page, *s->model, QMessageBox::Cancel, messages);
    EXPECT_FALSE(at_least.text.isEmpty());
    EXPECT_TRUE(messages.empty());
}

// An amount the field holds but no payment may carry is refused with its
// reason, in one message and in the field's tool tip: nothing is built.
TEST_F(SendPageTest, RefusedAmountsSayWhy)
{
    auto page = Page();
    SendCoinsEntry* row = Entries(*page).at(0);
    const QString to = QString::fromStdString(ForeignAddress());
    row->setAddress(to);
    const CAmount least = GUIUtil::dustThreshold(s->model->node(), to);
    ASSERT_GT(least, 1);
    const struct {
        CAmount amount;
        QString reason;
    } cases[] = {
        {1, QStringLiteral("The amount is below the least amount a payment may carry, %1.")
                .arg(ValtrinUnits::formatWithUnit(Unit(), least, false, ValtrinUnits::SeparatorStyle::ALWAYS))},
        {0, QStringLiteral("The amount to pay must be larger than 0.")},
    };
    auto* box = Child<ValtrinAmountField>(*row, "payAmount")->findChild<QAbstractSpinBox*>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        row->setAmount(c.amount);
        Messages messages;
        const Confirmation seen = SendAndCollect(*page, *s->model, QMessageBox::Cancel, messages);
        EXPECT_TRUE(seen.text.isEmpty()) << seen.text.toStdString();
        EXPECT_FALSE(HasTransaction(*page));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages.at(0).first.toStdString(), c.reason.toStdString());
        EXPECT_EQ(box->toolTip().toStdString(), c.reason.toStdString());
    }
    // The least amount itself is a payment the row takes.
    row->setAmount(least);
    EXPECT_TRUE(row->validate(s->model->node()));
    EXPECT_TRUE(row->amountProblem().isEmpty());
}

TEST_F(SendPageTest, FallbackWarningColourFollowsTheTextLightness)
{
    auto page = Page();
    auto* warning = Child<QLabel>(*page, "fallbackFeeWarningLabel");
    auto* estimation = Child<QLabel>(*page, "labelFeeEstimation");
    page->show();
    s->wallet->fee_reason = FeeReason::FALLBACK;
    const std::vector<std::pair<QColor, QString>> cases{{QColor(0, 0, 0), QStringLiteral("#ffb030")},
                                                       {QColor(255, 255, 255), QStringLiteral("#cc5b1e")}};
    for (const auto& [text_colour, expected] : cases) {
        warning->setStyleSheet(QString());
        QPalette palette = warning->palette();
        palette.setColor(QPalette::WindowText, text_colour);
        warning->setPalette(palette);
        UpdateSmartFee(*page);
        EXPECT_TRUE(warning->isVisible());
        EXPECT_EQ(warning->styleSheet(), QStringLiteral("QLabel { color: ") + expected + QStringLiteral("; }"));
        EXPECT_TRUE(estimation->text().isEmpty());
    }
    s->wallet->fee_reason = FeeReason::CONSERVATIVE;
    UpdateSmartFee(*page);
    EXPECT_FALSE(warning->isVisible());
    EXPECT_TRUE(estimation->text().startsWith(QStringLiteral("Estimated to begin confirmation within")));
    EXPECT_TRUE(Child<QLabel>(*page, "labelSmartFee")->text().endsWith(QStringLiteral("/kB")));
}

// --- Rows ----------------------------------------------------------------------------

TEST_F(SendPageTest, PageAlwaysKeepsARowAndPegOutKeepsOne)
{
    SetZodeActive(true);
    auto page = Page();
    ASSERT_EQ(Entries(*page).size(), 1u);
    SendCoinsEntry* only = Entries(*page).at(0);
    QMetaObject::invokeMethod(only, "removeEntry", Q_ARG(SendCoinsEntry*, only));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(Entries(*page).size(), 1u);
    EXPECT_NE(Entries(*page).at(0), only);

    Child<QPushButton>(*page, "addButton")->click();
    Child<QPushButton>(*page, "addButton")->click();
    ASSERT_EQ(Entries(*page).size(), 3u);

    // Peg-out: one row only, Add Recipient adds nothing.
    auto* pegout = Child<QPushButton>(*page, "pushButtonZODEPegOut");
    pegout->click();
    EXPECT_EQ(Entries(*page).size(), 1u);
    EXPECT_EQ(page->addEntry(), nullptr);

    // A payment request, or a send to an address of the book, ends the
    // peg-out and takes its row rather than being lost.
    const std::vector<std::pair<const char*, std::function<void(const QString&)>>> requests{
        {"payment request",
         [&](const QString& to) { page->handlePaymentRequest(SendCoinsRecipient(to, QString(), COIN, QString())); }},
        {"address from the book", [&](const QString& to) { page->setAddress(to); }},
    };
    for (const auto& [name, request] : requests) {
        if (!pegout->isChecked()) pegout->click();
        ASSERT_EQ(Entries(*page).at(0)->getValue().type, SendCoinsRecipient::ZODE_PEGOUT) << name;
        const QString to = QString::fromStdString(ForeignAddress());
        request(to);
        EXPECT_FALSE(pegout->isChecked()) << name;
        ASSERT_EQ(Entries(*page).size(), 1u) << name;
        EXPECT_EQ(Entries(*page).at(0)->getValue().type, SendCoinsRecipient::REGULAR) << name;
        EXPECT_EQ(Entries(*page).at(0)->getValue().address.toStdString(), to.toStdString()) << name;
    }
    pegout->click();

    // Clear All: one regular empty row, pegs off, no coins selected.
    Control(*page).Select(OutputIndex(COutPoint(uint256::ONE, 0)));
    Child<QPushButton>(*page, "clearButton")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(Entries(*page).size(), 1u);
    EXPECT_TRUE(Entries(*page).at(0)->isClear());
    EXPECT_FALSE(Child<QPushButton>(*page, "pushButtonZODEPegOut")->isChecked());
    EXPECT_FALSE(Control(*page).HasSelected());

    // Before activation both peg buttons are off, each with its reason.
    SetZodeActive(false);
    auto before = Page();
    const std::vector<std::pair<const char*, QString>> pegs{
        {"pushButtonZODEPegIn", QStringLiteral("Peg-In is not available until ZODE activation")},
        {"pushButtonZODEPegOut", QStringLiteral("Peg-Out is not available until ZODE activation")}};
    for (const auto& [name, tooltip] : pegs) {
        EXPECT_FALSE(Child<QPushButton>(*before, name)->isEnabled()) << name;
        EXPECT_EQ(Child<QPushButton>(*before, name)->toolTip(), tooltip) << name;
    }
}

TEST_F(SendPageTest, UseAvailableBalanceLeavesTheOtherRows)
{
    auto page = Page();
    page->addEntry();
    auto rows = Entries(*page);
    ASSERT_EQ(rows.size(), 2u);
    rows[1]->setAmount(30 * COIN);
    QMetaObject::invokeMethod(rows[0], "useAvailableBalance", Q_ARG(SendCoinsEntry*, rows[0]));
    EXPECT_EQ(rows[0]->getValue().amount, s->model->wallet().getAvailableBalance(CCoinControl()) - 30 * COIN);
    EXPECT_TRUE(rows[0]->getValue().fSubtractFeeFromAmount);

    // Other rows asking for more than 64 bits together leave nothing.
    page->addEntry();
    rows = Entries(*page);
    ASSERT_EQ(rows.size(), 3u);
    rows[1]->setAmount(MAX_MONEY);
    rows[2]->setAmount(MAX_MONEY);
    QSignalSpy messages(page.get(), &SendCoinsDialog::message);
    QMetaObject::invokeMethod(rows[0], "useAvailableBalance", Q_ARG(SendCoinsEntry*, rows[0]));
    EXPECT_EQ(rows[0]->getValue().amount, 0);
    // An empty fill says why.
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(1).toString().toStdString(),
              "The other recipients already take the whole available balance, " +
                  ValtrinUnits::formatWithUnit(Unit(), s->model->wallet().getAvailableBalance(CCoinControl()))
                      .toStdString() +
                  ".");
}

TEST_F(SendPageTest, BalanceOfAKeylessWalletIsWatchOnlyOnlyWhenLegacy)
{
    struct Case {
        const char* name;
        bool no_keys, legacy;
        QString caption;
        CAmount interfaces::WalletBalances::*shown;
    };
    const std::vector<Case> cases{
        {"legacy with keys", false, true, QStringLiteral("Balance:"), &interfaces::WalletBalances::balance},
        {"legacy without keys", true, true, QStringLiteral("Watch-only balance:"),
         &interfaces::WalletBalances::watch_only_balance},
        // A descriptor wallet has no separate watch-only balance.
        {"descriptors without keys", true, false, QStringLiteral("Balance:"), &interfaces::WalletBalances::balance},
    };
    const interfaces::WalletBalances balances = s->model->wallet().getBalances();
    ASSERT_NE(balances.balance, balances.watch_only_balance);
    for (const Case& c : cases) {
        s->wallet->no_keys = c.no_keys;
        s->wallet->legacy = c.legacy;
        auto page = Page();
        EXPECT_EQ(Child<QLabel>(*page, "labelBalanceName")->text().toStdString(), c.caption.toStdString()) << c.name;
        EXPECT_EQ(Child<QLabel>(*page, "labelBalance")->text().toStdString(),
                  ValtrinUnits::formatWithUnit(Unit(), balances.*c.shown).toStdString())
            << c.name;
    }
}

TEST_F(SendPageTest, PegFlagsFollowTheButtonsOfTheLastBalanceUse)
{
    SetZodeActive(true);
    const CAmount everything = s->model->wallet().getAvailableBalance(CCoinControl());
    ASSERT_GT(everything, 0);
    const auto use_all = [](SendCoinsDialog& page) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SendCoinsEntry* row = Entries(page).at(0);
        QMetaObject::invokeMethod(row, "useAvailableBalance", Q_ARG(SendCoinsEntry*, row));
        return row->getValue().amount;
    };

    struct Case {
        const char* name;
        std::function<void(SendCoinsDialog&)> leave;
        bool peg_in_after;
    };
    const std::vector<Case> cases{
        {"peg-out unchecked", [](SendCoinsDialog& p) { Child<QPushButton>(p, "pushButtonZODEPegOut")->click(); }, false},
        {"Clear All", [](SendCoinsDialog& p) { Child<QPushButton>(p, "clearButton")->click(); }, false},
        {"first row removed",
         [](SendCoinsDialog& p) {
             SendCoinsEntry* first = Entries(p).at(0);
             QMetaObject::invokeMethod(first, "removeEntry", Q_ARG(SendCoinsEntry*, first));
         },
         false},
        {"payment request",
         [](SendCoinsDialog& p) {
             p.handlePaymentRequest(
                 SendCoinsRecipient(QString::fromStdString(ForeignAddress()), QString(), COIN, QString()));
         },
         false},
        {"peg-in clicked", [](SendCoinsDialog& p) { Child<QPushButton>(p, "pushButtonZODEPegIn")->click(); }, true},
    };
    for (const Case& c : cases) {
        auto page = Page();
        ASSERT_TRUE(Child<QPushButton>(*page, "pushButtonZODEPegIn")->isEnabled());
        Child<QPushButton>(*page, "pushButtonZODEPegOut")->click();
        // This wallet holds no extension-block coins: nothing to peg out.
        EXPECT_EQ(use_all(*page), 0) << c.name;
        EXPECT_TRUE(Control(*page).fPegOut) << c.name;
        EXPECT_FALSE(Control(*page).fPegIn) << c.name;

        c.leave(*page);
        EXPECT_FALSE(Control(*page).fPegOut) << c.name;
        EXPECT_FALSE(Control(*page).fPegIn) << c.name;
        // A send that is no peg-out counts the transparent coins again; a
        // peg-in leaves the fee of moving them aside.
        const CAmount counted = use_all(*page);
        if (c.peg_in_after) {
            EXPECT_GT(counted, 0) << c.name;
            EXPECT_LT(counted, everything) << c.name;
        } else {
            EXPECT_EQ(counted, everything) << c.name;
        }
        EXPECT_FALSE(Control(*page).fPegOut) << c.name;
        EXPECT_EQ(Control(*page).fPegIn, c.peg_in_after) << c.name;
    }
}

TEST_F(SendPageTest, SummaryValuesAreCopiedWithoutUnitOrEstimateMark)
{
    auto page = Page();
    struct Case {
        const char* label;
        QString shown, copied;
    };
    const QChar approx(0x2248);
    const std::vector<Case> cases{
        {"labelCoinControlQuantity", QStringLiteral("3"), QStringLiteral("3")},
        {"labelCoinControlAmount", QStringLiteral("1.00000000 QRV"), QStringLiteral("1.00000000")},
        {"labelCoinControlFee", approx + QStringLiteral("0.00000226 QRV"), QStringLiteral("0.00000226")},
        {"labelCoinControlAfterFee", approx + QStringLiteral("0.99999774 QRV"), QStringLiteral("0.99999774")},
        {"labelCoinControlBytes", approx + QStringLiteral("225"), QStringLiteral("225")},
        {"labelCoinControlLowOutput", QStringLiteral("no"), QStringLiteral("no")},
        {"labelCoinControlChange", approx + QStringLiteral("0.5 QRV"), QStringLiteral("0.5")},
    };
    for (const Case& c : cases) {
        auto* label = Child<QLabel>(*page, c.label);
        label->setText(c.shown);
        ASSERT_EQ(label->actions().size(), 1) << c.label;
        QApplication::clipboard()->clear();
        label->actions().at(0)->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), c.copied) << c.label;
    }
}

// --- Send flow -----------------------------------------------------------------------

// An amount the field cannot hold (beyond the largest amount, finer than the
// unit) stays as typed, marked, and stops the send before a transaction is
// made or a confirmation asked for: never the send of an amount not typed.
TEST_F(SendPageTest, AmountTheFieldCannotHoldStopsTheSendAsTyped)
{
    auto page = Page();
    SendCoinsEntry* row = Entries(*page).at(0);
    row->setAddress(QString::fromStdString(ForeignAddress()));
    auto* field = Child<ValtrinAmountField>(*row, "payAmount");
    auto* box = field->findChild<QAbstractSpinBox*>();
    auto* editor = box->findChild<QLineEdit*>();

    // Any window that comes up is recorded and closed.
    QStringList shown;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible()) return;
        shown << modal->windowTitle();
        modal->reject();
    });
    closer.start(10);

    for (const char* typed : {"80000000000", "75000000001.00000001", "1.000000001"}) {
        editor->clear();
        QTest::keyClicks(box, QString::fromLatin1(typed));
        QTest::mouseClick(Child<QPushButton>(*page, "sendButton"), Qt::LeftButton);
        EXPECT_EQ(editor->text().toStdString(), typed);
        EXPECT_FALSE(box->styleSheet().isEmpty()) << typed; // marked invalid
        EXPECT_FALSE(HasTransaction(*page)) << typed;
        EXPECT_TRUE(shown.isEmpty()) << typed << ": " << shown.join(QStringLiteral(", ")).toStdString();
        shown.clear();
    }
}

TEST_F(SendPageTest, ConfirmedSendCommitsAndClears)
{
    auto page = Page();
    SendCoinsEntry* row = Entries(*page).at(0);
    const QString to = QString::fromStdString(ForeignAddress());
    row->setAddress(to);
    row->setAmount(COIN);

    // Cancel keeps the row and allows pasted requests again.
    QString question;
    AnswerModals([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return false;
        question = box->text();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm send coins"));
        box->button(QMessageBox::Cancel)->click();
        return true;
    });
    std::vector<uint256> sent;
    QObject::connect(page.get(), &SendCoinsDialog::coinsSent, [&](const uint256& txid) { sent.push_back(txid); });
    QTest::mouseClick(Child<QPushButton>(*page, "sendButton"), Qt::LeftButton);
    EXPECT_TRUE(question.startsWith(QStringLiteral("Are you sure you want to send?")));
    EXPECT_TRUE(PlainText(question).contains(QStringLiteral(" to ") + to)) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("Total Amount")));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(row->getValue().address, to);
    EXPECT_TRUE(HasTransaction(*page));

    ClickWhenEnabled(QMessageBox::Yes);
    QTest::mouseClick(Child<QPushButton>(*page, "sendButton"), Qt::LeftButton);
    ASSERT_EQ(sent.size(), 1u);
    const uint256 txid = sent.at(0);
    {
        LOCK(s->fixture->Wallet().cs_wallet);
        EXPECT_NE(s->fixture->Wallet().GetWalletTx(txid), nullptr);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(Entries(*page).size(), 1u);
    EXPECT_TRUE(Entries(*page).at(0)->isClear());
    EXPECT_FALSE(HasTransaction(*page));
}

// A commit that sends nothing says so in one message, with the wallet's
// reason, and the rows and the sending book stay as they were: the wallet
// file cannot be written (a full disk, which stops the node), or the memory
// pool refuses the transaction (the wallet keeps it abandoned).
TEST_F(SendPageTest, CommitThatSendsNothingSaysSoAndKeepsTheRows)
{
    const struct {
        const char* what;
        std::string reason;
    } cases[] = {
        {"write failed", "Transaction 00 could not be written to the wallet file; it was not sent"},
        {"pool refused", "The memory pool refused the transaction (min relay fee not met); it was not sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto page = Page();
        const QString to = QString::fromStdString(ForeignAddress());
        Entries(*page).at(0)->setAddress(to);
        Entries(*page).at(0)->setAmount(COIN);
        s->wallet->commit_failure = c.reason;
        const auto book_before = s->wallet->getAddresses().size();
        int sent = 0;
        const auto counter = QObject::connect(page.get(), &SendCoinsDialog::coinsSent, [&](const uint256&) { ++sent; });
        Messages messages;
        const Confirmation seen = SendAndCollect(*page, *s->model, QMessageBox::Yes, messages);
        QObject::disconnect(counter);
        EXPECT_FALSE(seen.text.isEmpty());
        EXPECT_EQ(sent, 0);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages.at(0).first.toStdString(), c.reason);
        EXPECT_EQ(messages.at(0).second, static_cast<unsigned int>(CClientUIInterface::MSG_ERROR));
        EXPECT_EQ(s->wallet->getAddresses().size(), book_before);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(Entries(*page).size(), 1u);
        EXPECT_EQ(Entries(*page).at(0)->getValue().address, to);
    }
}

TEST_F(SendPageTest, SendingTheWholeBalanceNamesTheMissingFee)
{
    auto page = Page();
    SendCoinsEntry* row = Entries(*page).at(0);
    row->setAddress(QString::fromStdString(ForeignAddress()));
    const CAmount everything = s->model->wallet().getAvailableBalance(CCoinControl());
    ASSERT_GT(everything, 0);
    row->setAmount(everything);

    Messages messages;
    const Confirmation seen = SendAndCollect(*page, *s->model, QMessageBox::Cancel, messages);

    EXPECT_TRUE(seen.text.isEmpty()) << seen.text.toStdString();
    ASSERT_TRUE(HasTransaction(*page));
    const CAmount fee = PreparedFee(*page);
    EXPECT_GT(fee, 0);
    ASSERT_EQ(messages.size(), 1u);
    const QString expected = QStringLiteral("The total exceeds your balance when the ") +
                             ValtrinUnits::formatWithUnit(Unit(), fee) +
                             QStringLiteral(" transaction fee is included.");
    EXPECT_EQ(messages.at(0).first.toStdString(), expected.toStdString());
    EXPECT_EQ(messages.at(0).second, static_cast<unsigned int>(CClientUIInterface::MSG_WARNING));
}

// A label of 184 characters without a blank: the confirmation cuts it with
// "…", so that no line runs past the box's edge; the address stays whole.
TEST_F(SendPageTest, ConfirmationCutsALongLabelWord)
{
    auto page = Page();
    const QString to = QString::fromStdString(ForeignAddress());
    const QString label(184, QLatin1Char('L'));
    Entries(*page).at(0)->setAddress(to);
    Child<QLineEdit>(*Entries(*page).at(0), "addAsLabel")->setText(label);
    Entries(*page).at(0)->setAmount(COIN);
    const Confirmation seen = SendAndAnswer(*page, QMessageBox::Cancel);
    ASSERT_FALSE(seen.text.isEmpty());
    EXPECT_FALSE(seen.text.contains(label)) << seen.text.toStdString();
    EXPECT_TRUE(seen.text.contains(label.left(39) + QStringLiteral("…"))) << seen.text.toStdString();
    bool label_shown = false;
    for (size_t i = 0; i < seen.lines.size(); ++i) {
        if (!seen.lines[i].contains(QStringLiteral("LLLL"))) continue;
        label_shown = true;
        EXPECT_LE(seen.line_ends[i], seen.label_width) << seen.lines[i].toStdString();
    }
    EXPECT_TRUE(label_shown);
    EXPECT_TRUE(ShowsWhole(seen, to));
}

// A send the wallet cannot build is one message: the failure with the
// wallet's reason, from the page alone.
TEST_F(SendPageTest, RefusedBuildIsOneMessageWithTheWalletsReason)
{
    SetZodeActive(true);
    auto page = Page();
    zode_test::SeedKeychain someone(wallet_test::Seed(71));
    Entries(*page).at(0)->setAddress(QString::fromStdString(ForeignAddress()));
    Entries(*page).at(0)->setAmount(COIN);
    SendCoinsEntry* row = page->addEntry();
    row->setAddress(QString::fromStdString(EncodeDestination(someone.GetAddress(3))));
    row->setAmount(COIN);

    Messages messages;
    const Confirmation seen = SendAndCollect(*page, *s->model, QMessageBox::Cancel, messages);

    EXPECT_TRUE(seen.text.isEmpty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.at(0).first.toStdString(),
              "Transaction creation failed: Only one ZODE recipient supported at this time: a stealth address must be the only recipient of its transaction");
    EXPECT_EQ(messages.at(0).second, static_cast<unsigned int>(CClientUIInterface::MSG_ERROR));
}

TEST_F(SendPageTest, BadPayToAddressSaysWhy)
{
    // A typing error: one character of a good address changed, keeping
    // the address's alphabet.
    const auto mistyped = [](std::string address, size_t pos) {
        address[pos] = address[pos] == 'q' ? 'p' : (address[pos] == '2' ? '3' : 'q');
        return QString::fromStdString(address);
    };
    CKey key;
    key.MakeNewKey(true);
    const PKHash legacy(key.GetPubKey());
    // The same key's address on the main network.
    const std::unique_ptr<const CChainParams> main = CreateChainParams(gArgs, CBaseChainParams::MAIN);
    std::vector<unsigned char> payload = main->Base58Prefix(CChainParams::PUBKEY_ADDRESS);
    payload.insert(payload.end(), legacy.begin(), legacy.end());
    const QString main_address = QString::fromStdString(EncodeBase58Check(payload));
    const std::string bech32 = ForeignAddress();

    const QString checksum = QStringLiteral("its checksum does not match, so a character is mistyped");
    struct Case {
        const char* name;
        QString address;
        CAmount amount;
        QString reason; // empty: nothing may be said against the address
    };
    const std::vector<Case> cases{
        {"a word", QStringLiteral("hello"), COIN, QStringLiteral("it is no Quorvalenton address")},
        {"an unknown prefix", QStringLiteral("qrvrt1notanaddress"), COIN, QStringLiteral("it is no Quorvalenton address")},
        {"empty", QString(), COIN, QStringLiteral("no address was entered")},
        {"bech32 typo", mistyped(bech32, bech32.size() - 3), COIN, checksum},
        {"legacy typo", mistyped(EncodeDestination(legacy), 10), COIN, checksum},
        {"main network", main_address, COIN,
         QStringLiteral("it is an address of the main network, not of the network in use")},
        {"good address, no amount", QString::fromStdString(ForeignAddress()), 0, QString()},
    };
    const QString prefix = QStringLiteral("The recipient address is not valid");
    for (const Case& c : cases) {
        auto page = Page();
        // A good row before the bad one: one message for the page.
        Entries(*page).at(0)->setAddress(QString::fromStdString(ForeignAddress()));
        Entries(*page).at(0)->setAmount(COIN);
        SendCoinsEntry* row = page->addEntry();
        row->setAddress(c.address);
        row->setAmount(c.amount);
        QSignalSpy messages(page.get(), &SendCoinsDialog::message);
        const Confirmation seen = SendAndAnswer(*page, QMessageBox::Cancel);
        EXPECT_TRUE(seen.text.isEmpty()) << c.name;
        EXPECT_FALSE(HasTransaction(*page)) << c.name;
        QStringList said;
        for (const QList<QVariant>& m : messages) {
            if (!m.at(1).toString().startsWith(prefix)) continue;
            said << m.at(1).toString();
            EXPECT_EQ(m.at(2).toUInt(), static_cast<unsigned int>(CClientUIInterface::MSG_WARNING)) << c.name;
        }
        const QStringList expected = c.reason.isEmpty() ? QStringList()
                                                        : QStringList{prefix + QStringLiteral(": ") + c.reason +
                                                                      QStringLiteral(". Please recheck.")};
        EXPECT_EQ(said.join(QLatin1Char('|')).toStdString(), expected.join(QLatin1Char('|')).toStdString()) << c.name;
    }
}

TEST_F(SendPageTest, KeylessWalletMakesAnUnsignedPsbt)
{
    s->wallet->no_keys = true;
    auto page = Page();
    EXPECT_EQ(Child<QPushButton>(*page, "sendButton")->text(), QStringLiteral("Cr&eate Unsigned"));
    EXPECT_EQ(Child<QLabel>(*page, "labelBalanceName")->text(), QStringLiteral("Watch-only balance:"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // A label from a payment URI must not steer the suggested file name.
    const QString to = QString::fromStdString(ForeignAddress());
    SendCoinsRecipient request(to, QStringLiteral("../../.config/autostart/x"), COIN, QString());

    struct Case {
        const char* name;
        QString chosen; // empty: cancelled
        bool written, cleared;
        unsigned int style;
    };
    const std::vector<Case> cases{
        {"cancelled save", QString(), false, false, 0},
        {"unwritable file", dir.filePath(QStringLiteral("missing/sub/out.psbt")), false, false,
         CClientUIInterface::MSG_ERROR},
        {"saved", dir.filePath(QStringLiteral("out.psbt")), true, true, CClientUIInterface::MSG_INFORMATION},
    };
    for (const Case& c : cases) {
        page->pasteEntry(request);
        QString suggested;
        GUIUtil::SetFileDialogForTesting([&](bool save, QWidget*, const QString&, const QString& proposed,
                                             const QString&, QString*) {
            EXPECT_TRUE(save);
            suggested = proposed;
            return c.chosen;
        });
        QString title;
        AnswerModals([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) return false;
            if (box->button(QMessageBox::Yes)) {
                title = box->windowTitle();
                if (!box->button(QMessageBox::Yes)->isEnabled()) return false;
                box->button(QMessageBox::Yes)->click();
                return false; // the PSBT box follows
            }
            EXPECT_EQ(box->text(), QStringLiteral("Unsigned Transaction"));
            box->button(QMessageBox::Save)->click();
            return true;
        });
        QApplication::clipboard()->clear();
        int sent = 0;
        const auto counter = QObject::connect(page.get(), &SendCoinsDialog::coinsSent, [&](const uint256&) { ++sent; });
        QSignalSpy messages(page.get(), &SendCoinsDialog::message);
        QTest::mouseClick(Child<QPushButton>(*page, "sendButton"), Qt::LeftButton);
        EXPECT_EQ(title, QStringLiteral("Confirm transaction proposal")) << c.name;
        QObject::disconnect(counter);
        EXPECT_EQ(sent, 0) << c.name;

        // The clipboard holds the Base64 PSBT whatever happens to the file.
        bool invalid = true;
        const std::string bytes = DecodeBase64(QApplication::clipboard()->text().toStdString(), &invalid);
        ASSERT_FALSE(invalid) << c.name;
        PartiallySignedTransaction psbt;
        std::string error;
        ASSERT_TRUE(DecodeRawPSBT(psbt, bytes, error)) << c.name << error;
        EXPECT_EQ(suggested, QStringLiteral("_.._.config_autostart_x-") + ValtrinUnits::formatWithUnit(Unit(), COIN) +
                                 QStringLiteral(".psbt"))
            << c.name;

        if (c.style) {
            ASSERT_EQ(messages.count(), 1) << c.name;
            EXPECT_EQ(messages.at(0).at(2).toUInt(), c.style) << c.name;
            if (c.style == CClientUIInterface::MSG_ERROR) {
                EXPECT_TRUE(messages.at(0).at(1).toString().contains(c.chosen)) << c.name;
            }
        }
        QFile file(c.chosen);
        EXPECT_EQ(!c.chosen.isEmpty() && file.open(QIODevice::ReadOnly) && file.readAll().toStdString() == bytes,
                  c.written)
            << c.name;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(Entries(*page).size(), 1u) << c.name;
        EXPECT_EQ(Entries(*page).at(0)->isClear(), c.cleared) << c.name;
        page->clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A failed unsigned fill says why and leaves the clipboard alone.
    s->wallet->fill_error = TransactionError::SIGHASH_MISMATCH;
    page->pasteEntry(request);
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
    ClickWhenEnabled(QMessageBox::Yes);
    QSignalSpy messages(page.get(), &SendCoinsDialog::message);
    QTest::mouseClick(Child<QPushButton>(*page, "sendButton"), Qt::LeftButton);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(2).toUInt(), static_cast<unsigned int>(CClientUIInterface::MSG_ERROR));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("untouched"));
    EXPECT_FALSE(Entries(*page).at(0)->isClear());
}

// --- Coin control and extension-block options --------------------------------------

TEST_F(SendPageTest, CustomChangeAddressIsCheckedAndConfirmed)
{
    auto page = Page();
    auto* box = Child<QCheckBox>(*page, "checkBoxCoinControlChange");
    auto* edit = Child<QLineEdit>(*page, "lineEditCoinControlChange");
    auto* label = Child<QLabel>(*page, "labelCoinControlChangeLabel");
    const CTxDestination own = s->fixture->NewDestination();
    const QString own_text = QString::fromStdString(EncodeDestination(own));
    const QString foreign = QString::fromStdString(ForeignAddress());

    box->setChecked(true);
    EXPECT_TRUE(edit->isEnabled());
    const auto type = [&](const QString& text) {
        edit->setText(text);
        Q_EMIT edit->textEdited(text);
    };

    type(QStringLiteral("nonsense"));
    EXPECT_EQ(label->text(), QStringLiteral("Warning: Invalid Quorvalenton address"));
    EXPECT_EQ(label->styleSheet(), QStringLiteral("QLabel{color:red;}"));
    EXPECT_TRUE(!IsValidDestination(Control(*page).destChange));

    type(own_text);
    EXPECT_EQ(label->text(), QStringLiteral("(no label)"));
    EXPECT_EQ(EncodeDestination(Control(*page).destChange), own_text.toStdString());

    // Another wallet's address: Cancel forgets it, Yes keeps it with the
    // warning.
    const std::vector<std::pair<QMessageBox::StandardButton, bool>> answers{{QMessageBox::Cancel, false},
                                                                            {QMessageBox::Yes, true}};
    for (const auto& [answer, used] : answers) {
        QString question;
        AnswerModals([&, answer = answer](QWidget* w) {
            auto* msg = qobject_cast<QMessageBox*>(w);
            if (!msg) return false;
            question = msg->windowTitle();
            msg->button(answer)->click();
            return true;
        });
        type(foreign);
        EXPECT_EQ(question, QStringLiteral("Confirm custom change address"));
        if (used) {
            EXPECT_EQ(label->text(), QStringLiteral("Warning: Unknown change address"));
            EXPECT_EQ(EncodeDestination(Control(*page).destChange), foreign.toStdString());
        } else {
            EXPECT_TRUE(edit->text().isEmpty());
            EXPECT_TRUE(label->text().isEmpty());
            EXPECT_TRUE(!IsValidDestination(Control(*page).destChange));
        }
    }

    // Unchecking forgets the destination; checking again re-validates.
    edit->setText(own_text);
    box->setChecked(false);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(!IsValidDestination(Control(*page).destChange));
    box->setChecked(true);
    EXPECT_EQ(EncodeDestination(Control(*page).destChange), own_text.toStdString());
}

TEST_F(SendPageTest, SelectedCoinsShowTheSummaryAndSwitchingOffResets)
{
    SetCoinControl(true);
    auto page = Page();
    page->show();
    auto* automatic = Child<QLabel>(*page, "labelCoinControlAutomaticallySelected");
    auto* summary = Child<QWidget>(*page, "widgetCoinControl");
    EXPECT_TRUE(Child<QFrame>(*page, "frameCoinControl")->isVisible());
    EXPECT_TRUE(automatic->isVisible());
    EXPECT_FALSE(summary->isVisible());

    const auto coins = s->model->wallet().listCoins();
    ASSERT_FALSE(coins.empty());
    const auto& [index, out] = coins.begin()->second.at(0);
    Control(*page).Select(index);
    Entries(*page).at(0)->setAmount(COIN);
    page->updateTabsAndLabels();
    EXPECT_FALSE(automatic->isVisible());
    EXPECT_TRUE(summary->isVisible());
    EXPECT_EQ(Child<QLabel>(*page, "labelCoinControlQuantity")->text(), QStringLiteral("1"));
    EXPECT_EQ(Child<QLabel>(*page, "labelCoinControlAmount")->text(), ValtrinUnits::formatWithUnit(Unit(), out.nValue));

    SetCoinControl(false);
    EXPECT_FALSE(Child<QFrame>(*page, "frameCoinControl")->isVisible());
    EXPECT_FALSE(Control(*page).HasSelected());
    SetCoinControl(true);
    EXPECT_TRUE(automatic->isVisible());
    EXPECT_FALSE(summary->isVisible());
    SetCoinControl(false);
}

TEST_F(SendPageTest, PegButtonsSwitchTheFirstRow)
{
    SetZodeActive(true);
    auto page = Page();
    auto* pegin = Child<QPushButton>(*page, "pushButtonZODEPegIn");
    auto* pegout = Child<QPushButton>(*page, "pushButtonZODEPegOut");
    EXPECT_TRUE(pegin->isEnabled());
    EXPECT_TRUE(pegin->toolTip().isEmpty());
    page->addEntry();
    page->addEntry();

    pegin->click();
    ASSERT_EQ(Entries(*page).size(), 3u);
    EXPECT_EQ(Entries(*page).at(0)->getValue().type, SendCoinsRecipient::ZODE_PEGIN);
    EXPECT_EQ(Entries(*page).at(1)->getValue().type, SendCoinsRecipient::REGULAR);

    auto* pay_to = Child<QLineEdit>(*Entries(*page).at(0), "payTo");
    const QString address_hint = pay_to->placeholderText();
    pegout->click();
    EXPECT_FALSE(pegin->isChecked());
    ASSERT_EQ(Entries(*page).size(), 1u);
    EXPECT_EQ(Entries(*page).at(0)->getValue().type, SendCoinsRecipient::ZODE_PEGOUT);
    // The peg-out's address is reserved when it is sent: the field only
    // names it as a hint, and a hint is no text to take for an address.
    EXPECT_EQ(pay_to->text(), QString());
    EXPECT_EQ(pay_to->placeholderText(), QStringLiteral("Peg-Out Address"));
    EXPECT_TRUE(pay_to->isReadOnly());
    EXPECT_FALSE(Entries(*page).at(0)->isClear());

    pegout->click();
    ASSERT_EQ(Entries(*page).size(), 1u);
    EXPECT_EQ(Entries(*page).at(0)->getValue().type, SendCoinsRecipient::REGULAR);
    EXPECT_TRUE(Entries(*page).at(0)->isClear());
    EXPECT_EQ(pay_to->placeholderText(), address_hint);
    EXPECT_FALSE(pay_to->isReadOnly());
    // Rows removed by the peg-out do not come back.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Entries(*page).size(), 1u);
}

// --- Across the extension block's activation ------------------------------------------

namespace {

//! The extension block is active as the chain state says, as the node
//! facade of the program answers.
class ChainNode : public walletmodel_test::WalletNode
{
public:
    bool isZODEActive() override
    {
        LOCK(cs_main);
        return ::ChainstateActive().IsZODEActive();
    }
};

//! The first block that carries an extension block, on regtest.
constexpr int ACTIVATION = 432;

//! The amount written (with its unit) right before or after `marker` in
//! `text`; -1 when there is none.
CAmount AmountNear(const QString& text, const QString& marker, bool before)
{
    const int at = text.indexOf(marker);
    if (at < 0) return -1;
    static const QRegularExpression before_marker(QStringLiteral("([0-9\\x{2009} ]+\\.[0-9]{8}) QRV$"));
    static const QRegularExpression after_marker(QStringLiteral("^([0-9\\x{2009} ]+\\.[0-9]{8}) QRV"));
    const QRegularExpressionMatch m =
        before ? before_marker.match(text.left(at)) : after_marker.match(text.mid(at + marker.size()));
    CAmount amount = -1;
    if (!m.hasMatch() || !ValtrinUnits::parse(ValtrinUnits::VTN, m.captured(1), &amount)) return -1;
    return amount;
}
CAmount AmountBefore(const QString& text, const QString& marker) { return AmountNear(text, marker, true); }
CAmount AmountAfter(const QString& text, const QString& marker) { return AmountNear(text, marker, false); }

} // namespace

class SendPageActivationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings_dir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings_dir.path());
        QSettings().clear();
        m_fixture = std::make_unique<WalletFixture>();
        m_fixture->Wallet().SetBroadcastTransactions(true);
        test::ChainFixture& node = m_fixture->Node();
        node.MineBlocks(COINBASE_MATURITY + 1);
        const test::SpendableOutput supply = node.SpendableOutputs().at(0);
        const CTxDestination receive = m_fixture->NewDestination();
        ASSERT_TRUE(m_fixture->Wallet().SetAddressBook(receive, "", "receive"));
        node.Mine({node.Spend({supply}, {CTxOut(100 * COIN, GetScriptForDestination(receive)),
                                         CTxOut(supply.txout.nValue - 100 * COIN - COIN / 100, node.Script())})});
        m_fixture->SyncWithValidationQueue();

        m_client_iface = interfaces::MakeWalletClient(m_fixture->Chain(), gArgs);
        m_node.client = m_client_iface.get();
        m_options = std::make_unique<OptionsModel>();
        m_client = std::make_unique<ClientModel>(m_node, m_options.get());
        m_model = std::make_unique<WalletModel>(interfaces::MakeWallet(m_fixture->SharedWallet()), *m_client, nullptr);
        m_style.reset(PlatformStyle::instantiate(QStringLiteral("other")));
        m_page = std::make_unique<SendCoinsDialog>(m_style.get());
        m_page->setClientModel(m_client.get());
        m_page->setModel(m_model.get());
    }
    void TearDown() override
    {
        m_page.reset();
        m_model.reset();
        m_client.reset();
        m_options.reset();
        m_client_iface.reset();
        m_fixture.reset();
        QSettings().clear();
    }

    //! Mines blocks up to `height`, `txs` in the first, and tells the node
    //! model of the new tip as the node does; returns once the page has
    //! heard of it.
    std::shared_ptr<const CBlock> MineTo(int height, const std::vector<CTransactionRef>& txs = {})
    {
        test::ChainFixture& node = m_fixture->Node();
        std::shared_ptr<const CBlock> first;
        while (node.Height() < height) {
            auto block = node.Mine(first ? std::vector<CTransactionRef>{} : txs);
            if (!first) first = block;
        }
        m_fixture->SyncWithValidationQueue();
        const interfaces::BlockTip tip{node.Height(), node.Tip()->GetBlockTime(), node.Tip()->GetBlockHash(),
                                       m_node.isZODEActive() ? 1 : 0};
        QSignalSpy tips(m_client.get(), &ClientModel::numBlocksChanged);
        m_node.block_tip.Raise(SynchronizationState::POST_INIT, tip, 1.0);
        EXPECT_TRUE(walletmodel_test::WaitFor([&] { return !tips.isEmpty() && tips.last().at(0).toInt() == height; }));
        return first;
    }

    QPushButton& PegIn() { return *Child<QPushButton>(*m_page, "pushButtonZODEPegIn"); }
    QPushButton& PegOut() { return *Child<QPushButton>(*m_page, "pushButtonZODEPegOut"); }

    //! Sends what the page holds, confirming; the confirmation and the id.
    std::pair<Confirmation, uint256> Send()
    {
        uint256 txid;
        const auto sent = QObject::connect(m_page.get(), &SendCoinsDialog::coinsSent,
                                           [&](const uint256& id) { txid = id; });
        Confirmation seen = SendAndAnswer(*m_page, QMessageBox::Yes);
        QObject::disconnect(sent);
        return {seen, txid};
    }

    //! The transaction the page prepared last, with its recipients; none
    //! when it holds none.
    const WalletModelTransaction* Prepared() { return m_page->m_current_transaction.get(); }

    CTransactionRef WalletTx(const uint256& txid)
    {
        LOCK(m_fixture->Wallet().cs_wallet);
        const CWalletTx* wtx = m_fixture->Wallet().GetWalletTx(txid);
        return wtx ? wtx->tx : nullptr;
    }

    QTemporaryDir m_settings_dir;
    std::unique_ptr<WalletFixture> m_fixture;
    ChainNode m_node;
    std::unique_ptr<interfaces::WalletClient> m_client_iface;
    std::unique_ptr<OptionsModel> m_options;
    std::unique_ptr<ClientModel> m_client;
    std::unique_ptr<WalletModel> m_model;
    std::unique_ptr<const PlatformStyle> m_style;
    std::unique_ptr<SendCoinsDialog> m_page;
};

TEST_F(SendPageActivationTest, PegInAtTheTipBeforeActivationThenASendInsideTheExtensionBlock)
{
    // The tip moves under the open page: the peg buttons open from the
    // height whose next block is the first extension block, which must
    // carry a peg-in.
    MineTo(ACTIVATION - 2);
    EXPECT_FALSE(PegIn().isEnabled());
    EXPECT_FALSE(PegOut().isEnabled());
    // The tool tips name the buttons as they are labelled.
    for (QPushButton* peg : {&PegIn(), &PegOut()}) {
        const QString name = peg->text().section(QLatin1Char(' '), 0, 0);
        EXPECT_TRUE(peg->toolTip().startsWith(name + QStringLiteral(" is not available")))
            << peg->toolTip().toStdString();
    }
    MineTo(ACTIVATION - 1);
    EXPECT_TRUE(PegIn().isEnabled());
    EXPECT_TRUE(PegOut().isEnabled());
    EXPECT_TRUE(PegIn().toolTip().isEmpty());
    EXPECT_TRUE(PegOut().toolTip().isEmpty());

    // Peg-in: the row shows the wallet's own stealth address.
    PegIn().click();
    SendCoinsEntry* row = Entries(*m_page).at(0);
    const SendCoinsRecipient pegin = row->getValue();
    ASSERT_EQ(pegin.type, SendCoinsRecipient::ZODE_PEGIN);
    const CTxDestination own = DecodeDestination(pegin.address.toStdString());
    ASSERT_NE(boost::get<StealthAddress>(&own), nullptr) << pegin.address.toStdString();
    EXPECT_EQ(WITH_LOCK(m_fixture->Wallet().cs_wallet, return m_fixture->Wallet().IsMine(own)), ISMINE_SPENDABLE);
    // The field holds the address alone: a copy of it is an address.
    EXPECT_EQ(Child<QLineEdit>(*row, "payTo")->text(), pegin.address);
    row->setAmount(10 * COIN);
    const std::pair<Confirmation, uint256> pegin_sent = Send();
    const uint256 pegin_txid = pegin_sent.second;
    EXPECT_TRUE(ShowsWhole(pegin_sent.first, pegin.address));
    const CTransactionRef pegin_tx = WalletTx(pegin_txid);
    ASSERT_TRUE(pegin_tx);
    ASSERT_TRUE(pegin_tx->HasZODETx());

    // The peg-in moves the whole coin it spends: the confirmation says what
    // goes into the extension block, and that the change goes there too.
    CAmount pegged_in = 0;
    for (const CTxOut& out : pegin_tx->vout) {
        if (out.scriptPubKey.IsZODEPegin()) pegged_in += out.nValue;
    }
    ASSERT_GT(pegged_in, 10 * COIN);
    // What moves in pays the extension block's fee there too.
    CAmount inside_fee = 0;
    for (const Kernel& kernel : pegin_tx->zode_tx.m_transaction->GetKernels()) inside_fee += kernel.GetFee();
    const QString said = PlainText(pegin_sent.first.text);
    EXPECT_TRUE(said.contains(QStringLiteral("10.00000000 QRV to this wallet"))) << said.toStdString();
    EXPECT_EQ(AmountBefore(said, QStringLiteral(" move from the transparent chain into the extension block (peg-in).")),
              pegged_in)
        << said.toStdString();
    EXPECT_EQ(AmountAfter(said, QStringLiteral("The change, ")), pegged_in - 10 * COIN - inside_fee)
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral(" goes back to this wallet in the extension block."))) << said.toStdString();

    const std::shared_ptr<const CBlock> block = MineTo(ACTIVATION, {pegin_tx});
    ASSERT_TRUE(block);
    EXPECT_TRUE(std::any_of(block->vtx.begin(), block->vtx.end(),
                            [&](const CTransactionRef& tx) { return tx->GetHash() == pegin_txid; }));
    EXPECT_EQ(m_fixture->Node().Height(), ACTIVATION);

    // Nothing is left on the transparent chain: another peg-in is refused,
    // and the refusal names the layer that is short and what it holds.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PegIn().click();
    Entries(*m_page).at(0)->setAmount(4 * COIN);
    QSignalSpy refusals(m_page.get(), &SendCoinsDialog::message);
    EXPECT_TRUE(SendAndAnswer(*m_page, QMessageBox::Cancel).text.isEmpty());
    ASSERT_EQ(refusals.count(), 1);
    EXPECT_EQ(refusals.at(0).at(1).toString().toStdString(),
              "The amount exceeds your balance on the transparent chain, " +
                  ValtrinUnits::formatWithUnit(m_options->getDisplayUnit(), 0).toStdString() +
                  ": a peg-in spends only transparent coins.");
    m_page->clear();

    // The peg-in's change stayed in the extension block too: the wallet's
    // coins are all there now, and a send to someone's stealth address is
    // a send inside the extension block, without transparent bytes. The
    // confirmation shows the address whole and the weight the fee paid for.
    zode_test::SeedKeychain someone(wallet_test::Seed(70));
    const QString their = QString::fromStdString(EncodeDestination(someone.GetAddress(5)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    row = Entries(*m_page).at(0);
    ASSERT_TRUE(row->isClear());
    row->setAddress(their);
    row->setAmount(COIN);
    const std::pair<Confirmation, uint256> sent = Send();
    EXPECT_TRUE(ShowsWhole(sent.first, their));
    const CTransactionRef tx = WalletTx(sent.second);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(tx->vin.empty());
    EXPECT_TRUE(tx->vout.empty());
    ASSERT_TRUE(tx->HasZODETx());
    const size_t weight = Weight::Calculate(tx->zode_tx.m_transaction->GetBody());
    EXPECT_GT(weight, 0u);
    const QRegularExpression fee_line(QStringLiteral("Transaction fee</b> \\(([^)]*)\\): "));
    const QRegularExpressionMatch fee = fee_line.match(sent.first.text);
    ASSERT_TRUE(fee.hasMatch()) << sent.first.text.toStdString();
    EXPECT_EQ(fee.captured(1).toStdString(), "ZODE weight " + std::to_string(weight));
}

TEST_F(SendPageActivationTest, PegInOnALockedWalletAsksForThePassphrase)
{
    const SecureString passphrase("peg in");
    ASSERT_TRUE(m_fixture->Wallet().EncryptWallet(passphrase));
    ASSERT_EQ(m_model->getEncryptionStatus(), WalletModel::Locked);
    StealthAddress unused;
    // Locked, the wallet cannot make its extension-block address.
    ASSERT_FALSE(m_model->wallet().getPeginAddress(unused));
    MineTo(ACTIVATION - 1);

    // The user answers the passphrase request, as the wallet view has them.
    int asked = 0;
    QObject::connect(m_model.get(), &WalletModel::requireUnlock, [&] {
        ++asked;
        EXPECT_TRUE(m_model->setWalletLocked(false, passphrase));
    });
    PegIn().click();
    EXPECT_EQ(asked, 1);
    const SendCoinsRecipient pegin = Entries(*m_page).at(0)->getValue();
    EXPECT_EQ(pegin.type, SendCoinsRecipient::ZODE_PEGIN);
    const CTxDestination own = DecodeDestination(pegin.address.toStdString());
    ASSERT_NE(boost::get<StealthAddress>(&own), nullptr) << pegin.address.toStdString();
    EXPECT_EQ(WITH_LOCK(m_fixture->Wallet().cs_wallet, return m_fixture->Wallet().IsMine(own)), ISMINE_SPENDABLE);
    // Unlocked only to make the address.
    EXPECT_EQ(m_model->getEncryptionStatus(), WalletModel::Locked);
}

// A peg-out of more than the extension block holds, on a locked wallet, is
// refused with its reason before the passphrase is asked for.
TEST_F(SendPageActivationTest, OverBalancePegOutIsRefusedBeforeThePassphrase)
{
    ASSERT_TRUE(m_fixture->Wallet().EncryptWallet(SecureString("peg out")));
    MineTo(ACTIVATION - 1);
    int asked = 0;
    QObject::connect(m_model.get(), &WalletModel::requireUnlock, [&] { ++asked; });
    PegOut().click();
    Entries(*m_page).at(0)->setAmount(5 * COIN);
    QSignalSpy refusals(m_page.get(), &SendCoinsDialog::message);
    EXPECT_TRUE(SendAndAnswer(*m_page, QMessageBox::Cancel).text.isEmpty());
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(refusals.count(), 1);
    EXPECT_EQ(refusals.at(0).at(1).toString().toStdString(),
              "The amount exceeds your balance in the extension block, " +
                  ValtrinUnits::formatWithUnit(m_options->getDisplayUnit(), 0).toStdString() +
                  ": a peg-out spends only coins of the extension block.");
}

// The page follows the tip while another thread holds the node's lock, as a
// step of connecting blocks does for a while: it reads the client model's
// cached state, so the window never waits for the node. (Asked of the node,
// the page would wait until the holder gives up, which it reports.)
TEST_F(SendPageActivationTest, TipsAreFollowedWithoutTheNodesLock)
{
    MineTo(ACTIVATION - 1);
    for (const SynchronizationState state : {SynchronizationState::INIT_DOWNLOAD, SynchronizationState::POST_INIT}) {
        std::promise<void> shown;
        std::promise<void> holding;
        bool gave_up = false;
        std::thread holder([&] {
            LOCK(cs_main);
            holding.set_value();
            gave_up = shown.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::timeout;
        });
        holding.get_future().wait();
        Q_EMIT m_client->numBlocksChanged(ACTIVATION - 1, QDateTime::currentDateTime(), 1.0, /*header=*/false, state);
        const bool enabled = PegIn().isEnabled();
        shown.set_value();
        holder.join();
        EXPECT_FALSE(gave_up) << "the page waited for the node's lock";
        EXPECT_TRUE(enabled);
    }
}

// "Use available balance" on a peg-in row of a locked wallet: the amount is
// what the whole transparent balance leaves after the move's fee, and the
// send of it spends every transparent coin, small ones included: nothing
// stays behind on the transparent chain and the change in the extension
// block is nothing. Without the passphrase the amount stays as it was, and
// the page says why.
TEST_F(SendPageActivationTest, UseAvailableBalanceOnAPegInMovesEveryTransparentCoin)
{
    test::ChainFixture& node = m_fixture->Node();
    const CTxDestination receive = m_fixture->NewDestination();
    ASSERT_TRUE(m_fixture->Wallet().SetAddressBook(receive, "", "receive"));
    const CScript to_wallet = GetScriptForDestination(receive);
    // Coins of very different sizes beside the 100 the fixture paid: a
    // selection for less than the whole leaves the smallest ones out.
    const std::vector<CAmount> coins{7'050, 53'300, 30'000'000, 250'000'000, 7 * COIN};
    const CAmount typed = 3 * COIN;
    const test::SpendableOutput supply = node.SpendableOutputs().at(0);
    std::vector<CTxOut> outputs;
    CAmount paid = 0;
    for (const CAmount coin : coins) {
        outputs.emplace_back(coin, to_wallet);
        paid += coin;
    }
    outputs.emplace_back(supply.txout.nValue - paid - COIN / 100, node.Script());
    node.Mine({node.Spend({supply}, outputs)});
    MineTo(ACTIVATION - 1);

    const SecureString passphrase("peg in");
    ASSERT_TRUE(m_fixture->Wallet().EncryptWallet(passphrase));
    int asked = 0;
    QObject::connect(m_model.get(), &WalletModel::requireUnlock, [&] {
        ++asked;
        EXPECT_TRUE(m_model->setWalletLocked(false, passphrase));
    });
    CCoinControl transparent;
    transparent.fPegIn = true;
    const CAmount balance = m_model->wallet().getAvailableBalance(transparent);
    ASSERT_EQ(balance, 100 * COIN + paid);

    PegIn().click();
    ASSERT_EQ(asked, 1); // the row's address
    ASSERT_EQ(m_model->getEncryptionStatus(), WalletModel::Locked);
    SendCoinsEntry* row = Entries(*m_page).at(0);
    row->setAmount(typed);
    {
        // The passphrase refused.
        QObject::disconnect(m_model.get(), &WalletModel::requireUnlock, nullptr, nullptr);
        QSignalSpy said(m_page.get(), &SendCoinsDialog::message);
        QMetaObject::invokeMethod(m_page.get(), "useAvailableBalance", Q_ARG(SendCoinsEntry*, row));
        EXPECT_EQ(row->getValue().amount, typed);
        ASSERT_EQ(said.count(), 1);
        EXPECT_EQ(said.at(0).at(1).toString().toStdString(),
                  "The wallet must be unlocked to work out the fee of moving the whole balance.");
        QObject::connect(m_model.get(), &WalletModel::requireUnlock, [&] {
            ++asked;
            EXPECT_TRUE(m_model->setWalletLocked(false, passphrase));
        });
    }
    QSignalSpy refusals(m_page.get(), &SendCoinsDialog::message);
    QMetaObject::invokeMethod(m_page.get(), "useAvailableBalance", Q_ARG(SendCoinsEntry*, row));
    // Sizing the move needs the wallet's change address, so the passphrase.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(m_model->getEncryptionStatus(), WalletModel::Locked);
    for (const QList<QVariant>& refusal : refusals) ADD_FAILURE() << refusal.at(1).toString().toStdString();
    const CAmount amount = row->getValue().amount;
    EXPECT_GT(amount, balance - COIN / 100);
    EXPECT_LT(amount, balance);

    const std::pair<Confirmation, uint256> sent = Send();
    const CTransactionRef tx = WalletTx(sent.second);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->vin.size(), coins.size() + 1) << "not every transparent coin was spent";
    MineTo(ACTIVATION, {tx});
    EXPECT_EQ(m_model->wallet().getAvailableBalance(transparent), 0);
    // The row's amount went in, and the fees are all the rest.
    CAmount pegged_in = 0;
    for (const CTxOut& out : tx->vout) {
        if (out.scriptPubKey.IsZODEPegin()) pegged_in += out.nValue;
    }
    CAmount inside_fee = 0;
    for (const Kernel& kernel : tx->zode_tx.m_transaction->GetKernels()) inside_fee += kernel.GetFee();
    EXPECT_EQ(pegged_in - inside_fee, amount) << "change went into the extension block";
}

// The passphrase refused (the unlock dialog cancelled), the wallet has no
// peg-in address to show: the row stays an ordinary, empty recipient, and
// the button does not claim a peg-in the row does not make.
TEST_F(SendPageActivationTest, PegInWithoutThePassphraseLeavesTheButtonUp)
{
    ASSERT_TRUE(m_fixture->Wallet().EncryptWallet(SecureString("peg in")));
    ASSERT_EQ(m_model->getEncryptionStatus(), WalletModel::Locked);
    MineTo(ACTIVATION - 1);
    int asked = 0;
    QObject::connect(m_model.get(), &WalletModel::requireUnlock, [&] { ++asked; });
    PegIn().click();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(PegIn().isChecked());
    EXPECT_EQ(Entries(*m_page).at(0)->getValue().type, SendCoinsRecipient::REGULAR);
    EXPECT_TRUE(Entries(*m_page).at(0)->isClear());
    EXPECT_EQ(m_model->getEncryptionStatus(), WalletModel::Locked);
}

namespace {

//! Answers every modal widget that comes up while it lives with `answer`;
//! stops when it goes, so nothing is left to answer a later box.
class ScopedAnswerer
{
public:
    explicit ScopedAnswerer(std::function<void(QWidget*)> answer)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [answer] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible()) answer(modal);
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

//! Opens the address book of `row` and chooses the row of `address`, as the
//! user does.
void ChooseInAddressBook(SendCoinsEntry& row, const QString& address)
{
    ScopedAnswerer choose([&](QWidget* w) {
        auto* book = qobject_cast<AddressBookPage*>(w);
        auto* table = book ? book->findChild<QTableView*>(QStringLiteral("tableView")) : nullptr;
        if (!table) return;
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            if (table->model()->index(r, AddressTableModel::Address).data().toString() == address) {
                table->selectRow(r);
            }
        }
        book->accept();
    });
    QTest::mouseClick(Child<QToolButton>(row, "addressBookButton"), Qt::LeftButton);
}

} // namespace

// While a peg mode is checked, an address that comes from the clipboard, the
// address book or a payment request is never shown where the wallet pays
// itself: the peg row takes none, and a request ends the peg mode and is
// paid as asked. What the confirmation names is what the transaction pays;
// the wallet's own destination is called "this wallet" and carries no
// contact's label; no own address enters the book for sending.
TEST_F(SendPageActivationTest, PegModesPayWhatTheConfirmationNames)
{
    CKey key;
    key.MakeNewKey(true);
    const CTxDestination bob = PKHash(key.GetPubKey());
    const QString bob_text = QString::fromStdString(EncodeDestination(bob));
    const CScript bob_script = GetScriptForDestination(bob);
    const QString bob_label = QStringLiteral("Bob legacy");
    ASSERT_TRUE(m_model->wallet().setAddressBook(bob, bob_label.toStdString(), "send"));
    QCoreApplication::sendPostedEvents(); // the address table hears of Bob
    ASSERT_EQ(m_model->getAddressTableModel()->labelForAddress(bob_text), bob_label);

    interfaces::Wallet& wallet = m_model->wallet();
    const auto sending_book = [&] {
        std::set<std::string> out;
        for (const interfaces::WalletAddress& a : wallet.getAddresses()) {
            if (a.purpose == "send") out.insert(EncodeDestination(a.dest));
        }
        return out;
    };
    const auto own_with_bobs_label = [&] {
        for (const interfaces::WalletAddress& a : wallet.getAddresses()) {
            if (a.is_mine != ISMINE_NO && a.name == bob_label.toStdString()) return true;
        }
        return false;
    };
    const std::set<std::string> book{bob_text.toStdString()};
    ASSERT_EQ(sending_book(), book);
    uint256 last_sent;

    struct Source {
        const char* name;
        std::function<void(SendCoinsEntry&)> take;
    };
    const std::vector<Source> sources{
        {"paste",
         [&](SendCoinsEntry& row) {
             QApplication::clipboard()->setText(bob_text);
             QTest::mouseClick(Child<QToolButton>(row, "pasteButton"), Qt::LeftButton);
         }},
        // Bob's row chosen in the book, should the book open.
        {"address book", [&](SendCoinsEntry& row) { ChooseInAddressBook(row, bob_text); }},
        {"payment request",
         [&](SendCoinsEntry&) { m_page->handlePaymentRequest(SendCoinsRecipient(bob_text, bob_label, COIN, QString())); }},
    };

    // Fills a peg row with `source` and asks for the confirmation, answered
    // with `answer`; checks the rows, the confirmation and the prepared
    // transaction against each other. Returns the confirmation.
    const auto check = [&](QPushButton& peg, const Source& source, QMessageBox::StandardButton answer,
                           const std::string& name) {
        m_page->clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        peg.click();
        SendCoinsEntry* row = Entries(*m_page).at(0);
        EXPECT_NE(row->getValue().type, SendCoinsRecipient::REGULAR) << name;
        row->setAmount(COIN);
        source.take(*row);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A row that pays the wallet shows no contact's label.
        for (SendCoinsEntry* e : Entries(*m_page)) {
            if (e->isHidden() || e->getValue().type == SendCoinsRecipient::REGULAR) continue;
            EXPECT_NE(Child<QLineEdit>(*e, "addAsLabel")->text(), bob_label) << name;
        }

        uint256 txid;
        const auto sent = QObject::connect(m_page.get(), &SendCoinsDialog::coinsSent,
                                           [&](const uint256& id) { txid = id; });
        const Confirmation seen = SendAndAnswer(*m_page, answer);
        QObject::disconnect(sent);
        last_sent = txid;
        const QString shown = PlainText(seen.text) + PlainText(seen.details);
        EXPECT_FALSE(seen.text.isEmpty()) << name;

        CTransactionRef tx = answer == QMessageBox::Yes ? WalletTx(txid) : nullptr;
        QList<SendCoinsRecipient> recipients;
        if (answer != QMessageBox::Yes) {
            const WalletModelTransaction* prepared = Prepared();
            if (!prepared) {
                ADD_FAILURE() << name << ": nothing prepared";
                return seen;
            }
            tx = const_cast<WalletModelTransaction*>(prepared)->getWtx();
            recipients = prepared->getRecipients();
        }
        if (!tx) {
            ADD_FAILURE() << name << ": no transaction";
            return seen;
        }
        bool pays_bob = std::any_of(tx->vout.begin(), tx->vout.end(),
                                    [&](const CTxOut& out) { return out.scriptPubKey == bob_script; });
        if (tx->HasZODETx()) {
            for (const PegOutCoin& pegout : tx->zode_tx.GetPegOuts()) pays_bob |= pegout.GetScriptPubKey() == bob_script;
        }
        // Bob is named exactly when he is paid, his label only beside his
        // address; anyone else named is this wallet, called so.
        EXPECT_EQ(shown.contains(bob_text), pays_bob) << name << "\n" << shown.toStdString();
        for (int at = shown.indexOf(QLatin1Char('\'') + bob_label + QStringLiteral("' (")); at >= 0;
             at = shown.indexOf(QLatin1Char('\'') + bob_label + QStringLiteral("' ("), at + 1)) {
            EXPECT_EQ(shown.mid(at + bob_label.size() + 4, bob_text.size()), bob_text) << name << "\n"
                                                                                      << shown.toStdString();
        }
        for (const SendCoinsRecipient& rcp : recipients) {
            if (rcp.address == bob_text) continue;
            EXPECT_TRUE(m_model->isOwnDestination(DecodeDestination(rcp.address.toStdString())))
                << name << ": " << rcp.address.toStdString();
            EXPECT_TRUE(shown.contains(QStringLiteral(" to this wallet (") + rcp.address + QLatin1Char(')')))
                << name << "\n"
                << shown.toStdString();
        }
        return seen;
    };

    MineTo(ACTIVATION - 1);
    for (const Source& source : sources) check(PegIn(), source, QMessageBox::Cancel, std::string("peg-in, ") + source.name);
    // Committed: neither the wallet's stealth address nor any other own
    // address enters the book for sending, or takes Bob's label.
    check(PegIn(), sources.at(0), QMessageBox::Yes, "peg-in, paste, sent");
    EXPECT_EQ(sending_book(), book);
    EXPECT_FALSE(own_with_bobs_label());

    // The peg-in carries the activation block; the wallet's coins are in the
    // extension block now, from where a peg-out pays a new address of its own.
    std::vector<CTransactionRef> pool;
    {
        LOCK(m_fixture->Node().Mempool().cs);
        for (const auto& entry : m_fixture->Node().Mempool().mapTx) pool.push_back(entry.GetSharedTx());
    }
    ASSERT_EQ(pool.size(), 1u);
    MineTo(ACTIVATION, pool);
    for (const Source& source : sources) check(PegOut(), source, QMessageBox::Cancel, std::string("peg-out, ") + source.name);
    check(PegOut(), sources.at(0), QMessageBox::Yes, "peg-out, paste, sent");
    EXPECT_EQ(sending_book(), book);
    EXPECT_FALSE(own_with_bobs_label());
    // The new address the peg-out paid is booked as the wallet's receiving
    // one: an own output outside the book would count as change, and the
    // peg-out would vanish from the history.
    const CTransactionRef pegout_tx = WalletTx(last_sent);
    ASSERT_TRUE(pegout_tx && pegout_tx->HasZODETx());
    ASSERT_EQ(pegout_tx->zode_tx.GetPegOuts().size(), 1u);
    CTxDestination pegged_to;
    ASSERT_TRUE(ExtractDestination(pegout_tx->zode_tx.GetPegOuts().at(0).GetScriptPubKey(), pegged_to));
    isminetype mine = ISMINE_NO;
    std::string purpose;
    ASSERT_TRUE(wallet.getAddress(pegged_to, /*name=*/nullptr, &mine, &purpose));
    EXPECT_NE(mine, ISMINE_NO);
    EXPECT_EQ(purpose, "receive");
}

// A contact chosen from the book, then the Pay To field changed: the label
// the book gave the contact's address stays with that address. Changed to
// one of the wallet's own addresses, the row, the confirmation, the book and
// the history name no contact; changed to another contact's address, the
// row takes that contact's label; a label the user typed stays whatever the
// address.
TEST_F(SendPageTest, AContactsLabelStaysWithTheContactsAddress)
{
    const QString alice = QString::fromStdString(ForeignAddress());
    const QString bob = QString::fromStdString(ForeignAddress());
    interfaces::Wallet& wallet = s->model->wallet();
    ASSERT_TRUE(wallet.setAddressBook(DecodeDestination(alice.toStdString()), "Alice", "send"));
    ASSERT_TRUE(wallet.setAddressBook(DecodeDestination(bob.toStdString()), "Bob", "send"));
    CTxDestination own_dest;
    ASSERT_TRUE(wallet.getNewDestination(OutputType::BECH32, "", own_dest));
    const QString own = QString::fromStdString(EncodeDestination(own_dest));
    ASSERT_TRUE(walletmodel_test::WaitFor(
        [&] { return s->model->getAddressTableModel()->labelForAddress(bob) == QStringLiteral("Bob"); }));

    const auto type_over = [](QLineEdit& field, const QString& text) {
        field.setFocus();
        field.selectAll();
        QTest::keyClicks(&field, text);
    };

    struct Case {
        const char* name;
        std::function<void(SendCoinsEntry&)> change;
        QString label;
    };
    const std::vector<Case> cases{
        {"own address typed over Alice's",
         [&](SendCoinsEntry& row) { type_over(*Child<QLineEdit>(row, "payTo"), own); }, QString()},
        {"own address pasted",
         [&](SendCoinsEntry& row) {
             QApplication::clipboard()->setText(own);
             QTest::mouseClick(Child<QToolButton>(row, "pasteButton"), Qt::LeftButton);
         },
         QString()},
        {"Bob's address typed", [&](SendCoinsEntry& row) { type_over(*Child<QLineEdit>(row, "payTo"), bob); },
         QStringLiteral("Bob")},
        {"label typed by the user, then the own address",
         [&](SendCoinsEntry& row) {
             type_over(*Child<QLineEdit>(row, "addAsLabel"), QStringLiteral("Rent"));
             type_over(*Child<QLineEdit>(row, "payTo"), own);
         },
         QStringLiteral("Rent")},
    };
    for (const Case& c : cases) {
        auto page = Page();
        SendCoinsEntry* row = Entries(*page).at(0);
        ChooseInAddressBook(*row, alice);
        ASSERT_EQ(row->getValue().address, alice) << c.name;
        ASSERT_EQ(row->getValue().label, QStringLiteral("Alice")) << c.name;
        c.change(*row);
        EXPECT_EQ(row->getValue().label.toStdString(), c.label.toStdString()) << c.name;
    }

    // Sent to the own address: nothing calls it Alice's.
    auto page = Page();
    SendCoinsEntry* row = Entries(*page).at(0);
    ChooseInAddressBook(*row, alice);
    type_over(*Child<QLineEdit>(*row, "payTo"), own);
    row->setAmount(3 * COIN / 10);
    uint256 txid;
    QObject::connect(page.get(), &SendCoinsDialog::coinsSent, [&](const uint256& id) { txid = id; });
    const Confirmation seen = SendAndAnswer(*page, QMessageBox::Yes);
    ASSERT_FALSE(txid.IsNull());
    const QString said = PlainText(seen.text);
    EXPECT_TRUE(said.contains(QStringLiteral("0.30000000 QRV to this wallet (") + own + QLatin1Char(')')))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("Alice"))) << said.toStdString();
    std::string name;
    ASSERT_TRUE(wallet.getAddress(own_dest, &name, /*is_mine=*/nullptr, /*purpose=*/nullptr));
    EXPECT_EQ(name, "");
    // The history names the payee by its book label.
    TransactionTableModel& history = *s->model->getTransactionTableModel();
    QModelIndexList rows;
    ASSERT_TRUE(walletmodel_test::WaitFor([&] {
        rows = history.match(history.index(0, 0), TransactionTableModel::TxHashRole,
                             QString::fromStdString(txid.GetHex()), -1, Qt::MatchExactly);
        return !rows.isEmpty();
    }));
    for (const QModelIndex& index : rows) {
        EXPECT_NE(index.data(TransactionTableModel::LabelRole).toString(), QStringLiteral("Alice"));
    }
}

// "Use available balance" in a peg row, whose fee is not taken out of its
// amount: the row gets everything the send can move, the fee left aside,
// and that send goes through; the fee is exactly what was left. A peg-in
// first, then, from the coins it moved, a peg-out.
TEST_F(SendPageActivationTest, UseAvailableBalanceInAPegRowLeavesTheFee)
{
    MineTo(ACTIVATION - 1);
    CCoinControl transparent;
    transparent.fPegIn = true;
    const CAmount available = m_model->wallet().getAvailableBalance(transparent);
    ASSERT_EQ(available, 100 * COIN);

    PegIn().click();
    SendCoinsEntry* row = Entries(*m_page).at(0);
    ASSERT_EQ(row->getValue().type, SendCoinsRecipient::ZODE_PEGIN);
    QMetaObject::invokeMethod(row, "useAvailableBalance", Q_ARG(SendCoinsEntry*, row));
    const SendCoinsRecipient filled = row->getValue();
    EXPECT_FALSE(filled.fSubtractFeeFromAmount);
    ASSERT_GT(filled.amount, 0);
    ASSERT_LT(filled.amount, available);

    QSignalSpy refusals(m_page.get(), &SendCoinsDialog::message);
    const std::pair<Confirmation, uint256> sent = Send();
    EXPECT_EQ(refusals.count(), 0) << (refusals.isEmpty() ? std::string()
                                                           : refusals.at(0).at(1).toString().toStdString());
    ASSERT_FALSE(sent.second.IsNull());
    const CTransactionRef tx = WalletTx(sent.second);
    ASSERT_TRUE(tx && tx->HasZODETx());
    // The fee: what the transparent coin did not peg in, and the kernel's.
    CAmount pegged_in = 0;
    for (const CTxOut& out : tx->vout) {
        if (out.scriptPubKey.IsZODEPegin()) pegged_in += out.nValue;
    }
    CAmount fee = available - pegged_in;
    for (const Kernel& kernel : tx->zode_tx.m_transaction->GetKernels()) fee += kernel.GetFee();
    EXPECT_GT(fee, 0);
    EXPECT_EQ(filled.amount + fee, available);
    EXPECT_EQ(m_model->wallet().getAvailableBalance(transparent), 0);

    // The peg-in carries the activation block; its coins leave again.
    MineTo(ACTIVATION, {tx});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CCoinControl extension;
    extension.fPegOut = true;
    const CAmount inside = m_model->wallet().getAvailableBalance(extension);
    ASSERT_EQ(inside, filled.amount);
    PegOut().click();
    row = Entries(*m_page).at(0);
    ASSERT_EQ(row->getValue().type, SendCoinsRecipient::ZODE_PEGOUT);
    QMetaObject::invokeMethod(row, "useAvailableBalance", Q_ARG(SendCoinsEntry*, row));
    const CAmount out = row->getValue().amount;
    ASSERT_GT(out, 0);
    ASSERT_LT(out, inside);
    const std::pair<Confirmation, uint256> pegged_out = Send();
    EXPECT_EQ(refusals.count(), 0) << (refusals.isEmpty() ? std::string()
                                                           : refusals.at(0).at(1).toString().toStdString());
    const CTransactionRef out_tx = WalletTx(pegged_out.second);
    ASSERT_TRUE(out_tx && out_tx->HasZODETx());
    ASSERT_EQ(out_tx->zode_tx.GetPegOuts().size(), 1u);
    EXPECT_EQ(out_tx->zode_tx.GetPegOuts().at(0).GetAmount(), out);
    CAmount out_fee = 0;
    for (const Kernel& kernel : out_tx->zode_tx.m_transaction->GetKernels()) out_fee += kernel.GetFee();
    EXPECT_EQ(out + out_fee, inside);
    EXPECT_EQ(m_model->wallet().getAvailableBalance(extension), 0);

    // Nothing is left in either layer the rows spend: an empty fill says
    // why, though the page's balance (the peg-out's change on the chain)
    // is not 0.
    const struct {
        QPushButton* button;
        SendCoinsRecipient::Type type;
        const char* why;
    } empty[] = {
        {&PegOut(), SendCoinsRecipient::ZODE_PEGOUT,
         "There are no coins in the extension block to peg out: a peg-out spends only coins of the extension block."},
        {&PegIn(), SendCoinsRecipient::ZODE_PEGIN,
         "There are no transparent coins to peg in: a peg-in spends only transparent coins."},
    };
    for (const auto& e : empty) {
        SCOPED_TRACE(e.why);
        row = Entries(*m_page).at(0);
        if (row->getValue().type != e.type) e.button->click();
        row = Entries(*m_page).at(0);
        ASSERT_EQ(row->getValue().type, e.type);
        refusals.clear();
        QMetaObject::invokeMethod(row, "useAvailableBalance", Q_ARG(SendCoinsEntry*, row));
        EXPECT_EQ(row->getValue().amount, 0);
        ASSERT_EQ(refusals.count(), 1);
        EXPECT_EQ(refusals.at(0).at(1).toString().toStdString(), e.why);
    }
}
