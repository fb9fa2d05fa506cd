// Shared ground of the blockchain command tests: a node context over a chain
// fixture, calls of the registered commands through the command table, and
// the chain that stands one block before the extension block's activation.
//
// Thread safety: one test thread drives a RpcNode; calls may run on other
// threads while that thread waits for them.
#ifndef QRV_TEST_RPC_CHAIN_RPC_CHAIN_TEST_UTIL_H_
#define QRV_TEST_RPC_CHAIN_RPC_CHAIN_TEST_UTIL_H_

#include <fs.h>
#include <test/util/chain_fixture.h>
#include <test/util/rpc_caller.h>

#include <string>

#include <univalue.h>

namespace rpc_chain_test {

// A caller whose node context reaches the fixture's chain state and memory
// pool. The blockchain commands are registered in tableRPC and warm-up is
// over.
class RpcNode : public test::RpcCaller
{
public:
    explicit RpcNode(test::ChainFixture& fixture);
};

// Mines up to `height`; the first block to carry an extension block gets a
// peg-in of one coin from the fixture's oldest spendable coin, as it must.
void MineTo(test::ChainFixture& fixture, int height);

using test::ErrorText;

}  // namespace rpc_chain_test

#endif  // QRV_TEST_RPC_CHAIN_RPC_CHAIN_TEST_UTIL_H_
