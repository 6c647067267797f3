#pragma once
// The main window's tests: a project on disk, a program folder of their own, the project list
// answered by the test, and a common folder in memory that the update check finds unreachable
// unless a test says otherwise.

#include "tests/support/GuiTest.h"

#include <map>

#include "app/UOrvaneMainFM.h"
#include "app/UpdateTools.h"
#include "common/WideTools.h"
#include "common/forms/AppState.h"
#include "tests/ProjectForms/Corva/DiskProjectFixture.h"

class TMemoryUpdateInfoFolder final : public IUpdateInfoFolder {
 public:
  bool FileExists(const QString& ARelativePath) override { return Files.count(ARelativePath) != 0; }
  QByteArray LoadFile(const QString& ARelativePath) override { return Files.at(ARelativePath); }
  void SaveFile(const QString& ARelativePath, const QByteArray& AContent) override { Files[ARelativePath] = AContent; }
  bool Reachable() override { return IsReachable; }

  std::map<QString, QByteArray> Files;
  bool IsReachable = false;
};

class MainWindow : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    qputenv("ORV_PROGRAM_FOLDER", FDataFolder.Path().toUtf8());
    SetProgramArguments(QStringList{QStringLiteral("OrvaneCorva")});
    SetUpdateInfoFolder(&FUpdateFolder);
    TfmOrvane::SetShowSelectProject([this](TfmSelectProject& list) {
      ++FProjectChoices;
      return FAnswerProjectList ? FAnswerProjectList(list) : int(mrCancel);
    });
  }
  void TearDown() override {
    TfmOrvane::SetShowSelectProject(nullptr);
    SetUpdateInfoFolder(nullptr);
    AppState::SetTerminating(false);
    qunsetenv("ORV_PROGRAM_FOLDER");
    GuiTest::TearDown();
  }

  QString SettingsText() const { return QString::fromUtf8(ReadFileBytes(TfmOrvane::UserSettingsFileName())); }

  TDiskProjectFixture FFixture;
  TempFolder FDataFolder;
  TMemoryUpdateInfoFolder FUpdateFolder;
  int FProjectChoices = 0;
  // How the project list is answered; cancelled when empty.
  std::function<int(TfmSelectProject&)> FAnswerProjectList;
};
