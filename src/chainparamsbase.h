// Base chain parameters: what the process needs to know of a network before
// its full parameters are built (the data subdirectory, the default RPC port,
// the local port an onion service forwards to), and the options that choose
// the network.
//
// Thread safety: the selection happens at start-up, before other threads
// run; afterwards BaseParams() is read-only.
#ifndef QRV_CHAINPARAMSBASE_H_
#define QRV_CHAINPARAMSBASE_H_

#include <cstdint>
#include <memory>
#include <string>

class ArgsManager;

class CBaseChainParams
{
public:
    // The chain names.
    static const std::string MAIN;
    static const std::string TESTNET;
    static const std::string SIGNET;
    static const std::string REGTEST;

    // The subdirectory of the data directory for this chain; empty for main.
    const std::string& DataDir() const { return strDataDir; }
    uint16_t RPCPort() const { return m_rpc_port; }
    uint16_t OnionServiceTargetPort() const { return m_onion_service_target_port; }

    CBaseChainParams() = delete;
    CBaseChainParams(const std::string& data_dir, uint16_t rpc_port, uint16_t onion_service_target_port)
        : m_rpc_port(rpc_port), m_onion_service_target_port(onion_service_target_port), strDataDir(data_dir)
    {
    }

private:
    const uint16_t m_rpc_port;
    const uint16_t m_onion_service_target_port;
    std::string strDataDir;
};

// The base parameters of `chain`. Throws std::runtime_error for an unknown name.
std::unique_ptr<CBaseChainParams> CreateBaseChainParams(const std::string& chain);

// Registers the chain-selection options.
void SetupChainParamsBaseOptions(ArgsManager& argsman);

// The selected base parameters. REQUIRES: SelectBaseParams has run.
const CBaseChainParams& BaseParams();

// Selects the base parameters of `chain` and makes its configuration section
// apply. Throws std::runtime_error for an unknown name; nothing changes then.
void SelectBaseParams(const std::string& chain);

#endif  // QRV_CHAINPARAMSBASE_H_
