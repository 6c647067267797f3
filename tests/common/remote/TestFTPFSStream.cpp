// The stream of FTP files against the pyftpdlib peer: block-wise copies with one transfer each way
// in passive and active mode, appending after a commit, positions, Stat, early ends and transfers
// the server cuts short.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <cerrno>
#include <functional>

#include "common/remote/FTPFSStream.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"
#include "tests/common/remote/FtpTestPeers.h"

namespace {

constexpr uint32_t kBlock = 256 * 1024;

// Matches the start of a line, so "STOR" counts the command whatever path follows it.
qsizetype Count(const QStringList& log, const QString& prefix) {
  return std::count_if(log.begin(), log.end(), [&](const QString& line) { return line.startsWith(prefix); });
}

// The last block carries the remainder, for example 44 KiB for 300 KiB of data. A failed ASSERT
// leaves this helper but not the calling test, which goes on to its own checks.
void WriteInBlocks(IStream& stream, const QByteArray& data) {
  for (qsizetype at = 0; at < data.size(); at += kBlock) {
    const auto size = uint32_t(std::min<qsizetype>(kBlock, data.size() - at));
    uint32_t written = 0;
    ASSERT_EQ(stream.Write(data.constData() + at, size, &written), S_OK);
    ASSERT_EQ(written, size);
  }
}

}  // namespace

// Each test calls Start before it uses Peer or Host, and the options given there choose which
// faults the server shows.
class FTPFSStream : public TFTPFileSystemTest {
 protected:
  // A stream of the host on path, opened as asked.
  std::shared_ptr<TFTPFSStream> Open(const QString& path, bool write) {
    auto stream = std::make_shared<TFTPFSStream>(Host, path);
    stream->Open(write);
    return stream;
  }
};

// Passive mode: the file system's copies in active mode run in the scenarios against vsftpd (the
// pyftpdlib peer loses track of a control connection when many active transfers close quickly).
TEST_F(FTPFSStream, ABlockWiseCopyIsOneTransferEachWay) {
  Start();
  QDir(Peer->Root()).mkdir(QStringLiteral("d"));
  const auto folder = Item<ICommonFolderFSItem>(QStringLiteral("/d"));
  ASSERT_TRUE(folder);
  // The size is no multiple of the block: twelve full blocks are followed by one of 7 bytes, so a
  // short last block is covered too.
  const QByteArray data = Pattern(3 * 1024 * 1024 + 7);

  IStreamPtr target = folder->CreateFile(QStringLiteral("big.bin"));
  ASSERT_TRUE(target);
  // Taken after the target was created, so the counts below cover the writes and the commit alone.
  const qsizetype before = Peer->Log().size();
  WriteInBlocks(*target, data);
  ASSERT_EQ(target->Commit(STGC_DEFAULT), S_OK);
  // Releases the stream before the file and the log are examined, so anything it does on its way
  // out is included.
  target.reset();
  EXPECT_EQ(ReadFileBytes(Peer->RootFile(QStringLiteral("d/big.bin"))), data);
  QStringList log = LogFrom(before);
  // Thirteen writes have to share one upload. A transfer for each block would show here, and in
  // the two counts below, as 13.
  EXPECT_EQ(Count(log, QStringLiteral("STOR")), 1) << log.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(Count(log, QStringLiteral("DATA")), 1);
  EXPECT_EQ(Count(log, QStringLiteral("EPSV")), 1);

  const auto file = Supports<ICommonFileFSItem>(folder->GetChildByShortName(QStringLiteral("big.bin")));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), data.size());
  // A new mark leaves the commands for finding the file and its size out of the counts for the
  // download.
  const qsizetype beforeRead = Peer->Log().size();
  EXPECT_EQ(ReadToEnd(*file->OpenStream(false), kBlock), data);
  log = LogFrom(beforeRead);
  EXPECT_EQ(Count(log, QStringLiteral("RETR")), 1) << log.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(Count(log, QStringLiteral("DATA")), 1);
}

// The apply's copy sizes a new target before its first block (its end, the source's size, back to
// the start): the truncated file is empty, which the server need not be asked, nor sent first.
TEST_F(FTPFSStream, ACopySizedBeforeItsFirstBlockStoresTheFileOnceAndAsksNoSize) {
  Start();
  const QByteArray data = Pattern(300 * 1024);
  qsizetype before = 0;
  {
    // The block ends the stream's life before the file on the server is compared.
    const auto stream = Open(QStringLiteral("/f.bin"), true);
    before = Peer->Log().size();
    // Starts at 1 so that the 0 expected below must have been written by Seek.
    uint64_t position = 1;
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 0u);
    ASSERT_EQ(stream->SetSize(uint64_t(data.size())), S_OK);
    // SetSize leaves the position at the new end, so the copy has to go back to 0 before its first
    // block. The second half of this test shows what happens without this step.
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position, 0u);
    WriteInBlocks(*stream, data);
    ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  }
  EXPECT_EQ(ReadFileBytes(Peer->RootFile(QStringLiteral("f.bin"))), data);
  const QStringList log = LogFrom(before);
  EXPECT_EQ(Count(log, QStringLiteral("STOR")), 1) << log.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(Count(log, QStringLiteral("SIZE")), 0);
  EXPECT_EQ(Count(log, QStringLiteral("DATA")), 1);

  // Sized and left there, the stream still writes at the server's end only: the empty file goes
  // out first and the position it does not end at is refused.
  const auto stream = Open(QStringLiteral("/f.bin"), true);
  // Moves the position to 5 while the truncated file is still empty. The write then finds 5 where
  // the server's file ends at 0 and throws.
  ASSERT_EQ(stream->SetSize(5), S_OK);
  uint32_t written = 0;
  try {
    stream->Write("x", 1, &written);
    ADD_FAILURE() << "a write past the end of the truncated file was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Bad position 5 instead of 0 on exisiting file /f.bin"));
  }
  // The 300 KiB stored above are gone: the empty file was sent before the position was refused, so
  // a refused write still leaves the file truncated.
  EXPECT_EQ(ReadFileBytes(Peer->RootFile(QStringLiteral("f.bin"))), QByteArray());
}

TEST_F(FTPFSStream, WritingAfterACommitAppendsWhereTheServerSaysTheFileEnds) {
  Start();
  const auto stream = Open(QStringLiteral("/f.bin"), true);
  WriteBytes(*stream, "first ");
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  const qsizetype before = Peer->Log().size();
  // The commit ended the first upload, so this write needs a new transfer. It asks for the size,
  // finds 6, which equals the stream's position, and appends.
  WriteBytes(*stream, "second");
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(ReadFileBytes(Peer->RootFile(QStringLiteral("f.bin"))), "first second");
  const QStringList log = LogFrom(before);
  const qsizetype size = log.indexOf(QStringLiteral("SIZE /f.bin"));
  const qsizetype append = log.indexOf(QStringLiteral("APPE /f.bin"));
  // indexOf gives -1 for a missing line. Requiring the size to be found and the append to come
  // later covers both commands and their order.
  EXPECT_TRUE(size >= 0 && append > size) << log.join(QLatin1Char('|')).toStdString();

  // A position the file on the server does not end at is refused, naming both.
  uint64_t position = 0;
  // The seek itself succeeds, since the position is compared with the server's file at the next
  // write. Both texts have 6 characters, hence the 12 in the message.
  ASSERT_EQ(stream->Seek(3, STREAM_SEEK_SET, &position), S_OK);
  uint32_t written = 0;
  try {
    stream->Write("x", 1, &written);
    ADD_FAILURE() << "a write in the middle of the file was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Bad position 3 instead of 12 on exisiting file /f.bin"));
  }
  EXPECT_EQ(ReadFileBytes(Peer->RootFile(QStringLiteral("f.bin"))), "first second");
}

TEST_F(FTPFSStream, ReadingFromAPositionResumesThereAndTheSamePositionStartsNothing) {
  Start();
  const QByteArray data = Pattern(1000);
  WriteFileBytes(Peer->RootFile(QStringLiteral("f.bin")), data);
  const auto stream = Open(QStringLiteral("/f.bin"), false);
  char buffer[10];
  uint32_t read = 0;
  ASSERT_EQ(stream->Read(buffer, 10, &read), S_OK);
  ASSERT_EQ(QByteArray(buffer, int(read)), data.left(10));
  uint64_t position = 0;
  // A move by 0 from the current position changes nothing and reports where the first read ended.
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 10u);
  qsizetype before = Peer->Log().size();
  // The stream already stands at 10, so the running download goes on and no second RETR may
  // appear.
  ASSERT_EQ(stream->Seek(10, STREAM_SEEK_SET, &position), S_OK);
  ASSERT_EQ(stream->Read(buffer, 10, &read), S_OK);
  EXPECT_EQ(QByteArray(buffer, int(read)), data.mid(10, 10));
  EXPECT_EQ(Count(LogFrom(before), QStringLiteral("RETR")), 0);

  before = Peer->Log().size();
  ASSERT_EQ(stream->Seek(500, STREAM_SEEK_SET, &position), S_OK);
  ASSERT_EQ(stream->Read(buffer, 10, &read), S_OK);
  EXPECT_EQ(QByteArray(buffer, int(read)), data.mid(500, 10));
  // Drops the lines about data connections, which may fall between the two commands, so that RETR
  // can be expected right after REST.
  const QStringList log = LogFrom(before).filter(QRegularExpression(QStringLiteral("^(?!DATA)")));
  const qsizetype rest = log.indexOf(QStringLiteral("REST 500"));
  // value gives an empty string when REST is the last line, so a missing RETR fails the check
  // without reading past the list.
  EXPECT_TRUE(rest >= 0 && log.value(rest + 1) == QStringLiteral("RETR /f.bin")) << log.join(QLatin1Char('|')).toStdString();

  // Counts back from the file's size: 1000 - 4 = 996.
  ASSERT_EQ(stream->Seek(-4, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 996u);
  EXPECT_EQ(ReadToEnd(*stream), data.right(4));
}

TEST_F(FTPFSStream, SeekingOnAServerThatCannotResumeIsRefused) {
  Start({QStringLiteral("no-rest")});
  WriteFileBytes(Peer->RootFile(QStringLiteral("f.bin")), "0123456789");
  const auto stream = Open(QStringLiteral("/f.bin"), false);
  uint64_t position = 0;
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, &position), S_OK);  // no change
  // Position 5 could be reached only by resuming the download there, so the seek fails at once and
  // not at the next read.
  EXPECT_THROW(stream->Seek(5, STREAM_SEEK_SET, &position), ECheckError);
  EXPECT_THROW(stream->SetSize(20), ECheckError);
  // The refused calls must leave the position at 0, so all ten bytes still arrive.
  EXPECT_EQ(ReadToEnd(*stream), "0123456789");
}

TEST_F(FTPFSStream, StatListsTheFileAloneWithMlstOrWithList) {
  // The first round has a server that knows MLST, the second one that does not, where the stream
  // has to fall back to LIST. The expected values are the same for both.
  for (const QStringList& faults : {QStringList(), QStringList({QStringLiteral("no-mlst")})}) {
    Start(faults);
    WriteFileBytes(Peer->RootFile(QStringLiteral("f.bin")), "0123456789");
    const auto stream = Open(QStringLiteral("/f.bin"), false);
    STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.pwcsName, QStringLiteral("f.bin"));
    EXPECT_EQ(stat.cbSize, 10u);
    EXPECT_NE(stat.mtime, 0);
    EXPECT_EQ(stat.ctime, stat.mtime);
    // The structure still holds the name from the call before, so an empty name shows that Stat
    // clears it when no name is wanted.
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_TRUE(stat.pwcsName.isEmpty());
    EXPECT_TRUE(Peer->Log().contains(faults.isEmpty() ? QStringLiteral("MLST /f.bin") : QStringLiteral("LIST /f.bin")));
  }
}

TEST_F(FTPFSStream, AStreamDroppedInTheMiddleOfADownloadEndsQuietlyAndItsConnectionServesOn) {
  Start();
  const QByteArray data = Pattern(3 * 1024 * 1024);
  WriteFileBytes(Peer->RootFile(QStringLiteral("f.bin")), data);
  {
    const auto stream = Open(QStringLiteral("/f.bin"), false);
    QByteArray block(kBlock, Qt::Uninitialized);
    uint32_t read = 0;
    ASSERT_EQ(stream->Read(block.data(), kBlock, &read), S_OK);
    // One of twelve blocks has been read when the stream goes out of scope, so the server still
    // has most of the file to send.
    EXPECT_EQ(read, kBlock);
  }
  const auto stream = Open(QStringLiteral("/f.bin"), false);
  // Reads the whole file through a new stream. Leftovers of the broken download, such as an unread
  // reply, would show here as an error or as wrong data.
  EXPECT_EQ(ReadToEnd(*stream, kBlock), data);
}

// Each way the failure names the file's address, the transfer and the server's reply, as one
// that may pass on a new attempt.
TEST_F(FTPFSStream, ATransferTheServerCutsShortIsAnErrorNeverAShorterFile) {
  Start({QStringLiteral("abort-retr"), QStringLiteral("abort-stor")});
  const QByteArray data = Pattern(2 * 1024 * 1024);
  WriteFileBytes(Peer->RootFile(QStringLiteral("f.bin")), data);
  // Runs a transfer that must throw. The message has to begin with the host's full name and the
  // path, then name the transfer, and further on contain the server's reply 426, the FTP code for
  // an aborted transfer.
  const auto expectCutShort = [&](const std::function<void()>& transfer, const QString& path, const QString& what) {
    try {
      transfer();
      ADD_FAILURE() << "no error for a transfer cut short";
    } catch (const ECustomRemoteException& e) {
      // A broken transfer carries EIO, while a file the server refuses to open carries EREMOTEIO,
      // as the last test checks. This code is how callers can tell the two apart.
      EXPECT_EQ(e.ErrorCode(), EIO);
      EXPECT_TRUE(e.Message().startsWith(Host->GetFullName() + path + QStringLiteral(": ") + what)) << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(QStringLiteral(": 426 "))) << e.Message().toStdString();
    }
  };
  const auto reader = Open(QStringLiteral("/f.bin"), false);
  QByteArray block(kBlock, Qt::Uninitialized);
  uint32_t read = 0;
  expectCutShort(
      [&] {
        for (;;) {
          ASSERT_EQ(reader->Read(block.data(), kBlock, &read), S_OK);
          // A read of 0 bytes means the end of the file. Reaching it here would pass the cut file
          // off as complete, and the helper then records the missing error.
          if (read == 0) break;
        }
      },
      QStringLiteral("/f.bin"), QStringLiteral("The download of /f.bin"));

  const auto writer = Open(QStringLiteral("/g.bin"), true);
  expectCutShort(
      [&] {
        // The error may come from one of the writes or not before the commit, depending on when
        // the cut is noticed, so both belong to the transfer being checked.
        WriteInBlocks(*writer, data);
        writer->Commit(STGC_DEFAULT);
      },
      QStringLiteral("/g.bin"), QStringLiteral("The upload of /g.bin"));
}

TEST_F(FTPFSStream, OpeningAFileThatIsGoneRaisesTheServersRefusal) {
  Start();
  const auto stream = std::make_shared<TFTPFSStream>(Host, QStringLiteral("/missing.bin"));
  try {
    // The refusal has to come from Open itself, before anything is read. The stream is built
    // outside the try block, so its constructor cannot be the source of the caught exception.
    stream->Open(false);
    ADD_FAILURE() << "no error for a file that is gone";
  } catch (const ECustomRemoteException& e) {
    // A refusal, named with the file's address.
    EXPECT_EQ(e.ErrorCode(), EREMOTEIO);
    EXPECT_TRUE(e.Message().startsWith(Host->GetFullName() + QStringLiteral("/missing.bin: "))) << e.Message().toStdString();
  }
}
