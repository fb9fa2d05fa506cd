// Payment URIs: what is read from them and what is refused, and the URI
// written for a recipient.
#include <qt/guiutil_uri.h>
#include <qt/sendcoinsrecipient.h>
#include <test/qt/payment_test_util.h>

#include <amount.h>

#include <gtest/gtest.h>

namespace {

// Takes the place of the text ADDR in the table's URIs, and the parser must hand it back
// unchanged.
const QString ADDR = QStringLiteral("rqrvaddressplaceholder");

// One row of the parse table. The last three fields are compared only when ok is true, so refused
// rows just fill them with 0 and empty strings.
struct UriCase {
    const char* uri;
    bool ok;
    // In the smallest unit, 100000000 to a coin: "1.5" in the URI is 150000000 here.
    CAmount amount;
    const char* label;
    // UTF-8 bytes as they stand after percent-decoding: %E2%82%AC%3D5 becomes the three bytes of
    // the euro sign, then "=5".
    const char* message;
};

// MAX_MONEY is 75000000001 QRV: the largest amount a URI may carry.
const UriCase URI_CASES[] = {
    {"quorvalenton:ADDR", true, 0, "", ""},
    {"quorvalenton:ADDR?amount=1.5", true, 150000000, "", ""},
    {"quorvalenton:ADDR?amount=0.00000001", true, 1, "", ""},
    {"quorvalenton:ADDR?amount=75000000001", true, MAX_MONEY, "", ""},
    {"quorvalenton:ADDR?amount=", true, 0, "", ""},
    {"quorvalenton:ADDR?amount=0.000000001", false, 0, "", ""},
    {"quorvalenton:ADDR?amount=75000000001.00000001", false, 0, "", ""},
    {"quorvalenton:ADDR?amount=99999999999999999999", false, 0, "", ""},
    {"quorvalenton:ADDR?amount=-1", false, 0, "", ""},
    {"quorvalenton:ADDR?amount=1e3", false, 0, "", ""},
    {"quorvalenton:ADDR?amount=abc", false, 0, "", ""},
    // Percent-decoding, including the separators of the query itself.
    {"quorvalenton:ADDR?label=Alice%20%26%20Bob&message=%E2%82%AC%3D5", true, 0, "Alice & Bob", "\xe2\x82\xac=5"},
    {"quorvalenton:ADDR?message=a+b", true, 0, "", "a+b"},
    {"quorvalenton:ADDR?amount=2&label=shop&message=order%2042", true, 200000000, "shop", "order 42"},
    // Required items: known ones are read, an unknown one refuses the URI.
    {"quorvalenton:ADDR?req-amount=2&req-label=x&req-message=y", true, 200000000, "x", "y"},
    {"quorvalenton:ADDR?req-somethingnew=1", false, 0, "", ""},
    {"quorvalenton:ADDR?req-amount=abc", false, 0, "", ""},
    {"quorvalenton:ADDR?somethingnew=1", true, 0, "", ""},
    // Scheme: any case, the "//" form, a slash appended by the desktop.
    {"QUORVALENTON:ADDR?amount=1", true, 100000000, "", ""},
    {"quorvalenton://ADDR?amount=1", true, 100000000, "", ""},
    {"quorvalenton:ADDR/", true, 0, "", ""},
    {"otherscheme:ADDR?amount=1", false, 0, "", ""},
    {"ADDR", false, 0, "", ""},
};

TEST(PaymentUriTest, ParseTable)
{
    for (const UriCase& c : URI_CASES) {
        QString uri = QString::fromUtf8(c.uri);
        // Replaces every upper-case ADDR in the row, so a new row must not use those letters in a
        // label or message.
        uri.replace(QStringLiteral("ADDR"), ADDR);
        SCOPED_TRACE(c.uri);

        // The preset values differ from what any row expects, which makes a field the parser
        // skipped visible: a URI without an amount has to set 0, not leave 7.
        SendCoinsRecipient out(QStringLiteral("untouched"), QString(), 7, QString());
        // A wrong verdict ends the whole test, because the checks below depend on it; later rows
        // are then not run.
        ASSERT_EQ(GUIUtil::parseValtrinURI(uri, &out), c.ok);
        if (!c.ok) {
            // A refused URI leaves the recipient as it was.
            EXPECT_EQ(out.address, QStringLiteral("untouched"));
            // The address comes before the query, so a parser that filled the recipient while
            // still reading would already have changed it when it met a bad amount.
            EXPECT_EQ(out.amount, 7);
            continue;
        }
        EXPECT_EQ(out.address, ADDR);
        EXPECT_EQ(out.amount, c.amount);
        EXPECT_EQ(out.label, QString::fromUtf8(c.label));
        EXPECT_EQ(out.message, QString::fromUtf8(c.message));
        EXPECT_EQ(out.type, SendCoinsRecipient::REGULAR);
    }
}

// Amounts are written with all eight decimals, 150000000 as 1.50000000. Separators inside a text
// must be encoded, or the "&" in the label would end it and the "#" would cut off the rest.
TEST(PaymentUriTest, FormatWritesAmountInCoinsAndEncodesTexts)
{
    const SendCoinsRecipient r(ADDR, QStringLiteral("a&b=c ?#%"), 150000000, QString::fromUtf8("Dank\xe2\x80\x99!"));
    EXPECT_EQ(GUIUtil::formatValtrinURI(r),
              QStringLiteral("quorvalenton:") + ADDR +
                  QStringLiteral("?amount=1.50000000&label=a%26b%3Dc%20%3F%23%25&message=Dank%E2%80%99%21"));

    // Only what is set appears, the first item after "?".
    EXPECT_EQ(GUIUtil::formatValtrinURI(SendCoinsRecipient(ADDR, QString(), 0, QString())),
              QStringLiteral("quorvalenton:") + ADDR);
    // A zero amount and an empty label are left out, so the message follows "?" and not "&".
    EXPECT_EQ(GUIUtil::formatValtrinURI(SendCoinsRecipient(ADDR, QString(), 0, QStringLiteral("m"))),
              QStringLiteral("quorvalenton:") + ADDR + QStringLiteral("?message=m"));
}

TEST(PaymentUriTest, FormattedUriReadsBackTheSameRecipient)
{
    payment_test::ChainSetup chain("regtest");
    const SendCoinsRecipient cases[] = {
        {QString::fromStdString(payment_test::AddressOn("regtest", true)), QStringLiteral("x&y=z"), MAX_MONEY,
         QStringLiteral("line\nbreak %20 <b>")},
        {QString::fromStdString(payment_test::AddressOn("regtest")), QString(), 1, QString::fromUtf8("\xc3\xa9t\xc3\xa9")},
    };
    for (const SendCoinsRecipient& in : cases) {
        // Made anew for each case: the second has no label, and a reused recipient could still
        // hold the first one's.
        SendCoinsRecipient out;
        ASSERT_TRUE(GUIUtil::parseValtrinURI(GUIUtil::formatValtrinURI(in), &out));
        EXPECT_EQ(out.address, in.address);
        // The cases take both ends of the range, MAX_MONEY and 1, where a rounding slip in the
        // decimal text would show.
        EXPECT_EQ(out.amount, in.amount);
        EXPECT_EQ(out.label, in.label);
        // The first message holds a literal "%20", which must return as those three characters and
        // not as a space, so the percent sign itself has to be encoded.
        EXPECT_EQ(out.message, in.message);
    }
}

TEST(SendCoinsRecipientTest, DefaultsAndCopies)
{
    const SendCoinsRecipient r;
    EXPECT_EQ(r.type, SendCoinsRecipient::REGULAR);
    EXPECT_EQ(r.amount, 0);
    EXPECT_FALSE(r.fSubtractFeeFromAmount);
    EXPECT_FALSE(r.reserved_dest);
    // A literal, unlike the comparison with CURRENT_VERSION below: the default must be exactly 1,
    // whatever that constant is.
    EXPECT_EQ(r.nVersion, 1);

    SendCoinsRecipient a(QStringLiteral("addr"), QStringLiteral("l"), 5, QStringLiteral("m"));
    EXPECT_EQ(a.nVersion, SendCoinsRecipient::CURRENT_VERSION);
    EXPECT_EQ(a.type, SendCoinsRecipient::REGULAR);
    EXPECT_EQ(a.amount, 5);
}

} // namespace
