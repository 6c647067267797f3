#pragma once
// The dialog that edits every setting of one project on five tabs. It proposes backup and tracking
// folders and a project name from the chosen folders, and checks the input before it closes with
// OK: the first wrong field gets the focus and a hint that names what is wrong. Settings the
// dialog does not show stay as the project has them. GUI thread only.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <functional>

#include "Core/UORVProjectInterfaces.h"
#include "common/forms/LinkLabel.h"
#include "common/forms/ModalDialog.h"

// The up-down buttons of a number edit: a position within [Min, Max] that wraps around at both
// ends and is shown in the edit. Text typed into the edit moves the position when it is a number
// within the range, and is put back to the position when it is a number outside it; other text
// is left alone.
class TUpDown : public QWidget {
  Q_OBJECT

 public:
  TUpDown(QLineEdit* edit, int min, int max, QWidget* parent);

  int Position() const { return FPosition; }
  // Clamped into the range; the edit shows it.
  void SetPosition(int value);
  int Min() const { return FMin; }
  int Max() const { return FMax; }
  QLineEdit* Edit() const { return FEdit; }
  // One step up or down, wrapping.
  void Step(int delta);

 private:
  // The edit's text after the user typed, handled once the typing event is done.
  void EditChanged();

  QLineEdit* FEdit;
  QToolButton* FUp;
  QToolButton* FDown;
  const int FMin;
  const int FMax;
  int FPosition;
  bool FUpdating = false;
};

class TfmProjectOptions : public TModalDialog {
  Q_OBJECT

 public:
  explicit TfmProjectOptions(QWidget* parent = nullptr);
  // Hides the hint the dialog showed.
  ~TfmProjectOptions() override;

  // Every setting the dialog shows into its control. The mask lists hold the project's own mask
  // first, then the masks of the other projects of the program's project manager, once each.
  void LoadFrom(IORVProjectSettings& ASettings);
  // Every control back into its setting; other settings are left as they are.
  void SaveTo(IORVProjectSettings& ASettings);
  // Checks the fields in the order of the tabs. The first wrong one is focused on its tab and the
  // hint names what is wrong; false then.
  bool ValidateInput();

  // How a folder is chosen: the caption, the path to start from (replaced on true), and whether
  // containers may be chosen. The program installs its folder browser; null uses a plain folder
  // dialog of the local disk.
  using TBrowseFolder = std::function<bool(QWidget* owner, const QString& caption, QString& path, bool selectContainers)>;
  static void SetBrowseFolder(TBrowseFolder browse);
  // Where hints go: the text shown at the control; an empty text hides the hint. Null shows a
  // tool tip at the control.
  using TShowHint = std::function<void(QWidget* control, const QString& text)>;
  static void SetShowHint(TShowHint show);

  // The browse actions, as the buttons and the exclusion link run them.
  void BrowsePrimaryFolder(bool atLeft);
  void BrowseBackupFolder(bool atLeft);
  void BrowseTrackingFolder();
  void AddExcludePath();
  void RemoveExcludePaths();

 private:
  // After the side's primary folder was chosen or typed: fills the empty backup folder, tracking
  // folder (left) and project name (right) with the folders and name proposed for it.
  void ProposeFolders(bool atLeft);
  struct TPanelControls {
    QLineEdit* PrimaryFolder;
    QPushButton* PrimaryBrowse;
    QCheckBox* EnableBackup;
    QLabel* BackupLabel;
    QLineEdit* BackupFolder;
    QPushButton* BackupBrowse;
    QCheckBox* EnableIncrementalBackup;
  };

  QWidget* BuildPanelTab(const QString& side, const QString& caption, const QString& groupCaption,
                         TPanelControls& panel);
  QWidget* BuildOptionsTab();
  QWidget* BuildFilterTab();
  QWidget* BuildAdditionalFilterTab();
  QLabel* AddLabel(const char* name, const QString& caption, QWidget* parent);
  QPushButton* AddBrowseButton(const char* name, QWidget* parent);
  TUpDown* AddUpDown(const char* editName, const char* upDownName, QWidget* parent);

  // The enabling rules of the check boxes, run at creation and on every click.
  void OnCheckChanged();
  bool Browse(const QString& captionId, const QString& caption, QLineEdit* edit);
  void LoadMasks(QComboBox* combo, const QString& own, QString (IORVFileFilterOptions::*mask)() const);
  // Shows text at control on its tab; false, for the validation's return.
  bool Refuse(QWidget* control, const QString& text);
  // The day or size edit: a whole number within the up-down's range.
  bool CheckNumber(TUpDown* upDown, QLabel* label);
  // The comparison refuses roots that lie inside each other: so does the dialog.
  bool CheckRootsApart();
  void OkClick();

  QTabWidget* pcOptions;
  QWidget* tsLeftFolder;
  QWidget* tsRightFolder;
  QWidget* tsOptions;
  QWidget* tsFilterOptions;
  QWidget* tsAdditionalFilterOptions;
  TPanelControls FLeft;
  TPanelControls FRight;
  QLineEdit* edProjectName;
  QCheckBox* cbEnableTrackingOptions;
  QLabel* LabelTrackingFolder;
  QLineEdit* edTrackingFolder;
  QPushButton* bbTrackingFolderBrowse;
  QCheckBox* cbTrackFileDeletions;
  QCheckBox* cbCreateRootFoldersAutomatically;
  QCheckBox* cbFilterDateSpan;
  QLabel* LabelIncludeLastDays;
  TUpDown* udIncludeLastDays;
  QCheckBox* cbEnableIncludeMask;
  QLabel* LabelIncludeMask;
  QComboBox* cbIncludeMask;
  QCheckBox* cbEnableExcludeMask;
  QLabel* LabelExcludeMask;
  QComboBox* cbExcludeMask;
  QCheckBox* cbEnableFilterFileSize;
  QLabel* LabelExcludeFileSize;
  TUpDown* udExcludeFileSize;
  QCheckBox* cbCompareFileContent;
  QCheckBox* cbCompareByLastUpdateDT;
  QCheckBox* cbSameFilesTimeSpan;
  QSpinBox* editSecSpan;
  QListWidget* lvPathsToExclude;
  TLinkLabel* LabelAddNewExcludePath;
  TLinkLabel* LabelRemoveExcludePath;
  QPushButton* bbOk;
  QPushButton* bbCancel;
  bool FHintShown = false;
};

// Creates a project through the manager and edits it in the dialog. On OK the project is saved
// and returned; otherwise, and when anything on the way raises, it is deleted again (the error
// passes on) and the result is null.
IORVProject* CreateNewProject(QWidget* parent, IORVProjectManager& manager);
