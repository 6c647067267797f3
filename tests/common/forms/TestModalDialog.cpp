/*
 * Checks how a modal dialog reports its answer, where it is placed, and whether the program
 * expects a user to answer at all. Placement is judged by comparing frame centres, first with an
 * owner or the main window and then with the active window.
 */
#include <QPushButton>
#include <QTest>

#include "common/forms/AppState.h"
#include "common/forms/ModalDialog.h"
#include "tests/support/GuiTest.h"

namespace {

using ModalDialogTest = GuiTest;

TEST_F(ModalDialogTest, ClosingWithoutAnAnswerGivesCancel) {
  struct TCase {
    const char* Name;
    std::function<void(TModalDialog&)> Close;
    int Result;
  };
  const std::vector<TCase> cases{
      {"Escape", [](TModalDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, mrCancel},
      {"close box", [](TModalDialog& d) { d.close(); }, mrCancel},
      {"answer", [](TModalDialog& d) { d.SetModalResult(mrRetry); }, mrRetry},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TModalDialog dialog;
    // The closing action is set up first because ShowModal does not return until the dialog is
    // closed.
    WhenModal([&](QWidget*) { c.Close(dialog); });
    EXPECT_EQ(dialog.ShowModal(), c.Result);
    EXPECT_EQ(dialog.ModalResult(), c.Result);
  }
}

TEST_F(ModalDialogTest, IsCentredOnItsOwnerElseOnTheMainWindow) {
  QWidget main;
  main.setGeometry(100, 100, 600, 400);
  main.show();
  AppState::SetMainForm(&main);
  TModalDialog dialog;
  dialog.resize(200, 100);
  dialog.show();
  // Centres are compared, so the sizes may differ: leaving frames aside, a 200 x 100 dialog over a
  // 600 x 400 window at 100,100 starts at 300,250.
  EXPECT_EQ(dialog.frameGeometry().center(), main.frameGeometry().center());

  QWidget owner;
  owner.setGeometry(20, 300, 300, 200);
  owner.show();
  TModalDialog owned(&owner);
  owned.resize(100, 50);
  owned.show();
  EXPECT_EQ(owned.frameGeometry().center(), owner.frameGeometry().center());
}

TEST_F(ModalDialogTest, EachShowingCentresOnTheWindowItIsUsedFrom) {
  QWidget owner;
  owner.setGeometry(20, 300, 300, 200);
  owner.show();
  owner.activateWindow();
  // Activation may arrive later than the call, and the dialog has no other window to be placed by.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
  // A dialog kept for the whole run has no owner of its own.
  TModalDialog dialog;
  dialog.resize(100, 50);
  dialog.show();
  EXPECT_EQ(dialog.frameGeometry().center(), owner.frameGeometry().center());
  dialog.hide();
  // The owner moves between the two showings, so a position remembered from the first one would
  // fail.
  owner.move(400, 100);
  owner.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
  dialog.show();
  EXPECT_EQ(dialog.frameGeometry().center(), owner.frameGeometry().center());
}

using AppStateTest = GuiTest;

TEST_F(AppStateTest, NobodyAnswersOnTheOffscreenPlatformUnlessSaidOtherwise) {
  // Drops any explicit setting, which would otherwise hide the default taken from the platform.
  AppState::ResetInteractive();
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) GTEST_SKIP() << "runs on a display";
  EXPECT_FALSE(AppState::Interactive());
  AppState::SetInteractive(true);
  EXPECT_TRUE(AppState::Interactive());
}

}  // namespace
