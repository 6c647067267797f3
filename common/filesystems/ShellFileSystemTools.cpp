/*
 * Presents the shell's namespace as file-system items. An item starts as an ID list, is wrapped in
 * a TShellFolder and then sorted by MakeItemOfKind into a local disk item, a shell folder, a shell
 * container or a shell file. Parents are found lazily through the file-system manager, so the
 * shell file system must be registered under the file URL prefix before an item made without a
 * parent can answer one. Content, creation, deletion and times go through a TPhysicalShellStorage
 * opened on the containing folder. Times and sizes are read once per item, kept, and answered as 0
 * after the item was deleted through itself.
 */
#include "common/filesystems/ShellFileSystemTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "common/DirTreeTools.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/TextCompare.h"
#include "common/TimeTools.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"
#include "common/WinTools.h"

namespace {

// Storage modes of the shell's storages.
constexpr uint32_t STGM_READ = 0x0;
// The one access bit that OpenStream tests. STGM_READ is 0 and so cannot be tested for; reading is
// the absence of this bit.
constexpr uint32_t STGM_READWRITE = 0x2;
// Callers pass a sharing mode with each open, but TPhysicalShellStorage looks only at
// STGM_READWRITE and STGM_CREATE.
constexpr uint32_t STGM_SHARE_DENY_WRITE = 0x20;
constexpr uint32_t STGM_SHARE_DENY_NONE = 0x40;
// Makes CreateStream empty a file that exists already; without it the old content stays.
constexpr uint32_t STGM_CREATE = 0x1000;

// Besides joining paths it is the name of the root mount point, which CreateFolderByRelativePath
// asks the desktop for as a child.
const QString kSlash = QStringLiteral("/");

// A name a container may be asked for: a child name, or (Computer and Network list mount points)
// an absolute path without "." or ".." parts.
bool IsShellChildName(const QString& name) {
  // An ordinary child name is the common case; what follows is for absolute paths alone.
  if (IsValidChildName(name)) return true;
  if (!name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return false;
  // Accepted before the split, because "/" would leave a single empty part there.
  if (name == kSlash) return true;
  // The leading slash is cut off first so that it yields no empty part: "/mnt/usb" is checked as
  // "mnt" and "usb", while "/mnt//usb" has an empty part between them that must pass the same
  // check.
  const QStringList parts = name.mid(1).split(QLatin1Char('/'));
  return std::all_of(parts.begin(), parts.end(), [](const QString& part) { return IsValidChildName(part); });
}

// Sets the last error and answers false, so that a method can report its reason in a single return
// statement.
bool FailWith(int error) {
  SetLastError(error);
  return false;
}

// The local path of a full name ("/…", "file://…", "\\server\share\…"); empty for none.
QString LocalPathOfName(const QString& fullName) {
  // A prefix written in another case is replaced by kFileURLPrefix itself, so LocalPathOf sees one
  // spelling. The mount table is handed over anew with each call.
  QString name = fullName;
  if (name.startsWith(kFileURLPrefix, Qt::CaseInsensitive)) name = kFileURLPrefix + name.mid(kFileURLPrefix.size());
  return TWindowsFileSystem::Create(ShellMountInfoPath())->LocalPathOf(name);
}

// An empty path answers false without asking the disk. stat follows links, so a link to a folder
// counts as a folder, and a path that cannot be read counts as none.
bool IsDiskFolder(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file time as a date-time of whole even seconds.
DateTime ShellDateTime(FileTime time) { return TruncateToSeconds(true, ToDateTime(time)); }

}  // namespace

// ---- Status records of storages and streams ----

// What storages and streams share: the status record, read once and kept after the handle is
// closed, and the times and size it gives.
class TPhysicalShellStatus {
 public:
  virtual ~TPhysicalShellStatus() = default;

  // Reads the record unless one is held; raises through Win32OleCheck.
  void FillStatIfEmpty() {
    // FStat is set only after a successful read. A read that raises leaves it empty, and the next
    // call tries again.
    if (FStat) return;
    STATSTG stat;
    Win32OleCheck(ReadStat(stat));
    FStat = stat;
  }
  // Each getter fills the record first, so it works on an open object directly and on a closed one
  // only if the record was read before closing.
  int64_t GetSize() {
    FillStatIfEmpty();
    return int64_t(FStat->cbSize);
  }
  DateTime GetUpdateDateTimeGMT() {
    FillStatIfEmpty();
    return ShellDateTime(FStat->mtime);
  }
  // The file time is turned into local time first and cut to whole even seconds afterwards.
  DateTime GetUpdateDateTimeLocal() {
    FillStatIfEmpty();
    return TruncateToSeconds(true, GMTToLocal(ToDateTime(FStat->mtime)));
  }
  // The times of AStatus; all 0 without one (an item deleted through itself).
  static void GetGMTTimes(TPhysicalShellStatus* AStatus, DateTime& ACreationTime, DateTime& ALastAccessTime,
                          DateTime& ALastModificationTime) {
    // Zeroed before anything can return or raise, so the caller's variables are set whatever
    // happens next.
    ACreationTime = ALastAccessTime = ALastModificationTime = 0;
    if (!AStatus) return;
    AStatus->FillStatIfEmpty();
    ACreationTime = ShellDateTime(AStatus->FStat->ctime);
    ALastAccessTime = ShellDateTime(AStatus->FStat->atime);
    ALastModificationTime = ShellDateTime(AStatus->FStat->mtime);
  }

 protected:
  // Reads the record from the open handle or stream. It fails once that is closed, which is why
  // FillStatIfEmpty has to come before closing.
  virtual HRESULT ReadStat(STATSTG& stat) = 0;

 private:
  // Empty until the first successful read and not refreshed after it. It has no lock of its own:
  // the item classes fill it while holding their lock, before they share the object.
  std::optional<STATSTG> FStat;
};

// The storage of a folder: a handle of the disk folder the shell binds it to. Streams of its files
// are the local disk's, unfiltered.
class TPhysicalShellStorage final : public TPhysicalShellStatus {
 public:
  // The storage of ARelativeId in AParent; raises through Win32OleCheck when the shell binds none
  // or the folder cannot be opened.
  TPhysicalShellStorage(IShellFolder* AParent, const TItemIdList& ARelativeId) {
    ORV_ASSERT_MSG(AParent, QStringLiteral("Parent folder is not set"));
    // The shell supplies the disk path; the handle is then opened on it. O_DIRECTORY makes the
    // open fail when the path is not a folder, and O_CLOEXEC keeps the handle out of programs
    // started later.
    Win32OleCheck(AParent->BindToStorage(ARelativeId, FPath));
    FHandle = open(QFile::encodeName(FPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FHandle < 0) Win32OleCheck(Failure(errno));
  }
  ~TPhysicalShellStorage() override { CloseStorage(); }

  // May be called repeatedly. Resetting FHandle keeps the destructor from closing the number a
  // second time, when it could already belong to another open file. The status record survives.
  void CloseStorage() {
    if (FHandle >= 0) close(FHandle);
    FHandle = -1;
  }

  // An existing file (or link to one) for reading (AMode without STGM_READWRITE) or writing, not
  // emptied; STG_E_FILENOTFOUND when nothing has the name.
  HRESULT OpenStream(const QString& AName, uint32_t AMode, IStreamPtr& AStream) {
    if (!IsValidChildName(AName)) return Failure(EINVAL);
    // Flag 0 follows links, so the type tested next is that of the link's target.
    struct stat st {};
    if (fstatat(FHandle, Native(AName).constData(), &st, 0) != 0) return Failure(errno);
    // Only regular files are opened. A folder leaves EISDIR as the last error, a pipe or device
    // EINVAL; both answer E_FAIL, so the caller of TPhysicalShellStream does not go on to create a
    // file.
    if (!S_ISREG(st.st_mode)) return Failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return OpenLocalStream(AName, (AMode & STGM_READWRITE) ? kWindowsStreamReadWrite : kWindowsStreamRead, AStream);
  }

  // Makes the file (emptied when it exists only with STGM_CREATE) and opens it for writing.
  HRESULT CreateStream(const QString& AName, uint32_t AMode, IStreamPtr& AStream) {
    if (!IsValidChildName(AName)) return Failure(EINVAL);
    // O_EXCL is left out, so an existing file is accepted. O_NOFOLLOW makes the call fail when the
    // name is a link, instead of creating or emptying the link's target.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | ((AMode & STGM_CREATE) ? O_TRUNC : 0);
    const int handle = openat(FHandle, Native(AName).constData(), flags, 0666);
    if (handle < 0) return Failure(errno);
    // This handle served only to create or empty the file. The stream handed out is opened
    // separately by path in OpenLocalStream.
    close(handle);
    return OpenLocalStream(AName, kWindowsStreamReadWrite, AStream);
  }

  // The permissions 0777 are reduced by the process's umask. A name that exists already, even as a
  // folder, fails with EEXIST; CreateFolder of the shell folder therefore looks for an existing
  // child first.
  HRESULT CreateStorage(const QString& AName) {
    if (!IsValidChildName(AName)) return Failure(EINVAL);
    return mkdirat(FHandle, Native(AName).constData(), 0777) == 0 ? S_OK : Failure(errno);
  }

  // Removes a file, or a folder only when it is empty.
  HRESULT DestroyElement(const QString& AName) {
    if (!IsValidChildName(AName)) return Failure(EINVAL);
    const QByteArray name = Native(AName);
    struct stat st {};
    // The link itself is examined, not its target. A link to a folder is thus removed as a link,
    // with flag 0, and the folder behind it stays; a real folder needs AT_REMOVEDIR, which fails
    // while it has entries.
    if (fstatat(FHandle, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failure(errno);
    return unlinkat(FHandle, name.constData(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ? S_OK : Failure(errno);
  }

  // Sets the access and modification times of a child (a link's target); the creation time cannot
  // be set here and is left as it is.
  HRESULT SetElementTimes(const QString& AName, FileTime, FileTime ALastAccessTime, FileTime ALastModificationTime) {
    if (!IsValidChildName(AName)) return Failure(EINVAL);
    // utimensat takes the access time first and the modification time second. Both are written, so
    // a caller who wants to change one must pass the present value of the other.
    const timespec times[2] = {FileTimeToTimespec(ALastAccessTime), FileTimeToTimespec(ALastModificationTime)};
    return utimensat(FHandle, Native(AName).constData(), times, 0) == 0 ? S_OK : Failure(errno);
  }

 protected:
  // Works from the open handle and not from the path, so it describes the folder that was opened
  // even if that was renamed since. A closed handle or a failed read both answer E_FAIL with
  // EBADF.
  HRESULT ReadStat(STATSTG& stat) override {
    TWindowsFindData data;
    if (FHandle < 0 || !TWindowsFindDataHelper::LoadFromHandle(FHandle, QString(), data)) return Failure(EBADF);
    stat.type = 1;  // STGTY_STORAGE
    stat.cbSize = uint64_t(data.Size);
    stat.ctime = data.CreationTime;
    stat.atime = data.LastAccessTime;
    stat.mtime = data.LastWriteTime;
    return S_OK;
  }

 private:
  static QByteArray Native(const QString& name) { return name.toUtf8(); }
  // Keeps the exact error as the last error and reduces it to a result code. Only a missing name
  // stays recognizable in the code, as STG_E_FILENOTFOUND; the writing constructor of
  // TPhysicalShellStream relies on that to create the file.
  static HRESULT Failure(int error) {
    SetLastError(error);
    return error == ENOENT ? STG_E_FILENOTFOUND : E_FAIL;
  }
  // Turns exceptions of the stream into result codes, as the other storage methods answer them. An
  // EOSError keeps its own error code; an exception without one is reported as EACCES.
  HRESULT OpenLocalStream(const QString& AName, uint32_t AOpenMode, IStreamPtr& AStream) {
    try {
      AStream = TWindowsStream::Create(FPath + kSlash + AName, AOpenMode);
      return S_OK;
    } catch (const EOSError& e) {
      return Failure(e.ErrorCode());
    } catch (const Exception&) {
      return Failure(EACCES);
    }
  }

  // The folder's disk path, used to open streams. The other operations on children are relative to
  // FHandle.
  QString FPath;
  // The open folder, owned by this object; -1 when closed or not opened.
  int FHandle = -1;
};

// The content stream of a shell file, as the storage of its folder gives it.
class TPhysicalShellStream final : public TPhysicalShellStatus {
 public:
  // For writing the file is made when it is missing; raises through Win32OleCheck.
  TPhysicalShellStream(IPhysicalShellContainer& AParent, const QString& AShortName, bool AWriteAccess) {
    // The storage is that of the parent folder, bound by its relative ID in the folder above it.
    // It is local to the constructor, so its handle is closed on return while the stream stays
    // open.
    const std::shared_ptr<TShellFolder> folder = AParent.GetCurrentShellFolder();
    TPhysicalShellStorage storage(folder->ParentShellFolder().get(), folder->RelativeID());
    if (AWriteAccess) {
      // Opening comes first and creation only follows when the name is missing, so an existing
      // file keeps its content. STGM_CREATE is left out of the second call too, for a file that
      // appeared between the two. Other failures are raised as they are.
      const HRESULT opened = storage.OpenStream(AShortName, STGM_SHARE_DENY_WRITE | STGM_READWRITE, FIStream);
      Win32OleCheck(opened == STG_E_FILENOTFOUND
                        ? storage.CreateStream(AShortName, STGM_SHARE_DENY_WRITE | STGM_READWRITE, FIStream)
                        : opened);
    } else {
      Win32OleCheck(storage.OpenStream(AShortName, STGM_SHARE_DENY_NONE | STGM_READ, FIStream));
    }
  }

  const IStreamPtr& Stream() const { return FIStream; }
  // Drops this object's reference only; a stream handed out earlier lives on with its holder. The
  // size and times stay available if they were read before.
  void CloseStream() { FIStream.reset(); }

 protected:
  // The name is not asked for, as nothing here uses it. After CloseStream the answer is E_FAIL.
  HRESULT ReadStat(STATSTG& stat) override { return FIStream ? FIStream->Stat(&stat, STATFLAG_NONAME) : E_FAIL; }

 private:
  IStreamPtr FIStream;
};

// ---- Columns ----

// The columns a shell folder tells, read once: at most 10, up to the first the shell refuses.
class TPhysicalShellDetails {
 public:
  explicit TPhysicalShellDetails(std::shared_ptr<IShellFolder2> ADetails) : FDetails(std::move(ADetails)) {
    ORV_ASSERT(FDetails);
    // Without an item the shell answers the column's heading. The loop stops at a refusal instead
    // of skipping it, so a position in FColumns equals the shell's column number, and Value can
    // pass its index on unchanged.
    for (unsigned column = 0; column < 10; ++column) {
      SHELLDETAILS details;
      if (Failed(FDetails->GetDetailsOf(nullptr, column, details))) break;
      FColumns.push_back(TColumnDetails::Create(StrRetToText(details.str), details.cxChar, details.fmt));
    }
  }

  int ColumnCount() const { return int(FColumns.size()); }
  std::shared_ptr<IColumnDetails> Column(int AIndex) const {
    return AIndex >= 0 && AIndex < ColumnCount() ? FColumns[size_t(AIndex)] : nullptr;
  }
  // The value of the child of this folder named by the last item of ARelativeId; empty when the
  // shell has none.
  QString Value(int AIndex, const TItemIdList& ARelativeId) const {
    // This folder knows its children by a single ID, so a longer list is cut to its last item: of
    // a list with three IDs only the third is asked about.
    const TItemIdList child = CopyLastPIDLItem(ARelativeId);
    SHELLDETAILS details;
    // Only a negative index is refused here, because it would wrap around as unsigned. An index
    // that is too high is left for the shell to refuse.
    if (AIndex < 0 || Failed(FDetails->GetDetailsOf(&child, unsigned(AIndex), details))) return QString();
    return StrRetToText(details.str);
  }

 private:
  const std::shared_ptr<IShellFolder2> FDetails;
  std::vector<std::shared_ptr<IColumnDetails>> FColumns;
};

// ---- The kind rule ----

namespace {

// What a shell item becomes: a folder on disk a local disk folder (a mount point a drive) unless
// the shell's view is asked for, any other folder a shell folder, a container a shell container,
// anything else a shell file (which needs its parent). AFolder is the folder test the caller uses.
ICommonFSItemPtr MakeItemOfKind(const std::shared_ptr<TShellFolder>& AShellFolder, bool AFolder, bool AShellView,
                                const std::shared_ptr<IPhysicalShellContainer>& AParent) {
  if (AFolder) {
    const QString path = AShellFolder->PathName();
    // The disk is asked only when the shell's view is not wanted. A folder without a path on disk
    // falls through and becomes a shell folder.
    if (!AShellView && IsDiskFolder(path)) {
      const ICommonContainerFSItemPtr owner = Supports<ICommonContainerFSItem>(AParent);
      // A display name that is an absolute path marks a mount point: "/mnt/usb" gives a drive,
      // "usb" a plain folder with the same path.
      if (AShellFolder->DisplayName().startsWith(QLatin1Char('/'))) return TWindowsDrive::Create(owner, path);
      return TWindowsFolder::Create(owner, path);
    }
    return TPhysicalShellFolder::Create(AParent, AShellFolder, AShellFolder->ShortName());
  }
  if (AShellFolder->IsContainer()) return TPhysicalShellContainer::Create(AParent, AShellFolder, AShellFolder->ShortName());
  // A file cannot exist without its folder, which supplies its storage and its full name.
  // GetItemByPIDL passes no parent and so answers null for files; GetItemByPath reacts to that by
  // asking the folder.
  if (!AParent) return nullptr;
  return TPhysicalShellFile::Create(AParent, AShellFolder->ShortName(), AShellFolder->RelativeID());
}

}  // namespace

// ---- TPhysicalShellContainer ----

TPhysicalShellContainer::TPhysicalShellContainer(std::shared_ptr<IPhysicalShellContainer> AParentFolder,
                                                 std::shared_ptr<TShellFolder> ACurrentShellFolder,
                                                 QString AShortName)
    : FCurrentShellFolder(std::move(ACurrentShellFolder)), FShortName(std::move(AShortName)),
      FParentFolder(std::move(AParentFolder)) {
  // The shell folder above is needed throughout: titles, storages and streams are reached through
  // it by the relative ID. AParentFolder may be null, as ParentFolder finds it later, but a given
  // one must already have its shell folder.
  ORV_ASSERT(FCurrentShellFolder && FCurrentShellFolder->ParentShellFolder());
  ORV_ASSERT(!FParentFolder || FParentFolder->GetCurrentShellFolder());
}

// Defined here, where TPhysicalShellDetails is a complete type, so that FDetails can be destroyed.
TPhysicalShellContainer::~TPhysicalShellContainer() = default;

// The object has to be held by a shared_ptr from the start, because it passes itself through
// SharedThis as the parent of the children it makes.
std::shared_ptr<TPhysicalShellContainer> TPhysicalShellContainer::Create(
    std::shared_ptr<IPhysicalShellContainer> AParentFolder, std::shared_ptr<TShellFolder> ACurrentShellFolder,
    const QString& AShortName) {
  return std::shared_ptr<TPhysicalShellContainer>(
      new TPhysicalShellContainer(std::move(AParentFolder), std::move(ACurrentShellFolder), AShortName));
}

// Locked because Rename of the derived folder replaces the name, possibly from another thread.
QString TPhysicalShellContainer::GetShortName() {
  std::lock_guard lock(FSync);
  return FShortName;
}

// The title is the name the folder above shows for this item; it is asked from the shell anew each
// time and can differ from the short name.
QString TPhysicalShellContainer::GetShortTitle() {
  TStrRet name;
  Win32OleCheck(FCurrentShellFolder->ParentShellFolder()->GetDisplayNameOf(FCurrentShellFolder->RelativeID(),
                                                                          SHGDN_FORADDRESSBAR, name));
  return StrRetToText(name);
}

QString TPhysicalShellContainer::GetFullName() { return FCurrentShellFolder->PathName(); }

// Answers the parent given at creation or found earlier, otherwise looks it up from the absolute
// ID list and keeps it. The result is null when the file system registered for file URLs is not
// the shell's, and then the next call looks again.
std::shared_ptr<IPhysicalShellContainer> TPhysicalShellContainer::ParentFolder() {
  {
    std::lock_guard lock(FSync);
    if (FParentFolder) return FParentFolder;
  }
  // The lookup calls into the manager and builds other items, so it runs without the lock. Two
  // threads may both do it.
  const ICommonFileSystemPtr fileSystem = GetFileSystemManager()->GetFileSystemByPrefix(kFileURLPrefix);
  const TItemIdList& absolute = FCurrentShellFolder->AbsoluteID();
  std::shared_ptr<IPhysicalShellContainer> parent;
  // A list of one ID lies directly on the desktop, and its parent is the file system itself. For a
  // list of three IDs the parent is the item of the first two.
  if (GetPIDLItemCount(absolute) < 2) {
    parent = Supports<IPhysicalShellContainer>(fileSystem);
  } else if (const auto shell = Supports<IPhysicalShellFileSystem>(fileSystem)) {
    // The shell's view is forced, because a folder on disk would otherwise come back as a local
    // disk item, while a shell container is needed here.
    parent = Supports<IPhysicalShellContainer>(shell->GetItemByPIDL(CopyParentPIDL(absolute), true));
  }
  std::lock_guard lock(FSync);
  // If another thread was faster, its parent is kept and this one dropped, so both callers get the
  // same object.
  if (!FParentFolder) FParentFolder = parent;
  return FParentFolder;
}

ICommonContainerFSItemPtr TPhysicalShellContainer::GetParent() {
  return Supports<ICommonContainerFSItem>(ParentFolder());
}

// Climbs from parent to parent, each asking its own, until one is itself a file system.
ICommonFileSystemPtr TPhysicalShellContainer::GetFileSystem() {
  const ICommonContainerFSItemPtr parent = GetParent();
  if (auto fileSystem = Supports<ICommonFileSystem>(parent)) return fileSystem;
  const auto child = Supports<ICommonFSChild>(parent);
  ORV_ASSERT_MSG(child, QStringLiteral("The parent of a shell item is no item of a file system"));
  return child->GetFileSystem();
}

// Climbs in the same way; TPhysicalShellFileSystem ends the climb by answering itself. Null when
// some item on the way has no parent.
std::shared_ptr<TPhysicalShellFileSystem> TPhysicalShellContainer::GetShellFileSystem() {
  const auto parent = ParentFolder();
  return parent ? parent->GetShellFileSystem() : nullptr;
}

TItemIdList TPhysicalShellContainer::GetRelativeId() { return FCurrentShellFolder->RelativeID(); }

ICommonFSItemPtr TPhysicalShellContainer::CreateChildByID(const TItemIdList& AID) {
  const IShellFolderPtr current = FCurrentShellFolder->ShellFolder();
  const auto shellFolder = TShellFolder::Create(FCurrentShellFolder, AID, BindFolderInterface(current.get(), AID));
  // Read once, so that the folder test and the choice of the item's kind use the same setting even
  // if it changes meanwhile.
  const bool prefer = FPreferShellNameSpace;
  return MakeItemOfKind(shellFolder, shellFolder->IsFolder(prefer), prefer, SharedThis<IPhysicalShellContainer>());
}

ICommonFSItemPtr TPhysicalShellContainer::GetChildByShortName(const QString& AShortName) {
  QString name = AShortName;
  // "docs/" is looked up as "docs", but "/" alone is the root mount point and keeps its slash. The
  // file system's own lookup adds a separator before it comes here.
  if (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
  const IShellFolderPtr current = FCurrentShellFolder->ShellFolder();
  if (!IsShellChildName(name) || !current) return nullptr;
  TItemIdList parsed;
  // The shell's parser is tried first, as it needs no listing. Only when it refuses the name are
  // the children enumerated, with the name as include mask, and compared by display name. Errors
  // are not raised there, so a folder that cannot be listed answers null.
  if (Succeeded(current->ParseDisplayName(name, parsed))) return CreateChildByID(parsed);
  TUTF8NamedInterfaceList items;
  EnumerateItems(name, QString(), false, items, nullptr, false);
  for (int i = 0; i < items.Count(); ++i)
    if (SameTextOrdinal(items.GetName(i), name)) return Supports<ICommonFSItem>(items.GetItem(i));
  return nullptr;
}

void TPhysicalShellContainer::EnumerateItems(const QString& AIncludeMasks, const QString& AExcludeMasks,
                                             bool AMasksForContainers, TUTF8NamedInterfaceList& AItems,
                                             ICommonFSEnumerateItemsProgress* AProgress, bool ARaiseOnError) {
  // Without a shell folder interface there is nothing to list; this is no error, even with
  // ARaiseOnError.
  const IShellFolderPtr current = FCurrentShellFolder->ShellFolder();
  if (!current) return;
  std::vector<TItemIdList> ids;
  const HRESULT listed = current->EnumObjects(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, ids);
  if (Failed(listed)) {
    if (ARaiseOnError) Win32OleCheck(listed);
    return;
  }
  // One shared parent for all children of this listing, which keeps this container alive as long
  // as a child refers to it.
  const auto self = SharedThis<IPhysicalShellContainer>();
  const bool prefer = FPreferShellNameSpace;
  for (const TItemIdList& id : ids) {
    const auto shellFolder = TShellFolder::Create(FCurrentShellFolder, id, BindFolderInterface(current.get(), id));
    const QString displayName = shellFolder->DisplayName();
    // An item whose short name GetChildByShortName would refuse is left out, so a listing does not
    // offer names that cannot be asked for again.
    if (!IsShellChildName(shellFolder->ShortName())) continue;
    // Progress is told before the masks are applied, so it also covers items that do not end up in
    // the list.
    if (AProgress) AProgress->ScanProgress(displayName);
    const bool folder = shellFolder->IsFolder();
    // A folder counts as a container without a further question. The result decides whether
    // AMasksForContainers matters for the item.
    const bool container = folder || shellFolder->IsContainer();
    if (!PassesEnumerateMasks(displayName, container, AIncludeMasks, AExcludeMasks, AMasksForContainers)) continue;
    if (const ICommonFSItemPtr item = MakeItemOfKind(shellFolder, folder, prefer, self)) AItems.Add(displayName, item);
  }
}

// Built at the first use and shared by all threads. If the shell offers no such interface,
// FDetails stays null for good and the column methods fall back to a single name column. If
// building raises, call_once counts it as not done and the next call tries again.
TPhysicalShellDetails* TPhysicalShellContainer::Details() {
  std::call_once(FDetailsMade, [this] {
    if (const auto details = FCurrentShellFolder->ShellFolder2())
      FDetails = std::make_unique<TPhysicalShellDetails>(details);
  });
  return FDetails.get();
}

int TPhysicalShellContainer::GetColumnCount() { return Details() ? Details()->ColumnCount() : 1; }

std::shared_ptr<IColumnDetails> TPhysicalShellContainer::GetColumnDetails(int AIndex) {
  if (Details()) return Details()->Column(AIndex);
  if (AIndex != 0) return nullptr;
  // The one column of a folder without details, with width 20 and format 0. It matches the count
  // of 1 and the short title that GetColumnValue answers for index 0.
  return TColumnDetails::Create(
      TranslateString(QStringLiteral("WindowsFileSystemTools_ColumnFileName"), QStringLiteral("Name")), 20, 0);
}

// A shell item is asked by its relative ID. A local disk item has none, so its full name is parsed
// into an ID list and its shell counterpart supplies the ID. If that fails too, column 0 shows the
// title and the others stay empty.
QString TPhysicalShellContainer::GetColumnValue(int AIndex, const ICommonFSItemPtr& AItem) {
  TPhysicalShellDetails* details = Details();
  if (!details) return AIndex == 0 ? AItem->GetShortTitle() : QString();
  if (const auto shellItem = Supports<IPhysicalShellItem>(AItem)) return details->Value(AIndex, shellItem->GetRelativeId());
  // A local disk item: the shell's view of its path, when it has one.
  TItemIdList parsed;
  const auto shell = Supports<IPhysicalShellFileSystem>(GetFileSystemManager()->GetFileSystemByPrefix(kFileURLPrefix));
  if (shell && Succeeded(OpenDesktopFolder()->ParseDisplayName(AItem->GetFullName(), parsed)))
    if (const auto shellItem = Supports<IPhysicalShellItem>(shell->GetItemByPIDL(parsed, true)))
      return details->Value(AIndex, shellItem->GetRelativeId());
  return AIndex == 0 ? AItem->GetShortTitle() : QString();
}

// Items are ordered by the text of the column, whatever the column holds. Without details all
// items compare equal, so the order is left to the caller.
int TPhysicalShellContainer::CompareItems(int AIndex, const ICommonFSItemPtr& AItem1, const ICommonFSItemPtr& AItem2) {
  if (!Details()) return 0;
  return CompareTextLocale(GetColumnValue(AIndex, AItem1), GetColumnValue(AIndex, AItem2), true);
}

int TPhysicalShellContainer::GetImageIndex(bool ALarge, const ICommonFSItemPtr& AItem) {
  auto* cache = Supports<IPhysicalCachedIcon>(AItem.get());
  // 0 stands for "not cached yet". An icon whose index really is 0 is therefore determined again
  // at each call.
  if (cache && cache->GetCachedImageIndex() != 0) return cache->GetCachedImageIndex();
  int index;
  // Containers carry a shell folder that knows its icon. A shell file has only a relative ID,
  // which is joined to this folder's absolute ID, so AItem must be a child of this container. A
  // local disk item is looked up by its path.
  if (const auto container = Supports<IPhysicalShellContainer>(AItem))
    index = container->GetCurrentShellFolder()->ImageIndex(ALarge);
  else if (const auto shellItem = Supports<IPhysicalShellItem>(AItem))
    index = GetShellIconIndex(ConcatPIDLs(FCurrentShellFolder->AbsoluteID(), shellItem->GetRelativeId()), ALarge);
  else
    index = GetSystemIconIndex(AItem->GetFullName(), false, ALarge);
  if (cache) cache->SetCachedImageIndex(index);
  return index;
}

// ---- TPhysicalShellFolder ----

TPhysicalShellFolder::~TPhysicalShellFolder() = default;

std::shared_ptr<TPhysicalShellFolder> TPhysicalShellFolder::Create(std::shared_ptr<IPhysicalShellContainer> AParentFolder,
                                                                   std::shared_ptr<TShellFolder> ACurrentShellFolder,
                                                                   const QString& AShortName) {
  return std::shared_ptr<TPhysicalShellFolder>(
      new TPhysicalShellFolder(std::move(AParentFolder), std::move(ACurrentShellFolder), AShortName));
}

// Opens a new handle on this folder at each call, for work on its children. To act on the folder
// itself, Delete opens the storage of the parent instead.
std::unique_ptr<TPhysicalShellStorage> TPhysicalShellFolder::OpenStorage() {
  return std::make_unique<TPhysicalShellStorage>(FCurrentShellFolder->ParentShellFolder().get(),
                                                 FCurrentShellFolder->RelativeID());
}

// Reads the folder's status at the first call and keeps it, so later changes on disk do not show
// in this item's times.
TPhysicalShellStorage& TPhysicalShellFolder::AttrStorage() {
  std::lock_guard lock(FSync);
  if (!FAttrStorage) {
    std::unique_ptr<TPhysicalShellStorage> storage = OpenStorage();
    // The order matters: the record is read while the handle is open, then the handle is closed,
    // and only then is the object published. If reading raises, FAttrStorage stays empty and a
    // later call tries again.
    storage->FillStatIfEmpty();
    storage->CloseStorage();
    FAttrStorage = std::move(storage);
  }
  return *FAttrStorage;
}

DateTime TPhysicalShellFolder::GetUpdateDateTimeLocal() { return FDeleted ? 0 : AttrStorage().GetUpdateDateTimeLocal(); }

DateTime TPhysicalShellFolder::GetUpdateDateTimeGMT() { return FDeleted ? 0 : AttrStorage().GetUpdateDateTimeGMT(); }

// After Delete no storage is opened, since the folder is gone; the null status makes all three
// times 0.
void TPhysicalShellFolder::GetGMTTimes(DateTime& ACreationTime, DateTime& ALastAccessTime,
                                       DateTime& ALastModificationTime) {
  TPhysicalShellStatus::GetGMTTimes(FDeleted ? nullptr : &AttrStorage(), ACreationTime, ALastAccessTime, ALastModificationTime);
}

bool TPhysicalShellFolder::Delete() {
  const auto parent = ParentFolder();
  if (!parent) return FailWith(ENOENT);
  // Removing an entry is an operation on the folder that holds it, so the storage of the parent is
  // opened, bound in turn through the folder above that one.
  const std::shared_ptr<TShellFolder> above = parent->GetCurrentShellFolder();
  try {
    TPhysicalShellStorage storage(above->ParentShellFolder().get(), above->RelativeID());
    // A folder that still has entries is refused here with false, and FDeleted stays unset. The
    // reason remains in the last error.
    if (Failed(storage.DestroyElement(GetShortName()))) return false;
  } catch (const EOSError&) {
    return false;
  }
  FDeleted = true;
  return true;
}

bool TPhysicalShellFolder::Rename(const QString& ANewName) {
  if (!IsValidChildName(ANewName)) return FailWith(EINVAL);
  // The shell renames first; the own name follows only after success, so a refused rename leaves
  // the item as it was.
  if (!FCurrentShellFolder->Rename(ANewName)) return false;
  std::lock_guard lock(FSync);
  FShortName = ANewName;
  return true;
}

int TPhysicalShellFolder::ModifyFlags(uint32_t ASet, uint32_t AClear) {
  return ModifyFileAttributes(GetFullName(), ASet, AClear);
}

uint32_t TPhysicalShellFolder::GetFlags() { return ReadFileAttributes(GetFullName()); }

// Storing times writes access and modification together, so the child's present times are read
// first and the access time is passed back; only the modification time is meant to change. False
// when the child is missing or does not give its times.
bool TPhysicalShellFolder::SetChildUpdateDateTimeGMT(const QString& AShortName, DateTime ADateTime) {
  if (!IsValidChildName(AShortName)) return FailWith(EINVAL);
  try {
    const std::unique_ptr<TPhysicalShellStorage> storage = OpenStorage();
    FileTime modification = 0;
    DateTimeToFileTime(ADateTime, modification);
    const auto child = Supports<ICommonFSElement>(GetChildByShortName(AShortName));
    if (!child) return FailWith(ENOENT);
    DateTime creation = 0, access = 0, ignored = 0;
    child->GetGMTTimes(creation, access, ignored);
    FileTime creationTime = 0, accessTime = 0;
    DateTimeToFileTime(creation, creationTime);
    DateTimeToFileTime(access, accessTime);
    return Succeeded(storage->SetElementTimes(AShortName, creationTime, accessTime, modification));
  } catch (const Exception&) {
    return false;
  }
}

bool TPhysicalShellFolder::CreateFolder(const QString& AShortName) {
  if (!IsValidChildName(AShortName)) return FailWith(EINVAL);
  if (!ParentFolder()) return FailWith(ENOENT);
  // An existing folder counts as success, so the call can be repeated. Anything else of that name
  // fails with EEXIST.
  if (const ICommonFSItemPtr existing = GetChildByShortName(AShortName))
    return Supports<ICommonFolderFSItem>(existing) ? true : FailWith(EEXIST);
  try {
    return Succeeded(OpenStorage()->CreateStorage(AShortName));
  } catch (const EOSError&) {
    return false;
  }
}

IStreamPtr TPhysicalShellFolder::CreateFile(const QString& AShortName) {
  // Only builds the exception; the callers throw it, which lets the compiler see that the method
  // ends there.
  const auto fail = [&AShortName](int error) {
    return EOSError(Format(QStringLiteral("Can't create file %s: %s"), {AShortName, SysErrorMessage(error)}), error);
  };
  if (!IsValidChildName(AShortName)) throw fail(EINVAL);
  if (!ParentFolder()) throw fail(ENOENT);
  if (const ICommonFSItemPtr existing = GetChildByShortName(AShortName)) {
    const auto file = Supports<ICommonFileFSItem>(existing);
    if (!file) throw fail(EISDIR);
    // An existing file is opened through its own item. For a shell file this keeps the old
    // content, so a caller who writes less than before must shorten the file.
    return file->OpenStream(true);
  }
  IStreamPtr stream;
  // Reached only when no child of that name was found. A failure is raised with the error that the
  // storage left as the last error.
  if (Failed(OpenStorage()->CreateStream(AShortName, STGM_CREATE | STGM_SHARE_DENY_WRITE | STGM_READWRITE, stream)))
    throw fail(GetLastError());
  return stream;
}

IStreamPtr TPhysicalShellFolder::CreateReplacement(const QString&, DateTime, const ICommonFSItemPtr&) {
  throw ENotSupported();
}

// Handled by a temporary local disk folder for the same path, made without an owner, as this
// concerns the disk below and not the shell.
bool TPhysicalShellFolder::FlushFileSystem() {
  return TWindowsFolder::Create(nullptr, GetFullName())->FlushFileSystem();
}

QString TPhysicalShellFolder::GetVolumeId() { return TWindowsFolder::Create(nullptr, GetFullName())->GetVolumeId(); }

// ---- TPhysicalShellFile ----

TPhysicalShellFile::TPhysicalShellFile(TCreateKey, std::shared_ptr<IPhysicalShellContainer> AParent, QString AShortName,
                                       TItemIdList ARelativeId)
    : FParent(std::move(AParent)), FShortName(std::move(AShortName)), FRelativeId(std::move(ARelativeId)) {
  // The methods below use FParent without testing it, so it must be set for the whole life of the
  // file.
  ORV_ASSERT(FParent);
}

TPhysicalShellFile::~TPhysicalShellFile() = default;

std::shared_ptr<TPhysicalShellFile> TPhysicalShellFile::Create(std::shared_ptr<IPhysicalShellContainer> AParent,
                                                               const QString& AShortName,
                                                               const TItemIdList& ARelativeId) {
  return std::make_shared<TPhysicalShellFile>(TCreateKey(), std::move(AParent), AShortName, ARelativeId);
}

// Takes the lock itself, so methods of this class fetch the name before they lock FSync.
QString TPhysicalShellFile::ShortName() {
  std::lock_guard lock(FSync);
  return FShortName;
}

QString TPhysicalShellFile::GetShortName() { return ShortName(); }

// Answers a copy, because Rename replaces the list and a reference could change under the reader.
TItemIdList TPhysicalShellFile::GetRelativeId() {
  std::lock_guard lock(FSync);
  return FRelativeId;
}

QString TPhysicalShellFile::GetShortTitle() {
  TStrRet name;
  Win32OleCheck(FParent->GetCurrentShellFolder()->ShellFolder()->GetDisplayNameOf(GetRelativeId(), SHGDN_FORADDRESSBAR, name));
  return StrRetToText(name);
}

// Built from the parent's present full name at each call: "/data" and "a.txt" give "/data/a.txt".
// A rename of either shows at once.
QString TPhysicalShellFile::GetFullName() { return IncludeTrailingChar(FParent->GetFullName(), QLatin1Char('/')) + ShortName(); }

ICommonContainerFSItemPtr TPhysicalShellFile::GetParent() { return Supports<ICommonContainerFSItem>(FParent); }

// The parent is either the file system itself, for a file directly on the desktop, or an item that
// can name its file system.
ICommonFileSystemPtr TPhysicalShellFile::GetFileSystem() {
  if (auto fileSystem = Supports<ICommonFileSystem>(FParent)) return fileSystem;
  return Supports<ICommonFSChild>(FParent)->GetFileSystem();
}

TPhysicalShellStream& TPhysicalShellFile::AttrStream() {
  // Fetched before the lock below, as ShortName locks FSync too.
  const QString name = ShortName();
  std::lock_guard lock(FSync);
  if (!FAttrStream) {
    // Opened for reading, so asking for size or times does not create a missing file; it raises
    // instead. As with folders, the record is read before the stream is closed and the object is
    // kept only after both.
    auto stream = std::make_unique<TPhysicalShellStream>(*FParent, name, false);
    stream->FillStatIfEmpty();
    stream->CloseStream();
    FAttrStream = std::move(stream);
  }
  return *FAttrStream;
}

DateTime TPhysicalShellFile::GetUpdateDateTimeLocal() { return FDeleted ? 0 : AttrStream().GetUpdateDateTimeLocal(); }

DateTime TPhysicalShellFile::GetUpdateDateTimeGMT() { return FDeleted ? 0 : AttrStream().GetUpdateDateTimeGMT(); }

void TPhysicalShellFile::GetGMTTimes(DateTime& ACreationTime, DateTime& ALastAccessTime,
                                     DateTime& ALastModificationTime) {
  TPhysicalShellStatus::GetGMTTimes(FDeleted ? nullptr : &AttrStream(), ACreationTime, ALastAccessTime, ALastModificationTime);
}

// The size as of the first question about the file's status. What is written later through
// OpenStream does not change it in this item.
int64_t TPhysicalShellFile::GetSize() { return FDeleted ? 0 : AttrStream().GetSize(); }

IStreamPtr TPhysicalShellFile::OpenStream(bool AWrite) {
  if (FDeleted)
    throw EOSError(Format(QStringLiteral("Can't open file %s: %s"), {GetFullName(), SysErrorMessage(ENOENT)}), ENOENT);
  // The temporary object is gone after the return, but the returned pointer shares ownership and
  // keeps the stream open. With AWrite a file missing on disk is made anew; the test above
  // prevents that for a file deleted through this item.
  return TPhysicalShellStream(*FParent, ShortName(), AWrite).Stream();
}

bool TPhysicalShellFile::Delete() {
  const std::shared_ptr<TShellFolder> folder = FParent->GetCurrentShellFolder();
  try {
    // The storage of the containing folder, which holds the entry to be removed. Opening it can
    // raise, which is answered as false like a refused removal.
    TPhysicalShellStorage storage(folder->ParentShellFolder().get(), folder->RelativeID());
    const bool deleted = Succeeded(storage.DestroyElement(ShortName()));
    if (deleted) FDeleted = true;
    return deleted;
  } catch (const EOSError&) {
    return false;
  }
}

bool TPhysicalShellFile::Rename(const QString& ANewName) {
  if (!IsValidChildName(ANewName)) return FailWith(EINVAL);
  TItemIdList renamed;
  // A rename gives the item a new ID, which the shell returns. Name and ID are then replaced under
  // one lock; with the old ID later questions to the shell would name an item that no longer
  // exists.
  if (Failed(FParent->GetCurrentShellFolder()->ShellFolder()->SetNameOf(GetRelativeId(), ANewName, SHGDN_FORPARSING,
                                                                       renamed)))
    return false;
  std::lock_guard lock(FSync);
  FShortName = ANewName;
  FRelativeId = renamed;
  return true;
}

int TPhysicalShellFile::ModifyFlags(uint32_t ASet, uint32_t AClear) {
  return ModifyFileAttributes(GetFullName(), ASet, AClear);
}

uint32_t TPhysicalShellFile::GetFlags() { return ReadFileAttributes(GetFullName()); }

// ---- TPhysicalShellFileSystem ----

TPhysicalShellFileSystem::TPhysicalShellFileSystem()
    : TPhysicalShellContainer(nullptr, TShellFolder::DesktopRoot(), QStringLiteral("Desktop")) {}

// Fails early when the mount table cannot be read, because local paths are worked out from it.
// RegisterLocalFileSystem uses the exception to choose another file system.
std::shared_ptr<TPhysicalShellFileSystem> TPhysicalShellFileSystem::Create() {
  const QString table = ShellMountInfoPath();
  if (!QFile(table).open(QIODevice::ReadOnly)) {
    // Saved at once, since the calls that build the message may change errno.
    const int error = errno;
    throw EOSError(Format(QStringLiteral("Can't read the mount table %s: %s"), {table, SysErrorMessage(error)}), error);
  }
  return std::shared_ptr<TPhysicalShellFileSystem>(new TPhysicalShellFileSystem());
}

QString TPhysicalShellFileSystem::GetShortName() { return QStringLiteral("Desktop"); }

// The root has no path on disk, so its fixed name also serves as the full name.
QString TPhysicalShellFileSystem::GetFullName() { return GetShortName(); }

// Ends the climb of GetFileSystem: this item is the file system and needs no parent.
ICommonFileSystemPtr TPhysicalShellFileSystem::GetFileSystem() { return SharedThis<ICommonFileSystem>(); }

std::shared_ptr<TPhysicalShellFileSystem> TPhysicalShellFileSystem::GetShellFileSystem() {
  return SharedThis<TPhysicalShellFileSystem>();
}

ICommonFSItemPtr TPhysicalShellFileSystem::GetChildByShortName(const QString& AShortName) {
  QString name = AShortName;
  // Children of the desktop may also be named by URL or server path; these are turned into the
  // local path first, and a name without one answers null.
  if (name.startsWith(kFileURLPrefix, Qt::CaseInsensitive) || name.startsWith(QLatin1String("\\\\"))) {
    name = LocalPathOfName(name);
    if (name.isEmpty()) return nullptr;
  }
  // The base class is named explicitly, as a plain call would come back to this method.
  return TPhysicalShellContainer::GetChildByShortName(AddSeparator(name));
}

QString TPhysicalShellFileSystem::GetDescription() {
  return TranslateString(QStringLiteral("ShellFileSystemTools_ShellFileSystemDescription"),
                         QStringLiteral("Shell namespace"));
}

bool TPhysicalShellFileSystem::IsMyPrefix(const QString& AFullName) {
  return AFullName.startsWith(kFileURLPrefix, Qt::CaseInsensitive) || AFullName.startsWith(QLatin1String("\\\\")) ||
         AFullName.startsWith(QLatin1Char('/'));
}

// Local disk items belong here as well, because MakeItemOfKind gives them out for folders that
// exist on disk.
bool TPhysicalShellFileSystem::IsMyItem(const ICommonFSItemPtr& AItem) {
  return Supports<IPhysicalShellFSCommonItem>(AItem.get()) || Supports<IWindowsFSCommonItem>(AItem.get());
}

ICommonFSItemPtr TPhysicalShellFileSystem::GetItemByFullName(const QString& AFullName) {
  return GetItemByPath(AFullName, false);
}

QString TPhysicalShellFileSystem::AddSeparator(const QString& APath) { return IncludeTrailingChar(APath, GetSeparator()); }

// "/data/" becomes "/data", but the root "/" stays, as it would otherwise become empty.
QString TPhysicalShellFileSystem::ExcludeSeparator(const QString& APath) {
  return APath != kSlash && APath.endsWith(GetSeparator()) ? APath.chopped(1) : APath;
}

QString TPhysicalShellFileSystem::JoinPath(const QString& APath, const QString& AName) { return AddSeparator(APath) + AName; }

// With AFolder the path is relative to it; without it ARelativePath is a full name and the walk
// starts at the desktop. Existing folders on the way are used, missing ones made. Those already
// made stay when a later part fails.
bool TPhysicalShellFileSystem::CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>& AFolder,
                                                          const QString& ARelativePath) {
  ICommonContainerFSItemPtr current = AFolder;
  QStringList parts;
  if (AFolder) {
    parts = ARelativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // All names are checked before the walk, so an invalid part at the end does not leave the
    // earlier folders behind.
    for (const QString& part : parts)
      if (!IsValidChildName(part)) return FailWith(EINVAL);
  } else {
    const QString path = LocalPathOfName(ARelativePath);
    if (path.isEmpty()) return FailWith(EINVAL);
    current = SharedThis<ICommonContainerFSItem>();
    // "/data/new" is walked as "/", "data", "new". The root mount point is asked for by its own
    // name, since the desktop's children are not the folders of the disk.
    parts = QStringList{kSlash} + path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  }
  // Concerns the relative case only, for a path that is empty or consists of slashes; the other
  // case has at least "/".
  if (parts.isEmpty()) return FailWith(EINVAL);
  for (const QString& part : parts) {
    ORV_ASSERT(current);
    ICommonFSItemPtr child = current->GetChildByShortName(part);
    if (!child) {
      const auto folder = Supports<ICommonFolderFSItem>(current);
      if (!folder || !folder->CreateFolder(part)) return false;
      // CreateFolder answers only success, so the new folder is asked for again to get its item.
      child = current->GetChildByShortName(part);
    }
    current = Supports<ICommonContainerFSItem>(child);
    // A file in the middle of the path, or a new folder that could not be found again, ends the
    // walk here.
    if (!current) return FailWith(ENOTDIR);
  }
  return true;
}

ICommonFSItemPtr TPhysicalShellFileSystem::GetItemByPIDL(const TItemIdList& APIDL, bool AForceShellNameSpace) {
  // The empty list names the desktop, which is this object.
  if (GetPIDLItemCount(APIDL) == 0) return SharedThis<ICommonFSItem>();
  const IShellFolderPtr folder = BindFolderInterface(nullptr, APIDL);
  if (!folder) return nullptr;
  // A single ID is relative to the root location. Longer lists are split into everything but the
  // last ID, for the parent, and the last ID itself.
  const TItemIdList parentList = GetPIDLItemCount(APIDL) < 2 ? GetRootLocation() : CopyParentPIDL(APIDL);
  const auto shellFolder = TShellFolder::Create(CreateShellFolderForPIDL(parentList), CopyLastPIDLItem(APIDL), folder);
  // The item is made without a parent; ParentFolder finds it when it is needed. A list that names
  // a plain file therefore gives null.
  return MakeItemOfKind(shellFolder, shellFolder->IsFolder(), AForceShellNameSpace, nullptr);
}

ICommonFSItemPtr TPhysicalShellFileSystem::GetItemByPath(const QString& APath, bool AForceShellNameSpace) {
  const QString local = LocalPathOfName(APath);
  TItemIdList parsed;
  // A name without a local path is given to the shell as it stands, so names known only to the
  // shell can still be found.
  if (Failed(OpenDesktopFolder()->ParseDisplayName(local.isEmpty() ? APath : local, parsed))) return nullptr;
  if (ICommonFSItemPtr item = GetItemByPIDL(parsed, AForceShellNameSpace)) return item;
  // The detour through the folder needs a path that can be split, and an item that does not lie
  // directly on the desktop.
  if (local.isEmpty() || GetPIDLItemCount(parsed) < 2) return nullptr;
  // A file: through its folder.
  const qsizetype slash = local.lastIndexOf(QLatin1Char('/'));
  // For "/data/a.txt" the last slash is at 5, giving the folder "/data" and the name "a.txt". For
  // "/a.txt" it is at 0, where the part before it would be empty, so "/" is used.
  const auto parent = Supports<ICommonContainerFSItem>(GetItemByFullName(slash > 0 ? local.left(slash) : kSlash));
  return parent ? parent->GetChildByShortName(local.mid(slash + 1)) : nullptr;
}

// When the shell file system cannot be made or registered, the plain local one is registered
// instead, so start-up goes on without the shell's namespace. A failure of this second
// registration is passed on to the caller.
void RegisterLocalFileSystem(const std::function<ICommonFileSystemPtr()>& ACreateShellFileSystem) {
  try {
    GetFileSystemManager()->RegisterFileSystem(ACreateShellFileSystem());
  } catch (const Exception&) {
    GetFileSystemManager()->RegisterFileSystem(TWindowsFileSystem::Create());
  }
}
