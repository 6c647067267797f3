#pragma once
// The system's service manager, as the service program needs it: install and remove a service,
// start and stop it, and ask for its state. systemd (over the system bus) on a real machine; a fake
// that runs the service as a plain process, for tests without root or systemd.
//
// Failures raise EOSError with what failed and the system's text.

#include <QString>
#include <memory>

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;
  // Whether the service AName is installed (a stopped service stays installed).
  virtual bool IsServiceInstalled(const QString& AName) = 0;
  // Asks the service to start; no error when it runs already. Does not wait.
  virtual void StartService(const QString& AName) = 0;
  // Asks the service to stop. Does not wait.
  virtual void StopService(const QString& AName) = 0;
  // The service's state in systemd's words ("active", "activating", "deactivating", "inactive",
  // "failed"); empty when it cannot be asked.
  virtual QString ActiveState(const QString& AName) = 0;
  // Installs (or replaces) the service with the unit file text AUnitText, enabled for start-up.
  virtual void InstallService(const QString& AName, const QString& AUnitText) = 0;
  // Disables and removes the service; a running service runs on until it is stopped.
  virtual void UninstallService(const QString& AName) = 0;
  // Whether installing, starting and stopping need the administrator.
  virtual bool NeedsAdministrator() const = 0;
};

// The manager of this machine: $ORV_SERVICE_MANAGER "fake:FOLDER" gives the fake keeping its state
// in FOLDER (tests); otherwise systemd. Raises when the system bus cannot be reached.
std::unique_ptr<IServiceManager> CreateServiceManager();

// systemd: units "<AName>.service" in /etc/systemd/system.
std::unique_ptr<IServiceManager> CreateSystemdServiceManager();

// The fake: the unit file of a service is "<AFolder>/<AName>.service"; starting runs the service's
// program (the unit's ExecStart) without arguments as a process of its own, with its output in
// "<AFolder>/<AName>.log" and its process id in "<AFolder>/<AName>.pid"; stopping sends it SIGTERM.
// As systemd does for a notify service, a service this manager started is active once it sent
// "READY=1" to the socket in $NOTIFY_SOCKET ("<AFolder>/<AName>.notify"), until then activating; one
// it did not start is active while its process runs.
std::unique_ptr<IServiceManager> CreateFakeServiceManager(const QString& AFolder);
