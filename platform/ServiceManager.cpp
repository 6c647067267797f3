#include "platform/ServiceManager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"
#include "common/Streams.h"

extern char** environ;

namespace {

// ---- systemd ----

const char* const kSystemdService = "org.freedesktop.systemd1";
const char* const kSystemdPath = "/org/freedesktop/systemd1";
const char* const kSystemdManager = "org.freedesktop.systemd1.Manager";
const QString kUnitFolder = QStringLiteral("/etc/systemd/system/");

// Callers that pass constData() of the result straight to a bus call rely on the temporary living
// until that call returns; a pointer kept longer needs a named QByteArray.
QByteArray UnitName(const QString& AName) { return (AName + QStringLiteral(".service")).toUtf8(); }

// One method call's error and reply, freed with the call.
class TBusCall {
 public:
  ~TBusCall() {
    sd_bus_error_free(&Error);
    sd_bus_message_unref(Reply);
  }
  // Raises EOSError "AWhat: <bus error>" for a negative result of a call.
  void Check(int AResult, const QString& AWhat) const {
    if (AResult >= 0) return;
    // A bus error brings its own text; a failure without one leaves message null, and the text
    // then comes from the negated result, which is an errno value. The text is copied before the
    // exception unwinds the call that owns it.
    const QString text = Error.message ? QString::fromUtf8(Error.message) : SysErrorMessage(-AResult);
    throw EOSError(AWhat + QStringLiteral(": ") + text, -AResult);
  }
  sd_bus_error Error = SD_BUS_ERROR_NULL;
  sd_bus_message* Reply = nullptr;
};

class TSystemdServiceManager : public IServiceManager {
 public:
  TSystemdServiceManager() {
    const int result = sd_bus_open_system(&FBus);
    if (result < 0) throw EOSError(QStringLiteral("Can't reach the service manager: ") + SysErrorMessage(-result), -result);
  }
  ~TSystemdServiceManager() override { sd_bus_flush_close_unref(FBus); }

  bool IsServiceInstalled(const QString& AName) override {
    TBusCall call;
    // Success of the call is the whole answer: systemd replies with an error for a unit that has
    // no unit file, and the state in the reply, such as "enabled" or "disabled", plays no part.
    return sd_bus_call_method(FBus, kSystemdService, kSystemdPath, kSystemdManager, "GetUnitFileState", &call.Error,
                              &call.Reply, "s", UnitName(AName).constData()) >= 0;
  }

  void StartService(const QString& AName) override { UnitJob("StartUnit", AName); }
  void StopService(const QString& AName) override { UnitJob("StopUnit", AName); }

  QString ActiveState(const QString& AName) override {
    TBusCall load;
    const char* unitPath = nullptr;
    // LoadUnit, unlike GetUnit, also answers for a unit that systemd does not have in memory, as a
    // stopped one may be. The path read from the reply points into that reply, so load has to
    // outlive the property call below.
    if (sd_bus_call_method(FBus, kSystemdService, kSystemdPath, kSystemdManager, "LoadUnit", &load.Error, &load.Reply,
                           "s", UnitName(AName).constData()) < 0 ||
        sd_bus_message_read(load.Reply, "o", &unitPath) < 0)
      return QString();
    TBusCall state;
    char* text = nullptr;
    if (sd_bus_get_property_string(FBus, kSystemdService, unitPath, "org.freedesktop.systemd1.Unit", "ActiveState",
                                   &state.Error, &text) < 0)
      return QString();
    const QString result = QString::fromUtf8(text);
    // The property call hands over a malloc'ed string, which the caller must free.
    free(text);
    return result;
  }

  void InstallService(const QString& AName, const QString& AUnitText) override {
    const QString fileName = kUnitFolder + QString::fromUtf8(UnitName(AName));
    SaveFileAtomically(fileName, AUnitText.toUtf8());
    if (chmod(fileName.toLocal8Bit().constData(), 0644) != 0)
      throw EOSError(Format(QStringLiteral("Can't make %s readable: %s"), {fileName, SysErrorMessage(errno)}), errno);
    // systemd has to read the new text before the unit is enabled, or it would go on working with
    // the definition it had loaded.
    Reload();
    TBusCall call;
    sd_bus_message* request = nullptr;
    call.Check(sd_bus_message_new_method_call(FBus, &request, kSystemdService, kSystemdPath, kSystemdManager,
                                              "EnableUnitFiles"),
               QStringLiteral("Can't enable ") + fileName);
    const QByteArray unit = UnitName(AName);
    // The array holds a bare pointer into unit, so unit must stay a named variable until the
    // strings are appended to the message.
    const char* files[] = {unit.constData(), nullptr};
    int result = sd_bus_message_append_strv(request, const_cast<char**>(files));
    // The first flag (runtime) is off, so the enabling outlasts a reboot; the second (force) is
    // on, so links left by an earlier installation are replaced.
    if (result >= 0) result = sd_bus_message_append(request, "bb", 0, 1);
    if (result >= 0) result = sd_bus_call(FBus, request, 0, &call.Error, &call.Reply);
    // The request is released before Check, which may throw. Each step above runs only if the one
    // before succeeded, so result still holds the first failure.
    sd_bus_message_unref(request);
    call.Check(result, QStringLiteral("Can't enable ") + fileName);
  }

  void UninstallService(const QString& AName) override {
    const QByteArray unit = UnitName(AName);
    TBusCall call;
    sd_bus_message* request = nullptr;
    // Disabling comes before the file is removed, while systemd can still read from it which links
    // belong to the unit. If creating the request fails, it stays null, which the unref below
    // accepts.
    int result = sd_bus_message_new_method_call(FBus, &request, kSystemdService, kSystemdPath, kSystemdManager,
                                                "DisableUnitFiles");
    const char* files[] = {unit.constData(), nullptr};
    if (result >= 0) result = sd_bus_message_append_strv(request, const_cast<char**>(files));
    if (result >= 0) result = sd_bus_message_append(request, "b", 0);
    if (result >= 0) result = sd_bus_call(FBus, request, 0, &call.Error, &call.Reply);
    sd_bus_message_unref(request);
    call.Check(result, QStringLiteral("Can't disable ") + QString::fromUtf8(unit));
    const QString fileName = kUnitFolder + QString::fromUtf8(unit);
    // A file that is already gone counts as removed. The reload afterwards makes systemd drop the
    // definition it read from the file.
    if (unlink(fileName.toLocal8Bit().constData()) != 0 && errno != ENOENT)
      throw EOSError(Format(QStringLiteral("Can't remove %s: %s"), {fileName, SysErrorMessage(errno)}), errno);
    Reload();
  }

  bool NeedsAdministrator() const override { return true; }

 private:
  // The reply comes once the job is queued, so a service that fails later shows up only in
  // ActiveState. Mode "replace" lets the new job displace a conflicting queued one, such as a stop
  // still waiting when a start is asked for.
  void UnitJob(const char* AMethod, const QString& AName) {
    TBusCall call;
    call.Check(sd_bus_call_method(FBus, kSystemdService, kSystemdPath, kSystemdManager, AMethod, &call.Error, &call.Reply,
                                  "ss", UnitName(AName).constData(), "replace"),
               Format(QStringLiteral("%s of %s failed"), {QString::fromLatin1(AMethod), QString::fromUtf8(UnitName(AName))}));
  }
  void Reload() {
    TBusCall call;
    call.Check(sd_bus_call_method(FBus, kSystemdService, kSystemdPath, kSystemdManager, "Reload", &call.Error,
                                  &call.Reply, ""),
               QStringLiteral("Can't reload the service manager"));
  }

  // sd-bus does no locking of its own, so one manager object must not be used by several threads
  // at once.
  sd_bus* FBus = nullptr;
};

// ---- The fake ----

// Whether APid runs (an ended child not yet reaped does not).
bool ProcessRuns(pid_t APid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(APid));
  if (APid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  // The state letter follows the program name in parentheses, and that name may itself hold ")" or
  // spaces, hence the search from the end. In "42 (a) b) Z 1" the last ")" is at 8, so the letter
  // is at 10: Z, a zombie, which does not count as running.
  const qsizetype end = text.lastIndexOf(')');
  return end >= 0 && end + 2 < text.size() && text[end + 2] != 'Z' && text[end + 2] != 'X';
}

class TFakeServiceManager : public IServiceManager {
 public:
  explicit TFakeServiceManager(QString AFolder) : FFolder(std::move(AFolder)) {}

  bool IsServiceInstalled(const QString& AName) override { return QFile::exists(UnitFile(AName)); }

  void StartService(const QString& AName) override {
    if (ProcessRuns(Pid(AName))) return;
    QFile unit(UnitFile(AName));
    if (!unit.open(QIODevice::ReadOnly))
      throw EOSError(Format(QStringLiteral("Service %s is not installed"), {AName}), ENOENT);
    // The rest of the line is taken as one path and is not split at spaces.
    const auto match = QRegularExpression(QStringLiteral("^ExecStart=(.+)$"), QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(unit.readAll()));
    const QByteArray program = match.captured(1).trimmed().toLocal8Bit();
    const QByteArray log = (FFolder + u'/' + AName + QStringLiteral(".log")).toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added: descriptor 1 must already be the log when it
    // is duplicated to 2.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(program.constData()), nullptr};
    // The service tells when it is ready, as to systemd.
    const QByteArray notifyPath = QFile::encodeName(FFolder + u'/' + AName + QStringLiteral(".notify"));
    // The old socket must go first: its destructor unlinks its path, which would delete the new
    // socket's file if the old object were destroyed only by the assignment below. The unlink that
    // follows clears a file left by another manager, since bind fails on an existing path.
    FNotify.reset();
    unlink(notifyPath.constData());
    // Bound before the spawn, so that even a service that reports at once finds the socket.
    FNotify = std::make_unique<TNotifySocket>(notifyPath);
    QByteArray notifyVariable = "NOTIFY_SOCKET=" + notifyPath;
    std::vector<char*> environment;
    // An inherited NOTIFY_SOCKET is left out, so the child sees just the one added below; 14 is
    // the length of the prefix including "=". The vector holds pointers only, so notifyVariable
    // must live until the spawn.
    for (char** variable = environ; *variable; ++variable)
      if (std::strncmp(*variable, "NOTIFY_SOCKET=", 14) != 0) environment.push_back(*variable);
    environment.push_back(notifyVariable.data());
    environment.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno.
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
      throw EOSError(Format(QStringLiteral("Can't start %s: %s"), {QString::fromLocal8Bit(program), SysErrorMessage(result)}),
                     result);
    SaveFileAtomically(PidFile(AName), QByteArray::number(pid));
  }

  void StopService(const QString& AName) override {
    const pid_t pid = Pid(AName);
    // The check also keeps out pid 0, which Pid gives without a pid file: kill(0, ...) would
    // signal the caller's own process group.
    if (ProcessRuns(pid)) kill(pid, SIGTERM);
  }

  QString ActiveState(const QString& AName) override {
    if (!ProcessRuns(Pid(AName))) return QStringLiteral("inactive");
    return !FNotify || FNotify->Ready() ? QStringLiteral("active") : QStringLiteral("activating");
  }

  void InstallService(const QString& AName, const QString& AUnitText) override {
    SaveFileAtomically(UnitFile(AName), AUnitText.toUtf8());
  }

  void UninstallService(const QString& AName) override {
    // A failed remove is an error only if the file is still there. The pid file stays, so a
    // service that is still running can be stopped after its removal.
    if (!QFile::remove(UnitFile(AName)) && QFile::exists(UnitFile(AName)))
      throw EOSError(Format(QStringLiteral("Can't remove %s"), {UnitFile(AName)}), EACCES);
  }

  bool NeedsAdministrator() const override { return false; }

 private:
  QString UnitFile(const QString& AName) const { return FFolder + u'/' + AName + QStringLiteral(".service"); }
  QString PidFile(const QString& AName) const { return FFolder + u'/' + AName + QStringLiteral(".pid"); }
  pid_t Pid(const QString& AName) const {
    QFile file(PidFile(AName));
    // A missing file and text that is not a number both give 0, which ProcessRuns reports as not
    // running.
    return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
  }

  // The datagram socket a started service tells its state to.
  class TNotifySocket {
   public:
    explicit TNotifySocket(const QByteArray& APath) : FPath(APath), FHandle(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, APath.constData(), std::min(size_t(APath.size()), sizeof address.sun_path - 1));
      if (FHandle < 0 || bind(FHandle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw EOSError(Format(QStringLiteral("Can't bind %s: %s"), {QFile::decodeName(APath), SysErrorMessage(errno)}), errno);
    }
    ~TNotifySocket() {
      close(FHandle);
      unlink(FPath.constData());
    }
    bool Ready() {
      char buffer[4096];
      ssize_t size;
      // Reads the waiting datagrams without blocking until one has the line "READY=1"; an empty
      // queue makes recv return -1 and ends the loop. "STATUS=up\nREADY=1" matches by its second
      // line, "READY=10" does not. Once true, the answer stays true and nothing more is read.
      while (!FReady && (size = recv(FHandle, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
        FReady = QByteArray(buffer, int(size)).split('\n').contains("READY=1");
      return FReady;
    }

   private:
    QByteArray FPath;
    int FHandle;
    bool FReady = false;
  };

  QString FFolder;
  std::unique_ptr<TNotifySocket> FNotify;
};

}  // namespace

std::unique_ptr<IServiceManager> CreateSystemdServiceManager() { return std::make_unique<TSystemdServiceManager>(); }

std::unique_ptr<IServiceManager> CreateFakeServiceManager(const QString& AFolder) {
  return std::make_unique<TFakeServiceManager>(AFolder);
}

std::unique_ptr<IServiceManager> CreateServiceManager() {
  const QString choice = qEnvironmentVariable("ORV_SERVICE_MANAGER");
  // What follows the five characters of "fake:" is the folder: "fake:/tmp/t" gives "/tmp/t".
  if (choice.startsWith(QLatin1String("fake:"))) return CreateFakeServiceManager(choice.mid(5));
  return CreateSystemdServiceManager();
}
