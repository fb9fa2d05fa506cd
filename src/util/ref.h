// util::Ref: a typed, non-owning reference to a context object.
//
// Requests carry their context (the node's, the wallet's) as a Ref; a reader
// names the type it expects and gets the object only when the type matches
// exactly, so an object is never reached through the wrong type.
//
// Thread safety: a Ref is a plain value; it is only as valid as the object it
// refers to, which its owner keeps alive while requests carry the reference.
#ifndef QRV_UTIL_REF_H_
#define QRV_UTIL_REF_H_

#include <util/check.h>

#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace util {

class Ref
{
public:
    Ref() = default;
    // Not a copy constructor: copying a Ref copies the reference.
    template <typename T, typename = std::enable_if_t<!std::is_same<std::decay_t<T>, Ref>::value>>
    Ref(T& value) { Set(value); }

    // The referenced object. Throws NonFatalCheckError unless Has<T>().
    template <typename T>
    T& Get() const
    {
        CHECK_NONFATAL(Has<T>());
        return *static_cast<T*>(m_value);
    }
    template <typename T>
    void Set(T& value)
    {
        m_value = &value;
        m_type = std::type_index(typeid(T));
    }
    // True when the reference holds an object of exactly type T.
    template <typename T>
    bool Has() const
    {
        return m_value != nullptr && m_type == std::type_index(typeid(T));
    }
    void Clear()
    {
        m_value = nullptr;
        m_type = std::type_index(typeid(void));
    }

private:
    void* m_value = nullptr;
    std::type_index m_type = std::type_index(typeid(void));
};

}  // namespace util

#endif  // QRV_UTIL_REF_H_
