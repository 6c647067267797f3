/*
 * Moves project settings between memory, an options store and one INI file per project. Each
 * option group has a static table of keys, and a shared template walks that table to reset, read
 * or write the fields, so an option needs a field and a table row. The project settings object
 * passes its groups in a fixed order to the store in FExternalSettings. The file-based class
 * installs an INI store there and keeps a second pointer to the same object for file work. Loading
 * runs from file to store to groups, saving the other way round.
 */
#include "Core/UProjectSettings.h"

#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <limits>

#include "common/ApplicationInstanceTools.h"
#include "common/Format.h"
#include "common/LastError.h"
#include "common/LiteTools.h"
#include "common/WideTools.h"

namespace {

const QString kLeftPanelSection = QStringLiteral("LeftPanel");
const QString kRightPanelSection = QStringLiteral("RightPanel");
const QString kProjectOptionsSection = QStringLiteral("ProjectOptions");
const QString kFileFilterOptionsSection = QStringLiteral("FileFilterOptions");
const QString kAdvancedSettingsSection = QStringLiteral("AdvancedSettings");
const QString kRelativePathsToExclude = QStringLiteral("RelativePathsToExclude");

// Joins several lambdas into one visitor by inheriting their call operators, so std::visit picks
// the branch that fits the type of the key's field.
template <class... F>
struct TOverloaded : F... {
  using F::operator()...;
};
template <class... F>
TOverloaded(F...) -> TOverloaded<F...>;

QString ValuePath(const QString& section, const QString& name) { return ICommonOptions::BuildPath({section, name}); }

// Tests the range before narrowing, because the cast alone would change the number: 2147483648 is
// one above the maximum and raises here instead of turning negative.
int32_t ToInt32(const QString& path, int64_t value) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw EConvertError(Format(QStringLiteral("'%d' is not a valid 32-bit integer value for \"%s\""), {value, path}));
  return int32_t(value);
}

// The code arrives by value, so calls made while the message is built cannot change it; the last
// error and the exception carry the same code.
[[noreturn]] void RaiseFileError(const QString& format, const QString& path, int error) {
  SetLastError(error);
  throw EOSError(Format(format, {path, SysErrorMessage(error)}), error);
}

}  // namespace

// ---- Option groups ----

template <class G>
void TOptionsGroup<G>::Reset() {
  // std::get selects the default by the field's own type. A table row whose default holds another
  // type would throw std::bad_variant_access as soon as a group is constructed, since the
  // constructors call Reset.
  for (const TOptionKey<G>& key : G::Keys())
    std::visit([&](auto field) { Self().*field = std::get<std::remove_reference_t<decltype(Self().*field)>>(key.Default); },
               key.Field);
}

template <class G>
void TOptionsGroup<G>::Load(ICommonOptions& store, const QString& section) {
  for (const TOptionKey<G>& key : G::Keys()) {
    const QString path = ValuePath(section, key.Name);
    // Booleans and integers are read only after ValueExists, which keeps the current field when
    // the key is missing. The text branch leaves that case to TryGetAsString, which gets the field
    // itself as its target.
    std::visit(TOverloaded{
                   [&](bool G::*field) {
                     if (store.ValueExists(path)) Self().*field = store.GetAsBoolean(path);
                   },
                   [&](int32_t G::*field) {
                     if (store.ValueExists(path)) Self().*field = ToInt32(path, store.GetAsInteger(path));
                   },
                   [&](QString G::*field) { store.TryGetAsString(path, Self().*field); },
               },
               key.Field);
  }
}

template <class G>
void TOptionsGroup<G>::Save(ICommonOptions& store, const QString& section) {
  for (const TOptionKey<G>& key : G::Keys())
    std::visit([&](auto field) { store.SetValue(ValuePath(section, key.Name), QVariant(Self().*field)); }, key.Field);
}

// The template bodies are defined in this file, so each group needs an explicit instantiation
// here; a new group without one would fail to link.
template class TOptionsGroup<TStandardFileFilterOptions>;
template class TOptionsGroup<TStandardProjectOptions>;
template class TOptionsGroup<TStandardPanelOptions>;
template class TOptionsGroup<TAdvancedProjectSettings>;

const std::vector<TOptionKey<TStandardFileFilterOptions>>& TStandardFileFilterOptions::Keys() {
  using T = TStandardFileFilterOptions;
  // Built on the first call and shared by all objects of the group. The names are the keys in the
  // stored file: after a rename, the value saved under the old name is no longer found and the key
  // counts as missing.
  static const std::vector<TOptionKey<T>> keys = {
      {QStringLiteral("EnableFilterByDateSpan"), &T::FEnableFilterByDateSpan, true},
      {QStringLiteral("IncludeOnlyLastDaysNumber"), &T::FIncludeOnlyLastDaysNumber, int32_t(7)},
      {QStringLiteral("EnableIncludeFileMask"), &T::FEnableIncludeFileMask, false},
      {QStringLiteral("IncludeFileMask"), &T::FIncludeFileMask,
       QStringLiteral("*.doc;*.xls;*.ppt;*.jpg;*.gif;*.avi;*.swf;*.zip;*.exe")},
      {QStringLiteral("EnableExcludeByFileMask"), &T::FEnableExcludeByFileMask, false},
      {QStringLiteral("ExcludeFileMask"), &T::FExcludeFileMask, QStringLiteral("*.~*;*tmp*.*;*.tmp;*.bak;*.$$$")},
      {QStringLiteral("EnableFilterByFileSize"), &T::FEnableFilterByFileSize, false},
      {QStringLiteral("FilterMaxFileSizeKB"), &T::FFilterMaxFileSizeKB, int32_t(4096)},
  };
  return keys;
}

const std::vector<TOptionKey<TStandardProjectOptions>>& TStandardProjectOptions::Keys() {
  using T = TStandardProjectOptions;
  static const std::vector<TOptionKey<T>> keys = {
      {QStringLiteral("ProjectName"), &T::FProjectName, QString()},
      {QStringLiteral("TrackingOptionsFolder"), &T::FTrackingOptionsFolder, QString()},
      {QStringLiteral("EnableTrackingOptions"), &T::FEnableTrackingOptions, true},
      {QStringLiteral("TrackFileDeletions"), &T::FTrackFileDeletions, true},
      {QStringLiteral("IntegrateWithKeepfast"), &T::FIntegrateWithKeepfast, false},
      {QStringLiteral("CreateRootFoldersAutomatically"), &T::FCreateRootFoldersAutomatically, true},
  };
  return keys;
}

const std::vector<TOptionKey<TStandardPanelOptions>>& TStandardPanelOptions::Keys() {
  using T = TStandardPanelOptions;
  // One table serves both panels; only the section name passed to Load and Save keeps left and
  // right values apart.
  static const std::vector<TOptionKey<T>> keys = {
      {QStringLiteral("PrimaryFolder"), &T::FPrimaryFolder, QString()},
      {QStringLiteral("EnableBackup"), &T::FEnableBackup, true},
      {QStringLiteral("BackupFolder"), &T::FBackupFolder, QString()},
      {QStringLiteral("EnableIncrementalBackup"), &T::FEnableIncrementalBackup, true},
  };
  return keys;
}

const std::vector<TOptionKey<TAdvancedProjectSettings>>& TAdvancedProjectSettings::Keys() {
  using T = TAdvancedProjectSettings;
  // The exclusion list is not in this table, since a key can hold only a Boolean, a 32-bit integer
  // or a text. Reset, Load and Save below handle it separately.
  static const std::vector<TOptionKey<T>> keys = {
      {QStringLiteral("CompareByFileContent"), &T::FCompareByFileContent, false},
      {QStringLiteral("CompareByLastUpdateDateTime"), &T::FCompareByLastUpdateDateTime, true},
      {QStringLiteral("UseTimeSpan"), &T::FUseTimeSpan, true},
      {QStringLiteral("TimeSpanSeconds"), &T::FTimeSpanSeconds, int32_t(2)},
  };
  return keys;
}

void TAdvancedProjectSettings::Reset() {
  // The qualified call runs the template's version; an unqualified Reset would call this override
  // again without end.
  TOptionsGroup::Reset();
  FRelativePathsToExclude.Clear();
}

void TAdvancedProjectSettings::Load(ICommonOptions& store, const QString& section) {
  Reset();
  // A conversion error leaves the method here, before the list is read, so the exclusion list then
  // stays empty from the Reset above.
  TOptionsGroup::Load(store, section);
  FRelativePathsToExclude.SetCommaText(
      store.GetAsStringDef(ValuePath(section, kRelativePathsToExclude), FRelativePathsToExclude.CommaText()));
}

void TAdvancedProjectSettings::Save(ICommonOptions& store, const QString& section) {
  TOptionsGroup::Save(store, section);
  store.SetValue(ValuePath(section, kRelativePathsToExclude), FRelativePathsToExclude.CommaText());
}

// ---- TCustomProjectSettings ----

TCustomProjectSettings::TCustomProjectSettings()
    : FFileFilterOptions(std::make_unique<TStandardFileFilterOptions>()),
      FProjectOptions(std::make_unique<TStandardProjectOptions>()),
      FLeftPanel(std::make_unique<TStandardPanelOptions>()),
      FRightPanel(std::make_unique<TStandardPanelOptions>()),
      FAdvancedSettings(std::make_unique<TAdvancedProjectSettings>()) {}

// Releases the store first and then the groups in reverse order of creation. By member order alone
// the store would go last, because it is declared before the groups.
TCustomProjectSettings::~TCustomProjectSettings() {
  FExternalSettings.reset();
  FAdvancedSettings.reset();
  FRightPanel.reset();
  FLeftPanel.reset();
  FProjectOptions.reset();
  FFileFilterOptions.reset();
}

void TCustomProjectSettings::New() {
  FGuid = NewGUID();
  FRightPanel->Reset();
  FLeftPanel->Reset();
  FProjectOptions->Reset();
  FFileFilterOptions->Reset();
  FAdvancedSettings->Reset();
}

// The pointers are borrowed from the unique_ptr members and are valid only while this object
// lives. Load and Save both loop over this array, so their order cannot drift apart.
std::array<std::pair<IORVOptionsGroup*, QString>, 5> TCustomProjectSettings::StoredGroups() const {
  return {{{FLeftPanel.get(), kLeftPanelSection},
           {FRightPanel.get(), kRightPanelSection},
           {FProjectOptions.get(), kProjectOptionsSection},
           {FFileFilterOptions.get(), kFileFilterOptionsSection},
           {FAdvancedSettings.get(), kAdvancedSettingsSection}}};
}

void TCustomProjectSettings::Load() {
  Check(FExternalSettings != nullptr);
  for (const auto& [group, section] : StoredGroups()) group->Load(*FExternalSettings, section);
}

void TCustomProjectSettings::Save() {
  Check(FExternalSettings != nullptr);
  for (const auto& [group, section] : StoredGroups()) group->Save(*FExternalSettings, section);
}

void TCustomProjectSettings::Delete() {}

// ---- Project files ----

QString GetProjectsFolder() { return GetUserAppDataFolder() + QStringLiteral("Tarnwell/Orvane/Projects/"); }

QString GetProjectFileName(const QUuid& guid) {
  return GetProjectsFolder() + GUIDToText(guid) + QStringLiteral(".ini");
}

// Only the store is created; it is given a file name later, by New, Load or Save.
TFileProjectSettings::TFileProjectSettings() : FIniOptions(std::make_shared<TINIOptions>()) {
  FExternalSettings = FIniOptions;
}

// The bound name counts only while the GUID is the one it was bound with. After New has drawn
// another GUID, the path is built from that GUID, so the new project does not write over the file
// of the old one.
QString TFileProjectSettings::GetFileName() const {
  return !FBoundFileName.isEmpty() && FBoundGuid == GetGuid() ? FBoundFileName : GetProjectFileName(GetGuid());
}

void TFileProjectSettings::BindToFile(const QUuid& guid, const QString& fileName) {
  SetGuid(guid);
  FBoundGuid = guid;
  FBoundFileName = fileName;
}

void TFileProjectSettings::UpdateFileName() { FIniOptions->SetFileName(GetFileName()); }

void TFileProjectSettings::New() {
  // The GUID must be drawn first, because the file name is derived from it.
  TCustomProjectSettings::New();
  UpdateFileName();
}

void TFileProjectSettings::Load() {
  // SetGuid and BindToFile do not touch the store, so its file name is brought up to date before
  // the file is looked for.
  UpdateFileName();
  if (FIniOptions->FileExists()) FIniOptions->Load();
  TCustomProjectSettings::Load();
}

void TFileProjectSettings::Save() {
  // Groups that fail to reach the store raise before anything on disk is touched. The folder has
  // to exist before the store writes its file.
  TCustomProjectSettings::Save();
  UpdateFileName();
  ForceSettingsFolder(ExtractPathParent(FIniOptions->GetFileName()));
  FIniOptions->Save();
}

void TFileProjectSettings::Delete() {
  TCustomProjectSettings::Delete();
  // This is the path the store was last given; with an empty one nothing is removed. A file that
  // is already gone (ENOENT) counts as deleted, while other failures raise.
  const QString fileName = FIniOptions->GetFileName();
  if (fileName.isEmpty()) return;
  // A file that stays would bring the project back at the next start.
  if (::unlink(QFile::encodeName(fileName).constData()) != 0 && errno != ENOENT)
    RaiseFileError(QStringLiteral("Cannot delete the project file \"%s\". %s"), fileName, errno);
}
