// The Tor control connection and the onion service controller against a fake
// control port on 127.0.0.1: the conversation command by command, the
// authentication methods and their refusals, the key file, reconnection and
// its delays, and the reply parsers.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <crypto/hmac_sha256.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <test/log_capture.h>
#include <test/net/connman_test_util.h>
#include <test/net/net_test_util.h>
#include <test/util/timeout.h>
#include <torcontrol.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <event2/event.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace connman_test;
using namespace net_test;

namespace {

// The key the fake daemon hands out, and the service id it names (a valid
// v3 onion name, see net_test_util.h).
const std::string SERVICE_ID = TORV3_NAME.substr(0, TORV3_NAME.size() - 6);
// The part before the colon names the key type, the rest is the key itself. The tests expect this
// whole string both in the key file and in the ADD_ONION of a later connection, so it must come
// back unchanged.
const std::string PRIVATE_KEY = "ED25519-V3:a2V5a2V5a2V5";

// The SAFECOOKIE exchange has two proofs over the same data, told apart by these HMAC keys:
// SERVER_KEY for the daemon's SERVERHASH, CLIENT_KEY for the AUTHENTICATE argument. With one key
// for both, a proof could simply be echoed back.
const std::string SERVER_KEY = "Tor safe cookie authentication server-to-controller hash";
const std::string CLIENT_KEY = "Tor safe cookie authentication controller-to-server hash";

std::vector<uint8_t> Hmac(const std::string& key, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(CHMAC_SHA256::OUTPUT_SIZE);
    CHMAC_SHA256(reinterpret_cast<const uint8_t*>(key.data()), key.size()).Write(data.data(), data.size()).Finalize(out.data());
    return out;
}

// A control port that accepts connections one after the other and answers
// each command line with what `respond` returns. Every wait is bounded and
// the destructor stops the thread in any state.
class FakeTorControl
{
public:
    using Responder = std::function<std::string(const std::string& line)>;

    // Port 0 lets the kernel choose a free port, and getsockname reads it back for Address().
    // Listening starts before the constructor returns, so a controller started right afterwards
    // finds the port open.
    explicit FakeTorControl(Responder respond) : m_respond(std::move(respond))
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_listen, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(listen(m_listen, 4), 0);
        socklen_t len = sizeof(addr);
        EXPECT_EQ(getsockname(m_listen, reinterpret_cast<struct sockaddr*>(&addr), &len), 0);
        m_port = ntohs(addr.sin_port);
        // The thread starts last, in the body, when the listening socket exists and the members
        // declared after m_thread, such as m_mutex and m_conn, are already initialised.
        m_thread = std::thread([this] { Run(); });
    }

    // The sockets are closed only after the join, because Run polls them without holding the
    // mutex.
    ~FakeTorControl()
    {
        m_stop = true;
        m_thread.join();
        CloseConnection();
        close(m_listen);
    }

    std::string Address() const { return strprintf("127.0.0.1:%d", m_port); }

    // Returns a copy taken under the lock, since the daemon thread may append while the test
    // compares.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    int Connections() const { return m_connections; }
    // Whether the current connection was closed by the controller.
    bool PeerClosed() const { return m_peer_closed; }

    // Succeeds with n lines or more, so a test that needs an exact count must check the size
    // itself.
    bool WaitForLines(size_t n)
    {
        return WaitFor([&] { return Lines().size() >= n; });
    }

    // Called from the daemon thread for replies and from the test thread for unsolicited bytes.
    // The lock is held through the write, so CloseConnection cannot close the descriptor in the
    // middle of it. Without a connection the bytes are dropped.
    void Send(const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_conn >= 0) SendAll(static_cast<SOCKET>(m_conn), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }

    // Resetting m_conn to -1 makes a second call harmless and sends Run back to polling the
    // listening socket. The destructor, the tests and Run itself all call it.
    void CloseConnection()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_conn >= 0) close(m_conn);
        m_conn = -1;
    }

private:
    // Serves one socket at a time: the listening one while there is no connection, otherwise the
    // connection. A controller that connects meanwhile waits in the listen backlog.
    void Run()
    {
        std::string buffer;
        while (!m_stop) {
            int conn;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                conn = m_conn;
            }
            struct pollfd pfd{conn >= 0 ? conn : m_listen, POLLIN, 0};
            // The 20 ms limit bounds how long the loop takes to notice m_stop, or a connection
            // that the test thread has closed.
            if (poll(&pfd, 1, 20) <= 0) continue;
            if (conn < 0) {
                const int accepted = accept(m_listen, nullptr, nullptr);
                if (accepted < 0) continue;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_conn = accepted;
                m_connections++;
                m_peer_closed = false;
                // Half a line from the previous connection must not be glued to the first command
                // of this one.
                buffer.clear();
                continue;
            }
            char buf[4096];
            const ssize_t n = recv(conn, buf, sizeof(buf), MSG_DONTWAIT);
            // Zero bytes mean the controller closed its end, and only that sets m_peer_closed. An
            // error such as "would block" just leads to another round, which reads m_conn anew.
            if (n <= 0) {
                if (n == 0) {
                    m_peer_closed = true;
                    CloseConnection();
                }
                continue;
            }
            buffer.append(buf, n);
            size_t end;
            // One read may bring several commands or a part of one. From "A\r\nB" the loop answers
            // A and leaves B in the buffer until its line end arrives.
            while ((end = buffer.find("\r\n")) != std::string::npos) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                {
                    // The line is recorded before it is answered, so a test that sees the effect
                    // of a reply also finds the command in Lines(). The lock ends here because
                    // Send takes the same non-recursive mutex.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_lines.push_back(line);
                }
                const std::string reply = m_respond(line);
                // "<close>" is a signal from the responder and is never sent: the connection is
                // dropped with the command unanswered. Whatever is left in the buffer goes when
                // the next connection is accepted.
                if (reply == "<close>") {
                    CloseConnection();
                    break;
                }
                Send(reply);
            }
        }
    }

    // Runs on the daemon thread without m_mutex held, so state it shares with the test body needs
    // its own protection, such as an atomic.
    Responder m_respond;
    int m_listen{-1};
    uint16_t m_port{0};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // Guards m_conn and m_lines, which both threads use. The flags and the connection counter are
    // atomics instead.
    std::mutex m_mutex;
    int m_conn{-1};
    std::atomic<int> m_connections{0};
    // Describes the latest connection only: accepting a new one sets it back to false. A close
    // from the daemon's own side does not set it.
    std::atomic<bool> m_peer_closed{false};
    std::vector<std::string> m_lines;
};

// Builds one reply of exactly four lines: "250-" marks a line with more to follow, "250 " the
// last. RepliesHaveAtMostAThousandLines counts on the four.
std::string ProtocolInfo(const std::string& auth_args)
{
    return "250-PROTOCOLINFO 1\r\n250-AUTH " + auth_args + "\r\n250-VERSION Tor=\"0.4.7.13\"\r\n250 OK\r\n";
}

// The replies of a daemon offering `auth_args` that accepts everything.
FakeTorControl::Responder Daemon(const std::string& auth_args)
{
    // auth_args is captured by value because the responder outlives this call. AUTHENTICATE
    // matches by prefix, with or without a proof or password, and ADD_ONION gets the same service
    // and key whether it asks for a new key or brings a saved one.
    return [auth_args](const std::string& line) -> std::string {
        if (line == "PROTOCOLINFO 1") return ProtocolInfo(auth_args);
        if (line.rfind("AUTHENTICATE", 0) == 0) return "250 OK\r\n";
        if (line.rfind("ADD_ONION ", 0) == 0) {
            return "250-ServiceID=" + SERVICE_ID + "\r\n250-PrivateKey=" + PRIVATE_KEY + "\r\n250 OK\r\n";
        }
        return "510 Unrecognized command\r\n";
    };
}

class TorControl : public ::testing::Test
{
protected:
    // Each test gets its own data directory, so no key file from another test turns
    // "NEW:ED25519-V3" into a saved key. The cached path is cleared after "-datadir" changes, as
    // GetDataDir() would otherwise keep naming the old one.
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / fs::unique_path("qrv_tor_%%%%-%%%%-%%%%");
        fs::create_directories(m_dir);
        gArgs.ForceSetArg("-datadir", m_dir.string());
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
        fDiscover = false;
        ClearTorOptions();
        // Many tests wait for "tor: " lines in the log, which need this category switched on.
        LogInstance().EnableCategory(BCLog::TOR);
        {
            // Tests wait for IsLocal(Service()) as the sign of success; an address left over from
            // an earlier test would satisfy them at once.
            LOCK(cs_mapLocalHost);
            mapLocalHost.clear();
        }
        SetReachable(NET_ONION, true);
    }

    // The controller stops first, while its settings and directory still exist. Stop does nothing
    // if the test has already stopped it.
    void TearDown() override
    {
        Stop();
        ClearTorOptions();
        ClearDatadirCache();
        fs::remove_all(m_dir);
    }

    // The entries are erased rather than set to an empty value, so that the options count as
    // absent. Settings are keyed without the leading dash that ForceSetArg is given.
    static void ClearTorOptions()
    {
        gArgs.LockSettings([](util::Settings& settings) {
            for (const char* name : {"torpassword", "onlynet", "torcontrol", "onion"}) {
                settings.forced_settings.erase(name);
            }
        });
    }

    // m_running records that there is a thread to stop, so TearDown can clean up even when an
    // ASSERT leaves the test early.
    void Start(const std::string& control)
    {
        gArgs.ForceSetArg("-torcontrol", control);
        StartTorControl(DefaultOnionServiceTarget());
        m_running = true;
    }

    // The interrupt ends the event loop and StopTorControl joins its thread, so the order matters:
    // a controller that keeps reconnecting would not end by itself.
    void Stop()
    {
        if (!m_running) return;
        InterruptTorControl();
        StopTorControl();
        m_running = false;
    }

    static CService Service() { return LookupNumeric(TORV3_NAME, 18884); }

    fs::path KeyFile() const { return GetDataDir() / "onion_v3_private_key"; }

    // A missing file reads as an empty string, which fails a comparison with the key rather than
    // throwing.
    std::string ReadKeyFile() const
    {
        std::ifstream f(KeyFile().string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    fs::path m_dir;
    bool m_running{false};
};

TEST_F(TorControl, PublishesTheOnionServiceAndWithdrawsItOnDisconnect)
{
    FakeTorControl daemon(Daemon("METHODS=NULL"));
    Start(daemon.Address());
    ASSERT_TRUE(WaitFor([&] { return IsLocal(Service()); }));
    // With no key file yet, the controller asks for a new key.
    EXPECT_EQ(daemon.Lines(), (std::vector<std::string>{"PROTOCOLINFO 1", "AUTHENTICATE",
                                                        "ADD_ONION NEW:ED25519-V3 Port=18884,127.0.0.1:18844"}));
    EXPECT_TRUE(IsReachable(NET_ONION));
    proxyType proxy;
    ASSERT_TRUE(GetProxy(NET_ONION, proxy));
    EXPECT_EQ(proxy.proxy.ToString(), "127.0.0.1:9050");
    EXPECT_TRUE(proxy.randomize_credentials);

    // The key file holds the key exactly, readable by the owner only.
    EXPECT_EQ(ReadKeyFile(), PRIVATE_KEY);
    struct stat st;
    ASSERT_EQ(stat(KeyFile().string().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No second copy of the key may stay behind under the ".new" name.
    EXPECT_FALSE(fs::exists(KeyFile().string() + ".new"));

    // The daemon goes away: the address is withdrawn, and the next
    // connection publishes the same service with the saved key.
    daemon.CloseConnection();
    // The first retry comes about a second after the loss (see RetriesWithGrowingDelays), which
    // leaves time to see the address gone before it is published again.
    EXPECT_TRUE(WaitFor([&] { return !IsLocal(Service()); }));
    // Each conversation has three commands, so the ADD_ONION of the second connection is the sixth
    // line, index 5.
    ASSERT_TRUE(daemon.WaitForLines(6));
    EXPECT_EQ(daemon.Lines()[5], "ADD_ONION " + PRIVATE_KEY + " Port=18884,127.0.0.1:18844");
    EXPECT_TRUE(WaitFor([&] { return IsLocal(Service()); }));
    EXPECT_EQ(daemon.Connections(), 2);
}

// Anything said before a disconnection is forgotten: the first connection
// drops with PROTOCOLINFO unanswered, and the second conversation still
// pairs every reply with its own command.
TEST_F(TorControl, UnansweredCommandsDieWithTheirConnection)
{
    std::atomic<int> protocolinfos{0};
    const auto normal = Daemon("METHODS=NULL");
    FakeTorControl daemon([&](const std::string& line) -> std::string {
        // The post-increment lets only the first PROTOCOLINFO hit the close; the second one is
        // answered normally.
        if (line == "PROTOCOLINFO 1" && protocolinfos++ == 0) return "<close>";
        return normal(line);
    });
    Start(daemon.Address());
    ASSERT_TRUE(WaitFor([&] { return IsLocal(Service()); }));
    // If the unanswered command still waited for its reply, each later reply would go to the
    // command before its own and the second conversation could not run in this order.
    EXPECT_EQ(daemon.Lines(), (std::vector<std::string>{"PROTOCOLINFO 1", "PROTOCOLINFO 1", "AUTHENTICATE",
                                                        "ADD_ONION NEW:ED25519-V3 Port=18884,127.0.0.1:18844"}));
}

// Line feeds alone end lines, asynchronous events and bare status lines
// leave the pairing of replies alone.
TEST_F(TorControl, ReplyQuirks)
{
    LogCapture log;
    FakeTorControl daemon([](const std::string& line) -> std::string {
        if (line == "PROTOCOLINFO 1") {
            // The 650 line is an asynchronous event that answers no command, and the bare "250"
            // has neither separator nor text. Taking either for the end of the reply would lose
            // the AUTH line or shift all later replies.
            return "650 STATUS_GENERAL NOTICE X\n250-PROTOCOLINFO 1\n250\n250-AUTH METHODS=NULL\n250 OK\n";
        }
        if (line == "AUTHENTICATE") return "250 OK\n";
        return "550 Nope\r\n";
    });
    Start(daemon.Address());
    ASSERT_TRUE(daemon.WaitForLines(3));
    EXPECT_EQ(daemon.Lines()[2].rfind("ADD_ONION NEW:ED25519-V3", 0), 0u);
    // The 550 answers ADD_ONION, so seeing it reported as an add-onion failure shows that the
    // third reply reached the third command.
    EXPECT_TRUE(WaitFor([&] { return log.Contains("tor: Add onion failed; error code 550\n"); }));
}

TEST_F(TorControl, SafeCookieIsPreferredWhenReadable)
{
    std::vector<uint8_t> cookie(32);
    // The bytes run 1, 4, 7 up to 94, all different, so a cookie read in the wrong order or cut
    // short would change the HMAC.
    for (int i = 0; i < 32; ++i) cookie[i] = static_cast<uint8_t>(i * 3 + 1);
    const fs::path cookie_path = m_dir / "control_auth_cookie";
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before the controller reads it.
    std::ofstream(cookie_path.string(), std::ios::binary).write(reinterpret_cast<const char*>(cookie.data()), 32);
    // NULL and a password are possible too, so the AUTHCHALLENGE line below proves a preference
    // and not a lack of choice.
    gArgs.ForceSetArg("-torpassword", "secret");

    const std::vector<uint8_t> server_nonce(32, 0x5a);
    std::vector<uint8_t> client_nonce;
    std::atomic<bool> client_proof_ok{false};
    FakeTorControl daemon([&](const std::string& line) -> std::string {
        if (line == "PROTOCOLINFO 1") {
            return ProtocolInfo("METHODS=NULL,HASHEDPASSWORD,SAFECOOKIE COOKIEFILE=\"" + cookie_path.string() + "\"");
        }
        const std::string challenge = "AUTHCHALLENGE SAFECOOKIE ";
        if (line.rfind(challenge, 0) == 0) {
            client_nonce = ParseHex(line.substr(challenge.size()));
            // Both proofs cover the cookie, then the client's nonce, then the server's. The order
            // must be the same on both sides; only the HMAC key differs.
            std::vector<uint8_t> data = cookie;
            data.insert(data.end(), client_nonce.begin(), client_nonce.end());
            data.insert(data.end(), server_nonce.begin(), server_nonce.end());
            return "250 AUTHCHALLENGE SERVERHASH=" + HexStr(Hmac(SERVER_KEY, data)) +
                   " SERVERNONCE=" + HexStr(server_nonce) + "\r\n";
        }
        if (line.rfind("AUTHENTICATE ", 0) == 0) {
            std::vector<uint8_t> data = cookie;
            data.insert(data.end(), client_nonce.begin(), client_nonce.end());
            data.insert(data.end(), server_nonce.begin(), server_nonce.end());
            // Every proof gets "250 OK", right or wrong, so this flag alone tells whether it was
            // correct.
            client_proof_ok = line == "AUTHENTICATE " + HexStr(Hmac(CLIENT_KEY, data));
            return "250 OK\r\n";
        }
        return Daemon("")(line);
    });
    Start(daemon.Address());
    ASSERT_TRUE(WaitFor([&] { return IsLocal(Service()); }));
    const auto lines = daemon.Lines();
    // PROTOCOLINFO, AUTHCHALLENGE, AUTHENTICATE and ADD_ONION: the password was not tried in
    // between.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].size(), std::string("AUTHCHALLENGE SAFECOOKIE ").size() + 64);
    EXPECT_TRUE(client_proof_ok);
    EXPECT_EQ(client_nonce.size(), 32u);
}

// A cookie that cannot be used is reported, and the conversation falls back
// to no authentication when the daemon allows it. A FIFO never blocks.
TEST_F(TorControl, UnusableCookies)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string log_line;
    };
    // 31 and 33 bytes lie on either side of the required 32. Opening a FIFO for reading normally
    // waits for a writer, and none comes here, so a blocking open would hang the controller's
    // thread.
    const std::vector<Case> cases{
        {"short", [](const fs::path& p) { std::ofstream(p.string()) << std::string(31, 'c'); },
         "is not exactly 32 bytes, as the Tor control protocol requires\n"},
        {"long", [](const fs::path& p) { std::ofstream(p.string()) << std::string(33, 'c'); },
         "is not exactly 32 bytes, as the Tor control protocol requires\n"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.string().c_str(), 0600), 0); },
         "could not be opened (check permissions)\n"},
        {"missing", [](const fs::path&) {}, "could not be opened (check permissions)\n"},
    };
    for (const bool null_offered : {false, true}) {
        for (const Case& c : cases) {
            LogCapture log;
            const fs::path path = m_dir / ("cookie_" + c.name);
            // The paths repeat in the second round of the outer loop, and mkfifo fails on a name
            // that exists.
            fs::remove(path);
            c.make(path);
            const std::string methods = null_offered ? "METHODS=SAFECOOKIE,NULL" : "METHODS=SAFECOOKIE";
            // The responder refers to path and methods, which are declared before the daemon and
            // therefore outlive its thread.
            FakeTorControl daemon([&](const std::string& line) -> std::string {
                if (line == "PROTOCOLINFO 1") return ProtocolInfo(methods + " COOKIEFILE=\"" + path.string() + "\"");
                return Daemon("")(line);
            });
            Start(daemon.Address());
            const std::string expected = "tor: Authentication cookie " + path.string() + " " + c.log_line;
            EXPECT_TRUE(WaitFor([&] { return log.Contains(expected); })) << c.name;
            if (null_offered) {
                EXPECT_TRUE(daemon.WaitForLines(2)) << c.name;
                EXPECT_EQ(daemon.Lines()[1], "AUTHENTICATE") << c.name;
            } else {
                // That nothing more is sent can only be seen by waiting: 200 ms give an unwanted
                // command time to arrive.
                std::this_thread::sleep_for(std::chrono::milliseconds{200});
                EXPECT_EQ(daemon.Lines().size(), 1u) << c.name;
            }
            Stop();
        }
    }
}

TEST_F(TorControl, PasswordQuoting)
{
    struct Case {
        std::string password;
        std::string methods;
        std::string command;  // empty: nothing sent after PROTOCOLINFO
        std::string log_line;
    };
    // A backslash and a quote each gain a backslash inside the quoted string. A line break would
    // end the command early and turn the rest into a command of its own, so nothing is sent. In
    // the last case a configured password is not quietly replaced by the offered NULL method.
    const std::vector<Case> cases{
        {"a\\b\"c", "METHODS=HASHEDPASSWORD", "AUTHENTICATE \"a\\\\b\\\"c\"", ""},
        {"two\r\nAUTHENTICATE", "METHODS=HASHEDPASSWORD", "",
         "tor: -torpassword holds a line break, which cannot be sent to Tor\n"},
        {"secret", "METHODS=NULL", "",
         "tor: Password provided with -torpassword, but HASHEDPASSWORD authentication is not available\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        gArgs.ForceSetArg("-torpassword", c.password);
        FakeTorControl daemon([&](const std::string& line) -> std::string {
            if (line == "PROTOCOLINFO 1") return ProtocolInfo(c.methods);
            // Refusing the password lets the same case also check that a failed authentication is
            // logged.
            return "515 Authentication failed\r\n";
        });
        Start(daemon.Address());
        if (c.command.empty()) {
            EXPECT_TRUE(WaitFor([&] { return log.Contains(c.log_line); })) << c.log_line;
            std::this_thread::sleep_for(std::chrono::milliseconds{200});
            EXPECT_EQ(daemon.Lines(), std::vector<std::string>{"PROTOCOLINFO 1"});
        } else {
            ASSERT_TRUE(daemon.WaitForLines(2));
            EXPECT_EQ(daemon.Lines()[1], c.command);
            EXPECT_TRUE(WaitFor([&] { return log.Contains("tor: Authentication failed\n"); }));
        }
        Stop();
    }
}

// The daemon must prove it read the cookie: a wrong proof or a short nonce
// ends the exchange before we prove anything.
TEST_F(TorControl, SafeCookieServerProofIsChecked)
{
    const fs::path cookie_path = m_dir / "cookie";
    std::ofstream(cookie_path.string(), std::ios::binary) << std::string(32, 'k');
    // Both hashes have full length but the wrong value. The second nonce has 62 hex digits, which
    // is 31 bytes, and its length is what gets reported although the hash is wrong as well.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"SERVERHASH=" + std::string(64, '0') + " SERVERNONCE=" + std::string(64, '1'),
         "does not match expected ServerHash"},
        {"SERVERHASH=" + std::string(64, '0') + " SERVERNONCE=" + std::string(62, '1'),
         "tor: ServerNonce is not 32 bytes, as required by spec\n"},
    };
    for (const auto& test_case : cases) {
        // Named references: clang (C++17) cannot capture structured bindings.
        const std::string& reply = test_case.first;
        const std::string& log_part = test_case.second;
        LogCapture log;
        FakeTorControl daemon([&](const std::string& line) -> std::string {
            if (line == "PROTOCOLINFO 1") return ProtocolInfo("METHODS=SAFECOOKIE COOKIEFILE=\"" + cookie_path.string() + "\"");
            if (line.rfind("AUTHCHALLENGE", 0) == 0) return "250 AUTHCHALLENGE " + reply + "\r\n";
            return "250 OK\r\n";
        });
        Start(daemon.Address());
        EXPECT_TRUE(WaitFor([&] {
            for (const std::string& l : log.Lines()) {
                if (l.find(log_part) != std::string::npos) return true;
            }
            return false;
        })) << log_part;
        std::this_thread::sleep_for(std::chrono::milliseconds{200});
        // PROTOCOLINFO and AUTHCHALLENGE only: no AUTHENTICATE, which would have carried our
        // proof.
        EXPECT_EQ(daemon.Lines().size(), 2u);
        Stop();
    }
}

// Onion peers become reachable only when "-onlynet" is absent or names onion.
TEST_F(TorControl, OnlynetDecidesOnionReachability)
{
    for (const char* onlynet : {"ipv4", "onion"}) {
        gArgs.ForceSetArg("-onlynet", onlynet);
        // SetUp made onion reachable, so it is switched off here; a true result below can then
        // only come from the controller.
        SetReachable(NET_ONION, false);
        FakeTorControl daemon(Daemon("METHODS=NULL"));
        Start(daemon.Address());
        ASSERT_TRUE(daemon.WaitForLines(3));
        // ADD_ONION is sent after the reachability is decided.
        EXPECT_EQ(IsReachable(NET_ONION), std::string(onlynet) == "onion") << onlynet;
        Stop();
    }
}

TEST_F(TorControl, LoggedReplyTextIsSanitized)
{
    LogCapture log;
    FakeTorControl daemon([](const std::string& line) -> std::string {
        if (line == "PROTOCOLINFO 1") {
            // The daemon sends the four characters \033, which the reply parser turns into an
            // escape byte inside the quoted value. Removing that byte and the bracket leaves
            // "bad31mversion".
            return "250-AUTH METHODS=NULL\r\n250-VERSION Tor=\"bad\\033[31mversion\"\r\n250 OK\r\n";
        }
        if (line == "AUTHENTICATE") return "250 OK\r\n";
        // Here a raw escape byte is sent. The reply names no ServiceID, so its lines are logged,
        // with the equals sign, the escape byte and the bracket taken out.
        return "250-Weird=\x1b[2Jx\r\n250 OK\r\n";
    });
    Start(daemon.Address());
    EXPECT_TRUE(WaitFor([&] { return log.Contains("tor: Connected to Tor version bad31mversion\n"); }));
    EXPECT_TRUE(WaitFor([&] { return log.Contains("    Weird2Jx\n"); }));
    for (const std::string& l : log.Lines()) EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
}

// An unfinished line may grow to 100,000 bytes; one byte more ends the
// connection like a lost one: the address is withdrawn and a new
// connection made.
TEST_F(TorControl, OverlongLineReconnects)
{
    FakeTorControl daemon(Daemon("METHODS=NULL"));
    Start(daemon.Address());
    ASSERT_TRUE(WaitFor([&] { return IsLocal(Service()); }));

    // No line end is sent, so the bytes stay in the controller's buffer as one unfinished line,
    // exactly at the limit.
    daemon.Send(std::string(TorControlConnection::MAX_LINE_LENGTH, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    EXPECT_FALSE(daemon.PeerClosed());
    EXPECT_TRUE(IsLocal(Service()));

    daemon.Send("x");
    EXPECT_TRUE(WaitFor([&] { return daemon.Connections() == 2; }));
    // Two conversations of three commands each: the new connection goes through the whole exchange
    // again.
    EXPECT_TRUE(WaitFor([&] { return daemon.Lines().size() == 6; }));
    EXPECT_TRUE(WaitFor([&] { return IsLocal(Service()); }));
}

// A reply may have 1000 lines; one more ends the connection like a lost
// one, and the next connection starts afresh.
TEST_F(TorControl, RepliesHaveAtMostAThousandLines)
{
    // The loop and the expected log line below spell out 1000, so a change of the constant should
    // fail here first.
    ASSERT_EQ(TorControlConnection::MAX_REPLY_LINES, 1000u);
    for (const size_t lines : {size_t{1000}, size_t{1001}}) {
        LogCapture log;
        std::atomic<int> protocolinfos{0};
        const auto normal = Daemon("METHODS=NULL");
        FakeTorControl daemon([&](const std::string& line) -> std::string {
            if (line == "PROTOCOLINFO 1" && protocolinfos++ == 0) {
                // Padding before the four lines of the usual reply.
                std::string reply;
                // For 1000 lines this adds 996 before the usual four, for 1001 it adds 997. All
                // carry the code 250 with a dash, so they count as one reply.
                for (size_t i = 4; i < lines; ++i) reply += "250-PADDING\r\n";
                return reply + ProtocolInfo("METHODS=NULL");
            }
            return normal(line);
        });
        Start(daemon.Address());
        EXPECT_TRUE(WaitFor([&] { return IsLocal(Service()); })) << lines;
        const bool capped = lines > 1000;
        // At the limit the first connection is kept; above it the second one, which gets the
        // unpadded reply, publishes the service.
        EXPECT_EQ(daemon.Connections(), capped ? 2 : 1) << lines;
        EXPECT_EQ(log.Contains("tor: Disconnecting because a reply exceeded 1000 lines\n"), capped) << lines;
        Stop();
        // Stopping withdraws the address too. Otherwise the wait for IsLocal in the next round
        // would succeed at once.
        EXPECT_FALSE(IsLocal(Service())) << lines;
    }
}

// A port nobody listens on: attempts after 1, 1.5 and 2.25 seconds.
TEST_F(TorControl, RetriesWithGrowingDelays)
{
    LogCapture log;
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> attempts;
    const std::string control = strprintf("127.0.0.1:%d", FreeLoopbackPort());
    // Stamps the time of each failed attempt from its log line. It runs on whichever thread logs,
    // hence the mutex, and it refers to locals of this test.
    auto it = LogInstance().PushBackCallback([&](const std::string& line) {
        if (line.find("tor: Not connected to Tor control port " + control) == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            attempts.push_back(std::chrono::steady_clock::now());
        }
    });
    Start(control);
    const bool enough = WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return attempts.size() >= 4;
    });
    Stop();
    // The callback is removed before the ASSERT, since a failure there returns from the test and
    // would leave it pointing at dead locals.
    LogInstance().DeleteCallback(it);
    ASSERT_TRUE(enough);
    // Four attempts have three gaps between them, each 1.5 times the one before.
    const std::vector<double> expected{1.0, 1.5, 2.25};
    for (size_t i = 0; i < expected.size(); ++i) {
        const double gap = std::chrono::duration<double>(attempts[i + 1] - attempts[i]).count();
        EXPECT_GE(gap, expected[i] - 0.05) << i;
        EXPECT_LT(gap, expected[i] + 0.75) << i;
    }
}

TEST_F(TorControl, ReconnectDelayIsCapped)
{
    struct event_base* base = event_base_new();
    {
        // The controller lives in an inner block because it must be destroyed before the event
        // base it was given is freed.
        TorController controller(base, strprintf("127.0.0.1:%d", FreeLoopbackPort()), DefaultOnionServiceTarget());
        // One growth step from 500 would give 750, so the result shows the cap at work without
        // waiting through many retries.
        controller.TEST_SetReconnectTimeout(500);
        // The refused connection is reported within a few rounds.
        const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds{20});
        while (controller.TEST_ReconnectTimeout() == 500 && std::chrono::steady_clock::now() < deadline) {
            // No thread runs this loop, so the test turns it by hand; the non-blocking flag lets
            // the deadline be checked between rounds.
            event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        EXPECT_EQ(controller.TEST_ReconnectTimeout(), TorController::RECONNECT_TIMEOUT_MAX);
    }
    event_base_free(base);
}

TEST_F(TorControl, UnparsableControlAddressIsNotRetried)
{
    LogCapture log;
    Start("not-an-address");
    const std::string line = "tor: Initiating connection to Tor control port not-an-address failed\n";
    EXPECT_TRUE(WaitFor([&] { return log.Contains(line); }));
    // With nothing to wait for the loop ends by itself: the thread joins
    // without an interrupt.
    StopTorControl();
    // The thread is already joined, so TearDown must not stop it again.
    m_running = false;
    const auto lines = log.Lines();
    // Compares whole lines: one failure is logged and no second attempt follows.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
}

// ---------------------------------------------------------------------------
// Reply parsing and files

TEST(TorReplyParsing, SplitLine)
{
    // The first space separates the two parts and is dropped; further spaces stay with the second
    // part. Without a space the second part is empty, and a leading space leaves the first one
    // empty.
    EXPECT_EQ(SplitTorReplyLine("AUTHCHALLENGE SERVERHASH=AB"), std::make_pair(std::string("AUTHCHALLENGE"), std::string("SERVERHASH=AB")));
    EXPECT_EQ(SplitTorReplyLine("OK"), std::make_pair(std::string("OK"), std::string("")));
    EXPECT_EQ(SplitTorReplyLine(" rest of it"), std::make_pair(std::string(""), std::string("rest of it")));
    EXPECT_EQ(SplitTorReplyLine("A  B"), std::make_pair(std::string("A"), std::string(" B")));
}

TEST(TorReplyParsing, Mapping)
{
    using Map = std::map<std::string, std::string>;
    // An unquoted value runs to the next space and may contain "=", a repeated key keeps its last
    // value, and a syntax error empties the whole map. "Tor=a b" is such an error because the text
    // ends inside a key, whereas in "Tor=a b c" the space after b ends the parsing and keeps what
    // came before.
    const std::vector<std::pair<std::string, Map>> cases{
        {"METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"/home/x/.tor/control_auth_cookie\"",
         {{"METHODS", "COOKIE,SAFECOOKIE"}, {"COOKIEFILE", "/home/x/.tor/control_auth_cookie"}}},
        {"Tor=a b=c", {{"Tor", "a"}, {"b", "c"}}},
        {"Tor=a b", {}},
        {"Tor=a b c", {{"Tor", "a"}}},
        {"OK", {}},
        {"K=a=b", {{"K", "a=b"}}},
        {"K=\"\\n\"", {{"K", "\n"}}},
        {"K=\"\\t\\r\\q\\\\\\\"\"", {{"K", "\t\rq\\\""}}},
        {"K=\"\\101\"", {{"K", "A"}}},
        {"K=\"\\477\"", {{"K", "'7"}}},
        {"K=\"\\0\"", {{"K", std::string(1, '\0')}}},
        {"K=\"\\18x\"", {{"K", "\x01" "8x"}}},
        {"K=\"unclosed", {}},
        {"K=\"ends in backslash\\\"", {}},
        {"K=1 K=2", {{"K", "2"}}},
        {"", {}},
    };
    // Octal escapes take up to three digits, but only two when the first is above 3: \101 is 65,
    // "A", while \477 is \47, an apostrophe, followed by "7". In \18x the 8 is not octal, so the
    // escape is just \1.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseTorReplyMapping(text), expected) << text;
    }
}

class TorFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / fs::unique_path("qrv_torfile_%%%%-%%%%");
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(TorFiles, ReadBinaryFile)
{
    const fs::path p = m_dir / "f";
    std::ofstream(p.string(), std::ios::binary) << std::string(33, 'z');
    // The limit does not cut the result to size: 33 bytes come back for a limit of 32, which lets
    // a caller tell a file that is too long from one that fits exactly.
    EXPECT_EQ(ReadBinaryFile(p, 32), std::make_pair(true, std::string(33, 'z')));
    std::ofstream(p.string(), std::ios::binary) << std::string(300, 'y');
    const auto limited = ReadBinaryFile(p, 32);
    EXPECT_TRUE(limited.first);
    EXPECT_EQ(limited.second.size(), 128u) << "reading stops at the chunk that passes the limit";
    EXPECT_EQ(ReadBinaryFile(p).second.size(), 300u);
    // The flag separates a file that could not be read from an empty one, as both give an empty
    // string.
    EXPECT_EQ(ReadBinaryFile(m_dir / "missing"), std::make_pair(false, std::string()));
}

}  // namespace
