#pragma once
// A file system for tests that passes every call on to a folder of another file system and makes
// chosen calls fail: the n-th call of a kind (counting only calls on items below a path, when one
// is given) fails with a chosen errno, transfers half its bytes, or runs an action first.
//
// Full names are the prefix, the inner root's short name, then the inner names below it
// ("fault://Local/a/b" for "ram://Local/a/b"). Items are made afresh on every lookup; streams of
// the inner file system are wrapped, so that their reads, writes and commits count too.

#include <QString>
#include <array>
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <vector>

#include "common/filesystems/CommonFileSystemTools.h"

// The calls a rule can pick.
enum class TFaultKind {
  Open,        // OpenStream, CreateFile, CreateReplacement: raise EOSError
  Read,        // IStream::Read: STG_E_READFAULT
  Write,       // IStream::Write: STG_E_WRITEFAULT (STG_E_MEDIUMFULL for ENOSPC)
  Commit,      // IStream::Commit, of any stream: STG_E_CANTSAVE, nothing committed
  Rename,      // Rename, and the step that puts a replacement in place: false / STG_E_CANTSAVE
  SetTime,     // SetChildUpdateDateTimeGMT, and the time a replacement takes: false / STG_E_CANTSAVE
  List,        // EnumerateItems: raises EOSError when asked to raise, else lists nothing
  Delete,      // Delete: false
  MakeFolder,  // CreateFolder, CreateFolderByRelativePath: false
  Flush,       // FlushFileSystem: false
  Link,        // ICommonFolderFSLinks::LinkFile (by the name it would make): false
};
constexpr int kFaultKindCount = 11;

struct TFaultRule {
  TFaultKind Kind = TFaultKind::Open;
  // The first matching call that the rule hits (1: the first), and how many from there on.
  int Call = 1;
  int Count = 1;
  // The errno value a failure leaves as the thread's last error.
  int Error = EIO;
  // Read and Write: move half the bytes and answer success, in place of failing.
  bool Short = false;
  // Runs before a hit call goes on normally, in place of failing (for example to change the
  // source of a running copy).
  std::function<void()> Action;
  // Only calls on items whose full name (of this file system) starts with it count.
  QString PathPrefix;
  int Hits = 0;
};

class TFaultFileSystem;
using TFaultFileSystemPtr = std::shared_ptr<TFaultFileSystem>;

class TFaultFileSystem final : public TCountedInterfacedObject, public TSlashPathFileSystem {
 public:
  // Serves innerRoot (a folder whose file system separates names with "/") under prefix.
  static TFaultFileSystemPtr Create(const QString& prefix, std::shared_ptr<ICommonFolderFSItem> innerRoot);

  void AddRule(TFaultRule rule);
  // Drops the rules and zeroes the call counts.
  void Reset();
  // The calls of that kind made since the last Reset.
  int CallCount(TFaultKind kind) const { return FCalls[size_t(kind)]; }
  // The folder of this file system at the full name, or null.
  std::shared_ptr<ICommonFolderFSItem> Folder(const QString& fullName);
  // The root folder's full name ("fault://Local").
  const QString& RootFullName() const { return FRootFullName; }

  QString GetShortName() override { return FPrefix; }
  QString GetShortTitle() override { return FPrefix; }
  QString GetFullName() override { return FPrefix; }
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override;
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override;
  QString GetDescription() override { return QStringLiteral("Fault-injecting file system"); }
  bool IsMyPrefix(const QString& prefix) override;
  bool IsMyItem(const ICommonFSItemPtr& item) override;
  ICommonFSItemPtr GetItemByFullName(const QString& fullPath) override;
  void Personalize() override {}
  void Dispose() override {}
  bool CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>& folder,
                                  const QString& relativePath) override;

  // ---- For the items and streams of this file system ----
  // Counts a call of kind on fullName; true when a rule makes it fail (the rule's error is then
  // the thread's last error). A rule with an action runs it and answers false.
  bool Hit(TFaultKind kind, const QString& fullName, const TFaultRule** rule = nullptr);
  // Raises EOSError when Hit answers true.
  void CheckHit(TFaultKind kind, const QString& fullName);
  // The item of this file system over an inner item (null for null).
  ICommonFSItemPtr Wrap(const ICommonFSItemPtr& inner);
  // The inner item behind an item of this file system; other items as they are.
  static ICommonFSItemPtr Unwrap(const ICommonFSItemPtr& item);
  QString ToFullName(const QString& innerFullName) const;
  bool IsInnerRoot(const ICommonFSItemPtr& inner) const;
  // The inner full name of a full name of this file system; empty for a name outside it.
  QString ToInnerFullName(const QString& fullName);
  ICommonFileSystemPtr InnerFileSystem() const;

 private:
  TFaultFileSystem(QString prefix, std::shared_ptr<ICommonFolderFSItem> innerRoot);

  QString FPrefix;
  std::shared_ptr<ICommonFolderFSItem> FInnerRoot;
  QString FInnerRootFullName;
  QString FRootFullName;
  std::vector<TFaultRule> FRules;
  std::array<int, kFaultKindCount> FCalls{};
};
