// SerializableVec: a plain byte vector as a storable value. Its record is a
// CompactSize length and the bytes, so it reaches the database with two
// length prefixes: its own and the one the adapter puts before every value.
// The bytes may be shared with their owner (a leaf's data), never changed.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_SRC_DB_COMMON_SERIALIZABLEVEC_H_
#define QRV_LIBMW_SRC_DB_COMMON_SERIALIZABLEVEC_H_

#include <mw/common/Traits.h>
#include <serialize.h>
#include <streams.h>
#include <version.h>

#include <cstdint>
#include <memory>
#include <vector>

class SerializableVec : public Traits::ISerializable
{
public:
    SerializableVec() : m_bytes(std::make_shared<const std::vector<uint8_t>>()) {}
    explicit SerializableVec(std::vector<uint8_t> bytes)
        : m_bytes(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}
    explicit SerializableVec(std::shared_ptr<const std::vector<uint8_t>> bytes) : m_bytes(std::move(bytes)) {}
    ~SerializableVec() override = default;

    const std::vector<uint8_t>& Get() const { return *m_bytes; }

    std::vector<uint8_t> Serialized() const override
    {
        std::vector<uint8_t> record;
        record.reserve(m_bytes->size() + 9);
        CVectorWriter(SER_NETWORK, PROTOCOL_VERSION, record, 0) << *m_bytes;
        return record;
    }

    // Throws std::ios_base::failure on a truncated or oversized record.
    static SerializableVec Deserialize(const std::vector<uint8_t>& bytes)
    {
        CDataStream stream(bytes, SER_DISK, PROTOCOL_VERSION);
        std::vector<uint8_t> value;
        stream >> value;
        return SerializableVec(std::move(value));
    }

private:
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;
};

#endif  // QRV_LIBMW_SRC_DB_COMMON_SERIALIZABLEVEC_H_
