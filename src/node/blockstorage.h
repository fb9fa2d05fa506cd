// Block and undo files: blocks are appended, in the order they are
// accepted, to numbered block files ("blk00000.dat", ...) in the blocks
// directory; the undo data of a block (the coins it spent and its
// extension-block undo record), written when the block is connected, goes
// into the undo file of the same number ("rev00000.dat", ...). For each
// number the node keeps a CBlockFileInfo of blocks, bytes, heights and
// times, persisted in the block-tree database.
//
// Block record:  message start (4) | size N (4, little-endian) | block (N)
// Undo record:   message start (4) | size N (4) | undo (N) | checksum (32)
// The checksum is the double SHA-256 of the parent block's hash followed by
// the N undo bytes. A position (FlatFilePos) names the first payload byte.
//
// Thread safety: cs_LastBlockFile guards the file table (vinfoBlockFile,
// nLastBlockFile, setDirtyFileInfo) and is taken after cs_main. Storing a
// block and writing undo data run under cs_main, held by their callers. The
// readers by position take no lock (each opens its own file handle); the
// readers by index entry hold cs_main only to copy the position.
#ifndef QRV_NODE_BLOCKSTORAGE_H_
#define QRV_NODE_BLOCKSTORAGE_H_

#include <chainparams.h>
#include <flatfile.h>
#include <serialize.h>
#include <sync.h>
#include <validation.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class BlockValidationState;
class CBlock;
class CBlockIndex;
class CBlockUndo;
namespace Consensus {
struct Params;
}

/** A block file is left for the next number when a record would bring its
 *  used size to this value or beyond (128 MiB). */
static constexpr unsigned int MAX_BLOCKFILE_SIZE = 0x8000000;
/** Block files grow in steps of this many bytes (16 MiB). */
static constexpr unsigned int BLOCKFILE_CHUNK_SIZE = 0x1000000;
/** Undo files grow in steps of this many bytes (1 MiB). */
static constexpr unsigned int UNDOFILE_CHUNK_SIZE = 0x100000;
/** Message start and payload size in front of every block and undo record. */
static constexpr unsigned int STORAGE_HEADER_BYTES = 8;
/** Header and the checksum behind an undo payload. */
static constexpr unsigned int UNDO_DATA_DISK_OVERHEAD = STORAGE_HEADER_BYTES + 32;

/** What one block file and its undo file hold. Stored form: seven VARINTs
 *  in field order. */
class CBlockFileInfo
{
public:
    unsigned int nBlocks;      //!< number of blocks stored in the file
    unsigned int nSize;        //!< bytes used in the block file
    unsigned int nUndoSize;    //!< bytes used in the undo file
    unsigned int nHeightFirst; //!< lowest height of a block in the file
    unsigned int nHeightLast;  //!< highest height of a block in the file
    uint64_t nTimeFirst;       //!< earliest time of a block in the file
    uint64_t nTimeLast;        //!< latest time of a block in the file

    SERIALIZE_METHODS(CBlockFileInfo, obj)
    {
        READWRITE(VARINT(obj.nBlocks));
        READWRITE(VARINT(obj.nSize));
        READWRITE(VARINT(obj.nUndoSize));
        READWRITE(VARINT(obj.nHeightFirst));
        READWRITE(VARINT(obj.nHeightLast));
        READWRITE(VARINT(obj.nTimeFirst));
        READWRITE(VARINT(obj.nTimeLast));
    }

    void SetNull()
    {
        nBlocks = 0;
        nSize = 0;
        nUndoSize = 0;
        nHeightFirst = 0;
        nHeightLast = 0;
        nTimeFirst = 0;
        nTimeLast = 0;
    }

    CBlockFileInfo() { SetNull(); }

    /** "CBlockFileInfo(blocks=%u, size=%u, heights=%u...%u, time=%s...%s)". */
    std::string ToString() const;

    /** Counts one more block of height `nHeightIn` and time `nTimeIn`. */
    void AddBlock(unsigned int nHeightIn, uint64_t nTimeIn)
    {
        if (nBlocks == 0 || nHeightFirst > nHeightIn) nHeightFirst = nHeightIn;
        if (nBlocks == 0 || nTimeFirst > nTimeIn) nTimeFirst = nTimeIn;
        nBlocks++;
        if (nHeightIn > nHeightLast) nHeightLast = nHeightIn;
        if (nTimeIn > nTimeLast) nTimeLast = nTimeIn;
    }
};

// The file table. Start-up loading fills it from the block-tree database,
// flushing writes the dirty entries back, pruning resets removed files, and
// unloading the block index empties it.
extern RecursiveMutex cs_LastBlockFile;
/** One entry per file number, up to the highest number used. */
extern std::vector<CBlockFileInfo> vinfoBlockFile GUARDED_BY(cs_LastBlockFile);
/** The number of the block file being filled. */
extern int nLastBlockFile GUARDED_BY(cs_LastBlockFile);
/** Numbers of the files whose information changed since it was written. */
extern std::set<int> setDirtyFileInfo GUARDED_BY(cs_LastBlockFile);
/** Set when a chunk was added to a file while pruning is on; flushing reads
 *  and clears it. */
extern bool fCheckForPruning GUARDED_BY(cs_LastBlockFile);

/** The block files: prefix "blk", 16 MiB chunks, in the blocks directory. */
FlatFileSeq BlockFileSeq();
/** The undo files: prefix "rev", 1 MiB chunks, in the blocks directory. */
FlatFileSeq UndoFileSeq();

/** The block file of `pos`, positioned at its offset; null when it cannot be
 *  opened. The caller closes it. */
FILE* OpenBlockFile(const FlatFilePos& pos, bool fReadOnly = false);
/** The same over the undo files. */
FILE* OpenUndoFile(const FlatFilePos& pos, bool fReadOnly = false);
/** The path of the block file that holds `pos`. */
fs::path GetBlockPosFilename(const FlatFilePos& pos);

/**
 * Stores `block` at height `nHeight`: chooses its place (the file being
 * filled, or the next one when it would not fit), grows the file ahead of
 * the write and writes the record. With `dbp` the block is already at that
 * position (a reindex) and only the file table is updated. Returns the
 * payload position; the null position on failure, after AbortNode for a
 * failed write, a full disk or a file left behind that could not be synced.
 * Without `dbp` nothing is stored while a reindex reads the block files
 * (fReindex), nor while block records past the block index wait to be read
 * (NoteBlockRecordsPastIndex): the file table does not cover the records
 * not read yet.
 */
FlatFilePos SaveBlockToDisk(const CBlock& block, int nHeight, const CChainParams& chainparams,
                            const FlatFilePos* dbp) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/**
 * Writes the undo data of the block of `pindex` to the undo file of the
 * block's number, records its position in `pindex` (BLOCK_HAVE_UNDO) and
 * marks the entry dirty. True at once when the entry has undo data already.
 * False when the write failed, or the sync that finalizes the undo file of a
 * file left behind (`state` then holds the error).
 */
bool WriteUndoDataForBlock(const CBlockUndo& blockundo, BlockValidationState& state, CBlockIndex* pindex,
                           const CChainParams& chainparams) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** Reads the block whose payload starts at `pos` and checks its proof of
 *  work (and its signet solution on signet). False, with one "ERROR: " line,
 *  on any fault; never throws. `damaged`, when given, tells bytes that are
 *  no block (they do not parse, or fail the proof of work) from a block
 *  file that could not be opened. */
bool ReadBlockFromDisk(CBlock& block, const FlatFilePos& pos, const Consensus::Params& consensusParams,
                       bool* damaged = nullptr);
/** As above for the block of `pindex`, whose hash it must have (bytes of
 *  another block are damage too). */
bool ReadBlockFromDisk(CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams,
                       bool* damaged = nullptr);

/** The stored payload bytes of the block at `pos`, unparsed; the record's
 *  message start must be `message_start` and its size at most MAX_SIZE.
 *  False, with one "ERROR: " line, on any fault. */
bool ReadRawBlockFromDisk(std::vector<uint8_t>& block, const FlatFilePos& pos,
                          const CChainParams::MessageStartChars& message_start);
bool ReadRawBlockFromDisk(std::vector<uint8_t>& block, const CBlockIndex* pindex,
                          const CChainParams::MessageStartChars& message_start);

/** Reads the block of `pindex` to serve it (to a peer, over REST or RPC):
 *  as ReadBlockFromDisk, and the block must match its header
 *  (CheckStoredBlock). A block that does not is logged as a damaged block
 *  file, with the advice to reindex, and must never be served. False on any
 *  fault; `corrupted`, when given, tells the mismatch from a failed read. */
bool ReadBlockForServing(CBlock& block, const CBlockIndex* pindex, const Consensus::Params& params,
                         bool* corrupted = nullptr);
/** The stored payload of the block of `pindex`, to be sent unchanged, once
 *  it parsed to exactly that block and matched its header as above. */
bool ReadRawBlockForServing(std::vector<uint8_t>& raw, const CBlockIndex* pindex, const CChainParams& chainparams);

/** Reads and verifies (checksum) the undo data of the block of `pindex`.
 *  False, with one "ERROR: " line, on any fault. */
bool UndoReadFromDisk(CBlockUndo& blockundo, const CBlockIndex* pindex);

/** Syncs the block file being filled; with `fFinalize` first cuts it to its
 *  used size. Its undo file is synced too, and cut with `finalize_undo`,
 *  unless only the block file is being finalized. False when a file could
 *  not be synced (the node is then stopping): what points into the file must
 *  not be written. */
bool FlushBlockFile(bool fFinalize = false, bool finalize_undo = false);
/** Syncs the undo file `block_file`; with `finalize` first cuts it to its
 *  used size. False when it could not be synced. */
bool FlushUndoFile(int block_file, bool finalize = false);
/** Syncs what a block index write may point into: the block file being
 *  filled and its undo file (FlushBlockFile), and the block and undo files
 *  of every other number written since the file table was last written
 *  (setDirtyFileInfo), such as the undo file of a file left behind whose
 *  blocks are still being connected. False when a file could not be synced
 *  (the node is then stopping): the index must not be written. */
bool FlushDirtyBlockFiles() EXCLUSIVE_LOCKS_REQUIRED(cs_LastBlockFile);

/**
 * Where the block files hold records past the ends the file table gives
 * them: for the file being filled and each later file on disk, its recorded
 * end (0 for a file the table has no entry for) when a block record's header
 * (`message_start` and a size a block can have) begins there. Such records
 * are blocks stored after the block index was last written (a stop without
 * a flush during the initial download) or whose records the index lost (its
 * log cut short, which the database takes for a write a crash cut off).
 */
std::vector<FlatFilePos> FindBlockRecordsPastIndex(const CChainParams::MessageStartChars& message_start);
/** Notes the positions of FindBlockRecordsPastIndex to be read: until they
 *  are forgotten no new block is stored (SaveBlockToDisk), as it would go
 *  over them. */
void NoteBlockRecordsPastIndex(std::vector<FlatFilePos> positions);
/** The positions noted and not yet forgotten. */
std::vector<FlatFilePos> BlockRecordsPastIndex();
/** Forgets the positions noted: they were read, or the index is unloaded. */
void ForgetBlockRecordsPastIndex();

/** The information of file `n`. Throws std::out_of_range when there is no
 *  entry `n`. */
CBlockFileInfo* GetBlockFileInfo(size_t n);

/** The bytes that block and undo records occupy in all files. */
uint64_t CalculateCurrentUsage();

#endif  // QRV_NODE_BLOCKSTORAGE_H_
