// Helpers of the network fuzz targets: a silent logger, and reading a value
// that may throw the stream's failure.
#ifndef QRV_TEST_FUZZ_FUZZ_NET_UTIL_H_
#define QRV_TEST_FUZZ_FUZZ_NET_UTIL_H_

#include <test/fuzz/fuzz_util.h>

#include <ios>

namespace fuzz_net {

using fuzz::SilenceLog;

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
