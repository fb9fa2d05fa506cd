// Vector helpers: build a vector from arguments, concatenate two vectors.
//
// Thread safety: stateless.
#ifndef QRV_UTIL_VECTOR_H_
#define QRV_UTIL_VECTOR_H_

#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

// A vector of the arguments in order, with room for exactly that many
// elements. Temporaries are moved in, other arguments copied.
template <typename... Args>
inline std::vector<typename std::common_type<Args...>::type> Vector(Args&&... args)
{
    std::vector<typename std::common_type<Args...>::type> ret;
    ret.reserve(sizeof...(args));
    // Expands to one emplace_back per argument, in order.
    (void)std::initializer_list<int>{(ret.emplace_back(std::forward<Args>(args)), 0)...};
    return ret;
}

// The elements of `v1` followed by those of `v2`.
template <typename V>
inline V Cat(V v1, const V& v2)
{
    v1.reserve(v1.size() + v2.size());
    for (const auto& arg : v2) v1.push_back(arg);
    return v1;
}

template <typename V>
inline V Cat(V v1, V&& v2)
{
    v1.reserve(v1.size() + v2.size());
    for (auto& arg : v2) v1.push_back(std::move(arg));
    return v1;
}

#endif  // QRV_UTIL_VECTOR_H_
