// The parameters of every network: genesis blocks built from their inputs,
// the signet alias, per-network identity, and the regression-test options.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <consensus/merkle.h>
#include <pow.h>
#include <test/log_capture.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <version.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A fresh argument manager with the chain options registered and `args`
// given on the command line.
std::unique_ptr<ArgsManager> ArgsWith(std::vector<std::string> args)
{
    // The options must be registered before parsing, or ParseParameters would refuse their names.
    auto argsman = std::make_unique<ArgsManager>();
    SetupChainParamsBaseOptions(*argsman);
    // The first slot is the program name, which the parser skips. The other pointers borrow from
    // the strings in args, which stay alive and unchanged until the parse is done.
    std::vector<const char*> argv{"test"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::string error;
    // EXPECT rather than ASSERT, as a fatal assertion needs a function that returns void.
    EXPECT_TRUE(argsman->ParseParameters(argv.size(), argv.data(), error)) << error;
    return argsman;
}

std::unique_ptr<const CChainParams> Regtest(std::vector<std::string> args)
{
    // The argument manager is a temporary that dies at the end of this statement, so the options
    // count while the parameters are built and not afterwards.
    return CreateChainParams(*ArgsWith(std::move(args)), CBaseChainParams::REGTEST);
}

}  // namespace

// The three genesis blocks are built from their parameters; their hashes and
// the shared merkle root are the published values of this chain, and each
// passes its proof-of-work check with its scrypt hash.
TEST(ChainParams, GenesisBlocks)
{
    struct Case {
        const char* chain;
        const char* hash;
        uint32_t nonce;
        uint32_t bits;
    };
    const std::vector<Case> cases{
        {"main", "ca214e6a98d38c62c785884c207386d836c983efdf868c5c14943df9ce16c015", 2084885055, 0x1e0ffff0},
        {"test", "b2046eb8b0bf915dcc4834dcf774cbc1b0ea307a3611f4663a1723c90ae46cb1", 1967241, 0x1e0ffff0},
        {"regtest", "707cc4e397067827f6023cddc2cda685cf024e4ac160e85f73af9ad8fd580ffc", 2446, 0x207fffff},
    };
    ArgsManager args;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chain);
        const auto params = CreateChainParams(args, c.chain);
        const CBlock& genesis = params->GenesisBlock();
        EXPECT_EQ(genesis.GetHash().GetHex(), c.hash);
        EXPECT_EQ(params->GetConsensus().hashGenesisBlock.GetHex(), c.hash);
        EXPECT_EQ(genesis.hashMerkleRoot.GetHex(), "64bd4674c8a837508990713e2b009bdee93b97bc64ceaf5b01cf68c8295044ac");
        // Recomputed from the transactions, so a changed coinbase shows even if the header still
        // carries the old root.
        EXPECT_EQ(genesis.hashMerkleRoot, BlockMerkleRoot(genesis));
        EXPECT_EQ(genesis.nNonce, c.nonce);
        EXPECT_EQ(genesis.nBits, c.bits);
        EXPECT_EQ(genesis.nTime, 1668155688u);
        EXPECT_TRUE(CheckProofOfWork(genesis.GetPoWHash(), genesis.nBits, params->GetConsensus()));
        // The block id is not the proof of work.
        EXPECT_NE(genesis.GetPoWHash(), genesis.GetHash());
        EXPECT_EQ(params->Checkpoints().mapCheckpoints.at(0), genesis.GetHash());
    }
}

TEST(ChainParams, GenesisCoinbase)
{
    ArgsManager args;
    const auto params = CreateChainParams(args, "main");
    ASSERT_EQ(params->GenesisBlock().vtx.size(), 1u);
    const CTransaction& coinbase = *params->GenesisBlock().vtx[0];
    // The size adds up as 4 version, 1 input count, 36 outpoint, 1 + 76 script, 4 sequence, 1
    // output count, 8 value, 1 + 67 script and 4 lock time: 203 bytes.
    EXPECT_EQ(GetSerializeSize(coinbase, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS), 203u);
    // A merkle tree with one leaf has that leaf as its root.
    EXPECT_EQ(coinbase.GetHash(), params->GenesisBlock().hashMerkleRoot);
    const CScript& sig = coinbase.vin[0].scriptSig;
    ASSERT_EQ(sig.size(), 76u);
    // Sixteen hex digits are eight bytes, so the text starts at offset 8. The last of the eight,
    // 0x44, is its push length: 68, which is 76 - 8.
    EXPECT_EQ(HexStr(sig).substr(0, 16), "04ffff001d010444");
    EXPECT_EQ(std::string(sig.begin() + 8, sig.end()),
              "BBC 11/Nov/2022 BBC 11/Nov/2022 Crypto giant collapses in bankruptcy");
    EXPECT_EQ(coinbase.vout[0].nValue, 0);
    EXPECT_EQ(coinbase.vout[0].scriptPubKey.size(), 67u);
}

TEST(ChainParams, NetworkIdentity)
{
    ArgsManager args;
    const auto main = CreateChainParams(args, "main");
    const auto test = CreateChainParams(args, "test");
    const auto regtest = CreateChainParams(args, "regtest");

    EXPECT_EQ(HexStr(main->MessageStart()), "8cc6b4dc");
    EXPECT_EQ(HexStr(test->MessageStart()), "999ec4d8");
    EXPECT_EQ(HexStr(regtest->MessageStart()), "c197b381");
    EXPECT_EQ(main->GetDefaultPort(), 8883);
    EXPECT_EQ(test->GetDefaultPort(), 18885);
    EXPECT_EQ(regtest->GetDefaultPort(), 18884);

    EXPECT_EQ(HexStr(main->Base58Prefix(CChainParams::EXT_PUBLIC_KEY)), "0488b21e");
    EXPECT_EQ(main->Base58Prefix(CChainParams::SECRET_KEY), std::vector<unsigned char>{176});
    // The two test networks share their Base58 prefixes, so a Base58 address does not tell them
    // apart, while the Bech32 prefixes below do. The loop runs up to the enum's count, so a type
    // added before MAX_BASE58_TYPES is covered as well.
    for (int t = 0; t < CChainParams::MAX_BASE58_TYPES; ++t) {
        const auto type = static_cast<CChainParams::Base58Type>(t);
        EXPECT_EQ(test->Base58Prefix(type), regtest->Base58Prefix(type));
    }
    EXPECT_EQ(main->Bech32HRP(), "qrv");
    EXPECT_EQ(test->Bech32HRP(), "tqrv");
    EXPECT_EQ(regtest->Bech32HRP(), "rqrv");
    EXPECT_EQ(main->ZODE_HRP(), "qrvzode");
    EXPECT_EQ(test->ZODE_HRP(), "tzode");
    EXPECT_EQ(regtest->ZODE_HRP(), "tzode");

    EXPECT_EQ(main->Checkpoints().mapCheckpoints.size(), 2u);
    // The map is sorted by height, so rbegin() is the highest checkpoint. Adding a later one
    // changes this line and the count above.
    EXPECT_EQ(main->Checkpoints().mapCheckpoints.rbegin()->first, 23604);
    EXPECT_EQ(regtest->Checkpoints().mapCheckpoints.size(), 1u);
    EXPECT_EQ(main->DNSSeeds().size(), 3u);
    EXPECT_EQ(test->DNSSeeds().size(), 1u);
    EXPECT_TRUE(regtest->DNSSeeds().empty());
    EXPECT_TRUE(regtest->FixedSeeds().empty());

    EXPECT_EQ(main->GetConsensus().DifficultyAdjustmentInterval(), 2016);
    EXPECT_EQ(regtest->GetConsensus().nMinerConfirmationWindow, 144u);
    EXPECT_EQ(regtest->GetConsensus().SegwitHeight, 1);
}

// Each fixed seed list is whole BIP155 entries followed by a port: walking
// it must land exactly on its end, with the announced count of each kind.
TEST(ChainParams, FixedSeedsAreWellFormed)
{
    ArgsManager args;
    struct Case {
        const char* chain;
        int ipv4;
        int torv3;
    };
    for (const Case& c : {Case{"main", 15, 2}, Case{"test", 29, 2}}) {
        SCOPED_TRACE(c.chain);
        // Copied by value, since the parameters that hold the list are destroyed at the end of
        // this statement.
        const std::vector<uint8_t> seeds = CreateChainParams(args, c.chain)->FixedSeeds();
        int ipv4 = 0, torv3 = 0;
        size_t pos = 0;
        while (pos < seeds.size()) {
            // An entry is a network byte, a length byte, the address and two port bytes: 2 + 4 + 2
            // = 8 for IPv4, 2 + 32 + 2 = 36 for Tor v3. This check keeps the next two reads in
            // range.
            ASSERT_LE(pos + 2, seeds.size());
            const uint8_t net = seeds[pos], len = seeds[pos + 1];
            // BIP155 numbers IPv4 as 1 and Tor v3 as 4, and the length must fit the kind.
            if (net == 1 && len == 4) ++ipv4;
            else if (net == 4 && len == 32) ++torv3;
            else FAIL() << "unexpected entry " << int(net) << " " << int(len);
            pos += 2 + len + 2;
        }
        // A cut-off last entry pushes pos beyond the end, which ends the loop and fails here.
        EXPECT_EQ(pos, seeds.size());
        EXPECT_EQ(ipv4, c.ipv4);
        EXPECT_EQ(torv3, c.torv3);
    }
}

// The name signet is accepted but yields the test network, down to NetworkIDString, so the result
// no longer tells which name was asked for.
TEST(ChainParams, SignetRunsWithTestParameters)
{
    ArgsManager args;
    const auto signet = CreateChainParams(args, "signet");
    EXPECT_EQ(signet->NetworkIDString(), "test");
    EXPECT_EQ(HexStr(signet->MessageStart()), "999ec4d8");
    EXPECT_EQ(signet->GetDefaultPort(), 18885);
    EXPECT_EQ(signet->GenesisBlock().GetHash().GetHex(), "b2046eb8b0bf915dcc4834dcf774cbc1b0ea307a3611f4663a1723c90ae46cb1");
    EXPECT_FALSE(signet->GetConsensus().signet_blocks);

    try {
        CreateChainParams(args, "foo");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "CreateChainParams: Unknown chain foo.");
    }
}

// SelectParams changes state shared by the whole process. The new set has to be built before the
// old one is replaced, or the failed call would lose the regtest set.
TEST(ChainParams, SelectParamsKeepsThePreviousSetOnFailure)
{
    SelectParams("regtest");
    EXPECT_EQ(Params().NetworkIDString(), "regtest");
    EXPECT_THROW(SelectParams("foo"), std::runtime_error);
    EXPECT_EQ(Params().NetworkIDString(), "regtest");
    SelectParams("signet");
    EXPECT_EQ(Params().NetworkIDString(), "test");
    EXPECT_EQ(BaseParams().RPCPort(), 38882);
    // Puts main back for tests that run later in the same process.
    SelectParams("main");
}

TEST(ChainParams, SegwitHeightOption)
{
    LogCapture log;
    EXPECT_EQ(Regtest({})->GetConsensus().SegwitHeight, 1);
    EXPECT_EQ(Regtest({"-segwitheight=0"})->GetConsensus().SegwitHeight, 0);
    // -1 is stored as the largest int, a height no block reaches.
    EXPECT_EQ(Regtest({"-segwitheight=-1"})->GetConsensus().SegwitHeight, std::numeric_limits<int>::max());
    EXPECT_TRUE(log.Contains("Segwit disabled for testing\n"));

    // These lie just outside the range: -2 is below the special -1, and 2147483647 is the number
    // stored for disabled, so it cannot be given directly.
    for (const char* bad : {"-2", "2147483647"}) {
        try {
            Regtest({std::string("-segwitheight=") + bad});
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Activation height ") + bad +
                                                 " for segwit is out of valid range. Use -1 to disable segwit.");
        }
    }

    // The main and test constructors never read the option.
    EXPECT_EQ(CreateChainParams(*ArgsWith({"-segwitheight=-2"}), "main")->GetConsensus().SegwitHeight, 1);
}

TEST(ChainParams, VersionBitsOption)
{
    // The capture must exist before the parameters are built, as the option is logged while they
    // are.
    LogCapture log;
    const auto params = Regtest({"-vbparams=zode:0:999999999999"});
    const Consensus::BIP9Deployment& zode = params->GetConsensus().vDeployments[Consensus::DEPLOYMENT_ZODE];
    EXPECT_EQ(zode.nStartTime, 0);
    EXPECT_EQ(zode.nTimeout, 999999999999);
    EXPECT_EQ(zode.bit, 4);
    EXPECT_TRUE(log.Contains("Setting version bits activation parameters for zode to start=0, timeout=999999999999, "
                             "start_height=0, timeout_height=0\n"));

    const auto heights = Regtest({"-vbparams=testdummy:0:0:144:432", "-vbparams=testdummy:0:0:288:576"});
    const Consensus::BIP9Deployment& dummy = heights->GetConsensus().vDeployments[Consensus::DEPLOYMENT_TESTDUMMY];
    EXPECT_EQ(dummy.nStartHeight, 288);  // the later value wins
    EXPECT_EQ(dummy.nTimeoutHeight, 576);

    const std::string malformed = "Version bits parameters malformed, expecting deployment:start:end[:heightstart:heightend]";
    struct Case {
        const char* value;
        std::string error;
    };
    // The field count is checked first: two and six are refused, four pass on to the numbers.
    // Those are read from left to right, and an empty one or one with a leading space is refused.
    // The name comes last and must match in case.
    const std::vector<Case> cases{
        {"zode:0", malformed},
        {"a:1:2:3:4:5", malformed},
        {"foo:1:2", "Invalid deployment (foo)"},
        {"foo:x:2", "Invalid nStartTime (x)"},  // numbers are checked before the name
        {"taproot::2", "Invalid nStartTime ()"},
        {"taproot:1:y", "Invalid nTimeout (y)"},
        {"taproot:1:2:z", "Invalid nStartHeight (z)"},
        {"taproot:1:2:3: 4", "Invalid nTimeoutHeight ( 4)"},
        {"Taproot:1:2", "Invalid deployment (Taproot)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        try {
            Regtest({std::string("-vbparams=") + c.value});
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}
