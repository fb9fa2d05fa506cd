#include <node/blockstorage.h>

#include <chain.h>
#include <clientversion.h>
#include <consensus/consensus.h>
#include <consensus/params.h>
#include <consensus/validation.h>
#include <crypto/common.h>
#include <hash.h>
#include <logging.h>
#include <pow.h>
#include <primitives/block.h>
#include <signet.h>
#include <streams.h>
#include <undo.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>
#include <version.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ios>
#include <limits>
#include <stdexcept>

namespace {
constexpr size_t MESSAGE_START_SIZE = sizeof(CChainParams::MessageStartChars);

// "Disk space is too low!", the directory whose file could not grow, the
// space free there and what the growth needed (the reserve and the whole
// chunks a block or undo record makes its file grow by), as the start-up
// check says it.
bilingual_str DiskSpaceLow(const fs::path& dir, const FlatFileShortage& shortage)
{
    const auto mib = [](uint64_t bytes) { return strprintf("%.1f MiB", bytes / 1048576.0); };
    return _("Disk space is too low!") + Untranslated(strprintf(" \"%s\" has %s free, at least %s needed", dir.string(),
                                                                mib(shortage.free_bytes), mib(shortage.needed_bytes)));
}
}  // namespace

RecursiveMutex cs_LastBlockFile;
std::vector<CBlockFileInfo> vinfoBlockFile;
int nLastBlockFile = 0;
std::set<int> setDirtyFileInfo;
bool fCheckForPruning = false;

namespace {
// Block records past the block index, noted at start-up until they are read.
std::vector<FlatFilePos> g_records_past_index GUARDED_BY(cs_LastBlockFile);
}  // namespace

std::string CBlockFileInfo::ToString() const
{
    return strprintf("CBlockFileInfo(blocks=%u, size=%u, heights=%u...%u, time=%s...%s)", nBlocks, nSize,
                     nHeightFirst, nHeightLast, FormatISO8601Date(nTimeFirst), FormatISO8601Date(nTimeLast));
}

FlatFileSeq BlockFileSeq() { return FlatFileSeq(GetBlocksDir(), "blk", BLOCKFILE_CHUNK_SIZE); }

FlatFileSeq UndoFileSeq() { return FlatFileSeq(GetBlocksDir(), "rev", UNDOFILE_CHUNK_SIZE); }

FILE* OpenBlockFile(const FlatFilePos& pos, bool fReadOnly) { return BlockFileSeq().Open(pos, fReadOnly); }

FILE* OpenUndoFile(const FlatFilePos& pos, bool fReadOnly) { return UndoFileSeq().Open(pos, fReadOnly); }

fs::path GetBlockPosFilename(const FlatFilePos& pos) { return BlockFileSeq().FileName(pos); }

CBlockFileInfo* GetBlockFileInfo(size_t n)
{
    LOCK(cs_LastBlockFile);
    return &vinfoBlockFile.at(n);
}

uint64_t CalculateCurrentUsage()
{
    LOCK(cs_LastBlockFile);
    uint64_t retval = 0;
    for (const CBlockFileInfo& file : vinfoBlockFile) {
        retval += file.nSize + file.nUndoSize;
    }
    return retval;
}

// ---------------------------------------------------------------------------
// Flushing

namespace {
/** Syncs block file `block_file` (AbortNode when it fails); with `finalize`
 *  first cuts it to its used size. */
bool FlushBlockFileNumber(int block_file, bool finalize) EXCLUSIVE_LOCKS_REQUIRED(cs_LastBlockFile)
{
    if (BlockFileSeq().Flush(FlatFilePos(block_file, vinfoBlockFile[block_file].nSize), finalize)) return true;
    return AbortNode("Flushing block file to disk failed. This is likely the result of an I/O error.");
}
}  // namespace

bool FlushUndoFile(int block_file, bool finalize)
{
    LOCK(cs_LastBlockFile);
    FlatFilePos undo_pos_old(block_file, vinfoBlockFile[block_file].nUndoSize);
    if (!UndoFileSeq().Flush(undo_pos_old, finalize)) {
        return AbortNode("Flushing undo file to disk failed. This is likely the result of an I/O error.");
    }
    return true;
}

bool FlushBlockFile(bool fFinalize, bool finalize_undo)
{
    LOCK(cs_LastBlockFile);
    bool ok = FlushBlockFileNumber(nLastBlockFile, fFinalize);
    // A block file finalized on its own keeps its undo file open for the
    // undo data still to come; WriteUndoDataForBlock finalizes it with the
    // undo record of the file's highest block.
    if (!fFinalize || finalize_undo) ok &= FlushUndoFile(nLastBlockFile, finalize_undo);
    return ok;
}

bool FlushDirtyBlockFiles()
{
    bool ok = FlushBlockFile();
    for (const int file : setDirtyFileInfo) {
        if (file == nLastBlockFile) continue;
        // A pruned file's information is all zero: there is nothing to sync,
        // and opening it would create it again.
        const CBlockFileInfo& info = vinfoBlockFile[file];
        if (info.nSize > 0) ok &= FlushBlockFileNumber(file, false);
        if (info.nUndoSize > 0) ok &= FlushUndoFile(file);
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

/** Serializes a record (message start, payload size, payload) into one
 *  buffer, so that it reaches the file in a single write. `reserve` is the
 *  buffer's expected size. */
template <typename T>
std::vector<unsigned char> SerializeRecord(const T& payload, const CChainParams::MessageStartChars& messageStart,
                                           size_t reserve)
{
    std::vector<unsigned char> record;
    record.reserve(reserve);
    CVectorWriter writer(SER_DISK, CLIENT_VERSION, record, 0);
    writer.write(reinterpret_cast<const char*>(messageStart), MESSAGE_START_SIZE);
    writer << uint32_t{0};  // the size, filled in below
    writer << payload;
    const size_t payload_size = record.size() - STORAGE_HEADER_BYTES;
    if (payload_size > std::numeric_limits<uint32_t>::max()) {
        throw std::ios_base::failure("record too large for its size field");
    }
    WriteLE32(record.data() + MESSAGE_START_SIZE, static_cast<uint32_t>(payload_size));
    return record;
}

/** Writes `record` at `pos` of `seq`, creating the file when missing. Sets
 *  `pos.nPos` to the payload's offset. False, with an "ERROR: " line, when
 *  the file cannot be opened or positioned, or when the bytes do not reach
 *  it: a buffered write whose flush or close fails is a failed write, and
 *  the caller must not record a position for bytes that may not be there.
 *  A short write throws std::ios_base::failure, as any stream would. */
bool WriteRecord(const FlatFileSeq& seq, const std::vector<unsigned char>& record, FlatFilePos& pos,
                 const char* func, const char* open_func)
{
    FILE* file = seq.Open(pos);
    if (file == nullptr) {
        return error("%s: %s failed", func, open_func);
    }
    FlatFileOps& ops = GetFlatFileOps();
    const long fileOutPos = std::ftell(file);
    if (fileOutPos < 0) {
        ops.Close(file);
        return error("%s: ftell failed", func);
    }
    if (ops.Write(file, record.data(), record.size()) != record.size()) {
        ops.Close(file);
        throw std::ios_base::failure("CAutoFile::write: write failed");
    }
    if (ops.Close(file) != 0) {
        return error("%s: failed to write to %s", func, seq.FileName(pos).string());
    }
    pos.nPos = static_cast<unsigned int>(fileOutPos) + STORAGE_HEADER_BYTES;
    return true;
}

bool WriteBlockToDisk(const CBlock& block, FlatFilePos& pos, const CChainParams::MessageStartChars& messageStart,
                      unsigned int block_size)
{
    const std::vector<unsigned char> record = SerializeRecord(block, messageStart, STORAGE_HEADER_BYTES + block_size);
    return WriteRecord(BlockFileSeq(), record, pos, "WriteBlockToDisk", "OpenBlockFile");
}

bool UndoWriteToDisk(const CBlockUndo& blockundo, FlatFilePos& pos, const uint256& hashBlock,
                     const CChainParams::MessageStartChars& messageStart, unsigned int record_size)
{
    std::vector<unsigned char> record = SerializeRecord(blockundo, messageStart, record_size);

    // The checksum covers the parent's hash and the payload bytes exactly as
    // stored, the same bytes the reader hashes.
    CHashWriter hasher(SER_GETHASH, PROTOCOL_VERSION);
    hasher << hashBlock;
    hasher.write(reinterpret_cast<const char*>(record.data()) + STORAGE_HEADER_BYTES,
                 record.size() - STORAGE_HEADER_BYTES);
    const uint256 checksum = hasher.GetHash();
    record.insert(record.end(), checksum.begin(), checksum.end());

    return WriteRecord(UndoFileSeq(), record, pos, "UndoWriteToDisk", "OpenUndoFile");
}

bool FindBlockPos(FlatFilePos& pos, unsigned int nAddSize, unsigned int nHeight, uint64_t nTime, bool fKnown = false)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    LOCK(cs_LastBlockFile);

    unsigned int nFile = fKnown ? pos.nFile : nLastBlockFile;
    if (vinfoBlockFile.size() <= nFile) {
        vinfoBlockFile.resize(nFile + 1);
    }

    bool finalize_undo = false;
    if (!fKnown) {
        while (vinfoBlockFile[nFile].nSize + nAddSize >= MAX_BLOCKFILE_SIZE) {
            // The undo file can be finalized with the block file only when
            // the undo data has caught up with the file's highest block; the
            // chain has a tip here (the genesis block is stored first), and
            // without one the undo file waits for its last record.
            const CBlockIndex* tip = ChainActive().Tip();
            finalize_undo = tip != nullptr && vinfoBlockFile[nFile].nHeightLast == static_cast<unsigned int>(tip->nHeight);
            nFile++;
            if (vinfoBlockFile.size() <= nFile) {
                vinfoBlockFile.resize(nFile + 1);
            }
        }
        pos.nFile = nFile;
        pos.nPos = vinfoBlockFile[nFile].nSize;
    }

    if (static_cast<int>(nFile) != nLastBlockFile) {
        if (!fKnown) {
            LogPrintf("Leaving block file %i: %s\n", nLastBlockFile, vinfoBlockFile[nLastBlockFile].ToString());
        }
        // A file that did not reach the disk stays the current one, so
        // that the next flush syncs it again before it writes an index
        // that points into it.
        if (!FlushBlockFile(!fKnown, finalize_undo)) return false;
        nLastBlockFile = nFile;
    }

    vinfoBlockFile[nFile].AddBlock(nHeight, nTime);
    if (fKnown) {
        vinfoBlockFile[nFile].nSize = std::max(pos.nPos + nAddSize, vinfoBlockFile[nFile].nSize);
    } else {
        vinfoBlockFile[nFile].nSize += nAddSize;
    }

    if (!fKnown) {
        bool out_of_space;
        FlatFileShortage shortage;
        size_t bytes_allocated = BlockFileSeq().Allocate(pos, nAddSize, out_of_space, &shortage);
        if (out_of_space) {
            const bilingual_str low = DiskSpaceLow(GetBlocksDir(), shortage);
            return AbortNode(low.original, low);
        }
        if (bytes_allocated != 0 && fPruneMode) {
            fCheckForPruning = true;
        }
    }

    setDirtyFileInfo.insert(nFile);
    return true;
}

bool FindUndoPos(BlockValidationState& state, int nFile, FlatFilePos& pos, unsigned int nAddSize)
{
    pos.nFile = nFile;

    LOCK(cs_LastBlockFile);

    // Undo data goes where its file's record says; a block in a file the
    // table has no record of is a broken index, not a place to write.
    if (nFile < 0 || static_cast<size_t>(nFile) >= vinfoBlockFile.size()) {
        return AbortNode(state, strprintf("Block file %d has no record in the block index", nFile));
    }

    pos.nPos = vinfoBlockFile[nFile].nUndoSize;
    vinfoBlockFile[nFile].nUndoSize += nAddSize;
    setDirtyFileInfo.insert(nFile);

    bool out_of_space;
    FlatFileShortage shortage;
    size_t bytes_allocated = UndoFileSeq().Allocate(pos, nAddSize, out_of_space, &shortage);
    if (out_of_space) {
        const bilingual_str low = DiskSpaceLow(GetBlocksDir(), shortage);
        return AbortNode(state, low.original, low);
    }
    if (bytes_allocated != 0 && fPruneMode) {
        fCheckForPruning = true;
    }

    return true;
}

}  // namespace

std::vector<FlatFilePos> FindBlockRecordsPastIndex(const CChainParams::MessageStartChars& message_start)
{
    LOCK(cs_LastBlockFile);
    std::vector<FlatFilePos> found;
    const FlatFileSeq seq = BlockFileSeq();
    for (int nFile = std::max(nLastBlockFile, 0);; ++nFile) {
        const unsigned int end =
            static_cast<size_t>(nFile) < vinfoBlockFile.size() ? vinfoBlockFile[nFile].nSize : 0;
        const FlatFilePos pos(nFile, end);
        boost::system::error_code ec;
        if (!fs::exists(seq.FileName(pos), ec)) break;
        // A file of the sequence on disk: the table's end for it is where
        // its next record goes. Records follow each other without gaps, so
        // records past the end begin right there; behind the last one the
        // file holds the zeros of its unused chunk, or ends.
        FILE* file = seq.Open(pos, /*read_only=*/true);
        if (!file) continue;
        unsigned char header[STORAGE_HEADER_BYTES];
        const bool read = std::fread(header, 1, sizeof(header), file) == sizeof(header);
        std::fclose(file);
        if (!read || std::memcmp(header, message_start, MESSAGE_START_SIZE) != 0) continue;
        const uint32_t size = ReadLE32(header + MESSAGE_START_SIZE);
        if (size < 80 || size > MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE) continue;
        found.push_back(pos);
    }
    return found;
}

void NoteBlockRecordsPastIndex(std::vector<FlatFilePos> positions)
{
    LOCK(cs_LastBlockFile);
    g_records_past_index = std::move(positions);
}

std::vector<FlatFilePos> BlockRecordsPastIndex()
{
    LOCK(cs_LastBlockFile);
    return g_records_past_index;
}

void ForgetBlockRecordsPastIndex()
{
    LOCK(cs_LastBlockFile);
    g_records_past_index.clear();
}

FlatFilePos SaveBlockToDisk(const CBlock& block, int nHeight, const CChainParams& chainparams, const FlatFilePos* dbp)
{
    // While a reindex reads the block files, the file table covers only the
    // records read so far: a new record placed after them would be written
    // over those still to be read.
    if (dbp == nullptr && fReindex) {
        error("%s: block %s is not stored while the block files are being reindexed", __func__,
              block.GetHash().ToString());
        return FlatFilePos();
    }
    // The same while the records past the block index wait to be read: a
    // new record goes where the first of them is.
    if (dbp == nullptr && !WITH_LOCK(cs_LastBlockFile, return g_records_past_index.empty())) {
        error("%s: block %s is not stored while the block records past the block index are being read", __func__,
              block.GetHash().ToString());
        return FlatFilePos();
    }
    unsigned int nBlockSize = ::GetSerializeSize(block, CLIENT_VERSION);
    FlatFilePos blockPos;
    if (dbp != nullptr) blockPos = *dbp;
    if (!FindBlockPos(blockPos, nBlockSize + STORAGE_HEADER_BYTES, nHeight, block.GetBlockTime(), dbp != nullptr)) {
        error("%s: FindBlockPos failed", __func__);
        return FlatFilePos();
    }
    if (dbp == nullptr) {
        if (!WriteBlockToDisk(block, blockPos, chainparams.MessageStart(), nBlockSize)) {
            AbortNode("Failed to write block");
            return FlatFilePos();
        }
    }
    return blockPos;
}

bool WriteUndoDataForBlock(const CBlockUndo& blockundo, BlockValidationState& state, CBlockIndex* pindex,
                           const CChainParams& chainparams)
{
    if (pindex->GetUndoPos().IsNull()) {
        FlatFilePos _pos;
        const unsigned int record_size = ::GetSerializeSize(blockundo, CLIENT_VERSION) + UNDO_DATA_DISK_OVERHEAD;
        if (!FindUndoPos(state, pindex->nFile, _pos, record_size)) {
            return error("ConnectBlock(): FindUndoPos failed");
        }
        const uint256 hash_prev = pindex->pprev ? pindex->pprev->GetBlockHash() : uint256();
        if (!UndoWriteToDisk(blockundo, _pos, hash_prev, chainparams.MessageStart(), record_size)) {
            return AbortNode(state, "Failed to write undo data");
        }
        // The undo file of a block file that is no longer being filled is
        // finalized once the undo data of its highest block is in, which
        // FindBlockPos could not wait for when it left the file.
        bool flush_undo = false;
        {
            LOCK(cs_LastBlockFile);
            flush_undo = _pos.nFile < nLastBlockFile &&
                         static_cast<uint32_t>(pindex->nHeight) == vinfoBlockFile[_pos.nFile].nHeightLast;
        }
        // No later flush syncs the undo file of a file left behind: when
        // this sync fails, the block is not recorded as having undo data
        // that may not be on disk.
        if (flush_undo && !FlushUndoFile(_pos.nFile, true)) {
            return state.Error("Failed to write undo data");
        }

        pindex->nUndoPos = _pos.nPos;
        pindex->nStatus |= BLOCK_HAVE_UNDO;
        setDirtyBlockIndex.insert(pindex);
    }

    return true;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

/**
 * Reads a file (owned) through a buffer of its own. A block or undo record is
 * parsed in many small reads, and each stdio call takes the stream's lock;
 * here a small read is a copy from the buffer. The buffer starts small, so a
 * small record costs a small read, and doubles with each refill. Reads fail
 * as CAutoFile's do, with the same texts.
 */
class BufferedFileReader
{
public:
    BufferedFileReader(FILE* file, int type, int version) : m_file(file), m_type(type), m_version(version) {}
    ~BufferedFileReader()
    {
        if (m_file) std::fclose(m_file);
    }
    BufferedFileReader(const BufferedFileReader&) = delete;
    BufferedFileReader& operator=(const BufferedFileReader&) = delete;

    bool IsNull() const { return m_file == nullptr; }
    int GetType() const { return m_type; }
    int GetVersion() const { return m_version; }

    void read(char* dst, size_t size)
    {
        while (size > 0) {
            if (m_pos == m_end) Fill();
            const size_t now = std::min(size, m_end - m_pos);
            std::memcpy(dst, m_buf.data() + m_pos, now);
            m_pos += now;
            dst += now;
            size -= now;
        }
    }

    template <typename T>
    BufferedFileReader& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

private:
    static constexpr size_t MIN_BUFFER = 4096;
    static constexpr size_t MAX_BUFFER = 1 << 20;

    void Fill()
    {
        m_buf.resize(m_buf.empty() ? MIN_BUFFER : std::min(m_buf.size() * 2, MAX_BUFFER));
        const size_t got = std::fread(m_buf.data(), 1, m_buf.size(), m_file);
        if (got == 0) {
            throw std::ios_base::failure(std::feof(m_file) ? "CAutoFile::read: end of file" : "CAutoFile::read: fread failed");
        }
        m_pos = 0;
        m_end = got;
    }

    FILE* m_file;
    const int m_type;
    const int m_version;
    std::vector<char> m_buf;
    size_t m_pos{0};
    size_t m_end{0};
};

}  // namespace

bool ReadBlockFromDisk(CBlock& block, const FlatFilePos& pos, const Consensus::Params& consensusParams, bool* damaged)
{
    block.SetNull();
    if (damaged) *damaged = false;

    BufferedFileReader filein(OpenBlockFile(pos, true), SER_DISK, CLIENT_VERSION);
    if (filein.IsNull()) {
        return error("ReadBlockFromDisk: OpenBlockFile failed for %s", pos.ToString());
    }
    // From here on the file is there and its bytes are not the block.
    if (damaged) *damaged = true;

    try {
        filein >> block;
    } catch (const std::exception& e) {
        return error("%s: Deserialize or I/O error - %s at %s", __func__, e.what(), pos.ToString());
    }

    // Blocks are written only after this check passed: a failure here is a
    // damaged file.
    if (!CheckProofOfWork(block.GetPoWHash(), block.nBits, consensusParams)) {
        return error("ReadBlockFromDisk: Errors in block header at %s", pos.ToString());
    }

    if (consensusParams.signet_blocks && !CheckSignetBlockSolution(block, consensusParams)) {
        return error("ReadBlockFromDisk: Errors in block solution at %s", pos.ToString());
    }

    if (damaged) *damaged = false;
    return true;
}

bool ReadBlockFromDisk(CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams,
                       bool* damaged)
{
    FlatFilePos blockPos;
    {
        LOCK(cs_main);
        blockPos = pindex->GetBlockPos();
    }

    if (!ReadBlockFromDisk(block, blockPos, consensusParams, damaged)) {
        return false;
    }
    if (damaged) *damaged = true;
    if (block.GetHash() != pindex->GetBlockHash()) {
        return error("ReadBlockFromDisk(CBlock&, CBlockIndex*): GetHash() doesn't match index for %s at %s",
                     pindex->ToString(), blockPos.ToString());
    }
    if (damaged) *damaged = false;
    return true;
}

bool ReadRawBlockFromDisk(std::vector<uint8_t>& block, const FlatFilePos& pos,
                          const CChainParams::MessageStartChars& message_start)
{
    FlatFilePos hpos = pos;
    hpos.nPos -= STORAGE_HEADER_BYTES;  // the record header in front of the payload
    CAutoFile filein(OpenBlockFile(hpos, true), SER_DISK, CLIENT_VERSION);
    if (filein.IsNull()) {
        return error("%s: OpenBlockFile failed for %s", __func__, pos.ToString());
    }

    try {
        CChainParams::MessageStartChars blk_start;
        unsigned int blk_size;

        filein >> blk_start >> blk_size;

        if (memcmp(blk_start, message_start, MESSAGE_START_SIZE)) {
            return error("%s: Block magic mismatch for %s: %s versus expected %s", __func__, pos.ToString(),
                         HexStr(blk_start), HexStr(message_start));
        }

        if (blk_size > MAX_SIZE) {
            return error("%s: Block data is larger than maximum deserialization size for %s: %s versus %s", __func__,
                         pos.ToString(), blk_size, MAX_SIZE);
        }

        block.resize(blk_size);
        filein.read(reinterpret_cast<char*>(block.data()), blk_size);
    } catch (const std::exception& e) {
        return error("%s: Read from block file failed: %s for %s", __func__, e.what(), pos.ToString());
    }

    return true;
}

bool ReadRawBlockFromDisk(std::vector<uint8_t>& block, const CBlockIndex* pindex,
                          const CChainParams::MessageStartChars& message_start)
{
    FlatFilePos block_pos;
    {
        LOCK(cs_main);
        block_pos = pindex->GetBlockPos();
    }

    return ReadRawBlockFromDisk(block, block_pos, message_start);
}

namespace {
/** The stored block of `pindex` against its header; logs a mismatch as a
 *  damaged block file, with the advice to reindex. */
bool CheckServedBlock(const CBlock& block, const CBlockIndex* pindex, const Consensus::Params& params)
{
    BlockValidationState state;
    if (CheckStoredBlock(block, pindex, params, state)) return true;
    return error("Block %s in the block files is corrupted (%s): not serving it. Restart with -reindex to rebuild "
                 "the block database",
                 pindex->GetBlockHash().ToString(), state.ToString());
}
}  // namespace

bool ReadBlockForServing(CBlock& block, const CBlockIndex* pindex, const Consensus::Params& params, bool* corrupted)
{
    if (corrupted) *corrupted = false;
    if (!ReadBlockFromDisk(block, pindex, params)) return false;
    if (CheckServedBlock(block, pindex, params)) return true;
    if (corrupted) *corrupted = true;
    return false;
}

bool ReadRawBlockForServing(std::vector<uint8_t>& raw, const CBlockIndex* pindex, const CChainParams& chainparams)
{
    if (!ReadRawBlockFromDisk(raw, pindex, chainparams.MessageStart())) return false;
    CBlock block;
    try {
        VectorReader reader(SER_DISK, CLIENT_VERSION, raw, 0);
        reader >> block;
        // Bytes behind the block would be sent with it.
        if (!reader.empty()) throw std::ios_base::failure("bytes after the block");
    } catch (const std::exception& e) {
        return error("%s: Deserialize error - %s for block %s", __func__, e.what(), pindex->GetBlockHash().ToString());
    }
    // The index's hash names a header whose proof of work was checked.
    if (block.GetHash() != pindex->GetBlockHash()) {
        return error("%s: GetHash() doesn't match index for %s", __func__, pindex->ToString());
    }
    return CheckServedBlock(block, pindex, chainparams.GetConsensus());
}

bool UndoReadFromDisk(CBlockUndo& blockundo, const CBlockIndex* pindex)
{
    FlatFilePos pos = pindex->GetUndoPos();
    if (pos.IsNull()) {
        return error("%s: no undo data available", __func__);
    }

    // The size field sits right before the payload; the message start in
    // front of it is not read.
    pos.nPos -= sizeof(uint32_t);
    BufferedFileReader filein(OpenUndoFile(pos, true), SER_DISK, CLIENT_VERSION);
    if (filein.IsNull()) {
        return error("%s: OpenUndoFile failed", __func__);
    }

    // The checksum is verified over the bytes as read: writing the parsed
    // record again need not give the same bytes.
    uint256 hashChecksum;
    CHashVerifier<BufferedFileReader> verifier(&filein);
    try {
        unsigned int num_bytes = 0;
        filein >> num_bytes;
        verifier << (pindex->pprev ? pindex->pprev->GetBlockHash() : uint256());
        UnserializeBlockUndo(blockundo, verifier, num_bytes);
        filein >> hashChecksum;
    } catch (const std::exception& e) {
        return error("%s: Deserialize or I/O error - %s", __func__, e.what());
    }

    if (hashChecksum != verifier.GetHash()) {
        return error("%s: Checksum mismatch", __func__);
    }

    return true;
}
