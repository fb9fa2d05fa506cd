// Signature: a 64-byte Schnorr signature; CompactSignature: a 64-byte
// compact ECDSA signature.
//
// Thread safety: plain values.
#ifndef QRV_LIBMW_MW_MODELS_CRYPTO_SIGNATURE_H_
#define QRV_LIBMW_MW_MODELS_CRYPTO_SIGNATURE_H_

#include <mw/models/crypto/BigInteger.h>

#include <string>
#include <vector>

// Holds 64 signature bytes in one BigInt and forwards comparison, hex and stream calls to it.
// Nothing here parses or verifies them, so an invalid signature can be stored and is only found
// when it is checked against a message and key. The derived type adds no state and keeps the same
// byte form.
class Signature : public Traits::IPrintable, public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 64;

    Signature() = default;
    // Copies 64 bytes from `bytes`.
    explicit Signature(const uint8_t* bytes) : m_bytes(bytes) {}
    Signature(const BigInt<SIZE>& bytes) : m_bytes(bytes) {}
    Signature(BigInt<SIZE>&& bytes) : m_bytes(std::move(bytes)) {}
    Signature(const Signature&) = default;
    Signature(Signature&&) = default;
    Signature& operator=(const Signature&) = default;
    Signature& operator=(Signature&&) = default;
    ~Signature() override = default;

    const BigInt<SIZE>& GetBigInt() const { return m_bytes; }
    std::vector<uint8_t> vec() const { return m_bytes.vec(); }
    const uint8_t* data() const { return m_bytes.data(); }
    // Writes through this pointer change the signature in place. SignedMessage, Input and Kernel
    // store a hash over theirs, so they hand out const references only.
    uint8_t* data() { return m_bytes.data(); }
    static constexpr size_t size() { return SIZE; }
    std::string ToHex() const { return m_bytes.ToHex(); }
    static Signature FromHex(const std::string& hex) { return Signature(BigInt<SIZE>::FromHex(hex)); }

    bool operator<(const Signature& rhs) const { return m_bytes < rhs.m_bytes; }
    bool operator==(const Signature& rhs) const { return m_bytes == rhs.m_bytes; }
    bool operator!=(const Signature& rhs) const { return m_bytes != rhs.m_bytes; }

    std::string Format() const override { return m_bytes.ToHex(); }
    std::vector<uint8_t> Serialized() const override { return m_bytes.Serialized(); }

    template <typename Stream>
    void Serialize(Stream& s) const { m_bytes.Serialize(s); }
    // Reads the bytes without a length prefix; an owner that stores a hash must recompute it
    // afterwards.
    template <typename Stream>
    void Unserialize(Stream& s) { m_bytes.Unserialize(s); }

private:
    BigInt<SIZE> m_bytes;
};

// Equality is inherited and compares bytes only, and the inherited FromHex returns a plain
// Signature.
class CompactSignature : public Signature
{
public:
    CompactSignature() = default;
    // Binds only to an rvalue: a named BigInt must be moved or copied first.
    CompactSignature(BigInt<SIZE>&& bytes) : Signature(std::move(bytes)) {}
    ~CompactSignature() override = default;
};

#endif  // QRV_LIBMW_MW_MODELS_CRYPTO_SIGNATURE_H_
