// Estimates of the heap memory that containers and shared pointers hold,
// for the memory budgets of the memory pool and its companions.
//
// The model: a heap block of n bytes costs the request plus the
// allocator's overhead, in 16-byte steps (MallocUsage); a container costs
// its blocks (a vector its capacity, a tree one node per element, a shared
// pointer its object and control block). The figures are estimates that
// one model applies consistently to additions and removals, not exact
// measurements.
//
// Thread safety: pure functions.
#ifndef QRV_MEMUSAGE_H_
#define QRV_MEMUSAGE_H_

#include <prevector.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace memusage {

/** The memory a heap block of `alloc` bytes is counted as: the largest
 *  multiple of 16 not above alloc + 31; nothing for no block. */
constexpr size_t MallocUsage(size_t alloc)
{
    return alloc == 0 ? 0 : ((alloc + 31) >> 4) << 4;
}

// The node layouts the tree containers and shared pointers allocate.
struct stl_tree_node {
    int color;
    void* parent;
    void* left;
    void* right;
};

struct stl_shared_counter {
    // Various platforms use different sized counters here; the count is an
    // estimate either way.
    void* class_type;
    size_t use_count;
    size_t weak_count;
};

template <typename X>
static inline size_t DynamicUsage(const std::vector<X>& v)
{
    return MallocUsage(v.capacity() * sizeof(X));
}

template <unsigned int N, typename X, typename S, typename D>
static inline size_t DynamicUsage(const prevector<N, X, S, D>& v)
{
    return MallocUsage(v.allocated_memory());
}

template <typename X, typename Y>
static inline size_t DynamicUsage(const std::set<X, Y>& s)
{
    return MallocUsage(sizeof(stl_tree_node) + sizeof(X)) * s.size();
}

/** The cost of one more element of a set. */
template <typename X, typename Y>
static inline size_t IncrementalDynamicUsage(const std::set<X, Y>&)
{
    return MallocUsage(sizeof(stl_tree_node) + sizeof(X));
}

template <typename X, typename Y, typename Z>
static inline size_t DynamicUsage(const std::map<X, Y, Z>& m)
{
    return MallocUsage(sizeof(stl_tree_node) + sizeof(std::pair<const X, Y>)) * m.size();
}

/** The cost of one more element of a map. */
template <typename X, typename Y, typename Z>
static inline size_t IncrementalDynamicUsage(const std::map<X, Y, Z>&)
{
    return MallocUsage(sizeof(stl_tree_node) + sizeof(std::pair<const X, Y>));
}

template <typename X>
static inline size_t DynamicUsage(const std::unique_ptr<X>& p)
{
    return p ? MallocUsage(sizeof(X)) : 0;
}

template <typename X>
static inline size_t DynamicUsage(const std::shared_ptr<X>& p)
{
    // The object and its control block, counted as two blocks even when
    // make_shared puts them in one.
    return p ? MallocUsage(sizeof(X)) + MallocUsage(sizeof(stl_shared_counter)) : 0;
}

}  // namespace memusage

#endif  // QRV_MEMUSAGE_H_
