/*
 * Exercises the project list dialog against project files written to a temporary application data
 * folder. Each test starts from three saved projects, acts through the dialog's buttons and links,
 * and then compares three views of the outcome: the rows shown, the names a fresh manager reads
 * from disk, and the calls the host received. Modal windows block their caller, so the handler
 * that answers one is registered before the action that opens it.
 */
#include "tests/support/GuiTest.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "Core/UProjectManager.h"
#include "ProjectForms/Corva/USelectProjectFM.h"
#include "tests/Core/CoreTestSupport.h"

namespace {

// The main window as the list sees it: what it was asked to do, in order.
struct THost final : ISelectProjectHost {
  // The name is read from the project during the call, so the project must still exist when the
  // host is told to close its windows.
  void CloseProjectWindows(IORVProject& AProject) override {
    Calls << QStringLiteral("close ") + AProject.GetSettings().GetProjectOptions().GetProjectName();
  }
  void ProjectSettingsChanged(IORVProject& AProject) override {
    Calls << QStringLiteral("changed ") + AProject.GetSettings().GetProjectOptions().GetProjectName();
  }
  void SetupConnections() override { Calls << QStringLiteral("connections"); }
  QStringList Calls;
};

class ProjectList : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Saved out of alphabetical order and in mixed case, so the order of the rows can't simply be
    // the order of creation.
    for (const char* name : {"beta", "Alpha", "gamma"}) {
      // A manager for each project, used only to write it; the dialog later gets its own manager,
      // which has to find the projects on disk.
      TCorvaProjectManager writer;
      IORVProject* project = writer.NewProject();
      project->GetSettings().GetProjectOptions().SetProjectName(QLatin1String(name));
      project->GetSettings().GetLeftPanel().SetPrimaryFolder(FRoot.FilePath(QStringLiteral("%1-L").arg(QLatin1String(name))));
      project->GetSettings().GetRightPanel().SetPrimaryFolder(FRoot.FilePath(QStringLiteral("%1-R").arg(QLatin1String(name))));
      // Valid as they stand: no backup or tracking folders to fill in.
      project->GetSettings().GetLeftPanel().SetEnableBackup(false);
      project->GetSettings().GetRightPanel().SetEnableBackup(false);
      project->GetSettings().GetProjectOptions().SetEnableTrackingOptions(false);
      project->Save();
    }
    FManager = std::make_unique<TCorvaProjectManager>();
    // The dialog gets the manager and the host from this fixture, so both must outlive it. The
    // member order below sees to that.
    FDialog = std::make_unique<TfmSelectProject>(nullptr, *FManager, &FHost);
  }

  QTreeWidget* List() { return Find<QTreeWidget>(*FDialog, QStringLiteral("lvProjects")); }
  QStringList Rows() {
    QStringList rows;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) rows << List()->topLevelItem(i)->text(0);
    return rows;
  }
  // Returns void because ASSERT_EQ needs it. A failed assertion leaves only this helper, and the
  // calling test goes on.
  void SelectRow(const QString& name) {
    const QList<QTreeWidgetItem*> found = List()->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    List()->setCurrentItem(found.front());
  }
  // The project names in the project files on disk.
  QStringList NamesOnDisk() {
    // Reads with a new manager, so a change that stayed in the memory of the dialog's manager and
    // was not saved doesn't show up here.
    TCorvaProjectManager reader;
    QStringList names;
    for (int i = 0; i < reader.GetProjectCount(); ++i)
      names << reader.GetProject(i)->GetSettings().GetProjectOptions().GetProjectName();
    names.sort(Qt::CaseInsensitive);
    return names;
  }
  // A button or a link.
  QWidget* Control(const char* name) { return Find<QWidget>(*FDialog, QLatin1String(name)); }

  // Members are destroyed in reverse order: the dialog first, then the manager and host it uses,
  // and the folders last.
  TUserAppDataFolder FAppData;
  TempFolder FRoot;
  THost FHost;
  std::unique_ptr<TCorvaProjectManager> FManager;
  std::unique_ptr<TfmSelectProject> FDialog;
};

TEST_F(ProjectList, ListsTheProjectsByNameAndOpensTheOneChosen) {
  EXPECT_EQ(FDialog->windowTitle(), QStringLiteral("Select project to do synchronization"));
  EXPECT_EQ(FDialog->minimumSize(), QSize(500, 300));
  const QTreeWidgetItem* header = List()->headerItem();
  EXPECT_EQ((QStringList{header->text(0), header->text(1), header->text(2)}),
            (QStringList{QStringLiteral("Project name"), QStringLiteral("Left folder"), QStringLiteral("Right folder")}));
  EXPECT_EQ(Rows(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}));
  EXPECT_EQ(List()->topLevelItem(1)->text(2), FRoot.FilePath(QStringLiteral("beta-R")));
  // Nothing is selected at the start, so the controls that act on one project are disabled, while
  // creating one needs no selection.
  for (const char* name : {"bbOk", "labModifyProject", "labDeleteProject"}) EXPECT_FALSE(Control(name)->isEnabled()) << name;
  EXPECT_TRUE(Control("labCreateNewProject")->isEnabled());
  FDialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FDialog.get()));
  // At the window's usual size each column is wide enough for its longest text.
  QHeaderView* columns = List()->header();
  // The cast is needed because QTreeView makes sizeHintForColumn protected, while its base class
  // has it public.
  for (int column = 0; column < 3; ++column)
    EXPECT_GE(columns->sectionSize(column), static_cast<QAbstractItemView*>(List())->sizeHintForColumn(column)) << column;
  Screenshot(*FDialog, QStringLiteral("SelectProject"));
  FDialog->resize(FDialog->minimumSize());
  // The columns are measured after the resize has gone through the event loop. Their sum must then
  // fit the viewport, so no sideways scrolling is needed at the smallest size.
  QApplication::processEvents();
  EXPECT_LE(columns->sectionSize(0) + columns->sectionSize(1) + columns->sectionSize(2), List()->viewport()->width());
  Screenshot(*FDialog, QStringLiteral("SelectProject-minimum"));
  // The link answers its click and its "&" shortcut. Keys reach only the active window, which a
  // display without a window manager (where pictures are taken) may never make it.
  QTest::mouseClick(Control("labConnectRemoteFolders"), Qt::LeftButton);
  EXPECT_EQ(FHost.Calls, QStringList{QStringLiteral("connections")});
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    // Makes the window active explicitly before the key is sent. The second "connections" entry
    // then comes from the shortcut alone, as the click above gave the first.
    QApplication::setActiveWindow(FDialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(FDialog.get()));
    QTest::keyClick(FDialog.get(), Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(FHost.Calls, (QStringList{QStringLiteral("connections"), QStringLiteral("connections")}));
  }

  SelectRow(QStringLiteral("beta"));
  for (const char* name : {"bbOk", "labModifyProject", "labDeleteProject"}) EXPECT_TRUE(Control(name)->isEnabled()) << name;
  QTest::mouseClick(Control("bbOk"), Qt::LeftButton);
  EXPECT_EQ(FDialog->ModalResult(), mrOk);
  ASSERT_NE(FDialog->SelectedProject(), nullptr);
  EXPECT_EQ(FDialog->SelectedProject()->GetSettings().GetProjectOptions().GetProjectName(), QStringLiteral("beta"));
}

TEST_F(ProjectList, CreatesProjectsOnDiskOnlyWhenConfirmed) {
  WhenModal([](QWidget* modal) { QTest::mouseClick(Find<QPushButton>(*modal, QStringLiteral("bbCancel")), Qt::LeftButton); });
  FDialog->CreateProject();
  // A cancelled creation must leave neither a fourth project in the manager nor a file in the
  // projects folder, so both are counted.
  EXPECT_EQ(FManager->GetProjectCount(), 3);
  EXPECT_EQ(QDir(FAppData.ProjectsFolder()).entryList(QDir::Files).size(), 3);

  WhenModal([this](QWidget* modal) {
    const auto type = [modal](const char* name, const QString& text) {
      Find<QLineEdit>(*modal, QLatin1String(name))->setText(text);
    };
    // All five folders are filled in because a new project, unlike the three of SetUp, has not had
    // backup and tracking switched off.
    type("edLeftPrimaryFolder", FRoot.FilePath(QStringLiteral("new-L")));
    type("edRightPrimaryFolder", FRoot.FilePath(QStringLiteral("new-R")));
    type("edLeftBackupFolder", FRoot.FilePath(QStringLiteral("new-BL")));
    type("edRightBackupFolder", FRoot.FilePath(QStringLiteral("new-BR")));
    type("edTrackingFolder", FRoot.FilePath(QStringLiteral("new-T")));
    type("edProjectName", QStringLiteral("delta"));
    QTest::mouseClick(Find<QPushButton>(*modal, QStringLiteral("bbOk")), Qt::LeftButton);
  });
  FDialog->CreateProject();
  // The new row takes its place by name between "beta" and "gamma" rather than at the end.
  EXPECT_EQ(Rows(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("delta"), QStringLiteral("gamma")}));
  EXPECT_EQ(NamesOnDisk(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("delta"), QStringLiteral("gamma")}));
}

TEST_F(ProjectList, RenamesAProjectAndTellsItsWindows) {
  SelectRow(QStringLiteral("gamma"));
  WhenModal([](QWidget* modal) {
    Find<QLineEdit>(*modal, QStringLiteral("edProjectName"))->setText(QStringLiteral("Omega"));
    QTest::mouseClick(Find<QPushButton>(*modal, QStringLiteral("bbOk")), Qt::LeftButton);
  });
  QTest::mouseClick(Control("labModifyProject"), Qt::LeftButton);
  // This order shows that case is ignored: a plain character comparison would put "Omega" before
  // "beta".
  EXPECT_EQ(Rows(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Omega")}));
  EXPECT_EQ(NamesOnDisk(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Omega")}));
  // One call, carrying the new name: the host reads the name when it is called, so the change must
  // be in the project before the host hears of it.
  EXPECT_EQ(FHost.Calls, QStringList{QStringLiteral("changed Omega")});
}

TEST_F(ProjectList, DeletesAProjectAfterAskingAndClosesItsWindowFirst) {
  // The first round answers No and must change nothing, so that the second finds "Alpha" still
  // there to select. SelectRow would fail if the refusal had deleted it.
  for (const bool yes : {false, true}) {
    SelectRow(QStringLiteral("Alpha"));
    QString question;
    WhenModal([&](QWidget* modal) {
      // Joins title and caption into one text, so a single comparison checks both and an unasked
      // question shows as an empty string.
      question = modal->windowTitle() + QLatin1Char('|') + Find<QLabel>(*modal, QStringLiteral("LabelCaption"))->text();
      static_cast<TModalDialog*>(modal)->SetModalResult(yes ? mrYes : mrNo);
    });
    QTest::mouseClick(Control("labDeleteProject"), Qt::LeftButton);
    EXPECT_EQ(question, QStringLiteral("Alpha|Delete this project?:\nAlpha"));
  }
  // A single entry for two rounds shows that the refused deletion didn't close the project's
  // windows.
  EXPECT_EQ(FHost.Calls, QStringList{QStringLiteral("close Alpha")});
  EXPECT_EQ(Rows(), (QStringList{QStringLiteral("beta"), QStringLiteral("gamma")}));
  EXPECT_EQ(NamesOnDisk(), (QStringList{QStringLiteral("beta"), QStringLiteral("gamma")}));
  // The deleted row took the selection with it, so the link has no project to act on.
  EXPECT_FALSE(Control("labDeleteProject")->isEnabled());
}

}  // namespace
