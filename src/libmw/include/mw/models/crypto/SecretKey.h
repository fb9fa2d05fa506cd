// SecretKey: a 32-byte curve scalar. Wiped when destroyed (through its
// BigInt); never printed.
//
// Only the value lives here; scalar arithmetic is in the curve layer.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MODELS_CRYPTO_SECRETKEY_H_
#define QRV_LIBMW_MW_MODELS_CRYPTO_SECRETKEY_H_

#include <mw/models/crypto/BigInteger.h>

#include <array>
#include <string>
#include <vector>

template <size_t NUM_BYTES>
class secret_key_t : public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = NUM_BYTES;

    secret_key_t() = default;
    secret_key_t(BigInt<NUM_BYTES>&& value) : m_value(std::move(value)) {}
    // REQUIRES: exactly NUM_BYTES bytes (else std::invalid_argument).
    explicit secret_key_t(std::vector<uint8_t>&& bytes) : m_value(std::move(bytes))
    {
        memory_cleanse(bytes.data(), bytes.size());
    }
    secret_key_t(const std::array<uint8_t, NUM_BYTES>& bytes) : m_value(bytes) {}
    secret_key_t(std::array<uint8_t, NUM_BYTES>&& bytes) : m_value(bytes) { memory_cleanse(bytes.data(), bytes.size()); }
    // Copies NUM_BYTES bytes from `bytes`.
    explicit secret_key_t(const uint8_t* bytes) : m_value(bytes) {}
    secret_key_t(const secret_key_t&) = default;
    secret_key_t(secret_key_t&&) = default;
    secret_key_t& operator=(const secret_key_t&) = default;
    secret_key_t& operator=(secret_key_t&&) = default;
    ~secret_key_t() override = default;

    static secret_key_t Null() { return secret_key_t(); }
    // NUM_BYTES bytes from the strong random source; no range check against
    // the curve order.
    static secret_key_t Random();

    bool IsNull() const { return m_value.IsZero(); }
    bool operator==(const secret_key_t& rhs) const { return m_value == rhs.m_value; }

    const BigInt<NUM_BYTES>& GetBigInt() const { return m_value; }
    std::string ToHex() const { return m_value.ToHex(); }
    std::vector<uint8_t> vec() const { return m_value.vec(); }
    std::array<uint8_t, NUM_BYTES> array() const { return m_value.ToArray(); }
    const uint8_t* data() const { return m_value.data(); }
    uint8_t* data() { return m_value.data(); }
    const uint8_t& operator[](size_t i) const { return m_value[i]; }
    uint8_t& operator[](size_t i) { return m_value[i]; }
    static constexpr size_t size() { return NUM_BYTES; }

    std::vector<uint8_t> Serialized() const override { return m_value.Serialized(); }

    template <typename Stream>
    void Serialize(Stream& s) const { m_value.Serialize(s); }
    template <typename Stream>
    void Unserialize(Stream& s) { m_value.Unserialize(s); }

private:
    BigInt<NUM_BYTES> m_value;
};

using SecretKey = secret_key_t<32>;

#endif  // QRV_LIBMW_MW_MODELS_CRYPTO_SECRETKEY_H_
