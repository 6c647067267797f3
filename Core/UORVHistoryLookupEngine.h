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
//   warning: every log the history writes names both.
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

// One logged operation.
class THistoryLeafItem : public TSkipRefObject, public IHistoryRecord {
 public:
  // updateDateTime: the logged item time (GMT); runDateTime: the start of the run that logged it;
  // folder: the operation was on a folder.
  THistoryLeafItem(DateTime updateDateTime, THistoryAction historyAction, DateTime runDateTime, bool folder);

  DateTime GetUpdateDateTime() const override { return FDateTime; }
  THistoryAction GetHistoryAction() const override { return FHistoryAction; }
  DateTime GetRunDateTime() const { return FRunDateTime; }
  bool IsFolder() const { return FFolder; }
  // Becomes another record of the same item (arguments as the constructor's).
  void Replace(DateTime updateDateTime, THistoryAction historyAction, DateTime runDateTime, bool folder);

 private:
  DateTime FDateTime;
  THistoryAction FHistoryAction;
  DateTime FRunDateTime;
  bool FFolder;
};

// The latest record of each item name of one folder.
class THistoryLeafItems {
 public:
  // Keeps the record when no record of that name is there or the one there is of a run not later
  // than runDateTime.
  void Add(const QString& itemName, DateTime updateDateTime, THistoryAction historyAction, DateTime runDateTime,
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

 private:
  class TLogText;
  // Enters the records of one log; text: the buffers to read it with.
  void ReadLog(const std::shared_ptr<ICommonFileFSItem>& file, const QString& leftRoot, const QString& rightRoot,
               TLogText& text);
  THistoryLeafItem* Find(ICommonFileSystem& fileSystem, const QString& relativePath);
  void Warn(const QString& fileName, const QString& reason);

  IORVProject* FProject;
  TClock FClock;
  THistoryFolderItems FHistory;
  QStringList FWarnings;
  int FRecordedFileCount = 0;
};
