/*
 * Runs a program as a separate process and exchanges lines of text with it over two pipes. The
 * constructor wires the pipes to the child's stdin and stdout and keeps the opposite ends in
 * FInput and FOutput. ReadLine collects output in FBuffer, which carries surplus bytes from one
 * call to the next. Wait and the destructor share FReaped, so the process is reaped only once.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

TChildProcess::TChildProcess(const QString& AProgram, const QStringList& AArguments,
                             const std::map<QString, QString>& AEnvironment, const QString& AStderrFile) {
  int input[2], output[2];
  // O_CLOEXEC keeps these descriptors from leaking into started programs; the copies that dup2
  // makes on 0 and 1 lack the flag and so survive the exec.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("cannot make pipes");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const QByteArray errorFile = AStderrFile.toLocal8Bit();
  if (!AStderrFile.isEmpty())
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);

  // Holds the strings behind both argv and envp, arguments first, so argumentCount marks the
  // border. It must outlive the spawn call, which gets bare pointers into it.
  std::vector<QByteArray> texts;
  texts.push_back(AProgram.toLocal8Bit());
  for (const QString& argument : AArguments) texts.push_back(argument.toLocal8Bit());
  const size_t argumentCount = texts.size();
  for (char** entry = environ; *entry; ++entry) {
    const QByteArray text(*entry);
    // An inherited entry is dropped when AEnvironment has its name, so the child sees one value
    // for it, not two.
    if (!AEnvironment.count(QString::fromLocal8Bit(text.left(text.indexOf('='))))) texts.push_back(text);
  }
  for (const auto& [name, value] : AEnvironment) texts.push_back((name + u'=' + value).toLocal8Bit());
  std::vector<char*> argv, envp;
  for (size_t i = 0; i < texts.size(); ++i) (i < argumentCount ? argv : envp).push_back(texts[i].data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  const int result = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies. Were output[1] left open here, ReadLine would never see the end
  // of the output.
  close(input[0]);
  close(output[1]);
  FInput = input[1];
  FOutput = output[0];
  if (result != 0) {
    close(FInput);
    close(FOutput);
    throw std::runtime_error("cannot start " + AProgram.toStdString());
  }
}

TChildProcess::~TChildProcess() {
  if (!FReaped) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  if (FInput >= 0) close(FInput);
  close(FOutput);
}

void TChildProcess::WriteLine(const QString& ALine) {
  const QByteArray bytes = ALine.toLocal8Bit() + '\n';
  if (write(FInput, bytes.constData(), size_t(bytes.size())) != bytes.size()) throw std::runtime_error("cannot write");
}

void TChildProcess::CloseInput() {
  if (FInput >= 0) close(FInput);
  FInput = -1;
}

QString TChildProcess::ReadLine(int ATimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    // One read may bring several lines: from "a\nb\n" this call returns "a" and leaves "b\n" for
    // the next.
    const int end = FBuffer.indexOf('\n');
    if (end >= 0) {
      const QString line = QString::fromLocal8Bit(FBuffer.left(end));
      FBuffer.remove(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return QString();
    pollfd wait{FOutput, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (poll(&wait, 1, int(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t count = read(FOutput, buffer, sizeof buffer);
    if (count <= 0) return QString();
    FBuffer.append(buffer, count);
  }
}

void TChildProcess::Signal(int ASignal) { kill(FPid, ASignal); }

int TChildProcess::Wait(int ATimeoutMs) {
  // A reaped process cannot be waited for again, so later calls answer from the stored code.
  if (FReaped) return FExitCode;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  int status = 0;
  while (waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FReaped = true;
  // A child ended by SIGKILL (9) gives 137.
  FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return FExitCode;
}
