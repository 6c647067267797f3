#include "Core/UORVHistoryLookupEngine.h"

#include <pugixml.hpp>

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Format.h"
#include "common/LangTools.h"
#include "common/TimeTools.h"
#include "common/UTF8Lists.h"
#include "common/WideTools.h"
#include "common/WinTools.h"

namespace {

constexpr int64_t kMsPerDayInt = 86'400'000;

// Only attribute values are read, with their references decoded and their white space read as
// blanks, as XML reads them. No document type is read, so no entity of a log's own is expanded.
constexpr unsigned kLogParseFlags = pugi::parse_escapes | pugi::parse_wconv_attribute;

// The bytes of a log read at a time.
constexpr uint32_t kLogPieceSize = 64 * 1024;

// The operations and sides a log names. They are matched ignoring the case of ASCII letters, which
// is SameTextOrdinal's comparison for them: the only code unit outside ASCII that lowers into
// ASCII is U+212A KELVIN SIGN, to "k", and no name holds a "k".
struct TLoggedOperation {
  std::string_view Name;
  bool Copy;  // else a deletion
  bool Folder;
};
constexpr TLoggedOperation kOperations[] = {{"FileCreate", true, false},   {"FileReplace", true, false},
                                            {"FolderCreate", true, true},  {"FolderReplace", true, true},
                                            {"FileDelete", false, false}, {"FolderDelete", false, true}};
constexpr std::string_view kLeft = "Left", kRight = "Right";
constexpr bool HasNoK(std::string_view name) { return name.find_first_of("kK") == std::string_view::npos; }
static_assert(HasNoK(kLeft) && HasNoK(kRight) &&
              std::ranges::all_of(kOperations, [](const TLoggedOperation& operation) { return HasNoK(operation.Name); }));

constexpr char LowerAscii(char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; }

bool SameAsciiText(std::string_view text, std::string_view name) {
  return std::ranges::equal(text, name, [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

struct TReadOperation {
  THistoryAction Action;
  bool Folder;
};

// The operation of an "action" element from its UTF-8 "name" and "applyTo"; nullopt for an
// unknown name or side.
std::optional<TReadOperation> ReadHistoryAction(std::string_view name, std::string_view applyTo) {
  const bool left = SameAsciiText(applyTo, kLeft);
  if (!left && !SameAsciiText(applyTo, kRight)) return std::nullopt;
  const auto known = std::ranges::find_if(
      kOperations, [&](const TLoggedOperation& operation) { return SameAsciiText(name, operation.Name); });
  if (known == std::end(kOperations)) return std::nullopt;
  if (known->Copy) return TReadOperation{left ? haCopyLeft : haCopyRight, known->Folder};
  return TReadOperation{left ? haDeleteLeft : haDeleteRight, known->Folder};
}

// A UTF-8 value as UTF-16, without a copy on the heap when it is short ASCII text, as logged times are.
class TShortText {
 public:
  explicit TShortText(std::string_view utf8) {
    if (utf8.size() <= FShort.size() && std::ranges::all_of(utf8, [](char ch) { return uchar(ch) < 0x80; })) {
      std::ranges::copy(utf8, FShort.begin());
      FView = QStringView(FShort.data(), qsizetype(utf8.size()));
    } else {
      FLong = QString::fromUtf8(utf8);
      FView = FLong;
    }
  }
  TShortText(const TShortText&) = delete;
  TShortText& operator=(const TShortText&) = delete;

  QStringView View() const { return FView; }

 private:
  std::array<char16_t, 32> FShort;
  QString FLong;
  QStringView FView;
};

// The time a UTF-8 value holds (ParseGMTDateTimeDef); 0 when it is unreadable.
DateTime ReadDateTime(std::string_view value) { return ParseGMTDateTimeDef(TShortText(value).View(), 0); }

// The attributes of an "action" element that make a record, null when missing; of two of a name
// the first counts. Read in one pass over the element's attributes.
struct TActionAttributes {
  const char* Name = nullptr;
  const char* ApplyTo = nullptr;
  const char* ItemFolder = nullptr;
  const char* ItemName = nullptr;
  const char* ItemDateTimeGMT = nullptr;

  explicit TActionAttributes(const pugi::xml_node& element) {
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute()) {
      const std::string_view name = attribute.name();
      const char** slot = name == "name"              ? &Name
                          : name == "applyTo"         ? &ApplyTo
                          : name == "itemFolder"      ? &ItemFolder
                          : name == "itemName"        ? &ItemName
                          : name == "itemDateTimeGMT" ? &ItemDateTimeGMT
                                                      : nullptr;
      if (slot && !*slot) *slot = attribute.value();
    }
  }
};

// Appends code point cp to out as UTF-8; returns the end.
char* AppendUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = char(cp);
  } else if (cp < 0x800) {
    *out++ = char(0xC0 | cp >> 6);
    *out++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = char(0xE0 | cp >> 12);
    *out++ = char(0x80 | (cp >> 6 & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  } else {
    *out++ = char(0xF0 | cp >> 18);
    *out++ = char(0x80 | (cp >> 12 & 0x3F));
    *out++ = char(0x80 | (cp >> 6 & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  }
  return out;
}

// When the eight UTF-16LE code units at units are all ASCII, writes them to out as eight bytes.
bool AppendAscii8(const uchar* units, char* out) {
  uint64_t low = 0, high = 0;
  std::memcpy(&low, units, 8);
  std::memcpy(&high, units + 8, 8);
  low = qFromLittleEndian(low);
  high = qFromLittleEndian(high);
  if (((low | high) & 0xFF80'FF80'FF80'FF80) != 0) return false;
  // 00 d 00 c 00 b 00 a (from the high end) to d c b a.
  const auto pack = [](uint64_t four) {
    four |= four >> 8;
    return (four & 0xFFFF) | (four >> 16 & 0xFFFF'0000);
  };
  const uint64_t eight = qToLittleEndian(pack(low) | pack(high) << 32);
  std::memcpy(out, &eight, 8);
  return true;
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

// The root a log names for a side; nullopt when it names none.
std::optional<QString> LoggedRoot(const pugi::xml_node& actions, const char* attribute) {
  const pugi::xml_attribute written = actions.attribute(attribute);
  if (!written) return std::nullopt;
  return QString::fromUtf8(written.value());
}

// Whether a log's identity of a root (empty or missing in older logs) names another folder than
// the one now there; unknown counts as the same.
bool RootReplaced(const pugi::xml_node& actions, const char* attribute, const QString& identity) {
  const QString logged = QString::fromUtf8(actions.attribute(attribute).value());
  return !logged.isEmpty() && logged != identity;
}

}  // namespace

THistoryLeafItem::THistoryLeafItem(DateTime updateDateTime, THistoryAction historyAction, const THistoryRun& run,
                                   bool folder)
    : FDateTime(updateDateTime), FHistoryAction(historyAction), FRun(run), FFolder(folder) {}

void THistoryLeafItem::Replace(DateTime updateDateTime, THistoryAction historyAction, const THistoryRun& run,
                               bool folder) {
  FDateTime = updateDateTime;
  FHistoryAction = historyAction;
  FRun = run;
  FFolder = folder;
}

void THistoryLeafItems::Add(const QString& itemName, DateTime updateDateTime, THistoryAction historyAction,
                            const THistoryRun& run, bool folder) {
  const auto [slot, added] = FItems.try_emplace(itemName, updateDateTime, historyAction, run, folder);
  if (!added && slot->second.GetRunDateTime() <= run.Start) slot->second.Replace(updateDateTime, historyAction, run, folder);
}

int THistoryLeafItems::CopiedFileCount() const {
  return int(std::ranges::count_if(FItems, [](const auto& item) {
    const THistoryAction action = item.second.GetHistoryAction();
    return !item.second.IsFolder() && (action == haCopyLeft || action == haCopyRight);
  }));
}

int THistoryFolderItems::CopiedFileCount() const {
  int count = 0;
  for (const auto& [name, folder] : FFolders) count += folder.CopiedFileCount();
  return count;
}

THistoryLeafItem* THistoryLeafItems::GetMaxItem(const QString& itemName) {
  const auto found = FItems.find(itemName);
  return found == FItems.end() ? nullptr : &found->second;
}

THistoryLeafItem* THistoryFolderItems::GetMaxItem(const QString& itemFolder, const QString& itemName) {
  const auto found = FFolders.find(itemFolder);
  return found == FFolders.end() ? nullptr : found->second.GetMaxItem(itemName);
}

// A log's text as UTF-8, which the XML parser reads in place. The history writes UTF-16LE; it is
// converted as the parser would convert it (a surrogate without its partner is dropped, and so is
// an odd last byte), in pieces, so that no UTF-16 copy of a whole log is held. The buffers serve
// log after log.
class TORVHistoryLookupEngine::TLogText {
 public:
  // Reads the content of stream (errors as LoadTextFromIStream's); the text is valid until the
  // next Read.
  void Read(IStream& stream) {
    const uint32_t size = GetIStreamTextSize(stream);
    // At most three bytes for each UTF-16 code unit (four for a pair), and room for an end tag.
    const size_t capacity = size_t(size / 2) * 3 + kEndTag.size();
    if (capacity > FCapacity) {
      FText.reset();  // before the larger one is made
      FText = std::make_unique_for_overwrite<char[]>(capacity);
      FCapacity = capacity;
    }
    FSize = 0;
    char16_t lead = 0;
    for (uint32_t done = 0; done < size;) {
      const uint32_t count = std::min(size - done, kLogPieceSize);
      ReadIStreamExact(stream, FPiece.data(), count);
      Append(count / 2, lead);
      done += count;
    }
  }
  char* Data() { return FText.get(); }
  size_t Size() const { return FSize; }

  // A log whose run was killed ends inside its root element, with a line cut anywhere. Such a
  // text is cut after its last whole tag and the root's end tag added; true when that was done.
  // Values never hold a ">" (the history escapes it), so the last one ends a whole tag.
  bool CloseCutShort() {
    const std::string_view text(FText.get(), FSize);
    const size_t start = text.find(kStartTag);
    if (start == std::string_view::npos || text.rfind(kEndTag) != std::string_view::npos)
      return false;
    const size_t startEnd = text.find('>', start);
    // No whole start tag, or a root element that closes itself.
    if (startEnd == std::string_view::npos || text[startEnd - 1] == '/') return false;
    FSize = text.rfind('>') + 1;
    std::ranges::copy(kEndTag, FText.get() + FSize);
    FSize += kEndTag.size();
    return true;
  }

 private:
  // Converts the first units code units of the piece; lead: a lead surrogate that ended the
  // previous piece, or 0.
  void Append(uint32_t units, char16_t& lead) {
    const auto* bytes = reinterpret_cast<const uchar*>(FPiece.data());
    char* out = FText.get() + FSize;
    for (uint32_t i = 0; i < units;) {
      if (lead == 0 && units - i >= 8 && AppendAscii8(bytes + 2 * i, out)) {  // as most of a log is
        out += 8;
        i += 8;
        continue;
      }
      const char16_t unit = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
      ++i;
      if (QChar::isLowSurrogate(unit)) {
        if (lead != 0) out = AppendUtf8(QChar::surrogateToUcs4(std::exchange(lead, 0), unit), out);
        continue;
      }
      lead = QChar::isHighSurrogate(unit) ? unit : 0;
      if (lead == 0) out = AppendUtf8(unit, out);
    }
    FSize = size_t(out - FText.get());
  }

  static constexpr std::string_view kStartTag = "<actions";
  static constexpr std::string_view kEndTag = "</actions>";

  std::array<char, kLogPieceSize> FPiece;
  std::unique_ptr<char[]> FText;
  size_t FCapacity = 0;
  size_t FSize = 0;
};

TORVHistoryLookupEngine::TORVHistoryLookupEngine(IORVProject* project, TClock clock)
    : FProject(project), FClock(clock ? std::move(clock) : TClock(NowGMT)) {
  ORV_ASSERT(FProject);
}

void TORVHistoryLookupEngine::Reload() {
  FHistory.Clear();
  FWarnings.clear();
  FRecordedFileCount = 0;
  const int64_t nowMs = DateTimeToUnixMs(FClock());
  IORVProjectSettings& settings = FProject->GetSettings();
  for (const bool left : {true, false}) {
    // The full name under which the history writer names the root, and the folder's identity.
    const QString primaryFolder = (left ? settings.GetLeftPanel() : settings.GetRightPanel()).GetPrimaryFolder();
    const ICommonFSItemPtr item = GetFileSystemManager()->TryGetItemByFullName(primaryFolder);
    TRoot& root = left ? FLeft : FRight;
    root.FullName = item ? item->GetFullName() : ExcludeTrailingSeparator(primaryFolder);
    root.Identity = FolderIdentityOf(item);
    root.Found = item != nullptr;
    root.Logged = false;
  }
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
  const bool rootMissing = !FLeft.Found || !FRight.Found;
  const auto text = std::make_unique<TLogText>();
  for (const auto& [name, file] : logs) {
    bool inSpan = true;
    if (filter.GetEnableFilterByDateSpan()) {
      const std::shared_ptr<ICommonFSElement> element = Supports<ICommonFSElement>(file);
      const int64_t age = element ? nowMs - DateTimeToUnixMs(element->GetUpdateDateTimeGMT()) : -1;
      inSpan = age > 0 && age / kMsPerDayInt <= filter.GetIncludeOnlyLastDaysNumber();
    }
    if (inSpan) {
      ReadLog(file, true, *text);
    } else if (rootMissing) {
      // Only the roots such a log names count: nothing in it is reported.
      const qsizetype warned = FWarnings.size();
      ReadLog(file, false, *text);
      FWarnings.erase(FWarnings.begin() + warned, FWarnings.end());
    }
  }
  FRecordedFileCount = FHistory.CopiedFileCount();
}

void TORVHistoryLookupEngine::ReadLog(const std::shared_ptr<ICommonFileFSItem>& file, bool withRecords,
                                      TLogText& text) {
  const QString fileName = file->GetFullName();
  try {
    const IStreamPtr stream = file->OpenStream(false);
    text.Read(*stream);
    stream->Commit(STGC_DEFAULT);
  } catch (const EAbort&) {
    throw;
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception& e) {
    Warn(fileName, e.Message());
    return;
  }

  if (text.CloseCutShort())
    FWarnings << Format(TranslateString(QStringLiteral("UORVHistoryLookupEngine_CutShort"),
                                        QStringLiteral("Action log %s ends early, as a run that was stopped leaves "
                                                       "it; it is read up to its last whole entry")),
                        {fileName});
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer_inplace(text.Data(), text.Size(), kLogParseFlags, pugi::encoding_utf8);
  const pugi::xml_node actions = document.document_element();
  if (!parsed || std::string_view(actions.name()) != "actions") {
    Warn(fileName, parsed ? TranslateString(QStringLiteral("UORVHistoryLookupEngine_NoActions"),
                                            QStringLiteral("it has no \"actions\" element"))
                          : QString::fromUtf8(parsed.description()));
    return;
  }
  const std::optional<QString> loggedLeft = LoggedRoot(actions, "LeftRoot");
  const std::optional<QString> loggedRight = LoggedRoot(actions, "RightRoot");
  // Every log this program writes names both roots: one that does not cannot be told apart from
  // a log of other folders.
  if (!loggedLeft || !loggedRight) {
    Warn(fileName, TranslateString(QStringLiteral("UORVHistoryLookupEngine_NoRoots"),
                                   QStringLiteral("it does not name the folders it was written for")));
    return;
  }
  for (TRoot* root : {&FLeft, &FRight})
    root->Logged = root->Logged || *loggedLeft == root->FullName || *loggedRight == root->FullName;
  if (!withRecords || *loggedLeft != FLeft.FullName || *loggedRight != FRight.FullName) return;

  const THistoryRun run{ReadDateTime(actions.attribute("GMTDateTime").value()),
                        RootReplaced(actions, "LeftRootId", FLeft.Identity),
                        RootReplaced(actions, "RightRootId", FRight.Identity)};
  int skipped = 0;
  // Records come in runs of one folder: the folder's records are looked up once for each run.
  std::string_view folderName;
  THistoryLeafItems* folder = nullptr;
  for (const pugi::xml_node& element : actions.children()) {
    if (element.type() != pugi::node_element) continue;
    const TActionAttributes attributes(element);
    const std::optional<TReadOperation> historyAction =
        attributes.Name && attributes.ApplyTo ? ReadHistoryAction(attributes.Name, attributes.ApplyTo) : std::nullopt;
    const DateTime itemDateTime =
        historyAction && attributes.ItemDateTimeGMT ? ReadDateTime(attributes.ItemDateTimeGMT) : 0;
    if (std::string_view(element.name()) != "action" || !historyAction || itemDateTime == 0 || !attributes.ItemFolder ||
        !attributes.ItemName) {
      ++skipped;
      continue;
    }
    if (!folder || folderName != attributes.ItemFolder) {
      folderName = attributes.ItemFolder;
      folder = &FHistory.Folder(QString::fromUtf8(folderName));
    }
    folder->Add(QString::fromUtf8(attributes.ItemName), itemDateTime, historyAction->Action, run,
                historyAction->Folder);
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

THistoryLeafItem* TORVHistoryLookupEngine::Find(ICommonFileSystem& fileSystem, const QString& relativePath) {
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
