#include "common/NTTools.h"

#include <QFile>
#include <QFileInfo>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/Exceptions.h"
#include "common/LastError.h"
#include "common/ProgramFolder.h"
#include "common/WinTools.h"

namespace {

constexpr int LogUserFacility = 1 << 3;
constexpr int LogErr = 3;
constexpr int LogInfo = 6;

QByteArray SocketPath() {
  const QByteArray path = qgetenv("ORV_SYSLOG_SOCKET");
  return path.isEmpty() ? QByteArrayLiteral("/dev/log") : path;
}

// The message as one line: control characters escaped, backslashes doubled.
QByteArray EscapedMessage(const QString& AMessage) {
  const QByteArray utf8 = AMessage.toUtf8();
  QByteArray result;
  result.reserve(utf8.size());
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\')
      result.append("\\\\");
    else if (c == '\n')
      result.append("\\n");
    else if (c == '\r')
      result.append("\\r");
    else if (c == '\t')
      result.append("\\t");
    else if (byte < 0x20 || byte == 0x7F)
      result.append("\\x").append(QByteArray::number(byte, 16).rightJustified(2, '0'));
    else
      result.append(c);
  }
  return result;
}

// "Mmm dd hh:mm:ss" in local time, as syslog(3) writes it.
QByteArray Timestamp() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[32];
  snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", Months[local.tm_mon], local.tm_mday, local.tm_hour,
           local.tm_min, local.tm_sec);
  return QByteArray(text);
}

}  // namespace

TNTLog::TNTLog()
    : FLogName(QFileInfo(ProgramFileName()).completeBaseName()), FStartedOnNT(GetPlatformKind() == 2) {
  if (!FStartedOnNT) FActive.SetValue(false);
}

TNTLog::~TNTLog() {
  TWriteLockGuard guard(sync);
  Close();
}

void TNTLog::SetActive(bool Value) {
  if (!FStartedOnNT) Value = false;
  if (!Value) {
    TWriteLockGuard guard(sync);
    Close();
  }
  TCustomLog::SetActive(Value);
}

void TNTLog::SetLogEventType(TLogEventType Value) {
  TWriteLockGuard guard(sync);
  ORV_ASSERT_MSG(Value != letUnknown, QStringLiteral("Unknown or undefined event type"));
  FMasterEventType = Value == letError ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
}

int TNTLog::MasterEventType() {
  TReadLockGuard guard(sync);
  return FMasterEventType;
}

void TNTLog::SetMasterEventType(int Value) {
  TWriteLockGuard guard(sync);
  FMasterEventType = Value;
}

QByteArray TNTLog::FormatRecord(const QString& AMessage, int AEventType) const {
  const int priority = LogUserFacility | (AEventType == EVENTLOG_ERROR_TYPE ? LogErr : LogInfo);
  return "<" + QByteArray::number(priority) + ">" + Timestamp() + " " + FLogName.toUtf8() + "[" +
         QByteArray::number(getpid()) + "]: " + EscapedMessage(AMessage);
}

bool TNTLog::DoWrite(const QString& AMessage) {
  if (!GetActive()) return true;
  TWriteLockGuard guard(sync);
  if (FLogHandle < 0) {
    const QByteArray path = SocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) return FailKeepingLastError(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int handle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0) return FailWithErrno();
    if (connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      ::close(handle);
      SetLastError(error);
      return false;
    }
    FLogHandle = handle;
    FOpened.SetValue(true);
  }
  const QByteArray record = FormatRecord(AMessage, FMasterEventType);
  ssize_t sent;
  do {
    sent = send(FLogHandle, record.constData(), size_t(record.size()), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent == record.size()) return true;
  const int error = sent < 0 ? errno : EMSGSIZE;
  Close();
  SetLastError(error);
  return false;
}

void TNTLog::Close() {
  if (FLogHandle >= 0) ::close(FLogHandle);
  FLogHandle = -1;
  FOpened.SetValue(false);
}
