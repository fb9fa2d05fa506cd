// The script byte string: pushes, numbers, templates, signature-operation
// counts, opcode names, error texts and the script text parser.
#include <test/script/script_test_util.h>

#include <core_io.h>
#include <primitives/block.h>
#include <mw/models/crypto/Hash.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>
#include <streams.h>
#include <version.h>
#include <util/strencodings.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace script_test;

namespace {

// Fixes the exact bytes, counts and texts that script code must produce, mostly through tables of
// inputs and expected results. Scripts are built with the push operators or, where those would not
// give the wanted form, from raw bytes, and then compared as hex or put to the template and
// counting methods. Further tests go the other way, from text or hex to scripts, hashes,
// transactions and blocks, and check that bad input is refused, by exception or by a false result.
// Each test makes its own objects, so the order in which they run does not matter.
std::string Hex(const CScript& s) { return HexStr(s); }

TEST(ScriptBuildTest, DataPushesUseTheShortestLengthPrefix)
{
    // The lengths sit on both sides of each change of form. Up to 75 the length byte is itself the
    // opcode; 76 needs 4c and one length byte, which is also 4c; 256 needs 4d and two bytes, low
    // byte first; 65536 needs 4e and four.
    const struct {
        size_t len;
        std::string prefix;
    } cases[] = {
        {0, "00"}, {1, "01"}, {75, "4b"}, {76, "4c4c"}, {255, "4cff"}, {256, "4d0001"}, {65535, "4dffff"},
        {65536, "4e00000100"},
    };
    for (const auto& c : cases) {
        const valtype data(c.len, 0xab);
        CScript s;
        s << data;
        const std::string hex = Hex(s);
        EXPECT_EQ(hex.substr(0, c.prefix.size()), c.prefix) << c.len;
        // Two hex digits make a byte, so for 65536 bytes of data the script has 10 / 2 + 65536 =
        // 65541 bytes.
        EXPECT_EQ(s.size(), c.prefix.size() / 2 + c.len) << c.len;
    }
    // A one-byte push stays a push, never a small-number opcode.
    CScript one;
    one << valtype{0x05};
    EXPECT_EQ(Hex(one), "0105");
}

TEST(ScriptBuildTest, NumbersUseSmallOpcodesOrMinimalEncodings)
{
    // Zero, -1 and 1 to 16 have an opcode of their own. Other numbers are pushed low byte first
    // with the sign in the top bit of the last byte: -17 is 0x11 with 0x80 added, 91. In 128 that
    // bit is already taken by the value, so a further byte carries the sign: 8000, or 8080 for
    // -128.
    const struct {
        int64_t n;
        std::string hex;
    } cases[] = {
        {0, "00"}, {-1, "4f"}, {1, "51"}, {16, "60"}, {17, "0111"}, {-2, "0182"}, {-17, "0191"}, {128, "028000"},
        {-128, "028080"}, {255, "02ff00"}, {256, "020001"}, {0xffffffffLL, "05ffffffff00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(CScript() << c.n), c.hex) << c.n;
    // A CScriptNum is always a data push; zero pushes nothing.
    EXPECT_EQ(Hex(CScript() << CScriptNum(0)), "00");
    // The type decides the form: the plain integer 5 would become the one-byte opcode 55.
    EXPECT_EQ(Hex(CScript() << CScriptNum(5)), "0105");
}

TEST(ScriptNumTest, DecodesAndRejectsNonMinimalForms)
{
    // The second argument demands the minimal form. The first byte is the magnitude 0x80 and the
    // last holds only the sign.
    EXPECT_EQ(CScriptNum(valtype{0x80, 0x80}, true), -128);
    // The same byte is an error in the table below, where the minimal form is demanded.
    EXPECT_EQ(CScriptNum(valtype{0x00}, false), 0);
    EXPECT_EQ(CScriptNum(valtype{0xff, 0x00}, true), 255);
    // The third argument raises the size limit to five bytes; with the default limit these same
    // bytes overflow.
    EXPECT_EQ(CScriptNum(valtype{0x01, 0x02, 0x03, 0x04, 0x05}, false, 5), 0x0504030201LL);

    // The single 00 and the two forms ending in 80 are all zero, which must be the empty string;
    // 0100 is 1 with a needless last byte. The five-byte case is minimal and fails on length
    // alone.
    const struct {
        valtype bytes;
        const char* error;
    } bad[] = {
        {{0x00}, "non-minimally encoded script number"},
        {{0x80}, "non-minimally encoded script number"},
        {{0x00, 0x80}, "non-minimally encoded script number"},
        {{0x01, 0x00}, "non-minimally encoded script number"},
        {{0x01, 0x02, 0x03, 0x04, 0x05}, "script number overflow"},
    };
    for (const auto& c : bad) {
        try {
            CScriptNum n(c.bytes, true);
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << HexStr(c.bytes) << " decoded";
        } catch (const scriptnum_error& e) {
            EXPECT_STREQ(e.what(), c.error) << HexStr(c.bytes);
        }
    }
}

TEST(ScriptNumTest, SerializeRoundTripsAndClamps)
{
    // The values lie around the points where the sign bit forces another byte: 127 fits one byte,
    // 128 needs two. The lowest 64-bit value is left out here and has its own check at the end.
    const int64_t values[] = {0, 1, -1, 127, -127, 128, -128, 255, 256, 0x7fffffff, -0x7fffffff, 0x80000000LL,
                              std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min() + 1};
    for (int64_t v : values) {
        const valtype bytes = CScriptNum::serialize(v);
        EXPECT_EQ(CScriptNum(bytes, true, 9), v) << v;
    }
    EXPECT_EQ(HexStr(CScriptNum::serialize(-128)), "8080");
    // Values outside the int range are held at its limits: 0x80000000 is one more than the largest
    // int.
    EXPECT_EQ(CScriptNum(0x80000000LL).getint(), std::numeric_limits<int>::max());
    EXPECT_EQ(CScriptNum(-0x90000000LL).getint(), std::numeric_limits<int>::min());
    // The most negative value has no positive counterpart; it must still
    // serialize without overflow.
    EXPECT_EQ(CScriptNum::serialize(std::numeric_limits<int64_t>::min()).size(), 9u);
}

TEST(ScriptTemplateTest, PayToScriptHashAndWitnessPrograms)
{
    const valtype h20(20, 0x11), h32(32, 0x22);
    // The template is exact: OP_HASH160, a push of 20 bytes and OP_EQUAL. Each of the three
    // refusals below changes a single part of it.
    EXPECT_TRUE((CScript() << OP_HASH160 << h20 << OP_EQUAL).IsPayToScriptHash());
    EXPECT_FALSE((CScript() << OP_HASH160 << valtype(19, 1) << OP_EQUAL).IsPayToScriptHash());
    EXPECT_FALSE((CScript() << OP_HASH160 << valtype(21, 1) << OP_EQUAL).IsPayToScriptHash());
    EXPECT_FALSE((CScript() << OP_HASH256 << h20 << OP_EQUAL).IsPayToScriptHash());

    const CScript p2wsh = CScript() << OP_0 << h32;
    EXPECT_TRUE(p2wsh.IsPayToWitnessScriptHash());
    // Starting from -1 shows that the call itself sets the version to 0.
    int version = -1;
    valtype program;
    ASSERT_TRUE(p2wsh.IsWitnessProgram(version, program));
    EXPECT_EQ(version, 0);
    EXPECT_EQ(program, h32);

    // Two bytes are the shortest program. A version above 0 puts no demand on the length here
    // beyond the general range.
    const CScript v1short(CScript() << OP_1 << valtype{0xab, 0xcd});
    ASSERT_TRUE(v1short.IsWitnessProgram(version, program));
    EXPECT_EQ(version, 1);
    EXPECT_EQ(HexStr(program), "abcd");

    // OP_RESERVED is no version opcode; 43 bytes are never a program.
    const valtype raw_reserved = Bytes("5002abcd");
    EXPECT_FALSE(CScript(raw_reserved.begin(), raw_reserved.end()).IsWitnessProgram(version, program));
    // One opcode, one length byte and 41 bytes of data make 43; with 40 bytes the script is 42
    // long and passes.
    EXPECT_FALSE((CScript() << OP_1 << valtype(41, 0)).IsWitnessProgram(version, program));
    EXPECT_TRUE((CScript() << OP_16 << valtype(40, 0)).IsWitnessProgram(version, program));
    EXPECT_EQ(version, 16);
}

TEST(ScriptTemplateTest, ExtensionBlockOutputs)
{
    valtype id(32);
    // The bytes all differ, so a hash copied out shifted or reversed would not compare equal.
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<unsigned char>(i);
    mw::Hash got;
    // The output pointer may be left out, as the next call does, when only the yes or no is
    // wanted.
    EXPECT_TRUE((CScript() << OP_9 << id).IsZODEPegin(&got));
    EXPECT_EQ(got.vec(), id);
    EXPECT_TRUE((CScript() << OP_9 << id).IsZODEPegin());
    // The opcode alone separates the two kinds: OP_9 for the peg-in and OP_8 for the other, both
    // with exactly 32 bytes.
    EXPECT_FALSE((CScript() << OP_9 << id).IsZODEHogAddr());
    EXPECT_FALSE((CScript() << OP_9 << valtype(20, 1)).IsZODEPegin());
    EXPECT_FALSE((CScript() << OP_8 << id).IsZODEPegin());

    mw::Hash header;
    EXPECT_TRUE((CScript() << OP_8 << id).IsZODEHogAddr(&header));
    EXPECT_EQ(header.vec(), id);
    EXPECT_FALSE((CScript() << OP_8 << valtype(31, 1)).IsZODEHogAddr());
}

TEST(ScriptTemplateTest, PushOnlyValidOpsAndUnspendable)
{
    EXPECT_TRUE(CScript().IsPushOnly());
    EXPECT_TRUE((CScript() << OP_1 << valtype{1, 2} << OP_16 << OP_1NEGATE).IsPushOnly());
    EXPECT_TRUE(CScript(OP_RESERVED).IsPushOnly());  // a push here, though it fails when run
    EXPECT_FALSE((CScript() << OP_1 << OP_NOP).IsPushOnly());
    // The push announces five bytes and only one follows, so the walk fails and the answer is
    // false.
    const valtype truncated = Bytes("4c05ab");
    EXPECT_FALSE(CScript(truncated.begin(), truncated.end()).IsPushOnly());

    // OP_NOP10 is the highest opcode accepted; OP_CHECKSIGADD comes right after it.
    EXPECT_TRUE(CScript(OP_NOP10).HasValidOps());
    EXPECT_FALSE(CScript(OP_CHECKSIGADD).HasValidOps());
    // One byte above the limit for a pushed element, against the 520 that still pass on the next
    // line.
    EXPECT_FALSE((CScript() << valtype(521, 0)).HasValidOps());
    EXPECT_TRUE((CScript() << valtype(520, 0)).HasValidOps());

    EXPECT_TRUE(CScript(OP_RETURN).IsUnspendable());
    EXPECT_FALSE(CScript().IsUnspendable());
    // The zero bytes are plain OP_0 opcodes, so size is the only reason for this script to be
    // unspendable.
    const valtype big(MAX_SCRIPT_SIZE + 1, 0);
    EXPECT_TRUE(CScript(big.begin(), big.end()).IsUnspendable());
}

TEST(ScriptTemplateTest, OpSuccessSet)
{
    int count = 0;
    // The bool adds 1 for each member of the set, which makes 87 in all.
    for (int op = 0; op < 256; ++op) count += IsOpSuccess(static_cast<opcodetype>(op));
    // 80, 98, 126-129, 131-134, 137-138, 141-142, 149-153, 187-254.
    EXPECT_EQ(count, 1 + 1 + 4 + 4 + 2 + 2 + 5 + 68);
    EXPECT_TRUE(IsOpSuccess(static_cast<opcodetype>(80)));
    // OP_CHECKSIGADD is 186, just below the last range, and OP_INVALIDOPCODE is 255, just above
    // it.
    EXPECT_FALSE(IsOpSuccess(OP_CHECKSIGADD));
    EXPECT_FALSE(IsOpSuccess(OP_INVALIDOPCODE));
}

TEST(ScriptSigOpTest, CountsAccurateAndInexact)
{
    const valtype key(33, 0x02);
    const CScript multi = CScript() << OP_2 << key << key << OP_2 << OP_CHECKMULTISIG;
    // The accurate count reads the number of keys from the opcode before OP_CHECKMULTISIG. The
    // inexact one ignores it and charges the maximum of 20.
    EXPECT_EQ(multi.GetSigOpCount(true), 2u);
    EXPECT_EQ(multi.GetSigOpCount(false), 20u);
    // OP_0 is not one of OP_1 to OP_16, so even the accurate count falls back to 20.
    EXPECT_EQ((CScript() << OP_0 << OP_CHECKMULTISIG).GetSigOpCount(true), 20u);
    // OP_CHECKSIGADD adds nothing to the count.
    EXPECT_EQ((CScript() << OP_CHECKSIG << OP_CHECKSIGVERIFY << OP_CHECKSIGADD).GetSigOpCount(true), 2u);

    // A truncated push ends the walk; what came before counts.
    CScript truncated = CScript() << OP_CHECKSIG << OP_CHECKSIG;
    // The bytes are appended raw to announce 16 bytes of data that never come; the push operator
    // would write a complete push.
    truncated.push_back(OP_PUSHDATA1);
    truncated.push_back(0x10);
    EXPECT_EQ(truncated.GetSigOpCount(true), 2u);

    // Pay-to-script-hash counts the redeem script the signature script pushes last.
    const CScript redeem = CScript() << OP_1 << key << key << key << OP_3 << OP_CHECKMULTISIG;
    const CScript p2sh = CScript() << OP_HASH160 << valtype(20, 0) << OP_EQUAL;
    // Copying the redeem script into a byte vector makes it one push of data instead of separate
    // operations.
    const CScript sig = CScript() << OP_0 << valtype(redeem.begin(), redeem.end());
    EXPECT_EQ(p2sh.GetSigOpCount(sig), 3u);
    // OP_NOP is not a push, so the signature script is not searched for a redeem script and the
    // count is zero.
    EXPECT_EQ(p2sh.GetSigOpCount(CScript() << OP_NOP << valtype(redeem.begin(), redeem.end())), 0u);
    EXPECT_EQ(p2sh.GetSigOpCount(CScript()), 0u);
}

TEST(ScriptTextTest, OpNames)
{
    EXPECT_EQ(GetOpName(OP_0), "0");
    EXPECT_EQ(GetOpName(OP_1NEGATE), "-1");
    EXPECT_EQ(GetOpName(OP_16), "16");
    // These two opcodes took over earlier NOPs; the name given is that of the present meaning.
    EXPECT_EQ(GetOpName(OP_CHECKLOCKTIMEVERIFY), "OP_CHECKLOCKTIMEVERIFY");
    EXPECT_EQ(GetOpName(OP_CHECKSEQUENCEVERIFY), "OP_CHECKSEQUENCEVERIFY");
    // An opcode that directly pushes five bytes has no name of its own, and neither does 0xbb, the
    // first after OP_CHECKSIGADD.
    EXPECT_EQ(GetOpName(static_cast<opcodetype>(0x05)), "OP_UNKNOWN");
    EXPECT_EQ(GetOpName(static_cast<opcodetype>(0xbb)), "OP_UNKNOWN");
    EXPECT_EQ(GetOpName(OP_INVALIDOPCODE), "OP_INVALIDOPCODE");
    EXPECT_EQ(GetOpName(OP_CHECKSIGADD), "OP_CHECKSIGADD");
    EXPECT_EQ(GetOpName(OP_RESERVED), "OP_RESERVED");
}

TEST(ScriptTextTest, WitnessToString)
{
    CScriptWitness w;
    EXPECT_EQ(w.ToString(), "CScriptWitness()");
    w.stack = {{0x01, 0xab}, {}};
    // An empty item leaves no text between the separator and the bracket, but it still takes its
    // place in the list.
    EXPECT_EQ(w.ToString(), "CScriptWitness(01ab, )");
}

TEST(ScriptErrorTest, EveryCodeHasItsText)
{
    // The rows must stand in the order of the codes, as the loop at the end compares each index
    // with its code. A new code needs a row at its own place, before the last three, which are the
    // count itself and two cast integers that must give the fallback text.
    const struct {
        ScriptError code;
        const char* text;
    } cases[] = {
        {SCRIPT_ERR_OK, "No error"},
        {SCRIPT_ERR_UNKNOWN_ERROR, "unknown error"},
        {SCRIPT_ERR_EVAL_FALSE, "Script evaluated without error but finished with a false/empty top stack element"},
        {SCRIPT_ERR_OP_RETURN, "OP_RETURN was encountered"},
        {SCRIPT_ERR_SCRIPT_SIZE, "Script is too big"},
        {SCRIPT_ERR_PUSH_SIZE, "Push value size limit exceeded"},
        {SCRIPT_ERR_OP_COUNT, "Operation limit exceeded"},
        {SCRIPT_ERR_STACK_SIZE, "Stack size limit exceeded"},
        {SCRIPT_ERR_SIG_COUNT, "Signature count negative or greater than pubkey count"},
        {SCRIPT_ERR_PUBKEY_COUNT, "Pubkey count negative or limit exceeded"},
        {SCRIPT_ERR_VERIFY, "Script failed an OP_VERIFY operation"},
        {SCRIPT_ERR_EQUALVERIFY, "Script failed an OP_EQUALVERIFY operation"},
        {SCRIPT_ERR_CHECKMULTISIGVERIFY, "Script failed an OP_CHECKMULTISIGVERIFY operation"},
        {SCRIPT_ERR_CHECKSIGVERIFY, "Script failed an OP_CHECKSIGVERIFY operation"},
        {SCRIPT_ERR_NUMEQUALVERIFY, "Script failed an OP_NUMEQUALVERIFY operation"},
        {SCRIPT_ERR_BAD_OPCODE, "Opcode missing or not understood"},
        {SCRIPT_ERR_DISABLED_OPCODE, "Attempted to use a disabled opcode"},
        {SCRIPT_ERR_INVALID_STACK_OPERATION, "Operation not valid with the current stack size"},
        {SCRIPT_ERR_INVALID_ALTSTACK_OPERATION, "Operation not valid with the current altstack size"},
        {SCRIPT_ERR_UNBALANCED_CONDITIONAL, "Invalid OP_IF construction"},
        {SCRIPT_ERR_NEGATIVE_LOCKTIME, "Negative locktime"},
        {SCRIPT_ERR_UNSATISFIED_LOCKTIME, "Locktime requirement not satisfied"},
        {SCRIPT_ERR_SIG_HASHTYPE, "Signature hash type missing or not understood"},
        {SCRIPT_ERR_SIG_DER, "Non-canonical DER signature"},
        {SCRIPT_ERR_MINIMALDATA, "Data push larger than necessary"},
        {SCRIPT_ERR_SIG_PUSHONLY, "Only push operators allowed in signatures"},
        {SCRIPT_ERR_SIG_HIGH_S, "Non-canonical signature: S value is unnecessarily high"},
        {SCRIPT_ERR_SIG_NULLDUMMY, "Dummy CHECKMULTISIG argument must be zero"},
        {SCRIPT_ERR_PUBKEYTYPE, "Public key is neither compressed or uncompressed"},
        {SCRIPT_ERR_CLEANSTACK, "Stack size must be exactly one after execution"},
        {SCRIPT_ERR_MINIMALIF, "OP_IF/NOTIF argument must be minimal"},
        {SCRIPT_ERR_SIG_NULLFAIL, "Signature must be zero for failed CHECK(MULTI)SIG operation"},
        {SCRIPT_ERR_DISCOURAGE_UPGRADABLE_NOPS, "NOPx reserved for soft-fork upgrades"},
        {SCRIPT_ERR_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM, "Witness version reserved for soft-fork upgrades"},
        {SCRIPT_ERR_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION, "Taproot version reserved for soft-fork upgrades"},
        {SCRIPT_ERR_DISCOURAGE_OP_SUCCESS, "OP_SUCCESSx reserved for soft-fork upgrades"},
        {SCRIPT_ERR_DISCOURAGE_UPGRADABLE_PUBKEYTYPE, "Public key version reserved for soft-fork upgrades"},
        {SCRIPT_ERR_WITNESS_PROGRAM_WRONG_LENGTH, "Witness program has incorrect length"},
        {SCRIPT_ERR_WITNESS_PROGRAM_WITNESS_EMPTY, "Witness program was passed an empty witness"},
        {SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH, "Witness program hash mismatch"},
        {SCRIPT_ERR_WITNESS_MALLEATED, "Witness requires empty scriptSig"},
        {SCRIPT_ERR_WITNESS_MALLEATED_P2SH, "Witness requires only-redeemscript scriptSig"},
        {SCRIPT_ERR_WITNESS_UNEXPECTED, "Witness provided for non-witness script"},
        {SCRIPT_ERR_WITNESS_PUBKEYTYPE, "Using non-compressed keys in segwit"},
        {SCRIPT_ERR_SCHNORR_SIG_SIZE, "Invalid Schnorr signature size"},
        {SCRIPT_ERR_SCHNORR_SIG_HASHTYPE, "Invalid Schnorr signature hash type"},
        {SCRIPT_ERR_SCHNORR_SIG, "Invalid Schnorr signature"},
        {SCRIPT_ERR_TAPROOT_WRONG_CONTROL_SIZE, "Invalid Taproot control block size"},
        {SCRIPT_ERR_TAPSCRIPT_VALIDATION_WEIGHT, "Too much signature validation relative to witness weight"},
        {SCRIPT_ERR_TAPSCRIPT_CHECKMULTISIG, "OP_CHECKMULTISIG(VERIFY) is not available in tapscript"},
        {SCRIPT_ERR_TAPSCRIPT_MINIMALIF, "OP_IF/NOTIF argument must be minimal in tapscript"},
        {SCRIPT_ERR_OP_CODESEPARATOR, "Using OP_CODESEPARATOR in non-witness script"},
        {SCRIPT_ERR_SIG_FINDANDDELETE, "Signature is found in scriptCode"},
        {SCRIPT_ERR_ERROR_COUNT, "unknown error"},
        {static_cast<ScriptError>(54), "unknown error"},
        {static_cast<ScriptError>(-1), "unknown error"},
    };
    // Every code from 0 to 53 appears once in the table.
    EXPECT_EQ(std::size(cases), static_cast<size_t>(SCRIPT_ERR_ERROR_COUNT) + 3);
    for (const auto& c : cases) EXPECT_EQ(ScriptErrorString(c.code), c.text) << static_cast<int>(c.code);
    // Row i holding code i, together with the row count above, proves that no code is missing or
    // listed twice.
    for (size_t i = 0; i < static_cast<size_t>(SCRIPT_ERR_ERROR_COUNT); ++i) {
        EXPECT_EQ(static_cast<int>(cases[i].code), static_cast<int>(i));
    }
}

TEST(FindAndDeleteTest, MatchesOnlyAtOperationBoundaries)
{
    // The patterns are compared at the start of an operation, never inside its data. In the first
    // case both pushes begin an operation, so both go and only the final 00 is left.
    const struct {
        std::string script, pattern, expected;
        int count;
    } cases[] = {
        {"02abcd02abcd00", "02abcd", "00", 2},
        {"0302abcd", "02abcd", "0302abcd", 0},      // inside a longer push
        {"02abcd4c05ab", "02abcd", "4c05ab", 1},     // a truncated push is kept
        {"4c02abcd", "02abcd", "4c02abcd", 0},       // a longer prefix does not match
        {"0061", "", "0061", 0},                     // an empty pattern removes nothing
        {"ab61ab", "ab", "61", 2},
    };
    for (const auto& c : cases) {
        const valtype s = Bytes(c.script), b = Bytes(c.pattern);
        CScript script(s.begin(), s.end());
        // The call edits the script in place and returns the number of removals, so both results
        // are checked.
        EXPECT_EQ(FindAndDelete(script, CScript(b.begin(), b.end())), c.count) << c.script;
        EXPECT_EQ(HexStr(script), c.expected) << c.script;
    }
}

TEST(ParseScriptTest, WordsNumbersRawBytesAndQuotes)
{
    // Numbers become opcodes or pushes, so 17 gives 0111. Hex after 0x goes in raw, without a
    // length byte, while quoted text is pushed with one. Only the outer quotes are taken off:
    // 'a'b' pushes the three bytes 61 27 62.
    const struct {
        std::string text;
        std::string hex;
    } cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"0 -1 16 17 -17", "004f60011101 91"},
        {"4294967295", "05ffffffff00"},
        {"0x0102", "0102"},
        {"'abc'", "03616263"},
        {"''", "00"},
        {"'a'b'", "03612762"},
        {"DUP HASH160", "76a9"},
        {"OP_DUP OP_HASH160", "76a9"},
        {"1ADD", "8b"},
        {"CHECKLOCKTIMEVERIFY", "b1"},
        {"RESERVED NOP10", "50b9"},
    };
    for (const auto& c : cases) {
        std::string want = c.hex;
        // Blanks in the expected hex are only there for reading and are dropped before the
        // comparison.
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        EXPECT_EQ(HexStr(ParseScript(c.text)), want) << c.text;
    }

    // The limit is inclusive: 4294967295 parses in the table above and one more is an error. Raw
    // hex needs a lowercase 0x and an even, nonzero number of digits. Opcode names are
    // case-sensitive, and small numbers are written as digits, so OP_1 is not a word.
    const struct {
        std::string text;
        std::string error;
    } bad[] = {
        {"4294967296", "script parse error: decimal numeric value only allowed in the range -0xFFFFFFFF...0xFFFFFFFF"},
        {"-4294967296", "script parse error: decimal numeric value only allowed in the range -0xFFFFFFFF...0xFFFFFFFF"},
        {"99999999999999999999999", "script parse error: decimal numeric value only allowed in the range -0xFFFFFFFF...0xFFFFFFFF"},
        {"0x", "script parse error"},
        {"0x012", "script parse error"},
        {"0X01", "script parse error"},
        {"dup", "script parse error"},
        {"OP_1", "script parse error"},
        {"NOP2", "script parse error"},
        {"CHECKSIGADD", "script parse error"},
        {"-", "script parse error"},
    };
    for (const auto& c : bad) {
        try {
            ParseScript(c.text);
            ADD_FAILURE() << c.text << " parsed";
        } catch (const std::runtime_error& e) {
            // The whole message is compared, so a change to its wording breaks this test too.
            EXPECT_EQ(std::string(e.what()), c.error) << c.text;
        }
    }
}

TEST(ParseTextTest, HashesHexValuesAndSighashNames)
{
    uint256 h;
    // Exactly 64 hex digits are accepted. The last digit differs from the rest, so the text
    // compared on the next line would show a reversed byte order.
    EXPECT_TRUE(ParseHashStr(std::string(63, 'a') + "b", h));
    EXPECT_EQ(h.GetHex(), std::string(63, 'a') + "b");
    EXPECT_FALSE(ParseHashStr(std::string(63, 'a'), h));
    EXPECT_FALSE(ParseHashStr(std::string(65, 'a'), h));
    // The length is right, 2 + 62 characters, so the refusal is due to the prefix alone.
    EXPECT_FALSE(ParseHashStr("0x" + std::string(62, 'a'), h));

    EXPECT_EQ(ParseHexUV(UniValue("0a0b"), "data"), (valtype{0x0a, 0x0b}));
    try {
        // A number is not a string, so the message has nothing to quote and shows an empty pair of
        // quotes.
        ParseHexUV(UniValue(5), "data");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "data must be hexadecimal string (not '')");
    }

    // A null value selects the default.
    EXPECT_EQ(ParseSighashString(UniValue()), SIGHASH_ALL);
    // SIGHASH_SINGLE is 3 and the ANYONECANPAY flag is 0x80, together 0x83.
    EXPECT_EQ(ParseSighashString(UniValue("SINGLE|ANYONECANPAY")), 0x83);
    try {
        ParseSighashString(UniValue("all"));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "all is not a valid sighash parameter.");
    }
}

TEST(DecodeHexTxTest, ChoosesBetweenExtendedAndLegacyReadings)
{
    CMutableTransaction tx;
    // An odd number of digits is refused, and so are characters that are not hex.
    EXPECT_FALSE(DecodeHexTx(tx, "0"));
    EXPECT_FALSE(DecodeHexTx(tx, "zz"));

    // A legacy transaction with no inputs and one output: read as extended,
    // its empty input list is the marker and the output count a flag.
    CMutableTransaction legacy;
    legacy.nVersion = 2;
    legacy.vout.emplace_back(1000, CScript() << OP_TRUE);
    // The flags keep the writer to the legacy layout: the version 02000000, then 00 for no inputs
    // and 01 for one output. An extended reading takes those last two bytes for marker and flag.
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE);
    ss << legacy;
    const std::string hex = HexStr(Span<const unsigned char>(reinterpret_cast<const unsigned char*>(ss.data()), ss.size()));

    CMutableTransaction got;
    // With both readings allowed, the legacy one is chosen and returns the output that was
    // written.
    ASSERT_TRUE(DecodeHexTx(got, hex, /*try_no_witness=*/true, /*try_witness=*/true));
    EXPECT_TRUE(got.vin.empty());
    ASSERT_EQ(got.vout.size(), 1u);
    EXPECT_EQ(got.vout[0].nValue, 1000);
    CMutableTransaction untouched;
    // The mark of 77 shows that a failed decode leaves the caller's transaction as it was.
    untouched.nLockTime = 77;
    EXPECT_FALSE(DecodeHexTx(untouched, hex, /*try_no_witness=*/false, /*try_witness=*/true));
    EXPECT_EQ(untouched.nLockTime, 77u);
}

TEST(DecodeHexTxTest, BlocksAndHeaders)
{
    CBlock block;
    block.nVersion = 3;
    block.nTime = 1234;
    CMutableTransaction cb;
    // The null outpoint gives the transaction the form of a coinbase.
    cb.vin.emplace_back(COutPoint(), CScript() << OP_1 << OP_2);
    cb.vout.emplace_back(50, CScript() << OP_TRUE);
    block.vtx.push_back(MakeTransactionRef(std::move(cb)));
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << block;
    const std::string hex = HexStr(Span<const unsigned char>(reinterpret_cast<const unsigned char*>(ss.data()), ss.size()));

    CBlock back;
    ASSERT_TRUE(DecodeHexBlk(back, hex + "00ff"));  // trailing bytes are ignored
    EXPECT_EQ(back.GetHash(), block.GetHash());
    ASSERT_EQ(back.vtx.size(), 1u);
    EXPECT_EQ(back.vtx[0]->GetHash(), block.vtx[0]->GetHash());
    // Two digits are one byte, so the block ends just short of its last field.
    EXPECT_FALSE(DecodeHexBlk(back, hex.substr(0, hex.size() - 2)));
    EXPECT_FALSE(DecodeHexBlk(back, "xyz"));

    CBlockHeader header;
    // The header is the first 80 bytes of the block, 160 digits, so it can be cut from the same
    // hex; 158 digits are one byte too few.
    ASSERT_TRUE(DecodeHexBlockHeader(header, hex.substr(0, 160)));
    EXPECT_EQ(header.GetHash(), block.GetHash());
    EXPECT_FALSE(DecodeHexBlockHeader(header, hex.substr(0, 158)));
}

}  // namespace
