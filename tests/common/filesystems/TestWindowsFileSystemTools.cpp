/*
 * Checks the local file system against real files, links, FIFOs and permissions in a temporary
 * folder. Most tests prepare the disk with plain system calls, act through the items and streams
 * of the file system, and then compare the disk, the returned codes and the last error. Items are
 * looked up through the process's manager and hold a snapshot of what they saw, so tests look them
 * up again to observe a change. Replacement tests follow one path: a stream writes to a temporary
 * beside the target, and a commit puts it under the final name. Checks that need another user or a
 * killed process run in a child, which reports through its exit code or the signal that ended it.
 */
#include "tests/common/filesystems/FileSystemTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/DirTreeTools.h"
#include "common/Exceptions.h"
#include "common/LastError.h"
#include "common/TimeTools.h"
#include "common/ShellTools.h"
#include "common/filesystems/WindowsFileSystemTools.h"

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }
// The bytes for system calls. In N(path).constData() the array is a temporary, so the pointer is
// good until the end of that full expression; code that needs it longer keeps the array in a
// variable.
QByteArray N(const QString& path) { return path.toUtf8(); }

// The local file system is registered before the lookup, since the manager resolves a name through
// the file systems it knows. The result is null when nothing usable has that name.
ICommonFSItemPtr Resolve(const QString& fullName) {
  RegisteredLocalFileSystem();
  return GetFileSystemManager()->GetItemByFullName(fullName);
}

template <class I>
std::shared_ptr<I> ResolveAs(const QString& fullName) {
  return Supports<I>(Resolve(fullName));
}

// Looks at the entry itself, not at a link's target. The mask drops the type bits, so a regular
// file of 0100644 gives 0644. If lstat fails, the failure is recorded and the zeroed struct gives
// 0.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(lstat(N(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

// UTIME_OMIT leaves the access time as it is, and the flag makes a link take the time itself. A
// failed assertion here leaves this helper, not the calling test.
void SetMTime(const QString& path, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, N(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void MakeSocket(const QString& path) {
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = N(path);
  // Strictly less, so that at least one zero byte of the cleared address remains behind the path
  // as its end.
  ASSERT_LT(size_t(native.size()), sizeof(address.sun_path));
  memcpy(address.sun_path, native.constData(), size_t(native.size()));
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // Closing the descriptor does not remove the entry that bind made, so a socket stays in the
  // folder for the listing to meet.
  close(sock);
}

// Hears what a listing reports, left-out children included.
class TListingRecorder : public TProgressRecorder, public ICommonFSEnumerateItemsWarnings {
 public:
  void ScanWarning(const QString& fullName, const QString& reason) override { Warnings << fullName + S(" | ") + reason; }
  QStringList Warnings;
};

// The trace lines of the local disk written while it lives.
class TTraceRecorder {
 public:
  TTraceRecorder() {
    // Set before the handler is installed, and cleared after the previous handler is back, so that
    // the handler does not run with a null target.
    gLines = &Lines;
    FPrevious = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
      if (context.category && strcmp(context.category, "orv.filesystems.local") == 0) *gLines << text;
    });
  }
  ~TTraceRecorder() {
    qInstallMessageHandler(FPrevious);
    gLines = nullptr;
  }
  QStringList Lines;

 private:
  static inline QStringList* gLines = nullptr;
  QtMessageHandler FPrevious;
};

// Everything one read gives, with the result code.
struct TReadResult {
  HRESULT Code;
  QByteArray Bytes;
};

// The buffer is cut to the count the stream reported, so a short read or a failed one shows
// exactly the bytes it claims to have delivered.
TReadResult ReadBytes(IStream& stream, uint32_t count) {
  QByteArray buffer(int(count), '\0');
  uint32_t read = 0;
  const HRESULT code = stream.Read(buffer.data(), count, &read);
  buffer.truncate(int(read));
  return {code, buffer};
}

// A move of 0 from STREAM_SEEK_CUR asks for the present position without changing it; several
// tests use it that way.
uint64_t SeekTo(IStream& stream, int64_t move, uint32_t origin) {
  uint64_t position = 0;
  EXPECT_EQ(stream.Seek(move, origin, &position), S_OK);
  return position;
}

// A folder of its own on the disk, reached through the process's manager.
class LocalDisk : public ::testing::Test {
 protected:
  QString Path(const QString& relative = QString()) const {
    return relative.isEmpty() ? FDir.Path() : FDir.Path() + QLatin1Char('/') + relative;
  }
  void MakeFile(const QString& relative, const QByteArray& bytes = "x") {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(relative)).path()));
    WriteFileBytes(Path(relative), bytes);
  }
  void MakeDir(const QString& relative) { ASSERT_TRUE(QDir().mkpath(Path(relative))); }
  // Looks the folder up again on each call, so children taken from it afterwards reflect the disk
  // at that moment.
  std::shared_ptr<ICommonFolderFSItem> Folder(const QString& relative = QString()) {
    return ResolveAs<ICommonFolderFSItem>(Path(relative));
  }
  QStringList Names(const QString& relative, const QString& include = QString(), const QString& exclude = QString(),
                    bool masksForContainers = false, TProgressRecorder* progress = nullptr) {
    return ListNames(*Folder(relative), include, exclude, masksForContainers, progress);
  }
  // A name of raw bytes that are not UTF-8, removed with the fixture (which cannot remove it).
  QByteArray MakeInvalidName(const QByteArray& name) {
    // Built as bytes and created with open, because the name is not UTF-8 and would not survive
    // the way through a QString.
    const QByteArray path = N(Path()) + '/' + name;
    const int fd = open(path.constData(), O_CREAT | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    close(fd);
    FRawNames << path;
    return path;
  }
  // Runs before the members are destroyed, so the raw names are gone when FDir removes its folder.
  void TearDown() override {
    for (const QByteArray& path : FRawNames) unlink(path.constData());
  }

  TempFolder FDir;
  QList<QByteArray> FRawNames;
};

// ---- The file system ----

TEST(LocalFileSystem, NamesAndPrefixes) {
  const auto fileSystem = TWindowsFileSystem::Create();
  EXPECT_EQ(fileSystem->GetShortName(), S("Computer"));
  EXPECT_EQ(fileSystem->GetShortTitle(), S("Computer"));
  EXPECT_EQ(fileSystem->GetFullName(), S("Computer"));
  EXPECT_EQ(fileSystem->GetDescription(), S("Computer namespace"));
  EXPECT_EQ(Supports<ICommonFolderFSItem>(fileSystem), nullptr);  // nothing can be made beside the volumes

  for (const char* name : {"/", "/tmp/x", "\\\\server\\share", "file://", "file:///tmp"})
    EXPECT_TRUE(fileSystem->IsMyPrefix(S(name))) << name;
  for (const char* name : {"", "ram://Local", "FILE:///tmp", "D:\\x", "C:", "tmp/x", " /tmp", "\\x"})
    EXPECT_FALSE(fileSystem->IsMyPrefix(S(name))) << name;

  EXPECT_EQ(fileSystem->GetSeparator(), QLatin1Char('/'));
  // The root is its own separator: AddSeparator does not double it and ExcludeSeparator does not
  // strip it to an empty name, while "/a" and "/a/" turn into each other.
  const struct {
    const char *Source, *Added, *Excluded;
  } cases[] = {{"", "", ""}, {"/", "/", "/"}, {"/a", "/a/", "/a"}, {"/a/", "/a/", "/a"}};
  for (const auto& c : cases) {
    EXPECT_EQ(fileSystem->AddSeparator(S(c.Source)), S(c.Added)) << c.Source;
    EXPECT_EQ(fileSystem->ExcludeSeparator(S(c.Source)), S(c.Excluded)) << c.Source;
  }
  EXPECT_EQ(fileSystem->JoinPath(S("/"), S("a")), S("/a"));
  EXPECT_EQ(fileSystem->JoinPath(S("/a"), S("b")), S("/a/b"));
}

TEST(LocalFileSystem, ItsItemsAreItsOwn) {
  const ICommonFileSystemPtr fileSystem = RegisteredLocalFileSystem();
  ASSERT_NE(fileSystem, nullptr);
  EXPECT_TRUE(fileSystem->IsMyItem(Resolve(S("/"))));
  EXPECT_TRUE(fileSystem->IsMyItem(fileSystem));
  EXPECT_FALSE(fileSystem->IsMyItem(NewRAMTestFolder()));
  EXPECT_EQ(GetFileSystemManager()->GetFileSystemByItem(Resolve(S("/tmp"))), fileSystem);
}

TEST(LocalFileSystem, ListsTheMountedVolumesOfItsMountTable) {
  TempFolder dir;
  ASSERT_TRUE(QDir().mkpath(dir.FilePath(S("ram"))));
  ASSERT_TRUE(QDir().mkpath(dir.FilePath(S("share"))));
  const QString table = dir.FilePath(S("mountinfo"));
  // The placeholders cross over on purpose of the checks: the folder "share" is mounted as tmpfs,
  // "ram" as cifs and "missing" does not exist. The listing keeps the root and the two real
  // folders and orders them by name, not by table row; /proc is left out.
  WriteFileBytes(table, (QStringLiteral("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                        "2 1 0:5 / /proc rw - proc proc rw\n"
                                        "3 1 0:6 / %1 rw - tmpfs tmpfs rw\n"
                                        "4 1 0:7 / %2 rw - cifs //Server/Share rw\n"
                                        "5 1 0:8 / %3 rw - tmpfs tmpfs rw\n")
                             .arg(dir.FilePath(S("share")), dir.FilePath(S("ram")), dir.FilePath(S("missing"))))
                            .toUtf8());
  const auto fileSystem = TWindowsFileSystem::Create(table);
  TListingRecorder progress;
  const QStringList drives = {S("/"), dir.FilePath(S("ram")), dir.FilePath(S("share"))};
  EXPECT_EQ(ListNames(*fileSystem, QString(), QString(), false, &progress), drives);
  EXPECT_TRUE(progress.Names.isEmpty());
  // Masks apply to the mount points only when asked to.
  EXPECT_EQ(ListNames(*fileSystem, S("*re."), QString(), false), drives);
  // A mask ending in a dot matches names without an extension. Of the three mount points, "share"
  // alone ends in "re", and the mask counts here because the last argument extends it to
  // containers.
  EXPECT_EQ(ListNames(*fileSystem, S("*re."), QString(), true), QStringList({dir.FilePath(S("share"))}));

  // The lookup accepts the mount point with a trailing separator, while the drive's names come
  // without it.
  const auto drive = Supports<ICommonFolderFSItem>(fileSystem->GetChildByShortName(dir.FilePath(S("ram/"))));
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->GetShortName(), dir.FilePath(S("ram")));
  EXPECT_EQ(drive->GetFullName(), dir.FilePath(S("ram")));
  EXPECT_EQ(Supports<ICommonFSChild>(drive)->GetParent(), fileSystem);
  EXPECT_EQ(Supports<ICommonFSChild>(drive)->GetFileSystem(), fileSystem);
  const auto element = Supports<ICommonFSElement>(drive);
  // A drive answers with this fixed value for creation and modification, in GMT and local time
  // alike, instead of the times of the mounted folder. Access is checked against a moment taken
  // just before the call.
  EXPECT_EQ(element->GetUpdateDateTimeGMT(), -657434.0);
  EXPECT_EQ(element->GetUpdateDateTimeLocal(), -657434.0);
  DateTime creation, access, modification;
  const DateTime before = NowGMT();
  element->GetGMTTimes(creation, access, modification);
  EXPECT_EQ(creation, -657434.0);
  EXPECT_EQ(modification, -657434.0);
  EXPECT_GE(access, before);
  // A lookup by name applies the same selection as the listing: a mount whose folder is absent and
  // the /proc mount both give nothing.
  EXPECT_EQ(fileSystem->GetChildByShortName(dir.FilePath(S("missing"))), nullptr);
  EXPECT_EQ(fileSystem->GetChildByShortName(S("/proc")), nullptr);

  // An unreadable mount table lists nothing.
  EXPECT_EQ(ListNames(*TWindowsFileSystem::Create(dir.FilePath(S("none")))), QStringList());
}

// ---- Full names ----

TEST_F(LocalDisk, FullNamesResolveToTheItemTheyName) {
  MakeFile(S("Data/a b.txt"), "abc");
  MakeFile(S("Data/ä€.txt"), "x");
  MakeDir(S("Data/sub"));
  ASSERT_EQ(mkfifo(N(Path(S("Data/fifo"))).constData(), 0600), 0);
  const QString data = Path(S("Data"));
  const QString file = Path(S("Data/a b.txt"));
  // The temporary folder's own path may hold characters that need escaping in a URL. The slashes
  // are exempt so that they still divide the path.
  const QString encodedRoot = QString::fromUtf8(QUrl::toPercentEncoding(Path(), "/"));
  // Paths are tidied before the lookup: doubled slashes and "." vanish, ".." steps up, and above
  // the root there is nothing, so "/.." is "/". URL forms are decoded, and a decoded byte such as
  // 0xFF that is not UTF-8 gives no item instead of a damaged name. A FIFO, a name with a
  // backslash and a relative name also give nothing.
  const struct {
    QString Name;
    QString FullName;  // empty: nothing
  } cases[] = {
      {data, data},
      {data + S("/"), data},  // the folder itself, with or without separator
      {data + S("//sub/./"), data + S("/sub")},
      {data + S("/sub/.."), data},
      {file, file},
      {S("file://") + encodedRoot + S("/Data/a%20b.txt"), file},
      {S("file://localhost") + encodedRoot + S("/Data/a%20b.txt"), file},
      {S("file://") + encodedRoot + S("/Data/%C3%A4%E2%82%AC.txt"), Path(S("Data/ä€.txt"))},
      {S("file://") + encodedRoot + S("/Data/%FF.txt"), QString()},  // not UTF-8
      {S("/.."), S("/")},
      {S("/"), S("/")},
      {data + S("/missing"), QString()},
      {data + S("/fifo"), QString()},
      {data + S("/a\\b"), QString()},
      {S("Data/a b.txt"), QString()},
      {S("ram://Local"), QString()},
  };
  const ICommonFileSystemPtr fileSystem = RegisteredLocalFileSystem();
  for (const auto& c : cases) {
    const ICommonFSItemPtr item = fileSystem->GetItemByFullName(c.Name);
    if (c.FullName.isEmpty()) {
      EXPECT_EQ(item, nullptr) << c.Name.toStdString();
    } else {
      ASSERT_NE(item, nullptr) << c.Name.toStdString();
      EXPECT_EQ(item->GetFullName(), c.FullName) << c.Name.toStdString();
      EXPECT_NE(Supports<IWindowsFSCommonItem>(item), nullptr);
    }
  }
  EXPECT_NE(ResolveAs<ICommonFileFSItem>(file), nullptr);
  EXPECT_EQ(ResolveAs<ICommonFileFSItem>(data), nullptr);
  EXPECT_NE(ResolveAs<ICommonFolderFSItem>(data), nullptr);
  EXPECT_EQ(Resolve(data)->GetShortName(), S("Data"));
  EXPECT_EQ(Resolve(S("/"))->GetShortName(), S("/"));
}

TEST_F(LocalDisk, SharesResolveThroughTheMountTable) {
  MakeFile(S("mnt/sub/a.txt"));
  const QString table = Path(S("mountinfo"));
  // The cifs row maps the share to its mount point: "\\server\share\sub\a.txt" loses the first two
  // parts and becomes the mount folder plus "/sub/a.txt". Server and share compare without regard
  // to case.
  WriteFileBytes(table, QStringLiteral("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                       "7 1 0:9 / %1 rw - cifs //Server/Share rw\n"
                                       "8 1 0:9 / %2 rw - nfs //Server/Other rw\n")
                            .arg(Path(S("mnt")), Path(S("Data")))
                            .toUtf8());
  const auto fileSystem = TWindowsFileSystem::Create(table);
  const QString file = Path(S("mnt/sub/a.txt"));
  EXPECT_EQ(fileSystem->LocalPathOf(S("\\\\server\\share\\sub\\a.txt")), file);
  EXPECT_EQ(fileSystem->LocalPathOf(S("\\\\SERVER\\Share\\")), Path(S("mnt")));
  EXPECT_EQ(fileSystem->LocalPathOf(S("file://server/share/sub/a.txt")), file);
  // These give no path: a share of the same server mounted as nfs, a name without a share, an
  // empty share, an unknown server, and names with "..". The last are refused rather than
  // resolved, so a share name cannot lead out of its mount.
  for (const char* name : {"\\\\server\\other\\x", "\\\\server", "\\\\server\\\\x", "\\\\server\\share\\..\\x",
                           "\\\\server\\share\\sub\\..\\..\\x", "\\\\elsewhere\\share\\a"})
    EXPECT_EQ(fileSystem->LocalPathOf(S(name)), QString()) << name;
  const ICommonFSItemPtr item = fileSystem->GetItemByFullName(S("\\\\server\\share\\sub\\a.txt"));
  ASSERT_NE(Supports<ICommonFileFSItem>(item), nullptr);
  EXPECT_EQ(item->GetFullName(), file);
}

TEST_F(LocalDisk, ParentsLeadUpToTheFileSystem) {
  MakeFile(S("Data/sub/a.txt"));
  const auto file = ResolveAs<ICommonFSChild>(Path(S("Data/sub/a.txt")));
  ASSERT_NE(file, nullptr);
  const ICommonContainerFSItemPtr folder = file->GetParent();
  EXPECT_EQ(folder->GetFullName(), Path(S("Data/sub")));
  EXPECT_EQ(Supports<ICommonFSChild>(folder)->GetParent()->GetFullName(), Path(S("Data")));
  EXPECT_EQ(file->GetFileSystem(), RegisteredLocalFileSystem());

  // Climbs until the file system itself is reached, which has to be tested separately because it
  // may offer the child interface as well.
  ICommonContainerFSItemPtr item = folder;
  QStringList chain;
  while (auto child = Supports<ICommonFSChild>(item)) {
    if (Supports<ICommonFileSystem>(item)) break;
    chain << item->GetFullName();
    item = child->GetParent();
  }
  EXPECT_EQ(item, RegisteredLocalFileSystem());
  EXPECT_EQ(chain.last(), S("/"));
  // One folder per slash, plus the root: "/tmp/T/Data/sub" has four slashes and gives sub, Data,
  // T, tmp and "/", five items.
  EXPECT_EQ(chain.size(), Path(S("Data/sub")).count(QLatin1Char('/')) + 1);
}

// Items can be made without a parent and for paths that need not exist, since names are worked out
// from the text alone. A drive uses its whole mount point as short name, where a plain folder uses
// the last part.
TEST(LocalFolderNames, RootsKeepTheirNameOthersLoseTheTrailingSeparator) {
  const auto root = TWindowsFolder::Create(nullptr, S("/"));
  EXPECT_EQ(root->GetFullName(), S("/"));
  EXPECT_EQ(root->GetShortName(), S("/"));
  const auto data = TWindowsFolder::Create(nullptr, S("/srv/Data/"));
  EXPECT_EQ(data->GetFullName(), S("/srv/Data"));
  EXPECT_EQ(data->GetShortName(), S("Data"));
  const auto drive = TWindowsDrive::Create(nullptr, S("/media/usb"));
  EXPECT_EQ(drive->GetShortName(), S("/media/usb"));
}

// ---- Listing ----

TEST_F(LocalDisk, ListingAppliesTheMasksAndReportsProgressFirst) {
  MakeFile(S("a.txt"));
  MakeFile(S("README"));
  MakeDir(S("docs"));
  TProgressRecorder progress;
  // Without the container flag the mask leaves folders alone, so docs stays although it does not
  // match "*.txt".
  EXPECT_EQ(Names(QString(), S("*.txt"), QString(), false, &progress), QStringList({S("a.txt"), S("docs")}));
  // README is reported although the mask drops it, because progress hears a name before the masks
  // decide. Folders are reported by full path, files by short name.
  EXPECT_EQ(progress.Names, QStringList({S("a.txt"), Path(S("docs")), S("README")}));
  EXPECT_EQ(Names(QString(), S("*.txt"), QString(), true), QStringList({S("a.txt")}));
  // "*.*" also matches names without a dot, as it does on Windows.
  EXPECT_EQ(Names(QString(), S("*.*")), QStringList({S("a.txt"), S("docs"), S("README")}));
  // Masks ignore case and blanks after the semicolon. "readme." stands for a name without
  // extension, so both files are excluded and the folder remains.
  EXPECT_EQ(Names(QString(), QString(), S("*.TXT; readme.")), QStringList({S("docs")}));
  EXPECT_EQ(Names(QString(), QString(), S("d*"), true), QStringList({S("a.txt"), S("README")}));
}

// The content of each file is its own name, so an item that opened a neighbour's file would be
// noticed.
TEST_F(LocalDisk, ListingIsSortedAndKeepsAwkwardNames) {
  const QStringList names = {S(" blank"), S("&"), S("="), S(";"), S("ä"), S("😀"), S(".hidden"), S("B"), S("a"),
                             S("b"), S("name with spaces.txt")};
  for (const QString& name : names) MakeFile(name, name.toUtf8());
  const QStringList listed = Names(QString());
  // Sorting ignores case first and then settles ties by character value: "a" precedes "B", and "B"
  // (66) precedes "b" (98). Non-ASCII names follow.
  EXPECT_EQ(listed, QStringList({S(" blank"), S("&"), S(".hidden"), S(";"), S("="), S("a"), S("B"), S("b"),
                                 S("name with spaces.txt"), S("ä"), S("😀")}));
  for (const QString& name : names) {
    const auto file = Supports<ICommonFileFSItem>(Folder()->GetChildByShortName(name));
    ASSERT_NE(file, nullptr) << name.toStdString();
    EXPECT_EQ(file->GetFullName(), Path(name));
    EXPECT_EQ(ReadBytes(*file->OpenStream(false), 100).Bytes, name.toUtf8());
  }
}

TEST_F(LocalDisk, ListingLeavesOutWhatTheSystemCannotHandle) {
  MakeFile(S("real.txt"), "12345");
  MakeDir(S("sub"));
  MakeFile(S("sub/inner.txt"));
  MakeFile(S("back\\slash.txt"));
  // The link's target is relative and is resolved from the folder holding the link, not from the
  // process's working directory.
  ASSERT_EQ(symlink("real.txt", N(Path(S("link.txt"))).constData()), 0);
  ASSERT_EQ(symlink(N(Path(S("sub"))).constData(), N(Path(S("linkdir"))).constData()), 0);
  ASSERT_EQ(symlink("missing", N(Path(S("dangling"))).constData()), 0);
  ASSERT_EQ(mkfifo(N(Path(S("fifo"))).constData(), 0600), 0);
  MakeSocket(Path(S("socket")));
  MakeInvalidName("bad\xff.txt");

  TListingRecorder progress;
  TTraceRecorder trace;
  TUTF8NamedInterfaceList items;
  Folder()->EnumerateItems(QString(), QString(), false, items, &progress, true);
  QStringList listed;
  for (int i = 0; i < items.Count(); ++i) listed << items.GetName(i);
  EXPECT_EQ(listed, QStringList({S("link.txt"), S("real.txt"), S("sub")}));
  EXPECT_EQ(progress.Names, QStringList({S("link.txt"), S("real.txt"), Path(S("sub"))}));
  // The byte 0xFF has no meaning in UTF-8, so the warning shows the replacement character in its
  // place. The text serves the reader and does not name the file any more.
  const QString badName = Path(S("bad\uFFFD.txt"));
  EXPECT_EQ(progress.Warnings,
            QStringList({Path(S("back\\slash.txt")) + S(" | Left out: the name is not valid UTF-8 or holds \"\\\""),
                         badName + S(" | Left out: the name is not valid UTF-8 or holds \"\\\""),
                         Path(S("dangling")) + S(" | Left out: a link without target, or an entry that cannot be read"),
                         Path(S("fifo")) + S(" | Left out: a FIFO, socket or device is not opened"),
                         Path(S("linkdir")) + S(" | Left out: a symbolic link to a folder is not followed"),
                         Path(S("socket")) + S(" | Left out: a FIFO, socket or device is not opened")}));
  // The warnings and the trace tell the same story: six entries left out, six lines, in name
  // order.
  EXPECT_EQ(trace.Lines.size(), 6);
  EXPECT_TRUE(trace.Lines.value(0).startsWith(Path(S("back\\slash.txt")) + S(": Left out")));

  // A link to a file is a file with the target's content, marked as a link.
  const auto link = Supports<ICommonFileFSItem>(items.GetItem(0));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetSize(), 5);
  EXPECT_EQ(Supports<ICommonFSElement>(link)->GetFlags() & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT);
  // Nothing left out can be reached by name either, and nothing is opened.
  for (const char* name : {"linkdir", "dangling", "fifo", "socket", "back\\slash.txt", "..", ".", "", "sub/inner.txt"})
    EXPECT_EQ(Folder()->GetChildByShortName(S(name)), nullptr) << name;
  EXPECT_NE(Folder()->GetChildByShortName(S("link.txt")), nullptr);
  EXPECT_EQ(Resolve(Path(S("linkdir"))) != nullptr, true);  // a folder chosen by full name may be a link
  const QString fifo = Path(S("fifo"));
  // The last error is cleared before the call so that a value left by an earlier failure cannot
  // satisfy the check. The same step precedes other error checks below.
  SetLastError(0);
  // A plain open of a FIFO for reading waits for a writer, so the refusal has to come without such
  // a wait.
  EXPECT_THROW(TWindowsStream::Create(fifo, kWindowsStreamRead), EFOpenError);
  EXPECT_EQ(GetLastError(), EINVAL);
}

// A compact listing holds names and snapshots: entries left out or masked out between the kept
// ones must not shift a name, and an item taken after the disk changed tells what was listed.
TEST_F(LocalDisk, ACompactListingMakesItsItemsFromTheListedSnapshots) {
  MakeFile(S("a.txt"), "12345");
  ASSERT_EQ(mkfifo(N(Path(S("b-fifo"))).constData(), 0600), 0);
  MakeFile(S("c.log"));
  MakeDir(S("d-sub"));
  MakeFile(S("e\u00E4.txt"), "12");
  TProgressRecorder progress;
  // The folder item is a temporary of this statement, while the listing is used long after it, so
  // the listing has to keep what it needs to make items later.
  const auto listing = Supports<ICommonFSCompactListing>(Folder().get())
                           ->ListChildren(S("*.txt"), QString(), false, &progress, true);
  // Five entries on disk become three: b-fifo cannot be handled and c.log fails the mask. Index 2
  // therefore means the fifth entry, and a name or snapshot taken by disk position would be the
  // wrong one.
  ASSERT_EQ(listing->Count(), 3);
  EXPECT_EQ(listing->Name(0), S("a.txt"));
  EXPECT_EQ(listing->Name(1), S("d-sub"));
  EXPECT_EQ(listing->Name(2), S("e\u00E4.txt"));
  EXPECT_EQ(progress.Names, QStringList({S("a.txt"), S("c.log"), Path(S("d-sub")), S("e\u00E4.txt")}));

  // The file grows from 5 to 9 bytes and the folder vanishes after the listing. Take must still
  // give size 5 and a folder, which shows that it does not ask the disk again.
  MakeFile(S("a.txt"), "123456789");
  ASSERT_TRUE(QDir().rmdir(Path(S("d-sub"))));
  const auto file = Supports<ICommonFileFSItem>(listing->Take(0));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 5);
  EXPECT_EQ(file->GetFullName(), Path(S("a.txt")));
  const auto folder = Supports<ICommonFolderFSItem>(listing->Take(1));
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetFullName(), Path(S("d-sub")));
  EXPECT_EQ(Supports<ICommonFSElement>(folder)->GetFlags() & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  const auto accented = Supports<ICommonFileFSItem>(listing->Take(2));
  ASSERT_NE(accented, nullptr);
  EXPECT_EQ(accented->GetSize(), 2);
  EXPECT_EQ(accented->GetShortName(), S("e\u00E4.txt"));
}

// A folder large enough to be examined on several threads, over more than one block: every child
// keeps its own snapshot and kind, in name order, and progress hears every name in that order.
TEST_F(LocalDisk, ALargeFolderListsEveryChildWithItsOwnSnapshot) {
  constexpr int kFiles = 4500;
  // Padding to five digits makes name order equal to number order, so f00042 sits at index 42.
  const auto name = [](int i) { return S("f%1").arg(i, 5, 10, QLatin1Char('0')); };
  // Created from the last to the first, so the order of creation is not the order the listing must
  // give.
  for (int i = kFiles - 1; i >= 0; --i) {
    // Indexes 500, 1500, 2500 and 3500 become folders. Files take the size i % 97, so neighbours
    // differ and a snapshot moved by one place shows as a wrong size.
    if (i % 1000 == 500)
      MakeDir(name(i));
    else
      MakeFile(name(i), QByteArray(i % 97, 'x'));
  }
  TProgressRecorder progress;
  TUTF8NamedInterfaceList items;
  Folder()->EnumerateItems(QString(), QString(), false, items, &progress, true);
  ASSERT_EQ(items.Count(), kFiles);
  ASSERT_EQ(progress.Names.size(), kFiles);
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(items.GetName(i), name(i));
    if (i % 1000 == 500) {
      ASSERT_NE(Supports<ICommonFolderFSItem>(items.GetItem(i)), nullptr) << i;
      ASSERT_EQ(progress.Names[i], Path(name(i)));
    } else {
      const auto file = Supports<ICommonFileFSItem>(items.GetItem(i));
      ASSERT_NE(file, nullptr) << i;
      ASSERT_EQ(file->GetSize(), i % 97) << i;
      ASSERT_EQ(progress.Names[i], name(i));
    }
  }
}

TEST_F(LocalDisk, AFolderThatCannotBeListedRaisesOnlyWhenAsked) {
  TUTF8NamedInterfaceList items;
  const auto missing = TWindowsFolder::Create(nullptr, Path(S("missing")));
  // With the last argument false a failed listing leaves the list empty and says nothing; the same
  // call with true raises and carries the errno value.
  missing->EnumerateItems(QString(), QString(), false, items, nullptr, false);
  EXPECT_EQ(items.Count(), 0);
  const auto error = Raised<ELastWin32Error>([&] { missing->EnumerateItems(QString(), QString(), false, items, nullptr, true); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->ErrorCode(), ENOENT);
  EXPECT_TRUE(error->Message().startsWith(S("Failed to list folder ") + Path(S("missing")) + S(". Error: ")));

  // A folder closed to the user.
  MakeFile(S("closed/a.txt"));
  // The outer folder is opened to other users so that the child gets as far as "closed", whose
  // mode 0700 then stops it. Otherwise the error could come from the wrong folder.
  ASSERT_EQ(chmod(N(Path()).constData(), 0755), 0);
  ASSERT_EQ(chmod(N(Path(S("closed"))).constData(), 0700), 0);
  const QString closed = Path(S("closed"));
  // The child gives back just a number, so each way to fail has its own: 1 for something listed, 2
  // for another error than EACCES, 3 for no exception.
  const int code = RunInChildAsNobody([&] {
    TUTF8NamedInterfaceList listed;
    const auto folder = TWindowsFolder::Create(nullptr, closed);
    folder->EnumerateItems(QString(), QString(), false, listed, nullptr, false);
    if (listed.Count() != 0) return 1;
    try {
      folder->EnumerateItems(QString(), QString(), false, listed, nullptr, true);
    } catch (const ELastWin32Error& e) {
      return e.ErrorCode() == EACCES ? 0 : 2;
    }
    return 3;
  });
  EXPECT_EQ(code, 0);
}

// ---- Attributes and times ----

TEST_F(LocalDisk, AttributesComeFromTheModeTheTypeAndTheName) {
  MakeFile(S("plain"));
  MakeFile(S("readonly"));
  MakeFile(S(".hidden"));
  MakeDir(S("folder"));
  ASSERT_EQ(chmod(N(Path(S("readonly"))).constData(), 0444), 0);
  // The flags are compared as a whole, so NORMAL appears when nothing else applies and is not
  // added to READONLY, HIDDEN or DIRECTORY.
  const struct {
    const char* Name;
    uint32_t Flags;
  } cases[] = {{"plain", FILE_ATTRIBUTE_NORMAL},
               {"readonly", FILE_ATTRIBUTE_READONLY},
               {".hidden", FILE_ATTRIBUTE_HIDDEN},
               {"folder", FILE_ATTRIBUTE_DIRECTORY}};
  for (const auto& c : cases)
    EXPECT_EQ(Supports<ICommonFSElement>(Folder()->GetChildByShortName(S(c.Name)))->GetFlags(), c.Flags) << c.Name;

  const auto readonly = Supports<ICommonFSElement>(Folder()->GetChildByShortName(S("readonly")));
  // The first argument names flags to set, the second flags to clear. SYSTEM has no counterpart in
  // the mode and is passed over without an error; the result 0 means success.
  EXPECT_EQ(readonly->ModifyFlags(0, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM), 0);
  // Clearing READONLY gives the write bit back to the owner alone: 0444 becomes 0644, not 0666.
  EXPECT_EQ(ModeOf(Path(S("readonly"))), 0644u);
  EXPECT_EQ(readonly->GetFlags(), FILE_ATTRIBUTE_READONLY);  // the snapshot stays
  EXPECT_EQ(Supports<ICommonFSElement>(Folder()->GetChildByShortName(S("readonly")))->GetFlags(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(readonly->ModifyFlags(FILE_ATTRIBUTE_READONLY, 0), 0);
  EXPECT_EQ(ModeOf(Path(S("readonly"))), 0444u);

  // Another user's file: the errno value comes back.
  ASSERT_EQ(chmod(N(Path()).constData(), 0755), 0);
  const QString plain = Path(S("plain"));
  // A mode may be changed by the file's owner or by root, so another user gets EPERM even though
  // the file can be reached.
  EXPECT_EQ(RunInChildAsNobody([&] { return ResolveAs<ICommonFSElement>(plain)->ModifyFlags(FILE_ATTRIBUTE_READONLY, 0); }),
            EPERM);
}

TEST_F(LocalDisk, TimesRoundTripToTheMillisecondInGMTAndLocalTime) {
  MakeFile(S("summer"));
  MakeFile(S("winter"));
  // The milliseconds 456 and 999 expose a loss in either direction of the conversion; 23:59:59.999
  // would slip into the next day if it were rounded up.
  const DateTime summer = EncodeDateTime(2023, 7, 14, 10, 20, 30, 456);
  const DateTime winter = EncodeDateTime(2024, 1, 2, 23, 59, 59, 999);
  ASSERT_TRUE(Folder()->SetChildUpdateDateTimeGMT(S("summer"), summer));
  ASSERT_TRUE(Folder()->SetChildUpdateDateTimeGMT(S("winter"), winter));
  const auto summerFile = ResolveAs<ICommonFSElement>(Path(S("summer")));
  const auto winterFile = ResolveAs<ICommonFSElement>(Path(S("winter")));
  EXPECT_EQ(summerFile->GetUpdateDateTimeGMT(), summer);
  EXPECT_EQ(winterFile->GetUpdateDateTimeGMT(), winter);
  // Berlin: the offset of each date's own season.
  EXPECT_EQ(summerFile->GetUpdateDateTimeLocal(), EncodeDateTime(2023, 7, 14, 12, 20, 30, 456));
  // One hour ahead in winter moves the time over midnight to January 3, while the July date above
  // moves two hours, from 10:20 to 12:20.
  EXPECT_EQ(winterFile->GetUpdateDateTimeLocal(), EncodeDateTime(2024, 1, 3, 0, 59, 59, 999));

  // Times finer than a millisecond are cut, also before 1970.
  SetMTime(Path(S("summer")), 1'700'000'000, 123'999'999);
  EXPECT_EQ(ResolveAs<ICommonFSElement>(Path(S("summer")))->GetUpdateDateTimeGMT(),
            UnixMsToDateTime(1'700'000'000'123));
  // One second before 1970 plus 999,999 ns is about -999.000001 ms. Cutting goes towards the
  // earlier time and gives -1000; cutting towards zero would give -999.
  SetMTime(Path(S("winter")), -1, 999'999);
  EXPECT_EQ(ResolveAs<ICommonFSElement>(Path(S("winter")))->GetUpdateDateTimeGMT(), UnixMsToDateTime(-1000));

  DateTime creation, access, modification;
  // A DateTime counts days, so 1.0 / 86400 is one second. It leaves room for file times that run
  // slightly behind the clock read by NowGMT.
  const DateTime before = NowGMT() - 1.0 / 86400;
  MakeFile(S("new"));
  ResolveAs<ICommonFSElement>(Path(S("new")))->GetGMTTimes(creation, access, modification);
  EXPECT_GE(creation, before);
  EXPECT_GE(access, before);
  EXPECT_GE(modification, before);
  EXPECT_LE(modification, NowGMT());

  // A folder takes its time as well.
  ASSERT_TRUE(Folder()->CreateFolder(S("season")));
  ASSERT_TRUE(Folder()->SetChildUpdateDateTimeGMT(S("season"), summer));
  EXPECT_EQ(ResolveAs<ICommonFSElement>(Path(S("season")))->GetUpdateDateTimeGMT(), summer);

  // Children that cannot take a time.
  SetLastError(0);
  EXPECT_FALSE(Folder()->SetChildUpdateDateTimeGMT(S("missing"), summer));
  EXPECT_EQ(GetLastError(), ENOENT);
  // A name with a separator is refused as EINVAL, unlike the missing child above, which reaches
  // the system and gives ENOENT. The call is limited to direct children.
  EXPECT_FALSE(Folder()->SetChildUpdateDateTimeGMT(S("../summer"), summer));
  EXPECT_EQ(GetLastError(), EINVAL);
}

TEST_F(LocalDisk, ItemsAreSnapshotsAndAGoneItemRaisesOnFirstUse) {
  MakeFile(S("a.txt"), "1234");
  const auto file = ResolveAs<ICommonFileFSItem>(Path(S("a.txt")));
  const auto element = Supports<ICommonFSElement>(file);
  const DateTime time = element->GetUpdateDateTimeGMT();
  EXPECT_EQ(file->GetSize(), 4);
  // The item's own rename changes its name but leaves size and time as first seen. The new content
  // of 9 bytes and the earlier time become visible through a newly resolved item alone.
  ASSERT_TRUE(element->Rename(S("b.txt")));
  MakeFile(S("b.txt"), "123456789");
  ASSERT_TRUE(Folder()->SetChildUpdateDateTimeGMT(S("b.txt"), time - 1));
  EXPECT_EQ(file->GetSize(), 4);  // renamed, rewritten: the item tells what it saw
  EXPECT_EQ(element->GetUpdateDateTimeGMT(), time);
  EXPECT_EQ(file->GetFullName(), Path(S("b.txt")));
  const auto again = ResolveAs<ICommonFileFSItem>(Path(S("b.txt")));
  EXPECT_EQ(again->GetSize(), 9);
  EXPECT_EQ(Supports<ICommonFSElement>(again)->GetUpdateDateTimeGMT(), time - 1);

  // An item made without a snapshot reads it on first use.
  const auto folder = TWindowsFolder::Create(nullptr, Path());
  // Made from parent and name without touching the disk. The first GetSize fails and nothing is
  // remembered from it, so once the file exists the same item reads its 2 bytes.
  const auto gone = TWindowsFile::Create(folder, S("gone.txt"));
  const auto error = Raised<ELastWin32Error>([&] { gone->GetSize(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->ErrorCode(), ENOENT);
  EXPECT_TRUE(error->Message().startsWith(S("Failed to open file: ") + Path(S("gone.txt")) + S(". Error: ")));
  // IsDeleted asks the disk at the time of the call and changes its answer as soon as the file
  // appears.
  EXPECT_TRUE(gone->IsDeleted());
  MakeFile(S("gone.txt"), "12");
  EXPECT_FALSE(gone->IsDeleted());
  EXPECT_EQ(gone->GetSize(), 2);
}

// The items of one listing share their locks: threads that rename some of them while reading all
// of them still see whole names and unchanged snapshots (the thread sanitizer checks the rest).
// Every name a thread gives or compares is made beforehand and lives to the end, so that no
// thread frees a name's text inside Qt, whose reference counts the sanitizer cannot see.
TEST_F(LocalDisk, ItemsOfOneListingServeManyThreadsAtOnce) {
  constexpr int kFiles = 16, kThreads = 4, kRounds = 40;
  std::vector<QString> fNames, gNames;
  for (int i = 0; i < kFiles; ++i) {
    fNames.push_back(S("f") + QString::number(i));
    gNames.push_back(S("g") + QString::number(i));
  }
  const auto name = [&](const char* prefix, int i) { return (*prefix == 'f' ? fNames : gNames)[size_t(i)]; };
  for (int i = 0; i < kFiles; ++i) MakeFile(name("f", i), QByteArray(i + 1, 'x'));
  TUTF8NamedInterfaceList list;
  Folder()->EnumerateItems(QString(), QString(), false, list, nullptr, true);
  ASSERT_EQ(list.Count(), kFiles);
  std::vector<std::shared_ptr<ICommonFileFSItem>> files(kFiles);
  for (int n = 0; n < kFiles; ++n) {
    // The number comes from the name, because the listing sorts f10 before f2 and the position
    // says nothing about i.
    const int i = list.GetName(n).mid(1).toInt();
    files[size_t(i)] = Supports<ICommonFileFSItem>(list.GetItem(n));
    ASSERT_NE(files[size_t(i)], nullptr);
  }

  // One slot per thread, written by that thread and read after the join, so no lock is needed and
  // failures are turned into expectations on the main thread.
  std::vector<QString> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds && failures[size_t(t)].isEmpty(); ++round) {
        // Thread t renames files t, t + 4, t + 8 and t + 12. With one renamer per file, the full
        // name checked right after the rename cannot have been changed by another thread.
        for (int i = t; i < kFiles; i += kThreads) {
          const auto element = Supports<ICommonFSElement>(files[size_t(i)]);
          const QString next = name(round % 2 == 0 ? "g" : "f", i);
          if (!element->Rename(next) || element->GetFullName() != Path(next))
            failures[size_t(t)] = S("renaming ") + next;
        }
        // Here the files of other threads are read too, and either of the two names is correct for
        // them. The size must stay i + 1 whatever the name.
        for (int i = 0; i < kFiles; ++i) {
          const QString shortName = files[size_t(i)]->GetShortName();
          if (shortName != name("f", i) && shortName != name("g", i)) failures[size_t(t)] = S("name ") + shortName;
          if (files[size_t(i)]->GetSize() != i + 1) failures[size_t(t)] = S("size of ") + name("f", i);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const QString& failure : failures) EXPECT_EQ(failure, QString());
  // The last of the 40 rounds is number 39, an odd one, so each file ends under its "f" name.
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(files[size_t(i)]->GetFullName(), Path(name("f", i)));
}

// ---- Changes ----

TEST_F(LocalDisk, CreatesFoldersAndFiles) {
  MakeFile(S("file"));
  const auto folder = Folder();
  EXPECT_TRUE(folder->CreateFolder(S("new")));
  // The umask may take bits from group and others, so the check covers the owner's bits alone.
  EXPECT_EQ(ModeOf(Path(S("new"))) & 0700, 0700u);
  EXPECT_TRUE(folder->CreateFolder(S("new")));  // it exists afterwards as a folder
  ASSERT_EQ(symlink("new", N(Path(S("link"))).constData()), 0);
  const struct {
    const char* Name;
    // A link that points to a folder does not count as an existing folder: the call fails with
    // EEXIST. Names that are empty, special or hold a separator of either kind stop with EINVAL.
    int Error;
  } refused[] = {{"file", EEXIST}, {"link", EEXIST}, {"", EINVAL}, {".", EINVAL}, {"..", EINVAL},
                 {"a/b", EINVAL}, {"a\\b", EINVAL}};
  for (const auto& c : refused) {
    SetLastError(0);
    EXPECT_FALSE(folder->CreateFolder(S(c.Name))) << c.Name;
    EXPECT_EQ(GetLastError(), c.Error) << c.Name;
  }

  WriteBytes(*folder->CreateFile(S("made.txt")), "content");
  EXPECT_EQ(ReadFileBytes(Path(S("made.txt"))), QByteArray("content"));
  WriteBytes(*folder->CreateFile(S("made.txt")), "new");  // an existing file is emptied first
  EXPECT_EQ(ReadFileBytes(Path(S("made.txt"))), QByteArray("new"));
  EXPECT_EQ(RaisedMessage<Exception>([&] { folder->CreateFile(S("../x")); }), S("Invalid name: ../x"));
  // The name belongs to a folder here, and in the next check the parent is missing; both raise the
  // creation error instead of giving a null stream.
  EXPECT_THROW(folder->CreateFile(S("new")), EFCreateError);
  EXPECT_THROW(TWindowsFolder::Create(nullptr, Path(S("missing")))->CreateFile(S("x")), EFCreateError);
}

TEST_F(LocalDisk, RenameNeverReplacesAnExistingItem) {
  MakeFile(S("a.txt"), "a");
  MakeFile(S("b.txt"), "b");
  MakeFile(S("dir/inner.txt"), "i");
  MakeDir(S("other"));
  const auto a = ResolveAs<ICommonFSElement>(Path(S("a.txt")));
  const auto dir = ResolveAs<ICommonFSElement>(Path(S("dir")));
  // The system's plain rename would put a.txt over b.txt without asking. Here an existing target
  // of either kind gives EEXIST, and the content checks below confirm that both files survive.
  for (const char* target : {"b.txt", "dir", "other"}) {
    SetLastError(0);
    EXPECT_FALSE(a->Rename(S(target))) << target;
    EXPECT_EQ(GetLastError(), EEXIST) << target;
  }
  // "other" is an empty folder, which a plain rename of another folder would replace. It is
  // refused as well.
  for (const char* target : {"b.txt", "other"}) {
    SetLastError(0);
    EXPECT_FALSE(dir->Rename(S(target))) << target;
    EXPECT_EQ(GetLastError(), EEXIST) << target;
  }
  for (const char* target : {"", "..", "x/y", "x\\y"}) {
    SetLastError(0);
    EXPECT_FALSE(a->Rename(S(target))) << target;
    EXPECT_EQ(GetLastError(), EINVAL) << target;
  }
  EXPECT_EQ(ReadFileBytes(Path(S("a.txt"))), QByteArray("a"));
  EXPECT_EQ(ReadFileBytes(Path(S("b.txt"))), QByteArray("b"));
  // Renaming to the present name succeeds even though that name exists, since the item having it
  // is the same one.
  EXPECT_TRUE(a->Rename(S("a.txt")));  // its own name

  EXPECT_TRUE(a->Rename(S("c.txt")));
  EXPECT_EQ(a->GetShortName(), S("c.txt"));
  EXPECT_EQ(ReadFileBytes(Path(S("c.txt"))), QByteArray("a"));
  EXPECT_TRUE(dir->Rename(S("moved")));
  EXPECT_EQ(dir->GetShortName(), S("moved"));
  EXPECT_EQ(dir->GetFullName(), Path(S("moved")));
  // Children are found under the folder's new name, so the item's rename carries over to the paths
  // built from it.
  EXPECT_EQ(Supports<ICommonContainerFSItem>(dir)->GetChildByShortName(S("inner.txt"))->GetFullName(),
            Path(S("moved/inner.txt")));
  SetLastError(0);
  EXPECT_FALSE(Resolve(S("/"))->GetFullName().isEmpty());
  EXPECT_FALSE(ResolveAs<ICommonFSElement>(S("/"))->Rename(S("x")));
}

TEST_F(LocalDisk, DeleteRemovesFilesLinksAndOnlyEmptyFolders) {
  MakeFile(S("dir/inner.txt"));
  MakeFile(S("target.txt"), "kept");
  ASSERT_EQ(symlink("target.txt", N(Path(S("link.txt"))).constData()), 0);
  const auto dir = ResolveAs<ICommonFSElement>(Path(S("dir")));
  SetLastError(0);
  EXPECT_FALSE(dir->Delete());
  // The folder is not emptied on the caller's behalf: the system's ENOTEMPTY comes back and the
  // item does not count as deleted.
  EXPECT_EQ(GetLastError(), ENOTEMPTY);
  EXPECT_FALSE(dir->IsDeleted());
  const auto inner = ResolveAs<ICommonFSElement>(Path(S("dir/inner.txt")));
  EXPECT_TRUE(inner->Delete());
  EXPECT_TRUE(inner->IsDeleted());
  EXPECT_TRUE(dir->Delete());
  EXPECT_TRUE(dir->IsDeleted());
  SetLastError(0);
  // A second delete reports ENOENT although the first one succeeded, so callers that allow for a
  // repeat have to accept that code.
  EXPECT_FALSE(inner->Delete());
  EXPECT_EQ(GetLastError(), ENOENT);

  const auto link = Supports<ICommonFSElement>(Folder()->GetChildByShortName(S("link.txt")));
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->Delete());
  EXPECT_EQ(ReadFileBytes(Path(S("target.txt"))), QByteArray("kept"));
}

TEST_F(LocalDisk, ChangesTheUserMayNotMakeFailWithTheSystemsError) {
  MakeFile(S("shared/a.txt"), "a");
  ASSERT_EQ(chmod(N(Path()).constData(), 0755), 0);
  const QString shared = Path(S("shared"));
  const int code = RunInChildAsNobody([&] {
    const auto folder = ResolveAs<ICommonFolderFSItem>(shared);
    const auto file = Supports<ICommonFSElement>(folder->GetChildByShortName(S("a.txt")));
    // Counts the six refusals that came with the expected error. The error is read directly after
    // the failing call, because the next operation may overwrite it, and a call that succeeds or
    // does not throw adds nothing.
    int failures = 0;
    failures += !folder->CreateFolder(S("x")) && GetLastError() == EACCES;
    failures += !file->Rename(S("b.txt")) && GetLastError() == EACCES;
    failures += !file->Delete() && GetLastError() == EACCES;
    // Setting a time is refused with EPERM because the file belongs to another user, whereas
    // changes to the folder's entries fail with EACCES for lack of write permission.
    failures += !folder->SetChildUpdateDateTimeGMT(S("a.txt"), 45000.0) && GetLastError() == EPERM;
    try {
      folder->CreateFile(S("y"));
    } catch (const EFCreateError&) {
      failures += GetLastError() == EACCES;
    }
    try {
      Supports<ICommonFileFSItem>(file)->OpenStream(true);
    } catch (const EFOpenError&) {
      failures += GetLastError() == EACCES;
    }
    return failures;
  });
  EXPECT_EQ(code, 6);
  EXPECT_EQ(ReadFileBytes(Path(S("shared/a.txt"))), QByteArray("a"));
}

TEST_F(LocalDisk, CreatesTheMissingFoldersOfARelativePath) {
  const ICommonFileSystemPtr fileSystem = TWindowsFileSystem::Create();
  EXPECT_TRUE(fileSystem->CreateFolderByRelativePath(Folder(), S("a/b/c")));
  EXPECT_TRUE(QFileInfo(Path(S("a/b/c"))).isDir());
  // Empty parts from doubled or trailing slashes are skipped, and folders that exist already count
  // as success.
  EXPECT_TRUE(fileSystem->CreateFolderByRelativePath(Folder(), S("a//b/")));
  // Without a base folder the path is a full name, and the URL form two lines below is accepted as
  // well.
  EXPECT_TRUE(fileSystem->CreateFolderByRelativePath(nullptr, Path(S("x/y"))));
  EXPECT_TRUE(QFileInfo(Path(S("x/y"))).isDir());
  EXPECT_TRUE(fileSystem->CreateFolderByRelativePath(nullptr, S("file://") + Path(S("x/z"))));
  EXPECT_TRUE(QFileInfo(Path(S("x/z"))).isDir());

  MakeFile(S("file"));
  ASSERT_EQ(symlink(N(Path(S("x"))).constData(), N(Path(S("link"))).constData()), 0);
  // Below a base folder the path must stay inside it: "..", "." and backslashes give EINVAL, even
  // in "a/../../escape" where the first part exists. A file or a link on the way gives ENOTDIR, so
  // a link cannot lead the creation elsewhere.
  const struct {
    const char* Relative;
    int Error;
  } refused[] = {{"../escape", EINVAL}, {"a/../../escape", EINVAL}, {"a/./b", EINVAL}, {"a\\b", EINVAL},
                 {"file/sub", ENOTDIR}, {"link/sub", ENOTDIR}, {"", EINVAL}};
  for (const auto& c : refused) {
    SetLastError(0);
    EXPECT_FALSE(fileSystem->CreateFolderByRelativePath(Folder(), S(c.Relative))) << c.Relative;
    EXPECT_EQ(GetLastError(), c.Error) << c.Relative;
  }
  // The refusals left nothing behind, neither beside the base folder nor behind the link.
  EXPECT_FALSE(QFileInfo::exists(Path(S("../escape"))));
  EXPECT_FALSE(QFileInfo::exists(Path(S("x/sub"))));
  // A full name is the user's path: links on it are followed.
  EXPECT_TRUE(fileSystem->CreateFolderByRelativePath(nullptr, Path(S("link/sub"))));
  EXPECT_TRUE(QFileInfo(Path(S("x/sub"))).isDir());
}

// ---- Streams ----

TEST_F(LocalDisk, StreamsReadWriteAndSeekAtAnyPosition) {
  MakeFile(S("f.bin"), "0123456789");
  const auto file = ResolveAs<ICommonFileFSItem>(Path(S("f.bin")));
  const IStreamPtr stream = file->OpenStream(true);
  // The rows build on one another. Reading 4 bytes from 0 leaves position 4, and moving by 2 gives
  // 6; reading 3 leaves 9, and two before the end is 8, where a request for 10 yields the last
  // two. Reading at 10 or at 20, past the end, succeeds with no bytes.
  const struct {
    int64_t Move;
    uint32_t Origin;
    uint64_t Position;
    uint32_t Count;
    HRESULT Code;
    const char* Bytes;
  } reads[] = {{0, STREAM_SEEK_SET, 0, 4, S_OK, "0123"},   {2, STREAM_SEEK_CUR, 6, 3, S_OK, "678"},
               {-2, STREAM_SEEK_END, 8, 10, S_OK, "89"},   {0, STREAM_SEEK_CUR, 10, 1, S_OK, ""},
               {5, STREAM_SEEK_SET, 5, 0, S_OK, ""},       {20, STREAM_SEEK_SET, 20, 1, S_OK, ""}};
  for (const auto& r : reads) {
    EXPECT_EQ(SeekTo(*stream, r.Move, r.Origin), r.Position) << r.Position;
    const TReadResult result = ReadBytes(*stream, r.Count);
    EXPECT_EQ(result.Code, r.Code) << r.Position;
    EXPECT_EQ(result.Bytes, QByteArray(r.Bytes)) << r.Position;
  }
  // Positions before the start and an unknown origin are refused.
  EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(0, 3, nullptr), STG_E_INVALIDFUNCTION);

  // Four bytes from position 8 overwrite the last two and add two more, so the file grows from 10
  // to 12 bytes and the position ends at 12.
  EXPECT_EQ(SeekTo(*stream, 8, STREAM_SEEK_SET), 8u);
  WriteBytes(*stream, "ABCD");
  EXPECT_EQ(ReadFileBytes(Path(S("f.bin"))), QByteArray("01234567ABCD"));
  EXPECT_EQ(stream->SetSize(3), S_OK);  // the position stays
  EXPECT_EQ(SeekTo(*stream, 0, STREAM_SEEK_CUR), 12u);
  // Growing from 3 to 5 fills the gap with zero bytes. The old "34" must not come back, which is
  // why the size was cut first.
  EXPECT_EQ(stream->SetSize(5), S_OK);
  // The length is given because the expected bytes hold zeros, at which a plain C string would
  // end.
  EXPECT_EQ(ReadFileBytes(Path(S("f.bin"))), QByteArray("012\0\0", 5));
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(stream->Revert(), E_FAIL);
  EXPECT_EQ(stream->LockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->UnlockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);

  // A stream opened for reading takes no writes.
  const IStreamPtr reader = file->OpenStream(false);
  // Starts at a value other than zero, so the check below shows that a failed write sets the count
  // itself.
  uint32_t written = 7;
  EXPECT_EQ(reader->Write("x", 1, &written), E_FAIL);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(GetLastError(), EBADF);
}

TEST_F(LocalDisk, TheEndOfAFileIsAShortReadThatSucceedsAndASystemErrorFails) {
  MakeFile(S("four"), "abcd");
  const IStreamPtr stream = ResolveAs<ICommonFileFSItem>(Path(S("four")))->OpenStream(false);
  // An error left from earlier must not turn the end of the file into a failure: the short read
  // and the empty one both return S_OK.
  SetLastError(EBUSY);
  TReadResult result = ReadBytes(*stream, 10);
  EXPECT_EQ(result.Code, S_OK);
  EXPECT_EQ(result.Bytes, QByteArray("abcd"));
  result = ReadBytes(*stream, 10);
  EXPECT_EQ(result.Code, S_OK);
  EXPECT_EQ(result.Bytes, QByteArray());

  // The process's own memory is a regular file whose first page cannot be read.
  const auto memory = TWindowsStream::Create(QStringLiteral("/proc/self/mem"), kWindowsStreamRead);
  result = ReadBytes(*memory, 16);
  EXPECT_EQ(result.Code, E_FAIL);
  EXPECT_EQ(result.Bytes, QByteArray());
  EXPECT_EQ(GetLastError(), EIO);
}

TEST_F(LocalDisk, StreamStatAndClone) {
  MakeFile(S("f.bin"), "0123456789");
  ASSERT_TRUE(Folder()->SetChildUpdateDateTimeGMT(S("f.bin"), EncodeDateTime(2022, 3, 4, 5, 6, 7, 89)));
  const auto stream = TWindowsStream::Create(Path(S("f.bin")), kWindowsStreamReadWrite);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.cbSize, 10u);
  EXPECT_EQ(stat.mtime, ToFileTime(EncodeDateTime(2022, 3, 4, 5, 6, 7, 89)));
  EXPECT_NE(stat.ctime, 0);
  EXPECT_NE(stat.atime, 0);
  EXPECT_EQ(stat.pwcsName, Path(S("f.bin")));
  // The same struct is used again, so the name from the first call has to be cleared and not
  // merely left unset.
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, QString());

  // The original is moved to 6 to show that the clone has a position of its own: the clone starts
  // at 0 and writes there, and the original still reads "67" from 6.
  SeekTo(*stream, 6, STREAM_SEEK_SET);
  IStreamPtr clone;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  EXPECT_EQ(SeekTo(*clone, 0, STREAM_SEEK_CUR), 0u);
  WriteBytes(*clone, "AB");  // a writing clone cuts nothing
  EXPECT_EQ(ReadFileBytes(Path(S("f.bin"))), QByteArray("AB23456789"));
  EXPECT_EQ(ReadBytes(*stream, 2).Bytes, QByteArray("67"));

  const auto reader = TWindowsStream::Create(Path(S("f.bin")), kWindowsStreamRead);
  ASSERT_EQ(reader->Clone(&clone), S_OK);
  // A clone keeps the access of its source, so one made from a reading stream refuses writes.
  EXPECT_EQ(clone->Write("x", 1, nullptr), E_FAIL);
  EXPECT_EQ(ReadBytes(*clone, 3).Bytes, QByteArray("AB2"));
  // Cloning opens the file again by its name. Once the name is gone it fails with ENOENT, although
  // the reader still has the file open.
  ASSERT_EQ(unlink(N(Path(S("f.bin"))).constData()), 0);
  EXPECT_EQ(reader->Clone(&clone), E_FAIL);
  EXPECT_EQ(GetLastError(), ENOENT);
}

TEST_F(LocalDisk, CopyToMovesChunksAndStopsAtTheFirstShortfall) {
  // The 17 extra bytes keep the size from being a multiple of a whole chunk, so the last piece is
  // a short one.
  QByteArray content(9 * 1024 * 1024 + 17, '\0');
  // i * 7 alone repeats every 256 bytes; the second term makes neighbouring blocks of 4096 bytes
  // differ.
  for (int i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 4096);
  MakeFile(S("big"), content);
  const auto source = TWindowsStream::Create(Path(S("big")), kWindowsStreamRead);
  auto target = std::make_shared<TMemoryIStream>();
  uint64_t read = 0, written = 0;
  SeekTo(*source, 5, STREAM_SEEK_SET);
  EXPECT_EQ(source->CopyTo(target, uint64_t(content.size()) - 5, &read, &written), S_OK);
  EXPECT_EQ(read, uint64_t(content.size()) - 5);
  EXPECT_EQ(written, read);
  EXPECT_EQ(target->Data(), content.mid(5));

  // The source ends early: the copy stops there.
  SeekTo(*source, -100, STREAM_SEEK_END);
  target = std::make_shared<TMemoryIStream>();
  EXPECT_EQ(source->CopyTo(target, 1000, &read, &written), S_OK);
  EXPECT_EQ(read, 100u);
  EXPECT_EQ(written, 100u);
  EXPECT_EQ(target->Data(), content.right(100));

  // A read that fails ends the copy with the system's error.
  const auto memory = TWindowsStream::Create(QStringLiteral("/proc/self/mem"), kWindowsStreamRead);
  target = std::make_shared<TMemoryIStream>();
  EXPECT_EQ(memory->CopyTo(target, 10, &read, &written), E_FAIL);
  EXPECT_EQ(GetLastError(), EIO);
  EXPECT_EQ(written, 0u);

  // The target takes less than a chunk.
  SeekTo(*source, 0, STREAM_SEEK_SET);
  auto faulty = std::make_shared<TFaultyIStream>();
  // Data moves in chunks of 4 MiB. The first fits under the limit of 5 MiB, the second is read but
  // not taken whole, so the counts end at 8 MiB read and 4 MiB written. A caller cannot assume
  // that the two are equal after a failure.
  faulty->WriteLimit = 5 * 1024 * 1024;
  EXPECT_EQ(source->CopyTo(faulty, uint64_t(content.size()), &read, &written), E_FAIL);
  EXPECT_EQ(read, 8u * 1024 * 1024);
  EXPECT_EQ(written, 4u * 1024 * 1024);
  EXPECT_EQ(source->CopyTo(nullptr, 1, &read, &written), STG_E_INVALIDPOINTER);
}

TEST_F(LocalDisk, OpeningWhatIsNoFileRaisesWithoutBlocking) {
  MakeFile(S("f"), "x");
  const auto file = ResolveAs<ICommonFileFSItem>(Path(S("f")));
  // The FIFO takes the file's name after the item was made, so the stream must look at what the
  // name means now. A plain open would wait for the other end, in the reading case without limit.
  ASSERT_EQ(unlink(N(Path(S("f"))).constData()), 0);
  ASSERT_EQ(mkfifo(N(Path(S("f"))).constData(), 0600), 0);
  for (bool write : {false, true}) {
    SetLastError(0);
    EXPECT_THROW(file->OpenStream(write), EFOpenError);
    EXPECT_EQ(GetLastError(), EINVAL);
  }
  // Something does have the name, but it is no longer a file, and for the item that counts as
  // deleted.
  EXPECT_TRUE(Supports<ICommonFSElement>(file)->IsDeleted());
  EXPECT_THROW(TWindowsStream::Create(Path(), kWindowsStreamRead), EFOpenError);
  EXPECT_EQ(GetLastError(), EISDIR);
}

// ---- Columns ----

TEST_F(LocalDisk, ColumnsDescribeTheChildren) {
  MakeFile(S("small"), "1234");
  MakeFile(S("large"), QByteArray(3 * 1024 + 512, 'x'));
  MakeDir(S("folder"));
  // 23:00 GMT on January 2 is 0:00 on January 3 one hour ahead. A time of exactly midnight is
  // shown as the bare date, "1/3/23", which this value is chosen to reach; the July time shows as
  // 2:34:56 PM.
  ASSERT_TRUE(Folder()->SetChildUpdateDateTimeGMT(S("small"), EncodeDateTime(2023, 1, 2, 23, 0)));  // midnight in Berlin
  ASSERT_TRUE(Folder()->SetChildUpdateDateTimeGMT(S("large"), EncodeDateTime(2023, 7, 8, 12, 34, 56)));
  const auto columns = Supports<ICommonFSColumns>(Folder());
  ASSERT_NE(columns, nullptr);
  ASSERT_EQ(columns->GetColumnCount(), 4);
  const struct {
    const char* Title;
    int Align;
  } details[] = {{"Name", 0}, {"Size", 1}, {"Type", 0}, {"Updated", 0}};
  for (int i = 0; i < 4; ++i) {
    const auto column = columns->GetColumnDetails(i);
    EXPECT_EQ(column->GetTitle(), S(details[i].Title));
    EXPECT_EQ(column->GetSize(), 20);
    EXPECT_EQ(column->GetAlign(), details[i].Align);
  }
  EXPECT_THROW(columns->GetColumnDetails(4), ENotImplemented);

  const ICommonFSItemPtr small = Folder()->GetChildByShortName(S("small"));
  const ICommonFSItemPtr large = Folder()->GetChildByShortName(S("large"));
  const ICommonFSItemPtr folder = Folder()->GetChildByShortName(S("folder"));
  EXPECT_EQ(columns->GetColumnValue(0, small), S("small"));
  EXPECT_EQ(columns->GetColumnValue(1, small), S("4"));
  // 3 * 1024 + 512 bytes are 3.5 KB and show two decimals, while an even 2048 further down shows
  // as "2 KB".
  EXPECT_EQ(columns->GetColumnValue(1, large), S("3.50 KB"));
  EXPECT_EQ(columns->GetColumnValue(1, folder), QString());
  EXPECT_EQ(columns->GetColumnValue(2, small), S("File"));
  EXPECT_EQ(columns->GetColumnValue(2, folder), S("Folder"));
  EXPECT_EQ(columns->GetColumnValue(3, small), S("1/3/23"));
  EXPECT_EQ(columns->GetColumnValue(3, large), S("7/8/23 2:34:56 PM"));
  EXPECT_THROW(columns->GetColumnValue(4, small), ENotImplemented);

  // Values once read stay in the item's cache.
  const auto cache = Supports<IWindowsCachedItem>(small);
  EXPECT_EQ(cache->GetCachedSize(), 4);
  EXPECT_EQ(cache->GetCachedUpdateDT(), EncodeDateTime(2023, 1, 3));
  // The cached value wins over the disk: the file still has 4 bytes, yet the column now shows 2
  // KB.
  cache->SetCachedSize(2048);
  EXPECT_EQ(columns->GetColumnValue(1, small), S("2 KB"));
  // The icon is fetched once, by the full name, and kept for both sizes.
  EXPECT_EQ(cache->GetCachedImageIndex(), 0);
  // The cached index is 0 until a column asks for the icon. After that the stored number is used,
  // which the 7 set below proves: it comes back unchanged for the other size.
  EXPECT_EQ(IconNameOfIndex(columns->GetImageIndex(true, folder)), S("folder"));
  const int fileIcon = columns->GetImageIndex(true, small);
  EXPECT_EQ(fileIcon, GetItemIconIndex(S("small"), false, false));
  EXPECT_EQ(cache->GetCachedImageIndex(), fileIcon);
  cache->SetCachedImageIndex(7);
  EXPECT_EQ(columns->GetImageIndex(false, small), 7);
  EXPECT_EQ(Supports<IWindowsCachedItem>(large)->GetCachedSize(), 3 * 1024 + 512);
  // A folder has no size, which the cache keeps as -1 and the column shows as an empty text.
  EXPECT_EQ(Supports<IWindowsCachedItem>(folder)->GetCachedSize(), -1);

  // A folder ranks below a file by size and above it by type, where "File" sorts before "Folder".
  // The small file has 4 bytes on disk and 2048 in the cache, and both stay below 3584, so the
  // order of the sizes does not depend on the change made above.
  const struct {
    int Column;
    ICommonFSItemPtr A, B;
    int Result;
  } comparisons[] = {{0, large, small, -1}, {0, small, small, 0}, {1, small, large, -1},   {1, folder, small, -1},
                     {1, small, folder, 1}, {1, folder, folder, 0}, {2, folder, small, 1}, {2, small, folder, -1},
                     {2, small, large, 0},  {3, small, large, -1}, {3, large, small, 1}};
  for (const auto& c : comparisons)
    EXPECT_EQ(columns->CompareItems(c.Column, c.A, c.B), c.Result) << c.Column << " " << c.A->GetShortName().toStdString();
  EXPECT_THROW(columns->CompareItems(4, small, large), ENotImplemented);
  // The file system's root shares the columns.
  EXPECT_EQ(Supports<ICommonFSColumns>(TWindowsFileSystem::Create())->GetColumnValue(2, folder), S("Folder"));
}
// ---- Replacements ----

// The names in the folder as the disk holds them, hidden ones included.
QStringList RawNames(const QString& path) {
  // QDir::System brings in FIFOs, sockets and links without target, which Qt leaves out by
  // default. The result is sorted by name, so expected lists have to be sorted too.
  return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// How the names of the temporaries written by process pid of this machine begin.
QString TemporariesOf(qint64 pid) {
  // The dash at the end belongs to the match: without it the prefix for process 12 would also fit
  // the temporaries of process 123.
  return kReplacementPrefix + ThisReplacementMachine() + QLatin1Char('-') + QString::number(pid) + QLatin1Char('-');
}

class LocalReplacement : public LocalDisk {
 protected:
  mode_t Umask() {
    // The umask can be read only by setting it, so it is put to 0 for a moment and then restored.
    // A file made by another thread in between would get its full mode.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }
  const DateTime FTime = EncodeDateTime(2021, 6, 5, 4, 3, 2, 1);
};

TEST_F(LocalReplacement, TheContentAppearsWholeAtTheCommitWithItsTimeAndPermissions) {
  MakeFile(S("f"), "old");
  MakeFile(S("source"), "s");
  // 0604 differs from what a new file would get by default, so a match later on can only come from
  // the source.
  ASSERT_EQ(chmod(N(Path(S("source"))).constData(), 0604), 0);
  const auto source = Folder()->GetChildByShortName(S("source"));
  const auto old = ResolveAs<ICommonFileFSItem>(Path(S("f")));

  IStreamPtr stream = Folder()->CreateReplacement(S("f"), FTime, source);
  WriteBytes(*stream, "new content");
  // Until the commit the old content is what readers see, and the listing hides the temporary that
  // a raw look at the folder does show.
  EXPECT_EQ(ReadFileBytes(Path(S("f"))), QByteArray("old"));
  EXPECT_EQ(Names(QString()), QStringList({S("f"), S("source")}));
  const QStringList raw = RawNames(Path());
  ASSERT_EQ(raw.size(), 3);
  // Named after this process, which writes it.
  const QString temporary = raw.filter(TemporariesOf(getpid())).value(0);
  EXPECT_EQ(ModeOf(Path(temporary)), 0604u & ~Umask());  // never more open than the file will be
  // The temporary cannot be reached by child name or by full name either, so callers cannot open
  // or rename it while it is being written.
  EXPECT_EQ(Folder()->GetChildByShortName(temporary), nullptr);
  EXPECT_EQ(Resolve(Path(temporary)), nullptr);

  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(ReadFileBytes(Path(S("f"))), QByteArray("new content"));
  EXPECT_EQ(RawNames(Path()), QStringList({S("f"), S("source")}));
  // After the commit the mode is the source's exactly, without the umask that limited the
  // temporary.
  EXPECT_EQ(ModeOf(Path(S("f"))), 0604u);
  EXPECT_EQ(ResolveAs<ICommonFSElement>(Path(S("f")))->GetUpdateDateTimeGMT(), FTime);
  EXPECT_EQ(old->GetSize(), 3);  // the old item's snapshot
  uint32_t written = 9;
  // A committed stream is used up: writing, resizing and a second commit return STG_E_REVERTED,
  // and the count is set to 0.
  EXPECT_EQ(stream->Write("x", 1, &written), STG_E_REVERTED);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stream->SetSize(0), STG_E_REVERTED);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), STG_E_REVERTED);
  IStreamPtr clone;
  EXPECT_EQ(stream->Clone(&clone), STG_E_INVALIDFUNCTION);
}

TEST_F(LocalReplacement, ANewNameAppearsOnlyAtTheCommitAndAnUncommittedOneNever) {
  IStreamPtr stream = Folder()->CreateReplacement(S("g"), FTime, nullptr);
  WriteBytes(*stream, "g");
  EXPECT_EQ(Folder()->GetChildByShortName(S("g")), nullptr);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(ReadFileBytes(Path(S("g"))), QByteArray("g"));
  // Without a source the mode is that of an ordinary new file, for example 0644 under a umask of
  // 022.
  EXPECT_EQ(ModeOf(Path(S("g"))), 0666u & ~Umask());
  // Both ways of giving up are covered: an explicit Revert, after which a commit is refused, and
  // simply letting go of the stream. Either way the temporary is gone once the stream is released.
  for (const bool revert : {true, false}) {
    stream = Folder()->CreateReplacement(S("h"), FTime, nullptr);
    WriteBytes(*stream, "h");
    if (revert) {
      EXPECT_EQ(stream->Revert(), S_OK);
      EXPECT_EQ(stream->Commit(STGC_DEFAULT), STG_E_REVERTED);
    }
    stream.reset();
    EXPECT_EQ(RawNames(Path()), QStringList({S("g")}));
  }
}

TEST_F(LocalReplacement, ACommitLeftInTheCachePutsFilesInPlaceAsTheDefaultOneDoes) {
  MakeFile(S("old"), "old");
  MakeFile(S("source"), "s");
  ASSERT_EQ(chmod(N(Path(S("source"))).constData(), 0640), 0);
  ASSERT_EQ(symlink("old", N(Path(S("link"))).constData()), 0);
  const auto source = Folder()->GetChildByShortName(S("source"));
  // A new name, a file and a link: the last two are replaced, the link not followed.
  for (const char* name : {"new", "old", "link"}) {
    SCOPED_TRACE(name);
    const IStreamPtr stream = Folder()->CreateReplacement(S(name), FTime, source);
    WriteBytes(*stream, QByteArray("content of ") + name);
    EXPECT_EQ(stream->Commit(STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE), S_OK);
    EXPECT_EQ(ReadFileBytes(Path(S(name))), QByteArray("content of ") + name);
    EXPECT_EQ(ModeOf(Path(S(name))), 0640u);
    EXPECT_EQ(ResolveAs<ICommonFSElement>(Path(S(name)))->GetUpdateDateTimeGMT(), FTime);
    EXPECT_EQ(stream->Commit(STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE), STG_E_REVERTED);
  }
  // "link" was handled after "old". Had the commit followed the link, this file would now hold
  // "content of link".
  EXPECT_EQ(ReadFileBytes(Path(S("old"))), QByteArray("content of old"));
  EXPECT_EQ(RawNames(Path()), QStringList({S("link"), S("new"), S("old"), S("source")}));
}

TEST_F(LocalReplacement, ACommitOnlyIfCurrentTakesTheNameOnlyWhileNothingHasIt) {
  // What takes the name between the start of the replacement and its commit.
  const struct {
    const char* Name;
    std::function<void(const QString& path)> Take;
    mode_t Kept;  // the kind of what has the name after the commit
  } cases[] = {
      {"nothing", nullptr, S_IFREG},
      {"a file", [](const QString& path) { WriteFileBytes(path, "theirs"); }, S_IFREG},
      {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }, S_IFDIR},
      {"a dangling link", [](const QString& path) { ASSERT_EQ(symlink("missing", N(path).constData()), 0); }, S_IFLNK},
  };
  for (const uint32_t flags : {STGC_ONLYIFCURRENT, STGC_ONLYIFCURRENT | STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(QStringLiteral("%1, flags %2").arg(S(c.Name)).arg(flags).toStdString());
      // A fresh folder per case, so that what one case leaves under the name cannot take it from
      // the next.
      const TempFolder dir;
      const auto folder = ResolveAs<ICommonFolderFSItem>(dir.Path());
      const QString path = dir.Path() + S("/f");
      const IStreamPtr stream = folder->CreateReplacement(S("f"), FTime, nullptr);
      WriteBytes(*stream, "ours");
      // Takes the name after the content is written and before the commit, the moment in which
      // another program could create it.
      if (c.Take) c.Take(path);
      SetLastError(0);
      // With STGC_ONLYIFCURRENT a taken name fails the commit with EEXIST whatever has it, even a
      // link without target, and the other's entry stays as it was.
      EXPECT_EQ(stream->Commit(flags), c.Take ? STG_E_CANTSAVE : S_OK);
      EXPECT_EQ(GetLastError(), c.Take ? EEXIST : 0);
      struct stat st {};
      // lstat sees the dangling link itself; stat would follow it and fail.
      ASSERT_EQ(lstat(N(path).constData(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, c.Kept);
      if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(ReadFileBytes(path), QByteArray(c.Take ? "theirs" : "ours"));
      }
      // The temporary never stays.
      EXPECT_EQ(RawNames(dir.Path()), QStringList({S("f")}));
    }
  }
}

TEST_F(LocalDisk, AFolderFlushesItsMountedFileSystemAndNamesIt) {
  MakeDir(S("a/b"));
  const QString volume = Folder()->GetVolumeId();
  EXPECT_FALSE(volume.isEmpty());
  EXPECT_EQ(Folder(S("a/b"))->GetVolumeId(), volume);
  // /proc is a file system of its own.
  const auto proc = ResolveAs<ICommonFolderFSItem>(S("/proc"));
  ASSERT_NE(proc, nullptr);
  // Folders of one mounted file system share an id, so equal ids tell a caller that the same flush
  // covers them.
  EXPECT_NE(proc->GetVolumeId(), volume);
  EXPECT_FALSE(proc->GetVolumeId().isEmpty());
  EXPECT_TRUE(Folder(S("a/b"))->FlushFileSystem());

  // Taken while the folder exists and used after its removal. Both calls look at the path again
  // instead of trusting the snapshot: the id is empty and the flush fails with ENOENT.
  const auto gone = Folder(S("a/b"));
  ASSERT_EQ(rmdir(N(Path(S("a/b"))).constData()), 0);
  EXPECT_EQ(gone->GetVolumeId(), QString());
  SetLastError(0);
  EXPECT_FALSE(gone->FlushFileSystem());
  EXPECT_EQ(GetLastError(), ENOENT);
}

// A folder made anew under its name (a copy put in its place) is another folder; one renamed
// stays itself; a folder on another file system differs by more than its inode.
TEST_F(LocalDisk, AFolderNamesItselfApartFromOneMadeInItsPlace) {
  MakeDir(S("a"));
  MakeDir(S("b"));
  const auto identity = [&](const QString& path) {
    const auto folder = ResolveAs<ICommonFolderIdentity>(path);
    return folder ? folder->GetFolderIdentity() : QStringLiteral("(none)");
  };
  const QString a = identity(Path(S("a")));
  EXPECT_FALSE(a.isEmpty());
  EXPECT_EQ(identity(Path(S("a"))), a);
  EXPECT_NE(identity(Path(S("b"))), a);
  // The part before the first colon tells the file system, so it is the same for both folders and
  // differs for /proc, while the rest tells folders of one file system apart.
  EXPECT_EQ(a.section(QLatin1Char(':'), 0, 0), identity(Path(S("b"))).section(QLatin1Char(':'), 0, 0));
  EXPECT_NE(identity(S("/proc")).section(QLatin1Char(':'), 0, 0), a.section(QLatin1Char(':'), 0, 0));

  const auto held = ResolveAs<ICommonFolderIdentity>(Path(S("a")));
  // The rename goes past the item, which keeps its old path. The identity moves along to "kept",
  // and the held item finds nothing under "a" and answers with an empty text until a folder is
  // made there again.
  ASSERT_EQ(rename(N(Path(S("a"))).constData(), N(Path(S("kept"))).constData()), 0);
  EXPECT_EQ(identity(Path(S("kept"))), a);
  EXPECT_EQ(held->GetFolderIdentity(), QString());
  MakeDir(S("a"));
  const QString again = held->GetFolderIdentity();
  EXPECT_NE(again, a);
  EXPECT_FALSE(again.isEmpty());
  // Removed and made again, as "rm -rf" and "cp -a" do: the inode may come back, the folder not.
  // The file system's clock moves in ticks, so the new folder is made once a later tick has come:
  // one made within the tick of the removed one may take both its inode and its birth time.
  struct statx removed {};
  ASSERT_EQ(statx(AT_FDCWD, N(Path(S("a"))).constData(), 0, STATX_BTIME, &removed), 0);
  ASSERT_EQ(rmdir(N(Path(S("a"))).constData()), 0);
  // Compares the seconds first and looks at the nanoseconds when those are equal.
  const auto later = [&](const statx_timestamp& t) {
    return t.tv_sec != removed.stx_btime.tv_sec ? t.tv_sec > removed.stx_btime.tv_sec
                                                : t.tv_nsec > removed.stx_btime.tv_nsec;
  };
  // Rewrites a small file until its modification time lies after the removed folder's birth time,
  // which shows that the file system's clock has moved on. The zeroed probe counts as not later,
  // so the loop runs at least once.
  for (struct statx probe {}; !later(probe.stx_mtime);) {
    MakeFile(S("clock"), "tick");
    ASSERT_EQ(statx(AT_FDCWD, N(Path(S("clock"))).constData(), 0, STATX_MTIME, &probe), 0);
  }
  MakeDir(S("a"));
  EXPECT_NE(held->GetFolderIdentity(), again);
}

TEST_F(LocalReplacement, PermissionsComeFromTheSource) {
  MakeFile(S("private"), "p");
  ASSERT_EQ(chmod(N(Path(S("private"))).constData(), 0600), 0);
  const auto readOnlyRAM = NewRAMTestFolder();
  WriteBytes(*readOnlyRAM->CreateFile(S("r")), "r");
  const auto ramFile = Supports<ICommonFSElement>(readOnlyRAM->GetChildByShortName(S("r")));
  ASSERT_EQ(ramFile->ModifyFlags(FILE_ATTRIBUTE_READONLY, 0), 0);
  // A file with a mode passes it on exactly. A RAM file has just its flags, so READONLY becomes
  // 0444 less the umask, and a source that is not a file counts as none. The name is replaced in
  // each round, and the mode does not come from the file that had it before.
  const struct {
    ICommonFSItemPtr Source;
    mode_t Mode;
  } cases[] = {{Folder()->GetChildByShortName(S("private")), 0600},
               {ramFile, 0444 & ~Umask()},
               {readOnlyRAM, 0666 & ~Umask()}};
  for (const auto& c : cases) {
    const IStreamPtr stream = Folder()->CreateReplacement(S("target"), FTime, c.Source);
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(ModeOf(Path(S("target"))), c.Mode) << c.Source->GetFullName().toStdString();
  }
}

// A new file's replacement does not look at its name first: whatever the commit's flags, the name
// is taken only while nothing has it, and what took it meanwhile is kept.
TEST_F(LocalReplacement, ANewFileTakesOnlyAFreeNameWhateverTheCommitFlags) {
  MakeFile(S("source"), "s");
  ASSERT_EQ(chmod(N(Path(S("source"))).constData(), 0640), 0);
  const auto source = Folder()->GetChildByShortName(S("source"));
  // CreateNewFileReplacement is called on the concrete class, so the folder item is cast before
  // use.
  const auto folder = Supports<TWindowsFolder>(Folder());
  ASSERT_TRUE(folder);
  for (const uint32_t flags : {STGC_DEFAULT, STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE}) {
    SCOPED_TRACE(flags);
    const IStreamPtr stream = folder->CreateNewFileReplacement(S("new"), FTime, source);
    WriteBytes(*stream, "content");
    EXPECT_EQ(stream->Commit(flags), S_OK);
    EXPECT_EQ(ReadFileBytes(Path(S("new"))), QByteArray("content"));
    EXPECT_EQ(ModeOf(Path(S("new"))), 0640u);
    EXPECT_EQ(Supports<ICommonFSElement>(Folder()->GetChildByShortName(S("new")))->GetUpdateDateTimeGMT(), FTime);
    // The name has to be free again for the second round, since this kind of commit does not
    // replace anything.
    ASSERT_EQ(unlink(N(Path(S("new"))).constData()), 0);
  }

  // A plain file, a folder, a FIFO and a link without target take the name in turn, each between
  // the write and the commit.
  const struct {
    const char* Name;
    std::function<void(const QByteArray&)> Take;
  } takers[] = {
      {"file", [](const QByteArray& path) { WriteFileBytes(QString::fromUtf8(path), "theirs"); }},
      {"folder", [](const QByteArray& path) { ASSERT_EQ(mkdir(path.constData(), 0700), 0); }},
      {"fifo", [](const QByteArray& path) { ASSERT_EQ(mkfifo(path.constData(), 0600), 0); }},
      {"dangling", [](const QByteArray& path) { ASSERT_EQ(symlink("missing", path.constData()), 0); }},
  };
  for (const auto& taker : takers) {
    for (const uint32_t flags : {STGC_DEFAULT, STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE}) {
      SCOPED_TRACE(std::string(taker.Name) + " " + std::to_string(flags));
      const QByteArray path = N(Path(S(taker.Name)));
      const IStreamPtr stream = folder->CreateNewFileReplacement(S(taker.Name), FTime, source);
      WriteBytes(*stream, "ours");
      taker.Take(path);
      struct stat before {};
      ASSERT_EQ(lstat(path.constData(), &before), 0);
      SetLastError(0);
      EXPECT_EQ(stream->Commit(flags), STG_E_CANTSAVE);
      EXPECT_EQ(GetLastError(), EEXIST);
      struct stat after {};
      ASSERT_EQ(lstat(path.constData(), &after), 0);
      // The same inode and the same mode show that the other's entry was left alone and not
      // removed and made again.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      QStringList kept{S("source"), S(taker.Name)};
      kept.sort();
      EXPECT_EQ(RawNames(Path()), kept);  // no temporary left
      // A folder needs rmdir; the other kinds, the dangling link included, go with unlink.
      ASSERT_EQ(S_ISDIR(after.st_mode) ? rmdir(path.constData()) : unlink(path.constData()), 0);
    }
  }
  EXPECT_EQ(ReadFileBytes(Path(S("source"))), QByteArray("s"));

  // A name in the form of the temporaries is refused like an invalid one, since listings would
  // hide such a file.
  for (const char* name : {"..", "a/b", "", ".~orv-replacing-0123456789ab-1-0123456789abcdef"})
    EXPECT_EQ(RaisedErrorCode<EOSError>([&] { folder->CreateNewFileReplacement(S(name), FTime, nullptr); }), EINVAL)
        << name;
}

TEST_F(LocalReplacement, OnlyAFileIsReplacedAndNeverThroughALink) {
  MakeDir(S("d"));
  MakeFile(S("target.txt"), "target");
  ASSERT_EQ(symlink("target.txt", N(Path(S("link.txt"))).constData()), 0);
  ASSERT_EQ(symlink("d", N(Path(S("linkdir"))).constData()), 0);
  ASSERT_EQ(symlink("missing", N(Path(S("dangling"))).constData()), 0);
  ASSERT_EQ(mkfifo(N(Path(S("fifo"))).constData(), 0600), 0);
  // A link is judged by what it points to: one to a folder gives EISDIR, one without target
  // EEXIST, as the FIFO does. These refusals come when the replacement is created, before any
  // content is written.
  const struct {
    const char* Name;
    int Error;
  } refused[] = {{"d", EISDIR},     {"linkdir", EISDIR}, {"fifo", EEXIST},
                 {"dangling", EEXIST}, {"..", EINVAL},  {"a/b", EINVAL},
                 {"", EINVAL},      {".~orv-replacing-0123456789ab-1-0123456789abcdef", EINVAL}};
  for (const auto& c : refused)
    EXPECT_EQ(RaisedErrorCode<EOSError>([&] { Folder()->CreateReplacement(S(c.Name), FTime, nullptr); }), c.Error)
        << c.Name;
  EXPECT_EQ(RaisedErrorCode<EOSError>(
                [&] { TWindowsFolder::Create(nullptr, Path(S("gone")))->CreateReplacement(S("x"), FTime, nullptr); }),
            ENOENT);

  // The link is replaced by the file; what it pointed to stays.
  const IStreamPtr stream = Folder()->CreateReplacement(S("link.txt"), FTime, nullptr);
  WriteBytes(*stream, "new");
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(ReadFileBytes(Path(S("target.txt"))), QByteArray("target"));
  EXPECT_EQ(ReadFileBytes(Path(S("link.txt"))), QByteArray("new"));
  // The flags no longer hold the mark of a link, so a regular file has taken the link's place.
  EXPECT_EQ(Supports<ICommonFSElement>(Folder()->GetChildByShortName(S("link.txt")))->GetFlags(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(LocalReplacement, FailuresLeaveTheOldContentAndNoTemporary) {
  MakeFile(S("f"), "old");
  const QStringList before = RawNames(Path());
  IStreamPtr stream;

  for (const uint32_t flags : {STGC_DEFAULT, STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE}) {
    SCOPED_TRACE(flags);
    // A folder takes the name before the commit.
    stream = Folder()->CreateReplacement(S("d"), FTime, nullptr);
    WriteBytes(*stream, "x");
    // The name was free when the replacement began. The commit has to look again and reports
    // EISDIR, and the folder stays.
    MakeDir(S("d"));
    EXPECT_EQ(stream->Commit(flags), STG_E_CANTSAVE);
    EXPECT_EQ(GetLastError(), EISDIR);
    EXPECT_TRUE(QFileInfo(Path(S("d"))).isDir());
    ASSERT_EQ(rmdir(N(Path(S("d"))).constData()), 0);

    // A time the system cannot keep fails the commit.
    stream = Folder()->CreateReplacement(S("f"), 3'000'000.0, nullptr);
    WriteBytes(*stream, "new");
    EXPECT_EQ(stream->Commit(flags), STG_E_CANTSAVE);
    EXPECT_EQ(GetLastError(), EINVAL);
    EXPECT_EQ(ReadFileBytes(Path(S("f"))), QByteArray("old"));
    EXPECT_EQ(RawNames(Path()), before);
  }

  // Writes that the disk refuses part-way (a file size limit stands in for a full disk).
  ASSERT_EQ(chmod(N(Path()).constData(), 0777), 0);
  const QString folder = Path();
  const int code = RunInChildAsNobody([&] {
    // Going over the file size limit sends SIGXFSZ, which ends the process by default. When it is
    // ignored the write fails with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    const IStreamPtr failing = TWindowsFolder::Create(nullptr, folder)->CreateReplacement(S("f"), 45000.0, nullptr);
    // Blocks of 48 KiB against a limit of 64 KiB: the first fits, the second would reach 96 KiB
    // and must fail even though part of it still has room.
    const QByteArray block(48 * 1024, 'n');
    uint32_t written = 0;
    if (failing->Write(block.constData(), uint32_t(block.size()), &written) != S_OK) return 2;
    if (failing->Write(block.constData(), uint32_t(block.size()), &written) != E_FAIL) return 3;
    return GetLastError() == EFBIG ? 0 : 4;  // the caller gives up: the stream goes without a commit
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(Path(S("f"))), QByteArray("old"));
  EXPECT_EQ(RawNames(Path()), before);
}

TEST_F(LocalReplacement, AProcessKilledHalfWayLeavesOldOrNewContentAndNothingVisible) {
  const QByteArray oldContent(200 * 1024, 'o');
  const QByteArray newContent(300 * 1024, 'N');
  MakeFile(S("f"), oldContent);
  const QString folder = Path();
  // Killed while writing, after the last write, and after the commit.
  for (int stage = 0; stage < 3; ++stage) {
    const pid_t pid = ForkWithoutThreads();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const IStreamPtr stream = TWindowsFolder::Create(nullptr, folder)->CreateReplacement(S("f"), 45000.0, nullptr);
      stream->Write(newContent.constData(), uint32_t(stage == 0 ? newContent.size() / 2 : newContent.size()), nullptr);
      if (stage == 2) stream->Commit(STGC_DEFAULT);
      // SIGKILL leaves no chance for destructors, so the temporary stays on disk as it would after
      // a crash. The exit below keeps the child from running on into the parent's test if the
      // signal were late.
      kill(getpid(), SIGKILL);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // In stage 1 the whole content has been written but not committed, so the old content still
    // counts; the commit is the step that decides.
    EXPECT_EQ(ReadFileBytes(Path(S("f"))), stage == 2 ? newContent : oldContent) << stage;
    EXPECT_EQ(Names(QString()), QStringList({S("f")})) << stage;
  }
  // Each listing removed the temporary of the process killed before it.
  EXPECT_EQ(RawNames(Path()), QStringList({S("f")}));
}

TEST_F(LocalReplacement, AListingRemovesOnlyThisMachinesTemporariesOfKilledWritersAndListsUsersFilesOfLikeNames) {
  // A killed replacement's temporary, as large as its file.
  const pid_t pid = ForkWithoutThreads();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const IStreamPtr stream = Folder()->CreateReplacement(S("f"), 45000.0, nullptr);
    stream->Write(QByteArray(100000, 'N').constData(), 100000, nullptr);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The killed writer's temporary is still there, because the raw look at the folder does not
  // clean up as a listing does.
  const QStringList killed = RawNames(Path()).filter(TemporariesOf(pid));
  ASSERT_EQ(killed.size(), 1);
  // Users' files whose names only look alike, the older form of temporaries' names included (its
  // writer's machine is unknown), and a replacement of this process in progress.
  const QString dead = QString::number(pid);
  const QString machine = ThisReplacementMachine();
  // Each name misses the exact form in one respect: no tilde, nothing after the prefix, free text,
  // no machine, capital hex digits, an added extension, a pid with a leading zero, or a machine
  // part of 11 characters. Such files must be listed and kept, even where the pid is that of the
  // killed process.
  const QStringList users = {S(".orv-replacing-mine"), S(".~orv-replacing-"), S(".~orv-replacing-12-notes"),
                             S(".~orv-replacing-%1-0123456789abcdef").arg(dead),
                             S(".~orv-replacing-%1-%2-0123456789ABCDEF").arg(machine, dead),
                             S(".~orv-replacing-%1-%2-0123456789abcdef.txt").arg(machine, dead),
                             S(".~orv-replacing-%1-0%2-0123456789abcdef").arg(machine, dead),
                             S(".~orv-replacing-%1-%2-0123456789abcdef").arg(machine.left(11), dead)};
  for (const QString& name : users) MakeFile(name, "mine");
  const IStreamPtr running = Folder()->CreateReplacement(S("g"), 45000.0, nullptr);
  WriteBytes(*running, "g");
  const QString live = RawNames(Path()).filter(TemporariesOf(getpid())).value(0);
  ASSERT_FALSE(live.isEmpty());
  // Another process of this machine that runs (the first one) may still commit its temporary; so
  // may one of another machine that shares the folder, whatever its pid means here.
  const QString othersLive = TemporariesOf(1) + S("00000000000000ff");
  // Picks a machine part that differs from this one's, whatever that is. The pid is dead here, but
  // that says nothing about a process on the other machine.
  const QString otherMachines = S(".~orv-replacing-%1-%2-00000000000000ff")
                                    .arg(machine == S("000000000000") ? S("000000000001") : S("000000000000"), dead);
  for (const QString& name : {othersLive, otherMachines}) {
    MakeFile(name, "theirs");
    EXPECT_TRUE(IsReplacementName(name));
  }

  QStringList expected = users;
  expected.sort();
  // The listing hides the temporaries of running and foreign writers and, on the way, removes the
  // one of the killed process.
  EXPECT_EQ(Names(QString()), expected);
  for (const QString& name : users) EXPECT_NE(Folder()->GetChildByShortName(name), nullptr) << name.toStdString();
  // What remains on disk is the users' files and the three temporaries that may still be
  // committed; the killed writer's is the one entry missing.
  QStringList left = users;
  left << live << othersLive << otherMachines;
  left.sort();
  EXPECT_EQ(RawNames(Path()), left);
  // The listing in between did not disturb the running replacement, so its commit still finds the
  // temporary.
  EXPECT_EQ(running->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(ReadFileBytes(Path(S("g"))), QByteArray("g"));

  // A folder holding nothing but a killed writer's temporary can be deleted; users' files keep it.
  MakeDir(S("d"));
  ASSERT_EQ(rename(N(Path(users[0])).constData(),
                   N(Path(S("d/.orv-replacing-mine"))).constData()),
            0);
  EXPECT_FALSE(ResolveAs<ICommonFSElement>(Path(S("d")))->Delete());
  EXPECT_EQ(GetLastError(), ENOTEMPTY);
  ASSERT_EQ(unlink(N(Path(S("d/.orv-replacing-mine"))).constData()), 0);
  // Brings back the name of the killed writer's temporary inside the folder. Delete has to clear
  // it away first, since the system removes empty folders only.
  WriteFileBytes(Path(S("d/")) + killed[0], "stale");
  EXPECT_TRUE(ResolveAs<ICommonFSElement>(Path(S("d")))->Delete());
}

// ---- Through the stream filters ----

// The user's filter rules name the test folder: its files are stored encrypted.
TEST_F(LocalDisk, StreamsPassTheFilterRulesOfTheirPath) {
  UseStreamFilterRules(S("[Filters/List]\nPrivate=1\n[Filters/Paths/Private]\nPath=%1\nTypes=Crypto\n"
             "[Filters/Types/Crypto]\nType=TBlowfishCryptoFilterStream\nPassword=secret\n")
               .arg(Path()));

  QByteArray content;
  for (int i = 0; i < 1000; ++i) content += QByteArray::number(i) + ' ';
  WriteBytes(*Folder()->CreateFile(S("made")), content);
  // A replacement passes the filters too, chosen by the path of the folder it is made in, so both
  // ways of writing store encrypted bytes of the same length.
  const IStreamPtr replacement = Folder()->CreateReplacement(S("replaced"), 45000.5, nullptr);
  WriteBytes(*replacement, content);
  ASSERT_EQ(replacement->Commit(STGC_DEFAULT), S_OK);
  for (const char* name : {"made", "replaced"}) {
    const QByteArray stored = ReadFileBytes(Path(S(name)));
    EXPECT_EQ(stored.size(), content.size()) << name;
    EXPECT_NE(stored, content) << name;
    const auto file = Supports<ICommonFileFSItem>(Folder()->GetChildByShortName(S(name)));
    EXPECT_EQ(file->GetSize(), content.size());
    const IStreamPtr stream = file->OpenStream(false);
    // Blowfish works on blocks of 8 bytes, so 1, 7 and 8 lie within, at the end of and just after
    // the first one. A read must decrypt properly from any of them. Near the end 3 bytes are left
    // of the 20 asked for.
    for (const int64_t position : {int64_t(0), int64_t(1), int64_t(7), int64_t(8), int64_t(1234), int64_t(content.size() - 3)}) {
      SeekTo(*stream, position, STREAM_SEEK_SET);
      EXPECT_EQ(ReadBytes(*stream, 20).Bytes, content.mid(position, 20)) << name << " at " << position;
    }
  }
  // The rules belong to the whole process and would otherwise apply to later streams. With them
  // gone, the same file shows its encrypted bytes.
  UseStreamFilterRules(QString());
  EXPECT_NE(ReadBytes(*ResolveAs<ICommonFileFSItem>(Path(S("made")))->OpenStream(false), 20).Bytes, content.left(20));
}

}  // namespace
