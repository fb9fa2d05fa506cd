// Single imports of keys, public keys, addresses and scripts; dumps of one
// key and of a whole wallet, and the import of such a dump; pruned funds.
#include <wallet/rpcdump.h>
#include <wallet/rpcwallet.h>

#include <chain.h>
#include <clientversion.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <merkleblock.h>
#include <outputtype.h>
#include <random.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/address.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <streams.h>
#include <support/allocators/secure.h>
#include <support/cleanse.h>
#include <sync.h>
#include <util/bip32.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <version.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <univalue.h>

using interfaces::FoundBlock;

// --- The dump file ------------------------------------------------------------------

std::string EncodeDumpString(const std::string& str)
{
    // An encoded string has no space or newline, so SplitFields keeps it as one field. The percent
    // sign is escaped too, which keeps the encoding reversible: "a b%" becomes "a%20b%25", and
    // each byte of a UTF-8 character gets its own escape.
    std::string ret;
    ret.reserve(str.size());
    for (const unsigned char c : str) {
        if (c <= 0x20 || c >= 0x80 || c == '%') {
            ret += strprintf("%%%02x", c);
        } else {
            ret += static_cast<char>(c);
        }
    }
    return ret;
}

// Undoes EncodeDumpString in one pass. In "50%25" the percent sign at index 2 has two characters
// after it, so the triple becomes byte 0x25 and the result is "50%". In "50%2" the escape is cut
// short, so its characters are copied as they stand.
std::string DecodeDumpString(const std::string& str)
{
    // The value of a hex digit, either case; other characters give some
    // value too, which is what older files rely on being accepted.
    const auto nibble = [](char ch) { return 9 * (static_cast<signed char>(ch) >> 6) + (ch & 15); };
    std::string ret;
    ret.reserve(str.size());
    for (size_t pos = 0; pos < str.size(); ++pos) {
        if (str[pos] == '%' && pos + 2 < str.size()) {
            // For the digits '0' to '9' the shift in nibble gives 0 and the low four bits are the
            // value. For letters it gives 1, so 'f' (102) and 'F' (70) both yield 9 + 6 = 15. The
            // mask keeps one byte even when a character that is no digit makes the sum negative.
            ret += static_cast<char>((nibble(str[pos + 1]) * 16 + nibble(str[pos + 2])) & 0xFF);
            // Skips the two digits just used; the loop's own increment then steps past the percent
            // sign.
            pos += 2;
        } else {
            ret += str[pos];
        }
    }
    return ret;
}

namespace {

// The fields of a line, split at every single space (two spaces in a row
// give an empty field).
std::vector<std::string> SplitFields(const SecureString& line)
{
    // Starting with one empty field means the result is never empty, so callers may read fields[0]
    // without a check. "a  b" gives "a", "" and "b", and an empty line gives a single empty field.
    std::vector<std::string> fields(1);
    for (const char c : line) {
        if (c == ' ') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Overwrites the characters in place through memory_cleanse, because a plain fill of memory that
// is about to be freed may be optimised away. The length does not change, so the text must not be
// used as a value afterwards.
void Wipe(std::string& text)
{
    if (!text.empty()) memory_cleanse(text.data(), text.size());
}

} // namespace

// Collects keys and scripts into contents and leaves the wallet alone, so the caller can look at
// the whole file before it imports anything. Entries are appended in file order, and lines that
// are neither a key nor a hex script are skipped without an error.
void ReadDumpFile(std::istream& file, int64_t file_size, DumpFileContents& contents,
                  const std::function<void(int)>& progress)
{
    // The size is a divisor below, so an empty file or a failed size query counts as one byte.
    file_size = std::max<int64_t>(file_size, 1);
    SecureString line;
    while (file.good()) {
        if (progress) {
            const std::streamoff pos = file.tellg();
            const double share = pos < 0 ? 0.0 : static_cast<double>(pos) / static_cast<double>(file_size);
            // The percentage follows the position in the file but stays between 1 and 50, which
            // leaves the rest of the scale to the caller. In a file of 1000 bytes, position 250
            // reports 25 and position 800 is capped at 50.
            progress(std::max(1, std::min(50, static_cast<int>(std::min(share, 1.0) * 100))));
        }
        // When the file ends in a newline, the stream is still good after the last real line, so
        // one more read happens. It yields an empty line, which the next check drops.
        std::getline(file, line);
        if (line.empty() || line[0] == '#') continue;

        std::vector<std::string> fields = SplitFields(line);
        if (fields.size() < 2) {
            // A line with a single field has no time and is not imported. The field may still be
            // the text of a key, so it is wiped like one.
            Wipe(fields[0]);
            continue;
        }
        CKey key = DecodeSecret(fields[0]);
        if (key.IsValid()) {
            // The key's text is a secret: wipe it before the field is freed.
            Wipe(fields[0]);
            DumpFileKey entry;
            entry.key = std::move(key);
            entry.time = ParseISO8601DateTime(fields[1]);
            // A key counts as labelled until a marker says otherwise. A line without a label,
            // change or reserve marker therefore gives an entry with an empty label, which
            // importwallet still writes to the address book.
            entry.has_label = true;
            // Fields 0 and 1 were the key and its time, so the markers start at 2. With
            // "label=a%20b # addr=..." after the time, field 2 sets the label to "a b" and field 3
            // is "#", which ends the loop. The address and key path behind it are notes for a
            // reader and are not parsed.
            for (size_t i = 2; i < fields.size(); ++i) {
                const std::string& field = fields[i];
                // Only a field that begins with '#' ends the markers. EncodeDumpString leaves '#'
                // unescaped, but a label such as "#1" is stored as "label=#1" and so does not stop
                // the loop.
                if (field.rfind('#', 0) == 0) break;
                if (field == "change=1" || field == "reserve=1") {
                    entry.has_label = false;
                } else if (field.rfind("label=", 0) == 0) {
                    entry.label = DecodeDumpString(field.substr(6));
                    entry.has_label = true;
                }
            }
            contents.keys.push_back(std::move(entry));
        } else if (IsHex(fields[0])) {
            const std::vector<unsigned char> bytes = ParseHex(fields[0]);
            // The time may be the "0" that dumpwallet writes for a script without metadata;
            // importwallet gives a time of 0 its own treatment.
            contents.scripts.push_back({CScript(bytes.begin(), bytes.end()), ParseISO8601DateTime(fields[1])});
        }
    }
}

// --- Writing a new file ---------------------------------------------------------------

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Closes a descriptor when it goes out of scope.
class ScopedFd
{
public:
    explicit ScopedFd(int fd = -1) : m_fd(fd) {}
    ~ScopedFd() { Close(); }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        // The new descriptor was opened before this call, as it is the argument. Closing the old
        // one first avoids a leak, and with nothing held it makes no system call, so errno from a
        // failed open is still there for the caller.
        Close();
        m_fd = fd;
    }
    // The result of close(2); -1 with errno set on failure.
    int Close()
    {
        // With nothing open this reports success, so the destructor and repeated calls do no harm
        // after an explicit Close.
        if (m_fd < 0) return 0;
        const int rc = ::close(m_fd);
        // The number is dropped even when close fails: Linux has released the descriptor by then,
        // and a second attempt might close one that now belongs to another thread.
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// renameat2 with RENAME_NOREPLACE, through the system call number when the
// C library does not offer it.
int RenameNoReplace(int dir_fd, const char* from, const char* to)
{
#if defined(RENAME_NOREPLACE)
    return ::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE);
#else
    // ENOSYS is one of the two errors on which WriteNewFile falls back to a hard link, so a build
    // without the flag still publishes its file and still refuses an existing name.
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

// Writes the content to a temporary file in the target's directory, syncs it and only then gives
// it the target name, so a reader never finds a partial file there. Every result but WRITTEN
// leaves a system message in error. An exception from produce passes through to the caller after
// the temporary file is removed.
NewFileResult WriteNewFile(const fs::path& target, const NewFileProducer& produce, std::string& error,
                           const NewFileFault& fault)
{
    // The fault callback may be empty. When set, it returns 0 to let a step go on, or an errno
    // value that is handled as if the step itself had failed.
    const auto injected = [&](NewFileStep step) { return fault ? fault(step) : 0; };

    const std::string dir = target.parent_path().string();
    const std::string name = target.filename().string();
    // The later steps work relative to this descriptor, so the temporary file and the target stay
    // in the same directory even if its path is renamed meanwhile. A bare file name has an empty
    // parent, which stands for the current directory. The descriptor is also needed to sync the
    // directory at the end.
    ScopedFd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) {
        error = ErrnoText(errno);
        return NewFileResult::OPEN_FAILED;
    }

    // A fresh name beside the target; O_EXCL makes it ours alone and refuses
    // to follow a link planted under that name.
    std::string temp_name;
    ScopedFd fd;
    // Another name is tried only when the last one was taken (EEXIST); any other error ends the
    // loop at once. After 16 taken names errno is still EEXIST and the call ends as OPEN_FAILED.
    for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
        uint64_t nonce = 0;
        GetRandBytes(reinterpret_cast<unsigned char*>(&nonce), sizeof(nonce));
        // The 64-bit nonce is padded to 16 hex digits, so a nonce of 255 gives
        // ".walletdump-00000000000000ff.tmp".
        temp_name = strprintf(".walletdump-%016x.tmp", nonce);
        if (const int err = injected(NewFileStep::CREATE)) {
            errno = err;
            break;
        }
        fd.reset(::openat(dir_fd.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR));
        if (fd.get() < 0 && errno != EEXIST) break;
    }
    if (fd.get() < 0) {
        error = ErrnoText(errno);
        return NewFileResult::OPEN_FAILED;
    }

    // From here on every failure removes the temporary file.
    const auto remove_temp = [&] {
        // Closing comes first but may already have happened: after a failed fd.Close() the object
        // holds nothing and this call does nothing.
        fd.Close();
        ::unlinkat(dir_fd.get(), temp_name.c_str(), 0);
    };
    // The error number arrives by value, read from errno before the cleanup runs. Closing and
    // unlinking may change errno, so reading it later could report the wrong cause.
    const auto fail = [&](int err) {
        remove_temp();
        error = ErrnoText(err);
        return NewFileResult::WRITE_FAILED;
    };

    // The umask may have taken bits away, never added any: set the mode
    // exactly, so the dump is private whatever the umask was.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return fail(errno);

    // The first failed write is kept; the pieces after it are dropped.
    int write_error = injected(NewFileStep::WRITE);
    // write(2) may take only part of a piece, so the loop goes on from what was accepted: of 5000
    // bytes, a first call that takes 4096 leaves 904 for the next. A call interrupted by a signal
    // (EINTR) is repeated, while any other error is kept and ends the loop.
    const NewFileWrite write = [&](Span<const char> piece) {
        size_t written = 0;
        while (write_error == 0 && written < piece.size()) {
            const ssize_t n = ::write(fd.get(), piece.data() + written, piece.size() - written);
            if (n < 0) {
                if (errno != EINTR) write_error = errno;
                continue;
            }
            written += static_cast<size_t>(n);
        }
    };
    // Produce is the caller's code and may throw halfway through. Without this handler the
    // temporary file, with the secrets already written to it, would stay in the directory.
    try {
        produce(write);
    } catch (...) {
        remove_temp();
        throw;
    }
    // The writer has no return value, so a full disk or a similar error first comes to light here,
    // after produce has finished.
    if (write_error != 0) return fail(write_error);

    if (const int err = injected(NewFileStep::SYNC)) return fail(err);
    // The content must reach the disk before the name does. If the rename came first, a crash
    // could leave a file at the target name with missing content.
    if (::fsync(fd.get()) != 0) return fail(errno);
    // Some file systems report a delayed write error only on close, so the result counts here,
    // unlike in the destructor.
    if (fd.Close() != 0) return fail(errno);

    if (const int err = injected(NewFileStep::PUBLISH)) return fail(err);
    // This step is what decides whether the target exists. Any earlier look by the caller can be
    // outdated by now, because another process may have created the name in between.
    if (RenameNoReplace(dir_fd.get(), temp_name.c_str(), name.c_str()) != 0) {
        int err = errno;
        if (err == EINVAL || err == ENOSYS) {
            // A file system without the no-replace rename: a hard link also
            // refuses an existing name.
            if (::linkat(dir_fd.get(), temp_name.c_str(), dir_fd.get(), name.c_str(), 0) == 0) {
                ::unlinkat(dir_fd.get(), temp_name.c_str(), 0);
                ::fsync(dir_fd.get());
                // After linkat both names point to the same file. Removing the temporary name
                // leaves the target as the remaining one, so this path ends in the same state as
                // the rename.
                return NewFileResult::WRITTEN;
            }
            // The link's own error replaces the one from the rename, so an existing target is
            // recognised as EEXIST on this path too.
            err = errno;
        }
        // Called for its cleanup and error text. Its return value is dropped because a taken name
        // has a result of its own.
        fail(err);
        return err == EEXIST ? NewFileResult::EXISTS : NewFileResult::WRITE_FAILED;
    }
    // Make the new name itself durable; the file is published either way.
    ::fsync(dir_fd.get());
    return NewFileResult::WRITTEN;
}

// --- Commands ------------------------------------------------------------------------------

namespace {

// A format string with a single %s, which each import command fills with its own noun, such as
// "key" or "pubkey". Another conversion added here would need an argument in each of those
// strprintf calls.
const std::string IMPORT_RESCAN_NOTE =
    "\nNote: This call can take over an hour to complete if rescan is true, during that time, other rpc calls\n"
    "may report that the imported %s exists but related transactions are still missing, leading to "
    "temporarily incorrect/bogus balances and unspent outputs until rescan completes.\n"
    "Note: Use \"getwalletinfo\" to query the scanning progress.\n";

// The checks before an import that rescans, and its reservation; the
// reservation lasts as long as `reserver`.
void PrepareRescan(CWallet& wallet, WalletRescanReserver& reserver)
{
    if (wallet.chain().havePruned()) {
        throw JSONRPCError(RPC_WALLET_ERROR, "Rescan is disabled when blocks are pruned");
    }
    // Only a successful reserve lets the caller go on, so two rescans of one wallet cannot
    // overlap. The caller owns the object and must keep it alive until its RescanWallet call has
    // returned.
    if (!reserver.reserve()) {
        throw JSONRPCError(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
    }
}

// A missing argument means a rescan, which matches the default of true in the help texts. A value
// that is not a boolean makes get_bool throw.
bool RescanFromArg(const UniValue& value) { return value.isNull() || value.get_bool(); }

// The addresses of a key for its dump line, and whether any of them is in
// the address book (then `label` is the label of the last such one).
bool GetWalletAddressesForKey(const CWallet& wallet, const LegacyScriptPubKeyMan& spk_man, const CPubKey& pubkey, const CKeyMetadata* meta, std::string& addresses,
                              std::string& label) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    const SecretKey scan_secret = spk_man.GetScanSecret();
    bool found = false;
    // Only destinations with an address book entry are listed, joined by commas. Two labelled
    // forms of one key therefore give "addr1,addr2", and the label of the second one is kept.
    for (const CTxDestination& dest : GetAllDestinationsForKey(pubkey, scan_secret)) {
        if (const CAddressBookData* entry = wallet.FindAddressBookEntry(dest)) {
            if (!addresses.empty()) addresses += ",";
            addresses += EncodeDestination(dest);
            label = entry->GetLabel();
            found = true;
        }
    }
    if (!found) {
        // Searching backwards from position 0 can match only the first character, so this asks
        // whether the key path starts with 'x'. Without metadata the wallet's default address type
        // is used.
        const bool zode_key = meta && meta->hdKeypath.rfind('x', 0) == 0;
        OutputType type = zode_key ? OutputType::ZODE : wallet.m_default_address_type;
        // A stealth address needs the scan secret and a compressed key;
        // without them the key's legacy address names it.
        if (type == OutputType::ZODE && (scan_secret.IsNull() || !pubkey.IsCompressed())) {
            type = OutputType::LEGACY;
        }
        // With no entry found, one address is built so that the dump line still names the key. The
        // label is left untouched, and the false result tells the caller to write a marker
        // instead.
        addresses = EncodeDestination(GetDestinationForKey(pubkey, type, scan_secret));
    }
    return found;
}

// Taking an rvalue reference makes callers hand over a temporary or an explicitly moved string.
// The plain copy is wiped once its characters are in the secure string, so the secret does not
// linger in ordinary heap memory.
void AppendSecret(SecureString& out, std::string&& secret)
{
    out.append(secret.data(), secret.size());
    Wipe(secret);
}

} // namespace

// The arguments are checked, and the rescan reserved, before the wallet is changed, so a bad key,
// a bad label or a refused rescan leaves it as it was. Then come the address book entries, the key
// and its witness script under one lock, and last the rescan outside that lock.
RPCHelpMan importprivkey()
{
    return RPCHelpMan{
        "importprivkey",
        "\nAdds a private key (as returned by dumpprivkey) to your wallet. Requires a new wallet backup.\n" +
            strprintf(IMPORT_RESCAN_NOTE, "key"),
        {
            {"privkey", RPCArg::Type::STR, RPCArg::Optional::NO, "The private key (see dumpprivkey)"},
            {"label", RPCArg::Type::STR, /* default */ "current label if address exists, otherwise \"\"",
             "An optional label"},
            {"rescan", RPCArg::Type::BOOL, /* default */ "true", "Rescan the wallet for transactions"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{"\nDump a private key\n" + HelpExampleCli("dumpprivkey", "\"myaddress\"") +
                    "\nImport the private key with rescan\n" + HelpExampleCli("importprivkey", "\"mykey\"") +
                    "\nImport using a label and without rescan\n" +
                    HelpExampleCli("importprivkey", "\"mykey\" \"testing\" false") +
                    "\nAs a JSON-RPC call\n" + HelpExampleRpc("importprivkey", "\"mykey\", \"testing\", false")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Cannot import private keys to a wallet with private keys disabled");
            }
            LegacyScriptPubKeyMan& spk_man = EnsureLegacyScriptPubKeyMan(wallet, true);

            // Declared outside the locked block so that the reservation, once taken, lasts through
            // the RescanWallet call at the end. If anything throws before that, its destructor
            // runs on the way out.
            WalletRescanReserver reserver(wallet);
            bool rescan = true;
            {
                LOCK(wallet.cs_wallet);
                EnsureWalletIsUnlocked(&wallet);

                const std::string& secret = request.params[0].get_str();
                std::string label;
                // An omitted label and an empty one differ here: with the argument missing,
                // existing entries keep their labels, while "" overwrites them with an empty
                // label.
                const bool has_label = !request.params[1].isNull();
                if (has_label) label = CheckLabelText(request.params[1].get_str());
                rescan = RescanFromArg(request.params[2]);
                if (rescan) PrepareRescan(wallet, reserver);

                const CKey key = DecodeSecret(secret);
                if (!key.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding");
                const CPubKey pubkey = key.GetPubKey();
                // Signs and verifies with the pair, which confirms that the derived public key
                // belongs to the private key. A mismatch would be an internal error, and it is
                // raised as an exception instead of ending the process.
                CHECK_NONFATAL(key.VerifyPubKey(pubkey));
                const CKeyID vchAddress = pubkey.GetID();

                wallet.MarkDirty();
                // A given label, even the empty one, replaces existing
                // labels; without one only new destinations get an entry.
                for (const CTxDestination& dest : GetAllDestinationsForKey(pubkey, spk_man.GetScanSecret())) {
                    if (has_label || !wallet.FindAddressBookEntry(dest)) {
                        wallet.SetAddressBook(dest, label, "receive");
                    }
                }

                // The true age of the key is not known here, so it is stored with time 1, one
                // second after the Unix epoch and thus earlier than any block.
                if (!wallet.ImportPrivKeys({{vchAddress, key}}, 1)) {
                    throw JSONRPCError(RPC_WALLET_ERROR, "Error adding key to wallet");
                }
                // The native segwit program, so that payments to it are
                // recognised and spendable.
                if (pubkey.IsCompressed()) {
                    const CScript witness_program = GetScriptForDestination(WitnessV0KeyHash(PKHash(vchAddress)));
                    if (!wallet.ImportScripts({witness_program}, 0)) {
                        throw JSONRPCError(RPC_WALLET_ERROR, "Error adding script to wallet");
                    }
                }
            }
            // The block above has released cs_wallet by now. A rescan can take over an hour, and
            // holding the lock for all of it would stall every other call that needs the wallet.
            if (rescan) RescanWallet(wallet, reserver);
            return NullUniValue;
        },
    };
}

// Watches the output scripts of every destination that the key can have, and stores the public key
// itself so that those scripts can be solved. No private key is involved, so the wallet need not
// be unlocked.
RPCHelpMan importpubkey()
{
    return RPCHelpMan{
        "importpubkey",
        "\nAdds a public key (in hex) that can be watched as if it were in your wallet but cannot be used to "
        "spend. Requires a new wallet backup.\n" +
            strprintf(IMPORT_RESCAN_NOTE, "pubkey"),
        {
            {"pubkey", RPCArg::Type::STR, RPCArg::Optional::NO, "The hex-encoded public key"},
            {"label", RPCArg::Type::STR, /* default */ "\"\"", "An optional label"},
            {"rescan", RPCArg::Type::BOOL, /* default */ "true", "Rescan the wallet for transactions"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{"\nImport a public key with rescan\n" + HelpExampleCli("importpubkey", "\"mypubkey\"") +
                    "\nImport using a label without rescan\n" +
                    HelpExampleCli("importpubkey", "\"mypubkey\" \"testing\" false") + "\nAs a JSON-RPC call\n" +
                    HelpExampleRpc("importpubkey", "\"mypubkey\", \"testing\", false")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            LegacyScriptPubKeyMan& spk_man = EnsureLegacyScriptPubKeyMan(wallet, true);

            std::string label;
            if (!request.params[1].isNull()) label = CheckLabelText(request.params[1].get_str());
            const bool rescan = RescanFromArg(request.params[2]);
            WalletRescanReserver reserver(wallet);
            // The reservation is taken before the key is parsed. If the hex or the key is then
            // refused, the exception ends the scope and the reserver goes with it.
            if (rescan) PrepareRescan(wallet, reserver);

            const std::string& hex = request.params[0].get_str();
            if (!IsHex(hex)) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey must be a hex string");
            const std::vector<unsigned char> data(ParseHex(hex));
            const CPubKey pubkey(data.begin(), data.end());
            // This goes beyond length and prefix: the bytes must describe a point on the curve.
            // Hex of the right length can still fail here.
            if (!pubkey.IsFullyValid()) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey is not a valid public key");
            }

            {
                LOCK(wallet.cs_wallet);
                // A set, so destinations that lead to the same script are imported once.
                std::set<DestinationAddr> scripts;
                for (const CTxDestination& dest : GetAllDestinationsForKey(pubkey, spk_man.GetScanSecret())) {
                    scripts.insert(DestinationAddr(dest));
                }
                wallet.MarkDirty();
                const CKeyID id = pubkey.GetID();
                // The scripts go in first, and the public key follows only if that succeeded,
                // because the || stops at the first failure. Either failure gives the same error
                // to the caller.
                if (!wallet.ImportScriptPubKeys(label, scripts, /* have_solving_data */ true, /* apply_label */ true,
                                                /* timestamp */ 1) ||
                    !wallet.ImportPubKeys({id}, {{id, pubkey}}, /* key_origins */ {}, /* add_keypool */ false,
                                          /* internal */ false, /* timestamp */ 1)) {
                    throw JSONRPCError(RPC_WALLET_ERROR, "Error adding address to wallet");
                }
            }
            if (rescan) {
                RescanWallet(wallet, reserver);
                // RescanWallet runs without the wallet lock, so it is taken again here. The scan
                // may have added unconfirmed or conflicted transactions to consider, which is why
                // resubmission comes after it and is skipped when no rescan was asked for.
                LOCK(wallet.cs_wallet);
                wallet.ReacceptWalletTransactions();
            }
            return NullUniValue;
        },
    };
}

// The text is tried as an address first and as a hex script second, and only text that is neither
// is refused. Either way the output scripts are watched under the given label, and no private key
// is needed.
RPCHelpMan importaddress()
{
    return RPCHelpMan{
        "importaddress",
        "\nAdds an address or script (in hex) that can be watched as if it were in your wallet but cannot be "
        "used to spend. Requires a new wallet backup.\n" +
            strprintf(IMPORT_RESCAN_NOTE, "address") +
            "\nNote: If you import a non-standard raw script in hex form, outputs sending to it will be treated\n"
            "as change, and not show up in many RPCs.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Optional::NO, "The Quorvalenton address (or hex-encoded script)"},
            {"label", RPCArg::Type::STR, /* default */ "\"\"", "An optional label"},
            {"rescan", RPCArg::Type::BOOL, /* default */ "true", "Rescan the wallet for transactions"},
            {"p2sh", RPCArg::Type::BOOL, /* default */ "false", "Add the P2SH version of the script as well"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{"\nImport an address with rescan\n" + HelpExampleCli("importaddress", "\"myaddress\"") +
                    "\nImport using a label without rescan\n" +
                    HelpExampleCli("importaddress", "\"myaddress\" \"testing\" false") + "\nAs a JSON-RPC call\n" +
                    HelpExampleRpc("importaddress", "\"myaddress\", \"testing\", false")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            // Called for its check alone: it throws when the wallet cannot take legacy imports.
            // The manager it returns is not needed, since the imports below go through the wallet.
            EnsureLegacyScriptPubKeyMan(wallet, true);

            std::string label;
            if (!request.params[1].isNull()) label = CheckLabelText(request.params[1].get_str());
            const bool rescan = RescanFromArg(request.params[2]);
            WalletRescanReserver reserver(wallet);
            if (rescan) PrepareRescan(wallet, reserver);
            const bool p2sh = !request.params[3].isNull() && request.params[3].get_bool();

            {
                LOCK(wallet.cs_wallet);
                const std::string& text = request.params[0].get_str();
                const CTxDestination dest = DecodeDestination(text);
                if (IsValidDestination(dest)) {
                    // The flag asks for the hash of a script, and an address does not carry the
                    // script it was made from, so the combination is refused before anything
                    // changes.
                    if (p2sh) {
                        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                           "Cannot use the p2sh flag with an address - use a script instead");
                    }
                    wallet.MarkDirty();
                    // A stealth address stays one: it gets its label and
                    // nothing is watched.
                    if (!wallet.ImportScriptPubKeys(label, {DestinationAddr(dest)}, /* have_solving_data */ false,
                                                    /* apply_label */ true, /* timestamp */ 1)) {
                        throw JSONRPCError(RPC_WALLET_ERROR, "Error adding address to wallet");
                    }
                } else if (IsHex(text)) {
                    const std::vector<unsigned char> data(ParseHex(text));
                    const CScript redeem_script(data.begin(), data.end());
                    // The script itself is stored as well as its output forms, so that a payment
                    // to its P2SH address can later be matched to the script behind the hash.
                    if (!wallet.ImportScripts({redeem_script}, 0)) {
                        throw JSONRPCError(RPC_WALLET_ERROR, "Error adding script to wallet");
                    }
                    // The hex is watched as an output script in its own right. With p2sh set, the
                    // set also holds the output that pays to the script's hash, so both forms get
                    // the same label in one import.
                    std::set<DestinationAddr> scripts{DestinationAddr(redeem_script)};
                    if (p2sh) scripts.insert(DestinationAddr(GetScriptForDestination(ScriptHash(redeem_script))));
                    if (!wallet.ImportScriptPubKeys(label, scripts, /* have_solving_data */ false,
                                                    /* apply_label */ true, /* timestamp */ 1)) {
                        throw JSONRPCError(RPC_WALLET_ERROR, "Error adding address to wallet");
                    }
                } else {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvalenton address or script");
                }
            }
            if (rescan) {
                RescanWallet(wallet, reserver);
                LOCK(wallet.cs_wallet);
                wallet.ReacceptWalletTransactions();
            }
            return NullUniValue;
        },
    };
}

// Returns false when no scan is running or when an abort was already requested. True means that
// the request has been made, not that the scan has stopped: the scanning thread ends on its own
// after it sees the flag.
RPCHelpMan abortrescan()
{
    return RPCHelpMan{
        "abortrescan",
        "\nStops current wallet rescan triggered by an RPC call, e.g. by an importprivkey call.\n"
        "Note: Use \"getwalletinfo\" to query the scanning progress.\n",
        {},
        RPCResult{RPCResult::Type::BOOL, "", "Whether the abort was successful"},
        RPCExamples{"\nImport a private key\n" + HelpExampleCli("importprivkey", "\"mykey\"") +
                    "\nAbort the running wallet rescan\n" + HelpExampleCli("abortrescan", "") +
                    "\nAs a JSON-RPC call\n" + HelpExampleRpc("abortrescan", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // Only the two atomic flags: this answers at once while another
            // thread rescans.
            if (!pwallet->fScanningWallet || pwallet->IsAbortingRescan()) return false;
            pwallet->AbortRescan();
            return true;
        },
    };
}

// Resolves the address to a key id, fetches the private key for it and returns its encoded form.
// Each step has its own error, so a caller can tell a malformed address from one that names no
// single key and from one whose private key is not held.
RPCHelpMan dumpprivkey()
{
    return RPCHelpMan{
        "dumpprivkey",
        "\nReveals the private key corresponding to 'address'.\n"
        "Then the importprivkey can be used with this output\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Optional::NO, "The quorvalenton address for the private key"},
        },
        RPCResult{RPCResult::Type::STR, "key", "The private key"},
        RPCExamples{HelpExampleCli("dumpprivkey", "\"myaddress\"") +
                    HelpExampleCli("importprivkey", "\"mykey\"") + HelpExampleRpc("dumpprivkey", "\"myaddress\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            const LegacyScriptPubKeyMan& spk_man = EnsureLegacyScriptPubKeyMan(wallet);

            // The wallet lock comes before the key store lock, as in dumpwallet. Taking the two in
            // the opposite order elsewhere could deadlock with these commands.
            LOCK2(wallet.cs_wallet, spk_man.cs_KeyStore);
            EnsureWalletIsUnlocked(&wallet);

            const std::string& text = request.params[0].get_str();
            const CTxDestination dest = DecodeDestination(text);
            if (!IsValidDestination(dest)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvalenton address");
            }
            const CKeyID keyid = GetKeyForDestination(spk_man, dest);
            // An address can be valid and still have no key behind it that can be named, such as
            // the hash of an arbitrary script. GetKeyForDestination reports that with a null id.
            if (keyid.IsNull()) throw JSONRPCError(RPC_TYPE_ERROR, "Address does not refer to a key");
            CKey key;
            // The wallet may know the address and yet lack its secret, for example when it was
            // imported to be watched only.
            if (!spk_man.GetKey(keyid, key)) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Private key for address " + text + " is not known");
            }
            return EncodeSecret(key);
        },
    };
}

// Gathers key times, script ids and the reserve keys under the locks, then lets WriteNewFile call
// produce to write the text. Both locks are held until the file is finished, so keys, labels and
// block height belong to one state of the wallet. ReadDumpFile reads the format back, so a change
// to the lines here must fit its parser.
RPCHelpMan dumpwallet()
{
    return RPCHelpMan{
        "dumpwallet",
        "\nDumps all wallet keys in a human-readable format to a server-side file. This does not allow "
        "overwriting existing files.\n"
        "Imported scripts are included in the dumpfile, but corresponding BIP173 addresses, etc. may not be "
        "added automatically by importwallet.\n"
        "A dump does not restore extension-block coins; use backupwallet to keep them.\n",
        {
            {"filename", RPCArg::Type::STR, RPCArg::Optional::NO, "The filename with path (absolute path recommended)"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "filename", "The filename with full absolute path"},
                      {RPCResult::Type::STR, "warning", "What a dump does not carry"},
                  }},
        RPCExamples{HelpExampleCli("dumpwallet", "\"test\"") + HelpExampleRpc("dumpwallet", "\"test\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            const LegacyScriptPubKeyMan& spk_man = EnsureLegacyScriptPubKeyMan(wallet);

            // The dump shows the wallet as of the chain's current tip.
            wallet.BlockUntilSyncedToCurrentChain();

            LOCK2(wallet.cs_wallet, spk_man.cs_KeyStore);
            EnsureWalletIsUnlocked(&wallet);

            // A relative path is resolved against the working directory of the server, not that of
            // the client. The reply returns the absolute form so that the user can find the file.
            const fs::path filepath = fs::absolute(request.params[0].get_str());
            const std::string exists_text =
                filepath.string() + " already exists. If you are sure this is what you want, move it out of the way first";
            // Anything at all, a link to nowhere included, counts as there.
            boost::system::error_code ec;
            // An early answer that saves the work of a dump that cannot be published. It does not
            // guarantee a free name, so WriteNewFile checks again when it publishes. A status
            // error is let through, and opening the directory or file then reports the cause.
            const fs::file_type there = fs::symlink_status(filepath, ec).type();
            if (there != fs::file_not_found && there != fs::status_error) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, exists_text);
            }

            std::map<CKeyID, int64_t> birth_by_key;
            wallet.GetKeyBirthTimes(birth_by_key);
            std::vector<std::pair<int64_t, CKeyID>> key_births;
            key_births.reserve(birth_by_key.size());
            // The map is ordered by key id. Swapping each pair puts the time first, so the sort
            // runs from the oldest key to the newest, with ties ordered by id: times 300, 100 and
            // 200 come out as 100, 200, 300.
            for (const auto& [keyid, time] : birth_by_key) key_births.emplace_back(time, keyid);
            std::sort(key_births.begin(), key_births.end());
            const std::set<CScriptID> script_ids = spk_man.GetCScripts();

            int64_t block_time = 0;
            CHECK_NONFATAL(wallet.chain().findBlock(wallet.GetLastBlockHash(), FoundBlock().time(block_time)));
            const CKeyID& seed_id = spk_man.GetHDChain().seed_id;
            const std::map<CKeyID, int64_t>& pool_keys = spk_man.GetAllReserveKeys();

            // Written a line at a time: a wallet's keys can be far more than
            // locked memory allows in one piece. A line with a secret is
            // built in locked memory and wiped as soon as it is written; the
            // file appears at its name only once complete.
            const auto produce = [&](const NewFileWrite& write)
                EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet, spk_man.cs_KeyStore) {
                const auto write_text = [&](const std::string& text) { write(Span<const char>(text)); };
                // The line is taken by reference because it is wiped here after writing. A caller
                // must build a new line for the next secret and not append to this one.
                const auto write_secret_line = [&](SecureString& line) {
                    line += "\n";
                    write(Span<const char>(line.data(), line.size()));
                    memory_cleanse(line.data(), line.size());
                };

                // The header lines begin with '#' or are empty, so ReadDumpFile skips them, and
                // their wording can change without affecting an import.
                write_text(strprintf("# Wallet dump created by Quorvalenton %s\n", CLIENT_BUILD));
                write_text(strprintf("# * Created on %s\n", FormatISO8601DateTime(GetTime())));
                write_text(strprintf("# * Best block at time of backup was %i (%s),\n", wallet.GetLastBlockHeight(),
                                     wallet.GetLastBlockHash().ToString()));
                write_text(strprintf("#   mined on %s\n", FormatISO8601DateTime(block_time)));
                write_text("\n");

                if (!seed_id.IsNull()) {
                    CKey seed;
                    // The seed is stored as an ordinary key under its own id. If its secret cannot
                    // be fetched, the master key line is left out and the dump goes on.
                    if (spk_man.GetKey(seed_id, seed)) {
                        CExtKey master_key;
                        master_key.SetSeed(seed.begin(), seed.size());
                        // The leading '#' makes this line a comment to ReadDumpFile, so an import
                        // does not restore the master key. The seed comes back only as a plain
                        // key, through its own line further down.
                        SecureString line = "# extended private masterkey: ";
                        AppendSecret(line, EncodeExtKey(master_key));
                        // The chain code is half of what the extended key encodes, so it is wiped
                        // along with the encoded text.
                        memory_cleanse(master_key.chaincode.begin(), master_key.chaincode.size());
                        write_secret_line(line);
                        write_text("\n");
                    }
                }

                for (const auto& [time, keyid] : key_births) {
                    CKey key;
                    // A key id without an available private key gets no line, because the first
                    // field of a key line must be the secret.
                    if (!spk_man.GetKey(keyid, key)) continue;
                    const CKeyMetadata* meta = spk_man.FindKeyMetadata(keyid);
                    std::string addresses, label;
                    const bool labelled =
                        GetWalletAddressesForKey(wallet, spk_man, key.GetPubKey(), meta, addresses, label);

                    SecureString line;
                    AppendSecret(line, EncodeSecret(key));
                    // The time is the second field and the marker the third, separated by single
                    // spaces. ReadDumpFile counts fields by single spaces, so a second space here
                    // would shift the marker.
                    line += " " + FormatISO8601DateTime(time) + " ";
                    // One marker is written per key, and the first match wins. A labelled seed is
                    // thus written with its label and not as hdseed=1. On import, reserve=1 and
                    // change=1 suppress the address book entry, while the two seed markers are not
                    // recognised and leave an entry with an empty label.
                    if (labelled) {
                        line += "label=" + EncodeDumpString(label);
                    } else if (keyid == seed_id) {
                        line += "hdseed=1";
                    } else if (pool_keys.count(keyid)) {
                        line += "reserve=1";
                    } else if (meta && meta->hdKeypath == "s") {
                        line += "inactivehdseed=1";
                    } else {
                        line += "change=1";
                    }
                    // The '#' stands as a field of its own, which ends the marker loop in
                    // ReadDumpFile. The addresses and the key path after it serve a human reader
                    // only.
                    line += " # addr=" + addresses;
                    // A path that starts with 'x' is written as stored. For other keys the path is
                    // formatted from the recorded key origin, and a key without one gets no path.
                    if (meta && meta->hdKeypath.rfind('x', 0) == 0) {
                        line += " hdkeypath=" + meta->hdKeypath;
                    } else if (meta && meta->has_key_origin) {
                        line += " hdkeypath=" + WriteHDKeypath(meta->key_origin.path);
                    }
                    write_secret_line(line);
                }
                write_text("\n");
                for (const CScriptID& script_id : script_ids) {
                    CScript script;
                    if (!spk_man.GetCScript(script_id, script)) continue;
                    const CKeyMetadata* meta = spk_man.FindScriptMetadata(script_id);
                    // A script without metadata still needs a second field, because ReadDumpFile
                    // drops lines with fewer than two. The "0" fills it and is read back as no
                    // known time.
                    const std::string create_time = meta ? FormatISO8601DateTime(meta->nCreateTime) : "0";
                    // Scripts are not secret, so these lines use ordinary strings and are not
                    // wiped. The reader tells them from keys by the hex in the first field;
                    // script=1 is not looked at.
                    write_text(strprintf("%s %s script=1 # addr=%s\n", HexStr(script), create_time,
                                         EncodeDestination(ScriptHash(script_id))));
                }
                write_text("\n# End of dump\n");
            };

            std::string error;
            // The name can be taken while the dump is being written. EXISTS then gives the same
            // message as the early check, so the caller sees one error for both cases.
            switch (WriteNewFile(filepath, produce, error)) {
            case NewFileResult::WRITTEN:
                break;
            case NewFileResult::EXISTS:
                throw JSONRPCError(RPC_INVALID_PARAMETER, exists_text);
            case NewFileResult::OPEN_FAILED:
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Cannot open wallet dump file");
            case NewFileResult::WRITE_FAILED:
                throw JSONRPCError(RPC_MISC_ERROR, "Cannot write wallet dump file: " + error);
            }

            UniValue reply(UniValue::VOBJ);
            reply.pushKV("filename", filepath.string());
            reply.pushKV("warning",
                         "The dump does not restore extension-block coins: importwallet takes the keys of the "
                         "extension-block keychain as plain keys. Use backupwallet to keep those coins.");
            return reply;
        },
    };
}

// Reads the whole file first, then imports keys and scripts under the wallet lock, and finally
// rescans from the earliest time found. A failed entry does not stop the others: it is logged, the
// rescan still runs for what was imported, and the error is raised only at the end.
RPCHelpMan importwallet()
{
    return RPCHelpMan{
        "importwallet",
        "\nImports keys from a wallet dump file (see dumpwallet). Requires a new wallet backup to include imported "
        "keys.\n"
        "Note: Use \"getwalletinfo\" to query the scanning progress.\n",
        {
            {"filename", RPCArg::Type::STR, RPCArg::Optional::NO, "The wallet file"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{"\nDump the wallet\n" + HelpExampleCli("dumpwallet", "\"test\"") + "\nImport the wallet\n" +
                    HelpExampleCli("importwallet", "\"test\"") + "\nImport using the json rpc call\n" +
                    HelpExampleRpc("importwallet", "\"test\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            EnsureLegacyScriptPubKeyMan(wallet, true);

            // The command has no option to skip the rescan, so a pruned node and a busy wallet are
            // refused before the file is opened.
            if (wallet.chain().havePruned()) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Importing wallets is disabled when blocks are pruned");
            }
            WalletRescanReserver reserver(wallet);
            if (!reserver.reserve()) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }

            // Starts at the time of the wallet's last block and is only ever lowered, by the
            // entries that were imported. With a tip at 1000 and keys at 700 and 1200, the rescan
            // starts from 700.
            int64_t nTimeBegin = 0;
            bool all_imported = true;
            {
                LOCK(wallet.cs_wallet);
                EnsureWalletIsUnlocked(&wallet);

                fsbridge::ifstream file;
                // Opening at the end lets tellg return the file size, which scales the progress.
                // The seek to the beginning must follow, or the reader would find nothing.
                file.open(fs::path(request.params[0].get_str()), std::ios::in | std::ios::ate);
                if (!file.is_open()) throw JSONRPCError(RPC_INVALID_PARAMETER, "Cannot open wallet dump file");
                CHECK_NONFATAL(wallet.chain().findBlock(wallet.GetLastBlockHash(), FoundBlock().time(nTimeBegin)));

                const int64_t file_size = std::max<int64_t>(1, static_cast<int64_t>(file.tellg()));
                file.seekg(0, file.beg);

                // The progress shows the reading as its first half and the
                // import as up to three quarters; the rescan shows its own.
                wallet.chain().showProgress(strprintf("%s " + _("Importing...").translated, wallet.GetDisplayName()),
                                            0, false);
                DumpFileContents contents;
                ReadDumpFile(file, file_size, contents,
                             [&](int percent) { wallet.chain().showProgress("", percent, false); });
                file.close();

                // Known only after reading, because a dump that holds scripts alone may still go
                // into a wallet without private keys. The progress display is finished before the
                // error is thrown, as nothing after it would close it.
                if (!contents.keys.empty() && wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                    wallet.chain().showProgress("", 100, false);
                    throw JSONRPCError(RPC_WALLET_ERROR, "Importing wallets is disabled when private keys are disabled");
                }

                // Zero only when both lists are empty. In that case neither loop below runs, so
                // the division is never reached.
                const double total = static_cast<double>(contents.keys.size() + contents.scripts.size());
                double done = 0;
                const auto show_import_progress = [&] {
                    // With 8 entries of which 1 is done, 12 + 50 gives 62. With 3 done, 37 + 50
                    // would be 87 and is held at 75. A failed entry does not count as done.
                    const int percent = static_cast<int>(done / total * 100) + 50;
                    wallet.chain().showProgress("", std::max(50, std::min(75, percent)), false);
                };

                for (const DumpFileKey& entry : contents.keys) {
                    show_import_progress();
                    const CKey& key = entry.key;
                    const CPubKey pubkey = key.GetPubKey();
                    CHECK_NONFATAL(key.VerifyPubKey(pubkey));
                    const CKeyID keyid = pubkey.GetID();
                    const std::string address = EncodeDestination(PKHash(keyid));

                    wallet.WalletLogPrintf("Importing %s...\n", address);
                    if (!wallet.ImportPrivKeys({{keyid, key}}, entry.time)) {
                        wallet.WalletLogPrintf("Error importing key for %s\n", address);
                        all_imported = false;
                        // Skips the label and the start time as well, so a key that is not in the
                        // wallet neither gets an address book entry nor lengthens the rescan.
                        continue;
                    }
                    if (entry.has_label) wallet.SetAddressBook(PKHash(keyid), entry.label, "receive");
                    // Unlike for scripts below, a key's time of 0 does count here and moves the
                    // start of the rescan back to the beginning of the chain.
                    nTimeBegin = std::min(nTimeBegin, entry.time);
                    done += 1;
                }
                for (const DumpFileScript& entry : contents.scripts) {
                    show_import_progress();
                    if (!wallet.ImportScripts({entry.script}, entry.time)) {
                        wallet.WalletLogPrintf("Error importing script %s\n", HexStr(entry.script));
                        all_imported = false;
                        continue;
                    }
                    // A script without a recorded time ("0") says nothing
                    // about where its coins may start.
                    if (entry.time > 0) nTimeBegin = std::min(nTimeBegin, entry.time);
                    done += 1;
                }
                wallet.chain().showProgress("", 100, false);
            }
            wallet.chain().showProgress("", 100, false);

            // Runs after the block that held cs_wallet and within the lifetime of the reserver,
            // which the function still owns.
            RescanWallet(wallet, reserver, nTimeBegin, /* update */ false);
            wallet.MarkDirty();

            // Raised last so that a single bad entry does not cost the user the rescan for the
            // good ones. When this error is seen, the other entries are already in the wallet, and
            // the log names those that failed.
            if (!all_imported) throw JSONRPCError(RPC_WALLET_ERROR, "Error adding some keys/scripts to wallet");
            return NullUniValue;
        },
    };
}

// Replaces a rescan with a proof: the merkle block must be consistent, its block must be in the
// wallet's chain, the transaction must be among the proven ones, and it must concern the wallet.
// Only then is it added as confirmed, with the height and position taken from the proof.
RPCHelpMan importprunedfunds()
{
    return RPCHelpMan{
        "importprunedfunds",
        "\nImports funds without rescan. Corresponding address or script must previously be included in wallet. "
        "Aimed towards pruned wallets. The end-user is responsible to import additional transactions that "
        "subsequently spend the imported outputs or rescan after the point in the blockchain the transaction is "
        "included.\n",
        {
            {"rawtransaction", RPCArg::Type::STR_HEX, RPCArg::Optional::NO,
             "A raw transaction in hex funding an already-existing address in wallet"},
            {"txoutproof", RPCArg::Type::STR_HEX, RPCArg::Optional::NO,
             "The hex output from gettxoutproof that contains the transaction"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{""},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;

            CMutableTransaction tx;
            if (!DecodeHexTx(tx, request.params[0].get_str(), /* try_no_witness */ false, /* try_witness */ true)) {
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "TX decode failed. Make sure the tx has at least one input.");
            }
            // Computed before the transaction is moved from further down. The id leaves out
            // witness data, which fits the merkle tree of the block, as that is built from the
            // same ids.
            const uint256 txid = tx.GetHash();

            CDataStream proof_stream(ParseHexV(request.params[1], "proof"), SER_NETWORK, PROTOCOL_VERSION);
            CMerkleBlock merkle_block;
            proof_stream >> merkle_block;

            std::vector<uint256> matches;
            std::vector<unsigned int> positions;
            // Rebuilds the merkle root from the partial tree and fills two parallel lists: the ids
            // of the matched transactions and their positions in the block. A root that differs
            // from the header's means that the tree does not belong to this header.
            if (merkle_block.txn.ExtractMatches(matches, positions) != merkle_block.header.hashMerkleRoot) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Something wrong with merkleblock");
            }

            LOCK(wallet.cs_wallet);
            int height = 0;
            // The proof above ties the transaction only to a header supplied by the caller.
            // Finding that header's hash among the ancestors of the wallet's last block ties it to
            // the chain, and also yields the height.
            if (!wallet.chain().findAncestorByHash(wallet.GetLastBlockHash(), merkle_block.header.GetHash(),
                                                   FoundBlock().height(height))) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Block not found in chain");
            }
            const auto match = std::find(matches.begin(), matches.end(), txid);
            if (match == matches.end()) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Transaction given doesn't exist in proof");
            }
            // The two lists share their indexes, so the offset of the id in matches selects its
            // position in the block. If the id is the second match, positions[1] is used.
            const unsigned int position = positions[match - matches.begin()];

            const CTransactionRef tx_ref = MakeTransactionRef(std::move(tx));
            // A transaction that does not touch the wallet would only add clutter, so the address
            // or script has to be imported before its funds.
            if (!wallet.IsMine(*tx_ref, std::nullopt)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "No addresses in wallet correspond to included transaction");
            }
            const CWalletTx::Confirmation confirm{CWalletTx::CONFIRMED, height, merkle_block.header.GetHash(),
                                                  static_cast<int>(position)};
            if (!wallet.AddToWallet(tx_ref, std::nullopt, confirm, nullptr, /* fFlushOnClose */ true)) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Error adding transaction to wallet");
            }
            return NullUniValue;
        },
    };
}

// Deletes one transaction by its id. Nothing is rescanned, so balances change at once, and the
// transaction has to be imported or found by a rescan to come back.
RPCHelpMan removeprunedfunds()
{
    return RPCHelpMan{
        "removeprunedfunds",
        "\nDeletes the specified transaction from the wallet. Meant for use with pruned wallets and as a companion "
        "to importprunedfunds. This will affect wallet balances.\n",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The hex-encoded id of the transaction you are deleting"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("removeprunedfunds",
                                   "\"a8d0c0184dde994a09ec054286f1ce581bebf46446a512166eae7628734ea0a5\"") +
                    "\nAs a JSON-RPC call\n" +
                    HelpExampleRpc("removeprunedfunds",
                                   "\"a8d0c0184dde994a09ec054286f1ce581bebf46446a512166eae7628734ea0a5\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            LOCK(wallet.cs_wallet);

            const uint256 hash = ParseHashV(request.params[0], "txid");
            std::vector<uint256> to_remove{hash};
            std::vector<uint256> removed;
            // ZapSelectTx takes a list and reports through the second one what it deleted. A
            // database failure is an error of its own, separate from an id that was not found.
            if (wallet.ZapSelectTx(to_remove, removed) != DBErrors::LOAD_OK) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Could not properly delete the transaction.");
            }
            // Deleting an unknown id is no database error, so the empty result list is what shows
            // that the transaction was not in the wallet.
            if (removed.empty()) throw JSONRPCError(RPC_INVALID_PARAMETER, "Transaction does not exist in wallet.");
            return NullUniValue;
        },
    };
}
