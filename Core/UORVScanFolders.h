#pragma once
// Comparing the left and right root folders of a project into its comparison tree: every folder
// pair gets a node, a pair of files (or a lone file) only when an action other than leave intact
// is proposed, and nodes without work and without children let go of their items.
//
// The scan runs in the caller's thread and reports to the callback in this order: OnBegin;
// OnCountStarted, ScanProgress for each name the root listings find, OnCountFinished; then
// OnFolderProgress or OnFileProgress for every pair in walk order (left items in listing order,
// then right-only items), each listing reporting its names by ScanProgress (the roots' listings,
// made for the count, tell the short names they hold again); last OnSucceeded or
// OnFailed, and OnEnd, which ends every scan once OnBegin has been called. An exception the
// callback raises (EAbort to cancel) ends the scan like any other failure. The local folders the
// walk will reach next are listed ahead on worker threads, and the contents it will compare next
// are compared ahead; a listing made ahead tells its names and fails only when the walk reaches
// its folder, as one made then would.
//
// Safety rules of the walk:
// - Roots that lie inside each other are refused; backup and tracking folders in use are never
//   compared. A root that cannot be resolved or listed ends the scan with EUserMessage.
// - A folder below the roots that cannot be listed is an error on its node, never an empty
//   folder: nothing below it is visited and a one-sided one is left intact.
// - Names pair by a hash of the exact name; where one side's folder ignores case, by the name
//   without case, and names that then differ only in case on one side all ask, with an error.
// - A folder on one side whose every item the history deletes there is deleted with them.
// - History is trusted only where it can be. Once the walk is done: when an item of a side was
//   older than its record, every deletion the history proposed and every copy it proposed from
//   that side asks instead, with a warning naming the side; and when the history's deletions on
//   a side would remove more than half of the files its records know (and more than a handful),
//   they ask, with a warning.
// - A file against a folder of the same name asks, and nothing in the folder is proposed: its
//   items get nodes that leave them intact, so that an action the user sets on the pair reaches
//   them.

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "Core/UCompareState.h"
#include "Core/UORVContentReadAhead.h"
#include "Core/UORVDecisionRules.h"
#include "Core/UORVWorkAhead.h"

class TCustomProject;

// The text the comparison refuses its roots with when both lie on one file system and one is the
// other or lies inside it; empty when the roots are apart.
QString RootsOverlapMessage(const ICommonFileSystemPtr& leftFileSystem, const QString& leftFullName,
                            const ICommonFileSystemPtr& rightFileSystem, const QString& rightFullName);

// One pair of a folder pair's walk: indexes into the left and right listings (-1: none).
struct TPairStep {
  // The position among all listed items (left ones first), for the progress arithmetic.
  int Slot;
  int Left;
  int Right;
  // A name that, without case, more than one item of a side has.
  bool Collision;
  // The other side's item is to be looked up by name in its folder.
  bool LookUpPartner;
  bool operator==(const TPairStep&) const = default;
};

// The pairs of two listings' names in walk order: each left name in listing order with the right
// name of the same key, then each right name without a left one. The key is the exact name, or
// the name without case when ignoreCase; a key that more than one name of a side has gives a
// collision step for each of its names on both sides. Linear in the number of names.
std::vector<TPairStep> PlanPairs(const std::vector<QStringView>& leftNames,
                                 const std::vector<QStringView>& rightNames, bool ignoreCase);

// Whether a folder matches names without regard to case: its lookup of the first of its listed
// names that has cased letters, with their case turned over, finds that very name. False when no
// name has cased letters.
bool FolderIgnoresCase(ICommonContainerFSItem& folder, const std::vector<QStringView>& names);

class TORVScanFolders {
 public:
  // project: whose settings, file operations and history lookup the scan uses (its engine is
  // created inside the scan and released at its end); tree: the project's holder of the root
  // node, emptied first and holding the new tree after a successful run; warnings: what the scan
  // had to leave out or do on its own, one line each; nowGMT: the time the date span counts from.
  TORVScanFolders(TCustomProject& project, std::unique_ptr<TCompareState>& tree, QStringList& warnings,
                  DateTime nowGMT, IORVOnFindDifferentFiles* callback);

  // Runs the scan once. On failure the tree is empty and the exception passes on after
  // OnFailed and OnEnd.
  void Run();

  // The span of the whole walk; a child pair gets its parent's span divided by 64.
  static constexpr int64_t kTotal = int64_t(1) << 30;
  // Listings made ahead of the walk: by so many threads, at most so many not yet taken.
  static constexpr int kListingWorkers = 2;
  static constexpr size_t kListingWindow = 8;

 private:
  // A folder's listing. Its items are taken as the walk reaches them, so that a large folder is
  // held as names and snapshots; those whose contents are read ahead are taken before.
  struct TListing {
    std::unique_ptr<TCommonFSListing> Children;
    // By index: the items taken for reading ahead, until the walk takes them (empty without).
    std::vector<std::shared_ptr<ICommonFSElement>> Ahead;

    int Count() const { return Children->Count(); }
    QStringView Name(int index) const { return Children->Name(index); }
    // The names, for pairing.
    std::vector<QStringView> Names() const;
    // The item of a child for the walk, once for each index.
    std::shared_ptr<ICommonFSElement> Take(int index);
    // The item of a child ahead of the walk, which Take gives later.
    const std::shared_ptr<ICommonFSElement>& TakeAhead(int index);
  };
  // The progress a listing made ahead of the walk told, in order, for the walk to tell again.
  struct TListingEvent {
    QString Name;    // the name the progress heard, or the full name a warning is about
    QString Reason;  // set for a warning
  };
  // A folder's listing made on a worker thread: its children or the Exception that ended it.
  struct TListedAhead {
    std::unique_ptr<TCommonFSListing> Children;
    std::vector<TListingEvent> Events;
    std::exception_ptr Failure;
  };
  struct TSide {
    std::shared_ptr<ICommonFSElement> Root;
    QString RootFullName;
    ICommonFileSystemPtr FileSystem;
    QChar Separator;
    // Created by this scan; Untrusted also when it lists empty.
    bool Created = false;
    bool Untrusted = false;
    // The root's listing made for the count, kept for the walk.
    TListing Listing;
  };

  void CreateMissingFolders();
  void ResolveRoot(bool atLeft);
  void CheckRootsApart();
  void CountRoots();
  void ReadExclusions();

  // Reports the pair, then compares it unless an item is excluded. A case collision gets a node
  // that asks, with the collision as its error, and nothing below it.
  void ComparePair(TCompareState* parent, const std::shared_ptr<ICommonFSElement>& left,
                   const std::shared_ptr<ICommonFSElement>& right, int64_t span, bool caseCollision = false);
  // Queues the pairs of a folder's walk whose contents the decision will compare; the left items
  // of those queued, for dropping the ones not asked for when the walk leaves the folder.
  std::vector<const ICommonFileFSItem*> ReadAhead(const std::vector<TPairStep>& steps, TListing& left,
                                                  TListing& right);
  // Queues the listings of the local folders among these children of a listing, which the walk
  // will list as it reaches them, onto keys; the keys queued, for dropping the ones the walk
  // did not ask for when it leaves the folder.
  void ListAhead(TListing& listing, const std::vector<int>& indices, bool atLeft, std::vector<const void*>& keys);
  TCompareState* CompareFolders(TCompareState* parent, const std::shared_ptr<ICommonFSElement>& left,
                                const std::shared_ptr<ICommonFSElement>& right, int64_t span);
  TCompareState* CompareOneSidedFolder(TCompareState* parent, const std::shared_ptr<ICommonFSElement>& left,
                                       const std::shared_ptr<ICommonFSElement>& right, int64_t span);
  TCompareState* CompareFiles(TCompareState* parent, const std::shared_ptr<ICommonFSElement>& left,
                              const std::shared_ptr<ICommonFSElement>& right);
  // Keeps a node whose copy or deletion a history record proposed, for GuardHistory; true when
  // it was kept.
  bool NoteHistoryDriven(TCompareState* node, const TDecision& decision);
  // Turns the history's proposals that cannot be trusted into caAskMe, with warnings.
  void GuardHistory();
  TCompareState* AddNode(TCompareState* parent, const std::shared_ptr<ICommonFSElement>& left,
                         const std::shared_ptr<ICommonFSElement>& right, TCompareResult result, TCopyAction action,
                         const QString& error = QString(), TAskReason reason = arNone);
  // The decision for a pair; an OS error leaves crNotSet + caLeaveIntact and its text.
  TDecision Decide(TCompareState* parent, const std::shared_ptr<ICommonFSElement>& left,
                   const std::shared_ptr<ICommonFSElement>& right, QString& error);
  bool IsExcluded(const std::shared_ptr<ICommonFSElement>& item, bool atLeft) const;

  // Lists a folder with the project's masks (or takes the listing made ahead); nullopt with the
  // reason when the listing failed. Items whose names cannot be used, and those the file system
  // leaves out, become warnings. Each name the listing finds goes to the callback; what the
  // callback raises passes on.
  std::optional<TListing> ListFolder(const std::shared_ptr<ICommonFSElement>& folder, QString& error);
  // The project's include and exclude masks for listings.
  std::pair<QString, QString> ListingMasks();
  // The listing of a container without compact listings, from its items; items whose names cannot
  // be used become warnings.
  std::unique_ptr<TCommonFSListing> ListItems(const std::shared_ptr<ICommonFSElement>& folder,
                                              const QString& includeMasks, const QString& excludeMasks,
                                              ICommonFSEnumerateItemsProgress& progress);
  // Lists a root into its side for the count, or raises EUserMessage.
  void ListRoot(bool atLeft);
  // The walk's listing of a root: the count's one, its names told to the callback again, so that
  // the walk reports the names of every folder it lists without reading the root twice.
  TListing TakeRootListing(bool atLeft);

  TCustomProject& FProject;
  std::unique_ptr<TCompareState>& FTree;
  QStringList& FWarnings;
  DateTime FNowGMT;
  IORVOnFindDifferentFiles* FCallback;
  TSide FLeft;
  TSide FRight;
  std::unique_ptr<TORVDecisionRules> FRules;
  // Set when contents are compared: pairs of each folder are compared ahead on worker threads.
  std::unique_ptr<TORVContentReadAhead> FReadAhead;
  // The local folders the walk will list next are listed ahead on worker threads.
  std::unique_ptr<TORVWorkAhead<TListedAhead>> FListingAhead;
  int64_t FPosition = 0;
  QStringList FPathsToExclude;
  // Backup and tracking folders in use, by full name.
  QSet<QString> FFoldersToSkip;
  // How many folders against a file of their name the walk is in: every node below them gets
  // caLeaveIntact, files included.
  int FKindConflictDepth = 0;
  // The nodes whose copy or deletion a history record proposed, in walk order.
  std::vector<TCompareState*> FHistoryDriven;
};
