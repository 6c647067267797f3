/*
 * Drives the message dialog both through ShowMessageDialog, which blocks until an answer is given,
 * and through TfmMessageDlg, whose Prepare lays the dialog out without showing it. The first way
 * checks results, keys and the help button; the second checks sizes, captions and pictures. Layout
 * is compared in exact pixels, so a change to a margin or a button width has to be made in the
 * expected numbers too. The last test switches the language while a dialog is open.
 */
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "common/LangTools.h"
#include "common/forms/AppState.h"
#include "common/forms/HTMLHelp.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/WidgetTranslation.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TestSupport.h"

namespace {

// Ties a button to its widget name and to the number the dialog returns for it. The help button
// has no row, since pressing it leaves the dialog open.
struct TButtonCase {
  TMsgDlgBtn Button;
  const char* Name;
  const char* Caption;
  int Result;
};

// Left to right, as the dialog shows them.
const std::vector<TButtonCase> kAllButtons{
    {mbYes, "sbYes", "Yes", 6},        {mbNo, "sbNo", "No", 7},
    {mbOK, "sbOk", "OK", 1},           {mbCancel, "sbCancel", "Cancel", 2},
    {mbAbort, "sbAbort", "Abort", 3},  {mbIgnore, "sbIgnore", "Ignore", 5},
    {mbAll, "sbAll", "All", 8},        {mbNoToAll, "sbNoToAll", "No to all", 9},
    {mbYesToAll, "sbYesToAll", "Yes to all", 10}, {mbRetry, "sbRetry", "Retry", 4},
};

// Lists the buttons in the order of the panel's children. The dialog must have a PanelButtons
// widget, as the result of the search is used unchecked.
QStringList VisibleButtons(const QWidget& dialog) {
  QStringList names;
  const QWidget* panel = dialog.findChild<QWidget*>(QStringLiteral("PanelButtons"));
  for (const QPushButton* button : panel->findChildren<QPushButton*>())
    if (button->isVisibleTo(panel)) names << button->objectName();
  return names;
}

class MessageDialogTest : public GuiTest {
 protected:
  // Shows the dialog and answers it with answer; the modal result.
  int Ask(TMsgDlgButtons buttons, const std::function<void(QWidget*)>& answer, const QString& helpPage = {}) {
    // Must come before the call below, which blocks until this answer closes the dialog.
    WhenModal(answer);
    return ShowMessageDialog(nullptr, mtConfirmation, buttons, QStringLiteral("Delete the project?"),
                             QStringLiteral("Projects"), helpPage);
  }
  // The named button has to exist in the dialog, because a failed search would pass null to the
  // click.
  static void Click(QWidget* dialog, const char* name) {
    QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(name)), Qt::LeftButton);
  }
};

TEST_F(MessageDialogTest, EachButtonClosesWithItsModalResult) {
  for (const TButtonCase& c : kAllButtons) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Ask({c.Button}, [&](QWidget* dialog) { Click(dialog, c.Name); }), c.Result);
    // The static mapping has to agree with what a real click returned.
    EXPECT_EQ(TfmMessageDlg::ButtonResult(c.Button), c.Result);
  }
}

TEST_F(MessageDialogTest, ShowsOnlyTheAskedButtonsInTheirOrderOnACentredPanel) {
  struct TCase {
    TMsgDlgButtons Buttons;
    QStringList Visible;
  };
  // The buttons are asked for out of order on purpose: No and Yes still appear as Yes, No, because
  // the dialog's own order decides.
  const std::vector<TCase> cases{
      {{mbNo, mbYes}, {"sbYes", "sbNo"}},
      {{mbRetry, mbAbort, mbIgnore}, {"sbAbort", "sbIgnore", "sbRetry"}},
      {{mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp},
       {"sbYes", "sbNo", "sbOk", "sbCancel", "sbAbort", "sbIgnore", "sbAll", "sbNoToAll", "sbYesToAll", "sbHelp",
        "sbRetry"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Visible.join(QLatin1Char(' ')).toStdString());
    TfmMessageDlg dialog;
    dialog.Prepare(nullptr, mtInformation, c.Buttons, QStringLiteral("Text"), QString(), QString());
    EXPECT_EQ(VisibleButtons(dialog), c.Visible);
    const QWidget* panel = Find<QWidget>(dialog, QStringLiteral("PanelButtons"));
    // There are 11 buttons with help counted, and a hidden one takes 69 off the full width of 761.
    // With two visible, 9 * 69 = 621 goes and the panel is 140 wide.
    const int hidden = 11 - int(c.Visible.size());
    EXPECT_EQ(panel->width(), 761 - hidden * (61 + 4 + 4));
    // The pictures and the right panel (71 each) with 200 for the text, or the buttons when wider.
    EXPECT_EQ(dialog.width(), std::max(71 + 71 + 200, panel->width()));
    // Two buttons give (342 - 140) / 2 = 101. With all of them the panel is as wide as the dialog
    // and starts at 0.
    EXPECT_EQ(panel->x(), std::max(0, (dialog.width() - panel->width()) / 2));
    // The buttons sit side by side, 61 wide with margins of 4.
    int left = 4;
    for (const QString& name : c.Visible) {
      const QPushButton* button = Find<QPushButton>(dialog, name);
      EXPECT_EQ(button->geometry(), QRect(left, 5, 61, 25)) << name.toStdString();
      // Width plus both margins, so the left edges run 4, 73, 142 with no gap where a button is
      // hidden.
      left += 69;
    }
  }
}

// An empty set would leave no way to answer by button, so the OK button appears under the caption
// "Close" and still returns mrOk.
TEST_F(MessageDialogTest, WithoutButtonsShowsOneCloseButtonAnsweringOk) {
  const int result = Ask({}, [](QWidget* dialog) {
    EXPECT_EQ(VisibleButtons(*dialog), QStringList{"sbOk"});
    const QPushButton* ok = dialog->findChild<QPushButton*>(QStringLiteral("sbOk"));
    EXPECT_EQ(ok->text(), "Close");
    EXPECT_TRUE(ok->isDefault());
    QTest::keyClick(dialog, Qt::Key_Return);
  });
  EXPECT_EQ(result, mrOk);
}

TEST_F(MessageDialogTest, EnterPressesTheFirstButtonAndEscapeOrTheCloseBoxCancel) {
  // Neither button was given the focus by the test, so Enter has to go to the first one shown,
  // here No.
  EXPECT_EQ(Ask({mbNo, mbCancel}, [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Return); }), mrNo);
  // Escape and the close box give mrCancel even when no Cancel button was asked for, so callers
  // must expect it from a Yes/No question.
  EXPECT_EQ(Ask({mbYes, mbNo}, [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }), mrCancel);
  EXPECT_EQ(Ask({mbYes, mbNo}, [](QWidget* dialog) { dialog->close(); }), mrCancel);
}

TEST_F(MessageDialogTest, CaptionIsTheCallersOrTheApplicationTitle) {
  TfmMessageDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), "Message");
  // This is the size before Prepare, which then computes its own from the text and buttons.
  EXPECT_EQ(dialog.size(), QSize(769, 210));
  dialog.Prepare(nullptr, mtWarning, {mbOK}, QStringLiteral("Text"), QStringLiteral("Projects"), QString());
  EXPECT_EQ(dialog.windowTitle(), "Projects");
  // The same dialog is prepared again: an empty caption must bring the application title, not keep
  // "Projects" from the call before.
  dialog.Prepare(nullptr, mtWarning, {mbOK}, QStringLiteral("Text"), QString(), QString());
  EXPECT_EQ(dialog.windowTitle(), "Orvane Corva");
}

TEST_F(MessageDialogTest, TextIsShownAsPlainTextAndALongerTextMakesATallerDialog) {
  TfmMessageDlg dialog;
  // A QLabel left to detect the format itself would take this for rich text, hide the tags and try
  // to load the picture. File names and other outside text must appear letter for letter.
  const QString markup = QStringLiteral("<img src=\"/etc/passwd\"><b>file.txt</b>");
  dialog.Prepare(nullptr, mtError, {mbOK}, markup, QString(), QString());
  const QLabel* label = Find<QLabel>(dialog, QStringLiteral("LabelCaption"));
  EXPECT_EQ(label->text(), markup);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  const int lineHeight = label->fontMetrics().lineSpacing();
  dialog.Prepare(nullptr, mtError, {mbOK}, QStringLiteral("Done."), QString(), QString());
  // The fixed part adds up to 101, so with a line spacing of 17 a one-line message gives a height
  // of 118.
  EXPECT_EQ(dialog.height(), lineHeight + 35 + 50 + 2 * 8);

  // These 300 characters hold no line break, so the extra height can only come from wrapping at
  // the label's width.
  dialog.Prepare(nullptr, mtError, {mbOK, mbCancel}, QStringLiteral("word ").repeated(60), QString(), QString());
  dialog.show();
  Screenshot(dialog, QStringLiteral("TfmMessageDlg-long"));
  const int tall = dialog.height();
  EXPECT_GT(tall, 3 * lineHeight + 35 + 50 + 2 * 8);
  // Every line of the text fits in the label.
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));

  // Follows the long text on the same dialog, so the height must shrink again. Explicit line
  // breaks count as lines: at a spacing of 17, 3 * 17 + 101 = 152.
  dialog.Prepare(nullptr, mtError, {mbOK}, QStringLiteral("one\ntwo\nthree"), QString(), QString());
  EXPECT_EQ(dialog.height(), 3 * lineHeight + 35 + 50 + 2 * 8);
}

TEST_F(MessageDialogTest, PictureFollowsTheMessageType) {
  struct TCase {
    TMsgDlgType Type;
    const char* Picture;
  };
  // Warnings and errors share one picture, and the custom type has none, which the null name
  // stands for.
  for (const TCase& c : std::vector<TCase>{{mtWarning, "ImageExclamation"},
                                           {mtError, "ImageExclamation"},
                                           {mtInformation, "ImageInfo"},
                                           {mtConfirmation, "ImageQuestion"},
                                           {mtCustom, nullptr}}) {
    SCOPED_TRACE(c.Picture ? c.Picture : "none");
    TfmMessageDlg dialog;
    dialog.Prepare(nullptr, c.Type, {mbOK}, QStringLiteral("Text"), QString(), QString());
    const QWidget* images = Find<QWidget>(dialog, QStringLiteral("PanelImages"));
    for (const QLabel* image : images->findChildren<QLabel*>()) {
      // The null test has to come first, as there is no name to compare for the custom type.
      const bool shown = c.Picture && image->objectName() == QLatin1String(c.Picture);
      EXPECT_EQ(image->isVisibleTo(&dialog), shown) << image->objectName().toStdString();
      if (shown) {
        // The picture fills its panel with a margin of 8 on both sides: 8 + 55 + 8 = 71.
        EXPECT_EQ(image->geometry(), QRect(8, 8, 55, 50));
      }
    }
    // The panel keeps its width even without a picture, so the text starts at the same place for
    // every type tested.
    EXPECT_EQ(images->width(), 71);
  }
}

TEST_F(MessageDialogTest, AHelpPageAddsAHelpButtonThatOpensThePageWithoutClosing) {
  TempFolder help;
  WriteFileBytes(help.FilePath(QStringLiteral("delete.htm")),
                 "<html><head><title>Deleting projects</title></head><body>Deleting</body></html>");
  THTMLHelp htmlHelp;
  htmlHelp.SetHelpFile(help.Path());
  // Registers a pointer to a local object, which is why it is cleared again below before htmlHelp
  // goes out of scope.
  SetHTMLHelp(&htmlHelp);
  const int result = Ask({mbYes, mbNo}, [](QWidget* dialog) {
    EXPECT_EQ(VisibleButtons(*dialog), (QStringList{"sbYes", "sbNo", "sbHelp"}));
    Click(dialog, "sbHelp");
    EXPECT_TRUE(dialog->isVisible());
    // Help has not ended the dialog, so a second click is needed for ShowMessageDialog to return.
    Click(dialog, "sbNo");
  }, QStringLiteral("delete.htm"));
  SetHTMLHelp(nullptr);
  EXPECT_EQ(result, mrNo);
  ASSERT_NE(htmlHelp.HelpWindowHandle(), nullptr);
  EXPECT_EQ(htmlHelp.HelpWindowHandle()->windowTitle(), "Deleting projects");
}

TEST_F(MessageDialogTest, WithoutAUserAnswersAtOnce) {
  // With nobody to answer, the call must return without waiting: mrOk for a plain notice, mrCancel
  // for a question, so that nothing is taken as confirmed.
  AppState::SetInteractive(false);
  EXPECT_EQ(ShowMessageDialog(nullptr, mtInformation, {}, QStringLiteral("Done"), QString(), QString()), mrOk);
  EXPECT_EQ(ShowMessageDialog(nullptr, mtConfirmation, {mbYes, mbNo}, QStringLiteral("Delete?"), QString(), QString()),
            mrCancel);
  // The list includes hidden windows, so no dialog object may be left behind either.
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
}

TEST_F(MessageDialogTest, TranslatedAtCreationAndAfterALanguageSwitch) {
  TempFolder folder;
  const QString german = folder.FilePath(QStringLiteral("Deutsch.xml"));
  // sbYes and sbNo are nested under their panels while sbCancel stands directly under the form,
  // and both forms of entry must be found. sbOk has no entry and keeps its built-in caption.
  WriteFileBytes(german, R"(<?xml version="1.0" encoding="UTF-8"?>
<LanguageData NativeName="Deutsch">
  <Strings><S ID="UMessageDialogFM_Close">Schließen</S></Strings>
  <Components>
    <C ID="TfmMessageDlg">
      <TfmMessageDlg Caption="Nachricht">
        <PanelBottom><PanelButtons><sbYes Caption="Ja"/><sbNo Caption="Nein"/></PanelButtons></PanelBottom>
        <sbCancel Caption="Abbrechen"/>
      </TfmMessageDlg>
    </C>
  </Components>
</LanguageData>)");
  // Created before the language is loaded, so its captions can change only through
  // RetranslateForms.
  TfmMessageDlg open;
  open.show();
  LocaleManager().LoadLocale(german);
  RetranslateForms();
  EXPECT_EQ(open.windowTitle(), "Nachricht");
  EXPECT_EQ(open.Button(mbYes)->text(), "Ja");
  EXPECT_EQ(open.Button(mbCancel)->text(), "Abbrechen");
  EXPECT_EQ(open.Button(mbOK)->text(), "OK");

  // The "Close" caption is set by code and comes from the Strings section, not from the form's
  // components.
  EXPECT_EQ(Ask({}, [](QWidget* dialog) {
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("sbOk"))->text(), "Schließen");
    Screenshot(*dialog, QStringLiteral("TfmMessageDlg-de"));
    Click(dialog, "sbOk");
  }), mrOk);
  {
    // A dialog created after the load is translated by its construction, with no further call.
    TfmMessageDlg created;
    EXPECT_EQ(created.windowTitle(), "Nachricht");
    EXPECT_EQ(created.Button(mbNo)->text(), "Nein");
  }

  // Going back must restore the built-in captions on the open dialog, so the German ones may not
  // have replaced them for good.
  LocaleManager().LoadDefaultLocale();
  RetranslateForms();
  EXPECT_EQ(open.windowTitle(), "Message");
  EXPECT_EQ(open.Button(mbYes)->text(), "Yes");
  EXPECT_EQ(open.Button(mbCancel)->text(), "Cancel");
}

}  // namespace
