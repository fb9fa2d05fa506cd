// First-in-first-out replacement: the oldest key is evicted; using a key
// does not refresh it.
//
// Thread safety: none; only the owning cache calls it, under its lock.
#ifndef QRV_LIBMW_DEPS_CACHES_INTERNAL_FIFO_CACHE_POLICY_H_
#define QRV_LIBMW_DEPS_CACHES_INTERNAL_FIFO_CACHE_POLICY_H_

#include <caches/internal/cache_policy.h>

#include <list>

namespace caches {

template <typename Key>
class FIFOCachePolicy : public ICachePolicy<Key>
{
public:
    void Insert(const Key& key) override { fifo_queue.emplace_front(key); }
    void Touch(const Key&) override {}
    void Erase(const Key&) override
    {
        if (!fifo_queue.empty()) fifo_queue.pop_back();
    }
    const Key& ReplCandidate() const override { return fifo_queue.back(); }

private:
    std::list<Key> fifo_queue;  // newest first
};

}  // namespace caches

#endif  // QRV_LIBMW_DEPS_CACHES_INTERNAL_FIFO_CACHE_POLICY_H_
