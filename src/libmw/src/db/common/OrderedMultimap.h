// OrderedMultimap: for each key, the values put under it in order of
// insertion. A transaction keeps its pending writes here so that its own
// reads see the latest one.
//
// Thread safety: none.
#ifndef QRV_LIBMW_SRC_DB_COMMON_ORDEREDMULTIMAP_H_
#define QRV_LIBMW_SRC_DB_COMMON_ORDEREDMULTIMAP_H_

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

template <typename K, typename V>
class OrderedMultimap
{
public:
    void insert(const std::pair<K, std::shared_ptr<const V>>& entry) { m_map[entry.first].push_back(entry.second); }

    // The last value put under `key`; null when there is none.
    std::shared_ptr<const V> find_last(const K& key) const
    {
        const auto it = m_map.find(key);
        if (it == m_map.end() || it->second.empty()) return nullptr;
        return it->second.back();
    }

    // Drops only the last value of `key`, if any.
    void erase(const K& key)
    {
        const auto it = m_map.find(key);
        if (it != m_map.end() && !it->second.empty()) it->second.pop_back();
    }

private:
    std::unordered_map<K, std::vector<std::shared_ptr<const V>>> m_map;
};

#endif  // QRV_LIBMW_SRC_DB_COMMON_ORDEREDMULTIMAP_H_
