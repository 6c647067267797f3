/*
 * Drives the shell namespace over the folders and the mount table that TShellTestPlaces sets up.
 * Ids are lists of items that start at the desktop: a file of the desktop is one name, while a
 * place on a disk is the Computer token, a mount point and then the names below it. The tests turn
 * ids into names and back, bind folders and list them, and check attributes, renaming, columns and
 * icons. Calls answer with HRESULT codes, where a negative value is a failure, and give results
 * through their last parameter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "common/LastError.h"
#include "platform/ShellNamespace.h"
#include "tests/platform/ShellTestPlaces.h"

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

TItemIdList Id(const QStringList& items) { return TItemIdList{items}; }

// A failed call is reported as a test failure but does not stop the test; the text then comes from
// the name as the call left it.
QString NameOf(IShellFolder& folder, const TItemIdList& id, uint32_t flags) {
  TStrRet name;
  EXPECT_EQ(folder.GetDisplayNameOf(id, flags, name), S_OK);
  return StrRetToText(name);
}

// Items are relative to the folder listed, so each normally shows as one name; an id of several
// items would show up through its '|'. The order is kept, because the tests compare it too.
QStringList Listing(IShellFolder& folder, uint32_t flags) {
  std::vector<TItemIdList> items;
  EXPECT_EQ(folder.EnumObjects(flags, items), S_OK);
  QStringList names;
  for (const TItemIdList& item : items) names << item.Items.join(QLatin1Char('|'));
  return names;
}

constexpr uint32_t kEverything = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN;

class ShellNamespace : public ::testing::Test {
 protected:
  ShellNamespace() {
    WriteFileBytes(Places.Desktop() + S("/a.txt"), "a");
    WriteFileBytes(Places.Desktop() + S("/.hidden"), "h");
    EXPECT_TRUE(QDir().mkpath(Places.Desktop() + S("/docs/deep")));
    WriteFileBytes(Places.Volume() + S("/v.bin"), "v");
  }
  // Must stay declared before Desktop. Members are initialised in this order, so HOME and the
  // mount table are already switched when the desktop folder is asked for, and they are put back
  // only after that folder is released.
  TShellTestPlaces Places;
  IShellFolderPtr Desktop = SHGetDesktopFolder();
};

TEST_F(ShellNamespace, IdsGiveNamesThatParseBack) {
  // Each id has three names. For docs|deep, the parsing name inside its folder is "deep", the full
  // parsing name is the whole path, and the name shown is "deep" again. The virtual folders parse
  // by their token but show a readable word, and a network share goes by its full path in all
  // three.
  const struct {
    TItemIdList Id;
    QString InFolder, Parsing, Shown;
  } cases[] = {
      {Id({kShellComputerToken}), kShellComputerToken, kShellComputerToken, S("Computer")},
      {Id({kShellNetworkToken}), kShellNetworkToken, kShellNetworkToken, S("Network")},
      {Id({S("a.txt")}), S("a.txt"), Places.Desktop() + S("/a.txt"), S("a.txt")},
      {Id({S("docs"), S("deep")}), S("deep"), Places.Desktop() + S("/docs/deep"), S("deep")},
      {Id({kShellComputerToken, S("/")}), S("/"), S("/"), S("/")},
      {Id({kShellComputerToken, Places.Volume(), S("v.bin")}), S("v.bin"), Places.Volume() + S("/v.bin"), S("v.bin")},
      {Id({kShellNetworkToken, Places.Share()}), Places.Share(), Places.Share(), Places.Share()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Parsing.toStdString());
    EXPECT_EQ(NameOf(*Desktop, c.Id, SHGDN_INFOLDER | SHGDN_FORPARSING), c.InFolder);
    EXPECT_EQ(NameOf(*Desktop, c.Id, SHGDN_FORPARSING), c.Parsing);
    EXPECT_EQ(NameOf(*Desktop, c.Id, SHGDN_INFOLDER), c.Shown);
    // The names are compared and not the ids, since parsing may give another id for the same
    // place: the full path of a.txt comes back as an id below Computer, not as the desktop's
    // a.txt.
    TItemIdList parsed;
    ASSERT_EQ(Desktop->ParseDisplayName(c.Parsing, parsed), S_OK);
    // Disk paths parse to their place below Computer, under the longest mount point.
    EXPECT_EQ(NameOf(*Desktop, parsed, SHGDN_FORPARSING), c.Parsing);
  }
  TItemIdList parsed;
  // Both "/" and the Volume folder contain this path. The longer mount point wins, so the id has
  // three items and none for the folders between "/" and Volume.
  ASSERT_EQ(Desktop->ParseDisplayName(Places.Volume() + S("/v.bin"), parsed), S_OK);
  EXPECT_EQ(parsed, Id({kShellComputerToken, Places.Volume(), S("v.bin")}));
  // No mount point but "/" contains the desktop folder, so its path is split into names below "/".
  // The slash at the end adds no empty item.
  ASSERT_EQ(Desktop->ParseDisplayName(Places.Desktop() + S("/docs/"), parsed), S_OK);
  EXPECT_EQ(parsed.Items.first(), kShellComputerToken);
  EXPECT_EQ(parsed.Items[1], S("/"));
  EXPECT_EQ(parsed.Items.last(), S("docs"));
  // A name on the desktop parses to the desktop's item.
  ASSERT_EQ(Desktop->ParseDisplayName(S("docs/deep"), parsed), S_OK);
  EXPECT_EQ(parsed, Id({S("docs"), S("deep")}));
  // The empty id stands for the desktop itself.
  EXPECT_EQ(NameOf(*Desktop, TItemIdList{}, SHGDN_FORPARSING), Places.Desktop());
  EXPECT_EQ(NameOf(*Desktop, TItemIdList{}, SHGDN_NORMAL), S("Desktop"));
}

TEST_F(ShellNamespace, RefusesNamesThatReachNothingOrLeaveTheirFolder) {
  const QString bad[] = {S(""), S("missing.txt"), S("docs/../a.txt"), S("./a.txt"), Places.Path(S("nothing")),
                         S("::{Other}"), S("a\\b")};
  for (const QString& name : bad) {
    // The id is filled beforehand to show that a failed parse leaves the caller's value alone.
    TItemIdList parsed = Id({S("kept")});
    EXPECT_LT(Desktop->ParseDisplayName(name, parsed), 0) << name.toStdString();
    EXPECT_EQ(parsed, Id({S("kept")}));
  }
  // Items of lists are checked as names too.
  TStrRet name;
  EXPECT_LT(Desktop->GetDisplayNameOf(Id({S("docs"), S("..")}), SHGDN_FORPARSING, name), 0);
  // The mount table does list /proc, but its kind is not offered as a volume, so an id that names
  // it reaches nothing.
  EXPECT_LT(Desktop->GetDisplayNameOf(Id({kShellComputerToken, S("/proc")}), SHGDN_FORPARSING, name), 0);
  uint32_t attributes = SFGAO_FOLDER;
  // a.txt is a file, so no item can lie below it.
  EXPECT_LT(Desktop->GetAttributesOf(Id({S("a.txt"), S("x")}), attributes), 0);
}

TEST_F(ShellNamespace, ListsTheDesktopWithItsVirtualFoldersFirst) {
  // Four entries that test what is listed: the link to a folder, the fifo and the file named like
  // the Computer token must be missing, while the link to a file counts as a file.
  ASSERT_EQ(symlink(Places.Volume().toUtf8().constData(), (Places.Desktop() + S("/link-to-folder")).toUtf8().constData()), 0);
  ASSERT_EQ(symlink("a.txt", (Places.Desktop() + S("/link-to-file")).toUtf8().constData()), 0);
  ASSERT_EQ(mkfifo((Places.Desktop() + S("/fifo")).toUtf8().constData(), 0600), 0);
  WriteFileBytes(Places.Desktop() + S("/::{Computer}"), "shadow");

  EXPECT_EQ(Listing(*Desktop, kEverything),
            QStringList({kShellComputerToken, kShellNetworkToken, S(".hidden"), S("a.txt"), S("docs"), S("link-to-file")}));
  // Without SHCONTF_INCLUDEHIDDEN the dot file goes. The two virtual folders count as folders, so
  // they are missing when only other items are asked for.
  EXPECT_EQ(Listing(*Desktop, SHCONTF_FOLDERS), QStringList({kShellComputerToken, kShellNetworkToken, S("docs")}));
  EXPECT_EQ(Listing(*Desktop, SHCONTF_NONFOLDERS), QStringList({S("a.txt"), S("link-to-file")}));

  IShellFolderPtr computer;
  ASSERT_EQ(Desktop->BindToObject(Id({kShellComputerToken}), computer), S_OK);
  // Share comes before Volume although the mount table names Volume first, and /proc is left out.
  EXPECT_EQ(Listing(*computer, kEverything), QStringList({S("/"), Places.Share(), Places.Volume()}));
  IShellFolderPtr network;
  ASSERT_EQ(Desktop->BindToObject(Id({kShellNetworkToken}), network), S_OK);
  // Only the cifs mount is a network place; the tmpfs one appears under Computer alone.
  EXPECT_EQ(Listing(*network, kEverything), QStringList({Places.Share()}));
  IShellFolderPtr volume;
  ASSERT_EQ(computer->BindToObject(Id({Places.Volume()}), volume), S_OK);
  EXPECT_EQ(Listing(*volume, kEverything), QStringList({S("v.bin")}));
  // Files are no folders.
  IShellFolderPtr none;
  // Binding to a file fails with E_NOINTERFACE and leaves the pointer null.
  EXPECT_EQ(Desktop->BindToObject(Id({S("a.txt")}), none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST(ShellNamespaceMountTable, TheRootIsAVolumeWhateverItsKind) {
  TShellTestPlaces places;
  // Replaces the table of the constructor, so Volume is no longer a mount point and its path has
  // to fall under "/".
  WriteFileBytes(places.MountInfo(), "1 0 0:30 / / rw - overlay overlay rw\n");
  IShellFolderPtr computer;
  ASSERT_EQ(SHGetDesktopFolder()->BindToObject(Id({kShellComputerToken}), computer), S_OK);
  EXPECT_EQ(Listing(*computer, kEverything), QStringList({S("/")}));
  TItemIdList parsed;
  ASSERT_EQ(SHGetDesktopFolder()->ParseDisplayName(places.Volume(), parsed), S_OK);
  // Only the first two items are compared, as the rest depend on where the temporary folder lies.
  EXPECT_EQ(parsed.Items.mid(0, 2), QStringList({kShellComputerToken, S("/")}));
}

TEST(ShellNamespaceWithoutDesktop, ListsOnlyTheVirtualFolders) {
  TShellTestPlaces places(false);
  EXPECT_EQ(Listing(*SHGetDesktopFolder(), kEverything), QStringList({kShellComputerToken, kShellNetworkToken}));
  // With no desktop folder on disk the desktop still answers S_OK, but its parsing name is empty.
  EXPECT_EQ(NameOf(*SHGetDesktopFolder(), TItemIdList{}, SHGDN_FORPARSING), QString());
}

TEST_F(ShellNamespace, AttributesTellTheKinds) {
  // Asking for every bit makes the comparison exact: an attribute too many fails as surely as a
  // missing one.
  constexpr uint32_t all = 0xFFFFFFFF;
  constexpr uint32_t item = SFGAO_CANCOPY | SFGAO_CANLINK | SFGAO_HASPROPSHEET;
  // Split off because a mount point may be copied and linked but not moved, renamed or deleted, as
  // the Volume case expects.
  constexpr uint32_t movable = SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
  constexpr uint32_t folder = SFGAO_FOLDER | SFGAO_STORAGE | SFGAO_HASSUBFOLDER | SFGAO_DROPTARGET;
  const struct {
    TItemIdList Id;
    uint32_t Expected;
  } cases[] = {
      {Id({kShellComputerToken}), SFGAO_HASSUBFOLDER | SFGAO_HASPROPSHEET},
      {Id({S("a.txt")}), item | movable | SFGAO_STREAM},
      {Id({S("docs")}), item | movable | folder},
      {Id({kShellComputerToken, Places.Volume()}), item | folder},
  };
  for (const auto& c : cases) {
    uint32_t attributes = all;
    EXPECT_EQ(Desktop->GetAttributesOf(c.Id, attributes), S_OK);
    EXPECT_EQ(attributes, c.Expected) << c.Id.Items.join(QLatin1Char('|')).toStdString();
  }
  // Only what was asked for is answered.
  uint32_t asked = SFGAO_STREAM | SFGAO_FOLDER;
  EXPECT_EQ(Desktop->GetAttributesOf(Id({S("a.txt")}), asked), S_OK);
  EXPECT_EQ(asked, SFGAO_STREAM);
}

TEST_F(ShellNamespace, RenamesWithoutReplacingAndGivesTheNewId) {
  WriteFileBytes(Places.Desktop() + S("/b.txt"), "b");
  TItemIdList renamed;
  EXPECT_LT(Desktop->SetNameOf(Id({S("a.txt")}), S("b.txt"), SHGDN_FORPARSING, renamed), 0);
  // Read straight after the failed rename, before another call can set a new last error.
  EXPECT_EQ(GetLastError(), EEXIST);
  EXPECT_EQ(ReadFileBytes(Places.Desktop() + S("/b.txt")), QByteArray("b"));
  for (const QString& bad : {S(".."), S("x/y"), S(""), S("::{Network}")})
    EXPECT_EQ(Desktop->SetNameOf(Id({S("a.txt")}), bad, SHGDN_FORPARSING, renamed), E_INVALIDARG);
  // Mount points and virtual folders keep their names.
  EXPECT_EQ(Desktop->SetNameOf(Id({kShellComputerToken}), S("x"), SHGDN_FORPARSING, renamed), E_NOINTERFACE);
  // The code differs from that of the virtual folder above: a mount point is refused with
  // STG_E_FILENOTFOUND.
  EXPECT_EQ(Desktop->SetNameOf(Id({kShellComputerToken, Places.Volume()}), S("x"), SHGDN_FORPARSING, renamed), STG_E_FILENOTFOUND);
  // This also shows that none of the refused calls moved a.txt.
  ASSERT_EQ(Desktop->SetNameOf(Id({S("a.txt")}), S("c.txt"), SHGDN_FORPARSING, renamed), S_OK);
  EXPECT_EQ(renamed, Id({S("c.txt")}));
  EXPECT_EQ(ReadFileBytes(Places.Desktop() + S("/c.txt")), QByteArray("a"));
  EXPECT_FALSE(QFile::exists(Places.Desktop() + S("/a.txt")));
}

TEST_F(ShellNamespace, DiskFoldersAndTheDesktopTellColumns) {
  // Supports gives null when a folder does not offer the interface, which is how the end of this
  // test tells folders without columns.
  const auto details = Supports<IShellFolder2>(Desktop);
  ASSERT_NE(details, nullptr);
  const QString titles[] = {S("Name"), S("Size"), S("Type"), S("Modified")};
  for (unsigned column = 0; column < 4; ++column) {
    SHELLDETAILS header;
    // A null id asks for the heading of the column, an id for that item's value. Columns run from
    // 0 to 3, so 4 is the first one refused.
    ASSERT_EQ(details->GetDetailsOf(nullptr, column, header), S_OK);
    EXPECT_EQ(StrRetToText(header.str), titles[column]);
  }
  SHELLDETAILS past;
  EXPECT_EQ(details->GetDetailsOf(nullptr, 4, past), E_INVALIDARG);
  const TItemIdList file = Id({S("a.txt")});
  SHELLDETAILS value;
  ASSERT_EQ(details->GetDetailsOf(&file, 1, value), S_OK);
  // The fixture wrote the single byte "a", so the size shown is 1.
  EXPECT_EQ(StrRetToText(value.str), S("1"));
  EXPECT_EQ(value.fmt, 1);
  ASSERT_EQ(details->GetDetailsOf(&file, 2, value), S_OK);
  EXPECT_EQ(StrRetToText(value.str), S("plain text document"));
  const TItemIdList computer = Id({kShellComputerToken});
  ASSERT_EQ(details->GetDetailsOf(&computer, 0, value), S_OK);
  EXPECT_EQ(StrRetToText(value.str), S("Computer"));
  // Computer and Network have no columns of their own.
  IShellFolderPtr computerFolder;
  ASSERT_EQ(Desktop->BindToObject(computer, computerFolder), S_OK);
  EXPECT_EQ(Supports<IShellFolder2>(computerFolder), nullptr);
}

TEST_F(ShellNamespace, SpecialFoldersAndIcons) {
  TItemIdList id;
  ASSERT_EQ(SHGetSpecialFolderLocation(CSIDL_DESKTOP, id), S_OK);
  EXPECT_EQ(id, TItemIdList{});
  ASSERT_EQ(SHGetSpecialFolderLocation(CSIDL_DRIVES, id), S_OK);
  EXPECT_EQ(id, Id({kShellComputerToken}));
  // A folder with no place in this namespace is refused, not mapped to some default.
  EXPECT_EQ(SHGetSpecialFolderLocation(CSIDL_APPDATA, id), E_INVALIDARG);
  EXPECT_EQ(IconNameOfIndex(SHGetIconIndex(TItemIdList{}, true)), S("user-desktop"));
  EXPECT_EQ(IconNameOfIndex(SHGetIconIndex(Id({kShellComputerToken}), true)), S("computer"));
  EXPECT_EQ(IconNameOfIndex(SHGetIconIndex(Id({S("docs")}), false)), S("folder"));
  EXPECT_EQ(IconNameOfIndex(SHGetIconIndex(Id({S("a.txt")}), false)), S("text-plain"));
  // An id that reaches nothing gives index 0 instead of an error.
  EXPECT_EQ(SHGetIconIndex(Id({S("missing")}), false), 0);
}

}  // namespace
