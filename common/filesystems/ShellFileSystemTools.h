#pragma once
// The local file system as the user sees it in the desktop shell: a tree that starts at the
// desktop ("Desktop", the file system itself) and reaches Computer with the mounted volumes,
// Network with the network mounts, and the entries of the user's desktop folder
// (platform/ShellNamespace.h).
//
// Every folder on disk is handed out as a local disk folder (WindowsFileSystemTools), so
// everything below one, streams through the stream-filter chain included, is the local disk's
// work; a mount point is a local drive. What is no disk folder is a shell item: Computer and
// Network are shell containers, the loose files of the desktop are shell files, whose streams are
// handed out as they are, without the stream filters. Shell folders are disk folders seen through
// the shell; only callers that force the shell's view (the parents of shell items) get them.
//
// The file system takes full names beginning with "/", "file://" (any case) and "\\" (mounted
// shares), decoded as the local disk decodes them. Full names of shell files ("Desktop/a.txt")
// name them for the user only: they do not resolve back.
//
// Items are snapshots of the shell's answers when they were made; IsDeleted of shell folders and
// files knows only deletions made through the item itself. Names given to containers are checked
// like every child name: "", ".", "..", names holding "\" and relative paths are refused.

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/ShellTools.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "common/filesystems/ShellFolderTools.h"
#include "common/filesystems/WindowsFileSystemTools.h"

class TPhysicalShellFileSystem;
class TPhysicalShellDetails;
class TPhysicalShellStorage;
class TPhysicalShellStream;

// Every shell item of this file system answers it (the local disk items it hands out do not).
struct IPhysicalShellFSCommonItem : virtual ICommonFSItem {};

struct IPhysicalShellContainer : virtual IPhysicalShellFSCommonItem {
  virtual std::shared_ptr<TShellFolder> GetCurrentShellFolder() = 0;
  virtual std::shared_ptr<TPhysicalShellFileSystem> GetShellFileSystem() = 0;
  // Whether this container's children are made as shell items even where they are disk folders;
  // children do not inherit it. Nothing in the system sets it.
  virtual void SetPreferShellNameSpace(bool AValue) = 0;
};

struct IPhysicalShellItem : virtual IInterface {
  // The item's list relative to its parent.
  virtual TItemIdList GetRelativeId() = 0;
};

struct IPhysicalShellFileSystem : virtual IInterface {
  // The item of an absolute list; null for one that is no folder or container (files are reached
  // through their folder). With AForceShellNameSpace a disk folder is made a shell folder.
  virtual ICommonFSItemPtr GetItemByPIDL(const TItemIdList& APIDL, bool AForceShellNameSpace) = 0;
  // The item a full name reaches, folders as GetItemByPIDL, files through their folder; null for
  // a name the shell cannot parse.
  virtual ICommonFSItemPtr GetItemByPath(const QString& APath, bool AForceShellNameSpace) = 0;
};

// A container of the shell: the base of shell folders and of the file system.
class TPhysicalShellContainer : public TCountedInterfacedObject,
                                public virtual ICommonFSChild,
                                public virtual ICommonContainerFSItem,
                                public virtual ICommonFSColumns,
                                public virtual IPhysicalCachedIcon,
                                public virtual IPhysicalShellItem,
                                public virtual IPhysicalShellContainer {
 public:
  static std::shared_ptr<TPhysicalShellContainer> Create(std::shared_ptr<IPhysicalShellContainer> AParentFolder,
                                                         std::shared_ptr<TShellFolder> ACurrentShellFolder,
                                                         const QString& AShortName);
  ~TPhysicalShellContainer() override;

  // The shell's parsing name within the parent when the item was made.
  QString GetShortName() override;
  // The name for the address bar; raises when the shell has none.
  QString GetShortTitle() override;
  // The parsing name from the desktop: a disk path, or a token such as "::{Computer}".
  QString GetFullName() override;
  // The container above, resolved once and then held: for an item right below the desktop the
  // file system registered for "file://", else the shell's view of the list above.
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  // The child a name parses to; else the first child of the listing whose display name equals it
  // without regard to case. Null for a name no child may have.
  ICommonFSItemPtr GetChildByShortName(const QString& AShortName) override;
  // The children keyed by display name: disk folders as local folders, other folders as shell
  // folders, containers as shell containers, the rest as shell files. Hidden entries are listed;
  // progress hears every display name before the masks are tested.
  void EnumerateItems(const QString& AIncludeMasks, const QString& AExcludeMasks, bool AMasksForContainers,
                      TUTF8NamedInterfaceList& AItems, ICommonFSEnumerateItemsProgress* AProgress,
                      bool ARaiseOnError) override;

  // The shell's columns where the shell folder tells them (a folder on disk, the desktop);
  // otherwise one column "Name" whose values are the children's titles and in which all children
  // compare equal.
  int GetColumnCount() override;
  std::shared_ptr<IColumnDetails> GetColumnDetails(int AIndex) override;
  QString GetColumnValue(int AIndex, const ICommonFSItemPtr& AItem) override;
  int CompareItems(int AIndex, const ICommonFSItemPtr& AItem1, const ICommonFSItemPtr& AItem2) override;
  // The child's cached icon, else the shell's (one index for both sizes, kept in the child).
  int GetImageIndex(bool ALarge, const ICommonFSItemPtr& AItem) override;

  int32_t GetCachedImageIndex() override { return FCachedImageIndex; }
  void SetCachedImageIndex(int32_t AValue) override { FCachedImageIndex = AValue; }
  TItemIdList GetRelativeId() override;
  std::shared_ptr<TShellFolder> GetCurrentShellFolder() override { return FCurrentShellFolder; }
  std::shared_ptr<TPhysicalShellFileSystem> GetShellFileSystem() override;
  void SetPreferShellNameSpace(bool AValue) override { FPreferShellNameSpace = AValue; }

  // The child of a list relative to this container, made by the kind rule.
  ICommonFSItemPtr CreateChildByID(const TItemIdList& AID);

 protected:
  TPhysicalShellContainer(std::shared_ptr<IPhysicalShellContainer> AParentFolder,
                          std::shared_ptr<TShellFolder> ACurrentShellFolder, QString AShortName);
  // The parent once resolved; null while none can be found.
  std::shared_ptr<IPhysicalShellContainer> ParentFolder();

  std::atomic<int32_t> FCachedImageIndex{0};
  std::shared_ptr<TShellFolder> FCurrentShellFolder;
  QString FShortName;  // guarded by FSync

  mutable std::mutex FSync;

 private:
  TPhysicalShellDetails* Details();

  std::shared_ptr<IPhysicalShellContainer> FParentFolder;  // guarded by FSync
  std::atomic<bool> FPreferShellNameSpace{false};
  std::once_flag FDetailsMade;
  std::unique_ptr<TPhysicalShellDetails> FDetails;
};

// A disk folder seen through the shell: its times come from the folder's status, its children
// are made and removed through its storage.
class TPhysicalShellFolder final : public TPhysicalShellContainer,
                                   public virtual ICommonFSElement,
                                   public virtual ICommonFolderFSItem {
 public:
  static std::shared_ptr<TPhysicalShellFolder> Create(std::shared_ptr<IPhysicalShellContainer> AParentFolder,
                                                      std::shared_ptr<TShellFolder> ACurrentShellFolder,
                                                      const QString& AShortName);
  ~TPhysicalShellFolder() override;

  // From the folder's status, read once, to whole even seconds; 0 once deleted through this item.
  DateTime GetUpdateDateTimeLocal() override;
  DateTime GetUpdateDateTimeGMT() override;
  void GetGMTTimes(DateTime& ACreationTime, DateTime& ALastAccessTime, DateTime& ALastModificationTime) override;
  // Removes the folder through its parent's storage, only when it is empty (else false, ENOTEMPTY):
  // a folder whose children the masks left out of a listing is never removed with them.
  bool Delete() override;
  bool Rename(const QString& ANewName) override;
  bool IsDeleted() override { return FDeleted; }
  int ModifyFlags(uint32_t ASet, uint32_t AClear) override;
  // The attributes of the full name; INVALID_FILE_ATTRIBUTES for a name that is no disk path.
  uint32_t GetFlags() override;

  // Sets the modification time of a child through the storage, keeping its other times.
  bool SetChildUpdateDateTimeGMT(const QString& AShortName, DateTime ADateTime) override;
  // True when a folder of that name exists afterwards; false for a file of that name.
  bool CreateFolder(const QString& AShortName) override;
  // An existing file's write stream (nothing cut), else a new file's; unfiltered. Raises EOSError
  // for a name that is taken by a folder or refused, and when the file cannot be made.
  IStreamPtr CreateFile(const QString& AShortName) override;
  // Raises ENotSupported: replacements are the local disk folder's.
  IStreamPtr CreateReplacement(const QString& AShortName, DateTime AUpdateDateTimeGMT,
                               const ICommonFSItemPtr& APermissionSource) override;
  // As the local disk folder of the same path.
  bool FlushFileSystem() override;
  QString GetVolumeId() override;

 private:
  using TPhysicalShellContainer::TPhysicalShellContainer;
  // The storage holding the folder's status, made and read on first need (its handle closed).
  TPhysicalShellStorage& AttrStorage();
  // This folder's storage, open for making and removing children; raises when it cannot be bound.
  std::unique_ptr<TPhysicalShellStorage> OpenStorage();

  std::atomic<bool> FDeleted{false};
  std::unique_ptr<TPhysicalShellStorage> FAttrStorage;  // guarded by FSync
};

// A shell item that is neither folder nor container: a loose file of the desktop or of a shell
// folder. Its content stream is handed out as it is, without the stream filters.
class TPhysicalShellFile final : public TCountedInterfacedObject,
                                 public virtual ICommonFSElement,
                                 public virtual ICommonFileFSItem,
                                 public virtual IPhysicalCachedIcon,
                                 public virtual IPhysicalShellItem,
                                 public virtual IPhysicalShellFSCommonItem {
 public:
  static std::shared_ptr<TPhysicalShellFile> Create(std::shared_ptr<IPhysicalShellContainer> AParent,
                                                    const QString& AShortName, const TItemIdList& ARelativeId);
  ~TPhysicalShellFile() override;

  QString GetShortName() override;
  // The shell's name for the address bar; raises when it has none.
  QString GetShortTitle() override;
  // The parent's full name, "/" and the short name.
  QString GetFullName() override;
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;

  // From the file's status, read once, to whole even seconds; 0 once deleted through this item.
  DateTime GetUpdateDateTimeLocal() override;
  DateTime GetUpdateDateTimeGMT() override;
  void GetGMTTimes(DateTime& ACreationTime, DateTime& ALastAccessTime, DateTime& ALastModificationTime) override;
  int64_t GetSize() override;
  // The file's own stream, unfiltered; for writing it is made when missing and never emptied.
  // Raises when the file was deleted through this item or cannot be opened.
  IStreamPtr OpenStream(bool AWrite) override;
  // Removes the file through its parent's storage.
  bool Delete() override;
  bool Rename(const QString& ANewName) override;
  bool IsDeleted() override { return FDeleted; }
  int ModifyFlags(uint32_t ASet, uint32_t AClear) override;
  uint32_t GetFlags() override;

  TItemIdList GetRelativeId() override;
  int32_t GetCachedImageIndex() override { return FCachedImageIndex; }
  void SetCachedImageIndex(int32_t AValue) override { FCachedImageIndex = AValue; }

 private:
  struct TCreateKey {
    explicit TCreateKey() = default;
  };

 public:
  TPhysicalShellFile(TCreateKey, std::shared_ptr<IPhysicalShellContainer> AParent, QString AShortName,
                     TItemIdList ARelativeId);

 private:
  // The stream holding the file's status, made and read on first need (its stream closed).
  TPhysicalShellStream& AttrStream();
  QString ShortName();

  std::atomic<int32_t> FCachedImageIndex{0};
  const std::shared_ptr<IPhysicalShellContainer> FParent;
  std::mutex FSync;
  QString FShortName;        // guarded by FSync
  TItemIdList FRelativeId;   // guarded by FSync
  std::atomic<bool> FDeleted{false};
  std::unique_ptr<TPhysicalShellStream> FAttrStream;  // guarded by FSync
};

// The file system "Desktop".
class TPhysicalShellFileSystem final : public TPhysicalShellContainer,
                                       public virtual ICommonFileSystem,
                                       public virtual IPhysicalShellFileSystem {
 public:
  // Raises EOSError when the mount table of the shell namespace cannot be read.
  static std::shared_ptr<TPhysicalShellFileSystem> Create();

  QString GetShortName() override;
  QString GetFullName() override;
  // The root has no parent.
  ICommonContainerFSItemPtr GetParent() override { return nullptr; }
  ICommonFileSystemPtr GetFileSystem() override;
  // A leading "file://" (any case) is dropped, then a name of the desktop or a full path.
  ICommonFSItemPtr GetChildByShortName(const QString& AShortName) override;

  QString GetDescription() override;
  // "file://" in any case, "\\" and "/".
  bool IsMyPrefix(const QString& AFullName) override;
  // Its own items and the local disk items it hands out.
  bool IsMyItem(const ICommonFSItemPtr& AItem) override;
  ICommonFSItemPtr GetItemByFullName(const QString& AFullName) override;
  void Personalize() override {}
  void Dispose() override {}
  QString AddSeparator(const QString& APath) override;
  // Keeps "/" as it is.
  QString ExcludeSeparator(const QString& APath) override;
  QChar GetSeparator() override { return QLatin1Char('/'); }
  QString JoinPath(const QString& APath, const QString& AName) override;
  // Walks the parts of ARelativePath below AFolder, or of the full name ARelativePath from the
  // root, making the missing folders; false at a part that is a file, cannot be made or is no
  // valid name, and for an empty path.
  bool CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>& AFolder,
                                  const QString& ARelativePath) override;

  ICommonFSItemPtr GetItemByPIDL(const TItemIdList& APIDL, bool AForceShellNameSpace) override;
  ICommonFSItemPtr GetItemByPath(const QString& APath, bool AForceShellNameSpace) override;
  std::shared_ptr<TPhysicalShellFileSystem> GetShellFileSystem() override;

 private:
  TPhysicalShellFileSystem();
};

// Registers the shell file system with the file-system manager, or, when making or registering it
// raises an Exception, the local disk file system in its place; anything else passes on. Start-up
// calls it first, so this file system answers "/", "file://" and "\\" names. Tests give their own
// way of making the shell file system.
void RegisterLocalFileSystem(const std::function<ICommonFileSystemPtr()>& ACreateShellFileSystem =
                                 [] { return TPhysicalShellFileSystem::Create(); });
