/*
 * Appends time-stamped lines to a deque and drops the oldest in batches, so that the log stays
 * bounded without a trim for each new line. The mutex covers settings, clock and lines alike, and
 * one shared instance, created on first use, serves the whole process.
 */
#include "common/UInMemoryLog.h"

#include <QDateTime>
#include <QLocale>

#include "common/TimeTools.h"

TInMemoryLog::TInMemoryLog() : FClock(LocalNow) {}

bool TInMemoryLog::DoWrite(const QString& AMessage) {
  std::lock_guard guard(FLock);
  FLog.push_back(FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), FClock()) + QStringLiteral(": ") + AMessage);
  if (int(FLog.size()) >= FMaxLineCount) Trim();
  return true;
}

void TInMemoryLog::Trim() {
  // Taken a second time when a writer or setter calls in, hence the recursive mutex. With 20000
  // and 100 the 20000th line starts a trim that leaves 19899.
  std::lock_guard guard(FLock);
  while (!FLog.empty() && int(FLog.size()) >= FMaxLineCount - FDeleteLineCount) FLog.pop_front();
}

int TInMemoryLog::MaxLineCount() const {
  std::lock_guard guard(FLock);
  return FMaxLineCount;
}

void TInMemoryLog::SetMaxLineCount(int AValue) {
  std::lock_guard guard(FLock);
  FMaxLineCount = AValue;
  Trim();
}

int TInMemoryLog::DeleteLineCount() const {
  std::lock_guard guard(FLock);
  return FDeleteLineCount;
}

void TInMemoryLog::SetDeleteLineCount(int AValue) {
  std::lock_guard guard(FLock);
  FDeleteLineCount = AValue;
  Trim();
}

int TInMemoryLog::Count() const {
  std::lock_guard guard(FLock);
  return int(FLog.size());
}

void TInMemoryLog::CopyTo(QStringList& AStrings) const {
  std::lock_guard guard(FLock);
  AStrings.reserve(AStrings.size() + qsizetype(FLog.size()));
  for (const QString& line : FLog) AStrings << line;
}

void TInMemoryLog::SetClock(TLogClock AClock) {
  std::lock_guard guard(FLock);
  FClock = std::move(AClock);
}

namespace {

const std::shared_ptr<TInMemoryLog>& ProcessLog() {
  // A local static: concurrent first callers wait until the one instance and its opening line are
  // ready.
  static const std::shared_ptr<TInMemoryLog> log = [] {
    auto made = std::make_shared<TInMemoryLog>();
    made->Write(QStringLiteral("Log started at ") +
                QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
    return made;
  }();
  return log;
}

}  // namespace

IWriteLogPtr GetInMemoryLog() { return ProcessLog(); }

void CopyInMemoryLog(QStringList& AStrings) { ProcessLog()->CopyTo(AStrings); }
