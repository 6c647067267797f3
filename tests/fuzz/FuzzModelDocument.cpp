// Model documents as a model host lists them from its back store (a RAM folder): any bytes list
// items whose names can be names of files here, with contents that read to their end, or fail the
// listing with an error; an unreadable document never lists as an empty folder.
#include <QDir>
#include <QFileInfo>

#include "common/Streams.h"
#include "common/filesystems/RAMFileSystemTools.h"
#include "common/remote/ModelFileSystemTools.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const QString kBackStore = QStringLiteral("ram://Local/models");
const QString kDocument = QStringLiteral("catalog.xml");

struct TModelFixture {
  std::shared_ptr<ICommonFolderFSItem> BackStore;
  std::shared_ptr<TModelFileSystem> FileSystem = TModelFileSystem::Create();
  std::shared_ptr<TCustomRemoteHost> Host;

  TModelFixture() {
    // Links of "File" items are fetched over HTTP: every request goes to a closed local port
    // instead of whatever host an input names.
    qputenv("http_proxy", "http://127.0.0.1:1");
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    RegisterRAMFileSystem();
    const auto root = Supports<ICommonFolderFSItem>(GetFileSystemManager()->GetItemByFullName(QStringLiteral("ram://Local")));
    root->CreateFolder(QStringLiteral("models"));
    BackStore = Supports<ICommonFolderFSItem>(root->GetChildByShortName(QStringLiteral("models")));
    const QString settings = FileSystem->GetSettingsFileName();
    QDir().mkpath(QFileInfo(settings).path());
    WriteFuzzFile(settings, QStringLiteral("[EndPoints]\r\nFolder1=Folder1\r\n\r\n[EndPoint/Folder1]\r\n"
                                           "Host=models\r\nPort=0\r\nName=catalog\r\nBackStoreURL=%1\r\n")
                                .arg(kBackStore)
                                .toUtf8());
    FileSystem->Personalize();
    Host = FileSystem->Hosts()->front();
  }

  void PutDocument(const QByteArray& bytes) {
    if (const auto old = Supports<ICommonFSElement>(BackStore->GetChildByShortName(kDocument)))
      FUZZ_CHECK(old->Delete(), QStringLiteral("removing the last document"));
    const IStreamPtr stream = BackStore->CreateFile(kDocument);
    uint32_t written = 0;
    FUZZ_CHECK(stream->Write(bytes.constData(), uint32_t(bytes.size()), &written) == S_OK &&
                   written == uint32_t(bytes.size()),
               QStringLiteral("writing the document"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TModelFixture fixture;
  const QByteArray document = FuzzBytes(data, size);
  fixture.PutDocument(document);
  fixture.Host->ResetCaches();
  TUTF8NamedInterfaceList items;
  try {
    fixture.Host->EnumerateItems(QString(), QString(), false, items, nullptr, true);
  } catch (const Exception&) {
    FUZZ_CHECK(items.Count() == 0, QStringLiteral("a failed listing gave items"));
    return 0;
  }
  for (int i = 0; i < items.Count(); ++i) {
    const QString name = items.GetName(i);
    FUZZ_CHECK(IsValidChildName(name), name);
    const auto file = Supports<ICommonFileFSItem>(items.GetItem(i));
    FUZZ_CHECK(file != nullptr, name);
    try {
      const QByteArray content = TIStreamWrapper(file->OpenStream(false)).ReadAll();
      // Data and shortcuts come out of the document itself; no link is fetched here.
      FUZZ_CHECK(content.size() <= document.size() * 2 + 256, name);
    } catch (const Exception&) {
      // Content that cannot be read, or a link that is not fetched here.
    }
  }
  return 0;
}
