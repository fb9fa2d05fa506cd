#include <test/admission/admission_fixture.h>

#include <consensus/consensus.h>
#include <consensus/merkle.h>
#include <fs.h>
#include <random.h>
#include <script/sign.h>
#include <tinyformat.h>
#include <util/time.h>
#include <txmempool.h>
#include <validation.h>

#include <unistd.h>

#include <map>
#include <stdexcept>

namespace admission_test {

AdmissionFixture::AdmissionFixture(test::ChainFixture::Options options)
    : m_chain(std::make_unique<test::ChainFixture>(std::move(options)))
{
}

AdmissionFixture::~AdmissionFixture() = default;

CTxMemPool& AdmissionFixture::Pool() { return m_chain->Mempool(); }

void AdmissionFixture::MakeCoinsMature()
{
    if (m_chain->Height() < COINBASE_MATURITY + 1) m_chain->MineBlocks(COINBASE_MATURITY + 1 - m_chain->Height());
}

std::vector<test::SpendableOutput> AdmissionFixture::Coins(int count, CAmount amount)
{
    MakeCoinsMature();
    return m_chain->FanOut(count, amount);
}

CTransactionRef AdmissionFixture::Spend(const std::vector<test::SpendableOutput>& inputs,
                                        const std::vector<CTxOut>& outputs, uint32_t sequence) const
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    std::map<COutPoint, Coin> coins;
    for (const test::SpendableOutput& input : inputs) {
        mtx.vin.emplace_back(input.outpoint, CScript(), sequence);
        coins.emplace(input.outpoint, Coin(input.txout, 1, false));
    }
    mtx.vout = outputs;
    std::map<int, std::string> errors;
    if (!SignTransaction(mtx, &m_chain->Keystore(), coins, SIGHASH_ALL, errors)) {
        throw std::runtime_error("cannot sign the test transaction");
    }
    return MakeTransactionRef(std::move(mtx));
}

CTransactionRef AdmissionFixture::Pay(const test::SpendableOutput& input, CAmount fee, uint32_t sequence) const
{
    return Spend({input}, {CTxOut(input.txout.nValue - fee, m_chain->Script())}, sequence);
}

test::SpendableOutput AdmissionFixture::Output(const CTransactionRef& tx, uint32_t n)
{
    return {COutPoint(tx->GetHash(), n), tx->vout.at(n)};
}

Verdict AdmissionFixture::Accept(const CTransactionRef& tx, bool test_accept, bool bypass_limits)
{
    Verdict verdict;
    LOCK(cs_main);
    verdict.accepted = AcceptToMemoryPool(Pool(), verdict.state, tx, &verdict.replaced, bypass_limits, test_accept,
                                          &verdict.fee);
    return verdict;
}

bool AdmissionFixture::InPool(const CTransactionRef& tx) { return Pool().exists(tx->GetHash()); }

zode_test::ZodeTx AdmissionFixture::PegIn(zode_test::SeedKeychain& keys, CAmount amount, CAmount fee)
{
    const std::vector<test::SpendableOutput> coins = m_chain->SpendableOutputs();
    if (coins.empty()) throw std::runtime_error("no mature coin for a peg-in");
    const test::SpendableOutput coin = *std::max_element(coins.begin(), coins.end(), [](const auto& a, const auto& b) {
        return a.txout.nValue < b.txout.nValue;
    });
    zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey, m_chain->Key()};
    return zode_test::MakePegIn({input}, amount, fee, keys, m_chain->Script());
}

BlockValidationState AdmissionFixture::Submit(CBlock& block)
{
    block.hashMerkleRoot = BlockMerkleRoot(block);
    test::ChainFixture::Solve(block);
    SetMockTime(std::max<int64_t>(GetMockTime(), block.GetBlockTime()));
    return m_chain->Submit(block);
}

}  // namespace admission_test
