#pragma once
// A program the tests run as a process of its own (started with posix_spawn, never a bare fork in
// a threaded test), with its stdin and stdout on pipes and its stderr into a file.

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <map>

class TChildProcess {
 public:
  // Starts AProgram with AArguments and the environment of this process plus AEnvironment. Raises
  // std::runtime_error when it cannot start. AStderrFile (when given) receives its stderr.
  TChildProcess(const QString& AProgram, const QStringList& AArguments,
                const std::map<QString, QString>& AEnvironment = {}, const QString& AStderrFile = QString());
  // Kills (SIGKILL) and reaps a process still running.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // Writes ALine and a line end to its stdin.
  void WriteLine(const QString& ALine);
  void CloseInput();
  // The next line of its stdout without the line end; a null QString at its end or after ATimeoutMs.
  QString ReadLine(int ATimeoutMs = 30000);
  void Signal(int ASignal);
  // Its exit code (128 + signal when a signal ended it), or -1 when it still runs after ATimeoutMs.
  int Wait(int ATimeoutMs = 30000);

 private:
  pid_t FPid = -1;
  int FInput = -1;
  int FOutput = -1;
  QByteArray FBuffer;
  int FExitCode = -1;
  bool FReaped = false;
};
