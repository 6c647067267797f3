#pragma once
// The FTP servers the tests talk to, each started by the test on 127.0.0.1 and stopped by its
// process id: our pyftpdlib peer (tests/peers/ftp_peer.py) and vsftpd in the foreground. The test
// certificate authority and the server certificates are made once per test program with openssl.

#include <QString>
#include <QStringList>
#include <cstdlib>
#include <functional>
#include <sys/types.h>

#include "tests/support/TestSupport.h"

#include <memory>

#include "common/remote/FTPFileSystemTools.h"

struct TTestCertificates {
  QString CAFile;  // the test authority
  QString ServerCert, ServerKey;  // from the test authority, for 127.0.0.1 only
  QString StrangerCert, StrangerKey;  // self-signed, for 127.0.0.1
  QString ServerFingerprint, StrangerFingerprint;  // SHA-256 of each certificate
  QString EmptyCAFile;  // an authority file that trusts nothing
  static const TTestCertificates& Get();
};

// size bytes of a fixed pseudo-random pattern, so that a misplaced block shows.
QByteArray Pattern(int size);

// Points the system store at the given authorities for the clients made while it lives.
class TTrustedAuthorities {
 public:
  explicit TTrustedAuthorities(const QString& file) { setenv("SSL_CERT_FILE", file.toLocal8Bit().constData(), 1); }
  ~TTrustedAuthorities() { unsetenv("SSL_CERT_FILE"); }
  TTrustedAuthorities(const TTrustedAuthorities&) = delete;
  TTrustedAuthorities& operator=(const TTrustedAuthorities&) = delete;
};

// A program started with an argument vector, its output in a file; stopped by its process id.
class TPeerProcess {
 public:
  TPeerProcess(const QStringList& argv, const QString& outputFile);
  ~TPeerProcess();
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;
  bool Running() const;

 private:
  mutable pid_t FPid = -1;
};

// Whether ready() became true within 20 s (asked every 20 ms).
bool WaitUntil(const std::function<bool()>& ready);

// Runs a program to its end; its exit code (-1 when it could not run).
int RunProgram(const QStringList& argv, const QString& outputFile = QStringLiteral("/dev/null"));

class TPyFtpPeer {
 public:
  struct Options {
    QStringList Faults;
    bool Tls = false;
    bool StrangerCertificate = false;  // serve the self-signed certificate
  };
  explicit TPyFtpPeer(const Options& options);
  int Port() const { return FPort; }
  QString Root() const { return FRoot; }
  QString RootFile(const QString& name) const { return FRoot + QLatin1Char('/') + name; }
  // The lines received so far ("DATA" for each data connection).
  QStringList Log() const;
  static QString User() { return QStringLiteral("user"); }
  static QString Password() { return QStringLiteral("secret"); }

 private:
  TempFolder FTemp;
  QString FRoot;
  int FPort = 0;
  std::unique_ptr<TPeerProcess> FProcess;
};

// vsftpd: anonymous, LIST only, explicit TLS required on control and data with session reuse;
// writes go to "pub". Runs the vsftpd unpacked into the build folder. Needs root (its anonymous
// sessions change user); Available() says whether it can run here.
class TVsftpdPeer {
 public:
  TVsftpdPeer();
  static bool Available();
  int Port() const { return FPort; }
  QString Root() const { return FRoot; }
  QString RootFile(const QString& name) const { return FRoot + QLatin1Char('/') + name; }

 private:
  TempFolder FTemp;
  QString FRoot;
  int FPort = 0;
  std::unique_ptr<TPeerProcess> FProcess;
};

// ProFTPD with the user of TPyFtpPeer, MLSD, and explicit TLS required as its package configures
// it by default: every data connection must resume the control connection's TLS session. Runs the
// ProFTPD unpacked into the build folder; needs root, as vsftpd does (TVsftpdPeer::Available).
class TProftpdPeer {
 public:
  TProftpdPeer();
  int Port() const { return FPort; }
  QString Root() const { return FRoot; }
  QString RootFile(const QString& name) const { return FRoot + QLatin1Char('/') + name; }
  // What its TLS module logged, refusals among it.
  QString TlsLog() const;

 private:
  TempFolder FTemp;
  QString FRoot;
  int FPort = 0;
  std::unique_ptr<TPeerProcess> FProcess;
};

// ---- The FTP file system against these peers ----

// The FTP file system of the process's manager, registered on first use.
TFTPFSFileSystem& RegisteredFTPFileSystem();

struct TFTPHostOptions {
  QString User;  // empty: anonymous
  QString Password;
  bool UseSSL = false;
  bool ActiveFTP = false;
  QString PinnedSha256;
  bool ContextBasedAuthentication = false;
};

// A host of fileSystem for 127.0.0.1:port saved into its store, as the current user's list holds
// it; earlier hosts of that port are deleted first (a port may serve several peers in turn).
std::shared_ptr<TFTPFSHost> AddFTPHost(TFTPFSFileSystem& fileSystem, int port, const TFTPHostOptions& options);

// A fixture with an FTP file system of its own (an empty host INI file) and, after Start, the
// pyftpdlib peer with the given faults and a host for it.
class TFTPFileSystemTest : public ::testing::Test {
 protected:
  TFTPFileSystemTest();
  ~TFTPFileSystemTest() override;

  void Start(const QStringList& faults = {});
  // "ftp://127.0.0.1:<port>" + path.
  QString FullName(const QString& path) const;
  ICommonFSItemPtr Item(const QString& path) { return FS->GetItemByFullName(FullName(path)); }
  template <class I>
  std::shared_ptr<I> Item(const QString& path) {
    return Supports<I>(Item(path));
  }
  // The peer's log lines from index from on.
  QStringList LogFrom(qsizetype from) const { return Peer->Log().mid(from); }

  std::shared_ptr<TFTPFSFileSystem> FS = TFTPFSFileSystem::Create();
  std::unique_ptr<TPyFtpPeer> Peer;
  std::shared_ptr<TFTPFSHost> Host;
};
