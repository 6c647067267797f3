/*
 * Answers Windows-style system queries with POSIX calls, /proc and sysfs. Many failures first
 * store errno as the thread's last error, which ELastWin32Error then turns into a code and a text.
 * Drive queries run from the mount table through ParseMountInfo to GetMountDriveType, which types
 * the visible mount at each mount point. Texts pass to and from streams and files as whole blocks
 * of bytes, with EncodeUtf16 and DecodeUtf16 as the shared step for UTF-16. Apart from the last
 * error, the state kept between calls is the name of the temporary folder, guarded by a mutex.
 */
#include "common/WinTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <limits.h>
#include <mutex>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/LiteTools.h"
#include "common/TextCodec.h"
#include "common/UTF8Lists.h"

QString GetOSErrorText(int errorCode) {
  return Format(TranslateString(QStringLiteral("WinTools_OSErrorOccured"),
                                QStringLiteral("Win32 error code %d message \"%s\" occured")),
                {errorCode, SysErrorMessage(errorCode)});
}

QString GetLastErrorText() { return GetOSErrorText(GetLastError()); }

ELastWin32Error::ELastWin32Error() : EOSError(GetOSErrorText(GetLastError()), GetLastError()) {}

ELastWin32Error::ELastWin32Error(QString message) : EOSError(std::move(message), GetLastError()) {}

EOleSysError::EOleSysError(int32_t errorCode)
    : Exception(Format(QStringLiteral("OLE error %.8x"), {errorCode})), FErrorCode(errorCode) {}

// The pending last error wins over the result code, so the code itself appears in the exception
// only when the last error is 0.
void Win32OleCheck(int32_t code) {
  if (code >= 0) return;
  if (GetLastError() != 0) throw ELastWin32Error();
  throw EOleSysError(code);
}

void OleCheck(HRESULT code) {
  if (code < 0) throw EOleSysError(code);
}

namespace {

// Joins the two error worlds: POSIX calls report through errno, while ELastWin32Error reads the
// thread's last error. Callers pass errno straight after the failed call, before another call can
// change it.
[[noreturn]] void RaiseLastError(int errorCode) {
  SetLastError(errorCode);
  throw ELastWin32Error();
}

utsname QueryOSVersion() {
  utsname info{};
  ORV_ASSERT_MSG(::uname(&info) == 0, QStringLiteral("Failed to detect OS version"));
  return info;
}

}  // namespace

int GetPlatformKind() {
  // Called for its assertion alone; the result does not depend on the data it returns.
  QueryOSVersion();
  return 2;
}

uint32_t GetWindowsVersion() {
  const QStringList parts = QString::fromUtf8(QueryOSVersion().release).split(QLatin1Char('.'));
  // The release reads "6.1.0-18-amd64"; the minor part ends at its first non-digit.
  const auto number = [&parts](int index) {
    // A release with fewer parts counts the absent ones as 0, so "6" gives 0x00060000.
    if (index >= parts.size()) return 0u;
    const QString& part = parts[index];
    qsizetype digits = 0;
    while (digits < part.size() && part[digits].isDigit()) ++digits;
    // The mask keeps each number in its own 16 bits, so a large minor part cannot spill into the
    // major half. Release "5.15.0" gives 5 << 16 | 15, which is 0x0005000F. A part without leading
    // digits becomes an empty text and converts to 0.
    return part.left(digits).toUInt() & 0xFFFFu;
  };
  return number(0) << 16 | number(1);
}

namespace {

QString HostName() {
  // The zeroed buffer is one byte longer than the size passed to gethostname, so the name is
  // terminated even if the call fills all it was given.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) RaiseLastError(errno);
  return QString::fromUtf8(name);
}

// The resolver's canonical name of the host, or the host name when it has none.
QString FullyQualifiedHostName() {
  const QString host = HostName();
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  // A resolver failure is no error here: a machine without a working name service still gets its
  // plain host name.
  if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found) return host;
  // The text is copied into a QString before freeaddrinfo releases the list that ai_canonname
  // points into.
  const QString name = found->ai_canonname ? QString::fromUtf8(found->ai_canonname) : host;
  ::freeaddrinfo(found);
  return name;
}

}  // namespace

// With the resolver name "alpha.beta.gamma", the domain formats give "beta.gamma" and the fully
// qualified ones the whole name; a host name "alpha.beta" gives "alpha" for the DNS host name
// formats. RaiseLastError does not return, so no path leaves the switch without a value.
QString GetComputerNameText(int AFormat) {
  switch (AFormat) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS: return HostName();
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname: return HostName().section(QLatin1Char('.'), 0, 0);
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain: return FullyQualifiedHostName().section(QLatin1Char('.'), 1);
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified: return FullyQualifiedHostName();
    default: RaiseLastError(EINVAL);
  }
}

namespace {

// Decodes the octal escapes (\040 for a blank) the kernel writes into mount table fields.
QString DecodeMountField(const QByteArray& field) {
  const auto isOctal = [](char ch) { return ch >= '0' && ch <= '7'; };
  // Bytes are collected first and decoded as UTF-8 once at the end, because a character may be
  // spread over several bytes.
  QByteArray bytes;
  bytes.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    // Three digits must follow the backslash, the first at most 3, so the value fits one byte:
    // \377 is 3*64 + 7*8 + 7 = 255. Anything else is copied unchanged, backslash included.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      bytes.append(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      // Together with the loop's own step this passes all four characters of the escape.
      i += 3;
    } else {
      bytes.append(field[i]);
    }
  }
  return QString::fromUtf8(bytes);
}

// The character after the prefix must be a slash, so "/development" is not below "/dev". Reading
// it is within bounds: a path that starts with the folder but differs from it is longer.
bool IsBelow(const QString& path, QLatin1StringView folder) {
  return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

bool IsOneOf(const QString& value, std::initializer_list<QLatin1StringView> names) {
  return std::any_of(names.begin(), names.end(), [&value](QLatin1StringView name) { return value == name; });
}

// The first byte of a small file, 0 when it cannot be read.
char FirstByteOf(const QString& fileName) {
  QFile file(fileName);
  char byte = 0;
  if (file.open(QIODevice::ReadOnly)) file.getChar(&byte);
  return byte;
}

// True when sysfs marks the block device, or the disk that holds the partition, removable.
bool IsRemovableDevice(const TMountEntry& entry, const QString& systemRoot) {
  // sysfs links major:minor to the device's own folder. A partition's folder lies inside that of
  // its disk, and only the disk has a "removable" file, so the parent is asked as well.
  const QString device = Format(QStringLiteral("%s/sys/dev/block/%u:%u"), {systemRoot, entry.Major, entry.Minor});
  return FirstByteOf(device + QStringLiteral("/removable")) == '1' ||
         FirstByteOf(device + QStringLiteral("/../removable")) == '1';
}

bool IsFolder(const QString& path) {
  struct stat info{};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  return ::stat(path.toUtf8().constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

QList<TMountEntry> ParseMountInfo(const QByteArray& text) {
  QList<TMountEntry> entries;
  for (const QByteArray& line : text.split('\n')) {
    // id parent major:minor root mount-point options [optional fields...] - type source options
    const QList<QByteArray> fields = line.split(' ');
    // The fixed fields take indexes 0 to 5, so the search for the lone "-" starts at 6, where it
    // stands when there are no optional fields. In "36 35 8:1 / /mnt rw - ext4 /dev/sda1 rw" it is
    // found at 6, with the type at 7 and the source at 8.
    const qsizetype separator = fields.indexOf(QByteArrayLiteral("-"), 6);
    // Also drops the empty piece that split leaves after the final line break.
    if (fields.size() < 7 || separator < 0 || separator + 2 >= fields.size()) continue;
    const QList<QByteArray> device = fields[2].split(':');
    if (device.size() != 2) continue;
    TMountEntry entry;
    entry.MountPoint = DecodeMountField(fields[4]);
    if (!entry.MountPoint.startsWith(QLatin1Char('/'))) continue;
    entry.FileSystemType = DecodeMountField(fields[separator + 1]);
    entry.Source = DecodeMountField(fields[separator + 2]);
    entry.Major = device[0].toUInt();
    entry.Minor = device[1].toUInt();
    entries.append(entry);
  }
  return entries;
}

// The order of the tests decides. System mounts go first, remote ones are settled before the file
// system is touched, and an optical disc below /media is a CD-ROM because that test comes before
// the removable one. An ext4 disk with major 8 at /mnt/data passes them all and ends as fixed; an
// unlisted type with major 0 ends as unknown.
std::optional<int> GetMountDriveType(const TMountEntry& entry, const QString& systemRoot) {
  const QString& path = entry.MountPoint;
  const QString& type = entry.FileSystemType;
  // These tests use the bare mount point; systemRoot is added only where something is read from
  // disk.
  const bool systemPath = IsBelow(path, QLatin1StringView("/proc")) || IsBelow(path, QLatin1StringView("/sys")) ||
                          IsBelow(path, QLatin1StringView("/dev")) ||
                          (IsBelow(path, QLatin1StringView("/run")) && !IsBelow(path, QLatin1StringView("/run/media")));
  if (systemPath ||
      IsOneOf(type, {QLatin1StringView("proc"), QLatin1StringView("sysfs"), QLatin1StringView("devtmpfs"),
                     QLatin1StringView("devpts"), QLatin1StringView("cgroup"), QLatin1StringView("cgroup2"),
                     QLatin1StringView("mqueue"), QLatin1StringView("debugfs"), QLatin1StringView("tracefs"),
                     QLatin1StringView("securityfs"), QLatin1StringView("pstore"), QLatin1StringView("bpf"),
                     QLatin1StringView("autofs"), QLatin1StringView("configfs"), QLatin1StringView("fusectl"),
                     QLatin1StringView("hugetlbfs"), QLatin1StringView("binfmt_misc"), QLatin1StringView("efivarfs"),
                     QLatin1StringView("rpc_pipefs"), QLatin1StringView("nsfs"), QLatin1StringView("selinuxfs"),
                     QLatin1StringView("nfsd"), QLatin1StringView("squashfs")}))
    return std::nullopt;
  // Remote mounts are typed by name alone: looking at them may wait for an unreachable server.
  if (IsOneOf(type, {QLatin1StringView("nfs"), QLatin1StringView("nfs4"), QLatin1StringView("cifs"),
                     QLatin1StringView("smb3"), QLatin1StringView("smbfs"), QLatin1StringView("9p"),
                     QLatin1StringView("ceph"), QLatin1StringView("glusterfs"), QLatin1StringView("fuse.glusterfs"),
                     QLatin1StringView("fuse.sshfs"), QLatin1StringView("davfs"), QLatin1StringView("fuse.davfs2"),
                     QLatin1StringView("afs"), QLatin1StringView("lustre"), QLatin1StringView("fuse.rclone")}))
    return DRIVE_REMOTE;
  // The first access to the mount itself, so it must stay below the remote test.
  if (!IsFolder(systemRoot + path)) return DRIVE_NO_ROOT_DIR;
  if (IsOneOf(type, {QLatin1StringView("iso9660"), QLatin1StringView("udf")}) ||
      entry.Source.startsWith(QLatin1StringView("/dev/sr")))
    return DRIVE_CDROM;
  if (IsOneOf(type, {QLatin1StringView("tmpfs"), QLatin1StringView("ramfs")})) return DRIVE_RAMDISK;
  // Major 0 marks a mount without a block device of its own, for which sysfs has no folder to ask.
  if (IsBelow(path, QLatin1StringView("/media")) || IsBelow(path, QLatin1StringView("/run/media")) ||
      (entry.Major != 0 && IsRemovableDevice(entry, systemRoot)))
    return DRIVE_REMOVABLE;
  // Block-backed file systems, and those that pool devices or layers and report no device.
  if (entry.Major != 0 || IsOneOf(type, {QLatin1StringView("btrfs"), QLatin1StringView("zfs"),
                                         QLatin1StringView("overlay"), QLatin1StringView("bcachefs")}))
    return DRIVE_FIXED;
  return DRIVE_UNKNOWN;
}

QStringList GetDrivesOfMountInfo(const QByteArray& mountInfo, const TDriveTypes& DriveTypes,
                                 const QString& systemRoot) {
  const QList<TMountEntry> entries = ParseMountInfo(mountInfo);
  // The last entry of a mount point is the one that is visible there.
  QHash<QString, const TMountEntry*> visible;
  // insert replaces the value of a key already present, so a later mount wins. With an autofs
  // entry followed by an nfs4 one at the same point, the nfs4 entry is typed and the root can be
  // listed. The pointers stay valid because entries is not changed after this.
  for (const TMountEntry& entry : entries) visible.insert(entry.MountPoint, &entry);
  QStringList mountPoints = visible.keys();
  // A QHash yields its keys in no fixed order; sorting makes the result repeatable. Mounts "/",
  // "/home" and "/mnt" come out as "/mnt/", "/home/", "/".
  std::sort(mountPoints.begin(), mountPoints.end());
  QStringList roots;
  for (auto it = mountPoints.crbegin(); it != mountPoints.crend(); ++it) {
    const std::optional<int> type = GetMountDriveType(*visible.value(*it), systemRoot);
    if (type && DriveTypes.contains(*type)) roots.append(it->endsWith(QLatin1Char('/')) ? *it : *it + QLatin1Char('/'));
  }
  return roots;
}

namespace {

// queryName serves only the error text, so each public function can name its own call.
QStringList ReadLogicalDrives(const TDriveTypes& DriveTypes, const QString& queryName) {
  QFile table(QStringLiteral("/proc/self/mountinfo"));
  if (!table.open(QIODevice::ReadOnly)) throw EOSError(Format(QStringLiteral("%s call failed"), {queryName}), errno);
  return GetDrivesOfMountInfo(table.readAll(), DriveTypes, QString());
}

}  // namespace

QStringList GetLogicalDrivesList(const TDriveTypes& DriveTypes) {
  return ReadLogicalDrives(DriveTypes, QStringLiteral("GetLogicalDriveStrings"));
}

QStringList GetLogicalDrivesListA() {
  return ReadLogicalDrives({DRIVE_FIXED}, QStringLiteral("GetLogicalDriveStringsA"));
}

namespace {

std::mutex gTempFolderLock;
QString gTempFolder;  // guarded by gTempFolderLock

}  // namespace

QString GetTempFolder() {
  // Held through the creation too, so that two threads calling for the first time get one folder,
  // not two.
  std::lock_guard<std::mutex> lock(gTempFolderLock);
  if (!gTempFolder.isEmpty()) return gTempFolder;
  QByteArray root = qgetenv("TMPDIR");
  // Covers an unset variable, which reads as empty, and a relative one, whose meaning would change
  // with the current folder.
  if (!root.startsWith('/')) root = QByteArrayLiteral("/tmp");
  while (root.size() > 1 && root.endsWith('/')) root.chop(1);
  QByteArray path = root + QByteArrayLiteral("/Tarnwell-XXXXXX");
  // The added 1 is the terminating zero byte, which PATH_MAX includes.
  if (path.size() + 1 >= PATH_MAX)
    throw EOSError(TranslateString(QStringLiteral("WinTools_BufferSizeTooLow"), QStringLiteral("Buffer size too low")),
                   ENAMETOOLONG);
  // mkdtemp creates the folder with mode 0700 under a name no other process can take.
  if (!::mkdtemp(path.data())) RaiseLastError(errno);
  // Set only after mkdtemp succeeded and filled in the X's in place, so a failure leaves the name
  // empty and the next call starts afresh.
  gTempFolder = QString::fromUtf8(path) + QLatin1Char('/');
  return gTempFolder;
}

void RemoveTempFolder() {
  std::lock_guard<std::mutex> lock(gTempFolderLock);
  if (gTempFolder.isEmpty()) return;
  QDir(gTempFolder).removeRecursively();
  // An empty name is the mark for "no folder yet", which GetTempFolder checks.
  gTempFolder.clear();
}

QString GetSystemFolder() { return QStringLiteral("/usr/bin"); }

int64_t GetFreeDiskSpace(const QString& Path, bool RaiseOnError) {
  struct statvfs info{};
  if (::statvfs(Path.toUtf8().constData(), &info) != 0) {
    // Stored even when nothing is raised, so a caller that gets 0 can look up the reason.
    SetLastError(errno);
    if (RaiseOnError) throw ELastWin32Error();
    return 0;
  }
  // f_bavail leaves out blocks reserved for the superuser and is counted in units of f_frsize, not
  // f_bsize. 1000 blocks of 4096 bytes give 4096000; both factors are widened first so the product
  // is computed in 64 bits.
  return int64_t(info.f_bavail) * int64_t(info.f_frsize);
}

QString GetFileVersion(const QString& FileName) {
  struct stat program{}, file{};
  if (::stat("/proc/self/exe", &program) != 0 || ::stat(FileName.toUtf8().constData(), &file) != 0) return {};
  // Device and inode together identify a file, so another spelling of the path, or a link to the
  // program, is recognised as well.
  if (program.st_dev != file.st_dev || program.st_ino != file.st_ino) return {};
  return QStringLiteral(ORV_FILE_VERSION);
}

QString GetFileVersionShort(const QString& FileName) { return CutVersionLastPart(GetFileVersion(FileName)); }

QString CutVersionLastPart(const QString& version) {
  const qsizetype dot = version.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : version.left(dot);
}

namespace {

// UTF-16 code units as bytes and back, unit for unit (a lone surrogate stays as it is).
QByteArray EncodeUtf16(const QString& text, bool bigEndian) {
  // Left uninitialized because the conversion fills every byte, two for each unit: "A" becomes 41
  // 00 in little-endian order and 00 41 in big-endian.
  QByteArray bytes(text.size() * 2, Qt::Uninitialized);
  if (bigEndian)
    qToBigEndian<char16_t>(text.constData(), text.size(), bytes.data());
  else
    qToLittleEndian<char16_t>(text.constData(), text.size(), bytes.data());
  return bytes;
}

// The whole units of bytes; an odd last byte is dropped.
QString DecodeUtf16(QByteArrayView bytes, bool bigEndian) {
  // Integer division drops the odd byte: 7 bytes give 3 units. The source needs no alignment, so a
  // view that starts behind a byte-order mark can be passed.
  QString text(bytes.size() / 2, Qt::Uninitialized);
  if (bigEndian)
    qFromBigEndian<char16_t>(bytes.data(), text.size(), text.data());
  else
    qFromLittleEndian<char16_t>(bytes.data(), text.size(), text.data());
  return text;
}

}  // namespace

QString LoadTextFromIStream(IStream& Stream) {
  const uint32_t size = GetIStreamTextSize(Stream);
  // Must come before the read, since ReadIStreamBuffer asserts a count above 0.
  if (size == 0) return {};
  QByteArray bytes(qsizetype(size), Qt::Uninitialized);
  ReadIStreamExact(Stream, bytes.data(), size);
  return DecodeUtf16(bytes, false);
}

uint32_t GetIStreamTextSize(IStream& Stream) {
  uint64_t size = 0, start = 0;
  OleCheck(Stream.Seek(0, STREAM_SEEK_END, &size));
  OleCheck(Stream.Seek(0, STREAM_SEEK_SET, &start));
  ORV_ASSERT(start == 0);
  // Read counts are 32-bit, so a larger size could not be asked for in one call.
  CheckFmt(size <= std::numeric_limits<uint32_t>::max(), QStringLiteral("A text of %d bytes is too large to load"),
           {qint64(size)});
  return uint32_t(size);
}

void ReadIStreamExact(IStream& Stream, void* Buffer, uint32_t Count) {
  // Read errors have already been thrown by OleCheck inside, so a smaller total here means that
  // the stream ended early.
  if (ReadIStreamBuffer(Stream, Buffer, Count) < Count) {
    // A short read without a pending system error would otherwise be reported as "success".
    if (GetLastError() == 0) SetLastError(EIO);
    throw ELastWin32Error();
  }
}

void SaveTextToIStream(const TUTF8Strings& Strings, IStream& Stream) {
  const QString text = Strings.Text();
  if (text.isEmpty()) return;
  // Each unit takes two bytes and Write takes a 32-bit count. The largest text allowed, 2147483647
  // units, makes 4294967294 bytes, which still fits.
  CheckFmt(text.size() <= std::numeric_limits<uint32_t>::max() / 2,
           QStringLiteral("A text of %d characters is too large to save"), {qint64(text.size())});
  const QByteArray bytes = EncodeUtf16(text, false);
  uint32_t written = 0;
  OleCheck(Stream.Write(bytes.constData(), uint32_t(bytes.size()), &written));
  Check(written == uint32_t(bytes.size()), QStringLiteral("Write text to IStream failed."));
}

uint32_t ReadIStreamBuffer(IStream& Stream, void* Buffer, uint32_t Count) {
  ORV_ASSERT(Count > 0);
  uint32_t total = 0;
  // A stream may deliver less than was asked without being at its end. For a count of 10, reads of
  // 4, 4 and 2 fill the buffer piece by piece, each placed behind the last.
  while (total < Count) {
    uint32_t read = 0;
    OleCheck(Stream.Read(static_cast<char*>(Buffer) + total, Count - total, &read));
    if (read == 0) break;
    total += read;
  }
  // Catches a stream that claims to have read more than it was asked for.
  ORV_ASSERT(total <= Count);
  return total;
}

namespace {

// The marks contain no zero byte, so they can be used as plain C strings. Their lengths, 3 and 2
// bytes, reappear as the sliced offsets in DecodeTextFileBytes.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr char kUtf16LEMark[] = "\xFF\xFE";
constexpr char kUtf16BEMark[] = "\xFE\xFF";

}  // namespace

QString DecodeTextFileBytes(const QByteArray& Bytes, TTextFileEncoding* Encoding) {
  TTextFileEncoding found = TTextFileEncoding::Ansi;
  QString text;
  if (Bytes.startsWith(kUtf8Mark)) {
    found = TTextFileEncoding::UTF8;
    text = QString::fromUtf8(QByteArrayView(Bytes).sliced(3));
  } else if (Bytes.startsWith(kUtf16LEMark) || Bytes.startsWith(kUtf16BEMark)) {
    const bool bigEndian = Bytes.startsWith(kUtf16BEMark);
    found = bigEndian ? TTextFileEncoding::UTF16BE : TTextFileEncoding::UTF16LE;
    text = DecodeUtf16(QByteArrayView(Bytes).sliced(2), bigEndian);
  } else {
    text = DecodeAnsiText(Bytes);
  }
  // Reached on every path, so a caller such as LoadStringsFromFile may pass a variable it has not
  // set. Empty input has no mark and reports Ansi.
  if (Encoding) *Encoding = found;
  return text;
}

TTextFileEncoding LoadStringsFromFile(TUTF8Strings& Strings, const QString& FileName) {
  TFileStream file(FileName, TFileMode::fmOpenRead);
  TTextFileEncoding encoding;
  Strings.SetText(DecodeTextFileBytes(file.ReadAll(), &encoding));
  return encoding;
}

void SaveStringsToFile(const TUTF8Strings& Strings, const QString& FileName, TTextFileEncoding Encoding) {
  const QString text = Strings.Text();
  // The content is complete before the file is opened, so a failed conversion touches nothing on
  // disk.
  QByteArray bytes;
  switch (Encoding) {
    case TTextFileEncoding::Ansi: bytes = EncodeAnsiText(text); break;
    case TTextFileEncoding::UTF8: bytes = kUtf8Mark + text.toUtf8(); break;
    case TTextFileEncoding::UTF16LE: bytes = kUtf16LEMark + EncodeUtf16(text, false); break;
    case TTextFileEncoding::UTF16BE: bytes = kUtf16BEMark + EncodeUtf16(text, true); break;
  }
  const bool existed = QFileInfo::exists(FileName);
  QSaveFile file(FileName);
  // The mode of a new file is narrowed before any content is written to it. For an existing file
  // QSaveFile carries over the old permissions.
  if (!file.open(QIODevice::WriteOnly) || (!existed && !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)))
    throw EFCreateError(Format(QStringLiteral("Cannot create file \"%s\". %s"), {FileName, file.errorString()}));
  // Until commit succeeds the target is untouched; if this throws, the QSaveFile destructor
  // discards the temporary file.
  if (file.write(bytes) != bytes.size() || !file.commit())
    throw EWriteError(Format(QStringLiteral("Cannot write file \"%s\". %s"), {FileName, file.errorString()}));
}
