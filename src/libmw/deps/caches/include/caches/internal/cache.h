// A bounded hash map with a pluggable replacement policy.
//
// Put may evict the policy's candidate once the capacity is reached; Get
// marks a key as used; Cached only tests. Entries leaving the cache by
// eviction or clearing are reported to the erase callback. A capacity of 0
// means unbounded.
//
// Thread safety: every public operation holds the cache's own mutex for its
// whole duration. A Cached followed by a Get is two operations; callers who
// need the pair atomic guard the cache themselves. The reference Get returns
// stays valid only until the next operation that may evict or clear.
#ifndef QRV_LIBMW_DEPS_CACHES_INTERNAL_CACHE_H_
#define QRV_LIBMW_DEPS_CACHES_INTERNAL_CACHE_H_

#include <caches/internal/cache_policy.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace caches {

template <typename Key, typename Value, template <typename> class Policy>
class fixed_sized_cache
{
public:
    using map_type = std::unordered_map<Key, Value>;
    using iterator = typename map_type::iterator;
    using const_iterator = typename map_type::const_iterator;
    using on_erase_cb = std::function<void(const Key& key, const Value& value)>;

    explicit fixed_sized_cache(uint64_t max_size, const Policy<Key>& policy = Policy<Key>(),
                               on_erase_cb OnErase = [](const Key&, const Value&) {})
        : cache_policy(policy),
          max_cache_size(max_size == 0 ? std::numeric_limits<uint64_t>::max() : max_size),
          OnEraseCallback(std::move(OnErase)) {}

    ~fixed_sized_cache() { Clear(); }

    fixed_sized_cache(const fixed_sized_cache&) = delete;
    fixed_sized_cache& operator=(const fixed_sized_cache&) = delete;

    void Put(const Key& key, const Value& value)
    {
        std::lock_guard<std::mutex> lock(safe_op);
        auto elem_it = FindElem(key);
        if (elem_it != cache_items_map.end()) {
            Update(key, value);
            return;
        }
        if (cache_items_map.size() + 1 > max_cache_size) {
            const Key candidate = cache_policy.ReplCandidate();
            Erase(candidate);
        }
        Insert(key, value);
    }

    // Throws std::range_error when the key is not held.
    const Value& Get(const Key& key)
    {
        std::lock_guard<std::mutex> lock(safe_op);
        auto elem_it = FindElem(key);
        if (elem_it == cache_items_map.end()) throw std::range_error("No such element in the cache");
        cache_policy.Touch(key);
        return elem_it->second;
    }

    bool Cached(const Key& key) const
    {
        std::lock_guard<std::mutex> lock(safe_op);
        return cache_items_map.find(key) != cache_items_map.end();
    }

    size_t Size() const
    {
        std::lock_guard<std::mutex> lock(safe_op);
        return cache_items_map.size();
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(safe_op);
        for (auto it = begin(); it != end(); ++it) {
            cache_policy.Erase(it->first);
            OnEraseCallback(it->first, it->second);
        }
        cache_items_map.clear();
    }

    iterator begin() { return cache_items_map.begin(); }
    iterator end() { return cache_items_map.end(); }
    const_iterator begin() const { return cache_items_map.begin(); }
    const_iterator end() const { return cache_items_map.end(); }

protected:
    // All REQUIRE safe_op held.
    void Insert(const Key& key, const Value& value)
    {
        cache_policy.Insert(key);
        cache_items_map.emplace(key, value);
    }

    void Erase(const Key& key)
    {
        cache_policy.Erase(key);
        auto elem_it = FindElem(key);
        if (elem_it == cache_items_map.end()) return;
        OnEraseCallback(elem_it->first, elem_it->second);
        cache_items_map.erase(elem_it);
    }

    void Update(const Key& key, const Value& value)
    {
        cache_policy.Touch(key);
        cache_items_map.find(key)->second = value;
    }

    iterator FindElem(const Key& key) { return cache_items_map.find(key); }

private:
    map_type cache_items_map;
    Policy<Key> cache_policy;
    mutable std::mutex safe_op;
    uint64_t max_cache_size;
    on_erase_cb OnEraseCallback;
};

}  // namespace caches

#endif  // QRV_LIBMW_DEPS_CACHES_INTERNAL_CACHE_H_
