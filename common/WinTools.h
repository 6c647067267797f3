#pragma once
// Operating-system helpers: error texts and result-code checks, platform and version queries, drives (mount points),
// the temporary and system folders, free space, the program's file version, the computer name,
// and whole UTF-16 texts through IStream objects.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "common/Exceptions.h"
#include "common/Streams.h"

class TUTF8Strings;

// "Win32 error code %d message "%s" occured" (translated, "WinTools_OSErrorOccured") with the code
// and the system's text for it.
QString GetOSErrorText(int errorCode);
// GetOSErrorText of the thread's last error.
QString GetLastErrorText();

// A failed OLE result code that came with no operating-system error: "OLE error %.8x".
class EOleSysError : public Exception {
 public:
  explicit EOleSysError(int32_t errorCode);
  int32_t ErrorCode() const { return FErrorCode; }
  QString ClassName() const override { return QStringLiteral("EOleSysError"); }

 private:
  int32_t FErrorCode;
};

// Passes a non-negative result code. A negative one raises ELastWin32Error when the thread has a
// last error (common/LastError.h), EOleSysError with the code otherwise.
void Win32OleCheck(int32_t code);
// Passes a non-negative result code; a negative one raises EOleSysError with the code.
void OleCheck(HRESULT code);

// Platform and version.

// 2: every platform this system runs on counts as the NT family. A failing system query is an
// assertion failure "Failed to detect OS version".
int GetPlatformKind();
// The kernel's major version shifted left by 16 bits, or-ed with its minor version (6.1 gives
// 0x00060001); the same assertion on failure.
uint32_t GetWindowsVersion();

// Formats of GetComputerNameText.
enum TComputerNameFormat {
  ComputerNameNetBIOS = 0,
  ComputerNameDnsHostname = 1,
  ComputerNameDnsDomain = 2,
  ComputerNameDnsFullyQualified = 3,
  ComputerNamePhysicalNetBIOS = 4,
  ComputerNamePhysicalDnsHostname = 5,
  ComputerNamePhysicalDnsDomain = 6,
  ComputerNamePhysicalDnsFullyQualified = 7,
};
// Format 0 (and 4): the host name as the system keeps it. 1 and 5: the host name up to its first
// "."; 3 and 7: the fully qualified name from the resolver (the host name when it knows none);
// 2 and 6: that name after its first "." (empty when it has none). Formats 2, 3, 6 and 7 may ask
// the resolver and wait for it. A failure or another format raises ELastWin32Error.
QString GetComputerNameText(int AFormat);

// Drives. Mount points play the drive roots; each root ends with "/" and "/" is one of them.

constexpr int DRIVE_UNKNOWN = 0;
constexpr int DRIVE_NO_ROOT_DIR = 1;
constexpr int DRIVE_REMOVABLE = 2;
constexpr int DRIVE_FIXED = 3;
constexpr int DRIVE_REMOTE = 4;
constexpr int DRIVE_CDROM = 5;
constexpr int DRIVE_RAMDISK = 6;
using TDriveTypes = QSet<int>;

// One line of a mount table in the form of /proc/<pid>/mountinfo.
struct TMountEntry {
  QString MountPoint;  // with octal escapes decoded, no trailing "/" except for "/" itself
  QString FileSystemType;
  QString Source;
  unsigned Major = 0;
  unsigned Minor = 0;
};

// The entries of a mountinfo text in their order; malformed lines are skipped.
QList<TMountEntry> ParseMountInfo(const QByteArray& text);
// The drive type of a mount, or none for system and virtual file systems (proc, sysfs, cgroup,
// devpts, squashfs images, anything below /proc, /sys, /dev and /run except /run/media).
// systemRoot is prefixed to every path the test reads (the mount point, sysfs): "" for this
// system, a fixture folder in tests.
std::optional<int> GetMountDriveType(const TMountEntry& entry, const QString& systemRoot);
// The drive roots of a mountinfo text whose types are in DriveTypes, sorted and then walked from
// the last to the first, so the list comes in reverse order. A mount point mounted over keeps
// only its visible (last) entry.
QStringList GetDrivesOfMountInfo(const QByteArray& mountInfo, const TDriveTypes& DriveTypes,
                                 const QString& systemRoot);
// GetDrivesOfMountInfo of this process's mount table; a table that cannot be read raises EOSError
// "GetLogicalDriveStrings call failed".
QStringList GetLogicalDrivesList(const TDriveTypes& DriveTypes);
// The fixed drives alone, with "GetLogicalDriveStringsA call failed" as the failure text.
QStringList GetLogicalDrivesListA();

// Folders and space.

// The process's private temporary folder with a trailing "/": created once per process, mode
// 0700, by mkdtemp under $TMPDIR (or /tmp when it is unset or not absolute). A root too long for
// a path raises EOSError with the translated "WinTools_BufferSizeTooLow" ("Buffer size too
// low"); a failed creation raises ELastWin32Error and is tried again on the next call. Safe from
// any thread.
QString GetTempFolder();
// Removes the temporary folder with its contents when this process created one; main() calls it
// at shutdown. The next GetTempFolder creates a new folder.
void RemoveTempFolder();
// The folder of the system's programs, "/usr/bin".
QString GetSystemFolder();
// Bytes available to the calling user on the volume of Path (a file or folder). On failure:
// ELastWin32Error when RaiseOnError, else 0.
int64_t GetFreeDiskSpace(const QString& Path, bool RaiseOnError);

// The program's file version.

// The file version of FileName: the program's own version ("major.minor.patch.tweak") when
// FileName is the running program's file, else empty (no other file carries version data here).
QString GetFileVersion(const QString& FileName);
// GetFileVersion cut before its last "." (see CutVersionLastPart).
QString GetFileVersionShort(const QString& FileName);
// A version without its last part: '3.0.4.215' gives '3.0.4', '1.2' gives '1', '5' gives ''.
QString CutVersionLastPart(const QString& version);

// Texts and exact reads through IStream. Texts are UTF-16LE code units without a byte-order mark.

// The whole content of Stream as text: the size comes from a seek to the end, then the stream is
// read from its start (ReadIStreamBuffer). An odd last byte is dropped. A failed read raises
// EOleSysError; a stream that delivers fewer bytes than its size raises ELastWin32Error.
QString LoadTextFromIStream(IStream& Stream);
// The two steps of LoadTextFromIStream, for readers that take a text in pieces:
// the size of Stream from a seek to its end, with Stream put back at its start (a failed seek raises
// EOleSysError, more than 4 GiB ECheckError "A text of N bytes is too large to load");
uint32_t GetIStreamTextSize(IStream& Stream);
// and Count bytes read at the stream's position (ReadIStreamBuffer; Count above 0), fewer raising
// ELastWin32Error.
void ReadIStreamExact(IStream& Stream, void* Buffer, uint32_t Count);
// Writes the Text of Strings at the stream's position (nothing for an empty list). A failed write
// raises EOleSysError; a short one raises ECheckError "Write text to IStream failed.".
void SaveTextToIStream(const TUTF8Strings& Strings, IStream& Stream);
// Reads until Count bytes are in Buffer or a read delivers nothing; returns the total. Count must
// be above 0. A failed read raises EOleSysError, so a failure is never taken for the end.
uint32_t ReadIStreamBuffer(IStream& Stream, void* Buffer, uint32_t Count);

// String-list files.

// The byte form of a string-list file: the project's 8-bit text without a byte-order mark
// (common/TextCodec.h), or Unicode behind its byte-order mark.
enum class TTextFileEncoding { Ansi, UTF8, UTF16LE, UTF16BE };

// The text of a text file's bytes, read in the form its byte-order mark names, else as 8-bit text;
// Encoding (when given) is set to the form found.
QString DecodeTextFileBytes(const QByteArray& Bytes, TTextFileEncoding* Encoding = nullptr);
// Replaces the items of Strings by the lines of the file, read in the form its byte-order mark
// names, else as 8-bit text; returns the form, so that a save can keep it. A file that cannot be
// opened raises EFOpenError.
TTextFileEncoding LoadStringsFromFile(TUTF8Strings& Strings, const QString& FileName);
// Writes the Text of Strings (lines ended by its line break, CR LF unless set otherwise) in
// Encoding, with the byte-order mark of a Unicode form. The file is replaced at once (a new
// file is written beside it and renamed over it), so readers see the old or the new content;
// a new file gets mode 0600, an existing one keeps its mode. Failures raise EFCreateError or
// EWriteError with the file name and the reason.
void SaveStringsToFile(const TUTF8Strings& Strings, const QString& FileName,
                       TTextFileEncoding Encoding = TTextFileEncoding::Ansi);
