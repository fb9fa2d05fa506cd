#include <mw/common/SaltedHasher.h>

#include <crypto/siphash.h>
#include <random.h>
#include <uint256.h>

#include <cstring>

namespace {

// Each thread's stream of table keys, keyed once from the process's
// generator: a table's keys cost two words of a ChaCha20 keystream, not two
// keyed contexts (a hash of the pool each), and tables are made per block.
FastRandomContext& KeyStream()
{
    thread_local FastRandomContext rng;
    return rng;
}

}  // namespace

SaltedHasher::SaltedHasher() : k0(KeyStream().rand64()), k1(KeyStream().rand64()) {}

size_t SaltedHasher::operator()(const mw::Hash& id) const noexcept
{
    uint256 value;
    std::memcpy(value.begin(), id.data(), mw::Hash::size());
    return static_cast<size_t>(SipHashUint256(k0, k1, value));
}
