// The parts of the wallet's table models that need no wallet: the stored
// payment-request record, the merchant search of stored payment requests,
// and the history filter over a hand-made source table.

#include <qt/recentrequeststablemodel.h>
#include <qt/transactiondesc.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <util/strencodings.h>
#include <wallet/txrecord.h>

#include <QDateTime>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <vector>

namespace {

// Goes through a byte vector and copies by range, so zero bytes in the record survive. Building
// the string from a C string would stop at the first 00, which in EXAMPLE_RECORD is already the
// second byte.
std::string Unhex(const std::string& hex)
{
    const std::vector<unsigned char> bytes = ParseHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

// Sets only the id, date, address and amount. The two versions, the label and the other strings
// keep their defaults, which the stored record shows as 1, 1 and empty. A change here means
// computing EXAMPLE_RECORD again and checking the offsets cut out of it in
// RefusesRecordsThatCannotBeRead.
RecentRequestEntry ExampleEntry()
{
    RecentRequestEntry entry;
    entry.id = 5;
    entry.date = QDateTime::fromSecsSinceEpoch(255);
    entry.recipient.address = QStringLiteral("abc");
    entry.recipient.amount = 100000000;
    return entry;
}

// The record of ExampleEntry(), computed with python3:
//   struct.pack('<iqIi', 1, 5, 255, 1) + b'\x03abc' + b'\x00'
//   + struct.pack('<q', 100000000) + b'\x00' * 3
const char* const EXAMPLE_RECORD = "010000000500000000000000ff00000001000000036162630000e1f50500000000000000";

TEST(RequestRecord, WritesTheStoredByteForm)
{
    // The size follows from the layout: 20 bytes of fixed numbers, 4 for the length and text of
    // "abc", 1 for the empty label, 8 for the amount and 3 for the last three empty strings, 36 in
    // total. Comparing against bytes computed outside the program catches a format change that
    // writer and reader make together, which a round trip would not notice.
    const std::string record = ExampleEntry().ToRecord();
    EXPECT_EQ(record.size(), 36u);
    EXPECT_EQ(HexStr(MakeUCharSpan(record)), EXAMPLE_RECORD);
}

TEST(RequestRecord, ReadsBackEveryFieldAndIgnoresTrailingBytes)
{
    // Starts from the example and gives the remaining stored fields values that differ from their
    // defaults, so a field that is skipped or read in the wrong order shows up as a mismatch.
    RecentRequestEntry entry = ExampleEntry();
    entry.nVersion = 7; // versions are kept, not checked
    entry.recipient.nVersion = 3;
    // The non-ASCII letters take two bytes each in UTF-8, so a length counted in characters
    // instead of bytes would shift the fields that follow.
    entry.recipient.label = QStringLiteral("Grüße \"x\"");
    entry.recipient.message = QStringLiteral("line\nbreak");
    // The explicit length 3 is needed because the first byte is zero; without it the string would
    // be empty and the test would not cover binary data.
    entry.recipient.sPaymentRequest = std::string("\x00\xff\x12", 3);
    entry.recipient.authenticatedMerchant = QStringLiteral("Shop");

    // With the empty tail the record ends exactly at its last field. The second tail appends bytes
    // that no field claims, and the same values must still come back.
    for (const std::string& tail : {std::string(), std::string("trailing bytes")}) {
        const RecentRequestEntry back = RecentRequestEntry::FromRecord(entry.ToRecord() + tail);
        EXPECT_EQ(back.nVersion, 7);
        EXPECT_EQ(back.id, 5);
        EXPECT_EQ(back.date.toSecsSinceEpoch(), 255);
        EXPECT_EQ(back.recipient.nVersion, 3);
        EXPECT_EQ(back.recipient.address, QStringLiteral("abc"));
        EXPECT_EQ(back.recipient.label, entry.recipient.label);
        EXPECT_EQ(back.recipient.amount, 100000000);
        EXPECT_EQ(back.recipient.message, entry.recipient.message);
        EXPECT_EQ(back.recipient.sPaymentRequest, entry.recipient.sPaymentRequest);
        EXPECT_EQ(back.recipient.authenticatedMerchant, QStringLiteral("Shop"));
        // Fields outside the record come back as a new recipient has them.
        EXPECT_EQ(back.recipient.type, SendCoinsRecipient::REGULAR);
        // The subtract-fee flag, like the type above it, is not stored, so reading has to leave
        // the default of a newly made recipient in place.
        EXPECT_FALSE(back.recipient.fSubtractFeeFromAmount);
    }
}

TEST(RequestRecord, RefusesRecordsThatCannotBeRead)
{
    // Offsets used below: bytes 0 to 19 are the fixed numbers, 20 is the address length, 21 to 23
    // "abc", 24 the label length, 25 to 32 the amount, and 33 to 35 the lengths of the last three
    // strings. Cutting at 30 therefore splits the amount, and cutting at 35 drops only the final
    // length byte.
    const std::string good = Unhex(EXAMPLE_RECORD);
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // The literals are split before "abc" because a, b and c are hex digits and would otherwise be
    // taken into the escape. 7f announces 127 bytes where 3 follow. fd 03 00 spells the length 3
    // in the three-byte form although one byte is enough. fe 01 00 00 02 is the little-endian
    // length 0x02000001, which has to be refused for its size before the missing text is noticed.
    const std::vector<Case> cases = {
        {"empty", std::string(), "end of data"},
        {"ends inside the amount", good.substr(0, 30), "end of data"},
        {"ends before the last field", good.substr(0, 35), "end of data"},
        {"address length past the end", good.substr(0, 20) + "\x7f" "abc", "end of data"},
        {"non-canonical length", good.substr(0, 20) + std::string("\xfd\x03\x00" "abc", 6), "non-canonical"},
        {"length above the limit", good.substr(0, 20) + Unhex("fe01000002"), "size too large"},
    };
    for (const Case& c : cases) {
        // A record that is read without an exception is a failure of its own. ADD_FAILURE does not
        // end the test, so the remaining cases still run.
        try {
            RecentRequestEntry::FromRecord(c.bytes);
            ADD_FAILURE() << c.what << ": read";
        } catch (const std::ios_base::failure& e) {
            // Looks for the reason as a part of the message, since the standard library may add
            // its own text to what(). Checking the reason also proves that the case failed at the
            // intended check and not at an earlier one.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(RequestRecord, OrdersByColumnAndDirection)
{
    // The ids run against the dates and the amounts, so the Date and Amount checks cannot pass by
    // comparing ids. The amounts -1 and 0 also need a signed comparison; as unsigned numbers, -1
    // would be the larger.
    RecentRequestEntry a = ExampleEntry(), b = ExampleEntry();
    a.id = 2;
    b.id = 1;
    a.date = QDateTime::fromSecsSinceEpoch(100);
    b.date = QDateTime::fromSecsSinceEpoch(200);
    a.recipient.label = QStringLiteral("b");
    b.recipient.label = QStringLiteral("B"); // upper case sorts first
    a.recipient.amount = -1;
    b.recipient.amount = 0;

    using M = RecentRequestsTableModel;
    // The comparator answers whether its first argument goes before the second. Ascending puts
    // second 100 before 200; descending turns the answer around for the same pair.
    EXPECT_TRUE(RecentRequestEntryLessThan(M::Date, Qt::AscendingOrder)(a, b));
    EXPECT_FALSE(RecentRequestEntryLessThan(M::Date, Qt::DescendingOrder)(a, b));
    EXPECT_TRUE(RecentRequestEntryLessThan(M::Label, Qt::AscendingOrder)(b, a));
    EXPECT_TRUE(RecentRequestEntryLessThan(M::Amount, Qt::AscendingOrder)(a, b));
    // Any other column orders by id.
    EXPECT_TRUE(RecentRequestEntryLessThan(9, Qt::AscendingOrder)(b, a));
    // Descending by id puts a (2) before b (1).
    EXPECT_TRUE(RecentRequestEntryLessThan(-1, Qt::DescendingOrder)(a, b));
    // Within the same second the dates are equal.
    b.date = QDateTime::fromMSecsSinceEpoch(100999);
    // 100999 ms is still second 100, the time of a. Neither entry may then come before the other,
    // which is how a sort recognises equal elements; comparing milliseconds would make the first
    // check fail.
    EXPECT_FALSE(RecentRequestEntryLessThan(M::Date, Qt::AscendingOrder)(a, b));
    EXPECT_FALSE(RecentRequestEntryLessThan(M::Date, Qt::AscendingOrder)(b, a));
}

// A stored payment request around a certificate holding `names` common
// names, the last one the subject, typed `string_type` with the length
// byte `length`.
std::string PaymentRequest(const std::string& cert_type, int names, char string_type, unsigned char length,
                           const std::string& name)
{
    std::string pr = "\x08\x01" + cert_type + std::string("\x1a\x40", 2);
    // Each name follows the same seven bytes, then one type byte and one length byte. Names before
    // the last are "Root" with their true length 4. Only the last takes the caller's length, which
    // may disagree with the size of `name` to build a malformed request. With `names` equal to 1
    // there is no "Root" at all.
    for (int i = 0; i < names; ++i) {
        pr += std::string("\x30\x10\x06\x03\x55\x04\x03", 7);
        pr += string_type;
        pr += static_cast<char>(i + 1 < names ? 4 : length);
        pr += i + 1 < names ? std::string("Root") : name;
    }
    return pr;
}

// n must not exceed the size of s: the subtraction is unsigned, so a larger n would wrap to a huge
// count and substr would return the whole string.
std::string WithoutLast(const std::string& s, size_t n)
{
    return s.substr(0, s.size() - n);
}

TEST(PaymentRequestMerchant, FindsTheSubjectNameOnlyInWellFormedRequests)
{
    // The second byte is the size of the text after it (11, 9 and 4), and the constructor's count
    // is that size plus the two leading bytes. Editing a text means changing both numbers.
    const std::string sha256("\x12\x0bx509+sha256", 13);
    const std::string sha1("\x12\x09x509+sha1", 11);
    const std::string other("\x12\x04none", 6);
    struct Case {
        const char* what;
        std::string pr;
        bool found;
        QString merchant;
    };
    // Lengths count bytes, not characters: the four letters of the UTF-8 name take 6 bytes. Length
    // 9 over the 8 bytes of "Shop Ltd" points one byte past the end. Dropping 5 bytes from the
    // last case removes "Shop" and its length byte, so the data stops right after the type byte.
    const std::vector<Case> cases = {
        {"sha256 UTF8String", PaymentRequest(sha256, 2, '\x0c', 8, "Shop Ltd"), true, QStringLiteral("Shop Ltd")},
        {"sha1 PrintableString", PaymentRequest(sha1, 2, '\x13', 4, "Shop"), true, QStringLiteral("Shop")},
        {"UTF-8 name", PaymentRequest(sha256, 2, '\x0c', 6, "Gr\xc3\xbc\xc3\x9f"), true, QStringLiteral("Grüß")},
        {"issuer only", PaymentRequest(sha256, 1, '\x0c', 4, "Shop"), false, QString()},
        {"other certificate type", PaymentRequest(other, 2, '\x0c', 4, "Shop"), false, QString()},
        {"other string type", PaymentRequest(sha256, 2, '\x16', 4, "Shop"), false, QString()},
        // A long-form DER length is no short name; the request's bytes are
        // never read past their end.
        {"length 0x80", PaymentRequest(sha256, 2, '\x0c', 0x80, "Shop"), false, QString()},
        {"length 0xff", PaymentRequest(sha256, 2, '\x0c', 0xff, "Shop"), false, QString()},
        {"name past the end", PaymentRequest(sha256, 2, '\x0c', 9, "Shop Ltd"), false, QString()},
        {"ends at the type byte", WithoutLast(PaymentRequest(sha256, 2, '\x0c', 4, "Shop"), 5), false, QString()},
    };
    for (const Case& c : cases) {
        QString merchant;
        EXPECT_EQ(GetPaymentRequestMerchant(c.pr, merchant), c.found) << c.what;
        // The merchant is compared only after a success; what a refused call leaves in the output
        // is not fixed by this test.
        if (c.found) {
            EXPECT_EQ(merchant, c.merchant) << c.what;
        }
    }
}

// A source table with the roles the filter reads, one row per entry.
struct Row {
    // Holds a WalletTxRecord type number; its bit position in the filter's mask is the same
    // number, as TypeMasks relies on.
    int type;
    bool watch_only;
    // Seconds since the epoch. SetRows turns it into a QDateTime for the date role and also stores
    // the plain number as the sort key.
    qint64 time;
    QString address;
    QString label;
    QString txid;
    qint64 amount;
    int status;
};

class FilterProxyTest : public ::testing::Test
{
protected:
    void SetRows(const std::vector<Row>& rows)
    {
        // Drops the rows of an earlier call, so the table holds just the given ones.
        source.clear();
        for (const Row& r : rows) {
            // One item carries the roles of a whole row, so the table has a single column, and the
            // tests read through column 0. appendRow() below hands the item to the model, which
            // deletes it.
            auto* item = new QStandardItem;
            item->setData(r.type, TransactionTableModel::TypeRole);
            item->setData(r.watch_only, TransactionTableModel::WatchonlyRole);
            item->setData(QDateTime::fromSecsSinceEpoch(r.time), TransactionTableModel::DateRole);
            item->setData(r.address, TransactionTableModel::AddressRole);
            item->setData(r.label, TransactionTableModel::LabelRole);
            item->setData(r.txid, TransactionTableModel::TxHashRole);
            item->setData(r.amount, TransactionTableModel::AmountRole);
            item->setData(r.status, TransactionTableModel::StatusRole);
            item->setData(r.time, Qt::EditRole);
            source.appendRow(item);
        }
        proxy.setSourceModel(&source);
    }

    // One row of each type 0..6, at times 1000 * (type + 1).
    void SetOneRowPerType()
    {
        std::vector<Row> rows;
        for (int type = 0; type <= WalletTxRecord::SendToSelf; ++type) {
            // The type, padded with zeros to 64 digits, serves as the id, which keeps the ids
            // distinct and of full length.
            rows.push_back({type, false, 1000 * (type + 1), QStringLiteral("addr%1").arg(type), QString(),
                            QStringLiteral("%1").arg(type, 64, 10, QLatin1Char('0')), 100, WalletTxStatus::Confirmed});
        }
        SetRows(rows);
    }

    // Declared before the proxy because members are destroyed in reverse order and the proxy does
    // not own its source: the proxy goes first, while its source still exists.
    QStandardItemModel source;
    TransactionFilterProxy proxy;
};

TEST_F(FilterProxyTest, TypeMasks)
{
    SetOneRowPerType();
    EXPECT_EQ(proxy.rowCount(), 7); // the defaults accept every row
    struct Case {
        quint32 mask;
        std::vector<int> types;
    };
    // A mask has bit 1 << type set for each type it lets through: 48 is 16 + 32 for types 4 and 5,
    // 12 is 4 + 8 for types 2 and 3, and 0 shows nothing.
    const std::vector<Case> cases = {
        {48, {WalletTxRecord::RecvWithAddress, WalletTxRecord::RecvFromOther}},
        {12, {WalletTxRecord::SendToAddress, WalletTxRecord::SendToOther}},
        {64, {WalletTxRecord::SendToSelf}},
        {2, {WalletTxRecord::Generated}},
        {1, {WalletTxRecord::Other}},
        {0, {}},
        {TransactionFilterProxy::ALL_TYPES, {0, 1, 2, 3, 4, 5, 6}},
        {TransactionFilterProxy::TYPE(WalletTxRecord::Generated) | TransactionFilterProxy::TYPE(WalletTxRecord::SendToSelf),
         {WalletTxRecord::Generated, WalletTxRecord::SendToSelf}},
    };
    for (const Case& c : cases) {
        proxy.setTypeFilter(c.mask);
        std::vector<int> shown;
        // Collects the types in row order. The proxy is not sorted here, so they come in source
        // order, ascending by type, and can be compared as a list.
        for (int row = 0; row < proxy.rowCount(); ++row) {
            shown.push_back(proxy.index(row, 0).data(TransactionTableModel::TypeRole).toInt());
        }
        EXPECT_EQ(shown, c.types) << "mask " << c.mask;
    }
}

TEST_F(FilterProxyTest, DateBoundsAreInclusive)
{
    SetOneRowPerType(); // times 1000 .. 7000
    // Both ends fall exactly on rows: 2000, 3000 and 4000 pass. Moving each bound one second
    // inwards below leaves only 3000.
    proxy.setDateRange(QDateTime::fromSecsSinceEpoch(2000), QDateTime::fromSecsSinceEpoch(4000));
    EXPECT_EQ(proxy.rowCount(), 3);
    proxy.setDateRange(QDateTime::fromSecsSinceEpoch(2001), QDateTime::fromSecsSinceEpoch(3999));
    EXPECT_EQ(proxy.rowCount(), 1);
    proxy.setDateRange(TransactionFilterProxy::MIN_DATE, TransactionFilterProxy::MAX_DATE);
    EXPECT_EQ(proxy.rowCount(), 7);
    // This is 2^32 - 1, the last second an unsigned 32-bit time can hold.
    EXPECT_EQ(TransactionFilterProxy::MAX_DATE.toSecsSinceEpoch(), 4294967295);
}

TEST_F(FilterProxyTest, SearchIgnoresCaseOverAddressLabelAndId)
{
    const QString txid = QStringLiteral("ab12") + QString(60, QLatin1Char('0'));
    // The second row has no label and an id of only "f", so it can match a search for the common
    // prefix through its address alone.
    SetRows({
        {4, false, 10, QStringLiteral("qrv1qalpha"), QStringLiteral("Rent"), txid, 5, 0},
        {2, false, 20, QStringLiteral("qrv1qbeta"), QString(), QString(64, QLatin1Char('f')), -5, 0},
    });
    struct Case {
        QString search;
        int rows;
    };
    const std::vector<Case> cases = {
        {QString(), 2},
        {QStringLiteral("AB12"), 1},        // upper case against a lower-case id
        {QStringLiteral("rENT"), 1},        // only in the label
        {QStringLiteral("QRV1Q"), 2},       // in both addresses
        {QStringLiteral("gamma"), 0},
    };
    for (const Case& c : cases) {
        // Each call replaces the previous search, and the row count has to follow at once, without
        // a further call.
        proxy.setSearchString(c.search);
        EXPECT_EQ(proxy.rowCount(), c.rows) << c.search.toStdString();
    }
}

TEST_F(FilterProxyTest, MinimumAmountWatchOnlyAndConflicted)
{
    // The minimum is compared with the size of an amount, whatever its sign. INT64_MIN is the hard
    // case: its size, 2^63, does not fit a signed 64-bit number, so a plain negation would
    // overflow.
    SetRows({
        {2, false, 10, QString(), QString(), QString(), -500000000, WalletTxStatus::Confirmed},   // send of -5
        {4, true, 20, QString(), QString(), QString(), 499999999, WalletTxStatus::Conflicted},    // 4.99999999
        {4, false, 30, QString(), QString(), QString(), 700000000, WalletTxStatus::Abandoned},
        {4, false, 40, QString(), QString(), QString(), INT64_MIN, WalletTxStatus::Confirmed},
    });
    proxy.setMinAmount(500000000);
    EXPECT_EQ(proxy.rowCount(), 3); // |-5| passes, 4.99999999 does not, INT64_MIN passes
    // Each filter is put back to its open setting before the next is tried, because the filters
    // add up and the counts below assume a single active one.
    proxy.setMinAmount(0);

    proxy.setWatchOnlyFilter(TransactionFilterProxy::WatchOnlyFilter_Yes);
    EXPECT_EQ(proxy.rowCount(), 1);
    proxy.setWatchOnlyFilter(TransactionFilterProxy::WatchOnlyFilter_No);
    EXPECT_EQ(proxy.rowCount(), 3);
    proxy.setWatchOnlyFilter(TransactionFilterProxy::WatchOnlyFilter_All);

    // Only conflicted rows are inactive; abandoned ones stay.
    proxy.setShowInactive(false);
    EXPECT_EQ(proxy.rowCount(), 3);
    proxy.setShowInactive(true);
    EXPECT_EQ(proxy.rowCount(), 4);
}

TEST_F(FilterProxyTest, LimitCapsTheSortedRows)
{
    std::vector<Row> rows;
    for (int i = 0; i < 12; ++i) {
        // The amount equals the row's index and grows with the time, so an amount read back tells
        // which source row is shown.
        rows.push_back({4, false, 1000 + i, QString(), QString(), QString(), i, WalletTxStatus::Confirmed});
    }
    SetRows(rows);
    proxy.sort(0, Qt::DescendingOrder); // EditRole holds the time
    proxy.setLimit(5);
    // ASSERT ends the test here on a wrong count, since the reads below need rows 0 and 4 to
    // exist. Sorted newest first, the amounts run 11, 10, 9, 8, 7.
    ASSERT_EQ(proxy.rowCount(), 5);
    EXPECT_EQ(proxy.index(0, 0).data(TransactionTableModel::AmountRole).toLongLong(), 11); // newest first
    EXPECT_EQ(proxy.index(4, 0).data(TransactionTableModel::AmountRole).toLongLong(), 7);

    proxy.setTypeFilter(TransactionFilterProxy::TYPE(2)); // no row left
    EXPECT_EQ(proxy.rowCount(), 0);
    proxy.setTypeFilter(TransactionFilterProxy::ALL_TYPES);
    proxy.setSearchString(QStringLiteral("x")); // nothing matches an empty address, label or id
    EXPECT_EQ(proxy.rowCount(), 0);
    proxy.setSearchString(QString());
    // Times 1009, 1010 and 1011 lie in the range, which is below the limit of 5, so the cap must
    // not invent rows.
    proxy.setDateRange(QDateTime::fromSecsSinceEpoch(1009), TransactionFilterProxy::MAX_DATE);
    EXPECT_EQ(proxy.rowCount(), 3); // fewer rows than the limit
    // Zero is a real limit and shows no rows; a negative limit, as below, removes the cap, leaving
    // the three rows of the date range.
    proxy.setLimit(0);
    EXPECT_EQ(proxy.rowCount(), 0);
    proxy.setLimit(-1);
    EXPECT_EQ(proxy.rowCount(), 3);
}

} // namespace
