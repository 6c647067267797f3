/*
 * Checks the window in which the user picks a folder on the RAM, FTP or local file system. The
 * tests start from a RAM folder holding a/b/c and a local one holding x/y, add FTP hosts where
 * needed, and drive the browser through SetPath, its links or DoBrowse. Answers to modal windows
 * are arranged before the call that opens them, because that call returns only after the window
 * has closed. DoBrowse reuses one instance across tests, so a test that depends on a fresh tree
 * deletes that instance first.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTest>
#include <QTreeWidget>

#include "common/UInMemoryLog.h"
#include "common/forms/BusyWork.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/Vaultiq/FSBrowseForFolderFM.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"
#include "tests/common/forms/Vaultiq/RemoteFormsTest.h"
#include "tests/common/remote/FtpTestPeers.h"
#include "tests/common/remote/SilentServer.h"

namespace {

class FolderBrowserTest : public RemoteFormsTest {
 protected:
  void SetUp() override {
    RemoteFormsTest::SetUp();
    // The base SetUp has to come first, since it registers the RAM file system this folder is made
    // in.
    Ram = NewRAMTestFolder();
    ASSERT_TRUE(GetFileSystemManager()->GetFileSystemByItem(Ram)->CreateFolderByRelativePath(Ram, QStringLiteral("a/b/c")));
    ASSERT_TRUE(QDir().mkpath(Local.FilePath(QStringLiteral("x/y"))));
  }

  QTreeWidget& Tree(QWidget& form) { return *Find<QTreeWidget>(form, QStringLiteral("FoldersView")); }
  QPushButton& Ok(QWidget& form) { return *Find<QPushButton>(form, QStringLiteral("bbOk")); }
  // The full names of the selected node and of its ancestors, root first.
  static QStringList SelectedChain(QTreeWidget& tree) {
    QStringList chain;
    // The walk goes upwards from the selected node, so names are prepended to end up root first.
    // Without a selection the chain is empty.
    for (QTreeWidgetItem* node = tree.currentItem(); node; node = node->parent()) {
      const ICommonFSItemPtr item = TfmFSBrowseForFolder::ItemOf(node);
      // A node with no item behind it still takes a place, as an empty name, so the chain keeps
      // the depth of the tree.
      chain.prepend(item ? item->GetFullName() : QString());
      // The selected node can be seen only if the nodes above it are open, so a collapsed parent
      // fails the test here. chain.first() is the node just added, the child of that parent.
      if (node->parent()) {
        EXPECT_TRUE(node->parent()->isExpanded()) << chain.first().toStdString();
      }
    }
    return chain;
  }
  // The children's captions of the node showing fullName.
  static QStringList ChildCaptions(QTreeWidget& tree, const QString& fullName) {
    // The result is empty both when no node shows fullName and when that node has no children yet,
    // so an expected list of names also proves that the folder was listed.
    QStringList captions;
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
      if (const ICommonFSItemPtr item = TfmFSBrowseForFolder::ItemOf(*it); item && item->GetFullName() == fullName)
        for (int index = 0; index < (*it)->childCount(); ++index) captions << (*it)->child(index)->text(0);
    return captions;
  }
  QString RamPath(const QString& relative) { return Ram->GetFullName() + QLatin1Char('/') + relative; }
  // Answers the next name query with name.
  static void AnswerName(const QString& name, QString* title = nullptr) {
    // The callback runs after AnswerName has returned. It therefore holds name as a copy, and
    // title must point to a variable that lives until the query has been answered.
    WhenShown<QInputDialog>([name, title](QInputDialog* query) {
      if (title) *title = query->windowTitle();
      query->setTextValue(name);
      query->accept();
    });
  }

  std::shared_ptr<ICommonFolderFSItem> Ram;
  TempFolder Local;
};

TEST_F(FolderBrowserTest, SetPathWalksDownToTheFolderOfEachKindOfFileSystem) {
  TPyFtpPeer peer({});
  ASSERT_TRUE(QDir().mkpath(peer.RootFile(QStringLiteral("docs/2026/march"))));
  const auto host = AddFTPHost(FTP, peer.Port(), PeerLogin());
  const QString ftpRoot = host->GetFullName();

  // The walk on the local disk lists "/", whose links to folders (/bin, /lib) the disk reports as
  // left out: expected here.
  QLoggingCategory::setFilterRules(QStringLiteral("orv.filesystems.local.warning=false"));
  // The reset sits in a destructor because a failed ASSERT returns from the test at once, and the
  // rules would otherwise stay in force for the tests that follow.
  struct TRules {
    ~TRules() { QLoggingCategory::setFilterRules(QString()); }
  } restoreRules;

  TfmFSBrowseForFolder form;
  form.EnsureTree();
  // The fixture emptied both host lists, so the host added above is the only one.
  EXPECT_EQ(form.RemoteHostCount(), 1);
  struct Case {
    const char* name;
    QString path;
    QStringList chain;  // from the root holding it
  } cases[] = {
      {"RAM", RamPath(QStringLiteral("a/b/c")),
       {RamPath(QStringLiteral("a")), RamPath(QStringLiteral("a/b")), RamPath(QStringLiteral("a/b/c"))}},
      {"FTP", ftpRoot + QStringLiteral("/docs/2026/march"),
       {ftpRoot, ftpRoot + QStringLiteral("/docs"), ftpRoot + QStringLiteral("/docs/2026"),
        ftpRoot + QStringLiteral("/docs/2026/march")}},
      {"local disk", Local.FilePath(QStringLiteral("x/y")),
       {Local.FilePath(QStringLiteral("x")), Local.FilePath(QStringLiteral("x/y"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form.SetPath(c.path);
    const QStringList chain = SelectedChain(Tree(form));
    // Only the end of the chain is compared, because the nodes above the listed folders depend on
    // the machine. For x/y the last two names count, whatever leads there. The size is checked
    // first so that the start position given to mid cannot be negative.
    ASSERT_GE(chain.size(), c.chain.size()) << chain.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(chain.mid(chain.size() - c.chain.size()), c.chain) << chain.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(form.Path(), c.path);
    EXPECT_TRUE(Ok(form).isEnabled());
  }
  form.show();
  Screenshot(form, QStringLiteral("FSBrowseForFolder"));
}

TEST_F(FolderBrowserTest, OnlyRealFoldersCanBeChosenUnlessContainersMay) {
  TPyFtpPeer peer({});
  const auto host = AddFTPHost(FTP, peer.Port(), PeerLogin());
  TfmFSBrowseForFolder form;
  struct Case {
    const char* name;
    QString path;
    bool containers;
    QString chosen;
  } cases[] = {
      {"a folder", RamPath(QStringLiteral("a/b")), false, RamPath(QStringLiteral("a/b"))},
      {"a host's root", host->GetFullName(), false, QString()},
      {"a host's root, containers allowed", host->GetFullName(), true, host->GetFullName()},
      {"a path that does not resolve", RamPath(QStringLiteral("a/missing")), false, QString()},
      {"a name of no file system", QStringLiteral("nowhere://at/all"), true, QString()},
  };
  // One form serves the cases in order, so an earlier choice must not linger: the third case
  // selects the host's root, and the unresolvable path after it has to leave Path empty. The
  // second and third cases differ only in whether containers are allowed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form.SetSelectContainers(c.containers);
    form.SetPath(c.path);
    EXPECT_EQ(form.Path(), c.chosen);
    // The OK button follows the choice: it is enabled exactly when Path has something to return.
    EXPECT_EQ(Ok(form).isEnabled(), !c.chosen.isEmpty());
  }
  // The drive list is no folder either.
  form.SetSelectContainers(false);
  QTreeWidget& tree = Tree(form);
  // The home folder is a root as well, but a real folder that may be chosen, so the loop skips it
  // and selects the first other root.
  for (int index = 0; index < tree.topLevelItemCount(); ++index)
    if (TfmFSBrowseForFolder::ItemOf(tree.topLevelItem(index))->GetFullName() != QDir::homePath()) {
      tree.setCurrentItem(tree.topLevelItem(index));
      break;
    }
  EXPECT_EQ(form.Path(), QString());
  EXPECT_FALSE(Ok(form).isEnabled());
}

TEST_F(FolderBrowserTest, AHostWhoseServerFailsShowsNoChildren) {
  // The peer lives only inside the block below. Its port number is kept after it has gone, which
  // gives the host an address where no server is left.
  int deadPort;
  {
    TPyFtpPeer gone({});
    deadPort = gone.Port();
  }
  const auto host = AddFTPHost(FTP, deadPort, {});
  TfmFSBrowseForFolder form;
  // With containers allowed the host's root counts as a choice, so Path can confirm that the root
  // is selected before its children are counted.
  form.SetSelectContainers(true);
  form.SetPath(host->GetFullName());
  ASSERT_EQ(form.Path(), host->GetFullName());
  EXPECT_EQ(Tree(form).currentItem()->childCount(), 0);
}

TEST_F(FolderBrowserTest, AHostIsListedOffTheWindowWithABusyIndicatorThatCancels) {
  // A server that takes the connection and never greets.
  const TSilentServer silent;
  const auto host = AddFTPHost(FTP, silent.Port(), PeerLogin());

  TfmFSBrowseForFolder form;
  form.show();
  form.SetSelectContainers(true);
  const QString root = host->GetFullName();
  const struct {
    QString Path;
    QString Busy;    // how the indicator begins
    QString Chosen;  // what is selected after the cancel
  } cases[] = {
      {root, QStringLiteral("Listing "), root},  // the host's root is known without its server
      {root + QStringLiteral("/docs"), QStringLiteral("Opening ") + root, QString()},
  };
  // In the first case the root gets selected and only the listing of its children waits, so the
  // cancel leaves the root chosen. In the second the folder can be found only by asking the
  // server, so the cancel leaves nothing chosen.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    QString busy;
    WhenModalMatches([&](QWidget* modal) {
      // Returning false passes over a modal window that is not the busy one, so that the answer is
      // kept for the right window.
      if (!qobject_cast<TfmBusy*>(modal)) return false;
      busy = Find<QLabel>(*modal, QStringLiteral("LabelBusy"))->text();
      Screenshot(*modal, QStringLiteral("FSBrowseForFolder-busy"));
      Find<QPushButton>(*modal, QStringLiteral("bbCancel"))->click();
      return true;
    });
    QElapsedTimer waited;
    waited.start();
    form.SetPath(c.Path);
    // The server never answers, so a return within three seconds shows that the cancel ended the
    // wait. If no indicator had appeared, busy would still be empty and the next check would fail.
    EXPECT_LT(waited.elapsed(), 3000);
    EXPECT_TRUE(busy.startsWith(c.Busy)) << busy.toStdString();
    EXPECT_EQ(form.Path(), c.Chosen);
    // The browser must be usable again once the busy window has gone.
    EXPECT_TRUE(form.isEnabled());
  }
}

TEST_F(FolderBrowserTest, LinksCreateRenameAndDeleteFolders) {
  TfmFSBrowseForFolder form;
  form.SetPath(RamPath(QStringLiteral("a")));

  QString title;
  AnswerName(QStringLiteral("made"), &title);
  form.CreateNewFolderLabelClick();
  EXPECT_EQ(title, QStringLiteral("Create subfolder of a"));
  // The new folder appears in the tree without a refresh, next to the one that was there.
  EXPECT_EQ(ChildCaptions(Tree(form), RamPath(QStringLiteral("a"))), (QStringList{QStringLiteral("b"), QStringLiteral("made")}));

  // A name that would reach another folder is refused before the file system sees it.
  form.SetPath(RamPath(QStringLiteral("a/made")));
  AnswerName(QStringLiteral("../escaped"), &title);
  // The name query and the refusal follow each other inside one RenameLabelClick, so both answers
  // have to be in place before the click.
  WhenShown<TfmMessageDlg>([](TfmMessageDlg* refusal) { refusal->Button(mbOK)->click(); });
  form.RenameLabelClick();
  EXPECT_EQ(title, QStringLiteral("Create subfolder of a"));
  EXPECT_EQ(form.Path(), RamPath(QStringLiteral("a/made")));
  // Seen from the parent folder a, "../escaped" would land beside a, directly in the RAM test
  // folder, so that is where the check looks.
  EXPECT_EQ(Ram->GetChildByShortName(QStringLiteral("escaped")), nullptr);

  AnswerName(QStringLiteral("renamed"));
  form.RenameLabelClick();
  // The rename is checked in three places: the node's caption, the path the browser returns and
  // the file system itself.
  EXPECT_EQ(Tree(form).currentItem()->text(0), QStringLiteral("renamed"));
  EXPECT_EQ(form.Path(), RamPath(QStringLiteral("a/renamed")));
  EXPECT_NE(GetFileSystemManager()->GetItemByFullName(RamPath(QStringLiteral("a/renamed"))), nullptr);

  // No comes first and must leave the folder alone, since the second round expects the same
  // question about the same folder before Yes deletes it.
  for (const int answer : {int(mbNo), int(mbYes)}) {
    WhenShown<TfmMessageDlg>([answer](TfmMessageDlg* ask) {
      EXPECT_EQ(ask->windowTitle(), QStringLiteral("renamed deletion confirmation"));
      ask->Button(TMsgDlgBtn(answer))->click();
    });
    form.DeleteFolderLabelClick();
  }
  // After the deletion the selection moves to the parent instead of being lost.
  EXPECT_EQ(form.Path(), RamPath(QStringLiteral("a")));
  EXPECT_EQ(ChildCaptions(Tree(form), RamPath(QStringLiteral("a"))), QStringList{QStringLiteral("b")});
  EXPECT_EQ(GetFileSystemManager()->GetItemByFullName(RamPath(QStringLiteral("a/renamed"))), nullptr);
}

TEST_F(FolderBrowserTest, RefreshShowsFoldersMadeElsewhere) {
  TfmFSBrowseForFolder form;
  form.SetPath(RamPath(QStringLiteral("a")));
  ASSERT_TRUE(Supports<ICommonFolderFSItem>(GetFileSystemManager()->GetItemByFullName(RamPath(QStringLiteral("a"))))
                  ->CreateFolder(QStringLiteral("later")));
  // The folder was created past the browser, and the tree does not notice by itself. This check
  // makes sure that the later one can pass only because of the refresh.
  EXPECT_EQ(ChildCaptions(Tree(form), RamPath(QStringLiteral("a"))), QStringList{QStringLiteral("b")});
  form.RefreshLabelClick();
  EXPECT_EQ(ChildCaptions(Tree(form), RamPath(QStringLiteral("a"))), (QStringList{QStringLiteral("b"), QStringLiteral("later")}));
}

// A user who has not logged in: each request for the login is counted and cancelled.
class TNoLogin final : public TCountedInterfacedObject, public IAuthenticationContextManager {
 public:
  // Only this method counts. GetKnownCredentials hands out the same empty login without raising
  // Asked, so merely looking up a known login is not taken for a request.
  void GetCredentials(QString& login, QString& password) override {
    ++Asked;
    GetKnownCredentials(login, password);
  }
  void GetKnownCredentials(QString& login, QString& password) override {
    login.clear();
    password.clear();
  }
  int Asked = 0;
};

TEST_F(FolderBrowserTest, TheLoginIsAskedOnlyForAHostThatLogsInWithIt) {
  TPyFtpPeer peer({});
  ASSERT_TRUE(QDir().mkpath(peer.RootFile(QStringLiteral("docs"))));
  const auto own = AddFTPHost(FTP, peer.Port(), PeerLogin());
  // The test keeps its own pointer to read the count; the fixture's TearDown takes the context out
  // of the manager again.
  const auto context = std::make_shared<TNoLogin>();
  GetFileSystemManager()->SetAuthenticationContextManager(context);
  // The shared browser goes, so that DoBrowse builds its tree while the counting context is in
  // place.
  delete TfmFSBrowseForFolder::Instance();

  // Opening the browser at a folder of its own and opening a host with a login of its own ask
  // nothing.
  WhenShown<TfmFSBrowseForFolder>([&](TfmFSBrowseForFolder* browser) {
    // The start path is selected only after the window has appeared, so the callback waits for the
    // OK button before it looks at the count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ok(*browser).isEnabled(); }));
    EXPECT_EQ(context->Asked, 0);
    browser->SetPath(own->GetFullName() + QStringLiteral("/docs"));
    EXPECT_EQ(browser->Path(), own->GetFullName() + QStringLiteral("/docs"));
    Find<QPushButton>(*browser, QStringLiteral("bbCancel"))->click();
  });
  QString path = RamPath(QStringLiteral("a/b"));
  EXPECT_FALSE(TfmFSBrowseForFolder::DoBrowse(nullptr, QStringLiteral("Left folder"), path, false));
  // Checked again after the browser has closed, so that a request made while leaving it would show
  // as well.
  EXPECT_EQ(context->Asked, 0);

  // A host that logs in with the user's login asks for it when it is opened.
  TFTPHostOptions contextLogin;
  // This host uses the same server and port as the first; only the source of its login differs, so
  // a request can be put down to that.
  contextLogin.ContextBasedAuthentication = true;
  const auto shared = AddFTPHost(FTP, peer.Port(), contextLogin);
  TfmFSBrowseForFolder form;
  // The path goes below the root because a host's root can be selected without contacting its
  // server, while docs makes the browser log in.
  form.SetPath(shared->GetFullName() + QStringLiteral("/docs"));
  // At least one request is required; how often the login is tried again is left open.
  EXPECT_GE(context->Asked, 1);
}

TEST_F(FolderBrowserTest, DoBrowseSelectsTheStartPathAndAnswersTheChoice) {
  TPyFtpPeer peer({});
  AddFTPHost(FTP, peer.Port(), PeerLogin());
  // The browser keeps its tree for the whole run: the one of an earlier test knows other folders.
  delete TfmFSBrowseForFolder::Instance();

  const auto choose = [this](bool ok) {
    // The callback outlives the call to choose, so ok is captured by value.
    WhenShown<TfmFSBrowseForFolder>([this, ok](TfmFSBrowseForFolder* browser) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return Ok(*browser).isEnabled(); }));
      Screenshot(*browser, QStringLiteral("FSBrowseForFolder-DoBrowse"));
      (ok ? Ok(*browser) : *Find<QPushButton>(*browser, QStringLiteral("bbCancel"))).click();
    });
  };
  QString path = RamPath(QStringLiteral("a/b"));
  choose(true);
  EXPECT_TRUE(TfmFSBrowseForFolder::DoBrowse(nullptr, QStringLiteral("Left folder"), path, false));
  // path goes in as the start folder and comes out as the choice; here OK is pressed on the start
  // folder, so both are the same.
  EXPECT_EQ(path, RamPath(QStringLiteral("a/b")));
  EXPECT_EQ(TfmFSBrowseForFolder::Instance()->windowTitle(), QStringLiteral("Left folder"));

  // The second use keeps the tree as it was left and selects the new start path.
  QTreeWidget& tree = Tree(*TfmFSBrowseForFolder::Instance());
  // The address of the first root serves as a mark: a rebuilt tree would have new nodes, so
  // finding the same pointer after the second use shows that the tree was kept.
  QTreeWidgetItem* firstRoot = tree.topLevelItem(0);
  path = RamPath(QStringLiteral("a/b/c"));
  choose(false);
  EXPECT_FALSE(TfmFSBrowseForFolder::DoBrowse(nullptr, QStringLiteral("Right folder"), path, false));
  // A cancel leaves the caller's path as it was passed in.
  EXPECT_EQ(path, RamPath(QStringLiteral("a/b/c")));
  EXPECT_EQ(tree.topLevelItem(0), firstRoot);
  EXPECT_EQ(TfmFSBrowseForFolder::Instance()->Path(), RamPath(QStringLiteral("a/b/c")));
}

TEST_F(FolderBrowserTest, DoBrowseShowsTheHostsRegisteredWhenItOpens) {
  TPyFtpPeer peer({});
  ASSERT_TRUE(QDir().mkpath(peer.RootFile(QStringLiteral("docs"))));
  delete TfmFSBrowseForFolder::Instance();
  // Browses from path, containers allowed, and answers the roots shown and the path selected.
  const auto browse = [this](QString path) {
    QStringList roots;
    QString selected;
    // The start path is selected once the browser shows (a host's listing waits with events
    // pumped, so the answer waits for it without a loop of its own).
    WhenModalMatches([&](QWidget* modal) {
      auto* browser = qobject_cast<TfmFSBrowseForFolder*>(modal);
      // The answer is held back until a path is selected. A busy window on top, or a browser whose
      // walk is still running, is passed over and looked at again later.
      if (!browser || browser->Path().isEmpty()) return false;
      // Path and roots are copied before reject, while the browser still shows them.
      selected = browser->Path();
      QTreeWidget& tree = Tree(*browser);
      for (int index = 0; index < tree.topLevelItemCount(); ++index)
        roots << TfmFSBrowseForFolder::ItemOf(tree.topLevelItem(index))->GetFullName();
      browser->reject();
      return true;
    });
    // path is the lambda's own copy, so whatever DoBrowse leaves in it does not reach the caller's
    // variable.
    TfmFSBrowseForFolder::DoBrowse(nullptr, QStringLiteral("Browse"), path, true);
    return std::pair{roots, selected};
  };

  const QString ramFolder = RamPath(QStringLiteral("a"));
  const QStringList before = browse(ramFolder).first;
  // A host set up while the program runs, into the list its setup form saves into.
  const QString hostRoot = AddFTPHost(FTP, peer.Port(), PeerLogin())->GetFullName();
  // The root must be missing at first; otherwise finding it below would not prove that DoBrowse
  // picked up a new host. The instance is not deleted in between, so the kept tree has to gain the
  // host.
  ASSERT_FALSE(before.contains(hostRoot));

  const auto [withHost, selected] = browse(hostRoot + QStringLiteral("/docs"));
  EXPECT_TRUE(withHost.contains(hostRoot)) << withHost.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(selected, hostRoot + QStringLiteral("/docs"));
  EXPECT_EQ(TfmFSBrowseForFolder::Instance()->RemoteHostCount(), 1);

  // A host removed meanwhile goes, and the walk still finds folders elsewhere.
  for (const auto& host : HostsOf(FTP)) host->Delete();
  const auto [withoutHost, selectedAfter] = browse(ramFolder);
  // The whole list is compared, order included, so a leftover host or a root moved by the update
  // would show.
  EXPECT_EQ(withoutHost, before);
  EXPECT_EQ(selectedAfter, ramFolder);
  EXPECT_EQ(TfmFSBrowseForFolder::Instance()->RemoteHostCount(), 0);
}

// The lines step writes into the program's trace, without their times.
QStringList TraceOf(const std::function<void()>& step) {
  // The log keeps the lines of earlier steps, so each call writes a marker with a number of its
  // own and takes only what follows it.
  static int steps = 0;
  const QString marker = QStringLiteral("-- test step %1").arg(++steps);
  GetInMemoryLog()->Write(marker);
  step();
  QStringList lines;
  CopyInMemoryLog(lines);
  QStringList written;
  bool after = false;
  for (const QString& line : lines) {
    // Everything up to the first ": " is the time and is cut off; a further ": " inside the
    // message stays.
    const QString message = line.mid(line.indexOf(QStringLiteral(": ")) + 2);
    // The line is added before it is compared with the marker, so the marker itself stays out of
    // the result.
    if (after) written << message;
    after = after || message == marker;
  }
  return written;
}

TEST_F(FolderBrowserTest, EveryStepLeavesALineInTheTrace) {
  // Declared ahead of the lambdas because they all capture it by reference: the first step creates
  // the window and a later one destroys it, with the steps between sharing it.
  std::unique_ptr<TfmFSBrowseForFolder> form;
  const auto node = [&](const QString& fullName) {
    for (QTreeWidgetItemIterator it(&Tree(*form)); *it; ++it)
      if (const ICommonFSItemPtr item = TfmFSBrowseForFolder::ItemOf(*it); item && item->GetFullName() == fullName) return *it;
    ADD_FAILURE() << "no node " << fullName.toStdString();
    // The cast gives both return statements the same type, which the lambda's deduced return type
    // requires.
    return static_cast<QTreeWidgetItem*>(nullptr);
  };
  const auto click = [&](const QString& fullName) {
    QTreeWidget& tree = Tree(*form);
    // Item rectangles are in viewport coordinates and the viewport receives the mouse events, so
    // the click goes there and not to the tree. The window must be on screen by then, which is why
    // the showing step precedes the clicks.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(node(fullName)).center());
  };
  struct TCase {
    const char* Name;
    std::function<void()> Step;
    QStringList Lines;  // in this order, among others
  };
  // The order of the cases matters. The steps run in the loop below, on one window, and build on
  // each other: the tree must be built before a path is selected, and folder a must be listed
  // before a/b can be clicked.
  const std::vector<TCase> cases{
      {"creating", [&] { form = std::make_unique<TfmFSBrowseForFolder>(); }, {"Create"}},
      {"building the tree",
       [&] { form->EnsureTree(); },
       {"EnsureTree method", "BuildTree action", "ShowProgress method", "FillFromCSIDL action",
        "FillWithCustomRemoteFileSystems action", "HideProgress action", "AssignSmallImageList action"}},
      {"showing", [&] {
         form->show();
         ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
         // A real change of size is needed to get a resize event after the window has been
         // exposed; processEvents then delivers it before the trace is read.
         form->resize(form->size() + QSize(20, 20));
         QApplication::processEvents();
       },
       {"FormShow action", "FormResize action"}},
      {"selecting a path",
       [&] { form->SetPath(RamPath(QStringLiteral("a"))); },
       {"SetPath " + RamPath(QStringLiteral("a")), "AppendFolders action", "CheckOk action", "GetPath method"}},
      {"clicking a folder not listed yet",
       [&] { click(RamPath(QStringLiteral("a/b"))); },
       {"FoldersViewClick action", "ExpandNodeLittly action", "AppendFolders action", "CheckOk action"}},
      {"typing on a folder", [&] { QTest::keyClick(&Tree(*form), Qt::Key_Space); }, {"FoldersViewKeyPress action", "ExpandNodeLittly action"}},
      {"opening a folder",
       [&] {
         QTreeWidgetItem* b = node(RamPath(QStringLiteral("a/b")));
         // The tree reports an expansion only when the state changes, and the earlier steps may
         // have left the node open, so it is closed first.
         b->setExpanded(false);
         b->setExpanded(true);
       },
       {"FoldersViewExpanded action", "CheckOk action"}},
      {"the links without a selection",
       [&] {
         // With nothing selected the links must still write their lines. No answers are arranged,
         // so none of them may stop at a question.
         Tree(*form).setCurrentItem(nullptr);
         form->CreateNewFolderLabelClick();
         form->RenameLabelClick();
         form->DeleteFolderLabelClick();
         form->ExploreLabelClick();
         form->RefreshLabelClick();
       },
       {"CreateNewFolderLabelClick action", "RenameLabelClick action", "DeleteFolderLabelClick action",
        "ExploreLabelClick action", "RefreshLabelClick action"}},
      {"OK and Cancel",
       [&] {
         // The step before cleared the selection, which leaves OK disabled, and click does nothing
         // on a disabled button. A path is therefore selected again first.
         form->SetPath(RamPath(QStringLiteral("a")));
         Ok(*form).click();
         Find<QPushButton>(*form, QStringLiteral("bbCancel"))->click();
       },
       {"ModalResultOk Click action", "ModalResultCancel Click action"}},
      {"destroying", [&] { form.reset(); }, {"Destroy action", "Destroy normal exit"}},
      {"browsing",
       [&] {
         // The window made by the first step is destroyed by now; this case goes through the
         // shared instance that DoBrowse shows.
         WhenShown<TfmFSBrowseForFolder>([](TfmFSBrowseForFolder* browser) { browser->reject(); });
         QString path;
         TfmFSBrowseForFolder::DoBrowse(nullptr, QStringLiteral("Browse"), path, false);
       },
       {"DoBrowse with window action", "FormShow action"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QStringList written = TraceOf(c.Step);
    qsizetype at = 0;
    for (const QString& line : c.Lines) {
      // Each search starts at the previous hit, so the expected lines must appear in order while
      // others may lie between them. A missing line gives -1, and the ASSERT stops the test before
      // that could serve as the next start position.
      at = written.indexOf(QStringLiteral("TfmFSBrowseForFolder.") + line, at);
      ASSERT_GE(at, 0) << line.toStdString() << " not in order in: " << written.join(QStringLiteral(" | ")).toStdString();
    }
  }
}

}  // namespace

TEST_F(FolderBrowserTest, StartsAtTheHomeFolderAndShowsTheChoicesFullPath) {
  // A home of the test's own, so that the walk there is short.
  const QByteArray home = qgetenv("HOME");
  // QDir::homePath follows HOME on Unix, so the walk to the home folder leads into the test's
  // temporary folder.
  qputenv("HOME", Local.Path().toUtf8());
  // HOME belongs to the whole process, so the saved value is put back by a destructor, which also
  // runs when the test ends early.
  struct TRestore {
    QByteArray Home;
    ~TRestore() { qputenv("HOME", Home); }
  } restore{home};
  delete TfmFSBrowseForFolder::Instance();
  const auto browse = [this](QString path) {
    QString selected, shown, firstRoot;
    WhenShown<TfmFSBrowseForFolder>([&](TfmFSBrowseForFolder* browser) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !browser->Path().isEmpty(); }));
      selected = browser->Path();
      // The label's text may contain zero-width spaces (U+200B), which cannot be seen but would
      // make it differ from the plain path.
      shown = Find<QLabel>(*browser, QStringLiteral("labPath"))->text().remove(QChar(0x200B));
      firstRoot = Tree(*browser).topLevelItem(0)->text(0);
      Screenshot(*browser, QStringLiteral("FSBrowseForFolder-home"));
      browser->reject();
    });
    TfmFSBrowseForFolder::DoBrowse(nullptr, QStringLiteral("Please, select primary folder for right panel"), path, false);
    return std::tuple{selected, shown, firstRoot};
  };
  // The left panel's choice elsewhere does not decide where the right panel's browsing starts.
  const auto [left, leftShown, leftRoot] = browse(RamPath(QStringLiteral("a/b")));
  EXPECT_EQ(leftShown, RamPath(QStringLiteral("a/b")));
  // The same browser still has a/b selected from the call above. Without a start path it must go
  // to the home folder instead of staying there.
  const auto [right, rightShown, root] = browse(QString());
  EXPECT_EQ(right, QDir::homePath());
  EXPECT_EQ(rightShown, QDir::homePath());
  EXPECT_EQ(root, QStringLiteral("Home folder"));
  // The whole caption fits the title bar.
  EXPECT_GT(TfmFSBrowseForFolder::Instance()->width(),
            TfmFSBrowseForFolder::Instance()->fontMetrics().horizontalAdvance(
                QStringLiteral("Please, select primary folder for right panel")));
  // This instance's tree was built around the temporary home, which is about to disappear, so no
  // later test may find it. It goes before HOME is restored.
  delete TfmFSBrowseForFolder::Instance();
}
