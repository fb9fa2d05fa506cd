// Extension-block send planning: the kind of a send, its extension-block
// weight and peg-out bytes, where its change goes, and the extension-block
// part built into a wallet's transaction (recipients, peg-ins, peg-outs,
// change, the peg-in output bound to the kernel, the fee split between the
// recipients who pay it), its failures, and a peg-in, a send inside the
// extension block and a peg-out that a node accepts into its pool and
// blocks.

#include <amount.h>
#include <key.h>
#include <mw/consensus/Weight.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/Keychain.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <random.h>
#include <script/script.h>
#include <script/standard.h>
#include <sync.h>
#include <test/util/dummy_wallet_db.h>
#include <test/wallet/wallet_fixture.h>
#include <txmempool.h>
#include <wallet/coinselection.h>
#include <wallet/reserve.h>
#include <wallet/spend.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <zode/zode_transact.h>
#include <zode/zode_wallet.h>

#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using ZODE::TxType;

CScript ScriptOfSize(size_t size)
{
    // An unspendable script of exactly `size` bytes: OP_RETURN and filler.
    CScript script;
    script << OP_RETURN;
    while (script.size() < size) script.push_back(0x51);
    return script;
}

// A P2WPKH script: 22 bytes.
CScript KeyHashScript() { return wallet_test::ForeignScript(); }

// A witness version 9 program of 32 bytes: what a peg-in output looks like.
CScript WitnessV9Script(unsigned char fill)
{
    CScript script;
    script << OP_9 << std::vector<unsigned char>(32, fill);
    return script;
}

CRecipient ToScript(const CScript& script, CAmount amount, bool pays_fee = false)
{
    return CRecipient{DestinationAddr(script), amount, pays_fee};
}

CRecipient ToAddress(const StealthAddress& address, CAmount amount, bool pays_fee = false)
{
    return CRecipient{DestinationAddr(address), amount, pays_fee};
}

// A transparent coin of `amount`, in a transaction of its own.
CInputCoin TransparentCoin(CAmount amount)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(GetRandHash(), 0));
    mtx.vout.emplace_back(amount, KeyHashScript());
    return CInputCoin(MakeTransactionRef(mtx), 0);
}

CInputCoin ZodeCoin(CAmount amount)
{
    mw::Coin coin = wallet_test::MakeCoin(2, amount);
    return CInputCoin(coin);
}

// --- planning without building ---------------------------------------------

TEST(ZodeTransactPlan, KindOfSendAndPegIn)
{
    const CRecipient script = ToScript(KeyHashScript(), 1'000);
    const CRecipient stealth = ToAddress(StealthAddress::Random(), 1'000);
    const std::set<CInputCoin> none;
    const std::set<CInputCoin> transparent{TransparentCoin(5'000)};
    const std::set<CInputCoin> zode{ZodeCoin(5'000)};
    const std::set<CInputCoin> both{TransparentCoin(5'000), ZodeCoin(5'000)};
    struct Case {
        const char* name;
        std::vector<CRecipient> recipients;
        const std::set<CInputCoin>& coins;
        TxType type;
        bool pegin;
    };
    const Case cases[] = {
        {"script, no coins", {script}, none, TxType::QRV_TO_QRV, false},
        {"script, transparent", {script, script}, transparent, TxType::QRV_TO_QRV, false},
        {"script, extension-block", {script}, zode, TxType::PEGOUT, false},
        {"script, both", {script}, both, TxType::PEGOUT, true},
        {"stealth, no coins", {stealth}, none, TxType::ZODE_TO_ZODE, false},
        {"stealth, extension-block", {stealth}, zode, TxType::ZODE_TO_ZODE, false},
        {"stealth, transparent", {stealth}, transparent, TxType::PEGIN, true},
        {"stealth, both", {stealth}, both, TxType::PEGIN, true},
        // The first recipient decides.
        {"script before stealth", {script, stealth}, zode, TxType::PEGOUT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZODE::GetTxType(c.recipients, c.coins), c.type);
        EXPECT_EQ(ZODE::ContainsPegIn(c.type, c.coins), c.pegin);
    }
    try {
        ZODE::GetTxType({}, transparent);
        ADD_FAILURE() << "no recipients";
    } catch (const CreateTxError& e) {
        EXPECT_STREQ(e.what(), "Transaction must have at least one recipient");
    }
}

TEST(ZodeTransactPlan, ChangeGoesToTheExtensionBlockUnlessATransparentDestinationIsChosen)
{
    CWallet wallet(nullptr, "", CreateDummyWalletDatabase());
    CKey key;
    key.MakeNewKey(true);
    const CTxDestination none = CNoDestination();
    const CTxDestination stealth = StealthAddress::Random();
    const CTxDestination transparent = PKHash(key.GetPubKey());
    struct Case {
        TxType type;
        const CTxDestination& dest;
        bool on_zode;
    };
    const Case cases[] = {
        {TxType::QRV_TO_QRV, none, false},       {TxType::QRV_TO_QRV, stealth, false},
        {TxType::ZODE_TO_ZODE, none, true},      {TxType::ZODE_TO_ZODE, transparent, true},
        {TxType::PEGOUT, none, true},            {TxType::PEGOUT, transparent, true},
        {TxType::PEGIN, none, true},             {TxType::PEGIN, stealth, true},
        {TxType::PEGIN, transparent, false},
    };
    const std::vector<CRecipient> recipients{ToAddress(StealthAddress::Random(), 1)};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        SCOPED_TRACE(c.dest.which());
        EXPECT_EQ(ZODE::IsChangeOnZODE(wallet, c.type, recipients, c.dest), c.on_zode);
    }
}

TEST(ZodeTransactPlan, WeightAndPegOutBytes)
{
    const std::vector<CRecipient> stealth{ToAddress(StealthAddress::Random(), 1'000)};
    const std::vector<CRecipient> key_hash{ToScript(KeyHashScript(), 1'000)};
    struct Case {
        const char* name;
        TxType type;
        bool change_on_zode;
        std::vector<CRecipient> recipients;
        uint64_t weight;
        int64_t pegout_bytes;
    };
    // Peg-out bytes: 8 value bytes, the script's CompactSize length (1 byte
    // below 253, 3 bytes up to 65535) and the script. Weight: 18 per
    // output, 3 for the kernel, a started 42 bytes of peg-out script each 1.
    const Case cases[] = {
        {"transparent only", TxType::QRV_TO_QRV, false, key_hash, 0, 0},
        {"transparent, change on the extension block", TxType::QRV_TO_QRV, true, key_hash, 18, 0},
        {"inside the extension block", TxType::ZODE_TO_ZODE, true, stealth, 39, 0},
        {"peg-in, extension-block change", TxType::PEGIN, true, stealth, 39, 0},
        {"peg-in, transparent change", TxType::PEGIN, false, stealth, 21, 0},
        {"peg-out to 22 bytes", TxType::PEGOUT, true, key_hash, 22, 31},
        {"peg-out, no change", TxType::PEGOUT, false, key_hash, 4, 31},
        {"peg-out to 42 bytes", TxType::PEGOUT, true, {ToScript(ScriptOfSize(42), 5)}, 22, 51},
        {"peg-out to 43 bytes", TxType::PEGOUT, true, {ToScript(ScriptOfSize(43), 5)}, 23, 52},
        {"peg-out to 252 bytes", TxType::PEGOUT, true, {ToScript(ScriptOfSize(252), 5)}, 27, 261},
        {"peg-out to 253 bytes", TxType::PEGOUT, true, {ToScript(ScriptOfSize(253), 5)}, 28, 264},
        // Every peg-out is weighed and sized, not only the first.
        {"two peg-outs", TxType::PEGOUT, true,
         {ToScript(KeyHashScript(), 1'000), ToScript(ScriptOfSize(43), 7)}, 24, 31 + 52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZODE::CalcZODEWeight(c.type, c.change_on_zode, c.recipients), c.weight);
        EXPECT_EQ(ZODE::CalcPegOutBytes(c.type, c.recipients), c.pegout_bytes);
    }
}

// --- building the extension-block part ----------------------------------

class ZodeTransactTest : public wallet_test::WalletTest
{
protected:
    ZODE::Wallet& zode() { return *wallet().GetMWWallet(); }
    mw::Keychain& keychain() { return *zode().GetKeychain(); }

    // An extension-block coin of the wallet, recognised from an output to
    // one of its addresses, with its spend key and blind.
    CInputCoin OwnCoin(CAmount amount)
    {
        BlindingFactor blind;
        const Output output = Output::Create(&blind, SecretKey::Random(), keychain().GetStealthAddress(2),
                                             static_cast<uint64_t>(amount));
        mw::Coin coin;
        LOCK(wallet().cs_wallet);
        if (!zode().RewindOutput(output, coin)) throw std::runtime_error("the wallet does not see its own output");
        return CInputCoin(coin);
    }

    // An assembly state as the assembler leaves it before the
    // extension-block step; the fee split at a rate of `rate` per 1000
    // bytes with `transparent_fee` on top for the transparent part.
    InProcessTx Assembly(std::vector<CRecipient> recipients, std::set<CInputCoin> coins, CAmount transparent_fee = 0,
                         CAmount rate = 1'000, const CTxDestination& dest_change = CNoDestination())
    {
        InProcessTx new_tx;
        new_tx.recipients = std::move(recipients);
        new_tx.selected_coins = std::move(coins);
        for (const CRecipient& recipient : new_tx.recipients) {
            new_tx.recipient_amount += recipient.nAmount;
            if (recipient.fSubtractFeeFromAmount) ++new_tx.subtract_fee_from_amount;
        }
        for (const CInputCoin& coin : new_tx.selected_coins) new_tx.value_selected += coin.GetAmount();
        new_tx.coin_control.destChange = dest_change;
        new_tx.zode_type = ZODE::GetTxType(new_tx.recipients, new_tx.selected_coins);
        new_tx.change_on_zode =
            ZODE::IsChangeOnZODE(wallet(), new_tx.zode_type, new_tx.recipients, new_tx.coin_control.destChange);
        new_tx.zode_weight = ZODE::CalcZODEWeight(new_tx.zode_type, new_tx.change_on_zode, new_tx.recipients);
        new_tx.zode_fee = CFeeRate(rate).GetTotalFee(
            static_cast<size_t>(ZODE::CalcPegOutBytes(new_tx.zode_type, new_tx.recipients)), new_tx.zode_weight);
        new_tx.total_fee = new_tx.zode_fee + transparent_fee;
        return new_tx;
    }

    // Puts the peg-in placeholder at `position` of the transparent outputs.
    static void AddPlaceholder(InProcessTx& new_tx, size_t position)
    {
        new_tx.tx.vout.insert(new_tx.tx.vout.begin() + position,
                              CTxOut(new_tx.value_selected, GetScriptForPegin(mw::Hash())));
        new_tx.pegin_position = static_cast<int>(position);
        if (new_tx.change_position >= static_cast<int>(position)) ++new_tx.change_position;
    }

    void AddZODETx(InProcessTx& new_tx)
    {
        LOCK(wallet().cs_wallet);
        ZODE::Transact(wallet()).AddZODETx(new_tx);
    }

    // The failure's text; the transaction is left without an
    // extension-block part and with its outputs as they were.
    std::string Failure(InProcessTx& new_tx)
    {
        const std::vector<CTxOut> outputs = new_tx.tx.vout;
        try {
            AddZODETx(new_tx);
        } catch (const CreateTxError& e) {
            EXPECT_TRUE(new_tx.tx.zode_tx.IsNull());
            EXPECT_TRUE(new_tx.tx.vout == outputs);
            EXPECT_EQ(e.GetError().original, e.what());
            return e.what();
        }
        ADD_FAILURE() << "built";
        return {};
    }

    const mw::Transaction& Built(const InProcessTx& new_tx)
    {
        EXPECT_FALSE(new_tx.tx.zode_tx.IsNull());
        return *new_tx.tx.zode_tx.m_transaction;
    }

    // The wallet's record of an output of the build.
    std::optional<mw::Coin> Known(const Output& output)
    {
        LOCK(wallet().cs_wallet);
        mw::Coin coin;
        if (!zode().GetCoin(output.GetOutputID(), coin)) return std::nullopt;
        return coin;
    }
};

INSTANTIATE_TEST_SUITE_P(Formats, ZodeTransactTest, ::testing::Values(DatabaseFormat::SQLITE),
                         wallet_test::FormatName);

// A send inside the extension block at any fee rate: two outputs, one kernel
// with the fee and a stealth excess (0x11), weight 39, fee 39 x 100.
TEST_P(ZodeTransactTest, SendInsideTheExtensionBlock)
{
    const StealthAddress to = StealthAddress::Random();
    for (const CAmount rate : {CAmount{0}, CAmount{1'000}, CAmount{123'456}}) {
        SCOPED_TRACE(rate);
        const CInputCoin coin = OwnCoin(100'000);
        InProcessTx new_tx = Assembly({ToAddress(to, 60'000)}, {coin}, 0, rate);
        ASSERT_EQ(new_tx.zode_type, TxType::ZODE_TO_ZODE);
        ASSERT_TRUE(new_tx.change_on_zode);
        EXPECT_EQ(new_tx.zode_weight, 39u);
        EXPECT_EQ(new_tx.zode_fee, 3'900);
        AddZODETx(new_tx);

        const mw::Transaction& tx = Built(new_tx);
        tx.Validate();
        EXPECT_TRUE(new_tx.tx.vout.empty());
        ASSERT_EQ(tx.GetInputs().size(), 1u);
        EXPECT_EQ(tx.GetInputs()[0].GetOutputID(), coin.GetZODECoin().output_id);
        ASSERT_EQ(tx.GetKernels().size(), 1u);
        EXPECT_EQ(tx.GetKernels()[0].GetFeatures(), 0x11);
        EXPECT_EQ(tx.GetKernels()[0].GetFee(), 3'900);
        EXPECT_TRUE(tx.GetPegIns().empty());
        EXPECT_EQ(Weight::Calculate(tx.GetBody()), 39u);

        // The wallet knows both outputs: the payment as one it made for
        // someone else, the change as its own, at the change index.
        ASSERT_EQ(tx.GetOutputs().size(), 2u);
        CAmount paid = 0, change = 0;
        for (const Output& output : tx.GetOutputs()) {
            const std::optional<mw::Coin> known = Known(output);
            ASSERT_TRUE(known.has_value());
            if (known->address_index == mw::UNKNOWN_INDEX) {
                EXPECT_TRUE(known->address == to);
                EXPECT_TRUE(known->sender_key.has_value());
                paid = known->amount;
            } else {
                EXPECT_EQ(known->address_index, mw::CHANGE_INDEX);
                EXPECT_TRUE(known->HasSpendKey());
                change = known->amount;
            }
        }
        EXPECT_EQ(paid, 60'000);
        EXPECT_EQ(change, 100'000 - 60'000 - 3'900);
    }
}

TEST_P(ZodeTransactTest, PegInBindsThePlaceholderToTheKernel)
{
    const StealthAddress to = StealthAddress::Random();

    // Change on the extension block: the transparent coin, less the
    // transparent fee, enters the extension block whole.
    {
        InProcessTx new_tx = Assembly({ToAddress(to, 600'000)}, {TransparentCoin(1'000'000)}, 2'000);
        ASSERT_EQ(new_tx.zode_type, TxType::PEGIN);
        ASSERT_TRUE(new_tx.change_on_zode);
        ASSERT_EQ(new_tx.zode_fee, 3'900);
        AddPlaceholder(new_tx, 0);
        AddZODETx(new_tx);

        const mw::Transaction& tx = Built(new_tx);
        tx.Validate();
        EXPECT_TRUE(tx.GetInputs().empty());
        ASSERT_EQ(tx.GetKernels().size(), 1u);
        const Kernel& kernel = tx.GetKernels()[0];
        EXPECT_EQ(kernel.GetFeatures(), 0x13);
        EXPECT_EQ(kernel.GetPegIn(), 998'000);
        EXPECT_EQ(kernel.GetFee(), 3'900);
        EXPECT_EQ(Weight::Calculate(tx.GetBody()), 39u);

        // The peg-in output: OP_9 and a push of the kernel id.
        ASSERT_EQ(new_tx.tx.vout.size(), 1u);
        const CTxOut& pegin = new_tx.tx.vout[0];
        EXPECT_EQ(pegin.nValue, 998'000);
        const std::vector<uint8_t> id = kernel.GetKernelID().vec();
        ASSERT_EQ(pegin.scriptPubKey.size(), 34u);
        EXPECT_EQ(pegin.scriptPubKey[0], OP_9);
        EXPECT_EQ(pegin.scriptPubKey[1], 32);
        EXPECT_TRUE(std::equal(id.begin(), id.end(), pegin.scriptPubKey.begin() + 2));

        CAmount change = -1;
        for (const Output& output : tx.GetOutputs()) {
            const std::optional<mw::Coin> known = Known(output);
            ASSERT_TRUE(known.has_value());
            if (known->address_index == mw::CHANGE_INDEX) change = known->amount;
        }
        EXPECT_EQ(change, 998'000 - 600'000 - 3'900);
    }

    // A transparent change destination: the change stays a transparent
    // output and is left out of the peg-in. The change here pays a witness
    // version 9 script, the shape of a peg-in output, and comes first: only
    // the placeholder is rewritten.
    {
        WitnessUnknown v9;
        v9.version = 9;
        v9.length = 32;
        std::fill(v9.program, v9.program + 32, 0xab);
        InProcessTx new_tx = Assembly({ToAddress(to, 600'000)}, {TransparentCoin(1'000'000)}, 97'900, 1'000, v9);
        ASSERT_EQ(new_tx.zode_type, TxType::PEGIN);
        ASSERT_FALSE(new_tx.change_on_zode);
        ASSERT_EQ(new_tx.zode_weight, 21u);
        ASSERT_EQ(new_tx.zode_fee, 2'100);
        const CTxOut change(300'000, WitnessV9Script(0xab));
        ASSERT_TRUE(change.scriptPubKey == GetScriptForDestination(v9));
        new_tx.tx.vout.push_back(change);
        new_tx.change_position = 0;
        AddPlaceholder(new_tx, 1);
        AddZODETx(new_tx);

        const mw::Transaction& tx = Built(new_tx);
        tx.Validate();
        ASSERT_EQ(tx.GetOutputs().size(), 1u);
        EXPECT_EQ(tx.GetKernels()[0].GetPegIn(), 1'000'000 - 97'900 - 300'000);
        EXPECT_EQ(Weight::Calculate(tx.GetBody()), 21u);
        ASSERT_EQ(new_tx.tx.vout.size(), 2u);
        EXPECT_TRUE(new_tx.tx.vout[0] == change);
        EXPECT_EQ(new_tx.tx.vout[1].nValue, 602'100);
        EXPECT_TRUE(new_tx.tx.vout[1].scriptPubKey == GetScriptForPegin(tx.GetKernels()[0].GetKernelID()));
    }
}

TEST_P(ZodeTransactTest, PegOuts)
{
    // Two peg-outs from one extension-block coin: the kernel carries both,
    // and the weight paid for is the weight consensus counts.
    {
        const CScript first = KeyHashScript();
        const CScript second = ScriptOfSize(43);
        InProcessTx new_tx =
            Assembly({ToScript(first, 100'000), ToScript(second, 50'000)}, {OwnCoin(500'000)}, 0, 2'000);
        ASSERT_EQ(new_tx.zode_type, TxType::PEGOUT);
        ASSERT_EQ(new_tx.zode_weight, 18u + 3 + 1 + 2);
        ASSERT_EQ(new_tx.zode_fee, 2 * (31 + 52) + 100 * 24);
        AddZODETx(new_tx);

        const mw::Transaction& tx = Built(new_tx);
        tx.Validate();
        EXPECT_TRUE(new_tx.tx.vout.empty());
        EXPECT_EQ(Weight::Calculate(tx.GetBody()), new_tx.zode_weight);
        ASSERT_EQ(tx.GetKernels().size(), 1u);
        EXPECT_EQ(tx.GetKernels()[0].GetFeatures(), 0x15);
        std::vector<PegOutCoin> pegouts = tx.GetPegOuts();
        std::sort(pegouts.begin(), pegouts.end());
        EXPECT_TRUE(pegouts == (std::vector<PegOutCoin>{{50'000, second}, {100'000, first}}));
        ASSERT_EQ(tx.GetOutputs().size(), 1u);
        const std::optional<mw::Coin> change = Known(tx.GetOutputs()[0]);
        ASSERT_TRUE(change.has_value());
        EXPECT_EQ(change->address_index, mw::CHANGE_INDEX);
        EXPECT_EQ(change->amount, 500'000 - 150'000 - new_tx.zode_fee);
    }

    // Paid partly by transparent coins: they enter by a peg-in of the same
    // kernel that carries the peg-out.
    {
        const CScript to = KeyHashScript();
        InProcessTx new_tx =
            Assembly({ToScript(to, 250'000)}, {OwnCoin(100'000), TransparentCoin(200'000)}, 1'500);
        ASSERT_EQ(new_tx.zode_type, TxType::PEGOUT);
        ASSERT_TRUE(ZODE::ContainsPegIn(new_tx.zode_type, new_tx.selected_coins));
        AddPlaceholder(new_tx, 0);
        AddZODETx(new_tx);

        const mw::Transaction& tx = Built(new_tx);
        tx.Validate();
        ASSERT_EQ(tx.GetKernels().size(), 1u);
        const Kernel& kernel = tx.GetKernels()[0];
        EXPECT_EQ(kernel.GetFeatures(), 0x17);
        EXPECT_EQ(kernel.GetPegIn(), 200'000 - 1'500);
        EXPECT_TRUE(kernel.GetPegOuts() == std::vector<PegOutCoin>{PegOutCoin(250'000, to)});
        ASSERT_EQ(new_tx.tx.vout.size(), 1u);
        EXPECT_EQ(new_tx.tx.vout[0].nValue, 198'500);
        EXPECT_TRUE(new_tx.tx.vout[0].scriptPubKey == GetScriptForPegin(kernel.GetKernelID()));
    }
}

// Recipients who pay the fee share it as their transparent outputs would:
// evenly, the first also bearing the remainder.
TEST_P(ZodeTransactTest, RecipientsWhoPayTheFeeShareIt)
{
    const CScript a = KeyHashScript(), b = KeyHashScript(), c = KeyHashScript();
    InProcessTx new_tx = Assembly({ToScript(a, 100'000, true), ToScript(b, 100'000, true),
                                   ToScript(c, 100'000), ToScript(KeyHashScript(), 100'000, true)},
                                  {OwnCoin(1'000'000)});
    // A fee of 10 over three payers: 4, 3 and 3.
    new_tx.zode_fee = new_tx.total_fee = 10;
    AddZODETx(new_tx);

    const mw::Transaction& tx = Built(new_tx);
    tx.Validate();
    std::vector<PegOutCoin> expected{{100'000 - 4, a}, {100'000 - 3, b}, {100'000, c},
                                     {100'000 - 3, new_tx.recipients[3].GetScript()}};
    std::sort(expected.begin(), expected.end());
    std::vector<PegOutCoin> pegouts = tx.GetPegOuts();
    std::sort(pegouts.begin(), pegouts.end());
    EXPECT_TRUE(pegouts == expected);
    // The change keeps what the recipients did not pay.
    ASSERT_EQ(tx.GetOutputs().size(), 1u);
    EXPECT_EQ(Known(tx.GetOutputs()[0])->amount, 1'000'000 - (400'000 - 10) - 10);

    // A stealth recipient who pays the whole fee of a peg-in.
    InProcessTx pegin = Assembly({ToAddress(StealthAddress::Random(), 500'000, true)}, {TransparentCoin(500'000)},
                                 1'000);
    AddPlaceholder(pegin, 0);
    AddZODETx(pegin);
    const mw::Transaction& pegin_tx = Built(pegin);
    pegin_tx.Validate();
    EXPECT_EQ(pegin_tx.GetKernels()[0].GetPegIn(), 499'000);
    CAmount paid = -1, change = -1;
    for (const Output& output : pegin_tx.GetOutputs()) {
        const std::optional<mw::Coin> known = Known(output);
        ASSERT_TRUE(known.has_value());
        (known->address_index == mw::CHANGE_INDEX ? change : paid) = known->amount;
    }
    EXPECT_EQ(paid, 500'000 - 1'000 - 3'900);
    EXPECT_EQ(change, 0) << "a change of nothing is still an output";
}

TEST_P(ZodeTransactTest, FailuresLeaveTheTransactionAsItWas)
{
    const StealthAddress to = StealthAddress::Random();

    // Without extension-block change, amounts one mottlin off in either
    // direction do not balance; exactly balanced they build.
    for (const CAmount off : {-1, 0, 1}) {
        SCOPED_TRACE(off);
        InProcessTx new_tx = Assembly({ToAddress(to, 96'100 + off)}, {OwnCoin(100'000)});
        new_tx.change_on_zode = false;
        new_tx.zode_fee = new_tx.total_fee = 3'900;
        if (off == 0) {
            AddZODETx(new_tx);
            Built(new_tx).Validate();
        } else {
            EXPECT_EQ(Failure(new_tx), "BuildTx: Total amount mismatch");
        }
    }

    {
        InProcessTx new_tx = Assembly({ToAddress(to, 3'000, true)}, {OwnCoin(100'000)});
        EXPECT_EQ(Failure(new_tx), "The transaction amount is too small to pay the fee");
    }
    {
        InProcessTx new_tx = Assembly({ToAddress(to, 97'000)}, {OwnCoin(100'000)});
        EXPECT_EQ(Failure(new_tx), "ZODE change calculation failed");
    }
    {
        // Recognised while the wallet was locked: no spend key yet.
        CInputCoin coin = OwnCoin(100'000);
        mw::Coin without_key = coin.GetZODECoin();
        without_key.spend_key.reset();
        InProcessTx new_tx = Assembly({ToAddress(to, 50'000)}, {CInputCoin(without_key)});
        const std::string text = Failure(new_tx);
        EXPECT_NE(text.find(without_key.output_id.ToHex()), std::string::npos) << text;
        EXPECT_NE(text.find("spend key"), std::string::npos) << text;
        mw::Coin without_blind = coin.GetZODECoin();
        without_blind.blind.reset();
        InProcessTx blind_tx = Assembly({ToAddress(to, 50'000)}, {CInputCoin(without_blind)});
        EXPECT_NE(Failure(blind_tx).find("blinding factor"), std::string::npos);
    }
    {
        // A peg-in without its placeholder output would take in coins no
        // transparent output pays.
        InProcessTx new_tx = Assembly({ToAddress(to, 50'000)}, {TransparentCoin(100'000)});
        new_tx.tx.vout.emplace_back(100'000, KeyHashScript());
        new_tx.pegin_position = 0;
        EXPECT_NE(Failure(new_tx).find("peg-in output"), std::string::npos);
        new_tx.pegin_position = 1;
        EXPECT_NE(Failure(new_tx).find("peg-in output"), std::string::npos);
    }
    {
        // Locked, the wallet cannot derive its change address.
        InProcessTx new_tx = Assembly({ToAddress(to, 50'000)}, {OwnCoin(100'000)});
        LOCK(wallet().cs_wallet);
        const SecretKey spend_secret = keychain().GetSpendSecret();
        keychain().Lock();
        EXPECT_EQ(Failure(new_tx), "Failed to retrieve change stealth address");
        keychain().Unlock(spend_secret);
    }
}

// --- on a chain --------------------------------------------------------------

class ZodeTransactChainTest : public ZodeTransactTest
{
protected:
    // Signs the wallet's inputs, has the node's pool accept the
    // transaction and mines it.
    std::shared_ptr<const CBlock> Send(InProcessTx& new_tx)
    {
        {
            LOCK(wallet().cs_wallet);
            if (!new_tx.tx.vin.empty() && !wallet().SignTransaction(new_tx.tx)) {
                throw std::runtime_error("cannot sign");
            }
        }
        const CTransactionRef tx = MakeTransactionRef(new_tx.tx);
        std::string error;
        EXPECT_TRUE(fixture().Chain().broadcastTransaction(tx, COIN, false, error)) << error;
        EXPECT_TRUE(fixture().Node().Mempool().exists(tx->GetHash()));
        std::shared_ptr<const CBlock> block = fixture().Node().Mine({tx});
        fixture().SyncWithValidationQueue();
        return block;
    }

    // The wallet's coins of one kind, as the assembler would be offered them.
    std::vector<CInputCoin> Coins(bool zode)
    {
        LOCK(wallet().cs_wallet);
        std::vector<COutputCoin> available;
        wallet().AvailableCoins(available);
        std::vector<CInputCoin> coins;
        for (const COutputCoin& coin : available) {
            if (coin.IsZODE() == zode) coins.push_back(coin.GetInputCoin());
        }
        return coins;
    }
};

INSTANTIATE_TEST_SUITE_P(Formats, ZodeTransactChainTest, ::testing::Values(DatabaseFormat::SQLITE),
                         wallet_test::FormatName);

// A peg-in into the first extension block, a send inside it and a peg-out,
// each accepted by the node's pool and mined.
TEST_P(ZodeTransactChainTest, PegInSendAndPegOutAreAcceptedAndMined)
{
    fixture().MineToWallet(1);
    fixture().Node().MineUntilActivation();
    fixture().SyncWithValidationQueue();

    // Peg-in to the wallet's own address; 500 mottlins of transparent fee.
    const std::vector<CInputCoin> transparent = Coins(false);
    ASSERT_FALSE(transparent.empty());
    const CInputCoin funds = transparent.front();
    const StealthAddress own = keychain().GetStealthAddress(2);
    InProcessTx pegin = Assembly({ToAddress(own, COIN)}, {funds}, 500'000);
    AddPlaceholder(pegin, 0);
    pegin.tx.vin.emplace_back(funds.GetOutpoint(), CScript(), CTxIn::SEQUENCE_FINAL - 1);
    AddZODETx(pegin);
    Send(pegin);

    std::vector<CInputCoin> zode = Coins(true);
    ASSERT_EQ(zode.size(), 2u) << "the payment and the change";
    CAmount zode_total = 0;
    for (const CInputCoin& coin : zode) zode_total += coin.GetAmount();
    EXPECT_EQ(zode_total, funds.GetAmount() - 500'000 - 3'900);

    // Inside the extension block: the node sees the kernel's fee.
    InProcessTx send = Assembly({ToAddress(StealthAddress::Random(), COIN / 2)}, {zode.begin(), zode.end()});
    AddZODETx(send);
    EXPECT_TRUE(send.tx.vin.empty() && send.tx.vout.empty());
    Send(send);
    EXPECT_EQ(send.zode_fee, 3'900);

    // Out of the extension block to a 22-byte script: 31 bytes and weight
    // 22, paid by the kernel.
    zode = Coins(true);
    ASSERT_EQ(zode.size(), 1u);
    const CScript to = KeyHashScript();
    InProcessTx pegout = Assembly({ToScript(to, COIN / 4)}, {zode.front()}, 0, 10'000);
    ASSERT_EQ(ZODE::CalcPegOutBytes(pegout.zode_type, pegout.recipients), 31);
    ASSERT_EQ(pegout.zode_weight, 22u);
    EXPECT_EQ(pegout.zode_fee, 310 + 2'200);
    AddZODETx(pegout);
    const std::shared_ptr<const CBlock> block = Send(pegout);
    bool found = false;
    for (const CTxOut& out : block->vtx.back()->vout) found |= out.scriptPubKey == to && out.nValue == COIN / 4;
    EXPECT_TRUE(found) << "the integrating transaction pays the peg-out";
}

}  // namespace
