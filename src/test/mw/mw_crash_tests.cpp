// Crash safety of the flush into the database: a child process connects two
// extension blocks and flushes each one (accumulator files written and made
// durable, the batch with the best header written with sync, the old files
// compacted) on a real LevelDB, and is killed (SIGKILL) before each of those
// steps in turn. Reopened, the state must match the best header the
// database names, and the next block must apply.
#include <mw/db/MMRInfoDB.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <mw/node/CoinsView.h>
#include <test/util/timeout.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mw_fault_fs.h"
#include "mw_leveldb_util.h"
#include "mw_state_util.h"

extern char** environ;

using namespace mw_test;
using Call = FaultyFileSystem::Call;

namespace {

const char* const CHILD_KILL_AT = "QRV_MW_CRASH_KILL_AT";
const char* const CHILD_DIR = "QRV_MW_CRASH_DIR";
const char* const BEST_KEY = "B";

void WriteBlocks(const std::filesystem::path& path, const std::vector<mw::Block::CPtr>& blocks)
{
    std::vector<uint8_t> bytes;
    CVectorWriter writer(SER_DISK, PROTOCOL_VERSION, bytes, 0);
    writer << static_cast<uint32_t>(blocks.size());
    for (const mw::Block::CPtr& block : blocks) writer << block->Serialized();
    WriteAll(path, bytes);
}

std::vector<mw::Block::CPtr> ReadBlocks(const std::filesystem::path& path)
{
    CDataStream stream(ReadAll(path), SER_DISK, PROTOCOL_VERSION);
    uint32_t count = 0;
    stream >> count;
    std::vector<mw::Block::CPtr> blocks;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes;
        stream >> bytes;
        blocks.push_back(mw::Block::Deserialize(bytes));
    }
    return blocks;
}

mw::Header::CPtr ReadBest(const mw::DBWrapper& db)
{
    std::vector<uint8_t> bytes;
    if (!db.Read(BEST_KEY, bytes) || bytes.empty()) return nullptr;
    return mw::Header::Deserialize(bytes);
}

// Connects blocks[start..] one by one, flushing each into the database as
// the node's full flush does: extension-block records, then the best-block
// record, in one batch written with sync; compaction after it.
void ConnectAndFlush(const std::filesystem::path& state, const std::shared_ptr<LevelDBWrapper>& db,
                     const std::vector<mw::Block::CPtr>& blocks, size_t start, size_t end)
{
    const mw::CoinsViewDB::Ptr dbview = mw::CoinsViewDB::Open(FilePath(state), ReadBest(*db), db);
    const auto tip = std::make_shared<mw::CoinsViewCache>(dbview);
    for (size_t i = start; i < end; ++i) {
        auto layer = std::make_shared<mw::CoinsViewCache>(tip);
        layer->ApplyBlock(blocks[i]);
        layer->Flush(nullptr);

        std::unique_ptr<mw::DBBatch> batch = db->CreateBatch();
        tip->Flush(batch);
        batch->Write(BEST_KEY, blocks[i]->GetHeader()->Serialized());
        batch->Commit();
        tip->Compact();
    }
}

// The child's side, run before any test when the parent asks for it: count
// the steps of the flushes and die by SIGKILL at the chosen one (0: never;
// the count is then written to "steps").
class CrashChild : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const char* kill_at_text = std::getenv(CHILD_KILL_AT);
        const char* dir_text = std::getenv(CHILD_DIR);
        if (kill_at_text == nullptr || dir_text == nullptr) return;
        const long kill_at = std::atol(kill_at_text);
        const std::filesystem::path dir(dir_text);

        long steps = 0;
        const auto step = [&] {
            if (++steps == kill_at) std::raise(SIGKILL);
        };
        FaultyFileSystem fs;
        fs.before = [&](Call call, const std::string&) {
            if (call == Call::COPY || call == Call::WRITE || call == Call::TRUNCATE || call == Call::SYNC ||
                call == Call::SYNC_DIR || call == Call::REMOVE) {
                step();
            }
        };
        ScopedFileSystem installed(fs);
        const std::vector<mw::Block::CPtr> blocks = ReadBlocks(dir / "blocks.dat");
        auto db = std::make_shared<LevelDBWrapper>((dir / "state" / "chainstate").string(), true);
        db->on_commit = [&](bool) { step(); };
        const mw::Header::CPtr best = ReadBest(*db);
        // The last block is left for the parent's check.
        ConnectAndFlush(dir / "state", db, blocks, best ? best->GetHeight() : 0, blocks.size() - 1);
        const std::string count = std::to_string(steps);
        WriteAll(dir / "steps", std::vector<uint8_t>(count.begin(), count.end()));
        std::fflush(nullptr);
        _exit(0);
    }
};
[[maybe_unused]] ::testing::Environment* const g_crash_child = ::testing::AddGlobalTestEnvironment(new CrashChild);

// Runs this test binary as the child; returns its wait status. Every wait
// is bounded; a child that hangs is killed.
int RunChild(const std::filesystem::path& dir, long kill_at)
{
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                               "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<std::string> env_strings{std::string(CHILD_KILL_AT) + "=" + std::to_string(kill_at),
                                         std::string(CHILD_DIR) + "=" + dir.string()};
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    // Not the sharding: the child runs this one test whatever shard the
    // parent is, and a shard without it would skip the child's work.
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).substr(0, 12) != "GTEST_SHARD_" && std::string_view(*e).substr(0, 18) != "GTEST_TOTAL_SHARDS") {
            envp.push_back(*e);
        }
    }
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};

    // The child's test output is of no interest; its errors are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(120));
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

}  // namespace

TEST(MwCrashSafety, KilledFlushesRecover)
{
    TempDir dir;

    // Three blocks, built on a scratch state: outputs, then spends of them.
    std::vector<mw::Block::CPtr> blocks;
    std::vector<std::set<std::string>> unspent_at;  // by height: the unspent output ids
    std::vector<mw::Hash> ids;
    {
        ZodeStore scratch;
        auto tip = std::make_shared<mw::CoinsViewCache>(scratch.view);
        std::vector<OwnedOutput> coins;
        blocks.push_back(NextBlock(tip, 1, {CheapTx({}, {10, 20, 30}, &coins)}));
        tip->ApplyBlock(blocks.back());
        std::vector<OwnedOutput> more;
        blocks.push_back(NextBlock(tip, 2, {CheapTx({coins[0]}, {4, 5}, &more)}));
        tip->ApplyBlock(blocks.back());
        blocks.push_back(NextBlock(tip, 3, {CheapTx({more[1], coins[2]}, {33}, &more)}));
        tip->ApplyBlock(blocks.back());
        for (const auto* list : {&coins, &more}) {
            for (const OwnedOutput& o : *list) ids.push_back(o.id());
        }
        // Replay to learn what is unspent at each height.
        ZodeStore replay_store;
        auto replay = std::make_shared<mw::CoinsViewCache>(replay_store.view);
        unspent_at.emplace_back();
        for (const mw::Block::CPtr& block : blocks) {
            replay->ApplyBlock(block);
            std::set<std::string> unspent;
            for (const mw::Hash& id : ids) {
                if (replay->GetUTXO(id)) unspent.insert(id.ToHex());
            }
            unspent_at.push_back(unspent);
        }
    }
    WriteBlocks(dir / "blocks.dat", blocks);

    // A run without a kill counts the steps.
    std::filesystem::create_directories(dir / "state");
    ASSERT_EQ(RunChild(dir.path(), 0), 0);
    const std::vector<uint8_t> steps = ReadAll(dir / "steps");
    ASSERT_FALSE(steps.empty()) << "the child did not run the flushes";
    const long total = std::stol(std::string(steps.begin(), steps.end()));
    ASSERT_GT(total, 15);

    for (long kill_at = 1; kill_at <= total; ++kill_at) {
        SCOPED_TRACE("killed before step " + std::to_string(kill_at) + " of " + std::to_string(total));
        std::filesystem::remove_all(dir / "state");
        std::filesystem::create_directories(dir / "state");
        const int status = RunChild(dir.path(), kill_at);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        auto db = std::make_shared<LevelDBWrapper>((dir / "state" / "chainstate").string(), true);
        const mw::Header::CPtr best = ReadBest(*db);
        const size_t height = best ? static_cast<size_t>(best->GetHeight()) : 0;
        mw::CoinsViewDB::Ptr dbview;
        ASSERT_NO_THROW(dbview = mw::CoinsViewDB::Open(FilePath(dir / "state"), best, db));
        if (best) {
            EXPECT_EQ(dbview->GetOutputPMMR()->Root(), best->GetOutputRoot());
            EXPECT_EQ(dbview->GetOutputPMMR()->GetNumLeaves(), best->GetNumTXOs());
            EXPECT_EQ(dbview->GetLeafSet()->Root(), best->GetLeafsetRoot());
        } else {
            EXPECT_EQ(dbview->GetOutputPMMR()->GetNumLeaves(), 0u);
            EXPECT_EQ(dbview->GetLeafSet()->GetNextLeafIdx().Get(), 0u);
        }
        for (const mw::Hash& id : ids) {
            EXPECT_EQ(dbview->GetUTXO(id) != nullptr, unspent_at[height].count(id.ToHex()) == 1) << id.ToHex();
        }

        // The next block applies, and after its flush only the newest files
        // are left.
        dbview.reset();
        if (height < blocks.size()) {
            ASSERT_NO_THROW(ConnectAndFlush(dir / "state", db, blocks, height, height + 1));
            const std::unique_ptr<MMRInfo> latest = MMRInfoDB(db.get()).GetLatest();
            ASSERT_NE(latest, nullptr);
            std::set<std::string> files;
            for (const auto& entry : std::filesystem::directory_iterator(dir / "state")) {
                if (entry.is_regular_file()) files.insert(entry.path().filename());
            }
            const std::string number = std::string(6 - std::to_string(latest->index).size(), '0') + std::to_string(latest->index);
            EXPECT_EQ(files, (std::set<std::string>{"O" + number + ".dat", "leaf" + number + ".dat"}));
        }
        if (HasFatalFailure()) return;
    }
}
