#include "common/CommonUserFolderClient.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/ProgramFolder.h"
#include "common/TextCodec.h"
#include "common/WideTools.h"

const char* const kCoordinatorChannelName = "CommonUserFolderCoordinatorInstructionChannel7C507C6448BA4ADAA3E3D22FBE10084B";

namespace {

const QString kServerChannelPrefix = QStringLiteral("CommonUserFolderServerInstructionChannel");
const QString kDefaultChannelPrefix = QStringLiteral("DefaultF64668D343CD4A0E9D17E413D6B5D80AProcessId");

bool IsTrueReply(const QString& AReply) { return AReply.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0; }

QString BoolText(bool AValue) { return AValue ? QStringLiteral("True") : QStringLiteral("False"); }

QString OwnProcessId() { return QString::number(getpid()); }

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

QString CommonFolderRelativePath(const QString& ARelativePath) {
  auto refuse = [&] {
    throw EInvalidArgument(Format(QStringLiteral("Not a path inside the common folder: %s"), {ARelativePath}));
  };
  QString path = ARelativePath;
  path.replace(u'\\', u'/');
  if (path.startsWith(u'/') || (path.size() >= 2 && path[1] == u':')) refuse();
  QStringList parts;
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    if (part == QLatin1String("..")) refuse();
    if (part == QLatin1String(".")) continue;
    for (QChar c : part)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F) refuse();
    parts << part;
  }
  if (parts.isEmpty()) refuse();
  return parts.join(u'/');
}

QString BuildChannelRequest(const QString& ACommand, std::initializer_list<std::pair<const char*, QString>> AItems) {
  TUTF8RTHashedStringList request;
  request.Add(QStringLiteral("Command=") + ACommand);
  for (const auto& [name, value] : AItems) request.Add(QLatin1String(name) + u'=' + value);
  return request.CommaText();
}

// ---- The coordinator channel ----

TCommonUserFolderCoordinatorInstructionChannel::TCommonUserFolderCoordinatorInstructionChannel()
    : TInterprocessInstructionChannel(QLatin1String(kCoordinatorChannelName)) {
  SetShared();
}

QString TCommonUserFolderCoordinatorInstructionChannel::Request(const QString& ARequest, bool ASynchronous,
                                                                bool AWithReply) {
  TExchange exchange(*this);
  SendRequest(ARequest, ASynchronous);
  return AWithReply ? ReadReply() : QString();
}

void TCommonUserFolderCoordinatorInstructionChannel::AskForCreateApplicationDefaultChannel() {
  Request(BuildChannelRequest(QStringLiteral("CreateApplicationDefaultChannel"),
                              {{"Param", OwnProcessId()}, {"Client", ProgramFileName()}}),
          true, false);
}

void TCommonUserFolderCoordinatorInstructionChannel::AskForCloseApplicationDefaultChannel() {
  Request(BuildChannelRequest(QStringLiteral("CloseApplicationDefaultChannel"), {{"Param", OwnProcessId()}}), false,
          false);
}

void TCommonUserFolderCoordinatorInstructionChannel::RegisterProgram(const QString& AProgramName) {
  Request(BuildChannelRequest(QStringLiteral("RegisterProgram"), {{"Param", AProgramName}}), true, false);
}

bool TCommonUserFolderCoordinatorInstructionChannel::UnRegisterProgram(const QString& AProgramName) {
  return IsTrueReply(
      Request(BuildChannelRequest(QStringLiteral("UnRegisterProgram"), {{"Param", AProgramName}}), true, true));
}

// ---- The per-process channels ----

TCommonUserFolderServerInstructionChannel::TCommonUserFolderServerInstructionChannel(const QString& AChannelName)
    : TInterprocessInstructionChannel(kServerChannelPrefix + AChannelName) {}

void TCommonUserFolderServerInstructionChannel::WriteStreamToTarnwellCommonUsersFile(const QString& ARelativeFilePath,
                                                                                     TStream& ASourceStream,
                                                                                     bool AUpdateFileStamp) {
  ASourceStream.SetPosition(0);
  const QByteArray bytes = ASourceStream.ReadAll();
  SendRequest(BuildChannelRequest(QStringLiteral("WriteFile"), {{"Param", ARelativeFilePath},
                                                                {"File", HexEncode(bytes)},
                                                                {"IncFileStamp", BoolText(AUpdateFileStamp)}}),
              false);
}

void TCommonUserFolderServerInstructionChannel::ReadStreamFromTarnwellCommonUsersFile(const QString& ARelativeFilePath,
                                                                                      TStream& ATargetStream) {
  SendRequest(BuildChannelRequest(QStringLiteral("ReadFile"), {{"Param", ARelativeFilePath}}), true);
  const QByteArray bytes = HexDecodeStrict(ReadReply());
  ATargetStream.WriteBuffer(bytes.constData(), bytes.size());
}

bool TCommonUserFolderServerInstructionChannel::IsTarnwellCommonUsersFileExists(const QString& ARelativeFilePath) {
  SendRequest(BuildChannelRequest(QStringLiteral("IsFileExists"), {{"Param", ARelativeFilePath}}), true);
  return IsTrueReply(ReadReply());
}

int64_t TCommonUserFolderServerInstructionChannel::GetTarnwellCommonUsersFileStamp(const QString& ARelativeFilePath) {
  SendRequest(BuildChannelRequest(QStringLiteral("GetFileStamp"), {{"Param", ARelativeFilePath}}), true);
  bool ok = false;
  const int64_t stamp = ReadReply().trimmed().toLongLong(&ok);
  return ok ? stamp : 0;
}

void TCommonUserFolderServerInstructionChannel::DeleteFile(const QString& ARelativeFilePath) {
  SendRequest(BuildChannelRequest(QStringLiteral("DeleteFile"), {{"Param", ARelativeFilePath}}), false);
}

TCommonUserFolderServerDefaultInstructionChannel::TCommonUserFolderServerDefaultInstructionChannel(int64_t AProcessId)
    : TCommonUserFolderServerInstructionChannel(kDefaultChannelPrefix + QString::number(AProcessId)) {}

bool TCommonUserFolderServerDefaultInstructionChannel::IsServerStopped() const { return Event(ServerIsStopped).IsSet(); }

void TCommonUserFolderServerDefaultInstructionChannel::MarkServerAsStopped() { Event(ServerIsStopped).Set(); }

void TCommonUserFolderServerDefaultInstructionChannel::MarkServerAsStarted() { Event(ServerIsStopped).Reset(); }

bool TCommonUserFolderServerDefaultInstructionChannel::IsServerGone() const { return !ServerProcessRuns(); }

// ---- The client ----

TCommonUserFolderClientPrompts NonInteractivePrompts() {
  TCommonUserFolderClientPrompts prompts;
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
  Connect();
}

TCommonUserFolderClient::~TCommonUserFolderClient() { Disconnect(); }

void TCommonUserFolderClient::Connect() {
  try {
    FCoordinationChannel = std::make_unique<TCommonUserFolderCoordinatorInstructionChannel>();
    FCoordinationChannel->SetTimings(FTimings);
    FPrivateChannel = std::make_unique<TCommonUserFolderServerDefaultInstructionChannel>(getpid());
    FPrivateChannel->SetTimings(FTimings);
    while (!FCoordinationChannel->WaitForServer()) {
      // The backslash sequences are characters of the text.
      const TServiceMissingAnswer answer = FPrompts.AskServiceMissing(
          QStringLiteral("Interoperation error"),
          QStringLiteral("Can't access Common Users Folder Service\\nTry again? Skip? Abort application?"));
      if (answer == TServiceMissingAnswer::Ignore) break;
      if (answer == TServiceMissingAnswer::Abort) {
        std::fflush(nullptr);
        std::_Exit(1);
      }
    }
    FCoordinationChannel->OpenAsClient(kCoordinatorChannelMemSize, kCoordinatorChannelMemSize);
    FCoordinationChannel->AskForCreateApplicationDefaultChannel();
    FPrivateChannel->OpenAsClient(kDefaultChannelMemSize, kDefaultChannelMemSize);
    FRenew = false;
  } catch (const Exception& e) {
    FPrivateChannel.reset();
    FCoordinationChannel.reset();
    FPrompts.ShowWarning(QStringLiteral("Service interoperation"),
                         QStringLiteral("Tarnwell Common Users Folder Service looks like not started yet: \\n\\r") +
                             e.Message());
    throw;
  }
}

void TCommonUserFolderClient::Disconnect() {
  FPrivateChannel.reset();
  if (FCoordinationChannel && FCoordinationChannel->IsServerActive()) {
    try {
      FCoordinationChannel->AskForCloseApplicationDefaultChannel();
    } catch (const Exception&) {
      // The service forgets the channel of an ended process by itself.
    }
  }
  FCoordinationChannel.reset();
}

void TCommonUserFolderClient::EnsureConnection() {
  if (FPrivateChannel && !FRenew && !FPrivateChannel->IsServerStopped() && !FPrivateChannel->IsServerGone()) return;
  Disconnect();
  Connect();
}

template <class F>
auto TCommonUserFolderClient::Run(F&& ARequest) {
  std::lock_guard lock(FClientLock);
  EnsureConnection();
  try {
    return ARequest();
  } catch (const Exception&) {
    FRenew = true;
    throw;
  }
}

void TCommonUserFolderClient::LoadStreamFromFile(TStream& ATarget, const QString& ARelativePath) {
  const QString path = CommonFolderRelativePath(ARelativePath);
  Run([&] { FPrivateChannel->ReadStreamFromTarnwellCommonUsersFile(path, ATarget); });
}

void TCommonUserFolderClient::SaveStreamToFile(TStream& ASource, const QString& ARelativePath, bool AUpdateFileStamp) {
  const QString path = CommonFolderRelativePath(ARelativePath);
  Run([&] { FPrivateChannel->WriteStreamToTarnwellCommonUsersFile(path, ASource, AUpdateFileStamp); });
}

void TCommonUserFolderClient::LoadAnsiTextFromFile(TUTF8Strings& ATarget, const QString& ARelativePath) {
  TMemoryStream buffer;
  LoadStreamFromFile(buffer, ARelativePath);
  ATarget.SetText(DecodeAnsiText(buffer.Data()));
}

void TCommonUserFolderClient::SaveAnsiTextToFile(const TUTF8Strings& ASource, const QString& ARelativePath) {
  TMemoryStream buffer;
  const QByteArray bytes = EncodeAnsiText(ASource.Text());
  buffer.WriteBuffer(bytes.constData(), bytes.size());
  SaveStreamToFile(buffer, ARelativePath, false);
}

void TCommonUserFolderClient::DeleteFile(const QString& ARelativePath) {
  const QString path = CommonFolderRelativePath(ARelativePath);
  Run([&] { FPrivateChannel->DeleteFile(path); });
}

bool TCommonUserFolderClient::FileExists(const QString& ARelativePath) {
  const QString path = CommonFolderRelativePath(ARelativePath);
  return Run([&] { return FPrivateChannel->IsTarnwellCommonUsersFileExists(path); });
}

int64_t TCommonUserFolderClient::GetFileStamp(const QString& ARelativePath) {
  const QString path = CommonFolderRelativePath(ARelativePath);
  return Run([&] { return FPrivateChannel->GetTarnwellCommonUsersFileStamp(path); });
}

void TCommonUserFolderClient::RegisterProgram(const QString& AProgramName) {
  Run([&] { FCoordinationChannel->RegisterProgram(AProgramName); });
}

bool TCommonUserFolderClient::UnRegisterProgram(const QString& AProgramName) {
  return Run([&] { return FCoordinationChannel->UnRegisterProgram(AProgramName); });
}

namespace {
std::mutex gClientLock;
std::unique_ptr<TCommonUserFolderClient> gClient;
}  // namespace

TCommonUserFolderClient& CommonUserFolderClient() {
  std::lock_guard lock(gClientLock);
  if (!gClient) gClient = std::make_unique<TCommonUserFolderClient>();
  return *gClient;
}

void FreeCommonUserFolderClient() {
  std::lock_guard lock(gClientLock);
  gClient.reset();
}
