// Set-up shared by the fuzz targets: a logger that writes nowhere, and the
// key contexts on regtest.
#ifndef QRV_TEST_FUZZ_FUZZ_UTIL_H_
#define QRV_TEST_FUZZ_FUZZ_UTIL_H_

#include <chainparams.h>
#include <key.h>
#include <logging.h>
#include <pubkey.h>

#include <mutex>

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

}  // namespace fuzz

#endif  // QRV_TEST_FUZZ_FUZZ_UTIL_H_
