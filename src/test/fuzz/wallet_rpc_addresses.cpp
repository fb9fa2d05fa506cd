// Fuzz target: the wallet's address, label, address description, balance,
// received-amount, history, rescan, information and flag commands (and the
// passphrase commands of an unencrypted wallet) on arguments a caller
// chooses, against one wallet on a short regtest chain. Left out: commands
// that touch wallet files or the set of loaded wallets, and those whose work
// grows with an argument (key-pool refills) or that replace the keys
// (encryption, a new HD seed). The first input line names the command, the rest
// is its parameter list as JSON (an array or an object of named arguments).
// Every outcome must be a result or a JSON-RPC error; a crash, a hang or a
// sanitizer report is a bug.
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

// A wallet with keys, a labelled address that received a confirmed payment,
// and an extension-block coin, loaded as the only wallet. It lives until the
// process ends.
void SetUpWallet()
{
    test::ChainFixture::Options options;
    options.check_block_index = false;
    // Small key pools keep each new address cheap.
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
    const int height = *chain->getHeight();
    wallet->m_last_block_processed_height = height;
    wallet->m_last_block_processed = chain->getBlockHash(height);

    CTxDestination dest;
    std::string error;
    if (!wallet->GetNewDestination(OutputType::BECH32, "fuzz", dest, error)) std::abort();
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(GetRandHash(), 0));
    mtx.vout.emplace_back(5 * COIN, GetScriptForDestination(dest));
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
