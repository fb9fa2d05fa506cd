// prevector: a contiguous vector of plain elements that keeps up to N of them
// inside the object and moves to a heap buffer only when it must hold more.
//
// Scripts and network addresses are short; held inline they cost neither an
// allocation nor a pointer chase. The storage kind is encoded in `_size`
// alone: at most N means inline, otherwise the elements are on the heap and
// `_size` holds the count plus N + 1. The exact capacity each operation asks
// for is fixed (memory accounting reads `allocated_memory()`), so the growth
// rules below must not be "improved".
//
// Elements must be trivially copyable: they are moved with memmove/memcpy and
// no constructors or destructors run per element. Indexing, front/back,
// pop_back and erase do not check their arguments.
//
// Thread safety: none; like std::vector.
#ifndef QRV_PREVECTOR_H_
#define QRV_PREVECTOR_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

template <unsigned int N, typename T, typename Size = uint32_t, typename Diff = int32_t>
class prevector
{
    static_assert(std::is_trivially_copyable<T>::value,
                  "prevector moves its elements bytewise");

public:
    typedef Size size_type;
    typedef Diff difference_type;
    typedef T value_type;
    typedef value_type& reference;
    typedef const value_type& const_reference;
    typedef value_type* pointer;
    typedef const value_type* const_pointer;
    typedef T* iterator;
    typedef const T* const_iterator;
    typedef std::reverse_iterator<iterator> reverse_iterator;
    typedef std::reverse_iterator<const_iterator> const_reverse_iterator;

private:
#pragma pack(push, 1)
    // Packing drops the tail padding. With one-byte elements, N = 28, 8-byte pointers and a 4-byte
    // size, `indirect_contents` takes 12 bytes instead of 16, the union takes 28, and `_size` fits
    // right behind it for 32 in all.
    union direct_or_indirect {
        char direct[sizeof(T) * N];
        struct {
            char* indirect;
            size_type capacity;
        } indirect_contents;
    };
#pragma pack(pop)
    // Packing lowers the union's own alignment to 1, so `alignas` restores what the heap pointer
    // needs.
    alignas(char*) direct_or_indirect _union = {};
    // With N = 28, a value of 10 means ten inline elements, 29 an empty vector on the heap, and 39
    // ten elements on the heap (39 - 28 - 1).
    size_type _size = 0;

    static_assert(alignof(char*) % alignof(size_type) == 0 && sizeof(char*) % alignof(size_type) == 0,
                  "the capacity must be aligned right after the pointer");

    T* direct_ptr(difference_type pos) { return reinterpret_cast<T*>(_union.direct) + pos; }
    const T* direct_ptr(difference_type pos) const { return reinterpret_cast<const T*>(_union.direct) + pos; }
    T* indirect_ptr(difference_type pos) { return reinterpret_cast<T*>(_union.indirect_contents.indirect) + pos; }
    const T* indirect_ptr(difference_type pos) const { return reinterpret_cast<const T*>(_union.indirect_contents.indirect) + pos; }
    bool is_direct() const { return _size <= N; }

    // Out of memory is not recoverable here: every caller assumes the
    // vector grew. Abort even in builds without assertions.
    static char* checked(void* p)
    {
        if (p == nullptr) std::abort();
        return static_cast<char*>(p);
    }

    // Sets the storage to exactly `new_capacity`, or to the inline array when that suffices, and
    // keeps the element count. The caller must not pass less than size(), because the copies below
    // move size() elements whatever the new room. Pointers and iterators taken earlier become
    // invalid when the storage moves.
    void change_capacity(size_type new_capacity)
    {
        if (new_capacity <= N) {
            if (!is_direct()) {
                // The inline array overlays the heap pointer, so the pointer is saved before the
                // copy overwrites it; free() still needs it.
                T* indirect = indirect_ptr(0);
                T* src = indirect;
                T* dst = direct_ptr(0);
                std::memcpy(dst, src, size() * sizeof(T));
                std::free(indirect);
                // Removing the offset marks the elements as inline and leaves the count alone:
                // with N = 28, 39 becomes 10.
                _size -= N + 1;
            }
        } else {
            if (!is_direct()) {
                // Growing a heap buffer: realloc keeps the contents.
                _union.indirect_contents.indirect = checked(
                    std::realloc(_union.indirect_contents.indirect, (size_t)sizeof(T) * new_capacity));
                _union.indirect_contents.capacity = new_capacity;
            } else {
                char* new_indirect = checked(std::malloc((size_t)sizeof(T) * new_capacity));
                // The elements leave the inline array before the pointer and capacity are written
                // over the same bytes.
                T* src = direct_ptr(0);
                T* dst = reinterpret_cast<T*>(new_indirect);
                std::memcpy(dst, src, size() * sizeof(T));
                _union.indirect_contents.indirect = new_indirect;
                _union.indirect_contents.capacity = new_capacity;
                _size += N + 1;
            }
        }
    }

    T* item_ptr(difference_type pos) { return is_direct() ? direct_ptr(pos) : indirect_ptr(pos); }
    const T* item_ptr(difference_type pos) const { return is_direct() ? direct_ptr(pos) : indirect_ptr(pos); }

    void fill(T* dst, std::ptrdiff_t count, const T& value = T{})
    {
        std::fill_n(dst, count, value);
    }

    template <typename InputIterator>
    void fill(T* dst, InputIterator first, InputIterator last)
    {
        while (first != last) {
            new (static_cast<void*>(dst)) T(*first);
            ++dst;
            ++first;
        }
    }

    // Keeps the range overloads away from integer arguments. For a byte vector built as
    // prevector(5, 0) both arguments are int, which would match a pair of iterators better than
    // (size_type, const T&).
    template <typename It>
    using EnableIfIterator = std::enable_if_t<!std::is_integral<It>::value>;

public:
    prevector() = default;

    explicit prevector(size_type n)
    {
        // Reserve first, then add the count: change_capacity() leaves `_size` at 0 or N + 1, and
        // the count goes on top. With N = 28 and n = 30 that is 29 + 30 = 59, which size() reads
        // as 30.
        change_capacity(n);
        _size += n;
        fill(item_ptr(0), n);
    }

    prevector(size_type n, const T& val)
    {
        change_capacity(n);
        _size += n;
        fill(item_ptr(0), n, val);
    }

    template <typename InputIterator, typename = EnableIfIterator<InputIterator>>
    prevector(InputIterator first, InputIterator last)
    {
        // The range is walked twice, once to count and once to copy, so the iterators must allow a
        // second pass.
        size_type n = static_cast<size_type>(std::distance(first, last));
        change_capacity(n);
        _size += n;
        fill(item_ptr(0), first, last);
    }

    // Sizes the copy by the other's count, not its capacity: a source that is on the heap with N
    // elements or fewer yields an inline copy.
    prevector(const prevector<N, T, Size, Diff>& other)
    {
        size_type n = other.size();
        change_capacity(n);
        _size += n;
        fill(item_ptr(0), other.begin(), other.end());
    }

    // Swaps with the empty state set by the member initializers, so `other` ends up empty and
    // inline.
    prevector(prevector<N, T, Size, Diff>&& other) noexcept
    {
        swap(other);
    }

    prevector& operator=(const prevector<N, T, Size, Diff>& other)
    {
        if (&other == this) return *this;
        assign(other.begin(), other.end());
        return *this;
    }

    // `other` receives this vector's former contents, so an old heap buffer is not freed here but
    // stays with `other`.
    prevector& operator=(prevector<N, T, Size, Diff>&& other) noexcept
    {
        swap(other);
        return *this;
    }

    ~prevector()
    {
        if (!is_direct()) {
            std::free(_union.indirect_contents.indirect);
            _union.indirect_contents.indirect = nullptr;
        }
    }

    void assign(size_type n, const T& val)
    {
        clear();
        if (capacity() < n) change_capacity(n);
        _size += n;
        fill(item_ptr(0), n, val);
    }

    template <typename InputIterator, typename = EnableIfIterator<InputIterator>>
    void assign(InputIterator first, InputIterator last)
    {
        size_type n = static_cast<size_type>(std::distance(first, last));
        clear();
        if (capacity() < n) change_capacity(n);
        _size += n;
        fill(item_ptr(0), first, last);
    }

    size_type size() const { return is_direct() ? _size : _size - N - 1; }
    bool empty() const { return size() == 0; }

    size_t capacity() const
    {
        // A heap buffer is always larger than N, because change_capacity() goes inline for
        // anything up to N.
        return is_direct() ? N : _union.indirect_contents.capacity;
    }

    // Iterators are plain pointers. Moving or swapping the vector does not carry iterators to
    // inline elements along, unlike with std::vector.
    iterator begin() { return item_ptr(0); }
    const_iterator begin() const { return item_ptr(0); }
    iterator end() { return item_ptr(size()); }
    const_iterator end() const { return item_ptr(size()); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    T& operator[](size_type pos) { return *item_ptr(pos); }
    const T& operator[](size_type pos) const { return *item_ptr(pos); }
    T& front() { return *item_ptr(0); }
    const T& front() const { return *item_ptr(0); }
    T& back() { return *item_ptr(size() - 1); }
    const T& back() const { return *item_ptr(size() - 1); }
    value_type* data() { return item_ptr(0); }
    const value_type* data() const { return item_ptr(0); }

    // Grows to exactly `new_size`, without the spare half that insert() and emplace_back() add;
    // shrinking keeps the storage. New elements get the value T{} from the default argument of
    // fill().
    void resize(size_type new_size)
    {
        size_type cur_size = size();
        if (cur_size == new_size) return;
        if (cur_size > new_size) {
            erase(item_ptr(new_size), end());
            return;
        }
        if (new_size > capacity()) change_capacity(new_size);
        difference_type increase = new_size - cur_size;
        fill(item_ptr(cur_size), increase);
        _size += increase;
    }

    // As resize(), but added elements are left unwritten: the caller fills
    // them at once (deserialization reads straight into them).
    void resize_uninitialized(size_type new_size)
    {
        size_type cur_size = size();
        if (cur_size == new_size) return;
        if (cur_size > new_size) {
            erase(item_ptr(new_size), end());
            return;
        }
        if (new_size > capacity()) change_capacity(new_size);
        _size += new_size - cur_size;
    }

    // With N elements or fewer this frees the heap buffer and returns to inline storage; otherwise
    // the buffer is cut to the exact count.
    void shrink_to_fit() { change_capacity(size()); }

    // A heap buffer stays allocated; shrink_to_fit() afterwards releases it.
    void clear() { resize(0); }

    iterator insert(iterator pos, const T& value)
    {
        // Kept as an index because growth can move the elements and leave `pos` dangling.
        size_type p = pos - begin();
        size_type new_size = size() + 1;
        // Adds half again as spare room: a full inline vector with N = 28 asks for 29 + 14 = 43.
        if (capacity() < new_size) change_capacity(new_size + (new_size >> 1));
        T* ptr = item_ptr(p);
        // The tail overlaps its new place, hence memmove. size() must still be the old count here.
        std::memmove(ptr + 1, ptr, (size() - p) * sizeof(T));
        _size++;
        new (static_cast<void*>(ptr)) T(value);
        return iterator(ptr);
    }

    template <typename InputIterator, typename = EnableIfIterator<InputIterator>>
    void insert(iterator pos, InputIterator first, InputIterator last)
    {
        size_type p = pos - begin();
        difference_type count = static_cast<difference_type>(std::distance(first, last));
        size_type new_size = size() + count;
        if (capacity() < new_size) change_capacity(new_size + (new_size >> 1));
        T* ptr = item_ptr(p);
        std::memmove(ptr + count, ptr, (size() - p) * sizeof(T));
        _size += count;
        fill(ptr, first, last);
    }

    iterator erase(iterator pos) { return erase(pos, pos + 1); }

    iterator erase(iterator first, iterator last)
    {
        // The storage kind and capacity stay; only the count shrinks.
        iterator p = first;
        // Taken before the count shrinks, because end() is computed from `_size`.
        char* endp = reinterpret_cast<char*>(end());
        // At most size() elements go, so a heap vector never drops below N + 1 and cannot be
        // mistaken for an inline one.
        _size -= static_cast<size_type>(last - p);
        std::memmove(first, last, endp - reinterpret_cast<char*>(last));
        return first;
    }

    template <typename... Args>
    void emplace_back(Args&&... args)
    {
        size_type new_size = size() + 1;
        if (capacity() < new_size) change_capacity(new_size + (new_size >> 1));
        new (static_cast<void*>(item_ptr(size()))) T(std::forward<Args>(args)...);
        _size++;
    }

    void push_back(const T& value) { emplace_back(value); }

    void pop_back() { erase(end() - 1, end()); }

    // Exchanges the raw bytes, whichever storage each side uses. This works because the elements
    // are trivially copyable and the object holds no pointer into itself; nothing is allocated,
    // which lets it be noexcept.
    void swap(prevector<N, T, Size, Diff>& other) noexcept
    {
        std::swap(_union, other._union);
        std::swap(_size, other._size);
    }

    bool operator==(const prevector<N, T, Size, Diff>& other) const
    {
        if (other.size() != size()) return false;
        const_iterator b1 = begin();
        const_iterator b2 = other.begin();
        const_iterator e1 = end();
        while (b1 != e1) {
            if (!(*b1 == *b2)) return false;
            ++b1;
            ++b2;
        }
        return true;
    }

    bool operator!=(const prevector<N, T, Size, Diff>& other) const { return !(*this == other); }

    // Shorter first, then element by element: the order sorted containers of
    // scripts rely on. It is not lexicographic order.
    bool operator<(const prevector<N, T, Size, Diff>& other) const
    {
        // For example {9} sorts before {1, 1}, which lexicographic order would reverse.
        if (size() < other.size()) return true;
        if (size() > other.size()) return false;
        const_iterator b1 = begin();
        const_iterator b2 = other.begin();
        const_iterator e1 = end();
        while (b1 != e1) {
            if (*b1 < *b2) return true;
            if (*b2 < *b1) return false;
            ++b1;
            ++b2;
        }
        return false;
    }

    // Counts capacity rather than used elements, and only what is outside the object: one-byte
    // elements in a buffer of 43 report 43 even when 29 are in use.
    size_t allocated_memory() const
    {
        return is_direct() ? 0 : ((size_t)(sizeof(T))) * _union.indirect_contents.capacity;
    }
};

#endif  // QRV_PREVECTOR_H_
