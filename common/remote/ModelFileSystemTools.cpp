/*
 * Shows a back store, another place in the file system tree, as a host of read-only items.
 * TModelHost::ListFolder finds the back-store container for a path and turns its children into
 * model items: folders and other containers are mirrored one for one, while a document is opened
 * and replaced by the files that its XML Item elements describe. Containers answer lookups and
 * listings from their item caches, and a TModelFile derives its content on opening, from a link or
 * from base64 text. Calls that would change an item end in ENotImplemented. FModelSync guards the
 * host's settings, Lock() the emptying of its caches.
 */
#include "common/remote/ModelFileSystemTools.h"

#include <pugixml.hpp>

#include "common/Format.h"
#include "common/TimeTools.h"
#include "common/WideTools.h"
#include "common/remote/HTTPTools.h"

namespace {

const QString kReadOnly = QStringLiteral("ReadOnly");
const QString kBackStoreURL = QStringLiteral("BackStoreURL");
const QString kPerUserBackStorePostfix = QStringLiteral("PerUserBackStorePostfix");
const QString kName = QStringLiteral("Name");

bool SameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString Utf8(const pugi::char_t* text) { return QString::fromUtf8(text); }

// The model items refuse every change.
[[noreturn]] void Refuse() { throw ENotImplemented(); }

// The content of an item's document element, as the item's type says to read it.
class TModelContent {
 public:
  // ALocation names the item in errors.
  TModelContent(const pugi::xml_node& AItem, const QString& ALocation);

  // A plain child name, checked on reading; the item is listed under it and errors about the item
  // quote it.
  QString FileName;
  // Decides how ModelData is read, compared ignoring case. URL, File and Data can be opened;
  // another type is kept as it stands and refused on opening.
  QString ModelType;
  // The link's address for URL and File, else the text of the Data element, still in base64 when
  // the type is Data.
  QString ModelData;
  DateTime UpdateTimeGMT = 0;
  int64_t Size = -1;  // -1: not given
};

// A missing attribute raises EINVAL; one that is present but empty passes and gives an empty
// string, so the caller checks the value where it matters.
QString RequiredAttribute(const pugi::xml_node& AItem, const char* AName, const QString& ALocation) {
  const pugi::xml_attribute attribute = AItem.attribute(AName);
  if (!attribute)
    throw ECustomRemoteException(Format(QStringLiteral("%s has no \"%s\""), {ALocation, AName}), EINVAL);
  return Utf8(attribute.value());
}

// Reads the name first, because the later errors quote it beside ALocation. An object that gets
// constructed has a valid child name and a size of -1 or at least 0.
TModelContent::TModelContent(const pugi::xml_node& AItem, const QString& ALocation) {
  FileName = RequiredAttribute(AItem, "FileName", ALocation);
  // A name from a document is outside input: it must be a plain child name.
  if (!IsValidChildName(FileName))
    throw ECustomRemoteException(Format(QStringLiteral("%s has the invalid file name \"%s\""), {ALocation, FileName}),
                                 EINVAL);
  ModelType = RequiredAttribute(AItem, "ItemType", ALocation);
  // The two linked types keep their address in a Link child. Every other type, an unknown one
  // included, must have a Data child; an unknown type is not refused here but in
  // TModelFile::OpenStream.
  const bool linked = SameText(ModelType, QStringLiteral("URL")) || SameText(ModelType, QStringLiteral("File"));
  const char* const dataElement = linked ? "Link" : "Data";
  const pugi::xml_node data = AItem.child(dataElement);
  if (!data)
    throw ECustomRemoteException(
        Format(QStringLiteral("%s (%s) has no \"%s\""), {ALocation, FileName, dataElement}), EINVAL);
  // child_value gives the first text or CDATA piece of the element and an empty string when there
  // is none, so an empty Data element passes and, for type Data, stands for content of zero bytes.
  ModelData = Utf8(data.child_value());
  // The attribute must be there, but text that is no readable time gives 0 instead of an error.
  UpdateTimeGMT = ParseGMTDateTimeDef(RequiredAttribute(AItem, "UpdateDate", ALocation), 0);
  // Optional: without it Size stays -1, which makes TModelFile measure the content. "120" gives
  // 120, while "-5", "12 KB" and an empty value raise EINVAL.
  if (const pugi::xml_attribute size = AItem.attribute("FileSize")) {
    const QString text = Utf8(size.value());
    bool ok = false;
    Size = text.toLongLong(&ok);
    if (!ok || Size < 0)
      throw ECustomRemoteException(Format(QStringLiteral("%s (%s) has the invalid size \"%s\""), {ALocation, FileName, text}),
                                   EINVAL);
  }
}

class TModelFolder;

// A file made from one Item element. It keeps the element's type and data and derives a stream
// from them on each opening; the XML document is not needed again.
class TModelFile final : public TCustomRemoteFile, public IModelItem, public virtual IModelFileItem {
 public:
  TModelFile(const std::shared_ptr<TCustomRemoteContainer>& AParent, const std::shared_ptr<TModelHost>& AHost,
             const TModelContent& AContent)
      : TCustomRemoteFile(AParent, AHost, AContent.FileName, AContent.Size, AContent.UpdateTimeGMT),
        FModelType(AContent.ModelType),
        FModelData(AContent.ModelData) {
    // OpenStream relies on FModelType and FModelData, which are already set here. A URL item whose
    // link has 9 ASCII characters measures 35 bytes: 20 for the header line with its break, 4 for
    // "URL=", 9 for the link and 2 for the last break. A File item is opened through TIHTTPStream
    // for this while its folder is still being listed, which a stated FileSize avoids.
    if (FSize.load() < 0) {
      // Without a stated size the content is opened to measure it.
      uint64_t end = 0;
      const IStreamPtr content = OpenStream(false);
      if (Failed(content->Seek(0, STREAM_SEEK_END, &end)))
        throw ECustomRemoteException(Format(QStringLiteral("Can't find the size of %s"), {FFullName}));
      FSize = int64_t(end);
    }
  }

  // An item has one time only, its UpdateDate, so creation and last access are overwritten with it
  // after the stored times are fetched.
  void GetGMTTimes(DateTime& creation, DateTime& lastAccess, DateTime& update) override {
    FTimes.Get(creation, lastAccess, update);
    creation = lastAccess = update;
  }
  uint32_t GetFlags() override { return 0; }
  bool Delete() override { Refuse(); }
  bool Rename(const QString&) override { Refuse(); }
  int ModifyFlags(uint32_t, uint32_t) override { Refuse(); }
  IStreamPtr OpenStream(bool write) override;

  QString GetHostPath() override { return GetModelHost()->GetHostRelativePath(FFullName); }
  // The static cast holds because the constructor takes a TModelHost and passes it on as the host.
  std::shared_ptr<TModelHost> GetModelHost() override { return std::static_pointer_cast<TModelHost>(Host()); }

 private:
  const QString FModelType;
  const QString FModelData;
};

// The type selects the source: a shortcut text made here, an HTTP stream with a cache, or the
// decoded Data text. The constructor calls this too when no size is given, so a failure here can
// end a listing.
IStreamPtr TModelFile::OpenStream(bool write) {
  if (write) Refuse();
  if (SameText(FModelType, QStringLiteral("URL")))
    return std::make_shared<TMemoryIStream>(
        (QStringLiteral("[InternetShortcut]\r\nURL=") + FModelData + QStringLiteral("\r\n")).toUtf8());
  // Plain HTTP only, as the links were always written; cached content older than 12 hours is stale.
  if (SameText(FModelType, QStringLiteral("File")) && FModelData.startsWith(QLatin1String("http://")))
    return TIHTTPStream::Create(FModelData, GetFileSystemManager()->GetContextedCache(), NowGMT() - 0.5);
  if (SameText(FModelType, QStringLiteral("Data"))) {
    QByteArray base64 = FModelData.toLatin1();
    // Line breaks and indentation are usual in XML text, but the strict decoding below fails on
    // characters outside the base64 alphabet, so they are taken out first. "SGVs", a line break
    // and "bG8=" become "SGVsbG8=", which decodes to the 5 bytes of "Hello".
    base64.replace(' ', "").replace('\t', "").replace('\r', "").replace('\n', "");
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
      throw ECustomRemoteException(Format(QStringLiteral("The data of %s is not base64"), {FFullName}), EINVAL);
    return std::make_shared<TMemoryIStream>(std::move(*decoded));
  }
  // An unknown type, or a File link that does not begin with the HTTP prefix above, ends here.
  Refuse();
}

// Mirrors a back-store folder: name, flags and times are copied when the item is made, and the
// children come through FItemCache. The back-store folder is not kept, so later changes to those
// copied values show only in a newly made item.
class TModelFolder final : public TCustomRemoteFolder, public IModelItem, public virtual IModelContainerItem {
 public:
  static std::shared_ptr<TModelFolder> Create(const std::shared_ptr<TCustomRemoteContainer>& AParent,
                                              const std::shared_ptr<TModelHost>& AHost,
                                              const std::shared_ptr<ICommonFSElement>& ABackStoreFolder) {
    std::shared_ptr<TModelFolder> folder(new TModelFolder(AParent, AHost, ABackStoreFolder));
    // The cache takes a reference to its folder, so it is attached once the folder exists and a
    // shared pointer owns it. Lookups and listings need it, which is why the constructor is
    // private and Create the one way in.
    folder->FItemCache = std::make_unique<TModelItemCache>(AHost, *folder);
    return folder;
  }

  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override {
    return FItemCache->GetChildByShortName(shortName);
  }
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool) override {
    FItemCache->EnumerateItems(includeMasks, excludeMasks, masksForContainers, items, progress);
  }
  // Unlike a file, a folder hands on three separate times, as its back-store folder gave them.
  void GetGMTTimes(DateTime& creation, DateTime& lastAccess, DateTime& update) override {
    FTimes.Get(creation, lastAccess, update);
  }
  uint32_t GetFlags() override { return FFlags; }
  bool Delete() override { Refuse(); }
  bool Rename(const QString&) override { Refuse(); }
  int ModifyFlags(uint32_t, uint32_t) override { Refuse(); }
  bool SetChildUpdateDateTimeGMT(const QString&, DateTime) override { Refuse(); }
  bool CreateFolder(const QString&) override { Refuse(); }
  IStreamPtr CreateFile(const QString&) override { Refuse(); }
  IStreamPtr CreateReplacement(const QString&, DateTime, const ICommonFSItemPtr&) override { Refuse(); }

  QString GetHostPath() override { return GetModelHost()->GetHostRelativePath(GetFullName()); }
  std::shared_ptr<TModelHost> GetModelHost() override { return std::static_pointer_cast<TModelHost>(Host()); }

 protected:
  IStreamPtr OpenNewFileStream(const QString&) override { Refuse(); }
  void RefreshChild(const QString& shortName) override { FItemCache->UpdateItemInCache(shortName); }

 private:
  TModelFolder(const std::shared_ptr<TCustomRemoteContainer>& AParent, const std::shared_ptr<TModelHost>& AHost,
               const std::shared_ptr<ICommonFSElement>& ABackStoreFolder)
      : TCustomRemoteFolder(AParent, AHost, ABackStoreFolder->GetShortName()),
        FFlags(ABackStoreFolder->GetFlags()) {
    DateTime creation = 0, lastAccess = 0, update = 0;
    ABackStoreFolder->GetGMTTimes(creation, lastAccess, update);
    FTimes.Set(creation, lastAccess, update);
  }

  const uint32_t FFlags;
  std::unique_ptr<TModelItemCache> FItemCache;
};

// A back-store container that is no folder (a host, a file system…): it lists what it shows and
// offers nothing more.
class TModelContainer final : public TCustomRemoteListingContainer, public IModelItem, public virtual IModelContainerItem {
 public:
  // Works in two steps like TModelFolder::Create, as this cache also refers to the finished
  // container. Only the short name is copied from the back store, no flags or times.
  static std::shared_ptr<TModelContainer> Create(const std::shared_ptr<TCustomRemoteContainer>& AParent,
                                                 const std::shared_ptr<TModelHost>& AHost,
                                                 const std::shared_ptr<ICommonContainerFSItem>& ABackStoreContainer) {
    std::shared_ptr<TModelContainer> container(new TModelContainer(AParent, AHost, ABackStoreContainer));
    container->FItemCache = std::make_unique<TModelItemCache>(AHost, *container);
    return container;
  }

  // FHost belongs to this class, not to the base, whose constructor is given no host; so it is
  // loosened here, after the base's own step.
  void EnterCache(const std::shared_ptr<TCustomRemoteContainer>& owner) override {
    TCustomRemoteContainer::EnterCache(owner);
    FHost.Loosen(FHost.Get());
  }
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override {
    return FItemCache->GetChildByShortName(shortName);
  }
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool) override {
    FItemCache->EnumerateItems(includeMasks, excludeMasks, masksForContainers, items, progress);
  }
  int GetImageIndex(bool large, const ICommonFSItemPtr& item) override { return GetModelHost()->GetImageIndex(large, item); }

  QString GetHostPath() override { return GetModelHost()->GetHostRelativePath(GetFullName()); }
  std::shared_ptr<TModelHost> GetModelHost() override {
    return HostOrRaise(FHost.Get(), GetFullName());
  }

 private:
  TModelContainer(const std::shared_ptr<TCustomRemoteContainer>& AParent, const std::shared_ptr<TModelHost>& AHost,
                  const std::shared_ptr<ICommonContainerFSItem>& ABackStoreContainer)
      : TCustomRemoteListingContainer(AParent, ABackStoreContainer->GetShortName()),
        FHost(AHost),
        FBackStoreContainer(ABackStoreContainer) {}

  TRemoteUpLink<TModelHost> FHost;
  const std::shared_ptr<ICommonContainerFSItem> FBackStoreContainer;
  std::unique_ptr<TModelItemCache> FItemCache;
};

}  // namespace

// ---- TModelItemCacheList ----

std::shared_ptr<TModelItemCache> TModelItemCacheList::CreateCache() {
  // The host fills both roles in its own cache: it is the TModelHost and also the container whose
  // children are cached. A TModelFolder passes itself as the second.
  return std::make_shared<TModelItemCache>(FHost.SharedThis<TModelHost>(), FHost);
}

// ---- TModelFileSystem ----

std::shared_ptr<TModelFileSystem> TModelFileSystem::Create(TRemoteTimings timings) {
  return std::shared_ptr<TModelFileSystem>(new TModelFileSystem(
      QStringLiteral("Model"), QStringLiteral("ModelFileSystemTools_ModelFileSystemTitle"), QStringLiteral("Model Folders"),
      QStringLiteral("ModelFileSystemTools_ModelFileSystem"), QStringLiteral("Folders, modeling something external"),
      std::move(timings)));
}

std::shared_ptr<TCustomRemoteHost> TModelFileSystem::CreateHost() {
  return TModelHost::Create(SharedThis<TModelFileSystem>());
}

ICommonContainerFSItemPtr TModelFileSystem::GetParent() { return GetFileSystemManager(); }

void RegisterModelFileSystem() { GetFileSystemManager()->RegisterFileSystem(TModelFileSystem::Create()); }

// ---- TModelHost: settings ----

std::shared_ptr<TModelHost> TModelHost::Create(const std::shared_ptr<TModelFileSystem>& fileSystem) {
  return std::shared_ptr<TModelHost>(new TModelHost(fileSystem));
}

// Both calls take the write lock themselves, so they run one after the other and not under a
// common guard.
TModelHost::~TModelHost() {
  Disconnect();
  ResetCaches();
}

// There is no connection to close. Taking the write lock and releasing it at once only waits until
// the others have let go of it.
void TModelHost::Disconnect() { TWriteLockGuard guard(Lock()); }

void TModelHost::ResetCaches() {
  TWriteLockGuard guard(Lock());
  FItemCaches.Empty();
}

// Missing options fall back to not read-only, no back store and no postfix, replacing the values
// held before. The inner block ends the FModelSync lock before the name is set, so the base's
// setters run without it.
void TModelHost::ReadOwnSettings(ICommonOptions& options, const QString& sectionPath) {
  {
    std::lock_guard lock(FModelSync);
    FReadOnly = TextToBoolDef(options.GetAsStringDef(sectionPath + kReadOnly, QStringLiteral("False")), false);
    FBackStoreURL = options.GetAsStringDef(sectionPath + kBackStoreURL, QString());
    FPerUserBackStorePostfix = options.GetAsStringDef(sectionPath + kPerUserBackStorePostfix, QString());
  }
  const QString name = options.GetAsStringDef(sectionPath + kName, QString());
  // A section without a name leaves the host's present name and caption untouched; a given name
  // replaces both.
  if (name.isEmpty()) return;
  SetShortName(name);
  SetShortCaption(name);
}

// Uses the same keys as ReadOwnSettings, except for the name, which is read there but not written
// here.
void TModelHost::WriteOwnSettings(ICommonOptions& options, const QString& sectionPath) {
  std::lock_guard lock(FModelSync);
  options.SetValue(sectionPath + kReadOnly, BoolToText(FReadOnly));
  options.SetValue(sectionPath + kBackStoreURL, FBackStoreURL);
  options.SetValue(sectionPath + kPerUserBackStorePostfix, FPerUserBackStorePostfix);
}

void TModelHost::AssignTo(TCustomRemoteHost& target) {
  TCustomRemoteHost::AssignTo(target);
  // The target must be a TModelHost too: for another host type the reference cast throws
  // std::bad_cast, after the base has already copied its part.
  auto& model = dynamic_cast<TModelHost&>(target);
  // Takes both locks together without deadlock, even when another thread assigns in the opposite
  // direction at the same moment.
  std::scoped_lock lock(FModelSync, model.FModelSync);
  model.FReadOnly = FReadOnly;
  model.FBackStoreURL = FBackStoreURL;
  model.FPerUserBackStorePostfix = FPerUserBackStorePostfix;
}

bool TModelHost::GetReadOnly() {
  std::lock_guard lock(FModelSync);
  return FReadOnly;
}

void TModelHost::SetReadOnly(bool value) {
  std::lock_guard lock(FModelSync);
  FReadOnly = value;
}

// Returns a copy made under the lock, so the caller's string stays whole when another thread sets
// a new one.
QString TModelHost::GetBackStoreURL() {
  std::lock_guard lock(FModelSync);
  return FBackStoreURL;
}

void TModelHost::SetBackStoreURL(const QString& value) {
  std::lock_guard lock(FModelSync);
  FBackStoreURL = value;
}

QString TModelHost::GetPerUserBackStorePostfix() {
  std::lock_guard lock(FModelSync);
  return FPerUserBackStorePostfix;
}

void TModelHost::SetPerUserBackStorePostfix(const QString& value) {
  std::lock_guard lock(FModelSync);
  FPerUserBackStorePostfix = value;
}

// The postfix is a format pattern with the user name as its one argument. For a URL ending in
// "base/", the postfix "%s/models" and the user "ann", the result ends in "base/ann/models". A
// separator is ensured before the postfix, not after it.
QString TModelHost::GetEffectiveBackStoreURL() {
  const QString postfix = GetPerUserBackStorePostfix();
  const QString url = IncludeTrailingSeparator(GetBackStoreURL());
  return postfix.isEmpty() ? url : url + Format(postfix, {GetUsername()});
}

// ---- TModelHost: the tree ----

QString TModelHost::GetHostRelativePath(const QString& fullName) {
  // Guarantees a leading slash: "a/b" becomes "/a/b", an empty path becomes "/", and "/a" stays as
  // it is.
  const QString path = TCustomRemoteHost::GetHostRelativePath(fullName);
  return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

// Drops everything from the first question mark on: "/a/b?x=1" gives "/a/b".
QString TModelHost::GetPathInHost(const QString& path) {
  const int query = path.indexOf(QLatin1Char('?'));
  return query < 0 ? path : path.left(query);
}

ICommonFSItemPtr TModelHost::GetChildByShortName(const QString& shortName) {
  return ChildCache()->GetChildByShortName(shortName);
}

void TModelHost::EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                                TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool) {
  ChildCache()->EnumerateItems(includeMasks, excludeMasks, masksForContainers, items, progress);
}

// Walks down from the host itself, one name at a time. Empty parts are skipped, so "/a//b" equals
// "a/b", and an empty path or "/" gives the host. A further name below an item that is no
// container gives null.
ICommonFSItemPtr TModelHost::GetItemByPath(const QString& path) {
  ICommonFSItemPtr item = SharedThis<ICommonFSItem>();
  for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    const auto container = Supports<ICommonContainerFSItem>(item);
    if (!container) return nullptr;
    item = container->GetChildByShortName(name);
  }
  return item;
}

// Tells two failures apart: a back store that can't be found raises ENOENT, while a path that
// can't be followed inside it gives null and leaves the error to the caller. The URL is worked out
// on each call, so changed settings count from the next call on.
ICommonFSItemPtr TModelHost::BackStoreItem(const QString& path) {
  const QString url = GetEffectiveBackStoreURL();
  const IFileSystemManagerPtr manager = GetFileSystemManager();
  const ICommonFSItemPtr root = manager->GetItemByFullName(url);
  if (!root)
    throw ECustomRemoteException(
        Format(QStringLiteral("The back store %s of %s is not available"), {url, GetFullName()}), ENOENT);
  // Name by name, so that the path leads through containers that are no folders too (a full name
  // joined below a file system's root names no item).
  ICommonFSItemPtr item = root;
  for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    // Only plain names: a path must not lead out of the back store.
    const auto container = Supports<ICommonContainerFSItem>(item);
    if (!container || !IsValidChildName(name)) return nullptr;
    item = container->GetChildByShortName(name);
  }
  return item;
}

// Adds the model items for one back-store container to result. A missing path raises ENOENT, a
// path to something that is no container ENOTDIR.
void TModelHost::ListFolder(const QString& path, const QString& mask, const ICommonContainerFSItemPtr& parent,
                            TUTF8NamedInterfaceList& result) {
  const ICommonFSItemPtr item = BackStoreItem(path);
  if (!item) throw ECustomRemoteException(Format(QStringLiteral("%s not found"), {path}), ENOENT);
  const auto backStoreFolder = Supports<ICommonContainerFSItem>(item);
  if (!backStoreFolder) throw ECustomRemoteException(Format(QStringLiteral("%s is not container"), {path}), ENOTDIR);
  TUTF8NamedInterfaceList children;
  // The mask goes to the back store and so concerns the names there. Items from a document are
  // added under their own FileName without being matched against it here.
  backStoreFolder->EnumerateItems(mask, QString(), false, children, nullptr, true);
  // The constructors of the model items need a TCustomRemoteContainer as parent, so a parent of
  // another kind is a caller's error.
  const auto modelParent = std::dynamic_pointer_cast<TCustomRemoteContainer>(parent);
  ORV_ASSERT(modelParent != nullptr);
  const auto host = SharedThis<TModelHost>();
  for (int i = 0; i < children.Count(); ++i) {
    const auto child = std::dynamic_pointer_cast<ICommonFSItem>(children.GetItem(i));
    const auto element = Supports<ICommonFSElement>(child);
    // The order matters: a folder that is a container as well would become a TModelContainer if
    // the last test came first, and lose its flags and times. TModelFolder reads those from the
    // element, hence the double condition. A child that fits no case is left out.
    if (element && Supports<ICommonFolderFSItem>(child)) {
      result.Add(child->GetShortName(), TModelFolder::Create(modelParent, host, element));
    } else if (const auto document = Supports<ICommonFileFSItem>(child)) {
      // The document's own name does not appear in the result; it contributes as many entries as
      // it has items, possibly none. An error in it leaves this function and ends the whole
      // listing.
      LoadModelDocument(document, modelParent, result);
    } else if (const auto container = Supports<ICommonContainerFSItem>(child)) {
      result.Add(child->GetShortName(), TModelContainer::Create(modelParent, host, container));
    }
  }
}

void TModelHost::LoadModelDocument(const std::shared_ptr<ICommonFileFSItem>& document,
                                   const std::shared_ptr<TCustomRemoteContainer>& parent,
                                   TUTF8NamedInterfaceList& result) {
  const QString documentName = document->GetFullName();
  TIStreamWrapper content(document->OpenStream(false));
  const QByteArray bytes = content.ReadAll();
  pugi::xml_document xml;
  // Parses a copy of the bytes. Malformed XML raises EINVAL with the parser's description and
  // offset.
  const pugi::xml_parse_result parsed = xml.load_buffer(bytes.constData(), size_t(bytes.size()));
  if (!parsed)
    throw ECustomRemoteException(Format(QStringLiteral("The model document %s can't be read: %s at offset %d"),
                                        {documentName, QString::fromUtf8(parsed.description()), int64_t(parsed.offset)}),
                                 EINVAL);
  const auto host = SharedThis<TModelHost>();
  int index = 0;
  // Looks only at the direct children of the root element, whose own name is not checked.
  for (const pugi::xml_node& element : xml.document_element().children()) {
    // Comments, text and elements of other names are passed over without an error, and "item"
    // counts as "Item".
    if (element.type() != pugi::node_element || !SameText(Utf8(element.name()), QStringLiteral("Item"))) continue;
    // Counts Item elements alone, starting from 1, for the error texts: in a root holding Item,
    // Note, Item, the last one is "Item 2".
    ++index;
    const TModelContent item(element, Format(QStringLiteral("Item %d of %s"), {index, documentName}));
    // Constructing the file may already open its content, when the item states no size.
    result.Add(item.FileName, std::make_shared<TModelFile>(parent, host, item));
  }
}
