// Signing providers, script signing through every template and layer,
// extraction and merging of signatures, and whole-transaction signing.

#include <test/signing/signing_test_util.h>

#include <coins.h>
#include <policy/policy.h>
#include <script/interpreter.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>

#include <gtest/gtest.h>

using namespace signing_test;

namespace {

// Exercises signing from key lookup up to whole transactions, and has the script interpreter judge
// what the signer claims. The fixture gives each of its tests a fresh store of four keys and a
// helper that builds a spend, signs it and verifies it. A SignatureData record carries the state
// between steps: it collects signatures, scripts and the names of missing items, can be read back
// out of a transaction, merged with another and completed later without keys. The last tests run
// SignTransaction over a map of coins and check the errors reported for each input.
uint256 PrevHash()
{
    uint256 h;
    *h.begin() = 0x42;
    return h;
}

/** A provider holding three compressed keys and one uncompressed key. */
class SigningFixture : public ::testing::Test
{
protected:
    CKey keys[3] = {SequentialKey(1), SequentialKey(2), SequentialKey(3)};
    CKey ukey = SequentialKey(4, false);
    // Members are initialized in the order of their declaration, so this must stay below keys,
    // from which it is computed.
    CPubKey pubs[3] = {keys[0].GetPubKey(), keys[1].GetPubKey(), keys[2].GetPubKey()};
    FillableSigningProvider keystore;

    // Runs before each test on a new fixture object, so scripts that one test adds are not seen by
    // another. Adding a compressed key also stores its witness key-hash script, which is why
    // P2SH-P2WPKH can be signed without adding more.
    void SetUp() override
    {
        for (const CKey& key : keys) keystore.AddKey(key);
        keystore.AddKey(ukey);
    }

    /** Signs a spend of `script`; verifies it independently. */
    bool SignAndVerify(const SigningProvider& provider, const CScript& script, SignatureData& sigdata,
                       CMutableTransaction& tx, CAmount amount = 5000)
    {
        // The caller's transaction is replaced by a new unsigned spend of the same outpoint.
        // Signatures from one call therefore fit the transaction of another call with the same
        // script and amount.
        tx = SpendingTx(COutPoint(PrevHash(), 0));
        // The creator keeps a pointer to tx, so tx must not be replaced while it is in use. The
        // amount must be the one given to the checker, since witness signatures commit to it.
        const MutableTransactionSignatureCreator creator(&tx, 0, amount, SIGHASH_ALL);
        // The record is read as well as written: signatures and scripts already in it are used,
        // which lets a merged record be completed without keys.
        const bool complete = ProduceSignature(provider, creator, script, sigdata);
        // Done even when signing was incomplete, so a partly signed input can be taken from tx
        // afterwards.
        UpdateInput(tx.vin[0], sigdata);
        const bool verifies = VerifyScript(tx.vin[0].scriptSig, script, &tx.vin[0].scriptWitness,
                                           STANDARD_SCRIPT_VERIFY_FLAGS, MutableTransactionSignatureChecker(&tx, 0, amount));
        // Compared in both directions: the signer may neither claim a spend that fails nor deny
        // one that passes.
        EXPECT_EQ(complete, verifies);
        return complete;
    }
};

} // namespace

TEST(SigningProviders, BaseAndHidingAnswers)
{
    CScript script;
    CPubKey pubkey;
    CKey key;
    KeyOriginInfo info;
    const CKeyID id;
    EXPECT_FALSE(DUMMY_SIGNING_PROVIDER.GetCScript(CScriptID(), script));
    EXPECT_FALSE(DUMMY_SIGNING_PROVIDER.HaveCScript(CScriptID()));
    EXPECT_FALSE(DUMMY_SIGNING_PROVIDER.GetPubKey(id, pubkey));
    EXPECT_FALSE(DUMMY_SIGNING_PROVIDER.GetKey(id, key));
    EXPECT_FALSE(DUMMY_SIGNING_PROVIDER.HaveKey(id));
    EXPECT_FALSE(DUMMY_SIGNING_PROVIDER.GetKeyOrigin(id, info));

    FlatSigningProvider flat;
    const CKey k = SequentialKey(5);
    const CKeyID kid = k.GetPubKey().GetID();
    flat.keys[kid] = k;
    flat.pubkeys[kid] = k.GetPubKey();
    KeyOriginInfo origin;
    origin.fingerprint[0] = 0xAB;
    origin.path = {1, 2};
    flat.origins[kid] = {k.GetPubKey(), origin};

    // The first flag hides private keys, the second hides key origins. The wrapper refers to flat,
    // which must outlive it.
    const HidingSigningProvider hide_secret(&flat, true, false);
    EXPECT_FALSE(hide_secret.GetKey(kid, key));
    EXPECT_TRUE(hide_secret.GetPubKey(kid, pubkey));
    EXPECT_TRUE(hide_secret.GetKeyOrigin(kid, info));
    EXPECT_TRUE(info == origin);
    EXPECT_FALSE(hide_secret.HaveKey(kid));
    const HidingSigningProvider hide_origin(&flat, false, true);
    EXPECT_TRUE(hide_origin.GetKey(kid, key));
    EXPECT_FALSE(hide_origin.GetKeyOrigin(kid, info));
}

TEST(SigningProviders, FlatLookupsAndMerge)
{
    FlatSigningProvider a, b;
    const CPubKey pub = SequentialKey(6).GetPubKey();
    const CKeyID id = pub.GetID();
    a.origins[id] = {pub, KeyOriginInfo()};
    CPubKey out;
    EXPECT_FALSE(a.GetPubKey(id, out)); // an origin does not make a key visible

    const CScriptID sid{CScript() << OP_1};
    // Both scripts are stored under the same id, although OP_2 does not hash to it. The conflict
    // shows which side wins.
    a.scripts[sid] = CScript() << OP_1;
    b.scripts[sid] = CScript() << OP_2;
    b.pubkeys[id] = pub;
    // Merging makes a new provider and leaves a and b alone. The public key comes from b, so the
    // lookup that failed for a now succeeds.
    const FlatSigningProvider merged = Merge(a, b);
    EXPECT_TRUE(merged.scripts.at(sid) == (CScript() << OP_1)); // the first argument wins
    EXPECT_TRUE(merged.GetPubKey(id, out));
    EXPECT_TRUE(out == pub);
}

TEST(SigningProviders, FillableKeystore)
{
    FillableSigningProvider store;
    const CKey ckey = SequentialKey(1);
    const CKey ukey = SequentialKey(2, false);
    ASSERT_TRUE(store.AddKey(ckey));
    ASSERT_TRUE(store.AddKey(ukey));

    // A compressed key teaches its witness key-hash script; an uncompressed one does not.
    EXPECT_TRUE(store.HaveCScript(CScriptID(GetScriptForDestination(WitnessV0KeyHash(ckey.GetPubKey())))));
    EXPECT_FALSE(store.HaveCScript(CScriptID(GetScriptForDestination(WitnessV0KeyHash(ukey.GetPubKey())))));
    EXPECT_EQ(store.GetCScripts().size(), 1u);

    // Public keys come back in the form they were added in; an unknown id
    // leaves the out-argument alone.
    for (const CKey& key : {ckey, ukey}) {
        CPubKey pub;
        ASSERT_TRUE(store.GetPubKey(key.GetPubKey().GetID(), pub));
        EXPECT_TRUE(pub == key.GetPubKey());
        EXPECT_EQ(pub.IsCompressed(), key.IsCompressed());
    }
    CPubKey untouched = ckey.GetPubKey();
    EXPECT_FALSE(store.GetPubKey(SequentialKey(9).GetPubKey().GetID(), untouched));
    EXPECT_TRUE(untouched == ckey.GetPubKey());
    KeyOriginInfo info;
    EXPECT_FALSE(store.GetKeyOrigin(ckey.GetPubKey().GetID(), info));

    // A second key under the same public key replaces the first. The
    // public key is the one the key was stored under, looked up, not made
    // again from the private key: its id is always the id asked for.
    const CKey other = SequentialKey(3);
    // The private key does not belong to this public key, and the store accepts the pair as given.
    // This makes it visible whether GetPubKey looks up the stored key or derives one.
    store.AddKeyPubKey(other, ckey.GetPubKey());
    CKey got;
    ASSERT_TRUE(store.GetKey(ckey.GetPubKey().GetID(), got));
    EXPECT_TRUE(got == other);
    CPubKey pub;
    ASSERT_TRUE(store.GetPubKey(ckey.GetPubKey().GetID(), pub));
    EXPECT_TRUE(pub == ckey.GetPubKey());

    // Scripts up to 520 bytes are kept; a longer one is refused.
    const std::vector<unsigned char> nops(520, OP_NOP);
    const CScript s520(nops.begin(), nops.end());
    CScript s521 = s520;
    s521 << OP_NOP;
    EXPECT_TRUE(store.AddCScript(s520));
    EXPECT_FALSE(store.AddCScript(s521));
    EXPECT_FALSE(store.HaveCScript(CScriptID(s521)));
}

TEST(SigningProviders, KeyForDestination)
{
    FillableSigningProvider store;
    const CKey key = SequentialKey(1);
    const CPubKey pub = key.GetPubKey();
    store.AddKey(key);
    // Both destinations hold the same 20-byte hash of the public key, so the key id can be read
    // from them directly.
    EXPECT_TRUE(GetKeyForDestination(store, PKHash(pub)) == pub.GetID());
    EXPECT_TRUE(GetKeyForDestination(store, WitnessV0KeyHash(pub)) == pub.GetID());
    // Script hash of the witness program that AddKey learned.
    const CScript p2wpkh = GetScriptForDestination(WitnessV0KeyHash(pub));
    EXPECT_TRUE(GetKeyForDestination(store, ScriptHash(p2wpkh)) == pub.GetID());
    // Script hash of a key-hash script, or of an unknown script: none.
    const CScript p2pkh = GetScriptForDestination(PKHash(pub));
    // The script is made known to the store first, so that the null result below comes from its
    // kind and not from its absence.
    store.AddCScript(p2pkh);
    EXPECT_TRUE(GetKeyForDestination(store, ScriptHash(p2pkh)).IsNull());
    EXPECT_TRUE(GetKeyForDestination(store, ScriptHash(CScript() << OP_9)).IsNull());
    EXPECT_TRUE(GetKeyForDestination(store, WitnessV0ScriptHash(p2pkh)).IsNull());
}

TEST(DummySignatures, ShapesAreFixed)
{
    const CMutableTransaction tx;
    std::vector<unsigned char> sig71, sig72;
    ASSERT_TRUE(DUMMY_SIGNATURE_CREATOR.CreateSig(DUMMY_SIGNING_PROVIDER, sig71, CKeyID(), CScript(), SigVersion::BASE));
    ASSERT_TRUE(DUMMY_MAXIMUM_SIGNATURE_CREATOR.CreateSig(DUMMY_SIGNING_PROVIDER, sig72, CKeyID(), CScript(), SigVersion::BASE));
    // A DER signature of 71 bytes: 30 44 announces 68 bytes, made of two numbers with a two-byte
    // header and 32 bytes each, and the sighash byte follows.
    std::vector<unsigned char> expect71 = {0x30, 0x44, 0x02, 0x20, 0x01};
    // The five bytes so far end with the first byte of R. Resizing to 36 fills its other 31 bytes
    // with zeros; S is built in the same way below.
    expect71.resize(5 + 31);
    expect71.insert(expect71.end(), {0x02, 0x20, 0x01});
    expect71.resize(expect71.size() + 31);
    expect71.push_back(0x01);
    EXPECT_EQ(sig71, expect71);
    ASSERT_EQ(sig72.size(), 72u);
    // One byte more than 0x44, because R has 33 bytes here: 2 + 33 + 2 + 32 = 69. With the
    // two-byte header and the sighash byte this makes 72.
    EXPECT_EQ(sig72[1], 0x45);
    EXPECT_EQ(sig72[3], 0x21);
    EXPECT_EQ(sig72.back(), 0x01);
}

TEST_F(SigningFixture, EveryStandardTemplateSigns)
{
    const CScript multisig = GetScriptForMultisig(2, {pubs[0], pubs[1], pubs[2]});
    keystore.AddCScript(multisig);
    const CScript p2wsh_multi = GetScriptForDestination(WitnessV0ScriptHash(multisig));
    // The witness program is itself the redeem script of the nested case, so the store must know
    // it as well as the multisig script inside it.
    keystore.AddCScript(p2wsh_multi);
    const CScript p2pkh_inner = GetScriptForDestination(PKHash(pubs[0]));
    keystore.AddCScript(p2pkh_inner);

    const struct {
        const char* name;
        CScript script;
        bool witness;
    } cases[] = {
        {"p2pk", GetScriptForRawPubKey(pubs[0]), false},
        {"p2pkh", GetScriptForDestination(PKHash(pubs[1])), false},
        {"p2pkh uncompressed", GetScriptForDestination(PKHash(ukey.GetPubKey())), false},
        {"p2wpkh", GetScriptForDestination(WitnessV0KeyHash(pubs[2])), true},
        {"p2sh-p2wpkh", GetScriptForDestination(ScriptHash(GetScriptForDestination(WitnessV0KeyHash(pubs[0])))), true},
        {"bare multisig", multisig, false},
        {"p2sh multisig", GetScriptForDestination(ScriptHash(multisig)), false},
        {"p2wsh multisig", p2wsh_multi, true},
        {"p2sh-p2wsh multisig", GetScriptForDestination(ScriptHash(p2wsh_multi)), true},
        {"p2sh p2pkh", GetScriptForDestination(ScriptHash(p2pkh_inner)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignatureData sigdata;
        CMutableTransaction tx;
        EXPECT_TRUE(SignAndVerify(keystore, c.script, sigdata, tx));
        EXPECT_EQ(sigdata.witness, c.witness);
        // A complete record is left as it is.
        const CScript before = sigdata.scriptSig;
        // Neither keys nor a script are given here, so success has to come from the record already
        // being complete.
        EXPECT_TRUE(ProduceSignature(DUMMY_SIGNING_PROVIDER, DUMMY_SIGNATURE_CREATOR, CScript(), sigdata));
        EXPECT_TRUE(sigdata.scriptSig == before);
    }
}

TEST_F(SigningFixture, MissingDataIsRecorded)
{
    FlatSigningProvider empty;
    {
        SignatureData sigdata;
        CMutableTransaction tx;
        const CKeyID unknown = SequentialKey(50).GetPubKey().GetID();
        EXPECT_FALSE(SignAndVerify(empty, GetScriptForDestination(PKHash(unknown)), sigdata, tx));
        ASSERT_EQ(sigdata.missing_pubkeys.size(), 1u);
        EXPECT_TRUE(sigdata.missing_pubkeys[0] == unknown);
    }
    {
        SignatureData sigdata;
        CMutableTransaction tx;
        const CScript inner = CScript() << OP_1;
        EXPECT_FALSE(SignAndVerify(empty, GetScriptForDestination(ScriptHash(inner)), sigdata, tx));
        // The missing redeem script is reported by its 20-byte script hash, whereas the witness
        // script further down is reported by the full 32-byte SHA256 program.
        EXPECT_TRUE(sigdata.missing_redeem_script == uint160(std::vector<unsigned char>(ScriptHash(inner))));
    }
    {
        SignatureData sigdata;
        CMutableTransaction tx;
        const CScript inner = CScript() << OP_1;
        const WitnessV0ScriptHash program(inner);
        EXPECT_FALSE(SignAndVerify(empty, GetScriptForDestination(program), sigdata, tx));
        EXPECT_TRUE(sigdata.missing_witness_script == uint256(std::vector<unsigned char>(program)));
    }
    {
        // A witness key-hash output of an uncompressed key cannot be signed.
        SignatureData sigdata;
        CMutableTransaction tx;
        EXPECT_FALSE(SignAndVerify(keystore, GetScriptForDestination(WitnessV0KeyHash(ukey.GetPubKey())), sigdata, tx));
        // The store knows this public key, so the failure is filed as a missing signature, not as
        // a missing public key.
        ASSERT_EQ(sigdata.missing_sigs.size(), 1u);
        EXPECT_TRUE(sigdata.missing_sigs[0] == ukey.GetPubKey().GetID());
        EXPECT_TRUE(sigdata.signatures.empty());
    }
}

TEST_F(SigningFixture, MultisigSignsInKeyOrderAndPadsMissing)
{
    const CScript multisig = GetScriptForMultisig(2, {pubs[0], pubs[1], pubs[2]});
    {
        SignatureData sigdata;
        CMutableTransaction tx;
        ASSERT_TRUE(SignAndVerify(keystore, multisig, sigdata, tx));
        // Signatures are made for all three keys and kept in the record, though only the two
        // required go into the script.
        EXPECT_EQ(sigdata.signatures.size(), 3u); // every key signed
        std::vector<std::vector<unsigned char>> stack;
        // The scriptSig consists of pushes only, so running it alone lays out the stack that the
        // spent script would see. No signature is checked on the way, so the base checker is
        // enough.
        ASSERT_TRUE(EvalScript(stack, sigdata.scriptSig, SCRIPT_VERIFY_NONE, BaseSignatureChecker(), SigVersion::BASE));
        ASSERT_EQ(stack.size(), 3u);
        // CHECKMULTISIG takes one item more than it uses, and this empty push supplies it.
        EXPECT_TRUE(stack[0].empty());
        // Signatures must stand in the order of the keys in the script, since CHECKMULTISIG walks
        // both lists once and never goes back.
        EXPECT_EQ(stack[1], sigdata.signatures.at(pubs[0].GetID()).second);
        EXPECT_EQ(stack[2], sigdata.signatures.at(pubs[1].GetID()).second);
    }
    {
        // Only the first key: OP_0, its signature, OP_0 (then the redeem
        // script under script hash).
        FillableSigningProvider one;
        one.AddKey(keys[0]);
        one.AddCScript(multisig);
        SignatureData sigdata;
        CMutableTransaction tx;
        EXPECT_FALSE(SignAndVerify(one, GetScriptForDestination(ScriptHash(multisig)), sigdata, tx));
        std::vector<std::vector<unsigned char>> stack;
        ASSERT_TRUE(EvalScript(stack, sigdata.scriptSig, SCRIPT_VERIFY_NONE, BaseSignatureChecker(), SigVersion::BASE));
        ASSERT_EQ(stack.size(), 4u);
        EXPECT_TRUE(stack[0].empty());
        EXPECT_EQ(stack[1], sigdata.signatures.at(pubs[0].GetID()).second);
        EXPECT_TRUE(stack[2].empty());
        EXPECT_EQ(stack[3], std::vector<unsigned char>(multisig.begin(), multisig.end()));
    }
}

TEST_F(SigningFixture, Solvability)
{
    // Public keys are enough for an output to count as solvable: the question is whether the input
    // could be built, not whether it can be signed now.
    FlatSigningProvider pubonly;
    pubonly.pubkeys[pubs[0].GetID()] = pubs[0];
    pubonly.pubkeys[ukey.GetPubKey().GetID()] = ukey.GetPubKey();
    EXPECT_TRUE(IsSolvable(pubonly, DestinationAddr(GetScriptForDestination(PKHash(pubs[0])))));
    EXPECT_FALSE(IsSolvable(pubonly, DestinationAddr(GetScriptForDestination(PKHash(pubs[1])))));
    EXPECT_FALSE(IsSolvable(pubonly, DestinationAddr(GetScriptForDestination(WitnessV0KeyHash(ukey.GetPubKey())))));

    uint256 program;
    *program.begin() = 7;
    WitnessUnknown v1;
    v1.version = 1;
    v1.length = 32;
    std::copy(program.begin(), program.end(), v1.program);
    // Even the store with all the keys and scripts must not call any of these solvable.
    const CScript never[] = {GetScriptForDestination(v1), CScript() << OP_9 << std::vector<unsigned char>(program.begin(), program.end()),
                             CScript() << OP_8 << std::vector<unsigned char>(program.begin(), program.end()),
                             CScript() << OP_RETURN};
    for (const CScript& script : never) EXPECT_FALSE(IsSolvable(keystore, DestinationAddr(script)));

    // A stealth address needs HaveKey of its spend key; a flat provider never has it.
    const StealthAddress address(PublicKey(pubs[1].data()), PublicKey(pubs[0].data()));
    EXPECT_TRUE(IsSolvable(keystore, DestinationAddr(address)));
    FlatSigningProvider flat;
    // The private key is present here, so the refusal below can't be explained by a missing key.
    flat.keys[pubs[0].GetID()] = keys[0];
    EXPECT_FALSE(IsSolvable(flat, DestinationAddr(address)));

    EXPECT_TRUE(IsSegWitOutput(keystore, GetScriptForDestination(ScriptHash(GetScriptForDestination(WitnessV0KeyHash(pubs[0]))))));
    EXPECT_FALSE(IsSegWitOutput(keystore, GetScriptForDestination(PKHash(pubs[0]))));
    EXPECT_FALSE(IsSegWitOutput(keystore, GetScriptForDestination(v1))); // Taproot is its own template
}

TEST_F(SigningFixture, ExtractionFindsSignaturesAndScripts)
{
    const CScript multisig = GetScriptForMultisig(2, {pubs[0], pubs[1], pubs[2]});
    const CScript p2wsh = GetScriptForDestination(WitnessV0ScriptHash(multisig));
    // The amount must equal the default of SignAndVerify. It is part of the signed data of a
    // witness input, so with another amount the signatures would not be recognized.
    const CTxOut txout(5000, p2wsh);

    // Partly signed: one key only.
    FillableSigningProvider one;
    one.AddKey(keys[1]);
    one.AddCScript(multisig);
    SignatureData partial;
    CMutableTransaction tx;
    EXPECT_FALSE(SignAndVerify(one, p2wsh, partial, tx));

    const SignatureData extracted = DataFromTransaction(tx, 0, txout);
    EXPECT_FALSE(extracted.complete);
    EXPECT_TRUE(extracted.witness_script == multisig);
    EXPECT_TRUE(extracted.redeem_script.empty());
    ASSERT_EQ(extracted.signatures.size(), 1u);
    // The signature must come back under the middle key of the script, the one that made it, and
    // not under the first.
    EXPECT_EQ(extracted.signatures.count(pubs[1].GetID()), 1u);

    // Completing from the merged record with no keys at all.
    SignatureData other;
    CMutableTransaction tx2;
    FillableSigningProvider another;
    another.AddKey(keys[2]);
    another.AddCScript(multisig);
    EXPECT_FALSE(SignAndVerify(another, p2wsh, other, tx2));
    SignatureData merged = DataFromTransaction(tx, 0, txout);
    // Two records with one signature each, from separately signed copies of the same spend,
    // together reach the two of three that the script requires.
    merged.MergeSignatureData(DataFromTransaction(tx2, 0, txout));
    EXPECT_EQ(merged.signatures.size(), 2u);
    CMutableTransaction final_tx;
    // The provider has no keys or scripts, so both signatures and the witness script can only come
    // from the merged record.
    EXPECT_TRUE(SignAndVerify(DUMMY_SIGNING_PROVIDER, p2wsh, merged, final_tx));

    // A fully signed input comes back complete.
    const SignatureData done = DataFromTransaction(final_tx, 0, txout);
    EXPECT_TRUE(done.complete);
    EXPECT_EQ(done.signatures.size(), 2u);
}

TEST(SignatureMerge, CompleteWinsOtherwiseUnion)
{
    const CKey a = SequentialKey(1), b = SequentialKey(2);
    SignatureData first, second;
    first.redeem_script = CScript() << OP_1;
    second.redeem_script = CScript() << OP_2;
    first.signatures[a.GetPubKey().GetID()] = {a.GetPubKey(), {1}};
    // Both records hold a signature for key a. The value {1} expected after the merge shows that
    // the entry already present is kept and only that of key b is added.
    second.signatures[a.GetPubKey().GetID()] = {a.GetPubKey(), {2}};
    second.signatures[b.GetPubKey().GetID()] = {b.GetPubKey(), {3}};
    first.MergeSignatureData(second);
    EXPECT_TRUE(first.redeem_script == (CScript() << OP_1));
    EXPECT_EQ(first.signatures.size(), 2u);
    EXPECT_EQ(first.signatures.at(a.GetPubKey().GetID()).second, std::vector<unsigned char>{1});

    SignatureData complete;
    complete.complete = true;
    complete.scriptSig = CScript() << OP_3;
    // A complete record replaces the other as a whole. The signatures gathered before disappear,
    // because they aren't needed beside a finished scriptSig.
    first.MergeSignatureData(complete);
    EXPECT_TRUE(first.complete);
    EXPECT_TRUE(first.scriptSig == (CScript() << OP_3));
    EXPECT_TRUE(first.signatures.empty());
}

TEST_F(SigningFixture, SignTransactionReportsPerInput)
{
    const CScript p2wpkh = GetScriptForDestination(WitnessV0KeyHash(pubs[0]));
    const CScript p2pkh = GetScriptForDestination(PKHash(pubs[1]));
    const CScript unknown_key = GetScriptForDestination(PKHash(SequentialKey(77).GetPubKey()));

    CMutableTransaction tx;
    for (uint32_t n = 0; n < 4; ++n) tx.vin.emplace_back(COutPoint(PrevHash(), n));
    tx.vout.emplace_back(1000, CScript() << OP_TRUE);

    // Coins exist for outputs 0 to 2 only, so the four inputs cover a signed witness input, a
    // signed legacy input, an unknown key and an unknown coin.
    std::map<COutPoint, Coin> coins;
    coins[COutPoint(PrevHash(), 0)] = Coin(CTxOut(5000, p2wpkh), 1, false);
    coins[COutPoint(PrevHash(), 1)] = Coin(CTxOut(5000, p2pkh), 1, false);
    coins[COutPoint(PrevHash(), 2)] = Coin(CTxOut(5000, unknown_key), 1, false);
    // input 3: no coin

    std::map<int, std::string> errors;
    // The map goes in as well as out. Entries for inputs that verify are removed, while index 9
    // belongs to no input and must survive.
    errors[0] = "stale error from the caller";
    errors[9] = "caller's own entry";
    // The overall result is false as soon as one input fails, yet the inputs that could be signed
    // are signed and keep their scripts.
    EXPECT_FALSE(SignTransaction(tx, &keystore, coins, SIGHASH_ALL, errors));
    EXPECT_EQ(errors.count(0), 0u); // verified: stale text removed
    EXPECT_EQ(errors.count(1), 0u);
    EXPECT_EQ(errors.at(2), "Unable to sign input, invalid stack size (possibly missing key)");
    EXPECT_EQ(errors.at(3), "Input not found or already spent");
    EXPECT_TRUE(tx.vin[3].scriptSig.empty());
    EXPECT_EQ(errors.count(9), 1u);

    // An unknown amount (MAX_MONEY) cannot be signed into a witness.
    CMutableTransaction tx2 = SpendingTx(COutPoint(PrevHash(), 0));
    std::map<COutPoint, Coin> coins2;
    // A legacy signature does not cover the amount; a witness signature does, so this check
    // matters for the P2WPKH output used here.
    coins2[COutPoint(PrevHash(), 0)] = Coin(CTxOut(MAX_MONEY, p2wpkh), 1, false);
    std::map<int, std::string> errors2;
    EXPECT_FALSE(SignTransaction(tx2, &keystore, coins2, SIGHASH_ALL, errors2));
    EXPECT_EQ(errors2.at(0), "Missing amount");
}

TEST_F(SigningFixture, SighashSingleSkipsInputsWithoutOutput)
{
    const CScript p2pkh = GetScriptForDestination(PKHash(pubs[1]));
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(PrevHash(), 0));
    tx.vin.emplace_back(COutPoint(PrevHash(), 1));
    tx.vout.emplace_back(1000, CScript() << OP_TRUE);
    std::map<COutPoint, Coin> coins;
    coins[COutPoint(PrevHash(), 0)] = Coin(CTxOut(5000, p2pkh), 1, false);
    coins[COutPoint(PrevHash(), 1)] = Coin(CTxOut(5000, p2pkh), 1, false);
    // The second type adds the ANYONECANPAY bit, 3 becoming 0x83. The test for a matching output
    // must ignore that bit. The braces convert the enumerator to int so that both list elements
    // have one type.
    for (const int type : {int{SIGHASH_SINGLE}, SIGHASH_SINGLE | SIGHASH_ANYONECANPAY}) {
        // Signing writes into the transaction, so each type needs its own unsigned copy.
        CMutableTransaction copy = tx;
        std::map<int, std::string> errors;
        EXPECT_FALSE(SignTransaction(copy, &keystore, coins, type, errors));
        EXPECT_FALSE(copy.vin[0].scriptSig.empty());
        // There is no output 1 to pair with input 1. The legacy rules would then sign the constant
        // 1 in place of a transaction hash, a signature usable in other transactions, so the input
        // is left unsigned.
        EXPECT_TRUE(copy.vin[1].scriptSig.empty());
        EXPECT_EQ(errors.count(0), 0u);
        EXPECT_EQ(errors.count(1), 1u);
    }
}

TEST_F(SigningFixture, TaprootSpendIsReportedNotVerified)
{
    // No outcome is defined for a Taproot input checked without the spent
    // outputs: it must count as unsigned, never stop the process.
    WitnessUnknown v1;
    v1.version = 1;
    v1.length = 32;
    const CPubKey pub = pubs[0];
    // A Taproot program holds only the 32-byte x coordinate, so the first byte of the 33-byte
    // compressed key is skipped.
    std::copy(pub.begin() + 1, pub.end(), v1.program);
    CMutableTransaction tx = SpendingTx(COutPoint(PrevHash(), 0));
    // A single 64-byte item has the shape of a key-path spend, so the check gets as far as the
    // signature and isn't turned away by an empty witness.
    tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(64, 1)};
    std::map<COutPoint, Coin> coins;
    coins[COutPoint(PrevHash(), 0)] = Coin(CTxOut(5000, GetScriptForDestination(v1)), 1, false);
    std::map<int, std::string> errors;
    EXPECT_FALSE(SignTransaction(tx, &keystore, coins, SIGHASH_ALL, errors));
    EXPECT_EQ(errors.count(0), 1u);
    // Extraction checks the same input by its own route and must also report it as not complete.
    // The map holds one coin, so begin() is the output spent here.
    EXPECT_FALSE(DataFromTransaction(tx, 0, coins.begin()->second.out).complete);
}
