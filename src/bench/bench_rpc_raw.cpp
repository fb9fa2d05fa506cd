// Signing through the raw transaction command against the script signer
// alone, on the same transaction of INPUTS P2WPKH inputs:
//   SignRawTransactionWithKey -- "signrawtransactionwithkey" with the key and
//     every previous output (script and amount) as JSON: decoding, coin
//     look-up in the chain and the pool, the previous outputs, signing and
//     the report
//   SignTransactionAlone -- SignTransaction of the script signer with the
//     same key and coins already in a map
// Target: the command at most 1.2 times the signer alone.
//
// The chain state holds only the genesis block: the coins come from the
// previous outputs, as for a transaction whose parents are not yet mined.

#include <rpc/rawtransaction.h>

#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <chainparams.h>
#include <coins.h>
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/ref.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include <univalue.h>

namespace {

constexpr int INPUTS = 500;
constexpr CAmount VALUE = 10000;

struct SigningSetup {
    CKey key;
    CMutableTransaction tx;
    std::map<COutPoint, Coin> coins;
    UniValue prevtxs{UniValue::VARR};

    SigningSetup()
    {
        key.MakeNewKey(true);
        const CScript script = GetScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
        for (int i = 0; i < INPUTS; ++i) {
            uint256 txid;
            WriteLE32(txid.begin(), static_cast<uint32_t>(i + 1));
            const COutPoint outpoint(txid, static_cast<uint32_t>(i % 3));
            tx.vin.emplace_back(outpoint);
            Coin coin;
            coin.out = CTxOut(VALUE, script);
            coin.nHeight = 1;
            coins.emplace(outpoint, coin);
            UniValue prevout(UniValue::VOBJ);
            prevout.pushKV("txid", txid.GetHex());
            prevout.pushKV("vout", static_cast<int>(outpoint.n));
            prevout.pushKV("scriptPubKey", HexStr(script));
            prevout.pushKV("amount", ValueFromAmount(VALUE));
            prevtxs.push_back(prevout);
        }
        tx.vout.emplace_back(INPUTS * VALUE - 100000, script);
    }
};

using bench_chain::ChainStateFree;

void SignRawTransactionWithKey(benchmark::State& state)
{
    BenchEccStart();
    if (!ChainStateFree(state)) return;
    test::ChainFixture fixture;
    NodeContext node;
    // The fixture owns its pool; the context only borrows it.
    node.mempool.reset(&fixture.Mempool());
    util::Ref context(node);

    const SigningSetup setup;
    JSONRPCRequest request(context);
    request.strMethod = "signrawtransactionwithkey";
    request.params.setArray();
    request.params.push_back(EncodeHexTx(CTransaction(setup.tx)));
    UniValue keys(UniValue::VARR);
    keys.push_back(EncodeSecret(setup.key));
    request.params.push_back(keys);
    request.params.push_back(setup.prevtxs);

    for (auto _ : state) {
        const UniValue result = signrawtransactionwithkey().HandleRequest(request);
        if (!result["complete"].get_bool()) state.SkipWithError("not signed");
        benchmark::DoNotOptimize(result);
    }
    static_cast<void>(node.mempool.release());
    state.SetItemsProcessed(state.iterations() * INPUTS);
}
BENCHMARK(SignRawTransactionWithKey)->Unit(benchmark::kMillisecond);

void SignTransactionAlone(benchmark::State& state)
{
    BenchEccStart();
    const SigningSetup setup;
    FillableSigningProvider keystore;
    keystore.AddKey(setup.key);
    for (auto _ : state) {
        CMutableTransaction mtx = setup.tx;
        std::map<int, std::string> errors;
        if (!SignTransaction(mtx, &keystore, setup.coins, SIGHASH_ALL, errors)) state.SkipWithError("not signed");
        benchmark::DoNotOptimize(mtx);
    }
    state.SetItemsProcessed(state.iterations() * INPUTS);
}
BENCHMARK(SignTransactionAlone)->Unit(benchmark::kMillisecond);

}  // namespace
