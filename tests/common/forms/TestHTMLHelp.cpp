/*
 * Shows help topics from a temporary folder in a help window and checks addresses, links, window
 * placement and lifetime. The fixture builds a small help tree with a page in a subfolder, a page
 * at the root and a file just outside the tree. The tests ask THTMLHelp for topics and then
 * inspect the window it hands out, or call that window's browser directly to follow links and load
 * resources.
 */
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QPointer>
#include <QTest>
#include <QTextBrowser>

#include "common/forms/HTMLHelp.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TestSupport.h"

namespace {

class HTMLHelpTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    FHelpFolder = FFolder.FilePath(QStringLiteral("Help"));
    QDir().mkpath(FHelpFolder + QStringLiteral("/topics"));
    // The page lies one level down, so "../options.htm" stays inside the help folder while
    // "../../secret.png" leads out of it.
    WriteFileBytes(FHelpFolder + QStringLiteral("/topics/start.htm"),
                   "<html><head><title>First steps</title></head><body><p>Welcome</p>"
                   "<a href=\"../options.htm#filters\">Options</a><img src=\"../../secret.png\"></body></html>");
    WriteFileBytes(FHelpFolder + QStringLiteral("/options.htm"),
                   "<html><head><title>Project options</title></head><body><a name=\"filters\">Filters</a></body></html>");
    // The file really exists beside the help folder, so refusing it can't be explained by a
    // missing file.
    WriteFileBytes(FFolder.FilePath(QStringLiteral("secret.png")), "not for the help");
    FHelp.SetHelpFile(FHelpFolder);
  }

  // Needs an earlier ShowTopic: until the first topic is shown the window handle is null.
  QString Shown() const { return FHelp.HelpWindowHandle()->Browser()->toPlainText(); }

  TempFolder FFolder;
  QString FHelpFolder;
  // Declared after FFolder and therefore destroyed before it, so the help window goes while the
  // folder object still exists.
  THTMLHelp FHelp;
};

TEST_F(HTMLHelpTest, TopicAddressAddsTheSuffixUnlessTheTopicEndsWithIt) {
  struct TCase {
    const char* Suffix;
    const char* Topic;
    const char* Address;
  };
  // The suffix is compared without regard to case: with ".htm", "start" becomes "start.htm" but
  // "START.HTM" stays as it is.
  for (const TCase& c : std::vector<TCase>{{"", "start.htm", "/h::/start.htm"},
                                           {".htm", "start", "/h::/start.htm"},
                                           {".htm", "START.HTM", "/h::/START.HTM"}}) {
    THTMLHelp help;
    help.SetHelpFile(QStringLiteral("/h"));
    help.SetHTMLSuffix(QLatin1String(c.Suffix));
    EXPECT_EQ(help.TopicAddress(QLatin1String(c.Topic)), QLatin1String(c.Address));
  }
}

TEST_F(HTMLHelpTest, ShowsTheTopicInOneHelpWindowAndFollowsLinksInsideTheHelp) {
  EXPECT_EQ(FHelp.HelpWindowHandle(), nullptr);
  FHelp.ShowTopic(nullptr, QStringLiteral("topics/start.htm"));
  TfmHelpWindow* window = FHelp.HelpWindowHandle();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "First steps");
  EXPECT_TRUE(Shown().contains("Welcome"));
  Screenshot(*window, QStringLiteral("TfmHelpWindow"));

  // Raises the browser's signal directly, which needs no mouse position. The link is relative to
  // the shown page, so from topics/start.htm it resolves to options.htm at the root of the help.
  emit window->Browser()->anchorClicked(QUrl(QStringLiteral("../options.htm#filters")));
  EXPECT_EQ(window->windowTitle(), "Project options");

  FHelp.ShowTopic(nullptr, QStringLiteral("topics/start.htm"));
  EXPECT_EQ(FHelp.HelpWindowHandle(), window);
  EXPECT_EQ(window->windowTitle(), "First steps");
}

TEST_F(HTMLHelpTest, NothingOutsideTheHelpFolderIsShown) {
  // The first and last topics both resolve to the existing secret.png, one directly and one by way
  // of a subfolder; the middle one stays inside but has no file.
  for (const char* topic : {"../secret.png", "missing.htm", "topics/../../secret.png"}) {
    SCOPED_TRACE(topic);
    FHelp.ShowTopic(nullptr, QLatin1String(topic));
    EXPECT_EQ(Shown(), QStringLiteral("The help page \"%1\" is not found.").arg(QLatin1String(topic)));
    EXPECT_EQ(FHelp.HelpWindowHandle()->windowTitle(), "Help");
  }
  // Makes topics/start.htm the base for the relative addresses below. The last of them also climbs
  // a folder yet loads, which shows that the place decides and not the "..".
  FHelp.ShowTopic(nullptr, QStringLiteral("topics/start.htm"));
  QTextBrowser* browser = FHelp.HelpWindowHandle()->Browser();
  EXPECT_FALSE(browser->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("../../secret.png"))).isValid());
  EXPECT_FALSE(browser->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("http://127.0.0.1:9/x.png"))).isValid());
  EXPECT_TRUE(browser->loadResource(QTextDocument::HtmlResource, QUrl(QStringLiteral("../options.htm"))).isValid());
}

TEST_F(HTMLHelpTest, TheHelpWindowOpensInsideTheScreenKeepsItsPlaceAndEscapeClosesIt) {
  FHelp.ShowTopic(nullptr, QStringLiteral("topics/start.htm"));
  // Escape deletes the window, and a QPointer turns null then, where a plain pointer would dangle.
  QPointer<TfmHelpWindow> window = FHelp.HelpWindowHandle();
  const QRect available = window->screen()->availableGeometry();
  // A window beside the program: not the whole screen, its title bar (and close box) on it.
  EXPECT_TRUE(available.contains(window->frameGeometry())) << window->frameGeometry().width();
  EXPECT_LT(window->width(), available.width());
  // Without CustomizeWindowHint the platform supplies its usual title bar, so the close button
  // flag is needed only when that hint is set.
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint || !(window->windowFlags() & Qt::CustomizeWindowHint));
  // Where the user put it, it stays for the next topic.
  const QRect placed(QPoint(10, 10), QSize(300, 200));
  window->setGeometry(placed);
  FHelp.ShowTopic(nullptr, QStringLiteral("options.htm"));
  EXPECT_EQ(window->geometry(), placed);

  ASSERT_TRUE(QTest::qWaitForWindowActive(window.data()));
  QTest::keyClick(window.data(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(window.isNull());
}

TEST_F(HTMLHelpTest, FreeingTheHelpClosesItsWindow) {
  auto help = std::make_unique<THTMLHelp>();
  help->SetHelpFile(FHelpFolder);
  help->ShowTopic(nullptr, QStringLiteral("options.htm"));
  const QPointer<TfmHelpWindow> window = help->HelpWindowHandle();
  // No event loop runs between this and the check, so the window must be deleted at once, not
  // later.
  help.reset();
  EXPECT_TRUE(window.isNull());
}

}  // namespace
