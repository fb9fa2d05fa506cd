// The control commands: debug-log categories, memory statistics, index
// status, the regression-test clock and scheduler, and echo.

#include <test/rpc_misc/rpc_misc_test_util.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <index/txindex.h>
#include <logging.h>
#include <node/context.h>
#include <scheduler.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using rpc_misc_test::Call;
using rpc_misc_test::NoNode;
using rpc_misc_test::Outcome;

namespace {

// These tests call the control commands directly, mostly without a node, and check both the answer
// and the effect on the process. Much of the state involved is global: the logger's category mask,
// the mock clock, the selected chain and the transaction index pointer. Set-up therefore selects
// the regression-test chain, saves the mask and turns every category off, and tear-down puts the
// mask, clock and chain back. A test that sets other global state has to clear it itself before an
// assertion can return early.
class ControlCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectParams(CBaseChainParams::REGTEST);
        // The mask must be read before the next line clears it, or tear-down would restore an
        // empty one.
        m_saved_mask = LogInstance().GetCategoryMask();
        LogInstance().DisableCategory(BCLog::ALL);
    }
    void TearDown() override
    {
        // EnableCategory only adds bits, so categories that a test switched on have to be cleared
        // before the saved ones are put back.
        LogInstance().DisableCategory(BCLog::ALL);
        LogInstance().EnableCategory(static_cast<BCLog::LogFlags>(m_saved_mask));
        // Zero switches the mock off and returns GetTime to the system clock.
        SetMockTime(0);
        // Some tests end with another network selected, and a failed assertion can leave any test
        // early, so the chain is reset here and not in the tests.
        SelectParams(CBaseChainParams::REGTEST);
    }

    // A missing name yields a null value, on which get_bool throws, so an absent category cannot
    // pass for one that is off.
    static bool Enabled(const UniValue& result, const std::string& name) { return result[name].get_bool(); }

    uint32_t m_saved_mask{0};
};

TEST_F(ControlCommands, LoggingCategories)
{
    const Outcome plain = Call(NoNode(), "logging");
    ASSERT_TRUE(plain.ok());
    const std::vector<std::string> names{"net",      "tor",   "mempool",     "http",    "bench",   "zmq",
                                         "walletdb", "rpc",   "estimatefee", "addrman", "selectcoins",
                                         "reindex",  "cmpctblock", "rand",   "prune",   "proxy",   "mempoolrej",
                                         "libevent", "coindb", "qt",         "leveldb", "validation"};
    // The order of the names is checked too. A mismatch ends the test before the loop looks up
    // names that may not be there.
    ASSERT_EQ(plain.result.getKeys(), names);
    for (const std::string& name : names) EXPECT_FALSE(Enabled(plain.result, name));

    // Code 0 stands for success. The two flags are the state expected afterwards, also for a
    // failing call: with net, bogus, tor the first is already on when the second is refused, and
    // the third is not reached.
    struct Case {
        const char* what;
        std::string params;
        int code;
        bool net_after;
        bool tor_after;
    };
    // Each case starts with every category off.
    const std::vector<Case> cases{
        {"include", "[[\"net\"]]", 0, true, false},
        {"include and exclude: excluded wins", "[[\"net\",\"tor\"],[\"net\"]]", 0, false, true},
        {"all", "[[\"all\"]]", 0, true, true},
        {"none changes nothing", "[[\"none\",\"0\"]]", 0, false, false},
        {"a plain string is ignored", "[\"net\"]", 0, false, false},
        {"unknown name keeps the ones before", "[[\"net\",\"bogus\",\"tor\"]]", -8, true, false},
        {"category names are case-sensitive", "[[\"NET\"]]", -8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mask outlives a call, so without this reset a category switched on by one case would
        // show up in the next.
        LogInstance().DisableCategory(BCLog::ALL);
        const Outcome out = Call(NoNode(), "logging", c.params);
        EXPECT_EQ(out.code(), c.code);
        if (c.code == -8) {
            EXPECT_EQ(out.message().rfind("unknown logging category ", 0), 0u);
        }
        // The logger itself is asked, because a failed call returns no result although it may
        // already have changed the mask.
        EXPECT_EQ(LogInstance().WillLogCategory(BCLog::NET), c.net_after);
        EXPECT_EQ(LogInstance().WillLogCategory(BCLog::TOR), c.tor_after);
        if (out.ok()) {
            EXPECT_EQ(Enabled(out.result, "net"), c.net_after);
        }
    }
}

TEST_F(ControlCommands, MemoryInfo)
{
    const Outcome stats = Call(NoNode(), "getmemoryinfo");
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats.result["locked"].getKeys(),
              (std::vector<std::string>{"used", "free", "total", "locked", "chunks_used", "chunks_free"}));
    // The two figures come from a single answer, so no allocation between calls can upset the sum.
    EXPECT_EQ(stats.result["locked"]["used"].get_int64() + stats.result["locked"]["free"].get_int64(),
              stats.result["locked"]["total"].get_int64());

    const Outcome malloc_info = Call(NoNode(), "getmemoryinfo", "[\"mallocinfo\"]");
    ASSERT_TRUE(malloc_info.ok());
    // A search limited to position 0 works as a test for the prefix. The text is the XML report of
    // the C library, whose remaining content varies.
    EXPECT_EQ(malloc_info.result.get_str().rfind("<malloc version=", 0), 0u);

    const Outcome wrong = Call(NoNode(), "getmemoryinfo", "[\"Stats\"]");
    // Mode names are matched by exact case, and the message repeats the name as it was given.
    EXPECT_EQ(wrong.code(), -8);
    EXPECT_EQ(wrong.message(), "unknown mode Stats");
}

TEST_F(ControlCommands, IndexInfo)
{
    // No index object exists yet, which gives an empty object and not an error.
    EXPECT_EQ(Call(NoNode(), "getindexinfo").result.write(), "{}");

    // An index that has not recorded a block yet: it must be reported
    // without its (missing) best block being read.
    g_txindex = std::make_unique<TxIndex>(1 << 20, /* f_memory */ true);
    const Outcome all = Call(NoNode(), "getindexinfo");
    const Outcome named = Call(NoNode(), "getindexinfo", "[\"txindex\"]");
    const Outcome other = Call(NoNode(), "getindexinfo", "[\"basic block filter index\"]");
    // The global is cleared before the first ASSERT, which would otherwise return early and leave
    // the index in place for later tests.
    g_txindex.reset();

    ASSERT_TRUE(all.ok()) << all.message();
    // Height -1 stands for no recorded block, since 0 would mean the genesis block.
    EXPECT_EQ(all.result.write(), "{\"txindex\":{\"synced\":false,\"best_block_height\":-1}}");
    EXPECT_EQ(named.result.write(), all.result.write());
    EXPECT_EQ(other.result.write(), "{}");
}

TEST_F(ControlCommands, MockTime)
{
    EXPECT_TRUE(Call(NoNode(), "setmocktime", "[1600000000]").ok());
    EXPECT_EQ(GetTime(), 1600000000);

    const Outcome negative = Call(NoNode(), "setmocktime", "[-1]");
    EXPECT_EQ(negative.code(), -8);
    EXPECT_EQ(negative.message(), "Mocktime can not be negative: -1.");
    EXPECT_EQ(GetTime(), 1600000000) << "a failed call changes nothing";
    // A quoted number is refused by its type, with -3, before its value is considered.
    EXPECT_EQ(Call(NoNode(), "setmocktime", "[\"1\"]").code(), -3);

    EXPECT_TRUE(Call(NoNode(), "setmocktime", "[0]").ok());
    // The system clock is past the mocked value, so a greater time shows that the mock is off.
    EXPECT_GT(GetTime(), 1600000000);

    // Off the regression-test network the refusal comes before any check.
    SelectParams(CBaseChainParams::MAIN);
    // On the regression-test chain a string argument fails with -3, as above; getting -1 here
    // shows that the network is checked before the type.
    const Outcome main = Call(NoNode(), "setmocktime", "[\"x\"]");
    EXPECT_EQ(main.code(), -1);
    EXPECT_EQ(main.message(), "setmocktime is for regression testing (-regtest mode) only");
}

TEST_F(ControlCommands, MockScheduler)
{
    NodeContext node;
    node.scheduler = std::make_unique<CScheduler>();
    // The Ref refers to the node and does not copy it, so the node must outlive it and the
    // scheduler examined below is the one the command moved.
    const util::Ref context{node};

    // Ten hours is well beyond the 3601 seconds skipped below, so the task is still in the future
    // afterwards. No thread services the queue, so the task stays there to be inspected.
    const auto when = std::chrono::system_clock::now() + std::chrono::hours{10};
    node.scheduler->schedule([] {}, when);

    // 0 and 3601 lie just outside the accepted limits, while the calls after the loop use the
    // limits themselves.
    for (const char* bad : {"[0]", "[3601]", "[-5]"}) {
        const Outcome out = Call(context, "mockscheduler", bad);
        EXPECT_EQ(out.code(), -1) << bad;
        EXPECT_EQ(out.message(), "delta_time must be between 1 and 3600 seconds (1 hr)");
    }
    ASSERT_TRUE(Call(context, "mockscheduler", "[3600]").ok());
    ASSERT_TRUE(Call(context, "mockscheduler", "[1]").ok());

    std::chrono::system_clock::time_point first, last;
    ASSERT_EQ(node.scheduler->getQueueInfo(first, last), 1u);
    // The shifts add up: 3600 + 1 = 3601 seconds. An exact match also shows that the three refused
    // calls moved nothing.
    EXPECT_EQ(first, when - std::chrono::seconds{3601});

    // Without a node or a scheduler: an internal check, not a crash.
    const Outcome no_node = Call(NoNode(), "mockscheduler", "[1]");
    EXPECT_EQ(no_node.code(), -1);
    EXPECT_NE(no_node.message().find("request.context.Has<NodeContext>()"), std::string::npos);
    // This context exists but its scheduler pointer is empty, so the first check passes and the
    // second one fails.
    NodeContext bare;
    const Outcome no_scheduler = Call(util::Ref{bare}, "mockscheduler", "[1]");
    EXPECT_NE(no_scheduler.message().find("node.scheduler"), std::string::npos);

    SelectParams(CBaseChainParams::TESTNET);
    EXPECT_EQ(Call(context, "mockscheduler", "[1]").message(),
              "mockscheduler is for regression testing (-regtest mode) only");
}

TEST_F(ControlCommands, Echo)
{
    for (const char* method : {"echo", "echojson"}) {
        SCOPED_TRACE(method);
        // The last list has ten arguments, the most that are accepted. Its tenth is an ordinary
        // string, the counterpart to the special one tried below.
        for (const std::string params : {"[]", "[1,\"a\",null,{\"k\":[true]}]", "[0,1,2,3,4,5,6,7,8,\"other\"]"}) {
            const Outcome out = Call(NoNode(), method, params);
            ASSERT_TRUE(out.ok()) << out.message();
            // Both sides are parsed and written again, so only the values count and not the
            // spacing of the input.
            EXPECT_EQ(out.result.write(), rpc_misc_test::Json(params).write());
        }
        // Named arguments land at their positions, with nulls in the gaps.
        EXPECT_EQ(Call(NoNode(), method, "{\"arg2\":7}").result.write(), "[null,null,7]");

        // Only this exact text as the tenth argument sets off the internal check, which arrives as
        // an ordinary error with code -1.
        const Outcome bug = Call(NoNode(), method, "[0,1,2,3,4,5,6,7,8,\"trigger_internal_bug\"]");
        EXPECT_EQ(bug.code(), -1);
        EXPECT_NE(bug.message().find("Internal bug detected"), std::string::npos);

        const Outcome eleven = Call(NoNode(), method, "[0,1,2,3,4,5,6,7,8,9,10]");
        EXPECT_EQ(eleven.code(), -1);
        EXPECT_EQ(eleven.message().rfind(std::string(method) + " ", 0), 0u) << "the help text";
    }
}

}  // namespace
