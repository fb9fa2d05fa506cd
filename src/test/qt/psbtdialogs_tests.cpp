// The PSBT operations dialog and the sign and verify message dialog on a
// real regtest wallet. The wallet facade is wrapped so that a test can make
// it fail a fill or claim to have no private keys; file dialogs are
// answered through the shell's seam.

#include <amount.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <psbt.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/receivecoinsdialog.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/signverifymessagedialog.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <streams.h>
#include <test/qt/fake_node.h>
#include <test/qt/forwarding_wallet.h>
#include <test/util/timeout.h>
#include <test/wallet/wallet_fixture.h>
#include <uint256.h>
#include <util/message.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/wallet.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using wallet_test::WalletFixture;

//! The real wallet, except that a fill can be made to fail and the private
//! keys can be hidden.
class StubWallet : public walletmodel_test::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;
    // While set, a fill returns SIGHASH_MISMATCH at once and leaves the PSBT and the output
    // arguments as they were.
    bool fail_fill{false};
    // Combined with the real answer by "or": it can hide keys the wallet has, but not claim keys
    // it lacks.
    bool keys_disabled{false};
    //! A wallet that reports no input it could sign.
    bool cannot_sign{false};

    // Passes the call to the real wallet unless fail_fill is set. With cannot_sign the real fill
    // still runs and may change the PSBT; just the reported count is set to zero afterwards, and a
    // null n_signed is left alone.
    TransactionError fillPSBT(int sighash_type, bool sign, bool bip32derivs, PartiallySignedTransaction& psbtx,
                              bool& complete, size_t* n_signed) override
    {
        if (fail_fill) return TransactionError::SIGHASH_MISMATCH;
        const TransactionError err = ForwardingWallet::fillPSBT(sighash_type, sign, bip32derivs, psbtx, complete, n_signed);
        if (cannot_sign && n_signed) *n_signed = 0;
        return err;
    }
    bool privateKeysDisabled() override { return keys_disabled || ForwardingWallet::privateKeysDisabled(); }
};

// Finds a widget by its object name and type. If there is none, the failure names it and null is
// returned, because EXPECT does not end the test.
template <typename T>
T* Child(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// A witness key-hash script to an address outside the wallet. The digit must be a hex digit: '1'
// gives forty of them, that is 20 bytes of 0x11. Different digits give different addresses, so a
// test can tell its outputs apart.
CScript ForeignScript(char digit)
{
    return GetScriptForDestination(WitnessV0KeyHash(uint160(ParseHex(std::string(40, digit)))));
}

// Output 0 of a made-up transaction whose id is the digit repeated 64 times. The wallet has no
// such transaction, so an input's value and script are known only if the test puts them into
// witness_utxo.
COutPoint Prevout(char digit)
{
    return COutPoint(uint256S(std::string(64, digit)), 0);
}

} // namespace

namespace wallet_test {
// The fixture's header declares a parameterized suite that is not instantiated in this source, and
// GoogleTest would report that as a failure without this line.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WalletTest);
} // namespace wallet_test

// The tests share one chain, wallet and model through `s`. SetUp resets the stub's switches and
// TearDown removes the file dialog hook, so these do not carry over. Other shared state does, so a
// test that changes the display unit or the wallet's default address type has to put it back
// itself.
class PSBTDialogsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s = new Shared;
        // Both formats are redirected before OptionsModel is built, so that its settings land in
        // the temporary directory and not in the user's configuration.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, s->settings_dir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, s->settings_dir.path());

        s->fixture = std::make_unique<WalletFixture>();
        // One address for each kind the tests tell apart. Of these only the legacy one can sign
        // messages; the two bech32 ones serve as coins and change in the PSBT tests.
        s->own_pkh = s->fixture->NewDestination(OutputType::LEGACY);
        s->own_wpkh = s->fixture->NewDestination(OutputType::BECH32);
        s->own_wpkh2 = s->fixture->NewDestination(OutputType::BECH32);
        s->own_p2sh = s->fixture->NewDestination(OutputType::P2SH_SEGWIT);
        s->own_stealth = s->fixture->NewDestination(OutputType::ZODE);

        s->options = std::make_unique<OptionsModel>();
        s->client = std::make_unique<ClientModel>(s->node, s->options.get());
        auto stub = std::make_unique<StubWallet>(interfaces::MakeWallet(s->fixture->SharedWallet()));
        // The pointer is taken before the model becomes the owner. It stays valid as long as the
        // model lives, and through it the tests flip the switches of a wallet the model already
        // uses.
        s->stub = stub.get();
        s->model = std::make_unique<WalletModel>(std::move(stub), *s->client, nullptr);
        s->style = PlatformStyle::instantiate(QStringLiteral("other"));
    }

    static void TearDownTestSuite()
    {
        // Taken down against the order of construction: the model refers to the client and the
        // wallet, and the client to the options and the node. The node and the settings directory
        // go last, with Shared itself.
        delete s->style;
        s->model.reset();
        s->client.reset();
        s->options.reset();
        s->fixture.reset();
        delete s;
        s = nullptr;
    }

    void SetUp() override
    {
        // A test may end early on a failed ASSERT with a switch still on, so they are cleared
        // before each test and not left to the test that set them.
        s->stub->fail_fill = false;
        s->stub->keys_disabled = false;
        s->stub->cannot_sign = false;
    }
    // The hook may hold references to a test's local variables, so it must be gone before another
    // test opens a file dialog.
    void TearDown() override { GUIUtil::SetFileDialogForTesting(nullptr); }

    //! One output of 0.5 QRV to a foreign address, spending one coin of 1
    //! QRV per script in `spent` (none: an input whose coin nobody knows).
    static PartiallySignedTransaction MakePSBT(const std::vector<CScript>& spent, std::vector<CTxOut> outputs = {})
    {
        CMutableTransaction mtx;
        char digit = 'a';
        // At least one input is made even if `spent` is empty; that one gets no witness_utxo below
        // and so is the unknown coin. The ids count up from 'a' so that no two inputs spend the
        // same coin, which leaves room for six inputs, 'a' to 'f', before the digit stops being
        // hex.
        for (size_t i = 0; i < std::max<size_t>(spent.size(), 1); ++i) mtx.vin.emplace_back(Prevout(digit++));
        if (outputs.empty()) outputs.emplace_back(COIN / 2, ForeignScript('1'));
        mtx.vout = outputs;
        PartiallySignedTransaction psbt(mtx);
        // Each known coin is worth 1 QRV, so one input and the default output of 0.5 leave a fee
        // of 0.5.
        for (size_t i = 0; i < spent.size(); ++i) psbt.inputs[i].witness_utxo = CTxOut(COIN, spent[i]);
        return psbt;
    }

    // A copy of what the dialog showed when Read was called. It does not follow the dialog, so the
    // tests read again after each action.
    struct Shown {
        QString status;
        QString style;
        QString summary;
        bool sign_enabled;
        bool broadcast_enabled;
    };
    static Shown Read(PSBTOperationsDialog& dlg)
    {
        return {Child<QLabel>(dlg, "statusBar")->text(), Child<QLabel>(dlg, "statusBar")->styleSheet(),
                Child<QTextEdit>(dlg, "transactionDescription")->toPlainText(),
                Child<QPushButton>(dlg, "signTransactionButton")->isEnabled(),
                Child<QPushButton>(dlg, "broadcastTransactionButton")->isEnabled()};
    }

    // Made in SetUpTestSuite and deleted in TearDownTestSuite, so none of these Qt objects exists
    // outside the suite's run. `stub` belongs to the model and must not be deleted here; `style`
    // is owned and is deleted by hand.
    struct Shared {
        QTemporaryDir settings_dir;
        std::unique_ptr<WalletFixture> fixture;
        qt_test::FakeNode node;
        std::unique_ptr<OptionsModel> options;
        std::unique_ptr<ClientModel> client;
        std::unique_ptr<WalletModel> model;
        StubWallet* stub{nullptr};
        const PlatformStyle* style{nullptr};
        CTxDestination own_pkh, own_wpkh, own_wpkh2, own_p2sh, own_stealth;
    };
    static Shared* s;
};

PSBTDialogsTest::Shared* PSBTDialogsTest::s = nullptr;

namespace {
// Compared word for word with the status line's style sheet. Green marks a state that can go on,
// orange one that this wallet cannot take further, red an error.
const QString GREEN = QStringLiteral("QLabel { background-color : lightgreen }");
const QString ORANGE = QStringLiteral("QLabel { background-color : orange }");
const QString RED = QStringLiteral("QLabel { background-color : red }");
} // namespace

// --- PSBT operations dialog -----------------------------------------------------------

TEST_F(PSBTDialogsTest, OpeningShowsTheNextStepAndTheActionsItAllows)
{
    struct Case {
        const char* name;
        std::vector<CScript> spent;
        bool keys_disabled;
        bool cannot_sign;
        bool fail_fill;
        QString status;
        QString style;
        bool sign, broadcast;
    };
    const CScript own = GetScriptForDestination(s->own_wpkh);
    const QString needs = QStringLiteral("Transaction still needs signature(s).");
    // Each row has at most one obstacle. Signing is offered only for the wallet's own coin with
    // its keys at hand, and broadcast in none of the rows, since no input carries a signature yet.
    // Hidden keys and a zero count of signable inputs both turn the line orange, but with
    // different reasons in brackets.
    const std::vector<Case> cases{
        {"unknown coin", {}, false, false, false, QStringLiteral("Transaction is missing some information about inputs."), ORANGE, false, false},
        {"own coin", {own}, false, false, false, needs, GREEN, true, false},
        {"own coin, no keys", {own}, true, false, false, needs + QStringLiteral(" (But this wallet cannot sign transactions.)"), ORANGE, false, false},
        {"no right keys", {own}, false, true, false, needs + QStringLiteral(" (But this wallet does not have the right keys.)"), ORANGE, false, false},
        {"failed fill", {own}, false, false, true, QStringLiteral("Failed to load transaction: "), RED, false, false},
    };
    for (const Case& c : cases) {
        // The three switches are set anew in each round, so a row does not inherit those of the
        // row before. They must be set before openWithPSBT, which already runs a fill.
        s->stub->keys_disabled = c.keys_disabled;
        s->stub->cannot_sign = c.cannot_sign;
        s->stub->fail_fill = c.fail_fill;
        PSBTOperationsDialog dlg(nullptr, s->model.get(), s->client.get());
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("PSBT Operations"));
        dlg.openWithPSBT(MakePSBT(c.spent));
        const Shown shown = Read(dlg);
        // The text of the error follows the fixed beginning, so the start is compared and the line
        // must be longer than it. With no usable fill there is no summary either.
        if (c.fail_fill) {
            EXPECT_TRUE(shown.status.startsWith(c.status)) << c.name << ": " << shown.status.toStdString();
            EXPECT_GT(shown.status.size(), c.status.size()) << c.name << ": the error's text is missing";
            EXPECT_TRUE(shown.summary.isEmpty()) << c.name;
        } else {
            EXPECT_EQ(shown.status, c.status) << c.name;
        }
        EXPECT_EQ(shown.style, c.style) << c.name;
        EXPECT_EQ(shown.sign_enabled, c.sign) << c.name;
        EXPECT_EQ(shown.broadcast_enabled, c.broadcast) << c.name;
    }
}

TEST_F(PSBTDialogsTest, SummaryListsOutputsFeeAndTotal)
{
    // The second output pays to a bare OP_RETURN, a script that has no address to show.
    const std::vector<CTxOut> outputs{{COIN / 2, ForeignScript('1')}, {COIN / 4, CScript() << OP_RETURN}};
    PSBTOperationsDialog dlg(nullptr, s->model.get(), s->client.get());
    dlg.openWithPSBT(MakePSBT({ForeignScript('7')}, outputs));
    const QString summary = Read(dlg).summary;
    // The same twenty bytes as in ForeignScript('1'), this time encoded as the address the summary
    // should print.
    const QString foreign = QString::fromStdString(EncodeDestination(WitnessV0KeyHash(uint160(ParseHex(std::string(40, '1'))))));
    EXPECT_TRUE(summary.contains(QStringLiteral("* Sends 0.50000000 QRV to ") + foreign)) << summary.toStdString();
    // A script without an address: nothing after "to".
    EXPECT_TRUE(summary.contains(QStringLiteral("* Sends 0.25000000 QRV to \n"))) << summary.toStdString();
    // 1 in, 0.75 out: the fee is 0.25; the total leaves the fee out.
    EXPECT_TRUE(summary.contains(QStringLiteral("Pays transaction fee: 0.25000000 QRV"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("Total Amount: 0.75000000"))) << summary.toStdString();
    // The coin spent is a stranger's, so opening the PSBT cannot add a signature and the one input
    // counts as unsigned.
    EXPECT_TRUE(summary.contains(QStringLiteral("Transaction has 1 unsigned inputs."))) << summary.toStdString();
}

// The wallet's own output (its change) is named as the wallet's and left out
// of the total, and every amount is in the display unit.
TEST_F(PSBTDialogsTest, SummaryNamesTheWalletsOwnOutputsAndUsesTheDisplayUnit)
{
    // The second output, 0.2, goes to the wallet itself and plays the change; only the 0.5 to the
    // stranger counts towards the total.
    const std::vector<CTxOut> outputs{{COIN / 2, ForeignScript('1')},
                                      {COIN / 5, GetScriptForDestination(s->own_wpkh2)}};
    // The unit must be set before the dialog builds its summary.
    s->options->setDisplayUnit(ValtrinUnits::MOT);
    PSBTOperationsDialog dlg(nullptr, s->model.get(), s->client.get());
    dlg.openWithPSBT(MakePSBT({ForeignScript('7')}, outputs));
    const QString summary = Read(dlg).summary;
    // Put back as soon as the text is read, because the options model is shared and later tests
    // expect amounts in the default unit.
    s->options->setDisplayUnit(ValtrinUnits::VTN);
    const QString own = QString::fromStdString(EncodeDestination(s->own_wpkh2));
    // As the summary's plain text shows it: thin spaces between the groups.
    const auto mot = [](CAmount amount) {
        return ValtrinUnits::formatWithUnit(ValtrinUnits::MOT, amount).replace(QChar(0x2009), QLatin1Char(' '));
    };
    const QString amount_of_own = mot(COIN / 5);
    EXPECT_TRUE(summary.contains(QStringLiteral("* Sends %1 to %2, an address of this wallet (left out of the total)")
                                     .arg(amount_of_own, own)))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("* Sends %1 to ").arg(mot(COIN / 2))))
        << summary.toStdString();
    // 1 in, 0.7 out: the fee is 0.3; the total is what leaves the wallet.
    EXPECT_TRUE(summary.contains(QStringLiteral("Pays transaction fee: ") +
                                 mot(COIN * 3 / 10)))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("Total Amount: ") + mot(COIN / 2)))
        << summary.toStdString();
    // This is the ending an amount has in the other unit, so finding it would mean that one output
    // ignored the setting.
    EXPECT_FALSE(summary.contains(QStringLiteral(" QRV to "))) << summary.toStdString();
}

TEST_F(PSBTDialogsTest, SummaryWithoutFeeOrWithAmountsBeyondTheMoneyRangeShowsNoTotal)
{
    // One sentence takes the place of both the fee and the total, so the two lines must be absent
    // together.
    const QString unable = QStringLiteral("Unable to calculate transaction fee or total transaction amount.");
    struct Case {
        const char* name;
        std::vector<CScript> spent;
        std::vector<CTxOut> outputs;
    };
    // Two outputs of the whole money supply each: either value alone is in
    // range, their sum is not (and must not be shown wrapped or negative).
    const std::vector<Case> cases{
        {"unknown coin", {}, {}},
        {"sum beyond the range", {ForeignScript('7')}, {{MAX_MONEY, ForeignScript('1')}, {MAX_MONEY, ForeignScript('2')}}},
        {"negative output", {ForeignScript('7')}, {{-1, ForeignScript('1')}}},
    };
    for (const Case& c : cases) {
        PSBTOperationsDialog dlg(nullptr, s->model.get(), s->client.get());
        // The first row's empty output list makes MakePSBT add its usual 0.5, so what stops the
        // sum there is the input without a known coin. In the other two rows the coin is known and
        // the output amounts are at fault.
        dlg.openWithPSBT(MakePSBT(c.spent, c.outputs));
        const QString summary = Read(dlg).summary;
        EXPECT_TRUE(summary.contains(unable)) << c.name << ": " << summary.toStdString();
        EXPECT_FALSE(summary.contains(QStringLiteral("Total Amount"))) << c.name;
        EXPECT_FALSE(summary.contains(QStringLiteral("Pays transaction fee"))) << c.name;
    }
}

TEST_F(PSBTDialogsTest, SigningAddsSignaturesAndEnablesBroadcastOnceComplete)
{
    // One input of ours and one of a stranger: signing does what it can.
    {
        PSBTOperationsDialog dlg(nullptr, s->model.get(), s->client.get());
        dlg.openWithPSBT(MakePSBT({GetScriptForDestination(s->own_wpkh), ForeignScript('7')}));
        // Opening counts both inputs as unsigned, even though the wallet holds a key for one of
        // them. After the click the count drops to 1, the stranger's.
        EXPECT_TRUE(Read(dlg).summary.contains(QStringLiteral("Transaction has 2 unsigned inputs.")));
        Child<QPushButton>(dlg, "signTransactionButton")->click();
        Shown shown = Read(dlg);
        EXPECT_EQ(shown.status, QStringLiteral("Signed 1 inputs, but more signatures are still required."));
        EXPECT_EQ(shown.style, GREEN);
        EXPECT_TRUE(shown.summary.contains(QStringLiteral("Transaction has 1 unsigned inputs."))) << shown.summary.toStdString();
        EXPECT_FALSE(shown.broadcast_enabled);

        // Nothing new can be signed the second time: the wallet's input already has its signature
        // and the other has no key here. The status must say so and not report the first signature
        // again.
        dlg.signTransaction();
        shown = Read(dlg);
        EXPECT_EQ(shown.status, QStringLiteral("Could not sign any more inputs."));
        EXPECT_EQ(shown.style, ORANGE);

        // Switched on after the dialog has been opened, so the failure strikes the signing and
        // gives its own text, not the one for a failed load.
        s->stub->fail_fill = true;
        dlg.signTransaction();
        EXPECT_TRUE(Read(dlg).status.startsWith(QStringLiteral("Failed to sign transaction: ")));
        EXPECT_EQ(Read(dlg).style, RED);
        // Still needed inside this test: the dialogs below run fills of their own.
        s->stub->fail_fill = false;
    }

    // Only our inputs: signing completes the transaction.
    PartiallySignedTransaction psbt = MakePSBT({GetScriptForDestination(s->own_wpkh), GetScriptForDestination(s->own_wpkh2)});
    PSBTOperationsDialog dlg(nullptr, s->model.get(), s->client.get());
    dlg.openWithPSBT(psbt);
    dlg.signTransaction();
    Shown shown = Read(dlg);
    EXPECT_EQ(shown.status, QStringLiteral("Signed transaction successfully. Transaction is ready to broadcast."));
    EXPECT_TRUE(shown.broadcast_enabled);
    // The line with the count disappears altogether; it does not turn into a count of zero.
    EXPECT_FALSE(shown.summary.contains(QStringLiteral("unsigned inputs")));

    // A fully signed PSBT opened afresh: ready, nothing left to sign.
    dlg.copyToClipboard();
    EXPECT_EQ(Read(dlg).status, QStringLiteral("PSBT copied to clipboard."));
    PartiallySignedTransaction signed_psbt;
    std::string error;
    // The clipboard holds the PSBT as Base64 text. Decoding it takes the signatures to a second
    // dialog that did not make them, which must then find the transaction complete by itself.
    ASSERT_TRUE(DecodeBase64PSBT(signed_psbt, QApplication::clipboard()->text().toStdString(), error)) << error;
    PSBTOperationsDialog reopened(nullptr, s->model.get(), s->client.get());
    reopened.openWithPSBT(signed_psbt);
    shown = Read(reopened);
    // Worded differently from the line after signing, because this dialog opened a finished
    // transaction and signed nothing.
    EXPECT_EQ(shown.status, QStringLiteral("Transaction is fully signed and ready for broadcast."));
    EXPECT_EQ(shown.style, GREEN);
    EXPECT_TRUE(shown.broadcast_enabled);
    EXPECT_FALSE(shown.sign_enabled);

    // The fake node has no pool: the broadcast fails in the status line and
    // may be tried again.
    reopened.broadcastTransaction();
    EXPECT_TRUE(Read(reopened).status.startsWith(QStringLiteral("Transaction broadcast failed: "))) << Read(reopened).status.toStdString();
    EXPECT_EQ(Read(reopened).style, RED);
    EXPECT_TRUE(Read(reopened).broadcast_enabled);
}

TEST_F(PSBTDialogsTest, BroadcastOfAnIncompleteTransactionIsRefused)
{
    PSBTOperationsDialog dlg(nullptr, s->model.get(), s->client.get());
    dlg.openWithPSBT(MakePSBT({ForeignScript('7')}));
    // Called directly, so the refusal is that of the function itself and does not depend on the
    // button being disabled.
    dlg.broadcastTransaction();
    EXPECT_EQ(Read(dlg).status, QStringLiteral("Unknown error processing transaction."));
    EXPECT_EQ(Read(dlg).style, RED);
}

TEST_F(PSBTDialogsTest, SavingWritesTheBinaryFormOrNamesTheFileThatFailed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The amount 123456789 is 1.23456789 QRV, which uses all eight decimals and so shows any
    // rounding in the suggested file name.
    const std::vector<CTxOut> outputs{{COIN / 2, ForeignScript('1')}, {123456789, CScript() << OP_RETURN}};
    PSBTOperationsDialog dlg(nullptr, s->model.get(), s->client.get());
    dlg.openWithPSBT(MakePSBT({ForeignScript('7')}, outputs));

    QString suggested, target;
    // Both variables are captured by reference: `target` is the answer to the next save and is
    // changed between the calls, while `suggested` keeps the name the dialog proposed.
    GUIUtil::SetFileDialogForTesting([&](bool save, QWidget*, const QString&, const QString& start, const QString&, QString*) {
        EXPECT_TRUE(save);
        suggested = start;
        return target;
    });

    // Cancelled: nothing changes.
    const QString before = Read(dlg).status;
    dlg.saveTransaction();
    EXPECT_EQ(Read(dlg).status, before);
    // Each output adds its address, a dash and its amount, and another dash joins the outputs.
    // With no address for the second output its own dash meets the joining one, which gives the
    // double dash before 1.23456789.
    const QString foreign = QString::fromStdString(EncodeDestination(WitnessV0KeyHash(uint160(ParseHex(std::string(40, '1'))))));
    // The second output has no address: its amount follows a bare dash.
    EXPECT_EQ(suggested, foreign + QStringLiteral("-0.50000000--1.23456789.psbt"));

    // Written twice to the same name: the second write replaces the first.
    target = dir.filePath(QStringLiteral("out.psbt"));
    {
        // The old file is longer than this small PSBT. If the save did not cut it off, the
        // remaining x bytes would spoil the comparison below.
        QFile stale(target);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(4096, 'x'));
    }
    dlg.saveTransaction();
    EXPECT_EQ(Read(dlg).status, QStringLiteral("PSBT saved to disk."));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    PartiallySignedTransaction read_back;
    std::string error;
    ASSERT_TRUE(DecodeRawPSBT(read_back, std::string(bytes.constData(), bytes.size()), error)) << error;
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    // Writing the decoded PSBT out again must give the same bytes, which proves that the file
    // holds the whole PSBT and nothing after it.
    ss << read_back;
    EXPECT_EQ(ss.str(), std::string(bytes.constData(), bytes.size()));
    EXPECT_EQ(read_back.tx->vout.size(), 2u);

    // A folder that does not exist: the error names the file.
    target = dir.filePath(QStringLiteral("missing/out.psbt"));
    dlg.saveTransaction();
    EXPECT_TRUE(Read(dlg).status.contains(target)) << Read(dlg).status.toStdString();
    EXPECT_EQ(Read(dlg).style, RED);
}

// --- Sign and verify message dialog ---------------------------------------------------

namespace {
// The signature is a plain line edit on this tab, as it is the result. On the verify tab it is
// typed in by the user, so it is a validated edit that can be marked as wrong.
struct SignTab {
    QValidatedLineEdit* address;
    QPlainTextEdit* message;
    QLineEdit* signature;
    QLabel* status;
};
// The order of the values must follow the fields of SignTab. The widgets belong to the dialog, so
// the pointers are good only while it lives.
SignTab Sign(SignVerifyMessageDialog& dlg)
{
    return {Child<QValidatedLineEdit>(dlg, "addressIn_SM"), Child<QPlainTextEdit>(dlg, "messageIn_SM"),
            Child<QLineEdit>(dlg, "signatureOut_SM"), Child<QLabel>(dlg, "statusLabel_SM")};
}
struct VerifyTab {
    QValidatedLineEdit* address;
    QPlainTextEdit* message;
    QValidatedLineEdit* signature;
    QLabel* status;
};
// The object names differ from those of the sign tab only by their ending, _VM in place of _SM, so
// both tabs can be searched from the same dialog.
VerifyTab Verify(SignVerifyMessageDialog& dlg)
{
    return {Child<QValidatedLineEdit>(dlg, "addressIn_VM"), Child<QPlainTextEdit>(dlg, "messageIn_VM"),
            Child<QValidatedLineEdit>(dlg, "signatureIn_VM"), Child<QLabel>(dlg, "statusLabel_VM")};
}
const QString TEXT_GREEN = QStringLiteral("QLabel { color: green; }");
const QString TEXT_RED = QStringLiteral("QLabel { color: red; }");
// The tests read the mark off the field's style sheet: the field has none until it is marked, and
// clearing takes it away again.
bool Invalid(QValidatedLineEdit* edit) { return !edit->styleSheet().isEmpty(); }
} // namespace

TEST_F(PSBTDialogsTest, SignedMessageVerifiesAndOnlyExactly)
{
    SignVerifyMessageDialog dlg(s->style, nullptr);
    dlg.setModel(s->model.get());
    const QString address = QString::fromStdString(EncodeDestination(s->own_pkh));
    // A line break and letters outside ASCII are in the text on purpose: the signature must cover
    // exactly the UTF-8 bytes that toStdString gives to MessageVerify below.
    const QString message = QStringLiteral("I pay Bob 1 QRV.\nSigned, me. ünïcode");
    SignTab sm = Sign(dlg);
    dlg.setAddress_SM(address);
    sm.message->setPlainText(message);
    Child<QPushButton>(dlg, "signMessageButton_SM")->click();
    EXPECT_EQ(sm.status->text(), QStringLiteral("<nobr>Message signed.</nobr>"));
    EXPECT_EQ(sm.status->styleSheet(), TEXT_GREEN);
    const std::string signature = sm.signature->text().toStdString();
    ASSERT_FALSE(signature.empty());
    // Checked with the library function first, so that a fault shared by the dialog's two tabs
    // could not hide itself.
    EXPECT_EQ(MessageVerify(address.toStdString(), signature, message.toStdString()), MessageVerificationResult::OK);

    Child<QPushButton>(dlg, "copySignatureButton_SM")->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), signature);

    // The verify tab works without a wallet.
    SignVerifyMessageDialog verifier(s->style, nullptr);
    VerifyTab vm = Verify(verifier);
    // A well-formed key-hash address, so the check gets as far as recovering a key from the
    // signature and fails only because that key has another hash.
    const QString other_pkh = QString::fromStdString(EncodeDestination(PKHash(uint160(ParseHex(std::string(40, '3'))))));
    const QString segwit = QString::fromStdString(EncodeDestination(s->own_wpkh));
    // The flags tell which field is marked as the one at fault. A signature that simply belongs to
    // another text or key marks neither.
    struct Case {
        const char* name;
        QString address, message, signature, status;
        bool address_marked, signature_marked;
    };
    const QString sig = QString::fromStdString(signature);
    const QString check_address = QStringLiteral(" Please check the address and try again.");
    const QString check_signature = QStringLiteral(" Please check the signature and try again.");
    const QString key_hash_only = QStringLiteral(" Messages are signed only with legacy (key-hash) addresses.");
    // The rows follow the ways a check can end. The text must match to the last character, even a
    // space or a line break. In the last row 65 bytes are the right size for a compact signature,
    // so decoding succeeds and the failure comes from the key recovery.
    const std::vector<Case> cases{
        {"exact", address, message, sig, QStringLiteral("<nobr>Message verified.</nobr>"), false, false},
        {"trailing space", address, message + QStringLiteral(" "), sig, QStringLiteral("<nobr>Message verification failed.</nobr>"), false, false},
        {"trailing line break", address, message + QStringLiteral("\n"), sig, QStringLiteral("<nobr>Message verification failed.</nobr>"), false, false},
        {"other key", other_pkh, message, sig, QStringLiteral("<nobr>Message verification failed.</nobr>"), false, false},
        {"no address", QStringLiteral("nonsense"), message, sig, QStringLiteral("The entered address is invalid.") + check_address, false, false},
        {"witness address", segwit, message, sig, QStringLiteral("The entered address does not refer to a key.") + key_hash_only, true, false},
        {"not Base64", address, message, QStringLiteral("***"), QStringLiteral("The signature could not be decoded.") + check_signature, false, true},
        {"no key recovers", address, message, QString::fromStdString(EncodeBase64(std::string(65, '\0'))),
         QStringLiteral("The signature did not match the message digest.") + check_signature, false, true},
    };
    for (const Case& c : cases) {
        // Each row starts from a cleared tab. The next check then shows that a mark left by the
        // row before is gone, so the marks read further down belong to this row.
        Child<QPushButton>(verifier, "clearButton_VM")->click();
        EXPECT_FALSE(Invalid(vm.address) || Invalid(vm.signature)) << c.name << ": clearing keeps a mark";
        vm.address->setText(c.address);
        vm.message->setPlainText(c.message);
        vm.signature->setText(c.signature);
        Child<QPushButton>(verifier, "verifyMessageButton_VM")->click();
        EXPECT_EQ(vm.status->text(), c.status) << c.name;
        // Turning one side into a std::string compares the letters; two plain char pointers would
        // be compared as addresses.
        EXPECT_EQ(vm.status->styleSheet(), c.name == std::string("exact") ? TEXT_GREEN : TEXT_RED) << c.name;
        EXPECT_EQ(Invalid(vm.address), c.address_marked) << c.name;
        EXPECT_EQ(Invalid(vm.signature), c.signature_marked) << c.name;
    }
}

TEST_F(PSBTDialogsTest, SigningRefusalsLeaveNoSignature)
{
    SignVerifyMessageDialog dlg(s->style, nullptr);
    dlg.setModel(s->model.get());
    SignTab sm = Sign(dlg);
    // The address fields' examples are of the one kind that signs.
    for (const char* field : {"addressIn_SM", "addressIn_VM"}) {
        // The address is what follows "(e.g. " without the closing bracket, so "(e.g. XYZ)" would
        // give XYZ.
        const QString placeholder = Child<QLineEdit>(dlg, field)->placeholderText();
        const CTxDestination example =
            DecodeDestination(placeholder.section(QStringLiteral("(e.g. "), 1).chopped(1).toStdString());
        EXPECT_NE(boost::get<PKHash>(&example), nullptr) << field << ": " << placeholder.toStdString();
    }
    struct Case {
        const char* name;
        QString address, status;
        bool marked;
    };
    const QString check = QStringLiteral(" Please check the address and try again.");
    const QString key_hash_only = QStringLiteral(" Messages are signed only with legacy (key-hash) addresses.");
    // The rows get further one by one: not an address, an address of the wrong kind, and a
    // key-hash address without a private key in the wallet. The wrong kinds mark the field even
    // when the address is the wallet's own, so ownership does not matter for them.
    const std::vector<Case> cases{
        {"invalid", QStringLiteral("nonsense"), QStringLiteral("The entered address is invalid.") + check, false},
        {"witness", QString::fromStdString(EncodeDestination(s->own_wpkh)), QStringLiteral("The entered address does not refer to a key.") + key_hash_only, true},
        {"script hash", QString::fromStdString(EncodeDestination(ScriptHash(uint160(ParseHex(std::string(40, '4')))))),
         QStringLiteral("The entered address does not refer to a key.") + key_hash_only, true},
        // The wallet's own addresses of the kinds the receive page makes by
        // default: only key-hash addresses sign.
        {"own P2SH-segwit", QString::fromStdString(EncodeDestination(s->own_p2sh)),
         QStringLiteral("The entered address does not refer to a key.") + key_hash_only, true},
        {"own stealth", QString::fromStdString(EncodeDestination(s->own_stealth)),
         QStringLiteral("The entered address does not refer to a key.") + key_hash_only, true},
        {"not ours", QString::fromStdString(EncodeDestination(PKHash(uint160(ParseHex(std::string(40, '3')))))),
         QStringLiteral("<nobr>Private key for the entered address is not available.</nobr>"), false},
    };
    for (const Case& c : cases) {
        Child<QPushButton>(dlg, "clearButton_SM")->click();
        dlg.setAddress_SM(c.address);
        sm.message->setPlainText(QStringLiteral("hello"));
        // An old signature is planted so that the row can show it being removed. Left standing
        // beside a refusal, it could be taken for the signature of the new text.
        sm.signature->setText(QStringLiteral("stale"));
        Child<QPushButton>(dlg, "signMessageButton_SM")->click();
        EXPECT_EQ(sm.status->text(), c.status) << c.name;
        EXPECT_EQ(sm.status->styleSheet(), TEXT_RED) << c.name;
        EXPECT_TRUE(sm.signature->text().isEmpty()) << c.name;
        EXPECT_EQ(Invalid(sm.address), c.marked) << c.name;
    }

    // Without a wallet model the sign button does nothing.
    SignVerifyMessageDialog bare(s->style, nullptr);
    SignTab b = Sign(bare);
    // This is an address the wallet can sign for, so the lack of a model is the one thing left to
    // stop the signing.
    bare.setAddress_SM(QString::fromStdString(EncodeDestination(s->own_pkh)));
    Child<QPushButton>(bare, "signMessageButton_SM")->click();
    EXPECT_TRUE(b.status->text().isEmpty());
    EXPECT_TRUE(b.signature->text().isEmpty());
}

TEST_F(PSBTDialogsTest, TouchingAFieldClearsTheStatusAndTheSignatureIsSelectedWhole)
{
    SignVerifyMessageDialog dlg(s->style, nullptr);
    dlg.setModel(s->model.get());
    // False chooses the tab without showing the window; the test of the open window below passes
    // true to show it as well.
    dlg.showTab_SM(false);
    SignTab sm = Sign(dlg);
    dlg.setAddress_SM(QString::fromStdString(EncodeDestination(s->own_pkh)));
    sm.message->setPlainText(QStringLiteral("select me"));
    Child<QPushButton>(dlg, "signMessageButton_SM")->click();
    // Without a signature and a status to begin with, the checks after the click would prove
    // nothing.
    ASSERT_FALSE(sm.signature->text().isEmpty());
    ASSERT_FALSE(sm.status->text().isEmpty());

    // One click must do both: clear the status and select the whole signature, ready to be copied.
    QTest::mouseClick(sm.signature, Qt::LeftButton);
    EXPECT_TRUE(sm.status->text().isEmpty());
    EXPECT_EQ(sm.signature->selectedText(), sm.signature->text());

    // The verify tab's status goes when one of its fields gets the focus.
    dlg.showTab_VM(false);
    EXPECT_EQ(Child<QTabWidget>(dlg, "tabWidget")->currentIndex(), 1);
    VerifyTab vm = Verify(dlg);
    // The fields are still empty, so the check fails and leaves the message that the focus should
    // then clear.
    Child<QPushButton>(dlg, "verifyMessageButton_VM")->click();
    ASSERT_FALSE(vm.status->text().isEmpty());
    // The window is not shown and cannot get real focus, so the event is sent straight to the
    // field.
    QFocusEvent focus_in(QEvent::FocusIn);
    QApplication::sendEvent(vm.message, &focus_in);
    EXPECT_TRUE(vm.status->text().isEmpty());
}

// The window stays open beside the main window, so that an address can be
// copied from there while it is open.
TEST_F(PSBTDialogsTest, SignVerifyWindowLeavesTheOtherWindowsUsable)
{
    SignVerifyMessageDialog dlg(s->style, nullptr);
    dlg.setModel(s->model.get());
    for (const bool sign_tab : {true, false}) {
        sign_tab ? dlg.showTab_SM(true) : dlg.showTab_VM(true);
        // The checks wait until the window is really up, because before that no modal widget could
        // be active whatever the dialog asked for.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, test::ScaledMillis(5000)));
        EXPECT_FALSE(dlg.isModal()) << sign_tab;
        EXPECT_EQ(dlg.windowModality(), Qt::NonModal) << sign_tab;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << sign_tab;
        // Hidden again so that the second round has to open the window itself, through the other
        // tab.
        dlg.hide();
    }
}

// The receive page makes a key-hash address, the one kind that signs, with
// its legacy box under the wallet's default (bech32), or with no box checked
// under -addresstype=legacy; and that address signs.
TEST_F(PSBTDialogsTest, ReceivePageMakesALegacyAddressThatSigns)
{
    CWallet& w = s->fixture->Wallet();
    const OutputType wallet_default = w.m_default_address_type;
    // The first round relies on bech32 being the default, so a changed fixture should stop the
    // test here and not in a confusing place later.
    ASSERT_EQ(wallet_default, OutputType::BECH32);
    for (const bool legacy_default : {false, true}) {
        // Set on the wallet before the page is built, because the page chooses its ticked box by
        // this type.
        if (legacy_default) w.m_default_address_type = OutputType::LEGACY;
        QString address;
        {
            ReceiveCoinsDialog page(s->style);
            page.setModel(s->model.get());
            EXPECT_EQ(Child<QCheckBox>(page, "useBech32")->isChecked(), !legacy_default);
            EXPECT_FALSE(Child<QCheckBox>(page, "useZODE")->isChecked());
            QCheckBox* legacy = Child<QCheckBox>(page, "useLegacy");
            EXPECT_FALSE(legacy->isChecked());
            if (!legacy_default) {
                // ZODE is clicked first, so that the click on the legacy box has to clear whatever
                // the other two boxes held. In the legacy round no box is touched, and the
                // wallet's default alone decides the kind.
                Child<QCheckBox>(page, "useZODE")->click();
                legacy->click();
                EXPECT_TRUE(legacy->isChecked());
                EXPECT_FALSE(Child<QCheckBox>(page, "useBech32")->isChecked());
                EXPECT_FALSE(Child<QCheckBox>(page, "useZODE")->isChecked());
            }
            RecentRequestsTableModel* requests = s->model->getRecentRequestsTableModel();
            const int before = requests->rowCount();
            Child<QPushButton>(page, "receiveButton")->click();
            ASSERT_EQ(requests->rowCount(), before + 1);
            // The request just made is read from the top of the list, so the address is the one
            // the page created and not one asked from the fixture.
            address = requests->entry(0).recipient.address;
        }
        // The wallet is shared with the other tests, so its default goes back as soon as the page
        // is gone; the signing below does not need it changed.
        w.m_default_address_type = wallet_default;
        const CTxDestination dest = DecodeDestination(address.toStdString());
        // The kind is checked before the signing, so that a wrong box shows up as a wrong address
        // and not as a refused signature.
        ASSERT_NE(boost::get<PKHash>(&dest), nullptr) << legacy_default << " " << address.toStdString();

        SignVerifyMessageDialog dlg(s->style, nullptr);
        dlg.setModel(s->model.get());
        SignTab sm = Sign(dlg);
        dlg.setAddress_SM(address);
        sm.message->setPlainText(QStringLiteral("paid in full"));
        Child<QPushButton>(dlg, "signMessageButton_SM")->click();
        EXPECT_EQ(sm.status->text(), QStringLiteral("<nobr>Message signed.</nobr>")) << legacy_default;
        EXPECT_EQ(MessageVerify(address.toStdString(), sm.signature->text().toStdString(), "paid in full"),
                  MessageVerificationResult::OK)
            << legacy_default;
    }
}

// A locked wallet whose passphrase request nobody answers signs nothing.
// Its own suite: one wallet fixture (and chain) at a time.
TEST(SignMessageLockedTest, CancelledUnlockSignsNothing)
{
    QTemporaryDir settings_dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    // Declared in the order of their dependence: local objects are destroyed in reverse, so the
    // model goes before the client, the options and the node it refers to.
    qt_test::FakeNode node;
    OptionsModel options;
    ClientModel client(node, &options);
    std::unique_ptr<const PlatformStyle> style(PlatformStyle::instantiate(QStringLiteral("other")));
    WalletFixture::Options fixture_options;
    fixture_options.name = "locked";
    WalletFixture fixture(fixture_options);
    // Taken while the wallet is still unencrypted, since encrypting leaves it locked.
    const CTxDestination pkh = fixture.NewDestination(OutputType::LEGACY);
    WalletModel model(interfaces::MakeWallet(fixture.SharedWallet()), client, nullptr);
    ASSERT_TRUE(model.setWalletEncrypted(true, SecureString("correct horse")));
    ASSERT_EQ(model.getEncryptionStatus(), WalletModel::Locked);

    SignVerifyMessageDialog dlg(style.get(), nullptr);
    dlg.setModel(&model);
    SignTab sm = Sign(dlg);
    dlg.setAddress_SM(QString::fromStdString(EncodeDestination(pkh)));
    sm.message->setPlainText(QStringLiteral("hello"));
    // Nothing is connected to the model's request for a passphrase, so the call comes back with
    // the wallet still locked, just as if the user had closed the prompt.
    Child<QPushButton>(dlg, "signMessageButton_SM")->click();
    EXPECT_EQ(sm.status->text(), QStringLiteral("Wallet unlock was cancelled."));
    EXPECT_EQ(sm.status->styleSheet(), TEXT_RED);
    // The address and the message are good, so the lock alone is what keeps the field empty.
    EXPECT_TRUE(sm.signature->text().isEmpty());
    EXPECT_EQ(model.getEncryptionStatus(), WalletModel::Locked);
}

// Sign Tx on a locked wallet asks for the passphrase first: refused, it says
// the wallet is locked and signs nothing; given, it signs.
TEST(PSBTLockedTest, SigningAsksForThePassphrase)
{
    QTemporaryDir settings_dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    qt_test::FakeNode node;
    OptionsModel options;
    ClientModel client(node, &options);
    WalletFixture::Options fixture_options;
    // A wallet name of its own, different from that of the test above.
    fixture_options.name = "locked-psbt";
    WalletFixture fixture(fixture_options);
    const CTxDestination own = fixture.NewDestination(OutputType::BECH32);
    WalletModel model(interfaces::MakeWallet(fixture.SharedWallet()), client, nullptr);
    const SecureString passphrase("correct horse");
    ASSERT_TRUE(model.setWalletEncrypted(true, passphrase));
    ASSERT_EQ(model.getEncryptionStatus(), WalletModel::Locked);

    // Built by hand in the shape MakePSBT gives, 1 QRV in and 0.5 out, because that helper is a
    // protected member of the suite above and a plain TEST cannot reach it.
    CMutableTransaction mtx;
    mtx.vin.emplace_back(Prevout('a'));
    mtx.vout.emplace_back(COIN / 2, ForeignScript('1'));
    PartiallySignedTransaction psbt(mtx);
    psbt.inputs[0].witness_utxo = CTxOut(COIN, GetScriptForDestination(own));

    // Both rounds open the same unsigned PSBT. The refused round comes first and must leave the
    // wallet as it was for the second.
    for (const bool answered : {false, true}) {
        int asked = 0;
        // The handler runs inside the click, so an unlock made here is in force when the signing
        // goes on. It refers to variables of this round and is therefore disconnected before they
        // end.
        const auto connection = QObject::connect(&model, &WalletModel::requireUnlock, [&] {
            ++asked;
            if (answered) {
                EXPECT_TRUE(model.setWalletLocked(false, passphrase));
            }
        });
        PSBTOperationsDialog dlg(nullptr, &model, &client);
        dlg.openWithPSBT(psbt);
        Child<QPushButton>(dlg, "signTransactionButton")->click();
        QObject::disconnect(connection);
        // Counted from before the dialog was opened: opening a PSBT on a locked wallet does not
        // ask, and signing asks once.
        EXPECT_EQ(asked, 1) << answered;
        const QString status = Child<QLabel>(dlg, "statusBar")->text();
        const QString summary = Child<QTextEdit>(dlg, "transactionDescription")->toPlainText();
        if (answered) {
            EXPECT_EQ(status, QStringLiteral("Signed transaction successfully. Transaction is ready to broadcast."));
            EXPECT_FALSE(summary.contains(QStringLiteral("unsigned inputs"))) << summary.toStdString();
        } else {
            EXPECT_EQ(status, QStringLiteral("The wallet is locked: unlock it to sign the transaction."));
            EXPECT_TRUE(summary.contains(QStringLiteral("Transaction has 1 unsigned inputs."))) << summary.toStdString();
        }
        // This holds in the answered round too: the wallet was unlocked for the signing and is
        // locked again afterwards, without the test doing it.
        EXPECT_EQ(model.getEncryptionStatus(), WalletModel::Locked) << answered;
    }
}
