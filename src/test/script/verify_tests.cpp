// Script verification of signed spends: legacy, pay-to-script-hash,
// witness version 0 (native and wrapped), Taproot key and script paths, the
// extension block's witness versions, signature encodings, lock-time
// checks and witness signature-operation counts.
#include <test/script/script_test_util.h>

#include <hash.h>
#include <key.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace script_test;

namespace {

// The standardness flags: every flag from bit 0 to bit 20 but SIGPUSHONLY.
constexpr unsigned int STANDARD_FLAGS = 0x1FFFDF;
// What blocks enforce.
constexpr unsigned int CONSENSUS_FLAGS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_DERSIG | SCRIPT_VERIFY_NULLDUMMY |
                                         SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY | SCRIPT_VERIFY_CHECKSEQUENCEVERIFY |
                                         SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT;

// The key contexts for the whole binary (registered once, here).
::testing::Environment* const g_keys = ::testing::AddGlobalTestEnvironment(new KeyEnvironment);

// Serialized public key: 33 bytes for a compressed key, 65 for an uncompressed one, so the same
// key hashes differently in the two forms.
valtype Pub(const CKey& key)
{
    const CPubKey pub = key.GetPubKey();
    return valtype(pub.begin(), pub.end());
}

valtype Hash160Of(const valtype& data)
{
    const uint160 h = Hash160(data);
    return valtype(h.begin(), h.end());
}

// A single SHA-256, as version 0 script-hash programs need. Pay-to-script-hash outputs use
// Hash160Of instead, which gives 20 bytes rather than 32.
valtype Sha256Of(const CScript& s)
{
    valtype out(32);
    CSHA256().Write(s.data(), s.size()).Finalize(out.data());
    return out;
}

// Turns a script into a plain byte vector, so that streaming it into another script writes one
// data push and not a run of opcodes.
valtype ScriptBytes(const CScript& s) { return valtype(s.begin(), s.end()); }

// Serves both as an output script and as the script code that a witness key-hash spend signs,
// since such an output holds nothing but the hash.
CScript P2PKH(const valtype& pub)
{
    return CScript() << OP_DUP << OP_HASH160 << Hash160Of(pub) << OP_EQUALVERIFY << OP_CHECKSIG;
}

CScript P2SH(const CScript& redeem) { return CScript() << OP_HASH160 << Hash160Of(ScriptBytes(redeem)) << OP_EQUAL; }

/** One output and the transaction that spends it. */
struct Spend {
    // Run verifies against this field, not against the output inside the crediting transaction. A
    // test may therefore replace it after construction without changing the outpoint being spent.
    CScript spk;
    // Goes into both the signature hash made by Sign and the checker made by Run. Changing it
    // between the two calls makes a witness signature fail.
    CAmount amount;
    CMutableTransaction credit, tx;

    // The crediting transaction has to exist first because the spend refers to it. Script and
    // witness start empty: a signature can be made only once there is a transaction to sign, so
    // tests fill them in afterwards.
    explicit Spend(const CScript& spk_in, CAmount amount_in = 0) : spk(spk_in), amount(amount_in)
    {
        credit = BuildCreditingTransaction(spk, amount);
        tx = BuildSpendingTransaction(CScript(), CScriptWitness(), CTransaction(credit));
    }

    // Signs input 0 of the transaction as it stands at the time of the call, so a later change to
    // a signed field such as the lock time breaks the signature. The script code is a separate
    // argument because it differs from the output script for script hashes, witness programs and
    // code separators.
    valtype Sign(const CKey& key, const CScript& scriptCode, SigVersion sv, int hashtype = SIGHASH_ALL) const
    {
        return SignECDSA(key, scriptCode, tx, 0, hashtype, amount, sv);
    }

    ScriptError Run(unsigned int flags) const
    {
        // Starting from an error value means that a verification which succeeds without reporting
        // SCRIPT_ERR_OK is caught by the expectation below.
        ScriptError err = SCRIPT_ERR_UNKNOWN_ERROR;
        const bool ok = VerifyScript(tx.vin[0].scriptSig, spk, &tx.vin[0].scriptWitness, flags,
                                     MutableTransactionSignatureChecker(&tx, 0, amount), &err);
        EXPECT_EQ(ok, err == SCRIPT_ERR_OK) << ScriptErrorString(err);
        return err;
    }
};

// Compares the names of the errors rather than their numbers, so that a failing test prints
// readable text. The expected error comes first, and further output can be streamed after the
// macro.
#define EXPECT_SCRIPT_ERR(expected, actual) EXPECT_EQ(ScriptErrorString(actual), ScriptErrorString(expected))

TEST(VerifyScriptTest, StandardFlagsAreBitsZeroToTwentyButSigPushOnly)
{
    // Shifting the highest flag left by one and subtracting one sets every bit up to and including
    // it: with bit 20 that is 0x200000 - 1 = 0x1FFFFF. Clearing 0x20 for SIGPUSHONLY leaves
    // 0x1FFFDF.
    EXPECT_EQ(STANDARD_FLAGS, ((SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE << 1) - 1) & ~SCRIPT_VERIFY_SIGPUSHONLY);
}

TEST(VerifyScriptTest, PayToPubKeyHash)
{
    const CKey key = KeyFromByte(1), other = KeyFromByte(2);
    Spend s(P2PKH(Pub(key)));
    // For a bare legacy output the script code is the output script itself.
    const valtype sig = s.Sign(key, s.spk, SigVersion::BASE);
    s.tx.vin[0].scriptSig = CScript() << sig << Pub(key);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(STANDARD_FLAGS));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(0));

    // A witness on a legacy input is refused only when witnesses are known.
    s.tx.vin[0].scriptWitness.stack = {{0x01}};
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_UNEXPECTED, s.Run(STANDARD_FLAGS));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(SCRIPT_VERIFY_P2SH));
    // The witness has to go again, or the standard-flag cases below would stop at the
    // unexpected-witness error.
    s.tx.vin[0].scriptWitness.SetNull();

    // The wrong key, a damaged signature, a signature for other data.
    s.tx.vin[0].scriptSig = CScript() << sig << Pub(other);
    // The key hash comparison runs before OP_CHECKSIG, so this fails without the signature being
    // looked at.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_EQUALVERIFY, s.Run(STANDARD_FLAGS));
    valtype bad = sig;
    // In a DER signature the bytes of R start at offset 4, so byte 10 lies inside R. The encoding
    // stays well formed and the failure comes from the signature check, not from the DER rules.
    bad[10] ^= 1;
    s.tx.vin[0].scriptSig = CScript() << bad << Pub(key);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SIG_NULLFAIL, s.Run(STANDARD_FLAGS));
    // Without NULLFAIL a failed OP_CHECKSIG just pushes false, and the script ends with a false
    // top element.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_EVAL_FALSE, s.Run(0));
    s.tx.vin[0].scriptSig = CScript() << sig << Pub(key);
    s.tx.nLockTime = 1;  // the signed data changed
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SIG_NULLFAIL, s.Run(STANDARD_FLAGS));

    // A non-push signature script is refused under SIGPUSHONLY only.
    s.tx.nLockTime = 0;
    // Resetting the lock time above made the original signature valid again, so OP_NOP is the one
    // thing under test here.
    s.tx.vin[0].scriptSig = CScript() << sig << Pub(key) << OP_NOP;
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(STANDARD_FLAGS));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SIG_PUSHONLY, s.Run(STANDARD_FLAGS | SCRIPT_VERIFY_SIGPUSHONLY));
}

TEST(VerifyScriptTest, HashTypesAndUncompressedKeys)
{
    const CKey key = KeyFromByte(3, /*compressed=*/false);
    Spend s(CScript() << Pub(key) << OP_CHECKSIG);
    // The braces turn the plain enumerators into int. The combined values are already int, and a
    // braced list in a range-based for needs a single element type.
    for (int ht : {int{SIGHASH_ALL}, int{SIGHASH_NONE}, int{SIGHASH_SINGLE}, SIGHASH_ALL | SIGHASH_ANYONECANPAY,
                   SIGHASH_SINGLE | SIGHASH_ANYONECANPAY}) {
        s.tx.vin[0].scriptSig = CScript() << s.Sign(key, s.spk, SigVersion::BASE, ht);
        EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(STANDARD_FLAGS)) << ht;
    }
    // Undefined hash types verify by consensus but not under STRICTENC.
    s.tx.vin[0].scriptSig = CScript() << s.Sign(key, s.spk, SigVersion::BASE, 0x43);
    // STRICTENC ignores the 0x80 bit and then accepts 1 to 3. 0x43 has that bit clear and stays
    // 0x43, so it is out of range, while the consensus flags leave the type unjudged.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(CONSENSUS_FLAGS));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SIG_HASHTYPE, s.Run(STANDARD_FLAGS));
}

TEST(VerifyScriptTest, MultisigMatchesKeysFromTheTop)
{
    const CKey k1 = KeyFromByte(4), k2 = KeyFromByte(5);
    Spend s(CScript() << OP_1 << Pub(k1) << Pub(k2) << OP_2 << OP_CHECKMULTISIG);
    // The signature of the first key listed: the second key is tried first.
    const valtype sig1 = s.Sign(k1, s.spk, SigVersion::BASE);
    // OP_CHECKMULTISIG pops one element more than it uses. OP_0 supplies that dummy; NULLDUMMY
    // requires it to be empty, which is why OP_1 in its place fails below under the standard
    // flags.
    s.tx.vin[0].scriptSig = CScript() << OP_0 << sig1;
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(STANDARD_FLAGS));
    s.tx.vin[0].scriptSig = CScript() << OP_1 << sig1;
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SIG_NULLDUMMY, s.Run(STANDARD_FLAGS));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(SCRIPT_VERIFY_P2SH));

    // 2-of-2 with the signatures in the wrong order fails.
    Spend s2(CScript() << OP_2 << Pub(k1) << Pub(k2) << OP_2 << OP_CHECKMULTISIG);
    // Both signatures cover the same script code and neither covers the signature script, so they
    // can be pushed in either order without signing again.
    const valtype a = s2.Sign(k1, s2.spk, SigVersion::BASE), b = s2.Sign(k2, s2.spk, SigVersion::BASE);
    s2.tx.vin[0].scriptSig = CScript() << OP_0 << a << b;
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s2.Run(STANDARD_FLAGS));
    // Matching starts at the top of the stack with the last key. Here a is tried against k2 and
    // fails, which leaves one key for two signatures, so the check gives up. In the order a, b the
    // signature b matches k2 and a then matches k1.
    s2.tx.vin[0].scriptSig = CScript() << OP_0 << b << a;
    // The signatures are not empty, so NULLFAIL turns the failed check into an error of its own;
    // without that flag the script merely ends in false.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SIG_NULLFAIL, s2.Run(STANDARD_FLAGS));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_EVAL_FALSE, s2.Run(SCRIPT_VERIFY_P2SH));
}

TEST(VerifyScriptTest, LegacyScriptCodeSeparatorsAndSignatureRemoval)
{
    const CKey key = KeyFromByte(12);
    // Signatures commit to the script after the last executed separator.
    Spend s(CScript() << OP_NOP << OP_CODESEPARATOR << Pub(key) << OP_CHECKSIG);
    // The signed script code leaves out OP_NOP and the separator, because OP_CODESEPARATOR moves
    // the start of the script code to the opcode after it.
    s.tx.vin[0].scriptSig = CScript() << s.Sign(key, CScript() << Pub(key) << OP_CHECKSIG, SigVersion::BASE);
    // The standard flags cannot be used for the passing case: they include CONST_SCRIPTCODE, which
    // refuses the separator outright, as the next expectation shows.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_NULLFAIL));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OP_CODESEPARATOR, s.Run(SCRIPT_VERIFY_CONST_SCRIPTCODE));
    // Signing the whole script must fail. The leading OP_NOP makes the difference: legacy hashing
    // drops separators from the script code, so without that opcode the whole script and its tail
    // would give the same hash.
    s.tx.vin[0].scriptSig = CScript() << s.Sign(key, s.spk, SigVersion::BASE);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SIG_NULLFAIL, s.Run(SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_NULLFAIL));

    // A legacy signature is removed from the script code it signs, so one
    // written into the output script itself still verifies (the signed data
    // does not include the output script, only the script code).
    Spend f(CScript() << OP_1);
    // Signed over the script as it looks once the signature push has been removed, which avoids
    // having to sign a script that contains its own signature.
    const valtype sig = f.Sign(key, CScript() << OP_DROP << Pub(key) << OP_CHECKSIG, SigVersion::BASE);
    // Only the field is replaced. The crediting transaction still holds OP_1, so the spent
    // outpoint, and with it the signed data, stays the same; building a new Spend from this script
    // would change both.
    f.spk = CScript() << sig << OP_DROP << Pub(key) << OP_CHECKSIG;
    // The stack gets this signature, then the copy from the output script, which OP_DROP removes.
    // The key is pushed next and OP_CHECKSIG uses the signature that came from here.
    f.tx.vin[0].scriptSig = CScript() << sig;
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, f.Run(SCRIPT_VERIFY_P2SH));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SIG_FINDANDDELETE, f.Run(SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_CONST_SCRIPTCODE));
}

TEST(VerifyScriptTest, PayToScriptHash)
{
    const CKey k1 = KeyFromByte(6), k2 = KeyFromByte(7);
    const CScript redeem = CScript() << OP_1 << Pub(k1) << Pub(k2) << OP_2 << OP_CHECKMULTISIG;
    Spend s(P2SH(redeem));
    // The redeem script is the script code; the output script, which holds just its hash, is not
    // what gets signed.
    const valtype sig = s.Sign(k2, redeem, SigVersion::BASE);
    // The redeem script must be the last push. The output script hashes it, and with P2SH enabled
    // it then runs on the elements below it, here the dummy and the signature.
    s.tx.vin[0].scriptSig = CScript() << OP_0 << sig << ScriptBytes(redeem);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(STANDARD_FLAGS));

    // Without P2SH only the hash is checked.
    s.tx.vin[0].scriptSig = CScript() << OP_0 << valtype{0x01} << ScriptBytes(redeem);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(0));
    // The one-byte signature meets no encoding rule under this flag alone, so the multisig check
    // returns false instead of raising an encoding error.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_EVAL_FALSE, s.Run(SCRIPT_VERIFY_P2SH));

    // With P2SH in force a script-hash spend must consist of pushes alone, even though the
    // SIGPUSHONLY flag is not set here.
    s.tx.vin[0].scriptSig = CScript() << OP_0 << sig << OP_NOP << ScriptBytes(redeem);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SIG_PUSHONLY, s.Run(SCRIPT_VERIFY_P2SH));

    // Extra elements below the redeem script fail the clean-stack rule.
    s.tx.vin[0].scriptSig = CScript() << OP_1 << OP_0 << sig << ScriptBytes(redeem);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_CLEANSTACK, s.Run(STANDARD_FLAGS));
    // The clean-stack rule for legacy scripts is in the standard flags but not in the consensus
    // ones. The additional OP_1 stays below the true result and does no harm there.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(CONSENSUS_FLAGS));
}

TEST(VerifyScriptTest, WitnessKeyHash)
{
    const CKey key = KeyFromByte(8);
    Spend s(CScript() << OP_0 << Hash160Of(Pub(key)), 12345);
    // The output holds only a key hash, so the signature commits to the pay-to-pubkey-hash script
    // implied by it.
    const valtype sig = s.Sign(key, P2PKH(Pub(key)), SigVersion::WITNESS_V0);
    s.tx.vin[0].scriptWitness.stack = {sig, Pub(key)};
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(STANDARD_FLAGS));

    // The amount is signed.
    Spend wrong_amount = s;
    // The copy keeps the signature made for 12345, while Run now gives the checker 12346, so the
    // two hashes differ.
    wrong_amount.amount = 12346;
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SIG_NULLFAIL, wrong_amount.Run(STANDARD_FLAGS));

    // A native witness program needs an empty signature script. Any content there counts as
    // malleation, even though the signature itself is still good.
    s.tx.vin[0].scriptSig = CScript() << OP_1;
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_MALLEATED, s.Run(STANDARD_FLAGS));
    s.tx.vin[0].scriptSig = CScript();

    // A key-hash program takes exactly two witness elements. One is too few, and three fail
    // although the first two are right and the third is empty.
    for (const auto& stack : {std::vector<valtype>{sig}, std::vector<valtype>{sig, Pub(key), {}}}) {
        s.tx.vin[0].scriptWitness.stack = stack;
        EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH, s.Run(STANDARD_FLAGS));
    }
    // An empty witness is the same size mismatch for a key hash, whereas a script hash reports its
    // own empty-witness error.
    s.tx.vin[0].scriptWitness.stack.clear();
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH, s.Run(STANDARD_FLAGS));
    // Without WITNESS the program is an ordinary true push.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(SCRIPT_VERIFY_P2SH));

    // Uncompressed keys are refused in witness scripts by policy.
    const CKey ukey = KeyFromByte(9, /*compressed=*/false);
    Spend u(CScript() << OP_0 << Hash160Of(Pub(ukey)));
    // No amount was given, so both Sign and Run use the default of 0.
    u.tx.vin[0].scriptWitness.stack = {u.Sign(ukey, P2PKH(Pub(ukey)), SigVersion::WITNESS_V0), Pub(ukey)};
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, u.Run(CONSENSUS_FLAGS));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_PUBKEYTYPE, u.Run(STANDARD_FLAGS));
}

TEST(VerifyScriptTest, WitnessScriptHash)
{
    const CKey key = KeyFromByte(10);
    const CScript ws = CScript() << Pub(key) << OP_CHECKSIG;
    Spend s(CScript() << OP_0 << Sha256Of(ws), 5000);
    // For a script hash the witness script itself is the script code.
    const valtype sig = s.Sign(key, ws, SigVersion::WITNESS_V0);
    // The last element is the witness script, which is hashed and compared with the program; the
    // elements before it become the initial stack.
    s.tx.vin[0].scriptWitness.stack = {sig, ScriptBytes(ws)};
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(STANDARD_FLAGS));

    // This script differs in its last opcode alone, which is enough to change the hash. The
    // mismatch is found before anything is executed.
    s.tx.vin[0].scriptWitness.stack = {sig, ScriptBytes(CScript() << Pub(key) << OP_CHECKSIGVERIFY)};
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH, s.Run(STANDARD_FLAGS));
    s.tx.vin[0].scriptWitness.stack.clear();
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_PROGRAM_WITNESS_EMPTY, s.Run(STANDARD_FLAGS));

    // Witness scripts always need exactly one element left.
    const CScript two = CScript() << OP_1 << OP_1;
    Spend t(CScript() << OP_0 << Sha256Of(two));
    t.tx.vin[0].scriptWitness.stack = {ScriptBytes(two)};
    // The CLEANSTACK flag is not passed: for witness scripts the single remaining element is part
    // of the witness rules themselves.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_CLEANSTACK, t.Run(SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS));

    // Elements left for execution are limited to 520 bytes; the script is not.
    const CScript drop = CScript() << OP_DROP << OP_1;
    Spend d(CScript() << OP_0 << Sha256Of(drop));
    // OP_DROP discards the element unread, so its size alone decides: 521 bytes fail and 520 pass.
    d.tx.vin[0].scriptWitness.stack = {valtype(521, 1), ScriptBytes(drop)};
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_PUSH_SIZE, d.Run(CONSENSUS_FLAGS));
    d.tx.vin[0].scriptWitness.stack = {valtype(520, 1), ScriptBytes(drop)};
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, d.Run(CONSENSUS_FLAGS));

    // Version 0 programs of other lengths.
    Spend w21(CScript() << OP_0 << valtype(21, 1));
    // A version 0 program is 20 bytes for a key hash or 32 for a script hash. Any other length is
    // an error rather than an unknown program that passes.
    w21.tx.vin[0].scriptWitness.stack = {{0x01}};
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_PROGRAM_WRONG_LENGTH, w21.Run(CONSENSUS_FLAGS));
}

TEST(VerifyScriptTest, WrappedWitnessPrograms)
{
    const CKey key = KeyFromByte(11);
    const CScript redeem = CScript() << OP_0 << Hash160Of(Pub(key));
    Spend s(P2SH(redeem), 777);
    // For a wrapped program the signature script must be exactly one push of the redeem script,
    // while the signature and key stay in the witness.
    s.tx.vin[0].scriptSig = CScript() << ScriptBytes(redeem);
    s.tx.vin[0].scriptWitness.stack = {s.Sign(key, P2PKH(Pub(key)), SigVersion::WITNESS_V0), Pub(key)};
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(STANDARD_FLAGS));

    // The redeem script pushed with a longer prefix could be changed freely.
    CScript padded;
    // Written by hand because the stream operator would pick the shorter direct push. The redeem
    // script has 22 bytes: OP_0, a length byte and the 20-byte hash. The stack ends up the same,
    // but the bytes of the signature script differ from the expected single push.
    padded << OP_PUSHDATA1;
    padded.push_back(static_cast<unsigned char>(redeem.size()));
    padded.insert(padded.end(), redeem.begin(), redeem.end());
    s.tx.vin[0].scriptSig = padded;
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_MALLEATED_P2SH, s.Run(CONSENSUS_FLAGS));
    // An additional element below the redeem script breaks the same exact-match rule.
    s.tx.vin[0].scriptSig = CScript() << OP_1 << ScriptBytes(redeem);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_MALLEATED_P2SH, s.Run(CONSENSUS_FLAGS));

    // A version 1 program of 32 bytes in a script hash is no Taproot spend.
    const CScript v1 = CScript() << OP_1 << valtype(32, 7);
    Spend w(P2SH(v1));
    w.tx.vin[0].scriptSig = CScript() << ScriptBytes(v1);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, w.Run(CONSENSUS_FLAGS));
    // Being wrapped, the program is treated as an unknown one: consensus lets it pass without a
    // witness, while policy discourages it.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM, w.Run(STANDARD_FLAGS));
}

TEST(VerifyScriptTest, ExtensionBlockOutputsPassWithAnyWitness)
{
    // Peg-in (version 9) and integrating-transaction (version 8) outputs are
    // unknown witness programs to scripts: what keeps them from being spent
    // is the extension block's own rules, not the interpreter.
    for (const opcodetype version : {OP_9, OP_8}) {
        Spend s(CScript() << version << valtype(32, 0x5a));
        // The second stack has an element of 600 bytes, above the 520-byte limit for executed
        // witness elements. It passes too, which shows that the witness is not evaluated for these
        // versions.
        for (const auto& stack : {std::vector<valtype>{}, std::vector<valtype>{{0x01}, valtype(600, 2)}}) {
            s.tx.vin[0].scriptWitness.stack = stack;
            // The previous round leaves OP_1 here, which would make the first expectation fail as
            // malleated.
            s.tx.vin[0].scriptSig = CScript();
            EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run(CONSENSUS_FLAGS)) << version;
            EXPECT_SCRIPT_ERR(SCRIPT_ERR_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM, s.Run(STANDARD_FLAGS)) << version;
            s.tx.vin[0].scriptSig = CScript() << OP_1;
            EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_MALLEATED, s.Run(CONSENSUS_FLAGS)) << version;
        }
        EXPECT_EQ(CountWitnessSigOps(CScript(), s.spk, &s.tx.vin[0].scriptWitness, CONSENSUS_FLAGS), 0u);
    }
    // Version 1 with 20 bytes is unknown too.
    Spend v1(CScript() << OP_1 << valtype(20, 1));
    // Taproot covers version 1 programs of 32 bytes only, so a 20-byte one needs no signature.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, v1.Run(CONSENSUS_FLAGS));
}

/** A Taproot output and its spend, with the precomputed data a checker
 *  needs. */
struct TaprootSpend {
    CScript spk;
    CMutableTransaction credit, tx;
    // Computed once, in the constructor, and then used by both SigHash and Run. Later edits to
    // signed parts of the transaction would not reach it; replacing the witness, as Run does,
    // leaves it valid.
    PrecomputedTransactionData txdata;

    explicit TaprootSpend(const valtype& output_key)
    {
        // The program is the 32-byte x-only key as given. Any tweak has to be applied before the
        // constructor is called.
        spk = CScript() << OP_1 << output_key;
        credit = BuildCreditingTransaction(spk, 100000);
        tx = BuildSpendingTransaction(CScript(), CScriptWitness(), CTransaction(credit));
        tx.vin[0].scriptWitness.stack = {{0x00}};  // marks the input as a witness spend for Init
        // Init takes the spent outputs in input order, one for each input. Taproot hashes commit
        // to their amounts and scripts, so this must be the output that the transaction really
        // spends.
        txdata.Init(tx, std::vector<CTxOut>{credit.vout[0]});
    }

    // Computes the hash to sign for input 0 without an annex. A null leaf means a key-path spend;
    // for a script path the caller passes the leaf hash, which becomes part of the signed data.
    uint256 SigHash(uint8_t hashtype, SigVersion sv, const uint256* leaf = nullptr)
    {
        ScriptExecutionData execdata;
        execdata.m_annex_init = true;
        execdata.m_annex_present = false;
        // These fields matter for tapscript hashes only. The position 0xFFFFFFFF means that no
        // code separator has been executed, so this helper does not suit leaf scripts that run one
        // before the signature check.
        if (leaf) {
            execdata.m_tapleaf_hash_init = true;
            execdata.m_tapleaf_hash = *leaf;
            execdata.m_codeseparator_pos_init = true;
            execdata.m_codeseparator_pos = 0xFFFFFFFF;
        }
        uint256 hash;
        EXPECT_TRUE(SignatureHashSchnorr(hash, execdata, tx, 0, hashtype, sv, txdata));
        return hash;
    }

    // Verifies the output with the given witness, which stays stored in the transaction
    // afterwards. With with_txdata false the checker gets the amount but no precomputed data, and
    // so knows nothing of the spent outputs.
    ScriptError Run(const std::vector<valtype>& witness, unsigned int flags, bool with_txdata = true)
    {
        tx.vin[0].scriptWitness.stack = witness;
        ScriptError err = SCRIPT_ERR_UNKNOWN_ERROR;
        const CAmount amount = credit.vout[0].nValue;
        bool ok;
        if (with_txdata) {
            ok = VerifyScript(CScript(), spk, &tx.vin[0].scriptWitness, flags,
                              MutableTransactionSignatureChecker(&tx, 0, amount, txdata), &err);
        } else {
            ok = VerifyScript(CScript(), spk, &tx.vin[0].scriptWitness, flags,
                              MutableTransactionSignatureChecker(&tx, 0, amount), &err);
        }
        EXPECT_EQ(ok, err == SCRIPT_ERR_OK);
        return err;
    }
};

// Tagged hash of the leaf version and the script. The script is serialized with its length in
// front, and the writer starts from a copy of the shared tag state, which therefore stays
// unchanged.
uint256 LeafHash(uint8_t leaf_version, const CScript& script)
{
    return (CHashWriter(HASHER_TAPLEAF) << leaf_version << script).GetSHA256();
}

/** Builds the output key committing to one leaf and its control block. */
void CommitToLeaf(unsigned char internal_byte, uint8_t leaf_version, const CScript& script, valtype& output_key,
                  valtype& control)
{
    SchnorrKey internal(internal_byte);
    // Must be read before Tweak is called, since the same object gives the output key afterwards.
    // The control block needs the untweaked key.
    const valtype p = internal.XOnly();
    const uint256 leaf = LeafHash(leaf_version, script);
    // With a single leaf, the leaf hash is the root of the tree. The span writes the 32 key bytes
    // raw; a vector would be serialized with a length prefix and give another tweak.
    const uint256 tweak =
        (CHashWriter(HASHER_TAPTWEAK) << Span<const unsigned char>(p.data(), p.size()) << leaf).GetSHA256();
    const int parity = internal.Tweak(tweak);
    output_key = internal.XOnly();
    // Leaf versions are even, which leaves the low bit free for the parity of the output key: 0xc0
    // with parity 1 gives 0xc1. With no Merkle path the control block ends at 33 bytes.
    control = {static_cast<unsigned char>(leaf_version | parity)};
    control.insert(control.end(), p.begin(), p.end());
}

TEST(TaprootTest, KeyPathSpend)
{
    SchnorrKey key(1);
    // The key is used as the output key without a tweak, so key itself can sign for the key path.
    TaprootSpend s(key.XOnly());
    // The default hash type has no byte of its own, so the signature is pushed with its 64 bytes
    // alone.
    const valtype sig = key.Sign(s.SigHash(SIGHASH_DEFAULT, SigVersion::TAPROOT));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run({sig}, STANDARD_FLAGS));

    // An explicit hash type is a 65th byte and changes the signed hash.
    valtype sig_all = key.Sign(s.SigHash(SIGHASH_ALL, SigVersion::TAPROOT));
    sig_all.push_back(SIGHASH_ALL);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run({sig_all}, STANDARD_FLAGS));
    // Both types cover the whole transaction, but the type byte itself is hashed, so a signature
    // made for the default type does not match when SIGHASH_ALL is claimed.
    valtype sig_default_as_all = sig;
    sig_default_as_all.push_back(SIGHASH_ALL);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SCHNORR_SIG, s.Run({sig_default_as_all}, STANDARD_FLAGS));

    valtype explicit_default = sig;
    // The default type must be left implicit. If a trailing zero byte were accepted, a valid
    // 64-byte signature could be lengthened without the key.
    explicit_default.push_back(0x00);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SCHNORR_SIG_HASHTYPE, s.Run({explicit_default}, STANDARD_FLAGS));
    // The types allowed are 0 to 3 and 0x81 to 0x83; these three values lie just outside those
    // ranges.
    for (uint8_t bad_type : {0x04, 0x80, 0x84}) {
        valtype t = sig;
        t.push_back(bad_type);
        EXPECT_SCRIPT_ERR(SCRIPT_ERR_SCHNORR_SIG_HASHTYPE, s.Run({t}, STANDARD_FLAGS)) << int(bad_type);
    }
    // SIGHASH_SINGLE needs an output at the input's index; there is one.
    valtype single = key.Sign(s.SigHash(SIGHASH_SINGLE, SigVersion::TAPROOT));
    single.push_back(SIGHASH_SINGLE);
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run({single}, STANDARD_FLAGS));

    // A size other than 64 or 65 bytes is refused before any curve arithmetic.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SCHNORR_SIG_SIZE, s.Run({valtype(63, 1)}, STANDARD_FLAGS));
    valtype damaged = sig;
    damaged[0] ^= 1;
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SCHNORR_SIG, s.Run({damaged}, STANDARD_FLAGS));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_PROGRAM_WITNESS_EMPTY, s.Run({}, STANDARD_FLAGS));
    // Before Taproot rules apply, anything goes.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run({}, SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS));

    // With an annex the spend type and the annex hash enter the signed data,
    // so the signature without annex no longer matches.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SCHNORR_SIG, s.Run({sig, {ANNEX_TAG, 0x01}}, STANDARD_FLAGS));
}

TEST(TaprootTest, CheckerWithoutSpentOutputsFailsCleanly)
{
    // The signing code's checkers carry no spent outputs; a Taproot hash
    // cannot be formed without them, so the check fails instead of reading
    // absent data.
    SchnorrKey key(2);
    TaprootSpend s(key.XOnly());
    const valtype sig = key.Sign(s.SigHash(SIGHASH_DEFAULT, SigVersion::TAPROOT));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SCHNORR_SIG, s.Run({sig}, STANDARD_FLAGS, /*with_txdata=*/false));

    // Built from the transaction alone, so the data exists but the spent outputs are missing. This
    // is a second way to reach the same failure, besides a checker with no data at all.
    PrecomputedTransactionData no_outputs(s.tx);
    EXPECT_FALSE(no_outputs.m_bip341_taproot_ready);
    ScriptError err;
    // The transaction still carries the witness with the valid signature that the Run call above
    // stored, so the missing outputs are what makes this fail.
    EXPECT_FALSE(VerifyScript(CScript(), s.spk, &s.tx.vin[0].scriptWitness, STANDARD_FLAGS,
                              MutableTransactionSignatureChecker(&s.tx, 0, 100000, no_outputs), &err));
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SCHNORR_SIG, err);
}

TEST(TaprootTest, ScriptPathSpend)
{
    SchnorrKey signer(3);
    const CScript leaf_script = CScript() << signer.XOnly() << OP_CHECKSIG;
    valtype q, control;
    // The internal key comes from another byte than the signer's key, so the leaf script's key and
    // the key path stay separate.
    CommitToLeaf(4, TAPROOT_LEAF_TAPSCRIPT, leaf_script, q, control);
    TaprootSpend s(q);
    // The signature commits to this leaf, so it cannot be used again for another leaf with the
    // same key.
    const uint256 leaf = LeafHash(TAPROOT_LEAF_TAPSCRIPT, leaf_script);
    const valtype sig = signer.Sign(s.SigHash(SIGHASH_DEFAULT, SigVersion::TAPSCRIPT, &leaf));
    // Witness order matters: first the inputs of the script, then the script, and the control
    // block last.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_OK, s.Run({sig, ScriptBytes(leaf_script), control}, STANDARD_FLAGS));

    // An empty signature is a failed check that does not abort the script.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_EVAL_FALSE, s.Run({{}, ScriptBytes(leaf_script), control}, STANDARD_FLAGS));
    // A key-path signature does not sign a script-path spend.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_SCHNORR_SIG,
                      s.Run({signer.Sign(s.SigHash(SIGHASH_DEFAULT, SigVersion::TAPROOT)), ScriptBytes(leaf_script),
                             control},
                            STANDARD_FLAGS));

    // The commitment covers the script, the internal key and the parity.
    const CScript other = CScript() << signer.XOnly() << OP_CHECKSIGVERIFY << OP_1;
    // Another script gives another leaf hash and so another tweaked key, which no longer equals
    // the program. The signature is not reached.
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH, s.Run({sig, ScriptBytes(other), control}, STANDARD_FLAGS));
    valtype flipped = control;
    // The low bit holds the parity and is not part of the leaf version, so the leaf hash stays the
    // same and just the comparison with the output key fails.
    flipped[0] ^= 1;
    EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH, s.Run({sig, ScriptBytes(leaf_script), flipped}, STANDARD_FLAGS));

    // Control block sizes: 33 + 32k bytes with k at most 128.
    for (size_t size : {size_t{32}, size_t{34}, size_t{64}, size_t{4161}}) {
        valtype c = control;
        c.resize(size, 0);
        EXPECT_SCRIPT_ERR(SCRIPT_ERR_TAPROOT_WRONG_CONTROL_SIZE, s.Run({sig, ScriptBytes(leaf_script), c}, STANDARD_FLAGS))
            << size;
    }
    // 65 = 33 + 32 * 1 and 4129 = 33 + 32 * 128 are allowed sizes. The zero bytes then count as
    // path nodes and change the computed root, so the error moves from the size to the commitment.
    for (size_t size : {size_t{65}, size_t{4129}}) {
        valtype c = control;
        c.resize(size, 0);
        EXPECT_SCRIPT_ERR(SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH, s.Run({sig, ScriptBytes(leaf_script), c}, STANDARD_FLAGS))
            << size;
    }
}

TEST(TaprootTest, OpSuccessLeafVersionsAndBudget)
{
    struct Case {
        std::string name;
        uint8_t leaf_version;
        CScript script;
        // The elements placed before the script and the control block, that is, the initial stack
        // of the leaf script.
        std::vector<valtype> inputs;
        unsigned int flags;
        ScriptError error;
    };
    CScript truncated_after = CScript(static_cast<opcodetype>(0x50));
    // push_back adds a raw byte, so this is a push opcode with no length after it and cannot be
    // decoded. The scan never gets that far, because the 0x50 in front already ends it.
    truncated_after.push_back(OP_PUSHDATA1);
    CScript truncated_before;
    truncated_before.push_back(OP_PUSHDATA1);
    // Here 0x50 is read as the length of the push, 80 bytes that are not there, and never as an
    // opcode. The scan meets the bad push first and fails.
    truncated_before.push_back(0x50);
    const unsigned int no_pubkeytype = STANDARD_FLAGS & ~SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE;
    // One-byte signatures with two-byte keys are unknown key types: each
    // non-empty one spends 50 of the budget without verification.
    CScript three_checks, one_check;
    // The budget is the serialized witness size plus 50. With three one-byte inputs the witness
    // takes 1 + 6 + 14 + 34 = 55 bytes (count, inputs, 13-byte script, control block), so the
    // budget is 105. Two checks leave 5, and the third goes below zero.
    for (int i = 0; i < 3; ++i) three_checks << valtype{0x11, 0x22} << OP_CHECKSIGVERIFY;
    three_checks << OP_1;
    one_check << valtype{0x11, 0x22} << OP_CHECKSIGVERIFY << OP_1;
    // One element above the stack limit of 1000. The same stack passes when the script has an
    // OP_SUCCESS opcode, because that scan comes before the stack checks.
    const std::vector<valtype> thousand_and_one(1001, valtype{});

    // The pairs in this table show the order of the rules: OP_SUCCESS opcodes are looked for in
    // the whole script first, even in branches that never run, then the initial stack is checked,
    // and execution comes last. Several entries differ in their flags alone, to separate consensus
    // from policy.
    const std::vector<Case> cases = {
        {"op_success", TAPROOT_LEAF_TAPSCRIPT, CScript(static_cast<opcodetype>(0x50)), {}, STANDARD_FLAGS & ~SCRIPT_VERIFY_DISCOURAGE_OP_SUCCESS, SCRIPT_ERR_OK},
        {"op_success discouraged", TAPROOT_LEAF_TAPSCRIPT, CScript(static_cast<opcodetype>(0x50)), {}, STANDARD_FLAGS, SCRIPT_ERR_DISCOURAGE_OP_SUCCESS},
        {"op_success in dead branch", TAPROOT_LEAF_TAPSCRIPT, CScript() << OP_0 << OP_IF << static_cast<opcodetype>(0xbb) << OP_ENDIF << OP_0, {}, CONSENSUS_FLAGS, SCRIPT_ERR_OK},
        {"op_success before bad push", TAPROOT_LEAF_TAPSCRIPT, truncated_after, {}, CONSENSUS_FLAGS, SCRIPT_ERR_OK},
        {"bad push before op_success", TAPROOT_LEAF_TAPSCRIPT, truncated_before, {}, CONSENSUS_FLAGS, SCRIPT_ERR_BAD_OPCODE},
        {"1001 elements with op_success", TAPROOT_LEAF_TAPSCRIPT, CScript(static_cast<opcodetype>(0x50)), thousand_and_one, CONSENSUS_FLAGS, SCRIPT_ERR_OK},
        {"1001 elements", TAPROOT_LEAF_TAPSCRIPT, CScript() << OP_1, thousand_and_one, CONSENSUS_FLAGS, SCRIPT_ERR_STACK_SIZE},
        {"unknown leaf version", 0xc2, CScript() << OP_RETURN, {}, CONSENSUS_FLAGS, SCRIPT_ERR_OK},
        {"unknown leaf version discouraged", 0xc2, CScript() << OP_RETURN, {}, STANDARD_FLAGS, SCRIPT_ERR_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION},
        {"two elements left", TAPROOT_LEAF_TAPSCRIPT, CScript() << OP_1 << OP_1, {}, CONSENSUS_FLAGS, SCRIPT_ERR_CLEANSTACK},
        {"multisig in tapscript", TAPROOT_LEAF_TAPSCRIPT, CScript() << OP_0 << OP_0 << OP_0 << OP_CHECKMULTISIG, {}, CONSENSUS_FLAGS, SCRIPT_ERR_TAPSCRIPT_CHECKMULTISIG},
        {"empty key", TAPROOT_LEAF_TAPSCRIPT, CScript() << OP_0 << OP_0 << OP_CHECKSIG, {}, CONSENSUS_FLAGS, SCRIPT_ERR_PUBKEYTYPE},
        {"unknown key type", TAPROOT_LEAF_TAPSCRIPT, one_check, {{0x01}}, no_pubkeytype, SCRIPT_ERR_OK},
        {"unknown key type discouraged", TAPROOT_LEAF_TAPSCRIPT, one_check, {{0x01}}, STANDARD_FLAGS, SCRIPT_ERR_DISCOURAGE_UPGRADABLE_PUBKEYTYPE},
        {"budget exhausted", TAPROOT_LEAF_TAPSCRIPT, three_checks, {{0x01}, {0x01}, {0x01}}, no_pubkeytype, SCRIPT_ERR_TAPSCRIPT_VALIDATION_WEIGHT},
        {"large stack element", TAPROOT_LEAF_TAPSCRIPT, CScript() << OP_DROP << OP_1, {valtype(521, 1)}, CONSENSUS_FLAGS, SCRIPT_ERR_PUSH_SIZE},
    };
    // Each case gets its own internal key, and CommitToLeaf derives an output key to match that
    // case's script and leaf version.
    unsigned char internal = 10;
    for (const auto& c : cases) {
        valtype q, control;
        CommitToLeaf(internal++, c.leaf_version, c.script, q, control);
        TaprootSpend s(q);
        // The script and the control block go after the inputs, the order in which a script-path
        // witness is read.
        std::vector<valtype> witness = c.inputs;
        witness.push_back(ScriptBytes(c.script));
        witness.push_back(control);
        EXPECT_SCRIPT_ERR(c.error, s.Run(witness, c.flags)) << c.name;
    }
}

TEST(SignatureEncodingTest, DerLowSAndHashTypes)
{
    const std::string n_minus_1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";  // from openssl ecparam
    const unsigned int all = SCRIPT_VERIFY_DERSIG | SCRIPT_VERIFY_LOW_S | SCRIPT_VERIFY_STRICTENC;
    // Each entry is a DER signature followed by one hash type byte, which the DER length does not
    // count. Passing single flags shows which rule causes an error: an undefined hash type, for
    // instance, passes under DERSIG alone.
    const struct {
        std::string sig;
        unsigned int flags;
        ScriptError error;
    } cases[] = {
        {"", all, SCRIPT_ERR_OK},
        {"300602010102010101", all, SCRIPT_ERR_OK},
        {"300602010102010102", all, SCRIPT_ERR_OK},
        {"300602010102010183", all, SCRIPT_ERR_OK},
        {"300602010102010100", SCRIPT_VERIFY_STRICTENC, SCRIPT_ERR_SIG_HASHTYPE},
        {"300602010102010104", SCRIPT_VERIFY_STRICTENC, SCRIPT_ERR_SIG_HASHTYPE},
        {"300602010102010180", SCRIPT_VERIFY_STRICTENC, SCRIPT_ERR_SIG_HASHTYPE},
        {"300602010102010184", SCRIPT_VERIFY_STRICTENC, SCRIPT_ERR_SIG_HASHTYPE},
        {"300602010102010104", SCRIPT_VERIFY_DERSIG, SCRIPT_ERR_OK},
        // R with a needless leading zero
        {"30070202000102010101", SCRIPT_VERIFY_DERSIG, SCRIPT_ERR_SIG_DER},
        {"30070202000102010101", 0, SCRIPT_ERR_OK},
        // negative R, zero-length S, wrong total length, too short
        {"300602018102010101", SCRIPT_VERIFY_DERSIG, SCRIPT_ERR_SIG_DER},
        {"3005020101020001", SCRIPT_VERIFY_DERSIG, SCRIPT_ERR_SIG_DER},
        {"300702010102010101", SCRIPT_VERIFY_DERSIG, SCRIPT_ERR_SIG_DER},
        {"3006020101020101", SCRIPT_VERIFY_DERSIG, SCRIPT_ERR_SIG_DER},
        // S = n - 1 is above half the order
        {"3026020101022100" + n_minus_1 + "01", SCRIPT_VERIFY_LOW_S, SCRIPT_ERR_SIG_HIGH_S},
        {"3026020101022100" + n_minus_1 + "01", SCRIPT_VERIFY_DERSIG, SCRIPT_ERR_OK},
    };
    for (const auto& c : cases) {
        ScriptError err = SCRIPT_ERR_OK;
        const bool ok = CheckSignatureEncoding(Bytes(c.sig), c.flags, &err);
        EXPECT_EQ(ok, c.error == SCRIPT_ERR_OK) << c.sig;
        // The error is compared only on failure, since a success need not write it.
        if (!ok) {
            EXPECT_SCRIPT_ERR(c.error, err) << c.sig;
        }
    }
}

TEST(LockTimeCheckTest, AbsoluteAndRelative)
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vout.resize(1);
    // Both helpers change the one shared transaction, but each call sets the fields its check
    // depends on, so the expectations do not rely on their order.
    const auto cltv = [&](uint32_t tx_locktime, uint32_t sequence, int64_t n) {
        tx.nLockTime = tx_locktime;
        tx.vin[0].nSequence = sequence;
        // No signature is checked here, so an amount of 0 will do.
        return MutableTransactionSignatureChecker(&tx, 0, 0).CheckLockTime(CScriptNum(n));
    };
    // The check passes when the script's value is at most the transaction's lock time, so 99 and
    // 100 pass against 100 and 101 does not.
    EXPECT_TRUE(cltv(100, 0, 100));
    EXPECT_TRUE(cltv(100, 0, 99));
    EXPECT_FALSE(cltv(100, 0, 101));
    // A final sequence number switches the transaction's lock time off, so the check must fail
    // even though the numbers match.
    EXPECT_FALSE(cltv(100, CTxIn::SEQUENCE_FINAL, 100));
    EXPECT_FALSE(cltv(499999999, 0, 500000000));    // a height against a time
    // Values below 500000000 are block heights and the rest are times. The two kinds are never
    // compared, so this fails although 499999999 is the smaller number.
    EXPECT_FALSE(cltv(500000000, 0, 499999999));
    EXPECT_TRUE(cltv(600000000, 0, 500000000));

    const auto csv = [&](int32_t version, uint32_t sequence, int64_t n) {
        tx.nVersion = version;
        tx.vin[0].nSequence = sequence;
        return MutableTransactionSignatureChecker(&tx, 0, 0).CheckSequence(CScriptNum(n));
    };
    EXPECT_TRUE(csv(2, 10, 10));
    EXPECT_FALSE(csv(2, 10, 11));
    // Relative lock times need transaction version 2 or higher.
    EXPECT_FALSE(csv(1, 10, 10));
    // -1 becomes 4294967295 when read unsigned, which is above 2.
    EXPECT_TRUE(csv(-1, 10, 10));  // version read unsigned
    // The disable flag is set in the input's own sequence number, which then carries no relative
    // lock time to satisfy the script.
    EXPECT_FALSE(csv(2, CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG | 10, 10));
    EXPECT_FALSE(csv(2, 10, CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG | 1));  // blocks against time units
    EXPECT_TRUE(csv(2, CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG | 5, CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG | 5));
    // Bits outside the type flag and the mask are ignored on both sides.
    EXPECT_TRUE(csv(2, 0x00010005, 0x00020005));
}

TEST(CountWitnessSigOpsTest, ByProgramKind)
{
    // Only the shape of a compressed key matters, because counting verifies nothing.
    const valtype key(33, 0x02);
    const CScript ws = CScript() << OP_2 << key << key << key << OP_3 << OP_CHECKMULTISIG;
    CScriptWitness w;
    // The witness script has to be the last element, which is the one that gets counted.
    w.stack = {{}, ScriptBytes(ws)};
    const CScript p2wpkh = CScript() << OP_0 << valtype(20, 1);
    const CScript p2wsh = CScript() << OP_0 << Sha256Of(ws);
    const unsigned int flags = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;

    // A key hash always counts as one operation, so no witness is needed to know the number.
    EXPECT_EQ(CountWitnessSigOps(CScript(), p2wpkh, nullptr, flags), 1u);
    // OP_3 in front of OP_CHECKMULTISIG gives the count of 3: the number of keys counts, not the
    // two signatures required.
    EXPECT_EQ(CountWitnessSigOps(CScript(), p2wsh, &w, flags), 3u);
    // Without a witness there is no script to look into, so a script hash counts as zero.
    EXPECT_EQ(CountWitnessSigOps(CScript(), p2wsh, nullptr, flags), 0u);
    EXPECT_EQ(CountWitnessSigOps(CScript(), CScript() << OP_1 << valtype(32, 1), &w, flags), 0u);
    // With the WITNESS flag off, witness programs are not counted at all.
    EXPECT_EQ(CountWitnessSigOps(CScript(), p2wpkh, nullptr, SCRIPT_VERIFY_P2SH), 0u);
    // Wrapped programs count through the redeem script the signature script pushes.
    EXPECT_EQ(CountWitnessSigOps(CScript() << ScriptBytes(p2wsh), P2SH(p2wsh), &w, flags), 3u);
    EXPECT_EQ(CountWitnessSigOps(CScript() << ScriptBytes(p2wpkh), P2SH(p2wpkh), nullptr, flags), 1u);
    // OP_NOP makes the signature script more than pushes, so no redeem script is taken from it and
    // the count stays zero.
    EXPECT_EQ(CountWitnessSigOps(CScript() << OP_NOP << ScriptBytes(p2wpkh), P2SH(p2wpkh), nullptr, flags), 0u);
    EXPECT_EQ(CountWitnessSigOps(CScript(), CScript() << OP_1, nullptr, flags), 0u);
}

}  // namespace
