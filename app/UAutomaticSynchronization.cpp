#include "app/UAutomaticSynchronization.h"

#include <QMenu>
#include <QScopeGuard>
#include <cstdio>

#include "ProjectForms/Corva/URunProgressFM.h"
#include "app/UAutomaticSynchronizationReportHandler.h"
#include "app/UOrvaneMainFM.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/WideTools.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "common/forms/AppState.h"
#include "common/forms/Guarded.h"

namespace AutomaticSynchronization {
namespace {

void WriteLine(const QString& text) { std::fprintf(stderr, "%s\n", qUtf8Printable(text)); }

// Nobody is there to type a login: a request is answered as cancelled.
class TUnattendedCredentials final : public TCountedInterfacedObject, public IAuthenticationContextManager {
 public:
  void GetCredentials(QString& login, QString& password) override {
    login.clear();
    password.clear();
    WriteLine(TranslateString(QStringLiteral("UAutomaticSynchronization_NoCredentials"),
                              QStringLiteral("A server asked for a login; without a user the request is cancelled.")));
  }
};

// One line for each item of the tree that the last apply could not carry out.
void WriteFailedItems(IORVCompareState& state) {
  if (!state.GetLastError().isEmpty()) {
    const std::shared_ptr<ICommonFSElement> item = state.GetLeftItem() ? state.GetLeftItem() : state.GetRightItem();
    WriteLine(Format(TranslateString(QStringLiteral("UAutomaticSynchronization_ItemFailed"), QStringLiteral("Failed: %s: %s")),
                     {item ? item->GetFullName() : QString(), state.GetLastError()}));
  }
  for (int i = 0; i < state.GetChildCount(); ++i) WriteFailedItems(*state.GetChild(i));
}

void WriteSummary(bool targetAtLeft, const TRunSummary& summary) {
  WriteLine(Format(TranslateString(QStringLiteral("UAutomaticSynchronization_Summary"),
                                   QStringLiteral("Applied toward the %s: %d done, %d failed, %d left to decide")),
                   {targetAtLeft ? QStringLiteral("left") : QStringLiteral("right"), summary.Done, summary.Failed,
                    summary.Skipped}));
}

// Compares and applies through the handler; whether an item failed. Errors leave here.
bool RunHidden(IORVProject& project, const QList<bool>& targets, TAutomaticSynchronizationReportHandler& handler) {
  handler.SetScanning(true);
  project.ScanFolders(&handler);
  handler.SetScanning(false);
  bool itemsFailed = false;
  for (const bool targetAtLeft : targets) {
    const TRunSummary summary = project.ApplyChanges(targetAtLeft, &handler);
    WriteSummary(targetAtLeft, summary);
    if (summary.Failed > 0) {
      itemsFailed = true;
      if (IORVCompareState* root = project.GetRootState()) WriteFailedItems(*root);
    }
    if (summary.Cancelled) break;
  }
  return itemsFailed;
}

// Compares and applies in the project's window; each step reports its own errors.
bool RunInView(IProjectView& view, const QList<bool>& targets) {
  view.StartScan();
  bool itemsFailed = false;
  for (const bool targetAtLeft : targets) itemsFailed = view.StartApply(targetAtLeft).Failed > 0 || itemsFailed;
  return itemsFailed;
}

void QueueExit(int code) {
  QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

}  // namespace

bool Requested() { return ParamExists(QStringLiteral("/Synchronize")); }

bool Run(TfmOrvane& AMainForm) {
  const bool hidden = ParamExists(QStringLiteral("/Hide"));
  const bool interactive = AppState::Interactive();
  if (!hidden) AMainForm.show();
  const QString name = ParamValueDef(QStringLiteral("/ProjectName"), QString());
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
  IProjectView* view = AMainForm.OpenProjectWindow(*project);
  bool itemsFailed = false;
  if (!hidden) {
    itemsFailed = RunInView(*view, targets);
  } else {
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
    Guarded([&] { itemsFailed = RunHidden(*project, targets, handler); });
  }
  const bool failed = itemsFailed || AMainForm.Exceptions().ErrorCount() > errorsBefore;
  if (hidden || !interactive || ParamExists(QStringLiteral("/Exit"))) QueueExit(failed ? 1 : 0);
  return true;
}

}  // namespace AutomaticSynchronization
