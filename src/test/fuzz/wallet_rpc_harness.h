// What the fuzz targets of the wallet commands share: one wallet on a short
// regtest chain, loaded as the only wallet, a table of the commands a target
// fuzzes, and the input format. An input's first line names the command, the
// rest is its parameter list as JSON (an array or an object of named
// arguments). Every outcome must be a result or a JSON-RPC error; a crash, a
// hang or a sanitizer report is a bug.
//
// Include from exactly one source file of a fuzz target.
#ifndef QRV_TEST_FUZZ_WALLET_RPC_HARNESS_H_
#define QRV_TEST_FUZZ_WALLET_RPC_HARNESS_H_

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
#include <test/fuzz/fuzz_util.h>
#include <test/util/chain_fixture.h>
#include <txmempool.h>
#include <util/ref.h>
#include <wallet/rpcwallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <univalue.h>

namespace fuzz {

// A wallet with keys, a labelled address that received `payments` in one
// confirmed transaction, and an extension-block coin of 3 coins, loaded as
// the only wallet. With `broadcast` false, what a command commits stays in
// the wallet and never reaches the memory pool or a peer. It lives until the
// process ends; its data directory is removed at exit.
inline void SetUpRpcWallet(const std::vector<CAmount>& payments, bool broadcast)
{
    test::ChainFixture::Options options;
    options.check_block_index = false;
    // Small key pools keep each new address and change key cheap.
    options.args = {"-keypool=5"};
    auto* fixture = new test::ChainFixture(options);
    fuzz::RemoveAtExit(fixture->DataDir());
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
    wallet->SetBroadcastTransactions(broadcast);
    const int height = *chain->getHeight();
    wallet->m_last_block_processed_height = height;
    wallet->m_last_block_processed = chain->getBlockHash(height);

    CTxDestination dest;
    std::string error;
    if (!wallet->GetNewDestination(OutputType::BECH32, "fuzz", dest, error)) std::abort();
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(GetRandHash(), 0));
    for (const CAmount amount : payments) mtx.vout.emplace_back(amount, GetScriptForDestination(dest));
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

// A table of the wallet commands named in `names` (never destroyed); the RPC
// warm-up is over once it exists.
inline const CRPCTable* WalletCommandTable(const std::set<std::string>& names)
{
    auto* table = new CRPCTable;
    for (const CRPCCommand& command : GetWalletRPCCommands()) {
        if (names.count(command.name)) table->appendCommand(command.name, &command);
    }
    SetRPCWarmupFinished();
    return table;
}

// Reads an input: false unless its first line names one of `names` and the
// rest is a JSON array or object.
inline bool ReadCommandInput(const uint8_t* data, size_t size, const std::set<std::string>& names,
                             std::string& method, UniValue& params)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string::npos) return false;
    method = input.substr(0, newline);
    if (!names.count(method)) return false;
    return params.read(input.substr(newline + 1)) && (params.isArray() || params.isObject());
}

// Runs one command; a JSON-RPC error is an outcome like any result.
inline void RunCommand(const CRPCTable& table, const std::string& method, const UniValue& params)
{
    const util::Ref context;
    JSONRPCRequest request(context);
    request.strMethod = method;
    request.params = params;
    try {
        (void)table.execute(request);
    } catch (const UniValue&) {
    }
}

} // namespace fuzz

#endif // QRV_TEST_FUZZ_WALLET_RPC_HARNESS_H_
