// The ChaCha20 stream cipher (20 rounds) with a 64-bit block counter and a
// 64-bit nonce. The fast random-number generator draws its output from it.
//
// Thread safety: a plain value used by one thread at a time.
#ifndef QRV_CRYPTO_CHACHA20_H_
#define QRV_CRYPTO_CHACHA20_H_

#include <cstddef>
#include <cstdint>

class ChaCha20
{
private:
    uint32_t input[16];

public:
    /** All words zero: unusable until SetKey. */
    ChaCha20();
    ChaCha20(const unsigned char* key, size_t keylength);
    /** Wipes the key and position. */
    ~ChaCha20();
    ChaCha20(const ChaCha20&) = default;
    ChaCha20& operator=(const ChaCha20&) = default;

    /**
     * keylength 32 selects a 32-byte key; any other value reads a 16-byte
     * key. Counter and nonce become 0.
     */
    void SetKey(const unsigned char* key, size_t keylength);
    void SetIV(uint64_t iv);
    /** Sets the block counter (64-byte units, not bytes). */
    void Seek(uint64_t pos);

    /**
     * Writes the next `bytes` keystream bytes. Every call starts on a block
     * boundary: a trailing partial block's unused bytes are discarded.
     */
    void Keystream(unsigned char* c, size_t bytes);
    /** c = m XOR keystream; m and c may be the same buffer. */
    void Crypt(const unsigned char* m, unsigned char* c, size_t bytes);
};

#endif  // QRV_CRYPTO_CHACHA20_H_
