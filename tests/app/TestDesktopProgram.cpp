/*
 * Runs the prompts from DesktopCommonFolderPrompts against the dialogs they open. Each WhenShown
 * handler is set before the prompt is called, because the prompt returns only after a button is
 * clicked. The handler therefore does its checks and its click inside that call, and the answer
 * and the gathered text are checked afterwards.
 */
#include "app/DesktopProgram.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

#include "common/forms/ModalDialog.h"
#include "common/forms/UMessageDialogFM.h"
#include "tests/support/GuiTest.h"

namespace {

class DesktopPromptsTest : public GuiTest {};

TEST_F(DesktopPromptsTest, TheCommonFolderClientAsksWithTheMessageDialogAndWarnsWithABox) {
  const TCommonUserFolderClientPrompts prompts = DesktopCommonFolderPrompts();
  struct TCase {
    TMsgDlgBtn Button;
    TServiceMissingAnswer Answer;
  } cases[] = {{mbAbort, TServiceMissingAnswer::Abort}, {mbRetry, TServiceMissingAnswer::Retry}, {mbIgnore, TServiceMissingAnswer::Ignore}};
  for (const TCase& c : cases) {
    // Declared anew for each case, so text from an earlier dialog cannot satisfy a later check.
    QString shownText;
    WhenShown<TfmMessageDlg>([&](TfmMessageDlg* ADialog) {
      EXPECT_EQ(ADialog->windowTitle(), QStringLiteral("Interoperation error"));
      for (TMsgDlgBtn button : {mbAbort, mbRetry, mbIgnore}) EXPECT_TRUE(ADialog->Button(button)->isVisible());
      EXPECT_FALSE(ADialog->Button(mbOK)->isVisible());
      // The texts of all labels are joined, so the check does not depend on which label holds the
      // message.
      for (QLabel* label : ADialog->findChildren<QLabel*>()) shownText += label->text();
      ADialog->Button(c.Button)->click();
    });
    EXPECT_EQ(prompts.AskServiceMissing(QStringLiteral("Interoperation error"), prompts.ServiceMissingText), c.Answer);
    EXPECT_TRUE(shownText.contains(QStringLiteral("Can't access Common Users Folder Service\\nTry again? Skip? Abort application?")))
        << shownText.toStdString();
  }

  WhenShown<QMessageBox>([](QMessageBox* ABox) {
    EXPECT_EQ(ABox->windowTitle(), QStringLiteral("Service interoperation"));
    EXPECT_EQ(ABox->icon(), QMessageBox::Warning);
    EXPECT_EQ(ABox->text(), QStringLiteral("not started"));
    ABox->button(QMessageBox::Ok)->click();
  });
  prompts.ShowWarning(QStringLiteral("Service interoperation"), QStringLiteral("not started"));
}

}  // namespace
