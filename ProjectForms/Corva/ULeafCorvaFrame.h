#pragma once
// One side of a project's comparison: the side's folder tree and the file list of the selected
// folder, coloured by the proposed action, with hints, the actions a user sets on the selection,
// viewing a file as text and comparing the two files of a pair in an outside comparison tool. The
// project frame shows two of them and keeps their selections in step. GUI thread only.

#include <QPushButton>
#include <QTreeView>
#include <QWidget>
#include <functional>

#include "Core/UORVProjectInterfaces.h"
#include "ProjectForms/Corva/LeafCorvaModels.h"
#include "ProjectForms/Corva/UProjectViewInterfaces.h"
#include "common/LangTools.h"

// The handlers a side frame reports to; each takes the node of the row concerned (null for none).
using TOnChangeListItemHandler = std::function<void(IORVCompareState* AState)>;
using TOnChangeTreeNodeHandler = std::function<void(IORVCompareState* AState)>;
using TOnRefreshListViewActionsHandler = std::function<void()>;
using TOnRefreshListItemActionHandler = std::function<void(IORVCompareState* AState)>;
using TOnRefreshTreeViewActionsHandler = std::function<void()>;

class TFrLeafCorva : public QWidget, public ILanguageTranslationAware, public IItemActions {
  Q_OBJECT

 public:
  // The outside comparison tool: "meld" found on PATH, or empty when there is none.
  static QString CompareToolPath();

  explicit TFrLeafCorva(QWidget* parent = nullptr);

  // Shows the side's folders below ARootState and an empty file list; AOnBuildProgress (may be
  // null) is told of each item put into the side.
  void FillFolders(IORVCompareState* ARootState, bool AIsLeft,
                   const TLeafFolderModel::TOnBuildProgress& AOnBuildProgress);
  IORVCompareState* RootState() const { return FRootState; }
  bool IsLeft() const { return FIsLeft; }

  // Selects the folder of that node (and lists its files), or clears the selection when this
  // side has no such folder.
  void SelectTreeNode(IORVCompareState* ACompareState);
  // Focuses the list item of that node, or removes the focus when there is none.
  void SelectListItem(IORVCompareState* ACompareState);

  // What the user looks at in the side, by node: the open folders, the folder shown, the selected
  // files and the focused one. The nodes must outlive the state.
  struct TViewState {
    QList<const IORVCompareState*> Expanded;
    IORVCompareState* Folder = nullptr;
    QList<const IORVCompareState*> SelectedFiles;
    IORVCompareState* File = nullptr;
  };
  TViewState SaveViewState() const;
  // Opens, shows and selects again what ViewState names and this side still shows.
  void RestoreViewState(const TViewState& AViewState);

  // What the other side calls after it changed actions.
  void OnRefreshListItemActionHandler(IORVCompareState* AState);
  void OnRefreshListViewActionsHandler();
  void OnRefreshTreeViewActionsHandler();

  void SetOnChangeListItem(TOnChangeListItemHandler value) { FOnChangeListItem = std::move(value); }
  void SetOnChangeTreeNode(TOnChangeTreeNodeHandler value) { FOnChangeTreeNode = std::move(value); }
  void SetOnRefreshListViewActions(TOnRefreshListViewActionsHandler value) { FOnRefreshListViewActions = std::move(value); }
  void SetOnRefreshListItemAction(TOnRefreshListItemActionHandler value) { FOnRefreshListItemAction = std::move(value); }
  void SetOnRefreshTreeViewActions(TOnRefreshTreeViewActionsHandler value) { FOnRefreshTreeViewActions = std::move(value); }

  void SetCopyToLeft() override { SetSelectionAction(caRightToLeft); }
  void SetCopyToRight() override { SetSelectionAction(caLeftToRight); }
  void SetDelete() override { SetSelectionAction(FIsLeft ? caDeleteLeft : caDeleteRight); }
  void SetAskMe() override { SetSelectionAction(caAskMe); }
  void SetLeaveIntact() override { SetSelectionAction(caLeaveIntact); }

  void BeforeTranslation() override {}
  void AfterTranslation() override { SetColumnCaptions(); }

  QTreeView& Folders() const { return *FFolders; }
  QTreeView& Files() const { return *FFiles; }

  // Shows the hint of the item or folder it showed last again, as it is now (its action changed).
  void RepeatHint();

  // Shows this side's file of the focused list item in a text view of its own; a file that cannot
  // be read is reported in a message box.
  void ViewAsText();
  // Opens copies of the focused pair's two files in the comparison tool, waits for it (a run the
  // program's end waits for; the frame may be freed meanwhile), and puts back each copy whose time
  // or content the tool changed.
  void CompareAsText();

 signals:
  // The mouse rests on a new item: a one-line text for the status bar and a longer one for the
  // top bar's hint panel.
  void ShowHint(const QString& AStatusText, const QString& ATopBarText);
  // The tree or the list got the keyboard focus.
  void Entered();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetColumnCaptions();
  void SetSelectionAction(TCopyAction AAction);
  void TreeClick();
  void TreeKeyUp(int AKey, Qt::KeyboardModifiers AModifiers);
  void ListClick();
  void UpdateLinks();
  // The mouse is at APosition over the list (AInList) or the tree: a new item there shows its hint.
  void HintAt(const QPoint& APosition, bool AInList);
  void ShowListHint(const IORVCompareState& AState);
  void ShowNodeHint(const IORVCompareState& AState);
  IORVCompareState* FocusedListState() const;
  IORVCompareState* SelectedTreeState() const;
  QList<int> SelectedListRows() const;

  IORVCompareState* FRootState = nullptr;
  bool FIsLeft = true;
  TOnChangeListItemHandler FOnChangeListItem;
  TOnChangeTreeNodeHandler FOnChangeTreeNode;
  TOnRefreshListViewActionsHandler FOnRefreshListViewActions;
  TOnRefreshListItemActionHandler FOnRefreshListItemAction;
  TOnRefreshTreeViewActionsHandler FOnRefreshTreeViewActions;
  const IORVCompareState* FPreviousFolderNode = nullptr;
  const IORVCompareState* FPreviousHintNode = nullptr;
  const IORVCompareState* FPreviousHintItem = nullptr;
  bool FFocusedIsListView = false;
  bool FAlreadyShowingHint = false;
  bool FHintInList = false;  // the last hint was of a list item, not of a folder

  TLeafFolderModel* FFolderModel;
  TLeafFileModel* FFileModel;
  QTreeView* FFolders;
  QTreeView* FFiles;
  QPushButton* FViewAsText;
  QPushButton* FCompareAsText;
  QPushButton* FInstallWinMerge;
};
