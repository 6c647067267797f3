// Copies 1 000 files of 64 KiB and one file of 100 MiB to and from our online-storage peer
// (tests/peers/vault_peer.py on 127.0.0.1, over HTTPS with a certificate made for the run) through
// the online-storage file system, then the same with curl against the same server in the same run:
// one curl process with one kept connection for all the transfers of a case, sending the requests
// our client sends (an empty file made, then blocks of 1 MiB at most, base64 encoded, no
// "Expect: 100-continue"; ranged GETs of 1 MiB at most down). Prints, per case, the median wall
// and CPU time of each side, the ratio of the wall times, and from the peer's log the requests per
// file and the connections (each one a TLS handshake) of each side. Every copy is checked.
//
//   VaultiqTransfer [--files N] [--big-mib M] [--runs R] [--peer SCRIPT]
//
// --peer serves with another version of the peer script (default the tests' own).

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/ApplicationInstanceTools.h"
#include "common/LangTools.h"
#include "common/ThreadTools.h"
#include "common/WideTools.h"
#include "common/remote/VaultiqFileSystemTools.h"

namespace {

constexpr int64_t kSmallSize = 64 * 1024;
constexpr int64_t kBlock = 1024 * 1024;

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TTiming {
  double Wall = 0, Cpu = 0;
};

// The wall time of work, and the CPU time of this process (who RUSAGE_SELF) or of the children it
// waited for (RUSAGE_CHILDREN).
TTiming Measure(const std::function<void()>& work, int who) {
  const double cpu = CpuSeconds(who);
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuSeconds(who) - cpu};
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  TFileStream stream(path, TFileMode::fmCreate);
  stream.WriteBuffer(bytes.constData(), bytes.size());
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw Exception(QStringLiteral("Can't read ") + path);
  return file.readAll();
}

QByteArray RandomBytes(int64_t size) {
  QByteArray bytes(qsizetype(size), Qt::Uninitialized);
  QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size_t(size / 4));
  return bytes;
}

// Runs a program, its output dropped; a failure ends the benchmark with its error output.
void Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    throw Exception(QStringLiteral("%1 %2 failed: %3")
                        .arg(program, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAllStandardError())));
}

// The lines every curl transfer needs: "next" starts each transfer's options anew.
QString CurlTransfer(const QString& url, const QString& caFile, const QString& output) {
  return QStringLiteral("url = \"%1\"\ncacert = \"%2\"\noutput = \"%3\"\nfail\nheader = \"Expect:\"\n").arg(url, caFile, output);
}

constexpr char kBoundary[] = "------------------------orvbench";

// A block upload as our client sends it: a multipart form of text fields, the block base64 encoded
// in lines of 76 characters. curl gets it ready-made: its own base64 encoder sends a TLS record for
// every few lines.
QByteArray BlockUploadBody(int64_t position, const QByteArray& block) {
  QByteArray body;
  const auto field = [&](const char* name, const QByteArray& value) {
    body += QByteArray("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
            "\"\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + value + "\r\n";
  };
  field("Command", "UploadFile");
  field("BlockPos", QByteArray::number(position));
  field("BlockSize", QByteArray::number(block.size()));
  body += QByteArray("--") + kBoundary +
          "\r\nContent-Disposition: form-data; name=\"AttachedBlock\"; filename=\"AttachedBlock\"\r\n"
          "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const QByteArray encoded = block.toBase64();
  for (qsizetype at = 0; at < encoded.size(); at += 76) body += encoded.mid(at, 76) + "\r\n";
  body += QByteArray("--") + kBoundary + "--\r\n";
  return body;
}

// The uploads of one file as our client sends them: an empty file, then blocks of 1 MiB, their
// bodies written below bodies as name.N.
QStringList CurlUploads(const QString& baseUrl, const QString& caFile, const QString& name, const QByteArray& content,
                        const QString& bodies) {
  const QString transfer = CurlTransfer(QStringLiteral("%1/vaultora/curl/%2").arg(baseUrl, name), caFile, QStringLiteral("/dev/null"));
  QStringList requests{transfer + QStringLiteral("form = \"Command=UploadFile\"\nform = \"BlockPos=0\"\nform = \"BlockSize=0\"\n"
                                                 "form = \"Rewrite=Always\"\n")};
  for (int64_t position = 0; position < content.size(); position += kBlock) {
    const QString body = QStringLiteral("%1/%2.%3").arg(bodies, name).arg(position / kBlock);
    WriteFile(body, BlockUploadBody(position, content.mid(position, kBlock)));
    requests << transfer + QStringLiteral("header = \"Content-Type: multipart/form-data; boundary=%1\"\ndata-binary = \"@%2\"\n")
                               .arg(QLatin1String(kBoundary), body);
  }
  return requests;
}

// The ranged GETs of a file in blocks of 1 MiB, into target, or with chunked into target + the
// block's number.
QStringList CurlDownloads(const QString& baseUrl, const QString& caFile, const QString& name, int64_t size,
                          const QString& target, bool chunked) {
  QStringList requests;
  for (int64_t position = 0; position < size; position += kBlock)
    requests << CurlTransfer(QStringLiteral("%1/vaultora/curl/%2?Body=true").arg(baseUrl, name), caFile,
                             chunked ? target + QString::number(position / kBlock) : target) +
                    QStringLiteral("range = \"%1-%2\"\n").arg(position).arg(std::min(position + kBlock, size) - 1);
  return requests;
}

// Copies every file of source into target (an online-storage folder), or back from it into back.
void CopyThrough(const QString& source, ICommonFolderFSItem& target, const QString& back, bool upload) {
  for (const QString& name : QDir(source).entryList(QDir::Files, QDir::Name)) {
    if (upload) {
      TFileStream input(source + QLatin1Char('/') + name, TFileMode::fmOpenRead);
      TIStreamWrapper output(target.CreateFile(name));
      CopyStreamData(input, output, {}, input.GetSize());
    } else {
      const auto file = Supports<ICommonFileFSItem>(target.GetChildByShortName(name));
      if (!file) throw Exception(QStringLiteral("Not on the server: ") + name);
      TIStreamWrapper input(file->OpenStream(false));
      TFileStream output(back + QLatin1Char('/') + name, TFileMode::fmCreate);
      CopyStreamData(input, output, {}, file->GetSize());
    }
  }
}

// Every file of source has its bytes in copy (the chunks of big.bin joined).
void CheckCopies(const QString& source, const QString& copy, bool chunked) {
  for (const QString& name : QDir(source).entryList(QDir::Files, QDir::Name)) {
    QByteArray copied;
    if (chunked) {
      for (int i = 0; QFile::exists(copy + QLatin1Char('/') + QString::number(i)); ++i)
        copied += ReadFile(copy + QLatin1Char('/') + QString::number(i));
    } else {
      copied = ReadFile(copy + QLatin1Char('/') + name);
    }
    if (copied != ReadFile(source + QLatin1Char('/') + name)) throw Exception(QStringLiteral("Wrong copy of ") + name + QStringLiteral(" in ") + copy);
  }
}

// The requests of the peer's log and the client ports they came from (one a connection).
struct TLogCount {
  int Requests = 0;
  int Connections = 0;
};

TLogCount CountLog(const QString& log) {
  TLogCount count;
  QFile file(log);
  if (!file.open(QIODevice::ReadOnly)) return count;
  QSet<QByteArray> ports;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine();
    const qsizetype at = line.indexOf("\"port\": ");
    if (at < 0) continue;
    ++count.Requests;
    ports.insert(line.mid(at + 8, line.indexOf(',', at) - at - 8));
  }
  count.Connections = int(ports.size());
  return count;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int files = 1000;
  int bigMiB = 100;
  int runs = 3;
  QString peerScript = QStringLiteral(ORV_VAULT_PEER);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (qstrcmp(argv[i], "--files") == 0) files = atoi(argv[i + 1]);
    if (qstrcmp(argv[i], "--big-mib") == 0) bigMiB = atoi(argv[i + 1]);
    if (qstrcmp(argv[i], "--runs") == 0) runs = std::max(1, atoi(argv[i + 1]));
    if (qstrcmp(argv[i], "--peer") == 0) peerScript = QString::fromLocal8Bit(argv[i + 1]);
  }
  QTemporaryDir work;
  const QString dir = work.path();
  qputenv("ORV_USER_APPDATA", (dir + QStringLiteral("/appdata")).toUtf8());
  qputenv("ORV_USER_CACHE", (dir + QStringLiteral("/cache")).toUtf8());
  qputenv("no_proxy", "127.0.0.1");
  // The run's certificate, for 127.0.0.1, is the one authority our client trusts.
  const QString cert = dir + QStringLiteral("/cert.pem");
  const QString key = dir + QStringLiteral("/key.pem");
  qputenv("SSL_CERT_FILE", cert.toUtf8());
  LocaleManager();
  StartThreadTools();
  CreateApplicationInstance();
  int result = 0;
  QProcess peer;
  try {
    Run(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                     QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                     QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-subj"),
                                     QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                                     QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-days"), QStringLiteral("1")});
    for (const char* sub : {"data/ours", "data/curl", "small", "big", "bodies", "back-ours", "back-curl", "back-curl-big"})
      QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub));
    for (int i = 0; i < files; ++i) WriteFile(dir + QStringLiteral("/small/f%1").arg(i, 4, 10, QLatin1Char('0')), RandomBytes(kSmallSize));
    const QByteArray big = RandomBytes(int64_t(bigMiB) * kBlock);
    WriteFile(dir + QStringLiteral("/big/big.bin"), big);
    // Our client's session cookie is not curl's to fetch.
    WriteFile(dir + QStringLiteral("/faults"), "no-cookie-check\n");

    const QString log = dir + QStringLiteral("/log");
    peer.start(QStringLiteral("/usr/bin/python3"),
               {peerScript, QStringLiteral("--data"), dir + QStringLiteral("/data"), QStringLiteral("--ready"),
                dir + QStringLiteral("/ready"), QStringLiteral("--log"), log, QStringLiteral("--faults"),
                dir + QStringLiteral("/faults"), QStringLiteral("--tls"), cert, key});
    for (int i = 0; i < 1000 && !QFile::exists(dir + QStringLiteral("/ready")); ++i) QThread::msleep(20);
    QFile ready(dir + QStringLiteral("/ready"));
    if (!ready.open(QIODevice::ReadOnly)) throw Exception(QStringLiteral("The storage peer did not start"));
    const int port = ready.readAll().toInt();
    const QString baseUrl = QStringLiteral("https://127.0.0.1:%1").arg(port);

    const auto fileSystem = RegisterVaultiqFileSystem();
    const auto host = std::static_pointer_cast<TVaultiqHost>(fileSystem->CreateHost());
    host->AssignNewSection();
    host->SetHost(QStringLiteral("127.0.0.1"));
    host->SetPort(port);
    host->SetUseSSL(true);
    host->Save();
    const auto target = Supports<ICommonFolderFSItem>(
        fileSystem->GetItemByFullName(fileSystem->Hosts()->back()->GetFullName() + QStringLiteral("/ours")));
    if (!target) throw Exception(QStringLiteral("No folder on the server"));

    QStringList smallUp, smallDown;
    for (const QString& name : QDir(dir + QStringLiteral("/small")).entryList(QDir::Files, QDir::Name)) {
      smallUp << CurlUploads(baseUrl, cert, name, ReadFile(dir + QStringLiteral("/small/") + name), dir + QStringLiteral("/bodies"));
      smallDown << CurlDownloads(baseUrl, cert, name, kSmallSize, dir + QStringLiteral("/back-curl/") + name, false);
    }
    const QStringList bigUp = CurlUploads(baseUrl, cert, QStringLiteral("big.bin"), big, dir + QStringLiteral("/bodies"));
    const QStringList bigDown = CurlDownloads(baseUrl, cert, QStringLiteral("big.bin"), big.size(), dir + QStringLiteral("/back-curl-big/"), true);
    using TConfig = std::pair<const char*, const QStringList*>;
    for (auto [name, requests] : {TConfig{"small-up", &smallUp}, TConfig{"small-down", &smallDown},
                                  TConfig{"big-up", &bigUp}, TConfig{"big-down", &bigDown}})
      WriteFile(dir + QStringLiteral("/") + QLatin1String(name), requests->join(QStringLiteral("next\n")).toUtf8());
    const auto curl = [&](const char* config) {
      Run(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-K"),
                                   dir + QLatin1Char('/') + QLatin1String(config)});
    };

    struct TCase {
      const char* name;
      int files;
      std::function<void()> ours, curl, check;
    };
    const QString small = dir + QStringLiteral("/small");
    const QString bigFolder = dir + QStringLiteral("/big");
    const TCase cases[] = {
        {"64 KiB files up", files, [&] { CopyThrough(small, *target, QString(), true); }, [&] { curl("small-up"); },
         [&] {
           CheckCopies(small, dir + QStringLiteral("/data/ours"), false);
           CheckCopies(small, dir + QStringLiteral("/data/curl"), false);
         }},
        {"64 KiB files down", files, [&] { CopyThrough(small, *target, dir + QStringLiteral("/back-ours"), false); },
         [&] { curl("small-down"); },
         [&] {
           CheckCopies(small, dir + QStringLiteral("/back-ours"), false);
           CheckCopies(small, dir + QStringLiteral("/back-curl"), false);
         }},
        {"big file up", 1, [&] { CopyThrough(bigFolder, *target, QString(), true); }, [&] { curl("big-up"); },
         [&] {
           CheckCopies(bigFolder, dir + QStringLiteral("/data/ours"), false);
           CheckCopies(bigFolder, dir + QStringLiteral("/data/curl"), false);
         }},
        {"big file down", 1, [&] { CopyThrough(bigFolder, *target, dir + QStringLiteral("/back-ours"), false); },
         [&] { curl("big-down"); },
         [&] {
           CheckCopies(bigFolder, dir + QStringLiteral("/back-ours"), false);
           CheckCopies(bigFolder, dir + QStringLiteral("/back-curl-big"), true);
         }},
    };
    std::printf("%d files of 64 KiB, a big file of %d MiB, median of %d runs, over HTTPS\n", files, bigMiB, runs);
    std::printf("%-18s %9s %9s %9s %9s %7s %9s %9s %7s %7s\n", "case", "ours s", "ours cpu", "curl s", "curl cpu", "ratio",
                "ours r/f", "curl r/f", "ours c", "curl c");
    for (const TCase& c : cases) {
      std::vector<double> ourWall, ourCpu, curlWall, curlCpu;
      TLogCount ourLog, curlLog;
      for (int run = 0; run < runs; ++run) {
        QFile::remove(log);
        const TTiming ours = Measure(c.ours, RUSAGE_SELF);
        ourLog = CountLog(log);
        QFile::remove(log);
        const TTiming theirs = Measure(c.curl, RUSAGE_CHILDREN);
        curlLog = CountLog(log);
        c.check();
        ourWall.push_back(ours.Wall);
        ourCpu.push_back(ours.Cpu);
        curlWall.push_back(theirs.Wall);
        curlCpu.push_back(theirs.Cpu);
      }
      std::printf("%-18s %9.2f %9.2f %9.2f %9.2f %7.2f %9.1f %9.1f %7d %7d\n", c.name, Median(ourWall), Median(ourCpu),
                  Median(curlWall), Median(curlCpu), Median(ourWall) / Median(curlWall), double(ourLog.Requests) / c.files,
                  double(curlLog.Requests) / c.files, ourLog.Connections, curlLog.Connections);
      std::fflush(stdout);
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "VaultiqTransfer: %s: %s\n", qPrintable(e.ClassName()), qPrintable(e.Message()));
    result = 1;
  }
  peer.kill();
  peer.waitForFinished();
  FinalizeFileSystemManager();
  FreeApplicationInstance();
  StopThreadTools();
  FreeLocaleManager();
  return result;
}
