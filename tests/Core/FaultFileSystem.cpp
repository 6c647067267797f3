/*
 * Wraps the folder tree of another file system and makes chosen calls on it fail or fall short.
 * Items are handed out as wrappers, made by Wrap and opened up again by Unwrap where the inner
 * side needs its own object. Before passing a guarded call on, a wrapper asks Hit, which counts
 * the call and compares it with the rules held in the shared TFaultFileSystem. Names are
 * translated both ways between the two roots, and the rules match the outer names.
 */
#include "tests/Core/FaultFileSystem.h"

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"
#include "common/UTF8Lists.h"

namespace {

QString FaultText(const QString& fullName) { return Format(QStringLiteral("Injected fault: %s"), {fullName}); }

// A stream of the inner file system whose reads, writes and commits count as calls on one item.
// A replacement's commit also puts the content in place with its time: Rename and SetTime count
// there as well.
class TFaultStream final : public TCountedInterfacedObject, public virtual IStream {
 public:
  TFaultStream(TFaultFileSystemPtr fileSystem, IStreamPtr inner, QString fullName, bool replacement)
      : FFileSystem(std::move(fileSystem)), FInner(std::move(inner)), FFullName(std::move(fullName)),
        FReplacement(replacement) {}

  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override {
    const TFaultRule* rule = nullptr;
    // A hit with Short is not a failure: the request is cut and passed on. Rounding up turns 5
    // bytes into 3 and leaves 1 at 1.
    if (FFileSystem->Hit(TFaultKind::Read, FFullName, &rule)) {
      if (!rule->Short) {
        if (pcbRead) *pcbRead = 0;
        return STG_E_READFAULT;
      }
      // A short read still delivers something: nothing would mean the end.
      cb -= cb / 2;
    }
    return FInner->Read(pv, cb, pcbRead);
  }
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override {
    const TFaultRule* rule = nullptr;
    if (FFileSystem->Hit(TFaultKind::Write, FFullName, &rule)) {
      if (!rule->Short) {
        // Half the bytes reach the file before the failure, as on a disk that fills up.
        FInner->Write(pv, cb / 2, nullptr);
        // Hit has set this error already, but the inner write may have changed it since. The
        // caller is told of 0 bytes although half may have arrived.
        SetLastError(rule->Error);
        if (pcbWritten) *pcbWritten = 0;
        return rule->Error == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
      }
      // Rounding down means that a short write can carry nothing: 5 bytes become 2, and 1 becomes
      // 0. The caller sees the inner stream's own result and count.
      cb /= 2;
    }
    return FInner->Write(pv, cb, pcbWritten);
  }
  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override {
    return FInner->Seek(dlibMove, dwOrigin, plibNewPosition);
  }
  HRESULT SetSize(uint64_t libNewSize) override { return FInner->SetSize(libNewSize); }
  HRESULT CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override {
    return FInner->CopyTo(stm, cb, pcbRead, pcbWritten);
  }
  HRESULT Commit(uint32_t grfCommitFlags) override {
    // A commit that hits a fault does not reach the inner stream. For a replacement the order
    // counts too: a hit on SetTime ends the condition, so Rename is not counted, while an
    // undisturbed commit uses up one call of all three kinds.
    if (FFileSystem->Hit(TFaultKind::Commit, FFullName)) return STG_E_CANTSAVE;
    if (FReplacement &&
        (FFileSystem->Hit(TFaultKind::SetTime, FFullName) || FFileSystem->Hit(TFaultKind::Rename, FFullName)))
      return STG_E_CANTSAVE;
    return FInner->Commit(grfCommitFlags);
  }
  HRESULT Revert() override { return FInner->Revert(); }
  HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override {
    return FInner->LockRegion(libOffset, cb, dwLockType);
  }
  HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override {
    return FInner->UnlockRegion(libOffset, cb, dwLockType);
  }
  HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) override { return FInner->Stat(pstatstg, grfStatFlag); }
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override { return FInner->Clone(ppstm); }

 private:
  TFaultFileSystemPtr FFileSystem;
  IStreamPtr FInner;
  QString FFullName;
  bool FReplacement;
};

// What files and folders of the fault file system share: names, parent and element calls.
class TFaultElement : public TCountedInterfacedObject, public virtual ICommonFSElement {
 public:
  TFaultElement(TFaultFileSystemPtr fileSystem, std::shared_ptr<ICommonFSElement> inner)
      : FFileSystem(std::move(fileSystem)), FInnerElement(std::move(inner)) {}

  QString GetShortName() override { return FInnerElement->GetShortName(); }
  QString GetShortTitle() override { return FInnerElement->GetShortTitle(); }
  QString GetFullName() override { return FFileSystem->ToFullName(FInnerElement->GetFullName()); }
  ICommonContainerFSItemPtr GetParent() override {
    // The tree ends at the wrapped root: its parent is the fault file system itself, so walking
    // upwards does not lead into the inner folders above it.
    if (FFileSystem->IsInnerRoot(FInnerElement)) return FFileSystem;
    return Supports<ICommonContainerFSItem>(FFileSystem->Wrap(FInnerElement->GetParent()));
  }
  ICommonFileSystemPtr GetFileSystem() override { return FFileSystem; }
  DateTime GetUpdateDateTimeLocal() override { return FInnerElement->GetUpdateDateTimeLocal(); }
  DateTime GetUpdateDateTimeGMT() override { return FInnerElement->GetUpdateDateTimeGMT(); }
  void GetGMTTimes(DateTime& creationTime, DateTime& lastAccessTime, DateTime& lastModificationTime) override {
    FInnerElement->GetGMTTimes(creationTime, lastAccessTime, lastModificationTime);
  }
  bool Delete() override {
    if (FFileSystem->Hit(TFaultKind::Delete, GetFullName())) return false;
    return FInnerElement->Delete();
  }
  bool Rename(const QString& newShortName) override {
    if (FFileSystem->Hit(TFaultKind::Rename, GetFullName())) return false;
    return FInnerElement->Rename(newShortName);
  }
  bool IsDeleted() override { return FInnerElement->IsDeleted(); }
  int ModifyFlags(uint32_t set, uint32_t clear) override { return FInnerElement->ModifyFlags(set, clear); }
  uint32_t GetFlags() override { return FInnerElement->GetFlags(); }

  const std::shared_ptr<ICommonFSElement>& InnerElement() const { return FInnerElement; }

 protected:
  TFaultFileSystemPtr FFileSystem;
  std::shared_ptr<ICommonFSElement> FInnerElement;
};

class TFaultFile final : public TFaultElement, public virtual ICommonFileFSItem {
 public:
  TFaultFile(TFaultFileSystemPtr fileSystem, std::shared_ptr<ICommonFileFSItem> inner)
      : TFaultElement(std::move(fileSystem), Supports<ICommonFSElement>(inner)), FInner(std::move(inner)) {}

  int64_t GetSize() override { return FInner->GetSize(); }
  IStreamPtr OpenStream(bool write) override {
    const QString fullName = GetFullName();
    // An open reports its fault by exception, while Delete and Rename return false. The name is
    // taken now and stays with the stream, so a later rename does not change which rules its reads
    // and writes match.
    FFileSystem->CheckHit(TFaultKind::Open, fullName);
    return std::make_shared<TFaultStream>(FFileSystem, FInner->OpenStream(write), fullName, false);
  }

 private:
  std::shared_ptr<ICommonFileFSItem> FInner;
};

// The children of an inner container, each as an item of the fault file system.
void EnumerateWrapped(TFaultFileSystem& fileSystem, ICommonContainerFSItem& inner, const QString& fullName,
                      const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool raiseOnError) {
  if (fileSystem.Hit(TFaultKind::List, fullName)) {
    if (raiseOnError) throw EOSError(FaultText(fullName), GetLastError());
    return;
  }
  // The inner folder fills a list of its own, because its items have to be wrapped before the
  // caller gets them; otherwise later calls on them would bypass the rules.
  TUTF8NamedInterfaceList innerItems;
  inner.EnumerateItems(includeMasks, excludeMasks, masksForContainers, innerItems, progress, raiseOnError);
  for (int i = 0; i < innerItems.Count(); ++i)
    items.Add(innerItems.GetName(i), fileSystem.Wrap(Supports<ICommonFSItem>(innerItems.GetItem(i))));
}

// Further names go to the inner folder where it gives them (EOPNOTSUPP where not).
class TFaultFolder final : public TFaultElement, public virtual ICommonFolderFSItem, public virtual ICommonFolderFSLinks {
 public:
  TFaultFolder(TFaultFileSystemPtr fileSystem, std::shared_ptr<ICommonFolderFSItem> inner)
      : TFaultElement(std::move(fileSystem), Supports<ICommonFSElement>(inner)), FInner(std::move(inner)) {}

  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override {
    return FFileSystem->Wrap(FInner->GetChildByShortName(shortName));
  }
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override {
    EnumerateWrapped(*FFileSystem, *FInner, GetFullName(), includeMasks, excludeMasks, masksForContainers, items,
                     progress, raiseOnError);
  }
  bool SetChildUpdateDateTimeGMT(const QString& shortName, DateTime dateTime) override {
    if (FFileSystem->Hit(TFaultKind::SetTime, ChildFullName(shortName))) return false;
    return FInner->SetChildUpdateDateTimeGMT(shortName, dateTime);
  }
  bool CreateFolder(const QString& shortName) override {
    if (FFileSystem->Hit(TFaultKind::MakeFolder, ChildFullName(shortName))) return false;
    return FInner->CreateFolder(shortName);
  }
  IStreamPtr CreateFile(const QString& shortName) override {
    const QString fullName = ChildFullName(shortName);
    FFileSystem->CheckHit(TFaultKind::Open, fullName);
    return std::make_shared<TFaultStream>(FFileSystem, FInner->CreateFile(shortName), fullName, false);
  }
  IStreamPtr CreateReplacement(const QString& shortName, DateTime updateDateTimeGMT,
                               const ICommonFSItemPtr& permissionSource) override {
    const QString fullName = ChildFullName(shortName);
    FFileSystem->CheckHit(TFaultKind::Open, fullName);
    // permissionSource is unwrapped so that the inner folder gets an item of its own kind. The
    // true marks the stream as a replacement, whose commit also counts as SetTime and Rename.
    return std::make_shared<TFaultStream>(
        FFileSystem,
        FInner->CreateReplacement(shortName, updateDateTimeGMT, TFaultFileSystem::Unwrap(permissionSource)),
        fullName, true);
  }

  bool LinkFile(const std::shared_ptr<ICommonFileFSItem>& file, const QString& shortName) override {
    if (FFileSystem->Hit(TFaultKind::Link, ChildFullName(shortName))) return false;
    // Asked for at run time, since an inner folder need not support links. The call has been
    // counted as Link by then, even when it ends in EOPNOTSUPP.
    auto* links = Supports<ICommonFolderFSLinks>(FInner.get());
    if (!links) {
      SetLastError(EOPNOTSUPP);
      return false;
    }
    return links->LinkFile(Supports<ICommonFileFSItem>(TFaultFileSystem::Unwrap(file)), shortName);
  }

  bool FlushFileSystem() override {
    if (FFileSystem->Hit(TFaultKind::Flush, GetFullName())) return false;
    return FInner->FlushFileSystem();
  }
  QString GetVolumeId() override { return FInner->GetVolumeId(); }

  const std::shared_ptr<ICommonFolderFSItem>& Inner() const { return FInner; }

 private:
  QString ChildFullName(const QString& shortName) { return TSlashPathFileSystem::JoinSlashPath(GetFullName(), shortName); }

  std::shared_ptr<ICommonFolderFSItem> FInner;
};

}  // namespace

TFaultFileSystemPtr TFaultFileSystem::Create(const QString& prefix, std::shared_ptr<ICommonFolderFSItem> innerRoot) {
  // The object belongs to a shared pointer from the start, which Wrap relies on when it calls
  // SharedThis.
  return TFaultFileSystemPtr(new TFaultFileSystem(prefix, std::move(innerRoot)));
}

// Both root names are fixed here. With the prefix "X:/" and an inner root "/tmp/a" whose short
// name is "a", FRootFullName is "X:/a", and translating a name swaps only this leading part.
TFaultFileSystem::TFaultFileSystem(QString prefix, std::shared_ptr<ICommonFolderFSItem> innerRoot)
    : FPrefix(std::move(prefix)), FInnerRoot(std::move(innerRoot)), FInnerRootFullName(FInnerRoot->GetFullName()),
      FRootFullName(FPrefix + FInnerRoot->GetShortName()) {}

void TFaultFileSystem::AddRule(TFaultRule rule) { FRules.push_back(std::move(rule)); }

void TFaultFileSystem::Reset() {
  FRules.clear();
  FCalls.fill(0);
}

bool TFaultFileSystem::Hit(TFaultKind kind, const QString& fullName, const TFaultRule** hitRule) {
  ++FCalls[size_t(kind)];
  for (TFaultRule& rule : FRules) {
    if (rule.Kind != kind || !fullName.startsWith(rule.PathPrefix)) continue;
    ++rule.Hits;
    // With Call 2 and Count 3 the matching calls 2, 3 and 4 hit: call 1 lies below Call, and call
    // 5 gives 5 - 2 = 3, which has reached Count. The subtraction also copes with a very large
    // Count, where Call + Count could overflow.
    if (rule.Hits < rule.Call || rule.Hits - rule.Call >= rule.Count) continue;
    // An action runs in place of a fault, and the operation then goes on normally. The search ends
    // here, so rules further down do not count this call. The same holds after a fault, which
    // makes the order of AddRule significant.
    if (rule.Action) {
      rule.Action();
      return false;
    }
    if (hitRule) *hitRule = &rule;
    SetLastError(rule.Error);
    return true;
  }
  return false;
}

void TFaultFileSystem::CheckHit(TFaultKind kind, const QString& fullName) {
  if (Hit(kind, fullName)) throw EOSError(FaultText(fullName), GetLastError());
}

QString TFaultFileSystem::ToFullName(const QString& innerFullName) const {
  // Cuts off the inner root and puts the outer one before the rest: "/tmp/a/b.txt" becomes
  // "X:/a/b.txt". The name has to lie under the inner root.
  return FRootFullName + innerFullName.mid(FInnerRootFullName.size());
}

bool TFaultFileSystem::IsInnerRoot(const ICommonFSItemPtr& inner) const {
  // Compared by name, because the inner file system may hand out a different object for the same
  // folder.
  return inner->GetFullName() == FInnerRootFullName;
}

ICommonFSItemPtr TFaultFileSystem::Wrap(const ICommonFSItemPtr& inner) {
  // A new wrapper is made on each call, so two lookups of one file give different objects, and
  // comparing pointers does not tell whether items are the same. An item that is neither folder
  // nor file gives null.
  if (const auto folder = Supports<ICommonFolderFSItem>(inner))
    return std::make_shared<TFaultFolder>(SharedThis<TFaultFileSystem>(), folder);
  if (const auto file = Supports<ICommonFileFSItem>(inner))
    return std::make_shared<TFaultFile>(SharedThis<TFaultFileSystem>(), file);
  return nullptr;
}

ICommonFSItemPtr TFaultFileSystem::Unwrap(const ICommonFSItemPtr& item) {
  if (const auto element = std::dynamic_pointer_cast<TFaultElement>(item)) return element->InnerElement();
  return item;
}

std::shared_ptr<ICommonFolderFSItem> TFaultFileSystem::Folder(const QString& fullName) {
  return Supports<ICommonFolderFSItem>(GetItemByFullName(fullName));
}

ICommonFSItemPtr TFaultFileSystem::GetChildByShortName(const QString& shortName) {
  return shortName == FInnerRoot->GetShortName() ? Wrap(FInnerRoot) : nullptr;
}

void TFaultFileSystem::EnumerateItems(const QString&, const QString&, bool, TUTF8NamedInterfaceList& items,
                                      ICommonFSEnumerateItemsProgress*, bool) {
  items.Add(FInnerRoot->GetShortName(), Wrap(FInnerRoot));
}

bool TFaultFileSystem::IsMyPrefix(const QString& prefix) { return prefix.startsWith(FPrefix, Qt::CaseInsensitive); }

bool TFaultFileSystem::IsMyItem(const ICommonFSItemPtr& item) {
  const auto child = Supports<ICommonFSChild>(item);
  return child && child->GetFileSystem().get() == static_cast<ICommonFileSystem*>(this);
}

QString TFaultFileSystem::ToInnerFullName(const QString& fullName) {
  const QString path = ExcludeSeparator(fullName);
  // The added slash keeps out neighbours: with the root "X:/a", the name "X:/a/b" becomes
  // "/tmp/a/b", but "X:/ab" gives an empty string, for which GetItemByFullName returns null.
  if (path != FRootFullName && !path.startsWith(FRootFullName + QLatin1Char('/'))) return QString();
  return FInnerRootFullName + path.mid(FRootFullName.size());
}

ICommonFileSystemPtr TFaultFileSystem::InnerFileSystem() const {
  return Supports<ICommonFSChild>(FInnerRoot)->GetFileSystem();
}

ICommonFSItemPtr TFaultFileSystem::GetItemByFullName(const QString& fullPath) {
  const QString inner = ToInnerFullName(fullPath);
  return inner.isEmpty() ? nullptr : Wrap(InnerFileSystem()->GetItemByFullName(inner));
}

bool TFaultFileSystem::CreateFolderByRelativePath(const std::shared_ptr<ICommonFolderFSItem>& folder,
                                                  const QString& relativePath) {
  // This counts as one MakeFolder, however many folders the path names, because the inner file
  // system makes them without coming back here. The rules see the joined name, or relativePath
  // itself when there is no folder.
  if (Hit(TFaultKind::MakeFolder, folder ? JoinPath(folder->GetFullName(), relativePath) : relativePath)) return false;
  if (folder) {
    // Only a folder of this wrapper class can be handed to the inner side; another one gives
    // false. Without a folder, relativePath is read as a full name under the outer root.
    const auto inner = std::dynamic_pointer_cast<TFaultFolder>(folder);
    return inner && InnerFileSystem()->CreateFolderByRelativePath(inner->Inner(), relativePath);
  }
  const QString inner = ToInnerFullName(relativePath);
  return !inner.isEmpty() && InnerFileSystem()->CreateFolderByRelativePath(nullptr, inner);
}
