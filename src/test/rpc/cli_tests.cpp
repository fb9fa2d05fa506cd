// The command-line client against a loopback server in this process: the
// cookie and password credentials, named and standard-input arguments,
// argument conversion, string and JSON results, RPC errors, a refused
// connection and a reply that does not come in time. The client runs as its
// own process, killed if it outlives its time.
#include <test/rpc/http_test_client.h>
#include <test/rpc/rpc_test_util.h>
#include <test/util/timeout.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using rpc_test::TestServer;

struct CliResult {
    int exit_code{-1}; // -1: did not exit by itself
    std::string out, err;
};

// Runs the client with `args`, feeding `input` on standard input; waits at
// most 30 seconds, then kills it.
CliResult RunCli(const std::vector<std::string>& args, const std::string& input = "")
{
    CliResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<std::string> all{QRV_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, QRV_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "spawn " << QRV_CLI_PATH << ": " << spawned;
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    // Small inputs fit the pipe.
    if (!input.empty() && write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        ADD_FAILURE() << "write to the client";
    }
    close(in_pipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds{30});
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the client did not finish in time";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

class CliTest : public ::testing::Test
{
protected:
    // The options that point the client at the server.
    std::vector<std::string> To(const TestServer& server, std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args{"-datadir=" + server.datadir().string(),
                                      "-rpcport=" + std::to_string(server.port())};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

TEST_F(CliTest, CookieAndResults)
{
    TestServer server;
    ASSERT_TRUE(server.Start({}));
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string out;
    } cases[] = {
        // Other results as indented JSON.
        {{"echo", "a", "b c"}, "", "[\n  \"a\",\n  \"b c\"\n]\n"},
        {{"echo"}, "", "[\n]\n"},
        // Only listed positions are parsed as JSON.
        {{"echojson", "[1,2]", "true", "\"s\""}, "", "[\n  [\n    1,\n    2\n  ],\n  true,\n  \"s\"\n]\n"},
        {{"echo", "[1,2]"}, "", "[\n  \"[1,2]\"\n]\n"},
        // A string result bare.
        {{"help", "nosuchcommand"}, "", "help: unknown command: nosuchcommand\n"},
        // Named arguments.
        {{"-named", "echo", "arg1=x", "arg0="}, "", "[\n  \"\",\n  \"x\"\n]\n"},
        // Arguments from standard input, one per line, after the others.
        {{"-stdin", "echo", "first"}, "second\nthird with spaces\n", "[\n  \"first\",\n  \"second\",\n  \"third with spaces\"\n]\n"},
        {{"-stdin", "-named", "echojson"}, "arg1=[1]\n", "[\n  null,\n  [\n    1\n  ]\n]\n"},
    };
    for (const auto& c : cases) {
        const CliResult result = RunCli(To(server, c.args), c.input);
        EXPECT_EQ(result.exit_code, 0) << c.args[0] << " " << result.err;
        EXPECT_EQ(result.out, c.out) << c.args.back();
        EXPECT_EQ(result.err, "") << c.args.back();
    }
}

TEST_F(CliTest, Password)
{
    TestServer server;
    ASSERT_TRUE(server.Start({"-rpcuser=u", "-rpcpassword=p"}));
    CliResult result = RunCli(To(server, {"-rpcuser=u", "-rpcpassword=p", "echo", "ok"}));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "[\n  \"ok\"\n]\n");

    result = RunCli(To(server, {"-rpcuser=u", "-rpcpassword=wrong", "echo"}));
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Incorrect rpcuser or rpcpassword"), std::string::npos) << result.err;

    // Without a password the client looks for the cookie, which this
    // server did not write.
    result = RunCli(To(server, {"-rpcuser=u", "echo"}));
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err.find("Could not locate RPC credentials"), std::string::npos) << result.err;
}

TEST_F(CliTest, Errors)
{
    TestServer server;
    ASSERT_TRUE(server.Start({}));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"echojson", "abc"}, "error: Error parsing JSON: abc\n"},
        {{"-named", "echo", "arg0"},
         "error: No '=' in named argument 'arg0', this needs to be present for every argument (even if it is empty)\n"},
        {{"failrpc"}, "error code: -8\nerror message:\nfailrpc failed\n"},
        {{"nosuchmethod"}, "error code: -32601\nerror message:\nMethod not found\n"},
        {{"-named", "echo", "x=1"}, "error code: -8\nerror message:\nUnknown named parameter x\n"},
        {{"-rpcport=0", "echo"}, "error: Invalid port provided in -rpcport: 0\n"},
        {{"-rpcclienttimeout=-1", "echo"}, "error: Invalid -rpcclienttimeout: -1 (whole seconds, 0 for no limit)\n"},
        {{"-rpcclienttimeout=5s", "echo"}, "error: Invalid -rpcclienttimeout: 5s (whole seconds, 0 for no limit)\n"},
        {{}, "error: too few parameters (need at least command)\n"},
    };
    for (const auto& c : cases) {
        const CliResult result = RunCli(To(server, c.args));
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}

// A call that outlasts -rpcclienttimeout is said to have had no reply in
// time, which is no failure to connect; 0 waits as long as the call takes.
TEST_F(CliTest, NoReplyWithinTheClientTimeout)
{
    TestServer server;
    ASSERT_TRUE(server.Start({}));
    rpc_test::CloseGate();
    CliResult result = RunCli(To(server, {"-rpcclienttimeout=1", "gatewait"}));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: The server 127.0.0.1:" + std::to_string(server.port()) +
                              " sent no reply within 1 s (-rpcclienttimeout); the call may still be running on the "
                              "node.\n");
    rpc_test::OpenGate();

    rpc_test::CloseGate();
    std::thread opener([] {
        std::this_thread::sleep_for(std::chrono::milliseconds{1500});
        rpc_test::OpenGate();
    });
    result = RunCli(To(server, {"-rpcclienttimeout=0", "gatewait"}));
    opener.join();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "null\n");
}

TEST_F(CliTest, RefusedConnectionNamesTheEndpoint)
{
    rpc_test::TempDir datadir;
    const uint16_t port = rpc_test::FreePort();
    const CliResult result = RunCli({"-datadir=" + datadir.path().string(), "-rpcport=" + std::to_string(port),
                                     "-rpcuser=u", "-rpcpassword=p", "echo"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("Could not connect to the server 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << result.err;
}

TEST_F(CliTest, HelpAndBadOptions)
{
    CliResult result = RunCli({"-?"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("Usage:  quorvalenton-cli [options] <command> [params]"), std::string::npos);
    EXPECT_NE(result.out.find("-rpcconnect=<ip>"), std::string::npos);

    result = RunCli({"-nosuchoption", "echo"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error parsing command line arguments: Invalid parameter -nosuchoption\n");

    // With a space the password would be sent as the command, which the
    // server names in its answer and, with -debug=rpc, in its log.
    result = RunCli({"-rpcpassword", "SecretWord7", "echo"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error parsing command line arguments: -rpcpassword needs a value, written -rpcpassword=<value>\n");

    // After "=" and a space the credential would be sent as the command
    // all the same: refused, masked, before anything is sent.
    for (const std::string option : {"-rpcpassword=", "-rpcuser="}) {
        result = RunCli({option, "SecretWord7", "echo"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "Error parsing command line arguments: Command line contains unexpected token '****' "
                              "after " + option + ", see quorvalenton-cli -h for a list of options.\n");
    }
    result = RunCli({"-rpcuser", "SecretUser7", "echo"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error parsing command line arguments: -rpcuser needs a value, written -rpcuser=<value>\n");

    result = RunCli({"-datadir=/no/such/directory", "echo"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: Specified data directory \"/no/such/directory\" does not exist.\n");
}

}  // namespace
