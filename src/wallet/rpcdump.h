// The wallet dump file, and the pieces of the dump commands that stand on
// their own: the escaping of labels, the reader of a dump file, and the
// writing of a new file that never replaces anything.
//
// A dump file is text, one record a line, fields separated by single
// spaces:
//   <key in import format> <birth time> <tag> # addr=<addresses>[ hdkeypath=<path>]
//   <script hex> <creation time> script=1 # addr=<P2SH address>
// with comment lines beginning with "#". The tag is "label=" and the
// escaped label, or one of "hdseed=1", "reserve=1", "inactivehdseed=1",
// "change=1".
//
// Thread safety: the functions keep no state.
#ifndef QRV_WALLET_RPCDUMP_H_
#define QRV_WALLET_RPCDUMP_H_

#include <fs.h>
#include <key.h>
#include <script/script.h>
#include <span.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

/** A label as a dump file carries it: every byte outside "!".."\x7f", and
 *  "%" itself, as "%" and two lowercase hex digits. */
std::string EncodeDumpString(const std::string& str);
/** The reverse of EncodeDumpString; a "%" without two characters after it
 *  is kept as it is, and the two characters after a "%" are combined
 *  whatever they are (so every text decodes to something). */
std::string DecodeDumpString(const std::string& str);

/** What the reader keeps of a dump file, in file order. */
struct DumpFileKey {
    CKey key;
    int64_t time{0};     //!< 0 when the time field does not parse
    bool has_label{false}; //!< false for keys tagged "change=1" or "reserve=1"
    std::string label;
};
struct DumpFileScript {
    CScript script;
    int64_t time{0};
};
struct DumpFileContents {
    std::vector<DumpFileKey> keys;
    std::vector<DumpFileScript> scripts;
};

/** Reads every key and script line of `file` (`file_size` bytes long, at
 *  least 1) into `contents`; lines it does not recognise are skipped.
 *  `progress`, when set, is told before each line how far the reading is,
 *  as a percentage held to 1..50. Never throws on any file content. */
void ReadDumpFile(std::istream& file, int64_t file_size, DumpFileContents& contents,
                  const std::function<void(int)>& progress = nullptr);

/** Where writing a new file can fail; a fault hook may fail any of them. */
enum class NewFileStep { CREATE, WRITE, SYNC, PUBLISH };
/** For tests: called before each step; a non-zero errno value fails the
 *  step with that error. */
using NewFileFault = std::function<int(NewFileStep)>;

enum class NewFileResult {
    WRITTEN,      //!< `target` holds exactly what `produce` handed over
    EXISTS,       //!< something appeared at `target` meanwhile; left untouched
    OPEN_FAILED,  //!< the directory or the temporary file could not be opened
    WRITE_FAILED, //!< writing, syncing or publishing failed (see `error`)
};

/** Writes one piece of a new file; the piece is in the file (or the write
 *  has failed) when the call returns, so the caller may wipe it then. */
using NewFileWrite = std::function<void(Span<const char>)>;
/** Hands the whole contents of a new file to the writer, in pieces. */
using NewFileProducer = std::function<void(const NewFileWrite&)>;

/** Writes what `produce` hands over to a temporary file of mode 0600
 *  (whatever the umask) created exclusively beside the absolute path
 *  `target`, syncs it, and links it in at `target` only if nothing is there
 *  (no link is followed, nothing is replaced). The contents are never held
 *  whole in memory. Every failure, and an exception from `produce` (which
 *  goes on to the caller), removes the temporary file, so `target` either
 *  holds the whole contents or was not touched. */
NewFileResult WriteNewFile(const fs::path& target, const NewFileProducer& produce, std::string& error,
                           const NewFileFault& fault = nullptr);

#endif // QRV_WALLET_RPCDUMP_H_
