// Takes pictures of the program's windows for people to look at: starts the desktop program as
// main() does, over a project it makes in a fixture folder, and walks its windows one after the
// other through the main window's actions (opening the project, comparing, applying, the options
// with their folder browser, an error report and the update check), saving one PNG of each. scripts/screenshots runs it on a virtual
// screen with a private home folder and a local update feed.
//
//   orv_screenshots <picture folder> <fixture folder> <update feed address>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "app/DesktopProgram.h"
#include "app/UOrvaneMainFM.h"
#include "app/UpdateTools.h"
#include "common/Streams.h"
#include "common/WideTools.h"
#include "common/forms/BusyWork.h"
#include "common/forms/Clock.h"
#include "common/forms/Guarded.h"
#include "common/forms/Vaultiq/FSBrowseForFolderFM.h"

namespace {

// The windows' clock with a tick that moves 300 ms at every reading: every progress report of a
// run pumps events, so that a run over a few files can be caught while its dialog shows it.
class TPumpingClock final : public IClock {
 public:
  DateTime Now() override { return FSystem.Now(); }
  uint32_t Tick32() override { return FTick += 300; }

 private:
  TSystemClock FSystem;
  uint32_t FTick = 0;
};

// The common folder as files in memory: the update check's day is noted there.
class TMemoryUpdateInfoFolder final : public IUpdateInfoFolder {
 public:
  bool FileExists(const QString& ARelativePath) override { return FFiles.count(ARelativePath) != 0; }
  QByteArray LoadFile(const QString& ARelativePath) override { return FFiles.at(ARelativePath); }
  void SaveFile(const QString& ARelativePath, const QByteArray& AContent) override { FFiles[ARelativePath] = AContent; }

 private:
  std::map<QString, QByteArray> FFiles;
};

// Two folders of a project "Documents" with backups and an action log. The first comparison
// proposes copies toward the right, and asks about the file that differs on both sides. After a
// run toward the right, Change makes the next comparison propose copies each way and a deletion on
// the right (of a file the log says was copied there), ask again, and leave the rest unchanged.
class TFixture {
 public:
  explicit TFixture(const QString& ARoot) : FRoot(ARoot) {}

  QString Path(const QString& ARelative) const { return FRoot + QLatin1Char('/') + ARelative; }

  void Make() const {
    for (const char* folder : {"Left/Documents", "Left/Photos", "Right", "Backups/Left", "Backups/Right", "Log"})
      QDir().mkpath(Path(QLatin1String(folder)));
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    Write(QStringLiteral("Left/Budget.ods"), 3000, yesterday);
    Write(QStringLiteral("Left/Old plan.txt"), 1200, yesterday);
    Write(QStringLiteral("Left/Todo.txt"), 400, yesterday);
    Write(QStringLiteral("Left/Documents/Report.odt"), 24000, yesterday);
    Write(QStringLiteral("Left/Documents/Notes.txt"), 800, yesterday);
    Write(QStringLiteral("Left/Photos/Beach.jpg"), 150000, yesterday);
    Write(QStringLiteral("Right/Budget.ods"), 2800, yesterday.addDays(-1));
  }

  void Change() const {
    const QDateTime now = QDateTime::currentDateTime();
    Write(QStringLiteral("Left/Todo.txt"), 520, now);
    Write(QStringLiteral("Left/Documents/Report.odt"), 26500, now);
    QFile::remove(Path(QStringLiteral("Left/Old plan.txt")));
    Write(QStringLiteral("Right/Letter.txt"), 900, now.addSecs(-3600));
    Write(QStringLiteral("Left/Budget.ods"), 3300, now.addSecs(-3600));
    Write(QStringLiteral("Right/Budget.ods"), 3100, now.addSecs(-7200));
    // Longer than the text view shows.
    Write(QStringLiteral("Right/Server.log"), 1200000, now.addSecs(-600));
  }

  IORVProject& MakeProject(IORVProjectManager& AManager) const {
    IORVProject* project = AManager.NewProject();
    IORVProjectSettings& settings = project->GetSettings();
    settings.GetProjectOptions().SetProjectName(QStringLiteral("Documents"));
    settings.GetProjectOptions().SetEnableTrackingOptions(true);
    settings.GetProjectOptions().SetTrackingOptionsFolder(Path(QStringLiteral("Log")));
    for (const bool left : {true, false}) {
      IORVPanelOptions& panel = left ? settings.GetLeftPanel() : settings.GetRightPanel();
      panel.SetPrimaryFolder(Path(left ? QStringLiteral("Left") : QStringLiteral("Right")));
      panel.SetEnableBackup(true);
      panel.SetBackupFolder(Path(left ? QStringLiteral("Backups/Left") : QStringLiteral("Backups/Right")));
    }
    project->Save();
    return *project;
  }

 private:
  void Write(const QString& ARelative, int ASize, const QDateTime& ATime) const {
    QFile file(Path(ARelative));
    QByteArray content;
    for (int i = 0; content.size() < ASize; ++i) content += ARelative.toUtf8() + ' ' + QByteArray::number(i) + '\n';
    content.truncate(ASize);
    // The content reaches the disk before the time is set, which a later write would move.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != ASize || !file.flush() ||
        !file.setFileTime(ATime, QFileDevice::FileModificationTime))
      throw Exception(QStringLiteral("Cannot write the fixture file %1: %2").arg(file.fileName(), file.errorString()));
  }

  QString FRoot;
};

// The walk through the windows: steps run one after the other, each polled until it is done.
class TScreenshotTour : public QObject {
 public:
  // AFinished becomes true once every picture is saved.
  TScreenshotTour(TfmOrvane& AMain, const QString& APictures, const TFixture& AFixture, const QString& AFeedUrl,
                  bool& AFinished)
      : QObject(&AMain), FMain(AMain), FPictures(APictures), FFixture(AFixture), FFinished(AFinished) {
    // The main window queued its first showing, which asks for the project to open.
    FProject = &FFixture.MakeProject(AMain.ProjectManager());
    // The update check reads the local feed and notes its day in memory.
    AMain.UserSettings().SetValue(QStringLiteral("Update/Address"), AFeedUrl);
    SetUpdateInfoFolder(&FUpdateInfoFolder);
    BuildSteps();
    FTimer.setInterval(10);
    connect(&FTimer, &QTimer::timeout, this, Guard([this] { Poll(); }));
    FTimer.start();
    FStepTime.start();
  }
  ~TScreenshotTour() override { SetUpdateInfoFolder(nullptr); }

 private:
  struct TStep {
    QString What;
    std::function<bool()> Done;
    // Polled at every pass of the event loop: the run it waits for lasts only a few pumps.
    bool Quick = false;
  };

  void Step(const QString& AWhat, std::function<bool()> ADone, bool AQuick = false) {
    FSteps.push_back({AWhat, std::move(ADone), AQuick});
  }

  void BuildSteps() {
    Step(QStringLiteral("open the project from the project list"), [this] {
      QWidget* list = Modal("fmSelectProject");
      if (!list) return false;
      auto* projects = list->findChild<QAbstractItemView*>(QStringLiteral("lvProjects"));
      auto* ok = list->findChild<QPushButton*>(QStringLiteral("bbOk"));
      if (!projects || !projects->model()->hasIndex(0, 0) || !ok) return Fail(QStringLiteral("the project list is not filled"));
      Click(*projects, projects->model()->index(0, 0));
      ok->click();
      return true;
    });
    Step(QStringLiteral("compare the folders"), [this] {
      return FMain.GetCurrentForm() && Idle() && TriggerWhenEnabled("acProjectScanFolders");
    });
    Step(QStringLiteral("catch the comparison in progress"), [this] { return SaveRunInProgress("fmSeachForModifiedFiles", "compare-progress"); }, true);
    Step(QStringLiteral("apply toward the right"), [this] { return Idle() && TriggerWhenEnabled("acProjectLeftToRight"); });
    Step(QStringLiteral("catch the apply run in progress"), [this] { return SaveRunInProgress("fmApplyChanges", "apply-progress"); }, true);
    Step(QStringLiteral("change the folders and compare again"), [this] {
      if (!Idle() || !Enabled("acProjectScanFolders")) return false;
      FFixture.Change();
      return TriggerWhenEnabled("acProjectScanFolders");
    });
    Step(QStringLiteral("open the folder trees"), [this] {
      if (!Idle() || !FProject->GetScanComplete() || !Enabled("acProjectLeftToRight")) return false;
      for (const char* side : {"RightLeafFrame", "LeftLeafFrame"}) {
        auto* frame = FMain.GetCurrentForm()->findChild<QWidget*>(QLatin1String(side));
        auto* tree = frame ? frame->findChild<QTreeView*>(QStringLiteral("tvFolders")) : nullptr;
        if (!tree || !tree->model()->hasIndex(0, 0)) return Fail(QStringLiteral("the project window shows no folder tree"));
        tree->expandAll();
        // The root's files show on both sides.
        if (QLatin1String(side) == QLatin1String("LeftLeafFrame")) Click(*tree, tree->model()->index(0, 0));
      }
      return true;
    });
    Step(QStringLiteral("show the comparison"), [this] {
      return Save(FMain, "main-window") && Save(*FMain.GetCurrentForm(), "project-window");
    });
    Step(QStringLiteral("view a long file as text"), [this] {
      auto* frame = FMain.GetCurrentForm()->findChild<QWidget*>(QStringLiteral("RightLeafFrame"));
      auto* files = frame ? frame->findChild<QAbstractItemView*>(QStringLiteral("lvFiles")) : nullptr;
      auto* view = frame ? frame->findChild<QPushButton*>(QStringLiteral("labViewAsText")) : nullptr;
      if (!files || !view) return Fail(QStringLiteral("the right side has no file list or no \"View as text\""));
      const QModelIndexList found = files->model()->match(files->model()->index(0, 0), Qt::DisplayRole,
                                                           QStringLiteral("Server.log"), 1, Qt::MatchExactly);
      if (found.isEmpty()) return Fail(QStringLiteral("the right side does not list Server.log"));
      Click(*files, found.first());
      QTimer::singleShot(0, view, &QPushButton::click);
      return true;
    });
    Step(QStringLiteral("show where the text view cuts the file"), [this] {
      auto* window = FMain.findChild<QWidget*>(QStringLiteral("fmViewAsText"));
      auto* text = window ? window->findChild<QPlainTextEdit*>(QStringLiteral("MemoTextBlock")) : nullptr;
      if (!text || !window->isVisible() || text->document()->isEmpty()) return false;
      text->moveCursor(QTextCursor::End);
      text->ensureCursorVisible();
      if (!Save(*window, "view-as-text")) return false;
      window->close();
      return true;
    });
    Step(QStringLiteral("wait on a silent server"), [this] {
      Later([this] {
        const auto release = FReleaseBusy;
        RunBusy(&FMain, QStringLiteral("Listing ftp://127.0.0.1:2121/Documents ..."), [release] {
          while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
      });
      return true;
    });
    Step(QStringLiteral("show the busy window"), [this] {
      QWidget* busy = Modal("fmBusy");
      if (!busy || !Save(*busy, "busy")) return false;
      FReleaseBusy->store(true);
      return true;
    });
    Step(QStringLiteral("open the project options"), [this] { return Idle() && TriggerWhenEnabled("acModifyProjectSettings"); });
    Step(QStringLiteral("show the project options"), [this] {
      QWidget* options = Modal("fmProjectOptions");
      if (!options || !Save(*options, "project-options")) return false;
      auto* browse = options->findChild<QPushButton*>(QStringLiteral("bbLeftPrimaryBrowse"));
      if (!browse) return Fail(QStringLiteral("the project options have no Browse button for the left folder"));
      QTimer::singleShot(0, browse, &QPushButton::click);
      return true;
    });
    Step(QStringLiteral("show the folder browser at the left folder"), [this] {
      // The browser asks once for the login of the online storage it lists: nothing is sent.
      if (QWidget* login = Modal("fmEnterContextCredentials")) static_cast<QDialog*>(login)->reject();
      auto* browser = qobject_cast<TfmFSBrowseForFolder*>(QApplication::activeModalWidget());
      const QString left = FProject->GetSettings().GetLeftPanel().GetPrimaryFolder();
      if (!browser || !browser->isVisible() || QDir::cleanPath(browser->Path()) != QDir::cleanPath(left)) return false;
      return SaveAndClose(browser, "folder-browser");
    });
    Step(QStringLiteral("close the project options"), [this] {
      QWidget* options = Modal("fmProjectOptions");
      if (options) static_cast<QDialog*>(options)->reject();
      return options != nullptr;
    });
    Step(QStringLiteral("raise an error"), [this] {
      // An unexpected error reaches an event handler, as a fault of the program would.
      Later([this] { TFileStream stream(FFixture.Path(QStringLiteral("Settings/missing.ini")), TFileMode::fmOpenRead); });
      return true;
    });
    Step(QStringLiteral("show the error report"), [this] { return SaveAndClose(Modal("fmProgramError"), "error-report"); });
    Step(QStringLiteral("check for updates"), [this] { return Idle() && TriggerWhenEnabled("acHelpCheckForUpdates"); });
    Step(QStringLiteral("show the news of the update"), [this] {
      auto* window = FMain.findChild<QWidget*>(QStringLiteral("fmCheckForUpdates"));
      auto* news = window ? window->findChild<QWidget*>(QStringLiteral("WebBrowserInfo")) : nullptr;
      if (!news || !news->isVisible()) return false;
      if (!Save(*window, "update")) return false;
      window->close();
      return true;
    });
    Step(QStringLiteral("close the program"), [this] {
      FFinished = true;
      Later([this] { FMain.close(); });
      return true;
    });
  }

  void Poll() {
    if (FNext >= FSteps.size()) return;
    const TStep& step = FSteps[FNext];
    if (step.Done()) {
      if (FFailed) return;
      ++FNext;
      FStepTime.restart();
      FTimer.setInterval(FNext < FSteps.size() && FSteps[FNext].Quick ? 0 : 10);
      if (FNext == FSteps.size()) FTimer.stop();
    } else if (FStepTime.elapsed() > 60000) {
      Fail(QStringLiteral("no progress within a minute"));
    }
  }

  bool Fail(const QString& AWhy) {
    std::fprintf(stderr, "orv_screenshots: cannot %s: %s\n", qPrintable(FSteps[FNext].What), qPrintable(AWhy));
    FFailed = true;
    // What the screen showed instead.
    QWidget* shown = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow();
    if (shown) shown->grab().save(QDir(FPictures).filePath(QStringLiteral("failed-step.png")));
    FTimer.stop();
    QCoreApplication::exit(1);
    return false;
  }

  // The visible modal window of that name, else null.
  static QWidget* Modal(const char* AName) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->isVisible() && modal->objectName() == QLatin1String(AName) ? modal : nullptr;
  }

  bool Idle() const { return !QApplication::activeModalWidget(); }

  bool Enabled(const char* AAction) const {
    auto* action = FMain.findChild<QAction*>(QLatin1String(AAction));
    return action && action->isEnabled();
  }

  // Triggers the main window's action once it is enabled; from a call of its own, since the
  // action may run a dialog's event loop.
  bool TriggerWhenEnabled(const char* AAction) {
    if (!Enabled(AAction)) return false;
    auto* action = FMain.findChild<QAction*>(QLatin1String(AAction));
    QTimer::singleShot(0, action, &QAction::trigger);
    return true;
  }

  // The user's click on the row of AIndex.
  static void Click(QAbstractItemView& AView, const QModelIndex& AIndex) {
    const QPoint at = AView.visualRect(AIndex).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, AView.viewport()->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(AView.viewport(), &event);
    }
  }

  void Later(std::function<void()> ACall) { QTimer::singleShot(0, this, Guard(std::move(ACall))); }

  // The run dialog once it shows a file being worked on and some progress, saved as it is at that moment.
  bool SaveRunInProgress(const char* ADialog, const char* APicture) {
    QWidget* dialog = Modal(ADialog);
    if (!dialog) return false;
    auto* file = dialog->findChild<QLabel*>(QStringLiteral("LabelCurrentFileInfoLeft"));
    auto* gauge = dialog->findChild<QProgressBar*>(QStringLiteral("Gauge"));
    if (!file || !file->isVisible() || file->text().isEmpty() || !gauge || gauge->value() == 0) return false;
    return Save(*dialog, APicture);
  }

  // A modal dialog (null: not shown yet) saved, then closed with Cancel.
  bool SaveAndClose(QWidget* ADialog, const char* APicture) {
    if (!ADialog || !Save(*ADialog, APicture)) return false;
    static_cast<QDialog*>(ADialog)->reject();
    return true;
  }

  bool Save(QWidget& AWidget, const char* APicture) {
    const QString path = QDir(FPictures).filePath(QLatin1String(APicture) + QStringLiteral(".png"));
    if (!AWidget.grab().save(path)) return Fail(QStringLiteral("cannot write ") + path);
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
    return true;
  }

  TfmOrvane& FMain;
  const QString FPictures;
  const TFixture FFixture;
  bool& FFinished;
  IORVProject* FProject = nullptr;
  // Ends the work the busy window waits for.
  const std::shared_ptr<std::atomic<bool>> FReleaseBusy = std::make_shared<std::atomic<bool>>(false);
  TMemoryUpdateInfoFolder FUpdateInfoFolder;
  std::vector<TStep> FSteps;
  size_t FNext = 0;
  bool FFailed = false;
  QTimer FTimer;
  QElapsedTimer FStepTime;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <picture folder> <fixture folder> <update feed address>\n", argv[0]);
    return 2;
  }
  const QString pictures = QString::fromLocal8Bit(argv[1]);
  const QString feedUrl = QString::fromLocal8Bit(argv[3]);
  // The program starts as a user starts it, without parameters.
  int programArgc = 1;
  SetProgramArguments(programArgc, argv);
  const TFixture fixture(QString::fromLocal8Bit(argv[2]));
  try {
    fixture.Make();
  } catch (const Exception& e) {
    std::fprintf(stderr, "orv_screenshots: %s\n", qPrintable(e.Message()));
    return 1;
  }
  TPumpingClock clock;
  SetClock(&clock);
  bool finished = false;
  const int result = RunDesktopProgram(programArgc, argv, [&](TfmOrvane& main) {
    try {
      new TScreenshotTour(main, pictures, fixture, feedUrl, finished);
    } catch (const Exception& e) {
      std::fprintf(stderr, "orv_screenshots: cannot make the project: %s\n", qPrintable(e.Message()));
      QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
  });
  SetClock(nullptr);
  return result == 0 && finished ? 0 : 1;
}
