// The option store and the process's files.
//
// ArgsManager keeps the registry of accepted options and their values by
// source (forced, command line, settings file, configuration file), merges
// them on every query for the selected network, parses the command line,
// reads the configuration file and reads and writes the settings file. The
// one instance is gArgs. Beside it: the data directory and its derived
// directories, the directory lock, and small file utilities (commit,
// truncate, pre-allocate, rename over, disk space, open-file limit).
//
// Thread safety: every ArgsManager operation locks its own cs_args. The path
// getters lock csPathCached; the directory lock functions lock cs_dir_locks.
// The file utilities keep no state; the caller guards the stream it passes.
// Lock order: csPathCached before cs_args; cs_args and cs_dir_locks before
// the logger's lock.
#ifndef QRV_UTIL_SYSTEM_H_
#define QRV_UTIL_SYSTEM_H_

#include <fs.h>
#include <logging.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/settings.h>

#include <cstdint>
#include <cstdio>
#include <ios>
#include <istream>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern const char* const VALTRIN_CONF_FILENAME;      // "quorvalenton.conf"
extern const char* const VALTRIN_SETTINGS_FILENAME;  // "settings.json"

// --- File utilities --------------------------------------------------------

// Flushes `file` and syncs its data to disk. Logs and returns false on failure.
bool FileCommit(FILE* file);
// Syncs the entries of directory `dirname` (a rename or a new file in it) to
// disk; a file system that cannot sync directories (EINVAL) counts as
// success. Failures are logged with errno and reported as false.
bool DirectoryCommit(const fs::path& dirname);
// Truncates `file` to `length` bytes.
bool TruncateFile(FILE* file, unsigned int length);
// Raises the soft open-file limit to at least nMinFD (capped at the hard
// limit); returns the limit now in force.
int RaiseFileDescriptorLimit(int nMinFD);
// Makes sure `file` has space up to offset + length. Advisory: reports nothing.
void AllocateFileRange(FILE* file, unsigned int offset, unsigned int length);
// Renames `src` to `dest`, atomically replacing an existing `dest`.
[[nodiscard]] bool RenameOver(fs::path src, fs::path dest);
// Creates `p` with every missing parent; false when `p` already was a
// directory. Throws fs::filesystem_error for anything else in the way.
bool TryCreateDirectories(const fs::path& p);
// For the user, why the directory of a failed creation (`e`, from
// TryCreateDirectories or the data directory getters) cannot be made:
// 'Cannot create directory "<path>": <cause>', the cause naming a file in
// the way when there is one.
std::string CreateDirectoryErrorText(const fs::filesystem_error& e);
// Whether a file can be created in `directory`.
bool DirIsWritable(const fs::path& directory);
// Why a write failed with the system's error `err`, in the operator's words:
// "no write permission", "disk full", "read-only file system", else the
// system's own text.
std::string WriteErrorCause(int err);
// Why no file can be created in `directory` (WriteErrorCause); empty when
// one can.
std::string DirectoryWriteProblem(const fs::path& directory);
// Whether the file system of `dir` has 50 MiB plus `additional_bytes` free.
bool CheckDiskSpace(const fs::path& dir, uint64_t additional_bytes = 0);
// For the user, when CheckDiskSpace(dir, additional_bytes) fails: "Disk space
// is too low!", the directory, the space free there and the space needed.
std::string DiskSpaceLowText(const fs::path& dir, uint64_t additional_bytes = 0);
// The number of bytes of the file at `path`, read up to `max`: 0 for a
// missing or unreadable file, `max` for a longer one.
std::streampos GetFileSize(const char* path, std::streamsize max = std::numeric_limits<std::streamsize>::max());

// --- Directory lock ----------------------------------------------------------

// Takes (or with `probe_only`, tests and releases at once) an exclusive lock
// on the file `lockfile_name` in `directory`. A lock this process already
// holds counts as taken, whatever spelling of the directory names it. False
// when the lock is not taken: when the lock file cannot be created or
// opened, `open_error` (when given) says so with its path and the cause
// ('The lock file "<path>" cannot be opened: Permission denied'); it is left
// empty when another process holds the lock.
[[nodiscard]] bool LockDirectory(const fs::path& directory, const std::string lockfile_name, bool probe_only = false,
                                 std::string* open_error = nullptr);
// Releases the lock on `lockfile_name` in `directory` if this process holds it.
void UnlockDirectory(const fs::path& directory, const std::string& lockfile_name);
// Releases every lock taken through LockDirectory.
void ReleaseDirectoryLocks();

// --- Data directory ------------------------------------------------------------

// Why `path` cannot be used as a directory: "" when it is one (a link to one
// counts), "a file is in its place", "it does not exist", or the system's
// cause ("Too many levels of symbolic links", "Permission denied"). Throws
// nothing.
std::string DirectoryProblem(const fs::path& path);
// "$HOME/.quorvalenton", or "/.quorvalenton" when HOME is unset or empty.
fs::path GetDefaultDataDir();
// The base data directory, or with fNetSpecific the chain data directory
// (created on first use, with a "wallets" subdirectory when new). Empty when
// -datadir names no existing directory. REQUIRES: a chain selected, for
// fNetSpecific.
const fs::path& GetDataDir(bool fNetSpecific = true);
// The blocks directory (created on first use). Empty when -blocksdir names no
// existing directory. REQUIRES: a chain selected.
const fs::path& GetBlocksDir();
// Creates the base data directory, the chain data directory and the blocks
// directory, so that their getters cannot fail later. False, with `error`
// (CreateDirectoryErrorText), when one of them cannot be created. REQUIRES:
// a chain selected.
[[nodiscard]] bool CreateDataDirectories(std::string& error);
// Records that this process created the file or directory `path` for the
// data directory (the data directory getters record what they create).
void RecordCreatedPath(const fs::path& path);
// After a start that failed: removes what this process recorded creating,
// newest first: a file, and a directory once it holds nothing else (its lock
// file excepted). Nothing when another process holds the lock of the chain
// data directory.
void RemoveCreatedDataPaths();
// Forgets the cached directories; the next getter call computes them again.
void ClearDatadirCache();
// True when -datadir is unset, empty, or names an existing directory.
bool CheckDataDirOption();
// For the user, why -datadir cannot be used when CheckDataDirOption fails:
// 'Specified data directory "<value>" does not exist.', or that a file is in
// its place, or the cause when its status cannot be read.
std::string DataDirOptionErrorText();
// The configuration file named `confPath`, relative to the base data directory.
fs::path GetConfigFile(const std::string& confPath);
// `path` when absolute; else `path` under the chain data directory
// (`net_specific`) or the base data directory. Nothing is normalised.
fs::path AbsPathForConfigVal(const fs::path& path, bool net_specific = true);

// --- Option store -------------------------------------------------------------

// The help heading of an option; the help lists categories in this order.
enum class OptionsCategory {
    OPTIONS,
    CONNECTION,
    WALLET,
    WALLET_DEBUG_TEST,
    ZMQ,
    DEBUG_TEST,
    CHAINPARAMS,
    NODE_RELAY,
    BLOCK_CREATION,
    RPC,
    GUI,
    COMMANDS,
    REGISTER_COMMANDS,

    HIDDEN  // Accepted like all others, never listed in the help.
};

// A section named in a configuration file.
struct SectionInfo {
    std::string m_name;
    std::string m_file;
    int m_line;
};

// A chain option (-regtest, -signet, -testnet or -chain) written inside a
// section of a configuration file ("[main]" then "testnet=1", or
// "main.testnet=1"). Only a value outside any section chooses the network:
// this one is ignored, and start-up says so.
struct ChainOptionInSection {
    std::string m_file;     // the file as named (-conf, -includeconf)
    int m_line;             // its line
    std::string m_section;  // "main"
    std::string m_key;      // the name as written after the section: "testnet", "notestnet"
    std::string m_value;    // the value as written, "" for none
};

// `arg` without its leading dash ("-datadir" gives "datadir"); one dash at most.
std::string SettingName(const std::string& arg);

// Reads an option value text as a boolean: the empty text is true, any other
// text is true when its leading integer is nonzero.
bool InterpretBool(const std::string& strValue);

class ArgsManager
{
public:
    enum Flags : uint32_t {
        // Accepts a negation ("-nofoo") or a double negative.
        ALLOW_BOOL = 0x01,
        ALLOW_INT = 0x02,
        ALLOW_STRING = 0x04,
        ALLOW_ANY = ALLOW_BOOL | ALLOW_INT | ALLOW_STRING,
        // Listed in the help only with -help-debug.
        DEBUG_ONLY = 0x100,
        // Off the main network, a value in the configuration file's default
        // section does not count (a negation excepted).
        NETWORK_ONLY = 0x200,
        // Never logged: the argument log shows "****".
        SENSITIVE = 0x400,
    };

    ArgsManager();
    ~ArgsManager();
    ArgsManager(const ArgsManager&) = delete;
    ArgsManager& operator=(const ArgsManager&) = delete;

    // Parses the command line into the command-line source, replacing it.
    // Returns false with `error` naming the first rejected argument, or
    // listing the -includeconf values given.
    [[nodiscard]] bool ParseParameters(int argc, const char* const argv[], std::string& error);
    // Reads the configuration file (-conf, default "quorvalenton.conf") and
    // its includes, replacing the configuration source. A missing file is no
    // error. Throws on a contradictory chain choice (GetChainName).
    [[nodiscard]] bool ReadConfigFiles(std::string& error, bool ignore_invalid_keys = false);

    // Selects the network whose configuration section applies.
    void SelectConfigNetwork(const std::string& network);

    // Network-only options that stand only in the default section and so do
    // not apply on the selected network.
    std::set<std::string> GetUnsuitableSectionOnlyArgs() const;
    // Sections named in the configuration files that are not network names.
    std::list<SectionInfo> GetUnrecognizedSections() const;

    // Every value of `strArg` that counts, as text.
    std::vector<std::string> GetArgs(const std::string& strArg) const;
    // Whether `strArg` has a value in any source; a negated option is set.
    bool IsArgSet(const std::string& strArg) const;
    // Whether the merged value of `strArg` is a negation.
    bool IsArgNegated(const std::string& strArg) const;
    // The merged value as text ("0" for a negation), or `strDefault`.
    std::string GetArg(const std::string& strArg, const std::string& strDefault) const;
    // The merged value as an integer, or `nDefault`.
    int64_t GetArg(const std::string& strArg, int64_t nDefault) const;
    // The merged value as a boolean, or `fDefault`. A text that is not a
    // whole number ("yes") reads by its leading number, 0 for none; the
    // switch and its value are kept for GetNonNumericSwitches.
    bool GetBoolArg(const std::string& strArg, bool fDefault) const;
    // The switches read so far (GetBoolArg) whose value is a text that is
    // not a whole number: name (with its dash) to value, "****" for a
    // SENSITIVE one. Start-up names them in a warning.
    std::map<std::string, std::string> GetNonNumericSwitches() const;

    // Sets `strArg` to `strValue` unless it already has a value; returns
    // whether it set it.
    bool SoftSetArg(const std::string& strArg, const std::string& strValue);
    bool SoftSetBoolArg(const std::string& strArg, bool fValue);
    // Sets `strArg` above every other source.
    void ForceSetArg(const std::string& strArg, const std::string& strValue);

    // "main", "test", "signet" or "regtest", or the value of -chain. Only
    // values outside any configuration section count. Throws
    // std::runtime_error when more than one of -regtest, -signet, -testnet
    // and -chain is given, or when one of the three switches has a value
    // that is not a whole number, negated or not ("-regtest=yes", which
    // would read as 0 and select the main network; "-noregtest=yes", which
    // would read as a double negative and select regtest), also inside a
    // section, naming the option as written and the value.
    std::string GetChainName() const;
    // The chain options written inside a configuration section, which
    // choose nothing, in the order read.
    std::vector<ChainOptionInSection> GetChainOptionsInSections() const;

    // Registers option `name` (optionally followed by "=" and a placeholder
    // for the help, "-dbcache=<n>"). A name is registered once a category.
    void AddArg(const std::string& name, const std::string& help, unsigned int flags, const OptionsCategory& cat);
    // Registers each name as an option hidden from the help.
    void AddHiddenArgs(const std::vector<std::string>& args);
    // The whole option help, for a terminal 79 columns wide.
    std::string GetHelpMessage() const;
    // The flags of the registered option `name`, none when it is not registered.
    std::optional<unsigned int> GetArgFlags(const std::string& name) const;

    // Locates the settings file: false when it is disabled (-nosettings).
    // With `temp`, the temporary file written before the rename.
    bool GetSettingsPath(fs::path* filepath = nullptr, bool temp = false) const;
    // Reads the settings file into the settings-file source.
    bool ReadSettingsFile(std::vector<std::string>* errors = nullptr);
    // Writes the settings-file source through a temporary file renamed over
    // the settings file. Throws std::logic_error when the file is disabled.
    bool WriteSettingsFile(std::vector<std::string>* errors = nullptr) const;
    // Reads the settings file and writes it back, at start-up.
    bool InitSettings(std::string& error);

    // Runs fn(settings) under the lock, for the run-time change of a
    // settings-file value that is then saved with WriteSettingsFile.
    template <typename Fn>
    void LockSettings(Fn&& fn)
    {
        LOCK(cs_args);
        fn(m_settings);
    }

    // Logs every option value of the configuration file, the settings file
    // and the command line; values of SENSITIVE options show as "****".
    void LogArgs() const;

    // Word `i` (at least 1) of the command line `argv`, as an error may show
    // it: "****" when it follows a SENSITIVE option, written with "=" or
    // without ("-rpcpassword hunter2", "-rpcpassword= hunter2"), whose value
    // (or part of it) it then most likely is.
    std::string MaskedCommandLineWord(const char* const argv[], int i) const;

protected:
    struct Arg {
        std::string m_help_param;
        std::string m_help_text;
        unsigned int m_flags;
    };

    mutable RecursiveMutex cs_args;
    util::Settings m_settings GUARDED_BY(cs_args);
    std::string m_network GUARDED_BY(cs_args);
    std::set<std::string> m_network_only_args GUARDED_BY(cs_args);
    std::map<OptionsCategory, std::map<std::string, Arg>> m_available_args GUARDED_BY(cs_args);
    std::list<SectionInfo> m_config_sections GUARDED_BY(cs_args);
    mutable std::map<std::string, std::string> m_nonnumeric_switches GUARDED_BY(cs_args);
    // The value written with the last double negative of a chain switch
    // ("-notestnet=yes", stored as true), for the word check of
    // GetChainName: on the command line by name, in the configuration
    // file's default section by name.
    std::map<std::string, std::string> m_cmdline_chain_double_negatives GUARDED_BY(cs_args);
    std::map<std::string, std::string> m_config_chain_double_negatives GUARDED_BY(cs_args);
    std::vector<ChainOptionInSection> m_chain_options_in_sections GUARDED_BY(cs_args);

    [[nodiscard]] bool ReadConfigStream(std::istream& stream, const std::string& filepath, std::string& error,
                                        bool ignore_invalid_keys = false);

    // The merged value of `arg` for the selected network, null when unset.
    util::SettingsValue GetSetting(const std::string& arg) const;
    // Every value of `arg` that counts.
    std::vector<util::SettingsValue> GetSettingsList(const std::string& arg) const;
    // Whether configuration values of the default section count for `arg`.
    bool UseDefaultSection(const std::string& arg) const EXCLUSIVE_LOCKS_REQUIRED(cs_args);

private:
    void logArgsPrefix(const std::string& prefix, const std::string& section,
                       const std::map<std::string, std::vector<util::SettingsValue>>& args) const;
};

extern ArgsManager gArgs;

// --- Help ------------------------------------------------------------------

// Registers "-?" and the hidden "-h" and "-help".
void SetupHelpOptions(ArgsManager& args);
// Whether any help option (-?, -h, -help, -help-debug) is set.
bool HelpRequested(const ArgsManager& args);
// A heading block of the help.
std::string HelpMessageGroup(const std::string& message);
// One option block of the help: the option, then its help wrapped at 72
// columns under a 7-space indent.
std::string HelpMessageOpt(const std::string& option, const std::string& message);

namespace util {
// Inserts every element of `src` into the set `dst`.
template <typename Tdst, typename Tsrc>
inline void insert(Tdst& dst, const Tsrc& src)
{
    dst.insert(src.begin(), src.end());
}
}  // namespace util

#endif  // QRV_UTIL_SYSTEM_H_
