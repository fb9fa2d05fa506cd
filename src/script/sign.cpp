/*
 * Builds the scriptSig and witness that spend an output, and recovers signatures from partly
 * signed inputs. ProduceSignature drives the work: SignStep solves one script layer at a time, a
 * creator supplies the signatures, and the assembled input must pass VerifyScript to count as
 * complete. SignatureData carries scripts, signatures by key ID and notes of what was missing
 * between steps and signers. SignTransaction runs the cycle over a transaction's inputs: read back
 * old signatures, produce, store, verify. Placeholder creators take the same path without private
 * keys, which is how IsSolvable tests a script.
 */
#include <script/sign.h>

#include <crypto/ripemd160.h>
#include <key.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <script/script_error.h>
#include <util/check.h>

#include <boost/variant/get.hpp>

#include <algorithm>

using valtype = std::vector<unsigned char>;

// Keeps the pointer, not a copy, so the transaction must outlive the creator. The checker is
// initialised from the members txTo and nIn, which therefore have to be declared before it in the
// class.
MutableTransactionSignatureCreator::MutableTransactionSignatureCreator(const CMutableTransaction* txToIn, unsigned int nInIn,
                                                                       const CAmount& amountIn, int nHashTypeIn)
    : txTo(txToIn), nIn(nInIn), nHashType(nHashTypeIn), amount(amountIn), checker(txTo, nIn, amountIn)
{
}

bool MutableTransactionSignatureCreator::CreateSig(const SigningProvider& provider, std::vector<unsigned char>& vchSig,
                                                   const CKeyID& address, const CScript& scriptCode,
                                                   SigVersion sigversion) const
{
    CKey key;
    if (!provider.GetKey(address, key)) return false;

    // Witness scripts refuse uncompressed keys under the standard flags.
    if (sigversion == SigVersion::WITNESS_V0 && !key.IsCompressed()) return false;

    // For version 0 witness scripts the hash commits to the amount, so a wrong amount gives a
    // signature that does not verify. Legacy hashes leave the amount out.
    const uint256 hash = SignatureHash(scriptCode, *txTo, nIn, nHashType, amount, sigversion);
    if (!key.Sign(hash, vchSig)) return false;
    // The verifier reads the hash type from the last byte to rebuild the same hash. Only the low 8
    // bits survive: SIGHASH_ALL with SIGHASH_ANYONECANPAY is appended as 0x81.
    vchSig.push_back(static_cast<unsigned char>(nHashType));
    return true;
}

namespace {

/** Accepts every ECDSA signature; everything else fails as in the base. */
class DummySignatureChecker final : public BaseSignatureChecker
{
public:
    DummySignatureChecker() = default;
    bool CheckECDSASignature(const std::vector<unsigned char>& scriptSig, const std::vector<unsigned char>& vchPubKey,
                             const CScript& scriptCode, SigVersion sigversion) const override
    {
        return true;
    }
};
// Shared by the placeholder creators and by IsSolvable. It adds no fields of its own, so one
// constant object serves all of them.
const DummySignatureChecker DUMMY_CHECKER;

// Makes signatures of a fixed length without asking the provider for a key, so a script can be
// solved, and its input measured, from public data alone.
class DummySignatureCreator final : public BaseSignatureCreator
{
private:
    unsigned char m_r_len;
    unsigned char m_s_len;

public:
    DummySignatureCreator(unsigned char r_len, unsigned char s_len) : m_r_len(r_len), m_s_len(s_len) {}
    const BaseSignatureChecker& Checker() const override { return DUMMY_CHECKER; }
    bool CreateSig(const SigningProvider& provider, std::vector<unsigned char>& vchSig, const CKeyID& keyid,
                   const CScript& scriptCode, SigVersion sigversion) const override
    {
        // A well-formed DER signature whose R and S are 0x01 followed by
        // zeros, with SIGHASH_ALL appended.
        vchSig.assign(m_r_len + m_s_len + 7, 0);
        // With both lengths 32 the result has 71 bytes: the header says 68 (two 2-byte prefixes
        // plus 64), R starts at index 4, the marker and length of S sit at 36 and 37, S starts at
        // 38, and the hash type is at 70.
        vchSig[0] = 0x30;
        vchSig[1] = m_r_len + m_s_len + 4;
        vchSig[2] = 0x02;
        vchSig[3] = m_r_len;
        // A leading 0x01 keeps the number positive and without a needless zero byte in front, as
        // strict DER requires. The same holds for S below.
        vchSig[4] = 0x01;
        vchSig[4 + m_r_len] = 0x02;
        vchSig[5 + m_r_len] = m_s_len;
        vchSig[6 + m_r_len] = 0x01;
        vchSig[6 + m_r_len + m_s_len] = SIGHASH_ALL;
        return true;
    }
};

template <typename M, typename K, typename V>
bool LookupHelper(const M& map, const K& key, V& value)
{
    auto it = map.find(key);
    if (it == map.end()) return false;
    value = it->second;
    return true;
}

// Asks the provider first, then falls back on the scripts in the record. Those are compared by
// hash, so a script that does not belong to this output is not used.
bool GetCScript(const SigningProvider& provider, const SignatureData& sigdata, const CScriptID& scriptid, CScript& script)
{
    if (provider.GetCScript(scriptid, script)) return true;
    // Scripts that came with the input's data (for example from a PSBT).
    if (CScriptID(sigdata.redeem_script) == scriptid) {
        script = sigdata.redeem_script;
        return true;
    }
    // A witness script is looked up by its 160-bit ID as well; SignStep derives that ID from the
    // 32-byte witness program.
    if (CScriptID(sigdata.witness_script) == scriptid) {
        script = sigdata.witness_script;
        return true;
    }
    return false;
}

bool GetPubKey(const SigningProvider& provider, const SignatureData& sigdata, const CKeyID& address, CPubKey& pubkey)
{
    // Keys that came with signatures, then keys met with their origins.
    auto it = sigdata.signatures.find(address);
    if (it != sigdata.signatures.end()) {
        pubkey = it->second.first;
        return true;
    }
    auto pk_it = sigdata.misc_pubkeys.find(address);
    if (pk_it != sigdata.misc_pubkeys.end()) {
        pubkey = pk_it->second.first;
        return true;
    }
    return provider.GetPubKey(address, pubkey);
}

// Reuses a recorded signature for this key if there is one; otherwise asks the creator and records
// the outcome, either the new signature or the key ID as missing. A reused signature is not
// checked here but by the VerifyScript call that ends ProduceSignature.
bool CreateSig(const BaseSignatureCreator& creator, SignatureData& sigdata, const SigningProvider& provider,
               valtype& sig_out, const CPubKey& pubkey, const CScript& scriptcode, SigVersion sigversion)
{
    const CKeyID keyid = pubkey.GetID();
    const auto it = sigdata.signatures.find(keyid);
    if (it != sigdata.signatures.end()) {
        sig_out = it->second.second;
        return true;
    }
    KeyOriginInfo info;
    // Done before signing, so the key's origin is kept even when this provider cannot sign and
    // another signer has to find the key.
    if (provider.GetKeyOrigin(keyid, info)) {
        sigdata.misc_pubkeys.emplace(keyid, std::make_pair(pubkey, std::move(info)));
    }
    if (creator.CreateSig(provider, sig_out, keyid, scriptcode, sigversion)) {
        sigdata.signatures.emplace(keyid, SigPair(pubkey, sig_out));
        return true;
    }
    sigdata.missing_sigs.push_back(keyid);
    return false;
}

/** One solving step: what to push to satisfy `scriptPubKey`, in `ret`. */
bool SignStep(const SigningProvider& provider, const BaseSignatureCreator& creator, const CScript& scriptPubKey,
              std::vector<valtype>& ret, TxoutType& whichTypeRet, SigVersion sigversion, SignatureData& sigdata)
{
    // What ret holds depends on the type: for script hashes the next script to solve, for a
    // witness key hash the 20-byte hash, and otherwise finished stack items in push order.
    CScript scriptRet;
    uint160 h160;
    // ProduceSignature passes the same vector to each step, so items of the previous layer must
    // go. It copies what it needs from result[0] before calling again.
    ret.clear();
    std::vector<valtype> vSolutions;
    whichTypeRet = Solver(scriptPubKey, vSolutions);

    switch (whichTypeRet) {
    case TxoutType::NONSTANDARD:
    case TxoutType::NULL_DATA:
    case TxoutType::WITNESS_V1_TAPROOT:
    case TxoutType::WITNESS_ZODE_PEGIN:
    case TxoutType::WITNESS_ZODE_HOGADDR:
    case TxoutType::WITNESS_UNKNOWN:
        return false;
    case TxoutType::PUBKEY: {
        valtype sig;
        if (!CreateSig(creator, sigdata, provider, sig, CPubKey(vSolutions[0]), scriptPubKey, sigversion)) return false;
        ret.push_back(std::move(sig));
        return true;
    }
    case TxoutType::PUBKEYHASH: {
        const CKeyID keyID = CKeyID(uint160(vSolutions[0]));
        CPubKey pubkey;
        // Without the full public key the script cannot be satisfied, even if the signature could
        // be made, so the key ID is noted for the caller.
        if (!GetPubKey(provider, sigdata, keyID, pubkey)) {
            sigdata.missing_pubkeys.push_back(keyID);
            return false;
        }
        valtype sig;
        if (!CreateSig(creator, sigdata, provider, sig, pubkey, scriptPubKey, sigversion)) return false;
        // The signature goes below the public key, because the script starts by duplicating and
        // hashing the top item.
        ret.push_back(std::move(sig));
        ret.push_back(ToByteVector(pubkey));
        return true;
    }
    case TxoutType::SCRIPTHASH:
        h160 = uint160(vSolutions[0]);
        if (GetCScript(provider, sigdata, CScriptID(ScriptHash(h160)), scriptRet)) {
            ret.emplace_back(scriptRet.begin(), scriptRet.end());
            return true;
        }
        sigdata.missing_redeem_script = h160;
        return false;
    case TxoutType::MULTISIG: {
        // Solver returns the threshold, the keys, then the key count. For 2-of-3 that is 5
        // entries: the threshold 2 at index 0, keys at 1 to 3, and the count at 4, which the loop
        // bound leaves out.
        const size_t required = vSolutions.front()[0];
        ret.emplace_back(); // the extra item that CHECKMULTISIG pops
        for (size_t i = 1; i + 1 < vSolutions.size(); ++i) {
            const CPubKey pubkey(vSolutions[i]);
            // Always try, so that the record learns every signature that can
            // be made, even beyond the threshold.
            valtype sig;
            // CreateSig must stay on the left of the size test. Swapped, the short circuit would
            // skip signing once enough signatures are there, and the record would miss the rest.
            if (CreateSig(creator, sigdata, provider, sig, pubkey, scriptPubKey, sigversion) &&
                ret.size() < required + 1) {
                ret.push_back(std::move(sig));
            }
        }
        // Taken before the padding below, after which the size matches in any case. With one
        // signature for 2-of-3, ret ends as empty, signature, empty, and the step still reports
        // failure.
        const bool ok = ret.size() == required + 1;
        while (ret.size() < required + 1) ret.emplace_back();
        return ok;
    }
    case TxoutType::WITNESS_V0_KEYHASH:
        ret.push_back(vSolutions[0]);
        return true;
    case TxoutType::WITNESS_V0_SCRIPTHASH:
        // The program is the SHA-256 of the script, and a script ID is RIPEMD-160 over SHA-256.
        // Hashing the program once more therefore gives the ID under which the script is stored.
        CRIPEMD160().Write(vSolutions[0].data(), vSolutions[0].size()).Finalize(h160.begin());
        if (GetCScript(provider, sigdata, CScriptID(ScriptHash(h160)), scriptRet)) {
            ret.emplace_back(scriptRet.begin(), scriptRet.end());
            return true;
        }
        // Reports the full 32-byte program rather than the shortened ID used for the lookup.
        sigdata.missing_witness_script = uint256(vSolutions[0]);
        return false;
    }
    return false;
}

// Encodes each item with its shortest push, which the minimal-data rule of the standard flags
// demands. An empty item becomes OP_0, a single byte 5 becomes OP_5 and 0x81, the script number
// -1, becomes OP_1NEGATE. A single zero byte differs from an empty item and is pushed as data.
CScript PushAll(const std::vector<valtype>& values)
{
    CScript result;
    for (const valtype& v : values) {
        if (v.empty()) {
            result << OP_0;
        } else if (v.size() == 1 && v[0] >= 1 && v[0] <= 16) {
            result << CScript::EncodeOP_N(v[0]);
        } else if (v.size() == 1 && v[0] == 0x81) {
            result << OP_1NEGATE;
        } else {
            result << v;
        }
    }
    return result;
}

// The two stacks of an existing input: the items its scriptSig leaves behind and a copy of its
// witness. DataFromTransaction takes items off them without touching the record.
struct Stacks {
    std::vector<valtype> script;
    std::vector<valtype> witness;

    Stacks() = delete;
    Stacks(const Stacks&) = delete;
    explicit Stacks(const SignatureData& data) : witness(data.scriptWitness.stack)
    {
        // The base checker is enough for a scriptSig that only pushes data. The result is not
        // used, so after a failure the stack holds what was pushed up to that point.
        EvalScript(script, data.scriptSig, SCRIPT_VERIFY_STRICTENC, BaseSignatureChecker(), SigVersion::BASE);
    }
};

/** Records every signature that the wrapped checker accepts. */
class SignatureExtractorChecker final : public DeferringSignatureChecker
{
private:
    // A reference to the caller's record, which must outlive the checker. It also lets the const
    // check below add signatures.
    SignatureData& sigdata;

public:
    SignatureExtractorChecker(SignatureData& sigdata, BaseSignatureChecker& checker)
        : DeferringSignatureChecker(checker), sigdata(sigdata) {}

    // Here scriptSig is one signature with its hash type byte, not a whole script. The emplace
    // keeps the first signature recorded for a key, so repeated checks do not replace it.
    bool CheckECDSASignature(const std::vector<unsigned char>& scriptSig, const std::vector<unsigned char>& vchPubKey,
                             const CScript& scriptCode, SigVersion sigversion) const override
    {
        if (m_checker.CheckECDSASignature(scriptSig, vchPubKey, scriptCode, sigversion)) {
            const CPubKey pubkey(vchPubKey);
            sigdata.signatures.emplace(pubkey.GetID(), SigPair(pubkey, scriptSig));
            return true;
        }
        return false;
    }
};

} // namespace

// Binding the temporary to a const reference at namespace scope extends its life to the end of the
// program. This creator yields 71-byte signatures.
const BaseSignatureCreator& DUMMY_SIGNATURE_CREATOR = DummySignatureCreator(32, 32);
// The upper bound, 72 bytes: R may need a 33rd byte when its top bit is set, while a low S fits in
// 32.
const BaseSignatureCreator& DUMMY_MAXIMUM_SIGNATURE_CREATOR = DummySignatureCreator(33, 32);

// Unwraps at most P2SH, then one witness layer, then the inner script. Even when it returns false,
// sigdata holds the partial scriptSig, witness and signatures, so another signer can continue from
// there.
bool ProduceSignature(const SigningProvider& provider, const BaseSignatureCreator& creator, const CScript& fromPubKey,
                      SignatureData& sigdata)
{
    if (sigdata.complete) return true;

    std::vector<valtype> result;
    TxoutType whichType;
    bool solved = SignStep(provider, creator, fromPubKey, result, whichType, SigVersion::BASE, sigdata);
    bool P2SH = false;
    CScript subscript;
    // The witness is rebuilt from the recorded signatures, so anything worth keeping from an old
    // one must have been extracted beforehand, as DataFromTransaction does.
    sigdata.scriptWitness.stack.clear();

    if (solved && whichType == TxoutType::SCRIPTHASH) {
        // The redeem script is pushed last, after whatever satisfies it.
        subscript = CScript(result[0].begin(), result[0].end());
        sigdata.redeem_script = subscript;
        // P2SH does not nest: a redeem script that is itself a script hash counts as unsolved.
        solved = SignStep(provider, creator, subscript, result, whichType, SigVersion::BASE, sigdata) &&
                 whichType != TxoutType::SCRIPTHASH;
        // Set even when the inner step failed, so that a partial scriptSig still carries the
        // redeem script.
        P2SH = true;
    }

    // After a P2SH step whichType describes the redeem script, so this branch serves both native
    // and wrapped witness outputs.
    if (solved && whichType == TxoutType::WITNESS_V0_KEYHASH) {
        CScript witnessscript;
        // A key hash program stands for this pay-to-pubkey-hash script, which is what the
        // signature commits to.
        witnessscript << OP_DUP << OP_HASH160 << ToByteVector(result[0]) << OP_EQUALVERIFY << OP_CHECKSIG;
        TxoutType subType;
        solved = SignStep(provider, creator, witnessscript, result, subType, SigVersion::WITNESS_V0, sigdata);
        sigdata.scriptWitness.stack = result;
        sigdata.witness = true;
        // The items now live in the witness. Clearing them leaves scriptSig empty for a native
        // output, or with just the redeem script for a wrapped one.
        result.clear();
    } else if (solved && whichType == TxoutType::WITNESS_V0_SCRIPTHASH) {
        CScript witnessscript(result[0].begin(), result[0].end());
        sigdata.witness_script = witnessscript;
        TxoutType subType;
        // Inside a witness script these types would need another layer of unwrapping, which the
        // rules do not offer, so they count as unsolved.
        solved = SignStep(provider, creator, witnessscript, result, subType, SigVersion::WITNESS_V0, sigdata) &&
                 subType != TxoutType::SCRIPTHASH && subType != TxoutType::WITNESS_V0_SCRIPTHASH &&
                 subType != TxoutType::WITNESS_V0_KEYHASH;
        result.emplace_back(witnessscript.begin(), witnessscript.end());
        sigdata.scriptWitness.stack = result;
        sigdata.witness = true;
        result.clear();
    }

    if (P2SH) result.emplace_back(subscript.begin(), subscript.end());
    sigdata.scriptSig = PushAll(result);

    // An unsolved input skips verification but keeps its partial data. The creator's own checker
    // is used, so placeholder signatures pass here and real ones are checked against the
    // transaction.
    sigdata.complete = solved && VerifyScript(sigdata.scriptSig, fromPubKey, &sigdata.scriptWitness,
                                              STANDARD_SCRIPT_VERIFY_FLAGS, creator.Checker());
    return sigdata.complete;
}

void UpdateInput(CTxIn& input, const SignatureData& data)
{
    input.scriptSig = data.scriptSig;
    input.scriptWitness = data.scriptWitness;
}

// The input is updated whatever the result, so a false return can leave a partial signature in
// txTo. An index out of range throws instead of returning false.
bool SignSignature(const SigningProvider& provider, const CScript& fromPubKey, CMutableTransaction& txTo,
                   unsigned int nIn, const CAmount& amount, int nHashType)
{
    CHECK_NONFATAL(nIn < txTo.vin.size());
    const MutableTransactionSignatureCreator creator(&txTo, nIn, amount, nHashType);
    SignatureData sigdata;
    const bool ret = ProduceSignature(provider, creator, fromPubKey, sigdata);
    UpdateInput(txTo.vin.at(nIn), sigdata);
    return ret;
}

// Takes script and amount from the output that the input's prevout index selects. The caller must
// pass the transaction that prevout refers to; only the index is checked here.
bool SignSignature(const SigningProvider& provider, const CTransaction& txFrom, CMutableTransaction& txTo,
                   unsigned int nIn, int nHashType)
{
    CHECK_NONFATAL(nIn < txTo.vin.size());
    const CTxIn& txin = txTo.vin[nIn];
    CHECK_NONFATAL(txin.prevout.n < txFrom.vout.size());
    const CTxOut& txout = txFrom.vout[txin.prevout.n];
    return SignSignature(provider, txout.scriptPubKey, txTo, nIn, txout.nValue, nHashType);
}

// Rebuilds a signing record from what an input already contains. A fully valid input comes back as
// complete, which makes ProduceSignature leave it alone; otherwise the scripts and matching
// multisig signatures are picked out for reuse.
SignatureData DataFromTransaction(const CMutableTransaction& tx, unsigned int nIn, const CTxOut& txout)
{
    CHECK_NONFATAL(nIn < tx.vin.size());
    SignatureData data;
    data.scriptSig = tx.vin[nIn].scriptSig;
    data.scriptWitness = tx.vin[nIn].scriptWitness;
    Stacks stack(data);

    MutableTransactionSignatureChecker tx_checker(&tx, nIn, txout.nValue);
    SignatureExtractorChecker extractor_checker(data, tx_checker);
    // The run itself fills data.signatures through the extracting checker, and signatures accepted
    // before a later failure stay recorded.
    if (VerifyScript(data.scriptSig, txout.scriptPubKey, &data.scriptWitness, STANDARD_SCRIPT_VERIFY_FLAGS, extractor_checker)) {
        data.complete = true;
        return data;
    }

    std::vector<valtype> solutions;
    TxoutType script_type = Solver(txout.scriptPubKey, solutions);
    SigVersion sigversion = SigVersion::BASE;
    CScript next_script = txout.scriptPubKey;

    // In a P2SH spend the last push is the redeem script. Once it is removed, the remaining items
    // are the inputs to that script.
    if (script_type == TxoutType::SCRIPTHASH && !stack.script.empty() && !stack.script.back().empty()) {
        CScript redeem_script(stack.script.back().begin(), stack.script.back().end());
        data.redeem_script = redeem_script;
        next_script = std::move(redeem_script);
        script_type = Solver(next_script, solutions);
        stack.script.pop_back();
    }
    if (script_type == TxoutType::WITNESS_V0_SCRIPTHASH && !stack.witness.empty() && !stack.witness.back().empty()) {
        CScript witness_script(stack.witness.back().begin(), stack.witness.back().end());
        data.witness_script = witness_script;
        next_script = std::move(witness_script);
        script_type = Solver(next_script, solutions);
        stack.witness.pop_back();
        // From here the witness items take the place of the scriptSig items, so the multisig
        // matching below serves both kinds.
        stack.script = std::move(stack.witness);
        stack.witness.clear();
        sigversion = SigVersion::WITNESS_V0;
    }
    if (script_type == TxoutType::MULTISIG && !stack.script.empty()) {
        // Match signatures to keys in key order, each key at most once, even
        // when the whole script does not verify yet.
        CHECK_NONFATAL(solutions.size() >= 2);
        const size_t num_pubkeys = solutions.size() - 2;
        size_t last_success_key = 0;
        for (const valtype& sig : stack.script) {
            // Take keys A, B, C and the stack empty, sig B, empty, with nothing recorded yet. The
            // first empty item matches no key; sig B fails on A and matches B, which moves the
            // start to 2; the last item is then tried on C alone.
            for (size_t i = last_success_key; i < num_pubkeys; ++i) {
                // Offset by one, because the first solution is the threshold.
                const valtype& pubkey = solutions[i + 1];
                if (data.signatures.count(CPubKey(pubkey).GetID()) ||
                    extractor_checker.CheckECDSASignature(sig, pubkey, next_script, sigversion)) {
                    last_success_key = i + 1;
                    break;
                }
            }
        }
    }
    return data;
}

// A complete record wins over a partial one, and this one wins if both are complete. Between two
// partial records, existing scripts and signatures stay and only gaps are filled; the other's
// scriptSig, witness and key origins are not taken over.
void SignatureData::MergeSignatureData(SignatureData sigdata)
{
    if (complete) return;
    if (sigdata.complete) {
        *this = std::move(sigdata);
        return;
    }
    if (redeem_script.empty() && !sigdata.redeem_script.empty()) redeem_script = sigdata.redeem_script;
    if (witness_script.empty() && !sigdata.witness_script.empty()) witness_script = sigdata.witness_script;
    signatures.insert(std::make_move_iterator(sigdata.signatures.begin()), std::make_move_iterator(sigdata.signatures.end()));
}

// A script is solvable if a trial run with placeholder signatures succeeds, which needs its public
// keys and scripts but no private keys. A ZODE address has no script to try, so the provider is
// asked for its spend key.
bool IsSolvable(const SigningProvider& provider, const DestinationAddr& dest)
{
    if (dest.IsZODE()) {
        const std::vector<uint8_t>& spend = dest.GetZODEAddress().GetSpendPubKey().vec();
        return provider.HaveKey(CPubKey(spend.begin(), spend.end()).GetID());
    }
    const CScript& script = dest.GetScript();
    SignatureData sigs;
    if (!ProduceSignature(provider, DUMMY_SIGNATURE_CREATOR, script, sigs)) return false;
    // The placeholder creator verifies with the accept-all checker, so this
    // only guards the consistency of the signing steps.
    CHECK_NONFATAL(VerifyScript(sigs.scriptSig, script, &sigs.scriptWitness, STANDARD_SCRIPT_VERIFY_FLAGS, DUMMY_CHECKER));
    return true;
}

// Looks through one P2SH layer. If the provider does not know the redeem script, the answer is
// false, so false can also mean that the type could not be determined.
bool IsSegWitOutput(const SigningProvider& provider, const CScript& script)
{
    std::vector<valtype> solutions;
    const TxoutType type = Solver(script, solutions);
    if (type == TxoutType::WITNESS_V0_SCRIPTHASH || type == TxoutType::WITNESS_V0_KEYHASH ||
        type == TxoutType::WITNESS_UNKNOWN) {
        return true;
    }
    if (type == TxoutType::SCRIPTHASH) {
        CScript redeem;
        if (!provider.GetCScript(CScriptID(ScriptHash(uint160(solutions[0]))), redeem)) return false;
        const TxoutType inner = Solver(redeem, solutions);
        return inner == TxoutType::WITNESS_V0_SCRIPTHASH || inner == TxoutType::WITNESS_V0_KEYHASH ||
               inner == TxoutType::WITNESS_UNKNOWN;
    }
    return false;
}

bool SignTransaction(CMutableTransaction& mtx, const SigningProvider* keystore, const std::map<COutPoint, Coin>& coins,
                     int nHashType, std::map<int, std::string>& input_errors)
{
    // The mask removes the modifier bit, so both 0x03 and 0x83 count as SIGHASH_SINGLE.
    const bool fHashSingle = ((nHashType & ~SIGHASH_ANYONECANPAY) == SIGHASH_SINGLE);

    // Verification reads this copy, taken before any input changes.
    const CTransaction txConst(mtx);
    for (unsigned int i = 0; i < mtx.vin.size(); i++) {
        CTxIn& txin = mtx.vin[i];
        const auto coin = coins.find(txin.prevout);
        // A missing coin is an error for this input alone; the loop goes on and signs the others.
        if (coin == coins.end() || coin->second.IsSpent()) {
            input_errors[i] = "Input not found or already spent";
            continue;
        }
        const CScript& prevPubKey = coin->second.out.scriptPubKey;
        const CAmount& amount = coin->second.out.nValue;

        SignatureData sigdata = DataFromTransaction(mtx, i, coin->second.out);
        // SIGHASH_SINGLE without a matching output would sign a constant hash.
        if (!fHashSingle || (i < mtx.vout.size())) {
            // The result is not needed, since the verification below decides. Without this call
            // the input keeps the data it came with.
            ProduceSignature(*keystore, MutableTransactionSignatureCreator(&mtx, i, amount, nHashType), prevPubKey, sigdata);
        }
        UpdateInput(txin, sigdata);

        // MAX_MONEY marks a coin whose amount the caller did not know; a
        // witness signature commits to the amount, so it cannot be right.
        if (amount == MAX_MONEY && !txin.scriptWitness.IsNull()) {
            input_errors[i] = "Missing amount";
            continue;
        }

        ScriptError serror = SCRIPT_ERR_OK;
        if (!VerifyScript(txin.scriptSig, prevPubKey, &txin.scriptWitness, STANDARD_SCRIPT_VERIFY_FLAGS,
                          TransactionSignatureChecker(&txConst, i, amount), &serror)) {
            // The usual sign of a missing key: an unsolved key hash output gets an empty
            // scriptSig, so its first opcode finds nothing on the stack.
            if (serror == SCRIPT_ERR_INVALID_STACK_OPERATION) {
                input_errors[i] = "Unable to sign input, invalid stack size (possibly missing key)";
            } else if (serror == SCRIPT_ERR_SIG_NULLFAIL) {
                input_errors[i] = "CHECK(MULTI)SIG failing with non-zero signature (possibly need more signatures)";
            } else {
                input_errors[i] = ScriptErrorString(serror);
            }
        } else {
            // The caller may pass in errors from an earlier attempt; success clears the entry for
            // this input.
            input_errors.erase(i);
        }
    }
    // Entries the caller left for other indexes count too, so pass an empty map, or one from an
    // earlier run on the same transaction.
    return input_errors.empty();
}
