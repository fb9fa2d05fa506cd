// Helpers shared by the consensus tests: byte strings of serialized objects,
// extension-block transactions built from dummy parts (nothing here checks
// signatures or commitments), and block index chains.
#ifndef QRV_TEST_CONSENSUS_CONSENSUS_TEST_UTIL_H_
#define QRV_TEST_CONSENSUS_CONSENSUS_TEST_UTIL_H_

#include <chain.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Transaction.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <version.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace consensus_test {

// n bytes of `value`.
template <size_t N>
BigInt<N> Filled(uint8_t value)
{
    return BigInt<N>(std::vector<uint8_t>(N, value));
}

// The serialization of `obj` on a network stream with version `version`.
template <typename T>
std::vector<unsigned char> Ser(const T& obj, int version = PROTOCOL_VERSION)
{
    CDataStream ss(SER_NETWORK, version);
    ss << obj;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

template <typename T>
std::string SerHex(const T& obj, int version = PROTOCOL_VERSION)
{
    return HexStr(Ser(obj, version));
}

// Reads a transaction from hex on a stream with `version`.
inline CMutableTransaction ReadTx(const std::string& hex, int version = PROTOCOL_VERSION)
{
    CDataStream ss(ParseHex(hex), SER_NETWORK, version);
    CMutableTransaction tx;
    ss >> tx;
    return tx;
}

// What one dummy kernel carries; unset fields leave the feature bit clear.
struct KernelParts {
    boost::optional<CAmount> fee;
    boost::optional<CAmount> pegin;
    std::vector<PegOutCoin> pegouts;
    boost::optional<int32_t> lock_height;
    uint8_t tag{1};  // varies the excess so that kernels differ
};

inline Kernel MakeKernel(const KernelParts& parts)
{
    uint8_t features = 0;
    if (parts.fee) features |= Kernel::FEE_FEATURE_BIT;
    if (parts.pegin) features |= Kernel::PEGIN_FEATURE_BIT;
    if (!parts.pegouts.empty()) features |= Kernel::PEGOUT_FEATURE_BIT;
    if (parts.lock_height) features |= Kernel::HEIGHT_LOCK_FEATURE_BIT;
    return Kernel(features, parts.fee, parts.pegin, parts.pegouts, parts.lock_height, boost::none, {},
                  Commitment(Filled<33>(parts.tag)), Signature(Filled<64>(parts.tag)));
}

// An extension-block input spending output `output_id`, with the given
// commitment and output key bytes.
inline Input MakeInput(uint8_t output_id, uint8_t commit, uint8_t pubkey)
{
    return Input(0, Filled<32>(output_id), Commitment(Filled<33>(commit)), PublicKey(Filled<33>(0x02)),
                 PublicKey(Filled<33>(pubkey)), Signature(Filled<64>(0x05)));
}

// An extension-block output with the given commitment and receiver key.
inline Output MakeOutput(uint8_t commit, uint8_t receiver)
{
    return Output(Commitment(Filled<33>(commit)), PublicKey(Filled<33>(0x03)), PublicKey(Filled<33>(receiver)),
                  OutputMessage(), std::make_shared<const RangeProof>(), Signature(Filled<64>(0x06)));
}

inline mw::Transaction::CPtr MakeZodeTx(const std::vector<KernelParts>& kernels, std::vector<Input> inputs = {},
                                        std::vector<Output> outputs = {})
{
    std::vector<Kernel> built;
    for (const KernelParts& parts : kernels) built.push_back(MakeKernel(parts));
    return mw::Transaction::Create(BlindingFactor(Filled<32>(0x11)), BlindingFactor(Filled<32>(0x22)),
                                   std::move(inputs), std::move(outputs), std::move(built));
}

// A transparent input spending (hash of `tag`, n) with a one-byte script.
inline CTxIn MakeTxIn(uint8_t tag, uint32_t n = 0)
{
    return CTxIn(COutPoint(uint256(tag), n), CScript() << OP_1);
}

inline CTxOut MakeTxOut(CAmount value)
{
    return CTxOut(value, CScript() << OP_TRUE);
}

// A chain of block index entries; entry i is at height i. Entries keep
// their hashes in `hashes` (phashBlock points there).
struct IndexChain {
    std::deque<CBlockIndex> entries;
    std::deque<uint256> hashes;

    // Appends an entry on top of `prev` (nullptr: a genesis) with time and
    // bits, builds its skip pointer and returns it.
    CBlockIndex* Add(CBlockIndex* prev, uint32_t time, uint32_t bits = 0x207fffff, int32_t version = 1)
    {
        entries.emplace_back();
        CBlockIndex& e = entries.back();
        e.pprev = prev;
        e.nHeight = prev ? prev->nHeight + 1 : 0;
        e.nTime = time;
        e.nBits = bits;
        e.nVersion = version;
        e.nTimeMax = prev ? std::max(prev->nTimeMax, time) : time;
        e.nChainWork = (prev ? prev->nChainWork : arith_uint256(0)) + GetBlockProof(e);
        hashes.push_back(ArithToUint256(arith_uint256(entries.size())));
        e.phashBlock = &hashes.back();
        e.BuildSkip();
        return &e;
    }
};

}  // namespace consensus_test

#endif  // QRV_TEST_CONSENSUS_CONSENSUS_TEST_UTIL_H_
