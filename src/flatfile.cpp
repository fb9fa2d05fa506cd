/*
 * Turns a file number and offset into a path, an open stream, preallocated space or a synced file.
 * Allocate and Flush both get their stream from Open, which takes its path from FileName, and both
 * close it before returning. Free space, truncation and commit go through the replaceable object
 * behind GetFlatFileOps, held in a process-wide atomic pointer; Open calls the standard stream
 * functions directly.
 */
#include <flatfile.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/system.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

std::string FlatFilePos::ToString() const
{
    return strprintf("FlatFilePos(nFile=%i, nPos=%i)", nFile, nPos);
}

// ---------------------------------------------------------------------------
// File-system calls

uint64_t FlatFileOps::FreeSpace(const fs::path& dir) { return fs::space(dir).available; }

size_t FlatFileOps::Write(FILE* file, const void* data, size_t size) { return std::fwrite(data, 1, size, file); }

bool FlatFileOps::Commit(FILE* file) { return FileCommit(file); }

bool FlatFileOps::Truncate(FILE* file, unsigned int length) { return TruncateFile(file, length); }

int FlatFileOps::Close(FILE* file) { return std::fclose(file); }

namespace {

FlatFileOps g_default_ops;
std::atomic<FlatFileOps*> g_ops{&g_default_ops};

}  // namespace

FlatFileOps& GetFlatFileOps() { return *g_ops.load(std::memory_order_acquire); }

// The release store pairs with the acquire load in GetFlatFileOps, so a thread that sees the new
// pointer also sees the object built before it.
void TEST_SetFlatFileOps(FlatFileOps* ops) { g_ops.store(ops ? ops : &g_default_ops, std::memory_order_release); }

// ---------------------------------------------------------------------------
// Sequences

FlatFileSeq::FlatFileSeq(fs::path dir, const char* prefix, size_t chunk_size)
    : m_dir(std::move(dir)), m_prefix(prefix), m_chunk_size(chunk_size)
{
    // A zero size would make Allocate divide by zero when it rounds to chunks.
    if (chunk_size == 0) {
        throw std::invalid_argument("chunk_size must be positive");
    }
}

fs::path FlatFileSeq::FileName(const FlatFilePos& pos) const
{
    return m_dir / strprintf("%s%05u.dat", m_prefix, pos.nFile);
}

FILE* FlatFileSeq::Open(const FlatFilePos& pos, bool read_only) const
{
    if (pos.IsNull()) return nullptr;

    const fs::path path = FileName(pos);
    fs::create_directories(path.parent_path());
    FILE* file = fsbridge::fopen(path, read_only ? "rb" : "rb+");
    // "rb+" is tried first because it keeps existing contents, while "wb+" empties a file; the
    // second mode is there to create a missing one.
    if (!file && !read_only) file = fsbridge::fopen(path, "wb+");
    if (!file) {
        // Saved at once, since the calls that build the log line may change errno.
        const int err = errno;
        LogPrintf("Unable to open file %s: %s\n", path.string(), WriteErrorCause(err));
        return nullptr;
    }
    if (pos.nPos != 0 && std::fseek(file, pos.nPos, SEEK_SET) != 0) {
        LogPrintf("Unable to seek to position %u of %s\n", pos.nPos, path.string());
        std::fclose(file);
        return nullptr;
    }
    return file;
}

size_t FlatFileSeq::Allocate(const FlatFilePos& pos, size_t add_size, bool& out_of_space,
                             FlatFileShortage* shortage) const
{
    out_of_space = false;

    // Chunk counts fit in 32 bits for any offset a file can have; the sums
    // are taken in 64 bits so a large reservation cannot wrap.
    const uint64_t chunk = m_chunk_size;
    // Both counts round up. With chunks of 100 bytes, nPos 150 and add_size 50 give 2 and 2, so
    // nothing is done; add_size 100 gives 2 and 3, so new_size is 300 and inc_size, measured from
    // nPos, is 150.
    const unsigned int n_old_chunks = static_cast<unsigned int>((uint64_t{pos.nPos} + chunk - 1) / chunk);
    const unsigned int n_new_chunks = static_cast<unsigned int>((uint64_t{pos.nPos} + add_size + chunk - 1) / chunk);
    if (n_new_chunks <= n_old_chunks) return 0;

    const size_t new_size = n_new_chunks * m_chunk_size;
    const size_t inc_size = new_size - pos.nPos;

    // The free space is read once: what is compared is what a shortage
    // reports.
    const uint64_t free_bytes = GetFlatFileOps().FreeSpace(m_dir);
    const uint64_t needed_bytes = FLATFILE_SPACE_RESERVE + inc_size;
    // Checked before Open, which could create the file. Free space equal to the need is enough.
    if (free_bytes < needed_bytes) {
        out_of_space = true;
        if (shortage) *shortage = FlatFileShortage{free_bytes, needed_bytes};
        return 0;
    }

    FILE* file = Open(pos);
    if (!file) return 0;
    LogPrintf("Pre-allocating up to position 0x%x in %s%05u.dat\n", new_size, m_prefix, pos.nFile);
    AllocateFileRange(file, pos.nPos, inc_size);
    std::fclose(file);
    return inc_size;
}

bool FlatFileSeq::Flush(const FlatFilePos& pos, bool finalize) const
{
    // The whole file is synced, so it is opened at its start.
    FILE* file = Open(FlatFilePos(pos.nFile, 0));
    if (!file) {
        return error("%s: failed to open file %d", __func__, pos.nFile);
    }
    FlatFileOps& ops = GetFlatFileOps();
    // Cut before the commit so that the sync covers the new length as well.
    if (finalize && !ops.Truncate(file, pos.nPos)) {
        std::fclose(file);
        return error("%s: failed to truncate file %d", __func__, pos.nFile);
    }
    const bool committed = ops.Commit(file);
    // Nothing is buffered after a successful commit, so closing cannot lose
    // data; after a failed one the failure is already reported.
    ops.Close(file);
    if (!committed) {
        return error("%s: failed to commit file %d", __func__, pos.nFile);
    }
    return true;
}
