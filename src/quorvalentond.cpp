// quorvalentond: the node without a window.
//
// Reads the command line, the configuration file and the settings file,
// answers help and version requests, runs the node's start-up steps, waits
// until a stop is asked for (the "stop" command, SIGTERM or SIGINT, a fatal
// error) and shuts the node down. Exit status 0, or 1 when start-up failed.
//
// With "-daemon" the process forks once the self tests and the probe of the
// data-directory lock have passed (so a second instance is still refused in
// the foreground) and before the lock is taken or any thread starts. The
// child detaches from the terminal and runs the node; the parent waits on a
// pipe and exits 0 once the child has finished loading, 1 when it failed.
// Until then the child's standard error is the parent's: a start-up error
// (a pid file it cannot create, before the log is open) reaches whoever
// started the node, as in the foreground.
#include <chainparams.h>
#include <clientversion.h>
#include <init.h>
#include <interfaces/node.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <noui.h>
#include <shutdown.h>
#include <tinyformat.h>
#include <util/process.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/translation.h>
#include <util/url.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

// The wallet's RPC reads the wallet name of "/wallet/<name>" through this
// decoder; without one every such request would reach the only wallet.
UrlDecodeFn* const URL_DECODE = urlDecode;

namespace {

constexpr const char* PACKAGE_NAME = "Quorvalenton Core";

//! The write end of the pipe to a waiting daemon parent: one byte, '1' when
//! the node runs, '0' when it failed. Closing without a byte means failure.
//! Once it has reported, the child's standard error goes to /dev/null (the
//! parent, and whoever reads its standard error, are gone or done).
class DaemonReporter
{
public:
    DaemonReporter() = default;
    ~DaemonReporter() { Report(false); }
    DaemonReporter(const DaemonReporter&) = delete;
    DaemonReporter& operator=(const DaemonReporter&) = delete;

    //! Reports through `fd` from now on, then moves standard error to
    //! `null_fd` (closed after). REQUIRES: nothing reported yet.
    void Attach(int fd, int null_fd)
    {
        m_fd = fd;
        m_null_fd = null_fd;
    }

    void Report(bool success)
    {
        if (m_fd < 0) return;
        const char token = success ? '1' : '0';
        while (write(m_fd, &token, 1) < 0 && errno == EINTR) {
        }
        close(m_fd);
        m_fd = -1;
        if (m_null_fd >= 0) {
            dup2(m_null_fd, STDERR_FILENO);
            if (m_null_fd > STDERR_FILENO) close(m_null_fd);
            m_null_fd = -1;
        }
    }

private:
    int m_fd{-1};
    int m_null_fd{-1};
};

//! The parent's side: the status of the child's start-up. The child has
//! written its errors to the standard error both share; a child that ended
//! without a word is said so here.
int WaitForDaemonChild(int read_fd)
{
    char token = 0;
    ssize_t n;
    do {
        n = read(read_fd, &token, 1);
    } while (n < 0 && errno == EINTR);
    close(read_fd);
    if (n != 1) {
        tfm::format(std::cerr, "Error: the node ended during its start-up in the background\n");
        return EXIT_FAILURE;
    }
    return token == '1' ? EXIT_SUCCESS : EXIT_FAILURE;
}

//! Forks into the background. Returns the exit status the parent must end
//! with, or nothing in the child, which then owns `reporter`.
std::optional<int> Daemonize(DaemonReporter& reporter)
{
    int fds[2];
    if (pipe(fds) != 0) {
        InitError(Untranslated(strprintf("Error: pipe() failed: %s", std::strerror(errno))));
        return EXIT_FAILURE;
    }
    // Notification commands the child runs must not hold the pipe open.
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    const pid_t pid = fork();
    if (pid < 0) {
        InitError(Untranslated(strprintf("Error: fork() failed: %s", std::strerror(errno))));
        close(fds[0]);
        close(fds[1]);
        return EXIT_FAILURE;
    }
    if (pid > 0) {
        close(fds[1]);
        return WaitForDaemonChild(fds[0]);
    }
    close(fds[0]);
    setsid();
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
    }
    // Standard error is kept until the start-up has been reported.
    reporter.Attach(fds[1], null_fd);
    return std::nullopt;
}

void WaitForShutdown(interfaces::Node& node)
{
    while (!node.shutdownRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

//! The command-line steps before the node starts; an exit status when the
//! program must end there.
std::optional<int> ParseAndSelectChain(int argc, char* argv[], NodeContext& node)
{
    SetupServerArgs(node);
    ArgsManager& args = *node.args;
    std::string error;
    if (!args.ParseParameters(argc, argv, error)) {
        InitError(Untranslated(strprintf("Error parsing command line arguments: %s\n", error)));
        return EXIT_FAILURE;
    }

    if (HelpRequested(args) || args.IsArgSet("-version")) {
        std::string usage = strprintf("%s version %s\n", PACKAGE_NAME, FormatFullVersion());
        if (args.IsArgSet("-version")) {
            usage += LicenseInfo();
        } else {
            usage += strprintf("\nUsage:  quorvalentond [options]                     Start %s\n\n", PACKAGE_NAME);
            usage += args.GetHelpMessage();
        }
        tfm::format(std::cout, "%s", usage);
        return EXIT_SUCCESS;
    }

    // Parsing stops at the first word that is no option; nothing may follow.
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] != '-') {
            InitError(Untranslated(strprintf("Command line contains unexpected token '%s', see quorvalentond -h for "
                                             "a list of options.",
                                             args.MaskedCommandLineWord(argv, i))));
            return EXIT_FAILURE;
        }
    }

    if (!CheckDataDirOption()) {
        InitError(Untranslated(DataDirOptionErrorText()));
        return EXIT_FAILURE;
    }
    // The configuration file may choose the chain, so it is selected after
    // it is read; a contradictory choice throws from either step.
    try {
        if (!args.ReadConfigFiles(error, true)) {
            InitError(Untranslated(strprintf("Error reading configuration file: %s", error)));
            return EXIT_FAILURE;
        }
        SelectParams(args.GetChainName());
    } catch (const fs::filesystem_error& e) {
        // The default data directory cannot be created.
        InitError(Untranslated(CreateDirectoryErrorText(e)));
        return EXIT_FAILURE;
    } catch (const std::exception& e) {
        InitError(Untranslated(e.what()));
        return EXIT_FAILURE;
    }
    // Everything the node writes goes into these: a file in the way or a
    // directory it may not write to stops it here, with the path.
    if (!CreateDataDirectories(error)) {
        InitError(Untranslated(error));
        return EXIT_FAILURE;
    }
    if (!args.InitSettings(error)) {
        InitError(Untranslated(error));
        return EXIT_FAILURE;
    }
    return std::nullopt;
}

int AppMain(int argc, char* argv[])
{
    SetupEnvironment();
    util::ThreadSetInternalName("main");

    NodeContext node;
    std::unique_ptr<interfaces::Node> node_interface = interfaces::MakeNode(&node);
    // Until the log is open, messages reach the user through these.
    noui_connect();

    // A start refused leaves nothing it made: a first start, no directory.
    if (std::optional<int> status = ParseAndSelectChain(argc, argv, node)) {
        if (*status != EXIT_SUCCESS) RemoveCreatedDataPaths();
        return *status;
    }
    ArgsManager& args = *node.args;

    // This program answers commands unless told not to.
    args.SoftSetBoolArg("-server", true);
    node_interface->initLogging();
    node_interface->initParameterInteraction();

    if (!AppInitBasicSetup(args) || !AppInitParameterInteraction(args) || !AppInitSanityChecks()) {
        RemoveCreatedDataPaths();
        return EXIT_FAILURE;
    }

    DaemonReporter reporter;
    if (args.GetBoolArg("-daemon", false)) {
        if (std::optional<int> parent_status = Daemonize(reporter)) return *parent_status;
    }

    if (!AppInitLockDataDirectory() || !AppInitInterfaces(node)) {
        RemoveCreatedDataPaths();
        return EXIT_FAILURE;
    }

    bool started = false;
    try {
        started = node_interface->appInitMain();
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "AppInitMain()");
    } catch (...) {
        PrintExceptionContinue(nullptr, "AppInitMain()");
    }
    reporter.Report(started);

    if (started) {
        WaitForShutdown(*node_interface);
    }
    node_interface->appShutdown();
    // What a refused start made is left only where it wrote something (its
    // log, when it got that far).
    if (!started) RemoveCreatedDataPaths();
    // A stop forced by a fatal error is a failure, for whoever started us.
    return started && !node_interface->shutdownIsFatal() ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace

int main(int argc, char* argv[])
{
    return AppMain(argc, argv);
}
