// SaltedHasher: spreads 32-byte ids (output and kernel ids) over in-memory
// hash tables with SipHash keys drawn at random for each table. Ids come
// from peers, and with a fixed hash a peer could grind outputs whose ids
// collide in a node's tables.
//
// Thread safety: a plain value; hashing is const.
#ifndef QRV_LIBMW_MW_COMMON_SALTEDHASHER_H_
#define QRV_LIBMW_MW_COMMON_SALTEDHASHER_H_

#include <mw/models/crypto/Hash.h>

#include <cstddef>
#include <cstdint>

class SaltedHasher
{
public:
    SaltedHasher();

    size_t operator()(const mw::Hash& id) const noexcept;

private:
    // Not const: swapping two tables swaps their hashers.
    uint64_t k0;
    uint64_t k1;
};

#endif  // QRV_LIBMW_MW_COMMON_SALTEDHASHER_H_
