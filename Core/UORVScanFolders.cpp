/*
 * Compares the contents of two root folders and builds a tree of nodes that carry a proposed
 * action for the differences. Run prepares both sides and starts ComparePair on the roots;
 * ComparePair hands a pair to the folder, one-sided folder or file routine, and the folder
 * routines call it again for their children. FRules makes the decisions, and nodes whose action
 * came from the history are collected so that GuardHistory can turn doubtful ones into questions
 * once the tree is whole. Subfolders can be listed ahead on worker threads, but their results
 * reach the callback, the warnings and the tree through the walk's own thread.
 */
#include "Core/UORVScanFolders.h"

#include <QHash>
#include <QScopeGuard>
#include <algorithm>
#include <exception>
#include <functional>
#include <numeric>
#include <utility>

#include "Core/UCustomProject.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/TextCompare.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"
#include "common/filesystems/WindowsFileSystemTools.h"

namespace {

// Hands the names of a listing to the scan's callback and keeps what the callback raised, so
// that it is not taken for a failure of the listing. The children a file system leaves out become
// scan warnings.
class TScanProgressRelay final : public ICommonFSEnumerateItemsProgress, public ICommonFSEnumerateItemsWarnings {
 public:
  TScanProgressRelay(IORVOnFindDifferentFiles* callback, QStringList& warnings)
      : FCallback(callback), FWarnings(warnings) {}
  void ScanWarning(const QString& fullName, const QString& reason) override {
    FWarnings << Format(TranslateString(QStringLiteral("UORVScanFolders_ItemLeftOut"), QStringLiteral("%s: %s")),
                        {fullName, reason});
  }
  void ScanProgress(const QString& name) override {
    if (!FCallback) return;
    try {
      FCallback->ScanProgress(name);
    } catch (...) {
      // ListFolder looks at this copy in its handler for Exception and rethrows it. Without the
      // copy, an error raised by the callback would end up as the error text of one folder and the
      // scan would go on.
      FRaised = std::current_exception();
      throw;
    }
  }
  const std::exception_ptr& Raised() const { return FRaised; }

 private:
  IORVOnFindDifferentFiles* FCallback;
  QStringList& FWarnings;
  std::exception_ptr FRaised;
};

// Keeps what a listing made on a worker thread tells its progress, for the walk's thread to tell
// the callback later; a listing whose scan is going away ends at its next name.
template <class TEvent>
class TRecordedProgress final : public ICommonFSEnumerateItemsProgress, public ICommonFSEnumerateItemsWarnings {
 public:
  // The predicate is asked on the worker thread at the next name, so it may touch only what a
  // worker may use.
  explicit TRecordedProgress(std::function<bool()> stopping) : FStopping(std::move(stopping)) {}
  void ScanWarning(const QString& fullName, const QString& reason) override { Events.push_back({fullName, reason}); }
  void ScanProgress(const QString& name) override {
    if (FStopping()) throw EAbort();
    // The null reason marks a progress event. ListFolder tests it with isNull, so a warning whose
    // reason is empty but not null is still replayed as a warning.
    Events.push_back({name, QString()});
  }

  std::vector<TEvent> Events;

 private:
  const std::function<bool()> FStopping;
};

// ComparePair also calls this for the missing side of a pair, where a null item has to count as no
// folder.
bool IsFolder(const std::shared_ptr<ICommonFSElement>& item) { return Supports<ICommonFolderFSItem>(item) != nullptr; }

QString FullNameOf(const std::shared_ptr<ICommonFSElement>& item) { return item ? item->GetFullName() : QString(); }

// Whether both items have the same time; false when a time cannot be read (the decision then says
// why).
bool SameTimes(ICommonFSElement& left, ICommonFSElement& right) {
  try {
    return left.GetUpdateDateTimeGMT() == right.GetUpdateDateTimeGMT();
  } catch (const EAssertionFailed&) {
    // This handler stands before the general one so that a failed assertion ends the scan instead
    // of passing for a difference in time.
    throw;
  } catch (const Exception&) {
    return false;
  }
}

// name with the case of every letter turned over; the same text when it has no cased letter.
QString SwapCase(QStringView name) {
  QString swapped = name.toString();
  // Works on single UTF-16 units, so the length stays the same: "Read1.TXT" becomes "rEAD1.txt",
  // while digits and dots are left as they are.
  for (QChar& c : swapped) c = c.isUpper() ? c.toLower() : c.toUpper();
  return swapped;
}

QString CaseCollisionText() {
  return TranslateString(QStringLiteral("UORVScanFolders_NamesDifferInCase"), QStringLiteral("Names differ only in case"));
}

// The names of one listing by their pairing key: the first index and how many share the key.
class TNameIndex {
 public:
  // Keys are stored as strings of their own, so the index does not depend on the views once it is
  // built. With case ignored, "a", "b", "A" give the key "a" a First of 0 and a Count of 2.
  TNameIndex(const std::vector<QStringView>& names, bool ignoreCase) : FIgnoreCase(ignoreCase) {
    FEntries.reserve(qsizetype(names.size()));
    for (int i = 0; i < int(names.size()); ++i) {
      TEntry& entry = FEntries[Key(names[size_t(i)])];
      // Only the first name of a key sets First; later ones just raise Count, which is what turns
      // the key into a collision.
      if (entry.Count++ == 0) entry.First = i;
    }
  }
  struct TEntry {
    int First = -1;
    int Count = 0;
  };
  // A key that is not there yields a default entry, so callers read Count 0 as no partner and
  // First as -1.
  TEntry Find(QStringView name) const { return FEntries.value(Key(name)); }

 private:
  QString Key(QStringView name) const { return FIgnoreCase ? LowerOrdinal(name.toString()) : name.toString(); }
  bool FIgnoreCase;
  QHash<QString, TEntry> FEntries;
};

// PlanPairs of listings in any order, through an index of each side's keys.
std::vector<TPairStep> PlanPairsByIndex(const std::vector<QStringView>& leftNames,
                                        const std::vector<QStringView>& rightNames, bool ignoreCase) {
  // Both sides are indexed, because a name must be checked for doubles on its own side as well as
  // for a partner on the other.
  const TNameIndex leftIndex(leftNames, ignoreCase), rightIndex(rightNames, ignoreCase);
  std::vector<TPairStep> steps;
  steps.reserve(leftNames.size() + rightNames.size());
  const int leftCount = int(leftNames.size());
  for (int i = 0; i < leftCount; ++i) {
    const TNameIndex::TEntry partner = rightIndex.Find(leftNames[size_t(i)]);
    // One doubled key on either side spoils the pairing for all names that share it. Left "a.txt"
    // and "A.txt" against right "a.txt", case ignored, gives three one-sided collision steps with
    // slots 0, 1 and 2.
    const bool collision = partner.Count > 1 || leftIndex.Find(leftNames[size_t(i)]).Count > 1;
    steps.push_back({i, i, collision || partner.Count == 0 ? -1 : partner.First, collision, false});
  }
  for (int j = 0; j < int(rightNames.size()); ++j) {
    const TNameIndex::TEntry partner = leftIndex.Find(rightNames[size_t(j)]);
    const bool collision = partner.Count > 1 || rightIndex.Find(rightNames[size_t(j)]).Count > 1;
    // A right name with exactly one partner already stands in that left name's step; only the rest
    // get a step here, with slots that continue after the left names.
    if (collision || partner.Count == 0) steps.push_back({leftCount + j, -1, j, collision, false});
  }
  return steps;
}

// Whether the names are in the order of the local disk's listings.
bool InListingOrder(const std::vector<QStringView>& names) {
  // Equal neighbours are accepted, and a list of no or one name counts as ordered.
  for (size_t i = 1; i < names.size(); ++i)
    if (CompareTextOrdinalThenCase(names[i - 1], names[i]) > 0) return false;
  return true;
}

// PlanPairs of two listings in the order of CompareTextOrdinalThenCase, where the names of a key
// stand together: one walk along both, so that large listings are not looked up at random.
std::vector<TPairStep> PlanPairsInOrder(const std::vector<QStringView>& leftNames,
                                        const std::vector<QStringView>& rightNames, bool ignoreCase) {
  const auto compareKeys = [ignoreCase](QStringView a, QStringView b) {
    // With case ignored, names that differ only in case compare as equal. They are neighbours in
    // the listing order, where case merely breaks ties, so a run of one key is never split.
    return ignoreCase ? CompareTextOrdinal(a, b) : CompareTextOrdinalThenCase(a, b);
  };
  // The end of the run of names that share the key of names[first].
  const auto runEnd = [&](const std::vector<QStringView>& names, size_t first) {
    size_t end = first + 1;
    while (end < names.size() && compareKeys(names[first], names[end]) == 0) ++end;
    return end;
  };
  const size_t leftCount = leftNames.size(), rightCount = rightNames.size();
  // Right-only steps are held back and appended at the end, so that the result has the same layout
  // as that of PlanPairsByIndex: left names first, then the right names without a partner.
  std::vector<TPairStep> steps, rightOnly;
  steps.reserve(leftCount + rightCount);
  size_t i = 0, j = 0;
  while (i < leftCount || j < rightCount) {
    // A side that is used up makes the other one come first: 1 takes the right name, -1 the left
    // one. The exhausted side is tested before its list is indexed.
    const int order = i == leftCount ? 1 : j == rightCount ? -1 : compareKeys(leftNames[i], rightNames[j]);
    // A side moves on only when its key is the smaller or the equal one; otherwise its run is
    // empty and its index stays. At least one side moves in each round, so the loop ends.
    const size_t leftEnd = order <= 0 ? runEnd(leftNames, i) : i;
    const size_t rightEnd = order >= 0 ? runEnd(rightNames, j) : j;
    const bool collision = leftEnd - i > 1 || rightEnd - j > 1;
    const bool noRight = rightEnd == j, noLeft = leftEnd == i;
    // Used by the left loop alone. A partner is named only if both runs hold a single name, in
    // which case the right name is the one at j.
    const int partner = collision || noRight ? -1 : int(j);
    // Left "a", "c" against right "b", "c" gives {0, 0, -1} for "a", a held-back {2, -1, 0} for
    // "b" and {1, 1, 1} for the pair "c".
    for (; i < leftEnd; ++i) steps.push_back({int(i), int(i), partner, collision, false});
    for (; j < rightEnd; ++j)
      if (collision || noLeft) rightOnly.push_back({int(leftCount + j), -1, int(j), collision, false});
  }
  steps.insert(steps.end(), rightOnly.begin(), rightOnly.end());
  return steps;
}

// The listing of a container without compact listings: the items EnumerateItems gave.
class TItemListing final : public TCommonFSListing {
 public:
  int Count() const override { return int(Names.size()); }
  // The view points into Names, so the list must not change while views from it are in use.
  QStringView Name(int index) const override { return Names[size_t(index)]; }
  bool IsFolder(int index) const override { return Supports<ICommonFolderFSItem>(Items[size_t(index)]) != nullptr; }
  // Moves the item out, so an index can be taken once and IsFolder can no longer tell its kind
  // afterwards. Its name stays readable.
  std::shared_ptr<ICommonFSElement> Take(int index) override { return std::move(Items[size_t(index)]); }

  // Names and Items run in parallel: an index means the same child in both, so they have to be
  // filled together.
  std::vector<QString> Names;
  std::vector<std::shared_ptr<ICommonFSElement>> Items;
};

}  // namespace

std::vector<TPairStep> PlanPairs(const std::vector<QStringView>& leftNames,
                                 const std::vector<QStringView>& rightNames, bool ignoreCase) {
  // The merging walk is valid only if both listings are sorted. One unsorted side is enough to
  // fall back to the index, which accepts any order.
  std::vector<TPairStep> steps = InListingOrder(leftNames) && InListingOrder(rightNames)
                                     ? PlanPairsInOrder(leftNames, rightNames, ignoreCase)
                                     : PlanPairsByIndex(leftNames, rightNames, ignoreCase);
  // A name without a partner in the other listing may still exist there. Collisions are left out,
  // since a lookup by name could return any one of the names that differ in case.
  for (TPairStep& step : steps) step.LookUpPartner = !step.Collision && (step.Left < 0 || step.Right < 0);
  return steps;
}

// The tree is built in the caller's unique_ptr, which is held by reference, so it must outlive
// this object.
TORVScanFolders::TORVScanFolders(TCustomProject& project, std::unique_ptr<TCompareState>& tree,
                                 QStringList& warnings, DateTime nowGMT, IORVOnFindDifferentFiles* callback)
    : FProject(project), FTree(tree), FWarnings(warnings), FNowGMT(nowGMT), FCallback(callback) {}

// A failure is kept while the members of the scan are released, and is rethrown only after OnEnd.
// A cancelled scan takes the same path as a failed one.
void TORVScanFolders::Run() {
  if (FCallback) FCallback->OnBegin();
  // An empty FTree also tells IsExcluded that the root pair is being handled, so an earlier tree
  // must be gone before the walk.
  FTree.reset();
  std::exception_ptr failure;
  try {
    // The logs tell which roots earlier runs synchronised before any folder is made.
    FProject.CreateHistoryLookupEngine();
    CreateMissingFolders();
    ResolveRoot(true);
    ResolveRoot(false);
    // Needs the file systems and full names that ResolveRoot stored, and comes before any listing
    // so that overlapping roots stop the scan early.
    CheckRootsApart();
    // Sets Untrusted on both sides, which the rules below receive by value; counting after they
    // are built would leave them with the old flags.
    CountRoots();
    IORVProjectAdvancedSettings& advanced = FProject.GetSettings().GetAdvancedSettings();
    ReadExclusions();
    // The time tolerance is passed as 0 when the setting is off.
    FRules = std::make_unique<TORVDecisionRules>(
        FProject, TDecisionScope{FLeft.Root, FRight.Root, advanced.GetUseTimeSpan() ? advanced.GetTimeSpanSeconds() : 0,
                                 FNowGMT, FLeft.Untrusted, FRight.Untrusted});
    if (advanced.GetCompareByFileContent()) {
      IORVProjectFileWorks* works = FProject.GetProjectWorks();
      ORV_ASSERT(works);
      FReadAhead = std::make_unique<TORVContentReadAhead>(
          [works](const std::shared_ptr<ICommonFileFSItem>& left, const std::shared_ptr<ICommonFileFSItem>& right,
                  QString& errorText) { return works->CompareFileContents(left, right, errorText); });
      // The rules get a plain pointer and do not own the read-ahead, so FReadAhead has to live
      // until they are gone.
      FRules->SetContentReadAhead(FReadAhead.get());
    }
    // Made after CountRoots, so the roots themselves are listed directly; ListFolder copes with
    // the null pointer until then.
    FListingAhead = std::make_unique<TORVWorkAhead<TListedAhead>>(kListingWorkers, kListingWindow);
    FPosition = 0;
    FHistoryDriven.clear();
    ComparePair(nullptr, FLeft.Root, FRight.Root, kTotal);
    // Runs after the walk because it weighs the number of deletions in the whole tree before it
    // changes any node.
    GuardHistory();
    // Still inside the try: an exception from this callback makes the scan a failed one and
    // discards the tree.
    if (FCallback) FCallback->OnSucceeded();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A partial tree is not handed out. FHistoryDriven now points at freed nodes and is only
    // cleared further down, not read.
    FTree.reset();
    if (FCallback) {
      try {
        FCallback->OnFailed();
      } catch (...) {
        // The scan's own failure is the one to report.
      }
    }
  }
  FListingAhead.reset();
  // Goes before FReadAhead, whose address the rules hold.
  FRules.reset();
  FReadAhead.reset();
  FHistoryDriven.clear();
  FLeft = {};
  FRight = {};
  FProject.ReleaseHistoryLookupEngine();
  if (FCallback) FCallback->OnEnd();
  // The callback has seen OnEnd and all members are released by the time the caller gets the
  // exception.
  if (failure) std::rethrow_exception(failure);
}

void TORVScanFolders::CreateMissingFolders() {
  IORVProjectSettings& settings = FProject.GetSettings();
  if (!settings.GetProjectOptions().GetCreateRootFoldersAutomatically()) return;
  const IFileSystemManagerPtr manager = GetFileSystemManager();
  // A root that earlier runs synchronised and that is gone now is on a drive that is not mounted,
  // or was moved: one made empty in its place would take every copy, backup and deletion.
  for (const bool left : {true, false}) {
    const QString primaryFolder = (left ? settings.GetLeftPanel() : settings.GetRightPanel()).GetPrimaryFolder();
    // Both sides pass this check before anything is made, which is what lets the message say that
    // nothing was created.
    if (!primaryFolder.isEmpty() && FProject.IsRootLogged(left) && !manager->TryGetItemByFullName(primaryFolder))
      throw EUserMessage(Format(
          left ? TranslateString(QStringLiteral("UORVScanFolders_LeftRootGone"),
                                 QStringLiteral("Left Panel: folder %s is missing, yet earlier runs synchronised it; "
                                                "it may be on a drive that is not mounted. Nothing was created"))
               : TranslateString(QStringLiteral("UORVScanFolders_RightRootGone"),
                                 QStringLiteral("Right Panel: folder %s is missing, yet earlier runs synchronised "
                                                "it; it may be on a drive that is not mounted. Nothing was created")),
          {primaryFolder}));
  }
  // Returns true only if the folder was made now. An empty name or a folder that exists already
  // gives false and no warning.
  const auto force = [&](const QString& fullName) {
    if (fullName.isEmpty() || manager->TryGetItemByFullName(fullName)) return false;
    manager->ForceFolderByFullName(fullName);
    FWarnings << Format(TranslateString(QStringLiteral("UORVScanFolders_FolderCreated"),
                                        QStringLiteral("Folder %s did not exist and was created")),
                        {fullName});
    return true;
  };
  // Created is remembered for the roots alone, since CountRoots derives from it whether a side can
  // be trusted; for backup and tracking folders the result is not needed.
  FLeft.Created = force(settings.GetLeftPanel().GetPrimaryFolder());
  FRight.Created = force(settings.GetRightPanel().GetPrimaryFolder());
  for (IORVPanelOptions* panel : {&settings.GetLeftPanel(), &settings.GetRightPanel()})
    if (panel->GetEnableBackup()) force(panel->GetBackupFolder());
  if (settings.GetProjectOptions().GetEnableTrackingOptions())
    force(settings.GetProjectOptions().GetTrackingOptionsFolder());
}

void TORVScanFolders::ResolveRoot(bool atLeft) {
  IORVProjectSettings& settings = FProject.GetSettings();
  const QString primaryFolder = (atLeft ? settings.GetLeftPanel() : settings.GetRightPanel()).GetPrimaryFolder();
  TSide& side = atLeft ? FLeft : FRight;
  ICommonFSItemPtr item;
  QString cause;  // why the server could not be asked, when it could not
  try {
    item = GetFileSystemManager()->GetItemByFullName(primaryFolder);
  } catch (const EAbort&) {
    // A cancellation must not be turned into a message about a folder that cannot be accessed.
    throw;
  } catch (const Exception& e) {
    // The text is kept so that the message below can append it. It stays empty when the lookup
    // raised nothing but gave no usable folder.
    cause = e.Message();
  }
  side.Root = Supports<ICommonFSElement>(item);
  // The item must be both an element and a folder; a root path that leads to a file is refused
  // here with the same message.
  if (!side.Root || !Supports<ICommonFolderFSItem>(item)) {
    const QString message = Format(
        atLeft ? TranslateString(QStringLiteral("UCommonConsts_LeftFolderCantAccess"),
                                 QStringLiteral("Left Panel: Can't access folder %s"))
               : TranslateString(QStringLiteral("UCommonConsts_RightFolderCantAccess"),
                                 QStringLiteral("Right Panel: Can't access folder %s")),
        {primaryFolder});
    throw EUserMessage(cause.isEmpty() ? message : message + QStringLiteral(": ") + cause);
  }
  // Taken from the item rather than from the settings, because IsExcluded later compares it with
  // full names the items give.
  side.RootFullName = side.Root->GetFullName();
  const ICommonFileSystemPtr fileSystem = side.Root->GetFileSystem();
  ORV_ASSERT(fileSystem);
  side.FileSystem = fileSystem;
  side.Separator = fileSystem->GetSeparator();
}

// An empty result means that the roots do not overlap.
QString RootsOverlapMessage(const ICommonFileSystemPtr& leftFileSystem, const QString& leftFullName,
                            const ICommonFileSystemPtr& rightFileSystem, const QString& rightFullName) {
  // Roots in different file system objects count as apart, and their names are not compared.
  if (!leftFileSystem || leftFileSystem != rightFileSystem) return QString();
  const QChar separator = leftFileSystem->GetSeparator();
  QString relative;
  // Tried in both directions, as either root may lie inside the other: with C:\A on the left and
  // C:\A\B on the right only the second test finds it.
  if (!GetRelativePath(leftFullName, rightFullName, separator, relative) &&
      !GetRelativePath(rightFullName, leftFullName, separator, relative))
    return QString();
  return Format(TranslateString(QStringLiteral("UORVScanFolders_RootsOverlap"),
                                QStringLiteral("The left folder %s and the right folder %s overlap")),
                {leftFullName, rightFullName});
}

void TORVScanFolders::CheckRootsApart() {
  const QString overlap = RootsOverlapMessage(FLeft.FileSystem, FLeft.RootFullName, FRight.FileSystem, FRight.RootFullName);
  if (!overlap.isEmpty()) throw EUserMessage(overlap);
}

// The listings made here are kept in the sides and used by CompareFolders for the root pair, so
// the roots are not listed twice.
void TORVScanFolders::CountRoots() {
  if (FCallback) FCallback->OnCountStarted();
  int32_t count = 0;
  try {
    for (TSide* side : {&FLeft, &FRight}) {
      ListRoot(side == &FLeft);
      const int32_t listed = int32_t(side->Listing.Count());
      // The count is taken after the file masks, so a root whose items they all leave out is as
      // untrusted as an empty or newly created one.
      side->Untrusted = side->Created || listed == 0;
      count += listed;
    }
  } catch (...) {
    // A count that was announced is also closed on failure, with the number of items reached so
    // far.
    if (FCallback) FCallback->OnCountFinished(count);
    throw;
  }
  if (FCallback) FCallback->OnCountFinished(count);
}

void TORVScanFolders::ReadExclusions() {
  IORVProjectSettings& settings = FProject.GetSettings();
  FPathsToExclude.clear();
  TUTF8Strings& entries = settings.GetAdvancedSettings().GetRelativePathsToExclude();
  for (int i = 0; i < entries.Count(); ++i) {
    // "path=flag": the flag follows the last "=", so that a path may hold one.
    const QString entry = entries.GetString(i);
    const qsizetype separator = entry.lastIndexOf(QLatin1Char('='));
    // For "x=1=true" the path is "x=1". An entry without "=" or with a flag that does not read as
    // true excludes nothing.
    if (separator >= 0 && TextToBoolDef(entry.mid(separator + 1), false)) FPathsToExclude << entry.left(separator);
  }

  FFoldersToSkip.clear();
  const IFileSystemManagerPtr manager = GetFileSystemManager();
  const auto skip = [&](bool inUse, const QString& fullName) {
    if (!inUse) return;
    // Stores the name as the item itself gives it, since IsExcluded looks for an item's full name
    // in this list. A folder that is not there needs no entry.
    if (const ICommonFSItemPtr folder = manager->TryGetItemByFullName(fullName)) FFoldersToSkip << folder->GetFullName();
  };
  skip(settings.GetLeftPanel().GetEnableBackup(), settings.GetLeftPanel().GetBackupFolder());
  skip(settings.GetRightPanel().GetEnableBackup(), settings.GetRightPanel().GetBackupFolder());
  skip(settings.GetProjectOptions().GetEnableTrackingOptions(),
       settings.GetProjectOptions().GetTrackingOptionsFolder());
}

// Handles one pair, where a null item stands for a missing side, and leaves FPosition at start
// plus span whatever the routines below did to it.
void TORVScanFolders::ComparePair(TCompareState* parent, const std::shared_ptr<ICommonFSElement>& left,
                                  const std::shared_ptr<ICommonFSElement>& right, int64_t span, bool caseCollision) {
  const int64_t start = FPosition;
  const bool leftFolder = IsFolder(left), rightFolder = IsFolder(right);
  if (FCallback) {
    if (leftFolder || rightFolder)
      FCallback->OnFolderProgress(FullNameOf(left), FullNameOf(right), start, kTotal, span);
    else
      FCallback->OnFileProgress(FullNameOf(left), FullNameOf(right), start, kTotal, span);
  }
  // One excluded side drops the whole pair: no node is made, but the progress still moves on.
  if (!IsExcluded(left, true) && !IsExcluded(right, false)) {
    TCompareState* node;
    // Tested first, because a collision step has one item only and would otherwise be decided as
    // an item missing on the other side. A folder among them is not entered.
    if (caseCollision)
      node = AddNode(parent, left, right, crBothModified, caAskMe, CaseCollisionText(), arCaseCollision);
    else if (leftFolder && rightFolder)
      node = CompareFolders(parent, left, right, span);
    else if (leftFolder || rightFolder)
      node = CompareOneSidedFolder(parent, left, right, span);
    else
      node = CompareFiles(parent, left, right);
    // Only leaves without action and error lose their items. The root has no parent and keeps its
    // own, as does a folder with children.
    if (node && node->GetParent() && node->GetAction() == caLeaveIntact && node->GetChildCount() == 0 &&
        node->GetLastError().isEmpty())
      node->UnBindItems();
  }
  // Set from the saved start, not added to the current value, which the calls for children have
  // changed.
  FPosition = start + span;
}

// Expects folders on both sides. A null parent marks the root pair.
TCompareState* TORVScanFolders::CompareFolders(TCompareState* parent, const std::shared_ptr<ICommonFSElement>& left,
                                               const std::shared_ptr<ICommonFSElement>& right, int64_t span) {
  // The node comes first so that the children have a parent. For the root this also fills FTree,
  // from which point exclusions apply.
  TCompareState* node = AddNode(parent, left, right, crNotSet, caLeaveIntact);
  const int64_t start = FPosition;
  QString error;
  std::optional<TListing> leftItems, rightItems;
  if (parent) {
    leftItems = ListFolder(left, error);
    // The right folder is listed only if the left one could be, so a missing right listing below
    // covers both failures and error holds the first.
    if (leftItems) rightItems = ListFolder(right, error);
  } else {
    leftItems = TakeRootListing(true);
    rightItems = TakeRootListing(false);
  }
  if (!rightItems) {
    // With one side unreadable the children are not compared at all; otherwise the items of the
    // readable side would look as if they were missing on the other.
    node->SetLastError(error);
    return node;
  }

  const std::shared_ptr<ICommonContainerFSItem> leftFolder = Supports<ICommonContainerFSItem>(left);
  const std::shared_ptr<ICommonContainerFSItem> rightFolder = Supports<ICommonContainerFSItem>(right);
  // Divisor of the progress below. It is 0 only when both folders are empty, and then there are no
  // steps to divide for.
  const int64_t itemCount = int64_t(leftItems->Count()) + rightItems->Count();
  std::vector<TPairStep> steps;
  {
    // The views point into the listings and end with this block, before the items are taken out.
    const std::vector<QStringView> leftNames = leftItems->Names(), rightNames = rightItems->Names();
    // One side that ignores case is enough, since that side cannot hold two names that differ only
    // in case.
    const bool ignoreCase = FolderIgnoresCase(*leftFolder, leftNames) || FolderIgnoresCase(*rightFolder, rightNames);
    steps = PlanPairs(leftNames, rightNames, ignoreCase);
  }
  const std::vector<const ICommonFileFSItem*> readAhead = ReadAhead(steps, *leftItems, *rightItems);
  std::vector<const void*> listedAhead;
  {
    std::vector<int> leftIndices, rightIndices;
    for (const TPairStep& step : steps) {
      // Collisions are not entered by ComparePair, so listing them ahead would be wasted work.
      if (step.Collision) continue;
      if (step.Left >= 0) leftIndices.push_back(step.Left);
      if (step.Right >= 0) rightIndices.push_back(step.Right);
    }
    ListAhead(*leftItems, leftIndices, true, listedAhead);
    ListAhead(*rightItems, rightIndices, false, listedAhead);
  }
  for (const TPairStep& step : steps) {
    // The multiplication comes first to keep the precision: with 8 items in both listings, a span
    // of 800 and slot 4 the step begins 400 after start.
    FPosition = start + span * step.Slot / itemCount;
    std::shared_ptr<ICommonFSElement> leftItem, rightItem;
    // Take hands out the very object that ListAhead queued, if there is one; its address is the
    // key under which ListFolder finds the finished listing.
    if (step.Left >= 0) leftItem = leftItems->Take(step.Left);
    if (step.Right >= 0) rightItem = rightItems->Take(step.Right);
    // Not listed on the other side: that side's own lookup may still find it (a file the masks
    // leave out against a folder of that name).
    if (step.LookUpPartner && leftItem)
      rightItem = Supports<ICommonFSElement>(rightFolder->GetChildByShortName(leftItems->Name(step.Left).toString()));
    else if (step.LookUpPartner)
      leftItem = Supports<ICommonFSElement>(leftFolder->GetChildByShortName(rightItems->Name(step.Right).toString()));
    // The next step sets the position from its own slot again, so the children's spans need not
    // add up to span. Deep in the tree the division reaches 0 and the position stands still.
    ComparePair(node, leftItem, rightItem, span / 64, step.Collision);
  }
  // Pairs that were excluded or decided without their contents did not use their results, so the
  // keys queued for this folder are given back here.
  if (FReadAhead) FReadAhead->Drop(readAhead);
  FListingAhead->Drop(listedAhead);
  return node;
}

// Queues the listing of the given subfolders and appends the address of each queued item to keys,
// for the caller to drop after its loop.
void TORVScanFolders::ListAhead(TListing& listing, const std::vector<int>& indices, bool atLeft,
                                std::vector<const void*>& keys) {
  const std::pair<QString, QString> masks = ListingMasks();
  for (const int index : indices) {
    // Asked of the listing before the item is taken, so that files need no object here.
    if (!listing.Children->IsFolder(index)) continue;
    const std::shared_ptr<ICommonFSElement>& item = listing.TakeAhead(index);
    // Local folders only: their items may be used from any thread.
    const auto folder = Supports<TWindowsFolder>(item);
    if (!folder || IsExcluded(item, atLeft)) continue;
    TORVWorkAhead<TListedAhead>* work = FListingAhead.get();
    // The task keeps the folder alive through its own pointer and has its own copy of the masks,
    // so it reads neither the settings nor this object.
    work->Add(item, [folder, masks, work] {
      TRecordedProgress<TListingEvent> progress([work] { return work->Stopping(); });
      TListedAhead listed;
      try {
        listed.Children = folder->ListChildren(masks.first, masks.second, false, &progress, true);
      } catch (const EAbort&) {
        throw;
      } catch (const EAssertionFailed&) {
        throw;
      } catch (const Exception&) {
        // An ordinary failure travels as data and is rethrown in ListFolder on the walk's thread.
        // Cancellations and assertions leave the task as exceptions.
        listed.Failure = std::current_exception();
      }
      // Also kept after a failure, so the names and warnings seen up to then still reach the
      // callback.
      listed.Events = std::move(progress.Events);
      return listed;
    });
    keys.push_back(item.get());
  }
}

// Queues the file pairs whose contents are likely to be asked for and returns their left files,
// which serve as keys for the later Drop. The result is empty when contents are not compared.
std::vector<const ICommonFileFSItem*> TORVScanFolders::ReadAhead(const std::vector<TPairStep>& steps,
                                                                 TListing& left, TListing& right) {
  std::vector<const ICommonFileFSItem*> queued;
  if (!FReadAhead) return queued;
  // Contents are compared after equal times only, where times count.
  const bool byTimes = FProject.GetSettings().GetAdvancedSettings().GetCompareByLastUpdateDateTime();
  std::vector<TORVContentReadAhead::TPair> pairs;
  for (const TPairStep& step : steps) {
    if (step.Left < 0 || step.Right < 0 || step.Collision) continue;
    const std::shared_ptr<ICommonFSElement>& leftItem = left.TakeAhead(step.Left);
    const std::shared_ptr<ICommonFSElement>& rightItem = right.TakeAhead(step.Right);
    // Leaves out pairs that the time comparison will settle or whose times cannot be read, so that
    // their contents are not read for nothing.
    if (!TORVContentReadAhead::Suits(leftItem, rightItem) || (byTimes && !SameTimes(*leftItem, *rightItem))) continue;
    pairs.emplace_back(Supports<ICommonFileFSItem>(leftItem), Supports<ICommonFileFSItem>(rightItem));
    queued.push_back(pairs.back().first.get());
  }
  // Moving the pairs does not move the files they point to, so the addresses in queued stay
  // correct.
  FReadAhead->Add(std::move(pairs));
  return queued;
}

// The other side is either missing or a file. The parent is not null here, because ResolveRoot
// accepts folders only and the root pair goes to CompareFolders.
TCompareState* TORVScanFolders::CompareOneSidedFolder(TCompareState* parent,
                                                      const std::shared_ptr<ICommonFSElement>& left,
                                                      const std::shared_ptr<ICommonFSElement>& right, int64_t span) {
  const bool folderAtLeft = IsFolder(left);
  const std::shared_ptr<ICommonFSElement>& folder = folderAtLeft ? left : right;
  QString error;
  TDecision decision = Decide(parent, left, right, error);
  const int64_t start = FPosition;
  QString listingError;
  std::optional<TListing> items = ListFolder(folder, listingError);
  if (!items) {
    // The decision was made without knowing the contents; with the folder unreadable its action is
    // withdrawn and the listing's error replaces any earlier one.
    decision.Action = caLeaveIntact;
    error = listingError;
  }
  // Added before the conflict depth is raised, so this node keeps its own action while those below
  // it get none.
  TCompareState* node = AddNode(parent, left, right, decision.Result, decision.Action, error, decision.Reason);
  const bool noted = NoteHistoryDriven(node, decision);
  if (!items) return node;
  // A file against this folder: until the user picks a kind, nothing in the folder is proposed,
  // but its items get nodes, so that an action set on the pair reaches them.
  const bool kindConflict = left && right;
  if (kindConflict) ++FKindConflictDepth;
  // Lowers the depth again on an exception too, which would otherwise keep later nodes without
  // actions.
  const auto restore = qScopeGuard([&] {
    if (kindConflict) --FKindConflictDepth;
  });
  const int count = items->Count();
  std::vector<const void*> listedAhead;
  {
    std::vector<int> indices(static_cast<size_t>(count));
    std::iota(indices.begin(), indices.end(), 0);
    ListAhead(*items, indices, folderAtLeft, listedAhead);
  }
  for (int n = 0; n < count; ++n) {
    FPosition = start + span * n / count;
    // The other side has nothing to look up, so the children go down with a null partner.
    const std::shared_ptr<ICommonFSElement> listed = items->Take(n);
    if (folderAtLeft)
      ComparePair(node, listed, nullptr, span / 64);
    else
      ComparePair(node, nullptr, listed, span / 64);
  }
  FListingAhead->Drop(listedAhead);
  // A folder whose every item the history deletes goes with them. Its own record cannot tell:
  // what later runs put in it changed its time since.
  const TCopyAction deletion = folderAtLeft ? caDeleteLeft : caDeleteRight;
  // The child count must match the listing, because an excluded item or a file left alone has no
  // node: with 3 items listed and 2 nodes the folder stays. An empty folder proves nothing and is
  // not touched.
  if (!kindConflict && count > 0 && node->GetChildCount() == count && node->GetAction() != deletion &&
      node->GetChildActionCount(deletion) == node->GetChildActionTotal() &&
      FRules->ItemPassesFilter(folder, (folderAtLeft ? parent->GetRightItem() : parent->GetLeftItem()) != nullptr)) {
    // The missing side counts as the newer one, as it is the one whose deletion is carried over.
    node->SetCompareResult(folderAtLeft ? crRightIsNewer : crLeftIsNewer);
    node->SetOwnAction(deletion);
    // A node noted before is already in the list, and a second entry would count twice in
    // GuardHistory.
    if (!noted) FHistoryDriven.push_back(node);
  }
  return node;
}

TCompareState* TORVScanFolders::CompareFiles(TCompareState* parent, const std::shared_ptr<ICommonFSElement>& left,
                                             const std::shared_ptr<ICommonFSElement>& right) {
  QString error;
  const TDecision decision = Decide(parent, left, right, error);
  // Files that need no action get no node, except below a kind conflict, where an action set on
  // the pair has to reach them.
  if (decision.Action == caLeaveIntact && FKindConflictDepth == 0) {
    // Without a node of its own the file's error would be lost, so the parent folder carries it.
    if (!error.isEmpty()) parent->SetLastError(error);
    return nullptr;
  }
  TCompareState* node = AddNode(parent, left, right, decision.Result, decision.Action, error, decision.Reason);
  NoteHistoryDriven(node, decision);
  return node;
}

// Reads the action from the node, not from the decision, since AddNode may have withdrawn it below
// a kind conflict. The list holds plain pointers into the tree and is valid only as long as the
// tree stands.
bool TORVScanFolders::NoteHistoryDriven(TCompareState* node, const TDecision& decision) {
  const TCopyAction action = node->GetAction();
  const bool driven = decision.FromHistory && action != caLeaveIntact && action != caAskMe;
  if (driven) FHistoryDriven.push_back(node);
  return driven;
}

namespace {

// More deletions than this on a side can be a mass deletion.
constexpr int kHandfulOfDeletions = 5;

QString OlderThanHistoryText(bool left, int count, const QString& root) {
  return Format(left ? TranslateString(QStringLiteral("UORVScanFolders_LeftOlderThanHistory"),
                                       QStringLiteral("Left Panel: %d items in %s are older than the action logs "
                                                      "record them, as in an older copy of the folder; in this "
                                                      "comparison the history deletes nothing and copies nothing "
                                                      "from this side, those items ask"))
                     : TranslateString(QStringLiteral("UORVScanFolders_RightOlderThanHistory"),
                                       QStringLiteral("Right Panel: %d items in %s are older than the action logs "
                                                      "record them, as in an older copy of the folder; in this "
                                                      "comparison the history deletes nothing and copies nothing "
                                                      "from this side, those items ask")),
                {count, root});
}

QString UnprovenDeletionText(bool left, int count, const QString& root) {
  return Format(left ? TranslateString(QStringLiteral("UORVScanFolders_LeftDeletionUnproven"),
                                       QStringLiteral("Left Panel: %d items the action logs record are missing in "
                                                      "%s, yet nothing there changed since the runs that recorded "
                                                      "them, as in a copy of the folder put back; they are not "
                                                      "deleted on the other side, those items ask"))
                     : TranslateString(QStringLiteral("UORVScanFolders_RightDeletionUnproven"),
                                       QStringLiteral("Right Panel: %d items the action logs record are missing in "
                                                      "%s, yet nothing there changed since the runs that recorded "
                                                      "them, as in a copy of the folder put back; they are not "
                                                      "deleted on the other side, those items ask")),
                {count, root});
}

// The three values fill the placeholders in this order: deletions, recorded files, root.
QString MassDeletionText(bool left, int count, int recorded, const QString& root) {
  return Format(left ? TranslateString(QStringLiteral("UORVScanFolders_LeftMassDeletion"),
                                       QStringLiteral("Left Panel: the history would delete %d of the %d files its "
                                                      "logs record in %s, as when the other folder is not mounted; "
                                                      "those deletions ask"))
                     : TranslateString(QStringLiteral("UORVScanFolders_RightMassDeletion"),
                                       QStringLiteral("Right Panel: the history would delete %d of the %d files its "
                                                      "logs record in %s, as when the other folder is not mounted; "
                                                      "those deletions ask")),
                {count, recorded, root});
}

}  // namespace

// Adds warnings about doubtful history and sets the nodes affected to caAskMe. All doubts are
// worked out before the first node changes, as the counts depend on the nodes' actions.
void TORVScanFolders::GuardHistory() {
  for (const bool left : {true, false})
    if (const int unproven = FRules->UnprovenDeletionCount(left); unproven > 0)
      FWarnings << UnprovenDeletionText(left, unproven, (left ? FLeft : FRight).RootFullName);
  // The warnings above do not depend on the collected nodes and are given even if there are none.
  if (FHistoryDriven.empty()) return;
  const int recorded = FProject.GetRecordedFileCount();
  // Index 0 is the left side and 1 the right one, which is why the loop writes to [!left].
  bool suspect[2]{}, massDeletion[2]{};
  for (const bool left : {true, false}) {
    const int older = FRules->OlderThanRecordCount(left);
    suspect[!left] = older > 0;
    if (suspect[!left]) FWarnings << OlderThanHistoryText(left, older, (left ? FLeft : FRight).RootFullName);
    const TCopyAction deletion = left ? caDeleteLeft : caDeleteRight;
    const int deletions = int(std::ranges::count_if(FHistoryDriven, [&](const TCompareState* node) {
      // Folders are left out, because the number they are weighed against counts files.
      return node->GetAction() == deletion && !(left ? node->GetLeftSeen() : node->GetRightSeen()).Folder;
    }));
    // Both limits must be passed. With 20 recorded files, 11 deletions are a mass deletion and 10
    // are not; 5 deletions are not one even if only 4 files are recorded.
    massDeletion[!left] = deletions > kHandfulOfDeletions && deletions * 2 > recorded;
    if (massDeletion[!left])
      FWarnings << MassDeletionText(left, deletions, recorded, (left ? FLeft : FRight).RootFullName);
  }
  const bool anySuspect = suspect[0] || suspect[1];
  for (TCompareState* node : FHistoryDriven) {
    const TCopyAction action = node->GetAction();
    // A deletion is doubted if either side is suspect, a copy only if its source is. With only the
    // left side suspect, copies to the right and deletions on both sides ask, while copies to the
    // left stay.
    const bool distrusted = action == caDeleteLeft    ? anySuspect || massDeletion[0]
                            : action == caDeleteRight ? anySuspect || massDeletion[1]
                            : action == caLeftToRight ? suspect[0]
                                                      : suspect[1];
    if (!distrusted) continue;
    node->SetOwnAction(caAskMe);
    // The side whose doubt stopped it: a deletion's own side first.
    const bool guardedAtLeft = action == caDeleteLeft    ? massDeletion[0] || suspect[0]
                               : action == caDeleteRight ? !(massDeletion[1] || suspect[1])
                                                         : action == caLeftToRight;
    node->SetAskReason(guardedAtLeft ? arLeftHistoryGuarded : arRightHistoryGuarded);
  }
}

// Creates a node and gives it to its parent, or to FTree when there is none. The returned pointer
// does not own it.
TCompareState* TORVScanFolders::AddNode(TCompareState* parent, const std::shared_ptr<ICommonFSElement>& left,
                                        const std::shared_ptr<ICommonFSElement>& right, TCompareResult result,
                                        TCopyAction action, const QString& error, TAskReason reason) {
  if (FKindConflictDepth > 0) action = caLeaveIntact;
  auto node = std::make_unique<TCompareState>(parent, left, right, result, action);
  node->SetLastError(error);
  // A question needs a reason to show, so a decision without one is presented as both sides
  // changed.
  if (action == caAskMe) node->SetAskReason(reason == arNone ? arBothChanged : reason);
  if (parent) return parent->AppendChild(std::move(node));
  FTree = std::move(node);
  return FTree.get();
}

TDecision TORVScanFolders::Decide(TCompareState* parent, const std::shared_ptr<ICommonFSElement>& left,
                                  const std::shared_ptr<ICommonFSElement>& right, QString& error) {
  try {
    // The rules need a parent, so this must not be called for the root pair.
    return FRules->DecideAction(*parent, left, right, error);
  } catch (const EOSError& e) {
    // A system error stays with the item it concerns, which is then left alone. Other exceptions
    // pass and end the scan.
    error = e.Message();
    return {crNotSet, caLeaveIntact};
  }
}

bool TORVScanFolders::IsExcluded(const std::shared_ptr<ICommonFSElement>& item, bool atLeft) const {
  // FTree is still empty while the root pair is tested, so a root is not excluded. Without
  // exclusions the full name need not be built.
  if (!item || !FTree || (FFoldersToSkip.isEmpty() && FPathsToExclude.isEmpty())) return false;
  const QString fullName = item->GetFullName();
  if (FFoldersToSkip.contains(fullName)) return true;
  const TSide& side = atLeft ? FLeft : FRight;
  QString relativePath;
  if (!GetRelativePath(fullName, side.RootFullName, side.Separator, relativePath)) return false;
  // An entry matches at the start of the path relative to this side's root, so what lies below an
  // excluded folder is left out with it.
  for (const QString& path : FPathsToExclude)
    if (WideStartsText(path, relativePath)) return true;
  return false;
}

// The views point into the listing and are not copies, so the listing must outlive them.
std::vector<QStringView> TORVScanFolders::TListing::Names() const {
  std::vector<QStringView> names;
  names.reserve(size_t(Count()));
  for (int i = 0; i < Count(); ++i) names.push_back(Name(i));
  return names;
}

std::shared_ptr<ICommonFSElement> TORVScanFolders::TListing::Take(int index) {
  // An item already taken ahead must be the one given out, since queued work is keyed by its
  // address. It is moved out, so an index is meant to be taken once.
  if (!Ahead.empty() && Ahead[size_t(index)]) return std::move(Ahead[size_t(index)]);
  return Children->Take(index);
}

const std::shared_ptr<ICommonFSElement>& TORVScanFolders::TListing::TakeAhead(int index) {
  // Sized in full on the first call and not resized later, so references returned for earlier
  // indices stay valid while more items are taken.
  if (Ahead.empty()) Ahead.resize(size_t(Count()));
  std::shared_ptr<ICommonFSElement>& item = Ahead[size_t(index)];
  if (!item) item = Children->Take(index);
  return item;
}

// Returns no value and sets error when the folder cannot be listed. Cancellations, assertions and
// exceptions raised by the callback are passed on instead.
std::optional<TORVScanFolders::TListing> TORVScanFolders::ListFolder(const std::shared_ptr<ICommonFSElement>& folder,
                                                                     QString& error) {
  const auto [includeMasks, excludeMasks] = ListingMasks();
  TScanProgressRelay relay(FCallback, FWarnings);
  TListing listing;
  try {
    std::optional<TListedAhead> ahead = FListingAhead ? FListingAhead->Take(folder.get()) : std::nullopt;
    if (ahead) {
      // Replayed before the failure is looked at, so the callback and the warnings get the same
      // sequence as from a direct listing.
      for (const TListingEvent& event : ahead->Events) {
        if (event.Reason.isNull())
          relay.ScanProgress(event.Name);
        else
          relay.ScanWarning(event.Name, event.Reason);
      }
      if (ahead->Failure) std::rethrow_exception(ahead->Failure);
      listing.Children = std::move(ahead->Children);
    } else if (auto* compact = Supports<ICommonFSCompactListing>(folder.get())) {
      listing.Children = compact->ListChildren(includeMasks, excludeMasks, false, &relay, true);
    } else {
      listing.Children = ListItems(folder, includeMasks, excludeMasks, relay);
    }
  } catch (const EAbort&) {
    throw;
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception& e) {
    // The callback's own exception takes precedence over what the listing made of it.
    if (relay.Raised()) std::rethrow_exception(relay.Raised());
    error = e.Message();
    return std::nullopt;
  }
  return listing;
}

// Used for direct and for queued listings alike, so a folder gives the same children either way. A
// mask that is switched off becomes "*.*" for inclusion and an empty string for exclusion.
std::pair<QString, QString> TORVScanFolders::ListingMasks() {
  IORVFileFilterOptions& filter = FProject.GetSettings().GetFileFilterOptions();
  return {filter.GetEnableIncludeFileMask() ? filter.GetIncludeFileMask() : QStringLiteral("*.*"),
          filter.GetEnableExcludeByFileMask() ? filter.GetExcludeFileMask() : QString()};
}

std::unique_ptr<TCommonFSListing> TORVScanFolders::ListItems(const std::shared_ptr<ICommonFSElement>& folder,
                                                             const QString& includeMasks, const QString& excludeMasks,
                                                             ICommonFSEnumerateItemsProgress& progress) {
  TUTF8NamedInterfaceList list;
  // The folder must be a container; the result of the cast is used without a check.
  Supports<ICommonContainerFSItem>(folder)->EnumerateItems(includeMasks, excludeMasks, false, list, &progress, true);
  auto listing = std::make_unique<TItemListing>();
  listing->Names.reserve(size_t(list.Count()));
  listing->Items.reserve(size_t(list.Count()));
  for (int i = 0; i < list.Count(); ++i) {
    const QString name = list.GetName(i);
    std::shared_ptr<ICommonFSElement> item = Supports<ICommonFSElement>(list.Extract(i));
    // An item that is no element or has an unusable name is reported and left out, so it does not
    // count as a child of the folder.
    if (item && IsValidChildName(name)) {
      listing->Names.push_back(name);
      listing->Items.push_back(std::move(item));
    } else {
      FWarnings << Format(TranslateString(QStringLiteral("UORVScanFolders_NameSkipped"),
                                          QStringLiteral("Item %s of folder %s skipped: the name cannot be used")),
                          {name, folder->GetFullName()});
    }
  }
  return listing;
}

// Unlike a subfolder, whose listing error is noted on its node, a root that cannot be listed ends
// the scan.
void TORVScanFolders::ListRoot(bool atLeft) {
  TSide& side = atLeft ? FLeft : FRight;
  QString error;
  std::optional<TListing> listing = ListFolder(side.Root, error);
  if (!listing)
    throw EUserMessage(Format(
        atLeft ? TranslateString(QStringLiteral("UORVScanFolders_LeftFolderCantList"),
                                 QStringLiteral("Left Panel: Can't list folder %s: %s"))
               : TranslateString(QStringLiteral("UORVScanFolders_RightFolderCantList"),
                                 QStringLiteral("Right Panel: Can't list folder %s: %s")),
        {side.RootFullName, error}));
  side.Listing = std::move(*listing);
}

// Hands over the listing kept by CountRoots and leaves the side with an empty one, so it works
// once per side and scan.
TORVScanFolders::TListing TORVScanFolders::TakeRootListing(bool atLeft) {
  TSide& side = atLeft ? FLeft : FRight;
  if (FCallback)
    for (int i = 0; i < side.Listing.Count(); ++i) FCallback->ScanProgress(side.Listing.Name(i).toString());
  return std::exchange(side.Listing, {});
}

// Finds out by one lookup: the first name with a cased letter is asked for in swapped case, "Data"
// as "dATA". If no name has such a letter, the folder is taken to respect case.
bool FolderIgnoresCase(ICommonContainerFSItem& folder, const std::vector<QStringView>& names) {
  for (const QStringView name : names) {
    const QString swapped = SwapCase(name);
    if (swapped == name) continue;
    const ICommonFSItemPtr found = folder.GetChildByShortName(swapped);
    // The item found must carry the original name. A folder that respects case may hold a separate
    // "dATA", which would be found under its own name and prove nothing.
    return found && found->GetShortName() == name;
  }
  return false;
}
