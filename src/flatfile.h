// Numbered flat files: sequences of files "<prefix><number>.dat" in one
// directory (blk00000.dat, rev00000.dat, fltr00000.dat, ...), the position
// of a record in such a sequence, and the file-system calls behind them.
//
// A FlatFileSeq names a sequence and offers the operations every user of one
// needs: the path of a file, opening a file at a position, growing a file
// ahead of the writes in whole chunks, and syncing (optionally trimming) a
// file. What the records inside look like, the chunk size and when to move
// on to the next number belong to the users (block, undo and filter files).
//
// Thread safety: a FlatFileSeq is an immutable value and keeps no file open
// between calls; callers serialize the writers of one file. The file-system
// calls (FlatFileOps) are stateless; replacing them is for tests only and
// must not race with their use.
#ifndef QRV_FLATFILE_H_
#define QRV_FLATFILE_H_

#include <fs.h>
#include <serialize.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

/** The position of a record in a flat file sequence: file number and byte
 *  offset. The null position (file -1) names no record. */
struct FlatFilePos {
    int nFile{-1};
    unsigned int nPos{0};

    FlatFilePos() = default;
    FlatFilePos(int nFileIn, unsigned int nPosIn) : nFile(nFileIn), nPos(nPosIn) {}

    // Stored form: VARINT of the file number (non-negative signed), then
    // VARINT of the offset.
    SERIALIZE_METHODS(FlatFilePos, obj)
    {
        READWRITE(VARINT_MODE(obj.nFile, VarIntMode::NONNEGATIVE_SIGNED), VARINT(obj.nPos));
    }

    friend bool operator==(const FlatFilePos& a, const FlatFilePos& b)
    {
        return a.nFile == b.nFile && a.nPos == b.nPos;
    }
    friend bool operator!=(const FlatFilePos& a, const FlatFilePos& b) { return !(a == b); }

    void SetNull()
    {
        nFile = -1;
        nPos = 0;
    }
    bool IsNull() const { return nFile == -1; }

    /** "FlatFilePos(nFile=%i, nPos=%i)". */
    std::string ToString() const;
};

/**
 * The calls through which flat files and the records written into them reach
 * the file system. The node uses these defaults; a test installs its own
 * (TEST_SetFlatFileOps) to make a chosen call fail and see that the failure
 * is reported, never mistaken for success.
 */
class FlatFileOps
{
public:
    virtual ~FlatFileOps() = default;

    /** The bytes of the volume of `dir` free to this process (fs::space;
     *  throws fs::filesystem_error when the volume cannot be asked). */
    virtual uint64_t FreeSpace(const fs::path& dir);
    /** Writes `size` bytes through the stream's buffer; the count written. */
    virtual size_t Write(FILE* file, const void* data, size_t size);
    /** Flushes the stream and syncs the file's data to disk (FileCommit). */
    virtual bool Commit(FILE* file);
    /** Cuts the file to `length` bytes (TruncateFile). */
    virtual bool Truncate(FILE* file, unsigned int length);
    /** Flushes the stream and closes it (fclose): 0 when every buffered byte
     *  reached the file. The stream is gone either way. */
    virtual int Close(FILE* file);
};

/** The calls in force: the defaults unless a test installed others. */
FlatFileOps& GetFlatFileOps();

/** Installs `ops` (not owned; it must outlive its use) in place of the
 *  defaults; null restores them. Tests only. */
void TEST_SetFlatFileOps(FlatFileOps* ops);

/** Free space a volume keeps beyond what a file grows by: the reserve of
 *  CheckDiskSpace (50 MiB). */
constexpr uint64_t FLATFILE_SPACE_RESERVE = 52428800;

/** Why a file could not grow: the space free on its volume and the space its
 *  growth needed (the reserve plus the whole chunks it grows by). */
struct FlatFileShortage {
    uint64_t free_bytes{0};
    uint64_t needed_bytes{0};
};

/** A sequence of numbered files "%s%05u.dat" (prefix, number) in one
 *  directory, grown in whole chunks of `chunk_size` bytes. */
class FlatFileSeq
{
private:
    const fs::path m_dir;
    const char* const m_prefix;
    const size_t m_chunk_size;

public:
    /** `prefix` must outlive the sequence (a literal). Throws
     *  std::invalid_argument "chunk_size must be positive" for 0. */
    FlatFileSeq(fs::path dir, const char* prefix, size_t chunk_size);

    /** The path of the file that holds `pos` (at least five digits: file
     *  123456 of "blk" is blk123456.dat). */
    fs::path FileName(const FlatFilePos& pos) const;

    /** The file of `pos`, positioned at its offset; the caller closes it.
     *  Null for the null position (silently) and when the file cannot be
     *  opened or the offset reached (logged). Without `read_only` a missing
     *  file is created. The directory is created in either case. */
    FILE* Open(const FlatFilePos& pos, bool read_only = false) const;

    /** Makes the file of `pos` cover `pos.nPos + add_size` bytes, extending
     *  it to the end of the last chunk that range touches. Returns the bytes
     *  the file grew by: 0 when the range already lies in allocated chunks,
     *  when the file cannot be opened, and when the volume lacks room (then
     *  `out_of_space` is set, `shortage`, when given, says the space free
     *  and needed, and nothing is created). */
    size_t Allocate(const FlatFilePos& pos, size_t add_size, bool& out_of_space,
                    FlatFileShortage* shortage = nullptr) const;

    /** Syncs the file of `pos` to disk; with `finalize`, first cuts it to
     *  `pos.nPos` bytes, dropping the preallocated tail. False, with an
     *  "ERROR: " line, when a step fails. */
    bool Flush(const FlatFilePos& pos, bool finalize = false) const;
};

#endif  // QRV_FLATFILE_H_
