// The coin control dialog and its summary on a wallet whose coins are
// scripted: byte and fee estimates per input kind, dust and change, the
// clipboard figures, the list's modes, sorting, ticking and locking. And the
// fee bump's dialogue on a wallet whose bump operations are scripted.

#include <qt/coincontroldialog.h>

#include <interfaces/wallet.h>
#include <key.h>
#include <key_io.h>
#include <node/ui_interface.h>
#include <psbt.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <streams.h>
#include <util/error.h>
#include <util/translation.h>
#include <version.h>
#include <test/qt/forwarding_wallet.h>
#include <test/qt/walletmodel_test_util.h>
#include <test/wallet/wallet_fixture.h>
#include <util/rbf.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using wallet_test::WalletFixture;
using walletmodel_test::WalletNode;

namespace wallet_test {
// The fixture's parameterised suite has no cases in this binary.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WalletTest);
} // namespace wallet_test

namespace {

using interfaces::WalletTxOut;

COutPoint Outpoint(uint8_t tag, uint32_t n = 0)
{
    uint256 hash;
    *hash.begin() = tag;
    return COutPoint(hash, n);
}

const QChar APPROX(0x2248);

//! A real wallet underneath (the model needs one), but the coins, their
//! keys, their locks and the fee are the test's.
class CoinWallet : public walletmodel_test::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;

    CoinsList coins;
    std::map<OutputIndex, WalletTxOut> by_index;
    std::map<CKeyID, CPubKey> pubkeys;
    std::set<OutputIndex> locked;
    CAmount fee_per_byte{1};

    // Fee bump: what each step answers, and which steps ran; with
    // real_bump the real wallet builds the replacement.
    bool real_bump{false};
    bool create_ok{true};
    std::vector<bilingual_str> create_errors;
    bool keyless{false};
    TransactionError fill_error{TransactionError::OK};
    bool fill_complete{false};
    bool sign_ok{true};
    bool commit_ok{true};
    std::vector<bilingual_str> commit_errors;
    uint256 bumped_hash;
    std::vector<std::string> bump_calls;
    // Encryption, answered here so that locking needs no passphrase.
    bool crypted{false};
    bool locked_wallet{false};

    void Add(const CTxDestination& group, const OutputIndex& index, const WalletTxOut& out)
    {
        coins[group].emplace_back(index, out);
        by_index[index] = out;
    }

    CoinsList listCoins() override { return coins; }
    std::vector<WalletTxOut> getCoins(const std::vector<OutputIndex>& outputs) override
    {
        std::vector<WalletTxOut> result;
        for (const OutputIndex& index : outputs) {
            auto it = by_index.find(index);
            result.push_back(it == by_index.end() ? WalletTxOut{} : it->second);
        }
        return result;
    }
    int pubkey_lookups{0};
    bool getPubKey(const CScript&, const CKeyID& id, CPubKey& pub_key) override
    {
        ++pubkey_lookups;
        auto it = pubkeys.find(id);
        if (it == pubkeys.end()) return false;
        pub_key = it->second;
        return true;
    }
    CAmount getMinimumFee(unsigned int tx_bytes, uint64_t, const CCoinControl&, int*, FeeReason*) override
    {
        return fee_per_byte * tx_bytes;
    }
    bool isLockedCoin(const OutputIndex& output) override { return locked.count(output) > 0; }
    void lockCoin(const OutputIndex& output) override { locked.insert(output); }
    void unlockCoin(const OutputIndex& output) override { locked.erase(output); }
    void listLockedCoins(std::vector<OutputIndex>& outputs) override { outputs.assign(locked.begin(), locked.end()); }

    bool createBumpTransaction(const uint256& txid, const CCoinControl& coin_control,
                               std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                               CMutableTransaction& mtx) override
    {
        if (real_bump) return m_inner->createBumpTransaction(txid, coin_control, errors, old_fee, new_fee, mtx);
        bump_calls.push_back(coin_control.m_signal_bip125_rbf == std::optional<bool>(true) ? "create rbf" : "create");
        errors = create_errors;
        old_fee = 1000;
        new_fee = 3500;
        mtx.vin.emplace_back(Outpoint(4));
        mtx.vout.emplace_back(COIN, CScript() << OP_TRUE);
        return create_ok;
    }
    bool privateKeysDisabled() override { return keyless; }
    TransactionError fillPSBT(int sighash_type, bool sign, bool bip32derivs, PartiallySignedTransaction&,
                              bool& complete, size_t*) override
    {
        bump_calls.push_back("fill " + std::to_string(sighash_type) + (sign ? " sign" : "") +
                             (bip32derivs ? " derivs" : ""));
        complete = fill_complete;
        return fill_error;
    }
    bool signBumpTransaction(CMutableTransaction&) override
    {
        bump_calls.push_back("sign");
        return sign_ok;
    }
    bool commitBumpTransaction(const uint256&, CMutableTransaction&&, std::vector<bilingual_str>& errors,
                               uint256& bumped_txid) override
    {
        bump_calls.push_back("commit");
        errors = commit_errors;
        if (commit_ok) bumped_txid = bumped_hash;
        return commit_ok;
    }
    bool isCrypted() override { return crypted; }
    bool isLocked() override { return crypted && locked_wallet; }
    bool lock() override { return locked_wallet = true; }
    bool unlock(const SecureString&) override
    {
        locked_wallet = false;
        return true;
    }
};


mw::Hash OutputId(uint8_t tag)
{
    std::vector<uint8_t> bytes(32, 0);
    bytes[0] = tag;
    bytes[31] = 0xab;
    return mw::Hash(bytes);
}

StealthAddress NewStealthAddress()
{
    CKey scan, spend;
    scan.MakeNewKey(true);
    spend.MakeNewKey(true);
    const auto to_public = [](const CPubKey& pub) {
        return PublicKey(BigInt<33>(std::vector<uint8_t>(pub.begin(), pub.end())));
    };
    return StealthAddress(to_public(scan.GetPubKey()), to_public(spend.GetPubKey()));
}

WalletTxOut Out(const DestinationAddr& address, CAmount value, int depth = 6, int64_t time = 1700000000)
{
    WalletTxOut out;
    out.address = address;
    out.nValue = value;
    out.depth_in_main_chain = depth;
    out.time = time;
    return out;
}

//! A dialog that carries only the summary labels, as the send page does.
struct SummaryLabels : QDialog {
    SummaryLabels()
    {
        for (const char* name :
             {"labelCoinControlQuantity", "labelCoinControlAmount", "labelCoinControlFee",
              "labelCoinControlAfterFee", "labelCoinControlBytes", "labelCoinControlLowOutput",
              "labelCoinControlChange", "labelCoinControlFeeText", "labelCoinControlAfterFeeText",
              "labelCoinControlBytesText", "labelCoinControlLowOutputText", "labelCoinControlChangeText",
              "labelCoinControlInsuffFunds"}) {
            (new QLabel(this))->setObjectName(QLatin1String(name));
        }
    }
    QString Text(const char* name) const { return findChild<QLabel*>(QLatin1String(name))->text(); }
    QLabel* Label(const char* name) const { return findChild<QLabel*>(QLatin1String(name)); }
};

class CoinControlTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QStandardPaths::setTestModeEnabled(true);
        s_fixture = new WalletFixture();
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
        s_node->dust_relay_fee = CFeeRate(3000);
        CoinControlDialog::payAmounts.clear();
        CoinControlDialog::fSubtractFeeFromAmount = false;
        ClearSettings();
        auto wallet = std::make_unique<CoinWallet>(interfaces::MakeWallet(s_fixture->SharedWallet()));
        m_wallet = wallet.get();
        m_model = std::make_unique<WalletModel>(std::move(wallet), *s_client_model, nullptr);
        m_style.reset(PlatformStyle::instantiate(QStringLiteral("other")));
    }
    void TearDown() override
    {
        m_model.reset();
        CoinControlDialog::payAmounts.clear();
        CoinControlDialog::fSubtractFeeFromAmount = false;
        ClearSettings();
    }
    static void ClearSettings()
    {
        QSettings settings;
        for (const char* key : {"nCoinControlMode", "nCoinControlSortColumn", "nCoinControlSortOrder"}) {
            settings.remove(QLatin1String(key));
        }
    }

    //! A key-hash script whose key the wallet knows (or not).
    CScript KeyHashScript(bool compressed, bool known = true)
    {
        CKey key;
        key.MakeNewKey(compressed);
        if (known) m_wallet->pubkeys[key.GetPubKey().GetID()] = key.GetPubKey();
        return GetScriptForDestination(PKHash(key.GetPubKey()));
    }
    static CScript WitnessScript()
    {
        CKey key;
        key.MakeNewKey(true);
        return GetScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
    }

    //! Adds a coin of its own address to the wallet and selects it.
    OutputIndex AddSelected(const DestinationAddr& address, CAmount value, uint8_t tag)
    {
        CTxDestination dest;
        OutputIndex index = address.IsZODE() ? OutputIndex(OutputId(tag)) : OutputIndex(Outpoint(tag));
        if (address.IsZODE()) {
            dest = address.GetZODEAddress();
        } else {
            ExtractDestination(address.GetScript(), dest);
        }
        m_wallet->Add(dest, index, Out(address, value));
        m_control.Select(index);
        return index;
    }

    static QString Units(CAmount amount) { return ValtrinUnits::formatWithUnit(ValtrinUnits::VTN, amount); }

    static WalletFixture* s_fixture;
    static interfaces::WalletClient* s_client;
    static WalletNode* s_node;
    static OptionsModel* s_options;
    static ClientModel* s_client_model;
    std::unique_ptr<WalletModel> m_model;
    std::unique_ptr<const PlatformStyle> m_style;
    CoinWallet* m_wallet{nullptr}; // owned by the model
    CCoinControl m_control;
};

WalletFixture* CoinControlTest::s_fixture = nullptr;
interfaces::WalletClient* CoinControlTest::s_client = nullptr;
WalletNode* CoinControlTest::s_node = nullptr;
OptionsModel* CoinControlTest::s_options = nullptr;
ClientModel* CoinControlTest::s_client_model = nullptr;

// The byte estimate per input kind with one recipient and change left over
// (no change adjustment): key hash with a compressed key 148 + 2 x 34 + 10,
// uncompressed 180, unknown key 148, witness 67 + marker and one stack
// count, extension-block coins nothing.
TEST_F(CoinControlTest, BytesPerInputKind)
{
    enum Kind { COMPRESSED, UNCOMPRESSED, UNKNOWN_KEY, WITNESS, ZODE };
    const struct {
        Kind kind;
        unsigned int bytes;
    } cases[] = {{COMPRESSED, 226}, {UNCOMPRESSED, 258}, {UNKNOWN_KEY, 226}, {WITNESS, 148}, {ZODE, 78}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        m_control.UnSelectAll();
        m_wallet->coins.clear();
        m_wallet->by_index.clear();
        DestinationAddr address;
        switch (c.kind) {
        case COMPRESSED: address = KeyHashScript(true); break;
        case UNCOMPRESSED: address = KeyHashScript(false); break;
        case UNKNOWN_KEY: address = KeyHashScript(true, /*known=*/false); break;
        case WITNESS: address = WitnessScript(); break;
        case ZODE: address = NewStealthAddress(); break;
        }
        AddSelected(address, COIN, 1);
        CoinControlDialog::payAmounts = {COIN / 2};
        SummaryLabels labels;
        CoinControlDialog::updateLabels(m_control, m_model.get(), &labels);

        EXPECT_EQ(labels.Text("labelCoinControlQuantity"), QStringLiteral("1"));
        EXPECT_EQ(labels.Text("labelCoinControlAmount"), Units(COIN));
        EXPECT_EQ(labels.Text("labelCoinControlBytes"), APPROX + QString::number(c.bytes));
        EXPECT_EQ(labels.Text("labelCoinControlFee"), APPROX + Units(c.bytes));
        EXPECT_EQ(labels.Text("labelCoinControlAfterFee"), APPROX + Units(COIN - c.bytes));
        EXPECT_EQ(labels.Text("labelCoinControlChange"), APPROX + Units(COIN / 2 - c.bytes));
        EXPECT_EQ(labels.Text("labelCoinControlLowOutput"), QStringLiteral("no"));
        EXPECT_TRUE(labels.Label("labelCoinControlInsuffFunds")->isHidden());
        EXPECT_EQ(labels.Label("labelCoinControlFee")->toolTip(),
                  QStringLiteral("Can vary +/- 1 mottlin(s) per input."));
        EXPECT_EQ(labels.Label("labelCoinControlChangeText")->toolTip(),
                  labels.Label("labelCoinControlChange")->toolTip());
    }
}

// The summary is redone on every tick: each key the wallet knows is looked
// up once per model; one it did not know is asked again and counts once known.
TEST_F(CoinControlTest, KeysAreLookedUpOnceUntilKnown)
{
    AddSelected(KeyHashScript(true), COIN, 1);
    CKey later;
    later.MakeNewKey(/*fCompressed=*/false);
    AddSelected(GetScriptForDestination(PKHash(later.GetPubKey())), COIN, 2);
    CoinControlDialog::payAmounts = {COIN / 2};
    const auto summary = [&] {
        SummaryLabels labels;
        CoinControlDialog::updateLabels(m_control, m_model.get(), &labels);
        return labels.Text("labelCoinControlBytes");
    };
    struct Step {
        const char* name;
        bool import_key;
        int lookups;
        unsigned int bytes;
    };
    // Two key-hash inputs of 148 bytes, or 148 and 180 once the uncompressed
    // key is known, two outputs and 10 bytes.
    const Step steps[] = {{"first", false, 2, 374}, {"again", false, 1, 374}, {"imported", true, 1, 406},
                          {"after import", false, 0, 406}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.import_key) m_wallet->pubkeys[later.GetPubKey().GetID()] = later.GetPubKey();
        m_wallet->pubkey_lookups = 0;
        EXPECT_EQ(summary(), APPROX + QString::number(step.bytes));
        EXPECT_EQ(m_wallet->pubkey_lookups, step.lookups);
    }
}

// Change below one hundredth of a coin is tested for dust and, when it is
// dust, goes to the fee (one output fewer); change of exactly that size is
// not tested. The dust rate here makes both of them dust.
TEST_F(CoinControlTest, ChangeDustTestBelowMinimumChangeOnly)
{
    // A 25-byte script output plus a 148-byte input is 182 bytes: at
    // 5500 mottlins per byte anything below 1001000 is dust.
    s_node->dust_relay_fee = CFeeRate(5500000);
    const CScript script = KeyHashScript(true);
    const CAmount pay = COIN;
    for (const CAmount change : {CAmount{999999}, CAmount{1000000}}) {
        SCOPED_TRACE(change);
        m_control.UnSelectAll();
        m_wallet->coins.clear();
        m_wallet->by_index.clear();
        AddSelected(script, pay + 226 + change, 1);
        CoinControlDialog::payAmounts = {pay};
        SummaryLabels labels;
        CoinControlDialog::updateLabels(m_control, m_model.get(), &labels);
        if (change < 1000000) {
            EXPECT_EQ(labels.Text("labelCoinControlChange"), Units(0));
            EXPECT_EQ(labels.Text("labelCoinControlFee"), APPROX + Units(226 + change));
            EXPECT_EQ(labels.Text("labelCoinControlBytes"), APPROX + QStringLiteral("192"));
        } else {
            EXPECT_EQ(labels.Text("labelCoinControlChange"), APPROX + Units(change));
            EXPECT_EQ(labels.Text("labelCoinControlFee"), APPROX + Units(226));
            EXPECT_EQ(labels.Text("labelCoinControlBytes"), APPROX + QStringLiteral("226"));
        }
    }
}

// Recipients' dust, subtract-fee without change, a zero fee, nothing
// selected, no recipient amount, and a selection short of the payment.
TEST_F(CoinControlTest, SummaryEdges)
{
    const CScript script = KeyHashScript(true);
    SummaryLabels labels;

    // Nothing selected: zeros, bytes "0" without the sign; a dust recipient
    // still shows.
    CoinControlDialog::payAmounts = {100, COIN};
    CoinControlDialog::updateLabels(m_control, m_model.get(), &labels);
    EXPECT_EQ(labels.Text("labelCoinControlQuantity"), QStringLiteral("0"));
    EXPECT_EQ(labels.Text("labelCoinControlBytes"), QStringLiteral("0"));
    EXPECT_EQ(labels.Text("labelCoinControlFee"), Units(0));
    EXPECT_EQ(labels.Text("labelCoinControlLowOutput"), QStringLiteral("yes"));
    EXPECT_EQ(labels.Label("labelCoinControlLowOutput")->styleSheet(), QStringLiteral("color:red;"));
    EXPECT_EQ(labels.Label("labelCoinControlLowOutputText")->toolTip(),
              QStringLiteral("This label turns red if any recipient receives an amount smaller than the current "
                             "dust threshold."));

    // Subtract fee with the selection equal to the payment: no change
    // output, no sign on the change.
    AddSelected(script, COIN, 1);
    CoinControlDialog::payAmounts = {COIN};
    CoinControlDialog::fSubtractFeeFromAmount = true;
    CoinControlDialog::updateLabels(m_control, m_model.get(), &labels);
    EXPECT_EQ(labels.Text("labelCoinControlBytes"), APPROX + QStringLiteral("192"));
    EXPECT_EQ(labels.Text("labelCoinControlFee"), APPROX + Units(192));
    EXPECT_EQ(labels.Text("labelCoinControlChange"), Units(0));
    EXPECT_EQ(labels.Text("labelCoinControlLowOutput"), QStringLiteral("no"));
    EXPECT_TRUE(labels.Label("labelCoinControlLowOutput")->styleSheet().isEmpty());

    // A zero fee: no sign on fee, after fee and change; the bytes keep it.
    CoinControlDialog::fSubtractFeeFromAmount = false;
    CoinControlDialog::payAmounts = {COIN / 2};
    m_wallet->fee_per_byte = 0;
    CoinControlDialog::updateLabels(m_control, m_model.get(), &labels);
    EXPECT_EQ(labels.Text("labelCoinControlFee"), Units(0));
    EXPECT_EQ(labels.Text("labelCoinControlAfterFee"), Units(COIN));
    EXPECT_EQ(labels.Text("labelCoinControlChange"), Units(COIN / 2));
    EXPECT_EQ(labels.Text("labelCoinControlBytes"), APPROX + QStringLiteral("226"));
    EXPECT_EQ(labels.Label("labelCoinControlFee")->toolTip(), QStringLiteral("Can vary +/- 0 mottlin(s) per input."));

    // No recipient amount: two outputs counted, dust and change disabled.
    m_wallet->fee_per_byte = 1;
    CoinControlDialog::payAmounts = {0};
    CoinControlDialog::updateLabels(m_control, m_model.get(), &labels);
    EXPECT_EQ(labels.Text("labelCoinControlBytes"), APPROX + QStringLiteral("226"));
    EXPECT_EQ(labels.Text("labelCoinControlChange"), Units(0));
    EXPECT_FALSE(labels.Label("labelCoinControlChange")->isEnabled());
    EXPECT_FALSE(labels.Label("labelCoinControlLowOutputText")->isEnabled());

    // Short of the payment: negative change, insufficient funds shown.
    CoinControlDialog::payAmounts = {2 * COIN};
    CoinControlDialog::updateLabels(m_control, m_model.get(), &labels);
    EXPECT_EQ(labels.Text("labelCoinControlChange"), Units(-COIN - 226));
    EXPECT_FALSE(labels.Label("labelCoinControlInsuffFunds")->isHidden());
    EXPECT_TRUE(labels.Label("labelCoinControlChange")->isEnabled());

    // Payments near and beyond 64 bits together: the shortfall is exact
    // while it fits, else the most negative amount.
    struct Case {
        QList<CAmount> pay;
        CAmount change;
    };
    for (const Case& c : std::vector<Case>{
             {{MAX_MONEY}, COIN - MAX_MONEY - 226},
             {{MAX_MONEY, COIN}, -MAX_MONEY - 260},  // one output more: 34 bytes
             {{MAX_MONEY, MAX_MONEY}, std::numeric_limits<CAmount>::min()},
         }) {
        SCOPED_TRACE(c.pay.size());
        CoinControlDialog::payAmounts = c.pay;
        CoinControlDialog::updateLabels(m_control, m_model.get(), &labels);
        EXPECT_EQ(labels.Text("labelCoinControlChange"), Units(c.change));
        EXPECT_FALSE(labels.Label("labelCoinControlInsuffFunds")->isHidden());
    }
}

// A selected coin spent elsewhere leaves the selection; one the wallet does
// not know stays selected and is not counted.
TEST_F(CoinControlTest, SpentAndUnknownSelections)
{
    const OutputIndex kept = AddSelected(KeyHashScript(true), COIN, 1);
    const OutputIndex spent = AddSelected(KeyHashScript(true), COIN, 2);
    m_wallet->by_index[spent].is_spent = true;
    const OutputIndex unknown = Outpoint(9);
    m_control.Select(unknown);

    SummaryLabels labels;
    CoinControlDialog::updateLabels(m_control, m_model.get(), &labels);
    EXPECT_EQ(labels.Text("labelCoinControlQuantity"), QStringLiteral("1"));
    EXPECT_EQ(labels.Text("labelCoinControlAmount"), Units(COIN));
    EXPECT_TRUE(m_control.IsSelected(kept));
    EXPECT_FALSE(m_control.IsSelected(spent));
    EXPECT_TRUE(m_control.IsSelected(unknown));
}

// The dialog's own labels and the copies of its figures: units cut off,
// the approximate sign dropped, thin spaces kept.
TEST_F(CoinControlTest, ClipboardFigures)
{
    AddSelected(KeyHashScript(true), 12 * COIN, 1);
    CoinControlDialog::payAmounts = {COIN / 2};
    CoinControlDialog dialog(m_control, m_model.get(), m_style.get());
    const auto copied = [&](const char* slot) {
        QApplication::clipboard()->clear();
        EXPECT_TRUE(QMetaObject::invokeMethod(&dialog, slot));
        return QApplication::clipboard()->text();
    };
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("labelCoinControlFee"))->text(),
              APPROX + QStringLiteral("0.00000226 QRV"));
    EXPECT_EQ(copied("clipboardFee"), QStringLiteral("0.00000226"));
    EXPECT_EQ(copied("clipboardBytes"), QStringLiteral("226"));
    EXPECT_EQ(copied("clipboardQuantity"), QStringLiteral("1"));
    EXPECT_EQ(copied("clipboardAmount"), QStringLiteral("12.00000000"));
    EXPECT_EQ(copied("clipboardAfterFee"), ValtrinUnits::format(ValtrinUnits::VTN, 12 * COIN - 226));
    EXPECT_EQ(copied("clipboardChange"), ValtrinUnits::format(ValtrinUnits::VTN, 12 * COIN - COIN / 2 - 226));
    EXPECT_EQ(copied("clipboardLowOutput"), QStringLiteral("no"));
}

class CoinControlDialogTest : public CoinControlTest
{
protected:
    QTreeWidget* Tree(QDialog& d) { return d.findChild<QTreeWidget*>(QStringLiteral("treeWidget")); }
    //! Every coin row, top level or below an address row.
    static std::vector<QTreeWidgetItem*> CoinRows(QTreeWidget* tree)
    {
        std::vector<QTreeWidgetItem*> rows;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            if ((*it)->data(CoinControlDialog::COLUMN_ADDRESS, CoinControlDialog::TxHashRole).toString().size() ==
                    64 ||
                (*it)->data(CoinControlDialog::COLUMN_ADDRESS, CoinControlDialog::ZODEOutRole).toString().size() ==
                    64) {
                rows.push_back(*it);
            }
        }
        return rows;
    }
    static QTreeWidgetItem* RowOf(QTreeWidget* tree, const OutputIndex& index)
    {
        const QString tx_hex = std::holds_alternative<COutPoint>(index)
                                   ? QString::fromStdString(std::get<COutPoint>(index).hash.GetHex())
                                   : QString();
        const QString id_hex = std::holds_alternative<mw::Hash>(index)
                                   ? QString::fromStdString(std::get<mw::Hash>(index).ToHex())
                                   : QString();
        for (QTreeWidgetItem* row : CoinRows(tree)) {
            if ((!tx_hex.isEmpty() &&
                 row->data(CoinControlDialog::COLUMN_ADDRESS, CoinControlDialog::TxHashRole).toString() == tx_hex) ||
                (!id_hex.isEmpty() &&
                 row->data(CoinControlDialog::COLUMN_ADDRESS, CoinControlDialog::ZODEOutRole).toString() == id_hex)) {
                return row;
            }
        }
        return nullptr;
    }
    static QStringList Column(QTreeWidget* tree, int column)
    {
        QStringList texts;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(column);
        return texts;
    }
};

// Without settings: list mode, by amount descending, the column widths;
// the amount sorts as a number. Mode and sort survive a reopening.
TEST_F(CoinControlDialogTest, DefaultsSortingAndSettings)
{
    const CScript script = KeyHashScript(true);
    CTxDestination dest;
    ExtractDestination(script, dest);
    m_wallet->Add(dest, Outpoint(1), Out(script, 9 * COIN, 3));
    m_wallet->Add(dest, Outpoint(2), Out(script, 10 * COIN, 2));
    m_wallet->Add(dest, Outpoint(3), Out(script, 200 * COIN, 1));
    {
        CoinControlDialog dialog(m_control, m_model.get(), m_style.get());
        QTreeWidget* tree = Tree(dialog);
        EXPECT_TRUE(dialog.findChild<QRadioButton*>(QStringLiteral("radioListMode"))->isChecked());
        EXPECT_EQ(tree->header()->sortIndicatorSection(), CoinControlDialog::COLUMN_AMOUNT);
        EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        // The amount and date columns are sized for their texts (below).
        const int widths[] = {84, 110, 190, 320, 130, 110};
        for (const int c : {0, 2, 3, 5}) EXPECT_EQ(tree->columnWidth(c), widths[c]);
        EXPECT_EQ(Column(tree, CoinControlDialog::COLUMN_CONFIRMATIONS),
                  (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));

        // The checkbox header leaves the sort; the amount header reverses
        // it: 9 before 10 before 200, by number, not by text.
        tree->header()->sectionClicked(CoinControlDialog::COLUMN_CHECKBOX);
        EXPECT_EQ(tree->header()->sortIndicatorSection(), CoinControlDialog::COLUMN_AMOUNT);
        tree->header()->sectionClicked(CoinControlDialog::COLUMN_AMOUNT);
        EXPECT_EQ(Column(tree, CoinControlDialog::COLUMN_CONFIRMATIONS),
                  (QStringList{QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")}));

        // A label column starts ascending, then reverses.
        tree->header()->sectionClicked(CoinControlDialog::COLUMN_LABEL);
        EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
        tree->header()->sectionClicked(CoinControlDialog::COLUMN_LABEL);
        EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        tree->header()->sectionClicked(CoinControlDialog::COLUMN_DATE);
        EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        dialog.findChild<QRadioButton*>(QStringLiteral("radioTreeMode"))->click();
    }
    CoinControlDialog reopened(m_control, m_model.get(), m_style.get());
    EXPECT_TRUE(reopened.findChild<QRadioButton*>(QStringLiteral("radioTreeMode"))->isChecked());
    EXPECT_EQ(Tree(reopened)->header()->sortIndicatorSection(), CoinControlDialog::COLUMN_DATE);
    EXPECT_EQ(Tree(reopened)->header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

// A coin of the whole supply and a full date show whole in every unit, in
// list and in tree mode: their columns are at least as wide as the view
// finds their texts need.
TEST_F(CoinControlDialogTest, AmountAndDateColumnsHoldTheirWidestTexts)
{
    const CScript script = KeyHashScript(true);
    CTxDestination dest;
    ExtractDestination(script, dest);
    const int64_t late = QDateTime(QDate(2026, 12, 15), QTime(23, 58)).toSecsSinceEpoch();
    m_wallet->Add(dest, Outpoint(1), Out(script, 75000000000 * COIN, 3, late));
    for (const int unit : ValtrinUnits::availableUnits()) {
        s_options->setDisplayUnit(unit);
        for (const char* mode : {"radioListMode", "radioTreeMode"}) {
            CoinControlDialog dialog(m_control, m_model.get(), m_style.get());
            dialog.findChild<QRadioButton*>(QString::fromLatin1(mode))->click();
            QTreeWidget* tree = Tree(dialog);
            tree->expandAll();
            ASSERT_EQ(CoinRows(tree).size(), 1u);
            // The width the view's delegate asks for the texts shown.
            const auto needed = [tree](int column) { return static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column); };
            EXPECT_GE(tree->columnWidth(CoinControlDialog::COLUMN_AMOUNT), needed(CoinControlDialog::COLUMN_AMOUNT))
                << CoinRows(tree).at(0)->text(CoinControlDialog::COLUMN_AMOUNT).toStdString();
            EXPECT_GE(tree->columnWidth(CoinControlDialog::COLUMN_DATE), needed(CoinControlDialog::COLUMN_DATE))
                << CoinRows(tree).at(0)->text(CoinControlDialog::COLUMN_DATE).toStdString();
        }
    }
    s_options->setDisplayUnit(ValtrinUnits::VTN);
}

// Tree mode: ticking an address row selects its unlocked coins only, the
// locked one stays unticked and the address row partly checked; a change
// coin shows its own address and "(change)"; a selected coin locked since
// is shown locked and deselected. "(un)select all" ticks everything, then
// clears everything, selections the list does not show included.
TEST_F(CoinControlDialogTest, TreeTicksLocksAndSelectAll)
{
    const CScript receive = KeyHashScript(true);
    const CScript change = KeyHashScript(true);
    CTxDestination group;
    ExtractDestination(receive, group);
    m_wallet->Add(group, Outpoint(1), Out(receive, 1 * COIN));
    m_wallet->Add(group, Outpoint(2), Out(change, 2 * COIN));
    m_wallet->Add(group, Outpoint(3), Out(receive, 3 * COIN));
    m_wallet->locked.insert(Outpoint(3));
    m_control.Select(Outpoint(3)); // selected before it was locked
    QSettings().setValue(QStringLiteral("nCoinControlMode"), false);

    CoinControlDialog dialog(m_control, m_model.get(), m_style.get());
    QTreeWidget* tree = Tree(dialog);
    EXPECT_FALSE(m_control.IsSelected(Outpoint(3)));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* address_row = tree->topLevelItem(0);
    EXPECT_EQ(address_row->text(CoinControlDialog::COLUMN_CHECKBOX), QStringLiteral("(3)"));
    EXPECT_EQ(address_row->text(CoinControlDialog::COLUMN_ADDRESS), QString::fromStdString(EncodeDestination(group)));

    QTreeWidgetItem* change_row = RowOf(tree, Outpoint(2));
    CTxDestination change_dest;
    ExtractDestination(change, change_dest);
    EXPECT_EQ(change_row->text(CoinControlDialog::COLUMN_ADDRESS),
              QString::fromStdString(EncodeDestination(change_dest)));
    EXPECT_EQ(change_row->text(CoinControlDialog::COLUMN_LABEL), QStringLiteral("(change)"));
    EXPECT_EQ(change_row->toolTip(CoinControlDialog::COLUMN_LABEL),
              QStringLiteral("change from (no label) (%1)").arg(QString::fromStdString(EncodeDestination(group))));
    EXPECT_TRUE(RowOf(tree, Outpoint(1))->text(CoinControlDialog::COLUMN_ADDRESS).isEmpty());
    EXPECT_TRUE(RowOf(tree, Outpoint(3))->isDisabled());

    address_row->setCheckState(CoinControlDialog::COLUMN_CHECKBOX, Qt::Checked);
    EXPECT_TRUE(m_control.IsSelected(Outpoint(1)));
    EXPECT_TRUE(m_control.IsSelected(Outpoint(2)));
    EXPECT_FALSE(m_control.IsSelected(Outpoint(3)));
    EXPECT_EQ(RowOf(tree, Outpoint(3))->checkState(CoinControlDialog::COLUMN_CHECKBOX), Qt::Unchecked);
    EXPECT_EQ(address_row->checkState(CoinControlDialog::COLUMN_CHECKBOX), Qt::PartiallyChecked);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("labelCoinControlQuantity"))->text(), QStringLiteral("2"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("labelLocked"))->text(), QStringLiteral("(1 locked)"));

    // Anything ticked: select all clears every row and the whole selection.
    m_control.Select(Outpoint(7));
    QPushButton* select_all = dialog.findChild<QPushButton*>(QStringLiteral("pushButtonSelectAll"));
    select_all->click();
    EXPECT_FALSE(m_control.HasSelected());
    EXPECT_EQ(address_row->checkState(CoinControlDialog::COLUMN_CHECKBOX), Qt::Unchecked);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("labelCoinControlQuantity"))->text(), QStringLiteral("0"));
    // Nothing ticked: it ticks every row (the locked coin still refused).
    select_all->click();
    EXPECT_TRUE(m_control.IsSelected(Outpoint(1)));
    EXPECT_TRUE(m_control.IsSelected(Outpoint(2)));
    EXPECT_FALSE(m_control.IsSelected(Outpoint(3)));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("labelCoinControlQuantity"))->text(), QStringLiteral("2"));
}

// An extension-block coin is ticked by its output id alone, even when the
// wallet no longer knows it; its "transaction ID" is that id. Locking it
// from the context menu deselects it and disables the row; unlocking
// enables it again. Escape closes the dialog and keeps the selection.
TEST_F(CoinControlDialogTest, ExtensionCoinMenuAndEscape)
{
    const StealthAddress stealth = NewStealthAddress();
    const mw::Hash id = OutputId(5);
    m_wallet->Add(stealth, id, Out(stealth, 4 * COIN));

    CoinControlDialog dialog(m_control, m_model.get(), m_style.get());
    dialog.show();
    QTreeWidget* tree = Tree(dialog);
    QTreeWidgetItem* row = RowOf(tree, id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(CoinControlDialog::COLUMN_ADDRESS), QString::fromStdString(DestinationAddr(stealth).Encode()));
    EXPECT_TRUE(row->data(CoinControlDialog::COLUMN_ADDRESS, CoinControlDialog::PubKeyRole).isNull());

    m_wallet->coins.clear(); // dropped by the wallet since the list was built
    m_wallet->by_index.clear();
    row->setCheckState(CoinControlDialog::COLUMN_CHECKBOX, Qt::Checked);
    EXPECT_TRUE(m_control.IsSelected(id));

    // Open the context menu on the row and close it at once; then act.
    const QPoint point = tree->visualItemRect(row).center();
    QTimer::singleShot(0, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "showMenu", Q_ARG(QPoint, point)));
    QApplication::clipboard()->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "copyTransactionHash"));
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(id.ToHex()));

    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "lockCoin"));
    EXPECT_TRUE(m_wallet->locked.count(id));
    EXPECT_FALSE(m_control.IsSelected(id));
    EXPECT_TRUE(row->isDisabled());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("labelLocked"))->text(), QStringLiteral("(1 locked)"));
    ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "unlockCoin"));
    EXPECT_FALSE(m_wallet->locked.count(id));
    EXPECT_FALSE(row->isDisabled());
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("labelLocked"))->isHidden());

    // Space ticks the current row; Escape closes, the selection kept.
    tree->setCurrentItem(row);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_TRUE(m_control.IsSelected(id));
    QTest::keyClick(tree, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(m_control.IsSelected(id));
}

//! Answers every modal box of a fee bump as it comes up, recording each:
//! the confirmation by `confirm` (Yes or Cancel, without waiting for its
//! countdown), the unlock request by `unlock`, any other box with its
//! default button.
class BumpResponder : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
    };
    std::vector<Box> boxes;
    QString yes_text;
    bool yes_enabled{true};

    explicit BumpResponder(QMessageBox::StandardButton confirm) : m_confirm(confirm)
    {
        connect(&m_timer, &QTimer::timeout, this, &BumpResponder::Answer);
        m_timer.start(10);
    }

private:
    void Answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("answered").toBool()) return;
        box->setProperty("answered", true);
        boxes.push_back({box->windowTitle(), box->text()});
        if (box->button(QMessageBox::Yes)) {
            yes_text = box->button(QMessageBox::Yes)->text();
            yes_enabled = box->button(QMessageBox::Yes)->isEnabled();
            box->done(m_confirm);
        } else {
            box->done(QMessageBox::Ok);
        }
    }
    QMessageBox::StandardButton m_confirm;
    QTimer m_timer;
};

class BumpFeeTest : public CoinControlTest
{
protected:
    //! Runs a bump, answering the confirmation with `confirm` and an
    //! unlock request by unlocking (or not, when `unlock` is false).
    bool Bump(QMessageBox::StandardButton confirm, bool unlock = true, const uint256& hash = uint256::ONE)
    {
        responder = std::make_unique<BumpResponder>(confirm);
        QObject::connect(m_model.get(), &WalletModel::requireUnlock, m_model.get(), [this, unlock] {
            ++unlock_requests;
            if (unlock) m_wallet->unlock(SecureString());
        }, Qt::DirectConnection);
        return m_model->bumpFee(hash, new_hash);
    }
    std::unique_ptr<BumpResponder> responder;
    int unlock_requests{0};
    uint256 new_hash;
};

// The question shows the old fee, the increase and the new fee, behind a
// Yes button that counts down; a confirmed bump of a locked wallet unlocks,
// signs, commits and locks again.
TEST_F(BumpFeeTest, ConfirmedBumpCommitsAndRelocks)
{
    m_wallet->crypted = true;
    m_wallet->locked_wallet = true;
    m_wallet->bumped_hash = uint256S("0badf00d");
    EXPECT_TRUE(Bump(QMessageBox::Yes));
    EXPECT_EQ(new_hash, uint256S("0badf00d"));
    EXPECT_EQ(m_wallet->bump_calls, (std::vector<std::string>{"create rbf", "sign", "commit"}));
    EXPECT_EQ(unlock_requests, 1);
    EXPECT_TRUE(m_wallet->locked_wallet);
    ASSERT_EQ(responder->boxes.size(), 1u);
    EXPECT_EQ(responder->boxes[0].title, QStringLiteral("Confirm fee bump"));
    const auto html = [](CAmount a) { return ValtrinUnits::formatHtmlWithUnit(ValtrinUnits::VTN, a); };
    EXPECT_EQ(responder->boxes[0].text,
              QStringLiteral("Do you want to increase the fee?<br /><table style=\"text-align: left;\"><tr><td>"
                             "Current fee:</td><td>") +
                  html(1000) + QStringLiteral("</td></tr><tr><td>Increase:</td><td>") + html(2500) +
                  QStringLiteral("</td></tr><tr><td>New fee:</td><td>") + html(3500) +
                  QStringLiteral("</td></tr></table>"));
    EXPECT_FALSE(responder->yes_enabled);
    EXPECT_TRUE(responder->yes_text.endsWith(QStringLiteral(" (3)")) ||
                responder->yes_text.endsWith(QStringLiteral(" (2)")))
        << responder->yes_text.toStdString();
}

// Every way a bump stops: which box it shows (if any), which wallet steps
// ran, and that a wallet unlocked for it is locked again.
TEST_F(BumpFeeTest, FailuresAndRefusals)
{
    const struct Case {
        const char* name;
        std::function<void(CoinWallet&)> setup;
        QMessageBox::StandardButton confirm;
        bool unlock;
        std::vector<std::string> calls;
        QString box_text; // empty: no box after the confirmation
    } cases[] = {
        {"build fails", [](CoinWallet& w) {
             w.create_ok = false;
             w.create_errors = {Untranslated("Transaction has descendants in the wallet")};
         }, QMessageBox::Yes, true, {"create rbf"},
         QStringLiteral("Increasing transaction fee failed<br />(Transaction has descendants in the wallet)")},
        {"build fails without a reason", [](CoinWallet& w) { w.create_ok = false; }, QMessageBox::Yes, true,
         {"create rbf"}, QStringLiteral("Increasing transaction fee failed<br />()")},
        {"cancelled", [](CoinWallet&) {}, QMessageBox::Cancel, true, {"create rbf"}, QString()},
        {"not unlocked", [](CoinWallet& w) { w.crypted = w.locked_wallet = true; }, QMessageBox::Yes, false,
         {"create rbf"}, QString()},
        {"signing fails", [](CoinWallet& w) {
             w.crypted = w.locked_wallet = true;
             w.sign_ok = false;
         }, QMessageBox::Yes, true, {"create rbf", "sign"}, QStringLiteral("Can't sign transaction.")},
        {"commit fails", [](CoinWallet& w) {
             w.crypted = w.locked_wallet = true;
             w.commit_ok = false;
             w.commit_errors = {Untranslated("bad-txns-spends-conflicting-tx")};
         }, QMessageBox::Yes, true, {"create rbf", "sign", "commit"},
         QStringLiteral("Could not commit transaction<br />(bad-txns-spends-conflicting-tx)")},
        {"keyless, already complete", [](CoinWallet& w) {
             w.keyless = true;
             w.fill_complete = true;
         }, QMessageBox::Yes, true, {"create rbf", "fill 1 derivs"}, QStringLiteral("Can't draft transaction.")},
        {"keyless, fill fails", [](CoinWallet& w) {
             w.keyless = true;
             w.fill_error = TransactionError::SIGHASH_MISMATCH;
         }, QMessageBox::Yes, true, {"create rbf", "fill 1 derivs"}, QStringLiteral("Can't draft transaction.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.setup(*m_wallet);
        const bool was_locked = m_wallet->locked_wallet;
        EXPECT_FALSE(Bump(c.confirm, c.unlock));
        EXPECT_EQ(m_wallet->bump_calls, c.calls);
        EXPECT_EQ(m_wallet->locked_wallet, was_locked);
        std::vector<QString> shown;
        for (const auto& box : responder->boxes) {
            if (box.title != QStringLiteral("Confirm fee bump")) {
                EXPECT_EQ(box.title, QStringLiteral("Fee bump error"));
                shown.push_back(box.text);
            }
        }
        EXPECT_EQ(shown, c.box_text.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.box_text});
    }
}

// The refusal of a node whose pool takes no replacements comes from the
// wallet's own bump, so the history's "Increase transaction fee" shows it
// and goes no further.
TEST_F(BumpFeeTest, APoolWithoutReplacementsShowsTheReason)
{
    // A replaceable, unconfirmed send from a coin of the real wallet.
    CWallet& wallet = s_fixture->Wallet();
    const CTxDestination receive = s_fixture->NewDestination();
    ASSERT_TRUE(wallet.SetAddressBook(receive, "", "receive"));
    CMutableTransaction parent;
    parent.vin.emplace_back(Outpoint(0x51));
    parent.vout.emplace_back(COIN, GetScriptForDestination(receive));
    const CTransactionRef parent_tx = MakeTransactionRef(std::move(parent));
    ASSERT_NE(wallet.AddToWallet(parent_tx, std::nullopt, CWalletTx::Confirmation()), nullptr);
    CMutableTransaction send;
    send.vin.emplace_back(COutPoint(parent_tx->GetHash(), 0), CScript(), MAX_BIP125_RBF_SEQUENCE);
    send.vout.emplace_back(COIN / 2, WitnessScript());
    const CTransactionRef send_tx = MakeTransactionRef(std::move(send));
    ASSERT_NE(wallet.AddToWallet(send_tx, std::nullopt, CWalletTx::Confirmation()), nullptr);
    ASSERT_TRUE(m_wallet->transactionCanBeBumped(send_tx->GetHash()));

    m_wallet->real_bump = true;
    EXPECT_FALSE(Bump(QMessageBox::Cancel, true, send_tx->GetHash()));
    ASSERT_EQ(responder->boxes.size(), 1u);
    EXPECT_EQ(responder->boxes[0].title.toStdString(), "Fee bump error");
    EXPECT_EQ(responder->boxes[0].text.toStdString(),
              "Increasing transaction fee failed<br />(This node's memory pool does not accept replacements "
              "(-mempoolreplacement is off): restart the node with -mempoolreplacement=1 to bump a fee)");
}

// A wallet without private keys never signs: the unfinished replacement
// goes to the clipboard as a Base64 PSBT, with a notice.
TEST_F(BumpFeeTest, KeylessWalletCopiesPsbt)
{
    m_wallet->keyless = true;
    std::vector<std::tuple<QString, QString, unsigned int>> messages;
    QObject::connect(m_model.get(), &WalletModel::message,
                     [&](const QString& title, const QString& text, unsigned int style) {
                         messages.emplace_back(title, text, style);
                     });
    QApplication::clipboard()->clear();
    new_hash = uint256::ONE;
    EXPECT_TRUE(Bump(QMessageBox::Yes));
    EXPECT_EQ(new_hash, uint256::ONE); // untouched
    EXPECT_EQ(m_wallet->bump_calls, (std::vector<std::string>{"create rbf", "fill 1 derivs"}));
    EXPECT_TRUE(responder->boxes.at(0).text.startsWith(
        QStringLiteral("Do you want to draft a transaction with fee increase?")));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::make_tuple(QStringLiteral("PSBT copied"), QStringLiteral("Copied to clipboard"),
                                           static_cast<unsigned int>(CClientUIInterface::MSG_INFORMATION)));

    const QByteArray bytes = QByteArray::fromBase64(QApplication::clipboard()->text().toLatin1());
    PartiallySignedTransaction psbt;
    CDataStream stream(bytes.constData(), bytes.constData() + bytes.size(), SER_NETWORK, PROTOCOL_VERSION);
    stream >> psbt;
    ASSERT_TRUE(psbt.tx);
    ASSERT_EQ(psbt.tx->vin.size(), 1u);
    EXPECT_EQ(psbt.tx->vin[0].prevout, Outpoint(4));
    EXPECT_EQ(psbt.tx->vout.at(0).nValue, COIN);
}

} // namespace
