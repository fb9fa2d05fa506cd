// The fee estimator: learns from the node's own memory pool how many blocks
// transactions of each fee rate waited before they were mined, and answers
// which fee rate would have confirmed within a target number of blocks with
// a given probability.
//
// Every transaction that enters the pool while the estimator is in step
// with the chain is filed in a fee-rate bucket; when it is mined its wait is
// recorded, when it leaves unmined after waiting it counts as a failure. All
// counts decay with every block, separately for three horizons (short,
// medium, long). Estimates walk the buckets from the highest fee rate down
// and stop where the share of transactions confirmed in time falls below
// the asked threshold. The statistics survive restarts in
// "fee_estimates.dat".
//
// Also FeeFilterRounder, which blurs the minimum fee rate the node
// announces to its peers.
//
// Thread safety: every public operation of CBlockPolicyEstimator takes its
// recursive lock m_cs_fee_estimator. The pool calls in while holding its own
// lock, so the order is cs_main, the pool's cs, m_cs_fee_estimator.
// FeeFilterRounder has no lock; one thread uses it.
#ifndef QRV_POLICY_FEES_H_
#define QRV_POLICY_FEES_H_

#include <amount.h>
#include <fs.h>
#include <policy/feerate.h>
#include <random.h>
#include <sync.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/fees.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class CAutoFile;
class TxConfirmStats;

/** The file the estimator's statistics are kept in, in the chain's data
 *  directory. */
static const char* const FEE_ESTIMATES_FILENAME = "fee_estimates.dat";

/** The three horizons over which the estimator tracks confirmations. */
enum class FeeEstimateHorizon {
    SHORT_HALFLIFE = 0,
    MED_HALFLIFE = 1,
    LONG_HALFLIFE = 2,
};

/** "short", "medium", "long"; "unknown" for any other value. */
std::string StringForFeeEstimateHorizon(FeeEstimateHorizon horizon);

/** A range of buckets and its counts, as an estimate used it. */
struct EstimatorBucket {
    double start = -1;
    double end = -1;
    double withinTarget = 0;
    double totalConfirmed = 0;
    double inMempool = 0;
    double leftMempool = 0;
};

/** The passing and the failing bucket range of an estimate, with the
 *  horizon's decay and scale. */
struct EstimationResult {
    EstimatorBucket pass;
    EstimatorBucket fail;
    double decay = 0;
    unsigned int scale = 0;
};

/** How a smart estimate was reached. */
struct FeeCalculation {
    EstimationResult est;
    FeeReason reason = FeeReason::NONE;
    int desiredTarget = 0;
    int returnedTarget = 0;
};

class CBlockPolicyEstimator
{
private:
    /** Track confirm delays up to 12 blocks for the short horizon. */
    static constexpr unsigned int SHORT_BLOCK_PERIODS = 12;
    static constexpr unsigned int SHORT_SCALE = 1;
    /** Track confirm delays up to 48 blocks for the medium horizon. */
    static constexpr unsigned int MED_BLOCK_PERIODS = 24;
    static constexpr unsigned int MED_SCALE = 2;
    /** Track confirm delays up to 1008 blocks for the long horizon. */
    static constexpr unsigned int LONG_BLOCK_PERIODS = 42;
    static constexpr unsigned int LONG_SCALE = 24;
    /** Blocks after which history from the file no longer counts. */
    static const unsigned int OLDEST_ESTIMATE_HISTORY = 6 * 1008;

    /** Decay of .962 is a half-life of 18 blocks, about 3 hours at ten
     *  minutes a block. */
    static constexpr double SHORT_DECAY = .962;
    /** Decay of .9952 is a half-life of 144 blocks. */
    static constexpr double MED_DECAY = .9952;
    /** Decay of .99931 is a half-life of 1008 blocks. */
    static constexpr double LONG_DECAY = .99931;

    /** Success rate required for half the target. */
    static constexpr double HALF_SUCCESS_PCT = .6;
    /** Success rate required for the target. */
    static constexpr double SUCCESS_PCT = .85;
    /** Success rate required for twice the target and the conservative estimate. */
    static constexpr double DOUBLE_SUCCESS_PCT = .95;

    /** Data points a bucket range needs per block, medium and long horizons. */
    static constexpr double SUFFICIENT_FEETXS = 0.1;
    /** Data points a bucket range needs per block, short horizon. */
    static constexpr double SUFFICIENT_TXS_SHORT = 0.5;

    /** The lowest bucket boundary, in mottlins per 1000 virtual bytes; the
     *  default minimum relay fee. */
    static constexpr double MIN_BUCKET_FEERATE = 1000;
    /** The highest finite boundary. */
    static constexpr double MAX_BUCKET_FEERATE = 1e7;
    /** The ratio between neighbouring boundaries. */
    static constexpr double FEE_SPACING = 1.05;

public:
    CBlockPolicyEstimator();
    ~CBlockPolicyEstimator();

    CBlockPolicyEstimator(const CBlockPolicyEstimator&) = delete;
    CBlockPolicyEstimator& operator=(const CBlockPolicyEstimator&) = delete;

    /** Records the transactions of a block at `nBlockHeight` that were in the
     *  pool; called before the pool removes them. A block at or below the
     *  last one processed changes nothing. */
    void processBlock(unsigned int nBlockHeight, std::vector<const CTxMemPoolEntry*>& entries);

    /** Files a transaction the pool has just added. It is tracked only when
     *  it entered at the last processed height and `validFeeEstimate` says
     *  it may count. */
    void processTransaction(const CTxMemPoolEntry& entry, bool validFeeEstimate);

    /** Forgets a tracked transaction, counting it as a failure for the
     *  periods it waited unless `inBlock`. False when it was not tracked. */
    bool removeTx(uint256 hash, bool inBlock);

    /** estimateRawFee at 95% on the medium horizon; zero for targets up to 1. */
    CFeeRate estimateFee(int confTarget) const;

    /** The fee rate expected to confirm within `confTarget` blocks, the
     *  largest of the half, full and double target estimates (and, when
     *  `conservative`, the longer-horizon one); zero when there is none.
     *  `feeCalc`, when given, receives the targets and the reason. */
    CFeeRate estimateSmartFee(int confTarget, FeeCalculation* feeCalc, bool conservative) const;

    /** The raw estimate of one horizon at `successThreshold`; zero when
     *  there is none. Throws std::out_of_range for an unknown horizon. */
    CFeeRate estimateRawFee(int confTarget, double successThreshold, FeeEstimateHorizon horizon,
                            EstimationResult* result = nullptr) const;

    /** Writes the statistics in the file format; false after a logged
     *  failure. */
    bool Write(CAutoFile& fileout) const;

    /** Loads statistics written by Write. True when the file was loaded or
     *  skipped as too old; false when it was refused, and then the estimator
     *  keeps the state it had. */
    bool Read(CAutoFile& filein);

    /** Counts every tracked transaction as unconfirmed; shutdown calls it
     *  before writing the file. */
    void FlushUnconfirmed();

    /** The largest target the horizon tracks. Throws std::out_of_range for
     *  an unknown horizon. */
    unsigned int HighestTargetTracked(FeeEstimateHorizon horizon) const;

private:
    mutable RecursiveMutex m_cs_fee_estimator;

    unsigned int nBestSeenHeight GUARDED_BY(m_cs_fee_estimator);
    unsigned int firstRecordedHeight GUARDED_BY(m_cs_fee_estimator);
    unsigned int historicalFirst GUARDED_BY(m_cs_fee_estimator);
    unsigned int historicalBest GUARDED_BY(m_cs_fee_estimator);

    struct TxStatsInfo {
        unsigned int blockHeight{0};
        unsigned int bucketIndex{0};
    };

    //! Every tracked pool transaction, by id.
    std::unordered_map<uint256, TxStatsInfo, SaltedTxidHasher> mapMemPoolTxs GUARDED_BY(m_cs_fee_estimator);

    //! The medium, short and long horizons.
    std::unique_ptr<TxConfirmStats> feeStats PT_GUARDED_BY(m_cs_fee_estimator);
    std::unique_ptr<TxConfirmStats> shortStats PT_GUARDED_BY(m_cs_fee_estimator);
    std::unique_ptr<TxConfirmStats> longStats PT_GUARDED_BY(m_cs_fee_estimator);

    unsigned int trackedTxs GUARDED_BY(m_cs_fee_estimator);
    unsigned int untrackedTxs GUARDED_BY(m_cs_fee_estimator);

    //! Bucket boundaries in ascending order, the last 1e99, and each
    //! boundary's index.
    std::vector<double> buckets GUARDED_BY(m_cs_fee_estimator);
    std::map<double, unsigned int> bucketMap GUARDED_BY(m_cs_fee_estimator);

    bool processBlockTx(unsigned int nBlockHeight, const CTxMemPoolEntry* entry)
        EXCLUSIVE_LOCKS_REQUIRED(m_cs_fee_estimator);
    double estimateCombinedFee(unsigned int confTarget, double successThreshold, bool checkShorterHorizon,
                               EstimationResult* result) const EXCLUSIVE_LOCKS_REQUIRED(m_cs_fee_estimator);
    double estimateConservativeFee(unsigned int doubleTarget, EstimationResult* result) const
        EXCLUSIVE_LOCKS_REQUIRED(m_cs_fee_estimator);
    unsigned int BlockSpan() const EXCLUSIVE_LOCKS_REQUIRED(m_cs_fee_estimator);
    unsigned int HistoricalBlockSpan() const EXCLUSIVE_LOCKS_REQUIRED(m_cs_fee_estimator);
    unsigned int MaxUsableEstimate() const EXCLUSIVE_LOCKS_REQUIRED(m_cs_fee_estimator);
};

/** The node's fee estimator: the memory pool feeds it, start-up reads and
 *  shutdown writes its file, fee queries read it. */
extern CBlockPolicyEstimator feeEstimator;

/** Loads "fee_estimates.dat" at `path` into the estimator, when the file
 *  exists. A missing file leaves the estimator empty; a refused one is
 *  logged and changes nothing. Returns what Read returned, true for a
 *  missing file. */
bool ReadFeeEstimates(CBlockPolicyEstimator& estimator, const fs::path& path);

/** Writes the estimator to `path` without putting the previous file at
 *  risk: into `path` + ".new", synced to disk, then renamed over `path`.
 *  On any failure the temporary file is removed, the old file stays as it
 *  was, the failure is logged and false returned. */
bool WriteFeeEstimates(const CBlockPolicyEstimator& estimator, const fs::path& path);

/** Blurs the minimum fee rate the node announces to peers, so they cannot
 *  tell it exactly. */
class FeeFilterRounder
{
private:
    static constexpr double MAX_FILTER_FEERATE = 1e7;
    /** The ratio between neighbouring announced values. */
    static constexpr double FEE_FILTER_SPACING = 1.1;

public:
    /** Values from half the minimum incremental fee up to ten million. */
    explicit FeeFilterRounder(const CFeeRate& minIncrementalFee);

    /** A value near `currentMinFee`: the one just below it two times in
     *  three, else the one at or above it. */
    CAmount round(CAmount currentMinFee);

private:
    std::set<double> feeset;
    FastRandomContext insecure_rand;
};

#endif  // QRV_POLICY_FEES_H_
