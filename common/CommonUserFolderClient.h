#pragma once
// The client of the common-folder service: reads and writes files of the folder all users of the
// machine share, through the service, which has the rights to write there. Each process has one
// client. It asks the service for a channel of its own on the coordinator channel, which all client
// processes share, and then sends its file requests on that channel.
//
// A request is the comma text of name=value items, "Command" first (see the Ask... and file
// methods); a synchronous request returns when the service has marked it read, which it does after
// sending its reply. "WriteFile" and "DeleteFile" are asynchronous: the service answers nothing, so
// a refused write is not reported to the caller.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/NTTools.h"
#include "common/Streams.h"
#include "common/UTF8Lists.h"

extern const char* const kCoordinatorChannelName;
// The channel sizes both ends use, for each of the two blocks.
constexpr int kCoordinatorChannelMemSize = 4096;
constexpr int kDefaultChannelMemSize = 65536;

// The waits of the channels: $ORV_IPC_WAIT_MS for the channel wait time and $ORV_SERVER_WAIT_TRIES
// for the tries of waiting for the service, when set (tests); else the usual ones.
TChannelTimings DefaultChannelTimings();

// ARelativePath as a path below the common folder: "\" made "/", "." parts and repeated separators
// dropped. Raises EInvalidArgument "Not a path inside the common folder: %s" for an empty or absolute
// path, one with ".." parts or control characters.
QString CommonFolderRelativePath(const QString& ARelativePath);

// The request of ACommand with AItems (name, value) after it, as the service reads it.
QString BuildChannelRequest(const QString& ACommand, std::initializer_list<std::pair<const char*, QString>> AItems);

// The channel all clients share with the service's coordinator.
class TCommonUserFolderCoordinatorInstructionChannel : public TInterprocessInstructionChannel {
 public:
  TCommonUserFolderCoordinatorInstructionChannel();
  // "CreateApplicationDefaultChannel" for this process (synchronous).
  void AskForCreateApplicationDefaultChannel();
  // "CloseApplicationDefaultChannel" for this process (asynchronous).
  void AskForCloseApplicationDefaultChannel();
  void RegisterProgram(const QString& AProgramName);
  // True when no program remains registered.
  bool UnRegisterProgram(const QString& AProgramName);

 private:
  // One exchange under the channel's exchange lock; the reply when AWithReply.
  QString Request(const QString& ARequest, bool ASynchronous, bool AWithReply);
};

// A channel of the service for one client: the file requests.
class TCommonUserFolderServerInstructionChannel : public TInterprocessInstructionChannel {
 public:
  explicit TCommonUserFolderServerInstructionChannel(const QString& AChannelName);

  void WriteStreamToTarnwellCommonUsersFile(const QString& ARelativeFilePath, TStream& ASourceStream,
                                            bool AUpdateFileStamp);
  // Copies the file's bytes into ATargetStream (none when there is no such file).
  void ReadStreamFromTarnwellCommonUsersFile(const QString& ARelativeFilePath, TStream& ATargetStream);
  bool IsTarnwellCommonUsersFileExists(const QString& ARelativeFilePath);
  // The file's stamp; 0 when the reply is no number.
  int64_t GetTarnwellCommonUsersFileStamp(const QString& ARelativeFilePath);
  void DeleteFile(const QString& ARelativeFilePath);
};

// The channel of the client process AProcessId, with the event by which the service tells that it
// stopped serving it.
class TCommonUserFolderServerDefaultInstructionChannel : public TCommonUserFolderServerInstructionChannel {
 public:
  explicit TCommonUserFolderServerDefaultInstructionChannel(int64_t AProcessId);
  bool IsServerStopped() const;
  void MarkServerAsStopped();
  void MarkServerAsStarted();
  // The process that opened the server end has ended (a crashed service sets no stopped event).
  bool IsServerGone() const;
};

// What the client asks the user when the service does not answer.
enum class TServiceMissingAnswer { Abort, Retry, Ignore };
struct TCommonUserFolderClientPrompts {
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
  // Connects: waits for the service (asking the user each time it does not come), opens the
  // coordinator channel, asks for this process's channel and opens it. A failure is shown as a
  // warning and raised again.
  explicit TCommonUserFolderClient(TCommonUserFolderClientPrompts APrompts = NonInteractivePrompts(),
                                   TChannelTimings ATimings = DefaultChannelTimings());
  ~TCommonUserFolderClient();
  TCommonUserFolderClient(const TCommonUserFolderClient&) = delete;
  TCommonUserFolderClient& operator=(const TCommonUserFolderClient&) = delete;

  // Each operation runs alone (one at a time per client) and reconnects first when the service
  // stopped serving this process or ended. A failed request raises and is not retried; the next
  // one reconnects. Relative paths go through CommonFolderRelativePath.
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
  // Runs ARequest after EnsureConnection; a failure marks the connection for renewal.
  template <class F>
  auto Run(F&& ARequest);

  TCommonUserFolderClientPrompts FPrompts;
  TChannelTimings FTimings;
  std::unique_ptr<TCommonUserFolderCoordinatorInstructionChannel> FCoordinationChannel;
  std::unique_ptr<TCommonUserFolderServerDefaultInstructionChannel> FPrivateChannel;
  bool FRenew = false;
  std::recursive_mutex FClientLock;
};

// The process's client, connected on first use; raises when it cannot connect.
TCommonUserFolderClient& CommonUserFolderClient();
// Disconnects and frees the process's client (program end).
void FreeCommonUserFolderClient();
