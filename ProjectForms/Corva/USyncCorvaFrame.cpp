/*
 * Runs a project's comparison and its apply, each in a modal dialog, and builds the two side
 * frames from the resulting tree. StartScan frees the old sides first; callbacks then arrive here
 * and go to whichever dialog pointer is set, and OnSucceeded rebuilds the sides while the
 * comparison dialog is still open. StartApply instead waits until its dialog is gone, binds the
 * items of finished nodes again and then rebuilds. FBusy keeps the two runs apart. The frame can
 * be deleted while either run pumps events, which the QPointer named alive detects.
 */
#include "ProjectForms/Corva/USyncCorvaFrame.h"

#include <QApplication>
#include <QPointer>
#include <QHBoxLayout>
#include <QScopeGuard>
#include <QSplitter>
#include <QVBoxLayout>
#include <optional>

#include "Core/UCompareState.h"
#include "ProjectForms/Corva/UApplyChangesFM.h"
#include "ProjectForms/Corva/ULeafCorvaFrame.h"
#include "ProjectForms/Corva/USearchForModifiedFilesFM.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/forms/AppState.h"
#include "common/forms/Clock.h"
#include "common/forms/WidgetTranslation.h"

namespace {

// The box needs its layout from the start, because NewSide later adds the side frame through
// box.layout().
QGroupBox* NewSideBox(const QString& name, const QString& caption, QWidget* parent) {
  auto* box = new QGroupBox(caption, parent);
  box->setObjectName(name);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(2, 2, 2, 2);
  return box;
}

}  // namespace

TFrSyncCorva::TFrSyncCorva(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrSyncCorva"));
  FProgressPanel = new QWidget(this);
  FProgressPanel->setObjectName(QStringLiteral("ProgressPanel"));
  FProgressLabel = new QLabel(FProgressPanel);
  FProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
  FProgressLabel->setTextFormat(Qt::PlainText);
  FProgressBar = new QProgressBar(FProgressPanel);
  FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  // The bar counts in thousandths; BuildProgress scales to the same 1000.
  FProgressBar->setRange(0, 1000);
  auto* progressLayout = new QHBoxLayout(FProgressPanel);
  progressLayout->addWidget(FProgressLabel, 1);
  progressLayout->addWidget(FProgressBar, 1);
  FProgressPanel->hide();

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("Splitter"));
  FLeftBox = NewSideBox(QStringLiteral("gbLeft"), QStringLiteral("Left panel"), splitter);
  FRightBox = NewSideBox(QStringLiteral("gbRight"), QStringLiteral("Right panel"), splitter);
  splitter->addWidget(FLeftBox);
  splitter->addWidget(FRightBox);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FProgressPanel);
  layout->addWidget(splitter, 1);
  TranslateForm(*this);
}

TFrSyncCorva::~TFrSyncCorva() {
  // The sides show nodes of the tree that ClearScan frees, so they have to go first. The project
  // itself is not owned here and must still exist at this point.
  FreeSides();
  if (FProject) FProject->ClearScan();
}

void TFrSyncCorva::SetProject(IORVProject* value) {
  FProject = value;
  UpdateParentFormTitle();
}

void TFrSyncCorva::UpdateParentFormTitle() {
  if (!FProject) return;
  IORVProjectSettings& settings = FProject->GetSettings();
  const QString left = settings.GetLeftPanel().GetPrimaryFolder();
  const QString right = settings.GetRightPanel().GetPrimaryFolder();
  // The form the frame sits in; inside the main window that form is no window of its own (its
  // sub-window follows the form's title).
  QWidget* form = parentWidget() ? parentWidget() : this;
  form->setWindowTitle(Format(QStringLiteral("%s (%s <-> %s)"), {settings.GetProjectOptions().GetProjectName(), left, right}));
  FLeftBox->setTitle(left);
  FRightBox->setTitle(right);
}

void TFrSyncCorva::StartScan() {
  if (FBusy || !FProject) return;
  FBusy = true;
  // The main window may close this window once the run has left the dialog (events are pumped).
  const QPointer<TFrSyncCorva> alive(this);
  // Guards run in reverse order of declaration, so the dialog is deleted while FBusy is still true
  // and only then may another run start. A frame that has gone must not be written to.
  auto idle = qScopeGuard([&] {
    if (alive) FBusy = false;
  });
  // The sides show nodes of the tree the comparison is about to free.
  FreeSides();
  // Owned by this window, which may go (with the dialog) while events are pumped.
  const QPointer<TfmSeachForModifiedFiles> dialog = new TfmSeachForModifiedFiles(this);
  auto closed = qScopeGuard([&] {
    if (alive) FSeachForModifiedFiles = nullptr;
    // If the dialog already went with its parent, the QPointer is null and the delete does
    // nothing.
    delete dialog.data();
  });
  dialog->SetProject(FProject);
  dialog->SetOnFindDifferentFiles(this);
  // Set before ShowModal, because callbacks that come while the dialog is open find it through
  // this pointer.
  FSeachForModifiedFiles = dialog;
  dialog->ShowModal();
}

TRunSummary TFrSyncCorva::StartApply(bool ATargetAtLeft) {
  if (FBusy || !FProject || !FProject->GetScanComplete()) return {};
  FBusy = true;
  const QPointer<TFrSyncCorva> alive(this);
  auto idle = qScopeGuard([&] {
    if (alive) FBusy = false;
  });
  // The nodes the run may carry out; those it carried out show their items as they are after it.
  auto* root = dynamic_cast<TCompareState*>(FProject->GetRootState());
  // Gathered before the run: a node that was carried out ends with caLeaveIntact and could then no
  // longer be told from one that never had work.
  const std::vector<TCompareState*> work = root ? NodesWithWork(*root) : std::vector<TCompareState*>();
  TRunSummary summary;
  {
    const QPointer<TfmApplyChanges> dialog = new TfmApplyChanges(this);
    auto closed = qScopeGuard([&] {
      if (alive) FApplyChanges = nullptr;
      delete dialog.data();
    });
    dialog->SetProject(FProject);
    dialog->SetOnSynchronizeFiles(this);
    dialog->SetTargetAtLeft(ATargetAtLeft);
    FApplyChanges = dialog;
    dialog->ShowModal();
    // The dialog may have gone together with the window; the summary then stays empty.
    if (dialog) summary = dialog->Summary();
  }
  // The frame's destructor clears the comparison tree, so without the frame the node pointers in
  // work may dangle as well.
  if (!alive) return summary;
  for (TCompareState* node : work)
    if (node->GetAction() == caLeaveIntact && node->GetLastError().isEmpty()) node->BindCurrentItems();
  RebuildSides();
  return summary;
}

// Until a side reports that it was entered, the left one counts as focused. A comparison must have
// been shown, or the assertion fails.
IItemActions& TFrSyncCorva::FocusedActions() const {
  TFrLeafCorva* frame = FFocusedIsLeft ? FLeftFrame : FRightFrame;
  ORV_ASSERT_MSG(frame, QStringLiteral("The project window shows no comparison"));
  return *frame;
}

void TFrSyncCorva::SetFocusedAction(void (IItemActions::*ASet)()) {
  (FocusedActions().*ASet)();
  // The side that showed the last hint need not be the focused one, yet its item may have just
  // changed its action through the link between the sides. The QPointer is null once that side has
  // been freed.
  if (FHintFrame) FHintFrame->RepeatHint();
}

// Can be called when there are no sides, since deleting null does nothing; both pointers are reset
// so that a later call or a null check stays valid.
void TFrSyncCorva::FreeSides() {
  delete FLeftFrame;
  delete FRightFrame;
  FLeftFrame = FRightFrame = nullptr;
}

TFrLeafCorva* TFrSyncCorva::NewSide(QGroupBox& box, const QString& name) {
  auto* frame = new TFrLeafCorva(&box);
  frame->setObjectName(name);
  box.layout()->addWidget(frame);
  // Connected before the signal is passed on, so FHintFrame already names this side when outside
  // receivers get the hint.
  connect(frame, &TFrLeafCorva::ShowHint, this, [this, frame] { FHintFrame = frame; });
  connect(frame, &TFrLeafCorva::ShowHint, this, &TFrSyncCorva::ShowHint);
  // The comparison is made when the signal comes, not here: FLeftFrame is assigned only after
  // NewSide has returned.
  connect(frame, &TFrLeafCorva::Entered, this, [this, frame] { FFocusedIsLeft = frame == FLeftFrame; });
  return frame;
}

void TFrSyncCorva::RebuildSides() {
  // A rebuild after an apply keeps what the user was looking at (the nodes outlive the run).
  std::optional<std::pair<TFrLeafCorva::TViewState, TFrLeafCorva::TViewState>> viewed;
  // After a comparison there is nothing to save, because StartScan has freed the sides along with
  // their pointers into the old tree; only a rebuild after an apply gets here with both sides
  // present.
  if (FLeftFrame && FRightFrame) viewed.emplace(FLeftFrame->SaveViewState(), FRightFrame->SaveViewState());
  FreeSides();
  FLeftFrame = NewSide(*FLeftBox, QStringLiteral("LeftLeafFrame"));
  FRightFrame = NewSide(*FRightBox, QStringLiteral("RightLeafFrame"));
  // Each side follows the other's selection and shows the actions the other side changed.
  for (auto [from, to] : {std::pair{FLeftFrame, FRightFrame}, std::pair{FRightFrame, FLeftFrame}}) {
    from->SetOnChangeTreeNode([to](IORVCompareState* state) { to->SelectTreeNode(state); });
    from->SetOnChangeListItem([to](IORVCompareState* state) { to->SelectListItem(state); });
    from->SetOnRefreshListViewActions([to] { to->OnRefreshListViewActionsHandler(); });
    from->SetOnRefreshListItemAction([to](IORVCompareState* state) { to->OnRefreshListItemActionHandler(state); });
    from->SetOnRefreshTreeViewActions([to] { to->OnRefreshTreeViewActionsHandler(); });
  }
  const QPointer<TFrSyncCorva> alive(this);
  QApplication::processEvents();
  // Handling events may have closed the window or begun the program's end. The check comes before
  // any further use of a member and before the guard that hides the panel, so unwinding does not
  // touch a deleted frame.
  if (!alive || AppState::Terminating()) throw EAbort();
  IORVCompareState* root = FProject ? FProject->GetRootState() : nullptr;
  FProgressCount = root ? root->GetChildActionTotal() : 0;
  FProgressCurrent = 0;
  FProgressLabel->clear();
  FProgressBar->setValue(0);
  FProgressPanel->show();
  auto hide = qScopeGuard([this] { FProgressPanel->hide(); });
  // Both sides share this callback and its counter, so the count runs on from the left side into
  // the right one.
  const auto progress = [this](const std::shared_ptr<ICommonFSElement>& item) { BuildProgress(item); };
  FLeftFrame->FillFolders(root, true, progress);
  FRightFrame->FillFolders(root, false, progress);
  if (viewed) {
    // What a side could not show before the run (it had no such folder or file) follows the
    // other side.
    const auto following = [](TFrLeafCorva::TViewState own, const TFrLeafCorva::TViewState& other) {
      if (!own.Folder) own.Folder = other.Folder;
      // A file is taken over only within the same folder. If both sides are in folder A and only
      // the right has a file selected, the left takes that file; if the left is in folder B, it
      // keeps none.
      if (!own.File && own.Folder == other.Folder) own.File = other.File;
      return own;
    };
    FLeftFrame->RestoreViewState(following(viewed->first, viewed->second));
    // Uses the states as they were saved, so what the left side has just taken over does not flow
    // back.
    FRightFrame->RestoreViewState(following(viewed->second, viewed->first));
  }
}

// Counts every item but redraws rarely, since painting for each one would slow the build down.
void TFrSyncCorva::BuildProgress(const std::shared_ptr<ICommonFSElement>& AItem) {
  ++FProgressCurrent;
  const uint32_t tick = Clock().Tick32();
  // Unsigned subtraction survives the wrap of the 32-bit tick: from 4294967200 to 100 gives 196,
  // which is still under the 250 ms interval.
  if (uint32_t(tick - FLastCheckMSec) < 250) return;
  FLastCheckMSec = tick;
  // An empty total would otherwise be a division by zero below.
  if (FProgressCount == 0) return;
  const bool folder = Supports<ICommonContainerFSItem>(AItem) != nullptr;
  // A folder may update the display at any count, other items only when the count is a multiple of
  // 1024.
  if (!folder && FProgressCurrent % 1024 != 0) return;
  if (folder) FProgressLabel->setText(AItem->GetShortTitle());
  // Widened before multiplying, because 3,000,000 items times 1000 no longer fits an int. Item 250
  // of 2000 gives 125.
  FProgressBar->setValue(int(int64_t(FProgressCurrent) * 1000 / FProgressCount));
  // Paints at once without handling events, so no click can reach a side that is only partly
  // filled.
  FProgressPanel->repaint();
}

IORVOnFindDifferentFiles& TFrSyncCorva::Scan() const {
  ORV_ASSERT_MSG(FSeachForModifiedFiles, QStringLiteral("No comparison dialog is open"));
  return *FSeachForModifiedFiles;
}

IORVOnFilesSynchronize& TFrSyncCorva::Apply() const {
  ORV_ASSERT_MSG(FApplyChanges, QStringLiteral("No apply dialog is open"));
  return *FApplyChanges;
}

void TFrSyncCorva::ScanProgress(const QString& name) { Scan().ScanProgress(name); }

void TFrSyncCorva::OnBegin() {
  // The lambda takes auto because Scan and Apply return different interfaces, and ToOpenDialog
  // compiles the call for both.
  ToOpenDialog([](auto& dialog) { dialog.OnBegin(); });
}

void TFrSyncCorva::OnEnd() {
  ToOpenDialog([](auto& dialog) { dialog.OnEnd(); });
}

void TFrSyncCorva::OnFailed() {
  ToOpenDialog([](auto& dialog) { dialog.OnFailed(); });
}

void TFrSyncCorva::OnSucceeded() {
  // The dialog hears of the success first. An apply does not rebuild here, since its nodes must
  // first be bound to their current items, which StartApply does after the run.
  ToOpenDialog([](auto& dialog) { dialog.OnSucceeded(); });
  // A comparison that succeeded is shown.
  if (FSeachForModifiedFiles) RebuildSides();
}

void TFrSyncCorva::OnCountStarted() {
  ToOpenDialog([](auto& dialog) { dialog.OnCountStarted(); });
}

void TFrSyncCorva::OnCountFinished(int32_t count) {
  ToOpenDialog([count](auto& dialog) { dialog.OnCountFinished(count); });
}

// The two pairs of progress overloads differ only in their parameters: names first with 64-bit
// amounts belong to the comparison, 32-bit counts first belong to the apply.
void TFrSyncCorva::OnFolderProgress(const QString& leftFullName, const QString& rightFullName, int64_t position,
                                    int64_t total, int64_t span) {
  Scan().OnFolderProgress(leftFullName, rightFullName, position, total, span);
}

void TFrSyncCorva::OnFileProgress(const QString& leftFullName, const QString& rightFullName, int64_t position,
                                  int64_t total, int64_t span) {
  Scan().OnFileProgress(leftFullName, rightFullName, position, total, span);
}

void TFrSyncCorva::OnFolderProgress(int32_t position, int32_t total, const QString& leftFullName,
                                    const QString& rightFullName) {
  Apply().OnFolderProgress(position, total, leftFullName, rightFullName);
}

void TFrSyncCorva::OnFileProgress(int32_t position, int32_t total, const QString& leftFullName,
                                  const QString& rightFullName) {
  Apply().OnFileProgress(position, total, leftFullName, rightFullName);
}
