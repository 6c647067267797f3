#pragma once
// The local disk file system: the folders, files and mounted volumes of this computer.
//
// Full names are absolute paths, normalised ("//" and "." dropped, ".." resolved by the text) and
// without a trailing "/" except for the root "/", which plays the part of a drive root. The file
// system also takes "file://" names (file:///path, file://localhost/path, percent-escapes decoded)
// and "\\server\share\rest" names, which reach a mounted SMB share through the mount table
// ("file://server/share/rest" too). Drive letters are not claimed.
//
// Items are snapshots: attributes, size and times are read once (or taken over from the listing
// that made the item) and kept for the item's life; IsDeleted and the lookups ask the disk afresh.
// Times are cut to whole milliseconds, so a time that was set reads back equal. Names compare
// exactly (with regard to case).
//
// What the system cannot handle is never listed, looked up or opened: names that are not valid
// UTF-8 or hold "\", symbolic links to folders (never descended), FIFOs, sockets and devices, and
// links whose target is missing. A listing leaves them out with a trace line and a scan warning
// (ICommonFSEnumerateItemsWarnings). A link to a regular file is a file: its content, size and
// times are the target's, while Delete and Rename act on the link itself. A folder given by full
// name may be reached through links: the user chose it. The temporaries of replacements (named
// ".~orv-replacing-<pid>-<16 hex digits>" after the process that writes them) are never listed or
// looked up, and no item can take such a name; a listing removes those whose process is gone.
//
// Items may be used from any thread; one stream belongs to one thread at a time.

#include <sys/types.h>

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "common/Streams.h"
#include "common/filesystems/CommonFileSystemTools.h"

// Every item of the local disk file system answers it (its streams do not).
struct IWindowsFSCommonItem : virtual ICommonFSItem {};

// A local folder; a file holds its parent through it.
struct IWindowsFolderFSItem : virtual ICommonFSItem {};

// The icon index a list shows for an item; 0 until one has been fetched.
struct IPhysicalCachedIcon : virtual IInterface {
  virtual int32_t GetCachedImageIndex() = 0;
  virtual void SetCachedImageIndex(int32_t value) = 0;
};

// What the list columns keep of an item: its size (-1 until read) and local update time (0 until
// read).
struct IWindowsCachedItem : virtual IPhysicalCachedIcon {
  virtual int64_t GetCachedSize() = 0;
  virtual void SetCachedSize(int64_t value) = 0;
  virtual DateTime GetCachedUpdateDT() = 0;
  virtual void SetCachedUpdateDT(DateTime value) = 0;
};

// A plain store of the cached values; the items of the local disk derive from it.
class TWindowsCachedItem : public virtual IWindowsCachedItem {
 public:
  int32_t GetCachedImageIndex() override { return FCachedImageIndex; }
  void SetCachedImageIndex(int32_t value) override { FCachedImageIndex = value; }
  int64_t GetCachedSize() override { return FCachedSize; }
  void SetCachedSize(int64_t value) override { FCachedSize = value; }
  DateTime GetCachedUpdateDT() override { return FCachedUpdateDT; }
  void SetCachedUpdateDT(DateTime value) override { FCachedUpdateDT = value; }

 private:
  std::atomic<int32_t> FCachedImageIndex{0};
  std::atomic<int64_t> FCachedSize{-1};
  std::atomic<DateTime> FCachedUpdateDT{0};
};

// The snapshot of a file or folder: what the item reports for its whole life.
struct TWindowsFindData {
  uint32_t Attributes = 0;  // FILE_ATTRIBUTE_* bits (see DirTreeTools)
  mode_t Mode = 0;  // type and permission bits; of the target for a link
  FileTime CreationTime = 0;  // the birth time where the file system keeps one, else the modification time
  FileTime LastAccessTime = 0;
  FileTime LastWriteTime = 0;
  int64_t Size = 0;
};

class TWindowsFindDataHelper {
 public:
  // The snapshot of path, a link followed for everything but the REPARSE_POINT bit. When path
  // cannot be read: with raiseException ELastWin32Error "Failed to open file: %s. Error: %s"
  // (path, GetLastErrorText); otherwise false with the errno value as the last error.
  static bool LoadFromPath(const QString& path, TWindowsFindData& target, bool raiseException);
  // The snapshot of the entry name of the open folder dirFd (shortName is its decoded name).
  static bool LoadFromEntry(int dirFd, const char* name, QStringView shortName, TWindowsFindData& target);
  // The snapshot of the open file handle; the name only gives the HIDDEN bit.
  static bool LoadFromHandle(int handle, const QString& shortName, TWindowsFindData& target);
  // The last write time as local time, by the zone rules of that date. A time outside the years
  // 1601..9999 raises ECheckError "Failed to convert file time".
  static DateTime GetLocalUpdateDateTime(const TWindowsFindData& data);
  // The three times as GMT date-times; "Failed to convert file time" as above.
  static void GetGMTTimes(const TWindowsFindData& data, DateTime& creationTime, DateTime& lastAccessTime,
                          DateTime& lastModificationTime);
};

// Open modes of TWindowsStream.
constexpr uint32_t kWindowsStreamRead = 0;          // reading
constexpr uint32_t kWindowsStreamReadWrite = 2;     // reading and writing an existing file, nothing cut
constexpr uint32_t kWindowsStreamCreate = 0xFF00;   // creating the file, emptying it when it exists

// The content stream of a local file: a file descriptor without buffering of its own, so every
// write has reached the system when Write returns. Other processes may open the file meanwhile
// (Linux has no sharing modes).
class TWindowsStream : public TCountedInterfacedObject, public virtual IStream, public virtual IDirectCopyStream {
 public:
  // Opens path in openMode (a new file gets 0666 less the umask). Only regular files open, a link
  // to one followed; failures raise EFOpenError / EFCreateError with the path and the system's
  // text (EISDIR for a folder, EINVAL for a FIFO, socket or device, never blocking).
  static std::shared_ptr<TWindowsStream> Create(const QString& path, uint32_t openMode);
  // Opens path for reading on the word of a listing that saw a regular file of listedSize bytes,
  // without a status call (TFileStream's listed open).
  static std::shared_ptr<TWindowsStream> CreateListed(const QString& path, int64_t listedSize);

  // Reads up to cb bytes: S_OK, with fewer bytes at the end of the file (0 there); E_FAIL with the
  // errno value as the last error when the system fails, the bytes read before it counted.
  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  // S_OK when all cb bytes were written, else E_FAIL with the errno value as the last error.
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;
  // STG_E_INVALIDFUNCTION for an unknown origin or a position before the start.
  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override;
  // Cuts or lengthens the file and keeps the position; E_FAIL when the system refuses.
  HRESULT SetSize(uint64_t libNewSize) override;
  // Copies cb bytes from here, or up to the end of the file, to stm in chunks of 4 MiB: S_OK; E_FAIL
  // as soon as a read fails or a write fails or falls short. The counts tell how far it got.
  HRESULT CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override;
  // For a stream opened for writing, flushes the file to the disk (E_FAIL when that fails).
  HRESULT Commit(uint32_t grfCommitFlags) override;
  // E_FAIL: writes are not kept back.
  HRESULT Revert() override;
  // STG_E_INVALIDFUNCTION.
  HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  // Size and times of the open file (times cut to milliseconds) and, unless STATFLAG_NONAME, the
  // path; a failure raises as TWindowsFindDataHelper::LoadFromPath does.
  HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) override;
  // A new stream on the same path at the start: for reading, or for reading and writing without
  // cutting anything when this one writes.
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override;
  // In the kernel (copy_file_range) when target is a local stream open for writing: E_NOTIMPL
  // for any other target, and when the system cannot copy between the two files before a byte.
  HRESULT CopyDirectTo(IStream& target, uint64_t cb, uint64_t* pcbCopied) override;

 protected:
  TWindowsStream(const QString& path, uint32_t openMode);
  TWindowsStream(const QString& path, int64_t listedSize);
  // Takes over handle, open for reading and writing; path is the name the stream reports.
  TWindowsStream(const QString& path, int handle);
  // Whether writes are still taken (a replacement takes none after its commit or revert).
  virtual bool TakesWrites() const { return FWriteMode; }

  TFileStream FStream;
  const QString FPath;
  const bool FWriteMode;
};

// The four list columns of the local disk's containers (folders, drives and the file system):
// Name, Size (right-aligned), Type and Updated, all 20 wide. Sizes and update times are kept in
// the items' caches once read. Other column indexes raise ENotImplemented.
class TWindowsFSColumns : public virtual ICommonFSColumns {
 public:
  int GetColumnCount() override;
  std::shared_ptr<IColumnDetails> GetColumnDetails(int index) override;
  // The short title; the size (FormatByteSize) of a file; "Folder" or "File"; the local update
  // time of an element as short date and long time (the time left out at midnight).
  QString GetColumnValue(int index, const ICommonFSItemPtr& item) override;
  // By title (case counts, the user's collation); by size, folders first; by type, files first;
  // by update time, items without one first.
  int CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) override;
  // The item's cached icon index (0 until an icon has been fetched for it).
  int GetImageIndex(bool large, const ICommonFSItemPtr& item) override;
};

class TWindowsFolder;

// What files and folders share: names, the snapshot, times, flags and renaming.
class TWindowsFSElement : public TCountedInterfacedObject,
                          public TWindowsCachedItem,
                          public virtual ICommonFSElement,
                          public virtual IWindowsFSCommonItem {
 public:
  QString GetShortName() override;
  QString GetShortTitle() override { return GetShortName(); }
  // The snapshot's times; the first use reads the snapshot, raising "Failed to open file" when the
  // item is gone.
  DateTime GetUpdateDateTimeLocal() override;
  DateTime GetUpdateDateTimeGMT() override;
  void GetGMTTimes(DateTime& creationTime, DateTime& lastAccessTime, DateTime& lastModificationTime) override;
  // Never replaces an existing item: EEXIST when the new name is taken, EINVAL for an invalid
  // name; the snapshot is kept as it was.
  bool Rename(const QString& newShortName) override;
  // Sets and clears the READONLY bit through the mode (DirTreeTools); 0 or the errno value. A link
  // is never followed: EOPNOTSUPP, and its target keeps its mode.
  int ModifyFlags(uint32_t set, uint32_t clear) override;
  uint32_t GetFlags() override;

  // The snapshot, read on first use (raising as TWindowsFindDataHelper::LoadFromPath).
  TWindowsFindData FindData();

 protected:
  TWindowsFSElement(QString shortName, std::optional<TWindowsFindData> findData);
  // Takes the names that a successful rename gave.
  virtual void Renamed(const QString& newShortName, const QString& newFullName);

  // Guards the names and the snapshot; never held while calling out or while another item's is
  // held. Items share a few of these rather than carry one each: a listing makes many items.
  std::mutex& Sync() const;
  QString FShortName;

 private:
  std::optional<TWindowsFindData> FSearchRec;
};

class TWindowsFile final : public TWindowsFSElement, public virtual ICommonFileFSItem {
  struct TCreateKey {
    explicit TCreateKey() = default;
  };

 public:
  // A file named shortName in owner; reads nothing yet, or takes over findData.
  static std::shared_ptr<TWindowsFile> Create(std::shared_ptr<TWindowsFolder> owner, const QString& shortName,
                                              std::optional<TWindowsFindData> findData = std::nullopt);

  QString GetFullName() override;
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  // Unlinks the file (a link, not its target); false with the errno value on failure.
  bool Delete() override;
  // True when no regular file (or link to one) is found at the full name.
  bool IsDeleted() override;
  int64_t GetSize() override;
  // A TWindowsStream (read and write, nothing cut, or read) through the manager's stream-filter
  // chain for the full name; raises when the file cannot be opened.
  IStreamPtr OpenStream(bool write) override;
  // OpenStream for reading, on the word of the snapshot the file was listed with when that saw a
  // regular file (CreateListed): a comparison of many small files saves a system call a file.
  IStreamPtr OpenListedForReading();

  // For Create only (the key is private), which makes the item and its count in one allocation.
  TWindowsFile(TCreateKey, std::shared_ptr<TWindowsFolder> owner, const QString& shortName,
               std::optional<TWindowsFindData> findData);

 private:
  const std::shared_ptr<TWindowsFolder> FOwner;
};

class TWindowsFolder : public TWindowsFSElement,
                       public TWindowsFSColumns,
                       public virtual ICommonFolderFSItem,
                       public virtual ICommonFolderFSLinks,
                       public virtual ICommonFSCompactListing,
                       public virtual ICommonFolderIdentity,
                       public virtual IWindowsFolderFSItem {
 public:
  // The folder fullName (a trailing "/" dropped; "/" is the root, its short name "/"). owner may be
  // null: the parent is then looked up through the manager when first asked for.
  static std::shared_ptr<TWindowsFolder> Create(ICommonContainerFSItemPtr owner, const QString& fullName,
                                                std::optional<TWindowsFindData> findData = std::nullopt);

  QString GetFullName() override;
  // The folder above, found by its full name through the manager; for "/", the file system
  // registered for "file://".
  ICommonContainerFSItemPtr GetParent() override;
  // The file system at the top of the parents; Exception "FileSystem object can not be accessed
  // by Object name %s" when a parent is no item of a file system.
  ICommonFileSystemPtr GetFileSystem() override;
  // Removes the folder when it is empty but for temporaries that killed replacements left (they go
  // with it); false with the errno value otherwise.
  bool Delete() override;
  // True when no folder is found at the full name.
  bool IsDeleted() override;

  // A file (or a link to one) or a real folder of that name; null for anything else and for an
  // invalid name.
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override;
  // The children sorted by name (see the unit's comment for what is left out). progress hears
  // each folder's full name and each file's short name, before the masks are tested. A folder
  // that cannot be listed (missing, closed to us, failing part-way) raises ELastWin32Error "Failed
  // to list folder %s. Error: %s" with raiseOnError; without it the listing keeps what it got.
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override;
  // The children EnumerateItems gives, each held as its name and snapshot (about 50 bytes and its
  // name) until it is taken. The entries of a large folder are examined on several threads, a block
  // at a time; progress hears of each block in order on the caller's thread before the next.
  std::unique_ptr<TCommonFSListing> ListChildren(const QString& includeMasks, const QString& excludeMasks,
                                                 bool masksForContainers, ICommonFSEnumerateItemsProgress* progress,
                                                 bool raiseOnError) override;
  // Sets the modification time of a file child (a link: of its target) or a folder child (not
  // through a link); false with the errno value when there is no such child or it may not be
  // changed.
  bool SetChildUpdateDateTimeGMT(const QString& shortName, DateTime dateTime) override;
  // Makes the folder (0777 less the umask); true when a real folder of that name exists afterwards.
  bool CreateFolder(const QString& shortName) override;
  // The write stream of the file, made or emptied, through the stream-filter chain; raises for an
  // invalid name and when the file cannot be made.
  IStreamPtr CreateFile(const QString& shortName) override;
  // Writes a hidden temporary sibling (never listed or looked up; made without following links)
  // whose Commit sets its modification time and permissions, flushes it to the disk and renames
  // it over shortName (a link of that name is replaced, not followed). With
  // STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE a name that nothing has is taken without the flush;
  // with STGC_ONLYIFCURRENT only such a name is taken (renameat2 without replacing: EEXIST).
  // Only a file or a link to one can be replaced: EISDIR for a folder or a link to one, EEXIST for
  // anything else the listing leaves out.
  // The permissions are those of permissionSource when it is a local item, else the default for
  // new files made read-only when permissionSource is; the temporary is never more open than the
  // file will be. A Commit that fails answers STG_E_CANTSAVE with the errno value as the last error.
  IStreamPtr CreateReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                               const ICommonFSItemPtr& permissionSource) override;
  // CreateReplacement for a name that nothing had when the caller looked: the name is not looked
  // at again, and Commit takes it only while nothing has it, whatever its flags (renameat2
  // without replacing: EEXIST, for a folder too). A new file costs a status call less.
  IStreamPtr CreateNewFileReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                                      const ICommonFSItemPtr& permissionSource);
  // A hard link to a local file whose only name file has; a name that is taken goes through a
  // hidden temporary renamed over it. The link's name reaches the disk with the file system's next
  // flush, never before an operation logged after it (the journal keeps their order).
  bool LinkFile(const std::shared_ptr<ICommonFileFSItem>& file, const QString& shortName) override;
  // syncfs of the mounted file system that holds the folder; false with the errno value.
  bool FlushFileSystem() override;
  // The device number of that mounted file system; empty when no folder is found at the full name.
  QString GetVolumeId() override;
  // "<file system id or device>:<inode>[:<birth time>]" (the id in hexadecimal; the birth time
  // where the file system keeps one), links followed.
  QString GetFolderIdentity() override;

 protected:
  // disk: a root (the short name is the full name).
  TWindowsFolder(ICommonContainerFSItemPtr owner, const QString& fullName, std::optional<TWindowsFindData> findData,
                 bool disk);
  void Renamed(const QString& newShortName, const QString& newFullName) override;

 private:
  // The full name of the child shortName.
  QString ChildPath(const QString& shortName);
  // The replacement stream of shortName (a valid name), without a look at what has the name.
  IStreamPtr NewReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                            const ICommonFSItemPtr& permissionSource, bool onlyNew);

  ICommonContainerFSItemPtr FOwner;  // guarded by Sync()
  QString FFullName;                 // guarded by Sync()
};

// A mounted volume as the file system lists it: a folder whose update and creation times are the
// earliest date-time, 1 January 0100 (its last access time is now).
class TWindowsDrive final : public TWindowsFolder {
 public:
  // The volume mounted at fullName, which is also its short name.
  static std::shared_ptr<TWindowsDrive> Create(ICommonContainerFSItemPtr owner, const QString& fullName);

  DateTime GetUpdateDateTimeLocal() override;
  DateTime GetUpdateDateTimeGMT() override;
  void GetGMTTimes(DateTime& creationTime, DateTime& lastAccessTime, DateTime& lastModificationTime) override;

 private:
  TWindowsDrive(ICommonContainerFSItemPtr owner, const QString& fullName)
      : TWindowsFolder(std::move(owner), fullName, std::nullopt, true) {}
};

// The file system "Computer": its children are the mounted volumes ("/" first).
class TWindowsFileSystem final : public TCountedInterfacedObject,
                                 public virtual IWindowsFSCommonItem,
                                 public TWindowsFSColumns,
                                 public TSlashPathFileSystem {
 public:
  // mountInfoPath: the mount table in the form of /proc/self/mountinfo (tests give their own).
  static std::shared_ptr<TWindowsFileSystem> Create(
      const QString& mountInfoPath = QStringLiteral("/proc/self/mountinfo"));

  QString GetShortName() override;
  QString GetShortTitle() override;
  QString GetFullName() override;
  // A volume by its mount point (as listed, or with a trailing "/"); null otherwise.
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override;
  // The mounted volumes of the usual kinds (removable, fixed, remote, optical, RAM), sorted; the
  // masks apply to their mount points only with masksForContainers; nothing reaches progress.
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override;

  QString GetDescription() override;
  // Names beginning with "/", "\\" or "file://" (case counts).
  bool IsMyPrefix(const QString& prefix) override;
  bool IsMyItem(const ICommonFSItemPtr& item) override;
  // The file (or link to one) or folder the name reaches, or null: also for names that are not
  // absolute, hold "\" within a path, or reach anything else. "/" gives the root drive.
  ICommonFSItemPtr GetItemByFullName(const QString& fullPath) override;
  void Personalize() override {}
  void Dispose() override {}
  // Keeps "/" as it is.
  QString ExcludeSeparator(const QString& source) override;
  // Makes the missing folders of relativePath below folder, or of the full name relativePath when
  // folder is null; the names below folder must be valid child names and no link is followed
  // there. True when the last folder exists afterwards.
  bool CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>& folder,
                                  const QString& relativePath) override;

  // The local path a full name stands for: empty when the name is none of this file system's, is
  // not absolute, or names an unmounted share.
  QString LocalPathOf(const QString& fullName);

 private:
  explicit TWindowsFileSystem(QString mountInfoPath) : FMountInfoPath(std::move(mountInfoPath)) {}
  // The mount points of the listed kinds, sorted, without trailing "/" except "/".
  QStringList Drives();

  const QString FMountInfoPath;
};

// The full-name prefix of the local disk file system's URLs.
extern const QString kFileURLPrefix;  // "file://"

// Registers a new local disk file system with the file-system manager; start-up calls it first,
// as the file system of "/", "file://" and "\\" names.
void RegisterWindowsFileSystem();
