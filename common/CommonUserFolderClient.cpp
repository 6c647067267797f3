/*
 * Gives the program access to files in a folder common to all users, through a separate service on
 * a local socket. The client checks the relative path, takes its lock, replaces a broken
 * connection and runs one request. The connection sends the request as name=value items and reads
 * one reply frame, whose first byte tells success from refusal. Replies carry nothing that matches
 * them to a request, so only one request may be under way, and a connection whose exchange failed
 * is not used again. A single process-wide client is created on first use.
 */
#include "common/CommonUserFolderClient.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/ApplicationInstanceTools.h"
#include "common/Exceptions.h"
#include "common/LastError.h"
#include "common/Format.h"
#include "common/ProgramFolder.h"
#include "common/TextCodec.h"
#include "common/WideTools.h"

namespace {

// Any other reply, an empty one too, counts as false.
bool IsTrueReply(const QString& AReply) { return AReply.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0; }

QString BoolText(bool AValue) { return AValue ? QStringLiteral("True") : QStringLiteral("False"); }

QString OwnProcessId() { return QString::number(getpid()); }

// Only a positive number overrides the default; an unset variable, "abc", "0" or "-5" leaves
// ADefault.
int EnvironmentNumber(const char* AName, int ADefault) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(AName, &ok);
  return ok && value > 0 ? value : ADefault;
}

}  // namespace

TChannelTimings DefaultChannelTimings() {
  TChannelTimings timings;
  timings.SynchronousWaitTime = uint32_t(EnvironmentNumber("ORV_IPC_WAIT_MS", int(timings.SynchronousWaitTime)));
  timings.ServerWaitTries = EnvironmentNumber("ORV_SERVER_WAIT_TRIES", timings.ServerWaitTries);
  return timings;
}

// Reduces a path to plain names joined by "/": "Data\.\Sub//a.txt" becomes "Data/Sub/a.txt". It
// works on the text alone and asks no file system.
QString CommonFolderRelativePath(const QString& ARelativePath) {
  auto refuse = [&] {
    throw EInvalidArgument(Format(QStringLiteral("Not a path inside the common folder: %s"), {ARelativePath}));
  };
  QString path = ARelativePath;
  path.replace(u'\\', u'/');
  // Backslashes are already converted, so this also refuses "\\server\share"; the second test
  // refuses drive forms such as "C:x".
  if (path.startsWith(u'/') || (path.size() >= 2 && path[1] == u':')) refuse();
  QStringList parts;
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    // Refused wherever it stands, even in "a/../b", which would stay inside the folder.
    if (part == QLatin1String("..")) refuse();
    if (part == QLatin1String(".")) continue;
    for (QChar c : part)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F) refuse();
    parts << part;
  }
  // An empty path and "./." end here, as they name no file.
  if (parts.isEmpty()) refuse();
  return parts.join(u'/');
}

// The command comes first, then the items in the order given: DeleteFile with Param a.txt makes
// the entries "Command=DeleteFile" and "Param=a.txt".
QString BuildChannelRequest(const QString& ACommand, std::initializer_list<std::pair<const char*, QString>> AItems) {
  TUTF8RTHashedStringList request;
  request.Add(QStringLiteral("Command=") + ACommand);
  for (const auto& [name, value] : AItems) request.Add(QLatin1String(name) + u'=' + value);
  return request.CommaText();
}

QString CommonUserFolderServiceSocketPath() { return GetServiceRuntimeFolder() + QStringLiteral("/Hallward.socket"); }

bool IsCommonUserFolderServiceRunning() {
  try {
    // The connection is dropped at once and no request is sent, so true only says that something
    // accepted it at that moment. A runtime folder that cannot be found is not caught here and
    // raises to the caller.
    TLocalSocket::Connect(CommonUserFolderServiceSocketPath());
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// ---- The connection ----

TLocalSocket::TReceiveResult ExchangeServiceFrames(TLocalSocket& ASocket, const QByteArray& ARequest, QByteArray& AReply,
                                                   uint32_t AWaitMs) {
  try {
    ASocket.SendFrame(ARequest, AWaitMs);
  } catch (const std::system_error&) {
    // A service that refuses a request may answer and close before it has read the whole frame,
    // which makes the send fail. An error reply that already arrived explains more than the broken
    // send, so it is preferred; otherwise the send's own exception goes on.
    if (ASocket.ReceiveFrame(AReply, kMaxServiceFrameBytes, 0, AWaitMs) == TLocalSocket::TReceiveResult::Received &&
        AReply.startsWith(kReplyError))
      return TLocalSocket::TReceiveResult::Received;
    throw;
  }
  return ASocket.ReceiveFrame(AReply, kMaxServiceFrameBytes, int(AWaitMs), AWaitMs);
}

TCommonUserFolderServiceConnection::TCommonUserFolderServiceConnection(uint32_t AWaitMs) : FWaitMs(AWaitMs) {
  const QString path = CommonUserFolderServiceSocketPath();
  try {
    FSocket = TLocalSocket::Connect(path);
  } catch (const std::system_error& e) {
    // The last error must hold the code of the failed connect before the exception is built.
    // TCommonUserFolderClient::Connect catches this exception type to ask whether to retry.
    SetLastError(e.code().value());
    throw ELastWin32Error(QStringLiteral("The common-folder service is not running: ") + QString::fromLocal8Bit(e.what()));
  }
}

TCommonUserFolderServiceConnection::~TCommonUserFolderServiceConnection() = default;

// FBroken records a failed exchange; HungUp also notices a service that went away while the
// connection was idle.
bool TCommonUserFolderServiceConnection::IsBroken() const { return FBroken || FSocket->HungUp(); }

// Returns the reply's text without its first byte. A refusal raises EUserMessage with the
// service's text and leaves the connection usable, because that exchange was complete. A timeout,
// a closed socket, an empty frame or an unknown first byte breaks it: a late reply would otherwise
// be taken as the answer to the next request.
QString TCommonUserFolderServiceConnection::Request(const QString& ARequest) {
  if (FBroken) throw ELastWin32Error(QStringLiteral("The connection to the common-folder service is broken"));
  QByteArray reply;
  TLocalSocket::TReceiveResult result;
  try {
    result = ExchangeServiceFrames(*FSocket, ARequest.toUtf8(), reply, FWaitMs);
  } catch (const std::system_error& e) {
    // How much of the frame went out is unknown, so the stream can no longer be relied on to start
    // at a frame boundary.
    FBroken = true;
    SetLastError(e.code().value());
    throw ELastWin32Error(QStringLiteral("The common-folder service took no request: ") + QString::fromLocal8Bit(e.what()));
  }
  if (result == TLocalSocket::TReceiveResult::Received && !reply.isEmpty()) {
    const QString text = QString::fromUtf8(reply.constData() + 1, reply.size() - 1);
    if (reply[0] == kReplyOk) return text;
    if (reply[0] == kReplyError) throw EUserMessage(text);
  }
  // Whatever came after this can answer no later request.
  FBroken = true;
  if (result == TLocalSocket::TReceiveResult::TimedOut)
    throw Exception(QStringLiteral("The common-folder service did not answer in time"));
  // No system call failed on this path, so a fitting code is supplied for the last error.
  SetLastError(ECONNRESET);
  throw ELastWin32Error(QStringLiteral("The common-folder service ended the connection"));
}

void TCommonUserFolderServiceConnection::AskForCreateApplicationDefaultChannel() {
  Request(BuildChannelRequest(QStringLiteral("CreateApplicationDefaultChannel"),
                              {{"Param", OwnProcessId()}, {"Client", ProgramFileName()}}));
}

// Does not wait for a reply, so no further request may follow on this connection; Disconnect drops
// it right after.
void TCommonUserFolderServiceConnection::AskForCloseApplicationDefaultChannel() noexcept {
  // The service ends the listener with the connection anyway; the request only tells it that this
  // was no crash.
  try {
    if (!IsBroken())
      FSocket->SendFrame(BuildChannelRequest(QStringLiteral("CloseApplicationDefaultChannel"), {{"Param", OwnProcessId()}}).toUtf8(),
                         FWaitMs);
  } catch (...) {
  }
}

void TCommonUserFolderServiceConnection::RegisterProgram(const QString& AProgramName) {
  Request(BuildChannelRequest(QStringLiteral("RegisterProgram"), {{"Param", AProgramName}}));
}

bool TCommonUserFolderServiceConnection::UnRegisterProgram(const QString& AProgramName) {
  return IsTrueReply(Request(BuildChannelRequest(QStringLiteral("UnRegisterProgram"), {{"Param", AProgramName}})));
}

void TCommonUserFolderServiceConnection::WriteStreamToTarnwellCommonUsersFile(const QString& ARelativeFilePath,
                                                                              TStream& ASourceStream, bool AUpdateFileStamp) {
  // Rewinds first, so the whole stream is sent wherever the caller left its position.
  ASourceStream.SetPosition(0);
  const QByteArray bytes = ASourceStream.ReadAll();
  // Hex digits carry any bytes unchanged through the text request but double them: a file of 1,000
  // bytes takes 2,000 digits.
  Request(BuildChannelRequest(QStringLiteral("WriteFile"), {{"Param", ARelativeFilePath},
                                                            {"File", HexEncode(bytes)},
                                                            {"IncFileStamp", BoolText(AUpdateFileStamp)}}));
}

void TCommonUserFolderServiceConnection::ReadStreamFromTarnwellCommonUsersFile(const QString& ARelativeFilePath,
                                                                               TStream& ATargetStream) {
  // The file comes back as one hex reply, two digits a byte, so its digits must fit within
  // kMaxServiceFrameBytes. The target is written only after the request succeeded; a refusal
  // leaves it as it was.
  const QByteArray bytes =
      HexDecodeStrict(Request(BuildChannelRequest(QStringLiteral("ReadFile"), {{"Param", ARelativeFilePath}})));
  ATargetStream.WriteBuffer(bytes.constData(), bytes.size());
}

bool TCommonUserFolderServiceConnection::IsTarnwellCommonUsersFileExists(const QString& ARelativeFilePath) {
  return IsTrueReply(Request(BuildChannelRequest(QStringLiteral("IsFileExists"), {{"Param", ARelativeFilePath}})));
}

int64_t TCommonUserFolderServiceConnection::GetTarnwellCommonUsersFileStamp(const QString& ARelativeFilePath) {
  bool ok = false;
  const int64_t stamp =
      Request(BuildChannelRequest(QStringLiteral("GetFileStamp"), {{"Param", ARelativeFilePath}})).trimmed().toLongLong(&ok);
  // A reply that is no number gives 0, which the caller cannot tell from a stamp of 0; a refusal
  // by the service still raises.
  return ok ? stamp : 0;
}

void TCommonUserFolderServiceConnection::DeleteFile(const QString& ARelativeFilePath) {
  Request(BuildChannelRequest(QStringLiteral("DeleteFile"), {{"Param", ARelativeFilePath}}));
}

// ---- The client ----

TCommonUserFolderClientPrompts NonInteractivePrompts() {
  TCommonUserFolderClientPrompts prompts;
  // Retry makes Connect try again at once, for as long as the service is missing and the answer
  // stays the same. An unset or unknown answer means Ignore, which lets the connection error go on
  // to the caller.
  prompts.AskServiceMissing = [](const QString&, const QString&) {
    const QString answer = qEnvironmentVariable("ORV_PROMPT_ANSWER");
    if (answer.compare(QLatin1String("Retry"), Qt::CaseInsensitive) == 0) return TServiceMissingAnswer::Retry;
    if (answer.compare(QLatin1String("Abort"), Qt::CaseInsensitive) == 0) return TServiceMissingAnswer::Abort;
    return TServiceMissingAnswer::Ignore;
  };
  prompts.ShowWarning = [](const QString& ACaption, const QString& AText) {
    std::fprintf(stderr, "%s: %s\n", ACaption.toLocal8Bit().constData(), AText.toLocal8Bit().constData());
  };
  return prompts;
}

TCommonUserFolderClient::TCommonUserFolderClient(TCommonUserFolderClientPrompts APrompts, TChannelTimings ATimings)
    : FPrompts(std::move(APrompts)), FTimings(ATimings) {
  // A client that cannot connect is never constructed, so the exception reaches whoever creates
  // it.
  Connect();
}

TCommonUserFolderClient::~TCommonUserFolderClient() { Disconnect(); }

// The loop repeats only the opening of the socket. A service that accepts the connection but
// refuses the channel request is not retried; that error goes straight to the outer handler, which
// warns and raises it again.
void TCommonUserFolderClient::Connect() {
  try {
    for (;;) {
      try {
        FConnection = std::make_unique<TCommonUserFolderServiceConnection>(FTimings.SynchronousWaitTime);
        break;
      } catch (const ELastWin32Error&) {
        const TServiceMissingAnswer answer =
            FPrompts.AskServiceMissing(QStringLiteral("Interoperation error"), FPrompts.ServiceMissingText);
        // Leaves the loop for the outer handler below, so the warning is shown for this error too.
        if (answer == TServiceMissingAnswer::Ignore) throw;
        if (answer == TServiceMissingAnswer::Abort) {
          // _Exit runs no destructors or exit handlers and need not flush streams, so buffered
          // output is written out first.
          std::fflush(nullptr);
          std::_Exit(1);
        }
      }
    }
    FConnection->AskForCreateApplicationDefaultChannel();
  } catch (const Exception& e) {
    // A connection without its channel must not stay behind, or EnsureConnection would take it as
    // ready.
    FConnection.reset();
    FPrompts.ShowWarning(QStringLiteral("Service interoperation"),
                         QStringLiteral("Tarnwell Common Users Folder Service looks like not started yet: \\n\\r") +
                             e.Message());
    throw;
  }
}

void TCommonUserFolderClient::Disconnect() {
  if (FConnection) FConnection->AskForCloseApplicationDefaultChannel();
  FConnection.reset();
}

void TCommonUserFolderClient::EnsureConnection() {
  // Looks before a request only. One that fails midway is not repeated here: its exception reaches
  // the caller, and the next call reconnects.
  if (FConnection && !FConnection->IsBroken()) return;
  Disconnect();
  Connect();
}

template <class F>
auto TCommonUserFolderClient::Run(F&& ARequest) {
  // Held over both the reconnection and the exchange, so that frames of two threads cannot mix.
  // Other callers also wait while a prompt about a missing service is open.
  std::lock_guard lock(FClientLock);
  EnsureConnection();
  return ARequest(*FConnection);
}

void TCommonUserFolderClient::LoadStreamFromFile(TStream& ATarget, const QString& ARelativePath) {
  // Checked before the lock and the connection, so a bad path raises EInvalidArgument without
  // reaching the service.
  const QString path = CommonFolderRelativePath(ARelativePath);
  Run([&](auto& AConnection) { AConnection.ReadStreamFromTarnwellCommonUsersFile(path, ATarget); });
}

void TCommonUserFolderClient::SaveStreamToFile(TStream& ASource, const QString& ARelativePath, bool AUpdateFileStamp) {
  const QString path = CommonFolderRelativePath(ARelativePath);
  Run([&](auto& AConnection) { AConnection.WriteStreamToTarnwellCommonUsersFile(path, ASource, AUpdateFileStamp); });
}

void TCommonUserFolderClient::LoadAnsiTextFromFile(TUTF8Strings& ATarget, const QString& ARelativePath) {
  TMemoryStream buffer;
  LoadStreamFromFile(buffer, ARelativePath);
  // ATarget changes only after the whole file has arrived.
  ATarget.SetText(DecodeAnsiText(buffer.Data()));
}

void TCommonUserFolderClient::SaveAnsiTextToFile(const TUTF8Strings& ASource, const QString& ARelativePath) {
  TMemoryStream buffer;
  const QByteArray bytes = EncodeAnsiText(ASource.Text());
  buffer.WriteBuffer(bytes.constData(), bytes.size());
  // The buffer stands at its end after WriteBuffer; the connection rewinds it before reading. Text
  // saved this way asks for no new file stamp; a caller who needs one uses SaveStreamToFile.
  SaveStreamToFile(buffer, ARelativePath, false);
}

void TCommonUserFolderClient::DeleteFile(const QString& ARelativePath) {
  const QString path = CommonFolderRelativePath(ARelativePath);
  Run([&](auto& AConnection) { AConnection.DeleteFile(path); });
}

bool TCommonUserFolderClient::FileExists(const QString& ARelativePath) {
  const QString path = CommonFolderRelativePath(ARelativePath);
  return Run([&](auto& AConnection) { return AConnection.IsTarnwellCommonUsersFileExists(path); });
}

int64_t TCommonUserFolderClient::GetFileStamp(const QString& ARelativePath) {
  const QString path = CommonFolderRelativePath(ARelativePath);
  return Run([&](auto& AConnection) { return AConnection.GetTarnwellCommonUsersFileStamp(path); });
}

void TCommonUserFolderClient::RegisterProgram(const QString& AProgramName) {
  // A program name is no path, so it goes to the service unchecked.
  Run([&](auto& AConnection) { AConnection.RegisterProgram(AProgramName); });
}

bool TCommonUserFolderClient::UnRegisterProgram(const QString& AProgramName) {
  return Run([&](auto& AConnection) { return AConnection.UnRegisterProgram(AProgramName); });
}

namespace {
// Guards the two pointers below. Requests are serialised by the client's own FClientLock instead.
std::mutex gClientLock;
std::unique_ptr<TCommonUserFolderClient> gClient;
std::unique_ptr<TCommonUserFolderClientPrompts> gPrompts;
}  // namespace

TCommonUserFolderClient& CommonUserFolderClient() {
  std::lock_guard lock(gClientLock);
  // The constructor connects while the lock is held. If it raises, gClient stays null and the next
  // call tries again.
  if (!gClient) gClient = std::make_unique<TCommonUserFolderClient>(gPrompts ? *gPrompts : NonInteractivePrompts());
  return *gClient;
}

// Has an effect only before the client is created; an existing one keeps the prompts it was built
// with.
void SetCommonUserFolderClientPrompts(TCommonUserFolderClientPrompts APrompts) {
  std::lock_guard lock(gClientLock);
  gPrompts = std::make_unique<TCommonUserFolderClientPrompts>(std::move(APrompts));
}

// References handed out by CommonUserFolderClient dangle after this, so its users must have
// finished. A later call creates a new client and connects again.
void FreeCommonUserFolderClient() {
  std::lock_guard lock(gClientLock);
  gClient.reset();
}
