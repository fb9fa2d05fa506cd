// Fuzz target: the node's command line. The input is an argument vector,
// one word per line, parsed against the node's whole option table; what
// parses goes through both parameter steps of start-up: the soft defaults
// between options, then the checks and the node-wide settings they compute,
// on the chain the options choose. A refused command line must be an error
// message, never a crash; the budgets must stay within their bounds whatever
// the numbers.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparams.h>
#include <chainparamsbase.h>
#include <init.h>
#include <logging.h>
#include <test/fuzz/fuzz_util.h>
#include <util/system.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

//! The checks look for the blocks directory (and make it) under the data
//! directory of the process's own options: a temporary one, so that no
//! command line reaches the user's files.
struct Setup {
    fs::path dir;
    Setup()
    {
        // The logger writes nowhere, and keeps nothing back for a log file.
        fuzz::SilenceLog();
        dir = fs::temp_directory_path() / fs::unique_path("qrv_fuzz_node_args_%%%%-%%%%");
        fs::create_directories(dir);
        gArgs.ForceSetArg("-datadir", dir.string());
    }
    ~Setup()
    {
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> words{"quorvalentond"};
    for (std::string line; std::getline(lines, line) && words.size() < 64;) {
        words.push_back(line);
    }
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());

    static Setup setup;
    ArgsManager args;
    AddServerArgs(args);
    std::string error;
    if (!args.ParseParameters(static_cast<int>(argv.size()), argv.data(), error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    try {
        // Contradictory chain options and an unknown "-chain" name are both
        // refused with a message, as the program's own start does.
        SelectParams(args.GetChainName());
    } catch (const std::runtime_error&) {
        return 0;
    }
    ClearDatadirCache();
    InitParameterInteraction(args);
    // True or false (with an error for the user); either is an answer.
    (void)AppInitParameterInteraction(args);

    const CacheSizes sizes = CalculateCacheSizes(args, 2);
    const int64_t total = sizes.block_tree_db + sizes.tx_index + 2 * sizes.filter_index + sizes.coins_db + sizes.coins;
    if (sizes.block_tree_db < 0 || sizes.tx_index < 0 || sizes.filter_index < 0 || sizes.coins_db < 0 ||
        sizes.coins < 0 || total < (int64_t{4} << 20) || total > (int64_t{16384} << 20)) {
        std::abort();
    }

    const int64_t par = args.GetArg("-par", 0);
    const int threads = ScriptCheckThreads(static_cast<int>(std::clamp<int64_t>(par, -1000, 1000)), 8);
    if (threads < 0 || threads > MAX_SCRIPTCHECK_THREADS) std::abort();

    const int64_t user_max = std::clamp<int64_t>(args.GetArg("-maxconnections", 125), -100000, 100000);
    const int connections = MaxConnectionsForDescriptors(static_cast<int>(user_max), 1024, 1);
    if (connections < 0 || connections > std::max<int64_t>(user_max, 0)) std::abort();
    return 0;
}
