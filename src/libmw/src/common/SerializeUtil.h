// Private helpers behind the models' Serialized() and Deserialize(): the
// canonical byte form goes through a vector writer with the network type and
// protocol version; none of the extension-block forms depends on either.
//
// Thread safety: stateless.
#ifndef QRV_LIBMW_SRC_COMMON_SERIALIZEUTIL_H_
#define QRV_LIBMW_SRC_COMMON_SERIALIZEUTIL_H_

#include <serialize.h>
#include <streams.h>
#include <version.h>

#include <cstdint>
#include <vector>

namespace mw_internal {

template <typename T>
std::vector<uint8_t> SerializeToVec(const T& obj)
{
    std::vector<uint8_t> bytes;
    CVectorWriter(SER_NETWORK, PROTOCOL_VERSION, bytes, 0) << obj;
    return bytes;
}

template <typename T>
T DeserializeFromVec(const std::vector<uint8_t>& bytes)
{
    CDataStream stream(bytes, SER_NETWORK, PROTOCOL_VERSION);
    T obj;
    stream >> obj;
    return obj;
}

template <typename T>
std::shared_ptr<const T> DeserializeSharedFromVec(const std::vector<uint8_t>& bytes)
{
    CDataStream stream(bytes, SER_NETWORK, PROTOCOL_VERSION);
    return std::make_shared<const T>(deserialize, stream);
}

}  // namespace mw_internal

#endif  // QRV_LIBMW_SRC_COMMON_SERIALIZEUTIL_H_
