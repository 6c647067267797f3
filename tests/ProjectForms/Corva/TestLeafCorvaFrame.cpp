// The side frames over a real comparison of two folders on the RAM file system: what each side
// lists, the colours on screen, actions set on the selection, hints, and comparing a pair in an
// outside tool (a fake one on PATH).
#include "tests/support/GuiTest.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

#include "Core/UCompareState.h"
#include "Core/UProjectManager.h"
#include "ProjectForms/Corva/ULeafCorvaFrame.h"
#include "ProjectForms/Corva/URunProgressFM.h"
#include "common/DateTimes.h"
#include "common/LangTools.h"
#include "common/WinTools.h"
#include "tests/Core/CoreTestSupport.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

constexpr DateTime kOld = 45000.25;
constexpr DateTime kNew = 45001.25;

// The folder's child of that short name as a folder, made when missing.
std::shared_ptr<ICommonFolderFSItem> Folder(ICommonFolderFSItem& parent, const QString& name) {
  if (!parent.GetChildByShortName(name)) {
    EXPECT_TRUE(parent.CreateFolder(name));
  }
  return Supports<ICommonFolderFSItem>(parent.GetChildByShortName(name));
}

void File(ICommonFolderFSItem& folder, const QString& name, const QByteArray& content, DateTime timeGMT) {
  WriteBytes(*folder.CreateFile(name), content);
  ASSERT_TRUE(folder.SetChildUpdateDateTimeGMT(name, timeGMT));
}

QByteArray Content(ICommonFSItem& file) { return ReadToEnd(*dynamic_cast<ICommonFileFSItem&>(file).OpenStream(false)); }

QStringList Rows(const QAbstractItemModel& model, const QModelIndex& parent = {}, int column = 0) {
  QStringList rows;
  for (int row = 0; row < model.rowCount(parent); ++row) rows << model.index(row, column, parent).data().toString();
  return rows;
}

QModelIndex Child(const QAbstractItemModel& model, const QModelIndex& parent, const QString& caption) {
  for (int row = 0; row < model.rowCount(parent); ++row)
    if (model.index(row, 0, parent).data().toString() == caption) return model.index(row, 0, parent);
  ADD_FAILURE() << "no row " << caption.toStdString();
  return {};
}

QColor Pixel(QTreeView& view, int x, int y) { return view.viewport()->grab().toImage().pixelColor(x, y); }

}  // namespace

// Left and right of a project on RAM:
//   docs/a.txt (left newer), docs/same.txt (equal), only-left.txt, gone/ (both; g.txt on the right
//   only; the empty left one is deleted after the comparison), right-only/r.txt, many/f000 ... f099
//   (left newer).
class SideFrames : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    const auto root = NewRAMTestFolder();
    const auto left = Folder(*root, QStringLiteral("L")), right = Folder(*root, QStringLiteral("R"));
    for (const auto& side : {left, right}) {
      const bool isLeft = side == left;
      const auto docs = Folder(*side, QStringLiteral("docs"));
      File(*docs, QStringLiteral("a.txt"), isLeft ? "left a" : "right a", isLeft ? kNew : kOld);
      File(*docs, QStringLiteral("same.txt"), "same", kOld);
      Folder(*side, QStringLiteral("gone"));
      const auto many = Folder(*side, QStringLiteral("many"));
      for (int i = 0; i < 100; ++i) File(*many, QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')), "x", isLeft ? kNew : kOld);
    }
    File(*left, QStringLiteral("only-left.txt"), "only", kOld);
    File(*Folder(*right, QStringLiteral("right-only")), QStringLiteral("r.txt"), "r", kOld);
    File(*Folder(*right, QStringLiteral("gone")), QStringLiteral("g.txt"), "g", kOld);

    FManager = std::make_unique<TCorvaProjectManager>();
    FProject = FManager->NewProject();
    IORVProjectSettings& settings = FProject->GetSettings();
    settings.GetProjectOptions().SetProjectName(QStringLiteral("RAM"));
    settings.GetProjectOptions().SetEnableTrackingOptions(false);
    settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
    settings.GetLeftPanel().SetPrimaryFolder(left->GetFullName());
    settings.GetRightPanel().SetPrimaryFolder(right->GetFullName());
    settings.GetLeftPanel().SetEnableBackup(false);
    settings.GetRightPanel().SetEnableBackup(false);
    FProject->ScanFolders(nullptr);
    ASSERT_TRUE(FProject->GetScanComplete());

    FWindowHolder = std::make_unique<QWidget>();
    FLeft = new TFrLeafCorva(&Window());
    FRight = new TFrLeafCorva(&Window());
    auto* layout = new QHBoxLayout(&Window());
    layout->addWidget(FLeft);
    layout->addWidget(FRight);
    FLeft->FillFolders(Root(), true, nullptr);
    FRight->FillFolders(Root(), false, nullptr);
    for (auto [from, to] : {std::pair{FLeft, FRight}, std::pair{FRight, FLeft}}) {
      from->SetOnChangeTreeNode([to](IORVCompareState* state) { to->SelectTreeNode(state); });
      from->SetOnChangeListItem([to](IORVCompareState* state) { to->SelectListItem(state); });
      from->SetOnRefreshListViewActions([this, to] {
        ++FWholeListRefreshes;
        to->OnRefreshListViewActionsHandler();
      });
      from->SetOnRefreshListItemAction([this, to](IORVCompareState* state) {
        ++FItemRefreshes;
        to->OnRefreshListItemActionHandler(state);
      });
      from->SetOnRefreshTreeViewActions([to] { to->OnRefreshTreeViewActionsHandler(); });
    }
    Window().resize(1200, 500);
    Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
  }

  void TearDown() override {
    FWindowHolder.reset();
    GuiTest::TearDown();
  }

  QWidget& Window() { return *FWindowHolder; }
  IORVCompareState* Root() { return FProject->GetRootState(); }
  static QAbstractItemModel& Tree(TFrLeafCorva& frame) { return *frame.Folders().model(); }
  static QAbstractItemModel& List(TFrLeafCorva& frame) { return *frame.Files().model(); }
  static QModelIndex TopNode(TFrLeafCorva& frame) { return Tree(frame).index(0, 0); }

  // Clicks the folder of that caption below the top node, as a user does.
  static void ClickFolder(TFrLeafCorva& frame, const QString& caption) {
    const QModelIndex index = caption.isEmpty() ? TopNode(frame) : Child(Tree(frame), TopNode(frame), caption);
    frame.Folders().expand(TopNode(frame));
    QTest::mouseClick(frame.Folders().viewport(), Qt::LeftButton, {}, frame.Folders().visualRect(index).center());
  }

  // Selects rows first to last - 1 of the list and enters the list.
  static void SelectListRows(TFrLeafCorva& frame, int first, int last) {
    QTreeView& list = frame.Files();
    list.setFocus();
    QFocusEvent entered(QEvent::FocusIn);
    QApplication::sendEvent(&list, &entered);
    list.selectionModel()->clearSelection();
    for (int row = first; row < last; ++row)
      list.selectionModel()->select(list.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  std::unique_ptr<QWidget> FWindowHolder;
  TUserAppDataFolder FAppData;
  std::unique_ptr<TCorvaProjectManager> FManager;
  IORVProject* FProject = nullptr;
  TFrLeafCorva* FLeft;
  TFrLeafCorva* FRight;
  int FWholeListRefreshes = 0;
  int FItemRefreshes = 0;
};

TEST_F(SideFrames, EachSideShowsItsOwnFoldersAndFiles) {
  EXPECT_EQ(Rows(Tree(*FLeft)), QStringList{QStringLiteral("L")});
  EXPECT_EQ(Rows(Tree(*FLeft), TopNode(*FLeft)), QStringList({"docs", "gone", "many"}));
  // A folder that only the right side has has no node on the left.
  EXPECT_EQ(Rows(Tree(*FRight), TopNode(*FRight)), QStringList({"docs", "gone", "many", "right-only"}));
  EXPECT_EQ(List(*FLeft).headerData(0, Qt::Horizontal).toString(), QStringLiteral("File name"));
  EXPECT_EQ(List(*FLeft).headerData(3, Qt::Horizontal).toString(), QStringLiteral("Action"));

  ClickFolder(*FLeft, QString());
  EXPECT_EQ(Rows(List(*FLeft)), QStringList{QStringLiteral("only-left.txt")});
  EXPECT_EQ(List(*FLeft).index(0, 1).data().toString(), QStringLiteral("4"));
  // The other side follows to the same folder, where the file is missing.
  EXPECT_EQ(StateOfIndex(FRight->Folders().currentIndex()), Root());
  EXPECT_TRUE(Rows(List(*FRight)).isEmpty());

  // A pair that compares equal has no node, so the list shows only the file with work.
  ClickFolder(*FLeft, QStringLiteral("docs"));
  EXPECT_EQ(Rows(List(*FLeft)), QStringList{QStringLiteral("a.txt")});
  EXPECT_EQ(List(*FLeft).index(0, 3).data().toString(), GetStateActionCaption(*StateOfIndex(List(*FLeft).index(0, 0))));
  EXPECT_EQ(Rows(List(*FRight)), QStringList{QStringLiteral("a.txt")});

  // A folder gone from its side after the comparison says so.
  IORVCompareState* gone = StateOfIndex(Child(Tree(*FLeft), TopNode(*FLeft), QStringLiteral("gone")));
  ASSERT_TRUE(gone->GetLeftItem()->Delete());
  FLeft->FillFolders(Root(), true, nullptr);
  EXPECT_EQ(Rows(Tree(*FLeft), TopNode(*FLeft)), QStringList({"docs", "gone (Deleted)", "many"}));
}

TEST_F(SideFrames, BuildingASideReportsEveryFolderAndFileOfThatSide) {
  QStringList reported;
  FRight->FillFolders(Root(), false, [&](const std::shared_ptr<ICommonFSElement>& item) { reported << item->GetShortName(); });
  // The nodes with work: the root, docs and a.txt, gone and g.txt, many and its 100 files, right-only
  // and r.txt.
  EXPECT_EQ(reported.size(), 108);
  EXPECT_EQ(reported.first(), QStringLiteral("R"));
  EXPECT_TRUE(reported.contains(QStringLiteral("r.txt")));
  EXPECT_FALSE(reported.contains(QStringLiteral("only-left.txt")));
}

TEST_F(SideFrames, RowsAreColouredByActionSideAndSelection) {
  ClickFolder(*FLeft, QStringLiteral("many"));
  QTreeView& leftList = FLeft->Files();
  QTreeView& rightList = FRight->Files();
  const struct {
    TCopyAction Action;
    QColor Left, Right;
  } cases[] = {
      {caLeaveIntact, Qt::white, Qt::white},
      {caLeftToRight, QColor(46, 211, 44), QColor(27, 221, 158)},
      {caRightToLeft, QColor(27, 221, 158), QColor(46, 211, 44)},
      {caAskMe, QColor(253, 218, 0), QColor(253, 218, 0)},
      {caDeleteLeft, QColor(253, 0, 0), QColor(254, 200, 195)},
      {caDeleteRight, QColor(254, 200, 195), QColor(253, 0, 0)},
  };
  // Rows 1 to 6; row 0 keeps the focus, rows 7 and 8 are selected.
  for (int i = 0; i < 6; ++i) StateOfIndex(List(*FLeft).index(i + 1, 0))->SetAction(cases[i].Action);
  FLeft->OnRefreshListViewActionsHandler();
  FRight->OnRefreshListViewActionsHandler();
  leftList.selectionModel()->setCurrentIndex(List(*FLeft).index(0, 0), QItemSelectionModel::NoUpdate);
  for (int row : {7, 8})
    leftList.selectionModel()->select(List(*FLeft).index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  FLeft->Folders().setFocus();
  QApplication::processEvents();
  // Above the text, where only the row's background is painted.
  const auto rowColor = [](QTreeView& list, int row) {
    return Pixel(list, list.viewport()->width() - 3, list.visualRect(list.model()->index(row, 0)).top() + 1);
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rowColor(leftList, i + 1), cases[i].Left);
    EXPECT_EQ(rowColor(rightList, i + 1), cases[i].Right);
  }
  EXPECT_EQ(rowColor(leftList, 0), QColor(130, 138, 255));
  // Selected rows of a list without the focus.
  EXPECT_EQ(rowColor(leftList, 7), QColor(93, 97, 161));

  // The tree's bar: "many" has a descendant of each action; the last one (delete right) fills
  // the band to the row's end. The top node's band ends in the same colour.
  QTreeView& tree = FLeft->Folders();
  const QModelIndex many = Child(Tree(*FLeft), TopNode(*FLeft), QStringLiteral("many"));
  tree.setCurrentIndex(QModelIndex());
  tree.clearSelection();
  QApplication::processEvents();
  const QRect manyRow = tree.visualRect(many);
  EXPECT_EQ(Pixel(tree, tree.viewport()->width() - 2, manyRow.center().y()), QColor(254, 200, 195));
  // Left of the caption the row has the colour of the folder's own action (leave intact).
  EXPECT_EQ(Pixel(tree, manyRow.left() + 1, manyRow.top() + 1), QColor(Qt::white));
  // A folder whose files all go to the right: one green band.
  const QModelIndex docs = Child(Tree(*FLeft), TopNode(*FLeft), QStringLiteral("docs"));
  EXPECT_EQ(Pixel(tree, tree.viewport()->width() - 2, tree.visualRect(docs).center().y()), QColor(46, 211, 44));
  Screenshot(Window(), QStringLiteral("TFrLeafCorva"));
}

TEST_F(SideFrames, ActionsOfSelectedListItemsRefreshTheOtherSideWholeOrItemByItem) {
  const struct {
    int Selected;
    int WholeLists;
    int Items;
  } cases[] = {{30, 1, 0}, {20, 0, 20}, {25, 0, 25}, {26, 1, 0}};
  ClickFolder(*FLeft, QStringLiteral("many"));
  int before = Root()->GetChildActionCount(caLeftToRight);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Selected);
    FWholeListRefreshes = FItemRefreshes = 0;
    SelectListRows(*FLeft, 0, c.Selected);
    FLeft->SetAskMe();
    EXPECT_EQ(FWholeListRefreshes, c.WholeLists);
    EXPECT_EQ(FItemRefreshes, c.Items);
    // The right side shows the new action of the first selected file.
    EXPECT_EQ(List(*FRight).index(0, 3).data().toString(), GetStateActionCaption(*StateOfIndex(List(*FRight).index(0, 0))));
    EXPECT_EQ(StateOfIndex(List(*FRight).index(0, 0))->GetAction(), caAskMe);
    EXPECT_EQ(Root()->GetChildActionCount(caAskMe), c.Selected);
    FLeft->SetCopyToRight();
    EXPECT_EQ(Root()->GetChildActionCount(caLeftToRight), before);
  }
}

TEST_F(SideFrames, DeleteIsOnTheSideOfTheFrameAndAFolderSetsItsWholeSubtree) {
  for (TFrLeafCorva* frame : {FLeft, FRight}) {
    ClickFolder(*frame, QStringLiteral("docs"));
    SelectListRows(*frame, 0, 1);
    frame->SetDelete();
    EXPECT_EQ(StateOfIndex(List(*frame).index(0, 0))->GetAction(), frame == FLeft ? caDeleteLeft : caDeleteRight);
  }
  // The tree was entered last: the folder and everything below it.
  QTreeView& tree = FLeft->Folders();
  QFocusEvent entered(QEvent::FocusIn);
  QApplication::sendEvent(&tree, &entered);
  const QModelIndex many = Child(Tree(*FLeft), TopNode(*FLeft), QStringLiteral("many"));
  tree.selectionModel()->setCurrentIndex(many, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FLeft->SetLeaveIntact();
  EXPECT_EQ(StateOfIndex(many)->GetChildActionCount(caLeaveIntact), 100);
  EXPECT_EQ(Root()->GetChildActionCount(caLeftToRight), 1);  // only-left.txt
  FLeft->SetCopyToLeft();
  EXPECT_EQ(Root()->GetChildActionCount(caRightToLeft), 104);  // many and its files, right-only, r.txt, g.txt
}

TEST_F(SideFrames, HintsDescribeTheItemUnderTheMouse) {
  // Translated texts end without blanks and line breaks.
  QStringList status, topBar;
  QObject::connect(FLeft, &TFrLeafCorva::ShowHint, [&](const QString& s, const QString& t) {
    status << s;
    topBar << t;
  });
  ClickFolder(*FLeft, QStringLiteral("docs"));
  status.clear();
  topBar.clear();
  const auto move = [](QWidget* viewport, QPoint at) {
    QMouseEvent event(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
    QApplication::processEvents();
  };
  QTreeView& list = FLeft->Files();
  const QPoint onA = list.visualRect(List(*FLeft).index(0, 0)).center();
  move(list.viewport(), onA);
  move(list.viewport(), onA + QPoint(1, 0));  // the same item again: nothing new
  ASSERT_EQ(status.size(), 1);
  const QString size = List(*FLeft).index(0, 1).data().toString(), time = List(*FLeft).index(0, 2).data().toString(),
                action = List(*FLeft).index(0, 3).data().toString();
  EXPECT_EQ(status[0], QStringLiteral("a.txt | Size: %1 | Updated: %2 | Action: %3 | Last error:  |").arg(size, time, action));
  EXPECT_EQ(topBar[0], QStringLiteral("a.txt\r\nSize: %1\r\nUpdated: %2\r\nAction: %3\r\nLast error: \r\n").arg(size, time, action));

  QTreeView& tree = FLeft->Folders();
  move(tree.viewport(), tree.visualRect(Child(Tree(*FLeft), TopNode(*FLeft), QStringLiteral("many"))).center());
  ASSERT_EQ(status.size(), 2);
  EXPECT_TRUE(status[1].startsWith(QStringLiteral("many | Updated: ")));
  EXPECT_TRUE(status[1].endsWith(QStringLiteral(" | || Children:  | Leave intact: 0 | Left to right: 100 | Right to left: 0 | "
                                                "Manual: 0 | Delete left: 0 | Delete right: 0 |")))
      << status[1].toStdString();
  EXPECT_TRUE(topBar[1].contains(QStringLiteral("-- Children: Leave intact: 0\r\nLeft to right: 100, Right to left: 0\r\n")));
}

// A fake comparison tool named like the real one, first on PATH.
class CompareAsText : public SideFrames {
 protected:
  void SetUp() override {
    // The copies are made on the local disk.
    RegisteredLocalFileSystem();
    FOldPath = qgetenv("PATH");
    SideFrames::SetUp();
  }
  void TearDown() override {
    qputenv("PATH", FOldPath);
    SideFrames::TearDown();
  }

  void InstallTool(const QByteArray& body) {
    const QString tool = FBin.FilePath(QStringLiteral("meld"));
    WriteFileBytes(tool, "#!/bin/sh\necho \"$1|$2\" > '" + FBin.FilePath(QStringLiteral("args")).toUtf8() + "'\n" + body);
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", FBin.Path().toUtf8() + ":" + FOldPath);
  }

  // Focuses the list item of that name in the left list.
  void Focus(const QString& folder, const QString& name) {
    ClickFolder(*FLeft, folder);
    const QModelIndex item = Child(List(*FLeft), {}, name);
    QTest::mouseClick(FLeft->Files().viewport(), Qt::LeftButton, {}, FLeft->Files().visualRect(item).center());
  }

  QPushButton& Link(const char* name) { return *FLeft->findChild<QPushButton*>(QLatin1String(name)); }
  QStringList TempEntries() const { return QDir(GetTempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

  TempFolder FBin;
  QByteArray FOldPath;
};

TEST_F(CompareAsText, LinksFollowTheToolAndTheFocusedPair) {
  qputenv("PATH", FBin.Path().toUtf8());
  Focus(QStringLiteral("docs"), QStringLiteral("a.txt"));
  EXPECT_TRUE(Link("labInstallWinMerge").isVisibleTo(FLeft));
  EXPECT_FALSE(Link("labCompareAsText").isEnabled());
  EXPECT_TRUE(Link("labViewAsText").isEnabled());

  InstallTool("exit 0\n");
  Focus(QStringLiteral("docs"), QStringLiteral("a.txt"));
  EXPECT_FALSE(Link("labInstallWinMerge").isVisibleTo(FLeft));
  EXPECT_TRUE(Link("labCompareAsText").isEnabled());
  EXPECT_TRUE(Link("labViewAsText").isEnabled());

  // A file on one side only can be viewed, not compared.
  Focus(QString(), QStringLiteral("only-left.txt"));
  EXPECT_TRUE(Link("labViewAsText").isEnabled());
  EXPECT_FALSE(Link("labCompareAsText").isEnabled());
}

TEST_F(CompareAsText, OnlyACopyTheToolChangedIsPutBackAndTheCopiesAreRemoved) {
  const struct {
    const char* Name;
    QByteArray Tool;
    QByteArray Left, Right;
  } cases[] = {
      {"edits nothing", "exit 0\n", "left a", "right a"},
      {"fails", "exit 3\n", "left a", "right a"},
      {"edits the left copy", "printf ' edited' >> \"$1\"\n", "left a edited", "right a"},
      {"edits the left copy and gives back its time", "touch -r \"$1\" \"$1.t\"; printf ' again' >> \"$1\"; touch -r \"$1.t\" \"$1\"\n",
       "left a edited again", "right a"},
  };
  const QStringList tempBefore = TempEntries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    InstallTool(c.Tool);
    Focus(QStringLiteral("docs"), QStringLiteral("a.txt"));
    IORVCompareState* state = StateOfIndex(FLeft->Files().currentIndex());
    const DateTime leftTime = state->GetLeftItem()->GetUpdateDateTimeGMT();
    Link("labCompareAsText").click();
    const QStringList args = QString::fromUtf8(ReadFileBytes(FBin.FilePath(QStringLiteral("args")))).trimmed().split(QLatin1Char('|'));
    ASSERT_EQ(args.size(), 2);
    EXPECT_TRUE(args[0].endsWith(QStringLiteral("/Left/a.txt"))) << args[0].toStdString();
    EXPECT_TRUE(args[1].endsWith(QStringLiteral("/Right/a.txt"))) << args[1].toStdString();
    EXPECT_EQ(Content(*state->GetLeftItem()), c.Left);
    EXPECT_EQ(Content(*state->GetRightItem()), c.Right);
    if (c.Left == "left a") {
      EXPECT_EQ(state->GetLeftItem()->GetUpdateDateTimeGMT(), leftTime);
    }
    EXPECT_EQ(TempEntries(), tempBefore);
    EXPECT_TRUE(Window().isEnabled());
  }
}

TEST_F(CompareAsText, AnEditIsPutBackWhenTheOriginalsTimeLiesInTheFuture) {
  constexpr DateTime kFuture = 80000.5;  // in the 22nd century
  InstallTool("printf ' edited' >> \"$1\"\n");
  Focus(QStringLiteral("docs"), QStringLiteral("a.txt"));
  const auto original = StateOfIndex(FLeft->Files().currentIndex())->GetLeftItem();
  const auto docs = Supports<ICommonFolderFSItem>(Supports<ICommonFSElement>(original)->GetParent());
  ASSERT_TRUE(docs->SetChildUpdateDateTimeGMT(QStringLiteral("a.txt"), kFuture));
  Link("labCompareAsText").click();
  EXPECT_EQ(Content(*original), "left a edited");
  EXPECT_LT(original->GetUpdateDateTimeGMT(), kFuture);
}

TEST_F(CompareAsText, TheWaitIsARunAndAWindowFreedMeanwhileKeepsTheEdit) {
  const QString fifo = FBin.FilePath(QStringLiteral("go"));
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The tool edits its left copy, then waits until the test lets it end.
  InstallTool("printf ' edited' >> \"$1\"\nread line < '" + fifo.toUtf8() + "'\n");
  Focus(QStringLiteral("docs"), QStringLiteral("a.txt"));
  const auto original = StateOfIndex(FLeft->Files().currentIndex())->GetLeftItem();
  const QStringList tempBefore = TempEntries();
  bool runningWhileWaiting = false;
  QTimer::singleShot(0, [&] {
    runningWhileWaiting = TRunTracker::Instance().Running();
    // As the program's end or the close box does once nothing holds it.
    FWindowHolder.reset();
    QFile go(fifo);
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.write("done\n");
  });
  Link("labCompareAsText").click();
  EXPECT_TRUE(runningWhileWaiting);
  EXPECT_FALSE(TRunTracker::Instance().Running());
  EXPECT_EQ(Content(*original), "left a edited");
  EXPECT_EQ(TempEntries(), tempBefore);
}

TEST_F(SideFrames, EveryActionAndDateFitsItsColumnInTheFocusedRowsType) {
  QFont bold = FLeft->Files().font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  const QHeaderView& header = *FLeft->Files().header();
  const struct {
    int Column;
    QStringList Texts;
  } cases[] = {
      {TLeafFileModel::colAction, GetAllActionCaptions() << QStringLiteral("Deleted")},
      {TLeafFileModel::colUpdateTime, {FormatDefaultDateTime(EncodeDateTime(2026, 12, 28, 22, 58, 58))}},
      {TLeafFileModel::colFileSize, {QStringLiteral("File size"), QStringLiteral("1073741824")}},
  };
  for (const auto& c : cases)
    for (const QString& text : c.Texts)
      EXPECT_GT(header.sectionSize(c.Column), metrics.horizontalAdvance(text) + 8) << text.toStdString();
  EXPECT_TRUE(GetAllActionCaptions().contains(QStringLiteral("Replace right item")));
  EXPECT_TRUE(GetAllActionCaptions().contains(QStringLiteral("Create left item")));
  // The names take what the other columns leave.
  EXPECT_EQ(header.sectionResizeMode(TLeafFileModel::colFileName), QHeaderView::Stretch);
}
