/*
 * Runs the connections form over two file systems and checks its tree, its links and the dialogs
 * it opens. Hosts are added before the form is built, since the tests expect the tree to list them
 * from the start. The tree is flattened into a string list, so one comparison covers grouping,
 * order and captions. A callback for a dialog is set up before the click that opens it, because
 * the outcome is checked right after that click.
 */
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "common/forms/UMessageDialogFM.h"
#include "common/forms/Vaultiq/UFTPFolderSetup.h"
#include "common/forms/Vaultiq/USelectFileSystemFM.h"
#include "common/forms/Vaultiq/USetupPlugableFileSystemsFM.h"
#include "tests/common/forms/Vaultiq/RemoteFormsTest.h"

namespace {

// The helpers find widgets by object name, so renaming one in the form makes these lookups fail.
class ConnectionsListTest : public RemoteFormsTest {
 protected:
  // Each group's lines: the header, then "caption | full name" per host, then the footer.
  static QStringList Lines(QTreeWidget& list) {
    QStringList lines;
    for (int group = 0; group < list.topLevelItemCount(); ++group) {
      QTreeWidgetItem* header = list.topLevelItem(group);
      lines << QStringLiteral("[") + header->text(0) + QStringLiteral("]");
      for (int index = 0; index < header->childCount(); ++index) {
        QTreeWidgetItem* line = header->child(index);
        lines << (line->text(1).isEmpty() ? line->text(0) : line->text(0) + QStringLiteral(" | ") + line->text(1));
      }
    }
    return lines;
  }
  static QTreeWidget& List(QWidget& form) { return *Find<QTreeWidget>(form, QStringLiteral("lvConnections")); }
  static QLabel& Link(QWidget& form, const char* name) { return *Find<QLabel>(form, QLatin1String(name)); }
  // Without a point QTest clicks the centre of the widget, which can miss the text of a label
  // wider than its caption; (4, 4) stays near the top left corner.
  static void Click(QLabel& link) { QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(4, 4)); }
  // Selects the host line of that caption.
  static void Select(QWidget& form, const QString& caption) {
    // Hosts are children of the group headers, so the search must be recursive. A missing or
    // duplicate caption fails the assertion, but that leaves only this helper: the calling test
    // runs on with the old selection.
    const auto found = List(form).findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    List(form).setCurrentItem(found.first());
  }
  std::shared_ptr<TFTPFSHost> FTPHost(int port, const QString& title) {
    const auto host = AddFTPHost(FTP, port, {});
    host->SetTitle(title);
    host->Save();
    return host;
  }
  QString FTPGroup() { return QStringLiteral("[") + FTP.GetShortTitle() + QStringLiteral("]"); }
  QString VaultGroup() { return QStringLiteral("[") + Vault->GetShortTitle() + QStringLiteral("]"); }
  QString FTPFooter() { return QStringLiteral("* ") + FTP.GetDescription(); }
  QString VaultFooter() { return QStringLiteral("* ") + Vault->GetDescription(); }
};

TEST_F(ConnectionsListTest, EveryFileSystemWithAFormIsAGroupEvenWithoutHosts) {
  TfmSetupPlugableFileSystems form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Setup remote folders connections"));
  // A group without hosts still gives two lines, its header and its footer, and the FTP group
  // comes first.
  EXPECT_EQ(Lines(List(form)), (QStringList{FTPGroup(), FTPFooter(), VaultGroup(), VaultFooter()}));
  EXPECT_EQ(List(form).headerItem()->text(0), QStringLiteral("Title"));
  EXPECT_EQ(List(form).headerItem()->text(1), QStringLiteral("Description"));
  EXPECT_FALSE(Link(form, "labModifyConnection").isEnabled());
  EXPECT_FALSE(Link(form, "labDeleteConnection").isEnabled());
  EXPECT_EQ(Link(form, "labLogin").text(), QStringLiteral("Login"));
}

TEST_F(ConnectionsListTest, HostsAreSortedByTitleAndOnlyAHostLineEnablesModifyAndDelete) {
  // Both the order of creation and the ports would put "zeta" first, so the expected list can only
  // come from sorting by title.
  FTPHost(2201, QStringLiteral("zeta"));
  FTPHost(2202, QStringLiteral("Alpha"));
  FTPHost(2203, QStringLiteral("beta"));
  TfmSetupPlugableFileSystems form;
  form.show();
  Screenshot(form, QStringLiteral("SetupPlugableFileSystems"));
  EXPECT_EQ(Lines(List(form)), (QStringList{FTPGroup(), QStringLiteral("Alpha | ftp://127.0.0.1:2202"),
                                            QStringLiteral("beta | ftp://127.0.0.1:2203"),
                                            QStringLiteral("zeta | ftp://127.0.0.1:2201"), FTPFooter(), VaultGroup(),
                                            VaultFooter()}));
  Select(form, QStringLiteral("beta"));
  EXPECT_TRUE(Link(form, "labModifyConnection").isEnabled());
  EXPECT_TRUE(Link(form, "labDeleteConnection").isEnabled());
  // A host is selected at this point, so the links have to go back to disabled and not just start
  // that way.
  List(form).setCurrentItem(List(form).topLevelItem(0));  // a group's header is no connection
  EXPECT_FALSE(Link(form, "labModifyConnection").isEnabled());
  EXPECT_FALSE(Link(form, "labDeleteConnection").isEnabled());
}

TEST_F(ConnectionsListTest, ConnectingANewFolderAsksItsTypeThenItsSettings) {
  TfmSetupPlugableFileSystems form;
  WhenShown<TfmSelectFileSystem>([](TfmSelectFileSystem* select) {
    Screenshot(*select, QStringLiteral("SelectFileSystem"));
    // The second callback is set up inside the first, before the radio button is clicked: choosing
    // the type leads straight to the settings form, with no button to confirm it.
    WhenShown<TfmSetupFTPFolder>([](TfmSetupFTPFolder* setup) {
      Find<QLineEdit>(*setup, QStringLiteral("edTitle"))->setText(QStringLiteral("Fresh"));
      QTest::mouseClick(Find<QPushButton>(*setup, QStringLiteral("sbOk")), Qt::LeftButton);
    });
    auto* ftp = Find<QRadioButton>(*select, QStringLiteral("rgFileSystemsItem0"));
    EXPECT_EQ(ftp->text(), RegisteredFTPFileSystem().GetShortTitle());
    ftp->click();
  });
  Click(Link(form, "labConnectNewFolder"));
  // Only the title was typed, so "localhost" and port 21 are what the form itself offers for a new
  // FTP folder.
  EXPECT_EQ(Lines(List(form)),
            (QStringList{FTPGroup(), QStringLiteral("Fresh | ftp://localhost:21"), FTPFooter(), VaultGroup(), VaultFooter()}));
  ASSERT_EQ(HostsOf(FTP).size(), 1u);
}

TEST_F(ConnectionsListTest, ModifyingAConnectionShowsItsHostAndListsTheChange) {
  FTPHost(2204, QStringLiteral("Before"));
  TfmSetupPlugableFileSystems form;
  Select(form, QStringLiteral("Before"));
  WhenShown<TfmSetupFTPFolder>([](TfmSetupFTPFolder* setup) {
    auto* title = Find<QLineEdit>(*setup, QStringLiteral("edTitle"));
    EXPECT_EQ(title->text(), QStringLiteral("Before"));
    title->setText(QStringLiteral("After"));
    QTest::mouseClick(Find<QPushButton>(*setup, QStringLiteral("sbOk")), Qt::LeftButton);
  });
  Click(Link(form, "labModifyConnection"));
  // The port is still 2204 and there is one host line, so the same host was renamed and no second
  // one added.
  EXPECT_EQ(Lines(List(form)),
            (QStringList{FTPGroup(), QStringLiteral("After | ftp://127.0.0.1:2204"), FTPFooter(), VaultGroup(), VaultFooter()}));
}

TEST_F(ConnectionsListTest, DeletingAConnectionAsksFirst) {
  FTPHost(2205, QStringLiteral("Doomed"));
  TfmSetupPlugableFileSystems form;
  // No has to come before Yes: refusing leaves the host in place for the second pass to select
  // again. The count is 1 after No and 0 after Yes.
  for (const int answer : {int(mbNo), int(mbYes)}) {
    Select(form, QStringLiteral("Doomed"));
    WhenShown<TfmMessageDlg>([answer](TfmMessageDlg* ask) {
      EXPECT_EQ(ask->windowTitle(), QStringLiteral("Drop folder connection"));
      QTest::mouseClick(ask->Button(TMsgDlgBtn(answer)), Qt::LeftButton);
    });
    Click(Link(form, "labDeleteConnection"));
    EXPECT_EQ(HostsOf(FTP).size(), answer == int(mbNo) ? 1u : 0u);
  }
  EXPECT_EQ(Lines(List(form)), (QStringList{FTPGroup(), FTPFooter(), VaultGroup(), VaultFooter()}));
  // The port occurs only in this host's address, so it serves as the mark that the host has left
  // the saved settings too, not just the tree.
  EXPECT_FALSE(IniText(FTP).contains(QStringLiteral("2205")));
}

TEST_F(ConnectionsListTest, TheLoginLinkShowsTheLoginEntered) {
  TfmSetupPlugableFileSystems form;
  form.LoginSet(QStringLiteral("anna"));
  EXPECT_EQ(Link(form, "labLogin").text(), QStringLiteral("anna"));
}

}  // namespace
