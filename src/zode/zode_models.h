// ZODE::Tx and ZODE::Block: the optional extension-block part of a
// transparent transaction or block, as a shared, possibly empty pointer.
//
// They answer what the node, memory pool, RPC and wallet ask of that part
// (ids, fees, peg-ins and peg-outs, weight) with a defined answer on an empty
// wrapper. Inside transparent records the part is one presence byte, 1 and
// the object or 0; reading takes the object only for a byte of exactly 1.
//
// Thread safety: read-only views; the pointee is immutable and shared.
#ifndef QRV_ZODE_ZODE_MODELS_H_
#define QRV_ZODE_ZODE_MODELS_H_

#include <amount.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <serialize.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ZODE {

struct Tx {
    mw::Transaction::CPtr m_transaction;

    Tx() = default;
    Tx(const mw::Transaction::CPtr& tx) : m_transaction(tx) {}

    bool IsNull() const { return m_transaction == nullptr; }
    void SetNull() { m_transaction.reset(); }

    std::set<mw::Hash> GetSpentIDs() const;
    std::set<mw::Hash> GetKernelIDs() const;
    std::set<mw::Hash> GetOutputIDs() const;
    std::vector<PegInCoin> GetPegIns() const;
    bool HasPegOut() const;
    std::vector<PegOutCoin> GetPegOuts() const;
    uint64_t GetZODEWeight() const;
    CAmount GetFee() const;
    int32_t GetLockHeight() const;
    // Copies the first output whose id is `output_id` into `output`.
    bool GetOutput(const mw::Hash& output_id, Output& output) const;
    // REQUIRES: !IsNull().
    std::string ToString() const { return m_transaction->Print(); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << WrapOptionalPtr(m_transaction);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_transaction.reset();
        s >> WrapOptionalPtr(m_transaction);
    }
};

struct Block {
    mw::Block::CPtr m_block;

    Block() = default;
    Block(const mw::Block::CPtr& block) : m_block(block) {}

    bool IsNull() const { return m_block == nullptr; }
    void SetNull() { m_block.reset(); }

    CAmount GetTotalFee() const { return IsNull() ? 0 : m_block->GetTotalFee(); }
    CAmount GetSupplyChange() const { return IsNull() ? 0 : m_block->GetSupplyChange(); }
    mw::Header::CPtr GetZODEHeader() const { return IsNull() ? nullptr : m_block->GetHeader(); }
    // REQUIRES: !IsNull().
    int32_t GetHeight() const { return m_block->GetHeight(); }
    // One entry per input, in input order (duplicates kept).
    std::vector<mw::Hash> GetSpentIDs() const;
    std::set<mw::Hash> GetKernelIDs() const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << WrapOptionalPtr(m_block);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_block.reset();
        s >> WrapOptionalPtr(m_block);
    }
};

}  // namespace ZODE

#endif  // QRV_ZODE_ZODE_MODELS_H_
