// The project window over two folders on the disk: comparing and applying through the real
// dialogs, and what the two sides show afterwards.
#include "tests/support/GuiTest.h"

#include <QDir>
#include <QGroupBox>
#include <QDialog>
#include <QLabel>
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

QStringList Children(const QAbstractItemModel& model, const QModelIndex& parent) {
  QStringList rows;
  for (int row = 0; row < model.rowCount(parent); ++row) rows << model.index(row, 0, parent).data().toString();
  return rows;
}

}  // namespace

class ProjectWindow : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    FForm = std::make_unique<TfmSyncCorva>(FFixture.Project());
    FForm->resize(1000, 500);
    FForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
  }
  void TearDown() override {
    FForm.reset();
    AppState::SetTerminating(false);
    GuiTest::TearDown();
  }

  TFrSyncCorva& Frame() { return FForm->Frame(); }

  TDiskProjectFixture FFixture;
  std::unique_ptr<TfmSyncCorva> FForm;
};

TEST_F(ProjectWindow, TitlesNameTheProjectAndItsFolders) {
  const QString left = FFixture.Path(QStringLiteral("L")), right = FFixture.Path(QStringLiteral("R"));
  EXPECT_EQ(FForm->windowTitle(), QStringLiteral("Docs (%1 <-> %2)").arg(left, right));
  EXPECT_EQ(Find<QGroupBox>(Frame(), QStringLiteral("gbLeft"))->title(), left);
  EXPECT_EQ(Find<QGroupBox>(Frame(), QStringLiteral("gbRight"))->title(), right);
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
  EXPECT_FALSE(Frame().RightFrame()->Folders().selectionModel()->hasSelection());
  // The layout takes the hidden progress panel's room back on its next turn of the event loop.
  QApplication::processEvents();
  Screenshot(*FForm, QStringLiteral("TfmSyncCorva"));

  // The apply's dialog runs while the sides show the tree; afterwards they are built anew.
  const QPointer<TFrLeafCorva> before = Frame().RightFrame();
  const TRunSummary summary = FForm->StartApply(false);
  EXPECT_EQ(summary, (TRunSummary{7, 0, 0, false}));
  EXPECT_TRUE(QFileInfo::exists(FFixture.Path(QStringLiteral("R/docs/e.txt"))));
  EXPECT_FALSE(before);
  ASSERT_TRUE(Frame().RightFrame());
  EXPECT_EQ(Frame().RightFrame()->RootState(), FFixture.Project().GetRootState());
  // Everything is alike now: right of each root's caption the row stays white, its first row of
  // pixels (where shading would show most) too.
  for (TFrLeafCorva* side : {Frame().LeftFrame(), Frame().RightFrame()}) {
    QTreeView& folders = side->Folders();
    folders.setCurrentIndex(QModelIndex());
    folders.clearSelection();
    QApplication::processEvents();
    const QImage picture = folders.viewport()->grab().toImage();
    const QRect root = folders.visualRect(folders.model()->index(0, 0));
    for (int y = root.top(); y <= root.bottom(); ++y)
      EXPECT_EQ(picture.pixelColor(picture.width() / 2, y), QColor(Qt::white)) << side->objectName().toStdString() << " y " << y;
  }
  Screenshot(*FForm, QStringLiteral("TfmSyncCorva-applied"));
}

TEST_F(ProjectWindow, ACancelledComparisonLeavesBothSidesEmpty) {
  FForm->StartScan();
  ASSERT_TRUE(Frame().LeftFrame());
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
  QApplication::sendEvent(&right.Folders(), &entered);
  right.Folders().setCurrentIndex(right.Folders().model()->index(0, 0));
  FForm->SetDelete();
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
  EXPECT_TRUE(views[0]->isWindow());
  EXPECT_EQ(views[0]->windowTitle(), QStringLiteral("a.txt - View as text"));
  EXPECT_EQ(views[0]->MemoTextBlock().toPlainText(), QString::fromUtf8(ReadFileBytes(FFixture.Path(QStringLiteral("L/docs/a.txt")))));

  // A file gone since the comparison: its message, and no window.
  ASSERT_TRUE(QFile::remove(FFixture.Path(QStringLiteral("L/docs/b.txt"))));
  QString message;
  WhenModal([&](QWidget* box) {
    for (const QLabel* label : box->findChildren<QLabel*>()) message += label->text();
    static_cast<QDialog*>(box)->accept();
  });
  viewAsText(1);
  EXPECT_TRUE(message.contains(QStringLiteral("b.txt"))) << message.toStdString();
  EXPECT_EQ(left.findChildren<TfmViewAsText*>().size(), 1);
}
