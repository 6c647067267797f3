/*
 * Reads folders of the local disk into sorted entry lists, builds folder trees from them, and maps
 * Unix modes and times to Win32-style attribute bits and time stamps. ScanDir parses the masks and
 * opens the root folder. TScanner::Scan then works on open descriptors and calls itself for each
 * sub-folder it takes. Each folder passes through ReadFolderEntries, which unpacks the compact
 * buffers that ReadFolderNames fills and sorts. The scanner's list of ancestor folders is shared
 * by all levels of one scan and grows and shrinks with the recursion. The attribute and time
 * routines work on paths and leave the system's error code as the last error when a call fails.
 */
#include "common/DirTreeTools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/Format.h"
#include "common/LastError.h"
#include "common/TextCompare.h"
#include "common/WideTools.h"
#include "common/filesystems/CommonFileSystemTools.h"

namespace {

// The last item of a local path, a trailing "/" ignored.
QString LastPathItem(const QString& APath) {
  // "/a/b//" is cut to "/a/b" and gives "b". A path without "/" is returned whole, since
  // lastIndexOf then gives -1 and mid starts at 0. The root "/" keeps its only character and gives
  // an empty name.
  QString path = APath;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Returns false in every case where it does not throw, so a caller can record the error and leave
// in one return statement.
bool SetFileTimeFailed(const QString& AFileName, int AError, bool ARaiseOnError) {
  SetLastError(AError);
  if (ARaiseOnError) throw EFOpenError(Format(QStringLiteral("Failed to open file name %s"), {AFileName}));
  return false;
}

// A comma list of masks, read once for many names.
class TCommaMasks {
 public:
  // Items are trimmed because a quoted item can keep blanks at its ends. An invalid mask raises
  // from here, before any name is tested.
  explicit TCommaMasks(const QString& ACommaText) {
    TUTF8StringList list;
    list.SetCommaText(ACommaText);
    FMasks.reserve(size_t(list.Count()));
    for (int i = 0; i < list.Count(); ++i) FMasks.emplace_back(TrimBlanks(list.Strings(i)));
  }
  bool IsEmpty() const { return FMasks.empty(); }
  // One matching mask is enough. An empty list gives false, so a caller for whom "no masks" means
  // "take everything" has to test IsEmpty first.
  bool Matches(const QString& AName) const {
    return std::any_of(FMasks.begin(), FMasks.end(),
                       [&](const TWideMask& mask) { return mask.Matches(AName); });
  }

 private:
  std::vector<TWideMask> FMasks;
};

// Identifies a folder whatever path led to it. Inode numbers are unique only within one device, so
// both fields are compared.
struct TFolderId {
  dev_t Device;
  ino_t Inode;
  bool operator==(const TFolderId&) const = default;
};

// closedir also closes the descriptor the stream was made from, so that descriptor must not be
// closed separately.
struct TDirCloser {
  void operator()(DIR* ADir) const { closedir(ADir); }
};
using TDirHandle = std::unique_ptr<DIR, TDirCloser>;

TFolderEntryKind KindOfMode(mode_t AMode) {
  if (S_ISREG(AMode)) return TFolderEntryKind::File;
  if (S_ISDIR(AMode)) return TFolderEntryKind::Folder;
  return TFolderEntryKind::Special;
}

// Classifies by the type readdir delivers where it can, which spares a system call for plain files
// and folders. Only links and entries of unknown type are looked up on disk, relative to the open
// folder.
TFolderEntryKind EntryKind(int ADirFd, const dirent& AEntry) {
  switch (AEntry.d_type) {
    case DT_REG: return TFolderEntryKind::File;
    case DT_DIR: return TFolderEntryKind::Folder;
    case DT_LNK: break;
    // Some file systems do not report the type. The entry itself is examined first, without
    // following it, so that a link to a folder is not taken for a real folder.
    case DT_UNKNOWN: {
      struct stat st {};
      if (fstatat(ADirFd, AEntry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return TFolderEntryKind::Unreadable;
      if (!S_ISLNK(st.st_mode)) return KindOfMode(st.st_mode);
      break;
    }
    default: return TFolderEntryKind::Special;
  }
  struct stat target {};
  // Flags of 0 follow the link, so a missing target fails here and counts as Unreadable.
  if (fstatat(ADirFd, AEntry.d_name, &target, 0) != 0) return TFolderEntryKind::Unreadable;
  const TFolderEntryKind kind = KindOfMode(target.st_mode);
  // Reached for links alone, so a folder here is the link's target. The separate kind keeps the
  // scanner from descending into it.
  return kind == TFolderEntryKind::Folder ? TFolderEntryKind::FolderLink : kind;
}

}  // namespace

bool ReadFolderNames(DIR* ADir, TFolderNames& ANames) {
  // A folder of many entries is counted before it is read, so that every buffer is made once at
  // its size (the buffers of a large folder would otherwise be held twice while they grow). Each
  // name gets a sort key, its lower-cased units, a 0 and its own units (no name holds U+0000, and a
  // lower-cased name is as long as the name), of which the first units sit in two integers that
  // decide most comparisons on their own; the rest of a key is made from the name while comparing.
  static constexpr qsizetype kHeadUnits = 8;
  // Up to this many entries are read in a single pass. When one more turns up, the pass is
  // dropped, the folder is counted and the reading starts again with reserved buffers.
  static constexpr size_t kReadUncounted = 1024;
  struct TReadName {
    uint64_t Head[2];  // units 0..7 of the key, big-endian, 0 past its end
    TFolderNames::TName Name;
  };
  const auto isEntry = [](const char* name) { return strcmp(name, ".") != 0 && strcmp(name, "..") != 0; };
  std::vector<TReadName> read;
  bool counted = false, complete = false;
  while (!complete) {
    ANames.Bytes.clear();
    ANames.Texts.clear();
    read.clear();
    complete = true;
    // readdir returns null both at the end and on failure; only an errno set to 0 beforehand tells
    // the two apart.
    errno = 0;
    while (const dirent* entry = readdir(ADir)) {
      const char* name = entry->d_name;
      if (!isEntry(name)) continue;
      if (!counted && read.size() == kReadUncounted) {
        complete = false;
        break;
      }
      const QByteArrayView nameBytes(name);
      // An ASCII name needs no check that it is UTF-8 (most names are).
      const bool ascii = std::all_of(nameBytes.begin(), nameBytes.end(), [](char c) { return uchar(c) < 0x80; });
      const QString decoded = ascii ? QString() : QString::fromUtf8(nameBytes);
      TReadName& item = read.emplace_back();
      // Invalid bytes decode to replacement characters, which encode back to other bytes, so a
      // name that does not survive the round trip is not valid UTF-8. Such a name is kept in the
      // list, but its kind is not looked up.
      item.Name.Kind =
          ascii || decoded.toUtf8() == nameBytes ? EntryKind(dirfd(ADir), *entry) : TFolderEntryKind::InvalidName;
      // Positions are stored rather than pointers, because the buffers may move while they grow.
      item.Name.Bytes = uint32_t(ANames.Bytes.size());
      // The extra byte copies the closing 0, which lets BytesOf hand out a C string.
      ANames.Bytes.append(name, size_t(nameBytes.size()) + 1);
      item.Name.Length = uint32_t(ascii ? nameBytes.size() : decoded.size());
      item.Name.Text = uint32_t(ANames.Texts.size());
      if (ascii)
        std::transform(nameBytes.begin(), nameBytes.end(), std::back_inserter(ANames.Texts),
                       [](char c) { return char16_t(uchar(c)); });
      else
        ANames.Texts.append(reinterpret_cast<const char16_t*>(decoded.utf16()), item.Name.Length);
      const QStringView text = ANames.TextOf(item.Name);
      const qsizetype length = text.size();
      item.Head[0] = item.Head[1] = 0;
      // For "Ab" the key is a, b, 0, A, b: Head[0] becomes 0x0061006200000041 and Head[1]
      // 0x0062000000000000. The first unit takes the highest 16 bits, so comparing the integers
      // compares the units in order.
      for (qsizetype n = 0; n < std::min<qsizetype>(kHeadUnits, 2 * length + 1); ++n) {
        const char16_t unit = n < length    ? LowerOrdinalChar(text[n].unicode())
                              : n == length ? u'\0'
                                            : text[n - length - 1].unicode();
        item.Head[n / 4] |= uint64_t(unit) << (16 * (3 - n % 4));
      }
      // Looking up the kind may have set errno, for example for a link without a target. Without
      // this reset the end of the folder would pass for a read error.
      errno = 0;
    }
    // Leaves before any further call can change errno, which is read right after the loop.
    if (complete) break;
    size_t count = 0, byteCount = 0;
    // The stream stands past the first entries, so it is rewound before counting, and again
    // afterwards for the second reading.
    rewinddir(ADir);
    while (const dirent* entry = readdir(ADir))
      if (isEntry(entry->d_name)) {
        ++count;
        byteCount += strlen(entry->d_name) + 1;
      }
    rewinddir(ADir);
    // Switches the limit off, so there is at most one restart. Entries added to the folder since
    // the count merely make the buffers grow.
    counted = true;
    // The swap frees the old block. With clear alone, reserve would hold the old and the new block
    // at the same time.
    std::vector<TReadName>().swap(read);
    read.reserve(count);
    ANames.Bytes.reserve(byteCount);
    ANames.Texts.reserve(byteCount);  // a name has no more UTF-16 units than UTF-8 bytes
  }
  // Saved at once, because the allocations below may change errno.
  const int error = errno;
  // Equal heads with a key shorter than the head mean equal keys (a key's length follows from where
  // its 0 stands), so the rest of the keys decides: the lower-cased units from the head on, then
  // the units themselves.
  const auto tailsCompare = [&ANames](const TFolderNames::TName& a, const TFolderNames::TName& b) {
    const QStringView x = ANames.TextOf(a), y = ANames.TextOf(b);
    const qsizetype common = std::min(x.size(), y.size());
    // Units 0 to 7 are already known to be equal, since the heads were.
    for (qsizetype n = kHeadUnits; n < common; ++n) {
      const char16_t p = LowerOrdinalChar(x[n].unicode()), q = LowerOrdinalChar(y[n].unicode());
      if (p != q) return p < q;
    }
    // The shorter name comes first, just as the 0 that ends the lower-cased part of its key would
    // decide.
    if (x.size() != y.size()) return x.size() < y.size();
    return x < y;
  };
  std::sort(read.begin(), read.end(), [&](const TReadName& a, const TReadName& b) {
    if (a.Head[0] != b.Head[0]) return a.Head[0] < b.Head[0];
    if (a.Head[1] != b.Head[1]) return a.Head[1] < b.Head[1];
    return tailsCompare(a.Name, b.Name);
  });
  // Only the small records were sorted; Bytes and Texts stay in reading order and are reached
  // through the positions in each record.
  ANames.Names.clear();
  ANames.Names.reserve(read.size());
  for (const TReadName& item : read) ANames.Names.push_back(item.Name);
  if (error == 0) return true;
  SetLastError(error);
  return false;
}

// The entries are filled even when reading failed part-way, so the result tells whether the list
// is complete, not whether it can be used.
bool ReadFolderEntries(DIR* ADir, std::vector<TFolderEntry>& AEntries) {
  TFolderNames names;
  const bool complete = ReadFolderNames(ADir, names);
  AEntries.clear();
  AEntries.reserve(names.Names.size());
  for (const TFolderNames::TName& name : names.Names)
    AEntries.push_back({QByteArray(names.BytesOf(name)), names.TextOf(name).toString(), name.Kind});
  return complete;
}

bool SetFileDateTimeEx(const QString& FileName, int Which, bool RaiseOnError, bool IsFolder, DateTime Value) {
  const QByteArray path = QFile::encodeName(FileName);
  struct stat st {};
  // An empty path is answered with ENOENT without a system call, so errno is consulted only when
  // stat has really failed.
  if (path.isEmpty() || stat(path.constData(), &st) != 0)
    return SetFileTimeFailed(FileName, path.isEmpty() ? ENOENT : errno, RaiseOnError);
  if (S_ISDIR(st.st_mode) && !IsFolder) return SetFileTimeFailed(FileName, EISDIR, RaiseOnError);
  Check(InSystemTimeRange(Value), QStringLiteral("Failed to convert file time"));
  if (Which < ftCreationTime || Which > ftLastWriteTime) {
    if (RaiseOnError) throw EInvalidArgument(QStringLiteral("Failed to set file time"));
    return false;
  }
  int error = EOPNOTSUPP;  // Linux keeps a creation time but has no call that sets it
  if (Which != ftCreationTime) {
    // UTIME_OMIT leaves a time as it is. Slot 0 is the access time and slot 1 the modification
    // time, so only the chosen one is replaced.
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    times[Which == ftLastAccessTime ? 0 : 1] = FileTimeToTimespec(ToFileTime(Value));
    if (utimensat(AT_FDCWD, path.constData(), times, 0) == 0) return true;
    error = errno;
    // Where Windows would have refused to open the file for writing.
    if (error == EACCES || error == EPERM || error == EROFS)
      return SetFileTimeFailed(FileName, error, RaiseOnError);
  }
  // Raises even when RaiseOnError is false: that flag covers only the failures handled above.
  // ftCreationTime arrives here directly, with EOPNOTSUPP.
  SetLastError(error);
  throw EOSError(Format(QStringLiteral("Failed to set date/time of file. %s "), {SysErrorMessage(error)}),
                 error);
}

bool SetFileDateTime(const QString& FileName, int Which, bool RaiseOnError, DateTime Value) {
  return SetFileDateTimeEx(FileName, Which, RaiseOnError, false, Value);
}

uint32_t FileAttributesFromModes(QStringView AName, mode_t AEntryMode, mode_t ATargetMode) {
  uint32_t result = 0;
  if (S_ISLNK(AEntryMode)) result |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(ATargetMode)) result |= FILE_ATTRIBUTE_DIRECTORY;
  // A mode without type bits stands for a missing target. Without the first test every broken link
  // would be reported as read-only.
  if ((ATargetMode & S_IFMT) != 0 && (ATargetMode & S_IWUSR) == 0) result |= FILE_ATTRIBUTE_READONLY;
  if (AName.startsWith(QLatin1Char('.'))) result |= FILE_ATTRIBUTE_HIDDEN;
  // NORMAL stands alone and is not combined with other bits. A link named ".cfg" to a file of mode
  // 0444 gives REPARSE_POINT, READONLY and HIDDEN.
  return result != 0 ? result : FILE_ATTRIBUTE_NORMAL;
}

uint32_t ReadFileAttributes(const QString& Path) {
  const QByteArray path = QFile::encodeName(Path);
  struct stat entry {};
  if (lstat(path.constData(), &entry) != 0) {
    FailWithErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  // For anything but a link the entry is its own target, which saves the second call. A link whose
  // target cannot be read gets mode 0, and the call still succeeds.
  struct stat target = entry;
  if (S_ISLNK(entry.st_mode) && stat(path.constData(), &target) != 0) target.st_mode = 0;
  return FileAttributesFromModes(LastPathItem(Path), entry.st_mode, target.st_mode);
}

int ModifyFileAttributes(const QString& Path, uint32_t SetBits, uint32_t ClearBits, bool FollowLinks) {
  const QByteArray path = QFile::encodeName(Path);
  struct stat st {};
  if ((FollowLinks ? stat(path.constData(), &st) : lstat(path.constData(), &st)) != 0) {
    FailWithErrno();
    return GetLastError();
  }
  // Can be true only with FollowLinks false, since stat reports the target and not the link.
  if (S_ISLNK(st.st_mode)) {
    SetLastError(EOPNOTSUPP);  // a link has no mode of its own
    return EOPNOTSUPP;
  }
  // ClearBits wins when READONLY is in both sets.
  const bool readOnly = (((st.st_mode & S_IWUSR) == 0 || (SetBits & FILE_ATTRIBUTE_READONLY) != 0) &&
                         (ClearBits & FILE_ATTRIBUTE_READONLY) == 0);
  mode_t mode = st.st_mode & 07777;
  // Setting and clearing are not symmetrical: 0666 becomes 0444 when set, and clearing then gives
  // 0644, because only the owner's write bit comes back.
  mode = readOnly ? mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
  // Nothing is written when the mode would stay the same, so such a call succeeds even for a
  // caller who may not change the mode.
  if (mode == (st.st_mode & 07777)) return 0;
  if (fchmodat(AT_FDCWD, path.constData(), mode, FollowLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    FailWithErrno();
    return GetLastError();
  }
  return 0;
}

int ModifyFileAttributes(const IUnicodeString& Path, uint32_t SetBits, uint32_t ClearBits) {
  return ModifyFileAttributes(Path.GetWideString(), SetBits, ClearBits);
}

// "README" becomes "README.", while ".profile" stays as it is because a "." anywhere in the name
// counts.
QString AppendDotIfNoExtension(const QString& Name) {
  return Name.isEmpty() || Name.contains(QLatin1Char('.')) ? Name : Name + QLatin1Char('.');
}

// One scan: the limits and masks shared by every folder of the tree.
class TFTDirTree::TScanner {
 public:
  TScanner(int AMaxDirList, int AMaxFileListInOneDir, const QString& AIncludeFileMasks,
           const QString& AExcludeFileMasks)
      : FMaxDirList(AMaxDirList),
        FMaxFileListInOneDir(AMaxFileListInOneDir),
        FInclude(AIncludeFileMasks),
        FExclude(AExcludeFileMasks) {}

  // Fills ATree with the folder APath (ending in "/"), open as AFd (closed here; -1 when it could
  // not be opened).
  void Scan(TFTDirTree& ATree, const QString& APath, int AFd, int ADepth, const TNotifyEvent& AOnProgress) {
    // On success the stream owns AFd and closes it on every way out, exceptions included. On
    // failure the descriptor is still ours, hence the close below.
    TDirHandle dir(AFd >= 0 ? fdopendir(AFd) : nullptr);
    if (AFd >= 0 && !dir) close(AFd);
    ATree.FFolderPath = APath;
    ATree.FDirList.clear();
    ATree.FFileList.clear();
    if (ADepth == 0) return;
    if (AOnProgress) AOnProgress(&ATree);
    struct stat self {};
    // A folder that could not be opened keeps its path and empty lists; the progress event has
    // already fired for it.
    if (!dir || fstat(dirfd(dir.get()), &self) != 0) return;
    const TFolderId id{self.st_dev, self.st_ino};
    // Only the folders between the root and this one are compared, so a folder met again in
    // another branch is scanned there too.
    if (std::find(FAncestors.begin(), FAncestors.end(), id) != FAncestors.end()) return;
    // Must be matched by the pop at the end. If a progress handler throws, the pop is skipped,
    // which does no harm because the scanner lives for one ScanDir call.
    FAncestors.push_back(id);
    int dirsTaken = 0;
    int filesTaken = 0;
    std::vector<TFolderEntry> entries;
    ReadFolderEntries(dir.get(), entries);  // a read error keeps what was read
    for (const TFolderEntry& entry : entries) {
      // At depth 1 sub-folders are not even listed. With AMaxDirDepth 2 the root runs at depth 2
      // and its sub-folders at 1, so their files are taken but not their folders. A negative depth
      // is passed down unchanged.
      if (entry.Kind == TFolderEntryKind::Folder && (FMaxDirList < 0 || dirsTaken < FMaxDirList) &&
          (ADepth < 0 || ADepth > 1)) {
        ++dirsTaken;
        TFTDirTree& sub = *ATree.FDirList.emplace_back(std::make_unique<TFTDirTree>());
        // Opened relative to the parent's descriptor, with O_NOFOLLOW in case the entry has become
        // a link since it was read. A failure passes -1 on and leaves an empty sub-tree, which
        // still counts towards the limit. Each level keeps its folder open during the recursion.
        const int subFd =
            openat(dirfd(dir.get()), entry.Name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        Scan(sub, APath + entry.Text + QLatin1Char('/'), subFd, ADepth < 0 ? ADepth : ADepth - 1, nullptr);
      } else if (entry.Kind == TFolderEntryKind::File &&
                 (FMaxFileListInOneDir < 0 || filesTaken < FMaxFileListInOneDir) &&
                 (FInclude.IsEmpty() || FInclude.Matches(entry.Text)) &&
                 (FExclude.IsEmpty() || !FExclude.Matches(entry.Text))) {
        // Counted after the masks, so files they reject do not use up the limit.
        ++filesTaken;
        ATree.FFileList.push_back(std::make_unique<TFTDirFile>(APath + entry.Text));
      }
      // Fires for skipped entries too, so the number of calls follows the entries read, not the
      // files taken.
      if (AOnProgress) AOnProgress(&ATree);
    }
    FAncestors.pop_back();
  }

 private:
  const int FMaxDirList;
  const int FMaxFileListInOneDir;
  const TCommaMasks FInclude;
  const TCommaMasks FExclude;
  std::vector<TFolderId> FAncestors;  // the folders on the path being scanned
};

const TFTDirTree& TFTDirTree::Dirs(int Index) const {
  CheckListIndex(Index, DirCount());
  return *FDirList[size_t(Index)];
}

const TFTDirFile& TFTDirTree::Files(int Index) const {
  CheckListIndex(Index, FileCount());
  return *FFileList[size_t(Index)];
}

void TFTDirTree::ScanDir(const QString& ADirPath, int AMaxDirDepth, int AMaxDirList, int AMaxFileListInOneDir,
                         const QString& AIncludeFileMasks, const QString& AExcludeFileMasks,
                         const TNotifyEvent& AOnProgress) {
  // Built before the tree is touched, so an invalid mask leaves the previous scan intact.
  TScanner scanner(AMaxDirList, AMaxFileListInOneDir, AIncludeFileMasks, AExcludeFileMasks);
  const QString path = IncludeTrailingChar(ADirPath, QLatin1Char('/'));
  // The folder itself may be reached through a link: the caller chose it.
  const int fd = path.isEmpty() || AMaxDirDepth == 0
                     ? -1
                     : open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Scan takes over the descriptor. With -1 it still resets the tree and sets its path.
  scanner.Scan(*this, path, fd, AMaxDirDepth, AOnProgress);
}

void TFTDirTree::ScanDirWithObjectProgress(const QString& ADirPath, int AMaxDirDepth, int AMaxDirList,
                                           int AMaxFileListInOneDir, const QString& AIncludeFileMasks,
                                           const QString& AExcludeFileMasks) {
  ScanDir(ADirPath, AMaxDirDepth, AMaxDirList, AMaxFileListInOneDir, AIncludeFileMasks, AExcludeFileMasks,
          [this](TObject*) {
            // Tested on each call, so the handler may be set or cleared while the scan runs.
            if (FOnObjectEvent) FOnObjectEvent();
          });
}

bool TFTDirTree::IsMatchesMask(const QString& AFileName, const QString& ACommaFileMasks) {
  // The mask list is parsed anew on every call; the scanner keeps parsed lists instead, as it
  // tests many names.
  return TCommaMasks(ACommaFileMasks).Matches(AFileName);
}

void TFTDirTree::SaveFileList(TUTF8Strings& ATarget, bool AAllSubDirs) const {
  for (const auto& file : FFileList) ATarget.Add(file->FilePath());
  if (AAllSubDirs)
    for (const auto& sub : FDirList) sub->SaveFileList(ATarget, true);
}

// A sub-tree adds its own path when it is called, so the loop adds a path itself only when it does
// not descend. For "/a/" holding "b", which holds "c", the list is "/a/", "/a/b/", and with
// AAllSubDirs also "/a/b/c/".
void TFTDirTree::SaveFolderList(TUTF8Strings& ATarget, bool AAllSubDirs) const {
  ATarget.Add(FFolderPath);
  for (const auto& sub : FDirList) {
    if (AAllSubDirs)
      sub->SaveFolderList(ATarget, true);
    else
      ATarget.Add(sub->FolderPath());
  }
}
