// BlindingFactor: the 32-byte blinding scalar of a commitment. Wiped when
// destroyed (through its BigInt).
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MODELS_CRYPTO_BLINDINGFACTOR_H_
#define QRV_LIBMW_MW_MODELS_CRYPTO_BLINDINGFACTOR_H_

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/SecretKey.h>

#include <array>
#include <string>
#include <vector>

// Holds one 32-byte BigInt and forwards comparison, hex and stream work to it, so the width
// checks, the wiping and the constant-time compare all come from there. Nothing here tests the
// value as a scalar: zero or any other 32-byte pattern is accepted.
class BlindingFactor : public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 32;

    // Starts as 32 zero bytes, so IsZero() is true until a value is assigned or read.
    BlindingFactor() = default;
    BlindingFactor(const BigInt<SIZE>& value) : m_value(value) {}
    BlindingFactor(BigInt<SIZE>&& value) : m_value(std::move(value)) {}
    BlindingFactor(const std::array<uint8_t, SIZE>& bytes) : m_value(bytes) {}
    // Implicit, so a SecretKey can be passed where a BlindingFactor is expected; the key's bytes
    // are copied.
    BlindingFactor(const SecretKey& key) : m_value(key.GetBigInt()) {}
    // Copies 32 bytes from `bytes`.
    explicit BlindingFactor(const uint8_t* bytes) : m_value(bytes) {}
    BlindingFactor(const BlindingFactor&) = default;
    // The source is wiped by BigInt's move and afterwards reads as zero, so it must not be used as
    // the old factor.
    BlindingFactor(BlindingFactor&&) = default;
    BlindingFactor& operator=(const BlindingFactor&) = default;
    BlindingFactor& operator=(BlindingFactor&&) = default;
    ~BlindingFactor() override = default;

    static BlindingFactor Random() { return BlindingFactor(SecretKey::Random()); }

    bool operator<(const BlindingFactor& rhs) const { return m_value < rhs.m_value; }
    bool operator==(const BlindingFactor& rhs) const { return m_value == rhs.m_value; }
    bool operator!=(const BlindingFactor& rhs) const { return m_value != rhs.m_value; }

    const BigInt<SIZE>& GetBigInt() const { return m_value; }
    std::vector<uint8_t> vec() const { return m_value.vec(); }
    std::array<uint8_t, SIZE> array() const { return m_value.ToArray(); }
    const uint8_t* data() const { return m_value.data(); }
    // Writes through this pointer change the factor in place and must stay within SIZE bytes.
    uint8_t* data() { return m_value.data(); }
    static constexpr size_t size() { return SIZE; }
    bool IsZero() const { return m_value.IsZero(); }
    std::string ToHex() const { return m_value.ToHex(); }
    // Needs exactly 64 hex digits, else BigInt throws std::invalid_argument.
    static BlindingFactor FromHex(const std::string& hex) { return BlindingFactor(BigInt<SIZE>::FromHex(hex)); }

    std::vector<uint8_t> Serialized() const override { return m_value.Serialized(); }

    // Raw bytes with no length prefix, so a header's two offsets take 64 bytes together.
    template <typename Stream>
    void Serialize(Stream& s) const { m_value.Serialize(s); }
    template <typename Stream>
    void Unserialize(Stream& s) { m_value.Unserialize(s); }

private:
    BigInt<SIZE> m_value;
};

#endif  // QRV_LIBMW_MW_MODELS_CRYPTO_BLINDINGFACTOR_H_
