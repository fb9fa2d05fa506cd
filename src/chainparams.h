// The full parameters of each network: consensus constants, wire identity,
// address encodings, the genesis block, checkpoints and transaction-count
// statistics; and the process-wide selection of one of them.
//
// Thread safety: SelectParams runs during start-up on the main thread before
// other threads read the parameters; afterwards Params() is read-only. A
// reference from Params() is valid until the next SelectParams.
#ifndef QRV_CHAINPARAMS_H_
#define QRV_CHAINPARAMS_H_

#include <chainparamsbase.h>
#include <consensus/params.h>
#include <primitives/block.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ArgsManager;

typedef std::map<int, uint256> MapCheckpoints;

/** Block hashes the chain must contain, by height. */
struct CCheckpointData {
    MapCheckpoints mapCheckpoints;
};

/** Transaction counts of the chain up to a known time and the rate after
 *  it, from which verification progress is estimated during the sync. */
struct ChainTxData {
    int64_t nTime;    //!< UNIX timestamp of last known number of transactions
    int64_t nTxCount; //!< total number of transactions between genesis and that timestamp
    double dTxRate;   //!< estimated number of transactions per second after that timestamp
};

/** Name and template flag of a deployment, indexed by Consensus::DeploymentPos. */
struct VBDeploymentInfo {
    /** Deployment name */
    const char* name;
    /** Whether template clients may ignore the rule */
    bool gbt_force;
};

extern const struct VBDeploymentInfo VersionBitsDeploymentInfo[Consensus::MAX_VERSION_BITS_DEPLOYMENTS];

/** The complete description of one network. Three exist: the main
 *  network, the test network (which the "signet" chain name also selects)
 *  and the regression-test network, whose blocks are mined at the minimum
 *  difficulty. */
class CChainParams
{
public:
    enum Base58Type {
        PUBKEY_ADDRESS,
        SCRIPT_ADDRESS,
        SCRIPT_ADDRESS2,
        SECRET_KEY,
        EXT_PUBLIC_KEY,
        EXT_SECRET_KEY,

        MAX_BASE58_TYPES
    };

    typedef unsigned char MessageStartChars[4];

    const Consensus::Params& GetConsensus() const { return consensus; }
    const MessageStartChars& MessageStart() const { return pchMessageStart; }
    int GetDefaultPort() const { return nDefaultPort; }

    const CBlock& GenesisBlock() const { return genesis; }
    /** Default of the block-index and memory-pool consistency checks */
    bool DefaultConsistencyChecks() const { return fDefaultConsistencyChecks; }
    /** Default of relaying only standard transactions */
    bool RequireStandard() const { return fRequireStandard; }
    /** If this chain is exclusively used for testing */
    bool IsTestChain() const { return m_is_test_chain; }
    /** If this chain allows time to be mocked */
    bool IsMockableChain() const { return m_is_mockable_chain; }
    uint64_t PruneAfterHeight() const { return nPruneAfterHeight; }
    /** Disk space of the block files, in GB, shown when a data directory is chosen */
    uint64_t AssumedBlockchainSize() const { return m_assumed_blockchain_size; }
    /** Disk space of the chain state, in GB, shown likewise */
    uint64_t AssumedChainStateSize() const { return m_assumed_chain_state_size; }
    /** "main", "test" or "regtest" */
    std::string NetworkIDString() const { return strNetworkID; }
    /** Host names of the DNS seeds */
    const std::vector<std::string>& DNSSeeds() const { return vSeeds; }
    const std::vector<unsigned char>& Base58Prefix(Base58Type type) const { return base58Prefixes[type]; }
    const std::string& Bech32HRP() const { return bech32_hrp; }
    const std::string& ZODE_HRP() const { return zode_hrp; }
    const std::vector<uint8_t>& FixedSeeds() const { return vFixedSeeds; }
    const CCheckpointData& Checkpoints() const { return checkpointData; }
    const ChainTxData& TxData() const { return chainTxData; }

protected:
    CChainParams();

    Consensus::Params consensus;
    MessageStartChars pchMessageStart;
    int nDefaultPort;
    uint64_t nPruneAfterHeight;
    uint64_t m_assumed_blockchain_size;
    uint64_t m_assumed_chain_state_size;
    std::vector<std::string> vSeeds;
    std::vector<unsigned char> base58Prefixes[MAX_BASE58_TYPES];
    std::string bech32_hrp;
    std::string zode_hrp;
    std::string strNetworkID;
    CBlock genesis;
    std::vector<uint8_t> vFixedSeeds;
    bool fDefaultConsistencyChecks;
    bool fRequireStandard;
    bool m_is_test_chain;
    bool m_is_mockable_chain;
    CCheckpointData checkpointData;
    ChainTxData chainTxData;
};

/** A new parameter set for `chain`, owned by the caller; "signet" runs with
 *  the test network's parameters. Throws std::runtime_error for an unknown
 *  chain, or when the regression-test options are malformed. */
std::unique_ptr<const CChainParams> CreateChainParams(const ArgsManager& args, const std::string& chain);

/** The selected parameters. REQUIRES: SelectParams has run. */
const CChainParams& Params();

/** Selects the base parameters and then the full parameters of `chain`
 *  (built with gArgs). Throws std::runtime_error when the chain is unknown;
 *  the previous full parameters then stay. */
void SelectParams(const std::string& chain);

#endif  // QRV_CHAINPARAMS_H_
