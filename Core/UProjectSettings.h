#pragma once
// A project's settings: four option groups (file filter, project options, left and right panel)
// and the advanced comparison settings, the project's GUID, and the options store that holds the
// groups. TFileProjectSettings keeps them in one INI file per project, named by the GUID.

#include <QString>
#include <QUuid>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "Core/UORVProjectInterfaces.h"
#include "common/OptionsTools.h"
#include "common/UTF8Lists.h"

// One key of an option group: its value name in the store, the group's field that holds it, and
// its default. A group's keys are read and written in the order of its table.
template <class G>
struct TOptionKey {
  QString Name;
  std::variant<bool G::*, int32_t G::*, QString G::*> Field;
  std::variant<bool, int32_t, QString> Default;
};

// Reset, Load and Save of a group G whose keys are the table G::Keys(); defined for the groups of
// this unit.
// - Reset: every key takes its default.
// - Load: every key found in the section takes the stored value; a missing key keeps the value the
//   group has. A Boolean reads "True", "False", "1", "0", "T" or "F" in any case, an integer
//   decimal digits within 32 bits; other text raises EConvertError (keys read before stay read).
// - Save: every key is stored, Booleans as "True" and "False", integers in decimal; an empty text
//   leaves no value in the store (the store's rule).
template <class G>
class TOptionsGroup : public TSkipRefObject, public virtual IORVOptionsGroup {
 public:
  void Reset() override;
  void Load(ICommonOptions& store, const QString& section) override;
  void Save(ICommonOptions& store, const QString& section) override;

 private:
  G& Self() { return static_cast<G&>(*this); }
};

class TStandardFileFilterOptions final : public TOptionsGroup<TStandardFileFilterOptions>,
                                         public IORVFileFilterOptions {
 public:
  TStandardFileFilterOptions() { Reset(); }
  static const std::vector<TOptionKey<TStandardFileFilterOptions>>& Keys();

  bool GetEnableFilterByDateSpan() const override { return FEnableFilterByDateSpan; }
  void SetEnableFilterByDateSpan(bool value) override { FEnableFilterByDateSpan = value; }
  int32_t GetIncludeOnlyLastDaysNumber() const override { return FIncludeOnlyLastDaysNumber; }
  void SetIncludeOnlyLastDaysNumber(int32_t value) override { FIncludeOnlyLastDaysNumber = value; }
  bool GetEnableIncludeFileMask() const override { return FEnableIncludeFileMask; }
  void SetEnableIncludeFileMask(bool value) override { FEnableIncludeFileMask = value; }
  QString GetIncludeFileMask() const override { return FIncludeFileMask; }
  void SetIncludeFileMask(const QString& value) override { FIncludeFileMask = value; }
  bool GetEnableExcludeByFileMask() const override { return FEnableExcludeByFileMask; }
  void SetEnableExcludeByFileMask(bool value) override { FEnableExcludeByFileMask = value; }
  QString GetExcludeFileMask() const override { return FExcludeFileMask; }
  void SetExcludeFileMask(const QString& value) override { FExcludeFileMask = value; }
  bool GetEnableFilterByFileSize() const override { return FEnableFilterByFileSize; }
  void SetEnableFilterByFileSize(bool value) override { FEnableFilterByFileSize = value; }
  int32_t GetFilterMaxFileSizeKB() const override { return FFilterMaxFileSizeKB; }
  void SetFilterMaxFileSizeKB(int32_t value) override { FFilterMaxFileSizeKB = value; }

 private:
  bool FEnableFilterByDateSpan;
  int32_t FIncludeOnlyLastDaysNumber;
  bool FEnableIncludeFileMask;
  QString FIncludeFileMask;
  bool FEnableExcludeByFileMask;
  QString FExcludeFileMask;
  bool FEnableFilterByFileSize;
  int32_t FFilterMaxFileSizeKB;
};

class TStandardProjectOptions final : public TOptionsGroup<TStandardProjectOptions>, public IORVProjectOptions {
 public:
  TStandardProjectOptions() { Reset(); }
  static const std::vector<TOptionKey<TStandardProjectOptions>>& Keys();

  QString GetProjectName() const override { return FProjectName; }
  void SetProjectName(const QString& value) override { FProjectName = value; }
  QString GetTrackingOptionsFolder() const override { return FTrackingOptionsFolder; }
  void SetTrackingOptionsFolder(const QString& value) override { FTrackingOptionsFolder = value; }
  bool GetEnableTrackingOptions() const override { return FEnableTrackingOptions; }
  void SetEnableTrackingOptions(bool value) override { FEnableTrackingOptions = value; }
  bool GetTrackFileDeletions() const override { return FTrackFileDeletions; }
  void SetTrackFileDeletions(bool value) override { FTrackFileDeletions = value; }
  bool GetIntegrateWithKeepfast() const override { return FIntegrateWithKeepfast; }
  void SetIntegrateWithKeepfast(bool value) override { FIntegrateWithKeepfast = value; }
  bool GetCreateRootFoldersAutomatically() const override { return FCreateRootFoldersAutomatically; }
  void SetCreateRootFoldersAutomatically(bool value) override { FCreateRootFoldersAutomatically = value; }

 private:
  QString FProjectName;
  QString FTrackingOptionsFolder;
  bool FEnableTrackingOptions;
  bool FTrackFileDeletions;
  bool FIntegrateWithKeepfast;
  bool FCreateRootFoldersAutomatically;
};

class TStandardPanelOptions final : public TOptionsGroup<TStandardPanelOptions>, public IORVPanelOptions {
 public:
  TStandardPanelOptions() { Reset(); }
  static const std::vector<TOptionKey<TStandardPanelOptions>>& Keys();

  QString GetPrimaryFolder() const override { return FPrimaryFolder; }
  void SetPrimaryFolder(const QString& value) override { FPrimaryFolder = value; }
  bool GetEnableBackup() const override { return FEnableBackup; }
  void SetEnableBackup(bool value) override { FEnableBackup = value; }
  QString GetBackupFolder() const override { return FBackupFolder; }
  void SetBackupFolder(const QString& value) override { FBackupFolder = value; }
  bool GetEnableIncrementalBackup() const override { return FEnableIncrementalBackup; }
  void SetEnableIncrementalBackup(bool value) override { FEnableIncrementalBackup = value; }

 private:
  QString FPrimaryFolder;
  bool FEnableBackup;
  QString FBackupFolder;
  bool FEnableIncrementalBackup;
};

// The advanced settings also hold the list of excluded relative paths, items "path=flag" whose
// flag is "True" or "False". In the store the list is one value, its comma text, after the keys.
class TAdvancedProjectSettings final : public TOptionsGroup<TAdvancedProjectSettings>,
                                       public IORVProjectAdvancedSettings {
 public:
  TAdvancedProjectSettings() { Reset(); }
  static const std::vector<TOptionKey<TAdvancedProjectSettings>>& Keys();

  // The defaults, and an empty exclusion list.
  void Reset() override;
  // Resets first: a key missing from the section takes its default, a missing list is empty.
  void Load(ICommonOptions& store, const QString& section) override;
  void Save(ICommonOptions& store, const QString& section) override;

  bool GetCompareByFileContent() const override { return FCompareByFileContent; }
  void SetCompareByFileContent(bool value) override { FCompareByFileContent = value; }
  bool GetCompareByLastUpdateDateTime() const override { return FCompareByLastUpdateDateTime; }
  void SetCompareByLastUpdateDateTime(bool value) override { FCompareByLastUpdateDateTime = value; }
  bool GetUseTimeSpan() const override { return FUseTimeSpan; }
  void SetUseTimeSpan(bool value) override { FUseTimeSpan = value; }
  int32_t GetTimeSpanSeconds() const override { return FTimeSpanSeconds; }
  void SetTimeSpanSeconds(int32_t value) override { FTimeSpanSeconds = value; }
  TUTF8Strings& GetRelativePathsToExclude() override { return FRelativePathsToExclude; }

 private:
  bool FCompareByFileContent;
  bool FCompareByLastUpdateDateTime;
  bool FUseTimeSpan;
  int32_t FTimeSpanSeconds;
  TUTF8StringList FRelativePathsToExclude;
};

// The settings of one project: the five groups, created with their defaults, and a zero GUID.
// Load and Save work on the installed options store, which this class does not have: without one
// they raise ECheckError "Check failed".
class TCustomProjectSettings : public TSkipRefObject, public IORVProjectSettings {
 public:
  TCustomProjectSettings();
  ~TCustomProjectSettings() override;

  // A fresh GUID, then every group back to its defaults.
  void New() override;
  // Loads the groups from the store: left panel, right panel, project options, file filter,
  // advanced settings. A conversion error stops there; the groups read before keep their values.
  void Load() override;
  // Saves the groups into the store in the same order; the store keeps values of no group.
  void Save() override;
  // Nothing here.
  void Delete() override;
  QUuid GetGuid() const override { return FGuid; }
  void SetGuid(const QUuid& value) override { FGuid = value; }
  IORVFileFilterOptions& GetFileFilterOptions() override { return *FFileFilterOptions; }
  IORVProjectOptions& GetProjectOptions() override { return *FProjectOptions; }
  IORVPanelOptions& GetLeftPanel() override { return *FLeftPanel; }
  IORVPanelOptions& GetRightPanel() override { return *FRightPanel; }
  IORVProjectAdvancedSettings& GetAdvancedSettings() override { return *FAdvancedSettings; }

 protected:
  // The store Load and Save use; null for none.
  ICommonOptionsPtr FExternalSettings;

 private:
  // The groups with their sections, in the order of reading and writing.
  std::array<std::pair<IORVOptionsGroup*, QString>, 5> StoredGroups() const;

  std::unique_ptr<TStandardFileFilterOptions> FFileFilterOptions;
  std::unique_ptr<TStandardProjectOptions> FProjectOptions;
  std::unique_ptr<TStandardPanelOptions> FLeftPanel;
  std::unique_ptr<TStandardPanelOptions> FRightPanel;
  std::unique_ptr<TAdvancedProjectSettings> FAdvancedSettings;
  QUuid FGuid;
};

// The per-user folder of the project files, with a trailing separator.
QString GetProjectsFolder();
// The project file of a GUID in the projects folder: "{GUID}.ini", upper-case digits.
QString GetProjectFileName(const QUuid& guid);

// Settings kept in the project's INI file in the projects folder, named by the GUID alone.
class TFileProjectSettings : public TCustomProjectSettings {
 public:
  TFileProjectSettings();

  // A fresh GUID and the defaults; writes nothing.
  void New() override;
  // Reads the project file when it exists, then loads the groups; a missing file leaves the store
  // and the groups as they are. Raises the store's file errors and conversion errors.
  void Load() override;
  // Saves the groups into the store, creates the projects folder (mode 0700) when missing and
  // writes the file atomically (mode 0600 when new). Raises EOSError when the folder cannot be
  // made and the store's errors when the file cannot be written; the file is then unchanged.
  void Save() override;
  // Removes the project file when it exists. A failed removal raises EOSError naming the file;
  // the values in memory stay either way.
  void Delete() override;

  // The file Load, Save and Delete use for the current GUID.
  QString GetFileName() const;
  // Sets the GUID and uses fileName as its file: a project file found under a name that spells
  // the GUID otherwise (lower-case digits, ".INI") stays the file that is loaded, saved and deleted.
  void BindToFile(const QUuid& guid, const QString& fileName);

 private:
  // Sets the store's file name for the current GUID.
  void UpdateFileName();

  std::shared_ptr<TINIOptions> FIniOptions;
  // The file BindToFile gave for FBoundGuid.
  QUuid FBoundGuid;
  QString FBoundFileName;
};
