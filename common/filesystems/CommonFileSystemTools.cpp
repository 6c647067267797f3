/*
 * Keeps the process's list of file systems and routes a name or an item to the one that claims it.
 * GetFileSystemManager creates the manager on first use, and FinalizeFileSystemManager disposes it
 * and closes access for good. The list and the helper managers are copied out under a mutex and
 * used after it is released, because the objects called may call back. Around the manager stand
 * helpers for file systems: checks of names and masks, path joining, four standard folder columns,
 * and names for replacement files that reveal whether their writer still runs.
 */
#include "common/filesystems/CommonFileSystemTools.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <cerrno>

#include "common/ApplicationInstanceTools.h"
#include "common/DirTreeTools.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/OptionsTools.h"
#include "common/TextCompare.h"
#include "common/TimeTools.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"
#include "common/WinTools.h"
#include "common/filesystems/VirtualFileSystemFilterManager.h"

namespace {

const QString kManagerName = QStringLiteral("Available file systems");
// The cache key when no user is known; no login can have this text.
const QString kNoLoginCacheKey = QStringLiteral("./.CC4BE7A5EA514EB88420F4AB1D226AE4.\\.");

// Throws instead of returning null, so the column methods below can use the result without a
// check.
std::shared_ptr<ICommonFileSystem> AsFileSystem(const ICommonFSItemPtr& item) {
  auto fileSystem = Supports<ICommonFileSystem>(item);
  if (!fileSystem) throw EInvalidCast(QStringLiteral("Interface not supported: the item is no file system"));
  return fileSystem;
}

// Registers the folder of the file systems' per-user settings with the application instance:
// Bexmoor/Vaultora/ in the user's settings folder, and CustomInstances/<name>/ below that for a
// named instance.
void RegisterSettingsFolder() {
  // The registered path still ends in "%s" and nothing is filled in here. An unnamed instance
  // registers it directly below the settings folder, a named one below CustomInstances/.
  TApplicationInstance& instance = ApplicationInstance();
  const QString instancePart = instance.InstanceName().isEmpty() ? QString() : QStringLiteral("CustomInstances/");
  instance.RegisterFolder(kVaultoraUserSettingsKey, instance.UserSettingsPath() + QStringLiteral("Bexmoor/Vaultora/") +
                                                        instancePart + QStringLiteral("%s"));
}

// The process-wide manager and whether it has been finalized.
std::mutex gManagerSync;
// Both this pointer and the flag below are read and written under gManagerSync. Once the flag is
// set, nothing clears it.
IFileSystemManagerPtr gManager;
bool gManagerFinalized = false;

}  // namespace

const QString kVaultoraUserSettingsKey = QStringLiteral("VaultoraUserSettings");

// ---- Shared helpers ----

bool IsValidChildName(const QString& shortName) {
  // Names are joined into full paths, so a separator or ".." would let a child name reach outside
  // its folder. The backslash is refused too, although paths here are joined with "/".
  return !shortName.isEmpty() && shortName != QLatin1String(".") && shortName != QLatin1String("..") &&
         !shortName.contains(QLatin1Char('/')) && !shortName.contains(QLatin1Char('\\'));
}

void CheckValidChildName(const QString& shortName) {
  if (!IsValidChildName(shortName)) throw Exception(Format(QStringLiteral("Invalid name: %s"), {shortName}));
}

// An empty text means that the item offers no identity, so two empty results do not show that two
// items are the same folder.
QString FolderIdentityOf(const ICommonFSItemPtr& item) {
  const auto folder = Supports<ICommonFolderIdentity>(item);
  return folder ? folder->GetFolderIdentity() : QString();
}

void CheckFlushFileSystem(ICommonFolderFSItem& folder) {
  // Clears what an earlier call left behind, so that an error found after the flush belongs to the
  // flush.
  SetLastError(0);
  if (folder.FlushFileSystem()) return;
  // Taken before the message is built, since translating and asking for the name may change the
  // last error. A failure that set no error is reported as EIO instead of success.
  const int error = GetLastError() != 0 ? GetLastError() : EIO;
  throw EOSError(Format(TranslateString(QStringLiteral("CommonFileSystemTools_CantFlushFileSystem"),
                                        QStringLiteral("Cannot flush the file system of %s to its storage: %s")),
                        {folder.GetFullName(), GetOSErrorText(error)}),
                 error);
}

// Exclusion wins over inclusion, and an empty include mask takes everything. For "readme" with
// include "*.txt" the tested name is "readme.", which does not match, so the file is left out.
bool PassesEnumerateMasks(const QString& shortName, bool isContainer, const QString& includeMasks,
                          const QString& excludeMasks, bool masksForContainers) {
  // Folders stay visible under a file mask unless the caller asks for masks on containers too.
  if (isContainer && !masksForContainers) return true;
  // "*.*" and "*" take every name but the empty one (a dot is added to a name without one):
  // listings mostly ask with one of them, and matching a name costs more than reading its entry.
  const bool includesAll = !shortName.isEmpty() && (includeMasks == u"*.*" || includeMasks == u"*");
  if (includesAll && excludeMasks.isEmpty()) return true;
  const QString name = AppendDotIfNoExtension(shortName);
  if (!includeMasks.isEmpty() && !includesAll && !MatchesMaskList(name, includeMasks)) return false;
  return excludeMasks.isEmpty() || !MatchesMaskList(name, excludeMasks);
}

// Removes a single slash at most: "a/" gives "a", "a//" gives "a/", and "/" gives an empty text.
QString TSlashPathFileSystem::ExcludeSeparator(const QString& source) {
  return source.endsWith(QLatin1Char('/')) ? source.chopped(1) : source;
}

QString TSlashPathFileSystem::AddSeparator(const QString& source) { return IncludeTrailingChar(source, QLatin1Char('/')); }

QString TSlashPathFileSystem::JoinSlashPath(const QString& path1, const QString& path2) {
  // One allocation and two copies: every item's full name is made here, many times in a scan,
  // and appending to a reserved string cost several times that.
  const bool slash = !path1.isEmpty() && !path1.endsWith(QLatin1Char('/'));
  // The size must equal exactly what is copied below, because the characters start out
  // uninitialized. "a" and "b" give 1 + 1 + 1 = 3 for "a/b"; "a/" and "b" also give "a/b", and an
  // empty first part adds no slash. path2 is taken as it is.
  QString result(path1.size() + (slash ? 1 : 0) + path2.size(), Qt::Uninitialized);
  QChar* out = std::copy(path1.cbegin(), path1.cend(), result.data());
  if (slash) *out++ = QLatin1Char('/');
  std::copy(path2.cbegin(), path2.cend(), out);
  return result;
}

// Replacement names read: this prefix, 12 hex digits for the machine, "-", the writer's process
// id, "-", 16 random hex digits. NewReplacementName writes the form and ParseReplacementName reads
// it, so both must change together.
const QString kReplacementPrefix = QStringLiteral(".~orv-replacing-");

namespace {

constexpr int kReplacementMachineDigits = 12;
constexpr int kReplacementRandomDigits = 16;

// A file that cannot be opened counts as empty, which makes the caller try its next source.
QByteArray FirstLineOf(const char* path) {
  QFile file(QString::fromLatin1(path));
  return file.open(QIODevice::ReadOnly) ? file.readLine(256).trimmed() : QByteArray();
}

QString MakeReplacementMachine() {
  // The boot id stands in where no machine id was set up: its leftovers are found until a reboot.
  QByteArray identity = FirstLineOf("/etc/machine-id");
  if (identity.isEmpty()) identity = FirstLineOf("/var/lib/dbus/machine-id");
  if (identity.isEmpty()) identity = FirstLineOf("/proc/sys/kernel/random/boot_id");
  // Without either, no other process is taken for this one's machine: nothing is ever stale.
  if (identity.isEmpty()) identity = QByteArray::number(QRandomGenerator::global()->generate64());
  // A process id has meaning only within its pid namespace. Containers may share a machine id, so
  // the namespace becomes part of the identity.
  char pidNamespace[64] = {};
  const ssize_t length = readlink("/proc/self/ns/pid", pidNamespace, sizeof pidNamespace - 1);
  // readlink does not terminate its result, so the length is passed on explicitly; a failure, -1,
  // becomes 0 and adds an empty text.
  identity += '\n' + QByteArray(pidNamespace, int(std::max<ssize_t>(length, 0)));
  // Hashing gives a fixed length and an alphabet without dashes, which the parser relies on, and
  // keeps the machine id itself out of file names.
  return QString::fromLatin1(
      QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(kReplacementMachineDigits));
}

// Accepts ASCII digits only, unlike QChar::isDigit, which also takes digits of other scripts.
bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool IsLowerHexDigit(QChar c) { return IsDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')); }
bool AllLowerHex(QStringView text, qsizetype digits) {
  return text.size() == digits && std::all_of(text.begin(), text.end(), IsLowerHexDigit);
}

}  // namespace

// Strict on purpose of the form: it accepts just what NewReplacementName can write. After the
// prefix, "0123456789ab-4711-00000000deadbeef" has its dashes at 12 and 17, which gives machine
// "0123456789ab" and process id 4711.
std::optional<TReplacementWriter> ParseReplacementName(const QString& name) {
  if (!name.startsWith(kReplacementPrefix)) return std::nullopt;
  const QStringView rest = QStringView(name).mid(kReplacementPrefix.size());
  const qsizetype firstDash = rest.indexOf(QLatin1Char('-'));
  const qsizetype lastDash = rest.lastIndexOf(QLatin1Char('-'));
  // The second test refuses an empty process id, so pidText.front() below has a character to read.
  if (firstDash != kReplacementMachineDigits || lastDash <= firstDash + 1) return std::nullopt;
  const QStringView machine = rest.left(firstDash);
  const QStringView pidText = rest.mid(firstDash + 1, lastDash - firstDash - 1);
  // Upper-case hex is refused, and a third dash lands in pidText and fails its digit test. The ban
  // on a leading 0 also keeps out process id 0, which kill in IsStaleReplacementName would take as
  // the caller's whole process group.
  if (!AllLowerHex(machine, kReplacementMachineDigits) || !AllLowerHex(rest.mid(lastDash + 1), kReplacementRandomDigits) ||
      pidText.front() == QLatin1Char('0') || !std::all_of(pidText.begin(), pidText.end(), IsDigit))
    return std::nullopt;
  bool ok = false;
  const int pid = pidText.toInt(&ok);
  // toInt fails for numbers beyond the int range, such as 2147483648.
  if (!ok) return std::nullopt;
  return TReplacementWriter{machine.toString(), pid};
}

bool IsReplacementName(const QString& name) { return ParseReplacementName(name).has_value(); }

const QString& ThisReplacementMachine() {
  // Computed once, with initialization that is safe across threads. The value has to stay the same
  // for the life of the process, above all where it came from the random fallback, or the process
  // would not recognise its own names.
  static const QString machine = MakeReplacementMachine();
  return machine;
}

namespace {

// 0 means not asked yet, or forgotten after a fork.
std::atomic<pid_t> gReplacementPid{0};

// This process's id, asked once (a system call a new file saved), and again in a forked child.
pid_t ReplacementPid() {
  // The handler runs in the child only. Without it a forked child would write its parent's id into
  // names, and they could look stale once the parent ended.
  static const bool forgottenOnFork = pthread_atfork(nullptr, nullptr, [] { gReplacementPid.store(0); }) == 0;
  pid_t pid = gReplacementPid.load(std::memory_order_relaxed);
  // If the handler could not be registered the stored id cannot be relied on, so getpid is called
  // each time. Threads racing here store the same value, which is why relaxed access is enough.
  if (pid == 0 || !forgottenOnFork) {
    pid = getpid();
    gReplacementPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace

// Only makes a name; nothing is created or looked up on disk. The random number is padded with
// zeros to 16 digits, because the parser checks the exact length.
QString NewReplacementName() {
  return kReplacementPrefix + ThisReplacementMachine() + QLatin1Char('-') + QString::number(ReplacementPid()) +
         QLatin1Char('-') +
         QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), kReplacementRandomDigits, 16, QLatin1Char('0'));
}

bool IsStaleReplacementName(const QString& name) {
  const std::optional<TReplacementWriter> writer = ParseReplacementName(name);
  // Signal 0 sends nothing and only tests whether the process exists. ESRCH alone counts as gone:
  // EPERM means that it runs under another user. The machine is compared first, since a process id
  // from elsewhere says nothing here. When an id has been reused by a new process, the name is not
  // stale and the file is kept.
  return writer && writer->Machine == ThisReplacementMachine() && kill(pid_t(writer->Pid), 0) != 0 && errno == ESRCH;
}

// ---- TColumnDetails ----

TColumnDetails::TColumnDetails(QString title, int size, int align)
    : FAlign(align), FTitle(std::move(title)), FSize(size) {}

std::shared_ptr<IColumnDetails> TColumnDetails::Create(const QString& title, int size, int align) {
  return std::shared_ptr<TColumnDetails>(new TColumnDetails(title, size, align));
}

QString TColumnDetails::GetTitle() { return FTitle; }
int TColumnDetails::GetSize() { return FSize; }
int TColumnDetails::GetAlign() { return FAlign; }

// ---- Folder columns ----

namespace {

// The extension of a name, dot included; empty when it has none.
QString ExtensionOf(const QString& name) {
  // Takes the last dot: "a.tar.gz" gives ".gz", and ".profile" is all extension.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot);
}

}  // namespace

// Indexes 0 to 3 stand for title, modification time, type and size, and must agree with
// FolderColumnValue and CompareFolderColumnItems. unitName is the front part of the translation
// key, so each calling unit can have its own translations of the same columns.
std::shared_ptr<IColumnDetails> FolderColumnDetails(const QString& unitName, int index) {
  const auto column = [&](const char* key, const char* title, int size, int align) {
    return TColumnDetails::Create(TranslateString(unitName + QLatin1String(key), QLatin1String(title)), size, align);
  };
  switch (index) {
    case 0: return column("_TitleColumn", "Title", 200, 0);
    case 1: return column("_UpdateTimeColumn", "Modified", 130, 0);
    case 2: return column("_TypeColumn", "Type", 60, 0);
    case 3: return column("_SizeColumn", "Size", 120, 2);
  }
  throw ECheckError(QStringLiteral("Bad Column Index"));
}

QString FolderColumnValue(int index, const ICommonFSItemPtr& item) {
  switch (index) {
    case 0: return item->GetShortTitle();
    case 1:
      // An item that lacks the interface for a column shows an empty cell instead of failing.
      if (auto element = Supports<ICommonFSElement>(item))
        return FormatDefaultDateTime(element->GetUpdateDateTimeLocal());
      return QString();
    case 2: return ExtensionOf(item->GetShortName());
    case 3:
      if (auto file = Supports<ICommonFileFSItem>(item)) return QString::number(file->GetSize());
      return QString();
  }
  throw ECheckError(QStringLiteral("Unknown Column Index"));
}

int CompareFolderColumnItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) {
  switch (index) {
    case 0: return CompareValues(item1->GetShortTitle(), item2->GetShortTitle());
    case 1: {
      auto element1 = Supports<ICommonFSElement>(item1);
      auto element2 = Supports<ICommonFSElement>(item2);
      // When one item has no time, only the presence of a time is compared, so items without one
      // are grouped together instead of mixing with the dated ones. The size column does the same.
      if (!element1 || !element2) return CompareValues(element1 != nullptr, element2 != nullptr);
      // Sorting uses GMT although the column shows local time: local time repeats an hour when
      // clocks go back, and the order would then be wrong.
      return CompareValues(element1->GetUpdateDateTimeGMT(), element2->GetUpdateDateTimeGMT());
    }
    case 2: return CompareValues(ExtensionOf(item1->GetShortName()), ExtensionOf(item2->GetShortName()));
    case 3: {
      auto file1 = Supports<ICommonFileFSItem>(item1);
      auto file2 = Supports<ICommonFileFSItem>(item2);
      if (!file1 || !file2) return CompareValues(file1 != nullptr, file2 != nullptr);
      // Compares numbers, not the displayed text, in which "10" would come before "9".
      return CompareValues(file1->GetSize(), file2->GetSize());
    }
  }
  throw ECheckError(QStringLiteral("Unknown Column Index"));
}

// ---- Manager access ----

IFileSystemManagerPtr GetFileSystemManager() {
  // The lock is held while the manager is constructed and is not recursive, so the constructor
  // must not call GetFileSystemManager.
  std::lock_guard lock(gManagerSync);
  if (gManagerFinalized) throw Exception(QStringLiteral("File System Manager is finalized"));
  if (!gManager) gManager = TInprocessFileSystemManager::Create();
  return gManager;
}

void FinalizeFileSystemManager() {
  // Declared before the last lock, so it is destroyed after that lock is released; if it holds the
  // last reference, the manager's destructor runs outside gManagerSync.
  IFileSystemManagerPtr manager;
  {
    std::lock_guard lock(gManagerSync);
    manager = gManager;
  }
  // File systems may still ask for the manager while they are disposed.
  if (manager) manager->Dispose();
  std::lock_guard lock(gManagerSync);
  gManager.reset();
  gManagerFinalized = true;
}

// ---- TInprocessFileSystemManager ----

TInprocessFileSystemManager::TInprocessFileSystemManager()
    : FStreamFilterManager(std::make_shared<TInProcessVirtualFileSystemFilterManager>(
          // The filter manager lives as long as this manager, which owns it.
          [this](const QString& fileName) { return LoadConfigurationFile(fileName); })) {
  RegisterSettingsFolder();
}

std::shared_ptr<TInprocessFileSystemManager> TInprocessFileSystemManager::Create() {
  return std::shared_ptr<TInprocessFileSystemManager>(new TInprocessFileSystemManager());
}

// Dispose may already have run; a second pass finds the list empty and just clears the caches.
TInprocessFileSystemManager::~TInprocessFileSystemManager() { Dispose(); }

// Returns a copy, so callers can loop without holding FSync while they call into file systems, and
// the shared pointers keep each one alive meanwhile. A file system registered during the loop is
// not seen by it.
std::vector<ICommonFileSystemPtr> TInprocessFileSystemManager::FileSystems() const {
  std::lock_guard lock(FSync);
  return FFileSystems;
}

QString TInprocessFileSystemManager::GetShortName() { return kManagerName; }

QString TInprocessFileSystemManager::GetShortTitle() {
  return TranslateString(QStringLiteral("CommonFileSystemTools_InprocessFileSystemCaption"),
                         QStringLiteral("Files and folders"));
}

QString TInprocessFileSystemManager::GetFullName() { return kManagerName; }

ICommonFSItemPtr TInprocessFileSystemManager::GetChildByShortName(const QString& shortName) {
  for (const ICommonFileSystemPtr& fileSystem : FileSystems())
    if (SameTextOrdinal(fileSystem->GetShortName(), shortName)) return fileSystem;
  return nullptr;
}

void TInprocessFileSystemManager::EnumerateItems(const QString& includeMasks, const QString& excludeMasks,
                                                 bool masksForContainers, TUTF8NamedInterfaceList& items,
                                                 ICommonFSEnumerateItemsProgress* progress, bool) {
  for (const ICommonFileSystemPtr& fileSystem : FileSystems()) {
    const QString shortName = fileSystem->GetShortName();
    // File systems count as containers, so the masks apply to them only when masksForContainers is
    // set. Progress is reported for those filtered out as well.
    if (PassesEnumerateMasks(shortName, true, includeMasks, excludeMasks, masksForContainers))
      items.Add(shortName, fileSystem);
    if (progress) progress->ScanProgress(shortName);
  }
}

// The bare name of a file system yields its root item; any other name goes to the first one that
// claims its prefix. Null means that nobody claimed it, or that the file system found nothing.
ICommonFSItemPtr TInprocessFileSystemManager::GetItemByFullName(const QString& fullName) {
  if (ICommonFSItemPtr root = GetChildByShortName(fullName)) return root;
  if (ICommonFileSystemPtr fileSystem = GetFileSystemByPrefix(fullName)) return fileSystem->GetItemByFullName(fullName);
  return nullptr;
}

ICommonFSItemPtr TInprocessFileSystemManager::TryGetItemByFullName(const QString& fullName) {
  try {
    return GetItemByFullName(fullName);
  } catch (const EAbort&) {
    throw;
  } catch (const Exception&) {
    return nullptr;
  }
}

ICommonFileSystemPtr TInprocessFileSystemManager::GetFileSystemByFullName(const QString& fullName) {
  return GetFileSystemByPrefix(fullName);
}

ICommonFileSystemPtr TInprocessFileSystemManager::GetFileSystemByPrefix(const QString& prefix) {
  for (const ICommonFileSystemPtr& fileSystem : FileSystems())
    if (fileSystem->IsMyPrefix(prefix)) return fileSystem;
  return nullptr;
}

ICommonFileSystemPtr TInprocessFileSystemManager::GetFileSystemByItem(const ICommonFSItemPtr& item) {
  for (const ICommonFileSystemPtr& fileSystem : FileSystems())
    if (fileSystem->IsMyItem(item)) return fileSystem;
  return nullptr;
}

// Order matters: lookups take the first match in order of registration, and Dispose works from the
// last back to the first. Duplicates are not filtered out.
void TInprocessFileSystemManager::RegisterFileSystem(const ICommonFileSystemPtr& fileSystem) {
  ORV_ASSERT(fileSystem != nullptr);
  std::lock_guard lock(FSync);
  FFileSystems.push_back(fileSystem);
}

void TInprocessFileSystemManager::Personalize() {
  // The settings folder comes first, so the filter manager and file systems that are switched next
  // find the new path registered.
  RegisterSettingsFolder();
  FStreamFilterManager->Personalize();
  for (const ICommonFileSystemPtr& fileSystem : FileSystems()) {
    fileSystem->Personalize();
    // Emptied after each file system, so entries made while that one was being switched do not
    // remain.
    FContextedCacheManager.Empty();
  }
}

void TInprocessFileSystemManager::Dispose() {
  // The list is read anew on each round, so a file system registered during disposal is handled
  // too.
  for (;;) {
    ICommonFileSystemPtr last;
    {
      std::lock_guard lock(FSync);
      if (FFileSystems.empty()) break;
      last = FFileSystems.back();
    }
    // Called without FSync and with the entry still listed, so lookups made by the file system
    // while it shuts down work and can still find it.
    last->Dispose();
    std::lock_guard lock(FSync);
    // Searched again because the list may have changed while the lock was released.
    auto found = std::find(FFileSystems.rbegin(), FFileSystems.rend(), last);
    // Turns a reverse iterator into the forward one erase needs. base() points one element behind,
    // hence the step first: for the last of three entries this gives index 2.
    if (found != FFileSystems.rend()) FFileSystems.erase(std::next(found).base());
  }
  FContextedCacheManager.Empty();
}

// Passing null returns loading and saving to the built-in INI files.
void TInprocessFileSystemManager::SetConfigurationFileManager(const std::shared_ptr<IConfigurationFileManager>& manager) {
  std::lock_guard lock(FSync);
  FConfigurationFileManager = manager;
}

void TInprocessFileSystemManager::RegisterStreamFilter(const TFilterStreamClass& filterClass) {
  FStreamFilterManager->RegisterStreamFilter(filterClass);
}

IStreamPtr TInprocessFileSystemManager::BuildStreamFilterChain(const IStreamPtr& stream, const QString& path) {
  return FStreamFilterManager->BuildStreamFilterChain(stream, path);
}

void TInprocessFileSystemManager::ForceFolderByFullName(const QString& fullName) {
  const QString name = ExcludeTrailingSeparator(fullName);
  std::exception_ptr lookupFailure;
  // lookupFailure is filled along the way, even when creation succeeds in the end; it matters only
  // if no folder results.
  if (ForceFolder(name, false, lookupFailure)) return;
  // Why a folder could not be looked up (a refused login, an untrusted certificate) says more
  // than the creation that failed after it.
  if (lookupFailure) std::rethrow_exception(lookupFailure);
  // Named as asked: the part that failed may be a bare prefix such as "ftp:".
  throw Exception(Format(QStringLiteral("Can't create folder: %s"), {name}));
}

// Looks the name up and, if it is missing, first secures the parent by recursion and then creates
// the last part in it. If only the first folder of a three-part path exists, the calls go down to
// it and create the second and third on the way back. Null means that creation was not possible.
std::shared_ptr<ICommonFolderMaker> TInprocessFileSystemManager::ForceFolder(const QString& fullName, bool asParent,
                                                                             std::exception_ptr& lookupFailure) {
  ICommonFSItemPtr item;
  try {
    item = GetItemByFullName(fullName);
  } catch (const EAbort&) {
    throw;
  } catch (const Exception&) {
    // Keeps the first failure only, which belongs to the longest name tried, since the recursion
    // goes from the full name upwards.
    if (!lookupFailure) lookupFailure = std::current_exception();
  }
  if (item) {
    if (auto folder = Supports<ICommonFolderFSItem>(item)) return folder;
    // An item that can create folders without being one is good enough as a parent, but not as the
    // folder finally asked for.
    if (auto maker = Supports<ICommonFolderMaker>(item); maker && asParent) return maker;
    if (lookupFailure) std::rethrow_exception(lookupFailure);
    throw Exception(Format(QStringLiteral("Not folder: %s"), {item->GetFullName()}));
  }
  const QString parentName = ExcludeTrailingSeparator(ExtractPathParent(fullName));
  // Each step is shorter than the last, so the walk up ends.
  if (parentName.isEmpty() || parentName.size() >= fullName.size()) return nullptr;
  const QString childName = ExtractLastPathItem(fullName);
  const std::shared_ptr<ICommonFolderMaker> parent = ForceFolder(parentName, true, lookupFailure);
  if (!parent || !parent->CreateFolder(childName)) return nullptr;
  // The new folder is fetched from its parent, which also confirms that it exists and is a folder;
  // otherwise the result is null.
  return Supports<ICommonFolderFSItem>(parent->GetChildByShortName(childName));
}

void TInprocessFileSystemManager::SetAuthenticationContextManager(
    const std::shared_ptr<IAuthenticationContextManager>& manager) {
  std::lock_guard lock(FSync);
  FAuthenticationContextManager = manager;
}

std::shared_ptr<IAuthenticationContextManager> TInprocessFileSystemManager::GetAuthenticationContextManager() {
  std::lock_guard lock(FSync);
  return FAuthenticationContextManager;
}

// Each login has its own cache, so that one user is not served entries made for another. The
// password is taken only because the call delivers both; it is not part of the key.
std::shared_ptr<TFileSystemCache> TInprocessFileSystemManager::GetContextedCache() {
  QString login;
  if (std::shared_ptr<IAuthenticationContextManager> context = GetAuthenticationContextManager()) {
    QString password;
    context->GetKnownCredentials(login, password);
  }
  return FContextedCacheManager.GetCache(login.isEmpty() ? kNoLoginCacheKey : login);
}

// ---- Settings files ----

std::shared_ptr<ICommonOptions> TInprocessFileSystemManager::LoadConfigurationFile(const QString& fileName) {
  if (std::shared_ptr<IConfigurationFileManager> outside = ConfigurationFileManager())
    return outside->LoadConfigurationFile(fileName);
  auto options = std::make_shared<TINIOptions>();
  options->SetFileName(fileName);
  options->Load();
  return options;
}

void TInprocessFileSystemManager::SaveConfigurationFile(const std::shared_ptr<ICommonOptions>& options) {
  if (std::shared_ptr<IConfigurationFileManager> outside = ConfigurationFileManager())
    return outside->SaveConfigurationFile(options);
  if (auto fileOptions = Supports<IFileCommonOptions>(options)) {
    // The folder must exist before the file is written, and it may not yet for a user without
    // saved settings.
    ForceSettingsFolder(ExtractPathParent(fileOptions->GetFileName()));
    fileOptions->Save();
  }
}

std::shared_ptr<IConfigurationFileManager> TInprocessFileSystemManager::ConfigurationFileManager() const {
  std::lock_guard lock(FSync);
  return FConfigurationFileManager;
}

// ---- Columns ----

int TInprocessFileSystemManager::GetColumnCount() { return 2; }

// The indexes must agree with GetColumnCount, GetColumnValue and CompareItems: 0 is the title, 1
// the description.
std::shared_ptr<IColumnDetails> TInprocessFileSystemManager::GetColumnDetails(int index) {
  switch (index) {
    case 0:
      return TColumnDetails::Create(
          TranslateString(QStringLiteral("CommonFileSystemTools_FileSystemColumnTitleCaption"), QStringLiteral("File source")),
          40, 0);
    case 1:
      return TColumnDetails::Create(
          TranslateString(QStringLiteral("CommonFileSystemTools_FileSystemColumnTitleDescription"), QStringLiteral("Description")),
          40, 0);
  }
  throw ENotImplemented();
}

QString TInprocessFileSystemManager::GetColumnValue(int index, const ICommonFSItemPtr& item) {
  switch (index) {
    case 0: return AsFileSystem(item)->GetShortTitle();
    case 1: return AsFileSystem(item)->GetDescription();
  }
  throw ENotImplemented();
}

// Compares the same texts that GetColumnValue returns, so the order follows what is shown. An item
// that is no file system raises EInvalidCast.
int TInprocessFileSystemManager::CompareItems(int index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) {
  switch (index) {
    case 0: return CompareTextLocale(AsFileSystem(item1)->GetShortTitle(), AsFileSystem(item2)->GetShortTitle(), false);
    case 1: return CompareTextLocale(AsFileSystem(item1)->GetDescription(), AsFileSystem(item2)->GetDescription(), false);
  }
  throw ENotImplemented();
}

int TInprocessFileSystemManager::GetImageIndex(bool, const ICommonFSItemPtr&) { return 0; }
