// A standard-library allocator over the locked pool, for containers that
// hold secrets: keys, key material, passphrases, the random pool.
//
// One allocation holds at most LockedPool::ARENA_SIZE (262144) bytes; a
// larger request throws std::bad_alloc. Released memory is wiped first.
//
// Thread safety: stateless; the pool it draws from is thread-safe.
#ifndef QRV_SUPPORT_ALLOCATORS_SECURE_H_
#define QRV_SUPPORT_ALLOCATORS_SECURE_H_

#include <support/cleanse.h>
#include <support/lockedpool.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <string>

template <typename T>
struct secure_allocator : public std::allocator<T> {
    using base = std::allocator<T>;
    using value_type = T;
    using pointer = T*;
    using const_pointer = const T*;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;

    secure_allocator() noexcept {}
    secure_allocator(const secure_allocator& a) noexcept : base(a) {}
    template <typename U>
    secure_allocator(const secure_allocator<U>& a) noexcept : base(a)
    {
    }
    ~secure_allocator() noexcept {}

    template <typename Other>
    struct rebind {
        typedef secure_allocator<Other> other;
    };

    T* allocate(std::size_t n, const void* hint = nullptr)
    {
        (void)hint;
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        T* allocation = static_cast<T*>(LockedPoolManager::Instance().alloc(sizeof(T) * n));
        if (!allocation) throw std::bad_alloc();
        return allocation;
    }

    void deallocate(T* p, std::size_t n)
    {
        if (p == nullptr) return;
        memory_cleanse(p, sizeof(T) * n);
        LockedPoolManager::Instance().free(p);
    }
};

// The allocator has no state: any two compare equal.
template <typename T, typename U>
bool operator==(const secure_allocator<T>&, const secure_allocator<U>&) noexcept
{
    return true;
}
template <typename T, typename U>
bool operator!=(const secure_allocator<T>&, const secure_allocator<U>&) noexcept
{
    return false;
}

/** A string whose characters live in locked memory (passphrases). */
typedef std::basic_string<char, std::char_traits<char>, secure_allocator<char> > SecureString;

#endif  // QRV_SUPPORT_ALLOCATORS_SECURE_H_
