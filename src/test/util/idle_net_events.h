// A message processor that does nothing, for a connection manager whose
// peers carry no traffic (commands and benchmarks that only need peers to
// exist).
#ifndef QRV_TEST_UTIL_IDLE_NET_EVENTS_H_
#define QRV_TEST_UTIL_IDLE_NET_EVENTS_H_

#include <net.h>

#include <atomic>

namespace test {

class IdleEvents final : public NetEventsInterface
{
public:
    bool ProcessMessages(CNode*, std::atomic<bool>&) override { return false; }
    bool SendMessages(CNode*) override { return true; }
    void InitializeNode(CNode*) override {}
    void FinalizeNode(const CNode&, bool&) override {}
};

}  // namespace test

#endif  // QRV_TEST_UTIL_IDLE_NET_EVENTS_H_
