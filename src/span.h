// Span: a non-owning view of a run of contiguous elements, as handed between
// the encoders, the serializers and the parsers. Bytes travel as
// Span<const unsigned char>, text as Span<const char>.
//
// A Span does not own its elements; the caller keeps them alive and unchanged
// in size while the Span is used.
//
// Thread safety: a Span is a pointer and a length; the same rules as for the
// elements it views apply.
#ifndef QRV_SPAN_H_
#define QRV_SPAN_H_

#include <attributes.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <type_traits>

template <typename C>
class Span;

template <typename T>
struct IsSpan : std::false_type {
};
template <typename C>
struct IsSpan<Span<C>> : std::true_type {
};

template <typename C>
class Span
{
    C* m_data{nullptr};
    std::size_t m_size{0};

public:
    using element_type = C;
    using value_type = typename std::remove_cv<C>::type;
    using pointer = C*;
    using reference = C&;
    using iterator = C*;

    constexpr Span() noexcept = default;

    // A pointer and a count; T* must convert to C* (so Span<const T> from T*).
    template <typename T, typename std::enable_if<std::is_convertible<T (*)[], C (*)[]>::value, int>::type = 0>
    constexpr Span(T* begin, std::size_t size) noexcept : m_data(begin), m_size(size)
    {
    }

    // A pointer range [begin, end).
    template <typename T, typename std::enable_if<std::is_convertible<T (*)[], C (*)[]>::value, int>::type = 0>
    constexpr Span(T* begin, T* end) noexcept : m_data(begin), m_size(end - begin)
    {
    }

    // A Span of non-const elements converts to one of const elements.
    template <typename O, typename std::enable_if<std::is_convertible<O (*)[], C (*)[]>::value, int>::type = 0>
    constexpr Span(const Span<O>& other) noexcept : m_data(other.data()), m_size(other.size())
    {
    }

    constexpr Span(const Span&) noexcept = default;
    Span& operator=(const Span& other) noexcept = default;

    // A built-in array.
    template <std::size_t N>
    constexpr Span(C (&a)[N]) noexcept : m_data(a), m_size(N)
    {
    }

    // Any container with data() and size() whose elements fit (std::vector,
    // std::string, std::array, prevector...). Only lvalues, and rvalues of
    // const elements, so no Span outlives a temporary it could write to. A
    // Span is not a container here: copying one (`return span;` moves it,
    // which this constructor would otherwise take) does not tie the copy to
    // the lifetime of the Span copied.
    template <typename V,
              typename std::enable_if<!IsSpan<typename std::remove_cv<typename std::remove_reference<V>::type>::type>::value &&
                                          (std::is_const<C>::value || std::is_lvalue_reference<V>::value) &&
                                          std::is_convertible<typename std::remove_pointer<decltype(std::declval<V&>().data())>::type (*)[], C (*)[]>::value &&
                                          std::is_convertible<decltype(std::declval<V&>().size()), std::size_t>::value,
                                      int>::type = 0>
    constexpr Span(V&& other LIFETIMEBOUND) : m_data(other.data()), m_size(other.size())
    {
    }

    constexpr C* data() const noexcept { return m_data; }
    constexpr C* begin() const noexcept { return m_data; }
    constexpr C* end() const noexcept { return m_data + m_size; }
    constexpr std::size_t size() const noexcept { return m_size; }
    constexpr std::size_t size_bytes() const noexcept { return sizeof(C) * m_size; }
    constexpr bool empty() const noexcept { return m_size == 0; }

    // REQUIRES: !empty() for front/back, pos < size() for operator[].
    constexpr C& front() const noexcept
    {
        assert(m_size >= 1);
        return m_data[0];
    }
    constexpr C& back() const noexcept
    {
        assert(m_size >= 1);
        return m_data[m_size - 1];
    }
    constexpr C& operator[](std::size_t pos) const noexcept
    {
        assert(pos < m_size);
        return m_data[pos];
    }

    // REQUIRES: offset <= size(), offset + count <= size().
    constexpr Span<C> subspan(std::size_t offset) const noexcept
    {
        assert(offset <= m_size);
        return Span<C>(m_data + offset, m_size - offset);
    }
    constexpr Span<C> subspan(std::size_t offset, std::size_t count) const noexcept
    {
        assert(offset <= m_size && count <= m_size - offset);
        return Span<C>(m_data + offset, count);
    }
    // REQUIRES: count <= size().
    constexpr Span<C> first(std::size_t count) const noexcept
    {
        assert(count <= m_size);
        return Span<C>(m_data, count);
    }
    constexpr Span<C> last(std::size_t count) const noexcept
    {
        assert(count <= m_size);
        return Span<C>(m_data + m_size - count, count);
    }

    // Element-wise comparisons.
    friend constexpr bool operator==(const Span& a, const Span& b) noexcept
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend constexpr bool operator!=(const Span& a, const Span& b) noexcept { return !(a == b); }
    friend constexpr bool operator<(const Span& a, const Span& b) noexcept
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
    friend constexpr bool operator<=(const Span& a, const Span& b) noexcept { return !(b < a); }
    friend constexpr bool operator>(const Span& a, const Span& b) noexcept { return (b < a); }
    friend constexpr bool operator>=(const Span& a, const Span& b) noexcept { return !(a < b); }

    template <typename O>
    friend class Span;
};

// Span of a built-in array, or of a container (const elements for an rvalue).
template <typename A, std::size_t N>
constexpr Span<A> MakeSpan(A (&a)[N])
{
    return Span<A>(a, N);
}
template <typename V>
constexpr auto MakeSpan(V& v LIFETIMEBOUND) -> Span<typename std::remove_pointer<decltype(v.data())>::type>
{
    return v;
}
template <typename V>
constexpr auto MakeSpan(const V& v LIFETIMEBOUND) -> Span<const typename std::remove_pointer<decltype(v.data())>::type>
{
    return v;
}

// Removes and returns the last element. REQUIRES: !span.empty().
template <typename T>
T& SpanPopBack(Span<T>& span)
{
    const std::size_t size = span.size();
    assert(size > 0);
    T& back = span[size - 1];
    span = Span<T>(span.data(), size - 1);
    return back;
}

// Views of any byte-like element type as unsigned char.
inline unsigned char* UCharCast(char* c) { return reinterpret_cast<unsigned char*>(c); }
inline unsigned char* UCharCast(unsigned char* c) { return c; }
inline const unsigned char* UCharCast(const char* c) { return reinterpret_cast<const unsigned char*>(c); }
inline const unsigned char* UCharCast(const unsigned char* c) { return c; }

template <typename T>
constexpr auto UCharSpanCast(Span<T> s) -> Span<typename std::remove_pointer<decltype(UCharCast(s.data()))>::type>
{
    return {UCharCast(s.data()), s.size()};
}

// The bytes of a container of char or unsigned char, as unsigned char.
template <typename V>
constexpr auto MakeUCharSpan(V&& v) -> decltype(UCharSpanCast(MakeSpan(std::forward<V>(v))))
{
    return UCharSpanCast(MakeSpan(std::forward<V>(v)));
}

#endif // QRV_SPAN_H_
