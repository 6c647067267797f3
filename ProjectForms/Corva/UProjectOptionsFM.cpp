/*
 * Shows a project's settings in a tabbed dialog, checks what the user entered and, for a new
 * project, drives the whole sequence from creation to saving. LoadFrom copies the settings into
 * the controls, the user's edits stay in the controls, and SaveTo copies them back, so a cancelled
 * dialog leaves the settings as they were. Save goes through ValidateInput, which stops at the
 * first bad field and keeps the dialog open; callers must therefore call SaveTo only after
 * ShowModal returned mrOk. The folder browser and the hint display are hooks shared by every
 * instance, with Qt's own dialog and tooltip used while they are unset.
 */
#include "ProjectForms/Corva/UProjectOptionsFM.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <limits>

#include "Core/UORVScanFolders.h"
#include "Core/UProjectManager.h"
#include "common/Format.h"
#include "common/LangTools.h"
#include "common/TextCompare.h"
#include "common/WideTools.h"
#include "common/filesystems/CommonFileSystemTools.h"
#include "common/forms/Guarded.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/WidgetTranslation.h"

namespace {

// Both number filters share this range. TUpDown clamps to it, wraps around at its ends and puts
// typed numbers outside it back, and CheckNumber quotes it to the user.
constexpr int kNumberMin = 1;
constexpr int kNumberMax = 32767;
// Enough for the five digits of kNumberMax. It still lets 99999 be typed, so the length limit does
// not replace the range check in EditChanged.
constexpr int kNumberChars = 5;
constexpr QSize kMinimumSize(617, 363);

// One hook for the whole program, built on first use so that it exists whenever SetBrowseFolder is
// called, even during static initialisation. While it is empty, Browse falls back to Qt's folder
// dialog.
TfmProjectOptions::TBrowseFolder& BrowseFolder() {
  static TfmProjectOptions::TBrowseFolder browse;
  return browse;
}

// Like BrowseFolder, one hook for all dialogs. It outlives each of them, so a dialog that showed a
// hint has to withdraw it in its destructor.
TfmProjectOptions::TShowHint& HintSink() {
  static TfmProjectOptions::TShowHint show;
  return show;
}

// An empty text takes the hint away, and only then may the control be null, as in the destructor.
// An installed sink gets both cases unchanged and has to tell them apart itself. The tooltip opens
// at the control's lower left corner, so it does not cover the field the user has to correct.
void ShowHintAt(QWidget* control, const QString& text) {
  if (HintSink()) {
    HintSink()(control, text);
  } else if (text.isEmpty() || !control) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(control->mapToGlobal(QPoint(0, control->height())), text, control);
  }
}

// The drive of a path as the program shows it in a project name: "X:" for a drive path, the
// "\\server\share" part of a network path, empty for every other path.
QString ExtractFileDrive(const QString& path) {
  // The letter test keeps other texts with a colon in second place from being taken for drives:
  // "D:\Copy" gives "D:", while "1:\Copy" falls through and gives an empty string.
  if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter()) return path.left(2);
  if (!path.startsWith(QLatin1String("\\\\"))) return QString();
  // The search starts after the two leading separators. For "\\server\share\dir" this finds the
  // separator after "server", the next search finds the one after "share", and the text before
  // that is returned. A path that ends before either separator is returned whole.
  const qsizetype server = path.indexOf(QLatin1Char('\\'), 2);
  if (server < 0) return path;
  const qsizetype share = path.indexOf(QLatin1Char('\\'), server + 1);
  return share < 0 ? path : path.left(share);
}

// The trailing separator goes first, so that "C:\Data\Photos\" and "C:\Data\Photos" both give
// "Photos" and not an empty last item.
QString LastName(const QString& path) { return ExtractLastPathItem(ExcludeTrailingSeparator(path)); }

// A folder beside path: its parent, a separator and name.
QString Sibling(const QString& path, const QString& name) {
  // Without this a path with a trailing separator could count as its own parent, and the new
  // folder would land inside it instead of beside it. With the name "Backup_Photos",
  // "C:\Data\Photos\" leads to "C:\Data\Backup_Photos".
  const QString folder = ExcludeTrailingSeparator(path);
  const QString parent = ExtractPathParent(folder);
  // The parent of "/home" is the root itself.
  if (parent.isEmpty() && folder.size() > 1 && (folder.front() == QLatin1Char('/') || folder.front() == QLatin1Char('\\')))
    return folder.left(1) + name;
  // The parent may come with or without its separator; this makes sure there is one before the
  // name is appended.
  return IncludeTrailingSeparator(parent) + name;
}

// The path below root, without the separator after the root; false when path is not below root
// (a path that merely begins with the root's text is not, nor is the root itself). Local POSIX
// paths compare with case; other paths, as Windows and remote hosts name them, without.
bool PathBelow(const QString& path, const QString& root, QString& rest) {
  // The root comes straight from an edit field, so blanks around it are dropped. An empty root has
  // to be refused here, because every path starts with an empty string and would pass the prefix
  // test below.
  const QString base = root.trimmed();
  if (base.isEmpty()) return false;
  const Qt::CaseSensitivity cs = base.startsWith(QLatin1Char('/')) ? Qt::CaseSensitive : Qt::CaseInsensitive;
  if (!path.startsWith(base, cs)) return false;
  QString tail = path.mid(base.size());
  const auto isSeparator = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
  // A root that ends in a separator, such as "/", already marks the boundary. For any other root
  // the next character must be a separator: with root "/data/photos", the path "/data/photos2/x"
  // leaves "2/x" and is refused, while "/data/photos/x" leaves "/x" and gives "x".
  if (!isSeparator(base.back())) {
    if (tail.isEmpty() || !isSeparator(tail.front())) return false;
    tail.remove(0, 1);
  }
  // Reached with nothing left when the path is the root itself written with a trailing separator.
  // rest is written only on success, so a caller can try a second root with the same variable.
  if (tail.isEmpty()) return false;
  rest = tail;
  return true;
}

// Sorted as the user's language sorts, without regard to case.
class TExcludePathItem : public QListWidgetItem {
 public:
  using QListWidgetItem::QListWidgetItem;
  // QListWidget calls this to place items while sorting is enabled, so the order on screen, and
  // with it the order SaveTo writes the paths in, comes from here.
  bool operator<(const QListWidgetItem& other) const override {
    return CompareTextLocale(text(), other.text(), false) < 0;
  }
};

// The check mark is the flag stored with the path, so the item is made checkable first and then
// given an explicit state; without a state Qt would draw no box. The list takes ownership of the
// item, and with sorting on it puts the row in its sorted place rather than at the end.
void AddExcludeItem(QListWidget* list, const QString& path, bool checked) {
  auto* item = new TExcludePathItem(path);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  list->addItem(item);
}

// A filter group: its switch on the first row, the labelled number edit below it.
void LayOutNumberFilter(QGroupBox* group, QCheckBox* enable, QLabel* label, TUpDown* number) {
  // The buddy gives keyboard focus to the edit when the label's shortcut is used. The edit and the
  // arrows are laid out as two separate widgets, since TUpDown contains only the arrows.
  label->setBuddy(number->Edit());
  auto* layout = new QGridLayout(group);
  layout->addWidget(enable, 0, 0, 1, 4);
  layout->addWidget(label, 1, 0);
  layout->addWidget(number->Edit(), 1, 1);
  layout->addWidget(number, 1, 2);
  // The empty fourth column takes all spare width, which keeps the edit and its arrows side by
  // side when the dialog is widened.
  layout->setColumnStretch(3, 1);
}

}  // namespace

// ---- TUpDown ----

TUpDown::TUpDown(QLineEdit* edit, int min, int max, QWidget* parent)
    : QWidget(parent), FEdit(edit), FMin(min), FMax(max), FPosition(min) {
  FUp = new QToolButton(this);
  FDown = new QToolButton(this);
  FUp->setArrowType(Qt::UpArrow);
  FDown->setArrowType(Qt::DownArrow);
  FUp->setObjectName(QStringLiteral("Up"));
  FDown->setObjectName(QStringLiteral("Down"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (QToolButton* button : {FUp, FDown}) {
    // Holding an arrow down repeats its click, so the number keeps running, and Step's wrap-around
    // applies to the repeats too.
    button->setAutoRepeat(true);
    button->setFixedSize(16, 11);
    layout->addWidget(button);
  }
  FEdit->setMaxLength(kNumberChars);
  connect(FUp, &QToolButton::clicked, this, Guard([this] { Step(1); }));
  connect(FDown, &QToolButton::clicked, this, Guard([this] { Step(-1); }));
  // textEdited reports changes by the user only, not those made with setText. SetPosition, Step
  // and the correction in EditChanged can therefore write to the edit without starting another
  // round. The queued call is bound to this object and is dropped if the object is destroyed
  // before it runs.
  connect(FEdit, &QLineEdit::textEdited, this, [this] {
    // Handled once the key that changed the text is done with, as the edit's owner sees it then.
    QMetaObject::invokeMethod(this, Guard([this] { EditChanged(); }), Qt::QueuedConnection);
  });
  SetPosition(min);
}

// Clamps instead of refusing, so a stored number outside the range is shown as the nearest bound:
// with 1 to 32767, 0 becomes 1 and 40000 becomes 32767. Saving the dialog afterwards stores the
// clamped number. The edit is rewritten every time, which also replaces text that was not a
// number.
void TUpDown::SetPosition(int value) {
  FPosition = std::clamp(value, FMin, FMax);
  FEdit->setText(QString::number(FPosition));
}

// Counts from the last accepted position, not from the text, so an edit that was emptied continues
// from the number it held before. Past either end it wraps: 32767 plus one gives 1, and 1 minus
// one gives 32767.
void TUpDown::Step(int delta) {
  int next = FPosition + delta;
  if (next > FMax) next = FMin;
  if (next < FMin) next = FMax;
  SetPosition(next);
}

// Text that is not a number, such as an edit just emptied, is left alone so the user can go on
// typing, and FPosition keeps its last valid value; CheckNumber catches what remains when Save is
// pressed. A number out of range is replaced at once: after "4000" a further 0 makes 40000, which
// is above 32767, so the edit goes back to 4000.
void TUpDown::EditChanged() {
  bool ok = false;
  const int value = FEdit->text().trimmed().toInt(&ok);
  if (!ok) return;
  if (value < FMin || value > FMax)
    FEdit->setText(QString::number(FPosition));
  else
    FPosition = value;
}

// ---- TfmProjectOptions ----

void TfmProjectOptions::SetBrowseFolder(TBrowseFolder browse) { BrowseFolder() = std::move(browse); }

// Replaces the hook for every dialog, including ones already open; an empty function brings the
// tooltip back.
void TfmProjectOptions::SetShowHint(TShowHint show) { HintSink() = std::move(show); }

// The order matters: the tabs must be built before the connections are made and before
// OnCheckChanged, since both use the controls the Build methods create. The captions must be
// translated before the minimum size is taken.
TfmProjectOptions::TfmProjectOptions(QWidget* parent) : TModalDialog(parent) {
  setObjectName(QStringLiteral("fmProjectOptions"));
  setWindowTitle(QStringLiteral("Define project settings"));

  pcOptions = Named(new QTabWidget(this), "pcOptions");
  tsLeftFolder = BuildPanelTab(QStringLiteral("Left"), QStringLiteral("Setup left panel"),
                               QStringLiteral("Left panel options"), FLeft);
  tsRightFolder = BuildPanelTab(QStringLiteral("Right"), QStringLiteral("Setup right panel"),
                                QStringLiteral("Right panel options"), FRight);
  tsOptions = BuildOptionsTab();
  tsFilterOptions = BuildFilterTab();
  tsAdditionalFilterOptions = BuildAdditionalFilterTab();

  bbOk = Named(new QPushButton(QStringLiteral("&Save"), this), "bbOk");
  bbCancel = Named(new QPushButton(QStringLiteral("&Cancel"), this), "bbCancel");
  bbOk->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(bbOk);
  buttons->addWidget(bbCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pcOptions, 1);
  layout->addLayout(buttons);

  connect(bbOk, &QPushButton::clicked, this, Guard([this] { OkClick(); }));
  connect(bbCancel, &QPushButton::clicked, this, Guard([this] { SetModalResult(mrCancel); }));
  // Found by type instead of listed by name, so a check box added to a tab is connected without a
  // change here. This works only after all tabs are built, as findChildren sees just the controls
  // that exist at that moment.
  for (QCheckBox* box : findChildren<QCheckBox*>())
    connect(box, &QCheckBox::toggled, this, Guard([this] { OnCheckChanged(); }));
  // A path typed in counts as one browsed to.
  connect(FLeft.PrimaryFolder, &QLineEdit::editingFinished, this, Guard([this] { ProposeFolders(true); }));
  // editingFinished comes on Enter and on loss of focus, also when nothing was changed.
  // ProposeFolders allows for such repeats by filling only fields that are still empty.
  connect(FRight.PrimaryFolder, &QLineEdit::editingFinished, this, Guard([this] { ProposeFolders(false); }));
  connect(FLeft.PrimaryBrowse, &QPushButton::clicked, this, Guard([this] { BrowsePrimaryFolder(true); }));
  connect(FRight.PrimaryBrowse, &QPushButton::clicked, this, Guard([this] { BrowsePrimaryFolder(false); }));
  connect(FLeft.BackupBrowse, &QPushButton::clicked, this, Guard([this] { BrowseBackupFolder(true); }));
  connect(FRight.BackupBrowse, &QPushButton::clicked, this, Guard([this] { BrowseBackupFolder(false); }));
  connect(bbTrackingFolderBrowse, &QPushButton::clicked, this, Guard([this] { BrowseTrackingFolder(); }));
  connect(LabelAddNewExcludePath, &TLinkLabel::clicked, this, Guard([this] { AddExcludePath(); }));
  connect(LabelRemoveExcludePath, &TLinkLabel::clicked, this, Guard([this] { RemoveExcludePaths(); }));

  pcOptions->setCurrentIndex(0);
  // toggled fires only when a box changes, and new boxes start unchecked, so without this call the
  // dependent fields would stay enabled until a first click.
  OnCheckChanged();
  TranslateForm(*this);
  // Every tab's caption stays in sight, none behind scroll arrows or cut short: the window is as
  // wide as the translated captions need in the user's font, and never narrower than its design.
  pcOptions->setUsesScrollButtons(false);
  pcOptions->setElideMode(Qt::ElideNone);
  setMinimumSize(kMinimumSize.expandedTo(layout->minimumSize()));
}

// Only a dialog that refused input has a hint to withdraw; the flag keeps the others from hiding a
// hint some other window is showing.
TfmProjectOptions::~TfmProjectOptions() {
  if (FHintShown) Guarded([] { ShowHintAt(nullptr, QString()); });
}

QLabel* TfmProjectOptions::AddLabel(const char* name, const QString& caption, QWidget* parent) {
  return Named(new QLabel(caption, parent), name);
}

QPushButton* TfmProjectOptions::AddBrowseButton(const char* name, QWidget* parent) {
  return Named(new QPushButton(QStringLiteral("Browse"), parent), name);
}

// Creates the edit as a sibling of the arrows, not as their child: both belong to the parent.
// Disabling the TUpDown therefore does not disable its edit, and OnCheckChanged has to switch the
// two separately. The edit is made as wide as six digits plus a small margin, and placing both in
// a layout is left to LayOutNumberFilter.
TUpDown* TfmProjectOptions::AddUpDown(const char* editName, const char* upDownName, QWidget* parent) {
  auto* edit = Named(new QLineEdit(parent), editName);
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
  return Named(new TUpDown(edit, kNumberMin, kNumberMax, parent), upDownName);
}

// Builds either side's tab and hands its controls back through panel, so that the rest of the
// dialog can treat the two sides alike. side is a part of object names and not a text for the
// user; the visible texts come in the two caption arguments.
QWidget* TfmProjectOptions::BuildPanelTab(const QString& side, const QString& caption, const QString& groupCaption,
                                          TPanelControls& panel) {
  auto* tab = new QWidget(pcOptions);
  tab->setObjectName(QStringLiteral("ts%1Folder").arg(side));
  pcOptions->addTab(tab, caption);
  auto* group = new QGroupBox(groupCaption, tab);
  group->setObjectName(QStringLiteral("gb%1PanelOptions").arg(side));
  // Puts the side into an object name: "ed%1PrimaryFolder" becomes "edLeftPrimaryFolder" on one
  // tab and "edRightPrimaryFolder" on the other, so that names stay distinct within the dialog.
  const auto name = [&](const char* format) { return QString::fromLatin1(format).arg(side); };
  auto* primaryLabel = new QLabel(QStringLiteral("Primary folder"), group);
  primaryLabel->setObjectName(name("Label%1PrimaryFolder"));
  panel.PrimaryFolder = new QLineEdit(group);
  panel.PrimaryFolder->setObjectName(name("ed%1PrimaryFolder"));
  panel.PrimaryBrowse = new QPushButton(QStringLiteral("Browse"), group);
  panel.PrimaryBrowse->setObjectName(name("bb%1PrimaryBrowse"));
  panel.EnableBackup = new QCheckBox(QStringLiteral("Enable backup"), group);
  panel.EnableBackup->setObjectName(name("cb%1EnableBackup"));
  panel.BackupLabel = new QLabel(QStringLiteral("Backup folder"), group);
  panel.BackupLabel->setObjectName(name("Label%1BackupFolder"));
  panel.BackupFolder = new QLineEdit(group);
  panel.BackupFolder->setObjectName(name("ed%1BackupFolder"));
  panel.BackupBrowse = new QPushButton(QStringLiteral("Browse"), group);
  panel.BackupBrowse->setObjectName(name("bb%1BackupBrowse"));
  panel.EnableIncrementalBackup = new QCheckBox(QStringLiteral("Enable incremental backup"), group);
  panel.EnableIncrementalBackup->setObjectName(name("cb%1EnableIncrementalBackup"));
  primaryLabel->setBuddy(panel.PrimaryFolder);
  panel.BackupLabel->setBuddy(panel.BackupFolder);

  auto* grid = new QGridLayout(group);
  grid->addWidget(primaryLabel, 0, 0, 1, 2);
  grid->addWidget(panel.PrimaryFolder, 1, 0);
  grid->addWidget(panel.PrimaryBrowse, 1, 1);
  grid->addWidget(panel.EnableBackup, 2, 0, 1, 2);
  grid->addWidget(panel.BackupLabel, 3, 0, 1, 2);
  grid->addWidget(panel.BackupFolder, 4, 0);
  grid->addWidget(panel.BackupBrowse, 4, 1);
  grid->addWidget(panel.EnableIncrementalBackup, 5, 0, 1, 2);
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(group);
  layout->addStretch();
  return tab;
}

QWidget* TfmProjectOptions::BuildOptionsTab() {
  auto* tab = Named(new QWidget(pcOptions), "tsOptions");
  pcOptions->addTab(tab, QStringLiteral("Define project options"));
  auto* options = Named(new QGroupBox(QStringLiteral("Project options"), tab), "gbProjectOptions");
  auto* nameLabel = AddLabel("LabelProjectName", QStringLiteral("Project name"), options);
  edProjectName = Named(new QLineEdit(options), "edProjectName");
  nameLabel->setBuddy(edProjectName);
  cbEnableTrackingOptions = Named(new QCheckBox(QStringLiteral("Enable tracking options"), options), "cbEnableTrackingOptions");
  LabelTrackingFolder = AddLabel("LabelTrackingFolder", QStringLiteral("Folder for tracking options"), options);
  edTrackingFolder = Named(new QLineEdit(options), "edTrackingFolder");
  LabelTrackingFolder->setBuddy(edTrackingFolder);
  bbTrackingFolderBrowse = AddBrowseButton("bbTrackingFolderBrowse", options);
  cbTrackFileDeletions = Named(new QCheckBox(QStringLiteral("Track file deletions"), options), "cbTrackFileDeletions");
  auto* grid = new QGridLayout(options);
  grid->addWidget(nameLabel, 0, 0, 1, 2);
  grid->addWidget(edProjectName, 1, 0, 1, 2);
  grid->addWidget(cbEnableTrackingOptions, 2, 0, 1, 2);
  grid->addWidget(LabelTrackingFolder, 3, 0, 1, 2);
  grid->addWidget(edTrackingFolder, 4, 0);
  grid->addWidget(bbTrackingFolderBrowse, 4, 1);
  grid->addWidget(cbTrackFileDeletions, 5, 0, 1, 2);

  auto* behaviour = Named(new QGroupBox(QStringLiteral("Project behaviour"), tab), "gbProjectBehaviour");
  cbCreateRootFoldersAutomatically = Named(new QCheckBox(QStringLiteral("Create root folders automatically"), behaviour),
                                           "cbCreateRootFoldersAutomatically");
  auto* behaviourLayout = new QVBoxLayout(behaviour);
  behaviourLayout->addWidget(cbCreateRootFoldersAutomatically);
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(options);
  layout->addWidget(behaviour);
  layout->addStretch();
  return tab;
}

QWidget* TfmProjectOptions::BuildFilterTab() {
  auto* tab = Named(new QWidget(pcOptions), "tsFilterOptions");
  pcOptions->addTab(tab, QStringLiteral("Define file filter options"));

  auto* dates = Named(new QGroupBox(QStringLiteral("Filter by date span"), tab), "gbFilterByDateSpan");
  cbFilterDateSpan = Named(new QCheckBox(QStringLiteral("Filter files by date span"), dates), "cbFilterDateSpan");
  LabelIncludeLastDays = AddLabel("LabelIncludeLastDays", QStringLiteral("Include only this number of last days:"), dates);
  udIncludeLastDays = AddUpDown("edIncludeLastDays", "udIncludeLastDays", dates);
  LayOutNumberFilter(dates, cbFilterDateSpan, LabelIncludeLastDays, udIncludeLastDays);

  auto* masks = Named(new QGroupBox(QStringLiteral("Filter by file mask"), tab), "gbFilterByFileMask");
  cbEnableIncludeMask = Named(new QCheckBox(QStringLiteral("Use \"include mask\""), masks), "cbEnableIncludeMask");
  LabelIncludeMask = AddLabel("LabelIncludeMask", QStringLiteral("Include mask:"), masks);
  cbIncludeMask = Named(new QComboBox(masks), "cbIncludeMask");
  cbEnableExcludeMask = Named(new QCheckBox(QStringLiteral("Use \"exclude mask\""), masks), "cbEnableExcludeMask");
  LabelExcludeMask = AddLabel("LabelExcludeMask", QStringLiteral("Exclude mask:"), masks);
  cbExcludeMask = Named(new QComboBox(masks), "cbExcludeMask");
  auto* masksLayout = new QGridLayout(masks);
  int row = 0;
  // Each pass uses two rows, the switch on the first and the label with its box on the second: the
  // include mask gets rows 0 and 1, the exclude mask rows 2 and 3. The increments sit inside the
  // calls, so the order of these three lines matters.
  for (auto [box, label, combo] : {std::tuple{cbEnableIncludeMask, LabelIncludeMask, cbIncludeMask},
                                   std::tuple{cbEnableExcludeMask, LabelExcludeMask, cbExcludeMask}}) {
    combo->setEditable(true);
    // A mask typed in stays in the edit part and is not added to the drop-down list on Enter.
    // SaveTo and ValidateInput read currentText, which for an editable box is the typed text.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // Sizes the box without regard to its entries. Otherwise one long mask from any project would
    // widen the box and, through the layout, the whole dialog.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    label->setBuddy(combo);
    masksLayout->addWidget(box, row++, 0, 1, 2);
    masksLayout->addWidget(label, row, 0);
    masksLayout->addWidget(combo, row++, 1);
  }
  masksLayout->setColumnStretch(1, 1);

  auto* sizes = Named(new QGroupBox(QStringLiteral("Filter by file size"), tab), "gbFilterByFileSize");
  cbEnableFilterFileSize = Named(new QCheckBox(QStringLiteral("Filter files by file size"), sizes), "cbEnableFilterFileSize");
  LabelExcludeFileSize = AddLabel("LabelExcludeFileSize", QStringLiteral("Exclude with size greater than (KB):"), sizes);
  udExcludeFileSize = AddUpDown("edExcludeFileSize", "udExcludeFileSize", sizes);
  LayOutNumberFilter(sizes, cbEnableFilterFileSize, LabelExcludeFileSize, udExcludeFileSize);

  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(dates);
  layout->addWidget(masks);
  layout->addWidget(sizes);
  layout->addStretch();
  return tab;
}

QWidget* TfmProjectOptions::BuildAdditionalFilterTab() {
  auto* tab = Named(new QWidget(pcOptions), "tsAdditionalFilterOptions");
  pcOptions->addTab(tab, QStringLiteral("Additional filter options"));
  auto* check = Named(new QGroupBox(QStringLiteral("Detailed check"), tab), "gbDetailedCheck");
  cbCompareFileContent = Named(new QCheckBox(QStringLiteral("Compare file contents"), check), "cbCompareFileContent");
  cbCompareByLastUpdateDT =
      Named(new QCheckBox(QStringLiteral("Compare by last update date/time"), check), "cbCompareByLastUpdateDT");
  cbSameFilesTimeSpan = Named(new QCheckBox(QStringLiteral("Files are same if second span:"), check), "cbSameFilesTimeSpan");
  editSecSpan = Named(new QSpinBox(check), "editSecSpan");
  // The default range of a spin box is 0 to 99 and setValue would silently clamp to it. With the
  // full range of int, a stored span comes back from the dialog unchanged.
  editSecSpan->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  editSecSpan->setSingleStep(1);
  auto* checkLayout = new QGridLayout(check);
  checkLayout->addWidget(cbCompareFileContent, 0, 0, 1, 3);
  checkLayout->addWidget(cbCompareByLastUpdateDT, 1, 0, 1, 3);
  checkLayout->addWidget(cbSameFilesTimeSpan, 2, 0);
  checkLayout->addWidget(editSecSpan, 2, 1);
  checkLayout->setColumnStretch(2, 1);

  auto* paths = Named(new QGroupBox(QStringLiteral("Exclude these paths:"), tab), "gbPathsToExclude");
  lvPathsToExclude = Named(new QListWidget(paths), "lvPathsToExclude");
  lvPathsToExclude->setSortingEnabled(true);
  lvPathsToExclude->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LabelAddNewExcludePath = new TLinkLabel(QStringLiteral("LabelAddNewExcludePath"), QStringLiteral("Add new path"), paths);
  LabelRemoveExcludePath =
      new TLinkLabel(QStringLiteral("LabelRemoveExcludePath"), QStringLiteral("Remove selected paths"), paths);
  auto* links = new QHBoxLayout;
  links->addWidget(LabelAddNewExcludePath);
  links->addWidget(LabelRemoveExcludePath);
  links->addStretch();
  auto* pathsLayout = new QVBoxLayout(paths);
  pathsLayout->addWidget(lvPathsToExclude, 1);
  pathsLayout->addLayout(links);

  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(check);
  layout->addWidget(paths, 1);
  return tab;
}

// Derives the enabled state of the dependent fields from the check boxes alone, so it may be
// called at any time and any number of times. Disabling a field does not clear it: its content is
// still saved and is there again when the box is checked later.
void TfmProjectOptions::OnCheckChanged() {
  for (const TPanelControls* panel : {&FLeft, &FRight}) {
    panel->BackupFolder->setEnabled(panel->EnableBackup->isChecked());
    const bool backup = panel->BackupFolder->isEnabled();
    panel->BackupBrowse->setEnabled(backup);
    panel->BackupLabel->setEnabled(backup);
    panel->EnableIncrementalBackup->setEnabled(backup);
  }
  edTrackingFolder->setEnabled(cbEnableTrackingOptions->isChecked());
  LabelTrackingFolder->setEnabled(edTrackingFolder->isEnabled());
  bbTrackingFolderBrowse->setEnabled(edTrackingFolder->isEnabled());
  cbTrackFileDeletions->setEnabled(edTrackingFolder->isEnabled());
  // The edit, the arrows and the label are three independent widgets, so each has to be switched;
  // the file size filter below needs the same.
  for (QWidget* days : {static_cast<QWidget*>(udIncludeLastDays->Edit()), static_cast<QWidget*>(udIncludeLastDays),
                        static_cast<QWidget*>(LabelIncludeLastDays)})
    days->setEnabled(cbFilterDateSpan->isChecked());
  LabelIncludeMask->setEnabled(cbEnableIncludeMask->isChecked());
  cbIncludeMask->setEnabled(LabelIncludeMask->isEnabled());
  LabelExcludeMask->setEnabled(cbEnableExcludeMask->isChecked());
  cbExcludeMask->setEnabled(LabelExcludeMask->isEnabled());
  LabelExcludeFileSize->setEnabled(cbEnableFilterFileSize->isChecked());
  udExcludeFileSize->Edit()->setEnabled(LabelExcludeFileSize->isEnabled());
  udExcludeFileSize->setEnabled(LabelExcludeFileSize->isEnabled());
}

// Offers the project's own mask first and selected, followed by the different masks of the other
// projects. The mask argument picks the getter, so one method serves both the include and the
// exclude box. With no project manager, only the own mask is listed.
void TfmProjectOptions::LoadMasks(QComboBox* combo, const QString& own, QString (IORVFileFilterOptions::*mask)() const) {
  combo->clear();
  combo->addItem(own);
  if (IORVProjectManager* manager = ProjectManager) {
    for (int i = 0; i < manager->GetProjectCount(); ++i) {
      const QString other = (manager->GetProject(i)->GetSettings().GetFileFilterOptions().*mask)();
      bool listed = false;
      // Compares with everything listed so far, the own mask included, so the project being edited
      // adds nothing a second time when the manager returns it. With the own mask "*.txt" and
      // projects using "*.txt", "*.doc" and "*.doc", the list becomes "*.txt", "*.doc".
      for (int j = 0; j < combo->count() && !listed; ++j) listed = SameTextOrdinal(combo->itemText(j), other);
      if (!listed) combo->addItem(other);
    }
  }
  combo->setCurrentIndex(0);
}

// Fills the controls from the settings and changes nothing in ASettings. setText does not emit
// editingFinished, so loading a primary folder does not set off ProposeFolders, and fields that
// are empty in the settings stay empty here.
void TfmProjectOptions::LoadFrom(IORVProjectSettings& ASettings) {
  for (auto [panel, options] : {std::pair{&FLeft, &ASettings.GetLeftPanel()}, std::pair{&FRight, &ASettings.GetRightPanel()}}) {
    panel->PrimaryFolder->setText(options->GetPrimaryFolder());
    panel->EnableBackup->setChecked(options->GetEnableBackup());
    panel->BackupFolder->setText(options->GetBackupFolder());
    panel->EnableIncrementalBackup->setChecked(options->GetEnableIncrementalBackup());
  }
  IORVProjectOptions& project = ASettings.GetProjectOptions();
  edProjectName->setText(project.GetProjectName());
  cbEnableTrackingOptions->setChecked(project.GetEnableTrackingOptions());
  edTrackingFolder->setText(project.GetTrackingOptionsFolder());
  cbTrackFileDeletions->setChecked(project.GetTrackFileDeletions());
  cbCreateRootFoldersAutomatically->setChecked(project.GetCreateRootFoldersAutomatically());

  IORVFileFilterOptions& filter = ASettings.GetFileFilterOptions();
  cbFilterDateSpan->setChecked(filter.GetEnableFilterByDateSpan());
  udIncludeLastDays->SetPosition(filter.GetIncludeOnlyLastDaysNumber());
  cbEnableIncludeMask->setChecked(filter.GetEnableIncludeFileMask());
  LoadMasks(cbIncludeMask, filter.GetIncludeFileMask(), &IORVFileFilterOptions::GetIncludeFileMask);
  cbEnableExcludeMask->setChecked(filter.GetEnableExcludeByFileMask());
  LoadMasks(cbExcludeMask, filter.GetExcludeFileMask(), &IORVFileFilterOptions::GetExcludeFileMask);
  cbEnableFilterFileSize->setChecked(filter.GetEnableFilterByFileSize());
  udExcludeFileSize->SetPosition(filter.GetFilterMaxFileSizeKB());

  IORVProjectAdvancedSettings& advanced = ASettings.GetAdvancedSettings();
  cbCompareFileContent->setChecked(advanced.GetCompareByFileContent());
  cbCompareByLastUpdateDT->setChecked(advanced.GetCompareByLastUpdateDateTime());
  cbSameFilesTimeSpan->setChecked(advanced.GetUseTimeSpan());
  editSecSpan->setValue(advanced.GetTimeSpanSeconds());
  // Emptied first so that a second load replaces the rows instead of adding to them.
  lvPathsToExclude->clear();
  TUTF8Strings& paths = advanced.GetRelativePathsToExclude();
  for (int i = 0; i < paths.Count(); ++i) {
    // "path=flag": the flag follows the last "=", as the comparison reads it.
    const QString line = paths.GetString(i);
    // Searching from the end keeps an equals sign inside a folder name: "a=b=True" gives the path
    // "a=b", checked. A line with no equals sign is taken as a path as a whole and appears
    // unchecked.
    const qsizetype separator = line.lastIndexOf(QLatin1Char('='));
    AddExcludeItem(lvPathsToExclude, separator < 0 ? line : line.left(separator),
                   separator >= 0 && TextToBoolDef(line.mid(separator + 1), false));
  }
  OnCheckChanged();
}

// Writes every field, also those whose check box is off, so a switched-off option keeps its
// folder, mask or number. It checks nothing itself and relies on ValidateInput having passed. Only
// the settings object is changed; storing the project is up to the caller.
void TfmProjectOptions::SaveTo(IORVProjectSettings& ASettings) {
  for (auto [panel, options] : {std::pair{&FLeft, &ASettings.GetLeftPanel()}, std::pair{&FRight, &ASettings.GetRightPanel()}}) {
    options->SetPrimaryFolder(panel->PrimaryFolder->text());
    options->SetEnableBackup(panel->EnableBackup->isChecked());
    options->SetBackupFolder(panel->BackupFolder->text());
    options->SetEnableIncrementalBackup(panel->EnableIncrementalBackup->isChecked());
  }
  IORVProjectOptions& project = ASettings.GetProjectOptions();
  project.SetProjectName(edProjectName->text());
  project.SetEnableTrackingOptions(cbEnableTrackingOptions->isChecked());
  project.SetTrackingOptionsFolder(edTrackingFolder->text());
  project.SetTrackFileDeletions(cbTrackFileDeletions->isChecked());
  project.SetCreateRootFoldersAutomatically(cbCreateRootFoldersAutomatically->isChecked());

  IORVFileFilterOptions& filter = ASettings.GetFileFilterOptions();
  filter.SetEnableFilterByDateSpan(cbFilterDateSpan->isChecked());
  // Position is the last accepted number, not the text, so a filter that is off with an emptied
  // edit still saves a number within the range.
  filter.SetIncludeOnlyLastDaysNumber(udIncludeLastDays->Position());
  filter.SetEnableIncludeFileMask(cbEnableIncludeMask->isChecked());
  filter.SetIncludeFileMask(cbIncludeMask->currentText());
  filter.SetEnableExcludeByFileMask(cbEnableExcludeMask->isChecked());
  filter.SetExcludeFileMask(cbExcludeMask->currentText());
  filter.SetEnableFilterByFileSize(cbEnableFilterFileSize->isChecked());
  filter.SetFilterMaxFileSizeKB(udExcludeFileSize->Position());

  IORVProjectAdvancedSettings& advanced = ASettings.GetAdvancedSettings();
  advanced.SetCompareByFileContent(cbCompareFileContent->isChecked());
  advanced.SetCompareByLastUpdateDateTime(cbCompareByLastUpdateDT->isChecked());
  advanced.SetUseTimeSpan(cbSameFilesTimeSpan->isChecked());
  advanced.SetTimeSpanSeconds(editSecSpan->value());
  TUTF8Strings& paths = advanced.GetRelativePathsToExclude();
  // The list belongs to the settings and is rebuilt from the rows; without clearing it, removed
  // paths would stay and kept ones would be doubled. Each row becomes one line in the form
  // LoadFrom reads, for example "Tmp=True" when checked and "Tmp=False" when not.
  paths.Clear();
  for (int i = 0; i < lvPathsToExclude->count(); ++i) {
    const QListWidgetItem* item = lvPathsToExclude->item(i);
    paths.Add(item->text() + QLatin1Char('=') +
              (item->checkState() == Qt::Checked ? QStringLiteral("True") : QStringLiteral("False")));
  }
}

// The path in the edit is where browsing starts, and the edit is changed only when the user chose
// a folder, which the result tells the caller. The hook reports the choice by its return value and
// puts the folder into path; Qt's dialog returns an empty string on cancel.
bool TfmProjectOptions::Browse(const QString& captionId, const QString& caption, QLineEdit* edit) {
  QString path = edit->text();
  const QString title = TranslateString(captionId, caption);
  bool chosen = false;
  if (BrowseFolder()) {
    chosen = BrowseFolder()(this, title, path, false);
  } else {
    path = QFileDialog::getExistingDirectory(this, title, path);
    chosen = !path.isEmpty();
  }
  if (chosen) edit->setText(path);
  return chosen;
}

void TfmProjectOptions::BrowsePrimaryFolder(bool atLeft) {
  TPanelControls& panel = atLeft ? FLeft : FRight;
  const bool chosen =
      atLeft ? Browse(QStringLiteral("UProjectOptionsFM_PrimaryPathBrowseLeft"),
                      QStringLiteral("Please, select primary folder for left panel"), panel.PrimaryFolder)
             : Browse(QStringLiteral("UProjectOptionsFM_PrimaryPathBrowseRight"),
                      QStringLiteral("Please, select primary folder for right panel"), panel.PrimaryFolder);
  // Browse sets the text from code, which does not emit editingFinished, so the proposals have to
  // be started here.
  if (chosen) ProposeFolders(atLeft);
}

// Fills in what can be derived from a primary folder, but only into fields that are empty, so
// nothing the user entered is overwritten and earlier proposals stay when the folder is changed.
// With English texts, the left folder "C:\Data\Photos" proposes "C:\Data\Backup_Photos" for backup
// and "C:\Data\Track_Photos" for tracking.
void TfmProjectOptions::ProposeFolders(bool atLeft) {
  TPanelControls& panel = atLeft ? FLeft : FRight;
  const QString folder = panel.PrimaryFolder->text();
  if (folder.isEmpty()) return;
  const QString name = LastName(folder);
  if (panel.BackupFolder->text().isEmpty())
    panel.BackupFolder->setText(
        Sibling(folder, TranslateString(QStringLiteral("UProjectOptionsFM_Backup"), QStringLiteral("Backup")) +
                            QLatin1Char('_') + name));
  if (atLeft && edTrackingFolder->text().isEmpty())
    edTrackingFolder->setText(Sibling(
        folder, TranslateString(QStringLiteral("UProjectOptionsFM_Track"), QStringLiteral("Track")) + QLatin1Char('_') + name));
  // The project name needs both folders, so it is proposed when the right one is entered. Left
  // "C:\Data\Photos" and right "D:\Copy" give "C:..Photos <-> D:..Copy".
  if (!atLeft && edProjectName->text().isEmpty()) {
    const QString left = FLeft.PrimaryFolder->text();
    edProjectName->setText(Format(QStringLiteral("%s..%s <-> %s..%s"),
                                  {ExtractFileDrive(left), LastName(left), ExtractFileDrive(folder), name}));
  }
}

void TfmProjectOptions::BrowseBackupFolder(bool atLeft) {
  if (atLeft)
    Browse(QStringLiteral("UProjectOptionsFM_BackupPathBrowseLeft"), QStringLiteral("Please, select backup folder for left panel"),
           FLeft.BackupFolder);
  else
    Browse(QStringLiteral("UProjectOptionsFM_BackupPathBrowseRight"),
           QStringLiteral("Please, select backup folder for right panel"), FRight.BackupFolder);
}

void TfmProjectOptions::BrowseTrackingFolder() {
  Browse(QStringLiteral("UProjectOptionsFM_TrackingPathBrowse"),
         QStringLiteral("Please, select folder to store project tracking information"), edTrackingFolder);
}

void TfmProjectOptions::AddExcludePath() {
  // An edit that is never shown: Browse takes its starting folder from an edit and returns the
  // choice in one. It starts at the left primary folder and is gone when the method ends.
  QLineEdit chosen(FLeft.PrimaryFolder->text());
  if (!Browse(QStringLiteral("UProjectOptionsFM_AddNewPathTitle"), QStringLiteral("Please, select folder to exclude"), &chosen))
    return;
  const QString left = FLeft.PrimaryFolder->text();
  const QString right = FRight.PrimaryFolder->text();
  QString rest;
  // The left root is tried first, the right one only when that fails, and rest then holds the part
  // below the matching root. With the left root "C:\Data", choosing "C:\Data\Tmp\Old" lists
  // "Tmp\Old". Choosing a root itself is refused too, as nothing would be left to list.
  if (!PathBelow(chosen.text(), left, rest) && !PathBelow(chosen.text(), right, rest)) {
    ShowMessageDialog(this, mtError, {mbOK},
                      Format(TranslateString(QStringLiteral("UProjectOptionsFM_WrongPath"),
                                             QStringLiteral("Path is not subfolder of \"%s\" or \"%s\"")),
                             {left, right}),
                      TranslateString(QStringLiteral("UProjectOptionsFM_WrongPathTitle"), QStringLiteral("Wrong path")),
                      QString());
    return;
  }
  AddExcludeItem(lvPathsToExclude, rest, true);
}

// Deleting a QListWidgetItem also takes it out of its list. selectedItems returns a separate list
// of pointers, so the loop is not disturbed as the rows disappear.
void TfmProjectOptions::RemoveExcludePaths() { qDeleteAll(lvPathsToExclude->selectedItems()); }

// Leads the user to the bad field and always returns false, so that a check can end with "return
// Refuse(...)". The field's tab is brought to the front first, since focus and hint would
// otherwise go to a control on a hidden page.
bool TfmProjectOptions::Refuse(QWidget* control, const QString& text) {
  for (QWidget* tab : {tsLeftFolder, tsRightFolder, tsOptions, tsFilterOptions, tsAdditionalFilterOptions})
    if (tab->isAncestorOf(control)) pcOptions->setCurrentWidget(tab);
  control->setFocus();
  ShowHintAt(control, text);
  FHintShown = true;
  return false;
}

// Tests the text and not Position, because EditChanged keeps the old position when the text is no
// number. An emptied edit whose last number was 7 still has position 7, yet is refused here as not
// an integer. A number must also lie within the bounds of the TUpDown, which the message names.
bool TfmProjectOptions::CheckNumber(TUpDown* upDown, QLabel* label) {
  bool ok = false;
  const int value = upDown->Edit()->text().trimmed().toInt(&ok);
  // The label names the field; the rest is the rule it breaks.
  const QString field = label->text() + QLatin1Char(' ');
  if (!ok)
    return Refuse(upDown->Edit(),
                  field + TranslateString(QStringLiteral("UProjectOptionsFM_HintNotInteger"), QStringLiteral("Must be integer value")));
  if (value < upDown->Min() || value > upDown->Max())
    return Refuse(upDown->Edit(), field + Format(TranslateString(QStringLiteral("UProjectOptionsFM_HintBounds"),
                                                                 QStringLiteral("Must fall into bounds [%d .. %d]")),
                                                 {upDown->Min(), upDown->Max()}));
  return true;
}

// Refuses two primary folders that overlap. Each is looked up first; for one that is not found,
// the typed name and the file system derived from that name are used, so folders yet to be created
// are checked as well. An empty message from RootsOverlapMessage means no overlap, and any other
// text is shown at the right folder's field.
bool TfmProjectOptions::CheckRootsApart() {
  const IFileSystemManagerPtr manager = GetFileSystemManager();
  QString names[2];
  ICommonFileSystemPtr fileSystems[2];
  for (int i = 0; i < 2; ++i) {
    const QString folder = (i == 0 ? FLeft : FRight).PrimaryFolder->text().trimmed();
    // A folder that is there by the name the comparison will see, else as typed.
    const auto element = Supports<ICommonFSElement>(manager->TryGetItemByFullName(folder));
    names[i] = element ? element->GetFullName() : folder;
    fileSystems[i] = element ? element->GetFileSystem() : manager->GetFileSystemByFullName(folder);
  }
  const QString overlap = RootsOverlapMessage(fileSystems[0], names[0], fileSystems[1], names[1]);
  return overlap.isEmpty() || Refuse(FRight.PrimaryFolder, overlap);
}

// Runs through the fields in the order of the tabs and stops at the first one refused, so the user
// gets one hint at a time. Blanks alone count as empty. Backup and tracking folders, masks and
// numbers are checked only when their box is on. The overlap check comes last because it needs
// both primary folders filled in.
bool TfmProjectOptions::ValidateInput() {
  const auto empty = [](const QLineEdit* edit) { return edit->text().trimmed().isEmpty(); };
  const QString backupText =
      QStringLiteral("\"Enable backup\" option is checked but backup folder is not defined yet.");
  const QString masksText = QStringLiteral("Masks not defined yet.");
  if (empty(FLeft.PrimaryFolder))
    return Refuse(FLeft.PrimaryFolder, TranslateString(QStringLiteral("UProjectOptionsFM_HintLeftPrimaryFolderEmpty"),
                                                       QStringLiteral("Left panel synchronization folder is not defined yet.")));
  if (FLeft.EnableBackup->isChecked() && empty(FLeft.BackupFolder))
    return Refuse(FLeft.BackupFolder, TranslateString(QStringLiteral("UProjectOptionsFM_HintLeftBackupFolderEmpty"), backupText));
  if (empty(FRight.PrimaryFolder))
    return Refuse(FRight.PrimaryFolder, TranslateString(QStringLiteral("UProjectOptionsFM_HintRightPrimaryFolderEmpty"),
                                                        QStringLiteral("Right panel synchronization folder is not defined yet.")));
  if (FRight.EnableBackup->isChecked() && empty(FRight.BackupFolder))
    return Refuse(FRight.BackupFolder, TranslateString(QStringLiteral("UProjectOptionsFM_HintRightBackupFolderEmpty"), backupText));
  if (empty(edProjectName))
    return Refuse(edProjectName, TranslateString(QStringLiteral("UProjectOptionsFM_HintProjectNameEmpty"),
                                                 QStringLiteral("Project name is not defined yet.")));
  if (cbEnableTrackingOptions->isChecked() && empty(edTrackingFolder))
    return Refuse(edTrackingFolder,
                  TranslateString(QStringLiteral("UProjectOptionsFM_HintTrackingOptionsFolderEmpty"),
                                  QStringLiteral("\"Enable tracking options\" flag is checked but folder for store "
                                                 "tracking options is not defined yet.")));
  if (cbFilterDateSpan->isChecked() && !CheckNumber(udIncludeLastDays, LabelIncludeLastDays)) return false;
  // The settings file keeps no empty value: an empty mask would come back as the default list.
  if (cbEnableIncludeMask->isChecked() && cbIncludeMask->currentText().trimmed().isEmpty())
    return Refuse(cbIncludeMask, LabelIncludeMask->text() + QLatin1Char(' ') +
                                     TranslateString(QStringLiteral("UProjectOptionsFM_HintIncludeMaskEmpty"), masksText));
  if (cbEnableExcludeMask->isChecked() && cbExcludeMask->currentText().trimmed().isEmpty())
    return Refuse(cbExcludeMask, LabelExcludeMask->text() + QLatin1Char(' ') +
                                     TranslateString(QStringLiteral("UProjectOptionsFM_HintExcludeMaskEmpty"), masksText));
  if (cbEnableFilterFileSize->isChecked() && !CheckNumber(udExcludeFileSize, LabelExcludeFileSize)) return false;
  return CheckRootsApart();
}

// When a check fails no result is set, so the dialog stays open at the field Refuse selected.
// Nothing is saved here; the caller does that once ShowModal has returned.
void TfmProjectOptions::OkClick() {
  if (ValidateInput()) SetModalResult(mrOk);
}

// Returns the saved project, or null when the user cancels. The project is created before the
// dialog opens, so that the dialog has settings to show, and must therefore be removed again on
// every path that does not save it.
IORVProject* CreateNewProject(QWidget* parent, IORVProjectManager& manager) {
  IORVProject* project = manager.NewProject();
  // Copied before anything can fail, since both clean-up paths name the project to delete by it.
  const QUuid guid = project->GetSettings().GetGuid();
  try {
    TfmProjectOptions dialog(parent);
    dialog.LoadFrom(project->GetSettings());
    if (dialog.ShowModal() == mrOk) {
      dialog.SaveTo(project->GetSettings());
      project->Save();
      return project;
    }
  } catch (...) {
    // Covers failures in the dialog as well as in SaveTo and Save, so a project that could not be
    // stored does not stay with the manager. The dialog is already destroyed at this point, and
    // the exception goes on to the caller.
    manager.DeleteProject(guid);
    throw;
  }
  // Reached only when the dialog ended with something other than mrOk; the dialog has gone out of
  // scope before the project it showed is deleted.
  manager.DeleteProject(guid);
  return nullptr;
}
