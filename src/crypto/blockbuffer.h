// Block buffering shared by the hashes that compress fixed-size blocks
// (SHA-1, SHA-256, SHA-512, RIPEMD-160): bytes gather in a one-block buffer,
// and every whole block, buffered or straight from the caller's memory, goes
// through the hash's compression function.
//
// Thread safety: none; the caller owns the hash state.
#ifndef QRV_CRYPTO_BLOCKBUFFER_H_
#define QRV_CRYPTO_BLOCKBUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace crypto {

// Appends `len` bytes at `data` to a hash whose partial block lives in `buf`
// and whose total length so far is `bytes`. `compress(blocks, n)` hashes n
// consecutive whole blocks starting at `blocks`.
template <size_t BLOCK_SIZE, typename Compress>
inline void WriteBlocks(unsigned char (&buf)[BLOCK_SIZE], uint64_t& bytes, const unsigned char* data, size_t len,
                        Compress compress)
{
    const unsigned char* end = data + len;
    size_t bufsize = bytes % BLOCK_SIZE;
    if (bufsize && bufsize + len >= BLOCK_SIZE) {
        // Complete the buffered block first.
        std::memcpy(buf + bufsize, data, BLOCK_SIZE - bufsize);
        bytes += BLOCK_SIZE - bufsize;
        data += BLOCK_SIZE - bufsize;
        compress(buf, 1);
        bufsize = 0;
    }
    if (static_cast<size_t>(end - data) >= BLOCK_SIZE) {
        // Whole blocks straight from the caller's memory.
        const size_t blocks = static_cast<size_t>(end - data) / BLOCK_SIZE;
        compress(data, blocks);
        data += BLOCK_SIZE * blocks;
        bytes += BLOCK_SIZE * blocks;
    }
    if (end > data) {
        std::memcpy(buf + bufsize, data, end - data);
        bytes += end - data;
    }
}

}  // namespace crypto

#endif  // QRV_CRYPTO_BLOCKBUFFER_H_
