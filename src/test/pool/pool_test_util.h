// Builders shared by the memory-pool tests: transparent transactions with
// chosen inputs and outputs, pool entries with chosen fees and times, and
// extension-block transactions made with the library's creation functions
// (outputs to a test wallet's stealth address, inputs that wallet can sign,
// kernels with fees, peg-ins and peg-outs).
//
// The pool checks no signatures or sums, so the extension-block transactions
// are not balanced; their ids, kernels, outputs and weights are real.
#ifndef QRV_TEST_POOL_POOL_TEST_UTIL_H_
#define QRV_TEST_POOL_POOL_TEST_UTIL_H_

#include <amount.h>
#include <consensus/consensus.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/Keys.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/StealthAddress.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <txmempool.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <vector>

namespace pool_test {

/** A script anyone can spend, 1 byte long. */
inline CScript TrueScript() { return CScript() << OP_TRUE; }

/** A pay-to-witness-key-hash script of 22 bytes. */
inline CScript P2WPKH(uint8_t fill = 0x11)
{
    return CScript() << OP_0 << std::vector<unsigned char>(20, fill);
}

/** A transaction spending `inputs` into outputs of `values` to `script`. */
inline CMutableTransaction MakeTx(const std::vector<COutPoint>& inputs, const std::vector<CAmount>& values,
                                  const CScript& script = TrueScript())
{
    CMutableTransaction tx;
    tx.nVersion = 2;
    for (const COutPoint& prevout : inputs) {
        tx.vin.emplace_back(prevout);
        tx.vin.back().scriptSig = CScript() << OP_11;
    }
    for (const CAmount value : values) tx.vout.emplace_back(value, script);
    return tx;
}

/** An outpoint of a transaction that is not in any pool. */
inline COutPoint ChainOutpoint(uint8_t n)
{
    uint256 hash;
    *hash.begin() = n;
    *(hash.begin() + 1) = 0xcc;
    return COutPoint(hash, 0);
}

/** Builds pool entries with chosen fields. */
struct EntryBuilder {
    CAmount fee{0};
    int64_t time{0};
    unsigned int height{1};
    bool spends_coinbase{false};
    int64_t sigops{0};
    LockPoints lp;

    EntryBuilder& Fee(CAmount f) { fee = f; return *this; }
    EntryBuilder& Time(int64_t t) { time = t; return *this; }
    EntryBuilder& Height(unsigned int h) { height = h; return *this; }
    EntryBuilder& SpendsCoinbase(bool s) { spends_coinbase = s; return *this; }
    EntryBuilder& SigOps(int64_t s) { sigops = s; return *this; }

    CTxMemPoolEntry FromTx(const CMutableTransaction& tx) const { return FromTx(MakeTransactionRef(tx)); }
    CTxMemPoolEntry FromTx(const CTransactionRef& tx) const
    {
        return CTxMemPoolEntry(tx, fee, time, height, spends_coinbase, sigops, lp);
    }
};

/** A receiver of extension-block outputs that can spend what it receives. */
struct ZodeWallet {
    SecretKey scan;
    SecretKey spend;
    StealthAddress addr;

    ZodeWallet() : scan(SecretKey::Random()), spend(SecretKey::Random())
    {
        const PublicKey spend_pub = PublicKey::From(spend);
        addr = StealthAddress(spend_pub.Mul(scan), spend_pub);
    }

    /** A new output paying `value` to this wallet. */
    Output Pay(uint64_t value) const
    {
        BlindingFactor raw_blind;
        return Output::Create(&raw_blind, SecretKey::Random(), addr, value);
    }

    /** The key that spends `output`: the spend secret times the output's
     *  key factor, derived from the scan secret and the key-exchange key. */
    SecretKey SpendKey(const Output& output) const
    {
        const PublicKey shared = output.Ke().Mul(scan);
        const SecretKey t(Hasher(EHashTag::DERIVE).Append(shared).hash());
        const SecretKey out_factor(Hashed(EHashTag::OUT_KEY, t));
        return SecretKeys::From(spend).Mul(out_factor).Total();
    }

    /** A signed input spending `output`, matching its commitment and key. */
    Input Spend(const Output& output) const
    {
        return Input::Create(output.GetOutputID(), output.GetCommitment(), SecretKey::Random(), SpendKey(output));
    }
};

/** What an extension-block part holds. */
struct ZodeParts {
    std::vector<Input> inputs;
    std::vector<Output> outputs;
    CAmount fee{0};
    boost::optional<CAmount> pegin;
    std::vector<PegOutCoin> pegouts;
};

/** One kernel with the given fields, signed with a random blind. */
inline Kernel MakeKernel(CAmount fee, const boost::optional<CAmount>& pegin = boost::none,
                         const std::vector<PegOutCoin>& pegouts = {})
{
    return Kernel::Create(BlindingFactor::Random(), boost::none, fee, pegin, pegouts, boost::none);
}

/** An extension-block transaction of `parts` with one kernel. */
inline mw::Transaction::CPtr MakeZodeTx(const ZodeParts& parts)
{
    return mw::Transaction::Create(BlindingFactor::Random(), BlindingFactor::Random(), parts.inputs, parts.outputs,
                                   {MakeKernel(parts.fee, parts.pegin, parts.pegouts)});
}

/** A transaction that lives only in the extension block. */
inline CTransactionRef MakeZodeOnlyTx(const ZodeParts& parts)
{
    CMutableTransaction tx;
    tx.nVersion = 2;
    tx.zode_tx = ZODE::Tx(MakeZodeTx(parts));
    return MakeTransactionRef(std::move(tx));
}

}  // namespace pool_test

#endif  // QRV_TEST_POOL_POOL_TEST_UTIL_H_
