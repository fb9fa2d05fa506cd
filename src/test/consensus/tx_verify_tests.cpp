// Lock times, sequence locks, signature-operation counts and the input
// checks against a coin view, with every reject reason.

#include <chainparams.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <test/consensus/consensus_test_util.h>
#include <test/mw/mw_state_util.h>

#include <gtest/gtest.h>

#include <limits>

using namespace consensus_test;

namespace {

CMutableTransaction Spending(std::vector<COutPoint> prevouts, std::vector<CAmount> outputs)
{
    CMutableTransaction tx;
    for (const COutPoint& p : prevouts) tx.vin.emplace_back(p, CScript(), 0);
    for (CAmount v : outputs) tx.vout.push_back(MakeTxOut(v));
    return tx;
}

COutPoint Outpoint(uint8_t tag) { return COutPoint(uint256(tag), 0); }

}  // namespace

TEST(TxFinality, LockTimesAndKernelLockHeight)
{
    CMutableTransaction tx = Spending({Outpoint(1)}, {1});
    tx.vin[0].nSequence = 0;

    struct Case {
        uint32_t lock_time;
        int height;
        int64_t time;
        bool final;
    };
    const std::vector<Case> cases{
        {0, 0, 0, true},
        {100, 100, 0, false},  // equal still locks
        {100, 101, 0, true},
        {499999999, 499999999, 0, false},  // below the threshold: a height
        {499999999, 500000000, 0, true},
        {500000000, 600000000, 500000000, false},  // from the threshold: a time
        {500000000, 0, 500000001, true},
    };
    for (const Case& c : cases) {
        tx.nLockTime = c.lock_time;
        EXPECT_EQ(IsFinalTx(CTransaction(tx), c.height, c.time), c.final) << c.lock_time << " " << c.height;
    }

    // Final sequences waive the lock time; so does having no inputs.
    tx.nLockTime = 1000;
    tx.vin[0].nSequence = CTxIn::SEQUENCE_FINAL;
    EXPECT_TRUE(IsFinalTx(CTransaction(tx), 1, 0));
    CMutableTransaction no_inputs;
    no_inputs.nLockTime = 1000;
    EXPECT_TRUE(IsFinalTx(CTransaction(no_inputs), 1, 0));

    // Extension-block kernels lock below their height even with lock time 0.
    CMutableTransaction locked;
    locked.zode_tx = ZODE::Tx(MakeZodeTx({KernelParts{{}, {}, {}, int32_t{1000}, 1}, KernelParts{{}, {}, {}, int32_t{10}, 2}}));
    EXPECT_FALSE(IsFinalTx(CTransaction(locked), 999, 0));
    EXPECT_TRUE(IsFinalTx(CTransaction(locked), 1000, 0));
}

TEST(SequenceLocks, HeightAndTimeLocks)
{
    IndexChain chain;
    CBlockIndex* tip = nullptr;
    for (int h = 0; h < 200; ++h) tip = chain.Add(tip, 1000000 + 600 * h);
    const CBlockIndex& block = *tip;  // height 199

    CMutableTransaction tx = Spending({Outpoint(1), Outpoint(2)}, {1});
    tx.nVersion = 2;

    // Without enforcement: (-1, -1) and prevHeights untouched.
    for (const auto& [version, flags] : std::vector<std::pair<int32_t, int>>{{1, LOCKTIME_VERIFY_SEQUENCE}, {2, 0}}) {
        tx.nVersion = version;
        tx.vin[0].nSequence = 10;
        std::vector<int> heights{100, 100};
        EXPECT_EQ(CalculateSequenceLocks(CTransaction(tx), flags, heights, block), std::make_pair(-1, int64_t{-1}));
        EXPECT_EQ(heights, (std::vector<int>{100, 100}));
    }

    // Version 0xffffffff is 2 or more read as unsigned: enforced.
    tx.nVersion = -1;
    tx.vin[0].nSequence = 10;
    tx.vin[1].nSequence = CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG | 50;
    std::vector<int> heights{100, 150};
    auto lock = CalculateSequenceLocks(CTransaction(tx), LOCKTIME_VERIFY_SEQUENCE, heights, block);
    EXPECT_EQ(lock, std::make_pair(109, int64_t{-1}));
    EXPECT_EQ(heights, (std::vector<int>{100, 0}));  // the disabled input drops out
    EXPECT_TRUE(EvaluateSequenceLocks(chain.entries[110], lock));
    EXPECT_FALSE(EvaluateSequenceLocks(chain.entries[109], lock));

    // A height lock of 0 gives the coin's height minus one.
    tx.vin[0].nSequence = 0;
    heights = {100, 150};
    EXPECT_EQ(CalculateSequenceLocks(CTransaction(tx), LOCKTIME_VERIFY_SEQUENCE, heights, block).first, 99);

    // A time lock of one unit: the median time past of the block before the
    // coin's, plus 511; a coin at height 0 uses the genesis block's.
    tx.vin[0].nSequence = CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG | 1;
    heights = {100, 150};
    lock = CalculateSequenceLocks(CTransaction(tx), LOCKTIME_VERIFY_SEQUENCE, heights, block);
    EXPECT_EQ(lock, std::make_pair(-1, chain.entries[99].GetMedianTimePast() + 511));
    heights = {0, 150};
    lock = CalculateSequenceLocks(CTransaction(tx), LOCKTIME_VERIFY_SEQUENCE, heights, block);
    EXPECT_EQ(lock.second, chain.entries[0].GetMedianTimePast() + 511);

    // The time side compares with the parent's median time past.
    const CBlockIndex& b = chain.entries[150];
    EXPECT_FALSE(EvaluateSequenceLocks(b, {-1, b.pprev->GetMedianTimePast()}));
    EXPECT_TRUE(EvaluateSequenceLocks(b, {-1, b.pprev->GetMedianTimePast() - 1}));
    EXPECT_TRUE(EvaluateSequenceLocks(chain.entries[1], {-1, -1}));
    heights = {100, 150};
    EXPECT_TRUE(SequenceLocks(CTransaction(tx), LOCKTIME_VERIFY_SEQUENCE, heights, block));
}

TEST(SigOps, LegacyP2SHAndWitnessCounts)
{
    CCoinsView base;
    CCoinsViewCache view(&base);

    // A coinbase is counted without looking at the view.
    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vout.push_back(CTxOut(0, CScript() << OP_CHECKSIG << OP_CHECKSIG));
    EXPECT_EQ(GetTransactionSigOpCost(CTransaction(coinbase), view, 0x801), 8);

    // A pay-to-script-hash coin whose redeem script is a 2-of-3 multisig,
    // and a version-0 key-hash witness coin.
    CScript redeem = CScript() << OP_2 << std::vector<unsigned char>(33, 2) << std::vector<unsigned char>(33, 3)
                               << std::vector<unsigned char>(33, 4) << OP_3 << OP_CHECKMULTISIG;
    CScript p2sh = CScript() << OP_HASH160 << std::vector<unsigned char>(20, 7) << OP_EQUAL;
    CScript p2wpkh = CScript() << OP_0 << std::vector<unsigned char>(20, 8);
    view.AddCoin(Outpoint(1), Coin(CTxOut(10, p2sh), 1, false), false);
    view.AddCoin(Outpoint(2), Coin(CTxOut(10, p2wpkh), 1, false), false);

    CMutableTransaction tx = Spending({Outpoint(1), Outpoint(2)}, {1});
    tx.vin[0].scriptSig = CScript() << std::vector<unsigned char>(redeem.begin(), redeem.end());
    tx.vin[1].scriptWitness.stack = {{1}, {2}};
    tx.vout[0].scriptPubKey = CScript() << OP_CHECKSIG;
    const CTransaction ctx(tx);

    EXPECT_EQ(GetLegacySigOpCount(ctx), 1u);
    EXPECT_EQ(GetP2SHSigOpCount(ctx, view), 3u);
    EXPECT_EQ(GetTransactionSigOpCost(ctx, view, 0), 4);               // legacy only
    EXPECT_EQ(GetTransactionSigOpCost(ctx, view, 1), 4 + 12);          // + redeem script
    EXPECT_EQ(GetTransactionSigOpCost(ctx, view, 1 | 1 << 11), 4 + 12 + 1);  // + witness key hash

    // A peg-out's script counts as a legacy signature operation.
    CMutableTransaction pegout;
    pegout.zode_tx = ZODE::Tx(MakeZodeTx({KernelParts{{}, {}, {PegOutCoin(5, CScript() << OP_CHECKSIG)}, {}, 1}}));
    EXPECT_EQ(GetLegacySigOpCount(CTransaction(pegout)), 1u);
}

namespace {
// A view with an extension-block store below it.
class ZodeBackedView : public CCoinsView
{
public:
    mw::ICoinsView::Ptr GetZODEView() const override { return store.view; }

private:
    mw_test::ZodeStore store;
};

// A view holding: a coinbase coin at height 100, a peg-out coin at height
// 100, two plain coins of one coin each, and one extension-block output.
struct InputsFixture : public ::testing::Test {
    ZodeBackedView base;
    CCoinsViewCache view{&base};
    const Output zode_output = MakeOutput(0x21, 0x31);

    void SetUp() override
    {
        view.AddCoin(Outpoint(1), Coin(MakeTxOut(COIN), 100, /*coinbase=*/true), false);
        view.AddCoin(Outpoint(2), Coin(MakeTxOut(COIN), 100, false, /*pegout=*/true), false);
        view.AddCoin(Outpoint(3), Coin(MakeTxOut(COIN), 1, false), false);
        view.AddCoin(Outpoint(4), Coin(MakeTxOut(COIN), 1, false), false);
        view.GetZODECacheView()->AddTx(
            mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {}, {zode_output}, {}));
    }

    // Runs the check; on success returns the fee, on failure -1 with the state filled.
    CAmount Check(const CMutableTransaction& tx, int height, TxValidationState& state)
    {
        CAmount fee = -1;
        const bool ok = Consensus::CheckTxInputs(CTransaction(tx), state, view, height, fee);
        EXPECT_EQ(ok, state.IsValid());
        return ok ? fee : -1;
    }

    CMutableTransaction SpendingZode(const Input& input, CAmount fee)
    {
        CMutableTransaction tx;
        tx.zode_tx = ZODE::Tx(MakeZodeTx({KernelParts{fee, {}, {}, {}, 1}}, {input}));
        return tx;
    }
    Input GoodInput() const
    {
        return Input(0, zode_output.GetOutputID(), zode_output.GetCommitment(), PublicKey(Filled<33>(0x02)),
                     zode_output.GetReceiverPubKey(), Signature(Filled<64>(0x05)));
    }
};
}  // namespace

TEST_F(InputsFixture, RejectReasons)
{
    CMutableTransaction zode_mismatch_commit = SpendingZode(
        Input(0, zode_output.GetOutputID(), Commitment(Filled<33>(0x99)), PublicKey(Filled<33>(0x02)),
              zode_output.GetReceiverPubKey(), Signature(Filled<64>(0x05))), 1);
    CMutableTransaction zode_mismatch_key = SpendingZode(
        Input(0, zode_output.GetOutputID(), zode_output.GetCommitment(), PublicKey(Filled<33>(0x02)),
              PublicKey(Filled<33>(0x98)), Signature(Filled<64>(0x05))), 1);
    CMutableTransaction zode_missing = SpendingZode(MakeInput(0x77, 1, 1), 1);
    CMutableTransaction zode_fee_too_big = Spending({Outpoint(3)}, {COIN - 1});
    zode_fee_too_big.zode_tx = SpendingZode(GoodInput(), MAX_MONEY).zode_tx;
    // Each kernel's fee is in range, their sum is not: the library's range
    // exception is the same rejection, not an escape.
    CMutableTransaction zode_fee_sum_too_big = Spending({Outpoint(3)}, {COIN - 1});
    zode_fee_sum_too_big.zode_tx = ZODE::Tx(
        MakeZodeTx({KernelParts{MAX_MONEY, {}, {}, {}, 1}, KernelParts{MAX_MONEY, {}, {}, {}, 2}}, {GoodInput()}));
    // A transparent fee and a kernel fee each near MAX_MONEY: their sum
    // leaves 64 bits, and must be refused like any sum above MAX_MONEY.
    view.AddCoin(Outpoint(10), Coin(MakeTxOut(MAX_MONEY), 1, false), false);
    CMutableTransaction fees_beyond_64_bits = Spending({Outpoint(10)}, {});
    fees_beyond_64_bits.zode_tx = SpendingZode(GoodInput(), MAX_MONEY).zode_tx;

    struct Case {
        const char* name;
        CMutableTransaction tx;
        int height;
        TxValidationResult result;
        std::string reason;
        std::string debug;
    };
    const std::vector<Case> cases{
        {"missing", Spending({Outpoint(9)}, {1}), 300, TxValidationResult::TX_MISSING_INPUTS,
         "bad-txns-inputs-missingorspent", "CheckTxInputs: inputs missing/spent"},
        {"missing extension input", zode_missing, 300, TxValidationResult::TX_MISSING_INPUTS,
         "bad-txns-inputs-missingorspent", "CheckTxInputs: inputs missing/spent"},
        {"coinbase at depth 99", Spending({Outpoint(1)}, {1}), 199, TxValidationResult::TX_PREMATURE_SPEND,
         "bad-txns-premature-spend-of-coinbase", "tried to spend coinbase at depth 99"},
        {"peg-out at depth 5", Spending({Outpoint(2)}, {1}), 105, TxValidationResult::TX_PREMATURE_SPEND,
         "bad-txns-premature-spend-of-pegout", "tried to spend pegout output at depth 5"},
        {"inputs below outputs", Spending({Outpoint(3)}, {COIN, 1}), 300, TxValidationResult::TX_CONSENSUS,
         "bad-txns-in-belowout", "value in (1.00) < value out (1.00000001)"},
        {"extension commitment mismatch", zode_mismatch_commit, 300, TxValidationResult::TX_CONSENSUS,
         "bad-txns-input-mismatch", "CheckTxInputs: ZODE input doesn't match UTXO"},
        {"extension key mismatch", zode_mismatch_key, 300, TxValidationResult::TX_CONSENSUS,
         "bad-txns-input-mismatch", "CheckTxInputs: ZODE input doesn't match UTXO"},
        {"extension fee out of range", zode_fee_too_big, 300, TxValidationResult::TX_CONSENSUS,
         "bad-txns-zodefee-outofrange", ""},
        {"extension fees summing out of range", zode_fee_sum_too_big, 300, TxValidationResult::TX_CONSENSUS,
         "bad-txns-zodefee-outofrange", ""},
        {"transparent and extension fees beyond 64 bits", fees_beyond_64_bits, 300, TxValidationResult::TX_CONSENSUS,
         "bad-txns-zodefee-outofrange", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TxValidationState state;
        EXPECT_EQ(Check(c.tx, c.height, state), -1);
        EXPECT_TRUE(state.IsInvalid());
        EXPECT_EQ(state.GetResult(), c.result);
        EXPECT_EQ(state.GetRejectReason(), c.reason);
        EXPECT_EQ(state.GetDebugMessage(), c.debug);
    }
}

TEST_F(InputsFixture, ValueRangesAndOrder)
{
    CCoinsView other_base;
    CCoinsViewCache big(&other_base);
    big.AddCoin(Outpoint(1), Coin(MakeTxOut(MAX_MONEY - 5), 1, false), false);
    big.AddCoin(Outpoint(2), Coin(MakeTxOut(5), 1, false), false);
    big.AddCoin(Outpoint(3), Coin(MakeTxOut(6), 1, false), false);
    big.AddCoin(Outpoint(4), Coin(MakeTxOut(MAX_MONEY + 1), 1, false), false);
    big.AddCoin(Outpoint(5), Coin(MakeTxOut(1), 150, true), false);
    big.AddCoin(Outpoint(6), Coin(MakeTxOut(std::numeric_limits<CAmount>::max()), 1, false), false);
    big.AddCoin(Outpoint(7), Coin(MakeTxOut(MAX_MONEY), 1, false), false);
    big.AddCoin(Outpoint(8), Coin(MakeTxOut(-5), 1, false), false);

    auto run = [&](const CMutableTransaction& tx, int height, TxValidationState& state) {
        CAmount fee = -1;
        const bool ok = Consensus::CheckTxInputs(CTransaction(tx), state, big, height, fee);
        return ok ? fee : -1;
    };
    TxValidationState state;
    EXPECT_EQ(run(Spending({Outpoint(1), Outpoint(2)}, {MAX_MONEY}), 200, state), 0);  // exactly MAX_MONEY
    EXPECT_EQ(run(Spending({Outpoint(1), Outpoint(2)}, {}), 200, state), MAX_MONEY);

    // An input out of range is refused before it is added: after a total of
    // MAX_MONEY, adding INT64_MAX would overflow.
    // Two inputs in range whose sum leaves 64 bits are refused the same way.
    // So is an input out of range where the running total stays in range:
    // a negative one after a larger one (6 - 5 = 1) and one above MAX_MONEY
    // after a negative one (-5 + MAX_MONEY + 1); by their totals both would
    // pay for the output of 1.
    for (const auto& prevouts : std::vector<std::vector<COutPoint>>{{Outpoint(1), Outpoint(3)},
                                                                    {Outpoint(4)},
                                                                    {Outpoint(1), Outpoint(2), Outpoint(6)},
                                                                    {Outpoint(1), Outpoint(7)},
                                                                    {Outpoint(3), Outpoint(8)},
                                                                    {Outpoint(8), Outpoint(4)}}) {
        TxValidationState bad;
        EXPECT_EQ(run(Spending(prevouts, {1}), 200, bad), -1);
        EXPECT_EQ(bad.GetRejectReason(), "bad-txns-inputvalues-outofrange");
        EXPECT_EQ(bad.GetDebugMessage(), "");
    }

    // Input by input: the first input's value failure comes before the
    // second input's maturity failure.
    TxValidationState order;
    EXPECT_EQ(run(Spending({Outpoint(4), Outpoint(5)}, {1}), 200, order), -1);
    EXPECT_EQ(order.GetRejectReason(), "bad-txns-inputvalues-outofrange");
}

TEST_F(InputsFixture, MaturityBoundariesAndFees)
{
    TxValidationState state;
    EXPECT_EQ(Check(Spending({Outpoint(1)}, {COIN}), 200, state), 0);  // coinbase at depth 100
    EXPECT_EQ(Check(Spending({Outpoint(2)}, {COIN / 2}), 106, state), COIN / 2);  // peg-out at depth 6
    // An extension-only transaction pays its kernel fees.
    EXPECT_EQ(Check(SpendingZode(GoodInput(), 1234), 300, state), 1234);
    // Transparent and kernel fees add up.
    CMutableTransaction both = Spending({Outpoint(3)}, {COIN - 10});
    both.zode_tx = SpendingZode(GoodInput(), 7).zode_tx;
    EXPECT_EQ(Check(both, 300, state), 17);
    EXPECT_TRUE(state.IsValid());
}

TEST(CoinView, EmptyCoinAndOutputBound)
{
    EXPECT_EQ(MAX_OUTPUTS_PER_BLOCK, 111111u);
    EXPECT_TRUE(coinEmpty.IsSpent());
    EXPECT_EQ(coinEmpty.nHeight, 0u);
    EXPECT_FALSE(coinEmpty.fCoinBase);
    EXPECT_FALSE(coinEmpty.fPegout);

    CCoinsView base;
    CCoinsViewCache view(&base);
    EXPECT_EQ(&view.AccessCoin(COutPoint(uint256(1), 0)), &coinEmpty);
    view.AddCoin(COutPoint(uint256(1), 7), Coin(MakeTxOut(3), 5, false), false);
    EXPECT_EQ(AccessByTxid(view, uint256(1)).out.nValue, 3);
    EXPECT_EQ(&AccessByTxid(view, uint256(2)), &coinEmpty);
}

// The coin database form keeps the peg-out flag in bit 31 of its code.
TEST(CoinView, DatabaseRecordKeepsFlags)
{
    const Coin coin(MakeTxOut(COIN), 123456, true, true);
    CDataStream ss(SER_DISK, 0);
    ss << coin;
    Coin back;
    ss >> back;
    EXPECT_TRUE(back.fCoinBase);
    EXPECT_TRUE(back.fPegout);
    EXPECT_EQ(back.nHeight, 123456u);
    EXPECT_EQ(back.out, coin.out);
}
