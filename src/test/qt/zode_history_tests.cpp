// The history table of a wallet whose payments cross the extension block, on
// a real regtest chain past activation: a peg-in of the wallet's only coin,
// sends inside the extension block to itself and to someone else, peg-outs
// to itself and to someone else, and a send and a peg-out from someone else
// to the wallet. The table follows the wallet through its notifications, as
// in the program; after each payment is mined, the table's rows for it stand
// in as many transactions as the wallet's listtransactions entries, and
// their net amounts add up to the change of the wallet's balance. And the
// send page's message when only extension-block coins could pay several
// transparent recipients.

#include <amount.h>
#include <interfaces/chain.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <policy/fees.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>
#include <qt/walletmodeltransaction.h>
#include <rpc/request.h>
#include <script/standard.h>
#include <test/qt/fake_node.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <wallet/coincontrol.h>
#include <wallet/receive.h>
#include <wallet/rpcwallet.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr CAmount CENT = COIN / 100;

// Adds signed amounts; a sum that would leave 64 bits fails the test.
void Add(CAmount& sum, CAmount value) { EXPECT_FALSE(__builtin_add_overflow(sum, value, &sum)); }

// A history amount in mottlins; the sign kept.
CAmount Mottlins(const UniValue& amount)
{
    int64_t value = 0;
    EXPECT_TRUE(ParseFixedPoint(amount.getValStr(), 8, &value)) << amount.getValStr();
    return value;
}

class ZodeHistoryTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings_dir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings_dir.path());
        m_fixture = std::make_unique<wallet_test::WalletFixture>();
        Wallet().SetBroadcastTransactions(true);
        // listtransactions answers for the only loaded wallet.
        ASSERT_TRUE(AddWallet(m_fixture->SharedWallet()));
        m_options = std::make_unique<OptionsModel>();
        m_client = std::make_unique<ClientModel>(m_node, m_options.get());
        m_model = std::make_unique<WalletModel>(interfaces::MakeWallet(m_fixture->SharedWallet()), *m_client, nullptr);
    }
    void TearDown() override
    {
        m_model.reset();
        m_client.reset();
        m_options.reset();
        m_fixture.reset();
    }

    CWallet& Wallet() { return m_fixture->Wallet(); }
    test::ChainFixture& Node() { return m_fixture->Node(); }
    TransactionTableModel& History() { return *m_model->getTransactionTableModel(); }

    CAmount Balance()
    {
        const CWallet::Balance balance = Wallet().GetBalance();
        CAmount total = balance.m_mine_trusted;
        AddToAmountChecked(total, balance.m_mine_untrusted_pending, "Balance");
        AddToAmountChecked(total, balance.m_mine_immature, "Balance");
        return total;
    }

    CTransactionRef Send(const DestinationAddr& to, CAmount amount, bool pegin = false)
    {
        CCoinControl coin_control;
        coin_control.fPegIn = pegin;
        CTransactionRef tx;
        CAmount fee = 0;
        int change_pos = -1;
        bilingual_str error;
        FeeCalculation fee_calc;
        EXPECT_TRUE(Wallet().CreateTransaction({CRecipient{to, amount, false}}, tx, fee, change_pos, error,
                                               coin_control, fee_calc))
            << error.original;
        if (tx) Wallet().CommitTransaction(tx, {}, {});
        return tx;
    }

    CTransactionRef Broadcast(const CTransactionRef& tx)
    {
        std::string error;
        EXPECT_TRUE(Wallet().chain().broadcastTransaction(tx, 0, false, error)) << error;
        return tx;
    }

    // The listtransactions entries of these transactions.
    std::vector<UniValue> Listed(const std::set<std::string>& txids)
    {
        util::Ref context;
        JSONRPCRequest request(context);
        request.params = UniValue(UniValue::VARR);
        request.params.push_back("*");
        request.params.push_back(10000);
        const UniValue all = listtransactions().HandleRequest(request);
        std::vector<UniValue> entries;
        for (const UniValue& entry : all.getValues()) {
            if (txids.count(entry["txid"].get_str())) entries.push_back(entry);
        }
        return entries;
    }

    // Mines the payment `make` returns and compares the table's rows for it
    // with the wallet's entries and its balance.
    void Pay(const std::string& what, const std::function<CTransactionRef()>& make)
    {
        SCOPED_TRACE(what);
        const CAmount before = Balance();
        const CTransactionRef tx = make();
        ASSERT_TRUE(tx);
        const std::shared_ptr<const CBlock> block = Node().Mine({tx});
        m_fixture->SyncWithValidationQueue();
        // The table hears of the wallet's changes through queued calls.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const CAmount change = Balance() - before;

        const std::set<std::string> txids{tx->GetHash().GetHex(), block->vtx.back()->GetHash().GetHex()};
        std::set<std::string> listed_txids;
        std::map<std::string, CAmount> fees;
        CAmount listed = 0;
        for (const UniValue& entry : Listed(txids)) {
            listed_txids.insert(entry["txid"].get_str());
            Add(listed, Mottlins(entry["amount"]));
            if (entry["category"].get_str() == "send") fees[entry["txid"].get_str()] = Mottlins(entry["fee"]);
        }
        for (const auto& [txid, fee] : fees) Add(listed, fee);
        EXPECT_EQ(listed, change);

        int rows = 0;
        CAmount net = 0;
        for (int row = 0; row < History().rowCount(); ++row) {
            const QModelIndex index = History().index(row, 0);
            if (!txids.count(index.data(TransactionTableModel::TxHashRole).toString().toStdString())) continue;
            ++rows;
            Add(net, index.data(TransactionTableModel::AmountRole).toLongLong());
        }
        EXPECT_EQ(rows, 1);
        EXPECT_EQ(rows, static_cast<int>(listed_txids.size()));
        EXPECT_EQ(net, change);
    }

    QTemporaryDir m_settings_dir;
    std::unique_ptr<wallet_test::WalletFixture> m_fixture;
    qt_test::FakeNode m_node;
    std::unique_ptr<OptionsModel> m_options;
    std::unique_ptr<ClientModel> m_client;
    std::unique_ptr<WalletModel> m_model;
};

TEST_F(ZodeHistoryTableTest, EachPaymentIsOneRowWorthTheBalanceChange)
{
    // Block 1 holds the supply: 20 coins of it to the wallet, 10 to the
    // node's key for someone else's peg-in, which the first extension block
    // carries.
    test::ChainFixture& node = Node();
    node.MineBlocks(COINBASE_MATURITY + 1);
    const test::SpendableOutput supply = node.SpendableOutputs().at(0);
    const CTxDestination receive = m_fixture->NewDestination();
    ASSERT_TRUE(Wallet().SetAddressBook(receive, "", "receive"));
    const CScript receive_script = GetScriptForDestination(receive);
    const CTransactionRef funding = node.Spend(
        {supply}, {CTxOut(20 * COIN, receive_script), CTxOut(10 * COIN, node.Script()),
                   CTxOut(supply.txout.nValue - 30 * COIN - CENT, node.Script())});
    node.Mine({funding});
    node.MineUntilActivation();
    zode_test::SeedKeychain someone(wallet_test::Seed(70));
    zode_test::TransparentCoin coin;
    coin.outpoint = COutPoint(funding->GetHash(), 1);
    coin.amount = 10 * COIN;
    coin.script = node.Script();
    coin.key = node.Key();
    const zode_test::ZodeTx their_pegin = zode_test::MakePegIn({coin}, 10 * COIN, CENT, someone, node.Script());
    node.Mine({their_pegin.tx});
    m_fixture->SyncWithValidationQueue();
    std::vector<mw::Coin> their_coins = their_pegin.coins;

    const auto stealth = [this] { return boost::get<StealthAddress>(m_fixture->NewDestination(OutputType::ZODE)); };
    Pay("peg-in of the wallet's only coin to itself", [&] {
        return Send(DestinationAddr(stealth()), 12 * COIN, /*pegin=*/true);
    });
    {
        SCOPED_TRACE("the send page, with two transparent recipients that only extension-block coins can pay");
        QList<SendCoinsRecipient> recipients;
        for (int i = 0; i < 2; ++i) {
            recipients.append(SendCoinsRecipient(
                QString::fromStdString(EncodeDestination(m_fixture->NewDestination())), QString(), COIN, QString()));
        }
        std::vector<std::string> messages;
        QObject::connect(m_model.get(), &WalletModel::message, [&](const QString&, const QString& text, unsigned int) {
            messages.push_back(text.toStdString());
        });
        WalletModelTransaction transaction(recipients);
        EXPECT_EQ(m_model->prepareTransaction(transaction, CCoinControl()).status,
                  WalletModel::TransactionCreationFailed);
        EXPECT_EQ(messages, std::vector<std::string>{
                                "The coins that can pay this are in the extension block, from which a transaction "
                                "pays one transparent address (a peg-out): send to each address in a transaction of "
                                "its own, e.g. with sendtoaddress"});
    }
    Pay("send inside the extension block to itself", [&] { return Send(DestinationAddr(stealth()), 3 * COIN); });
    Pay("send inside the extension block to someone", [&] {
        const CTransactionRef tx = Send(DestinationAddr(someone.GetAddress(5)), 2 * COIN);
        if (tx) their_coins.push_back(someone.Rewind(*tx->zode_tx.m_transaction).at(0));
        return tx;
    });
    Pay("peg-out to itself", [&] { return Send(DestinationAddr(receive_script), COIN); });
    Pay("peg-out to someone", [&] { return Send(DestinationAddr(wallet_test::ForeignScript()), COIN); });
    Pay("send inside the extension block from someone", [&] {
        return Broadcast(zode_test::MakeSend({their_coins.at(1)}, stealth(), COIN, CENT, someone).tx);
    });
    Pay("peg-out from someone", [&] {
        const mw::Coin& their = their_coins.at(0);
        return Broadcast(zode_test::MakePegOut({their}, receive_script, their.amount - CENT, CENT, someone).tx);
    });
}

} // namespace
