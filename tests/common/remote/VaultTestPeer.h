#pragma once
// The online-storage server the tests talk to (tests/peers/vault_peer.py), started by the test on
// 127.0.0.1 over HTTP or HTTPS (the test authority's certificate) and stopped by its process id.
// Its data folder holds the storage's tree; its "static" folder the plain files.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "common/remote/VaultiqFileSystemTools.h"
#include "tests/common/remote/FtpTestPeers.h"

class TVaultPeer {
 public:
  struct Options {
    bool Tls = false;
    bool StrangerCertificate = false;  // serve the self-signed certificate
    QString User, Password;  // Basic authentication required when set
    QString Version = QStringLiteral("1.0.0");
    // The root of the storage's tree, announced unless it is "/vaultora"; a root of its own when
    // empty.
    QString RootFolder;
    QString ServerKey;
    // The web service's one login: user, password, portal password.
    QStringList SoapLogin;
  };
  explicit TVaultPeer(const Options& options);
  TVaultPeer() : TVaultPeer(Options{}) {}

  int Port() const { return FPort; }
  // "http://127.0.0.1:port" or "https://…".
  QString BaseUrl() const;
  // The storage's tree.
  QString Data() const { return FData; }
  QString DataFile(const QString& relative) const { return FData + QLatin1Char('/') + relative; }
  // A plain file served at BaseUrl() + "/static/" + name.
  void PutStatic(const QString& name, const QByteArray& bytes);
  QString StaticUrl(const QString& name) const { return BaseUrl() + QStringLiteral("/static/") + name; }
  // The faults of the following requests ("name" or "name=value").
  void SetFaults(const QStringList& faults);
  // The requests so far, oldest first: method, path, query, status, headers (lower-case names),
  // fields of commands.
  QList<QJsonObject> Log() const;
  void ClearLog();

 private:
  bool FTls;
  TempFolder FTemp;
  QString FData;
  int FPort = 0;
  std::unique_ptr<TPeerProcess> FProcess;
};

struct TVaultiqHostOptions {
  bool Tls = false;
  QString User, Password;
  QString KnownServerKey, PinnedCertificate;  // keys that only an edit of the settings file sets
};

// A saved end point of the registered online-storage file system on the peer's port. Failed
// requests are repeated without a pause.
std::shared_ptr<TVaultiqHost> AddVaultiqHost(const TVaultPeer& peer, const TVaultiqHostOptions& options = {});
