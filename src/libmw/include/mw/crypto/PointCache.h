// Parsed points of the public commitments and keys that block and
// transaction checks read, each parsed once while it stays remembered.
//
// A block's checks read the same 33-byte encodings several times: an
// output's commitment for its range proof and again for the kernel sums, an
// input's keys for the stealth sums and again for its signature, a kernel's
// excess for its signature and again for the sums. Parsing one is a square
// root; these functions remember the points of the last encodings parsed and
// hand them back for the same bytes.
//
// Every entry is found by all 33 bytes of its encoding, compared in full: a
// lookup never returns the point of other bytes, and bytes that do not parse
// are never remembered (they are parsed, and refused, each time). Each table
// has a fixed number of slots (a slot per hash of the bytes, under keys drawn
// at random per process, so that nobody can pick encodings that push out
// another's), allocated on first use: a flood of distinct encodings replaces
// older entries and holds no more memory.
//
// Only for public values: a lookup takes time that depends on the bytes and
// on what was parsed before, and an entry outlives its caller. Secrets (a
// wallet's shared points) go through ConversionUtil, never through here.
//
// Thread safety: any number of threads parse at once (each slot is guarded
// by one of a set of mutexes).
#ifndef QRV_LIBMW_MW_CRYPTO_POINTCACHE_H_
#define QRV_LIBMW_MW_CRYPTO_POINTCACHE_H_

#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <zkp/keys.h>
#include <zkp/pedersen.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class PointCache
{
public:
    // Slots of each table (commitments, keys).
    static constexpr size_t SLOTS = 16384;

    // The points of `commitments`, in their order. Raises what
    // ConversionUtil::ToSecp256k1 raises for the first one that does not
    // parse.
    static std::vector<zkp::pedersen_commitment> ParseCommitments(const std::vector<Commitment>& commitments);
    static zkp::pedersen_commitment ParseCommitment(const Commitment& commitment);

    // The same for keys.
    static std::vector<zkp::pubkey> ParseKeys(const std::vector<PublicKey>& keys);
    static zkp::pubkey ParseKey(const PublicKey& key);

    // The encoding of a key's point, remembered for the next parse of those
    // bytes (a key one check makes and the next parses, such as the key a
    // signature is checked under). `key` must be a finite point.
    static PublicKey SerializeKey(const zkp::pubkey& key);

    // Forgets every entry of both tables.
    static void TEST_Clear();
    // Encodings parsed (not found) since the process started, both tables.
    static uint64_t TEST_ParseCount();
};

#endif  // QRV_LIBMW_MW_CRYPTO_POINTCACHE_H_
