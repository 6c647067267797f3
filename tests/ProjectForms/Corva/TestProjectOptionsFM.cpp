/*
 * Drives the project settings dialog through its real widgets, found by object name, and checks
 * what it shows, refuses, proposes and stores. Each test gets a fresh dialog from the fixture.
 * Settings go in through LoadFrom, clicks and key strokes work on them, and SaveTo or a project
 * manager carries them back out. The hint and folder browser hooks are static on the dialog class,
 * so the two recorder structs install themselves for a scope and clear the hook when it ends.
 * Modal windows block their caller, so the handler that answers one is registered before the call
 * that opens it.
 */
#include "tests/support/GuiTest.h"

#include <QDir>
#include <QFile>
#include <QTabBar>
#include <QTest>

#include "Core/UProjectManager.h"
#include "ProjectForms/Corva/UProjectOptionsFM.h"
#include "tests/Core/CoreTestSupport.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

namespace {

// Every option set away from the dialog's empty controls, every flag to one value, and values the
// dialog does not show (a setting of another edition, a section of another program version).
void FillEveryOption(IORVProjectSettings& settings, bool flags) {
  // The two sides get different paths, so a dialog that mixed up left and right would not give the
  // same settings back.
  for (const bool left : {true, false}) {
    IORVPanelOptions& panel = left ? settings.GetLeftPanel() : settings.GetRightPanel();
    panel.SetPrimaryFolder(left ? QStringLiteral("/data/Docs") : QStringLiteral("ftp://backup.example/Docs"));
    panel.SetEnableBackup(flags);
    panel.SetBackupFolder(left ? QStringLiteral("/data/Backup_Docs") : QStringLiteral("ftp://backup.example/Old"));
    panel.SetEnableIncrementalBackup(flags);
  }
  IORVProjectOptions& project = settings.GetProjectOptions();
  project.SetProjectName(QStringLiteral("Docs mirror"));
  project.SetEnableTrackingOptions(flags);
  project.SetTrackingOptionsFolder(QStringLiteral("/data/Track_Docs"));
  project.SetTrackFileDeletions(flags);
  // Runs against the other flags, so in both passes one flag differs from the rest and a mix-up
  // between boxes can show.
  project.SetIntegrateWithKeepfast(!flags);
  project.SetCreateRootFoldersAutomatically(flags);
  IORVFileFilterOptions& filter = settings.GetFileFilterOptions();
  filter.SetEnableFilterByDateSpan(flags);
  filter.SetIncludeOnlyLastDaysNumber(31);
  filter.SetEnableIncludeFileMask(flags);
  filter.SetIncludeFileMask(QStringLiteral("*.odt;*.ods"));
  filter.SetEnableExcludeByFileMask(flags);
  filter.SetExcludeFileMask(QStringLiteral("*.tmp"));
  filter.SetEnableFilterByFileSize(flags);
  // 32767 is the upper end of the range the dialog accepts, so the limit itself has to survive
  // loading and saving.
  filter.SetFilterMaxFileSizeKB(32767);
  IORVProjectAdvancedSettings& advanced = settings.GetAdvancedSettings();
  advanced.SetCompareByFileContent(flags);
  advanced.SetCompareByLastUpdateDateTime(flags);
  advanced.SetUseTimeSpan(flags);
  advanced.SetTimeSpanSeconds(3600);
  // Both paths hold an equals sign and end like a stored flag. A reader that split at the first
  // "=" would cut "Old/a=b=True" down to "Old/a", so these entries show whether name and check
  // state are kept apart.
  advanced.GetRelativePathsToExclude().Add(QStringLiteral("cache=False"));
  advanced.GetRelativePathsToExclude().Add(QStringLiteral("Old/a=b=True"));
}

// Hints as the dialog shows them: the control's name and the text.
struct THints {
  // The handler captures this object's address, so the recorder must stay where it was built. A
  // hint without a control is noted with an empty name, which makes a hidden hint appear as "|".
  THints() {
    TfmProjectOptions::SetShowHint([this](QWidget* control, const QString& text) {
      Shown << (control ? control->objectName() : QString()) + QLatin1Char('|') + text;
    });
  }
  // Takes the handler out before Shown is destroyed; a later hint would otherwise write into a
  // dead object.
  ~THints() { TfmProjectOptions::SetShowHint(nullptr); }
  QStringList Shown;
};

// A folder browser that answers with the next path of its list (none left: cancelled), noting
// each caption and start path.
struct TBrowser {
  TBrowser() {
    TfmProjectOptions::SetBrowseFolder([this](QWidget*, const QString& caption, QString& path, bool) {
      // Noted before the answers are looked at, so a cancelled browse is recorded too, with the
      // path the dialog offered as its start.
      Asked << caption + QLatin1Char('|') + path;
      // The path is left untouched on cancel, so the caller sees its own start value again.
      if (Answers.isEmpty()) return false;
      path = Answers.takeFirst();
      return true;
    });
  }
  ~TBrowser() { TfmProjectOptions::SetBrowseFolder(nullptr); }
  QStringList Answers;
  QStringList Asked;
};

class ProjectOptionsDialog : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Built after the base set-up and dropped before the base tear-down, so the dialog's widgets
    // live wholly inside what GuiTest prepares.
    FDialog = std::make_unique<TfmProjectOptions>();
  }
  void TearDown() override {
    // A test may already have dropped the dialog itself; resetting an empty pointer does nothing.
    FDialog.reset();
    GuiTest::TearDown();
  }

  // Searches whichever dialog FDialog holds at the moment. A pointer obtained here dangles once a
  // test replaces or resets the dialog, so look the control up again afterwards.
  template <class T>
  T* Child(const char* name) {
    return Find<T>(*FDialog, QLatin1String(name));
  }
  QLineEdit* Edit(const char* name) { return Child<QLineEdit>(name); }
  QCheckBox* Box(const char* name) { return Child<QCheckBox>(name); }
  QComboBox* Combo(const char* name) { return Child<QComboBox>(name); }
  // Gives the page's object name, such as "tsOptions", not the caption on the tab.
  QString CurrentTab() { return Child<QTabWidget>("pcOptions")->currentWidget()->objectName(); }

  // A dialog whose fields pass every check: two local folders apart, nothing else switched on.
  void FillValid() {
    // Starts from fresh settings each time, because the refusal test calls this again on the same
    // dialog and relies on the load to undo the previous case. L and R are siblings, so neither
    // contains the other and the overlap check passes.
    TCustomProjectSettings settings;
    settings.GetLeftPanel().SetPrimaryFolder(FRoot.FilePath(QStringLiteral("L")));
    settings.GetRightPanel().SetPrimaryFolder(FRoot.FilePath(QStringLiteral("R")));
    for (IORVPanelOptions* panel : {&settings.GetLeftPanel(), &settings.GetRightPanel()}) panel->SetEnableBackup(false);
    settings.GetProjectOptions().SetProjectName(QStringLiteral("Valid"));
    settings.GetProjectOptions().SetEnableTrackingOptions(false);
    settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
    FDialog->LoadFrom(settings);
  }

  // The project managers in these tests are given no path; they keep their projects below this
  // folder, which therefore has to outlive them.
  TUserAppDataFolder FAppData;
  TempFolder FRoot;
  std::unique_ptr<TfmProjectOptions> FDialog;
};

TEST_F(ProjectOptionsDialog, ShowsEveryTabWithItsCaptions) {
  EXPECT_EQ(FDialog->windowTitle(), QStringLiteral("Define project settings"));
  auto* tabs = Child<QTabWidget>("pcOptions");
  const QStringList captions{QStringLiteral("Setup left panel"), QStringLiteral("Setup right panel"),
                             QStringLiteral("Define project options"), QStringLiteral("Define file filter options"),
                             QStringLiteral("Additional filter options")};
  ASSERT_EQ(tabs->count(), captions.size());
  for (int i = 0; i < tabs->count(); ++i) EXPECT_EQ(tabs->tabText(i), captions[i]);
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(Box("cbEnableIncludeMask")->text(), QStringLiteral("Use \"include mask\""));
  EXPECT_EQ(Child<QPushButton>("bbOk")->text(), QStringLiteral("&Save"));
  EXPECT_TRUE(Child<QPushButton>("bbOk")->isDefault());
  // Five digits are just enough for the largest allowed value, 32767.
  EXPECT_EQ(Edit("edIncludeLastDays")->maxLength(), 5);

  TCustomProjectSettings settings;
  FillEveryOption(settings, true);
  FDialog->LoadFrom(settings);
  FDialog->show();
  // Tab positions are measured below, so the window must really be on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FDialog.get()));
  // Read before the loop resizes the window, since the second pass needs the original size.
  const QSize normal = FDialog->size();
  // At its smallest the window still shows every tab's caption whole, none behind scroll arrows.
  const QSize minimum = FDialog->minimumSize();
  EXPECT_GE(minimum.width(), 617);
  EXPECT_GE(minimum.height(), 363);
  for (const auto& [size, name] : {std::pair{minimum, "minimum"}, std::pair{normal, "normal"}}) {
    SCOPED_TRACE(name);
    FDialog->resize(size);
    // Lets the pending layout work run, otherwise the tab bar could still report the geometry of
    // the previous size.
    QApplication::processEvents();
    const QTabBar* bar = tabs->tabBar();
    EXPECT_LE(bar->geometry().right(), tabs->rect().right());
    for (int i = 0; i < tabs->count(); ++i) {
      // A tab scrolled out of view has a rectangle reaching outside the bar. The width check below
      // catches the other failure, a tab that is in view but too narrow for its caption.
      EXPECT_TRUE(bar->rect().contains(bar->tabRect(i))) << captions[i].toStdString();
      EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(captions[i])) << captions[i].toStdString();
      // Each page is brought to the front before its picture is taken: five pages at two sizes
      // give ten pictures, named like "ProjectOptions-tsOptions-minimum".
      tabs->setCurrentIndex(i);
      Screenshot(*FDialog, QStringLiteral("ProjectOptions-%1-%2").arg(tabs->widget(i)->objectName(), QLatin1String(name)));
    }
  }
}

// A project file written by the program comes back byte for byte when the dialog changes nothing,
// settings it does not show included.
TEST_F(ProjectOptionsDialog, EveryOptionOfAProjectFileRoundTripsUnchanged) {
  for (const bool flags : {true, false}) {
    SCOPED_TRACE(flags ? "flags on" : "flags off");
    // Clears the project of the previous pass; without this the second pass would find two
    // projects and fail the count below.
    QDir(FAppData.ProjectsFolder()).removeRecursively();
    QString fileName;
    {
      TCorvaProjectManager writer;
      auto* project = dynamic_cast<TCustomProject*>(writer.NewProject());
      FillEveryOption(project->GetSettings(), flags);
      project->Save();
      fileName = project->GetFileSettings().GetFileName();
      TINIOptions extra;
      extra.SetFileName(fileName);
      // Loaded before the new key is set, so that saving writes the project's own keys along with
      // it.
      extra.Load();
      extra.SetValue(QStringLiteral("Scheduler/NextRun"), QStringLiteral("2026.12.24 08:00:00"));
      extra.Save();
    }
    // The snapshot is taken after the foreign key went in. The check that follows makes sure it is
    // really there, as the comparison at the end would otherwise prove nothing about unknown
    // sections.
    const QByteArray before = ReadFileBytes(fileName);
    ASSERT_TRUE(before.contains("NextRun")) << before.constData();

    // A second manager reads the project from disk, so what the dialog receives has passed through
    // the file and not just through memory.
    TCorvaProjectManager manager;
    ASSERT_EQ(manager.GetProjectCount(), 1);
    IORVProject& project = *manager.GetProject(0);
    TfmProjectOptions dialog;
    dialog.LoadFrom(project.GetSettings());
    dialog.SaveTo(project.GetSettings());
    project.Save();
    // Comparing bytes also catches reordered keys or a changed notation, which a comparison of
    // loaded values would miss.
    EXPECT_EQ(ReadFileBytes(fileName), before);
  }
}

TEST_F(ProjectOptionsDialog, EachCheckBoxEnablesTheControlsThatDependOnIt) {
  struct TCase {
    const char* Box;
    std::vector<const char*> Dependants;
  };
  const std::vector<TCase> cases{
      {"cbLeftEnableBackup", {"edLeftBackupFolder", "bbLeftBackupBrowse", "LabelLeftBackupFolder", "cbLeftEnableIncrementalBackup"}},
      {"cbRightEnableBackup",
       {"edRightBackupFolder", "bbRightBackupBrowse", "LabelRightBackupFolder", "cbRightEnableIncrementalBackup"}},
      {"cbEnableTrackingOptions", {"edTrackingFolder", "bbTrackingFolderBrowse", "cbTrackFileDeletions"}},
      {"cbFilterDateSpan", {"edIncludeLastDays", "udIncludeLastDays", "LabelIncludeLastDays"}},
      {"cbEnableIncludeMask", {"LabelIncludeMask", "cbIncludeMask"}},
      {"cbEnableExcludeMask", {"LabelExcludeMask", "cbExcludeMask"}},
      {"cbEnableFilterFileSize", {"LabelExcludeFileSize", "edExcludeFileSize", "udExcludeFileSize"}},
  };
  for (const TCase& c : cases) {
    for (const bool on : {true, false}) {
      // Puts the box in the opposite state first, so the click always ends in the wanted one. For
      // on = true it is unchecked and then clicked, which leaves it checked whatever it was
      // before.
      Box(c.Box)->setChecked(!on);
      Box(c.Box)->click();
      for (const char* name : c.Dependants) EXPECT_EQ(Child<QWidget>(name)->isEnabled(), on) << c.Box << " " << name;
    }
  }
}

TEST_F(ProjectOptionsDialog, TheDaysEditTakesNumbersWithinTheRangeAndTheUpDownWraps) {
  // The days edit is disabled while this box is off, and a disabled edit would not take the typed
  // keys.
  Box("cbFilterDateSpan")->setChecked(true);
  auto* upDown = Child<TUpDown>("udIncludeLastDays");
  upDown->SetPosition(7);
  struct TCase {
    const char* Typed;
    const char* Shown;
    int Position;
  };
  // The rows build on each other: the 12 from the first is what "0" and "40000" fall back to. Text
  // that is no number stays visible but leaves the position alone, and a leading blank is
  // accepted. Typing 40000 passes through 4, 40, 400 and 4000, all within range, yet 12 comes
  // back, so the text is judged only once the events are processed and not at each key.
  const std::vector<TCase> cases{
      {"12", "12", 12}, {"0", "12", 12}, {"abc", "abc", 12}, {"40000", "12", 12}, {" 9", " 9", 9},
  };
  for (const TCase& c : cases) {
    Edit("edIncludeLastDays")->clear();
    QTest::keyClicks(Edit("edIncludeLastDays"), QLatin1String(c.Typed));
    QCoreApplication::processEvents();
    EXPECT_EQ(Edit("edIncludeLastDays")->text(), QLatin1String(c.Shown)) << c.Typed;
    EXPECT_EQ(upDown->Position(), c.Position) << c.Typed;
  }
  // Starts at the top of the range: one step up wraps from 32767 to 1, and one step down wraps
  // back to 32767.
  upDown->SetPosition(32767);
  QTest::mouseClick(Find<QToolButton>(*upDown, QStringLiteral("Up")), Qt::LeftButton);
  EXPECT_EQ(Edit("edIncludeLastDays")->text(), QStringLiteral("1"));
  QTest::mouseClick(Find<QToolButton>(*upDown, QStringLiteral("Down")), Qt::LeftButton);
  EXPECT_EQ(upDown->Position(), 32767);
}

// Each refusal: what is changed on a valid dialog, the tab and field shown, and the hint.
TEST_F(ProjectOptionsDialog, SavingRefusesTheFirstWrongFieldWithAHintNamingIt) {
  const QString backup = QStringLiteral("\"Enable backup\" option is checked but backup folder is not defined yet.");
  const QString left = FRoot.FilePath(QStringLiteral("L"));
  // Creates L and, inside it, the folder used by the overlap case. R is never created, so the
  // valid dialog passes with a right folder that does not exist.
  QDir().mkpath(FRoot.FilePath(QStringLiteral("L/inner")));
  RegisteredLocalFileSystem();
  struct TCase {
    const char* Name;
    // Runs inside the loop below, while the locals it captures by reference are still alive.
    std::function<void()> Change;
    const char* Tab;
    const char* Field;
    QString Hint;
  };
  const std::vector<TCase> cases{
      {"left folder blank", [&] { Edit("edLeftPrimaryFolder")->setText(QStringLiteral("  ")); }, "tsLeftFolder",
       "edLeftPrimaryFolder", QStringLiteral("Left panel synchronization folder is not defined yet.")},
      {"left backup", [&] { Box("cbLeftEnableBackup")->setChecked(true); }, "tsLeftFolder", "edLeftBackupFolder", backup},
      {"right folder", [&] { Edit("edRightPrimaryFolder")->clear(); }, "tsRightFolder", "edRightPrimaryFolder",
       QStringLiteral("Right panel synchronization folder is not defined yet.")},
      {"right backup", [&] { Box("cbRightEnableBackup")->setChecked(true); }, "tsRightFolder", "edRightBackupFolder", backup},
      {"name", [&] { Edit("edProjectName")->clear(); }, "tsOptions", "edProjectName",
       QStringLiteral("Project name is not defined yet.")},
      {"tracking", [&] { Box("cbEnableTrackingOptions")->setChecked(true); }, "tsOptions", "edTrackingFolder",
       QStringLiteral("\"Enable tracking options\" flag is checked but folder for store tracking options is not defined yet.")},
      {"days no number",
       [&] {
         Box("cbFilterDateSpan")->setChecked(true);
         Edit("edIncludeLastDays")->setText(QStringLiteral("x1"));
       },
       "tsFilterOptions", "edIncludeLastDays", QStringLiteral("Include only this number of last days: Must be integer value")},
      {"days out of bounds",
       [&] {
         Box("cbFilterDateSpan")->setChecked(true);
         // Set directly and not typed, with no events processed before Save is clicked, so the 0
         // itself reaches the check instead of being put back as in the typing test.
         Edit("edIncludeLastDays")->setText(QStringLiteral("0"));
       },
       "tsFilterOptions", "edIncludeLastDays",
       QStringLiteral("Include only this number of last days: Must fall into bounds [1 .. 32767]")},
      {"include mask empty",
       [&] {
         Box("cbEnableIncludeMask")->setChecked(true);
         Combo("cbIncludeMask")->setEditText(QStringLiteral(" "));
       },
       "tsFilterOptions", "cbIncludeMask", QStringLiteral("Include mask: Masks not defined yet.")},
      {"exclude mask empty",
       [&] {
         Box("cbEnableExcludeMask")->setChecked(true);
         Combo("cbExcludeMask")->setEditText(QString());
       },
       "tsFilterOptions", "cbExcludeMask", QStringLiteral("Exclude mask: Masks not defined yet.")},
      {"size", [&] {
         Box("cbEnableFilterFileSize")->setChecked(true);
         Edit("edExcludeFileSize")->setText(QStringLiteral("40000"));
       },
       "tsFilterOptions", "edExcludeFileSize",
       QStringLiteral("Exclude with size greater than (KB): Must fall into bounds [1 .. 32767]")},
      {"right root inside the left", [&] { Edit("edRightPrimaryFolder")->setText(left + QStringLiteral("/inner")); },
       "tsRightFolder", "edRightPrimaryFolder",
       QStringLiteral("The left folder %1 and the right folder %1/inner overlap").arg(left)},
      {"the same root twice", [&] { Edit("edRightPrimaryFolder")->setText(left); }, "tsRightFolder",
       "edRightPrimaryFolder", QStringLiteral("The left folder %1 and the right folder %1 overlap").arg(left)},
  };
  FDialog->show();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new recorder for each case, so the list holds this case's hints alone. It is in place
    // before the fields are filled, which means loading must not raise a hint either.
    THints hints;
    FillValid();
    // Starts on the last tab, where no case expects to end, so the tab found afterwards was chosen
    // by the refusal.
    Child<QTabWidget>("pcOptions")->setCurrentIndex(4);
    c.Change();
    QTest::mouseClick(Child<QPushButton>("bbOk"), Qt::LeftButton);
    EXPECT_EQ(FDialog->ModalResult(), mrNone) << "the dialog stays open";
    EXPECT_EQ(CurrentTab(), QLatin1String(c.Tab));
    QWidget* field = Child<QWidget>(c.Field);
    // A control may pass its focus on to a proxy, in which case the proxy is the one to expect.
    // Asking the dialog for its focus widget works even when the window is not the active one.
    EXPECT_EQ(FDialog->focusWidget(), field->focusProxy() ? field->focusProxy() : field);
    EXPECT_EQ(hints.Shown, QStringList{QLatin1String(c.Field) + QLatin1Char('|') + c.Hint});
  }
  THints hints;
  FillValid();
  EXPECT_TRUE(FDialog->ValidateInput());
  EXPECT_TRUE(hints.Shown.isEmpty());
  // The recorder is still installed here, so it catches the hint the closing dialog sends: no
  // control and no text, noted as "|".
  FDialog.reset();
  EXPECT_EQ(hints.Shown, QStringList{QStringLiteral("|")}) << "closing hides the hint";
}

TEST_F(ProjectOptionsDialog, ChosenFoldersProposeBackupTrackingAndTheProjectName) {
  struct TCase {
    const char* Name;
    QString Left, Right;
    QString LeftBackup, Tracking, RightBackup, ProjectName;
  };
  // The proposals put "Backup_" or "Track_" before the last folder name and keep its parent:
  // "/home/u/Docs/" loses its trailing slash and gives "/home/u/Backup_Docs". Tracking follows the
  // left folder. The project name joins both sides as drive or share, two dots and last folder, so
  // "D:\Work\Docs" becomes "D:..Docs", while local and ftp paths have nothing before the dots.
  const std::vector<TCase> cases{
      {"drives", QStringLiteral("D:\\Work\\Docs"), QStringLiteral("E:\\Mirror"), QStringLiteral("D:\\Work\\Backup_Docs"),
       QStringLiteral("D:\\Work\\Track_Docs"), QStringLiteral("E:\\Backup_Mirror"), QStringLiteral("D:..Docs <-> E:..Mirror")},
      {"network share", QStringLiteral("\\\\srv\\share\\Docs"), QStringLiteral("ftp://host/pub/Docs"),
       QStringLiteral("\\\\srv\\share\\Backup_Docs"), QStringLiteral("\\\\srv\\share\\Track_Docs"),
       QStringLiteral("ftp://host/pub/Backup_Docs"), QStringLiteral("\\\\srv\\share..Docs <-> ..Docs")},
      {"local disk", QStringLiteral("/home/u/Docs/"), QStringLiteral("/mnt"), QStringLiteral("/home/u/Backup_Docs"),
       QStringLiteral("/home/u/Track_Docs"), QStringLiteral("/Backup_mnt"), QStringLiteral("..Docs <-> ..mnt")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Filled fields are not proposed again, so every case needs a dialog with empty ones.
    FDialog = std::make_unique<TfmProjectOptions>();
    TBrowser browser;
    browser.Answers = {c.Left, c.Right};
    FDialog->BrowsePrimaryFolder(true);
    FDialog->BrowsePrimaryFolder(false);
    // Nothing follows the bar because the folder edits are still empty when the browser opens.
    EXPECT_EQ(browser.Asked, (QStringList{QStringLiteral("Please, select primary folder for left panel|"),
                                          QStringLiteral("Please, select primary folder for right panel|")}));
    EXPECT_EQ(Edit("edLeftPrimaryFolder")->text(), c.Left);
    EXPECT_EQ(Edit("edLeftBackupFolder")->text(), c.LeftBackup);
    EXPECT_EQ(Edit("edTrackingFolder")->text(), c.Tracking);
    EXPECT_EQ(Edit("edRightBackupFolder")->text(), c.RightBackup);
    EXPECT_EQ(Edit("edProjectName")->text(), c.ProjectName);
  }

  // Filled fields stay; a cancelled browse changes nothing.
  TBrowser browser;
  // A single answer for two browses, on the dialog left by the last case: the right folder takes
  // it, and the tracking browse finds the list empty and counts as cancelled.
  browser.Answers = {QStringLiteral("/srv/Other")};
  FDialog->BrowsePrimaryFolder(false);
  EXPECT_EQ(Edit("edRightBackupFolder")->text(), QStringLiteral("/Backup_mnt"));
  EXPECT_EQ(Edit("edProjectName")->text(), QStringLiteral("..Docs <-> ..mnt"));
  FDialog->BrowseTrackingFolder();
  EXPECT_EQ(browser.Asked.back(),
            QStringLiteral("Please, select folder to store project tracking information|/home/u/Track_Docs"));
  EXPECT_EQ(Edit("edTrackingFolder")->text(), QStringLiteral("/home/u/Track_Docs"));
}

TEST_F(ProjectOptionsDialog, TypedFoldersProposeAsChosenOnesDo) {
  FDialog->show();
  // Moving the focus only works reliably in the active window, and the proposals here depend on a
  // field being left.
  ASSERT_TRUE(QTest::qWaitForWindowActive(FDialog.get()));
  const auto type = [](QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClicks(edit, text);
    // Leaving the field ends the typing.
    QTest::keyClick(edit, Qt::Key_Tab);
  };
  type(Edit("edLeftPrimaryFolder"), QStringLiteral("/home/u/Docs"));
  type(Edit("edRightPrimaryFolder"), QStringLiteral("/mnt"));
  EXPECT_EQ(Edit("edLeftBackupFolder")->text(), QStringLiteral("/home/u/Backup_Docs"));
  EXPECT_EQ(Edit("edTrackingFolder")->text(), QStringLiteral("/home/u/Track_Docs"));
  EXPECT_EQ(Edit("edRightBackupFolder")->text(), QStringLiteral("/Backup_mnt"));
  EXPECT_EQ(Edit("edProjectName")->text(), QStringLiteral("..Docs <-> ..mnt"));
}

TEST_F(ProjectOptionsDialog, AnExcludedPathMustLieBelowARoot) {
  struct TCase {
    QString Chosen;
    QString Added;  // empty: refused
  };
  // A drive path matches its root without regard to case, and the added part keeps the spelling
  // that was chosen. A path with slashes has to match exactly, so "/srv/mirror" is not
  // "/srv/Mirror". "Docs2" merely begins with the same letters as "Docs", and a root is not below
  // itself, so both are refused.
  const std::vector<TCase> cases{
      {QStringLiteral("D:\\Work\\Docs\\Old"), QStringLiteral("Old")},
      {QStringLiteral("d:\\work\\docs\\Old\\x"), QStringLiteral("Old\\x")},
      {QStringLiteral("/srv/Mirror/cache"), QStringLiteral("cache")},
      {QStringLiteral("D:\\Work\\Docs2\\Old"), QString()},
      {QStringLiteral("D:\\Work\\Docs"), QString()},
      {QStringLiteral("/srv/mirror/cache"), QString()},
  };
  Edit("edLeftPrimaryFolder")->setText(QStringLiteral("D:\\Work\\Docs"));
  Edit("edRightPrimaryFolder")->setText(QStringLiteral("/srv/Mirror"));
  auto* list = Child<QListWidget>("lvPathsToExclude");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Chosen.toStdString());
    list->clear();
    TBrowser browser;
    browser.Answers = {c.Chosen};
    QString refusal;
    // Registered before the click, and only where a refusal is expected, since the message is
    // modal and the click does not return until it is closed.
    if (c.Added.isEmpty())
      WhenModal([&](QWidget* modal) {
        refusal = modal->windowTitle() + QLatin1Char('|') + Find<QLabel>(*modal, QStringLiteral("LabelCaption"))->text();
        static_cast<TModalDialog*>(modal)->SetModalResult(mrOk);
      });
    QTest::mouseClick(Child<QWidget>("LabelAddNewExcludePath"), Qt::LeftButton);
    // Browsing starts at the left root, even in the case whose path lies below the right one.
    EXPECT_EQ(browser.Asked, QStringList{QStringLiteral("Please, select folder to exclude|D:\\Work\\Docs")});
    if (c.Added.isEmpty()) {
      EXPECT_EQ(list->count(), 0);
      EXPECT_EQ(refusal, QStringLiteral("Wrong path|Path is not subfolder of \"D:\\Work\\Docs\" or \"/srv/Mirror\""));
    } else {
      ASSERT_EQ(list->count(), 1);
      EXPECT_EQ(list->item(0)->text(), c.Added);
      EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    }
  }
  list->selectAll();
  QTest::mouseClick(Child<QWidget>("LabelRemoveExcludePath"), Qt::LeftButton);
  EXPECT_EQ(list->count(), 0);
}

TEST_F(ProjectOptionsDialog, TheMaskListsOfferTheOtherProjectsMasksOnce) {
  TCorvaProjectManager manager;
  // The dialog reaches the other projects through this global pointer. It is cleared again right
  // after loading, because the manager is a local and the pointer must not outlive it.
  ProjectManager = &manager;
  for (const char* mask : {"*.doc", "*.DOC", "*.pdf", "*.doc"})
    manager.NewProject()->GetSettings().GetFileFilterOptions().SetIncludeFileMask(QLatin1String(mask));
  TCustomProjectSettings own;
  own.GetFileFilterOptions().SetIncludeFileMask(QStringLiteral("*.txt"));
  FDialog->LoadFrom(own);
  ProjectManager = nullptr;
  QStringList items;
  for (int i = 0; i < Combo("cbIncludeMask")->count(); ++i) items << Combo("cbIncludeMask")->itemText(i);
  // The dialog's own mask comes first, then the others in project order. "*.DOC" and the second
  // "*.doc" count as repeats of the first "*.doc", so four projects add two entries.
  EXPECT_EQ(items, (QStringList{QStringLiteral("*.txt"), QStringLiteral("*.doc"), QStringLiteral("*.pdf")}));
  EXPECT_EQ(Combo("cbIncludeMask")->currentText(), QStringLiteral("*.txt"));
}

TEST_F(ProjectOptionsDialog, ANewProjectIsSavedOnlyWhenConfirmed) {
  TCorvaProjectManager manager;
  // Cancelling must leave nothing behind: no project is returned and the manager's count stays at
  // zero.
  WhenModal([](QWidget* modal) { static_cast<TModalDialog*>(modal)->SetModalResult(mrCancel); });
  EXPECT_EQ(CreateNewProject(nullptr, manager), nullptr);
  EXPECT_EQ(manager.GetProjectCount(), 0);

  WhenModal([this](QWidget* modal) {
    Find<QLineEdit>(*modal, QStringLiteral("edLeftPrimaryFolder"))->setText(FRoot.FilePath(QStringLiteral("L")));
    Find<QLineEdit>(*modal, QStringLiteral("edRightPrimaryFolder"))->setText(FRoot.FilePath(QStringLiteral("R")));
    // Backup and tracking folders are filled in as well, so Save is not refused whichever of those
    // options a new project starts with.
    Find<QLineEdit>(*modal, QStringLiteral("edLeftBackupFolder"))->setText(FRoot.FilePath(QStringLiteral("BL")));
    Find<QLineEdit>(*modal, QStringLiteral("edRightBackupFolder"))->setText(FRoot.FilePath(QStringLiteral("BR")));
    Find<QLineEdit>(*modal, QStringLiteral("edTrackingFolder"))->setText(FRoot.FilePath(QStringLiteral("T")));
    Find<QLineEdit>(*modal, QStringLiteral("edProjectName"))->setText(QStringLiteral("Fresh"));
    // Goes through the Save button and not a modal result set by hand, so the input checks run as
    // they do for a user.
    QTest::mouseClick(Find<QPushButton>(*modal, QStringLiteral("bbOk")), Qt::LeftButton);
  });
  IORVProject* project = CreateNewProject(nullptr, manager);
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(manager.GetProjectCount(), 1);
  // Another manager finds the project on disk, which shows that confirming saved it and did not
  // just add it to the first manager's list.
  TCorvaProjectManager reloaded;
  ASSERT_EQ(reloaded.GetProjectCount(), 1);
  EXPECT_EQ(reloaded.GetProject(0)->GetSettings().GetProjectOptions().GetProjectName(), QStringLiteral("Fresh"));
  EXPECT_EQ(reloaded.GetProject(0)->GetSettings().GetRightPanel().GetBackupFolder(), FRoot.FilePath(QStringLiteral("BR")));
}

}  // namespace
