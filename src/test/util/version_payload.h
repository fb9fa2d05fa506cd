// The payload of a "version" message as a peer sends it, for tests and fuzz
// targets that play the remote side of a handshake.
#ifndef QRV_TEST_UTIL_VERSION_PAYLOAD_H_
#define QRV_TEST_UTIL_VERSION_PAYLOAD_H_

#include <protocol.h>
#include <streams.h>
#include <version.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

inline std::vector<uint8_t> VersionPayload(int version, ServiceFlags services, int64_t time, uint64_t nonce = 0x1234,
                                           int start_height = 1, bool relay = true,
                                           const std::string& user_agent = "/test/")
{
    std::vector<uint8_t> data;
    // The handshake's own address form: no time field.
    CVectorWriter{SER_NETWORK,
                  INIT_PROTO_VERSION,
                  data,
                  0,
                  version,
                  static_cast<uint64_t>(services),
                  time,
                  CAddress(CService(), NODE_NONE),
                  CAddress(CService(), services),
                  nonce,
                  user_agent,
                  start_height,
                  relay};
    return data;
}

}  // namespace test

#endif  // QRV_TEST_UTIL_VERSION_PAYLOAD_H_
