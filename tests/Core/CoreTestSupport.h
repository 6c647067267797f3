#pragma once
// Fixtures shared by the tests of the synchronisation core.

#include <QByteArray>
#include <QString>

#include "tests/support/TestSupport.h"

// Points the per-user application-data folder at a fresh temporary folder while it lives.
class TUserAppDataFolder {
 public:
  TUserAppDataFolder();
  ~TUserAppDataFolder();
  TUserAppDataFolder(const TUserAppDataFolder&) = delete;
  TUserAppDataFolder& operator=(const TUserAppDataFolder&) = delete;

  QString Path() const { return FFolder.Path(); }
  // Where the project files live, with a trailing "/".
  QString ProjectsFolder() const { return FFolder.Path() + QStringLiteral("/Tarnwell/Orvane/Projects/"); }
  // Writes a project file into the projects folder, making the folder when needed.
  void WriteProjectFile(const QString& name, const QByteArray& text) const;

 private:
  TempFolder FFolder;
  bool FHadOld;
  QByteArray FOld;
};

// The text of a file of tests/Core/data.
QByteArray ReadTestData(const QString& name);
