#pragma once
// Unix-domain stream sockets carrying whole messages ("frames": a 4-byte little-endian length, then
// the bytes). The kernel names the peer of a connection (its user and process), so a server trusts
// nothing a client writes about itself. Every wait is bounded; failures raise std::system_error with
// the errno value and what failed. Writes never raise SIGPIPE.

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

// One connected socket, closed with the object. Not copyable; one reader and one writer at a time.
class TLocalSocket {
 public:
  explicit TLocalSocket(int AHandle) : FHandle(AHandle) {}
  ~TLocalSocket();
  TLocalSocket(const TLocalSocket&) = delete;
  TLocalSocket& operator=(const TLocalSocket&) = delete;

  // Connects to the socket at APath; fails at once (ENOENT, ECONNREFUSED, ...) when nobody listens.
  static std::unique_ptr<TLocalSocket> Connect(const QString& APath);

  int Handle() const { return FHandle; }
  // The user and process at the other end, as the kernel saw them when the connection was made.
  uid_t PeerUid() const { return FPeerUid; }
  pid_t PeerPid() const { return FPeerPid; }
  // Reads them (SO_PEERCRED); done by Connect and by servers for each accepted connection.
  void ReadPeer();

  // Sends ABytes as one frame within ATimeoutMs ms; ETIMEDOUT, EPIPE (the peer is gone), ... raise.
  void SendFrame(const QByteArray& ABytes, uint32_t ATimeoutMs);
  enum class TReceiveResult { Received, Closed, TimedOut, Stalled, TooLarge, Woken };
  // Waits up to AFirstByteMs ms (negative: without end) for a frame to begin (else TimedOut), then up
  // to ARestMs ms for the rest of it (else Stalled). Closed: the peer ended the connection, also in
  // the middle of a frame. TooLarge: the frame announces more than AMaxBytes; nothing of it is read.
  // Woken: AWakeHandle (a descriptor, -1 for none) is readable before a frame began; it goes
  // before a frame that is there too.
  TReceiveResult ReceiveFrame(QByteArray& AFrame, uint32_t AMaxBytes, int AFirstByteMs, uint32_t ARestMs,
                              int AWakeHandle = -1);
  // True when the peer has closed its end or anything unasked-for waits to be read.
  bool HungUp() const;
  // Ends both directions; a thread waiting on the socket wakes up.
  void Shutdown();

 private:
  int FHandle;
  uid_t FPeerUid = uid_t(-1);
  pid_t FPeerPid = 0;
};

// Listens at APath: a stale socket file there is replaced; the socket gets AMode whatever the
// umask. Returns the listening descriptor (non-blocking, close-on-exec).
int ListenLocalSocket(const QString& APath, mode_t AMode);
// The next waiting connection of AListener with its peer read; null when none waits.
std::unique_ptr<TLocalSocket> AcceptLocalSocket(int AListener);
