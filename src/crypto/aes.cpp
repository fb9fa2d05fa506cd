// AES-256 classes and CBC mode with PKCS#7 padding.

#include <crypto/aes.h>

#include <support/cleanse.h>

#include <cstring>

AES256Encrypt::AES256Encrypt(const unsigned char key[32])
{
    AES256_init(&ctx, key);
}

AES256Encrypt::~AES256Encrypt()
{
    memory_cleanse(&ctx, sizeof(ctx));
}

void AES256Encrypt::Encrypt(unsigned char ciphertext[16], const unsigned char plaintext[16]) const
{
    AES256_encrypt(&ctx, 1, ciphertext, plaintext);
}

AES256Decrypt::AES256Decrypt(const unsigned char key[32])
{
    AES256_init(&ctx, key);
}

AES256Decrypt::~AES256Decrypt()
{
    memory_cleanse(&ctx, sizeof(ctx));
}

void AES256Decrypt::Decrypt(unsigned char plaintext[16], const unsigned char ciphertext[16]) const
{
    AES256_decrypt(&ctx, 1, plaintext, ciphertext);
}

namespace {

template <typename T>
int CBCEncrypt(const T& enc, const unsigned char iv[AES_BLOCKSIZE], const unsigned char* data, int size, bool pad,
               unsigned char* out)
{
    if (!data || !out || size <= 0) return 0;
    const int padsize = size % AES_BLOCKSIZE;
    if (!pad && padsize != 0) return 0;

    unsigned char mixed[AES_BLOCKSIZE];
    std::memcpy(mixed, iv, AES_BLOCKSIZE);
    int written = 0;
    // Whole blocks: XOR with the previous ciphertext (the IV first), encrypt.
    while (size - written >= AES_BLOCKSIZE) {
        for (int i = 0; i < AES_BLOCKSIZE; ++i) mixed[i] ^= *data++;
        enc.Encrypt(out + written, mixed);
        std::memcpy(mixed, out + written, AES_BLOCKSIZE);
        written += AES_BLOCKSIZE;
    }
    if (pad) {
        // PKCS#7: the remaining bytes, then 16 - padsize bytes of that value
        // (a whole block of sixteen 16s when the data ends on a boundary).
        for (int i = 0; i < padsize; ++i) mixed[i] ^= *data++;
        for (int i = padsize; i < AES_BLOCKSIZE; ++i) mixed[i] ^= static_cast<unsigned char>(AES_BLOCKSIZE - padsize);
        enc.Encrypt(out + written, mixed);
        written += AES_BLOCKSIZE;
    }
    memory_cleanse(mixed, sizeof(mixed));
    return written;
}

template <typename T>
int CBCDecrypt(const T& dec, const unsigned char iv[AES_BLOCKSIZE], const unsigned char* data, int size, bool pad,
               unsigned char* out)
{
    if (!data || !out || size <= 0 || size % AES_BLOCKSIZE != 0) return 0;

    const unsigned char* prev = iv;
    for (int written = 0; written != size; written += AES_BLOCKSIZE) {
        // Decrypt everything before looking at the padding.
        dec.Decrypt(out + written, data + written);
        for (int i = 0; i < AES_BLOCKSIZE; ++i) out[written + i] ^= prev[i];
        prev = data + written;
    }
    if (!pad) return size;

    // Constant time: no early exit and no branch on the plaintext.
    const unsigned char* last = out + size - AES_BLOCKSIZE;
    unsigned char padsize = last[AES_BLOCKSIZE - 1];
    int fail = !padsize | (padsize > AES_BLOCKSIZE);
    // A failed padsize counts as 0, so the loop below checks nothing more.
    padsize *= static_cast<unsigned char>(!fail);
    for (int i = AES_BLOCKSIZE; i != 0; --i) {
        fail |= ((i > AES_BLOCKSIZE - padsize) & (last[i - 1] != padsize));
    }
    return (1 - fail) * (size - padsize);
}

}  // namespace

AES256CBCEncrypt::AES256CBCEncrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE],
                                   bool padIn)
    : enc(key), pad(padIn)
{
    std::memcpy(iv, ivIn, AES_BLOCKSIZE);
}

AES256CBCEncrypt::~AES256CBCEncrypt()
{
    memory_cleanse(iv, sizeof(iv));
}

int AES256CBCEncrypt::Encrypt(const unsigned char* data, int size, unsigned char* out) const
{
    return CBCEncrypt(enc, iv, data, size, pad, out);
}

AES256CBCDecrypt::AES256CBCDecrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char ivIn[AES_BLOCKSIZE],
                                   bool padIn)
    : dec(key), pad(padIn)
{
    std::memcpy(iv, ivIn, AES_BLOCKSIZE);
}

AES256CBCDecrypt::~AES256CBCDecrypt()
{
    memory_cleanse(iv, sizeof(iv));
}

int AES256CBCDecrypt::Decrypt(const unsigned char* data, int size, unsigned char* out) const
{
    return CBCDecrypt(dec, iv, data, size, pad, out);
}
