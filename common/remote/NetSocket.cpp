/*
 * Moves plain or TLS byte streams over non-blocking TCP sockets and reports failures as ENetError
 * or its subclass ETlsError. A connection comes from Connect, or from Listen followed by Accept,
 * which hands back a separate socket object; StartTls may then put TLS on the open descriptor.
 * From there Read and Write go through OpenSSL whenever FSsl is set and straight to the descriptor
 * otherwise. They try the operation first and wait in WaitFor only when it would block, measuring
 * repeated waits against one deadline. Close, or Finish for an orderly end, releases the TLS
 * object before the descriptor it writes to.
 */
#include "common/remote/NetSocket.h"

#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <unistd.h>

#include "common/Format.h"
#include "common/LastError.h"
#include "common/ThreadTools.h"

namespace {

QString ErrnoText(int error) { return SysErrorMessage(error); }

// The oldest OpenSSL error of this thread as text, the queue emptied.
QString TakeSslErrorText() {
  const unsigned long code = ERR_get_error();
  // SSL_get_error looks at this thread's error queue, so an entry left here could make a later,
  // unrelated TLS call look failed.
  ERR_clear_error();
  if (code == 0) return QString();
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return QString::fromUtf8(text);
}

// A socket BIO that writes with MSG_NOSIGNAL: a peer that closed must give an error, not SIGPIPE.
int BioFd(BIO* bio) { return int(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// EINTR counts as retryable along with "would block": a signal arriving during the call says
// nothing about the connection.
bool RetryableErrno() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// The retry flag is what makes OpenSSL report "want write" instead of a fatal error when the
// socket buffer is full. It has to be cleared first, or the flag of an earlier call would survive
// into this result.
int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(BioFd(bio), data, size_t(size), MSG_NOSIGNAL);
  if (n < 0 && RetryableErrno()) BIO_set_retry_write(bio);
  return int(n);
}

// Mirrors BioWrite for the reading side. A result of 0 means the peer ended the stream, so it sets
// no retry flag.
int BioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(BioFd(bio), data, size_t(size), 0);
  if (n < 0 && RetryableErrno()) BIO_set_retry_read(bio);
  return int(n);
}

// OpenSSL flushes the BIO during a handshake and takes 0 as a failure. Nothing is buffered here,
// so a flush succeeds at once.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

// Built once, on first use, and shared by the TLS connections for the life of the process. The
// table has no destroy callback, so freeing a BIO made from it leaves the descriptor open for
// TNetSocket::Close to close.
BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orv socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    return m;
  }();
  return method;
}

// Clamped at 0 because poll() takes a negative time-out as "wait forever". Fractions are cut off:
// 0.7 ms left gives 0, which still lets WaitFor poll once without blocking.
int Remaining(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

}  // namespace

TTlsContext::TTlsContext() : FCtx(SSL_CTX_new(TLS_client_method())) {
  if (!FCtx) throw ETlsError(QStringLiteral("Can't create the TLS context: ") + TakeSslErrorText());
  SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION);
  // A peer that closes without a TLS close notification ends the stream like any close; whether
  // the transfer was complete is decided by the server's final reply.
  SSL_CTX_set_options(FCtx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_default_verify_paths(FCtx);
}

// Drops only this object's reference. SSL_new takes its own, so a connection started from this
// context stays usable after it is gone.
TTlsContext::~TTlsContext() { SSL_CTX_free(FCtx); }

// The port is stored in network byte order, hence ntohs. An address that is neither IPv4 nor IPv6,
// such as a default-constructed one, gives 0.
int TNetAddress::Port() const {
  if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(Storage).sin_port);
  if (Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(Storage).sin6_port);
  return 0;
}

void TNetAddress::SetPort(int port) {
  if (Family() == AF_INET) reinterpret_cast<sockaddr_in&>(Storage).sin_port = htons(uint16_t(port));
  if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6&>(Storage).sin6_port = htons(uint16_t(port));
}

QString TNetAddress::HostText() const {
  // The IPv6 length is the larger of the two, so one buffer serves both families. It starts
  // zeroed, which makes the text of an address of another family empty.
  char text[INET6_ADDRSTRLEN] = {};
  if (Family() == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(Storage).sin_addr, text, sizeof text);
  else if (Family() == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(Storage).sin6_addr, text, sizeof text);
  return QString::fromLatin1(text);
}

QString TNetAddress::Text() const {
  // An IPv6 address contains colons itself; the brackets keep the port apart from its last group.
  return Family() == AF_INET6 ? Format(QStringLiteral("[%s]:%d"), {HostText(), Port()})
                              : Format(QStringLiteral("%s:%d"), {HostText(), Port()});
}

// Ports are left out of the comparison, since a peer may open a second connection from a different
// one. An IPv4 address and its IPv6-mapped form have different families and so count as different
// hosts.
bool TNetAddress::SameHost(const TNetAddress& other) const {
  if (Family() != other.Family()) return false;
  if (Family() == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(Storage).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(other.Storage).sin_addr.s_addr;
  if (Family() == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(Storage).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(other.Storage).sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

TNetSocket::~TNetSocket() { Close(); }

// Common last step for connected, listening and accepted descriptors; from here on this object
// owns fd. Non-blocking mode is set here because Accept does not request it from accept4.
void TNetSocket::Adopt(int fd) {
  FFd = fd;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int one = 1;
  // Turns off Nagle's algorithm, so a short command goes out at once instead of waiting for
  // earlier data to be acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The length is an input too: it tells getsockname how much room there is. After Listen, this
  // call is what puts the port picked by the kernel into FLocal.
  FLocal.Length = sizeof FLocal.Storage;
  getsockname(fd, reinterpret_cast<sockaddr*>(&FLocal.Storage), &FLocal.Length);
}

void TNetSocket::Connect(const QString& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const QByteArray service = QByteArray::number(port);
  const int rc = getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found);
  if (rc != 0)
    throw ENetError(Format(QStringLiteral("Can't resolve host %s: %s"), {host, QString::fromUtf8(gai_strerror(rc))}));
  QString lastError;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    TNetAddress address;
    std::memcpy(&address.Storage, ai->ai_addr, ai->ai_addrlen);
    address.Length = ai->ai_addrlen;
    try {
      // Each address gets the full timeoutMs: with two addresses and 5000 ms, the attempts may
      // take 10 seconds together. When all fail, the message of the last one is raised.
      Connect(address, timeoutMs);
      freeaddrinfo(found);
      return;
    } catch (const ENetError& e) {
      lastError = e.Message();
    }
  }
  freeaddrinfo(found);
  throw ENetError(lastError);
}

void TNetSocket::Connect(const TNetAddress& address, int timeoutMs) {
  Close();
  const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ENetError(Format(QStringLiteral("Can't create a socket: %s"), {ErrnoText(errno)}));
  // Stored before the connection is up so that WaitFor can poll it, and so that Close or the
  // destructor releases it if the wait hook raises.
  FFd = fd;
  FPeer = address;
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.Storage), address.Length) != 0) {
    error = errno;
    // The normal case for a non-blocking connect: the attempt goes on in the background, and the
    // socket becomes writable once it has succeeded or failed.
    if (error == EINPROGRESS) {
      if (!WaitFor(POLLOUT, timeoutMs)) {
        Close();
        throw ENetError(Format(QStringLiteral("Can't connect to %s: timed out"), {address.Text()}));
      }
      socklen_t length = sizeof error;
      // Writability alone does not tell success from failure. SO_ERROR holds the outcome, 0 when
      // connected, and replaces EINPROGRESS in error.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
  }
  if (error != 0) {
    Close();
    throw ENetError(Format(QStringLiteral("Can't connect to %s: %s"), {address.Text(), ErrnoText(error)}));
  }
  Adopt(fd);
}

void TNetSocket::Listen(TNetAddress address) {
  Close();
  // Port 0 asks the kernel for a free port. The address is a by-value copy, so the caller's port
  // stays as it was; LocalAddress tells the one chosen.
  address.SetPort(0);
  const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ENetError(Format(QStringLiteral("Can't create a socket: %s"), {ErrnoText(errno)}));
  FFd = fd;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.Storage), address.Length) != 0 || ::listen(fd, 1) != 0) {
    // Saved before Close, whose own system calls may overwrite errno.
    const int error = errno;
    Close();
    throw ENetError(Format(QStringLiteral("Can't listen on %s: %s"), {address.HostText(), ErrnoText(error)}));
  }
  Adopt(fd);
}

std::unique_ptr<TNetSocket> TNetSocket::Accept(const TNetAddress& allowed, int timeoutMs) {
  // One deadline for the whole call, so connections turned away below do not prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (!WaitFor(POLLIN, Remaining(deadline)))
      throw ENetError(Format(QStringLiteral("No data connection from %s came to %s: timed out"),
                             {allowed.HostText(), FLocal.Text()}));
    TNetAddress peer;
    peer.Length = sizeof peer.Storage;
    const int fd = ::accept4(FFd, reinterpret_cast<sockaddr*>(&peer.Storage), &peer.Length, SOCK_CLOEXEC);
    if (fd < 0) {
      // The client may give up between poll() and accept4(), leaving nothing to accept; the
      // listener is still good, so the wait resumes.
      if (RetryableErrno() || errno == ECONNABORTED) continue;
      throw ENetError(Format(QStringLiteral("Can't accept a connection on %s: %s"), {FLocal.Text(), ErrnoText(errno)}));
    }
    // Only the server may connect: anyone else could feed or read the transfer.
    if (!peer.SameHost(allowed)) {
      ::close(fd);
      continue;
    }
    auto result = std::make_unique<TNetSocket>();
    result->FPeer = peer;
    result->Adopt(fd);
    return result;
  }
}

bool TNetSocket::WaitFor(short events, int timeoutMs) const {
  // A positive poll result may also mean an error or hang-up on the socket. That counts as ready,
  // and the caller's next operation then reports the actual failure.
  pollfd p{FFd, events, 0};
  // The thread's wait hook runs between slices of the wait and may end it by raising.
  const TWaitHook& hook = TThreadWaitHook::Current();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int left = Remaining(deadline);
    // With a hook the wait is cut into pieces of at most kWaitHookIntervalMs; without one, a
    // single poll covers the rest.
    const int slice = hook ? std::min(left, kWaitHookIntervalMs) : left;
    const int rc = ::poll(&p, 1, slice);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
    // An empty slice is a time-out only if it was all the time left. A shorter slice that ran out
    // just means the hook is due.
    if (rc == 0 && slice == left) return false;
    if (hook) hook();
  }
}

void TNetSocket::RaiseTlsError(const QString& step) const {
  QString detail = TakeSslErrorText();
  if (detail.isEmpty()) detail = QStringLiteral("connection closed");
  throw ETlsError(Format(QStringLiteral("TLS %s with %s failed: %s"), {step, FPeer.Text(), detail}));
}

// Returning normally means "repeat the same TLS call". The event to wait for follows OpenSSL's
// answer, not the step, because a TLS read may need to send and a write may need to receive.
void TNetSocket::WaitForTls(int sslResult, const char* step, int timeoutMs) {
  // Taken first, since the calls that follow may change errno before it is used in the message.
  const int savedErrno = errno;
  const int error = SSL_get_error(FSsl, sslResult);
  const QString stepText = QString::fromLatin1(step);
  short events = 0;
  if (error == SSL_ERROR_WANT_READ)
    events = POLLIN;
  else if (error == SSL_ERROR_WANT_WRITE)
    events = POLLOUT;
  else if (error == SSL_ERROR_SYSCALL && savedErrno == EINTR)
    return;
  else if (error == SSL_ERROR_SYSCALL)
    throw ENetError(Format(QStringLiteral("TLS %s with %s failed: %s"),
                           {stepText, FPeer.Text(),
                            savedErrno != 0 ? ErrnoText(savedErrno) : QStringLiteral("connection closed")}));
  else
    RaiseTlsError(stepText);
  if (!WaitFor(events, timeoutMs))
    throw ENetError(Format(QStringLiteral("TLS %s with %s timed out"), {stepText, FPeer.Text()}));
}

void TNetSocket::StartTls(const TTlsContext& context, const TTlsVerification& verification, ssl_session_st* reuse,
                          int timeoutMs) {
  ERR_clear_error();
  FSsl = SSL_new(context.Handle());
  BIO* bio = BIO_new(SocketBioMethod());
  BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(FFd)));
  BIO_set_init(bio, 1);
  // Hands the BIO over to FSsl, which frees it in SSL_free. Passing the same one for both
  // directions uses up its single reference.
  SSL_set_bio(FSsl, bio, bio);
  const QByteArray host = verification.HostName.toUtf8();
  in6_addr literal;
  const bool isAddress = inet_pton(AF_INET, host.constData(), &literal) == 1 ||
                         inet_pton(AF_INET6, host.constData(), &literal) == 1;
  // The server name extension takes host names only, not address literals, so it is left out for
  // an address.
  if (!isAddress) SSL_set_tlsext_host_name(FSsl, host.constData());
  if (verification.PinnedSha256.isEmpty()) {
    SSL_set_verify(FSsl, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
    if (isAddress)
      X509_VERIFY_PARAM_set1_ip_asc(param, host.constData());
    else
      X509_VERIFY_PARAM_set1_host(param, host.constData(), size_t(host.size()));
  } else {
    // Lets the handshake finish whatever the certificate's chain or name, for example with a
    // self-signed one. The decision falls to CheckPinnedCertificate, which runs before this method
    // returns.
    SSL_set_verify(FSsl, SSL_VERIFY_NONE, nullptr);
  }
  // OpenSSL takes its own reference; the caller still has to free the session it passed.
  if (reuse) SSL_set_session(FSsl, reuse);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int rc = SSL_connect(FSsl);
    if (rc == 1) break;
    // Looked at before WaitForTls so that a refused certificate is reported with its reason, such
    // as an expired date, instead of a general handshake error.
    if (SSL_get_error(FSsl, rc) == SSL_ERROR_SSL && SSL_get_verify_result(FSsl) != X509_V_OK) {
      ERR_clear_error();
      throw ETlsError(Format(QStringLiteral("The TLS certificate of %s is refused: %s"),
                             {verification.HostName,
                              QString::fromUtf8(X509_verify_cert_error_string(SSL_get_verify_result(FSsl)))}));
    }
    WaitForTls(rc, "handshake", Remaining(deadline));
  }
  if (!verification.PinnedSha256.isEmpty()) CheckPinnedCertificate(verification.PinnedSha256);
}

void TNetSocket::CheckPinnedCertificate(const QString& pinned) const {
  // This call adds a reference, hence the X509_free below. i2d_X509 is given a null pointer and
  // allocates the DER buffer itself, which is why that one goes to OPENSSL_free.
  X509* cert = SSL_get1_peer_certificate(FSsl);
  if (!cert) throw ETlsError(Format(QStringLiteral("The TLS server %s sent no certificate"), {FPeer.Text()}));
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  X509_free(cert);
  const QString actual = CertificateFingerprint(QByteArray(reinterpret_cast<const char*>(der), length));
  OPENSSL_free(der);
  if (!SameFingerprint(actual, pinned))
    throw ETlsError(Format(QStringLiteral("The TLS certificate of %s is refused: its SHA-256 fingerprint %s is not the pinned one"),
                           {FPeer.Text(), actual}));
}

ssl_session_st* TNetSocket::Session() const {
  // The get0 call only lends the pointer, which belongs to the connection; the duplicate is what
  // the caller may keep after this socket closes.
  SSL_SESSION* session = FSsl ? SSL_get0_session(FSsl) : nullptr;
  return session ? SSL_SESSION_dup(session) : nullptr;
}

bool TNetSocket::SessionReused() const { return FSsl && SSL_session_reused(FSsl); }

// Reading comes before waiting because OpenSSL may already hold decrypted bytes while the socket
// itself is silent; polling first could then time out with data at hand. A time-out of 0 therefore
// still returns what is ready. A TLS close notification gives 0, as the end of a plain stream
// does.
size_t TNetSocket::Read(char* buffer, size_t size, int timeoutMs) {
  if (FFd < 0) throw ENetError(QStringLiteral("Read from a closed connection"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (FSsl) {
      ERR_clear_error();
      size_t done = 0;
      const int rc = SSL_read_ex(FSsl, buffer, size, &done);
      if (rc == 1) return done;
      const int error = SSL_get_error(FSsl, rc);
      if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0)) return 0;
      WaitForTls(rc, "read", Remaining(deadline));
      continue;
    }
    const ssize_t n = ::recv(FFd, buffer, size, 0);
    if (n >= 0) return size_t(n);
    if (!RetryableErrno())
      throw ENetError(Format(QStringLiteral("Reading from %s failed: %s"), {FPeer.Text(), ErrnoText(errno)}));
    if (!WaitFor(POLLIN, Remaining(deadline)))
      throw ENetError(Format(QStringLiteral("Reading from %s timed out"), {FPeer.Text()}));
  }
}

void TNetSocket::Write(const char* data, size_t size, int timeoutMs) {
  if (FFd < 0) throw ENetError(QStringLiteral("Write to a closed connection"));
  // The deadline covers the whole buffer, not each piece. If the call raises, part of the data may
  // already have been sent.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (size > 0) {
    if (FSsl) {
      ERR_clear_error();
      size_t done = 0;
      const int rc = SSL_write_ex(FSsl, data, size, &done);
      if (rc == 1) {
        data += done;
        size -= done;
        continue;
      }
      // data and size are unchanged here, as OpenSSL requires: an interrupted write has to be
      // repeated with the same buffer and length.
      WaitForTls(rc, "write", Remaining(deadline));
      continue;
    }
    const ssize_t n = ::send(FFd, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      // The kernel may take only part: of 10000 bytes it might accept 4096, and the loop goes on
      // with the remaining 5904.
      data += n;
      size -= size_t(n);
      continue;
    }
    if (!RetryableErrno())
      throw ENetError(Format(QStringLiteral("Writing to %s failed: %s"), {FPeer.Text(), ErrnoText(errno)}));
    if (!WaitFor(POLLOUT, Remaining(deadline)))
      throw ENetError(Format(QStringLiteral("Writing to %s timed out"), {FPeer.Text()}));
  }
}

// May be called repeatedly, as the destructor and both Connect and Listen do. Resetting FSsl and
// FFd makes a second call do nothing and lets the object be used again, starting as a plain
// connection.
void TNetSocket::Close() {
  if (FSsl) {
    // One close notification, not waiting for the peer's: the socket closes right after.
    if (FFd >= 0) SSL_shutdown(FSsl);
    ERR_clear_error();
    SSL_free(FSsl);
    FSsl = nullptr;
  }
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

void TNetSocket::Finish(int timeoutMs) {
  if (FFd < 0) return;
  // The notification has to precede the shutdown of the sending side, after which nothing more can
  // be sent.
  if (FSsl) SSL_shutdown(FSsl);
  ERR_clear_error();
  ::shutdown(FFd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char discard[4096];
  try {
    while (Read(discard, sizeof discard, Remaining(deadline)) > 0) {
    }
  } catch (const ENetError&) {
    // Closed or silent: either way the end went out.
  }
  Close();
}

namespace {
// "ab:cd" and "AB CD" both become "ABCD". Only separators are dropped, so a prefix such as
// "SHA256:" stays in as letters and digits and prevents a match. A pin made of separators alone
// becomes empty and matches no certificate.
QString NormalizedFingerprint(const QString& text) {
  QString result;
  for (const QChar c : text)
    if (c.isLetterOrNumber()) result += c.toUpper();
  return result;
}
}  // namespace

bool SameFingerprint(const QString& a, const QString& b) { return NormalizedFingerprint(a) == NormalizedFingerprint(b); }

QString CertificateFingerprint(const QByteArray& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(der.constData(), size_t(der.size()), digest, &length, EVP_sha256(), nullptr);
  QStringList pairs;
  // Padding to two digits keeps the pairs aligned: a byte of 10 gives "0A", not "A". The 32 bytes
  // of a SHA-256 digest make 64 digits and 31 colons, 95 characters.
  for (unsigned int i = 0; i < length; ++i) pairs << QStringLiteral("%1").arg(digest[i], 2, 16, QLatin1Char('0')).toUpper();
  return pairs.join(QLatin1Char(':'));
}
