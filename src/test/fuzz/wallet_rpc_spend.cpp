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
// The first input line names the command, the rest is its parameter list as
// JSON (an array or an object of named arguments). Every outcome must be a
// result or a JSON-RPC error; a crash, a hang or a sanitizer report is a bug.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <amount.h>
#include <chain.h>
#include <interfaces/chain.h>
#include <key.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <random.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <script/standard.h>
#include <test/fuzz/bdb_leaks.h>
#include <test/fuzz/fuzz_util.h>
#include <test/util/chain_fixture.h>
#include <txmempool.h>
#include <util/ref.h>
#include <util/url.h>
#include <wallet/rpcwallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <cstdint>
#include <exception>
#include <memory>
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

const CRPCTable* g_table = nullptr;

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

// A wallet with keys, a labelled address that received two confirmed
// payments, and an extension-block coin, loaded as the only wallet. It lives
// until the process ends.
void SetUpWallet()
{
    test::ChainFixture::Options options;
    options.check_block_index = false;
    // Small key pools keep each new address and change key cheap.
    options.args = {"-keypool=5"};
    auto* fixture = new test::ChainFixture(options);
    fixture->MineBlocks(3);
    fixture->SyncEvents();

    auto* node = new NodeContext;
    node->mempool.reset(&fixture->Mempool());
    interfaces::Chain* chain = interfaces::MakeChain(*node).release();

    auto wallet = std::make_shared<CWallet>(chain, "", CreateMockWalletDatabase());
    LOCK(wallet->cs_wallet);
    wallet->SetMinVersion(FEATURE_LATEST);
    wallet->SetupLegacyScriptPubKeyMan();
    LegacyScriptPubKeyMan* spk_man = wallet->GetLegacyScriptPubKeyMan();
    if (!spk_man || !spk_man->SetupGeneration()) std::abort();
    // Whatever a command commits stays in the wallet.
    wallet->SetBroadcastTransactions(false);
    const int height = *chain->getHeight();
    wallet->m_last_block_processed_height = height;
    wallet->m_last_block_processed = chain->getBlockHash(height);

    CTxDestination dest;
    std::string error;
    if (!wallet->GetNewDestination(OutputType::BECH32, "fuzz", dest, error)) std::abort();
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(GetRandHash(), 0));
    mtx.vout.emplace_back(5 * COIN, GetScriptForDestination(dest));
    mtx.vout.emplace_back(2 * COIN, GetScriptForDestination(dest));
    const CWalletTx::Confirmation confirm(CWalletTx::CONFIRMED, height, chain->getBlockHash(height), 1);
    if (!wallet->AddToWallet(MakeTransactionRef(std::move(mtx)), std::nullopt, confirm)) std::abort();

    mw::Coin coin;
    coin.address_index = 2;
    coin.amount = 3 * COIN;
    coin.output_id = mw::Hash(GetRandHash().begin());
    wallet->GetMWWallet()->LoadToWallet(coin);
    if (!wallet->AddToWallet(MakeTransactionRef(), ZODE::WalletTxInfo(coin), confirm)) std::abort();

    if (!AddWallet(wallet)) std::abort();
    // Never destroyed: the registry's list goes at exit after the locked
    // memory its keys live in.
    static const auto* const keep = new std::shared_ptr<CWallet>(wallet);
    (void)keep;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartKeysOnRegtest();
    fuzz::SilenceLog();
    SetUpWallet();
    auto* table = new CRPCTable;
    for (const CRPCCommand& command : GetWalletRPCCommands()) {
        if (FUZZED.count(command.name)) table->appendCommand(command.name, &command);
    }
    SetRPCWarmupFinished();
    g_table = table;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string::npos) return 0;
    const std::string method = input.substr(0, newline);
    if (!FUZZED.count(method)) return 0;

    UniValue params;
    if (!params.read(input.substr(newline + 1)) || (!params.isArray() && !params.isObject())) return 0;
    if (AsksWideRange(params)) return 0;

    const util::Ref context;
    JSONRPCRequest request(context);
    request.strMethod = method;
    request.params = params;
    try {
        (void)g_table->execute(request);
    } catch (const UniValue&) {
    }
    return 0;
}
