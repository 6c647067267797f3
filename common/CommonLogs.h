#pragma once
// The log sinks. Callers write through IWriteLog; each sink implements ICustomLogImp and decides
// what one record becomes: a line of a text file (TFileLog), nothing (TNullLog), the records of a
// list of sinks (TCompositeLog) or a line of a log window (TGUILog). The system log sink is TNTLog
// (common/NTTools.h).
//
// A sink that cannot write fails that record only: it never raises to the writer, and the next
// record tries again. Every sink may be written from any thread.

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/DateTimes.h"
#include "common/Format.h"
#include "common/LiteTools.h"
#include "common/ThreadTools.h"

struct ICommonOptions;

// The kind of log a sink serves.
enum TLogEventType { letUnknown, letMain, letError, letTrace, letDebug };
// Standard messages a caller can write without text.
enum TLogStdMessageType { lsmException, lsmWinError };

struct IWriteLog : virtual IInterface {
  virtual void Write(const QString& AMessage) = 0;
  // AFormat formatted with Format of common/Format.h (a bad format raises EConvertError).
  virtual void Write(const QString& AFormat, std::initializer_list<FormatArg> AArgs) = 0;
  // "Exception class %s message " + the message in double quotes.
  virtual void Write(const std::exception& E) = 0;
  // lsmException: the text of Write(E) for the exception being handled (call only inside a catch
  // block; the message is empty for a thrown value that is no exception) + " on address %p" with
  // where it was raised. lsmWinError: "Error %s" with the text of the thread's last error.
  virtual void Write(TLogStdMessageType AMessageType) = 0;
};
using IWriteLogPtr = std::shared_ptr<IWriteLog>;

// The implementation side of a sink.
struct ICustomLogImp : virtual IInterface {
  virtual bool GetActive() = 0;
  virtual void SetActive(bool Value) = 0;
  virtual TLogEventType GetLogEventType() = 0;
  virtual void SetLogEventType(TLogEventType Value) = 0;
  // Writes one record: true when written, or dropped by an inactive sink (the window sink returns
  // false then); false when it could not be written. Never raises.
  virtual bool DoWrite(const QString& AMessage) = 0;
};
using ICustomLogImpPtr = std::shared_ptr<ICustomLogImp>;

// IWriteLog over a host: builds each text and hands it to the host's DoWrite when the host is
// active (an inactive host is not called at all). The result of DoWrite is dropped.
class TLogParamsInterpreter : public IWriteLog {
 public:
  // A null host raises EAssertionFailed "Host is not assigned".
  explicit TLogParamsInterpreter(ICustomLogImp* AHost);
  void Write(const QString& AMessage) override;
  void Write(const QString& AFormat, std::initializer_list<FormatArg> AArgs) override;
  void Write(const std::exception& E) override;
  void Write(TLogStdMessageType AMessageType) override;
  // "Unknown standard message code %d" for a value outside TLogStdMessageType.
  static QString StdMessageText(TLogStdMessageType AMessageType);

 private:
  ICustomLogImp* const FHost;
};

// The local time a sink stamps records with; tests replace it.
using TLogClock = std::function<DateTime()>;
DateTime LocalNow();

// Time texts of records and dated file names.
class TLogDTToStrInterpreter {
 public:
  explicit TLogDTToStrInterpreter(QString AFileName = QString());
  // FLogTimeFormat ("hh:nn:ss.zzz ", with its trailing blank) of ADT.
  QString GetRecordDT(DateTime ADT) const;
  // The file-name template with each "<format>" replaced by ADT in that date-time format; from a
  // "<" without a ">" after it on, the template is taken as it stands. Formats are not nested:
  // the search goes on after each replacement.
  QString GetFileDT(DateTime ADT) const;
  const QString& FileName() const { return FFileName; }
  void SetFileName(const QString& AFileName) { FFileName = AFileName; }

 private:
  const QString FLogTimeFormat = QStringLiteral("hh:nn:ss.zzz ");
  QString FFileName;
};

// The base of sinks: active flag (true at creation), opened flag (false at creation) and event
// type (letUnknown at creation). Writes go through its TLogParamsInterpreter.
class TCustomLog : public TCountedInterfacedObject, public IWriteLog, public ICustomLogImp {
 public:
  TCustomLog();
  ~TCustomLog() override = default;

  void Write(const QString& AMessage) override { FParamsInterperter.Write(AMessage); }
  void Write(const QString& AFormat, std::initializer_list<FormatArg> AArgs) override {
    FParamsInterperter.Write(AFormat, AArgs);
  }
  void Write(const std::exception& E) override { FParamsInterperter.Write(E); }
  void Write(TLogStdMessageType AMessageType) override { FParamsInterperter.Write(AMessageType); }

  bool GetActive() override { return FActive.Value(); }
  void SetActive(bool Value) override { FActive.SetValue(Value); }
  TLogEventType GetLogEventType() override;
  void SetLogEventType(TLogEventType Value) override;
  bool GetOpened() const { return FOpened.Value(); }
  TLogParamsInterpreter& ParamsInterperter() { return FParamsInterperter; }

 protected:
  TLoggingMREWSync sync;
  TSafeBoolean FActive{true};
  TSafeBoolean FOpened{false};

 private:
  TLogParamsInterpreter FParamsInterperter;
  TLogEventType FLogEventType = letUnknown;
};

// Drops every record. Inactive at creation; DoWrite returns true.
class TNullLog : public TCustomLog {
 public:
  TNullLog() { FActive.SetValue(false); }
  bool DoWrite(const QString&) override { return true; }
};

// A text file of records "hh:nn:ss.zzz " + message + CR LF in UTF-16 little endian; a file the
// sink creates starts with the byte-order mark FF FE. The file name is a template (see
// GetFileDT), expanded for each record, so a date in the name starts a new file when the date
// changes. The file is opened by the first record and closed by SetActive(false), a new template,
// a roll-over, the file's deletion or move (the next record makes a new one) and destruction.
// Missing folders are made with mode 0700, the file with mode 0600.
//
// Each record is one write call under the sink's write lock, at the end of the file (several sinks
// or processes sharing a file keep each other's records). A record that cannot be written (folder
// gone, disk full, no permission) returns false and closes the file, so the next record opens it
// again.
class TFileLog : public TCustomLog {
 public:
  explicit TFileLog(const QString& AFileName);
  ~TFileLog() override;

  bool DoWrite(const QString& AMessage) override;
  void SetActive(bool Value) override;
  QString FileName();
  // A template other than the current one closes the open file.
  void SetFileName(const QString& Value);
  // The expanded name of the open file; empty when closed.
  QString OpenedFileName();
  void SetClock(TLogClock AClock) { FClock = std::move(AClock); }

 private:
  // Both under the write lock.
  void Open(DateTime ANow);
  void Close();

  TLogClock FClock = LocalNow;
  QString FFileName;
  QString FOpenedFileName;
  int FFileHandle = -1;
  TLogDTToStrInterpreter FDTInterpreter;
};

// A thread-safe list of sinks (each implementing ICustomLogImp); callers add and remove sinks at
// any time. LockList..UnlockList keeps the list unchanged across several calls.
class TLogList {
 public:
  void Add(const ICustomLogImpPtr& ALog);
  // Removes every entry of ALog.
  void Remove(const ICustomLogImpPtr& ALog);
  void Clear();
  int Count() const;
  // Calls AProc for each entry, last to first, holding the list's lock.
  void ForEachLastToFirst(const std::function<void(ICustomLogImp&)>& AProc) const;
  void LockList() const { FLock.lock(); }
  void UnlockList() const { FLock.unlock(); }

 private:
  mutable std::recursive_mutex FLock;
  std::vector<ICustomLogImpPtr> FItems;
};

struct ICompositeLog : virtual IInterface {
  virtual TLogList& GetLogList() = 0;
};

// Hands each record to every sink of its list, last to first. The record counts as written when
// every sink wrote it; a sink that fails does not keep the record from the others.
class TCompositeLog : public TCustomLog, public ICompositeLog {
 public:
  bool DoWrite(const QString& AMessage) override;
  // Sets the flag (or the type) of every sink in the list, last to first, then its own.
  void SetActive(bool Value) override;
  void SetLogEventType(TLogEventType Value) override;
  TLogList& GetLogList() override { return FLogList; }

 private:
  TLogList FLogList;
};

// ---- The log window ----

// The window that shows the records of a TGUILog; the program's forms library provides it. Called
// in the primary thread only.
struct IGUILogView {
  virtual ~IGUILogView() = default;
  // The queued records, oldest first: each becomes the current message, enters the message list
  // (SplitGUILogRecord) and is appended to the dump; then the window is shown when hidden.
  virtual void ShowMessages(const QStringList& AMessages) = 0;
  // Keeps the window's layout in AOptions, under the window's name.
  virtual void AttachControlSettings(const std::shared_ptr<ICommonOptions>& AOptions) { (void)AOptions; }
};
// A record "time message" as a list entry: the part before the first blank names it and the part
// after it is what it carries. False for a record without a blank, which gets no entry.
bool SplitGUILogRecord(const QString& ARecord, QString& AItemName, QString& AItemText);

// Makes the window of a log window sink, with the caption; installed by the forms library. Without
// one (the service, tests of other units) the sink's records go nowhere.
using TGUILogViewFactory = std::function<std::unique_ptr<IGUILogView>(const QString& ACaption)>;
void SetGUILogViewFactory(TGUILogViewFactory AFactory);

class TGUILogMessageQueue;

// Waits for the queue's event and has the queue flushed in the primary thread.
class TThreadGUILogLookFor {
 public:
  // A null host raises EAssertionFailed "Host is not assigned". The thread starts at once.
  explicit TThreadGUILogLookFor(TGUILogMessageQueue* AHost);
  // Terminates the thread, sets the event and waits for the end, running primary-thread calls
  // meanwhile when called in the primary thread (a flush may be waiting for it).
  ~TThreadGUILogLookFor();
  void SetEvent() { FEvent.SetEvent(); }

 private:
  void Execute();

  TIEvent FEvent{false, false};
  TGUILogMessageQueue* const FHost;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

// The records waiting for the window: any thread queues them, the primary thread shows them.
class TGUILogMessageQueue {
 public:
  explicit TGUILogMessageQueue(std::unique_ptr<IGUILogView> AView);
  ~TGUILogMessageQueue();
  // Queues the record and wakes the thread; nothing once the queue is being destroyed.
  void AddMessage(const QString& AMessage);
  // Primary thread: hands the queued records to the window and empties the queue.
  void Flush();
  bool IsActive() const { return FActive.Value(); }
  void AttachControlSettings(const std::shared_ptr<ICommonOptions>& AOptions) {
    if (FView != nullptr) FView->AttachControlSettings(AOptions);
  }

 private:
  std::unique_ptr<IGUILogView> FView;
  QStringList FMessageCmdList;
  std::mutex FLock;
  TSafeBoolean FActive{true};
  std::unique_ptr<TThreadGUILogLookFor> FLookFor;
};

// Shows records in a log window: "hh:nn:ss.zzz " + message. Inactive, DoWrite returns false.
class TGUILog : public TCustomLog {
 public:
  explicit TGUILog(const QString& ACaption);
  bool DoWrite(const QString& AMessage) override;
  // Sets both Active and Opened.
  void SetActive(bool Value) override;
  void SetClock(TLogClock AClock) { FClock = std::move(AClock); }
  // Primary thread: the window keeps its layout in AOptions.
  void AttachControlSettings(const std::shared_ptr<ICommonOptions>& AOptions) { FGUIForm.AttachControlSettings(AOptions); }

 private:
  TLogClock FClock = LocalNow;
  TLogDTToStrInterpreter FDTInterpreter;
  TGUILogMessageQueue FGUIForm;
};
