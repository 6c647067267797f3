#include "tests/common/remote/VaultTestPeer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <cstdlib>

TVaultPeer::TVaultPeer(const Options& options) : FTls(options.Tls), FData(FTemp.FilePath(QStringLiteral("data"))) {
  // The peer is on the loopback: no proxy of the environment may stand in between.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  QDir().mkpath(FData + QStringLiteral("/static"));
  const QString ready = FTemp.FilePath(QStringLiteral("ready"));
  QStringList argv = {QStringLiteral("/usr/bin/python3"), QStringLiteral(ORV_VAULT_PEER), QStringLiteral("--data"), FData,
                      QStringLiteral("--ready"), ready, QStringLiteral("--log"), FTemp.FilePath(QStringLiteral("log")),
                      QStringLiteral("--faults"), FTemp.FilePath(QStringLiteral("faults")),
                      QStringLiteral("--version"), options.Version};
  if (options.Tls) {
    const TTestCertificates& certificates = TTestCertificates::Get();
    argv << QStringLiteral("--tls")
         << (options.StrangerCertificate ? certificates.StrangerCert : certificates.ServerCert)
         << (options.StrangerCertificate ? certificates.StrangerKey : certificates.ServerKey);
  }
  if (!options.User.isEmpty())
    argv << QStringLiteral("--user") << options.User << QStringLiteral("--password") << options.Password;
  if (!options.RootFolder.isEmpty()) argv << QStringLiteral("--root-folder") << options.RootFolder;
  if (!options.ServerKey.isEmpty()) argv << QStringLiteral("--server-key") << options.ServerKey;
  FProcess = std::make_unique<TPeerProcess>(argv, FTemp.FilePath(QStringLiteral("output")));
  if (!WaitUntil([&] { return QFile::exists(ready) || !FProcess->Running(); }) || !QFile::exists(ready))
    ADD_FAILURE() << "the storage peer did not start: "
                  << ReadFileBytes(FTemp.FilePath(QStringLiteral("output"))).toStdString();
  else
    FPort = ReadFileBytes(ready).toInt();
}

QString TVaultPeer::BaseUrl() const {
  return (FTls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) + QString::number(FPort);
}

void TVaultPeer::PutStatic(const QString& name, const QByteArray& bytes) {
  WriteFileBytes(FData + QStringLiteral("/static/") + name, bytes);
}

void TVaultPeer::SetFaults(const QStringList& faults) {
  WriteFileBytes(FTemp.FilePath(QStringLiteral("faults")), faults.join(QLatin1Char('\n')).toUtf8());
}

QList<QJsonObject> TVaultPeer::Log() const {
  QList<QJsonObject> result;
  const QString file = FTemp.FilePath(QStringLiteral("log"));
  if (!QFile::exists(file)) return result;
  for (const QByteArray& line : ReadFileBytes(file).split('\n'))
    if (!line.isEmpty()) result << QJsonDocument::fromJson(line).object();
  return result;
}

void TVaultPeer::ClearLog() { QFile::remove(FTemp.FilePath(QStringLiteral("log"))); }
