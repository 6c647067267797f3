// Every built-in skin keeps its texts readable: each text colour against the background it is
// drawn on, in the skin's colours and in what the windows take from them.
#include "tests/app/MainWindowFixture.h"

#include <QGroupBox>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "app/USkinManager.h"

namespace {

constexpr double kReadable = 4.5;

}  // namespace

TEST(SkinContrast, RatiosAreMeasuredAsForTheWeb) {
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
  EXPECT_NEAR(ContrastRatio(QColor(0x02, 0x02, 0x02), QColor(0x2f, 0x32, 0x38)), 1.61, 0.01);
}

TEST_F(MainWindow, EverySkinKeepsItsTextsReadable) {
  TfmOrvane window;
  IORVProject* project = window.ProjectManager().GetProject(0);
  window.OpenProjectWindow(*project);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* button = Find<QToolButton>(window, QStringLiteral("bbCreateNewProject"));
  auto* group = Find<QGroupBox>(window, QStringLiteral("gbLeft"));
  QProgressBar bar;
  for (const QString& name : window.SkinManager().SkinNames()) {
    SCOPED_TRACE(name.toStdString());
    const std::optional<TSkinColours> colours = TSkinManager::BuiltInColours(name);
    ASSERT_TRUE(colours);
    const struct {
      const char* What;
      QColor Text, Background;
    } pairs[] = {{"window", colours->WindowText, colours->Window},
                 {"field", colours->FieldText, colours->Field},
                 {"accent", colours->AccentText, colours->Accent},
                 {"link", colours->Link, colours->Window}};
    for (const auto& pair : pairs)
      EXPECT_GE(ContrastRatio(pair.Text, pair.Background), kReadable)
          << pair.What << " " << pair.Text.name().toStdString() << " on " << pair.Background.name().toStdString();

    window.SkinManager().SetSkinName(name);
    QApplication::processEvents();
    // What the widgets draw with: the top bar's buttons on their page, the sides' folder labels on
    // the project window, a progress bar's percentage on its done and its open part.
    const QPalette page = button->parentWidget()->palette();
    EXPECT_GE(ContrastRatio(button->palette().color(QPalette::ButtonText), page.color(QPalette::Window)), kReadable);
    EXPECT_GE(ContrastRatio(group->palette().color(QPalette::WindowText),
                            group->parentWidget()->palette().color(QPalette::Window)),
              kReadable);
    const QPalette progress = bar.palette();
    EXPECT_GE(ContrastRatio(progress.color(QPalette::HighlightedText), progress.color(QPalette::Highlight)), kReadable);
    EXPECT_GE(ContrastRatio(progress.color(QPalette::Text), progress.color(QPalette::Base)), kReadable);
  }
  window.SkinManager().SetSkinName(QStringLiteral("Opus (internal)"));
  Screenshot(window, QStringLiteral("TfmOrvane-Opus"));
  window.SkinManager().SetActive(false);
}
