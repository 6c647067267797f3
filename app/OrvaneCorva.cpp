// The desktop program. Start-up and shutdown run in this order, each step undone in reverse.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <memory>

#include "app/TerminationSignals.h"
#include "app/UAutomaticSynchronization.h"
#include "app/UOrvaneFileSystems.h"
#include "app/UOrvaneMainFM.h"
#include "common/ApplicationInstanceTools.h"
#include "common/LangTools.h"
#include "common/ThreadTools.h"
#include "common/UInMemoryLog.h"
#include "common/WideTools.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "common/forms/Guarded.h"
#include "common/forms/QtPrimaryThreadDispatcher.h"

int main(int argc, char** argv) {
  // Qt removes its own options from argv: the program's parameters are taken first.
  SetProgramArguments(argc, argv);
  const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                         qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
  // An unattended run needs no screen: without one it runs offscreen, where nothing waits for a user.
  if (noDisplay && AutomaticSynchronization::Requested()) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (noDisplay && !AutomaticSynchronization::Requested()) {
    std::fprintf(stderr,
                 "Orvane Corva needs a desktop session (no DISPLAY or WAYLAND_DISPLAY is set).\n"
                 "To run it without a screen, start it on a virtual one: xvfb-run -a %s [parameters]\n",
                 argv[0]);
    return 2;
  }
  LocaleManager();
  GetInMemoryLog();
  StartThreadTools();
  CreateApplicationInstance();
  int result = 1;
  {
    TGuardedApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvaneCorva"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvane Corva"));
    QApplication::setDesktopFileName(QStringLiteral("orvanecorva"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("orvanecorva")));
    // Calls other threads hand to the GUI thread run in its event loop.
    TQtPrimaryThreadDispatcher dispatcher;
    SetPrimaryThreadDispatcher(&dispatcher);
    Guarded([] { RegisterOrvaneFileSystems(); });
    std::unique_ptr<TfmOrvane> mainForm;
    Guarded([&] { mainForm = std::make_unique<TfmOrvane>(); });
    if (mainForm) {
      // SIGTERM and SIGINT close the main window, which waits for a run in progress to stop.
      TTerminationSignals termination;
      QObject::connect(&termination, &TTerminationSignals::Requested, mainForm.get(), &QWidget::close, Qt::QueuedConnection);
      // Without parameters the window shows at once; otherwise its first showing decides.
      if (WideParamCount() == 0) mainForm->show();
      result = QApplication::exec();
    }
    mainForm.reset();
    FinalizeFileSystemManager();
    SetPrimaryThreadDispatcher(nullptr);
  }
  FreeApplicationInstance();
  const bool tasksEnded = StopThreadTools();
  FreeLocaleManager();
  return tasksEnded ? result : 1;
}
