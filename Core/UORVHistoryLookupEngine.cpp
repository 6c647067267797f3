#include "Core/UORVHistoryLookupEngine.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "common/Format.h"
#include "common/LangTools.h"
#include "common/TextCompare.h"
#include "common/TimeTools.h"
#include "common/UTF8Lists.h"
#include "common/WinTools.h"

namespace {

constexpr int64_t kMsPerDayInt = 86'400'000;

QString AttributeText(const pugi::xml_node& node, const char* name) {
  return QString::fromUtf8(node.attribute(name).value());
}

bool HasAttributes(const pugi::xml_node& node, std::initializer_list<const char*> names) {
  return std::all_of(names.begin(), names.end(), [&](const char* name) { return bool(node.attribute(name)); });
}

// The operation of an "action" element; nullopt for an unknown name or side.
std::optional<THistoryAction> ReadHistoryAction(const QString& name, const QString& applyTo) {
  static const std::array<QString, 4> kCopies{QStringLiteral("FileCreate"), QStringLiteral("FileReplace"),
                                              QStringLiteral("FolderCreate"), QStringLiteral("FolderReplace")};
  static const std::array<QString, 2> kDeletions{QStringLiteral("FileDelete"), QStringLiteral("FolderDelete")};
  const auto named = [&](const auto& names) {
    return std::any_of(names.begin(), names.end(), [&](const QString& known) { return SameTextOrdinal(name, known); });
  };
  const bool left = SameTextOrdinal(applyTo, QStringLiteral("Left"));
  if (!left && !SameTextOrdinal(applyTo, QStringLiteral("Right"))) return std::nullopt;
  if (named(kCopies)) return left ? haCopyLeft : haCopyRight;
  if (named(kDeletions)) return left ? haDeleteLeft : haDeleteRight;
  return std::nullopt;
}

// Where a log comes in the order of runs: the writer names a later run of the same second
// "Actions<stamp>-2.xml", "-3"..., which must follow "Actions<stamp>.xml" (plain text order would
// put them first, and "-10" before "-2").
std::pair<QString, int> RunOrderOf(const QString& logName) {
  const qsizetype dot = logName.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot < 0 ? logName : logName.left(dot);
  const qsizetype dash = stem.lastIndexOf(QLatin1Char('-'));
  bool numbered = false;
  const int number = dash < 0 ? 0 : stem.mid(dash + 1).toInt(&numbered);
  return numbered && number > 1 ? std::pair(stem.left(dash), number) : std::pair(stem, 1);
}

// The full name under which the history writer names a side's root.
QString RootFullName(IORVPanelOptions& panel) {
  const QString primaryFolder = panel.GetPrimaryFolder();
  const ICommonFSItemPtr root = GetFileSystemManager()->TryGetItemByFullName(primaryFolder);
  return root ? root->GetFullName() : primaryFolder;
}

bool SameRoot(const pugi::xml_node& actions, const char* attribute, const QString& rootFullName) {
  const pugi::xml_attribute written = actions.attribute(attribute);
  return !written || QString::fromUtf8(written.value()) == rootFullName;
}

}  // namespace

THistoryLeafItem::THistoryLeafItem(DateTime updateDateTime, THistoryAction historyAction, DateTime runDateTime)
    : FDateTime(updateDateTime), FHistoryAction(historyAction), FRunDateTime(runDateTime) {}

void THistoryLeafItems::Add(const QString& itemName, std::unique_ptr<THistoryLeafItem> item) {
  std::unique_ptr<THistoryLeafItem>& slot = FItems[itemName];
  if (!slot || slot->GetRunDateTime() <= item->GetRunDateTime()) slot = std::move(item);
}

THistoryLeafItem* THistoryLeafItems::GetMaxItem(const QString& itemName) const {
  const auto found = FItems.find(itemName);
  return found == FItems.end() ? nullptr : found->second.get();
}

void THistoryFolderItems::Add(const QString& itemFolder, const QString& itemName,
                              std::unique_ptr<THistoryLeafItem> item) {
  FFolders[itemFolder].Add(itemName, std::move(item));
}

THistoryLeafItem* THistoryFolderItems::GetMaxItem(const QString& itemFolder, const QString& itemName) const {
  const auto found = FFolders.find(itemFolder);
  return found == FFolders.end() ? nullptr : found->second.GetMaxItem(itemName);
}

TORVHistoryLookupEngine::TORVHistoryLookupEngine(IORVProject* project, TClock clock)
    : FProject(project), FClock(clock ? std::move(clock) : TClock(NowGMT)) {
  ORV_ASSERT(FProject);
}

void TORVHistoryLookupEngine::Reload() {
  FHistory.Clear();
  FWarnings.clear();
  const int64_t nowMs = DateTimeToUnixMs(FClock());
  IORVProjectSettings& settings = FProject->GetSettings();
  IORVProjectOptions& options = settings.GetProjectOptions();
  if (!options.GetEnableTrackingOptions()) return;
  const std::shared_ptr<ICommonFolderFSItem> folder =
      Supports<ICommonFolderFSItem>(GetFileSystemManager()->TryGetItemByFullName(options.GetTrackingOptionsFolder()));
  if (!folder) return;

  TUTF8NamedInterfaceList listing;
  folder->EnumerateItems(QStringLiteral("*.xml"), QString(), false, listing, nullptr, true);
  std::vector<std::pair<QString, std::shared_ptr<ICommonFileFSItem>>> logs;
  for (int i = 0; i < listing.Count(); ++i)
    if (std::shared_ptr<ICommonFileFSItem> file = Supports<ICommonFileFSItem>(listing.GetItem(i)))
      logs.emplace_back(listing.GetName(i), std::move(file));
  // Records of runs with the same start time: the later run's are read last and win.
  std::sort(logs.begin(), logs.end(),
            [](const auto& a, const auto& b) { return RunOrderOf(a.first) < RunOrderOf(b.first); });

  IORVFileFilterOptions& filter = settings.GetFileFilterOptions();
  const QString leftRoot = RootFullName(settings.GetLeftPanel());
  const QString rightRoot = RootFullName(settings.GetRightPanel());
  for (const auto& [name, file] : logs) {
    if (filter.GetEnableFilterByDateSpan()) {
      const std::shared_ptr<ICommonFSElement> element = Supports<ICommonFSElement>(file);
      const int64_t age = element ? nowMs - DateTimeToUnixMs(element->GetUpdateDateTimeGMT()) : -1;
      if (age <= 0 || age / kMsPerDayInt > filter.GetIncludeOnlyLastDaysNumber()) continue;
    }
    ReadLog(file, leftRoot, rightRoot);
  }
}

void TORVHistoryLookupEngine::ReadLog(const std::shared_ptr<ICommonFileFSItem>& file, const QString& leftRoot,
                                      const QString& rightRoot) {
  const QString fileName = file->GetFullName();
  QString text;
  try {
    const IStreamPtr stream = file->OpenStream(false);
    text = LoadTextFromIStream(*stream);
    stream->Commit(STGC_DEFAULT);
  } catch (const EAbort&) {
    throw;
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception& e) {
    Warn(fileName, e.Message());
    return;
  }

  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.utf16(), size_t(text.size()) * sizeof(char16_t),
                                                             pugi::parse_default, pugi::encoding_utf16_le);
  const pugi::xml_node actions = document.document_element();
  if (!parsed || std::string_view(actions.name()) != "actions") {
    Warn(fileName, parsed ? TranslateString(QStringLiteral("UORVHistoryLookupEngine_NoActions"),
                                            QStringLiteral("it has no \"actions\" element"))
                          : QString::fromUtf8(parsed.description()));
    return;
  }
  if (!SameRoot(actions, "LeftRoot", leftRoot) || !SameRoot(actions, "RightRoot", rightRoot)) return;

  const DateTime runDateTime = ParseGMTDateTimeDef(AttributeText(actions, "GMTDateTime"), 0);
  int skipped = 0;
  for (const pugi::xml_node& element : actions.children()) {
    if (element.type() != pugi::node_element) continue;
    const std::optional<THistoryAction> historyAction =
        ReadHistoryAction(AttributeText(element, "name"), AttributeText(element, "applyTo"));
    const DateTime itemDateTime = ParseGMTDateTimeDef(AttributeText(element, "itemDateTimeGMT"), 0);
    if (std::string_view(element.name()) != "action" || !historyAction || itemDateTime == 0 ||
        !HasAttributes(element, {"itemFolder", "itemName"})) {
      ++skipped;
      continue;
    }
    FHistory.Add(AttributeText(element, "itemFolder"), AttributeText(element, "itemName"),
                 std::make_unique<THistoryLeafItem>(itemDateTime, *historyAction, runDateTime));
  }
  if (skipped > 0)
    FWarnings << Format(TranslateString(QStringLiteral("UORVHistoryLookupEngine_EntriesSkipped"),
                                        QStringLiteral("Action log %s: %d malformed entries skipped")),
                        {fileName, skipped});
}

void TORVHistoryLookupEngine::Warn(const QString& fileName, const QString& reason) {
  FWarnings << Format(TranslateString(QStringLiteral("UORVHistoryLookupEngine_LogSkipped"),
                                      QStringLiteral("Action log %s skipped: %s")),
                      {fileName, reason});
}

THistoryLeafItem* TORVHistoryLookupEngine::Find(ICommonFileSystem& fileSystem, const QString& relativePath) const {
  ORV_ASSERT(!relativePath.isEmpty());
  const qsizetype separator = relativePath.lastIndexOf(fileSystem.GetSeparator());
  return FHistory.GetMaxItem(separator < 0 ? QString() : relativePath.left(separator),
                             relativePath.mid(separator + 1));
}

bool TORVHistoryLookupEngine::ItemFound(ICommonFileSystem& fileSystem, const QString& relativePath) {
  return Find(fileSystem, relativePath) != nullptr;
}

bool TORVHistoryLookupEngine::HistoryDateDiffers(ICommonFileSystem& fileSystem, const QString& relativePath,
                                                 DateTime dateTime) {
  const THistoryLeafItem* item = Find(fileSystem, relativePath);
  return item && DateTimeToUnixMs(item->GetUpdateDateTime()) != DateTimeToUnixMs(dateTime);
}

DateTime TORVHistoryLookupEngine::GetMaxUpdateDateTime(ICommonFileSystem& fileSystem, const QString& relativePath) {
  const THistoryLeafItem* item = Find(fileSystem, relativePath);
  return item ? item->GetUpdateDateTime() : 0;
}

IHistoryRecord* TORVHistoryLookupEngine::GetMaxItem(ICommonFileSystem& fileSystem, const QString& relativePath) {
  return Find(fileSystem, relativePath);
}
