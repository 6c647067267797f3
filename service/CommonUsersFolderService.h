#pragma once
// The service program Hallward, one executable with two roles. Started without parameters (by
// systemd, or by hand in the foreground) it is the service CommonUsersFolderService: it serves the
// common folder until SIGTERM or SIGINT, pauses on SIGUSR1 and continues on SIGUSR2, and tells
// systemd when it is ready. Started with a switch it is a short command that installs, starts,
// stops or removes the service and registers or unregisters a client program, asking for
// administrator rights through pkexec when the service manager needs them:
//   /Start  /Stop  /Install [/Silent]  /Uninstall [/Silent]
//   /InstallAndStart /ProgramName NAME  /StopAndUninstall /ProgramName NAME
// Switches compare without regard to case. Exit codes: 0 done (also when the user refused the
// rights), 1 failed, 2 a wrong command line; the service: 0 after a stop, 1 when another instance
// serves already or it could not start.

#include <signal.h>

#include <QString>
#include <QStringList>
#include <memory>

#include "platform/ServiceManager.h"

extern const char* const kCommonUsersFolderServiceName;  // "CommonUsersFolderService"
extern const char* const kCommonUsersFolderServiceDisplayName;  // "Tarnwell Common Users Folder"

// The systemd unit of the service run from AExecutable: serves as root in a sandbox where only the
// common folder and the runtime folder (/run/Tarnwell: the socket and the instance lock) are
// writable.
QString CommonUsersFolderServiceUnit(const QString& AExecutable);

// The service: the coordinator of the common folder driven by the process's signals.
class TCommonUsersFolderService {
 public:
  // Serves until SIGTERM or SIGINT. The caller has blocked SIGTERM, SIGINT, SIGUSR1 and SIGUSR2 in
  // every thread. Returns the exit code.
  int Run();

  void ServiceStart();
  void ServiceStop();
  void ServicePause();
  void ServiceContinue();
  void ServiceShutdown();
};

// The service manager with the waits of the service program.
class TNTServiceControlManager {
 public:
  explicit TNTServiceControlManager(std::unique_ptr<IServiceManager> AManager) : FManager(std::move(AManager)) {}
  IServiceManager& Manager() { return *FManager; }
  bool IsServiceInstalled(const QString& AServiceName) { return FManager->IsServiceInstalled(AServiceName); }
  // Starts the service (no error when it runs) and waits up to about 25 s until it is active.
  void StartServiceAndWait(const QString& AServiceName);
  // Asks the service to stop; a failure raises only with ARaise.
  void StopService(const QString& AServiceName, bool ARaise);

 private:
  std::unique_ptr<IServiceManager> FManager;
};

// SIGTERM, SIGINT, SIGUSR1 and SIGUSR2: main() blocks them before any thread starts.
sigset_t ServiceControlSignals();

// main() after SetProgramArguments: the service without parameters, else the command of the first
// parameter. Never raises; returns the exit code.
int RunHallward();
