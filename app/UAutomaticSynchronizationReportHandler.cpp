/*
 * Reports the phases of an unattended run through the tray icon and, without a user, on stderr,
 * and gives pause and stop their effect. The progress callbacks arrive in the middle of the work
 * and end in Checkpoint, which can hold the run there or unwind it with an exception. FScanning
 * selects the wording for a comparison or an apply, so the caller has to set it before each phase
 * begins.
 */
#include "app/UAutomaticSynchronizationReportHandler.h"

#include <QThread>
#include <cstdio>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/WideTools.h"
#include "common/forms/AppState.h"
#include "common/forms/Clock.h"

namespace {

// One sleep function serves all handlers; while it is empty, Checkpoint uses QThread::msleep.
TAutomaticSynchronizationReportHandler::TSleep& Sleep() {
  static TAutomaticSynchronizationReportHandler::TSleep sleep;
  return sleep;
}

void WriteLine(const QString& text) {
  if (!AppState::Interactive()) std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

}  // namespace

TAutomaticSynchronizationReportHandler::TAutomaticSynchronizationReportHandler(QObject* AOwner) : QObject(AOwner) {
  setObjectName(QStringLiteral("AutomaticSynchronizationReportHandler"));
}

void TAutomaticSynchronizationReportHandler::SetSleep(TSleep sleep) { Sleep() = std::move(sleep); }

// The program's own end counts as a stop, so a termination signal also releases a paused run.
bool TAutomaticSynchronizationReportHandler::Stopped() const { return FStop || AppState::Terminating(); }

void TAutomaticSynchronizationReportHandler::Checkpoint() {
  FPump.Pump();
  while (FPaused && !Stopped()) {
    if (Sleep())
      Sleep()(100);
    else
      QThread::msleep(100);
    // The loop holds the calling thread, so this is where a resume or a stop can get in.
    FPump.PumpNow();
  }
  // EAbort makes a stop silent: TApplicationExceptions neither shows nor counts it.
  if (Stopped()) throw EAbort(QString());
}

void TAutomaticSynchronizationReportHandler::Balloon(const QString& id, const QString& text) {
  const QString translated = TranslateString(id, text);
  // FIcon is null when the desktop has no notification area; the line below is then the only
  // report.
  if (FIcon) FIcon->ShowBalloon(translated);
  WriteLine(translated);
}

void TAutomaticSynchronizationReportHandler::Hint(const QString& id, const QString& format, int64_t position,
                                                  int64_t total, const QString& left, const QString& right) {
  // Multiplying first keeps the fraction: 3 of 8 gives 300 / 8 = 37, where 3 / 8 would already be
  // 0. An empty total reads as 0 %.
  const int64_t percent = total == 0 ? 0 : position * 100 / total;
  const QString text = Format(TranslateString(id, format), {QString::number(percent) + QStringLiteral(" %"),
                                                            ShortenTextLeft(left, 50, QStringLiteral("..")),
                                                            ShortenTextLeft(right, 50, QStringLiteral(".."))});
  if (FIcon) FIcon->SetHint(text);
  // A log gets a line a second at most, however many folders pass.
  const uint32_t tick = Clock().Tick32();
  // Only the written line is limited, as the icon's hint is already set. After 999 ms the line is
  // dropped, after 1000 it is written, and the flag lets the first one through whatever the tick.
  if (FAnyHintWritten && uint32_t(tick - FLastHintTick) < 1000) return;
  FAnyHintWritten = true;
  FLastHintTick = tick;
  // The line breaks of the hint become bars, so that each report stays one line.
  WriteLine(QString(text).replace(QStringLiteral("\n\r"), QStringLiteral(" | ")));
}

void TAutomaticSynchronizationReportHandler::ScanProgress(const QString&) { Checkpoint(); }

void TAutomaticSynchronizationReportHandler::OnBegin() {
  // Cleared for each phase, so a failed comparison does not make the apply after it read as
  // failed.
  FFailed = false;
  if (FScanning)
    Balloon(QStringLiteral("UAutomaticSynchronizationReportHandler_FindStarted"), QStringLiteral("Beginning a comparison."));
  else
    Balloon(QStringLiteral("UAutomaticSynchronizationReportHandler_SyncStarted"), QStringLiteral("Synchronization is started"));
  // Comes after the balloon because it may throw: the start is announced even if a stop is already
  // pending.
  Checkpoint();
}

// A run that was stopped or that failed (an item included) never reads as finished.
void TAutomaticSynchronizationReportHandler::OnEnd() {
  // In both branches a stop outranks a failure. There is no Checkpoint here, so a stopped run can
  // still show its closing balloon.
  if (FScanning) {
    if (Stopped())
      Balloon(QStringLiteral("UAutomaticSynchronizationReportHandler_FindStopped"), QStringLiteral("Comparison is stopped"));
    else if (FFailed)
      Balloon(QStringLiteral("UAutomaticSynchronizationReportHandler_FindFailed"), QStringLiteral("Comparison failed"));
    else
      Balloon(QStringLiteral("UAutomaticSynchronizationReportHandler_FindEnded"), QStringLiteral("Comparison is finished"));
  } else {
    if (Stopped())
      Balloon(QStringLiteral("UAutomaticSynchronizationReportHandler_SyncStopped"),
              QStringLiteral("Synchronization is stopped"));
    else if (FFailed)
      Balloon(QStringLiteral("UAutomaticSynchronizationReportHandler_SyncFailed"),
              QStringLiteral("Synchronization is finished with errors"));
    else
      Balloon(QStringLiteral("UAutomaticSynchronizationReportHandler_SyncEnded"),
              QStringLiteral("Synchronization is finished"));
  }
}

void TAutomaticSynchronizationReportHandler::OnFolderProgress(const QString& leftFullName, const QString& rightFullName,
                                                              int64_t position, int64_t total, int64_t) {
  Hint(QStringLiteral("UAutomaticSynchronizationReportHandler_FindFolder"), QStringLiteral("Scanning: %s\n\r%s\n\r%s"),
       position, total, leftFullName, rightFullName);
  Checkpoint();
}

void TAutomaticSynchronizationReportHandler::OnFolderProgress(int32_t position, int32_t total,
                                                              const QString& leftFullName, const QString& rightFullName) {
  Hint(QStringLiteral("UAutomaticSynchronizationReportHandler_SyncFolder"),
       QStringLiteral("Synchronizing: %s\n\r%s\n\r%s"), position, total, leftFullName, rightFullName);
  Checkpoint();
}
