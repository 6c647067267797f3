#include "common/filesystems/UFileSystemCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "common/ApplicationInstanceTools.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"
#include "common/LiteTools.h"
#include "common/OptionsTools.h"
#include "common/TextCompare.h"
#include "common/WideTools.h"
#include "common/WinTools.h"

namespace {

// What a limit keeps free on the cache's volume: 512 MiB.
constexpr int64_t kReservedFreeSpace = 0x20000000;
const QString kIndexFileName = QStringLiteral("cache.ini");
const QString kBlockSuffix = QStringLiteral(".tmp");

// Sizes are never negative; a sum that would pass INT64_MAX stays there.
int64_t SaturatedAdd(int64_t ASize, int64_t AAdded) {
  return ASize > std::numeric_limits<int64_t>::max() - AAdded ? std::numeric_limits<int64_t>::max()
                                                              : ASize + AAdded;
}

// Block times compare in whole milliseconds, as file times are kept.
FileTime WholeMilliseconds(FileTime ATime) { return ATime - ATime % kFileTimeTicksPerMs; }

[[noreturn]] void RaiseOSError(const QString& AWhat, const QString& APath, int AError) {
  SetLastError(AError);
  throw EOSError(Format(QStringLiteral("%s %s: %s"), {AWhat, APath, SysErrorMessage(AError)}), AError);
}

// An open file descriptor, closed with the object.
class TFd {
 public:
  explicit TFd(int AFd = -1) noexcept : FFd(AFd) {}
  TFd(TFd&& AOther) noexcept : FFd(std::exchange(AOther.FFd, -1)) {}
  TFd& operator=(TFd&& AOther) noexcept {
    if (this != &AOther) {
      Close();
      FFd = std::exchange(AOther.FFd, -1);
    }
    return *this;
  }
  ~TFd() { Close(); }
  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }

 private:
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  int FFd;
};

struct TDirCloser {
  void operator()(DIR* ADir) const { closedir(ADir); }
};

// The names in the folder AFolder, without "." and "..". The descriptor stays open.
std::vector<QByteArray> ReadFolderNames(int AFolder, const QString& AShownPath) {
  const int listing = dup(AFolder);
  std::unique_ptr<DIR, TDirCloser> dir(listing >= 0 ? fdopendir(listing) : nullptr);
  if (!dir) {
    const int error = errno;
    if (listing >= 0) close(listing);
    RaiseOSError(QStringLiteral("Can't list cache folder"), AShownPath, error);
  }
  rewinddir(dir.get());
  std::vector<QByteArray> names;
  while (const dirent* entry = readdir(dir.get())) {
    const QByteArray name(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

// The folder AName inside AParent, opened without following a symbolic link. A missing folder
// gives a closed descriptor, or with ACreate is made (mode 0700). With ACreate an entry that is no
// folder raises ECheckError "%s is not folder"; without, it counts as missing.
TFd OpenChildFolder(int AParent, const QString& AName, bool ACreate, const QString& AShownPath) {
  const QByteArray name = QFile::encodeName(AName);
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  TFd folder(openat(AParent, name.constData(), flags));
  if (!folder && errno == ENOENT && ACreate) {
    if (mkdirat(AParent, name.constData(), 0700) == 0) {
      folder = TFd(openat(AParent, name.constData(), flags));
      // The umask must not widen or narrow what the private folder allows.
      if (folder && fchmod(folder.Get(), 0700) != 0)
        RaiseOSError(QStringLiteral("Can't create cache folder"), AShownPath, errno);
    } else if (errno == EEXIST) {
      folder = TFd(openat(AParent, name.constData(), flags));
    } else {
      RaiseOSError(QStringLiteral("Can't create cache folder"), AShownPath, errno);
    }
  }
  if (folder) return folder;
  const int error = errno;
  const bool noFolder = error == ENOTDIR || error == ELOOP;
  if (!ACreate && (error == ENOENT || noFolder)) return TFd();
  CheckFmt(!noFolder, QStringLiteral("%s is not folder"), {AShownPath});
  RaiseOSError(QStringLiteral("Can't open cache folder"), AShownPath, error);
}

// The folder AParts below ARoot. ARoot itself may be reached through links (the user's choice of
// cache folder); the parts below it never are. Missing folders behave as in OpenChildFolder; with
// ACreate the root is made as a private settings folder first.
TFd OpenCacheFolder(const QString& ARoot, const QStringList& AParts, bool ACreate) {
  if (ACreate) ForceSettingsFolder(ARoot);
  TFd folder(open(QFile::encodeName(ARoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    if (!ACreate && (errno == ENOENT || errno == ENOTDIR)) return TFd();
    RaiseOSError(QStringLiteral("Can't open cache folder"), ARoot, errno);
  }
  QString shown = ARoot;
  for (const QString& part : AParts) {
    shown += part + QLatin1Char('/');
    folder = OpenChildFolder(folder.Get(), part, ACreate, shown);
    if (!folder) return folder;
  }
  return folder;
}

// The regular file AName of AFolder, opened without following a link; closed when it is missing
// or anything else.
TFd OpenRegularFile(int AFolder, const QByteArray& AName) {
  TFd file(openat(AFolder, AName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (file && (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))) return TFd();
  return file;
}

// Reads ACount bytes at AOffset into ABuffer; false when fewer arrive.
bool ReadAt(int AFile, int64_t AOffset, char* ABuffer, int64_t ACount) {
  while (ACount > 0) {
    const ssize_t count = pread(AFile, ABuffer, size_t(ACount), off_t(AOffset));
    if (count <= 0) return false;
    ABuffer += count;
    AOffset += count;
    ACount -= count;
  }
  return true;
}

// Writes all of ABytes at AOffset; raises when the system fails or takes fewer bytes.
void WriteAt(int AFile, int64_t AOffset, QByteArrayView ABytes, const QString& AShownPath) {
  const char* data = ABytes.data();
  int64_t left = ABytes.size();
  while (left > 0) {
    const ssize_t count = pwrite(AFile, data, size_t(left), off_t(AOffset));
    if (count < 0) RaiseOSError(QStringLiteral("Can't write cache file"), AShownPath, errno);
    Check(count > 0, QStringLiteral("Cache write error"));
    data += count;
    AOffset += count;
    left -= count;
  }
}

// ---- The start-up and limit scan ----

// A file of the block cache found by the scan.
struct TCacheFile {
  size_t Folder;  // index into the scan's folder list
  QByteArray Name;
  int64_t Size;
  FileTime Modified;
};

// The files the block cache makes: the index and the block files (and leftovers of index saves).
bool IsCacheFileName(const QByteArray& AName) { return AName == "cache.ini" || AName.endsWith(".tmp"); }

// Walks the block cache below an open root; only real folders are entered and only regular files
// of the cache are taken, so nothing a link points at is ever counted or deleted.
class TCacheFolderScan {
 public:
  TCacheFolderScan(const QString& ARoot, TFd ARootFolder) : FRoot(ARoot), FRootFolder(std::move(ARootFolder)) {
    FFolders.emplace_back();
    Collect(FRootFolder.Get(), 0);
  }

  int64_t Total() const { return FTotal; }

  // Deletes the oldest files until the total is below ALimit, when it is not already.
  void TrimTo(int64_t ALimit) {
    if (FTotal <= ALimit) return;
    std::stable_sort(FFiles.begin(), FFiles.end(),
                     [](const TCacheFile& a, const TCacheFile& b) { return a.Modified < b.Modified; });
    size_t openIndex = 0;
    TFd openFolder;
    for (const TCacheFile& file : FFiles) {
      if (!openFolder || openIndex != file.Folder) {
        openFolder = OpenFolder(file.Folder);
        openIndex = file.Folder;
      }
      // A file or folder another cache deleted meanwhile is gone all the same.
      if (openFolder && unlinkat(openFolder.Get(), file.Name.constData(), 0) != 0 && errno != ENOENT) {
        const int error = errno;
        RaiseOSError(QStringLiteral("Can't delete cache file"), ShownPath(file.Folder) + QString::fromUtf8(file.Name),
                     error);
      }
      FTotal -= file.Size;
      if (FTotal < ALimit) return;
    }
  }

 private:
  void Collect(int AFolder, size_t AIndex) {
    for (const QByteArray& name : ReadFolderNames(AFolder, ShownPath(AIndex))) {
      struct stat info {};
      if (fstatat(AFolder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (error == ENOENT) continue;
        RaiseOSError(QStringLiteral("Can't read cache entry"), ShownPath(AIndex) + QString::fromUtf8(name), error);
      }
      if (S_ISDIR(info.st_mode)) {
        TFd sub(openat(AFolder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
          const int error = errno;
          if (error == ENOENT || error == ENOTDIR || error == ELOOP) continue;  // replaced meanwhile
          RaiseOSError(QStringLiteral("Can't open cache folder"), ShownPath(AIndex) + QString::fromUtf8(name), error);
        }
        std::vector<QByteArray> parts = FFolders[AIndex];
        parts.push_back(name);
        FFolders.push_back(std::move(parts));
        Collect(sub.Get(), FFolders.size() - 1);
      } else if (S_ISREG(info.st_mode) && IsCacheFileName(name)) {
        FFiles.push_back({AIndex, name, int64_t(info.st_size), TimespecToFileTime(info.st_mtim)});
        FTotal = SaturatedAdd(FTotal, int64_t(info.st_size));
      }
    }
  }

  // The folder of the scan again, through real folders only; closed when it went away.
  TFd OpenFolder(size_t AIndex) const {
    TFd folder(dup(FRootFolder.Get()));
    if (!folder) RaiseOSError(QStringLiteral("Can't open cache folder"), FRoot, errno);
    for (const QByteArray& part : FFolders[AIndex]) {
      folder = TFd(openat(folder.Get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder) return folder;
    }
    return folder;
  }

  QString ShownPath(size_t AIndex) const {
    QString path = FRoot;
    for (const QByteArray& part : FFolders[AIndex]) path += QString::fromUtf8(part) + QLatin1Char('/');
    return path;
  }

  const QString FRoot;
  const TFd FRootFolder;
  std::vector<std::vector<QByteArray>> FFolders;  // each folder's names below the root
  std::vector<TCacheFile> FFiles;
  int64_t FTotal = 0;
};

// ---- One file's part of the block cache ----

// One cached range of a file's content.
struct TPermanentBlockItem {
  int64_t FPosition;
  int32_t FSize;
  FileTime FUpdateUTC;  // the file's modification time the bytes belong to, whole milliseconds
  int64_t End() const { return FPosition + FSize; }
};

// The cached ranges of one file, made for one operation under the cache's write lock.
//
// Layout: the folder of the file's directory is the user's folder, then the first two and then all
// 32 digits of the MD5 of the directory path's UTF-8 bytes. Its "cache.ini" maps the directory
// path (Folder/<UTF-8 hex of the path>/<directory id>=path) and the file's name
// (File/<directory id>/<escaped name>=base name) to the base name of the file's block files,
// "<base>_<position>-<size>.tmp", whose modification times are the file's modification times.
class TPermanentBufferItem {
 public:
  // Loads the index and lists the file's blocks; ids and base names it makes reach the index only
  // when a block is written. A folder that is missing (or no folder) holds nothing.
  TPermanentBufferItem(const QString& ACacheRoot, const QString& AUserFolder, const QString& APath);

  // Stores the bytes of ASource at AStreamPosition for AModifyUTC; returns the bytes written into
  // new block files. Raises on any failure.
  int64_t SetBuffer(int64_t AStreamPosition, QByteArrayView ASource, DateTime AModifyUTC);
  // Whether blocks of AModifyUTC or later cover the ATargetSize bytes from AStreamPosition; with a
  // target, their bytes are read into it (a block that cannot be read counts as missing). Blocks
  // older than AModifyUTC are deleted.
  bool ReceiveBuffer(int64_t AStreamPosition, int32_t ATargetSize, DateTime AModifyUTC, QByteArray* ATarget);

 private:
  QString BlockFileName(const TPermanentBlockItem& ABlock) const;
  QString ShownPath(const QString& AName) const { return FCacheFolder + AName; }
  void LoadBlocks();
  // Deletes a block file; a failure leaves a file the next scan removes.
  void DeleteBlockFile(const TPermanentBlockItem& ABlock);
  void WriteBlockFile(const TPermanentBlockItem& ABlock, int64_t AOffset, QByteArrayView ABytes);
  void SaveIndex();

  const QString FCacheRoot;
  QStringList FFolderParts;  // the folder of the directory below FCacheRoot
  QString FCacheFolder;      // its path, for messages
  QString FCacheFileName;    // the base name of the file's blocks
  QString FFileSectionPath;
  TINIOptions FItemNames;
  std::vector<TPermanentBlockItem> FBlocks;
  TFd FFolder;  // open while the folder exists
};

TPermanentBufferItem::TPermanentBufferItem(const QString& ACacheRoot, const QString& AUserFolder,
                                           const QString& APath)
    : FCacheRoot(ACacheRoot) {
  const QString directory = ExtractPathParent(APath);
  const QString digest = HexEncode(QCryptographicHash::hash(directory.toUtf8(), QCryptographicHash::Md5));
  FFolderParts = QStringList{AUserFolder, digest.left(2), digest};
  FCacheFolder = FCacheRoot + FFolderParts.join(QLatin1Char('/')) + QLatin1Char('/');
  FFolder = OpenCacheFolder(FCacheRoot, FFolderParts, false);
  if (FFolder) {
    if (TFd index = OpenRegularFile(FFolder.Get(), QFile::encodeName(kIndexFileName))) {
      TMemoryStream content;
      char buffer[65536];
      for (ssize_t count; (count = read(index.Get(), buffer, sizeof buffer)) != 0;) {
        if (count < 0) {
          const int error = errno;
          RaiseOSError(QStringLiteral("Can't read cache index"), ShownPath(kIndexFileName), error);
        }
        content.WriteBuffer(buffer, count);
      }
      content.SetPosition(0);
      FItemNames.LoadFromStream(content);
    }
  }

  const QString folderSection =
      ICommonOptions::BuildPath({QStringLiteral("Folder"), UTF8HexEncode(directory)});
  QString directoryId;
  if (const std::unique_ptr<TUTF8StringList> lines = FItemNames.GetAsStrings(folderSection))
    for (int i = 0; i < lines->Count() && directoryId.isEmpty(); ++i)
      if (lines->ValueFromIndex(i) == directory) directoryId = lines->Names(i);
  if (directoryId.isEmpty()) {
    directoryId = NewGUIDHex();
    FItemNames.SetValue(ICommonOptions::BuildPath({folderSection, directoryId}), directory);
  }

  const QString fileKey = EscapeFileName(EscapeDelimiter(ExtractLastPathItem(APath), QLatin1Char('='),
                                                         QLatin1Char('\\'), QLatin1Char('#'), QLatin1Char('@')));
  FFileSectionPath = ICommonOptions::BuildPath({QStringLiteral("File"), directoryId, fileKey});
  FCacheFileName = FItemNames.GetAsStringDef(FFileSectionPath, QString());
  if (FCacheFileName.isEmpty()) {
    FCacheFileName = NewGUIDHex();
    FItemNames.SetValue(FFileSectionPath, FCacheFileName);
  }
  if (FFolder) LoadBlocks();
}

QString TPermanentBufferItem::BlockFileName(const TPermanentBlockItem& ABlock) const {
  return Format(QStringLiteral("%s_%d-%d.tmp"), {FCacheFileName, qint64(ABlock.FPosition), ABlock.FSize});
}

void TPermanentBufferItem::LoadBlocks() {
  const QString prefix = FCacheFileName + QLatin1Char('_');
  for (const QByteArray& native : ReadFolderNames(FFolder.Get(), FCacheFolder)) {
    const QString name = QFile::decodeName(native);
    if (!name.startsWith(prefix, Qt::CaseInsensitive) || !name.endsWith(kBlockSuffix, Qt::CaseInsensitive)) continue;
    const QString range = name.mid(prefix.size(), name.size() - prefix.size() - kBlockSuffix.size());
    const qsizetype dash = range.indexOf(QLatin1Char('-'));
    if (dash < 0) continue;
    const QString position = range.left(dash);
    const QString size = range.mid(dash + 1);
    if (!IsInt64Text(position) || !IsInt64Text(size)) continue;
    const int64_t positionValue = position.toLongLong();
    const int64_t sizeValue = size.toLongLong();
    if (positionValue < 0 || sizeValue <= 0 || sizeValue > std::numeric_limits<int32_t>::max()) continue;
    struct stat info {};
    if (fstatat(FFolder.Get(), native.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
      continue;
    FBlocks.push_back({positionValue, int32_t(sizeValue), WholeMilliseconds(TimespecToFileTime(info.st_mtim))});
  }
}

void TPermanentBufferItem::DeleteBlockFile(const TPermanentBlockItem& ABlock) {
  unlinkat(FFolder.Get(), QFile::encodeName(BlockFileName(ABlock)).constData(), 0);
}

void TPermanentBufferItem::WriteBlockFile(const TPermanentBlockItem& ABlock, int64_t AOffset, QByteArrayView ABytes) {
  if (!FFolder) FFolder = OpenCacheFolder(FCacheRoot, FFolderParts, true);
  const QString name = BlockFileName(ABlock);
  const QString shown = ShownPath(name);
  TFd file(openat(FFolder.Get(), QFile::encodeName(name).constData(),
                  O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!file) RaiseOSError(QStringLiteral("Can't write cache file"), shown, errno);
  WriteAt(file.Get(), AOffset, ABytes, shown);
  const timespec times[2] = {{0, UTIME_OMIT}, FileTimeToTimespec(ABlock.FUpdateUTC)};
  if (futimens(file.Get(), times) != 0) RaiseOSError(QStringLiteral("Can't date cache file"), shown, errno);
}

void TPermanentBufferItem::SaveIndex() {
  TMemoryStream content;
  FItemNames.SaveToStream(content);
  // A new index replaces the old one whole, so no reader ever sees a part of it.
  const QString temporary = kIndexFileName + QLatin1Char('.') + NewGUIDHex() + kBlockSuffix;
  const QByteArray temporaryName = QFile::encodeName(temporary);
  {
    TFd file(openat(FFolder.Get(), temporaryName.constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
      const int error = errno;
      RaiseOSError(QStringLiteral("Can't write cache index"), ShownPath(temporary), error);
    }
    try {
      WriteAt(file.Get(), 0, content.Data(), ShownPath(temporary));
    } catch (...) {
      unlinkat(FFolder.Get(), temporaryName.constData(), 0);
      throw;
    }
  }
  if (renameat(FFolder.Get(), temporaryName.constData(), FFolder.Get(),
               QFile::encodeName(kIndexFileName).constData()) != 0) {
    const int error = errno;
    unlinkat(FFolder.Get(), temporaryName.constData(), 0);
    RaiseOSError(QStringLiteral("Can't write cache index"), ShownPath(kIndexFileName), error);
  }
}

int64_t TPermanentBufferItem::SetBuffer(int64_t AStreamPosition, QByteArrayView ASource, DateTime AModifyUTC) {
  ORV_ASSERT(AStreamPosition >= 0 && ASource.size() <= std::numeric_limits<int32_t>::max());
  const FileTime time = WholeMilliseconds(ToFileTime(AModifyUTC));
  const int64_t end = AStreamPosition + ASource.size();
  // Known blocks take the bytes that fall into them. A block of another time is dropped instead:
  // its bytes outside the range would otherwise pass for the content at this time.
  std::vector<TPermanentBlockItem> known;
  std::vector<TPermanentBlockItem> kept;
  for (const TPermanentBlockItem& block : FBlocks) {
    const bool overlaps = block.FPosition < end && AStreamPosition < block.End();
    if (overlaps && block.FUpdateUTC != time) {
      DeleteBlockFile(block);
      continue;
    }
    kept.push_back(block);
    if (overlaps) known.push_back(block);
  }
  FBlocks = std::move(kept);
  std::sort(known.begin(), known.end(),
            [](const TPermanentBlockItem& a, const TPermanentBlockItem& b) { return a.FPosition < b.FPosition; });

  // Each gap between known blocks becomes a new block.
  int64_t added = 0;
  int64_t next = AStreamPosition;  // the first byte not yet stored
  const auto storeNew = [&](int64_t AUpTo) {
    if (AUpTo <= next) return;
    const TPermanentBlockItem block{next, int32_t(AUpTo - next), time};
    WriteBlockFile(block, 0, ASource.sliced(next - AStreamPosition, block.FSize));
    FBlocks.push_back(block);
    added += block.FSize;
  };
  for (const TPermanentBlockItem& block : known) {
    storeNew(block.FPosition);
    const int64_t from = std::max(next, block.FPosition);
    const int64_t to = std::min(end, block.End());
    if (from < to) WriteBlockFile(block, from - block.FPosition, ASource.sliced(from - AStreamPosition, to - from));
    next = std::max(next, to);
  }
  storeNew(end);
  if (added > 0) SaveIndex();
  return added;
}

bool TPermanentBufferItem::ReceiveBuffer(int64_t AStreamPosition, int32_t ATargetSize, DateTime AModifyUTC,
                                         QByteArray* ATarget) {
  const FileTime time = WholeMilliseconds(ToFileTime(AModifyUTC));
  std::vector<TPermanentBlockItem> current;
  for (const TPermanentBlockItem& block : FBlocks) {
    if (block.FUpdateUTC < time)
      DeleteBlockFile(block);
    else
      current.push_back(block);
  }
  FBlocks = current;
  std::sort(current.begin(), current.end(),
            [](const TPermanentBlockItem& a, const TPermanentBlockItem& b) { return a.FPosition < b.FPosition; });

  const int64_t end = AStreamPosition + ATargetSize;
  int64_t next = AStreamPosition;  // the first byte not yet found
  for (const TPermanentBlockItem& block : current) {
    if (next >= end || block.FPosition > next) break;
    if (block.End() <= next) continue;
    const int64_t to = std::min(end, block.End());
    if (ATarget) {
      TFd file = OpenRegularFile(FFolder.Get(), QFile::encodeName(BlockFileName(block)));
      if (!file || !ReadAt(file.Get(), next - block.FPosition, ATarget->data() + (next - AStreamPosition), to - next))
        return false;
    }
    next = to;
  }
  return next >= end;
}

// The free space of the volume that will hold the absolute path APath, asked of the nearest folder
// that exists; 0 when unknown.
int64_t FreeSpaceOfVolume(const QString& APath) {
  if (APath.isEmpty()) return 0;
  QString folder = QDir::cleanPath(APath);
  while (!QFileInfo(folder).isDir()) {
    const QString parent = QFileInfo(folder).path();
    if (parent == folder) return 0;
    folder = parent;
  }
  return GetFreeDiskSpace(folder, false);
}

}  // namespace

// ---- TFileSystemCacheItem ----

void TFileSystemCacheItem::SetProperty(const QString& APropertyName, const QString& ASource, uint32_t ACurrentTick) {
  const auto [property, added] = FProperties.try_emplace(LowerOrdinal(APropertyName), ASource);
  if (added) {
    FTick = ACurrentTick;
    return;
  }
  // Swapped in rather than assigned: the old text, which readers may still share, then goes with
  // the inline destructor, whose reference count ThreadSanitizer sees (Qt's own assignment is not
  // instrumented).
  QString value = ASource;
  property->second.swap(value);
}

QString TFileSystemCacheItem::ReceiveProperty(const QString& APropertyName) const {
  const auto found = FProperties.find(LowerOrdinal(APropertyName));
  return found == FProperties.end() ? QString() : found->second;
}

// ---- TFileSystemCache ----

TFileSystemCache::TFileSystemCache(QString AUsername, TFileSystemCacheEnvironment AEnvironment)
    : FUsername(std::move(AUsername)), FEnvironment(std::move(AEnvironment)) {
  try {
    FCacheRoot = GetUserCacheFolder() + QStringLiteral("Vaultora/Cache/") + ApplicationInstance().InstanceHash() +
                 QLatin1Char('/');
    FUserFolder = EscapeFileName(FUsername);
    FCacheFolder = FCacheRoot + FUserFolder + QLatin1Char('/');
  } catch (const ECheckError&) {
    // No per-user cache folder (no home folder): the properties work, the block cache stays off.
    FCacheRoot.clear();
  }
  FThread = std::thread(&TFileSystemCache::Execute, this);
}

TFileSystemCache::~TFileSystemCache() { StopPurgeThread(); }

void TFileSystemCache::StopPurgeThread() {
  std::lock_guard lock(FThreadLock);
  FEvent.SetEvent();
  if (FThread.joinable()) FThread.join();
}

void TFileSystemCache::Execute() {
  try {
    {
      TWriteLockGuard lock(FSync);
      RescanCacheFolder();
    }
    while (FEvent.WaitFor(FEnvironment.PurgeIntervalMs) == TWaitResult::wrTimeout) PurgeExpiredItems();
  } catch (...) {
    ReportThreadException();
  }
}

bool TFileSystemCache::IsAlive(const TFileSystemCacheItem& AItem, uint32_t ANow, uint64_t ATimeoutMs) {
  // Unsigned difference: the age stays right across the tick counter's wrap-around.
  return uint32_t(ANow - AItem.Tick()) < ATimeoutMs;
}

void TFileSystemCache::PurgeExpiredItems() {
  TWriteLockGuard lock(FSync);
  // Taken under the lock: an item added while the purge waited for it would look ages old.
  const uint32_t now = FEnvironment.TickCount();
  std::erase_if(FItems, [&](const TItemMap::value_type& AEntry) {
    return !IsAlive(AEntry.second, now, uint64_t(CacheTimeoutSecs) * 1000);
  });
}

void TFileSystemCache::SetItem(const QString& AFullPath, const QString& APropertyName, const QString& ASource) {
  TWriteLockGuard lock(FSync);
  FItems[LowerOrdinal(AFullPath)].SetProperty(APropertyName, ASource, FEnvironment.TickCount());
}

QString TFileSystemCache::ReceiveItem(const QString& AFullPath, const QString& APropertyName,
                                      uint32_t ACacheTimeoutSecs) {
  const uint64_t timeoutMs = uint64_t(ACacheTimeoutSecs == 0 ? CacheTimeoutSecs : ACacheTimeoutSecs) * 1000;
  {
    TReadLockGuard lock(FSync);
    const auto found = FItems.find(LowerOrdinal(AFullPath));
    if (found == FItems.end()) return QString();
    if (IsAlive(found->second, FEnvironment.TickCount(), timeoutMs)) return found->second.ReceiveProperty(APropertyName);
  }
  PathInfoObsoleteHandler(AFullPath);
  return QString();
}

void TFileSystemCache::PathInfoObsoleteHandler(const QString& AFullPath) {
  const QString path = LowerOrdinal(AFullPath);
  TWriteLockGuard lock(FSync);
  // One lookup per beginning of the path, however many paths are cached.
  for (qsizetype length = 1; length <= path.size() && !FItems.empty(); ++length) {
    const auto found = FItems.find(QStringView(path).left(length));
    if (found != FItems.end()) FItems.erase(found);
  }
}

void TFileSystemCache::RescanCacheFolder() {
  try {
    if (FCacheRoot.isEmpty()) {
      FCacheFolderSize = std::numeric_limits<int64_t>::max();
      return;
    }
    TFd root(open(QFile::encodeName(FCacheRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
      if (errno != ENOENT && errno != ENOTDIR) RaiseOSError(QStringLiteral("Can't open cache folder"), FCacheRoot, errno);
      FCacheFolderSize = 0;
      return;
    }
    TCacheFolderScan scan(FCacheRoot, std::move(root));
    scan.TrimTo(MaxCacheFolderSize());
    FCacheFolderSize = scan.Total();
  } catch (const std::exception&) {
    // Nothing more is stored until a later scan succeeds.
    FCacheFolderSize = std::numeric_limits<int64_t>::max();
  }
}

void TFileSystemCache::SetMaxCacheFolderSize(int64_t ASize) {
  const int64_t freeSpace = FEnvironment.FreeDiskSpace ? FEnvironment.FreeDiskSpace(FCacheRoot)
                                                       : FreeSpaceOfVolume(FCacheRoot);
  if (freeSpace != 0 && ASize >= freeSpace - kReservedFreeSpace) ASize = freeSpace - kReservedFreeSpace;
  FMaxCacheFolderSize.store(std::max<int64_t>(ASize, 0));
}

void TFileSystemCache::SetPermanentBuffer(const QString& AFullPath, int64_t AStreamPosition, QByteArrayView ASource,
                                          DateTime AModifyUTC) {
  if (MaxCacheFolderSize() == 0) return;
  TWriteLockGuard lock(FSync);
  try {
    if (MaxCacheFolderSize() < SaturatedAdd(FCacheFolderSize, ASource.size())) {
      RescanCacheFolder();
      if (MaxCacheFolderSize() < SaturatedAdd(FCacheFolderSize, ASource.size())) return;
    }
    TPermanentBufferItem item(FCacheRoot, FUserFolder, AFullPath);
    FCacheFolderSize = SaturatedAdd(FCacheFolderSize, item.SetBuffer(AStreamPosition, ASource, AModifyUTC));
  } catch (const std::exception&) {
    // A failed store only costs the cache: learn again what the folder holds.
    RescanCacheFolder();
  }
}

void TFileSystemCache::SetPermanentStream(const QString& AFullPath, int64_t AStreamPosition, TStream& ASource,
                                          DateTime AModifyUTC) {
  if (const auto* memory = dynamic_cast<TMemoryStream*>(&ASource)) {
    SetPermanentBuffer(AFullPath, AStreamPosition, memory->Data(), AModifyUTC);
    return;
  }
  TMemoryStream copy;
  ASource.SetPosition(0);
  CopyStreamData(ASource, copy, {}, ASource.GetSize());
  SetPermanentBuffer(AFullPath, AStreamPosition, copy.Data(), AModifyUTC);
}

QByteArray TFileSystemCache::ReceiveBuffer(const QString& AFullPath, int64_t AStreamPosition, int32_t AInterestSize,
                                           DateTime AModifyUTC, bool AActuallyRead) {
  ORV_ASSERT(AInterestSize >= 0);
  if (AInterestSize == 0 || FCacheRoot.isEmpty()) return QByteArray();
  // Outdated blocks are deleted on the way, so readers take the write lock too.
  TWriteLockGuard lock(FSync);
  TPermanentBufferItem item(FCacheRoot, FUserFolder, AFullPath);
  QByteArray result(AInterestSize, '\0');
  return item.ReceiveBuffer(AStreamPosition, AInterestSize, AModifyUTC, AActuallyRead ? &result : nullptr)
             ? result
             : QByteArray();
}

QByteArray TFileSystemCache::ReceivePermanentBuffer(const QString& AFullPath, int64_t AStreamPosition,
                                                    int32_t AInterestSize, DateTime AModifyUTC) {
  if (MaxCacheFolderSize() == 0) return QByteArray();
  return ReceiveBuffer(AFullPath, AStreamPosition, AInterestSize, AModifyUTC, true);
}

std::unique_ptr<TMemoryStream> TFileSystemCache::ReceivePermanentStream(const QString& AFullPath,
                                                                        int64_t AStreamPosition, int32_t AInterestSize,
                                                                        DateTime AModifyUTC) {
  const QByteArray bytes = ReceivePermanentBuffer(AFullPath, AStreamPosition, AInterestSize, AModifyUTC);
  if (bytes.isEmpty()) return nullptr;
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(bytes.constData(), bytes.size());
  stream->SetPosition(0);
  return stream;
}

bool TFileSystemCache::IsPermanentBufferExists(const QString& AFullPath, int64_t AStreamPosition,
                                               int32_t AInterestSize, DateTime AModifyUTC) {
  return !ReceiveBuffer(AFullPath, AStreamPosition, AInterestSize, AModifyUTC, false).isEmpty();
}

// ---- TFileSystemCacheManager ----

TFileSystemCacheManager::~TFileSystemCacheManager() { Empty(); }

std::shared_ptr<TFileSystemCache> TFileSystemCacheManager::GetCache(const QString& AUsername) {
  const QString key = LowerOrdinal(AUsername);
  {
    TReadLockGuard lock(FSync);
    const auto found = FCaches.find(key);
    if (found != FCaches.end()) return found->second;
  }
  TWriteLockGuard lock(FSync);
  auto found = FCaches.find(key);
  if (found == FCaches.end()) found = FCaches.emplace(key, std::make_shared<TFileSystemCache>(AUsername)).first;
  return found->second;
}

void TFileSystemCacheManager::Empty() {
  TWriteLockGuard lock(FSync);
  for (const auto& entry : FCaches) entry.second->StopPurgeThread();
  FCaches.clear();
}
