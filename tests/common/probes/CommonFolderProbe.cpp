// A client process for the tests of the common-folder client: connects, then runs its commands in
// order, one client call each, and prints one line per command:
//   write REL FILE   the bytes of FILE into REL          "OK"
//   read REL         the bytes of REL                    their hex form ("-" when empty)
//   exists REL       whether REL exists                  "True" or "False"
//   stamp REL        the stamp of REL                    the number
//   delete REL       deletes REL                         "OK"
//   register NAME / unregister NAME                      "OK" / "True" or "False"
//   hold SECONDS     sleeps                              "HELD"
//   crash            ends the process by SIGKILL
// With the single argument "-" the commands come from stdin, one a line (words split by blanks).
// A failed command prints "ERROR <class>: <message>"; the exit code is then 1.
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "common/CommonUserFolderClient.h"
#include "common/Exceptions.h"
#include "common/WideTools.h"

namespace {

QString RunCommand(TCommonUserFolderClient& AClient, const QStringList& AWords) {
  const QString command = AWords.value(0);
  const QString argument = AWords.value(1);
  if (command == QLatin1String("write") && AWords.size() == 3) {
    QFile file(AWords[2]);
    if (!file.open(QIODevice::ReadOnly)) throw Exception(QStringLiteral("Can't read ") + AWords[2]);
    TMemoryStream source;
    const QByteArray bytes = file.readAll();
    source.WriteBuffer(bytes.constData(), bytes.size());
    AClient.SaveStreamToFile(source, argument, false);
    return QStringLiteral("OK");
  }
  if (command == QLatin1String("read") && AWords.size() == 2) {
    TMemoryStream target;
    AClient.LoadStreamFromFile(target, argument);
    return target.Data().isEmpty() ? QStringLiteral("-") : HexEncode(target.Data());
  }
  if (command == QLatin1String("exists") && AWords.size() == 2)
    return AClient.FileExists(argument) ? QStringLiteral("True") : QStringLiteral("False");
  if (command == QLatin1String("stamp") && AWords.size() == 2) return QString::number(AClient.GetFileStamp(argument));
  if (command == QLatin1String("delete") && AWords.size() == 2) {
    AClient.DeleteFile(argument);
    return QStringLiteral("OK");
  }
  if (command == QLatin1String("register") && AWords.size() == 2) {
    AClient.RegisterProgram(argument);
    return QStringLiteral("OK");
  }
  if (command == QLatin1String("unregister") && AWords.size() == 2)
    return AClient.UnRegisterProgram(argument) ? QStringLiteral("True") : QStringLiteral("False");
  if (command == QLatin1String("hold") && AWords.size() == 2) {
    std::this_thread::sleep_for(std::chrono::seconds(argument.toInt()));
    return QStringLiteral("HELD");
  }
  if (command == QLatin1String("crash") && AWords.size() == 1) kill(getpid(), SIGKILL);
  throw Exception(QStringLiteral("Unknown command: ") + AWords.join(u' '));
}

bool RunAndPrint(TCommonUserFolderClient& AClient, const QStringList& AWords) {
  bool ok = true;
  QString line;
  try {
    line = RunCommand(AClient, AWords);
  } catch (const Exception& e) {
    line = QStringLiteral("ERROR ") + e.ClassName() + QStringLiteral(": ") + e.Message();
    ok = false;
  }
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    TCommonUserFolderClient client;
    bool ok = true;
    if (argc == 2 && std::string(argv[1]) == "-") {
      std::string line;
      while (std::getline(std::cin, line))
        ok = RunAndPrint(client, QString::fromLocal8Bit(line.c_str()).split(u' ', Qt::SkipEmptyParts)) && ok;
      return ok ? 0 : 1;
    }
    // Commands on the command line: each starts at a command word.
    static const QStringList kCommands = {QStringLiteral("write"),    QStringLiteral("read"),  QStringLiteral("exists"),
                                          QStringLiteral("stamp"),    QStringLiteral("delete"), QStringLiteral("register"),
                                          QStringLiteral("unregister"), QStringLiteral("hold"), QStringLiteral("crash")};
    QStringList words;
    for (int i = 1; i <= argc; ++i) {
      const QString word = i < argc ? QString::fromLocal8Bit(argv[i]) : QString();
      if ((i == argc || kCommands.contains(word)) && !words.isEmpty()) {
        ok = RunAndPrint(client, words) && ok;
        words.clear();
      }
      if (i < argc) words << word;
    }
    return ok ? 0 : 1;
  } catch (const Exception& e) {
    std::printf("ERROR %s: %s\n", e.ClassName().toUtf8().constData(), e.what());
    return 1;
  }
}
