// Public-key arithmetic (PublicKeys: k*G, P*k, P/k, sums and differences of
// points) and the secret-scalar builder SecretKeys (sums and products modulo
// the curve order).
//
// Failures raise CryptoException. Secret temporaries are wiped when released.
//
// Thread safety: PublicKeys is stateless and takes its unit's reader guard per
// curve call; a SecretKeys builder belongs to one thread.
#ifndef QRV_LIBMW_MW_CRYPTO_KEYS_H_
#define QRV_LIBMW_MW_CRYPTO_KEYS_H_

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>

#include <vector>

class PublicKeys
{
public:
    // privateKey*G; refuses a key of 0 or >= n.
    static PublicKey Calculate(const BigInt<32>& privateKey);
    // The commitment's point as a key (a commitment is public: its point is
    // found and remembered in PointCache).
    static PublicKey Convert(const Commitment& commitment);
    // public_key*mul; refuses a factor of 0 or >= n.
    static PublicKey MultiplyKey(const PublicKey& public_key, const SecretKey& mul);
    // public_key*div^-1.
    static PublicKey DivideKey(const PublicKey& public_key, const SecretKey& div);
    // sum(publicKeys) - sum(subtract); refuses a sum at infinity.
    static PublicKey Add(const std::vector<PublicKey>& publicKeys, const std::vector<PublicKey>& subtract);
    // public_key*mul + add, as public_key.Mul(mul).Add(add) gives it and
    // with its refusals, for keys that are public (the key a kernel's or an
    // input's signature is checked under): the two keys' points are found
    // where a block's other checks parsed them (PointCache), and the result's
    // point is remembered for the signature's check.
    static PublicKey MulAddPublic(const PublicKey& public_key, const SecretKey& mul, const PublicKey& add);
};

class SecretKeys
{
public:
    // A builder holding a copy of key; refuses a key of 0 or >= n.
    static SecretKeys From(const SecretKey& key);

    // m_key = m_key + add mod n; refuses add >= n and a zero sum.
    SecretKeys& Add(const SecretKey& add);
    // m_key = m_key * mul mod n; refuses a factor of 0 or >= n.
    SecretKeys& Mul(const SecretKey& mul);
    const SecretKey& Total() const { return m_key; }

private:
    explicit SecretKeys(const SecretKey& key) : m_key(key) {}

    SecretKey m_key;
};

#endif  // QRV_LIBMW_MW_CRYPTO_KEYS_H_
