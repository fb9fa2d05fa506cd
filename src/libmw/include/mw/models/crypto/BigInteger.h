// BigInt<N>: a fixed-width byte value, the base of every hash, id,
// commitment, key and signature of the extension block.
//
// - Always exactly N bytes (every constructor checks it; a wrong width throws
//   std::invalid_argument).
// - Printed as 2N lowercase hex digits in stored byte order, never reversed
//   (unlike uint256).
// - Ordered by unsigned bytes from the first (a memcmp order). This order is
//   consensus-relevant: canonical body order rests on it.
// - Written on every stream as the N raw bytes, without a length.
// - Wiped when destroyed, so the wrappers that hold secrets (SecretKey,
//   BlindingFactor) never leave their bytes in released memory. A moved-from
//   value keeps its width and reads as zero.
// - Held in the value itself: hashes, ids and keys are copied all the time
//   (a wallet's listing of its coins copies several per coin), and a copy is
//   a copy of N bytes, not an allocation. vec() makes a vector of them.
//
// Thread safety: plain value, no internal locking.
#ifndef QRV_LIBMW_MW_MODELS_CRYPTO_BIGINTEGER_H_
#define QRV_LIBMW_MW_MODELS_CRYPTO_BIGINTEGER_H_

#include <mw/common/Traits.h>
#include <support/cleanse.h>
#include <util/strencodings.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/container_hash/hash.hpp>

template <size_t NUM_BYTES>
class BigInt : public Traits::IPrintable, public Traits::ISerializable
{
public:
    BigInt() : m_bytes{} {}

    // REQUIRES: bytes.size() == NUM_BYTES (else std::invalid_argument).
    template <class A>
    explicit BigInt(const std::vector<uint8_t, A>& bytes)
    {
        std::copy(CheckWidth(bytes).begin(), bytes.end(), m_bytes.begin());
    }
    BigInt(const std::array<uint8_t, NUM_BYTES>& bytes) : m_bytes(bytes) {}
    // Copies NUM_BYTES bytes from `bytes`.
    explicit BigInt(const uint8_t* bytes) { std::copy(bytes, bytes + NUM_BYTES, m_bytes.begin()); }

    BigInt(const BigInt& other) : m_bytes(other.m_bytes) {}
    BigInt(BigInt&& other) noexcept : m_bytes(other.m_bytes) { other.Wipe(); }
    BigInt& operator=(const BigInt& other)
    {
        std::copy(other.m_bytes.begin(), other.m_bytes.end(), m_bytes.begin());
        return *this;
    }
    BigInt& operator=(BigInt&& other) noexcept
    {
        if (this != &other) {
            std::copy(other.m_bytes.begin(), other.m_bytes.end(), m_bytes.begin());
            other.Wipe();
        }
        return *this;
    }

    ~BigInt() override { memory_cleanse(m_bytes.data(), m_bytes.size()); }

    static constexpr size_t size() { return NUM_BYTES; }
    std::vector<uint8_t> vec() const { return std::vector<uint8_t>(m_bytes.begin(), m_bytes.end()); }
    const uint8_t* data() const { return m_bytes.data(); }
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t& operator[](size_t i) const { return m_bytes[i]; }
    uint8_t& operator[](size_t i) { return m_bytes[i]; }
    std::array<uint8_t, NUM_BYTES> ToArray() const { return m_bytes; }

    // Constant time: blinding factors and keys are tested too.
    bool IsZero() const
    {
        uint8_t acc = 0;
        for (const uint8_t b : m_bytes) acc |= b;
        return acc == 0;
    }

    std::string ToHex() const { return HexStr(Span<const uint8_t>(m_bytes.data(), m_bytes.size())); }
    std::string Format() const override { return ToHex(); }

    // REQUIRES: exactly 2*NUM_BYTES hex digits, either case (else
    // std::invalid_argument).
    static BigInt FromHex(const std::string& hex)
    {
        if (hex.size() != 2 * NUM_BYTES || !IsHex(hex)) {
            throw std::invalid_argument("BigInt::FromHex: expected " + std::to_string(2 * NUM_BYTES) +
                                        " hex digits");
        }
        return BigInt(ParseHex(hex));
    }

    std::vector<uint8_t> Serialized() const override { return std::vector<uint8_t>(m_bytes.begin(), m_bytes.end()); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(m_bytes.data()), NUM_BYTES);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(reinterpret_cast<char*>(m_bytes.data()), NUM_BYTES);
    }

    BigInt operator^(const BigInt& other) const
    {
        BigInt result(*this);
        result ^= other;
        return result;
    }
    BigInt& operator^=(const BigInt& other)
    {
        for (size_t i = 0; i < NUM_BYTES; ++i) m_bytes[i] ^= other.m_bytes[i];
        return *this;
    }

    // The memcmp order, in constant time (blinding factors and keys are
    // compared too): every byte is read, and the first difference decides
    // through arithmetic rather than an early exit.
    int Compare(const BigInt& other) const
    {
        int result = 0;
        for (size_t i = 0; i < NUM_BYTES; ++i) {
            const int diff = int(m_bytes[i]) - int(other.m_bytes[i]);
            const int undecided = ((result | -result) >> 31) + 1;  // 1 while result == 0
            result += diff * undecided;
        }
        return result;
    }
    bool operator<(const BigInt& other) const { return Compare(other) < 0; }
    bool operator>(const BigInt& other) const { return Compare(other) > 0; }
    bool operator<=(const BigInt& other) const { return Compare(other) <= 0; }
    bool operator>=(const BigInt& other) const { return Compare(other) >= 0; }
    bool operator==(const BigInt& other) const { return Compare(other) == 0; }
    bool operator!=(const BigInt& other) const { return Compare(other) != 0; }

private:
    template <class V>
    static V& CheckWidth(V& bytes)
    {
        if (bytes.size() != NUM_BYTES) {
            throw std::invalid_argument("BigInt: expected " + std::to_string(NUM_BYTES) + " bytes, got " +
                                        std::to_string(bytes.size()));
        }
        return bytes;
    }
    template <class V>
    static const V& CheckWidth(const V& bytes)
    {
        if (bytes.size() != NUM_BYTES) {
            throw std::invalid_argument("BigInt: expected " + std::to_string(NUM_BYTES) + " bytes, got " +
                                        std::to_string(bytes.size()));
        }
        return bytes;
    }

    void Wipe() { memory_cleanse(m_bytes.data(), m_bytes.size()); }

    std::array<uint8_t, NUM_BYTES> m_bytes;
};

namespace std {
template <size_t NUM_BYTES>
struct hash<BigInt<NUM_BYTES>> {
    size_t operator()(const BigInt<NUM_BYTES>& value) const
    {
        return boost::hash_range(value.data(), value.data() + NUM_BYTES);
    }
};
}  // namespace std

#endif  // QRV_LIBMW_MW_MODELS_CRYPTO_BIGINTEGER_H_
