#pragma once
// Local-disk helpers: one time stamp of a file or folder, the Win32 attribute bits of a path, names
// prepared for mask matching, and TFTDirTree, a scanner that collects the files and sub-folders of
// a folder tree with depth and count limits, include and exclude masks and a progress event.
//
// Attribute bits on Linux (the FILE_ATTRIBUTE_* vocabulary of every file system):
// - READONLY: the owner's write bit is clear;
// - HIDDEN: the name starts with ".";
// - DIRECTORY: a folder; REPARSE_POINT: a symbolic link;
// - NORMAL: none of the bits above;
// - SYSTEM and ARCHIVE are never reported, and setting or clearing them changes nothing.
// A symbolic link reports REPARSE_POINT and the other bits of its target.

#include <dirent.h>
#include <sys/types.h>

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/DateTimes.h"
#include "common/LiteTools.h"
#include "common/UTF8Lists.h"

// The time SetFileDateTimeEx sets.
constexpr int ftCreationTime = 0;
constexpr int ftLastAccessTime = 1;
constexpr int ftLastWriteTime = 2;

// What ReadFileAttributes answers for a path it cannot read.
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Sets one time of FileName (Which: ftCreationTime, ftLastAccessTime or ftLastWriteTime) to Value,
// a date-time in UTC, leaving the other two; symbolic links are followed. Returns true.
// The file cannot be opened when it is missing, is a folder while IsFolder is false, or the caller
// may not change its times: then RaiseOnError raises EFOpenError "Failed to open file name %s",
// else false is returned with the OS error as the last error. A Which outside 0..2 raises
// "Failed to set file time" with RaiseOnError, else gives false. A Value outside the years
// 1601..9999 raises ECheckError "Failed to convert file time". Any other failure raises EOSError
// "Failed to set date/time of file. %s " with the system's text; the creation time cannot be set
// on Linux, so ftCreationTime always fails that way for a file that exists.
bool SetFileDateTimeEx(const QString& FileName, int Which, bool RaiseOnError, bool IsFolder, DateTime Value);
// SetFileDateTimeEx for a file.
bool SetFileDateTime(const QString& FileName, int Which, bool RaiseOnError, DateTime Value);

// The attribute bits of an entry named AName (the last item of its path) whose own mode is
// AEntryMode (lstat) and whose target's mode is ATargetMode (stat: the same as AEntryMode for
// anything but a symbolic link, 0 for a link whose target is missing).
uint32_t FileAttributesFromModes(QStringView AName, mode_t AEntryMode, mode_t ATargetMode);
// The attribute bits of Path; INVALID_FILE_ATTRIBUTES with the OS error as the last error when Path
// cannot be read.
uint32_t ReadFileAttributes(const QString& Path);
// Writes (old bits or SetBits) without the bits of ClearBits: only READONLY can change, through
// the file's mode (set: every write bit is removed; clear: the owner's write bit is added).
// Symbolic links are followed unless FollowLinks is false: a link then fails with EOPNOTSUPP and
// nothing changes. Returns 0, or the errno value of a failed read or write (also left as the last
// error).
int ModifyFileAttributes(const QString& Path, uint32_t SetBits, uint32_t ClearBits, bool FollowLinks = true);
int ModifyFileAttributes(const IUnicodeString& Path, uint32_t SetBits, uint32_t ClearBits);

// Name with "." appended when it is not empty and holds no ".", so that a mask such as "*.*" also
// takes names without an extension; other names unchanged.
QString AppendDotIfNoExtension(const QString& Name);

// What an entry of a folder is to the scanners of the local disk.
enum class TFolderEntryKind {
  File,         // a regular file, or a symbolic link to one
  Folder,       // a real folder, not a link
  FolderLink,   // a symbolic link to a folder: never descended
  Special,      // a FIFO, socket or device, or a link to one: never opened
  Unreadable,   // a link whose target is missing, or an entry gone or closed to us
  InvalidName,  // a name that is not valid UTF-8, so no path of the system can name it
};

struct TFolderEntry {
  QByteArray Name;  // as the disk holds it
  QString Text;     // Name decoded from UTF-8
  TFolderEntryKind Kind;
};

// The entries of a folder as ReadFolderNames reads them: every name twice, as the disk holds it
// and decoded, in two buffers of their own rather than two strings an entry, so that a folder of
// many entries costs little more than its names.
struct TFolderNames {
  struct TName {
    uint32_t Bytes;   // the name as the disk holds it, at Bytes[Bytes], ended by a 0
    uint32_t Text;    // the name decoded, at Texts[Text], Length units long
    uint32_t Length;
    TFolderEntryKind Kind;
  };
  std::string Bytes;
  std::u16string Texts;
  std::vector<TName> Names;

  const char* BytesOf(const TName& name) const { return Bytes.data() + name.Bytes; }
  QStringView TextOf(const TName& name) const { return QStringView(Texts.data() + name.Text, qsizetype(name.Length)); }
};

// Replaces ANames by the entries of the open folder ADir except "." and "..", sorted by name
// ignoring case, ties by code unit (CompareTextOrdinalThenCase). False, with the errno value as the
// last error, when reading failed part-way; ANames then holds what was read.
bool ReadFolderNames(DIR* ADir, TFolderNames& ANames);
// ReadFolderNames as one pair of strings an entry.
bool ReadFolderEntries(DIR* ADir, std::vector<TFolderEntry>& AEntries);

// A file found by the scanner.
class TFTDirFile : public TObject {
 public:
  explicit TFTDirFile(QString AFilePath) : FFilePath(std::move(AFilePath)) {}
  // The full path.
  const QString& FilePath() const { return FFilePath; }

 private:
  QString FFilePath;
};

// The files and sub-folders of one folder, each sub-folder a tree of its own. Not thread-safe.
class TFTDirTree : public TObject {
 public:
  TFTDirTree() = default;
  TFTDirTree(const TFTDirTree&) = delete;
  TFTDirTree& operator=(const TFTDirTree&) = delete;

  // The scanned folder with a trailing "/"; empty before a scan (and for an empty path).
  const QString& FolderPath() const { return FFolderPath; }
  int DirCount() const { return int(FDirList.size()); }
  int FileCount() const { return int(FFileList.size()); }
  // Index 0..Count-1, else EListError "List index out of bounds (%d)".
  const TFTDirTree& Dirs(int Index) const;
  const TFTDirFile& Files(int Index) const;

  // Fired by the progress handler of ScanDirWithObjectProgress.
  const TObjectEvent& OnObjectEvent() const { return FOnObjectEvent; }
  void SetOnObjectEvent(TObjectEvent Value) { FOnObjectEvent = std::move(Value); }

  // Replaces this tree by a scan of ADirPath. A negative limit means no limit:
  // - AMaxDirDepth: 0 scans nothing, 1 takes the files of the folder itself, 2 also those of its
  //   sub-folders, and so on;
  // - AMaxDirList: sub-folders taken in each folder; AMaxFileListInOneDir: files taken in each.
  // A file is taken when its name matches an include mask (or there is none) and no exclude mask;
  // both are comma texts (IsMatchesMask). An invalid mask raises EMaskException before the scan.
  // Entries are taken in the order of their names (ignoring case, ties by code unit). Files are
  // regular files and symbolic links to them; sub-folders are real folders only: symbolic links
  // to folders, sockets, FIFOs and devices are skipped, and a folder already on the path being
  // scanned (a mount loop) is kept empty. A folder that cannot be read yields no entries.
  // AOnProgress (when given) is called with this tree before the folder is read and after each of
  // its entries; sub-trees report nothing. An exception from it ends the scan and propagates.
  void ScanDir(const QString& ADirPath, int AMaxDirDepth, int AMaxDirList, int AMaxFileListInOneDir,
               const QString& AIncludeFileMasks, const QString& AExcludeFileMasks,
               const TNotifyEvent& AOnProgress = nullptr);
  // ScanDir with a progress handler that fires OnObjectEvent.
  void ScanDirWithObjectProgress(const QString& ADirPath, int AMaxDirDepth, int AMaxDirList,
                                 int AMaxFileListInOneDir, const QString& AIncludeFileMasks,
                                 const QString& AExcludeFileMasks);

  // Whether AFileName matches any mask of ACommaFileMasks, the comma text of a string list (items
  // separated by "," or blanks; a mask holding blanks in double quotes), each mask trimmed. An
  // empty list matches nothing; an invalid mask raises EMaskException.
  static bool IsMatchesMask(const QString& AFileName, const QString& ACommaFileMasks);

  // Adds the full paths of this folder's files in scan order, then with AAllSubDirs those of each
  // sub-tree in order, depth first.
  void SaveFileList(TUTF8Strings& ATarget, bool AAllSubDirs) const;
  // Adds FolderPath, then for each sub-tree in order its whole folder list (AAllSubDirs) or only its
  // FolderPath.
  void SaveFolderList(TUTF8Strings& ATarget, bool AAllSubDirs) const;

 private:
  class TScanner;

  QString FFolderPath;
  std::vector<std::unique_ptr<TFTDirTree>> FDirList;
  std::vector<std::unique_ptr<TFTDirFile>> FFileList;
  TObjectEvent FOnObjectEvent;
};
