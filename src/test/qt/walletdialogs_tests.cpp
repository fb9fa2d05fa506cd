// The create-wallet dialog's option rules, the passphrase dialog without a
// wallet (a wallet being created), and the URI dialog.
#include <qt/askpassphrasedialog.h>
#include <qt/createwalletdialog.h>
#include <qt/openuridialog.h>
#include <qt/qvalidatedlineedit.h>
#include <test/qt/payment_test_util.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives three dialogs as a user would and checks only what shows from outside: widget state,
// return values and the message boxes raised. Child finds a widget by type and object name,
// OkButton builds on it, and each test builds its own dialog, enters input and clicks OK. click()
// runs the dialog's handler before it returns, so a test that expects message boxes sets up its
// ModalAnswerer first; a modal box would otherwise hold the test inside the click. The dialogs get
// no wallet model, so an entered passphrase can only come back through the SecureString passed in.
template <typename T>
T* Child(QWidget& w, const char* name)
{
    T* child = w.findChild<T*>(QString::fromLatin1(name));
    // ASSERT_NE needs a function returning void, so a missing widget is recorded here and the null
    // pointer still goes to the caller.
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QPushButton* OkButton(QWidget& w)
{
    // Looked up by its standard role, not its label, since the create dialog renames the button to
    // "Create".
    return Child<QDialogButtonBox>(w, "buttonBox")->button(QDialogButtonBox::Ok);
}

TEST(CreateWalletDialogTest, NameEnablesCreate)
{
    CreateWalletDialog dialog(nullptr);
    dialog.show();
    QPushButton* ok = OkButton(dialog);
    auto* name = Child<QLineEdit>(dialog, "wallet_name_line_edit");
    EXPECT_EQ(ok->text(), QStringLiteral("Create"));
    EXPECT_FALSE(ok->isEnabled());

    // Key events make QLineEdit emit textEdited as well as textChanged, while setText() emits
    // textChanged alone. The button is expected to follow typing, so the way text is entered
    // matters in this test.
    QTest::keyClicks(name, QStringLiteral("a"));
    EXPECT_TRUE(ok->isEnabled());
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled());

    // Text set by the program does not count as the user's choice.
    name->setText(QStringLiteral("program"));
    EXPECT_FALSE(ok->isEnabled());
    // Without this the blanks would be typed after "program" and walletName() would not be blanks
    // alone.
    name->clear();

    // Blanks are a name, handed on as typed.
    QTest::keyClicks(name, QStringLiteral("   "));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.walletName(), QStringLiteral("   "));
}

TEST(CreateWalletDialogTest, OptionRules)
{
    CreateWalletDialog dialog(nullptr);
    auto* encrypt = Child<QCheckBox>(dialog, "encrypt_wallet_checkbox");
    auto* nokeys = Child<QCheckBox>(dialog, "disable_privkeys_checkbox");
    auto* blank = Child<QCheckBox>(dialog, "blank_wallet_checkbox");
    auto* descriptor = Child<QCheckBox>(dialog, "descriptor_checkbox");

    EXPECT_FALSE(descriptor->isEnabled());
    EXPECT_FALSE(dialog.isDescriptorWalletChecked());
    EXPECT_EQ(descriptor->toolTip(), QStringLiteral("Coming Soon"));

    // Encryption needs private keys.
    encrypt->setChecked(true);
    // setChecked() emits toggled but not clicked, so these rules must hang on a signal that a
    // change made by code also raises.
    EXPECT_FALSE(nokeys->isEnabled());
    EXPECT_FALSE(dialog.isDisablePrivateKeysChecked());
    encrypt->setChecked(false);
    EXPECT_TRUE(nokeys->isEnabled());
    // Enabling the box again must not tick it.
    EXPECT_FALSE(dialog.isDisablePrivateKeysChecked());

    // No private keys: nothing to encrypt, and the wallet starts blank.
    nokeys->setChecked(true);
    EXPECT_FALSE(encrypt->isEnabled());
    EXPECT_FALSE(dialog.isEncryptWalletChecked());
    EXPECT_TRUE(dialog.isMakeBlankWalletChecked());
    nokeys->setChecked(false);
    EXPECT_TRUE(encrypt->isEnabled());
    // The link works one way: disabling private keys ticks blank, but allowing them again leaves
    // it ticked.
    EXPECT_TRUE(dialog.isMakeBlankWalletChecked());

    // Blank is free in every state.
    for (bool enc : {false, true}) {
        // Covers encryption off and on, both with private keys kept. Blank comes in ticked from
        // the step above, so the first untick is a real change.
        encrypt->setChecked(enc);
        blank->setChecked(false);
        EXPECT_FALSE(dialog.isMakeBlankWalletChecked());
        blank->setChecked(true);
        EXPECT_TRUE(dialog.isMakeBlankWalletChecked());
    }
}

class PassphraseDialogTest : public ::testing::Test
{
protected:
    // Types at the cursor through key events, so the dialog's own handlers run. Text adds to what
    // the field already holds.
    void Type(AskPassphraseDialog& d, const char* field, const QString& text)
    {
        QTest::keyClicks(Child<QLineEdit>(d, field), text);
    }
};

TEST_F(PassphraseDialogTest, ModesConfigureTheForm)
{
    const struct {
        AskPassphraseDialog::Mode mode;
        const char* title;
        // One flag for each of passEdit1 to passEdit3. The first takes the current passphrase,
        // which Encrypt does not have yet; the other two take the new one and its repeat, which
        // Unlock and Decrypt do not need.
        bool shown1, shown2, shown3;
    } cases[] = {
        {AskPassphraseDialog::Encrypt, "Encrypt wallet", false, true, true},
        {AskPassphraseDialog::Unlock, "Unlock wallet", true, false, false},
        {AskPassphraseDialog::Decrypt, "Decrypt wallet", true, false, false},
        {AskPassphraseDialog::ChangePass, "Change passphrase", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        AskPassphraseDialog d(c.mode, nullptr);
        // isVisible() is false for children of a window not yet shown, so without this the
        // expected false flags would prove nothing.
        d.show();
        EXPECT_EQ(d.windowTitle(), QString::fromLatin1(c.title));
        EXPECT_EQ(Child<QLineEdit>(d, "passEdit1")->isVisible(), c.shown1);
        EXPECT_EQ(Child<QLineEdit>(d, "passEdit2")->isVisible(), c.shown2);
        EXPECT_EQ(Child<QLineEdit>(d, "passEdit3")->isVisible(), c.shown3);
        EXPECT_EQ(Child<QLineEdit>(d, "passEdit1")->maxLength(), 1024);

        // OK only once every field the mode uses is filled.
        QPushButton* ok = OkButton(d);
        EXPECT_FALSE(ok->isEnabled());
        for (const char* field : {"passEdit1", "passEdit2", "passEdit3"}) {
            // Hidden fields stay empty and must not hold OK back: Encrypt gets "p" in passEdit2
            // and passEdit3 only, and OK must still come on.
            if (Child<QLineEdit>(d, field)->isVisible()) Type(d, field, QStringLiteral("p"));
        }
        EXPECT_TRUE(ok->isEnabled());
    }
}

TEST_F(PassphraseDialogTest, EncryptForNewWalletDeliversPassphrase)
{
    // Declared before the dialog so that it outlives the pointer the dialog is given.
    SecureString out;
    AskPassphraseDialog d(AskPassphraseDialog::Encrypt, nullptr, &out);
    d.show();
    Type(d, "passEdit2", QStringLiteral("correct horse"));
    Type(d, "passEdit3", QStringLiteral("correct horse"));

    // One answer for each expected box, in order: Yes to the question, Ok to the notice after it.
    payment_test::ModalAnswerer answers({QMessageBox::Yes, QMessageBox::Ok});
    OkButton(d)->click();

    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(out, SecureString("correct horse"));
    // ASSERT, because the lines below index both entries and must not run if a box is missing.
    ASSERT_EQ(answers.boxes.size(), 2u);
    EXPECT_EQ(answers.boxes[0].title, QStringLiteral("Confirm wallet encryption"));
    EXPECT_EQ(answers.boxes[1].title, QStringLiteral("Wallet to be encrypted"));
    // The passphrase must not linger in the widgets after it has been delivered.
    for (const char* field : {"passEdit1", "passEdit2", "passEdit3"}) {
        EXPECT_TRUE(Child<QLineEdit>(d, field)->text().isEmpty()) << field;
    }
}

TEST_F(PassphraseDialogTest, EncryptMismatchStaysOpenWithEmptyFields)
{
    SecureString out;
    AskPassphraseDialog d(AskPassphraseDialog::Encrypt, nullptr, &out);
    d.show();
    Type(d, "passEdit2", QStringLiteral("one"));
    Type(d, "passEdit3", QStringLiteral("two"));

    // The mismatch is told at once: no "lose all of your coins" question
    // about a passphrase the user did not mean.
    payment_test::ModalAnswerer answers({QMessageBox::Yes, QMessageBox::Ok});
    OkButton(d)->click();

    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].title, QStringLiteral("Wallet encryption failed"));
    EXPECT_EQ(answers.boxes[0].text, QStringLiteral("The supplied passphrases do not match."));
    EXPECT_EQ(answers.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(Child<QLineEdit>(d, "passEdit2")->text().isEmpty());
    // Emptying the fields must also switch OK off again, so the form starts over as when first
    // opened.
    EXPECT_FALSE(OkButton(d)->isEnabled());
}

TEST_F(PassphraseDialogTest, EncryptCancelledAtTheQuestionRejects)
{
    SecureString out;
    AskPassphraseDialog d(AskPassphraseDialog::Encrypt, nullptr, &out);
    d.show();
    Type(d, "passEdit2", QStringLiteral("same"));
    Type(d, "passEdit3", QStringLiteral("same"));

    payment_test::ModalAnswerer answers({QMessageBox::Cancel});
    OkButton(d)->click();

    EXPECT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // A dialog that was never closed also reports Rejected, whose value is 0, so being hidden is
    // what shows that it really closed.
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(out.empty());
}

// Without a wallet model only the encrypt mode acts; the others leave the
// form alone.
TEST_F(PassphraseDialogTest, UnlockWithoutModelDoesNothing)
{
    AskPassphraseDialog d(AskPassphraseDialog::Unlock, nullptr);
    d.show();
    Type(d, "passEdit1", QStringLiteral("secret"));
    // No answerer is set up, as no message box may appear on this path.
    OkButton(d)->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(Child<QLineEdit>(d, "passEdit1")->text(), QStringLiteral("secret"));
}

TEST_F(PassphraseDialogTest, CapsLockGuessAndShowPassphrase)
{
    AskPassphraseDialog d(AskPassphraseDialog::ChangePass, nullptr);
    d.show();
    auto* caps = Child<QLabel>(d, "capsLabel");
    auto* edit = Child<QLineEdit>(d, "passEdit1");
    const QString warning = QStringLiteral("Warning: The Caps Lock key is on!");

    // The state is guessed from a letter's case against Shift: 'A' without Shift or 'a' with it
    // means Caps Lock is on; 'a' without Shift or 'A' with it means off.
    QTest::keyClick(edit, 'A', Qt::NoModifier);
    EXPECT_EQ(caps->text(), warning);
    // A digit has no case and tells nothing, so the last verdict stands.
    QTest::keyClick(edit, '1', Qt::NoModifier);
    EXPECT_EQ(caps->text(), warning);
    QTest::keyClick(edit, 'a', Qt::NoModifier);
    EXPECT_TRUE(caps->text().isEmpty());
    QTest::keyClick(edit, 'a', Qt::ShiftModifier);
    EXPECT_EQ(caps->text(), warning);
    QTest::keyClick(edit, 'A', Qt::ShiftModifier);
    EXPECT_TRUE(caps->text().isEmpty());

    auto* show = Child<QCheckBox>(d, "toggleShowPasswordButton");
    show->setChecked(true);
    for (const char* field : {"passEdit1", "passEdit2", "passEdit3"}) {
        EXPECT_EQ(Child<QLineEdit>(d, field)->echoMode(), QLineEdit::Normal);
    }
    // Both directions are checked for all three fields, as one left at Normal would keep its
    // passphrase readable.
    show->setChecked(false);
    for (const char* field : {"passEdit1", "passEdit2", "passEdit3"}) {
        EXPECT_EQ(Child<QLineEdit>(d, field)->echoMode(), QLineEdit::Password);
    }
}

TEST_F(PassphraseDialogTest, LongPasteIsCut)
{
    AskPassphraseDialog d(AskPassphraseDialog::Unlock, nullptr);
    auto* edit = Child<QLineEdit>(d, "passEdit1");
    // insert() obeys maxLength as a paste does: of 2000 characters 1024 remain, so the field's
    // limit and the constant must agree.
    edit->insert(QString(2000, QLatin1Char('x')));
    EXPECT_EQ(edit->text().size(), AskPassphraseDialog::MAX_PASSPHRASE_SIZE);
}

TEST(OpenURIDialogTest, AcceptsOnlyURIsThatParse)
{
    OpenURIDialog dialog(nullptr);
    dialog.show();
    auto* edit = Child<QValidatedLineEdit>(dialog, "uriEdit");

    edit->setText(QStringLiteral("quorvalenton:x?amount=abc"));
    OkButton(dialog)->click();
    // The amount "abc" is no number, so the URI is refused and the dialog stays open, without a
    // modal box that nothing here would answer.
    EXPECT_TRUE(dialog.isVisible());

    // The same dialog is used again: a refusal must not stop a corrected URI from being accepted.
    edit->setText(QStringLiteral("quorvalenton:x?amount=1&label=a"));
    OkButton(dialog)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.getURI(), QStringLiteral("quorvalenton:x?amount=1&label=a"));
}

} // namespace
