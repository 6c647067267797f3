#pragma once
// The model file system ("model://"): a read-only tree described by XML documents kept in a
// back-store folder on any other registered file system. Each host names its back store; the back
// store's folders appear as model folders (its other containers, such as hosts, as model
// containers), and every back-store file is read as a model document
// whose "Item" elements appear as files of the folder holding the document:
//
//   <Items>
//     <Item FileName="site.url" ItemType="URL" UpdateDate="2024.05.01 10:00:00"><Link>https://…</Link></Item>
//     <Item FileName="logo.png" ItemType="File" UpdateDate="…" FileSize="5120"><Link>http://…</Link></Item>
//     <Item FileName="a.txt" ItemType="Data" UpdateDate="…"><Data>aGVsbG8=</Data></Item>
//   </Items>
//
// A file's content is an Internet shortcut to its link, the HTTP resource of its link, or the
// base64 bytes of the document itself. Every change raises ENotImplemented. A back store or a
// document that cannot be read fails the listing: an unreadable model never lists as empty.
//
// Hosts are written into the host INI file by hand; their own keys are "ReadOnly" (kept, never
// consulted), "BackStoreURL", "PerUserBackStorePostfix" (a Format with one %s for the user name)
// and "Name" (the host's short name and caption; read only).

#include <QString>
#include <memory>

#include "common/remote/CustomRemoteFileSystem.h"
#include "common/remote/RemoteItemCaches.h"

class TModelHost;

// The mark of the model file system's items.
struct IModelItem : virtual IInterface {
  // The item's path on its host: "/" for the host, the full name less the host's for the others;
  // ENotSupported for the file system.
  virtual QString GetHostPath() = 0;
};

// (The host that made the item; named apart from the host-name setting of ICustomRemoteHostSettings.)
struct IModelContainerItem : virtual ICommonContainerFSItem {
  virtual std::shared_ptr<TModelHost> GetModelHost() = 0;
};

struct IModelFileItem : virtual ICommonFileFSItem {
  virtual std::shared_ptr<TModelHost> GetModelHost() = 0;
};

struct IModelHostSettings : virtual ICustomRemoteHostSettings {
  virtual bool GetReadOnly() = 0;
  virtual void SetReadOnly(bool value) = 0;
  virtual QString GetBackStoreURL() = 0;
  virtual void SetBackStoreURL(const QString& value) = 0;
  virtual QString GetPerUserBackStorePostfix() = 0;
  virtual void SetPerUserBackStorePostfix(const QString& value) = 0;
  // The back-store URL with a trailing separator, followed by the postfix formatted with the user
  // name (EConvertError for a postfix that is no such format).
  virtual QString GetEffectiveBackStoreURL() = 0;
};

using TModelItemCache = TTemplateRemoteItemCache<TModelHost, TCustomRemoteContainer>;

// The per-user caches of a host's root listing.
class TModelItemCacheList final : public TTemplateRemoteItemCacheList<TModelItemCache> {
 public:
  explicit TModelItemCacheList(TModelHost& host) : FHost(host) {}

 protected:
  std::shared_ptr<TModelItemCache> CreateCache() override;

 private:
  TModelHost& FHost;
};

class TModelFileSystem final : public TCustomRemoteFileSystem, public IModelItem {
 public:
  static std::shared_ptr<TModelFileSystem> Create(TRemoteTimings timings = {});

  QString GetScheme() override { return QStringLiteral("model://"); }
  bool IsMyItem(const ICommonFSItemPtr& item) override { return Supports<IModelItem>(item) != nullptr; }
  std::shared_ptr<TCustomRemoteHost> CreateHost() override;
  // The file-system manager.
  ICommonContainerFSItemPtr GetParent() override;
  QString GetHostPath() override { throw ENotSupported(); }

 private:
  using TCustomRemoteFileSystem::TCustomRemoteFileSystem;
};

class TModelHost final : public TCustomRemoteHost,
                         public IModelItem,
                         public virtual IModelContainerItem,
                         public virtual IModelHostSettings {
 public:
  static std::shared_ptr<TModelHost> Create(const std::shared_ptr<TModelFileSystem>& fileSystem);
  ~TModelHost() override;

  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override;
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress,
                      bool raiseOnError) override;
  // The item at a host path, found through the listings of its folders; null when there is none.
  ICommonFSItemPtr GetItemByPath(const QString& path) override;
  // A "/" in front when missing.
  QString GetHostRelativePath(const QString& fullName) override;
  // The text before the first "?".
  QString GetPathInHost(const QString& path) override;
  void EnsureConnected() override {}
  void Disconnect() override;
  void ResetCaches() override;
  // The back-store folder at path: its folders become model folders, its files are read as model
  // documents. Raises when the back store, the folder or a document cannot be read.
  void ListFolder(const QString& path, const QString& mask, const ICommonContainerFSItemPtr& parent,
                  TUTF8NamedInterfaceList& result) override;
  void AssignTo(TCustomRemoteHost& target) override;

  QString GetHostPath() override { return QStringLiteral("/"); }
  std::shared_ptr<TModelHost> GetModelHost() override { return SharedThis<TModelHost>(); }

  bool GetReadOnly() override;
  void SetReadOnly(bool value) override;
  QString GetBackStoreURL() override;
  void SetBackStoreURL(const QString& value) override;
  QString GetPerUserBackStorePostfix() override;
  void SetPerUserBackStorePostfix(const QString& value) override;
  QString GetEffectiveBackStoreURL() override;

  // The listing cache of the host's root for the current user.
  std::shared_ptr<TModelItemCache> ChildCache() { return FItemCaches.GetCache(GetUsername()); }

 protected:
  void ReadOwnSettings(ICommonOptions& options, const QString& sectionPath) override;
  void WriteOwnSettings(ICommonOptions& options, const QString& sectionPath) override;

 private:
  using TCustomRemoteHost::TCustomRemoteHost;
  // The back-store item at a host path; null when there is none. Raises when the back store
  // itself cannot be reached.
  ICommonFSItemPtr BackStoreItem(const QString& path);
  // The "Item" elements of a back-store file as model files of parent.
  void LoadModelDocument(const std::shared_ptr<ICommonFileFSItem>& document,
                         const std::shared_ptr<TCustomRemoteContainer>& parent, TUTF8NamedInterfaceList& result);

  mutable std::mutex FModelSync;  // the three settings below
  bool FReadOnly = false;
  QString FBackStoreURL;
  QString FPerUserBackStorePostfix;
  TModelItemCacheList FItemCaches{*this};
};

// Makes the model file system and registers it with the file-system manager.
void RegisterModelFileSystem();
