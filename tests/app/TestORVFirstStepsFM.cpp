/*
 * Drives the First Steps wizard through its buttons and page links, on a temporary program folder
 * that the fixture fills before each test. ORV_PROGRAM_FOLDER leads the wizard to that folder, so
 * it is set before a wizard is built and unset afterwards. Links are clicked where the browser
 * draws them, and the outcome is read from the wizard's step, browser source, caption, image
 * window and the addresses passed to the desktop. The last test points the same variable at the
 * shipped pages.
 */
#include "tests/support/GuiTest.h"

#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>

#include "app/UORVFirstStepsFM.h"
#include "common/WideTools.h"
#include "common/forms/HTMLHelp.h"

namespace {

// Neither argument is escaped, so body can bring its own tags. The title is the text the tests
// expect back in LabelCaption or in the help window's title.
QByteArray Page(const char* title, const char* body) {
  return QByteArray("<html><head><title>") + title + "</title></head><body>" + body + "</body></html>";
}

}  // namespace

// Four step pages in a program folder of their own; step 2 carries every kind of link.
class FirstSteps : public GuiTest {
 protected:
  // A failed ASSERT in here ends the set-up and skips the test body, but GoogleTest still calls
  // TearDown, so the variable does not leak into later tests.
  void SetUp() override {
    GuiTest::SetUp();
    qputenv("ORV_PROGRAM_FOLDER", FProgram.Path().toUtf8());
    // mkpath also creates the missing parents, so FirstSteps/eng exists before the step pages are
    // written into it.
    QDir().mkpath(StepFolder() + QStringLiteral("Pics"));
    QDir().mkpath(StepFolder() + QStringLiteral("More"));
    const char* titles[] = {"Welcome", "Your first project", "Comparing", "Ready"};
    // Files count from 1 and the array from 0: Step2.htm gets titles[1], "Your first project".
    for (int step = 1; step <= 4; ++step)
      WriteFileBytes(StepFolder() + QStringLiteral("Step%1.htm").arg(step),
                     Page(titles[step - 1], step != 2 ? "<p>Text</p>"
                                                      : "<p><a href=\"Orvane://Pics/Shot.png#First%20look\">picture</a></p>"
                                                        "<p><a href=\"RedirectOrvane://More/Extra.htm/\">redirect</a></p>"
                                                        "<p><a href=\"https://www.example.org/Guide?Topic=A\">web</a></p>"
                                                        "<p><a href=\"Orvane://../../../Outside.png#Out\">outside</a></p>"
                                                        "<p><a href=\"javascript:alert(1)\">script</a></p>"));
    WriteFileBytes(StepFolder() + QStringLiteral("More/Extra.htm"), Page("More to read", "<p>Extra</p>"));
    // The size matters to the picture test: 120 x 80 leads to the window of 152 x 112 expected
    // there.
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(StepFolder() + QStringLiteral("Pics/Shot.png")));
    ASSERT_TRUE(picture.save(FProgram.FilePath(QStringLiteral("Outside.png"))));
  }
  void TearDown() override {
    qunsetenv("ORV_PROGRAM_FOLDER");
    GuiTest::TearDown();
  }

  // Ends with a slash, so callers append a file name directly. It is built from FProgram, so it
  // stays the same when a test changes the variable.
  QString StepFolder() const { return FProgram.Path() + QStringLiteral("/FirstSteps/eng/"); }

  // Clicks the link whose text is text, where it is drawn.
  static void ClickLink(TfmFirstSteps& wizard, const QString& text) {
    auto* browser = Find<QTextBrowser>(wizard, QStringLiteral("WebBrowser"));
    // The search starts at the top of the document and takes the first match, so the text must not
    // occur earlier on the page than in its link.
    const QTextCursor found = browser->document()->find(text);
    // A failed ASSERT leaves only this helper. The calling test goes on, without a click having
    // been made.
    ASSERT_FALSE(found.isNull()) << text.toStdString();
    QTextCursor inside(browser->document());
    // One position past the start puts the cursor between the first two letters, so the click
    // falls inside the link and not on its left edge.
    inside.setPosition(found.selectionStart() + 1);
    const QRect place = browser->cursorRect(inside);
    // cursorRect is in viewport coordinates, so the click goes to the viewport and not to the
    // browser widget.
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, place.center());
  }

  TempFolder FProgram;
};

TEST_F(FirstSteps, StepButtonsFollowTheStepAndEachStepShowsItsPage) {
  TfmFirstSteps wizard;
  wizard.show();
  EXPECT_EQ(wizard.windowTitle(), QStringLiteral("First Steps - Orvane"));
  EXPECT_EQ(wizard.minimumSize(), QSize(600, 300));
  auto* left = Find<QPushButton>(wizard, QStringLiteral("sbLeft"));
  auto* right = Find<QPushButton>(wizard, QStringLiteral("sbRight"));
  auto* finish = Find<QPushButton>(wizard, QStringLiteral("sbFinish"));
  auto* caption = Find<QLabel>(wizard, QStringLiteral("LabelCaption"));
  // The rows are one walk by a single wizard, so their order matters: each row's state is what its
  // click makes of the row before. The third row, for instance, clicks Next on step 1 and expects
  // step 2.
  const struct {
    QPushButton* click;  // null: the state at the start
    int step;
    bool previousEnabled, nextShown, finishShown;
    const char* caption;
  } steps[] = {
      {nullptr, 1, false, true, false, "Welcome"},
      {left, 1, false, true, false, "Welcome"},  // Previous on step 1 does nothing
      {right, 2, true, true, false, "Your first project"},
      {right, 3, true, true, false, "Comparing"},
      {right, 4, true, false, true, "Ready"},  // Finish in Next's place
      {left, 3, true, true, false, "Comparing"},
  };
  for (const auto& s : steps) {
    if (s.click) QTest::mouseClick(s.click, Qt::LeftButton);
    SCOPED_TRACE(s.step);
    EXPECT_EQ(wizard.CurrentStep(), s.step);
    EXPECT_EQ(wizard.FilePath(), StepFolder() + QStringLiteral("Step%1.htm").arg(s.step));
    EXPECT_EQ(left->isEnabled(), s.previousEnabled);
    EXPECT_EQ(right->isVisible(), s.nextShown);
    EXPECT_EQ(finish->isVisible(), s.finishShown);
    EXPECT_EQ(caption->text(), QString::fromLatin1(s.caption));
  }
  EXPECT_EQ(finish->text(), QStringLiteral("&Finish"));
  EXPECT_EQ(right->text(), QStringLiteral("&Next"));
  EXPECT_EQ(left->text(), QStringLiteral("&Previous"));
  EXPECT_EQ(Find<QPushButton>(wizard, QStringLiteral("sbHelp"))->text(), QStringLiteral("&Help"));
  EXPECT_EQ(Find<QPushButton>(wizard, QStringLiteral("sbCancel"))->text(), QStringLiteral("Cancel"));
}

TEST_F(FirstSteps, FinishAndCancelEndTheWizardWithTheirResults) {
  // Each round builds its own wizard, as the first one has ended with its result. Step 4 is chosen
  // because Finish is shown there.
  for (const auto& [button, result] : {std::pair{"sbFinish", mrOk}, std::pair{"sbCancel", mrCancel}}) {
    TfmFirstSteps wizard;
    wizard.SelectStep(4);
    // Set before ShowModal, which does not return until the click has ended the dialog.
    WhenModal([&](QWidget* modal) { QTest::mouseClick(Find<QPushButton>(*modal, QString::fromLatin1(button)), Qt::LeftButton); });
    EXPECT_EQ(wizard.ShowModal(), result) << button;
  }
}

TEST_F(FirstSteps, AMissingPageLeavesTheBrowserAsItWas) {
  // Removed before the wizard is built. Step 2 is then selected first, so the browser holds a
  // known page when step 3 finds none.
  QFile::remove(StepFolder() + QStringLiteral("Step3.htm"));
  TfmFirstSteps wizard;
  wizard.SelectStep(2);
  wizard.SelectStep(3);
  // The step number still moves to 3, while the browser and the caption stay with step 2.
  EXPECT_EQ(wizard.CurrentStep(), 3);
  EXPECT_EQ(Find<QTextBrowser>(wizard, QStringLiteral("WebBrowser"))->source(),
            QUrl::fromLocalFile(StepFolder() + QStringLiteral("Step2.htm")));
  EXPECT_EQ(Find<QLabel>(wizard, QStringLiteral("LabelCaption"))->text(), QStringLiteral("Your first project"));
}

// The address is taken as the page wrote it: a URL parser would make "Pics" "pics".
TEST_F(FirstSteps, APictureLinkShowsThePictureOfTheStepFolderUnderItsTitle) {
  TfmFirstSteps wizard;
  wizard.show();
  wizard.SelectStep(2);
  ClickLink(wizard, QStringLiteral("picture"));
  TfmShowImage* image = wizard.ImageWindow();
  // The lines below use the pointer, so the test stops here if no image window was made.
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->isVisible());
  EXPECT_FALSE(image->isModal());
  // The title comes from the part of the link after "#": "First%20look" is decoded to "First
  // look".
  EXPECT_EQ(image->windowTitle(), QStringLiteral("First look - Orvane Corva"));
  // The picture of 120 x 80 and 32 pixels more each way. The link leaves the wizard on step 2, as
  // checked next.
  EXPECT_EQ(image->size(), QSize(152, 112));
  EXPECT_EQ(wizard.CurrentStep(), 2);
  Screenshot(*image, QStringLiteral("ShowImage"));
}

TEST_F(FirstSteps, OtherLinksRedirectOpenOnTheDesktopOrAreRefused) {
  TfmFirstSteps wizard;
  wizard.show();
  wizard.SelectStep(2);
  auto* browser = Find<QTextBrowser>(wizard, QStringLiteral("WebBrowser"));
  Screenshot(wizard, QStringLiteral("FirstSteps-step2"));

  ClickLink(wizard, QStringLiteral("outside"));
  EXPECT_FALSE(wizard.ImageWindow()) << "a picture outside the FirstSteps folder";
  // Clicked before the web link, so the single address expected below also shows that neither the
  // script nor the outside link reached the desktop.
  ClickLink(wizard, QStringLiteral("script"));
  ClickLink(wizard, QStringLiteral("web"));
  EXPECT_EQ(OpenedUrls(), QStringList({"https://www.example.org/Guide?Topic=A"}));

  // Comes last because it replaces the page that holds the other links. The link ends in
  // "Extra.htm/", and the page is opened without that slash.
  ClickLink(wizard, QStringLiteral("redirect"));
  EXPECT_EQ(browser->source(), QUrl::fromLocalFile(StepFolder() + QStringLiteral("More/Extra.htm")));
  EXPECT_EQ(Find<QLabel>(wizard, QStringLiteral("LabelCaption"))->text(), QStringLiteral("More to read"));
  // A redirect changes the page and the caption but not the step.
  EXPECT_EQ(wizard.CurrentStep(), 2);
}

TEST_F(FirstSteps, HelpShowsTheLastChanges) {
  QDir().mkpath(FProgram.FilePath(QStringLiteral("help")));
  WriteFileBytes(FProgram.FilePath(QStringLiteral("help/last_changes.html")),
                 Page("Last changes", "<p>New</p>"));
  THTMLHelp help;
  // The folder is passed, not a page. The Help button is expected to find last_changes.html in it.
  help.SetHelpFile(FProgram.FilePath(QStringLiteral("help")));
  SetHTMLHelp(&help);
  TfmFirstSteps wizard;
  QTest::mouseClick(Find<QPushButton>(wizard, QStringLiteral("sbHelp")), Qt::LeftButton);
  // help is a local object, so the global pointer is cleared before the object goes out of scope.
  SetHTMLHelp(nullptr);
  QWidget* window = nullptr;
  // The test gets no pointer to the help window, so it is looked up by name among the top-level
  // windows. Hidden ones are passed over.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("fmHelpWindow") && w->isVisible()) window = w;
  ASSERT_TRUE(window);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Last changes"));
}

// The pages shipped with the program, in the wizard: each has a title, and each picture link
// shows its picture.
TEST_F(FirstSteps, TheShippedPagesHaveTitlesAndTheirPictures) {
  // Replaces the value from SetUp, and TearDown unsets it as usual. ORV_SOURCE_DIR must be a
  // string literal, since it is joined to the path at compile time.
  qputenv("ORV_PROGRAM_FOLDER", ORV_SOURCE_DIR "/app/data");
  const QRegularExpression pictureLink(QStringLiteral("<a href=\"Orvane://[^\"]+\">([^<]+)</a>"));
  TfmFirstSteps wizard;
  wizard.show();
  // Counts over all four steps. It numbers the screenshots from 0 and shows at the end that the
  // pattern matched at least one link.
  int pictures = 0;
  for (int step = 1; step <= 4; ++step) {
    wizard.SelectStep(step);
    EXPECT_FALSE(Find<QLabel>(wizard, QStringLiteral("LabelCaption"))->text().isEmpty()) << "Step" << step;
    Screenshot(wizard, QStringLiteral("FirstSteps-shipped-%1").arg(step));
    const QString page = QString::fromUtf8(ReadFileBytes(wizard.FilePath()));
    for (auto it = pictureLink.globalMatch(page); it.hasNext(); ++pictures) {
      const QString text = it.next().captured(1);
      ClickLink(wizard, text);
      ASSERT_TRUE(wizard.ImageWindow()) << text.toStdString();
      EXPECT_TRUE(wizard.ImageWindow()->isVisible()) << text.toStdString();
      EXPECT_GT(wizard.ImageWindow()->width(), 300) << text.toStdString();
      Screenshot(*wizard.ImageWindow(), QStringLiteral("ShowImage-shipped-%1").arg(pictures));
      // Closed so that isVisible in the next round shows that the next click opened the window
      // again.
      wizard.ImageWindow()->close();
    }
  }
  EXPECT_GT(pictures, 0);
}
