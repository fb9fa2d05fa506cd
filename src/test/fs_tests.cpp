// The exclusive file lock, seen from a second process (record locks are per
// process, so only another process can observe them).
#include <fs.h>

#include <gtest/gtest.h>

#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks the fsbridge wrappers for locking, opening and error text against real files. Each test
// runs between SetUp, which makes a fresh, randomly named directory holding a one-byte file, and
// TearDown, which deletes it all. The lock test forks a child to try the lock while the parent
// holds it and again after.
class FileLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / fs::unique_path("qrv_fs_test_%%%%-%%%%-%%%%");
        fs::create_directories(m_dir);
        m_file = m_dir / ".lock";
        // The temporary stream closes at the end of this statement, so the byte is written before
        // a test opens the file.
        std::ofstream(m_file.string()).put('x');
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Whether a forked child process can take the lock on m_file.
    bool LockableFromOtherProcess() const
    {
        const pid_t pid = fork();
        if (pid == 0) {
            fsbridge::FileLock lock(m_file);
            // _exit ends the child at once, so it never returns into the test runner or runs
            // TearDown on the parent's directory.
            _exit(lock.TryLock() ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal counts as failing to lock.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    fs::path m_dir;
    fs::path m_file;
};

TEST_F(FileLockTest, HeldLockExcludesOtherProcessesUntilDestroyed)
{
    {
        // The inner scope destroys the lock before the second check.
        fsbridge::FileLock lock(m_file);
        ASSERT_TRUE(lock.TryLock());
        EXPECT_EQ(lock.GetReason(), "");
        EXPECT_FALSE(LockableFromOtherProcess());
    }
    EXPECT_TRUE(LockableFromOtherProcess());
}

TEST_F(FileLockTest, MissingFileIsNotCreated)
{
    const fs::path missing = m_dir / "missing";
    fsbridge::FileLock lock(missing);
    EXPECT_FALSE(lock.TryLock());
    EXPECT_EQ(lock.GetReason(), std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FileLockTest, FopenByPath)
{
    FILE* f = fsbridge::fopen(m_file, "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), 'x');
    fclose(f);
    EXPECT_EQ(fsbridge::fopen(m_dir / "missing", "rb"), nullptr);
}

TEST_F(FileLockTest, FilesystemErrorMessage)
{
    try {
        fs::file_size(m_dir / "missing");
        // Without this, a call that throws nothing would let the test pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(fsbridge::get_filesystem_error_message(e), e.what());
    }
}

} // namespace
