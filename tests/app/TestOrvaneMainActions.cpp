// The main window's top bar: which actions each state enables, the project flows through the
// project options and the project list, the login button, the help actions, and the hints.
#include "tests/app/MainWindowFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFocusEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <chrono>

#include "Core/UProjectSettings.h"
#include "ProjectForms/Corva/ULeafCorvaFrame.h"
#include "app/UCheckForUpdatesFM.h"
#include "app/UOrvaneFileSystems.h"
#include "app/UOrvaneMainActions.h"
#include "common/forms/DesktopLauncher.h"
#include "common/forms/Vaultiq/UEnterContextCredentialsFM.h"

namespace {

// Registers itself for as long as it lives, so a test declares it before the window, and it is
// then destroyed after the window. The destructor sets null and does not bring back an earlier
// launcher, so two of these must not overlap.
class TRecordingLauncher final : public IDesktopLauncher {
 public:
  TRecordingLauncher() { SetDesktopLauncher(this); }
  ~TRecordingLauncher() override { SetDesktopLauncher(nullptr); }
  bool Open(const QUrl& AUrl) override {
    // The encoded form keeps the percent escapes, so a test can tell "%26" from a plain "&".
    Opened << QString::fromUtf8(AUrl.toEncoded());
    return true;
  }
  QStringList Opened;
};

// A name that is not found is reported here and null is returned. EXPECT does not stop the test,
// so the message is out before a caller uses the pointer.
QAction* Action(const TfmOrvane& window, const char* name) {
  auto* action = window.findChild<QAction*>(QLatin1String(name));
  EXPECT_TRUE(action) << name;
  return action;
}

// The names of the given actions that are enabled.
QStringList Enabled(const TfmOrvane& window, const QStringList& names) {
  // The result keeps the order of names, so expected lists must be written in that order too. The
  // states are read as they are: call UpdateActions first where they may have changed.
  QStringList enabled;
  for (const QString& name : names)
    if (Action(window, name.toLatin1().constData())->isEnabled()) enabled << name;
  return enabled;
}

// The first four need a second project window, the other five are enabled with one. The tests
// compare whole lists, so the order here counts.
const QStringList kWindowCommands = {"acWindowsTile",     "acWindowsCascade",  "acWindowsNext",
                                     "acWindowsPrevious", "acWindowsSelectOne", "acWindowsMaximize",
                                     "acWindowsMinimize", "acWindowsSetNormal", "acWindowsClose"};
// Enabled as soon as a project window is current, compared or not.
const QStringList kProjectCommands = {"acModifyProjectSettings", "acDeleteProject", "acProjectScanFolders"};
// These wait for a completed comparison of the current project.
const QStringList kScannedCommands = {"acProjectLeftToRight",        "acProjectRightToLeft",   "acProjectActionsCopyToRight",
                                      "acProjectActionsCopyToLeft",  "acProjectActionsDelete", "acProjectActionsManual",
                                      "acDoNotCopy"};

// Fills the project options dialog with two folders and a name, backups and tracking off, and
// saves; a refused save is cancelled and its hint returned.
QString SaveProjectOptions(QWidget* dialog, const QString& left, const QString& right, const QString& name) {
  for (const char* box : {"cbLeftEnableBackup", "cbRightEnableBackup", "cbEnableTrackingOptions"})
    dialog->findChild<QCheckBox*>(QLatin1String(box))->setChecked(false);
  dialog->findChild<QLineEdit*>(QStringLiteral("edLeftPrimaryFolder"))->setText(left);
  dialog->findChild<QLineEdit*>(QStringLiteral("edRightPrimaryFolder"))->setText(right);
  dialog->findChild<QLineEdit*>(QStringLiteral("edProjectName"))->setText(name);
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("bbOk")), Qt::LeftButton);
  // A dialog that is still visible after OK has refused to save. An empty return value therefore
  // means saved.
  if (!dialog->isVisible()) return QString();
  // Read before the dialog is closed, because closing it also takes the hint away.
  const QString hint = QToolTip::text();
  dialog->close();
  return hint;
}

}  // namespace

TEST(MainWindowTexts, LoginCaptionKeepsShortNamesAndBreaksLongOnes) {
  // Four characters or fewer stay as they are. Longer names are cut into lines of eight: the 14
  // characters of "anna.berg@mail" become 8 and 6. Sixteen fill two lines, and the seventeenth is
  // replaced by "..." on a third. "annab" fits on its first line but still gets the line break.
  const struct {
    QString name;
    QString caption;
  } cases[] = {
      {QString(), QString()},
      {QStringLiteral("anna"), QStringLiteral("anna")},
      {QStringLiteral("annab"), QStringLiteral("annab\n")},
      {QStringLiteral("anna.berg@mail"), QStringLiteral("anna.ber\ng@mail")},
      {QStringLiteral("0123456789abcdef"), QStringLiteral("01234567\n89abcdef")},
      {QStringLiteral("0123456789abcdefg"), QStringLiteral("01234567\n89abcdef\n...")},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLoginCaption(c.name), c.caption) << c.name.toStdString();
}

TEST(MainWindowTexts, SearchPhraseIsEncodedAsOneQueryValue) {
  // A further parameter follows the %s, so a phrase that broke out of its value would show up in
  // the comparison.
  const QString address = QStringLiteral("https://search.example/cse?cx=sites&ie=UTF-8&q=%s&look=plain");
  // Characters with a meaning in a query are escaped: "&" becomes %26, "+" becomes %2B and "#"
  // becomes %23. Other letters are escaped byte by byte in UTF-8, so "ö" gives %C3%B6. A percent
  // sign typed by the user becomes %25.
  const struct {
    QString phrase;
    const char* url;
  } cases[] = {
      {QStringLiteral("two words"), "https://search.example/cse?cx=sites&ie=UTF-8&q=two%20words&look=plain"},
      {QStringLiteral("a&b=c+d#e"), "https://search.example/cse?cx=sites&ie=UTF-8&q=a%26b%3Dc%2Bd%23e&look=plain"},
      {QStringLiteral("Größe €"), "https://search.example/cse?cx=sites&ie=UTF-8&q=Gr%C3%B6%C3%9Fe%20%E2%82%AC&look=plain"},
      {QStringLiteral("50% /x?"), "https://search.example/cse?cx=sites&ie=UTF-8&q=50%25%20%2Fx%3F&look=plain"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SearchTheWebUrl(address, c.phrase).toEncoded(), QByteArray(c.url)) << c.phrase.toStdString();
}

// Window commands follow the number of project windows; compare follows a current project, and
// applying and setting actions wait for its first completed comparison.
TEST_F(MainWindow, EnablingFollowsTheWindowsAndTheComparison) {
  TfmOrvane window;
  // UpdateActions is called by hand after each change, so the states can be read at once without
  // waiting for the window to refresh itself.
  window.UpdateActions();
  EXPECT_EQ(Enabled(window, kWindowCommands), QStringList());
  EXPECT_EQ(Enabled(window, kProjectCommands + kScannedCommands), QStringList());
  for (const char* always : {"acNewProject", "acOpenProject", "acSetupConnections", "acLogin", "acExit", "acHelpAbout",
                             "acHelpTopic", "acHelpCheckForUpdates", "acHelpSearchWeb", "acHelpNavigateTarnwell"})
    EXPECT_TRUE(Action(window, always)->isEnabled()) << always;

  IORVProject& first = *window.ProjectManager().GetProject(0);
  window.OpenProjectWindow(first);
  window.UpdateActions();
  // With one window there is nothing to tile, cascade or step to, so those four commands stay
  // disabled.
  EXPECT_EQ(Enabled(window, kWindowCommands),
            QStringList({"acWindowsSelectOne", "acWindowsMaximize", "acWindowsMinimize", "acWindowsSetNormal", "acWindowsClose"}));
  EXPECT_EQ(Enabled(window, kProjectCommands + kScannedCommands), kProjectCommands);
  EXPECT_FALSE(Find<QToolButton>(window, QStringLiteral("bbSyncApplyToLeft"))->isEnabled()) << "the button follows its action";
  EXPECT_TRUE(Find<QToolButton>(window, QStringLiteral("bbScanFolders"))->isEnabled());

  // The project is scanned directly, not through the window. The next check relies on the
  // comparison being complete when this call returns.
  first.ScanFolders(nullptr);
  window.UpdateActions();
  EXPECT_EQ(Enabled(window, kProjectCommands + kScannedCommands), kProjectCommands + kScannedCommands);
  EXPECT_TRUE(Find<QToolButton>(window, QStringLiteral("bbSyncDoNotCopy"))->isEnabled());

  // This project has never been compared. Opening its window makes it the current one, which
  // disables the scanned commands again although the first project keeps its comparison.
  IORVProject& second = *window.ProjectManager().NewProject();
  window.OpenProjectWindow(second);
  window.UpdateActions();
  EXPECT_EQ(Enabled(window, kWindowCommands), kWindowCommands);
  EXPECT_EQ(Enabled(window, kProjectCommands + kScannedCommands), kProjectCommands) << "the new window's project";
  // Shown only now, for the screenshots: the states above do not need a visible window.
  window.show();
  auto* tabs = Find<QTabWidget>(window, QStringLiteral("pgTopMenu"));
  for (int tab = 0; tab < tabs->count(); ++tab) {
    tabs->setCurrentIndex(tab);
    Screenshot(window, QStringLiteral("TfmOrvane-") + tabs->currentWidget()->objectName());
  }
  // Schedules are not offered: their group stays hidden whatever the project.
  EXPECT_FALSE(Find<QWidget>(window, QStringLiteral("gbProjectSchedule"))->isVisibleTo(&window));
  // Hiding the group does not disable its actions, so each still has a state of its own.
  EXPECT_TRUE(Action(window, "acNewSchedule")->isEnabled());
  EXPECT_FALSE(Action(window, "acModifySchedule")->isEnabled());
}

// The set-actions buttons change the action of what is selected in the current project window.
TEST_F(MainWindow, ItemActionsGoToTheCurrentWindowsSelection) {
  TfmOrvane window;
  IORVProject& project = *window.ProjectManager().GetProject(0);
  window.OpenProjectWindow(project);
  Action(window, "acProjectScanFolders")->trigger();
  // The set-actions commands need a completed comparison, so the test stops here without one.
  ASSERT_TRUE(project.GetScanComplete());
  // Triggering a disabled QAction does nothing, so the states have to be brought up to date after
  // the comparison and before the loop.
  window.UpdateActions();
  TFrLeafCorva& left = *window.GetCurrentForm()->Frame().LeftFrame();
  // The window is not shown in this test and gets no focus of its own, so the left folder tree is
  // sent the event by hand.
  QFocusEvent entered(QEvent::FocusIn);
  QApplication::sendEvent(&left.Folders(), &entered);
  // The first row stands for the root item, whose action is read through GetRootState below.
  left.Folders().setCurrentIndex(left.Folders().model()->index(0, 0));
  // Each expected result differs from that of the row before, so an action that changed nothing
  // would be noticed from the second row on.
  const struct {
    const char* action;
    TCopyAction result;
  } cases[] = {
      {"acProjectActionsDelete", caDeleteLeft},      {"acProjectActionsCopyToLeft", caRightToLeft},
      {"acProjectActionsManual", caAskMe},           {"acDoNotCopy", caLeaveIntact},
      {"acProjectActionsCopyToRight", caLeftToRight},
  };
  for (const auto& c : cases) {
    Action(window, c.action)->trigger();
    EXPECT_EQ(project.GetRootState()->GetAction(), c.result) << c.action;
  }
}

// Buttons carry their own captions where they differ from their action's.
TEST_F(MainWindow, ButtonsShowTheirOwnCaptions) {
  TfmOrvane window;
  const struct {
    const char* button;
    const char* caption;
    const char* action;
  } cases[] = {
      {"bbScanFolders", "&Compare folders", "&Scan folders"},
      {"bbSyncDoNotCopy", "L&eave intact", "Do &not copy"},
      {"bbCreateNewProject", "Create &new project", "Create &new project"},
  };
  for (const auto& c : cases) {
    auto* button = Find<QToolButton>(window, QLatin1String(c.button));
    // Refreshed before the caption is read, because a refresh must not put the action's own text
    // back on the button.
    window.UpdateActions();
    EXPECT_EQ(button->text(), QLatin1String(c.caption));
  }
  // The actions keep their texts: only the buttons carry the other captions.
  EXPECT_EQ(Action(window, "acProjectScanFolders")->text(), QStringLiteral("&Scan folders"));
  EXPECT_EQ(Action(window, "acDoNotCopy")->text(), QStringLiteral("Do &not copy"));
}

TEST_F(MainWindow, CancellingANewProjectLeavesNoProject) {
  TfmOrvane window;
  const int before = window.ProjectManager().GetProjectCount();
  // The file names are taken before the dialog opens, so a project file written too early and left
  // behind would be found as well as an extra project in memory.
  const QStringList files = QDir(GetProjectsFolder()).entryList(QDir::Files);
  // Closing the dialog without pressing OK is the cancelling. The handler is set first, since
  // trigger returns only when the dialog is gone.
  WhenModal([](QWidget* dialog) { dialog->close(); });
  Action(window, "acNewProject")->trigger();
  EXPECT_EQ(window.ProjectManager().GetProjectCount(), before);
  EXPECT_EQ(QDir(GetProjectsFolder()).entryList(QDir::Files), files);
  EXPECT_TRUE(window.MdiArea().subWindowList().isEmpty());
}

// The options dialog's refusals point at the field through the main window; a saved new project
// is on disk and its window open.
TEST_F(MainWindow, ANewProjectIsSavedAndItsWindowOpened) {
  TfmOrvane window;
  const QString left = FFixture.Path(QStringLiteral("L"));
  const QString right = FFixture.Path(QStringLiteral("New"));
  QString refused;
  WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName(), QStringLiteral("fmProjectOptions"));
    // The left folder is left empty on purpose. SaveProjectOptions returns the refusal's hint and
    // cancels the dialog, so this attempt ends without a project.
    refused = SaveProjectOptions(dialog, QString(), right, QStringLiteral("Mirror"));
  });
  Action(window, "acNewProject")->trigger();
  EXPECT_EQ(refused, QStringLiteral("Left panel synchronization folder is not defined yet."));
  // One project is there from the fixture. The refused one must not have been added to it.
  ASSERT_EQ(window.ProjectManager().GetProjectCount(), 1);

  WhenModal([&](QWidget* dialog) { refused = SaveProjectOptions(dialog, left, right, QStringLiteral("Mirror")); });
  Action(window, "acNewProject")->trigger();
  // An empty string means the dialog closed on OK, so the save was accepted.
  ASSERT_EQ(refused, QString());
  ASSERT_EQ(window.ProjectManager().GetProjectCount(), 2);
  // No project was picked here: the new one is current because its window was opened.
  IORVProject* project = window.GetCurrentProject();
  ASSERT_TRUE(project);
  EXPECT_EQ(project->GetSettings().GetProjectOptions().GetProjectName(), QStringLiteral("Mirror"));
  // The file name is derived from the project's Guid and not from its name, so the test asks for
  // it.
  const QString file = GetProjectFileName(project->GetSettings().GetGuid());
  EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(file)).contains(QStringLiteral("PrimaryFolder=") + right));
  EXPECT_FALSE(QToolTip::isVisible()) << "the dialog took its hint along";
}

// The project options choose their folders in the program's folder browser.
TEST_F(MainWindow, ProjectOptionsBrowseInTheProgramsFolderBrowser) {
  TfmOrvane window;
  QString browser;
  WhenModal([&](QWidget* dialog) {
    // Handlers are nested like the dialogs. The inner one is set before the click, because the
    // folder browser runs inside click() and must be closed before that returns.
    WhenModal([&](QWidget* modal) {
      // The class name tells the program's own browser from a dialog of the system, and the title
      // shows which folder is being asked for.
      browser = modal->metaObject()->className() + QStringLiteral(": ") + modal->windowTitle();
      modal->close();
    });
    dialog->findChild<QPushButton*>(QStringLiteral("bbLeftPrimaryBrowse"))->click();
    // Reached once the browser has closed. It cancels the options, so no project is created.
    dialog->close();
  });
  Action(window, "acNewProject")->trigger();
  EXPECT_EQ(browser, QStringLiteral("TfmFSBrowseForFolder: Please, select primary folder for left panel"));
}

TEST_F(MainWindow, ModifiedSettingsAreSavedAndRetitleTheWindow) {
  TfmOrvane window;
  IORVProject& project = *window.ProjectManager().GetProject(0);
  window.OpenProjectWindow(project);
  // Only the name is changed. The folders stay as they were, and OK saves the project under the
  // same Guid.
  WhenModal([](QWidget* dialog) {
    dialog->findChild<QLineEdit*>(QStringLiteral("edProjectName"))->setText(QStringLiteral("Renamed"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("bbOk")), Qt::LeftButton);
  });
  Action(window, "acModifyProjectSettings")->trigger();
  EXPECT_TRUE(window.MdiArea().activeSubWindow()->windowTitle().startsWith(QStringLiteral("Renamed (")));
  // The new name has to reach three places: the project's window, its entry in the window list and
  // the file. The main window keeps its own title.
  EXPECT_TRUE(window.WindowListPopupMenu().actions().front()->text().startsWith(QStringLiteral("Renamed (")));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Orvane Corva"));
  EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(GetProjectFileName(project.GetSettings().GetGuid())))
                  .contains(QStringLiteral("ProjectName=Renamed")));
}

TEST_F(MainWindow, DeletingAProjectAsksThenRemovesItsFileAndWindow) {
  TfmOrvane window;
  IORVProject& project = *window.ProjectManager().GetProject(0);
  // Taken before the deletion, because project refers to an object that is gone once the answer is
  // Yes.
  const QString file = GetProjectFileName(project.GetSettings().GetGuid());
  ASSERT_TRUE(QFileInfo::exists(file));
  window.OpenProjectWindow(project);
  // No comes first. The second round can ask about "Docs" again only if the project survived the
  // first, so this order also checks that No deletes nothing.
  for (const char* answer : {"sbNo", "sbYes"}) {
    QString title, text;
    WhenModal([&](QWidget* box) {
      title = box->windowTitle();
      text = Find<QLabel>(*box, QStringLiteral("LabelCaption"))->text();
      QTest::mouseClick(Find<QPushButton>(*box, QLatin1String(answer)), Qt::LeftButton);
    });
    Action(window, "acDeleteProject")->trigger();
    EXPECT_EQ(title, QStringLiteral("Docs"));
    EXPECT_EQ(text, QStringLiteral("Delete this project?:\nDocs"));
  }
  // After Yes, the file, the project, its window and its entry in the window list must all be
  // gone.
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_EQ(window.ProjectManager().GetProjectCount(), 0);
  EXPECT_TRUE(window.MdiArea().subWindowList().isEmpty());
  EXPECT_TRUE(window.WindowListPopupMenu().actions().isEmpty());
}

// At the first showing the project list opens; the project picked there gets its window.
TEST_F(MainWindow, TheProjectPickedInTheListOpens) {
  // With null the program's own project list opens, which the handler confirms by its object name.
  // It has to be set before the window is built.
  TfmOrvane::SetShowSelectProject(nullptr);
  WhenModal([](QWidget* list) {
    EXPECT_EQ(list->objectName(), QStringLiteral("fmSelectProject"));
    auto* projects = list->findChild<QTreeWidget*>(QStringLiteral("lvProjects"));
    // The fixture's project is the one row expected. A failed ASSERT leaves only this handler,
    // before the row is used.
    ASSERT_EQ(projects->topLevelItemCount(), 1);
    projects->setCurrentItem(projects->topLevelItem(0));
    QTest::mouseClick(list->findChild<QPushButton*>(QStringLiteral("bbOk")), Qt::LeftButton);
  });
  TfmOrvane window;
  // The list opens while events are processed, so the test lets them run for up to 5 seconds until
  // a picked project has its window.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.GetCurrentProject() != nullptr; }, 5000));
  EXPECT_EQ(window.GetCurrentProject()->GetSettings().GetProjectOptions().GetProjectName(), QStringLiteral("Docs"));
}

// Changes made in the project list reach the open windows: a renamed project's window is
// retitled, a deleted project's window closes before the project goes.
TEST_F(MainWindow, TheProjectListRetitlesAndClosesTheWindowsOfItsProjects) {
  TfmOrvane window;
  // The request for the list at the first showing must be over before FAnswerProjectList is set,
  // or it would take the answer meant for acOpenProject.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FProjectChoices == 1; }, 5000));
  window.OpenProjectWindow(*window.ProjectManager().GetProject(0));
  // Runs inside the trigger call below and plays the user in the list. The main window is checked
  // in between, while the list is still open.
  FAnswerProjectList = [&](TfmSelectProject& list) {
    auto* projects = list.findChild<QTreeWidget*>(QStringLiteral("lvProjects"));
    projects->setCurrentItem(projects->topLevelItem(0));
    // ModifyProject opens the options dialog and waits for it, so the handler is set beforehand.
    WhenModal([](QWidget* dialog) {
      dialog->findChild<QLineEdit*>(QStringLiteral("edProjectName"))->setText(QStringLiteral("Renamed"));
      QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("bbOk")), Qt::LeftButton);
    });
    list.ModifyProject();
    EXPECT_TRUE(window.MdiArea().activeSubWindow()->windowTitle().startsWith(QStringLiteral("Renamed (")));
    // The row is picked again, so the deletion does not rely on the selection having survived the
    // renaming.
    projects->setCurrentItem(projects->topLevelItem(0));
    WhenModal([](QWidget* box) { QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("sbYes")), Qt::LeftButton); });
    list.DeleteProject();
    // Answering with cancel opens no project afterwards. The cast makes the lambda return an int.
    return int(mrCancel);
  };
  Action(window, "acOpenProject")->trigger();
  EXPECT_EQ(window.ProjectManager().GetProjectCount(), 0);
  EXPECT_TRUE(window.MdiArea().subWindowList().isEmpty());
  EXPECT_TRUE(window.WindowListPopupMenu().actions().isEmpty());
}

// "Connect remote folders", from the top bar and from the project list, opens the connections.
TEST_F(MainWindow, ConnectionsListOpensFromTheTopBarAndTheProjectList) {
  // Registered before the connections are opened, as the test expects the setup window to appear
  // from both places.
  RegisterOrvaneSetupForms();
  TfmOrvane window;
  // Waits for the first request to pass, so the two titles recorded below come from the two clicks
  // alone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FProjectChoices == 1; }, 5000)) << "the list at the first showing";
  QStringList opened;
  // One recorder serves both ways in and adds to the same list, so the final comparison expects
  // the title exactly twice.
  const auto recordConnections = [&](QWidget* modal) {
    opened << modal->windowTitle();
    modal->close();
  };
  WhenModal(recordConnections);
  Action(window, "acSetupConnections")->trigger();
  FAnswerProjectList = [&](TfmSelectProject& list) {
    WhenModal(recordConnections);
    QTest::mouseClick(Find<QWidget>(list, QStringLiteral("labConnectRemoteFolders")), Qt::LeftButton, {}, QPoint(4, 4));
    return int(mrCancel);
  };
  Action(window, "acOpenProject")->trigger();
  EXPECT_EQ(opened, QStringList(2, QStringLiteral("Setup remote folders connections")));
}

// The login button shows who is logged in, from the credentials dialog's name box and from a login
// entered for a file system.
TEST_F(MainWindow, LoginButtonShowsTheUserName) {
  TfmOrvane window;
  auto* button = Find<QToolButton>(window, QStringLiteral("sbLoginOnline"));
  // The credentials form is not owned by the test but obtained from a function, so its name box
  // may hold text from before. It is cleared first and again after use.
  auto* userName = GetContextCredentialsForm()->findChild<QLineEdit*>(QStringLiteral("edUsername"));
  userName->clear();
  window.UpdateActions();
  EXPECT_EQ(button->text(), QStringLiteral("Login"));
  userName->setText(QStringLiteral("anna.berg@mail.example"));
  window.UpdateActions();
  // The name has 22 characters: eight, then eight more, and "..." for the remaining six.
  EXPECT_EQ(button->text(), QStringLiteral("anna.ber\ng@mail.e\n..."));
  window.show();
  Screenshot(window, QStringLiteral("TfmOrvane-login"));
  // LoginSet changes the button at once, without UpdateActions, and its name replaces the one
  // taken from the name box.
  window.LoginSet(QStringLiteral("bob"));
  EXPECT_EQ(button->text(), QStringLiteral("bob"));
  userName->clear();

  QString shown;
  WhenModal([&](QWidget* dialog) {
    shown = dialog->objectName();
    dialog->close();
  });
  // The dialog opens inside trigger and is closed by the handler, so its name is known when the
  // call returns.
  Action(window, "acLogin")->trigger();
  EXPECT_EQ(shown, QStringLiteral("fmEnterContextCredentials"));
}

TEST_F(MainWindow, HelpActionsOpenTheirPagesThroughTheDesktop) {
  TRecordingLauncher launcher;
  TfmOrvane window;
  // The search address comes from the user settings, so it is set before the action runs. The
  // phrase takes the place of %s.
  window.UserSettings().SetValue(QStringLiteral("SearchTheWeb/Address"), QStringLiteral("https://127.0.0.1/find?q=%s"));
  Action(window, "acHelpNavigateTarnwell")->trigger();

  // The first round cancels and the second confirms. Both type the same phrase, so the search
  // expected once at the end shows that cancelling opens nothing.
  for (const bool confirmed : {false, true}) {
    QString caption, prompt;
    WhenModal([&](QWidget* modal) {
      auto* query = qobject_cast<QInputDialog*>(modal);
      ASSERT_TRUE(query);
      caption = query->windowTitle();
      prompt = query->labelText();
      // Also checked in the second round, where it shows that the cancelled phrase was not kept.
      EXPECT_EQ(query->textValue(), QString());
      query->setTextValue(QStringLiteral("sync & backup"));
      if (confirmed)
        query->accept();
      else
        query->reject();
    });
    Action(window, "acHelpSearchWeb")->trigger();
    EXPECT_EQ(caption, QStringLiteral("Search the Web"));
    EXPECT_EQ(prompt, QStringLiteral("Please, enter phrase to search for"));
  }
  // The product page was opened before the loop, so it comes first. In the phrase "&" has become
  // %26 and the spaces %20.
  EXPECT_EQ(launcher.Opened, QStringList({"https://www.tarnwell.com/ProductInfo/OrvaneCorvaInfo.php",
                                          "https://127.0.0.1/find?q=sync%20%26%20backup"}));
}

// At start the update check only notes the day the first time, and is left out while the common
// folder cannot be reached; "Check for updates" checks the configured feed at once, in sight.
TEST_F(MainWindow, UpdateChecksRunAtStartAndOnRequest) {
  // The key of the file in the common folder. The doubled backslash is a single one in the string.
  const QString path = QStringLiteral("OrvaneCorva\\UpdateInfo.xml");
  {
    TfmOrvane window;
    EXPECT_TRUE(FUpdateFolder.Files.empty()) << "an unreachable folder is not waited for";
  }
  // Set before the next window is built, because the check belongs to the program's start. The
  // first window has ended with its block, so the file can only come from the second.
  FUpdateFolder.IsReachable = true;
  TfmOrvane window;
  ASSERT_EQ(FUpdateFolder.Files.count(path), 1u) << "the first check notes the day";
  // Noting the day must not open the check's own window. That happens only on request, as tested
  // below.
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("fmCheckForUpdates")), nullptr);

  // Nothing listens on port 1 of this machine.
  window.UserSettings().SetValue(QStringLiteral("Update/Address"), QStringLiteral("https://127.0.0.1:1/feed.xml"));
  Action(window, "acHelpCheckForUpdates")->trigger();
  auto* check = window.findChild<TfmCheckForUpdates*>(QStringLiteral("fmCheckForUpdates"));
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->isVisible());
  EXPECT_EQ(check->URLToCheck(), QStringLiteral("https://127.0.0.1:1/feed.xml"));
  // Deleted by hand, which also takes it off its parent's list of children, so the main window
  // does not delete it a second time.
  delete check;
}

TEST_F(MainWindow, CheckForUpdatesWithoutTheServiceSaysSoAtOnceAndStillChecks) {
  // FUpdateFolder is left as the fixture made it, unreachable, so this check has no place to keep
  // its day.
  TfmOrvane window;
  window.UserSettings().SetValue(QStringLiteral("Update/Address"), QStringLiteral("https://127.0.0.1:1/feed.xml"));
  QString said;
  WhenModal([&](QWidget* box) {
    // The box is modal, so its text is read and the box closed in here, or trigger would not
    // return.
    said = box->findChild<QLabel*>(QStringLiteral("LabelCaption"))->text();
    box->close();
  });
  const auto started = std::chrono::steady_clock::now();
  Action(window, "acHelpCheckForUpdates")->trigger();
  // The time includes the message box, which the handler closes by itself. A wait for the
  // unreachable folder would show up as a longer time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(said, QStringLiteral("The Hallward service is not running, so the day of this check is not kept."));
  auto* check = window.findChild<TfmCheckForUpdates*>(QStringLiteral("fmCheckForUpdates"));
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->isVisible());
  // The check itself goes on, but no day has been written.
  EXPECT_TRUE(FUpdateFolder.Files.empty());
  delete check;
}

TEST_F(MainWindow, HintsShowAtTheControlAndHideAfterTheirPause) {
  TfmOrvane window;
  window.show();
  // The pause is in milliseconds. Waiting up to 5000 for a hint of 1000 leaves room for a slow
  // machine.
  window.SetHintHidePause(1000);
  auto* control = Find<QToolButton>(window, QStringLiteral("bbCreateNewProject"));
  window.ShowHint(control, QStringLiteral("Start here"));
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Start here"));
  // Before the tool tip's own time runs out.
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000)) << "the countdown hides it";

  window.ShowHint(control, QStringLiteral("Again"));
  ASSERT_TRUE(QToolTip::isVisible());
  // An empty text takes the hint away. Qt removes a tool tip after a short delay, so the test
  // waits instead of checking at once.
  window.ShowHint(control, QString());
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));

  auto* panel = Find<QWidget>(window, QStringLiteral("PanelTopHints"));
  // The top bar has a panel of its own for its hints, which is visible for a text and hidden for
  // an empty one. No tool tip is involved.
  window.BuildTopBarHint(QStringLiteral("docs/a.txt: copy to right"));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(Find<QLabel>(window, QStringLiteral("LabelTopHints"))->text(), QStringLiteral("docs/a.txt: copy to right"));
  window.BuildTopBarHint(QString());
  EXPECT_FALSE(panel->isVisible());
}

TEST_F(MainWindow, TheTopBarHintKeepsTheLayoutStill) {
  TfmOrvane window;
  // A fixed size and a wait for the window to be exposed come first, so later changes of the
  // layout can be put down to the hint.
  window.resize(1000, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* tabs = Find<QTabWidget>(window, QStringLiteral("pgTopMenu"));
  // Pending events are processed before measuring, because Qt applies layout changes through
  // posted events. Without that, a shift would be missed.
  const auto layout = [&] {
    QApplication::processEvents();
    return std::pair{tabs->geometry(), window.MdiArea().geometry()};
  };
  const auto still = layout();
  // A text of many lines, taller than the short hint, to put pressure on the height of the top
  // bar.
  const QString longest = QStringLiteral("many \r\nUpdated: 18.12.2026 07:00 \r\nAction: Replace right item\r\nLast error: "
                                         "The file changed since the comparison\r\n-- Children: Leave intact: 0\r\nLeft to "
                                         "right: 100, Right to left: 0\r\nManual: 0\r\nDelete left: 0, Delete right: 0\r\n");
  // Short, long and empty in turn, so the layout is checked while the hint grows and when it goes
  // away. Each is compared with the state before the first hint.
  for (const QString& hint : {QStringLiteral("a.txt\r\nSize: 3\r\n"), longest, QString()}) {
    SCOPED_TRACE(hint.toStdString());
    window.BuildTopBarHint(hint);
    EXPECT_EQ(layout(), still);
  }
  // The loop ended with an empty hint, so the long one is set again for the picture.
  window.BuildTopBarHint(longest);
  Screenshot(window, QStringLiteral("TfmOrvane-hint"));
}
