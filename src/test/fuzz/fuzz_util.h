// Set-up shared by the fuzz targets: a logger that writes nowhere, the key
// contexts on regtest, and temporary directories removed at exit.
#ifndef QRV_TEST_FUZZ_FUZZ_UTIL_H_
#define QRV_TEST_FUZZ_FUZZ_UTIL_H_

#include <chainparams.h>
#include <fs.h>
#include <key.h>
#include <logging.h>
#include <pubkey.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace fuzz {

// Lines logged before the logger starts wait in memory; start it with no
// output so that a long run does not grow without end.
inline void SilenceLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        LogInstance().m_print_to_file = false;
        LogInstance().m_print_to_console = false;
        LogInstance().StartLogging();
    });
}

// Signing and public derivation need the key contexts, kept until the
// process ends; addresses and descriptors are read on regtest.
inline void StartKeysOnRegtest()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ECC_Start();
        static ECCVerifyHandle verify_handle;
        SelectParams(CBaseChainParams::REGTEST);
    });
}

// The start of a target whose seeds are of its own making (blocks on its
// fixture's chain, wallet records): keys on regtest, the log silenced, and
// with QRV_FUZZ_WRITE_SEEDS=<dir> in the environment, the seeds written
// there by `write_seeds` and the process ended (make_seeds.py runs it so).
inline void StartWritingSeedsIfAsked(void (*write_seeds)(const fs::path& dir))
{
    StartKeysOnRegtest();
    SilenceLog();
    if (const char* dir = std::getenv("QRV_FUZZ_WRITE_SEEDS")) {
        write_seeds(dir);
        std::exit(0);
    }
}

// Removes `dir` with everything in it when the process exits (libFuzzer ends
// a run with exit(), so this holds for the seed runs CI makes). For what
// lives until the process ends, such as a chain fixture's data directory.
inline void RemoveAtExit(const fs::path& dir)
{
    static std::vector<fs::path> dirs;
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            for (const fs::path& d : dirs) {
                boost::system::error_code ec;
                fs::remove_all(d, ec);
            }
        });
    });
    dirs.push_back(dir);
}

// A fresh directory "<stem>_xxxx-xxxx-xxxx" under the system's temporary
// directory, removed at exit.
inline fs::path ProcessTempDir(const std::string& stem)
{
    fs::path dir = fs::temp_directory_path() / fs::unique_path(stem + "_%%%%-%%%%-%%%%");
    fs::create_directories(dir);
    RemoveAtExit(dir);
    return dir;
}

}  // namespace fuzz

#endif  // QRV_TEST_FUZZ_FUZZ_UTIL_H_
