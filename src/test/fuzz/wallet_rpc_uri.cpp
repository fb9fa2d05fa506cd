// Fuzz target: arbitrary bytes as the path of a wallet JSON-RPC request. The
// path either names a wallet after "/wallet/" (percent-escapes decoded, "+"
// kept) or names none; the wallet chosen must be exactly the loaded wallet of
// that name, or the only one when none is named, and every other outcome a
// JSON-RPC error of the wallet codes. Never a crash, never a wallet found by
// a name that differs from the decoded one.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <test/util/dummy_wallet_db.h>
#include <util/ref.h>
#include <util/url.h>
#include <wallet/rpcwallet.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <univalue.h>

UrlDecodeFn* const URL_DECODE = urlDecode;

namespace {

const std::string PREFIX{"/wallet/"};

// Four wallets without chain or file, loaded for the whole run; the empty
// name is the default wallet's.
void LoadWallets()
{
    static const bool loaded = [] {
        for (const std::string name : {"", "w1", "w 2", "w+3"}) {
            AddWallet(std::shared_ptr<CWallet>(new CWallet(nullptr, name, CreateDummyWalletDatabase())));
        }
        return true;
    }();
    static_cast<void>(loaded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadWallets();
    util::Ref context;
    JSONRPCRequest request{context};
    request.URI.assign(reinterpret_cast<const char*>(data), size);

    std::string name{"unchanged"};
    const bool named = GetWalletNameFromJSONRPCRequest(request, name);
    if (named != (request.URI.compare(0, PREFIX.size(), PREFIX) == 0)) std::abort();
    if (named && name != urlDecode(request.URI.substr(PREFIX.size()))) std::abort();
    if (!named && name != "unchanged") std::abort();

    try {
        const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
        if (!named || wallet->GetName() != name) std::abort();
    } catch (const UniValue& error) {
        const int code = error["code"].get_int();
        // Four wallets are loaded: an unnamed request cannot choose.
        if (named ? code != RPC_WALLET_NOT_FOUND : code != RPC_WALLET_NOT_SPECIFIED) std::abort();
        if (named && GetWallet(name)) std::abort();
    }
    return 0;
}
