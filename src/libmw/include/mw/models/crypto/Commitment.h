// Commitment: a Pedersen commitment in its 33-byte serialized form.
//
// The factories (Blinded, Transparent, Switch, Random) commit through the
// curve layer and raise CryptoException when it refuses: a blinding factor
// not below the curve order, or a result at infinity (Transparent(0)).
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MODELS_CRYPTO_COMMITMENT_H_
#define QRV_LIBMW_MW_MODELS_CRYPTO_COMMITMENT_H_

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

class Commitment : public Traits::IPrintable, public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 33;

    Commitment() = default;
    Commitment(const BigInt<SIZE>& bytes) : m_bytes(bytes) {}
    Commitment(BigInt<SIZE>&& bytes) : m_bytes(std::move(bytes)) {}
    Commitment(const std::array<uint8_t, SIZE>& bytes) : m_bytes(bytes) {}
    Commitment(const Commitment&) = default;
    Commitment(Commitment&&) = default;
    Commitment& operator=(const Commitment&) = default;
    Commitment& operator=(Commitment&&) = default;
    ~Commitment() override = default;

    // blind*G + value*H.
    static Commitment Blinded(const BlindingFactor& blind, uint64_t value);
    // value*H (zero blinding factor); refuses value 0.
    static Commitment Transparent(uint64_t value);
    // The commitment under the switch blinding factor of (blind, value).
    static Commitment Switch(const BlindingFactor& blind, uint64_t value);
    // A random amount below MAX_MONEY under a fresh random blinding factor.
    static Commitment Random();

    const BigInt<SIZE>& GetBigInt() const { return m_bytes; }
    std::vector<uint8_t> vec() const { return m_bytes.vec(); }
    std::array<uint8_t, SIZE> array() const { return m_bytes.ToArray(); }
    const uint8_t* data() const { return m_bytes.data(); }
    uint8_t* data() { return m_bytes.data(); }
    static constexpr size_t size() { return SIZE; }
    bool IsZero() const { return m_bytes.IsZero(); }
    std::string ToHex() const { return m_bytes.ToHex(); }
    static Commitment FromHex(const std::string& hex) { return Commitment(BigInt<SIZE>::FromHex(hex)); }

    bool operator<(const Commitment& rhs) const { return m_bytes < rhs.m_bytes; }
    bool operator>(const Commitment& rhs) const { return m_bytes > rhs.m_bytes; }
    bool operator==(const Commitment& rhs) const { return m_bytes == rhs.m_bytes; }
    bool operator!=(const Commitment& rhs) const { return m_bytes != rhs.m_bytes; }

    std::string Format() const override { return m_bytes.ToHex(); }
    std::vector<uint8_t> Serialized() const override { return m_bytes.Serialized(); }

    template <typename Stream>
    void Serialize(Stream& s) const { m_bytes.Serialize(s); }
    template <typename Stream>
    void Unserialize(Stream& s) { m_bytes.Unserialize(s); }

private:
    BigInt<SIZE> m_bytes;
};

namespace std {
template <>
struct hash<Commitment> {
    size_t operator()(const Commitment& commitment) const { return std::hash<BigInt<33>>()(commitment.GetBigInt()); }
};
}  // namespace std

#endif  // QRV_LIBMW_MW_MODELS_CRYPTO_COMMITMENT_H_
