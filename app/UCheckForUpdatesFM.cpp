/*
 * Counts down, fetches the feed, compares versions and then either offers the newer one or says
 * that there is none and closes. Feed and installer take the same path: StartDownload gives a
 * TUpdateDownload to a background task, a timer polls its state, and the stored callback goes on
 * in the GUI thread and ends in Finish. Window and task share only that object. FChecking is true
 * from StartDownload to Finish, which closeEvent relies on. FXML keeps the feed after its
 * temporary file is gone, so later clicks still read addresses, news and checksum from it.
 */
#include "app/UCheckForUpdatesFM.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>
#include <atomic>
#include <mutex>

#include "common/ApplicationInstanceTools.h"
#include "common/Format.h"
#include "common/ThreadTools.h"
#include "common/TimeTools.h"
#include "common/UInMemoryLog.h"
#include "common/WideTools.h"
#include "common/WinTools.h"
#include "common/forms/ActionLink.h"
#include "common/forms/AppState.h"
#include "common/forms/Clock.h"
#include "common/forms/DesktopLauncher.h"
#include "common/forms/Guarded.h"
#include "common/forms/WidgetTranslation.h"
#include "common/remote/UrlDownload.h"

namespace {

QString Translated(const char* id, const char* text) {
  return TranslateString(QString::fromLatin1(id), QString::fromLatin1(text));
}

// An existing installer of the same name goes aside under the name with its extension replaced
// by a new GUID's digits and ".exe".
QString AsideName(const QString& AFullFileName) {
  const QFileInfo info(AFullFileName);
  const QString name = info.fileName();
  // "setup.deb" becomes "setup", the GUID's digits and ".exe". A name without a dot, or whose only
  // dot is its first character, is kept whole in front of the digits.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return info.path() + QLatin1Char('/') + (dot > 0 ? name.left(dot) : name) + NewGUIDHex() + QStringLiteral(".exe");
}

// A browser for the news of an update: it loads nothing (no pictures, no style sheets, nothing
// remote or local) and runs nothing; links open only when clicked, and only web pages.
class TNewsBrowser final : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  // The document asks the browser for each picture and style sheet through this call, so an empty
  // answer here covers them all. setHtml does not need it for the text itself.
  QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

}  // namespace

// One download of the window, shared with its background task: the task reports into it and the
// window reads it on a timer, so the task never touches the window, which may be gone.
class TUpdateDownload final : public IBindStatusCallback {
 public:
  explicit TUpdateDownload(QString AFileName) : FFileName(std::move(AFileName)) {}

  // The lambda holds its own shared pointer, so the object lives until Execute returns even when
  // the window has dropped its reference or is gone.
  static void Run(const std::shared_ptr<TUpdateDownload>& ASelf, const QString& AURL, const QString& ASha256) {
    TRunBackgroundTask::Create([ASelf, AURL, ASha256](TRunBackgroundTask*) { ASelf->Execute(AURL, ASha256); });
  }

  HRESULT OnProgress(uint64_t AProgress, uint64_t AProgressMax, uint32_t, const QString& AStatusText) override {
    if (FCancel.load() || AppState::Terminating()) return E_ABORT;
    // 150 of 600 bytes gives "25 %". A maximum of 0 means the size is unknown; the status text
    // then stands in and nothing is divided by zero.
    const QString text = AProgressMax != 0 ? QString::number(AProgress * 100 / AProgressMax) + QStringLiteral(" %")
                                           : AStatusText;
    std::lock_guard guard(FLock);
    FProgressText = text;
    return S_OK;
  }

  // Ends the download at its next report; a file already downloaded is removed.
  void Cancel() {
    // The lock settles who removes the file. If Execute has already set FFinished, it is removed
    // here; otherwise Execute finds FCancel set in its last block and removes it there.
    std::lock_guard guard(FLock);
    FCancel = true;
    if (FFinished) QFile::remove(FFileName);
  }

  // A copy made under the lock, so the three values belong to the same moment and the window can
  // use the text without holding the lock.
  struct TState {
    QString ProgressText;
    bool Finished = false;
    bool Succeeded = false;
  };
  TState State() {
    std::lock_guard guard(FLock);
    return {FProgressText, FFinished, FSucceeded};
  }

 private:
  // Runs on the background task. Failures are caught here so that the last block is still reached:
  // without FFinished the window would poll on and FChecking would keep it from closing. An EAbort
  // ends the download without a line in the log.
  void Execute(const QString& AURL, const QString& ASha256) {
    bool succeeded = false;
    try {
      URLDownloadToFile(AURL, FFileName, this);
      CheckSha256(AURL, ASha256);
      succeeded = true;
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
      const auto* own = dynamic_cast<const Exception*>(&e);
      GetInMemoryLog()->Write(QStringLiteral("Update download failed: %s"), {own ? own->Message() : QString::fromUtf8(e.what())});
    }
    std::lock_guard guard(FLock);
    // A cancel that came after the last progress report is honoured here: the complete file goes
    // and the result turns into a failure.
    if (FCancel) {
      QFile::remove(FFileName);
      succeeded = false;
    }
    FFinished = true;
    FSucceeded = succeeded;
  }

  void CheckSha256(const QString& AURL, const QString& ASha256) {
    // An empty checksum skips the comparison; the feed's own download passes none.
    if (ASha256.isEmpty()) return;
    QFile file(FFileName);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the open file to its end and returns false when that fails, so a read error is
    // reported as such and not as a wrong checksum.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
      throw EReadError(Format(QStringLiteral("Cannot read file %s: %s"), {FFileName, file.errorString()}));
    // toHex writes lower case digits, while the feed may use upper case.
    if (QString::fromLatin1(hash.result().toHex()).compare(ASha256, Qt::CaseInsensitive) == 0) return;
    // Closed first, because Windows does not delete an open file. The exception then leaves
    // succeeded false in Execute, so InstallerDownloaded moves nothing.
    file.close();
    QFile::remove(FFileName);
    throw ECheckError(Format(QStringLiteral("The download of %s does not have the SHA-256 checksum the update information names"),
                             {AURL}));
  }

  const QString FFileName;
  // Atomic because OnProgress reads it without the lock.
  std::atomic<bool> FCancel{false};
  // Guards the three fields below, and makes setting FCancel and testing FFinished a single step
  // in Cancel.
  std::mutex FLock;
  QString FProgressText;
  bool FFinished = false;
  bool FSucceeded = false;
};

TfmCheckForUpdates::TfmCheckForUpdates(QWidget* AOwner) : QWidget(AOwner, Qt::Tool | Qt::WindowStaysOnTopHint) {
  // An accepted close deletes the window; one that closeEvent ignores leaves it alive.
  setAttribute(Qt::WA_DeleteOnClose);
  BuildForm();
  TranslateForm(*this);
}

TfmCheckForUpdates::~TfmCheckForUpdates() {
  // Null when no download runs or PollDownload has already taken the result; then there is nothing
  // to cancel.
  if (FDownload) FDownload->Cancel();
}

void TfmCheckForUpdates::BuildForm() {
  setObjectName(QStringLiteral("fmCheckForUpdates"));
  setWindowTitle(QStringLiteral("Checking for updates ..."));
  auto* layout = new QVBoxLayout(this);
  FlabInfo = new QLabel(QStringLiteral("Starting ..."), this);
  FlabInfo->setObjectName(QStringLiteral("labInfo"));
  FlabInfo->setAlignment(Qt::AlignCenter);
  FlabInfo->setWordWrap(true);
  layout->addWidget(FlabInfo, 1);
  FWebBrowserInfo = new TNewsBrowser(this);
  FWebBrowserInfo->setObjectName(QStringLiteral("WebBrowserInfo"));
  // The browser must not navigate by itself; a click still emits anchorClicked, and OpenLink
  // decides what is opened.
  FWebBrowserInfo->setOpenLinks(false);
  FWebBrowserInfo->setOpenExternalLinks(false);
  FWebBrowserInfo->hide();
  connect(FWebBrowserInfo, &QTextBrowser::anchorClicked, this, Guard([this](const QUrl& url) { OpenLink(url); }));
  layout->addWidget(FWebBrowserInfo, 1);

  auto* links = new QHBoxLayout;
  const auto addLink = [&](const char* name, const char* text) {
    auto* link = new TActionLink(QString::fromLatin1(name), QString::fromLatin1(text), this);
    links->addWidget(link);
    return link;
  };
  FlabVisitSite = addLink("labVisitSite", "Navigate to the site");
  FlabDownloadUpdate = addLink("labDownloadUpdate", "Download update");
  FlabInstallNow = addLink("labInstallNow", "Install now");
  FlabInstallLater = addLink("labInstallLater", "Install later");
  links->addStretch(1);
  FlabCancel = addLink("labCancel", "Cancel");
  layout->addLayout(links);
  // Both read their address from FXML, so they stay disabled until UpdateInfoDownloaded has loaded
  // a feed with a newer version.
  FlabVisitSite->setEnabled(false);
  FlabDownloadUpdate->setEnabled(false);
  FlabInstallNow->hide();
  FlabInstallLater->hide();
  connect(FlabVisitSite, &TActionLink::Clicked, this,
          Guard([this] { OpenLink(QUrl(GetItemValue(QStringLiteral("link"), false, QStringLiteral("https://www.tarnwell.com/")))); }));
  connect(FlabDownloadUpdate, &TActionLink::Clicked, this, Guard([this] {
            const QString url = GetItemValue(QStringLiteral("downloadURL"), false, QString());
            // A feed without a download address makes the click do nothing.
            if (!url.isEmpty()) DownloadAndInstallUpdate(url);
          }));
  connect(FlabInstallNow, &TActionLink::Clicked, this, Guard([this] { InstallNow(); }));
  connect(FlabInstallLater, &TActionLink::Clicked, this, Guard([this] { InstallLater(); }));
  connect(FlabCancel, &TActionLink::Clicked, this, Guard([this] {
            FTimerCountdown->stop();
            FTimerCountdownNoUpdates->stop();
            close();
          }));

  FTimerCountdown = new QTimer(this);
  FTimerCountdown->setObjectName(QStringLiteral("TimerCountdown"));
  connect(FTimerCountdown, &QTimer::timeout, this, Guard([this] {
            // Start sets 2: the first tick shows 1, the second shows 0 and begins the check.
            FlabInfo->setText(QString::number(--FCountdownSecs));
            if (FCountdownSecs > 0) return;
            FTimerCountdown->stop();
            DownloadUpdateInfo();
          }));
  FTimerCountdownNoUpdates = new QTimer(this);
  FTimerCountdownNoUpdates->setObjectName(QStringLiteral("TimerCountdownNoUpdates"));
  connect(FTimerCountdownNoUpdates, &QTimer::timeout, this, Guard([this] {
            // From 5, the fifth tick closes the window, which leaves time to read that there are
            // no updates.
            if (--FCountdownNoUpdatesSecs > 0) return;
            FTimerCountdownNoUpdates->stop();
            close();
          }));
  SetTimerInterval(1000);
  FTimerDownload = new QTimer(this);
  FTimerDownload->setInterval(50);
  connect(FTimerDownload, &QTimer::timeout, this, Guard([this] { PollDownload(); }));

  // Set before SetShortSize, which computes the size and position from them.
  FMinWidth = 380;
  FMinHeight = 110;
  SetShortSize();
}

void TfmCheckForUpdates::SetTimerInterval(int AMs) {
  FTimerCountdown->setInterval(AMs);
  FTimerCountdownNoUpdates->setInterval(AMs);
}

// Replaces the title set in BuildForm, since this text has a %s that takes the program's name.
void TfmCheckForUpdates::AfterTranslation() {
  setWindowTitle(Format(Translated("UCheckForUpdatesFM_Caption", "%s is checking for updates ..."),
                        {QApplication::applicationDisplayName()}));
}

void TfmCheckForUpdates::Start() {
  // Once the program is ending, no new countdown may begin.
  if (AppState::Terminating()) throw EAbort(QStringLiteral("Application terminated"));
  FCountdownSecs = 2;
  FCountdownNoUpdatesSecs = 5;
  FTimerCountdown->start();
  FWebBrowserInfo->clear();
  FWebBrowserInfo->hide();
  FlabInfo->show();
}

void TfmCheckForUpdates::DownloadUpdateInfo() {
  FlabInfo->setText(Translated("UCheckForUpdatesFM_CheckVersion", "Checking for new version ..."));
  FStarted = true;
  // The callback runs later, from PollDownload, not within this call.
  StartDownload(FURLToCheck, QString(), [this](bool ASucceeded) { UpdateInfoDownloaded(ASucceeded); });
}

void TfmCheckForUpdates::StartDownload(const QString& AURL, const QString& ASha256, std::function<void(bool)> AFinished) {
  // A new name for each download keeps a cancelled task, which may still write or remove its own
  // file, away from the file of the next one.
  FTempFileName = GetTempFolder() + QStringLiteral("Update") + NewGUIDHex() + QStringLiteral(".tmp");
  FChecking = true;
  FDownload = std::make_shared<TUpdateDownload>(FTempFileName);
  FDownloadFinished = std::move(AFinished);
  TUpdateDownload::Run(FDownload, AURL, ASha256);
  FTimerDownload->start();
}

void TfmCheckForUpdates::PollDownload() {
  const TUpdateDownload::TState state = FDownload->State();
  if (!state.ProgressText.isEmpty()) FlabInfo->setText(state.ProgressText);
  if (!state.Finished) return;
  FTimerDownload->stop();
  // Dropped before the callback runs: from here on a close or the destructor no longer calls
  // Cancel, which would remove the finished file.
  FDownload.reset();
  // The member is emptied before the call, so a callback that starts another download can store
  // its own callback without having it cleared afterwards.
  std::exchange(FDownloadFinished, nullptr)(state.Succeeded);
}

void TfmCheckForUpdates::UpdateInfoDownloaded(bool ASucceeded) {
  // A failed or cancelled download and an unreadable feed leave this true, so the window closes
  // without a message. That is also how a window hidden by closeEvent finally goes.
  bool closeAtEnd = true;
  // Success alone is not enough: if the user closed the window between the end of the download and
  // this poll, Cancel has removed the file while the state still says succeeded.
  if (ASucceeded && QFile::exists(FTempFileName) && FXML.load_file(QFile::encodeName(FTempFileName).constData())) {
    if (CompareVersionInfo()) {
      closeAtEnd = false;
      FlabDownloadUpdate->setEnabled(true);
      FlabVisitSite->setEnabled(true);
      // A check may run with the window hidden; only a newer version brings it up.
      if (!isVisible()) show();
      ShowUpdateInfo();
    } else {
      // A hidden window has no reader for the message and closes at once; a visible one waits for
      // the countdown.
      closeAtEnd = !isVisible();
      SayNoUpdates();
      FTimerCountdownNoUpdates->start();
    }
  }
  Finish(closeAtEnd);
}

void TfmCheckForUpdates::Finish(bool ACloseAtEnd) {
  // An installer already moved to its folder is no longer under this name; otherwise the leftover
  // goes here.
  QFile::remove(FTempFileName);
  // Cleared before the close is handled, or closeEvent would ignore it and only hide the window.
  // The close is queued, so the callback and PollDownload return first.
  FChecking = false;
  if (ACloseAtEnd) QMetaObject::invokeMethod(this, Guard([this] { close(); }), Qt::QueuedConnection);
}

bool TfmCheckForUpdates::CompareVersionInfo() {
  // The comparison is strict, so an equal version is not offered. A feed without a version counts
  // as 0.0.0.
  return VersionNumber(FCurrentVersion) < VersionNumber(GetItemValue(QStringLiteral("version"), false, QStringLiteral("0.0.0")));
}

QString TfmCheckForUpdates::GetItemValue(const QString& AItemName, bool AReturnFullXml, const QString& ADefault) {
  // The channel's language is itself a translatable text, so a language file chooses which channel
  // is read.
  return GetFeedItemValue(FXML, Translated("UCheckForUpdatesFM_ChannelLanguage", "en-gb"), AItemName, AReturnFullXml,
                          ADefault);
}

void TfmCheckForUpdates::ShowUpdateInfo() {
  // The title is plain text and escaped, so a "<" or "&" in it shows as written. The description
  // is fetched with its markup and goes into the page as HTML.
  const QString title = GetItemValue(QStringLiteral("title"), false, QString()).toHtmlEscaped();
  const QString description = GetItemValue(QStringLiteral("description"), true, QString());
  SetLongSize();
  FlabInfo->hide();
  FWebBrowserInfo->setHtml(QStringLiteral("<html><head><title>") + title + QStringLiteral("</title></head><body>") +
                           Format(QStringLiteral("<p align=\"center\">%s</p><p align=\"left\">%s</p>"), {title, description}) +
                           QStringLiteral("</body></html>"));
  FWebBrowserInfo->show();
  raise();
  activateWindow();
}

void TfmCheckForUpdates::SayNoUpdates() {
  FlabInfo->setText(Translated("UCheckForUpdatesFM_NoUpdatesAvailable", "No updates available"));
  SetShortSize();
}

void TfmCheckForUpdates::DownloadAndInstallUpdate(const QString& AURL) {
  // A second click would replace the object, file name and callback of the download in progress.
  FlabDownloadUpdate->setEnabled(false);
  SetShortSize();
  FWebBrowserInfo->hide();
  FlabInfo->show();
  const QString root = FDownloadsFolder.isEmpty() ? GetSpecialFolderPath(CSIDL_COMMON_DOCUMENTS) : FDownloadsFolder;
  // The folder is fixed when the download starts, so one that runs past midnight still lands in
  // the folder of its first day.
  FFileDir = root + QStringLiteral("/Tarnwell updates/") + FormatDateTime(QStringLiteral("yymmdd"), Clock().Now());
  // Trimmed because the feed may put blanks or line breaks around the digits. The lambda copies
  // AURL, as it runs long after this call has returned.
  StartDownload(AURL, GetItemValue(QStringLiteral("sha256"), false, QString()).trimmed(),
                [this, AURL](bool ASucceeded) { InstallerDownloaded(AURL, ASucceeded); });
}

void TfmCheckForUpdates::InstallerDownloaded(const QString& AURL, bool ASucceeded) {
  bool closeAtEnd = true;
  if (ASucceeded && QFile::exists(FTempFileName)) {
    FFileName = InstallerFileName(AURL);
    FFullFileName = FFileDir + QLatin1Char('/') + FFileName;
    // Each step runs only if the one before succeeded. An older file must go aside first, because
    // QFile::rename does not overwrite, and a second download into the same folder would fail. If
    // the temporary folder is on another file system, rename copies the file and removes the
    // source.
    bool moved = QDir().mkpath(FFileDir);
    if (moved && QFileInfo::exists(FFullFileName)) moved = QFile::rename(FFullFileName, AsideName(FFullFileName));
    if (moved) moved = QFile::rename(FTempFileName, FFullFileName);
    if (moved) {
      FlabVisitSite->hide();
      FlabDownloadUpdate->hide();
      FlabInstallNow->show();
      FlabInstallLater->show();
      // Brings the news back in place of the progress text, from the feed still held in FXML.
      ShowUpdateInfo();
      closeAtEnd = false;
    } else {
      GetInMemoryLog()->Write(QStringLiteral("The update could not be moved to %s"), {FFullFileName});
    }
  }
  Finish(closeAtEnd);
}

void TfmCheckForUpdates::InstallNow() {
  // The desktop's program for the package installs it, asking for rights itself when it needs
  // them; a critical update is handled the same way.
  DesktopLauncher().Open(QUrl::fromLocalFile(FFullFileName));
  DesktopLauncher().Open(QUrl::fromLocalFile(FFileDir));
  EndProgram();
}

void TfmCheckForUpdates::InstallLater() {
  DesktopLauncher().Open(QUrl::fromLocalFile(FFileDir));
  EndProgram();
}

// Queued, so the click's handler returns before the main window begins to close. Without a main
// window nothing happens.
void TfmCheckForUpdates::EndProgram() {
  // Through the main window's close, which ends the program once a running synchronisation stopped.
  if (QWidget* main = AppState::MainForm()) QMetaObject::invokeMethod(main, &QWidget::close, Qt::QueuedConnection);
}

void TfmCheckForUpdates::OpenLink(const QUrl& AUrl) {
  // The address comes from the feed; one that is not a web address is dropped without a message.
  if (IsWebAddress(AUrl)) DesktopLauncher().Open(AUrl);
}

// Puts the window at the right edge, half its height below the top. On a free area of 1920 pixels
// starting at 0, the 380 by 110 window goes to 1540, 55. The resize comes first because the
// position uses the new size.
void TfmCheckForUpdates::SetShortSize() {
  resize(FMinWidth, FMinHeight);
  const QRect area = screen()->availableGeometry();
  move(area.x() + area.width() - width(), area.y() + height() / 2);
}

// Twice the width and four times the height, centred: 760 by 440 on a free area of 1920 by 1040
// goes to 580, 300.
void TfmCheckForUpdates::SetLongSize() {
  resize(FMinWidth * 2, FMinHeight * 4);
  const QRect area = screen()->availableGeometry();
  move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void TfmCheckForUpdates::closeEvent(QCloseEvent* event) {
  // The poll timer keeps running in the hidden window. It sees the cancelled task finish, its
  // callback calls Finish, and the close queued there is accepted and deletes the window.
  if (FDownload) FDownload->Cancel();
  // A running download ends first: the window only hides, and closes once it has ended.
  if (FChecking) {
    hide();
    event->ignore();
    return;
  }
  event->accept();
}
