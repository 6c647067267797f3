#pragma once
// The options store of every settings file. A value is addressed by one path: the section name and
// the value name joined by "/", every part but the last naming the section, so sections nest by
// name ('LeftPanel/Filters/Mask' is the value 'Mask' of the section 'LeftPanel/Filters'). Names
// compare ordinally ignoring case. TINIOptions keeps the sections as INI text; one store may be
// shared between threads.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Exceptions.h"
#include "common/Interfaces.h"
#include "common/Streams.h"
#include "common/ThreadTools.h"
#include "common/UTF8Lists.h"

ORV_DECLARE_EXCEPTION(EIniError, Exception)
// A missing section ("Failed to locate section for path "%s"") or value ("Failed to locate value
// for path "%s"").
ORV_DECLARE_EXCEPTION(EIniNotExists, EIniError)

// Every path below is split at its last "/" into section and value name; a path without "/" raises
// EAssertionFailed (callers build paths with BuildPath). Every operation may be called from any
// thread.
struct ICommonOptions : virtual IInterface {
  // The value text; EIniNotExists when the section or the value is missing.
  virtual QString GetAsString(const QString& AName) = 0;
  // The value text, or ADefaultText when the section or the value is missing.
  virtual QString GetAsStringDef(const QString& AName, const QString& ADefaultText) = 0;
  // true with the value text in AValue when the value exists; false (AValue untouched) otherwise.
  virtual bool TryGetAsString(const QString& AName, QString& AValue) = 0;
  // Whether the section and the value both exist.
  virtual bool ValueExists(const QString& AName) = 0;
  // Whether AName, a whole section name (not split), is a section.
  virtual bool SectionExists(const QString& AName) = 0;
  // AName is a whole section name. Null when there is no such section; otherwise a new list of
  // the section's lines followed by "name=" for each direct sub-section (the first name part
  // after "AName/") that no line names yet, once each, in section order.
  virtual std::unique_ptr<TUTF8StringList> GetAsStrings(const QString& AName) = 0;
  // The same as a hashed list (not owning objects), for lookups by name.
  virtual std::unique_ptr<TUTF8RTHashedStringList> GetAsUTF8Strings(const QString& AName) = 0;

  // The value text as a string variant; raises as GetAsString. Read Booleans and integers with
  // the typed getters: QVariant's own conversions read "F" as true.
  QVariant GetValue(const QString& AName) { return GetAsString(AName); }
  // The value text as a string variant, or ADefaultValue unchanged when missing.
  QVariant GetValueDef(const QString& AName, const QVariant& ADefaultValue);
  // Texts are UTF-16 throughout; these are GetAsString and GetAsStringDef.
  QString GetAsWideString(const QString& AName) { return GetAsString(AName); }
  QString GetAsWideStringDef(const QString& AName, const QString& ADefaultText) {
    return GetAsStringDef(AName, ADefaultText);
  }
  // Booleans read "True", "False", "1", "0", "T" and "F" in any case, integers an optional sign
  // and decimal digits. A missing value raises EIniNotExists and other text EConvertError; the
  // Def forms give the default for both.
  bool GetAsBoolean(const QString& AName);
  bool GetAsBooleanDef(const QString& AName, bool ADefault);
  int64_t GetAsInteger(const QString& AName);
  int64_t GetAsIntegerDef(const QString& AName, int64_t ADefault);

  // Sets the value, creating its section and every missing ancestor section (appended, nearest
  // first); an empty text deletes the value. Texts are stored as they are, Booleans as "True" and
  // "False", integers in decimal; other variant types raise EConvertError. A path or text holding
  // CR or LF, a value name holding "=" or beginning with "[" or "*[", and a value name or text
  // beginning or ending with a blank raise ECheckError: the INI text could not read them back as
  // they were; so does a path whose section is nested deeper than 64 sections (more than 64 "/").
  // Sets Modified, also when nothing changed.
  virtual void SetValue(const QString& AName, const QVariant& AValue) = 0;
  void SetWideString(const QString& AName, const QString& AValue) { SetValue(AName, AValue); }
  // Deletes the value when it exists, else the section named exactly AName (not its
  // sub-sections); nothing when neither exists. Sets Modified when something was deleted.
  virtual void DeleteItem(const QString& AName) = 0;
  // Deletes the section AName and every section below it ("AName/..."); sets Modified when any was.
  virtual void DeleteSection(const QString& AName) = 0;
  // Take and release the write lock around a batch of changes, which other threads then see whole;
  // the lock is re-entrant, so the store's own methods (and nested brackets) work inside the
  // bracket. Every BeginWrite needs its EndWrite, in the same thread.
  virtual void BeginWrite() = 0;
  virtual void EndWrite() = 0;
  // Set by every change, cleared by Save and SaveToStream (not by Load).
  virtual bool IsModified() = 0;

  // Replaces the contents with the INI file named by the store's file name; a missing file gives
  // an empty store. Other file errors raise EFOpenError / EReadError and keep the contents.
  virtual void Load() = 0;
  // Writes the INI text to the file atomically (SaveFileAtomically: old or new file, never a
  // part); the folder must exist. Failures raise and keep the contents and Modified.
  virtual void Save() = 0;
  // Replaces the contents with the INI text from the stream's position to its end.
  virtual void LoadFromStream(TStream& AStream) = 0;
  // Writes the INI text at the stream's position; a short write raises ECheckError
  // "Wrong number of bytes copied".
  virtual void SaveToStream(TStream& AStream) = 0;

  // "/", the separator of path parts.
  static QString Delimiter() { return QStringLiteral("/"); }
  // ASource with a trailing "/" unless it is empty or already ends with one.
  static QString IncludeTrailingDelimiter(const QString& ASource);
  // The parts joined, each after IncludeTrailingDelimiter of what is built so far: an empty
  // leading part vanishes and a part ending with "/" gets no second one.
  static QString BuildPath(const QStringList& AParts);
};

// An options store that knows its file: the file-system manager creates the file's folder before
// saving such a store.
struct IFileCommonOptions : virtual ICommonOptions {
  virtual QString GetFileName() = 0;
};

struct IOptionsFileCheck : virtual IInterface {
  // Whether the file named by the store's file name exists (a folder does not count).
  virtual bool FileExists() = 0;
};

using ICommonOptionsPtr = std::shared_ptr<ICommonOptions>;
using IFileCommonOptionsPtr = std::shared_ptr<IFileCommonOptions>;

// The INI options store: an ordered list of sections, each an ordered list of lines ("name=value"
// or plain). Created empty with an empty file name; the owner sets FileName and calls Load.
//
// INI text written: per section "[name]", its lines, an empty line, each line ended by CR LF;
// nested sections are written flat under their full names. INI text read: lines before the first
// section line, empty lines and "name=" lines are dropped; a line beginning or ending with a blank
// is trimmed of blanks and control characters; "*[...]" switches reading off up to the next
// section line, and so does a section nested deeper than 64 sections, which the store refuses to
// hold; a repeated section continues the earlier one; a later "name=value" replaces the earlier
// line of that name.
//
// Readers (getters, Text, Save) share a read lock; changes and loads take the write lock.
class TINIOptions final : public IFileCommonOptions, public IOptionsFileCheck {
 public:
  TINIOptions() = default;

  QString GetAsString(const QString& AName) override;
  QString GetAsStringDef(const QString& AName, const QString& ADefaultText) override;
  bool TryGetAsString(const QString& AName, QString& AValue) override;
  bool ValueExists(const QString& AName) override;
  bool SectionExists(const QString& AName) override;
  std::unique_ptr<TUTF8StringList> GetAsStrings(const QString& AName) override;
  std::unique_ptr<TUTF8RTHashedStringList> GetAsUTF8Strings(const QString& AName) override;
  void SetValue(const QString& AName, const QVariant& AValue) override;
  void DeleteItem(const QString& AName) override;
  void DeleteSection(const QString& AName) override;
  void BeginWrite() override;
  void EndWrite() override;
  bool IsModified() override;
  void Load() override;
  void Save() override;
  void LoadFromStream(TStream& AStream) override;
  void SaveToStream(TStream& AStream) override;
  QString GetFileName() override;
  bool FileExists() override;

  void SetFileName(const QString& AFileName);
  // The whole INI text, and replacing the contents with the sections parsed from AText.
  QString GetText();
  void SetText(const QString& AText);
  // Removes every section.
  void Clear();

 private:
  struct TSection {
    QString Name;
    QStringList Lines;
  };
  enum class TLookup { Found, NoSection, NoValue };

  TLookup Lookup(const QString& AName, QString& AValue);
  // Fills AList as GetAsStrings describes; false when there is no section AName.
  bool CopySection(const QString& AName, TUTF8Strings& AList);
  // The last section whose name, or whose part before "=", equals AName ignoring case; -1 if none.
  qsizetype FindSection(const QString& AName) const;
  qsizetype AppendSection(const QString& AName);
  // Appends every missing section named by a part of APath before one of its inner "/".
  void CreateAncestors(const QString& APath);
  void RebuildSectionIndex();

  // Guarded by FSync.
  std::vector<TSection> FSectionList;
  // Lower-cased section name, and part before "=", to the last section carrying it.
  QHash<QString, qsizetype> FSectionIndex;
  // Thread-safe each on its own.
  TSafeString FFileName;
  TSafeBoolean FModified;
  TLoggingMREWSync FSync;
};
