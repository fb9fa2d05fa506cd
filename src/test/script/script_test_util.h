// Helpers of the script tests: the crediting and spending transaction pair
// that a script check runs against, keys for ECDSA and BIP340 signatures,
// and the key contexts the checks need.
#ifndef QRV_TEST_SCRIPT_SCRIPT_TEST_UTIL_H_
#define QRV_TEST_SCRIPT_SCRIPT_TEST_UTIL_H_

#include <core_io.h>
#include <hash.h>
#include <key.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace script_test {

typedef std::vector<unsigned char> valtype;

/** Starts the signing context and holds a verification handle for the
 *  whole test binary. */
class KeyEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ECC_Start();
        m_handle = std::make_unique<ECCVerifyHandle>();
    }
    void TearDown() override
    {
        m_handle.reset();
        ECC_Stop();
    }

private:
    std::unique_ptr<ECCVerifyHandle> m_handle;
};

/** A transaction whose single output carries `scriptPubKey`. */
inline CMutableTransaction BuildCreditingTransaction(const CScript& scriptPubKey, CAmount nValue = 0)
{
    CMutableTransaction txCredit;
    txCredit.nVersion = 1;
    txCredit.nLockTime = 0;
    txCredit.vin.resize(1);
    txCredit.vout.resize(1);
    txCredit.vin[0].prevout.SetNull();
    txCredit.vin[0].scriptSig = CScript() << CScriptNum(0) << CScriptNum(0);
    txCredit.vin[0].nSequence = CTxIn::SEQUENCE_FINAL;
    txCredit.vout[0].scriptPubKey = scriptPubKey;
    txCredit.vout[0].nValue = nValue;
    return txCredit;
}

/** A transaction spending output 0 of `txCredit` with the given scripts. */
inline CMutableTransaction BuildSpendingTransaction(const CScript& scriptSig, const CScriptWitness& scriptWitness,
                                                    const CTransaction& txCredit)
{
    CMutableTransaction txSpend;
    txSpend.nVersion = 1;
    txSpend.nLockTime = 0;
    txSpend.vin.resize(1);
    txSpend.vout.resize(1);
    txSpend.vin[0].scriptWitness = scriptWitness;
    txSpend.vin[0].prevout.hash = txCredit.GetHash();
    txSpend.vin[0].prevout.n = 0;
    txSpend.vin[0].scriptSig = scriptSig;
    txSpend.vin[0].nSequence = CTxIn::SEQUENCE_FINAL;
    txSpend.vout[0].scriptPubKey = CScript();
    txSpend.vout[0].nValue = txCredit.vout[0].nValue;
    return txSpend;
}

/** A key with fixed secret bytes (deterministic tests). */
inline CKey KeyFromByte(unsigned char b, bool compressed = true)
{
    unsigned char secret[32] = {0};
    secret[31] = b;
    secret[0] = 0x42;
    CKey key;
    key.Set(secret, secret + 32, compressed);
    return key;
}

/** An ECDSA signature with its hash-type byte for input `nIn`. */
inline valtype SignECDSA(const CKey& key, const CScript& scriptCode, const CMutableTransaction& tx, unsigned int nIn,
                         int nHashType, CAmount amount, SigVersion sigversion)
{
    const uint256 hash = SignatureHash(scriptCode, tx, nIn, nHashType, amount, sigversion);
    valtype sig;
    EXPECT_TRUE(key.Sign(hash, sig));
    sig.push_back(static_cast<unsigned char>(nHashType));
    return sig;
}

/** A BIP340 key pair made with the system libsecp256k1 directly. */
class SchnorrKey
{
public:
    explicit SchnorrKey(unsigned char b)
    {
        m_ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
        unsigned char secret[32] = {0};
        secret[0] = 0x17;
        secret[31] = b;
        EXPECT_TRUE(secp256k1_keypair_create(m_ctx, &m_keypair, secret));
    }
    ~SchnorrKey() { secp256k1_context_destroy(m_ctx); }
    SchnorrKey(const SchnorrKey&) = delete;
    SchnorrKey& operator=(const SchnorrKey&) = delete;

    valtype XOnly() const
    {
        secp256k1_xonly_pubkey pub;
        EXPECT_TRUE(secp256k1_keypair_xonly_pub(m_ctx, &pub, nullptr, &m_keypair));
        valtype out(32);
        EXPECT_TRUE(secp256k1_xonly_pubkey_serialize(m_ctx, out.data(), &pub));
        return out;
    }

    /** Tweaks the pair by `tweak` (the Taproot output key); returns the
     *  parity of the tweaked key's y. */
    int Tweak(const uint256& tweak)
    {
        EXPECT_TRUE(secp256k1_keypair_xonly_tweak_add(m_ctx, &m_keypair, tweak.begin()));
        secp256k1_xonly_pubkey pub;
        int parity = 0;
        EXPECT_TRUE(secp256k1_keypair_xonly_pub(m_ctx, &pub, &parity, &m_keypair));
        return parity;
    }

    valtype Sign(const uint256& msg) const
    {
        valtype sig(64);
        unsigned char aux[32] = {0};
        EXPECT_TRUE(secp256k1_schnorrsig_sign32(m_ctx, sig.data(), msg.begin(), &m_keypair, aux));
        return sig;
    }

private:
    secp256k1_context* m_ctx;
    secp256k1_keypair m_keypair;
};

inline valtype Bytes(const std::string& hex) { return ParseHex(hex); }

inline std::string ErrName(ScriptError e) { return ScriptErrorString(e); }

}  // namespace script_test

#endif  // QRV_TEST_SCRIPT_SCRIPT_TEST_UTIL_H_
