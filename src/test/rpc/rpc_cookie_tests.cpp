// The authentication cookie: its place, content and mode, replacement, a
// write that fails half-way, reading it back and removing it.
#include <rpc/request.h>

#include <fs.h>
#include <logging.h>
#include <test/file_util.h>
#include <test/log_capture.h>
#include <test/rpc/rpc_test_util.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

mode_t ModeOf(const fs::path& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.string().c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A fresh data directory on the main network; the file mask is opened wide,
// as -sysperms leaves it, so only the cookie code can make the file private.
class CookieTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_old_umask = umask(0);
        rpc_test::SetArgs({"-datadir=" + m_dir.path().string()});
    }
    void TearDown() override
    {
        umask(m_old_umask);
        rpc_test::SetArgs({});
    }
    const fs::path& dir() const { return m_dir.path(); }

private:
    rpc_test::TempDir m_dir;
    mode_t m_old_umask{0};
};

TEST_F(CookieTest, GenerateWritesAPrivateCookie)
{
    std::string cookie;
    ASSERT_TRUE(GenerateAuthCookie(&cookie));
    const fs::path path = dir() / ".cookie";
    EXPECT_EQ(test_files::ReadText(path), cookie);
    ASSERT_EQ(cookie.size(), 75u);
    EXPECT_EQ(cookie.substr(0, 11), "__cookie__:");
    const std::string password = cookie.substr(11);
    EXPECT_TRUE(IsHex(password));
    EXPECT_EQ(ToLower(password), password);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_FALSE(fs::exists(dir() / ".cookie.tmp"));

    std::string read;
    ASSERT_TRUE(GetAuthCookie(&read));
    EXPECT_EQ(read, cookie);
    EXPECT_TRUE(GetAuthCookie(nullptr));

    // A new start draws a new password over the old file.
    std::string second;
    ASSERT_TRUE(GenerateAuthCookie(&second));
    EXPECT_NE(second, cookie);
    EXPECT_EQ(test_files::ReadText(path), second);
}

TEST_F(CookieTest, OldTemporaryFileDoesNotKeepItsMode)
{
    std::ofstream(dir() / ".cookie.tmp") << "old content, much longer than a cookie ..........................";
    ASSERT_EQ(chmod((dir() / ".cookie.tmp").string().c_str(), 0644), 0);
    std::string cookie;
    ASSERT_TRUE(GenerateAuthCookie(&cookie));
    EXPECT_EQ(test_files::ReadText(dir() / ".cookie"), cookie);
    EXPECT_EQ(ModeOf(dir() / ".cookie"), 0600u);
}

TEST_F(CookieTest, CookieFileOption)
{
    // An absolute path is used as it is, with ".tmp" for the temporary file.
    rpc_test::TempDir other;
    const fs::path absolute = other.path() / "auth";
    rpc_test::SetArgs({"-datadir=" + dir().string(), "-rpccookiefile=" + absolute.string()});
    std::string cookie;
    ASSERT_TRUE(GenerateAuthCookie(&cookie));
    EXPECT_EQ(test_files::ReadText(absolute), cookie);
    EXPECT_FALSE(fs::exists(dir() / ".cookie"));
    DeleteAuthCookie();
    EXPECT_FALSE(fs::exists(absolute));

    // A relative path lies in the data directory, whose subdirectory must exist.
    rpc_test::SetArgs({"-datadir=" + dir().string(), "-rpccookiefile=sub/auth"});
    LogCapture capture;
    std::string untouched = "untouched";
    EXPECT_FALSE(GenerateAuthCookie(&untouched));
    EXPECT_EQ(untouched, "untouched");
    EXPECT_TRUE(capture.Contains("Unable to open cookie authentication file " + (dir() / "sub/auth.tmp").string() +
                                 " for writing\n"));
    fs::create_directories(dir() / "sub");
    ASSERT_TRUE(GenerateAuthCookie(&cookie));
    EXPECT_EQ(test_files::ReadText(dir() / "sub/auth"), cookie);
}

TEST_F(CookieTest, FailedWriteLeavesNoCookie)
{
    // The file-size limit makes the write fail after 10 bytes, as a full disk
    // would; the signal it raises is ignored so the write returns an error.
    LogCapture capture;
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string untouched = "untouched";
    const bool written = GenerateAuthCookie(&untouched);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(untouched, "untouched");
    EXPECT_FALSE(fs::exists(dir() / ".cookie"));
    EXPECT_FALSE(fs::exists(dir() / ".cookie.tmp"));
    bool logged = false;
    for (const std::string& line : capture.Lines()) {
        logged |= line.rfind("Unable to write cookie authentication file " + (dir() / ".cookie.tmp").string() + ": ", 0) == 0;
    }
    EXPECT_TRUE(logged);
    EXPECT_FALSE(GetAuthCookie(nullptr));
}

TEST_F(CookieTest, ReadAndDelete)
{
    std::string cookie = "unchanged";
    EXPECT_FALSE(GetAuthCookie(&cookie));
    EXPECT_EQ(cookie, "unchanged");

    std::ofstream(dir() / ".cookie") << "first line\nsecond line\n";
    ASSERT_TRUE(GetAuthCookie(&cookie));
    EXPECT_EQ(cookie, "first line");
    std::ofstream(dir() / ".cookie", std::ios::trunc);
    ASSERT_TRUE(GetAuthCookie(&cookie));
    EXPECT_EQ(cookie, "");

    DeleteAuthCookie();
    EXPECT_FALSE(fs::exists(dir() / ".cookie"));
    // A missing file is no error and logs nothing.
    LogCapture capture;
    DeleteAuthCookie();
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
