#pragma once
// The program's own folder picker ("Please, select folder") over every registered file system:
// the user's home folder, the shell's Computer and Network (or, without the shell, the local disk
// from "/"), every other file system's root (RAM, null), and one root per configured remote host.
// Folders are listed when first opened; links create, rename, delete, refresh and open the selected folder. One
// instance serves the whole run and keeps its tree between uses while the remote hosts stay the
// same. GUI thread only.
//
// Callers browse through DoBrowse:
//   QString path = current;
//   if (TfmFSBrowseForFolder::DoBrowse(this, caption, path, false)) use(path);

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>

#include "common/filesystems/CommonFileSystemTools.h"
#include "common/forms/LinkLabel.h"
#include "common/forms/ModalDialog.h"

class TfmFSBrowseForFolder : public TModalDialog {
  Q_OBJECT

 public:
  explicit TfmFSBrowseForFolder(QWidget* AOwner = nullptr);
  ~TfmFSBrowseForFolder() override;

  // Shows the process's browser titled ACaption with APath (the home folder when empty) selected
  // once it is shown. On OK APath
  // becomes the chosen path and the answer is true; otherwise APath stays and the answer is false.
  // With ASelectContainers any container may be chosen, else only real folders. AOwnerWindow is not
  // used: the browser is centred on the window active when it shows.
  static bool DoBrowse(QWidget* AOwnerWindow, const QString& ACaption, QString& APath, bool ASelectContainers);
  // The process's browser, made on first use and freed with the application object.
  static TfmFSBrowseForFolder* Instance();

  // Builds the tree when it has no node, or anew when the file systems and remote hosts registered
  // are no longer the roots it shows (a host added, removed or renamed since); not while a remote
  // listing is waited for.
  void EnsureTree();
  // Lists the roots anew.
  void BuildTree();

  // The chosen path: empty without a selected item; with SelectContainers the full name of any
  // container, else only of an item that is a folder with a parent (no drive list, no host root).
  QString Path() const;
  // Selects the path's item, walking down from the root that holds it and opening each folder on
  // the way; selects nothing for a path that does not resolve. A start path not selected yet is
  // dropped.
  void SetPath(const QString& APath);
  bool SelectContainers() const { return FSelectContainers; }
  void SetSelectContainers(bool AValue) { FSelectContainers = AValue; }
  // The path selected when the browser shows next.
  void SetPathToSelect(const QString& APath) { FPathToSelect = APath; }
  int RemoteHostCount() const { return FRemoteHostCount; }

  // The item a node shows; null for none.
  static ICommonFSItemPtr ItemOf(const QTreeWidgetItem* ANode);

  void CreateNewFolderLabelClick();
  void RenameLabelClick();
  void DeleteFolderLabelClick();
  void ExploreLabelClick();
  void RefreshLabelClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // A key typed on a folder opens it as a click does.
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  QTreeWidgetItem* AddNode(QTreeWidgetItem* AParent, const ICommonFSItemPtr& AItem);
  // Adds the node's child containers (and for ADepth above 0 theirs); the number added. A listing
  // that fails on the network or the disk leaves the node without children.
  int AppendFolders(QTreeWidgetItem* ANode, int ADepth);
  // Runs AWork (a call to a remote host) off the GUI thread with the busy indicator saying AText;
  // false when cancelled. The tree is not rebuilt meanwhile.
  bool RemoteBusy(const QString& AText, const std::function<void()>& AWork);
  // Lists the children when there are none yet, expands the node and selects it.
  void SelectAndExpand(QTreeWidgetItem* ANode);
  // A node clicked or typed on: when it has no children yet, lists them and opens it one level.
  void ExpandNodeLittly(QTreeWidgetItem* ANode);
  // The progress label in place of the links while the tree is built, and back.
  void ShowProgress();
  void HideProgress();
  void AssignSmallImageList();
  // Looks the node's item up again by AFullName and lists its children anew.
  void RefreshNode(QTreeWidgetItem* ANode, const QString& AFullName);
  // The shell's Computer and Network, or the local disk's root without the shell.
  void FillFromCSIDL();
  // The roots of the other file systems and one root per remote host.
  void FillWithCustomRemoteFileSystems();
  // True when the file systems and remote hosts registered now are not the roots the tree shows.
  bool RootsChanged();
  void WalkByName(QTreeWidgetItem* ARoot, const QString& ATarget);
  void WalkByChain(QTreeWidgetItem* ARoot, const std::vector<ICommonFSItemPtr>& AChain);
  // The links, the selection's path and OK after a change of the selection.
  void CheckOk();
  void SelectPathToSelect();
  // Asks for a child name of AFolderTitle's folder; false when the user cancels or gives a name no
  // child may have (said to the user).
  bool AskChildName(const QString& AFolderTitle, QString& AName);

  bool FSelectContainers = false;
  bool FListing = false;  // a remote listing is being waited for
  QString FPathToSelect;
  int FRemoteHostCount = 0;
  // What tells the roots of FillWithCustomRemoteFileSystems apart, in their order.
  QStringList FShownRoots;

  QGroupBox* gbBrowse;
  QTreeWidget* FoldersView;
  QLabel* LabelProgress;
  QGroupBox* gbActions;
  // The full path of the selection.
  QLabel* labPath;
  TLinkLabel* CreateNewFolderLabel;
  TLinkLabel* RenameLabel;
  TLinkLabel* DeleteFolderLabel;
  TLinkLabel* ExploreLabel;
  TLinkLabel* RefreshLabel;
  QPushButton* bbOk;
  QPushButton* bbCancel;
};
