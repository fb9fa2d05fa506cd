// DBTable and DBEntry: the typed view of the extension block's records in
// the chain-state database. A table is named by one prefix character, which
// starts the key text of each of its records; an entry pairs a key text
// (without the prefix) with a shared, immutable value.
//
// Thread safety: plain values.
#ifndef QRV_LIBMW_SRC_DB_COMMON_DBTABLE_H_
#define QRV_LIBMW_SRC_DB_COMMON_DBTABLE_H_

#include <mw/common/Traits.h>

#include <memory>
#include <string>
#include <type_traits>

template <typename T>
struct DBEntry {
    static_assert(std::is_base_of_v<Traits::ISerializable, T>, "stored values must be serializable");

    DBEntry(std::string key_, std::shared_ptr<const T> item_) : key(std::move(key_)), item(std::move(item_)) {}
    DBEntry(std::string key_, T item_) : key(std::move(key_)), item(std::make_shared<const T>(std::move(item_))) {}

    std::string key;
    std::shared_ptr<const T> item;
};

class DBTable
{
public:
    explicit DBTable(char prefix) : m_prefix(prefix) {}

    char GetPrefix() const { return m_prefix; }

    std::string BuildKey(const std::string& key) const { return m_prefix + key; }
    template <typename T>
    std::string BuildKey(const DBEntry<T>& entry) const
    {
        return BuildKey(entry.key);
    }

private:
    char m_prefix;
};

#endif  // QRV_LIBMW_SRC_DB_COMMON_DBTABLE_H_
