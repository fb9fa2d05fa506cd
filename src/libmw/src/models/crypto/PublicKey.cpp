/*
 * Does arithmetic on public keys by passing each operation to PublicKeys; secret keys given to Add
 * and Sub are first turned into their public points. Results are new keys and the operands stay
 * unchanged.
 */
#include <mw/models/crypto/PublicKey.h>

#include <hash.h>
#include <mw/crypto/Keys.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/SecretKey.h>
#include <pubkey.h>

PublicKey PublicKey::From(const SecretKey& key) { return PublicKeys::Calculate(key.GetBigInt()); }

PublicKey PublicKey::From(const Commitment& commitment) { return PublicKeys::Convert(commitment); }

PublicKey PublicKey::Random()
{
    const SecretKey key = SecretKey::Random();
    return PublicKeys::Calculate(key.GetBigInt());
}

PublicKey PublicKey::Mul(const SecretKey& mul) const { return PublicKeys::MultiplyKey(*this, mul); }

PublicKey PublicKey::Div(const SecretKey& div) const { return PublicKeys::DivideKey(*this, div); }

PublicKey PublicKey::Add(const SecretKey& add) const { return PublicKeys::Add({*this, PublicKey::From(add)}, {}); }

PublicKey PublicKey::Add(const PublicKey& add) const { return PublicKeys::Add({*this, add}, {}); }

// The second list holds the keys to take away, so this gives this key minus sub*G.
PublicKey PublicKey::Sub(const SecretKey& sub) const { return PublicKeys::Add({*this}, {PublicKey::From(sub)}); }

PublicKey PublicKey::Sub(const PublicKey& sub) const { return PublicKeys::Add({*this}, {sub}); }

CKeyID PublicKey::GetID() const { return CKeyID(Hash160(vec())); }
