#pragma once
// The item interfaces through which every part of the system sees files and folders, whatever file
// system holds them, and the process-wide file-system manager that finds an item by its full name.
//
// Items are reference-counted (std::shared_ptr) and live while someone holds them. A caller asks an
// item for the interface it needs with Supports<I>(); an item that does not answer an interface is
// not that kind of item. Texts are QString, times DateTime (GMT unless the name says Local), sizes
// 64-bit, flags the Win32 attribute bits (FILE_ATTRIBUTE_*).
//
// Child names that are empty, ".", ".." or hold a separator are refused by every file system:
// GetChildByShortName answers null, CreateFolder/Rename answer false, CreateFile raises.

#include <QString>
#include <cstdint>
#include <functional>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/DateTimes.h"
#include "common/Interfaces.h"
#include "common/LiteTools.h"
#include "common/Streams.h"
#include "common/filesystems/UFileSystemCache.h"

class TUTF8NamedInterfaceList;
struct ICommonOptions;

// Win32 attribute bits, the flag vocabulary of every file system.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

struct ICommonFSItem;
struct ICommonContainerFSItem;
struct ICommonFileFSItem;
struct ICommonFileSystem;
struct ICommonFSEnumerateItemsProgress;

using ICommonFSItemPtr = std::shared_ptr<ICommonFSItem>;
using ICommonContainerFSItemPtr = std::shared_ptr<ICommonContainerFSItem>;
using ICommonFileSystemPtr = std::shared_ptr<ICommonFileSystem>;

struct ICommonFSItem : virtual IInterface {
  // The name within the parent ("a.txt", "RAM").
  virtual QString GetShortName() = 0;
  // The name shown to the user; for a file system its translated title.
  virtual QString GetShortTitle() = 0;
  // The name by which the manager finds the item again, in the file system's own syntax.
  virtual QString GetFullName() = 0;
};

struct ICommonFSChild : virtual ICommonFSItem {
  // The container that holds the item; a file system's root answers the manager or null.
  virtual ICommonContainerFSItemPtr GetParent() = 0;
  // The file system the item belongs to (a file system answers itself).
  virtual ICommonFileSystemPtr GetFileSystem() = 0;
};

// Files and folders.
struct ICommonFSElement : virtual ICommonFSChild {
  virtual DateTime GetUpdateDateTimeLocal() = 0;
  virtual DateTime GetUpdateDateTimeGMT() = 0;
  virtual void GetGMTTimes(DateTime& creationTime, DateTime& lastAccessTime, DateTime& lastModificationTime) = 0;
  // Removes the item (a folder only when empty); false with the last error on failure.
  virtual bool Delete() = 0;
  // A new short name in the same parent; false for an invalid name or one a sibling has.
  virtual bool Rename(const QString& newShortName) = 0;
  // True once the item no longer exists (deleted through this object or found missing).
  virtual bool IsDeleted() = 0;
  // Sets the bits of set and clears the bits of clear; 0 on success, else an errno value.
  virtual int ModifyFlags(uint32_t set, uint32_t clear) = 0;
  virtual uint32_t GetFlags() = 0;
};

struct ICommonContainerFSItem : virtual ICommonFSItem {
  // The child of that name, or null; how names compare is the file system's.
  virtual ICommonFSItemPtr GetChildByShortName(const QString& shortName) = 0;
  // Appends every child that passes the masks to items with Add(short name, item), in the
  // container's own order. Masks are lists separated by ";" (empty tests nothing); a child's name
  // gets a "." when it has none. Containers are put to the mask test only when masksForContainers.
  // progress (may be null) is told each child found, kept or not. raiseOnError asks a container
  // whose listing can fail to raise; otherwise it leaves items as far as it got.
  virtual void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                              TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                              bool raiseOnError) = 0;
};

// A container in which folders can be made: every folder, and a top level that is no folder of
// its own but holds folders (an FTP server's root).
struct ICommonFolderMaker : virtual ICommonContainerFSItem {
  // Creates a sub-folder; true when it exists afterwards as a folder.
  virtual bool CreateFolder(const QString& shortName) = 0;
};

struct ICommonFolderFSItem : virtual ICommonFolderMaker {
  // Sets the modification time of the named child; false when there is none or it fails.
  virtual bool SetChildUpdateDateTimeGMT(const QString& shortName, DateTime dateTime) = 0;
  // Creates the file (or opens it, per file system) and gives its write stream through the
  // stream-filter chain where the file system uses one; raises when it cannot.
  virtual IStreamPtr CreateFile(const QString& shortName) = 0;
  // Writes the file shortName all at once. The answer is a write stream (through the stream-filter
  // chain of shortName where the file system uses one) on a new temporary item beside it, which
  // no listing or lookup shows. Commit of that stream puts the content in place in one step: it
  // becomes the file shortName (made, or replacing the file of that name), with the modification
  // time updateDateTimeGMT and the permissions of permissionSource as far as this file system
  // keeps them, never more (null: its default for new files). Until a Commit succeeds the file
  // stays as it was; Revert, a failed Commit or releasing the stream without Commit drops the
  // temporary. After Commit the stream takes no more writes or commits (STG_E_REVERTED).
  // Commit(STGC_DEFAULT) has the content, time and permissions on the storage before the name
  // shows them; the name itself is durable once FlushFileSystem has run. With
  // STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE a new file (nothing had the name) is put in place
  // without waiting for the storage, so a crash before the next FlushFileSystem may leave it
  // incomplete; a file that replaces another is always on the storage first. With
  // STGC_ONLYIFCURRENT the content takes the name only while nothing has it, in the same step: a
  // name taken meanwhile fails the Commit with EEXIST and keeps what took it (file systems that
  // cannot tell in one step treat it as STGC_DEFAULT).
  // Raises EOSError when it cannot start: EINVAL for an invalid name, EISDIR when a folder has the
  // name, ENOENT when this folder is gone; a Commit that finds so fails with that last error. A
  // file system that cannot put a file in place in one step raises ENotSupported.
  virtual IStreamPtr CreateReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                                       const ICommonFSItemPtr& permissionSource) = 0;
  // Waits until the storage that holds this folder has everything written to it so far, by
  // anyone: files, names, deletions, new folders (the local disk: syncfs of its mounted file
  // system). Storages that keep nothing in a cache answer true at once. False with the last
  // error when the storage reports a failure or the folder is gone (ENOENT).
  virtual bool FlushFileSystem() = 0;
  // Names that storage: folders answering the same text are flushed by one FlushFileSystem of any
  // of them. Empty when the folder is gone.
  virtual QString GetVolumeId() = 0;
};

// A folder that can give a file of its own storage a further name without copying its content.
struct ICommonFolderFSLinks : virtual IInterface {
  // Makes shortName in this folder a further name of file's content, in place of a file (or a link
  // to one) of that name; file itself stays exactly as it was. False with the errno value when it
  // cannot: EXDEV when file lies on another storage or file system, EPERM or EOPNOTSUPP where the
  // storage has no further names, EMLINK when file is no plain file with one name (a change made
  // through another name, or to a link's target, would reach the new one too), EISDIR or EEXIST
  // when something else has shortName, EINVAL for an invalid name.
  virtual bool LinkFile(const std::shared_ptr<ICommonFileFSItem>& file, const QString& shortName) = 0;
};

// A folder that can tell itself from another folder put in its place under the same full name.
struct ICommonFolderIdentity : virtual IInterface {
  // Names this very folder: on a local disk its file system (by the id the file system keeps
  // across mounts, else the device), its inode and its birth time. A folder made anew under the
  // same name, or the same name on another mounted drive, answers another text. Empty when no
  // folder is found at the full name.
  virtual QString GetFolderIdentity() = 0;
};

// The children of a container, listed once: their names in the container's order, and the item
// of each made only when taken, so that a listing of many children holds a snapshot of a few dozen
// bytes a child rather than its item.
class TCommonFSListing {
 public:
  virtual ~TCommonFSListing() = default;
  virtual int Count() const = 0;
  // A valid child name (IsValidChildName), for as long as the listing lives.
  virtual QStringView Name(int index) const = 0;
  // Whether the child is a folder, told without making its item.
  virtual bool IsFolder(int index) const = 0;
  // The child's element, as EnumerateItems would have given it; each index is taken once.
  virtual std::shared_ptr<ICommonFSElement> Take(int index) = 0;
};

// A container whose listings keep their children as snapshots until they are taken.
struct ICommonFSCompactListing : virtual IInterface {
  // The children EnumerateItems would give with the same arguments, in the same order, with the
  // same progress and failures (without raiseOnError, what was listed before a failure).
  virtual std::unique_ptr<TCommonFSListing> ListChildren(const QString& includeMasks, const QString& excludeMasks,
                                                         bool masksForContainers,
                                                         ICommonFSEnumerateItemsProgress* progress,
                                                         bool raiseOnError) = 0;
};

struct ICommonFileFSItem : virtual ICommonFSItem {
  virtual int64_t GetSize() = 0;
  // The content for writing (write) or reading; raises when it cannot be opened.
  virtual IStreamPtr OpenStream(bool write) = 0;
};

struct ICommonFileSystem : virtual ICommonContainerFSItem {
  // A one-line translated description ("RAM File System").
  virtual QString GetDescription() = 0;
  // True when the full name belongs to this file system (a prefix test).
  virtual bool IsMyPrefix(const QString& prefix) = 0;
  // True when the item is one of this file system's objects.
  virtual bool IsMyItem(const ICommonFSItemPtr& item) = 0;
  // The item with that full name, or null.
  virtual ICommonFSItemPtr GetItemByFullName(const QString& fullPath) = 0;
  // (Re)loads the current user's settings; called again when the user changes.
  virtual void Personalize() = 0;
  // Releases what the file system holds; called once at shutdown.
  virtual void Dispose() = 0;
  // source with the separator appended unless it ends with it; empty stays empty.
  virtual QString AddSeparator(const QString& source) = 0;
  // source without one trailing separator.
  virtual QString ExcludeSeparator(const QString& source) = 0;
  virtual QChar GetSeparator() = 0;
  // AddSeparator(path1) + path2.
  virtual QString JoinPath(const QString& path1, const QString& path2) = 0;
  // Creates the missing folders of relativePath below folder (or from the root when it is a full
  // name of this file system and folder is null); true when the last folder exists afterwards.
  virtual bool CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>& folder,
                                          const QString& relativePath) = 0;
};

struct ICommonFSEnumerateItemsProgress : virtual IInterface {
  virtual void ScanProgress(const QString& name) = 0;
};

// A progress callback may also answer this to hear of the children a listing leaves out because
// the system cannot handle them (a name no path can hold, a link to a folder, a FIFO).
struct ICommonFSEnumerateItemsWarnings : virtual IInterface {
  // fullName names the child as well as text can; reason is a translated sentence.
  virtual void ScanWarning(const QString& fullName, const QString& reason) = 0;
};

struct IColumnDetails : virtual IInterface {
  virtual QString GetTitle() = 0;
  virtual int GetSize() = 0;
  virtual int GetAlign() = 0;
};

// A container's list columns for its children.
struct ICommonFSColumns : virtual IInterface {
  virtual int GetColumnCount() = 0;
  virtual std::shared_ptr<IColumnDetails> GetColumnDetails(int index) = 0;
  virtual QString GetColumnValue(int index, const ICommonFSItemPtr& item) = 0;
  virtual int CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) = 0;
  virtual int GetImageIndex(bool large, const ICommonFSItemPtr& item) = 0;
};

struct IConfigurationFileManager : virtual IInterface {
  // The settings file as an options store; a missing file gives an empty store.
  virtual std::shared_ptr<ICommonOptions> LoadConfigurationFile(const QString& fileName) = 0;
  // Writes the store back, creating the file's folder first.
  virtual void SaveConfigurationFile(const std::shared_ptr<ICommonOptions>& options) = 0;
};

struct IAuthenticationContextManager : virtual IInterface {
  // The current user's login and password; may ask the user. An empty login: no user known.
  virtual void GetCredentials(QString& login, QString& password) = 0;
  // The same for a server that asks for the login now; a manager that cannot ask anybody says so
  // here, and only here.
  virtual void GetCredentialsForServer(QString& login, QString& password) { GetCredentials(login, password); }
  // The login and password known now, never asking: an empty login when no user has given one.
  // What only tells users apart (host lists, caches) asks this; what needs the login to connect
  // asks GetCredentialsForServer. By default the same as GetCredentials, for contexts that never ask.
  virtual void GetKnownCredentials(QString& login, QString& password) { GetCredentials(login, password); }
};

// One list column: its title, width in pixels and alignment code (0 left, 1 right, 2 centre).
class TColumnDetails : public TCountedInterfacedObject, public virtual IColumnDetails {
 public:
  static std::shared_ptr<IColumnDetails> Create(const QString& title, int size, int align);
  QString GetTitle() override;
  int GetSize() override;
  int GetAlign() override;

 private:
  TColumnDetails(QString title, int size, int align);
  int FAlign;
  QString FTitle;
  int FSize;
};

// The base of stream filters: a stream that filters an inner stream with the settings of one
// section of the filter rules. Descendants implement the eleven IStream methods.
class TFilterStream : public IStream {
 public:
  TFilterStream(IStreamPtr innerStream, std::shared_ptr<ICommonOptions> config, QString sectionPath)
      : FInnerStream(std::move(innerStream)), FConfig(std::move(config)), FSectionPath(std::move(sectionPath)) {}

 protected:
  IStreamPtr FInnerStream;
  std::shared_ptr<ICommonOptions> FConfig;
  QString FSectionPath;
};

// A filter kind as the rules name it ("TBlowfishCryptoFilterStream"), with the factory that makes
// one filter over an inner stream.
struct TFilterStreamClass {
  QString ClassName;
  std::function<IStreamPtr(IStreamPtr innerStream, std::shared_ptr<ICommonOptions> config, QString sectionPath)> Create;
};

struct IVirtualFileSystemFilterManager : virtual IInterface {
  // Loads the filter rules of the current user.
  virtual void Personalize() = 0;
  virtual void RegisterStreamFilter(const TFilterStreamClass& filterClass) = 0;
  // The stream wrapped in the filters configured for path (the stream itself when none apply).
  virtual IStreamPtr BuildStreamFilterChain(const IStreamPtr& stream, const QString& path) = 0;
};

struct IFileSystemManager : virtual ICommonContainerFSItem {
  // An exact short-name match of a registered file system (any case) answers that file system;
  // otherwise the first file system claiming the prefix answers. Null when none claims it; what a
  // file system raises passes on.
  virtual ICommonFSItemPtr GetItemByFullName(const QString& fullName) = 0;
  // GetItemByFullName, with null in place of any Exception except the user's cancel (EAbort).
  virtual ICommonFSItemPtr TryGetItemByFullName(const QString& fullName) = 0;
  virtual ICommonFileSystemPtr GetFileSystemByFullName(const QString& fullName) = 0;
  virtual ICommonFileSystemPtr GetFileSystemByPrefix(const QString& prefix) = 0;
  virtual ICommonFileSystemPtr GetFileSystemByItem(const ICommonFSItemPtr& item) = 0;
  // Appends a file system; the registration order decides which one wins a contested name.
  virtual void RegisterFileSystem(const ICommonFileSystemPtr& fileSystem) = 0;
  virtual void Personalize() = 0;
  virtual void Dispose() = 0;
  virtual void SetConfigurationFileManager(const std::shared_ptr<IConfigurationFileManager>& manager) = 0;
  virtual void RegisterStreamFilter(const TFilterStreamClass& filterClass) = 0;
  virtual IStreamPtr BuildStreamFilterChain(const IStreamPtr& stream, const QString& path) = 0;
  // Finds or creates the folder and its missing parents; raises "Not folder: %s" or
  // "Can't create folder: %s", or, when a look-up on the way failed, that failure.
  virtual void ForceFolderByFullName(const QString& fullName) = 0;
  virtual void SetAuthenticationContextManager(const std::shared_ptr<IAuthenticationContextManager>& manager) = 0;
  virtual std::shared_ptr<IAuthenticationContextManager> GetAuthenticationContextManager() = 0;
  // The cache of the user known now (never asking for a login). A holder keeps it valid even after
  // Personalize or Dispose drop it.
  virtual std::shared_ptr<TFileSystemCache> GetContextedCache() = 0;
};

using IFileSystemManagerPtr = std::shared_ptr<IFileSystemManager>;

// The process-wide manager, created on first use; raises "File System Manager is finalized" once
// FinalizeFileSystemManager has run.
IFileSystemManagerPtr GetFileSystemManager();
// Disposes the manager and drops it for good; a second call does no harm.
void FinalizeFileSystemManager();

// ---- What every file system shares ----

// Whether a text may name a child: not empty, not "." or "..", and without "/" or "\".
bool IsValidChildName(const QString& shortName);
// Raises Exception "Invalid name: %s" unless IsValidChildName.
void CheckValidChildName(const QString& shortName);

// Temporaries of replacements (CreateReplacement) are hidden siblings named
// ".~orv-replacing-<machine>-<pid>-<random>": 12 hex digits that stand for the writing machine,
// the id of the writing process and 16 random hex digits, so that no user's file has such a name
// by accident. Only a name of that form in full is a temporary: listings never show one, and any
// other name (also one of an older form) is a user's file like any other.
// A temporary is stale, and may be removed, only when it is this machine's and no process has its
// pid: a pid means something only on the machine (and in the pid namespace) that gave it. The
// machine key is made from /etc/machine-id and the pid namespace, which a reboot keeps, so a
// killed run's leftover is found after a reboot too; a pid taken again meanwhile keeps it until
// that process ends (a late cleanup, never a loss). Temporaries of other machines or containers
// sharing the folder (a NAS, a bind mount) are never touched.
extern const QString kReplacementPrefix;
struct TReplacementWriter {
  QString Machine;  // 12 lowercase hex digits
  qint64 Pid = 0;
};
// The writer a temporary's name records; nothing for a name that is not a temporary's in full.
std::optional<TReplacementWriter> ParseReplacementName(const QString& name);
bool IsReplacementName(const QString& name);
// This machine's key in the names of its temporaries.
const QString& ThisReplacementMachine();
// A new temporary's name, written by this process.
QString NewReplacementName();
// Whether name is a temporary of this machine whose writer is gone: the only ones to remove.
bool IsStaleReplacementName(const QString& name);

// FlushFileSystem of folder; when it fails, raises EOSError "Cannot flush the file system of %s to
// its storage: %s" with the folder's full name, the system's text and the errno value (EIO when
// the folder left none).
void CheckFlushFileSystem(ICommonFolderFSItem& folder);

// -1, 0 or 1 as a sorts before, with or after b: the answer of a column comparison.
template <class T>
int CompareValues(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The mask test of EnumerateItems for one child. A container passes untested unless
// masksForContainers; otherwise the short name, with a "." appended when it has none, must match
// one of the include masks (when there are any) and none of the exclude masks.
bool PassesEnumerateMasks(const QString& shortName, bool isContainer, const QString& includeMasks,
                          const QString& excludeMasks, bool masksForContainers);

// The four list columns of a folder's children that RAM and remote folders show: the title
// (200 wide), "Modified" (130, the local update time of files and folders), "Type" (60, the
// extension from the last dot) and "Size" (120, right-aligned, files only). Titles are translated
// as unitName + "_TitleColumn", "_UpdateTimeColumn", "_TypeColumn", "_SizeColumn". A bad index
// raises ECheckError "Bad Column Index" (details) or "Unknown Column Index" (values, comparisons).
std::shared_ptr<IColumnDetails> FolderColumnDetails(const QString& unitName, int index);
QString FolderColumnValue(int index, const ICommonFSItemPtr& item);
// Items without times (sizes) sort before those with them.
int CompareFolderColumnItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2);

// The folder's GetFolderIdentity; empty for an item that cannot tell (no ICommonFolderIdentity).
QString FolderIdentityOf(const ICommonFSItemPtr& item);

// The path syntax of file systems whose separator is "/" (RAM, null and the remote ones).
class TSlashPathFileSystem : public virtual ICommonFileSystem {
 public:
  QChar GetSeparator() override { return QLatin1Char('/'); }
  QString AddSeparator(const QString& source) override;
  QString ExcludeSeparator(const QString& source) override;
  QString JoinPath(const QString& path1, const QString& path2) override { return JoinSlashPath(path1, path2); }

  // path1, with "/" appended unless it is empty or ends with "/", followed by path2.
  static QString JoinSlashPath(const QString& path1, const QString& path2);
};

// ---- The manager ----

// The application instance's folder key of the file systems' per-user settings (host lists,
// filter rules): <user settings>/Bexmoor/Vaultora/, for a named instance followed by
// CustomInstances/<name>/. The manager registers it when it is made and when it is personalized.
extern const QString kVaultoraUserSettingsKey;  // "VaultoraUserSettings"

// The manager behind GetFileSystemManager: the container whose children are the registered file
// systems, in registration order. Its own short and full name is "Available file systems". All
// methods may be called from any thread; Personalize and Dispose run while no other thread uses it.
class TInprocessFileSystemManager final : public TCountedInterfacedObject,
                                          public virtual IFileSystemManager,
                                          public virtual IConfigurationFileManager,
                                          public virtual ICommonFSColumns {
 public:
  // A manager with no file system registered; registers the settings folder, so the application
  // instance must exist. The process uses GetFileSystemManager's one.
  static std::shared_ptr<TInprocessFileSystemManager> Create();
  // Runs Dispose.
  ~TInprocessFileSystemManager() override;

  QString GetShortName() override;
  QString GetShortTitle() override;
  QString GetFullName() override;

  // The first file system whose short name equals shortName ignoring case; null when none.
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override;
  // The file systems in registration order; they are containers, so the masks apply to their
  // short names only with masksForContainers. progress hears every short name.
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override;

  ICommonFSItemPtr GetItemByFullName(const QString& fullName) override;
  ICommonFSItemPtr TryGetItemByFullName(const QString& fullName) override;
  ICommonFileSystemPtr GetFileSystemByFullName(const QString& fullName) override;
  ICommonFileSystemPtr GetFileSystemByPrefix(const QString& prefix) override;
  ICommonFileSystemPtr GetFileSystemByItem(const ICommonFSItemPtr& item) override;
  void RegisterFileSystem(const ICommonFileSystemPtr& fileSystem) override;
  // Registers the settings folder again, reloads the filter rules, then each file system's
  // Personalize in registration order, each followed by dropping the caches.
  void Personalize() override;
  // Each file system's Dispose from the last registered to the first, unregistering it; then
  // the caches are dropped. A second call only drops the caches again.
  void Dispose() override;
  void SetConfigurationFileManager(const std::shared_ptr<IConfigurationFileManager>& manager) override;
  void RegisterStreamFilter(const TFilterStreamClass& filterClass) override;
  IStreamPtr BuildStreamFilterChain(const IStreamPtr& stream, const QString& path) override;
  void ForceFolderByFullName(const QString& fullName) override;
  void SetAuthenticationContextManager(const std::shared_ptr<IAuthenticationContextManager>& manager) override;
  std::shared_ptr<IAuthenticationContextManager> GetAuthenticationContextManager() override;
  // The cache of the login the authentication context knows now (GetKnownCredentials, never asking);
  // with no context manager or an empty login, the one cache of the fixed key
  // "./.CC4BE7A5EA514EB88420F4AB1D226AE4.\." (no login can have that text).
  std::shared_ptr<TFileSystemCache> GetContextedCache() override;

  // The outside configuration-file manager's when one is set; else an INI store of that file,
  // loaded (empty when the file is missing). What the store raises passes on.
  std::shared_ptr<ICommonOptions> LoadConfigurationFile(const QString& fileName) override;
  // The outside manager's when one is set; else a store that knows its file is saved after its
  // missing folders are made (0700); a store without a file is not saved.
  void SaveConfigurationFile(const std::shared_ptr<ICommonOptions>& options) override;

  // Two columns: "File source" (the file system's short title) and "Description". Other column
  // indexes raise ENotImplemented; an item that is no file system raises EInvalidCast.
  int GetColumnCount() override;
  std::shared_ptr<IColumnDetails> GetColumnDetails(int index) override;
  QString GetColumnValue(int index, const ICommonFSItemPtr& item) override;
  int CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) override;
  int GetImageIndex(bool large, const ICommonFSItemPtr& item) override;

 private:
  TInprocessFileSystemManager();
  std::vector<ICommonFileSystemPtr> FileSystems() const;
  std::shared_ptr<IConfigurationFileManager> ConfigurationFileManager() const;
  // The folder of fullName (no trailing separator), made with its missing parents; null when it
  // cannot be made. A parent (asParent) may also be a top level that makes folders without being one.
  // The first failure of a look-up on the way is kept in lookupFailure and raised in place of
  // "Not folder".
  std::shared_ptr<ICommonFolderMaker> ForceFolder(const QString& fullName, bool asParent,
                                                  std::exception_ptr& lookupFailure);

  mutable std::mutex FSync;  // guards the fields below; never held while a file system is called
  std::vector<ICommonFileSystemPtr> FFileSystems;
  std::shared_ptr<IVirtualFileSystemFilterManager> FStreamFilterManager;
  std::shared_ptr<IConfigurationFileManager> FConfigurationFileManager;
  std::shared_ptr<IAuthenticationContextManager> FAuthenticationContextManager;
  TFileSystemCacheManager FContextedCacheManager;
};
