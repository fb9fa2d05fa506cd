// Handlers: a subscription ends at the first disconnect() or when its
// handler is destroyed, exactly once, also when the signal is gone first.

#include <interfaces/handler.h>

#include <node/ui_interface.h>

#include <boost/signals2/signal.hpp>

#include <gtest/gtest.h>

#include <memory>

using interfaces::Handler;
using interfaces::MakeHandler;

TEST(HandlerTest, DestroyingTheHandlerEndsTheSubscription)
{
    boost::signals2::signal<void()> signal;
    int calls = 0;
    std::unique_ptr<Handler> handler = MakeHandler(signal.connect([&] { ++calls; }));
    signal();
    EXPECT_EQ(calls, 1);
    handler.reset();
    signal();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(signal.num_slots(), 0u);
}

TEST(HandlerTest, DisconnectTwiceThenDestroy)
{
    int calls = 0;
    std::unique_ptr<Handler> handler = MakeHandler(uiInterface.NotifyAlertChanged_connect([&] { ++calls; }));
    uiInterface.NotifyAlertChanged();
    handler->disconnect();
    handler->disconnect();
    uiInterface.NotifyAlertChanged();
    handler.reset();
    uiInterface.NotifyAlertChanged();
    EXPECT_EQ(calls, 1);
}

TEST(HandlerTest, OutlivingItsSignal)
{
    int calls = 0;
    std::unique_ptr<Handler> handler;
    {
        boost::signals2::signal<void(int)> signal;
        handler = MakeHandler(signal.connect([&](int n) { calls += n; }));
        signal(3);
    }
    // The signal is gone: disconnecting and destroying do nothing.
    handler->disconnect();
    handler.reset();
    EXPECT_EQ(calls, 3);
}

TEST(HandlerTest, CleanupRunsExactlyOnce)
{
    int runs = 0;
    {
        std::unique_ptr<Handler> handler = MakeHandler([&] { ++runs; });
        EXPECT_EQ(runs, 0);
        handler->disconnect();
        EXPECT_EQ(runs, 1);
        handler->disconnect();
        EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(runs, 1);  // not again at destruction

    {
        std::unique_ptr<Handler> handler = MakeHandler([&] { ++runs; });
    }
    EXPECT_EQ(runs, 2);  // at destruction, never disconnected

    // A clean-up function that disconnects its own handler again runs once.
    std::unique_ptr<Handler> self;
    self = MakeHandler([&] {
        ++runs;
        self->disconnect();
    });
    self->disconnect();
    EXPECT_EQ(runs, 3);
    self.reset();
    EXPECT_EQ(runs, 3);

    // An empty function: nothing to run, no error.
    std::unique_ptr<Handler> empty = MakeHandler(std::function<void()>());
    empty->disconnect();
    empty.reset();
}
