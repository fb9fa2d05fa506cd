// Script verification per input kind, with a signature cache that misses
// (cold) and one that already holds the signature (warm), and the signature
// hashes of a transaction with 1000 inputs.

#include <hash.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sigcache.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

typedef std::vector<unsigned char> valtype;

// Bits 0 to 20 are set except bit 5. Verify passes this one value for every kind, so timings
// differ by script and signature type and not by the rules applied.
constexpr unsigned int STANDARD_FLAGS = 0x1FFFDF;

/** Keeps the verification context alive for the whole run. Signing here
 *  uses the system libsecp256k1 directly, so the process-wide signing
 *  context (which other benchmarks start) is left alone. */
void EnsureVerifyContext()
{
    // A function-local static is built on the first call and destroyed at program exit, so any
    // number of SignedSpend objects share one handle.
    static ECCVerifyHandle handle;
}

/** A DER ECDSA signature with the hash-type byte appended. */
bool SignECDSA(const secp256k1_context* ctx, const unsigned char* secret, const uint256& hash, valtype& sig)
{
    secp256k1_ecdsa_signature s;
    // The null nonce function selects libsecp256k1's deterministic default, so the same key and
    // hash give the same signature on every run.
    if (!secp256k1_ecdsa_sign(ctx, &s, hash.begin(), secret, nullptr, nullptr)) return false;
    // 72 bytes is the longest DER form: a 2-byte header and two integers of at most 2 + 33 bytes.
    // `len` goes in as the capacity and comes back as the bytes written, so a 70-byte encoding
    // ends as 71 bytes with the hash type.
    sig.resize(72);
    size_t len = sig.size();
    if (!secp256k1_ecdsa_signature_serialize_der(ctx, sig.data(), &len, &s)) return false;
    sig.resize(len);
    sig.push_back(SIGHASH_ALL);
    return true;
}

/** Looks signatures up in a cache before verifying them, as block
 *  validation does; `store` records verified ones. */
class CachingChecker : public TransactionSignatureChecker
{
public:
    CachingChecker(const CTransaction* tx, unsigned int nIn, CAmount amount, const PrecomputedTransactionData& txdata,
                   CSignatureCache& cache, bool store)
        : TransactionSignatureChecker(tx, nIn, amount, txdata), m_cache(cache), m_store(store)
    {
    }

protected:
    // The signature hash is already computed when this is called, so a cache hit saves only the
    // curve operation. The script run and the hashing are still paid for in the warm benchmarks.
    bool VerifyECDSASignature(const valtype& sig, const CPubKey& pubkey, const uint256& sighash) const override
    {
        uint256 entry;
        m_cache.ComputeEntryECDSA(entry, sighash, sig, Span<const unsigned char>(pubkey.begin(), pubkey.end()));
        // The second argument is the reverse of `m_store`: a storing checker passes false, because
        // the entry it recorded has to be found again by later passes.
        if (m_cache.Get(entry, !m_store)) return true;
        if (!TransactionSignatureChecker::VerifyECDSASignature(sig, pubkey, sighash)) return false;
        // Reached only after the base class accepted the signature, so a failed one is never
        // recorded as valid.
        if (m_store) m_cache.Set(entry);
        return true;
    }
    bool VerifySchnorrSignature(Span<const unsigned char> sig, const XOnlyPubKey& pubkey,
                                const uint256& sighash) const override
    {
        uint256 entry;
        m_cache.ComputeEntrySchnorr(entry, sighash, sig, Span<const unsigned char>(pubkey.begin(), pubkey.end()));
        if (m_cache.Get(entry, !m_store)) return true;
        if (!TransactionSignatureChecker::VerifySchnorrSignature(sig, pubkey, sighash)) return false;
        if (m_store) m_cache.Set(entry);
        return true;
    }

private:
    // Held by reference: the caller owns the cache and must keep it alive longer than the checker,
    // which Verify creates for a single call.
    CSignatureCache& m_cache;
    bool m_store;
};

enum class Kind { P2PKH, P2WPKH, P2TR_KEY };

/** A signed one-input spend of the given kind. */
struct SignedSpend {
    CScript spk;
    CAmount amount = 50000;
    CMutableTransaction credit;
    std::unique_ptr<CTransaction> tx;
    PrecomputedTransactionData txdata;

    // Builds the output to spend, signs a transaction spending it, then freezes that transaction
    // and precomputes its hashes for Verify. Throws if a checked signing step fails, so a
    // benchmark never times a half-built spend.
    explicit SignedSpend(Kind kind)
    {
        EnsureVerifyContext();
        unsigned char secret[32];
        for (int i = 0; i < 32; ++i) secret[i] = static_cast<unsigned char>(i + 1);
        secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
        secp256k1_pubkey ecpub;
        // `ok` gathers the results; once it is false the `&&` chains skip the later fallible
        // calls, and the one check at the end reports it.
        bool ok = secp256k1_ec_pubkey_create(ctx, &ecpub, secret);
        valtype pubv(33);
        size_t publen = pubv.size();
        ok = ok && secp256k1_ec_pubkey_serialize(ctx, pubv.data(), &publen, &ecpub, SECP256K1_EC_COMPRESSED);
        const uint160 h = Hash160(pubv);
        const valtype hv(h.begin(), h.end());
        // Serves twice: as the output script of the P2PKH kind, and as the script code that a
        // P2WPKH signature commits to.
        const CScript p2pkh = CScript() << OP_DUP << OP_HASH160 << hv << OP_EQUALVERIFY << OP_CHECKSIG;

        secp256k1_keypair keypair;
        ok = ok && secp256k1_keypair_create(ctx, &keypair, secret);
        secp256k1_xonly_pubkey xpub;
        // The x-only key goes into the output without a Taproot tweak, so the untweaked `keypair`
        // can sign for the key path directly.
        ok = ok && secp256k1_keypair_xonly_pub(ctx, &xpub, nullptr, &keypair);
        valtype xonly(32);
        secp256k1_xonly_pubkey_serialize(ctx, xonly.data(), &xpub);

        switch (kind) {
        case Kind::P2PKH: spk = p2pkh; break;
        case Kind::P2WPKH: spk = CScript() << OP_0 << hv; break;
        case Kind::P2TR_KEY: spk = CScript() << OP_1 << xonly; break;
        }

        credit.vin.resize(1);
        credit.vout.emplace_back(amount, spk);
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        mtx.vin.emplace_back(COutPoint(credit.GetHash(), 0));
        mtx.vout.emplace_back(amount - 1000, CScript() << OP_1);
        // Init below runs before any signature exists, so witness kinds get a non-empty witness
        // first. The signature hashes do not cover the signature in the witness, so replacing it
        // afterwards leaves them valid.
        if (kind != Kind::P2PKH) mtx.vin[0].scriptWitness.stack = {{0}};
        PrecomputedTransactionData signing;
        signing.Init(mtx, {credit.vout[0]});

        valtype sig;
        switch (kind) {
        case Kind::P2PKH:
            ok = ok && SignECDSA(ctx, secret, SignatureHash(spk, mtx, 0, SIGHASH_ALL, amount, SigVersion::BASE), sig);
            // The signature is pushed first and the key last, since OP_DUP and OP_HASH160 work on
            // the key at the top of the stack. The P2WPKH witness keeps the same order.
            mtx.vin[0].scriptSig = CScript() << sig << pubv;
            break;
        case Kind::P2WPKH:
            // Version 0 hashing takes the P2PKH-shaped script here, not `spk`, and also commits to
            // `amount`, so Verify must be given the same amount.
            ok = ok && SignECDSA(ctx, secret, SignatureHash(p2pkh, mtx, 0, SIGHASH_ALL, amount, SigVersion::WITNESS_V0),
                                 sig);
            mtx.vin[0].scriptWitness.stack = {sig, pubv};
            break;
        case Kind::P2TR_KEY: {
            ScriptExecutionData execdata;
            // The Taproot hash commits to whether an annex is present, so that state has to be set
            // before hashing.
            execdata.m_annex_init = true;
            execdata.m_annex_present = false;
            uint256 hash;
            ok = ok && SignatureHashSchnorr(hash, execdata, mtx, 0, SIGHASH_DEFAULT, SigVersion::TAPROOT, signing);
            // With SIGHASH_DEFAULT the signature is exactly 64 bytes and no hash-type byte is
            // appended, unlike the ECDSA kinds.
            sig.resize(64);
            unsigned char aux[32] = {0};
            ok = ok && secp256k1_schnorrsig_sign32(ctx, sig.data(), hash.begin(), &keypair, aux);
            mtx.vin[0].scriptWitness.stack = {sig};
            break;
        }
        }
        // Freed before the check below, so the throwing path releases the context too.
        secp256k1_context_destroy(ctx);
        if (!ok) throw std::runtime_error("bench setup: signing failed");
        // Made only now because a CTransaction cannot be changed once built; the signature must
        // already be in place.
        tx = std::make_unique<CTransaction>(mtx);
        txdata.Init(*tx, {credit.vout[0]});
    }

    bool Verify(CSignatureCache& cache, bool store) const
    {
        const CTxIn& in = tx->vin[0];
        return VerifyScript(in.scriptSig, spk, &in.scriptWitness, STANDARD_FLAGS,
                            CachingChecker(tx.get(), 0, amount, txdata, cache, store));
    }
};

void VerifyCold(benchmark::State& state, Kind kind)
{
    const SignedSpend spend(kind);
    CSignatureCache cache;
    cache.setup_bytes(1 << 20);
    // Checked once outside the timed loop; an error set here keeps the loop from running. Passing
    // false leaves the cache empty.
    if (!spend.Verify(cache, /*store=*/false)) state.SkipWithError("spend does not verify");
    for (auto _ : state) {
        // Nothing is stored, so every run verifies.
        benchmark::DoNotOptimize(spend.Verify(cache, /*store=*/false));
    }
}

void VerifyWarm(benchmark::State& state, Kind kind)
{
    const SignedSpend spend(kind);
    CSignatureCache cache;
    cache.setup_bytes(1 << 20);
    // This untimed call verifies the signature and fills the cache, so the timed passes find it
    // there.
    if (!spend.Verify(cache, /*store=*/true)) state.SkipWithError("spend does not verify");
    for (auto _ : state) {
        benchmark::DoNotOptimize(spend.Verify(cache, /*store=*/true));
    }
}

BENCHMARK_CAPTURE(VerifyCold, p2pkh, Kind::P2PKH);
BENCHMARK_CAPTURE(VerifyWarm, p2pkh, Kind::P2PKH);
BENCHMARK_CAPTURE(VerifyCold, p2wpkh, Kind::P2WPKH);
BENCHMARK_CAPTURE(VerifyWarm, p2wpkh, Kind::P2WPKH);
BENCHMARK_CAPTURE(VerifyCold, p2tr_keypath, Kind::P2TR_KEY);
BENCHMARK_CAPTURE(VerifyWarm, p2tr_keypath, Kind::P2TR_KEY);

/** A transaction with 1000 inputs and two outputs, every input a witness
 *  spend of a Taproot output. */
struct BigTransaction {
    CMutableTransaction tx;
    std::vector<CTxOut> spent;
    PrecomputedTransactionData txdata;
    BigTransaction()
    {
        tx.nVersion = 2;
        for (uint32_t i = 0; i < 1000; ++i) {
            // All inputs name the same transaction id and differ by index, which keeps the
            // outpoints distinct.
            tx.vin.emplace_back(COutPoint(uint256::ONE, i));
            tx.vin.back().scriptWitness.stack = {valtype(64, 1)};
            // Amounts run from 1000 to 1999, while the key byte wraps at 256: input 500 gets 244.
            // The keys and signatures are filler, as these benchmarks only hash.
            spent.emplace_back(1000 + i, CScript() << OP_1 << valtype(32, static_cast<unsigned char>(i)));
        }
        tx.vout.emplace_back(1, CScript() << OP_1);
        tx.vout.emplace_back(2, CScript() << OP_2);
        // Init is given a copy to consume, so `spent` stays intact for PrecomputeTaproot1000.
        std::vector<CTxOut> copy = spent;
        txdata.Init(tx, std::move(copy));
    }
};

const CScript kScriptCode = CScript() << OP_DUP << OP_HASH160 << valtype(20, 7) << OP_EQUALVERIFY << OP_CHECKSIG;

void SigHashLegacy1000(benchmark::State& state)
{
    const BigTransaction big;
    for (auto _ : state) {
        // Nothing is shared between legacy hashes: each call serializes all inputs, about 41 bytes
        // apiece, so roughly 41 kB is hashed for one signature.
        benchmark::DoNotOptimize(SignatureHash(kScriptCode, big.tx, 500, SIGHASH_ALL, 0, SigVersion::BASE));
    }
}
BENCHMARK(SigHashLegacy1000);

void SigHashWitnessV0Uncached1000(benchmark::State& state)
{
    const BigTransaction big;
    for (auto _ : state) {
        // No precomputed data is passed, so each call hashes the 36,000 bytes of outpoints and
        // 4,000 bytes of sequences again.
        benchmark::DoNotOptimize(SignatureHash(kScriptCode, big.tx, 500, SIGHASH_ALL, 1000, SigVersion::WITNESS_V0));
    }
}
BENCHMARK(SigHashWitnessV0Uncached1000);

void SigHashTaproot1000(benchmark::State& state)
{
    const BigTransaction big;
    ScriptExecutionData execdata;
    execdata.m_annex_init = true;
    execdata.m_annex_present = false;
    for (auto _ : state) {
        uint256 h;
        // `big.txdata` supplies the digests over all inputs, so the work per call does not grow
        // with their number.
        benchmark::DoNotOptimize(
            SignatureHashSchnorr(h, execdata, big.tx, 500, SIGHASH_DEFAULT, SigVersion::TAPROOT, big.txdata));
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(SigHashTaproot1000);

/** The shared digests of the 1000-input transaction, computed once per
 *  transaction before its inputs are checked. */
void PrecomputeTaproot1000(benchmark::State& state)
{
    const BigTransaction big;
    for (auto _ : state) {
        // A new object per pass makes Init compute every digest again. The copy of the spent
        // outputs is part of the measured time.
        PrecomputedTransactionData txdata;
        std::vector<CTxOut> copy = big.spent;
        txdata.Init(big.tx, std::move(copy));
        benchmark::DoNotOptimize(txdata.m_prevouts_single_hash);
    }
}
BENCHMARK(PrecomputeTaproot1000);

}  // namespace
