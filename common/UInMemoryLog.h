#pragma once
// The program's trace: the latest lines of what it did, kept in memory so that an error report can
// carry them. Bounded: when it reaches MaxLineCount lines the oldest go, down to MaxLineCount -
// DeleteLineCount - 1, so it never raises when full. Any thread may write, trim and copy.

#include <QStringList>
#include <deque>
#include <mutex>

#include "common/CommonLogs.h"

class TInMemoryLog : public TCustomLog {
 public:
  // 20000 lines at most, 100 dropped at a time.
  TInMemoryLog();

  // Appends the local time as "hh:nn:ss.zzz", ": " and the message; trims when full. True.
  bool DoWrite(const QString& AMessage) override;

  // Setting either trims at once.
  int MaxLineCount() const;
  void SetMaxLineCount(int AValue);
  int DeleteLineCount() const;
  void SetDeleteLineCount(int AValue);

  int Count() const;
  // Appends every line, oldest first.
  void CopyTo(QStringList& AStrings) const;

  // The local time the lines are stamped with; tests replace it.
  void SetClock(TLogClock AClock);

 private:
  void Trim();

  mutable std::recursive_mutex FLock;
  std::deque<QString> FLog;
  int FMaxLineCount = 20000;
  int FDeleteLineCount = 100;
  TLogClock FClock;
};

// The process's trace, made by the first call with the line "Log started at " and the date and
// time in the locale's short format. main() asks for it first thing, so that line tells when the
// program started.
IWriteLogPtr GetInMemoryLog();
// Appends the lines of the process's trace to AStrings.
void CopyInMemoryLog(QStringList& AStrings);
