// The consensus constants of one network: activation heights, version-bits
// deployments and the proof-of-work rules.
//
// Thread safety: a plain value; the selected network's copy is built during
// start-up and only read afterwards.
#ifndef QRV_CONSENSUS_PARAMS_H_
#define QRV_CONSENSUS_PARAMS_H_

#include <uint256.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace Consensus {

enum DeploymentPos {
    DEPLOYMENT_TESTDUMMY,
    DEPLOYMENT_TAPROOT,
    DEPLOYMENT_ZODE,
    // Add new deployments above this line.
    MAX_VERSION_BITS_DEPLOYMENTS
};

/** One version-bits deployment: the bit it signals on and when it may
 *  start and time out, either by median time past or by height. */
struct BIP9Deployment {
    /** Bit position of the block version that signals the deployment. */
    int bit;
    /** Median time past from which signalling counts (time mode). */
    int64_t nStartTime;
    /** Median time past at which an unfinished deployment fails (time mode). */
    int64_t nTimeout;
    /** Height from which signalling counts (height mode). */
    int64_t nStartHeight;
    /** Height at which an unfinished deployment locks in (height mode). */
    int64_t nTimeoutHeight;

    /** nTimeout value of a deployment that never times out. */
    static constexpr int64_t NO_TIMEOUT = std::numeric_limits<int64_t>::max();
    /** nStartTime value of a deployment that is active for every block. */
    static constexpr int64_t ALWAYS_ACTIVE = -1;
    /** nStartTime value of a deployment that is never active. */
    static constexpr int64_t NEVER_ACTIVE = -2;
};

/** Consensus parameters of one network. */
struct Params {
    uint256 hashGenesisBlock;
    int nSubsidyHalvingInterval;
    /** Height from which pay-to-script-hash (BIP16) is enforced. */
    int BIP16Height;
    /** Height and hash of the block from which BIP34 is enforced. */
    int BIP34Height;
    uint256 BIP34Hash;
    /** Height from which OP_CHECKLOCKTIMEVERIFY (BIP65) is enforced. */
    int BIP65Height;
    /** Height from which strict DER signatures (BIP66) are enforced. */
    int BIP66Height;
    /** Height from which the CHECKSEQUENCEVERIFY rules (BIP68, 112, 113) are enforced. */
    int CSVHeight;
    /** Height from which segregated witness is enforced. */
    int SegwitHeight;
    /** First height that the unknown-version-bits warning considers. */
    int MinBIP9WarningHeight;
    /** Signalling blocks of one period needed to lock a deployment in. */
    uint32_t nRuleChangeActivationThreshold;
    /** Length of a version-bits period in blocks. */
    uint32_t nMinerConfirmationWindow;
    BIP9Deployment vDeployments[MAX_VERSION_BITS_DEPLOYMENTS];
    /** Proof of work parameters */
    uint256 powLimit;
    bool fPowAllowMinDifficultyBlocks;
    bool fPowNoRetargeting;
    int64_t nPowTargetSpacing;
    int64_t nPowTargetTimespan;
    int64_t DifficultyAdjustmentInterval() const { return nPowTargetTimespan / nPowTargetSpacing; }
    /** Minimum chain work before the node leaves initial block download. */
    uint256 nMinimumChainWork;
    /** Block below which scripts are assumed valid; zero for none. */
    uint256 defaultAssumeValid;
    /** Whether blocks must carry a signet solution, and the challenge it solves. */
    bool signet_blocks{false};
    std::vector<uint8_t> signet_challenge;
};

}  // namespace Consensus

#endif  // QRV_CONSENSUS_PARAMS_H_
