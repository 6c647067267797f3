/*
 * Holds the parts of one project together and passes its requests on to them: settings calls to
 * the settings object, scans and runs to objects made for a single call. ScanFolders fills the
 * comparison tree, and ApplyChanges works on that same tree. During a scan, the derived class also
 * answers questions about earlier runs from a lookup engine, which CreateHistoryLookupEngine loads
 * and ReleaseHistoryLookupEngine frees. Those answers depend on the engine, the tree root and the
 * tracking option, which HasHistoryLookup tests together.
 */
#include "Core/UCustomProject.h"

#include "Core/UCompareState.h"
#include "Core/UORVApplyChanges.h"
#include "Core/UORVBasicHistory.h"
#include "Core/UORVBasicProjectWorks.h"
#include "Core/UORVHistoryLookupEngine.h"
#include "Core/UORVScanFolders.h"
#include "common/TimeTools.h"

// ---- TCustomProject ----

TCustomProject::TCustomProject()
    : FProjectWorks(std::make_unique<TORVBasicProjectWorks>(this)),
      FHistory(std::make_unique<TORVBasicHistory>(this)),
      FSettings(std::make_unique<TFileProjectSettings>()),
      FClock(NowGMT) {
  // Connected in the body because the file operations are constructed before the history exists.
  FProjectWorks->SetHistory(FHistory.get());
}

// The file operations hold a plain pointer to the history, so they have to go first. Left to the
// member order, the history would be destroyed before them.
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

// The warnings of the last scan remain readable; the next ScanFolders clears them.
void TCustomProject::ClearScan() {
  FScanComplete = false;
  FCompareState.reset();
}

void TCustomProject::ScanFolders(IORVOnFindDifferentFiles* callback) {
  // Set back to true only after Run returns, so a scan that raises leaves the project marked as
  // incomplete.
  FScanComplete = false;
  FScanWarnings.clear();
  // The clock is read once here, which gives the whole scan a single current time.
  TORVScanFolders(*this, FCompareState, FScanWarnings, FClock(), callback).Run();
  FScanComplete = true;
}

TRunSummary TCustomProject::ApplyChanges(bool targetAtLeft, IORVOnFilesSynchronize* callback) {
  // Before a first scan, or after ClearScan, the root passed on is null, and the run then has no
  // node to carry out.
  return TORVApplyChanges(*FSettings, FCompareState.get(), *FProjectWorks, *FHistory, callback).Run(targetAtLeft);
}

// ---- TCorvaProject ----

TCorvaProject::~TCorvaProject() {
  // The engine was made with a pointer to this project, so it is freed while the project's other
  // parts still exist.
  ReleaseHistoryLookupEngine();
  FScheduler.reset();
}

IORVScheduler& TCorvaProject::GetScheduler() {
  if (!FScheduler) FScheduler = std::make_unique<TORVScheduler>();
  return *FScheduler;
}

// The tests run from left to right, so the engine is not asked for records unless it exists.
bool TCorvaProject::HasHistoryLookup() {
  return FHistoryLookupEngine && FHistoryLookupEngine->HasRecords() && GetRootState() &&
         GetSettings().GetProjectOptions().GetEnableTrackingOptions();
}

int TCorvaProject::GetRecordedFileCount() {
  return HasHistoryLookup() ? FHistoryLookupEngine->GetRecordedFileCount() : 0;
}

// Needs the engine alone, unlike the other questions: it can answer before there is a tree and
// when tracking is off.
bool TCorvaProject::IsRootLogged(bool left) { return FHistoryLookupEngine && FHistoryLookupEngine->IsRootLogged(left); }

// A non-null result also proves that the engine exists, which is why the callers use
// FHistoryLookupEngine without testing it again.
ICommonFileSystemPtr TCorvaProject::HistoryFileSystem(bool left) {
  if (!HasHistoryLookup()) return nullptr;
  IORVCompareState* root = GetRootState();
  const std::shared_ptr<ICommonFSElement> rootItem = left ? root->GetLeftItem() : root->GetRightItem();
  return rootItem ? rootItem->GetFileSystem() : nullptr;
}

// Returns 0 both without a lookup and when the engine itself reports 0, so callers treat 0 as no
// logged time.
DateTime TCorvaProject::LatestHistoryTime(bool left, const QString& relativePath) {
  const ICommonFileSystemPtr fileSystem = HistoryFileSystem(left);
  return fileSystem ? FHistoryLookupEngine->GetMaxUpdateDateTime(*fileSystem, relativePath) : 0;
}

bool TCorvaProject::IsItemNewerThanHistory(bool left, const std::shared_ptr<ICommonFSElement>& item,
                                           DateTime dateTime) {
  IORVCompareState* root = GetRootState();
  const std::shared_ptr<ICommonFSElement> rootItem = root ? (left ? root->GetLeftItem() : root->GetRightItem()) : nullptr;
  QString relativePath;
  // The root itself has an empty relative path and, like an item outside the root, counts as not
  // newer.
  if (!rootItem ||
      !GetRelativePath(item->GetFullName(), rootItem->GetFullName(), rootItem->GetFileSystem()->GetSeparator(),
                       relativePath) ||
      relativePath.isEmpty())
    return false;
  const DateTime logged = LatestHistoryTime(left, relativePath);
  // Strictly earlier: a logged time of 10:00 against a dateTime of 10:05 gives true, while equal
  // times give false.
  return logged != 0 && logged < dateTime;
}

bool TCorvaProject::LeftItemFound(const QString& relativePath) {
  const ICommonFileSystemPtr fileSystem = HistoryFileSystem(true);
  return fileSystem && FHistoryLookupEngine->ItemFound(*fileSystem, relativePath);
}

bool TCorvaProject::RightItemFound(const QString& relativePath) {
  const ICommonFileSystemPtr fileSystem = HistoryFileSystem(false);
  return fileSystem && FHistoryLookupEngine->ItemFound(*fileSystem, relativePath);
}

DateTime TCorvaProject::GetLeftHistoryDateTime(const QString& relativePath) {
  return LatestHistoryTime(true, relativePath);
}

DateTime TCorvaProject::GetRightHistoryDateTime(const QString& relativePath) {
  return LatestHistoryTime(false, relativePath);
}

bool TCorvaProject::IsLeftItemNewerThanHistory(const std::shared_ptr<ICommonFSElement>& item, DateTime dateTime) {
  return IsItemNewerThanHistory(true, item, dateTime);
}

bool TCorvaProject::IsRightItemNewerThanHistory(const std::shared_ptr<ICommonFSElement>& item, DateTime dateTime) {
  return IsItemNewerThanHistory(false, item, dateTime);
}

IHistoryRecord* TCorvaProject::GetLeftHistoryRecord(const QString& relativePath) {
  const ICommonFileSystemPtr fileSystem = HistoryFileSystem(true);
  return fileSystem ? FHistoryLookupEngine->GetMaxItem(*fileSystem, relativePath) : nullptr;
}

IHistoryRecord* TCorvaProject::GetRightHistoryRecord(const QString& relativePath) {
  const ICommonFileSystemPtr fileSystem = HistoryFileSystem(false);
  return fileSystem ? FHistoryLookupEngine->GetMaxItem(*fileSystem, relativePath) : nullptr;
}

void TCorvaProject::CreateHistoryLookupEngine() {
  // The old engine goes first, so a Reload that raises leaves none behind rather than one with
  // outdated records.
  ReleaseHistoryLookupEngine();
  // Held only once loaded: a scan whose logs cannot be read has no engine to release.
  std::unique_ptr<IORVHistoryLookupEngine> engine = NewHistoryLookupEngine();
  engine->Reload();
  // Added to the list that ScanFolders empties at its start, so these warnings appear beside those
  // of the scan.
  ScanWarnings() << engine->GetWarnings();
  FHistoryLookupEngine = std::move(engine);
}

void TCorvaProject::ReleaseHistoryLookupEngine() { FHistoryLookupEngine.reset(); }

std::unique_ptr<IORVHistoryLookupEngine> TCorvaProject::NewHistoryLookupEngine() {
  // The engine gets the same clock as the scans, so a clock given to SetClock beforehand reaches
  // both.
  return std::make_unique<TORVHistoryLookupEngine>(this, GetClock());
}
