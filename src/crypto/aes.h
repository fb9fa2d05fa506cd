// AES-256 block encryption and decryption, and AES-256 in CBC mode with
// optional PKCS#7 padding (what the wallet encrypts its keys with). All of it
// runs in constant time over the bit-sliced core.
//
// Thread safety: the objects are immutable after construction, so threads may
// share one. Every object wipes its key schedule and IV when destroyed.
#ifndef QRV_CRYPTO_AES_H_
#define QRV_CRYPTO_AES_H_

#include <crypto/ctaes/ctaes.h>

static constexpr int AES_BLOCKSIZE = 16;
static constexpr int AES256_KEYSIZE = 32;

/** Encrypts single 16-byte blocks with a 32-byte key. */
class AES256Encrypt
{
private:
    AES256_ctx ctx;

public:
    explicit AES256Encrypt(const unsigned char key[32]);
    ~AES256Encrypt();
    void Encrypt(unsigned char ciphertext[16], const unsigned char plaintext[16]) const;
};

/** Decrypts single 16-byte blocks with a 32-byte key. */
class AES256Decrypt
{
private:
    AES256_ctx ctx;

public:
    explicit AES256Decrypt(const unsigned char key[32]);
    ~AES256Decrypt();
    void Decrypt(unsigned char plaintext[16], const unsigned char ciphertext[16]) const;
};

class AES256CBCEncrypt
{
public:
    AES256CBCEncrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn);
    ~AES256CBCEncrypt();
    /**
     * Encrypts `size` bytes into `out`, always starting from the IV given at
     * construction. `out` needs size rounded down to a multiple of 16 plus 16
     * bytes with padding, `size` without. Returns the bytes written, or 0 for
     * a null pointer, a size of 0 or less, or (without padding) a size that
     * is not whole blocks.
     */
    int Encrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    const AES256Encrypt enc;
    const bool pad;
    unsigned char iv[AES_BLOCKSIZE];
};

class AES256CBCDecrypt
{
public:
    AES256CBCDecrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE], bool padIn);
    ~AES256CBCDecrypt();
    /**
     * Decrypts `size` bytes (whole blocks) into `out` (size bytes), always
     * starting from the IV given at construction. Returns the plaintext
     * length, or 0 for a null pointer, a size of 0 or less or not whole
     * blocks, or (with padding) malformed padding. The padding check takes
     * the same time whatever the data.
     */
    int Decrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    const AES256Decrypt dec;
    const bool pad;
    unsigned char iv[AES_BLOCKSIZE];
};

#endif  // QRV_CRYPTO_AES_H_
