// The accumulator files: path questions, whole-file and positioned reads and
// writes, the memory mapping, the append-only file with its commits, and
// every failure reported as a FileException through a file system that
// fails a chosen call.
#include <mw/exceptions/FileException.h>
#include <mw/file/AppendOnlyFile.h>
#include <mw/file/File.h>
#include <mw/file/FilePath.h>
#include <mw/file/MemMap.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mw_fault_fs.h"
#include "mw_state_util.h"
#include "mw_test_util.h"

using namespace mw_test;
using Call = FaultyFileSystem::Call;

namespace {

// Exercises the path, file, mapping and append-only classes on real files in a temporary directory
// that the fixture provides. Expected contents are read back from disk, and expected errors are
// compared by their message. The append-only tests follow one cycle: Load maps a committed file,
// Append and Rewind change only the state in memory, and Commit writes the result under a given
// name and serves reads from it. The failure tests install a FaultyFileSystem, arm one fault and
// check that it was used up, so a test cannot pass without reaching the failing call.
class MwFiles : public ::testing::Test
{
protected:
    std::string P(const std::string& name) const { return (dir / name).string(); }

    TempDir dir;
};

// One repeated value stands apart from the counting bytes of Pattern, so appended bytes in the
// wrong place show up in a comparison.
std::vector<uint8_t> Filled(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

}  // namespace

TEST_F(MwFiles, PathQuestions)
{
    WriteAll(P("plain"), {1});
    // The target is never created. Exists has to look at the link itself, since following it would
    // find nothing.
    std::filesystem::create_symlink(P("nowhere"), P("dangling"));

    EXPECT_FALSE(FilePath(P("missing")).Exists());
    EXPECT_FALSE(FilePath(P("plain") + "/below").Exists()) << "a file on the way is not an error";
    EXPECT_TRUE(FilePath(P("dangling")).Exists()) << "a link counts, even a dangling one";
    EXPECT_TRUE(FilePath(P("dangling")).Exists_Safe());
    EXPECT_TRUE(FilePath(dir.path()).IsDirectory());
    EXPECT_FALSE(File(dir.path()).Exists()) << "a directory is not a file";
    EXPECT_TRUE(File(P("plain")).Exists());

    EXPECT_EQ(WhatOf<FileException>([&] { FilePath(P("missing")).IsDirectory(); }),
              "IsDirectory: Error (2 - No such file or directory) while checking if " + P("missing") +
                  " is a directory");
    EXPECT_EQ(WhatOf<FileException>([] { FilePath("/").GetParent(); }), "GetParent: Can't find parent path for /");
    EXPECT_EQ(FilePath(P("a/b")).GetParent(), FilePath(P("a")));

    // Directories: created with their ancestors; a file in the way refuses.
    EXPECT_EQ(FilePath(P("x/y/z")).CreateDir(), FilePath(P("x/y/z")));
    EXPECT_TRUE(FilePath(P("x/y/z")).IsDirectory());
    EXPECT_NO_THROW(FilePath(P("x/y/z")).CreateDir()) << "an existing directory is fine";
    const std::string refused = WhatOf<FileException>([&] { FilePath(P("plain")).CreateDir(); });
    EXPECT_EQ(refused.rfind("CreateDir: Error (", 0), 0u) << refused;
    EXPECT_NE(refused.find(") while trying to create directory " + P("plain")), std::string::npos) << refused;

    // Removal is recursive; a missing path is no error.
    WriteAll(P("x/y/z/f"), {1, 2});
    FilePath(P("x")).Remove();
    EXPECT_FALSE(FilePath(P("x")).Exists());
    EXPECT_NO_THROW(FilePath(P("x")).Remove());
}

TEST_F(MwFiles, ReadWriteAndCopy)
{
    LibLogCapture log;
    const File file(FilePath(P("d/a.dat")));
    EXPECT_EQ(file.GetSize(), 0u) << "a missing file has size 0";
    EXPECT_EQ(WhatOf<FileException>([&] { file.ReadBytes(); }), "ReadBytes: " + P("d/a.dat") + " not found");

    // Nothing has created the directory d yet, so this first write has to make it as well as the
    // file.
    file.Write({1, 2, 3});
    EXPECT_TRUE(log.Contains("File " + P("d/a.dat") + " does not exist. Creating it now."));
    file.Write({4});
    EXPECT_EQ(ReadAll(P("d/a.dat")), Bytes({1, 2, 3, 4})) << "appended";
    // Three bytes at offset 2 replace the 3 and the 4 and add one more, so the file grows from
    // four bytes to five.
    file.Write(2, {9, 9, 9}, false);
    EXPECT_EQ(ReadAll(P("d/a.dat")), Bytes({1, 2, 9, 9, 9}));
    file.Write(1, {}, true);
    EXPECT_EQ(ReadAll(P("d/a.dat")), Bytes({1})) << "empty bytes with truncate only truncate";

    // Offsets past the end extend the file; the gap reads as zeros.
    WriteAll(P("d/a.dat"), Pattern(10, 1));
    // The file holds the ten bytes 1 to 10. A byte at offset 20 makes it 21 long with zeros at 10
    // to 19, while offset 3 lies inside and is replaced.
    file.WriteBytes({{20, 0x77}, {3, 0xEE}});
    std::vector<uint8_t> expected = Pattern(10, 1);
    expected[3] = 0xEE;
    expected.resize(20, 0);
    expected.push_back(0x77);
    EXPECT_EQ(ReadAll(P("d/a.dat")), expected);
    EXPECT_EQ(file.GetSize(), 21u);
    EXPECT_EQ(file.ReadBytes(8, 3), Bytes({9, 10, 0}));
    EXPECT_EQ(file.ReadBytes(), expected);
    // 19 + 3 is 22, one more than the 21 bytes there are: the read throws instead of returning the
    // two it could get.
    EXPECT_EQ(WhatOf<FileException>([&] { file.ReadBytes(19, 3); }),
              "ReadBytes: Failed to read 3 bytes from " + P("d/a.dat") + ".");

    // A copy replaces what is at the target.
    WriteAll(P("d/b.dat"), Pattern(50, 7));
    file.CopyTo(FilePath(P("d/b.dat")));
    EXPECT_EQ(ReadAll(P("d/b.dat")), expected);

    // Writing bytes into a file that is not there is a failure, not a
    // silent no-op: its caller would take the unchanged copy for the new state.
    EXPECT_EQ(WhatOf<FileException>([&] { File(FilePath(P("d/none.dat"))).WriteBytes({{0, 1}}); }),
              "WriteBytes: Failed to write to file: " + P("d/none.dat"));
    EXPECT_FALSE(FilePath(P("d/none.dat")).Exists());
}

TEST_F(MwFiles, EachFailureIsAFileException)
{
    const std::string a = P("a.dat");
    const std::string b = P("b.dat");
    struct Case {
        const char* name;
        Call call;
        int nth;
        std::function<void()> action;
        std::string what;
    };
    // The number 5 in the messages is EIO, the default error of FailAt. nth counts calls of one
    // kind only: for "create" the first open goes through and the second fails. In the close cases
    // the write itself succeeded, yet the caller must still hear of the failure. The lambdas hold
    // a and b by reference and run only in the loop below, once the failing file system is
    // installed.
    const std::vector<Case> cases{
        {"exists", Call::STATUS, 1, [&] { FilePath(a).Exists(); },
         "Exists: Error (5 - Input/output error) while checking if " + a + " exists"},
        {"mkdirs", Call::CREATE_DIRS, 1, [&] { FilePath(P("new/dir")).CreateDir(); },
         "CreateDir: Error (5 - Input/output error) while trying to create directory " + P("new/dir")},
        {"create", Call::OPEN, 2, [&] { File(FilePath(P("new.dat"))).Create(); },
         "Create: Failed to create file: " + P("new.dat")},
        {"size", Call::STATUS, 1, [&] { File(FilePath(a)).GetSize(); }, "GetSize: Failed to determine size of " + a},
        {"open to read", Call::OPEN, 1, [&] { File(FilePath(a)).ReadBytes(0, 4); },
         "ReadBytes: Failed to open " + a + " for reading"},
        {"read", Call::READ, 1, [&] { File(FilePath(a)).ReadBytes(0, 4); },
         "ReadBytes: Failed to read 4 bytes from " + a + "."},
        {"append", Call::WRITE, 1, [&] { File(FilePath(a)).Write({1}); }, "Write: Failed to write to file: " + a},
        {"close after append", Call::CLOSE, 1, [&] { File(FilePath(a)).Write({1}); },
         "Write: Failed to write to file: " + a},
        {"open to write", Call::OPEN, 1, [&] { File(FilePath(a)).Write(1, {1}, false); },
         "Write: Failed to write to file: " + a},
        {"truncate", Call::TRUNCATE, 1, [&] { File(FilePath(a)).Write(1, {1}, true); },
         "Truncate: Failed to truncate " + a},
        {"write bytes", Call::WRITE, 1, [&] { File(FilePath(a)).WriteBytes({{1, 1}}); },
         "WriteBytes: Failed to write to file: " + a},
        {"close after write bytes", Call::CLOSE, 1, [&] { File(FilePath(a)).WriteBytes({{1, 1}}); },
         "WriteBytes: Failed to write to file: " + a},
        {"copy", Call::COPY, 1, [&] { File(FilePath(a)).CopyTo(FilePath(P("c.dat"))); },
         "CopyTo: Failed to copy " + a + " to " + P("c.dat")},
        {"remove the copy's target", Call::REMOVE, 1, [&] { File(FilePath(a)).CopyTo(FilePath(b)); },
         "Remove: Error (5 - Input/output error) while trying to remove " + b},
        {"sync", Call::SYNC, 1, [&] { File(FilePath(a)).Sync(); }, "Sync: Failed to sync " + a},
        {"sync the directory", Call::SYNC_DIR, 1, [&] { File(FilePath(a)).Sync(); }, "Sync: Failed to sync " + a},
        {"map", Call::MAP, 1, [&] { MemMap(File(FilePath(a))).Map(); }, "Map: Failed to mmap file: 5 - Input/output error"},
        {"load", Call::MAP, 1, [&] { AppendOnlyFile::Load(FilePath(a)); }, "Map: Failed to mmap file: 5 - Input/output error"},
    };

    // Declared before the guard that installs it, so the guard is destroyed first and the previous
    // file system is back before this one goes away.
    FaultyFileSystem fs;
    ScopedFileSystem installed(fs);
    for (const Case& c : cases) {
        // Earlier cases append to, truncate or overwrite these files, so both are reset. This
        // happens before the fault is armed, so that only the action can meet it.
        WriteAll(a, {1, 2, 3, 4});
        WriteAll(b, {5});
        fs.FailAt(c.call, c.nth);
        EXPECT_EQ(WhatOf<FileException>(c.action), c.what) << c.name;
        EXPECT_FALSE(fs.Armed()) << c.name << ": the chosen call was never made";
        fs.FailAt(c.call, 0);
    }
}

TEST_F(MwFiles, AppendOnlyFileTailAndCommits)
{
    LibLogCapture log;
    AppendOnlyFile::Ptr file = AppendOnlyFile::Load(FilePath(P("h0.dat")));
    EXPECT_TRUE(log.Contains("File " + P("h0.dat") + " does not exist. Creating it now."));
    EXPECT_EQ(file->GetSize(), 0u);

    file->Append(Pattern(64, 0));
    // 32 + 32 equals the size of 64 and is allowed; 33 + 32 is 65 and throws. Rewind has the same
    // edge: 64 changes nothing and 65 is refused.
    EXPECT_EQ(file->Read(32, 32), Pattern(32, 32)) << "the last 32 bytes of the tail";
    EXPECT_EQ(WhatOf<FileException>([&] { file->Read(33, 32); }), "Read: Tried to read past end of " + P("h0.dat"));
    file->Rewind(64);
    EXPECT_EQ(file->GetSize(), 64u);
    EXPECT_EQ(WhatOf<FileException>([&] { file->Rewind(65); }), "Rewind: Tried to rewind past end of " + P("h0.dat"));

    file->Commit(FilePath(P("h1.dat")));
    EXPECT_EQ(ReadAll(P("h1.dat")), Pattern(64, 0));
    EXPECT_TRUE(ReadAll(P("h0.dat")).empty()) << "the committed file is never changed";
    EXPECT_EQ(file->Read(10, 4), Pattern(4, 10)) << "committed bytes read through the mapping";

    // Rewind into committed bytes, append, commit: the new file ends with
    // the appended bytes, nothing of the dropped ones.
    file->Rewind(32);
    file->Append(Filled(16, 0xAB));
    // Bytes 24 to 31 come from the mapping of h1.dat and 32 to 39 from the tail.
    EXPECT_EQ(file->Read(24, 16), mw_test::Cat({Pattern(8, 24), Filled(8, 0xAB)})) << "a read across both sides";
    // The result has 32 + 16 = 48 bytes while h1.dat has 64, so the old bytes 48 to 63 must be cut
    // off as well.
    file->Commit(FilePath(P("h2.dat")));
    EXPECT_EQ(ReadAll(P("h2.dat")), mw_test::Cat({Pattern(32, 0), Filled(16, 0xAB)}));
    EXPECT_EQ(ReadAll(P("h1.dat")), Pattern(64, 0));

    // A rewind with nothing appended truncates; no change copies exactly.
    file->Rewind(16);
    file->Commit(FilePath(P("h3.dat")));
    EXPECT_EQ(ReadAll(P("h3.dat")), Pattern(16, 0));
    file->Commit(FilePath(P("h4.dat")));
    EXPECT_EQ(ReadAll(P("h4.dat")), Pattern(16, 0));
    EXPECT_EQ(file->GetSize(), 16u);
}

TEST_F(MwFiles, FailedCommitKeepsTheTailAndTheOldFile)
{
    FaultyFileSystem fs;
    ScopedFileSystem installed(fs);
    const std::vector<uint8_t> expected = mw_test::Cat({Pattern(40, 0), Filled(8, 0xCD)});
    // Commit makes each of these calls at least once, which the Armed check below proves. Wherever
    // it stops, the object must keep its full state, so the old mapping and the tail may be given
    // up only after the new file has been mapped.
    for (Call call : {Call::STATUS, Call::REMOVE, Call::COPY, Call::OPEN, Call::WRITE, Call::TRUNCATE, Call::SYNC,
                      Call::SYNC_DIR, Call::MAP}) {
        SCOPED_TRACE(FaultyFileSystem::Name(call));
        const std::string old_name = P(std::string("old_") + FaultyFileSystem::Name(call));
        const std::string new_name = P(std::string("new_") + FaultyFileSystem::Name(call));
        WriteAll(old_name, Pattern(64, 0));
        WriteAll(new_name, Filled(3, 1));  // a stale file in the way

        AppendOnlyFile::Ptr file = AppendOnlyFile::Load(FilePath(old_name));
        file->Rewind(40);
        file->Append(Filled(8, 0xCD));

        // Armed only now, because Load makes some of the same calls and would use up the fault.
        fs.FailAt(call, 1);
        EXPECT_THROW(file->Commit(FilePath(new_name)), FileException);
        EXPECT_FALSE(fs.Armed());
        EXPECT_EQ(file->GetSize(), 48u);
        EXPECT_EQ(file->Read(0, 48), expected) << "still served from the old mapping and the tail";
        EXPECT_EQ(ReadAll(old_name), Pattern(64, 0));

        // The fault fires once, so this second try goes through. It has to replace whatever the
        // failed one left under the name, be it the stale bytes or an unfinished file.
        file->Commit(FilePath(new_name));
        EXPECT_EQ(ReadAll(new_name), expected);
        EXPECT_EQ(file->Read(0, 48), expected);
    }
}

TEST_F(MwFiles, CommitUnderTheCurrentNameWritesInPlace)
{
    AppendOnlyFile::Ptr file = AppendOnlyFile::Load(FilePath(P("h0.dat")));
    file->Append(Pattern(64, 0));
    file->Commit(FilePath(P("h1.dat")));
    file->Rewind(32);
    file->Append(Filled(4, 0xEE));
    // Source and target are now the same file, so removing the target before a copy would destroy
    // the 32 bytes to keep. The tail goes in at offset 32 and the file shrinks from 64 bytes to
    // 36.
    file->Commit(FilePath(P("h1.dat")));
    const std::vector<uint8_t> expected = mw_test::Cat({Pattern(32, 0), Filled(4, 0xEE)});
    EXPECT_EQ(ReadAll(P("h1.dat")), expected);
    EXPECT_EQ(file->Read(0, 36), expected);
}
