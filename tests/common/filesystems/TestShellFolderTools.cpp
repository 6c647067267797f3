/*
 * Checks shell items built from parsed names, and the attribute queries beneath them. The fixture
 * fills a desktop folder with a file and a nested folder, parses a name there into an id list and
 * turns that into a TShellFolder, whose kind, names, parent and renaming are compared with what
 * was put on disk. The test of the query functions needs no disk: a stub folder hands back chosen
 * attribute bits, so unusual combinations can be tried as well.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "common/LastError.h"
#include "common/LiteTools.h"
#include "common/filesystems/ShellFolderTools.h"
#include "tests/platform/ShellTestPlaces.h"

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

class ShellFolders : public ::testing::Test {
 protected:
  // Places is a member, so its folders are set up before this body writes into them.
  ShellFolders() {
    WriteFileBytes(Places.Desktop() + S("/a.txt"), "a");
    EXPECT_TRUE(QDir().mkpath(Places.Desktop() + S("/docs/deep")));
  }
  // The item of a name or path parsed on the desktop, made as the file system makes items.
  std::shared_ptr<TShellFolder> Item(const QString& name) {
    TItemIdList id;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method must return an
    // item.
    EXPECT_EQ(OpenDesktopFolder()->ParseDisplayName(name, id), S_OK) << name.toStdString();
    return CreateShellFolderForPIDL(id);
  }
  TShellTestPlaces Places;
};

TEST_F(ShellFolders, CapabilitiesAndKindsFollowTheAttributes) {
  using Caps = TShellFolderCapabilities;
  // The three sets are joined with | in the table below, so a row lists exactly the capabilities
  // expected: one too many fails as well as one missing.
  Caps item, movable, folder;
  for (auto c : {fcCanCopy, fcCanLink, fcHasPropSheet}) item.set(c);
  for (auto c : {fcCanMove, fcCanRename, fcCanDelete}) movable.set(c);
  folder.set(fcDropTarget);
  // The computer item is the row where the questions part: it is a container with sub-folders, yet
  // not a folder in either sense of IsFolder.
  const struct {
    QString Name;
    Caps Capabilities;
    bool Folder, FileSystemFolder, Container, SubFolders;
  } cases[] = {
      {S("a.txt"), item | movable, false, false, false, false},
      {S("docs"), item | movable | folder, true, true, true, true},
      {kShellComputerToken, Caps().set(fcHasPropSheet), false, false, true, true},
      {Places.Volume(), item | folder, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name.toStdString());
    const auto shellFolder = Item(c.Name);
    EXPECT_EQ(shellFolder->Capabilities(), c.Capabilities);
    EXPECT_EQ(shellFolder->IsFolder(), c.Folder);
    EXPECT_EQ(shellFolder->IsFolder(false), c.FileSystemFolder);
    EXPECT_EQ(shellFolder->IsFolder(true), c.Folder);
    EXPECT_EQ(shellFolder->IsContainer(), c.Container);
    EXPECT_EQ(shellFolder->SubFolders(), c.SubFolders);
  }
}

TEST(ShellFolderAttributes, AStreamIsNeitherFolderNorContainer) {
  // A folder that also answers as a stream (an archive the shell opens) and an item that only has
  // sub-folders, as a shell folder of another kind may answer them.
  struct TFolder : TCountedInterfacedObject, IShellFolder {
    uint32_t Attributes = 0;
    HRESULT ParseDisplayName(const QString&, TItemIdList&) override { return E_NOTIMPL; }
    HRESULT EnumObjects(uint32_t, std::vector<TItemIdList>&) override { return E_NOTIMPL; }
    HRESULT BindToObject(const TItemIdList&, IShellFolderPtr&) override { return E_NOTIMPL; }
    HRESULT BindToStorage(const TItemIdList&, QString&) override { return E_NOTIMPL; }
    HRESULT GetAttributesOf(const TItemIdList&, uint32_t& attributes) override {
      // The caller passes in the bits it asks about; what stays is their overlap with the bits set
      // for this row.
      attributes &= Attributes;
      return Attributes ? S_OK : E_FAIL;
    }
    HRESULT GetDisplayNameOf(const TItemIdList&, uint32_t, TStrRet&) override { return E_NOTIMPL; }
    HRESULT SetNameOf(const TItemIdList&, const QString&, uint32_t, TItemIdList&) override { return E_NOTIMPL; }
  } parent;
  const TItemIdList id{{S("x")}};
  // In the first row the stream bit outweighs both the folder and the sub-folder bit. Sub-folders
  // or storage alone make a container but not a folder.
  const struct {
    uint32_t Attributes;
    bool Folder, Container;
  } cases[] = {{SFGAO_FOLDER | SFGAO_STREAM | SFGAO_HASSUBFOLDER, false, false},
               {SFGAO_HASSUBFOLDER, false, true},
               {SFGAO_STORAGE, false, true},
               {SFGAO_FOLDER, true, true},
               {0, false, false}};  // the call fails
  for (const auto& c : cases) {
    parent.Attributes = c.Attributes;
    EXPECT_EQ(QueryIsFolder(parent, id), c.Folder) << c.Attributes;
    EXPECT_EQ(QueryIsContainer(parent, id), c.Container) << c.Attributes;
    // Without storage a folder counts for the file system only when it looks like a drive.
    EXPECT_EQ(QueryIsFileSystemFolder(parent, id, true, false), c.Folder) << c.Attributes;
    // With false as the third argument even the plain SFGAO_FOLDER row is no file system folder.
    EXPECT_FALSE(QueryIsFileSystemFolder(parent, id, false, false)) << c.Attributes;
  }
}

TEST_F(ShellFolders, NamesListsAndParents) {
  const auto deep = Item(Places.Desktop() + S("/docs/deep"));
  EXPECT_EQ(deep->ShortName(), S("deep"));
  EXPECT_EQ(deep->DisplayName(), S("deep"));
  EXPECT_EQ(deep->PathName(), Places.Desktop() + S("/docs/deep"));
  // The relative id holds the last step alone, while the parent's absolute id is this item's
  // absolute id with that step cut off.
  EXPECT_EQ(deep->RelativeID(), TItemIdList{{S("deep")}});
  EXPECT_EQ(deep->Parent()->AbsoluteID(), CopyParentPIDL(deep->AbsoluteID()));
  EXPECT_EQ(deep->Parent()->PathName(), Places.Desktop() + S("/docs"));
  EXPECT_EQ(deep->Level(), 1);  // its parent hangs below the desktop root
  EXPECT_EQ(TShellFolder::DesktopRoot()->Level(), 0);
  EXPECT_EQ(TShellFolder::DesktopRoot()->AbsoluteID(), GetRootLocation());
  EXPECT_EQ(TShellFolder::DesktopRoot()->Parent(), nullptr);
  EXPECT_NE(deep->ShellFolder(), nullptr);
  EXPECT_NE(deep->ShellFolder2(), nullptr);

  const auto onDesktop = Item(S("a.txt"));
  EXPECT_EQ(onDesktop->AbsoluteID(), TItemIdList{{S("a.txt")}});
  EXPECT_EQ(onDesktop->PathName(), Places.Desktop() + S("/a.txt"));
  // A file has no folder interface of its own: it gets the desktop's.
  EXPECT_NE(onDesktop->ShellFolder(), nullptr);

  // Neither a missing parent nor an unknown item raises: the first gives a fixed text, the second
  // an empty one.
  EXPECT_EQ(GetItemDisplayText(nullptr, TItemIdList{}, SHGDN_NORMAL), S("parentfolder = nil"));
  EXPECT_EQ(GetItemDisplayText(OpenDesktopFolder().get(), TItemIdList{{S("missing")}}, SHGDN_NORMAL), QString());
  EXPECT_EQ(IconNameOfIndex(Item(kShellComputerToken)->ImageIndex(true)), S("computer"));
  EXPECT_EQ(IconNameOfIndex(deep->ImageIndex(false)), S("folder"));
}

TEST_F(ShellFolders, RenamesOnlyWhatMayBeRenamed) {
  const auto file = Item(S("a.txt"));
  ASSERT_TRUE(file->Rename(S("b.txt")));
  // The same object carries the new ids after the rename, so a holder need not parse the new name
  // again.
  EXPECT_EQ(file->RelativeID(), TItemIdList{{S("b.txt")}});
  EXPECT_EQ(file->AbsoluteID(), TItemIdList{{S("b.txt")}});
  EXPECT_EQ(file->PathName(), Places.Desktop() + S("/b.txt"));
  EXPECT_TRUE(QFile::exists(Places.Desktop() + S("/b.txt")));

  // A mount point cannot be renamed: nothing is asked of the disk.
  const auto volume = Item(Places.Volume());
  // Cleared first, so that the EPERM read below must come from this rename and not from an earlier
  // call.
  SetLastError(0);
  EXPECT_FALSE(volume->Rename(S("other")));
  EXPECT_EQ(GetLastError(), EPERM);
  EXPECT_TRUE(QDir(Places.Volume()).exists());
  EXPECT_EQ(volume->PathName(), Places.Volume());
}

}  // namespace
