#pragma once
// The harness of the apply and scenario tests: folder trees written from a text fixture and
// dumped back in the same form, a dump of a comparison tree, and callbacks that record what a run
// reports and can cancel or act in the middle of it.

#include "tests/support/TestSupport.h"

#include <QString>
#include <QStringList>
#include <functional>

#include "Core/UCompareState.h"
#include "Core/UCustomProject.h"
#include "common/Exceptions.h"
#include "tests/Core/FileWorksTestSupport.h"

// The time fixture times count from: 2024-01-01 00:00:00 GMT.
extern const DateTime kFixtureTime;
// kFixtureTime plus seconds.
DateTime FixtureTime(double seconds);

// Fixture text, one item a line, paths below the test folder of panels:
//   "L/docs/"                      a folder
//   "L/docs/ @-60"                 a folder modified 60 s before kFixtureTime
//   "L/docs/a.txt = alpha @3600"   a file with that content, modified 3600 s after kFixtureTime
// The content may be empty ("L/e = @0"); blank lines are skipped; missing folders are made.
// Folders take their times once every item is written.
void WriteFixture(TTestPanels& panels, const QString& text);
// Removes the item at path (below the test folder) with everything in it; a failure fails the test.
void RemoveItem(TTestPanels& panels, const QString& path);
// The items below the folder at path (below the test folder) in fixture form, paths relative to
// that folder, one a line, each folder's items sorted by name. Contents above 64 bytes are shown as
// "#<size>:<first 8 hex digits of their SHA-1>".
QString DumpFolder(TTestPanels& panels, const QString& path);

// "<operation> <item folder>/<item name>" for each line of an action log, in order.
QStringList LoggedOperations(const QByteArray& logBytes);

void PrintTo(const TRunSummary& summary, std::ostream* os);

// One line per node in walk order: its path ("." for the root), the kinds the scan saw on both
// sides (F file, D folder, - none), the result, the action, and " | " with the error when it has
// one; for example "docs/a.txt F- LeftIsNewer LeftToRight".
QString DumpTree(const TCompareState* root);

// Records the calls of an apply run, one line each: "Begin", "CountStarted", "CountFinished 4",
// "Folder 0/4 <left name>|<right name>", "File 1/4 ...", "Succeeded", "Failed", "End". Full names
// are recorded without Base.
class TRecordingSyncCallback final : public TSkipRefObject, public IORVOnFilesSynchronize {
 public:
  void OnBegin() override { Events << QStringLiteral("Begin"); }
  void OnEnd() override { Events << QStringLiteral("End"); }
  void OnFailed() override { Events << QStringLiteral("Failed"); }
  void OnSucceeded() override { Events << QStringLiteral("Succeeded"); }
  void OnCountStarted() override { Events << QStringLiteral("CountStarted"); }
  void OnCountFinished(int32_t count) override;
  void OnFolderProgress(int32_t position, int32_t total, const QString& leftFullName,
                        const QString& rightFullName) override;
  void OnFileProgress(int32_t position, int32_t total, const QString& leftFullName,
                      const QString& rightFullName) override;

  // The progress lines alone.
  QStringList Progress() const;

  QStringList Events;
  QString Base;
  // Raises EAbort in place of the progress call with this number (1: the first); 0: never.
  int CancelAtProgress = 0;
  // Runs at each progress call with its number, before it is recorded.
  std::function<void(int)> OnProgressCall;

 private:
  void Record(const QString& kind, int32_t position, int32_t total, const QString& left, const QString& right);
  int FProgressCalls = 0;
};

// Every call of a scan's callback as a line ("ScanProgress <last part of the name>", "Folder
// <left>|<right> <position>/<total> <span>", "File ...", "OnSucceeded"...), full names without
// Base; AtCall hears each line as it is recorded, and EAbort is raised at the call that starts
// with CancelAt.
class TRecordingScanCallback : public IORVOnFindDifferentFiles {
 public:
  void ScanProgress(const QString& name) override {
    Record(QStringLiteral("ScanProgress ") + name.section(QLatin1Char('/'), -1));
  }
  void OnBegin() override { Record(QStringLiteral("OnBegin")); }
  void OnEnd() override { Record(QStringLiteral("OnEnd")); }
  void OnFailed() override { Record(QStringLiteral("OnFailed")); }
  void OnSucceeded() override {
    Record(QStringLiteral("OnSucceeded"));
    if (AtSucceeded) AtSucceeded();
  }
  void OnCountStarted() override { Record(QStringLiteral("OnCountStarted")); }
  void OnCountFinished(int32_t count) override { Record(QStringLiteral("OnCountFinished %1").arg(count)); }
  void OnFolderProgress(const QString& left, const QString& right, int64_t position, int64_t total,
                        int64_t span) override {
    Record(QStringLiteral("Folder %1|%2 %3/%4 %5").arg(Short(left), Short(right)).arg(position).arg(total).arg(span));
  }
  void OnFileProgress(const QString& left, const QString& right, int64_t position, int64_t total,
                      int64_t span) override {
    Record(QStringLiteral("File %1|%2 %3/%4 %5").arg(Short(left), Short(right)).arg(position).arg(total).arg(span));
  }

  QString Base;
  QStringList Calls;
  QString CancelAt;
  std::function<void()> AtSucceeded;
  std::function<void(const QString& call)> AtCall;

 private:
  QString Short(const QString& fullName) const { return fullName.isEmpty() ? fullName : fullName.mid(Base.size()); }
  void Record(const QString& call) {
    Calls << call;
    if (AtCall) AtCall(call);
    if (!CancelAt.isEmpty() && call.startsWith(CancelAt)) throw EAbort();
  }
};

// The text with every time "@N" of a fixture moved by seconds.
QString ShiftFixtureTimes(const QString& text, qint64 seconds);

// A project between two panels, as a user sets one up: primary folders "L" and "R", backups in
// "BL" and "BR", action logs in "Track" of the left panel, no date span; its clocks read the left
// panel's Now, copies are retried without pausing.
class TPanelsScenario {
 public:
  TPanelsScenario(TTestPanels& left, TTestPanels& right);

  // Compares and answers the tree (DumpTree).
  QString Scan();
  // Writes a fixture on each side (times moved by timeShift seconds), checks the comparison,
  // applies toward the right and then toward the left, checks both sides, the backup of the
  // replaced file on the right, that no temporary is left and one action log per run; then
  // beforeRescan runs and a second comparison must propose nothing.
  void RunTwoWay(qint64 timeShift = 0, const std::function<void()>& beforeRescan = nullptr);

  TCorvaProject Corva;
  TRecordingSyncCallback Callback;

 private:
  TTestPanels& FLeft;
  TTestPanels& FRight;
};
