/*
 * Serves the common folder when there are no parameters, and otherwise carries out one command
 * that manages this service. RunHallward makes the choice and turns exceptions into exit code 1.
 * The service takes a lock, starts the coordinator, reports readiness and then handles signals one
 * at a time until it is told to stop. A command has its parameters checked first, goes through
 * pkexec if rights are lacking, and then drives the service manager, polling until the new state
 * shows.
 */
#include "service/CommonUsersFolderService.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/ApplicationInstanceTools.h"
#include "common/CommonUserFolderClient.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"
#include "common/ProgramFolder.h"
#include "common/WideTools.h"
#include "service/CommonUserFolderServer.h"

extern char** environ;

const char* const kCommonUsersFolderServiceName = "CommonUsersFolderService";
const char* const kCommonUsersFolderServiceDisplayName = "Tarnwell Common Users Folder";

namespace {

const QString kServiceName = QLatin1String(kCommonUsersFolderServiceName);
const char* const kUsage =
    "usage: Hallward                      serve the common folder (as the service)\n"
    "       Hallward /Start | /Stop | /Install [/Silent] | /Uninstall [/Silent]\n"
    "       Hallward /InstallAndStart /ProgramName NAME | /StopAndUninstall /ProgramName NAME\n";

void Sleep(int AMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds)); }

bool IsSwitch(const QString& AParameter, const char* ASwitch) {
  return AParameter.compare(QLatin1String(ASwitch), Qt::CaseInsensitive) == 0;
}

// Starts AProgram with AArguments; -1 when it cannot be started.
pid_t Spawn(const QByteArray& AProgram, const QStringList& AArguments) {
  // The strings are complete before pointers into them are taken, because argv only borrows their
  // buffers. texts has to stay unchanged until posix_spawn returns.
  std::vector<QByteArray> texts{AProgram};
  for (const QString& argument : AArguments) texts.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int WaitForExit(pid_t APid) {
  int status = 0;
  while (waitpid(APid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child ended by a signal has no exit code and gets the shell's convention instead: SIGKILL,
  // number 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs this program with AArguments, as the service framework's install and removal do.
pid_t StartSelf(const QStringList& AArguments) {
  const pid_t pid = Spawn(ProgramFileName().toLocal8Bit(), AArguments);
  if (pid < 0) throw EOSError(QStringLiteral("Can't start ") + ProgramFileName(), errno);
  return pid;
}

// ---- Administrator rights ----

bool IsUserAdministrator() { return geteuid() == 0; }

// Runs the same command again as the administrator through pkexec, which asks for the credentials
// with the texts of the polkit action. A refusal or a dismissed prompt counts as a cancel (0).
int RequireAdministrator() {
  static const QByteArray kPkexec = "/usr/bin/pkexec";
  if (access(kPkexec.constData(), X_OK) != 0) {
    std::fprintf(stderr, "Administrative priveleges required\n");
    return 0;
  }
  QStringList arguments{ProgramFileName()};
  for (int i = 1; i <= WideParamCount(); ++i) arguments << WideParamStr(i);
  const pid_t pid = Spawn(kPkexec, arguments);
  if (pid < 0) return 0;
  const int code = WaitForExit(pid);
  // pkexec reports a dismissed prompt as 126 and a missing authorisation as 127. Other codes come
  // from the command that ran and are passed on, so its 1 stays 1.
  return code == 126 || code == 127 ? 0 : code;
}

// ---- The single instance ----

// The service's runtime folder, made (0755) when missing. Its socket and lock live there, so it must
// be a folder of the service's user that nobody else may write: a folder another user made or can
// write into could hold a squatted lock or a socket of theirs.
QString PrepareRuntimeFolder() {
  const QString folder = GetServiceRuntimeFolder();
  const QByteArray path = QFile::encodeName(folder);
  // The umask can take bits from the mode given to mkdir, so chmod sets it exactly, but only on a
  // folder made here. A failing mkdir is not judged yet: the folder may exist, and lstat below
  // decides.
  if (mkdir(path.constData(), 0755) == 0) chmod(path.constData(), 0755);
  struct stat info {};
  if (lstat(path.constData(), &info) != 0)
    throw EOSError(Format(QStringLiteral("Can't open %s: %s"), {folder, SysErrorMessage(errno)}), errno);
  // lstat does not follow links, so a symbolic link fails the folder test even when it points to a
  // folder. The mask picks the write bits of group and others: 0755 & 022 is 0 and passes, 0775 &
  // 022 is 020 and is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 022) != 0)
    throw EOSError(Format(QStringLiteral("The runtime folder %s is not the service's own: other users could write there"), {folder}),
                   EACCES);
  return folder;
}

// Holds the exclusive lock of "Hallward.lock" in the runtime folder while the service runs; the
// file is removed when it ends.
class TSingleInstanceGuard {
 public:
  TSingleInstanceGuard() : FPath(QFile::encodeName(PrepareRuntimeFolder() + QStringLiteral("/Hallward.lock"))) {
    for (;;) {
      FHandle = open(FPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (FHandle < 0) throw EOSError(Format(QStringLiteral("Can't open %s: %s"), {QString::fromLocal8Bit(FPath), SysErrorMessage(errno)}), errno);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      // F_OFD_SETLK does not wait, so a second instance learns at once that it came too late. The
      // lock belongs to this open file description, so closing a separately opened descriptor of
      // the same file does not drop it.
      if (fcntl(FHandle, F_OFD_SETLK, &lock) != 0) {
        close(FHandle);
        FHandle = -1;
        return;
      }
      // The lock counts only on the file that is still linked under the name.
      struct stat held {}, named {};
      // Example: B opens the file while A holds the lock, then A unlinks it and closes. B now
      // locks a file without a name, and C could create and lock a new one beside it. The inode
      // numbers show the difference, and B starts over.
      if (fstat(FHandle, &held) == 0 && stat(FPath.constData(), &named) == 0 && held.st_ino == named.st_ino) return;
      close(FHandle);
    }
  }
  ~TSingleInstanceGuard() {
    if (FHandle < 0) return;
    // The name goes while the lock is still held. In the opposite order another instance could
    // take the lock between the two calls and lose its file's name to this unlink.
    unlink(FPath.constData());
    close(FHandle);
  }
  bool Acquired() const { return FHandle >= 0; }

 private:
  QByteArray FPath;
  int FHandle = -1;
};

// ---- The commands ----

// The client of the commands asks whether to try the service again, and only that: there is no
// Abort. On a terminal the user answers; otherwise the unattended answer holds (Abort counting as
// Ignore).
TCommonUserFolderClientPrompts CommandPrompts() {
  TCommonUserFolderClientPrompts prompts = NonInteractivePrompts();
  prompts.ServiceMissingText = QStringLiteral("Can't access Common Users Folder Service\\nTry again?");
  // The capture copies the unattended callback before the assignment replaces it, so the new
  // callback can still fall back on it.
  prompts.AskServiceMissing = [unattended = prompts.AskServiceMissing](const QString& ACaption, const QString& AText) {
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO))
      return unattended(ACaption, AText) == TServiceMissingAnswer::Retry ? TServiceMissingAnswer::Retry
                                                                         : TServiceMissingAnswer::Ignore;
    std::fprintf(stderr, "%s: %s [Retry/Ignore] ", ACaption.toLocal8Bit().constData(), AText.toLocal8Bit().constData());
    char answer[64] = {};
    const bool read = std::fgets(answer, sizeof answer, stdin) != nullptr;
    return read && (answer[0] == 'r' || answer[0] == 'R') ? TServiceMissingAnswer::Retry : TServiceMissingAnswer::Ignore;
  };
  return prompts;
}

void StartCommonFolderService(TNTServiceControlManager& AManager) { AManager.StartServiceAndWait(kServiceName); }

// Asks the service to stop and waits up to 20 s until it has.
void StopCommonFolderService(TNTServiceControlManager& AManager) {
  if (!AManager.IsServiceInstalled(kServiceName)) return;
  AManager.StopService(kServiceName, false);
  for (int pass = 0; pass < 40; ++pass) {
    const QString state = AManager.Manager().ActiveState(kServiceName);
    // A failed service has ended too, so either state finishes the wait. When the passes run out,
    // the function returns without an error.
    if (state == QLatin1String("inactive") || state == QLatin1String("failed")) return;
    Sleep(500);
  }
}

void InstallAndStartService(TNTServiceControlManager& AManager, const QString& AProgramName) {
  if (!AManager.IsServiceInstalled(kServiceName)) {
    // The child goes through RunCommand with /Install. The loop watches for the service to appear,
    // and WaitForExit then collects the child, whatever its exit code.
    const pid_t installer = StartSelf({QStringLiteral("/Install"), QStringLiteral("/Silent")});
    for (int pass = 0; pass < 40 && !AManager.IsServiceInstalled(kServiceName); ++pass) Sleep(500);
    WaitForExit(installer);
  }
  StartCommonFolderService(AManager);
  CommonUserFolderClient().RegisterProgram(AProgramName);
  FreeCommonUserFolderClient();
}

void StopAndUninstallService(TNTServiceControlManager& AManager, const QString& AProgramName) {
  // A service that is not installed cannot be asked about registrations. The steps below then
  // change nothing: the stop returns at once and the child finds nothing to remove.
  if (AManager.IsServiceInstalled(kServiceName)) {
    const bool lastProgram = CommonUserFolderClient().UnRegisterProgram(AProgramName);
    FreeCommonUserFolderClient();
    // Other programs still use the service.
    if (!lastProgram) return;
  }
  StopCommonFolderService(AManager);
  const pid_t remover = StartSelf({QStringLiteral("/Uninstall"), QStringLiteral("/Silent")});
  for (int pass = 0; pass < 40; ++pass) {
    if (!AManager.IsServiceInstalled(kServiceName)) {
      Sleep(1500);
      break;
    }
    Sleep(500);
  }
  WaitForExit(remover);
}

// A wrong command line: the usage on stderr, exit code 2.
int UsageError(const QString& AProblem) {
  std::fprintf(stderr, "Hallward: %s\n%s", AProblem.toLocal8Bit().constData(), kUsage);
  return 2;
}

int RunCommand() {
  const QString command = WideParamStr(1);
  const bool silent = ParamExists(QStringLiteral("/Silent"));
  const QString programName = ParamValueDef(QStringLiteral("/ProgramName"), QString());
  const bool named = IsSwitch(command, "/InstallAndStart") || IsSwitch(command, "/StopAndUninstall");
  if (!named && !IsSwitch(command, "/Start") && !IsSwitch(command, "/Stop") && !IsSwitch(command, "/Install") &&
      !IsSwitch(command, "/Uninstall"))
    return UsageError(QStringLiteral("unknown command ") + command);
  if (named && programName.trimmed().isEmpty()) return UsageError(command + QStringLiteral(" needs /ProgramName NAME"));
  if (HoldsControlCharacters(programName)) return UsageError(QStringLiteral("the program name holds control characters"));

  SetCommonUserFolderClientPrompts(CommandPrompts());
  TNTServiceControlManager manager(CreateServiceManager());
  // The command line has been checked by now, so a wrong one ends with code 2 before credentials
  // are asked for. The elevated copy carries out the whole command from its beginning.
  if (manager.Manager().NeedsAdministrator() && !IsUserAdministrator()) return RequireAdministrator();

  if (IsSwitch(command, "/Start")) {
    StartCommonFolderService(manager);
  } else if (IsSwitch(command, "/Stop")) {
    StopCommonFolderService(manager);
  } else if (IsSwitch(command, "/InstallAndStart")) {
    InstallAndStartService(manager, programName);
  } else if (IsSwitch(command, "/StopAndUninstall")) {
    StopAndUninstallService(manager, programName);
  } else if (IsSwitch(command, "/Install")) {
    manager.Manager().InstallService(kServiceName, CommonUsersFolderServiceUnit(ProgramFileName()));
    if (!silent) std::printf("%s installed\n", kCommonUsersFolderServiceName);
  } else if (manager.IsServiceInstalled(kServiceName)) {  // "/Uninstall"
    manager.Manager().UninstallService(kServiceName);
    if (!silent) std::printf("%s removed\n", kCommonUsersFolderServiceName);
  }
  return 0;
}

}  // namespace

QString CommonUsersFolderServiceUnit(const QString& AExecutable) {
  // The unit and Run depend on each other. Type=notify makes systemd wait for READY=1, and AF_UNIX
  // has to stay allowed because sd_notify uses such a socket. Restart=on-failure leaves the
  // service down after SIGTERM, since Run then returns 0. Both values go to one arg call, which
  // replaces them in a single pass, so a path containing %1 stays as it is.
  return QStringLiteral(
             "[Unit]\n"
             "Description=%1\n"
             "\n"
             "[Service]\n"
             "Type=notify\n"
             "ExecStart=%2\n"
             "User=root\n"
             "KillSignal=SIGTERM\n"
             "TimeoutStopSec=30\n"
             "Restart=on-failure\n"
             "UMask=0022\n"
             "StateDirectory=Tarnwell\n"
             "StateDirectoryMode=0755\n"
             "RuntimeDirectory=Tarnwell\n"
             "RuntimeDirectoryMode=0755\n"
             "ProtectSystem=strict\n"
             "ReadWritePaths=/var/lib/Tarnwell\n"
             "ProtectHome=yes\n"
             "PrivateTmp=yes\n"
             "PrivateDevices=yes\n"
             "NoNewPrivileges=yes\n"
             "PrivateNetwork=yes\n"
             "RestrictAddressFamilies=AF_UNIX\n"
             "RestrictNamespaces=yes\n"
             "RestrictRealtime=yes\n"
             "RestrictSUIDSGID=yes\n"
             "LockPersonality=yes\n"
             "MemoryDenyWriteExecute=yes\n"
             "ProtectKernelTunables=yes\n"
             "ProtectKernelModules=yes\n"
             "ProtectControlGroups=yes\n"
             "SystemCallArchitectures=native\n"
             "CapabilityBoundingSet=CAP_FOWNER CAP_DAC_OVERRIDE\n"
             "\n"
             "[Install]\n"
             "WantedBy=multi-user.target\n")
      .arg(QLatin1String(kCommonUsersFolderServiceDisplayName), AExecutable);
}

// ---- The service control manager ----

void TNTServiceControlManager::StartServiceAndWait(const QString& AServiceName) {
  // There are 50 passes: pauses of 500 ms add up to 25 s, and the 250 ms after an empty state to
  // 12.5 s. Running out of passes raises nothing, so a return does not prove that the service is
  // active.
  FManager->StartService(AServiceName);
  for (int pass = 0; pass < 50; ++pass) {
    const QString state = FManager->ActiveState(AServiceName);
    if (state == QLatin1String("active")) return;
    Sleep(state.isEmpty() ? 250 : 500);
  }
}

void TNTServiceControlManager::StopService(const QString& AServiceName, bool ARaise) {
  try {
    FManager->StopService(AServiceName);
  } catch (const Exception&) {
    if (ARaise) throw;
  }
}

// ---- The service ----

void TCommonUsersFolderService::ServiceStart() { CommonUserFolderServerCoordinator().Start(); }
void TCommonUsersFolderService::ServiceStop() { CommonUserFolderServerCoordinator().Stop(); }
void TCommonUsersFolderService::ServicePause() { CommonUserFolderServerCoordinator().Pause(); }
void TCommonUsersFolderService::ServiceContinue() { CommonUserFolderServerCoordinator().Continue(); }
void TCommonUsersFolderService::ServiceShutdown() { FreeCommonUserFolderServerCoordinator(); }

int TCommonUsersFolderService::Run() {
  // Declared first and therefore destroyed last: the lock is held until the coordinator has been
  // stopped and freed.
  TSingleInstanceGuard instance;
  if (!instance.Acquired()) {
    std::fprintf(stderr, "Hallward: %s serves already; this instance ends.\n", kCommonUsersFolderServiceName);
    return 1;
  }
  ServiceStart();
  // Sent after the start has returned, so systemd does not count the service as ready too early.
  // The 0 keeps the notification socket in the environment for the later messages.
  sd_notify(0, "READY=1\nSTATUS=Serving");
  const sigset_t controlSignals = ServiceControlSignals();
  for (;;) {
    int received = 0;
    // sigwait needs these signals blocked, or their default action would end the process. One that
    // arrives during ServiceStart stays pending and is taken here.
    if (sigwait(&controlSignals, &received) != 0) continue;
    if (received == SIGUSR1) {
      ServicePause();
      sd_notify(0, "STATUS=Paused");
    } else if (received == SIGUSR2) {
      ServiceContinue();
      sd_notify(0, "STATUS=Serving");
    } else {
      sd_notify(0, "STOPPING=1");
      ServiceStop();
      ServiceShutdown();
      return 0;
    }
  }
}

sigset_t ServiceControlSignals() {
  sigset_t controlSignals;
  // The set is undefined until it has been emptied. A signal added to the list also needs a branch
  // in Run, where the last branch treats it as a stop.
  sigemptyset(&controlSignals);
  for (int control : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&controlSignals, control);
  return controlSignals;
}

int RunHallward() {
  try {
    if (WideParamCount() == 0) return TCommonUsersFolderService().Run();
    return RunCommand();
  } catch (const std::exception& e) {
    const auto* own = dynamic_cast<const Exception*>(&e);
    std::fprintf(stderr, "Hallward: %s\n", own ? own->Message().toLocal8Bit().constData() : e.what());
    return 1;
  }
}
