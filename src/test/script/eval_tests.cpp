// Script evaluation: every opcode family, the limits, the conditional
// stack, minimal encodings and the flags that the interpreter reads.
#include <test/script/script_test_util.h>

#include <core_io.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace script_test;

namespace {

// Runs short scripts through EvalScript and compares the return value, the error and, where a row
// gives one, the final stack. Each table row is parsed from text and evaluated on a new, empty
// stack, so rows cannot affect one another. The base signature checker accepts no signature and no
// lock time, so those rows exercise stack, encoding and flag rules rather than cryptography.
// Stacks are compared as text, bottom element first, with <> for an empty element so that it stays
// distinct from the byte 00 and from an empty stack.
std::string StackHex(const std::vector<valtype>& stack)
{
    std::string out;
    for (const auto& e : stack) {
        if (!out.empty()) out += ' ';
        out += e.empty() ? "<>" : HexStr(e);
    }
    return out;
}

// Leaves a space after each copy, the last included, so callers can append the next word directly,
// as in Repeat("NOP", 200) + "ENDIF".
std::string Repeat(const std::string& word, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += word + " ";
    return out;
}

// One row of a table. In the script text a plain number or quoted string becomes a push, while a
// 0x word is inserted as raw script bytes: 0x0105 is a one-byte push of 05, whereas 5 is the
// opcode OP_5. The minimal-push rows depend on that difference.
struct EvalCase {
    std::string script;
    unsigned int flags;
    SigVersion sigversion;
    ScriptError error;
    // Null skips the comparison, whereas "" demands an empty stack.
    const char* stack;  // expected final stack when not null
};

void RunCases(const std::vector<EvalCase>& cases)
{
    for (const auto& c : cases) {
        const CScript script = ParseScript(c.script);
        std::vector<valtype> stack;
        ScriptExecutionData execdata;
        ScriptError err = SCRIPT_ERR_OK;
        const bool ok =
            EvalScript(stack, script, c.flags, BaseSignatureChecker(), c.sigversion, execdata, &err);
        // Rows built with Repeat run to thousands of characters, so the failure message keeps the
        // first 80.
        const std::string what = c.script.size() > 80 ? c.script.substr(0, 80) + "..." : c.script;
        EXPECT_EQ(ok, c.error == SCRIPT_ERR_OK) << what;
        EXPECT_EQ(ScriptErrorString(err), ScriptErrorString(c.error)) << what;
        if (c.stack) {
            EXPECT_EQ(StackHex(stack), c.stack) << what;
        }
    }
}

constexpr SigVersion BASE = SigVersion::BASE;
constexpr SigVersion V0 = SigVersion::WITNESS_V0;
constexpr SigVersion TAP = SigVersion::TAPSCRIPT;

// PICK and ROLL count from 0 at the top once the index is popped: in "1 2 3 2 PICK" index 2 is the
// bottom 1, and in "1 1 PICK" one element is left, so index 1 is out of range. WITHIN includes its
// lower bound and excludes its upper one, so 5 is not within 2 to 5.
TEST(EvalScriptTest, StackAndArithmeticOpcodes)
{
    // Numbers are little-endian with the sign in the top bit of the last byte: 2 - 3 gives 81,
    // which is -1, and a false result is the empty element. 0x020100 pushes 01 00, the value 1
    // with a padding byte, which MINIMALDATA rejects as an operand.
    RunCases({
        {"", 0, BASE, SCRIPT_ERR_OK, ""},
        {"1 2 3 ROT", 0, BASE, SCRIPT_ERR_OK, "02 03 01"},
        {"1 2 3 4 5 6 2ROT", 0, BASE, SCRIPT_ERR_OK, "03 04 05 06 01 02"},
        {"1 2 3 4 2SWAP", 0, BASE, SCRIPT_ERR_OK, "03 04 01 02"},
        {"1 2 3 4 2OVER", 0, BASE, SCRIPT_ERR_OK, "01 02 03 04 01 02"},
        {"1 2 3 3DUP", 0, BASE, SCRIPT_ERR_OK, "01 02 03 01 02 03"},
        {"1 2 2DUP 2DROP", 0, BASE, SCRIPT_ERR_OK, "01 02"},
        {"1 2 SWAP", 0, BASE, SCRIPT_ERR_OK, "02 01"},
        {"1 2 TUCK", 0, BASE, SCRIPT_ERR_OK, "02 01 02"},
        {"1 2 NIP", 0, BASE, SCRIPT_ERR_OK, "02"},
        {"1 2 OVER", 0, BASE, SCRIPT_ERR_OK, "01 02 01"},
        {"1 2 3 2 PICK", 0, BASE, SCRIPT_ERR_OK, "01 02 03 01"},
        {"1 2 3 2 ROLL", 0, BASE, SCRIPT_ERR_OK, "02 03 01"},
        {"1 2 3 0 ROLL", 0, BASE, SCRIPT_ERR_OK, "01 02 03"},
        {"1 1 PICK", 0, BASE, SCRIPT_ERR_INVALID_STACK_OPERATION, nullptr},
        {"1 -1 PICK", 0, BASE, SCRIPT_ERR_INVALID_STACK_OPERATION, nullptr},
        {"1 IFDUP 0 IFDUP", 0, BASE, SCRIPT_ERR_OK, "01 01 <>"},
        {"1 1 DEPTH", 0, BASE, SCRIPT_ERR_OK, "01 01 02"},
        {"'abc' SIZE", 0, BASE, SCRIPT_ERR_OK, "616263 03"},
        {"1 DUP DROP", 0, BASE, SCRIPT_ERR_OK, "01"},
        {"1 TOALTSTACK 2 FROMALTSTACK", 0, BASE, SCRIPT_ERR_OK, "02 01"},
        {"FROMALTSTACK", 0, BASE, SCRIPT_ERR_INVALID_ALTSTACK_OPERATION, nullptr},
        {"DROP", 0, BASE, SCRIPT_ERR_INVALID_STACK_OPERATION, nullptr},
        {"1 2 3 4 5 2ROT", 0, BASE, SCRIPT_ERR_INVALID_STACK_OPERATION, nullptr},
        // Numbers
        {"2 3 ADD 2 3 SUB", 0, BASE, SCRIPT_ERR_OK, "05 81"},
        {"5 1ADD 5 1SUB 5 NEGATE -5 ABS 0 NOT 7 NOT 5 0NOTEQUAL", 0, BASE, SCRIPT_ERR_OK, "06 04 85 05 01 <> 01"},
        {"3 0 BOOLAND 0 5 BOOLOR", 0, BASE, SCRIPT_ERR_OK, "<> 01"},
        {"3 3 NUMEQUAL 3 4 NUMNOTEQUAL 3 4 LESSTHAN 3 4 GREATERTHAN", 0, BASE, SCRIPT_ERR_OK, "01 01 01 <>"},
        {"4 4 LESSTHANOREQUAL 3 4 GREATERTHANOREQUAL 3 4 MIN 3 4 MAX", 0, BASE, SCRIPT_ERR_OK, "01 <> 03 04"},
        {"3 2 5 WITHIN 5 2 5 WITHIN", 0, BASE, SCRIPT_ERR_OK, "01 <>"},
        {"3 3 NUMEQUALVERIFY", 0, BASE, SCRIPT_ERR_OK, ""},
        {"3 4 NUMEQUALVERIFY", 0, BASE, SCRIPT_ERR_NUMEQUALVERIFY, nullptr},
        // 0x7fffffff + 1 gives a 5-byte result that is no operand any more.
        {"0x04ffffff7f 1 ADD", 0, BASE, SCRIPT_ERR_OK, "0000008000"},
        {"0x04ffffff7f 1 ADD 1 ADD", 0, BASE, SCRIPT_ERR_UNKNOWN_ERROR, nullptr},
        {"0x020100 1ADD", 0, BASE, SCRIPT_ERR_OK, "02"},
        {"0x020100 1ADD", SCRIPT_VERIFY_MINIMALDATA, BASE, SCRIPT_ERR_UNKNOWN_ERROR, nullptr},
        // Equality and verification
        {"'abc' 'abc' EQUAL 1 2 EQUAL", 0, BASE, SCRIPT_ERR_OK, "01 <>"},
        {"1 2 EQUALVERIFY", 0, BASE, SCRIPT_ERR_EQUALVERIFY, nullptr},
        {"0 VERIFY", 0, BASE, SCRIPT_ERR_VERIFY, "<>"},
        {"0x0100 VERIFY", 0, BASE, SCRIPT_ERR_VERIFY, "00"},  // the false element stays
        {"0x0180 VERIFY", 0, BASE, SCRIPT_ERR_VERIFY, nullptr},  // negative zero is false
        {"0x028000 VERIFY", 0, BASE, SCRIPT_ERR_OK, ""},
        {"RETURN", 0, BASE, SCRIPT_ERR_OP_RETURN, nullptr},
        {"RESERVED", 0, BASE, SCRIPT_ERR_BAD_OPCODE, nullptr},
        {"0xbb", 0, BASE, SCRIPT_ERR_BAD_OPCODE, nullptr},
        {"0xff", 0, BASE, SCRIPT_ERR_BAD_OPCODE, nullptr},
        {"0x4c05ab", 0, BASE, SCRIPT_ERR_BAD_OPCODE, nullptr},
        // Hashes of "abc" (expected values from python3 hashlib).
        {"'abc' RIPEMD160", 0, BASE, SCRIPT_ERR_OK, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"'abc' SHA1", 0, BASE, SCRIPT_ERR_OK, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"'abc' SHA256", 0, BASE, SCRIPT_ERR_OK, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"'abc' HASH160", 0, BASE, SCRIPT_ERR_OK, "bb1be98c142444d7a56aa3981c3942a978e4dc33"},
        {"'abc' HASH256", 0, BASE, SCRIPT_ERR_OK, "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358"},
    });
}

// A skipped branch is still scanned. VER, RESERVED and unknown opcodes pass there, but VERIF,
// VERNOTIF and disabled opcodes fail wherever they stand, and so does CODESEPARATOR in a base
// script under CONST_SCRIPTCODE.
TEST(EvalScriptTest, ConditionsAndDisabledOpcodes)
{
    // Each ELSE flips the current branch, so "1 IF 0 ELSE 1 ELSE 0 ENDIF" runs the first and third
    // parts and leaves two empty elements. The argument 2 is true but not minimal: version 0
    // rejects it under the flag, tapscript without one.
    RunCases({
        {"0 IF VER ENDIF", 0, BASE, SCRIPT_ERR_OK, ""},
        {"0 IF RESERVED 0xbb ENDIF", 0, BASE, SCRIPT_ERR_OK, ""},
        {"0 IF VERIF ENDIF", 0, BASE, SCRIPT_ERR_BAD_OPCODE, nullptr},
        {"0 IF VERNOTIF ENDIF", 0, BASE, SCRIPT_ERR_BAD_OPCODE, nullptr},
        {"0 IF 0x7e ENDIF", 0, BASE, SCRIPT_ERR_DISABLED_OPCODE, nullptr},  // OP_CAT
        {"0 IF 0x95 ENDIF", 0, TAP, SCRIPT_ERR_DISABLED_OPCODE, nullptr},   // OP_MUL
        {"1 IF 1", 0, BASE, SCRIPT_ERR_UNBALANCED_CONDITIONAL, nullptr},
        {"ELSE", 0, BASE, SCRIPT_ERR_UNBALANCED_CONDITIONAL, nullptr},
        {"ENDIF", 0, BASE, SCRIPT_ERR_UNBALANCED_CONDITIONAL, nullptr},
        {"IF ENDIF", 0, BASE, SCRIPT_ERR_UNBALANCED_CONDITIONAL, nullptr},
        {"1 IF 0 ELSE 1 ELSE 0 ENDIF", 0, BASE, SCRIPT_ERR_OK, "<> <>"},
        {"0 NOTIF 2 ELSE 3 ENDIF", 0, BASE, SCRIPT_ERR_OK, "02"},
        // A false outer block keeps inner branches off, whatever they say.
        {"0 IF 1 IF 2 ELSE 3 ENDIF ELSE 4 ENDIF", 0, BASE, SCRIPT_ERR_OK, "04"},
        {"1 IF 0 IF 2 ELSE 3 ENDIF ENDIF", 0, BASE, SCRIPT_ERR_OK, "03"},
        // Minimal IF arguments
        {"2 IF 1 ENDIF", 0, BASE, SCRIPT_ERR_OK, "01"},
        {"2 IF 1 ENDIF", SCRIPT_VERIFY_MINIMALIF, V0, SCRIPT_ERR_MINIMALIF, nullptr},
        {"2 IF 1 ENDIF", 0, V0, SCRIPT_ERR_OK, "01"},
        {"2 IF 1 ENDIF", 0, TAP, SCRIPT_ERR_TAPSCRIPT_MINIMALIF, nullptr},
        {"1 IF 1 ENDIF", 0, TAP, SCRIPT_ERR_OK, "01"},
        // Tapscript-only and pre-tapscript-only opcodes
        {"1 1 1 0xba", 0, BASE, SCRIPT_ERR_BAD_OPCODE, nullptr},
        {"0 IF 0xba ENDIF", 0, BASE, SCRIPT_ERR_OK, ""},
        {"0 0 0 CHECKMULTISIG", 0, TAP, SCRIPT_ERR_TAPSCRIPT_CHECKMULTISIG, nullptr},
        // OP_CODESEPARATOR under the constant-script-code rule
        {"0 IF CODESEPARATOR ENDIF", SCRIPT_VERIFY_CONST_SCRIPTCODE, BASE, SCRIPT_ERR_OP_CODESEPARATOR, nullptr},
        {"CODESEPARATOR", SCRIPT_VERIFY_CONST_SCRIPTCODE, V0, SCRIPT_ERR_OK, ""},
        {"CODESEPARATOR", 0, BASE, SCRIPT_ERR_OK, ""},
    });
}

// The operation limit is 201 and counts skipped opcodes but not pushes. With IF and ENDIF, 200
// NOPs make 202 and fail, 199 make 201 and pass. CHECKMULTISIG adds its key count: 198 + 1 + 3 is
// 202, while 197 + 1 + 3 is 201 and gets as far as the missing signature count. Tapscript has no
// such limit.
TEST(EvalScriptTest, LimitsOnOperationsPushesAndStack)
{
    // 4d is OP_PUSHDATA2 and 0802 its little-endian length, 0x0208 = 520, the largest push
    // allowed; two hex digits per byte make 1040. The next string is one byte longer.
    const std::string push520 = "0x4d0802" + std::string(1040, 'a');
    const std::string push521 = "0x4d0902" + std::string(1042, 'a');
    // The limit of 1000 elements covers both stacks together, so one on the alt stack leaves room
    // for 999. Under MINIMALDATA a push must use its shortest form: 05 has OP_5 and 81 has
    // OP_1NEGATE, but 00 has no opcode of its own and passes. Skipped pushes are held to the size
    // limit, not to the minimal form.
    RunCases({
        {Repeat("NOP", 201), 0, BASE, SCRIPT_ERR_OK, ""},
        {Repeat("NOP", 202), 0, BASE, SCRIPT_ERR_OP_COUNT, nullptr},
        {"0 IF " + Repeat("NOP", 200) + "ENDIF", 0, BASE, SCRIPT_ERR_OP_COUNT, nullptr},
        {"0 IF " + Repeat("NOP", 199) + "ENDIF", 0, BASE, SCRIPT_ERR_OK, ""},
        {Repeat("NOP", 500), 0, TAP, SCRIPT_ERR_OK, ""},
        // The keys of OP_CHECKMULTISIG count towards the limit.
        {Repeat("NOP", 198) + "1 1 1 3 CHECKMULTISIG", 0, BASE, SCRIPT_ERR_OP_COUNT, nullptr},
        {Repeat("NOP", 197) + "1 1 1 3 CHECKMULTISIG", 0, BASE, SCRIPT_ERR_INVALID_STACK_OPERATION, nullptr},
        {push520, 0, BASE, SCRIPT_ERR_OK, nullptr},
        {"0 IF " + push521 + " ENDIF", 0, BASE, SCRIPT_ERR_PUSH_SIZE, nullptr},
        {Repeat("1", 1000), 0, BASE, SCRIPT_ERR_OK, nullptr},
        {Repeat("1", 1001), 0, BASE, SCRIPT_ERR_STACK_SIZE, nullptr},
        {"1 TOALTSTACK " + Repeat("1", 1000), 0, BASE, SCRIPT_ERR_STACK_SIZE, nullptr},
        {"1 TOALTSTACK " + Repeat("1", 999), 0, BASE, SCRIPT_ERR_OK, nullptr},
        // Minimal pushes
        {"0x0105", SCRIPT_VERIFY_MINIMALDATA, BASE, SCRIPT_ERR_MINIMALDATA, nullptr},
        {"0x0181", SCRIPT_VERIFY_MINIMALDATA, BASE, SCRIPT_ERR_MINIMALDATA, nullptr},
        {"0x0100", SCRIPT_VERIFY_MINIMALDATA, BASE, SCRIPT_ERR_OK, "00"},
        {"0x4c00", SCRIPT_VERIFY_MINIMALDATA, BASE, SCRIPT_ERR_MINIMALDATA, nullptr},
        {"0x4c0a" + std::string(20, '1'), SCRIPT_VERIFY_MINIMALDATA, BASE, SCRIPT_ERR_MINIMALDATA, nullptr},
        {"0x0105", 0, BASE, SCRIPT_ERR_OK, "05"},
        {"0 IF 0x0105 ENDIF", SCRIPT_VERIFY_MINIMALDATA, BASE, SCRIPT_ERR_OK, ""},
    });

    // A script over 10000 bytes fails before it runs, except in tapscript.
    CScript big;
    // These 10001 one-byte opcodes also break the operation limit, so getting
    // SCRIPT_ERR_SCRIPT_SIZE shows that the size is checked first.
    for (int i = 0; i < MAX_SCRIPT_SIZE + 1; ++i) big << OP_NOP;
    std::vector<valtype> stack;
    ScriptError err;
    EXPECT_FALSE(EvalScript(stack, big, 0, BaseSignatureChecker(), SigVersion::BASE, &err));
    EXPECT_EQ(err, SCRIPT_ERR_SCRIPT_SIZE);
}

// Lock time operands may take 5 bytes instead of 4: 0000000001 is 2**32 and decodes, while a sixth
// byte fails. For CHECKSEQUENCEVERIFY, 0000008000 is 2**31, the disable bit, so it passes without
// asking the checker. The operand stays on the stack.
TEST(EvalScriptTest, LockTimesAndUpgradableNops)
{
    const unsigned int cltv = SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY;
    const unsigned int csv = SCRIPT_VERIFY_CHECKSEQUENCEVERIFY;
    // Without their own flags the two lock time opcodes act as no-ops, and this flag does not
    // reject them. It rejects NOP1 and NOP10 when executed, but not plain NOP.
    const unsigned int nops = SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS;
    // The base checker refuses every lock time, so reaching it shows as
    // SCRIPT_ERR_UNSATISFIED_LOCKTIME.
    RunCases({
        {"0x050000000001 CHECKLOCKTIMEVERIFY", cltv, BASE, SCRIPT_ERR_UNSATISFIED_LOCKTIME, nullptr},
        {"0x06000000000001 CHECKLOCKTIMEVERIFY", cltv, BASE, SCRIPT_ERR_UNKNOWN_ERROR, nullptr},
        {"-1 CHECKLOCKTIMEVERIFY", cltv, BASE, SCRIPT_ERR_NEGATIVE_LOCKTIME, nullptr},
        {"CHECKLOCKTIMEVERIFY", cltv, BASE, SCRIPT_ERR_INVALID_STACK_OPERATION, nullptr},
        {"1 CHECKLOCKTIMEVERIFY", nops, BASE, SCRIPT_ERR_OK, "01"},
        {"CHECKSEQUENCEVERIFY", nops, BASE, SCRIPT_ERR_OK, ""},
        {"0x050000008000 CHECKSEQUENCEVERIFY", csv, BASE, SCRIPT_ERR_OK, "0000008000"},
        {"1 CHECKSEQUENCEVERIFY", csv, BASE, SCRIPT_ERR_UNSATISFIED_LOCKTIME, nullptr},
        {"-1 CHECKSEQUENCEVERIFY", csv, BASE, SCRIPT_ERR_NEGATIVE_LOCKTIME, nullptr},
        {"NOP1 NOP4 NOP10", 0, BASE, SCRIPT_ERR_OK, ""},
        {"NOP1", nops, BASE, SCRIPT_ERR_DISCOURAGE_UPGRADABLE_NOPS, nullptr},
        {"NOP10", nops, BASE, SCRIPT_ERR_DISCOURAGE_UPGRADABLE_NOPS, nullptr},
        {"0 IF NOP10 ENDIF", nops, BASE, SCRIPT_ERR_OK, ""},
        {"NOP", nops, BASE, SCRIPT_ERR_OK, ""},
    });
}

// From the bottom, CHECKMULTISIG takes a dummy element, the signatures, their count, the keys and
// their count. "0 0 0" is thus a dummy with no signatures and no keys, which succeeds, and "0 0"
// lacks the dummy. At most 20 keys are allowed, and no more signatures than keys.
TEST(EvalScriptTest, MultisigStackRulesWithoutSignatures)
{
    // An empty signature fails quietly and pushes false; under NULLFAIL a non-empty one that fails
    // ends the script with an error.
    RunCases({
        {"0 0 0 CHECKMULTISIG", 0, BASE, SCRIPT_ERR_OK, "01"},
        {"0 0 CHECKMULTISIG", 0, BASE, SCRIPT_ERR_INVALID_STACK_OPERATION, nullptr},
        {"1 0 0 CHECKMULTISIG", SCRIPT_VERIFY_NULLDUMMY, BASE, SCRIPT_ERR_SIG_NULLDUMMY, nullptr},
        {"1 0 0 CHECKMULTISIG", 0, BASE, SCRIPT_ERR_OK, "01"},
        {"0 0 21 CHECKMULTISIG", 0, BASE, SCRIPT_ERR_PUBKEY_COUNT, nullptr},
        {"0 0 -1 CHECKMULTISIG", 0, BASE, SCRIPT_ERR_PUBKEY_COUNT, nullptr},
        {"0 2 'k' 1 CHECKMULTISIG", 0, BASE, SCRIPT_ERR_SIG_COUNT, nullptr},
        // A failed check with a non-empty signature, under NULLFAIL.
        {"0 's' 1 'k' 1 CHECKMULTISIG", SCRIPT_VERIFY_NULLFAIL, BASE, SCRIPT_ERR_SIG_NULLFAIL, nullptr},
        {"0 0 1 'k' 1 CHECKMULTISIG", SCRIPT_VERIFY_NULLFAIL, BASE, SCRIPT_ERR_OK, "<>"},
        {"0 0 1 'k' 1 CHECKMULTISIGVERIFY", 0, BASE, SCRIPT_ERR_CHECKMULTISIGVERIFY, nullptr},
        // The encoding rules apply to the pairs tried: an empty signature
        // passes them, a malformed key then fails under STRICTENC.
        {"0 0 1 'k' 1 CHECKMULTISIG", SCRIPT_VERIFY_STRICTENC, BASE, SCRIPT_ERR_PUBKEYTYPE, nullptr},
        {"0 's' 'k' CHECKSIG", SCRIPT_VERIFY_NULLFAIL, BASE, SCRIPT_ERR_SIG_NULLFAIL, nullptr},
        {"0 'k' CHECKSIG", SCRIPT_VERIFY_NULLFAIL, BASE, SCRIPT_ERR_OK, "<>"},
        {"0 'k' CHECKSIGVERIFY", 0, BASE, SCRIPT_ERR_CHECKSIGVERIFY, nullptr},
        {"'k' CHECKSIG", 0, BASE, SCRIPT_ERR_INVALID_STACK_OPERATION, nullptr},
    });
}

// A value is false when its bytes are all zero, except that the last may be 0x80, the sign bit. So
// 00 80 is negative zero and false, while 80 00 is 128 and true because its 0x80 is not in the
// last byte.
TEST(CastToBoolTest, ZeroAndNegativeZeroAreFalse)
{
    EXPECT_FALSE(CastToBool({}));
    EXPECT_FALSE(CastToBool({0x00}));
    EXPECT_FALSE(CastToBool({0x00, 0x00}));
    EXPECT_FALSE(CastToBool({0x00, 0x80}));
    EXPECT_FALSE(CastToBool({0x80}));
    EXPECT_TRUE(CastToBool({0x80, 0x00}));
    EXPECT_TRUE(CastToBool({0x01}));
    EXPECT_TRUE(CastToBool({0x00, 0x01}));
}

}  // namespace
