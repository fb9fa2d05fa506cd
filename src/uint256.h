// Fixed-width opaque blobs: `uint160` (20 bytes) and `uint256` (32 bytes),
// the types of hashes, transaction and block ids and key hashes.
//
// The bytes stay in the order the hash function produced them. The hex text
// shows them reversed, so a blob read as a little-endian number prints most
// significant digit first; `operator<` compares bytes in storage order (byte
// 0 first), which is not the order of the hex texts. Arithmetic lives in
// arith_uint256.h.
//
// Thread safety: plain values.
#ifndef QRV_UINT256_H_
#define QRV_UINT256_H_

#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

template <unsigned int BITS>
class base_blob
{
protected:
    static constexpr int WIDTH = BITS / 8;
    uint8_t m_data[WIDTH];

public:
    // All bytes zero.
    constexpr base_blob() : m_data() {}

    // Byte 0 is `v`, all others zero.
    constexpr explicit base_blob(uint8_t v) : m_data{v} {}

    // REQUIRES: vch.size() == WIDTH.
    explicit base_blob(const std::vector<unsigned char>& vch);

    bool IsNull() const
    {
        for (int i = 0; i < WIDTH; i++)
            if (m_data[i] != 0) return false;
        return true;
    }

    void SetNull() { std::memset(m_data, 0, sizeof(m_data)); }

    // Bytewise in storage order, byte 0 first, bytes unsigned.
    inline int Compare(const base_blob& other) const { return std::memcmp(m_data, other.m_data, sizeof(m_data)); }

    friend inline bool operator==(const base_blob& a, const base_blob& b) { return a.Compare(b) == 0; }
    friend inline bool operator!=(const base_blob& a, const base_blob& b) { return a.Compare(b) != 0; }
    friend inline bool operator<(const base_blob& a, const base_blob& b) { return a.Compare(b) < 0; }

    // Lowercase hex of the bytes in reverse order: 2 * WIDTH characters.
    std::string GetHex() const;
    // Parses hex text leniently and never fails: leading white space and an
    // optional "0x" are skipped, the digits are right-aligned (missing ones
    // count as zero, excess leading ones are dropped) and the first non-hex
    // character ends the number. Callers that must reject bad text check it
    // first.
    void SetHex(const char* psz);
    void SetHex(const std::string& str);
    std::string ToString() const;

    const unsigned char* data() const { return m_data; }
    unsigned char* data() { return m_data; }

    unsigned char* begin() { return &m_data[0]; }
    unsigned char* end() { return &m_data[WIDTH]; }
    const unsigned char* begin() const { return &m_data[0]; }
    const unsigned char* end() const { return &m_data[WIDTH]; }

    static constexpr unsigned int size() { return sizeof(m_data); }

    // The 8 bytes from byte 8 * pos, little-endian.
    uint64_t GetUint64(int pos) const
    {
        const uint8_t* ptr = m_data + pos * 8;
        return ((uint64_t)ptr[0]) | ((uint64_t)ptr[1]) << 8 | ((uint64_t)ptr[2]) << 16 |
               ((uint64_t)ptr[3]) << 24 | ((uint64_t)ptr[4]) << 32 | ((uint64_t)ptr[5]) << 40 |
               ((uint64_t)ptr[6]) << 48 | ((uint64_t)ptr[7]) << 56;
    }

    // The raw bytes, no length prefix.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(m_data), sizeof(m_data));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(reinterpret_cast<char*>(m_data), sizeof(m_data));
    }
};

// 160-bit blob: RIPEMD-160 and HASH160 results (key and script hashes).
class uint160 : public base_blob<160>
{
public:
    constexpr uint160() {}
    explicit uint160(const std::vector<unsigned char>& vch) : base_blob<160>(vch) {}
};

// 256-bit blob: SHA-256 and double SHA-256 results.
class uint256 : public base_blob<256>
{
public:
    constexpr uint256() {}
    constexpr explicit uint256(uint8_t v) : base_blob<256>(v) {}
    explicit uint256(const std::vector<unsigned char>& vch) : base_blob<256>(vch) {}
    static const uint256 ZERO;
    static const uint256 ONE;
};

inline constexpr uint256 uint256::ZERO{};
inline constexpr uint256 uint256::ONE{1};

// A uint256 from hex text, parsed as SetHex does.
inline uint256 uint256S(const char* str)
{
    uint256 rv;
    rv.SetHex(str);
    return rv;
}

inline uint256 uint256S(const std::string& str)
{
    uint256 rv;
    rv.SetHex(str);
    return rv;
}

#endif  // QRV_UINT256_H_
