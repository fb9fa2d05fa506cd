// A wallet's extension-block sends and unlocks against the cryptography they
// cannot avoid, measured in the same iterations:
//   ZodeWalletSend -- CWallet::CreateTransaction of a send inside the
//     extension block (one coin of the wallet in, a payment to a stealth
//     address and the change out, signed), against its range proofs and
//     signatures alone: two range proofs of the same size and extra data, the
//     input signature, two output signatures and the kernel signature. What
//     the wallet adds on top is coin selection, the fee plan, the key
//     exchange, the commitments and sums, and recording the new outputs.
//     Counter "ratio" (target: at most 1.5).
//   ZodeWalletUnlock -- CWallet::Unlock by passphrase of an encrypted wallet
//     holding COINS extension-block coins (whose spend keys are completed in
//     memory on every unlock), against deriving the key from the passphrase
//     and decrypting the master key alone. Counter "ratio" (target: at most
//     1.5).
// Iteration times are the measured path alone (manual time); the two sides
// take turns so that a busy machine slows both alike.
//
// The chain state lives in a temporary directory and is removed again (one
// may exist at a time); the wallets live on in-memory databases. Sanitizer
// builds run these only as a smoke test, with fewer coins.

#include <bench/bench_scale.h>
#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <bench/bench_wallets.h>

#include <amount.h>
#include <chain.h>
#include <crypto/sha256.h>
#include <interfaces/chain.h>
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Schnorr.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/Keychain.h>
#include <node/context.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <txmempool.h>
#include <tinyformat.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>
#include <wallet/coincontrol.h>
#include <wallet/crypter.h>
#include <wallet/db.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int COINS = 10;
#else
constexpr int COINS = 1000;
#endif
// Coins the send chooses from, each at an address of its own.
constexpr int SEND_COINS = 10;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

using bench_wallets::ChainSetup;
using bench_wallets::MakeWallet;

void ZodeWalletSend(benchmark::State& state)
{
    const auto setup = bench_chain::MakeSetup<ChainSetup>(state);
    if (!setup) return;
    std::unique_ptr<CWallet> wallet;
    try {
        wallet = MakeWallet(*setup, CreateMockWalletDatabase());
        bench_wallets::ReceiveExtensionCoins(*wallet, SEND_COINS, COIN, SEND_COINS);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const std::vector<CRecipient> recipients{{StealthAddress::Random(), COIN / 2, false}};
    CCoinControl coin_control;
    coin_control.m_feerate = CFeeRate(10'000);
    // A standard output's message: what each range proof commits to as
    // extra data.
    const std::vector<uint8_t> extra_data =
        OutputMessage(OutputMessage::STANDARD_FIELDS_FEATURE_BIT, PublicKey::From(SecretKey::Random()), 0, 0,
                      BigInt<16>())
            .Serialized();
    const mw::Hash message = mw::Hash(std::vector<uint8_t>(32, 0x5a));

    const auto send = [&] {
        CTransactionRef tx;
        CAmount fee = 0;
        int change_position = -1;
        bilingual_str error;
        FeeCalculation fee_calc;
        const auto t0 = Clock::now();
        const bool built =
            wallet->CreateTransaction(recipients, tx, fee, change_position, error, coin_control, fee_calc);
        const auto t1 = Clock::now();
        if (!built) throw std::runtime_error("the send was not built: " + error.original);
        if (tx->zode_tx.IsNull() || tx->zode_tx.m_transaction->GetOutputs().size() != 2 ||
            tx->zode_tx.m_transaction->GetInputs().size() != 1 || !tx->vin.empty() || fee != 3'900) {
            throw std::runtime_error(strprintf("not a one-input, two-output send inside the extension block "
                                               "(fee %d)", fee));
        }
        return Seconds(t0, t1);
    };
    const auto cryptography = [&] {
        const auto t0 = Clock::now();
        for (const CAmount amount : {COIN / 2, COIN / 2 - 3'900}) {
            const SecretKey blind = SecretKey::Random();
            const SecretKey private_nonce = SecretKey::Random();
            const SecretKey rewind_nonce = SecretKey::Random();
            benchmark::DoNotOptimize(Bulletproofs::Generate(static_cast<uint64_t>(amount), blind, private_nonce,
                                                            rewind_nonce, ProofMessage(), extra_data));
            const SecretKey sender_key = SecretKey::Random();
            benchmark::DoNotOptimize(Schnorr::Sign(sender_key.data(), message));
        }
        const SecretKey input_key = SecretKey::Random();
        benchmark::DoNotOptimize(Schnorr::Sign(input_key.data(), message));
        const SecretKey kernel_key = SecretKey::Random();
        benchmark::DoNotOptimize(Schnorr::Sign(kernel_key.data(), message));
        return Seconds(t0, Clock::now());
    };

    try {
        // The first round sets up the proof generators and signing contexts;
        // neither side should pay for that.
        send();
        cryptography();
        double measured = 0, baseline = 0;
        bool send_first = true;
        for (auto _ : state) {
            double took = 0;
            if (send_first) {
                took = send();
                baseline += cryptography();
            } else {
                baseline += cryptography();
                took = send();
            }
            send_first = !send_first;
            measured += took;
            state.SetIterationTime(took);
        }
        state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
        state.counters["ratio"] = measured / baseline;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(ZodeWalletSend)->UseManualTime()->Unit(benchmark::kMillisecond);

void ZodeWalletUnlock(benchmark::State& state)
{
    const auto setup = bench_chain::MakeSetup<ChainSetup>(state);
    if (!setup) return;
    std::unique_ptr<CWallet> wallet;
    const SecureString passphrase("bench passphrase");
    try {
        // Encryption rewrites the wallet's file: an SQLite file in the
        // chain state's temporary directory, removed with it.
        DatabaseOptions options;
        options.require_create = true;
        options.require_format = DatabaseFormat::SQLITE;
        DatabaseStatus status;
        bilingual_str error;
        std::unique_ptr<WalletDatabase> database =
            MakeDatabase(GetDataDir() / "bench_unlock", options, status, error);
        if (!database) throw std::runtime_error("no wallet database: " + error.original);
        wallet = MakeWallet(*setup, std::move(database));
        bench_wallets::ReceiveExtensionCoins(*wallet, COINS, 1'000);
        if (!wallet->EncryptWallet(passphrase)) throw std::runtime_error("the wallet was not encrypted");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const CMasterKey master = WITH_LOCK(wallet->cs_wallet, return wallet->mapMasterKeys.begin()->second);

    const auto unlock = [&] {
        const auto t0 = Clock::now();
        const bool unlocked = wallet->Unlock(passphrase);
        const auto t1 = Clock::now();
        if (!unlocked) throw std::runtime_error("the wallet did not unlock");
        {
            // Every coin got its spend key back.
            LOCK(wallet->cs_wallet);
            int with_key = 0;
            for (const auto& [txid, wtx] : wallet->mapWallet) {
                with_key += wtx.zode_wtx_info && wtx.zode_wtx_info->received_coin &&
                            wtx.zode_wtx_info->received_coin->HasSpendKey();
            }
            if (with_key != COINS) throw std::runtime_error("coins without their spend key after the unlock");
        }
        wallet->Lock();
        return Seconds(t0, t1);
    };
    const auto derivation = [&] {
        const auto t0 = Clock::now();
        CCrypter crypter;
        CKeyingMaterial key;
        if (!crypter.SetKeyFromPassphrase(passphrase, master.vchSalt, master.nDeriveIterations,
                                          master.nDerivationMethod) ||
            !crypter.Decrypt(master.vchCryptedKey, key)) {
            throw std::runtime_error("the passphrase did not decrypt the master key");
        }
        return Seconds(t0, Clock::now());
    };

    try {
        double measured = 0, baseline = 0;
        bool unlock_first = true;
        for (auto _ : state) {
            double took = 0;
            if (unlock_first) {
                took = unlock();
                baseline += derivation();
            } else {
                baseline += derivation();
                took = unlock();
            }
            unlock_first = !unlock_first;
            measured += took;
            state.SetIterationTime(took);
        }
        state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
        state.counters["ratio"] = measured / baseline;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(ZodeWalletUnlock)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
