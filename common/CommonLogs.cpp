/*
 * Turns messages into timed records and delivers them to a file, a list of other sinks or a
 * window. A caller's Write builds the text only while the sink is active, then passes it to the
 * sink's DoWrite, which puts the time in front where one is wanted. The file sink checks before
 * each record that its open handle still matches the dated name and the file on disk. The window
 * sink only queues records: a worker thread wakes on an event and has the primary thread show
 * them.
 */
#include "common/CommonLogs.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/ApplicationInstanceTools.h"
#include "common/DebugTools.h"
#include "common/Exceptions.h"
#include "common/LastError.h"
#include "common/TimeTools.h"
#include "common/WinTools.h"

namespace {

// Hands AMessage to the host; a sink that raises loses this record only.
void WriteToHost(ICustomLogImp& AHost, const QString& AMessage) {
  try {
    AHost.DoWrite(AMessage);
  } catch (...) {
  }
}

QString ExceptionText(const QString& AClassName, const QString& AMessage) {
  return Format(QStringLiteral("Exception class %s message "), {AClassName}) + QLatin1Char('"') + AMessage +
         QLatin1Char('"');
}

// Low byte first, whatever the processor's byte order: "A" (U+0041) becomes 41 00. A character
// beyond U+FFFF is two QChars and so takes four bytes.
QByteArray EncodeUTF16LE(const QString& AText) {
  QByteArray bytes;
  bytes.reserve(AText.size() * 2);
  for (const QChar c : AText) {
    const char16_t unit = c.unicode();
    bytes.append(char(unit & 0xFF));
    bytes.append(char(unit >> 8));
  }
  return bytes;
}

// Writes all of ABytes with one call (a short write counts as a failure).
bool WriteRecord(int AHandle, const QByteArray& ABytes) {
  // EINTR means that a signal came before any byte was written, so the call can be repeated whole.
  // A short write is not resumed: its rest could land behind another writer's record.
  ssize_t written;
  do {
    written = ::write(AHandle, ABytes.constData(), size_t(ABytes.size()));
  } while (written < 0 && errno == EINTR);
  if (written < 0) return FailWithErrno();
  // A short write sets no errno, so ENOSPC, its usual cause, is given as the reason.
  if (written != ABytes.size()) return FailKeepingLastError(ENOSPC);
  return true;
}

// Whether AName still names the open file: a file deleted, or moved away by a log rotation, would
// take the records nobody can read.
bool IsSameFile(int AHandle, const QString& AName) {
  // Device and inode together identify a file. After a rename the handle still leads to the old
  // inode, so a new file under the name differs; a missing name makes stat fail, which also
  // answers false.
  struct stat byName {}, byHandle {};
  return stat(QFile::encodeName(AName).constData(), &byName) == 0 && fstat(AHandle, &byHandle) == 0 &&
         byName.st_dev == byHandle.st_dev && byName.st_ino == byHandle.st_ino;
}

// Opens AName for appending. A missing file is made whole with its byte-order mark: written
// under a temporary name and linked into place, so that no other writer of the file ever finds it
// without the mark. ACreated tells whether this call made it. -1 with the last error on failure.
int OpenOrCreateWithMark(const QByteArray& AName, bool& ACreated) {
  const QByteArray mark("\xFF\xFE", 2);
  ACreated = false;
  for (;;) {
    const int existing = ::open(AName.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Only a missing file is created below; other failures, such as a denied permission, go back
    // to the caller at once.
    if (existing >= 0 || errno != ENOENT) {
      if (existing < 0) FailWithErrno();
      return existing;
    }
    // The temporary file lies in the target's folder because a hard link cannot cross file
    // systems. mkostemp fills in the X's in place, so it needs this writable copy.
    QByteArray temporary = AName + ".XXXXXX";
    const int handle = mkostemp(temporary.data(), O_APPEND | O_CLOEXEC);  // mode 0600
    if (handle < 0) {
      FailWithErrno();
      return -1;
    }
    int error = 0;
    // The mark is written before the file gets its final name. link fails with EEXIST when the
    // name is taken, whereas rename would replace the other writer's file and its records.
    if (!WriteRecord(handle, mark))
      error = GetLastError();
    else if (::link(temporary.constData(), AName.constData()) != 0)
      error = errno;
    ::unlink(temporary.constData());
    // The handle outlives the temporary name, since both names lead to the same inode, and it
    // appends after the mark.
    if (error == 0) {
      ACreated = true;
      return handle;
    }
    ::close(handle);
    // Another writer made the file first: append to theirs.
    if (error == EEXIST) continue;
    // Set after unlink and close, so that the caller sees the reason of the first failure.
    SetLastError(error);
    return -1;
  }
}

// A static inside a function is built on first use, so units that install a factory during static
// initialisation find it ready.
std::mutex& ViewFactoryLock() {
  static std::mutex lock;
  return lock;
}

TGUILogViewFactory& ViewFactory() {
  static TGUILogViewFactory factory;
  return factory;
}

std::unique_ptr<IGUILogView> CreateGUILogView(const QString& ACaption) {
  TGUILogViewFactory factory;
  {
    // The factory is copied under the lock but called outside it, so it may itself call
    // SetGUILogViewFactory without a deadlock.
    std::lock_guard guard(ViewFactoryLock());
    factory = ViewFactory();
  }
  return factory ? factory(ACaption) : nullptr;
}

}  // namespace

// ---- TLogParamsInterpreter ----

TLogParamsInterpreter::TLogParamsInterpreter(ICustomLogImp* AHost) : FHost(AHost) {
  // The host may still be under construction (TCustomLog passes itself), so it is stored here and
  // not called.
  ORV_ASSERT_MSG(AHost != nullptr, QStringLiteral("Host is not assigned"));
}

void TLogParamsInterpreter::Write(const QString& AMessage) {
  if (FHost->GetActive()) WriteToHost(*FHost, AMessage);
}

void TLogParamsInterpreter::Write(const QString& AFormat, std::initializer_list<FormatArg> AArgs) {
  // Formatting happens only for an active host and outside WriteToHost's catch, so a bad format
  // reaches the caller, but goes unnoticed while the sink is inactive.
  if (FHost->GetActive()) WriteToHost(*FHost, Format(AFormat, AArgs));
}

void TLogParamsInterpreter::Write(const std::exception& E) {
  if (!FHost->GetActive()) return;
  const auto* own = dynamic_cast<const Exception*>(&E);
  WriteToHost(*FHost, own != nullptr ? ExceptionText(own->ClassName(), own->Message())
                                     : ExceptionText(DemangledTypeName(typeid(E)), QString::fromUtf8(E.what())));
}

void TLogParamsInterpreter::Write(TLogStdMessageType AMessageType) {
  if (FHost->GetActive()) WriteToHost(*FHost, StdMessageText(AMessageType));
}

QString TLogParamsInterpreter::StdMessageText(TLogStdMessageType AMessageType) {
  switch (AMessageType) {
    case lsmException: {
      const TExceptionInfo info = CurrentExceptionInfo();
      return ExceptionText(info.ClassName, info.IsException ? info.Message : QString()) +
             Format(QStringLiteral(" on address %p"), {info.Address});
    }
    case lsmWinError:
      return Format(QStringLiteral("Error %s"), {GetLastErrorText()});
  }
  return Format(QStringLiteral("Unknown standard message code %d"), {int(AMessageType)});
}

// ---- TLogDTToStrInterpreter ----

DateTime LocalNow() { return GMTToLocal(NowGMT()); }

TLogDTToStrInterpreter::TLogDTToStrInterpreter(QString AFileName) : FFileName(std::move(AFileName)) {}

QString TLogDTToStrInterpreter::GetRecordDT(DateTime ADT) const { return FormatDateTime(FLogTimeFormat, ADT); }

// With the template "run<hh>.log" at 09:15, "<" is at 3 and ">" at 6; the two characters between
// them become "09", giving "run09.log", and the search goes on at 5, behind the inserted text.
QString TLogDTToStrInterpreter::GetFileDT(DateTime ADT) const {
  QString result = FFileName;
  qsizetype open = result.indexOf(QLatin1Char('<'));
  while (open >= 0) {
    const qsizetype close = result.indexOf(QLatin1Char('>'), open + 1);
    if (close < 0) break;
    const QString value = FormatDateTime(result.mid(open + 1, close - open - 1), ADT);
    result.replace(open, close - open + 1, value);
    open = result.indexOf(QLatin1Char('<'), open + value.size());
  }
  return result;
}

// ---- TCustomLog ----

TCustomLog::TCustomLog() : FParamsInterperter(this) {}

TLogEventType TCustomLog::GetLogEventType() {
  TReadLockGuard guard(sync);
  return FLogEventType;
}

void TCustomLog::SetLogEventType(TLogEventType Value) {
  TWriteLockGuard guard(sync);
  FLogEventType = Value;
}

// ---- TFileLog ----

TFileLog::TFileLog(const QString& AFileName) : FFileName(AFileName), FDTInterpreter(AFileName) {}

TFileLog::~TFileLog() {
  // Closing loses no record, since each one went to the system in its own write call.
  TWriteLockGuard guard(sync);
  Close();
}

QString TFileLog::FileName() {
  TReadLockGuard guard(sync);
  return FFileName;
}

void TFileLog::SetFileName(const QString& Value) {
  TWriteLockGuard guard(sync);
  // The same template leaves the file open. The template is kept twice, here for FileName and in
  // the interpreter for expansion, so both copies must change under one lock.
  if (Value == FFileName) return;
  Close();
  FFileName = Value;
  FDTInterpreter.SetFileName(Value);
}

QString TFileLog::OpenedFileName() {
  TReadLockGuard guard(sync);
  return FOpenedFileName;
}

void TFileLog::SetActive(bool Value) {
  // Only switching off touches the file; after switching on, the next record opens it.
  if (!Value) {
    TWriteLockGuard guard(sync);
    Close();
  }
  TCustomLog::SetActive(Value);
}

bool TFileLog::DoWrite(const QString& AMessage) {
  if (!GetActive()) return true;
  TWriteLockGuard guard(sync);
  // One clock reading serves both the file name and the record's time, so a record written around
  // midnight lands in the file of its own date.
  const DateTime now = FClock();
  if (FFileHandle < 0) {
    Open(now);
  } else if (FDTInterpreter.GetFileDT(now).compare(FOpenedFileName, Qt::CaseInsensitive) != 0 ||
             !IsSameFile(FFileHandle, FOpenedFileName)) {
    Close();
    Open(now);
  }
  // Open returns nothing; the opened flag tells whether it worked.
  if (!GetOpened()) return false;
  const QByteArray record = EncodeUTF16LE(FDTInterpreter.GetRecordDT(now) + AMessage + QStringLiteral("\r\n"));
  if (!WriteRecord(FFileHandle, record)) {
    // Folder gone, disk full: the next record opens the file again.
    const int error = GetLastError();
    Close();
    // Closing may have replaced the reason of the failed write, so it is put back.
    SetLastError(error);
    return false;
  }
  return true;
}

void TFileLog::Open(DateTime ANow) {
  const QString name = FDTInterpreter.GetFileDT(ANow);
  FOpenedFileName = name;
  try {
    // A relative name is resolved against the current directory. As the folder is made at each
    // opening, one deleted meanwhile comes back with the next record.
    const QString folder = QFileInfo(name).absolutePath();
    ForceSettingsFolder(folder);
  } catch (const EOSError&) {
    return;
  }
  bool created = false;
  const int handle = OpenOrCreateWithMark(QFile::encodeName(name), created);
  if (handle < 0) return;
  FFileHandle = handle;
  FOpened.SetValue(true);
}

// May be called when nothing is open; a handle of -1 marks that state.
void TFileLog::Close() {
  if (FFileHandle >= 0) ::close(FFileHandle);
  FFileHandle = -1;
  FOpenedFileName.clear();
  FOpened.SetValue(false);
}

// ---- TLogList and TCompositeLog ----

void TLogList::Add(const ICustomLogImpPtr& ALog) {
  std::lock_guard guard(FLock);
  FItems.push_back(ALog);
}

void TLogList::Remove(const ICustomLogImpPtr& ALog) {
  std::lock_guard guard(FLock);
  std::erase(FItems, ALog);
}

void TLogList::Clear() {
  std::lock_guard guard(FLock);
  FItems.clear();
}

int TLogList::Count() const {
  std::lock_guard guard(FLock);
  return int(FItems.size());
}

void TLogList::ForEachLastToFirst(const std::function<void(ICustomLogImp&)>& AProc) const {
  // The mutex is recursive, so AProc may call Add or Remove in this thread, while other threads
  // wait for the whole round. The copied pointers keep a removed sink alive until the loop ends.
  std::lock_guard guard(FLock);
  // A copy, so that AProc may change the list.
  const std::vector<ICustomLogImpPtr> items = FItems;
  for (auto it = items.rbegin(); it != items.rend(); ++it) AProc(**it);
}

bool TCompositeLog::DoWrite(const QString& AMessage) {
  if (!GetActive()) return true;
  bool written = true;
  FLogList.ForEachLastToFirst([&](ICustomLogImp& ALog) {
    try {
      // DoWrite stands left of && so that it is called even after an earlier sink has failed.
      written = ALog.DoWrite(AMessage) && written;
    } catch (...) {
      written = false;
    }
  });
  return written;
}

// Reaches the sinks now in the list; one added later keeps its own flag.
void TCompositeLog::SetActive(bool Value) {
  FLogList.ForEachLastToFirst([&](ICustomLogImp& ALog) { ALog.SetActive(Value); });
  TCustomLog::SetActive(Value);
}

void TCompositeLog::SetLogEventType(TLogEventType Value) {
  TWriteLockGuard guard(sync);
  FLogList.ForEachLastToFirst([&](ICustomLogImp& ALog) { ALog.SetLogEventType(Value); });
  TCustomLog::SetLogEventType(Value);
}

// ---- The log window ----

bool SplitGUILogRecord(const QString& ARecord, QString& AItemName, QString& AItemText) {
  // "12:34:56.789 Disk full" gives the name "12:34:56.789" and the text "Disk full". Without a
  // blank both outputs stay untouched.
  const qsizetype blank = ARecord.indexOf(QLatin1Char(' '));
  if (blank < 0) return false;
  AItemName = ARecord.left(blank);
  AItemText = ARecord.mid(blank + 1);
  return true;
}

void SetGUILogViewFactory(TGUILogViewFactory AFactory) {
  std::lock_guard guard(ViewFactoryLock());
  ViewFactory() = std::move(AFactory);
}

TThreadGUILogLookFor::TThreadGUILogLookFor(TGUILogMessageQueue* AHost) : FHost(AHost) {
  ORV_ASSERT_MSG(AHost != nullptr, QStringLiteral("Host is not assigned"));
  // Started in the body, when the members that Execute uses are already initialised.
  FThread = std::thread([this] { Execute(); });
}

TThreadGUILogLookFor::~TThreadGUILogLookFor() {
  FTerminated = true;
  FEvent.SetEvent();
  // Joining at once in the primary thread would deadlock with a Synchronize in progress, so its
  // calls are run until Execute has set FFinished.
  IPrimaryThreadDispatcher* dispatcher = PrimaryThreadDispatcher();
  if (dispatcher != nullptr && dispatcher->IsPrimaryThread())
    while (!FFinished) dispatcher->ProcessCalls(10);
  FThread.join();
}

void TThreadGUILogLookFor::Execute() {
  // An exception leaving a thread function would end the process through std::terminate.
  try {
    while (!FTerminated) {
      FEvent.WaitFor(INFINITE);
      if (FTerminated) break;
      IPrimaryThreadDispatcher* dispatcher = PrimaryThreadDispatcher();
      ORV_ASSERT_MSG(dispatcher != nullptr, QStringLiteral("No primary thread for the log window"));
      dispatcher->Synchronize([this] {
        if (FHost->IsActive()) FHost->Flush();
      });
      std::this_thread::yield();
    }
  } catch (...) {
    ReportThreadException();
    // The window gets no more records; the thread only waits to be ended.
    while (!FTerminated) FEvent.WaitFor(INFINITE);
  }
  FFinished = true;
}

TGUILogMessageQueue::TGUILogMessageQueue(std::unique_ptr<IGUILogView> AView)
    : FView(std::move(AView)), FLookFor(std::make_unique<TThreadGUILogLookFor>(this)) {}

TGUILogMessageQueue::~TGUILogMessageQueue() {
  // New records are refused first; then the thread is ended while the view and the list it uses
  // still exist.
  FActive.SetValue(false);
  FLookFor.reset();
}

void TGUILogMessageQueue::AddMessage(const QString& AMessage) {
  if (!FActive.Value()) return;
  {
    std::lock_guard guard(FLock);
    FMessageCmdList.append(AMessage);
  }
  FLookFor->SetEvent();
}

void TGUILogMessageQueue::Flush() {
  // The swap takes the records in one step, and the view is called without the lock, so writers
  // need not wait for the window. With no view the records are dropped here and the queue does not
  // grow.
  QStringList messages;
  {
    std::lock_guard guard(FLock);
    messages.swap(FMessageCmdList);
  }
  if (FView != nullptr && !messages.isEmpty()) FView->ShowMessages(messages);
}

TGUILog::TGUILog(const QString& ACaption) : FGUIForm(CreateGUILogView(ACaption)) {}

bool TGUILog::DoWrite(const QString& AMessage) {
  if (!GetActive()) return false;
  // The time is that of queueing, not of showing, and true means queued only.
  FGUIForm.AddMessage(FDTInterpreter.GetRecordDT(FClock()) + AMessage);
  return true;
}

void TGUILog::SetActive(bool Value) {
  TCustomLog::SetActive(Value);
  FOpened.SetValue(Value);
}
