// Display units: every 64-bit amount formats exactly in every unit and
// separator style, parsing refuses what is no amount of the unit, and the
// two agree on every amount.

#include <amount.h>
#include <qt/valtrinunits.h>

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using Sep = ValtrinUnits::SeparatorStyle;

// Its size is one more than INT64_HIGHEST, so it cannot be negated within CAmount. A formatter has
// to take the magnitude as an unsigned number to print it.
constexpr CAmount INT64_LOWEST = std::numeric_limits<CAmount>::min();
constexpr CAmount INT64_HIGHEST = std::numeric_limits<CAmount>::max();

//! Expected texts are written with "_" for the thin space that groups digits.
QString T(const char* text)
{
    // Only underscores are replaced; ordinary spaces stay, so a parse case can hold both kinds.
    // Going through UTF-8 keeps the tables plain C strings.
    return QString::fromUtf8(text).replace(QLatin1Char('_'), QChar(THIN_SP_CP));
}

// The unit is a plain int so that a row can also hold numbers that are no unit, such as 4 and -1.
// `plus` asks for a sign on positive amounts; zero gets none either way. `expected` is in the
// notation of T().
struct FormatCase {
    int unit;
    CAmount amount;
    bool plus;
    Sep sep;
    const char* expected;
};

// The texts of the large amounts (MAX_MONEY, the 64-bit extremes) were
// checked with python3: integer division by the unit, digits grouped in
// threes from the right.
const FormatCase FORMAT_CASES[] = {
    // Zero, one mottlin, signs.
    {ValtrinUnits::VTN, 0, false, Sep::STANDARD, "0.00000000"},
    {ValtrinUnits::VTN, 0, true, Sep::STANDARD, "0.00000000"},
    {ValtrinUnits::VTN, 1, true, Sep::STANDARD, "+0.00000001"},
    {ValtrinUnits::VTN, -1, true, Sep::STANDARD, "-0.00000001"},
    {ValtrinUnits::VTN, -COIN, false, Sep::STANDARD, "-1.00000000"},
    // Grouping: STANDARD from five digits, ALWAYS from four, NEVER never.
    {ValtrinUnits::VTN, 1234 * COIN, false, Sep::STANDARD, "1234.00000000"},
    {ValtrinUnits::VTN, 1234 * COIN, false, Sep::ALWAYS, "1_234.00000000"},
    {ValtrinUnits::VTN, 123 * COIN, false, Sep::ALWAYS, "123.00000000"},
    {ValtrinUnits::VTN, 12345 * COIN, false, Sep::STANDARD, "12_345.00000000"},
    {ValtrinUnits::VTN, 12345 * COIN, false, Sep::NEVER, "12345.00000000"},
    {ValtrinUnits::VTN, -12345 * COIN, true, Sep::ALWAYS, "-12_345.00000000"},
    // The largest amount in every unit.
    {ValtrinUnits::VTN, MAX_MONEY, false, Sep::STANDARD, "75_000_000_001.00000000"},
    {ValtrinUnits::mVTN, MAX_MONEY, false, Sep::STANDARD, "75_000_000_001_000.00000"},
    {ValtrinUnits::uVTN, MAX_MONEY, false, Sep::ALWAYS, "75_000_000_001_000_000.00"},
    {ValtrinUnits::MOT, MAX_MONEY, false, Sep::ALWAYS, "7_500_000_000_100_000_000"},
    {ValtrinUnits::MOT, MAX_MONEY, false, Sep::NEVER, "7500000000100000000"},
    // The extremes of the type: no overflow on negation.
    {ValtrinUnits::VTN, INT64_LOWEST, false, Sep::STANDARD, "-92_233_720_368.54775808"},
    {ValtrinUnits::VTN, INT64_HIGHEST, true, Sep::NEVER, "+92233720368.54775807"},
    {ValtrinUnits::mVTN, INT64_LOWEST, false, Sep::NEVER, "-92233720368547.75808"},
    {ValtrinUnits::uVTN, INT64_LOWEST, false, Sep::ALWAYS, "-92_233_720_368_547_758.08"},
    {ValtrinUnits::MOT, INT64_LOWEST, false, Sep::ALWAYS, "-9_223_372_036_854_775_808"},
    // Sub-units: decimals of the unit, none for mottlins.
    {ValtrinUnits::mVTN, 123456, false, Sep::STANDARD, "1.23456"},
    {ValtrinUnits::uVTN, -123456, false, Sep::STANDARD, "-1234.56"},
    {ValtrinUnits::uVTN, -123456, false, Sep::ALWAYS, "-1_234.56"},
    {ValtrinUnits::MOT, 42, true, Sep::STANDARD, "+42"},
    // An unknown unit formats nothing.
    {4, COIN, false, Sep::STANDARD, ""},
    {-1, COIN, false, Sep::STANDARD, ""},
};

TEST(ValtrinUnitsTest, FormatEveryUnitAndSeparatorStyle)
{
    // Leaves the justify argument at its default, so the expected texts carry no padding. The unit
    // and amount in the message identify the row that failed, and the loop goes on to the next.
    for (const FormatCase& c : FORMAT_CASES) {
        EXPECT_EQ(ValtrinUnits::format(c.unit, c.amount, c.plus, c.sep), T(c.expected))
            << "unit " << c.unit << " amount " << c.amount;
    }
}

TEST(ValtrinUnitsTest, FormatWithUnitAndHtml)
{
    // One coin is 100000000 mottlins, so it shows as 1000.00000 in the unit with factor 100000.
    // The calls without a separator style behave like STANDARD: four digits stay together, seven
    // are grouped. The suffix is the short name, hence "uQRV" with a plain u.
    EXPECT_EQ(ValtrinUnits::formatWithUnit(ValtrinUnits::VTN, COIN), QStringLiteral("1.00000000 QRV"));
    EXPECT_EQ(ValtrinUnits::formatWithUnit(ValtrinUnits::mVTN, COIN), QStringLiteral("1000.00000 mQRV"));
    EXPECT_EQ(ValtrinUnits::formatWithUnit(ValtrinUnits::uVTN, COIN), T("1_000_000.00 uQRV"));
    EXPECT_EQ(ValtrinUnits::formatWithUnit(ValtrinUnits::MOT, COIN, true, Sep::ALWAYS), T("+100_000_000 mot"));
    // HTML keeps the grouping as entities and never wraps.
    EXPECT_EQ(ValtrinUnits::formatHtmlWithUnit(ValtrinUnits::VTN, 12345 * COIN, false, Sep::STANDARD),
              QStringLiteral("<span style='white-space: nowrap;'>12&thinsp;345.00000000 QRV</span>"));
}

TEST(ValtrinUnitsTest, JustifiedAndPrivateFormsHaveOneWidth)
{
    // Justified amounts line up: every one is as wide as the largest.
    const QString widest = ValtrinUnits::format(ValtrinUnits::VTN, MAX_MONEY, false, Sep::ALWAYS, true);
    // The largest amount needs at least 23 characters with its three separators, while
    // "1.00000000" needs 10, so the rest has to be padding. Sizes count characters, which gives
    // aligned columns only in a font of fixed width.
    const QString one = ValtrinUnits::format(ValtrinUnits::VTN, COIN, false, Sep::ALWAYS, true);
    EXPECT_EQ(one.size(), widest.size());
    EXPECT_EQ(one.trimmed(), QStringLiteral("1.00000000"));

    // Privacy: every amount gives the zero amount with "#" for each 0.
    const QString masked = ValtrinUnits::formatWithPrivacy(ValtrinUnits::VTN, 5 * COIN, Sep::ALWAYS, true);
    // The whole strings are compared, padding included, so neither the digits nor the width of a
    // masked text tells 5 coins from the largest amount.
    EXPECT_EQ(masked, ValtrinUnits::formatWithPrivacy(ValtrinUnits::VTN, MAX_MONEY, Sep::ALWAYS, true));
    EXPECT_EQ(masked.trimmed(), QStringLiteral("#.######## QRV"));
    EXPECT_FALSE(masked.contains(QLatin1Char('0')));
    // The mask is as wide as a justified amount plus a space and the three letters of the unit.
    EXPECT_EQ(masked.size(), widest.size() + 4); // " QRV"
    EXPECT_EQ(ValtrinUnits::formatWithPrivacy(ValtrinUnits::MOT, 0, Sep::ALWAYS, true).trimmed(),
              QStringLiteral("# mot"));

    // With privacy off, the real amount is shown but still justified, so it takes the same width
    // as the mask and switching between them does not move the layout. trimmed() strips only the
    // ends; the thin space inside the number stays and is part of the comparison.
    const QString shown = ValtrinUnits::formatWithPrivacy(ValtrinUnits::VTN, 12345 * COIN, Sep::ALWAYS, false);
    EXPECT_EQ(shown.trimmed(), T("12_345.00000000 QRV"));
    EXPECT_EQ(shown.size(), masked.size());
}

// `text` also goes through T(), so "_" stands for a thin space here too. `expected` counts only
// when `ok` is true; the zeros in the refused rows are never compared.
struct ParseCase {
    int unit;
    const char* text;
    bool ok;
    CAmount expected;
};

// Amounts are scaled by the unit's factor: " 1 234.5 " loses its spaces and gives 1234.5 *
// 100000000 = 123450000000. The upper bound is the 64-bit type, not MAX_MONEY, so
// 92233720368.54775807 is accepted and one mottlin more is refused. 18446744073709551617 is 2^64 +
// 1, which would wrap to 1 in unchecked 64-bit arithmetic. Surplus decimals are refused, not
// rounded away.
const ParseCase PARSE_CASES[] = {
    {ValtrinUnits::VTN, "1", true, COIN},
    {ValtrinUnits::VTN, "0.00000001", true, 1},
    {ValtrinUnits::VTN, ".5", true, COIN / 2},
    {ValtrinUnits::VTN, "2.", true, 2 * COIN},
    {ValtrinUnits::VTN, " 1 234.5 ", true, 123450000000},
    {ValtrinUnits::VTN, "1_234", true, 1234 * COIN}, // thin space
    {ValtrinUnits::VTN, "75000000001", true, MAX_MONEY},
    {ValtrinUnits::VTN, "92233720368.54775807", true, INT64_HIGHEST},
    {ValtrinUnits::mVTN, "1.00001", true, 100001},
    {ValtrinUnits::uVTN, "12.34", true, 1234},
    {ValtrinUnits::MOT, "9223372036854775807", true, INT64_HIGHEST},
    {ValtrinUnits::MOT, "007", true, 7},
    // Refusals: nothing, no digits, signs, other characters.
    {ValtrinUnits::VTN, "", false, 0},
    {ValtrinUnits::VTN, "   ", false, 0},
    {ValtrinUnits::VTN, ".", false, 0},
    {ValtrinUnits::VTN, "-1", false, 0},
    {ValtrinUnits::VTN, "+1", false, 0},
    {ValtrinUnits::VTN, "1e5", false, 0},
    {ValtrinUnits::VTN, "0x10", false, 0},
    {ValtrinUnits::VTN, "1,5", false, 0},
    {ValtrinUnits::VTN, "1.2.3", false, 0},
    // Refusals: more decimals than the unit has.
    {ValtrinUnits::VTN, "1.000000001", false, 0},
    {ValtrinUnits::mVTN, "0.000001", false, 0},
    {ValtrinUnits::uVTN, "1.001", false, 0},
    {ValtrinUnits::MOT, "1.5", false, 0},
    // Refusals: beyond a 64-bit amount, also with many leading digits.
    {ValtrinUnits::VTN, "92233720368.54775808", false, 0},
    {ValtrinUnits::MOT, "9223372036854775808", false, 0},
    {ValtrinUnits::MOT, "18446744073709551617", false, 0},
    {ValtrinUnits::VTN, "99999999999999999999999999", false, 0},
    // An unknown unit parses nothing.
    {4, "1", false, 0},
};

TEST(ValtrinUnitsTest, ParseAcceptsAmountsAndRefusesTheRest)
{
    for (const ParseCase& c : PARSE_CASES) {
        // -42 is the result of no accepted row, so finding it afterwards proves that a refused
        // parse wrote nothing, and finding it after a success would show a missing result.
        CAmount out = -42;
        EXPECT_EQ(ValtrinUnits::parse(c.unit, T(c.text), &out), c.ok) << "unit " << c.unit << " '" << c.text << "'";
        // A refusal leaves the output alone.
        EXPECT_EQ(out, c.ok ? c.expected : -42) << "unit " << c.unit << " '" << c.text << "'";
    }
    // A null output is allowed, which lets a caller check a text without wanting the amount.
    EXPECT_TRUE(ValtrinUnits::parse(ValtrinUnits::VTN, QStringLiteral("1"), nullptr));
}

TEST(ValtrinUnitsTest, ParseReadsBackWhatFormatWrites)
{
    // No negative amounts, because parse() refuses a sign and format() writes one. 1 and 99 need
    // leading zeros in the fraction, and COIN - 1 fills all its decimals with nines in the largest
    // unit.
    const CAmount amounts[] = {0, 1, 99, COIN - 1, COIN, 123456789012345, MAX_MONEY, INT64_HIGHEST};
    for (const int unit : ValtrinUnits::availableUnits()) {
        for (const CAmount amount : amounts) {
            for (const Sep sep : {Sep::NEVER, Sep::STANDARD, Sep::ALWAYS}) {
                // -1 is not among the amounts, so a parse that reports success without writing is
                // caught.
                CAmount out = -1;
                // Justified on purpose: parse() has to skip the padding as well as the thin spaces
                // between digits. ASSERT below ends the test at the first text that does not
                // parse.
                const QString text = ValtrinUnits::format(unit, amount, false, sep, true);
                ASSERT_TRUE(ValtrinUnits::parse(unit, text, &out)) << text.toStdString();
                EXPECT_EQ(out, amount) << text.toStdString();
            }
        }
    }
}

TEST(ValtrinUnitsTest, NamesTitlesAndTheListModel)
{
    // The order matters as well as the contents: the list model below is expected to give unit n
    // in row n.
    EXPECT_EQ(ValtrinUnits::availableUnits(), (QList<int>{0, 1, 2, 3}));
    // The factor is ten to the power of the decimals, for example 10^5 = 100000 for 5, and has to
    // stay so for formatting and parsing to agree. Long and short names differ for two units: one
    // has the micro sign only in its long name, and the smallest is shortened from "mottlin" to
    // "mot".
    const struct {
        int unit;
        QString longName, shortName;
        int decimals;
        qint64 factor;
    } cases[] = {
        {ValtrinUnits::VTN, QStringLiteral("QRV"), QStringLiteral("QRV"), 8, 100000000},
        {ValtrinUnits::mVTN, QStringLiteral("mQRV"), QStringLiteral("mQRV"), 5, 100000},
        {ValtrinUnits::uVTN, QString::fromUtf8("\xC2\xB5QRV"), QStringLiteral("uQRV"), 2, 100},
        {ValtrinUnits::MOT, QStringLiteral("mottlin"), QStringLiteral("mot"), 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValtrinUnits::longName(c.unit), c.longName);
        EXPECT_EQ(ValtrinUnits::shortName(c.unit), c.shortName);
        EXPECT_EQ(ValtrinUnits::decimals(c.unit), c.decimals);
        EXPECT_EQ(ValtrinUnits::factor(c.unit), c.factor);
        EXPECT_EQ(ValtrinUnits::getAmountColumnTitle(c.unit), QStringLiteral("Amount (") + c.shortName + QLatin1Char(')'));
    }
    // An unknown unit gets a visible placeholder as its name, but the column title drops the
    // parentheses altogether instead of showing it.
    EXPECT_EQ(ValtrinUnits::longName(9), QStringLiteral("???"));
    EXPECT_EQ(ValtrinUnits::getAmountColumnTitle(9), QStringLiteral("Amount"));

    ValtrinUnits model(nullptr);
    // Stops the test on a wrong row count, as the loop below reads these four rows.
    ASSERT_EQ(model.rowCount(QModelIndex()), 4);
    for (int row = 0; row < 4; ++row) {
        const QModelIndex index = model.index(row);
        EXPECT_EQ(index.data(ValtrinUnits::UnitRole).toInt(), row);
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), ValtrinUnits::longName(row));
        // Only the presence of a tooltip is checked, so its wording may change freely.
        EXPECT_FALSE(index.data(Qt::ToolTipRole).toString().isEmpty());
    }
    // Row 4 is one past the end. The check is on isValid() because toInt() turns an invalid value
    // into 0, which is itself a unit number.
    EXPECT_FALSE(model.index(4).data(ValtrinUnits::UnitRole).isValid());
}

} // namespace
