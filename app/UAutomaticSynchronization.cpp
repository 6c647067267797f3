#include "app/UAutomaticSynchronization.h"

#include <QHash>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "Core/UProjectManager.h"
#include "Core/UProjectSettings.h"
#include "ProjectForms/Corva/URunProgressFM.h"
#include "app/UAutomaticSynchronizationReportHandler.h"
#include "app/UOrvaneMainFM.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/TextCompare.h"
#include "common/WideTools.h"
#include "common/WinTools.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "common/forms/AppState.h"
#include "common/forms/Guarded.h"

namespace AutomaticSynchronization {
namespace {

void WriteLine(const QString& text) { std::fprintf(stderr, "%s\n", qUtf8Printable(text)); }

// Nobody is there to type a login: a request is answered as cancelled, and said so when a server
// asked for it.
class TUnattendedCredentials final : public TCountedInterfacedObject, public IAuthenticationContextManager {
 public:
  void GetCredentials(QString& login, QString& password) override {
    login.clear();
    password.clear();
  }
  void GetCredentialsForServer(QString& login, QString& password) override {
    GetCredentials(login, password);
    WriteLine(TranslateString(QStringLiteral("UAutomaticSynchronization_NoCredentials"),
                              QStringLiteral("A server asked for a login; without a user the request is cancelled.")));
  }
};

QString FullNameOf(const IORVCompareState& state) {
  const std::shared_ptr<ICommonFSElement> item = state.GetLeftItem() ? state.GetLeftItem() : state.GetRightItem();
  return item ? item->GetFullName() : QString();
}

// Visits the node and its descendants in the tree's order.
void ForEachNode(const IORVCompareState& state, const std::function<void(const IORVCompareState&)>& visit) {
  visit(state);
  for (int i = 0; i < state.GetChildCount(); ++i) ForEachNode(*state.GetChild(i), visit);
}

// The errors the scan left on nodes: items it could not compare.
using TScanErrors = QHash<const IORVCompareState*, QString>;

// Writes every scan warning and every item the scan could not compare; whether there was any.
bool WriteScanProblems(IORVProject& project, TScanErrors& errors) {
  for (const QString& warning : project.GetScanWarnings())
    WriteLine(Format(TranslateString(QStringLiteral("UAutomaticSynchronization_ScanWarning"), QStringLiteral("Warning: %s")),
                     {warning}));
  if (IORVCompareState* root = project.GetRootState())
    ForEachNode(*root, [&](const IORVCompareState& state) {
      if (state.GetLastError().isEmpty()) return;
      errors.insert(&state, state.GetLastError());
      WriteLine(Format(TranslateString(QStringLiteral("UAutomaticSynchronization_NotCompared"),
                                       QStringLiteral("Not compared: %s: %s")),
                       {FullNameOf(state), state.GetLastError()}));
    });
  return !project.GetScanWarnings().isEmpty() || !errors.isEmpty();
}

// The system's reason alone where the text is the whole of a system error's description; any of
// its numbers may be the code ("Win32" holds one).
QString PlainReason(const QString& text) {
  static const QRegularExpression digits(QStringLiteral("\\d+"));
  for (QRegularExpressionMatchIterator it = digits.globalMatch(text); it.hasNext();) {
    const int code = it.next().captured().toInt();
    if (GetOSErrorText(code) == text) return SysErrorMessage(code);
  }
  return text;
}

// One line for each item of the tree that the last apply toward a side could not carry out (a
// scan's error on a node was written already): the item of that side, which a copy may not have
// made yet, and the reason.
void WriteFailedItems(const IORVCompareState& root, bool targetAtLeft, const TScanErrors& scanErrors) {
  const std::shared_ptr<ICommonFSElement> sourceRoot = targetAtLeft ? root.GetRightItem() : root.GetLeftItem();
  const std::shared_ptr<ICommonFSElement> targetRoot = targetAtLeft ? root.GetLeftItem() : root.GetRightItem();
  ForEachNode(root, [&](const IORVCompareState& state) {
    if (state.GetLastError().isEmpty() || scanErrors.value(&state) == state.GetLastError()) return;
    const std::shared_ptr<ICommonFSElement> target = targetAtLeft ? state.GetLeftItem() : state.GetRightItem();
    const std::shared_ptr<ICommonFSElement> source = targetAtLeft ? state.GetRightItem() : state.GetLeftItem();
    QString name = FullNameOf(state);
    if (target)
      name = target->GetFullName();
    else if (source && sourceRoot && targetRoot && source->GetFullName().startsWith(sourceRoot->GetFullName()))
      name = targetRoot->GetFullName() + source->GetFullName().mid(sourceRoot->GetFullName().size());
    WriteLine(Format(TranslateString(QStringLiteral("UAutomaticSynchronization_ItemFailed"), QStringLiteral("Failed: %s: %s")),
                     {name, PlainReason(state.GetLastError())}));
  });
}

// The folders a project names, by their keys, and why one cannot be used; empty when all can. Only
// names of the local disk are looked at: an absolute path under no file.
QString BadFolderSetting(IORVProjectSettings& settings) {
  IORVProjectOptions& options = settings.GetProjectOptions();
  const struct {
    const char* Key;
    bool InUse;
    QString Folder;
  } folders[] = {
      {"LeftPanel/PrimaryFolder", true, settings.GetLeftPanel().GetPrimaryFolder()},
      {"RightPanel/PrimaryFolder", true, settings.GetRightPanel().GetPrimaryFolder()},
      {"LeftPanel/BackupFolder", settings.GetLeftPanel().GetEnableBackup(), settings.GetLeftPanel().GetBackupFolder()},
      {"RightPanel/BackupFolder", settings.GetRightPanel().GetEnableBackup(), settings.GetRightPanel().GetBackupFolder()},
      {"ProjectOptions/TrackingOptionsFolder", options.GetEnableTrackingOptions(), options.GetTrackingOptionsFolder()},
  };
  for (const auto& folder : folders) {
    if (!folder.InUse) continue;
    const QString& name = folder.Folder;
    QString reason;
    if (name.isEmpty()) {
      reason = TranslateString(QStringLiteral("UAutomaticSynchronization_FolderEmpty"), QStringLiteral("no folder is given"));
    } else if (name.contains(QStringLiteral("://")) || name.startsWith(QStringLiteral("\\\\"))) {
      continue;
    } else if (!name.startsWith(QLatin1Char('/'))) {
      reason = TranslateString(QStringLiteral("UAutomaticSynchronization_FolderNotAbsolute"),
                               QStringLiteral("not an absolute path (a leading ~ is not expanded)"));
    } else {
      for (QString above = name; !above.isEmpty() && above != QStringLiteral("/");
           above = above.left(above.lastIndexOf(QLatin1Char('/')))) {
        const QFileInfo info(above);
        if (info.exists() && !info.isDir() && above != name) {
          reason = Format(TranslateString(QStringLiteral("UAutomaticSynchronization_FolderUnderFile"),
                                          QStringLiteral("it lies under the file %s")),
                          {above});
          break;
        }
      }
    }
    if (!reason.isEmpty())
      return Format(TranslateString(QStringLiteral("UAutomaticSynchronization_BadFolder"),
                                    QStringLiteral("The project's folder %s=%s cannot be used: %s")),
                    {QString::fromLatin1(folder.Key), name, reason});
  }
  return QString();
}

QString AskReasonText(TAskReason reason) {
  switch (reason) {
    case arOlderThanRecord:
      return TranslateString(QStringLiteral("UAutomaticSynchronization_AskOlderThanRecord"),
                             QStringLiteral("older than its record in the action logs"));
    case arLeftHistoryGuarded:
      return TranslateString(QStringLiteral("UAutomaticSynchronization_AskLeftGuarded"),
                             QStringLiteral("the history of the left side is in doubt (see the warning above)"));
    case arRightHistoryGuarded:
      return TranslateString(QStringLiteral("UAutomaticSynchronization_AskRightGuarded"),
                             QStringLiteral("the history of the right side is in doubt (see the warning above)"));
    case arKindConflict:
      return TranslateString(QStringLiteral("UAutomaticSynchronization_AskKindConflict"),
                             QStringLiteral("a file on one side, a folder on the other"));
    case arCaseCollision:
      return TranslateString(QStringLiteral("UAutomaticSynchronization_AskCaseCollision"),
                             QStringLiteral("its name differs from another only in case"));
    case arNone:
    case arBothChanged: break;
  }
  return TranslateString(QStringLiteral("UAutomaticSynchronization_AskBothChanged"),
                         QStringLiteral("changed on both sides"));
}

// One line for each item left for a user to decide, with the reason it is asked about.
void WriteItemsToDecide(const IORVCompareState& root) {
  ForEachNode(root, [](const IORVCompareState& state) {
    if (state.GetAction() == caAskMe)
      WriteLine(Format(TranslateString(QStringLiteral("UAutomaticSynchronization_ItemToDecide"),
                                       QStringLiteral("To decide: %s: %s")),
                       {FullNameOf(state), AskReasonText(state.GetAskReason())}));
  });
}

void WriteSummary(bool targetAtLeft, const TRunSummary& summary) {
  WriteLine(Format(TranslateString(QStringLiteral("UAutomaticSynchronization_Summary"),
                                   QStringLiteral("Applied toward the %s: %d done, %d failed, %d left to decide")),
                   {targetAtLeft ? QStringLiteral("left") : QStringLiteral("right"), summary.Done, summary.Failed,
                    summary.Skipped}));
}

// Compares and applies through the handler; whether the scan met a problem or an item failed.
// Errors leave here.
bool RunHidden(IORVProject& project, const QList<bool>& targets, TAutomaticSynchronizationReportHandler& handler) {
  handler.SetScanning(true);
  project.ScanFolders(&handler);
  handler.SetScanning(false);
  TScanErrors scanErrors;
  bool failed = WriteScanProblems(project, scanErrors);
  for (const bool targetAtLeft : targets) {
    const TRunSummary summary = project.ApplyChanges(targetAtLeft, &handler);
    WriteSummary(targetAtLeft, summary);
    IORVCompareState* root = project.GetRootState();
    if (root && summary.Skipped > 0) WriteItemsToDecide(*root);
    if (summary.Failed > 0) {
      failed = true;
      if (root) WriteFailedItems(*root, targetAtLeft, scanErrors);
    }
    if (summary.Cancelled) break;
  }
  return failed;
}

// Compares and applies in the project's window; each step reports its own errors.
bool RunInView(IProjectView& view, const QList<bool>& targets) {
  view.StartScan();
  bool itemsFailed = false;
  for (const bool targetAtLeft : targets) itemsFailed = view.StartApply(targetAtLeft).Failed > 0 || itemsFailed;
  return itemsFailed;
}

// The switches of a run; "/ProjectName" takes the parameter after it.
const QStringList& RunSwitches() {
  static const QStringList switches = {QStringLiteral("/Synchronize"), QStringLiteral("/ProjectName"),
                                       QStringLiteral("/LeftToRight"), QStringLiteral("/RightToLeft"),
                                       QStringLiteral("/Hide"),        QStringLiteral("/Exit")};
  return switches;
}

// The first parameter that is no switch of a run; empty when there is none.
QString UnknownSwitch() {
  for (int i = 1; i <= WideParamCount(); ++i) {
    const QString parameter = WideParamStr(i);
    const auto known = std::find_if(RunSwitches().begin(), RunSwitches().end(),
                                    [&](const QString& name) { return SameTextOrdinal(parameter, name); });
    if (known == RunSwitches().end()) return parameter;
    if (known == RunSwitches().begin() + 1) ++i;
  }
  return QString();
}

void WriteUsage() {
  WriteLine(TranslateString(QStringLiteral("UAutomaticSynchronization_Usage"),
                            QStringLiteral("Usage: OrvaneCorva /Synchronize /ProjectName NAME [/LeftToRight] "
                                           "[/RightToLeft] [/Hide] [/Exit]")));
}

// The files of the projects named name, when more than one has it.
QStringList SameNamedProjectFiles(IORVProjectManager& manager, const QString& name) {
  QStringList files;
  for (int i = 0; i < manager.GetProjectCount(); ++i) {
    IORVProjectSettings& settings = manager.GetProject(i)->GetSettings();
    if (SameProjectName(settings.GetProjectOptions().GetProjectName(), name))
      files << GetProjectFileName(settings.GetGuid());
  }
  return files.size() > 1 ? files : QStringList();
}

void QueueExit(int code) {
  QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

}  // namespace

bool Requested() { return ParamExists(QStringLiteral("/Synchronize")); }

bool Run(TfmOrvane& AMainForm) {
  const bool interactive = AppState::Interactive();
  // Without a user the run in view would report nowhere: it reports as a hidden one does.
  const bool hidden = ParamExists(QStringLiteral("/Hide")) || !interactive;
  const QString unknown = UnknownSwitch();
  if (!unknown.isEmpty()) {
    WriteLine(Format(TranslateString(QStringLiteral("UAutomaticSynchronization_UnknownSwitch"),
                                     QStringLiteral("Unknown parameter: %s")),
                     {unknown}));
    WriteUsage();
    QueueExit(2);
    return true;
  }
  if (!hidden) AMainForm.show();
  const QString name = ParamValueDef(QStringLiteral("/ProjectName"), QString());
  const QStringList sameNamed = SameNamedProjectFiles(AMainForm.ProjectManager(), name);
  if (!sameNamed.isEmpty()) {
    WriteLine(Format(TranslateString(QStringLiteral("UAutomaticSynchronization_SameNamedProjects"),
                                     QStringLiteral("More than one project is named %s: %s")),
                     {name, sameNamed.join(QStringLiteral(", "))}));
    QueueExit(2);
    return true;
  }
  IORVProject* project = AMainForm.ProjectManager().FindProjectByName(name);
  if (!project) {
    if (interactive) return false;
    WriteLine(Format(TranslateString(QStringLiteral("UAutomaticSynchronization_ProjectNotFound"),
                                     QStringLiteral("Project not found: %s")),
                     {name}));
    QueueExit(2);
    return true;
  }
  QList<bool> targets;
  if (ParamExists(QStringLiteral("/LeftToRight"))) targets << false;
  if (ParamExists(QStringLiteral("/RightToLeft"))) targets << true;

  // The main window waits for the run before it closes.
  TRunTracker::Instance().Enter();
  auto leave = qScopeGuard([] { TRunTracker::Instance().Leave(); });
  const int errorsBefore = AMainForm.Exceptions().ErrorCount();
  bool itemsFailed = false;
  if (!hidden) {
    itemsFailed = RunInView(*AMainForm.OpenProjectWindow(*project), targets);
  } else {
    // A hidden run ends the program with its report: it builds no project window nobody would see.
    QMenu menu;
    menu.setObjectName(QStringLiteral("AutoIconPopupMenu"));
    TAutomaticSynchronizationReportHandler handler;
    QAction* pause = menu.addAction(TranslateString(QStringLiteral("UOrvaneMainFM_miAutoPauseResume"), QStringLiteral("&Pause / resume")));
    pause->setObjectName(QStringLiteral("miAutoPauseResume"));
    QObject::connect(pause, &QAction::triggered, &handler, [&handler] { handler.PauseResume(); });
    QAction* stop = menu.addAction(TranslateString(QStringLiteral("UOrvaneMainFM_miAutoStop"), QStringLiteral("&Stop")));
    stop->setObjectName(QStringLiteral("miAutoStop"));
    QObject::connect(stop, &QAction::triggered, &handler, [&handler] { handler.Stop(); });
    TSystemTrayIcon tray(&menu);
    const bool trayShown = tray.Show();
    auto hideTray = qScopeGuard([&] {
      if (trayShown) tray.Hide();
    });
    handler.Prepare(trayShown ? &tray : nullptr);
    const IFileSystemManagerPtr manager = GetFileSystemManager();
    const std::shared_ptr<IAuthenticationContextManager> credentials = manager->GetAuthenticationContextManager();
    if (!interactive) manager->SetAuthenticationContextManager(std::make_shared<TUnattendedCredentials>());
    auto restoreCredentials = qScopeGuard([&] { manager->SetAuthenticationContextManager(credentials); });
    // A stop, a cancel or the program's end leaves silently; other errors go to the program's handler.
    const QString badFolder = BadFolderSetting(project->GetSettings());
    if (!badFolder.isEmpty()) {
      WriteLine(badFolder);
      itemsFailed = true;
    } else {
      Guarded([&] { itemsFailed = RunHidden(*project, targets, handler); });
    }
  }
  const bool failed = itemsFailed || AMainForm.Exceptions().ErrorCount() > errorsBefore;
  if (hidden || !interactive || ParamExists(QStringLiteral("/Exit"))) QueueExit(failed ? 1 : 0);
  return true;
}

}  // namespace AutomaticSynchronization
