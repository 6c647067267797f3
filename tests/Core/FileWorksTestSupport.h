#pragma once
// Fixtures of the file-operation and history tests: a project with real settings, file
// operations and history over two panels in RAM, seen through the fault-injecting file system;
// file helpers; and a reader of action logs that shares nothing with the program's own.

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "Core/UORVBasicHistory.h"
#include "Core/UORVBasicProjectWorks.h"
#include "Core/UCompareState.h"
#include "Core/UProjectSettings.h"
#include "tests/Core/FaultFileSystem.h"

// The fault file system "fault://" over the RAM file system's root folder, registered with the
// manager on first use. Tests work in folders of their own below it.
TFaultFileSystem& FaultFileSystem();
// The fault file system "diskfault://" over a folder on the disk that lives as long as the process,
// registered with the manager on first use.
TFaultFileSystem& DiskFaultFileSystem();
// A new empty folder of DiskFaultFileSystem (its full name there).
QString NewDiskFaultTestFolder();

// A project for the file operations alone: real settings, file operations and history, and a
// tree only when a test sets Root. Scans and applies are not offered.
class TTestProject final : public TSkipRefObject, public virtual IORVProject {
 public:
  TTestProject();

  void New() override { throw ENotImplemented(); }
  void Load() override { throw ENotImplemented(); }
  void Save() override { throw ENotImplemented(); }
  void Delete() override { throw ENotImplemented(); }
  IORVProjectSettings& GetSettings() override { return Settings; }
  IORVCompareState* GetRootState() override { return Root.get(); }
  bool GetScanComplete() const override { return false; }
  void ClearScan() override {}
  void ScanFolders(IORVOnFindDifferentFiles*) override { throw ENotImplemented(); }
  TRunSummary ApplyChanges(bool, IORVOnFilesSynchronize*) override { throw ENotImplemented(); }
  IORVProjectFileWorks* GetProjectWorks() const override { return Works.get(); }
  IORVHistory* GetHistory() const override { return History.get(); }

  TCustomProjectSettings Settings;
  std::unique_ptr<TORVBasicProjectWorks> Works;
  std::unique_ptr<TORVBasicHistory> History;
  std::unique_ptr<TCompareState> Root;
  // The pauses the copy retries asked for, in milliseconds.
  std::vector<int> Pauses;
};

// A fresh test folder below fault:// with the panels "L" and "R", their backup folders "BL" and
// "BR" and the tracking folder "Track"; the project has backups (incremental) on both sides and
// tracks its runs with deletions; its history's clock stands at Now. The fault file system's
// rules are dropped when it is made and when it goes; when it goes, every log in "Track" is read.
class TTestPanels {
 public:
  TTestPanels();
  // The same below base, a folder of fileSystem; faults: the fault file system that serves it, or
  // null when faults cannot be added.
  TTestPanels(ICommonFileSystem& fileSystem, const QString& base, TFaultFileSystem* faults);
  ~TTestPanels();
  TTestPanels(const TTestPanels&) = delete;
  TTestPanels& operator=(const TTestPanels&) = delete;

  // The folder at a path below the test folder ("R/sub"), made with its parents when missing.
  std::shared_ptr<ICommonFolderFSItem> Folder(const QString& path);
  // The item at a path below the test folder, or null.
  ICommonFSItemPtr Item(const QString& path);
  std::shared_ptr<ICommonFileFSItem> File(const QString& path);
  // Writes a file (its folders made) with that content and modification time.
  std::shared_ptr<ICommonFileFSItem> MakeFile(const QString& path, const QByteArray& content, DateTime time);
  // The content of the file at a path; a missing file is a test failure.
  QByteArray Content(const QString& path);
  // Every path below a folder of the test folder, "sub/", "sub/f", in listing order.
  QStringList Tree(const QString& path = QString());
  // The bytes of the run's log file in Track (the only one there), or empty when there is none.
  QByteArray LogBytes();
  QString FullName(const QString& path) const { return FBase + QLatin1Char('/') + path; }
  // Adds a rule for calls on the items at or below path (below the test folder).
  void AddFault(TFaultKind kind, const QString& path, int call = 1, int count = 1, int error = EIO);

  TTestProject Project;
  TORVBasicProjectWorks& Works;
  TORVBasicHistory& History;
  DateTime Now;

 private:
  ICommonFileSystem& FFileSystem;
  TFaultFileSystem* FFaults;
  QString FBase;
};

class TFileWorksTest : public ::testing::Test, public TTestPanels {};

// A folder on the disk made before the panels in it and removed after them.
struct TDiskFolder {
  TempFolder Disk;
};

// An action log as an XML reader sees it.
struct TLogAction {
  QString Name, ApplyTo, ItemFolder, ItemName, ItemDateTimeGMT, HistoryFolder, HistoryName;
  bool operator==(const TLogAction&) const = default;
};
struct TActionLog {
  QString GMTDateTime, ComputerID, LeftRoot, RightRoot, LeftRootId, RightRootId;
  std::vector<TLogAction> Actions;
};
// Reads log bytes with pugixml alone; a log that is not well-formed is a test failure.
TActionLog ReadActionLog(const QByteArray& bytes);
// The bytes of a log that a failure cut short, up to its last whole line, with the end tag added;
// a whole log as it is.
QByteArray WithEndTag(const QByteArray& bytes);
void PrintTo(const TLogAction& action, std::ostream* os);

// size bytes of a pattern that differs with seed.
QByteArray Pattern(int size, char seed);
