// Fuzz target: the wallet's commands that send, fund, bump, sign, list and
// lock coins, set the fee rate, abandon transactions, sign messages, import
// keys, scripts, descriptors and pruned funds, rescan and export single keys,
// on arguments a caller chooses, against one in-memory wallet on a short
// regtest chain. The wallet never broadcasts: what a send commits stays in
// the wallet and never reaches the memory pool or a peer.
//
// Left out: dumpwallet and importwallet, whose argument is a path the caller
// chooses (a fuzzer must not write or read arbitrary files), and inputs that
// ask a descriptor range wider than RANGE_LIMIT keys (their work grows with
// the argument, up to the node's own limit of a million keys a request).
//
// Input format: wallet_rpc_harness.h.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <test/fuzz/bdb_leaks.h>
#include <test/fuzz/fuzz_util.h>
#include <test/fuzz/wallet_rpc_harness.h>
#include <util/url.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <univalue.h>

// The program's URL decoder, as quorvalentond sets it.
UrlDecodeFn* const URL_DECODE = urlDecode;

namespace {

const std::set<std::string> FUZZED{
    "sendtoaddress", "sendmany", "settxfee", "abandontransaction", "bumpfee", "psbtbumpfee",
    "fundrawtransaction", "walletcreatefundedpsbt", "walletprocesspsbt", "send",
    "signrawtransactionwithwallet", "listunspent", "lockunspent", "listlockunspent", "signmessage",
    "abortrescan", "importaddress", "importprivkey", "importpubkey", "dumpprivkey", "importdescriptors",
    "importmulti", "importprunedfunds", "removeprunedfunds",
};

// Widest descriptor range an input may ask for (keys derived per request).
constexpr double RANGE_LIMIT = 64;

// True when some "range" or "next_index" in the parameters asks for more
// keys than RANGE_LIMIT (or is not a plain number where one is expected).
bool AsksWideRange(const UniValue& value)
{
    if (value.isArray()) {
        for (size_t i = 0; i < value.size(); ++i) {
            if (AsksWideRange(value[i])) return true;
        }
        return false;
    }
    if (!value.isObject()) return false;
    const auto too_big = [](const UniValue& v) {
        if (v.isNum()) return !(v.get_real() >= -RANGE_LIMIT && v.get_real() <= RANGE_LIMIT);
        if (v.isArray()) {
            for (size_t i = 0; i < v.size(); ++i) {
                if (v[i].isNum() && !(v[i].get_real() >= -RANGE_LIMIT && v[i].get_real() <= RANGE_LIMIT)) {
                    return true;
                }
            }
        }
        return false;
    };
    const std::vector<std::string>& keys = value.getKeys();
    const std::vector<UniValue>& values = value.getValues();
    for (size_t i = 0; i < keys.size(); ++i) {
        if ((keys[i] == "range" || keys[i] == "next_index") && too_big(values[i])) return true;
        if (AsksWideRange(values[i])) return true;
    }
    return false;
}

const CRPCTable* g_table = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartKeysOnRegtest();
    fuzz::SilenceLog();
    fuzz::SetUpRpcWallet({5 * COIN, 2 * COIN}, /*broadcast=*/false);
    g_table = fuzz::WalletCommandTable(FUZZED);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string method;
    UniValue params;
    if (!fuzz::ReadCommandInput(data, size, FUZZED, method, params)) return 0;
    if (AsksWideRange(params)) return 0;
    fuzz::RunCommand(*g_table, method, params);
    return 0;
}
