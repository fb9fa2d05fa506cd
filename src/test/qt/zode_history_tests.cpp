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
#include <consensus/consensus.h>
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
#include <qt/valtrinunits.h>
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
#include <wallet/txrecord.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <QCoreApplication>
#include <QLatin1String>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using wallet_test::CENT;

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

    // Block 1 holds the supply: 20 coins of it to the wallet's `receive`, 10
    // to the node's key for someone else's peg-in, which the first extension
    // block carries and which gives them coins to pay the wallet with.
    zode_test::ZodeTx OpenExtensionBlock(const CScript& receive, zode_test::SeedKeychain& someone)
    {
        test::ChainFixture& node = Node();
        node.MineBlocks(COINBASE_MATURITY + 1);
        const test::SpendableOutput supply = node.SpendableOutputs().at(0);
        const CTransactionRef funding = node.Spend(
            {supply}, {CTxOut(20 * COIN, receive), CTxOut(10 * COIN, node.Script()),
                       CTxOut(supply.txout.nValue - 30 * COIN - CENT, node.Script())});
        node.Mine({funding});
        node.MineUntilActivation();
        zode_test::TransparentCoin coin;
        coin.outpoint = COutPoint(funding->GetHash(), 1);
        coin.amount = 10 * COIN;
        coin.script = node.Script();
        coin.key = node.Key();
        zode_test::ZodeTx their_pegin = zode_test::MakePegIn({coin}, 10 * COIN, CENT, someone, node.Script());
        node.Mine({their_pegin.tx});
        m_fixture->SyncWithValidationQueue();
        return their_pegin;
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
    const CTxDestination receive = m_fixture->NewDestination();
    ASSERT_TRUE(Wallet().SetAddressBook(receive, "", "receive"));
    const CScript receive_script = GetScriptForDestination(receive);
    zode_test::SeedKeychain someone(wallet_test::Seed(70));
    std::vector<mw::Coin> their_coins = OpenExtensionBlock(receive_script, someone).coins;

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
        // The wallet's reason goes with the status, for the page to show in
        // its one message; the model says nothing itself.
        std::vector<std::string> messages;
        QObject::connect(m_model.get(), &WalletModel::message, [&](const QString&, const QString& text, unsigned int) {
            messages.push_back(text.toStdString());
        });
        WalletModelTransaction transaction(recipients);
        const WalletModel::SendCoinsReturn prepared = m_model->prepareTransaction(transaction, CCoinControl());
        EXPECT_EQ(prepared.status, WalletModel::TransactionCreationFailed);
        EXPECT_EQ(prepared.reasonCommitFailed.toStdString(),
                  "The coins that can pay this are in the extension block, from which a transaction pays one "
                  "transparent address (a peg-out): send to each address in a transaction of its own, e.g. with "
                  "sendtoaddress");
        EXPECT_TRUE(messages.empty());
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

// A peg-out someone else pays the wallet is paid out by the integrating
// transaction of its block and matures with it: until then its row counts
// for no balance (brackets, as the overview's row) and is immature, exactly
// while the wallet holds the amount as immature.
TEST_F(ZodeHistoryTableTest, APegOutFromSomeoneCountsOnceItsPayoutMatures)
{
    const CTxDestination receive = m_fixture->NewDestination();
    ASSERT_TRUE(Wallet().SetAddressBook(receive, "", "receive"));
    const CScript receive_script = GetScriptForDestination(receive);
    zode_test::SeedKeychain someone(wallet_test::Seed(70));
    const mw::Coin their = OpenExtensionBlock(receive_script, someone).coins.at(0);
    const CAmount paid = their.amount - CENT;
    const CTransactionRef pegout =
        Broadcast(zode_test::MakePegOut({their}, receive_script, paid, CENT, someone).tx);
    // The table refreshes a row's status whenever the node names a block.
    {
        std::lock_guard<std::mutex> lock(m_node.mutex);
        m_node.best_block_hash = uint256::ONE;
    }
    for (int depth = 1; depth <= PEGOUT_MATURITY; ++depth) {
        SCOPED_TRACE(depth);
        Node().Mine(depth == 1 ? std::vector<CTransactionRef>{pegout} : std::vector<CTransactionRef>{});
        m_fixture->SyncWithValidationQueue();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const bool immature = depth < PEGOUT_MATURITY;
        EXPECT_EQ(Wallet().GetBalance().m_mine_immature, immature ? paid : 0);

        int rows = 0;
        for (int row = 0; row < History().rowCount(); ++row) {
            const QModelIndex index = History().index(row, TransactionTableModel::Amount);
            if (index.data(TransactionTableModel::TxHashRole).toString().toStdString() != pegout->GetHash().GetHex()) {
                continue;
            }
            ++rows;
            EXPECT_EQ(index.data(TransactionTableModel::AmountRole).toLongLong(), paid);
            EXPECT_EQ(index.data(TransactionTableModel::CountsForBalanceRole).toBool(), !immature);
            const QString shown = index.data(Qt::DisplayRole).toString();
            EXPECT_EQ(shown.startsWith(QLatin1Char('[')), immature) << shown.toStdString();
            EXPECT_EQ(index.data(TransactionTableModel::StatusRole).toInt(),
                      immature ? WalletTxStatus::Immature : WalletTxStatus::Confirmed);
        }
        EXPECT_EQ(rows, 1);
    }
}

// A history row as the table shows it.
struct Shown {
    std::string type;
    std::string label;
    std::string address;
    CAmount amount;

    bool operator==(const Shown& other) const
    {
        return type == other.type && label == other.label && address == other.address && amount == other.amount;
    }
};

std::ostream& operator<<(std::ostream& os, const Shown& row)
{
    return os << "{" << row.type << " | " << row.label << " | " << row.address << " | " << row.amount << "}";
}

// Each way coins move through the send page, mined, is one row of the
// table: named for what it was, under the address paid with the label the
// page recorded, worth the change of the wallet's balance. A peg-in and a
// peg-out move coins between the wallet's two layers, so their rows are
// worth the fee alone; their details show what was moved, to which address,
// and no totals of a payment to self.
TEST_F(ZodeHistoryTableTest, EachFlowIsOneRowNamedAndLabelled)
{
    test::ChainFixture& node = Node();
    zode_test::SeedKeychain someone(wallet_test::Seed(70));
    const zode_test::ZodeTx their_pegin =
        OpenExtensionBlock(GetScriptForDestination(m_fixture->NewDestination()), someone);

    // Sends as the send page does: prepared, committed (which records the
    // recipient's label), then mined.
    const auto send = [&](const SendCoinsRecipient& recipient) {
        WalletModelTransaction transaction({recipient});
        EXPECT_EQ(m_model->prepareTransaction(transaction, CCoinControl()).status, WalletModel::OK);
        EXPECT_EQ(m_model->sendCoins(transaction).status, WalletModel::OK);
        return transaction.getWtx();
    };
    const auto text = [](const auto& dest) { return EncodeDestination(dest); };
    const auto rows = [&](const std::set<std::string>& txids) {
        std::vector<Shown> shown;
        for (int row = 0; row < History().rowCount(); ++row) {
            const QModelIndex index = History().index(row, 0);
            if (!txids.count(index.data(TransactionTableModel::TxHashRole).toString().toStdString())) continue;
            shown.push_back({History().index(row, TransactionTableModel::Type).data().toString().toStdString(),
                             index.data(TransactionTableModel::LabelRole).toString().toStdString(),
                             index.data(TransactionTableModel::AddressRole).toString().toStdString(),
                             index.data(TransactionTableModel::AmountRole).toLongLong()});
        }
        return shown;
    };
    // Makes a payment, mines it, and compares the table's rows for it (and
    // the block's integrating transaction) with the one expected, worth the
    // balance's change; returns that change and the details of the row.
    struct Made {
        CTransactionRef tx;
        CAmount change{0};
        QString details;
    };
    const auto expect_row = [&](const std::string& what, const std::function<CTransactionRef()>& make,
                                const std::string& type, const std::string& label, const std::string& address) {
        SCOPED_TRACE(what);
        const CAmount before = Balance();
        const CTransactionRef tx = make();
        EXPECT_TRUE(tx);
        if (!tx) return Made{};
        const std::shared_ptr<const CBlock> block = node.Mine({tx});
        m_fixture->SyncWithValidationQueue();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const CAmount change = Balance() - before;
        const std::set<std::string> txids{tx->GetHash().GetHex(), block->vtx.back()->GetHash().GetHex()};
        EXPECT_EQ(rows(txids), std::vector<Shown>({{type, label, address, change}}));
        QString details;
        for (int row = 0; row < History().rowCount(); ++row) {
            const QModelIndex index = History().index(row, 0);
            if (index.data(TransactionTableModel::TxHashRole).toString().toStdString() == tx->GetHash().GetHex()) {
                details = index.data(TransactionTableModel::LongDescriptionRole).toString();
            }
        }
        return Made{tx, change, details};
    };
    const int unit = m_options->getDisplayUnit();
    const auto amount_line = [unit](const char* label, CAmount amount, bool plus = false) -> QString {
        return QStringLiteral("<b>") + QString::fromLatin1(label) + QStringLiteral(":</b> ") +
               ValtrinUnits::formatHtmlWithUnit(unit, amount, plus, ValtrinUnits::SeparatorStyle::STANDARD) +
               QStringLiteral("<br>");
    };

    StealthAddress pegin_address;
    ASSERT_TRUE(m_model->wallet().getPeginAddress(pegin_address));
    SendCoinsRecipient pegin(QString::fromStdString(text(pegin_address)), QStringLiteral("Savings"), 10 * COIN, QString());
    pegin.type = SendCoinsRecipient::ZODE_PEGIN;
    const auto [pegin_tx, pegin_change, pegin_details] =
        expect_row(
            "peg-in", [&] { return send(pegin); }, "Peg-in", "Savings", text(pegin_address));
    ASSERT_TRUE(pegin_tx);
    // The coins moved; the fee is what the balance lost.
    EXPECT_LT(pegin_change, 0);
    EXPECT_GT(pegin_change, -CENT);
    {
        SCOPED_TRACE("the peg-in's details");
        // The one output it paid (the change, also pegged in, is not shown).
        std::string output_id;
        for (const mw::Hash& id : pegin_tx->zode_tx.GetOutputIDs()) {
            mw::Coin paid;
            if (Wallet().GetCoin(id, paid) && !paid.IsChange()) output_id = id.ToHex();
        }
        EXPECT_FALSE(output_id.empty());
        EXPECT_TRUE(pegin_details.contains(QStringLiteral("<b>To:</b> Savings ") + QString::fromStdString(text(pegin_address)) +
                                           QStringLiteral(" (own address)<br>") + amount_line("Debit", -10 * COIN) +
                                           amount_line("Credit", 10 * COIN) + amount_line("Transaction fee", pegin_change) +
                                           amount_line("Net amount", pegin_change, true)))
            << pegin_details.toStdString();
        EXPECT_TRUE(pegin_details.contains(QStringLiteral("<b>Component index:</b> ZODE Output (") +
                                           QString::fromStdString(output_id) + QStringLiteral(")<br>")))
            << pegin_details.toStdString();
        for (const char* line : {"<b>Change:", "<b>Total debit:", "<b>Total credit:"}) {
            EXPECT_FALSE(pegin_details.contains(QLatin1String(line))) << line << " in " << pegin_details.toStdString();
        }
    }

    const StealthAddress carol = someone.GetAddress(5);
    expect_row(
        "a send inside the extension block",
        [&] { return send({QString::fromStdString(text(carol)), QStringLiteral("Carol"), 2 * COIN, QString()}); },
        "Sent to", "Carol", text(carol));

    const auto stealth = [this] { return boost::get<StealthAddress>(m_fixture->NewDestination(OutputType::ZODE)); };
    const StealthAddress pocket = stealth();
    expect_row(
        "a send inside the extension block to the wallet's own address",
        [&] { return send({QString::fromStdString(text(pocket)), QStringLiteral("Pocket"), 3 * COIN, QString()}); },
        "Payment to yourself", "Pocket", text(pocket));

    const StealthAddress gift = stealth();
    ASSERT_TRUE(Wallet().SetAddressBook(gift, "Gift", "receive"));
    expect_row(
        "a receipt inside the extension block",
        [&] { return Broadcast(zode_test::MakeSend({their_pegin.coins.at(0)}, gift, COIN, CENT, someone).tx); },
        "Received with", "Gift", text(gift));

    // The send page pays a peg-out to a receiving address it reserves.
    CTxDestination back;
    SendCoinsRecipient pegout(QString(), QStringLiteral("Back"), COIN, QString());
    pegout.reserved_dest = m_model->wallet().reserveNewDestination(back);
    ASSERT_TRUE(pegout.reserved_dest);
    pegout.address = QString::fromStdString(text(back));
    pegout.type = SendCoinsRecipient::ZODE_PEGOUT;
    const auto [pegout_tx, pegout_change, pegout_details] =
        expect_row(
            "peg-out", [&] { return send(pegout); }, "Peg-out", "Back", text(back));
    EXPECT_LT(pegout_change, 0);
    EXPECT_GT(pegout_change, -CENT);
    // The pegged-out coin comes back: the net amount is the row's.
    EXPECT_TRUE(pegout_details.contains(QStringLiteral("<b>To:</b> Back ") + QString::fromStdString(text(back)) +
                                        QStringLiteral(" (own address)<br>") + amount_line("Debit", -COIN) +
                                        amount_line("Credit", COIN) + amount_line("Transaction fee", pegout_change) +
                                        amount_line("Net amount", pegout_change, true)))
        << pegout_details.toStdString();
}

} // namespace
