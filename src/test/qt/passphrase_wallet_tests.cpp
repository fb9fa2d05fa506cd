// The passphrase dialog on a real regtest wallet, and the recipient's shared
// reservation of a wallet address.
#include <qt/askpassphrasedialog.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/walletmodel.h>
#include <test/qt/fake_node.h>
#include <test/qt/payment_test_util.h>
#include <test/wallet/wallet_fixture.h>

#include <interfaces/wallet.h>
#include <key_io.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

// The fixture's per-format suite is not used here.
namespace wallet_test {
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WalletTest);
} // namespace wallet_test

namespace {

// One wallet for the suite: building a chain and a wallet is the slow part.
class WalletDialogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_fixture = new wallet_test::WalletFixture();
        s_node = new qt_test::FakeNode();
        // The options model keeps its settings under the binary's temporary
        // directory, not the user's configuration.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(payment_test::ChainSetup("regtest").datadir()));
        s_options = new OptionsModel();
        s_client = new ClientModel(*s_node, s_options);
        s_style.reset(PlatformStyle::instantiate(QStringLiteral("other")));
        s_model = new WalletModel(interfaces::MakeWallet(s_fixture->SharedWallet()), *s_client, s_style.get());
    }
    static void TearDownTestSuite()
    {
        delete s_model;
        delete s_client;
        delete s_options;
        delete s_node;
        delete s_fixture;
        s_style.reset();
    }

    static std::string Reserve(std::shared_ptr<ReserveDestination>& out)
    {
        CTxDestination dest;
        out = s_model->wallet().reserveNewDestination(dest);
        EXPECT_TRUE(out);
        return EncodeDestination(dest);
    }

    //! Opens a dialog of `mode` on the model, types `fields` (empty ones
    //! skipped), presses OK answering boxes with `answers`; returns the boxes.
    std::vector<payment_test::ModalAnswerer::Box> Run(AskPassphraseDialog& d, std::vector<QString> fields,
                                                     std::deque<QMessageBox::StandardButton> answers = {})
    {
        d.setModel(s_model);
        d.show();
        const char* names[] = {"passEdit1", "passEdit2", "passEdit3"};
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!fields[i].isEmpty()) {
                QTest::keyClicks(d.findChild<QLineEdit*>(QString::fromLatin1(names[i])), fields[i]);
            }
        }
        payment_test::ModalAnswerer answerer(std::move(answers));
        d.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        for (const char* name : names) {
            EXPECT_TRUE(d.findChild<QLineEdit*>(QString::fromLatin1(name))->text().isEmpty()) << name;
        }
        return answerer.boxes;
    }

    static wallet_test::WalletFixture* s_fixture;
    static qt_test::FakeNode* s_node;
    static OptionsModel* s_options;
    static ClientModel* s_client;
    static std::unique_ptr<const PlatformStyle> s_style;
    static WalletModel* s_model;
};

wallet_test::WalletFixture* WalletDialogTest::s_fixture = nullptr;
qt_test::FakeNode* WalletDialogTest::s_node = nullptr;
OptionsModel* WalletDialogTest::s_options = nullptr;
ClientModel* WalletDialogTest::s_client = nullptr;
std::unique_ptr<const PlatformStyle> WalletDialogTest::s_style;
WalletModel* WalletDialogTest::s_model = nullptr;

// Copies of a recipient share its reservation: the address goes back to the
// key pool only when the last copy goes.
TEST_F(WalletDialogTest, RecipientCopiesShareTheReservation)
{
    std::string reserved;
    {
        SendCoinsRecipient original;
        reserved = Reserve(original.reserved_dest);
        original.address = QString::fromStdString(reserved);
        original.type = SendCoinsRecipient::ZODE_PEGOUT;
        auto copy = std::make_unique<SendCoinsRecipient>(original);
        EXPECT_EQ(copy->reserved_dest, original.reserved_dest);

        original = SendCoinsRecipient();
        // Still held by the copy: the pool hands out another address.
        std::shared_ptr<ReserveDestination> other;
        EXPECT_NE(Reserve(other), reserved);
    }
    // Every copy gone uncommitted: the address is back in the pool.
    std::shared_ptr<ReserveDestination> again;
    EXPECT_EQ(Reserve(again), reserved);
}

// Encrypt, unlock, change and decrypt through the dialog, in the order a
// user meets them; every way out leaves the fields empty.
TEST_F(WalletDialogTest, PassphraseModesOnAWallet)
{
    const QString pass = QStringLiteral("first passphrase");
    const QString pass2 = QStringLiteral("second passphrase");
    interfaces::Wallet& wallet = s_model->wallet();
    ASSERT_FALSE(wallet.isCrypted());

    {
        SCOPED_TRACE("encrypt");
        AskPassphraseDialog d(AskPassphraseDialog::Encrypt, nullptr);
        const auto boxes = Run(d, {QString(), pass, pass}, {QMessageBox::Yes, QMessageBox::Ok});
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].title, QStringLiteral("Wallet encrypted"));
        EXPECT_TRUE(boxes[1].text.startsWith(QStringLiteral("<qt>Your wallet is now encrypted. ")));
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_TRUE(wallet.isCrypted());
        EXPECT_TRUE(wallet.isLocked());
    }
    {
        SCOPED_TRACE("unlock, wrong passphrase");
        AskPassphraseDialog d(AskPassphraseDialog::Unlock, nullptr);
        const auto boxes = Run(d, {QStringLiteral("wrong")});
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Wallet unlock failed"));
        EXPECT_EQ(boxes[0].text, QStringLiteral("The passphrase entered for the wallet decryption was incorrect."));
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
        EXPECT_TRUE(wallet.isLocked());
    }
    {
        SCOPED_TRACE("unlock");
        AskPassphraseDialog d(AskPassphraseDialog::Unlock, nullptr);
        EXPECT_TRUE(Run(d, {pass}).empty());
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_FALSE(wallet.isLocked());
    }
    {
        SCOPED_TRACE("change, wrong old passphrase");
        AskPassphraseDialog d(AskPassphraseDialog::ChangePass, nullptr);
        const auto boxes = Run(d, {QStringLiteral("wrong"), pass2, pass2});
        ASSERT_EQ(boxes.size(), 1u);
        // The wallet stays encrypted: the title names the failed change.
        EXPECT_EQ(boxes[0].title, QStringLiteral("Passphrase change failed"));
        EXPECT_EQ(boxes[0].text, QStringLiteral("The passphrase entered for the wallet decryption was incorrect."));
        EXPECT_TRUE(d.isVisible());
    }
    {
        SCOPED_TRACE("change, new passphrases differ");
        AskPassphraseDialog d(AskPassphraseDialog::ChangePass, nullptr);
        const auto boxes = Run(d, {pass, pass2, QStringLiteral("other")});
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Passphrase change failed"));
        EXPECT_EQ(boxes[0].text, QStringLiteral("The supplied passphrases do not match."));
        EXPECT_TRUE(d.isVisible());
    }
    {
        SCOPED_TRACE("change");
        AskPassphraseDialog d(AskPassphraseDialog::ChangePass, nullptr);
        const auto boxes = Run(d, {pass, pass2, pass2});
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Wallet encrypted"));
        EXPECT_EQ(boxes[0].text, QStringLiteral("Wallet passphrase was successfully changed."));
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_TRUE(s_model->setWalletLocked(false, SecureString(pass2.toStdString().c_str())));
    }
    {
        SCOPED_TRACE("decrypt");
        AskPassphraseDialog d(AskPassphraseDialog::Decrypt, nullptr);
        const auto boxes = Run(d, {pass2});
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Wallet decryption failed"));
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(wallet.isCrypted());
    }
}

} // namespace
