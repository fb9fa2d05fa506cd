// Least-recently-used replacement: every Touch moves a key to the front and
// the key at the back is evicted.
//
// Thread safety: none; only the owning cache calls it, under its lock.
#ifndef QRV_LIBMW_DEPS_CACHES_INTERNAL_LRU_CACHE_POLICY_H_
#define QRV_LIBMW_DEPS_CACHES_INTERNAL_LRU_CACHE_POLICY_H_

#include <caches/internal/cache_policy.h>

#include <list>
#include <unordered_map>

namespace caches {

template <typename Key>
class LRUCachePolicy : public ICachePolicy<Key>
{
public:
    using lru_iterator = typename std::list<Key>::iterator;

    void Insert(const Key& key) override
    {
        lru_queue.emplace_front(key);
        key_finder[key] = lru_queue.begin();
    }

    void Touch(const Key& key) override
    {
        auto it = key_finder.find(key);
        if (it == key_finder.end()) return;
        // splice keeps the node (and every stored iterator) valid
        lru_queue.splice(lru_queue.begin(), lru_queue, it->second);
    }

    void Erase(const Key&) override
    {
        if (lru_queue.empty()) return;
        key_finder.erase(lru_queue.back());
        lru_queue.pop_back();
    }

    const Key& ReplCandidate() const override { return lru_queue.back(); }

private:
    std::list<Key> lru_queue;  // most recently used first
    std::unordered_map<Key, lru_iterator> key_finder;
};

}  // namespace caches

#endif  // QRV_LIBMW_DEPS_CACHES_INTERNAL_LRU_CACHE_POLICY_H_
