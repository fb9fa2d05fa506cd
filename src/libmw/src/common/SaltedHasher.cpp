#include <mw/common/SaltedHasher.h>

#include <crypto/siphash.h>
#include <random.h>
#include <uint256.h>

#include <cstring>
#include <limits>

SaltedHasher::SaltedHasher()
    : k0(GetRand(std::numeric_limits<uint64_t>::max())), k1(GetRand(std::numeric_limits<uint64_t>::max()))
{
}

size_t SaltedHasher::operator()(const mw::Hash& id) const noexcept
{
    uint256 value;
    std::memcpy(value.begin(), id.data(), mw::Hash::size());
    return static_cast<size_t>(SipHashUint256(k0, k1, value));
}
