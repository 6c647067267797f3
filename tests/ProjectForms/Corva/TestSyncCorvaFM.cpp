// The project window over two folders on the disk: comparing and applying through the real
// dialogs, and what the two sides show afterwards.
#include "tests/support/GuiTest.h"

#include <QDir>
#include <QGroupBox>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ProjectForms/Corva/ULeafCorvaFrame.h"
#include "ProjectForms/Corva/URunProgressFM.h"
#include "ProjectForms/Corva/USyncCorvaFM.h"
#include "ProjectForms/Corva/UViewAsTextFM.h"
#include "common/forms/AppState.h"
#include "tests/ProjectForms/Corva/DiskProjectFixture.h"

namespace {

// Collects the first column's texts of the direct children only, in row order; deeper levels are
// left out.
QStringList Children(const QAbstractItemModel& model, const QModelIndex& parent) {
  QStringList rows;
  for (int row = 0; row < model.rowCount(parent); ++row) rows << model.index(row, 0, parent).data().toString();
  return rows;
}

}  // namespace

// Shows a real project window for each test, since the clicks are aimed at positions taken from
// the laid-out views. The two sides exist only after a completed comparison, so a test calls
// StartScan before it uses LeftFrame or RightFrame. Comparisons and applies replace the sides, and
// pointers to them must be fetched again afterwards.
class ProjectWindow : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    FForm = std::make_unique<TfmSyncCorva>(FFixture.Project());
    FForm->resize(1000, 500);
    FForm->show();
    // Geometry is dependable only once the window is on the screen; visualRect on a view not yet
    // laid out could send clicks to the wrong place.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
  }
  void TearDown() override {
    // The window works on the fixture's project, so it goes before the base class clears up and
    // before FFixture is destroyed.
    FForm.reset();
    AppState::SetTerminating(false);
    GuiTest::TearDown();
  }

  TFrSyncCorva& Frame() { return FForm->Frame(); }

  // Compares with R/docs/a.txt older and shorter than its left one (to be replaced); the other
  // files of docs are on the left alone.
  void CompareWithAnOlderRightFile() {
    QDir().mkpath(FFixture.Path(QStringLiteral("R/docs")));
    WriteFileBytes(FFixture.Path(QStringLiteral("R/docs/a.txt")), "old");
    QFile older(FFixture.Path(QStringLiteral("R/docs/a.txt")));
    // Qt sets a file time only through an open file. Two days is far more than any rounding of
    // time stamps, so the right file is clearly the older one.
    ASSERT_TRUE(older.open(QIODevice::ReadWrite));
    ASSERT_TRUE(older.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    older.close();
    FForm->StartScan();
    ASSERT_TRUE(Frame().LeftFrame());
  }
  // Opens docs in the side and clicks its file in that row, as a user does.
  static void ClickFile(TFrLeafCorva& side, int row) {
    QTreeView& tree = side.Folders();
    // An item under a collapsed parent has no rectangle to click, so the tree is opened before
    // visualRect is asked for docs.
    tree.expandAll();
    const QModelIndex docs = tree.model()->index(0, 0, tree.model()->index(0, 0));
    // Clicks docs only when it isn't current yet, so a second call for the same folder goes
    // straight to the file list.
    if (tree.currentIndex() != docs) QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(docs).center());
    QTreeView& list = side.Files();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(row, 0)).center());
  }

  TDiskProjectFixture FFixture;
  std::unique_ptr<TfmSyncCorva> FForm;
};

TEST_F(ProjectWindow, TitlesNameTheProjectAndItsFolders) {
  const QString left = FFixture.Path(QStringLiteral("L")), right = FFixture.Path(QStringLiteral("R"));
  EXPECT_EQ(FForm->windowTitle(), QStringLiteral("Docs (%1 <-> %2)").arg(left, right));
  EXPECT_EQ(Find<QGroupBox>(Frame(), QStringLiteral("gbLeft"))->title(), left);
  EXPECT_EQ(Find<QGroupBox>(Frame(), QStringLiteral("gbRight"))->title(), right);
  // Before the first comparison there are no sides; the accessors return null.
  EXPECT_FALSE(Frame().LeftFrame());
}

TEST_F(ProjectWindow, AComparisonFillsBothSidesAndAnApplyShowsTheNewState) {
  FForm->StartScan();
  ASSERT_TRUE(Frame().LeftFrame() && Frame().RightFrame());
  EXPECT_EQ(Frame().LeftFrame()->objectName(), QStringLiteral("LeftLeafFrame"));
  EXPECT_EQ(Frame().RightFrame()->objectName(), QStringLiteral("RightLeafFrame"));
  EXPECT_FALSE(Find<QWidget>(Frame(), QStringLiteral("ProgressPanel"))->isVisible());
  const QAbstractItemModel& leftTree = *Frame().LeftFrame()->Folders().model();
  const QAbstractItemModel& rightTree = *Frame().RightFrame()->Folders().model();
  EXPECT_EQ(Children(leftTree, leftTree.index(0, 0)), QStringList{QStringLiteral("docs")});
  // Nothing is on the right yet: its tree has the root alone.
  EXPECT_EQ(Children(rightTree, rightTree.index(0, 0)), QStringList());

  // A click on the left tree selects the same folder on the right, where it has no node.
  Frame().LeftFrame()->Folders().expandAll();
  QTreeView& tree = Frame().LeftFrame()->Folders();
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(leftTree.index(0, 0, leftTree.index(0, 0))).center());
  EXPECT_EQ(Frame().LeftFrame()->Files().model()->rowCount(), 5);
  // The right tree has no node for docs, so the matching folder can't be highlighted there and
  // nothing else may be selected in its place.
  EXPECT_FALSE(Frame().RightFrame()->Folders().selectionModel()->hasSelection());
  // The layout takes the hidden progress panel's room back on its next turn of the event loop.
  QApplication::processEvents();
  Screenshot(*FForm, QStringLiteral("TfmSyncCorva"));

  // The apply's dialog runs while the sides show the tree; afterwards they are built anew.
  const QPointer<TFrLeafCorva> before = Frame().RightFrame();
  // The argument is the one given to SetTargetAtLeft in the dialog tests: false makes the right
  // side the target.
  const TRunSummary summary = FForm->StartApply(false);
  EXPECT_EQ(summary, (TRunSummary{7, 0, 0, false}));
  EXPECT_TRUE(QFileInfo::exists(FFixture.Path(QStringLiteral("R/docs/e.txt"))));
  EXPECT_FALSE(before);
  ASSERT_TRUE(Frame().RightFrame());
  // The rebuilt side must hang on the project's current root state, not on one from before the
  // apply.
  EXPECT_EQ(Frame().RightFrame()->RootState(), FFixture.Project().GetRootState());
  // Everything is alike now: right of each root's caption the row stays white, its first row of
  // pixels (where shading would show most) too.
  for (TFrLeafCorva* side : {Frame().LeftFrame(), Frame().RightFrame()}) {
    QTreeView& folders = side->Folders();
    folders.setCurrentIndex(QModelIndex());
    // A selected or current row is painted in the highlight colour, which would hide whether the
    // row itself is shaded.
    folders.clearSelection();
    QApplication::processEvents();
    const QImage picture = folders.viewport()->grab().toImage();
    const QRect root = folders.visualRect(folders.model()->index(0, 0));
    // Samples the middle of the viewport, to the right of the short root caption, on each pixel
    // row from top to bottom of the item.
    for (int y = root.top(); y <= root.bottom(); ++y)
      EXPECT_EQ(picture.pixelColor(picture.width() / 2, y), QColor(Qt::white)) << side->objectName().toStdString() << " y " << y;
  }
  Screenshot(*FForm, QStringLiteral("TfmSyncCorva-applied"));
}

TEST_F(ProjectWindow, ACancelledComparisonLeavesBothSidesEmpty) {
  FForm->StartScan();
  // The first comparison has to succeed, otherwise empty sides after the cancelled one would prove
  // nothing.
  ASSERT_TRUE(Frame().LeftFrame());
  // Registered before StartScan, which doesn't return until its dialog is closed. Rejecting the
  // dialog is what cancels the run.
  WhenModal([](QWidget* dialog) { static_cast<TRunProgressDialog*>(dialog)->reject(); });
  FForm->StartScan();
  EXPECT_FALSE(Frame().LeftFrame());
  EXPECT_FALSE(Frame().RightFrame());
  EXPECT_FALSE(FFixture.Project().GetScanComplete());
}

TEST_F(ProjectWindow, ItemActionsGoToTheSideEnteredLast) {
  FForm->StartScan();
  TFrLeafCorva& right = *Frame().RightFrame();
  QFocusEvent entered(QEvent::FocusIn);
  // The focus event is sent directly to the tree, so the test doesn't depend on the display making
  // the window active.
  QApplication::sendEvent(&right.Folders(), &entered);
  right.Folders().setCurrentIndex(right.Folders().model()->index(0, 0));
  FForm->SetDelete();
  // Both sides share one root state, so the action alone tells which side the command went to:
  // first caDeleteRight, then caDeleteLeft once the left tree was entered.
  EXPECT_EQ(FFixture.Project().GetRootState()->GetAction(), caDeleteRight);
  QApplication::sendEvent(&Frame().LeftFrame()->Folders(), &entered);
  Frame().LeftFrame()->Folders().setCurrentIndex(Frame().LeftFrame()->Folders().model()->index(0, 0));
  FForm->SetDelete();
  EXPECT_EQ(FFixture.Project().GetRootState()->GetAction(), caDeleteLeft);
}

TEST_F(ProjectWindow, ViewAsTextShowsTheFileInAWindowOfItsOwnOrTellsWhyItCannot) {
  FForm->StartScan();
  TFrLeafCorva& left = *Frame().LeftFrame();
  QTreeView& tree = left.Folders();
  tree.expandAll();
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                    tree.visualRect(tree.model()->index(0, 0, tree.model()->index(0, 0))).center());
  QTreeView& list = left.Files();
  // Selects the row first, as the link acts on the selected file and is expected to be enabled
  // only through that click.
  const auto viewAsText = [&](int row) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(row, 0)).center());
    auto* link = Find<QPushButton>(left, QStringLiteral("labViewAsText"));
    EXPECT_TRUE(link->isEnabled());
    link->click();
  };

  viewAsText(0);
  QList<TfmViewAsText*> views = left.findChildren<TfmViewAsText*>();
  ASSERT_EQ(views.size(), 1);
  EXPECT_TRUE(views[0]->isVisible());
  // The view is found among the side's children and yet is a window: the side owns it, but it is
  // shown on its own.
  EXPECT_TRUE(views[0]->isWindow());
  EXPECT_EQ(views[0]->windowTitle(), QStringLiteral("a.txt - View as text"));
  EXPECT_EQ(views[0]->MemoTextBlock().toPlainText(), QString::fromUtf8(ReadFileBytes(FFixture.Path(QStringLiteral("L/docs/a.txt")))));

  // A file gone since the comparison: its message, and no window.
  ASSERT_TRUE(QFile::remove(FFixture.Path(QStringLiteral("L/docs/b.txt"))));
  QString message;
  WhenModal([&](QWidget* box) {
    // Gathers the text of all labels in the message box, so the check doesn't rely on which of
    // them holds the message.
    for (const QLabel* label : box->findChildren<QLabel*>()) message += label->text();
    static_cast<QDialog*>(box)->accept();
  });
  viewAsText(1);
  EXPECT_TRUE(message.contains(QStringLiteral("b.txt"))) << message.toStdString();
  // Still the one view from a.txt; the failed attempt must not leave a half-built window behind.
  EXPECT_EQ(left.findChildren<TfmViewAsText*>().size(), 1);
}

TEST_F(ProjectWindow, AfterAnApplyTheSidesShowTheItemsAsTheyAreNowWhereTheUserWas) {
  CompareWithAnOlderRightFile();
  TFrLeafCorva* left = Frame().LeftFrame();
  ClickFile(*left, 2);
  // Remembers the state object and not the model index: the apply replaces the views and their
  // models, while the states stay with the project and can be compared by pointer.
  const IORVCompareState* shownFile = StateOfIndex(left->Files().currentIndex());
  QApplication::processEvents();
  Screenshot(*FForm, QStringLiteral("TfmSyncCorva-before-apply"));

  FForm->StartApply(false);
  QApplication::processEvents();
  Screenshot(*FForm, QStringLiteral("TfmSyncCorva-after-apply"));
  // The user's folder stays open and selected on both sides, with the same file focused.
  left = Frame().LeftFrame();
  EXPECT_TRUE(left->Folders().isExpanded(left->Folders().model()->index(0, 0)));
  EXPECT_EQ(left->Folders().currentIndex().data().toString(), QStringLiteral("docs"));
  EXPECT_EQ(StateOfIndex(left->Files().currentIndex()), shownFile);
  EXPECT_TRUE(left->Files().selectionModel()->isRowSelected(left->Files().currentIndex().row()));
  // The right side shows what is on its disk now: every file copied, at its new size, with no
  // work left.
  TFrLeafCorva& right = *Frame().RightFrame();
  EXPECT_EQ(right.Folders().currentIndex().data().toString(), QStringLiteral("docs"));
  const QAbstractItemModel& rightFiles = *right.Files().model();
  ASSERT_EQ(rightFiles.rowCount(), 5);
  for (int row = 0; row < rightFiles.rowCount(); ++row) {
    SCOPED_TRACE(rightFiles.index(row, 0).data().toString().toStdString());
    // Proves that sizes are read again after the copy: a.txt held three bytes on the right before,
    // and the other four files weren't there at all.
    EXPECT_EQ(rightFiles.index(row, TLeafFileModel::colFileSize).data().toString(), QStringLiteral("100"));
    EXPECT_EQ(rightFiles.index(row, TLeafFileModel::colAction).data().toString(), QStringLiteral("Leave intact"));
    // Copied files keep the time of their source, so both lists must show the same value in each
    // row.
    EXPECT_EQ(rightFiles.index(row, TLeafFileModel::colUpdateTime).data(),
              left->Files().model()->index(row, TLeafFileModel::colUpdateTime).data());
  }
  EXPECT_EQ(StateOfIndex(right.Files().currentIndex()), shownFile);
}

TEST_F(ProjectWindow, TheOtherSideSelectsThePairedFileOrNothing) {
  CompareWithAnOlderRightFile();
  TFrLeafCorva& left = *Frame().LeftFrame();
  QTreeView& rightList = Frame().RightFrame()->Files();
  // The paired file goes first on purpose: it leaves a selection on the right, which the unpaired
  // file must then clear.
  ClickFile(left, 0);  // a.txt, on both sides
  EXPECT_EQ(StateOfIndex(rightList.currentIndex()), StateOfIndex(left.Files().currentIndex()));
  EXPECT_EQ(rightList.selectionModel()->selectedRows().size(), 1);
  ClickFile(left, 1);  // b.txt, on the left alone
  EXPECT_FALSE(rightList.currentIndex().isValid());
  EXPECT_TRUE(rightList.selectionModel()->selectedRows().isEmpty());
}

TEST_F(ProjectWindow, TheHintShownLastFollowsTheActionSetAndComesBackOnTheSameItem) {
  CompareWithAnOlderRightFile();
  QStringList hints;
  // Keeps each status text in order, so last() is what the user would be seeing now.
  QObject::connect(&Frame(), &TFrSyncCorva::ShowHint, [&](const QString& status, const QString&) { hints << status; });
  TFrLeafCorva& left = *Frame().LeftFrame();
  ClickFile(left, 0);
  QFocusEvent entered(QEvent::FocusIn);
  // Marks the left list as entered last, so the commands below act on the left side and SetDelete
  // means "Delete left item".
  QApplication::sendEvent(&left.Files(), &entered);
  QWidget* list = left.Files().viewport();
  const QPoint onA = left.Files().visualRect(left.Files().model()->index(0, 0)).center();
  // Sends the move straight to the viewport, so the result doesn't depend on where the real
  // pointer stands.
  const auto move = [list](QPoint at) {
    QMouseEvent event(QEvent::MouseMove, at, list->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list, &event);
  };
  move(onA);
  ASSERT_FALSE(hints.isEmpty());
  EXPECT_TRUE(hints.last().contains(QStringLiteral("Action: Replace right item"))) << hints.last().toStdString();

  // Each command must bring a new hint by itself, with no mouse move in between. The last one
  // returns to the action the item started with, so a change back is covered too.
  const struct {
    void (TfmSyncCorva::*Set)();
    const char* Action;
  } cases[] = {{&TfmSyncCorva::SetCopyToLeft, "Replace left item"},
               {&TfmSyncCorva::SetAskMe, "Manual"},
               {&TfmSyncCorva::SetDelete, "Delete left item"},
               {&TfmSyncCorva::SetCopyToRight, "Replace right item"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Action);
    (FForm.get()->*c.Set)();
    // The bar after the action closes the match, so a longer action text that merely begins the
    // same way doesn't pass.
    EXPECT_TRUE(hints.last().contains(QStringLiteral("Action: %1 |").arg(QLatin1String(c.Action)))) << hints.last().toStdString();
  }
  // Something else was hinted meanwhile; back on the same item, its hint shows again.
  hints << QStringLiteral("another hint");
  QEvent leave(QEvent::Leave);
  // Leaving makes the list forget the item it hinted last; without that, a move within the same
  // row could count as nothing new.
  QApplication::sendEvent(list, &leave);
  move(onA + QPoint(1, 0));
  EXPECT_TRUE(hints.last().startsWith(QStringLiteral("a.txt |"))) << hints.last().toStdString();
}
