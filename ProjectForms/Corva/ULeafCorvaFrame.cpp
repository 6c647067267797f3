/*
 * Shows one side of a comparison as a folder tree beside the file list of the current folder, sets
 * actions on selected rows, and opens the focused file as text or both sides in an outside tool.
 * FillFolders loads the tree; after that, clicks and keys lead to TreeClick or ListClick, which
 * update the list and links and report through callbacks. SelectTreeNode and SelectListItem work
 * in the other direction and call neither callback, so two frames can follow each other without a
 * loop. Rows stand for nodes held as plain pointers, which the frame does not own.
 */
#include "ProjectForms/Corva/ULeafCorvaFrame.h"

#include <QDesktopServices>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "Core/UCompareState.h"
#include "ProjectForms/Corva/URunProgressFM.h"
#include "ProjectForms/Corva/UViewAsTextFM.h"
#include "common/DateTimes.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/WideTools.h"
#include "common/WinTools.h"
#include "common/forms/Guarded.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/WidgetTranslation.h"

namespace {

const QString kCompareToolName = QStringLiteral("meld");
const QString kCompareToolSite = QStringLiteral("https://meldmerge.org/");

QPushButton* LinkLabel(const QString& name, const QString& caption, QWidget* parent) {
  auto* label = new QPushButton(caption, parent);
  label->setObjectName(name);
  label->setFlat(true);
  label->setCursor(Qt::PointingHandCursor);
  label->setFocusPolicy(Qt::NoFocus);
  label->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(link); text-decoration: underline; }"
                                      "QPushButton:disabled { color: palette(mid); }"));
  return label;
}

// Builds both the tree and the file list, the latter being a QTreeView without branches. Uniform
// heights let the view measure one row instead of each, which matters in long lists. Mouse
// tracking delivers moves without a pressed button; the hints in eventFilter depend on it.
QTreeView* NewView(const QString& name, QWidget* parent) {
  auto* view = new QTreeView(parent);
  view->setObjectName(name);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setUniformRowHeights(true);
  view->setMouseTracking(true);
  return view;
}

// A short name that may become a file name in a folder of ours: names from a server's listing
// are checked before they do.
void CheckCopyName(const QString& name) {
  // A name such as "../x" would lead out of the copy's folder, and a zero character would cut the
  // name short in a C call.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')) ||
      name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
    throw EUserMessage(Format(TranslateString(QStringLiteral("ULeafCorvaFrame_UnsafeName"),
                                              QStringLiteral("The file name \"%s\" cannot be used for a copy to compare.")),
                              {name}));
}

// Writes the content of source as the new file name in folder, with the time of source.
std::shared_ptr<ICommonFileFSItem> CopyInto(const std::shared_ptr<ICommonFileFSItem>& source,
                                            const std::shared_ptr<ICommonFolderFSItem>& folder, const QString& name) {
  {
    // The block drops the target stream before the time is set below, because a write finished
    // later could stamp the file anew.
    IStreamPtr target = folder->CreateFile(name);
    CopyStreamData(source->OpenStream(false), target, nullptr, std::numeric_limits<int64_t>::max());
  }
  // The copy keeps the original's time, so that only a change by the tool makes it newer.
  const auto element = Supports<ICommonFSElement>(source);
  if (!folder->SetChildUpdateDateTimeGMT(name, element->GetUpdateDateTimeGMT()))
    throw ELastWin32Error(QStringLiteral("Cannot set the time of %1").arg(folder->GetFullName() + QLatin1Char('/') + name));
  // Fetched only after content and time are in place; CompareAsText reads the copy's starting time
  // from this item.
  return Supports<ICommonFileFSItem>(folder->GetChildByShortName(name));
}

// Puts the content of copy in place of original, in one step.
void CopyBack(const std::shared_ptr<ICommonFileFSItem>& copy, DateTime copyTimeGMT,
              const std::shared_ptr<ICommonFileFSItem>& original) {
  const auto element = Supports<ICommonFSElement>(original);
  const auto folder = Supports<ICommonFolderFSItem>(element->GetParent());
  // The replacement gets the time of the edited copy. Commit is reached only when the content was
  // copied to its end; an exception before that leaves the replacement uncommitted.
  IStreamPtr target = folder->CreateReplacement(original->GetShortName(), copyTimeGMT, original);
  CopyStreamData(copy->OpenStream(false), target, nullptr, std::numeric_limits<int64_t>::max());
  const HRESULT result = target->Commit(STGC_DEFAULT);
  if (Failed(result)) throw ELastWin32Error(QStringLiteral("Cannot replace %1").arg(original->GetFullName()));
}

// Runs program with arguments and waits for its end, the window disabled but painted meanwhile.
// Events are pumped: the window may be gone when this returns.
void RunAndWait(QWidget& window, const QString& program, const QStringList& arguments) {
  QProcess process;
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  // Only a failed start has to end the loop here, as no finished signal follows it. After a crash
  // QProcess emits finished as well.
  QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) loop.quit();
  });
  const QPointer<QWidget> disabled(&window);
  window.setEnabled(false);
  // Enables the window again on the exception path too; the QPointer is null if the window was
  // freed during the wait.
  auto enable = qScopeGuard([&] {
    if (disabled) disabled->setEnabled(true);
  });
  process.start(program, arguments);
  // A start that fails at once may emit its error before the loop runs, and a quit sent then has
  // no effect. Entering the loop regardless would wait forever.
  if (process.state() != QProcess::NotRunning) loop.exec();
  // Only a failed start is an error here. A tool that crashes or ends with a nonzero exit code
  // returns normally, and CompareAsText still looks for changes in the copies.
  if (process.error() == QProcess::FailedToStart)
    throw Exception(Format(TranslateString(QStringLiteral("ULeafCorvaFrame_ToolNotStarted"),
                                           QStringLiteral("The comparison tool %s could not be started: %s")),
                           {program, process.errorString()}));
}

// The MD5 of a local file's content.
QByteArray FileDigest(const QString& path) {
  // The hash reads from the open file itself, so a large file is not loaded into memory whole. The
  // digest serves to notice a change between two moments.
  QFile file(path);
  QCryptographicHash hash(QCryptographicHash::Md5);
  if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
    throw EReadError(Format(QStringLiteral("Cannot read file %s: %s"), {path, file.errorString()}));
  return hash.result();
}

}  // namespace

// Searches the PATH anew at each call and gives an empty string if nothing is found. A tool
// installed while the program runs is therefore noticed at the next UpdateLinks.
QString TFrLeafCorva::CompareToolPath() { return QStandardPaths::findExecutable(kCompareToolName); }

TFrLeafCorva::TFrLeafCorva(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrLeafCorva"));
  FFolderModel = new TLeafFolderModel(this);
  FFileModel = new TLeafFileModel(this);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("Splitter"));
  FFolders = NewView(QStringLiteral("tvFolders"), splitter);
  FFolders->setModel(FFolderModel);
  FFolders->setHeaderHidden(true);
  FFolders->setIndentation(19);
  // The left side is just the starting value, here and for the list; FillFolders sets delegates
  // for the side it is given.
  FFolders->setItemDelegate(new TLeafCorvaDelegate(true, true, FFolders));
  // The delegate paints a selected row; the indentation left of it stays plain.
  QPalette plainBranches = FFolders->palette();
  plainBranches.setColor(QPalette::Highlight, Qt::transparent);
  FFolders->setPalette(plainBranches);
  FFiles = NewView(QStringLiteral("lvFiles"), splitter);
  FFiles->setModel(FFileModel);
  FFiles->setRootIsDecorated(false);
  FFiles->setItemsExpandable(false);
  FFiles->setItemDelegate(new TLeafCorvaDelegate(true, false, FFiles));
  splitter->addWidget(FFolders);
  splitter->addWidget(FFiles);
  // The proposed action shows next to the name: in a window of the default width a user reviewing
  // a comparison sees it without scrolling sideways.
  FFiles->header()->moveSection(TLeafFileModel::colAction, TLeafFileModel::colFileName + 1);

  auto* links = new QWidget(this);
  links->setObjectName(QStringLiteral("PanelLinks"));
  FViewAsText = LinkLabel(QStringLiteral("labViewAsText"), QStringLiteral("View as text"), links);
  FCompareAsText = LinkLabel(QStringLiteral("labCompareAsText"), QStringLiteral("Compare as text"), links);
  FInstallWinMerge = LinkLabel(QStringLiteral("labInstallWinMerge"), QStringLiteral("Install Meld"), links);
  FInstallWinMerge->setToolTip(QStringLiteral("Please install Meld, the file comparison tool"));
  QPushButton* history = LinkLabel(QStringLiteral("labViewHistory"), QStringLiteral("View history"), links);
  history->hide();
  auto* linkLayout = new QHBoxLayout(links);
  linkLayout->setContentsMargins(2, 0, 2, 0);
  for (QPushButton* label : {FViewAsText, FCompareAsText, FInstallWinMerge, history}) linkLayout->addWidget(label);
  linkLayout->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter, 1);
  layout->addWidget(links);

  connect(FFolders, &QTreeView::clicked, this, Guard([this] { TreeClick(); }));
  connect(FFolders, &QTreeView::expanded, this, Guard([this] { FFolders->viewport()->update(); }));
  connect(FFiles, &QTreeView::clicked, this, Guard([this] { ListClick(); }));
  connect(FViewAsText, &QPushButton::clicked, this, Guard([this] { ViewAsText(); }));
  connect(FCompareAsText, &QPushButton::clicked, this, Guard([this] { CompareAsText(); }));
  connect(FInstallWinMerge, &QPushButton::clicked, this, Guard([] { QDesktopServices::openUrl(QUrl(kCompareToolSite)); }));
  // Focus and key events reach the view itself, mouse events its viewport, so eventFilter has to
  // watch both of each pair.
  for (QWidget* watched : {static_cast<QWidget*>(FFolders), static_cast<QWidget*>(FFiles), FFolders->viewport(),
                           FFiles->viewport()})
    watched->installEventFilter(this);
  SetColumnCaptions();
  UpdateLinks();
  TranslateForm(*this);
}

// Runs in the constructor and again in each FillFolders, so that captions and column widths follow
// the texts in use at that time.
void TFrLeafCorva::SetColumnCaptions() {
  const QStringList captions{
      TranslateString(QStringLiteral("ULeafCorvaFrame_ListViewColumnFileName"), QStringLiteral("File name")),
      TranslateString(QStringLiteral("ULeafCorvaFrame_ListViewColumnFileSize"), QStringLiteral("File size")),
      TranslateString(QStringLiteral("ULeafCorvaFrame_ListViewColumnUpdateTime"), QStringLiteral("Update time")),
      TranslateString(QStringLiteral("ULeafCorvaFrame_ListViewColumnAction"), QStringLiteral("Action"))};
  FFileModel->SetColumnCaptions(captions);
  // Each column is as wide as the widest text it can hold, in the bold type of the focused row:
  // measured on the texts, never on the rows (a list may hold many thousands). The names take the
  // rest.
  QFont bold = FFiles->font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  const int padding = 3 * FFiles->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FFiles) + 16;
  // Takes the widest of the sample texts and the column's own caption. If the twelve nines measure
  // 96 pixels and the caption 60, the size column becomes 96 plus padding.
  const auto widest = [&](QStringList texts, int column) {
    texts << captions[column];
    int width = 0;
    for (const QString& text : texts) width = std::max(width, metrics.horizontalAdvance(text));
    return width + padding;
  };
  QHeaderView& header = *FFiles->header();
  // Otherwise the header would also stretch its last visible section, and the name column would
  // have to share the free width. Sections are addressed by logical index below, so moving the
  // action column in the constructor changes nothing here.
  header.setStretchLastSection(false);
  header.setSectionResizeMode(TLeafFileModel::colFileName, QHeaderView::Stretch);
  header.resizeSection(TLeafFileModel::colFileSize, widest({QStringLiteral("999999999999")}, TLeafFileModel::colFileSize));
  // The sample date has two digits in month, day, hour, minute and second, so that a short value
  // does not set the width.
  header.resizeSection(TLeafFileModel::colUpdateTime,
                       widest({FormatDefaultDateTime(EncodeDateTime(2028, 12, 28, 20, 58, 58, 0))}, TLeafFileModel::colUpdateTime));
  header.resizeSection(TLeafFileModel::colAction, widest(GetAllActionCaptions() << DeletedText(), TLeafFileModel::colAction));
}

// Empties the list before the tree changes, because its rows point to nodes of the folder shown so
// far. It stays empty until a folder is chosen. FIsLeft, set here, decides from then on which item
// of a node the list and the hints use.
void TFrLeafCorva::FillFolders(IORVCompareState* ARootState, bool AIsLeft,
                               const TLeafFolderModel::TOnBuildProgress& AOnBuildProgress) {
  FFileModel->Clear();
  SetColumnCaptions();
  FRootState = ARootState;
  FIsLeft = AIsLeft;
  FFolders->setItemDelegate(new TLeafCorvaDelegate(AIsLeft, true, FFolders));
  FFiles->setItemDelegate(new TLeafCorvaDelegate(AIsLeft, false, FFiles));
  // These point into the tree shown before. Left in place, RepeatHint would dereference one of
  // them, and HintAt could take a new node for one already hinted.
  FPreviousFolderNode = FPreviousHintNode = FPreviousHintItem = nullptr;
  FFolderModel->Fill(ARootState, AIsLeft, AOnBuildProgress);
  UpdateLinks();
}

// Goes by the current index, not the selection: with several folders selected, it is the one the
// keyboard focus is on that counts. Callers have to expect null.
IORVCompareState* TFrLeafCorva::SelectedTreeState() const { return StateOfIndex(FFolders->currentIndex()); }

IORVCompareState* TFrLeafCorva::FocusedListState() const { return StateOfIndex(FFiles->currentIndex()); }

// Qt's selectedRows reports a row only if all its columns are selected. The views select whole
// rows, and RestoreViewState has to do the same by hand.
QList<int> TFrLeafCorva::SelectedListRows() const {
  QList<int> rows;
  for (const QModelIndex& index : FFiles->selectionModel()->selectedRows()) rows << index.row();
  return rows;
}

// The list is refilled before the callback runs, so a listener that asks this frame for its state
// finds the files of the new folder.
void TFrLeafCorva::TreeClick() {
  FFileModel->Fill(SelectedTreeState(), FIsLeft);
  UpdateLinks();
  if (FOnChangeTreeNode) FOnChangeTreeNode(SelectedTreeState());
}

// Second half of a key stroke in the tree. The press noted the folder current at that time in
// FPreviousFolderNode; if the current one differs now, the move counts as a click. Pressing Down
// on A notes A, the view moves to B, and B differs from A, so B's files are loaded. A key that
// only expands or collapses leaves the folder as it was and loads nothing.
void TFrLeafCorva::TreeKeyUp(int AKey, Qt::KeyboardModifiers AModifiers) {
  const QModelIndex selected = FFolders->currentIndex();
  // The keypad modifier is not in the mask, so Enter, Plus and Minus on the keypad work too.
  if ((AModifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0 && selected.isValid()) {
    switch (AKey) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        FFolders->expand(selected);
        break;
      case Qt::Key_Space:
        FFolders->setExpanded(selected, !FFolders->isExpanded(selected));
        break;
      case Qt::Key_Plus:
        FFolders->expand(selected);
        break;
      case Qt::Key_Minus:
        FFolders->collapse(selected);
        break;
      default:
        break;
    }
  }
  QMetaObject::invokeMethod(this, Guard([this] {
                              if (SelectedTreeState() != FPreviousFolderNode) TreeClick();
                            }),
                            Qt::QueuedConnection);
}

void TFrLeafCorva::ListClick() {
  UpdateLinks();
  if (FOnChangeListItem) FOnChangeListItem(FocusedListState());
}

// Selects a folder on behalf of code, not the user: the view emits no clicked signal for it, so
// the list has to be filled here and FOnChangeTreeNode stays silent. A node without a folder on
// this side just clears the selection.
void TFrLeafCorva::SelectTreeNode(IORVCompareState* ACompareState) {
  const QModelIndex index = FFolderModel->IndexOfState(ACompareState);
  if (!index.isValid()) {
    FFolders->selectionModel()->clearSelection();
    return;
  }
  // Both tests are needed, since clearSelection above leaves the current index in place: a folder
  // can be current without being selected. Returning early keeps the list, and the rows selected
  // in it, as they are.
  if (FFolders->currentIndex() == index && FFolders->selectionModel()->isSelected(index)) return;
  FFolders->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FFolders->scrollTo(index);
  FFileModel->Fill(ACompareState, FIsLeft);
}

void TFrLeafCorva::SelectListItem(IORVCompareState* ACompareState) {
  const int row = ACompareState ? FFileModel->RowOfState(ACompareState) : -1;
  // Unlike clearSelection, clear also drops the current index. FocusedListState then finds no
  // file, and UpdateLinks disables the links that would act on it.
  if (row < 0) {
    // Nothing of this side is what the other side selected: no row may look selected.
    FFiles->selectionModel()->clear();
  } else if (FFiles->currentIndex().row() != row) {
    FFiles->selectionModel()->setCurrentIndex(FFileModel->index(row, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    FFiles->scrollTo(FFileModel->index(row, 0));
  }
  UpdateLinks();
}

// Notes expanded folders, current folder and file selection as node pointers, so the result is of
// use only while the same tree lives. The walk starts at the root and keeps its own stack. It does
// not enter a collapsed folder, so an expanded folder beneath a collapsed one is not recorded.
TFrLeafCorva::TViewState TFrLeafCorva::SaveViewState() const {
  TViewState saved;
  std::vector<QModelIndex> pending{FFolderModel->index(0, 0)};
  while (!pending.empty()) {
    const QModelIndex folder = pending.back();
    pending.pop_back();
    // With an empty model the first index is invalid, and the walk ends here with nothing noted.
    if (!folder.isValid() || !FFolders->isExpanded(folder)) continue;
    saved.Expanded << StateOfIndex(folder);
    for (int row = 0; row < FFolderModel->rowCount(folder); ++row) pending.push_back(FFolderModel->index(row, 0, folder));
  }
  saved.Folder = SelectedTreeState();
  for (const int row : SelectedListRows()) saved.SelectedFiles << FFileModel->StateAt(row);
  saved.File = FocusedListState();
  return saved;
}

// The folder has to come before the files: selecting it fills the list in which the file rows are
// then looked up. A saved folder no longer in the model gives an invalid index, which expand
// ignores, and a file without a row is skipped.
void TFrLeafCorva::RestoreViewState(const TViewState& AViewState) {
  for (const IORVCompareState* state : AViewState.Expanded) FFolders->expand(FFolderModel->IndexOfState(state));
  if (AViewState.Folder) SelectTreeNode(AViewState.Folder);
  QItemSelection selection;
  for (const IORVCompareState* state : AViewState.SelectedFiles) {
    const int row = FFileModel->RowOfState(state);
    // Spans the first to the last column, 0 to 3, because SelectedListRows would not count a
    // partly selected row.
    if (row >= 0) selection.select(FFileModel->index(row, 0), FFileModel->index(row, TLeafFileModel::colCount - 1));
  }
  const int focused = AViewState.File ? FFileModel->RowOfState(AViewState.File) : -1;
  // NoUpdate moves the focus without touching the selection; the next call then replaces the
  // selection as a whole, so the focused file need not be a selected one.
  if (focused >= 0) FFiles->selectionModel()->setCurrentIndex(FFileModel->index(focused, 0), QItemSelectionModel::NoUpdate);
  FFiles->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (focused >= 0) FFiles->scrollTo(FFileModel->index(focused, 0));
  UpdateLinks();
}

// A node may have no row here, for example a file that exists only on the other side or lies in
// another folder; it is passed over.
void TFrLeafCorva::OnRefreshListItemActionHandler(IORVCompareState* AState) {
  const int row = FFileModel->RowOfState(AState);
  if (row >= 0) FFileModel->RefreshRow(row);
}

void TFrLeafCorva::OnRefreshListViewActionsHandler() { FFileModel->RefreshAllRows(); }

void TFrLeafCorva::OnRefreshTreeViewActionsHandler() { FFolders->viewport()->update(); }

// Acts on the view that last received the focus, which eventFilter remembers, so the choice holds
// even when a menu or button has the focus by now. The nodes get their action first; then this
// frame's rows are refreshed and the listener is told.
void TFrLeafCorva::SetSelectionAction(TCopyAction AAction) {
  if (FFocusedIsListView) {
    const QList<int> rows = SelectedListRows();
    for (const int row : rows) FFileModel->StateAt(row)->SetAction(AAction);
    // Many rows are refreshed in one go, few of them singly. In a list of 40, 10 selected rows are
    // refreshed one by one and 11 all together, as 40 / 4 is 10. In a list of 1000 the quarter
    // would be 250, but the second limit takes over at 101. Below 4 rows the quarter is 0, so a
    // single row already refreshes all.
    if (rows.size() > FFileModel->rowCount() / 4 || rows.size() > 100) {
      FFileModel->RefreshAllRows();
      if (FOnRefreshListViewActions) FOnRefreshListViewActions();
    } else {
      for (const int row : rows) {
        FFileModel->RefreshRow(row);
        if (FOnRefreshListItemAction) FOnRefreshListItemAction(FFileModel->StateAt(row));
      }
    }
  } else {
    for (const QModelIndex& index : FFolders->selectionModel()->selectedRows()) StateOfIndex(index)->SetAction(AAction);
    FFolders->viewport()->update();
    // The listed files may lie below a folder whose action was just set, so their rows are
    // refreshed as well.
    FFileModel->RefreshAllRows();
    if (FOnRefreshTreeViewActions) FOnRefreshTreeViewActions();
  }
  // Needed after a change in the list too: the tree draws per-action counts of descendants, and a
  // file's new action alters them for the folders above it.
  FFolders->viewport()->update();
  FFiles->viewport()->update();
}

// Comparing needs the tool and a file on both sides; a missing item or a folder does not count as
// a file. Has to run after each change of the focused row or of the focus.
void TFrLeafCorva::UpdateLinks() {
  IORVCompareState* state = FocusedListState();
  const bool leftFile = state && Supports<ICommonFileFSItem>(state->GetLeftItem());
  const bool rightFile = state && Supports<ICommonFileFSItem>(state->GetRightItem());
  const bool toolFound = !CompareToolPath().isEmpty();
  FViewAsText->setEnabled(leftFile || rightFile);
  FInstallWinMerge->setVisible(!toolFound);
  FCompareAsText->setEnabled(toolFound && leftFile && rightFile);
}

// Sees each event before the view does and passes it on to the base class, so the view still
// handles it. That order is why a key press finds the old folder still current, and why the list's
// report is queued until its focus has moved.
bool TFrLeafCorva::eventFilter(QObject* watched, QEvent* event) {
  Guarded([&] {
    switch (event->type()) {
      case QEvent::FocusIn:
        if (watched == FFiles || watched == FFolders) {
          // Kept until the other view gets the focus; SetSelectionAction relies on it.
          FFocusedIsListView = watched == FFiles;
          UpdateLinks();
          emit Entered();
        }
        break;
      case QEvent::KeyPress:
        if (watched == FFolders) {
          FPreviousFolderNode = SelectedTreeState();
        } else if (watched == FFiles) {
          // The list moves its focus first; the item it lands on is reported.
          QMetaObject::invokeMethod(this, Guard([this] { ListClick(); }), Qt::QueuedConnection);
        }
        break;
      case QEvent::KeyRelease:
        if (watched == FFolders) {
          const auto* key = static_cast<QKeyEvent*>(event);
          // A held key can send releases marked as auto-repeat. They are ignored, so folders
          // passed on the way do not each fill the list.
          if (!key->isAutoRepeat()) TreeKeyUp(key->key(), key->modifiers());
        }
        break;
      case QEvent::Leave:
        // Back on the same item, the mouse shows its hint again (something else was shown meanwhile).
        if (watched == FFiles->viewport()) FPreviousHintItem = nullptr;
        if (watched == FFolders->viewport()) FPreviousHintNode = nullptr;
        break;
      case QEvent::MouseMove: {
        const QPoint position = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (watched == FFiles->viewport()) {
          HintAt(position, true);
        } else if (watched == FFolders->viewport()) {
          // The position is captured by value, as the event no longer exists when the queued call
          // runs.
          QMetaObject::invokeMethod(this, Guard([this, position] { HintAt(position, false); }), Qt::QueuedConnection);
        }
        break;
      }
      default:
        break;
    }
  });
  return QWidget::eventFilter(watched, event);
}

// Shows a hint once per item: moves within the same row end at the comparison with the previous
// node. The flag keeps out a nested call, which could come if a receiver of ShowHint pumps events.
void TFrLeafCorva::HintAt(const QPoint& APosition, bool AInList) {
  if (FAlreadyShowingHint) return;
  FAlreadyShowingHint = true;
  auto done = qScopeGuard([this] { FAlreadyShowingHint = false; });
  // A reference, so that the assignment below updates the member of the view concerned.
  const IORVCompareState*& previous = AInList ? FPreviousHintItem : FPreviousHintNode;
  IORVCompareState* state = StateOfIndex((AInList ? FFiles : FFolders)->indexAt(APosition));
  if (!state || state == previous) return;
  previous = state;
  FHintInList = AInList;
  RepeatHint();
}

// Shows the latest hint anew with current values. It shows nothing if the mouse has left that view
// or the tree was refilled, since both reset the remembered node.
void TFrLeafCorva::RepeatHint() {
  if (FHintInList && FPreviousHintItem)
    ShowListHint(*FPreviousHintItem);
  else if (!FHintInList && FPreviousHintNode)
    ShowNodeHint(*FPreviousHintNode);
}

void TFrLeafCorva::ShowListHint(const IORVCompareState& AState) {
  const int row = FFileModel->RowOfState(&AState);
  const std::shared_ptr<ICommonFSElement> item = SideItem(AState, FIsLeft);
  // The remembered node may have lost its row when another folder was opened.
  if (row < 0 || !item) return;
  // Taken from the model, so the hint shows the same texts as the row itself.
  const auto column = [&](int c) { return FFileModel->index(row, c).data().toString(); };
  const QString name = item->GetShortName(), size = column(TLeafFileModel::colFileSize),
                time = column(TLeafFileModel::colUpdateTime), action = column(TLeafFileModel::colAction),
                error = AState.GetLastError();
  emit ShowHint(Format(TranslateString(QStringLiteral("ULeafCorvaFrame_ItemListHint"),
                                       QStringLiteral("%s | Size: %s | Updated: %s | Action: %s | Last error: %s | ")),
                       {name, size, time, action, error}),
                Format(TranslateString(QStringLiteral("ULeafCorvaFrame_ItemListTopBarHint"),
                                       QStringLiteral("%s\r\nSize: %s\r\nUpdated: %s\r\nAction: %s\r\nLast error: \r\n%s\r\n")),
                       {name, size, time, action, error}));
}

void TFrLeafCorva::ShowNodeHint(const IORVCompareState& AState) {
  const std::shared_ptr<ICommonFSElement> item = SideItem(AState, FIsLeft);
  if (!item) return;
  const QString name = item->GetShortName(), time = FormatDefaultDateTime(item->GetUpdateDateTimeLocal()),
                action = GetStateActionCaption(AState), error = AState.GetLastError();
  // Counts the node's children by proposed action. Both texts below take the same ten arguments:
  // four strings, then six counts in the order of their labels.
  const auto count = [&](TCopyAction a) { return AState.GetChildActionCount(a); };
  emit ShowHint(
      Format(TranslateString(QStringLiteral("ULeafCorvaFrame_ItemNodeHint"),
                             QStringLiteral("%s | Updated: %s | Action: %s | Last error: %s | || Children:  | Leave intact: "
                                            "%d | Left to right: %d | Right to left: %d | Manual: %d | Delete left: "
                                            "%d | Delete right: %d | ")),
             {name, time, action, error, count(caLeaveIntact), count(caLeftToRight), count(caRightToLeft), count(caAskMe),
              count(caDeleteLeft), count(caDeleteRight)}),
      Format(TranslateString(QStringLiteral("ULeafCorvaFrame_ItemNodeTopBarHint"),
                             QStringLiteral("%s \r\nUpdated: %s \r\nAction: %s\r\nLast error: %s\r\n-- Children: Leave "
                                            "intact: %d\r\nLeft to right: %d, Right to left: %d\r\nManual: "
                                            "%d\r\nDelete left: %d, Delete right: %d\r\n")),
             {name, time, action, error, count(caLeaveIntact), count(caLeftToRight), count(caRightToLeft), count(caAskMe),
              count(caDeleteLeft), count(caDeleteRight)}));
}

void TFrLeafCorva::ViewAsText() {
  IORVCompareState* state = FocusedListState();
  const auto file = state ? Supports<ICommonFileFSItem>(SideItem(*state, FIsLeft)) : nullptr;
  if (!file) return;
  // A window of its own, which frees itself when closed, or with this frame.
  auto* view = new TfmViewAsText(this);
  // Events are pumped while the file is read: this frame, and the view with it, may go meanwhile.
  const QPointer<TfmViewAsText> alive(view);
  try {
    view->LoadText(file);
  } catch (const EAbort&) {
    // An aborted load closes the view without a message and passes the abort on. If the view is
    // already gone the pointer is null, and deleting null does nothing.
    delete alive.data();
    throw;
  } catch (const std::exception& e) {
    // The view is a child of this frame, so its loss may mean that the frame is gone too; there is
    // nothing left to show a message on.
    if (!alive) return;
    delete view;
    // The program's own exceptions carry a QString; the text of others comes as bytes in the local
    // encoding.
    const auto* own = dynamic_cast<const Exception*>(&e);
    ShowMessageDialog(this, mtCustom, {mbOK}, own ? own->Message() : QString::fromLocal8Bit(e.what()), QString(), QString());
    return;
  }
  if (alive) view->show();
}

// Gives the tool copies of both files, waits for it to end, and writes back each copy that
// changed. The originals may come from a file system the tool cannot reach, so it only ever gets
// local paths. Both copies are ready before the tool starts; a failure up to that point ends the
// method with the originals untouched.
void TFrLeafCorva::CompareAsText() {
  IORVCompareState* state = FocusedListState();
  if (!state) return;
  const auto leftFile = Supports<ICommonFileFSItem>(state->GetLeftItem());
  const auto rightFile = Supports<ICommonFileFSItem>(state->GetRightItem());
  const QString tool = CompareToolPath();
  if (!leftFile || !rightFile || tool.isEmpty()) return;
  CheckCopyName(leftFile->GetShortName());
  CheckCopyName(rightFile->GetShortName());
  // Below the process's private temporary folder, so that no other user can read the copies.
  const QString folder = GetTempFolder() + NewGUIDHex();
  // Set before the folders are made, so the copies are removed on each way out, including an
  // exception halfway through copying.
  auto removeFolder = qScopeGuard([&] { QDir(folder).removeRecursively(); });
  // One side of the comparison. The two copies often have the same name and so need a folder each.
  // Path is that folder at first and the copy's full name once it exists; the Given values record
  // the copy as the tool receives it.
  struct TSide {
    std::shared_ptr<ICommonFileFSItem> Original;
    std::shared_ptr<ICommonFileFSItem> Copy;
    QString Path;
    DateTime GivenTime;
    QByteArray GivenDigest;
  } sides[] = {{leftFile, nullptr, folder + QStringLiteral("/Left"), 0, {}},
               {rightFile, nullptr, folder + QStringLiteral("/Right"), 0, {}}};
  for (TSide& side : sides) {
    if (!QDir().mkpath(side.Path)) throw Exception(QStringLiteral("Cannot create the folder %1").arg(side.Path));
    const auto target = Supports<ICommonFolderFSItem>(GetFileSystemManager()->GetItemByFullName(side.Path));
    if (!target) throw Exception(QStringLiteral("No file system serves the folder %1").arg(side.Path));
    side.Copy = CopyInto(side.Original, target, side.Original->GetShortName());
    side.Path = side.Copy->GetFullName();
    // Read back from the copy instead of taken from the original: a file system that stores times
    // in steps of two seconds may turn 10:00:01 into 10:00:00, and comparing with the original's
    // time would then report an edit nobody made.
    side.GivenTime = Supports<ICommonFSElement>(side.Copy)->GetUpdateDateTimeGMT();
    side.GivenDigest = FileDigest(side.Path);
  }
  {
    // The wait is a run: the program closes only once the tool has ended and its edit is back.
    TRunTracker::Instance().Enter();
    auto leave = qScopeGuard([] { TRunTracker::Instance().Leave(); });
    const QPointer<TFrLeafCorva> alive(this);
    RunAndWait(*window(), tool, {sides[0].Path, sides[1].Path});
    // A copy the tool changed goes back, whatever its time says and whether the window is still there.
    for (const TSide& side : sides) {
      // Looked up anew, because the item held since the copying may still report the time it had
      // then.
      const auto copy = Supports<ICommonFileFSItem>(GetFileSystemManager()->GetItemByFullName(side.Path));
      const DateTime copyTime = Supports<ICommonFSElement>(copy)->GetUpdateDateTimeGMT();
      // Either sign is enough: a new time, or new content under the old time. The digest is
      // computed only if the times agree, so a copy saved without any change in content is written
      // back as well.
      if (copyTime != side.GivenTime || FileDigest(side.Path) != side.GivenDigest) CopyBack(copy, copyTime, side.Original);
    }
    // Pumped events may have freed this frame and the comparison it shows.
    if (!alive) return;
  }
  // Reached only while the frame still exists, as the node belongs to the comparison it shows. The
  // node has to take up the changed files first, so that the rows refreshed below, and those of
  // the listener, show their new state.
  state->RefreshItems();
  for (const int row : SelectedListRows()) {
    FFileModel->RefreshRow(row);
    if (FOnRefreshListItemAction) FOnRefreshListItemAction(FFileModel->StateAt(row));
  }
}
