// What start-up computes from the options before it creates anything: the
// shares of the database cache, the script-check workers, the connections
// the open-file limit leaves, and the outbound slots.

#include <init.h>

#include <blockfilter.h>
#include <test/init/init_test_util.h>
#include <test/log_capture.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct CacheCase {
    std::vector<std::string> args;
    std::set<BlockFilterType> filters;
    std::vector<std::string> lines; //!< every line of the cache configuration, in order
};

TEST(CacheBudgetTest, SharesOfTheDatabaseCache)
{
    const std::string basic = "* Using 49.0 MiB for basic block filter index database\n";
    const std::vector<CacheCase> cases{
        {{},
         {},
         {"* Using 2.0 MiB for block index database\n", "* Using 8.0 MiB for chain state database\n",
          "* Using 440.0 MiB for in-memory UTXO set (plus up to 286.1 MiB of unused mempool space)\n"}},
        {{"-txindex"},
         {},
         {"* Using 2.0 MiB for block index database\n", "* Using 56.0 MiB for transaction index database\n",
          "* Using 8.0 MiB for chain state database\n",
          "* Using 384.0 MiB for in-memory UTXO set (plus up to 286.1 MiB of unused mempool space)\n"}},
        {{"-txindex"},
         {BlockFilterType::BASIC},
         {"* Using 2.0 MiB for block index database\n", "* Using 56.0 MiB for transaction index database\n", basic,
          "* Using 8.0 MiB for chain state database\n",
          "* Using 335.0 MiB for in-memory UTXO set (plus up to 286.1 MiB of unused mempool space)\n"}},
        // Below the floor of 4 MiB the floor applies.
        {{"-dbcache=1"},
         {},
         {"* Using 0.5 MiB for block index database\n", "* Using 1.8 MiB for chain state database\n",
          "* Using 1.8 MiB for in-memory UTXO set (plus up to 286.1 MiB of unused mempool space)\n"}},
        // Above the ceiling of 16384 MiB the ceiling applies.
        {{"-dbcache=100000", "-maxmempool=5"},
         {},
         {"* Using 2.0 MiB for block index database\n", "* Using 8.0 MiB for chain state database\n",
          "* Using 16374.0 MiB for in-memory UTXO set (plus up to 4.8 MiB of unused mempool space)\n"}},
    };
    for (const CacheCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto args = MakeNodeArgs(c.args);
        const CacheSizes sizes = CalculateCacheSizes(*args, c.filters.size());
        LogCapture log;
        LogCacheSizes(*args, sizes, c.filters);
        std::vector<std::string> expected{"Cache configuration:\n"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(log.Lines(), expected);
    }
}

TEST(CacheBudgetTest, ExactBytesAtTheFloor)
{
    // "%.1f" rounds 1.75 MiB: the byte counts show the split exactly.
    const auto args = MakeNodeArgs({"-dbcache=1"});
    const CacheSizes sizes = CalculateCacheSizes(*args, 0);
    EXPECT_EQ(sizes.block_tree_db, 512 * 1024);
    EXPECT_EQ(sizes.tx_index, 0);
    EXPECT_EQ(sizes.filter_index, 0);
    EXPECT_EQ(sizes.coins_db, 1792 * 1024);
    EXPECT_EQ(sizes.coins, 1792 * 1024);
}

TEST(CacheBudgetTest, FilterIndexesShareOneEighth)
{
    // Two filter indexes split the eighth between them, and each share is
    // taken from the budget.
    const auto args = MakeNodeArgs({});
    const CacheSizes one = CalculateCacheSizes(*args, 1);
    const CacheSizes two = CalculateCacheSizes(*args, 2);
    EXPECT_EQ(two.filter_index * 2, one.filter_index);
    EXPECT_EQ(one.coins, two.coins);
    EXPECT_EQ(one.block_tree_db + one.filter_index + one.coins_db + one.coins, 450LL << 20);
}

TEST(ScriptCheckThreadsTest, WorkersForPar)
{
    struct Case {
        int par;
        int cores;
        int workers;
    };
    const std::vector<Case> cases{
        {1, 8, 0},    // only the validating thread
        {100, 8, 15}, // at most 15 workers
        {-2, 8, 5},   // two cores left free, one validates
        {0, 8, 7},    // every core
        {0, 1, 0},    // one core: no worker
        {-20, 8, 0},  // more cores left free than there are
        {16, 8, 15},
        {15, 8, 14},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScriptCheckThreads(c.par, c.cores), c.workers) << "-par=" << c.par << " on " << c.cores;
    }
}

TEST(ConnectionBudgetTest, ConnectionsLeftByTheOpenFileLimit)
{
    struct Case {
        int user_max;
        int fds;
        int binds;
        int connections;
    };
    const std::vector<Case> cases{
        {125, 4096, 1, 125}, // plenty of descriptors
        {125, 283, 1, 124},  // the limit raised to exactly 125 + 158: one less for the listening socket
        {125, 283, 3, 122},
        {125, 200, 1, 41},
        {125, 158, 1, 0},
        // 150 to 157 descriptors are enough to start, but leave nothing for
        // peers: never a negative count.
        {125, 155, 1, 0},
        {125, 150, 1, 0},
        {0, 4096, 1, 0},
        {-5, 4096, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaxConnectionsForDescriptors(c.user_max, c.fds, c.binds), c.connections)
            << "-maxconnections=" << c.user_max << " with " << c.fds << " descriptors and " << c.binds << " binds";
    }
}

// What the RPC server may hold once peers and the node's own files (150
// descriptors, and a fifth of the limit for LevelDB's tables) have theirs.
// Expected values from python3: max(fd - (peers + binds + 8) - (150 + fd // 5), 16).
TEST(ConnectionBudgetTest, RpcConnectionsLeftByTheOpenFileLimit)
{
    struct Case {
        int fds;
        int peers;
        int binds;
        int rpc;
    };
    const std::vector<Case> cases{
        {1024, 125, 1, 536},    // the usual limit
        {20000, 125, 2, 15715}, // a raised one
        {400, 125, 2, 35},
        {4096, 0, 1, 3118},     // no peers
        {283, 124, 1, 16},      // peers take what is left: the RPC server keeps its least
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RPCConnectionsForDescriptors(c.fds, c.peers, c.binds), c.rpc)
            << c.fds << " descriptors, " << c.peers << " peers, " << c.binds << " binds";
    }
}

TEST(ConnectionBudgetTest, OutboundSlots)
{
    struct Case {
        int max_connections;
        int full_relay;
        int block_relay;
    };
    const std::vector<Case> cases{{0, 0, 0}, {5, 5, 0}, {9, 8, 1}, {10, 8, 2}, {125, 8, 2}};
    for (const Case& c : cases) {
        const OutboundSlots slots = ComputeOutboundSlots(c.max_connections);
        EXPECT_EQ(slots.full_relay, c.full_relay) << c.max_connections;
        EXPECT_EQ(slots.block_relay, c.block_relay) << c.max_connections;
    }
}

} // namespace
