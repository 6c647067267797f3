/*
 * Common ground of the remote file systems: the tree of file system, hosts, folders and files, the
 * stored host settings, and the replacement of a file through a temporary one. GetItemByFullName
 * picks the host from a full name and leaves the rest of the path to it. Hosts come from lists the
 * host manager keeps per user; LoadHosts fills them from the options that Personalize read, and
 * saving or deleting a host drops them. New content goes to a temporary child, which takes the
 * target's name at Commit. Names and settings have locks of their own.
 */
#include "common/remote/CustomRemoteFileSystem.h"

#include <cerrno>

#include "common/ApplicationInstanceTools.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/TextCompare.h"
#include "common/TimeTools.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"
#include "platform/UserDataProtection.h"

namespace {

const QString kSeparator = QStringLiteral("/");
// "EndPoints/" is the index, "EndPoint/" leads to one host's values: section "FolderA" is listed
// as "EndPoints/FolderA" and keeps its port in "EndPoint/FolderA/Port". LoadHosts goes by the
// index, so a section without an entry there is not loaded.
const QString kEndPoints = QStringLiteral("EndPoints/");
const QString kEndPoint = QStringLiteral("EndPoint/");

// Sets the error and gives the false to return, so that a failing method needs one statement;
// callers read the reason with GetLastError.
bool FailWith(int errorCode) {
  SetLastError(errorCode);
  return false;
}

std::shared_ptr<IConfigurationFileManager> ConfigurationFileManager() {
  return Supports<IConfigurationFileManager>(GetFileSystemManager());
}

std::shared_ptr<IAuthenticationContextManager> AuthenticationContextManager() {
  return GetFileSystemManager()->GetAuthenticationContextManager();
}

}  // namespace

// ---- TRemoteCacheableItem ----

ICommonFSItemPtr TRemoteCacheableItem::LiveHandle() {
  std::lock_guard lock(FHandleSync);
  return FHandle.lock();
}

// The handle points at the item, but its count belongs to THeld, which keeps the item and the
// owner's handle alive together. FHandle is weak: while a handle is out, each call returns that
// same one, and when the last holder lets go, THeld and its hold on the owner go too. The lock
// keeps two threads from making two handles.
ICommonFSItemPtr TRemoteCacheableItem::HandOut(const ICommonFSItemPtr& self, const ICommonFSItemPtr& ownerHandle) {
  struct THeld {
    ICommonFSItemPtr Item;
    ICommonFSItemPtr Owner;
  };
  std::lock_guard lock(FHandleSync);
  if (ICommonFSItemPtr handle = FHandle.lock()) return handle;
  ICommonFSItemPtr handle(std::make_shared<THeld>(THeld{self, ownerHandle}), self.get());
  FHandle = handle;
  return handle;
}

// ---- TCustomRemoteContainer ----

TCustomRemoteContainer::TCustomRemoteContainer(const std::shared_ptr<TCustomRemoteContainer>& parentFolder,
                                               const QString& shortName)
    : FShortName(shortName), FShortCaption(shortName), FParentFolder(parentFolder) {
  // The full name is built once, from the parent's name at this moment; a root without a parent
  // has its short name for both.
  FFullName = parentFolder ? parentFolder->GetFileSystem()->JoinPath(parentFolder->GetFullName(), shortName) : shortName;
}

QString TCustomRemoteContainer::GetShortName() {
  std::lock_guard lock(FNameSync);
  return FShortName;
}

QString TCustomRemoteContainer::GetShortTitle() {
  std::lock_guard lock(FNameSync);
  return FShortCaption;
}

QString TCustomRemoteContainer::GetFullName() {
  std::lock_guard lock(FNameSync);
  return FFullName;
}

void TCustomRemoteContainer::SetNames(const QString& shortName, const QString& fullName) {
  std::lock_guard lock(FNameSync);
  FShortName = shortName;
  FFullName = fullName;
}

// Leaves FFullName as it is. A host can rename itself this way because its GetFullName builds the
// name from scheme and short name at each call.
void TCustomRemoteContainer::SetShortName(const QString& shortName) {
  std::lock_guard lock(FNameSync);
  FShortName = shortName;
}

void TCustomRemoteContainer::SetShortCaption(const QString& caption) {
  std::lock_guard lock(FNameSync);
  FShortCaption = caption;
}

ICommonContainerFSItemPtr TCustomRemoteContainer::GetParent() { return RemoteHandleOf(FParentFolder.Get()); }

// Climbs from parent to parent until one is a file system itself; a chain that ends before that
// raises.
ICommonFileSystemPtr TCustomRemoteContainer::GetFileSystem() {
  const std::shared_ptr<TCustomRemoteContainer> parent = FParentFolder.Get();
  if (auto fileSystem = Supports<ICommonFileSystem>(parent)) return fileSystem;
  if (parent) return parent->GetFileSystem();
  throw Exception(QStringLiteral("No FileSystem found"));
}

// ---- TRemoteItemTimes ----

void TRemoteItemTimes::Get(DateTime& creation, DateTime& lastAccess, DateTime& update) const {
  // The three times are copied under one lock, so a reader does not get a mixture of an old and a
  // new set.
  std::lock_guard lock(FSync);
  creation = FCreation;
  lastAccess = FLastAccess;
  update = FUpdate;
}

void TRemoteItemTimes::Set(DateTime creation, DateTime lastAccess, DateTime update) {
  std::lock_guard lock(FSync);
  FCreation = creation;
  FLastAccess = lastAccess;
  FUpdate = update;
}

void TRemoteItemTimes::SetUpdate(DateTime update) {
  std::lock_guard lock(FSync);
  FUpdate = update;
}

// ---- TCustomRemoteFolder ----

TCustomRemoteFolder::TCustomRemoteFolder(const std::shared_ptr<TCustomRemoteContainer>& parentFolder,
                                         const std::shared_ptr<TCustomRemoteHost>& hostInFolder,
                                         const QString& shortName, DateTime updateTimeGMT)
    : TCustomRemoteListingContainer(parentFolder, shortName), FTimes(0, 0, updateTimeGMT), FHostInFolder(hostInFolder) {}

std::shared_ptr<TCustomRemoteHost> TCustomRemoteFolder::Host() { return HostOrRaise(FHostInFolder.Get(), GetFullName()); }

ICommonContainerFSItemPtr TCustomRemoteFolder::GetParent() { return TCustomRemoteContainer::GetParent(); }

void TCustomRemoteFolder::EnterCache(const std::shared_ptr<TCustomRemoteContainer>& owner) {
  TCustomRemoteContainer::EnterCache(owner);
  FHostInFolder.Loosen(FHostInFolder.Get());
}

DateTime TCustomRemoteFolder::GetUpdateDateTimeGMT() {
  return FTimes.UpdateTime([this](DateTime& c, DateTime& a, DateTime& u) { GetGMTTimes(c, a, u); });
}

DateTime TCustomRemoteFolder::GetUpdateDateTimeLocal() { return GMTToLocal(GetUpdateDateTimeGMT()); }

std::shared_ptr<IColumnDetails> TCustomRemoteListingContainer::GetColumnDetails(int index) {
  return FolderColumnDetails(QStringLiteral("CustomRemoteFileSystem"), index);
}

QString TCustomRemoteListingContainer::GetColumnValue(int index, const ICommonFSItemPtr& item) {
  return FolderColumnValue(index, item);
}

int TCustomRemoteListingContainer::CompareItems(int index, const ICommonFSItemPtr& item1,
                                                const ICommonFSItemPtr& item2) {
  return CompareFolderColumnItems(index, item1, item2);
}

int TCustomRemoteFolder::GetImageIndex(bool large, const ICommonFSItemPtr& item) {
  return Host()->GetImageIndex(large, item);
}

// There is nothing to write out here; the call only tells a live folder from a deleted one, which
// fails with ENOENT.
bool TCustomRemoteFolder::FlushFileSystem() { return !IsDeleted() || FailWith(ENOENT); }

// All live folders of one host share a volume id, the host's full name. A deleted folder answers
// without asking for its host.
QString TCustomRemoteFolder::GetVolumeId() { return IsDeleted() ? QString() : Host()->GetFullName(); }

// ENOTSUP is the code PutReplacementInPlace looks for before it renames in steps instead. An
// override that can rename over a file has to report its real failures with other codes.
bool TCustomRemoteFolder::RenameChildOver(const QString&, const QString&) { return FailWith(ENOTSUP); }

std::shared_ptr<ICommonFSElement> TCustomRemoteFolder::ServerChild(const QString& shortName) {
  const std::shared_ptr<TCustomRemoteHost> host = Host();
  const QString fullName = host->GetFileSystem()->JoinPath(GetFullName(), shortName);
  return Supports<ICommonFSElement>(host->GetItemByPath(host->GetHostRelativePath(fullName)));
}

// Runs from the replacement stream's destructor too, so a failed delete must not get out as an
// exception; a false from DeleteChild is passed over as well.
void TCustomRemoteFolder::DropTemporary(const QString& temporary) noexcept {
  try {
    DeleteChild(temporary);
  } catch (const Exception&) {
    // A leftover temporary is hidden and recognisable by its name.
  }
}

bool TCustomRemoteFolder::RenameChild(const QString& from, const QString& to) {
  const std::shared_ptr<ICommonFSElement> item = ServerChild(from);
  if (!item) return FailWith(ENOENT);
  return item->Rename(to);
}

bool TCustomRemoteFolder::DeleteChild(const QString& shortName) {
  const std::shared_ptr<ICommonFSElement> item = ServerChild(shortName);
  if (!item) return FailWith(ENOENT);
  return item->Delete();
}

// RenameChild can fail by returning false or by raising; both end here as false with a reason text
// and the last error set. The last error is cleared first, so that a false without a code of its
// own is reported as EIO and not with a code left from earlier.
bool TCustomRemoteFolder::TryRenameChild(const QString& from, const QString& to, QString& reason) noexcept {
  SetLastError(0);
  try {
    if (RenameChild(from, to)) return true;
    // Read before the message is built and set again afterwards, so that SysErrorMessage cannot
    // change what the caller finds.
    const int error = GetLastError() != 0 ? GetLastError() : EIO;
    reason = SysErrorMessage(error);
    SetLastError(error);
  } catch (const EOSError& e) {
    reason = e.Message();
    SetLastError(e.ErrorCode());
  } catch (const Exception& e) {
    reason = e.Message();
    SetLastError(EIO);
  }
  return false;
}

// Gives the finished temporary the target's name by the mildest way that works: a plain rename to
// a free name, then a rename over the old file, then moving the old file aside first. False with
// the last error set means the target was not replaced and the temporary is the caller's to drop;
// ECustomRemoteException means the target's name is empty and both contents lie under temporary
// names.
bool TCustomRemoteFolder::PutReplacementInPlace(const QString& temporary, const QString& target, bool targetExists,
                                                DateTime updateDateTimeGMT, bool onlyIfFree) {
  // A file the listing showed is someone's: a new file never takes its name.
  if (targetExists && onlyIfFree) return FailWith(EEXIST);
  // The time is set while the file still has its temporary name, so a failure here leaves the
  // target untouched.
  if (!SetChildUpdateDateTimeGMT(temporary, updateDateTimeGMT)) return FailKeepingLastError(EIO);
  QString reason;
  if (!targetExists) {
    if (TryRenameChild(temporary, target, reason)) {
      RefreshChild(target);
      return true;
    }
    // The listing may be older than a file made since: the server is asked.
    const int error = GetLastError();
    const std::shared_ptr<ICommonFSElement> existing = ServerChild(target);
    // With nothing there, or a folder there, the rename failed for a reason of its own, and its
    // error is the answer. If a file has turned up, the work goes on as if the listing had shown
    // it, unless the caller wanted a free name only.
    if (!existing || Supports<ICommonContainerFSItem>(existing)) return FailWith(error != 0 ? error : EIO);
    if (onlyIfFree) return FailWith(EEXIST);
  }
  // A code left by the failed rename above must not be taken for the answer of RenameChildOver,
  // whose ENOTSUP decides the next step.
  SetLastError(0);
  if (RenameChildOver(temporary, target)) {
    RefreshChild(target);
    return true;
  }
  // Only "not supported" leads on to renaming in steps; another error from RenameChildOver ends
  // the attempt.
  if (GetLastError() != ENOTSUP) return FailKeepingLastError(EIO);
  // The old file keeps its content aside until the new one has its name.
  const QString aside = NewReplacementName();
  if (!TryRenameChild(target, aside, reason)) return FailKeepingLastError(EIO);
  if (TryRenameChild(temporary, target, reason)) {
    // The new content already has its name, so trouble with deleting the old file no longer
    // changes the result.
    try {
      DeleteChild(aside);
    } catch (const Exception&) {
      // A leftover temporary is hidden and recognisable by its name.
    }
    RefreshChild(target);
    return true;
  }
  // Kept now because the rename back clears the last error at its start; the caller should learn
  // why the new file failed, not how the way back went.
  const int error = GetLastError() != 0 ? GetLastError() : EIO;
  QString backReason;
  if (TryRenameChild(aside, target, backReason)) {
    RefreshChild(target);
    SetLastError(error);
    return false;
  }
  const QString folder = GetFullName();
  const auto path = [&](const QString& name) { return GetFileSystem()->JoinPath(folder, name); };
  // Neither rename worked, so the message names both places where content still lies. The type of
  // the exception matters: on it the stream's Commit leaves the temporary alone.
  throw ECustomRemoteException(
      Format(QStringLiteral("%s is missing: its new content, complete in %s, could not take its name (%s), nor could "
                            "its old content in %s be put back (%s)"),
             {path(target), path(temporary), reason, path(aside), backReason}),
      error);
}

// The write stream of CreateReplacement: the content goes to the temporary, Commit puts it in place.
class TCustomRemoteReplacementStream final : public TCountedInterfacedObject, public virtual IStream {
 public:
  TCustomRemoteReplacementStream(std::shared_ptr<TCustomRemoteFolder> folder, QString target, bool targetExists,
                                 QString temporary, IStreamPtr inner, DateTime updateDateTimeGMT)
      : FFolder(std::move(folder)),
        FTarget(std::move(target)),
        FTargetExists(targetExists),
        FTemporary(std::move(temporary)),
        FInner(std::move(inner)),
        FUpdateDateTimeGMT(updateDateTimeGMT) {}
  // A stream released without a Commit deletes its temporary and the target keeps its old content.
  // After a Commit that succeeded the name is empty and nothing is deleted.
  ~TCustomRemoteReplacementStream() override { Drop(); }

  // From here to CopyTo, and in Stat, calls go to the inner stream and answer STG_E_REVERTED once
  // Commit or Revert has taken it away.
  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override {
    return FInner ? FInner->Read(pv, cb, pcbRead) : STG_E_REVERTED;
  }
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override {
    return FInner ? FInner->Write(pv, cb, pcbWritten) : STG_E_REVERTED;
  }
  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override {
    return FInner ? FInner->Seek(dlibMove, dwOrigin, plibNewPosition) : STG_E_REVERTED;
  }
  HRESULT SetSize(uint64_t libNewSize) override { return FInner ? FInner->SetSize(libNewSize) : STG_E_REVERTED; }
  HRESULT CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override {
    return FInner ? FInner->CopyTo(stm, cb, pcbRead, pcbWritten) : STG_E_REVERTED;
  }
  // Works once: a further Commit finds no inner stream and answers STG_E_REVERTED. First the inner
  // stream stores its content, then the folder renames; a failure in the first step drops the
  // temporary before the target is touched.
  HRESULT Commit(uint32_t grfCommitFlags) override {
    if (!FInner) return STG_E_REVERTED;
    const HRESULT stored = FInner->Commit(grfCommitFlags);
    if (Failed(stored)) {
      Drop();
      return stored;
    }
    // Let go before the renames, so that this stream no longer holds the temporary open when its
    // name changes.
    FInner.reset();
    bool placed = false;
    try {
      // STGC_ONLYIFCURRENT is passed on as "only if the name is free": an existing file then fails
      // with EEXIST, and Commit returns STG_E_CANTSAVE.
      placed = FFolder->PutReplacementInPlace(FTemporary, FTarget, FTargetExists, FUpdateDateTimeGMT,
                                              (grfCommitFlags & STGC_ONLYIFCURRENT) != 0);
    } catch (const ECustomRemoteException&) {
      FTemporary.clear();  // the temporary holds the only complete copy of the new content
      throw;
    } catch (...) {
      Drop();
      throw;
    }
    if (!placed) {
      // Drop deletes a file on the server, which can set the last error anew, so the reason of the
      // failure is carried past it.
      const int error = GetLastError();
      Drop();
      SetLastError(error);
      return STG_E_CANTSAVE;
    }
    // The temporary has become the target; with its name kept, the destructor would still try to
    // delete it.
    FTemporary.clear();
    return S_OK;
  }
  HRESULT Revert() override {
    Drop();
    return S_OK;
  }
  HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) override {
    return FInner ? FInner->Stat(pstatstg, grfStatFlag) : STG_E_REVERTED;
  }
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override {
    if (ppstm) ppstm->reset();
    return E_NOTIMPL;
  }

 private:
  // The inner stream goes before the file it writes to is deleted. The name is emptied in the same
  // step that passes it on, so a second Drop, from the destructor after Revert for instance, does
  // nothing.
  void Drop() noexcept {
    FInner.reset();
    if (!FTemporary.isEmpty()) FFolder->DropTemporary(std::exchange(FTemporary, QString()));
  }

  const std::shared_ptr<TCustomRemoteFolder> FFolder;
  const QString FTarget;
  const bool FTargetExists;
  QString FTemporary;  // empty once nothing is left to drop
  IStreamPtr FInner;   // null after Commit or Revert
  const DateTime FUpdateDateTimeGMT;
};

IStreamPtr TCustomRemoteFolder::CreateReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                                                  const ICommonFSItemPtr&) {
  // A name in the form of the temporaries is refused too, since a file of that name would pass for
  // a leftover one.
  if (!IsValidChildName(shortName) || IsReplacementName(shortName))
    throw EOSError(Format(QStringLiteral("Invalid name: %s"), {shortName}), EINVAL);
  const QString fullName = GetFileSystem()->JoinPath(GetFullName(), shortName);
  if (IsDeleted()) throw EOSError(Format(QStringLiteral("Folder is deleted: %s"), {GetFullName()}), ENOENT);
  // By the exact name: a folder "SUB" is no obstacle to a file "sub".
  ICommonFSItemPtr existing = ListedChild(shortName);
  if (existing && existing->GetShortName() != shortName) existing = nullptr;
  if (Supports<ICommonContainerFSItem>(existing)) throw EOSError(Format(QStringLiteral("Not file: %s"), {fullName}), EISDIR);
  const QString temporary = NewReplacementName();
  // The stream shares ownership of the folder it is given, because it calls back into it at Commit
  // and when it drops the temporary. Whether the target exists is settled here from the listing;
  // PutReplacementInPlace asks the server again if a free name turns out to be taken.
  IStreamPtr stream = std::make_shared<TCustomRemoteReplacementStream>(
      RemoteHandleOf(SharedThis<TCustomRemoteFolder>()), shortName, existing != nullptr, temporary,
      OpenNewFileStream(temporary), updateDateTimeGMT);
  // The filters are chosen by the final name, not by that of the temporary the content goes to.
  return UsesStreamFilters() ? GetFileSystemManager()->BuildStreamFilterChain(stream, fullName) : stream;
}

// ---- TCustomRemoteFile ----

TCustomRemoteFile::TCustomRemoteFile(const std::shared_ptr<TCustomRemoteContainer>& parent,
                                     const std::shared_ptr<TCustomRemoteHost>& host, const QString& shortName,
                                     int64_t size, DateTime updateTimeGMT)
    : FFullName(parent->GetFileSystem()->JoinPath(parent->GetFullName(), shortName)),
      FParent(parent),
      FHost(host),
      FSize(size),
      FTimes(0, 0, updateTimeGMT),
      FShortName(shortName) {}

std::shared_ptr<TCustomRemoteHost> TCustomRemoteFile::Host() const { return HostOrRaise(FHost.Get(), FFullName); }

QString TCustomRemoteFile::GetShortName() {
  std::lock_guard lock(FNameSync);
  return FShortName;
}

void TCustomRemoteFile::SetShortName(const QString& shortName) {
  std::lock_guard lock(FNameSync);
  FShortName = shortName;
}

ICommonFileSystemPtr TCustomRemoteFile::GetFileSystem() { return Host()->GetFileSystem(); }

ICommonContainerFSItemPtr TCustomRemoteFile::GetParent() { return RemoteHandleOf(FParent.Get()); }

void TCustomRemoteFile::EnterCache(const std::shared_ptr<TCustomRemoteContainer>& owner) {
  FParent.Loosen(owner);
  FHost.Loosen(FHost.Get());
}

DateTime TCustomRemoteFile::GetUpdateDateTimeGMT() {
  return FTimes.UpdateTime([this](DateTime& c, DateTime& a, DateTime& u) { GetGMTTimes(c, a, u); });
}

DateTime TCustomRemoteFile::GetUpdateDateTimeLocal() { return GMTToLocal(GetUpdateDateTimeGMT()); }

// ---- TCustomRemoteStream ----

TCustomRemoteStream::TCustomRemoteStream(const std::shared_ptr<TCustomRemoteHost>& host, QString path,
                                         bool writeMode, std::unique_ptr<TStream> innerStream)
    : FPath(std::move(path)), FWriteMode(writeMode), FInnerStream(std::move(innerStream)), FHost(host) {}

// The result is S_OK for a short read or none as well; the number in pcbRead is the only sign of
// the end.
HRESULT TCustomRemoteStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  const int64_t read = FInnerStream->Read(pv, cb);
  if (pcbRead) *pcbRead = uint32_t(read);
  return S_OK;
}

// As with Read, fewer bytes than asked for still give S_OK, so a caller has to compare pcbWritten
// with cb.
HRESULT TCustomRemoteStream::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  const int64_t written = FInnerStream->Write(pv, cb);
  if (pcbWritten) *pcbWritten = uint32_t(written);
  return S_OK;
}

HRESULT TCustomRemoteStream::Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) {
  // The number is cast straight to TSeekOrigin, so the values of that type have to match
  // STREAM_SEEK_SET, STREAM_SEEK_CUR and STREAM_SEEK_END, which are 0, 1 and 2.
  if (dwOrigin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
  const int64_t position = FInnerStream->Seek(dlibMove, TSeekOrigin(dwOrigin));
  if (plibNewPosition) *plibNewPosition = uint64_t(position);
  return S_OK;
}

HRESULT TCustomRemoteStream::SetSize(uint64_t libNewSize) {
  FInnerStream->SetSize(int64_t(libNewSize));
  return S_OK;
}

HRESULT TCustomRemoteStream::CopyTo(const std::shared_ptr<IStream>&, uint64_t, uint64_t*, uint64_t*) { return E_NOTIMPL; }

// Write has already passed the data to the inner stream, so nothing is left to do.
HRESULT TCustomRemoteStream::Commit(uint32_t) { return S_OK; }

HRESULT TCustomRemoteStream::Stat(STATSTG*, uint32_t) { return E_NOTIMPL; }

HRESULT TCustomRemoteStream::Clone(std::shared_ptr<IStream>* ppstm) {
  if (ppstm) ppstm->reset();
  return E_NOTIMPL;
}

// ---- TCustomRemoteHost ----

TCustomRemoteHost::TCustomRemoteHost(const std::shared_ptr<TCustomRemoteFileSystem>& fileSystem)
    : TCustomRemoteContainer(fileSystem, QStringLiteral("Host_") + NewGUIDHex()),
      FFileSystem(fileSystem),
      FTimings(fileSystem->Timings()) {}

TCustomRemoteHost::~TCustomRemoteHost() = default;

// The file system is held weakly here, so a host may outlast it; calls that need it then raise.
std::shared_ptr<TCustomRemoteFileSystem> TCustomRemoteHost::RemoteFileSystem() const {
  std::shared_ptr<TCustomRemoteFileSystem> fileSystem = FFileSystem.lock();
  if (!fileSystem) throw Exception(QStringLiteral("No FileSystem found"));
  return fileSystem;
}

QString TCustomRemoteHost::GetFullName() { return RemoteFileSystem()->GetScheme() + GetShortName(); }

std::shared_ptr<IColumnDetails> TCustomRemoteHost::GetColumnDetails(int index) {
  // A host's listing has the title as its single column. The same test stands in GetColumnValue
  // and CompareItems, so a new column has to go into all three.
  if (index != 0) throw ECheckError(QStringLiteral("No column"));
  return TColumnDetails::Create(
      TranslateString(QStringLiteral("CustomRemoteFileSystem_TitleColumn"), QStringLiteral("Title")), 120, 0);
}

QString TCustomRemoteHost::GetColumnValue(int index, const ICommonFSItemPtr& item) {
  if (index != 0) throw ECheckError(QStringLiteral("No column"));
  return item->GetShortTitle();
}

int TCustomRemoteHost::CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) {
  if (index != 0) throw ECheckError(QStringLiteral("No column"));
  return CompareValues(item1->GetShortTitle(), item2->GetShortTitle());
}

int TCustomRemoteHost::GetImageIndex(bool large, const ICommonFSItemPtr& item) {
  return RemoteFileSystem()->GetImageIndex(large, item);
}

QString TCustomRemoteHost::GetHostRelativePath(const QString& fullName) {
  const QString own = GetFullName();
  // The host's name must end where the path begins: "h:21" is no prefix of "h:210/x".
  if (!fullName.startsWith(own) || (fullName.size() > own.size() && fullName[own.size()] != QLatin1Char('/')))
    throw ECheckError(Format(QStringLiteral("%s not starts with %s"), {fullName, own}));
  return fullName.mid(own.size());
}

QString TCustomRemoteHost::GetPathInHost(const QString& path) {
  const int position = LastCharPos(QLatin1Char('/'), path);
  return position > 0 ? path.mid(position) : GetHostRelativePath(path);
}

// Has to follow each change of host or port, as hosts are looked up by this name: "h" and 21 give
// "h:21". The values are copied first, so that the settings lock is free again before SetShortName
// takes the name lock.
void TCustomRemoteHost::UpdateShortName() {
  QString host;
  int port;
  {
    std::lock_guard lock(FSettingsSync);
    host = FHost;
    port = FPort;
  }
  SetShortName(Format(QStringLiteral("%s:%d"), {host, port}));
}

QString TCustomRemoteHost::SectionPath() const {
  std::lock_guard lock(FSettingsSync);
  return kEndPoint + FSectionName + kSeparator;
}

int TCustomRemoteHost::GetConnectTimeout() {
  std::lock_guard lock(FSettingsSync);
  return FConnectTimeout;
}

void TCustomRemoteHost::SetConnectTimeout(int value) {
  std::lock_guard lock(FSettingsSync);
  FConnectTimeout = value;
}

QString TCustomRemoteHost::GetHost() {
  std::lock_guard lock(FSettingsSync);
  return FHost;
}

void TCustomRemoteHost::SetHost(const QString& value) {
  {
    std::lock_guard lock(FSettingsSync);
    FHost = value;
  }
  // Called after the block above has released FSettingsSync, because UpdateShortName takes that
  // lock itself.
  UpdateShortName();
}

int TCustomRemoteHost::GetPort() {
  std::lock_guard lock(FSettingsSync);
  return FPort;
}

void TCustomRemoteHost::SetPort(int value) {
  {
    std::lock_guard lock(FSettingsSync);
    FPort = value;
  }
  UpdateShortName();
}

// With context-based authentication, each read of the user name or password fetches both anew;
// without a manager the last values stay. The manager is asked while FSettingsSync is free, so a
// slow answer does not hold up readers of other settings.
void TCustomRemoteHost::FetchContextCredentials() {
  if (!GetContextBasedAuthentication()) return;
  const auto manager = AuthenticationContextManager();
  if (!manager) return;
  QString user, password;
  manager->GetCredentialsForServer(user, password);
  std::lock_guard lock(FSettingsSync);
  FUsername = user;
  FPassword = password;
}

QString TCustomRemoteHost::GetUsername() {
  // Takes FSettingsSync itself and so has to run before the lock below.
  FetchContextCredentials();
  std::lock_guard lock(FSettingsSync);
  return FUsername;
}

void TCustomRemoteHost::SetUsername(const QString& value) {
  std::lock_guard lock(FSettingsSync);
  FUsername = value;
}

QString TCustomRemoteHost::GetPassword() {
  FetchContextCredentials();
  std::lock_guard lock(FSettingsSync);
  return FPassword;
}

void TCustomRemoteHost::SetPassword(const QString& value) {
  std::lock_guard lock(FSettingsSync);
  FPassword = value;
}

bool TCustomRemoteHost::GetContextBasedAuthentication() {
  std::lock_guard lock(FSettingsSync);
  return FContextBasedAuthentication;
}

void TCustomRemoteHost::SetContextBasedAuthentication(bool value) {
  std::lock_guard lock(FSettingsSync);
  FContextBasedAuthentication = value;
}

// Does nothing for a host without settings of its own. An override gets the section with its
// closing slash, ready for a key to be added, and runs when the common values are already set.
void TCustomRemoteHost::ReadOwnSettings(ICommonOptions&, const QString&) {}

void TCustomRemoteHost::WriteOwnSettings(ICommonOptions&, const QString&) {}

// Takes the write lock and disconnects before anything changes, since an open connection belongs
// to the old address and credentials. Save ends with this call as well, so that a saved host has
// the same state as one loaded afresh.
void TCustomRemoteHost::LoadFromOptions(const ICommonOptionsPtr& options, const QString& sectionName) {
  TWriteLockGuard guard(FLock);
  Disconnect();
  const QString section = kEndPoint + sectionName + kSeparator;
  QString password;
  QString protectedPassword;
  // A protected password wins over a plain one, which is read only if there is no protected entry.
  // One that cannot be unprotected leaves the password empty and does not fall back to the plain
  // entry.
  if (options->TryGetAsString(section + QStringLiteral("ProtectedPassword"), protectedPassword)) {
    if (!UnprotectUserText(protectedPassword, password)) password.clear();
  } else {
    password = options->GetAsStringDef(section + QStringLiteral("Password"), QString());
  }
  const bool contextBased =
      TextToBoolDef(options->GetAsStringDef(section + QStringLiteral("ContextBasedAuthentication"), QString()), false);
  {
    std::lock_guard lock(FSettingsSync);
    FOptions = options;
    FSectionName = sectionName;
    FHost = options->GetAsStringDef(section + QStringLiteral("Host"), QString());
    FPort = int(options->GetAsIntegerDef(section + QStringLiteral("Port"), 0));
    FConnectTimeout = int(options->GetAsIntegerDef(section + QStringLiteral("ConnectTimeout"), 30000));
    // With context-based authentication, stored credentials are ignored; FetchContextCredentials
    // fills both fields on the first read.
    FUsername = contextBased ? QString() : options->GetAsStringDef(section + QStringLiteral("Username"), QString());
    FPassword = contextBased ? QString() : password;
    FContextBasedAuthentication = contextBased;
  }
  // Comes before the caption, whose default is the short name: a section without a title shows as
  // "h:21".
  UpdateShortName();
  SetShortCaption(options->GetAsStringDef(section + QStringLiteral("Title"), GetShortName()));
  ReadOwnSettings(*options, section);
}

// Gives the host a fresh section name, even if it has one; the values under the old name stay in
// the store, so the next Save makes a second end point. A host without a store takes that of its
// file system.
void TCustomRemoteHost::AssignNewSection() {
  bool hasStore;
  {
    std::lock_guard lock(FSettingsSync);
    hasStore = FOptions != nullptr;
  }
  ICommonOptionsPtr options;
  if (!hasStore) {
    const auto fileSystem = RemoteFileSystem();
    // Reads the settings file again and reloads the host lists, which is why it runs without this
    // host's settings lock.
    fileSystem->Personalize();
    options = fileSystem->GetOptions();
  }
  std::lock_guard lock(FSettingsSync);
  if (options) FOptions = options;
  FSectionName = QStringLiteral("Folder") + NewGUIDHex();
}

// The caller needs a shared pointer of its own to this host: RecycleHosts drops the one in the
// list, and the host is still used after that. A section from LoadFromOptions, AssignTo or
// AssignNewSection must be there, or the assertion fails.
void TCustomRemoteHost::Save() {
  ICommonOptionsPtr options;
  QString sectionName;
  {
    std::lock_guard lock(FSettingsSync);
    options = FOptions;
    sectionName = FSectionName;
  }
  ORV_ASSERT_MSG(options && !sectionName.isEmpty(), QStringLiteral("The host has no section: AssignNewSection first"));
  const QString section = SectionPath();
  const bool contextBased = GetContextBasedAuthentication();
  options->BeginWrite();
  try {
    WriteOwnSettings(*options, section);
    options->SetValue(section + QStringLiteral("Host"), GetHost());
    options->SetValue(section + QStringLiteral("Port"), qlonglong(GetPort()));
    options->SetValue(section + QStringLiteral("ConnectTimeout"), qlonglong(GetConnectTimeout()));
    options->SetValue(section + QStringLiteral("Title"), GetTitle());
    // A password is stored only in its protected form; a plain one of an older file goes.
    options->DeleteItem(section + QStringLiteral("Password"));
    if (contextBased) {
      options->DeleteItem(section + QStringLiteral("ProtectedPassword"));
    } else {
      QString user, password;
      {
        // User name and password are read under one lock so that they belong together.
        std::lock_guard lock(FSettingsSync);
        user = FUsername;
        password = FPassword;
      }
      options->SetValue(section + QStringLiteral("Username"), user);
      options->SetValue(section + QStringLiteral("ProtectedPassword"), ProtectUserText(password));
    }
    options->SetValue(section + QStringLiteral("ContextBasedAuthentication"), BoolToText(contextBased));
    // The index entry carries the section name as key and value; LoadHosts reads the value. Saving
    // again writes the same entry, so a host is listed once.
    options->SetValue(kEndPoints + sectionName, sectionName);
  } catch (...) {
    // EndWrite has to answer BeginWrite on this way out too; the exception then goes on, and the
    // saving below is not reached.
    options->EndWrite();
    throw;
  }
  options->EndWrite();
  // The file is written before the cached lists are dropped and this host is reloaded.
  ConfigurationFileManager()->SaveConfigurationFile(options);
  RemoteFileSystem()->RecycleHosts();
  Disconnect();
  LoadFromOptions(options, sectionName);
}

// A host that was never given a store or a section has nothing to remove. Otherwise both the index
// entry and the section go, and the cached lists are dropped so that the next look-up no longer
// finds the host.
void TCustomRemoteHost::Delete() {
  ICommonOptionsPtr options;
  QString sectionName;
  {
    std::lock_guard lock(FSettingsSync);
    options = FOptions;
    sectionName = FSectionName;
  }
  if (!options || sectionName.isEmpty()) return;
  options->DeleteItem(kEndPoints + sectionName);
  options->DeleteSection(kEndPoint + sectionName);
  RemoteFileSystem()->RecycleHosts();
  ConfigurationFileManager()->SaveConfigurationFile(options);
}

void TCustomRemoteHost::AssignTo(TCustomRemoteHost& target) {
  {
    // Both locks are taken together, so two threads that assign in opposite directions cannot
    // block each other. The target must be another host, or the same lock would be taken twice.
    // Section name and store are copied too: saving the copy overwrites the end point it was taken
    // from.
    std::scoped_lock lock(FSettingsSync, target.FSettingsSync);
    target.FContextBasedAuthentication = FContextBasedAuthentication;
    target.FUsername = FUsername;
    target.FPassword = FPassword;
    target.FSectionName = FSectionName;
    target.FPort = FPort;
    target.FHost = FHost;
    target.FConnectTimeout = FConnectTimeout;
    target.FOptions = FOptions;
  }
  // Needs the target's settings lock again and so waits for the end of the block above.
  target.UpdateShortName();
  target.SetShortCaption(GetShortTitle());
}

// ---- TCustomFileSystemHostManager ----

TCustomFileSystemHostManager::TCustomFileSystemHostManager(TCustomRemoteFileSystem& fileSystem)
    : FFileSystem(fileSystem), FDefaultKey(NewGUIDText()) {}

TCustomFileSystemHostManager::~TCustomFileSystemHostManager() { Recycle(); }

QString TCustomFileSystemHostManager::EscapeKey(const QString& text) {
  return EscapeDelimiter(text, QLatin1Char('='), QLatin1Char('\\'), QLatin1Char('#'), QLatin1Char('@'));
}

QString TCustomFileSystemHostManager::UnescapeKey(const QString& text) {
  return UnescapeDelimiter(text, QLatin1Char('='), QLatin1Char('\\'), QLatin1Char('#'), QLatin1Char('@'));
}

// Returns the current user's list, loading it at the first call. The user name counts in any
// letter case and the password exactly: "Ann" and "ann" share an entry, while a changed password
// loads a new list in place of the old.
std::shared_ptr<const THostList> TCustomFileSystemHostManager::GetHosts() {
  // The GUID made with this manager stands in for user and password when no authentication context
  // manager is there to fill them in.
  QString user = FDefaultKey, password = FDefaultKey;
  if (const auto manager = AuthenticationContextManager()) manager->GetKnownCredentials(user, password);
  const QString key = LowerOrdinal(EscapeKey(user));
  const QString escapedPassword = EscapeKey(password);
  {
    std::lock_guard lock(FLock);
    const auto found = FUserHosts.constFind(key);
    if (found != FUserHosts.constEnd() && found->EscapedPassword == escapedPassword) return found->Hosts;
  }
  // Hosts are made outside the lock: loading reads the store, which has its own lock.
  auto hosts = std::make_shared<const THostList>(FFileSystem.LoadHosts(user, password));
  // Another thread may have stored a list while this one was loading. That list is then returned
  // and this one dropped, so that callers share the same host objects.
  std::lock_guard lock(FLock);
  const auto found = FUserHosts.constFind(key);
  if (found != FUserHosts.constEnd() && found->EscapedPassword == escapedPassword) return found->Hosts;
  FUserHosts.insert(key, TUserHosts{user, escapedPassword, hosts});
  return hosts;
}

// The next GetHosts loads anew. Whoever still holds an earlier list keeps it, hosts included,
// since lists are shared and constant.
void TCustomFileSystemHostManager::Recycle() {
  QHash<QString, TUserHosts> dropped;
  {
    std::lock_guard lock(FLock);
    dropped.swap(FUserHosts);
  }
  // The hosts go here, outside the lock: their destruction disconnects.
}

// Reloads the lists of the known users from the options now in force. The work is done on a copy,
// so GetHosts goes on with the old lists until the new ones are ready; an entry added meanwhile is
// lost with the old map and loaded again when next asked for.
void TCustomFileSystemHostManager::Personalize() {
  QHash<QString, TUserHosts> users;
  {
    std::lock_guard lock(FLock);
    users = FUserHosts;
  }
  // The entry keeps the user name as it was given, as the key has lost its letter case, and the
  // password in escaped form, so it is turned back here.
  for (TUserHosts& entry : users)
    entry.Hosts = std::make_shared<const THostList>(FFileSystem.LoadHosts(entry.User, UnescapeKey(entry.EscapedPassword)));
  std::lock_guard lock(FLock);
  FUserHosts = std::move(users);
}

// ---- TCustomRemoteFileSystem ----

TCustomRemoteFileSystem::TCustomRemoteFileSystem(const QString& shortName, const QString& shortCaptionKey,
                                                 const QString& shortCaptionDef, const QString& descriptionKey,
                                                 const QString& descriptionDef, TRemoteTimings timings)
    : TCustomRemoteContainer(nullptr, shortName),
      FShortCaptionKey(shortCaptionKey),
      FShortCaptionDef(shortCaptionDef),
      FDescriptionKey(descriptionKey),
      FDescriptionDef(descriptionDef),
      FTimings(std::move(timings)),
      FOptions(std::make_shared<TINIOptions>()),
      FHostManager(std::make_unique<TCustomFileSystemHostManager>(*this)) {}

TCustomRemoteFileSystem::~TCustomRemoteFileSystem() = default;

QString TCustomRemoteFileSystem::GetShortTitle() { return TranslateString(FShortCaptionKey, FShortCaptionDef); }

QString TCustomRemoteFileSystem::GetDescription() { return TranslateString(FDescriptionKey, FDescriptionDef); }

ICommonContainerFSItemPtr TCustomRemoteFileSystem::GetParent() { throw ENotSupported(); }

ICommonFileSystemPtr TCustomRemoteFileSystem::GetFileSystem() { return SharedThis<ICommonFileSystem>(); }

ICommonFSItemPtr TCustomRemoteFileSystem::GetChildByShortName(const QString& shortName) {
  // The empty name means the file system itself; other names must match a host's "host:port"
  // exactly.
  if (shortName.isEmpty()) return SharedThis<ICommonFSItem>();
  for (const auto& host : *Hosts())
    if (host->GetShortName() == shortName) return host;
  return nullptr;
}

void TCustomRemoteFileSystem::EnumerateItems(const QString& includeMasks, const QString& excludeMasks,
                                             bool masksForContainers, TUTF8NamedInterfaceList& items,
                                             ICommonFSEnumerateItemsProgress* progress, bool) {
  for (const auto& host : *Hosts()) {
    const QString shortName = host->GetShortName();
    // Progress is reported before the masks are applied, so hosts that are filtered out count as
    // scanned too.
    if (progress) progress->ScanProgress(host->GetFullName());
    if (PassesEnumerateMasks(shortName, true, includeMasks, excludeMasks, masksForContainers))
      items.Add(shortName, std::static_pointer_cast<ICommonFSItem>(host));
  }
}

std::shared_ptr<IColumnDetails> TCustomRemoteFileSystem::GetColumnDetails(int index) {
  switch (index) {
    case 0:
      return TColumnDetails::Create(
          TranslateString(QStringLiteral("CustomRemoteFileSystem_TitleColumn"), QStringLiteral("Title")), 120, 0);
    case 1:
      return TColumnDetails::Create(
          TranslateString(QStringLiteral("CustomRemoteFileSystem_DescriptionColumn"), QStringLiteral("Description")),
          360, 0);
  }
  throw Exception(QStringLiteral("Unknown column"));
}

QString TCustomRemoteFileSystem::GetColumnValue(int index, const ICommonFSItemPtr& item) {
  switch (index) {
    case 0: return item->GetShortTitle();
    case 1: {
      // An item that is no host has an empty description, not an error.
      const auto host = Supports<ICustomRemoteHost>(item);
      return host ? host->GetDescription() : QString();
    }
  }
  throw Exception(QStringLiteral("Unknown column"));
}

int TCustomRemoteFileSystem::CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) {
  if (index != 0 && index != 1) throw Exception(QStringLiteral("Unknown column"));
  return CompareValues(GetColumnValue(index, item1), GetColumnValue(index, item2));
}

// Any stable index per name will do: there is no system image list here.
int TCustomRemoteFileSystem::GetImageIndex(bool, const ICommonFSItemPtr&) { return 0; }

bool TCustomRemoteFileSystem::IsMyPrefix(const QString& prefix) { return WideStartsText(GetScheme(), prefix); }

QString TCustomRemoteFileSystem::NormalizedScheme(const QString& fullName) {
  const QString scheme = GetScheme();
  return WideStartsText(scheme, fullName) ? scheme + fullName.mid(scheme.size()) : fullName;
}

QString TCustomRemoteFileSystem::ExcludePrefix(const QString& fullName) {
  const QString scheme = GetScheme();
  return WideStartsText(scheme, fullName) ? fullName.mid(scheme.size()) : fullName;
}

ICommonFSItemPtr TCustomRemoteFileSystem::GetItemByFullName(const QString& fullPath) {
  const QString fullName = NormalizedScheme(fullPath);
  const QString rest = ExcludePrefix(fullName);
  const QString hostName = rest.section(QLatin1Char('/'), 0, 0);
  if (hostName.isEmpty()) return SharedThis<ICommonFSItem>();
  const auto host = Supports<ICustomRemoteHost>(GetChildByShortName(hostName));
  if (!host) return nullptr;
  const QString path = host->GetHostRelativePath(fullName);
  return path.isEmpty() ? ICommonFSItemPtr(host) : host->GetItemByPath(path);
}

// The new options must be in place before the host manager reloads, because LoadHosts takes them
// from GetOptions. The file is read before the lock is taken.
void TCustomRemoteFileSystem::Personalize() {
  ICommonOptionsPtr options = ConfigurationFileManager()->LoadConfigurationFile(GetSettingsFileName());
  {
    std::lock_guard lock(FOptionsSync);
    FOptions = std::move(options);
  }
  FHostManager->Personalize();
}

void TCustomRemoteFileSystem::Dispose() { FHostManager->Recycle(); }

void TCustomRemoteFileSystem::RecycleHosts() { FHostManager->Recycle(); }

// Puts one slash between the parts whether or not they bring their own: "a" and "b", "a/" and "b",
// and "a" and "/b" all give "a/b".
QString TCustomRemoteFileSystem::JoinPath(const QString& path1, const QString& path2) {
  return path2.startsWith(QLatin1Char('/')) ? ExcludeSeparator(path1) + path2 : AddSeparator(path1) + path2;
}

// Takes a path relative to the folder or a full name with the scheme; a full name has to lie below
// the folder if one is given. False means that a file is in the way or a level could not be made;
// levels made before that stay.
bool TCustomRemoteFileSystem::CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>& folder,
                                                         const QString& relativePath) {
  QString relative = relativePath;
  if (IsMyPrefix(relativePath)) {
    const QString path = NormalizedScheme(relativePath);
    if (folder) {
      const QString base = AddSeparator(folder->GetFullName());
      // Both sides end in a slash for the test: folder ".../a" accepts itself and ".../a/b", but
      // not ".../ab".
      ORV_ASSERT_MSG(AddSeparator(path).startsWith(base),
                     Format(QStringLiteral("%s is not below %s"), {path, folder->GetFullName()}));
      relative = path.mid(base.size());
    } else {
      relative = ExcludePrefix(path);
    }
  } else {
    ORV_ASSERT_MSG(folder, Format(QStringLiteral("No base folder for %s"), {relativePath}));
  }
  // Without a folder the walk starts at the file system, so the first component is a host name.
  ICommonContainerFSItemPtr current = folder ? ICommonContainerFSItemPtr(folder) : SharedThis<ICommonContainerFSItem>();
  for (const QString& component : relative.split(QLatin1Char('/'))) {
    ICommonFSItemPtr child = current->GetChildByShortName(component);
    if (Supports<ICommonFileFSItem>(child)) return false;
    if (!child) {
      // The file system cannot make hosts: a first component naming none ends here.
      const auto maker = Supports<ICommonFolderMaker>(current);
      if (!maker || !maker->CreateFolder(component)) return false;
      // Looked up again after it was made, as CreateFolder tells only whether it worked.
      child = current->GetChildByShortName(component);
    }
    current = Supports<ICommonContainerFSItem>(child);
    if (!current) return false;
  }
  return true;
}

// The constructor sets empty options, so before the first Personalize there are simply no end
// points; the error is for a Personalize that got none.
ICommonOptionsPtr TCustomRemoteFileSystem::GetOptions() {
  std::lock_guard lock(FOptionsSync);
  if (!FOptions) throw ECheckError(QStringLiteral("Personalization configuration is still not loaded"));
  return FOptions;
}

// One file per file system, named after its short name: a change of that name would leave the
// saved end points behind in the old file.
QString TCustomRemoteFileSystem::GetSettingsFileName() {
  return ApplicationInstance().GetFolder(kVaultoraUserSettingsKey) + QStringLiteral("RemoteFileSystem/") +
         GetShortName() + QStringLiteral(".ini");
}

// User name and password are not used here, so each user gets the same end points, though in host
// objects of their own.
THostList TCustomRemoteFileSystem::LoadHosts(const QString&, const QString&) {
  const ICommonOptionsPtr options = GetOptions();
  THostList hosts;
  const std::unique_ptr<TUTF8StringList> lines = options->GetAsStrings(QStringLiteral("EndPoints"));
  if (!lines) return hosts;
  hosts.reserve(lines->Count());
  for (int i = 0; i < lines->Count(); ++i) {
    // The value of an index line names the section; a line with an empty value is passed over.
    const QString sectionName = lines->GetValueFromIndex(i);
    if (sectionName.isEmpty()) continue;
    std::shared_ptr<TCustomRemoteHost> host = CreateHost();
    host->LoadFromOptions(options, sectionName);
    hosts.push_back(std::move(host));
  }
  return hosts;
}
