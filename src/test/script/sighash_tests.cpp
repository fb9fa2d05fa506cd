// Signature hashes: the published BIP143 and BIP341 examples, whole signed
// transactions verified input by input, Taproot commitments of published
// script trees, and the rules of the legacy hash.
#include <test/script/script_test_util.h>

#include <core_io.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <test/consensus/consensus_test_util.h>
#include <util/strencodings.h>
#include <version.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace script_test;

namespace {

// Turns JSON fixtures into transactions and scripts, runs SignatureHash, SignatureHashSchnorr and
// VerifyScript on them and compares the results as hex. A PrecomputedTransactionData is prepared
// only for the kinds of witness a transaction carries, so witnesses must be in place before it is
// built. The reading helpers record a failure but still return a value, so three of the fixture
// tests also count their cases to catch an empty fixture. The last two tests need no fixture: one
// changes single parts of a small transaction to see which hashes move, the other checks which
// digests get prepared.
constexpr unsigned int CONSENSUS_FLAGS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_DERSIG | SCRIPT_VERIFY_NULLDUMMY |
                                         SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY | SCRIPT_VERIFY_CHECKSEQUENCEVERIFY |
                                         SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT;
// Passed only by the key path test. The script tree test keeps to CONSENSUS_FLAGS, because its
// trees also hold leaves of versions that policy flags may refuse.
constexpr unsigned int STANDARD_FLAGS = 0x1FFFDF;

// A missing file reads as empty text, which is not valid JSON, so the failure message names the
// path. The test then goes on with a null value whose lists have size zero.
UniValue ReadJson(const std::string& name)
{
    // Without the variable the path is relative to the working directory, so the tests must then
    // be started from the source root.
    const char* dir = std::getenv("QRV_SOURCE_DIR");
    const std::string path = std::string(dir ? dir : ".") + "/src/test/data/" + name;
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    UniValue v;
    EXPECT_TRUE(v.read(ss.str())) << path;
    return v;
}

CMutableTransaction TxFromHex(const std::string& hex)
{
    CMutableTransaction tx;
    // The fixtures hold both unsigned and signed transactions, so both serializations are tried.
    // The message shows the first 40 digits, which is 20 bytes, enough to find the entry.
    EXPECT_TRUE(DecodeHexTx(tx, hex, /*try_no_witness=*/true, /*try_witness=*/true)) << hex.substr(0, 40);
    return tx;
}

// Printing the bytes in stored order matters: uint256's own hex form reverses them and would match
// none of the published strings.
std::string RawHex(const uint256& h) { return HexStr(h); }  // stored order, as the BIPs print hashes

CScript ScriptFromHex(const std::string& hex)
{
    const valtype b = ParseHex(hex);
    return CScript(b.begin(), b.end());
}

// The BIPs print script codes with their length prefix.
CScript ScriptCodeFromPrefixedHex(const std::string& hex)
{
    const valtype b = ParseHex(hex);
    CDataStream ss(b, SER_NETWORK, PROTOCOL_VERSION);
    CScript s;
    ss >> s;
    // The prefix must account for every remaining byte. A prefix of 0x19, for example, has to be
    // followed by exactly 25 bytes.
    EXPECT_TRUE(ss.empty());
    return s;
}

// Each published hash is computed twice: from the unsigned transaction without a cache, and from
// the signed one with it. Both must match, which shows that signatures and witnesses stay out of
// the hash and that the cached digests equal the fresh ones.
TEST(Bip143Test, PublishedSignatureHashes)
{
    const UniValue doc = ReadJson("bip143.json");
    const UniValue& examples = doc["examples"];
    int checked = 0;
    for (size_t e = 0; e < examples.size(); ++e) {
        const UniValue& ex = examples[e];
        const std::string name = ex["name"].get_str();
        // An example without an unsigned form uses the signed one; the hash is the same because
        // scriptSig and witness are not part of it.
        const CMutableTransaction tx =
            TxFromHex(ex.exists("unsigned_tx_hex") ? ex["unsigned_tx_hex"].get_str() : ex["signed_tx_hex"].get_str());
        const CMutableTransaction signed_tx = TxFromHex(ex["signed_tx_hex"].get_str());
        // The digests shared by all inputs, as validation computes them.
        PrecomputedTransactionData cache(signed_tx);
        // The cache has to come from the signed form: with no witness present, the version 0
        // digests would not be prepared at all.
        ASSERT_TRUE(cache.m_bip143_segwit_ready) << name;

        const UniValue& sigs = ex["signatures"];
        for (size_t i = 0; i < sigs.size(); ++i) {
            const UniValue& s = sigs[i];
            const unsigned int nIn = s["input_index"].get_int();
            const int hashtype = s["sighash_type"].get_int();
            // When the example lists fewer inputs than the index needs, the first entry supplies
            // the amount. With one entry and index 1, the test 1 > 1 fails and entry 0 is used.
            const CAmount amount = ex["inputs"][0].exists("amount") && ex["inputs"].size() > nIn
                                       ? ex["inputs"][nIn]["amount"].get_int64()
                                       : ex["inputs"][0]["amount"].get_int64();
            // An example that gives no script code signs the witness script itself, which is
            // stored without a length prefix and so is read as it stands.
            const CScript code = s.exists("script_code_hex") ? ScriptCodeFromPrefixedHex(s["script_code_hex"].get_str())
                                                             : ScriptFromHex(ex["inputs"][0]["witness_script_hex"].get_str());
            const std::string want = s["sighash_hex"].get_str();
            EXPECT_EQ(RawHex(SignatureHash(code, tx, nIn, hashtype, amount, SigVersion::WITNESS_V0)), want) << name;
            EXPECT_EQ(RawHex(SignatureHash(code, signed_tx, nIn, hashtype, amount, SigVersion::WITNESS_V0, &cache)), want)
                << name;
            // With ANYONECANPAY the hash takes a zero in place of the prevouts digest, so the
            // cached value is compared only for the other types.
            if (s.exists("hash_prevouts_hex") && !(hashtype & SIGHASH_ANYONECANPAY)) {
                EXPECT_EQ(RawHex(cache.hashPrevouts), s["hash_prevouts_hex"].get_str()) << name;
            }
            ++checked;
        }
    }
    // The loops pass silently over an empty or shortened fixture; the exact count makes that a
    // failure.
    EXPECT_EQ(checked, 14);
}

TEST(Bip143Test, PublishedTransactionsVerifyInputByInput)
{
    // Every input of every signed example, legacy inputs included: a strong
    // test of the legacy hash, BIP143 and verification together.
    const UniValue doc = ReadJson("bip143.json");
    const UniValue& examples = doc["examples"];
    int verified = 0;
    for (size_t e = 0; e < examples.size(); ++e) {
        const UniValue& ex = examples[e];
        const UniValue& inputs = ex["inputs"];
        // The swapped form is optional and always comes second, so t == 0 means the original input
        // order.
        std::vector<std::string> txs{ex["signed_tx_hex"].get_str()};
        if (ex.exists("signed_tx_swapped_hex")) txs.push_back(ex["signed_tx_swapped_hex"].get_str());
        for (size_t t = 0; t < txs.size(); ++t) {
            const CMutableTransaction tx = TxFromHex(txs[t]);
            // Fatal on purpose: the loop below uses one index for both the transaction's inputs
            // and the fixture's list.
            ASSERT_EQ(tx.vin.size(), inputs.size()) << ex["name"].get_str();
            for (size_t i = 0; i < inputs.size(); ++i) {
                // The swapped transaction lists the inputs the other way round.
                const UniValue& in = inputs[t == 0 ? i : inputs.size() - 1 - i];
                CScript spk;
                if (in.exists("script_pubkey_hex")) {
                    spk = ScriptFromHex(in["script_pubkey_hex"].get_str());
                } else {
                    // An entry that gives only its witness script is spent as P2WSH, so the output
                    // is rebuilt as OP_0 followed by the single SHA256 of that script.
                    const CScript ws = ScriptFromHex(in["witness_script_hex"].get_str());
                    valtype h(32);
                    CSHA256().Write(ws.data(), ws.size()).Finalize(h.data());
                    spk = CScript() << OP_0 << h;
                }
                // The amount counts for witness inputs alone: BIP143 signs it, while the legacy
                // hash does not contain it.
                const CAmount amount = in["amount"].get_int64();
                ScriptError err;
                // This checker gets no precomputed data, so each signature hash is worked out
                // directly from the transaction.
                const bool ok = VerifyScript(tx.vin[i].scriptSig, spk, &tx.vin[i].scriptWitness, CONSENSUS_FLAGS,
                                             MutableTransactionSignatureChecker(&tx, i, amount), &err);
                EXPECT_TRUE(ok) << ex["name"].get_str() << " input " << i << ": " << ScriptErrorString(err);
                ++verified;
            }
        }
    }
    // A lower bound is enough to fail on an empty fixture, and it leaves room for more examples.
    EXPECT_GE(verified, 12);
}

/** Says yes to every Schnorr signature, so that a script path is judged by
 *  its commitment alone. */
class AcceptSchnorr : public BaseSignatureChecker
{
public:
    // Only the Schnorr check is overridden; ECDSA signatures and lock times keep the base class's
    // answer. The interpreter still checks the signature's place on the stack, so a script that
    // wants one must be given one.
    bool CheckSchnorrSignature(Span<const unsigned char>, Span<const unsigned char>, SigVersion,
                               const ScriptExecutionData&, ScriptError*) const override
    {
        return true;
    }
};

// Walks the tree depth first: null means no script tree, an array is a branch, and anything else
// is a leaf. Leaves are appended to out without clearing it, and their order does not matter
// because callers look them up by id.
void CollectLeaves(const UniValue& tree, std::vector<UniValue>& out)
{
    if (tree.isNull()) return;
    if (tree.isArray()) {
        for (size_t i = 0; i < tree.size(); ++i) CollectLeaves(tree[i], out);
        return;
    }
    out.push_back(tree);
}

// Checks each output in three steps: the tweak hash from the internal key and root, the hash of
// each leaf, and a script path spend with the published control block. The spend is then repeated
// with a damaged block.
TEST(Bip341Test, PublishedScriptTreesAndControlBlocks)
{
    const UniValue doc = ReadJson("bip341.json");
    const UniValue& cases = doc["scriptPubKey"];
    int leaves_checked = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
        const UniValue& given = cases[c]["given"];
        const UniValue& inter = cases[c]["intermediary"];
        const UniValue& expected = cases[c]["expected"];
        const valtype internal = ParseHex(given["internalPubkey"].get_str());

        CHashWriter tweak_writer(HASHER_TAPTWEAK);
        // Written as a span, the key goes in as its bare bytes. Serializing the vector instead
        // would put a length in front and change the hash.
        tweak_writer << Span<const unsigned char>(internal.data(), internal.size());
        // An output without scripts has no root, and its tweak hash covers the internal key alone.
        // An all-zero root in its place would give another hash.
        if (!inter["merkleRoot"].isNull()) tweak_writer << Span<const unsigned char>(ParseHex(inter["merkleRoot"].get_str()));
        EXPECT_EQ(RawHex(tweak_writer.GetSHA256()), inter["tweak"].get_str());

        std::vector<UniValue> leaves;
        CollectLeaves(given["scriptTree"], leaves);
        const CScript spk = ScriptFromHex(expected["scriptPubKey"].get_str());
        for (const UniValue& leaf : leaves) {
            const int id = leaf["id"].get_int();
            const uint8_t version = static_cast<uint8_t>(leaf["leafVersion"].get_int());
            const CScript script = ScriptFromHex(leaf["script"].get_str());
            // Here the script is meant to carry its length prefix, which serializing a CScript
            // adds. GetSHA256 hashes once, where GetHash would hash twice.
            EXPECT_EQ(RawHex((CHashWriter(HASHER_TAPLEAF) << version << script).GetSHA256()),
                      inter["leafHashes"][id].get_str());

            const valtype control = ParseHex(expected["scriptPathControlBlocks"][id].get_str());
            CScriptWitness w;
            // A 34-byte leaf is <key> OP_CHECKSIG and takes a signature.
            if (version == TAPROOT_LEAF_TAPSCRIPT && script.size() == 34) w.stack.push_back(valtype(64, 1));
            // The order is fixed: script arguments first, then the script, and the control block
            // last.
            w.stack.push_back(valtype(script.begin(), script.end()));
            w.stack.push_back(control);
            ScriptError err;
            EXPECT_TRUE(VerifyScript(CScript(), spk, &w, CONSENSUS_FLAGS, AcceptSchnorr(), &err))
                << c << "/" << id << ": " << ScriptErrorString(err);

            // Any changed byte of the path breaks the commitment.
            w.stack.back().back() ^= 0x01;
            EXPECT_FALSE(VerifyScript(CScript(), spk, &w, CONSENSUS_FLAGS, AcceptSchnorr(), &err));
            EXPECT_EQ(err, SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH);
            ++leaves_checked;
        }
    }
    EXPECT_EQ(leaves_checked, 12);  // 0 + 1 + 1 + 2 + 2 + 3 + 3 leaves
}

// Computes each key path hash directly from the shared digests, then runs the whole verification
// with the published witness, so a wrong hash and a wrong signature check show up separately.
TEST(Bip341Test, PublishedKeyPathSignatureHashes)
{
    const UniValue doc = ReadJson("bip341.json");
    const UniValue& kp = doc["keyPathSpending"][0];
    CMutableTransaction tx = TxFromHex(kp["given"]["rawUnsignedTx"].get_str());
    const UniValue& utxos = kp["given"]["utxosSpent"];
    std::vector<CTxOut> spent;
    for (size_t i = 0; i < utxos.size(); ++i) {
        // Taproot hashes cover the amount and script of every spent output, so the list must
        // follow the order of the transaction's inputs.
        spent.emplace_back(utxos[i]["amountSats"].get_int64(), ScriptFromHex(utxos[i]["scriptPubKey"].get_str()));
    }
    const UniValue& inputs = kp["inputSpending"];
    for (size_t i = 0; i < inputs.size(); ++i) {
        const unsigned int n = inputs[i]["given"]["txinIndex"].get_int();
        const UniValue& wit = inputs[i]["expected"]["witness"];
        // The witnesses go in before Init, which looks at them to decide which digests to prepare.
        // The input comes from txinIndex, not from the entry's place in the list.
        for (size_t k = 0; k < wit.size(); ++k) tx.vin[n].scriptWitness.stack.push_back(ParseHex(wit[k].get_str()));
    }
    // Init takes over the vector it is given, so the outputs needed for verification below are
    // copied first.
    const std::vector<CTxOut> spent_copy = spent;
    PrecomputedTransactionData txdata;
    txdata.Init(tx, std::move(spent));
    ASSERT_TRUE(txdata.m_bip341_taproot_ready);
    const UniValue& shared = kp["intermediary"];
    // These are the single SHA256 digests that BIP341 uses; the version 0 hash needs the double
    // ones, which are kept in other fields.
    EXPECT_EQ(RawHex(txdata.m_prevouts_single_hash), shared["hashPrevouts"].get_str());
    EXPECT_EQ(RawHex(txdata.m_sequences_single_hash), shared["hashSequences"].get_str());
    EXPECT_EQ(RawHex(txdata.m_outputs_single_hash), shared["hashOutputs"].get_str());
    EXPECT_EQ(RawHex(txdata.m_spent_amounts_single_hash), shared["hashAmounts"].get_str());
    EXPECT_EQ(RawHex(txdata.m_spent_scripts_single_hash), shared["hashScriptPubkeys"].get_str());

    for (size_t i = 0; i < inputs.size(); ++i) {
        const UniValue& in = inputs[i];
        const unsigned int n = in["given"]["txinIndex"].get_int();
        ScriptExecutionData execdata;
        // VerifyScript settles the annex state by itself, but a direct call to the hash function
        // must do it beforehand. The published hashes are for spends without an annex.
        execdata.m_annex_init = true;
        execdata.m_annex_present = false;
        uint256 hash;
        ASSERT_TRUE(SignatureHashSchnorr(hash, execdata, tx, n, static_cast<uint8_t>(in["given"]["hashType"].get_int()),
                                         SigVersion::TAPROOT, txdata));
        EXPECT_EQ(RawHex(hash), in["intermediary"]["sigHash"].get_str()) << n;

        // The published witness spends the published output.
        ScriptError err;
        // The checker is given txdata because a Taproot signature cannot be checked from this
        // input's amount alone.
        EXPECT_TRUE(VerifyScript(tx.vin[n].scriptSig, spent_copy[n].scriptPubKey, &tx.vin[n].scriptWitness,
                                 STANDARD_FLAGS,
                                 MutableTransactionSignatureChecker(&tx, n, spent_copy[n].nValue, txdata), &err))
            << n << ": " << ScriptErrorString(err);
    }
}

TEST(LegacySigHashTest, HashTypeRules)
{
    CMutableTransaction tx;
    tx.nVersion = 2;
    // Three inputs against two outputs leave input 2 without a matching output. The inputs differ
    // in outpoint and sequence, so none can stand in for another.
    for (int i = 0; i < 3; ++i) tx.vin.emplace_back(COutPoint(uint256::ONE, i), CScript(), 100 + i);
    tx.vout.emplace_back(1, CScript() << OP_1);
    tx.vout.emplace_back(2, CScript() << OP_2);
    const CScript code = CScript() << OP_DUP << OP_CHECKSIG;
    // The amount is passed as 0 throughout, since the legacy hash ignores it.
    const auto h = [&](const CMutableTransaction& t, unsigned int nIn, int type) {
        return SignatureHash(code, t, nIn, type, 0, SigVersion::BASE);
    };

    // SINGLE without a matching output signs the value one.
    EXPECT_EQ(h(tx, 2, SIGHASH_SINGLE), uint256::ONE);
    // Input 1 still has output 1, so it gets an ordinary hash.
    EXPECT_NE(h(tx, 1, SIGHASH_SINGLE), uint256::ONE);
    // ... while witness version 0 hashes a zero output digest instead.
    EXPECT_NE(SignatureHash(code, tx, 2, SIGHASH_SINGLE, 0, SigVersion::WITNESS_V0), uint256::ONE);

    // The whole hash-type word is signed, not only the bits that choose.
    EXPECT_NE(h(tx, 1, 0x43), h(tx, 1, SIGHASH_SINGLE));
    // Type 0 selects neither NONE nor SINGLE and so covers the same parts as ALL, yet the type
    // word still sets the two apart.
    EXPECT_NE(h(tx, 0, 0), h(tx, 0, SIGHASH_ALL));

    // What each type leaves out may change without changing the hash.
    CMutableTransaction other_outputs = tx;
    // For input 0, SINGLE covers output 0 only, so a change to output 1 goes unseen.
    other_outputs.vout[1].nValue = 99;
    EXPECT_EQ(h(tx, 0, SIGHASH_NONE), h(other_outputs, 0, SIGHASH_NONE));
    EXPECT_EQ(h(tx, 0, SIGHASH_SINGLE), h(other_outputs, 0, SIGHASH_SINGLE));
    EXPECT_NE(h(tx, 0, SIGHASH_ALL), h(other_outputs, 0, SIGHASH_ALL));
    CMutableTransaction other_sequences = tx;
    // NONE and SINGLE zero the sequences of the other inputs. The changed one is on input 1 while
    // input 0 signs; the signing input's own sequence still counts.
    other_sequences.vin[1].nSequence = 7;
    EXPECT_EQ(h(tx, 0, SIGHASH_NONE), h(other_sequences, 0, SIGHASH_NONE));
    EXPECT_NE(h(tx, 0, SIGHASH_ALL), h(other_sequences, 0, SIGHASH_ALL));
    CMutableTransaction other_inputs = tx;
    // ANYONECANPAY hashes the signing input alone, so input 2 may point elsewhere.
    other_inputs.vin[2].prevout.n = 9;
    EXPECT_EQ(h(tx, 0, SIGHASH_ALL | SIGHASH_ANYONECANPAY), h(other_inputs, 0, SIGHASH_ALL | SIGHASH_ANYONECANPAY));
    EXPECT_NE(h(tx, 0, SIGHASH_ALL), h(other_inputs, 0, SIGHASH_ALL));

    // OP_CODESEPARATOR opcodes leave the legacy script code, pushed 0xab
    // bytes do not; witness version 0 keeps every byte.
    const CScript with_sep = CScript() << OP_DUP << OP_CODESEPARATOR << OP_CHECKSIG;
    // Serialized as 01 ab ac. Reading opcode by opcode takes ab as the data of the push, so it is
    // not mistaken for OP_CODESEPARATOR.
    const CScript push_ab = CScript() << valtype{0xab} << OP_CHECKSIG;
    EXPECT_EQ(SignatureHash(with_sep, tx, 0, SIGHASH_ALL, 0, SigVersion::BASE), h(tx, 0, SIGHASH_ALL));
    EXPECT_NE(SignatureHash(with_sep, tx, 0, SIGHASH_ALL, 0, SigVersion::WITNESS_V0),
              SignatureHash(code, tx, 0, SIGHASH_ALL, 0, SigVersion::WITNESS_V0));
    EXPECT_NE(SignatureHash(push_ab, tx, 0, SIGHASH_ALL, 0, SigVersion::BASE),
              SignatureHash(CScript() << valtype{} << OP_CHECKSIG, tx, 0, SIGHASH_ALL, 0, SigVersion::BASE));

    // The integrating-transaction mark is never signed.
    CMutableTransaction marked = tx;
    marked.m_hogEx = true;
    for (int type : {int{SIGHASH_ALL}, int{SIGHASH_NONE}, int{SIGHASH_SINGLE}}) {
        EXPECT_EQ(h(tx, 0, type), h(marked, 0, type));
        EXPECT_EQ(SignatureHash(code, tx, 0, type, 5, SigVersion::WITNESS_V0),
                  SignatureHash(code, marked, 0, type, 5, SigVersion::WITNESS_V0));
    }

    // Nor is the extension-block part: signatures cover the transparent side.
    CMutableTransaction with_zode = tx;
    // The part holds a single kernel, so the two transactions really differ.
    with_zode.zode_tx = ZODE::Tx(consensus_test::MakeZodeTx({consensus_test::KernelParts{}}));
    for (int type : {int{SIGHASH_ALL}, int{SIGHASH_NONE}, int{SIGHASH_SINGLE | SIGHASH_ANYONECANPAY}}) {
        EXPECT_EQ(h(tx, 0, type), h(with_zode, 0, type));
        EXPECT_EQ(SignatureHash(code, tx, 1, type, 5, SigVersion::WITNESS_V0),
                  SignatureHash(code, with_zode, 1, type, 5, SigVersion::WITNESS_V0));
    }
    for (auto* variant : {&marked, &with_zode}) {
        CMutableTransaction a = tx, b = *variant;
        // Taproot digests are prepared only when a witness is present, so both copies get the same
        // one; tx itself stays without.
        a.vin[0].scriptWitness.stack = b.vin[0].scriptWitness.stack = {{1}};
        // One Taproot output for each of the three inputs. The key bytes need not be a real key,
        // since nothing is verified here.
        const std::vector<CTxOut> spent(3, CTxOut(9, CScript() << OP_1 << valtype(32, 1)));
        PrecomputedTransactionData da, db;
        // Init consumes its vector, so each call is handed a fresh copy.
        da.Init(a, std::vector<CTxOut>(spent));
        db.Init(b, std::vector<CTxOut>(spent));
        ScriptExecutionData execdata;
        execdata.m_annex_init = true;
        execdata.m_annex_present = false;
        uint256 ha, hb;
        ASSERT_TRUE(SignatureHashSchnorr(ha, execdata, a, 0, SIGHASH_DEFAULT, SigVersion::TAPROOT, da));
        ASSERT_TRUE(SignatureHashSchnorr(hb, execdata, b, 0, SIGHASH_DEFAULT, SigVersion::TAPROOT, db));
        EXPECT_EQ(ha, hb);
    }

    // Both transaction kinds hash alike.
    const CTransaction frozen(tx);
    EXPECT_EQ(SignatureHash(code, frozen, 1, SIGHASH_ALL, 0, SigVersion::BASE), h(tx, 1, SIGHASH_ALL));
}

// Adds witnesses one at a time and checks which digests become ready. What counts is the inputs
// that carry a witness, together with the outputs they spend when those are known.
TEST(PrecomputedDataTest, DigestsFollowTheWitnessKinds)
{
    CMutableTransaction tx;
    tx.vin.resize(2);
    tx.vout.resize(1);
    const CTxOut taproot(1, CScript() << OP_1 << valtype(32, 3));
    const CTxOut v0(1, CScript() << OP_0 << valtype(20, 3));

    PrecomputedTransactionData none(tx);
    EXPECT_FALSE(none.m_bip143_segwit_ready);
    EXPECT_FALSE(none.m_bip341_taproot_ready);

    tx.vin[0].scriptWitness.stack = {{1}};
    PrecomputedTransactionData tap;
    tap.Init(tx, {taproot, v0});
    EXPECT_TRUE(tap.m_bip341_taproot_ready);
    // Input 1 spends a version 0 output but has no witness yet, so its digests are not prepared.
    EXPECT_FALSE(tap.m_bip143_segwit_ready);
    EXPECT_TRUE(tap.m_spent_outputs_ready);

    // Without spent outputs no input can be known to be Taproot.
    PrecomputedTransactionData bare(tx);
    // A witness whose output is unknown is prepared for as version 0.
    EXPECT_TRUE(bare.m_bip143_segwit_ready);
    EXPECT_FALSE(bare.m_bip341_taproot_ready);

    tx.vin[1].scriptWitness.stack = {{1}};
    PrecomputedTransactionData both;
    std::vector<CTxOut> spent{taproot, v0};
    both.Init(tx, std::move(spent));
    // Init moves the outputs out of the caller's vector, so a caller that needs them later must
    // keep a copy.
    EXPECT_TRUE(spent.empty());
    EXPECT_TRUE(both.m_bip143_segwit_ready);
    EXPECT_TRUE(both.m_bip341_taproot_ready);
}

}  // namespace
