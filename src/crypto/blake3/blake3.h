// BLAKE3 hashing, unkeyed mode: an incremental hasher over input of any
// length (chunks of 1024 bytes merged in a binary tree), with a 32-byte
// default output (longer outputs are the standard extendable output).
//
// Thread safety: a `blake3_hasher` is a plain value used by one thread at a
// time; copying it forks the hash state.
#ifndef QRV_CRYPTO_BLAKE3_BLAKE3_H_
#define QRV_CRYPTO_BLAKE3_BLAKE3_H_

#include <cstddef>
#include <cstdint>

constexpr size_t BLAKE3_OUT_LEN = 32;
constexpr size_t BLAKE3_BLOCK_LEN = 64;
constexpr size_t BLAKE3_CHUNK_LEN = 1024;
/** Enough chaining values for 2^54 chunks, far beyond any input length. */
constexpr size_t BLAKE3_MAX_DEPTH = 54;

/** The chunk being absorbed. */
struct blake3_chunk_state {
    uint32_t cv[8];
    uint64_t chunk_counter;
    uint8_t buf[BLAKE3_BLOCK_LEN];
    uint8_t buf_len;
    uint8_t blocks_compressed;
    uint8_t flags;
};

struct blake3_hasher {
    uint32_t key[8];
    blake3_chunk_state chunk;
    uint8_t cv_stack_len;
    /** Chaining values of completed subtrees, at most one per tree level. */
    uint8_t cv_stack[BLAKE3_MAX_DEPTH * 32];
};

/** Starts an unkeyed hash. */
void blake3_hasher_init(blake3_hasher* self);
/** Absorbs `input_len` bytes (input may be null when the length is 0). */
void blake3_hasher_update(blake3_hasher* self, const void* input, size_t input_len);
/**
 * Writes `out_len` bytes of output (BLAKE3_OUT_LEN for the hash). Does not
 * change the hasher, so more input may follow.
 */
void blake3_hasher_finalize(const blake3_hasher* self, uint8_t* out, size_t out_len);

#endif  // QRV_CRYPTO_BLAKE3_BLAKE3_H_
