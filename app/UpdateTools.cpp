#include "app/UpdateTools.h"

#include <QCoreApplication>
#include <cmath>

#include "app/UCheckForUpdatesFM.h"
#include "common/CommonUserFolderClient.h"
#include "common/LangTools.h"
#include "common/OptionsTools.h"
#include "common/WinTools.h"
#include "common/forms/AppState.h"
#include "common/forms/Clock.h"

namespace {

const QString kLastCheck = QStringLiteral("Update/LastCheckDateTime");

IUpdateInfoFolder* gInstalledFolder = nullptr;

}  // namespace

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
  stream.SetPosition(0);
  CommonUserFolderClient().SaveStreamToFile(stream, ARelativePath, true);
}

bool UpdateCheckDue(bool AForce, const QString& ARelativePath, IUpdateInfoFolder& AFolder, DateTime ANow) {
  TINIOptions store;
  store.SetFileName(ARelativePath);
  if (AFolder.FileExists(ARelativePath)) {
    TMemoryStream stream;
    const QByteArray content = AFolder.LoadFile(ARelativePath);
    stream.Write(content.constData(), content.size());
    stream.SetPosition(0);
    store.LoadFromStream(stream);
  }
  const int64_t last = store.GetAsIntegerDef(kLastCheck, 0);
  const double wholeDays = std::floor(std::fabs(ANow - double(last)));
  if (!AForce && last != 0 && wholeDays <= 14) return false;
  // Noted before the check runs: a failed automatic check is not tried again for 14 days.
  store.SetValue(kLastCheck, qint64(std::llround(ANow)));
  TMemoryStream stream;
  store.SaveToStream(stream);
  AFolder.SaveFile(ARelativePath, stream.Data());
  // The first automatic run only notes the day.
  return AForce || last != 0;
}

void RunUpdateCheck(bool AForce, const QString& AURL, const QString& ARelativePath, const QString& AVersion,
                    IUpdateInfoFolder& AFolder) {
  if (!UpdateCheckDue(AForce, ARelativePath, AFolder, Clock().Now())) return;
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
  if (!AForce && !UpdateInfoFolder().Reachable()) return;
  CheckForUpdates(AForce, AURL, QStringLiteral("OrvaneCorva\\UpdateInfo.xml"));
}

QString UpdateFeedAddress(ICommonOptions& AUserSettings) {
  return AUserSettings.GetAsWideStringDef(
      QStringLiteral("Update/Address"),
      TranslateString(QStringLiteral("UOrvaneMainFM_TarnwellUpdate"),
                      QStringLiteral("https://www.tarnwell.com/UpdateInfo/OrvaneCorvaUpdate.xml")));
}
