/*
 * Shows a server's storage as hosts, folders, containers, files and streams, by sending HTTP
 * requests and reading XHTML replies with XPath. The host is the centre: it checks the server's
 * version, turns paths into URLs, sends requests with retries, caches replies and makes items from
 * them. Items change the storage through PostCommand, which drops cached replies of the path
 * before it sends, and then bring their parent's child cache up to date. Streams read ranges and
 * upload blocks over one client they borrow from the host's pool. Settings, session cookies and
 * the version state are shared between threads under the host's lock.
 */
#include "common/remote/VaultiqFileSystemTools.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <type_traits>

#include "common/Format.h"
#include "common/LastError.h"
#include "common/TimeTools.h"
#include "common/WideTools.h"
#include "common/filesystems/UFileSystemCache.h"
#include "common/remote/InternetProxyTools.h"

namespace {

const QString kVersionPath = QStringLiteral("/vaultiq/");
// EnsureConnected relies on a passed version check for this long: 1800 * 1000 ms are 30 minutes.
// The next request after that repeats the check.
constexpr uint32_t kVersionLifetimeMs = 1800 * 1000;
// Attempts of a request that fails in a way another attempt may cure.
constexpr int kRequestAttempts = 3;
// 10,485,760 bytes, or 10 MiB. It bounds what one block may inflate to, and GetBodyBlock adds it
// to the body limit of a download.
constexpr int64_t kMaxInflatedBlock = 0xA00000;
const QString kCompressionHeader = QStringLiteral("Vaultora-ContentCompression");
const QString kAttachedBlock = QStringLiteral("AttachedBlock");

// These paths compare the class attribute as a whole and with its case, so class="Version new"
// would not match. kItems takes any element of the list and leaves the choice by class to
// MakeItem.
const char* const kVersion = "/html/body/div[@class=\"Version\"]";
const char* const kItems = "/html/body/ul[@class=\"Items\"]/*";
const char* const kItem = "/html/body/div[@class=\"Item\"]";
// Relative paths, evaluated by ReadProperties from the node that kItem finds. They are tried in
// this order.
const char* const kTypedItems[] = {"div[@class=\"File\"]", "div[@class=\"Folder\"]", "div[@class=\"Container\"]"};

// A null node and an element without text both give an empty string. Code that must tell them
// apart tests the node first, as ReplyNumber and SpanText do.
QString NodeText(const pugi::xml_node& node) { return QString::fromUtf8(node.text().get()).trimmed(); }

pugi::xml_node Select(const pugi::xml_node& context, const char* xpath) { return context.select_node(xpath).node(); }

QString ReplyCode(const pugi::xml_document& document) {
  return NodeText(Select(document, "/html/body/div[@class=\"Code\"]"));
}

// False when the element is missing or its text is no decimal number. In the second case value has
// been set to 0, so a caller must go by the result and not by an unchanged value.
bool ReplyNumber(const pugi::xml_document& document, const char* xpath, int64_t& value) {
  const pugi::xml_node node = Select(document, xpath);
  bool ok = false;
  if (node) value = NodeText(node).toLongLong(&ok);
  return ok;
}

QString Decimal(int64_t value) { return QString::number(value); }

// The host's own path may be "/", so a slash is added only where none ends the path: "/" and "a"
// give "/a", "/docs" and "a" give "/docs/a".
QString ChildHostPath(const QString& folderHostPath, const QString& name) {
  return folderHostPath.endsWith(QLatin1Char('/')) ? folderHostPath + name : folderHostPath + QLatin1Char('/') + name;
}

// The times and flags every item element carries; EVaultiqError names what is missing.
struct TElementFields {
  QString Name, Caption;
  DateTime Create = 0, Update = 0, LastAccess = 0;
  uint32_t Flags = 0;
  // Stays -1 for folders and containers; ReadElement reads a size for files only.
  int64_t Size = -1;
};

// A missing span raises, an empty one gives an empty string. The callers decide what an empty text
// means: a date then falls back to 0, while flags and a size are refused.
QString SpanText(const pugi::xml_node& element, const char* cls, const QString& url, const QString& name) {
  const pugi::xml_node span = element.find_child_by_attribute("span", "class", cls);
  if (!span)
    throw EVaultiqError(Format(QStringLiteral("The item %s in the reply from %s has no %s"), {name, url, cls}));
  return NodeText(span);
}

// Reads one item element of a listing or a properties reply. The name is the link's title
// attribute, since the caption is display text; a folder or container without a title is named by
// its caption, a file without one raises. Dates are lenient and become 0 when they cannot be
// parsed, but flags and the size must be readable, because a wrong value there would change how
// the item is treated.
TElementFields ReadElement(const pugi::xml_node& element, bool file, const QString& url) {
  TElementFields fields;
  const pugi::xml_node a = element.child("a");
  fields.Caption = NodeText(a);
  const pugi::xml_attribute title = a.attribute("title");
  if (file) Check(bool(title), QStringLiteral("Title not found"));
  fields.Name = title ? QString::fromUtf8(title.value()) : fields.Caption;
  fields.Create = ParseGMTDateTimeDef(SpanText(element, "CreateDate", url, fields.Name), 0);
  fields.Update = ParseGMTDateTimeDef(SpanText(element, "UpdateDate", url, fields.Name), 0);
  fields.LastAccess = ParseGMTDateTimeDef(SpanText(element, "LastAccessDate", url, fields.Name), 0);
  bool ok = false;
  // The flags of an item element are hexadecimal: "20" is read as 32.
  fields.Flags = SpanText(element, "Flags", url, fields.Name).toUInt(&ok, 16);
  if (!ok) throw EVaultiqError(Format(QStringLiteral("The flags of %s in the reply from %s are unreadable"), {fields.Name, url}));
  if (file) {
    fields.Size = SpanText(element, "Size", url, fields.Name).toLongLong(&ok);
    if (!ok || fields.Size < 0)
      throw EVaultiqError(Format(QStringLiteral("The size of %s in the reply from %s is unreadable"), {fields.Name, url}));
  }
  return fields;
}

// The result may be null, and the callers here test it before use; requests then go to the server
// without a reply cache.
std::shared_ptr<TFileSystemCache> ContextedCache() { return GetFileSystemManager()->GetContextedCache(); }

// Sets the error code and gives false in one expression, so a bool method can end with "return
// FailWith(EINVAL)" or use it after "||".
bool FailWith(int errorCode) {
  SetLastError(errorCode);
  return false;
}

}  // namespace

// Maps the HTTP status to an errno value: 404 to ENOENT, 401 and 403 to EACCES, everything else to
// EREMOTEIO. Status 0 stands for a request that got no HTTP reply at all; IsClientStillUsable
// depends on that meaning.
EVaultiqRequestError::EVaultiqRequestError(int status, const QString& message)
    : EVaultiqError(message, status == 404 ? ENOENT : (status == 401 || status == 403) ? EACCES : EREMOTEIO),
      FStatus(status) {}

// ---- Replies ----

namespace {

// A NUL in a reply would end a name early and make it another item's name: it becomes "/", which
// no name may hold, so such an item is left out. Both a raw byte and a character reference count.
QByteArray WithoutNul(const QByteArray& reply) {
  QByteArray result = reply;
  result.replace('\0', '/');
  // Finds character references made of zeros only. In "&#x00;" the x is stepped over, then the
  // zeros, and the semicolon after them completes the match, so the whole reference becomes
  // "&#47;". "&#x0041;" stops at the 4 and is left alone. The search resumes two bytes further on,
  // so it also ends when nothing was replaced.
  for (qsizetype at = result.indexOf("&#"); at >= 0; at = result.indexOf("&#", at + 2)) {
    qsizetype end = at + 2;
    if (end < result.size() && (result[end] == 'x' || result[end] == 'X')) ++end;
    const qsizetype zeros = end;
    while (end < result.size() && result[end] == '0') ++end;
    // end > zeros asks for at least one zero, which leaves "&#;" to the XML parser.
    if (end > zeros && end < result.size() && result[end] == ';') result.replace(at, end + 1 - at, "&#47;");
  }
  return result;
}

}  // namespace

std::shared_ptr<pugi::xml_document> LoadVaultiqReply(const QByteArray& rawReply, const QString& url) {
  auto document = std::make_shared<pugi::xml_document>();
  // NULs must go before parsing, because pugixml hands out NUL-terminated strings and would cut a
  // name at the NUL. load_buffer copies the bytes, so the returned document does not depend on
  // this local buffer.
  const QByteArray reply = WithoutNul(rawReply);
  const pugi::xml_parse_result result = document->load_buffer(reply.constData(), size_t(reply.size()));
  if (!result)
    throw EVaultiqError(Format(QStringLiteral("The reply from %s is unreadable: %s at byte %d"),
                               {url, QString::fromUtf8(result.description()), int64_t(result.offset)}));
  return document;
}

// Inflates a whole block in pieces of 64 KiB until the stream ends, the input runs out or the
// limit is reached. The limit itself is already too much: 160 full pieces make exactly 10 MiB and
// raise. An empty input raises as well, since inflate can make no progress on it.
QByteArray InflateVaultiqBlock(const QByteArray& compressed, const QString& url) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw EVaultiqError(QStringLiteral("No inflater"));
  QByteArray result;
  char buffer[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
  stream.avail_in = uInt(compressed.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END && result.size() < kMaxInflatedBlock) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // z_stream has no destructor, so inflate's memory must be freed by hand before the exception
      // leaves; the checks after the loop run after inflateEnd for the same reason.
      inflateEnd(&stream);
      throw EVaultiqError(Format(QStringLiteral("The compressed content from %s is damaged"), {url}));
    }
    result.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    // Input used up with room left in the buffer means that no more output is waiting, so the
    // stream was cut short and is reported so below. With a full buffer inflate may still hold
    // output and is called again.
    if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;
  }
  inflateEnd(&stream);
  Check(result.size() < kMaxInflatedBlock, QStringLiteral("Maximum compressed block size reached"));
  if (rc != Z_STREAM_END) throw EVaultiqError(Format(QStringLiteral("The compressed content from %s is cut short"), {url}));
  return result;
}

// ---- Items ----

namespace {

// Brings a child up to date in the cache of its parent, when the parent is an online-storage one.
void RefreshInParent(const ICommonContainerFSItemPtr& parent, const QString& name) {
  // Names that IsReplacementName recognises are not put into the parent's cache. Other names are
  // refreshed whether the item has appeared, changed or gone.
  if (IsReplacementName(name)) return;
  if (const auto container = Supports<IVaultiqContainerItem>(parent)) container->ChildCache()->UpdateItemInCache(name);
}

// A command on an item that answers a code; true when it is the expected one (false with EIO
// otherwise). Failed requests raise.
bool RunCommand(TVaultiqHost& host, const QString& path, const THttpFields& fields, const QString& success) {
  return ReplyCode(*host.PostCommand(path, fields)) == success || FailWith(EIO);
}

// SetFlags on path: the new flags, or raises.
uint32_t SetItemFlags(TVaultiqHost& host, const QString& path, uint32_t set, uint32_t clear) {
  // The flags travel as decimal numbers here, in the command and in its reply, unlike the
  // hexadecimal ones in a listing. The caller stores the flags of the reply, so an item shows what
  // the server kept rather than what was asked for.
  const auto reply = host.PostCommand(path, {{QStringLiteral("Command"), QStringLiteral("SetFlags")},
                                             {QStringLiteral("FlagsToSet"), Decimal(set)},
                                             {QStringLiteral("FlagsToClear"), Decimal(clear)}});
  if (ReplyCode(*reply) != QLatin1String("Vaultiq.FlagsUpdated")) throw EVaultiqError(QStringLiteral("Can't set flags"));
  int64_t flags = 0;
  if (!ReplyNumber(*reply, "/html/body/div[@class=\"Flags\"]", flags))
    throw EVaultiqError(QStringLiteral("No Flags attribute"));
  return uint32_t(flags);
}

// CreateFolder of the folder at path (the host's "/" too) whose children cache holds: true when the
// child is a folder afterwards.
bool CreateFolderIn(TVaultiqHost& host, const QString& path, TVaultiqItemCache& cache, const QString& shortName) {
  if (!IsValidChildName(shortName)) return FailWith(EINVAL);
  // An existing folder is a success without any command. An item of that name that is no folder
  // does not count, and the command is sent so that the server decides.
  if (Supports<ICommonFolderFSItem>(cache.FindChildOrAskServer(shortName))) return true;
  const bool done = RunCommand(host, ChildHostPath(path, shortName), {{QStringLiteral("Command"), QStringLiteral("CreateFolder")}},
                               QStringLiteral("Vaultiq.FolderCreated"));
  // The cache is refreshed after a refusal too, since the refusal may mean that the server holds
  // something the cache does not know of.
  cache.UpdateItemInCache(shortName);
  return done;
}

class TVaultiqContainer;
class TVaultiqFolder;
class TVaultiqFile;

// A container of the storage that is not a folder: it lists its children and nothing more.
class TVaultiqContainer final : public TCustomRemoteListingContainer,
                                public virtual IVaultiqItem,
                                public virtual IVaultiqContainerItem {
 public:
  // The constructor is private, so that a container always belongs to a shared pointer, which
  // SharedThis in ChildCache needs. The item cache is made last, because it is given the container
  // itself.
  static std::shared_ptr<TVaultiqContainer> Create(const std::shared_ptr<TCustomRemoteContainer>& parent,
                                                   const std::shared_ptr<TVaultiqHost>& host,
                                                   const TElementFields& fields, const QString& fullName) {
    std::shared_ptr<TVaultiqContainer> container(new TVaultiqContainer(parent, host, fields.Name));
    container->SetNames(fields.Name, fullName);
    container->SetShortCaption(fields.Caption);
    container->FItemCache = std::make_unique<TVaultiqItemCache>(host, *container);
    return container;
  }

  // Folders and files use the host link of their base class. This class keeps a link of its own
  // and so has to loosen it here, once the base has recorded the owner.
  void EnterCache(const std::shared_ptr<TCustomRemoteContainer>& owner) override {
    TCustomRemoteContainer::EnterCache(owner);
    FHostInFolder.Loosen(FHostInFolder.Get());
  }
  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override {
    return FItemCache->FindChildOrAskServer(shortName);
  }
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool) override {
    FItemCache->EnumerateItems(includeMasks, excludeMasks, masksForContainers, items, progress);
  }
  int GetImageIndex(bool large, const ICommonFSItemPtr& item) override { return GetVaultiqHost()->GetImageIndex(large, item); }
  QString GetHostPath() override { return GetVaultiqHost()->GetHostRelativePath(GetFullName()); }
  std::shared_ptr<TVaultiqHost> GetVaultiqHost() override {
    return HostOrRaise(FHostInFolder.Get(), GetFullName());
  }
  std::shared_ptr<TVaultiqItemCache> ChildCache() override {
    // The returned pointer shares ownership of the container but points at its cache. The cache is
    // a unique_ptr member, so without this a caller could be left with a dangling pointer when the
    // container is released.
    return std::shared_ptr<TVaultiqItemCache>(SharedThis<TVaultiqContainer>(), FItemCache.get());
  }

 private:
  TVaultiqContainer(const std::shared_ptr<TCustomRemoteContainer>& parent, const std::shared_ptr<TVaultiqHost>& host,
                    const QString& shortName)
      : TCustomRemoteListingContainer(parent, shortName), FHostInFolder(host) {}
  std::unique_ptr<TVaultiqItemCache> FItemCache;
  TRemoteUpLink<TVaultiqHost> FHostInFolder;
};

class TVaultiqFolder final : public TCustomRemoteFolder, public virtual IVaultiqItem, public virtual IVaultiqContainerItem {
 public:
  static std::shared_ptr<TVaultiqFolder> Create(const std::shared_ptr<TCustomRemoteContainer>& parent,
                                                const std::shared_ptr<TVaultiqHost>& host, const TElementFields& fields,
                                                const QString& fullName) {
    std::shared_ptr<TVaultiqFolder> folder(new TVaultiqFolder(parent, host, fields.Name, fields.Update));
    folder->SetNames(fields.Name, fullName);
    folder->SetShortCaption(fields.Caption);
    folder->FTimes.Set(fields.Create, fields.LastAccess, fields.Update);
    folder->FFlags = fields.Flags;
    folder->FItemCache = std::make_unique<TVaultiqItemCache>(host, *folder);
    return folder;
  }

  ICommonFSItemPtr GetChildByShortName(const QString& shortName) override {
    return FItemCache->FindChildOrAskServer(shortName);
  }
  void EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                      TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool) override {
    FItemCache->EnumerateItems(includeMasks, excludeMasks, masksForContainers, items, progress);
  }
  void GetGMTTimes(DateTime& creation, DateTime& lastAccess, DateTime& update) override {
    FTimes.Get(creation, lastAccess, update);
  }
  bool Delete() override {
    const bool done = RunCommand(*GetVaultiqHost(), GetHostPath(), {{QStringLiteral("Command"), QStringLiteral("DeleteFolder")}},
                                 QStringLiteral("Vaultiq.FolderDeleted"));
    // The code below runs only when the server answered; a failed request raises from RunCommand
    // and leaves the item and the caches as they were. After an answer the child list is emptied
    // even on a refusal, but the parent is refreshed only when the folder is gone.
    FDeleted.SetValue(done);
    FItemCache->EmptyListCache();
    if (done) RefreshInParent(GetParent(), GetShortName());
    return done;
  }
  // The short name changes; the full name stays that of the old name.
  bool Rename(const QString& newShortName) override {
    if (!IsValidChildName(newShortName)) return FailWith(EINVAL);
    // The old name is read before SetNames replaces it, because the parent needs a refresh of
    // both: the old name so that it disappears from the listing, the new one so that it appears.
    const QString oldName = GetShortName();
    const bool done = RunCommand(*GetVaultiqHost(), GetHostPath(),
                                 {{QStringLiteral("Command"), QStringLiteral("Rename")}, {QStringLiteral("NewName"), newShortName}},
                                 QStringLiteral("Vaultiq.Renamed"));
    FRenamed = done;
    FItemCache->EmptyListCache();
    if (!done) return false;
    SetNames(newShortName, GetFullName());
    const auto parent = GetParent();
    RefreshInParent(parent, oldName);
    RefreshInParent(parent, newShortName);
    return true;
  }
  int ModifyFlags(uint32_t set, uint32_t clear) override {
    FFlags = SetItemFlags(*GetVaultiqHost(), GetHostPath(), set, clear);
    return 0;
  }
  // The directory bit is added on each call, so a folder is recognisable as one whatever flags the
  // server sent.
  uint32_t GetFlags() override { return FFlags | FILE_ATTRIBUTE_DIRECTORY; }
  // The command goes to the child's path built from this folder, so no item object of the child is
  // needed. The cache is refreshed on a refusal too, except for replacement names.
  bool SetChildUpdateDateTimeGMT(const QString& shortName, DateTime dateTime) override {
    const bool done = RunCommand(*GetVaultiqHost(), ChildHostPath(GetHostPath(), shortName),
                                 {{QStringLiteral("Command"), QStringLiteral("SetUpdateDate")},
                                  {QStringLiteral("UpdateDate"), FormatGMTDateTime(0, dateTime)}},
                                 QStringLiteral("Vaultiq.UpdateDateSet"));
    if (!IsReplacementName(shortName)) FItemCache->UpdateItemInCache(shortName);
    return done;
  }
  bool CreateFolder(const QString& shortName) override {
    return CreateFolderIn(*GetVaultiqHost(), GetHostPath(), *FItemCache, shortName);
  }
  // The listing takes the file when its stream ends (with its size then).
  IStreamPtr CreateFile(const QString& shortName) override {
    CheckValidChildName(shortName);
    return OpenNewFileStream(shortName);
  }

  QString GetHostPath() override { return GetVaultiqHost()->GetHostRelativePath(GetFullName()); }
  // The cast is unchecked. It holds because Create passes a TVaultiqHost to the base class.
  std::shared_ptr<TVaultiqHost> GetVaultiqHost() override { return std::static_pointer_cast<TVaultiqHost>(Host()); }
  std::shared_ptr<TVaultiqItemCache> ChildCache() override {
    return std::shared_ptr<TVaultiqItemCache>(SharedThis<TVaultiqFolder>(), FItemCache.get());
  }

 protected:
  // An empty file made (or emptied) on the server, open for writing.
  IStreamPtr OpenNewFileStream(const QString& shortName) override;
  void RefreshChild(const QString& shortName) override { FItemCache->UpdateItemInCache(shortName); }
  ICommonFSItemPtr ListedChild(const QString& shortName) override { return FItemCache->GetChildByShortName(shortName); }
  // This and DeleteChild only send the command for a name and report the answer. Unlike the items'
  // own Rename and Delete they leave the child cache alone; RefreshChild is the separate step for
  // that. DeleteChild sends DeleteFile and is therefore meant for files.
  bool RenameChild(const QString& from, const QString& to) override {
    return RunCommand(*GetVaultiqHost(), ChildHostPath(GetHostPath(), from),
                      {{QStringLiteral("Command"), QStringLiteral("Rename")}, {QStringLiteral("NewName"), to}},
                      QStringLiteral("Vaultiq.Renamed"));
  }
  bool DeleteChild(const QString& shortName) override {
    return RunCommand(*GetVaultiqHost(), ChildHostPath(GetHostPath(), shortName),
                      {{QStringLiteral("Command"), QStringLiteral("DeleteFile")}}, QStringLiteral("Vaultiq.FileDeleted"));
  }

 private:
  using TCustomRemoteFolder::TCustomRemoteFolder;
  std::unique_ptr<TVaultiqItemCache> FItemCache;
  // Atomic because ModifyFlags replaces the flags and GetFlags reads them without taking a lock.
  std::atomic<uint32_t> FFlags{0};
  std::atomic<bool> FRenamed{false};
};

class TVaultiqFile final : public TCustomRemoteFile, public virtual IVaultiqItem, public virtual IVaultiqFileItem {
 public:
  TVaultiqFile(const std::shared_ptr<TCustomRemoteContainer>& parent, const std::shared_ptr<TVaultiqHost>& host,
               const TElementFields& fields)
      : TCustomRemoteFile(parent, host, fields.Name, fields.Size, fields.Update), FFlags(fields.Flags) {
    FTimes.Set(fields.Create, fields.LastAccess, fields.Update);
  }

  void GetGMTTimes(DateTime& creation, DateTime& lastAccess, DateTime& update) override {
    FTimes.Get(creation, lastAccess, update);
  }
  uint32_t GetFlags() override { return FFlags; }
  int ModifyFlags(uint32_t set, uint32_t clear) override {
    FFlags = SetItemFlags(*GetVaultiqHost(), GetHostPath(), set, clear);
    return 0;
  }
  bool Delete() override {
    const bool done = RunCommand(*GetVaultiqHost(), GetHostPath(), {{QStringLiteral("Command"), QStringLiteral("DeleteFile")}},
                                 QStringLiteral("Vaultiq.FileDeleted"));
    FDeleted.SetValue(done);
    // A refused delete returns false with EIO set and leaves the parent's listing untouched, since
    // the file is still there.
    if (done) RefreshInParent(GetParent(), GetShortName());
    return done;
  }
  bool Rename(const QString& newShortName) override {
    if (!IsValidChildName(newShortName)) return FailWith(EINVAL);
    const bool done = RunCommand(*GetVaultiqHost(), GetHostPath(),
                                 {{QStringLiteral("Command"), QStringLiteral("Rename")}, {QStringLiteral("NewName"), newShortName}},
                                 QStringLiteral("Vaultiq.Renamed"));
    FRenamed = done;
    if (!done) return false;
    const QString oldName = GetShortName();
    SetShortName(newShortName);
    const auto parent = GetParent();
    RefreshInParent(parent, oldName);
    RefreshInParent(parent, newShortName);
    return true;
  }
  IStreamPtr OpenStream(bool write) override;

  QString GetHostPath() override { return GetVaultiqHost()->GetHostRelativePath(FFullName); }
  std::shared_ptr<TVaultiqHost> GetVaultiqHost() override { return std::static_pointer_cast<TVaultiqHost>(Host()); }

 private:
  std::atomic<uint32_t> FFlags;
  std::atomic<bool> FRenamed{false};
};

// The bytes of one file on the server: reads ask for ranges through the block cache, each write
// is one uploaded block. Holds one pooled client for its whole life. On a file the stream made
// (newFile), a SetSize that grows it is sent only when the writes have not reached that size by
// Commit or the stream's end: a copy sizes its new target first and then writes every byte, which
// makes the request needless.
class TInnerVaultiqStream final : public TStream {
 public:
  // A file just made by OpenNewFileStream is known to hold 0 bytes, so its size on the server can
  // be followed from the start. For an existing file it is -1, unknown, and the first SetSize is
  // sent at once. The contexted cache is fetched here, so the destructor notifies the same one
  // that was current when the stream was opened.
  TInnerVaultiqStream(const std::shared_ptr<IVaultiqFileItem>& file, bool writeMode, bool newFile = false)
      : FFile(file),
        FFullPath(file->GetFullName()),
        FWriteMode(writeMode),
        FServerSize(newFile ? 0 : -1),
        FHost(file->GetVaultiqHost()),
        FClient(FHost->ClientPool().GetClient()),
        FContextedCache(ContextedCache()),
        FUpdateUTC(Supports<ICommonFSElement>(file)->GetUpdateDateTimeGMT()) {}

  ~TInnerVaultiqStream() override {
    // Two separate blocks, because an exception must not leave a destructor and a failed size
    // request must not keep the client from going back to the pool. If that request fails,
    // OverOwnClient has stored the failure, so the second block passes it to the pool and skips
    // the refresh.
    try {
      // After any failure the size is not sent: growing the file then would make an incomplete
      // upload look as if it had its full length.
      if (!FFailure && !FWriteFailed) ApplyPendingSize();
    } catch (...) {
      ReportThreadException();
    }
    try {
      FHost->ClientPool().ReturnClient(FClient, FFailure);
      if (FWriteMode && FContextedCache)
        FContextedCache->PathInfoObsoleteHandler(FFullPath.left(FFullPath.lastIndexOf(QLatin1Char('/')) + 1));
      // The listed file takes its new size and time.
      if (FWriteMode && !FFailure) RefreshInParent(Supports<ICommonFSChild>(FFile)->GetParent(), FFile->GetShortName());
    } catch (...) {
      ReportThreadException();
    }
  }

  int64_t Read(void* buffer, int64_t count) override {
    Check(!FWriteMode, QStringLiteral("File in write mode"));
    // Limits the read to the end of the file: with size 100 and position 90, a count of 20 becomes
    // 10. At or past the end n is 0 or less and the read gives 0.
    const int64_t n = std::min(count, GetSize() - FPosition);
    if (n <= 0) return 0;
    const QByteArray block =
        OverOwnClient([&](THttpClient& client) { return FHost->GetBodyBlock(client, HostPath(), FUpdateUTC, n, FPosition); });
    // The block may be shorter than asked, and then fewer bytes are reported. The minimum also
    // keeps a longer block from running over the caller's buffer, which has room for count bytes.
    const int64_t read = std::min<int64_t>(n, block.size());
    std::copy_n(block.constData(), read, static_cast<char*>(buffer));
    FPosition += read;
    return read;
  }

  // Uploads one block at the current position and checks the answer before any state changes. The
  // server may take only a part: if it answers a BlockSize of 60 for a count of 100, the position
  // moves by 60 and 60 is returned, and the caller has to write the rest again.
  int64_t Write(const void* buffer, int64_t count) override {
    Check(FWriteMode, QStringLiteral("File in read mode"));
    const QByteArray block(static_cast<const char*>(buffer), qsizetype(count));
    // Set before the request and cleared after the last check, so that each way out by an
    // exception leaves it set without a handler of its own.
    FWriteFailed = true;  // until the server has taken the block
    const auto reply = OverOwnClient([&](THttpClient& client) {
      return FHost->PostCommand(HostPath(),
                                {{QStringLiteral("Command"), QStringLiteral("UploadFile")},
                                 {QStringLiteral("BlockPos"), Decimal(FPosition)},
                                 {QStringLiteral("BlockSize"), Decimal(count)}},
                                &block, &client);
    });
    const QString code = ReplyCode(*reply);
    int64_t start = 0, written = 0;
    const bool taken = code == QLatin1String("Vaultiq.BlockUploadedFully") ||
                       code == QLatin1String("Vaultiq.BlockUploadedPartially");
    if (!taken || !ReplyNumber(*reply, "/html/body/div[@class=\"BlockStart\"]", start) ||
        !ReplyNumber(*reply, "/html/body/div[@class=\"BlockSize\"]", written) || written < 0 || written > count)
      throw EVaultiqError(Format(QStringLiteral("Can't upload file block at %d of %s: the server answered \"%s\""),
                                 {FPosition, FFullPath, code}),
                          EREMOTEIO);
    // A block stored at another position would damage the file without notice, so a different
    // start is an error even though the code says that the block was taken.
    if (start != FPosition)
      throw EVaultiqError(Format(QStringLiteral("Can't upload file block at %d of %s: the server answered the block "
                                                "start %d"),
                                 {FPosition, FFullPath, start}),
                          EREMOTEIO);
    FWriteFailed = false;
    // GetSize gives the file's size until this stream has changed it. Writing 100 bytes at 950 of
    // a 1000-byte file makes the size 1050; writing them at 0 leaves it at 1000.
    const int64_t size = GetSize();
    FPosition += written;
    if (FServerSize >= 0) FServerSize = std::max(FServerSize, FPosition);
    // Once the writes have reached the deferred size there is nothing left to send: with 500
    // pending, a server size of 500 clears it. Without a pending size the value is -1 already and
    // stays so.
    if (FServerSize >= FPendingSize) FPendingSize = -1;
    FUpdateUTC = NowGMT();
    FSize = std::max(size, FPosition);
    return written;
  }

  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t position = 0;
    switch (origin) {
      case TSeekOrigin::soBeginning: position = offset; break;
      case TSeekOrigin::soCurrent: position = FPosition + offset; break;
      case TSeekOrigin::soEnd: position = GetSize() + offset; break;
      default: throw EVaultiqError(Format(QStringLiteral("Unknown seek mode: %d"), {int(origin)}));
    }
    // The position changes only after this check, so a failed seek leaves the stream where it was.
    // Positions past the end are allowed; a read there gives 0 bytes.
    Check(position >= 0, QStringLiteral("Seek below 0"));
    FPosition = position;
    return position;
  }

  // After a change by this stream the size it made, else the file's.
  int64_t GetSize() override { return FSize >= 0 ? FSize : FFile->GetSize(); }

  // A shrink is sent at once; a grow waits for the writes (ApplyPendingSize).
  void SetSize(int64_t newSize) override {
    Check(FWriteMode, QStringLiteral("File in read mode"));
    // Defers a grow while the server's size is known. On a new file SetSize(1000) only notes 1000;
    // writes of 400 and 600 bytes then bring the server to 1000 and no size request is sent. A
    // size equal to the server's cancels an earlier deferred grow. Anything smaller, or an unknown
    // server size, goes out at once.
    if (FServerSize >= 0 && newSize >= FServerSize) {
      FPendingSize = newSize > FServerSize ? newSize : -1;
      FSize = newSize;
      return;
    }
    SendSize(newSize);
  }

  // Sends the grow of SetSize that the writes have not made.
  void ApplyPendingSize() {
    // With nothing pending the value is -1, which is never greater than the server's size, so
    // repeated calls are harmless. Commit and the destructor both call this.
    if (FPendingSize > FServerSize) SendSize(FPendingSize);
    FPendingSize = -1;
  }

 private:
  QString HostPath() { return FHost->GetHostRelativePath(FFullPath); }

  // A request over the stream's own client, so that a stream's reads and writes share one
  // connection; a failure is kept for the pool, which hears of it when the client goes back.
  template <class F>
  std::invoke_result_t<F, THttpClient&> OverOwnClient(F&& request) {
    try {
      return request(FClient->Client());
    } catch (...) {
      // The failure is kept even when later requests succeed. From then on the destructor sends no
      // deferred size, skips the refresh of the parent and leaves it to the pool to judge the
      // client.
      FFailure = std::current_exception();
      throw;
    }
  }

  void SendSize(int64_t newSize) {
    FWriteFailed = true;  // until the server has set the size
    const auto reply = OverOwnClient([&](THttpClient& client) {
      return FHost->PostCommand(HostPath(),
                                {{QStringLiteral("Command"), QStringLiteral("SetSize")}, {QStringLiteral("Size"), Decimal(newSize)}},
                                nullptr, &client);
    });
    int64_t size = 0;
    if (ReplyCode(*reply) != QLatin1String("Vaultiq.SizeSet") || !ReplyNumber(*reply, "/html/body/div[@class=\"Size\"]", size))
      throw EVaultiqError(QStringLiteral("Can't set file size"));
    FWriteFailed = false;
    // The size in the reply is adopted, not the one asked for. From here on the server's size is
    // known, so later grows are deferred for files that existed before as well. The position is
    // not moved, even if it now lies past the end.
    FSize = FServerSize = size;
    FPendingSize = -1;
  }

  int64_t FSize = -1;  // as this stream's writes and SetSize left it; -1: the file's
  const std::shared_ptr<IVaultiqFileItem> FFile;
  const QString FFullPath;
  const bool FWriteMode;
  int64_t FServerSize;        // what the server holds after this stream's requests; -1: unknown
  int64_t FPendingSize = -1;  // a grow by SetSize not sent yet; -1: none
  bool FWriteFailed = false;  // a write or size request failed: the stream's end sends nothing more
  int64_t FPosition = 0;
  // Members are initialised in the order of their declaration: FHost must stay above FClient,
  // whose initialiser takes the client from the host's pool.
  const std::shared_ptr<TVaultiqHost> FHost;
  const IIdHTTPClientPtr FClient;
  const std::shared_ptr<TFileSystemCache> FContextedCache;
  DateTime FUpdateUTC;
  std::exception_ptr FFailure;
};

class TVaultiqStream final : public TCustomRemoteStream {
 public:
  // Read mode: the file must exist. Write mode writes into the existing file; a new file is made
  // by the folder's CreateFile.
  static std::shared_ptr<TVaultiqStream> Create(const std::shared_ptr<TVaultiqHost>& host, const QString& path,
                                                bool writeMode, bool createNew) {
    ORV_ASSERT(writeMode || !createNew);
    std::shared_ptr<TVaultiqStream> stream(new TVaultiqStream(host, path, writeMode));
    if (createNew)
      stream->Truncate();
    else
      stream->Open(writeMode);
    return stream;
  }

  // A write stream on a file just made empty, known without asking the server.
  static std::shared_ptr<TVaultiqStream> CreateOnNewFile(const std::shared_ptr<TVaultiqHost>& host, const QString& path,
                                                         const std::shared_ptr<IVaultiqFileItem>& file) {
    std::shared_ptr<TVaultiqStream> stream(new TVaultiqStream(host, path, true));
    // The last argument marks the file as new, which starts the server size at 0 and makes
    // deferred grows possible.
    stream->FInnerStream = std::make_unique<TInnerVaultiqStream>(file, true, true);
    return stream;
  }

  // The stream is direct: its writes are on the server already, a grow is sent now when they did
  // not make it.
  HRESULT Commit(uint32_t) override {
    // The unchecked cast relies on Open and CreateOnNewFile, which put nothing but a
    // TInnerVaultiqStream into FInnerStream. A size request that fails raises, so S_OK is never
    // returned for it.
    static_cast<TInnerVaultiqStream&>(*FInnerStream).ApplyPendingSize();
    return S_OK;
  }

  void Open(bool writeMode) override {
    const auto host = std::static_pointer_cast<TVaultiqHost>(FHost);
    // A path that leads to a folder or to the host gives no file item, so it is reported as not
    // found just like a missing file.
    const auto file = Supports<IVaultiqFileItem>(host->GetItemByPath(FPath));
    CheckFmt(file != nullptr, QStringLiteral("File %s not found"), {FPath});
    FInnerStream = std::make_unique<TInnerVaultiqStream>(file, writeMode);
  }
  void Truncate() override { throw ENotImplemented(); }

 private:
  TVaultiqStream(const std::shared_ptr<TVaultiqHost>& host, const QString& path, bool writeMode)
      : TCustomRemoteStream(host, path, writeMode, nullptr) {}
};

IStreamPtr TVaultiqFolder::OpenNewFileStream(const QString& shortName) {
  const auto host = GetVaultiqHost();
  const QString path = ChildHostPath(GetHostPath(), shortName);
  // An upload of zero bytes at position 0 with Rewrite set to Always creates the file or empties
  // an existing one, so the writes that follow always start from nothing.
  const auto reply = host->PostCommand(path, {{QStringLiteral("Command"), QStringLiteral("UploadFile")},
                                              {QStringLiteral("BlockPos"), QStringLiteral("0")},
                                              {QStringLiteral("BlockSize"), QStringLiteral("0")},
                                              {QStringLiteral("Rewrite"), QStringLiteral("Always")}});
  if (ReplyCode(*reply) != QLatin1String("Vaultiq.BlockUploadedFully"))
    throw EVaultiqError(Format(QStringLiteral("Can't create file stream %s"), {path}));
  // A provisional item describes the new file, so that the stream needs no look-up. It is not put
  // into the folder's cache; the stream's destructor refreshes the listing with the real size and
  // time.
  TElementFields fields;
  fields.Name = fields.Caption = shortName;
  fields.Create = fields.LastAccess = fields.Update = NowGMT();
  fields.Size = 0;
  return TVaultiqStream::CreateOnNewFile(host, path,
                                         std::make_shared<TVaultiqFile>(SharedThis<TVaultiqFolder>(), host, fields));
}

IStreamPtr TVaultiqFile::OpenStream(bool write) {
  const auto host = GetVaultiqHost();
  host->EnsureConnected();
  return TVaultiqStream::Create(host, GetHostPath(), write, false);
}

}  // namespace

// ---- TVaultiqHost ----

class TVaultiqHost::TRootCaches final : public TTemplateRemoteItemCacheList<TVaultiqItemCache> {
 public:
  explicit TRootCaches(TVaultiqHost& host) : FHost(host) {}

 protected:
  // Runs when a cache is first needed, not in the host's constructor: SharedThis works only once a
  // shared pointer owns the host.
  std::shared_ptr<TVaultiqItemCache> CreateCache() override {
    return std::make_shared<TVaultiqItemCache>(FHost.SharedThis<TVaultiqHost>(), FHost);
  }

 private:
  TVaultiqHost& FHost;
};

std::shared_ptr<TVaultiqHost> TVaultiqHost::Create(const std::shared_ptr<TVaultiqFileSystem>& fileSystem) {
  return std::shared_ptr<TVaultiqHost>(new TVaultiqHost(fileSystem));
}

TVaultiqHost::TVaultiqHost(const std::shared_ptr<TVaultiqFileSystem>& fileSystem)
    : TCustomRemoteHost(fileSystem),
      FClientPool(std::make_unique<TVaultiqClientPool>(*this)),
      FItemCaches(std::make_unique<TRootCaches>(*this)) {}

TVaultiqHost::~TVaultiqHost() {
  // The order matters: connections are closed and the cached items dropped while the host is still
  // whole, and the pool goes explicitly because it keeps a reference to this host for making
  // clients.
  Disconnect();
  ResetCaches();
  FClientPool.reset();
}

QString TVaultiqHost::ItemKey(const QString& path) {
  // The key is the host's full name plus the server path without trailing slashes, so "/docs/" and
  // "/docs" share an entry. GetDocument and GetBodyBlock store under it and PostCommand
  // invalidates by it, so the three must build it in the same way.
  QString key = GetFullName() + ServerPath(path);
  while (key.endsWith(QLatin1Char('/'))) key.chop(1);
  return key;
}

// There is one root cache per user name, so after a change of login the items listed for another
// user are not shown.
std::shared_ptr<TVaultiqItemCache> TVaultiqHost::ChildCache() { return FItemCaches->GetCache(GetUsername()); }

bool TVaultiqHost::CreateFolder(const QString& shortName) {
  return CreateFolderIn(*this, GetHostPath(), *ChildCache(), shortName);
}

ICommonFSItemPtr TVaultiqHost::GetChildByShortName(const QString& shortName) {
  return ChildCache()->FindChildOrAskServer(shortName);
}

void TVaultiqHost::EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                                  TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool) {
  ChildCache()->EnumerateItems(includeMasks, excludeMasks, masksForContainers, items, progress);
}

void TVaultiqHost::ReadOwnSettings(ICommonOptions& options, const QString& sectionPath) {
  // A missing UseSSL setting reads as false, that is, plain HTTP. The server key and the pinned
  // certificate are empty when missing, which EnsureConnected takes as no key to check.
  const bool useSSL = TextToBoolDef(options.GetAsStringDef(sectionPath + QStringLiteral("UseSSL"), QStringLiteral("False")), false);
  TWriteLockGuard guard(Lock());
  FUseSSL = useSSL;
  FKnownServerKey = options.GetAsStringDef(sectionPath + QStringLiteral("KnownServerKey"), QString());
  FPinnedCertificate = options.GetAsStringDef(sectionPath + QStringLiteral("PinnedCertificate"), QString());
}

void TVaultiqHost::WriteOwnSettings(ICommonOptions& options, const QString& sectionPath) {
  options.SetValue(sectionPath + QStringLiteral("UseSSL"), BoolToText(GetUseSSL()));
}

void TVaultiqHost::LoadFromOptions(const ICommonOptionsPtr& options, const QString& sectionName) {
  TCustomRemoteHost::LoadFromOptions(options, sectionName);
  TWriteLockGuard guard(Lock());
  // This client carries the time-out that CreateHTTPClient copies into the clients it makes.
  if (!FHTTPClient) FHTTPClient = std::make_unique<THttpClient>();
  // New settings may name another server: it is checked before the next request.
  FVersionVerified = false;
  FHTTPClient->SetConnectTimeout(GetConnectTimeout());
  FHTTPClient->SetReadTimeout(GetConnectTimeout());
  FHostURL = Format(FUseSSL ? QStringLiteral("https://%s:%d") : QStringLiteral("http://%s:%d"), {GetHost(), GetPort()});
}

bool TVaultiqHost::GetUseSSL() {
  TReadLockGuard guard(Lock());
  return FUseSSL;
}

void TVaultiqHost::SetUseSSL(bool value) {
  {
    // The inner block releases the lock before Disconnect, which takes the write lock itself.
    TWriteLockGuard guard(Lock());
    FUseSSL = value;
  }
  Disconnect();
}

QString TVaultiqHost::GetKnownServerKey() {
  TReadLockGuard guard(Lock());
  return FKnownServerKey;
}

void TVaultiqHost::SetKnownServerKey(const QString& value) {
  TWriteLockGuard guard(Lock());
  FKnownServerKey = value;
}

QString TVaultiqHost::GetPinnedCertificate() {
  TReadLockGuard guard(Lock());
  return FPinnedCertificate;
}

QString TVaultiqHost::RootFolder() {
  TReadLockGuard guard(Lock());
  return FRootFolder;
}

void TVaultiqHost::Disconnect() {
  TWriteLockGuard guard(Lock());
  if (FHTTPClient) FHTTPClient->Disconnect();
}

void TVaultiqHost::ResetCaches() {
  TWriteLockGuard guard(Lock());
  // Also forgets the version check, so the next request asks the server again before it relies on
  // anything learned from it.
  FItemCaches->Empty();
  FHTTPClient.reset();
  FVersionVerified = false;
}

void TVaultiqHost::AssignTo(TCustomRemoteHost& target) {
  TCustomRemoteHost::AssignTo(target);
  auto* host = dynamic_cast<TVaultiqHost*>(&target);
  // A target of another class receives the base settings only. Cookies and the version state are
  // not copied: they belong to a session and stay the target's own.
  if (!host) return;
  TReadLockGuard guard(Lock());
  TWriteLockGuard targetGuard(host->Lock());
  host->FUseSSL = FUseSSL;
  host->FHostURL = FHostURL;
  host->FKnownServerKey = FKnownServerKey;
  host->FPinnedCertificate = FPinnedCertificate;
  host->FRootFolder = FRootFolder;
}

void TVaultiqHost::Authorize(QString& user, QString& password) {
  user = GetUsername();
  password = GetPassword();
}

// Makes a client ready for the pool or for one version check. The shared settings are copied under
// the read lock and used after it is released, because the OPTIONS request below may take as long
// as the time-out and would block writers meanwhile. The session cookies go along, so a new client
// joins the existing session instead of starting another.
std::unique_ptr<THttpClient> TVaultiqHost::CreateHTTPClient() {
  auto client = std::make_unique<THttpClient>();
  bool useSSL;
  QString hostUrl, pinned;
  QStringList cookies;
  int timeout = GetConnectTimeout();
  {
    TReadLockGuard guard(Lock());
    if (FHTTPClient) timeout = FHTTPClient->ConnectTimeout();
    useSSL = FUseSSL;
    hostUrl = FHostURL;
    pinned = FPinnedCertificate;
    cookies = FCookies;
  }
  client->SetConnectTimeout(timeout);
  InternetProxyConfigurator().ConfigureHttp(*client, QString());
  client->SetReadTimeout(timeout);
  // A weak pointer, because the host owns the pool and the pool its clients: a shared one in the
  // callback would make a circle, and the host would never be freed. If the host is gone, user and
  // password stay as the client passed them.
  const std::weak_ptr<TVaultiqHost> weak = SharedThis<TVaultiqHost>();
  client->SetAuthorization([weak](QString& user, QString& password) {
    if (const auto host = weak.lock()) host->Authorize(user, password);
  });
  client->SetFollowRedirects(true);
  client->SetRequestHeader(QStringLiteral("Connection"), QStringLiteral("Keep-Alive"));
  client->ClearPresetAuthentication();
  // Without TLS no credentials are preset (and none in Basic form are sent at all).
  if (useSSL && !GetUsername().isEmpty()) client->SetPresetBasicAuthentication(GetUsername(), GetPassword());
  if (useSSL) client->SetPinnedSha256(pinned);
  client->SetRequestHeader(kCompressionHeader, QStringLiteral("GZip"));
  client->AddCookies(cookies);
  if (useSSL && !hostUrl.isEmpty()) {
    try {
      // Sets up the TLS connection before the client is handed out. An HTTP error status is
      // ignored, but a TLS failure or a lost connection passes through, and no client is returned.
      client->Options(hostUrl);
    } catch (const EHttpProtocolError&) {
      // A server without OPTIONS: the TLS connection stands, which is what the request shows.
    }
  }
  return client;
}

// Makes sure that the server was checked lately. It asks for the version page, keeps the session
// cookies and the root folder, and compares the server key if one is known. When the first form of
// the query brings no version element, it calls itself once with the old form; there a missing
// version raises, which ends the recursion.
void TVaultiqHost::EnsureConnected(bool oldFormat) {
  QString hostUrl;
  {
    TReadLockGuard guard(Lock());
    // The usual way out: within the 30 minutes the check costs one read lock and no request.
    if (FVersionVerified && TicksSince(FVersionVerifiedTicks, Timings().Ticks()) < kVersionLifetimeMs) return;
    hostUrl = FHostURL;
  }
  // Taken before the request, so the lifetime counts from the question and not from a slow answer.
  const uint32_t now = Timings().Ticks();
  const QString url = hostUrl + kVersionPath + (oldFormat ? QStringLiteral("?Version") : QStringLiteral("?Version=true"));
  QByteArray reply;
  QStringList cookies;
  {
    const std::unique_ptr<THttpClient> client = CreateHTTPClient();
    // The last argument turns session renewal off. Request renews a session by calling
    // EnsureConnected, so with it a server that keeps answering 403 here would lead to endless
    // recursion.
    reply = Request(*client, QStringLiteral("Version check"), [&] { return client->Get(url); }, false);
    cookies = client->Cookies();
  }
  bool versionFound;
  {
    TWriteLockGuard guard(Lock());
    // The cookies are kept before the reply is examined, so the second query in the old form
    // already belongs to the same session.
    FCookies = cookies;
    const auto document = LoadVaultiqReply(reply, url);
    const pugi::xml_node version = Select(*document, kVersion);
    versionFound = bool(version);
    if (versionFound) {
      // Any exception from here on leaves the version state as it was, that is, unverified or
      // expired, so the next request repeats the check instead of going on with a server that did
      // not pass.
      CheckFmt(IsSupportedVaultiqVersion(NodeText(version)), QStringLiteral("Unsupported protocol at %s"), {hostUrl});
      if (const pugi::xml_node root = Select(*document, "/html/body/div[@class=\"RootFolder\"]")) {
        const QString rootFolder = NodeText(root);
        // The parts between slashes are compared whole: "/a/../b" is refused, "/a..b" is accepted.
        // Later paths are joined to this root, so it must not lead upwards.
        if (!rootFolder.startsWith(QLatin1Char('/')) || rootFolder.split(QLatin1Char('/')).contains(QStringLiteral("..")))
          throw EVaultiqError(Format(QStringLiteral("The root folder %s of %s is not a path"), {rootFolder, hostUrl}));
        FRootFolder = rootFolder;
      }
      if (!FKnownServerKey.isEmpty()) {
        // Over plain HTTP anyone in between could answer with the key.
        if (!FUseSSL)
          throw EVaultiqError(Format(QStringLiteral("The server key of %s can be checked over HTTPS only"), {hostUrl}));
        const pugi::xml_node key = Select(*document, "/html/body/div[@class=\"ServerKey\"]");
        CheckFmt(bool(key), QStringLiteral("Server key \"%s\" not found"), {FKnownServerKey});
        const QString serverKey = NodeText(key);
        // Braces and case do not count, so "{AB12}" and "ab12" are the same key.
        CheckFmt(RemoveBraces(serverKey).compare(RemoveBraces(FKnownServerKey), Qt::CaseInsensitive) == 0,
                 QStringLiteral("Bad server key: %s instead of %s"), {serverKey, FKnownServerKey});
      }
      // Set after the last check, as other threads skip the check from the moment the lock is
      // released.
      FVersionVerified = true;
      FVersionVerifiedTicks = now;
    } else if (oldFormat) {
      throw ECheckError(Format(QStringLiteral("No version info for %s"), {hostUrl}));
    }
  }
  // Called after the lock is released, since the nested call takes the same lock and waits for the
  // network.
  if (!versionFound) EnsureConnected(true);
}

// Runs send until it succeeds or the failure is final, and turns HTTP failures into
// EVaultiqRequestError with the status, or 0 without a reply. Lost connections, time-outs and the
// statuses 502 to 504 are tried again, up to three attempts in all. A 403 is first taken as an
// expired session and handled apart, without using up an attempt. Exceptions of other kinds pass
// through unchanged.
QByteArray TVaultiqHost::Request(THttpClient& client, const QString& operation, const std::function<QByteArray()>& send, bool renewSession) {
  bool renewed = !renewSession;
  bool tookHostCookies = false;
  bool had500 = false;
  int pause = FRetryPauseMs;
  for (int attempt = 1;;) {
    int status = 0;
    QString failure;
    bool again = false;
    try {
      return send();
    } catch (const EHttpProtocolError& e) {
      status = e.ErrorCode();
      if (status == 403 && !renewed) {
        const QStringList own = client.Cookies();
        const QStringList current = HostCookies();
        // True when the host holds a cookie this client lacks: with "s=2" at the host and "s=1"
        // here another thread has renewed the session. The first 403 then just takes over the
        // host's cookies. If a 403 comes again, the session is renewed here, and one after that is
        // final, so this path is taken at most twice.
        const bool behind = !std::all_of(current.begin(), current.end(), [&](const QString& c) { return own.contains(c); });
        if (behind && !tookHostCookies) {
          // Another request has renewed the session already.
          tookHostCookies = true;
        } else {
          // The server forgot the session: a version check hands out a new cookie.
          renewed = true;
          {
            TWriteLockGuard guard(Lock());
            // Without this EnsureConnected would return early within the 30 minutes and bring no
            // new cookie.
            FVersionVerified = false;
          }
          // An exception from here leaves Request directly, because the handlers below belong to
          // the same try and do not catch what this handler raises.
          EnsureConnected();
        }
        client.AddCookies(HostCookies());
        continue;
      }
      failure = Format(QStringLiteral("%s failed: %s"), {operation, e.Message()});
      // A 500 may come of a passing fault once; twice it is the server's answer.
      again = status == 502 || status == 503 || status == 504 || (status == 500 && !had500);
      // Updated after the decision above, so the first 500 is tried again and the second ends the
      // request.
      had500 = had500 || status == 500;
    } catch (const ETlsError& e) {
      // Caught before EHttpError and not tried again: a certificate or handshake problem would be
      // the same on the next attempt.
      failure = Format(QStringLiteral("%s failed: %s"), {operation, e.Message()});
    } catch (const EHttpError& e) {
      // A lost connection or a time-out; the message names the URL.
      failure = Format(QStringLiteral("%s failed: %s"), {operation, e.Message()});
      again = true;
    }
    // With a starting pause of p the second attempt follows after p and the third after 2p. When
    // the third fails, its own status and message are raised.
    if (!again || attempt >= kRequestAttempts) throw EVaultiqRequestError(status, failure);
    ++attempt;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    pause *= 2;
  }
}

QStringList TVaultiqHost::HostCookies() {
  TReadLockGuard guard(Lock());
  return FCookies;
}

// The root folder comes from the version check, so the request methods call EnsureConnected before
// they build a key or a URL.
QString TVaultiqHost::ServerPath(const QString& path) { return RemoteFileSystem()->JoinPath(RootFolder(), path); }

QString TVaultiqHost::Url(const QString& path, const QString& query) {
  QString hostUrl;
  {
    TReadLockGuard guard(Lock());
    hostUrl = FHostURL;
  }
  // The path is encoded here, the query is appended as it is and must already be fit for a URL,
  // like "List=true".
  return hostUrl + EncodeUrlPath(ServerPath(path)) + (query.isEmpty() ? QString() : QLatin1Char('?') + query);
}

std::shared_ptr<pugi::xml_document> TVaultiqHost::GetDocument(const QString& path, const QString& query, bool raiseErrors) {
  // Outside the try block, so a failed version check raises even when raiseErrors is false.
  EnsureConnected();
  try {
    // A command on the item or on anything below it drops the replies (PostCommand).
    const QString key = ItemKey(path);
    const std::shared_ptr<TFileSystemCache> cache = ContextedCache();
    const QString url = Url(path, query);
    if (cache) {
      // The query is part of the lookup, so the listing and the properties of one path are kept
      // apart.
      const QString cached = cache->ReceiveItem(key, query);
      if (!cached.isEmpty()) {
        try {
          // toLatin1 reverses the fromLatin1 used when the reply was stored, which gives back the
          // original bytes; the document then decodes them as UTF-8 itself.
          return LoadVaultiqReply(cached.toLatin1(), url);
        } catch (const EVaultiqError&) {
          // Not a document after all: asked anew.
        }
      }
    }
    QByteArray reply;
    TPooledClient<TVaultiqClientPool> pooled(*FClientPool);
    try {
      THttpClient& client = pooled->Client();
      // A pooled client may still carry the range of an earlier download, which would cut this
      // reply.
      client.SetRange(QString());
      const QString operation = query == QLatin1String("List=true") ? QStringLiteral("Listing") : QStringLiteral("Look-up");
      reply = Request(client, operation, [&] { return client.Get(url); });
    } catch (...) {
      // The pool gets the exception, so that it can decide whether the client may be used again.
      pooled.Release(std::current_exception());
      throw;
    }
    pooled.Release();
    // Parsed before it is stored, so an unreadable reply raises and never enters the cache. The
    // client is back in the pool by then.
    auto document = LoadVaultiqReply(reply, url);
    // Latin-1 keeps every byte, so the text loads into the same document.
    if (cache) cache->SetItem(key, query, QString::fromLatin1(reply));
    return document;
  } catch (...) {
    if (raiseErrors) throw;
    return nullptr;
  }
}

// Gives the bytes of a file from position on, from the block cache or from the server. It works
// with the caller's client and not with a pooled one, so a stream keeps its connection. The result
// may be shorter than count, and the stream's Read allows for that.
QByteArray TVaultiqHost::GetBodyBlock(THttpClient& client, const QString& path, DateTime modifyTime, int64_t count,
                                      int64_t position) {
  EnsureConnected();
  const QString key = ItemKey(path);
  const std::shared_ptr<TFileSystemCache> cache = ContextedCache();
  if (cache) {
    // An empty buffer counts as a miss and leads to a request.
    QByteArray cached = cache->ReceivePermanentBuffer(key, position, int32_t(count), modifyTime);
    if (!cached.isEmpty()) return cached;
  }
  // The block is stored with the time at which the request began, so a change made during the
  // download is later than the block's time.
  const DateTime t = NowGMT();
  const QString url = Url(path, QStringLiteral("Body=true"));
  // An HTTP range includes its last byte: position 100 and count 50 ask for "100-149".
  client.SetRange(Format(QStringLiteral("%d-%d"), {position, position + count - 1}));
  // A server that ignores the range sends the content up to the range's end at most; compressed
  // content may take up to what it may inflate to.
  client.SetBodyLimit(position + count + kMaxInflatedBlock);
  QByteArray body;
  try {
    body = Request(client, QStringLiteral("Download"), [&] { return client.Get(url); });
  } catch (...) {
    // The client lives on in the stream and later in the pool, so the limit is lifted on failure
    // as well as on success; otherwise it would apply to the next request.
    client.SetBodyLimit(-1);
    throw;
  }
  client.SetBodyLimit(-1);
  if (client.HasResponseHeader(kCompressionHeader)) {
    const QString encoding = client.ResponseHeader(kCompressionHeader);
    if (encoding.compare(QStringLiteral("GZip"), Qt::CaseInsensitive) != 0)
      throw EVaultiqError(Format(QStringLiteral("Unknown content compression %s from %s"), {encoding, url}), EREMOTEIO);
    // Inflated first, because position and count refer to the file's content and not to its
    // compressed form.
    body = InflateVaultiqBlock(body, url);
  }
  const QByteArray data = TakeRequestedRange(client, body, position, count, url);
  if (cache) cache->SetPermanentBuffer(key, position, data, t);
  return data;
}

// Sends a command to the item at path and gives the parsed reply; whether the server did as asked
// is for the caller to read from its code. With data the fields and the block go as a multipart
// form, without it as a plain form. With ownClient the request uses that client and its failures
// are left to the caller; otherwise a pooled client is borrowed.
std::shared_ptr<pugi::xml_document> TVaultiqHost::PostCommand(const QString& path, const THttpFields& fields,
                                                              const QByteArray* data, THttpClient* ownClient) {
  EnsureConnected();
  if (const std::shared_ptr<TFileSystemCache> cache = ContextedCache())
    cache->PathInfoObsoleteHandler(ItemKey(path));
  const QString url = Url(path, QString());
  QString command;
  // The command's name is wanted for the error text only.
  for (const THttpField& field : fields)
    if (field.Name == QLatin1String("Command")) command = field.Value;
  const auto send = [&](THttpClient& client) {
    // A stream's client or a pooled one may have a range set from a download.
    client.SetRange(QString());
    return Request(client, Format(QStringLiteral("Command %s"), {command}), [&] {
      return data ? client.PostMultipart(url, fields, kAttachedBlock, *data) : client.PostForm(url, fields);
    });
  };
  QByteArray reply;
  if (ownClient) {
    reply = send(*ownClient);
  } else {
    TPooledClient<TVaultiqClientPool> pooled(*FClientPool);
    try {
      reply = send(pooled->Client());
    } catch (...) {
      pooled.Release(std::current_exception());
      throw;
    }
    pooled.Release();
  }
  return LoadVaultiqReply(reply, url);
}

// Makes the item that an element describes, or gives null for an unknown class or an invalid name,
// which the callers leave out. An element of a known class that lacks a required part raises, and
// so the whole listing fails instead of silently missing an item.
ICommonFSItemPtr TVaultiqHost::MakeItem(const pugi::xml_node& element, const std::shared_ptr<TCustomRemoteContainer>& parent,
                                        const QString& folderPath) {
  const QString cls = QString::fromUtf8(element.attribute("class").value());
  const bool folder = cls.compare(QStringLiteral("Folder"), Qt::CaseInsensitive) == 0;
  const bool file = cls.compare(QStringLiteral("File"), Qt::CaseInsensitive) == 0;
  const bool container = cls.compare(QStringLiteral("Container"), Qt::CaseInsensitive) == 0;
  if (!folder && !file && !container) return nullptr;
  const QString url = Url(folderPath, QString());
  const TElementFields fields = ReadElement(element, file, url);
  // This also drops names that held a NUL: "a&#0;b" has become "a/b" by now, and a slash is not
  // valid in a name.
  if (!IsValidChildName(fields.Name)) return nullptr;
  const auto host = SharedThis<TVaultiqHost>();
  const auto fileSystem = RemoteFileSystem();
  const QString fullName = fileSystem->JoinPath(fileSystem->JoinPath(GetFullName(), folderPath), fields.Name);
  if (folder) return TVaultiqFolder::Create(parent, host, fields, fullName);
  if (container) return TVaultiqContainer::Create(parent, host, fields, fullName);
  return std::make_shared<TVaultiqFile>(parent, host, fields);
}

void TVaultiqHost::ListFolder(const QString& path, const QString&, const ICommonContainerFSItemPtr& parent,
                              TUTF8NamedInterfaceList& result) {
  std::shared_ptr<pugi::xml_document> document;
  try {
    document = GetDocument(path, QStringLiteral("List=true"), true);
  } catch (const EVaultiqRequestError& e) {
    // A missing folder leaves the result empty and is no error; other failures are raised, so they
    // cannot be mistaken for an empty folder.
    if (e.Status() == 404) return;  // the server knows no such folder
    throw;
  }
  auto container = std::dynamic_pointer_cast<TCustomRemoteContainer>(parent);
  // New items need a parent of the remote kind. If the caller gave none, it is looked up by path;
  // "/" is empty once its slash is removed and stands for the host itself.
  if (!container) {
    QString folderPath = path;
    while (folderPath.endsWith(QLatin1Char('/'))) folderPath.chop(1);
    container = std::dynamic_pointer_cast<TCustomRemoteContainer>(
        folderPath.isEmpty() ? SharedThis<ICommonFSItem>() : GetItemByPath(folderPath));
    if (!container) throw EVaultiqError(Format(QStringLiteral("No folder %s on %s"), {path, GetFullName()}), ENOENT);
  }
  ReadListing(*document, container, path, result);
}

void TVaultiqHost::ReadListing(const pugi::xml_document& reply, const std::shared_ptr<TCustomRemoteContainer>& parent,
                               const QString& folderPath, TUTF8NamedInterfaceList& result) {
  for (const pugi::xpath_node& node : reply.select_nodes(kItems))
    if (const ICommonFSItemPtr item = MakeItem(node.node(), parent, folderPath)) result.Add(item->GetShortName(), item);
}

// Finds an item by its path, or gives null. For "a/b/c.txt" the folder path is "a/b/": the walk
// goes from the host to a and b through their child caches, and the properties of "a/b/c.txt" are
// then requested with b as the parent. A single name without a slash is answered by the root
// cache, and an empty path or "/" is the host.
ICommonFSItemPtr TVaultiqHost::GetItemByPath(const QString& path) {
  QString p = path;
  while (p.endsWith(QLatin1Char('/'))) p.chop(1);
  if (p.isEmpty()) return SharedThis<ICommonFSItem>();
  const qsizetype last = p.lastIndexOf(QLatin1Char('/'));
  if (last < 0) return GetChildByShortName(p);
  // An invalid last name is refused before the walk, so it costs no request.
  if (!IsValidChildName(p.mid(last + 1))) return nullptr;
  // The parent through the cached listings (which keep it alive), the item from its properties.
  const QString folderPath = p.left(last + 1);
  ICommonFSItemPtr parent = SharedThis<ICommonFSItem>();
  for (const QString& name : folderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    const auto container = Supports<IVaultiqContainerItem>(parent);
    // A part of the path that is no container, such as a file in the middle, means that nothing
    // can lie below it.
    if (!container) return nullptr;
    parent = container->ChildCache()->FindChildOrAskServer(name);
  }
  const auto container = std::dynamic_pointer_cast<TCustomRemoteContainer>(parent);
  if (!container) return nullptr;
  std::shared_ptr<pugi::xml_document> document;
  try {
    document = GetDocument(p, QStringLiteral("Properties=true"), true);
  } catch (const EVaultiqRequestError& e) {
    // The parent exists but the item does not, which is an ordinary answer here; other failures
    // are raised.
    if (e.Status() == 404) return nullptr;
    throw;
  }
  return ReadProperties(*document, container, folderPath);
}

ICommonFSItemPtr TVaultiqHost::ReadProperties(const pugi::xml_document& reply,
                                              const std::shared_ptr<TCustomRemoteContainer>& parent,
                                              const QString& folderPath) {
  // The properties reply wraps the item in one more element than a listing does: the typed element
  // is searched for inside the Item element. Null is returned when none of the three kinds is
  // there.
  const pugi::xml_node item = Select(reply, kItem);
  for (const char* typed : kTypedItems)
    if (const pugi::xml_node element = Select(item, typed)) return MakeItem(element, parent, folderPath);
  return nullptr;
}

// ---- TVaultiqClientPool ----

TVaultiqClientPool::TClientPtr TVaultiqClientPool::CreateClient() {
  return std::make_shared<TIIdHTTPClient>(FVaultHost.CreateHTTPClient());
}

bool TVaultiqClientPool::IsClientStillUsable(const std::exception_ptr& failure) {
  try {
    // Rethrowing is the way to learn the type of a stored exception. The pointer must not be null
    // here, since rethrowing a null one is undefined.
    std::rethrow_exception(failure);
  } catch (const EVaultiqRequestError& e) {
    return e.Status() != 0;  // a reply came: the connection stands
  } catch (...) {
    return false;
  }
}

// ---- TVaultiqFileSystem ----

std::shared_ptr<TVaultiqFileSystem> TVaultiqFileSystem::Create(TRemoteTimings timings) {
  return std::shared_ptr<TVaultiqFileSystem>(new TVaultiqFileSystem(
      QStringLiteral("Vaultora"), QStringLiteral("VaultiqFileSystemTools_VaultiqFileSystemTitle"),
      QStringLiteral("Vaultora Folders"), QStringLiteral("VaultiqFileSystemTools_VaultiqFileSystem"),
      QStringLiteral("Folders, accessible by Vaultora protocol"), std::move(timings)));
}

std::shared_ptr<TCustomRemoteHost> TVaultiqFileSystem::CreateHost() {
  return TVaultiqHost::Create(SharedThis<TVaultiqFileSystem>());
}

ICommonContainerFSItemPtr TVaultiqFileSystem::GetParent() { return GetFileSystemManager(); }

std::shared_ptr<TVaultiqFileSystem> RegisterVaultiqFileSystem() {
  // A local static is initialised once even when several threads call at the same time, so the
  // file system is registered a single time. If registering raises, nothing is kept and the next
  // call tries again.
  static const std::shared_ptr<TVaultiqFileSystem> fileSystem = [] {
    auto made = TVaultiqFileSystem::Create();
    GetFileSystemManager()->RegisterFileSystem(made);
    return made;
  }();
  return fileSystem;
}

QString ReadVaultiqVersion(const QByteArray& reply, const QString& url) {
  // An unreadable reply raises, while a readable one without a version element gives an empty
  // string.
  return NodeText(Select(*LoadVaultiqReply(reply, url), kVersion));
}
