// Action logs as the history lookup reads them before a scan: one log in the project's tracking
// folder. The first byte tells how the rest is stored: odd, as UTF-8 text that is written as the
// history writes logs (UTF-16LE); even, as the log's bytes themselves. A log is read or skipped
// with a warning, never more: reading it raises nothing, and every record it gives is one the
// log holds.
#include <QDir>

#include "Core/UCustomProject.h"
#include "Core/UORVHistoryLookupEngine.h"
#include "common/DateTimes.h"
#include "common/filesystems/RAMFileSystemTools.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// A project whose roots and tracking folder are RAM folders, reading every log whatever its age.
struct TTrackedProject {
  TTrackedProject() {
    RegisterRAMFileSystem();
    const auto root = Supports<ICommonFolderFSItem>(GetFileSystemManager()->GetItemByFullName(QStringLiteral("ram://Local")));
    for (const char* name : {"L", "R", "Track"}) FUZZ_CHECK(root->CreateFolder(QLatin1String(name)), QLatin1String(name));
    Track = Supports<ICommonFolderFSItem>(root->GetChildByShortName(QStringLiteral("Track")));
    IORVProjectSettings& settings = Project.GetSettings();
    settings.GetLeftPanel().SetPrimaryFolder(QStringLiteral("ram://Local/L"));
    settings.GetRightPanel().SetPrimaryFolder(QStringLiteral("ram://Local/R"));
    settings.GetProjectOptions().SetEnableTrackingOptions(true);
    settings.GetProjectOptions().SetTrackingOptionsFolder(Track->GetFullName());
    settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
  }

  void WriteLog(const QByteArray& bytes) {
    const IStreamPtr stream = Track->CreateFile(QStringLiteral("Actions20240501100000.xml"));
    uint32_t written = 0;
    FUZZ_CHECK(Succeeded(stream->SetSize(0)) && Succeeded(stream->Write(bytes.constData(), uint32_t(bytes.size()), &written)) &&
                   written == uint32_t(bytes.size()) && Succeeded(stream->Commit(STGC_DEFAULT)),
               QStringLiteral("writing the log"));
  }

  TCorvaProject Project;
  std::shared_ptr<ICommonFolderFSItem> Track;
};

QByteArray Utf16(const QString& text) {
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static TTrackedProject* tracked = new TTrackedProject;
  const QByteArray rest = FuzzBytes(data + 1, size - 1);
  const QByteArray log = (data[0] & 1) ? Utf16(QString::fromUtf8(rest)) : rest;
  tracked->WriteLog(log);

  TORVHistoryLookupEngine engine(&tracked->Project, [] { return EncodeDateTime(2024, 5, 10, 12, 0, 0); });
  engine.Reload();
  FUZZ_CHECK(engine.GetRecordedFileCount() >= 0, QString::number(engine.GetRecordedFileCount()));
  FUZZ_CHECK(engine.HasRecords() || engine.GetRecordedFileCount() == 0, QString::number(engine.GetRecordedFileCount()));
  // A log holds fewer records than it has "<" characters, one at least to each record.
  FUZZ_CHECK(engine.GetRecordedFileCount() <= log.count('<') + 1, QString::number(engine.GetRecordedFileCount()));
  return 0;
}
