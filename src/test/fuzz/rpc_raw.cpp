// Fuzz target: the raw transaction commands that read only their arguments.
// The first line of the input names the command (by its number in the list
// below, modulo its length), the rest is the JSON text of the positional
// parameters. Every call must end in a result, a JSON-RPC error object or a
// std::exception (the JSON library's type errors, stream errors, the help
// text of a wrong argument count), never in a crash.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <pubkey.h>
#include <rpc/rawtransaction.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <util/ref.h>

#include <univalue.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace {

const char* const COMMANDS[] = {
    "decoderawtransaction", "decodescript", "createrawtransaction", "createpsbt", "converttopsbt",
    "decodepsbt",           "combinepsbt",  "finalizepsbt",         "joinpsbts",  "analyzepsbt",
    "verifytxoutproof",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::unique_ptr<ECCVerifyHandle> verify;
    ECC_Start();
    verify = std::make_unique<ECCVerifyHandle>();
    SelectParams(CBaseChainParams::REGTEST);
    RegisterRawTransactionRPCCommands(tableRPC);
    SetRPCWarmupFinished();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string::npos) return 0;
    const unsigned long choice = std::strtoul(input.substr(0, newline).c_str(), nullptr, 10);

    static const util::Ref context;
    JSONRPCRequest request(context);
    request.strMethod = COMMANDS[choice % (sizeof(COMMANDS) / sizeof(COMMANDS[0]))];
    if (!request.params.read(input.substr(newline + 1)) || !request.params.isArray()) return 0;
    try {
        (void)tableRPC.execute(request);
    } catch (const UniValue&) {
    } catch (const std::exception&) {
    }
    return 0;
}
