#include <node/context.h>

#include <banman.h>
#include <interfaces/chain.h>
#include <net.h>
#include <scheduler.h>
#include <txmempool.h>

// The members' own destructors run in reverse order of declaration, which is
// the order the node objects must go in; the definitions only need to see
// the complete types.
NodeContext::NodeContext() = default;
NodeContext::~NodeContext() = default;
