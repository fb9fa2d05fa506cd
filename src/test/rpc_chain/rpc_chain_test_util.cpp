/*
 * Registers the blockchain commands when a RpcNode is built, and mines a fixture's chain to a
 * wanted height, supplying the transaction that the first extension block needs.
 */
#include <test/rpc_chain/rpc_chain_test_util.h>

#include <chain.h>
#include <chainparams.h>
#include <rpc/blockchain.h>
#include <rpc/server.h>
#include <test/util/zode_txs.h>
#include <validation.h>

#include <mutex>

namespace rpc_chain_test {

namespace {

void RegisterOnce()
{
    // The command table is shared by the process, while tests build many nodes.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterBlockchainRPCCommands(tableRPC);
        SetRPCWarmupFinished();
    });
}

}  // namespace

RpcNode::RpcNode(test::ChainFixture& fixture) : test::RpcCaller(fixture) { RegisterOnce(); }

void MineTo(test::ChainFixture& fixture, int height)
{
    const Consensus::Params& consensus = Params().GetConsensus();
    while (fixture.Height() < height) {
        // A plain block will do before activation, and again once the tip carries an extension
        // header. In between, the next block is the first to need one.
        if (!IsZODEEnabled(fixture.Tip(), consensus) || fixture.Tip()->zode_header) {
            fixture.Mine();
            continue;
        }
        const test::SpendableOutput coin = fixture.SpendableOutputs().front();
        const zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey,
                                              fixture.Key()};
        zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x42));
        fixture.Mine({zode_test::MakePegIn({input}, COIN, 1000, keys, fixture.Script()).tx});
    }
}

}  // namespace rpc_chain_test
