#pragma once
// What earlier apply runs did, as a scan sees it: the records of the action logs in the project's
// tracking folder, by the folder and the name of the item each logged operation wrote, read anew
// for every scan.
//
// Which logs are read: with tracking on, the files "*.xml" of the tracking folder, in name order;
// with the date span on, only those changed before now and at most that many whole days ago. A log
// is UTF-16LE text, as the history writes it (a byte-order mark is allowed).
// - A log whose root element names a LeftRoot or RightRoot other than the project's root of that
//   side was written for other folders and is ignored. A log that lacks either is ignored with a
//   warning: every log the history writes names both. A log's LeftRootId and RightRootId (older
//   logs have none) tell whether a root is still the folder it was at that run.
// - When a root cannot be found, logs beyond the date span are read too, for the roots they name
//   only: a root that earlier runs synchronised and that is missing now is not mounted.
// - A log whose root element is left open at its end, with its last line cut anywhere (a run
//   that was killed leaves it so), is read up to its last whole entry, with a warning.
// - A log that cannot be read, is not well-formed XML or whose root element is not "actions" is
//   skipped, and so is every "action" element that lacks name, applyTo, itemFolder or itemName,
//   names an unknown operation or side, or has no readable time; each skip leaves a warning.
// The latest record of a path is the one of the latest run (the log's GMTDateTime), and within
// a run the last one; logs of the same run time count in name order. Item and folder names
// compare exactly.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <unordered_map>

#include "Core/UORVProjectInterfaces.h"

// What a log tells of the run that wrote it.
struct THistoryRun {
  DateTime Start = 0;  // GMT
  // The left or right root is another folder now than at that run.
  bool LeftRootReplaced = false;
  bool RightRootReplaced = false;
};

// One logged operation.
class THistoryLeafItem : public TSkipRefObject, public IHistoryRecord {
 public:
  // updateDateTime: the logged item time (GMT); run: the run that logged it; folder: the operation
  // was on a folder.
  THistoryLeafItem(DateTime updateDateTime, THistoryAction historyAction, const THistoryRun& run, bool folder);

  DateTime GetUpdateDateTime() const override { return FDateTime; }
  THistoryAction GetHistoryAction() const override { return FHistoryAction; }
  DateTime GetRunDateTime() const override { return FRun.Start; }
  bool IsRootReplacedSince(bool left) const override {
    return left ? FRun.LeftRootReplaced : FRun.RightRootReplaced;
  }
  bool IsFolder() const { return FFolder; }
  // Becomes another record of the same item (arguments as the constructor's).
  void Replace(DateTime updateDateTime, THistoryAction historyAction, const THistoryRun& run, bool folder);

 private:
  DateTime FDateTime;
  THistoryAction FHistoryAction;
  THistoryRun FRun;
  bool FFolder;
};

// The latest record of each item name of one folder.
class THistoryLeafItems {
 public:
  // Keeps the record when no record of that name is there or the one there is of a run not later
  // than run's.
  void Add(const QString& itemName, DateTime updateDateTime, THistoryAction historyAction, const THistoryRun& run,
           bool folder);
  // Null when the name has no record.
  THistoryLeafItem* GetMaxItem(const QString& itemName);
  // The names whose latest record copied a file.
  int CopiedFileCount() const;

 private:
  std::unordered_map<QString, THistoryLeafItem> FItems;
};

// The whole store: the records of each folder.
class THistoryFolderItems {
 public:
  // The records of a folder, made empty on first use; they stay in place until Clear.
  THistoryLeafItems& Folder(const QString& itemFolder) { return FFolders[itemFolder]; }
  // Null when the folder or the name has no record.
  THistoryLeafItem* GetMaxItem(const QString& itemFolder, const QString& itemName);
  // A folder is made only to take a record, so any folder means a record.
  bool IsEmpty() const { return FFolders.empty(); }
  void Clear() { FFolders.clear(); }
  int CopiedFileCount() const;

 private:
  std::unordered_map<QString, THistoryLeafItems> FFolders;
};

class TORVHistoryLookupEngine : public TSkipRefObject, public IORVHistoryLookupEngine {
 public:
  // Gives the current time in GMT; tests set a clock of their own.
  using TClock = std::function<DateTime()>;

  // project: the owner (not owned), whose settings and root folders the logs are read for.
  explicit TORVHistoryLookupEngine(IORVProject* project, TClock clock = {});

  // Empties the store and reads the logs. A tracking folder that does not resolve to a folder
  // gives no records; one whose listing fails raises what the listing raises.
  void Reload() override;
  // The queries split relativePath at the file system's separator into folder and item name (no
  // separator: the root folder); an empty path is an assertion failure.
  bool ItemFound(ICommonFileSystem& fileSystem, const QString& relativePath) override;
  // True when the path has a record whose time is not that one (to the millisecond).
  bool HistoryDateDiffers(ICommonFileSystem& fileSystem, const QString& relativePath, DateTime dateTime) override;
  DateTime GetMaxUpdateDateTime(ICommonFileSystem& fileSystem, const QString& relativePath) override;
  IHistoryRecord* GetMaxItem(ICommonFileSystem& fileSystem, const QString& relativePath) override;
  bool HasRecords() const override { return !FHistory.IsEmpty(); }

  QStringList GetWarnings() const override { return FWarnings; }
  int GetRecordedFileCount() const override { return FRecordedFileCount; }
  bool IsRootLogged(bool left) const override { return left ? FLeft.Logged : FRight.Logged; }

 private:
  class TLogText;
  // A side's root as the logs are matched against it.
  struct TRoot {
    QString FullName;
    QString Identity;  // empty: unknown (no folder there, or its file system cannot tell)
    bool Found = false;
    bool Logged = false;  // a log read names it
  };
  // Enters the records of one log (only notes the roots it names unless withRecords); text: the
  // buffers to read it with.
  void ReadLog(const std::shared_ptr<ICommonFileFSItem>& file, bool withRecords, TLogText& text);
  THistoryLeafItem* Find(ICommonFileSystem& fileSystem, const QString& relativePath);
  void Warn(const QString& fileName, const QString& reason);

  IORVProject* FProject;
  TClock FClock;
  TRoot FLeft;
  TRoot FRight;
  THistoryFolderItems FHistory;
  QStringList FWarnings;
  int FRecordedFileCount = 0;
};
