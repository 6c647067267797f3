#pragma once
// A TCP connection of the network clients: plain or TLS, every wait bounded by a time-out.
//
// Sockets are non-blocking; reads, writes, connects and accepts wait through poll(), so no call
// hangs longer than the time-out it is given. The calling thread's wait hook (TThreadWaitHook) runs
// while a call waits and may end it by raising. A connection belongs to one thread at a time.

#include <QByteArray>
#include <QString>
#include <memory>
#include <sys/socket.h>

#include "common/Exceptions.h"

struct ssl_st;
struct ssl_session_st;
struct ssl_ctx_st;

// A connection that failed, timed out or was reset; the message names the peer and the step.
ORV_DECLARE_EXCEPTION(ENetError, Exception)
// A TLS handshake or certificate check that failed.
ORV_DECLARE_EXCEPTION(ETlsError, ENetError)

// How the server's certificate is checked. By default the chain must lead to a trusted authority
// of the system store (OpenSSL's default paths, so SSL_CERT_FILE moves it) and name the host.
// A pinned SHA-256 fingerprint of the server certificate replaces both checks.
struct TTlsVerification {
  QString HostName;  // the name or address the certificate must hold
  QString PinnedSha256;  // hex digits, colons and case ignored; empty: verify against the store
};

// The client side TLS settings shared by a control connection and its data connections: TLS 1.2 at
// least, the system's trusted authorities. Used by one thread at a time.
class TTlsContext {
 public:
  TTlsContext();
  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;
  ssl_ctx_st* Handle() const { return FCtx; }

 private:
  ssl_ctx_st* FCtx;
};

// A socket address with its text form for messages.
struct TNetAddress {
  sockaddr_storage Storage{};
  socklen_t Length = 0;

  int Family() const { return Storage.ss_family; }
  int Port() const;
  void SetPort(int port);
  // The address alone ("127.0.0.1", "::1").
  QString HostText() const;
  // The address with its port ("127.0.0.1:21", "[::1]:21").
  QString Text() const;
  bool SameHost(const TNetAddress& other) const;
};

class TNetSocket {
 public:
  TNetSocket() = default;
  ~TNetSocket();
  TNetSocket(const TNetSocket&) = delete;
  TNetSocket& operator=(const TNetSocket&) = delete;

  // Resolves host and connects to the first address that answers within timeoutMs.
  void Connect(const QString& host, int port, int timeoutMs);
  void Connect(const TNetAddress& address, int timeoutMs);
  // Listens on the given local address (its port replaced by a free one).
  void Listen(TNetAddress address);
  // Waits for a connection from the host of allowed; connections from elsewhere are closed and
  // ignored. Raises ENetError when none comes within timeoutMs.
  std::unique_ptr<TNetSocket> Accept(const TNetAddress& allowed, int timeoutMs);

  // Runs the client side of a TLS handshake; reuse (may be null) is the session to resume.
  // Raises ETlsError when the handshake or the certificate check fails.
  void StartTls(const TTlsContext& context, const TTlsVerification& verification, ssl_session_st* reuse,
                int timeoutMs);
  // A copy of the TLS session of this connection for resuming it on another (the caller frees it),
  // null without TLS. OpenSSL offers a TLS 1.3 session object for one resumption only; a copy for
  // each connection offers this connection's session again and again.
  ssl_session_st* Session() const;
  bool SessionReused() const;

  // Reads up to size bytes; 0 at the end of the stream. Raises ENetError on time-out or error.
  size_t Read(char* buffer, size_t size, int timeoutMs);
  // Writes every byte or raises ENetError.
  void Write(const char* data, size_t size, int timeoutMs);
  void Write(const QByteArray& data, int timeoutMs) { Write(data.constData(), size_t(data.size()), timeoutMs); }
  // Ends TLS with a close notification (when TLS is on) and closes the socket. Quiet.
  void Close();
  // Closes after the peer has seen the end: sends the TLS close notification and the end of the
  // stream, then waits up to timeoutMs for the peer to close, discarding what it still sends (TLS
  // session tickets). Closing with unread bytes would reset the connection and lose the tail.
  void Finish(int timeoutMs);
  bool IsOpen() const { return FFd >= 0; }

  const TNetAddress& PeerAddress() const { return FPeer; }
  const TNetAddress& LocalAddress() const { return FLocal; }

 private:
  void Adopt(int fd);
  // Waits for the socket to be readable (POLLIN) or writable (POLLOUT); false on time-out.
  bool WaitFor(short events, int timeoutMs) const;
  // Waits as the last TLS call asks (want read or want write); raises on a real failure.
  void WaitForTls(int sslResult, const char* step, int timeoutMs);
  [[noreturn]] void RaiseTlsError(const QString& step) const;
  void CheckPinnedCertificate(const QString& pinned) const;

  int FFd = -1;
  ssl_st* FSsl = nullptr;
  TNetAddress FPeer;
  TNetAddress FLocal;
};

// The SHA-256 fingerprint of a DER certificate as upper-case hex pairs separated by colons.
QString CertificateFingerprint(const QByteArray& der);
// Whether two fingerprint texts name the same digest (colons, blanks and case ignored).
bool SameFingerprint(const QString& a, const QString& b);
