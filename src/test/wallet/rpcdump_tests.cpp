// The single imports, the key and wallet dumps and the pruned-funds
// commands: the dump file's label escaping and its reader, the writing of
// a dump that never replaces anything and leaves nothing behind when it
// fails, and the commands over a wallet on a real chain, including failed
// writes of the wallet file reported as failures.
//
// The commands run as the dispatcher runs them, on the only loaded wallet.

#include <chainparams.h>
#include <core_io.h>
#include <fs.h>
#include <key.h>
#include <key_io.h>
#include <merkleblock.h>
#include <outputtype.h>
#include <primitives/block.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <streams.h>
#include <sync.h>
#include <test/wallet/wallet_fixture.h>
#include <test/wallet/wallet_test_storage.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/db.h>
#include <wallet/rpcdump.h>
#include <wallet/rpcwallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using wallet_test::FaultInjectingDatabase;
using wallet_test::WalletFixture;

// --- Label escaping ---------------------------------------------------------------

TEST(DumpString, EncodesEveryByteOutsidePrintableAsciiAndThePercentSign)
{
    // Expected texts worked out with python3 from the escaping rule.
    const struct {
        // Bytes up to and including the space, bytes from 0x80 up and "%" become "%" and two
        // lowercase hex digits; 0x7f is left as it is. The space has to go because a dump line is
        // split into fields at spaces, so "1 %" written raw would end the label early.
        std::string label;
        std::string encoded;
    } cases[] = {
        {"", ""},
        {"B\xc3\xbcro 1%", "B%c3%bcro%201%25"},
        {"#tag", "#tag"}, // "#" stays: only a field that begins with it ends a line's tags
        {std::string("a\0b", 3), "a%00b"},
        {"\x7f~!", "\x7f~!"},
        {"\t\n\xff", "%09%0a%ff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDumpString(c.label), c.encoded) << c.encoded;
        EXPECT_EQ(DecodeDumpString(c.encoded), c.label) << c.encoded;
    }

    std::string every_byte;
    // An int counter, because an eight-bit one would wrap before it reached 256 and the loop would
    // not end. Byte 0 is included, so neither direction may treat the text as ending there.
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    EXPECT_EQ(DecodeDumpString(EncodeDumpString(every_byte)), every_byte);
}

TEST(DumpString, DecodingAcceptsAnyText)
{
    // Expected bytes of the non-hex pairs worked out with python3 from the
    // decoding rule (9 * (c >> 6) + (c & 15) per character).
    const struct {
        // A pair is worked out as 16 times the first value plus the second, keeping the low byte.
        // "z" is 0x7a and gives 9 + 10 = 19, so "%zz" is 19 * 16 + 19 = 323 = 0x143, kept as 0x43.
        // "G" gives 16, so "%G1" is 257, kept as 0x01. "%" gives 5, so "%%%" is 5 * 16 + 5 = 0x55.
        std::string text;
        std::string decoded;
    } cases[] = {
        {"%4", "%4"},           // fewer than two characters after "%": copied
        {"ab%", "ab%"},
        {"%C3%BC", "\xc3\xbc"}, // either case
        {"%zz", "\x43"},
        {"%G1", "\x01"},
        {"%%%", "\x55"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeDumpString(c.text), c.decoded) << c.text;
}

// --- The reader ----------------------------------------------------------------------

class DumpFileReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The chain comes first: the prefix of an encoded private key depends on the selected
        // parameters, so m_wif has to be made and read back under the same ones.
        SelectParams(CBaseChainParams::REGTEST);
        m_key.MakeNewKey(true);
        m_wif = EncodeSecret(m_key);
    }

    // Runs the reader over text held in memory. The text's size is handed over as the total
    // against which progress is measured, and the percentages reported collect in m_progress,
    // which is not cleared between calls in one test.
    DumpFileContents Read(const std::string& text)
    {
        std::istringstream in(text);
        DumpFileContents contents;
        ReadDumpFile(in, static_cast<int64_t>(text.size()), contents,
                     [this](int percent) { m_progress.push_back(percent); });
        return contents;
    }

    CKey m_key;
    std::string m_wif;
    std::vector<int> m_progress;
};

TEST_F(DumpFileReaderTest, KeyLinesTags)
{
    const struct {
        std::string rest; // the line after the key and its time
        // A key has an empty label unless a tag says otherwise: "change=1" and "reserve=1" take
        // the label away, the two seed tags do not, and a "label=" field sets it again even after
        // "change=1".
        bool has_label;
        std::string label;
    } cases[] = {
        {"label=B%c3%bcro%201%25 # addr=x", true, "B\xc3\xbcro 1%"},
        {"label= # addr=x", true, ""},
        {"change=1 # addr=x", false, ""},
        {"reserve=1 # addr=x", false, ""},
        {"hdseed=1 # addr=x hdkeypath=s", true, ""},
        {"inactivehdseed=1 # addr=x", true, ""},
        {"label=a#b # label=c", true, "a#b"}, // only a field beginning with "#" ends the tags
        {"change=1 label=late", true, "late"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        // With an empty rest the line ends in the space after the time, so the key has no tags at
        // all and keeps the default label.
        const DumpFileContents contents = Read(m_wif + " 2021-03-04T05:06:07Z " + c.rest + "\n");
        // Fatal, because the checks below index the first key and would read past the end of an
        // empty vector.
        ASSERT_EQ(contents.keys.size(), 1u) << c.rest;
        EXPECT_EQ(contents.keys[0].key, m_key);
        EXPECT_EQ(contents.keys[0].time, 1614834367) << c.rest; // date -u -d 2021-03-04T05:06:07Z +%s
        EXPECT_EQ(contents.keys[0].has_label, c.has_label) << c.rest;
        EXPECT_EQ(contents.keys[0].label, c.label) << c.rest;
    }
}

TEST_F(DumpFileReaderTest, SkipsWhatItDoesNotRecogniseAndKeepsFileOrder)
{
    // Two of the four lines holding the key count. The double space matters: splitting at every
    // single space makes the time field empty, which reads as 0, and leaves "label=x" as a tag.
    // Were runs of spaces merged, "label=x" would be taken for the time and the label would be
    // lost.
    const std::string text = "# Wallet dump\n"
                             "\n" +
                             m_wif + "\n" +                              // one field only
                             m_wif + "  label=x\n" +                     // empty time field
                             "zz 2021-03-04T05:06:07Z script=1\n"         // neither key nor hex
                             "abc 0 script=1\n"                           // odd length
                             "51ae 2021-03-04T05:06:07Z script=1 # addr=y\n"
                             "0014 0 script=1\n"
                             "#" +
                             m_wif + " 0 label=no\n" + // a comment
                             m_wif + " not-a-time change=1";  // no final line feed
    const DumpFileContents contents = Read(text);
    ASSERT_EQ(contents.keys.size(), 2u);
    // A time that cannot be parsed, here an empty field and "not-a-time" below, does not drop the
    // line; the key is kept with time 0, the start of the epoch.
    EXPECT_EQ(contents.keys[0].time, 0);
    EXPECT_EQ(contents.keys[0].label, "x");
    EXPECT_EQ(contents.keys[1].time, 0);
    EXPECT_FALSE(contents.keys[1].has_label);
    // The scripts keep the order of their lines, 51ae before 0014, and go to a list of their own
    // apart from the keys.
    ASSERT_EQ(contents.scripts.size(), 2u);
    EXPECT_EQ(HexStr(contents.scripts[0].script), "51ae");
    EXPECT_EQ(contents.scripts[0].time, 1614834367);
    EXPECT_EQ(HexStr(contents.scripts[1].script), "0014");
    EXPECT_EQ(contents.scripts[1].time, 0);

    // Checked first, since the loop below would pass without testing anything if no progress had
    // been reported.
    ASSERT_FALSE(m_progress.empty());
    for (int percent : m_progress) {
        EXPECT_GE(percent, 1);
        // Reading to the very end of the input still reports no more than 50.
        EXPECT_LE(percent, 50);
    }
}

// --- Writing a new file ----------------------------------------------------------------

class NewFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // string; afterwards it holds the name of the new directory, which is private to this
        // test.
        std::string tmpl = (fs::temp_directory_path() / "qrv_dump_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        // The overload taking an error code does not throw on a failed removal, so cleaning up
        // cannot end the test with an exception.
        boost::system::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // The names in the directory.
    std::vector<std::string> Entries() const
    {
        // The iterator also returns names that begin with a dot, so a leftover temporary file
        // shows up whatever it is called. The order is unspecified; callers compare a single name
        // or just the count.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
        return names;
    }
    static std::string ReadAll(const fs::path& path)
    {
        // Opening follows symbolic links, so reading a link gives the text of its target. A file
        // that cannot be opened reads as empty text.
        std::ifstream in(path.string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Hands `text` over in pieces of at most `piece` bytes.
    static NewFileProducer InPieces(const std::string& text, size_t piece)
    {
        // The lambda holds its own copy of the text, so the producer stays usable after the
        // argument is gone, and the spans passed to write point into that copy. An empty text
        // makes no call to write.
        return [text, piece](const NewFileWrite& write) {
            for (size_t pos = 0; pos < text.size(); pos += piece) {
                // The last piece is whatever remains: the 12 bytes of m_text in pieces of 5 arrive
                // as 5, 5 and 2.
                write(Span<const char>(text.data() + pos, std::min(piece, text.size() - pos)));
            }
        };
    }

    fs::path m_dir;
    // Must stay declared before m_produce, which is built from it: members are initialised in the
    // order of their declaration.
    const std::string m_text{"secret keys\n"};
    const NewFileProducer m_produce{InPieces(m_text, 5)};
};

TEST_F(NewFileTest, WritesMode0600WhateverTheUmask)
{
    // This mask takes away the owner's write bit as well: a file merely created with mode 0600
    // would end up as 0600 & ~0277 = 0400. The expected 0600 therefore needs the mode to be set
    // explicitly. The mask belongs to the whole process, so it is put back before the first fatal
    // check, which could leave the test early.
    const mode_t old_umask = ::umask(0277);
    std::string error;
    const NewFileResult result = WriteNewFile(m_dir / "dump", m_produce, error);
    ::umask(old_umask);
    ASSERT_EQ(result, NewFileResult::WRITTEN) << error;
    EXPECT_EQ(ReadAll(m_dir / "dump"), m_text);
    struct stat st{};
    ASSERT_EQ(::stat((m_dir / "dump").c_str(), &st), 0);
    // The mask drops the file type from st_mode but keeps the setuid, setgid and sticky bits, so
    // those must be clear too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The finished file is the only entry, so the temporary name used while writing is gone after
    // a success as well.
    EXPECT_EQ(Entries(), std::vector<std::string>{"dump"});
}

TEST_F(NewFileTest, EveryFailedStepLeavesNothingBehind)
{
    // The same target path serves every round, which works only because the round before left
    // nothing there; a leftover would turn the next result into EXISTS.
    for (const NewFileStep failing : {NewFileStep::CREATE, NewFileStep::WRITE, NewFileStep::SYNC, NewFileStep::PUBLISH}) {
        std::string error;
        // The last argument is asked before a step is carried out: a nonzero errno value makes
        // that step fail and 0 lets it go ahead.
        const NewFileResult result = WriteNewFile(m_dir / "dump", m_produce, error,
                                                  [&](NewFileStep step) { return step == failing ? EIO : 0; });
        // Failing to create the file is the one step reported as OPEN_FAILED; writing, syncing and
        // publishing all count as WRITE_FAILED.
        EXPECT_EQ(result, failing == NewFileStep::CREATE ? NewFileResult::OPEN_FAILED : NewFileResult::WRITE_FAILED);
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(Entries().empty()) << static_cast<int>(failing);
    }
}

TEST_F(NewFileTest, NeverReplacesWhatAppearsMeanwhile)
{
    // A file, and a link to a file that must stay as it is.
    const fs::path victim = m_dir / "victim";
    // The stream is a temporary, so the text is flushed and the file closed by the end of this
    // statement.
    std::ofstream(victim.string()) << "untouched";
    for (const bool as_link : {false, true}) {
        const fs::path target = m_dir / (as_link ? "link" : "file");
        std::string error;
        // The other name is put in place just before publishing, when the contents are already
        // written. A check for an existing file made at the start cannot see it, so the publishing
        // step itself has to refuse a name that is taken.
        const NewFileResult result = WriteNewFile(target, m_produce, error, [&](NewFileStep step) {
            if (step == NewFileStep::PUBLISH) {
                if (as_link) {
                    EXPECT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
                } else {
                    std::ofstream(target.string()) << "theirs";
                }
            }
            return 0;
        });
        EXPECT_EQ(result, NewFileResult::EXISTS);
        // For the link this reads through to the victim: had the link been replaced by the dump or
        // written through, the text would be the secret one.
        EXPECT_EQ(ReadAll(target), as_link ? "untouched" : "theirs");
    }
    EXPECT_EQ(ReadAll(victim), "untouched");
    EXPECT_EQ(Entries().size(), 3u); // victim, file, link: no temporary left
}

TEST_F(NewFileTest, ContentsLargerThanLockedMemoryArriveWholeInPieces)
{
    // Far more than one allocation of locked memory may hold, in lines.
    std::string text;
    // Stops once the text reaches 1 MiB. The lines are numbered, so a piece that was lost,
    // repeated or moved would change the text, and pieces of 61 bytes do not line up with the line
    // ends.
    for (int i = 0; text.size() < (1u << 20); ++i) text += strprintf("line %d of a large dump\n", i);
    std::string error;
    ASSERT_EQ(WriteNewFile(m_dir / "dump", InPieces(text, 61), error), NewFileResult::WRITTEN) << error;
    EXPECT_EQ(ReadAll(m_dir / "dump"), text);
}

TEST_F(NewFileTest, AProducerThatThrowsLeavesNothingBehind)
{
    std::string error;
    const auto produce = [&](const NewFileWrite& write) {
        // Some of the contents are handed over before the exception, so there is a partly written
        // file to clear away.
        write(Span<const char>(m_text));
        throw std::runtime_error("stopped half way");
    };
    // The exception passes through to the caller instead of becoming a result, and the unfinished
    // file is removed on the way out.
    EXPECT_THROW(WriteNewFile(m_dir / "dump", produce, error), std::runtime_error);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(NewFileTest, MissingDirectoryFailsToOpen)
{
    std::string error;
    // The missing parent directory is not created; the call fails as it would for a file that
    // cannot be created.
    EXPECT_EQ(WriteNewFile(m_dir / "none" / "dump", m_produce, error), NewFileResult::OPEN_FAILED);
    EXPECT_TRUE(Entries().empty());
}

// --- The commands --------------------------------------------------------------------

// `uri` names the wallet when more than one is loaded.
UniValue Call(RPCHelpMan (*builder)(), std::vector<UniValue> args = {}, const std::string& uri = "")
{
    // The context is left empty, so a command has to find its wallet through the URI or as the
    // only one in the list.
    util::Ref context;
    JSONRPCRequest request(context);
    request.URI = uri;
    request.params = UniValue(UniValue::VARR);
    for (UniValue& arg : args) request.params.push_back(std::move(arg));
    // Failures come out as exceptions, in the case of an RPC error a UniValue holding the code and
    // the message.
    return builder().HandleRequest(request);
}

void ExpectError(RPCHelpMan (*builder)(), std::vector<UniValue> args, int code, const std::string& message,
                 const std::string& uri = "")
{
    try {
        Call(builder, std::move(args), uri);
        // Reached only if the command returns normally. Exceptions of other types are not caught
        // here and fail the test through the framework.
        ADD_FAILURE() << "the call succeeded; expected " << message;
    } catch (const UniValue& error) {
        // Compared as text, so a missing or oddly typed code shows up as a mismatch instead of
        // throwing inside the handler.
        EXPECT_EQ(error["code"].getValStr(), std::to_string(code)) << message;
        EXPECT_EQ(error["message"].getValStr(), message);
    }
}

// One chain and wallet for the suite, listed for the whole suite (taking a
// wallet off the list also stops it following the chain).
class DumpRpcTest : public ::testing::Test
{
protected:
    // Runs once, before the first test. Labels, keys and blocks added by one test are still there
    // in the next, so the tests use new destinations and keys and do not count on an untouched
    // wallet.
    static void SetUpTestSuite()
    {
        s_fixture = std::make_unique<WalletFixture>();
        AddWallet(s_fixture->SharedWallet());
    }
    static void TearDownTestSuite() { s_fixture.reset(); }

    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "qrv_dumprpc_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        boost::system::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    static CWallet& Wallet() { return s_fixture->Wallet(); }
    static std::string Label(const CTxDestination& dest)
    {
        LOCK(Wallet().cs_wallet);
        const CAddressBookData* entry = Wallet().FindAddressBookEntry(dest);
        // The marker tells an address without an entry from one whose label is empty, a difference
        // the import tests depend on. The label is copied out while the lock is still held.
        return entry ? entry->GetLabel() : "<none>";
    }

    static std::unique_ptr<WalletFixture> s_fixture;
    fs::path m_dir;
};

std::unique_ptr<WalletFixture> DumpRpcTest::s_fixture;

TEST_F(DumpRpcTest, DumpWalletWritesAPrivateFileThatReadsBack)
{
    const CTxDestination labelled = s_fixture->NewDestination(OutputType::BECH32);
    // This label has non-ASCII bytes, a space and a percent sign, so it survives the round trip
    // only if both escaping and decoding work.
    ASSERT_TRUE(Wallet().SetAddressBook(labelled, "B\xc3\xbcro 1%", "receive"));
    // Gives the wallet a script to write out, looked for again near the end of the test. The third
    // argument turns off the rescan.
    Call(importaddress, {UniValue("51ae"), UniValue("script"), UniValue(false), UniValue(true)});

    const fs::path path = m_dir / "dump.txt";
    const UniValue reply = Call(dumpwallet, {UniValue(path.string())});
    EXPECT_EQ(reply["filename"].get_str(), path.string());
    EXPECT_NE(reply["warning"].get_str().find("backupwallet"), std::string::npos);

    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::ifstream in(path.string());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Fatal, since the fixed positions up to lines[5] are read directly below.
    ASSERT_GT(lines.size(), 8u);
    // rfind with position 0 looks only at the start of the line, so a result of 0 means the line
    // begins with this text; what follows the name is left open.
    EXPECT_EQ(lines[0].rfind("# Wallet dump created by Quorvalenton ", 0), 0u);
    {
        LOCK(Wallet().cs_wallet);
        // No block is mined between the dump and this check, so the wallet's last block is still
        // the one the dump recorded.
        EXPECT_EQ(lines[2], strprintf("# * Best block at time of backup was %i (%s),", Wallet().GetLastBlockHeight(),
                                      Wallet().GetLastBlockHash().ToString()));
    }
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5].rfind("# extended private masterkey: ", 0), 0u);
    EXPECT_EQ(lines.back(), "# End of dump");

    // The labelled key: its tag and address; every pool key is "reserve=1".
    const std::string address = EncodeDestination(labelled);
    int labelled_lines = 0, seed_lines = 0, reserve_lines = 0;
    for (const std::string& line : lines) {
        // Ties the label to its address on one line. The key and time before them are left
        // unpinned, because they differ from run to run.
        if (line.find(" label=B%c3%bcro%201%25 # addr=" + address) != std::string::npos) ++labelled_lines;
        if (line.find(" hdseed=1 # addr=") != std::string::npos) ++seed_lines;
        if (line.find(" reserve=1 # addr=") != std::string::npos) ++reserve_lines;
    }
    EXPECT_EQ(labelled_lines, 1);
    EXPECT_EQ(seed_lines, 1);
    EXPECT_GT(reserve_lines, 0);

    // A new stream, because the first one has been read to its end. This time the real reader
    // takes the file, with its size as the total and no progress callback.
    std::ifstream again(path.string());
    DumpFileContents contents;
    ReadDumpFile(again, static_cast<int64_t>(fs::file_size(path)), contents);
    CKey key;
    {
        LOCK(Wallet().cs_wallet);
        // Goes from the address to its key id and then to the private key, so the entry in the
        // dump can be recognised by the key itself and not by the address comment, which the
        // reader ignores.
        ASSERT_TRUE(Wallet().GetLegacyScriptPubKeyMan()->GetKey(GetKeyForDestination(*Wallet().GetLegacyScriptPubKeyMan(), labelled), key));
    }
    bool found = false;
    for (const DumpFileKey& entry : contents.keys) {
        if (entry.key == key) {
            found = true;
            EXPECT_TRUE(entry.has_label);
            EXPECT_EQ(entry.label, "B\xc3\xbcro 1%");
        }
    }
    EXPECT_TRUE(found);
    bool script_found = false;
    for (const DumpFileScript& entry : contents.scripts) script_found |= HexStr(entry.script) == "51ae";
    EXPECT_TRUE(script_found);

    // A second dump to the same path is refused and changes nothing.
    const auto size = fs::file_size(path);
    // The refusal is an invalid parameter that names the path, and the size taken just before
    // shows that the first dump was not truncated or extended.
    ExpectError(dumpwallet, {UniValue(path.string())}, RPC_INVALID_PARAMETER,
                path.string() + " already exists. If you are sure this is what you want, move it out of the way first");
    EXPECT_EQ(fs::file_size(path), size);
}

TEST_F(DumpRpcTest, DumpWalletRefusesAnythingAtThePath)
{
    const fs::path link = m_dir / "link";
    // The link's target does not exist. A check that follows links would find nothing there and
    // let the dump be written at the target, so the link itself has to count as something at the
    // path.
    ASSERT_EQ(::symlink((m_dir / "nowhere").c_str(), link.c_str()), 0);
    const fs::path dir = m_dir / "dir";
    fs::create_directory(dir);
    for (const fs::path& path : {link, dir}) {
        ExpectError(dumpwallet, {UniValue(path.string())}, RPC_INVALID_PARAMETER,
                    path.string() + " already exists. If you are sure this is what you want, move it out of the way first");
    }
    EXPECT_FALSE(fs::exists(m_dir / "nowhere")); // the link was not followed
    // Nothing is at this path, but its directory is missing, so the failure is one of opening and
    // has the other message under the same code.
    ExpectError(dumpwallet, {UniValue((m_dir / "none" / "dump").string())}, RPC_INVALID_PARAMETER,
                "Cannot open wallet dump file");
}

TEST_F(DumpRpcTest, DumpPrivKey)
{
    CPubKey pubkey;
    {
        const CTxDestination dest = s_fixture->NewDestination(OutputType::BECH32);
        LOCK(Wallet().cs_wallet);
        ASSERT_TRUE(Wallet().GetLegacyScriptPubKeyMan()->GetPubKey(GetKeyForDestination(*Wallet().GetLegacyScriptPubKeyMan(), dest), pubkey));
    }
    CKey key;
    {
        LOCK(Wallet().cs_wallet);
        ASSERT_TRUE(Wallet().GetLegacyScriptPubKeyMan()->GetKey(pubkey.GetID(), key));
        // The wrapped form is known once the key's segwit scripts are.
        Wallet().GetLegacyScriptPubKeyMan()->LearnAllRelatedScripts(pubkey);
    }
    // The three address types are different encodings built on one public key, so each must lead
    // back to the same private key.
    for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32}) {
        const std::string address = EncodeDestination(GetDestinationForKey(pubkey, type, SecretKey()));
        EXPECT_EQ(Call(dumpprivkey, {UniValue(address)}).get_str(), EncodeSecret(key)) << address;
    }

    CKey foreign;
    foreign.MakeNewKey(true);
    const std::string watched = EncodeDestination(PKHash(foreign.GetPubKey()));
    // The wallet now watches the address without holding its key, so the command must report an
    // unknown key and not a bad address.
    Call(importaddress, {UniValue(watched), UniValue(""), UniValue(false)});
    ExpectError(dumpprivkey, {UniValue(watched)}, RPC_WALLET_ERROR, "Private key for address " + watched + " is not known");
    ExpectError(dumpprivkey, {UniValue("nope")}, RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvalenton address");
    // An address of this kind commits to the hash of a script, so no single key can be derived
    // from it, although the address itself is well formed.
    const std::string script_hash = EncodeDestination(WitnessV0ScriptHash(CScript() << OP_TRUE));
    ExpectError(dumpprivkey, {UniValue(script_hash)}, RPC_TYPE_ERROR, "Address does not refer to a key");
}

TEST_F(DumpRpcTest, ImportPrivKeyLabels)
{
    CKey key;
    key.MakeNewKey(true);
    const CTxDestination legacy = PKHash(key.GetPubKey());
    const CTxDestination native = WitnessV0KeyHash(key.GetPubKey());
    // An entry made beforehand for only one of the key's two addresses, so the import without a
    // label meets both cases: one to leave alone and one to create.
    ASSERT_TRUE(Wallet().SetAddressBook(legacy, "old", "receive"));

    // Without a label only new destinations get an entry (the empty label).
    Call(importprivkey, {UniValue(EncodeSecret(key)), NullUniValue, UniValue(false)});
    EXPECT_EQ(Label(legacy), "old");
    EXPECT_EQ(Label(native), "");
    // The key can be fetched through the native address, so the import stored more than address
    // book entries.
    EXPECT_EQ(Call(dumpprivkey, {UniValue(EncodeDestination(native))}).get_str(), EncodeSecret(key));
    // A given label, even the empty one, replaces.
    Call(importprivkey, {UniValue(EncodeSecret(key)), UniValue(""), UniValue(false)});
    EXPECT_EQ(Label(legacy), "");

    // An uncompressed key: its legacy address only, and no segwit script.
    CKey uncompressed;
    uncompressed.MakeNewKey(false);
    Call(importprivkey, {UniValue(EncodeSecret(uncompressed)), UniValue("u"), UniValue(false)});
    EXPECT_EQ(Label(PKHash(uncompressed.GetPubKey())), "u");
    {
        LOCK(Wallet().cs_wallet);
        // Builds the output script that a segwit address for this key would have. Version 0
        // witness programs are limited to compressed keys, so the wallet must not have learned it.
        const CScript program = GetScriptForDestination(WitnessV0KeyHash(PKHash(uncompressed.GetPubKey().GetID())));
        EXPECT_FALSE(Wallet().GetLegacyScriptPubKeyMan()->HaveCScript(CScriptID(program)));
    }

    ExpectError(importprivkey, {UniValue("not a key"), UniValue(""), UniValue(false)}, RPC_INVALID_ADDRESS_OR_KEY,
                "Invalid private key encoding");
}

TEST_F(DumpRpcTest, ImportPubKeyAndAddressRefusals)
{
    // The second key text is valid hex but of the wrong length: 2 + 64 digits are 33 bytes, while
    // a key beginning with 04 takes 65. The p2sh flag is refused with an address because an
    // address holds only a hash and not the script to be wrapped.
    const struct {
        RPCHelpMan (*builder)();
        std::string arg;
        bool p2sh;
        int code;
        std::string message;
    } cases[] = {
        {importpubkey, "02zz", false, RPC_INVALID_ADDRESS_OR_KEY, "Pubkey must be a hex string"},
        {importpubkey, "04" + std::string(64, '1'), false, RPC_INVALID_ADDRESS_OR_KEY, "Pubkey is not a valid public key"},
        {importaddress, "", false, RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvalenton address or script"},
        {importaddress, EncodeDestination(PKHash(CKeyID())), true, RPC_INVALID_ADDRESS_OR_KEY,
         "Cannot use the p2sh flag with an address - use a script instead"},
    };
    for (const auto& c : cases) {
        std::vector<UniValue> args{UniValue(c.arg), UniValue(""), UniValue(false)};
        // Only importaddress is given the fourth argument; importpubkey is called with three.
        if (c.builder == importaddress) args.emplace_back(c.p2sh);
        ExpectError(c.builder, args, c.code, c.message);
    }

    // A script with its P2SH form: both watched, the P2SH address labelled.
    const CScript script = CScript() << OP_2 << OP_DROP << OP_TRUE;
    Call(importaddress, {UniValue(HexStr(script)), UniValue("p2sh"), UniValue(false), UniValue(true)});
    {
        LOCK(Wallet().cs_wallet);
        LegacyScriptPubKeyMan& keys = *Wallet().GetLegacyScriptPubKeyMan();
        // The bare script and its P2SH output are separate output scripts, and a payment to either
        // is noticed only if both are watched.
        EXPECT_TRUE(keys.HaveWatchOnly(script));
        EXPECT_TRUE(keys.HaveWatchOnly(GetScriptForDestination(ScriptHash(script))));
    }
    EXPECT_EQ(Label(ScriptHash(script)), "p2sh");

    // No rescan is under way, since the imports above all pass false for it, so there is nothing
    // to abort and the answer is false.
    EXPECT_FALSE(Call(abortrescan).get_bool());
}

TEST_F(DumpRpcTest, PrunedFunds)
{
    const CScript ours = GetScriptForDestination(s_fixture->NewDestination(OutputType::BECH32));
    const std::shared_ptr<const CBlock> block = s_fixture->MineTo(ours);
    const CTransactionRef coinbase = block->vtx[0];
    const std::string txid = coinbase->GetHash().GetHex();
    // Serialises a partial merkle tree for the block with the given ids marked as matches, then
    // turns it into the hex form the command takes. An empty set still gives a proof of the block,
    // but of no transaction in it.
    const auto proof = [](const CBlock& b, std::set<uint256> ids) {
        CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
        stream << CMerkleBlock(b, ids);
        return HexStr(MakeUCharSpan(stream));
    };

    // The wallet saw the block; take the record out and bring it back.
    Call(removeprunedfunds, {UniValue(txid)});
    // The second removal fails, which shows that the first one did take the record out and that
    // the import below really adds it anew.
    ExpectError(removeprunedfunds, {UniValue(txid)}, RPC_INVALID_PARAMETER, "Transaction does not exist in wallet.");
    Call(importprunedfunds, {UniValue(EncodeHexTx(*coinbase)), UniValue(proof(*block, {coinbase->GetHash()}))});
    {
        LOCK(Wallet().cs_wallet);
        const auto it = Wallet().mapWallet.find(coinbase->GetHash());
        ASSERT_NE(it, Wallet().mapWallet.end());
        // The block hash and the index 0 of the coinbase come from the proof; the height equals
        // the wallet's last one because no block has been mined since.
        EXPECT_EQ(it->second.m_confirm.hashBlock, block->GetHash());
        EXPECT_EQ(it->second.m_confirm.block_height, Wallet().GetLastBlockHeight());
        EXPECT_EQ(it->second.m_confirm.nIndex, 0);
    }

    CBlock elsewhere = *block;
    // The nonce is part of the header, so the block hash changes while the merkle root stays
    // right. The proof is therefore consistent in itself and fails only because the chain has no
    // such block.
    elsewhere.nNonce ^= 1; // same transactions, a block the chain does not have
    // Mined to a script that is not the wallet's, so its transaction and proof are both good and
    // the last case below can fail only for want of an address of ours. The earlier block is no
    // longer the tip but is still in the chain.
    const std::shared_ptr<const CBlock> foreign_block = s_fixture->MineTo(wallet_test::ForeignScript());
    const CTransactionRef foreign = foreign_block->vtx[0];
    // Each case spoils one input and leaves the other good, so the message shows which check
    // refused it.
    const struct {
        std::string tx;
        std::string proof;
        int code;
        std::string message;
    } cases[] = {
        {"00", proof(*block, {coinbase->GetHash()}), RPC_DESERIALIZATION_ERROR,
         "TX decode failed. Make sure the tx has at least one input."},
        {EncodeHexTx(*coinbase), "zz", RPC_INVALID_PARAMETER, "proof must be hexadecimal string (not 'zz')"},
        {EncodeHexTx(*coinbase), proof(elsewhere, {coinbase->GetHash()}), RPC_INVALID_ADDRESS_OR_KEY,
         "Block not found in chain"},
        {EncodeHexTx(*coinbase), proof(*block, {}), RPC_INVALID_ADDRESS_OR_KEY,
         "Transaction given doesn't exist in proof"},
        {EncodeHexTx(*foreign), proof(*foreign_block, {foreign->GetHash()}), RPC_INVALID_ADDRESS_OR_KEY,
         "No addresses in wallet correspond to included transaction"},
    };
    for (const auto& c : cases) ExpectError(importprunedfunds, {UniValue(c.tx), UniValue(c.proof)}, c.code, c.message);

    // Dropping the first digit leaves 63 of 64, so the id is refused for its length before the
    // wallet is searched, with a message unlike the one for an unknown transaction.
    ExpectError(removeprunedfunds, {UniValue(txid.substr(1))}, RPC_INVALID_PARAMETER,
                "txid must be of length 64 (not 63, for '" + txid.substr(1) + "')");
}

// A wallet on the suite's chain whose file fails the writes a test chooses:
// a failed write is the command's failure, never a silent success.
TEST_F(DumpRpcTest, FailedWritesAreReported)
{
    auto database = std::make_unique<FaultInjectingDatabase>(CreateMockWalletDatabase());
    // Taken before the pointer is moved into the wallet. Moving it does not move the object, so
    // the reference stays good for as long as the wallet keeps its database.
    FaultInjectingDatabase& db = *database;
    auto wallet = std::make_shared<CWallet>(&s_fixture->Chain(), "faulty", std::move(database));
    {
        LOCK(wallet->cs_wallet);
        wallet->SetupLegacyScriptPubKeyMan();
        LOCK(Wallet().cs_wallet);
        // This wallet was built directly and has not followed the chain, so its last block is
        // copied from the suite's wallet; the two locks are held together so that height and hash
        // belong to the same block.
        wallet->m_last_block_processed_height = Wallet().GetLastBlockHeight();
        wallet->m_last_block_processed = Wallet().GetLastBlockHash();
    }
    // From here on two wallets are loaded, so the calls below name this one in the URI.
    ASSERT_TRUE(AddWallet(wallet));
    const auto fail = [&](const std::string& failing) {
        // The rule captures the record type by value, because it outlives this call. It returns
        // true only for a write of that type; other records and operations go through.
        db.rule = [failing](const std::string& type, const std::string& op) { return op == "write" && type == failing; };
    };

    CKey key;
    key.MakeNewKey(true);
    const CScript script = CScript() << OP_3 << OP_DROP << OP_TRUE;
    const struct {
        // The record type whose write fails. The same importaddress command reports different
        // messages, depending on whether the watched output or the script itself could not be
        // stored.
        const char* failing;
        RPCHelpMan (*builder)();
        std::vector<UniValue> args;
        std::string message;
    } cases[] = {
        {"watchs", importpubkey, {UniValue(HexStr(key.GetPubKey())), UniValue(""), UniValue(false)}, "Error adding address to wallet"},
        {"watchs", importaddress, {UniValue(EncodeDestination(PKHash(key.GetPubKey()))), UniValue(""), UniValue(false)}, "Error adding address to wallet"},
        {"cscript", importaddress, {UniValue(HexStr(script)), UniValue(""), UniValue(false)}, "Error adding script to wallet"},
    };
    for (const auto& c : cases) {
        fail(c.failing);
        ExpectError(c.builder, c.args, RPC_WALLET_ERROR, c.message, "/wallet/faulty");
    }

    // A confirmed payment to a key the wallet now holds, whose record fails
    // to be written.
    db.rule = nullptr;
    CKey owned;
    owned.MakeNewKey(true);
    // Runs with the rule cleared, so the key is stored properly and the only thing left to fail
    // later is the transaction record.
    Call(importprivkey, {UniValue(EncodeSecret(owned)), UniValue(""), UniValue(false)}, "/wallet/faulty");
    const std::shared_ptr<const CBlock> block = s_fixture->MineTo(GetScriptForDestination(PKHash(owned.GetPubKey())));
    {
        LOCK(wallet->cs_wallet);
        // Moves this wallet's last block on by hand, by the single block mined since it was set
        // up, so that its height and hash agree with the block the proof names.
        wallet->m_last_block_processed_height += 1;
        wallet->m_last_block_processed = block->GetHash();
    }
    CDataStream proof(SER_NETWORK, PROTOCOL_VERSION);
    proof << CMerkleBlock(*block, std::set<uint256>{block->vtx[0]->GetHash()});
    // Set only now, after the key import and the mining, so that the transaction, its proof and
    // the wallet's claim to it are all good and the refused write alone causes the error.
    fail("tx");
    ExpectError(importprunedfunds, {UniValue(EncodeHexTx(*block->vtx[0])), UniValue(HexStr(MakeUCharSpan(proof)))}, RPC_WALLET_ERROR,
                "Error adding transaction to wallet", "/wallet/faulty");

    db.rule = nullptr;
    // Takes the wallet off the list again, so that tests running later in the suite can go on
    // calling commands without a URI.
    RemoveWallet(wallet, std::nullopt);
}

} // namespace
