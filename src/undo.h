// Block undo records: the coins that a block's transactions spent, in the
// compact coin form, and the extension block's own undo record, so that
// disconnecting the block can put everything back exactly.
//
// Thread safety: plain values owned by the code that reads or writes them.
#ifndef QRV_UNDO_H_
#define QRV_UNDO_H_

#include <coins.h>
#include <compressor.h>
#include <consensus/consensus.h>
#include <mw/models/block/BlockUndo.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <version.h>

#include <memory>
#include <vector>

/** Formatter for undo information for a CTxIn
 *
 *  The coin is written as the VarInt of nHeight * 2 + fCoinBase, then, for
 *  nHeight > 0, a VarInt that carries the peg-out flag in its lowest bit,
 *  then the output in its compressed form.
 *
 *  The middle VarInt used to be a placeholder that was always written as 0
 *  and ignored on reading. Dropping the peg-out flag there made a peg-out
 *  coin restored by a reorganisation spendable before its maturity on this
 *  node only, a consensus split; the flag now travels in that byte. Records
 *  written before hold 0 there and read exactly as they did (no flag), and
 *  the byte count is unchanged, so stored sizes still match.
 */
struct TxInUndoFormatter
{
    template<typename Stream>
    void Ser(Stream &s, const Coin& txout) {
        ::Serialize(s, VARINT(txout.nHeight * uint32_t{2} + txout.fCoinBase ));
        if (txout.nHeight > 0) {
            const unsigned int flags = txout.fPegout ? 1 : 0;
            ::Serialize(s, VARINT(flags));
        }
        ::Serialize(s, Using<TxOutCompression>(txout.out));
    }

    template<typename Stream>
    void Unser(Stream &s, Coin& txout) {
        uint32_t nCode = 0;
        ::Unserialize(s, VARINT(nCode));
        txout.nHeight = nCode >> 1;
        txout.fCoinBase = nCode & 1;
        txout.fPegout = false;
        if (txout.nHeight > 0) {
            // Any value was accepted here before; only the lowest bit means
            // something now.
            unsigned int nFlags = 0;
            ::Unserialize(s, VARINT(nFlags));
            txout.fPegout = (nFlags & 1) != 0;
        }
        ::Unserialize(s, Using<TxOutCompression>(txout.out));
    }
};

/** Undo information for a CTransaction */
class CTxUndo
{
public:
    // undo information for all txins
    std::vector<Coin> vprevout;

    SERIALIZE_METHODS(CTxUndo, obj) { READWRITE(Using<VectorFormatter<TxInUndoFormatter>>(obj.vprevout)); }
};

/** Undo information for a CBlock */
class CBlockUndo
{
public:
    std::vector<CTxUndo> vtxundo; // for all but the coinbase
    mw::BlockUndo::CPtr mwundo;

    /** Writes the record: the transaction part, then the extension-block
     *  undo record when there is one (no presence byte of its own). */
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, vtxundo);
        if (mwundo) {
            ::Serialize(s, *mwundo);
        }
    }
};

/** Reads a record of `num_bytes` bytes into a fresh CBlockUndo. Whether the
 *  extension-block part follows is decided by comparing `num_bytes` with the
 *  encoded size of the transaction part just read. Stream errors propagate. */
template <typename Stream>
void UnserializeBlockUndo(CBlockUndo& blockundo, Stream& s, const unsigned int num_bytes)
{
    s >> blockundo.vtxundo;

    CSizeComputer sz(0);
    sz << blockundo;
    if (num_bytes > sz.size()) {
        blockundo.mwundo = std::make_shared<const mw::BlockUndo>(deserialize, s);
    }
}

#endif  // QRV_UNDO_H_
