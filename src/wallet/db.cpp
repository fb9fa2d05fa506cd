/*
 * Holds the parts of wallet storage that do not depend on a file format: record names, path
 * handling, the list of loaded files, reporting of failed writes, and backup copies.
 * CopyFileAtomically() ties several together: it asks walletfiles whether the destination is
 * loaded, then CheckBackupDestination() what is there, and only then creates a file. Shared state
 * is the mutex-guarded path list, a per-thread flag that turns a failed write from a node stop
 * into a log line, and the test hook.
 */
#include <wallet/db.h>

#include <logging.h>
#include <node/ui_interface.h>
#include <shutdown.h>
#include <sync.h>
#include <util/system.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace DBKeys {
// These bytes are part of the stored keys, so a changed value would leave the records of existing
// files unfound. "tx", for instance, starts a key with the bytes 02 74 78: the length, then the
// text.
const std::string ACENTRY{"acentry"};
const std::string ACTIVEEXTERNALSPK{"activeexternalspk"};
const std::string ACTIVEINTERNALSPK{"activeinternalspk"};
const std::string BESTBLOCK{"bestblock"};
const std::string BESTBLOCK_NOMERKLE{"bestblock_nomerkle"};
const std::string COIN{"zode_coin"};
const std::string CRYPTED_KEY{"ckey"};
const std::string CSCRIPT{"cscript"};
const std::string DEFAULTKEY{"defaultkey"};
const std::string DESTDATA{"destdata"};
const std::string FLAGS{"flags"};
const std::string HDCHAIN{"hdchain"};
const std::string KEYMETA{"keymeta"};
const std::string KEY{"key"};
const std::string MASTER_KEY{"mkey"};
const std::string MINVERSION{"minversion"};
const std::string NAME{"name"};
const std::string OLD_KEY{"wkey"};
const std::string ORDERPOSNEXT{"orderposnext"};
const std::string POOL{"pool"};
const std::string PURPOSE{"purpose"};
const std::string SETTINGS{"settings"};
const std::string TX{"tx"};
const std::string VERSION{"version"};
const std::string WALLETDESCRIPTOR{"walletdescriptor"};
const std::string WALLETDESCRIPTORCACHE{"walletdescriptorcache"};
const std::string WALLETDESCRIPTORCKEY{"walletdescriptorckey"};
const std::string WALLETDESCRIPTORKEY{"walletdescriptorkey"};
const std::string WATCHMETA{"watchmeta"};
const std::string WATCHS{"watchs"};
} // namespace DBKeys

// Read without a lock, so it has to be set while no other thread is writing or copying a wallet.
std::function<bool(const std::string& step)> TEST_g_storage_fault;

bool TestFault(const std::string& step)
{
    // Calling an empty std::function throws, so the hook is tested for being set first.
    return TEST_g_storage_fault && TEST_g_storage_fault(step);
}

namespace {
// Per thread, so that releasing one wallet quietly does not silence a failed write of another
// wallet on a different thread.
thread_local bool g_write_failures_logged_only = false;

bool DiskFullUnder(const std::string& file)
{
    // A bare file name such as "wallet.dat" has an empty parent path; the current directory is
    // then the one whose disk is checked.
    const fs::path dir = fs::path(file).parent_path();
    return !CheckDiskSpace(dir.empty() ? fs::current_path() : dir);
}
}  // namespace

void AbortOnWalletWriteFailure(const std::string& file, const std::string& cause)
{
    // Logged ahead of the early returns below, so the cause reaches the log on each path through
    // here.
    LogPrintf("*** Failed to write to wallet file %s: %s\n", file, cause);
    if (g_write_failures_logged_only) return;
    // The first failure speaks to the user; the writes that fail after it
    // while the node stops are only logged, and the exit status says it.
    if (ShutdownRequested()) {
        StartFatalShutdown();
        return;
    }
    // One line with the file: the operator learns which disk to free
    // without reading debug.log.
    InitError(DiskFullUnder(file)
                  ? _("Disk space is too low!") + Untranslated(" ") + strprintf(_("Failed to write to wallet file %s"), file)
                  : strprintf(_("Failed to write to wallet file %s, see debug.log for details"), file));
    StartFatalShutdown();
}

// The initializer reads the flag before the body sets it. With two nested objects the outer one
// gets true and the inner one false, so the inner destructor leaves the flag set. Both ends have
// to run on the same thread, because the flag is thread-local.
WalletWriteFailuresLoggedOnly::WalletWriteFailuresLoggedOnly() : m_outermost(!g_write_failures_logged_only)
{
    g_write_failures_logged_only = true;
}

WalletWriteFailuresLoggedOnly::~WalletWriteFailuresLoggedOnly()
{
    if (m_outermost) g_write_failures_logged_only = false;
}

// The disk is examined at the time of this call, not of the failed write; if space was freed in
// between, the text points to the log instead.
std::string WalletWriteFailureText(const std::string& file)
{
    return strprintf("Failed to write to wallet file %s: %s", file,
                     DiskFullUnder(file) ? "disk full" : "see debug.log for the cause");
}

bool WalletDatabaseFileId::operator==(const WalletDatabaseFileId& rhs) const
{
    return memcmp(value, &rhs.value, sizeof(value)) == 0;
}

void SplitWalletPath(const fs::path& wallet_path, fs::path& env_directory, std::string& database_filename)
{
    // With a regular file /w/a.dat the result is "/w" and "a.dat"; with /w/a being a directory or
    // not existing yet it is "/w/a" and "wallet.dat".
    if (fs::is_regular_file(wallet_path)) {
        // A wallet that is a single file in a directory of other files.
        env_directory = wallet_path.parent_path();
        database_filename = wallet_path.filename().string();
    } else {
        env_directory = wallet_path;
        database_filename = "wallet.dat";
    }
}

std::string PathForMessage(const fs::path& path)
{
    const std::string text = path.string();
    // PATH_MAX counts the terminating NUL, so the longest text returned whole has PATH_MAX - 1
    // bytes.
    if (text.size() < PATH_MAX) return text;
    constexpr size_t SHOWN = 60;
    // Back to the first byte of a UTF-8 character.
    const auto character_start = [&](size_t at) {
        while (at > 0 && (static_cast<uint8_t>(text[at]) & 0xc0) == 0x80) --at;
        return at;
    };
    // The text has at least PATH_MAX bytes here, so the subtraction cannot wrap. A 5000-byte ASCII
    // path gives bytes 0 to 59, "..." and bytes 4940 to 4999. In UTF-8 text either cut may move
    // back a few bytes, which shortens the head or lengthens the tail.
    return text.substr(0, character_start(SHOWN)) + "..." + text.substr(character_start(text.size() - SHOWN));
}

bool CheckWalletPathAccess(const fs::path& path, bilingual_str& error)
{
    // Returns false in each case, so "absent(errno) || refuse(...)" below yields true for a
    // missing file and otherwise fills in the error and yields false.
    const auto refuse = [&](const fs::path& file, int err) {
        std::string cause = std::strerror(err);
        if (err == ENAMETOOLONG) {
            cause += strprintf(" (a path of %u bytes, at most %u)", file.string().size(), PATH_MAX - 1);
        }
        const std::string which = file == path ? "" : strprintf("cannot open %s: ", PathForMessage(file));
        error = Untranslated(
            strprintf("Failed to access database path '%s': %s%s", PathForMessage(path), which, cause));
        return false;
    };
    // Nothing there, or a file where a directory of the path should be: no
    // wallet to look at (making one names what is in the way).
    const auto absent = [](int err) { return err == ENOENT || err == ENOTDIR; };
    struct stat st;
    // stat() follows links, so a link whose target is gone counts as nothing there.
    if (::stat(path.c_str(), &st) != 0) return absent(errno) || refuse(path, errno);
    fs::path data = path;
    if (S_ISDIR(st.st_mode)) {
        data = path / "wallet.dat";
        // A directory the node may not enter fails here.
        if (::stat(data.c_str(), &st) != 0) return absent(errno) || refuse(data, errno);
    }
    // Anything but a regular file is for the format check to name.
    if (!S_ISREG(st.st_mode)) return true;
    // stat() succeeds on a file whose contents may not be read; opening it is what tests that
    // permission. O_NONBLOCK keeps the call from waiting if the entry has become a FIFO since the
    // stat().
    const int fd = ::open(data.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(data, errno);
    ::close(fd);
    return true;
}

namespace walletfiles {
namespace {
Mutex g_files_mutex;
// Canonical absolute paths, as Register() stores them; Unregister() relies on that form.
std::vector<fs::path> g_files GUARDED_BY(g_files_mutex);

fs::path Canonical(const fs::path& p)
{
    boost::system::error_code ec;
    // The weak form resolves links in the part of the path that exists and accepts a missing tail,
    // so a file not created yet has a canonical path too. On an error the path is normalized as
    // text alone.
    fs::path c = fs::weakly_canonical(fs::absolute(p), ec);
    return ec ? fs::absolute(p).lexically_normal() : c;
}

bool Same(const fs::path& a, const fs::path& b)
{
    boost::system::error_code ec;
    // Catches hard links and differing spellings of existing files. When the files cannot be
    // compared, as when one is missing, the canonical paths decide.
    if (fs::equivalent(a, b, ec) && !ec) return true;
    return Canonical(a) == Canonical(b);
}

// The caller holds the mutex, which lets Register() test and insert in one step; otherwise two
// threads could both register the same file.
bool IsLoadedLocked(const fs::path& file) EXCLUSIVE_LOCKS_REQUIRED(g_files_mutex)
{
    for (const fs::path& f : g_files) {
        if (Same(f, file)) return true;
    }
    return false;
}
} // namespace

bool Register(const fs::path& file)
{
    LOCK(g_files_mutex);
    if (IsLoadedLocked(file)) return false;
    g_files.push_back(Canonical(file));
    return true;
}

void Unregister(const fs::path& file)
{
    LOCK(g_files_mutex);
    // Compares canonical paths alone, so a file deleted meanwhile can still be unregistered, while
    // a hard link under another name matches nothing. An unregistered path is ignored.
    const fs::path c = Canonical(file);
    for (auto it = g_files.begin(); it != g_files.end(); ++it) {
        if (*it == c) {
            g_files.erase(it);
            return;
        }
    }
}

bool IsLoaded(const fs::path& file)
{
    LOCK(g_files_mutex);
    return IsLoadedLocked(file);
}
} // namespace walletfiles

bool CheckBackupDestination(const fs::path& dest, std::string& error)
{
    struct stat st;
    // lstat() looks at the entry itself; stat() would report a link's target and the link would go
    // unnoticed.
    if (::lstat(dest.c_str(), &st) != 0) {
        // A missing parent directory gives ENOENT as well and passes here; creating the temporary
        // file then reports it.
        if (errno == ENOENT) return true;
        error = strprintf("cannot inspect %s: %s", dest.string(), strerror(errno));
        return false;
    }
    if (S_ISREG(st.st_mode)) return true;
    const char* kind = S_ISLNK(st.st_mode) ? "a symbolic link; name the file itself"
                       : S_ISDIR(st.st_mode) ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device node"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : "not a regular file";
    error = strprintf("%s is %s", dest.string(), kind);
    return false;
}

bool CopyFileAtomically(const fs::path& src, const fs::path& dest, std::string& error)
{
    if (walletfiles::IsLoaded(dest)) {
        error = "destination is a loaded wallet's file";
        return false;
    }
    if (!CheckBackupDestination(dest, error)) return false;
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = strprintf("cannot open %s: %s", src.string(), strerror(errno));
        return false;
    }
    // A new name beside the destination, so the final rename stays on one
    // file system and replaces the destination in one step.
    fs::path tmp;
    int out = -1;
    // For destination b.dat and process 4242 the names tried are b.dat.4242.0.tmp,
    // b.dat.4242.1.tmp and so on. A name in use (EEXIST) moves on to the next; another error would
    // recur, so it ends the loop.
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        tmp = dest;
        tmp += strprintf(".%d.%d.tmp", (int)getpid(), attempt);
        out = TestFault("backup.create") ? (errno = EACCES, -1) : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        error = strprintf("cannot create %s: %s", tmp.string(), strerror(errno));
        ::close(in);
        return false;
    }

    bool ok = true;
    std::vector<char> buf(1 << 16);
    while (ok) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = strprintf("cannot read %s: %s", src.string(), strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        // write() may take fewer bytes than offered: if 40000 of 65536 are taken, the next round
        // offers the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = TestFault("backup.write") ? (errno = ENOSPC, -1) : ::write(out, buf.data() + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                error = strprintf("cannot write %s: %s", tmp.string(), strerror(errno));
                ok = false;
                break;
            }
            done += w;
        }
    }
    ::close(in);
    // Synced before the rename; otherwise a crash could leave the destination's name on data that
    // had not reached the disk. The test hook sets no errno here, hence EIO in place of a zero.
    if (ok && (TestFault("backup.sync") || ::fsync(out) != 0)) {
        error = strprintf("cannot sync %s: %s", tmp.string(), strerror(errno ? errno : EIO));
        ok = false;
    }
    // The descriptor is closed even after a failure, but an error of close() is reported only if
    // no earlier one is, so the first cause is kept.
    if (::close(out) != 0 && ok) {
        error = strprintf("cannot close %s: %s", tmp.string(), strerror(errno));
        ok = false;
    }
    if (ok && (TestFault("backup.rename") || ::rename(tmp.c_str(), dest.c_str()) != 0)) {
        error = strprintf("cannot rename %s to %s: %s", tmp.string(), dest.string(), strerror(errno ? errno : EIO));
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Make the new directory entry durable too.
    const int dir = ::open(dest.parent_path().empty() ? "." : dest.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The destination already holds the full copy by now, so failing to open or sync the directory
    // does not turn the result into a failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
