// The wallet's table models on a real regtest wallet: history rows with
// their texts, icons and held-back notifications, the transaction details,
// the address book and the stored payment requests. One wallet serves the
// whole suite; the node facade is a fake whose best block hash the tests
// set.

#include <consensus/consensus.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <qt/addresstablemodel.h>
#include <qt/clientmodel.h>
#include <qt/guiconstants.h>
#include <qt/optionsmodel.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/transactiondesc.h>
#include <qt/transactiondescdialog.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>
#include <random.h>
#include <sync.h>
#include <test/qt/fake_node.h>
#include <test/qt/forwarding_wallet.h>
#include <test/util/timeout.h>
#include <test/wallet/wallet_fixture.h>
#include <wallet/wallet.h>

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using wallet_test::WalletFixture;

// Every debug and warning line of the interface while a test listens.
struct LogCapture {
    std::vector<std::pair<QString, bool>> lines; // text, replay flag at the time
    // When no model is given, the handler records false for each line's flag; such captures serve
    // only to look at texts.
    const TransactionTableModel* model{nullptr};
};
// Qt takes a plain function as message handler, with no room for a context, so the running capture
// is reached through this global. It is null when no capture is running, and one pointer means one
// capture at a time.
LogCapture* g_capture = nullptr;

// Stands in for the installed handler and does not pass the message on, so captured lines do not
// appear in the test's output.
void CaptureHandler(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    // The flag is read at the moment of logging, because it has changed again by the time a test
    // looks at the lines.
    if (g_capture) g_capture->lines.emplace_back(msg, g_capture->model && g_capture->model->processingQueuedTransactions());
}

// Listens from construction to destruction. A test puts it in the scope whose lines it wants, so
// that each scope starts from an empty list.
class ScopedCapture
{
public:
    explicit ScopedCapture(const TransactionTableModel* model = nullptr)
    {
        // The capture is complete and reachable before the handler is installed, so the first
        // message already finds its model.
        m_capture.model = model;
        g_capture = &m_capture;
        m_previous = qInstallMessageHandler(CaptureHandler);
    }
    // Undoes the constructor. The earlier handler returns first; only then is the global cleared,
    // and the captured lines go last, with the members.
    ~ScopedCapture()
    {
        qInstallMessageHandler(m_previous);
        g_capture = nullptr;
    }
    // Lines (warnings aside) that start with `prefix`, with the replay flag
    // at their time.
    std::vector<bool> Flags(const QString& prefix) const
    {
        std::vector<bool> flags;
        for (const auto& [line, flag] : m_capture.lines) {
            // A warning can start with the same prefix as the line that announces a change.
            // Counting it as well would make one notification look like two.
            if (line.startsWith(prefix) && !line.contains(QStringLiteral("Warning:"))) flags.push_back(flag);
        }
        return flags;
    }
    // Joins the captured texts for the message of a failed assertion, so that a wrong count can be
    // understood from the output.
    std::string Dump() const
    {
        std::string all;
        for (const auto& l : m_capture.lines) all += l.first.toStdString() + "\n";
        return all;
    }
    // Unlike Flags, this looks at warnings too and matches anywhere in a line, not just at its
    // start.
    bool Has(const QString& text) const
    {
        return std::any_of(m_capture.lines.begin(), m_capture.lines.end(),
                           [&](const auto& l) { return l.first.contains(text); });
    }

private:
    LogCapture m_capture;
    // Kept so that the destructor can put back whatever was installed before, the default handler
    // included.
    QtMessageHandler m_previous{nullptr};
};

// Delivers the calls posted to the interface thread.
void DeliverPosted()
{
    // Handling one posted call may post another, so one pass could leave work behind. The passes
    // do not wait for timers or other threads; tests that depend on those use QTest::qWaitFor.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// QIcon has no comparison of its own, so both icons are drawn at 16 by 16 and their pixels
// compared. A value that holds no icon gives false, which lets callers also check that an icon is
// absent.
bool SameIcon(const QVariant& value, const char* resource)
{
    const QIcon icon = qvariant_cast<QIcon>(value);
    const QIcon expected{QString::fromLatin1(resource)};
    return !icon.isNull() && icon.pixmap(16, 16).toImage() == expected.pixmap(16, 16).toImage();
}

// The tests share one wallet, one set of models and one process. They may add addresses and
// requests, but a test that alters a history record, the history rows or the display unit puts
// them back, since later tests count on them.
class TablesTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. The order matters: settings path, wallet
    // contents, node hash, then the models, so that the history is filled from a finished wallet
    // and needs no notifications.
    static void SetUpTestSuite()
    {
        // Freed in TearDownTestSuite and not by a static destructor, so the models go at a known
        // time.
        s = new Shared;
        // The interface's settings go to a directory of this run.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, s->settings_dir.path());
        // The path is kept per format, so both are redirected. It affects only QSettings objects
        // made afterwards and therefore has to be set before the OptionsModel below.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, s->settings_dir.path());

        s->fixture = std::make_unique<WalletFixture>();
        WalletFixture& f = *s->fixture;
        CWallet& w = f.Wallet();
        f.MineToWallet(1);  // an immature coinbase of ours
        // These blocks also give the chain its height: a transaction three deep is placed at the
        // tip's height minus 2, which has to exist.
        f.MineBlocks(5);

        // A labelled receive, three deep.
        const CTxDestination alice = f.NewDestination();
        EXPECT_TRUE(w.SetAddressBook(alice, "Alice", "receive"));
        // The encoded text is kept because the models deal in address strings, and later tests
        // build their expected texts from it.
        s->alice = EncodeDestination(alice);
        s->received = Add(MakeTx({CTxOut(2 * COIN, GetScriptForDestination(alice))}), 3)->GetHash();
        // An unlabelled receive, unconfirmed (not trusted: foreign input).
        const CTxDestination bare = f.NewDestination();
        // The address gets an entry with an empty label, which is not the same as having no entry
        // at all.
        EXPECT_TRUE(w.SetAddressBook(bare, "", "receive"));
        s->bare = EncodeDestination(bare);
        s->unconfirmed = Add(MakeTx({CTxOut(COIN, GetScriptForDestination(bare))}), 0)->GetHash();
        // Two not final by lock time: the highest height and a time to come
        // (the lowest time, 500000000, is long past and so always final).
        s->lock_height = Add(MakeTx({CTxOut(COIN, GetScriptForDestination(alice))}, 499999999), 0)->GetHash();
        // The number still fits the unsigned 32-bit lock time and falls in the year 2096. Both
        // lock times take effect only because MakeTx gives the input a sequence that is not final.
        s->lock_time = Add(MakeTx({CTxOut(COIN, GetScriptForDestination(alice))}, 4000000000), 0)->GetHash();

        {
            std::lock_guard<std::mutex> lock(s->node.mutex);
            // The facade names the tip of the wallet's own chain, so that the client model and the
            // wallet start in agreement about the last block.
            s->node.best_block_hash = f.Chain().getBlockHash(*f.Chain().getHeight());
        }
        s->options = std::make_unique<OptionsModel>();
        s->client = std::make_unique<ClientModel>(s->node, s->options.get());
        // Made last, when the transactions and address entries above exist. It needs the client
        // model, which in turn needs the node and the options.
        s->model = std::make_unique<WalletModel>(interfaces::MakeWallet(f.SharedWallet()), *s->client, nullptr);
    }

    // Takes things down in the reverse order of their making, so that each model goes while what
    // it was built on still exists. The node and the settings directory go with the struct itself.
    static void TearDownTestSuite()
    {
        s->model.reset();
        s->client.reset();
        s->options.reset();
        s->fixture.reset();
        delete s;
        s = nullptr;
    }

    // Builds a transaction with one input that is not the wallet's, so for the wallet it is purely
    // a receipt of the given outputs.
    static CTransactionRef MakeTx(const std::vector<CTxOut>& outputs, uint32_t lock_time = 0)
    {
        CMutableTransaction mtx;
        // The random outpoint makes each transaction's hash unique, even with equal outputs. A
        // lock time is ignored when all inputs have the final sequence, so a transaction with one
        // gets sequence 0 instead.
        mtx.vin.emplace_back(COutPoint(GetRandHash(), 0), CScript(), lock_time ? 0 : CTxIn::SEQUENCE_FINAL);
        mtx.vout = outputs;
        mtx.nLockTime = lock_time;
        return MakeTransactionRef(std::move(mtx));
    }

    // Adds the transaction `depth` blocks deep (0: unconfirmed).
    static CWalletTx* Add(const CTransactionRef& tx, int depth)
    {
        WalletFixture& f = *s->fixture;
        CWalletTx::Confirmation confirm;
        if (depth > 0) {
            // A block counts as its own first confirmation. With the tip at height 6 and depth 3
            // this gives 6 - 3 + 1 = 4, and the blocks 4, 5 and 6 are the three confirmations.
            const int height = *f.Chain().getHeight() - depth + 1;
            // Only the wallet's record says that the transaction is in this block; the block was
            // mined earlier and does not contain it. At depth 0 the default confirmation is left
            // as it is.
            confirm = CWalletTx::Confirmation(CWalletTx::CONFIRMED, height, f.Chain().getBlockHash(height), 1);
        }
        CWalletTx* wtx = f.Wallet().AddToWallet(tx, std::nullopt, confirm);
        EXPECT_NE(wtx, nullptr);
        return wtx;
    }

    CWallet& wallet() { return s->fixture->Wallet(); }
    // The table that belongs to the shared wallet model, and so the one that receives the wallet's
    // notifications throughout the suite.
    TransactionTableModel& history() { return *s->model->getTransactionTableModel(); }

    // The first row of the transaction, or -1.
    int RowOf(const uint256& hash)
    {
        const QString hex = QString::fromStdString(hash.ToString());
        for (int row = 0; row < history().rowCount(); ++row) {
            // Asking for an index also refreshes a status that is marked outdated. A test that
            // fills in a status by hand therefore looks up its row first, or stamps the status as
            // current.
            if (history().index(row, 0).data(TransactionTableModel::TxHashRole).toString() == hex) return row;
        }
        return -1;
    }
    // The pointer leads into the table and not to a copy: what a test writes through it is what
    // the model answers with next. A row outside the table gives null, so tests check the row
    // first.
    WalletTxRecord* Record(int row)
    {
        return static_cast<WalletTxRecord*>(history().index(row, 0).internalPointer());
    }
    // The hashes in row order, one for each row, so that comparing two snapshots shows both a
    // missing row and a moved one.
    std::vector<uint256> RowHashes()
    {
        std::vector<uint256> hashes;
        for (int row = 0; row < history().rowCount(); ++row) hashes.push_back(Record(row)->GetTxHash());
        return hashes;
    }

    // Lives from the first test of the suite to the last. The members are declared in the order
    // they depend on each other, which lets default destruction also run from the models back to
    // the wallet.
    struct Shared {
        QTemporaryDir settings_dir;
        std::unique_ptr<WalletFixture> fixture;
        qt_test::FakeNode node;
        std::unique_ptr<OptionsModel> options;
        std::unique_ptr<ClientModel> client;
        std::unique_ptr<WalletModel> model;
        std::string alice, bare;
        // The hashes are how tests find their rows: row numbers follow the hash order, and the
        // random inputs make that order differ from run to run.
        uint256 received, unconfirmed, lock_height, lock_time;
    };
    static Shared* s;
};

TablesTest::Shared* TablesTest::s = nullptr;

TEST_F(TablesTest, HistoryHoldsEveryRecordInHashOrder)
{
    // Equal counts hold because each transaction of the setup pays the wallet through a single
    // output: the coinbase and the four receives give five rows. A payment with several parts
    // could take more rows than one.
    EXPECT_EQ(history().rowCount(), static_cast<int>(s->model->wallet().getWalletTxs().size()));
    EXPECT_EQ(history().columnCount(), 6);
    const std::vector<uint256> hashes = RowHashes();
    // updateTransaction finds its place by hash, so the order is a condition for changes to reach
    // the right row and not just a matter of looks.
    EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));

    EXPECT_EQ(history().headerData(TransactionTableModel::Amount, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Amount (QRV)"));
    EXPECT_EQ(history().headerData(TransactionTableModel::ToAddress, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Label"));
    // Columns run from 0 to 5, so 6 is the first one outside. The checks below try the same edge
    // for a vertical header, a row and a cell; each answers with an invalid value and does not
    // fail.
    EXPECT_FALSE(history().headerData(6, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(history().headerData(2, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(history().index(history().rowCount(), 0).isValid());
    EXPECT_FALSE(history().index(0, 6).data(Qt::TextAlignmentRole).isValid());
}

// Writes one made-up status after another into a real row and reads it back through the model's
// roles, so that states that are hard to reach with real blocks are covered too.
TEST_F(TablesTest, StatusTextsIconsAndColours)
{
    const int row = RowOf(s->received);
    ASSERT_GE(row, 0);
    WalletTxRecord* rec = Record(row);
    // A copy of the real status, put back at the end, since the tests after this one read the same
    // row.
    const WalletTxStatus saved = rec->status;
    const uint256 tip = s->model->getLastBlockProcessed();
    // Each case is stamped with this hash to pass as computed at the current tip, so there has to
    // be one.
    ASSERT_FALSE(tip.IsNull());

    struct Case {
        WalletTxStatus::Status status;
        int64_t depth;
        // The immature text adds it to the depth, 10 + 90 = 100 and 60 + 40 = 100. The icon
        // follows the share already waited: 10 of 100 shows the first step, 60 of 100 the third.
        int matures_in;
        // Set apart from the status, because the grey depends on it: the two unconfirmed cases
        // differ only here, and only the one that does not count is grey.
        bool counts;
        const char* text;
        const char* icon;      // null: a colour instead
        QColor foreground;     // of the Status column
    };
    // An invalid colour. Casting an empty value gives the same, so comparing with it checks that
    // the model names no colour and leaves the choice to the view.
    const QColor none;
    const QColor grey(128, 128, 128);
    const std::vector<Case> cases = {
        {WalletTxStatus::Confirmed, 7, 0, true, "Confirmed (7 confirmations)", ":/icons/transaction_confirmed", none},
        {WalletTxStatus::Confirming, 3, 0, true, "Confirming (3 of 6 recommended confirmations)", ":/icons/transaction_3", none},
        {WalletTxStatus::Confirming, 1, 0, true, "Confirming (1 of 6 recommended confirmations)", ":/icons/transaction_1", none},
        {WalletTxStatus::Confirming, 5, 0, true, "Confirming (5 of 6 recommended confirmations)", ":/icons/transaction_5", none},
        {WalletTxStatus::Unconfirmed, 0, 0, false, "Unconfirmed", ":/icons/transaction_0", grey},
        // The wallet's own unconfirmed send counts already.
        {WalletTxStatus::Unconfirmed, 0, 0, true, "Unconfirmed", ":/icons/transaction_0", none},
        {WalletTxStatus::Abandoned, 0, 0, false, "Abandoned", ":/icons/transaction_abandoned", QColor(200, 100, 100)},
        {WalletTxStatus::Conflicted, -2, 0, false, "Conflicted", ":/icons/transaction_conflicted", grey},
        {WalletTxStatus::Immature, 10, 90, false, "Immature (10 confirmations, will be available after 100)", ":/icons/transaction_1", none},
        {WalletTxStatus::Immature, 60, 40, false, "Immature (60 confirmations, will be available after 100)", ":/icons/transaction_3", none},
        {WalletTxStatus::NotAccepted, 0, 5, false, "Generated but not accepted", ":/icons/transaction_0", grey},
        {WalletTxStatus::OpenUntilBlock, 0, 0, false, "Open for 2 more block(s)", nullptr, grey},
    };
    for (const Case& c : cases) {
        rec->status.status = c.status;
        rec->status.depth = c.depth;
        rec->status.matures_in = c.matures_in;
        rec->status.countsForBalance = c.counts;
        // Read only for the open case at the end of the list, whose text says 2 more blocks; the
        // other states ignore it.
        rec->status.open_for = 2;
        rec->status.m_cur_block_hash = tip; // keeps the hand-made status
        rec->status.needsUpdate = false;
        // The index is requested after the status is stamped as current. Asked for earlier, with
        // the status marked outdated, it would have computed the real status over the made-up one.
        const QModelIndex status = history().index(row, TransactionTableModel::Status);

        // The line break marks the end of the status text, so a longer text with the same
        // beginning does not pass. The description of the row follows it in the same tooltip.
        EXPECT_TRUE(status.data(Qt::ToolTipRole).toString().startsWith(QString::fromLatin1(c.text) + QStringLiteral("\n")))
            << c.text << ": " << status.data(Qt::ToolTipRole).toString().toStdString();
        EXPECT_EQ(status.data(TransactionTableModel::StatusRole).toInt(), c.status) << c.text;
        if (c.icon) {
            // A missing resource would draw as an empty picture, and two empty pictures are equal,
            // so the comparison that follows means something only when the file exists.
            ASSERT_TRUE(QFile::exists(QString::fromLatin1(c.icon))) << c.icon;
            EXPECT_TRUE(SameIcon(status.data(TransactionTableModel::RawDecorationRole), c.icon)) << c.text;
        } else {
            // This state has no picture; the role then carries a plain colour in the icon's place.
            EXPECT_EQ(qvariant_cast<QColor>(status.data(TransactionTableModel::RawDecorationRole)), QColor(64, 64, 255));
        }
        EXPECT_EQ(qvariant_cast<QColor>(status.data(Qt::ForegroundRole)), c.foreground) << c.text;
        // True from the first confirmation on, so it does not tell whether the recommended six are
        // reached.
        EXPECT_EQ(status.data(TransactionTableModel::ConfirmedRole).toBool(),
                  c.status == WalletTxStatus::Confirmed || c.status == WalletTxStatus::Confirming)
            << c.text;
        EXPECT_EQ(status.data(TransactionTableModel::CountsForBalanceRole).toBool(), c.counts) << c.text;
    }

    // An unconfirmed amount is bracketed in the table only.
    rec->status.status = WalletTxStatus::Unconfirmed;
    // Set explicitly because the status left by the last case above is not an unconfirmed one.
    rec->status.countsForBalance = false;
    const QModelIndex amount = history().index(row, TransactionTableModel::Amount);
    EXPECT_EQ(amount.data(Qt::DisplayRole).toString(), QStringLiteral("[2.00000000]"));
    // The role for copying and exporting gives the bare number, so the brackets do not end up in
    // other programs.
    EXPECT_EQ(amount.data(TransactionTableModel::FormattedAmountRole).toString(), QStringLiteral("2.00000000"));
    EXPECT_TRUE(amount.data(TransactionTableModel::TxPlainTextRole).toString().endsWith(QStringLiteral(" 2.00000000")));
    // The edit role gives the amount as a plain integer in the smallest unit, which sorts by value
    // and not by text.
    EXPECT_EQ(amount.data(Qt::EditRole).toLongLong(), 2 * COIN);

    // The next request computes the real status again.
    rec->status = saved;
    // The saved copy may itself be marked as current, so the mark is set after it is put back.
    rec->status.needsUpdate = true;
    // The returned index is not needed. Asking for it is what makes the model compute the status,
    // here three deep and hence still confirming.
    history().index(row, 0);
    EXPECT_EQ(rec->status.status, WalletTxStatus::Confirming);
    EXPECT_EQ(rec->status.depth, 3);
    EXPECT_FALSE(rec->status.needsUpdate);
}

TEST_F(TablesTest, LabelsAndAddresses)
{
    // The index is requested by the hash's present row, since the position of a transaction is not
    // fixed.
    const QModelIndex labelled = history().index(RowOf(s->received), TransactionTableModel::ToAddress);
    const QString alice = QString::fromStdString(s->alice);
    EXPECT_EQ(labelled.data(Qt::DisplayRole).toString(), QStringLiteral("Alice"));
    // The edit text carries label and address together, while the display text is the label alone.
    EXPECT_EQ(labelled.data(Qt::EditRole).toString(), QStringLiteral("Alice (") + alice + QStringLiteral(")"));
    EXPECT_EQ(labelled.data(TransactionTableModel::LabelRole).toString(), QStringLiteral("Alice"));
    EXPECT_TRUE(labelled.data(Qt::ToolTipRole).toString().endsWith(QStringLiteral("Received with Alice (") + alice + QStringLiteral(")")));
    EXPECT_FALSE(labelled.data(Qt::ForegroundRole).isValid());

    const QModelIndex bare = history().index(RowOf(s->unconfirmed), TransactionTableModel::ToAddress);
    // With an empty label the text keeps its separator: it starts with a space, and the address
    // follows in parentheses.
    EXPECT_EQ(bare.data(Qt::DisplayRole).toString(), QStringLiteral(" (") + QString::fromStdString(s->bare) + QStringLiteral(")"));
    // The plain text says in words that the label is missing, unlike the cell.
    EXPECT_TRUE(bare.data(TransactionTableModel::TxPlainTextRole).toString().contains(QStringLiteral("(no label) ")));
    EXPECT_TRUE(SameIcon(bare.data(TransactionTableModel::RawDecorationRole), ":/icons/tx_input"));
}

//! Puts a record of the table back as it was, and marks its status for a
//! refresh, however the test that changed it ends.
class RestoreRecord
{
public:
    // The whole record is copied, not only the status, as the tests also change type, address and
    // amounts. The row has to stay in the table while the guard lives, because the destructor
    // writes through this pointer.
    explicit RestoreRecord(WalletTxRecord* rec) : m_rec(rec), m_saved(*rec) {}
    ~RestoreRecord()
    {
        *m_rec = m_saved;
        // The copy may carry the mark of a current status, which would let an old one stand. With
        // the mark set, the next request for the row computes it anew.
        m_rec->status.needsUpdate = true;
    }

private:
    WalletTxRecord* m_rec;
    WalletTxRecord m_saved;
};

// The colour of every column of a history row, as the views paint it.
struct RowColours {
    // Printed with a failed check, and also the key by which the painting test finds its rows, so
    // names have to be unique and are changed in both places.
    const char* name;
    WalletTxRecord::Type type;
    bool labelled;             // the address has a label in the book
    // Signed: the tests store a positive value as credit and a negative one as debit.
    CAmount net;
    WalletTxStatus::Status status;
    bool counts;               // countsForBalance
    bool watch_only;
    // An empty optional means that the model gives no colour at all, which is not the same as
    // giving black.
    std::optional<QColor> status_date_type; // columns 0 to 3
    std::optional<QColor> address, amount;
};

// Grey is for a row that does not count, bare for an address without a label, red for a negative
// amount and danger for an abandoned transaction.
const QColor kGrey(128, 128, 128), kBare(140, 140, 140), kRed(255, 0, 0), kDanger(200, 100, 100);

// Each row sets the inputs and names the expected result for the column groups. The cases with two
// reasons for a colour show which one wins: an uncounted payment of -1 coin is grey, not red. A
// payment to yourself has the bare address colour even with a label.
const std::vector<RowColours> kRowColours{
    {"received, labelled", WalletTxRecord::RecvWithAddress, true, 2 * COIN, WalletTxStatus::Confirmed, true, false,
     std::nullopt, std::nullopt, std::nullopt},
    {"received, no label", WalletTxRecord::RecvWithAddress, false, 2 * COIN, WalletTxStatus::Confirmed, true, false,
     std::nullopt, kBare, std::nullopt},
    {"received from other, no label", WalletTxRecord::RecvFromOther, false, COIN, WalletTxStatus::Confirmed, true,
     false, std::nullopt, std::nullopt, std::nullopt},
    {"sent, labelled", WalletTxRecord::SendToAddress, true, -COIN, WalletTxStatus::Confirming, true, false,
     std::nullopt, std::nullopt, kRed},
    {"sent, no label", WalletTxRecord::SendToAddress, false, -COIN, WalletTxStatus::Confirmed, true, false,
     std::nullopt, kBare, kRed},
    {"sent to other", WalletTxRecord::SendToOther, false, -COIN, WalletTxStatus::Confirmed, true, false,
     std::nullopt, std::nullopt, kRed},
    {"to yourself, labelled", WalletTxRecord::SendToSelf, true, -226, WalletTxStatus::Confirmed, true, false,
     std::nullopt, kBare, kRed},
    {"mined, no label", WalletTxRecord::Generated, false, 50 * COIN, WalletTxStatus::Confirmed, true, false,
     std::nullopt, kBare, std::nullopt},
    // Not counted for the balance: the whole row grey, above red and bare.
    {"sent, unconfirmed", WalletTxRecord::SendToAddress, false, -COIN, WalletTxStatus::Unconfirmed, false, false,
     kGrey, kGrey, kGrey},
    {"received, not final", WalletTxRecord::RecvWithAddress, true, COIN, WalletTxStatus::OpenUntilBlock, false, false,
     kGrey, kGrey, kGrey},
    // ... except an immature one, which keeps the colours of a counted row.
    {"mined, immature", WalletTxRecord::Generated, false, 50 * COIN, WalletTxStatus::Immature, false, false,
     std::nullopt, kBare, std::nullopt},
    // Abandoned: the danger colour over everything.
    {"sent, abandoned", WalletTxRecord::SendToAddress, false, -COIN, WalletTxStatus::Abandoned, false, false,
     kDanger, kDanger, kDanger},
    {"watch-only, received", WalletTxRecord::RecvWithAddress, true, COIN, WalletTxStatus::Confirmed, true, true,
     std::nullopt, std::nullopt, std::nullopt},
    {"watch-only, unconfirmed", WalletTxRecord::RecvWithAddress, true, COIN, WalletTxStatus::Unconfirmed, false, true,
     kGrey, kGrey, kGrey},
};

// Runs each case of the list through one real row of the history and compares the colours, the
// watch-only marks and the amount the model answers with.
TEST_F(TablesTest, RowColoursOfEveryRole)
{
    const int row = RowOf(s->received);
    ASSERT_GE(row, 0);
    WalletTxRecord* rec = Record(row);
    const uint256 tip = s->model->getLastBlockProcessed();
    ASSERT_FALSE(tip.IsNull());
    // Declared before the first change to the record, so that a failed check that leaves the test
    // early still puts the row back.
    const RestoreRecord restore{rec};

    for (const RowColours& c : kRowColours) {
        rec->type = c.type;
        rec->address = c.labelled ? s->alice : s->bare;
        // Splits the net amount the way a record holds it: 2 coins become credit 2 and debit 0, -1
        // coin becomes credit 0 and debit -1. The last check of the loop sees the model add them
        // up again.
        rec->credit = std::max<CAmount>(c.net, 0);
        rec->debit = std::min<CAmount>(c.net, 0);
        rec->fee = 0;
        rec->involvesWatchAddress = c.watch_only;
        rec->status.status = c.status;
        rec->status.countsForBalance = c.counts;
        // Ten blocks deep with 90 to go makes a consistent immature status. For the other cases
        // the depth is arbitrary, since the status is given and not derived from it.
        rec->status.depth = c.status == WalletTxStatus::Immature ? 10 : 3;
        rec->status.matures_in = c.status == WalletTxStatus::Immature ? 90 : 0;
        rec->status.m_cur_block_hash = tip; // keeps the hand-made status
        rec->status.needsUpdate = false;

        // Turns a missing value into an empty optional, so that one comparison covers both the
        // colour and its absence.
        const auto colour = [&](int column) -> std::optional<QColor> {
            const QVariant value = history().index(row, column).data(Qt::ForegroundRole);
            if (!value.isValid()) return std::nullopt;
            // A translucent colour would be mixed with the cell's background and no longer appear
            // as named.
            EXPECT_EQ(qvariant_cast<QColor>(value).alpha(), 255) << c.name;
            return qvariant_cast<QColor>(value);
        };
        // These four have no colour rule of their own; only the address and the amount can differ
        // from the rest of the row.
        for (const int column : {TransactionTableModel::Status, TransactionTableModel::Watchonly,
                                 TransactionTableModel::Date, TransactionTableModel::Type}) {
            EXPECT_EQ(colour(column), c.status_date_type) << c.name << " column " << column;
        }
        EXPECT_EQ(colour(TransactionTableModel::ToAddress), c.address) << c.name;
        EXPECT_EQ(colour(TransactionTableModel::Amount), c.amount) << c.name;

        const QModelIndex watch = history().index(row, TransactionTableModel::Watchonly);
        EXPECT_EQ(watch.data(TransactionTableModel::WatchonlyRole).toBool(), c.watch_only) << c.name;
        EXPECT_EQ(watch.data(Qt::EditRole).toInt(), c.watch_only ? 1 : 0) << c.name;
        // Compares two booleans, so it checks both ways: the eye is there for a watch-only record
        // and is not for the others.
        EXPECT_EQ(SameIcon(watch.data(TransactionTableModel::WatchonlyDecorationRole), ":/icons/eye"), c.watch_only)
            << c.name;
        EXPECT_EQ(SameIcon(watch.data(TransactionTableModel::RawDecorationRole), ":/icons/eye"), c.watch_only)
            << c.name;
        // No value and an empty icon both count as no decoration here, as neither paints anything.
        EXPECT_EQ(watch.data(Qt::DecorationRole).isValid() && !qvariant_cast<QIcon>(watch.data(Qt::DecorationRole)).isNull(),
                  c.watch_only)
            << c.name;
        EXPECT_EQ(history().index(row, TransactionTableModel::Amount).data(TransactionTableModel::AmountRole).toLongLong(),
                  c.net)
            << c.name;
    }
}

// Whether any pixel of `rect` in `image` has exactly the colour.
bool HasPixel(const QImage& image, const QRect& rect, const QColor& colour)
{
    // A cell can reach beyond the visible part of the table, and reading a pixel outside the image
    // gives no valid colour. If nothing is left of the rectangle, the loops do not run and the
    // result is false.
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            // Compares red, green and blue only; the alpha channel is left out.
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
        }
    }
    return false;
}

// Checks the step after the model: that the default painting of a table view uses the colours. It
// draws the view into an image and searches the cell for the exact colours.
TEST_F(TablesTest, RowColoursReachThePaintedTable)
{
    const int row = RowOf(s->received);
    ASSERT_GE(row, 0);
    WalletTxRecord* rec = Record(row);
    const uint256 tip = s->model->getLastBlockProcessed();
    const RestoreRecord restore{rec};

    QTableView view;
    view.setModel(&history());
    // Glyphs drawn without smoothing carry the pen's colour exactly.
    QFont font = view.font();
    font.setStyleStrategy(QFont::NoAntialias);
    // A size in pixels does not depend on the resolution of the screen, so the strokes are equally
    // thick everywhere.
    font.setPixelSize(14);
    view.setFont(font);
    QPalette palette = view.palette();
    // Text and background are fixed to black and white so that no theme can bring in one of the
    // colours the test looks for.
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    view.setPalette(palette);
    // Grid lines are often grey, and the frame around a focused cell has a colour of its own. Both
    // would lie inside the searched rectangle.
    view.setShowGrid(false);
    view.setFocusPolicy(Qt::NoFocus);
    view.resize(1000, 600);
    view.show();
    view.resizeColumnsToContents();
    // The rectangle is measured in the visible area and the image shows just that area, so the row
    // has to be scrolled into it.
    view.scrollTo(history().index(row, 0));

    const QColor plain(Qt::black);
    const int icon_width = view.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &view);
    const std::vector<QColor> special{kGrey, kBare, kRed, kDanger};
    struct Cell {
        const char* record; // a row of kRowColours
        int column;
    };
    const std::vector<Cell> cells{
        {"received, labelled", TransactionTableModel::Amount},
        {"sent, labelled", TransactionTableModel::Amount},
        {"sent, unconfirmed", TransactionTableModel::Amount},
        {"sent, abandoned", TransactionTableModel::Amount},
        {"received, no label", TransactionTableModel::ToAddress},
        {"received, labelled", TransactionTableModel::ToAddress},
    };
    for (const Cell& cell : cells) {
        const auto c = std::find_if(kRowColours.begin(), kRowColours.end(),
                                    [&](const RowColours& r) { return std::string(r.name) == cell.record; });
        // Guards against a name that no longer matches the list; the iterator is dereferenced
        // right after this.
        ASSERT_NE(c, kRowColours.end()) << cell.record;
        rec->type = c->type;
        rec->address = c->labelled ? s->alice : s->bare;
        rec->credit = std::max<CAmount>(c->net, 0);
        rec->debit = std::min<CAmount>(c->net, 0);
        rec->status.status = c->status;
        rec->status.countsForBalance = c->counts;
        rec->status.m_cur_block_hash = tip;
        rec->status.needsUpdate = false;
        // The record was changed directly, which the model does not notice, so the test raises the
        // signal that tells the view to read the row again.
        Q_EMIT history().dataChanged(history().index(row, 0), history().index(row, TransactionTableModel::Amount));

        const QModelIndex index = history().index(row, cell.column);
        QRect rect = view.visualRect(index);
        // In an empty rectangle no colour is found, so the checks for unwanted colours would pass
        // without having looked at anything.
        ASSERT_FALSE(rect.isEmpty()) << cell.record;
        // The label column's icon has colours of its own: only its text counts.
        if (cell.column == TransactionTableModel::ToAddress) rect.setLeft(rect.left() + icon_width + 8);
        const QImage image = view.viewport()->grab().toImage();
        const std::optional<QColor> expected = cell.column == TransactionTableModel::Amount ? c->amount : c->address;
        // Where the model gives no colour, the view paints with the palette's text colour, black
        // as set above.
        const QColor painted = expected.value_or(plain);
        EXPECT_TRUE(HasPixel(image, rect, painted)) << cell.record << " column " << cell.column << " "
                                                    << painted.name().toStdString();
        // The other special colours have to be absent, or a cell painted with two of them would
        // still pass.
        for (const QColor& other : special) {
            if (other != painted) {
                EXPECT_FALSE(HasPixel(image, rect, other)) << cell.record << " column " << cell.column << " "
                                                           << other.name().toStdString();
            }
        }
    }
}

// Takes one transaction out of the table and back in through updateTransaction, without touching
// the wallet, and follows the row with the model's signals.
TEST_F(TablesTest, ChangesLocatedByHash)
{
    const int rows = history().rowCount();
    const std::vector<uint256> before = RowHashes();
    const QString hex = QString::fromStdString(s->received.GetHex());
    const int row = RowOf(s->received);

    QSignalSpy removed(&history(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&history(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&history(), &QAbstractItemModel::dataChanged);

    // Updated and shown: nothing moves, the status is recomputed later.
    history().updateTransaction(hex, CT_UPDATED, true);
    EXPECT_EQ(history().rowCount(), rows);
    // The model only marks the record here. The new status is computed when someone next asks for
    // the row, so there is nothing to announce yet.
    EXPECT_EQ(changed.count(), 0);

    // Updated and hidden (what abandoning does first): the rows go.
    history().updateTransaction(hex, CT_UPDATED, false);
    // Only the table forgets the row; the wallet still has the transaction, which is what makes
    // the return below possible.
    EXPECT_EQ(history().rowCount(), rows - 1);
    EXPECT_EQ(RowOf(s->received), -1);
    ASSERT_EQ(removed.count(), 1);
    // The arguments of the signal are the parent, the first and the last row, so 1 is the first
    // removed row.
    EXPECT_EQ(removed.at(0).at(1).toInt(), row);

    // Updated, not cached, known to the wallet: back at its place.
    history().updateTransaction(hex, CT_UPDATED, true);
    // The full list is compared, so the row has to be back at its old position and the others
    // unmoved.
    EXPECT_EQ(RowHashes(), before);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), row);

    // Notifications that do not fit are logged and change nothing.
    ScopedCapture capture;
    history().updateTransaction(hex, CT_NEW, true);
    // A random hash matches nothing in the wallet or the table: as a new transaction it cannot be
    // loaded, as a deleted one it cannot be found.
    history().updateTransaction(QString::fromStdString(GetRandHash().GetHex()), CT_NEW, true);
    history().updateTransaction(QString::fromStdString(GetRandHash().GetHex()), CT_DELETED, true);
    EXPECT_EQ(RowHashes(), before);
    EXPECT_TRUE(capture.Has(QStringLiteral("Got CT_NEW, but transaction is already in model")));
    EXPECT_TRUE(capture.Has(QStringLiteral("Got CT_NEW, but transaction is not in wallet")));
    EXPECT_TRUE(capture.Has(QStringLiteral("Got CT_DELETED, but transaction is not in model")));
}

// Raises wallet notifications while a progress report runs and checks that they wait until it
// ends. How they were replayed is read from the log lines and the flag sampled with each.
TEST_F(TablesTest, HeldBackNotificationsReplayWithTheLastTenAnnounced)
{
    struct Case {
        int queued;
        int flagged; // replayed while processingQueuedTransactions() is true
    };
    // The last ten are replayed with the flag off: of 25 queued, 25 - 10 = 15 are flagged. With
    // exactly ten queued, or none, no line is flagged.
    for (const Case& c : std::vector<Case>{{25, 15}, {10, 0}, {0, 0}}) {
        // A new capture for each case, so that its counts start at zero.
        ScopedCapture capture(&history());
        wallet().ShowProgress("Rescanning...", 0);
        wallet().ShowProgress("Rescanning...", 50);
        // The wallet does not know these hashes, so the table keeps its rows. What counts is the
        // line logged for each notification.
        for (int i = 0; i < c.queued; ++i) wallet().NotifyTransactionChanged(&wallet(), GetRandHash(), CT_UPDATED);
        DeliverPosted();
        // Nothing reaches the model while the progress runs.
        EXPECT_TRUE(capture.Flags(QStringLiteral("TransactionTablePriv::updateWallet: ")).empty());

        // Reaching 100 ends the progress and releases the queue. The replay is posted to this
        // thread, so the wait below has to run the event loop.
        wallet().ShowProgress("", 100);
        const bool done = QTest::qWaitFor(
            [&] { return capture.Flags(QStringLiteral("TransactionTablePriv::updateWallet: ")).size() == size_t(c.queued); },
            test::ScaledMillis(5000));
        ASSERT_TRUE(done) << c.queued << capture.Dump();
        // The wait ends as soon as the expected number is reached. A further delivery brings in
        // any surplus line before the exact count is checked.
        DeliverPosted();
        const std::vector<bool> flags = capture.Flags(QStringLiteral("TransactionTablePriv::updateWallet: "));
        ASSERT_EQ(flags.size(), size_t(c.queued));
        EXPECT_EQ(std::count(flags.begin(), flags.end(), true), c.flagged) << c.queued;
        // The flagged ones come first, and the flag ends false.
        EXPECT_TRUE(std::is_sorted(flags.begin(), flags.end(), std::greater<bool>())) << c.queued;
        EXPECT_FALSE(history().processingQueuedTransactions());
    }

    // Without a running progress each change is posted at once.
    ScopedCapture capture(&history());
    // The progress of the last case has ended, so this checks as well that the hold is really
    // lifted.
    wallet().NotifyTransactionChanged(&wallet(), GetRandHash(), CT_UPDATED);
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.Flags(QStringLiteral("TransactionTablePriv::updateWallet: ")).size() == 1; }, test::ScaledMillis(5000)));
}

TEST_F(TablesTest, NotificationsRacingTheTablesEndPostNothingToIt)
{
    // A wallet thread keeps raising changes and progress reports while
    // history tables come and go on this thread: a callback still running
    // when its table is destroyed must not post to it (the sanitizers catch
    // a use after free).
    std::atomic<bool> stop{false};
    // Uses the wallet's signals from a second thread, as a real wallet would. The models and the
    // event loop stay on the test's thread.
    std::thread raiser([&] {
        int i = 0;
        while (!stop) {
            // Progress starts at every fiftieth step and ends 25 steps later, so about half of the
            // changes are held back and the rest posted at once. Tables therefore get destroyed in
            // both states.
            if (i % 50 == 0) wallet().ShowProgress("", 0);
            wallet().NotifyTransactionChanged(&wallet(), GetRandHash(), CT_UPDATED);
            if (i % 50 == 25) wallet().ShowProgress("", 100);
            ++i;
        }
        // The loop can stop in the middle of a progress report. Ending it here keeps the suite's
        // own table from holding back notifications in the tests that follow.
        wallet().ShowProgress("", 100);
    });
    for (int round = 0; round < 20; ++round) {
        // Without a parent the table belongs to the unique_ptr alone, and the reset below is what
        // destroys it.
        auto table = std::make_unique<TransactionTableModel>(nullptr, s->model.get());
        QCoreApplication::processEvents();
        table.reset();
        // Runs the calls that were posted before the table went, which is when a call to a
        // destroyed object would show.
        QCoreApplication::processEvents();
    }
    stop = true;
    raiser.join();
    DeliverPosted();
    // The suite's table received the same notifications all along and has to be out of its replay
    // again.
    EXPECT_FALSE(history().processingQueuedTransactions());
}

// Another thread holds the wallet's lock while the table is sorted, searched and painted. A call
// that waited for the lock would never return, because the lock is released only afterwards.
TEST_F(TablesTest, PaintingAndSortingDoNotWaitForTheWallet)
{
    TransactionFilterProxy proxy;
    proxy.setSourceModel(&history());
    // With dynamic sorting the proxy also sorts and filters again when rows are announced as
    // changed, which is one more path that asks for rows.
    proxy.setDynamicSortFilter(true);
    QTableView view;
    view.setModel(&proxy);
    view.resize(800, 400);
    view.show();

    // With each status marked outdated, any request for a row tries to refresh it and so meets the
    // held lock.
    for (int row = 0; row < history().rowCount(); ++row) Record(row)->status.needsUpdate = true;

    std::atomic<bool> locked{false}, release{false};
    // The lock is held by a second thread, so that it is really taken from the point of view of
    // this one.
    std::thread holder([&] {
        LOCK(wallet().cs_wallet);
        locked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Runs with cs_wallet held elsewhere: everything here must return.
    proxy.sort(TransactionTableModel::Status, Qt::AscendingOrder);
    // Searching reads the label and address of the rows. Clearing the search afterwards brings all
    // rows back for the count below.
    proxy.setSearchString(QStringLiteral("alice"));
    proxy.setSearchString(QString());
    history().updateConfirmations();
    // Paints at once, on this thread and inside the call, so the painting certainly happens while
    // the lock is held.
    const QPixmap painted = view.grab();
    DeliverPosted();
    // While the holder runs, only EXPECT checks are used: leaving the test early would destroy a
    // thread that has not been joined, which ends the program.
    EXPECT_FALSE(painted.isNull());
    EXPECT_EQ(proxy.rowCount(), history().rowCount());
    // The label came from the address table's rows, not from the wallet.
    EXPECT_EQ(history().index(RowOf(s->received), 0).data(TransactionTableModel::LabelRole).toString(), QStringLiteral("Alice"));
    // No status could be recomputed.
    EXPECT_TRUE(Record(0)->status.needsUpdate);

    // Once the lock is free, a plain request is enough to refresh the status. The mark had
    // survived the failed attempts.
    release = true;
    holder.join();
    history().index(0, 0);
    EXPECT_FALSE(Record(0)->status.needsUpdate);
}

// A coinbase that matures while the history is shown loses its brackets
// with the block that matures it, in every view of the rows: the node's tip
// moves before the wallet has processed its blocks, a view asks for the row
// meanwhile, and the wallet may be busy when a view asks.
TEST(HistoryMaturityTest, BracketsFollowTheWalletAsBlocksArrive)
{
    QTemporaryDir settings_dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    WalletFixture f;
    f.MineToWallet(1);
    // One block short of maturity (a coinbase waits one block beyond it).
    f.MineBlocks(COINBASE_MATURITY - 1);
    qt_test::FakeNode node;
    {
        std::lock_guard<std::mutex> lock(node.mutex);
        node.best_block_hash = f.Chain().getBlockHash(*f.Chain().getHeight());
    }
    OptionsModel options;
    ClientModel client(node, &options);
    // The node announces a new tip, as validation does on its own thread.
    const auto set_tip = [&](const uint256& hash) {
        // The signal comes from a short-lived thread that is joined at once, so the client model
        // has seen the tip when this returns. The check after it confirms that.
        std::thread([&] {
            node.block_tip.Raise(SynchronizationState::POST_INIT, interfaces::BlockTip{0, 0, hash}, 1.0);
        }).join();
        ASSERT_EQ(client.getBestBlockHash(), hash);
    };
    WalletModel model(interfaces::MakeWallet(f.SharedWallet()), client, nullptr);
    TransactionTableModel& history = *model.getTransactionTableModel();
    // The other blocks do not pay the wallet, so the coinbase is the only row and row 0 is used
    // throughout.
    ASSERT_EQ(history.rowCount(), 1);
    // Each call asks for a new index, so each one gives the model the occasion to refresh the
    // status.
    const auto amount = [&] { return history.index(0, TransactionTableModel::Amount).data().toString(); };
    const QString bracketed = amount();
    ASSERT_TRUE(bracketed.startsWith(QLatin1Char('['))) << bracketed.toStdString();
    // Drops the first and last character, so a bracketed text of n characters leaves n - 2. The
    // result is the text expected once the amount counts.
    const QString counted = bracketed.mid(1, bracketed.size() - 2);

    // The node is a block ahead of the wallet when a view asks: the status
    // is the wallet's, still immature, and is not taken as the status at the
    // node's tip.
    set_tip(GetRandHash());
    // The random hash is a tip the wallet has not reached. Asking now is the delicate moment: it
    // must not mark the old status as valid for this tip.
    EXPECT_EQ(amount(), bracketed);
    f.MineBlocks(1);
    // No new tip is raised in between. The amount can change only if the earlier answer was not
    // kept as final.
    EXPECT_EQ(amount(), counted);
    EXPECT_TRUE(history.index(0, 0).data(TransactionTableModel::CountsForBalanceRole).toBool());

    // The tip moves: every column is announced, the amount's too.
    QSignalSpy cells(&history, &QAbstractItemModel::dataChanged);
    history.updateConfirmations();
    ASSERT_EQ(cells.count(), 1);
    EXPECT_EQ(cells.at(0).at(0).value<QModelIndex>().column(), 0);
    // The announced range goes from the first to the last column. If it ended earlier, a view
    // would keep painting the old brackets in the amount column.
    EXPECT_EQ(cells.at(0).at(1).value<QModelIndex>().column(), history.columnCount() - 1);

    // A view asks while the wallet is busy: the rows are announced again a
    // moment later, without a new block.
    set_tip(f.Chain().getBlockHash(*f.Chain().getHeight()));
    history.index(0, 0);
    // Lets any announcement that is still waiting on the update timer pass, so the count further
    // down belongs to the busy wallet alone.
    QTest::qWait(3 * MODEL_UPDATE_DELAY);
    // With the tip and status up to date, the next request would not need the wallet at all. The
    // mark forces it to try.
    static_cast<WalletTxRecord*>(history.index(0, 0).internalPointer())->status.needsUpdate = true;
    std::atomic<bool> locked{false}, release{false};
    std::thread holder([&] {
        LOCK(f.Wallet().cs_wallet);
        locked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Cleared after the preparations and before the request that meets the held lock.
    cells.clear();
    // The request returns without a fresh status, since the lock is taken. The model has to come
    // back to it on its own after the lock is released.
    history.index(0, 0);
    release = true;
    holder.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return cells.count() > 0; }, 10 * MODEL_UPDATE_DELAY));
    // One announcement is enough for the missed refresh, so the retry must not repeat itself.
    EXPECT_EQ(cells.count(), 1);
}

// Checks the details document piece by piece for each kind of transaction in the setup, then for
// one the wallet does not hold.
TEST_F(TablesTest, DetailsDocument)
{
    interfaces::Wallet& w = s->model->wallet();
    interfaces::Node& node = s->model->node();
    // Looks the row up afresh for each document, by hash, and passes the table's own record on.
    const auto html = [&](const uint256& hash) {
        return TransactionDesc::toHTML(node, w, Record(RowOf(hash)), 0);
    };

    // A labelled receive.
    const QString received = html(s->received);
    const QString alice = QString::fromStdString(s->alice);
    EXPECT_TRUE(received.startsWith(QStringLiteral("<html><font face='verdana, arial, helvetica, sans-serif'>")));
    // Three confirmations are fewer than the six recommended, so the number is still followed by
    // "unconfirmed".
    EXPECT_TRUE(received.contains(QStringLiteral("<b>Status:</b> 3/unconfirmed<br>")));
    EXPECT_TRUE(received.contains(QStringLiteral("<b>From:</b> unknown<br><b>To:</b> ") + alice +
                                  QStringLiteral(" (own address, label: Alice)<br>")));
    // The credit is shown without a sign, the net amount with one. Both are 2 coins, as the wallet
    // spent nothing in this transaction.
    EXPECT_TRUE(received.contains(QStringLiteral("<b>Credit:</b> <span style='white-space: nowrap;'>2.00000000 QRV</span><br>"
                                                 "<b>Net amount:</b> <span style='white-space: nowrap;'>+2.00000000 QRV</span><br>")))
        << received.toStdString();
    EXPECT_TRUE(received.contains(QStringLiteral("<b>Component index:</b> 0<br>")));
    EXPECT_TRUE(received.contains(QStringLiteral("<b>Transaction ID:</b> ") + QString::fromStdString(s->received.ToString())));
    EXPECT_TRUE(received.contains(QStringLiteral(" bytes<br>")));
    EXPECT_FALSE(received.contains(QStringLiteral("ZODE weight")));
    // No debug category is on: the document ends after the component index.
    EXPECT_TRUE(received.endsWith(QStringLiteral("<br></font></html>")));
    EXPECT_FALSE(received.contains(QStringLiteral("Debug information")));

    const QString unconfirmed = html(s->unconfirmed);
    // The transaction was put directly into the wallet and never into a memory pool, which the
    // document says.
    EXPECT_TRUE(unconfirmed.contains(QStringLiteral("<b>Status:</b> 0/unconfirmed, not in memory pool<br>")));
    EXPECT_TRUE(unconfirmed.contains(QStringLiteral(" (own address)<br>")));

    // A lock time below 500000000 is a height, above it a time.
    EXPECT_TRUE(html(s->lock_height).contains(QStringLiteral("<b>Status:</b> Open for ")));
    EXPECT_TRUE(html(s->lock_time).contains(QStringLiteral("<b>Status:</b> Open until ")));

    // The immature coinbase.
    int coinbase_row = -1;
    for (int row = 0; row < history().rowCount(); ++row) {
        // The coinbase hash was not kept in the setup, so the row is found by its type. The suite
        // mined a single block to the wallet, so there is only one such row.
        if (Record(row)->type == WalletTxRecord::Generated) coinbase_row = row;
    }
    ASSERT_GE(coinbase_row, 0);
    const QString coinbase = TransactionDesc::toHTML(node, w, Record(coinbase_row), 0);
    EXPECT_TRUE(coinbase.contains(QStringLiteral("<b>Source:</b> Generated<br>")));
    EXPECT_TRUE(coinbase.contains(QStringLiteral(" more block(s))<br>")) && coinbase.contains(QStringLiteral("(matures in ")))
        << coinbase.toStdString();
    // One more than the 100 of the maturity rule, because a coinbase can be spent only in a block
    // after that depth.
    EXPECT_TRUE(coinbase.contains(QStringLiteral("Generated coins must mature 101 blocks")));

    // A record of a transaction the wallet does not hold: only its id.
    CWalletTx foreign(&wallet(), MakeTx({CTxOut(COIN, CScript())}));
    WalletTxRecord gone(&wallet(), &foreign);
    // The whole text is compared, which also shows that nothing else is written about an unknown
    // transaction.
    EXPECT_EQ(TransactionDesc::toHTML(node, w, &gone, 0),
              QStringLiteral("<html><font face='verdana, arial, helvetica, sans-serif'><b>Transaction ID:</b> ") +
                  QString::fromStdString(foreign.GetHash().ToString()) + QStringLiteral("<br></font></html>"));

    // The dialog shows the row's document under the row's id.
    const QModelIndex idx = history().index(RowOf(s->received), 0);
    TransactionDescDialog dialog(idx);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Details for ") + QString::fromStdString(s->received.ToString()));
}

// The details' status by depth: below the recommended six confirmations a
// mined transaction reads "n/unconfirmed" (the history row says
// "Confirming"), from six on "n confirmations".
TEST_F(TablesTest, DetailsStatusByDepth)
{
    // Passes calls on to the real wallet and changes only what depends on the depth. Any depth can
    // then be tried without mining, while the rest of the document stays real.
    class DepthWallet : public walletmodel_test::ForwardingWallet
    {
    public:
        using ForwardingWallet::ForwardingWallet;
        WalletTx getWalletTxDetails(const uint256& txid, WalletTxStatus& tx_status, WalletOrderForm& order_form,
                                    bool& in_mempool, int& num_blocks) override
        {
            // The real call fills the output parameters, so it has to come before the lines that
            // replace some of them.
            WalletTx wtx = ForwardingWallet::getWalletTxDetails(txid, tx_status, order_form, in_mempool, num_blocks);
            tx_status.depth_in_main_chain = depth;
            // At zero or below the transaction is in no block of the main chain; a negative depth
            // stands for a conflict.
            tx_status.is_in_main_chain = depth > 0;
            tx_status.is_abandoned = abandoned;
            in_mempool = false;
            return wtx;
        }
        int depth{0};
        bool abandoned{false};
    };
    DepthWallet w(interfaces::MakeWallet(s->fixture->SharedWallet()));

    struct Case {
        int depth;
        bool abandoned;
        const char* status;
    };
    // A negative depth is the conflicting transaction's count: -2 reads as a conflict with 2
    // confirmations. The pair 5 and 6 lies on both sides of the change in wording, and only depth
    // 0 mentions the memory pool.
    const std::vector<Case> cases{
        {-2, false, "conflicted with a transaction with 2 confirmations"},
        {0, false, "0/unconfirmed, not in memory pool"},
        {0, true, "0/unconfirmed, not in memory pool, abandoned"},
        {1, false, "1/unconfirmed"},
        {5, false, "5/unconfirmed"},
        {6, false, "6 confirmations"},
        {250, false, "250 confirmations"},
    };
    for (const Case& c : cases) {
        w.depth = c.depth;
        w.abandoned = c.abandoned;
        // The history record is the same each time; the changed status comes through the wallet
        // that is passed in.
        const QString html = TransactionDesc::toHTML(s->model->node(), w, Record(RowOf(s->received)), 0);
        EXPECT_TRUE(html.contains(QStringLiteral("<b>Status:</b> ") + QString::fromLatin1(c.status) + QStringLiteral("<br>")))
            << c.depth << ": " << html.toStdString();
    }
}

// Stores entries with known, empty and unusual purposes and checks the type each gets in a newly
// built table.
TEST_F(TablesTest, AddressBookPurposesAndTypes)
{
    const auto add = [&](const std::string& purpose, bool own, const std::string& label) {
        // Own addresses come from the wallet. A foreign one is made of 40 random hex digits, which
        // are 20 bytes and so just the size of a key hash.
        const CTxDestination dest = own ? s->fixture->NewDestination()
                                        : CTxDestination(PKHash(uint160(ParseHex(GetRandHash().GetHex().substr(0, 40)))));
        EXPECT_TRUE(wallet().SetAddressBook(dest, label, purpose));
        return QString::fromStdString(EncodeDestination(dest));
    };
    struct Case {
        std::string purpose;
        bool own;
        QVariant type;
    };
    // For "unknown" and the empty purpose ownership decides: own addresses receive, foreign ones
    // send. Any other word gives an empty type, though the entry keeps its row.
    const std::vector<Case> cases = {
        {"send", false, AddressTableModel::Send},
        {"receive", true, AddressTableModel::Receive},
        {"unknown", true, AddressTableModel::Receive},
        {"unknown", false, AddressTableModel::Send},
        {"", true, AddressTableModel::Receive},
        {"", false, AddressTableModel::Send},
        {"refund", false, QVariant()},
        {"Send", false, QVariant()}, // purposes compare case-sensitively
    };
    std::vector<QString> addresses;
    for (const Case& c : cases) addresses.push_back(add(c.purpose, c.own, "p:" + c.purpose));

    // Built after the entries are stored, so it loads them directly and the test need not wait for
    // notifications.
    AddressTableModel table(s->model.get(), false);
    for (size_t i = 0; i < cases.size(); ++i) {
        const int row = table.lookupAddress(addresses[i]);
        ASSERT_GE(row, 0) << cases[i].purpose;
        EXPECT_EQ(table.index(row, 0).data(AddressTableModel::TypeRole), cases[i].type) << cases[i].purpose;
    }
    // Sorted by address text, so that changes find their row.
    for (int row = 1; row < table.rowCount(); ++row) {
        // Strictly less, so the check also rules out two rows for one address.
        EXPECT_LT(table.index(row - 1, AddressTableModel::Address).data(Qt::EditRole).toString(),
                  table.index(row, AddressTableModel::Address).data(Qt::EditRole).toString());
    }
    EXPECT_EQ(table.lookupAddress(QStringLiteral("nowhere")), -1);

    // Limited to key-hash addresses (the fixture's own are witness ones).
    AddressTableModel pk_only(s->model.get(), true);
    // The foreign addresses added above are key hashes, so the limited table cannot be empty,
    // while the suite's witness addresses keep it smaller than the full one.
    EXPECT_GT(pk_only.rowCount(), 0);
    EXPECT_LT(pk_only.rowCount(), table.rowCount());
    for (int row = 0; row < pk_only.rowCount(); ++row) {
        const CTxDestination dest =
            DecodeDestination(pk_only.index(row, AddressTableModel::Address).data().toString().toStdString());
        EXPECT_TRUE(boost::get<PKHash>(&dest));
    }
    // Its labels still come from the wallet.
    EXPECT_EQ(pk_only.labelForAddress(QString::fromStdString(s->alice)), QStringLiteral("Alice"));
}

// Feeds notifications directly to a table of its own. The wallet never hears of these entries, so
// nothing has to be cleaned up there.
TEST_F(TablesTest, AddressBookNotificationsKeepTheOrder)
{
    AddressTableModel table(s->model.get(), false);
    ASSERT_GE(table.rowCount(), 2);
    const QString first = table.index(0, AddressTableModel::Address).data().toString();
    // A text with one character added sorts directly after the original, which fixes the new row
    // at 1. It need not be a real address, as this call does not check it.
    const QString middle = first + QStringLiteral("0"); // sorts right after the first row
    const int rows = table.rowCount();

    table.updateEntry(middle, QStringLiteral("M"), false, QStringLiteral("send"), CT_NEW);
    ASSERT_EQ(table.rowCount(), rows + 1);
    EXPECT_EQ(table.lookupAddress(middle), 1);
    EXPECT_EQ(table.index(1, AddressTableModel::Label).data().toString(), QStringLiteral("M"));

    ScopedCapture capture;
    // A repeated notification of a new entry is refused as a whole: the label stays "M" and no
    // second row appears.
    table.updateEntry(middle, QStringLiteral("X"), false, QStringLiteral("send"), CT_NEW);
    EXPECT_EQ(table.index(1, AddressTableModel::Label).data().toString(), QStringLiteral("M"));
    // Sorts where no row is, so an update and a deletion both find nothing to act on.
    table.updateEntry(QStringLiteral("zzz"), QString(), false, QStringLiteral("send"), CT_UPDATED);
    table.updateEntry(QStringLiteral("zzz"), QString(), false, QStringLiteral("send"), CT_DELETED);
    EXPECT_EQ(table.rowCount(), rows + 1);
    EXPECT_TRUE(capture.Has(QStringLiteral("AddressTablePriv::updateEntry: Warning: Got CT_NEW, but entry is already in model")));
    EXPECT_TRUE(capture.Has(QStringLiteral("AddressTablePriv::updateEntry: Warning: Got CT_UPDATED, but entry is not in model")));
    EXPECT_TRUE(capture.Has(QStringLiteral("AddressTablePriv::updateEntry: Warning: Got CT_DELETED, but entry is not in model")));

    // An update changes the entry in place. It keeps row 1, since the address, which decides the
    // order, is the same.
    table.updateEntry(middle, QString(), true, QStringLiteral("receive"), CT_UPDATED);
    EXPECT_EQ(table.index(1, 0).data(AddressTableModel::TypeRole).toString(), AddressTableModel::Receive);
    EXPECT_EQ(table.index(1, AddressTableModel::Label).data(Qt::DisplayRole).toString(), QStringLiteral("(no label)"));
    // The placeholder is for display only. An editor starts with the empty text, so the
    // placeholder cannot be saved as a label by accident.
    EXPECT_EQ(table.index(1, AddressTableModel::Label).data(Qt::EditRole).toString(), QString());
    // The address of a receiving entry is the wallet's own and cannot be edited; its label can.
    EXPECT_EQ(table.flags(table.index(1, AddressTableModel::Address)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_TRUE(table.flags(table.index(1, AddressTableModel::Label)) & Qt::ItemIsEditable);
    table.updateEntry(middle, QString(), true, QStringLiteral("receive"), CT_DELETED);
    EXPECT_EQ(table.rowCount(), rows);
}

// Goes through the wallet model's own table, because edits are written to the wallet and come back
// to the table as notifications.
TEST_F(TablesTest, AddressBookEdits)
{
    AddressTableModel& table = *s->model->getAddressTableModel();
    // Forty equal hex digits give a valid 20-byte key hash that the wallet has no key for.
    const QString foreign = QString::fromStdString(EncodeDestination(PKHash(uint160(ParseHex(std::string(40, '7'))))));
    const QString other = QString::fromStdString(EncodeDestination(PKHash(uint160(ParseHex(std::string(40, '8'))))));

    // A refused row gives an empty string; the reason has to be read from the edit status.
    EXPECT_EQ(table.addRow(AddressTableModel::Send, QStringLiteral("Bob"), QStringLiteral("not an address"), OutputType::BECH32), QString());
    EXPECT_EQ(table.getEditStatus(), AddressTableModel::INVALID_ADDRESS);
    // The address is already in the book, as the setup's labelled one, so it cannot be entered for
    // sending too.
    EXPECT_EQ(table.addRow(AddressTableModel::Send, QStringLiteral("Me"), QString::fromStdString(s->alice), OutputType::BECH32), QString());
    EXPECT_EQ(table.getEditStatus(), AddressTableModel::DUPLICATE_ADDRESS);

    // Rows appear when the wallet's notification comes back.
    EXPECT_EQ(table.addRow(AddressTableModel::Send, QStringLiteral("Bob"), foreign, OutputType::BECH32), foreign);
    EXPECT_EQ(table.getEditStatus(), AddressTableModel::OK);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.lookupAddress(foreign) >= 0; }, test::ScaledMillis(5000)));
    const QString received = table.addRow(AddressTableModel::Receive, QStringLiteral("Shop"), QString(), OutputType::BECH32);
    ASSERT_FALSE(received.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.lookupAddress(received) >= 0; }, test::ScaledMillis(5000)));
    EXPECT_EQ(table.purposeForAddress(received), QStringLiteral("receive"));
    EXPECT_EQ(table.labelForAddress(received), QStringLiteral("Shop"));
    // An unknown type adds nothing but leaves the status at OK, so the empty return value is the
    // only sign.
    EXPECT_EQ(table.addRow(QStringLiteral("X"), QString(), foreign, OutputType::BECH32), QString());
    EXPECT_EQ(table.getEditStatus(), AddressTableModel::OK);

    // The label as it is: no change.
    QModelIndex label = table.index(table.lookupAddress(foreign), AddressTableModel::Label);
    EXPECT_FALSE(table.setData(label, QStringLiteral("Bob"), Qt::EditRole));
    EXPECT_EQ(table.getEditStatus(), AddressTableModel::NO_CHANGES);
    // Only the edit role writes; another role is refused even when the text is new.
    EXPECT_FALSE(table.setData(label, QStringLiteral("Bobby"), Qt::DisplayRole));

    // A sending entry moves to a new address with its label.
    QModelIndex address = table.index(table.lookupAddress(foreign), AddressTableModel::Address);
    EXPECT_FALSE(table.setData(address, QStringLiteral("junk"), Qt::EditRole));
    EXPECT_EQ(table.getEditStatus(), AddressTableModel::INVALID_ADDRESS);
    // Moving onto an existing entry would overwrite it, so it is refused as a duplicate.
    EXPECT_FALSE(table.setData(address, QString::fromStdString(s->alice), Qt::EditRole));
    EXPECT_EQ(table.getEditStatus(), AddressTableModel::DUPLICATE_ADDRESS);
    // Setting an entry to the address it already has is reported as no change, not as a duplicate
    // of itself.
    EXPECT_FALSE(table.setData(address, foreign, Qt::EditRole));
    EXPECT_EQ(table.getEditStatus(), AddressTableModel::NO_CHANGES);
    EXPECT_TRUE(table.setData(address, other, Qt::EditRole));
    // The move removes one entry and adds another, which arrive as separate notifications, so both
    // have to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.lookupAddress(other) >= 0 && table.lookupAddress(foreign) < 0; }, test::ScaledMillis(5000)));
    EXPECT_EQ(table.labelForAddress(other), QStringLiteral("Bob"));
    std::string name;
    EXPECT_TRUE(s->model->wallet().getAddress(DecodeDestination(other.toStdString()), &name, nullptr, nullptr));
    EXPECT_EQ(name, "Bob");

    // A sending entry of an address the wallet owns cannot be erased: the
    // move reports the failure and the old entry is kept.
    const CTxDestination own = s->fixture->NewDestination();
    // Written directly to the wallet: an entry marked for sending although the wallet owns the
    // address.
    ASSERT_TRUE(wallet().SetAddressBook(own, "Mine", "send"));
    const QString own_text = QString::fromStdString(EncodeDestination(own));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.lookupAddress(own_text) >= 0; }, test::ScaledMillis(5000)));
    const QString moved = QString::fromStdString(EncodeDestination(PKHash(uint160(ParseHex(std::string(40, '9'))))));
    EXPECT_FALSE(table.setData(table.index(table.lookupAddress(own_text), AddressTableModel::Address), moved, Qt::EditRole));
    EXPECT_TRUE(s->model->wallet().getAddress(own, &name, nullptr, nullptr));
    EXPECT_EQ(name, "Mine");

    // A receiving entry keeps its address: nothing is written.
    const int rows = static_cast<int>(s->model->wallet().getAddresses().size());
    const QString unused = QString::fromStdString(EncodeDestination(PKHash(uint160(ParseHex(std::string(40, 'a'))))));
    // The result is true although nothing is stored, so it does not prove that an edit took place.
    EXPECT_TRUE(table.setData(table.index(table.lookupAddress(received), AddressTableModel::Address), unused, Qt::EditRole));
    EXPECT_EQ(static_cast<int>(s->model->wallet().getAddresses().size()), rows);

    // Removal: one sending row at a time.
    const int other_row = table.lookupAddress(other);
    // Refused are a count other than one, a receiving entry and a row past the end. None of the
    // attempts moves a row, so other_row stays valid for the removal that follows.
    EXPECT_FALSE(table.removeRows(other_row, 2));
    EXPECT_FALSE(table.removeRows(table.lookupAddress(received), 1));
    EXPECT_FALSE(table.removeRows(table.rowCount(), 1));
    EXPECT_TRUE(table.removeRows(other_row, 1));
    // As with adding, the row goes when the wallet's notification arrives, not with the call.
    EXPECT_TRUE(QTest::qWaitFor([&] { return table.lookupAddress(other) < 0; }, test::ScaledMillis(5000)));
}

// The exact counts and ids need a wallet without stored requests, so this has to run before the
// other tests that add some. Tests of a suite run in the order of their definition.
TEST_F(TablesTest, StoredRequestsLoadAndNumbering)
{
    WalletModel& model = *s->model;
    const std::string alice = s->alice;
    const auto record = [&](int64_t id, const QString& label) {
        RecentRequestEntry entry;
        entry.id = id;
        // Dates rise with the ids, so both orders agree as long as no newer request is added.
        entry.date = QDateTime::fromSecsSinceEpoch(1600000000 + id);
        entry.recipient.address = QString::fromStdString(alice);
        entry.recipient.label = label;
        return entry.ToRecord();
    };
    ASSERT_TRUE(model.saveReceiveRequest(alice, 3, record(3, QStringLiteral("three"))));
    // Extra bytes after a complete record are ignored: the entry with id 7 loads like the others.
    ASSERT_TRUE(model.saveReceiveRequest(alice, 7, record(7, QStringLiteral("seven")) + "trailing"));
    ASSERT_TRUE(model.saveReceiveRequest(alice, 5, record(5, QStringLiteral("five"))));
    ASSERT_TRUE(model.saveReceiveRequest(alice, 9, record(0, QStringLiteral("zero"))));  // id 0: never shown
    ASSERT_TRUE(model.saveReceiveRequest(alice, 11, "\x01\x00\x00"));                     // unreadable

    ScopedCapture capture;
    RecentRequestsTableModel table(&model);
    // The stored requests 3, 5 and 7 are shown. The one with id 0 and the unreadable one are left
    // out.
    EXPECT_EQ(table.rowCount(), 3);
    // The highest id comes from the loaded records, not from the keys they were stored under, or
    // it would be 9 or 11 here.
    EXPECT_EQ(table.maxRequestId(), 7);
    EXPECT_TRUE(capture.Has(QStringLiteral("skipped an unreadable stored payment request")));

    SendCoinsRecipient recipient(QString::fromStdString(alice), QString(), 0, QString());
    table.addNewRequest(recipient);
    ASSERT_EQ(table.rowCount(), 4);
    // The new request gets 7 + 1 = 8 and is put at the top.
    EXPECT_EQ(table.entry(0).id, 8);
    // The storage key is "rr" followed by the id, and the record holds the same id inside.
    const std::vector<std::string> stored = model.wallet().getDestValues("rr8");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(RecentRequestEntry::FromRecord(stored[0]).id, 8);

    // Empty texts and amount 0.
    EXPECT_EQ(table.index(0, RecentRequestsTableModel::Label).data().toString(), QStringLiteral("(no label)"));
    EXPECT_EQ(table.index(0, RecentRequestsTableModel::Message).data().toString(), QStringLiteral("(no message)"));
    EXPECT_EQ(table.index(0, RecentRequestsTableModel::Amount).data().toString(), QStringLiteral("(no amount requested)"));
    EXPECT_EQ(table.index(0, RecentRequestsTableModel::Label).data(Qt::EditRole).toString(), QString());
    EXPECT_EQ(table.index(0, RecentRequestsTableModel::Amount).data(Qt::EditRole).toString(), QStringLiteral("0.00000000"));
    // Qt::AlignRight is 2 and Qt::AlignVCenter is 128; together they give 130.
    EXPECT_EQ(table.index(0, RecentRequestsTableModel::Amount).data(Qt::TextAlignmentRole).toInt(), 130);
    EXPECT_FALSE(table.index(4, 0).data().isValid());
    EXPECT_EQ(table.headerData(RecentRequestsTableModel::Amount, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Requested (QRV)"));
    EXPECT_FALSE(table.headerData(4, Qt::Horizontal, Qt::DisplayRole).isValid());

    // A request the wallet refuses to store (no destination) shows nothing,
    // and its id stays taken.
    table.addNewRequest(SendCoinsRecipient(QStringLiteral("nowhere"), QString(), 0, QString()));
    // The refused request had taken id 9, so the next one below gets 10 and a number is never
    // given twice.
    EXPECT_EQ(table.rowCount(), 4);
    table.addNewRequest(recipient);
    EXPECT_EQ(table.entry(0).id, 10);

    // Sorting: newest first by date; other columns by id.
    table.sort(RecentRequestsTableModel::Date, Qt::DescendingOrder);
    EXPECT_EQ(table.entry(0).id, 10);
    // A column that does not exist falls under the rule for the others, so the order is 3, 5, 7,
    // 8, 10.
    table.sort(42, Qt::AscendingOrder);
    EXPECT_EQ(table.entry(0).id, 3);
    EXPECT_EQ(table.entry(4).id, 10);
}

// Changes the unit once and checks which signals each table sends and how the amounts then read.
TEST_F(TablesTest, DisplayUnitChangeAnnouncesHeadersAndAmounts)
{
    RecentRequestsTableModel requests(s->model.get());
    requests.addNewRequest(SendCoinsRecipient(QString::fromStdString(s->alice), QString(), 123456789, QString()));
    // The spies start after the request was added, so they see only what the change of unit
    // causes.
    QSignalSpy request_headers(&requests, &QAbstractItemModel::headerDataChanged);
    QSignalSpy request_cells(&requests, &QAbstractItemModel::dataChanged);
    QSignalSpy history_headers(&history(), &QAbstractItemModel::headerDataChanged);
    QSignalSpy history_cells(&history(), &QAbstractItemModel::dataChanged);

    s->options->setDisplayUnit(ValtrinUnits::mVTN);
    // The requests announce only their amount header; the history also its
    // amount column.
    ASSERT_EQ(request_headers.count(), 1);
    EXPECT_EQ(request_headers.at(0).at(1).toInt(), RecentRequestsTableModel::Amount);
    EXPECT_EQ(request_headers.at(0).at(2).toInt(), RecentRequestsTableModel::Amount);
    // The request table does not announce its cells, yet asking for one gives the amount in the
    // new unit.
    EXPECT_EQ(request_cells.count(), 0);
    EXPECT_EQ(requests.headerData(RecentRequestsTableModel::Amount, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Requested (") + ValtrinUnits::shortName(ValtrinUnits::mVTN) + QStringLiteral(")"));
    // Four integer digits stay ungrouped in the standard style; the history
    // groups always.
    EXPECT_EQ(requests.index(0, RecentRequestsTableModel::Amount).data().toString(), QStringLiteral("1234.56789"));
    ASSERT_EQ(history_headers.count(), 1);
    ASSERT_EQ(history_cells.count(), 1);
    const QModelIndex first = history_cells.at(0).at(0).value<QModelIndex>();
    const QModelIndex last = history_cells.at(0).at(1).value<QModelIndex>();
    EXPECT_EQ(first.row(), 0);
    // The announced block spans all rows but a single column, since only the amount depends on the
    // unit.
    EXPECT_EQ(last.row(), history().rowCount() - 1);
    EXPECT_EQ(first.column(), TransactionTableModel::Amount);
    EXPECT_EQ(last.column(), TransactionTableModel::Amount);
    // 2 coins are 2000 thousandths. The group separator is the thin space U+2009, and five
    // decimals remain of the eight.
    EXPECT_EQ(history().index(RowOf(s->received), TransactionTableModel::Amount).data().toString(),
              QStringLiteral("2") + QChar(0x2009) + QStringLiteral("000.00000"));
    // The options are shared by the suite, and other tests compare amounts in the standard unit.
    s->options->setDisplayUnit(ValtrinUnits::VTN);
}

TEST_F(TablesTest, StoredRequestsRemoval)
{
    WalletModel& model = *s->model;
    // Reads the wallet and not the table, so that a removal can be checked in both places. A value
    // that cannot be read is passed over and does not end the search.
    const auto stored = [&](int64_t id) {
        for (const std::string& value : model.wallet().getDestValues("rr")) {
            try {
                if (RecentRequestEntry::FromRecord(value).id == id) return true;
            } catch (const std::ios_base::failure&) {
            }
        }
        return false;
    };
    RecentRequestsTableModel table(&model);
    const SendCoinsRecipient recipient(QString::fromStdString(s->alice), QString(), 0, QString());
    table.addNewRequest(recipient);
    table.addNewRequest(recipient);
    // Earlier tests have left requests in the wallet, so positions are reckoned from the actual
    // number of rows.
    const int rows = table.rowCount();
    ASSERT_GE(rows, 2);

    // A count of zero, a negative row and a range that runs one past the end are refused before
    // anything is erased.
    EXPECT_FALSE(table.removeRows(0, 0));
    EXPECT_FALSE(table.removeRows(-1, 1));
    EXPECT_FALSE(table.removeRows(rows - 1, 2));
    EXPECT_EQ(table.rowCount(), rows);

    // An entry the wallet does not hold, last by id: removing the last
    // stored request and it erases the first, which leaves the table, and
    // stops at the second, which stays.
    RecentRequestEntry unstored;
    // Far above the ids in use, so that sorting by id puts it in the last row, directly after the
    // newest stored request.
    unstored.id = 1000000;
    unstored.recipient.address = QString::fromStdString(s->alice);
    table.addNewRequest(unstored);
    // No column has the number -1, so the order is by id. The added entry is now at index rows,
    // the last stored one at rows - 1.
    table.sort(-1, Qt::AscendingOrder);
    const int64_t last_stored = table.entry(rows - 1).id;
    ASSERT_TRUE(stored(last_stored));
    // False does not mean that nothing happened: the first of the two is gone from the wallet and
    // the table.
    EXPECT_FALSE(table.removeRows(rows - 1, 2));
    // The table had rows + 1 entries after the addition and lost one of them.
    EXPECT_EQ(table.rowCount(), rows);
    EXPECT_EQ(table.entry(rows - 1).id, 1000000);
    EXPECT_FALSE(stored(last_stored));

    const int64_t first = table.entry(0).id;
    ASSERT_TRUE(stored(first));
    EXPECT_TRUE(table.removeRows(0, 1));
    EXPECT_FALSE(stored(first));
    EXPECT_EQ(table.rowCount(), rows - 1);
}

// A new receiving address of a locked wallet whose key pool is used up
// needs the passphrase: the address book asks for it through the wallet
// model and gives up when the user cancels.
TEST(LockedWalletTablesTest, ReceivingAddressNeedsTheUnlock)
{
    QTemporaryDir settings_dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    WalletFixture::Options options;
    // A small pool is used up after a few addresses, which keeps the loop below short.
    options.keypool = 2;
    WalletFixture fixture(options);
    CWallet& w = fixture.Wallet();
    const SecureString passphrase("correct horse");
    ASSERT_TRUE(w.EncryptWallet(passphrase));
    ASSERT_TRUE(w.Lock());

    qt_test::FakeNode node;
    OptionsModel options_model;
    ClientModel client(node, &options_model);
    WalletModel model(interfaces::MakeWallet(fixture.SharedWallet()), client, nullptr);
    AddressTableModel& table = *model.getAddressTableModel();
    CTxDestination dest;
    // Takes addresses until the locked wallet can make no more. The limit of 50 ends the loop even
    // if that never happens, and the check after it then fails.
    for (int i = 0; i < 50 && model.wallet().getNewDestination(OutputType::BECH32, "", dest); ++i) {
    }
    ASSERT_FALSE(model.wallet().getNewDestination(OutputType::BECH32, "", dest));

    int asked = 0;
    bool answer = false;
    // The handler runs inside addRow, in place of the passphrase dialog. It reads the answer when
    // called, so one connection serves both cases; leaving the wallet locked counts as cancelling.
    QObject::connect(&model, &WalletModel::requireUnlock, [&] {
        ++asked;
        if (answer) model.setWalletLocked(false, passphrase);
    });

    // Cancelled.
    EXPECT_EQ(table.addRow(AddressTableModel::Receive, QStringLiteral("Shop"), QString(), OutputType::BECH32), QString());
    // The status names the failed unlock, and asking once shows that the table does not try again
    // after a refusal.
    EXPECT_EQ(table.getEditStatus(), AddressTableModel::WALLET_UNLOCK_FAILURE);
    EXPECT_EQ(asked, 1);

    // Answered: the address is made, and the wallet is locked again.
    answer = true;
    const QString address = table.addRow(AddressTableModel::Receive, QStringLiteral("Shop"), QString(), OutputType::BECH32);
    EXPECT_FALSE(address.isEmpty());
    EXPECT_EQ(table.getEditStatus(), AddressTableModel::OK);
    EXPECT_EQ(asked, 2);
    // The unlock lasts only for the one address, so the wallet is as locked as before.
    EXPECT_TRUE(model.wallet().isLocked());
    EXPECT_TRUE(QTest::qWaitFor([&] { return table.lookupAddress(address) >= 0; }, test::ScaledMillis(5000)));
}

} // namespace

namespace wallet_test {
// The fixture's parameterised suite has no case in this binary.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WalletTest);
} // namespace wallet_test

// Blocks after the first pay their miner only the fees, on regtest mostly
// none: a coinbase that pays the wallet nothing is no line of the history,
// whether the table is filled from the wallet or told of a new block. The
// first block's coinbase, which pays the supply, is one.
TEST(ZeroCoinbaseTablesTest, CoinbaseThatPaysTheWalletNothingIsNoRow)
{
    QTemporaryDir settings_dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    WalletFixture fixture;
    // Only the first of the three coinbases has a value; the other two pay nothing.
    fixture.MineToWallet(3);

    qt_test::FakeNode node;
    OptionsModel options;
    ClientModel client(node, &options);
    WalletModel model(interfaces::MakeWallet(fixture.SharedWallet()), client, nullptr);
    TransactionTableModel& history = *model.getTransactionTableModel();
    // Reads type and amount through the model's roles, as a view would, so the result is what a
    // user gets to see.
    const auto rows = [&history] {
        std::vector<std::pair<int, CAmount>> out; // type and amount of each row
        for (int row = 0; row < history.rowCount(); ++row) {
            const QModelIndex index = history.index(row, 0);
            out.emplace_back(index.data(TransactionTableModel::TypeRole).toInt(),
                             index.data(TransactionTableModel::AmountRole).toLongLong());
        }
        return out;
    };
    // Demands one single row that is a mined amount above zero. Looking only at the count would
    // let an empty coinbase take the place of the real one.
    const auto supply_only = [&] {
        const auto shown = rows();
        return shown.size() == 1 && shown[0].first == WalletTxRecord::Generated && shown[0].second > 0;
    };
    // The wallet keeps the empty coinbases; the history does not show them.
    ASSERT_EQ(model.wallet().getWalletTxs().size(), 3u);
    EXPECT_TRUE(supply_only()) << rows().size();

    // New blocks reach the table as the wallet's notifications, posted by
    // the time the mining returns.
    fixture.MineToWallet(2);
    // The wallet has taken in both new coinbases, so a row count that stays the same cannot come
    // from blocks it missed.
    ASSERT_EQ(model.wallet().getWalletTxs().size(), 5u);
    // The notifications already wait in this thread's queue, so delivering them once is enough and
    // no waiting is needed.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(supply_only()) << rows().size();
}
