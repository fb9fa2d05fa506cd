// Fuzz target: the wallet's address, label, address description, balance,
// received-amount, history, rescan, information and flag commands (and the
// passphrase commands of an unencrypted wallet) on arguments a caller
// chooses, against one wallet on a short regtest chain. Left out: commands
// that touch wallet files or the set of loaded wallets, and those whose work
// grows with an argument (key-pool refills) or that replace the keys
// (encryption, a new HD seed). Input format: wallet_rpc_harness.h.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <test/fuzz/bdb_leaks.h>
#include <test/fuzz/fuzz_util.h>
#include <test/fuzz/wallet_rpc_harness.h>
#include <util/url.h>

#include <cstdint>
#include <set>
#include <string>

#include <univalue.h>

// The program's URL decoder, as quorvalentond sets it.
UrlDecodeFn* const URL_DECODE = urlDecode;

namespace {

const std::set<std::string> FUZZED{
    "addmultisigaddress", "getaddressesbylabel", "getaddressinfo", "getnewaddress", "getrawchangeaddress",
    "listaddressgroupings", "listlabels", "setlabel", "getbalance", "getbalances", "getunconfirmedbalance",
    "getreceivedbyaddress", "getreceivedbylabel", "listreceivedbyaddress", "listreceivedbylabel",
    "gettransaction", "listtransactions", "listsinceblock", "listwallettransactions", "rescanblockchain",
    "getwalletinfo", "setwalletflag", "listwallets", "walletlock", "walletpassphrase", "walletpassphrasechange",
};

const CRPCTable* g_table = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartKeysOnRegtest();
    fuzz::SilenceLog();
    fuzz::SetUpRpcWallet({5 * COIN}, /*broadcast=*/true);
    g_table = fuzz::WalletCommandTable(FUZZED);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string method;
    UniValue params;
    if (!fuzz::ReadCommandInput(data, size, FUZZED, method, params)) return 0;
    fuzz::RunCommand(*g_table, method, params);
    return 0;
}
