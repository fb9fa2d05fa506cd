// Helpers of the network fuzz targets: a silent logger, and reading a value
// that may throw the stream's failure.
#ifndef QRV_TEST_FUZZ_FUZZ_NET_UTIL_H_
#define QRV_TEST_FUZZ_FUZZ_NET_UTIL_H_

#include <logging.h>

#include <ios>
#include <mutex>

namespace fuzz_net {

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

// Reads a T from `s`; false when the bytes do not form one.
template <typename Stream, typename T>
bool TryRead(Stream& s, T& obj)
{
    try {
        s >> obj;
        return true;
    } catch (const std::ios_base::failure&) {
        return false;
    }
}

}  // namespace fuzz_net

#endif  // QRV_TEST_FUZZ_FUZZ_NET_UTIL_H_
