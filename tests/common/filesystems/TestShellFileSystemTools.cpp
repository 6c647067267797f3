/*
 * Runs the shell file system against a real directory tree and checks both what its items report
 * and what ends up on disk. The fixture fills a desktop folder, then registers the file system;
 * tests get items from it by listing, by child name or by full path, act on them, and read the
 * files back by plain path. Items are snapshots, so a test changes the disk first and fetches the
 * item afterwards when it wants the new state. The file system manager is shared by the whole
 * process, and the registration test replaces what is registered there, so it works without the
 * fixture.
 */
#include "tests/common/filesystems/FileSystemTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "common/DirTreeTools.h"
#include "common/Exceptions.h"
#include "common/LastError.h"
#include "common/TimeTools.h"
#include "common/filesystems/ShellFileSystemTools.h"
#include "tests/platform/ShellTestPlaces.h"

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

// A desktop with a loose file, a hidden one and a folder, and the file system as start-up
// registers it.
class ShellFileSystem : public ::testing::Test {
 protected:
  // ASSERT macros cannot be used in a constructor, so the checks here are EXPECTs: a failure is
  // recorded and the test body still runs. The files come before the registration, so the file
  // system starts with a filled desktop.
  ShellFileSystem() {
    WriteFileBytes(Desktop(S("a.txt")), "a");
    WriteFileBytes(Desktop(S(".hidden")), "h");
    WriteFileBytes(Desktop(S("notes")), "n");
    // Makes docs and docs/deep in one call, and has to come before in.txt is written into docs.
    EXPECT_TRUE(QDir().mkpath(Desktop(S("docs/deep"))));
    WriteFileBytes(Desktop(S("docs/in.txt")), "in");
    FileSystem = Supports<TPhysicalShellFileSystem>(RegisteredLocalFileSystem());
    EXPECT_NE(FileSystem, nullptr);
  }
  QString Desktop(const QString& name) const { return Places.Desktop() + S("/") + name; }
  // Gives null when nothing on the desktop answers to the name. A disk folder found this way is
  // the local disk's item, not a TPhysicalShellFolder.
  ICommonFSItemPtr Child(const QString& name) { return FileSystem->GetChildByShortName(name); }
  // The item of a desktop folder seen through the shell.
  std::shared_ptr<TPhysicalShellFolder> ShellFolder(const QString& path) {
    // Passing true is what yields a TPhysicalShellFolder for a disk folder, where Child would give
    // the local disk's item. The result is null once the folder is gone.
    return Supports<TPhysicalShellFolder>(FileSystem->GetItemByPath(path, true));
  }

  // Declared before FileSystem, so it is destroyed after it: the fixture lets go of the file
  // system before its places are taken down.
  TShellTestPlaces Places;
  std::shared_ptr<TPhysicalShellFileSystem> FileSystem;
};

TEST_F(ShellFileSystem, IsTheDesktop) {
  EXPECT_EQ(FileSystem->GetShortName(), S("Desktop"));
  EXPECT_EQ(FileSystem->GetFullName(), S("Desktop"));
  EXPECT_EQ(FileSystem->GetShortTitle(), S("Desktop"));
  EXPECT_EQ(FileSystem->GetDescription(), S("Shell namespace"));
  // As the root it has no parent and is its own file system.
  EXPECT_EQ(FileSystem->GetParent(), nullptr);
  EXPECT_EQ(FileSystem->GetFileSystem(), FileSystem);
  EXPECT_EQ(GetFileSystemManager()->GetItemByFullName(S("Desktop")), FileSystem);
  // Absolute paths, file URLs in either case and server names are claimed. "Desktop" is not,
  // although the manager has just resolved it as the full name of this file system: prefixes and
  // full names are separate matters.
  const struct {
    const char* Name;
    bool Mine;
  } prefixes[] = {{"/x", true},   {"file:///x", true}, {"FILE:///x", true}, {"\\\\server\\share", true},
                  {"ram://x", false}, {"Desktop", false}, {"C:\\x", false}, {"", false}};
  for (const auto& c : prefixes) EXPECT_EQ(FileSystem->IsMyPrefix(S(c.Name)), c.Mine) << c.Name;
  EXPECT_EQ(FileSystem->AddSeparator(S("/a")), S("/a/"));
  EXPECT_EQ(FileSystem->ExcludeSeparator(S("/a/")), S("/a"));
  // The root keeps its separator, since removing it would leave an empty path.
  EXPECT_EQ(FileSystem->ExcludeSeparator(S("/")), S("/"));
  EXPECT_EQ(FileSystem->JoinPath(S("/a"), S("b")), S("/a/b"));
}

TEST_F(ShellFileSystem, ListsTheDesktopByDisplayNames) {
  TProgressRecorder progress;
  // Computer and Network lead; after them files and folders are mixed by name, the hidden file
  // included. The checks below rely on these positions: 0 is Computer, 3 is a.txt and 4 is docs.
  const QStringList all = {S("Computer"), S("Network"), S(".hidden"), S("a.txt"), S("docs"), S("notes")};
  EXPECT_EQ(ListNames(*FileSystem, QString(), QString(), false, &progress), all);
  // Progress is told each name once, in the order of the listing.
  EXPECT_EQ(progress.Names, all);
  // The masks leave every container alone; names without extension get a dot.
  EXPECT_EQ(ListNames(*FileSystem, S("*.txt")), QStringList({S("Computer"), S("Network"), S("a.txt"), S("docs")}));
  EXPECT_EQ(ListNames(*FileSystem, S("*."), S("a*")), QStringList({S("Computer"), S("Network"), S("docs"), S("notes")}));
  // With the fourth argument true the containers must go as well, so of the four names that the
  // same mask gave before only a.txt stays.
  EXPECT_EQ(ListNames(*FileSystem, S("*.txt"), QString(), true), QStringList({S("a.txt")}));

  TUTF8NamedInterfaceList items;
  FileSystem->EnumerateItems(QString(), QString(), false, items, nullptr, true);
  const auto computer = Supports<IPhysicalShellContainer>(items.GetItem(0));
  ASSERT_NE(computer, nullptr);
  // Computer is a container but no folder, so code that asks for ICommonFolderFSItem passes it by.
  // Its full name is the shell token, not the display name "Computer".
  EXPECT_EQ(Supports<ICommonFolderFSItem>(items.GetItem(0)), nullptr);
  EXPECT_EQ(Supports<ICommonFSItem>(items.GetItem(0))->GetFullName(), kShellComputerToken);
  // A disk folder is the local disk's, named by its path.
  const auto docs = Supports<ICommonFolderFSItem>(items.GetItem(4));
  ASSERT_NE(docs, nullptr);
  EXPECT_NE(Supports<IWindowsFolderFSItem>(docs), nullptr);
  EXPECT_EQ(docs->GetFullName(), Desktop(S("docs")));
  // Although the item is of the local disk's kind, it still answers with the shell file system as
  // its own, which is why IsMyItem accepts it further down.
  EXPECT_EQ(Supports<ICommonFSChild>(docs)->GetFileSystem(), FileSystem);
  const auto file = Supports<TPhysicalShellFile>(items.GetItem(3));
  ASSERT_NE(file, nullptr);
  // A loose file on the desktop is named below "Desktop", not by its disk path as docs is.
  EXPECT_EQ(file->GetFullName(), S("Desktop/a.txt"));
  EXPECT_EQ(file->GetShortTitle(), S("a.txt"));
  EXPECT_EQ(file->GetParent(), FileSystem);
  EXPECT_TRUE(FileSystem->IsMyItem(file));
  EXPECT_TRUE(FileSystem->IsMyItem(Supports<ICommonFSItem>(docs)));

  // Computer lists the mounted volumes as local drives.
  auto computerItem = Supports<ICommonContainerFSItem>(items.GetItem(0));
  EXPECT_EQ(ListNames(*computerItem), QStringList({S("/"), Places.Share(), Places.Volume()}));
  const auto volume = Supports<ICommonFSElement>(computerItem->GetChildByShortName(Places.Volume()));
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->GetFullName(), Places.Volume());
  EXPECT_EQ(volume->GetUpdateDateTimeGMT(), -657434.0);  // a drive's date
  EXPECT_EQ(Supports<ICommonFSChild>(computerItem)->GetParent(), FileSystem);
}

TEST_F(ShellFileSystem, FindsChildrenByParsingOrByTheirListedName) {
  EXPECT_NE(Supports<TPhysicalShellFile>(Child(S("a.txt"))), nullptr);
  EXPECT_NE(Supports<IWindowsFolderFSItem>(Child(S("docs"))), nullptr);
  // The shell parses names exactly; the listing finds them in any case.
  const auto upper = Child(S("A.TXT"));
  ASSERT_NE(upper, nullptr);
  // The item carries the name as it is on disk, not the spelling that was asked for.
  EXPECT_EQ(upper->GetShortName(), S("a.txt"));
  EXPECT_NE(Supports<IPhysicalShellContainer>(Child(S("::{Network}"))), nullptr);
  // A file URL or full path also serves as a child's name, provided it leads to a direct child.
  // The path of docs does; docs/deep in the loop below is one level too far and gives null.
  EXPECT_EQ(Child(S("file://") + Desktop(S("docs")))->GetFullName(), Desktop(S("docs")));
  // Names that are no child's never leave their folder.
  for (const char* name : {"", ".", "..", "docs/../a.txt", "docs/deep", "a\\b", "missing"})
    EXPECT_EQ(Child(S(name)), nullptr) << name;
  const auto computer = Supports<ICommonContainerFSItem>(Child(kShellComputerToken));
  // Beginning with the path of a real child is not enough: the "/.." after the volume would lead
  // out of it.
  EXPECT_EQ(computer->GetChildByShortName(Places.Volume() + S("/../x")), nullptr);
}

TEST_F(ShellFileSystem, ResolvesFullNamesThroughTheManager) {
  // Two rows of the table need files that the fixture does not make; a name with nothing behind it
  // resolves to null.
  WriteFileBytes(Places.Share() + S("/on share.txt"), "s");
  WriteFileBytes(Desktop(S("docs/with space.txt")), "w");
  const IFileSystemManagerPtr manager = GetFileSystemManager();
  // Each row pairs a spelling with the one full name it must come down to. A trailing slash and
  // dot segments vanish, so docs/./deep/../deep becomes docs/deep; %20 in a URL becomes a space;
  // \\server\share gives way to the directory of the share, and the rest of the name follows it.
  const struct {
    QString Name, FullName;
    bool Folder;
  } cases[] = {
      {Desktop(S("docs")), Desktop(S("docs")), true},
      {Desktop(S("docs/")), Desktop(S("docs")), true},
      {Desktop(S("docs/./deep/../deep")), Desktop(S("docs/deep")), true},
      {S("file://") + Desktop(S("docs/with%20space.txt")), Desktop(S("docs/with space.txt")), false},
      {S("FILE://localhost") + Desktop(S("docs")), Desktop(S("docs")), true},
      {S("\\\\server\\share\\on share.txt"), Places.Share() + S("/on share.txt"), false},
      {Desktop(S("a.txt")), Desktop(S("a.txt")), false},
      {S("/"), S("/"), true},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message. The ASSERT below ends the whole test, so the rows after
    // a null item are not tried.
    SCOPED_TRACE(c.Name.toStdString());
    const ICommonFSItemPtr item = manager->GetItemByFullName(c.Name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetFullName(), c.FullName);
    // What lies on disk is the local disk's.
    EXPECT_NE(Supports<IWindowsFSCommonItem>(item), nullptr);
    EXPECT_EQ(Supports<ICommonFolderFSItem>(item) != nullptr, c.Folder);
  }
  // The root comes back as a drive, where the other directories in the table are plain folders.
  EXPECT_NE(Supports<TWindowsDrive>(manager->GetItemByFullName(S("/"))), nullptr);
  for (const QString& name : {Desktop(S("missing")), S("\\\\other\\share\\x"), S("file://server/none")})
    EXPECT_EQ(manager->GetItemByFullName(name), nullptr) << name.toStdString();
  // A folder seen through a link is the user's choice.
  ASSERT_EQ(symlink(Desktop(S("docs")).toUtf8().constData(), Places.Path(S("link")).toUtf8().constData()), 0);
  // The full name keeps link/deep as it was asked for and is not turned into docs/deep, the place
  // the link points to.
  EXPECT_EQ(manager->GetItemByFullName(Places.Path(S("link/deep")))->GetFullName(), Places.Path(S("link/deep")));
}

TEST_F(ShellFileSystem, CreatesTheFoldersOfARelativePath) {
  // Without a parent folder the path is taken as absolute. Both made and made/one are missing at
  // this point, so one call has to create two levels.
  EXPECT_TRUE(FileSystem->CreateFolderByRelativePath(nullptr, Desktop(S("made/one"))));
  EXPECT_TRUE(QFileInfo(Desktop(S("made/one"))).isDir());
  const auto made = Supports<ICommonFolderFSItem>(Child(Desktop(S("made"))));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(FileSystem->CreateFolderByRelativePath(made, S("two/three")));
  EXPECT_TRUE(QFileInfo(Desktop(S("made/two/three"))).isDir());
  // A file on the way ends the work; nothing is made past it.
  WriteFileBytes(Desktop(S("made/file")), "f");
  EXPECT_FALSE(FileSystem->CreateFolderByRelativePath(made, S("file/below")));
  EXPECT_FALSE(QFileInfo::exists(Desktop(S("made/file/below"))));
  for (const char* path : {"", "../escape", "a/../../escape"}) {
    // Cleared on each round, so that the EINVAL seen below comes from this very call and not from
    // the one before.
    SetLastError(0);
    EXPECT_FALSE(FileSystem->CreateFolderByRelativePath(made, S(path))) << path;
    EXPECT_EQ(GetLastError(), EINVAL) << path;
  }
  // Both climbing paths would end here: ../escape directly, and a/../../escape by going down into
  // a, back to made and then up to the desktop.
  EXPECT_FALSE(QFileInfo::exists(Desktop(S("escape"))));
}

TEST(ShellFileSystemRegistration, FallsBackToTheLocalDiskWhenTheShellCannotBeMade) {
  // Takes the last entry of the manager's listing as the file system registered most recently.
  const auto registered = [] {
    TUTF8NamedInterfaceList items;
    GetFileSystemManager()->EnumerateItems(QString(), QString(), false, items, nullptr, true);
    return Supports<ICommonFileSystem>(items.GetItem(items.Count() - 1));
  };
  // An EOSError from the factory is absorbed, and the local disk's file system is registered in
  // place of the shell's.
  RegisterLocalFileSystem([]() -> ICommonFileSystemPtr { throw EOSError(S("no shell"), EIO); });
  EXPECT_NE(Supports<TWindowsFileSystem>(registered()), nullptr);
  // The shell file system itself fails so when it cannot read the mount table.
  TShellTestPlaces places;
  // Nothing creates a file of this name, so reading the mount table fails. The setting stays in
  // force to the end of the test, and the last registration depends on that.
  SetShellMountInfoPath(places.Path(S("none")));
  EXPECT_THROW(TPhysicalShellFileSystem::Create(), EOSError);
  // Anything but the system's own exceptions passes on.
  EXPECT_THROW(RegisterLocalFileSystem([]() -> ICommonFileSystemPtr { throw std::runtime_error("bug"); }),
               std::runtime_error);
  // The real factory this time: it throws because of the unreadable mount table, and the fallback
  // must take over as it did for the made-up error.
  RegisterLocalFileSystem([] { return TPhysicalShellFileSystem::Create(); });
  EXPECT_NE(Supports<TWindowsFileSystem>(registered()), nullptr);
}

}  // namespace

namespace {

// 2023-01-02 03:04:05.678 GMT, and the whole even second a shell item reports for it.
const DateTime kOddTime = EncodeDateTime(2023, 1, 2, 3, 4, 5, 678);
// The time goes up, not down: 5.678 seconds lies between the even seconds 4 and 6 and is reported
// as 6.
const DateTime kShellTime = EncodeDateTime(2023, 1, 2, 3, 4, 6);

// Returns void because ASSERT needs that, and a failure leaves only this helper, not the calling
// test. The path must exist, as its kind is looked up on disk.
void SetModificationTime(const QString& path, DateTime time) {
  ASSERT_TRUE(SetFileDateTimeEx(path, ftLastWriteTime, false, QFileInfo(path).isDir(), time));
}

TEST_F(ShellFileSystem, ShellFilesReportTheirStatusInWholeEvenSeconds) {
  // Set before the item is fetched, since an item does not follow later changes.
  SetModificationTime(Desktop(S("a.txt")), kOddTime);
  const auto file = Supports<TPhysicalShellFile>(Child(S("a.txt")));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 1);
  EXPECT_EQ(file->GetUpdateDateTimeGMT(), kShellTime);
  EXPECT_EQ(file->GetUpdateDateTimeLocal(), TruncateToSeconds(true, GMTToLocal(kOddTime)));
  DateTime creation = 0, access = 0, modification = 0;
  file->GetGMTTimes(creation, access, modification);
  EXPECT_EQ(modification, kShellTime);
  // The exact creation and access times are not known here, so the check is that cutting them to
  // whole even seconds again changes nothing.
  for (DateTime time : {creation, access}) EXPECT_EQ(TruncateToSeconds(true, time), time);
  // Items are snapshots: the status is read once.
  WriteFileBytes(Desktop(S("a.txt")), "longer");
  // The file holds six bytes by now, yet the item still tells the one byte it had when its status
  // was read.
  EXPECT_EQ(file->GetSize(), 1);
  // No disk path: the attribute bits are unknown.
  EXPECT_EQ(file->GetFlags(), 0xFFFFFFFFu);
}

TEST_F(ShellFileSystem, ShellFileStreamsWriteInPlaceAndMakeMissingFiles) {
  const auto file = Supports<TPhysicalShellFile>(Child(S("a.txt")));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadToEnd(*file->OpenStream(false)), QByteArray("a"));
  {
    // Reading to the end leaves the position behind "a", so the two bytes written next make "abc".
    // The inner block releases the stream before the file is read back by path.
    const IStreamPtr stream = file->OpenStream(true);
    EXPECT_EQ(ReadToEnd(*stream), QByteArray("a"));  // not emptied
    WriteBytes(*stream, "bc");
  }
  EXPECT_EQ(ReadFileBytes(Desktop(S("a.txt"))), QByteArray("abc"));
  ASSERT_TRUE(QFile::remove(Desktop(S("a.txt"))));
  // For writing, a missing file is made anew under the item's old name; for reading, it is an
  // error, as checked below. The temporary stream is released at the end of the statement, before
  // the content is compared.
  WriteBytes(*file->OpenStream(true), "new");
  EXPECT_EQ(ReadFileBytes(Desktop(S("a.txt"))), QByteArray("new"));
  ASSERT_TRUE(QFile::remove(Desktop(S("a.txt"))));
  EXPECT_THROW(file->OpenStream(false), EOSError);

  ASSERT_TRUE(Supports<TPhysicalShellFile>(Child(S("notes")))->Rename(S("renamed")));
  EXPECT_EQ(ReadFileBytes(Desktop(S("renamed"))), QByteArray("n"));
  // A name that would lead out of the folder is refused with false, not with an exception.
  EXPECT_FALSE(Supports<TPhysicalShellFile>(Child(S("renamed")))->Rename(S("..")));
}

TEST_F(ShellFileSystem, DeletingThroughAnItemLeavesItEmpty) {
  const auto file = Supports<TPhysicalShellFile>(Child(S("a.txt")));
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Delete());
  EXPECT_TRUE(file->IsDeleted());
  // Deletion is the exception to the snapshot rule: the size and times read earlier are dropped
  // for zeros.
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_EQ(file->GetUpdateDateTimeGMT(), 0);
  // Starting from 1 shows that the call really writes zeros and does not leave the variables
  // untouched.
  DateTime creation = 1, access = 1, modification = 1;
  file->GetGMTTimes(creation, access, modification);
  EXPECT_EQ(creation + access + modification, 0);
  EXPECT_THROW(file->OpenStream(false), EOSError);
  EXPECT_EQ(Child(S("a.txt")), nullptr);
  EXPECT_FALSE(QFile::exists(Desktop(S("a.txt"))));
  // A second delete finds nothing, and the item stays deleted.
  EXPECT_FALSE(file->Delete());
  EXPECT_TRUE(file->IsDeleted());
}

TEST_F(ShellFileSystem, StreamsOfShellFilesBypassTheFiltersThatFilesOneFolderDownPass) {
  // The rule covers the desktop path. A stream from the shell file a.txt must ignore it, while
  // docs/filtered.txt, created through the local disk's folder item, must go through the filter.
  UseStreamFilterRules(S("[Filters/List]\nPrivate=1\n[Filters/Paths/Private]\nPath=%1\nTypes=Crypto\n"
                         "[Filters/Types/Crypto]\nType=TBlowfishCryptoFilterStream\nPassword=secret\n")
                           .arg(Places.Desktop()));
  const QByteArray content(100, 'x');
  WriteBytes(*Supports<TPhysicalShellFile>(Child(S("a.txt")))->OpenStream(true), content);
  const auto docs = Supports<ICommonFolderFSItem>(Child(S("docs")));
  WriteBytes(*docs->CreateFile(S("filtered.txt")), content);
  UseStreamFilterRules(QString());
  EXPECT_EQ(ReadFileBytes(Desktop(S("a.txt"))), content);
  // Only shows that the stored bytes differ from what was written; a.txt, written with the same
  // content under the same rule, is stored unchanged.
  EXPECT_NE(ReadFileBytes(Desktop(S("docs/filtered.txt"))), content);
}

TEST_F(ShellFileSystem, ShellFoldersWorkThroughTheirStorage) {
  // Taken by path to get the shell's folder object; Child would give the local disk's item and
  // test other code.
  const auto docs = ShellFolder(Desktop(S("docs")));
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(docs->GetShortName(), S("docs"));
  EXPECT_EQ(docs->GetFullName(), Desktop(S("docs")));
  EXPECT_EQ(docs->GetFlags(), uint32_t(FILE_ATTRIBUTE_DIRECTORY));
  // Its disk folders are the local disk's, its files shell files.
  TUTF8NamedInterfaceList items;
  docs->EnumerateItems(QString(), QString(), false, items, nullptr, true);
  // An ASSERT, because the checks below index the list: 0 is the folder deep and 1 the file
  // in.txt.
  ASSERT_EQ(items.Count(), 2);
  EXPECT_NE(Supports<IWindowsFolderFSItem>(items.GetItem(0)), nullptr);
  EXPECT_NE(Supports<TPhysicalShellFile>(items.GetItem(1)), nullptr);
  EXPECT_EQ(Supports<ICommonFSItem>(items.GetItem(1))->GetFullName(), Desktop(S("docs/in.txt")));
  EXPECT_EQ(Supports<ICommonFileFSItem>(items.GetItem(1))->GetSize(), 2);
  // Its parent is the shell's view of the folder above; right below the desktop, the file system.
  EXPECT_EQ(docs->GetParent()->GetFullName(), Places.Desktop());
  EXPECT_NE(Supports<TPhysicalShellFolder>(docs->GetParent()), nullptr);
  EXPECT_EQ(docs->GetFileSystem(), FileSystem);

  SetModificationTime(Desktop(S("docs")), kOddTime);
  // Fetched anew after the time was set; 3:04:05.678 is reported as 3:04:06, just as for files.
  EXPECT_EQ(ShellFolder(Desktop(S("docs")))->GetUpdateDateTimeGMT(), kShellTime);

  EXPECT_TRUE(docs->CreateFolder(S("deep")));  // there already
  // A file of that name is in the way. An existing folder counts as success, an existing file does
  // not.
  EXPECT_FALSE(docs->CreateFolder(S("in.txt")));
  EXPECT_FALSE(docs->CreateFolder(S("..")));
  EXPECT_TRUE(docs->CreateFolder(S("new")));
  EXPECT_TRUE(QFileInfo(Desktop(S("docs/new"))).isDir());
  WriteBytes(*docs->CreateFile(S("made.txt")), "made");
  EXPECT_EQ(ReadFileBytes(Desktop(S("docs/made.txt"))), QByteArray("made"));
  WriteBytes(*docs->CreateFile(S("in.txt")), "IN");
  EXPECT_EQ(ReadFileBytes(Desktop(S("docs/in.txt"))), QByteArray("IN"));
  // A folder of that name cannot be opened as a file, and ../x would land outside docs. CreateFile
  // reports both by throwing, where CreateFolder returns false.
  EXPECT_THROW(docs->CreateFile(S("deep")), EOSError);
  EXPECT_THROW(docs->CreateFile(S("../x")), EOSError);
  EXPECT_THROW(docs->CreateReplacement(S("in.txt"), kOddTime, nullptr), ENotSupported);

  ASSERT_TRUE(docs->SetChildUpdateDateTimeGMT(S("made.txt"), kOddTime));
  // The milliseconds survive on disk: the even seconds belong to what shell items report, not to
  // what this call stores.
  EXPECT_EQ(QFileInfo(Desktop(S("docs/made.txt"))).lastModified().toUTC(), DateTimeToQDateTimeUTC(kOddTime));
  EXPECT_FALSE(docs->SetChildUpdateDateTimeGMT(S("missing"), kOddTime));
  EXPECT_TRUE(docs->FlushFileSystem());
  // The shell's view and the local disk's folder must agree on the volume for the same path.
  EXPECT_EQ(docs->GetVolumeId(), TWindowsFolder::Create(nullptr, Desktop(S("docs")))->GetVolumeId());
}

TEST_F(ShellFileSystem, AShellFolderIsDeletedOnlyWhenEmpty) {
  const auto docs = ShellFolder(Desktop(S("docs")));
  ASSERT_NE(docs, nullptr);
  // Files that a listing's masks left out must not go with the folder.
  SetLastError(0);
  // docs holds deep and in.txt, so the call fails as a whole: the error tells why, the item is not
  // marked deleted and the content stays.
  EXPECT_FALSE(docs->Delete());
  EXPECT_EQ(GetLastError(), ENOTEMPTY);
  EXPECT_FALSE(docs->IsDeleted());
  EXPECT_EQ(ReadFileBytes(Desktop(S("docs/in.txt"))), QByteArray("in"));

  const auto deep = ShellFolder(Desktop(S("docs/deep")));
  ASSERT_NE(deep, nullptr);
  ASSERT_TRUE(deep->Delete());
  EXPECT_TRUE(deep->IsDeleted());
  EXPECT_EQ(deep->GetUpdateDateTimeGMT(), 0);
  EXPECT_EQ(deep->GetUpdateDateTimeLocal(), 0);
  EXPECT_FALSE(QFileInfo::exists(Desktop(S("docs/deep"))));
  // A fresh lookup by path finds nothing either, so the deletion is not just a mark on the old
  // item.
  EXPECT_EQ(ShellFolder(Desktop(S("docs/deep"))), nullptr);
}

TEST_F(ShellFileSystem, ColumnsOfTheDesktopAndOfContainersWithoutDetails) {
  SetModificationTime(Desktop(S("a.txt")), kOddTime);
  const auto columns = Supports<ICommonFSColumns>(FileSystem);
  ASSERT_EQ(columns->GetColumnCount(), 4);
  const struct {
    QString Title;
    int Size, Align;
  } headers[] = {{S("Name"), 20, 0}, {S("Size"), 10, 1}, {S("Type"), 20, 0}, {S("Modified"), 20, 0}};
  // Valid columns are 0 to 3; the next index gives null instead of an error.
  for (int i = 0; i < 4; ++i) {
    const auto details = columns->GetColumnDetails(i);
    EXPECT_EQ(details->GetTitle(), headers[i].Title);
    EXPECT_EQ(details->GetSize(), headers[i].Size);
    EXPECT_EQ(details->GetAlign(), headers[i].Align);
  }
  EXPECT_EQ(columns->GetColumnDetails(4), nullptr);
  const ICommonFSItemPtr file = Child(S("a.txt"));
  const ICommonFSItemPtr docs = Child(S("docs"));
  const ICommonFSItemPtr computer = Child(kShellComputerToken);
  // The date is shown in local time: 3:04 GMT is expected as 4:04 AM, so the test counts on a zone
  // one hour ahead of GMT in January. Folders have no size, and Computer has neither size nor type
  // text to show, so such cells are empty strings.
  const struct {
    int Column;
    ICommonFSItemPtr Item;
    QString Value;
  } values[] = {{0, file, S("a.txt")},          {1, file, S("1")},           {2, file, S("plain text document")},
                {3, file, S("1/2/23 4:04 AM")}, {0, docs, S("docs")},        {2, docs, S("Folder")},
                {1, docs, QString()},           {0, computer, S("Computer")}, {2, computer, QString()}};
  for (const auto& c : values)
    EXPECT_EQ(columns->GetColumnValue(c.Column, c.Item), c.Value) << c.Column << " " << c.Item->GetShortName().toStdString();
  // By name a.txt comes before docs. By type the order turns round, since "plain text document"
  // sorts after "Folder".
  EXPECT_LT(columns->CompareItems(0, file, docs), 0);
  EXPECT_GT(columns->CompareItems(2, file, docs), 0);
  EXPECT_EQ(columns->CompareItems(0, file, file), 0);

  // Icons by kind, kept in the child once fetched.
  EXPECT_EQ(IconNameOfIndex(columns->GetImageIndex(true, computer)), S("computer"));
  EXPECT_EQ(IconNameOfIndex(columns->GetImageIndex(false, file)), S("text-plain"));
  EXPECT_EQ(IconNameOfIndex(columns->GetImageIndex(false, docs)), S("folder"));
  EXPECT_EQ(Supports<IPhysicalCachedIcon>(file)->GetCachedImageIndex(), columns->GetImageIndex(true, file));

  // Computer tells no columns of its own: one name column, and all its children compare equal.
  const auto computerColumns = Supports<ICommonFSColumns>(computer);
  EXPECT_EQ(computerColumns->GetColumnCount(), 1);
  EXPECT_EQ(computerColumns->GetColumnDetails(0)->GetTitle(), S("Name"));
  EXPECT_EQ(computerColumns->GetColumnDetails(0)->GetSize(), 20);
  EXPECT_EQ(computerColumns->GetColumnDetails(1), nullptr);
  const ICommonFSItemPtr volume = Supports<ICommonContainerFSItem>(computer)->GetChildByShortName(Places.Volume());
  EXPECT_EQ(computerColumns->GetColumnValue(0, volume), Places.Volume());
  // A column out of range gives an empty value, where asking for its details gives null.
  EXPECT_EQ(computerColumns->GetColumnValue(1, volume), QString());
  // The second item is not even a child of Computer: without columns to compare by, the answer is
  // 0 for this pair too.
  EXPECT_EQ(computerColumns->CompareItems(0, volume, file), 0);
  const ICommonFSItemPtr root = Supports<ICommonContainerFSItem>(computer)->GetChildByShortName(S("/"));
  EXPECT_EQ(IconNameOfIndex(computerColumns->GetImageIndex(true, root)), S("drive-harddisk"));
}

}  // namespace
