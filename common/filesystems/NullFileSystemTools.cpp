/*
 * Implements a file system that stores nothing: its files read as zeros and discard what is
 * written. TNullFileSystem makes containers and files on request and passes itself as their
 * parent, but keeps no reference to them, so an item lives only as long as its callers hold it.
 * Opening a file gives a stream with its own size, starting at the file's size of 0, and seeking
 * past the end or setting the size lengthens that stream alone. The mutex in each item guards its
 * short name and, for files, the flags; parents, times and containers' full names are fixed at
 * construction and are read without it.
 */
#include "common/filesystems/NullFileSystemTools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/TimeTools.h"
#include "common/WideTools.h"
#include "common/filesystems/RAMFileSystemTools.h"

const QString kNullFileSystemPrefix = QStringLiteral("null://");

namespace {

const QString kNullFileSystemName = QStringLiteral("Null");

class TNullFSContainer;

class TNullFSItem : public TCountedInterfacedObject, public virtual ICommonFSChild, public virtual INullFSItem {
 public:
  QString GetShortName() override;
  QString GetShortTitle() override { return GetShortName(); }
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;

 protected:
  TNullFSItem(std::shared_ptr<TNullFSContainer> parent, QString shortName)
      : FNullParent(std::move(parent)), FNullShortName(std::move(shortName)) {}

  // The child owns its parent, which keeps the file system alive while an item is in use.
  // Containers hold no children, so this makes no reference cycle.
  const std::shared_ptr<TNullFSContainer> FNullParent;  // null for the file system
  // Not recursive: GetShortName locks it, so code already holding it must read FNullShortName
  // directly.
  std::mutex FSync;                                     // guards what may change
  QString FNullShortName;
};

class TNullFSContainer : public TNullFSItem, public virtual ICommonContainerFSItem, public virtual INullFSContainer {
 public:
  static std::shared_ptr<TNullFSContainer> Create(std::shared_ptr<TNullFSContainer> parent, const QString& shortName,
                                                  const QString& fullName) {
    return std::shared_ptr<TNullFSContainer>(new TNullFSContainer(std::move(parent), shortName, fullName));
  }
  QString GetFullName() override { return FNullFullName; }
  ICommonFSItemPtr GetChildByShortName(const QString&) override { return nullptr; }
  // Lists nothing and reports nothing.
  void EnumerateItems(const QString&, const QString&, bool, TUTF8NamedInterfaceList&, ICommonFSEnumerateItemsProgress*,
                      bool) override {}

 protected:
  TNullFSContainer(std::shared_ptr<TNullFSContainer> parent, const QString& shortName, QString fullName)
      : TNullFSItem(std::move(parent), shortName), FNullFullName(std::move(fullName)) {}

 private:
  // Kept as given and not built from the parent, so it need not start with the parent's full name.
  const QString FNullFullName;
};

class TNullFSFile final : public TNullFSItem, public virtual ICommonFSElement, public virtual INullFSFile {
 public:
  static std::shared_ptr<TNullFSFile> Create(std::shared_ptr<TNullFSContainer> parent, const QString& shortName) {
    return std::shared_ptr<TNullFSFile>(new TNullFSFile(std::move(parent), shortName));
  }
  // The parent's full name and the short name, joined with "/".
  QString GetFullName() override;
  // Null files hold nothing.
  int64_t GetSize() override { return 0; }
  // Unfiltered: nothing reaches a medium.
  IStreamPtr OpenStream(bool write) override;

  DateTime GetUpdateDateTimeLocal() override { return GMTToLocal(FUpdateDTGMT); }
  DateTime GetUpdateDateTimeGMT() override { return FUpdateDTGMT; }
  void GetGMTTimes(DateTime& creationTime, DateTime& lastAccessTime, DateTime& lastModificationTime) override;
  // Nothing to remove: true.
  bool Delete() override { return true; }
  // False (EINVAL) for an invalid name.
  bool Rename(const QString& newShortName) override;
  bool IsDeleted() override { return true; }
  // Stores the flags; always 0.
  int ModifyFlags(uint32_t set, uint32_t clear) override;
  uint32_t GetFlags() override;

 private:
  TNullFSFile(std::shared_ptr<TNullFSContainer> parent, const QString& shortName);

  uint32_t FFlags = 0;
  // Must stay declared before the other two times: members are initialized in declaration order,
  // and both copy this one so that all three start equal.
  const DateTime FCreateDTGMT;
  const DateTime FUpdateDTGMT;
  const DateTime FLastAccessDTGMT;
};

// Zeros up to its size, which only Seek and SetSize change; writes are swallowed and leave the
// position where it is.
class TNullFileStream final : public TContentStream {
 public:
  static IStreamPtr Create(int64_t size) { return std::shared_ptr<TNullFileStream>(new TNullFileStream(size)); }
  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;
  HRESULT SetSize(uint64_t libNewSize) override;
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override;

 protected:
  int64_t ContentSize() override { return FSize; }
  HRESULT GrowContent(int64_t size) override;

 private:
  explicit TNullFileStream(int64_t size) : FSize(size) {}
  // Belongs to this stream, not to the file: lengthening it changes neither TNullFSFile::GetSize
  // nor other streams. It stays non-negative, because SetSize and Seek refuse values outside the
  // int64_t range.
  int64_t FSize;
};

class TNullFileSystem final : public TNullFSContainer, public TSlashPathFileSystem, public virtual INullFileSystem {
 public:
  static std::shared_ptr<TNullFileSystem> Create() { return std::shared_ptr<TNullFileSystem>(new TNullFileSystem()); }

  QString GetShortTitle() override;
  // The inherited version looks for the file system among the parents, and the root has none.
  ICommonFileSystemPtr GetFileSystem() override { return SharedThis<ICommonFileSystem>(); }

  QString GetDescription() override;
  // Non-empty and beginning with "null://" ignoring case.
  bool IsMyPrefix(const QString& prefix) override { return WideStartsText(kNullFileSystemPrefix, prefix); }
  // Tests the kind of item, not its owner, so items of another null file system instance are
  // accepted too.
  bool IsMyItem(const ICommonFSItemPtr& item) override { return Supports<INullFSItem>(item) != nullptr; }
  // Nothing has a full name here: always null.
  ICommonFSItemPtr GetItemByFullName(const QString&) override { return nullptr; }
  void Personalize() override {}
  void Dispose() override {}
  // No null folder can hold folders: always false.
  bool CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>&, const QString&) override { return false; }

  std::shared_ptr<INullFSContainer> CreateNullContainer(const QString& containerPath) override;
  std::shared_ptr<INullFSFile> CreateNullFile(const QString& filePath) override;

 private:
  TNullFileSystem() : TNullFSContainer(nullptr, kNullFileSystemName, kNullFileSystemName) {}
};

// ---- TNullFSItem ----

QString TNullFSItem::GetShortName() {
  std::lock_guard lock(FSync);
  return FNullShortName;
}

ICommonContainerFSItemPtr TNullFSItem::GetParent() { return FNullParent; }

ICommonFileSystemPtr TNullFSItem::GetFileSystem() {
  // Stops at the nearest ancestor that is a file system, otherwise asks the parent to continue
  // upwards.
  if (auto fileSystem = Supports<ICommonFileSystem>(FNullParent)) return fileSystem;
  return FNullParent ? FNullParent->GetFileSystem() : nullptr;
}

// ---- TNullFSFile ----

TNullFSFile::TNullFSFile(std::shared_ptr<TNullFSContainer> parent, const QString& shortName)
    : TNullFSItem(std::move(parent), shortName), FCreateDTGMT(NowGMT()), FUpdateDTGMT(FCreateDTGMT),
      FLastAccessDTGMT(FCreateDTGMT) {}

QString TNullFSFile::GetFullName() {
  // Built on each call, so a rename shows at once. The root's full name is "Null", not the prefix:
  // a file made for "a/b.txt" is called "Null/b.txt".
  return TSlashPathFileSystem::JoinSlashPath(FNullParent->GetFullName(), GetShortName());
}

IStreamPtr TNullFSFile::OpenStream(bool) { return TNullFileStream::Create(GetSize()); }

void TNullFSFile::GetGMTTimes(DateTime& creationTime, DateTime& lastAccessTime, DateTime& lastModificationTime) {
  creationTime = FCreateDTGMT;
  lastAccessTime = FLastAccessDTGMT;
  lastModificationTime = FUpdateDTGMT;
}

bool TNullFSFile::Rename(const QString& newShortName) {
  // Only the form of the name is checked; there are no sibling lists in which it could clash.
  if (!IsValidChildName(newShortName)) {
    SetLastError(EINVAL);
    return false;
  }
  std::lock_guard lock(FSync);
  FNullShortName = newShortName;
  return true;
}

int TNullFSFile::ModifyFlags(uint32_t set, uint32_t clear) {
  std::lock_guard lock(FSync);
  // Clearing comes last, so a bit in both masks ends up cleared: flags 4, set 3, clear 1 gives (4
  // | 3) & ~1 = 6.
  FFlags = (FFlags | set) & ~clear;
  return 0;
}

uint32_t TNullFSFile::GetFlags() {
  std::lock_guard lock(FSync);
  return FFlags;
}

// ---- TNullFileStream ----

HRESULT TNullFileStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  // The whole buffer is zeroed, including the part beyond the count reported, so pv must have room
  // for cb bytes.
  std::memset(pv, 0, cb);
  // With size 10, position 8 and cb 4, n is 2. SetSize can leave the position beyond the end; the
  // comparison then gives 0 and keeps a negative difference from being cast to unsigned. The end
  // shows only as a short count, since the result is S_OK either way.
  const uint32_t n = FPosition < FSize ? uint32_t(std::min<int64_t>(cb, FSize - FPosition)) : 0;
  FPosition += n;
  if (pcbRead) *pcbRead = n;
  return S_OK;
}

HRESULT TNullFileStream::Write(const void*, uint32_t cb, uint32_t* pcbWritten) {
  // Reports everything as written, so callers that check the count carry on. The size does not
  // grow either: after writing 100 bytes to a new stream, a read still returns 0.
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}

HRESULT TNullFileStream::SetSize(uint64_t libNewSize) {
  // Larger values would turn negative in the signed FSize.
  if (libNewSize > uint64_t(INT64_MAX)) return STG_E_INVALIDFUNCTION;
  FSize = int64_t(libNewSize);
  return S_OK;
}

// The clone starts with the current size but does not take over the position; afterwards the two
// sizes change independently.
HRESULT TNullFileStream::Clone(std::shared_ptr<IStream>* ppstm) {
  *ppstm = Create(FSize);
  return S_OK;
}

HRESULT TNullFileStream::GrowContent(int64_t size) {
  // Seek calls this only for a position past the end, so it never shortens. Seeking a new stream
  // to 100 and back to 0 leaves 100 zeros to read.
  FSize = size;
  return S_OK;
}

// ---- TNullFileSystem ----

QString TNullFileSystem::GetShortTitle() {
  // Only the title goes through translation; GetShortName stays "Null", so full names do not
  // depend on the language.
  return TranslateString(QStringLiteral("NullFileSystemTools_NullFileSystemTitle"), QStringLiteral("Null"));
}

QString TNullFileSystem::GetDescription() {
  return TranslateString(QStringLiteral("NullFileSystemTools_NullFileSystemDescription"), QStringLiteral("Null File System"));
}

std::shared_ptr<INullFSContainer> TNullFileSystem::CreateNullContainer(const QString& containerPath) {
  return TNullFSContainer::Create(SharedThis<TNullFSContainer>(), ExtractLastPathItem(containerPath), containerPath);
}

std::shared_ptr<INullFSFile> TNullFileSystem::CreateNullFile(const QString& filePath) {
  // Leading folders of filePath are dropped, whereas CreateNullContainer keeps the whole path as
  // the full name.
  return TNullFSFile::Create(SharedThis<TNullFSContainer>(), ExtractLastPathItem(filePath));
}

}  // namespace

std::shared_ptr<INullFileSystem> CreateNullFileSystem() { return TNullFileSystem::Create(); }

// Each call creates and registers another instance.
void RegisterNullFileSystem() { GetFileSystemManager()->RegisterFileSystem(CreateNullFileSystem()); }
