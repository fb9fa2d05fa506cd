// The wallet model on a real regtest wallet: send statuses, amounts after the
// fee is subtracted, the commit's address book and announcements, the
// balance poll that never waits for the wallet lock, notifications moved to
// the interface thread, and stored payment requests.

#include <qt/walletmodel.h>

#include <interfaces/wallet.h>
#include <key.h>
#include <key_io.h>
#include <node/ui_interface.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/walletmodeltransaction.h>
#include <random.h>
#include <script/standard.h>
#include <streams.h>
#include <test/qt/forwarding_wallet.h>
#include <test/qt/walletmodel_test_util.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <util/system.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using wallet_test::WalletFixture;
using walletmodel_test::WaitFor;
using walletmodel_test::WalletNode;

namespace wallet_test {
// The fixture's parameterised suite has no cases in this binary.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WalletTest);
} // namespace wallet_test

namespace {

//! The real wallet, except where a test asks for what it cannot do: a
//! maximum fee below what it builds, a failed build that reports its fee,
//! no peg-in address. Records what the model asked it to build.
class StubWallet : public walletmodel_test::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;

    std::optional<CAmount> max_fee;
    std::optional<CAmount> failed_build_fee;
    std::optional<CAmount> available;
    bool no_pegin{false};

    int builds{0};
    std::vector<CRecipient> built_recipients;
    std::optional<CCoinControl> built_control;

    CAmount getAvailableBalance(const CCoinControl& coin_control) override
    {
        return available ? *available : m_inner->getAvailableBalance(coin_control);
    }
    CAmount getDefaultMaxTxFee() override { return max_fee ? *max_fee : m_inner->getDefaultMaxTxFee(); }
    bool getPeginAddress(StealthAddress& address) override { return !no_pegin && m_inner->getPeginAddress(address); }
    CTransactionRef createTransaction(const std::vector<CRecipient>& recipients, const CCoinControl& coin_control,
                                      bool sign, int& change_pos, CAmount& fee, bilingual_str& fail_reason) override
    {
        ++builds;
        built_recipients = recipients;
        built_control = coin_control;
        if (failed_build_fee) {
            fee = *failed_build_fee;
            fail_reason = Untranslated("Insufficient funds");
            return nullptr;
        }
        return m_inner->createTransaction(recipients, coin_control, sign, change_pos, fee, fail_reason);
    }
};

std::string ForeignAddress()
{
    CKey key;
    key.MakeNewKey(true);
    return EncodeDestination(WitnessV0KeyHash(key.GetPubKey()));
}

class WalletModelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QStandardPaths::setTestModeEnabled(true);
        s_fixture = new WalletFixture();
        test::ChainFixture& node = s_fixture->Node();
        // Block 1's coinbase holds the supply; once mature it pays the
        // wallet five coins of 20.
        node.MineBlocks(101);
        const test::SpendableOutput supply = node.SpendableOutputs().at(0);
        const CTxDestination receive = s_fixture->NewDestination();
        ASSERT_TRUE(s_fixture->Wallet().SetAddressBook(receive, "", "receive"));
        std::vector<CTxOut> outputs(5, CTxOut(20 * COIN, GetScriptForDestination(receive)));
        outputs.emplace_back(supply.txout.nValue - 100 * COIN - COIN / 100, node.Script());
        node.Mine({node.Spend({supply}, outputs)});
        s_fixture->SyncWithValidationQueue();

        s_client = interfaces::MakeWalletClient(s_fixture->Chain(), gArgs).release();
        s_node = new WalletNode;
        s_node->client = s_client;
        s_options = new OptionsModel(nullptr, false);
        s_client_model = new ClientModel(*s_node, s_options);
    }
    static void TearDownTestSuite()
    {
        delete s_client_model;
        delete s_options;
        delete s_node;
        delete s_client;
        delete s_fixture;
    }

    void SetUp() override
    {
        CWallet& w = s_fixture->Wallet();
        w.m_pay_tx_fee = CFeeRate(0);
        w.m_default_max_tx_fee = DEFAULT_TRANSACTION_MAXFEE;
        auto stub = std::make_unique<StubWallet>(interfaces::MakeWallet(s_fixture->SharedWallet()));
        m_stub = stub.get();
        m_model = std::make_unique<WalletModel>(std::move(stub), *s_client_model, nullptr);
    }
    void TearDown() override { m_model.reset(); }

    CAmount Available() { return m_model->wallet().getAvailableBalance(CCoinControl()); }

    static WalletFixture* s_fixture;
    static interfaces::WalletClient* s_client;
    static WalletNode* s_node;
    static OptionsModel* s_options;
    static ClientModel* s_client_model;
    std::unique_ptr<WalletModel> m_model;
    StubWallet* m_stub{nullptr}; // owned by the model
};

WalletFixture* WalletModelTest::s_fixture = nullptr;
interfaces::WalletClient* WalletModelTest::s_client = nullptr;
WalletNode* WalletModelTest::s_node = nullptr;
OptionsModel* WalletModelTest::s_options = nullptr;
ClientModel* WalletModelTest::s_client_model = nullptr;

// Each status of a send's preparation, and which check wins when several
// fail: the address before the amount of one recipient, an earlier
// recipient before a later one, both before duplicates. Only a failed build
// words its error for the user.
TEST_F(WalletModelTest, PrepareStatuses)
{
    const std::string a = ForeignAddress(), b = ForeignAddress();
    const CAmount balance = Available();
    ASSERT_GT(balance, 50 * COIN);

    struct Rcp {
        std::string address;
        CAmount amount;
        bool subtract{false};
        SendCoinsRecipient::Type type{SendCoinsRecipient::REGULAR};
    };
    struct Stub {
        std::optional<CAmount> max_fee;
        std::optional<CAmount> failed_build_fee;
        bool no_pegin{false};
    };
    struct Case {
        const char* name;
        std::vector<Rcp> recipients;
        WalletModel::StatusCode status;
        //! A failed build: the wallet's reason goes with the status.
        bool reason{false};
        Stub stub{};
    };
    const std::vector<Case> cases{
        {"no recipients", {}, WalletModel::OK},
        {"address before amount", {{"not an address", 0}}, WalletModel::InvalidAddress},
        {"zero amount", {{a, 0}}, WalletModel::InvalidAmount},
        {"negative amount", {{a, -1}}, WalletModel::InvalidAmount},
        {"earlier recipient first", {{a, 0}, {"not an address", COIN}}, WalletModel::InvalidAmount},
        {"duplicate text", {{a, COIN}, {a, 2 * COIN}}, WalletModel::DuplicateAddress},
        {"failure before duplicate", {{a, COIN}, {a, 0}}, WalletModel::InvalidAmount},
        {"above the balance", {{a, balance + 1}}, WalletModel::AmountExceedsBalance},
        {"above the balance, fee subtracted", {{a, balance + 1, true}}, WalletModel::AmountExceedsBalance},
        {"nothing left after the fee", {{a, 1, true}}, WalletModel::TransactionCreationFailed, true},
        {"failed build: amount and fee above the balance", {{a, balance}}, WalletModel::AmountWithFeeExceedsBalance, false, {std::nullopt, 1000, false}},
        {"failed build within the balance", {{a, COIN}}, WalletModel::TransactionCreationFailed, true, {std::nullopt, 1000, false}},
        {"failed build, fee subtracted", {{a, balance, true}}, WalletModel::TransactionCreationFailed, true, {std::nullopt, 1000, false}},
        {"fee above the maximum", {{a, COIN}}, WalletModel::AbsurdFee, false, {1, std::nullopt, false}},
        {"no peg-in address", {{a, COIN, false, SendCoinsRecipient::ZODE_PEGIN}}, WalletModel::TransactionCreationFailed, false, {std::nullopt, std::nullopt, true}},
        {"two recipients", {{a, COIN}, {b, 2 * COIN}}, WalletModel::OK},
        // Totals beyond 64 bits: two recipients of the whole supply, a
        // failed build's fee at the 64-bit limit.
        {"two recipients of the whole supply", {{a, MAX_MONEY}, {b, MAX_MONEY}}, WalletModel::AmountExceedsBalance},
        {"failed build: fee at the 64-bit limit", {{a, balance}}, WalletModel::AmountWithFeeExceedsBalance, false, {std::nullopt, std::numeric_limits<CAmount>::max(), false}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_stub->max_fee = c.stub.max_fee;
        m_stub->failed_build_fee = c.stub.failed_build_fee;
        m_stub->no_pegin = c.stub.no_pegin;
        QList<SendCoinsRecipient> recipients;
        for (const Rcp& r : c.recipients) {
            SendCoinsRecipient rcp(QString::fromStdString(r.address), QString(), r.amount, QString());
            rcp.fSubtractFeeFromAmount = r.subtract;
            rcp.type = r.type;
            recipients.append(rcp);
        }
        std::vector<std::pair<QString, unsigned int>> messages;
        QMetaObject::Connection connection = QObject::connect(
            m_model.get(), &WalletModel::message,
            [&](const QString& title, const QString&, unsigned int style) { messages.emplace_back(title, style); });

        WalletModelTransaction transaction(recipients);
        const WalletModel::SendCoinsReturn result = m_model->prepareTransaction(transaction, CCoinControl());
        QObject::disconnect(connection);

        EXPECT_EQ(result.status, c.status);
        // The page words every result in one message: the model shows none.
        EXPECT_EQ(!result.reasonCommitFailed.isEmpty(), c.reason);
        EXPECT_TRUE(messages.empty());
        if (c.status == WalletModel::AbsurdFee) {
            // The built transaction stays with the caller.
            EXPECT_TRUE(transaction.getWtx());
            EXPECT_GT(transaction.getTransactionFee(), *c.stub.max_fee);
        }
        if (c.status == WalletModel::OK && !recipients.empty()) {
            ASSERT_TRUE(transaction.getWtx());
            EXPECT_GT(transaction.getTransactionFee(), 0);
            EXPECT_GT(transaction.getTransactionSize(), 0u);
            EXPECT_EQ(transaction.getTotalTransactionAmount(), 3 * COIN);
        } else if (recipients.empty()) {
            EXPECT_FALSE(transaction.getWtx());
            EXPECT_EQ(transaction.getTransactionSize(), 0u);
        }
    }
}

// A peg-in pays the wallet's own peg-in address whatever valid text it
// carries, a peg-out the address it names; each sets its flag on a copy of
// the coin control, never on the caller's.
TEST_F(WalletModelTest, PegInAndPegOutRecipients)
{
    // What is asked is the point, not the build (the wallet has no
    // extension-block coins to peg out).
    m_stub->failed_build_fee = 0;
    m_stub->available = 100 * COIN;
    StealthAddress pegin_address;
    ASSERT_TRUE(m_model->wallet().getPeginAddress(pegin_address));
    const std::string pegout_to = ForeignAddress();

    SendCoinsRecipient pegin(QString::fromStdString(ForeignAddress()), QString(), COIN, QString());
    pegin.type = SendCoinsRecipient::ZODE_PEGIN;
    SendCoinsRecipient pegout(QString::fromStdString(pegout_to), QString(), 2 * COIN, QString());
    pegout.type = SendCoinsRecipient::ZODE_PEGOUT;

    struct Case {
        const char* name;
        QList<SendCoinsRecipient> recipients;
        bool peg_in, peg_out;
    };
    for (const Case& c : std::vector<Case>{{"peg-in", {pegin}, true, false},
                                           {"peg-out", {pegout}, false, true},
                                           {"both", {pegin, pegout}, true, true}}) {
        SCOPED_TRACE(c.name);
        const CCoinControl caller;
        m_stub->built_control.reset();
        m_stub->built_recipients.clear();
        WalletModelTransaction transaction(c.recipients);
        m_model->prepareTransaction(transaction, caller);
        ASSERT_TRUE(m_stub->built_control);
        EXPECT_EQ(m_stub->built_control->fPegIn, c.peg_in);
        EXPECT_EQ(m_stub->built_control->fPegOut, c.peg_out);
        EXPECT_FALSE(caller.fPegIn || caller.fPegOut);
        ASSERT_EQ(m_stub->built_recipients.size(), static_cast<size_t>(c.recipients.size()));
        for (size_t i = 0; i < m_stub->built_recipients.size(); ++i) {
            const SendCoinsRecipient& rcp = c.recipients[static_cast<int>(i)];
            const DestinationAddr expected =
                rcp.type == SendCoinsRecipient::ZODE_PEGIN
                    ? DestinationAddr(pegin_address)
                    : DestinationAddr(GetScriptForDestination(DecodeDestination(pegout_to)));
            EXPECT_TRUE(m_stub->built_recipients[i].receiver == expected) << i;
            EXPECT_EQ(m_stub->built_recipients[i].nAmount, rcp.amount);
        }
    }
}

// With the fee subtracted, each recipient afterwards shows what its output
// really pays; the change output is matched to nobody.
TEST_F(WalletModelTest, SubtractedFeeRewritesAmounts)
{
    const std::string a = ForeignAddress(), b = ForeignAddress();
    SendCoinsRecipient first(QString::fromStdString(a), QString(), 10 * COIN, QString());
    first.fSubtractFeeFromAmount = true;
    SendCoinsRecipient second(QString::fromStdString(b), QString(), 5 * COIN, QString());
    WalletModelTransaction transaction({first, second});

    ASSERT_EQ(m_model->prepareTransaction(transaction, CCoinControl()).status, WalletModel::OK);
    const CAmount fee = transaction.getTransactionFee();
    const QList<SendCoinsRecipient> after = transaction.getRecipients();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].amount, 10 * COIN - fee);
    EXPECT_EQ(after[1].amount, 5 * COIN);
    for (const SendCoinsRecipient& rcp : after) {
        const CScript script = GetScriptForDestination(DecodeDestination(rcp.address.toStdString()));
        bool found = false;
        for (const CTxOut& out : transaction.getWtx()->vout) {
            if (out.scriptPubKey == script) {
                EXPECT_EQ(out.nValue, rcp.amount);
                found = true;
            }
        }
        EXPECT_TRUE(found) << rcp.address.toStdString();
    }
}

// The matching itself on a transaction laid out by hand: change and peg-in
// outputs are skipped, peg-outs count after the last output, and a recipient
// left without a match keeps its amount.
TEST_F(WalletModelTest, ReassignAmountsMatchesOutputsInOrder)
{
    CTxDestination change_dest;
    std::string error;
    ASSERT_TRUE(s_fixture->Wallet().GetNewChangeDestination(OutputType::BECH32, change_dest, error)) << error;
    const CScript change = GetScriptForDestination(change_dest);
    const CScript pegin = CScript() << OP_9 << std::vector<unsigned char>(32, 7);
    ASSERT_TRUE(pegin.IsZODEPegin());
    const CScript a = wallet_test::ForeignScript(), b = wallet_test::ForeignScript();

    // A peg-out that spends its whole coin, so that it leaves no
    // extension-block change output.
    zode_test::SeedKeychain keys(wallet_test::Seed(1));
    zode_test::TransparentCoin coin;
    coin.outpoint = COutPoint(GetRandHash(), 0);
    coin.amount = 10 * COIN;
    coin.key.MakeNewKey(true);
    coin.script = GetScriptForDestination(WitnessV0KeyHash(coin.key.GetPubKey()));
    const zode_test::ZodeTx pegged_in = zode_test::MakePegIn({coin}, 10 * COIN, 1000, keys, CScript());
    ASSERT_EQ(pegged_in.coins.size(), 1u);
    const CAmount pegout_amount = pegged_in.coins[0].amount - 2000;
    const zode_test::ZodeTx pegged_out =
        zode_test::MakePegOut(pegged_in.coins, wallet_test::ForeignScript(), pegout_amount, 2000, keys);

    CMutableTransaction mtx;
    mtx.vout = {CTxOut(1000, a), CTxOut(500, change), CTxOut(300, pegin), CTxOut(2000, b)};
    mtx.zode_tx = pegged_out.tx->zode_tx;
    ASSERT_EQ(mtx.zode_tx.GetPegOuts().size(), 1u);
    ASSERT_TRUE(mtx.zode_tx.GetOutputIDs().empty());

    QList<SendCoinsRecipient> recipients;
    for (CAmount amount : {CAmount{1}, CAmount{1}, CAmount{1}, CAmount{42}}) {
        recipients.append(SendCoinsRecipient(QString(), QString(), amount, QString()));
    }
    WalletModelTransaction transaction(recipients);
    transaction.getWtx() = MakeTransactionRef(std::move(mtx));
    transaction.reassignAmounts(m_model->wallet());

    std::vector<CAmount> amounts;
    for (const SendCoinsRecipient& rcp : transaction.getRecipients()) amounts.push_back(rcp.amount);
    EXPECT_EQ(amounts, (std::vector<CAmount>{1000, 2000, pegout_amount, 42}));
}

// Committing stores the messages with the transaction, records new
// recipients as "send" entries and renames known ones (keeping their
// purpose), announces each recipient with the same serialized transaction,
// and shows the new balances at once.
TEST_F(WalletModelTest, SendCoinsRecordsAndAnnounces)
{
    const std::string foreign = ForeignAddress();
    const CTxDestination own = s_fixture->NewDestination();
    ASSERT_TRUE(m_model->wallet().setAddressBook(own, "old", "receive"));

    SendCoinsRecipient to_foreign(QString::fromStdString(foreign), QStringLiteral("alice"), 2 * COIN,
                                  QStringLiteral("for tea"));
    SendCoinsRecipient to_self(QString::fromStdString(EncodeDestination(own)), QStringLiteral("bob"), COIN, QString());
    WalletModelTransaction transaction({to_foreign, to_self});
    ASSERT_EQ(m_model->prepareTransaction(transaction, CCoinControl()).status, WalletModel::OK);

    std::vector<std::pair<QString, QByteArray>> sent;
    QObject::connect(m_model.get(), &WalletModel::coinsSent,
                     [&](WalletModel* model, SendCoinsRecipient rcp, QByteArray bytes) {
                         EXPECT_EQ(model, m_model.get());
                         sent.emplace_back(rcp.address, bytes);
                     });
    int balance_changes = 0;
    QObject::connect(m_model.get(), &WalletModel::balanceChanged, [&] { ++balance_changes; });

    EXPECT_EQ(m_model->sendCoins(transaction).status, WalletModel::OK);

    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, to_foreign.address);
    EXPECT_EQ(sent[1].first, to_self.address);
    EXPECT_EQ(sent[0].second, sent[1].second);
    CDataStream stream(std::vector<unsigned char>(sent[0].second.begin(), sent[0].second.end()), SER_NETWORK,
                       PROTOCOL_VERSION);
    CMutableTransaction decoded;
    stream >> decoded;
    EXPECT_EQ(CTransaction(decoded).GetHash(), transaction.getWtx()->GetHash());
    EXPECT_EQ(balance_changes, 1) << "the balances did not change at once";

    std::string name, purpose;
    ASSERT_TRUE(m_model->wallet().getAddress(DecodeDestination(foreign), &name, nullptr, &purpose));
    EXPECT_EQ(name, "alice");
    EXPECT_EQ(purpose, "send");
    ASSERT_TRUE(m_model->wallet().getAddress(own, &name, nullptr, &purpose));
    EXPECT_EQ(name, "bob");
    EXPECT_EQ(purpose, "receive");

    LOCK(s_fixture->Wallet().cs_wallet);
    const CWalletTx* wtx = s_fixture->Wallet().GetWalletTx(transaction.getWtx()->GetHash());
    ASSERT_NE(wtx, nullptr);
    EXPECT_EQ(wtx->vOrderForm, (std::vector<std::pair<std::string, std::string>>{{"Message", "for tea"}}));
}

// With the wallet lock held elsewhere (a rescan), a poll returns at once and
// the event loop keeps turning; the balances arrive once the lock is free.
TEST_F(WalletModelTest, PollNeverWaitsForTheWalletLock)
{
    std::promise<void> locked, release;
    std::thread holder([&] {
        LOCK(s_fixture->Wallet().cs_wallet);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();

    int balance_changes = 0;
    QObject::connect(m_model.get(), &WalletModel::balanceChanged, [&] { ++balance_changes; });
    m_model->startPollBalance();
    m_model->updateTransaction();

    int turns = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { ++turns; });
    counter.start(MODEL_UPDATE_DELAY / 5);
    const bool turned = WaitFor([&] { return turns >= 20; }, 20000); // several polls' worth
    EXPECT_TRUE(turned) << "the event loop stalled";
    EXPECT_EQ(balance_changes, 0);

    release.set_value();
    holder.join();
    EXPECT_TRUE(WaitFor([&] { return balance_changes == 1; }));
}

// Notifications raised on other threads reach the model on its own thread.
TEST_F(WalletModelTest, NotificationsArriveOnTheModelThread)
{
    QThread* const main_thread = QThread::currentThread();
    std::vector<std::pair<QString, int>> progress;
    std::vector<bool> watch_only;
    QObject::connect(m_model.get(), &WalletModel::showProgress, [&](const QString& title, int value) {
        EXPECT_EQ(QThread::currentThread(), main_thread);
        progress.emplace_back(title, value);
    });
    QObject::connect(m_model.get(), &WalletModel::notifyWatchonlyChanged, [&](bool flag) {
        EXPECT_EQ(QThread::currentThread(), main_thread);
        watch_only.push_back(flag);
    });

    std::thread raiser([] {
        CWallet& w = s_fixture->Wallet();
        w.ShowProgress("Rescanning...", 0);
        w.ShowProgress("Rescanning...", 100);
        w.NotifyWatchonlyChanged(true);
    });
    raiser.join();
    EXPECT_TRUE(progress.empty()) << "a notification ran on the raising thread";

    EXPECT_TRUE(WaitFor([&] { return progress.size() == 2 && watch_only.size() == 1; }));
    EXPECT_EQ(progress[0], std::make_pair(QStringLiteral("Rescanning..."), 0));
    EXPECT_EQ(progress[1].second, 100);
    EXPECT_TRUE(watch_only.at(0));
}

// A notification still running on another thread while a model is
// destroyed posts nothing to the destroyed model.
TEST_F(WalletModelTest, LateNotificationsAfterDestruction)
{
    m_model.reset();
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        CWallet& w = s_fixture->Wallet();
        while (!stop) {
            w.NotifyStatusChanged(&w);
            w.ShowProgress("", 50);
            w.NotifyCanGetAddressesChanged();
        }
    });
    for (int i = 0; i < 20; ++i) {
        auto model = std::make_unique<WalletModel>(interfaces::MakeWallet(s_fixture->SharedWallet()),
                                                   *s_client_model, nullptr);
        QCoreApplication::processEvents();
        model.reset();
        QCoreApplication::processEvents();
    }
    stop = true;
    raiser.join();
    QCoreApplication::processEvents();
}

// Payment requests are stored under "rr" + the id in decimal; an empty
// record erases one.
TEST_F(WalletModelTest, ReceiveRequests)
{
    const CTxDestination dest = s_fixture->NewDestination();
    const std::string address = EncodeDestination(dest);
    auto requests = [&] {
        std::vector<std::string> v;
        m_model->loadReceiveRequests(v);
        return v;
    };
    const size_t before = requests().size();

    ASSERT_TRUE(m_model->saveReceiveRequest(address, 0, "zero"));
    ASSERT_TRUE(m_model->saveReceiveRequest(address, 12, "twelve"));
    std::vector<std::string> stored = requests();
    EXPECT_EQ(stored.size(), before + 2);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "zero"), 1);

    EXPECT_TRUE(m_model->saveReceiveRequest(address, 0, ""));
    stored = requests();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "zero"), 0);
    // The key of id 12 is "rr12".
    EXPECT_TRUE(m_model->wallet().eraseDestData(dest, "rr12"));
    EXPECT_EQ(requests().size(), before);
}

// Without a node model there is no tip to compare with.
TEST_F(WalletModelTest, NamesAndNodeModel)
{
    EXPECT_EQ(m_model->getWalletName(), QStringLiteral("fixture"));
    EXPECT_EQ(m_model->getDisplayName(), QStringLiteral("fixture"));
    EXPECT_TRUE(m_model->validateAddress(QString::fromStdString(ForeignAddress())));
    EXPECT_FALSE(m_model->validateAddress(QStringLiteral("qrv1notanaddress")));
    m_model->setClientModel(nullptr);
    EXPECT_TRUE(m_model->getLastBlockProcessed().IsNull());
}

} // namespace
