// The four interfaces of every extension-block model type: a canonical byte
// form, a text form for logs and messages, a hash fixed when the object is
// built, and the object's Pedersen commitment.
//
// Thread safety: interfaces only; see each implementing type.
#ifndef QRV_LIBMW_MW_COMMON_TRAITS_H_
#define QRV_LIBMW_MW_COMMON_TRAITS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

template <size_t NUM_BYTES>
class BigInt;
namespace mw {
using Hash = BigInt<32>;
}
class Commitment;

namespace Traits {

class ISerializable
{
public:
    virtual ~ISerializable() = default;
    // The object's canonical byte form.
    virtual std::vector<uint8_t> Serialized() const = 0;
};

class IPrintable
{
public:
    virtual ~IPrintable() = default;
    // The text form used in log lines and exception messages.
    virtual std::string Format() const = 0;
};

class IHashable
{
public:
    virtual ~IHashable() = default;
    // The hash computed when the object was built or read.
    virtual const mw::Hash& GetHash() const = 0;
};

class ICommitted
{
public:
    virtual ~ICommitted() = default;
    virtual const Commitment& GetCommitment() const = 0;
};

}  // namespace Traits

#endif  // QRV_LIBMW_MW_COMMON_TRAITS_H_
