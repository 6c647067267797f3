/*
 * Shows the manager's projects in a sortable tree and runs the actions on the selected row. Each
 * row holds a plain pointer to its project, so creating, modifying and deleting end in
 * FillProjects, which throws the rows away and reads the manager again. Selection changes switch
 * the actions on or off, while OK and a double click lead to Select, which stores the choice and
 * closes the dialog. A host, when given, hears of saved settings and closes a project's windows
 * before the project goes.
 */
#include "ProjectForms/Corva/USelectProjectFM.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "ProjectForms/Corva/UProjectOptionsFM.h"
#include "common/Format.h"
#include "common/TextCompare.h"
#include "common/forms/Guarded.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/WidgetTranslation.h"

namespace {

// Rows hold their project; they sort by the text of the sorted column as the user's language
// sorts, without regard to case.
class TProjectItem : public QTreeWidgetItem {
 public:
  TProjectItem(IORVProject* project, const QStringList& texts) : QTreeWidgetItem(texts), Project(project) {}
  bool operator<(const QTreeWidgetItem& other) const override {
    // An item outside a tree has no tree widget to ask for the sorted column, so the first one is
    // compared.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return CompareTextLocale(text(column), other.text(column), false) < 0;
  }
  // Not owned: deleting the row leaves the project alone.
  IORVProject* const Project;
};

}  // namespace

TfmSelectProject::TfmSelectProject(QWidget* parent, IORVProjectManager& AManager, ISelectProjectHost* AHost)
    : TModalDialog(parent), FManager(AManager), FHost(AHost) {
  setObjectName(QStringLiteral("fmSelectProject"));
  setWindowTitle(QStringLiteral("Select project to do synchronization"));
  setMinimumSize(500, 300);
  resize(660, 380);

  lvProjects = Named(new QTreeWidget(this), "lvProjects");
  lvProjects->setRootIsDecorated(false);
  lvProjects->setColumnCount(3);
  // With sorting on, rows added later go to their sorted place, so FillProjects does not sort.
  lvProjects->setSortingEnabled(true);
  lvProjects->sortByColumn(0, Qt::AscendingOrder);
  lvProjects->setSelectionMode(QAbstractItemView::SingleSelection);
  lvProjects->header()->setStretchLastSection(true);
  // The columns are fitted to the viewport, whose width also changes when a scroll bar comes or
  // goes, so its own resize events are watched.
  lvProjects->viewport()->installEventFilter(this);

  auto* tasks = Named(new QGroupBox(QStringLiteral("Secondary tasks"), this), "gbSecondaryTasks");
  labModifyProject = new TLinkLabel(QStringLiteral("labModifyProject"), QStringLiteral("Modify project settings"), tasks);
  labCreateNewProject = new TLinkLabel(QStringLiteral("labCreateNewProject"), QStringLiteral("Create new project"), tasks);
  labDeleteProject = new TLinkLabel(QStringLiteral("labDeleteProject"), QStringLiteral("Delete project settings"), tasks);
  auto* tasksLayout = new QHBoxLayout(tasks);
  tasksLayout->setSpacing(16);
  for (TLinkLabel* link : {labModifyProject, labCreateNewProject, labDeleteProject}) tasksLayout->addWidget(link);
  tasksLayout->addStretch();

  labConnectRemoteFolders =
      new TLinkLabel(QStringLiteral("labConnectRemoteFolders"), QStringLiteral("Connect &remote folders"), this);
  labConnectRemoteFolders->setVisible(FHost != nullptr);
  bbOk = Named(new QPushButton(QStringLiteral("&OK"), this), "bbOk");
  bbCancel = Named(new QPushButton(QStringLiteral("&Cancel"), this), "bbCancel");
  bbOk->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(labConnectRemoteFolders);
  buttons->addStretch();
  buttons->addWidget(bbOk);
  buttons->addWidget(bbCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lvProjects, 1);
  layout->addWidget(tasks);
  layout->addLayout(buttons);

  connect(lvProjects, &QTreeWidget::itemSelectionChanged, this, Guard([this] { UpdateActions(); }));
  connect(lvProjects, &QTreeWidget::itemDoubleClicked, this, Guard([this] { Select(); }));
  connect(bbOk, &QPushButton::clicked, this, Guard([this] { Select(); }));
  connect(bbCancel, &QPushButton::clicked, this, Guard([this] { SetModalResult(mrCancel); }));
  connect(labModifyProject, &TLinkLabel::clicked, this, Guard([this] { ModifyProject(); }));
  connect(labCreateNewProject, &TLinkLabel::clicked, this, Guard([this] { CreateProject(); }));
  connect(labDeleteProject, &TLinkLabel::clicked, this, Guard([this] { DeleteProject(); }));
  connect(labConnectRemoteFolders, &TLinkLabel::clicked, this, Guard([this] {
            if (FHost) FHost->SetupConnections();
          }));

  // The captions come before the rows because FitColumns, run by FillProjects, measures the first
  // caption. Both need the tree, links and buttons made above.
  SetColumnCaptions();
  FillProjects();
  TranslateForm(*this);
}

void TfmSelectProject::SetColumnCaptions() {
  lvProjects->setHeaderLabels(
      {TranslateString(QStringLiteral("USelectProjectFM_ColumnProjectName"), QStringLiteral("Project name")),
       TranslateString(QStringLiteral("USelectProjectFM_ColumnLeftFolder"), QStringLiteral("Left folder")),
       TranslateString(QStringLiteral("USelectProjectFM_ColumnRightFolder"), QStringLiteral("Right folder"))});
}

// Clearing the tree drops the selection, so the closing UpdateActions leaves modify, delete and OK
// disabled until a row is picked.
void TfmSelectProject::FillProjects() {
  lvProjects->clear();
  for (int i = 0; i < FManager.GetProjectCount(); ++i) {
    IORVProject* project = FManager.GetProject(i);
    IORVProjectSettings& settings = project->GetSettings();
    lvProjects->addTopLevelItem(new TProjectItem(project, {settings.GetProjectOptions().GetProjectName(),
                                                           settings.GetLeftPanel().GetPrimaryFolder(),
                                                           settings.GetRightPanel().GetPrimaryFolder()}));
  }
  FitColumns();
  UpdateActions();
}

bool TfmSelectProject::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvProjects->viewport() && event->type() == QEvent::Resize) Guarded([this] { FitColumns(); });
  return TModalDialog::eventFilter(watched, event);
}

// With a viewport of 600 and a longest name of 250, the name column gets min(250, 200) = 200 and
// the left folder (600 - 200) / 2 = 200. The right folder is not sized here: as the stretched last
// section it takes what remains.
void TfmSelectProject::FitColumns() {
  // The names take what the longest needs, up to a third; the two folders share the rest.
  const int width = lvProjects->viewport()->width();
  // QTreeView makes sizeHintForColumn protected, while the base class has it public. The call is
  // virtual, so the tree's own version still runs.
  const int longest = static_cast<const QAbstractItemView*>(lvProjects)->sizeHintForColumn(0);
  const int name = std::min(std::max(longest, lvProjects->header()->sectionSizeHint(0)), width / 3);
  lvProjects->header()->resizeSection(0, name);
  lvProjects->header()->resizeSection(1, (width - name) / 2);
}

// Single selection allows one row at most. The cast relies on FillProjects adding nothing but
// TProjectItem rows.
IORVProject* TfmSelectProject::CurrentProject() const {
  const QList<QTreeWidgetItem*> selected = lvProjects->selectedItems();
  return selected.isEmpty() ? nullptr : static_cast<TProjectItem*>(selected.front())->Project;
}

void TfmSelectProject::UpdateActions() {
  const bool selected = CurrentProject() != nullptr;
  for (QWidget* action : std::initializer_list<QWidget*>{labModifyProject, labDeleteProject, bbOk}) action->setEnabled(selected);
}

// With no row selected the dialog stays open and the earlier choice is kept.
void TfmSelectProject::Select() {
  IORVProject* project = CurrentProject();
  if (!project) return;
  FSelectedProject = project;
  SetModalResult(mrOk);
}

// The options dialog's values reach the settings only on mrOk. The host is told after Save,
// because its callback stands for settings that are already saved.
void TfmSelectProject::ModifyProject() {
  IORVProject* project = CurrentProject();
  if (!project) return;
  TfmProjectOptions dialog(this);
  dialog.LoadFrom(project->GetSettings());
  if (dialog.ShowModal() != mrOk) return;
  dialog.SaveTo(project->GetSettings());
  project->Save();
  if (FHost) FHost->ProjectSettingsChanged(*project);
  FillProjects();
}

void TfmSelectProject::CreateProject() {
  // The list shows what the manager has, whatever became of the new project.
  try {
    CreateNewProject(this, FManager);
  } catch (...) {
    // The rethrow passes the same exception on to the caller once the rows match the manager
    // again.
    FillProjects();
    throw;
  }
  FillProjects();
}

void TfmSelectProject::DeleteProject() {
  IORVProject* project = CurrentProject();
  if (!project) return;
  const QString name = project->GetSettings().GetProjectOptions().GetProjectName();
  const QString question =
      Format(TranslateString(QStringLiteral("UCommonConsts_QDeleteProject"), QStringLiteral("Delete this project?:\n%s")), {name});
  // Anything but a clear yes, such as closing the question, leaves the project untouched.
  if (ShowMessageDialog(this, mtConfirmation, {mbYes, mbNo}, question, name, QString()) != mrYes) return;
  // Copied into a local, so that the manager is not handed a reference into the very project it is
  // about to free.
  const QUuid guid = project->GetSettings().GetGuid();
  // A window left open on the project would hold it after the manager frees it.
  if (FHost) FHost->CloseProjectWindows(*project);
  // Otherwise SelectedProject would return a pointer to a freed project.
  if (FSelectedProject == project) FSelectedProject = nullptr;
  FManager.DeleteProject(guid);
  // The refill also removes the row that still points to the deleted project.
  FillProjects();
}
