#pragma once
// The update check window: after a short countdown it downloads the update information (an RSS
// feed) on a background task, compares the offered version with the running one, shows the news of
// a newer version, and on the user's request downloads the installer into a dated folder below the
// downloads folder. Nothing is started before the user's "Install now", and nothing with raised
// rights. Feed and installer come over https only; a "sha256" of the installer in the feed is
// checked before the installer is offered. The window may be closed or freed at any time: a
// running download is cancelled and never touches the window. GUI thread only.

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/LangTools.h"
#include "common/UpdateFeed.h"

class TActionLink;
class TUpdateDownload;

class TfmCheckForUpdates : public QWidget, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  explicit TfmCheckForUpdates(QWidget* AOwner);
  ~TfmCheckForUpdates() override;

  const QString& CurrentVersion() const { return FCurrentVersion; }
  void SetCurrentVersion(const QString& AValue) { FCurrentVersion = AValue; }
  const QString& URLToCheck() const { return FURLToCheck; }
  void SetURLToCheck(const QString& AValue) { FURLToCheck = AValue; }
  // The folder below which "Tarnwell updates/yymmdd" is made; the user's downloads folder unless
  // set.
  void SetDownloadsFolder(const QString& AValue) { FDownloadsFolder = AValue; }
  // Seconds of the countdowns, as they tick in tests.
  void SetTimerInterval(int AMs);

  // Starts the countdown to the check.
  void Start();
  void DownloadUpdateInfo();
  bool CompareVersionInfo();
  void ShowUpdateInfo();
  void SayNoUpdates();
  void DownloadAndInstallUpdate(const QString& AURL);
  void InstallNow();
  void InstallLater();
  void SetShortSize();
  void SetLongSize();
  QString GetItemValue(const QString& AItemName, bool AReturnFullXml, const QString& ADefault);

  // The installer once downloaded and moved into its folder.
  const QString& FileDir() const { return FFileDir; }
  const QString& FullFileName() const { return FFullFileName; }
  bool Checking() const { return FChecking; }

  void BeforeTranslation() override {}
  void AfterTranslation() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildForm();
  // Runs AFinished in this window once the download of AURL into the temporary file has ended,
  // unless the window is gone by then.
  void StartDownload(const QString& AURL, const QString& ASha256, std::function<void(bool)> AFinished);
  void PollDownload();
  void UpdateInfoDownloaded(bool ASucceeded);
  void InstallerDownloaded(const QString& AURL, bool ASucceeded);
  void OpenLink(const QUrl& AUrl);
  void EndProgram();
  void Finish(bool ACloseAtEnd);
  void CancelDownload();

  QString FCurrentVersion;
  QString FURLToCheck;
  QString FDownloadsFolder;
  int FCountdownSecs = 2;
  int FCountdownNoUpdatesSecs = 5;
  bool FChecking = false;
  bool FStarted = false;
  pugi::xml_document FXML;
  QString FTempFileName;
  QString FFileDir, FFileName, FFullFileName;
  int FMinWidth = 0, FMinHeight = 0;
  std::shared_ptr<TUpdateDownload> FDownload;
  std::function<void(bool)> FDownloadFinished;

  QLabel* FlabInfo;
  QTextBrowser* FWebBrowserInfo;
  TActionLink* FlabVisitSite;
  TActionLink* FlabDownloadUpdate;
  TActionLink* FlabInstallNow;
  TActionLink* FlabInstallLater;
  TActionLink* FlabCancel;
  QTimer* FTimerCountdown;
  QTimer* FTimerCountdownNoUpdates;
  QTimer* FTimerDownload;
};
