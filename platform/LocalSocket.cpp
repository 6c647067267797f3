/*
 * Exchanges length-prefixed messages over Unix-domain stream sockets and sets up both ends of a
 * connection. The connecting and the accepting side each wrap the descriptor in an owning object
 * and read the peer's credentials before handing it out. Sending and receiving try the system call
 * without blocking first, then poll for the time left to a monotonic deadline, so a slow peer
 * can't stretch the limit by trickling bytes. A receive that ends inside a frame leaves the stream
 * out of step, so the connection can't carry further frames.
 */
#include "platform/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

// Takes the error as an argument, so a caller can save errno before cleanup that may change it.
[[noreturn]] void RaiseErrno(int AError, const QString& AWhat) {
  throw std::system_error(AError, std::generic_category(), AWhat.toStdString());
}

// The monotonic clock keeps deadlines right when the wall clock is set.
int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The time left to ADeadline for poll (never negative); -1 waits without end.
int LeftMs(int64_t ADeadline) {
  if (ADeadline < 0) return -1;
  const int64_t left = ADeadline - NowMs();
  return left > 0 ? int(left) : 0;
}

sockaddr_un Address(const QString& APath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = APath.toLocal8Bit();
  // The >= leaves room for the closing zero, which lstat, unlink and chmod need: with a 108-byte
  // sun_path, 107 bytes fit and 108 raise.
  if (size_t(path.size()) >= sizeof address.sun_path) RaiseErrno(ENAMETOOLONG, QStringLiteral("Socket path too long: ") + APath);
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  return address;
}

}  // namespace

TLocalSocket::~TLocalSocket() {
  if (FHandle >= 0) close(FHandle);
}

std::unique_ptr<TLocalSocket> TLocalSocket::Connect(const QString& APath) {
  const sockaddr_un address = Address(APath);
  // The object owns the descriptor from here on, so each raise below closes it.
  auto socket = std::make_unique<TLocalSocket>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket->FHandle < 0) RaiseErrno(errno, QStringLiteral("Can't make a socket"));
  if (connect(socket->FHandle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    RaiseErrno(errno, QStringLiteral("Can't connect to ") + APath);
  socket->ReadPeer();
  return socket;
}

void TLocalSocket::ReadPeer() {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(FHandle, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    RaiseErrno(errno, QStringLiteral("Can't tell the peer of a socket"));
  FPeerUid = credentials.uid;
  FPeerPid = credentials.pid;
}

void TLocalSocket::SendFrame(const QByteArray& ABytes, uint32_t ATimeoutMs) {
  const uint32_t size = uint32_t(ABytes.size());
  // A length of 300 goes out as the bytes 44, 1, 0, 0.
  const unsigned char header[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
  const int64_t deadline = NowMs() + ATimeoutMs;
  const char* parts[2] = {reinterpret_cast<const char*>(header), ABytes.constData()};
  const size_t sizes[2] = {sizeof header, size_t(ABytes.size())};
  for (int part = 0; part < 2; ++part) {
    size_t done = 0;
    while (done < sizes[part]) {
      // MSG_DONTWAIT turns a full buffer into EAGAIN even on a blocking socket, which leaves the
      // waiting to poll and its deadline.
      const ssize_t count = send(FHandle, parts[part] + done, sizes[part] - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count > 0) {
        done += size_t(count);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) RaiseErrno(errno, QStringLiteral("Can't send on a socket"));
      pollfd ready{FHandle, POLLOUT, 0};
      // Only a zero result ends the wait; after an interrupted poll the loop tries send again,
      // with the same deadline.
      if (poll(&ready, 1, LeftMs(deadline)) == 0) RaiseErrno(ETIMEDOUT, QStringLiteral("The peer takes no message"));
    }
  }
}

TLocalSocket::TReceiveResult TLocalSocket::ReceiveFrame(QByteArray& AFrame, uint32_t AMaxBytes, int AFirstByteMs,
                                                        uint32_t ARestMs, int AWakeHandle) {
  AFrame.clear();
  {
    pollfd ready[2] = {{FHandle, POLLIN, 0}, {AWakeHandle, POLLIN, 0}};
    const int64_t deadline = AFirstByteMs < 0 ? -1 : NowMs() + AFirstByteMs;
    for (;;) {
      const int count = poll(ready, AWakeHandle >= 0 ? 2 : 1, LeftMs(deadline));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) RaiseErrno(errno, QStringLiteral("Can't wait on a socket"));
      if (count == 0) return TReceiveResult::TimedOut;
      // A wake goes first: what woke the caller (a pause) may forbid reading the frame now.
      if (AWakeHandle >= 0 && ready[1].revents != 0) return TReceiveResult::Woken;
      break;
    }
  }
  // The frame has begun: the rest must follow within ARestMs.
  const int64_t deadline = NowMs() + ARestMs;
  // Gathers partial reads until ASize bytes are there; a size of 0 is Received at once, so an
  // empty frame is valid.
  auto readExactly = [&](char* ATarget, size_t ASize) -> TReceiveResult {
    size_t done = 0;
    while (done < ASize) {
      const ssize_t count = recv(FHandle, ATarget + done, ASize - done, MSG_DONTWAIT);
      if (count > 0) {
        done += size_t(count);
        continue;
      }
      // The end of the stream (0) is tested first, because recv sets errno only when it fails.
      if (count == 0 || errno == ECONNRESET) return TReceiveResult::Closed;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) RaiseErrno(errno, QStringLiteral("Can't read from a socket"));
      pollfd ready{FHandle, POLLIN, 0};
      if (poll(&ready, 1, LeftMs(deadline)) == 0) return TReceiveResult::Stalled;
    }
    return TReceiveResult::Received;
  };
  unsigned char header[4];
  TReceiveResult result = readExactly(reinterpret_cast<char*>(header), sizeof header);
  if (result != TReceiveResult::Received) return result;
  const uint32_t size = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
  // Checked before the resize, so an announced length can't force an allocation above the caller's
  // limit.
  if (size > AMaxBytes) return TReceiveResult::TooLarge;
  AFrame.resize(qsizetype(size));
  result = readExactly(AFrame.data(), size);
  // The caller gets a whole frame or an empty array, never a part.
  if (result != TReceiveResult::Received) AFrame.clear();
  return result;
}

bool TLocalSocket::HungUp() const {
  pollfd ready{FHandle, POLLIN | POLLRDHUP, 0};
  // A zero timeout only looks and never waits; poll reports POLLHUP and POLLERR unasked.
  return poll(&ready, 1, 0) != 0;
}

// The descriptor stays open until the destructor, so its number can't be reused under a waiting
// thread.
void TLocalSocket::Shutdown() { shutdown(FHandle, SHUT_RDWR); }

int ListenLocalSocket(const QString& APath, mode_t AMode) {
  const sockaddr_un address = Address(APath);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) RaiseErrno(errno, QStringLiteral("Can't make a socket"));
  auto fail = [&](const QString& AWhat) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(listener);
    RaiseErrno(error, AWhat + APath);
  };
  // Only a socket is replaced: the caller holds the folder and the right to serve there.
  struct stat stale {};
  // lstat doesn't follow a symbolic link, so a link or a plain file stays and bind then fails.
  if (lstat(address.sun_path, &stale) == 0 && S_ISSOCK(stale.st_mode)) unlink(address.sun_path);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail(QStringLiteral("Can't bind "));
  // Comes after bind, which creates the file under the umask, and before listen, so nobody can
  // connect until the mode is set.
  if (chmod(address.sun_path, AMode) != 0) fail(QStringLiteral("Can't set the mode of "));
  if (listen(listener, 64) != 0) fail(QStringLiteral("Can't listen at "));
  return listener;
}

std::unique_ptr<TLocalSocket> AcceptLocalSocket(int AListener) {
  const int handle = accept4(AListener, nullptr, nullptr, SOCK_CLOEXEC);
  if (handle < 0) {
    // Nothing is waiting, a signal came, or the client gave up before it was accepted: the
    // listener is still good.
    if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return nullptr;
    RaiseErrno(errno, QStringLiteral("Can't accept a connection"));
  }
  auto socket = std::make_unique<TLocalSocket>(handle);
  socket->ReadPeer();
  return socket;
}
