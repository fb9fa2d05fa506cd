// Fuzz target: random recipients and coin controls through
// CWallet::CreateTransaction, on one wallet that holds transparent coins of
// every address type. Every request must end in a transaction or a clear
// error: no crash, no internal check failing, no exception besides the
// assembler's own failures. A transaction that is made must be sound: inputs
// and outputs within the money range, the fee not negative, the change
// position pointing at an output, a peg-in output only beside an
// extension-block part.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer). The wallet
// lives in an in-memory Berkeley DB environment, whose pages the leak
// checker is told to leave alone (bdb_leaks.h).

#include <amount.h>
#include <consensus/tx_check.h>
#include <consensus/validation.h>
#include <interfaces/chain.h>
#include <key.h>
#include <mw/models/wallet/StealthAddress.h>
#include <node/context.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <random.h>
#include <script/standard.h>
#include <test/fuzz/bdb_leaks.h>
#include <test/fuzz/fuzz_util.h>
#include <test/util/chain_fixture.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// One wallet, built on the first input and shared by every later one. GetSetup mines a short
// regtest chain and gives the wallet twelve confirmed coins; each run then turns its input into
// recipients and coin controls, calls CreateTransaction and checks what comes back. The target
// does not commit the transactions it makes, but settings a run writes on the wallet stay for the
// next one, so each run has to set them all again.
struct Setup {
    test::ChainFixture* node;
    NodeContext context;
    std::unique_ptr<interfaces::Chain> chain;
    std::shared_ptr<CWallet> wallet;
    // Filled together with `own`, one entry each per coin, so coins[i] pays own[i].
    std::vector<COutPoint> coins;
    std::vector<CTxDestination> own;
    StealthAddress own_stealth;
};

Setup& GetSetup()
{
    // The static holds a plain pointer that is never deleted, so no destructor of the node, chain
    // or wallet runs at exit. The wallet is given a raw pointer to the chain, which is built on
    // the context, so the three have to live equally long.
    static Setup* const setup = [] {
        fuzz::SilenceLog();
        fuzz::StartKeysOnRegtest();
        auto* s = new Setup;
        test::ChainFixture::Options options;
        options.check_block_index = false;
        s->node = new test::ChainFixture(options);
        // The fixture is never destroyed, so its directory needs removing by other means.
        fuzz::RemoveAtExit(s->node->DataDir());
        s->node->MineBlocks(10);
        s->node->SyncEvents();
        // The fixture hands out its mempool by reference while the context's smart pointer now
        // holds it too; destroying the context would delete an object it does not own.
        s->context.mempool.reset(&s->node->Mempool());
        s->chain = interfaces::MakeChain(s->context);

        s->wallet = std::make_shared<CWallet>(s->chain.get(), "fuzz", CreateMockWalletDatabase());
        CWallet& w = *s->wallet;
        LOCK(w.cs_wallet);
        w.SetMinVersion(FEATURE_LATEST);
        w.SetupLegacyScriptPubKeyMan();
        LegacyScriptPubKeyMan* spk_man = w.GetLegacyScriptPubKeyMan();
        if (!spk_man || !spk_man->SetupGeneration()) std::abort();
        const int height = *s->chain->getHeight();
        // Set by hand before any coin is added: the coins below are confirmed in this same block,
        // the tip as the wallet knows it.
        w.m_last_block_processed_height = height;
        w.m_last_block_processed = s->chain->getBlockHash(height);

        // Confirmed coins of 0.001 to 100 coins on every transparent type.
        int n = 0;
        // Three types by four amounts make twelve coins: 101.026 coins per type, 303.078 in all.
        for (OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32}) {
            for (CAmount amount : {CAmount{100000}, CAmount{2500000}, CAmount{100000000}, CAmount{10000000000}}) {
                CTxDestination dest;
                std::string error;
                if (!w.GetNewDestination(type, "", dest, error)) std::abort();
                s->own.push_back(dest);
                CMutableTransaction mtx;
                // The counter gives each funding transaction its own made-up input. uint256S reads
                // the digits as hexadecimal, so 10 becomes 0x10, still distinct from 1 to 9.
                mtx.vin.emplace_back(COutPoint(uint256S(std::to_string(++n)), 0));
                mtx.vout.emplace_back(amount, GetScriptForDestination(dest));
                const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
                const CWalletTx::Confirmation confirm(CWalletTx::CONFIRMED, height, w.m_last_block_processed, 1);
                if (w.AddToWallet(tx, std::nullopt, confirm) == nullptr) std::abort();
                s->coins.emplace_back(tx->GetHash(), 0);
            }
        }
        s->own_stealth = w.GetMWWallet()->GetKeychain()->GetStealthAddress(2);
        return s;
    }();
    return *setup;
}

CScript ConsumeScript(FuzzedDataProvider& provider, const Setup& s)
{
    switch (provider.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return GetScriptForDestination(s.own[provider.ConsumeIntegralInRange<size_t>(0, s.own.size() - 1)]);
    // The longest case, 80 bytes, gives a script of 83: OP_RETURN, OP_PUSHDATA1, a length byte and
    // the data.
    case 1: return CScript() << OP_RETURN << provider.ConsumeBytes<unsigned char>(provider.ConsumeIntegralInRange(0, 80));
    case 2: {
        // A witness program of any version and length.
        CScript script;
        script << CScript::EncodeOP_N(provider.ConsumeIntegralInRange(0, 16));
        script << provider.ConsumeBytes<unsigned char>(provider.ConsumeIntegralInRange(2, 40));
        return script;
    }
    case 3: {
        const std::vector<unsigned char> bytes = provider.ConsumeBytes<unsigned char>(provider.ConsumeIntegralInRange(0, 120));
        return CScript(bytes.begin(), bytes.end());
    }
    default: {
        std::vector<unsigned char> hash = provider.ConsumeBytes<unsigned char>(20);
        // ConsumeBytes returns fewer bytes when the input runs short; padding with zeros gives
        // uint160 the exact 20 it needs.
        hash.resize(20);
        return GetScriptForDestination(WitnessV0KeyHash(uint160(hash)));
    }
    }
}

// The ranges widen from case to case. Up to 20000000000 (200 coins) is within the wallet's
// 303.078, so case 1 can often be funded, while the last case also yields negative amounts and
// ones above MAX_MONEY.
CAmount ConsumeAmount(FuzzedDataProvider& provider)
{
    switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return provider.ConsumeIntegralInRange<CAmount>(-1000, 1000000);
    case 1: return provider.ConsumeIntegralInRange<CAmount>(0, 20000000000);
    case 2: return provider.ConsumeIntegralInRange<CAmount>(0, MAX_MONEY);
    default: return provider.ConsumeIntegral<CAmount>();
    }
}

}  // namespace

// The order of the Consume calls is the input format: adding or moving one changes what saved
// inputs mean. Once the input is used up, each ranged draw returns its lower bound and each bool
// is false.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup& s = GetSetup();
    CWallet& wallet = *s.wallet;
    FuzzedDataProvider provider(data, size);

    std::vector<CRecipient> recipients;
    const int count = provider.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
        CRecipient recipient;
        if (provider.ConsumeIntegralInRange(0, 5) == 0) {
            recipient.receiver = provider.ConsumeBool() ? s.own_stealth : StealthAddress::Random();
        } else {
            recipient.receiver = ConsumeScript(provider, s);
        }
        recipient.nAmount = ConsumeAmount(provider);
        recipient.fSubtractFeeFromAmount = provider.ConsumeBool();
        recipients.push_back(std::move(recipient));
    }

    CCoinControl cc;
    if (provider.ConsumeBool()) cc.m_feerate = CFeeRate(provider.ConsumeIntegralInRange<CAmount>(0, 2000000));
    cc.fOverrideFeeRate = provider.ConsumeBool();
    if (provider.ConsumeBool()) cc.m_confirm_target = provider.ConsumeIntegralInRange<unsigned int>(0, 1100);
    if (provider.ConsumeBool()) cc.m_signal_bip125_rbf = provider.ConsumeBool();
    if (provider.ConsumeBool()) {
        // Values above 3 are not reached unless this bound and those of the two wallet defaults
        // below are raised.
        cc.m_change_type = static_cast<OutputType>(provider.ConsumeIntegralInRange<int>(0, 3));
    }
    switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: break;
    case 1: cc.destChange = s.own[provider.ConsumeIntegralInRange<size_t>(0, s.own.size() - 1)]; break;
    case 2: cc.destChange = StealthAddress::Random(); break;
    default: cc.destChange = WitnessV0KeyHash(uint160(std::vector<unsigned char>(20, 3))); break;
    }
    for (const COutPoint& coin : s.coins) {
        // About one coin in eight is selected, but an input that has run out draws 0 each time and
        // selects all the remaining coins.
        if (provider.ConsumeIntegralInRange(0, 7) == 0) cc.Select(coin);
    }
    if (provider.ConsumeBool()) cc.Select(COutPoint(GetRandHash(), 0));  // not the wallet's
    cc.fAllowOtherInputs = provider.ConsumeBool();
    cc.m_avoid_partial_spends = provider.ConsumeBool();
    cc.fAllowWatchOnly = provider.ConsumeBool();
    cc.fPegIn = provider.ConsumeBool();
    cc.fPegOut = provider.ConsumeBool();
    // Without the reset, a type set by an earlier input would survive here, and an input replayed
    // alone could behave differently.
    wallet.m_default_change_type.reset();
    if (provider.ConsumeBool()) {
        wallet.m_default_change_type = static_cast<OutputType>(provider.ConsumeIntegralInRange<int>(0, 3));
    }
    wallet.m_default_address_type = static_cast<OutputType>(provider.ConsumeIntegralInRange<int>(0, 3));
    wallet.m_max_aps_fee = provider.ConsumeIntegralInRange<CAmount>(-1, 100000);

    // Both a request and a result: CreateTransaction may overwrite it. With four recipients, 4 is
    // the slot after the last; with fewer, the request can lie past the end.
    int change_pos = provider.ConsumeIntegralInRange(-1, 4);
    const bool sign = provider.ConsumeBool();

    CTransactionRef tx;
    // Starts out of range, so a success that leaves the fee unset fails the check below.
    CAmount fee = -1;
    bilingual_str error;
    FeeCalculation fee_calc;
    if (!wallet.CreateTransaction(recipients, tx, fee, change_pos, error, cc, fee_calc, sign)) {
        assert(!error.original.empty());
        return 0;
    }

    assert(tx != nullptr);
    assert(fee >= 0 && MoneyRange(fee));
    TxValidationState state;
    assert(CheckTransaction(*tx, state));
    // The test for -1 has to come first: cast to size_t it becomes the largest value and would
    // fail the comparison, though it is the valid answer for no change output.
    assert(change_pos == -1 || static_cast<size_t>(change_pos) < tx->vout.size());
    for (const CTxOut& out : tx->vout) {
        // Checked one way only: an extension-block part without a peg-in output passes.
        if (IsPegInOutput(CTxOutput(COutPoint(), out))) assert(tx->HasZODETx());
    }
    return 0;
}
