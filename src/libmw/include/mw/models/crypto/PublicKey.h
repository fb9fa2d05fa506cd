// PublicKey: a curve point in 33-byte compressed form.
//
// The point operations (From, Mul, Div, Add, Sub) go through the curve
// layer, never change the key itself, and raise CryptoException when a key
// does not parse or the library refuses the computation.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MODELS_CRYPTO_PUBLICKEY_H_
#define QRV_LIBMW_MW_MODELS_CRYPTO_PUBLICKEY_H_

#include <mw/models/crypto/BigInteger.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class CKeyID;
class Commitment;
template <size_t NUM_BYTES>
class secret_key_t;
using SecretKey = secret_key_t<32>;

class PublicKey : public Traits::IPrintable, public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 33;

    PublicKey() = default;
    PublicKey(const BigInt<SIZE>& compressed) : m_compressed(compressed) {}
    PublicKey(BigInt<SIZE>&& compressed) : m_compressed(std::move(compressed)) {}
    // Copies 33 bytes from `compressed`.
    explicit PublicKey(const uint8_t* compressed) : m_compressed(compressed) {}
    PublicKey(const PublicKey&) = default;
    PublicKey(PublicKey&&) = default;
    PublicKey& operator=(const PublicKey&) = default;
    PublicKey& operator=(PublicKey&&) = default;
    ~PublicKey() override = default;

    // key*G; refuses a key of 0 or not below the curve order.
    static PublicKey From(const SecretKey& key);
    // The commitment's point as a key.
    static PublicKey From(const Commitment& commitment);
    // k*G for a fresh random k.
    static PublicKey Random();

    PublicKey Mul(const SecretKey& mul) const;
    // this * div^-1 modulo the curve order.
    PublicKey Div(const SecretKey& div) const;
    // this + add*G.
    PublicKey Add(const SecretKey& add) const;
    PublicKey Add(const PublicKey& add) const;
    // this - sub*G.
    PublicKey Sub(const SecretKey& sub) const;
    PublicKey Sub(const PublicKey& sub) const;

    // The node's key id: RIPEMD-160 of the SHA-256 of the 33 bytes.
    CKeyID GetID() const;

    const BigInt<SIZE>& GetBigInt() const { return m_compressed; }
    std::array<uint8_t, SIZE> array() const { return m_compressed.ToArray(); }
    std::vector<uint8_t> vec() const { return m_compressed.vec(); }
    const uint8_t& operator[](size_t i) const { return m_compressed[i]; }
    const uint8_t* data() const { return m_compressed.data(); }
    uint8_t* data() { return m_compressed.data(); }
    static constexpr size_t size() { return SIZE; }
    std::string ToHex() const { return m_compressed.ToHex(); }

    // Byte-wise, as BigInt orders; a public key is no secret, so the
    // comparison may stop at the first difference (the wallet sorts and
    // looks up addresses by them).
    int Compare(const PublicKey& rhs) const { return std::memcmp(data(), rhs.data(), SIZE); }
    bool operator==(const PublicKey& rhs) const { return Compare(rhs) == 0; }
    bool operator!=(const PublicKey& rhs) const { return Compare(rhs) != 0; }
    bool operator<(const PublicKey& rhs) const { return Compare(rhs) < 0; }
    bool operator<=(const PublicKey& rhs) const { return Compare(rhs) <= 0; }
    bool operator>(const PublicKey& rhs) const { return Compare(rhs) > 0; }
    bool operator>=(const PublicKey& rhs) const { return Compare(rhs) >= 0; }

    std::string Format() const override { return m_compressed.ToHex(); }
    std::vector<uint8_t> Serialized() const override { return m_compressed.Serialized(); }

    template <typename Stream>
    void Serialize(Stream& s) const { m_compressed.Serialize(s); }
    template <typename Stream>
    void Unserialize(Stream& s) { m_compressed.Unserialize(s); }

private:
    BigInt<SIZE> m_compressed;
};

#endif  // QRV_LIBMW_MW_MODELS_CRYPTO_PUBLICKEY_H_
