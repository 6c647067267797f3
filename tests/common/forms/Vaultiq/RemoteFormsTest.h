#pragma once
// The fixture of the remote folders' window tests: the FTP, online-storage, RAM and local file
// systems registered with the process's manager, the setup forms registered, and both host lists
// empty at the start of every test.

#include <QApplication>
#include <QFile>
#include <functional>

#include "common/forms/Vaultiq/CommonFileSystemForms.h"
#include "common/remote/FTPFileSystemTools.h"
#include "common/remote/VaultiqFileSystemTools.h"
#include "tests/common/remote/FtpTestPeers.h"
#include "tests/support/GuiTest.h"

// Answers GetCredentials with a fixed login and counts the requests.
class TFixedCredentials : public TCountedInterfacedObject, public IAuthenticationContextManager {
 public:
  TFixedCredentials(QString login, QString password) : FLogin(std::move(login)), FPassword(std::move(password)) {}
  void GetCredentials(QString& login, QString& password) override {
    ++Requests;
    login = FLogin;
    password = FPassword;
  }
  int Requests = 0;

 private:
  QString FLogin, FPassword;
};

class RemoteFormsTest : public GuiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host options with a login (and the given TLS and mode).
  static TFTPHostOptions Login(const QString& user, const QString& password, bool useSSL = false, bool active = false) {
    TFTPHostOptions options;
    options.User = user;
    options.Password = password;
    options.UseSSL = useSSL;
    options.ActiveFTP = active;
    return options;
  }
  static TFTPHostOptions PeerLogin() { return Login(TPyFtpPeer::User(), TPyFtpPeer::Password()); }

  // The current user's hosts of a file system, in list order.
  static std::vector<std::shared_ptr<TCustomRemoteHost>> HostsOf(TCustomRemoteFileSystem& fileSystem);
  // The text of a file system's host INI file.
  static QString IniText(TCustomRemoteFileSystem& fileSystem);
  TFTPFSFileSystem& FTP = RegisteredFTPFileSystem();
  std::shared_ptr<TVaultiqFileSystem> Vault = RegisterVaultiqFileSystem();
};
