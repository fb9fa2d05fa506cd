// Relay policy: dust thresholds, standard transactions (their peg-outs and
// extension-block part included), standard inputs and witnesses, virtual
// sizes, replaceability signalling, and the fee-mode and fee-reason names.
#include <test/pool/pool_test_util.h>

#include <coins.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <policy/rbf.h>
#include <policy/settings.h>
#include <script/standard.h>
#include <txmempool.h>
#include <util/fees.h>
#include <util/rbf.h>
#include <zode/zode_policy.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace pool_test;

namespace {

using valtype = std::vector<unsigned char>;

// Script matching looks at the length and first byte of a key: 33 bytes starting with 0x02 have
// the shape of a compressed public key. The filler bytes need not be a real curve point, because
// no test here verifies a signature against this key.
const valtype PUB33 = [] {
    valtype key(33, 0x11);
    key[0] = 0x02;
    return key;
}();

// 25 bytes in total: two opcodes, a length byte with its 20-byte hash, and two more opcodes. The
// dust threshold of 5460 depends on this size.
CScript P2PKH() { return CScript() << OP_DUP << OP_HASH160 << valtype(20, 0xaa) << OP_EQUALVERIFY << OP_CHECKSIG; }
CScript P2WSH() { return CScript() << OP_0 << valtype(32, 0xbb); }
CScript P2TR() { return CScript() << OP_1 << valtype(32, 0xcc); }
// Only the hash of `redeem` goes into the script, so a spend that should reach the redeem script
// has to push exactly the same bytes in its scriptSig.
CScript P2SH(const CScript& redeem)
{
    return GetScriptForDestination(ScriptHash(redeem));
}
// The same key is repeated `n` times, which is enough for a check that counts keys and does not
// compare them. Both numbers are written as small-integer opcodes, so they must stay within 0 to
// 16.
CScript BareMultisig(int m, int n)
{
    CScript script = CScript() << CScript::EncodeOP_N(m);
    for (int i = 0; i < n; ++i) script << PUB33;
    return script << CScript::EncodeOP_N(n) << OP_CHECKMULTISIG;
}
// The script is longer than its data. Up to 75 bytes need the opcode and one length byte, so 1
// byte of data gives a 3-byte script. From 76 to 255 bytes OP_PUSHDATA1 adds one more, so 80 bytes
// give 83 and 81 give 84.
CScript OpReturn(size_t data_bytes) { return CScript() << OP_RETURN << valtype(data_bytes, 0x42); }
// A script of `n` OP_NOPs.
CScript Nops(size_t n)
{
    // The script is built from the raw byte range. Streaming the vector with << would add a push
    // prefix, and the script would no longer be exactly `n` bytes long.
    const valtype bytes(n, OP_NOP);
    return CScript(bytes.begin(), bytes.end());
}

// A standard transaction paying 100000 mottlins to a P2WPKH output.
CMutableTransaction StandardTx()
{
    // The value is far above the 2940 dust threshold of a P2WPKH output, so a test that alters one
    // property gets the reason for that property and not "dust".
    return MakeTx({ChainOutpoint(1)}, {100000}, P2WPKH());
}

// Returns the empty string for a standard transaction and the reject reason otherwise, so one
// comparison checks both the verdict and its cause. The result also depends on the global
// dustRelayFee and on the data carrier globals, which a test that changes them has to restore.
std::string Reason(const CTransaction& tx, bool permit_bare_multisig = true)
{
    std::string reason;
    return IsStandardTx(tx, permit_bare_multisig, dustRelayFee, reason) ? "" : reason;
}

// A push of `n` bytes as one data push (OP_PUSHDATA2 for n > 255).
CScript PushOf(size_t n) { return CScript() << valtype(n, 0x01); }

// --- dust -------------------------------------------------------------------

TEST(PolicyDust, ThresholdsAtTheDefaultRate)
{
    // Threshold = (output size + spend size) * 30000 / 1000. Output size: 8
    // bytes of value, 1 of script length, the script. Spend size: 148 bytes,
    // or 67 for a witness program.
    const struct {
        const char* name;
        CScript script;
        // Zero marks a script that is never dust; the loop checks such a case with a zero-value
        // output instead of the two values around the threshold.
        CAmount threshold;
    } cases[] = {
        {"p2pkh, 25 bytes: (34 + 148) * 30", P2PKH(), 5460},
        {"p2wpkh, 22 bytes: (31 + 67) * 30", P2WPKH(), 2940},
        {"p2wsh, 34 bytes: (43 + 67) * 30", P2WSH(), 3300},
        {"taproot, 34 bytes: (43 + 67) * 30", P2TR(), 3300},
        {"op_return: never dust", OpReturn(10), 0},
        {"longer than MAX_SCRIPT_SIZE: never dust", Nops(MAX_SCRIPT_SIZE + 1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetDustThreshold(CTxOut(0, c.script), dustRelayFee), c.threshold);
        // The threshold itself is not dust, only values below it: for P2WPKH 2939 is dust and 2940
        // is not. With a threshold of 0 there is no value just below to try, as it would be
        // negative.
        if (c.threshold > 0) {
            EXPECT_TRUE(IsDust(CTxOut(c.threshold - 1, c.script), dustRelayFee));
            EXPECT_FALSE(IsDust(CTxOut(c.threshold, c.script), dustRelayFee));
        } else {
            EXPECT_FALSE(IsDust(CTxOut(0, c.script), dustRelayFee));
        }
    }
    // The threshold follows the rate.
    EXPECT_EQ(GetDustThreshold(CTxOut(0, P2PKH()), CFeeRate(1000)), 182);
}

// --- standard transactions --------------------------------------------------

TEST(PolicyStandardTx, ReasonsInCheckOrder)
{
    // Returns a change function for the table. The size is captured by value because the inner
    // lambda runs in the loop, long after the call to big_output has returned. A script of 100001
    // bytes alone weighs 4 * 100001 = 400004.
    const auto big_output = [](size_t script_bytes) {
        return [script_bytes](CMutableTransaction& tx) {
            tx.vout[0].scriptPubKey = Nops(script_bytes);
        };
    };
    // Starting from a transaction that passes, the entries mostly sit in pairs on both sides of a
    // limit. PushOf(1647) makes a scriptSig of 1650 bytes, as OP_PUSHDATA2 and its two length
    // bytes add 3; PushOf(1648) makes 1651. Versions 1 and 2 pass, bare multisig may have up to 3
    // keys, and an op_return script may have up to 83 bytes.
    const struct {
        const char* name;
        // std::function lets plain lambdas and the capturing ones from big_output, which all have
        // different types, share one column.
        std::function<void(CMutableTransaction&)> change;
        std::string reason;
    } cases[] = {
        {"standard", [](CMutableTransaction&) {}, ""},
        {"version 1", [](CMutableTransaction& tx) { tx.nVersion = 1; }, ""},
        {"version 0", [](CMutableTransaction& tx) { tx.nVersion = 0; }, "version"},
        {"version 3", [](CMutableTransaction& tx) { tx.nVersion = 3; }, "version"},
        {"negative version", [](CMutableTransaction& tx) { tx.nVersion = -1; }, "version"},
        // 100001 bytes of script: weight above 400000 before the script is
        // looked at.
        {"weight above 400000", big_output(100001), "tx-size"},
        {"scriptSig of 1650 bytes", [](CMutableTransaction& tx) { tx.vin[0].scriptSig = PushOf(1647); }, ""},
        {"scriptSig of 1651 bytes", [](CMutableTransaction& tx) { tx.vin[0].scriptSig = PushOf(1648); }, "scriptsig-size"},
        {"scriptSig not push-only", [](CMutableTransaction& tx) { tx.vin[0].scriptSig = CScript() << OP_DUP; }, "scriptsig-not-pushonly"},
        {"nonstandard output script", [](CMutableTransaction& tx) { tx.vout[0].scriptPubKey = TrueScript(); }, "scriptpubkey"},
        {"1-of-3 bare multisig", [](CMutableTransaction& tx) { tx.vout[0].scriptPubKey = BareMultisig(1, 3); }, ""},
        {"1-of-4 bare multisig", [](CMutableTransaction& tx) { tx.vout[0].scriptPubKey = BareMultisig(1, 4); }, "scriptpubkey"},
        {"op_return of 83 bytes", [](CMutableTransaction& tx) { tx.vout.emplace_back(0, OpReturn(80)); }, ""},
        {"op_return of 84 bytes", [](CMutableTransaction& tx) { tx.vout.emplace_back(0, OpReturn(81)); }, "scriptpubkey"},
        {"dust output", [](CMutableTransaction& tx) { tx.vout[0].nValue = 2939; }, "dust"},
        {"two op_returns", [](CMutableTransaction& tx) {
             // Each of these 3-byte scripts would pass alone; it is their number that is refused.
             tx.vout.emplace_back(0, OpReturn(1));
             tx.vout.emplace_back(0, OpReturn(1));
         }, "multi-op-return"},
        // Every output passes its own checks before the op_returns are
        // counted.
        {"two op_returns and a later dust output", [](CMutableTransaction& tx) {
             tx.vout.emplace_back(0, OpReturn(1));
             tx.vout.emplace_back(0, OpReturn(1));
             // A value of 1 is below the 2940 threshold. The output comes last on purpose: if the
             // op_returns were counted while walking the outputs, the second one would be reported
             // before this one was reached.
             tx.vout.emplace_back(1, P2WPKH());
         }, "dust"},
        {"peg-in output without extension data", [](CMutableTransaction& tx) {
             // The transaction carries no zode_tx, so there is no kernel that could answer the
             // peg-in output.
             tx.vout.emplace_back(100000, GetScriptForPegin(mw::Hash()));
         }, "kernel-mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh transaction per case keeps one change from leaking into the next.
        CMutableTransaction tx = StandardTx();
        c.change(tx);
        EXPECT_EQ(Reason(CTransaction(tx)), c.reason);
    }
}

TEST(PolicyStandardTx, BareMultisigAndDataCarrierSettings)
{
    CMutableTransaction tx = StandardTx();
    tx.vout[0].scriptPubKey = BareMultisig(1, 3);
    // The same 1-of-3 script passes when the flag is true. With it off the reason is
    // "bare-multisig" and not "scriptpubkey", because the script form is still recognised.
    EXPECT_EQ(Reason(CTransaction(tx), /*permit_bare_multisig=*/false), "bare-multisig");

    CMutableTransaction data = StandardTx();
    data.vout.emplace_back(0, OpReturn(1));
    // This setting and nMaxDatacarrierBytes are globals shared with the other tests. The checks
    // are EXPECT and not ASSERT, so a failed one still reaches the lines that put the defaults
    // back.
    fAcceptDatacarrier = false;
    EXPECT_EQ(Reason(CTransaction(data)), "scriptpubkey");
    // Restored before the size limit is lowered, so that the next refusal can come only from the
    // size.
    fAcceptDatacarrier = DEFAULT_ACCEPT_DATACARRIER;
    nMaxDatacarrierBytes = 2;  // one byte short of the 3-byte script
    EXPECT_EQ(Reason(CTransaction(data)), "scriptpubkey");
    // Besides protecting later tests, restoring the limit lets the last check show that the same
    // transaction passes under the defaults.
    nMaxDatacarrierBytes = MAX_OP_RETURN_RELAY;
    EXPECT_EQ(Reason(CTransaction(data)), "");
}

TEST(PolicyStandardTx, PegOutsAreHeldToTheOutputRules)
{
    // A transaction that lives in the extension block and pegs out: its
    // peg-outs become transparent outputs, so they must not be dust.
    const auto pegout_tx = [](CAmount value, const CScript& script) {
        ZodeParts parts;
        parts.pegouts.emplace_back(value, script);
        return MakeZodeOnlyTx(parts);
    };
    // The limits are those of ordinary outputs: 2940 for P2WPKH and 5460 for P2PKH. The last check
    // below uses an ample value, so there it is the script that is refused.
    EXPECT_EQ(Reason(*pegout_tx(2939, P2WPKH())), "dust");
    EXPECT_EQ(Reason(*pegout_tx(2940, P2WPKH())), "");
    EXPECT_EQ(Reason(*pegout_tx(5459, P2PKH())), "dust");
    EXPECT_EQ(Reason(*pegout_tx(100000, TrueScript())), "scriptpubkey");
}

// --- the extension-block rule -----------------------------------------------

TEST(ZodePolicy, PegInKernelsMustMatchPegInOutputs)
{
    // A peg-in output names its kernel by ID, so the table uses this one object both for the
    // output scripts and for the kernel lists. A second kernel made with the same arguments should
    // not be relied on to have the same ID.
    const Kernel pegin_kernel = MakeKernel(0, CAmount{100000});
    const Kernel plain_kernel = MakeKernel(1000);
    const auto zode = [](std::vector<Kernel> kernels) {
        // The blinding factors are random and the extension inputs and outputs empty; no expected
        // result in the table depends on them.
        return ZODE::Tx(mw::Transaction::Create(BlindingFactor::Random(), BlindingFactor::Random(), {}, {},
                                                std::move(kernels)));
    };

    // The kernel IDs named by peg-in outputs are compared as a set with the IDs of all kernels,
    // not only the peg-in ones. Outputs naming {A} against kernels {A, B} mismatch even though B
    // is a plain kernel, while outputs naming A twice collapse to {A} and match a single kernel A.
    // The comparison is skipped when the transaction has neither transparent inputs nor outputs.
    const struct {
        const char* name;
        bool with_input;
        std::vector<CTxOut> outputs;
        std::vector<Kernel> kernels;
        std::string reason;
    } cases[] = {
        {"transparent, no peg-in", true, {CTxOut(100000, P2WPKH())}, {}, ""},
        {"transparent with a peg-in output", true, {CTxOut(100000, GetScriptForPegin(pegin_kernel.GetKernelID()))}, {},
         "kernel-mismatch"},
        {"peg-in matched", true, {CTxOut(100000, GetScriptForPegin(pegin_kernel.GetKernelID()))}, {pegin_kernel}, ""},
        {"peg-in matched, one plain kernel too", true,
         {CTxOut(100000, GetScriptForPegin(pegin_kernel.GetKernelID()))}, {pegin_kernel, plain_kernel},
         "kernel-mismatch"},
        {"peg-in output twice names one kernel", true,
         {CTxOut(50000, GetScriptForPegin(pegin_kernel.GetKernelID())),
          CTxOut(50000, GetScriptForPegin(pegin_kernel.GetKernelID()))},
         {pegin_kernel}, ""},
        {"extension only: no comparison", false, {}, {plain_kernel}, ""},
        {"outputs without inputs are compared", false, {CTxOut(100000, P2WPKH())}, {plain_kernel},
         "kernel-mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMutableTransaction tx;
        if (c.with_input) tx.vin.emplace_back(ChainOutpoint(1));
        tx.vout = c.outputs;
        // An empty kernel list leaves zode_tx unset, so those cases are purely transparent
        // transactions and not ones with an empty extension part.
        if (!c.kernels.empty()) tx.zode_tx = zode(c.kernels);
        // A marker value shows that the check writes the reason only when it refuses; on success
        // the caller's string must come back as it was.
        std::string reason = "untouched";
        const bool standard = ZODE::Policy::IsStandardTx(CTransaction(tx), reason);
        EXPECT_EQ(standard, c.reason.empty());
        EXPECT_EQ(reason, c.reason.empty() ? "untouched" : c.reason);
    }
}

TEST(ZodePolicy, NonStandardExtensionPart)
{
    // A kernel with extra data is valid but not standard.
    const Kernel plain = MakeKernel(1000);
    // The feature bits have to announce both the fee and the extra data that are passed. The
    // excess and signature are taken from `plain`, since the refusal expected here is about the
    // extra data and not about a signature.
    const Kernel with_extra(Kernel::FEE_FEATURE_BIT | Kernel::EXTRA_DATA_FEATURE_BIT, CAmount{1000}, boost::none, {},
                            boost::none, boost::none, {0x01}, plain.GetExcess(), plain.GetSignature());
    // Without transparent inputs or outputs the kernel comparison does not apply, so the refusal
    // has to come from the extension part itself.
    CMutableTransaction tx;
    tx.nVersion = 2;
    tx.zode_tx = ZODE::Tx(
        mw::Transaction::Create(BlindingFactor::Random(), BlindingFactor::Random(), {}, {}, {with_extra}));
    EXPECT_EQ(Reason(CTransaction(tx)), "non-standard-zode-tx");
}

// --- standard inputs and witnesses ------------------------------------------

class PolicyInputs : public ::testing::Test
{
protected:
    // The empty backing view. It must be declared before `view`, which keeps a pointer to it:
    // members are constructed in declaration order and destroyed in reverse.
    CCoinsView base;
    CCoinsViewCache view{&base};

    // A transaction spending a coin locked by `prev`, with `scriptSig` and
    // `witness`.
    CTransaction Spend(const CScript& prev, const CScript& scriptSig, std::vector<valtype> witness = {})
    {
        // Every call takes the next number so that its coin gets its own outpoint. The cast wraps
        // after 255 calls in one test, far above what the tables use. The counter and the view
        // both start afresh for each test, as gtest builds a new fixture object.
        const COutPoint prevout = ChainOutpoint(static_cast<uint8_t>(++m_next));
        // A coin at height 1 that is not from a coinbase. The last argument says that no overwrite
        // is expected, so reusing an outpoint whose coin is unspent would be an error.
        view.AddCoin(prevout, Coin(CTxOut(100000, prev), 1, false), false);
        CMutableTransaction tx = MakeTx({prevout}, {90000}, P2WPKH());
        tx.vin[0].scriptSig = scriptSig;
        // The scriptSig and witness must be in place before the conversion below, because a
        // CTransaction is immutable and computes its hashes when it is built.
        tx.vin[0].scriptWitness.stack = std::move(witness);
        return CTransaction(tx);
    }

private:
    int m_next{0};
};

// OP_CHECKSIG counts as one signature operation, so the script holds exactly `n` of them. It is
// never run here, only counted.
CScript Checksigs(int n)
{
    CScript script;
    for (int i = 0; i < n; ++i) script << OP_CHECKSIG;
    return script;
}

TEST_F(PolicyInputs, SpendableKinds)
{
    const CScript redeem15 = Checksigs(MAX_P2SH_SIGOPS);
    const CScript redeem16 = Checksigs(MAX_P2SH_SIGOPS + 1);
    // Inputs are judged by the kind of coin they spend, not by whether the spend is valid, so
    // P2PKH passes with an empty scriptSig. P2SH is different: the scriptSig is evaluated to
    // obtain the redeem script whose sigops are counted, so one that leaves nothing on the stack
    // or fails is refused.
    const struct {
        const char* name;
        CScript prev;
        CScript scriptSig;
        bool taproot_active;
        bool standard;
    } cases[] = {
        {"p2pkh", P2PKH(), CScript(), false, true},
        {"nonstandard", TrueScript(), CScript(), false, false},
        {"unknown witness version", CScript() << OP_2 << valtype(32, 1), CScript(), true, false},
        {"taproot, active", P2TR(), CScript(), true, true},
        {"taproot, not active", P2TR(), CScript(), false, false},
        {"p2sh of 15 sigops", P2SH(redeem15), CScript() << ToByteVector(redeem15), false, true},
        {"p2sh of 16 sigops", P2SH(redeem16), CScript() << ToByteVector(redeem16), false, false},
        {"p2sh, empty scriptSig", P2SH(redeem15), CScript(), false, false},
        {"p2sh, scriptSig fails", P2SH(redeem15), CScript() << OP_RETURN, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `view` is passed by reference, so the coin that Spend adds is there when the check runs,
        // whichever argument is evaluated first.
        EXPECT_EQ(AreInputsStandard(Spend(c.prev, c.scriptSig), view, c.taproot_active), c.standard);
    }

    // A coinbase spends nothing that could be judged.
    CMutableTransaction coinbase = MakeTx({COutPoint()}, {1});
    // The null prevout has no coin in the view, so the answer must be given before any coin is
    // looked up.
    EXPECT_TRUE(AreInputsStandard(CTransaction(coinbase), view, false));
}

TEST_F(PolicyInputs, WitnessLimits)
{
    const auto items = [](size_t count, size_t size) { return std::vector<valtype>(count, valtype(size, 1)); };
    // The script goes last, where a P2WSH spend expects it, and is not counted as an item: 100
    // items and the script make 101 stack elements and still pass. Its hash does not match the
    // program in P2WSH(), which is fine because only sizes are examined.
    const auto with_script = [](std::vector<valtype> stack, size_t script_size) {
        stack.push_back(valtype(script_size, OP_NOP));
        return stack;
    };
    // In the wrapped cases this script is pushed by the scriptSig. The check has to unwrap it to
    // see that the P2WSH limits apply.
    const CScript p2wsh_redeem = P2WSH();
    // The smallest control block: one leaf version byte and a 32-byte key, with no Merkle path.
    valtype tapscript_cb(33, 0x02);
    tapscript_cb[0] = TAPROOT_LEAF_TAPSCRIPT;
    valtype other_leaf_cb(33, 0x02);
    // The lowest bit of this byte is the output key parity and not part of the leaf version. 0xc2
    // therefore differs from tapscript's 0xc0 even after masking, which 0xc1 would not.
    other_leaf_cb[0] = 0xc2;
    // A script path witness ends with the script and then the control block; whatever comes before
    // them are the items that the 80-byte limit covers.
    const auto tap = [](std::vector<valtype> stack, const valtype& control_block) {
        stack.push_back(valtype(10, OP_NOP));  // the script
        stack.push_back(control_block);
        return stack;
    };

    // The limits depend on the output kind: P2WSH bounds script size, item count and item size,
    // while tapscript bounds only item size among these cases. In taproot a single element is a
    // key path spend. With two or more, a last element starting with ANNEX_TAG is an annex and is
    // refused; otherwise the last is the control block, which must not be empty because its first
    // byte gives the leaf version.
    const struct {
        const char* name;
        CScript prev;
        CScript scriptSig;
        std::vector<valtype> witness;
        bool standard;
    } cases[] = {
        {"p2wsh script of 3600 bytes", P2WSH(), CScript(), with_script(items(1, 1), 3600), true},
        {"p2wsh script of 3601 bytes", P2WSH(), CScript(), with_script(items(1, 1), 3601), false},
        {"p2wsh, 100 items of 80 bytes", P2WSH(), CScript(), with_script(items(100, 80), 10), true},
        {"p2wsh, 101 items", P2WSH(), CScript(), with_script(items(101, 1), 10), false},
        {"p2wsh, an item of 81 bytes", P2WSH(), CScript(), with_script(items(1, 81), 10), false},
        {"wrapped p2wsh, 101 items", P2SH(p2wsh_redeem), CScript() << ToByteVector(p2wsh_redeem),
         with_script(items(101, 1), 10), false},
        {"wrapped p2wsh, 100 items", P2SH(p2wsh_redeem), CScript() << ToByteVector(p2wsh_redeem),
         with_script(items(100, 1), 10), true},
        {"p2wpkh: no limits", P2WPKH(), CScript(), items(2, 100), true},
        {"taproot key path", P2TR(), CScript(), items(1, 64), true},
        {"taproot key path with annex", P2TR(), CScript(), {valtype(64, 1), valtype{ANNEX_TAG, 0x00}}, false},
        {"tapscript, items of 80 bytes", P2TR(), CScript(), tap(items(3, 80), tapscript_cb), true},
        {"tapscript, an item of 81 bytes", P2TR(), CScript(), tap(items(1, 81), tapscript_cb), false},
        {"other leaf version, an item of 81 bytes", P2TR(), CScript(), tap(items(1, 81), other_leaf_cb), true},
        {"empty control block", P2TR(), CScript(), {valtype(10, OP_NOP), valtype()}, false},
        {"witness on a non-witness output", P2PKH(), CScript(), items(1, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsWitnessStandard(Spend(c.prev, c.scriptSig, c.witness), view), c.standard);
    }
}

// --- virtual sizes ----------------------------------------------------------

TEST(PolicyVirtualSize, WeightOrSigops)
{
    // The virtual size is a quarter of the weight, rounded up: (401 + 3) / 4 = 101. The other
    // arguments are the sigop count and the bytes per sigop; their product replaces the weight
    // when it is larger, so 30 * 20 = 600 wins over 401 but 20 * 20 = 400 does not.
    EXPECT_EQ(GetVirtualTransactionSize(400, 0, 0), 100);
    EXPECT_EQ(GetVirtualTransactionSize(401, 0, 0), 101);
    EXPECT_EQ(GetVirtualTransactionSize(401, 30, 20), 150);  // 600 / 4
    EXPECT_EQ(GetVirtualTransactionSize(401, 20, 20), 101);  // the weight is larger

    // An input: 32 + 4 outpoint, 1 script length, 4 sequence = 41 bytes
    // without witness, times 3, plus 41 with it, plus the witness stack (a
    // count byte, then a length byte and the item).
    CTxIn txin(ChainOutpoint(1));
    // An empty witness still costs its count byte: 123 + 41 + 1 = 165, rounded up to 42. With the
    // 72-byte item below, the stack takes 1 + 1 + 72 = 74 bytes, giving 238 and a size of 60.
    EXPECT_EQ(GetVirtualTransactionInputSize(txin, 0, 0), (41 * 3 + 41 + 1 + 3) / 4);
    txin.scriptWitness.stack.push_back(valtype(72, 1));
    EXPECT_EQ(GetVirtualTransactionInputSize(txin, 0, 0), (41 * 3 + 41 + 74 + 3) / 4);

    // The transaction form uses the consensus weight, peg-outs included.
    const CTransaction tx(StandardTx());
    // The expected value is built from GetTransactionWeight, so this checks which weight is used
    // and the rounding, not the weight itself.
    EXPECT_EQ(GetVirtualTransactionSize(tx, 0, 0), (GetTransactionWeight(tx) + 3) / 4);
}

// --- replaceability ---------------------------------------------------------

TEST(PolicyRbf, SignalsOfTheTransactionAndItsPoolAncestors)
{
    CTxMemPool pool;
    // Held until the end of the test, covering both the direct insertions and the ancestor
    // lookups.
    LOCK(pool.cs);

    CMutableTransaction signalling = MakeTx({ChainOutpoint(1)}, {10000});
    // The highest sequence number that still signals replaceability; one more, as in final_parent,
    // does not. The sequence is part of the transaction hash, so it has to be set before the
    // children refer to GetHash().
    signalling.vin[0].nSequence = MAX_BIP125_RBF_SEQUENCE;
    CMutableTransaction final_parent = MakeTx({ChainOutpoint(2)}, {10000});
    final_parent.vin[0].nSequence = MAX_BIP125_RBF_SEQUENCE + 1;

    // A transaction's own signal is enough for an answer, even outside the pool. Without one the
    // ancestors decide, and they are not known for a transaction that the pool does not hold,
    // hence UNKNOWN and not FINAL.
    EXPECT_EQ(IsRBFOptIn(CTransaction(signalling), pool), RBFTransactionState::REPLACEABLE_BIP125);
    EXPECT_EQ(IsRBFOptIn(CTransaction(final_parent), pool), RBFTransactionState::UNKNOWN);
    EXPECT_EQ(IsRBFOptInEmptyMempool(CTransaction(signalling)), RBFTransactionState::REPLACEABLE_BIP125);
    EXPECT_EQ(IsRBFOptInEmptyMempool(CTransaction(final_parent)), RBFTransactionState::UNKNOWN);

    // addUnchecked skips the acceptance checks, so the spent outpoints need not exist. The parents
    // go in before their children so that the pool can link them as ancestors.
    pool.addUnchecked(EntryBuilder().Fee(1000).FromTx(signalling));
    pool.addUnchecked(EntryBuilder().Fee(1000).FromTx(final_parent));

    // Children that do not signal themselves.
    CMutableTransaction child_of_signalling = MakeTx({COutPoint(signalling.GetHash(), 0)}, {9000});
    child_of_signalling.vin[0].nSequence = CTxIn::SEQUENCE_FINAL;
    CMutableTransaction child_of_final = MakeTx({COutPoint(final_parent.GetHash(), 0)}, {9000});
    child_of_final.vin[0].nSequence = CTxIn::SEQUENCE_FINAL;
    pool.addUnchecked(EntryBuilder().Fee(1000).FromTx(child_of_signalling));
    pool.addUnchecked(EntryBuilder().Fee(1000).FromTx(child_of_final));

    // The child does not signal, but it inherits replaceability from its parent in the pool.
    EXPECT_EQ(IsRBFOptIn(CTransaction(child_of_signalling), pool), RBFTransactionState::REPLACEABLE_BIP125);
    EXPECT_EQ(IsRBFOptIn(CTransaction(child_of_final), pool), RBFTransactionState::FINAL);
    // The same transaction was UNKNOWN before it was added. Now that the pool holds it and no
    // ancestor signals, the answer is definite.
    EXPECT_EQ(IsRBFOptIn(CTransaction(final_parent), pool), RBFTransactionState::FINAL);
}

// --- fee modes and reasons --------------------------------------------------

TEST(FeeModes, ParseNamesIgnoringCase)
{
    // On failure the expected mode is MOT_VB, the value the variable starts with; no name parses
    // to it, so an unwanted write would show. The whole name must match: "economic" is refused
    // although it is the start of a valid name.
    const struct {
        const char* text;
        bool parses;
        FeeEstimateMode mode;
    } cases[] = {
        {"ECONOMICAL", true, FeeEstimateMode::ECONOMICAL},
        {"Economical", true, FeeEstimateMode::ECONOMICAL},
        {"economical", true, FeeEstimateMode::ECONOMICAL},
        {"conservative", true, FeeEstimateMode::CONSERVATIVE},
        {"unset", true, FeeEstimateMode::UNSET},
        {"economic", false, FeeEstimateMode::MOT_VB},
        {"", false, FeeEstimateMode::MOT_VB},
        // The rate units select no mode.
        {"QRV/kvB", false, FeeEstimateMode::MOT_VB},
        {"mot/vB", false, FeeEstimateMode::MOT_VB},
        {"vtn_kvb", false, FeeEstimateMode::MOT_VB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FeeEstimateMode mode = FeeEstimateMode::MOT_VB;  // left alone on failure
        EXPECT_EQ(FeeModeFromString(c.text, mode), c.parses);
        EXPECT_EQ(mode, c.mode);
    }
}

TEST(FeeModes, NamesAndMessages)
{
    // The separator goes between the names and not around them. A caller that wants quoted names
    // must therefore add the first and last quote itself, as the third check shows.
    EXPECT_EQ(FeeModes(", "), "unset, economical, conservative");
    EXPECT_EQ(FeeModes(""), "unseteconomicalconservative");
    EXPECT_EQ(FeeModes("\"\n\""), "unset\"\n\"economical\"\n\"conservative");
    EXPECT_EQ(InvalidEstimateModeErrorMessage(),
              "Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\"");
    // The three names are unset, economical and conservative; the rate units of FeeEstimateMode
    // have no entry.
    ASSERT_EQ(FeeModeMap().size(), 3u);
    EXPECT_EQ(&FeeModeMap(), &FeeModeMap());  // built once

    // The cast value in the last row lies outside the named reasons and shows that the lookup
    // falls back to a text instead of failing.
    const struct {
        FeeReason reason;
        const char* text;
    } reasons[] = {
        {FeeReason::NONE, "None"},
        {FeeReason::HALF_ESTIMATE, "Half Target 60% Threshold"},
        {FeeReason::FULL_ESTIMATE, "Target 85% Threshold"},
        {FeeReason::DOUBLE_ESTIMATE, "Double Target 95% Threshold"},
        {FeeReason::CONSERVATIVE, "Conservative Double Target longer horizon"},
        {FeeReason::MEMPOOL_MIN, "Mempool Min Fee"},
        {FeeReason::PAYTXFEE, "PayTxFee set"},
        {FeeReason::FALLBACK, "Fallback fee"},
        {FeeReason::REQUIRED, "Minimum Required Fee"},
        {static_cast<FeeReason>(9), "Unknown"},
    };
    for (const auto& r : reasons) EXPECT_EQ(StringForFeeReason(r.reason), r.text);
}

}  // namespace
