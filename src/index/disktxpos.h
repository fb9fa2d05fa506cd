// Where a confirmed transaction lies in the block files: the position of its
// block's record payload (which starts with the 80-byte header) and the
// number of bytes from the end of that header to the transaction's first
// byte.
//
// Stored form: VARINT nFile (non-negative signed), VARINT nPos,
// VARINT nTxOffset.
//
// Thread safety: a value type.
#ifndef QRV_INDEX_DISKTXPOS_H_
#define QRV_INDEX_DISKTXPOS_H_

#include <flatfile.h>
#include <serialize.h>

struct CDiskTxPos : public FlatFilePos {
    unsigned int nTxOffset{0};  //!< bytes after the block header

    SERIALIZE_METHODS(CDiskTxPos, obj)
    {
        READWRITEAS(FlatFilePos, obj);
        READWRITE(VARINT(obj.nTxOffset));
    }

    CDiskTxPos(const FlatFilePos& blockIn, unsigned int nTxOffsetIn)
        : FlatFilePos(blockIn.nFile, blockIn.nPos), nTxOffset(nTxOffsetIn)
    {
    }

    /** The null position: file -1, offsets 0. */
    CDiskTxPos() = default;

    void SetNull()
    {
        FlatFilePos::SetNull();
        nTxOffset = 0;
    }
};

#endif  // QRV_INDEX_DISKTXPOS_H_
