/*
 * Checks system helpers and their error classes against the running system, a made-up mount table
 * and child processes. MountTable lays out folders and a small sysfs below a temporary folder, so
 * drive types do not depend on the disks of the machine. The last error, TMPDIR and the loaded
 * locale are process-wide: tests set the last error before calls whose outcome depends on it,
 * TempFolderRoot restores TMPDIR, and translation tests load the default locale again. Streams
 * with read and write limits separate short transfers, failures and the end of data.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QSysInfo>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "common/Exceptions.h"
#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/Streams.h"
#include "common/UTF8Lists.h"
#include "common/WinTools.h"

namespace {

TEST(LastWin32Error, KeepsTheCodeAndTextOfAFailedCall) {
  TempFolder dir;
  SetLastError(0);
  ASSERT_EQ(::open(dir.FilePath(QStringLiteral("missing")).toUtf8().constData(), O_RDONLY), -1);
  // Carries errno over into the last error and has to follow the failed call directly, because
  // another system call could change errno in between.
  FailWithErrno();
  // Built without arguments, the exception takes its code and text from the last error at this
  // moment.
  const ELastWin32Error error;
  EXPECT_EQ(error.ErrorCode(), ENOENT);
  EXPECT_EQ(error.Message(), GetOSErrorText(ENOENT));
  EXPECT_EQ(error.Message(), GetLastErrorText());
  EXPECT_EQ(error.Message(),
            QStringLiteral("Win32 error code 2 message \"%1\" occured").arg(SysErrorMessage(ENOENT)));
  EXPECT_FALSE(SysErrorMessage(ENOENT).isEmpty());
  EXPECT_EQ(error.ClassName(), QStringLiteral("ELastWin32Error"));

  SetLastError(123456);  // a code the system has no text for
  EXPECT_EQ(ELastWin32Error().ErrorCode(), 123456);
}

TEST(Win32OleCheck, PassesSuccessAndRaisesTheBestKnownError) {
  SetLastError(0);
  EXPECT_NO_THROW(Win32OleCheck(S_OK));
  // S_FALSE is a success code although it differs from S_OK, so the check must test for failure
  // and not for equality.
  EXPECT_NO_THROW(Win32OleCheck(S_FALSE));

  // No last error is pending, so the result code itself is raised, shown as eight hexadecimal
  // digits.
  const std::optional<EOleSysError> raised = Raised<EOleSysError>([&] { Win32OleCheck(E_FAIL); });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->ErrorCode(), E_FAIL);
  EXPECT_EQ(raised->Message(), QStringLiteral("OLE error 80004005"));

  // A pending last error takes precedence over the result code: EACCES is raised as a system
  // error, not the storage code. The code is reset afterwards so that it cannot decide the outcome
  // of a later check.
  SetLastError(EACCES);
  EXPECT_EQ(RaisedErrorCode<ELastWin32Error>([&] { Win32OleCheck(STG_E_ACCESSDENIED); }), EACCES);
  SetLastError(0);
}

TEST(WinToolsPlatform, CountsAsNtFamilyWithKernelVersion) {
  EXPECT_EQ(GetPlatformKind(), 2);
  const QStringList kernel = QSysInfo::kernelVersion().split(QLatin1Char('.'));
  ASSERT_GE(kernel.size(), 2);
  const uint32_t major = kernel[0].toUInt();
  // The second part can carry a suffix, so it is cut at the first character that is no digit. A
  // kernel 6.8 packs into 6 << 16 | 8 = 393224.
  const uint32_t minor = QString(kernel[1]).remove(QRegularExpression(QStringLiteral("\\D.*$"))).toUInt();
  EXPECT_EQ(GetWindowsVersion(), major << 16 | minor);
}

TEST(WinToolsPlatform, ComputerNameFormats) {
  const QString host = GetComputerNameText(ComputerNameNetBIOS);
  EXPECT_EQ(host, QSysInfo::machineHostName());
  EXPECT_EQ(GetComputerNameText(ComputerNamePhysicalNetBIOS), host);
  const QString shortName = GetComputerNameText(ComputerNameDnsHostname);
  EXPECT_FALSE(shortName.isEmpty());
  EXPECT_FALSE(shortName.contains(QLatin1Char('.')));
  // The DNS form is the part of the host name before the first dot, so both are equal on a machine
  // whose name has no domain.
  EXPECT_TRUE(host.startsWith(shortName));
  SetLastError(0);
  EXPECT_EQ(RaisedErrorCode<ELastWin32Error>([&] { GetComputerNameText(8); }), EINVAL);
}

// A fixture system: mount points as folders and a sysfs in which the disk sdb is removable.
class MountTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // /mnt/gone appears in the mount table but is left out here on purpose, and /etc/hosts becomes
    // a file and not a folder; both rows have to end up as having no root folder.
    for (const char* folder : {"home", "mnt/usb stick", "mnt/cdrom", "mnt/share", "mnt/ram", "mnt/odd",
                               "media/cam", "etc", "sys/devices/sda/sda2", "sys/devices/sdb/sdb1", "sys/dev/block"})
      ASSERT_TRUE(QDir().mkpath(Root(folder)));
    WriteFileBytes(Root("etc/hosts"), "127.0.0.1 localhost\n");
    WriteFileBytes(Root("sys/devices/sda/removable"), "0\n");
    WriteFileBytes(Root("sys/devices/sdb/removable"), "1\n");
    // Mimics sysfs, where a device number links to the folder of the partition and the removable
    // flag lies one level up, at the disk. 8:2 leads to sda with flag 0 and 8:17 to sdb with flag
    // 1. The targets are relative, so they resolve inside the temporary folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../devices/sda/sda2"), Root("sys/dev/block/8:2")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../devices/sdb/sdb1"), Root("sys/dev/block/8:17")));
  }
  QString Root(const char* path = "") const { return FDir.Path() + QLatin1Char('/') + QString::fromUtf8(path); }
  QString SystemRoot() const { return FDir.Path(); }

  // The number of optional fields such as shared:5 varies from line to line, so type and source
  // can only be found after the single dash. /mnt/ram is mounted twice, first from a disk and
  // later as ramfs. The last two lines lack the fields or the dash and must be skipped, which
  // leaves 15 entries of 17 lines.
  static constexpr const char* kMountInfo =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 28 8:17 / /mnt/usb\\040stick rw,relatime shared:5 - vfat /dev/sdb1 rw\n"
      "41 28 11:0 / /mnt/cdrom ro - iso9660 /dev/sr0 ro\n"
      "42 28 0:50 / /mnt/share rw - nfs4 server:/export rw\n"
      "43 28 8:2 / /mnt/ram rw - ext4 /dev/sda2 rw\n"
      "44 28 8:2 / /home rw master:1 - ext4 /dev/sda2 rw\n"
      "45 28 8:2 /hosts /etc/hosts rw - ext4 /dev/sda2 rw\n"
      "46 28 0:60 / /mnt/odd rw - fuse.something source rw\n"
      "47 28 0:61 / /mnt/ram rw - ramfs ramfs rw\n"
      "48 24 0:26 / /dev/shm rw - tmpfs tmpfs rw\n"
      "49 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
      "50 28 0:70 / /run/user/0 rw - tmpfs tmpfs rw\n"
      "51 28 8:33 / /media/cam rw - exfat /dev/sdc1 rw\n"
      "52 28 0:71 / /mnt/gone rw - ext4 /dev/sdd1 rw\n"
      "not a mount line\n"
      "53 28 0:72 / /broken rw no-separator ext4\n";

  TempFolder FDir;
};

TEST_F(MountTable, ParsesFieldsAndEscapes) {
  const QList<TMountEntry> entries = ParseMountInfo(kMountInfo);
  ASSERT_EQ(entries.size(), 15);
  const TMountEntry& usb = entries[2];
  EXPECT_EQ(usb.MountPoint, QStringLiteral("/mnt/usb stick"));
  EXPECT_EQ(usb.FileSystemType, QStringLiteral("vfat"));
  EXPECT_EQ(usb.Source, QStringLiteral("/dev/sdb1"));
  EXPECT_EQ(usb.Major, 8u);
  EXPECT_EQ(usb.Minor, 17u);
  // Special characters are written as a backslash and three octal digits: 134 is the backslash and
  // 011 the tab. value(0) gives an empty entry if the line was rejected, so the check fails
  // without reading past the list.
  EXPECT_EQ(ParseMountInfo("1 2 0:1 / /a\\134b\\011c rw - tmpfs x rw\n").value(0).MountPoint, QStringLiteral("/a\\b\tc"));
}

TEST_F(MountTable, ClassifiesMounts) {
  const QList<TMountEntry> entries = ParseMountInfo(kMountInfo);
  // The last entry of a mount point is the visible one.
  const auto typeOf = [&](const QString& mountPoint) -> std::optional<int> {
    for (auto it = entries.crbegin(); it != entries.crend(); ++it)
      if (it->MountPoint == mountPoint) return GetMountDriveType(*it, SystemRoot());
    // A type that no row expects, so a mount point missing from the table is not mistaken for one
    // without a type.
    return -1;
  };
  // An empty type means that the mount is left out of the drive lists altogether, as for system
  // mounts. That differs from DRIVE_UNKNOWN and DRIVE_NO_ROOT_DIR, which are types a caller can
  // ask for.
  const struct {
    const char* mountPoint;
    std::optional<int> type;
  } cases[] = {
      {"/", DRIVE_FIXED},
      {"/home", DRIVE_FIXED},                  // partition of a disk that is not removable
      {"/mnt/usb stick", DRIVE_REMOVABLE},     // partition of a removable disk
      {"/media/cam", DRIVE_REMOVABLE},         // mounted where desktops mount media
      {"/mnt/cdrom", DRIVE_CDROM},
      {"/mnt/share", DRIVE_REMOTE},
      {"/mnt/ram", DRIVE_RAMDISK},
      {"/mnt/odd", DRIVE_UNKNOWN},
      {"/etc/hosts", DRIVE_NO_ROOT_DIR},       // a bind-mounted file
      {"/mnt/gone", DRIVE_NO_ROOT_DIR},        // no folder there
      {"/proc", std::nullopt},
      {"/dev/shm", std::nullopt},
      {"/run/user/0", std::nullopt},
      {"/snap/core/1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(typeOf(QString::fromUtf8(c.mountPoint)), c.type) << c.mountPoint;
  // A remote mount is typed without looking at it, so an unreachable server cannot stall the list.
  TMountEntry remote{QStringLiteral("/nowhere"), QStringLiteral("nfs"), QStringLiteral("s:/x"), 0, 80};
  // The folder does not exist below the system root, so a lookup would have given
  // DRIVE_NO_ROOT_DIR.
  EXPECT_EQ(GetMountDriveType(remote, SystemRoot()), DRIVE_REMOTE);
}

TEST_F(MountTable, ListsRequestedTypesLastFirst) {
  // Unknown drives and those without a root folder are not asked for, so /mnt/odd, /mnt/gone and
  // /etc/hosts stay out. The result is in descending text order and not in mount order: /media/cam
  // is mounted after the /mnt entries but listed after them only because of its name. Each path
  // ends in one slash, and the root stays a single one.
  const TDriveTypes wanted{DRIVE_REMOVABLE, DRIVE_FIXED, DRIVE_REMOTE, DRIVE_CDROM, DRIVE_RAMDISK};
  // /mnt/ram was mounted over: only the visible ramfs counts.
  EXPECT_EQ(GetDrivesOfMountInfo(kMountInfo, wanted, SystemRoot()),
            QStringList({"/mnt/usb stick/", "/mnt/share/", "/mnt/ram/", "/mnt/cdrom/", "/media/cam/", "/home/", "/"}));
  EXPECT_EQ(GetDrivesOfMountInfo(kMountInfo, {DRIVE_FIXED}, SystemRoot()), QStringList({"/home/", "/"}));
  EXPECT_TRUE(GetDrivesOfMountInfo(QByteArray(), wanted, SystemRoot()).isEmpty());
}

TEST(WinToolsDrives, ThisSystemHasTheRootFolder) {
  const QStringList all = GetLogicalDrivesList({0, 1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(all.contains(QStringLiteral("/")));
  for (const QString& root : all) EXPECT_TRUE(root.endsWith(QLatin1Char('/'))) << root.toStdString();
  for (const QString& root : GetLogicalDrivesListA()) EXPECT_TRUE(all.contains(root)) << root.toStdString();
}

// Runs the probe program with TMPDIR set to root and returns the folder it printed.
QString ProbeTempFolder(const QString& root, const char* mode) {
  // A separate process is needed because the folder belongs to a process; within this one a second
  // call would return the same folder. TMPDIR is changed for the child only.
  QProcess probe;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TMPDIR"), root);
  probe.setProcessEnvironment(env);
  probe.start(QStringLiteral(ORV_WINTOOLS_PROBE), {QString::fromUtf8(mode)});
  // On a crash or a non-zero exit the error output takes the place of the folder, so the caller's
  // path checks fail and print the reason.
  if (!probe.waitForFinished(-1) || probe.exitCode() != 0) return QString::fromUtf8(probe.readAllStandardError());
  return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

TEST(WinToolsTempFolder, PrivateFolderPerProcess) {
  TempFolder root;
  // One call passes the root with a trailing slash and the other without; both must give a folder
  // directly below it, without a doubled slash.
  const QString first = ProbeTempFolder(root.Path() + QLatin1Char('/'), "temp");
  const QString second = ProbeTempFolder(root.Path(), "temp");
  EXPECT_NE(first, second);
  for (const QString& folder : {first, second}) {
    EXPECT_TRUE(folder.startsWith(root.Path() + QLatin1Char('/'))) << folder.toStdString();
    EXPECT_TRUE(folder.endsWith(QLatin1Char('/')));
    // Removes the root with its slash and the final slash; a slash that remains would mean a
    // nested folder.
    EXPECT_FALSE(folder.mid(root.Path().size() + 1).chopped(1).contains(QLatin1Char('/')));
    struct stat info{};
    ASSERT_EQ(::lstat(folder.toUtf8().constData(), &info), 0) << folder.toStdString();
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask includes the set-id and sticky bits, so the mode must be exactly 0700: nobody but
    // the owner can list or enter the folder.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
  }
  const QString removed = ProbeTempFolder(root.Path(), "temp-remove");
  EXPECT_TRUE(removed.startsWith(root.Path() + QLatin1Char('/'))) << removed.toStdString();
  // The probe still prints the path in this mode, but the folder must be gone by the time it has
  // ended.
  EXPECT_FALSE(QFileInfo::exists(removed));
}

// Points TMPDIR somewhere for one test and forgets the folder made there.
class TempFolderRoot : public ::testing::Test {
 protected:
  // An unset variable and an empty one both read as an empty array, so a separate flag records
  // which it was.
  void SetUp() override { FSaved = qgetenv("TMPDIR"); FHadValue = qEnvironmentVariableIsSet("TMPDIR"); }
  void TearDown() override {
    // Drops the folder remembered from the test, so the next request creates one below the
    // restored TMPDIR.
    RemoveTempFolder();
    if (FHadValue) qputenv("TMPDIR", FSaved); else qunsetenv("TMPDIR");
  }
  QByteArray FSaved;
  bool FHadValue = false;
};

TEST_F(TempFolderRoot, CreatedOnceUntilRemoved) {
  TempFolder root;
  // The variable is set before the threads start, as changing the environment while other threads
  // read it is not allowed.
  qputenv("TMPDIR", root.Path().toUtf8());
  // An earlier test may already have made a folder elsewhere, and GetTempFolder would go on
  // returning that one.
  RemoveTempFolder();
  QString seen[4];
  std::thread threads[4];
  // Four first calls race to create the folder and have to agree on one. Each thread writes to its
  // own slot, and the slots are read only after the joins, so they need no lock.
  for (int i = 0; i < 4; ++i) threads[i] = std::thread([&seen, i] { seen[i] = GetTempFolder(); });
  for (std::thread& t : threads) t.join();
  for (const QString& folder : seen) EXPECT_EQ(folder, seen[0]);
  // A file inside makes a plain removal of an empty folder fail, so the contents have to be
  // deleted too.
  WriteFileBytes(seen[0] + QStringLiteral("left-over"), "x");
  RemoveTempFolder();
  EXPECT_FALSE(QFileInfo::exists(seen[0]));
  const QString next = GetTempFolder();
  EXPECT_NE(next, seen[0]);
  EXPECT_TRUE(QFileInfo(next).isDir());
}

TEST_F(TempFolderRoot, FailuresRaiseAndAreTriedAgain) {
  TempFolder root;
  RemoveTempFolder();
  // A slash and PATH_MAX letters are one character more than PATH_MAX, so the length check fails
  // before a folder is made.
  qputenv("TMPDIR", "/" + QByteArray(PATH_MAX, 'a'));
  EXPECT_EQ(RaisedMessage<EOSError>([] { GetTempFolder(); }), QStringLiteral("Buffer size too low"));
  const QString language = root.FilePath(QStringLiteral("de.xml"));
  WriteFileBytes(language, R"(<LanguageData NativeName="Deutsch"><Strings>
      <S ID="WinTools_BufferSizeTooLow">Puffer zu klein</S></Strings><Components/></LanguageData>)");
  LocaleManager().LoadLocale(language);
  // The same failure now has another text, which shows that the message is looked up when the
  // error is raised and not once at the start.
  const QString translated = RaisedMessage<EOSError>([] { GetTempFolder(); });
  LocaleManager().LoadDefaultLocale();
  EXPECT_EQ(translated, QStringLiteral("Puffer zu klein"));
  qputenv("TMPDIR", (root.Path() + QStringLiteral("/missing")).toUtf8());
  EXPECT_EQ(RaisedErrorCode<ELastWin32Error>([&] { GetTempFolder(); }), ENOENT);
  qputenv("TMPDIR", root.Path().toUtf8());
  // After three failures a valid TMPDIR works at once, so a failure is not remembered as the
  // result.
  EXPECT_TRUE(GetTempFolder().startsWith(root.Path()));
}

TEST(WinToolsFolders, FreeSpaceOfARealFolder) {
  TempFolder dir;
  const int64_t free = GetFreeDiskSpace(dir.Path(), true);
  EXPECT_GT(free, 0);
  EXPECT_LE(free, QStorageInfo(dir.Path()).bytesTotal());
  EXPECT_TRUE(QFileInfo(GetSystemFolder()).isDir());

  const QString missing = dir.FilePath(QStringLiteral("missing"));
  SetLastError(0);
  // The flag chooses how a failure is reported: false gives 0 and leaves the reason in the last
  // error, true raises it. A result of 0 alone does not tell a full disk from a missing folder.
  EXPECT_EQ(GetFreeDiskSpace(missing, false), 0);
  EXPECT_EQ(GetLastError(), ENOENT);
  EXPECT_EQ(RaisedErrorCode<ELastWin32Error>([&] { GetFreeDiskSpace(missing, true); }), ENOENT);
}

TEST(WinToolsFileVersion, OnlyTheRunningProgramHasOne) {
  // The link leads to the executable of the running process, the one path for which a version is
  // known. Another program and a missing file both give empty text.
  const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  EXPECT_EQ(GetFileVersion(program), QStringLiteral(ORV_FILE_VERSION));
  EXPECT_EQ(GetFileVersionShort(program), CutVersionLastPart(QStringLiteral(ORV_FILE_VERSION)));
  EXPECT_EQ(GetFileVersion(QStringLiteral(ORV_WINTOOLS_PROBE)), QString());
  EXPECT_EQ(GetFileVersionShort(QStringLiteral("/no/such/file")), QString());

  // The last dot and what follows it are cut, so 1.2 becomes 1 and a version without a dot becomes
  // empty.
  const struct { const char* version; const char* cut; } cases[] = {
      {"3.0.4.215", "3.0.4"}, {"1.2", "1"}, {"5", ""}, {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(CutVersionLastPart(QString::fromUtf8(c.version)), QString::fromUtf8(c.cut)) << c.version;
}

// A list whose Text is text.
struct TLines : TUTF8StringList {
  explicit TLines(const QString& text) { SetText(text); }
};

TEST(WinToolsStreamText, RoundTripsUtf16LittleEndianWithoutMark) {
  const QString smiley = QString::fromUcs4(U"\U0001F600");
  TLines lines(QStringLiteral("a\u00e9\n") + smiley);
  TMemoryIStream stream;
  SaveTextToIStream(lines, stream);
  // The single line feed has become a carriage return and a line feed, and the last line gets an
  // ending too. The character beyond 16 bits is stored as the pair D83D DE00, low byte first. The
  // length is given because of the zero bytes: 2 + 2 + 4 + 4 + 4 = 16.
  EXPECT_EQ(stream.Data(), QByteArray("a\0\xE9\0\r\0\n\0\x3D\xD8\x00\xDE\r\0\n\0", 16));
  EXPECT_EQ(LoadTextFromIStream(stream), lines.Text());  // reads from the start whatever the position

  // Saving writes at the position; an empty list writes nothing.
  uint64_t pos = 0;
  // Offset 2 is the second character. The saved b with its line end takes six bytes and overwrites
  // é and the old line end exactly; what follows stays, because saving does not cut the stream.
  stream.Seek(2, STREAM_SEEK_SET, &pos);
  SaveTextToIStream(TLines(QStringLiteral("b")), stream);
  SaveTextToIStream(TLines(QString()), stream);
  EXPECT_EQ(LoadTextFromIStream(stream), QStringLiteral("ab\r\n") + smiley + QStringLiteral("\r\n"));

  TMemoryIStream empty;
  EXPECT_EQ(LoadTextFromIStream(empty), QString());
  // A single byte left at the end is half a character and is ignored.
  TMemoryIStream odd(QByteArray("a\0b", 3));
  EXPECT_EQ(LoadTextFromIStream(odd), QStringLiteral("a"));
  TFaultyIStream pieces(QByteArray("a\0b\0c\0", 6));
  // Each read returns one byte, half a character, so the bytes must be collected before they are
  // decoded.
  pieces.ReadChunk = 1;
  EXPECT_EQ(LoadTextFromIStream(pieces), QStringLiteral("abc"));
}

TEST(WinToolsStreamText, FailingStreamsRaise) {
  TFaultyIStream shortWrite;
  // The text needs 10 bytes and the stream takes 3 without an error code, so the failure has to be
  // noticed from the count.
  shortWrite.WriteLimit = 3;
  EXPECT_EQ(RaisedMessage<ECheckError>([&] { SaveTextToIStream(TLines(QStringLiteral("abc")), shortWrite); }),
            QStringLiteral("Write text to IStream failed."));

  // The stream's own code is raised, even with an unrelated system error pending.
  TFaultyIStream full;
  full.WriteLimit = 0;
  full.WriteResult = STG_E_MEDIUMFULL;
  // Win32OleCheck would raise this pending code in place of the stream's own, which would blame
  // the wrong cause.
  SetLastError(EACCES);
  const std::optional<EOleSysError> raised =
      Raised<EOleSysError>([&] { SaveTextToIStream(TLines(QStringLiteral("abc")), full); });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->ErrorCode(), STG_E_MEDIUMFULL);
  EXPECT_EQ(raised->Message(), QStringLiteral("OLE error 80030070"));

  TFaultyIStream failingRead(QByteArray("a\0b\0", 4));
  failingRead.ReadChunk = 2;
  failingRead.ReadStopAt = 2;
  EXPECT_THROW(LoadTextFromIStream(failingRead), EOleSysError);

  // A stream that ends before its size: an OS error, never one that reads "success".
  TFaultyIStream shortRead(QByteArray("a\0b\0", 4));
  shortRead.ReadChunk = 2;
  shortRead.ReadStopAt = 2;
  // The read now reports success but delivers nothing after two of four bytes. The last error is 0
  // at that point, so EIO has to be supplied by the load itself.
  shortRead.ReadResult = S_OK;
  SetLastError(0);
  EXPECT_EQ(RaisedErrorCode<ELastWin32Error>([&] { LoadTextFromIStream(shortRead); }), EIO);
  SetLastError(0);
}

TEST(WinToolsStreamText, ReadIStreamBufferReadsUpToCount) {
  const QByteArray ten("0123456789");
  char buffer[100];
  TFaultyIStream pieces(ten);
  pieces.ReadChunk = 3;
  EXPECT_EQ(ReadIStreamBuffer(pieces, buffer, 100), 10u);
  EXPECT_EQ(QByteArray(buffer, 10), ten);

  TFaultyIStream exact(ten);
  exact.ReadChunk = 3;
  // The first read brings three bytes, so the second may ask for only one. The next call
  // continuing with 4567 shows that nothing was read ahead and lost.
  EXPECT_EQ(ReadIStreamBuffer(exact, buffer, 4), 4u);
  EXPECT_EQ(QByteArray(buffer, 4), QByteArray("0123"));
  EXPECT_EQ(ReadIStreamBuffer(exact, buffer, 4), 4u);
  EXPECT_EQ(QByteArray(buffer, 4), QByteArray("4567"));

  // A failure part way is raised, not taken for the end of the stream.
  TFaultyIStream failing(ten);
  failing.ReadChunk = 3;
  // Six bytes have arrived when the read fails. Returning 6 would look like a stream that simply
  // ended.
  failing.ReadStopAt = 6;
  EXPECT_THROW(ReadIStreamBuffer(failing, buffer, 100), EOleSysError);

  // A count of 0 is a mistake of the caller and raises an assertion, since a result of 0 means the
  // end of the stream.
  EXPECT_THROW(ReadIStreamBuffer(pieces, buffer, 0), EAssertionFailed);
}

TEST(WinTools, OSErrorTextIsTranslatable) {
  TempFolder folder;
  const QString path = folder.FilePath("de.xml");
  WriteFileBytes(path, R"(<LanguageData NativeName="Deutsch"><Strings>
      <S ID="WinTools_OSErrorOccured">Fehler %d: %s</S></Strings><Components/></LanguageData>)");
  LocaleManager().LoadLocale(path);
  // The text is fetched while the German locale is loaded and compared after the default is back,
  // so a failed comparison cannot leave the translation active.
  const QString translated = GetOSErrorText(ENOENT);
  LocaleManager().LoadDefaultLocale();
  EXPECT_EQ(translated, "Fehler 2: " + SysErrorMessage(ENOENT));
}

TEST(WinToolsStringFiles, LoadsEachFormAndSavesItBack) {
  TempFolder dir;
  const QString name = dir.FilePath(QStringLiteral("list.txt"));
  // The four files hold the same text and differ only in mark and byte order. Without a mark,
  // valid UTF-8 is read as such although the form is called Ansi. The UTF-16 rows need a length
  // because of their zero bytes, and the UTF-8 mark is a separate literal because the c after it
  // would be read as another hexadecimal digit.
  const struct {
    TTextFileEncoding encoding;
    QByteArray bytes;
  } cases[] = {
      {TTextFileEncoding::Ansi, QByteArray("caf\xC3\xA9\r\nx\r\n")},
      {TTextFileEncoding::UTF8, QByteArray("\xEF\xBB\xBF" "caf\xC3\xA9\r\nx\r\n")},
      {TTextFileEncoding::UTF16LE, QByteArray("\xFF\xFE" "c\0a\0f\0\xE9\0\r\0\n\0x\0\r\0\n\0", 20)},
      {TTextFileEncoding::UTF16BE, QByteArray("\xFE\xFF" "\0c\0a\0f\0\xE9\0\r\0\n\0x\0\r\0\n", 20)},
  };
  for (const auto& c : cases) {
    WriteFileBytes(name, c.bytes);
    TUTF8StringList list;
    list.Add(QStringLiteral("replaced"));
    EXPECT_EQ(LoadStringsFromFile(list, name), c.encoding);
    EXPECT_EQ(list.Text(), QStringLiteral("caf\u00e9\r\nx\r\n"));
    // The file is deleted first, so the bytes compared below can only come from the save, which
    // uses the form that loading reported.
    QFile::remove(name);
    SaveStringsToFile(list, name, c.encoding);
    EXPECT_EQ(ReadFileBytes(name), c.bytes);
  }

  // Bytes that are no UTF-8 are read as Windows-1252; saving writes UTF-8 without a mark.
  WriteFileBytes(name, QByteArray("caf\xE9\nx"));
  TUTF8StringList list;
  EXPECT_EQ(LoadStringsFromFile(list, name), TTextFileEncoding::Ansi);
  SaveStringsToFile(list, name);
  // The byte E9 has become the two bytes C3 A9, the bare line feed a full line end, and the last
  // line has gained one, so loading and saving such a file changes its bytes.
  EXPECT_EQ(ReadFileBytes(name), QByteArray("caf\xC3\xA9\r\nx\r\n"));
}

TEST(WinToolsStringFiles, SavesPrivatelyAndReportsFailures) {
  TempFolder dir;
  TUTF8StringList list;
  list.Add(QStringLiteral("a"));
  const QString fresh = dir.FilePath(QStringLiteral("fresh.txt"));
  SaveStringsToFile(list, fresh);
  // The mask drops the separate owner flags that Qt reports and keeps those for user, group and
  // others. A new file is readable and writable by its user alone.
  EXPECT_EQ(QFileInfo(fresh).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser);
  const QString shared = dir.FilePath(QStringLiteral("shared.txt"));
  WriteFileBytes(shared, "old");
  // A file that is already there keeps its wider permissions when it is saved over; the private
  // mode is for new files only.
  ASSERT_TRUE(QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
  SaveStringsToFile(list, shared);
  EXPECT_EQ(ReadFileBytes(shared), QByteArray("a\r\n"));
  EXPECT_EQ(QFileInfo(shared).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
  EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files), QStringList({"fresh.txt", "shared.txt"}));  // nothing left beside

  EXPECT_THROW(LoadStringsFromFile(list, dir.FilePath(QStringLiteral("missing"))), EFOpenError);
  // A failed load must leave the list as it was, so the file has to be opened before the old items
  // are cleared.
  EXPECT_EQ(list.Count(), 1);
  // The parent of this path is a regular file, so creation fails whatever rights the user has,
  // even for root.
  EXPECT_THROW(SaveStringsToFile(list, fresh + QStringLiteral("/below-a-file")), EFCreateError);
}

}  // namespace
