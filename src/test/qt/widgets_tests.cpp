// The shell's widgets and windows: the amount field, validated line edits
// and address validators, the CSV writer, platform and network styles, the
// icon set, and the help and shutdown windows.

#include <amount.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <key_io.h>
#include <qt/csvmodelwriter.h>
#include <qt/guiconstants.h>
#include <qt/guiutil.h>
#include <qt/networkstyle.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/qvaluecombobox.h>
#include <qt/utilitydialog.h>
#include <qt/valtrinaddressvalidator.h>
#include <qt/valtrinamountfield.h>
#include <qt/valtrinunits.h>
#include <script/standard.h>
#include <test/util/timeout.h>
#include <util/system.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// --- Amount field --------------------------------------------------------------

QLineEdit* AmountEditor(ValtrinAmountField& field)
{
    return field.findChild<QAbstractSpinBox*>()->findChild<QLineEdit*>();
}

TEST(AmountFieldTest, ValueFollowsTheUnitAndItsRange)
{
    ValtrinAmountField field;
    QSignalSpy changed(&field, &ValtrinAmountField::valueChanged);

    field.setValue(COIN + 1);
    EXPECT_EQ(AmountEditor(field)->text(), QStringLiteral("1.00000001"));
    bool valid = false;
    EXPECT_EQ(field.value(&valid), COIN + 1);
    EXPECT_TRUE(valid);
    EXPECT_GE(changed.count(), 1);

    // Another unit shows the same value in its own digits.
    field.setDisplayUnit(ValtrinUnits::MOT);
    EXPECT_EQ(AmountEditor(field)->text(), QString::fromUtf8("100\xE2\x80\x89" "000\xE2\x80\x89" "001"));
    EXPECT_EQ(field.value(&valid), COIN + 1);
    EXPECT_TRUE(valid);

    // What is no amount, or lies beyond the largest, is 0 and not valid.
    field.setDisplayUnit(ValtrinUnits::VTN);
    const char* bad[] = {"abc", "1.000000001", "75000000001.00000001", "-1", ""};
    for (const char* text : bad) {
        AmountEditor(field)->setText(QString::fromUtf8(text));
        valid = true;
        EXPECT_EQ(field.value(&valid), 0) << text;
        EXPECT_FALSE(valid) << text;
        EXPECT_FALSE(field.validate()) << text;
    }
    AmountEditor(field)->setText(QStringLiteral("75000000001"));
    EXPECT_EQ(field.value(&valid), MAX_MONEY);
    EXPECT_TRUE(field.validate());
}

//! Whether the amount field carries the red "invalid" look.
bool Marked(ValtrinAmountField& field)
{
    return !field.findChild<QAbstractSpinBox*>()->styleSheet().isEmpty();
}

constexpr CAmount WHOLE_SUPPLY = 75000000000 * COIN;

// What is typed stays as typed: a text beyond the largest amount, or finer
// than the unit, is kept and marked invalid at once, never cut down to an
// amount that was not typed. The whole supply goes in, exactly, in every unit.
TEST(AmountFieldTest, TypedTextStaysAsTyped)
{
    const struct {
        int unit;
        const char* typed;
        bool ok;
        CAmount expected;
    } cases[] = {
        // Beyond the largest amount (by one mottlin too), beyond 64 bits.
        {ValtrinUnits::VTN, "80000000000", false, 0},
        {ValtrinUnits::VTN, "75000000001.00000001", false, 0},
        {ValtrinUnits::MOT, "7500000000100000001", false, 0},
        {ValtrinUnits::MOT, "9223372036854775808", false, 0},
        // Finer than the unit.
        {ValtrinUnits::VTN, "1.000000001", false, 0},
        {ValtrinUnits::mVTN, "75000000000.00000001", false, 0},
        {ValtrinUnits::uVTN, "0.001", false, 0},
        {ValtrinUnits::MOT, "1.5", false, 0},
        // The whole supply in every unit; one mottlin more is still below
        // the largest amount, which is taken too.
        {ValtrinUnits::VTN, "75000000000", true, WHOLE_SUPPLY},
        {ValtrinUnits::mVTN, "75000000000000", true, WHOLE_SUPPLY},
        {ValtrinUnits::uVTN, "75000000000000000", true, WHOLE_SUPPLY},
        {ValtrinUnits::MOT, "7500000000000000000", true, WHOLE_SUPPLY},
        {ValtrinUnits::VTN, "75000000000.00000001", true, WHOLE_SUPPLY + 1},
        {ValtrinUnits::MOT, "7500000000100000000", true, MAX_MONEY},
    };
    for (const auto& c : cases) {
        const QString typed = QString::fromLatin1(c.typed);
        ValtrinAmountField field;
        field.setDisplayUnit(c.unit);
        QAbstractSpinBox* box = field.findChild<QAbstractSpinBox*>();
        QTest::keyClicks(box, typed);
        EXPECT_EQ(AmountEditor(field)->text().toStdString(), c.typed);
        bool valid = !c.ok;
        EXPECT_EQ(field.value(&valid), c.expected) << c.typed;
        EXPECT_EQ(valid, c.ok) << c.typed;
        EXPECT_EQ(Marked(field), !c.ok) << c.typed;

        // Leaving the field regroups a valid amount and keeps the rest.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(box, &out);
        const QString shown = c.ok ? ValtrinUnits::format(c.unit, c.expected, false, ValtrinUnits::SeparatorStyle::ALWAYS)
                                   : typed;
        EXPECT_EQ(AmountEditor(field)->text().toStdString(), shown.toStdString());
        EXPECT_EQ(field.validate(), c.ok) << c.typed;
        EXPECT_EQ(field.value(), c.expected) << c.typed;
        // Coming back to edit keeps the mark of a text that holds no amount.
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(box, &in);
        EXPECT_EQ(Marked(field), !c.ok) << c.typed;
    }
}

// Text that is no amount, typed or pasted, is kept as it is and marked with
// its reason: never cut or rewritten into another amount ("1,000" into one
// coin, "1e3" into 13, a pasted "1,000" into nothing).
TEST(AmountFieldTest, TextThatIsNoAmountIsKeptWithItsReason)
{
    const QString comma = QStringLiteral("An amount has no commas: write the decimals after a point, and the "
                                         "digits without separators (1000.50).");
    const QString letters = QStringLiteral("An amount is written with digits and at most one point only.");
    const struct {
        const char* text;
        QString reason;
    } cases[] = {
        {"1,000", comma},
        {"1,000.50", comma},
        {"1e3", letters},
        {"12abc", letters},
        {"1.2.3", QStringLiteral("An amount has at most one decimal point.")},
        {"1.000000001", QStringLiteral("An amount in QRV has at most 8 decimals.")},
        {"80000000000",
         QStringLiteral("Read in QRV, this is more than the largest amount, ") +
             ValtrinUnits::formatWithUnit(ValtrinUnits::VTN, MAX_MONEY, false, ValtrinUnits::SeparatorStyle::ALWAYS) +
             QStringLiteral(".")},
    };
    for (const bool paste : {false, true}) {
        for (const auto& c : cases) {
            const QString text = QString::fromLatin1(c.text);
            const std::string name = std::string(paste ? "pasted " : "typed ") + c.text;
            ValtrinAmountField field;
            QAbstractSpinBox* box = field.findChild<QAbstractSpinBox*>();
            if (paste) {
                QApplication::clipboard()->setText(text);
                QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
            } else {
                QTest::keyClicks(box, text);
            }
            EXPECT_EQ(AmountEditor(field)->text().toStdString(), c.text) << name;
            bool valid = true;
            EXPECT_EQ(field.value(&valid), 0) << name;
            EXPECT_FALSE(valid) << name;
            EXPECT_TRUE(Marked(field)) << name;
            EXPECT_EQ(field.problem().toStdString(), c.reason.toStdString()) << name;
            // The mark says why where it is shown.
            EXPECT_EQ(box->toolTip().toStdString(), c.reason.toStdString()) << name;
            // Leaving the field keeps the text.
            QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
            QApplication::sendEvent(box, &out);
            EXPECT_EQ(AmountEditor(field)->text().toStdString(), c.text) << name;
            EXPECT_FALSE(field.validate()) << name;
        }
    }

    // The keypad's decimal key means the point, whatever it prints.
    ValtrinAmountField field;
    QAbstractSpinBox* box = field.findChild<QAbstractSpinBox*>();
    QTest::keyClick(box, Qt::Key_1);
    QTest::keyClick(box, Qt::Key_Comma, Qt::KeypadModifier);
    QTest::keyClick(box, Qt::Key_5);
    EXPECT_EQ(AmountEditor(field)->text(), QStringLiteral("1.5"));
    EXPECT_EQ(field.value(), COIN + COIN / 2);
    EXPECT_FALSE(Marked(field));
    EXPECT_TRUE(box->toolTip().isEmpty());
}

// An amount outside the field's own range (the least fee rate the wallet
// pays, say) is kept as typed, never raised or lowered to the limit, and
// marked with its reason, which names the limit; leaving the field only
// writes it out in full.
TEST(AmountFieldTest, AnAmountOutsideTheRangeIsKeptWithItsReason)
{
    const CAmount least = 10000;
    const CAmount most = 2 * COIN;
    const struct {
        const char* typed;
        const char* shown; // after leaving the field
        CAmount value;     // 0: invalid
        QString reason;
    } cases[] = {
        {"0.00001", "0.00001000", 0,
         QStringLiteral("Less than the least amount allowed here, 0.00010000 QRV.")},
        {"0", "0.00000000", 0, QStringLiteral("Less than the least amount allowed here, 0.00010000 QRV.")},
        {"3", "3.00000000", 0, QStringLiteral("More than the largest amount allowed here, 2.00000000 QRV.")},
        {"0.0001", "0.00010000", least, QString()},
        {"0.00015", "0.00015000", 15000, QString()},
        {"2", "2.00000000", most, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ValtrinAmountField field;
        field.SetAllowEmpty(false);
        field.SetMinValue(least);
        field.SetMaxValue(most);
        QAbstractSpinBox* box = field.findChild<QAbstractSpinBox*>();
        QTest::keyClicks(box, QString::fromLatin1(c.typed));
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(box, &out);
        EXPECT_EQ(AmountEditor(field)->text().toStdString(), c.shown);
        bool valid = c.value == 0;
        EXPECT_EQ(field.value(&valid), c.value);
        EXPECT_EQ(valid, c.value != 0);
        EXPECT_EQ(field.validate(), c.value != 0);
        EXPECT_EQ(Marked(field), c.value == 0);
        EXPECT_EQ(field.problem().toStdString(), c.reason.toStdString());
        EXPECT_EQ(box->toolTip().toStdString(), c.reason.toStdString());
    }
}

// Switching units shows the same amount exactly; a text that holds no amount
// is kept and still read in the unit it was written in, so it stays invalid
// in every unit until it is edited.
TEST(AmountFieldTest, UnitsKeepTheAmountAndTheTypedText)
{
    ValtrinAmountField field;
    for (const CAmount amount : {WHOLE_SUPPLY, WHOLE_SUPPLY - 1, MAX_MONEY}) {
        field.setValue(amount);
        for (const int unit : ValtrinUnits::availableUnits()) {
            field.setDisplayUnit(unit);
            EXPECT_EQ(AmountEditor(field)->text(), ValtrinUnits::format(unit, amount, false, ValtrinUnits::SeparatorStyle::ALWAYS));
            bool valid = false;
            EXPECT_EQ(field.value(&valid), amount) << unit;
            EXPECT_TRUE(valid);
        }
    }

    // Invalid in the unit typed, invalid in every other: the digits would
    // spell another amount there (80000000000 QRV is no amount, 80000000000
    // mottlins is 800 QRV).
    const struct {
        int typed_in;
        const char* text;
    } invalid[] = {{ValtrinUnits::VTN, "80000000000"}, {ValtrinUnits::MOT, "1.5"}, {ValtrinUnits::VTN, "1,000"}};
    for (const auto& c : invalid) {
        field.setDisplayUnit(c.typed_in);
        AmountEditor(field)->clear();
        QTest::keyClicks(field.findChild<QAbstractSpinBox*>(), QString::fromLatin1(c.text));
        const QString reason = field.problem();
        EXPECT_FALSE(reason.isEmpty()) << c.text;
        for (const int unit : ValtrinUnits::availableUnits()) {
            field.setDisplayUnit(unit);
            EXPECT_EQ(AmountEditor(field)->text().toStdString(), c.text) << c.text << " in " << unit;
            bool valid = true;
            EXPECT_EQ(field.value(&valid), 0) << c.text << " in " << unit;
            EXPECT_FALSE(valid) << c.text << " in " << unit;
            EXPECT_TRUE(Marked(field)) << c.text << " in " << unit;
            EXPECT_EQ(field.problem(), reason) << c.text << " in " << unit;
        }
    }
    // Edited, the text is read in the unit shown.
    field.setDisplayUnit(ValtrinUnits::MOT);
    AmountEditor(field)->clear();
    QTest::keyClicks(field.findChild<QAbstractSpinBox*>(), QStringLiteral("800"));
    EXPECT_EQ(field.value(), 800);
    EXPECT_FALSE(Marked(field));
}

TEST(AmountFieldTest, StepsStayWithinTheRange)
{
    ValtrinAmountField field;
    QAbstractSpinBox* box = field.findChild<QAbstractSpinBox*>();
    field.setSingleStep(COIN);

    field.setValue(MAX_MONEY - 1);
    box->stepBy(1);
    EXPECT_EQ(field.value(), MAX_MONEY);
    box->stepBy(1000000); // far beyond: no overflow, the maximum
    EXPECT_EQ(field.value(), MAX_MONEY);

    field.setValue(COIN / 2);
    box->stepBy(-1);
    EXPECT_EQ(field.value(), 0);

    field.SetMinValue(COIN);
    box->stepBy(-3);
    EXPECT_EQ(field.value(), COIN);

    field.SetMaxValue(2 * COIN);
    box->stepBy(5);
    EXPECT_EQ(field.value(), 2 * COIN);
}

TEST(AmountFieldTest, EnablingAndClearing)
{
    ValtrinAmountField field;
    QValueComboBox* unit = field.findChild<QValueComboBox*>();
    ASSERT_NE(unit, nullptr);
    field.setEnabled(false);
    EXPECT_FALSE(field.findChild<QAbstractSpinBox*>()->isEnabled());
    EXPECT_FALSE(unit->isEnabled());
    field.setEnabled(true);
    EXPECT_TRUE(unit->isEnabled());

    // Left empty where empty is not allowed, the field takes its minimum.
    QAbstractSpinBox* box = field.findChild<QAbstractSpinBox*>();
    field.SetAllowEmpty(false);
    field.SetMinValue(COIN);
    AmountEditor(field)->setText(QString());
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box, &out);
    EXPECT_EQ(AmountEditor(field)->text(), QStringLiteral("1.00000000"));
    EXPECT_EQ(field.value(), COIN);

    field.setDisplayUnit(ValtrinUnits::uVTN);
    EXPECT_EQ(unit->value().toInt(), ValtrinUnits::uVTN);
    field.setValue(COIN);
    field.clear();
    EXPECT_EQ(AmountEditor(field)->text(), QString());
    EXPECT_EQ(unit->value().toInt(), ValtrinUnits::VTN);
}

// --- Line edits and address validators ----------------------------------------------

class AddressWidgetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { SelectParams(CBaseChainParams::REGTEST); }

    static QString Address()
    {
        uint160 hash;
        hash.begin()[5] = 7;
        return QString::fromStdString(EncodeDestination(WitnessV0KeyHash(hash)));
    }
};

TEST_F(AddressWidgetTest, EntryValidatorDropsInvisibleCharactersAndRefusesOthers)
{
    ValtrinAddressEntryValidator entry(nullptr);
    int pos = 0;
    QString pasted = QString::fromUtf8(" qrv1 ab\xE2\x80\x8B" "c\xEF\xBB\xBF\t");
    EXPECT_EQ(entry.validate(pasted, pos), QValidator::Acceptable);
    EXPECT_EQ(pasted, QStringLiteral("qrv1abc"));
    QString bad = QStringLiteral("qrv1abc!");
    EXPECT_EQ(entry.validate(bad, pos), QValidator::Invalid);
    QString empty;
    EXPECT_EQ(entry.validate(empty, pos), QValidator::Intermediate);

    ValtrinAddressCheckValidator check(nullptr);
    QString good = Address();
    EXPECT_EQ(check.validate(good, pos), QValidator::Acceptable);
    QString typo = Address();
    typo[typo.size() - 1] = typo.endsWith(QLatin1Char('q')) ? QLatin1Char('p') : QLatin1Char('q');
    EXPECT_EQ(check.validate(typo, pos), QValidator::Invalid);
}

TEST_F(AddressWidgetTest, AddressFieldShowsItsValidity)
{
    QWidget parent;
    QValidatedLineEdit* edit = new QValidatedLineEdit(&parent);
    GUIUtil::setupAddressWidget(edit, &parent);
    EXPECT_EQ(parent.focusProxy(), edit);

    // The placeholder's example is an address of the chain in use.
    const QString placeholder = edit->placeholderText();
    const QString prefix = QStringLiteral("Enter a Quorvalenton address (e.g. ");
    ASSERT_TRUE(placeholder.startsWith(prefix)) << placeholder.toStdString();
    const QString example = placeholder.mid(prefix.size()).chopped(1);
    EXPECT_TRUE(IsValidDestinationString(example.toStdString())) << example.toStdString();

    QSignalSpy spy(edit, &QValidatedLineEdit::validationDidChange);
    edit->setText(QStringLiteral("qrv1notanaddress"));
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &out);
    EXPECT_FALSE(edit->isValid());
    EXPECT_FALSE(edit->styleSheet().isEmpty());
    EXPECT_EQ(spy.count(), 1);

    // Editing shows it valid again until the next check.
    edit->setText(QStringLiteral("qrv1notanaddres"));
    EXPECT_TRUE(edit->styleSheet().isEmpty());
    EXPECT_FALSE(edit->isValid()); // the look waits, the answer does not

    edit->setText(Address());
    QApplication::sendEvent(edit, &out);
    EXPECT_TRUE(edit->isValid());
    EXPECT_TRUE(edit->styleSheet().isEmpty());

    edit->setText(QStringLiteral("bad"));
    QApplication::sendEvent(edit, &out);
    EXPECT_FALSE(edit->styleSheet().isEmpty());
    edit->setEnabled(false); // a disabled field shows no error
    EXPECT_TRUE(edit->styleSheet().isEmpty());
    edit->setEnabled(true);
    EXPECT_FALSE(edit->styleSheet().isEmpty());
    edit->clear();
    EXPECT_TRUE(edit->styleSheet().isEmpty());
    EXPECT_EQ(edit->text(), QString());

    // Live validation: checked at once and at every edit.
    edit->setText(QStringLiteral("bad"));
    EXPECT_TRUE(edit->styleSheet().isEmpty());
    edit->setValidating(true);
    EXPECT_FALSE(edit->styleSheet().isEmpty());
    edit->setText(Address());
    EXPECT_TRUE(edit->styleSheet().isEmpty());
    edit->setText(Address() + QLatin1Char('x'));
    EXPECT_FALSE(edit->styleSheet().isEmpty());
    edit->setValidating(false);
    EXPECT_TRUE(edit->styleSheet().isEmpty());
}

TEST(ValueComboBoxTest, ValueIsTheDataOfTheChosenRole)
{
    QValueComboBox box;
    box.addItem(QStringLiteral("a"), 10);
    box.addItem(QStringLiteral("b"), 20);
    QSignalSpy spy(&box, &QValueComboBox::valueChanged);
    box.setValue(20);
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_EQ(box.value().toInt(), 20);
    EXPECT_EQ(spy.count(), 1);
    box.setValue(30); // absent: no item chosen
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_FALSE(box.value().isValid());
}

// --- CSV writer --------------------------------------------------------------------

TEST(CSVModelWriterTest, QuotesEveryValueInModelOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStandardItemModel model(2, 3);
    model.setData(model.index(0, 0), QStringLiteral("say \"hi\""));
    model.setData(model.index(0, 2), QStringLiteral("1,5"));
    model.setData(model.index(0, 2), QStringLiteral("raw"), Qt::UserRole);
    model.setData(model.index(1, 0), QString::fromUtf8("\xC2\xB5QRV\nnext"));
    model.setData(model.index(1, 2), 7);
    model.setData(model.index(1, 2), 8, Qt::UserRole);

    const QString path = dir.filePath(QStringLiteral("export.csv"));
    CSVModelWriter writer(path);
    writer.setModel(&model);
    writer.addColumn(QStringLiteral("Label"), 0);
    writer.addColumn(QStringLiteral("Amount \"x\""), 2);
    writer.addColumn(QStringLiteral("Raw"), 2, Qt::UserRole);
    ASSERT_TRUE(writer.write());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\"Label\",\"Amount \"\"x\"\"\",\"Raw\"\n"
                                         "\"say \"\"hi\"\"\",\"1,5\",\"raw\"\n"
                                         "\"\xC2\xB5QRV\nnext\",\"7\",\"8\"\n"));

    // A file that cannot be written is a failure, not an empty success.
    CSVModelWriter nowhere(dir.filePath(QStringLiteral("missing/export.csv")));
    nowhere.setModel(&model);
    nowhere.addColumn(QStringLiteral("Label"), 0);
    EXPECT_FALSE(nowhere.write());
}

// --- Styles and icons ------------------------------------------------------------------

TEST(StyleTest, PlatformStyles)
{
    const struct {
        const char* id;
        bool images, spacing, colorize;
    } cases[] = {{"macosx", false, true, true}, {"windows", true, false, false}, {"other", true, false, true}};
    for (const auto& c : cases) {
        std::unique_ptr<const PlatformStyle> style(PlatformStyle::instantiate(QString::fromUtf8(c.id)));
        ASSERT_TRUE(style) << c.id;
        EXPECT_EQ(style->getName(), QString::fromUtf8(c.id));
        EXPECT_EQ(style->getImagesOnButtons(), c.images);
        EXPECT_EQ(style->getUseExtraSpacing(), c.spacing);

        // Colouring styles paint every visible pixel in the single colour;
        // the others leave the glyph as drawn (black).
        const QImage image = style->SingleColorIcon(QStringLiteral(":/icons/add")).pixmap(32, 32).toImage();
        ASSERT_FALSE(image.isNull());
        const QColor expected = c.colorize ? style->SingleColor() : QColor(0, 0, 0);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                if (qAlpha(px) < 255) continue;
                ++opaque;
                EXPECT_EQ(QColor(px).rgb(), expected.rgb()) << c.id;
                if (QColor(px).rgb() != expected.rgb()) break;
            }
        }
        EXPECT_GT(opaque, 0);
    }
    EXPECT_EQ(PlatformStyle::instantiate(QStringLiteral("linux")), nullptr);
}

TEST(StyleTest, NetworkStylesNameTheSettingsStores)
{
    const struct {
        const char* id;
        const char* app;
        const char* title;
    } cases[] = {
        {"main", "Quorvalenton-Qt", ""},
        {"test", "Pellarin-Qt-testnet", "[testnet]"},
        {"signet", "Pellarin-Qt-testnet", "[signet]"},
        {"regtest", "Quorvalenton-Qt-regtest", "[regtest]"},
    };
    // Each network's icon has its own colour (sampled off the centre glyph).
    QSet<QRgb> colours;
    for (const auto& c : cases) {
        std::unique_ptr<const NetworkStyle> style(NetworkStyle::instantiate(c.id));
        ASSERT_TRUE(style) << c.id;
        EXPECT_EQ(style->getAppName(), QString::fromUtf8(c.app));
        EXPECT_EQ(style->getTitleAddText(), QString::fromUtf8(c.title));
        ASSERT_FALSE(style->getTrayAndWindowIcon().isNull()) << c.id;
        colours.insert(style->getTrayAndWindowIcon().pixmap(64, 64).toImage().pixel(32, 8));
    }
    EXPECT_EQ(colours.size(), 4);
    EXPECT_EQ(NetworkStyle::instantiate("mainnet"), nullptr);
    EXPECT_EQ(NetworkStyle::instantiate(""), nullptr);
}

TEST(StyleTest, EveryIconTheWindowsNameIsCompiledIn)
{
    const char* names[] = {
        "add", "address-book", "connect_0", "connect_1", "connect_2", "connect_3", "connect_4", "edit", "editcopy",
        "editpaste", "export", "eye", "eye_minus", "eye_plus", "hd_disabled", "hd_enabled", "history", "lock_closed",
        "lock_open", "network_disabled", "overview", "proxy", "receiving_addresses", "remove", "send", "synced",
        "transaction_0", "transaction_1", "transaction_2", "transaction_3", "transaction_4", "transaction_5",
        "transaction_abandoned", "transaction_confirmed", "transaction_conflicted", "tx_inout", "tx_input",
        "tx_mined", "tx_output", "warning", "quorvalenton", "quorvalenton_testnet", "quorvalenton_signet",
        "quorvalenton_regtest",
    };
    for (const char* name : names) {
        const QString path = QStringLiteral(":/icons/") + QString::fromUtf8(name);
        EXPECT_FALSE(QImage(path).isNull()) << name;
    }
    for (int frame = 0; frame < SPINNER_FRAMES; ++frame) {
        const QString path = QStringLiteral(":/animation/spinner-%1").arg(frame, 3, 10, QLatin1Char('0'));
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    }
    EXPECT_TRUE(QImage(QStringLiteral(":/animation/spinner-036")).isNull());
}

// --- Help and shutdown windows -----------------------------------------------------------

TEST(UtilityDialogTest, HelpListsTheRegisteredOptionsAndPrintsThem)
{
    if (!gArgs.GetArgFlags("-uitestoption")) { // registered once per process, also when repeated
        gArgs.AddArg("-uitestoption=<n>", "An option of this test", ArgsManager::ALLOW_ANY, OptionsCategory::GUI);
    }

    HelpMessageDialog help(nullptr, false);
    EXPECT_TRUE(help.text().contains(QStringLiteral("Usage:  quorvalenton-qt [command-line options]")));
    EXPECT_TRUE(help.text().contains(QStringLiteral("UI Options:")));
    EXPECT_TRUE(help.text().contains(QStringLiteral("-uitestoption=<n>")));
    EXPECT_TRUE(help.text().startsWith(QStringLiteral("Quorvalenton Core version ")));

    testing::internal::CaptureStdout();
    help.showOrPrint();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(QString::fromStdString(printed), help.text() + QLatin1Char('\n'));

    HelpMessageDialog about(nullptr, true);
    EXPECT_TRUE(about.text().startsWith(QStringLiteral("Quorvalenton Core version ")));
    EXPECT_TRUE(about.text().contains(QStringLiteral("MIT software license")));
    EXPECT_FALSE(about.text().contains(QStringLiteral("-uitestoption")));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Quorvalenton Core"));
}

TEST(UtilityDialogTest, ShutdownWindowTakesTheMainWindowsTitleAndStays)
{
    EXPECT_EQ(ShutdownWindow::showShutdownWindow(nullptr), nullptr);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quorvalenton Core - Wallet [regtest]"));
    window.setGeometry(100, 100, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, test::ScaledMillis(5000)));
    std::unique_ptr<QWidget> shutdown(ShutdownWindow::showShutdownWindow(&window));
    ASSERT_TRUE(shutdown);
    EXPECT_EQ(shutdown->windowTitle(), window.windowTitle());
    EXPECT_TRUE(shutdown->isVisible());
    // Centred on the main window.
    EXPECT_LE((shutdown->frameGeometry().center() - window.frameGeometry().center()).manhattanLength(), 4)
        << shutdown->geometry().x() << "," << shutdown->geometry().y();
}

} // namespace
