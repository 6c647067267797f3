/*
 * Lets the user choose a folder or container from one tree of local folders and remote hosts, in a
 * form that is reused and lists a node's children only when they are needed. DoBrowse notes the
 * start path, has EnsureTree build or keep the tree and shows the form; showEvent then queues the
 * walk to that path, which lists nodes on its way down. Children are listed in AppendFolders, and
 * remote work goes through RemoteBusy, whose FListing flag keeps EnsureTree from rebuilding the
 * tree meanwhile. CheckOk brings the path label, the links and OK in line with the current node.
 */
#include "common/forms/Vaultiq/FSBrowseForFolderFM.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "common/Format.h"
#include "common/LangTools.h"
#include "common/ShellTools.h"
#include "common/UInMemoryLog.h"
#include "common/UTF8Lists.h"
#include "common/filesystems/ShellFileSystemTools.h"
#include "common/forms/BusyWork.h"
#include "common/forms/Guarded.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/WidgetTranslation.h"
#include "common/forms/WindowPlacement.h"
#include "common/remote/CustomRemoteFileSystem.h"
#include "common/remote/FtpClient.h"
#include "platform/ShellNamespace.h"

// Lets a QVariant hold the pointer, as AddNode and ItemOf need; it has to stand outside the
// namespaces.
Q_DECLARE_METATYPE(ICommonFSItemPtr)

namespace {

// Holds the item itself, so an item lives at least as long as its node.
constexpr int kItemRole = Qt::UserRole + 1;
// Set on a root that is a folder inside its file system.
constexpr int kInsideOnlyRole = Qt::UserRole + 2;
// Set on a node once its children were listed.
constexpr int kListedRole = Qt::UserRole + 3;
constexpr int kIndent = 19;
constexpr int kButtonWidth = 90;
const QString kAllItems = QStringLiteral("*.*");

// The caption of an item: its title, or its name where it has none to tell.
QString CaptionOf(ICommonFSItem& item) {
  try {
    return item.GetShortTitle();
  } catch (const Exception&) {
    return item.GetShortName();
  }
}

// The style's folder icon serves twice: when the system index has no name, and when the theme has
// no icon of that name.
QIcon IconOf(const QString& fullName, const QStyle& style) {
  const QString name = IconNameOfIndex(GetSystemIconIndex(fullName, false, false));
  const QIcon folder = style.standardIcon(QStyle::SP_DirIcon);
  return name.isEmpty() ? folder : QIcon::fromTheme(name, folder);
}

// An item that is itself a file system answers for itself, as some roots of the tree are; for
// others the manager is asked.
ICommonFileSystemPtr FileSystemOf(const ICommonFSItemPtr& item) {
  if (const auto fileSystem = Supports<ICommonFileSystem>(item)) return fileSystem;
  return GetFileSystemManager()->GetFileSystemByItem(item);
}

// The first child of node whose full name passes matches, preferring one that passes with case.
template <class Matches>
QTreeWidgetItem* FindChild(QTreeWidgetItem* node, Matches&& matches) {
  // Two whole passes over the children: with "Docs" standing before "docs", a search for "docs"
  // takes the second one, though the first would pass without case.
  for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
    for (int index = 0; index < node->childCount(); ++index) {
      const ICommonFSItemPtr item = TfmFSBrowseForFolder::ItemOf(node->child(index));
      if (item && matches(item->GetFullName(), cs)) return node->child(index);
    }
  return nullptr;
}

// The roots besides the local disk in the tree's order: each other file system, or for a remote
// one each of its current hosts.
struct TCustomRoot {
  ICommonFSItemPtr Item;
  bool Host;
};

// Serves both building the tree and checking it for changes, so the two see the same order. A
// remote file system gets no root of its own, and one without hosts adds nothing.
std::vector<TCustomRoot> CustomRoots() {
  std::vector<TCustomRoot> roots;
  TUTF8NamedInterfaceList fileSystems;
  GetFileSystemManager()->EnumerateItems(QString(), QString(), false, fileSystems, nullptr, true);
  for (int index = 0; index < fileSystems.Count(); ++index) {
    const auto fileSystem = Supports<ICommonFileSystem>(fileSystems.GetItem(index));
    // The local disk came with the special folders.
    if (!fileSystem || fileSystem->IsMyPrefix(QStringLiteral("file://"))) continue;
    if (!Supports<ICustomRemoteFileSystem>(fileSystem)) {
      roots.push_back({fileSystem, false});
      continue;
    }
    TUTF8NamedInterfaceList hosts;
    fileSystem->EnumerateItems(kAllItems, QString(), false, hosts, nullptr, true);
    for (int host = 0; host < hosts.Count(); ++host)
      if (const auto item = Supports<ICommonFSItem>(hosts.GetItem(host))) roots.push_back({item, true});
  }
  return roots;
}

// What tells a shown root apart: its full name and its caption.
QString RootKey(ICommonFSItem& root) { return root.GetFullName() + QLatin1Char('\n') + CaptionOf(root); }

// Each step leaves a line in the program's trace, which an error report carries.
void Trace(const QString& step) { GetInMemoryLog()->Write(QStringLiteral("TfmFSBrowseForFolder.") + step); }

QString Translated(const char* id, const QString& english, const QString& argument) {
  return Format(TranslateString(QLatin1String(id), english), {argument});
}

}  // namespace

TfmFSBrowseForFolder::TfmFSBrowseForFolder(QWidget* AOwner)
    : TModalDialog(AOwner),
      gbBrowse(Named(new QGroupBox(this), "gbBrowse")),
      FoldersView(Named(new QTreeWidget(gbBrowse), "FoldersView")),
      LabelProgress(Named(new QLabel(QStringLiteral("..."), this), "LabelProgress")),
      gbActions(Named(new QGroupBox(this), "gbActions")),
      labPath(Named(new QLabel(gbActions), "labPath")),
      CreateNewFolderLabel(new TLinkLabel(QStringLiteral("CreateNewFolderLabel"), QStringLiteral("&Create new folder"), gbActions)),
      RenameLabel(new TLinkLabel(QStringLiteral("RenameLabel"), QStringLiteral("&Rename"), gbActions)),
      DeleteFolderLabel(new TLinkLabel(QStringLiteral("DeleteFolderLabel"), QStringLiteral("&Delete"), gbActions)),
      ExploreLabel(new TLinkLabel(QStringLiteral("ExploreLabel"), QStringLiteral("&Explore"), gbActions)),
      RefreshLabel(new TLinkLabel(QStringLiteral("RefreshLabel"), QStringLiteral("&Refresh"), gbActions)),
      bbOk(Named(new QPushButton(QStringLiteral("OK"), this), "bbOk")),
      bbCancel(Named(new QPushButton(QStringLiteral("Cancel"), this), "bbCancel")) {
  Trace(QStringLiteral("Create"));
  setWindowTitle(QStringLiteral("Please, select folder"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setMinimumSize(225, 75);
  resize(380, 440);
  setSizeGripEnabled(true);

  FoldersView->setHeaderHidden(true);
  FoldersView->setIndentation(kIndent);
  FoldersView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FoldersView->setSelectionBehavior(QAbstractItemView::SelectRows);
  auto* browse = new QVBoxLayout(gbBrowse);
  browse->addWidget(FoldersView);

  labPath->setWordWrap(true);
  labPath->setTextFormat(Qt::PlainText);
  labPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* box = new QVBoxLayout(gbActions);
  box->addWidget(labPath);
  auto* actions = new QHBoxLayout;
  for (TLinkLabel* link : {CreateNewFolderLabel, RenameLabel, DeleteFolderLabel, ExploreLabel, RefreshLabel})
    actions->addWidget(link);
  actions->addStretch();
  box->addLayout(actions);
  LabelProgress->hide();

  bbOk->setDefault(true);
  bbOk->setEnabled(false);
  // OK ends and Cancel starts 4 pixels from the middle, whatever the width.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  for (QPushButton* button : {bbOk, bbCancel}) button->setFixedWidth(kButtonWidth);
  buttons->addStretch();
  buttons->addWidget(bbOk);
  buttons->addWidget(bbCancel);
  buttons->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(gbBrowse, 1);
  layout->addWidget(LabelProgress);
  layout->addWidget(gbActions);
  layout->addLayout(buttons);

  connect(FoldersView, &QTreeWidget::itemExpanded, this, Guard([this](QTreeWidgetItem* node) {
            Trace(QStringLiteral("FoldersViewExpanded action"));
            // Not again for a node just listed (or whose listing was cancelled).
            if (node->childCount() == 0 && !node->data(0, kListedRole).toBool()) AppendFolders(node, 0);
            CheckOk();
          }));
  connect(FoldersView, &QTreeWidget::itemClicked, this, Guard([this](QTreeWidgetItem* node) {
            Trace(QStringLiteral("FoldersViewClick action"));
            // Unlike the expansion above, a click does not look at kListedRole, so it lists a
            // childless node again, for instance after a cancelled listing.
            ExpandNodeLittly(node);
          }));
  FoldersView->installEventFilter(this);
  connect(FoldersView, &QTreeWidget::currentItemChanged, this, Guard([this] { CheckOk(); }));
  connect(CreateNewFolderLabel, &TLinkLabel::clicked, this, Guard([this] { CreateNewFolderLabelClick(); }));
  connect(RenameLabel, &TLinkLabel::clicked, this, Guard([this] { RenameLabelClick(); }));
  connect(DeleteFolderLabel, &TLinkLabel::clicked, this, Guard([this] { DeleteFolderLabelClick(); }));
  connect(ExploreLabel, &TLinkLabel::clicked, this, Guard([this] { ExploreLabelClick(); }));
  connect(RefreshLabel, &TLinkLabel::clicked, this, Guard([this] { RefreshLabelClick(); }));
  connect(bbOk, &QPushButton::clicked, this, Guard([this] {
            Trace(QStringLiteral("ModalResultOk Click action"));
            // The path is asked for again, so that mrOk is not given without one and DoBrowse has
            // something to return.
            if (!Path().isEmpty()) SetModalResult(mrOk);
          }));
  connect(bbCancel, &QPushButton::clicked, this, Guard([this] {
            Trace(QStringLiteral("ModalResultCancel Click action"));
            SetModalResult(mrCancel);
          }));

  // There is no current node yet, so this empties the path label and disables OK and the five
  // links.
  CheckOk();
  TranslateForm(*this);
}

TfmFSBrowseForFolder::~TfmFSBrowseForFolder() {
  Trace(QStringLiteral("Destroy action"));
  // The nodes hold the items: they go first.
  FoldersView->clear();
  Trace(QStringLiteral("Destroy normal exit"));
}

TfmFSBrowseForFolder* TfmFSBrowseForFolder::Instance() { return ApplicationForm<TfmFSBrowseForFolder>(); }

// APath is both the start path and the result; it keeps its value unless the dialog ends with
// mrOk.
bool TfmFSBrowseForFolder::DoBrowse(QWidget*, const QString& ACaption, QString& APath, bool ASelectContainers) {
  Trace(QStringLiteral("DoBrowse with window action"));
  TfmFSBrowseForFolder* browser = Instance();
  browser->setWindowTitle(ACaption);
  FitTitle(*browser);
  // Nothing chosen yet: the user's home, not where the browser was left for another field.
  browser->FPathToSelect = APath.isEmpty() ? QDir::homePath() : APath;
  browser->FSelectContainers = ASelectContainers;
  // Done before the form shows, so that the walk queued by showEvent finds the present roots.
  browser->EnsureTree();
  if (browser->ShowModal() != mrOk) return false;
  // The form outlives ShowModal, so the choice can still be read from the tree after it has
  // closed.
  APath = browser->Path();
  return true;
}

// Accepts null, so callers can pass currentItem() without a test; a node that carries no item
// gives null as well.
ICommonFSItemPtr TfmFSBrowseForFolder::ItemOf(const QTreeWidgetItem* ANode) {
  return ANode ? ANode->data(0, kItemRole).value<ICommonFSItemPtr>() : nullptr;
}

// ---- The tree ----

void TfmFSBrowseForFolder::EnsureTree() {
  Trace(QStringLiteral("EnsureTree method"));
  // A listing waiting on a host holds a node of the tree: the tree stays as it is meanwhile.
  if (FListing) return;
  // Hosts set up since the tree was built (or removed since) show only in a new tree.
  if (FoldersView->topLevelItemCount() == 0 || RootsChanged()) BuildTree();
}

void TfmFSBrowseForFolder::BuildTree() {
  Trace(QStringLiteral("BuildTree action"));
  FoldersView->clear();
  FRemoteHostCount = 0;
  ShowProgress();
  {
    // A destructor hides the progress line, so the actions box comes back even when filling the
    // tree raises.
    struct THideProgress {
      TfmFSBrowseForFolder& Form;
      ~THideProgress() { Form.HideProgress(); }
    } hideProgress{*this};
    FillFromCSIDL();
    FillWithCustomRemoteFileSystems();
  }
  AssignSmallImageList();
}

void TfmFSBrowseForFolder::ShowProgress() {
  Trace(QStringLiteral("ShowProgress method"));
  gbActions->hide();
  LabelProgress->show();
  // Painted at once: the tree is filled on this thread, and an ordinary paint event would wait
  // until that is over.
  LabelProgress->repaint();
}

void TfmFSBrowseForFolder::HideProgress() {
  Trace(QStringLiteral("HideProgress action"));
  LabelProgress->hide();
  gbActions->show();
}

void TfmFSBrowseForFolder::AssignSmallImageList() {
  Trace(QStringLiteral("AssignSmallImageList action"));
  const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, FoldersView);
  FoldersView->setIconSize(QSize(size, size));
}

// Without a parent the node becomes a root of the tree.
QTreeWidgetItem* TfmFSBrowseForFolder::AddNode(QTreeWidgetItem* AParent, const ICommonFSItemPtr& AItem) {
  auto* node = AParent ? new QTreeWidgetItem(AParent) : new QTreeWidgetItem(FoldersView);
  node->setText(0, CaptionOf(*AItem));
  node->setIcon(0, IconOf(AItem->GetFullName(), *style()));
  node->setData(0, kItemRole, QVariant::fromValue(AItem));
  // A container shows the expand arrow before its children are known, which is what lets the user
  // open it and start the listing. AppendFolders takes the arrow off when there are none.
  if (Supports<ICommonContainerFSItem>(AItem)) node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return node;
}

void TfmFSBrowseForFolder::FillFromCSIDL() {
  Trace(QStringLiteral("FillFromCSIDL action"));
  const IFileSystemManagerPtr manager = GetFileSystemManager();
  // The user's own folders first: the place most folders are chosen in.
  if (const ICommonFSItemPtr home = manager->TryGetItemByFullName(QDir::homePath()); home && QDir::homePath() != QLatin1String("/")) {
    QTreeWidgetItem* node = AddNode(nullptr, home);
    node->setText(0, TranslateString(QStringLiteral("FSBrowseForFolderFM_Home"), QStringLiteral("Home folder")));
    // Tells SetPath that this node does not stand for its whole file system, so a path outside the
    // home folder goes on to the later roots.
    node->setData(0, kInsideOnlyRole, true);
  }
  const auto shell = Supports<IPhysicalShellFileSystem>(manager->GetFileSystemByPrefix(QStringLiteral("file://")));
  if (!shell) {
    // The local disk without the shell's view: its root.
    if (const ICommonFSItemPtr root = manager->TryGetItemByFullName(QStringLiteral("/"))) AddNode(nullptr, root);
    return;
  }
  for (int csidl : {CSIDL_DRIVES, CSIDL_NETWORK}) {
    TItemIdList pidl;
    if (SHGetSpecialFolderLocation(csidl, pidl) != S_OK) continue;
    try {
      if (const ICommonFSItemPtr item = shell->GetItemByPIDL(pidl, false)) AddNode(nullptr, item);
    } catch (const Exception&) {
      // A special folder that cannot be located is left out.
    }
  }
}

void TfmFSBrowseForFolder::FillWithCustomRemoteFileSystems() {
  Trace(QStringLiteral("FillWithCustomRemoteFileSystems action"));
  // Filled in the order of the nodes, for RootsChanged to compare with.
  FShownRoots.clear();
  for (const TCustomRoot& root : CustomRoots()) {
    AddNode(nullptr, root.Item);
    FShownRoots << RootKey(*root.Item);
    if (root.Host) ++FRemoteHostCount;
  }
}

// The lists are compared in order, so a host added, removed, moved or given another caption counts
// as a change. The local roots take no part in it.
bool TfmFSBrowseForFolder::RootsChanged() {
  QStringList roots;
  for (const TCustomRoot& root : CustomRoots()) roots << RootKey(*root.Item);
  return roots != FShownRoots;
}

// Adds the containers found in ANode as its children, goes ADepth levels further down, and returns
// how many it put directly under ANode. It does not look for children already there, so it is to
// be called on a childless node; otherwise they would appear twice.
int TfmFSBrowseForFolder::AppendFolders(QTreeWidgetItem* ANode, int ADepth) {
  Trace(QStringLiteral("AppendFolders action"));
  const auto container = Supports<ICommonContainerFSItem>(ItemOf(ANode));
  if (!container) return 0;
  // The list belongs to the listing, which a cancel leaves to end on its own.
  const auto listed = std::make_shared<TUTF8NamedInterfaceList>();
  const auto list = [container, listed] { container->EnumerateItems(kAllItems, QString(), false, *listed, nullptr, true); };
  // Takes the place of the listing after a cancel or a failure, because cancelled work may still
  // be writing to the other list.
  TUTF8NamedInterfaceList none;
  TUTF8NamedInterfaceList* items = listed.get();
  // Only the failures caught below count as an empty folder. Another exception goes on to the
  // caller, and the node stays without its listed mark.
  try {
    // A remote host is listed off the GUI thread: its server may be slow or silent.
    if (!Supports<ICustomRemoteFileSystem>(FileSystemOf(container)))
      list();
    else if (!RemoteBusy(Translated("FSBrowseForFolderFM_Listing", QStringLiteral("Listing %s ..."), CaptionOf(*container)), list))
      items = &none;
  } catch (const ENetError&) {
    items = &none;
  } catch (const EFtpReplyError&) {
    items = &none;
  } catch (const EOSError&) {
    // An unreadable folder (and a remote one whose server failed) shows no children.
    items = &none;
  }
  items->Sort();
  int added = 0;
  for (int index = 0; index < items->Count(); ++index) {
    const auto child = Supports<ICommonContainerFSItem>(items->GetItem(index));
    // Entries that are no containers get no node and are not counted.
    if (!child) continue;
    QTreeWidgetItem* node = AddNode(ANode, child);
    ++added;
    if (ADepth > 0) AppendFolders(node, ADepth - 1);
  }
  // Takes off the arrow that AddNode or RefreshNode forced. This happens after a cancel or a
  // caught failure too; a click, a typed key or the Refresh link can still list the node again.
  if (added == 0) ANode->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  ANode->setData(0, kListedRole, true);
  return added;
}

// Runs AWork under the busy window and returns false when the user cancelled; other exceptions
// pass through. Cancelled work may go on after the return, so AWork has to own what it reads and
// writes.
bool TfmFSBrowseForFolder::RemoteBusy(const QString& AText, const std::function<void()>& AWork) {
  FListing = true;
  // Resets the flag on an exception as well; if it stayed true, EnsureTree would no longer rebuild
  // the tree.
  struct TDone {
    bool& Listing;
    ~TDone() { Listing = false; }
  } done{FListing};
  try {
    RunBusy(this, AText, AWork);
  } catch (const EAbort&) {
    return false;
  }
  return true;
}

void TfmFSBrowseForFolder::ExpandNodeLittly(QTreeWidgetItem* ANode) {
  Trace(QStringLiteral("ExpandNodeLittly action"));
  // Listed before it opens: setExpanded fires itemExpanded, whose handler then finds children and
  // does not list a second time. A node that turns out empty stays closed.
  if (ANode && ANode->childCount() == 0 && AppendFolders(ANode, 0) > 0) {
    // The new nodes are drawn before the node opens.
    QCoreApplication::processEvents();
    ANode->setExpanded(true);
  }
  CheckOk();
}

// Arrow keys carry no text, so moving through the tree starts no listing, while a letter, a space
// or Enter lists the current node. The key is then passed on, and the tree still handles it.
bool TfmFSBrowseForFolder::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FoldersView && AEvent->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(AEvent)->text().isEmpty())
    Guarded([this] {
      Trace(QStringLiteral("FoldersViewKeyPress action"));
      ExpandNodeLittly(FoldersView->currentItem());
    });
  return TModalDialog::eventFilter(AWatched, AEvent);
}

// Needs a node. It lists a childless one before opening it, for the reason given in
// ExpandNodeLittly, and making it current lets the path label follow the walk level by level.
void TfmFSBrowseForFolder::SelectAndExpand(QTreeWidgetItem* ANode) {
  if (ANode->childCount() == 0) AppendFolders(ANode, 0);
  ANode->setExpanded(true);
  FoldersView->setCurrentItem(ANode);
}

void TfmFSBrowseForFolder::RefreshNode(QTreeWidgetItem* ANode, const QString& AFullName) {
  // AppendFolders only adds, so the old children have to go first.
  qDeleteAll(ANode->takeChildren());
  const ICommonFSItemPtr item = GetFileSystemManager()->TryGetItemByFullName(AFullName);
  // When the lookup finds nothing, the node keeps its old item and caption and is listed from that
  // item.
  if (item) {
    ANode->setData(0, kItemRole, QVariant::fromValue(item));
    ANode->setText(0, CaptionOf(*item));
  }
  // An earlier empty listing may have taken the arrow off. It is put back first, and the new
  // listing removes it again if there are still no children.
  ANode->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  if (AppendFolders(ANode, 0) > 0) ANode->setExpanded(true);
}

// ---- The path ----

QString TfmFSBrowseForFolder::Path() const {
  Trace(QStringLiteral("GetPath method"));
  const ICommonFSItemPtr item = ItemOf(FoldersView->currentItem());
  if (!item) return QString();
  // In this mode a container of whatever kind will do.
  if (FSelectContainers) return Supports<ICommonContainerFSItem>(item) ? item->GetFullName() : QString();
  // Otherwise the item must be both a folder and an element. One that is only one of the two gives
  // no path, and OK stays disabled.
  return Supports<ICommonFolderFSItem>(item) && Supports<ICommonFSElement>(item) ? item->GetFullName() : QString();
}

// Looks the item up, gathers its parents, then takes the first root that can hold it and walks
// down. A path that is not found, or whose lookup is cancelled, leaves nothing selected; a walk
// that stops halfway leaves the deepest node it reached selected.
void TfmFSBrowseForFolder::SetPath(const QString& APath) {
  Trace(QStringLiteral("SetPath ") + APath);
  // A path set now supersedes the start path not selected yet (the walk may pump events).
  FPathToSelect.clear();
  // Events are handled while a remote host is waited for, so the tree is closed to clicks and keys
  // that would move the selection under the walk.
  FoldersView->setEnabled(false);
  struct TEnable {
    TfmFSBrowseForFolder& Form;
    // Runs on each return below, so the tree is usable again and the links match the selection
    // however the walk ended.
    ~TEnable() {
      Form.FoldersView->setEnabled(true);
      if (QTreeWidgetItem* selected = Form.FoldersView->currentItem()) Form.FoldersView->scrollToItem(selected);
      Form.CheckOk();
    }
  } enable{*this};
  EnsureTree();
  FoldersView->setCurrentItem(nullptr);
  // A remote path is looked up off the GUI thread: its server may be slow or silent.
  const auto found = std::make_shared<ICommonFSItemPtr>();
  // Both captures are by value: after a cancel the lookup may end when SetPath has already
  // returned.
  const auto lookUp = [APath, found] { *found = GetFileSystemManager()->GetItemByFullName(APath); };
  try {
    if (!Supports<ICustomRemoteFileSystem>(GetFileSystemManager()->GetFileSystemByFullName(APath)))
      lookUp();
    else if (!RemoteBusy(Translated("FSBrowseForFolderFM_Opening", QStringLiteral("Opening %s ..."), APath), lookUp))
      return;
  } catch (const Exception&) {
    return;
  }
  const ICommonFSItemPtr target = *found;
  if (!target) return;
  const QString targetName = target->GetFullName();
  // Each parent goes in front, so a target c inside b inside a gives a, b, c. The climb stops at
  // the file system, which is not put in the chain.
  std::vector<ICommonFSItemPtr> chain{target};
  for (auto child = Supports<ICommonFSChild>(target); child;) {
    const ICommonContainerFSItemPtr parent = child->GetParent();
    if (!parent || Supports<ICommonFileSystem>(parent)) break;
    chain.insert(chain.begin(), parent);
    child = Supports<ICommonFSChild>(parent);
  }
  const ICommonFileSystemPtr targetFileSystem = FileSystemOf(target);

  // Roots are tried in the tree's order and the first that fits wins. The home folder stands first
  // when it is shown, so a path below it opens there and not under the disk.
  for (int index = 0; index < FoldersView->topLevelItemCount(); ++index) {
    QTreeWidgetItem* root = FoldersView->topLevelItem(index);
    const ICommonFSItemPtr rootItem = ItemOf(root);
    const ICommonFileSystemPtr rootFileSystem = rootItem ? FileSystemOf(rootItem) : nullptr;
    if (!rootFileSystem) continue;
    // The separator keeps neighbours apart: a root /data takes /data/in but not /database. A
    // target equal to the root does not pass here.
    if (targetName.startsWith(rootFileSystem->AddSeparator(rootItem->GetFullName()), Qt::CaseInsensitive)) {
      WalkByName(root, targetName);
      return;
    }
    // A root inside its file system (the home folder) holds only itself and what lies below it.
    if (root->data(0, kInsideOnlyRole).toBool()) {
      if (targetName == rootItem->GetFullName()) {
        FoldersView->setCurrentItem(root);
        return;
      }
      continue;
    }
    // The root's name does not begin the target's although both belong to one file system, so
    // names cannot guide the walk and the chain of parents does.
    if (targetFileSystem && rootFileSystem->GetShortName() == targetFileSystem->GetShortName()) {
      WalkByChain(root, chain);
      return;
    }
  }
}

// Goes down one level a round: a child with the target's name ends the walk, else the child whose
// name begins the target is opened. From / to /a/b/c it opens /a, then /a/b, and selects /a/b/c
// without opening it. When neither is found, the last opened node stays selected.
void TfmFSBrowseForFolder::WalkByName(QTreeWidgetItem* ARoot, const QString& ATarget) {
  SelectAndExpand(ARoot);
  QTreeWidgetItem* node = ARoot;
  while (node) {
    QTreeWidgetItem* found = FindChild(node, [&](const QString& name, Qt::CaseSensitivity cs) {
      return name.compare(ATarget, cs) == 0;
    });
    if (found) {
      FoldersView->setCurrentItem(found);
      return;
    }
    node = FindChild(node, [&](const QString& name, Qt::CaseSensitivity cs) {
      // The separator is asked of the child's own file system, as it need not be the same for
      // each.
      const ICommonFileSystemPtr fileSystem = GetFileSystemManager()->GetFileSystemByFullName(name);
      return fileSystem && ATarget.startsWith(fileSystem->AddSeparator(name), cs);
    });
    if (node) SelectAndExpand(node);
  }
}

// Looks for each link among the children of the one before, by its whole name. Unlike WalkByName
// it opens the target too; when a link is not found, the selection stays on its parent.
void TfmFSBrowseForFolder::WalkByChain(QTreeWidgetItem* ARoot, const std::vector<ICommonFSItemPtr>& AChain) {
  SelectAndExpand(ARoot);
  QTreeWidgetItem* node = ARoot;
  for (const ICommonFSItemPtr& link : AChain) {
    const QString linkName = link->GetFullName();
    node = FindChild(node, [&](const QString& name, Qt::CaseSensitivity cs) { return name.compare(linkName, cs) == 0; });
    if (!node) return;
    SelectAndExpand(node);
  }
}

void TfmFSBrowseForFolder::CheckOk() {
  Trace(QStringLiteral("CheckOk action"));
  QTreeWidgetItem* node = FoldersView->currentItem();
  const ICommonFSItemPtr item = ItemOf(node);
  // The full path of the choice, broken after its separators where it is wider than the window.
  QString path = !node ? QString() : item ? item->GetFullName() : node->text(0);
  // The break marks go only into the label. Path() reads the item, so the chosen path does not
  // carry them.
  labPath->setText(path.replace(QLatin1Char('/'), QStringLiteral("/\u200B")));
  bbOk->setEnabled(!Path().isEmpty());
  // The links are enabled by broad kinds, and each handler tests the item again more closely:
  // Rename is enabled for an item as such, but does nothing unless it is an element whose parent
  // is a folder.
  const bool folder = Supports<ICommonFolderFSItem>(item) != nullptr;
  const bool container = Supports<ICommonContainerFSItem>(item) != nullptr;
  CreateNewFolderLabel->setEnabled(folder);
  DeleteFolderLabel->setEnabled(folder);
  RenameLabel->setEnabled(item != nullptr);
  ExploreLabel->setEnabled(container);
  RefreshLabel->setEnabled(container);
}

// ---- Showing ----

void TfmFSBrowseForFolder::showEvent(QShowEvent* event) {
  Trace(QStringLiteral("FormShow action"));
  TModalDialog::showEvent(event);
  // Queued, so that the window is shown before a slow listing begins. SetPath calls EnsureTree
  // itself, so the walk queued next does not depend on this call.
  if (FoldersView->topLevelItemCount() == 0) QTimer::singleShot(0, this, Guard([this] { EnsureTree(); }));
  QTimer::singleShot(0, this, Guard([this] { SelectPathToSelect(); }));
}

void TfmFSBrowseForFolder::resizeEvent(QResizeEvent* event) {
  Trace(QStringLiteral("FormResize action"));
  TModalDialog::resizeEvent(event);
}

void TfmFSBrowseForFolder::SelectPathToSelect() {
  if (FPathToSelect.isEmpty()) return;
  // No login is asked here: a host that needs one asks when the walk opens it.
  const QString path = FPathToSelect;
  // A copy is passed, because SetPath takes a reference and clears FPathToSelect before it uses
  // the path.
  SetPath(path);
}

// ---- Links ----

bool TfmFSBrowseForFolder::AskChildName(const QString& AFolderTitle, QString& AName) {
  QInputDialog query(this);
  query.setObjectName(QStringLiteral("InputQuery"));
  query.setWindowTitle(Translated("FSBrowseForFolderFM_CreateFolderTitle", QStringLiteral("Create subfolder of %s"),
                                  AFolderTitle));
  query.setLabelText(Translated("FSBrowseForFolderFM_CreateFolderPrompt",
                                QStringLiteral("Please enter subfolder name of %s"), AFolderTitle));
  query.setTextValue(AName);
  if (query.exec() != QDialog::Accepted) return false;
  // AName gave the initial text and now takes what was typed. A refused name is left in it too, so
  // callers may use it only after true.
  AName = query.textValue();
  // The name is joined to the folder's path: it must not reach another folder.
  if (!IsValidChildName(AName)) {
    ShowMessageDialog(this, mtError, {mbOK}, Format(QStringLiteral("Invalid name: %s"), {AName}), QString(), QString());
    return false;
  }
  return true;
}

void TfmFSBrowseForFolder::CreateNewFolderLabelClick() {
  Trace(QStringLiteral("CreateNewFolderLabelClick action"));
  QTreeWidgetItem* node = FoldersView->currentItem();
  const auto folder = Supports<ICommonFolderFSItem>(ItemOf(node));
  if (!folder) return;
  QString name;
  if (!AskChildName(CaptionOf(*folder), name) || !folder->CreateFolder(name)) return;
  // The folder is listed anew instead of getting one more node, so the new child comes with the
  // item its container reports and in sorted place.
  RefreshNode(node, folder->GetFullName());
}

void TfmFSBrowseForFolder::RenameLabelClick() {
  Trace(QStringLiteral("RenameLabelClick action"));
  QTreeWidgetItem* node = FoldersView->currentItem();
  const auto element = Supports<ICommonFSElement>(ItemOf(node));
  if (!element) return;
  // An element directly under something that is no folder cannot be renamed here, as the new full
  // name is built from the parent folder.
  const auto parent = Supports<ICommonFolderFSItem>(element->GetParent());
  if (!parent) return;
  QString name = element->GetShortName();
  if (!AskChildName(CaptionOf(*parent), name) || !element->Rename(name)) return;
  // The node shows the item under its new name, whose children have new full names too.
  node->setText(0, name);
  // The full name is put together from the parent and the new name, so it does not depend on what
  // the old item reports after the rename.
  RefreshNode(node, GetFileSystemManager()->GetFileSystemByItem(parent)->JoinPath(parent->GetFullName(), name));
  // The node stayed current throughout, so no selection signal came, yet the path label and OK
  // have to follow the new item.
  CheckOk();
}

void TfmFSBrowseForFolder::DeleteFolderLabelClick() {
  Trace(QStringLiteral("DeleteFolderLabelClick action"));
  QTreeWidgetItem* node = FoldersView->currentItem();
  const auto element = Supports<ICommonFSElement>(ItemOf(node));
  if (!element || !Supports<ICommonFolderFSItem>(element->GetParent())) return;
  const QString title = CaptionOf(*element);
  const int answer = ShowMessageDialog(
      this, mtConfirmation, {mbYes, mbNo},
      Translated("FSBrowseForFolderFM_DeleteFolderPrompt", QStringLiteral("Delete %s?"), title),
      Translated("FSBrowseForFolderFM_DeleteFolderTitle", QStringLiteral("%s deletion confirmation"), title), QString());
  if (answer != mrYes || !element->Delete()) return;
  // The selection moves off the node before it is freed, so currentItem() does not pass through a
  // dying node. For a root there is no parent, and nothing is selected.
  FoldersView->setCurrentItem(node->parent());
  delete node;
  CheckOk();
}

void TfmFSBrowseForFolder::ExploreLabelClick() {
  Trace(QStringLiteral("ExploreLabelClick action"));
  const auto container = Supports<ICommonContainerFSItem>(ItemOf(FoldersView->currentItem()));
  if (!container) return;
  const QString fullName = container->GetFullName();
  // A local path is turned into a file URL, which keeps characters such as # and ? in the path;
  // read as a URL they would begin a fragment or a query. Another full name is taken as a URL
  // already.
  QDesktopServices::openUrl(fullName.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(fullName) : QUrl(fullName));
}

void TfmFSBrowseForFolder::RefreshLabelClick() {
  Trace(QStringLiteral("RefreshLabelClick action"));
  QTreeWidgetItem* node = FoldersView->currentItem();
  // The whole subtree is replaced: what was open further down is closed and is listed again when
  // next opened. The node itself stays and remains current.
  if (const auto container = Supports<ICommonContainerFSItem>(ItemOf(node)))
    RefreshNode(node, container->GetFullName());
}
