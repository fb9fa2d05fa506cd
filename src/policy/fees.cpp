#include <policy/fees.h>

#include <clientversion.h>
#include <logging.h>
#include <streams.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/system.h>
#include <util/time.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

/** The boundary of the last bucket, above every real fee rate. */
constexpr double INF_FEERATE = 1e99;

/** The oldest file version this program reads; older files are skipped. */
constexpr int OLDEST_READABLE_FILE_VERSION = 149900;

/** The most confirmations a horizon read from the file may track. */
constexpr unsigned int MAX_FILE_CONFIRMS = 1008;

}  // namespace

std::string StringForFeeEstimateHorizon(FeeEstimateHorizon horizon)
{
    switch (horizon) {
    case FeeEstimateHorizon::SHORT_HALFLIFE:
        return "short";
    case FeeEstimateHorizon::MED_HALFLIFE:
        return "medium";
    case FeeEstimateHorizon::LONG_HALFLIFE:
        return "long";
    }
    return "unknown";
}

/**
 * The statistics of one horizon: for each fee-rate bucket, decayed counts of
 * transactions confirmed within each number of periods, of transactions that
 * left the pool unconfirmed after each number of periods, and of the
 * transactions still waiting, by entry block.
 *
 * Thread safety: used only by CBlockPolicyEstimator, under its lock.
 */
class TxConfirmStats
{
private:
    //! The estimator's bucket boundaries and their indexes.
    const std::vector<double>& buckets;
    const std::map<double, unsigned int>& bucketMap;

    //! Decayed count of confirmed transactions per bucket.
    std::vector<double> txCtAvg;
    //! confAvg[p][b]: decayed count of bucket-b transactions confirmed
    //! within p+1 periods.
    std::vector<std::vector<double>> confAvg;
    //! failAvg[p][b]: decayed count of bucket-b transactions that left the
    //! pool unconfirmed after at least p+1 periods.
    std::vector<std::vector<double>> failAvg;
    //! Decayed sum of the fee rates of confirmed transactions per bucket.
    std::vector<double> m_feerate_avg;

    //! No decayed value above is anything but zero: decaying them changes
    //! nothing. A node that never saw a transaction confirm (one still in
    //! its initial download, whose blocks' transactions never passed its
    //! pool) skips that work at every block.
    bool m_all_zero{true};

    double decay;
    //! Blocks per period; never 0.
    unsigned int scale;

    //! A ring by entry height modulo its row count: transactions still
    //! unconfirmed by entry block and bucket.
    std::vector<std::vector<int>> unconfTxs;
    //! Unconfirmed transactions older than the ring, per bucket.
    std::vector<int> oldUnconfTxs;

    void resizeInMemoryCounters(size_t newbuckets);

public:
    TxConfirmStats(const std::vector<double>& defaultBuckets, const std::map<double, unsigned int>& defaultBucketMap,
                   unsigned int maxPeriods, double decay, unsigned int scale);

    /** Moves the ring slot that block `nBlockHeight` reuses into the old
     *  counts. */
    void ClearCurrent(unsigned int nBlockHeight);

    /** Records a confirmation after `blocksToConfirm` blocks at `val`,
     *  whose bucket is `bucketindex` (BucketIndex of `val`). */
    void Record(int blocksToConfirm, double val, unsigned int bucketindex);

    /** The bucket of a fee rate: the first boundary not below it. */
    unsigned int BucketIndex(double val) const { return bucketMap.lower_bound(val)->second; }

    /** Files a new transaction; returns its bucket. */
    unsigned int NewTx(unsigned int nBlockHeight, double val);

    /** Forgets a transaction that entered at `entryHeight`, counting a
     *  failure unless `inBlock`. */
    void removeTx(unsigned int entryHeight, unsigned int nBestSeenHeight, unsigned int bucketIndex, bool inBlock);

    /** Decays every count by one block. */
    void UpdateMovingAverages();

    /** The median fee rate of the cheapest bucket range (walking down from
     *  the highest) whose success rate within `confTarget` still reaches
     *  `successBreakPoint`, given enough data; -1 when none does. */
    double EstimateMedianVal(int confTarget, double sufficientTxVal, double successBreakPoint,
                             unsigned int nBlockHeight, EstimationResult* result = nullptr) const;

    /** The largest target tracked: periods times scale. */
    unsigned int GetMaxConfirms() const { return scale * confAvg.size(); }

    void Write(CAutoFile& fileout) const;

    /** Reads one statistics record; throws std::runtime_error on bad
     *  content. */
    void Read(CAutoFile& filein, int nFileVersion, size_t numBuckets);
};

TxConfirmStats::TxConfirmStats(const std::vector<double>& defaultBuckets,
                               const std::map<double, unsigned int>& defaultBucketMap, unsigned int maxPeriods,
                               double _decay, unsigned int _scale)
    : buckets(defaultBuckets), bucketMap(defaultBucketMap), decay(_decay), scale(_scale)
{
    assert(_scale != 0);
    confAvg.resize(maxPeriods);
    failAvg.resize(maxPeriods);
    for (unsigned int i = 0; i < maxPeriods; i++) {
        confAvg[i].resize(buckets.size());
        failAvg[i].resize(buckets.size());
    }

    txCtAvg.resize(buckets.size());
    m_feerate_avg.resize(buckets.size());

    resizeInMemoryCounters(buckets.size());
}

void TxConfirmStats::resizeInMemoryCounters(size_t newbuckets)
{
    // The ring must be able to hold transactions that wait GetMaxConfirms
    // blocks.
    unconfTxs.resize(GetMaxConfirms());
    for (unsigned int i = 0; i < unconfTxs.size(); i++) unconfTxs[i].resize(newbuckets);
    oldUnconfTxs.resize(newbuckets);
}

void TxConfirmStats::ClearCurrent(unsigned int nBlockHeight)
{
    for (unsigned int j = 0; j < buckets.size(); j++) {
        oldUnconfTxs[j] += unconfTxs[nBlockHeight % unconfTxs.size()][j];
        unconfTxs[nBlockHeight % unconfTxs.size()][j] = 0;
    }
}

void TxConfirmStats::Record(int blocksToConfirm, double val, unsigned int bucketindex)
{
    // A transaction confirmed in its own entry block is not counted.
    if (blocksToConfirm < 1) return;
    const int periodsToConfirm = (blocksToConfirm + scale - 1) / scale;
    for (size_t i = periodsToConfirm; i <= confAvg.size(); i++) confAvg[i - 1][bucketindex]++;
    txCtAvg[bucketindex]++;
    m_feerate_avg[bucketindex] += val;
    m_all_zero = false;
}

void TxConfirmStats::UpdateMovingAverages()
{
    assert(confAvg.size() == failAvg.size());
    if (m_all_zero) return;
    for (unsigned int j = 0; j < buckets.size(); j++) {
        for (unsigned int i = 0; i < confAvg.size(); i++) {
            confAvg[i][j] *= decay;
            failAvg[i][j] *= decay;
        }
        m_feerate_avg[j] *= decay;
        txCtAvg[j] *= decay;
    }
}

double TxConfirmStats::EstimateMedianVal(int confTarget, double sufficientTxVal, double successBreakPoint,
                                         unsigned int nBlockHeight, EstimationResult* result) const
{
    // Counters for a bucket (or range of buckets).
    double nConf = 0;   // transactions confirmed within the target
    double totalNum = 0; // total transactions ever confirmed
    int extraNum = 0;   // transactions still in the pool for the target or longer
    double failNum = 0; // transactions that left the pool unconfirmed after the target
    const int periodTarget = (confTarget + scale - 1) / scale;
    const int maxbucketindex = buckets.size() - 1;

    // Walk from the highest fee rate down, combining buckets until a range
    // has enough data to judge; a range that passes becomes the best so far
    // and the walk starts a new range below it. The first range that fails
    // ends the passing streak, but accumulation continues so the failure is
    // reported over the widest range.
    unsigned int curNearBucket = maxbucketindex;
    unsigned int bestNearBucket = maxbucketindex;
    unsigned int curFarBucket = maxbucketindex;
    unsigned int bestFarBucket = maxbucketindex;

    bool foundAnswer = false;
    const unsigned int bins = unconfTxs.size();
    bool newBucketRange = true;
    bool passing = true;
    EstimatorBucket passBucket;
    EstimatorBucket failBucket;

    for (int bucket = maxbucketindex; bucket >= 0; --bucket) {
        if (newBucketRange) {
            curNearBucket = bucket;
            newBucketRange = false;
        }
        curFarBucket = bucket;
        nConf += confAvg[periodTarget - 1][bucket];
        totalNum += txCtAvg[bucket];
        failNum += failAvg[periodTarget - 1][bucket];
        for (unsigned int confct = confTarget; confct < GetMaxConfirms(); confct++) {
            extraNum += unconfTxs[(nBlockHeight - confct) % bins][bucket];
        }
        extraNum += oldUnconfTxs[bucket];

        // Enough data in the range to judge it? (A decayed count of
        // sufficientTxVal per block in steady state.)
        if (totalNum >= sufficientTxVal / (1 - decay)) {
            const double curPct = nConf / (totalNum + failNum + extraNum);

            if (curPct < successBreakPoint) {
                if (passing) {
                    // Record the first failing range.
                    const unsigned int failMinBucket = std::min(curNearBucket, curFarBucket);
                    const unsigned int failMaxBucket = std::max(curNearBucket, curFarBucket);
                    failBucket.start = failMinBucket ? buckets[failMinBucket - 1] : 0;
                    failBucket.end = buckets[failMaxBucket];
                    failBucket.withinTarget = nConf;
                    failBucket.totalConfirmed = totalNum;
                    failBucket.inMempool = extraNum;
                    failBucket.leftMempool = failNum;
                    passing = false;
                }
                continue;
            } else {
                // This range passes: it is the best so far. Reset the
                // counters for the next range.
                failBucket = EstimatorBucket();
                foundAnswer = true;
                passing = true;
                passBucket.withinTarget = nConf;
                nConf = 0;
                passBucket.totalConfirmed = totalNum;
                totalNum = 0;
                passBucket.inMempool = extraNum;
                passBucket.leftMempool = failNum;
                failNum = 0;
                extraNum = 0;
                bestNearBucket = curNearBucket;
                bestFarBucket = curFarBucket;
                newBucketRange = true;
            }
        }
    }

    double median = -1;
    double txSum = 0;

    // The estimate is the median fee rate of the confirmed transactions in
    // the best range: the bucket that holds the median, and within it the
    // bucket's average fee rate.
    const unsigned int minBucket = std::min(bestNearBucket, bestFarBucket);
    const unsigned int maxBucket = std::max(bestNearBucket, bestFarBucket);
    for (unsigned int j = minBucket; j <= maxBucket; j++) txSum += txCtAvg[j];
    if (foundAnswer && txSum != 0) {
        txSum = txSum / 2;
        for (unsigned int j = minBucket; j <= maxBucket; j++) {
            if (txCtAvg[j] < txSum) {
                txSum -= txCtAvg[j];
            } else {
                // The median lies in this bucket.
                median = m_feerate_avg[j] / txCtAvg[j];
                break;
            }
        }

        passBucket.start = minBucket ? buckets[minBucket - 1] : 0;
        passBucket.end = buckets[maxBucket];
    }

    // The lowest buckets held too little data to judge: report them as the
    // failing range.
    if (passing && !newBucketRange) {
        const unsigned int failMinBucket = std::min(curNearBucket, curFarBucket);
        const unsigned int failMaxBucket = std::max(curNearBucket, curFarBucket);
        failBucket.start = failMinBucket ? buckets[failMinBucket - 1] : 0;
        failBucket.end = buckets[failMaxBucket];
        failBucket.withinTarget = nConf;
        failBucket.totalConfirmed = totalNum;
        failBucket.inMempool = extraNum;
        failBucket.leftMempool = failNum;
    }

    float passed_within_target_perc = 0.0;
    float failed_within_target_perc = 0.0;
    if ((passBucket.totalConfirmed + passBucket.inMempool + passBucket.leftMempool)) {
        passed_within_target_perc = 100 * passBucket.withinTarget /
                                    (passBucket.totalConfirmed + passBucket.inMempool + passBucket.leftMempool);
    }
    if ((failBucket.totalConfirmed + failBucket.inMempool + failBucket.leftMempool)) {
        failed_within_target_perc = 100 * failBucket.withinTarget /
                                    (failBucket.totalConfirmed + failBucket.inMempool + failBucket.leftMempool);
    }

    LogPrint(BCLog::ESTIMATEFEE,
             "FeeEst: %d > %.0f%% decay %.5f: feerate: %g from (%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out) Fail: "
             "(%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out)\n",
             confTarget, 100.0 * successBreakPoint, decay, median, passBucket.start, passBucket.end,
             passed_within_target_perc, passBucket.withinTarget, passBucket.totalConfirmed, passBucket.inMempool,
             passBucket.leftMempool, failBucket.start, failBucket.end, failed_within_target_perc,
             failBucket.withinTarget, failBucket.totalConfirmed, failBucket.inMempool, failBucket.leftMempool);

    if (result) {
        result->pass = passBucket;
        result->fail = failBucket;
        result->decay = decay;
        result->scale = scale;
    }
    return median;
}

void TxConfirmStats::Write(CAutoFile& fileout) const
{
    fileout << decay;
    fileout << scale;
    fileout << m_feerate_avg;
    fileout << txCtAvg;
    fileout << confAvg;
    fileout << failAvg;
}

void TxConfirmStats::Read(CAutoFile& filein, int nFileVersion, size_t numBuckets)
{
    // Read into locals and check everything before anything is replaced.
    double file_decay = 0;
    filein >> file_decay;
    // Written as !(0 < d < 1) so that a NaN is refused too.
    if (!(file_decay > 0 && file_decay < 1)) {
        throw std::runtime_error("Corrupt estimates file. Decay must be between 0 and 1 (non-inclusive)");
    }
    unsigned int file_scale = 0;
    filein >> file_scale;
    if (file_scale == 0) throw std::runtime_error("Corrupt estimates file. Scale must be non-zero");

    std::vector<double> file_feerate_avg;
    filein >> file_feerate_avg;
    if (file_feerate_avg.size() != numBuckets) {
        throw std::runtime_error("Corrupt estimates file. Mismatch in feerate average bucket count");
    }
    std::vector<double> file_tx_ct_avg;
    filein >> file_tx_ct_avg;
    if (file_tx_ct_avg.size() != numBuckets) {
        throw std::runtime_error("Corrupt estimates file. Mismatch in tx count bucket count");
    }

    std::vector<std::vector<double>> file_conf_avg;
    filein >> file_conf_avg;
    const uint64_t maxPeriods = file_conf_avg.size();
    // In 64 bits the product cannot wrap: the scale is a 32-bit value and
    // the period count is bounded by what the stream can hold.
    const uint64_t maxConfirms = uint64_t{file_scale} * maxPeriods;
    if (maxConfirms <= 0 || maxConfirms > MAX_FILE_CONFIRMS) {
        throw std::runtime_error(
            "Corrupt estimates file.  Must maintain estimates for between 1 and 1008 (one week) confirms");
    }
    for (unsigned int i = 0; i < maxPeriods; i++) {
        if (file_conf_avg[i].size() != numBuckets) {
            throw std::runtime_error("Corrupt estimates file. Mismatch in feerate conf average bucket count");
        }
    }

    std::vector<std::vector<double>> file_fail_avg;
    filein >> file_fail_avg;
    if (maxPeriods != file_fail_avg.size()) {
        throw std::runtime_error("Corrupt estimates file. Mismatch in confirms tracked for failures");
    }
    for (unsigned int i = 0; i < maxPeriods; i++) {
        if (file_fail_avg[i].size() != numBuckets) {
            throw std::runtime_error("Corrupt estimates file. Mismatch in one of failure average bucket counts");
        }
    }

    // Counts are decayed sums of non-negative increments and fee rates are
    // positive: anything else (a NaN included) would reach the estimates.
    // Finite values may still be huge, and their quotient infinite: the
    // estimate is rounded and held within the 64-bit range.
    const auto valid_count = [](double v) { return std::isfinite(v) && v >= 0; };
    const auto all_valid = [&](const std::vector<double>& values) {
        return std::all_of(values.begin(), values.end(), valid_count);
    };
    bool values_valid = all_valid(file_feerate_avg) && all_valid(file_tx_ct_avg);
    for (const auto& row : file_conf_avg) values_valid = values_valid && all_valid(row);
    for (const auto& row : file_fail_avg) values_valid = values_valid && all_valid(row);
    if (!values_valid) {
        throw std::runtime_error("Corrupt estimates file. Statistics must be finite and non-negative");
    }

    decay = file_decay;
    scale = file_scale;
    m_feerate_avg = std::move(file_feerate_avg);
    txCtAvg = std::move(file_tx_ct_avg);
    confAvg = std::move(file_conf_avg);
    failAvg = std::move(file_fail_avg);
    const auto all_zero = [](const std::vector<double>& values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return v == 0; });
    };
    m_all_zero = all_zero(m_feerate_avg) && all_zero(txCtAvg);
    for (const auto& row : confAvg) m_all_zero = m_all_zero && all_zero(row);
    for (const auto& row : failAvg) m_all_zero = m_all_zero && all_zero(row);

    // The ring is not stored; it restarts empty with the file's size.
    resizeInMemoryCounters(numBuckets);

    LogPrint(BCLog::ESTIMATEFEE, "Reading estimates: %u buckets counting confirms up to %u blocks\n", numBuckets,
             maxConfirms);
}

unsigned int TxConfirmStats::NewTx(unsigned int nBlockHeight, double val)
{
    const unsigned int bucketindex = BucketIndex(val);
    const unsigned int blockIndex = nBlockHeight % unconfTxs.size();
    unconfTxs[blockIndex][bucketindex]++;
    return bucketindex;
}

void TxConfirmStats::removeTx(unsigned int entryHeight, unsigned int nBestSeenHeight, unsigned int bucketindex,
                              bool inBlock)
{
    // nBestSeenHeight is 0 only before the first block; then every tracked
    // transaction is in the current slot.
    int blocksAgo = nBestSeenHeight - entryHeight;
    if (nBestSeenHeight == 0) blocksAgo = 0;
    if (blocksAgo < 0) {
        LogPrint(BCLog::ESTIMATEFEE, "Blockpolicy error, blocks ago is negative for mempool tx\n");
        return;
    }

    if (blocksAgo >= (int)unconfTxs.size()) {
        if (oldUnconfTxs[bucketindex] > 0) {
            oldUnconfTxs[bucketindex]--;
        } else {
            LogPrint(BCLog::ESTIMATEFEE, "Blockpolicy error, mempool tx removed from >25 blocks,bucketIndex=%u already\n",
                     bucketindex);
        }
    } else {
        const unsigned int blockIndex = entryHeight % unconfTxs.size();
        if (unconfTxs[blockIndex][bucketindex] > 0) {
            unconfTxs[blockIndex][bucketindex]--;
        } else {
            LogPrint(BCLog::ESTIMATEFEE, "Blockpolicy error, mempool tx removed from blockIndex=%u,bucketIndex=%u already\n",
                     blockIndex, bucketindex);
        }
    }
    if (!inBlock && (unsigned int)blocksAgo >= scale) {
        // Only counts as a failure once it waited at least one period.
        assert(scale != 0);
        const unsigned int periodsAgo = blocksAgo / scale;
        for (size_t i = 0; i < periodsAgo && i < failAvg.size(); i++) failAvg[i][bucketindex]++;
        if (periodsAgo > 0 && !failAvg.empty()) m_all_zero = false;
    }
}

// ---------------------------------------------------------------------------
// The estimator

namespace {

// The fee rate an entry is filed under: the fee without the extension-block
// part, per 1000 virtual bytes; prioritisation plays no part.
double EntryFeeRate(const CTxMemPoolEntry& entry)
{
    const CFeeRate feeRate(entry.GetFee(), entry.GetTxSize(), entry.GetZODEWeight());
    return feeRate.GetFeePerK();
}

}  // namespace

bool CBlockPolicyEstimator::removeTx(uint256 hash, bool inBlock)
{
    LOCK(m_cs_fee_estimator);
    const auto pos = mapMemPoolTxs.find(hash);
    if (pos == mapMemPoolTxs.end()) return false;
    feeStats->removeTx(pos->second.blockHeight, nBestSeenHeight, pos->second.bucketIndex, inBlock);
    shortStats->removeTx(pos->second.blockHeight, nBestSeenHeight, pos->second.bucketIndex, inBlock);
    longStats->removeTx(pos->second.blockHeight, nBestSeenHeight, pos->second.bucketIndex, inBlock);
    mapMemPoolTxs.erase(pos);
    return true;
}

CBlockPolicyEstimator feeEstimator;

CBlockPolicyEstimator::CBlockPolicyEstimator()
    : nBestSeenHeight(0), firstRecordedHeight(0), historicalFirst(0), historicalBest(0), trackedTxs(0), untrackedTxs(0)
{
    static_assert(MIN_BUCKET_FEERATE > 0, "Min feerate must be nonzero");
    size_t bucketIndex = 0;
    for (double bucketBoundary = MIN_BUCKET_FEERATE; bucketBoundary <= MAX_BUCKET_FEERATE;
         bucketBoundary *= FEE_SPACING, bucketIndex++) {
        buckets.push_back(bucketBoundary);
        bucketMap[bucketBoundary] = bucketIndex;
    }
    buckets.push_back(INF_FEERATE);
    bucketMap[INF_FEERATE] = bucketIndex;
    assert(bucketMap.size() == buckets.size());

    feeStats = std::make_unique<TxConfirmStats>(buckets, bucketMap, MED_BLOCK_PERIODS, MED_DECAY, MED_SCALE);
    shortStats = std::make_unique<TxConfirmStats>(buckets, bucketMap, SHORT_BLOCK_PERIODS, SHORT_DECAY, SHORT_SCALE);
    longStats = std::make_unique<TxConfirmStats>(buckets, bucketMap, LONG_BLOCK_PERIODS, LONG_DECAY, LONG_SCALE);
}

CBlockPolicyEstimator::~CBlockPolicyEstimator() = default;

void CBlockPolicyEstimator::processTransaction(const CTxMemPoolEntry& entry, bool validFeeEstimate)
{
    LOCK(m_cs_fee_estimator);
    const unsigned int txHeight = entry.GetHeight();
    const uint256& hash = entry.GetTx().GetHash();
    if (mapMemPoolTxs.count(hash)) {
        LogPrint(BCLog::ESTIMATEFEE, "Blockpolicy error mempool tx %s already being tracked\n", hash.ToString());
        return;
    }

    if (txHeight != nBestSeenHeight) {
        // Ignore transactions entering while the estimator is out of step
        // with the chain: their wait would be miscounted.
        return;
    }

    // Only transactions admission judged fit for estimation count.
    if (!validFeeEstimate) {
        untrackedTxs++;
        return;
    }
    trackedTxs++;

    const double feeRate = EntryFeeRate(entry);

    TxStatsInfo& info = mapMemPoolTxs[hash];
    info.blockHeight = txHeight;
    const unsigned int bucketIndex = feeStats->NewTx(txHeight, feeRate);
    info.bucketIndex = bucketIndex;
    [[maybe_unused]] const unsigned int bucketIndex2 = shortStats->NewTx(txHeight, feeRate);
    assert(bucketIndex == bucketIndex2);
    [[maybe_unused]] const unsigned int bucketIndex3 = longStats->NewTx(txHeight, feeRate);
    assert(bucketIndex == bucketIndex3);
}

bool CBlockPolicyEstimator::processBlockTx(unsigned int nBlockHeight, const CTxMemPoolEntry* entry)
{
    AssertLockHeld(m_cs_fee_estimator);
    if (!removeTx(entry->GetTx().GetHash(), true)) {
        // Not tracked: it entered while the estimator was out of step.
        return false;
    }

    // How many blocks it took to be included, counting the including block.
    const int blocksToConfirm = nBlockHeight - entry->GetHeight();
    if (blocksToConfirm <= 0) {
        // A block at or below the entry height: nothing sensible to record.
        LogPrint(BCLog::ESTIMATEFEE, "Blockpolicy error Transaction had negative blocksToConfirm\n");
        return false;
    }

    // The three horizons share the boundaries: one lookup serves all.
    const double feeRate = EntryFeeRate(*entry);
    const unsigned int bucketIndex = feeStats->BucketIndex(feeRate);
    feeStats->Record(blocksToConfirm, feeRate, bucketIndex);
    shortStats->Record(blocksToConfirm, feeRate, bucketIndex);
    longStats->Record(blocksToConfirm, feeRate, bucketIndex);
    return true;
}

void CBlockPolicyEstimator::processBlock(unsigned int nBlockHeight, std::vector<const CTxMemPoolEntry*>& entries)
{
    LOCK(m_cs_fee_estimator);
    if (nBlockHeight <= nBestSeenHeight) {
        // Side chains and reorganisations: the estimator only moves forward,
        // so a block it has passed is ignored (a transaction that was mined,
        // returned and mined again would skew the estimates).
        return;
    }

    // Set before removing transactions, so their ring slots are found.
    nBestSeenHeight = nBlockHeight;

    // Clear the ring slot the new block reuses, then decay.
    feeStats->ClearCurrent(nBlockHeight);
    shortStats->ClearCurrent(nBlockHeight);
    longStats->ClearCurrent(nBlockHeight);

    feeStats->UpdateMovingAverages();
    shortStats->UpdateMovingAverages();
    longStats->UpdateMovingAverages();

    unsigned int countedTxs = 0;
    for (const CTxMemPoolEntry* entry : entries) {
        if (processBlockTx(nBlockHeight, entry)) countedTxs++;
    }

    if (firstRecordedHeight == 0 && countedTxs > 0) {
        firstRecordedHeight = nBestSeenHeight;
        LogPrint(BCLog::ESTIMATEFEE, "Blockpolicy first recorded height %u\n", firstRecordedHeight);
    }

    LogPrint(BCLog::ESTIMATEFEE,
             "Blockpolicy estimates updated by %u of %u block txs, since last block %u of %u tracked, mempool map size "
             "%u, max target %u from %s\n",
             countedTxs, entries.size(), trackedTxs, trackedTxs + untrackedTxs, mapMemPoolTxs.size(),
             MaxUsableEstimate(), HistoricalBlockSpan() > BlockSpan() ? "historical" : "current");

    trackedTxs = 0;
    untrackedTxs = 0;
}

CFeeRate CBlockPolicyEstimator::estimateFee(int confTarget) const
{
    // A target of 1 has no meaning: the next block is the earliest any
    // transaction confirms in.
    if (confTarget <= 1) return CFeeRate(0);
    return estimateRawFee(confTarget, DOUBLE_SUCCESS_PCT, FeeEstimateHorizon::MED_HALFLIFE);
}

CFeeRate CBlockPolicyEstimator::estimateRawFee(int confTarget, double successThreshold, FeeEstimateHorizon horizon,
                                               EstimationResult* result) const
{
    TxConfirmStats* stats = nullptr;
    double sufficientTxs = SUFFICIENT_FEETXS;
    switch (horizon) {
    case FeeEstimateHorizon::SHORT_HALFLIFE:
        stats = shortStats.get();
        sufficientTxs = SUFFICIENT_TXS_SHORT;
        break;
    case FeeEstimateHorizon::MED_HALFLIFE:
        stats = feeStats.get();
        break;
    case FeeEstimateHorizon::LONG_HALFLIFE:
        stats = longStats.get();
        break;
    default:
        throw std::out_of_range("CBlockPolicyEstimator::estimateRawFee unknown FeeEstimateHorizon");
    }

    LOCK(m_cs_fee_estimator);
    // Return failure if the target is out of range or the threshold above 1.
    if (confTarget <= 0 || (unsigned int)confTarget > stats->GetMaxConfirms()) return CFeeRate(0);
    if (successThreshold > 1) return CFeeRate(0);

    const double median = stats->EstimateMedianVal(confTarget, sufficientTxs, successThreshold, nBestSeenHeight, result);

    if (median < 0) return CFeeRate(0);

    return FeeRateFromDouble(median);
}

unsigned int CBlockPolicyEstimator::HighestTargetTracked(FeeEstimateHorizon horizon) const
{
    LOCK(m_cs_fee_estimator);
    switch (horizon) {
    case FeeEstimateHorizon::SHORT_HALFLIFE:
        return shortStats->GetMaxConfirms();
    case FeeEstimateHorizon::MED_HALFLIFE:
        return feeStats->GetMaxConfirms();
    case FeeEstimateHorizon::LONG_HALFLIFE:
        return longStats->GetMaxConfirms();
    default:
        throw std::out_of_range("CBlockPolicyEstimator::HighestTargetTracked unknown FeeEstimateHorizon");
    }
}

unsigned int CBlockPolicyEstimator::BlockSpan() const
{
    if (firstRecordedHeight == 0) return 0;
    assert(nBestSeenHeight >= firstRecordedHeight);
    return nBestSeenHeight - firstRecordedHeight;
}

unsigned int CBlockPolicyEstimator::HistoricalBlockSpan() const
{
    if (historicalFirst == 0) return 0;
    assert(historicalBest >= historicalFirst);
    if (nBestSeenHeight - historicalBest > OLDEST_ESTIMATE_HISTORY) return 0;
    return historicalBest - historicalFirst;
}

unsigned int CBlockPolicyEstimator::MaxUsableEstimate() const
{
    // Estimates need at least twice their target in blocks of history.
    return std::min(longStats->GetMaxConfirms(), std::max(BlockSpan(), HistoricalBlockSpan()) / 2);
}

double CBlockPolicyEstimator::estimateCombinedFee(unsigned int confTarget, double successThreshold,
                                                  bool checkShorterHorizon, EstimationResult* result) const
{
    double estimate = -1;
    if (confTarget >= 1 && confTarget <= longStats->GetMaxConfirms()) {
        // Find the estimate from the shortest horizon that covers the target.
        if (confTarget <= shortStats->GetMaxConfirms()) {
            estimate = shortStats->EstimateMedianVal(confTarget, SUFFICIENT_TXS_SHORT, successThreshold,
                                                     nBestSeenHeight, result);
        } else if (confTarget <= feeStats->GetMaxConfirms()) {
            estimate = feeStats->EstimateMedianVal(confTarget, SUFFICIENT_FEETXS, successThreshold, nBestSeenHeight,
                                                   result);
        } else {
            estimate = longStats->EstimateMedianVal(confTarget, SUFFICIENT_FEETXS, successThreshold, nBestSeenHeight,
                                                    result);
        }
        if (checkShorterHorizon) {
            EstimationResult tempResult;
            // A cheaper answer from a shorter horizon's largest target also
            // answers the longer target.
            if (confTarget > feeStats->GetMaxConfirms()) {
                const double medMax = feeStats->EstimateMedianVal(feeStats->GetMaxConfirms(), SUFFICIENT_FEETXS,
                                                                  successThreshold, nBestSeenHeight, &tempResult);
                if (medMax > 0 && (estimate == -1 || medMax < estimate)) {
                    estimate = medMax;
                    if (result) *result = tempResult;
                }
            }
            if (confTarget > shortStats->GetMaxConfirms()) {
                const double shortMax = shortStats->EstimateMedianVal(shortStats->GetMaxConfirms(),
                                                                      SUFFICIENT_TXS_SHORT, successThreshold,
                                                                      nBestSeenHeight, &tempResult);
                if (shortMax > 0 && (estimate == -1 || shortMax < estimate)) {
                    estimate = shortMax;
                    if (result) *result = tempResult;
                }
            }
        }
    }
    return estimate;
}

double CBlockPolicyEstimator::estimateConservativeFee(unsigned int doubleTarget, EstimationResult* result) const
{
    double estimate = -1;
    EstimationResult tempResult;
    // The horizons' limits come from the file and need not rise from short
    // to long: each horizon is asked only for targets it tracks.
    if (doubleTarget <= shortStats->GetMaxConfirms() && doubleTarget <= feeStats->GetMaxConfirms()) {
        estimate = feeStats->EstimateMedianVal(doubleTarget, SUFFICIENT_FEETXS, DOUBLE_SUCCESS_PCT, nBestSeenHeight,
                                               result);
    }
    if (doubleTarget <= feeStats->GetMaxConfirms() && doubleTarget <= longStats->GetMaxConfirms()) {
        const double longEstimate = longStats->EstimateMedianVal(doubleTarget, SUFFICIENT_FEETXS, DOUBLE_SUCCESS_PCT,
                                                                 nBestSeenHeight, &tempResult);
        if (longEstimate > estimate) {
            estimate = longEstimate;
            if (result) *result = tempResult;
        }
    }
    return estimate;
}

CFeeRate CBlockPolicyEstimator::estimateSmartFee(int confTarget, FeeCalculation* feeCalc, bool conservative) const
{
    LOCK(m_cs_fee_estimator);

    if (feeCalc) {
        feeCalc->desiredTarget = confTarget;
        feeCalc->returnedTarget = confTarget;
    }

    double median = -1;
    EstimationResult tempResult;

    // Return failure if the target is out of range.
    if (confTarget <= 0 || (unsigned int)confTarget > longStats->GetMaxConfirms()) return CFeeRate(0);

    // The next block is the earliest any transaction confirms in.
    if (confTarget == 1) confTarget = 2;

    const unsigned int maxUsableEstimate = MaxUsableEstimate();
    if ((unsigned int)confTarget > maxUsableEstimate) confTarget = maxUsableEstimate;
    if (feeCalc) feeCalc->returnedTarget = confTarget;

    if (confTarget <= 1) return CFeeRate(0);  // too little history

    assert(confTarget > 0);
    // The largest of three estimates: half the target at 60%, the target
    // at 85% and twice the target at 95%. The shorter-horizon check on the
    // first two guards against a rising fee market the longer horizons
    // have not caught up with; the double target skips it unless
    // conservative.
    const double halfEst = estimateCombinedFee(confTarget / 2, HALF_SUCCESS_PCT, true, &tempResult);
    if (feeCalc) {
        feeCalc->est = tempResult;
        feeCalc->reason = FeeReason::HALF_ESTIMATE;
    }
    median = halfEst;
    const double actualEst = estimateCombinedFee(confTarget, SUCCESS_PCT, true, &tempResult);
    if (actualEst > median) {
        median = actualEst;
        if (feeCalc) {
            feeCalc->est = tempResult;
            feeCalc->reason = FeeReason::FULL_ESTIMATE;
        }
    }
    const double doubleEst = estimateCombinedFee(2 * confTarget, DOUBLE_SUCCESS_PCT, !conservative, &tempResult);
    if (doubleEst > median) {
        median = doubleEst;
        if (feeCalc) {
            feeCalc->est = tempResult;
            feeCalc->reason = FeeReason::DOUBLE_ESTIMATE;
        }
    }

    if (conservative || median == -1) {
        const double consEst = estimateConservativeFee(2 * confTarget, &tempResult);
        if (consEst > median) {
            median = consEst;
            if (feeCalc) {
                feeCalc->est = tempResult;
                feeCalc->reason = FeeReason::CONSERVATIVE;
            }
        }
    }

    if (median < 0) return CFeeRate(0);  // error condition

    return FeeRateFromDouble(median);
}

void CBlockPolicyEstimator::FlushUnconfirmed()
{
    const int64_t startclear = GetTimeMicros();
    LOCK(m_cs_fee_estimator);
    const size_t num_entries = mapMemPoolTxs.size();
    // Every transaction still waiting counts as unconfirmed for the periods
    // it waited.
    while (!mapMemPoolTxs.empty()) {
        const auto mi = mapMemPoolTxs.begin();
        removeTx(mi->first, false);  // this erases mi
    }
    const int64_t endclear = GetTimeMicros();
    LogPrint(BCLog::ESTIMATEFEE, "Recorded %u unconfirmed txs from mempool in %gs\n", num_entries,
             (endclear - startclear) * 0.000001);
}

// ---------------------------------------------------------------------------
// The file

bool CBlockPolicyEstimator::Write(CAutoFile& fileout) const
{
    try {
        LOCK(m_cs_fee_estimator);
        fileout << OLDEST_READABLE_FILE_VERSION;  // version required to read
        fileout << CLIENT_VERSION;                // version that wrote the file
        fileout << nBestSeenHeight;
        // This run's blocks become the next run's history when they cover
        // more than half the history loaded at start.
        if (BlockSpan() > HistoricalBlockSpan() / 2) {
            fileout << firstRecordedHeight << nBestSeenHeight;
        } else {
            fileout << historicalFirst << historicalBest;
        }
        fileout << buckets;
        feeStats->Write(fileout);
        shortStats->Write(fileout);
        longStats->Write(fileout);
    } catch (const std::exception&) {
        LogPrintf("CBlockPolicyEstimator::Write(): unable to write policy estimator data (non-fatal)\n");
        return false;
    }
    return true;
}

bool CBlockPolicyEstimator::Read(CAutoFile& filein)
{
    try {
        LOCK(m_cs_fee_estimator);
        int nVersionRequired = 0;
        int nVersionThatWrote = 0;
        filein >> nVersionRequired >> nVersionThatWrote;
        if (nVersionRequired > CLIENT_VERSION) {
            return error("CBlockPolicyEstimator::Read(): up-version (%d) fee estimate file", nVersionRequired);
        }

        // Read the fields shared by every version before deciding what to
        // do with the rest.
        unsigned int nFileBestSeenHeight = 0;
        filein >> nFileBestSeenHeight;

        if (nVersionRequired < OLDEST_READABLE_FILE_VERSION) {
            LogPrintf("%s: incompatible old fee estimation data (non-fatal). Version: %d\n", __func__,
                      nVersionRequired);
            return true;
        }

        unsigned int nFileHistoricalFirst = 0;
        unsigned int nFileHistoricalBest = 0;
        filein >> nFileHistoricalFirst >> nFileHistoricalBest;
        if (nFileHistoricalFirst > nFileHistoricalBest || nFileHistoricalBest > nFileBestSeenHeight) {
            throw std::runtime_error("Corrupt estimates file. Historical block range for estimates is invalid");
        }

        std::vector<double> fileBuckets;
        filein >> fileBuckets;
        const size_t numBuckets = fileBuckets.size();
        if (numBuckets <= 1 || numBuckets > 1000) {
            throw std::runtime_error("Corrupt estimates file. Must have between 2 and 1000 feerate buckets");
        }
        // Every lookup finds a rate's bucket as the first boundary not below
        // it and takes each boundary to name one bucket: the boundaries must
        // rise strictly to the catch-all 1e99, and a NaN or a negative one
        // would break that order.
        for (size_t i = 0; i < numBuckets; ++i) {
            if (!std::isfinite(fileBuckets[i]) || fileBuckets[i] < 0 ||
                (i > 0 && !(fileBuckets[i - 1] < fileBuckets[i]))) {
                throw std::runtime_error(
                    "Corrupt estimates file. Feerate buckets must be finite, non-negative and strictly ascending");
            }
        }
        if (fileBuckets.back() != INF_FEERATE) {
            throw std::runtime_error("Corrupt estimates file. The last feerate bucket must be 1e99");
        }

        // The statistics refer to the file's buckets; build them over the
        // new boundaries, and swap everything in only once all three read.
        std::vector<double> newBuckets = std::move(fileBuckets);
        std::map<double, unsigned int> newBucketMap;
        for (unsigned int i = 0; i < newBuckets.size(); i++) newBucketMap[newBuckets[i]] = i;

        std::unique_ptr<TxConfirmStats> fileFeeStats(
            new TxConfirmStats(buckets, bucketMap, MED_BLOCK_PERIODS, MED_DECAY, MED_SCALE));
        std::unique_ptr<TxConfirmStats> fileShortStats(
            new TxConfirmStats(buckets, bucketMap, SHORT_BLOCK_PERIODS, SHORT_DECAY, SHORT_SCALE));
        std::unique_ptr<TxConfirmStats> fileLongStats(
            new TxConfirmStats(buckets, bucketMap, LONG_BLOCK_PERIODS, LONG_DECAY, LONG_SCALE));
        fileFeeStats->Read(filein, nVersionThatWrote, numBuckets);
        fileShortStats->Read(filein, nVersionThatWrote, numBuckets);
        fileLongStats->Read(filein, nVersionThatWrote, numBuckets);

        // All three read: replace the statistics. They hold references to
        // the estimator's bucket members, whose contents change in place.
        buckets = std::move(newBuckets);
        bucketMap = std::move(newBucketMap);

        feeStats = std::move(fileFeeStats);
        shortStats = std::move(fileShortStats);
        longStats = std::move(fileLongStats);

        nBestSeenHeight = nFileBestSeenHeight;
        historicalFirst = nFileHistoricalFirst;
        historicalBest = nFileHistoricalBest;
    } catch (const std::exception& e) {
        LogPrintf("CBlockPolicyEstimator::Read(): unable to read policy estimator data (non-fatal): %s\n", e.what());
        return false;
    }
    return true;
}

bool ReadFeeEstimates(CBlockPolicyEstimator& estimator, const fs::path& path)
{
    CAutoFile est_filein(fsbridge::fopen(path, "rb"), SER_DISK, CLIENT_VERSION);
    // A missing file is not an error: the estimator starts empty and the
    // file is written at shutdown.
    if (est_filein.IsNull()) return true;
    return estimator.Read(est_filein);
}

bool WriteFeeEstimates(const CBlockPolicyEstimator& estimator, const fs::path& path)
{
    // Never truncate the only copy: a failed or interrupted write would lose
    // the estimates. Write a new file, sync it, then move it into place.
    fs::path path_tmp = path;
    path_tmp += ".new";

    bool written = false;
    {
        CAutoFile est_fileout(fsbridge::fopen(path_tmp, "wb"), SER_DISK, CLIENT_VERSION);
        if (!est_fileout.IsNull()) {
            written = estimator.Write(est_fileout) && FileCommit(est_fileout.Get());
        }
    }
    if (!written || !RenameOver(path_tmp, path)) {
        LogPrintf("%s: Failed to write fee estimates to %s\n", __func__, path.string());
        boost::system::error_code ec;
        fs::remove(path_tmp, ec);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The fee filter

FeeFilterRounder::FeeFilterRounder(const CFeeRate& minIncrementalFee)
{
    const CAmount minFeeLimit = std::max(CAmount(1), minIncrementalFee.GetFeePerK() / 2);
    feeset.insert(0);
    for (double bucketBoundary = minFeeLimit; bucketBoundary <= MAX_FILTER_FEERATE;
         bucketBoundary *= FEE_FILTER_SPACING) {
        feeset.insert(bucketBoundary);
    }
}

CAmount FeeFilterRounder::round(CAmount currentMinFee)
{
    std::set<double>::iterator it = feeset.lower_bound(currentMinFee);
    if ((it != feeset.begin() && insecure_rand.rand32() % 3 != 0) || it == feeset.end()) it--;
    return static_cast<CAmount>(*it);
}
