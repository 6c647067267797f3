/*
 * Drives the file operations of Works (copy, replace, create, delete, compare, flush) on trees in
 * memory and on the disk and checks the state they leave, above all when a step fails. A test with
 * a fault builds its files, adds a rule that breaks a chosen call, runs the operation and resets
 * the file system before it looks at the result. Further groups check when a backup is a second
 * name of the old file and when it is a copy. The last part runs five operations against a table
 * of faults, with and without backups, and holds them to one rule: the target has its old or its
 * new state, and the log tells just what was done.
 */
#include "tests/Core/FileWorksTestSupport.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "common/LastError.h"
#include "common/TimeTools.h"
#include "common/DateTimes.h"
#include "common/WinTools.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

// Old files on the target get the first time and sources the second, so a time read afterwards
// shows whose it is.
const DateTime kOldTime = EncodeDateTime(2023, 1, 2, 3, 4, 5);
const DateTime kNewTime = EncodeDateTime(2024, 2, 3, 4, 5, 6);
// 614400 bytes, which a copy moves in three blocks: 262144, 262144 and 90112. The tests rely on
// there being a second block, so that a fault at call 2 strikes in the middle of a copy.
const int kHalfMiB = 600 * 1024;

DateTime TimeOf(const ICommonFSItemPtr& item) { return Supports<ICommonFSElement>(item)->GetUpdateDateTimeGMT(); }

}  // namespace

// ---- Copying ----

TEST_F(TFileWorksTest, CopiesAFileWithItsTimeInBlocksThatFollowTheSourceSize) {
  // Up to 1 MiB the blocks are 256 KiB, above it 1 MiB.
  const struct {
    int Size;
    // Expected write calls: 262145 bytes need two blocks of 256 KiB, 1048576 bytes still go in
    // four of them, and 1048577 bytes fall under the larger block size and need two of 1 MiB.
    int Writes;
  } cases[] = {{0, 0}, {1, 1}, {262144, 1}, {262145, 2}, {1048576, 4}, {1048577, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    const QString name = QStringLiteral("f%1").arg(c.Size);
    const auto source = MakeFile("L/" + name, Pattern(c.Size, 'a'), kNewTime);
    // Making the source wrote to the same file system; the reset keeps those writes out of the
    // count.
    FaultFileSystem().Reset();
    ASSERT_TRUE(Works.CopyFileToFolder(source, Folder("R"), name));
    EXPECT_EQ(FaultFileSystem().CallCount(TFaultKind::Write), c.Writes);
    EXPECT_EQ(Content("R/" + name), Pattern(c.Size, 'a'));
    EXPECT_EQ(TimeOf(Item("R/" + name)), kNewTime);
  }
  // Pauses records the waits between attempts, so an empty list means that no copy was repeated.
  EXPECT_TRUE(Project.Pauses.empty());
}

TEST_F(TFileWorksTest, CopyingOverALongerFileLeavesExactlyTheSource) {
  MakeFile("R/f", Pattern(5000, 'o'), kOldTime);
  // Size 0 is the source that causes no write, where the 5000 old bytes must go all the same.
  for (const int size : {0, 10}) {
    ASSERT_TRUE(Works.CopyFileToFolder(MakeFile("L/f", Pattern(size, 'n'), kNewTime), Folder("R"), "f"));
    EXPECT_EQ(Content("R/f"), Pattern(size, 'n'));
  }
}

TEST_F(TFileWorksTest, RetriesAFailedCopyWithBothStreamsOpenedAnewAndGivesUpAfterTenAttempts) {
  // Opens follows from the attempts. A source that fails to open once costs one open, and the
  // second attempt costs two, which makes 3. Nine failing reads are followed by a tenth attempt
  // that succeeds, so 10 times 2 opens.
  const struct {
    const char* Name;
    TFaultKind Kind;
    const char* Path;
    int Count;
    int Error;
    bool Copied;
    int Attempts;
    int Opens;  // each attempt opens the source and then the target
  } cases[] = {
      {"source opens once", TFaultKind::Open, "L/f", 1, EIO, true, 2, 3},
      {"nine reads fail", TFaultKind::Read, "L/f", 9, EIO, true, 10, 20},
      {"every read fails", TFaultKind::Read, "L/f", INT_MAX, EIO, false, 10, 20},
      {"every write fails", TFaultKind::Write, "R/f", INT_MAX, EBUSY, false, 10, 20},
      // Lasting errors end the copy at once.
      {"no space", TFaultKind::Write, "R/f", INT_MAX, ENOSPC, false, 1, 2},
      {"no permission", TFaultKind::Open, "R/f", INT_MAX, EACCES, false, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto source = MakeFile("L/f", Pattern(kHalfMiB, 'n'), kNewTime);
    MakeFile("R/f", Pattern(100, 'o'), kOldTime);
    Project.Pauses.clear();
    FaultFileSystem().Reset();
    AddFault(c.Kind, c.Path, 1, c.Count, c.Error);
    // Clears the last error, so a code found after the copy was set by the copy.
    SetLastError(0);
    EXPECT_EQ(Works.CopyFileToFolder(source, Folder("R"), "f"), c.Copied);
    // A pause of 2000 lies between two attempts, so there is one pause fewer than attempts and
    // none after the last failure.
    EXPECT_EQ(Project.Pauses, std::vector<int>(size_t(c.Attempts - 1), 2000));
    if (!c.Copied) {
      EXPECT_EQ(GetLastError(), c.Error);
    }
    // Has to be read before the reset below, which clears the counts along with the fault.
    EXPECT_EQ(FaultFileSystem().CallCount(TFaultKind::Open), c.Opens);
    FaultFileSystem().Reset();
    // Even after ten failed attempts the target still has its 100 old bytes, and the tree below
    // shows no temporary file beside it.
    EXPECT_EQ(Content("R/f"), c.Copied ? Pattern(kHalfMiB, 'n') : Pattern(100, 'o'));
    EXPECT_EQ(Tree("R"), QStringList{"f"});
  }
}

namespace {

// A source that changes while it is copied fails the copy at once and leaves the target as it was.
void CheckASourceChangingDuringTheCopy(TTestPanels& panels, TFaultFileSystem& faults) {
  const struct {
    const char* Name;
    // Gets a writable stream on the source while the copy is still reading it.
    std::function<void(IStream&)> Change;
  } cases[] = {
      {"grows",
       [](IStream& s) {
         s.Seek(0, STREAM_SEEK_END, nullptr);
         s.Write("more", 4, nullptr);
       }},
      {"shrinks", [](IStream& s) { s.SetSize(1000); }},
      {"is rewritten to the same size",
       [](IStream& s) {
         // Cutting to 10 bytes and growing again restores the size, so the size alone cannot
         // reveal this change.
         s.SetSize(10);
         s.SetSize(kHalfMiB);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto source = panels.MakeFile("L/f", Pattern(kHalfMiB, 'n'), kNewTime);
    panels.MakeFile("R/f", Pattern(100, 'o'), kOldTime);
    faults.Reset();
    TFaultRule rule;
    rule.Kind = TFaultKind::Read;
    // One block has been read by then, so the change falls in the middle of the copy.
    rule.Call = 2;
    rule.PathPrefix = panels.FullName("L/f");
    // The change is made on the unwrapped file, past the fault rules, so it neither counts as a
    // call nor sets off the rule again.
    const auto inner = Supports<ICommonFileFSItem>(TFaultFileSystem::Unwrap(source));
    // Captures c and inner by reference, so the rule must not outlive this pass of the loop; the
    // reset after the copy drops it.
    rule.Action = [&] {
      // The stream is a temporary and closes at the end of this statement, so the time below is
      // set on a file that is no longer open for writing.
      c.Change(*inner->OpenStream(true));
      Supports<ICommonFolderFSItem>(TFaultFileSystem::Unwrap(panels.Folder("L")))
          ->SetChildUpdateDateTimeGMT("f", panels.Now);
    };
    faults.AddRule(rule);
    EXPECT_FALSE(panels.Works.CopyFileToFolder(source, panels.Folder("R"), "f"));
    // EAGAIN tells a changed source from a failing device. The empty list of pauses shows that the
    // copy was not tried again.
    EXPECT_EQ(GetLastError(), EAGAIN);
    EXPECT_TRUE(panels.Project.Pauses.empty());
    faults.Reset();
    EXPECT_EQ(panels.Content("R/f"), Pattern(100, 'o'));
    EXPECT_EQ(TimeOf(panels.Item("R/f")), kOldTime);
  }
}

// The panels in a folder on the disk, seen through the fault-injecting file system.
class TDiskFaultFileWorksTest : public ::testing::Test, public TTestPanels {
 protected:
  TDiskFaultFileWorksTest() : TTestPanels(DiskFaultFileSystem(), NewDiskFaultTestFolder(), &DiskFaultFileSystem()) {}
  // Turns a name of the wrapping file system into the bytes that chmod and stat take as a path. A
  // pointer from constData() into the returned array holds only until the end of the statement.
  QByteArray Local(const QString& path) { return DiskFaultFileSystem().ToInnerFullName(FullName(path)).toUtf8(); }
};

}  // namespace

TEST_F(TFileWorksTest, ASourceThatChangesOrEndsEarlyDuringTheCopyFailsItAndLeavesTheTarget) {
  CheckASourceChangingDuringTheCopy(*this, FaultFileSystem());
}

// Items of the disk are snapshots: the open file itself tells whether it changed.
TEST_F(TDiskFaultFileWorksTest, ASourceOnTheDiskThatChangesDuringTheCopyFailsItAndLeavesTheTarget) {
  CheckASourceChangingDuringTheCopy(*this, DiskFaultFileSystem());
}

// ---- Replacing and creating files ----

TEST_F(TFileWorksTest, ReplacesAReadOnlySystemFileAndGivesItTheSourceTime) {
  const auto source = MakeFile("L/a/f", Pattern(3000, 'n'), kNewTime);
  // Three times as long as the source, so a rest of the old content would show.
  const auto target = MakeFile("R/a/f", Pattern(9000, 'o'), kOldTime);
  ASSERT_EQ(Supports<ICommonFSElement>(target)->ModifyFlags(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM, 0), 0);
  FaultFileSystem().Reset();
  ASSERT_TRUE(Works.ReplaceFile(false, source, target));
  EXPECT_EQ(Content("R/a/f"), Pattern(3000, 'n'));
  EXPECT_EQ(TimeOf(Item("R/a/f")), kNewTime);
  // The source decides read-only; the memory file system keeps the replaced file's other flags.
  EXPECT_EQ(Supports<ICommonFSElement>(Item("R/a/f"))->GetFlags() & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM),
            uint32_t(FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(Works.GetLastWindowsError(), 0u);
}

TEST_F(TDiskFaultFileWorksTest, AReadOnlyTargetStaysReadOnlyWhenItsReplacementFails) {
  const auto source = MakeFile("L/f", Pattern(kHalfMiB, 'n'), kNewTime);
  const auto target = MakeFile("R/f", Pattern(100, 'o'), kOldTime);
  ASSERT_EQ(chmod(Local("R/f").constData(), 0444), 0);
  // If replacing lifted the read-only mode before writing, this failure is where the file would be
  // left writable.
  AddFault(TFaultKind::Write, "R/f", 1, INT_MAX, ENOSPC);
  EXPECT_FALSE(Works.ReplaceFile(false, source, target));
  EXPECT_EQ(GetLastError(), ENOSPC);
  DiskFaultFileSystem().Reset();
  struct stat st {};
  ASSERT_EQ(stat(Local("R/f").constData(), &st), 0);
  // 07777 keeps the permission bits and drops the file type, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(Content("R/f"), Pattern(100, 'o'));
  // Without a fault the read-only file is replaced all the same, writable as its source.
  ASSERT_TRUE(Works.ReplaceFile(false, source, File("R/f")));
  EXPECT_EQ(Content("R/f"), Pattern(kHalfMiB, 'n'));
  ASSERT_EQ(stat(Local("R/f").constData(), &st), 0);
  // 0200 is the owner's write bit. It comes from the source, not from the file that was replaced.
  EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST_F(TFileWorksTest, AFailedReplacementLeavesTheTargetAsItWasAndRecordsTheError) {
  const auto source = MakeFile("L/f", Pattern(kHalfMiB, 'n'), kNewTime);
  const auto target = MakeFile("R/f", Pattern(kHalfMiB + 7, 'o'), kOldTime);
  // The first block is written before the disk is full, so new content already exists somewhere
  // when the copy fails.
  AddFault(TFaultKind::Write, "R/f", 2, INT_MAX, ENOSPC);
  EXPECT_FALSE(Works.ReplaceFile(false, source, target));
  // The code is kept in two places, the object's own record and the last error. Cleaning up after
  // the failure must not overwrite either of them.
  EXPECT_EQ(Works.GetLastWindowsError(), uint32_t(ENOSPC));
  EXPECT_EQ(GetLastError(), ENOSPC);
  FaultFileSystem().Reset();
  EXPECT_EQ(Content("R/f"), Pattern(kHalfMiB + 7, 'o'));
  EXPECT_EQ(TimeOf(Item("R/f")), kOldTime);
  EXPECT_EQ(Tree("R"), QStringList{"f"});
}

TEST_F(TFileWorksTest, CreatesANewFileOnlyInFoldersThatExist) {
  const auto source = MakeFile("L/f", Pattern(10, 'n'), kNewTime);
  MakeFile("R/a/file", "x", kOldTime);
  MakeFile("R/a/old", "old", kOldTime);
  Folder("R/a/dir");
  // The rows share one tree and run in order. a/old exists and is overwritten; a/b/new fails
  // because b is not made on the way; a dot-dot step, a double slash and an empty path are refused
  // with EINVAL.
  const struct {
    const char* Path;
    bool Created;
    int Error;
  } cases[] = {
      {"a/new", true, 0},         {"a/old", true, 0},
      {"a/b/new", false, ENOENT}, {"a/file/new", false, ENOTDIR},
      {"a/dir", false, EISDIR},   {"a/../new", false, EINVAL},
      {"a//new", false, EINVAL},  {"", false, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(Works.CreateNewFile(false, source, Folder("R"), c.Path), c.Created);
    // Holds 0 after a success and the error code after a failure, so it can be checked for both
    // kinds of row.
    EXPECT_EQ(Works.GetLastWindowsError(), uint32_t(c.Error));
    if (c.Created) {
      EXPECT_EQ(Content(QStringLiteral("R/") + c.Path), Pattern(10, 'n'));
      EXPECT_EQ(TimeOf(Item(QStringLiteral("R/") + c.Path)), kNewTime);
    } else {
      EXPECT_EQ(GetLastError(), c.Error);
    }
  }
  // a/b is absent, as a refused create leaves no folder behind. a/new comes last because the tree
  // lists items in the order they were made.
  EXPECT_EQ(Tree("R"), (QStringList{"a/", "a/file", "a/old", "a/dir/", "a/new"}));
}

TEST_F(TFileWorksTest, CreatesAFileInAFolderOnlyWhileItsNameIsFree) {
  const auto source = MakeFile("L/f", Pattern(10, 'n'), kNewTime);
  ASSERT_TRUE(Works.CreateFileIn(false, source, Folder("R"), "new"));
  EXPECT_EQ(Content("R/new"), Pattern(10, 'n'));
  EXPECT_EQ(TimeOf(Item("R/new")), kNewTime);

  // Someone takes the name while the copy is written: their file stays.
  TFaultRule rule;
  // The action runs when the copy is committed, late enough that a check of the name at the start
  // would have found it free.
  rule.Kind = TFaultKind::Commit;
  rule.PathPrefix = FullName("R/late");
  // The other file has its own content and time, so both show whose file ended up under the name.
  rule.Action = [this] { MakeFile("R/late", "theirs", kOldTime); };
  FaultFileSystem().AddRule(std::move(rule));
  EXPECT_FALSE(Works.CreateFileIn(false, source, Folder("R"), "late"));
  EXPECT_EQ(Works.GetLastWindowsError(), uint32_t(EEXIST));
  EXPECT_EQ(Content("R/late"), "theirs");
  EXPECT_EQ(TimeOf(Item("R/late")), kOldTime);

  // CreateFileIn takes a single name. A path is refused here, whereas CreateNewFile accepts one.
  EXPECT_FALSE(Works.CreateFileIn(false, source, Folder("R"), "a/b"));
  EXPECT_EQ(Works.GetLastWindowsError(), uint32_t(EINVAL));
  EXPECT_EQ(Tree("R"), (QStringList{"new", "late"}));
}

// ---- Folders and deletions ----

TEST_F(TFileWorksTest, CreatesFoldersOneAtATimeOrAlongAPath) {
  const auto source = Folder("L/s");
  EXPECT_TRUE(Works.CreateFolder(false, Folder("R"), "a", source));
  // The second call finds the folder in place and counts that as done.
  EXPECT_TRUE(Works.CreateFolder(false, Folder("R"), "a", source));
  // Makes b, c and d in turn, none of which exists yet.
  EXPECT_TRUE(Works.CreateFolderByPath(false, Folder("R"), "b/c/d", source));
  EXPECT_TRUE(Works.CreateSubFolder(Folder("R/b"), "e"));
  MakeFile("R/f", "x", kOldTime);
  // Here the existing item is a file, which cannot serve as the wanted folder, so the call fails.
  EXPECT_FALSE(Works.CreateFolder(false, Folder("R"), "f", source));
  EXPECT_EQ(Works.GetLastWindowsError(), uint32_t(EEXIST));
  EXPECT_EQ(Tree("R"), (QStringList{"a/", "b/", "b/c/", "b/c/d/", "b/e/", "f"}));
}

TEST_F(TFileWorksTest, DeletesFilesAndEmptyFoldersButNeverAFolderWithContentsOrARoot) {
  MakeFile("R/f", "x", kOldTime);
  Folder("R/empty");
  MakeFile("R/full/keep", "k", kOldTime);
  // The empty path stands for the root of the file system, which must be refused with EINVAL. The
  // folder full has to fail with its file keep still inside.
  const struct {
    const char* Path;
    bool Deleted;
    int Error;
  } cases[] = {{"R/f", true, 0}, {"R/empty", true, 0}, {"R/full", false, ENOTEMPTY}, {"", false, EINVAL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const auto item = Supports<ICommonFSElement>(Item(c.Path));
    const auto root = Supports<ICommonFSElement>(FaultFileSystem().GetItemByFullName(FaultFileSystem().RootFullName()));
    // Tests the first character of the path: the empty one picks the root, the others the item
    // looked up.
    EXPECT_EQ(Works.DeleteItem(false, *c.Path ? item : root), c.Deleted);
    EXPECT_EQ(Works.GetLastWindowsError(), uint32_t(c.Error));
  }
  EXPECT_EQ(Tree("R"), (QStringList{"full/", "full/keep"}));
}

TEST_F(TFileWorksTest, CopiesAFolderTreeMergingIntoOneThatIsThere) {
  MakeFile("L/s/x", "new x", kNewTime);
  MakeFile("L/s/sub/y", "y", kNewTime);
  Folder("L/s/sub/empty");
  // Has a counterpart in L/s and is replaced. The file keep below has none and must survive the
  // merge.
  MakeFile("R/s/x", "old x", kOldTime);
  MakeFile("R/s/keep", "keep", kOldTime);
  ASSERT_TRUE(Works.CopyFolder(Folder("L/s"), Folder("R"), "s"));
  EXPECT_EQ(Tree("R"), (QStringList{"s/", "s/x", "s/keep", "s/sub/", "s/sub/y", "s/sub/empty/"}));
  EXPECT_EQ(Content("R/s/x"), "new x");
  EXPECT_EQ(TimeOf(Item("R/s/sub/y")), kNewTime);

  // Breaks the listing one level down, so the failure has to travel up to the caller of the
  // outermost copy.
  AddFault(TFaultKind::List, "L/s/sub", 1, 1, EACCES);
  EXPECT_FALSE(Works.CopyFolder(Folder("L/s"), Folder("R"), "t"));
  EXPECT_EQ(GetLastError(), EACCES);
}

// ---- Flushing to the storage ----

TEST_F(TFileWorksTest, FlushChangesFlushesEachChangedStorageOnceAndNamesTheFolderOfAFailure) {
  // The panels are in RAM; a second storage is a folder on the disk.
  TFaultFileSystem& disk = DiskFaultFileSystem();
  // This file system is shared between tests, so counts and rules of earlier ones are cleared
  // first.
  disk.Reset();
  const auto diskFolder = disk.Folder(NewDiskFaultTestFolder());
  const auto source = MakeFile("L/f", "new", kNewTime);
  const auto target = MakeFile("R/a/f", "old", kOldTime);
  MakeFile("R/b/gone", "x", kOldTime);
  Folder("R/c");
  // Four changes on the panels' storage and two on the disk follow; a single flush of each storage
  // has to cover them.
  ASSERT_TRUE(Works.ReplaceFile(false, source, target));
  ASSERT_TRUE(Works.CreateNewFile(false, source, Folder("R"), "c/new"));
  ASSERT_TRUE(Works.DeleteItem(false, Supports<ICommonFSElement>(Item("R/b/gone"))));
  ASSERT_TRUE(Works.CreateFolder(false, Folder("R"), "d", nullptr));
  ASSERT_TRUE(Works.CopyFileToFolder(source, diskFolder, "copy"));
  ASSERT_TRUE(Works.CreateSubFolder(diskFolder, "sub"));
  // The operations do not flush by themselves; that is left to FlushChanges.
  EXPECT_EQ(FaultFileSystem().CallCount(TFaultKind::Flush), 0);
  Works.FlushChanges();
  EXPECT_EQ(FaultFileSystem().CallCount(TFaultKind::Flush), 1);
  EXPECT_EQ(disk.CallCount(TFaultKind::Flush), 1);
  // Nothing changed since: nothing to flush.
  Works.FlushChanges();
  EXPECT_EQ(FaultFileSystem().CallCount(TFaultKind::Flush), 1);
  EXPECT_EQ(disk.CallCount(TFaultKind::Flush), 1);

  // A flush that fails names its folder; the other storage is flushed all the same.
  ASSERT_TRUE(Works.CreateSubFolder(Folder("R/a"), "x"));
  ASSERT_TRUE(Works.CreateSubFolder(diskFolder, "y"));
  // The fault on R also covers R/a. The message must name R/a, the folder that was changed.
  AddFault(TFaultKind::Flush, "R", 1, 1, EIO);
  EXPECT_EQ(RaisedMessage<EOSError>([&] { Works.FlushChanges(); }),
            QStringLiteral("Cannot flush the file system of %1 to its storage: %2").arg(FullName("R/a"), GetOSErrorText(EIO)));
  // The disk went from one flush to two, although the other storage failed in the same call.
  EXPECT_EQ(disk.CallCount(TFaultKind::Flush), 2);
  // The rule before was good for one call and is spent, so this one decides the code.
  AddFault(TFaultKind::Flush, "R", 1, 1, EROFS);
  ASSERT_TRUE(Works.CreateSubFolder(Folder("R/a"), "z"));
  EXPECT_EQ(RaisedErrorCode<EOSError>([&] { Works.FlushChanges(); }), EROFS);
  // Leaves the shared file system without rules or counts for the next test.
  disk.Reset();
}

// ---- Comparing contents ----

TEST_F(TFileWorksTest, ComparesContentsAndTellsAReadErrorFromAnEnd) {
  QByteArray lastByteDiffers = Pattern(300000, 'a');
  // With blocks of 131072 bytes this index lies in the third one, so two equal blocks must not end
  // the comparison.
  lastByteDiffers[299999] = char(lastByteDiffers[299999] + 1);
  const struct {
    const char* Name;
    QByteArray Right;
    bool Equal;
  } cases[] = {
      {"equal", Pattern(300000, 'a'), true},
      {"last byte differs", lastByteDiffers, false},
      {"longer", Pattern(300001, 'a'), false},
  };
  const auto left = MakeFile("L/f", Pattern(300000, 'a'), kNewTime);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts with text in it to show that the comparison clears it. A difference is a result and
    // not an error, so it stays empty then too.
    QString errorText = "stale";
    EXPECT_EQ(Works.CompareFileContents(left, MakeFile("R/f", c.Right, kOldTime), errorText), c.Equal);
    EXPECT_EQ(errorText, QString());
  }
  QString errorText;
  EXPECT_TRUE(Works.CompareFileContents(MakeFile("L/e", "", kNewTime), MakeFile("R/e", "", kNewTime), errorText));
  // Files smaller than a block: equal, and differing in the last byte.
  QByteArray small = Pattern(512, 'b');
  const auto smallLeft = MakeFile("L/s", small, kNewTime);
  EXPECT_TRUE(Works.CompareFileContents(smallLeft, MakeFile("R/s", small, kOldTime), errorText));
  small[511] = char(small[511] + 1);
  EXPECT_FALSE(Works.CompareFileContents(smallLeft, MakeFile("R/s", small, kOldTime), errorText));

  // Files of different sizes are told apart without being opened.
  const auto longer = MakeFile("R/l", Pattern(300001, 'a'), kOldTime);
  // Opens are counted from here on; the sizes 300000 and 300001 have to settle the matter without
  // one.
  FaultFileSystem().Reset();
  EXPECT_FALSE(Works.CompareFileContents(left, longer, errorText));
  EXPECT_EQ(FaultFileSystem().CallCount(TFaultKind::Open), 0);

  MakeFile("R/f", Pattern(300000, 'a'), kOldTime);
  // Both files fail at their second read, after an equal first block. Taking a failed read for the
  // end of a file would call them equal.
  AddFault(TFaultKind::Read, "R/f", 2, INT_MAX);
  AddFault(TFaultKind::Read, "L/f", 2, INT_MAX);
  EXPECT_FALSE(Works.CompareFileContents(left, File("R/f"), errorText));
  EXPECT_FALSE(errorText.isEmpty());
}

namespace {

// The test panels in a temporary folder on the disk, through the local file system.
class TDiskFileWorksTest : public ::testing::Test, public TDiskFolder, public TTestPanels {
 protected:
  // TDiskFolder stands before TTestPanels among the bases, and bases are built in that order, so
  // the folder exists when its path is passed on.
  TDiskFileWorksTest() : TTestPanels(*RegisteredLocalFileSystem(), Disk.Path(), nullptr) {}
};

}  // namespace

TEST_F(TDiskFileWorksTest, ComparesContentsOfFilesOnTheDiskOfEverySizeAroundABlock) {
  constexpr int kBlock = 131072;  // the comparison's block
  // Takes the bytes by value, so content stays as it is for the next variant.
  const auto changed = [](QByteArray bytes, qsizetype at) {
    bytes[at] = char(bytes[at] + 1);
    return bytes;
  };
  // The sizes just below, at and just above a block are where an off-by-one would miss a byte; the
  // largest ends in a partial block of 5 bytes.
  for (const int size : {0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5}) {
    SCOPED_TRACE(size);
    const QString name = QStringLiteral("f%1").arg(size);
    const QByteArray content = Pattern(size, 'a');
    const auto left = MakeFile("L/" + name, content, kNewTime);
    // Contents for the right file, each with the expected result. The one with an extra x is a
    // longer file whose beginning is equal.
    std::vector<std::pair<QByteArray, bool>> rights{{content, true}, {content + 'x', false}};
    // An empty file has no byte to change or to drop. With size 1 the three changed variants fall
    // on the same byte.
    if (size > 0) {
      rights.insert(rights.end(), {{changed(content, 0), false},
                                   {changed(content, size - 1), false},
                                   {changed(content, size / 2), false},
                                   {content.chopped(1), false}});
    }
    for (const auto& [right, equal] : rights) {
      QString errorText = "stale";
      EXPECT_EQ(Works.CompareFileContents(left, MakeFile("R/" + name, right, kOldTime), errorText), equal)
          << right.size();
      EXPECT_EQ(errorText, QString());
    }
  }
}

TEST_F(TDiskFileWorksTest, ReplacingALinkLeavesTheFileItPointsToAsItWas) {
  // Lies beside R, outside the compared tree. It is made read-only below, so that a changed mode
  // would show as well as changed content.
  const QByteArray outside = (Disk.Path() + "/outside").toUtf8();
  WriteFileBytes(QString::fromUtf8(outside), "outside");
  ASSERT_EQ(chmod(outside.constData(), 0444), 0);
  Folder("R");
  // The operation is handed this link; following it would write into the file outside.
  ASSERT_EQ(symlink(outside.constData(), FullName("R/link").toUtf8().constData()), 0);
  const auto source = MakeFile("L/link", "new", kNewTime);
  ASSERT_TRUE(Works.ReplaceFile(false, source, File("R/link")));
  struct stat st {};
  ASSERT_EQ(lstat(outside.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(ReadFileBytes(QString::fromUtf8(outside)), "outside");
  // lstat looks at the name itself. stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(FullName("R/link").toUtf8().constData(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Content("R/link"), "new");
}

TEST_F(TDiskFileWorksTest, ASourceChangedSinceItWasListedIsNotCopiedUnderItsOldTime) {
  // The item keeps the size and time of this listing, while the file is changed behind it.
  const auto source = MakeFile("L/f", "listed", kNewTime);
  MakeFile("R/f", "old", kOldTime);
  // Rewritten to the same size after the listing.
  WriteFileBytes(FullName("L/f"), "edited");
  // "listed" and "edited" are both six bytes long, so the new time is what gives the change away.
  ASSERT_TRUE(Supports<ICommonFolderFSItem>(Folder("L"))->SetChildUpdateDateTimeGMT("f", Now));
  SetLastError(0);
  EXPECT_FALSE(Works.CopyFileToFolder(source, Folder("R"), "f"));
  EXPECT_EQ(GetLastError(), EAGAIN);
  EXPECT_EQ(Content("R/f"), "old");
  EXPECT_EQ(TimeOf(Item("R/f")), kOldTime);
  EXPECT_EQ(Tree("R"), QStringList{"f"});
  // The item of a new listing is copied.
  ASSERT_TRUE(Works.CopyFileToFolder(File("L/f"), Folder("R"), "f"));
  EXPECT_EQ(Content("R/f"), "edited");
  // The fresh listing carries the time Now, so the copy gets the time that belongs to its content.
  EXPECT_EQ(TimeOf(Item("R/f")), Now);
}

TEST_F(TDiskFileWorksTest, FilesListedWithEqualSizesAreReadToTheirEnds) {
  const auto left = MakeFile("L/g", "0123456789", kNewTime);
  const auto right = MakeFile("R/g", "0123456789", kOldTime);
  // The item shows 10 bytes and goes on doing so when the file grows to 11. The sizes then look
  // equal, and the extra byte is found only by reading to the end.
  ASSERT_EQ(right->GetSize(), 10);
  WriteFileBytes(FullName("R/g"), "0123456789+");  // grown since it was listed
  QString errorText;
  EXPECT_FALSE(Works.CompareFileContents(left, right, errorText));
  EXPECT_EQ(errorText, QString());
}

// A copy in the kernel takes the size the listing showed: a source that grew or shrank since is
// not copied.
TEST_F(TDiskFileWorksTest, ASourceThatGrewOrShrankSinceItWasListedIsNotCopied) {
  // "listed" has 6 bytes; these have 11 and 4, so the file has once grown and once shrunk.
  for (const QByteArray& now : {QByteArray("listed+more"), QByteArray("list")}) {
    SCOPED_TRACE(now.toStdString());
    const auto source = MakeFile("L/f", "listed", kNewTime);
    MakeFile("R/f", "old", kOldTime);
    WriteFileBytes(FullName("L/f"), now);
    // Puts the listed time back, so the modification time no longer tells that the file was
    // changed.
    ASSERT_TRUE(Supports<ICommonFolderFSItem>(Folder("L"))->SetChildUpdateDateTimeGMT("f", kNewTime));
    SetLastError(0);
    EXPECT_FALSE(Works.CopyFileToFolder(source, Folder("R"), "f"));
    EXPECT_EQ(GetLastError(), EAGAIN);
    EXPECT_EQ(Content("R/f"), "old");
    EXPECT_EQ(Tree("R"), QStringList{"f"});
  }
}

// A local source opens on the word of its listing: something else put in its place since (a FIFO
// without a writer, a folder, a link to a device that reads without end) is never copied, the copy
// never waits, and nothing shows under the new file's name.
TEST_F(TDiskFileWorksTest, ASourceReplacedByAnythingButAFileSinceItWasListedIsNotCopied) {
  const struct {
    const char* Name;
    // Puts something else under the source's name, which has just been freed by unlink.
    std::function<void(const QByteArray&)> Replace;
  } replacements[] = {
      {"fifo", [](const QByteArray& path) { ASSERT_EQ(mkfifo(path.constData(), 0600), 0); }},
      {"folder", [](const QByteArray& path) { ASSERT_EQ(mkdir(path.constData(), 0700), 0); }},
      {"device", [](const QByteArray& path) { ASSERT_EQ(symlink("/dev/zero", path.constData()), 0); }},
  };
  for (const auto& r : replacements) {
    // Tries both ways into a copy: CreateFileIn, which needs a free name, and CopyFileToFolder,
    // which may overwrite.
    for (const bool newFile : {true, false}) {
      SCOPED_TRACE(std::string(r.Name) + (newFile ? " new file" : " copy"));
      // Made anew in each pass. The item goes on describing a regular file after something else
      // has taken the name.
      const auto source = MakeFile("L/f", "listed", kNewTime);
      const QByteArray path = FullName("L/f").toUtf8();
      ASSERT_EQ(unlink(path.constData()), 0);
      r.Replace(path);
      const bool copied = newFile ? Works.CreateFileIn(false, source, Folder("R"), "f")
                                  : Works.CopyFileToFolder(source, Folder("R"), "f");
      EXPECT_FALSE(copied);
      // Lists the folder with hidden and system entries included, so a temporary with a leading
      // dot or a FIFO would be seen too.
      EXPECT_TRUE(QDir(FullName("R")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                      .isEmpty());
      // unlink does not remove a folder, hence rmdir there. The name has to be free again before
      // MakeFile uses it in the next pass.
      ASSERT_EQ(r.Name == std::string("folder") ? rmdir(path.constData()) : unlink(path.constData()), 0);
    }
  }
}

// ---- Backups as further names of the old file ----

namespace {

// Describes the name itself and does not follow a link. A failed lstat is recorded as a test
// failure and gives back zeros; ASSERT cannot be used in a function that returns a value.
struct stat StatOf(const QString& localPath) {
  struct stat st {};
  EXPECT_EQ(lstat(localPath.toUtf8().constData(), &st), 0) << localPath.toStdString();
  return st;
}

}  // namespace

// On the disk a backup costs no copy: the run folder gets a further name of the old file before
// its name goes to the new content (or away). Whatever step fails, the file stays exactly as it
// was (the very same file), the old content is in the run folder, and the log holds exactly the
// changes made. Where no further name can be made, the backup is a copy as before.
TEST(DiskBackupLinks, KeepTheOldFileAsItWasWhateverStepFailsAndLogExactlyTheChangesMade) {
  struct TCase {
    const char* Name;
    bool Delete;
    // Empty for a run without a fault; FaultAt and Error are then not used.
    std::optional<TFaultKind> Fault;
    const char* FaultAt;  // below the test folder
    int Error;
    bool SecondName;  // the old file has a further name of its own before the run
    bool Done;
    bool Linked;  // the backup is a further name of the old file, not a copy
  };
  // EXDEV and EPERM on Link must lead to a copy and not stop the operation. An old file that
  // already has a second name is copied as well, since a link would let a write through that name
  // change the backup. In the rows that fail, the link was made before the failing step and stays.
  const TCase cases[] = {
      {"replace", false, std::nullopt, "", 0, false, true, true},
      {"replace, no further names on the backup's volume", false, TFaultKind::Link, "BR", EXDEV, false, true, false},
      {"replace, no further names in that file system", false, TFaultKind::Link, "BR", EPERM, false, true, false},
      {"replace, the old file already has a second name", false, std::nullopt, "", 0, true, true, false},
      {"replace, the new content cannot be written", false, TFaultKind::Write, "R/sub/f", ENOSPC, false, false, true},
      {"replace, the new content cannot take the name", false, TFaultKind::Rename, "R/sub/f", EIO, false, false, true},
      {"replace, the new content cannot take its time", false, TFaultKind::SetTime, "R/sub/f", EIO, false, false,
       true},
      {"replace, the source cannot be opened", false, TFaultKind::Open, "L/sub/f", EACCES, false, false, true},
      {"delete", true, std::nullopt, "", 0, false, true, true},
      {"delete, no further names", true, TFaultKind::Link, "BR", EXDEV, false, true, false},
      {"delete, the file cannot be deleted", true, TFaultKind::Delete, "R/sub/f", EBUSY, false, false, true},
  };
  const QByteArray oldContent = Pattern(5000, 'o');
  const QByteArray newContent = Pattern(3000, 'n');
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestPanels panels(DiskFaultFileSystem(), NewDiskFaultTestFolder(), &DiskFaultFileSystem());
    const auto local = [&](const QString& path) { return DiskFaultFileSystem().ToInnerFullName(panels.FullName(path)); };
    const auto source = panels.MakeFile("L/sub/f", newContent, kNewTime);
    const auto target = panels.MakeFile("R/sub/f", oldContent, kOldTime);
    if (c.SecondName) {
      // A hard link: R/second and R/sub/f now name the same inode.
      ASSERT_EQ(link(local("R/sub/f").toUtf8().constData(), local("R/second").toUtf8().constData()), 0);
    }
    // Taken before the run. The inode number identifies the file, so the checks below can tell the
    // old file from a copy with equal content.
    const struct stat old = StatOf(local("R/sub/f"));
    // Added after the files were made, so the setup is not hit.
    if (c.Fault) panels.AddFault(*c.Fault, c.FaultAt, 1, INT_MAX, c.Error);

    panels.History.BeginHistory();
    // The name has to be read while the run is open, as it is empty afterwards.
    const QString run = panels.History.GetRunName();
    const bool done = c.Delete ? panels.Works.DeleteItem(false, Supports<ICommonFSElement>(target))
                               : panels.Works.ReplaceFile(false, source, target);
    // Takes the fault away before the run ends, so that completing the log and the checks below
    // are not hit by it.
    DiskFaultFileSystem().Reset();
    panels.History.EndHistory();
    EXPECT_EQ(done, c.Done);
    if (!done) {
      EXPECT_EQ(panels.Works.GetLastWindowsError(), uint32_t(c.Error));
    }

    // The file: the new state when done, else the very file that was there, untouched.
    if (!done) {
      const struct stat now = StatOf(local("R/sub/f"));
      // The same inode means the file was left where it was, not rebuilt from its backup.
      EXPECT_EQ(now.st_ino, old.st_ino);
      EXPECT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
      EXPECT_EQ(panels.Content("R/sub/f"), oldContent);
    } else if (c.Delete) {
      EXPECT_FALSE(panels.Item("R/sub/f"));
    } else {
      EXPECT_EQ(panels.Content("R/sub/f"), newContent);
      EXPECT_EQ(TimeOf(panels.Item("R/sub/f")), kNewTime);
    }
    // The old content, with its time and permissions, in the run folder: the old file itself
    // where it could be, else a copy.
    const QString backup = "BR/" + run + "/sub/f";
    EXPECT_EQ(panels.Content(backup), oldContent);
    EXPECT_EQ(TimeOf(panels.Item(backup)), kOldTime);
    const struct stat kept = StatOf(local(backup));
    // A linked backup is the old inode itself. After a failed change, R/sub/f and the backup are
    // therefore two names of one file.
    EXPECT_EQ(kept.st_ino == old.st_ino, c.Linked);
    EXPECT_EQ(kept.st_mode, old.st_mode);
    if (c.SecondName) {
      // R/sub/f has gone to the new content and the backup is a copy, so R/second is the last name
      // of the old inode.
      EXPECT_EQ(StatOf(local("R/second")).st_nlink, 1u);
    }
    // A line only for a change made; no temporary left anywhere.
    std::vector<TLogAction> expected;
    // A deletion is logged with the time of the old file, a replacement with that of the source.
    if (done)
      expected.push_back({c.Delete ? "FileDelete" : "FileReplace", "Right", "sub", "f",
                          FormatDateTime("yyyy.mm.dd hh:nn:ss", c.Delete ? kOldTime : kNewTime) + " GMT", "sub",
                          "f"});
    EXPECT_EQ(ReadActionLog(panels.LogBytes()).Actions, expected);
    // The backup stays in the run folder even when the change failed; it is the log that shows
    // that nothing was changed.
    EXPECT_EQ(panels.Tree("BR"), QStringList({run + "/", run + "/sub/", run + "/sub/f"}));
    EXPECT_EQ(panels.Tree("R/sub"), done && c.Delete ? QStringList() : QStringList{"f"});
  }
}

// A backup kept in a shared run folder (no incremental backups) takes the place of an older one
// of the same name, as a copy does.
TEST(DiskBackupLinks, AFurtherNameReplacesAnOlderBackupOfTheSameName) {
  TTestPanels panels(DiskFaultFileSystem(), NewDiskFaultTestFolder(), &DiskFaultFileSystem());
  // Both passes now use BR/NoHistory. A link cannot be made onto a name that exists, so the second
  // pass has to deal with the backup left by the first.
  panels.Project.GetSettings().GetRightPanel().SetEnableIncrementalBackup(false);
  // The first pass keeps the pattern of a and writes that of k, which is a plus 10. The second
  // puts b in R/f and expects b in the backup, not a.
  for (const char seed : {'a', 'b'}) {
    const auto source = panels.MakeFile("L/f", Pattern(100, char(seed + 10)), kNewTime);
    const auto target = panels.MakeFile("R/f", Pattern(200, seed), kOldTime);
    panels.History.BeginHistory();
    ASSERT_TRUE(panels.Works.ReplaceFile(false, source, target));
    panels.History.EndHistory();
    EXPECT_EQ(panels.Content("BR/NoHistory/f"), Pattern(200, seed));
  }
  EXPECT_EQ(panels.Tree("BR"), QStringList({"NoHistory/", "NoHistory/f"}));
}

namespace {

// A folder on a file system of its own: a small tmpfs mounted for the test, or /dev/shm when it
// is another volume than the test's folder. Reason() says why there is none.
class TOtherVolume {
 public:
  // Tries a mount of its own first and /dev/shm second. beside is a folder on the first volume,
  // with which /dev/shm is compared.
  explicit TOtherVolume(const QString& beside) {
    const QString mountPoint = FMountParent.Path() + "/volume";
    QDir().mkpath(mountPoint);
    // Mounting needs privileges a test may lack, so a failure here is ordinary and leads on to
    // /dev/shm. The 4 MiB hold the two backups of 600 KiB each.
    if (mount("tmpfs", mountPoint.toUtf8().constData(), "tmpfs", 0, "size=4m,mode=0700") == 0) {
      FMounted = mountPoint;
      FPath = mountPoint;
      return;
    }
    // Saved at once, because the calls below may overwrite errno before the reason is put
    // together.
    const int error = errno;
    struct stat here {}, shm {};
    // Different st_dev values mean different file systems. On the same one a link could be made,
    // and the test would not force a copy.
    if (stat(beside.toUtf8().constData(), &here) == 0 && stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev &&
        access("/dev/shm", W_OK) == 0) {
      // QTemporaryDir replaces the X's by a unique name and removes the folder when it is
      // destroyed.
      FShared.emplace(QStringLiteral("/dev/shm/orv-test-XXXXXX"));
      if (FShared->isValid()) {
        FPath = FShared->path();
        return;
      }
    }
    FReason = QStringLiteral("no second volume: a tmpfs cannot be mounted here (%1) and /dev/shm is none")
                  .arg(QString::fromLocal8Bit(strerror(error)));
  }
  ~TOtherVolume() {
    // Runs before the members are destroyed, so the volume is detached while FMountParent, which
    // holds the mount point, still exists. MNT_DETACH lets it go even if something still uses it.
    if (!FMounted.isEmpty()) umount2(FMounted.toUtf8().constData(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  TOtherVolume(const TOtherVolume&) = delete;
  TOtherVolume& operator=(const TOtherVolume&) = delete;

  // Empty when neither way worked; Reason() then has the text for the skip.
  const QString& Path() const { return FPath; }
  const QString& Reason() const { return FReason; }

 private:
  TempFolder FMountParent;
  QString FMounted;
  std::optional<QTemporaryDir> FShared;
  QString FPath;
  QString FReason;
};

}  // namespace

// A backup folder on another volume gets copies, and files copied between volumes, which the
// kernel cannot copy between, arrive whole.
TEST_F(TDiskFileWorksTest, ABackupFolderOnAnotherVolumeGetsCopiesAndFilesCopyAcrossVolumes) {
  const TOtherVolume volume(Disk.Path());
  // The machine decides whether there is a second volume, so its absence skips the test and does
  // not fail it.
  if (volume.Path().isEmpty()) GTEST_SKIP() << volume.Reason().toStdString();
  Project.GetSettings().GetRightPanel().SetBackupFolder(volume.Path());
  const QByteArray oldContent = Pattern(kHalfMiB, 'o');
  // One byte longer than the old content, so the two differ in length as well.
  const auto source = MakeFile("L/f", Pattern(kHalfMiB + 1, 'n'), kNewTime);
  const auto target = MakeFile("R/f", oldContent, kOldTime);
  const auto gone = MakeFile("R/g", oldContent, kOldTime);
  // One stat serves for both backups, since f and g were made in the same way.
  const struct stat old = StatOf(FullName("R/f"));
  History.BeginHistory();
  const QString run = History.GetRunName();
  ASSERT_TRUE(Works.ReplaceFile(false, source, target));
  ASSERT_TRUE(Works.DeleteItem(false, Supports<ICommonFSElement>(gone)));
  History.EndHistory();
  EXPECT_EQ(Content("R/f"), Pattern(kHalfMiB + 1, 'n'));
  EXPECT_EQ(Tree("R"), QStringList{"f"});
  for (const QString& name : {QStringLiteral("f"), QStringLiteral("g")}) {
    const QString backup = volume.Path() + "/" + run + "/" + name;
    EXPECT_EQ(ReadFileBytes(backup), oldContent);
    // A link would share the mode of the old file; a copy has to be given it, which is what this
    // checks.
    EXPECT_EQ(StatOf(backup).st_mode, old.st_mode);
  }
  EXPECT_EQ(ReadActionLog(LogBytes()).Actions.size(), 2u);

  // And back from the other volume onto the disk.
  const auto far = Supports<ICommonFileFSItem>(RegisteredLocalFileSystem()->GetItemByFullName(volume.Path() + "/" + run + "/f"));
  ASSERT_TRUE(far);
  ASSERT_TRUE(Works.CopyFileToFolder(far, Folder("R"), "back"));
  EXPECT_EQ(Content("R/back"), oldContent);
}

// ---- The fault matrix: every operation, with and without backups, against every fault ----

namespace {

// Serves as an index into kTargets, kActionNames and the result strings of the fault table, so the
// order has to match in all of them. kMatrixOps is the number of operations.
enum TMatrixOp { opCreateFile, opReplaceFile, opDeleteFile, opDeleteFolder, opCreateFolder, kMatrixOps };

// The item each operation changes on the right side, and its log line's name.
const char* const kTargets[kMatrixOps] = {"new.bin", "old.bin", "gone.bin", "emptydir", "newdir"};
const char* const kActionNames[kMatrixOps] = {"FileCreate", "FileReplace", "FileDelete", "FolderDelete",
                                              "FolderCreate"};

// Cast to int to index the array of paths in the test, which must keep this order. BackupChain is
// the folder above the backup.
enum class TWhere { Source, Target, Backup, BackupChain };

struct TMatrixFault {
  const char* Name;
  TFaultKind Kind;
  TWhere Where;
  // The first matching call to be hit, counted from 1.
  int Call;
  // How many calls are hit from there on: INT_MAX for a lasting fault, 1 for a passing one, 0 for
  // none.
  int Count;
  int Error;
  // Set when the call is to do part of its work instead of failing outright.
  bool Short;
  // The operations' results in the order of TMatrixOp, "o" done, "F" failed: with backups on the
  // right side, and without.
  const char* WithBackup;
  const char* WithoutBackup;
};

// The strings are read by position. When the old content cannot be read, oFFoo lets the creation
// pass and fails replacing and deleting a file, which must copy that content first; without
// backups it is not read, hence ooooo. In the same way a folder that cannot be listed stops its
// deletion just when backups are on. Call 2 strikes at the second of the three blocks of the
// content.
const TMatrixFault kMatrixFaults[] = {
    {"no fault", TFaultKind::Open, TWhere::Source, INT_MAX, 0, EIO, false, "ooooo", "ooooo"},
    {"source cannot be opened", TFaultKind::Open, TWhere::Source, 1, INT_MAX, EACCES, false, "FFooo", "FFooo"},
    {"source opens at the second try", TFaultKind::Open, TWhere::Source, 1, 1, EIO, false, "ooooo", "ooooo"},
    {"source read fails at half", TFaultKind::Read, TWhere::Source, 2, INT_MAX, EIO, false, "FFooo", "FFooo"},
    {"source read delivers half", TFaultKind::Read, TWhere::Source, 2, INT_MAX, EIO, true, "ooooo", "ooooo"},
    {"old content cannot be read", TFaultKind::Read, TWhere::Target, 1, INT_MAX, EIO, false, "oFFoo", "ooooo"},
    {"write fails at half", TFaultKind::Write, TWhere::Target, 2, INT_MAX, EIO, false, "FFooo", "FFooo"},
    {"short write once", TFaultKind::Write, TWhere::Target, 2, 1, EIO, true, "ooooo", "ooooo"},
    {"disk full at half", TFaultKind::Write, TWhere::Target, 2, INT_MAX, ENOSPC, false, "FFooo", "FFooo"},
    {"target commit fails", TFaultKind::Commit, TWhere::Target, 1, INT_MAX, EIO, false, "FFFoo", "FFooo"},
    {"source commit fails", TFaultKind::Commit, TWhere::Source, 1, INT_MAX, EIO, false, "FFooo", "FFooo"},
    {"putting in place fails", TFaultKind::Rename, TWhere::Target, 1, INT_MAX, EIO, false, "FFooo", "FFooo"},
    {"setting the time fails", TFaultKind::SetTime, TWhere::Target, 1, INT_MAX, EIO, false, "FFooo", "FFooo"},
    {"backup copy fails", TFaultKind::Write, TWhere::Backup, 1, INT_MAX, ENOSPC, false, "oFFoo", "ooooo"},
    {"backup folder cannot be made", TFaultKind::MakeFolder, TWhere::BackupChain, 1, INT_MAX, EACCES, false,
     "oFFFo", "ooooo"},
    {"folder cannot be listed", TFaultKind::List, TWhere::Target, 1, INT_MAX, EACCES, false, "oooFo", "ooooo"},
    {"delete fails", TFaultKind::Delete, TWhere::Target, 1, INT_MAX, EBUSY, false, "ooFFo", "ooFFo"},
    {"folder cannot be made", TFaultKind::MakeFolder, TWhere::Target, 1, INT_MAX, EACCES, false, "ooooF", "ooooF"},
};

// GoogleTest finds this through argument-dependent lookup and prints the name instead of the raw
// bytes of the struct, so it has to stay in the namespace of TMatrixFault.
void PrintTo(const TMatrixFault& fault, std::ostream* os) { *os << fault.Name; }

// Has no panels of its own: one row runs ten operations, and the test body makes fresh panels for
// each.
class FileOperationFaults : public ::testing::TestWithParam<TMatrixFault> {};

}  // namespace

// After every case: the target holds the old or the new content, never neither nor a mix; with
// backups the old content is in the run folder whenever the target changed; the log holds
// exactly the changes made; nothing else is left anywhere.
TEST_P(FileOperationFaults, KeepTheOldOrTheNewContentBackUpWhatChangedAndLogExactlyThat) {
  const TMatrixFault& fault = GetParam();
  const QByteArray newContent = Pattern(kHalfMiB, 'n');
  // Three bytes longer than the new content, so old and new differ in length as well as in their
  // bytes.
  const QByteArray oldContent = Pattern(kHalfMiB + 3, 'o');
  const QString run = QStringLiteral("240305140709");
  // The names that may occur in a path at the end of a case. A temporary item under another name
  // would fail the check against this list.
  const QStringList knownNames = {"L",       "R",        "BL",       "BR",     "Track",  "sub",
                                  "new.bin", "old.bin",  "gone.bin", "emptydir", "newdir", run,
                                  "Actions" + run + ".xml"};
  for (const bool backup : {true, false}) {
    for (int op = 0; op < kMatrixOps; ++op) {
      SCOPED_TRACE(QStringLiteral("backups %1, %2").arg(backup ? "on" : "off").arg(kActionNames[op]).toStdString());
      TTestPanels panels;
      panels.Project.GetSettings().GetRightPanel().SetEnableBackup(backup);
      const auto source = panels.MakeFile("L/sub/new.bin", newContent, kNewTime);
      panels.Folder("L/sub/newdir");
      panels.MakeFile("R/sub/old.bin", oldContent, kOldTime);
      panels.MakeFile("R/sub/gone.bin", oldContent, kOldTime);
      panels.Folder("R/sub/emptydir");
      // Folder times appear in the log, so they are set explicitly, here and for newdir.
      ASSERT_TRUE(panels.Folder("R/sub")->SetChildUpdateDateTimeGMT("emptydir", kOldTime));
      ASSERT_TRUE(panels.Folder("L/sub")->SetChildUpdateDateTimeGMT("newdir", kNewTime));
      const QString target = QStringLiteral("sub/") + kTargets[op];
      // In the order of TWhere. For a replace these are L/sub/new.bin, R/sub/old.bin, then
      // sub/old.bin in the run folder under BR, and the folder sub above it.
      const QString where[] = {op == opCreateFolder ? "L/sub/newdir" : "L/sub/new.bin", "R/" + target,
                               "BR/" + run + "/" + target, "BR/" + run + "/sub"};
      TFaultRule rule;
      rule.Kind = fault.Kind;
      rule.Call = fault.Call;
      rule.Count = fault.Count;
      rule.Error = fault.Error;
      rule.Short = fault.Short;
      rule.PathPrefix = panels.FullName(where[int(fault.Where)]);
      // Added after the files were made, so the setup is not hit and calls are counted from here.
      // BeginHistory runs with the rule in force, but the run folder itself lies above both backup
      // paths.
      FaultFileSystem().AddRule(rule);

      panels.History.BeginHistory();
      bool done = false;
      TORVBasicProjectWorks& works = panels.Works;
      switch (TMatrixOp(op)) {
        case opCreateFile:
          done = works.CreateNewFile(false, source, panels.Folder("R"), target);
          break;
        case opReplaceFile:
          done = works.ReplaceFile(false, source, panels.File("R/" + target));
          break;
        case opDeleteFile:
        case opDeleteFolder:
          done = works.DeleteItem(false, Supports<ICommonFSElement>(panels.Item("R/" + target)));
          break;
        case opCreateFolder:
          done = works.CreateFolderByPath(false, panels.Folder("R"), target, panels.Folder("L/sub/newdir"));
          break;
        // Not an operation; listed so that the switch covers the whole enum.
        case kMatrixOps:
          break;
      }
      if (!done) {
        // Any code but 0 will do, since the table tells which operation fails and this check only
        // asks that a failure be recorded.
        EXPECT_NE(works.GetLastWindowsError(), 0u);
      }
      // The fault ends before the run does, so the log is completed and read without it.
      FaultFileSystem().Reset();
      panels.History.EndHistory();
      // op picks the letter of the string: for opDeleteFile, which is 2, oFFoo gives F, and the
      // operation must have failed.
      EXPECT_EQ(done, (backup ? fault.WithBackup : fault.WithoutBackup)[op] == 'o');

      // The target: the new state exactly when the operation was done, else the old one.
      const ICommonFSItemPtr item = panels.Item("R/" + target);
      switch (TMatrixOp(op)) {
        case opCreateFile:
        case opReplaceFile:
          // A replacement leaves a file in either outcome; a failed creation must leave none.
          if (done || op == opReplaceFile) {
            EXPECT_EQ(panels.Content("R/" + target), done ? newContent : oldContent);
            EXPECT_EQ(TimeOf(item), done ? kNewTime : kOldTime);
          } else {
            EXPECT_FALSE(item);
          }
          break;
        case opDeleteFile:
          if (done) {
            EXPECT_FALSE(item);
          } else {
            EXPECT_EQ(panels.Content("R/" + target), oldContent);
          }
          break;
        case opDeleteFolder:
        case opCreateFolder:
          // Covers four outcomes: a created folder is there, one that could not be created is not,
          // a deleted one is gone, and one whose deletion failed remains.
          EXPECT_EQ(Supports<ICommonFolderFSItem>(item) != nullptr, done == (op == opCreateFolder));
          break;
        case kMatrixOps:
          break;
      }
      // The old content in the run folder whenever something was replaced or deleted.
      if (backup && done && (op == opReplaceFile || op == opDeleteFile)) {
        EXPECT_EQ(panels.Content("BR/" + run + "/" + target), oldContent);
      }
      // An empty folder has no content to compare, so its presence as a folder in the run folder
      // is the whole check.
      if (backup && done && op == opDeleteFolder) {
        EXPECT_TRUE(Supports<ICommonFolderFSItem>(panels.Item("BR/" + run + "/" + target)));
      }
      // The log: one line for a change on a side with backups, none otherwise.
      std::vector<TLogAction> expected;
      // Deletions are logged with the time of the old item, the other operations with the time
      // taken from the source.
      const DateTime itemTime = op == opDeleteFile || op == opDeleteFolder ? kOldTime : kNewTime;
      if (backup && done)
        expected.push_back({kActionNames[op], "Right", "sub", kTargets[op],
                            FormatDateTime("yyyy.mm.dd hh:nn:ss", itemTime) + " GMT", "sub", kTargets[op]});
      // expected stays empty without backups or after a failure, yet the log is still written and
      // must be readable.
      EXPECT_EQ(ReadActionLog(panels.LogBytes()).Actions, expected);
      // No temporary item anywhere, and no run folder left empty.
      for (const QString& path : panels.Tree())
        for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
          EXPECT_TRUE(knownNames.contains(name)) << path.toStdString();
      // The operations work on the right side alone, so the left run folder was empty and has to
      // be gone.
      EXPECT_EQ(panels.Tree("BL"), QStringList());
    }
  }
}

// The last argument builds the test names: "no fault" becomes no_fault, because GoogleTest does
// not accept spaces there. Names in the table have to stay unique, and signs such as commas or
// hyphens would need replacing too.
INSTANTIATE_TEST_SUITE_P(Matrix, FileOperationFaults, ::testing::ValuesIn(kMatrixFaults), [](const auto& info) {
  std::string name = info.param.Name;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
});
