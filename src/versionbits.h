// Version-bits deployments: the per-period state machine of a consensus
// change that miners switch on by signalling a bit of the block version,
// its cache, and signalling statistics.
//
// Thread safety: no lock of its own; every user of a cache and of the block
// index entries it reads holds cs_main.
#ifndef QRV_VERSIONBITS_H_
#define QRV_VERSIONBITS_H_

#include <chain.h>
#include <consensus/params.h>

#include <map>

/** The highest block version from before version bits. */
static const int32_t VERSIONBITS_LAST_OLD_BLOCK_VERSION = 4;
/** A version signals only when its top three bits are 001. */
static const int32_t VERSIONBITS_TOP_BITS = 0x20000000UL;
static const int32_t VERSIONBITS_TOP_MASK = 0xE0000000UL;
/** Bits available for signalling. */
static const int32_t VERSIONBITS_NUM_BITS = 29;

/** The state of a deployment for all blocks of one period. ACTIVE and
 *  FAILED are final; LOCKED_IN lasts exactly one period. */
enum class ThresholdState {
    DEFINED,   // before the start; every block of the first period
    STARTED,   // signalling counts
    LOCKED_IN, // the period after one that reached the threshold (or, by height, the timeout)
    ACTIVE,    // every block after the LOCKED_IN period
    FAILED,    // timed out (time mode) without locking in
};

// States by period end: the key is the last block of a period (or nullptr,
// standing for the parent of the genesis block) and the value is the state
// of the blocks of the period that follows it.
typedef std::map<const CBlockIndex*, ThresholdState> ThresholdConditionCache;

/** Signalling statistics of the current period. */
struct BIP9Stats {
    /** Blocks per period */
    int period;
    /** Signalling blocks needed in one period */
    int threshold;
    /** Blocks of the period so far */
    int elapsed;
    /** Signalling blocks among them */
    int count;
    /** Whether the threshold can still be reached in this period */
    bool possible;
};

/** The state machine of a deployment, run through the virtual settings so
 *  that the chain's deployments and the unknown-bits warning share it. */
class AbstractThresholdConditionChecker
{
protected:
    virtual bool Condition(const CBlockIndex* pindex, const Consensus::Params& params) const = 0;
    virtual int64_t BeginTime(const Consensus::Params& params) const = 0;
    virtual int64_t EndTime(const Consensus::Params& params) const = 0;
    virtual int64_t BeginHeight(const Consensus::Params& params) const = 0;
    virtual int64_t EndHeight(const Consensus::Params& params) const = 0;
    virtual int Period(const Consensus::Params& params) const = 0;
    virtual int Threshold(const Consensus::Params& params) const = 0;
    // Deleting through the base is never done; the checkers are locals.
    ~AbstractThresholdConditionChecker() = default;

public:
    /** Statistics of the period that holds the block after `pindex`, counting its blocks up to `pindex`. */
    BIP9Stats GetStateStatisticsFor(const CBlockIndex* pindex, const Consensus::Params& params) const;
    /** The state of the block after `pindexPrev` (nullptr: the genesis
     *  block), filling `cache` with the period ends it computes. */
    ThresholdState GetStateFor(const CBlockIndex* pindexPrev, const Consensus::Params& params, ThresholdConditionCache& cache) const;
    /** The first height of the run of periods that share the current state;
     *  0 for DEFINED and for always- or never-active deployments. */
    int GetStateSinceHeightFor(const CBlockIndex* pindexPrev, const Consensus::Params& params, ThresholdConditionCache& cache) const;
};

/** One state cache per deployment. */
struct VersionBitsCache
{
    ThresholdConditionCache caches[Consensus::MAX_VERSION_BITS_DEPLOYMENTS];

    void Clear();
};

ThresholdState VersionBitsState(const CBlockIndex* pindexPrev, const Consensus::Params& params, Consensus::DeploymentPos pos, VersionBitsCache& cache);
BIP9Stats VersionBitsStatistics(const CBlockIndex* pindexPrev, const Consensus::Params& params, Consensus::DeploymentPos pos);
int VersionBitsStateSinceHeight(const CBlockIndex* pindexPrev, const Consensus::Params& params, Consensus::DeploymentPos pos, VersionBitsCache& cache);
uint32_t VersionBitsMask(const Consensus::Params& params, Consensus::DeploymentPos pos);

#endif  // QRV_VERSIONBITS_H_
