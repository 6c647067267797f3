#include "tests/app/MainWindowFixture.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "ProjectForms/Corva/URunProgressFM.h"
#include "app/UOrvaneMainFM.h"
#include "common/WideTools.h"
#include "common/forms/AppState.h"
#include "common/forms/Vaultiq/UEnterContextCredentialsFM.h"

namespace {

const QByteArray kLanguageFile = "<?xml version=\"1.0\"?>\n<LanguageData NativeName=\"Deutsch\"><Strings/><Components/></LanguageData>\n";

QStringList Captions(const QMenu& menu) {
  QStringList captions;
  for (const QAction* item : menu.actions()) captions << item->text();
  return captions;
}

}  // namespace

TEST_F(MainWindow, TopBarFollowsTheActiveProjectWindowAndAProjectOpensOnce) {
  TfmOrvane window;
  // The first showing shows the window and asks for a project.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FProjectChoices == 1; }, 5000));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.objectName(), QStringLiteral("fmOrvane"));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Orvane Corva"));
  EXPECT_EQ(window.minimumSize(), QSize(700, 400));
  auto* tabs = Find<QTabWidget>(window, QStringLiteral("pgTopMenu"));
  ASSERT_TRUE(tabs);
  QStringList captions;
  for (int i = 0; i < tabs->count(); ++i) captions << tabs->tabText(i);
  EXPECT_EQ(captions, QStringList({"&File", "&Project", "&Synchronization", "&Windows", "&Help"}));
  EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("tsFile"));
  EXPECT_FALSE(tabs->isTabEnabled(1));
  EXPECT_FALSE(tabs->isTabEnabled(2));

  IORVProject* project = window.ProjectManager().GetProject(0);
  IProjectView* view = window.OpenProjectWindow(*project);
  ASSERT_TRUE(view);
  EXPECT_EQ(window.GetCurrentProject(), project);
  EXPECT_TRUE(tabs->isTabEnabled(1));
  EXPECT_TRUE(tabs->isTabEnabled(2));
  EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("tsSynchronization"));
  // The window list shows each window's caption: the project's name and its two folders.
  EXPECT_EQ(Captions(window.WindowListPopupMenu()),
            QStringList{QStringLiteral("Docs (%1 <-> %2)")
                            .arg(FFixture.Path(QStringLiteral("L")), FFixture.Path(QStringLiteral("R")))});
  Screenshot(window, QStringLiteral("TfmOrvane"));

  window.MdiArea().activeSubWindow()->showMinimized();
  EXPECT_EQ(window.OpenProjectWindow(*project), view);
  EXPECT_EQ(window.MdiArea().subWindowList().size(), 1);
  EXPECT_FALSE(window.MdiArea().activeSubWindow()->isMinimized());

  window.findChild<QAction*>(QStringLiteral("acWindowsClose"))->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.WindowListPopupMenu().actions().isEmpty(); }, 5000));
  EXPECT_FALSE(tabs->isTabEnabled(2));
}

TEST_F(MainWindow, LanguageMenuListsTheUsableLanguageFilesAndAPickIsStored) {
  WriteFileBytes(FDataFolder.FilePath(QStringLiteral("de.xml")), kLanguageFile);
  WriteFileBytes(FDataFolder.FilePath(QStringLiteral("other.xml")), "<?xml version=\"1.0\"?><Other NativeName=\"X\"/>");
  WriteFileBytes(FDataFolder.FilePath(QStringLiteral("noname.xml")), "<?xml version=\"1.0\"?><languagedata/>");
  WriteFileBytes(FDataFolder.FilePath(QStringLiteral("broken.xml")), "<LanguageData NativeName=");
  TfmOrvane window;
  EXPECT_EQ(Captions(window.LanguagePopupMenu()), QStringList({"English", "Deutsch"}));
  EXPECT_TRUE(Find<QWidget>(window, QStringLiteral("gbLanguage"))->isVisibleTo(&window));
  EXPECT_FALSE(QFileInfo::exists(TfmOrvane::UserSettingsFileName())) << "nothing is written before a pick";

  window.LanguagePopupMenu().actions()[1]->trigger();
  const QString picked = FDataFolder.FilePath(QStringLiteral("de.xml"));
  EXPECT_EQ(window.GetLanguageFileName(), picked);
  EXPECT_TRUE(SettingsText().contains(QStringLiteral("FilePath=") + picked + QStringLiteral("\r\nLanguageSelected=True")))
      << SettingsText().toStdString();
  EXPECT_TRUE(SettingsText().contains(QStringLiteral("SkinName=Office2007 Blue (internal)")));

  window.LanguagePopupMenu().actions()[0]->trigger();
  EXPECT_EQ(window.GetLanguageFileName(), QString());
  EXPECT_TRUE(SettingsText().contains(QStringLiteral("LanguageSelected=True")));
}

TEST_F(MainWindow, LanguageGroupIsHiddenWithoutLanguageFiles) {
  TfmOrvane window;
  EXPECT_EQ(Captions(window.LanguagePopupMenu()), QStringList({"English"}));
  EXPECT_FALSE(Find<QWidget>(window, QStringLiteral("gbLanguage"))->isVisibleTo(&window));
}

TEST_F(MainWindow, SkinPickIsAppliedAndStored) {
  TfmOrvane window;
  QMenu menu;
  window.SkinManager().FillMenu(menu);
  ASSERT_EQ(menu.actions().size(), 18);  // sixteen skins, a separator, "Skins off"
  menu.actions()[5]->trigger();           // "Opus (internal)"
  EXPECT_EQ(window.SkinManager().SkinName(), QStringLiteral("Opus (internal)"));
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
  EXPECT_TRUE(SettingsText().contains(QStringLiteral("SkinName=Opus (internal)\r\nSkinActive=True")));
  menu.actions().last()->trigger();
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  EXPECT_TRUE(SettingsText().contains(QStringLiteral("SkinActive=False")));
}

TEST_F(MainWindow, UnreadableSettingsAreReportedAndTheDefaultsApply) {
  // A folder in the settings file's place cannot be read as a file.
  ASSERT_TRUE(QDir().mkpath(TfmOrvane::UserSettingsFileName()));
  QString reported;
  WhenModal([&](QWidget* box) {
    reported = box->findChild<QLabel*>(QStringLiteral("LabelCaption"))->text();
    box->close();
  });
  TfmOrvane window;
  EXPECT_TRUE(reported.startsWith(QStringLiteral("The settings file ") + TfmOrvane::UserSettingsFileName() +
                                  QStringLiteral(" cannot be read")))
      << reported.toStdString();
  EXPECT_EQ(window.SkinManager().SkinName(), TSkinManager::kDefaultSkin);
  EXPECT_TRUE(window.SkinManager().Active());
}

TEST_F(MainWindow, AStoredLanguageFileThatDoesNotLoadFallsBackToEnglishWithAMessage) {
  // Their document element and name pass the menu's look, but neither is a usable language file.
  const struct {
    const char* Content;
    const char* Reason;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<LanguageData NativeName=\"X\"><Strings><String ID=\"a\"></Strings>", "at line 2"},
      {"<?xml version=\"1.0\"?>\n<LanguageData NativeName=\"X\"><Strings/></LanguageData>", "No Components element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reason);
    const QString file = FDataFolder.FilePath(QStringLiteral("broken.xml"));
    WriteFileBytes(file, c.Content);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(TfmOrvane::UserSettingsFileName()).path()));
    WriteFileBytes(TfmOrvane::UserSettingsFileName(),
                   ("[Language]\r\nFilePath=" + file + "\r\nLanguageSelected=True\r\n").toUtf8());
    QString reported;
    WhenModal([&](QWidget* box) {
      reported = box->findChild<QLabel*>(QStringLiteral("LabelCaption"))->text();
      box->close();
    });
    TfmOrvane window;
    EXPECT_TRUE(reported.startsWith(QStringLiteral("The language file ") + file + QStringLiteral(" cannot be used")))
        << reported.toStdString();
    // The reason is the file's, in words; where in the program it was found is nothing to the user.
    EXPECT_TRUE(reported.contains(QLatin1String(c.Reason))) << reported.toStdString();
    EXPECT_FALSE(reported.contains(QLatin1String(".cpp"))) << reported.toStdString();
    EXPECT_EQ(window.GetLanguageFileName(), file);
  }
}

// Closing the main window while a run is in progress ends the run at its next check, keeping
// what it did, its backups and its log, and only then closes the window.
TEST_F(MainWindow, ClosingDuringAnApplyCancelsTheRunFirst) {
  TfmOrvane window;
  QApplication::processEvents();
  IORVProject* project = window.ProjectManager().GetProject(0);
  window.OpenProjectWindow(*project);
  project->ScanFolders(nullptr);
  TSteppingClock clock(300);
  bool closeAsked = false;
  WhenModal([&](QWidget* dialog) {
    QObject::connect(dialog->findChild<QProgressBar*>(QStringLiteral("Gauge")), &QProgressBar::valueChanged, [&](int value) {
      if (value > 300 && !closeAsked) {
        closeAsked = true;
        window.close();
        EXPECT_TRUE(window.isVisible()) << "the window waits for the run";
      }
    });
  });
  window.findChild<QAction*>(QStringLiteral("acProjectLeftToRight"))->setEnabled(true);
  window.findChild<QAction*>(QStringLiteral("acProjectLeftToRight"))->trigger();
  ASSERT_TRUE(closeAsked);
  EXPECT_FALSE(TRunTracker::Instance().Running());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000));
  EXPECT_EQ(FFixture.Logs().size(), 1);
  EXPECT_FALSE(QDir(FFixture.Path(QStringLiteral("R/docs"))).entryList(QDir::Files).isEmpty());
}

// The first-steps start mode shows the wizard and then ends the program: its quit, asked before
// any event loop runs, waits in the queue for the loop.
TEST_F(MainWindow, FirstStepsModeShowsTheWizardThenEndsTheProgram) {
  QDir().mkpath(FDataFolder.FilePath(QStringLiteral("FirstSteps/eng")));
  WriteFileBytes(FDataFolder.FilePath(QStringLiteral("FirstSteps/eng/Step1.htm")),
                 "<html><head><title>Welcome</title></head><body></body></html>");
  SetProgramArguments(QStringList{QStringLiteral("OrvaneCorva"), QStringLiteral("FirstSteps"), QStringLiteral("True")});
  QString wizard, caption;
  WhenModal([&](QWidget* modal) {
    wizard = modal->objectName();
    caption = Find<QLabel>(*modal, QStringLiteral("LabelCaption"))->text();
    QTest::mouseClick(Find<QPushButton>(*modal, QStringLiteral("sbCancel")), Qt::LeftButton);
  });
  TfmOrvane window;
  EXPECT_EQ(wizard, QStringLiteral("fmFirstSteps"));
  EXPECT_EQ(caption, QStringLiteral("Welcome"));
  // The application's own loop, as in the program: a quit also ends every nested loop started
  // later until the application's loop runs again, so a plain QEventLoop would leave it pending.
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  fallback.start(10000);
  EXPECT_EQ(QApplication::exec(), 0) << "the quit was lost";
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(FProjectChoices, 0);
  EXPECT_EQ(GetFileSystemManager()->GetAuthenticationContextManager(), nullptr) << "a start mode asks for no login";
}

// The remote file systems ask the process's credentials dialog for the online login, as long as
// the main window lives.
TEST_F(MainWindow, ItsCredentialsDialogAnswersForTheFileSystemsWhileItLives) {
  {
    TfmOrvane window;
    const auto* dialog =
        dynamic_cast<TfmEnterContextCredentials*>(GetFileSystemManager()->GetAuthenticationContextManager().get());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog, GetContextCredentialsForm()) << "the one dialog the connections list logs in with too";
    EXPECT_FALSE(dialog->isVisible());
  }
  EXPECT_EQ(GetFileSystemManager()->GetAuthenticationContextManager(), nullptr);
}

TEST_F(MainWindow, AboutShowsTheAboutBox) {
  TfmOrvane window;
  QString shown;
  WhenModal([&](QWidget* modal) {
    shown = modal->objectName();
    modal->close();
  });
  window.findChild<QAction*>(QStringLiteral("acHelpAbout"))->trigger();
  EXPECT_EQ(shown, QStringLiteral("fmCorvaAboutBox"));
}

TEST_F(MainWindow, ItsPlaceSizeAndMaximisedStateComeBackInsideTheScreen) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect placed(40, 50, 720, 420);
  QPoint framePlace;
  {
    TfmOrvane window;
    window.setGeometry(placed);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    framePlace = window.pos();
    window.close();
  }
  {
    TfmOrvane window;
    EXPECT_EQ(window.pos(), framePlace);
    EXPECT_EQ(window.size(), placed.size());
    EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
    window.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMaximized(); }));
    window.close();
  }
  {
    TfmOrvane window;
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    // Back to normal, it takes the place it had before it was maximised.
    EXPECT_EQ(window.normalGeometry().size(), placed.size());
  }
  // A size stored at another scaling, larger than this screen: the window fits the screen.
  {
    TINIOptions stored;
    stored.SetFileName(TfmOrvane::UserSettingsFileName());
    stored.Load();
    stored.SetValue(QStringLiteral("ByClassName/TfmOrvane/Left"), qint64(available.width() / 2));
    stored.SetValue(QStringLiteral("ByClassName/TfmOrvane/Width"), qint64(available.width() * 2));
    stored.SetValue(QStringLiteral("ByClassName/TfmOrvane/Height"), qint64(available.height() * 2));
    stored.SetValue(QStringLiteral("ByClassName/TfmOrvane/AdditionalParameters7A4060872CAF48E88E90749AEF5102E9/Maximized"),
                    QStringLiteral("False"));
    stored.Save();
  }
  TfmOrvane window;
  EXPECT_TRUE(available.contains(window.frameGeometry())) << window.width() << "x" << window.height();
}

TEST_F(MainWindow, TheProjectWindowsAndAboutShowTheProgramIcon) {
  TfmOrvane window;
  window.OpenProjectWindow(*window.ProjectManager().GetProject(0));
  EXPECT_FALSE(window.MdiArea().activeSubWindow()->windowIcon().isNull());
  EXPECT_FALSE(window.windowIcon().isNull());
  bool iconShown = false;
  WhenModal([&](QWidget* about) {
    const QLabel* icon = about->findChild<QLabel*>(QStringLiteral("ProgramIcon"));
    iconShown = icon && !icon->pixmap().isNull();
    Screenshot(*about, QStringLiteral("TfmCorvaAboutBox"));
    about->close();
  });
  window.findChild<QAction*>(QStringLiteral("acHelpAbout"))->trigger();
  EXPECT_TRUE(iconShown);
}
