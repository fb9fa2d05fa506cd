// Script signing: turns a transparent output script into the input script
// and witness that spend it, through the pay-to-script-hash and version-0
// witness layers, and records in a SignatureData what was found, made or is
// still missing. Also extracts such a record from an existing input, merges
// records of one input, and signs whole transactions.
//
// Placeholder creators make well-formed dummy signatures of fixed size, so
// the same machinery decides solvability and estimates input sizes.
//
// Thread safety: no shared state besides constant dummy objects; callers
// hold whatever lock their signing provider needs.
#ifndef QRV_SCRIPT_SIGN_H_
#define QRV_SCRIPT_SIGN_H_

#include <amount.h>
#include <coins.h>
#include <pubkey.h>
#include <script/address.h>
#include <script/interpreter.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <uint256.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class CKey;
struct CMutableTransaction;
class CTransaction;
class CTxIn;
class CTxOut;

/** Makes signatures for one input. */
class BaseSignatureCreator
{
public:
    virtual ~BaseSignatureCreator() = default;
    virtual const BaseSignatureChecker& Checker() const = 0;

    /** Makes the signature (with its hash-type byte) of `keyid` over the
     *  input, using `scriptCode` as the code being signed. */
    virtual bool CreateSig(const SigningProvider& provider, std::vector<unsigned char>& vchSig, const CKeyID& keyid,
                           const CScript& scriptCode, SigVersion sigversion) const = 0;
};

/** Signs input `nIn` of a mutable transaction, which must outlive it. */
class MutableTransactionSignatureCreator : public BaseSignatureCreator
{
    const CMutableTransaction* txTo;
    unsigned int nIn;
    int nHashType;
    CAmount amount;
    const MutableTransactionSignatureChecker checker;

public:
    MutableTransactionSignatureCreator(const CMutableTransaction* txToIn, unsigned int nInIn, const CAmount& amountIn,
                                       int nHashTypeIn = SIGHASH_ALL);
    const BaseSignatureChecker& Checker() const override { return checker; }
    bool CreateSig(const SigningProvider& provider, std::vector<unsigned char>& vchSig, const CKeyID& keyid,
                   const CScript& scriptCode, SigVersion sigversion) const override;
};

/** Placeholder signatures of 71 bytes (solvability) and 72 bytes (the
 *  largest a real signature can be, for size estimates). */
extern const BaseSignatureCreator& DUMMY_SIGNATURE_CREATOR;
extern const BaseSignatureCreator& DUMMY_MAXIMUM_SIGNATURE_CREATOR;

using SigPair = std::pair<CPubKey, std::vector<unsigned char>>;

/** Progress of signing one input, with what was found or is missing. */
struct SignatureData {
    bool complete = false; //!< scriptSig and scriptWitness spend the output and verified
    bool witness = false;  //!< a version-0 witness layer was reached
    CScript scriptSig;
    CScript redeem_script;
    CScript witness_script;
    CScriptWitness scriptWitness;
    std::map<CKeyID, SigPair> signatures;
    std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>> misc_pubkeys;
    std::vector<CKeyID> missing_pubkeys;
    std::vector<CKeyID> missing_sigs;
    uint160 missing_redeem_script;
    uint256 missing_witness_script;

    SignatureData() = default;
    explicit SignatureData(const CScript& script) : scriptSig(script) {}

    /** Merges a record of the same input: a complete record wins whole;
     *  otherwise missing scripts and signatures of new keys are added. */
    void MergeSignatureData(SignatureData sigdata);
};

/** Signs as much of the spend of `scriptPubKey` as possible; returns
 *  `sigdata.complete`. Leaves a complete record untouched. */
bool ProduceSignature(const SigningProvider& provider, const BaseSignatureCreator& creator,
                      const CScript& scriptPubKey, SignatureData& sigdata);

/** Copies scriptSig and scriptWitness into the input. */
void UpdateInput(CTxIn& input, const SignatureData& data);

/** Signs input `nIn` of `txTo` spending `fromPubKey` worth `amount`.
 *  REQUIRES: nIn < txTo.vin.size(). */
bool SignSignature(const SigningProvider& provider, const CScript& fromPubKey, CMutableTransaction& txTo,
                   unsigned int nIn, const CAmount& amount, int nHashType);
/** The same, the spent output taken from `txFrom`.
 *  REQUIRES: the input's prevout.n is an output of txFrom. */
bool SignSignature(const SigningProvider& provider, const CTransaction& txFrom, CMutableTransaction& txTo,
                   unsigned int nIn, int nHashType);

/** The record that input `nIn` of `tx` already holds: its scripts and every
 *  valid signature in it. REQUIRES: nIn < tx.vin.size(). */
SignatureData DataFromTransaction(const CMutableTransaction& tx, unsigned int nIn, const CTxOut& txout);

/** Whether the provider knows enough to spend to `dest`: every key and
 *  script for a script; the spend key's private key for a stealth address. */
bool IsSolvable(const SigningProvider& provider, const DestinationAddr& dest);

/** Whether `script` is a witness program (or a script hash of one that the
 *  provider knows). */
bool IsSegWitOutput(const SigningProvider& provider, const CScript& script);

/** Signs every transparent input of `mtx` against the coins it spends.
 *  Returns whether `input_errors` ends up empty. */
bool SignTransaction(CMutableTransaction& mtx, const SigningProvider* keystore, const std::map<COutPoint, Coin>& coins,
                     int nHashType, std::map<int, std::string>& input_errors);

#endif  // QRV_SCRIPT_SIGN_H_
