#pragma once
// What a hidden unattended run reports: the core's callbacks of the comparison and the apply
// become balloons and a progress hint on the tray icon, and the user may pause or stop the run
// from the icon's menu. Without a user to look (no display), every balloon, and the hint at most
// once a second, is also written as a line on standard error. The callbacks pump the event queue
// on the progress dialogs' time budget; a stop, or the program's end, leaves the core by the silent
// abort at the next callback. GUI thread only.

#include <QObject>
#include <functional>

#include "Core/UORVProjectInterfaces.h"
#include "app/TrayIcon.h"
#include "common/forms/EventPump.h"

class TAutomaticSynchronizationReportHandler : public QObject,
                                               public TSkipRefObject,
                                               public IORVOnFilesSynchronize,
                                               public IORVOnFindDifferentFiles {
  Q_OBJECT

 public:
  explicit TAutomaticSynchronizationReportHandler(QObject* AOwner = nullptr);

  // The icon to report on; null reports nothing there.
  void Prepare(ITrayIcon* ATrayIcon) { FIcon = ATrayIcon; }
  void PauseResume() { FPaused = !FPaused; }
  void Stop() { FStop = true; }
  bool Paused() const { return FPaused; }
  // The user stopped the run, or the program is ending.
  bool Stopped() const;

  // How a paused run waits; tests install their own. Null brings back the real sleep.
  using TSleep = std::function<void(int ms)>;
  static void SetSleep(TSleep sleep);

  void ScanProgress(const QString& name) override;
  // OnBegin, OnEnd, OnFailed and OnCountStarted serve both runs; the run in progress decides.
  void OnBegin() override;
  void OnEnd() override;
  void OnFailed() override { FFailed = true; }
  void OnSucceeded() override {}
  void OnCountStarted() override { Checkpoint(); }
  void OnCountFinished(int32_t) override { Checkpoint(); }
  void OnFolderProgress(const QString& leftFullName, const QString& rightFullName, int64_t position, int64_t total,
                        int64_t span) override;
  void OnFileProgress(const QString&, const QString&, int64_t, int64_t, int64_t) override { Checkpoint(); }
  void OnFolderProgress(int32_t position, int32_t total, const QString& leftFullName,
                        const QString& rightFullName) override;
  void OnFileProgress(int32_t, int32_t, const QString&, const QString&) override { Checkpoint(); }

  // The next callbacks are those of a comparison (true) or of an apply run.
  void SetScanning(bool value) { FScanning = value; }

 private:
  // Pumps events, waits while paused and raises the silent abort after a stop.
  void Checkpoint();
  void Balloon(const QString& id, const QString& text);
  void Hint(const QString& id, const QString& format, int64_t position, int64_t total, const QString& left,
            const QString& right);

  ITrayIcon* FIcon = nullptr;
  TEventPump FPump;
  bool FPaused = false;
  bool FStop = false;
  bool FScanning = true;
  bool FFailed = false;
  bool FAnyHintWritten = false;
  uint32_t FLastHintTick = 0;
};
