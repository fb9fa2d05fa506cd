/*
 * Builds the constant settings of the main, test and regression-test networks and holds the one
 * set that the running program uses. SelectParams picks a network by name, CreateChainParams
 * constructs the matching subclass, and Params() then hands out a reference, so selection has to
 * come first. The constructors fill in consensus rules, build the genesis block and assert its
 * hash, then set the peer-to-peer, address and checkpoint data. Only the regression-test network
 * reads command-line options, which can override its segwit height and version-bits deployments
 * while it is being constructed.
 */
#include <chainparams.h>

#include <chainparamsseeds.h>
#include <consensus/merkle.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <cassert>
#include <cstring>
#include <limits>
#include <stdexcept>

// Indexed by Consensus::DeploymentPos, so the entries must stay in the order of that enum. The
// names are also what -vbparams is matched against.
const struct VBDeploymentInfo VersionBitsDeploymentInfo[Consensus::MAX_VERSION_BITS_DEPLOYMENTS] = {
    {
        /*.name =*/ "testdummy",
        /*.gbt_force =*/ true,
    },
    {
        /*.name =*/ "taproot",
        /*.gbt_force =*/ true,
    },
    {
        /*.name =*/ "zode",
        /*.gbt_force =*/ true,
    },
};

static CBlock CreateGenesisBlock(const char* pszTimestamp, const CScript& genesisOutputScript, uint32_t nTime, uint32_t nNonce, uint32_t nBits, int32_t nVersion, const CAmount& genesisReward)
{
    // The block holds a single coinbase transaction with one input and one output. Every argument
    // ends up in the coinbase or in the header, so changing one changes the block hash.
    CMutableTransaction txNew;
    txNew.nVersion = 1;
    txNew.vin.resize(1);
    txNew.vout.resize(1);
    // strlen leaves the terminating zero out of the pushed text. These pushes are part of the
    // transaction id, so even a one-character edit gives a different merkle root.
    txNew.vin[0].scriptSig = CScript() << 486604799 << CScriptNum(4) << std::vector<unsigned char>((const unsigned char*)pszTimestamp, (const unsigned char*)pszTimestamp + strlen(pszTimestamp));
    txNew.vout[0].nValue = genesisReward;
    txNew.vout[0].scriptPubKey = genesisOutputScript;

    CBlock genesis;
    genesis.nTime    = nTime;
    genesis.nBits    = nBits;
    genesis.nNonce   = nNonce;
    genesis.nVersion = nVersion;
    // txNew is moved from here and must not be used afterwards.
    genesis.vtx.push_back(MakeTransactionRef(std::move(txNew)));
    genesis.hashPrevBlock.SetNull();
    // Has to follow the push into vtx, because the root is computed from the transactions already
    // in the block.
    genesis.hashMerkleRoot = BlockMerkleRoot(genesis);
    return genesis;
}

/**
 * Build the genesis block. Note that the output of its generation
 * transaction cannot be spent since it did not originally exist in the
 * database.
 */
static CBlock CreateGenesisBlock(uint32_t nTime, uint32_t nNonce, uint32_t nBits, int32_t nVersion, const CAmount& genesisReward)
{
    // This text goes into the coinbase of all three networks. Changing it makes the genesis
    // asserts in their constructors fail until new nonces and hashes are put in.
    const char* pszTimestamp = "BBC 11/Nov/2022 BBC 11/Nov/2022 Crypto giant collapses in bankruptcy";
    // A key push followed by OP_CHECKSIG, the pay-to-public-key form.
    const CScript genesisOutputScript = CScript() << ParseHex("040184710fa689ad5023690c80f3a49c8f13f8d45b8c857fbcbc8bc4a8e4d3eb4b10f4d4604fa08dce601aaf0f470216fe1b51850b4acf21b179c45070ac7b03a9") << OP_CHECKSIG;
    return CreateGenesisBlock(pszTimestamp, genesisOutputScript, nTime, nNonce, nBits, nVersion, genesisReward);
}

// Every network shares the genesis time, version and reward, so the three
// genesis blocks share their merkle root.
static constexpr uint32_t GENESIS_TIME = 1668155688;
// With a single transaction the merkle root is simply that transaction's id. Nonce and bits enter
// only the header, which is why the networks share this value and still have different genesis
// hashes.
static const char* const GENESIS_MERKLE_ROOT = "64bd4674c8a837508990713e2b009bdee93b97bc64ceaf5b01cf68c8295044ac";

// Gives the plain fields neutral values before a network's own constructor body runs and assigns
// the real ones.
CChainParams::CChainParams()
    : consensus{}, pchMessageStart{0, 0, 0, 0}, nDefaultPort{0}, nPruneAfterHeight{0},
      m_assumed_blockchain_size{0}, m_assumed_chain_state_size{0}, fDefaultConsistencyChecks{false},
      fRequireStandard{false}, m_is_test_chain{false}, m_is_mockable_chain{false}, chainTxData{0, 0, 0}
{
    // Zeroes the whole array, so that a deployment added to the enum but not yet set by some
    // network holds defined values.
    for (auto& deployment : consensus.vDeployments) {
        deployment = Consensus::BIP9Deployment{0, 0, 0, 0, 0};
    }
}

/**
 * Main network
 */
class CMainParams : public CChainParams {
public:
    // The order of steps matters in one place: the genesis hash must be computed before
    // checkpointData copies it.
    CMainParams() {
        strNetworkID = CBaseChainParams::MAIN;
        consensus.signet_blocks = false;
        consensus.signet_challenge.clear();
        // At one block a minute, 840000 blocks take about 583 days.
        consensus.nSubsidyHalvingInterval = 840000;
        // With a height of 1, these rules apply from the first block after the genesis block.
        consensus.BIP16Height = 1;
        consensus.BIP34Height = 1;
        consensus.BIP34Hash = uint256S("0x81ac07b56b3cb904b68f43ef6909b9f8e40410818d1e3614a56595fb3439ee21");
        consensus.BIP65Height = 1;
        consensus.BIP66Height = 1;
        consensus.CSVHeight = 1;
        consensus.SegwitHeight = 1;
        consensus.MinBIP9WarningHeight = 1;
        // The easiest target a block may have. Only the top bit is clear, so about one hash in two
        // would meet it.
        consensus.powLimit = uint256S("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        consensus.nPowTargetTimespan = 120960; // 2016 blocks of one minute
        consensus.nPowTargetSpacing = 60;
        consensus.fPowAllowMinDifficultyBlocks = false;
        consensus.fPowNoRetargeting = false;
        consensus.nRuleChangeActivationThreshold = 6048; // 75% of 8064
        // Signals are counted over 8064 blocks, which is four retarget spans of 2016 blocks, or
        // 5.6 days at the target spacing.
        consensus.nMinerConfirmationWindow = 8064;
        consensus.vDeployments[Consensus::DEPLOYMENT_TESTDUMMY] = {28, Consensus::BIP9Deployment::NEVER_ACTIVE, Consensus::BIP9Deployment::NO_TIMEOUT, 0, 0};
        consensus.vDeployments[Consensus::DEPLOYMENT_TAPROOT] = {2, 0, 0, Consensus::BIP9Deployment::ALWAYS_ACTIVE, Consensus::BIP9Deployment::NO_TIMEOUT};
        // 2217600 is exactly 275 windows of 8064 blocks, so it falls on a window boundary. Keep it
        // a multiple if either number changes.
        consensus.vDeployments[Consensus::DEPLOYMENT_ZODE] = {4, 0, 0, 2217600, Consensus::BIP9Deployment::NO_TIMEOUT};

        // Zero sets no floor for a chain's total work, and the null hash below names no block
        // whose ancestors' scripts could be assumed valid.
        consensus.nMinimumChainWork = uint256();
        consensus.defaultAssumeValid = uint256();

        // These bytes open every peer-to-peer message. They differ between the three networks, so
        // a node can tell at once that a message belongs to another one.
        pchMessageStart[0] = 0x8c;
        pchMessageStart[1] = 0xc6;
        pchMessageStart[2] = 0xb4;
        pchMessageStart[3] = 0xdc;
        nDefaultPort = 8883;
        nPruneAfterHeight = 100000;
        m_assumed_blockchain_size = 40;
        m_assumed_chain_state_size = 2;

        // The nonce was found for exactly these inputs, so a change to any of them needs a new
        // nonce and a new expected hash. The last argument gives the coinbase output a value of
        // zero.
        genesis = CreateGenesisBlock(GENESIS_TIME, 2084885055, 0x1e0ffff0, 1, 0);
        consensus.hashGenesisBlock = genesis.GetHash();
        // A mistake in the genesis data stops the program here instead of leaving it on a chain of
        // its own. The merkle root check below tells an error in the coinbase from one in the
        // header fields.
        assert(consensus.hashGenesisBlock == uint256S("0xca214e6a98d38c62c785884c207386d836c983efdf868c5c14943df9ce16c015"));
        assert(genesis.hashMerkleRoot == uint256S(GENESIS_MERKLE_ROOT));

        // DNS names that are asked for the addresses of peers when the node needs some.
        vSeeds.emplace_back("seed.quorvalenton.net");
        vSeeds.emplace_back("seed2.quorvalenton.net");
        vSeeds.emplace_back("dnsseed.quorvalenton.org");

        // The parentheses matter: (1,80) makes one byte of value 80, whereas braces would make the
        // two bytes 1 and 80.
        base58Prefixes[PUBKEY_ADDRESS] = std::vector<unsigned char>(1,80);
        base58Prefixes[SCRIPT_ADDRESS] = std::vector<unsigned char>(1,85);
        base58Prefixes[SCRIPT_ADDRESS2] = std::vector<unsigned char>(1,150);
        base58Prefixes[SECRET_KEY] =     std::vector<unsigned char>(1,176);
        base58Prefixes[EXT_PUBLIC_KEY] = {0x04, 0x88, 0xB2, 0x1E};
        base58Prefixes[EXT_SECRET_KEY] = {0x04, 0x88, 0xAD, 0xE4};

        // The human-readable part is covered by the bech32 checksum, so swapping the prefix of an
        // address for another network's makes it invalid.
        bech32_hrp = "qrv";
        zode_hrp = "qrvzode";

        vFixedSeeds = std::vector<uint8_t>(std::begin(chainparams_seed_main), std::end(chainparams_seed_main));

        fDefaultConsistencyChecks = false;
        fRequireStandard = true;
        m_is_test_chain = false;
        m_is_mockable_chain = false;

        // Maps heights to the block hashes required there. Entry 0 reuses the hash computed above.
        checkpointData = {
            {
                {0, consensus.hashGenesisBlock},
                {23604, uint256S("0x468ab243933c03793a65a742efa6299b3b1b178e68582216795c548e7594e664")},
            }
        };

        // A reference point for estimating how many transactions exist by now: the count plus the
        // elapsed seconds times the rate. One day after nTime that is 25404 + 86400 * 0.01254, or
        // about 26490.
        chainTxData = ChainTxData{
            /* nTime    */ 1700166434,
            /* nTxCount */ 25404,
            /* dTxRate  */ 0.01254056850708881
        };
    }
};

/**
 * Testnet
 */
class CTestNetParams : public CChainParams {
public:
    // Also used when the signet name is selected, see CreateChainParams. The retarget timing
    // matches the main network, but the signalling window is shorter and minimum-difficulty blocks
    // are allowed.
    CTestNetParams() {
        strNetworkID = CBaseChainParams::TESTNET;
        consensus.signet_blocks = false;
        consensus.signet_challenge.clear();
        consensus.nSubsidyHalvingInterval = 840000;
        consensus.BIP16Height = 1;
        consensus.BIP34Height = 1;
        consensus.BIP34Hash = uint256S("0xed43d10f6d61263b2a5b4f3a5a8ef7bcb79bcf089cd8965c77d7a3b8d6a78b0c");
        consensus.BIP65Height = 1;
        consensus.BIP66Height = 1;
        consensus.CSVHeight = 1;
        consensus.SegwitHeight = 1;
        consensus.MinBIP9WarningHeight = 1;
        consensus.powLimit = uint256S("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        consensus.nPowTargetTimespan = 120960;
        consensus.nPowTargetSpacing = 60;
        consensus.fPowAllowMinDifficultyBlocks = true;
        consensus.fPowNoRetargeting = false;
        consensus.nRuleChangeActivationThreshold = 1512; // 75% for testchains
        consensus.nMinerConfirmationWindow = 2016;
        consensus.vDeployments[Consensus::DEPLOYMENT_TESTDUMMY] = {28, Consensus::BIP9Deployment::NEVER_ACTIVE, Consensus::BIP9Deployment::NO_TIMEOUT, 0, 0};
        consensus.vDeployments[Consensus::DEPLOYMENT_TAPROOT] = {2, Consensus::BIP9Deployment::NEVER_ACTIVE, 0, 0, Consensus::BIP9Deployment::NO_TIMEOUT};
        // 2209536 is 1096 windows of 2016 blocks, again a window boundary.
        consensus.vDeployments[Consensus::DEPLOYMENT_ZODE] = {4, 0, 0, 2209536, Consensus::BIP9Deployment::NO_TIMEOUT};

        consensus.nMinimumChainWork = uint256();
        consensus.defaultAssumeValid = uint256();

        pchMessageStart[0] = 0x99;
        pchMessageStart[1] = 0x9e;
        pchMessageStart[2] = 0xc4;
        pchMessageStart[3] = 0xd8;
        nDefaultPort = 18885;
        nPruneAfterHeight = 1000;
        m_assumed_blockchain_size = 4;
        m_assumed_chain_state_size = 1;

        // Same coinbase and bits as the main network; only the nonce differs, and that alone gives
        // another block hash.
        genesis = CreateGenesisBlock(GENESIS_TIME, 1967241, 0x1e0ffff0, 1, 0);
        consensus.hashGenesisBlock = genesis.GetHash();
        assert(consensus.hashGenesisBlock == uint256S("0xb2046eb8b0bf915dcc4834dcf774cbc1b0ea307a3611f4663a1723c90ae46cb1"));
        assert(genesis.hashMerkleRoot == uint256S(GENESIS_MERKLE_ROOT));

        vFixedSeeds.clear();
        vSeeds.clear();
        vSeeds.emplace_back("testnet-seed.quorvalenton.net");

        base58Prefixes[PUBKEY_ADDRESS] = std::vector<unsigned char>(1,220);
        base58Prefixes[SCRIPT_ADDRESS] = std::vector<unsigned char>(1,230);
        base58Prefixes[SCRIPT_ADDRESS2] = std::vector<unsigned char>(1,237);
        base58Prefixes[SECRET_KEY] =     std::vector<unsigned char>(1,239);
        base58Prefixes[EXT_PUBLIC_KEY] = {0x04, 0x35, 0x87, 0xCF};
        base58Prefixes[EXT_SECRET_KEY] = {0x04, 0x35, 0x83, 0x94};

        bech32_hrp = "tqrv";
        zode_hrp = "tzode";

        vFixedSeeds = std::vector<uint8_t>(std::begin(chainparams_seed_test), std::end(chainparams_seed_test));

        fDefaultConsistencyChecks = false;
        // Unlike the other two networks, this one does not require transactions to be standard by
        // default.
        fRequireStandard = false;
        m_is_test_chain = true;
        m_is_mockable_chain = false;

        checkpointData = {
            {
                {0, consensus.hashGenesisBlock},
                {6986, uint256S("0xb1aabfdbe67a02e4dcebc010ddf5080b3b152d1cba9fb4e5ffbb2f5f1d901f68")},
            }
        };

        chainTxData = ChainTxData{
            /* nTime    */ 1700166812,
            /* nTxCount */ 23324,
            /* dTxRate  */ 0.01885046285556789
        };
    }
};

/**
 * Regression test
 */
class CRegTestParams : public CChainParams {
public:
    // Sets all defaults first and then applies the command-line overrides. It throws
    // std::runtime_error if an option is malformed, so no object results.
    explicit CRegTestParams(const ArgsManager& args) {
        strNetworkID = CBaseChainParams::REGTEST;
        consensus.signet_blocks = false;
        consensus.signet_challenge.clear();
        // Short enough for a test to mine past several halvings.
        consensus.nSubsidyHalvingInterval = 150;
        consensus.BIP16Height = 1;
        consensus.BIP34Height = 1;
        consensus.BIP34Hash = uint256();
        consensus.BIP65Height = 1;
        consensus.BIP66Height = 1;
        consensus.CSVHeight = 1;
        consensus.SegwitHeight = 1;
        consensus.MinBIP9WarningHeight = 1;
        consensus.powLimit = uint256S("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        consensus.nPowTargetTimespan = 120960;
        consensus.nPowTargetSpacing = 60;
        consensus.fPowAllowMinDifficultyBlocks = true;
        // Difficulty does not adjust, so blocks stay cheap to mine however fast a test produces
        // them.
        consensus.fPowNoRetargeting = true;
        consensus.nRuleChangeActivationThreshold = 108; // 75% for testchains
        consensus.nMinerConfirmationWindow = 144; // Faster than normal for regtest (144 instead of 2016)
        consensus.vDeployments[Consensus::DEPLOYMENT_TESTDUMMY] = {28, 0, Consensus::BIP9Deployment::NO_TIMEOUT, 0, 0};
        consensus.vDeployments[Consensus::DEPLOYMENT_TAPROOT] = {2, Consensus::BIP9Deployment::ALWAYS_ACTIVE, Consensus::BIP9Deployment::NO_TIMEOUT, 0, 0};
        // The start time 1601450001 is earlier than GENESIS_TIME (1668155688), so even the genesis
        // block is past it.
        consensus.vDeployments[Consensus::DEPLOYMENT_ZODE] = {4, 1601450001, Consensus::BIP9Deployment::NO_TIMEOUT, 0, 0};

        consensus.nMinimumChainWork = uint256();
        consensus.defaultAssumeValid = uint256();

        // Must come after the defaults above: assigned any earlier, the overrides would be
        // overwritten by them.
        UpdateActivationParametersFromArgs(args);

        pchMessageStart[0] = 0xc1;
        pchMessageStart[1] = 0x97;
        pchMessageStart[2] = 0xb3;
        pchMessageStart[3] = 0x81;
        nDefaultPort = 18884;
        nPruneAfterHeight = 1000;
        m_assumed_blockchain_size = 0;
        m_assumed_chain_state_size = 0;

        // 0x207fffff is the compact form of a target just under powLimit, far easier than the bits
        // of the other two networks.
        genesis = CreateGenesisBlock(GENESIS_TIME, 2446, 0x207fffff, 1, 0);
        consensus.hashGenesisBlock = genesis.GetHash();
        assert(consensus.hashGenesisBlock == uint256S("0x707cc4e397067827f6023cddc2cda685cf024e4ac160e85f73af9ad8fd580ffc"));
        assert(genesis.hashMerkleRoot == uint256S(GENESIS_MERKLE_ROOT));

        vFixedSeeds.clear(); //!< Regtest mode doesn't have any fixed seeds.
        vSeeds.clear();      //!< Regtest mode doesn't have any DNS seeds.

        fDefaultConsistencyChecks = true;
        fRequireStandard = true;
        m_is_test_chain = true;
        m_is_mockable_chain = true;

        checkpointData = {
            {
                {0, consensus.hashGenesisBlock},
            }
        };

        // There is no shared history to extrapolate from, so the reference count and rate are
        // zero.
        chainTxData = ChainTxData{
            0,
            0,
            0
        };

        // These base58 prefixes equal those of the test network, as does zode_hrp below. Only
        // bech32_hrp differs, so the other address forms do not show which of the two networks
        // they belong to.
        base58Prefixes[PUBKEY_ADDRESS] = std::vector<unsigned char>(1,220);
        base58Prefixes[SCRIPT_ADDRESS] = std::vector<unsigned char>(1,230);
        base58Prefixes[SCRIPT_ADDRESS2] = std::vector<unsigned char>(1,237);
        base58Prefixes[SECRET_KEY] =     std::vector<unsigned char>(1,239);
        base58Prefixes[EXT_PUBLIC_KEY] = {0x04, 0x35, 0x87, 0xCF};
        base58Prefixes[EXT_SECRET_KEY] = {0x04, 0x35, 0x83, 0x94};

        bech32_hrp = "rqrv";
        zode_hrp = "tzode";
    }

    /**
     * Allows modifying the Version Bits regtest parameters.
     */
    void UpdateVersionBitsParameters(Consensus::DeploymentPos d, int64_t nStartTime, int64_t nTimeout, int64_t nStartHeight, int64_t nTimeoutHeight)
    {
        // Replaces times and heights but leaves the deployment's signalling bit as the constructor
        // set it.
        consensus.vDeployments[d].nStartTime = nStartTime;
        consensus.vDeployments[d].nTimeout = nTimeout;
        consensus.vDeployments[d].nStartHeight = nStartHeight;
        consensus.vDeployments[d].nTimeoutHeight = nTimeoutHeight;
    }
    void UpdateActivationParametersFromArgs(const ArgsManager& args);
};

namespace {
// Splits at every separator, keeping empty fields: "a::b" gives three.
std::vector<std::string> SplitKeepEmpty(const std::string& str, char sep)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    // For "a::b", start goes 0, 2, 3 and the fields are "a", "" and "b". An empty string gives one
    // empty field.
    while (true) {
        const std::string::size_type pos = str.find(sep, start);
        if (pos == std::string::npos) {
            fields.push_back(str.substr(start));
            return fields;
        }
        fields.push_back(str.substr(start, pos - start));
        // After a trailing separator start equals str.size(), where substr still returns an empty
        // string, so "a:" gives two fields.
        start = pos + 1;
    }
}
}  // namespace

void CRegTestParams::UpdateActivationParametersFromArgs(const ArgsManager& args)
{
    if (args.IsArgSet("-segwitheight")) {
        int64_t height = args.GetArg("-segwitheight", consensus.SegwitHeight);
        // The value is checked as 64 bits before it is narrowed to int. The largest int is refused
        // because it stands for "disabled" below; 2147483646 is the highest height accepted.
        if (height < -1 || height >= std::numeric_limits<int>::max()) {
            throw std::runtime_error(strprintf("Activation height %ld for segwit is out of valid range. Use -1 to disable segwit.", height));
        } else if (height == -1) {
            LogPrintf("Segwit disabled for testing\n");
            // No block gets this high, so the rule never starts.
            height = std::numeric_limits<int>::max();
        }
        consensus.SegwitHeight = static_cast<int>(height);
    }

    if (!args.IsArgSet("-vbparams")) return;

    for (const std::string& strDeployment : args.GetArgs("-vbparams")) {
        // "taproot:0:999" gives three fields and leaves both heights at 0. Because empty fields
        // are kept, "taproot::999" still has 999 in third place, and the empty start time is then
        // rejected by ParseInt64.
        const std::vector<std::string> vDeploymentParams = SplitKeepEmpty(strDeployment, ':');
        if (vDeploymentParams.size() < 3 || vDeploymentParams.size() > 5) {
            throw std::runtime_error("Version bits parameters malformed, expecting deployment:start:end[:heightstart:heightend]");
        }
        // Heights missing from a three- or four-field value are 0, as on
        // a freshly built regression-test network.
        int64_t nStartTime, nTimeout, nStartHeight = 0, nTimeoutHeight = 0;
        if (!ParseInt64(vDeploymentParams[1], &nStartTime)) {
            throw std::runtime_error(strprintf("Invalid nStartTime (%s)", vDeploymentParams[1]));
        }
        if (!ParseInt64(vDeploymentParams[2], &nTimeout)) {
            throw std::runtime_error(strprintf("Invalid nTimeout (%s)", vDeploymentParams[2]));
        }
        // The size test comes first so that a field that is absent is never indexed.
        if (vDeploymentParams.size() >= 4 && !ParseInt64(vDeploymentParams[3], &nStartHeight)) {
            throw std::runtime_error(strprintf("Invalid nStartHeight (%s)", vDeploymentParams[3]));
        }
        if (vDeploymentParams.size() >= 5 && !ParseInt64(vDeploymentParams[4], &nTimeoutHeight)) {
            throw std::runtime_error(strprintf("Invalid nTimeoutHeight (%s)", vDeploymentParams[4]));
        }
        bool found = false;
        // j serves both as the index into the name table and as the DeploymentPos, which relies on
        // the two having the same order. If a deployment is given twice, the one processed later
        // wins.
        for (int j = 0; j < (int)Consensus::MAX_VERSION_BITS_DEPLOYMENTS; ++j) {
            if (vDeploymentParams[0] == VersionBitsDeploymentInfo[j].name) {
                UpdateVersionBitsParameters(Consensus::DeploymentPos(j), nStartTime, nTimeout, nStartHeight, nTimeoutHeight);
                found = true;
                LogPrintf("Setting version bits activation parameters for %s to start=%ld, timeout=%ld, start_height=%d, timeout_height=%d\n", vDeploymentParams[0], nStartTime, nTimeout, nStartHeight, nTimeoutHeight);
                break;
            }
        }
        // A misspelt name is an error rather than being ignored. Deployments already applied do
        // not matter, as the exception abandons the object under construction.
        if (!found) {
            throw std::runtime_error(strprintf("Invalid deployment (%s)", vDeploymentParams[0]));
        }
    }
}

// Owns the selected parameters; null until SelectParams has succeeded once.
static std::unique_ptr<const CChainParams> globalChainParams;

// The reference is valid only until the next SelectParams call, which destroys the object it
// refers to.
const CChainParams &Params() {
    assert(globalChainParams);
    return *globalChainParams;
}

// Returns a new object owned by the caller and leaves the global selection alone, so parameters of
// another network can be examined alongside it.
std::unique_ptr<const CChainParams> CreateChainParams(const ArgsManager& args, const std::string& chain)
{
    if (chain == CBaseChainParams::MAIN) {
        return std::unique_ptr<CChainParams>(new CMainParams());
    } else if (chain == CBaseChainParams::TESTNET || chain == CBaseChainParams::SIGNET) {
        // Both names give the same settings, with strNetworkID set to TESTNET.
        return std::unique_ptr<CChainParams>(new CTestNetParams());
    } else if (chain == CBaseChainParams::REGTEST) {
        return std::unique_ptr<CChainParams>(new CRegTestParams(args));
    }
    throw std::runtime_error(strprintf("%s: Unknown chain %s.", __func__, chain));
}

void SelectParams(const std::string& network)
{
    SelectBaseParams(network);
    // The new object is fully built before the old one is released, so if construction throws, the
    // previous parameters remain in place.
    globalChainParams = CreateChainParams(gArgs, network);
}
