/*
 * Sets up the folders that file-operation tests work in and reads back the logs their runs leave.
 * Two fault-injecting file systems, one over RAM and one over the disk, are made once per process
 * on first use; a fixture given one drops its rules both at its start and at its end, since later
 * tests share it. The fixture points a real project at its own panel, backup and tracking folders
 * and reaches items by paths relative to its base. Log bytes pass through WithEndTag, where a log
 * may be cut short, to ReadActionLog, which turns them into plain strings.
 */
#include "tests/Core/FileWorksTestSupport.h"

#include <pugixml.hpp>

#include <atomic>
#include <mutex>

#include "common/LastError.h"
#include "common/UTF8Lists.h"
#include "tests/common/filesystems/FileSystemTestSupport.h"

// The once flag ties creation to registration, so two threads asking first still get one file
// system. If the lambda throws, the flag stays unset and the next call tries again.
TFaultFileSystem& FaultFileSystem() {
  static TFaultFileSystemPtr fileSystem;
  static std::once_flag registered;
  std::call_once(registered, [] {
    auto ramRoot = Supports<ICommonFolderFSItem>(RegisteredRAMFileSystem()->GetItemByFullName(QStringLiteral("ram://Local")));
    fileSystem = TFaultFileSystem::Create(QStringLiteral("fault://"), ramRoot);
    GetFileSystemManager()->RegisterFileSystem(fileSystem);
  });
  return *fileSystem;
}

TTestProject::TTestProject()
    : Works(std::make_unique<TORVBasicProjectWorks>(this)), History(std::make_unique<TORVBasicHistory>(this)) {
  Works->SetHistory(History.get());
  // Notes the pause and returns at once, so a test can check the retry pauses without waiting for
  // them.
  Works->SetRetryPause([this](int ms) { Pauses.push_back(ms); });
}

TFaultFileSystem& DiskFaultFileSystem() {
  // Static because the file system below serves this folder in later calls too; a local one would
  // be gone when the function returns.
  static TempFolder root;
  static TFaultFileSystemPtr fileSystem;
  static std::once_flag registered;
  std::call_once(registered, [] {
    auto diskRoot = Supports<ICommonFolderFSItem>(RegisteredLocalFileSystem()->GetItemByFullName(root.Path()));
    fileSystem = TFaultFileSystem::Create(QStringLiteral("diskfault://"), diskRoot);
    GetFileSystemManager()->RegisterFileSystem(fileSystem);
  });
  return *fileSystem;
}

QString NewDiskFaultTestFolder() {
  static std::atomic<int> counter{0};
  TFaultFileSystem& fileSystem = DiskFaultFileSystem();
  const QString name = QStringLiteral("test%1").arg(++counter);
  EXPECT_TRUE(fileSystem.Folder(fileSystem.RootFullName())->CreateFolder(name));
  return fileSystem.JoinPath(fileSystem.RootFullName(), name);
}

TTestPanels::TTestPanels()
    : TTestPanels(FaultFileSystem(), FaultFileSystem().ToFullName(NewRAMTestFolder()->GetFullName()),
                  &FaultFileSystem()) {}

TTestPanels::TTestPanels(ICommonFileSystem& fileSystem, const QString& base, TFaultFileSystem* faults)
    : Works(*Project.Works),
      History(*Project.History),
      Now(EncodeDateTime(2024, 3, 5, 14, 7, 9, 123)),
      FFileSystem(fileSystem),
      FFaults(faults),
      FBase(base) {
  // Comes before the folders are made, so that a rule left by an earlier user cannot fail the
  // setup. The folders made below still show up in the file system's call counts.
  if (FFaults) FFaults->Reset();
  // The clock reads Now at each call, so a test moves the time by assigning to Now.
  History.SetClock([this] { return Now; });
  for (const char* name : {"L", "R", "BL", "BR", "Track"}) Folder(name);
  IORVProjectSettings& settings = Project.GetSettings();
  for (const bool left : {true, false}) {
    IORVPanelOptions& panel = left ? settings.GetLeftPanel() : settings.GetRightPanel();
    panel.SetPrimaryFolder(FullName(left ? "L" : "R"));
    panel.SetEnableBackup(true);
    panel.SetBackupFolder(FullName(left ? "BL" : "BR"));
    panel.SetEnableIncrementalBackup(true);
  }
  IORVProjectOptions& options = settings.GetProjectOptions();
  options.SetEnableTrackingOptions(true);
  options.SetTrackingOptionsFolder(FullName("Track"));
  options.SetTrackFileDeletions(true);
}

// The rules go first, because one still active could make the reads below fail.
TTestPanels::~TTestPanels() {
  if (FFaults) FFaults->Reset();
  // Every log a test made is read back, whatever else the test looked at; one that a failure cut
  // short up to its last whole line.
  for (const QString& name : Tree(QStringLiteral("Track")))
    ReadActionLog(WithEndTag(Content(QStringLiteral("Track/") + name)));
}

std::shared_ptr<ICommonFolderFSItem> TTestPanels::Folder(const QString& path) {
  if (!Item(path)) {
    EXPECT_TRUE(FFileSystem.CreateFolderByRelativePath(nullptr, FullName(path))) << path.toStdString();
  }
  return Supports<ICommonFolderFSItem>(Item(path));
}

// The empty path needs its own case: FullName would put a slash after the base.
ICommonFSItemPtr TTestPanels::Item(const QString& path) {
  return FFileSystem.GetItemByFullName(path.isEmpty() ? FBase : FullName(path));
}

std::shared_ptr<ICommonFileFSItem> TTestPanels::File(const QString& path) {
  return Supports<ICommonFileFSItem>(Item(path));
}

// The path must contain a slash: "R/sub/f.txt" splits into the folder "R/sub", made when missing,
// and the name "f.txt".
std::shared_ptr<ICommonFileFSItem> TTestPanels::MakeFile(const QString& path, const QByteArray& content,
                                                               DateTime time) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const auto folder = Folder(path.left(slash));
  const QString name = path.mid(slash + 1);
  const IStreamPtr stream = folder->CreateFile(name);
  WriteBytes(*stream, content);
  EXPECT_EQ(stream->SetSize(uint64_t(content.size())), S_OK);
  // A server stores an upload when it ends: the time is set on the stored file.
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_TRUE(folder->SetChildUpdateDateTimeGMT(name, time));
  return File(path);
}

QByteArray TTestPanels::Content(const QString& path) {
  const auto file = File(path);
  EXPECT_TRUE(file) << "no file " << path.toStdString();
  return file ? ReadToEnd(*file->OpenStream(false)) : QByteArray();
}

// A missing folder gives the same empty list as an empty one. Names are relative to path: for "R"
// holding sub/f, the inner call on "R/sub" answers "f", and the result is "sub/", "sub/f".
QStringList TTestPanels::Tree(const QString& path) {
  QStringList result;
  const auto folder = Supports<ICommonContainerFSItem>(Item(path));
  if (!folder) return result;
  TUTF8NamedInterfaceList items;
  folder->EnumerateItems(QString(), QString(), false, items, nullptr, true);
  for (int i = 0; i < items.Count(); ++i) {
    const QString childPath = path.isEmpty() ? items.GetName(i) : path + QLatin1Char('/') + items.GetName(i);
    if (!Supports<ICommonFolderFSItem>(items.GetItem(i))) {
      result << items.GetName(i);
      continue;
    }
    result << items.GetName(i) + QLatin1Char('/');
    for (const QString& below : Tree(childPath)) result << items.GetName(i) + QLatin1Char('/') + below;
  }
  return result;
}

void TTestPanels::AddFault(TFaultKind kind, const QString& path, int call, int count, int error) {
  ORV_ASSERT_MSG(FFaults, QStringLiteral("No faults on these panels"));
  TFaultRule rule;
  rule.Kind = kind;
  // The prefix is compared as text, so a rule for "R/a" also hits "R/ab".
  rule.PathPrefix = FullName(path);
  rule.Call = call;
  rule.Count = count;
  rule.Error = error;
  FFaults->AddRule(std::move(rule));
}

QByteArray TTestPanels::LogBytes() {
  const QStringList logs = Tree(QStringLiteral("Track"));
  EXPECT_LE(logs.size(), 1) << logs.join(QLatin1Char(' ')).toStdString();
  return logs.isEmpty() ? QByteArray() : Content(QStringLiteral("Track/") + logs.first());
}

namespace {

// The size is in UTF-16 units of two bytes each, in the machine's byte order: a line break gives
// four bytes. Passing it explicitly keeps the zero bytes from ending the array.
QByteArray Utf16Bytes(const QString& text) {
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

}  // namespace

QByteArray WithEndTag(const QByteArray& bytes) {
  const QByteArray lineBreak = Utf16Bytes(QStringLiteral("\r\n"));
  const QByteArray endLine = Utf16Bytes(QStringLiteral("</actions>\r\n"));
  if (bytes.endsWith(endLine)) return bytes;
  // A log ending in "line1, break, line2, break, par" loses "par" and gets the end tag after
  // line2. With no line break at all only the end tag is left, which ReadActionLog then reports as
  // a failure.
  const qsizetype lastLine = bytes.lastIndexOf(lineBreak);
  return (lastLine < 0 ? QByteArray() : bytes.left(lastLine + lineBreak.size())) + endLine;
}

TActionLog ReadActionLog(const QByteArray& bytes) {
  TActionLog log;
  pugi::xml_document document;
  // pugixml detects the encoding from the bytes and hands out UTF-8. After a failed parse its
  // nodes are empty, so the reading goes on and gives empty strings beside the test failure.
  const pugi::xml_parse_result parsed = document.load_buffer(bytes.constData(), size_t(bytes.size()));
  EXPECT_TRUE(parsed) << parsed.description();
  const pugi::xml_node root = document.document_element();
  EXPECT_STREQ(root.name(), "actions");
  const auto text = [](const pugi::xml_node& node, const char* name) {
    EXPECT_TRUE(node.attribute(name)) << "no attribute " << name;
    return QString::fromUtf8(node.attribute(name).value());
  };
  log.GMTDateTime = text(root, "GMTDateTime");
  log.ComputerID = text(root, "ComputerID");
  log.LeftRoot = text(root, "LeftRoot");
  log.RightRoot = text(root, "RightRoot");
  // Logs of older runs have none.
  log.LeftRootId = QString::fromUtf8(root.attribute("LeftRootId").value());
  log.RightRootId = QString::fromUtf8(root.attribute("RightRootId").value());
  for (const pugi::xml_node& node : root.children()) {
    EXPECT_STREQ(node.name(), "action");
    // The values fill TLogAction by position, so their order must stay that of its fields.
    log.Actions.push_back({text(node, "name"), text(node, "applyTo"), text(node, "itemFolder"), text(node, "itemName"),
                           text(node, "itemDateTimeGMT"), text(node, "historyFolder"), text(node, "historyName")});
  }
  return log;
}

void PrintTo(const TLogAction& action, std::ostream* os) {
  *os << QStringList{action.Name, action.ApplyTo, action.ItemFolder, action.ItemName, action.ItemDateTimeGMT,
                     action.HistoryFolder, action.HistoryName}
             .join(QLatin1Char('|'))
             .toStdString();
}

// The i / 251 term keeps the pattern from repeating every 256 bytes: with seed 65, byte 0 is 65
// but byte 256 is 66, so a block copied to the wrong place shows.
QByteArray Pattern(int size, char seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) bytes[i] = char(seed + i * 7 + i / 251);
  return bytes;
}
