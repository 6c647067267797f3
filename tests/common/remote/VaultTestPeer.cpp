/*
 * Starts a Python storage server as a child process for tests and registers client hosts that
 * point at it. The two sides share files in one temporary folder: the constructor waits for the
 * ready file and reads the port from it, SetFaults writes the faults file, and Log reads the
 * request log back. A peer must be constructed before AddVaultiqHost is called, because the host
 * takes its port from the peer.
 */
#include "tests/common/remote/VaultTestPeer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <atomic>
#include <cstdlib>
#include <unistd.h>

// FData is built from FTemp, which works because FTemp is declared before it. FProcess is declared
// last and so is destroyed before the folder its files live in.
TVaultPeer::TVaultPeer(const Options& options) : FTls(options.Tls), FData(FTemp.FilePath(QStringLiteral("data"))) {
  // The peer is on the loopback: no proxy of the environment may stand in between.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  QDir().mkpath(FData + QStringLiteral("/static"));
  const QString ready = FTemp.FilePath(QStringLiteral("ready"));
  QStringList argv = {QStringLiteral("/usr/bin/python3"), QStringLiteral(ORV_VAULT_PEER), QStringLiteral("--data"), FData,
                      QStringLiteral("--ready"), ready, QStringLiteral("--log"), FTemp.FilePath(QStringLiteral("log")),
                      QStringLiteral("--faults"), FTemp.FilePath(QStringLiteral("faults")),
                      QStringLiteral("--version"), options.Version};
  // StrangerCertificate counts only together with Tls; certificate and key are chosen by the same
  // flag so that they stay a pair.
  if (options.Tls) {
    const TTestCertificates& certificates = TTestCertificates::Get();
    argv << QStringLiteral("--tls")
         << (options.StrangerCertificate ? certificates.StrangerCert : certificates.ServerCert)
         << (options.StrangerCertificate ? certificates.StrangerKey : certificates.ServerKey);
  }
  if (!options.User.isEmpty())
    argv << QStringLiteral("--user") << options.User << QStringLiteral("--password") << options.Password;
  // A root of its own, so that nothing cached for an earlier peer on the same port is taken.
  static std::atomic<int> peers{0};
  // In process 4711 the first peer without a RootFolder gets "/vaultora-4711-1" and the next
  // "/vaultora-4711-2"; a given RootFolder leaves the counter alone.
  const QString root = options.RootFolder.isEmpty()
                           ? QStringLiteral("/vaultora-%1-%2").arg(getpid()).arg(++peers)
                           : options.RootFolder;
  argv << QStringLiteral("--root-folder") << root;
  if (!options.ServerKey.isEmpty()) argv << QStringLiteral("--server-key") << options.ServerKey;
  if (!options.SoapLogin.isEmpty()) argv << QStringLiteral("--soap-login") << options.SoapLogin;
  FProcess = std::make_unique<TPeerProcess>(argv, FTemp.FilePath(QStringLiteral("output")));
  // The wait also ends when the process exits, so an early crash is reported at once. The second
  // look at the file tells a start from an exit or a timeout. On failure the constructor still
  // completes, with FPort left at 0.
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
  // The piece after a final newline is empty and is skipped; a line that does not parse still adds
  // an empty object.
  for (const QByteArray& line : ReadFileBytes(file).split('\n'))
    if (!line.isEmpty()) result << QJsonDocument::fromJson(line).object();
  return result;
}

void TVaultPeer::ClearLog() { QFile::remove(FTemp.FilePath(QStringLiteral("log"))); }

std::shared_ptr<TVaultiqHost> AddVaultiqHost(const TVaultPeer& peer, const TVaultiqHostOptions& options) {
  const std::shared_ptr<TVaultiqFileSystem> fileSystem = RegisterVaultiqFileSystem();
  // Set on the class, so it holds for other hosts too and outlasts this call.
  TVaultiqHost::SetRetryPause(1);  // repeats come at once
  const auto host = std::static_pointer_cast<TVaultiqHost>(fileSystem->CreateHost());
  host->AssignNewSection();
  host->SetHost(QStringLiteral("127.0.0.1"));
  host->SetPort(peer.Port());
  host->SetUseSSL(options.Tls);
  host->SetUsername(options.User);
  host->SetPassword(options.Password);
  host->Save();
  const ICommonOptionsPtr store = fileSystem->GetOptions();
  const auto sections = store->GetAsStrings(QStringLiteral("EndPoints"));
  // The host just saved is taken to be the last entry: with three entries, index 2 is read, and a
  // value of "X" gives the prefix "EndPoint/X/".
  const QString section =
      QStringLiteral("EndPoint/") + sections->GetValueFromIndex(sections->Count() - 1) + QLatin1Char('/');
  if (!options.KnownServerKey.isEmpty()) store->SetValue(section + QStringLiteral("KnownServerKey"), options.KnownServerKey);
  if (!options.PinnedCertificate.isEmpty())
    store->SetValue(section + QStringLiteral("PinnedCertificate"), options.PinnedCertificate);
  // The keys above go straight to the store, so this comes after them, and the host is then
  // fetched from the file system's list instead of returning the local one.
  fileSystem->RecycleHosts();
  return std::static_pointer_cast<TVaultiqHost>(fileSystem->Hosts()->back());
}
