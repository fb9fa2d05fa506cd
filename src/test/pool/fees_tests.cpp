// The fee estimator: what it tracks, how confirmations and failures are
// counted per horizon, the estimates it answers, the fee filter rounding,
// and the "fee_estimates.dat" file with its refusals and its safe rewrite.
//
// The statistics are observed through the file, whose layout is the
// estimator's public record of them.
#include <test/log_capture.h>
#include <test/pool/pool_test_util.h>

#include <clientversion.h>
#include <fs.h>
#include <policy/fees.h>
#include <primitives/block.h>
#include <streams.h>
#include <txmempool.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace pool_test;

namespace {

using Rows = std::vector<std::vector<double>>;

// One horizon's record in the file.
struct StatsRecord {
    double decay{0};
    uint32_t scale{0};
    std::vector<double> feerate_avg;
    std::vector<double> tx_ct_avg;
    Rows conf_avg;
    Rows fail_avg;

    SERIALIZE_METHODS(StatsRecord, obj)
    {
        READWRITE(obj.decay, obj.scale, obj.feerate_avg, obj.tx_ct_avg, obj.conf_avg, obj.fail_avg);
    }
};

// The whole file. Reading and writing it here lets the tests inspect the
// statistics and build damaged files field by field.
struct EstimatesFile {
    int32_t version_required{149900};
    int32_t version_that_wrote{210202};
    uint32_t best_seen{0};
    uint32_t first{0};
    uint32_t best{0};
    std::vector<double> buckets;
    StatsRecord medium, shortr, longr;

    SERIALIZE_METHODS(EstimatesFile, obj)
    {
        READWRITE(obj.version_required, obj.version_that_wrote, obj.best_seen, obj.first, obj.best, obj.buckets,
                  obj.medium, obj.shortr, obj.longr);
    }
};

// The built-in bucket boundaries: 1000 times 1.05^k up to ten million, then
// 1e99 (computed the same way, in double precision).
std::vector<double> BuiltInBuckets()
{
    std::vector<double> buckets;
    for (double b = 1000; b <= 1e7; b *= 1.05) buckets.push_back(b);
    buckets.push_back(1e99);
    return buckets;
}

StatsRecord EmptyRecord(double decay, uint32_t scale, size_t periods, size_t buckets)
{
    StatsRecord r;
    r.decay = decay;
    r.scale = scale;
    r.feerate_avg.assign(buckets, 0);
    r.tx_ct_avg.assign(buckets, 0);
    r.conf_avg.assign(periods, std::vector<double>(buckets, 0));
    r.fail_avg.assign(periods, std::vector<double>(buckets, 0));
    return r;
}

// The file a fresh estimator writes.
EstimatesFile FreshFile(std::vector<double> buckets = BuiltInBuckets())
{
    EstimatesFile f;
    f.buckets = std::move(buckets);
    f.medium = EmptyRecord(0.9952, 2, 24, f.buckets.size());
    f.shortr = EmptyRecord(0.962, 1, 12, f.buckets.size());
    f.longr = EmptyRecord(0.99931, 24, 42, f.buckets.size());
    return f;
}

template <typename T>
std::vector<unsigned char> Bytes(const T& obj)
{
    CDataStream ss(SER_DISK, CLIENT_VERSION);
    ss << obj;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

// Files in a temporary directory, removed at the end.
class EstimatesFileTest : public ::testing::Test
{
protected:
    fs::path dir;

    EstimatesFileTest()
    {
        dir = fs::temp_directory_path() / fs::unique_path("qrv_fees_%%%%%%%%");
        fs::create_directories(dir);
    }
    ~EstimatesFileTest() override { fs::remove_all(dir); }

    fs::path Put(const std::vector<unsigned char>& bytes, const std::string& name = "fee_estimates.dat")
    {
        const fs::path path = dir / name;
        std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    static std::vector<unsigned char> Contents(const fs::path& path)
    {
        std::ifstream in(path.string(), std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
    }

    bool ReadBytes(CBlockPolicyEstimator& estimator, const std::vector<unsigned char>& bytes)
    {
        CAutoFile file(fsbridge::fopen(Put(bytes, "in.dat"), "rb"), SER_DISK, CLIENT_VERSION);
        return estimator.Read(file);
    }

    std::vector<unsigned char> WriteBytes(const CBlockPolicyEstimator& estimator)
    {
        const fs::path path = dir / "out.dat";
        {
            CAutoFile file(fsbridge::fopen(path, "wb"), SER_DISK, CLIENT_VERSION);
            EXPECT_TRUE(estimator.Write(file));
        }
        return Contents(path);
    }

    EstimatesFile Parse(const std::vector<unsigned char>& bytes)
    {
        CDataStream ss(bytes, SER_DISK, CLIENT_VERSION);
        EstimatesFile f;
        ss >> f;
        EXPECT_TRUE(ss.empty());
        return f;
    }
};

// A pool fed by the estimator, with transactions of chosen fee rates and
// blocks that mine them.
class EstimatorTest : public EstimatesFileTest
{
protected:
    CBlockPolicyEstimator estimator;
    CTxMemPool pool{&estimator};
    unsigned int height{0};
    uint32_t next_coin{0};

    // A transaction of 1000 virtual bytes (200 signature operations at 20
    // bytes each) paying `rate` mottlins per 1000 virtual bytes, entering at
    // the current height.
    CTransactionRef AddAtRate(CAmount rate, bool valid_fee_estimate = true, int entry_height = -1)
    {
        ++next_coin;
        COutPoint prevout(uint256(), next_coin);
        *prevout.hash.begin() = static_cast<uint8_t>(next_coin >> 8);
        const CTransactionRef tx = MakeTransactionRef(MakeTx({prevout}, {1000}));
        LOCK(pool.cs);
        pool.addUnchecked(EntryBuilder()
                              .Fee(rate)
                              .SigOps(200)
                              .Height(entry_height < 0 ? height : entry_height)
                              .FromTx(tx),
                          valid_fee_estimate);
        EXPECT_EQ(pool.info(tx->GetHash()).vsize, 1000u);
        return tx;
    }

    // Mines `txs` in the next block.
    void Mine(const std::vector<CTransactionRef>& txs)
    {
        CBlock block;
        block.vtx = txs;
        LOCK(pool.cs);
        pool.removeForBlock(block, ++height);
    }

    EstimatesFile Stats() { return Parse(WriteBytes(estimator)); }
};

// --- tracking and counting --------------------------------------------------

TEST_F(EstimatorTest, FreshEstimatorHasNoEstimates)
{
    FeeCalculation calc;
    for (int target : {1, 2, 25, 1008}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(estimator.estimateSmartFee(target, &calc, false), CFeeRate(0));
        // Without history every target is cut to 0.
        EXPECT_EQ(calc.desiredTarget, target);
        EXPECT_EQ(calc.returnedTarget, 0);
    }
    for (int target : {0, -1, 1009}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(estimator.estimateSmartFee(target, &calc, true), CFeeRate(0));
        EXPECT_EQ(calc.returnedTarget, target);
    }
    EXPECT_EQ(estimator.estimateFee(1), CFeeRate(0));
    EXPECT_EQ(estimator.estimateFee(10), CFeeRate(0));
}

TEST_F(EstimatorTest, HorizonsAndTheirLimits)
{
    EXPECT_EQ(estimator.HighestTargetTracked(FeeEstimateHorizon::SHORT_HALFLIFE), 12u);
    EXPECT_EQ(estimator.HighestTargetTracked(FeeEstimateHorizon::MED_HALFLIFE), 48u);
    EXPECT_EQ(estimator.HighestTargetTracked(FeeEstimateHorizon::LONG_HALFLIFE), 1008u);
    const auto bad = static_cast<FeeEstimateHorizon>(3);
    try {
        estimator.HighestTargetTracked(bad);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "CBlockPolicyEstimator::HighestTargetTracked unknown FeeEstimateHorizon");
    }
    try {
        estimator.estimateRawFee(2, 0.95, bad);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "CBlockPolicyEstimator::estimateRawFee unknown FeeEstimateHorizon");
    }
    EXPECT_EQ(StringForFeeEstimateHorizon(FeeEstimateHorizon::SHORT_HALFLIFE), "short");
    EXPECT_EQ(StringForFeeEstimateHorizon(FeeEstimateHorizon::MED_HALFLIFE), "medium");
    EXPECT_EQ(StringForFeeEstimateHorizon(FeeEstimateHorizon::LONG_HALFLIFE), "long");
    EXPECT_EQ(StringForFeeEstimateHorizon(bad), "unknown");
}

TEST_F(EstimatorTest, ConfirmationNextBlockRaisesEveryRowOfItsBucket)
{
    Mine({});  // height 1: the estimator is in step
    // Rates at the edges of buckets 0 and 1 and one in the catch-all bucket.
    const CTransactionRef at_1000 = AddAtRate(1000);
    const CTransactionRef at_1001 = AddAtRate(1001);
    const CTransactionRef huge = AddAtRate(50000000);
    Mine({at_1000, at_1001, huge});

    const EstimatesFile f = Stats();
    const size_t last = f.buckets.size() - 1;
    for (const StatsRecord* r : {&f.medium, &f.shortr, &f.longr}) {
        EXPECT_EQ(r->tx_ct_avg[0], 1);
        EXPECT_EQ(r->tx_ct_avg[1], 1);
        EXPECT_EQ(r->tx_ct_avg[last], 1);
        EXPECT_EQ(r->feerate_avg[0], 1000);
        EXPECT_EQ(r->feerate_avg[1], 1001);
        EXPECT_EQ(r->feerate_avg[last], 50000000);
        for (const auto& row : r->conf_avg) {
            EXPECT_EQ(row[0], 1);
            EXPECT_EQ(row[1], 1);
            EXPECT_EQ(row[2], 0);
        }
    }
    EXPECT_EQ(f.best_seen, 2u);
    // The first block that confirmed a tracked transaction starts this run's
    // span; it is written once it covers more than half the history loaded
    // (none): after one more block.
    EXPECT_EQ(f.first, 0u);
    EXPECT_EQ(f.best, 0u);
    Mine({});
    const EstimatesFile g = Stats();
    EXPECT_EQ(g.first, 2u);
    EXPECT_EQ(g.best, 3u);
}

TEST_F(EstimatorTest, UnminedAfterThreeBlocksCountsAsFailure)
{
    Mine({});
    const CTransactionRef tx = AddAtRate(2000);
    Mine({});
    Mine({});
    Mine({});
    EXPECT_TRUE(estimator.removeTx(tx->GetHash(), false));
    EXPECT_FALSE(estimator.removeTx(tx->GetHash(), false));

    const EstimatesFile f = Stats();
    const size_t bucket = 15;  // 1000 * 1.05^14 = 1979.9 < 2000 <= 1000 * 1.05^15 = 2078.9
    ASSERT_LT(f.buckets[bucket - 1], 2000);
    ASSERT_GE(f.buckets[bucket], 2000);
    // Three blocks: three periods of the short horizon, one of the medium
    // (3 / 2), none of the long.
    for (size_t p = 0; p < f.shortr.fail_avg.size(); ++p) EXPECT_EQ(f.shortr.fail_avg[p][bucket], p < 3 ? 1 : 0);
    for (size_t p = 0; p < f.medium.fail_avg.size(); ++p) EXPECT_EQ(f.medium.fail_avg[p][bucket], p < 1 ? 1 : 0);
    for (const auto& row : f.longr.fail_avg) EXPECT_EQ(row[bucket], 0);
}

TEST_F(EstimatorTest, OnlyTransactionsInStepAreTracked)
{
    LogCapture logs;
    LogInstance().EnableCategory(BCLog::ESTIMATEFEE);
    Mine({});
    const CTransactionRef ahead = AddAtRate(3000, true, height + 1);
    const CTransactionRef untracked = AddAtRate(3000, /*valid_fee_estimate=*/false);
    const CTransactionRef tracked = AddAtRate(3000);
    EXPECT_FALSE(estimator.removeTx(ahead->GetHash(), false));

    // A block at or below the last one changes nothing, not even the
    // counters the next block logs.
    {
        std::vector<const CTxMemPoolEntry*> none;
        estimator.processBlock(height, none);
    }
    Mine({tracked, untracked});
    EXPECT_TRUE(logs.Contains("Blockpolicy estimates updated by 1 of 2 block txs, since last block 1 of 2 tracked, "
                              "mempool map size 0, max target 0 from current\n"));
    LogInstance().DisableCategory(BCLog::ESTIMATEFEE);

    // Tracking the same id twice is refused.
    CBlockPolicyEstimator other;
    const CTxMemPoolEntry entry = EntryBuilder().Height(0).FromTx(MakeTx({ChainOutpoint(1)}, {1}));
    LogInstance().EnableCategory(BCLog::ESTIMATEFEE);
    other.processTransaction(entry, true);
    other.processTransaction(entry, true);
    EXPECT_TRUE(logs.Contains("Blockpolicy error mempool tx " + entry.GetTx().GetHash().ToString() +
                              " already being tracked\n"));
    LogInstance().DisableCategory(BCLog::ESTIMATEFEE);
}

// --- estimates --------------------------------------------------------------

TEST_F(EstimatorTest, RawEstimateIsTheMedianBucketsAverage)
{
    // One block mining fourteen transactions (enough for the short
    // horizon: 0.5 / (1 - 0.962) = 13.2), half at 1500 and half at 1501
    // per kvB, both in bucket 9.
    Mine({});
    std::vector<CTransactionRef> txs;
    for (int i = 0; i < 14; ++i) txs.push_back(AddAtRate(i % 2 ? 1501 : 1500));
    Mine(txs);

    // The median is the bucket's average rate, exactly 1500.5, rounded half
    // away from zero. The buckets above hold nothing, so the passing range
    // reaches from bucket 9 up to the last.
    EstimationResult result;
    EXPECT_EQ(estimator.estimateRawFee(1, 0.95, FeeEstimateHorizon::SHORT_HALFLIFE, &result), CFeeRate(1501));
    EXPECT_EQ(result.pass.start, BuiltInBuckets()[8]);
    EXPECT_EQ(result.pass.end, 1e99);
    EXPECT_EQ(result.pass.withinTarget, 14);
    EXPECT_EQ(result.scale, 1u);
    EXPECT_EQ(estimator.estimateRawFee(1, 1.0, FeeEstimateHorizon::SHORT_HALFLIFE), CFeeRate(1501));
    EXPECT_EQ(estimator.estimateRawFee(1, 1.01, FeeEstimateHorizon::SHORT_HALFLIFE), CFeeRate(0));
    EXPECT_EQ(estimator.estimateRawFee(12, 0.95, FeeEstimateHorizon::SHORT_HALFLIFE), CFeeRate(1501));
    EXPECT_EQ(estimator.estimateRawFee(13, 0.95, FeeEstimateHorizon::SHORT_HALFLIFE), CFeeRate(0));
    EXPECT_EQ(estimator.estimateRawFee(0, 0.95, FeeEstimateHorizon::SHORT_HALFLIFE), CFeeRate(0));
    // The medium horizon needs more data: 0.1 / (1 - 0.9952) = 20.8.
    EXPECT_EQ(estimator.estimateRawFee(2, 0.95, FeeEstimateHorizon::MED_HALFLIFE), CFeeRate(0));
}

// A fee of the whole supply for a small transaction is a rate beyond 64
// bits, held at the largest. An estimate made of such rates is that rate:
// its double is 2^63, one beyond the range, and must not be converted as is.
TEST_F(EstimatorTest, EstimateAtTheLargestRate)
{
    Mine({});
    std::vector<CTransactionRef> txs;
    for (uint8_t i = 1; i <= 14; ++i) {
        const CTransactionRef tx = MakeTransactionRef(MakeTx({ChainOutpoint(i)}, {1000}));
        LOCK(pool.cs);
        pool.addUnchecked(EntryBuilder().Fee(MAX_MONEY).Height(height).FromTx(tx));
        EXPECT_EQ(CFeeRate(MAX_MONEY, pool.info(tx->GetHash()).vsize).GetFeePerK(),
                  std::numeric_limits<CAmount>::max());
        txs.push_back(tx);
    }
    Mine(txs);
    const CFeeRate largest(std::numeric_limits<CAmount>::max());
    EXPECT_EQ(estimator.estimateRawFee(1, 0.95, FeeEstimateHorizon::SHORT_HALFLIFE), largest);
    EXPECT_EQ(estimator.estimateRawFee(12, 0.95, FeeEstimateHorizon::SHORT_HALFLIFE), largest);
}

TEST_F(EstimatorTest, SmartEstimateNeedsHistory)
{
    // Fifty blocks, each mining the ten transactions at 3000 per kvB that
    // entered just before it.
    Mine({});
    for (int block = 0; block < 50; ++block) {
        std::vector<CTransactionRef> txs;
        for (int i = 0; i < 10; ++i) txs.push_back(AddAtRate(3000));
        Mine(txs);
    }

    // Target 1 is asked as target 2.
    FeeCalculation calc;
    EXPECT_EQ(estimator.estimateSmartFee(1, &calc, false), CFeeRate(3000));
    EXPECT_EQ(calc.desiredTarget, 1);
    EXPECT_EQ(calc.returnedTarget, 2);
    EXPECT_NE(calc.reason, FeeReason::NONE);
    EXPECT_EQ(estimator.estimateSmartFee(2, nullptr, true), CFeeRate(3000));
    EXPECT_EQ(estimator.estimateFee(2), CFeeRate(3000));

    // History from block 2 (the first that confirmed a tracked
    // transaction) to block 51 allows targets up to half of 49.
    EXPECT_EQ(estimator.estimateSmartFee(1000, &calc, false), CFeeRate(3000));
    EXPECT_EQ(calc.desiredTarget, 1000);
    EXPECT_EQ(calc.returnedTarget, 24);

    // What is left in the pool counts as unconfirmed at shutdown.
    const CTransactionRef left = AddAtRate(3000);
    estimator.FlushUnconfirmed();
    EXPECT_FALSE(estimator.removeTx(left->GetHash(), false));
}

// Blocks whose transactions the estimator never tracked still decay every
// count it holds, however the count came: a confirmation, a failure, or a
// file loaded at start. A fresh estimator's counts stay zero.
enum class Held { NOTHING, CONFIRMATION, FAILURE, FILE };

class EstimatorDecayTest : public EstimatorTest, public ::testing::WithParamInterface<Held>
{
};

TEST_P(EstimatorDecayTest, EmptyBlocksDecayEveryCountHeld)
{
    const size_t bucket = 15;  // the bucket of 2000, as above
    if (GetParam() == Held::FILE) {
        EstimatesFile f = FreshFile();
        f.longr.conf_avg[41][bucket] = 3;
        ASSERT_TRUE(ReadBytes(estimator, Bytes(f)));
    }
    Mine({});
    const CTransactionRef tx = AddAtRate(2000);
    if (GetParam() == Held::CONFIRMATION) {
        Mine({tx});
    } else if (GetParam() == Held::FAILURE) {
        Mine({});
        EXPECT_TRUE(estimator.removeTx(tx->GetHash(), false));
    } else {
        // Tracked, then gone without a trace in the counts.
        EXPECT_TRUE(estimator.removeTx(tx->GetHash(), true));
    }

    const EstimatesFile before = Stats();
    for (int i = 0; i < 3; ++i) Mine({});
    EstimatesFile expected = before;
    expected.best_seen = height;
    for (StatsRecord* r : {&expected.medium, &expected.shortr, &expected.longr}) {
        for (int i = 0; i < 3; ++i) {
            for (double& v : r->feerate_avg) v *= r->decay;
            for (double& v : r->tx_ct_avg) v *= r->decay;
            for (auto& row : r->conf_avg) {
                for (double& v : row) v *= r->decay;
            }
            for (auto& row : r->fail_avg) {
                for (double& v : row) v *= r->decay;
            }
        }
    }
    const EstimatesFile after = Stats();
    // The span of this run's history is written once it is long enough.
    expected.first = after.first;
    expected.best = after.best;
    EXPECT_EQ(Bytes(after), Bytes(expected));
    // Only the fresh estimator holds nothing to decay.
    EXPECT_EQ(Bytes(after.longr) == Bytes(before.longr) && Bytes(after.shortr) == Bytes(before.shortr),
              GetParam() == Held::NOTHING);
}

INSTANTIATE_TEST_SUITE_P(Counts, EstimatorDecayTest,
                         ::testing::Values(Held::NOTHING, Held::CONFIRMATION, Held::FAILURE, Held::FILE));

// --- the fee filter ---------------------------------------------------------

TEST(FeeFilterRounder, RoundsToNearbyValues)
{
    FeeFilterRounder rounder(CFeeRate(1000));
    // The values: 0, then 500 times 1.1^k up to ten million (105 in all;
    // the last 9170997.51..., computed with python3 in double precision).
    EXPECT_EQ(rounder.round(0), 0);
    EXPECT_EQ(rounder.round(-5), 0);
    EXPECT_EQ(rounder.round(20000000), 9170997);
    std::set<CAmount> at_500, at_501;
    for (int i = 0; i < 200; ++i) {
        at_500.insert(rounder.round(500));
        at_501.insert(rounder.round(501));
    }
    EXPECT_EQ(at_500, (std::set<CAmount>{0, 500}));
    EXPECT_EQ(at_501, (std::set<CAmount>{500, 550}));
}

// --- the file ---------------------------------------------------------------

TEST_F(EstimatesFileTest, FreshEstimatorWritesTheBuiltInLayout)
{
    CBlockPolicyEstimator estimator;
    const std::vector<unsigned char> bytes = WriteBytes(estimator);
    // The head: 149900, 210202, best seen 0, span (0, 0), then 190
    // boundaries: 20 + 1 + 190 * 8 = 1541 bytes. The first 20 bytes from
    // python3: struct.pack('<iiIII', 149900, 210202, 0, 0, 0).
    const std::vector<unsigned char> head{0x8c, 0x49, 0x02, 0x00, 0x1a, 0x35, 0x03, 0x00, 0, 0, 0, 0,
                                          0,    0,    0,    0,    0,    0,    0,    0,    190};
    ASSERT_GT(bytes.size(), 1541u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + head.size()), head);
    EXPECT_EQ(Bytes(FreshFile().buckets).size() + 20, 1541u);
    // And the rest: the three empty records with the built-in parameters.
    EXPECT_EQ(bytes, Bytes(FreshFile()));

    // Reading it back and writing again reproduces it.
    CBlockPolicyEstimator reread;
    EXPECT_TRUE(ReadBytes(reread, bytes));
    EXPECT_EQ(WriteBytes(reread), bytes);
}

TEST_F(EstimatesFileTest, ReadAcceptsAndRefuses)
{
    const auto with = [](std::function<void(EstimatesFile&)> change) {
        EstimatesFile f = FreshFile();
        change(f);
        return f;
    };
    const auto buckets_of = [](size_t n) {
        std::vector<double> b;
        for (size_t i = 0; i + 1 < n; ++i) b.push_back(1000 + i);
        b.push_back(1e99);
        return FreshFile(b);
    };
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double inf = std::numeric_limits<double>::infinity();

    const struct {
        const char* name;
        EstimatesFile file;
        bool read;
        std::string log;  // a line the read logs, when given
    } cases[] = {
        {"version 210202", with([](auto& f) { f.version_required = 210202; }), true, ""},
        {"version 210203", with([](auto& f) { f.version_required = 210203; }), false,
         "ERROR: CBlockPolicyEstimator::Read(): up-version (210203) fee estimate file\n"},
        {"version 149900", with([](auto& f) { f.version_required = 149900; }), true, ""},
        {"version 149899: skipped", with([](auto& f) { f.version_required = 149899; f.best_seen = 7; }), true,
         "Read: incompatible old fee estimation data (non-fatal). Version: 149899\n"},
        {"span (0, 0)", with([](auto&) {}), true, ""},
        {"span (5, 4)", with([](auto& f) { f.first = 5; f.best = 4; f.best_seen = 9; }), false,
         "CBlockPolicyEstimator::Read(): unable to read policy estimator data (non-fatal): Corrupt estimates file. "
         "Historical block range for estimates is invalid\n"},
        {"span beyond best seen", with([](auto& f) { f.first = 1; f.best = 10; f.best_seen = 9; }), false, ""},
        {"span within best seen", with([](auto& f) { f.first = 1; f.best = 9; f.best_seen = 9; }), true, ""},
        {"1 bucket", buckets_of(1), false,
         "CBlockPolicyEstimator::Read(): unable to read policy estimator data (non-fatal): Corrupt estimates file. "
         "Must have between 2 and 1000 feerate buckets\n"},
        {"2 buckets", buckets_of(2), true, ""},
        {"1000 buckets", buckets_of(1000), true, ""},
        {"1001 buckets", buckets_of(1001), false, ""},
        {"decay 0", with([](auto& f) { f.shortr.decay = 0; }), false,
         "CBlockPolicyEstimator::Read(): unable to read policy estimator data (non-fatal): Corrupt estimates file. "
         "Decay must be between 0 and 1 (non-inclusive)\n"},
        {"decay 1", with([](auto& f) { f.longr.decay = 1; }), false, ""},
        {"decay NaN", with([](auto& f) { f.medium.decay = nan; }), false, ""},
        {"decay 0.5", with([](auto& f) { f.medium.decay = 0.5; }), true, ""},
        {"scale 0", with([](auto& f) { f.medium.scale = 0; }), false,
         "CBlockPolicyEstimator::Read(): unable to read policy estimator data (non-fatal): Corrupt estimates file. "
         "Scale must be non-zero\n"},
        {"43 periods of 24", with([](auto& f) { f.longr = EmptyRecord(0.99931, 24, 43, f.buckets.size()); }), false,
         "CBlockPolicyEstimator::Read(): unable to read policy estimator data (non-fatal): Corrupt estimates file.  "
         "Must maintain estimates for between 1 and 1008 (one week) confirms\n"},
        {"42 periods of 24", with([](auto&) {}), true, ""},
        {"no periods", with([](auto& f) { f.shortr = EmptyRecord(0.962, 1, 0, f.buckets.size()); }), false, ""},
        // 2^31 blocks a period times 2 periods is 2^32, 0 in 32 bits.
        {"scale times periods wraps in 32 bits",
         with([](auto& f) { f.shortr = EmptyRecord(0.962, 0x80000000u, 2, f.buckets.size()); }), false, ""},
        {"feerate averages of one bucket too few", with([](auto& f) { f.medium.feerate_avg.pop_back(); }), false,
         "CBlockPolicyEstimator::Read(): unable to read policy estimator data (non-fatal): Corrupt estimates file. "
         "Mismatch in feerate average bucket count\n"},
        {"tx counts of one bucket too few", with([](auto& f) { f.medium.tx_ct_avg.pop_back(); }), false, ""},
        {"a confirmation row one short", with([](auto& f) { f.shortr.conf_avg[3].pop_back(); }), false, ""},
        {"one failure row too few", with([](auto& f) { f.shortr.fail_avg.pop_back(); }), false,
         "CBlockPolicyEstimator::Read(): unable to read policy estimator data (non-fatal): Corrupt estimates file. "
         "Mismatch in confirms tracked for failures\n"},
        {"a failure row one short", with([](auto& f) { f.longr.fail_avg[0].pop_back(); }), false, ""},
        // Boundaries that every lookup relies on: strictly ascending up to
        // 1e99, finite, not negative.
        {"boundaries equal", with([](auto& f) { f.buckets[5] = f.buckets[4]; }), false, ""},
        {"boundaries descending", with([](auto& f) { std::swap(f.buckets[0], f.buckets[1]); }), false, ""},
        {"last boundary below 1e99", with([](auto& f) { f.buckets.back() = 1e98; }), false, ""},
        {"a NaN boundary", with([](auto& f) { f.buckets[3] = nan; }), false, ""},
        {"an infinite boundary", with([](auto& f) { f.buckets.back() = inf; }), false, ""},
        {"a negative boundary", with([](auto& f) { f.buckets[0] = -1; }), false, ""},
        {"a boundary of 0", with([](auto& f) { f.buckets[0] = 0; }), true, ""},
        // Statistics: a NaN would reach the median and llround.
        {"a NaN count", with([](auto& f) { f.shortr.tx_ct_avg[2] = nan; }), false, ""},
        {"a NaN rate sum", with([](auto& f) { f.longr.feerate_avg[2] = nan; }), false, ""},
        {"an infinite confirmation", with([](auto& f) { f.medium.conf_avg[0][0] = inf; }), false, ""},
        {"a negative failure", with([](auto& f) { f.medium.fail_avg[1][7] = -0.5; }), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        CBlockPolicyEstimator estimator;
        const std::vector<unsigned char> before = WriteBytes(estimator);
        const std::vector<unsigned char> bytes = Bytes(c.file);
        EXPECT_EQ(ReadBytes(estimator, bytes), c.read);
        if (!c.log.empty()) {
            EXPECT_TRUE(logs.Contains(c.log));
        }

        const bool skipped = c.file.version_required < 149900;
        if (c.read && !skipped) {
            // Everything was taken: writing gives the file back (as this
            // version writes it).
            EstimatesFile expected = c.file;
            expected.version_required = 149900;
            expected.version_that_wrote = 210202;
            EXPECT_EQ(WriteBytes(estimator), Bytes(expected));
        } else {
            // Nothing was taken.
            EXPECT_EQ(WriteBytes(estimator), before);
        }
    }
}

TEST_F(EstimatesFileTest, TruncatedFileAppliesNothing)
{
    // An estimator with statistics of its own.
    CBlockPolicyEstimator estimator;
    EstimatesFile own = FreshFile();
    own.best_seen = 100;
    own.shortr.tx_ct_avg[4] = 3;
    ASSERT_TRUE(ReadBytes(estimator, Bytes(own)));
    const std::vector<unsigned char> before = WriteBytes(estimator);

    // A file cut inside its long record: the medium and short records read
    // before the cut are not applied either.
    EstimatesFile other = FreshFile();
    other.best_seen = 200;
    other.medium.tx_ct_avg[1] = 5;
    std::vector<unsigned char> bytes = Bytes(other);
    bytes.resize(bytes.size() - 100);
    LogCapture logs;
    EXPECT_FALSE(ReadBytes(estimator, bytes));
    // (The stream error's text may carry a suffix of the standard library.)
    const std::string refusal =
        "CBlockPolicyEstimator::Read(): unable to read policy estimator data (non-fatal): CAutoFile::read: end of file";
    const auto lines = logs.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.compare(0, refusal.size(), refusal) == 0; }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(WriteBytes(estimator), before);

    // An empty file, likewise.
    EXPECT_FALSE(ReadBytes(estimator, {}));
    EXPECT_EQ(WriteBytes(estimator), before);
}

TEST_F(EstimatesFileTest, LoadedHorizonsSetTheTargets)
{
    // A file whose medium horizon tracks fewer blocks than its short one:
    // every estimate asks each horizon only for targets it tracks.
    EstimatesFile f = FreshFile();
    f.medium = EmptyRecord(0.9952, 1, 2, f.buckets.size());
    f.best_seen = 500;
    f.first = 100;
    f.best = 500;
    CBlockPolicyEstimator estimator;
    ASSERT_TRUE(ReadBytes(estimator, Bytes(f)));
    EXPECT_EQ(estimator.HighestTargetTracked(FeeEstimateHorizon::MED_HALFLIFE), 2u);
    for (int target = 1; target <= 1008; target += 7) {
        EXPECT_EQ(estimator.estimateSmartFee(target, nullptr, true), CFeeRate(0));
        EXPECT_EQ(estimator.estimateSmartFee(target, nullptr, false), CFeeRate(0));
    }
}

TEST_F(EstimatesFileTest, RewriteKeepsTheOldFileOnFailure)
{
    CBlockPolicyEstimator fresh;
    EstimatesFile loaded = FreshFile();
    loaded.best_seen = 42;
    CBlockPolicyEstimator estimator;
    ASSERT_TRUE(ReadBytes(estimator, Bytes(loaded)));

    const fs::path path = Put(Bytes(FreshFile()), FEE_ESTIMATES_FILENAME);
    const std::vector<unsigned char> old_contents = Contents(path);

    // The temporary file cannot be created: the old file stays as it was.
    fs::create_directory(dir / "fee_estimates.dat.new");
    LogCapture logs;
    EXPECT_FALSE(WriteFeeEstimates(estimator, path));
    EXPECT_EQ(Contents(path), old_contents);
    EXPECT_TRUE(logs.Contains("WriteFeeEstimates: Failed to write fee estimates to " + path.string() + "\n"));
    fs::remove(dir / "fee_estimates.dat.new");

    // Now it works: the new file replaces the old one, and no temporary
    // file is left.
    EXPECT_TRUE(WriteFeeEstimates(estimator, path));
    EXPECT_EQ(Contents(path), Bytes(loaded));
    EXPECT_FALSE(fs::exists(dir / "fee_estimates.dat.new"));

    // Reading it back.
    CBlockPolicyEstimator reread;
    EXPECT_TRUE(ReadFeeEstimates(reread, path));
    EXPECT_EQ(WriteBytes(reread), Bytes(loaded));
    // A missing file leaves the estimator as it is.
    EXPECT_TRUE(ReadFeeEstimates(fresh, dir / "missing.dat"));
    EXPECT_EQ(WriteBytes(fresh), Bytes(FreshFile()));
}

TEST_F(EstimatesFileTest, WriteFailureIsReported)
{
    // A device that refuses every write: the estimator's statistics do not
    // fit the stream's buffer, so the failure shows during the write.
    FILE* full = fsbridge::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    CAutoFile file(full, SER_DISK, CLIENT_VERSION);
    CBlockPolicyEstimator estimator;
    LogCapture logs;
    EXPECT_FALSE(estimator.Write(file));
    EXPECT_TRUE(logs.Contains("CBlockPolicyEstimator::Write(): unable to write policy estimator data (non-fatal)\n"));
}

}  // namespace
