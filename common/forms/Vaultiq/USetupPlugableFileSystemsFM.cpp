/*
 * Shows the hosts of the registered remote file systems in a two-level tree and lets the user add,
 * change or drop them. Prepare builds the tree, and the item data it stores is what the link
 * handlers work from: the full name identifies a host, the group's identifier leads back to the
 * factory whose form edits it. Every successful change ends in another Prepare, so the tree is
 * never patched in place. The login link follows the shared credentials dialog, with which the
 * window is registered from construction to destruction.
 */
#include "common/forms/Vaultiq/USetupPlugableFileSystemsFM.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "common/Format.h"
#include "common/UTF8Lists.h"
#include "common/forms/Guarded.h"
#include "common/forms/UMessageDialogFM.h"
#include "common/forms/Vaultiq/CommonFileSystemForms.h"
#include "common/forms/Vaultiq/USelectFileSystemFM.h"
#include "common/forms/WidgetTranslation.h"
#include "common/remote/CustomRemoteFileSystem.h"

namespace {

constexpr int kColumnWidth = 300;
constexpr int kListHeight = 320;
// A group's identifier (factory position + 1) on its header line; a host's full name on its line.
constexpr int kGroupIdRole = Qt::UserRole + 1;
constexpr int kFullNameRole = Qt::UserRole + 2;

}  // namespace

TfmSetupPlugableFileSystems::TfmSetupPlugableFileSystems(QWidget* AOwner)
    : TModalDialog(AOwner),
      lvConnections(Named(new QTreeWidget(this), "lvConnections")),
      labLogin(new TLinkLabel(QStringLiteral("labLogin"), QStringLiteral("&Login"), this)),
      labModifyConnection(new TLinkLabel(QStringLiteral("labModifyConnection"), QStringLiteral("&Modify folder settings"), this)),
      labConnectNewFolder(new TLinkLabel(QStringLiteral("labConnectNewFolder"), QStringLiteral("&Connect new folder"), this)),
      labDeleteConnection(new TLinkLabel(QStringLiteral("labDeleteConnection"), QStringLiteral("&Delete connection"), this)) {
  setWindowTitle(QStringLiteral("Setup remote folders connections"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  lvConnections->setColumnCount(2);
  lvConnections->setRootIsDecorated(false);
  // With no branch marks and no folding, groups stay open as expandAll leaves them.
  lvConnections->setItemsExpandable(false);
  lvConnections->setSelectionMode(QAbstractItemView::SingleSelection);
  lvConnections->header()->setStretchLastSection(false);
  for (int column = 0; column < 2; ++column) lvConnections->setColumnWidth(column, kColumnWidth);
  lvConnections->setMinimumSize(2 * kColumnWidth + 4, kListHeight);
  SetColumnCaptions();

  auto* links = new QHBoxLayout;
  for (TLinkLabel* link : {labLogin, labConnectNewFolder, labModifyConnection, labDeleteConnection})
    links->addWidget(link);
  links->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lvConnections, 1);
  layout->addLayout(links);

  connect(lvConnections, &QTreeWidget::itemSelectionChanged, this, Guard([this] { UpdateButtons(); }));
  // A double click on a group's header line must not open a form, hence the test.
  connect(lvConnections, &QTreeWidget::itemDoubleClicked, this, Guard([this] {
            if (SelectedConnection()) labModifyConnectionClick();
          }));
  connect(labLogin, &TLinkLabel::clicked, this, Guard([this] { labLoginClick(); }));
  connect(labConnectNewFolder, &TLinkLabel::clicked, this, Guard([this] { labConnectNewFolderClick(); }));
  connect(labModifyConnection, &TLinkLabel::clicked, this, Guard([this] { labModifyConnectionClick(); }));
  connect(labDeleteConnection, &TLinkLabel::clicked, this, Guard([this] { labDeleteConnectionClick(); }));

  GetContextCredentialsForm()->AddLoginSetReceiver(this);
  Prepare();
  TranslateForm(*this);
  // Run after TranslateForm so that a login already stored ends up on the link instead of the
  // plain caption.
  AfterTranslation();
}

TfmSetupPlugableFileSystems::~TfmSetupPlugableFileSystems() {
  // The receiver list holds QPointers, which are cleared only in QObject's destructor. Leaving the
  // list here prevents a LoginSet call on a half-destroyed window.
  GetContextCredentialsForm()->RemoveLoginSetReceiver(this);
}

void TfmSetupPlugableFileSystems::SetColumnCaptions() {
  lvConnections->setHeaderLabels(
      {TranslateString(QStringLiteral("USetupPlugableFileSystemsFM_ColumnTitle"), QStringLiteral("Title")),
       TranslateString(QStringLiteral("USetupPlugableFileSystemsFM_ColumnDescription"), QStringLiteral("Description"))});
}

// Clearing deletes every tree item, so a pointer obtained from SelectedConnection must not be used
// after this call.
void TfmSetupPlugableFileSystems::Prepare() {
  lvConnections->clear();
  std::vector<IRegisterFormFactoryPtr> factories;
  FileSystemFormManager().FillFactories(factories);
  for (int position = 0; position < int(factories.size()); ++position) {
    const auto fileSystem = Supports<ICustomRemoteFileSystem>(factories[size_t(position)]->GetFileSystem());
    if (!fileSystem) continue;
    auto* group = new QTreeWidgetItem(lvConnections, {fileSystem->GetShortTitle()});
    // The identifier counts skipped factories too. If the second of three has no remote file
    // system, the groups get 1 and 3, and 3 - 1 = 2 still finds the third factory in the registry.
    group->setData(0, kGroupIdRole, position + 1);
    // Enabled but not selectable, so a header never counts as a selected connection.
    group->setFlags(Qt::ItemIsEnabled);
    QFont bold = group->font(0);
    bold.setBold(true);
    group->setFont(0, bold);
    // Spanning is a property of the view, so it can be set only once the item is in the tree.
    group->setFirstColumnSpanned(true);

    TUTF8NamedInterfaceList hosts;
    fileSystem->EnumerateItems(QStringLiteral("*.*"), QString(), false, hosts, nullptr, true);
    // The hosts are listed again under their short titles to be sorted by them. Entries that are
    // not file system items drop out here, which is why the loop below uses the interface without
    // a null test.
    TUTF8NamedInterfaceList byTitle;
    for (int index = 0; index < hosts.Count(); ++index) {
      const auto host = Supports<ICommonFSItem>(hosts.GetItem(index));
      if (host) byTitle.Add(host->GetShortTitle(), host);
    }
    byTitle.Sort();
    for (int index = 0; index < byTitle.Count(); ++index) {
      const QString fullName = Supports<ICommonFSItem>(byTitle.GetItem(index))->GetFullName();
      auto* line = new QTreeWidgetItem(group, {byTitle.GetName(index), fullName});
      line->setData(0, kFullNameRole, fullName);
    }
    // Added after the hosts to stay at the bottom; without flags it is greyed and cannot be
    // selected.
    auto* footer = new QTreeWidgetItem(group, {QStringLiteral("* ") + fileSystem->GetDescription()});
    footer->setFlags(Qt::NoItemFlags);
    footer->setFirstColumnSpanned(true);
  }
  lvConnections->expandAll();
  // The refilled list has no selection, so modify and delete are switched off until a line is
  // chosen.
  UpdateButtons();
}

// Only host lines carry a full name; a line without one gives null, just like an empty selection.
QTreeWidgetItem* TfmSetupPlugableFileSystems::SelectedConnection() const {
  const QList<QTreeWidgetItem*> selected = lvConnections->selectedItems();
  if (selected.isEmpty() || selected.first()->data(0, kFullNameRole).isNull()) return nullptr;
  return selected.first();
}

void TfmSetupPlugableFileSystems::UpdateButtons() {
  const bool selected = SelectedConnection() != nullptr;
  labModifyConnection->setEnabled(selected);
  labDeleteConnection->setEnabled(selected);
}

void TfmSetupPlugableFileSystems::labLoginClick() { GetContextCredentialsForm()->ShowModal(); }

void TfmSetupPlugableFileSystems::labConnectNewFolderClick() {
  TfmSelectFileSystem select(this);
  if (select.ShowModal() != mrOk || !select.SelectedFactory()) return;
  IFolderSetupForm* form = select.SelectedFactory()->CreateSetupForm(this);
  // An empty path opens the form for a new connection rather than an existing one.
  form->SetFullItemPath(QString());
  if (form->ShowModal() == mrOk) Prepare();
}

void TfmSetupPlugableFileSystems::labModifyConnectionClick() {
  QTreeWidgetItem* connection = SelectedConnection();
  if (!connection) return;
  // A selected connection is always a host line, and those are created only under a group, so the
  // parent exists.
  const int groupId = connection->parent()->data(0, kGroupIdRole).toInt();
  IFolderSetupForm* form = FileSystemFormManager().GetFactoryByIndex(groupId - 1)->CreateSetupForm(this);
  form->SetFullItemPath(connection->data(0, kFullNameRole).toString());
  if (form->ShowModal() == mrOk) Prepare();
}

void TfmSetupPlugableFileSystems::labDeleteConnectionClick() {
  QTreeWidgetItem* connection = SelectedConnection();
  if (!connection) return;
  // Both texts are copied before the question is shown, so nothing after that modal wait depends
  // on the tree item.
  const QString caption = connection->text(0);
  const QString fullName = connection->data(0, kFullNameRole).toString();
  const int answer = ShowMessageDialog(
      this, mtConfirmation, {mbYes, mbNo},
      Format(TranslateString(QStringLiteral("USetupPlugableFileSystemsFM_DeleteConnectionMessage"),
                             QStringLiteral("Drop connection to folder %s ?")),
             {caption}),
      TranslateString(QStringLiteral("USetupPlugableFileSystemsFM_DeleteConnectionTitle"),
                      QStringLiteral("Drop folder connection")),
      QString());
  if (answer != mrYes) return;
  // The host is looked up afresh by name after the answer. A name that no longer leads to host
  // settings gives the error message and leaves the list as it is.
  if (const auto host = Supports<ICustomRemoteHostSettings>(GetFileSystemManager()->GetItemByFullName(fullName))) {
    host->Delete();
    Prepare();
  } else {
    ShowMessageDialog(this, mtError, {mbOK}, Format(QStringLiteral("%s is not Host folder"), {fullName}),
                      QStringLiteral("Not a Host"), QString());
  }
}

void TfmSetupPlugableFileSystems::LoginSet(const QString& AUsername) { labLogin->setText(AUsername); }

// The column titles are set again in the new language. The login link shows the stored user name
// if there is one, and the translated caption otherwise.
void TfmSetupPlugableFileSystems::AfterTranslation() {
  SetColumnCaptions();
  QString login = GetContextCredentialsForm()->Login();
  if (login.isEmpty())
    login = TranslateString(QStringLiteral("USetupPlugableFileSystemsFM_LoginCaption"), QStringLiteral("Login"));
  if (labLogin->text() != login) labLogin->setText(login);
}
