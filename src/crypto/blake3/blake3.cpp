// BLAKE3 as its authors publish it: the compression function,
// chunk chaining and the binary tree of parent nodes. Long inputs hash whole
// chunks several at a time with the widest vector routine the processor has.

#include <crypto/blake3/blake3.h>

#include <crypto/blake3/blake3_lanes.h>
#include <crypto/common.h>

#include <cstring>

namespace {

using blake3_internal::CHUNK_END;
using blake3_internal::CHUNK_START;
using blake3_internal::kSchedule;
using blake3_internal::PARENT;
using blake3_internal::ROOT;
constexpr const uint32_t (&IV)[8] = blake3_internal::kIV;

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void G(uint32_t* v, int a, int b, int c, int d, uint32_t x, uint32_t y)
{
    v[a] = v[a] + v[b] + x;
    v[d] = Rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = Rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 7);
}

/** The 16-word state after the seven rounds. */
inline void CompressCore(uint32_t v[16], const uint32_t cv[8], const uint8_t block[BLAKE3_BLOCK_LEN],
                         uint8_t block_len, uint64_t counter, uint8_t flags)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = ReadLE32(block + 4 * i);
    for (int i = 0; i < 8; ++i) v[i] = cv[i];
    v[8] = IV[0];
    v[9] = IV[1];
    v[10] = IV[2];
    v[11] = IV[3];
    v[12] = static_cast<uint32_t>(counter);
    v[13] = static_cast<uint32_t>(counter >> 32);
    v[14] = block_len;
    v[15] = flags;
#pragma GCC unroll 7
    for (int r = 0; r < 7; ++r) {
        const uint8_t* s = kSchedule[r];
        G(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        G(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        G(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        G(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        G(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        G(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        G(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        G(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
}

/** Compression that keeps only the new chaining value, in place. */
inline void CompressInPlace(uint32_t cv[8], const uint8_t block[BLAKE3_BLOCK_LEN], uint8_t block_len,
                            uint64_t counter, uint8_t flags)
{
    uint32_t v[16];
    CompressCore(v, cv, block, block_len, counter, flags);
    for (int i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

/** The full 64-byte output block of a compression. */
inline void CompressXof(const uint32_t cv[8], const uint8_t block[BLAKE3_BLOCK_LEN], uint8_t block_len,
                        uint64_t counter, uint8_t flags, uint8_t out[64])
{
    uint32_t v[16];
    CompressCore(v, cv, block, block_len, counter, flags);
    for (int i = 0; i < 8; ++i) {
        WriteLE32(out + 4 * i, v[i] ^ v[i + 8]);
        WriteLE32(out + 32 + 4 * i, v[i + 8] ^ cv[i]);
    }
}

/**
 * A node whose compression has not been run yet: the root must be
 * compressed with the ROOT flag, any other node without it.
 */
struct Output {
    uint32_t input_cv[8];
    uint64_t counter;
    uint8_t block[BLAKE3_BLOCK_LEN];
    uint8_t block_len;
    uint8_t flags;

    void ChainingValue(uint8_t out[32]) const
    {
        uint32_t cv[8];
        std::memcpy(cv, input_cv, sizeof(cv));
        CompressInPlace(cv, block, block_len, counter, flags);
        for (int i = 0; i < 8; ++i) WriteLE32(out + 4 * i, cv[i]);
    }

    void RootBytes(uint8_t* out, size_t out_len) const
    {
        uint64_t output_block_counter = 0;
        uint8_t wide[64];
        while (out_len > 0) {
            CompressXof(input_cv, block, block_len, output_block_counter, flags | ROOT, wide);
            const size_t n = out_len < 64 ? out_len : 64;
            std::memcpy(out, wide, n);
            out += n;
            out_len -= n;
            ++output_block_counter;
        }
    }
};

void ChunkInit(blake3_chunk_state* self, const uint32_t key[8], uint64_t chunk_counter, uint8_t flags)
{
    std::memcpy(self->cv, key, sizeof(self->cv));
    self->chunk_counter = chunk_counter;
    std::memset(self->buf, 0, sizeof(self->buf));
    self->buf_len = 0;
    self->blocks_compressed = 0;
    self->flags = flags;
}

size_t ChunkLen(const blake3_chunk_state* self)
{
    return BLAKE3_BLOCK_LEN * size_t{self->blocks_compressed} + self->buf_len;
}

uint8_t ChunkStartFlag(const blake3_chunk_state* self)
{
    return self->blocks_compressed == 0 ? CHUNK_START : 0;
}

/** Absorbs input into the chunk; the caller never passes more than it holds. */
void ChunkUpdate(blake3_chunk_state* self, const uint8_t* input, size_t input_len)
{
    if (self->buf_len > 0) {
        size_t take = BLAKE3_BLOCK_LEN - self->buf_len;
        if (take > input_len) take = input_len;
        std::memcpy(self->buf + self->buf_len, input, take);
        self->buf_len += static_cast<uint8_t>(take);
        input += take;
        input_len -= take;
        // A full buffer is compressed only once more input shows it is not
        // the chunk's last block.
        if (input_len > 0) {
            CompressInPlace(self->cv, self->buf, BLAKE3_BLOCK_LEN, self->chunk_counter,
                            self->flags | ChunkStartFlag(self));
            ++self->blocks_compressed;
            self->buf_len = 0;
            std::memset(self->buf, 0, sizeof(self->buf));
        }
    }
    while (input_len > BLAKE3_BLOCK_LEN) {
        CompressInPlace(self->cv, input, BLAKE3_BLOCK_LEN, self->chunk_counter, self->flags | ChunkStartFlag(self));
        ++self->blocks_compressed;
        input += BLAKE3_BLOCK_LEN;
        input_len -= BLAKE3_BLOCK_LEN;
    }
    if (input_len > 0) {
        std::memcpy(self->buf + self->buf_len, input, input_len);
        self->buf_len += static_cast<uint8_t>(input_len);
    }
}

Output ChunkOutput(const blake3_chunk_state* self)
{
    Output o;
    std::memcpy(o.input_cv, self->cv, sizeof(o.input_cv));
    o.counter = self->chunk_counter;
    std::memcpy(o.block, self->buf, sizeof(o.block));
    o.block_len = self->buf_len;
    o.flags = self->flags | ChunkStartFlag(self) | CHUNK_END;
    return o;
}

Output ParentOutput(const uint8_t left_right[64], const uint32_t key[8], uint8_t flags)
{
    Output o;
    std::memcpy(o.input_cv, key, sizeof(o.input_cv));
    o.counter = 0;
    std::memcpy(o.block, left_right, 64);
    o.block_len = BLAKE3_BLOCK_LEN;
    o.flags = flags | PARENT;
    return o;
}

/**
 * Pushes the chaining value of a completed chunk, first merging every
 * subtree it completes: after `total_chunks` chunks, one merge per trailing
 * zero bit of that count.
 */
void PushChunkCv(blake3_hasher* self, const uint8_t new_cv[32], uint64_t total_chunks)
{
    uint8_t cv[32];
    std::memcpy(cv, new_cv, 32);
    while ((total_chunks & 1) == 0) {
        uint8_t block[64];
        --self->cv_stack_len;
        std::memcpy(block, self->cv_stack + 32 * size_t{self->cv_stack_len}, 32);
        std::memcpy(block + 32, cv, 32);
        ParentOutput(block, self->key, self->chunk.flags).ChainingValue(cv);
        total_chunks >>= 1;
    }
    std::memcpy(self->cv_stack + 32 * size_t{self->cv_stack_len}, cv, 32);
    ++self->cv_stack_len;
}

/** The multi-chunk routine chosen once for this processor (null: none). */
struct ChunkRoutine {
    blake3_internal::HashChunksFn fn = nullptr;
    size_t lanes = 0;
    ChunkRoutine() { blake3_internal::ChooseHashChunks(&fn, &lanes); }
};

const ChunkRoutine& Routine()
{
    static const ChunkRoutine routine;
    return routine;
}

}  // namespace

namespace blake3_internal {

void ChooseHashChunks(HashChunksFn* fn, size_t* lanes)
{
    *fn = nullptr;
    *lanes = 0;
#if defined(__x86_64__) || defined(__amd64__) || defined(__i386__)
    // The compiler's feature check includes the operating system's support
    // for the AVX register state.
    if (__builtin_cpu_supports("avx512f")) {
        *fn = HashChunks16Avx512;
        *lanes = 16;
    } else if (__builtin_cpu_supports("avx2")) {
        *fn = HashChunks8Avx2;
        *lanes = 8;
    } else if (__builtin_cpu_supports("sse4.1")) {
        *fn = HashChunks4Sse41;
        *lanes = 4;
    }
#endif
}

}  // namespace blake3_internal

void blake3_hasher_init(blake3_hasher* self)
{
    std::memcpy(self->key, IV, sizeof(self->key));
    ChunkInit(&self->chunk, self->key, 0, 0);
    self->cv_stack_len = 0;
}

void blake3_hasher_update(blake3_hasher* self, const void* input, size_t input_len)
{
    const uint8_t* in = static_cast<const uint8_t*>(input);
    while (input_len > 0) {
        // A full chunk is closed only once more input arrives, because the
        // last chunk of the message may be the root.
        if (ChunkLen(&self->chunk) == BLAKE3_CHUNK_LEN) {
            uint8_t cv[32];
            ChunkOutput(&self->chunk).ChainingValue(cv);
            const uint64_t total_chunks = self->chunk.chunk_counter + 1;
            PushChunkCv(self, cv, total_chunks);
            ChunkInit(&self->chunk, self->key, total_chunks, self->chunk.flags);
        }
        // Whole chunks that are certainly not the last go through the
        // multi-chunk routine, several at a time.
        const ChunkRoutine& routine = Routine();
        if (routine.fn && ChunkLen(&self->chunk) == 0) {
            const size_t batch = routine.lanes * BLAKE3_CHUNK_LEN;
            while (input_len > batch) {
                uint8_t cvs[16 * 32];
                const uint64_t first = self->chunk.chunk_counter;
                routine.fn(in, self->key, first, self->chunk.flags, cvs);
                for (size_t k = 0; k < routine.lanes; ++k) PushChunkCv(self, cvs + 32 * k, first + k + 1);
                ChunkInit(&self->chunk, self->key, first + routine.lanes, self->chunk.flags);
                in += batch;
                input_len -= batch;
            }
        }
        size_t take = BLAKE3_CHUNK_LEN - ChunkLen(&self->chunk);
        if (take > input_len) take = input_len;
        ChunkUpdate(&self->chunk, in, take);
        in += take;
        input_len -= take;
    }
}

void blake3_hasher_finalize(const blake3_hasher* self, uint8_t* out, size_t out_len)
{
    if (out_len == 0) return;
    Output output = ChunkOutput(&self->chunk);
    for (size_t remaining = self->cv_stack_len; remaining > 0; --remaining) {
        uint8_t block[64];
        std::memcpy(block, self->cv_stack + 32 * (remaining - 1), 32);
        output.ChainingValue(block + 32);
        output = ParentOutput(block, self->key, self->chunk.flags);
    }
    output.RootBytes(out, out_len);
}
