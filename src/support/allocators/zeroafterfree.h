// A standard-library allocator that wipes memory before releasing it, for
// buffers that may briefly hold secrets (serialization buffers) but need not
// live in locked memory.
//
// Thread safety: stateless.
#ifndef QRV_SUPPORT_ALLOCATORS_ZEROAFTERFREE_H_
#define QRV_SUPPORT_ALLOCATORS_ZEROAFTERFREE_H_

#include <support/cleanse.h>

#include <cstddef>
#include <memory>
#include <vector>

template <typename T>
struct zero_after_free_allocator : public std::allocator<T> {
    using base = std::allocator<T>;
    using value_type = T;
    using pointer = T*;
    using const_pointer = const T*;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;

    zero_after_free_allocator() noexcept {}
    zero_after_free_allocator(const zero_after_free_allocator& a) noexcept : base(a) {}
    template <typename U>
    zero_after_free_allocator(const zero_after_free_allocator<U>& a) noexcept : base(a)
    {
    }
    ~zero_after_free_allocator() noexcept {}

    template <typename Other>
    struct rebind {
        typedef zero_after_free_allocator<Other> other;
    };

    T* allocate(std::size_t n) { return base::allocate(n); }

    void deallocate(T* p, std::size_t n)
    {
        if (p != nullptr) memory_cleanse(p, sizeof(T) * n);
        base::deallocate(p, n);
    }
};

template <typename T, typename U>
bool operator==(const zero_after_free_allocator<T>&, const zero_after_free_allocator<U>&) noexcept
{
    return true;
}
template <typename T, typename U>
bool operator!=(const zero_after_free_allocator<T>&, const zero_after_free_allocator<U>&) noexcept
{
    return false;
}

/** Byte buffer of the serialization streams; wiped when released. */
typedef std::vector<char, zero_after_free_allocator<char> > CSerializeData;

#endif  // QRV_SUPPORT_ALLOCATORS_ZEROAFTERFREE_H_
