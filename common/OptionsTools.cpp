/*
 * Keeps program options as INI text in memory and reads and writes them by paths such as "A/B/C",
 * where the part before the last "/" names a section and the rest a value. Sections sit in a list
 * with their text lines, and a hash from lower-cased names to list positions finds them, so
 * erasing from the list calls for rebuilding the hash. Getters go through one lookup under the
 * read lock, and the typed ones convert the text it yields. Edits take the write lock and set the
 * modified flag, which a completed save clears. Loading replaces the whole content by parsing
 * text, and saving writes the sections back out in list order.
 */
#include "common/OptionsTools.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>

#include "common/Format.h"
#include "common/LastError.h"
#include "common/LiteTools.h"
#include "common/TextCodec.h"
#include "common/TextCompare.h"
#include "common/WideTools.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Every "/" of a section name makes an ancestor section, whose name repeats the text before it: a
// name nested without bound would make the store grow with the square of its length.
constexpr qsizetype kMaxSectionDepth = 64;

// Counts slashes, not names: a name with 64 slashes, which is 65 nested names, still passes, and
// one with 65 slashes does not.
bool IsNestedTooDeep(const QString& ASectionName) { return ASectionName.count(QLatin1Char('/')) > kMaxSectionDepth; }

// Splits at the last slash: "A/B/C" gives section "A/B" and value name "C", while "/C" gives an
// empty section name. A path without a slash fails the assertion.
void SplitPath(const QString& APath, QString& ASection, QString& AValueName) {
  const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
  ORV_ASSERT_MSG(slash >= 0, Format(QStringLiteral("There are only form SectionName/ValueName supported in .ini "
                                                   "options. \"%s\" is wrong"),
                                    {APath}));
  ASection = APath.left(slash);
  AValueName = APath.mid(slash + 1);
}

// Whether the part of ALine before its first "=" equals AName ignoring case.
bool LineHasName(const QString& ALine, const QString& AName) {
  // Without "=" the position is -1, which no name length equals, so a plain line never matches
  // here.
  const qsizetype eq = ALine.indexOf(QLatin1Char('='));
  return eq == AName.size() && SameTextOrdinal(ALine.left(eq), AName);
}

// The line a reader finds: the last one named AName or equal to it as a whole; -1 if none.
qsizetype FindValueLine(const QStringList& ALines, const QString& AName) {
  // Going backwards makes the last match win: with "a=1" followed by a plain line "a", the plain
  // line is found and the value reads as empty.
  for (qsizetype i = ALines.size() - 1; i >= 0; --i)
    if (LineHasName(ALines[i], AName) || SameTextOrdinal(ALines[i], AName)) return i;
  return -1;
}

// The line a writer replaces: the first one named AName; -1 if none.
qsizetype IndexOfName(const QStringList& ALines, const QString& AName) {
  // Plain lines are passed over. Setting "a" where only a plain "a" exists therefore appends
  // "a=..." behind it, and the backward search of a reader then finds the new line.
  for (qsizetype i = 0; i < ALines.size(); ++i)
    if (LineHasName(ALines[i], AName)) return i;
  return -1;
}

// A plain line (no "=") that a reader finds by its whole text has no value.
QString ValueOfLine(const QString& ALine) {
  // Only the first "=" separates, so "a=b=c" has the value "b=c".
  const qsizetype eq = ALine.indexOf(QLatin1Char('='));
  return eq < 0 ? QString() : ALine.mid(eq + 1);
}

// Whether the text begins or ends with a blank.
bool IsBlankEdged(const QString& AText) {
  return !AText.isEmpty() && (AText.front() == QLatin1Char(' ') || AText.back() == QLatin1Char(' '));
}

// A text beginning or ending with a blank loses all leading and trailing blanks and control
// characters; any other text stays as it is (a line led by a tab keeps it).
QString TrimBlankEdged(const QString& AText) { return IsBlankEdged(AText) ? TrimBlanks(AText) : AText; }

// Typed readings of a value text; the Def getters take the default for a text that is none.
bool TextToBoolean(const QString& AName, const QString& AText) {
  // A text that reads differently under the two defaults is no Boolean.
  const bool value = TextToBoolDef(AText, false);
  if (value != TextToBoolDef(AText, true))
    throw EConvertError(Format(QStringLiteral("'%s' is not a valid boolean value for \"%s\""), {AText, AName}));
  return value;
}

int64_t TextToInteger(const QString& AName, const QString& AText) {
  // The check has to come first, because toLongLong returns 0 for a text it cannot read, which
  // would look like a stored zero.
  if (!IsInt64Text(AText))
    throw EConvertError(Format(QStringLiteral("'%s' is not a valid integer value for \"%s\""), {AText, AName}));
  return AText.toLongLong();
}

// Signed and unsigned types are converted separately, since the upper half of the unsigned 64-bit
// range does not fit a signed number. Types not listed, such as floating point, raise
// EConvertError instead of being stored in some default form.
QString VariantToText(const QVariant& AValue) {
  switch (AValue.typeId()) {
    case QMetaType::QString: return AValue.toString();
    case QMetaType::Bool: return BoolToText(AValue.toBool());
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: return QString::number(AValue.toLongLong());
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return QString::number(AValue.toULongLong());
    default:
      throw EConvertError(Format(QStringLiteral("Options cannot store a value of type %s"),
                                 {QString::fromLatin1(AValue.typeName() ? AValue.typeName() : "invalid")}));
  }
}

bool HasLineBreak(const QString& AText) {
  return AText.contains(QLatin1Char('\r')) || AText.contains(QLatin1Char('\n'));
}

// Refuses what the INI text could not read back: a line break would end the line and start new
// values or sections; "=" in a value name would move the split; a name led by "[" or "*[" would
// read as a section line when the value ends with "]". The value itself is never named: it may
// be a secret.
void CheckStorable(const QString& APath, const QString& ASectionName, const QString& AValueName, const QString& AText) {
  // Testing the whole path covers the section name and the value name at once.
  CheckFmt(!HasLineBreak(APath), QStringLiteral("Options path \"%s\" holds a line break"), {APath});
  CheckFmt(!IsNestedTooDeep(ASectionName), QStringLiteral("Options path \"%s\" is nested deeper than %d sections"),
           {APath, int(kMaxSectionDepth)});
  CheckFmt(!HasLineBreak(AText), QStringLiteral("The value for options path \"%s\" holds a line break"), {APath});
  // SetText trims names and values that have a blank at an edge, so such a text would come back
  // changed after saving and loading.
  CheckFmt(!IsBlankEdged(AValueName), QStringLiteral("The value name of options path \"%s\" begins or ends with a blank"),
           {APath});
  CheckFmt(!IsBlankEdged(AText), QStringLiteral("The value for options path \"%s\" begins or ends with a blank"),
           {APath});
  CheckFmt(!AValueName.contains(QLatin1Char('=')) && !AValueName.startsWith(QLatin1Char('[')) &&
               !AValueName.startsWith(QStringLiteral("*[")),
           QStringLiteral("The value name of options path \"%s\" holds \"=\" or begins with \"[\" or \"*[\""),
           {APath});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ICommonOptions

QVariant ICommonOptions::GetValueDef(const QString& AName, const QVariant& ADefaultValue) {
  // A stored value comes back as a string variant whatever the type of the default; only the
  // default keeps its own type.
  QString text;
  return TryGetAsString(AName, text) ? QVariant(text) : ADefaultValue;
}

bool ICommonOptions::GetAsBoolean(const QString& AName) { return TextToBoolean(AName, GetAsString(AName)); }

bool ICommonOptions::GetAsBooleanDef(const QString& AName, bool ADefault) {
  QString text;
  // The default serves two cases: no such value, and a text that is not a Boolean.
  return TryGetAsString(AName, text) ? TextToBoolDef(text, ADefault) : ADefault;
}

int64_t ICommonOptions::GetAsInteger(const QString& AName) { return TextToInteger(AName, GetAsString(AName)); }

int64_t ICommonOptions::GetAsIntegerDef(const QString& AName, int64_t ADefault) {
  QString text;
  return TryGetAsString(AName, text) && IsInt64Text(text) ? text.toLongLong() : ADefault;
}

QString ICommonOptions::IncludeTrailingDelimiter(const QString& ASource) {
  return IncludeTrailingChar(ASource, QLatin1Char('/'));
}

QString ICommonOptions::BuildPath(const QStringList& AParts) {
  QString result;
  for (const QString& part : AParts) result = IncludeTrailingDelimiter(result) + part;
  return result;
}

// ---------------------------------------------------------------------------------------------
// TINIOptions: sections

qsizetype TINIOptions::FindSection(const QString& AName) const {
  // Keys are lower-cased on insertion and here, which makes section names case-insensitive. The
  // result is a position in FSectionList, or -1, and holds only until a section is erased, so
  // callers keep FSync locked while they use it.
  return FSectionIndex.value(LowerOrdinal(AName), -1);
}

qsizetype TINIOptions::AppendSection(const QString& AName) {
  const qsizetype index = qsizetype(FSectionList.size());
  FSectionList.push_back({AName, {}});
  FSectionIndex.insert(LowerOrdinal(AName), index);
  const qsizetype eq = AName.indexOf(QLatin1Char('='));
  // A section name with "=" is also indexed by the part before it: "Db=main" is found as "db=main"
  // and as "db". Inserting replaces an existing key, so the section appended last owns the short
  // name.
  if (eq >= 0) FSectionIndex.insert(LowerOrdinal(AName.left(eq)), index);
  return index;
}

// Needed after sections are erased, because the positions in the hash no longer fit. The list is
// moved aside and appended again in the same order, which restores the short names too; the lines
// are moved, not copied.
void TINIOptions::RebuildSectionIndex() {
  std::vector<TSection> sections;
  sections.swap(FSectionList);
  FSectionIndex.clear();
  for (TSection& section : sections) FSectionList[AppendSection(section.Name)].Lines = std::move(section.Lines);
}

// Adds the missing sections above a path, innermost first: "A/B/C" gives "A/B", then "A". The loop
// bounds leave out a slash at either end, which would give an empty name or the path itself
// without its last slash. Appending may move FSectionList in memory, so take references into it
// only after this call.
void TINIOptions::CreateAncestors(const QString& APath) {
  for (qsizetype i = APath.size() - 2; i >= 1; --i)
    if (APath[i] == QLatin1Char('/')) {
      const QString ancestor = APath.left(i);
      if (FindSection(ancestor) < 0) AppendSection(ancestor);
    }
}

TINIOptions::TLookup TINIOptions::Lookup(const QString& AName, QString& AValue) {
  QString section, valueName;
  SplitPath(AName, section, valueName);
  TReadLockGuard lock(FSync);
  const qsizetype index = FindSection(section);
  if (index < 0) return TLookup::NoSection;
  const QStringList& lines = FSectionList[size_t(index)].Lines;
  const qsizetype line = FindValueLine(lines, valueName);
  if (line < 0) return TLookup::NoValue;
  // AValue is written only when a value was found; on the other results the caller's variable
  // keeps what it held.
  AValue = ValueOfLine(lines[line]);
  return TLookup::Found;
}

// ---------------------------------------------------------------------------------------------
// TINIOptions: reading

QString TINIOptions::GetAsString(const QString& AName) {
  QString value;
  switch (Lookup(AName, value)) {
    case TLookup::Found: return value;
    case TLookup::NoSection:
      throw EIniNotExists(Format(QStringLiteral("Failed to locate section for path \"%s\""), {AName}));
    case TLookup::NoValue:
      throw EIniNotExists(Format(QStringLiteral("Failed to locate value for path \"%s\""), {AName}));
  }
  return value;
}

QString TINIOptions::GetAsStringDef(const QString& AName, const QString& ADefaultText) {
  QString value;
  return TryGetAsString(AName, value) ? value : ADefaultText;
}

bool TINIOptions::TryGetAsString(const QString& AName, QString& AValue) {
  return Lookup(AName, AValue) == TLookup::Found;
}

bool TINIOptions::ValueExists(const QString& AName) {
  QString value;
  return TryGetAsString(AName, value);
}

bool TINIOptions::SectionExists(const QString& AName) {
  TReadLockGuard lock(FSync);
  return FindSection(AName) >= 0;
}

// Appends the lines of a section, then one "name=" entry for each direct sub-section. With "x=1"
// in section "A" and sections "A/B" and "A/B/C", the list gains "x=1" and "B=". The set of
// lower-cased names keeps "B" from being added twice, and also leaves out a sub-section that
// shares its name with a value. AList is not cleared first, and stays untouched when the section
// is missing.
bool TINIOptions::CopySection(const QString& AName, TUTF8Strings& AList) {
  TReadLockGuard lock(FSync);
  // Only const access under the read lock: a non-const one would detach shared line lists.
  const std::vector<TSection>& sections = FSectionList;
  const qsizetype index = FindSection(AName);
  if (index < 0) return false;
  QSet<QString> names;
  for (const QString& line : sections[size_t(index)].Lines) {
    AList.Add(line);
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq >= 0) names.insert(LowerOrdinal(line.left(eq)));
  }
  const QString prefix = AName + QLatin1Char('/');
  for (size_t i = 0; i < sections.size(); ++i) {
    const QString& name = sections[i].Name;
    if (qsizetype(i) == index || !WideStartsText(prefix, name)) continue;
    const QString child = name.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
    if (!names.contains(LowerOrdinal(child))) {
      names.insert(LowerOrdinal(child));
      AList.Add(child + QLatin1Char('='));
    }
  }
  return true;
}

// A null result means that the section does not exist; an existing section without content gives
// an empty list.
std::unique_ptr<TUTF8StringList> TINIOptions::GetAsStrings(const QString& AName) {
  auto list = std::make_unique<TUTF8StringList>();
  return CopySection(AName, *list) ? std::move(list) : nullptr;
}

std::unique_ptr<TUTF8RTHashedStringList> TINIOptions::GetAsUTF8Strings(const QString& AName) {
  auto list = std::make_unique<TUTF8RTHashedStringList>();
  return CopySection(AName, *list) ? std::move(list) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// TINIOptions: writing

void TINIOptions::SetValue(const QString& AName, const QVariant& AValue) {
  // Conversion and checks run before the lock is taken and before anything changes, so a refused
  // value leaves the options as they were.
  const QString text = VariantToText(AValue);
  QString sectionName, valueName;
  SplitPath(AName, sectionName, valueName);
  CheckStorable(AName, sectionName, valueName, text);

  TWriteLockGuard lock(FSync);
  qsizetype index = FindSection(sectionName);
  if (index < 0) index = AppendSection(sectionName);
  CreateAncestors(AName);
  // Taken only now, because AppendSection and CreateAncestors can reallocate the list and would
  // leave an earlier reference dangling.
  QStringList& lines = FSectionList[size_t(index)].Lines;
  const qsizetype line = IndexOfName(lines, valueName);
  // An empty text removes the value instead of storing "name=", matching SetText, where an empty
  // value deletes the name. The section itself is created even then.
  if (text.isEmpty()) {
    if (line >= 0) lines.removeAt(line);
  } else if (line >= 0) {
    lines[line] = valueName + QLatin1Char('=') + text;
  } else {
    lines.append(valueName + QLatin1Char('=') + text);
  }
  FModified.SetValue(true);
}

// Removes one thing at most: the value the path names, or else a section whose full name equals
// the path. For "A/B", the value "B" in section "A" goes first and a section "A/B" stays. Sections
// below a removed one are kept, and without a match the modified flag is not touched.
void TINIOptions::DeleteItem(const QString& AName) {
  TWriteLockGuard lock(FSync);
  // A name without "/" can only be a section.
  if (AName.contains(QLatin1Char('/'))) {
    QString sectionName, valueName;
    SplitPath(AName, sectionName, valueName);
    const qsizetype index = FindSection(sectionName);
    if (index >= 0) {
      QStringList& lines = FSectionList[size_t(index)].Lines;
      const qsizetype line = FindValueLine(lines, valueName);
      if (line >= 0) {
        lines.removeAt(line);
        FModified.SetValue(true);
        return;
      }
    }
  }
  for (auto it = FSectionList.rbegin(); it != FSectionList.rend(); ++it)
    if (SameTextOrdinal(it->Name, AName)) {
      // A reverse iterator's base points one element past it, so the base of the next one is the
      // element to erase.
      FSectionList.erase(std::next(it).base());
      RebuildSectionIndex();
      FModified.SetValue(true);
      return;
    }
}

// Removes the section together with everything below it. The slash in the prefix keeps siblings
// apart: deleting "Db" takes "Db/Main" but not "Dbx".
void TINIOptions::DeleteSection(const QString& AName) {
  TWriteLockGuard lock(FSync);
  const QString prefix = AName + QLatin1Char('/');
  const size_t removed = std::erase_if(FSectionList, [&](const TSection& section) {
    return SameTextOrdinal(section.Name, AName) || WideStartsText(prefix, section.Name);
  });
  if (removed == 0) return;
  RebuildSectionIndex();
  FModified.SetValue(true);
}

// Lets a caller hold the write lock over several calls, so that other threads see them as one
// change. Each call needs a matching EndWrite, also when an exception is raised in between.
void TINIOptions::BeginWrite() { FSync.BeginWrite(); }

void TINIOptions::EndWrite() { FSync.EndWrite(); }

bool TINIOptions::IsModified() { return FModified.Value(); }

// SetText calls this while already holding the write lock, so FSync must let one thread take it
// again. The modified flag and the file name stay as they are.
void TINIOptions::Clear() {
  TWriteLockGuard lock(FSync);
  FSectionList.clear();
  FSectionIndex.clear();
}

// ---------------------------------------------------------------------------------------------
// TINIOptions: INI text

QString TINIOptions::GetText() {
  // Sections without lines are written as well, so they survive a save and a load. Save and
  // SaveToStream call this with the read lock already held.
  TReadLockGuard lock(FSync);
  QString text;
  for (const TSection& section : FSectionList) {
    text += QLatin1Char('[') + section.Name + QLatin1Char(']') + kCrLf;
    for (const QString& line : section.Lines) text += line + kCrLf;
    text += kCrLf;
  }
  return text;
}

// Replaces the whole content. Repeated headers continue the section met first, and of repeated
// names the last value counts. Lines before the first header are dropped.
void TINIOptions::SetText(const QString& AText) {
  TWriteLockGuard lock(FSync);
  Clear();
  // Per section, the lower-cased names of its "name=value" lines and where they are, so that a
  // large file loads in one pass. A deleted line leaves an empty slot until the end.
  std::vector<QHash<QString, qsizetype>> names;
  bool holes = false;
  qsizetype current = -1;
  TUTF8StringList textLines;
  textLines.SetTextStr(AText);
  for (int i = 0; i < textLines.Count(); ++i) {
    const QString line = TrimBlankEdged(textLines.Strings(i));
    if (line.isEmpty()) continue;
    // A header led by "*" switches its section off: with current at -1, the lines up to the next
    // header are skipped.
    if (line.startsWith(QStringLiteral("*[")) && line.endsWith(QLatin1Char(']'))) {
      current = -1;
      continue;
    }
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      const QString name = line.mid(1, line.size() - 2);
      if (IsNestedTooDeep(name)) {
        current = -1;
        continue;
      }
      current = FindSection(name);
      if (current < 0) current = AppendSection(name);
      CreateAncestors(name);
      // This list runs parallel to FSectionList. The header may have added its ancestors as well
      // as itself, so the list grows to the full size before a value line indexes it.
      names.resize(FSectionList.size());
      continue;
    }
    if (current < 0) continue;
    // Fetched again for each line, since a header in between may have reallocated the section
    // list.
    QStringList& lines = FSectionList[size_t(current)].Lines;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) {
      lines.append(line);
      continue;
    }
    // Blanks around "=" are dropped here, so "a = 1" is stored as "a=1".
    const QString name = TrimBlankEdged(line.left(eq));
    const QString value = TrimBlankEdged(line.mid(eq + 1));
    QHash<QString, qsizetype>& index = names[size_t(current)];
    const auto found = index.find(LowerOrdinal(name));
    // An empty value cancels an earlier one: "a=1", "b=2", "a=" leaves only "b=2". The line is
    // emptied and not removed, because removal would shift the positions kept for the lines after
    // it.
    if (value.isEmpty()) {
      if (found != index.end()) {
        lines[found.value()].clear();
        index.erase(found);
        holes = true;
      }
    } else if (found != index.end()) {
      // The later value takes the earlier place: "a=1", "b=2", "a=3" becomes "a=3", "b=2".
      lines[found.value()] = name + QLatin1Char('=') + value;
    } else {
      index.insert(LowerOrdinal(name), lines.size());
      lines.append(name + QLatin1Char('=') + value);
    }
  }
  // Stored lines are never empty, so removing empty strings takes out just the slots of deleted
  // values.
  if (holes)
    for (TSection& section : FSectionList) section.Lines.removeAll(QString());
}

// ---------------------------------------------------------------------------------------------
// TINIOptions: files and streams

QString TINIOptions::GetFileName() { return FFileName.Value(); }

void TINIOptions::SetFileName(const QString& AFileName) { FFileName.SetValue(AFileName); }

bool TINIOptions::FileExists() { return QFileInfo(GetFileName()).isFile(); }

void TINIOptions::Load() {
  QByteArray bytes;
  try {
    TFileStream file(GetFileName(), TFileMode::fmOpenRead);
    bytes = file.ReadAll();
  } catch (const EFOpenError&) {
    // A missing file counts as an empty one, so loading it clears the options. Other open errors
    // are passed on before SetText runs, and the current content stays.
    if (GetLastError() != ENOENT) throw;
  }
  SetText(DecodeAnsiText(bytes));
}

void TINIOptions::Save() {
  // No change may slip in between the text and clearing Modified.
  TReadLockGuard lock(FSync);
  // If saving raises, the next line is not reached and the options still count as modified.
  SaveFileAtomically(GetFileName(), EncodeAnsiText(GetText()));
  FModified.SetValue(false);
}

// The stream is read and decoded before SetText takes the lock, so a read that raises leaves the
// current content in place.
void TINIOptions::LoadFromStream(TStream& AStream) { SetText(DecodeAnsiText(AStream.ReadAll())); }

void TINIOptions::SaveToStream(TStream& AStream) {
  TReadLockGuard lock(FSync);
  const QByteArray bytes = EncodeAnsiText(GetText());
  // A short write raises here, before the modified flag is cleared.
  Check(AStream.Write(bytes.constData(), bytes.size()) == bytes.size(), QStringLiteral("Wrong number of bytes copied"));
  FModified.SetValue(false);
}
