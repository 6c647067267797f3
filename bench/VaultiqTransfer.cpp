// Copies 1 000 files of 64 KiB and one file of 100 MiB to and from our online-storage peer
// (tests/peers/vault_peer.py on 127.0.0.1) through the online-storage file system, then the same
// with curl against the same server in the same run (one curl process with one connection, blocks
// of 1 MiB as our client sends them), and prints the times and their ratios.
//
//   VaultiqTransfer [--files N] [--big-mib M]

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <functional>

#include "common/ApplicationInstanceTools.h"
#include "common/LangTools.h"
#include "common/ThreadTools.h"
#include "common/WideTools.h"
#include "common/remote/VaultiqFileSystemTools.h"

namespace {

constexpr int64_t kSmallSize = 64 * 1024;
constexpr int64_t kBlock = 1024 * 1024;

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  TFileStream stream(path, TFileMode::fmCreate);
  stream.WriteBuffer(bytes.constData(), bytes.size());
}

QByteArray RandomBytes(int64_t size) {
  QByteArray bytes(qsizetype(size), Qt::Uninitialized);
  QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size_t(size / 4));
  return bytes;
}

// Runs curl with a configuration file of requests; a failure ends the benchmark.
void Curl(const QString& config) {
  if (QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-K"), config}) != 0)
    throw Exception(QStringLiteral("curl failed"));
}

// The requests of a curl configuration file: one block of lines each, joined by "next".
QString CurlConfig(const QStringList& requests) { return requests.join(QStringLiteral("next\n")); }

// The uploads of one file as our client sends them: an empty file, then blocks of 1 MiB (from the
// prepared chunk files when the file is bigger).
QStringList CurlUploads(const QString& baseUrl, const QString& name, const QString& source, int64_t size,
                        const QString& chunks) {
  const QString url = QStringLiteral("url = \"%1/vaultora/curl/%2\"\noutput = \"/dev/null\"\n").arg(baseUrl, name);
  QStringList requests{url + QStringLiteral("form = \"Command=UploadFile\"\nform = \"BlockPos=0\"\nform = \"BlockSize=0\"\n"
                                            "form = \"Rewrite=Always\"\n")};
  for (int64_t position = 0; position < size; position += kBlock) {
    const int64_t length = std::min(kBlock, size - position);
    const QString file = size <= kBlock ? source : QStringLiteral("%1/%2").arg(chunks).arg(position / kBlock);
    requests << url + QStringLiteral("form = \"Command=UploadFile\"\nform = \"BlockPos=%1\"\nform = \"BlockSize=%2\"\n"
                                     "form = \"AttachedBlock=@%3;type=application/octet-stream\"\n")
                          .arg(position)
                          .arg(length)
                          .arg(file);
  }
  return requests;
}

// The ranged GETs of a file in blocks of 1 MiB, into target (target + block number when there are
// several).
QStringList CurlDownloads(const QString& baseUrl, const QString& name, int64_t size, const QString& target) {
  QStringList requests;
  for (int64_t position = 0; position < size; position += kBlock)
    requests << QStringLiteral("url = \"%1/vaultora/curl/%2?Body=true\"\nrange = \"%3-%4\"\noutput = \"%5\"\n")
                    .arg(baseUrl, name)
                    .arg(position)
                    .arg(std::min(position + kBlock, size) - 1)
                    .arg(size <= kBlock ? target : target + QString::number(position / kBlock));
  return requests;
}

// Copies every file of source into target (an online-storage folder) and back into back.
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

}  // namespace

int main(int argc, char** argv) {
  int files = 1000;
  int bigMiB = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (qstrcmp(argv[i], "--files") == 0) files = atoi(argv[i + 1]);
    if (qstrcmp(argv[i], "--big-mib") == 0) bigMiB = atoi(argv[i + 1]);
  }
  QTemporaryDir work;
  const QString dir = work.path();
  qputenv("ORV_USER_APPDATA", (dir + QStringLiteral("/appdata")).toUtf8());
  qputenv("ORV_USER_CACHE", (dir + QStringLiteral("/cache")).toUtf8());
  qputenv("no_proxy", "127.0.0.1");
  LocaleManager();
  StartThreadTools();
  CreateApplicationInstance();
  int result = 0;
  QProcess peer;
  try {
    for (const char* sub : {"data/ours", "data/curl", "small", "big", "chunks", "back-ours", "back-curl"})
      QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub));
    for (int i = 0; i < files; ++i) WriteFile(dir + QStringLiteral("/small/f%1").arg(i, 4, 10, QLatin1Char('0')), RandomBytes(kSmallSize));
    const QByteArray big = RandomBytes(int64_t(bigMiB) * kBlock);
    WriteFile(dir + QStringLiteral("/big/big.bin"), big);
    for (int64_t position = 0; position < big.size(); position += kBlock)
      WriteFile(dir + QStringLiteral("/chunks/%1").arg(position / kBlock), big.mid(position, kBlock));
    // Our client's session cookie is not curl's to fetch.
    WriteFile(dir + QStringLiteral("/faults"), "no-cookie-check\n");

    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(ORV_VAULT_PEER), QStringLiteral("--data"), dir + QStringLiteral("/data"), QStringLiteral("--ready"),
                dir + QStringLiteral("/ready"), QStringLiteral("--log"), QStringLiteral("/dev/null"), QStringLiteral("--faults"),
                dir + QStringLiteral("/faults")});
    for (int i = 0; i < 500 && !QFile::exists(dir + QStringLiteral("/ready")); ++i) QThread::msleep(20);
    QFile ready(dir + QStringLiteral("/ready"));
    if (!ready.open(QIODevice::ReadOnly)) throw Exception(QStringLiteral("The storage peer did not start"));
    const int port = ready.readAll().toInt();
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);

    const auto fileSystem = RegisterVaultiqFileSystem();
    const auto host = fileSystem->CreateHost();
    host->AssignNewSection();
    host->SetHost(QStringLiteral("127.0.0.1"));
    host->SetPort(port);
    host->Save();
    const auto target = Supports<ICommonFolderFSItem>(
        fileSystem->GetItemByFullName(fileSystem->Hosts()->back()->GetFullName() + QStringLiteral("/ours")));
    if (!target) throw Exception(QStringLiteral("No folder on the server"));

    QStringList smallUp, smallDown;
    for (const QString& name : QDir(dir + QStringLiteral("/small")).entryList(QDir::Files, QDir::Name)) {
      smallUp << CurlUploads(baseUrl, name, dir + QStringLiteral("/small/") + name, kSmallSize, QString());
      smallDown << CurlDownloads(baseUrl, name, kSmallSize, dir + QStringLiteral("/back-curl/") + name);
    }
    const QStringList bigUp = CurlUploads(baseUrl, QStringLiteral("big.bin"), QString(), big.size(), dir + QStringLiteral("/chunks"));
    const QStringList bigDown = CurlDownloads(baseUrl, QStringLiteral("big.bin"), big.size(), dir + QStringLiteral("/chunks/back"));
    using TConfig = std::pair<const char*, const QStringList*>;
    for (auto [name, requests] : {TConfig{"small-up", &smallUp}, TConfig{"small-down", &smallDown},
                                  TConfig{"big-up", &bigUp}, TConfig{"big-down", &bigDown}})
      WriteFile(dir + QStringLiteral("/") + QLatin1String(name), CurlConfig(*requests).toUtf8());

    struct TCase {
      const char* name;
      std::function<void()> ours, curl;
    };
    const TCase cases[] = {
        {"1000 x 64 KiB up", [&] { CopyThrough(dir + QStringLiteral("/small"), *target, QString(), true); },
         [&] { Curl(dir + QStringLiteral("/small-up")); }},
        {"1000 x 64 KiB down", [&] { CopyThrough(dir + QStringLiteral("/small"), *target, dir + QStringLiteral("/back-ours"), false); },
         [&] { Curl(dir + QStringLiteral("/small-down")); }},
        {"100 MiB up", [&] { CopyThrough(dir + QStringLiteral("/big"), *target, QString(), true); },
         [&] { Curl(dir + QStringLiteral("/big-up")); }},
        {"100 MiB down", [&] { CopyThrough(dir + QStringLiteral("/big"), *target, dir + QStringLiteral("/back-ours"), false); },
         [&] { Curl(dir + QStringLiteral("/big-down")); }},
    };
    std::printf("%-20s %10s %10s %8s\n", "case", "ours s", "curl s", "ratio");
    for (const TCase& c : cases) {
      const double ours = Seconds(c.ours);
      const double curl = Seconds(c.curl);
      std::printf("%-20s %10.2f %10.2f %8.2f\n", c.name, ours, curl, ours / curl);
    }
    if (QFile(dir + QStringLiteral("/back-ours/big.bin")).size() != big.size()) throw Exception(QStringLiteral("big.bin came back short"));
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
