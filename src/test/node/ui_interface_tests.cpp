// The user-interface signal hub: every signal reaches its handlers with its
// arguments unchanged, in the order connected, on the raising thread; the
// answer of a message box or question is the last handler's, false without
// one; the start-up error and warning helpers.

#include <node/ui_interface.h>

#include <chain.h>
#include <interfaces/handler.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using interfaces::Handler;
using interfaces::MakeHandler;
using UI = CClientUIInterface;

namespace {

// The hub is process-wide: each test ends every subscription it made.
class UIInterfaceTest : public ::testing::Test
{
protected:
    // Owns the subscriptions: destroying a Handler disconnects it, so clearing this vector, or the
    // end of the fixture, ends them all.
    std::vector<std::unique_ptr<Handler>> m_handlers;
    std::vector<std::string> m_log;

    // A template, so that the type returned by the hub's connect functions need not be named here.
    template <typename Connection>
    void Keep(Connection connection)
    {
        // The Handler has to be stored: dropped as a temporary, it would disconnect at the end of
        // this statement and the test would see no calls.
        m_handlers.push_back(MakeHandler(std::move(connection)));
    }
};

// A null index is a legitimate argument of the tip signals, so it gets a text of its own in the
// log instead of being dereferenced.
std::string Text(const CBlockIndex* index) { return index ? std::to_string(index->nHeight) : "null"; }

} // namespace

TEST_F(UIInterfaceTest, NoHandlerMeansNoAnswer)
{
    EXPECT_FALSE(uiInterface.ThreadSafeMessageBox(Untranslated("m"), "c", UI::MSG_ERROR));
    EXPECT_FALSE(uiInterface.ThreadSafeQuestion(Untranslated("q"), "nq", "c", UI::MSG_ERROR | UI::BTN_ABORT));
    // These signals return nothing, so the check is only that raising them with no handler neither
    // throws nor crashes.
    uiInterface.InitMessage("m");
    uiInterface.NotifyNumConnectionsChanged(3);
    uiInterface.NotifyNetworkActiveChanged(false);
    uiInterface.NotifyAlertChanged();
    uiInterface.ShowProgress("t", 50, true);
    uiInterface.NotifyBlockTip(static_cast<SynchronizationState>(0), nullptr);
    uiInterface.NotifyHeaderTip(static_cast<SynchronizationState>(0), nullptr);
    uiInterface.BannedListChanged();
}

TEST_F(UIInterfaceTest, EverySignalPassesItsArguments)
{
    // The two heights differ, so a mix-up of the block and header signals would show in the log.
    CBlockIndex tip;
    tip.nHeight = 42;
    CBlockIndex header;
    header.nHeight = 43;
    const auto state = static_cast<SynchronizationState>(2);

    // Answering true sets this apart from the false of a hub without handlers, so the EXPECT_TRUE
    // below proves that the answer came from here.
    Keep(uiInterface.ThreadSafeMessageBox_connect([&](const bilingual_str& m, const std::string& c, unsigned int s) {
        m_log.push_back("box " + m.original + "/" + m.translated + " " + c + " " + std::to_string(s));
        return true;
    }));
    Keep(uiInterface.ThreadSafeQuestion_connect([&](const bilingual_str& m, const std::string& nm, const std::string& c, unsigned int s) {
        m_log.push_back("question " + m.original + " " + nm + " " + c + " " + std::to_string(s));
        return true;
    }));
    Keep(uiInterface.InitMessage_connect([&](const std::string& m) { m_log.push_back("init " + m); }));
    Keep(uiInterface.NotifyNumConnectionsChanged_connect([&](int n) { m_log.push_back("connections " + std::to_string(n)); }));
    Keep(uiInterface.NotifyNetworkActiveChanged_connect([&](bool on) { m_log.push_back(on ? "active on" : "active off"); }));
    Keep(uiInterface.NotifyAlertChanged_connect([&] { m_log.push_back("alert"); }));
    Keep(uiInterface.ShowProgress_connect([&](const std::string& t, int p, bool r) {
        m_log.push_back("progress " + t + " " + std::to_string(p) + (r ? " resumable" : " final"));
    }));
    Keep(uiInterface.NotifyBlockTip_connect([&](SynchronizationState s, const CBlockIndex* i) {
        m_log.push_back("tip " + std::to_string(static_cast<int>(s)) + " " + Text(i));
    }));
    Keep(uiInterface.NotifyHeaderTip_connect([&](SynchronizationState s, const CBlockIndex* i) {
        m_log.push_back("header " + std::to_string(static_cast<int>(s)) + " " + Text(i));
    }));
    Keep(uiInterface.BannedListChanged_connect([&] { m_log.push_back("bans"); }));

    // Original and translation differ, so the log shows that both halves of the string arrive,
    // each in its place.
    EXPECT_TRUE(uiInterface.ThreadSafeMessageBox(bilingual_str{"Disk full", "Disque plein"}, "Caption", UI::MSG_WARNING));
    EXPECT_TRUE(uiInterface.ThreadSafeQuestion(Untranslated("Rebuild?"), "Rebuild needed", "Q", 0x10040402));
    uiInterface.InitMessage("Loading block index...");
    uiInterface.NotifyNumConnectionsChanged(8);
    uiInterface.NotifyNetworkActiveChanged(false);
    uiInterface.NotifyAlertChanged();
    uiInterface.ShowProgress("Verifying blocks...", 37, false);
    uiInterface.NotifyBlockTip(state, &tip);
    uiInterface.NotifyBlockTip(state, nullptr);
    uiInterface.NotifyHeaderTip(state, &header);
    uiInterface.BannedListChanged();

    // The styles are logged in decimal: MSG_WARNING is 0x10000401 = 268435456 + 1025 = 268436481,
    // and 0x10040402 is 268435456 + 262144 + 1026 = 268698626.
    EXPECT_EQ(m_log, (std::vector<std::string>{
                         "box Disk full/Disque plein Caption 268436481",
                         "question Rebuild? Rebuild needed Q 268698626",
                         "init Loading block index...",
                         "connections 8",
                         "active off",
                         "alert",
                         "progress Verifying blocks... 37 final",
                         "tip 2 42",
                         "tip 2 null",
                         "header 2 43",
                         "bans",
                     }));
}

TEST_F(UIInterfaceTest, LastHandlerAnswersAllRunInOrder)
{
    // Both values are needed. With true the handlers answer false then true, which rules out
    // "first wins" and "all must agree"; with false they answer true then false, which rules out
    // "one true is enough".
    for (bool last : {true, false}) {
        SCOPED_TRACE(last);
        // Ends the previous round's handlers, which refer to that round's `last`; left connected,
        // they would also add two more entries to the log.
        m_handlers.clear();
        m_log.clear();
        Keep(uiInterface.ThreadSafeMessageBox_connect([&](const bilingual_str&, const std::string&, unsigned int) {
            m_log.push_back("first");
            return !last;
        }));
        Keep(uiInterface.ThreadSafeMessageBox_connect([&](const bilingual_str&, const std::string&, unsigned int) {
            m_log.push_back("second");
            return last;
        }));
        // The question handlers log nothing, so the log compared below holds the message box calls
        // alone.
        Keep(uiInterface.ThreadSafeQuestion_connect([&](const bilingual_str&, const std::string&, const std::string&, unsigned int) { return !last; }));
        Keep(uiInterface.ThreadSafeQuestion_connect([&](const bilingual_str&, const std::string&, const std::string&, unsigned int) { return last; }));
        EXPECT_EQ(uiInterface.ThreadSafeMessageBox(Untranslated("m"), "", 0), last);
        EXPECT_EQ(uiInterface.ThreadSafeQuestion(Untranslated("m"), "", "", 0), last);
        EXPECT_EQ(m_log, (std::vector<std::string>{"first", "second"}));
    }
}

TEST_F(UIInterfaceTest, InitErrorAndInitWarning)
{
    // Captured by reference by a handler that stays connected until m_handlers is cleared; a local
    // used this way must outlive the last raise of its signal.
    std::vector<std::pair<std::string, unsigned int>> seen;
    Keep(uiInterface.ThreadSafeMessageBox_connect([&](const bilingual_str& m, const std::string& caption, unsigned int style) {
        // The separator makes an empty caption visible: "Low disk space|" means that nothing was
        // passed as caption.
        seen.emplace_back(m.original + "|" + caption, style);
        return true;  // ignored by InitError
    }));
    EXPECT_FALSE(InitError(Untranslated("Cannot obtain a lock")));
    InitWarning(Untranslated("Low disk space"));
    // The styles are those of MSG_ERROR and MSG_WARNING, written as numbers so that a change to
    // the constants shows up here too.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, unsigned int>>{
                        {"Cannot obtain a lock|", 0x10000402u},
                        {"Low disk space|", 0x10000401u},
                    }));
    // Without any handler InitError is still false.
    m_handlers.clear();
    EXPECT_FALSE(InitError(Untranslated("x")));
}

TEST_F(UIInterfaceTest, StyleBits)
{
    // Pins the numeric values, since styles travel through the signals as plain unsigned integers.
    // The combined ones can be checked against the masks: MSG_WARNING 0x10000401 is MODAL, 0x400
    // from BTN_MASK and 0x1 from ICON_MASK; MSG_ERROR differs only in its icon bits, 0x2.
    const struct {
        unsigned int value;
        unsigned int expected;
    } cases[] = {
        {UI::ICON_MASK, 0x3},
        {UI::BTN_MASK, 0x7fd4400},
        {UI::MODAL, 0x10000000},
        {UI::SECURE, 0x40000000},
        {UI::MSG_INFORMATION, 0},
        {UI::MSG_WARNING, 0x10000401},
        {UI::MSG_ERROR, 0x10000402},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected);
}

// A handler's exception reaches the raiser and skips the handlers after it;
// a handler disconnected during a raise is not called.
TEST_F(UIInterfaceTest, ExceptionsAndDisconnectsDuringARaise)
{
    int after = 0;
    // Throws for negative counts only, so the same subscription serves both the failing raise and
    // the normal one after it.
    Keep(uiInterface.NotifyNumConnectionsChanged_connect([](int n) {
        if (n < 0) throw std::runtime_error("negative");
    }));
    Keep(uiInterface.NotifyNumConnectionsChanged_connect([&](int) { ++after; }));
    EXPECT_THROW(uiInterface.NotifyNumConnectionsChanged(-1), std::runtime_error);
    EXPECT_EQ(after, 0);
    // The exception disconnected nobody: the next raise passes the first handler and reaches the
    // second.
    uiInterface.NotifyNumConnectionsChanged(1);
    EXPECT_EQ(after, 1);

    // Declared ahead of the handler that captures it and filled only after that handler is
    // connected, so the signal must not be raised before the assignment: the handler would
    // dereference a null pointer.
    std::unique_ptr<Handler> later;
    int later_calls = 0;
    // Connected first and therefore called first; in the other order the counting handler would
    // already have run when it is disconnected.
    Keep(uiInterface.BannedListChanged_connect([&] { later->disconnect(); }));
    later = MakeHandler(uiInterface.BannedListChanged_connect([&] { ++later_calls; }));
    uiInterface.BannedListChanged();
    EXPECT_EQ(later_calls, 0);
}

// Raising on one thread while another connects and disconnects handlers.
TEST_F(UIInterfaceTest, ConnectAndDisconnectWhileRaising)
{
    // Both are atomic because two threads use them: the flag is written here and read by the
    // raiser, the counter is increased on the raiser's thread and read here.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread raiser([&] {
        while (!stop) uiInterface.ShowProgress("t", 1, false);
    });
    for (int i = 0; i < 2000; ++i) {
        // Lives for one iteration, so each round connects and disconnects while the raiser may be
        // in the middle of a raise. How many calls get through depends on scheduling and may be
        // none, so the count itself is not checked.
        std::unique_ptr<Handler> handler = MakeHandler(uiInterface.ShowProgress_connect([&](const std::string&, int, bool) { ++calls; }));
    }
    stop = true;
    // Must come before the counter is read: a disconnect does not wait for a call already running,
    // so the raiser could still increase it. Destroying a thread that was not joined would also
    // terminate the process.
    raiser.join();
    // Every handler is gone: a further raise calls none.
    const int before = calls;
    uiInterface.ShowProgress("t", 2, false);
    EXPECT_EQ(calls, before);
}
