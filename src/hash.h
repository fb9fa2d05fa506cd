// Hash writers and fixed hash helpers.
//
// Identifiers are hashes of serializations: an object is serialized straight
// into a CHashWriter, a stream that feeds each byte to SHA-256, instead of
// into a buffer. CHashVerifier does the same for reading, so a file's
// trailing checksum can be checked after parsing. Beside them: double
// SHA-256 and HASH160 of byte ranges, the BIP340 tagged-hash writer, 32-bit
// MurmurHash3 for bloom filters and the BIP32 child-derivation hash.
//
// Thread safety: the hashers and writers are plain values used by one thread
// at a time; the free functions are stateless.
#ifndef QRV_HASH_H_
#define QRV_HASH_H_

#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <prevector.h>
#include <serialize.h>
#include <span.h>
#include <uint256.h>
#include <version.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

typedef uint256 ChainCode;

// Double SHA-256.
class CHash256
{
private:
    CSHA256 sha;

public:
    static constexpr size_t OUTPUT_SIZE = CSHA256::OUTPUT_SIZE;

    // REQUIRES: output.size() == OUTPUT_SIZE.
    void Finalize(Span<unsigned char> output)
    {
        assert(output.size() == OUTPUT_SIZE);
        unsigned char buf[CSHA256::OUTPUT_SIZE];
        sha.Finalize(buf);
        sha.Reset().Write(buf, CSHA256::OUTPUT_SIZE).Finalize(output.data());
    }

    CHash256& Write(Span<const unsigned char> input)
    {
        sha.Write(input.data(), input.size());
        return *this;
    }

    CHash256& Reset()
    {
        sha.Reset();
        return *this;
    }
};

// RIPEMD-160 of SHA-256 (HASH160).
class CHash160
{
private:
    CSHA256 sha;

public:
    static constexpr size_t OUTPUT_SIZE = CRIPEMD160::OUTPUT_SIZE;

    // REQUIRES: output.size() == OUTPUT_SIZE.
    void Finalize(Span<unsigned char> output)
    {
        assert(output.size() == OUTPUT_SIZE);
        unsigned char buf[CSHA256::OUTPUT_SIZE];
        sha.Finalize(buf);
        CRIPEMD160().Write(buf, CSHA256::OUTPUT_SIZE).Finalize(output.data());
    }

    CHash160& Write(Span<const unsigned char> input)
    {
        sha.Write(input.data(), input.size());
        return *this;
    }

    CHash160& Reset()
    {
        sha.Reset();
        return *this;
    }
};

// Double SHA-256 of the bytes of a byte container or span.
template <typename T>
inline uint256 Hash(const T& in1)
{
    uint256 result;
    CHash256().Write(MakeUCharSpan(in1)).Finalize(result);
    return result;
}

// Double SHA-256 of the concatenation of two byte containers (two uint256
// for merkle nodes).
template <typename T1, typename T2>
inline uint256 Hash(const T1& in1, const T2& in2)
{
    uint256 result;
    CHash256().Write(MakeUCharSpan(in1)).Write(MakeUCharSpan(in2)).Finalize(result);
    return result;
}

// HASH160 of the bytes of a byte container or span (a script included).
template <typename T1>
inline uint160 Hash160(const T1& in1)
{
    uint160 result;
    CHash160().Write(MakeUCharSpan(in1)).Finalize(result);
    return result;
}

// A serialization stream that hashes what is written to it. One writer
// yields one result: after GetHash, GetSHA256 or GetCheapHash it is spent.
class CHashWriter
{
private:
    CSHA256 ctx;

    const int nType;
    const int nVersion;

public:
    CHashWriter(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn) {}

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

    void write(const char* pch, size_t size)
    {
        ctx.Write(reinterpret_cast<const unsigned char*>(pch), size);
    }

    // Double SHA-256 of everything written.
    uint256 GetHash()
    {
        uint256 result;
        ctx.Finalize(result.begin());
        ctx.Reset().Write(result.begin(), CSHA256::OUTPUT_SIZE).Finalize(result.begin());
        return result;
    }

    // Single SHA-256 of everything written.
    uint256 GetSHA256()
    {
        uint256 result;
        ctx.Finalize(result.begin());
        return result;
    }

    // The first 8 bytes of GetHash(), little-endian.
    inline uint64_t GetCheapHash()
    {
        uint256 result = GetHash();
        return result.GetUint64(0);
    }

    template <typename T>
    CHashWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }
};

// Reads from `source` and hashes every byte read or skipped; compare
// GetHash() with the checksum stored after the data. Source failures
// propagate unchanged, with the hash covering the bytes read before them.
template <typename Source>
class CHashVerifier : public CHashWriter
{
private:
    Source* source;

public:
    // REQUIRES: source outlives the verifier.
    explicit CHashVerifier(Source* source_) : CHashWriter(source_->GetType(), source_->GetVersion()), source(source_) {}

    void read(char* pch, size_t nSize)
    {
        source->read(pch, nSize);
        this->write(pch, nSize);
    }

    // Skipped bytes still count towards the hash; they pass through a fixed
    // buffer, so skipping a large region allocates nothing.
    void ignore(size_t nSize)
    {
        char data[1024];
        while (nSize > 0) {
            size_t now = std::min<size_t>(nSize, 1024);
            read(data, now);
            nSize -= now;
        }
    }

    template <typename T>
    CHashVerifier<Source>& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }
};

// Double SHA-256 of an object's serialization.
template <typename T>
uint256 SerializeHash(const T& obj, int nType = SER_GETHASH, int nVersion = PROTOCOL_VERSION)
{
    CHashWriter ss(nType, nVersion);
    ss << obj;
    return ss.GetHash();
}

// Single SHA-256 of the 32 bytes of a uint256.
uint256 SHA256Uint256(const uint256& input);

// 32-bit MurmurHash3 (x86 variant) of `vDataToHash` with seed `nHashSeed`.
unsigned int MurmurHash3(unsigned int nHashSeed, Span<const unsigned char> vDataToHash);

// HMAC-SHA512 keyed with the chain code over header || data (32 bytes) ||
// nChild (big-endian): the BIP32 child-derivation hash, into output[64].
void BIP32Hash(const ChainCode& chainCode, unsigned int nChild, unsigned char header, const unsigned char data[32], unsigned char output[64]);

// A writer that has absorbed SHA-256(tag) twice (BIP340 tagged hash): write
// the message and take GetSHA256(). Copy a prepared writer per use.
CHashWriter TaggedHash(const std::string& tag);

#endif  // QRV_HASH_H_
