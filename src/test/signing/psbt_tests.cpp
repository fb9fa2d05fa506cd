// Partially signed transactions: the published BIP174 vectors (parsing and
// the whole creator-to-extractor workflow), format errors, role operations
// and analysis.

#include <test/signing/signing_test_util.h>

#include <key_io.h>
#include <node/psbt.h>
#include <policy/policy.h>
#include <psbt.h>
#include <script/sign.h>
#include <script/standard.h>
#include <streams.h>
#include <util/bip32.h>
#include <version.h>

#include <gtest/gtest.h>
#include <univalue.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace signing_test;

namespace {

// Checks PSBT decoding, encoding, the role functions and the analysis by comparing whole encodings
// and exact error texts. Small helpers turn hex into a PSBT or into the decoder's error, and turn
// a PSBT back into hex, so that a test can compare its full written state as one string. The
// vector tests take their cases from a single JSON tree, read from disk on first use and then
// shared unchanged by later tests. They need the source root in QRV_SOURCE_DIR or as the working
// directory. The remaining tests build small transactions in code and walk them through merging,
// signing, finalizing, extracting and analysis.
const UniValue& Bip174()
{
    static const UniValue root = [] {
        const char* dir = std::getenv("QRV_SOURCE_DIR");
        // A std::string must not be built from a null pointer, so an unset variable is replaced by
        // the working directory before the path is joined.
        std::ifstream file(std::string(dir ? dir : ".") + "/src/test/data/bip174.json");
        std::stringstream text;
        text << file.rdbuf();
        UniValue v;
        v.read(text.str());
        return v;
    }();
    return root;
}

std::string Encode(const PartiallySignedTransaction& psbt)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << psbt;
    // The stream holds plain char while HexStr takes unsigned bytes, hence the cast. The span
    // points into the stream, which outlives the call.
    return HexStr(Span<const unsigned char>(reinterpret_cast<const unsigned char*>(ss.data()), ss.size()));
}

// Decodes bytes that the test expects to be valid. ASSERT macros can't be used in a function that
// returns a value, so a failure is recorded with its reason and the caller still gets the object.
PartiallySignedTransaction DecodeHex(const std::string& hex)
{
    const std::vector<unsigned char> bytes = ParseHex(hex);
    PartiallySignedTransaction psbt;
    std::string error;
    // The string is built from iterators, not from a C string, because a PSBT contains zero bytes
    // and would otherwise be cut at the first one.
    EXPECT_TRUE(DecodeRawPSBT(psbt, std::string(bytes.begin(), bytes.end()), error)) << error;
    return psbt;
}

// The mirror of DecodeHex: decoding has to fail, and the text it gave is returned for an exact
// comparison. If decoding succeeds, the test fails here already.
std::string DecodeError(const std::string& hex)
{
    const std::vector<unsigned char> bytes = ParseHex(hex);
    PartiallySignedTransaction psbt;
    std::string error;
    EXPECT_FALSE(DecodeRawPSBT(psbt, std::string(bytes.begin(), bytes.end()), error));
    return error;
}

CTransactionRef TxFromHex(const std::string& hex)
{
    const std::vector<unsigned char> bytes = ParseHex(hex);
    CDataStream ss(reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<const char*>(bytes.data() + bytes.size()),
                   SER_NETWORK, PROTOCOL_VERSION);
    CMutableTransaction mtx;
    // Reading throws when the bytes run out, so a damaged vector ends the test with an exception
    // and not with a half-read transaction.
    ss >> mtx;
    return MakeTransactionRef(std::move(mtx));
}

/** An unsigned transaction of one input and one output, as PSBT bytes. */
std::string MinimalPsbtHex()
{
    CMutableTransaction tx = SpendingTx(COutPoint(uint256::ONE, 0));
    // The encoding ends in two separators, 00 for the empty input map and 00 for the empty output
    // map. The format tests rely on this when they cut the last four hex digits.
    return Encode(PartiallySignedTransaction(tx));
}

} // namespace

TEST(PsbtVectors, InvalidAreRejected)
{
    const UniValue& cases = Bip174()["invalid"];
    // The exact count also catches a vector file that was not found or not parsed: the loop below
    // would then run zero times and prove nothing.
    ASSERT_EQ(cases.size(), 20u);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i]["description"].get_str());
        PartiallySignedTransaction psbt;
        std::string error;
        // The object is made anew for each case, so nothing left by one failed decode can
        // influence the next.
        EXPECT_FALSE(DecodeBase64PSBT(psbt, cases[i]["base64"].get_str(), error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(PsbtVectors, ValidParseAndWriteBack)
{
    // Cases in the second section are well formed and must parse like the first. Only a signer has
    // to refuse them, which is tested separately below.
    for (const char* section : {"valid", "valid_fails_signer_checks"}) {
        const UniValue& cases = Bip174()[section];
        ASSERT_GT(cases.size(), 0u);
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i]["description"].get_str());
            PartiallySignedTransaction psbt;
            std::string error;
            // This must stop the test, not just record a failure, because psbt.tx is dereferenced
            // right after it.
            ASSERT_TRUE(DecodeBase64PSBT(psbt, cases[i]["base64"].get_str(), error)) << error;
            // The maps carry no index of their own; map n belongs to input or output n, so the
            // counts must agree.
            EXPECT_EQ(psbt.inputs.size(), psbt.tx->vin.size());
            EXPECT_EQ(psbt.outputs.size(), psbt.tx->vout.size());
            // Written back unchanged, except that a previous transaction
            // given with witnesses is written without them (same id).
            bool extended_utxo = false;
            for (const PSBTInput& input : psbt.inputs) {
                extended_utxo |= input.non_witness_utxo && input.non_witness_utxo->HasWitness();
            }
            const std::string written = Encode(psbt);
            if (!extended_utxo) {
                EXPECT_EQ(written, cases[i]["hex"].get_str());
            }
            const PartiallySignedTransaction again = DecodeHex(written);
            // The second round trip covers the cases that can't be compared with the published
            // hex: whatever was written first must be a stable form that reads and writes to
            // itself.
            EXPECT_EQ(Encode(again), written);
            for (size_t n = 0; n < psbt.inputs.size(); ++n) {
                if (!psbt.inputs[n].non_witness_utxo) continue;
                // The transaction id does not cover witnesses, so it stays the same although the
                // witnesses were dropped in writing.
                EXPECT_EQ(again.inputs[n].non_witness_utxo->GetHash(), psbt.inputs[n].non_witness_utxo->GetHash());
                EXPECT_FALSE(again.inputs[n].non_witness_utxo->HasWitness());
            }
        }
    }
}

TEST(PsbtVectors, TruncatedBytesFailCleanly)
{
    // Every proper prefix of a valid PSBT is refused with a reason; none may
    // read past the end or half-fill the caller's view of success.
    const UniValue& cases = Bip174()["valid"];
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::vector<unsigned char> bytes = ParseHex(cases[i]["hex"].get_str());
        // The length runs from 0, the empty string, to one byte short of the whole. The full
        // length is left out because it must parse.
        for (size_t len = 0; len < bytes.size(); ++len) {
            PartiallySignedTransaction psbt;
            std::string error;
            EXPECT_FALSE(DecodeRawPSBT(psbt, std::string(bytes.begin(), bytes.begin() + len), error)) << i << " " << len;
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(PsbtVectors, WitnessUtxoForLegacyInputIsNotSigned)
{
    // The first "fails signer checks" case: a witness UTXO for a key-hash
    // input. Signing must refuse and store nothing.
    const UniValue& c = Bip174()["valid_fails_signer_checks"][0];
    PartiallySignedTransaction psbt;
    std::string error;
    ASSERT_TRUE(DecodeBase64PSBT(psbt, c["base64"].get_str(), error)) << error;
    // Comparing encodings before and after covers all written fields at once, so a change to any
    // of them would show without naming each.
    const std::string before = Encode(psbt);
    EXPECT_FALSE(SignPSBTInput(DUMMY_SIGNING_PROVIDER, psbt, 0, SIGHASH_ALL, nullptr, /*use_dummy=*/true));
    EXPECT_EQ(Encode(psbt), before);
}

TEST(PsbtVectors, CombinerOrdersUnknownPairs)
{
    const UniValue& c = Bip174()["combiner_unknown_pairs"];
    std::vector<PartiallySignedTransaction> parts;
    for (size_t i = 0; i < c["inputs"].size(); ++i) parts.push_back(DecodeHex(c["inputs"][i]["hex"].get_str()));
    PartiallySignedTransaction combined;
    ASSERT_EQ(CombinePSBTs(combined, parts), TransactionError::OK);
    // Comparing the full encoding checks the order of the unknown pairs as well as their presence.
    EXPECT_EQ(Encode(combined), c["result"]["hex"].get_str());
}

// The BIP's full workflow: each step's result must match byte for byte.
TEST(PsbtVectors, CreatorToExtractorWorkflow)
{
    // The object is named so that it lives until the end of the test. It has to come before
    // DecodeExtKey and DecodeSecret, which accept only the prefixes of the selected network.
    ScopedNetwork net(CBaseChainParams::TESTNET); // the BIP's keys are test-network encodings
    const UniValue& w = Bip174()["workflow"];

    // Creator.
    CMutableTransaction tx;
    tx.nVersion = 2;
    const UniValue& inputs = w["creator"]["inputs"];
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The vectors give transaction ids in display order, which is the reverse of the
        // serialized byte order; uint256S does the turning.
        tx.vin.emplace_back(COutPoint(uint256S(inputs[i]["txid"].get_str()), inputs[i]["vout"].get_int()));
    }
    const UniValue& outputs = w["creator"]["outputs"];
    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::vector<unsigned char> script = ParseHex(outputs[i]["script_pubkey_hex"].get_str());
        tx.vout.emplace_back(outputs[i]["amount"].get_int64(), CScript(script.begin(), script.end()));
    }
    PartiallySignedTransaction psbt(tx);
    // Each step continues from the PSBT left by the one before, so a mismatch stops the test here
    // and doesn't cause a chain of misleading failures.
    ASSERT_EQ(Encode(psbt), w["creator"]["result"]["hex"].get_str());

    // Updater: UTXOs, scripts and key origins from a key-less provider.
    const UniValue& up = w["updater"];
    for (size_t i = 0; i < up["previous_txs_hex"].size(); ++i) {
        const CTransactionRef prev = TxFromHex(up["previous_txs_hex"][i].get_str());
        for (size_t n = 0; n < tx.vin.size(); ++n) {
            // Previous transactions are matched to inputs by id, so their order in the vector file
            // does not have to follow the order of the inputs.
            if (tx.vin[n].prevout.hash != prev->GetHash()) continue;
            const CTxOut& spent = prev->vout[tx.vin[n].prevout.n];
            // The BIP gives the segwit input its witness UTXO only.
            if (n == 1) {
                psbt.inputs[n].witness_utxo = spent;
            } else {
                psbt.inputs[n].non_witness_utxo = prev;
            }
        }
    }
    FlatSigningProvider provider;
    for (const char* field : {"redeem_scripts_hex", "witness_scripts_hex"}) {
        for (size_t i = 0; i < up[field].size(); ++i) {
            const std::vector<unsigned char> bytes = ParseHex(up[field][i].get_str());
            const CScript script(bytes.begin(), bytes.end());
            // Both kinds of script share one map. The id is RIPEMD160 of SHA256 of the script, and
            // a P2WSH program is that SHA256, so a witness script can also be found by hashing the
            // program once more.
            provider.scripts[CScriptID(script)] = script;
        }
    }
    const CExtKey master = DecodeExtKey(w["master_ext_prv"].get_str());
    // Deriving a public key from an invalid key is not allowed, so validity must be settled before
    // the next line.
    ASSERT_TRUE(master.key.IsValid());
    const CKeyID master_id = master.key.GetPubKey().GetID();
    for (size_t i = 0; i < up["public_keys"].size(); ++i) {
        const CPubKey pub(ParseHex(up["public_keys"][i]["public_key_hex"].get_str()));
        KeyOriginInfo origin;
        // A BIP32 fingerprint is the first four bytes of the key's 20-byte hash. It is taken from
        // the master key here, since the paths start there.
        std::copy(master_id.begin(), master_id.begin() + 4, origin.fingerprint);
        // The path text becomes a list of child numbers, with the top bit set for hardened steps:
        // 0' turns into 0x80000000.
        ASSERT_TRUE(ParseHDKeypath(up["public_keys"][i]["path"].get_str(), origin.path));
        provider.pubkeys[pub.GetID()] = pub;
        provider.origins[pub.GetID()] = {pub, origin};
    }
    // The provider has no private keys, so these calls can't complete an input and their results
    // are ignored. They are made for what they store on the way: scripts and key origins.
    for (unsigned int i = 0; i < tx.vin.size(); ++i) SignPSBTInput(provider, psbt, i, SIGHASH_ALL);
    for (unsigned int i = 0; i < tx.vout.size(); ++i) UpdatePSBTOutput(provider, psbt, i);
    ASSERT_EQ(Encode(psbt), up["result"]["hex"].get_str());

    // The sighash type is set only after the comparison above, because the vectors treat it as a
    // separate update with its own expected bytes.
    for (PSBTInput& input : psbt.inputs) input.sighash_type = SIGHASH_ALL;
    ASSERT_EQ(Encode(psbt), w["updater_sighash_all"]["result"]["hex"].get_str());

    // Two signers, each with two keys.
    std::vector<PartiallySignedTransaction> signed_parts;
    for (const char* signer : {"signer_1", "signer_2"}) {
        SCOPED_TRACE(signer);
        FillableSigningProvider keys;
        for (size_t i = 0; i < w[signer]["keys"].size(); ++i) {
            const CKey key = DecodeSecret(w[signer]["keys"][i]["wif"].get_str());
            ASSERT_TRUE(key.IsValid());
            keys.AddKey(key);
        }
        // Both signers start from the same updated PSBT. If the second one continued from the
        // first one's result, it would hold four signatures and there would be nothing to combine.
        PartiallySignedTransaction part = psbt;
        for (unsigned int i = 0; i < tx.vin.size(); ++i) SignPSBTInput(keys, part, i, SIGHASH_ALL);
        // Our signer grinds for a low R, so where the published signature
        // has a high R ours is another valid signature of the same keys.
        // Everything else must match byte for byte.
        PartiallySignedTransaction published = DecodeHex(w[signer]["result"]["hex"].get_str());
        for (unsigned int i = 0; i < tx.vin.size(); ++i) {
            ASSERT_EQ(part.inputs[i].partial_sigs.size(), published.inputs[i].partial_sigs.size());
            for (const auto& entry : published.inputs[i].partial_sigs) {
                // The count is checked before at() is used, since at() throws on a missing key.
                ASSERT_EQ(part.inputs[i].partial_sigs.count(entry.first), 1u);
                const std::vector<unsigned char>& ours = part.inputs[i].partial_sigs.at(entry.first).second;
                if (ours != entry.second.second) {
                    // A high R needs a leading zero byte in DER. With a low S and the sighash byte
                    // that makes 72 bytes, against at most 71 with a low R, so a differing
                    // signature of ours must be shorter.
                    EXPECT_LT(ours.size(), entry.second.second.size());
                }
            }
            // With the published signatures put in, the comparison below tests everything around
            // them.
            part.inputs[i].partial_sigs = published.inputs[i].partial_sigs;
        }
        EXPECT_EQ(Encode(part), w[signer]["result"]["hex"].get_str());
        // The published part goes to the combiner, not ours, because the expected combined bytes
        // contain the published signatures.
        signed_parts.push_back(std::move(published));
    }

    PartiallySignedTransaction combined;
    ASSERT_EQ(CombinePSBTs(combined, signed_parts), TransactionError::OK);
    ASSERT_EQ(Encode(combined), w["combiner"]["result"]["hex"].get_str());

    ASSERT_TRUE(FinalizePSBT(combined));
    ASSERT_EQ(Encode(combined), w["finalizer"]["result"]["hex"].get_str());

    CMutableTransaction extracted;
    // The inputs are already final at this point, so this also checks that finalizing again does
    // no harm before the transaction is extracted.
    ASSERT_TRUE(FinalizeAndExtractPSBT(combined, extracted));
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << CTransaction(extracted);
    EXPECT_EQ(HexStr(Span<const unsigned char>(reinterpret_cast<const unsigned char*>(ss.data()), ss.size())),
              w["extractor"]["tx_hex"].get_str());
}

TEST(PsbtFormat, ReadErrors)
{
    const std::string tx_hex = MinimalPsbtHex();
    // Split the minimal PSBT after its global map: magic(5) + key(2) + value.
    const struct {
        // The magic is the five bytes 70 73 62 74 ff, and the first case changes the last of them.
        // In 02 00 01 00, 02 is the key length, 00 the type for the unsigned transaction, 01 a
        // surplus key byte and the last 00 an empty value.
        std::string hex;
        // Compared letter for letter. The last case loses both empty maps, so the reader reaches
        // the end with one input in the transaction and no map for it.
        std::string error;
    } cases[] = {
        {"70736274fe00", "Invalid PSBT magic bytes"},
        {"70736274ff", "Separator is missing at the end of the global map"},
        {"70736274ff00", "No unsigned transcation was provided"},
        {"70736274ff020001" "00", "Global unsigned tx key is more than one byte type"},
        {tx_hex + "00", "extra data after PSBT"},
        {tx_hex.substr(0, tx_hex.size() - 4), "Inputs provided does not match the number of inputs in transaction."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(DecodeError(c.hex), c.error);
    }
    PartiallySignedTransaction psbt;
    std::string error;
    // The text has twelve characters, a whole number of base64 groups, and starts with the encoded
    // magic. Only the asterisk is wrong, and it must be reported as a base64 error, not as a PSBT
    // error.
    EXPECT_FALSE(DecodeBase64PSBT(psbt, "cHNidP8B*AAA", error));
    EXPECT_EQ(error, "invalid base64");
}

TEST(PsbtFormat, InputMapErrorsAndRoundTrips)
{
    // One input map replaced by hand-made pairs; the output map stays empty.
    const std::string head = MinimalPsbtHex();
    const std::string prefix = head.substr(0, head.size() - 4); // drop the two empty maps
    // A compressed public key has 33 bytes. With the type byte in front the key field is 34 bytes
    // long, which is the 22 that opens the pairs below.
    const std::string pub = HexStr(SequentialKey(1).GetPubKey());
    const struct {
        // Each pair is key length, key, value length, value. In 01 03 04 01000000, key type 03 has
        // a four-byte little-endian value of 1. A key path value is a four-byte fingerprint plus
        // four bytes per step, so lengths 0 and 6 fail, while 4 means the master key itself.
        std::string input_map;
        std::string error; // empty: must parse and write back unchanged
    } cases[] = {
        {"0203" "00" "05" "0100000000" "00", "Sighash type key is more than one byte type"},
        {"0103" "05" "0100000000" "00", "Size of value was not the stated size"},
        {"0103" "04" "01000000" "0103" "04" "01000000" "00", "Duplicate Key, input sighash type already provided"},
        {"2206" + pub + "00" "00", "Invalid length for HD key path"},
        {"2206" + pub + "06" "aabbccdd0100" "00", "Invalid length for HD key path"},
        {"2206" + pub + "04" "aabbccdd" "00", ""},
        {"0206" "00" "04" "aabbccdd" "00", "Size of key was not the expected size for the type BIP32 keypath"},
        {"2202" "04" + pub.substr(2) + "02" "3000" "00", "Invalid pubkey"},
        {"020f01" "01" "ff" "00", ""},
        {"0103" "04" "01000000", "Separator is missing at the end of an input map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input_map);
        // The added 00 is the empty output map. The missing-separator case must not get it,
        // because the reader would take it as the end of the input map and the error would not
        // appear.
        const std::string hex = prefix + c.input_map + (c.error.empty() || c.error.find("input map") == std::string::npos ? "00" : "");
        if (c.error.empty()) {
            // Besides the bare fingerprint, this covers a pair of type 0f, which must be carried
            // through unchanged.
            EXPECT_EQ(Encode(DecodeHex(hex)), hex);
        } else {
            EXPECT_EQ(DecodeError(hex), c.error);
        }
    }
}

TEST(PsbtFormat, FinalizedInputDropsIntermediateData)
{
    PartiallySignedTransaction psbt(SpendingTx(COutPoint(uint256::ONE, 0)));
    // A reference into the PSBT, so the edits below are seen by the later Encode calls.
    PSBTInput& input = psbt.inputs[0];
    input.redeem_script = CScript() << OP_1;
    input.sighash_type = -1;
    const CPubKey pub = SequentialKey(1).GetPubKey();
    // A one-byte signature is enough here: the round trip below has to succeed, so reading does
    // not judge the signature's form.
    input.partial_sigs[pub.GetID()] = {pub, {0x30}};
    EXPECT_FALSE(input.IsNull());

    // A sighash type of 0 or below is kept in memory but not written.
    PartiallySignedTransaction back = DecodeHex(Encode(psbt));
    EXPECT_EQ(back.inputs[0].sighash_type, 0);
    EXPECT_TRUE(back.inputs[0].redeem_script == input.redeem_script);

    // From here on the writer leaves out the redeem script and the partial signature. They are
    // still present in memory; only the copy read back has lost them.
    input.final_script_sig = CScript() << OP_2;
    back = DecodeHex(Encode(psbt));
    EXPECT_TRUE(back.inputs[0].redeem_script.empty());
    EXPECT_TRUE(back.inputs[0].partial_sigs.empty());
    EXPECT_TRUE(back.inputs[0].final_script_sig == input.final_script_sig);
    EXPECT_TRUE(PSBTInputSigned(back.inputs[0]));
    EXPECT_EQ(CountPSBTUnsignedInputs(back), 0u);
}

TEST(PsbtOperations, BuildingAndQueries)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256::ONE, 0));
    tx.vin.emplace_back(COutPoint(uint256::ONE, 1));
    for (int i = 0; i < 3; ++i) tx.vout.emplace_back(1000, CScript() << OP_TRUE);
    PartiallySignedTransaction psbt(tx);
    EXPECT_FALSE(psbt.IsNull());
    EXPECT_EQ(psbt.inputs.size(), 2u);
    EXPECT_EQ(psbt.outputs.size(), 3u);
    for (const PSBTInput& in : psbt.inputs) EXPECT_TRUE(in.IsNull());
    for (const PSBTOutput& out : psbt.outputs) EXPECT_TRUE(out.IsNull());
    EXPECT_TRUE(PartiallySignedTransaction().IsNull());

    PSBTInput extra;
    extra.final_script_sig = CScript() << OP_1;
    // The same outpoint, script and sequence are already there as input 0, so this is a duplicate
    // and must be refused.
    EXPECT_FALSE(psbt.AddInput(tx.vin[0], extra));
    EXPECT_TRUE(extra.final_script_sig == (CScript() << OP_1)); // untouched on refusal
    // A sequence of 5 makes this a different input to AddInput, although it spends the same
    // outpoint as input 0.
    CTxIn other_seq(COutPoint(uint256::ONE, 0), CScript(), 5);
    EXPECT_TRUE(psbt.AddInput(other_seq, extra));
    EXPECT_TRUE(extra.final_script_sig.empty()); // the caller sees it cleared
    EXPECT_EQ(psbt.inputs.size(), 3u);

    // A non-witness UTXO too short for the outpoint wins over a witness UTXO.
    CMutableTransaction prev;
    // The transaction has a single output, index 0, while input 1 spends index 1. The lookup must
    // fail and not fall back to the witness UTXO with amount 9.
    prev.vout.emplace_back(7, CScript());
    psbt.inputs[1].non_witness_utxo = MakeTransactionRef(prev);
    psbt.inputs[1].witness_utxo = CTxOut(9, CScript());
    CTxOut utxo;
    EXPECT_FALSE(psbt.GetInputUTXO(utxo, 1));
    EXPECT_EQ(PSBTRoleName(PSBTRole::FINALIZER), "finalizer");
}

TEST(PsbtOperations, MergeAndMismatch)
{
    const CMutableTransaction tx = SpendingTx(COutPoint(uint256::ONE, 0));
    PartiallySignedTransaction a(tx), b(tx);
    const CPubKey p1 = SequentialKey(1).GetPubKey(), p2 = SequentialKey(2).GetPubKey();
    // The two sides conflict on purpose in the sighash type and in the signature of p1. Merging
    // has to keep the values of a and take from b only what a lacks: the signature of p2 and the
    // witness script.
    a.inputs[0].sighash_type = 1;
    a.inputs[0].partial_sigs[p1.GetID()] = {p1, {1}};
    b.inputs[0].sighash_type = 3;
    b.inputs[0].partial_sigs[p1.GetID()] = {p1, {2}};
    b.inputs[0].partial_sigs[p2.GetID()] = {p2, {3}};
    b.inputs[0].witness_script = CScript() << OP_5;
    ASSERT_TRUE(a.Merge(b));
    EXPECT_EQ(a.inputs[0].sighash_type, 1);
    EXPECT_EQ(a.inputs[0].partial_sigs.at(p1.GetID()).second, std::vector<unsigned char>{1});
    EXPECT_EQ(a.inputs[0].partial_sigs.count(p2.GetID()), 1u);
    EXPECT_TRUE(a.inputs[0].witness_script == (CScript() << OP_5));

    // The output index alone differs, which gives another transaction id; that is enough to make
    // the two PSBTs unmergeable.
    PartiallySignedTransaction c(SpendingTx(COutPoint(uint256::ONE, 1)));
    const std::string before = Encode(a);
    EXPECT_FALSE(a.Merge(c));
    EXPECT_EQ(Encode(a), before);
    PartiallySignedTransaction out;
    EXPECT_EQ(CombinePSBTs(out, {a, c}), TransactionError::PSBT_MISMATCH);
}

TEST(PsbtOperations, UpdateOutputWithoutInputs)
{
    // Gathering an output's scripts must not depend on there being an input
    // to sign.
    const CKey key = SequentialKey(1);
    FillableSigningProvider provider;
    provider.AddKey(key);
    const CScript p2wpkh = GetScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
    CMutableTransaction tx;
    tx.vout.emplace_back(1000, GetScriptForDestination(ScriptHash(p2wpkh)));
    PartiallySignedTransaction psbt(tx);
    UpdatePSBTOutput(provider, psbt, 0);
    EXPECT_TRUE(psbt.outputs[0].redeem_script == p2wpkh);
    // The transaction has one output, so index 1 is just past the end. The bad index must raise an
    // exception and not write outside the vector.
    EXPECT_THROW(UpdatePSBTOutput(provider, psbt, 1), std::out_of_range);
}

TEST(PsbtOperations, SignFinalizeExtract)
{
    const CKey k1 = SequentialKey(1), k2 = SequentialKey(2);
    const CScript p2wpkh = GetScriptForDestination(WitnessV0KeyHash(k1.GetPubKey()));
    const CScript p2pkh = GetScriptForDestination(PKHash(k2.GetPubKey()));
    CMutableTransaction prev;
    prev.vin.emplace_back(COutPoint(uint256::ONE, 0));
    prev.vout.emplace_back(5000, p2wpkh);
    prev.vout.emplace_back(6000, p2pkh);
    const CTransactionRef prev_ref = MakeTransactionRef(prev);

    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(prev_ref->GetHash(), 0));
    tx.vin.emplace_back(COutPoint(prev_ref->GetHash(), 1));
    // The inputs bring 5000 + 6000 = 11000, so an output of 10000 leaves the fee of 1000 that the
    // analysis has to report.
    tx.vout.emplace_back(10000, CScript() << OP_TRUE);
    PartiallySignedTransaction psbt(tx);
    psbt.inputs[0].non_witness_utxo = prev_ref;
    psbt.inputs[1].non_witness_utxo = prev_ref;

    FillableSigningProvider only_k1;
    only_k1.AddKey(k1);
    EXPECT_TRUE(SignPSBTInput(only_k1, psbt, 0));
    // A witness input that had only the previous transaction gets both.
    EXPECT_FALSE(psbt.inputs[0].witness_utxo.IsNull());
    EXPECT_TRUE(psbt.inputs[0].non_witness_utxo);
    EXPECT_TRUE(PSBTInputSigned(psbt.inputs[0]));
    SignatureData missing;
    // The record passed in receives what was lacking. This signer knows only k1, so the key hash
    // of input 1 can't be resolved to a public key.
    EXPECT_FALSE(SignPSBTInput(only_k1, psbt, 1, SIGHASH_ALL, &missing));
    EXPECT_FALSE(missing.missing_pubkeys.empty());

    // Analysis: input 1 waits for an updater (its key is unknown).
    PSBTAnalysis analysis = AnalyzePSBT(psbt);
    EXPECT_TRUE(analysis.error.empty());
    // Input 0 is final and input 1 is not, and the whole PSBT is reported at the stage of the
    // input that lags behind.
    EXPECT_EQ(analysis.next, PSBTRole::UPDATER);
    EXPECT_TRUE(analysis.inputs[0].is_final);
    ASSERT_TRUE(analysis.fee);
    EXPECT_EQ(*analysis.fee, 1000);
    EXPECT_FALSE(analysis.estimated_vsize); // input 1 cannot even be signed with placeholders

    CMutableTransaction result;
    EXPECT_FALSE(FinalizeAndExtractPSBT(psbt, result));
    EXPECT_TRUE(result.vin.empty()); // untouched

    FillableSigningProvider only_k2;
    only_k2.AddKey(k2);
    EXPECT_TRUE(SignPSBTInput(only_k2, psbt, 1));
    ASSERT_TRUE(FinalizeAndExtractPSBT(psbt, result));
    analysis = AnalyzePSBT(psbt);
    EXPECT_EQ(analysis.next, PSBTRole::EXTRACTOR);
    ASSERT_TRUE(analysis.estimated_vsize);
    ASSERT_TRUE(analysis.estimated_feerate);
    // Virtual size is weight divided by four, rounded up: a weight of 561 gives (561 + 3) / 4 =
    // 141. With both inputs final the estimate has to equal the real size.
    EXPECT_EQ(*analysis.estimated_vsize, static_cast<size_t>((GetTransactionWeight(CTransaction(result)) + 3) / 4));

    // The extracted transaction verifies input by input.
    const CTransaction final_tx(result);
    for (unsigned int i = 0; i < 2; ++i) {
        const CTxOut& spent = prev_ref->vout[i];
        EXPECT_TRUE(VerifyScript(final_tx.vin[i].scriptSig, spent.scriptPubKey, &final_tx.vin[i].scriptWitness,
                                 STANDARD_SCRIPT_VERIFY_FLAGS, TransactionSignatureChecker(&final_tx, i, spent.nValue)));
    }
}

TEST(PsbtAnalysis, InvalidAmountsAndOutpoints)
{
    CMutableTransaction prev;
    prev.vout.emplace_back(MAX_MONEY, CScript() << OP_TRUE);
    prev.vout.emplace_back(5, CScript() << OP_RETURN);
    const CTransactionRef prev_ref = MakeTransactionRef(prev);

    const struct {
        // Output indexes of prev to spend. Output 0 holds MAX_MONEY, so spending it twice exceeds
        // the limit at the second input, index 1. Index 2 does not exist, and index 1 is an
        // OP_RETURN output.
        std::vector<uint32_t> spends;
        std::vector<CAmount> outputs;
        std::string error;
    } cases[] = {
        {{0, 0}, {1}, "PSBT is not valid. Input 1 has invalid value"}, // would overflow past MAX_MONEY
        {{2}, {1}, "PSBT is not valid. Input 0 specifies invalid prevout"},
        {{1}, {1}, "PSBT is not valid. Input 0 spends unspendable output"},
        {{0}, {MAX_MONEY, MAX_MONEY}, "PSBT is not valid. Output amount invalid"},
        {{0}, {-1}, "PSBT is not valid. Output amount invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        CMutableTransaction tx;
        // The current input count serves as the sequence number, so the two inputs that spend
        // output 0 get sequences 0 and 1 and are not identical.
        for (const uint32_t n : c.spends) tx.vin.emplace_back(COutPoint(prev_ref->GetHash(), n), CScript(), tx.vin.size());
        for (const CAmount v : c.outputs) tx.vout.emplace_back(v, CScript() << OP_TRUE);
        PartiallySignedTransaction psbt(tx);
        for (PSBTInput& in : psbt.inputs) in.non_witness_utxo = prev_ref;
        const PSBTAnalysis analysis = AnalyzePSBT(psbt);
        EXPECT_EQ(analysis.error, c.error);
        // An invalid PSBT is sent back to the creator, and the partial results, inputs and fee,
        // are withheld.
        EXPECT_EQ(analysis.next, PSBTRole::CREATOR);
        EXPECT_TRUE(analysis.inputs.empty());
        EXPECT_FALSE(analysis.fee);
    }

    // No inputs: the fee is minus the outputs and the size is estimated.
    CMutableTransaction empty_tx;
    empty_tx.vout.emplace_back(100, CScript() << OP_TRUE);
    const PSBTAnalysis none = AnalyzePSBT(PartiallySignedTransaction(empty_tx));
    EXPECT_EQ(none.next, PSBTRole::EXTRACTOR);
    ASSERT_TRUE(none.fee);
    EXPECT_EQ(*none.fee, -100);
    EXPECT_TRUE(none.estimated_vsize);
    EXPECT_TRUE(none.estimated_feerate);
}

TEST(PsbtAnalysis, SignerAndFinalizerRoles)
{
    const CKey k1 = SequentialKey(1), k2 = SequentialKey(2);
    const CScript multisig = GetScriptForMultisig(2, {k1.GetPubKey(), k2.GetPubKey()});
    const CScript p2wsh = GetScriptForDestination(WitnessV0ScriptHash(multisig));
    CMutableTransaction tx = SpendingTx(COutPoint(uint256::ONE, 0));
    PartiallySignedTransaction psbt(tx);
    // The witness UTXO alone is enough for a witness input; no previous transaction exists for
    // this outpoint.
    psbt.inputs[0].witness_utxo = CTxOut(5000, p2wsh);

    // Without the witness script: an updater is needed.
    PSBTAnalysis a = AnalyzePSBT(psbt);
    EXPECT_EQ(a.inputs[0].next, PSBTRole::UPDATER);
    EXPECT_EQ(a.next, PSBTRole::UPDATER);

    psbt.inputs[0].witness_script = multisig;
    a = AnalyzePSBT(psbt);
    EXPECT_EQ(a.inputs[0].next, PSBTRole::SIGNER);
    EXPECT_EQ(a.inputs[0].missing_sigs.size(), 2u);

    // Gather both signatures without finalizing: each signer alone.
    const PartiallySignedTransaction unsigned_psbt = psbt;
    for (const CKey& k : {k1, k2}) {
        FillableSigningProvider one;
        one.AddKey(k);
        // Each signer starts from the unsigned copy. Had the second signer seen the first
        // signature, it would have completed the input and stored the final witness, and the
        // finalizer stage could not be observed.
        PartiallySignedTransaction part = unsigned_psbt;
        SignPSBTInput(one, part, 0);
        // Merging only gathers the partial signatures. It does not build the final witness, even
        // when two of two are present.
        psbt.inputs[0].Merge(part.inputs[0]);
    }
    ASSERT_FALSE(PSBTInputSigned(psbt.inputs[0]));
    a = AnalyzePSBT(psbt);
    EXPECT_EQ(a.next, PSBTRole::FINALIZER);
    EXPECT_FALSE(PSBTInputSigned(psbt.inputs[0])); // the caller's copy is untouched
}
