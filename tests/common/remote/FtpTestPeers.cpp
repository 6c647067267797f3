/*
 * Runs FTP servers as child processes on the loopback address and saves hosts that point at them,
 * so that tests use real connections. A peer lays out its temporary folder, starts its server and
 * waits for a sign of readiness in its constructor; destroying it kills the process. The
 * certificates are made once per process with openssl and shared by the peers that use TLS. A
 * server that doesn't start is recorded as a test failure, with its output, and throws nothing.
 * The fixture near the end joins a peer, a saved host and the registered file system.
 */
#include "tests/common/remote/FtpTestPeers.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/remote/NetSocket.h"

// POSIX has the program declare this itself. Spawn passes it on, so a child gets the test
// program's environment.
extern char** environ;

namespace {

constexpr int kStartWaitSteps = 1000;  // of 20 ms: a slow machine gets 20 s

// Starts argv[0] with its output in outputFile. The child dies with the test program, so a test
// that crashes leaves no server behind.
pid_t Spawn(const QStringList& argv, const QString& outputFile) {
  // Everything that allocates memory happens before fork(), since another thread may hold the
  // allocator's lock at that moment and the child would then wait for it for ever.
  std::vector<QByteArray> args;
  for (const QString& a : argv) args.push_back(a.toLocal8Bit());
  std::vector<char*> raw;
  // These pointers lead into args, which must not change until execve has run.
  for (QByteArray& a : args) raw.push_back(a.data());
  // The null pointer marks the end of the arguments for execve.
  raw.push_back(nullptr);
  const QByteArray output = outputFile.toLocal8Bit();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  // The parent leaves here with the child's id, or with -1 when fork() failed, which callers have
  // to check.
  if (pid != 0) return pid;
  // The child: only calls that are safe after fork().
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before prctl() took effect, and then no signal would ever come. A
  // changed parent id reveals that.
  if (getppid() != parent) _exit(127);
  // Appending keeps what an earlier process wrote, such as a failed attempt in StartOnFreePort
  // that used the same file.
  const int out = open(output.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // A program that reads its standard input gets end of file at once instead of waiting at the
  // terminal.
  const int in = open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  // Doesn't search PATH, so argv[0] has to be a path to the program.
  execve(raw[0], raw.data(), environ);
  // Reached only if execve failed. _exit skips the exit handlers and the buffered output copied
  // from the parent, which exit() would run and write a second time. 127 is also what a shell
  // returns for a command it can't find.
  _exit(127);
}

QString Openssl() { return QStringLiteral("/usr/bin/openssl"); }

// Leaves name.key and name.pem in dir. With fromAuthority set, ca.pem and ca.key must already be
// there to sign the certificate; otherwise it is signed with its own key.
void MakeCertificate(const QString& dir, const QString& name, bool fromAuthority) {
  const QString key = dir + QLatin1Char('/') + name + QStringLiteral(".key");
  const QString cert = dir + QLatin1Char('/') + name + QStringLiteral(".pem");
  const QString ext = dir + QLatin1Char('/') + name + QStringLiteral(".ext");
  // Clients compare a numeric address with the IP entries here, not with the common name. The file
  // is for the signed certificate, as x509 -req doesn't take extensions from a request unless told
  // to; the other branch uses -addext.
  WriteFileBytes(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  // Shared by both branches. With -nodes the key is stored unencrypted, so neither openssl nor a
  // server stops to ask for a passphrase.
  const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                             QStringLiteral("-keyout"), key};
  if (fromAuthority) {
    const QString csr = dir + QLatin1Char('/') + name + QStringLiteral(".csr");
    RunProgram(QStringList{Openssl(), QStringLiteral("req")} + ecKey +
               QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-out"), csr});
    // The request supplies the name and public key, and the authority's key signs them.
    // -CAcreateserial makes the file of serial numbers if there is none.
    RunProgram({Openssl(), QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                QStringLiteral("-CA"), dir + QStringLiteral("/ca.pem"), QStringLiteral("-CAkey"),
                dir + QStringLiteral("/ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-extfile"), ext, QStringLiteral("-out"), cert});
  } else {
    // Here req makes the key and the certificate in one step. Nothing links the result to ca.pem,
    // so trusting that authority doesn't make it valid.
    RunProgram(QStringList{Openssl(), QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
               QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"),
                           QStringLiteral("2"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                           QStringLiteral("-out"), cert});
  }
}

QString Fingerprint(const QString& dir, const QString& name) {
  const QString der = dir + QLatin1Char('/') + name + QStringLiteral(".der");
  // A certificate's fingerprint is taken over its binary DER form, which is also what a server
  // sends in the handshake, so the PEM text is converted first.
  RunProgram({Openssl(), QStringLiteral("x509"), QStringLiteral("-in"), dir + QLatin1Char('/') + name + QStringLiteral(".pem"),
              QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), der});
  return CertificateFingerprint(ReadFileBytes(der));
}

TTestCertificates MakeCertificates() {
  // Static because the result holds only paths, and the files behind them have to last as long as
  // the process uses them.
  static TempFolder folder;
  const QString dir = folder.Path();
  RunProgram({Openssl(), QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
              QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
              QStringLiteral("-keyout"), dir + QStringLiteral("/ca.key"), QStringLiteral("-subj"),
              QStringLiteral("/CN=Orvane Test CA"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-out"),
              dir + QStringLiteral("/ca.pem")});
  // The authority made above has to exist by now, as its key signs this certificate.
  MakeCertificate(dir, QStringLiteral("server"), true);
  MakeCertificate(dir, QStringLiteral("stranger"), false);
  TTestCertificates result;
  result.CAFile = dir + QStringLiteral("/ca.pem");
  result.ServerCert = dir + QStringLiteral("/server.pem");
  result.ServerKey = dir + QStringLiteral("/server.key");
  result.StrangerCert = dir + QStringLiteral("/stranger.pem");
  result.StrangerKey = dir + QStringLiteral("/stranger.key");
  result.ServerFingerprint = Fingerprint(dir, QStringLiteral("server"));
  result.StrangerFingerprint = Fingerprint(dir, QStringLiteral("stranger"));
  result.EmptyCAFile = dir + QStringLiteral("/empty.pem");
  WriteFileBytes(result.EmptyCAFile, QByteArray());
  // The peers read the keys after vsftpd has changed user.
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                 QFileDevice::ReadOther | QFileDevice::ExeOther);
  return result;
}

// Tells whether anything listens on the port. The short connection it makes also causes the log
// entry that StartOnFreePort looks for.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The port is free only at the moment it is found. The socket is closed again so that the server
// can bind the port, and nothing reserves it until then.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from the empty braces, which makes bind() choose a free one; getsockname()
  // then fills in which.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Goes in as the size of the buffer, which getsockname() requires.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Sets mode 755 plus extra; with write for group and others that makes 777. setPermissions
// replaces the whole set, so the owner's rights have to be listed too.
void OpenUp(const QString& path, QFileDevice::Permissions extra = {}) {
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                  QFileDevice::ExeGroup | extra);
}

// Returns one option per line, with no spaces round the equals sign, as vsftpd accepts none. With
// background=NO the server stays the process that was spawned, so watching and killing that
// process id works. Its own log format, not the standard transfer log, has the CONNECT entries
// that show it is ready.
QString VsftpdConfig(int port, const QString& root, const QString& emptyFolder, const QString& log) {
  const TTestCertificates& certificates = TTestCertificates::Get();
  const QStringList lines = {
      QStringLiteral("listen=YES"), QStringLiteral("listen_ipv6=NO"), QStringLiteral("listen_address=127.0.0.1"),
      QStringLiteral("listen_port=%1").arg(port), QStringLiteral("background=NO"),
      QStringLiteral("anonymous_enable=YES"), QStringLiteral("local_enable=NO"), QStringLiteral("no_anon_password=YES"),
      // The package's own "ftp" account may not exist, as vsftpd is not installed on the machine.
      // Anonymous sessions run as "daemon", an account of every Debian system whose home exists
      // (vsftpd enters it before anon_root; nobody's does not exist).
      QStringLiteral("ftp_username=daemon"), QStringLiteral("nopriv_user=nobody"),
      QStringLiteral("anon_root=") + root, QStringLiteral("write_enable=YES"), QStringLiteral("anon_upload_enable=YES"),
      QStringLiteral("anon_mkdir_write_enable=YES"), QStringLiteral("anon_other_write_enable=YES"),
      QStringLiteral("anon_umask=022"), QStringLiteral("pasv_enable=YES"), QStringLiteral("port_enable=YES"),
      QStringLiteral("connect_from_port_20=NO"), QStringLiteral("seccomp_sandbox=NO"),
      QStringLiteral("secure_chroot_dir=") + emptyFolder, QStringLiteral("mdtm_write=YES"),
      QStringLiteral("force_dot_files=YES"), QStringLiteral("ssl_enable=YES"), QStringLiteral("allow_anon_ssl=YES"),
      QStringLiteral("force_anon_logins_ssl=YES"), QStringLiteral("force_anon_data_ssl=YES"),
      QStringLiteral("require_ssl_reuse=YES"), QStringLiteral("ssl_ciphers=HIGH"),
      QStringLiteral("rsa_cert_file=") + certificates.ServerCert,
      QStringLiteral("rsa_private_key_file=") + certificates.ServerKey, QStringLiteral("xferlog_enable=YES"),
      QStringLiteral("xferlog_std_format=NO"), QStringLiteral("log_ftp_protocol=YES"),
      QStringLiteral("vsftpd_log_file=") + log};
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace

bool WaitUntil(const std::function<bool()>& ready) {
  // Checks before it sleeps, so a condition already met costs no time. The limit counts the sleeps
  // only, and slow checks come on top of the 20 seconds.
  for (int i = 0; i < kStartWaitSteps; ++i) {
    if (ready()) return true;
    QThread::msleep(20);
  }
  return false;
}

const TTestCertificates& TTestCertificates::Get() {
  // Made on the first call, and only once even if several threads make it together.
  static const TTestCertificates certificates = MakeCertificates();
  return certificates;
}

int RunProgram(const QStringList& argv, const QString& outputFile) {
  const pid_t pid = Spawn(argv, outputFile);
  // Needed because waitpid() with -1 waits for any child and could reap a running peer's process.
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A program killed by a signal gives -1, the same as one that couldn't be forked. 127 may mean
  // that it never ran.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TPeerProcess::TPeerProcess(const QStringList& argv, const QString& outputFile) : FPid(Spawn(argv, outputFile)) {}

TPeerProcess::~TPeerProcess() {
  // These values must not reach kill(), where 0 means the caller's own process group and -1 every
  // process it may signal.
  if (FPid <= 0) return;
  kill(FPid, SIGKILL);
  // Collects the ended process, which would otherwise stay behind as a zombie. SIGKILL can't be
  // ignored, so the wait ends.
  waitpid(FPid, nullptr, 0);
}

bool TPeerProcess::Running() const {
  if (FPid <= 0) return false;
  // WNOHANG returns 0 while the child runs. Once it has ended the call returns its id and reaps
  // it, and an error gives -1; both count as not running.
  if (waitpid(FPid, nullptr, WNOHANG) == 0) return true;
  // Reaped: from now on the id may belong to another process, which must not be killed.
  FPid = -1;
  return false;
}

TPyFtpPeer::TPyFtpPeer(const Options& options) : FRoot(FTemp.FilePath(QStringLiteral("root"))) {
  QDir().mkpath(FRoot);
  // The peer chooses its own port and writes it into this file, so the file is both the signal
  // that it is ready and the way to learn the port.
  const QString ready = FTemp.FilePath(QStringLiteral("ready"));
  QStringList argv = {QStringLiteral("/usr/bin/python3"), QStringLiteral(ORV_FTP_PEER), QStringLiteral("--root"), FRoot,
                      QStringLiteral("--ready"), ready, QStringLiteral("--log"), FTemp.FilePath(QStringLiteral("log")),
                      QStringLiteral("--user"), User(), QStringLiteral("--password"), Password()};
  if (options.Tls) {
    const TTestCertificates& certificates = TTestCertificates::Get();
    // Certificate and key are switched together, as a key fits only its own certificate.
    argv << QStringLiteral("--tls")
         << (options.StrangerCertificate ? certificates.StrangerCert : certificates.ServerCert)
         << (options.StrangerCertificate ? certificates.StrangerKey : certificates.ServerKey);
  }
  // The option is repeated for each fault, so two faults add four arguments.
  for (const QString& fault : options.Faults) argv << QStringLiteral("--fault") << fault;
  FProcess = std::make_unique<TPeerProcess>(argv, FTemp.FilePath(QStringLiteral("output")));
  // Also stops waiting when the peer has died, so a failed start doesn't use up the whole time
  // limit. The second test for the file tells the two outcomes apart.
  if (!WaitUntil([&] { return QFile::exists(ready) || !FProcess->Running(); }) || !QFile::exists(ready))
    ADD_FAILURE() << "the FTP peer did not start: " << ReadFileBytes(FTemp.FilePath(QStringLiteral("output"))).toStdString();
  else
    FPort = ReadFileBytes(ready).toInt();
}

QStringList TPyFtpPeer::Log() const {
  // Read again on each call, so a later call can return more lines while the peer runs.
  return QString::fromUtf8(ReadFileBytes(FTemp.FilePath(QStringLiteral("log")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Only root may lock processes into a folder and switch them to the accounts that the
// configuration names.
bool TVsftpdPeer::Available() { return geteuid() == 0; }

namespace {

// Starts a server that can't take port 0 on a free port: the port chosen may be taken by another
// program before the server binds it, so a start that fails is tried again on another port. Ready
// when a connection reaches this server (its log notes "connected"), not whoever holds the port.
void StartOnFreePort(const QString& program, const QString& config, const QString& log, const QByteArray& connected,
                     const std::function<QByteArray(int)>& makeConfig, const QStringList& arguments,
                     const QString& output, int& port, std::unique_ptr<TPeerProcess>& process) {
  if (!QFile::exists(program)) {
    ADD_FAILURE() << "the FTP server is not unpacked at " << program.toStdString()
                  << ": configuring the build fetches it with apt-get download (see tests/CMakeLists.txt)";
    return;
  }
  // The configuration is written again on each attempt, because the port is part of it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = FreePort();
    WriteFileBytes(config, makeConfig(port));
    // The loop comes round only after the last process has ended, so replacing the pointer stops
    // no running server.
    process = std::make_unique<TPeerProcess>(QStringList{program} + arguments, output);
    WaitUntil([&] {
      // The order matters: Accepts makes the connection, and only then is the log searched for it.
      // If the entry is written a little later, the next round finds it. A dead process ends the
      // wait early.
      return !process->Running() || (Accepts(port) && QFile::exists(log) && ReadFileBytes(log).contains(connected));
    });
    if (process->Running()) return;
  }
  ADD_FAILURE() << program.toStdString() << " did not start: " << ReadFileBytes(output).toStdString();
}

}  // namespace

TVsftpdPeer::TVsftpdPeer() : FRoot(FTemp.FilePath(QStringLiteral("root"))) {
  // The sessions run under another account, which has to pass through this folder to reach the
  // root.
  OpenUp(FTemp.Path());
  QDir().mkpath(FRoot + QStringLiteral("/pub"));
  OpenUp(FRoot);
  // Anonymous writes go below a root they can't write, as vsftpd insists.
  OpenUp(FRoot + QStringLiteral("/pub"), QFileDevice::WriteOther | QFileDevice::WriteGroup);
  // vsftpd locks itself in here when it needs no access to files, so the folder stays empty and
  // only its owner may write to it.
  const QString emptyFolder = FTemp.FilePath(QStringLiteral("empty"));
  QDir().mkpath(emptyFolder);
  OpenUp(emptyFolder);
  const QString config = FTemp.FilePath(QStringLiteral("vsftpd.conf"));
  const QString log = FTemp.FilePath(QStringLiteral("vsftpd.log"));
  // The lambda refers to local variables, which is fine because it is called only before
  // StartOnFreePort returns.
  StartOnFreePort(
      QStringLiteral(ORV_VSFTPD), config, log, "CONNECT",
      [&](int port) { return VsftpdConfig(port, FRoot, emptyFolder, log).toUtf8(); }, {config},
      FTemp.FilePath(QStringLiteral("output")), FPort, FProcess);
}

TProftpdPeer::TProftpdPeer() : FRoot(FTemp.FilePath(QStringLiteral("root"))) {
  OpenUp(FTemp.Path());
  QDir().mkpath(FRoot);
  // The sessions run as "daemon", which writes into the root.
  OpenUp(FRoot, QFileDevice::WriteOther | QFileDevice::WriteGroup);
  // The certificates are made here if no peer has needed them before.
  const TTestCertificates& certificates = TTestCertificates::Get();
  const QString folder = QStringLiteral(ORV_PROFTPD_FOLDER);
  const QString users = FTemp.FilePath(QStringLiteral("passwd"));
  // The password's hash ("secret", MD5 crypt) and the uid and gid of "daemon".
  WriteFileBytes(users, "user:$1$orvane$d43j1NiAyBgBXn9i/kpfB/:1:1::" + FRoot.toUtf8() + ":/bin/sh\n");
  QFile::setPermissions(users, QFileDevice::ReadOwner | QFileDevice::WriteOwner);  // or ProFTPD refuses it
  const QString config = FTemp.FilePath(QStringLiteral("proftpd.conf"));
  // In the foreground it logs to its standard error.
  const QString log = FTemp.FilePath(QStringLiteral("output"));
  // Called once per attempt, and only the port differs between the results. AuthOrder names the
  // file module alone, so the machine's own accounts can't log in, and "DefaultRoot ~" locks a
  // session into the home folder given in the users file, which is the peer's root.
  const auto makeConfig = [&](int port) {
    // The TLS options are the package's defaults: among them, data connections must resume the
    // control connection's session, and LIST shows no dot files unless asked with -a.
    const QStringList lines = {
        QStringLiteral("ServerType standalone"), QStringLiteral("Port %1").arg(port),
        QStringLiteral("DefaultAddress 127.0.0.1"), QStringLiteral("SocketBindTight on"),
        QStringLiteral("User daemon"), QStringLiteral("Group daemon"),
        QStringLiteral("ModulePath ") + folder + QStringLiteral("/usr/lib/proftpd"),
        QStringLiteral("LoadModule mod_tls.c"), QStringLiteral("PidFile ") + FTemp.FilePath(QStringLiteral("pid")),
        QStringLiteral("ScoreboardFile ") + FTemp.FilePath(QStringLiteral("scoreboard")),
        QStringLiteral("DelayTable none"), QStringLiteral("WtmpLog off"), QStringLiteral("UseReverseDNS off"),
        QStringLiteral("AuthOrder mod_auth_file.c"), QStringLiteral("AuthUserFile ") + users,
        QStringLiteral("RequireValidShell off"), QStringLiteral("DefaultRoot ~"),
        QStringLiteral("TransferLog none"), QStringLiteral("TLSEngine on"),
        QStringLiteral("TLSLog ") + FTemp.FilePath(QStringLiteral("tls.log")), QStringLiteral("TLSRequired on"),
        QStringLiteral("TLSECCertificateFile ") + certificates.ServerCert,
        QStringLiteral("TLSECCertificateKeyFile ") + certificates.ServerKey, QStringLiteral("TLSVerifyClient off"),
        QStringLiteral("<Directory />"), QStringLiteral("AllowOverwrite on"), QStringLiteral("</Directory>")};
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
  };
  // With --nodaemon the server stays the spawned process, so the peer can watch and kill it. The
  // same file receives its output and is searched for the opened session.
  StartOnFreePort(folder + QStringLiteral("/usr/sbin/proftpd"), config, log, "FTP session opened", makeConfig,
                  {QStringLiteral("--nodaemon"), QStringLiteral("--config"), config}, log, FPort, FProcess);
}

QString TProftpdPeer::TlsLog() const { return QString::fromUtf8(ReadFileBytes(FTemp.FilePath(QStringLiteral("tls.log")))); }

TFTPFSFileSystem& RegisteredFTPFileSystem() {
  // Registered on first use and kept until the process ends, so the tests of a process share one
  // file system and the hosts saved in it.
  static const std::shared_ptr<TFTPFSFileSystem> fileSystem = [] {
    auto made = TFTPFSFileSystem::Create();
    GetFileSystemManager()->RegisterFileSystem(made);
    return made;
  }();
  return *fileSystem;
}

std::shared_ptr<TFTPFSHost> AddFTPHost(TFTPFSFileSystem& fileSystem, int port, const TFTPHostOptions& options) {
  const QString shortName = QStringLiteral("127.0.0.1:%1").arg(port);
  // A port can come round again in a later test. An old host with the same name is removed so that
  // the search at the end can't find it in place of the new one.
  for (const auto& old : *fileSystem.Hosts())
    if (old->GetShortName() == shortName) old->Delete();
  const auto host = std::static_pointer_cast<TFTPFSHost>(fileSystem.CreateHost());
  host->AssignNewSection();
  host->SetHost(QStringLiteral("127.0.0.1"));
  host->SetPort(port);
  host->SetConnectTimeout(20000);
  host->SetUsername(options.User);
  host->SetPassword(options.Password);
  host->SetUseSSL(options.UseSSL);
  host->SetActiveFTP(options.ActiveFTP);
  host->SetPinnedSha256(options.PinnedSha256);
  host->SetContextBasedAuthentication(options.ContextBasedAuthentication);
  // Comes after the settings, so that they are part of what is saved.
  host->Save();
  // Returns the host from the file system's own list, not the object filled in above, so a test
  // works with the instance the file system hands out.
  for (const auto& saved : *fileSystem.Hosts())
    if (saved->GetShortName() == shortName) return std::static_pointer_cast<TFTPFSHost>(saved);
  ADD_FAILURE() << "the saved host " << shortName.toStdString() << " is not in the list";
  return nullptr;
}

TFTPFileSystemTest::TFTPFileSystemTest() {
  GetFileSystemManager();  // registers the per-user settings folder
  // Removed before Personalize runs, so that hosts saved by an earlier test aren't in the file.
  QFile::remove(FS->GetSettingsFileName());
  FS->Personalize();
}

TFTPFileSystemTest::~TFTPFileSystemTest() {
  // The fixture lets go of its host first, so it no longer holds an item of the file system when
  // that is disposed of.
  Host.reset();
  FS->Dispose();
}

void TFTPFileSystemTest::Start(const QStringList& faults) {
  // Only the faults are given, so the other options keep their defaults. The peer has to be up
  // before the host is added, as its port is known only then.
  Peer = std::make_unique<TPyFtpPeer>(TPyFtpPeer::Options{faults});
  TFTPHostOptions options;
  options.User = TPyFtpPeer::User();
  options.Password = TPyFtpPeer::Password();
  Host = AddFTPHost(*FS, Peer->Port(), options);
}

QString TFTPFileSystemTest::FullName(const QString& path) const {
  // Nothing is put between the port and path, so path starts with a slash, as in "/docs/a.txt".
  return QStringLiteral("ftp://127.0.0.1:%1").arg(Peer->Port()) + path;
}

// Makes data that looks random but is the same on every run, so a test can build it again to
// compare. A shorter pattern is the beginning of a longer one, and size 0 gives an empty array.
QByteArray Pattern(int size) {
  // Left uninitialised because the loop writes each byte.
  QByteArray data(size, Qt::Uninitialized);
  uint32_t x = 2463534242u;
  for (char& c : data) {
    // The steps of a 32-bit xorshift generator, in which the comma makes each one work on the
    // result of the last. A start other than 0 never leads to 0, where the sequence would stick.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Keeps the lowest 8 of the 32 bits.
    c = char(x);
  }
  return data;
}
