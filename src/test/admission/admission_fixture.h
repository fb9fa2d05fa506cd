// A chain fixture for admission, replacement, the pool file, broadcast and
// block assembly: a regtest chain with mature coins of the fixture's key,
// signed P2WPKH spends with chosen sequences, and one call to submit a
// transaction to the pool and read the verdict.
//
// A chain whose next block is the first with an extension block is made
// once per process and copied for each test that needs it.
#ifndef QRV_TEST_ADMISSION_ADMISSION_FIXTURE_H_
#define QRV_TEST_ADMISSION_ADMISSION_FIXTURE_H_

#include <amount.h>
#include <consensus/validation.h>
#include <primitives/transaction.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>

#include <gtest/gtest.h>

#include <list>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace admission_test {

/** What one admission attempt reported. */
struct Verdict {
    bool accepted{false};
    TxValidationState state;
    CAmount fee{-1};
    std::list<CTransactionRef> replaced;
};

class AdmissionFixture
{
public:
    explicit AdmissionFixture(test::ChainFixture::Options options = {});
    ~AdmissionFixture();

    test::ChainFixture& Chain() { return *m_chain; }
    CTxMemPool& Pool();

    /** Mines enough blocks that the first coinbase (the whole supply) is
     *  mature, unless the chain already has them. */
    void MakeCoinsMature();

    /** `count` confirmed outputs of `amount` to the key. */
    std::vector<test::SpendableOutput> Coins(int count, CAmount amount);

    /** A signed version-2 spend of `inputs` (outputs of the key) with every
     *  input's sequence `sequence`. */
    CTransactionRef Spend(const std::vector<test::SpendableOutput>& inputs, const std::vector<CTxOut>& outputs,
                          uint32_t sequence = CTxIn::SEQUENCE_FINAL) const;

    /** A spend of one input to one output of the key paying `fee`. */
    CTransactionRef Pay(const test::SpendableOutput& input, CAmount fee, uint32_t sequence = CTxIn::SEQUENCE_FINAL) const;

    /** Output `n` of `tx`, spendable by the key when it pays the key. */
    static test::SpendableOutput Output(const CTransactionRef& tx, uint32_t n = 0);

    /** Submits `tx` to the pool under cs_main. */
    Verdict Accept(const CTransactionRef& tx, bool test_accept = false, bool bypass_limits = false);

    /** Whether the pool holds `tx`. */
    bool InPool(const CTransactionRef& tx);

    /** A peg-in of `amount` (kernel fee `fee`) from the key's largest mature
     *  coin to `keys`, the rest back to the key. */
    zode_test::ZodeTx PegIn(zode_test::SeedKeychain& keys, CAmount amount, CAmount fee);

    /** Fills in the template's merkle root, solves it and submits it as the
     *  mining commands do; the state validation reported. */
    BlockValidationState Submit(CBlock& block);

private:
    std::unique_ptr<test::ChainFixture> m_chain;
};

}  // namespace admission_test

#endif  // QRV_TEST_ADMISSION_ADMISSION_FIXTURE_H_
