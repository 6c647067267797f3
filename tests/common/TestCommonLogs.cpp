/*
 * Checks the log sinks from the text they are handed down to the bytes on disk. A recording sink
 * is used where only the produced text matters. The file tests read bytes, names and permissions
 * back from a temporary folder, and the window tests install a fake view through the view factory.
 * Where exact stamps are compared, the sink gets a clock from the test instead of the system time.
 * Records for the window wait for the primary thread's dispatcher, so a test must process its
 * calls before it counts what was shown.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/CommonLogs.h"
#include "common/DateTimes.h"
#include "common/LastError.h"
#include "common/WinTools.h"

namespace {

// A sink that keeps what it is given and answers Result.
class TRecordingLog : public TCustomLog {
 public:
  // The message is stored before the raise, so a sink that breaks still shows that the record
  // reached it. The lock lets several threads write to one sink.
  bool DoWrite(const QString& AMessage) override {
    std::lock_guard guard(FLock);
    Messages.append(AMessage);
    if (Raise) throw std::runtime_error("sink broke");
    return Result;
  }
  // Returns a copy made under the lock, so the caller can compare it without holding FLock.
  QStringList Taken() {
    std::lock_guard guard(FLock);
    return Messages;
  }
  bool Result = true;
  bool Raise = false;

 private:
  std::mutex FLock;
  QStringList Messages;
};

// Copies the UTF-16 code units as they lie in memory, two bytes each, which gives little-endian
// bytes on a little-endian host only.
QByteArray UTF16LE(const QString& text) {
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Expects the bytes without a byte order mark; callers cut it off with mid(2). The division by two
// ignores an odd last byte.
QString FromUTF16LE(const QByteArray& bytes) {
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

// Keeps the permission bits together with setuid, setgid and sticky, so a folder with an extra
// special bit does not compare equal to 0700. The struct starts zeroed, so a path that cannot be
// read gives 0.
int Mode(const QString& path) {
  struct stat st {};
  stat(QFile::encodeName(path).constData(), &st);
  return int(st.st_mode & 07777);
}

// ---- Texts of the write forms ----

__attribute__((noinline)) void ThrowCheck() { throw ECheckError(QStringLiteral("boom")); }

TEST(LogParamsInterpreter, EachWriteFormBuildsItsText) {
  auto log = std::make_shared<TRecordingLog>();
  IWriteLog& writer = *log;
  writer.Write(QStringLiteral("plain"));
  writer.Write(QStringLiteral("%s has %d files"), {QStringLiteral("Docs"), 3});
  writer.Write(ECheckError(QStringLiteral("bad \"name\"")));
  writer.Write(std::runtime_error("plain error"));
  // The text for lsmWinError is built from the last error, so the code has to be set directly
  // before that write.
  SetLastError(ENOENT);
  writer.Write(lsmWinError);
  // A code without a text of its own is still logged, with its number, rather than dropped.
  writer.Write(TLogStdMessageType(7));
  // Quotes inside an exception message are not escaped: bad "name" ends up with two quotes in a
  // row at the end of the record.
  EXPECT_EQ(log->Taken(), QStringList({QStringLiteral("plain"), QStringLiteral("Docs has 3 files"),
                                       QStringLiteral("Exception class ECheckError message \"bad \"name\"\""),
                                       QStringLiteral("Exception class std::runtime_error message \"plain error\""),
                                       QStringLiteral("Error ") + GetOSErrorText(ENOENT),
                                       QStringLiteral("Unknown standard message code 7")}));
}

// lsmException takes its data from the exception being handled, so each write has to happen inside
// the catch block.
TEST(LogParamsInterpreter, HandledExceptionNamesClassMessageAndAddress) {
  auto log = std::make_shared<TRecordingLog>();
  try {
    ThrowCheck();
  } catch (...) {
    log->Write(lsmException);
  }
  try {
    // An int carries neither a message nor a recorded address, which gives an empty text and
    // sixteen zeros.
    throw 42;
  } catch (...) {
    log->Write(lsmException);
  }
  const QStringList taken = log->Taken();
  ASSERT_EQ(taken.size(), 2);
  EXPECT_TRUE(QRegularExpression(QStringLiteral(
                  "^Exception class ECheckError message \"boom\" on address [0-9A-F]{16}$"))
                  .match(taken[0])
                  .hasMatch())
      << taken[0].toStdString();
  // The pattern above would accept sixteen zeros too, so this check is what proves that a real
  // address was found.
  EXPECT_FALSE(taken[0].endsWith(QStringLiteral("0000000000000000")));
  EXPECT_EQ(taken[1], QStringLiteral("Exception class int message \"\" on address 0000000000000000"));
}

// While the host is inactive none of the write forms reaches DoWrite. Once it is active, an
// exception from the sink must not escape from Write, because logging may not break the code that
// logs.
TEST(LogParamsInterpreter, InactiveHostIsNotCalledAndFailuresStayInside) {
  auto log = std::make_shared<TRecordingLog>();
  log->SetActive(false);
  log->Write(QStringLiteral("dropped"));
  log->Write(QStringLiteral("%d"), {1});
  log->Write(lsmWinError);
  EXPECT_TRUE(log->Taken().isEmpty());

  log->SetActive(true);
  log->Raise = true;
  EXPECT_NO_THROW(log->Write(QStringLiteral("raising sink")));
  // Only the first four words are compared, so whatever follows them in the assertion message does
  // not matter here.
  EXPECT_EQ(RaisedMessage<EAssertionFailed>([] { TLogParamsInterpreter interpreter(nullptr); }).section(' ', 0, 3),
            QStringLiteral("Host is not assigned"));
}

// ---- Dated file names ----

TEST(LogDTToStrInterpreter, ExpandsEveryBracketedDateFormat) {
  // Month and day have one digit each, so padded and unpadded formats differ: dd gives 04 and d
  // gives 4.
  const DateTime at = EncodeDateTime(2026, 5, 4, 9, 8, 7, 6);
  struct Case {
    const char* Template;
    const char* Expected;
  } cases[] = {
      {"/logs/main<yyyy-mm-dd>.log", "/logs/main2026-05-04.log"},
      {"<yyyy>/<mm>/<dd>.log", "2026/05/04.log"},
      // A format whose text is shorter than the format itself must not hide the next one.
      {"<mmmm><yyyy>.log", "May2026.log"},
      {"<d><m>x", "45x"},
      {"plain.log", "plain.log"},
      {"a<yyyy>b<mm", "a2026b<mm"},
      {"a<yyyy", "a<yyyy"},
      {"<>.log", ".log"},
  };
  // Only closed brackets are expanded. "<d><m>x" becomes 4, 5 and x, thus "45x"; "a<yyyy>b<mm"
  // expands the year and keeps the open "<mm" as it stands; the empty pair "<>" vanishes.
  for (const Case& c : cases) {
    const TLogDTToStrInterpreter interpreter(QString::fromUtf8(c.Template));
    EXPECT_EQ(interpreter.GetFileDT(at), QString::fromUtf8(c.Expected)) << c.Template;
  }
  // The stamp of a record ends with a blank, which separates it from the message that follows.
  EXPECT_EQ(TLogDTToStrInterpreter().GetRecordDT(at), QStringLiteral("09:08:07.006 "));
}

// ---- The file sink ----

class FileLogTest : public ::testing::Test {
 protected:
  // The clock reads Now at every call, so a test moves time simply by changing the field. It holds
  // the fixture's address, so the sink must not write after the fixture is gone.
  std::shared_ptr<TFileLog> MakeLog(const QString& name) {
    auto log = std::make_shared<TFileLog>(Folder.FilePath(name));
    log->SetClock([this] { return Now; });
    return log;
  }
  QByteArray Bytes(const QString& name) { return ReadFileBytes(Folder.FilePath(name)); }

  TempFolder Folder;
  DateTime Now = EncodeDateTime(2026, 12, 14, 10, 20, 30, 405);
};

TEST_F(FileLogTest, NewFileGetsByteOrderMarkAndUTF16Records) {
  auto log = MakeLog(QStringLiteral("a.log"));
  log->Write(QStringLiteral("first"));
  // DateTime counts in days, so 1/86400 is one second: the stamp goes from 10:20:30.405 to
  // 10:20:31.405.
  Now += 1.0 / 86400;
  log->Write(QStringLiteral("zwei \u00FCber"));
  EXPECT_EQ(Bytes("a.log"), QByteArray("\xFF\xFE", 2) + UTF16LE(QStringLiteral("10:20:30.405 first\r\n"
                                                                               "10:20:31.405 zwei \u00FCber\r\n")));
  // The sink keeps its file open between records.
  EXPECT_TRUE(log->GetOpened());
  // Only the mark and the records: no temporary file is left beside the log.
  EXPECT_EQ(QDir(Folder.Path()).entryList(QDir::Files), QStringList({QStringLiteral("a.log")}));
}

// The mark depends on whether the file existed, not on its size: even a file of zero bytes gets
// the record alone, since a mark may only stand at the very start of a new file.
TEST_F(FileLogTest, ExistingFileEvenEmptyGetsNoByteOrderMark) {
  WriteFileBytes(Folder.FilePath("empty.log"), QByteArray());
  WriteFileBytes(Folder.FilePath("old.log"), UTF16LE(QStringLiteral("old\r\n")));
  MakeLog(QStringLiteral("empty.log"))->Write(QStringLiteral("m"));
  MakeLog(QStringLiteral("old.log"))->Write(QStringLiteral("m"));
  EXPECT_EQ(Bytes("empty.log"), UTF16LE(QStringLiteral("10:20:30.405 m\r\n")));
  EXPECT_EQ(Bytes("old.log"), UTF16LE(QStringLiteral("old\r\n10:20:30.405 m\r\n")));
}

// The name is worked out again for each record. One millisecond after 23:59:59.999 it changes from
// 20261214 to 20261215, so the sink has to switch files, and the new one starts with its own mark.
TEST_F(FileLogTest, DateInTheNameRollsOverAtMidnight) {
  auto log = MakeLog(QStringLiteral("logs/<yyyymmdd>.log"));
  Now = EncodeDateTime(2026, 12, 14, 23, 59, 59, 999);
  log->Write(QStringLiteral("before"));
  Now = EncodeDateTime(2026, 12, 15, 0, 0, 0, 0);
  log->Write(QStringLiteral("after"));
  EXPECT_EQ(FromUTF16LE(Bytes("logs/20261214.log").mid(2)), QStringLiteral("23:59:59.999 before\r\n"));
  EXPECT_EQ(FromUTF16LE(Bytes("logs/20261215.log").mid(2)), QStringLiteral("00:00:00.000 after\r\n"));
  EXPECT_EQ(log->OpenedFileName(), Folder.FilePath("logs/20261215.log"));
}

// Missing folders are created at every level, and each level must be 0700, not just the innermost.
TEST_F(FileLogTest, FoldersAreMadePrivateAndFilesOwnerOnly) {
  MakeLog(QStringLiteral("deep/er/x.log"))->Write(QStringLiteral("m"));
  EXPECT_EQ(Mode(Folder.FilePath("deep")), 0700);
  EXPECT_EQ(Mode(Folder.FilePath("deep/er")), 0700);
  EXPECT_EQ(Mode(Folder.FilePath("deep/er/x.log")), 0600);
}

TEST_F(FileLogTest, UnwritableLogFailsThatRecordOnlyAndRecoversOnTheNext) {
  // A file where the folder should be: the sink cannot open its file.
  WriteFileBytes(Folder.FilePath("blocked"), QByteArray("x"));
  auto log = MakeLog(QStringLiteral("blocked/x.log"));
  EXPECT_FALSE(log->DoWrite(QStringLiteral("lost")));
  EXPECT_FALSE(log->GetOpened());
  QFile::remove(Folder.FilePath("blocked"));
  EXPECT_TRUE(log->DoWrite(QStringLiteral("kept")));
  // The file holds only the second record: the one that failed is not kept back and written later.
  EXPECT_EQ(FromUTF16LE(Bytes("blocked/x.log").mid(2)), QStringLiteral("10:20:30.405 kept\r\n"));

  // The folder removed under the open file: the next record makes both again.
  ASSERT_TRUE(QDir(Folder.FilePath("blocked")).removeRecursively());
  // On Unix, writing to a deleted file that is still open succeeds, so a result of true would
  // prove nothing alone. Reading the file by its name shows that it was really made again.
  EXPECT_TRUE(log->DoWrite(QStringLiteral("again")));
  EXPECT_EQ(FromUTF16LE(Bytes("blocked/x.log").mid(2)), QStringLiteral("10:20:30.405 again\r\n"));

  // A disk that is full.
  auto full = std::make_shared<TFileLog>(QStringLiteral("/dev/full"));
  // The Linux device /dev/full can be opened but answers writes with ENOSPC, so this reaches the
  // failure of the write itself, and the error code must still be readable afterwards.
  EXPECT_FALSE(full->DoWrite(QStringLiteral("nowhere")));
  EXPECT_EQ(GetLastError(), ENOSPC);
}

TEST_F(FileLogTest, InactiveSinkWritesNothingAndNewTemplateClosesTheFile) {
  auto log = MakeLog(QStringLiteral("a.log"));
  log->Write(QStringLiteral("one"));
  log->SetActive(false);
  // Deactivating closes the file at once.
  EXPECT_FALSE(log->GetOpened());
  // Dropping a record while inactive counts as success here, unlike in the window sink, which
  // answers false.
  EXPECT_TRUE(log->DoWrite(QStringLiteral("dropped")));
  log->SetActive(true);
  log->SetFileName(Folder.FilePath("b.log"));
  // A new name only closes the old file; the new one is opened by the next write.
  EXPECT_FALSE(log->GetOpened());
  log->Write(QStringLiteral("two"));
  EXPECT_EQ(FromUTF16LE(Bytes("a.log").mid(2)), QStringLiteral("10:20:30.405 one\r\n"));
  EXPECT_EQ(FromUTF16LE(Bytes("b.log").mid(2)), QStringLiteral("10:20:30.405 two\r\n"));
}

// Each sink serves four of the eight threads, so the writes compete both inside one sink and
// between two separately opened files.
TEST_F(FileLogTest, EightThreadsWritingAtOnceKeepEveryLineWhole) {
  // Two sinks on the same file, as two programs would have.
  auto first = MakeLog(QStringLiteral("shared.log"));
  auto second = MakeLog(QStringLiteral("shared.log"));
  constexpr int Threads = 8, Records = 300;
  const QString filler(200, QLatin1Char('x'));
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while the threads are already
  // running.
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      IWriteLog& log = t % 2 == 0 ? static_cast<IWriteLog&>(*first) : *second;
      for (int r = 0; r < Records; ++r) log.Write(QStringLiteral("thread %d record %d %s"), {t, r, filler});
    });
  for (auto& thread : threads) thread.join();

  const QByteArray bytes = Bytes("shared.log");
  // Both sinks may find the file missing, yet only one mark may be written. A second one further
  // on would make its line miss the pattern below.
  ASSERT_TRUE(bytes.startsWith(QByteArray("\xFF\xFE", 2)));
  QStringList lines = FromUTF16LE(bytes.mid(2)).split(QStringLiteral("\r\n"));
  // The last record ends with a line break too, so the split leaves an empty piece, which has to
  // go before 8 * 300 = 2400 lines are counted.
  ASSERT_EQ(lines.takeLast(), QString());
  ASSERT_EQ(lines.size(), Threads * Records);
  const QRegularExpression whole(QStringLiteral("^10:20:30\\.405 thread (\\d) record (\\d+) x{200}$"));
  // Holds the number expected next from each thread. As every thread counts from 0 without gaps
  // and the total is 2400, no record can be missing or doubled.
  std::vector<int> next(Threads, 0);
  for (const QString& line : lines) {
    const auto match = whole.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.left(80).toStdString();
    // Each thread's records come in its own order.
    EXPECT_EQ(match.captured(2).toInt(), next[match.captured(1).toInt()]++);
  }
}

// ---- The composite sink ----

TEST(CompositeLog, WritesEverySinkLastToFirstAndReportsAnyFailure) {
  auto composite = std::make_shared<TCompositeLog>();
  auto a = std::make_shared<TRecordingLog>(), failing = std::make_shared<TRecordingLog>(),
       raising = std::make_shared<TRecordingLog>(), c = std::make_shared<TRecordingLog>();
  failing->Result = false;
  raising->Raise = true;
  // The sink a stands before the two broken ones and is reached after them, so its copy of the
  // record shows that neither false nor an exception stops the walk.
  for (const auto& log : {a, failing, raising, c}) composite->GetLogList().Add(log);

  EXPECT_FALSE(composite->DoWrite(QStringLiteral("m")));
  // A failing or raising sink does not keep the record from the sinks before it in the list.
  for (const auto& log : {a, failing, raising, c}) EXPECT_EQ(log->Taken(), QStringList({QStringLiteral("m")}));

  composite->GetLogList().Remove(failing);
  composite->GetLogList().Remove(raising);
  // With the broken sinks removed, both that remain answer true, and so does the composite.
  EXPECT_TRUE(composite->DoWrite(QStringLiteral("n")));
  EXPECT_EQ(composite->GetLogList().Count(), 2);
}

// The file was added last and is written first. The composite's false comes from the inactive
// window alone, and the record is in the file all the same.
TEST(CompositeLog, InactiveWindowSinkFailsAfterTheFileSinkWasWritten) {
  TempFolder folder;
  auto composite = std::make_shared<TCompositeLog>();
  auto window = std::make_shared<TGUILog>(QStringLiteral("Log"));
  auto file = std::make_shared<TFileLog>(folder.FilePath("x.log"));
  window->SetActive(false);
  composite->GetLogList().Add(window);
  composite->GetLogList().Add(file);
  EXPECT_FALSE(composite->DoWrite(QStringLiteral("m")));
  // This sink runs on the system clock, so only the end of the line can be compared.
  EXPECT_TRUE(FromUTF16LE(ReadFileBytes(folder.FilePath("x.log")).mid(2)).endsWith(QStringLiteral(" m\r\n")));
}

// The setters pass the value on to the sinks in the list, which is why both are added first. An
// inactive composite then answers true without calling them.
TEST(CompositeLog, ActiveFlagAndEventTypeReachEverySink) {
  auto composite = std::make_shared<TCompositeLog>();
  auto a = std::make_shared<TRecordingLog>(), b = std::make_shared<TRecordingLog>();
  composite->GetLogList().Add(a);
  composite->GetLogList().Add(b);
  composite->SetLogEventType(letError);
  composite->SetActive(false);
  for (const auto& log : {a, b}) {
    EXPECT_EQ(log->GetLogEventType(), letError);
    EXPECT_FALSE(log->GetActive());
  }
  EXPECT_EQ(composite->GetLogEventType(), letError);
  EXPECT_TRUE(composite->DoWrite(QStringLiteral("inactive")));
  EXPECT_TRUE(a->Taken().isEmpty());
}

TEST(NullLog, StartsInactiveAndDropsEverything) {
  auto log = std::make_shared<TNullLog>();
  EXPECT_FALSE(log->GetActive());
  log->SetActive(true);
  // Even when switched on it reports success, so it cannot make a composite fail.
  EXPECT_TRUE(log->DoWrite(QStringLiteral("m")));
}

// ---- The window sink ----

struct TShownMessages {
  // Guards the fields that the view fills and ShownCount reads.
  std::mutex Lock;
  QString Caption;
  QStringList Messages;
  int Calls = 0;
};

class TFakeView : public IGUILogView {
 public:
  // Shares ownership of the messages, so they can still be read after the sink has freed its view.
  explicit TFakeView(std::shared_ptr<TShownMessages> AShown) : FShown(std::move(AShown)) {}
  void ShowMessages(const QStringList& AMessages) override {
    // Records are written from other threads, but a view may only be touched in the primary
    // thread.
    EXPECT_TRUE(PrimaryThreadDispatcher()->IsPrimaryThread());
    std::lock_guard guard(FShown->Lock);
    FShown->Messages += AMessages;
    ++FShown->Calls;
  }

 private:
  std::shared_ptr<TShownMessages> FShown;
};

class GUILogTest : public ::testing::Test {
 protected:
  // The factory holds this fixture's address, so TearDown has to replace it with an empty one
  // before the fixture goes away.
  void SetUp() override {
    SetGUILogViewFactory([this](const QString& ACaption) {
      Shown->Caption = ACaption;
      return std::make_unique<TFakeView>(Shown);
    });
  }
  void TearDown() override { SetGUILogViewFactory({}); }
  int ShownCount() {
    std::lock_guard guard(Shown->Lock);
    return int(Shown->Messages.size());
  }

  std::shared_ptr<TShownMessages> Shown = std::make_shared<TShownMessages>();
};

TEST_F(GUILogTest, RecordsFromOtherThreadsReachTheWindowInThePrimaryThreadInOrder) {
  auto log = std::make_shared<TGUILog>(QStringLiteral("Log: \"MainLog\""));
  log->SetClock([] { return EncodeDateTime(2026, 1, 2, 3, 4, 5, 6); });
  EXPECT_EQ(Shown->Caption, QStringLiteral("Log: \"MainLog\""));
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) log->Write(QStringLiteral("record %d"), {i});
  });
  // The writer is joined before any call is processed, so Write must queue its record and return;
  // if it waited for the primary thread, the join would hang.
  writer.join();
  // The limit of 500 rounds turns lost records into a failed count instead of an endless loop.
  for (int round = 0; round < 500 && ShownCount() < 50; ++round) PrimaryThreadDispatcher()->ProcessCalls(10);
  ASSERT_EQ(ShownCount(), 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Shown->Messages[i], QStringLiteral("03:04:05.006 record %1").arg(i));
}

TEST_F(GUILogTest, InactiveWindowRefusesRecords) {
  auto log = std::make_shared<TGUILog>(QStringLiteral("Log"));
  log->SetActive(false);
  EXPECT_FALSE(log->GetOpened());
  EXPECT_FALSE(log->DoWrite(QStringLiteral("m")));
  log->SetActive(true);
  EXPECT_TRUE(log->GetOpened());
}

// Each sink is freed right after its write, with no processing in between, so a record may still
// be queued. Reaching the end is the whole check.
TEST_F(GUILogTest, FreeingTheSinkWhileRecordsWaitDoesNotHang) {
  for (int i = 0; i < 20; ++i) {
    auto log = std::make_shared<TGUILog>(QStringLiteral("Log"));
    log->Write(QStringLiteral("waiting"));
  }
  SUCCEED();
}

// Only the first blank separates; later ones stay in the text, so "copied a b" remains whole.
// Without a blank there is nothing to split and the result is false.
TEST(GUILogRecord, SplitsAtTheFirstBlank) {
  QString name, text;
  ASSERT_TRUE(SplitGUILogRecord(QStringLiteral("10:20:30.405 copied a b"), name, text));
  EXPECT_EQ(name, QStringLiteral("10:20:30.405"));
  EXPECT_EQ(text, QStringLiteral("copied a b"));
  EXPECT_FALSE(SplitGUILogRecord(QStringLiteral("noblank"), name, text));
}

}  // namespace
