#include "Core/UCustomProject.h"

#include "Core/UCompareState.h"

// ---- TCustomProject ----

TCustomProject::TCustomProject() : FSettings(std::make_unique<TFileProjectSettings>()) {}

TCustomProject::~TCustomProject() {
  ClearScan();
  FProjectWorks.reset();
  FHistory.reset();
  FSettings.reset();
}

void TCustomProject::New() { FSettings->New(); }

void TCustomProject::Load() { FSettings->Load(); }

void TCustomProject::Save() { FSettings->Save(); }

void TCustomProject::Delete() { FSettings->Delete(); }

IORVProjectSettings& TCustomProject::GetSettings() { return *FSettings; }

IORVCompareState* TCustomProject::GetRootState() { return FCompareState.get(); }

void TCustomProject::ClearScan() {
  FScanComplete = false;
  FCompareState.reset();
}

void TCustomProject::ScanFolders(IORVOnFindDifferentFiles*) { throw ENotImplemented(); }

TRunSummary TCustomProject::ApplyChanges(bool, IORVOnFilesSynchronize*) { throw ENotImplemented(); }

// ---- TCorvaProject ----

TCorvaProject::~TCorvaProject() {
  ReleaseHistoryLookupEngine();
  FScheduler.reset();
}

IORVScheduler& TCorvaProject::GetScheduler() {
  if (!FScheduler) FScheduler = std::make_unique<TORVScheduler>();
  return *FScheduler;
}

bool TCorvaProject::LeftItemFound(const QString&) { throw ENotImplemented(); }

bool TCorvaProject::RightItemFound(const QString&) { throw ENotImplemented(); }

DateTime TCorvaProject::GetLeftHistoryDateTime(const QString&) { throw ENotImplemented(); }

DateTime TCorvaProject::GetRightHistoryDateTime(const QString&) { throw ENotImplemented(); }

bool TCorvaProject::IsLeftItemNewerThanHistory(const std::shared_ptr<ICommonFSElement>&, DateTime) {
  throw ENotImplemented();
}

bool TCorvaProject::IsRightItemNewerThanHistory(const std::shared_ptr<ICommonFSElement>&, DateTime) {
  throw ENotImplemented();
}

IHistoryRecord* TCorvaProject::GetLeftHistoryRecord(const QString&) { throw ENotImplemented(); }

IHistoryRecord* TCorvaProject::GetRightHistoryRecord(const QString&) { throw ENotImplemented(); }

void TCorvaProject::CreateHistoryLookupEngine() {
  ReleaseHistoryLookupEngine();
  // Held only once loaded: a scan whose logs cannot be read has no engine to release.
  std::unique_ptr<IORVHistoryLookupEngine> engine = NewHistoryLookupEngine();
  engine->Reload();
  FHistoryLookupEngine = std::move(engine);
}

void TCorvaProject::ReleaseHistoryLookupEngine() { FHistoryLookupEngine.reset(); }

std::unique_ptr<IORVHistoryLookupEngine> TCorvaProject::NewHistoryLookupEngine() { throw ENotImplemented(); }
