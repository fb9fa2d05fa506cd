/*
 * Maps a chain name to the few settings needed ahead of the full network parameters and keeps the
 * chosen set for the whole process. SelectBaseParams builds a set from the name and stores it in
 * one static pointer; BaseParams hands out a reference to that set, so selection has to come
 * first. Selection also passes the name to gArgs, so the stored set and the configuration section
 * follow the same chain.
 */
#include <chainparamsbase.h>

#include <tinyformat.h>
#include <util/system.h>

#include <cassert>
#include <stdexcept>

const std::string CBaseChainParams::MAIN = "main";
const std::string CBaseChainParams::TESTNET = "test";
const std::string CBaseChainParams::SIGNET = "signet";
const std::string CBaseChainParams::REGTEST = "regtest";

void SetupChainParamsBaseOptions(ArgsManager& argsman)
{
    // The allowed values are written out by hand here and must be kept in step with the names
    // CreateBaseChainParams accepts.
    argsman.AddArg("-chain=<chain>", "Use the chain <chain> (default: main). Allowed values: main, test, signet, regtest",
                   ArgsManager::ALLOW_ANY, OptionsCategory::CHAINPARAMS);
    argsman.AddArg("-regtest",
                   "Enter regression test mode, which uses a special chain in which blocks can be solved instantly. "
                   "This is intended for regression testing tools and app development. Equivalent to -chain=regtest.",
                   ArgsManager::ALLOW_ANY | ArgsManager::DEBUG_ONLY, OptionsCategory::CHAINPARAMS);
    argsman.AddArg("-segwitheight=<n>", "Set the activation height of segwit. -1 to disable. (regtest-only)",
                   ArgsManager::ALLOW_ANY | ArgsManager::DEBUG_ONLY, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-testnet", "Use the test chain. Equivalent to -chain=test.", ArgsManager::ALLOW_ANY,
                   OptionsCategory::CHAINPARAMS);
    argsman.AddArg("-vbparams=deployment:start:end[:start_height:end_height]",
                   "Use given start/end times and start/end block heights for specified version bits deployment "
                   "(regtest-only)",
                   ArgsManager::ALLOW_ANY | ArgsManager::DEBUG_ONLY, OptionsCategory::CHAINPARAMS);
    argsman.AddArg("-signet",
                   "Use the signet chain. Equivalent to -chain=signet. Note that the network is defined by the "
                   "-signetchallenge parameter",
                   ArgsManager::ALLOW_ANY, OptionsCategory::CHAINPARAMS);
    argsman.AddArg("-signetchallenge",
                   "Blocks must satisfy the given script to be considered valid (only for signet networks; defaults "
                   "to the global default signet test network challenge)",
                   ArgsManager::ALLOW_STRING, OptionsCategory::CHAINPARAMS);
    argsman.AddArg("-signetseednode",
                   "Specify a seed node for the signet network, in the hostname[:port] format, e.g. "
                   "sig.net:1234 (may be used multiple times to specify multiple seed nodes; defaults to the "
                   "global default signet test network seed node(s))",
                   ArgsManager::ALLOW_STRING, OptionsCategory::CHAINPARAMS);
}

// Null until the first SelectBaseParams. Each later selection destroys the previous object, so a
// reference obtained from BaseParams() must not be kept across one.
static std::unique_ptr<CBaseChainParams> globalChainBaseParams;

const CBaseChainParams& BaseParams()
{
    assert(globalChainBaseParams);
    return *globalChainBaseParams;
}

std::unique_ptr<CBaseChainParams> CreateBaseChainParams(const std::string& chain)
{
    // The onion service forwards to a local port of its own: were it the P2P
    // port, the "=onion" bind on 127.0.0.1 would clash with the wildcard bind
    // and every loopback peer would count as an onion peer. Peers see the
    // service's virtual port, which stays the P2P port.
    if (chain == CBaseChainParams::MAIN) return std::make_unique<CBaseChainParams>("", 8882, 8884);
    // The directory is not the chain name here: chain "test" stores its data under "testnet4".
    // Changing this string would make existing nodes look in a different directory.
    if (chain == CBaseChainParams::TESTNET) return std::make_unique<CBaseChainParams>("testnet4", 18882, 18886);
    if (chain == CBaseChainParams::SIGNET) return std::make_unique<CBaseChainParams>("signet", 38882, 38885);
    if (chain == CBaseChainParams::REGTEST) return std::make_unique<CBaseChainParams>("regtest", 18843, 18844);
    // Names are compared exactly, so "Main" or an empty string also ends here instead of falling
    // back to the main network.
    throw std::runtime_error(tinyformat::format("%s: Unknown chain %s.", "CreateBaseChainParams", chain));
}

void SelectBaseParams(const std::string& chain)
{
    // The creation comes first because it throws on an unknown name: the exception leaves before
    // the pointer is assigned or gArgs is touched, so an earlier selection survives.
    globalChainBaseParams = CreateBaseChainParams(chain);
    // Takes the chain name, not the data directory: "test", not "testnet4".
    gArgs.SelectConfigNetwork(chain);
}
