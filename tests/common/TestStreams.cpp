/*
 * Tests the streams over memory, files and the IStream interface, and the atomic saving of files.
 * The TStream-like classes report failure by exceptions, the IStream ones by result codes, and
 * TIStreamWrapper turns the second kind into the first. File tests also cover what a path can turn
 * out to be: a FIFO, a device, a folder or a file that has grown. The saving tests check that a
 * file is replaced as a whole and that no temporary file remains.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "common/Exceptions.h"
#include "common/LastError.h"
#include "common/Streams.h"
#include "common/WinTools.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <thread>

namespace {

// The mask can only be read by setting it, so it is 0 for a moment and then put back. It belongs
// to the whole process: no other thread should create files during the call.
mode_t GetUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(MemoryStream, ReadsWritesSeeksAndGrows) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.GetSize(), 5);
  s.SetPosition(1);
  char buf[3];
  s.ReadBuffer(buf, 3);
  EXPECT_EQ(QByteArray(buf, 3), QByteArray("ell"));
  // ReadBuffer delivers the full count or raises: the read before left the position at 4, so one
  // byte is there and not three.
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
  // Seeking past the end is allowed: 5 + 2 = 7. The write at 7 then fills the gap with two zero
  // bytes and makes the size 8.
  s.Seek(2, TSeekOrigin::soEnd);
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.Data(), QByteArray("hello\0\0!", 8));
  s.SetSize(2);
  // Shrinking pulls the position back from 8 to the new end. TMemoryIStream behaves differently
  // and leaves it where it was.
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Data(), QByteArray("he"));
}

TEST(FileStream, CreatesPrivateFileAndReadsItBack) {
  TempFolder dir;
  const QString name = dir.FilePath(QStringLiteral("f.bin"));
  {
    TFileStream out(name, TFileMode::fmCreate);
    out.WriteBuffer("abcdef", 6);
    // Cuts off "ef", which had already been written.
    out.SetSize(4);
  }
  TFileStream in(name, TFileMode::fmOpenRead);
  EXPECT_EQ(in.GetSize(), 4);
  EXPECT_EQ(in.ReadAll(), QByteArray("abcd"));
  struct stat st{};
  ASSERT_EQ(::stat(name.toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TMemoryStream copy;
  // A count of 0 means the whole source, and it is copied from its start although ReadAll has
  // already read it.
  EXPECT_EQ(copy.CopyFrom(in, 0), 4);
  EXPECT_EQ(copy.Data(), QByteArray("abcd"));
}

TEST(FileStream, MissingFileRaisesWithNameAndSystemText) {
  TempFolder dir;
  const QString name = dir.FilePath(QStringLiteral("missing"));
  try {
    TFileStream in(name, TFileMode::fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(name)));
    // The system's error code must survive the building and throwing of the exception, so that
    // callers can still ask for the reason.
    EXPECT_EQ(GetLastError(), ENOENT);
  }
  EXPECT_THROW(TFileStream(dir.FilePath(QStringLiteral("no/such/dir")), TFileMode::fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream(dir.Path(), TFileMode::fmOpenRead), EFOpenError);
}

TEST(FileStream, OpensOnlyRegularFilesAndNeverBlocks) {
  TempFolder dir;
  const QString fifo = dir.FilePath(QStringLiteral("fifo"));
  ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
  // Without a writer an ordinary open of the FIFO for reading would wait here for ever.
  for (TFileMode mode : {TFileMode::fmOpenRead, TFileMode::fmOpenReadWrite, TFileMode::fmCreate}) {
    // Cleared before each attempt, so that an error left by an earlier call cannot pass for the
    // expected one.
    SetLastError(0);
    EXPECT_THROW(TFileStream(fifo, mode), EStreamError);
    EXPECT_EQ(GetLastError(), EINVAL);
  }
  SetLastError(0);
  EXPECT_THROW(TFileStream(dir.Path(), TFileMode::fmOpenReadWrite), EFOpenError);
  // A folder is reported as such, while the FIFO above gives the general EINVAL.
  EXPECT_EQ(GetLastError(), EISDIR);

  // A regular file reads and writes normally once open.
  const QString name = dir.FilePath(QStringLiteral("plain"));
  TFileStream out(name, TFileMode::fmCreate, 0644);
  out.WriteBuffer("abc", 3);
  struct stat st {};
  ASSERT_EQ(::stat(name.toUtf8().constData(), &st), 0);
  // The system takes the bits of the process's mask away from the requested 0644, so the expected
  // mode depends on where the test runs.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~GetUmask());
}

TEST(FileStream, ADescriptorThatWouldBlockIsMadeBlockingAndWaits) {
  // Linux ignores O_NONBLOCK for regular files; a file system that heeds it answers EAGAIN, as an
  // empty pipe does.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  TFileStream in(QStringLiteral("pipe"), fds[0]);
  char buffer[3] = {};
  // Ends the waiting loop below if the read returns without making the descriptor blocking. The
  // test then fails on the result instead of spinning without end.
  std::atomic<bool> finished = false;
  int64_t got = -1;
  std::thread reader([&] {
    got = in.Read(buffer, 3);
    finished = true;
  });
  // The bytes come once the reader waits for them, or once it gave up.
  while (!finished && (::fcntl(fds[0], F_GETFL) & O_NONBLOCK) != 0) std::this_thread::yield();
  // All three bytes go in one write, which a pipe keeps together at this size, so one read can
  // return them all.
  EXPECT_EQ(::write(fds[1], "abc", 3), 3);
  ::close(fds[1]);
  reader.join();
  // Read after the join, which makes the plain variable written by the reader visible here.
  EXPECT_EQ(got, 3);
  EXPECT_EQ(QByteArray(buffer, 3), QByteArray("abc"));
}

// Opened on a listing's word, without a status call: whatever took the file's place since is met
// by the reads, and none of it is read without end or waited for.
TEST(FileStream, AListedFileThatIsNoLongerARegularFileFailsItsReads) {
  TempFolder dir;
  const QString fifo = dir.FilePath(QStringLiteral("fifo"));
  ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
  const QString grown = dir.FilePath(QStringLiteral("grown"));
  {
    TFileStream out(grown, TFileMode::fmCreate);
    out.WriteBuffer("0123456789", 10);
  }
  // A writer that sends nothing: a read of the FIFO would wait for it.
  const int writer = ::open(fifo.toUtf8().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // The descriptor stays open during the loop: with no writer at all, a read of the FIFO would
  // report its end at once instead of having to wait.
  ASSERT_GE(writer, 0);
  // The size the listing gave, the bytes one read of up to 64 must return, and the error it must
  // leave. The file of 10 bytes listed with 4 is read in full, so the listed size is a hint for
  // when to check and not a limit.
  const struct {
    QString Path;
    int64_t Listed;
    int64_t Read;
    int Error;
  } cases[] = {
      {QStringLiteral("/dev/zero"), 4, 0, EINVAL},  // past the listed size: checked, refused
      {fifo, 4, 0, EINVAL},                         // would block: checked, refused
      {dir.Path(), 4, 0, EISDIR},
      {grown, 4, 10, 0},                            // a file that grew reads to its end
      {grown, 10, 10, 0},
  };
  for (const auto& c : cases) {
    TFileStream in(c.Path, TListedSize{c.Listed});
    char buffer[64];
    SetLastError(0);
    EXPECT_EQ(in.Read(buffer, sizeof buffer), c.Read) << c.Path.toStdString();
    EXPECT_EQ(GetLastError(), c.Error) << c.Path.toStdString();
  }
  ::close(writer);
  // A file that has disappeared is noticed by the open itself, so this raises without a read.
  EXPECT_THROW(TFileStream(dir.FilePath(QStringLiteral("missing")), TListedSize{4}), EFOpenError);
}

// Includes the set-id and sticky bits, so that a save which adds one of them would be noticed.
mode_t FileMode(const QString& name) {
  struct stat st{};
  EXPECT_EQ(::stat(name.toUtf8().constData(), &st), 0);
  return st.st_mode & 07777;
}

TEST(SaveFileAtomically, ReplacesWholeFilesAndKeepsModeAndLinks) {
  TempFolder dir;
  const QString name = dir.FilePath(QStringLiteral("s.ini"));
  SaveFileAtomically(name, "one");
  EXPECT_EQ(ReadFileBytes(name), QByteArray("one"));
  EXPECT_EQ(FileMode(name), 0600u);

  // The file is replaced by a new one, so its mode has to be carried over; otherwise this save
  // would bring back 0600.
  ASSERT_EQ(::chmod(name.toUtf8().constData(), 0640), 0);
  SaveFileAtomically(name, "two");
  EXPECT_EQ(ReadFileBytes(name), QByteArray("two"));
  EXPECT_EQ(FileMode(name), 0640u);

  const QString link = dir.FilePath(QStringLiteral("link.ini"));
  // The target is relative and so counts from the link's own folder, not from the current one.
  ASSERT_EQ(::symlink("s.ini", link.toUtf8().constData()), 0);
  SaveFileAtomically(link, "three");
  // The save must follow the link: a rename onto the link itself would replace it and leave
  // "s.ini" with the old text.
  EXPECT_EQ(QFileInfo(link).isSymLink(), true);
  EXPECT_EQ(ReadFileBytes(name), QByteArray("three"));
  // No temporary file is left behind.
  EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

TEST(SaveFileAtomically, FailureLeavesNothingAndNamesTheFile) {
  TempFolder dir;
  EXPECT_THROW(SaveFileAtomically(dir.FilePath(QStringLiteral("no/s.ini")), "x"), EFCreateError);
  EXPECT_EQ(GetLastError(), ENOENT);
  // A folder in the way: the rename fails and the temporary file goes.
  const QString blocked = dir.FilePath(QStringLiteral("blocked"));
  ASSERT_TRUE(QDir().mkdir(blocked));
  // The message names the file the caller asked for, not the temporary one whose rename failed.
  EXPECT_TRUE(RaisedMessage<EWriteError>([&] { SaveFileAtomically(blocked, "x"); })
                  .startsWith(QStringLiteral("Cannot save file \"%1\". ").arg(blocked)));
  // The folder "blocked" is not counted, as the filter lists files only; a leftover temporary file
  // would be.
  EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 0);
}

TEST(SaveFileAtomically, NamesAtTheSystemsLimitAreSavedToo) {
  TempFolder dir;
  // Linux file systems commonly allow 255 bytes in a name, so a temporary name made by adding to
  // this one would be too long and has to be shortened.
  const QString longest = QString(255, QLatin1Char('n'));
  // 254 bytes: cut for the temporary inside a two-byte character.
  const QString accented = QString(120, QChar(0x00E4)) + QStringLiteral("0123456789abcd");
  for (const QString& base : {longest, accented}) {
    SCOPED_TRACE(base.toUtf8().size());
    const QString name = dir.FilePath(base);
    SaveFileAtomically(name, "one");
    // The first save creates the file and the second replaces it; both need a temporary name that
    // fits.
    SaveFileAtomically(name, "two");
    EXPECT_EQ(ReadFileBytes(name), QByteArray("two"));
  }
  EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

TEST(SaveFileAtomically, AFolderThatCannotBeFlushedAfterTheRenameIsNoFailure) {
  TempFolder dir;
  const QString folder = dir.FilePath(QStringLiteral("unreadable"));
  ASSERT_TRUE(QDir().mkdir(folder));
  // The child runs as another user and must be able to pass through the outer folder to reach the
  // inner one.
  ASSERT_EQ(::chmod(dir.Path().toUtf8().constData(), 0755), 0);
  // Anyone may write and enter, nobody may read: the folder cannot be opened for its flush.
  ASSERT_EQ(::chmod(folder.toUtf8().constData(), 0333), 0);
  const QString name = folder + QStringLiteral("/s.ini");
  // The exit code tells the outcomes apart: 2 means that the save raised, 3 that the folder could
  // be opened after all and the situation was not tested, and 0 that the save succeeded without
  // it.
  const int code = RunInChildAsNobody([&] {
    try {
      SaveFileAtomically(name, "saved");
    } catch (const Exception&) {
      return 2;
    }
    return ::open(folder.toUtf8().constData(), O_RDONLY | O_DIRECTORY) < 0 ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(name), QByteArray("saved"));
}

TEST(MemoryIStream, ReadsWritesSeeksAndSizesWithResultCodes) {
  TMemoryIStream s(QByteArray("hello"));
  char buf[8];
  uint32_t n = 0;
  EXPECT_EQ(s.Read(buf, 8, &n), S_OK);  // a read past the end delivers what there is
  EXPECT_EQ(QByteArray(buf, int(n)), QByteArray("hello"));
  // At the end a read still succeeds and reports 0 bytes, so callers have to look at the count and
  // not at the result code.
  EXPECT_EQ(s.Read(buf, 8, &n), S_OK);
  EXPECT_EQ(n, 0u);

  uint64_t pos = 0;
  EXPECT_EQ(s.Seek(2, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(s.Write("!", 1, &n), S_OK);
  EXPECT_EQ(s.Data(), QByteArray("hello\0\0!", 8));
  // 8 - 9 would lie before the start. The refused call leaves the position at 8, which the later
  // step back by 2 to 6 confirms.
  EXPECT_EQ(s.Seek(-9, STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);
  // 3 is none of the three origins, which are numbered 0 to 2.
  EXPECT_EQ(s.Seek(0, 3, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s.Seek(-2, STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos, 6u);

  EXPECT_EQ(s.SetSize(3), S_OK);  // the position stays past the new end
  EXPECT_EQ(s.Data(), QByteArray("hel"));
  EXPECT_EQ(s.Seek(0, STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos, 6u);
  STATSTG stat;
  // Asks for no name, so there is none that the caller would have to free.
  EXPECT_EQ(s.Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize, 3u);

  EXPECT_EQ(s.Read(nullptr, 1, &n), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s.Write(nullptr, 1, &n), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s.Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s.LockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s.UnlockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s.Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(s.Revert(), S_OK);
}

TEST(MemoryIStream, CloneSharesBytesAndCopyToCounts) {
  TMemoryIStream s(QByteArray("abcdef"));
  uint64_t pos = 0;
  s.Seek(2, STREAM_SEEK_SET, &pos);
  IStreamPtr clone;
  ASSERT_EQ(s.Clone(&clone), S_OK);
  // Moving by 0 from the current position is how the position is asked for; the clone starts where
  // the original stood.
  clone->Seek(0, STREAM_SEEK_CUR, &pos);
  EXPECT_EQ(pos, 2u);
  uint32_t n = 0;
  clone->Write("XY", 2, &n);
  EXPECT_EQ(s.Data(), QByteArray("abXYef"));  // same bytes, own position
  s.Seek(0, STREAM_SEEK_CUR, &pos);
  EXPECT_EQ(pos, 2u);

  auto target = std::make_shared<TMemoryIStream>();
  uint64_t read = 0, written = 0;
  // Copies from position 2 of the original, which the clone's write did not move, and so sees the
  // new bytes "XY" and then "e".
  EXPECT_EQ(s.CopyTo(target, 3, &read, &written), S_OK);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(target->Data(), QByteArray("XYe"));
  EXPECT_EQ(s.CopyTo(target, 100, &read, &written), S_OK);  // stops at the end
  // The position is now 5 of 6, so one byte is left; reaching the end early is no error.
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(target->Data(), QByteArray("XYef"));

  auto full = std::make_shared<TFaultyIStream>();
  full->WriteLimit = 1;
  s.Seek(0, STREAM_SEEK_SET, &pos);
  EXPECT_EQ(s.CopyTo(full, 4, &read, &written), STG_E_MEDIUMFULL);
  // The count is filled in on failure too, so the caller knows how much reached the target.
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(s.CopyTo(nullptr, 1, &read, &written), STG_E_INVALIDPOINTER);
}

TEST(IStreamWrapper, SeeksReadsWritesAndSizesThroughTheIStream) {
  auto inner = std::make_shared<TMemoryIStream>();
  TIStreamWrapper s(inner);
  EXPECT_EQ(s.InnerIStream(), inner);
  s.WriteBuffer("hello world", 11);
  EXPECT_EQ(s.GetSize(), 11);
  // 11 - 5 = 6, the start of "world"; the new position is returned.
  EXPECT_EQ(s.Seek(-5, TSeekOrigin::soEnd), 6);
  char buf[5];
  s.ReadBuffer(buf, 5);
  EXPECT_EQ(QByteArray(buf, 5), QByteArray("world"));
  // Read returns 0 at the end where ReadBuffer would raise.
  EXPECT_EQ(s.Read(buf, 5), 0);
  s.SetPosition(0);
  s.SetSize(5);
  EXPECT_EQ(inner->Data(), QByteArray("hello"));
  EXPECT_EQ(s.ReadAll(), QByteArray("hello"));
  TMemoryStream copy;
  EXPECT_EQ(copy.CopyFrom(s, 0), 5);
  EXPECT_EQ(copy.Data(), QByteArray("hello"));

  // The exception carries the result code of the inner stream, so callers can still tell the
  // reason.
  EXPECT_EQ(RaisedErrorCode<EOleSysError>([&] { s.Seek(-1, TSeekOrigin::soBeginning); }), STG_E_INVALIDFUNCTION);
  EXPECT_THROW(TIStreamWrapper(nullptr), EAssertionFailed);
}

TEST(IStreamWrapper, FailedReadsAndWritesRaise) {
  auto inner = std::make_shared<TFaultyIStream>(QByteArray("0123456789"));
  // The inner stream hands out at most 4 bytes and fails from position 4 on, and it takes no more
  // than 2 bytes before its writes fail.
  inner->ReadChunk = 4;
  inner->ReadStopAt = 4;
  inner->WriteLimit = 2;
  inner->WriteResult = STG_E_MEDIUMFULL;
  TIStreamWrapper s(inner);
  char buf[10];
  EXPECT_EQ(s.Read(buf, 10), 4);  // a short read is passed on
  EXPECT_THROW(s.Read(buf, 10), EOleSysError);  // a failed one is not taken for the end
  // Two of the three bytes fit, and the failure must be raised instead of being passed on as a
  // short count.
  EXPECT_THROW(s.Write("abc", 3), EOleSysError);
}

}  // namespace
