/*
 * Decides whether an update check is due, records its day and opens the window that carries the
 * check out. Automatic and forced requests take one path: AutoCheckForUpdates supplies the file
 * name, CheckForUpdates the program's version, and RunUpdateCheck lets UpdateCheckDue decide on a
 * background task before it creates the window. The day passes through whichever folder
 * UpdateInfoFolder returns at the time of the call, so another folder has to be installed before
 * the check begins.
 */
#include "app/UpdateTools.h"

#include <QCoreApplication>
#include <atomic>
#include <cmath>
#include <memory>

#include "app/UCheckForUpdatesFM.h"
#include "common/CommonUserFolderClient.h"
#include "common/LangTools.h"
#include "common/OptionsTools.h"
#include "common/WinTools.h"
#include "common/forms/AppState.h"
#include "common/forms/BusyWork.h"
#include "common/forms/Clock.h"
#include "common/forms/UMessageDialogFM.h"

namespace {

const QString kLastCheck = QStringLiteral("Update/LastCheckDateTime");

IUpdateInfoFolder* gInstalledFolder = nullptr;

}  // namespace

// The service-backed folder is built on the first call, even while another one is installed, and
// lasts until the program ends.
IUpdateInfoFolder& UpdateInfoFolder() {
  static TCommonUpdateInfoFolder common;
  return gInstalledFolder ? *gInstalledFolder : common;
}

void SetUpdateInfoFolder(IUpdateInfoFolder* AFolder) { gInstalledFolder = AFolder; }

bool TCommonUpdateInfoFolder::FileExists(const QString& ARelativePath) {
  return CommonUserFolderClient().FileExists(ARelativePath);
}

QByteArray TCommonUpdateInfoFolder::LoadFile(const QString& ARelativePath) {
  TMemoryStream stream;
  CommonUserFolderClient().LoadStreamFromFile(stream, ARelativePath);
  return stream.Data();
}

bool TCommonUpdateInfoFolder::Reachable() {
  return IsCommonUserFolderServiceRunning();
}

void TCommonUpdateInfoFolder::SaveFile(const QString& ARelativePath, const QByteArray& AContent) {
  TMemoryStream stream;
  stream.Write(AContent.constData(), AContent.size());
  // Writing leaves the position at the end of the stream, so it is moved back for the reader.
  stream.SetPosition(0);
  CommonUserFolderClient().SaveStreamToFile(stream, ARelativePath, true);
}

bool UpdateCheckDue(bool AForce, const QString& ARelativePath, IUpdateInfoFolder& AFolder, DateTime ANow) {
  TINIOptions store;
  store.SetFileName(ARelativePath);
  // SaveFile below replaces the whole file, so the present content is loaded first to keep its
  // other entries.
  if (AFolder.FileExists(ARelativePath)) {
    TMemoryStream stream;
    const QByteArray content = AFolder.LoadFile(ARelativePath);
    stream.Write(content.constData(), content.size());
    stream.SetPosition(0);
    store.LoadFromStream(stream);
  }
  const int64_t last = store.GetAsIntegerDef(kLastCheck, 0);
  // The distance counts in both directions: a stored day far in the future, left by a wrong clock,
  // does not block checks until that day comes.
  const double wholeDays = std::floor(std::fabs(ANow - double(last)));
  // With 100 stored, 114.9 gives 14 whole days and no check, while 115.0 gives 15 and a check.
  if (!AForce && last != 0 && wholeDays <= 14) return false;
  // Noted before the check runs: a failed automatic check is not tried again for 14 days.
  store.SetValue(kLastCheck, qint64(std::llround(ANow)));
  TMemoryStream stream;
  store.SaveToStream(stream);
  // A forced run is stored too, which also puts off the next automatic one.
  AFolder.SaveFile(ARelativePath, stream.Data());
  // The first automatic run only notes the day.
  return AForce || last != 0;
}

void RunUpdateCheck(bool AForce, const QString& AURL, const QString& ARelativePath, const QString& AVersion,
                    IUpdateInfoFolder& AFolder) {
  if (AFolder.Reachable()) {
    // The service's calls run on a background task: a slow service leaves the windows answering.
    const auto due = std::make_shared<std::atomic<bool>>(false);
    const DateTime now = Clock().Now();
    // Cancel can leave this function while the task still runs, so the task shares ownership of
    // the result and holds copies of the values. AFolder is held by reference and must outlive the
    // task.
    RunBusy(AppState::MainForm(),
            TranslateString(QStringLiteral("UpdateTools_Checking"), QStringLiteral("Checking for updates ...")),
            [due, AForce, ARelativePath, &AFolder, now] { *due = UpdateCheckDue(AForce, ARelativePath, AFolder, now); });
    if (!*due) return;
  } else {
    if (!AForce) return;
    // Said at once instead of waited for; the check itself needs no service.
    ShowMessageDialog(AppState::MainForm(), mtInformation, {mbOK},
                      TranslateString(QStringLiteral("UpdateTools_ServiceNotRunning"),
                                      QStringLiteral("The Hallward service is not running, so the day of this check "
                                                     "is not kept.")),
                      QString(), QString());
  }
  // The address and version are handed over before Start, so the check has both when it begins.
  auto* form = new TfmCheckForUpdates(AppState::MainForm());
  form->SetURLToCheck(AURL);
  form->SetCurrentVersion(AVersion);
  if (AForce) form->show();
  form->Start();
}

void CheckForUpdates(bool AForce, const QString& AURL, const QString& ARelativePath) {
  RunUpdateCheck(AForce, AURL, ARelativePath, GetFileVersionShort(QCoreApplication::applicationFilePath()),
                 UpdateInfoFolder());
}

void AutoCheckForUpdates(bool AForce, const QString& AURL) {
  // RunUpdateCheck tests this again, because forced calls and direct calls of CheckForUpdates do
  // not stop here.
  if (!AForce && !UpdateInfoFolder().Reachable()) return;
  CheckForUpdates(AForce, AURL, QStringLiteral("OrvaneCorva\\UpdateInfo.xml"));
}

QString UpdateFeedAddress(ICommonOptions& AUserSettings) {
  return AUserSettings.GetAsWideStringDef(
      QStringLiteral("Update/Address"),
      TranslateString(QStringLiteral("UOrvaneMainFM_TarnwellUpdate"),
                      QStringLiteral("https://www.tarnwell.com/UpdateInfo/OrvaneCorvaUpdate.xml")));
}
