/*
 * Starts the program's services in order, runs the main window's event loop and takes everything
 * down again. Locale, log, thread tools and application instance come up before the Qt application
 * and outlive it; the dispatcher, the prompts and the main window live inside its block. A failure
 * to make the main window skips the event loop but not the shutdown steps. The prompts pass their
 * questions to the GUI thread through that dispatcher.
 */
#include "app/DesktopProgram.h"

#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "app/TerminationSignals.h"
#include "app/UOrvaneFileSystems.h"
#include "app/UOrvaneMainFM.h"
#include "common/ApplicationInstanceTools.h"
#include "common/LangTools.h"
#include "common/ThreadTools.h"
#include "common/UInMemoryLog.h"
#include "common/WideTools.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "common/forms/AppState.h"
#include "common/forms/Guarded.h"
#include "common/forms/QtPrimaryThreadDispatcher.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/ModalDialog.h"

TCommonUserFolderClientPrompts DesktopCommonFolderPrompts() {
  const TCommonUserFolderClientPrompts unattended = NonInteractivePrompts();
  TCommonUserFolderClientPrompts prompts = unattended;
  // The fallback is captured by value, because the prompts are used long after this function has
  // returned.
  prompts.AskServiceMissing = [unattended](const QString& ACaption, const QString& AText) {
    if (!AppState::Interactive()) return unattended.AskServiceMissing(ACaption, AText);
    int result = mrIgnore;
    // The call writes to result by reference, so it relies on Synchronize returning only after the
    // dialog has been answered.
    PrimaryThreadDispatcher()->Synchronize(
        [&] { result = ShowMessageDialog(nullptr, mtError, {mbAbort, mbRetry, mbIgnore}, AText, ACaption, QString()); });
    // Whatever is neither Abort nor Retry counts as Ignore.
    return result == mrAbort   ? TServiceMissingAnswer::Abort
           : result == mrRetry ? TServiceMissingAnswer::Retry
                               : TServiceMissingAnswer::Ignore;
  };
  prompts.ShowWarning = [unattended](const QString& ACaption, const QString& AText) {
    if (!AppState::Interactive()) return unattended.ShowWarning(ACaption, AText);
    PrimaryThreadDispatcher()->Synchronize([&] { QMessageBox::warning(nullptr, ACaption, AText); });
  };
  return prompts;
}

int RunDesktopProgram(int& argc, char** argv, const std::function<void(TfmOrvane&)>& AStarted) {
  LocaleManager();
  GetInMemoryLog();
  StartThreadTools();
  CreateApplicationInstance();
  // Stays 1 unless the event loop runs and supplies its own exit code.
  int result = 1;
  {
    TGuardedApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvaneCorva"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvane Corva"));
    QApplication::setDesktopFileName(QStringLiteral("orvanecorva"));
    // Calls other threads hand to the GUI thread run in its event loop.
    TQtPrimaryThreadDispatcher dispatcher;
    SetPrimaryThreadDispatcher(&dispatcher);
    SetCommonUserFolderClientPrompts(DesktopCommonFolderPrompts());
    Guarded([] {
      RegisterOrvaneFileSystems();
      RegisterOrvaneSetupForms();
    });
    std::unique_ptr<TfmOrvane> mainForm;
    Guarded([&] { mainForm = std::make_unique<TfmOrvane>(); });
    if (mainForm) {
      // SIGTERM, SIGINT and SIGHUP close the main window, which waits for a run in progress to stop.
      TTerminationSignals termination;
      // Queued, so the close runs from the event loop and not inside the code that emits the
      // signal.
      QObject::connect(&termination, &TTerminationSignals::Requested, mainForm.get(), &QWidget::close, Qt::QueuedConnection);
      // Without parameters the window shows at once; otherwise its first showing decides.
      if (WideParamCount() == 0) mainForm->show();
      if (AStarted) AStarted(*mainForm);
      result = QApplication::exec();
    }
    // The window goes while the application, the file systems and the dispatcher it may use still
    // exist.
    mainForm.reset();
    FinalizeFileSystemManager();
    // The dispatcher is a local of this block, so its pointer is withdrawn before it is destroyed.
    SetPrimaryThreadDispatcher(nullptr);
  }
  FreeApplicationInstance();
  // Background tasks are stopped before the locale manager is freed. If one did not end, even an
  // exit code of 0 becomes 1.
  const bool tasksEnded = StopThreadTools();
  FreeLocaleManager();
  return tasksEnded ? result : 1;
}
