// The byte-level encoding rules of every disk record, network message,
// database key and value, and hash preimage.
//
// `Serialize(stream, value)` appends a value's encoding and
// `Unserialize(stream, value)` reads one back. A stream offers
// `write(const char*, size_t)`, `read(char*, size_t)` (all bytes or an
// exception), `GetType()`, `GetVersion()` and the chaining `<<` / `>>`.
// Encodings have no padding, tags or separators: a record is the
// concatenation of its fields' encodings. Integers are little-endian whatever
// the host; lengths and counts are CompactSize; record types list their
// fields once in SERIALIZE_METHODS, so both directions share one field order.
//
// Reading is strict and bounded: non-canonical lengths are refused, every
// length from outside is checked against MAX_SIZE, and containers grow in
// batches of MAX_VECTOR_ALLOCATE bytes, so a forged length cannot make the
// reader allocate much more than the stream actually holds. Every decoding
// failure is a std::ios_base::failure with a fixed text; the target may be
// left partly filled and the caller discards it.
//
// Thread safety: the rules are stateless; streams are not shared.
#ifndef QRV_SERIALIZE_H_
#define QRV_SERIALIZE_H_

#include <compat/endian.h>
#include <prevector.h>
#include <span.h>

#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Largest CompactSize accepted by a range-checked read.
static constexpr uint64_t MAX_SIZE = 0x02000000;

// Bytes of storage a container read reserves per batch.
static constexpr unsigned int MAX_VECTOR_ALLOCATE = 5000000;

// Tag for constructors that build an object by reading it from a stream:
// `T obj(deserialize, stream)`.
struct deserialize_type {};
constexpr deserialize_type deserialize{};

// Type word of a stream: what the bytes are for.
enum : int {
    SER_NETWORK = (1 << 0),
    SER_DISK = (1 << 1),
    SER_GETHASH = (1 << 2),
};

//
// Fixed-width values, little-endian (and one 32-bit big-endian form).
//
template <typename Stream>
inline void ser_writedata8(Stream& s, uint8_t obj)
{
    s.write(reinterpret_cast<const char*>(&obj), 1);
}
template <typename Stream>
inline void ser_writedata16(Stream& s, uint16_t obj)
{
    obj = htole16(obj);
    s.write(reinterpret_cast<const char*>(&obj), 2);
}
template <typename Stream>
inline void ser_writedata32(Stream& s, uint32_t obj)
{
    obj = htole32(obj);
    s.write(reinterpret_cast<const char*>(&obj), 4);
}
template <typename Stream>
inline void ser_writedata32be(Stream& s, uint32_t obj)
{
    obj = htobe32(obj);
    s.write(reinterpret_cast<const char*>(&obj), 4);
}
template <typename Stream>
inline void ser_writedata64(Stream& s, uint64_t obj)
{
    obj = htole64(obj);
    s.write(reinterpret_cast<const char*>(&obj), 8);
}
template <typename Stream>
inline uint8_t ser_readdata8(Stream& s)
{
    uint8_t obj;
    s.read(reinterpret_cast<char*>(&obj), 1);
    return obj;
}
template <typename Stream>
inline uint16_t ser_readdata16(Stream& s)
{
    uint16_t obj;
    s.read(reinterpret_cast<char*>(&obj), 2);
    return le16toh(obj);
}
template <typename Stream>
inline uint32_t ser_readdata32(Stream& s)
{
    uint32_t obj;
    s.read(reinterpret_cast<char*>(&obj), 4);
    return le32toh(obj);
}
template <typename Stream>
inline uint32_t ser_readdata32be(Stream& s)
{
    uint32_t obj;
    s.read(reinterpret_cast<char*>(&obj), 4);
    return be32toh(obj);
}
template <typename Stream>
inline uint64_t ser_readdata64(Stream& s)
{
    uint64_t obj;
    s.read(reinterpret_cast<char*>(&obj), 8);
    return le64toh(obj);
}

// A double travels as its IEEE-754 bit pattern.
inline uint64_t ser_double_to_uint64(double x)
{
    static_assert(sizeof(double) == sizeof(uint64_t), "IEEE-754 double expected");
    uint64_t tmp;
    std::memcpy(&tmp, &x, sizeof(x));
    return tmp;
}
inline double ser_uint64_to_double(uint64_t y)
{
    double tmp;
    std::memcpy(&tmp, &y, sizeof(y));
    return tmp;
}

//
// Field lists: SERIALIZE_METHODS declares one member template listing the
// fields; the action tag chooses the direction.
//
struct CSerActionSerialize {
    constexpr bool ForRead() const { return false; }
};
struct CSerActionUnserialize {
    constexpr bool ForRead() const { return true; }
};

// Applies the rules to each field in order. Inside SERIALIZE_METHODS only.
#define READWRITE(...) (::SerReadWriteMany(s, ser_action, __VA_ARGS__))
// Reads or writes `obj` as if it were of type `type` (a base class, say).
#define READWRITEAS(type, obj) (::SerReadWriteMany(s, ser_action, ReadWriteAsHelper<type>(obj)))
// Statements run only when reading (SER_READ, `obj` writable) or only when
// writing (SER_WRITE, `obj` const).
#define SER_READ(obj, code) ::SerRead(s, ser_action, obj, [&](Stream& s, typename std::remove_const<Type>::type& obj) { code; })
#define SER_WRITE(obj, code) ::SerWrite(s, ser_action, obj, [&](Stream& s, const Type& obj) { code; })

// Declares Serialize and Unserialize members from one field list:
//   SERIALIZE_METHODS(CFoo, obj) { READWRITE(obj.a, obj.b); }
#define FORMATTER_METHODS(cls, obj)                                                          \
    template <typename Stream>                                                               \
    static void Ser(Stream& s, const cls& obj) { SerializationOps(obj, s, CSerActionSerialize()); } \
    template <typename Stream>                                                               \
    static void Unser(Stream& s, cls& obj) { SerializationOps(obj, s, CSerActionUnserialize()); } \
    template <typename Stream, typename Type, typename Operation>                            \
    static inline void SerializationOps(Type& obj, Stream& s, Operation ser_action)

#define SERIALIZE_METHODS(cls, obj)                                                          \
    template <typename Stream>                                                               \
    void Serialize(Stream& s) const                                                          \
    {                                                                                        \
        static_assert(std::is_same<const cls&, decltype(*this)>::value, "Serialize type mismatch"); \
        Ser(s, *this);                                                                       \
    }                                                                                        \
    template <typename Stream>                                                               \
    void Unserialize(Stream& s)                                                              \
    {                                                                                        \
        static_assert(std::is_same<cls&, decltype(*this)>::value, "Unserialize type mismatch"); \
        Unser(s, *this);                                                                     \
    }                                                                                        \
    FORMATTER_METHODS(cls, obj)

template <typename X>
X& ReadWriteAsHelper(X& x) { return x; }
template <typename X>
const X& ReadWriteAsHelper(const X& x) { return x; }

//
// Integers, bool, double, character arrays and byte spans.
//
template <typename Stream> inline void Serialize(Stream& s, char a) { ser_writedata8(s, static_cast<uint8_t>(a)); }
template <typename Stream> inline void Serialize(Stream& s, int8_t a) { ser_writedata8(s, static_cast<uint8_t>(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint8_t a) { ser_writedata8(s, a); }
template <typename Stream> inline void Serialize(Stream& s, int16_t a) { ser_writedata16(s, static_cast<uint16_t>(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint16_t a) { ser_writedata16(s, a); }
template <typename Stream> inline void Serialize(Stream& s, int32_t a) { ser_writedata32(s, static_cast<uint32_t>(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint32_t a) { ser_writedata32(s, a); }
template <typename Stream> inline void Serialize(Stream& s, int64_t a) { ser_writedata64(s, static_cast<uint64_t>(a)); }
template <typename Stream> inline void Serialize(Stream& s, uint64_t a) { ser_writedata64(s, a); }
template <typename Stream> inline void Serialize(Stream& s, double a) { ser_writedata64(s, ser_double_to_uint64(a)); }
template <typename Stream> inline void Serialize(Stream& s, bool a) { ser_writedata8(s, a ? 1 : 0); }
template <typename Stream, size_t N> inline void Serialize(Stream& s, const char (&a)[N]) { s.write(a, N); }
template <typename Stream, size_t N> inline void Serialize(Stream& s, const unsigned char (&a)[N]) { s.write(reinterpret_cast<const char*>(a), N); }
template <typename Stream> inline void Serialize(Stream& s, const Span<const unsigned char>& span) { s.write(reinterpret_cast<const char*>(span.data()), span.size()); }
template <typename Stream> inline void Serialize(Stream& s, const Span<unsigned char>& span) { s.write(reinterpret_cast<const char*>(span.data()), span.size()); }

template <typename Stream> inline void Unserialize(Stream& s, char& a) { a = static_cast<char>(ser_readdata8(s)); }
template <typename Stream> inline void Unserialize(Stream& s, int8_t& a) { a = static_cast<int8_t>(ser_readdata8(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint8_t& a) { a = ser_readdata8(s); }
template <typename Stream> inline void Unserialize(Stream& s, int16_t& a) { a = static_cast<int16_t>(ser_readdata16(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint16_t& a) { a = ser_readdata16(s); }
template <typename Stream> inline void Unserialize(Stream& s, int32_t& a) { a = static_cast<int32_t>(ser_readdata32(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint32_t& a) { a = ser_readdata32(s); }
template <typename Stream> inline void Unserialize(Stream& s, int64_t& a) { a = static_cast<int64_t>(ser_readdata64(s)); }
template <typename Stream> inline void Unserialize(Stream& s, uint64_t& a) { a = ser_readdata64(s); }
template <typename Stream> inline void Unserialize(Stream& s, double& a) { a = ser_uint64_to_double(ser_readdata64(s)); }
// Any non-zero byte reads as true.
template <typename Stream> inline void Unserialize(Stream& s, bool& a) { a = ser_readdata8(s) != 0; }
template <typename Stream, size_t N> inline void Unserialize(Stream& s, char (&a)[N]) { s.read(a, N); }
template <typename Stream, size_t N> inline void Unserialize(Stream& s, unsigned char (&a)[N]) { s.read(reinterpret_cast<char*>(a), N); }
template <typename Stream> inline void Unserialize(Stream& s, Span<unsigned char>& span) { s.read(reinterpret_cast<char*>(span.data()), span.size()); }
template <typename Stream> inline void Unserialize(Stream& s, Span<unsigned char>&& span) { s.read(reinterpret_cast<char*>(span.data()), span.size()); }

//
// CompactSize: an unsigned count in 1, 3, 5 or 9 bytes.
//   n < 253: 1 byte; <= 0xffff: 0xfd + 2 bytes; <= 0xffffffff: 0xfe + 4
//   bytes; larger: 0xff + 8 bytes. Only the shortest form is accepted.
//
inline unsigned int GetSizeOfCompactSize(uint64_t nSize)
{
    if (nSize < 253) return 1;
    if (nSize <= std::numeric_limits<uint16_t>::max()) return 3;
    if (nSize <= std::numeric_limits<uint32_t>::max()) return 5;
    return 9;
}

class CSizeComputer;

template <typename Stream>
void WriteCompactSize(Stream& os, uint64_t nSize)
{
    if (nSize < 253) {
        ser_writedata8(os, static_cast<uint8_t>(nSize));
    } else if (nSize <= std::numeric_limits<uint16_t>::max()) {
        ser_writedata8(os, 253);
        ser_writedata16(os, static_cast<uint16_t>(nSize));
    } else if (nSize <= std::numeric_limits<uint32_t>::max()) {
        ser_writedata8(os, 254);
        ser_writedata32(os, static_cast<uint32_t>(nSize));
    } else {
        ser_writedata8(os, 255);
        ser_writedata64(os, nSize);
    }
}

inline void WriteCompactSize(CSizeComputer& os, uint64_t nSize);

// Reads a CompactSize. With range_check (every use but one address field), a
// value above MAX_SIZE is refused; the canonical-form test comes first.
template <typename Stream>
uint64_t ReadCompactSize(Stream& is, bool range_check = true)
{
    uint8_t chSize = ser_readdata8(is);
    uint64_t nSizeRet = 0;
    if (chSize < 253) {
        nSizeRet = chSize;
    } else if (chSize == 253) {
        nSizeRet = ser_readdata16(is);
        if (nSizeRet < 253) throw std::ios_base::failure("non-canonical ReadCompactSize()");
    } else if (chSize == 254) {
        nSizeRet = ser_readdata32(is);
        if (nSizeRet < 0x10000u) throw std::ios_base::failure("non-canonical ReadCompactSize()");
    } else {
        nSizeRet = ser_readdata64(is);
        if (nSizeRet < 0x100000000ULL) throw std::ios_base::failure("non-canonical ReadCompactSize()");
    }
    if (range_check && nSizeRet > MAX_SIZE) {
        throw std::ios_base::failure("ReadCompactSize(): size too large");
    }
    return nSizeRet;
}

//
// VarInt: base 128, most significant group first, high bit set on every byte
// but the last, and one subtracted at each continuation so that every number
// has exactly one encoding. 0 -> 00, 127 -> 7f, 128 -> 80 00, 255 -> 80 7f.
//
enum class VarIntMode { DEFAULT, NONNEGATIVE_SIGNED };

// DEFAULT is for unsigned types, NONNEGATIVE_SIGNED for signed ones whose
// values are never negative; other pairings do not compile.
template <VarIntMode Mode, typename I>
struct CheckVarIntMode {
    constexpr CheckVarIntMode()
    {
        static_assert(Mode != VarIntMode::DEFAULT || std::is_unsigned<I>::value,
                      "Unsigned type required with mode DEFAULT.");
        static_assert(Mode != VarIntMode::NONNEGATIVE_SIGNED || std::is_signed<I>::value,
                      "Signed type required with mode NONNEGATIVE_SIGNED.");
    }
};

template <VarIntMode Mode, typename I>
inline unsigned int GetSizeOfVarInt(I n)
{
    CheckVarIntMode<Mode, I>();
    int nRet = 0;
    while (true) {
        nRet++;
        if (n <= 0x7F) break;
        n = (n >> 7) - 1;
    }
    return nRet;
}

template <typename Stream, VarIntMode Mode, typename I>
void WriteVarInt(Stream& os, I n)
{
    CheckVarIntMode<Mode, I>();
    unsigned char tmp[(sizeof(n) * 8 + 6) / 7];
    int len = 0;
    while (true) {
        tmp[len] = static_cast<unsigned char>((n & 0x7F) | (len ? 0x80 : 0x00));
        if (n <= 0x7F) break;
        n = (n >> 7) - 1;
        len++;
    }
    do {
        ser_writedata8(os, tmp[len]);
    } while (len--);
}

template <typename Stream, VarIntMode Mode, typename I>
I ReadVarInt(Stream& is)
{
    CheckVarIntMode<Mode, I>();
    I n = 0;
    while (true) {
        unsigned char chData = ser_readdata8(is);
        if (n > (std::numeric_limits<I>::max() >> 7)) {
            throw std::ios_base::failure("ReadVarInt(): size too large");
        }
        n = (n << 7) | (chData & 0x7F);
        if (chData & 0x80) {
            if (n == std::numeric_limits<I>::max()) {
                throw std::ios_base::failure("ReadVarInt(): size too large");
            }
            n++;
        } else {
            return n;
        }
    }
}

//
// Declarations of the container rules, so that they can nest in any order.
//

// std::string: CompactSize length, then the characters.
template <typename Stream, typename C>
void Serialize(Stream& os, const std::basic_string<C>& str);
template <typename Stream, typename C>
void Unserialize(Stream& is, std::basic_string<C>& str);

// Byte prevectors (the only prevectors serialized): CompactSize length,
// then the bytes.
template <typename Stream, unsigned int N, typename T>
void Serialize(Stream& os, const prevector<N, T>& v);
template <typename Stream, unsigned int N, typename T>
void Unserialize(Stream& is, prevector<N, T>& v);

// Vectors: CompactSize count, then each element (bytes raw).
template <typename Stream, typename T, typename A>
void Serialize(Stream& os, const std::vector<T, A>& v);
template <typename Stream, typename T, typename A>
void Unserialize(Stream& is, std::vector<T, A>& v);

template <typename Stream, typename K, typename T>
void Serialize(Stream& os, const std::pair<K, T>& item);
template <typename Stream, typename K, typename T>
void Unserialize(Stream& is, std::pair<K, T>& item);

template <typename Stream, typename K, typename T, typename Pred, typename A>
void Serialize(Stream& os, const std::map<K, T, Pred, A>& m);
template <typename Stream, typename K, typename T, typename Pred, typename A>
void Unserialize(Stream& is, std::map<K, T, Pred, A>& m);

template <typename Stream, typename K, typename Pred, typename A>
void Serialize(Stream& os, const std::set<K, Pred, A>& m);
template <typename Stream, typename K, typename Pred, typename A>
void Unserialize(Stream& is, std::set<K, Pred, A>& m);

// Shared pointer to an immutable object: the pointee, no presence marker.
template <typename Stream, typename T>
void Serialize(Stream& os, const std::shared_ptr<const T>& p);
template <typename Stream, typename T>
void Unserialize(Stream& os, std::shared_ptr<const T>& p);

// boost::optional: 01 and the value, or 00.
template <typename Stream, typename T>
void Serialize(Stream& os, const boost::optional<T>& item);
template <typename Stream, typename T>
void Unserialize(Stream& is, boost::optional<T>& item);

//
// Formatters: an encoding chosen per field, applied with Using<Formatter>(x).
//

// Serializes `m_object` with Formatter::Ser / Formatter::Unser.
template <typename Formatter, typename T>
class Wrapper
{
    static_assert(std::is_lvalue_reference<T>::value, "Wrapper needs an lvalue reference type T");

protected:
    T m_object;

public:
    explicit Wrapper(T obj) : m_object(obj) {}
    template <typename Stream>
    void Serialize(Stream& s) const { Formatter().Ser(s, m_object); }
    template <typename Stream>
    void Unserialize(Stream& s) { Formatter().Unser(s, m_object); }
};

// Wraps `t` so that it is (un)serialized with Formatter:
//   READWRITE(Using<VarIntFormatter<VarIntMode::DEFAULT>>(obj.n));
template <typename Formatter, typename T>
static inline Wrapper<Formatter, T&> Using(T&& t) { return Wrapper<Formatter, T&>(t); }

#define VARINT_MODE(obj, mode) Using<VarIntFormatter<mode>>(obj)
#define VARINT(obj) Using<VarIntFormatter<VarIntMode::DEFAULT>>(obj)
#define COMPACTSIZE(obj) Using<CompactSizeFormatter<true>>(obj)
#define LIMITED_STRING(obj, n) Using<LimitedStringFormatter<n>>(obj)

template <VarIntMode Mode>
struct VarIntFormatter {
    template <typename Stream, typename I>
    void Ser(Stream& s, I v)
    {
        WriteVarInt<Stream, Mode, typename std::remove_cv<I>::type>(s, v);
    }

    template <typename Stream, typename I>
    void Unser(Stream& s, I& v)
    {
        v = ReadVarInt<Stream, Mode, typename std::remove_cv<I>::type>(s);
    }
};

// The low Bytes bytes of an integer (or enumeration), little-endian unless
// BigEndian.
template <int Bytes, bool BigEndian = false>
struct CustomUintFormatter {
    static_assert(Bytes > 0 && Bytes <= 8, "CustomUintFormatter Bytes out of range");
    static constexpr uint64_t MAX = 0xffffffffffffffff >> (8 * (8 - Bytes));

    // The integer type behind I (its underlying type for an enumeration).
    template <typename I>
    using Underlying = typename std::conditional<std::is_enum<I>::value, std::underlying_type<I>, std::common_type<I>>::type::type;

    template <typename Stream, typename I>
    void Ser(Stream& s, I v)
    {
        const Underlying<I> u = static_cast<Underlying<I>>(v);
        if constexpr (std::is_signed<Underlying<I>>::value) {
            if (u < 0) throw std::ios_base::failure("CustomUintFormatter value out of range");
        }
        if (static_cast<uint64_t>(u) > MAX) {
            throw std::ios_base::failure("CustomUintFormatter value out of range");
        }
        if (BigEndian) {
            uint64_t raw = htobe64(static_cast<uint64_t>(u));
            s.write(reinterpret_cast<const char*>(&raw) + 8 - Bytes, Bytes);
        } else {
            uint64_t raw = htole64(static_cast<uint64_t>(u));
            s.write(reinterpret_cast<const char*>(&raw), Bytes);
        }
    }

    template <typename Stream, typename I>
    void Unser(Stream& s, I& v)
    {
        using U = Underlying<I>;
        static_assert(std::numeric_limits<U>::max() >= MAX && std::numeric_limits<U>::min() <= 0,
                      "Assigned type too small");
        uint64_t raw = 0;
        if (BigEndian) {
            s.read(reinterpret_cast<char*>(&raw) + 8 - Bytes, Bytes);
            v = static_cast<I>(be64toh(raw));
        } else {
            s.read(reinterpret_cast<char*>(&raw), Bytes);
            v = static_cast<I>(le64toh(raw));
        }
    }
};

// A CompactSize as an integer field; RangeCheck false only for the one field
// that may exceed MAX_SIZE.
template <bool RangeCheck>
struct CompactSizeFormatter {
    template <typename Stream, typename I>
    void Unser(Stream& s, I& v)
    {
        uint64_t n = ReadCompactSize<Stream>(s, RangeCheck);
        if (n < std::numeric_limits<I>::min() || n > std::numeric_limits<I>::max()) {
            throw std::ios_base::failure("CompactSize exceeds limit of type");
        }
        v = static_cast<I>(n);
    }

    template <typename Stream, typename I>
    void Ser(Stream& s, I v)
    {
        static_assert(std::is_unsigned<I>::value, "CompactSize only supported for unsigned integers");
        static_assert(std::numeric_limits<I>::max() <= std::numeric_limits<uint64_t>::max(),
                      "CompactSize only supports 64-bit integers and below");
        WriteCompactSize<Stream>(s, v);
    }
};

// A string whose length is refused above Limit before anything is allocated.
template <size_t Limit>
struct LimitedStringFormatter {
    template <typename Stream>
    void Unser(Stream& s, std::string& v)
    {
        size_t size = ReadCompactSize(s);
        if (size > Limit) {
            throw std::ios_base::failure("String length limit exceeded");
        }
        v.resize(size);
        if (size != 0) s.read(&v[0], size);
    }

    template <typename Stream>
    void Ser(Stream& s, const std::string& v)
    {
        ::Serialize(s, v);
    }
};

// A strictly ascending list of indexes, written as the gaps between them:
// 0, 1, 5 becomes 0, 0, 3. One instance serves one list.
class DifferenceFormatter
{
    uint64_t m_shift = 0;

public:
    template <typename Stream, typename I>
    void Ser(Stream& s, I v)
    {
        if (v < m_shift || v >= std::numeric_limits<uint64_t>::max()) {
            throw std::ios_base::failure("differential value overflow");
        }
        WriteCompactSize(s, v - m_shift);
        m_shift = uint64_t(v) + 1;
    }

    template <typename Stream, typename I>
    void Unser(Stream& s, I& v)
    {
        uint64_t n = ReadCompactSize(s);
        m_shift += n;
        if (m_shift < n || m_shift >= std::numeric_limits<uint64_t>::max() ||
            m_shift < std::numeric_limits<I>::min() || m_shift > std::numeric_limits<I>::max()) {
            throw std::ios_base::failure("differential value overflow");
        }
        v = I(m_shift++);
    }
};

// Applies the type's own rule: the default element formatter.
struct DefaultFormatter {
    template <typename Stream, typename T>
    static void Ser(Stream& s, const T& t) { Serialize(s, t); }

    template <typename Stream, typename T>
    static void Unser(Stream& s, T& t) { Unserialize(s, t); }
};

// Everything else serializes itself.
template <typename Stream, typename T>
inline void Serialize(Stream& os, const T& a)
{
    a.Serialize(os);
}

template <typename Stream, typename T>
inline void Unserialize(Stream& is, T&& a)
{
    a.Unserialize(is);
}

// A vector whose elements use Formatter. Elements arrive in batches of
// MAX_VECTOR_ALLOCATE bytes' worth, and storage grows only as they do.
template <class Formatter>
struct VectorFormatter {
    template <typename Stream, typename V>
    void Ser(Stream& s, const V& v)
    {
        Formatter formatter;
        WriteCompactSize(s, v.size());
        for (const typename V::value_type& elem : v) {
            formatter.Ser(s, elem);
        }
    }

    template <typename Stream, typename V>
    void Unser(Stream& s, V& v)
    {
        Formatter formatter;
        v.clear();
        size_t size = ReadCompactSize(s);
        size_t allocated = 0;
        while (allocated < size) {
            static_assert(sizeof(typename V::value_type) <= MAX_VECTOR_ALLOCATE,
                          "Vector element size too large");
            allocated = std::min(size, allocated + MAX_VECTOR_ALLOCATE / sizeof(typename V::value_type));
            v.reserve(allocated);
            while (v.size() < allocated) {
                v.emplace_back();
                formatter.Unser(s, v.back());
            }
        }
    }
};

//
// Container rules.
//
template <typename Stream, typename C>
void Serialize(Stream& os, const std::basic_string<C>& str)
{
    WriteCompactSize(os, str.size());
    if (!str.empty()) os.write(reinterpret_cast<const char*>(str.data()), str.size() * sizeof(C));
}

template <typename Stream, typename C>
void Unserialize(Stream& is, std::basic_string<C>& str)
{
    // Not batched: one string may allocate up to MAX_SIZE before its data
    // arrives, which the length check bounds.
    uint64_t nSize = ReadCompactSize(is);
    str.resize(nSize);
    if (nSize != 0) is.read(reinterpret_cast<char*>(&str[0]), nSize * sizeof(C));
}

template <typename Stream, unsigned int N, typename T>
void Serialize(Stream& os, const prevector<N, T>& v)
{
    static_assert(std::is_same<T, unsigned char>::value, "only byte prevectors are serialized");
    WriteCompactSize(os, v.size());
    if (!v.empty()) os.write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

template <typename Stream, unsigned int N, typename T>
void Unserialize(Stream& is, prevector<N, T>& v)
{
    static_assert(std::is_same<T, unsigned char>::value, "only byte prevectors are serialized");
    // Read in blocks so that an unbacked length costs little storage.
    v.clear();
    uint64_t nSize = ReadCompactSize(is);
    uint64_t i = 0;
    while (i < nSize) {
        uint64_t blk = std::min<uint64_t>(nSize - i, MAX_VECTOR_ALLOCATE);
        v.resize_uninitialized(static_cast<typename prevector<N, T>::size_type>(i + blk));
        is.read(reinterpret_cast<char*>(&v[i]), blk);
        i += blk;
    }
}

template <typename Stream, typename T, typename A>
void Serialize(Stream& os, const std::vector<T, A>& v)
{
    if constexpr (std::is_same<T, unsigned char>::value) {
        WriteCompactSize(os, v.size());
        if (!v.empty()) os.write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    } else if constexpr (std::is_same<T, bool>::value) {
        // std::vector<bool> is bit-packed in memory; on the wire each bit is
        // one byte, 0 or 1.
        WriteCompactSize(os, v.size());
        for (bool elem : v) ser_writedata8(os, elem ? 1 : 0);
    } else {
        Serialize(os, Using<VectorFormatter<DefaultFormatter>>(v));
    }
}

template <typename Stream, typename T, typename A>
void Unserialize(Stream& is, std::vector<T, A>& v)
{
    if constexpr (std::is_same<T, unsigned char>::value) {
        // Read in blocks so that an unbacked length costs little storage.
        v.clear();
        uint64_t nSize = ReadCompactSize(is);
        uint64_t i = 0;
        while (i < nSize) {
            uint64_t blk = std::min<uint64_t>(nSize - i, MAX_VECTOR_ALLOCATE / sizeof(T));
            v.resize(i + blk);
            is.read(reinterpret_cast<char*>(&v[i]), blk * sizeof(T));
            i += blk;
        }
    } else {
        Unserialize(is, Using<VectorFormatter<DefaultFormatter>>(v));
    }
}

template <typename Stream, typename K, typename T>
void Serialize(Stream& os, const std::pair<K, T>& item)
{
    Serialize(os, item.first);
    Serialize(os, item.second);
}

template <typename Stream, typename K, typename T>
void Unserialize(Stream& is, std::pair<K, T>& item)
{
    Unserialize(is, item.first);
    Unserialize(is, item.second);
}

template <typename Stream, typename K, typename T, typename Pred, typename A>
void Serialize(Stream& os, const std::map<K, T, Pred, A>& m)
{
    WriteCompactSize(os, m.size());
    for (const auto& entry : m) Serialize(os, entry);
}

// A key listed twice keeps its first value; the map then holds fewer entries
// than the count said.
template <typename Stream, typename K, typename T, typename Pred, typename A>
void Unserialize(Stream& is, std::map<K, T, Pred, A>& m)
{
    m.clear();
    uint64_t nSize = ReadCompactSize(is);
    typename std::map<K, T, Pred, A>::iterator mi = m.begin();
    for (uint64_t i = 0; i < nSize; i++) {
        std::pair<K, T> item;
        Unserialize(is, item);
        mi = m.insert(mi, item);
    }
}

template <typename Stream, typename K, typename Pred, typename A>
void Serialize(Stream& os, const std::set<K, Pred, A>& m)
{
    WriteCompactSize(os, m.size());
    for (const K& key : m) Serialize(os, key);
}

template <typename Stream, typename K, typename Pred, typename A>
void Unserialize(Stream& is, std::set<K, Pred, A>& m)
{
    m.clear();
    uint64_t nSize = ReadCompactSize(is);
    typename std::set<K, Pred, A>::iterator it = m.begin();
    for (uint64_t i = 0; i < nSize; i++) {
        K key;
        Unserialize(is, key);
        it = m.insert(it, key);
    }
}

template <typename Stream, typename T>
void Serialize(Stream& os, const std::shared_ptr<const T>& p)
{
    Serialize(os, *p);
}

template <typename Stream, typename T>
void Unserialize(Stream& is, std::shared_ptr<const T>& p)
{
    p = std::make_shared<const T>(deserialize, is);
}

template <typename Stream, typename T>
void Serialize(Stream& os, const boost::optional<T>& item)
{
    if (item) {
        ser_writedata8(os, 1);
        Serialize(os, *item);
    } else {
        ser_writedata8(os, 0);
    }
}

// Only the byte 01 means present; any other flag byte leaves the target as
// it was.
template <typename Stream, typename T>
void Unserialize(Stream& is, boost::optional<T>& item)
{
    if (ser_readdata8(is) == 1) {
        T value;
        Unserialize(is, value);
        item = std::move(value);
    }
}

// The optional-pointer form of a shared immutable object: 01 and the
// pointee, or 00. Made with WrapOptionalPtr(ptr) inside a field list;
// SharedPtr is std::shared_ptr<const T>, const-qualified when only written.
template <typename SharedPtr>
class OptionalPtr
{
    SharedPtr& m_ptr;

public:
    explicit OptionalPtr(SharedPtr& ptr) : m_ptr(ptr) {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (m_ptr) {
            ser_writedata8(s, 1);
            ::Serialize(s, *m_ptr);
        } else {
            ser_writedata8(s, 0);
        }
    }

    // Only the byte 01 means present; any other flag byte leaves the
    // pointer as it was.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        if (ser_readdata8(s) == 1) {
            m_ptr = std::make_shared<typename SharedPtr::element_type>(deserialize, s);
        }
    }
};

template <typename T>
OptionalPtr<std::shared_ptr<const T>> WrapOptionalPtr(std::shared_ptr<const T>& ptr)
{
    return OptionalPtr<std::shared_ptr<const T>>(ptr);
}

template <typename T>
OptionalPtr<const std::shared_ptr<const T>> WrapOptionalPtr(const std::shared_ptr<const T>& ptr)
{
    return OptionalPtr<const std::shared_ptr<const T>>(ptr);
}

//
// Size computation: a stream that only counts.
//
class CSizeComputer
{
protected:
    size_t nSize{0};
    const int nVersion;

public:
    explicit CSizeComputer(int nVersionIn) : nVersion(nVersionIn) {}

    void write(const char*, size_t _nSize) { this->nSize += _nSize; }

    // Counts n bytes that are not written out.
    void seek(size_t _nSize) { this->nSize += _nSize; }

    template <typename T>
    CSizeComputer& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }

    size_t size() const { return nSize; }
    int GetVersion() const { return nVersion; }
};

inline void WriteCompactSize(CSizeComputer& s, uint64_t nSize)
{
    s.seek(GetSizeOfCompactSize(nSize));
}

//
// Field lists.
//
template <typename Stream>
void SerializeMany(Stream&)
{
}

template <typename Stream, typename Arg, typename... Args>
void SerializeMany(Stream& s, const Arg& arg, const Args&... args)
{
    ::Serialize(s, arg);
    ::SerializeMany(s, args...);
}

template <typename Stream>
inline void UnserializeMany(Stream&)
{
}

template <typename Stream, typename Arg, typename... Args>
inline void UnserializeMany(Stream& s, Arg&& arg, Args&&... args)
{
    ::Unserialize(s, arg);
    ::UnserializeMany(s, args...);
}

template <typename Stream, typename... Args>
inline void SerReadWriteMany(Stream& s, CSerActionSerialize, const Args&... args)
{
    ::SerializeMany(s, args...);
}

template <typename Stream, typename... Args>
inline void SerReadWriteMany(Stream& s, CSerActionUnserialize, Args&&... args)
{
    ::UnserializeMany(s, args...);
}

template <typename Stream, typename Type, typename Fn>
inline void SerRead(Stream& s, CSerActionSerialize, Type&&, Fn&&)
{
}

template <typename Stream, typename Type, typename Fn>
inline void SerRead(Stream& s, CSerActionUnserialize, Type&& obj, Fn&& fn)
{
    fn(s, std::forward<Type>(obj));
}

template <typename Stream, typename Type, typename Fn>
inline void SerWrite(Stream& s, CSerActionSerialize, Type&& obj, Fn&& fn)
{
    fn(s, std::forward<Type>(obj));
}

template <typename Stream, typename Type, typename Fn>
inline void SerWrite(Stream& s, CSerActionUnserialize, Type&&, Fn&&)
{
}

template <typename T>
size_t GetSerializeSize(const T& t, int nVersion = 0)
{
    return (CSizeComputer(nVersion) << t).size();
}

template <typename... T>
size_t GetSerializeSizeMany(int nVersion, const T&... t)
{
    CSizeComputer sc(nVersion);
    SerializeMany(sc, t...);
    return sc.size();
}

#endif  // QRV_SERIALIZE_H_
