/*
 * Brings up the process-wide chain and RPC state behind a once_flag, so fixtures can call Setup
 * for each test without registering the commands twice.
 */
#include <test/rpc_raw/rpc_raw_test_util.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <rpc/rawtransaction.h>
#include <rpc/server.h>

#include <mutex>

namespace rpc_raw_test {

void Setup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        SelectParams(CBaseChainParams::REGTEST);
        RegisterRawTransactionRPCCommands(tableRPC);
        SetRPCWarmupFinished();
    });
}

std::string Quote(const std::string& text) { return UniValue(text).write(); }

}  // namespace rpc_raw_test
