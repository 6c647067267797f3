/*
 * Presents FTP servers as hosts, folders and files whose operations run on pooled clients.
 * WithClient borrows a client for one piece of work; listings pass through ListFolder and MakeItem
 * into items, and lookups by path walk down the item caches before they ask the server. Operations
 * that change the server come first and the cache refresh follows, so that the refresh sees the
 * new state. Several methods turn a refusal, a reply of 500 or above, into false or null and let
 * other failures pass. The host also keeps a template client, guarded by Lock(), while its FTP
 * options are guarded by FFlagsSync.
 */
#include "common/remote/FTPFileSystemTools.h"

#include <cerrno>

#include "common/Format.h"
#include "common/LastError.h"
#include "common/LiteTools.h"
#include "common/TimeTools.h"
#include "common/WideTools.h"
#include "common/remote/FTPFSStream.h"

namespace {

// ReadOwnSettings and WriteOwnSettings share these keys; with a changed text, values saved under
// the old one would no longer be found.
const QString kUseSSL = QStringLiteral("UseSSL");
const QString kActiveFTP = QStringLiteral("ActiveFTP");
const QString kPinnedSha256 = QStringLiteral("TLSPinnedSHA256");

// The constant false lets a caller set the error and return in one expression, as RenameChildOver
// does with its "renamed || FailWith(ENOTSUP)".
bool FailWith(int error) {
  SetLastError(error);
  return false;
}

// Runs body with a client of host's pool; the failure that leaves body goes back with the client,
// which the pool keeps after a refusal only.
template <class Body>
auto WithClient(TFTPFSHost& host, Body&& body) {
  // The client is held for the whole of body, so commands that depend on the working directory
  // belong in one body. The plain auto return type drops references, so the result does not point
  // into the client.
  TFTPPooledClient client(host.GetClientPool());
  try {
    return body(client->Client());
  } catch (...) {
    client.Release(std::current_exception());
    throw;
  }
}

// A negative reply of the server: the request was understood and refused.
bool IsRefusal(const EFtpReplyError& e) { return e.ErrorCode() >= 500; }
// The same refusal as a stream raises it.
bool IsRefusal(const ECustomRemoteException& e) { return e.ErrorCode() == EREMOTEIO; }

// A refusal while connecting (the greeting, the login, the protection) says nothing about any
// path: it raises as a failed connection, never as a missing item.
void ConnectClient(TIdFTPAsync& client) {
  try {
    client.Connect();
  } catch (const EFtpReplyError& e) {
    // EACCES differs from the EREMOTEIO that IsRefusal looks for, so OpenStream and CreateFile
    // pass a failed login on instead of answering null.
    throw ECustomRemoteException(e.Message(), EACCES);
  }
}

// Servers end a control connection after minutes of silence (vsftpd 5, ProFTPD 15, pure-ftpd 15
// by default); a client quiet for less than a minute is used as it is, an older one is asked with
// NOOP first and connected again when the server is gone.
constexpr int64_t kQuietWithoutNoopMs = 60000;

// Brings a client into a connected state, both for the pool and for the host's template. At 59999
// ms of silence it is used unasked, at 60000 ms NOOP goes first; a lost connection and a negative
// reply to NOOP both fall through to a new connect.
void ReadyClient(TIdFTPAsync& client) {
  if (client.Connected()) {
    if (client.QuietMs() < kQuietWithoutNoopMs) return;
    try {
      client.Noop();
      return;
    } catch (const ENetError&) {
    } catch (const EFtpReplyError&) {
    }
  }
  ConnectClient(client);
}

// Whether a client connected with settings a serves as one made with b.
bool SameLogin(const TFtpClientSettings& a, const TFtpClientSettings& b) {
  return a.Host == b.Host && a.Port == b.Port && a.UserName == b.UserName && a.Password == b.Password &&
         a.UseTLS == b.UseTLS && a.PinnedSha256 == b.PinnedSha256 && a.Passive == b.Passive &&
         a.ForeignNames == b.ForeignNames;
}

QString FTPPathOf(const ICommonFSItemPtr& item) {
  const auto ftpItem = Supports<IFTPFSItem>(item);
  // A null item ends here too, with an empty name in the message, so callers may pass the result
  // of GetParent() unchecked.
  if (!ftpItem)
    throw ECustomRemoteException(Format(QStringLiteral("%s is no FTP folder"), {item ? item->GetFullName() : QString()}));
  return ftpItem->GetFTPPath();
}

// The cache of an FTP folder's or host's children; null for other items.
std::shared_ptr<TFTPItemCache> ChildCache(const ICommonFSItemPtr& item) {
  // The pointer leads to the folder's own cache but shares ownership of the folder, so the cache
  // cannot vanish while a caller works with it.
  if (const auto folder = std::dynamic_pointer_cast<TFTPFSFolder>(item))
    return std::shared_ptr<TFTPItemCache>(folder, &folder->ItemCache());
  if (const auto host = std::dynamic_pointer_cast<TFTPFSHost>(item)) return host->ItemCache();
  return nullptr;
}

// The parent's cached listing learns of a change to its child name (when the parent is at hand).
void RefreshInParent(const ICommonContainerFSItemPtr& parent, const QString& name) {
  if (IsReplacementName(name)) return;
  if (const auto cache = ChildCache(parent)) cache->UpdateItemInCache(name);
}

// Sets the new flags (the bits of set, without those of clear) and tells the server, whatever it
// answers.
int SendFlags(TFTPFSHost& host, const QString& path, std::atomic<uint32_t>& flags, uint32_t set, uint32_t clear) {
  // A bit in both masks ends up cleared. With flags 0x21, set 0x02 and clear 0x01 the value is
  // 0x22, which goes out in decimal as 34.
  const uint32_t value = (flags.load() | set) & ~clear;
  flags = value;
  WithClient(host, [&](TIdFTPAsync& client) {
    client.SendCommand(QStringLiteral("MFF Win32.ea=") + QString::number(value) + QLatin1Char(' ') + path);
  });
  return 0;
}

// MKD of the child path of cache's container; a refusal answers false (EACCES) unless a folder of
// that name is there already, which is what the caller wants.
bool MakeChildFolder(TFTPFSHost& host, TFTPItemCache& cache, const QString& path, const QString& shortName) {
  bool made = true;
  WithClient(host, [&](TIdFTPAsync& client) {
    try {
      client.MakeDir(path);
    } catch (const EFtpReplyError& e) {
      // Caught inside the body, so a refusal does not count as a failure of the client; other
      // replies leave through WithClient.
      if (!IsRefusal(e)) throw;
      made = false;
    }
  });
  // Refreshed after a refusal as well, because the test below needs to know what stands under that
  // name on the server now.
  cache.UpdateItemInCache(shortName);
  if (!made && !Supports<ICommonContainerFSItem>(cache.FindItemInCacheByShortName(shortName))) return FailWith(EACCES);
  return true;
}

// Changes into the parent folder and renames the item's path to newName there.
void RenameInParent(TFTPFSHost& host, const ICommonContainerFSItemPtr& parent, const QString& path,
                    const QString& newName) {
  const QString parentPath = FTPPathOf(parent);
  // Both commands need the same connection: newName is a bare name, which the server resolves
  // against the working directory set just before.
  WithClient(host, [&](TIdFTPAsync& client) {
    client.ChangeDir(parentPath);
    client.Rename(path, newName);
  });
}

// LIST shows a link without what it points at, where MLSD gives the target's type: a link the
// server lets us enter is a folder. Leaves the client in directory.
void ResolveLinkedFolders(TIdFTPAsync& client, const QString& directory, std::vector<TFtpListItem>& entries) {
  for (TFtpListItem& entry : entries) {
    if (entry.Type != TFtpItemType::SymLink) continue;
    try {
      // For the link "docs" in "/pub" this tries to enter "/pub/docs". A refusal leaves the entry
      // a SymLink, which MakeItem shows as a file.
      client.ChangeDir(IncludeTrailingSeparator(directory) + entry.Name);
    } catch (const EFtpReplyError& e) {
      if (!IsRefusal(e)) throw;
      continue;
    }
    entry.Type = TFtpItemType::SymLinkDir;
    // Goes back at once, so that the client ends in directory even when this was the last link.
    client.ChangeDir(directory);
  }
}

}  // namespace

// A time of 0 stands for an unknown one and stays 0; converting it would make it look like a real
// date. TFTPFSStream::Stat uses the same conversion, so both report the same time.
DateTime ListedTimeGMT(const TFtpListItem& entry) {
  return entry.ModifiedIsGMT || entry.Modified == 0 ? entry.Modified : LocalToGMT(entry.Modified);
}

// ---- Caches and pools ----

std::shared_ptr<TFTPItemCache> TFTPItemCacheList::CreateCache() {
  // The host takes both roles here, the connection's owner and the container whose children are
  // cached; a folder passes itself as the second.
  return std::make_shared<TFTPItemCache>(FHost.SharedThis<TFTPFSHost>(), FHost);
}

TFTPClientPool::TClientPtr TFTPClientPool::CreateClient() {
  // The client may arrive already connected, when TFTPFSHost::CreateClient gives up its template.
  return std::make_shared<TIIdFTPClient>(FHost.CreateClient());
}

void TFTPClientPool::PrepareClient(const TClientPtr& client) { ReadyClient(client->Client()); }

// A reply, even a negative one, shows that the control connection still works, whereas after other
// failures its state is unknown. The pointer must not be null, since rethrowing a null
// exception_ptr is undefined.
bool TFTPClientPool::IsClientStillUsable(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EFtpReplyError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// ---- TFTPFSFileSystem ----

std::shared_ptr<TFTPFSFileSystem> TFTPFSFileSystem::Create(TRemoteTimings timings) {
  return std::shared_ptr<TFTPFSFileSystem>(new TFTPFSFileSystem(
      QStringLiteral("FTPFolders"), QStringLiteral("FTPFileSystemTools_FTPFSFileSystemTitle"),
      QStringLiteral("FTP Folders"), QStringLiteral("FTPFileSystemTools_FTPFSFileSystem"),
      QStringLiteral("Folders, accessible by FTP protocol"), std::move(timings)));
}

std::shared_ptr<TCustomRemoteHost> TFTPFSFileSystem::CreateHost() {
  return TFTPFSHost::Create(SharedThis<TFTPFSFileSystem>());
}

ICommonContainerFSItemPtr TFTPFSFileSystem::GetParent() { return GetFileSystemManager(); }

void RegisterFTPFileSystem() { GetFileSystemManager()->RegisterFileSystem(TFTPFSFileSystem::Create()); }

// ---- TFTPFSHost ----

TFTPFSHost::TFTPFSHost(const std::shared_ptr<TFTPFSFileSystem>& fileSystem)
    : TCustomRemoteHost(fileSystem), FClientPool(std::make_unique<TFTPClientPool>(*this)) {}

std::shared_ptr<TFTPFSHost> TFTPFSHost::Create(const std::shared_ptr<TFTPFSFileSystem>& fileSystem) {
  return std::shared_ptr<TFTPFSHost>(new TFTPFSHost(fileSystem));
}

// The pool was built with a reference to this host, so it is taken down here while the host's
// members still exist. The template goes last, under the lock that guards it elsewhere.
TFTPFSHost::~TFTPFSHost() {
  Disconnect();
  ResetCaches();
  FClientPool.reset();
  TWriteLockGuard guard(Lock());
  FFTPClient.reset();
}

QString TFTPFSHost::GetHostRelativePath(const QString& fullName) {
  const QString path = TCustomRemoteHost::GetHostRelativePath(fullName);
  // Paths have to be absolute because pooled clients keep the working directory of earlier work.
  // "pub/a.txt" becomes "/pub/a.txt" and an empty path becomes "/".
  return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

ICommonFSItemPtr TFTPFSHost::GetChildByShortName(const QString& shortName) {
  return ItemCache()->FindChildOrAskServer(shortName);
}

void TFTPFSHost::EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                                TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool) {
  ItemCache()->EnumerateItems(includeMasks, excludeMasks, masksForContainers, items, progress);
}

// Builds the item for one listed entry, or null for a type that is neither file, folder nor link;
// callers skip the null. A SymLink arriving here is one that was not found to lead to a folder. A
// size of -1 is passed on for EnsureDetails to fill in later.
ICommonFSItemPtr TFTPFSHost::MakeItem(const std::shared_ptr<TCustomRemoteContainer>& parent,
                                      const TFtpListItem& entry) {
  const uint32_t flags = entry.HasWin32Attributes ? entry.Win32Attributes : 0;
  const DateTime time = ListedTimeGMT(entry);
  const auto host = SharedThis<TFTPFSHost>();
  switch (entry.Type) {
    case TFtpItemType::File:
    case TFtpItemType::SymLink:
      return std::make_shared<TFTPFSFile>(parent, host, entry.Name, time, entry.Size, flags);
    case TFtpItemType::Directory:
    case TFtpItemType::SymLinkDir:
      return TFTPFSFolder::Create(parent, host, entry.Name, time, flags);
    default:
      return nullptr;
  }
}

void TFTPFSHost::ListFolder(const QString& path, const QString&, const ICommonContainerFSItemPtr& parent,
                            TUTF8NamedInterfaceList& result) {
  // Brings the different spellings to one form: "pub/docs/" and "/pub/docs" both give "/pub/docs",
  // and the root gives "/".
  const QString directory = QLatin1Char('/') + ExcludeLeadingSeparator(ExcludeTrailingSeparator(path));
  // The new items need a container as their parent: the one passed in, else the one found for the
  // path, else the host itself.
  auto container = std::dynamic_pointer_cast<TCustomRemoteContainer>(parent);
  if (!container && directory != QLatin1String("/"))
    container = std::dynamic_pointer_cast<TCustomRemoteContainer>(GetItemByPath(path));
  if (!container) container = SharedThis<TCustomRemoteContainer>();
  // A refusal to enter the directory leaves as an exception, so a forbidden folder is not mistaken
  // for an empty one.
  const std::vector<TFtpListItem> entries = WithClient(*this, [&](TIdFTPAsync& client) {
    client.ChangeDir(directory);
    std::vector<TFtpListItem> listed = client.DynListItems(QString());
    ResolveLinkedFolders(client, directory, listed);
    return listed;
  });
  result.SetCapacity(int(entries.size()));
  for (const TFtpListItem& entry : entries)
    if (ICommonFSItemPtr item = MakeItem(container, entry)) result.Add(entry.Name, item);
}

ICommonFSItemPtr TFTPFSHost::GetItemByPath(const QString& path) {
  QString trimmed = path;
  while (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
  // "/" and the empty path have nothing left after trimming and mean the host.
  if (trimmed.isEmpty()) return SharedThis<ICommonFSItem>();
  const qsizetype at = trimmed.lastIndexOf(QLatin1Char('/'));
  // "/pub/a.txt" splits into "/pub/" and "a.txt". Without a slash lastIndexOf gives -1, so the
  // directory is "/" and mid(0) keeps the whole text as the name.
  const QString directory = at >= 0 ? trimmed.left(at + 1) : QStringLiteral("/");
  const QString name = trimmed.mid(at + 1);
  if (!IsValidChildName(name)) return nullptr;
  // The parent object through the cached listings of the folders above.
  ICommonFSItemPtr parent = SharedThis<ICommonFSItem>();
  for (const QString& folderName : directory.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    const auto cache = ChildCache(parent);
    // Ends the walk when a folder above is missing or is really a file: the casts in ChildCache
    // give null for a null item as well.
    if (!cache) return nullptr;
    parent = cache->FindChildOrAskServer(folderName);
  }
  const auto container = std::dynamic_pointer_cast<TCustomRemoteContainer>(parent);
  if (!container) return nullptr;
  std::vector<TFtpListItem> entries;
  try {
    entries = WithClient(*this, [&](TIdFTPAsync& client) {
      // The item's own facts where the server gives them: a folder's listing for every item asked
      // would cost the square of its size.
      if (client.UsesMlst()) {
        std::vector<TFtpListItem> described = client.DynListItems(directory + name);
        // Asked again because the request itself may show that the server lacks MLST. Its answer
        // is then not used, and the directory's listing decides whether the item exists.
        if (client.UsesMlst()) return described;
      }
      client.ChangeDir(directory);
      std::vector<TFtpListItem> listed = client.DynListItems(QString());
      ResolveLinkedFolders(client, directory, listed);
      return listed;
    });
  } catch (const EFtpReplyError& e) {
    // A refusal means that there is no such item, hence null. Temporary replies and connection
    // failures pass on, so that they are not taken for a missing item.
    if (!IsRefusal(e)) throw;
    return nullptr;
  }
  for (const TFtpListItem& entry : entries)
    if (entry.Name == name)
      if (ICommonFSItemPtr item = MakeItem(container, entry)) return item;
  return nullptr;
}

bool TFTPFSHost::CreateFolder(const QString& shortName) {
  if (!IsValidChildName(shortName)) return FailWith(EINVAL);
  return MakeChildFolder(*this, *ItemCache(), QLatin1Char('/') + shortName, shortName);
}

TFtpClientSettings TFTPFSHost::ClientSettings() {
  TFtpClientSettings settings;
  settings.Host = GetHost();
  settings.Port = GetPort();
  settings.ConnectTimeoutMs = GetConnectTimeout();
  // Authentication by context without a context manager has no account to offer, so the stored
  // name and password stay unused and the login is anonymous.
  const bool anonymousContext =
      GetContextBasedAuthentication() && !GetFileSystemManager()->GetAuthenticationContextManager();
  settings.UserName = anonymousContext ? QString() : GetUsername();
  settings.Password = anonymousContext ? QString() : GetPassword();
  if (settings.UserName.isEmpty()) settings.UserName = QStringLiteral("anonymous");
  // One lock over the four fields, so that ReadOwnSettings cannot change them halfway through the
  // copy.
  std::lock_guard lock(FFlagsSync);
  settings.UseTLS = FUseSSL;
  settings.PinnedSha256 = FPinnedSha256;
  settings.Passive = !FActiveFTP;
  settings.ForeignNames = FForeignNames;
  return settings;
}

std::unique_ptr<TIdFTPAsync> TFTPFSHost::CreateClient() {
  TFtpClientSettings settings = ClientSettings();
  TWriteLockGuard guard(Lock());
  // The pool probes the template right before it asks for a client: the new client takes that
  // connection over, so a run that needs one client logs in once. The next probe connects a
  // fresh template.
  if (FFTPClient && FFTPClient->Connected() && SameLogin(FFTPClient->Settings(), settings)) {
    std::unique_ptr<TIdFTPAsync> client = std::move(FFTPClient);
    // Keeps FFTPClient from being null after the move, as EnsureConnected requires.
    FFTPClient = std::make_unique<TIdFTPAsync>(std::move(settings));
    return client;
  }
  return std::make_unique<TIdFTPAsync>(std::move(settings));
}

// Takes Lock() first and FFlagsSync second, inside ClientSettings. Code that needs both must keep
// this order.
void TFTPFSHost::ConfigureTemplate() {
  TWriteLockGuard guard(Lock());
  if (!FFTPClient) FFTPClient = std::make_unique<TIdFTPAsync>();
  FFTPClient->Settings() = ClientSettings();
}

void TFTPFSHost::EnsureConnected() {
  TWriteLockGuard guard(Lock());
  // ConfigureTemplate has to run before the first probe; LoadFromOptions sees to that.
  Check(FFTPClient != nullptr);
  // The lock stays held while connecting, so CreateClient waits and cannot move the template away
  // in the middle of a login.
  ReadyClient(*FFTPClient);
}

// Concerns the template only; clients already in the pool keep their connections.
void TFTPFSHost::Disconnect() {
  TWriteLockGuard guard(Lock());
  if (FFTPClient && FFTPClient->Connected()) FFTPClient->Disconnect();
}

void TFTPFSHost::ResetCaches() { FItemCaches.Empty(); }

void TFTPFSHost::LoadFromOptions(const ICommonOptionsPtr& options, const QString& sectionName) {
  TWriteLockGuard guard(Lock());
  // The base class loads first, because ConfigureTemplate copies the host's settings into the
  // template.
  TCustomRemoteHost::LoadFromOptions(options, sectionName);
  ConfigureTemplate();
}

void TFTPFSHost::ReadOwnSettings(ICommonOptions& options, const QString& sectionPath) {
  // A missing key counts as false, whatever GetAsBoolean would answer for it.
  const auto strictBoolean = [&](const QString& key) {
    return options.ValueExists(sectionPath + key) && options.GetAsBoolean(sectionPath + key);
  };
  const bool useSSL = strictBoolean(kUseSSL);
  const bool activeFTP = strictBoolean(kActiveFTP);
  const QString pinned = options.GetAsStringDef(sectionPath + kPinnedSha256, QString());
  // The options are read before the lock is taken, and the three values then change together.
  std::lock_guard lock(FFlagsSync);
  FUseSSL = useSSL;
  FActiveFTP = activeFTP;
  FPinnedSha256 = pinned;
}

void TFTPFSHost::WriteOwnSettings(ICommonOptions& options, const QString& sectionPath) {
  options.SetValue(sectionPath + kUseSSL, GetUseSSL());
  options.SetValue(sectionPath + kActiveFTP, GetActiveFTP());
  options.SetValue(sectionPath + kPinnedSha256, GetPinnedSha256());  // empty removes the key
}

void TFTPFSHost::AssignTo(TCustomRemoteHost& target) {
  TCustomRemoteHost::AssignTo(target);
  // A target of another kind receives the base settings only. Going through the setters makes the
  // target drop a template connection made with its old values, and the two hosts' FFlagsSync
  // locks are never held together.
  if (auto* ftp = dynamic_cast<TFTPFSHost*>(&target)) {
    ftp->SetUseSSL(GetUseSSL());
    ftp->SetActiveFTP(GetActiveFTP());
    ftp->SetPinnedSha256(GetPinnedSha256());
  }
}

bool TFTPFSHost::GetUseSSL() {
  std::lock_guard lock(FFlagsSync);
  return FUseSSL;
}

void TFTPFSHost::SetUseSSL(bool value) {
  {
    // The block frees FFlagsSync before Disconnect takes Lock(). ConfigureTemplate takes them the
    // other way round, so holding both here could make two threads wait for each other forever.
    std::lock_guard lock(FFlagsSync);
    FUseSSL = value;
  }
  Disconnect();
}

bool TFTPFSHost::GetActiveFTP() {
  std::lock_guard lock(FFlagsSync);
  return FActiveFTP;
}

void TFTPFSHost::SetActiveFTP(bool value) {
  {
    std::lock_guard lock(FFlagsSync);
    FActiveFTP = value;
  }
  // Held across both steps, so that no other thread connects the template between them with the
  // old mode. Disconnect takes the lock again, so it has to be one that its holder may enter
  // twice.
  TWriteLockGuard guard(Lock());
  Disconnect();
  if (FFTPClient) FFTPClient->Settings().Passive = !value;
}

QString TFTPFSHost::GetPinnedSha256() {
  std::lock_guard lock(FFlagsSync);
  return FPinnedSha256;
}

void TFTPFSHost::SetPinnedSha256(const QString& value) {
  {
    // Released before Disconnect for the same reason as in SetUseSSL.
    std::lock_guard lock(FFlagsSync);
    FPinnedSha256 = value;
  }
  Disconnect();
}

// ---- TFTPFSFolder ----

TFTPFSFolder::TFTPFSFolder(const std::shared_ptr<TCustomRemoteContainer>& parentFolder,
                           const std::shared_ptr<TFTPFSHost>& host, const QString& shortName, DateTime updateGMT,
                           uint32_t flags)
    : TCustomRemoteFolder(parentFolder, host, shortName, updateGMT), FFlags(flags) {
  // FTP listings carry a single time, which stands in for creation and access as well.
  FTimes.Set(updateGMT, updateGMT, updateGMT);
}

std::shared_ptr<TFTPFSFolder> TFTPFSFolder::Create(const std::shared_ptr<TCustomRemoteContainer>& parentFolder,
                                                   const std::shared_ptr<TFTPFSHost>& host, const QString& shortName,
                                                   DateTime updateGMT, uint32_t flags) {
  std::shared_ptr<TFTPFSFolder> folder(new TFTPFSFolder(parentFolder, host, shortName, updateGMT, flags));
  // Made in a second step because the cache refers to the finished folder. Should this throw, the
  // destructor meets a null FItemCache, hence its test.
  folder->FItemCache = std::make_unique<TFTPItemCache>(host, *folder);
  return folder;
}

TFTPFSFolder::~TFTPFSFolder() {
  if (FItemCache) FItemCache->EmptyListCache();
}

// The unchecked cast holds because the constructor accepts no host but a TFTPFSHost.
std::shared_ptr<TFTPFSHost> TFTPFSFolder::GetHost() { return std::static_pointer_cast<TFTPFSHost>(Host()); }

// Worked out from the full name on each call, so it follows a Rename without a stored copy to
// update.
QString TFTPFSFolder::GetFTPPath() { return Host()->GetHostRelativePath(GetFullName()); }

QString TFTPFSFolder::ChildPath(const QString& shortName) { return GetFileSystem()->JoinPath(GetFTPPath(), shortName); }

ICommonFSItemPtr TFTPFSFolder::GetChildByShortName(const QString& shortName) {
  return FItemCache->FindChildOrAskServer(shortName);
}

void TFTPFSFolder::EnumerateItems(const QString& includeMasks, const QString& excludeMasks, bool masksForContainers,
                                  TUTF8NamedInterfaceList& items, ICommonFSEnumerateItemsProgress* progress, bool) {
  FItemCache->EnumerateItems(includeMasks, excludeMasks, masksForContainers, items, progress);
}

void TFTPFSFolder::GetGMTTimes(DateTime& creation, DateTime& lastAccess, DateTime& update) {
  const QString path = GetFTPPath();
  // Asks the server on each call, where TFTPFSFile answers from the details it keeps.
  creation = lastAccess = update =
      WithClient(*GetHost(), [&](TIdFTPAsync& client) { return client.ModifiedTimeGMT(path); });
}

uint32_t TFTPFSFolder::GetFlags() { return FFlags.load(); }

bool TFTPFSFolder::Delete() {
  const QString path = GetFTPPath();
  bool removed = true;
  WithClient(*GetHost(), [&](TIdFTPAsync& client) {
    try {
      client.RemoveDir(path);
    } catch (const EFtpReplyError& e) {
      if (!IsRefusal(e)) throw;
      removed = false;
    }
  });
  // The cached children go in either case: after a refusal, typically for a folder that is not
  // empty, the next listing shows what is really there.
  FItemCache->EmptyListCache();
  if (!removed) return FailWith(EACCES);
  FDeleted.SetValue(true);
  RefreshInParent(GetParent(), GetShortName());
  return true;
}

bool TFTPFSFolder::Rename(const QString& newShortName) {
  if (!IsValidChildName(newShortName)) return FailWith(EINVAL);
  const ICommonContainerFSItemPtr parent = GetParent();
  const QString oldName = GetShortName();
  // A refusal raises here, before any name or cache has changed.
  RenameInParent(*GetHost(), parent, GetFTPPath(), newShortName);
  // The cached children were found under the old path, so they are dropped before the folder takes
  // its new name.
  FItemCache->EmptyListCache();
  if (parent) SetNames(newShortName, GetFileSystem()->JoinPath(parent->GetFullName(), newShortName));
  // Two refreshes: the first lets the old name disappear from the parent's listing, the second
  // brings in the new one.
  RefreshInParent(parent, oldName);
  RefreshInParent(parent, newShortName);
  return true;
}

int TFTPFSFolder::ModifyFlags(uint32_t set, uint32_t clear) {
  return SendFlags(*GetHost(), GetFTPPath(), FFlags, set, clear);
}

bool TFTPFSFolder::CreateFolder(const QString& shortName) {
  if (!IsValidChildName(shortName)) return FailWith(EINVAL);
  return MakeChildFolder(*GetHost(), *FItemCache, ChildPath(shortName), shortName);
}

IStreamPtr TFTPFSFolder::CreateFile(const QString& shortName) {
  CheckValidChildName(shortName);
  std::shared_ptr<TFTPFSStream> stream;
  try {
    stream = std::make_shared<TFTPFSStream>(GetHost(), ChildPath(shortName));
    // Truncate only marks the empty file as due, and Commit uploads it, so a refusal shows here
    // and gives null. The stream stays at position 0, and its first write replaces the empty file.
    stream->Truncate();
    // The file is there from now on, empty, as on every file system.
    stream->Commit(STGC_DEFAULT);
  } catch (const ECustomRemoteException& e) {
    if (!IsRefusal(e)) throw;
    return nullptr;
  }
  FItemCache->UpdateItemInCache(shortName);
  return GetFileSystemManager()->BuildStreamFilterChain(stream, GetFileSystem()->JoinPath(GetFullName(), shortName));
}

bool TFTPFSFolder::SetChildUpdateDateTimeGMT(const QString& shortName, DateTime dateTime) {
  const QString path = ChildPath(shortName);
  try {
    WithClient(*GetHost(), [&](TIdFTPAsync& client) { client.SetModifiedTimeGMT(path, dateTime); });
  } catch (const EFtpReplyError& e) {
    // Most servers set times of files only; a folder keeps the time the server gives it.
    if (!IsRefusal(e) || !Supports<ICommonContainerFSItem>(FItemCache->FindChildOrAskServer(shortName))) throw;
    return true;
  }
  // Reached only when the server took the time; the folder case above changed nothing that would
  // need a refresh.
  if (!IsReplacementName(shortName)) FItemCache->UpdateItemInCache(shortName);
  return true;
}

IStreamPtr TFTPFSFolder::OpenNewFileStream(const QString& shortName) {
  auto stream = std::make_shared<TFTPFSStream>(GetHost(), ChildPath(shortName));
  // Unlike CreateFile this stores nothing yet and updates no cache: the file appears with the
  // first upload or at the stream's end, and RefreshChild makes it known.
  stream->Truncate();
  return stream;
}

bool TFTPFSFolder::RenameChildOver(const QString& from, const QString& to) {
  const QString folderPath = GetFTPPath();
  bool renamed = true;
  WithClient(*GetHost(), [&](TIdFTPAsync& client) {
    try {
      client.ChangeDir(folderPath);
      // The source is a full path and the target a bare name, resolved in the folder entered just
      // before on the same connection.
      client.Rename(ChildPath(from), to);
    } catch (const EFtpReplyError& e) {
      if (!IsRefusal(e)) throw;
      renamed = false;
    }
  });
  // Servers differ in whether a rename may replace an existing file, so a refusal is reported as
  // ENOTSUP and not as missing access.
  return renamed || FailWith(ENOTSUP);
}

void TFTPFSFolder::RefreshChild(const QString& shortName) { FItemCache->UpdateItemInCache(shortName); }

// ---- TFTPFSFile ----

TFTPFSFile::TFTPFSFile(const std::shared_ptr<TCustomRemoteContainer>& parent, const std::shared_ptr<TFTPFSHost>& host,
                       const QString& shortName, DateTime updateGMT, int64_t size, uint32_t flags)
    : TCustomRemoteFile(parent, host, shortName, size, updateGMT), FFlags(flags) {
  FTimes.Set(updateGMT, updateGMT, updateGMT);
}

std::shared_ptr<TFTPFSHost> TFTPFSFile::GetHost() { return std::static_pointer_cast<TFTPFSHost>(Host()); }

QString TFTPFSFile::GetFTPPath() { return Host()->GetHostRelativePath(FFullName); }

// Fills in size, time and flags from the parent's listing when the size is still -1. While the
// server gives no size or no date, this raises, and the next call lists the parent again.
void TFTPFSFile::EnsureDetails() {
  if (FSize.load() != -1) return;
  const QString parentPath = FTPPathOf(GetParent());
  const std::vector<TFtpListItem> entries = WithClient(*GetHost(), [&](TIdFTPAsync& client) {
    client.ChangeDir(parentPath);
    return client.DynListItems(QString());
  });
  const QString name = GetShortName();
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const TFtpListItem& entry) { return entry.Name == name; });
  if (found == entries.end()) throw Exception(Format(QStringLiteral("Item name %s not found"), {name}));
  Check(found->Size >= 0, QStringLiteral("File size is not available"));
  Check(found->Modified != 0, QStringLiteral("Modified date is not available"));
  const DateTime time = ListedTimeGMT(*found);
  FTimes.Set(time, time, time);
  FFlags = found->HasWin32Attributes ? found->Win32Attributes : 0;
  // Stored last, because a size other than -1 tells other threads that the details are complete;
  // set earlier, it would let them read old times or flags.
  FSize = found->Size;
}

int64_t TFTPFSFile::GetSize() {
  EnsureDetails();
  return FSize.load();
}

void TFTPFSFile::GetGMTTimes(DateTime& creation, DateTime& lastAccess, DateTime& update) {
  EnsureDetails();
  FTimes.Get(creation, lastAccess, update);
}

uint32_t TFTPFSFile::GetFlags() {
  EnsureDetails();
  return FFlags.load();
}

bool TFTPFSFile::Delete() {
  const QString path = GetFTPPath();
  // A refusal leaves as an exception here, where TFTPFSFolder::Delete answers false, so the lines
  // below run only after the server has deleted the file.
  WithClient(*GetHost(), [&](TIdFTPAsync& client) { client.Delete(path); });
  FDeleted.SetValue(true);
  RefreshInParent(GetParent(), GetShortName());
  return true;
}

bool TFTPFSFile::Rename(const QString& newShortName) {
  if (!IsValidChildName(newShortName)) return FailWith(EINVAL);
  const ICommonContainerFSItemPtr parent = GetParent();
  const QString oldName = GetShortName();
  RenameInParent(*GetHost(), parent, GetFTPPath(), newShortName);
  SetShortName(newShortName);
  RefreshInParent(parent, oldName);
  RefreshInParent(parent, newShortName);
  return true;
}

int TFTPFSFile::ModifyFlags(uint32_t set, uint32_t clear) {
  // The new bits are merged into the known flags, so those have to be loaded first; a later load
  // would also overwrite the change.
  EnsureDetails();
  return SendFlags(*GetHost(), GetFTPPath(), FFlags, set, clear);
}

IStreamPtr TFTPFSFile::OpenStream(bool write) {
  std::shared_ptr<TFTPFSStream> stream;
  try {
    stream = std::make_shared<TFTPFSStream>(GetHost(), GetFTPPath());
    // For reading, a file whose date the server refuses gives null here. For writing, Open sends
    // nothing about the file yet, so a refusal to store it comes with a later write or commit.
    stream->Open(write);
  } catch (const ECustomRemoteException& e) {
    if (!IsRefusal(e)) throw;
    return nullptr;
  }
  return GetFileSystemManager()->BuildStreamFilterChain(stream, FFullName);
}
