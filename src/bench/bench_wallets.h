// Shared by the benchmarks of a wallet's sends: a chain state with a chain
// facade, a legacy HD wallet with its extension-block keychain, and coins of
// both layers paid to it as confirmed wallet transactions (made up: nothing
// on the chain holds them, and the wallet does not ask).
#ifndef QRV_BENCH_BENCH_WALLETS_H_
#define QRV_BENCH_BENCH_WALLETS_H_

#include <bench/bench_chain.h>

#include <amount.h>
#include <interfaces/chain.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/Keychain.h>
#include <node/context.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <txmempool.h>
#include <util/system.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <boost/variant/get.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench_wallets {

//! A chain state in a temporary directory (its block index left unchecked:
//! benchmarks store made-up blocks) and a node context for a chain facade,
//! which the setup built on it makes.
struct ChainState {
    test::ChainFixture fixture{[] {
        test::ChainFixture::Options options;
        options.check_block_index = false;
        return options;
    }()};
    NodeContext node;
    std::unique_ptr<interfaces::Chain> chain;
};

//! A chain state of a few blocks with a chain facade whose memory pool is the
//! fixture's (the wallet asks it for limits and the dust fee). The pool stays
//! the fixture's: it is handed back before the node context goes.
struct ChainSetup : ChainState {
    ChainSetup()
    {
        fixture.MineBlocks(3);
        fixture.SyncEvents();
        node.mempool.reset(&fixture.Mempool());
        chain = interfaces::MakeChain(node);
    }
    ~ChainSetup()
    {
        chain.reset();
        (void)node.mempool.release();
    }
};

//! The wallet has processed the chain's tip.
inline void AtTip(ChainSetup& setup, CWallet& wallet)
{
    LOCK(wallet.cs_wallet);
    const int height = *setup.chain->getHeight();
    wallet.m_last_block_processed_height = height;
    wallet.m_last_block_processed = setup.chain->getBlockHash(height);
}

//! A legacy HD wallet with its extension-block keychain and a small key pool
//! on `database`, having processed the chain's tip.
inline std::unique_ptr<CWallet> MakeWallet(ChainSetup& setup, std::unique_ptr<WalletDatabase> database,
                                           const std::string& name = "bench")
{
    gArgs.ForceSetArg("-keypool", "5");
    auto wallet = std::make_unique<CWallet>(setup.chain.get(), name, std::move(database));
    {
        LOCK(wallet->cs_wallet);
        wallet->SetMinVersion(FEATURE_LATEST);
        wallet->SetupLegacyScriptPubKeyMan();
        if (!wallet->GetLegacyScriptPubKeyMan()->SetupGeneration() || !wallet->GetMWWallet()->GetKeychain()) {
            throw std::runtime_error("no key pool or extension-block keychain");
        }
    }
    AtTip(setup, *wallet);
    return wallet;
}

//! `count` new receiving destinations of `type`.
inline std::vector<CTxDestination> NewDestinations(CWallet& wallet, OutputType type, size_t count)
{
    std::vector<CTxDestination> destinations;
    while (destinations.size() < count) {
        CTxDestination dest;
        std::string error;
        if (!wallet.GetNewDestination(type, "", dest, error)) throw std::runtime_error("no new address: " + error);
        destinations.push_back(dest);
    }
    return destinations;
}

//! A confirmation in the block the wallet processed last.
inline CWalletTx::Confirmation AtLastBlock(const CWallet& wallet, int index) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    return CWalletTx::Confirmation(CWalletTx::CONFIRMED, wallet.m_last_block_processed_height,
                                   wallet.m_last_block_processed, index);
}

//! Pays `count` confirmed extension-block coins of `amount` to the wallet,
//! each in a wallet transaction of its own, as a block would. With
//! `addresses` above one the coins go to that many of its addresses in turn
//! (coins of one address are spent together). Returns their output ids.
inline std::vector<mw::Hash> ReceiveExtensionCoins(CWallet& wallet, int count, CAmount amount, size_t addresses = 1)
{
    std::vector<StealthAddress> own{WITH_LOCK(wallet.cs_wallet,
                                              return wallet.GetMWWallet()->GetKeychain()->GetStealthAddress(2))};
    for (const CTxDestination& dest : NewDestinations(wallet, OutputType::ZODE, addresses - 1)) {
        own.push_back(boost::get<StealthAddress>(dest));
    }
    LOCK(wallet.cs_wallet);
    ZODE::Wallet& zode = *wallet.GetMWWallet();
    std::vector<mw::Hash> ids;
    for (int i = 0; i < count; ++i) {
        const StealthAddress& address = own[static_cast<size_t>(i) % own.size()];
        BlindingFactor blind;
        const Output output = Output::Create(&blind, SecretKey::Random(), address, static_cast<uint64_t>(amount));
        mw::Coin coin;
        if (!zode.RewindOutput(output, coin)) throw std::runtime_error("the wallet does not see its own output");
        if (!wallet.AddToWallet(MakeTransactionRef(), ZODE::WalletTxInfo(coin), AtLastBlock(wallet, 1))) {
            throw std::runtime_error("the coin's transaction was not added");
        }
        ids.push_back(coin.output_id);
    }
    return ids;
}

//! Pays `count` confirmed transparent coins of `amount` to the wallet, each
//! in a transaction of its own spending a made-up output, to `addresses` of
//! its receiving addresses in turn.
inline void ReceiveTransparentCoins(CWallet& wallet, int count, CAmount amount, size_t addresses)
{
    static uint64_t tag = 0;
    std::vector<CScript> own;
    for (const CTxDestination& dest : NewDestinations(wallet, OutputType::BECH32, addresses)) {
        own.push_back(GetScriptForDestination(dest));
    }
    LOCK(wallet.cs_wallet);
    for (int i = 0; i < count; ++i) {
        CMutableTransaction tx;
        tx.vin.emplace_back(COutPoint(bench_chain::HashOf(++tag), 0));
        tx.vout.emplace_back(amount, own[static_cast<size_t>(i) % own.size()]);
        if (!wallet.AddToWallet(MakeTransactionRef(std::move(tx)), std::nullopt, AtLastBlock(wallet, 1), nullptr,
                                false)) {
            throw std::runtime_error("the coin's transaction was not added");
        }
    }
}

} // namespace bench_wallets

#endif // QRV_BENCH_BENCH_WALLETS_H_
