// RangeProof: a 675-byte range proof with its BLAKE3 hash, computed once
// when the proof is built or read. Shared immutable as RangeProof::CPtr, so
// copies of an output share one proof.
//
// Thread safety: immutable once built.
#ifndef QRV_LIBMW_MW_MODELS_CRYPTO_RANGEPROOF_H_
#define QRV_LIBMW_MW_MODELS_CRYPTO_RANGEPROOF_H_

#include <mw/common/Traits.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/Hash.h>
#include <serialize.h>
#include <util/strencodings.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class RangeProof : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    using CPtr = std::shared_ptr<const RangeProof>;
    static constexpr size_t SIZE = 675;

    RangeProof() : m_bytes(SIZE, 0) {}
    // REQUIRES: exactly SIZE bytes (else std::invalid_argument).
    explicit RangeProof(std::vector<uint8_t>&& bytes) : m_bytes(std::move(bytes))
    {
        if (m_bytes.size() != SIZE) {
            throw std::invalid_argument("RangeProof: expected 675 bytes, got " + std::to_string(m_bytes.size()));
        }
        m_hash = Hashed(m_bytes);
    }
    // Reads exactly SIZE bytes, no length prefix.
    template <typename Stream>
    RangeProof(deserialize_type, Stream& s) : m_bytes(SIZE)
    {
        s.read(reinterpret_cast<char*>(m_bytes.data()), SIZE);
        m_hash = Hashed(m_bytes);
    }
    RangeProof(const RangeProof&) = default;
    RangeProof(RangeProof&&) = default;
    ~RangeProof() override = default;

    const std::vector<uint8_t>& vec() const { return m_bytes; }
    const uint8_t* data() const { return m_bytes.data(); }
    static constexpr size_t size() { return SIZE; }
    bool operator==(const RangeProof& rhs) const { return m_bytes == rhs.m_bytes; }

    std::string Format() const override { return HexStr(m_bytes); }
    std::vector<uint8_t> Serialized() const override { return m_bytes; }
    const mw::Hash& GetHash() const override { return m_hash; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(m_bytes.data()), SIZE);
    }

private:
    std::vector<uint8_t> m_bytes;
    mw::Hash m_hash;
};

#endif  // QRV_LIBMW_MW_MODELS_CRYPTO_RANGEPROOF_H_
