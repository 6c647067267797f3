// The instruction channel against a plain Unix-domain socket between the same two processes: round
// trips of small requests per second, and the time to carry a 10 MiB file, both as the common-folder
// client sends it (a "WriteFile" request, the bytes as hex text) and as raw text. The peer is this
// program started again as the server end; prints both results and their ratios.
//
//   ChannelThroughput [ROUND_TRIPS]

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "common/CommonUserFolderClient.h"
#include "common/Exceptions.h"
#include "common/WideTools.h"

namespace {

// The program takes one of three roles by its arguments: channel server, socket server or
// measuring client. The client starts a peer from its own executable, waits until it can be
// reached, times the small requests and then the two large messages, and lets the peer end before
// the other transport begins, so the two never run against each other. Both ends follow the same
// answering rule, so each exchange is checked as well as timed. The times go into one TResult per
// transport and are compared as rates.
constexpr int kFileBytes = 10 * 1024 * 1024;
constexpr int kMemSize = 65536;  // the blocks of a channel between two processes of one user
const QString kChannelName = QStringLiteral("ChannelThroughputBench");

double Seconds(const std::function<void()>& AWork) {
  const auto start = std::chrono::steady_clock::now();
  AWork();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QByteArray RandomBytes(int ACount) {
  // The fixed seed gives the same bytes on every run, so results of different runs can be
  // compared.
  std::mt19937 random(7);
  QByteArray bytes(ACount, '\0');
  for (char& byte : bytes) byte = char(random());
  return bytes;
}

// ---- The peer ----

// Answers every message: a short one by itself, a long one by its length.
QString Answer(const QString& AMessage) { return AMessage.size() < 256 ? AMessage : QString::number(AMessage.size()); }

int ServeChannel() {
  TInterprocessInstructionChannel channel(kChannelName);
  channel.OpenAsServer(kMemSize, kMemSize);
  auto wake = channel.CreateLocalEvent(false, false);
  channel.MarkServerAsActive();
  for (;;) {
    // A result of 1 goes on to read; any other outcome starts the wait again, so an idle server
    // stays up until it is told to quit.
    if (WaitForAny({wake.get(), &channel.ValueFromRemoteIsSet()}, 10000) != 1) continue;
    const QString message = channel.GetInstructionsFromRemoteSync();
    if (message == QLatin1String("quit")) break;
    channel.SetInstructionsToRemoteAsync(Answer(message));
    channel.MarkMessageFromRemoteAsRead();
  }
  // "quit" left the loop before the mark inside it, so it is marked here. It gets no answer, and
  // the client reads none.
  channel.MarkMessageFromRemoteAsRead();
  return 0;
}

bool ReadExactly(int AHandle, char* ABuffer, size_t ACount) {
  while (ACount > 0) {
    // A stream socket may deliver fewer bytes than asked for, so the loop moves the buffer on by
    // what came. End of stream counts as failure even after part of the data.
    const ssize_t count = read(AHandle, ABuffer, ACount);
    if (count <= 0) return false;
    ABuffer += count;
    ACount -= size_t(count);
  }
  return true;
}

bool WriteExactly(int AHandle, const char* ABuffer, size_t ACount) {
  while (ACount > 0) {
    // One write may take just part of a 10 MiB message; the rest goes out in further rounds.
    const ssize_t count = write(AHandle, ABuffer, ACount);
    if (count <= 0) return false;
    ABuffer += count;
    ACount -= size_t(count);
  }
  return true;
}

// Frames on the socket: a 4-byte length, then the bytes.
bool SendFrame(int AHandle, const QByteArray& ABytes) {
  // The length travels in the machine's own byte order, which suits two processes on one machine.
  const uint32_t length = uint32_t(ABytes.size());
  return WriteExactly(AHandle, reinterpret_cast<const char*>(&length), 4) &&
         WriteExactly(AHandle, ABytes.constData(), ABytes.size());
}

bool ReceiveFrame(int AHandle, QByteArray& ABytes) {
  uint32_t length = 0;
  // When the other end has closed, no length arrives and the result is false; this is how the
  // server's loop ends.
  if (!ReadExactly(AHandle, reinterpret_cast<char*>(&length), 4)) return false;
  ABytes.resize(int(length));
  return ReadExactly(AHandle, ABytes.data(), length);
}

sockaddr_un SocketAddress(const std::string& APath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and its last byte is never written, so the path stays terminated.
  // A longer path is cut short, in the same way at both ends.
  std::strncpy(address.sun_path, APath.c_str(), sizeof address.sun_path - 1);
  return address;
}

int ServeSocket(const std::string& APath) {
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = SocketAddress(APath);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0)
    return 1;
  // Printed after listen, when a connection can already queue even if accept has not been reached.
  // Without the flush the line would stay in the buffer of a piped stdout, and both processes
  // would wait for each other.
  std::printf("READY\n");
  std::fflush(stdout);
  const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  QByteArray message;
  while (ReceiveFrame(connection, message)) {
    // Counts bytes where Answer counts characters; the two agree as long as the messages are
    // ASCII.
    const QByteArray answer = message.size() < 256 ? message : QByteArray::number(message.size());
    if (!SendFrame(connection, answer)) break;
  }
  close(connection);
  close(listener);
  return 0;
}

// ---- The client ----

pid_t StartPeer(const char* AProgram, std::initializer_list<const char*> AArguments, int* AOutput) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  std::vector<char*> argv{const_cast<char*>(AProgram)};
  for (const char* argument : AArguments) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Starts the running executable itself, whatever argv[0] or the working directory says.
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) std::exit(2);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy of the write end closed, a peer that dies early gives the reader an end of file
  // instead of an endless wait.
  close(pipeEnds[1]);
  *AOutput = pipeEnds[0];
  // The caller has to wait for this process and close the handle in AOutput.
  return pid;
}

void WaitForReady(int AOutput) {
  char text[16] = {};
  if (read(AOutput, text, sizeof text - 1) <= 0 || std::strncmp(text, "READY", 5) != 0) std::exit(2);
}

// The first field is a rate, the other two are durations, which main turns into MiB/s before
// reporting.
struct TResult {
  double RoundTripsPerSecond;
  double HexFileSeconds;
  double TextFileSeconds;
};

// Both values must be rates, so that a ratio above 1 means the channel is faster: 3000 against
// 1500 prints 2.00.
void Report(const char* AWhat, double AOurs, double APeer, const char* AUnit) {
  std::printf("%-44s %12.1f %12.1f %8.2f  (%s; channel/socket)\n", AWhat, AOurs, APeer, AOurs / APeer, AUnit);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::strcmp(argv[1], "--serve-channel") == 0) return ServeChannel();
    if (argc == 3 && std::strcmp(argv[1], "--serve-socket") == 0) return ServeSocket(argv[2]);
    const int roundTrips = argc > 1 ? std::atoi(argv[1]) : 2000;

    const QByteArray file = RandomBytes(kFileBytes);
    const QString writeRequest = BuildChannelRequest(QStringLiteral("WriteFile"), {{"Param", QStringLiteral("Bench.bin")},
                                                                                   {"File", HexEncode(file)},
                                                                                   {"IncFileStamp", QStringLiteral("False")}});
    // Base64 makes 13,981,016 characters of the 10,485,760 bytes; the cut leaves as many
    // characters as the file has bytes.
    const QString textFile = QString::fromLatin1(file.toBase64().left(kFileBytes));
    const QString request = BuildChannelRequest(QStringLiteral("IsFileExists"), {{"Param", QStringLiteral("OrvaneCorva\\UpdateInfo.xml")}});

    // The channel.
    TResult channel{};
    {
      int output = -1;
      const pid_t peer = StartPeer(argv[0], {"--serve-channel"}, &output);
      TInterprocessInstructionChannel client(kChannelName);
      if (!client.WaitForServer()) return 2;
      client.OpenAsClient(kMemSize, kMemSize);
      auto exchange = [&](const QString& AMessage) {
        client.SendRequest(AMessage, true);
        // A large message is answered by its length alone, so its time is mostly that of one
        // direction.
        if (client.ReadReply() != Answer(AMessage)) std::exit(3);
      };
      channel.RoundTripsPerSecond = roundTrips / Seconds([&] {
        for (int i = 0; i < roundTrips; ++i) exchange(request);
      });
      channel.HexFileSeconds = Seconds([&] { exchange(writeRequest); });
      channel.TextFileSeconds = Seconds([&] { exchange(textFile); });
      // The channel server leaves its loop on this message alone; without it waitpid would not
      // return.
      client.SendRequest(QStringLiteral("quit"), true);
      waitpid(peer, nullptr, 0);
      close(output);
    }

    // The socket, with the same messages as UTF-8 bytes.
    TResult socketResult{};
    {
      // The process id keeps the sockets of simultaneous runs apart.
      const std::string path = "/tmp/orv-bench-" + std::to_string(getpid()) + ".sock";
      int output = -1;
      const pid_t peer = StartPeer(argv[0], {"--serve-socket", path.c_str()}, &output);
      WaitForReady(output);
      const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un address = SocketAddress(path);
      if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 2;
      auto exchange = [&](const QString& AMessage) {
        // The conversion to UTF-8 is part of the timed work.
        const QByteArray bytes = AMessage.toUtf8();
        QByteArray answer;
        if (!SendFrame(connection, bytes) || !ReceiveFrame(connection, answer) ||
            QString::fromUtf8(answer) != Answer(AMessage))
          std::exit(3);
      };
      socketResult.RoundTripsPerSecond = roundTrips / Seconds([&] {
        for (int i = 0; i < roundTrips; ++i) exchange(request);
      });
      socketResult.HexFileSeconds = Seconds([&] { exchange(writeRequest); });
      socketResult.TextFileSeconds = Seconds([&] { exchange(textFile); });
      // Closing comes before waitpid because the end of the stream is what makes the socket server
      // finish.
      close(connection);
      waitpid(peer, nullptr, 0);
      close(output);
      // Closing a Unix-domain socket leaves its file behind.
      unlink(path.c_str());
    }

    // Both rates count file bytes, not the characters sent for them: 10 MiB in 0.5 s is 20 MiB/s,
    // also for the hex request.
    const double mib = double(kFileBytes) / (1024 * 1024);
    std::printf("%-44s %12s %12s %8s\n", "", "channel", "socket", "ratio");
    Report("round trips of a small request", channel.RoundTripsPerSecond, socketResult.RoundTripsPerSecond, "per second");
    Report("10 MiB file as a WriteFile request (hex)", mib / channel.HexFileSeconds, mib / socketResult.HexFileSeconds,
           "file MiB/s");
    Report("10 MiB of text", mib / channel.TextFileSeconds, mib / socketResult.TextFileSeconds, "MiB/s");
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName().toUtf8().constData(), e.what());
    return 1;
  }
}
