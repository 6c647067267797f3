#pragma once
// Our FTP client: one control connection driven command by command, data connections in passive
// (EPSV/PASV) or active (EPRT/PORT) mode, explicit TLS ("AUTH TLS", then "PBSZ 0" and "PROT P" with
// the control connection's session resumed on every data connection), listings through MLST,
// MLSD and LIST, and transfers split into start, blocks and end so that a caller can copy a file a
// block at a time and pause in between.
//
// Every wait is bounded by the settings' time-outs. A client belongs to one thread at a time.
// Negative server replies raise EFtpReplyError ("refused"); lost or broken connections raise
// ENetError. Command arguments holding CR, LF or NUL are refused before anything is sent.

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <QHash>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/remote/FtpListParsers.h"
#include "common/remote/NetSocket.h"

// A negative (4xx, 5xx) or unexpected reply of the server.
class EFtpReplyError : public Exception {
 public:
  EFtpReplyError(int code, const QString& message) : Exception(message), FCode(code) {}
  int ErrorCode() const { return FCode; }
  QString ClassName() const override { return QStringLiteral("EFtpReplyError"); }

 private:
  int FCode;
};

struct TFtpReply {
  int Code = 0;
  QStringList Lines;
  // The reply's text without the codes, lines joined by line breaks.
  QString Text() const;
  int Class() const { return Code / 100; }
};

// Takes the first line out of bytes read from a control connection: the bytes before the first LF,
// without a CR before it; the LF goes too. False, with input unchanged, while input holds no LF.
bool TakeFtpLine(QByteArray& input, QByteArray& line);

// Gathers the lines of one reply, as the control connection gives them: "ddd text" (or "ddd"
// alone) is a whole reply; "ddd-text" begins one that goes on up to a line beginning "ddd ".
// A first line of another form raises ENetError, and so does a reply whose lines together exceed
// kMaxFtpReplyBytes (a server must not make the client gather without bound); both name host.
class TFtpReplyReader {
 public:
  static constexpr qsizetype kMaxFtpReplyBytes = 1024 * 1024;

  explicit TFtpReplyReader(QString host) : FHost(std::move(host)) {}
  // Takes the next line; true when it ends the reply. No line may follow then.
  bool Add(const QString& line);
  const TFtpReply& Reply() const { return FReply; }

 private:
  QString FHost;
  TFtpReply FReply;
  QString FLast;  // "ddd " that ends a reply of several lines
  qsizetype FBytes = 0;
};

// What the client takes out of particular replies. Each answers "nothing" (0, -1, empty) for a
// reply that does not hold what it should; the caller raises then.

// The port of an EPSV reply "229 text (|||port|)" (any delimiter in place of "|"); 0 when none.
int ExtendedPassivePort(const TFtpReply& reply);
// The port of a PASV reply "227 text (h1,h2,h3,h4,p1,p2)"; 0 when none. The address is not read:
// data connections always go to the control connection's peer.
int PassivePort(const TFtpReply& reply);
// The size of a positive SIZE reply "213 size"; -1 when none.
int64_t ReplySize(const TFtpReply& reply);

// The features of a positive FEAT reply: names upper-case, "REST ..." whole; the facts the MLST
// line offers, lower-case without the "*" marks. Nothing for a negative reply.
struct TFtpFeatures {
  std::set<QString> Names;
  QStringList MlstFacts;
};
TFtpFeatures ReadFtpFeatures(const TFtpReply& reply);

// Names a server sent in bytes that are not UTF-8 (read as Windows-1252): a command sends such a
// name back in the server's own bytes, since in UTF-8 it would name another file or none. One
// table serves every client of a host, as any of them may use what another listed.
class TFtpForeignNames {
 public:
  void Remember(const QString& name);
  // The command in the bytes the server knows its names by.
  QByteArray Encode(const QString& command) const;

 private:
  QByteArray EncodeSegment(const QString& segment) const;

  mutable std::mutex FLock;
  QHash<QString, QByteArray> FBytes;
};

struct TFtpClientSettings {
  QString Host;
  int Port = 21;
  QString UserName = QStringLiteral("anonymous");
  QString Password;
  bool UseTLS = false;  // explicit TLS on the control and data connections
  QString PinnedSha256;  // the server certificate's fingerprint, in place of the chain check
  bool Passive = true;
  bool UseExtendedDataPort = true;  // EPSV/EPRT, falling back to PASV/PORT when refused
  int ConnectTimeoutMs = 30000;
  int ReadTimeoutMs = 60000;  // every wait for a reply or for data
  int ListenTimeoutMs = 30000;  // the wait for the server's active data connection
  // A listing's data beyond this raises ENetError naming the host, as a reply too long does.
  qsizetype MaxListingBytes = 256 * 1024 * 1024;
  std::shared_ptr<TFtpForeignNames> ForeignNames = std::make_shared<TFtpForeignNames>();
};

class TFtpClient {
 public:
  explicit TFtpClient(TFtpClientSettings settings = {});
  ~TFtpClient();
  TFtpClient(const TFtpClient&) = delete;
  TFtpClient& operator=(const TFtpClient&) = delete;

  // Settings take effect at the next Connect (the data-connection ones at the next transfer).
  TFtpClientSettings& Settings() { return FSettings; }
  // Each command sent ("> ", the password masked) and each reply line ("< ").
  std::function<void(const QString&)> OnTrace;

  // Connects, switches to TLS when asked, logs in, reads the features and sets binary type.
  void Connect();
  // Says goodbye when it can and closes; quiet.
  void Disconnect();
  bool Connected() const;

  // Features from FEAT, upper-case ("UTF8", "REST STREAM", "MFMT", "MLST", ...).
  bool HasFeature(const QString& feature) const;
  bool SupportsResume() const { return HasFeature(QStringLiteral("REST STREAM")); }
  // MLST may still be used: the server offers it and no answer disqualified it.
  bool UsesMlst() const { return FUseMlst; }

  // Sends one command and returns whatever the server replies.
  TFtpReply SendCommand(const QString& command);
  // Sends one command; a reply of another class than expectedClass (2 for 2xx) raises EFtpReplyError.
  TFtpReply Command(const QString& command, int expectedClass = 2);

  void Noop();
  // Milliseconds since the server's last reply (or since the connection was made).
  int64_t QuietMs() const;
  void ChangeDir(const QString& path);
  void MakeDir(const QString& path);
  void RemoveDir(const QString& path);
  void Delete(const QString& path);
  void Rename(const QString& from, const QString& to);
  int64_t Size(const QString& path);
  // The modification time in GMT (MDTM); 0 when the server answers no time.
  DateTime ModifiedTimeGMT(const QString& path);
  // MFMT when offered, else MDTM with a time argument.
  void SetModifiedTimeGMT(const QString& path, DateTime gmt);

  // The entries of a directory (the current one when path is empty). Unsafe names and the
  // directory's own entries are left out.
  std::vector<TFtpListItem> List(const QString& path);
  std::vector<TFtpListItem> Mlsd(const QString& path);
  // The MLST facts of one path, names reduced to their last component and kept as sent.
  std::vector<TFtpListItem> Mlst(const QString& path);
  // The entries of item (MLST while the server allows it), or of the current directory when item
  // is empty (MLSD while allowed). An MLST answer naming "/" or "." stops MLST for good and an
  // unknown MLSD (500, 502, 504) stops MLSD for good; both go on with LIST ("LIST -a" for a folder,
  // so that names beginning with "." are in it). Any other refusal of MLSD raises.
  std::vector<TFtpListItem> ListItems(const QString& item);

  // Block transfers. StartRead sends "REST pos" first when resuming (which needs "REST STREAM").
  // ReadBlock fills the buffer unless the file ends first, and returns 0 at the end; the end of
  // the data is checked against the server's final reply, so a transfer the server cut short
  // raises instead of looking like a shorter file. EndRead ends a download, also one stopped
  // early, ignoring the server's reply to the abort.
  void StartRead(const QString& path, bool resume, int64_t position);
  size_t ReadBlock(char* buffer, size_t size);
  void EndRead();
  bool ReadStarted() const { return FReadStarted; }
  // STOR (or APPE when appending); every block goes out whole; EndWrite closes the data
  // connection and raises when the server's final reply is not positive.
  void StartWrite(const QString& path, bool append);
  void WriteBlock(const char* data, size_t size);
  void EndWrite();
  bool WriteStarted() const { return FWriteStarted; }

  // The data connection of the running transfer resumed the control connection's TLS session.
  bool DataSessionReused() const { return FData && FData->SessionReused(); }

 private:
  void Trace(const QString& line) const;
  void Send(const QString& command);
  QByteArray ReadLine();
  TFtpReply ReadReply();
  // command: the command sent (named by its verb), or a step of several beginning "the ".
  [[noreturn]] void RaiseReply(const TFtpReply& reply, const QString& command) const;
  void Login();
  void ReadFeatures();
  TNetAddress EnterPassive();
  QString AnnouncePort(const TNetAddress& address) const;
  // Opens the data connection for command (after "REST position" when position > 0) and waits
  // for the server's preliminary reply; TLS on it when the data channel is protected.
  void OpenData(const QString& command, int64_t position);
  // Closes the data connection and returns the server's final reply.
  TFtpReply CloseData();
  QByteArray ReadAllData(const QString& command);
  std::vector<TFtpListItem> ParseMlsdData(const QByteArray& data) const;

  TFtpClientSettings FSettings;
  std::unique_ptr<TTlsContext> FTls;
  TNetSocket FControl;
  QByteArray FInput;  // control bytes read but not yet taken as lines
  std::chrono::steady_clock::time_point FLastReply;
  std::unique_ptr<TNetSocket> FData;
  std::set<QString> FFeatures;
  bool FUseMlst = false;
  bool FUseMlsd = false;
  bool FExtendedRefused = false;
  bool FReadStarted = false;
  bool FReadAtEnd = false;
  bool FWriteStarted = false;
  QString FTransferPath;
};
