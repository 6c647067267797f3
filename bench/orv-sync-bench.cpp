// Runs the synchronisation core without a window, set up the way the program's main() sets it up,
// for bench/run-benchmarks:
//
//   orv-sync-bench sync --work DIR --left L --right R [--to right|left|none] [--content]
//                       [--backup-left D] [--backup-right D] [--track D]
//                       [--ftp-port P [--ftp-user U --ftp-password W] [--ftp-tls]]
//                       [--vault-port P [--vault-tls]]
//       Scans the two folders and, unless --to none, applies the actions toward that side. With
//       --ftp-port, an FTP host 127.0.0.1:P is configured first, so that a folder may be given as
//       "ftp://127.0.0.1:P/path" (passive mode, anonymous without --ftp-user; explicit TLS with
//       --ftp-tls, the certificate checked against the system's authorities, which SSL_CERT_FILE
//       replaces).
//       With --vault-port, an online-storage host 127.0.0.1:P is configured (over HTTPS with
//       --vault-tls, the certificate checked as with --ftp-tls), so that a folder may be given as
//       "vaultora://127.0.0.1:P/path".
//   orv-sync-bench make-logs --work DIR --left L --right R --track D --logs N --records M
//       Writes N action logs of M records each into D through the project's own history, over
//       folders "d0000"... that it makes in L and R (one run a minute, 5 records a path).
//   orv-sync-bench reload --work DIR --left L --right R --track D --logs N --records M
//       Times the history lookup engine's Reload of those logs, then looks every path up.
//
// The per-user settings and caches go below DIR. The date-span filter is off (the benchmark
// trees are old); backups are off on a side without --backup-*, tracking is off without --track.
// What the run did is printed as name=value lines, the last one "result=ok" when it did all it
// was asked without a failed item or a node with an error; exit status 0 then, 1 when not, 2 on a
// usage error.

#include <QDir>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "Core/UCustomProject.h"
#include "Core/UORVBasicHistory.h"
#include "Core/UORVHistoryLookupEngine.h"
#include "common/ApplicationInstanceTools.h"
#include "common/DateTimes.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/ThreadTools.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "common/filesystems/WindowsFileSystemTools.h"
#include "common/remote/FTPFileSystemTools.h"
#include "common/remote/VaultiqFileSystemTools.h"

namespace {

// A command line the driver cannot run.
ORV_DECLARE_EXCEPTION(EBenchUsage, Exception)

// ---- Command line ----

struct TArguments {
  QString Command;
  std::map<QString, QString> Values;  // "--left" -> "L"
  bool Content = false;
  bool FtpTls = false;
  bool VaultTls = false;

  QString Value(const char* name) const {
    const auto found = Values.find(QString::fromLatin1(name));
    return found == Values.end() ? QString() : found->second;
  }
  QString Required(const char* name) const {
    const QString value = Value(name);
    if (value.isEmpty()) throw EBenchUsage(Format(QStringLiteral("%s is missing"), {QString::fromLatin1(name)}));
    return value;
  }
  int Number(const char* name) const {
    bool ok = false;
    const int value = Required(name).toInt(&ok);
    if (!ok || value <= 0) throw EBenchUsage(Format(QStringLiteral("%s wants a positive number"), {QString::fromLatin1(name)}));
    return value;
  }
};

TArguments ParseArguments(int argc, char** argv) {
  TArguments arguments;
  if (argc < 2) throw EBenchUsage(QStringLiteral("usage: orv-sync-bench sync|make-logs|reload --work DIR ..."));
  arguments.Command = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const QString option = QString::fromLocal8Bit(argv[i]);
    if (option == QStringLiteral("--content")) {
      arguments.Content = true;
    } else if (option == QStringLiteral("--ftp-tls")) {
      arguments.FtpTls = true;
    } else if (option == QStringLiteral("--vault-tls")) {
      arguments.VaultTls = true;
    } else if (option.startsWith(QStringLiteral("--")) && i + 1 < argc) {
      arguments.Values[option] = QString::fromLocal8Bit(argv[++i]);
    } else {
      throw EBenchUsage(Format(QStringLiteral("unknown or incomplete option %s"), {option}));
    }
  }
  arguments.Required("--work");
  return arguments;
}

// ---- Output ----

void Print(const char* name, const QString& value) { std::printf("%s=%s\n", name, qPrintable(value)); }
void Print(const char* name, int64_t value) { std::printf("%s=%lld\n", name, static_cast<long long>(value)); }
void PrintSeconds(const char* name, double seconds) { std::printf("%s=%.3f\n", name, seconds); }

// Prints the first few texts of a list to stderr, so a failed case says why.
void PrintSome(const char* what, const QStringList& texts) {
  for (qsizetype i = 0; i < texts.size() && i < 5; ++i) std::fprintf(stderr, "%s: %s\n", what, qPrintable(texts[i]));
}

class TStopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  }

 private:
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

// ---- The runtime, as main() makes it ----

// Locale manager, thread tools, application instance with its folders below the work folder,
// and the file systems; torn down in the reverse order.
class TRuntime {
 public:
  explicit TRuntime(const QString& workFolder) {
    const QString work = QDir(workFolder).absolutePath();
    qputenv("ORV_USER_APPDATA", (work + QStringLiteral("/appdata")).toUtf8());
    qputenv("ORV_USER_CACHE", (work + QStringLiteral("/cache")).toUtf8());
    LocaleManager();
    StartThreadTools();
    CreateApplicationInstance();
    RegisterWindowsFileSystem();
    RegisterFTPFileSystem();
    RegisterVaultiqFileSystem();
  }
  ~TRuntime() {
    FinalizeFileSystemManager();
    FreeApplicationInstance();
    StopThreadTools();
    FreeLocaleManager();
  }
  TRuntime(const TRuntime&) = delete;
  TRuntime& operator=(const TRuntime&) = delete;
};

// ---- The project ----

// The full name under which the file system knows a folder, made when missing. A name with a
// scheme ("ftp://...") is taken as it is, a path is made absolute.
QString ForcedFolderName(const QString& path) {
  const QString fullName = path.contains(QStringLiteral("://")) ? path : QDir(path).absolutePath();
  GetFileSystemManager()->ForceFolderByFullName(fullName);
  const ICommonFSItemPtr folder = GetFileSystemManager()->GetItemByFullName(fullName);
  Check(folder != nullptr, Format(QStringLiteral("No folder %s"), {fullName}));
  return folder->GetFullName();
}

// Configures the FTP host of --ftp-port in the per-user host file.
void AddFtpHost(const TArguments& arguments) {
  const int port = arguments.Number("--ftp-port");
  const auto fileSystem = Supports<ICustomRemoteFileSystem>(
      GetFileSystemManager()->GetFileSystemByFullName(QStringLiteral("ftp://")));
  Check(fileSystem != nullptr, QStringLiteral("The FTP file system is not registered"));
  const auto host = std::dynamic_pointer_cast<TFTPFSHost>(fileSystem->CreateHost());
  host->AssignNewSection();
  host->SetHost(QStringLiteral("127.0.0.1"));
  host->SetPort(port);
  host->SetUsername(arguments.Value("--ftp-user"));
  host->SetPassword(arguments.Value("--ftp-password"));
  host->SetUseSSL(arguments.FtpTls);
  host->Save();
}

// Configures the online-storage host of --vault-port in the per-user host file.
void AddVaultHost(const TArguments& arguments) {
  const auto host = std::static_pointer_cast<TVaultiqHost>(RegisterVaultiqFileSystem()->CreateHost());
  host->AssignNewSection();
  host->SetHost(QStringLiteral("127.0.0.1"));
  host->SetPort(arguments.Number("--vault-port"));
  host->SetUseSSL(arguments.VaultTls);
  host->Save();
}

void SetPanel(IORVPanelOptions& panel, const QString& primaryFolder, const QString& backupFolder) {
  panel.SetPrimaryFolder(ForcedFolderName(primaryFolder));
  panel.SetEnableBackup(!backupFolder.isEmpty());
  if (!backupFolder.isEmpty()) panel.SetBackupFolder(ForcedFolderName(backupFolder));
}

// A new project (not saved) over the arguments' folders.
std::unique_ptr<TCorvaProject> NewProject(const TArguments& arguments) {
  if (!arguments.Value("--ftp-port").isEmpty()) AddFtpHost(arguments);
  if (!arguments.Value("--vault-port").isEmpty()) AddVaultHost(arguments);
  auto project = std::make_unique<TCorvaProject>();
  project->New();
  IORVProjectSettings& settings = project->GetSettings();
  settings.GetFileFilterOptions().SetEnableFilterByDateSpan(false);
  SetPanel(settings.GetLeftPanel(), arguments.Required("--left"), arguments.Value("--backup-left"));
  SetPanel(settings.GetRightPanel(), arguments.Required("--right"), arguments.Value("--backup-right"));
  IORVProjectOptions& options = settings.GetProjectOptions();
  const QString trackingFolder = arguments.Value("--track");
  options.SetEnableTrackingOptions(!trackingFolder.isEmpty());
  if (!trackingFolder.isEmpty()) options.SetTrackingOptionsFolder(ForcedFolderName(trackingFolder));
  settings.GetAdvancedSettings().SetCompareByFileContent(arguments.Content);
  return project;
}

// ---- Callbacks that count ----

class TScanCounter final : public TSkipRefObject, public IORVOnFindDifferentFiles {
 public:
  void ScanProgress(const QString&) override { ++Names; }
  void OnBegin() override {}
  void OnEnd() override {}
  void OnFailed() override {}
  void OnSucceeded() override { Succeeded = true; }
  void OnCountStarted() override {}
  void OnCountFinished(int32_t count) override { RootItems = count; }
  void OnFolderProgress(const QString&, const QString&, int64_t, int64_t, int64_t) override { ++FolderPairs; }
  void OnFileProgress(const QString&, const QString&, int64_t, int64_t, int64_t) override { ++FilePairs; }

  int64_t Names = 0;
  int64_t RootItems = 0;
  int64_t FolderPairs = 0;
  int64_t FilePairs = 0;
  bool Succeeded = false;
};

class TApplyCounter final : public TSkipRefObject, public IORVOnFilesSynchronize {
 public:
  void OnBegin() override {}
  void OnEnd() override {}
  void OnFailed() override {}
  void OnSucceeded() override {}
  void OnCountStarted() override {}
  void OnCountFinished(int32_t count) override { Total = count; }
  void OnFolderProgress(int32_t, int32_t, const QString&, const QString&) override { ++Folders; }
  void OnFileProgress(int32_t, int32_t, const QString&, const QString&) override { ++Files; }

  int64_t Total = 0;
  int64_t Folders = 0;
  int64_t Files = 0;
};

// Every node below node: how many, and the errors on them.
void WalkTree(IORVCompareState& node, int64_t& nodes, QStringList& errors) {
  ++nodes;
  if (!node.GetLastError().isEmpty()) errors << node.GetLastError();
  for (int i = 0; i < node.GetChildCount(); ++i) WalkTree(*node.GetChild(i), nodes, errors);
}

// Prints the tree's size, errors and action counts; answers the number of nodes with an error.
int64_t PrintTree(IORVCompareState* root, const char* prefix) {
  int64_t nodes = 0;
  QStringList errors;
  if (root) WalkTree(*root, nodes, errors);
  const QString name = QString::fromLatin1(prefix);
  Print(qPrintable(name + QStringLiteral("nodes")), nodes);
  Print(qPrintable(name + QStringLiteral("errors")), errors.size());
  PrintSome("node error", errors);
  static const char* const kActionNames[kCopyActionCount] = {"leave_intact", "left_to_right", "right_to_left",
                                                            "ask_me",       "delete_left",   "delete_right"};
  int64_t actions = 0;
  for (int action = 0; action < kCopyActionCount; ++action) {
    const int64_t count = root ? root->GetChildActionCount(TCopyAction(action)) : 0;
    Print(qPrintable(name + QString::fromLatin1(kActionNames[action])), count);
    if (action != caLeaveIntact) actions += count;
  }
  Print(qPrintable(name + QStringLiteral("actions")), actions);
  return errors.size();
}

// ---- Commands ----

int RunSync(const TArguments& arguments) {
  const QString to = arguments.Value("--to").isEmpty() ? QStringLiteral("right") : arguments.Value("--to");
  if (to != QStringLiteral("right") && to != QStringLiteral("left") && to != QStringLiteral("none"))
    throw EBenchUsage(QStringLiteral("--to wants right, left or none"));
  std::unique_ptr<TCorvaProject> project = NewProject(arguments);

  TScanCounter scan;
  const TStopwatch scanWatch;
  project->ScanFolders(&scan);
  PrintSeconds("scan_seconds", scanWatch.Seconds());
  Print("names_listed", scan.Names);
  Print("root_items", scan.RootItems);
  Print("folder_pairs", scan.FolderPairs);
  Print("file_pairs", scan.FilePairs);
  Print("scan_warnings", project->GetScanWarnings().size());
  PrintSome("scan warning", project->GetScanWarnings());
  bool ok = scan.Succeeded && PrintTree(project->GetRootState(), "") == 0;

  if (to != QStringLiteral("none")) {
    TApplyCounter apply;
    const TStopwatch applyWatch;
    const TRunSummary summary = project->ApplyChanges(to == QStringLiteral("left"), &apply);
    PrintSeconds("apply_seconds", applyWatch.Seconds());
    Print("apply_total", apply.Total);
    Print("apply_folder_steps", apply.Folders);
    Print("apply_file_steps", apply.Files);
    Print("done", summary.Done);
    Print("failed", summary.Failed);
    Print("skipped", summary.Skipped);
    Print("cancelled", summary.Cancelled ? 1 : 0);
    ok = PrintTree(project->GetRootState(), "after_") == 0 && ok && summary.Succeeded();
  }
  Print("result", ok ? QStringLiteral("ok") : QStringLiteral("failed"));
  return ok ? 0 : 1;
}

// The logs of make-logs: run k writes records k*records ... k*records + records - 1, record n
// being about path n mod Paths(), so that each path is in 5 runs.
struct TLogPlan {
  int Logs;
  int Records;

  int64_t Paths() const { return std::max<int64_t>(1, int64_t(Logs) * Records / 5); }
  int64_t PathOf(int log, int record) const { return (int64_t(log) * Records + record) % Paths(); }
  static QString FolderName(int64_t path) { return Format(QStringLiteral("d%.4d"), {path / 100}); }
  static QString FileName(int64_t path) { return Format(QStringLiteral("f%.6d.dat"), {path}); }
  // One run a minute from 2024-01-01 00:00 GMT; whole seconds, as the log keeps item times.
  static DateTime RunTime(int log) { return EncodeDateTime(2024, 1, 1, 0, 0, 0, 0) + log / 1440.0; }
};

TLogPlan PlanOf(const TArguments& arguments) { return {arguments.Number("--logs"), arguments.Number("--records")}; }

std::shared_ptr<ICommonFolderFSItem> FolderOf(const QString& fullName) {
  return Supports<ICommonFolderFSItem>(GetFileSystemManager()->GetItemByFullName(fullName));
}

int RunMakeLogs(const TArguments& arguments) {
  const TLogPlan plan = PlanOf(arguments);
  TArguments withBackups = arguments;
  // The history logs only what it may back up.
  withBackups.Values[QStringLiteral("--backup-left")] = arguments.Required("--work") + QStringLiteral("/logs-backup-L");
  withBackups.Values[QStringLiteral("--backup-right")] = arguments.Required("--work") + QStringLiteral("/logs-backup-R");
  arguments.Required("--track");
  std::unique_ptr<TCorvaProject> project = NewProject(withBackups);
  auto* history = dynamic_cast<TORVBasicHistory*>(project->GetHistory());
  ORV_ASSERT(history);

  // The folders of the paths, on both sides.
  std::vector<std::shared_ptr<ICommonFolderFSItem>> folders[2];
  for (const bool left : {true, false}) {
    IORVPanelOptions& panel = left ? project->GetSettings().GetLeftPanel() : project->GetSettings().GetRightPanel();
    const auto root = FolderOf(panel.GetPrimaryFolder());
    for (int64_t path = 0; path < plan.Paths(); path += 100) {
      const QString name = TLogPlan::FolderName(path);
      Check(root->CreateFolder(name), Format(QStringLiteral("Can't create %s"), {name}));
      folders[left ? 0 : 1].push_back(FolderOf(root->GetFullName() + QLatin1Char('/') + name));
    }
  }

  const TStopwatch watch;
  for (int log = 0; log < plan.Logs; ++log) {
    history->SetClock([log] { return TLogPlan::RunTime(log); });
    history->BeginHistory();
    for (int record = 0; record < plan.Records; ++record) {
      const int64_t path = plan.PathOf(log, record);
      const bool left = path % 2 == 0;
      const auto& folder = folders[left ? 0 : 1][size_t(path / 100)];
      const QString name = TLogPlan::FileName(path);
      // A quarter deletions, the rest new files; neither target exists, so nothing is copied.
      const bool logged = record % 4 == 3 ? history->BeforeFileDelete(left, folder, name) &&
                                                history->AfterFileDelete(left, folder, name)
                                          : history->BeforeFileWrite(left, folder, nullptr, name) &&
                                                history->AfterFileWrite(left, folder, name);
      Check(logged, Format(QStringLiteral("The history refused %s"), {name}));
    }
    history->EndHistory();
  }
  PrintSeconds("make_logs_seconds", watch.Seconds());
  Print("logs", plan.Logs);
  Print("records", int64_t(plan.Logs) * plan.Records);
  Print("result", QStringLiteral("ok"));
  return 0;
}

int RunReload(const TArguments& arguments) {
  const TLogPlan plan = PlanOf(arguments);
  arguments.Required("--track");
  std::unique_ptr<TCorvaProject> project = NewProject(arguments);
  TORVHistoryLookupEngine engine(project.get());

  const TStopwatch reloadWatch;
  engine.Reload();
  PrintSeconds("reload_seconds", reloadWatch.Seconds());
  Print("warnings", engine.GetWarnings().size());
  PrintSome("warning", engine.GetWarnings());

  // The latest run of each path, as the plan wrote them.
  std::vector<int> latest(size_t(plan.Paths()), -1);
  for (int log = 0; log < plan.Logs; ++log)
    for (int record = 0; record < plan.Records; ++record) latest[size_t(plan.PathOf(log, record))] = log;

  ICommonFileSystemPtr fileSystem = GetFileSystemManager()->GetFileSystemByFullName(
      project->GetSettings().GetLeftPanel().GetPrimaryFolder());
  int64_t found = 0;
  int64_t latestFound = 0;
  const TStopwatch lookupWatch;
  for (int64_t path = 0; path < plan.Paths(); ++path) {
    const QString relativePath = TLogPlan::FolderName(path) + QLatin1Char('/') + TLogPlan::FileName(path);
    if (IHistoryRecord* record = engine.GetMaxItem(*fileSystem, relativePath)) {
      ++found;
      if (record->GetUpdateDateTime() == TLogPlan::RunTime(latest[size_t(path)])) ++latestFound;
    }
  }
  PrintSeconds("lookup_seconds", lookupWatch.Seconds());
  Print("paths", plan.Paths());
  Print("paths_found", found);
  Print("paths_latest", latestFound);
  const bool ok = found == plan.Paths() && latestFound == found && engine.GetWarnings().isEmpty();
  Print("result", ok ? QStringLiteral("ok") : QStringLiteral("failed"));
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const TArguments arguments = ParseArguments(argc, argv);
    TRuntime runtime(arguments.Required("--work"));
    if (arguments.Command == QStringLiteral("sync")) return RunSync(arguments);
    if (arguments.Command == QStringLiteral("make-logs")) return RunMakeLogs(arguments);
    if (arguments.Command == QStringLiteral("reload")) return RunReload(arguments);
    throw EBenchUsage(Format(QStringLiteral("unknown command %s"), {arguments.Command}));
  } catch (const EBenchUsage& e) {
    std::fprintf(stderr, "orv-sync-bench: %s\n", qPrintable(e.Message()));
    return 2;
  } catch (const Exception& e) {
    std::fprintf(stderr, "orv-sync-bench: %s: %s\n", qPrintable(e.ClassName()), qPrintable(e.Message()));
    Print("result", QStringLiteral("error"));
    return 1;
  }
}
