#pragma once
// The client of the common-folder service: reads and writes files of the folder all users of the
// machine share, through the service, which has the rights to write there. Each process has one
// client, connected to the service's socket in the service's runtime folder; the connection is the
// process's channel, and the service learns from the kernel which user and process it serves.
//
// A request is the comma text of name=value items, "Command" first (see the Ask... and file
// methods); every request gets one reply: its text, or the error the service met, which the client
// raises as EUserMessage (a refused path, a full quota).

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/NTTools.h"
#include "common/Streams.h"
#include "common/UTF8Lists.h"
#include "platform/LocalSocket.h"

// The waits of the channels: $ORV_IPC_WAIT_MS for the channel wait time and $ORV_SERVER_WAIT_TRIES
// for the tries of waiting for the service, when set (tests); else the usual ones.
TChannelTimings DefaultChannelTimings();

// The service's socket: "Hallward.socket" in GetServiceRuntimeFolder().
QString CommonUserFolderServiceSocketPath();
// The largest frame either end takes: a request or reply carrying a file of the largest size the
// service keeps (kMaxCommonFileBytes, as hex) with room for its names.
constexpr uint32_t kMaxCommonFileBytes = 32 * 1024 * 1024;
constexpr uint32_t kMaxServiceFrameBytes = 2 * kMaxCommonFileBytes + 65536;
// The first byte of a reply frame: the reply's text follows, or the error's message.
constexpr char kReplyOk = '+';
constexpr char kReplyError = '-';

// Whether the service listens at its socket: a connection is tried (it fails at once when the service
// does not run) and closed again.
bool IsCommonUserFolderServiceRunning();

// ARelativePath as a path below the common folder: "\" made "/", "." parts and repeated separators
// dropped. Raises EInvalidArgument "Not a path inside the common folder: %s" for an empty or absolute
// path, one with ".." parts or control characters.
QString CommonFolderRelativePath(const QString& ARelativePath);

// The request of ACommand with AItems (name, value) after it, as the service reads it.
QString BuildChannelRequest(const QString& ACommand, std::initializer_list<std::pair<const char*, QString>> AItems);

// Sends ARequest on ASocket and reads the reply frame into AReply, each within AWaitMs. A service
// that refuses a connection says why and closes it without reading: a request sent after that
// finds the connection closed, and the refusal is read all the same. Raises std::system_error
// when the request could not be sent and no refusal waits.
TLocalSocket::TReceiveResult ExchangeServiceFrames(TLocalSocket& ASocket, const QByteArray& ARequest, QByteArray& AReply,
                                                   uint32_t AWaitMs);

// The connection of this process to the service.
class TCommonUserFolderServiceConnection {
 public:
  // Connects; fails at once when the service does not listen: ELastWin32Error "The common-folder
  // service is not running: ..." with the errno of the connect.
  explicit TCommonUserFolderServiceConnection(uint32_t AWaitMs);
  ~TCommonUserFolderServiceConnection();
  TCommonUserFolderServiceConnection(const TCommonUserFolderServiceConnection&) = delete;
  TCommonUserFolderServiceConnection& operator=(const TCommonUserFolderServiceConnection&) = delete;

  // Sends ARequest and returns the reply's text. The service's error raises EUserMessage with its
  // message; no reply within the wait time raises Exception "The common-folder service did not
  // answer in time" and a connection the service ended raises ELastWin32Error; after either the
  // connection is broken.
  QString Request(const QString& ARequest);
  // The service ended the connection (it stopped or was killed), or it is broken.
  bool IsBroken() const;

  // "CreateApplicationDefaultChannel" / "CloseApplicationDefaultChannel" for this process; the
  // close is sent without waiting for its reply and never raises.
  void AskForCreateApplicationDefaultChannel();
  void AskForCloseApplicationDefaultChannel() noexcept;
  void RegisterProgram(const QString& AProgramName);
  // True when no program remains registered.
  bool UnRegisterProgram(const QString& AProgramName);

  void WriteStreamToTarnwellCommonUsersFile(const QString& ARelativeFilePath, TStream& ASourceStream,
                                            bool AUpdateFileStamp);
  // Copies the file's bytes into ATargetStream (none when there is no such file).
  void ReadStreamFromTarnwellCommonUsersFile(const QString& ARelativeFilePath, TStream& ATargetStream);
  bool IsTarnwellCommonUsersFileExists(const QString& ARelativeFilePath);
  // The file's stamp; 0 when the reply is no number.
  int64_t GetTarnwellCommonUsersFileStamp(const QString& ARelativeFilePath);
  void DeleteFile(const QString& ARelativeFilePath);

 private:
  std::unique_ptr<TLocalSocket> FSocket;
  const uint32_t FWaitMs;
  bool FBroken = false;
};

// What the client asks the user when the service does not answer.
enum class TServiceMissingAnswer { Abort, Retry, Ignore };
struct TCommonUserFolderClientPrompts {
  // The question when the service is not there (the backslash sequence is two characters of it).
  QString ServiceMissingText = QStringLiteral("Can't access Common Users Folder Service\\nTry again? Skip? Abort application?");
  // Caption, text and the buttons Abort, Retry and Ignore.
  std::function<TServiceMissingAnswer(const QString& ACaption, const QString& AText)> AskServiceMissing;
  // A warning with caption and text.
  std::function<void(const QString& ACaption, const QString& AText)> ShowWarning;
};
// Without a user to ask: the answer in $ORV_PROMPT_ANSWER ("Retry", "Ignore" or "Abort"), else
// Ignore; warnings go to stderr.
TCommonUserFolderClientPrompts NonInteractivePrompts();

class TCommonUserFolderClient {
 public:
  // Connects, asking the user each time the service is not there (it is asked at once: nothing
  // waits for a service that does not run), and asks for this process's channel. A failure is
  // shown as a warning and raised again.
  explicit TCommonUserFolderClient(TCommonUserFolderClientPrompts APrompts = NonInteractivePrompts(),
                                   TChannelTimings ATimings = DefaultChannelTimings());
  ~TCommonUserFolderClient();
  TCommonUserFolderClient(const TCommonUserFolderClient&) = delete;
  TCommonUserFolderClient& operator=(const TCommonUserFolderClient&) = delete;

  // Each operation runs alone (one at a time per client) and reconnects first when the service
  // ended the connection (it stopped or ended). A failed request raises and is not retried; the
  // next one reconnects. Relative paths go through CommonFolderRelativePath.
  void LoadAnsiTextFromFile(TUTF8Strings& ATarget, const QString& ARelativePath);
  void SaveAnsiTextToFile(const TUTF8Strings& ASource, const QString& ARelativePath);
  void LoadStreamFromFile(TStream& ATarget, const QString& ARelativePath);
  void SaveStreamToFile(TStream& ASource, const QString& ARelativePath, bool AUpdateFileStamp);
  void DeleteFile(const QString& ARelativePath);
  bool FileExists(const QString& ARelativePath);
  int64_t GetFileStamp(const QString& ARelativePath);
  void RegisterProgram(const QString& AProgramName);
  bool UnRegisterProgram(const QString& AProgramName);
  bool IsPortable() const { return false; }
  bool IsWin98Mode() const { return false; }

 private:
  void Connect();
  void Disconnect();
  void EnsureConnection();
  // Runs ARequest on the connection after EnsureConnection.
  template <class F>
  auto Run(F&& ARequest);

  TCommonUserFolderClientPrompts FPrompts;
  TChannelTimings FTimings;
  std::unique_ptr<TCommonUserFolderServiceConnection> FConnection;
  std::recursive_mutex FClientLock;
};

// The process's client, connected on first use with the prompts last set (NonInteractivePrompts
// until then); raises when it cannot connect.
TCommonUserFolderClient& CommonUserFolderClient();
void SetCommonUserFolderClientPrompts(TCommonUserFolderClientPrompts APrompts);
// Disconnects and frees the process's client (program end).
void FreeCommonUserFolderClient();
