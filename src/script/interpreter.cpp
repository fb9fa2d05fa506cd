/*
 * Decides whether an input may spend an output: it runs the signature script and the output script
 * on one stack, then the redeem script or witness program they lead to. VerifyScript heads that
 * path and reaches EvalScript directly or through VerifyWitnessProgram. Signature opcodes call a
 * checker, whose template here hashes the transaction and verifies the result against a public
 * key. ScriptExecutionData carries facts about the running input to SignatureHashSchnorr, which
 * refuses to hash until their _init flags are set. PrecomputedTransactionData holds digests shared
 * by a transaction's inputs, and its Init must run with the spent outputs before Taproot
 * signatures can verify.
 */
#include <script/interpreter.h>

#include <crypto/ripemd160.h>
#include <crypto/sha1.h>
#include <crypto/sha256.h>
#include <pubkey.h>
#include <serialize.h>

#include <cassert>
#include <stdexcept>

// A stack element is raw bytes without a type. The opcode that takes it decides whether the bytes
// are read as a boolean, a number, a key, a signature or a script.
typedef std::vector<unsigned char> valtype;

namespace {

// Lets a return statement record the outcome and give the matching bool in one expression. A null
// `ret` is accepted; the caller then learns the verdict but no reason.
inline bool set_success(ScriptError* ret)
{
    if (ret) *ret = SCRIPT_ERR_OK;
    return true;
}

// Returns false in every case, so `return set_error(...)` names the reason and fails the caller at
// once. EvalScript and VerifyScript also call it without returning, to preset an error before the
// work starts.
inline bool set_error(ScriptError* ret, const ScriptError serror)
{
    if (ret) *ret = serror;
    return false;
}

}  // namespace

bool CastToBool(const valtype& vch)
{
    // Script numbers are little-endian with the sign in the top bit of the last byte, so 0x80
    // means negative zero in that place alone. Empty, 00 and 00 80 are false; 80 00 is true,
    // because its 0x80 is not the last byte.
    for (unsigned int i = 0; i < vch.size(); i++) {
        if (vch[i] != 0) {
            // Negative zero is still zero.
            if (i == vch.size() - 1 && vch[i] == 0x80) return false;
            return true;
        }
    }
    return false;
}

// The top of the stack is -1. Every caller checks the stack size first.
#define stacktop(i) (stack.at(stack.size() + (i)))
// Both macros take a negative index and rely on unsigned wrap-around: with three elements, -1
// becomes at(2). An index below the bottom wraps to a huge value, at() throws, and EvalScript's
// catch turns that into a failed script.
#define altstacktop(i) (altstack.at(altstack.size() + (i)))
// Throws on an empty stack because pop_back on an empty vector is undefined behaviour. Inside
// EvalScript the exception ends as SCRIPT_ERR_UNKNOWN_ERROR.
static inline void popstack(std::vector<valtype>& stack)
{
    if (stack.empty()) throw std::runtime_error("popstack(): stack empty");
    stack.pop_back();
}

// Judges the prefix byte and the length, not whether the point lies on the curve. The size test
// comes first so that byte 0 exists when it is read. Other prefixes, such as the hybrid 0x06 and
// 0x07, end in false.
static bool IsCompressedOrUncompressedPubKey(const valtype& vchPubKey)
{
    if (vchPubKey.size() < CPubKey::COMPRESSED_SIZE) return false;
    if (vchPubKey[0] == 0x04) return vchPubKey.size() == CPubKey::SIZE;
    if (vchPubKey[0] == 0x02 || vchPubKey[0] == 0x03) return vchPubKey.size() == CPubKey::COMPRESSED_SIZE;
    return false;
}

// The narrower rule for keys in version 0 witness scripts. The exact length test also guards the
// read of byte 0.
static bool IsCompressedPubKey(const valtype& vchPubKey)
{
    if (vchPubKey.size() != CPubKey::COMPRESSED_SIZE) return false;
    return vchPubKey[0] == 0x02 || vchPubKey[0] == 0x03;
}

// Strict DER: 0x30 [total-length] 0x02 [R-length] [R] 0x02 [S-length] [S]
// [sighash], with R and S minimal, positive big-endian integers.
static bool IsValidSignatureEncoding(const std::vector<unsigned char>& sig)
{
    // Both bounds include the hash-type byte. The least is 9: six bytes of tags and lengths, one
    // each for R and S, and the hash type. The most is 73: 6 + 33 + 33 + 1, where 33 is a 32-byte
    // number with a leading zero. The lower bound also puts sig[0] to sig[5] in range.
    if (sig.size() < 9) return false;
    if (sig.size() > 73) return false;
    if (sig[0] != 0x30) return false;
    // The length byte counts what follows it except the hash type, so three bytes are taken off:
    // the tag, this byte and the hash type. A 71-byte signature must have 68 here.
    if (sig[1] != sig.size() - 3) return false;

    unsigned int lenR = sig[3];
    // Bounds lenR before it is used to find the S length. In a 71-byte signature a lenR of 66
    // gives 5 + 66 = 71 and is refused; 65 gets past this line and then fails the exact sum below.
    if (5 + lenR >= sig.size()) return false;
    unsigned int lenS = sig[5 + lenR];
    // The 7 bytes besides R and S are the outer tag and length, two inner tags with their lengths,
    // and the hash type. With lenR 33 and lenS 32 the size must be 72.
    if ((size_t)(lenR + lenS + 7) != sig.size()) return false;

    if (sig[2] != 0x02) return false;
    if (lenR == 0) return false;
    // DER integers are signed, so a set top bit would make R negative. A large R therefore carries
    // a zero byte in front, and the next line refuses that zero where it is not needed: 00 8F
    // passes, 00 7F does not.
    if (sig[4] & 0x80) return false;
    if (lenR > 1 && (sig[4] == 0x00) && !(sig[5] & 0x80)) return false;

    // The tests on R are repeated for S, shifted by lenR. With lenR 32 the tag is at 36, the
    // length at 37 and the first byte of S at 38.
    if (sig[lenR + 4] != 0x02) return false;
    if (lenS == 0) return false;
    if (sig[lenR + 6] & 0x80) return false;
    if (lenS > 1 && (sig[lenR + 6] == 0x00) && !(sig[lenR + 7] & 0x80)) return false;

    return true;
}

// S and its negation modulo the curve order satisfy the same ECDSA equation, so a third party
// could swap one for the other. Accepting just the lower value removes that choice. The DER test
// comes first so that CheckLowS gets a well-formed signature.
static bool IsLowDERSignature(const valtype& vchSig, ScriptError* serror)
{
    if (!IsValidSignatureEncoding(vchSig)) return set_error(serror, SCRIPT_ERR_SIG_DER);
    // The hash-type byte is not part of the DER encoding.
    std::vector<unsigned char> vchSigCopy(vchSig.begin(), vchSig.begin() + vchSig.size() - 1);
    if (!CPubKey::CheckLowS(vchSigCopy)) return set_error(serror, SCRIPT_ERR_SIG_HIGH_S);
    return true;
}

// Clears the anyone-can-pay bit and requires the rest to lie between SIGHASH_ALL and
// SIGHASH_SINGLE. 0x83 becomes 0x03 and passes; 0x80 becomes 0x00 and fails; 0x41 keeps its extra
// bit and fails.
static bool IsDefinedHashtypeSignature(const valtype& vchSig)
{
    if (vchSig.size() == 0) return false;
    unsigned char nHashType = vchSig[vchSig.size() - 1] & (~(SIGHASH_ANYONECANPAY));
    return nHashType >= SIGHASH_ALL && nHashType <= SIGHASH_SINGLE;
}

bool CheckSignatureEncoding(const std::vector<unsigned char>& vchSig, unsigned int flags, ScriptError* serror)
{
    // An empty signature is the compact way to supply one that must fail.
    if (vchSig.size() == 0) return true;
    // LOW_S and STRICTENC include the DER test, since S and the hash type can be located only in a
    // valid layout. With none of the three flags set, a malformed signature passes here and is
    // left to the checker's verdict.
    if ((flags & (SCRIPT_VERIFY_DERSIG | SCRIPT_VERIFY_LOW_S | SCRIPT_VERIFY_STRICTENC)) != 0 &&
        !IsValidSignatureEncoding(vchSig)) {
        return set_error(serror, SCRIPT_ERR_SIG_DER);
    }
    if ((flags & SCRIPT_VERIFY_LOW_S) != 0 && !IsLowDERSignature(vchSig, serror)) {
        return false;  // serror is set
    }
    if ((flags & SCRIPT_VERIFY_STRICTENC) != 0 && !IsDefinedHashtypeSignature(vchSig)) {
        return set_error(serror, SCRIPT_ERR_SIG_HASHTYPE);
    }
    return true;
}

// A false return ends the script, whereas a signature that merely does not verify can still yield
// a false element. The compressed-only rule is limited to version 0 witness scripts, so legacy
// scripts may go on using uncompressed keys under the same flags.
static bool CheckPubKeyEncoding(const valtype& vchPubKey, unsigned int flags, const SigVersion& sigversion,
                                ScriptError* serror)
{
    if ((flags & SCRIPT_VERIFY_STRICTENC) != 0 && !IsCompressedOrUncompressedPubKey(vchPubKey)) {
        return set_error(serror, SCRIPT_ERR_PUBKEYTYPE);
    }
    if ((flags & SCRIPT_VERIFY_WITNESS_PUBKEYTYPE) != 0 && sigversion == SigVersion::WITNESS_V0 &&
        !IsCompressedPubKey(vchPubKey)) {
        return set_error(serror, SCRIPT_ERR_WITNESS_PUBKEYTYPE);
    }
    return true;
}

bool CheckMinimalPush(const valtype& data, opcodetype opcode)
{
    // Covers the opcodes that carry their data in the script. OP_1NEGATE and OP_1 to OP_16 lie
    // above this range and have no other form to be compared with, so EvalScript does not ask
    // about them.
    assert(0 <= opcode && opcode <= OP_PUSHDATA4);
    // Works out the shortest opcode for `data` and compares it with the one used. The byte 05 must
    // come from OP_5, the byte 17 from a one-byte push, 76 bytes from OP_PUSHDATA1 and 256 bytes
    // from OP_PUSHDATA2.
    if (data.size() == 0) {
        return opcode == OP_0;
    } else if (data.size() == 1 && data[0] >= 1 && data[0] <= 16) {
        return false;  // should have been OP_1 .. OP_16
    } else if (data.size() == 1 && data[0] == 0x81) {
        return false;  // should have been OP_1NEGATE
    } else if (data.size() <= 75) {
        // For direct pushes the opcode's value is the length itself. A single 00 byte also arrives
        // here and needs opcode 1, as it is different data from the empty element that OP_0
        // pushes.
        return opcode == data.size();
    } else if (data.size() <= 255) {
        return opcode == OP_PUSHDATA1;
    } else if (data.size() <= 65535) {
        return opcode == OP_PUSHDATA2;
    }
    return true;
}

int FindAndDelete(CScript& script, const CScript& b)
{
    // Removes copies of `b` that start at an opcode boundary; the same bytes inside the data of a
    // push are kept. An empty `b` would match forever without moving pc, hence the early return.
    int nFound = 0;
    if (b.empty()) return nFound;
    CScript result;
    CScript::const_iterator pc = script.begin(), pc2 = script.begin(), end = script.end();
    opcodetype opcode;
    do {
        // Copies the opcode just stepped over, from pc2 up to pc, which is nothing on the first
        // pass. The inner loop then skips adjacent matches together, and pc2 restarts behind them.
        result.insert(result.end(), pc2, pc);
        while (static_cast<size_t>(end - pc) >= b.size() && std::equal(b.begin(), b.end(), pc)) {
            pc = pc + b.size();
            ++nFound;
        }
        pc2 = pc;
    } while (script.GetOp(pc, opcode));

    // GetOp stops at the end or at a push it cannot parse, and the remainder from pc2 on is kept
    // byte for byte. Without a match `script` is left untouched.
    if (nFound > 0) {
        result.insert(result.end(), pc2, end);
        script = std::move(result);
    }
    return nFound;
}

namespace {
/** The nesting of OP_IF blocks as two counters: how many are open, and the
 *  lowest one whose branch is not taken (NO_FALSE when all are taken). */
class ConditionStack
{
private:
    // Marks the absence of an untaken branch. Real positions count from 0 at the outermost block.
    static constexpr uint32_t NO_FALSE = std::numeric_limits<uint32_t>::max();

    // Entries above the lowest false one cannot change whether code runs, so they are not stored.
    // That makes all_true a single comparison however deep the blocks are nested, where a list of
    // booleans would need a scan for each opcode.
    uint32_t m_stack_size = 0;
    uint32_t m_first_false_pos = NO_FALSE;

public:
    bool empty() const { return m_stack_size == 0; }
    bool all_true() const { return m_first_false_pos == NO_FALSE; }
    void push_back(bool f)
    {
        // Records just the first false. Pushing true, false, true gives size 3 and position 1; one
        // pop leaves position 1 in force at size 2, and the next brings the size down to 1 and
        // clears it.
        if (m_first_false_pos == NO_FALSE && !f) m_first_false_pos = m_stack_size;
        ++m_stack_size;
    }
    void pop_back()
    {
        assert(m_stack_size > 0);
        --m_stack_size;
        if (m_first_false_pos == m_stack_size) m_first_false_pos = NO_FALSE;
    }
    void toggle_top()
    {
        assert(m_stack_size > 0);
        // The top entry sits at size - 1. At size 3 with no false entry, OP_ELSE sets position 2
        // and a second OP_ELSE clears it. With position 0 recorded, nothing changes, because the
        // outermost block keeps the code from running either way.
        if (m_first_false_pos == NO_FALSE) {
            m_first_false_pos = m_stack_size - 1;
        } else if (m_first_false_pos == m_stack_size - 1) {
            m_first_false_pos = NO_FALSE;
        }
        // Otherwise an enclosing block is false already.
    }
};
}  // namespace

static bool EvalChecksigPreTapscript(const valtype& vchSig, const valtype& vchPubKey,
                                     CScript::const_iterator pbegincodehash, CScript::const_iterator pend,
                                     unsigned int flags, const BaseSignatureChecker& checker,
                                     SigVersion sigversion, ScriptError* serror, bool& fSuccess)
{
    assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0);

    // Starts after the last executed OP_CODESEPARATOR, where the caller keeps pbegincodehash. It
    // is a copy because the deletion below must not alter the script that is still running.
    CScript scriptCode(pbegincodehash, pend);

    // A legacy signature cannot sign itself: drop it from the script code.
    if (sigversion == SigVersion::BASE) {
        // The signature is wrapped as a push first, the form it would have inside the script.
        // Version 0 witness scripts skip the removal, so their script code is signed as it stands.
        int found = FindAndDelete(scriptCode, CScript() << vchSig);
        if (found > 0 && (flags & SCRIPT_VERIFY_CONST_SCRIPTCODE)) return set_error(serror, SCRIPT_ERR_SIG_FINDANDDELETE);
    }

    // Encoding faults end the script before the checker is asked for a verdict. `fSuccess` is
    // written only after both tests pass.
    if (!CheckSignatureEncoding(vchSig, flags, serror) ||
        !CheckPubKeyEncoding(vchPubKey, flags, sigversion, serror)) {
        return false;  // serror is set
    }
    fSuccess = checker.CheckECDSASignature(vchSig, vchPubKey, scriptCode, sigversion);

    // NULLFAIL tolerates a failed check only for an empty signature. Without the flag this still
    // returns true, and the opcode goes on to push false.
    if (!fSuccess && (flags & SCRIPT_VERIFY_NULLFAIL) && vchSig.size()) return set_error(serror, SCRIPT_ERR_SIG_NULLFAIL);

    return true;
}

static bool EvalChecksigTapscript(const valtype& sig, const valtype& pubkey, ScriptExecutionData& execdata,
                                  unsigned int flags, const BaseSignatureChecker& checker, SigVersion sigversion,
                                  ScriptError* serror, bool& success)
{
    assert(sigversion == SigVersion::TAPSCRIPT);

    // The order of these steps is consensus: the budget is charged before
    // the key or the signature is looked at.
    success = !sig.empty();
    // An empty signature is a deliberate "no": it costs no budget, skips the verification and
    // leaves `success` false while the script goes on. With a 32-byte key a non-empty signature
    // has to verify, or the whole script fails.
    if (success) {
        assert(execdata.m_validation_weight_left_init);
        // VerifyWitnessProgram set the budget from the witness size, and the signature opcodes of
        // one script draw on it together. Reaching exactly 0 is still allowed.
        execdata.m_validation_weight_left -= VALIDATION_WEIGHT_PER_SIGOP_PASSED;
        if (execdata.m_validation_weight_left < 0) return set_error(serror, SCRIPT_ERR_TAPSCRIPT_VALIDATION_WEIGHT);
    }
    if (pubkey.size() == 0) {
        return set_error(serror, SCRIPT_ERR_PUBKEYTYPE);
    } else if (pubkey.size() == 32) {
        if (success && !checker.CheckSchnorrSignature(sig, pubkey, sigversion, execdata, serror)) {
            return false;  // serror is set
        }
    } else {
        // Keys of other sizes are left for future key types.
        if (flags & SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE) {
            return set_error(serror, SCRIPT_ERR_DISCOURAGE_UPGRADABLE_PUBKEYTYPE);
        }
    }
    // For a key of unknown size `success` still holds whether the signature was non-empty, so such
    // a signature counts as valid without being verified. That leaves room for a later rule that
    // only narrows what is accepted.
    return true;
}

// The single-signature step of OP_CHECKSIG, OP_CHECKSIGVERIFY and
// OP_CHECKSIGADD. False fails the script; `success` is the signature's verdict.
static bool EvalChecksig(const valtype& sig, const valtype& pubkey, CScript::const_iterator pbegincodehash,
                         CScript::const_iterator pend, ScriptExecutionData& execdata, unsigned int flags,
                         const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* serror,
                         bool& success)
{
    // The older versions need the range of script code for their hash. Tapscript needs `execdata`
    // instead, since its hash commits to the leaf hash and the separator position.
    switch (sigversion) {
    case SigVersion::BASE:
    case SigVersion::WITNESS_V0:
        return EvalChecksigPreTapscript(sig, pubkey, pbegincodehash, pend, flags, checker, sigversion, serror, success);
    case SigVersion::TAPSCRIPT:
        return EvalChecksigTapscript(sig, pubkey, execdata, flags, checker, sigversion, serror, success);
    case SigVersion::TAPROOT:
        // Key-path spends run no script.
        assert(false);
    }
    assert(false);
    return false;
}

bool EvalScript(std::vector<valtype>& stack, const CScript& script, unsigned int flags,
                const BaseSignatureChecker& checker, SigVersion sigversion, ScriptExecutionData& execdata,
                ScriptError* serror)
{
    // Runs one script on the caller's `stack`, which keeps whatever state it reached, also on
    // failure. The alternate stack and the open conditions belong to a single call, so two scripts
    // run in turn share just `stack`.
    static const CScriptNum bnZero(0);
    static const CScriptNum bnOne(1);
    // False is the empty element and true the single byte 01, the same bytes CScriptNum gives for
    // 0 and 1. They therefore also satisfy the minimal-condition test of OP_IF.
    static const valtype vchFalse(0);
    static const valtype vchTrue(1, 1);

    // Key-path spends never reach the interpreter.
    assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0 ||
           sigversion == SigVersion::TAPSCRIPT);

    CScript::const_iterator pc = script.begin();
    CScript::const_iterator pend = script.end();
    CScript::const_iterator pbegincodehash = script.begin();
    opcodetype opcode;
    valtype vchPushValue;
    ConditionStack vfExec;
    std::vector<valtype> altstack;
    // A failure until shown otherwise: the named errors below and set_success at the end overwrite
    // it.
    set_error(serror, SCRIPT_ERR_UNKNOWN_ERROR);
    // The size limit and the opcode count do not apply to tapscript, where the validation weight
    // bounds the signature checks instead.
    if ((sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0) && script.size() > MAX_SCRIPT_SIZE) {
        return set_error(serror, SCRIPT_ERR_SCRIPT_SIZE);
    }
    int nOpCount = 0;
    const bool fRequireMinimal = (flags & SCRIPT_VERIFY_MINIMALDATA) != 0;
    // Counts opcodes rather than bytes, with pushes and untaken branches included. In OP_1 OP_DROP
    // OP_CODESEPARATOR the separator has position 2, the number a tapscript signature commits to.
    uint32_t opcode_pos = 0;
    // Means that no separator has been executed yet. SignatureHashSchnorr refuses a tapscript hash
    // until the flag on the next line is set.
    execdata.m_codeseparator_pos = 0xFFFFFFFFUL;
    execdata.m_codeseparator_pos_init = true;

    try {
        for (; pc < pend; ++opcode_pos) {
            // Taken before the opcode acts, so an OP_IF or OP_NOTIF inside an untaken branch sees
            // that it must not pop a condition.
            const bool fExec = vfExec.all_true();

            // GetOp moves pc past the opcode and its data, so below this line pc points at the
            // next opcode. The two checks here ignore fExec: a broken or oversized push fails the
            // script in an untaken branch as well.
            if (!script.GetOp(pc, opcode, vchPushValue)) return set_error(serror, SCRIPT_ERR_BAD_OPCODE);
            if (vchPushValue.size() > MAX_SCRIPT_ELEMENT_SIZE) return set_error(serror, SCRIPT_ERR_PUSH_SIZE);

            if (sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0) {
                // Every non-push opcode counts, executed or not.
                if (opcode > OP_16 && ++nOpCount > MAX_OPS_PER_SCRIPT) return set_error(serror, SCRIPT_ERR_OP_COUNT);
            }

            if (opcode == OP_CAT || opcode == OP_SUBSTR || opcode == OP_LEFT || opcode == OP_RIGHT ||
                opcode == OP_INVERT || opcode == OP_AND || opcode == OP_OR || opcode == OP_XOR ||
                opcode == OP_2MUL || opcode == OP_2DIV || opcode == OP_MUL || opcode == OP_DIV ||
                opcode == OP_MOD || opcode == OP_LSHIFT || opcode == OP_RSHIFT) {
                return set_error(serror, SCRIPT_ERR_DISABLED_OPCODE);  // even in an untaken branch
            }

            // Tested without regard to fExec, so a separator in an untaken branch fails too.
            // Witness scripts are exempt, because their hashes do not strip separators from the
            // script code.
            if (opcode == OP_CODESEPARATOR && sigversion == SigVersion::BASE && (flags & SCRIPT_VERIFY_CONST_SCRIPTCODE)) {
                return set_error(serror, SCRIPT_ERR_OP_CODESEPARATOR);
            }

            // Covers OP_0, the direct pushes and the three OP_PUSHDATA forms. In an untaken branch
            // they are parsed and dropped, and their minimality is not checked.
            if (fExec && 0 <= opcode && opcode <= OP_PUSHDATA4) {
                if (fRequireMinimal && !CheckMinimalPush(vchPushValue, opcode)) {
                    return set_error(serror, SCRIPT_ERR_MINIMALDATA);
                }
                stack.push_back(vchPushValue);
            } else if (fExec || (OP_IF <= opcode && opcode <= OP_ENDIF)) {
                // In an untaken branch just the range OP_IF to OP_ENDIF gets here, to keep the
                // nesting right. OP_VERIF and OP_VERNOTIF lie in that range without a case of
                // their own, so they fail the script even when not executed.
                switch (opcode) {
                //
                // Push value
                //
                case OP_1NEGATE:
                case OP_1: case OP_2: case OP_3: case OP_4: case OP_5: case OP_6: case OP_7: case OP_8:
                case OP_9: case OP_10: case OP_11: case OP_12: case OP_13: case OP_14: case OP_15: case OP_16: {
                    // OP_1 - 1 is the zero point, so OP_16 gives 16. OP_1NEGATE lies two below
                    // OP_1 and gives -1.
                    CScriptNum bn((int)opcode - (int)(OP_1 - 1));
                    stack.push_back(bn.getvch());
                } break;

                //
                // Control
                //
                case OP_NOP:
                    break;

                case OP_CHECKLOCKTIMEVERIFY: {
                    if (!(flags & SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY)) break;  // a plain NOP, never discouraged
                    // The operand is read but left on the stack. Software without this rule runs
                    // the opcode as a NOP, and both must go on with the same stack.
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);

                    // Five bytes so that every 32-bit lock time can be written.
                    const CScriptNum nLockTime(stacktop(-1), fRequireMinimal, 5);
                    // Rules out negative operands before the checker compares them with the
                    // transaction's unsigned lock time.
                    if (nLockTime < 0) return set_error(serror, SCRIPT_ERR_NEGATIVE_LOCKTIME);
                    if (!checker.CheckLockTime(nLockTime)) return set_error(serror, SCRIPT_ERR_UNSATISFIED_LOCKTIME);
                } break;

                case OP_CHECKSEQUENCEVERIFY: {
                    if (!(flags & SCRIPT_VERIFY_CHECKSEQUENCEVERIFY)) break;
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);

                    // Five bytes here too: an operand may use bit 31, the disable flag, and a
                    // four-byte signed script number cannot hold that as a positive value.
                    const CScriptNum nSequence(stacktop(-1), fRequireMinimal, 5);
                    if (nSequence < 0) return set_error(serror, SCRIPT_ERR_NEGATIVE_LOCKTIME);
                    // With the disable flag the operand sets no condition.
                    if ((nSequence & CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG) != 0) break;
                    if (!checker.CheckSequence(nSequence)) return set_error(serror, SCRIPT_ERR_UNSATISFIED_LOCKTIME);
                } break;

                case OP_NOP1: case OP_NOP4: case OP_NOP5: case OP_NOP6: case OP_NOP7: case OP_NOP8:
                case OP_NOP9: case OP_NOP10: {
                    // With the flag off these do nothing, so a later rule can give one of them a
                    // meaning that only narrows what is valid.
                    if (flags & SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS) {
                        return set_error(serror, SCRIPT_ERR_DISCOURAGE_UPGRADABLE_NOPS);
                    }
                } break;

                case OP_IF:
                case OP_NOTIF: {
                    bool fValue = false;
                    // In an untaken branch there is no condition to pop, since the code that would
                    // have pushed it did not run. A false entry is still pushed below, so that the
                    // matching OP_ENDIF has one to remove.
                    if (fExec) {
                        if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_UNBALANCED_CONDITIONAL);
                        valtype& vch = stacktop(-1);
                        // An element such as 02 or 00 has a truth value but is not minimal.
                        // Tapscript refuses it regardless of flags, version 0 witness scripts
                        // under SCRIPT_VERIFY_MINIMALIF, and legacy scripts accept it.
                        const bool minimal = vch.empty() || (vch.size() == 1 && vch[0] == 1);
                        if (sigversion == SigVersion::TAPSCRIPT && !minimal) {
                            return set_error(serror, SCRIPT_ERR_TAPSCRIPT_MINIMALIF);
                        }
                        if (sigversion == SigVersion::WITNESS_V0 && (flags & SCRIPT_VERIFY_MINIMALIF) && !minimal) {
                            return set_error(serror, SCRIPT_ERR_MINIMALIF);
                        }
                        fValue = CastToBool(vch);
                        if (opcode == OP_NOTIF) fValue = !fValue;
                        popstack(stack);
                    }
                    vfExec.push_back(fValue);
                } break;

                case OP_ELSE: {
                    // A block may hold several OP_ELSE, and they flip the branch in turn. With a
                    // true condition, IF a ELSE b ELSE c ENDIF runs a and c.
                    if (vfExec.empty()) return set_error(serror, SCRIPT_ERR_UNBALANCED_CONDITIONAL);
                    vfExec.toggle_top();
                } break;

                case OP_ENDIF: {
                    if (vfExec.empty()) return set_error(serror, SCRIPT_ERR_UNBALANCED_CONDITIONAL);
                    vfExec.pop_back();
                } break;

                case OP_VERIFY: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    if (!CastToBool(stacktop(-1))) return set_error(serror, SCRIPT_ERR_VERIFY);
                    popstack(stack);
                } break;

                case OP_RETURN:
                    return set_error(serror, SCRIPT_ERR_OP_RETURN);

                //
                // Stack ops
                //
                case OP_TOALTSTACK: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    altstack.push_back(stacktop(-1));
                    popstack(stack);
                } break;

                case OP_FROMALTSTACK: {
                    if (altstack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_ALTSTACK_OPERATION);
                    stack.push_back(altstacktop(-1));
                    popstack(altstack);
                } break;

                case OP_2DROP: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    popstack(stack);
                    popstack(stack);
                } break;

                case OP_2DUP: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // (x1 x2 -- x1 x2 x1 x2). Both are copied first, because the first push shifts
                    // what an index from the top refers to.
                    valtype vch1 = stacktop(-2);
                    valtype vch2 = stacktop(-1);
                    stack.push_back(vch1);
                    stack.push_back(vch2);
                } break;

                case OP_3DUP: {
                    if (stack.size() < 3) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    valtype vch1 = stacktop(-3);
                    valtype vch2 = stacktop(-2);
                    valtype vch3 = stacktop(-1);
                    stack.push_back(vch1);
                    stack.push_back(vch2);
                    stack.push_back(vch3);
                } break;

                case OP_2OVER: {
                    if (stack.size() < 4) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // (x1 x2 x3 x4 -- x1 x2 x3 x4 x1 x2)
                    valtype vch1 = stacktop(-4);
                    valtype vch2 = stacktop(-3);
                    stack.push_back(vch1);
                    stack.push_back(vch2);
                } break;

                case OP_2ROT: {
                    if (stack.size() < 6) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // (x1 x2 x3 x4 x5 x6 -- x3 x4 x5 x6 x1 x2). The copies must come before the
                    // erase, which removes x1 and x2; the end of its range is exclusive.
                    valtype vch1 = stacktop(-6);
                    valtype vch2 = stacktop(-5);
                    stack.erase(stack.end() - 6, stack.end() - 4);
                    stack.push_back(vch1);
                    stack.push_back(vch2);
                } break;

                case OP_2SWAP: {
                    if (stack.size() < 4) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // (x1 x2 x3 x4 -- x3 x4 x1 x2)
                    swap(stacktop(-4), stacktop(-2));
                    swap(stacktop(-3), stacktop(-1));
                } break;

                case OP_IFDUP: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    valtype vch = stacktop(-1);
                    if (CastToBool(vch)) stack.push_back(vch);
                } break;

                case OP_DEPTH: {
                    // The size is taken before the push, so an empty stack yields 0, which is
                    // itself pushed as an empty element.
                    CScriptNum bn(static_cast<int64_t>(stack.size()));
                    stack.push_back(bn.getvch());
                } break;

                case OP_DROP: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    popstack(stack);
                } break;

                case OP_DUP: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    valtype vch = stacktop(-1);
                    stack.push_back(vch);
                } break;

                case OP_NIP: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    stack.erase(stack.end() - 2);
                } break;

                case OP_OVER: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    valtype vch = stacktop(-2);
                    stack.push_back(vch);
                } break;

                case OP_PICK:
                case OP_ROLL: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // n counts down from the element below it, which is 0. For (a b c 2) it
                    // selects a: OP_PICK leaves a b c a and OP_ROLL leaves b c a. The range test
                    // comes after the pop, so an n equal to the number of remaining elements
                    // fails.
                    const int n = CScriptNum(stacktop(-1), fRequireMinimal).getint();
                    popstack(stack);
                    if (n < 0 || static_cast<size_t>(n) >= stack.size()) {
                        return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    }
                    valtype vch = stacktop(-n - 1);
                    if (opcode == OP_ROLL) stack.erase(stack.end() - n - 1);
                    stack.push_back(vch);
                } break;

                case OP_ROT: {
                    // (x1 x2 x3 -- x2 x3 x1)
                    if (stack.size() < 3) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // The first swap gives x2 x1 x3 and the second x2 x3 x1.
                    swap(stacktop(-3), stacktop(-2));
                    swap(stacktop(-2), stacktop(-1));
                } break;

                case OP_SWAP: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    swap(stacktop(-2), stacktop(-1));
                } break;

                case OP_TUCK: {
                    // (x1 x2 -- x2 x1 x2)
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    valtype vch = stacktop(-1);
                    stack.insert(stack.end() - 2, vch);
                } break;

                case OP_SIZE: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // Pushes the length in bytes, not the value, and keeps the element below it.
                    // The number 0 is an empty element and has size 0.
                    CScriptNum bn(static_cast<int64_t>(stacktop(-1).size()));
                    stack.push_back(bn.getvch());
                } break;

                //
                // Bitwise logic
                //
                case OP_EQUAL:
                case OP_EQUALVERIFY: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // Compares bytes, not numbers. 01 and 01 00 differ here, though both read as 1
                    // for OP_NUMEQUAL when minimal encoding is not required.
                    const bool fEqual = (stacktop(-2) == stacktop(-1));
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(fEqual ? vchTrue : vchFalse);
                    if (opcode == OP_EQUALVERIFY) {
                        if (!fEqual) return set_error(serror, SCRIPT_ERR_EQUALVERIFY);
                        popstack(stack);
                    }
                } break;

                //
                // Numeric
                //
                case OP_1ADD:
                case OP_1SUB:
                case OP_NEGATE:
                case OP_ABS:
                case OP_NOT:
                case OP_0NOTEQUAL: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // Operands are limited to four bytes by CScriptNum's default, and a longer one
                    // throws into the catch below. Results may be wider: 2147483647 + 1 needs five
                    // bytes, which can be pushed but not read by another arithmetic opcode.
                    CScriptNum bn(stacktop(-1), fRequireMinimal);
                    switch (opcode) {
                    case OP_1ADD: bn += bnOne; break;
                    case OP_1SUB: bn -= bnOne; break;
                    case OP_NEGATE: bn = -bn; break;
                    case OP_ABS: if (bn < bnZero) bn = -bn; break;
                    // Logical, not bitwise: 0 becomes 1, and other numbers, 5 or -1 alike, become
                    // 0.
                    case OP_NOT: bn = (bn == bnZero); break;
                    case OP_0NOTEQUAL: bn = (bn != bnZero); break;
                    default: assert(!"invalid opcode"); break;
                    }
                    popstack(stack);
                    stack.push_back(bn.getvch());
                } break;

                case OP_ADD:
                case OP_SUB:
                case OP_BOOLAND:
                case OP_BOOLOR:
                case OP_NUMEQUAL:
                case OP_NUMEQUALVERIFY:
                case OP_NUMNOTEQUAL:
                case OP_LESSTHAN:
                case OP_GREATERTHAN:
                case OP_LESSTHANOREQUAL:
                case OP_GREATERTHANOREQUAL:
                case OP_MIN:
                case OP_MAX: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // The deeper element is the first operand, so 5 3 OP_SUB gives 2. Both are
                    // decoded before anything is popped.
                    CScriptNum bn1(stacktop(-2), fRequireMinimal);
                    CScriptNum bn2(stacktop(-1), fRequireMinimal);
                    CScriptNum bn(0);
                    switch (opcode) {
                    case OP_ADD: bn = bn1 + bn2; break;
                    case OP_SUB: bn = bn1 - bn2; break;
                    case OP_BOOLAND: bn = (bn1 != bnZero && bn2 != bnZero); break;
                    case OP_BOOLOR: bn = (bn1 != bnZero || bn2 != bnZero); break;
                    case OP_NUMEQUAL: bn = (bn1 == bn2); break;
                    case OP_NUMEQUALVERIFY: bn = (bn1 == bn2); break;
                    case OP_NUMNOTEQUAL: bn = (bn1 != bn2); break;
                    case OP_LESSTHAN: bn = (bn1 < bn2); break;
                    case OP_GREATERTHAN: bn = (bn1 > bn2); break;
                    case OP_LESSTHANOREQUAL: bn = (bn1 <= bn2); break;
                    case OP_GREATERTHANOREQUAL: bn = (bn1 >= bn2); break;
                    case OP_MIN: bn = (bn1 < bn2 ? bn1 : bn2); break;
                    case OP_MAX: bn = (bn1 > bn2 ? bn1 : bn2); break;
                    default: assert(!"invalid opcode"); break;
                    }
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(bn.getvch());

                    if (opcode == OP_NUMEQUALVERIFY) {
                        if (!CastToBool(stacktop(-1))) return set_error(serror, SCRIPT_ERR_NUMEQUALVERIFY);
                        popstack(stack);
                    }
                } break;

                case OP_WITHIN: {
                    // (x min max -- out)
                    if (stack.size() < 3) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    CScriptNum bn1(stacktop(-3), fRequireMinimal);
                    CScriptNum bn2(stacktop(-2), fRequireMinimal);
                    CScriptNum bn3(stacktop(-1), fRequireMinimal);
                    // The lower bound is part of the range and the upper is not: with min 2 and
                    // max 5, the numbers 2 and 4 give true and 5 gives false.
                    const bool fValue = (bn2 <= bn1 && bn1 < bn3);
                    popstack(stack);
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(fValue ? vchTrue : vchFalse);
                } break;

                //
                // Crypto
                //
                case OP_RIPEMD160:
                case OP_SHA1:
                case OP_SHA256:
                case OP_HASH160:
                case OP_HASH256: {
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // A reference into the stack, so the digest has to be complete before popstack
                    // destroys the element.
                    valtype& vch = stacktop(-1);
                    // OP_HASH160 is RIPEMD-160 over SHA-256 and gives 20 bytes; OP_HASH256 is
                    // SHA-256 applied twice and gives 32.
                    valtype vchHash((opcode == OP_RIPEMD160 || opcode == OP_SHA1 || opcode == OP_HASH160) ? 20 : 32);
                    if (opcode == OP_RIPEMD160) {
                        CRIPEMD160().Write(vch.data(), vch.size()).Finalize(vchHash.data());
                    } else if (opcode == OP_SHA1) {
                        CSHA1().Write(vch.data(), vch.size()).Finalize(vchHash.data());
                    } else if (opcode == OP_SHA256) {
                        CSHA256().Write(vch.data(), vch.size()).Finalize(vchHash.data());
                    } else if (opcode == OP_HASH160) {
                        CHash160().Write(vch).Finalize(vchHash);
                    } else if (opcode == OP_HASH256) {
                        CHash256().Write(vch).Finalize(vchHash);
                    }
                    popstack(stack);
                    stack.push_back(vchHash);
                } break;

                case OP_CODESEPARATOR: {
                    // Signatures commit to the script after the last executed
                    // separator.
                    pbegincodehash = pc;
                    // The pointer above serves the legacy and version 0 hashes, this position the
                    // tapscript one. Since pc has already passed the opcode, the separator is not
                    // part of the code it starts.
                    execdata.m_codeseparator_pos = opcode_pos;
                } break;

                case OP_CHECKSIG:
                case OP_CHECKSIGVERIFY: {
                    if (stack.size() < 2) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // (sig pubkey -- bool). Both are references into the stack and end with the
                    // pops below, so EvalChecksig has to finish with them first.
                    valtype& vchSig = stacktop(-2);
                    valtype& vchPubKey = stacktop(-1);

                    bool fSuccess = true;
                    if (!EvalChecksig(vchSig, vchPubKey, pbegincodehash, pend, execdata, flags, checker, sigversion,
                                      serror, fSuccess)) {
                        return false;
                    }
                    popstack(stack);
                    popstack(stack);
                    stack.push_back(fSuccess ? vchTrue : vchFalse);
                    if (opcode == OP_CHECKSIGVERIFY) {
                        if (!fSuccess) return set_error(serror, SCRIPT_ERR_CHECKSIGVERIFY);
                        popstack(stack);
                    }
                } break;

                case OP_CHECKSIGADD: {
                    // Tapscript only; before it this byte was an unknown opcode.
                    if (sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0) {
                        return set_error(serror, SCRIPT_ERR_BAD_OPCODE);
                    }
                    // (sig num pubkey -- num)
                    if (stack.size() < 3) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);

                    const valtype& sig = stacktop(-3);
                    // Decoded before the signature step, so a malformed number fails the script
                    // without charging the budget. It is a value of its own and outlives the pops,
                    // unlike the two references beside it.
                    const CScriptNum num(stacktop(-2), fRequireMinimal);
                    const valtype& pubkey = stacktop(-1);

                    bool success = true;
                    if (!EvalChecksig(sig, pubkey, pbegincodehash, pend, execdata, flags, checker, sigversion, serror,
                                      success)) {
                        return false;
                    }
                    popstack(stack);
                    popstack(stack);
                    popstack(stack);
                    // Keeps a running tally: starting from 0, three keys with valid signatures for
                    // two of them and an empty one for the third end at 2, which the script can
                    // compare with its threshold.
                    stack.push_back((num + (success ? 1 : 0)).getvch());
                } break;

                case OP_CHECKMULTISIG:
                case OP_CHECKMULTISIGVERIFY: {
                    if (sigversion == SigVersion::TAPSCRIPT) return set_error(serror, SCRIPT_ERR_TAPSCRIPT_CHECKMULTISIG);

                    // ([sig ...] num_of_signatures [pubkey ...] num_of_pubkeys -- bool)
                    int i = 1;
                    if ((int)stack.size() < i) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);

                    // `i` is the depth reached so far and grows as the counts are read, so the
                    // depth is tested before the reads. For 2 of 3: the key count is at depth 1,
                    // keys at 2 to 4, the signature count at 5, signatures at 6 and 7, and the
                    // extra element at 8.
                    int nKeysCount = CScriptNum(stacktop(-i), fRequireMinimal).getint();
                    if (nKeysCount < 0 || nKeysCount > MAX_PUBKEYS_PER_MULTISIG) {
                        return set_error(serror, SCRIPT_ERR_PUBKEY_COUNT);
                    }
                    // Keys are charged as operations on top of the opcode itself, since each may
                    // cost a signature check.
                    nOpCount += nKeysCount;
                    if (nOpCount > MAX_OPS_PER_SCRIPT) return set_error(serror, SCRIPT_ERR_OP_COUNT);
                    int ikey = ++i;
                    // The keys and the two counts, popped before NULLFAIL applies.
                    int ikey2 = nKeysCount + 2;
                    i += nKeysCount;
                    if ((int)stack.size() < i) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);

                    int nSigsCount = CScriptNum(stacktop(-i), fRequireMinimal).getint();
                    if (nSigsCount < 0 || nSigsCount > nKeysCount) return set_error(serror, SCRIPT_ERR_SIG_COUNT);
                    int isig = ++i;
                    i += nSigsCount;
                    if ((int)stack.size() < i) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);

                    CScript scriptCode(pbegincodehash, pend);

                    // All signatures leave the legacy script code before any is
                    // checked.
                    for (int k = 0; k < nSigsCount; k++) {
                        // Depth isig holds the signature pushed last; a larger k reaches the
                        // earlier ones.
                        valtype& vchSig = stacktop(-isig - k);
                        if (sigversion == SigVersion::BASE) {
                            int found = FindAndDelete(scriptCode, CScript() << vchSig);
                            if (found > 0 && (flags & SCRIPT_VERIFY_CONST_SCRIPTCODE)) {
                                return set_error(serror, SCRIPT_ERR_SIG_FINDANDDELETE);
                            }
                        }
                    }

                    // Both lists are walked from the last pushed item back. A match uses up a
                    // signature and a key, a miss a key alone, so signatures must be in key order.
                    // For keys A B C and signatures by A and C: C matches, B misses, A matches.
                    // With no signatures required the result is true at once.
                    bool fSuccess = true;
                    while (fSuccess && nSigsCount > 0) {
                        valtype& vchSig = stacktop(-isig);
                        valtype& vchPubKey = stacktop(-ikey);

                        // Encoding rules apply only to the pairs actually tried.
                        if (!CheckSignatureEncoding(vchSig, flags, serror) ||
                            !CheckPubKeyEncoding(vchPubKey, flags, sigversion, serror)) {
                            return false;  // serror is set
                        }

                        const bool fOk = checker.CheckECDSASignature(vchSig, vchPubKey, scriptCode, sigversion);
                        if (fOk) {
                            isig++;
                            nSigsCount--;
                        }
                        ikey++;
                        nKeysCount--;

                        // More signatures left than keys: no match is possible.
                        if (nSigsCount > nKeysCount) fSuccess = false;
                    }

                    // Pop down to, not including, the extra element.
                    while (i-- > 1) {
                        // A failed check requires every signature to be empty.
                        if (!fSuccess && (flags & SCRIPT_VERIFY_NULLFAIL) && !ikey2 && stacktop(-1).size()) {
                            return set_error(serror, SCRIPT_ERR_SIG_NULLFAIL);
                        }
                        // Counts off the two counts and the keys. With three keys ikey2 starts at
                        // 5, so the first five pops skip the test above, and the pops after them,
                        // which are the signatures, face it.
                        if (ikey2 > 0) ikey2--;
                        popstack(stack);
                    }

                    // Every OP_CHECKMULTISIG consumes one element more than it
                    // uses; that is consensus.
                    if (stack.size() < 1) return set_error(serror, SCRIPT_ERR_INVALID_STACK_OPERATION);
                    // No signature commits to the extra element, so its content could be altered
                    // in transit; the flag pins it to empty.
                    if ((flags & SCRIPT_VERIFY_NULLDUMMY) && stacktop(-1).size()) {
                        return set_error(serror, SCRIPT_ERR_SIG_NULLDUMMY);
                    }
                    popstack(stack);

                    stack.push_back(fSuccess ? vchTrue : vchFalse);

                    if (opcode == OP_CHECKMULTISIGVERIFY) {
                        if (!fSuccess) return set_error(serror, SCRIPT_ERR_CHECKMULTISIGVERIFY);
                        popstack(stack);
                    }
                } break;

                default:
                    // Takes reserved and unassigned opcodes, which fail only when executed, apart
                    // from those inside the OP_IF to OP_ENDIF range. For tapscript,
                    // ExecuteWitnessScript has already dealt with the opcodes that IsOpSuccess
                    // accepts.
                    return set_error(serror, SCRIPT_ERR_BAD_OPCODE);
                }
            }

            // The main and alternate stacks together are bounded.
            if (stack.size() + altstack.size() > MAX_STACK_SIZE) return set_error(serror, SCRIPT_ERR_STACK_SIZE);
        }
    } catch (...) {
        // CScriptNum throws on numbers that are too long or, when required, not minimal. Such
        // input is an invalid script rather than an internal error, so no exception may leave this
        // function.
        return set_error(serror, SCRIPT_ERR_UNKNOWN_ERROR);
    }

    // A block must close in the script that opened it; one cannot start in the signature script
    // and end in the output script.
    if (!vfExec.empty()) return set_error(serror, SCRIPT_ERR_UNBALANCED_CONDITIONAL);

    // Means that the script ran to its end. Whether the top element is true is for the caller to
    // judge.
    return set_success(serror);
}

bool EvalScript(std::vector<valtype>& stack, const CScript& script, unsigned int flags,
                const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError* serror)
{
    // For legacy runs, which have no Taproot facts to pass in; what the run records here is
    // dropped.
    ScriptExecutionData execdata;
    return EvalScript(stack, script, flags, checker, sigversion, execdata, serror);
}

namespace {

/** Writes the transaction as the legacy signature hash sees it: input `nIn`
 *  carries the script code, the others an empty script, and the hash type
 *  decides which inputs, sequences and outputs take part. */
template <class T>
class CTransactionSignatureSerializer
{
private:
    // This and the script code are references, so both must outlive the serializer. SignatureHash
    // creates it as a local and hashes it at once.
    const T& txTo;
    const CScript& scriptCode;
    const unsigned int nIn;
    // The three flags come from the hash type once. 0x83 sets fAnyoneCanPay and, under the mask
    // 0x1f, fHashSingle. Low bits that match neither SINGLE nor NONE leave both unset and so
    // select the same fields as SIGHASH_ALL.
    const bool fAnyoneCanPay;
    const bool fHashSingle;
    const bool fHashNone;

public:
    CTransactionSignatureSerializer(const T& txToIn, const CScript& scriptCodeIn, unsigned int nInIn, int nHashTypeIn)
        : txTo(txToIn),
          scriptCode(scriptCodeIn),
          nIn(nInIn),
          fAnyoneCanPay(!!(nHashTypeIn & SIGHASH_ANYONECANPAY)),
          fHashSingle((nHashTypeIn & 0x1f) == SIGHASH_SINGLE),
          fHashNone((nHashTypeIn & 0x1f) == SIGHASH_NONE)
    {
    }

    /** The script code without its OP_CODESEPARATOR opcodes. */
    template <typename S>
    void SerializeScriptCode(S& s) const
    {
        // Two passes are needed because the length is written ahead of the bytes: the first counts
        // the separators, the second writes the stretches between them.
        CScript::const_iterator it = scriptCode.begin();
        CScript::const_iterator itBegin = it;
        opcodetype opcode;
        unsigned int nCodeSeparators = 0;
        while (scriptCode.GetOp(it, opcode)) {
            if (opcode == OP_CODESEPARATOR) nCodeSeparators++;
        }
        ::WriteCompactSize(s, scriptCode.size() - nCodeSeparators);
        it = itBegin;
        while (scriptCode.GetOp(it, opcode)) {
            if (opcode == OP_CODESEPARATOR) {
                // `it` is one past the separator here, so the - 1 leaves that one byte out. For X
                // SEP Y this writes X, and the line after the loop writes Y.
                s.write((char*)&itBegin[0], it - itBegin - 1);
                itBegin = it;
            }
        }
        if (itBegin != scriptCode.end()) s.write((char*)&itBegin[0], it - itBegin);
    }

    template <typename S>
    void SerializeInput(S& s, unsigned int nInput) const
    {
        // With anyone-can-pay only the input being signed is written.
        if (fAnyoneCanPay) nInput = nIn;
        ::Serialize(s, txTo.vin[nInput].prevout);
        if (nInput != nIn) {
            ::Serialize(s, CScript());
        } else {
            SerializeScriptCode(s);
        }
        // Zero takes the place of the real sequence, so the message keeps its layout while the
        // other signers stay free to change theirs.
        if (nInput != nIn && (fHashSingle || fHashNone)) {
            ::Serialize(s, (int)0);  // other inputs may change their sequence
        } else {
            ::Serialize(s, txTo.vin[nInput].nSequence);
        }
    }

    template <typename S>
    void SerializeOutput(S& s, unsigned int nOutput) const
    {
        if (fHashSingle && nOutput != nIn) {
            ::Serialize(s, CTxOut());  // value -1 and an empty script
        } else {
            ::Serialize(s, txTo.vout[nOutput]);
        }
    }

    template <typename S>
    void Serialize(S& s) const
    {
        ::Serialize(s, txTo.nVersion);
        // With anyone-can-pay the loop below runs once with nInput 0, which SerializeInput
        // replaces with nIn.
        unsigned int nInputs = fAnyoneCanPay ? 1 : txTo.vin.size();
        ::WriteCompactSize(s, nInputs);
        for (unsigned int nInput = 0; nInput < nInputs; nInput++) SerializeInput(s, nInput);
        // SIGHASH_SINGLE writes the outputs up to nIn. For nIn 2 that is three, of which 0 and 1
        // are blanks, so their number is signed but not their content. SignatureHash has returned
        // earlier when nIn has no output, which keeps vout[nIn] in range.
        unsigned int nOutputs = fHashNone ? 0 : (fHashSingle ? nIn + 1 : txTo.vout.size());
        ::WriteCompactSize(s, nOutputs);
        for (unsigned int nOutput = 0; nOutput < nOutputs; nOutput++) SerializeOutput(s, nOutput);
        ::Serialize(s, txTo.nLockTime);
    }
};

// One round of SHA-256 over the outpoints in input order. Taproot uses the result as it is and
// BIP143 hashes it once more, so one pass over the transaction serves both.
template <class T>
uint256 GetPrevoutsSHA256(const T& txTo)
{
    CHashWriter ss(SER_GETHASH, 0);
    for (const auto& txin : txTo.vin) ss << txin.prevout;
    return ss.GetSHA256();
}

template <class T>
uint256 GetSequencesSHA256(const T& txTo)
{
    CHashWriter ss(SER_GETHASH, 0);
    // The items are joined without a count in front, as in the digests beside this one.
    for (const auto& txin : txTo.vin) ss << txin.nSequence;
    return ss.GetSHA256();
}

template <class T>
uint256 GetOutputsSHA256(const T& txTo)
{
    CHashWriter ss(SER_GETHASH, 0);
    for (const auto& txout : txTo.vout) ss << txout;
    return ss.GetSHA256();
}

// Takes the outputs being spent, in input order, so entry i must belong to input i. Init asserts
// that the counts agree; the order is the caller's duty.
uint256 GetSpentAmountsSHA256(const std::vector<CTxOut>& outputs_spent)
{
    CHashWriter ss(SER_GETHASH, 0);
    for (const auto& txout : outputs_spent) ss << txout.nValue;
    return ss.GetSHA256();
}

uint256 GetSpentScriptsSHA256(const std::vector<CTxOut>& outputs_spent)
{
    CHashWriter ss(SER_GETHASH, 0);
    // Serializing a script writes its length first, so the boundary between two scripts is part of
    // what is hashed.
    for (const auto& txout : outputs_spent) ss << txout.scriptPubKey;
    return ss.GetSHA256();
}

}  // namespace

template <class T>
void PrecomputedTransactionData::Init(const T& txTo, std::vector<CTxOut>&& spent_outputs)
{
    // One object serves one transaction. A second call after spent outputs were stored would mix
    // the data of two.
    assert(!m_spent_outputs_ready);

    m_spent_outputs = std::move(spent_outputs);
    spent_outputs.clear();  // a moved-from vector is only "valid but unspecified"
    // An empty vector means that the spent outputs are unknown. Taproot inputs cannot be
    // recognised then and are counted as BIP143 ones below.
    if (!m_spent_outputs.empty()) {
        assert(m_spent_outputs.size() == txTo.vin.size());
        m_spent_outputs_ready = true;
    }

    // Work out which kinds of witness spend the transaction has; only their
    // digests are computed.
    bool uses_bip143_segwit = false;
    bool uses_bip341_taproot = false;
    for (size_t inpos = 0; inpos < txTo.vin.size() && !(uses_bip143_segwit && uses_bip341_taproot); ++inpos) {
        if (txTo.vin[inpos].scriptWitness.IsNull()) continue;
        // The two extra bytes are OP_1 and the push opcode in front of the program.
        if (m_spent_outputs_ready && m_spent_outputs[inpos].scriptPubKey.size() == 2 + WITNESS_V1_TAPROOT_SIZE &&
            m_spent_outputs[inpos].scriptPubKey[0] == OP_1) {
            // Only a native v1 program of 32 bytes is Taproot; wrapped ones
            // and every other program get the BIP143 digests.
            uses_bip341_taproot = true;
        } else {
            uses_bip143_segwit = true;
        }
    }

    if (uses_bip143_segwit || uses_bip341_taproot) {
        // Computed once here so that checking many inputs does not hash the whole transaction
        // again for each of them.
        m_prevouts_single_hash = GetPrevoutsSHA256(txTo);
        m_sequences_single_hash = GetSequencesSHA256(txTo);
        m_outputs_single_hash = GetOutputsSHA256(txTo);
    }

    if (uses_bip143_segwit) {
        hashPrevouts = SHA256Uint256(m_prevouts_single_hash);
        hashSequence = SHA256Uint256(m_sequences_single_hash);
        hashOutputs = SHA256Uint256(m_outputs_single_hash);
        m_bip143_segwit_ready = true;
    }

    if (uses_bip341_taproot) {
        m_spent_amounts_single_hash = GetSpentAmountsSHA256(m_spent_outputs);
        m_spent_scripts_single_hash = GetSpentScriptsSHA256(m_spent_outputs);
        // Set after the fields it vouches for. It implies m_spent_outputs_ready, because the loop
        // above recognises Taproot only with spent outputs at hand.
        m_bip341_taproot_ready = true;
    }
}

template <class T>
PrecomputedTransactionData::PrecomputedTransactionData(const T& txTo)
{
    // Gives the BIP143 digests but no Taproot ones, so Schnorr checks that use this data fail.
    Init(txTo, {});
}

// The template bodies are in this source file, so other files can link only against the kinds
// instantiated here.
template void PrecomputedTransactionData::Init(const CTransaction& txTo, std::vector<CTxOut>&& spent_outputs);
template void PrecomputedTransactionData::Init(const CMutableTransaction& txTo, std::vector<CTxOut>&& spent_outputs);
template PrecomputedTransactionData::PrecomputedTransactionData(const CTransaction& txTo);
template PrecomputedTransactionData::PrecomputedTransactionData(const CMutableTransaction& txTo);

// Hash states that have already taken in their tag. Users write to a copy, which saves hashing the
// tag again, and the differing tags keep a leaf hash from passing as a branch hash or a signature
// hash.
const CHashWriter HASHER_TAPSIGHASH = TaggedHash("TapSighash");
const CHashWriter HASHER_TAPLEAF = TaggedHash("TapLeaf");
const CHashWriter HASHER_TAPBRANCH = TaggedHash("TapBranch");
const CHashWriter HASHER_TAPTWEAK = TaggedHash("TapTweak");

template <class T>
bool SignatureHashSchnorr(uint256& hash_out, const ScriptExecutionData& execdata, const T& tx_to, uint32_t in_pos,
                          uint8_t hash_type, SigVersion sigversion, const PrecomputedTransactionData& cache)
{
    // Builds the BIP341 message; moving a write below would change the digest and invalidate
    // signatures. `hash_out` is assigned only on success, so a caller must not use it after false.
    uint8_t ext_flag, key_version;
    switch (sigversion) {
    case SigVersion::TAPROOT:
        ext_flag = 0;
        break;
    case SigVersion::TAPSCRIPT:
        ext_flag = 1;
        // key_version is not the leaf version: it names the kind of key
        // this hash is for, and is 0 for BIP340 keys.
        break;
    default:
        return false;
    }
    key_version = 0;

    // The hash commits to every spent output; without them, or with the
    // facts of the running input missing, there is nothing sound to sign.
    if (!cache.m_bip341_taproot_ready || !cache.m_spent_outputs_ready) return false;
    // The first test covers the reads of vin[in_pos], the second those of m_spent_outputs[in_pos].
    if (in_pos >= tx_to.vin.size() || in_pos >= cache.m_spent_outputs.size()) return false;
    if (!execdata.m_annex_init) return false;
    if (sigversion == SigVersion::TAPSCRIPT &&
        (!execdata.m_tapleaf_hash_init || !execdata.m_codeseparator_pos_init)) {
        return false;
    }

    CHashWriter ss = HASHER_TAPSIGHASH;

    static constexpr uint8_t EPOCH = 0;
    ss << EPOCH;

    // Hash type
    const uint8_t output_type = (hash_type == SIGHASH_DEFAULT) ? SIGHASH_ALL : (hash_type & SIGHASH_OUTPUT_MASK);
    // Allowed hash types are 0x00 to 0x03 and 0x81 to 0x83; 0x80, which names no output type, is
    // refused. SIGHASH_DEFAULT selects the same fields as SIGHASH_ALL, yet the digests differ, as
    // the byte itself is hashed.
    const uint8_t input_type = hash_type & SIGHASH_INPUT_MASK;
    if (!(hash_type <= 0x03 || (hash_type >= 0x81 && hash_type <= 0x83))) return false;
    ss << hash_type;

    // The transaction as a whole
    ss << tx_to.nVersion;
    ss << tx_to.nLockTime;
    // Left out with anyone-can-pay, so that other inputs may be added or changed later. The signed
    // input's own data is then written in full below.
    if (input_type != SIGHASH_ANYONECANPAY) {
        ss << cache.m_prevouts_single_hash;
        ss << cache.m_spent_amounts_single_hash;
        ss << cache.m_spent_scripts_single_hash;
        ss << cache.m_sequences_single_hash;
    }
    // SIGHASH_SINGLE adds its one output further down, and SIGHASH_NONE adds nothing and so leaves
    // the outputs open.
    if (output_type == SIGHASH_ALL) {
        ss << cache.m_outputs_single_hash;
    }

    // The input being signed
    const bool have_annex = execdata.m_annex_present;
    // Packs two facts into a byte: 0 is the key path, 1 the key path with an annex, 2 tapscript
    // and 3 tapscript with an annex.
    const uint8_t spend_type = (ext_flag << 1) + (have_annex ? 1 : 0);
    ss << spend_type;
    if (input_type == SIGHASH_ANYONECANPAY) {
        ss << tx_to.vin[in_pos].prevout;
        ss << cache.m_spent_outputs[in_pos];
        ss << tx_to.vin[in_pos].nSequence;
    } else {
        // The position is enough here, because the digests above already cover the data of every
        // input.
        ss << in_pos;
    }
    if (have_annex) {
        ss << execdata.m_annex_hash;
    }

    // The one output signed by SIGHASH_SINGLE
    if (output_type == SIGHASH_SINGLE) {
        // The legacy hash returns a fixed value in this case; here the signature is refused
        // instead.
        if (in_pos >= tx_to.vout.size()) return false;
        CHashWriter sha_single_output(SER_GETHASH, 0);
        sha_single_output << tx_to.vout[in_pos];
        ss << sha_single_output.GetSHA256();
    }

    // Tapscript signatures also commit to the leaf and the code position
    if (sigversion == SigVersion::TAPSCRIPT) {
        // Ties the signature to one script and one place in it, so it cannot be reused in another
        // leaf that has the same key.
        ss << execdata.m_tapleaf_hash;
        ss << key_version;
        ss << execdata.m_codeseparator_pos;
    }

    hash_out = ss.GetSHA256();
    return true;
}

template <class T>
uint256 SignatureHash(const CScript& scriptCode, const T& txTo, unsigned int nIn, int nHashType,
                      const CAmount& amount, SigVersion sigversion, const PrecomputedTransactionData* cache)
{
    assert(nIn < txTo.vin.size());

    if (sigversion == SigVersion::WITNESS_V0) {
        // The three digests start as zero and stay zero where the hash type leaves that part
        // unsigned, which keeps the message layout fixed. The same holds for hashOutputs under
        // SIGHASH_SINGLE when nIn has no matching output.
        uint256 hashPrevouts;
        uint256 hashSequence;
        uint256 hashOutputs;
        // The cache is only a shortcut: without it the same values are computed from the
        // transaction on every call.
        const bool cacheready = cache && cache->m_bip143_segwit_ready;

        if (!(nHashType & SIGHASH_ANYONECANPAY)) {
            hashPrevouts = cacheready ? cache->hashPrevouts : SHA256Uint256(GetPrevoutsSHA256(txTo));
        }

        // The sequences are covered only when both the inputs and the outputs are signed in full:
        // 0x01 includes them, while 0x81, 0x02 and 0x03 leave zero.
        if (!(nHashType & SIGHASH_ANYONECANPAY) && (nHashType & 0x1f) != SIGHASH_SINGLE &&
            (nHashType & 0x1f) != SIGHASH_NONE) {
            hashSequence = cacheready ? cache->hashSequence : SHA256Uint256(GetSequencesSHA256(txTo));
        }

        if ((nHashType & 0x1f) != SIGHASH_SINGLE && (nHashType & 0x1f) != SIGHASH_NONE) {
            hashOutputs = cacheready ? cache->hashOutputs : SHA256Uint256(GetOutputsSHA256(txTo));
        } else if ((nHashType & 0x1f) == SIGHASH_SINGLE && nIn < txTo.vout.size()) {
            CHashWriter ss(SER_GETHASH, 0);
            ss << txTo.vout[nIn];
            hashOutputs = ss.GetHash();
        }

        // The BIP143 message. It includes the amount being spent, so a wrong `amount` gives
        // another digest and the signature fails. Unlike the legacy serializer, it writes
        // scriptCode with any OP_CODESEPARATOR still in it.
        CHashWriter ss(SER_GETHASH, 0);
        ss << txTo.nVersion;
        ss << hashPrevouts;
        ss << hashSequence;
        ss << txTo.vin[nIn].prevout;
        ss << scriptCode;
        ss << amount;
        ss << txTo.vin[nIn].nSequence;
        ss << hashOutputs;
        ss << txTo.nLockTime;
        ss << nHashType;

        return ss.GetHash();
    }

    // SIGHASH_SINGLE without a matching output signs the value one; this is
    // how such signatures have always been checked.
    if ((nHashType & 0x1f) == SIGHASH_SINGLE) {
        if (nIn >= txTo.vout.size()) return uint256::ONE;
    }

    CTransactionSignatureSerializer<T> txTmp(txTo, scriptCode, nIn, nHashType);

    CHashWriter ss(SER_GETHASH, 0);
    // The hash type is appended as a four-byte integer, although the signature carries just one
    // byte of it.
    ss << txTmp << nHashType;
    return ss.GetHash();
}

template <class T>
bool GenericTransactionSignatureChecker<T>::VerifyECDSASignature(const std::vector<unsigned char>& vchSig,
                                                                 const CPubKey& pubkey, const uint256& sighash) const
{
    // Expects the signature without its hash-type byte, which CheckECDSASignature has taken off.
    return pubkey.Verify(sighash, vchSig);
}

template <class T>
bool GenericTransactionSignatureChecker<T>::VerifySchnorrSignature(Span<const unsigned char> sig,
                                                                   const XOnlyPubKey& pubkey,
                                                                   const uint256& sighash) const
{
    // Expects the bare 64 bytes; CheckSchnorrSignature has cut off a hash-type byte if there was
    // one.
    return pubkey.VerifySchnorr(sighash, sig);
}

template <class T>
bool GenericTransactionSignatureChecker<T>::CheckECDSASignature(const std::vector<unsigned char>& vchSigIn,
                                                                const std::vector<unsigned char>& vchPubKey,
                                                                const CScript& scriptCode,
                                                                SigVersion sigversion) const
{
    // An unusable key and an empty signature give a plain false, with no ScriptError to fill. The
    // calling opcode decides whether that becomes a false element or a failure.
    CPubKey pubkey(vchPubKey);
    if (!pubkey.IsValid()) return false;

    // The hash type is the last byte of the signature.
    std::vector<unsigned char> vchSig(vchSigIn);
    if (vchSig.empty()) return false;
    // Undefined hash types are accepted and hashed here. Refusing them is the job of
    // CheckSignatureEncoding, under STRICTENC.
    int nHashType = vchSig.back();
    vchSig.pop_back();

    uint256 sighash = SignatureHash(scriptCode, *txTo, nIn, nHashType, amount, sigversion, this->txdata);

    if (!VerifyECDSASignature(vchSig, pubkey, sighash)) return false;

    return true;
}

template <class T>
bool GenericTransactionSignatureChecker<T>::CheckSchnorrSignature(Span<const unsigned char> sig,
                                                                  Span<const unsigned char> pubkey_in,
                                                                  SigVersion sigversion,
                                                                  const ScriptExecutionData& execdata,
                                                                  ScriptError* serror) const
{
    assert(sigversion == SigVersion::TAPROOT || sigversion == SigVersion::TAPSCRIPT);
    // Both callers hand over a 32-byte key; anything else cannot be checked.
    if (pubkey_in.size() != 32) return set_error(serror, SCRIPT_ERR_SCHNORR_SIG);
    XOnlyPubKey pubkey{pubkey_in};

    if (sig.size() != 64 && sig.size() != 65) return set_error(serror, SCRIPT_ERR_SCHNORR_SIG_SIZE);
    // 64 bytes imply the default type and a 65th byte names another one, so a given hash type has
    // a single encoding.
    uint8_t hashtype = SIGHASH_DEFAULT;
    if (sig.size() == 65) {
        hashtype = sig.back();
        // An explicit byte may not restate the default.
        if (hashtype == SIGHASH_DEFAULT) return set_error(serror, SCRIPT_ERR_SCHNORR_SIG_HASHTYPE);
        sig = sig.first(64);
    }

    // A checker built without the spent outputs (the signing code's) cannot
    // form the hash: fail the check instead of hashing absent data.
    if (this->txdata == nullptr || !this->txdata->m_bip341_taproot_ready || !this->txdata->m_spent_outputs_ready) {
        return set_error(serror, SCRIPT_ERR_SCHNORR_SIG);
    }

    uint256 sighash;
    // Whatever the reason for the refusal, it is reported as a hash-type error. SIGHASH_SINGLE on
    // an input without a matching output is one such case.
    if (!SignatureHashSchnorr(sighash, execdata, *txTo, nIn, hashtype, sigversion, *this->txdata)) {
        return set_error(serror, SCRIPT_ERR_SCHNORR_SIG_HASHTYPE);
    }
    if (!VerifySchnorrSignature(sig, pubkey, sighash)) return set_error(serror, SCRIPT_ERR_SCHNORR_SIG);
    return true;
}

template <class T>
bool GenericTransactionSignatureChecker<T>::CheckLockTime(const CScriptNum& nLockTime) const
{
    // Heights and times cannot be compared with each other.
    if (!((txTo->nLockTime < LOCKTIME_THRESHOLD && nLockTime < LOCKTIME_THRESHOLD) ||
          (txTo->nLockTime >= LOCKTIME_THRESHOLD && nLockTime >= LOCKTIME_THRESHOLD))) {
        return false;
    }

    // The script sets a lower limit for the transaction's own lock time, which the block rules
    // enforce in turn. A script asking for height 500 accepts a transaction locked to 600 and
    // refuses one locked to 400.
    if (nLockTime > (int64_t)txTo->nLockTime) return false;

    // A final input waives the transaction's lock time, which would let the
    // transaction in before the time this script demands.
    if (CTxIn::SEQUENCE_FINAL == txTo->vin[nIn].nSequence) return false;

    return true;
}

template <class T>
bool GenericTransactionSignatureChecker<T>::CheckSequence(const CScriptNum& nSequence) const
{
    // The sequence is an unsigned 32-bit number; widening it keeps values with bit 31 set from
    // turning negative in the comparisons.
    const int64_t txToSequence = (int64_t)txTo->vin[nIn].nSequence;

    // Relative lock times exist from version 2 on (version read unsigned).
    if (static_cast<uint32_t>(txTo->nVersion) < 2) return false;

    // The input must itself opt into a relative lock time.
    if (txToSequence & CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG) return false;

    // Keeps the type flag and the value, and drops bits that mean nothing for a relative lock
    // time, so that they cannot sway the comparison. The script's operand gets the same mask.
    const uint32_t nLockTimeMask = CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG | CTxIn::SEQUENCE_LOCKTIME_MASK;
    const int64_t txToSequenceMasked = txToSequence & nLockTimeMask;
    const CScriptNum nSequenceMasked = nSequence & nLockTimeMask;

    // The type flag lies above the value bits, so comparing with it tells a block count from a
    // time span. Both sides must be of one kind before their values are compared.
    if (!((txToSequenceMasked < CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG &&
           nSequenceMasked < CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG) ||
          (txToSequenceMasked >= CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG &&
           nSequenceMasked >= CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG))) {
        return false;
    }

    // With equal types the flag cancels out and the values decide: a script that asks for 10
    // blocks is met by a sequence of 12 but not by 9.
    if (nSequenceMasked > txToSequenceMasked) return false;

    return true;
}

// The two transaction kinds the system signs and verifies.
template class GenericTransactionSignatureChecker<CTransaction>;
template class GenericTransactionSignatureChecker<CMutableTransaction>;
template uint256 SignatureHash(const CScript&, const CTransaction&, unsigned int, int, const CAmount&, SigVersion,
                               const PrecomputedTransactionData*);
template uint256 SignatureHash(const CScript&, const CMutableTransaction&, unsigned int, int, const CAmount&,
                               SigVersion, const PrecomputedTransactionData*);
template bool SignatureHashSchnorr(uint256&, const ScriptExecutionData&, const CTransaction&, uint32_t, uint8_t,
                                   SigVersion, const PrecomputedTransactionData&);
template bool SignatureHashSchnorr(uint256&, const ScriptExecutionData&, const CMutableTransaction&, uint32_t,
                                   uint8_t, SigVersion, const PrecomputedTransactionData&);

static bool ExecuteWitnessScript(const Span<const valtype>& stack_span, const CScript& exec_script,
                                 unsigned int flags, SigVersion sigversion, const BaseSignatureChecker& checker,
                                 ScriptExecutionData& execdata, ScriptError* serror)
{
    // A copy, because EvalScript changes its stack, while the span only views the witness.
    std::vector<valtype> stack{stack_span.begin(), stack_span.end()};

    if (sigversion == SigVersion::TAPSCRIPT) {
        // An OP_SUCCESSx anywhere makes the script succeed unrun, so scan
        // the whole script before executing any of it.
        auto pc = exec_script.begin();
        // GetOp steps over push data, so a byte inside a push is not mistaken for an OP_SUCCESSx.
        // A malformed push ahead of the first such opcode fails the script; one behind it goes
        // unread, because the scan has already returned.
        while (pc < exec_script.end()) {
            opcodetype opcode;
            if (!exec_script.GetOp(pc, opcode)) return set_error(serror, SCRIPT_ERR_BAD_OPCODE);
            if (IsOpSuccess(opcode)) {
                if (flags & SCRIPT_VERIFY_DISCOURAGE_OP_SUCCESS) {
                    return set_error(serror, SCRIPT_ERR_DISCOURAGE_OP_SUCCESS);
                }
                return set_success(serror);
            }
        }

        // Placed after the scan, so an OP_SUCCESSx wins over a stack that starts too large.
        if (stack.size() > MAX_STACK_SIZE) return set_error(serror, SCRIPT_ERR_STACK_SIZE);
    }

    // These elements did not come from a push opcode, so EvalScript's size limit has not seen
    // them. The script and the control block were taken off earlier and are not measured here.
    for (const valtype& elem : stack) {
        if (elem.size() > MAX_SCRIPT_ELEMENT_SIZE) return set_error(serror, SCRIPT_ERR_PUSH_SIZE);
    }

    if (!EvalScript(stack, exec_script, flags, checker, sigversion, execdata, serror)) return false;

    // Witness scripts always leave exactly one true element.
    if (stack.size() != 1) return set_error(serror, SCRIPT_ERR_CLEANSTACK);
    if (!CastToBool(stack.back())) return set_error(serror, SCRIPT_ERR_EVAL_FALSE);
    return true;
}

static bool VerifyTaprootCommitment(const std::vector<unsigned char>& control, const std::vector<unsigned char>& program,
                                    const CScript& script, uint256& tapleaf_hash)
{
    // Relies on the caller having checked that the control block is the base plus a whole number
    // of nodes. The base is one byte of leaf version and parity and a 32-byte internal key, so 97
    // bytes give (97 - 33) / 32 = 2 steps.
    const int path_len = (control.size() - TAPROOT_CONTROL_BASE_SIZE) / TAPROOT_CONTROL_NODE_SIZE;
    const XOnlyPubKey p{Span<const unsigned char>{control.data() + 1, control.data() + TAPROOT_CONTROL_BASE_SIZE}};
    const XOnlyPubKey q{Span<const unsigned char>{program.data(), program.data() + program.size()}};
    // Handed back to the caller for the signature hash. It is written even when the commitment
    // then fails, and the caller marks it as initialised only after success.
    tapleaf_hash = (CHashWriter(HASHER_TAPLEAF) << uint8_t(control[0] & TAPROOT_LEAF_MASK) << script).GetSHA256();

    uint256 k = tapleaf_hash;
    for (int i = 0; i < path_len; ++i) {
        CHashWriter ss_branch{HASHER_TAPBRANCH};
        Span<const unsigned char> node{control.data() + TAPROOT_CONTROL_BASE_SIZE + TAPROOT_CONTROL_NODE_SIZE * i,
                                       TAPROOT_CONTROL_NODE_SIZE};
        // The smaller hash goes first, so the path needs no record of which side each node was on.
        if (std::lexicographical_compare(k.begin(), k.end(), node.begin(), node.end())) {
            ss_branch << k << node;
        } else {
            ss_branch << node << k;
        }
        k = ss_branch.GetSHA256();
    }
    // `k` is now the root of the tree, or the leaf hash itself when the path is empty. The output
    // key must be the internal key tweaked with this value, and the low bit of the first control
    // byte gives the parity expected of it.
    k = (CHashWriter(HASHER_TAPTWEAK) << Span<const unsigned char>{p.begin(), p.end()} << k).GetSHA256();
    return q.CheckPayToContract(p, k, control[0] & 1);
}

static bool VerifyWitnessProgram(const CScriptWitness& witness, int witversion, const std::vector<unsigned char>& program,
                                 unsigned int flags, const BaseSignatureChecker& checker, ScriptError* serror,
                                 bool is_p2sh)
{
    CScript exec_script;
    // A view that shrinks as the annex, control block and script are taken off. The witness itself
    // stays whole, which the weight computation below depends on.
    Span<const valtype> stack{witness.stack};
    ScriptExecutionData execdata;

    if (witversion == 0) {
        if (program.size() == WITNESS_V0_SCRIPTHASH_SIZE) {
            if (stack.size() == 0) return set_error(serror, SCRIPT_ERR_WITNESS_PROGRAM_WITNESS_EMPTY);
            // The last element is the script, and the ones before it become its initial stack. The
            // reference points into the witness, so shrinking the view leaves it valid.
            const valtype& script_bytes = stack.back();
            stack = stack.first(stack.size() - 1);
            exec_script = CScript(script_bytes.begin(), script_bytes.end());
            uint256 hash_exec_script;
            // One round of SHA-256, so the program is the 32-byte digest of the script as
            // supplied.
            CSHA256().Write(exec_script.data(), exec_script.size()).Finalize(hash_exec_script.begin());
            if (memcmp(hash_exec_script.begin(), program.data(), 32)) {
                return set_error(serror, SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH);
            }
            return ExecuteWitnessScript(stack, exec_script, flags, SigVersion::WITNESS_V0, checker, execdata, serror);
        } else if (program.size() == WITNESS_V0_KEYHASH_SIZE) {
            // Exactly a signature and a key. The program stands for the usual pay-to-pubkey-hash
            // script, which is built here and run like any other.
            if (stack.size() != 2) return set_error(serror, SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH);
            exec_script << OP_DUP << OP_HASH160 << program << OP_EQUALVERIFY << OP_CHECKSIG;
            return ExecuteWitnessScript(stack, exec_script, flags, SigVersion::WITNESS_V0, checker, execdata, serror);
        } else {
            // Version 0 is fully defined, so another length is an error instead of being left open
            // like the unknown versions below.
            return set_error(serror, SCRIPT_ERR_WITNESS_PROGRAM_WRONG_LENGTH);
        }
    } else if (witversion == 1 && program.size() == WITNESS_V1_TAPROOT_SIZE && !is_p2sh) {
        if (!(flags & SCRIPT_VERIFY_TAPROOT)) return set_success(serror);
        if (stack.size() == 0) return set_error(serror, SCRIPT_ERR_WITNESS_PROGRAM_WITNESS_EMPTY);
        // At least two elements are needed, so a lone element is read as a signature even if it
        // begins with the tag.
        if (stack.size() >= 2 && !stack.back().empty() && stack.back()[0] == ANNEX_TAG) {
            // The annex is committed to by the signature hash only.
            const valtype& annex = stack.back();
            execdata.m_annex_hash = (CHashWriter(SER_GETHASH, 0) << annex).GetSHA256();
            execdata.m_annex_present = true;
            stack = stack.first(stack.size() - 1);
        } else {
            execdata.m_annex_present = false;
        }
        // Says that the annex question is settled, not that there is an annex.
        // SignatureHashSchnorr will not hash without it.
        execdata.m_annex_init = true;
        // Counted after the annex is gone: one element means the key path, two or more the script
        // path.
        if (stack.size() == 1) {
            // Key path: one signature for the output key itself.
            if (!checker.CheckSchnorrSignature(stack.front(), program, SigVersion::TAPROOT, execdata, serror)) {
                return false;  // serror is set
            }
            return set_success(serror);
        } else {
            // Script path: the script and the control block proving it is
            // committed to by the output key.
            const valtype& control = stack.back();
            const valtype& script_bytes = stack[stack.size() - 2];
            stack = stack.first(stack.size() - 2);
            exec_script = CScript(script_bytes.begin(), script_bytes.end());
            if (control.size() < TAPROOT_CONTROL_BASE_SIZE || control.size() > TAPROOT_CONTROL_MAX_SIZE ||
                ((control.size() - TAPROOT_CONTROL_BASE_SIZE) % TAPROOT_CONTROL_NODE_SIZE) != 0) {
                return set_error(serror, SCRIPT_ERR_TAPROOT_WRONG_CONTROL_SIZE);
            }
            if (!VerifyTaprootCommitment(control, program, exec_script, execdata.m_tapleaf_hash)) {
                return set_error(serror, SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH);
            }
            execdata.m_tapleaf_hash_init = true;
            // Other leaf versions have already passed the commitment check and succeed without
            // running, unless the flag below discourages them.
            if ((control[0] & TAPROOT_LEAF_MASK) == TAPROOT_LEAF_TAPSCRIPT) {
                // The signature budget grows with the witness that pays for it.
                execdata.m_validation_weight_left =
                    ::GetSerializeSize(witness.stack, PROTOCOL_VERSION) + VALIDATION_WEIGHT_OFFSET;
                // The weight counts the full witness, with the annex, script and control block
                // included, because it was taken from witness.stack and not from the narrowed
                // view.
                execdata.m_validation_weight_left_init = true;
                return ExecuteWitnessScript(stack, exec_script, flags, SigVersion::TAPSCRIPT, checker, execdata,
                                            serror);
            }
            if (flags & SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION) {
                return set_error(serror, SCRIPT_ERR_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION);
            }
            return set_success(serror);
        }
    } else {
        // Unknown versions, the extension block's 8 and 9 among them, are
        // left for future rules.
        if (flags & SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM) {
            return set_error(serror, SCRIPT_ERR_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM);
        }
        // Also reached by version 1 programs of another length or wrapped in a script hash.
        // VerifyScript goes on from here and sets the final result itself.
        return true;
    }
}

bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness,
                  unsigned int flags, const BaseSignatureChecker& checker, ScriptError* serror)
{
    // Replaces a null `witness`, so the code below can dereference the pointer without testing it
    // again.
    static const CScriptWitness emptyWitness;
    if (witness == nullptr) witness = &emptyWitness;
    // Records that a witness program consumed the witness; the last check uses it to refuse a
    // witness that nothing looked at.
    bool hadWitness = false;

    set_error(serror, SCRIPT_ERR_UNKNOWN_ERROR);

    if ((flags & SCRIPT_VERIFY_SIGPUSHONLY) != 0 && !scriptSig.IsPushOnly()) {
        return set_error(serror, SCRIPT_ERR_SIG_PUSHONLY);
    }

    // The two scripts run one after the other on one stack, never joined
    // into one script.
    std::vector<valtype> stack, stackCopy;
    if (!EvalScript(stack, scriptSig, flags, checker, SigVersion::BASE, serror)) return false;
    // The copy has to be made between the two runs, since the output script pops the redeem script
    // while hashing it.
    if (flags & SCRIPT_VERIFY_P2SH) stackCopy = stack;
    if (!EvalScript(stack, scriptPubKey, flags, checker, SigVersion::BASE, serror)) return false;
    if (stack.empty()) return set_error(serror, SCRIPT_ERR_EVAL_FALSE);
    // Witness programs must pass this too. With an empty signature script the output script just
    // pushes the version and the program, and the program bytes on top have to read as true.
    if (CastToBool(stack.back()) == false) return set_error(serror, SCRIPT_ERR_EVAL_FALSE);

    // Native witness programs
    int witnessversion;
    std::vector<unsigned char> witnessprogram;
    if (flags & SCRIPT_VERIFY_WITNESS) {
        if (scriptPubKey.IsWitnessProgram(witnessversion, witnessprogram)) {
            hadWitness = true;
            if (scriptSig.size() != 0) {
                // The signature script must be empty, or it could be changed
                // without changing the witness id.
                return set_error(serror, SCRIPT_ERR_WITNESS_MALLEATED);
            }
            if (!VerifyWitnessProgram(*witness, witnessversion, witnessprogram, flags, checker, serror,
                                      /*is_p2sh=*/false)) {
                return false;
            }
            // Keep only the bottom element, so the clean-stack rule holds.
            stack.resize(1);
        }
    }

    // Pay to script hash: run the redeem script the signature script pushed last.
    if ((flags & SCRIPT_VERIFY_P2SH) && scriptPubKey.IsPayToScriptHash()) {
        // Pay to script hash requires this even when SCRIPT_VERIFY_SIGPUSHONLY is not set.
        if (!scriptSig.IsPushOnly()) return set_error(serror, SCRIPT_ERR_SIG_PUSHONLY);

        // Back to the stack the signature script left; the output script
        // consumed an element, so it cannot be empty.
        swap(stack, stackCopy);
        assert(!stack.empty());

        const valtype& pubKeySerialized = stack.back();
        // Built before popstack, which destroys the element that pubKeySerialized refers to.
        CScript pubKey2(pubKeySerialized.begin(), pubKeySerialized.end());
        popstack(stack);

        if (!EvalScript(stack, pubKey2, flags, checker, SigVersion::BASE, serror)) return false;
        if (stack.empty()) return set_error(serror, SCRIPT_ERR_EVAL_FALSE);
        if (!CastToBool(stack.back())) return set_error(serror, SCRIPT_ERR_EVAL_FALSE);

        // Witness programs wrapped in a script hash
        if (flags & SCRIPT_VERIFY_WITNESS) {
            if (pubKey2.IsWitnessProgram(witnessversion, witnessprogram)) {
                hadWitness = true;
                // A 22-byte redeem script, for example, leaves exactly one valid signature script
                // of 23 bytes: the length opcode and the script.
                if (scriptSig != CScript() << std::vector<unsigned char>(pubKey2.begin(), pubKey2.end())) {
                    // Exactly the one push of the redeem script, so the
                    // signature script cannot be changed.
                    return set_error(serror, SCRIPT_ERR_WITNESS_MALLEATED_P2SH);
                }
                if (!VerifyWitnessProgram(*witness, witnessversion, witnessprogram, flags, checker, serror,
                                          /*is_p2sh=*/true)) {
                    return false;
                }
                stack.resize(1);
            }
        }
    }

    // The clean-stack rule needs P2SH and WITNESS, or a soft fork could
    // retroactively invalidate spends that leave extra elements.
    if ((flags & SCRIPT_VERIFY_CLEANSTACK) != 0) {
        assert((flags & SCRIPT_VERIFY_P2SH) != 0);
        assert((flags & SCRIPT_VERIFY_WITNESS) != 0);
        // Counted after the redeem script has run. Spends of a witness program were cut to one
        // element above, so the rule bears on the others.
        if (stack.size() != 1) return set_error(serror, SCRIPT_ERR_CLEANSTACK);
    }

    if (flags & SCRIPT_VERIFY_WITNESS) {
        // A witness on an input without a witness program could be stripped
        // or replaced without changing the transaction id.
        assert((flags & SCRIPT_VERIFY_P2SH) != 0);
        if (!hadWitness && !witness->IsNull()) return set_error(serror, SCRIPT_ERR_WITNESS_UNEXPECTED);
    }

    return set_success(serror);
}

static size_t WitnessSigOps(int witversion, const std::vector<unsigned char>& witprogram, const CScriptWitness& witness)
{
    if (witversion == 0) {
        // The program stands for a script with one OP_CHECKSIG, which is counted whatever the
        // witness holds.
        if (witprogram.size() == WITNESS_V0_KEYHASH_SIZE) return 1;

        if (witprogram.size() == WITNESS_V0_SCRIPTHASH_SIZE && witness.stack.size() > 0) {
            // The last element is taken as the script without comparing its hash with the program,
            // as this is a count and not a check. `true` asks for the accurate count, in which a
            // multisig with a known number of keys is charged by that number.
            CScript subscript(witness.stack.back().begin(), witness.stack.back().end());
            return subscript.GetSigOpCount(true);
        }
    }

    // Taproot, the extension block's versions and future ones cost nothing
    // here.
    return 0;
}

size_t CountWitnessSigOps(const CScript& scriptSig, const CScript& scriptPubKey, const CScriptWitness* witness,
                          unsigned int flags)
{
    static const CScriptWitness witnessEmpty;

    // Without the witness rules no witness script would run. The assertion holds the flags to the
    // same pairing that VerifyScript demands.
    if ((flags & SCRIPT_VERIFY_WITNESS) == 0) return 0;
    assert((flags & SCRIPT_VERIFY_P2SH) != 0);

    int witnessversion;
    std::vector<unsigned char> witnessprogram;
    if (scriptPubKey.IsWitnessProgram(witnessversion, witnessprogram)) {
        return WitnessSigOps(witnessversion, witnessprogram, witness ? *witness : witnessEmpty);
    }

    if (scriptPubKey.IsPayToScriptHash() && scriptSig.IsPushOnly()) {
        CScript::const_iterator pc = scriptSig.begin();
        std::vector<unsigned char> data;
        // Leaves the last push in `data`, which is the redeem script. IsPushOnly has parsed the
        // whole script already, so GetOp's result is not needed to end the loop. An empty
        // signature script leaves `data` empty, and that is no witness program.
        while (pc < scriptSig.end()) {
            opcodetype opcode;
            scriptSig.GetOp(pc, opcode, data);
        }
        CScript subscript(data.begin(), data.end());
        if (subscript.IsWitnessProgram(witnessversion, witnessprogram)) {
            return WitnessSigOps(witnessversion, witnessprogram, witness ? *witness : witnessEmpty);
        }
    }

    return 0;
}
