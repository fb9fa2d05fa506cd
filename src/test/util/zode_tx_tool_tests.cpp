// The program the end-to-end tests call: its output format, a peg-in, send
// and peg-out made one from the other through its command line, and a clear
// error with exit status 1 for each kind of bad argument.
#include <test/util/timeout.h>
#include <test/util/zode_tx_checks.h>
#include <test/util/zode_txs.h>

#include <core_io.h>
#include <mw/crypto/Schnorr.h>
#include <mw/models/block/Block.h>
#include <primitives/block.h>
#include <streams.h>
#include <key.h>
#include <key_io.h>
#include <script/standard.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; posix_spawn gets it so that the tool runs in the
// test's own environment.
extern char** environ;

using namespace zode_test;

namespace {

// What one run left behind. When RunTool gives up early the defaults stay, and -1 can't be
// mistaken for an exit status, which lies between 0 and 255.
struct ToolRun {
    int status{-1};  // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;

    // Splits the output at newlines. A final newline adds no empty line, so "a\nb\n" gives two
    // lines, and so does "a\nb".
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream stream(out);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }
};

// Runs the program with `args`, collecting both streams; a run that outlives
// the deadline (scaled by the timeout factor) is killed and fails the test.
ToolRun RunTool(const std::vector<std::string>& args)
{
    // The limit holds for the whole run, not for each wait; a timeout factor of 3 makes it 360
    // seconds.
    constexpr auto DEADLINE = std::chrono::seconds(120);
    ToolRun run;
    int out_pipe[2], err_pipe[2];
    // The pipe ends themselves close when the child starts its program. The copies that dup2 makes
    // lose the close-on-exec flag and stay open as the child's output and error streams.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    std::vector<std::string> argv_storage{ZODE_TX_TOOL_PATH};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_storage, which must stay unchanged until the
    // spawn; the closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (std::string& arg : argv_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, ZODE_TX_TOOL_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write ends, or the pipes would never report end of file and the
    // loop below would run into the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        ADD_FAILURE() << "cannot start " << ZODE_TX_TOOL_PATH;
        return run;
    }

    const auto end = std::chrono::steady_clock::now() + test::Scaled(DEADLINE);
    // Both pipes are watched at once. Reading one to its end first could lock up: the tool would
    // block on the other when that pipe is full, and never close the first.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_fds = 2;
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The cast cuts fractions, so less than a millisecond left counts as expired. The check
        // also keeps a negative number from poll, which would take it as a wait without end.
        if (left.count() <= 0) {
            // The killed child is still collected by waitpid below; as it ended by a signal,
            // status stays -1.
            kill(pid, SIGKILL);
            ADD_FAILURE() << "zode_tx_tool did not finish in time";
            break;
        }
        // A wait broken off by a signal starts over with the time left worked out anew. A timeout
        // returns 0 with no events set, and the deadline check then ends the loop.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A finished stream has descriptor -1, which poll passes over. POLLHUP must count too,
            // because the end of a pipe can be signalled without POLLIN.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            // One read for each reported event, so it does not block; longer output arrives over
            // several rounds.
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // Zero bytes mean end of file and a negative result an error; both finish this
                // stream, and the loop ends once both streams are finished.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // Descriptors are still open here just when the deadline cut the loop short.
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int wait_status;
    waitpid(pid, &wait_status, 0);
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    return run;
}

// 64 hex digits, the length -seed asks for: 32 bytes of 0x77. A fixed seed lets the test derive
// the same keys as the tool.
const std::string SEED = std::string(64, '7');
// The tool is given the coin's value and key on the command line, so this id need not belong to a
// real transaction.
const std::string TXID = "1d0000000000000000000000000000000000000000000000000000000000aa01";

// A decoding failure is recorded but does not stop the test; the caller then goes on with whatever
// mtx holds.
CTransaction Decode(const std::string& hex)
{
    CMutableTransaction mtx;
    EXPECT_TRUE(DecodeHexTx(mtx, hex)) << hex;
    return CTransaction(mtx);
}

TEST(ZodeTxTool, HelpDescribesEveryCommandAndOption)
{
    const ToolRun run = RunTool({"-help"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // rfind with position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(run.out.rfind("Usage: zode_tx_tool [options] <command>\n", 0), 0u) << run.out;
    // The two spaces and the newline belong to the patterns: "  send\n" is not found inside "
    // twinsend\n", so each command needs a line of its own.
    for (const char* text : {"  pegin\n", "  send\n", "  twinsend\n", "  pegout\n", "  foreigninput\n", "-seed=<hex>",
                             "-fee=<n>", "-amount=<n>", "-outpoint=<txid:n>", "-value=<n>", "-key=<wif>",
                             "-coinscript=<hex>", "-change=<address>", "-index=<n>", "-zodecoin=<json>",
                             "-address=<address>", "-script=<hex>", "-block=<hex>", "-chain=<chain>"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
}

// Each step feeds coin lines printed by an earlier one back through -zodecoin. The tool is told
// what exists and keeps no record of spent coins, so paid_json can serve several later commands.
TEST(ZodeTxTool, PegInSendAndPegOutFromTheCommandLine)
{
    CKey key;
    key.MakeNewKey(true);
    const CScript coin_script = GetScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
    const std::vector<unsigned char> seed_bytes = ParseHex(SEED);
    // Built from the seed the tool gets, so it can complete the coins the tool prints with their
    // keys.
    SeedKeychain keys(seed_bytes);

    const ToolRun pegin = RunTool({"-seed=" + SEED, "-fee=3000", "-outpoint=" + TXID + ":1", "-value=100000000",
                               "-key=" + EncodeSecret(key), "-amount=60000000", "pegin"});
    ASSERT_EQ(pegin.status, 0) << pegin.err;
    EXPECT_EQ(pegin.err, "");
    const std::vector<std::string> pegin_lines = pegin.Lines();
    ASSERT_EQ(pegin_lines.size(), 2u) << pegin.out;
    const CTransaction pegin_tx = Decode(pegin_lines[0]);
    ExpectWellFormed(pegin_tx);
    ASSERT_EQ(pegin_tx.vin.size(), 1u);
    EXPECT_EQ(pegin_tx.vin[0].prevout.ToString(), COutPoint(uint256S(TXID), 1).ToString());
    ASSERT_EQ(pegin_tx.vout.size(), 2u);
    // The peg-in output carries the full amount. The fee is taken from the extension-block coin,
    // which gets 60,000,000 - 3,000 = 59,997,000, and not from the transparent change of
    // 100,000,000 - 60,000,000 = 40,000,000.
    EXPECT_EQ(pegin_tx.vout[0].nValue, 60'000'000);
    EXPECT_TRUE(pegin_tx.vout[0].scriptPubKey.IsZODEPegin());
    EXPECT_EQ(pegin_tx.vout[1].nValue, 40'000'000);
    // Without -change the rest goes back to the script of the coin that was spent.
    EXPECT_EQ(pegin_tx.vout[1].scriptPubKey, coin_script);

    const mw::Coin pegged = keys.Complete(CoinFromJSON(pegin_lines[1]));
    EXPECT_EQ(pegged.address_index, mw::PEGIN_INDEX);
    EXPECT_EQ(pegged.amount, 60'000'000 - 3'000);
    const Output& pegged_output = OutputById(*pegin_tx.zode_tx.m_transaction, pegged.output_id);
    // Shows that the printed line is enough to spend the coin: the private key worked out from it
    // and the seed belongs to the output in the transaction.
    EXPECT_EQ(PublicKey::From(*pegged.spend_key), pegged_output.Ko());

    // Send to the seed's own address 2: two coins come back, change at 0.
    const ToolRun send =
        RunTool({"-seed=" + SEED, "-fee=4000", "-zodecoin=" + pegin_lines[1], "-amount=20000000", "send"});
    ASSERT_EQ(send.status, 0) << send.err;
    const std::vector<std::string> send_lines = send.Lines();
    ASSERT_EQ(send_lines.size(), 3u) << send.out;
    const CTransaction send_tx = Decode(send_lines[0]);
    ExpectWellFormed(send_tx);
    EXPECT_TRUE(send_tx.IsZODEOnly());
    ExpectSpends(*send_tx.zode_tx.m_transaction, pegged_output);
    std::string paid_json;
    std::set<uint32_t> indexes;
    for (size_t i = 1; i < send_lines.size(); ++i) {
        const mw::Coin coin = CoinFromJSON(send_lines[i]);
        indexes.insert(coin.address_index);
        // The order of the coin lines is not relied on, so the address index tells them apart:
        // 20,000,000 at index 2, and as change 59,997,000 - 20,000,000 - 4,000 = 39,993,000.
        EXPECT_EQ(coin.amount, coin.address_index == 2 ? 20'000'000 : 60'000'000 - 3'000 - 20'000'000 - 4'000);
        if (coin.address_index == 2) paid_json = send_lines[i];
    }
    // With two lines and two different indexes expected, this also shows that neither coin was
    // printed twice.
    EXPECT_EQ(indexes, (std::set<uint32_t>{mw::CHANGE_INDEX, 2}));

    // Twins from the two coins: two sends that create one output.
    const ToolRun twins = RunTool({"-seed=" + SEED, "-fee=1000", "-zodecoin=" + send_lines[1],
                                   "-zodecoin=" + send_lines[2], "-amount=5000000", "-index=3", "twinsend"});
    ASSERT_EQ(twins.status, 0) << twins.err;
    const std::vector<std::string> twin_lines = twins.Lines();
    ASSERT_EQ(twin_lines.size(), 4u) << twins.out;  // both, then the first's payment and change
    const CTransaction first = Decode(twin_lines[0]);
    const CTransaction second = Decode(twin_lines[1]);
    ExpectWellFormed(first);
    ExpectWellFormed(second);
    // The transactions must differ as a whole although the checks below find one and the same
    // output id in both.
    EXPECT_NE(first.GetHash(), second.GetHash());
    const mw::Coin paid = CoinFromJSON(twin_lines[CoinFromJSON(twin_lines[2]).address_index == 3 ? 2 : 3]);
    EXPECT_EQ(paid.address_index, 3u);
    EXPECT_EQ(paid.amount, 5'000'000);
    EXPECT_EQ(first.zode_tx.GetOutputIDs().count(paid.output_id), 1u);
    EXPECT_EQ(second.zode_tx.GetOutputIDs().count(paid.output_id), 1u);

    // Peg the whole paid coin out to an address: no change, no coin line.
    CKey dest_key;
    dest_key.MakeNewKey(true);
    const CTxDestination dest = WitnessV0KeyHash(dest_key.GetPubKey());
    // 19,995,000 and the fee of 5,000 use up the coin of 20,000,000 exactly, which is why no
    // change output may appear.
    const ToolRun pegout = RunTool({"-seed=" + SEED, "-fee=5000", "-zodecoin=" + paid_json, "-amount=19995000",
                                "-address=" + EncodeDestination(dest), "pegout"});
    ASSERT_EQ(pegout.status, 0) << pegout.err;
    const std::vector<std::string> pegout_lines = pegout.Lines();
    ASSERT_EQ(pegout_lines.size(), 1u) << pegout.out;
    const CTransaction pegout_tx = Decode(pegout_lines[0]);
    ExpectWellFormed(pegout_tx);
    const mw::Transaction& pegout_zode = *pegout_tx.zode_tx.m_transaction;
    ASSERT_EQ(pegout_zode.GetPegOuts().size(), 1u);
    EXPECT_EQ(pegout_zode.GetPegOuts()[0], PegOutCoin(19'995'000, GetScriptForDestination(dest)));
    // An output here would be change that no printed line tells the caller about.
    EXPECT_TRUE(pegout_zode.GetOutputs().empty());

    // A payment to someone else's stealth address prints only the change.
    SeedKeychain other(ParseHex(std::string(64, '8')));
    const ToolRun foreign = RunTool({"-seed=" + SEED, "-fee=0", "-zodecoin=" + paid_json, "-amount=1000",
                                 "-address=" + EncodeDestination(other.GetAddress(2)), "send"});
    ASSERT_EQ(foreign.status, 0) << foreign.err;
    const std::vector<std::string> foreign_lines = foreign.Lines();
    // One transaction line and one coin line: the payment belongs to another seed, so this one
    // could not spend it.
    ASSERT_EQ(foreign_lines.size(), 2u) << foreign.out;
    EXPECT_EQ(CoinFromJSON(foreign_lines[1]).address_index, mw::CHANGE_INDEX);
    // The receiver finds its coin from the transaction alone, which shows that the payment was
    // made though it was not printed.
    ASSERT_EQ(other.Rewind(*Decode(foreign_lines[0]).zode_tx.m_transaction).size(), 1u);
}

// "foreigninput" adds to a block's extension body an input anyone could
// make: it names an output no block made, and its own key, as input and as
// output key, signs it. The rest of the block stays as it was.
TEST(ZodeTxTool, ForeignInputJoinsABlocksBody)
{
    CKey key;
    key.MakeNewKey(true);
    // No -amount is given: pegin can do without it, while send refuses to run.
    const ToolRun pegin = RunTool({"-seed=" + SEED, "-fee=3000", "-outpoint=" + TXID + ":1", "-value=100000000",
                                   "-key=" + EncodeSecret(key), "pegin"});
    ASSERT_EQ(pegin.status, 0) << pegin.err;
    // at() throws when the coin line is absent, where an index would read past the end of the
    // vector.
    const ToolRun send = RunTool({"-seed=" + SEED, "-fee=4000", "-zodecoin=" + pegin.Lines().at(1),
                                  "-amount=20000000", "send"});
    ASSERT_EQ(send.status, 0) << send.err;
    const CTransaction send_tx = Decode(send.Lines().at(0));
    const mw::Transaction& send_zode = *send_tx.zode_tx.m_transaction;

    // A block of a coinbase and a HogEx, with the send's body as its
    // extension body.
    CMutableTransaction coinbase;
    // One default input, whose previous output is null, is what marks a transaction as a coinbase.
    coinbase.vin.resize(1);
    coinbase.vout.emplace_back(0, CScript() << OP_TRUE);
    CMutableTransaction hogex;
    hogex.m_hogEx = true;
    hogex.vout.emplace_back(0, CScript() << OP_TRUE);
    CBlock block;
    block.nTime = 1700000000;
    block.vtx = {MakeTransactionRef(std::move(coinbase)), MakeTransactionRef(std::move(hogex))};
    // The default header does not describe this body. That does no harm, since the block is never
    // validated; the header just has to come back unchanged.
    block.zode_block =
        ZODE::Block(std::make_shared<const mw::Block>(std::make_shared<const mw::Header>(), send_zode.GetBody()));
    CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
    stream << block;

    const ToolRun run = RunTool({"-seed=" + std::string(64, '5'), "-block=" + HexStr(MakeUCharSpan(stream)),
                                 "foreigninput"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.Lines().size(), 1u) << run.out;
    CBlock changed;
    ASSERT_TRUE(DecodeHexBlk(changed, run.Lines()[0]));
    // The block hash covers the block header alone, so the HogEx, the extension header, the
    // outputs and the kernels are compared one by one below.
    EXPECT_EQ(changed.GetHash(), block.GetHash());
    ASSERT_EQ(changed.vtx.size(), 2u);
    EXPECT_EQ(changed.vtx[1]->GetWitnessHash(), block.vtx[1]->GetWitnessHash());
    const mw::Block& body = *changed.zode_block.m_block;
    EXPECT_EQ(body.GetHeader()->Serialized(), block.zode_block.GetZODEHeader()->Serialized());
    EXPECT_EQ(body.GetOutputs(), send_zode.GetOutputs());
    EXPECT_EQ(body.GetKernels(), send_zode.GetKernels());

    const std::vector<Input>& inputs = body.GetInputs();
    ASSERT_EQ(inputs.size(), send_zode.GetInputs().size() + 1);
    // The new input must be put in its sorted place and not simply appended, so its position is
    // not known in advance.
    EXPECT_TRUE(std::is_sorted(inputs.begin(), inputs.end(), InputSort));
    // The send spent a single coin, so the input whose id differs from its first input is the
    // added one.
    const auto added = std::find_if(inputs.begin(), inputs.end(), [&](const Input& input) {
        return input.GetOutputID() != send_zode.GetInputs()[0].GetOutputID();
    });
    ASSERT_NE(added, inputs.end());
    for (const Output& output : body.GetOutputs()) EXPECT_NE(added->GetOutputID(), output.GetOutputID());
    // The key is optional in an input; the test must stop here before the next line dereferences
    // it.
    ASSERT_TRUE(added->GetInputPubKey().is_initialized());
    EXPECT_EQ(*added->GetInputPubKey(), added->GetOutputPubKey());
    // The signature holds under the input's own key, so it can't be the reason for refusing such a
    // block; the output it names does not exist.
    EXPECT_TRUE(Schnorr::BatchVerify({added->BuildSignedMsg()}));
}

// Runs the tool once per case and expects the same form of refusal each time. Several cases sit
// right at a limit: index 4294967294 is one above the highest allowed, and amount 5000 plus fee 1
// is one more than the coin's 5000.
TEST(ZodeTxTool, BadArgumentsExitWithAClearError)
{
    CKey key;
    key.MakeNewKey(true);
    const std::string wif = EncodeSecret(key);
    const std::string transparent = EncodeDestination(PKHash(key.GetPubKey()));
    // A complete coin of 5000 with a made-up id and secret, so that a case fails for the argument
    // it is about and not for its coin.
    const std::string coin = R"({"output_id":")" + std::string(64, 'a') +
                             R"(","amount":5000,"address_index":2,"shared_secret":")" + std::string(64, '1') + "\"}";
    const std::string seed = "-seed=" + SEED;
    const std::string outpoint = "-outpoint=" + TXID + ":0";

    // The error text is a fragment to be found anywhere on the error stream, so a case can leave
    // out the part of the message it does not care about.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "No command given"},
        {{seed, "-fee=1", "frobnicate"}, "Unknown command 'frobnicate'"},
        {{"-bogus=1", "send"}, "Invalid parameter -bogus"},
        {{seed, "-fee=1", "send", "extra"}, "Unexpected argument 'extra' after the command"},
        {{"-fee=1", "-zodecoin=" + coin, "-amount=1", "send"}, "-seed is required"},
        {{seed, "-zodecoin=" + coin, "-amount=1", "send"}, "-fee is required"},
        {{seed, "-fee=1", "-zodecoin=" + coin, "send"}, "-amount is required"},
        {{"-seed=" + std::string(64, 'z'), "-fee=1", "-zodecoin=" + coin, "-amount=1", "send"},
         "-seed must be hex digits"},
        {{"-seed=" + std::string(62, '7'), "-fee=1", "-zodecoin=" + coin, "-amount=1", "send"},
         "-seed must be 64 hex digits"},
        {{seed, "-fee=abc", "-zodecoin=" + coin, "-amount=1", "send"},
         "-fee must be an amount in mottlins from 0 to 7500000000100000000, not 'abc'"},
        {{seed, "-fee=-1", "-zodecoin=" + coin, "-amount=1", "send"}, "-fee must be an amount in mottlins"},
        {{seed, "-fee=1", "-value=5", "-key=" + wif, "pegin"}, "-outpoint is required"},
        {{seed, "-fee=1", "-outpoint=nonsense", "-value=5", "-key=" + wif, "pegin"},
         "-outpoint must be <txid>:<output number>, not 'nonsense'"},
        {{seed, "-fee=1", outpoint, "-value=5", "-key=notakey", "pegin"},
         "-key is not a private key (WIF) of this network"},
        {{seed, "-fee=1", outpoint, "-value=5", "-key=" + wif, "-zodecoin=" + coin, "pegin"},
         "-zodecoin is not an option of pegin"},
        {{seed, "-fee=1", outpoint, "-value=5", "-key=" + wif, "-coinscript=xyz", "pegin"},
         "-coinscript must be hex digits"},
        {{seed, "-fee=1", outpoint, "-value=5", "-key=" + wif, "-amount=6", "pegin"},
         "The coins (5) do not cover the peg-in amount (6)"},
        {{seed, "-fee=1", outpoint, "-value=5", "-key=" + wif, "-index=4294967294", "pegin"},
         "-index must be an address index from 0 to 4294967293"},
        {{seed, "-fee=1", outpoint, "-value=5", "-key=" + wif, "-change=" + transparent, "-chain=nowhere", "pegin"},
         "nowhere"},
        {{seed, "-fee=1", outpoint, "-value=5", "-key=" + wif, "-change=somewhere", "pegin"},
         "-change is not an address of this network: 'somewhere'"},
        {{seed, "-fee=1", "-zodecoin={}", "-amount=1", "send"}, "-zodecoin: The coin has no \"output_id\""},
        {{seed, "-fee=1", "-zodecoin=" + coin, "-amount=1", "-address=nowhere", "send"},
         "-address is not an address of this network: 'nowhere'"},
        {{seed, "-fee=1", "-zodecoin=" + coin, "-amount=1", "-address=" + transparent, "send"},
         "-address must be a stealth address for send"},
        {{seed, "-fee=1", "-zodecoin=" + coin, "-amount=1", "-address=" + transparent, "-index=3", "send"},
         "Give -address or -index, not both"},
        {{seed, "-fee=1", "-zodecoin=" + coin, "-amount=1", "pegout"}, "Give -address or -script for pegout"},
        {{seed, "-fee=1", "-zodecoin=" + coin, "-amount=5000", "-script=0014", "pegout"},
         "do not cover the amount (5000) and the fee (1)"},
        {{seed, "-fee=1", "-zodecoin=" + coin, "-amount=1", "twinsend"}, "twinsend takes exactly two -zodecoin"},
        {{seed, "foreigninput"}, "-block is required"},
        {{seed, "-fee=1", "-block=00", "foreigninput"}, "-fee is not an option of foreigninput"},
        {{seed, "-block=0123", "foreigninput"}, "-block must be a block with an extension block, in hex"},
    };
    for (const auto& c : cases) {
        std::string command_line;
        for (const std::string& arg : c.args) command_line += " " + arg;
        // Adds the command line to any failure below, as all cases share the same checks.
        SCOPED_TRACE(command_line);
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 1);
        // A caller that reads just the output stream must not mistake part of a failed run for a
        // result.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
}

}  // namespace
