#pragma once
// Operating-system units of the tool library: the system log sink, the access rights of shared
// objects and files, named shared memory, and the interprocess instruction channel, a named two-way
// channel of text messages between a server process and its clients (the common-folder service and
// its clients).
//
// A channel N is two shared blocks ("ServerInstructions"+N toward the server, "ClientInstructions"+N
// toward the client), thirteen events and one mutex (platform/NamedObjects). A message is the UTF-8
// of its text and travels in chunks of block size - 1 bytes, each written to the start of the block
// and followed by a zero byte; events alone mark where messages begin and end.
//
// The system log sink: records go to the system log (journald or a syslog daemon) as datagrams on
// its local socket, one datagram a record:
//   "<PRI>Mmm dd hh:mm:ss ident[pid]: message"
// PRI is the user facility with the severity of the entry type (error or information); ident is
// the program's file name without folder and extension. Control characters of the message are
// escaped ("\n", "\r", "\t", "\xNN") and a backslash is doubled, so one record never reads as
// several. The socket is /dev/log, or the path in ORV_SYSLOG_SOCKET (tests bind their own).

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "common/CommonLogs.h"
#include "platform/NamedObjects.h"

// ---- The system log ----

// Entry types of the system log.
constexpr int EVENTLOG_ERROR_TYPE = 1;
constexpr int EVENTLOG_INFORMATION_TYPE = 4;

class TNTLog : public TCustomLog {
 public:
  TNTLog();
  ~TNTLog() override;

  // Connects the socket when none is connected ("registers the source"); false when it cannot be
  // connected or the datagram is not taken. A failed send disconnects, so the next record
  // connects again (the log daemon may have restarted).
  bool DoWrite(const QString& AMessage) override;
  // Setting false disconnects.
  void SetActive(bool Value) override;
  // letError gives the entry type error, every other type information; letUnknown raises
  // EAssertionFailed "Unknown or undefined event type". Sets only the entry type.
  void SetLogEventType(TLogEventType Value) override;
  int MasterEventType();
  void SetMasterEventType(int Value);
  const QString& LogName() const { return FLogName; }

  // The datagram for a message, as DoWrite sends it.
  QByteArray FormatRecord(const QString& AMessage, int AEventType) const;

 private:
  void Close();

  int FLogHandle = -1;
  const QString FLogName;
  int FMasterEventType = EVENTLOG_INFORMATION_TYPE;
  const bool FStartedOnNT;
};

// ---- Access rights ----

// Generic access denied to anonymous logons and restricted code, granted to local logons, the creator
// owner, the local system and interactive users, inherited by files and folders below.
extern const char* const kRegisteredUsersDACLText;

// What a built descriptor grants on this system: the modes of files and folders it is applied to.
struct TSecurityAttributes {
  unsigned FileMode;
  unsigned FolderMode;
};

// Builds and applies access descriptors. The registered-users descriptor is the one this system has:
// every local user may read and write (files 0666, folders 0777).
class TDACLBuilder {
 public:
  TDACLBuilder() = default;
  ~TDACLBuilder() { FreeDACL(); }
  TDACLBuilder(const TDACLBuilder&) = delete;
  TDACLBuilder& operator=(const TDACLBuilder&) = delete;

  // Frees any earlier descriptor and builds the one of ADACLText; a text with no counterpart here is
  // the assertion "Failed to build security access descriptor: %s".
  void BuildNewDACL(const QString& ADACLText);
  void BuildRegisteredUsersFileAccessDACL();
  // Sets the descriptor's modes on a file or folder (not following a final link); failure raises
  // EOSError "Can't set DACL for path %s: %s".
  void ApplyToPath(const QString& APath);
  // Reads the descriptor of a path: EOSError "Can't get DACL for %s: %s" when it cannot be read,
  // "Can't convert security descriptor: %s" when its modes are not those of a known descriptor.
  void LoadDACLForPath(const QString& APath);
  void FreeDACL();

  const TSecurityAttributes* DACLPointer() const { return FDACLPointer.get(); }
  const QString& DACLText() const { return FDACLText; }

 private:
  std::unique_ptr<TSecurityAttributes> FDACLPointer;
  QString FDACLText;
};

// Applies the registered-users descriptor to one file or folder; false when that failed.
bool ApplyRegisteredUsersDACL(const QString& APath);
// Applies it to every file and then every sub-folder below AFolder, ignoring single failures.
void ApplyRegisteredUsersDACLToTree(const QString& AFolder);

// ---- Named shared memory ----

// A named shared block of bytes, kept by this object while held.
class TGlobalShareMem {
 public:
  TGlobalShareMem() = default;
  ~TGlobalShareMem() { CloseMapping(); }
  TGlobalShareMem(const TGlobalShareMem&) = delete;
  TGlobalShareMem& operator=(const TGlobalShareMem&) = delete;

  // Creates the block, or opens it when a live one of that name exists; returns its handle. A held
  // block raises "File Mapping already assigned"; failure "File Mapping creation (size %d bytes) failed.".
  int CreateNewMapping(const QString& AMappingName, int AMemSize);
  // Opens a live block: ELastWin32Error when there is none (ENOENT) or it is smaller than AMapSize.
  void OpenExistingMapping(const QString& AMappingName, int AMapSize);
  void CloseMapping();

  // The bytes up to the first zero byte. Assertion without a held block.
  QByteArray AsString() const;
  // Writes AValue and a zero byte at the start; AValue must be shorter than the block (assertion).
  void SetAsString(const QByteArray& AValue);
  QString AsWideString() const { return QString::fromUtf8(AsString()); }
  void SetAsWideString(const QString& AValue) { SetAsString(AValue.toUtf8()); }
  // Maps the block into Buffer until UnLockMem (assertion without a block or when mapped already).
  void LockMem();
  void UnLockMem();

  int MemSize() const { return FMemSize; }
  int MemFileHandle() const { return FMemFile ? FMemFile->Handle() : -1; }
  void* Buffer() const { return FBuffer; }
  const QString& MappingName() const { return FMappingName; }
  const TDACLBuilder& Security() const { return FSecurity; }

 private:
  void* FBuffer = nullptr;
  std::unique_ptr<TIpcFile> FMemFile;
  int FMemSize = 0;
  QString FMappingName;
  TDACLBuilder FSecurity;
};

// ---- The instruction channel ----

class TInterprocessInstructionChannel;

// The thread of a channel end that assembles incoming messages. Thread name "IpcReader".
class TInterprocessReader {
 public:
  explicit TInterprocessReader(TInterprocessInstructionChannel* AOwner);
  ~TInterprocessReader();
  // Wakes the thread to look again which events it waits for (the role or the arming changed).
  void Recheck() { FRecheck.Set(); }
  enum class TTakeResult { Taken, Dropped, TimedOut };
  // The assembled message with the tag its sender gave it; Dropped when the message under way was
  // dropped, TimedOut when none is complete within ATimeoutMs ms.
  TTakeResult TakeMessage(uint32_t ATimeoutMs, QByteArray& AMessage, uint32_t& ATag);

 private:
  void Execute();
  void Read();
  // Drops the message being assembled, for AReason; its sender is gone or stuck.
  void DropMessage(const QString& AReason);

  TInterprocessInstructionChannel* FOwner;
  TIpcLocalEvent FSignal;   // a message is asked for
  TIpcLocalEvent FRecheck;
  TIpcLocalEvent FDataReady{false, false};
  std::mutex FLock;  // guards what follows
  QByteArray FStore;
  uint32_t FStoreTag = 0;
  bool FComplete = false;
  QString FDropReason;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// The thread of a channel end that sends outgoing messages. Thread name "IpcWriter".
class TInterprocessWriter {
 public:
  explicit TInterprocessWriter(TInterprocessInstructionChannel* AOwner);
  ~TInterprocessWriter();
  // Sends AData and returns when the whole message has been transferred. A transfer not done within
  // the channel's wait time is an assertion failure; so is a failure of the writer thread.
  void Send(const QByteArray& AData);

 private:
  void Execute();
  void SendData();
  // Waits for the acknowledgement of a chunk; on time-out the message is withdrawn and it raises.
  void WaitForChunkRead();

  TInterprocessInstructionChannel* FOwner;
  TIpcLocalEvent FSignal{false, false};
  TIpcLocalEvent FDataSent{false, false};
  std::mutex FLock;  // guards what follows
  QByteArray FDataToSend;
  QString FError;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// Waits of a channel end; tests shorten them.
struct TChannelTimings {
  uint32_t SynchronousWaitTime = 10000;  // ms: every wait of the channel and its threads
  int ServerWaitTries = 60;              // WaitForServer: tries of
  uint32_t ServerWaitInterval = 500;     // ms waiting for ServerIsActive, then as much sleeping
};

// One end of the channel named ACommonName: server or client, by the Open call. Both ends create
// the events and the mutex, or open them when the other end came first; both threads start at once.
class TInterprocessInstructionChannel {
 public:
  explicit TInterprocessInstructionChannel(const QString& ACommonName);
  // Ends both threads, then closes the events, the mutex and both blocks.
  virtual ~TInterprocessInstructionChannel();
  TInterprocessInstructionChannel(const TInterprocessInstructionChannel&) = delete;
  TInterprocessInstructionChannel& operator=(const TInterprocessInstructionChannel&) = delete;

  // Creates both blocks; the server end announces itself with MarkServerAsActive.
  void OpenAsServer(int AServerMemSize, int AClientMemSize);
  // Opens the server's blocks: ELastWin32Error when they do not exist.
  void OpenAsClient(int AServerMemSize, int AClientMemSize);
  void ResetClientSide();
  void ResetServerSide();
  // Closes both blocks; the events stay open until the channel end is freed. Never raises: when the
  // lock of the blocks is not granted within the wait time, that is logged and they are closed
  // without it.
  void Close() noexcept;

  void MarkServerAsActive();
  void MarkServerAsInactive();
  // ServerIsActive is set and the process that opened the server end still runs.
  bool IsServerActive() const;
  // The process that opened the server end (last) still runs.
  bool ServerProcessRuns() const;
  // Up to ServerWaitTries tries of (wait ServerWaitInterval ms for an active server, else sleep as
  // long); false when none came.
  bool WaitForServer();
  bool RemoteSupportsChunks() const;
  void SetFirstChunkToRemote();
  bool IsRemoteValueSet() const;

  // Waits until the previous message was marked read (assertion "Previous value not read by remote
  // yet" on time-out), then transfers AValue; returns when the whole message was taken.
  void SetInstructionsToRemoteAsync(const QString& AValue);
  // The same, then waits until the remote marks it read: Exception "Current value is not read by
  // remote yet" on time-out.
  void SetInstructionsToRemoteSync(const QString& AValue);
  // Waits for the next message (assertion "Value is not set by remote yet." on time-out) and returns
  // it, without marking it read. A message its sender broke off is dropped and never returned.
  QString GetInstructionsFromRemoteSync();
  void MarkMessageFromRemoteAsRead();

  // Client side of one request: sends ARequest, synchronously or not, first taking away unread
  // replies of earlier requests. While a synchronous request waits for its read mark, replies to
  // other requests are taken and dropped.
  void SendRequest(const QString& ARequest, bool ASynchronous);
  // The reply to the last request sent, marked read; replies to other requests are dropped.
  // Assertion "Value is not set by remote yet." when none comes in time.
  QString ReadReply();

  // A local event that can be waited for together with this end's events (WaitForAny); a server
  // waits on its wake event and ValueFromRemoteIsSet.
  std::unique_ptr<TIpcLocalEvent> CreateLocalEvent(bool AManualReset, bool AInitialState);

  TIpcEvent& ValueToRemoteIsSet() const;
  TIpcEvent& ValueToRemoteIsRead() const;
  TIpcEvent& ValueFromRemoteIsSet() const;
  TIpcEvent& ValueFromRemoteIsRead() const;
  TIpcEvent& FirstChunkFromRemoteIsSet() const;

  TChannelTimings Timings() const;
  // Call before the end is used by other threads of this process.
  void SetTimings(const TChannelTimings& ATimings);
  uint32_t SynchronousWaitTime() const { return FSynchronousWaitTime.load(); }
  void SetSynchronousWaitTime(uint32_t AValue) { FSynchronousWaitTime.store(AValue); }
  const QString& CommonName() const { return FCommonName; }
  bool ServerMode() const { return FServerMode.load(); }

 protected:
  // The event slots of the sync objects, in the order the ends create them.
  enum TSlot {
    ServerValueIsSet, ServerValueIsRead, ClientValueIsSet, ClientValueIsRead, ServerIsActive,
    ChunkToServerIsReadByServer, ChunkToClientIsReadByClient, ChunkToServerIsSetByClient,
    ChunkToClientIsSetByServer, ServerSupportsChunks, ClientSupportsChunks, FirstChunkFromServerIsSet,
    FirstChunkFromClientIsSet, ServerIsStopped
  };
  TIpcEvent& Event(TSlot ASlot) const { return FSync->Event(ASlot); }

  // A channel that many client processes share: each client takes the exchange lock for a whole
  // request and its reply, and its reader takes server messages only meanwhile.
  void SetShared() { FShared.store(true); }
  bool Shared() const { return FShared.load(); }
  // Takes the exchange lock (an exchange left by a client that died counts as ended); an assertion
  // when it stays taken for three wait times.
  void BeginExchange();
  void EndExchange();
  // Holds the exchange lock of a shared channel for a scope; does nothing on other channels.
  class TExchange {
   public:
    explicit TExchange(TInterprocessInstructionChannel& AChannel) : FChannel(AChannel) {
      if (FChannel.Shared()) FChannel.BeginExchange();
    }
    ~TExchange() {
      if (FChannel.Shared()) FChannel.EndExchange();
    }
    TExchange(const TExchange&) = delete;
    TExchange& operator=(const TExchange&) = delete;

   private:
    TInterprocessInstructionChannel& FChannel;
  };

 private:
  friend class TInterprocessReader;
  friend class TInterprocessWriter;

  // The objects of one direction of the channel.
  struct TDirection {
    TGlobalShareMem* Block;
    TIpcEvent* ValueIsSet;
    TIpcEvent* ValueIsRead;
    TIpcEvent* FirstChunkIsSet;
    TIpcEvent* ChunkIsSet;
    TIpcEvent* ChunkIsRead;
    std::atomic<uint32_t>* SenderPid;
    std::atomic<uint32_t>* Tag;
  };
  TDirection ToServer() const;
  TDirection ToClient() const;
  TDirection Outgoing() const { return ServerMode() ? ToClient() : ToServer(); }
  TDirection Incoming() const { return ServerMode() ? ToServer() : ToClient(); }
  // Holds the mutex guarding both blocks for a scope (Unlock and Lock in between); an assertion
  // when it stays taken for the wait time.
  class TMutualAccess;
  // The tag of a message this end begins: a new one for a client, the tag of the message last
  // taken for a server (its reply answers that request).
  uint32_t NextOutgoingTag();
  // Whether the reader may take messages now (a shared client's only inside an exchange).
  bool ReaderArmed() const { return !Shared() || ServerMode() || FArmed.load(); }
  // Takes and marks read an incoming message that answers no request of ours.
  void TakeStaleMessage();
  // The next incoming message and its tag (GetInstructionsFromRemoteSync).
  QString TakeIncoming(uint32_t& ATag);

  QString FCommonName;
  std::atomic<uint32_t> FSynchronousWaitTime{TChannelTimings().SynchronousWaitTime};
  int FServerWaitTries = TChannelTimings().ServerWaitTries;
  uint32_t FServerWaitInterval = TChannelTimings().ServerWaitInterval;
  std::unique_ptr<TIpcSyncObjects> FSync;
  TGlobalShareMem FInstructionsToServer;
  TGlobalShareMem FInstructionsToClient;
  std::atomic<bool> FServerMode{false};
  std::atomic<bool> FShared{false};
  std::atomic<bool> FArmed{false};
  std::atomic<uint32_t> FLastSentTag{0};
  std::atomic<uint32_t> FLastReceivedTag{0};
  bool FReplyTaken = false;  // the reply to the last request was taken while waiting for its read mark
  QString FTakenReply;
  std::unique_ptr<TInterprocessReader> FReader;
  std::unique_ptr<TInterprocessWriter> FWriter;
};
