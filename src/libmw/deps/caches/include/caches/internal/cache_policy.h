// Replacement policy interface of caches::fixed_sized_cache.
//
// A policy tracks the keys a cache holds and names the one to drop when a
// new key would exceed the capacity.
//
// Thread safety: none; only the owning cache calls a policy, under its lock.
#ifndef QRV_LIBMW_DEPS_CACHES_INTERNAL_CACHE_POLICY_H_
#define QRV_LIBMW_DEPS_CACHES_INTERNAL_CACHE_POLICY_H_

namespace caches {

template <typename Key>
class ICachePolicy
{
public:
    virtual ~ICachePolicy() = default;

    // A new key entered the cache.
    virtual void Insert(const Key& key) = 0;
    // A present key was used.
    virtual void Touch(const Key& key) = 0;
    // Drops the policy's replacement candidate. The argument is not consulted:
    // the cache only erases the candidate, or everything while clearing.
    virtual void Erase(const Key& key) = 0;
    // The key to evict next. REQUIRES: at least one key is held.
    virtual const Key& ReplCandidate() const = 0;
};

}  // namespace caches

#endif  // QRV_LIBMW_DEPS_CACHES_INTERNAL_CACHE_POLICY_H_
