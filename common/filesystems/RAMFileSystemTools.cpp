#include "common/filesystems/RAMFileSystemTools.h"

#include <QHash>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <shared_mutex>
#include <vector>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/ShellTools.h"
#include "common/TimeTools.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"

const QString kRAMFileSystemPrefix = QStringLiteral("ram://");

namespace {

// The content limit of a memory block.
constexpr int64_t kMaxContentSize = std::numeric_limits<int32_t>::max();

const QString kRAMFileSystemName = QStringLiteral("RAM");
const QString kRootFolderName = QStringLiteral("Local");

class TRAMFSContainer;
class TRAMFileSystem;

// What all items of one RAM file system share: the lock over names, full names, parents, child
// lists, times, flags and deleted marks (file contents have locks of their own), and the file
// system itself. No lock is held while code outside the tree runs (progress callbacks, the
// manager), so a callback may use the tree.
struct TRAMTree {
  std::shared_mutex Sync;
  std::weak_ptr<TRAMFileSystem> FileSystem;
};

class TRAMFSItem : public TCountedInterfacedObject, public virtual ICommonFSChild, public virtual IRAMFSItem {
 public:
  QString GetShortName() override;
  QString GetShortTitle() override { return GetShortName(); }
  QString GetFullName() override;
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  void SetUpdateDateTimeGMT(DateTime dateTime) override;
  void SetLastAccessDateTimeGMT(DateTime dateTime) override;

  // ---- Called with the tree lock held (exclusively for changes). ----
  const QString& ShortNameLocked() const { return FRAMShortName; }
  const QString& FullNameLocked() const { return FRAMFullName; }
  virtual bool IsContainerLocked() const { return false; }
  virtual bool HasChildrenLocked() const { return false; }
  void SetUpdateDateTimeGMTLocked(DateTime dateTime) { FUpdateDTGMT = dateTime; }
  // The full name below a parent whose children's names start with parentPath.
  virtual void UpdateFullNameLocked(const QString& parentPath);

 protected:
  TRAMFSItem(std::shared_ptr<TRAMTree> tree, QString shortName, QString fullName);

  const std::shared_ptr<TRAMTree> FTree;
  std::weak_ptr<TRAMFSContainer> FRAMParent;  // empty for the file system and detached items
  QString FRAMShortName;
  QString FRAMFullName;
  DateTime FCreateDTGMT;
  DateTime FUpdateDTGMT;
  DateTime FLastAccessDTGMT;
  uint32_t FFlags = 0;
  bool FDeleted = false;

  friend class TRAMFSContainer;
};

class TRAMFSContainer : public TRAMFSItem, public virtual ICommonContainerFSItem, public virtual ICommonFSColumns {
 public:
  // Names compare exactly; an invalid name gives null.
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override;
  // Visits the children in the order they were added; progress hears each child's full name.
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override;

  int GetColumnCount() override { return 4; }
  std::shared_ptr<IColumnDetails> GetColumnDetails(int index) override;
  QString GetColumnValue(int index, const ICommonFSItemPtr& item) override;
  int CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) override;
  // 0 for every item: there is no system image list to look the name's icon up in yet.
  int GetImageIndex(bool large, const ICommonFSItemPtr& item) override;

  // ---- Called with the tree lock held (exclusively for changes). ----
  bool IsContainerLocked() const override { return true; }
  bool HasChildrenLocked() const override { return !FInnerItems.empty(); }
  void UpdateFullNameLocked(const QString& parentPath) override;
  std::shared_ptr<TRAMFSItem> FindChildLocked(const QString& shortName) const;
  // Adds a child whose name no other child has; it becomes the child's parent.
  void AddItemLocked(const std::shared_ptr<TRAMFSItem>& item);
  // Removes the child; it is left without parent.
  void RemoveItemLocked(TRAMFSItem& item);
  // Gives a child a name no other child has.
  void RenameItemLocked(TRAMFSItem& item, const QString& newShortName);
  // Removes every child, leaving them without parent.
  void DetachChildrenLocked();
  // The start of the full names of the children.
  virtual QString ChildPathLocked() const { return FRAMFullName; }

 protected:
  using TRAMFSItem::TRAMFSItem;

 private:
  uint64_t FNextOrder = 0;
  std::map<uint64_t, std::shared_ptr<TRAMFSItem>> FInnerItems;  // by order of adding
  QHash<QString, uint64_t> FOrderByName;
};

// Files and folders: times, flags, deleting and renaming.
template <class TBase>
class TRAMFSElement : public TBase, public virtual ICommonFSElement {
 public:
  DateTime GetUpdateDateTimeLocal() override { return GMTToLocal(GetUpdateDateTimeGMT()); }
  DateTime GetUpdateDateTimeGMT() override;
  void GetGMTTimes(DateTime& creationTime, DateTime& lastAccessTime, DateTime& lastModificationTime) override;
  // A folder only when it is empty (else ENOTEMPTY); ENOENT once it is out of the tree.
  bool Delete() override;
  // EINVAL for an invalid name, EEXIST for a sibling's name, ENOENT once it is out of the tree.
  bool Rename(const QString& newShortName) override;
  bool IsDeleted() override;
  // Stores the flags; always 0.
  int ModifyFlags(uint32_t set, uint32_t clear) override;
  uint32_t GetFlags() override;

 protected:
  using TBase::TBase;
};

class TRAMFSFile;

class TRAMFSFolder final : public TRAMFSElement<TRAMFSContainer>, public virtual ICommonFolderFSItem {
 public:
  static std::shared_ptr<TRAMFSFolder> Create(const std::shared_ptr<TRAMTree>& tree, const QString& shortName,
                                              const QString& fullName);
  bool SetChildUpdateDateTimeGMT(const QString& shortName, DateTime dateTime) override;
  // False (EINVAL) for an invalid name, (EEXIST) when a file has the name, (ENOENT) when this
  // folder is out of the tree; true for an existing folder.
  bool CreateFolder(const QString& shortName) override;
  // Reuses an existing file as it is; raises for an invalid name, for a folder of that name
  // ("Not file") and when this folder is out of the tree.
  IStreamPtr CreateFile(const QString& shortName) override;
  // The temporary is a file out of the tree. Of permissionSource's permissions the file takes
  // the read-only flag; its other flags stay those of the file it replaces.
  IStreamPtr CreateReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                               const ICommonFSItemPtr& permissionSource) override;
  // Puts the content of a replacement in place of the file shortName (made when missing); false
  // (EISDIR) when a folder has the name, (EEXIST) when anything has it and onlyNew, (ENOENT) when
  // this folder is out of the tree.
  bool PutInPlace(TRAMFSFile& replacement, const QString& shortName, DateTime updateDateTimeGMT, bool readOnly,
                  bool onlyNew);
  // Memory keeps nothing back: true unless this folder is out of the tree (ENOENT).
  bool FlushFileSystem() override;
  // One volume for the whole tree; empty when this folder is out of it.
  QString GetVolumeId() override;

 private:
  using TRAMFSElement::TRAMFSElement;
};

class TRAMFSFile final : public TRAMFSElement<TRAMFSItem>, public virtual ICommonFileFSItem {
 public:
  static std::shared_ptr<TRAMFSFile> Create(const std::shared_ptr<TRAMTree>& tree, const QString& shortName,
                                            const QString& fullName);
  int64_t GetSize() override;
  // A stream of its own at position 0, through the manager's stream-filter chain; a stream opened
  // for reading writes as well.
  IStreamPtr OpenStream(bool write) override;

  // The bytes at position, up to count; the count read.
  uint32_t ReadContent(int64_t position, void* buffer, uint32_t count);
  // Writes at position, lengthening the content with zeros up to it; STG_E_MEDIUMFULL beyond the
  // limit or when memory runs out.
  HRESULT WriteContent(int64_t position, const void* buffer, uint32_t count);
  // Cuts or lengthens (with zeros) the content to size.
  HRESULT SetContentSize(int64_t size);
  // Lengthens the content to size when it is shorter.
  HRESULT GrowContent(int64_t size);
  // Takes the content of replacement (which is left empty), the time and the read-only flag; with
  // the tree lock held exclusively.
  void TakeContentLocked(TRAMFSFile& replacement, DateTime updateDateTimeGMT, bool readOnly);

 private:
  using TRAMFSElement::TRAMFSElement;
  // Resizes under FContentSync.
  HRESULT ResizeLocked(int64_t size);

  std::mutex FContentSync;
  std::vector<uint8_t> FContent;
};

class TRAMFileStream : public TContentStream {
 public:
  // Streams opened for reading write as well.
  static IStreamPtr Create(std::shared_ptr<TRAMFSFile> item) {
    return std::shared_ptr<TRAMFileStream>(new TRAMFileStream(std::move(item)));
  }
  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;
  HRESULT SetSize(uint64_t libNewSize) override;
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override;

 protected:
  int64_t ContentSize() override { return FItem->GetSize(); }
  HRESULT GrowContent(int64_t size) override { return FItem->GrowContent(size); }

  explicit TRAMFileStream(std::shared_ptr<TRAMFSFile> item) : FItem(std::move(item)) {}

  const std::shared_ptr<TRAMFSFile> FItem;
};

// The stream of a replacement: its file is out of the tree until Commit puts the content in
// place. After Commit or Revert it takes no more writes or commits.
class TRAMReplacementStream final : public TRAMFileStream {
 public:
  static IStreamPtr Create(std::shared_ptr<TRAMFSFolder> folder, std::shared_ptr<TRAMFSFile> item,
                           DateTime updateDateTimeGMT, bool readOnly) {
    return std::shared_ptr<TRAMReplacementStream>(
        new TRAMReplacementStream(std::move(folder), std::move(item), updateDateTimeGMT, readOnly));
  }
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;
  HRESULT SetSize(uint64_t libNewSize) override;
  // Clones would outlive the temporary.
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override;
  HRESULT Commit(uint32_t grfCommitFlags) override;
  HRESULT Revert() override;

 private:
  TRAMReplacementStream(std::shared_ptr<TRAMFSFolder> folder, std::shared_ptr<TRAMFSFile> item,
                        DateTime updateDateTimeGMT, bool readOnly)
      : TRAMFileStream(std::move(item)), FFolder(std::move(folder)), FUpdateDateTimeGMT(updateDateTimeGMT),
        FReadOnly(readOnly) {}
  // Empties the temporary for good.
  void Drop();

  const std::shared_ptr<TRAMFSFolder> FFolder;
  const DateTime FUpdateDateTimeGMT;
  const bool FReadOnly;
  bool FDone = false;
};

class TRAMFileSystem final : public TRAMFSContainer, public TSlashPathFileSystem {
 public:
  static std::shared_ptr<TRAMFileSystem> Create();

  QString GetShortTitle() override;
  ICommonContainerFSItemPtr GetParent() override { return GetFileSystemManager(); }
  ICommonFileSystemPtr GetFileSystem() override { return SharedThis<ICommonFileSystem>(); }

  QString GetDescription() override;
  // Non-empty and beginning with "ram://" ignoring case.
  bool IsMyPrefix(const QString& prefix) override;
  bool IsMyItem(const ICommonFSItemPtr& item) override { return Supports<IRAMFSItem>(item) != nullptr; }
  // The item reached by the names after "ram://" (one trailing separator and empty names between
  // separators are skipped); null when a name is missing, passes through a file, or no name is given.
  ICommonFSItemPtr GetItemByFullName(const QString& fullPath) override;
  void Personalize() override {}
  // Drops the tree: items held elsewhere live on, out of the tree.
  void Dispose() override;
  // See ICommonFileSystem. relativePath may be a full name "ram://..." (below folder when given);
  // otherwise folder must be given. Empty names between separators are skipped; an invalid name,
  // or a file on the path, gives false. Raises EAssertionFailed when folder is null for a relative
  // path, or a full name does not lie below folder.
  bool CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>& folder,
                                  const QString& relativePath) override;

  QString ChildPathLocked() const override { return kRAMFileSystemPrefix; }

 private:
  TRAMFileSystem(const std::shared_ptr<TRAMTree>& tree) : TRAMFSContainer(tree, kRAMFileSystemName, kRAMFileSystemName) {}
};

// Sets the thread's last error and answers false.
bool FailWith(int errorCode) {
  SetLastError(errorCode);
  return false;
}

// ---- TRAMFSItem ----

TRAMFSItem::TRAMFSItem(std::shared_ptr<TRAMTree> tree, QString shortName, QString fullName)
    : FTree(std::move(tree)), FRAMShortName(std::move(shortName)), FRAMFullName(std::move(fullName)) {
  FCreateDTGMT = FUpdateDTGMT = FLastAccessDTGMT = NowGMT();
}

QString TRAMFSItem::GetShortName() {
  std::shared_lock lock(FTree->Sync);
  return FRAMShortName;
}

QString TRAMFSItem::GetFullName() {
  std::shared_lock lock(FTree->Sync);
  return FRAMFullName;
}

ICommonContainerFSItemPtr TRAMFSItem::GetParent() {
  std::shared_lock lock(FTree->Sync);
  return FRAMParent.lock();
}

ICommonFileSystemPtr TRAMFSItem::GetFileSystem() { return FTree->FileSystem.lock(); }

void TRAMFSItem::SetUpdateDateTimeGMT(DateTime dateTime) {
  std::unique_lock lock(FTree->Sync);
  SetUpdateDateTimeGMTLocked(dateTime);
}

void TRAMFSItem::SetLastAccessDateTimeGMT(DateTime dateTime) {
  std::unique_lock lock(FTree->Sync);
  FLastAccessDTGMT = dateTime;
}

void TRAMFSItem::UpdateFullNameLocked(const QString& parentPath) {
  FRAMFullName = TSlashPathFileSystem::JoinSlashPath(parentPath, FRAMShortName);
}

// ---- TRAMFSContainer ----

ICommonFSItemPtr TRAMFSContainer::GetChildByShortName(const QString& shortName) {
  std::shared_lock lock(FTree->Sync);
  return FindChildLocked(shortName);
}

std::shared_ptr<TRAMFSItem> TRAMFSContainer::FindChildLocked(const QString& shortName) const {
  auto found = FOrderByName.constFind(shortName);
  return found == FOrderByName.cend() ? nullptr : FInnerItems.at(*found);
}

void TRAMFSContainer::EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                                     TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool) {
  struct TChild {
    std::shared_ptr<TRAMFSItem> Item;
    QString ShortName;
    QString FullName;
    bool IsContainer;
  };
  std::vector<TChild> children;
  {
    std::shared_lock lock(FTree->Sync);
    children.reserve(FInnerItems.size());
    for (const auto& [order, item] : FInnerItems)
      children.push_back({item, item->ShortNameLocked(), item->FullNameLocked(), item->IsContainerLocked()});
  }
  for (const TChild& child : children) {
    if (PassesEnumerateMasks(child.ShortName, child.IsContainer, includeMasks, excludeMasks, masksForContainers))
      items.Add(child.ShortName, child.Item);
    if (progress) progress->ScanProgress(child.FullName);
  }
}

void TRAMFSContainer::UpdateFullNameLocked(const QString& parentPath) {
  TRAMFSItem::UpdateFullNameLocked(parentPath);
  for (const auto& [order, item] : FInnerItems) item->UpdateFullNameLocked(ChildPathLocked());
}

void TRAMFSContainer::AddItemLocked(const std::shared_ptr<TRAMFSItem>& item) {
  const uint64_t order = FNextOrder++;
  FInnerItems.emplace(order, item);
  FOrderByName.insert(item->FRAMShortName, order);
  item->FRAMParent = SharedThis<TRAMFSContainer>();
}

void TRAMFSContainer::RemoveItemLocked(TRAMFSItem& item) {
  auto found = FOrderByName.find(item.FRAMShortName);
  ORV_ASSERT(found != FOrderByName.end() && FInnerItems.at(*found).get() == &item);
  FInnerItems.erase(*found);
  FOrderByName.erase(found);
  item.FRAMParent.reset();
}

void TRAMFSContainer::RenameItemLocked(TRAMFSItem& item, const QString& newShortName) {
  const uint64_t order = FOrderByName.take(item.FRAMShortName);
  FOrderByName.insert(newShortName, order);
  item.FRAMShortName = newShortName;
  item.UpdateFullNameLocked(ChildPathLocked());
}

void TRAMFSContainer::DetachChildrenLocked() {
  for (const auto& [order, item] : FInnerItems) item->FRAMParent.reset();
  FInnerItems.clear();
  FOrderByName.clear();
}

// ---- Columns ----

std::shared_ptr<IColumnDetails> TRAMFSContainer::GetColumnDetails(int index) {
  return FolderColumnDetails(QStringLiteral("RAMFileSystem"), index);
}

QString TRAMFSContainer::GetColumnValue(int index, const ICommonFSItemPtr& item) { return FolderColumnValue(index, item); }

int TRAMFSContainer::CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) {
  return CompareFolderColumnItems(index, item1, item2);
}

int TRAMFSContainer::GetImageIndex(bool, const ICommonFSItemPtr& item) {
  // Nothing of it is on a disk: the kind and the name's extension choose the icon.
  return GetItemIconIndex(item->GetShortName(), Supports<ICommonContainerFSItem>(item.get()) != nullptr, false);
}

// ---- TRAMFSElement ----

template <class TBase>
DateTime TRAMFSElement<TBase>::GetUpdateDateTimeGMT() {
  std::shared_lock lock(this->FTree->Sync);
  return this->FUpdateDTGMT;
}

template <class TBase>
void TRAMFSElement<TBase>::GetGMTTimes(DateTime& creationTime, DateTime& lastAccessTime, DateTime& lastModificationTime) {
  std::shared_lock lock(this->FTree->Sync);
  creationTime = this->FCreateDTGMT;
  lastAccessTime = this->FLastAccessDTGMT;
  lastModificationTime = this->FUpdateDTGMT;
}

template <class TBase>
bool TRAMFSElement<TBase>::Delete() {
  std::unique_lock lock(this->FTree->Sync);
  std::shared_ptr<TRAMFSContainer> parent = this->FRAMParent.lock();
  if (!parent) return FailWith(ENOENT);
  if (this->HasChildrenLocked()) return FailWith(ENOTEMPTY);
  parent->RemoveItemLocked(*this);
  this->FDeleted = true;
  return true;
}

template <class TBase>
bool TRAMFSElement<TBase>::Rename(const QString& newShortName) {
  if (!IsValidChildName(newShortName)) return FailWith(EINVAL);
  std::unique_lock lock(this->FTree->Sync);
  std::shared_ptr<TRAMFSContainer> parent = this->FRAMParent.lock();
  if (!parent) return FailWith(ENOENT);
  if (newShortName == this->FRAMShortName) return true;
  if (parent->FindChildLocked(newShortName)) return FailWith(EEXIST);
  parent->RenameItemLocked(*this, newShortName);
  return true;
}

template <class TBase>
bool TRAMFSElement<TBase>::IsDeleted() {
  std::shared_lock lock(this->FTree->Sync);
  return this->FDeleted;
}

template <class TBase>
int TRAMFSElement<TBase>::ModifyFlags(uint32_t set, uint32_t clear) {
  std::unique_lock lock(this->FTree->Sync);
  this->FFlags = (this->FFlags | set) & ~clear;
  return 0;
}

template <class TBase>
uint32_t TRAMFSElement<TBase>::GetFlags() {
  std::shared_lock lock(this->FTree->Sync);
  return this->FFlags;
}

// ---- TRAMFSFolder ----

std::shared_ptr<TRAMFSFolder> TRAMFSFolder::Create(const std::shared_ptr<TRAMTree>& tree, const QString& shortName,
                                                   const QString& fullName) {
  return std::shared_ptr<TRAMFSFolder>(new TRAMFSFolder(tree, shortName, fullName));
}

bool TRAMFSFolder::SetChildUpdateDateTimeGMT(const QString& shortName, DateTime dateTime) {
  std::unique_lock lock(FTree->Sync);
  std::shared_ptr<TRAMFSItem> child = FindChildLocked(shortName);
  if (!child) return FailWith(ENOENT);
  child->SetUpdateDateTimeGMTLocked(dateTime);
  return true;
}

bool TRAMFSFolder::CreateFolder(const QString& shortName) {
  if (!IsValidChildName(shortName)) return FailWith(EINVAL);
  std::unique_lock lock(FTree->Sync);
  if (FRAMParent.expired()) return FailWith(ENOENT);
  if (std::shared_ptr<TRAMFSItem> existing = FindChildLocked(shortName))
    return existing->IsContainerLocked() || FailWith(EEXIST);
  AddItemLocked(Create(FTree, shortName, TSlashPathFileSystem::JoinSlashPath(FRAMFullName, shortName)));
  return true;
}

IStreamPtr TRAMFSFolder::CreateFile(const QString& shortName) {
  CheckValidChildName(shortName);
  std::shared_ptr<TRAMFSFile> file;
  QString fullName;
  {
    std::unique_lock lock(FTree->Sync);
    if (FRAMParent.expired()) throw Exception(Format(QStringLiteral("Folder is deleted: %s"), {FRAMFullName}));
    std::shared_ptr<TRAMFSItem> existing = FindChildLocked(shortName);
    if (existing) {
      file = std::dynamic_pointer_cast<TRAMFSFile>(existing);
      if (!file) throw Exception(QStringLiteral("Not file"));
    } else {
      file = TRAMFSFile::Create(FTree, shortName, TSlashPathFileSystem::JoinSlashPath(FRAMFullName, shortName));
      AddItemLocked(file);
    }
    fullName = file->FullNameLocked();
  }
  return GetFileSystemManager()->BuildStreamFilterChain(TRAMFileStream::Create(file), fullName);
}

IStreamPtr TRAMFSFolder::CreateReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                                           const ICommonFSItemPtr& permissionSource) {
  if (!IsValidChildName(shortName)) throw EOSError(Format(QStringLiteral("Invalid name: %s"), {shortName}), EINVAL);
  const auto source = Supports<ICommonFSElement>(permissionSource);
  const bool readOnly = source && (source->GetFlags() & FILE_ATTRIBUTE_READONLY) != 0;
  QString fullName;
  {
    std::shared_lock lock(FTree->Sync);
    if (FRAMParent.expired())
      throw EOSError(Format(QStringLiteral("Folder is deleted: %s"), {FRAMFullName}), ENOENT);
    fullName = TSlashPathFileSystem::JoinSlashPath(FRAMFullName, shortName);
    const std::shared_ptr<TRAMFSItem> existing = FindChildLocked(shortName);
    if (existing && existing->IsContainerLocked())
      throw EOSError(Format(QStringLiteral("Not file: %s"), {fullName}), EISDIR);
  }
  return GetFileSystemManager()->BuildStreamFilterChain(
      TRAMReplacementStream::Create(SharedThis<TRAMFSFolder>(), TRAMFSFile::Create(FTree, shortName, fullName),
                                    updateDateTimeGMT, readOnly),
      fullName);
}

bool TRAMFSFolder::PutInPlace(TRAMFSFile& replacement, const QString& shortName, DateTime updateDateTimeGMT,
                              bool readOnly, bool onlyNew) {
  std::unique_lock lock(FTree->Sync);
  if (FRAMParent.expired()) return FailWith(ENOENT);
  const std::shared_ptr<TRAMFSItem> existing = FindChildLocked(shortName);
  if (existing && onlyNew) return FailWith(EEXIST);
  std::shared_ptr<TRAMFSFile> file = std::dynamic_pointer_cast<TRAMFSFile>(existing);
  if (existing && !file) return FailWith(EISDIR);
  if (!file) {
    file = TRAMFSFile::Create(FTree, shortName, TSlashPathFileSystem::JoinSlashPath(FRAMFullName, shortName));
    AddItemLocked(file);
  }
  file->TakeContentLocked(replacement, updateDateTimeGMT, readOnly);
  return true;
}

bool TRAMFSFolder::FlushFileSystem() { return !IsDeleted() || FailWith(ENOENT); }

QString TRAMFSFolder::GetVolumeId() { return IsDeleted() ? QString() : QStringLiteral("RAM"); }

// ---- TRAMFSFile ----

std::shared_ptr<TRAMFSFile> TRAMFSFile::Create(const std::shared_ptr<TRAMTree>& tree, const QString& shortName,
                                               const QString& fullName) {
  return std::shared_ptr<TRAMFSFile>(new TRAMFSFile(tree, shortName, fullName));
}

int64_t TRAMFSFile::GetSize() {
  std::lock_guard lock(FContentSync);
  return int64_t(FContent.size());
}

IStreamPtr TRAMFSFile::OpenStream(bool) {
  return GetFileSystemManager()->BuildStreamFilterChain(TRAMFileStream::Create(SharedThis<TRAMFSFile>()),
                                                        GetFullName());
}

uint32_t TRAMFSFile::ReadContent(int64_t position, void* buffer, uint32_t count) {
  std::lock_guard lock(FContentSync);
  const int64_t size = int64_t(FContent.size());
  if (position >= size) return 0;
  const uint32_t n = uint32_t(std::min<int64_t>(count, size - position));
  std::memcpy(buffer, FContent.data() + position, n);
  return n;
}

HRESULT TRAMFSFile::WriteContent(int64_t position, const void* buffer, uint32_t count) {
  if (position + int64_t(count) > kMaxContentSize) return STG_E_MEDIUMFULL;
  std::lock_guard lock(FContentSync);
  if (position + int64_t(count) > int64_t(FContent.size())) {
    if (HRESULT hr = ResizeLocked(position + count); Failed(hr)) return hr;
  }
  if (count) std::memcpy(FContent.data() + position, buffer, count);
  return S_OK;
}

HRESULT TRAMFSFile::SetContentSize(int64_t size) {
  std::lock_guard lock(FContentSync);
  return ResizeLocked(size);
}

HRESULT TRAMFSFile::GrowContent(int64_t size) {
  std::lock_guard lock(FContentSync);
  return size > int64_t(FContent.size()) ? ResizeLocked(size) : S_OK;
}

void TRAMFSFile::TakeContentLocked(TRAMFSFile& replacement, DateTime updateDateTimeGMT, bool readOnly) {
  {
    std::scoped_lock lock(FContentSync, replacement.FContentSync);
    FContent.swap(replacement.FContent);
    std::vector<uint8_t>().swap(replacement.FContent);
  }
  FUpdateDTGMT = updateDateTimeGMT;
  FFlags = (FFlags & ~FILE_ATTRIBUTE_READONLY) | (readOnly ? FILE_ATTRIBUTE_READONLY : 0);
}

HRESULT TRAMFSFile::ResizeLocked(int64_t size) {
  if (size < 0 || size > kMaxContentSize) return STG_E_MEDIUMFULL;
  try {
    FContent.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    return STG_E_MEDIUMFULL;
  }
  return S_OK;
}

// ---- TRAMFileStream ----

HRESULT TRAMFileStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  std::memset(pv, 0, cb);
  const uint32_t n = FItem->ReadContent(FPosition, pv, cb);
  FPosition += n;
  if (pcbRead) *pcbRead = n;
  return S_OK;
}

HRESULT TRAMFileStream::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  const HRESULT hr = FItem->WriteContent(FPosition, pv, cb);
  const uint32_t n = Succeeded(hr) ? cb : 0;
  FPosition += n;
  if (pcbWritten) *pcbWritten = n;
  return hr;
}

HRESULT TRAMFileStream::SetSize(uint64_t libNewSize) {
  if (libNewSize > uint64_t(kMaxContentSize)) return STG_E_MEDIUMFULL;
  return FItem->SetContentSize(int64_t(libNewSize));
}

HRESULT TRAMFileStream::Clone(std::shared_ptr<IStream>* ppstm) {
  *ppstm = Create(FItem);
  return S_OK;
}

// ---- TRAMReplacementStream ----

HRESULT TRAMReplacementStream::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  if (FDone) {
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_REVERTED;
  }
  return TRAMFileStream::Write(pv, cb, pcbWritten);
}

HRESULT TRAMReplacementStream::SetSize(uint64_t libNewSize) {
  return FDone ? STG_E_REVERTED : TRAMFileStream::SetSize(libNewSize);
}

HRESULT TRAMReplacementStream::Clone(std::shared_ptr<IStream>*) { return STG_E_INVALIDFUNCTION; }

HRESULT TRAMReplacementStream::Commit(uint32_t grfCommitFlags) {
  if (FDone) return STG_E_REVERTED;
  const bool placed = FFolder->PutInPlace(*FItem, FItem->GetShortName(), FUpdateDateTimeGMT, FReadOnly,
                                          (grfCommitFlags & STGC_ONLYIFCURRENT) != 0);
  Drop();
  return placed ? S_OK : STG_E_CANTSAVE;
}

HRESULT TRAMReplacementStream::Revert() {
  Drop();
  return S_OK;
}

void TRAMReplacementStream::Drop() {
  FDone = true;
  FItem->SetContentSize(0);
}

// ---- TRAMFileSystem ----

std::shared_ptr<TRAMFileSystem> TRAMFileSystem::Create() {
  auto tree = std::make_shared<TRAMTree>();
  auto fileSystem = std::shared_ptr<TRAMFileSystem>(new TRAMFileSystem(tree));
  tree->FileSystem = fileSystem;
  std::unique_lock lock(tree->Sync);
  fileSystem->AddItemLocked(
      TRAMFSFolder::Create(tree, kRootFolderName, JoinSlashPath(kRAMFileSystemPrefix, kRootFolderName)));
  return fileSystem;
}

QString TRAMFileSystem::GetShortTitle() {
  return TranslateString(QStringLiteral("RAMFileSystemTools_RAMFileSystemTitle"), QStringLiteral("RAM"));
}

QString TRAMFileSystem::GetDescription() {
  return TranslateString(QStringLiteral("RAMFileSystemTools_RAMFileSystemDescription"), QStringLiteral("RAM File System"));
}

bool TRAMFileSystem::IsMyPrefix(const QString& prefix) { return WideStartsText(kRAMFileSystemPrefix, prefix); }

ICommonFSItemPtr TRAMFileSystem::GetItemByFullName(const QString& fullPath) {
  if (!IsMyPrefix(fullPath)) return nullptr;
  const QStringList names = ExcludeTrailingSeparator(fullPath.mid(kRAMFileSystemPrefix.size()))
                                .split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (names.isEmpty()) return nullptr;
  std::shared_lock lock(FTree->Sync);
  const TRAMFSContainer* container = this;
  std::shared_ptr<TRAMFSItem> item;
  for (const QString& name : names) {
    if (!container) return nullptr;  // a file with names after it
    item = container->FindChildLocked(name);
    if (!item) return nullptr;
    container = dynamic_cast<const TRAMFSContainer*>(item.get());
  }
  return item;
}

void TRAMFileSystem::Dispose() {
  std::unique_lock lock(FTree->Sync);
  DetachChildrenLocked();
}

bool TRAMFileSystem::CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>& folder,
                                                const QString& relativePath) {
  QString relativePart = relativePath;
  ICommonContainerFSItemPtr current = folder;
  if (IsMyPrefix(relativePath)) {
    if (folder) {
      const QString folderPath = AddSeparator(folder->GetFullName());
      ORV_ASSERT_MSG(AddSeparator(relativePath).startsWith(folderPath),
                     Format(QStringLiteral("%s does not lie below %s"), {relativePath, folderPath}));
      relativePart = relativePath.mid(folderPath.size());
    } else {
      relativePart = relativePath.mid(kRAMFileSystemPrefix.size());
      current = SharedThis<ICommonContainerFSItem>();
    }
  } else {
    ORV_ASSERT_MSG(folder != nullptr, QStringLiteral("No folder for a relative path"));
  }

  if (relativePart.isEmpty()) return false;
  bool result = false;
  for (const QString& name : relativePart.split(QLatin1Char('/'))) {
    if (name.isEmpty()) {
      result = true;  // two separators in a row stay where they are
      continue;
    }
    if (!IsValidChildName(name)) return false;
    ICommonFSItemPtr child = current->GetChildByShortName(name);
    if (!child) {
      auto currentFolder = Supports<ICommonFolderFSItem>(current);
      if (!currentFolder || !currentFolder->CreateFolder(name)) return false;
      child = current->GetChildByShortName(name);
    }
    current = Supports<ICommonContainerFSItem>(child);
    if (!current) return false;
    result = true;
  }
  return result;
}

}  // namespace

// ---- TContentStream ----

HRESULT TContentStream::Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) {
  int64_t base;
  switch (dwOrigin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = FPosition; break;
    case STREAM_SEEK_END: base = ContentSize(); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  int64_t position;
  if (__builtin_add_overflow(base, dlibMove, &position) || position < 0) return STG_E_INVALIDFUNCTION;
  if (position > ContentSize()) {
    if (HRESULT hr = GrowContent(position); Failed(hr)) return hr;
  }
  FPosition = position;
  if (plibNewPosition) *plibNewPosition = uint64_t(position);
  return S_OK;
}

HRESULT TContentStream::CopyTo(const std::shared_ptr<IStream>&, uint64_t, uint64_t*, uint64_t*) { return E_FAIL; }
HRESULT TContentStream::Commit(uint32_t) { return S_OK; }
HRESULT TContentStream::Revert() { return S_OK; }
HRESULT TContentStream::LockRegion(uint64_t, uint64_t, uint32_t) { return S_OK; }
HRESULT TContentStream::UnlockRegion(uint64_t, uint64_t, uint32_t) { return S_OK; }

HRESULT TContentStream::Stat(STATSTG* pstatstg, uint32_t) {
  *pstatstg = STATSTG();
  pstatstg->type = 0;
  return E_FAIL;
}

// ---- Creating and registering ----

ICommonFileSystemPtr CreateRAMFileSystem() { return TRAMFileSystem::Create(); }

void RegisterRAMFileSystem() { GetFileSystemManager()->RegisterFileSystem(CreateRAMFileSystem()); }
