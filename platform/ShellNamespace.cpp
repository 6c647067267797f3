/*
 * Resolves lists of item names to places on disk and answers the folder interface from what it
 * finds there. A list is walked from a starting node, one name at a time, and each step checks the
 * disk or the mount table; the node reached supplies the attributes, names, storage path, columns
 * or icon. Folder objects keep their starting node and no listing, so changes below it show up on
 * the next call. Parsing goes the other way, turning text into a list that is walked before it is
 * handed out. The mount table's path is shared by all folders and guarded by a mutex.
 */
#include "platform/ShellNamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>

#include "common/ApplicationInstanceTools.h"
#include "common/Exceptions.h"
#include "common/LangTools.h"
#include "common/LastError.h"
#include "common/LiteTools.h"
#include "common/WinTools.h"

const QString kShellComputerToken = QStringLiteral("::{Computer}");
const QString kShellNetworkToken = QStringLiteral("::{Network}");

namespace {

// Guards gMountInfoPath alone: MountPoints opens and reads the table after the lock has been
// released.
std::mutex gMountInfoSync;
QString gMountInfoPath = QStringLiteral("/proc/self/mountinfo");

enum class TNodeKind { nkDesktop, nkComputer, nkNetwork, nkDisk };

// One item of the tree. Disk items know their path, whether they are a mount point listed by
// Computer or Network, and whether they are a folder (else a file or a link to one).
struct TShellNode {
  TNodeKind Kind = TNodeKind::nkDesktop;
  // Empty for the desktop, Computer and Network; the desktop's own folder is looked up through
  // DesktopPath when it is needed. For a link that was followed this is the path of the link, not
  // of its target, so a rename acts on the link.
  QString Path;
  // Set on nodes reached directly from Computer or Network. Such a node is named by its whole
  // path, and as a folder it cannot be moved, renamed or deleted.
  bool MountPoint = false;
  // True for the desktop by default and false for Computer and Network, so IsContainerNode looks
  // at Kind before it trusts this field.
  bool Folder = true;
};

// The bytes handed to system calls. ListDiskFolder admits only names that survive the trip to
// QString and back, so a listed name leads to the same file again.
QByteArray Native(const QString& path) { return path.toUtf8(); }

// Keeps "/" from doubling: "/" and "etc" give "/etc", not "//etc". Two callers rely on the edge
// cases: an empty name gives the folder with a closing "/", and an empty folder gives "/name".
QString JoinPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Keeps the exact errno as the last error, because the result code tells just two cases apart:
// EEXIST and EACCES both come out as STG_E_ACCESSDENIED.
HRESULT ErrnoResult(int error) {
  SetLastError(error);
  return error == ENOENT || error == ENOTDIR ? STG_E_FILENOTFOUND : STG_E_ACCESSDENIED;
}

// A name the tree can hold as one item below a folder.
bool IsNamespaceChildName(const QString& name) {
  // "." and ".." would step out of the folder or stay in it, a "/" would reach more than one level
  // down, and "::" is kept for the tokens of the virtual folders.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.startsWith(QLatin1String("::"));
}

// The disk item at path: a folder or a regular file, a link to a file followed. A link to a
// folder counts only with followFolderLinks (the desktop folder itself, which the user chose).
std::optional<TShellNode> DiskNode(const QString& path, bool mountPoint, bool followFolderLinks = false) {
  const QByteArray native = Native(path);
  struct stat st {};
  // lstat sees the entry itself, so a link is recognised before it is decided whether to follow
  // it.
  if (lstat(native.constData(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) {
    // This overwrites st with the target's data, so the tests below judge the target. A link whose
    // target is missing ends here.
    if (stat(native.constData(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode) && !followFolderLinks) return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return std::nullopt;
  return TShellNode{TNodeKind::nkDisk, path, mountPoint, S_ISDIR(st.st_mode)};
}

// The user's desktop folder; empty when there is none.
QString DesktopPath() {
  // The folder methods report by result code, so an Exception raised by the lookup becomes an
  // empty path, which their code takes as a desktop without disk entries.
  try {
    const QString path = GetSpecialFolderPath(CSIDL_DESKTOP);
    // The last argument lets the desktop be a link to a folder. A regular file at that path counts
    // as no desktop.
    const std::optional<TShellNode> node = DiskNode(path, false, true);
    return node && node->Folder ? path : QString();
  } catch (const Exception&) {
    return QString();
  }
}

// The mount points below Computer (every drive kind, and "/" always) or Network (network file
// systems), sorted.
QStringList MountPoints(TNodeKind kind) {
  // The table is read again on each call, so new and removed mounts are seen without any notice.
  QFile table(ShellMountInfoPath());
  // Without a readable table there are no mount points, and then no disk path parses.
  if (!table.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = table.readAll();
  QStringList points;
  if (kind == TNodeKind::nkComputer) {
    // A closing "/" is cut so that "/mnt/data/" becomes "/mnt/data", the form that parsing
    // compares with and that the item lists hold; "/" itself stays.
    for (const QString& drive :
         GetDrivesOfMountInfo(text, {DRIVE_REMOVABLE, DRIVE_FIXED, DRIVE_REMOTE, DRIVE_CDROM, DRIVE_RAMDISK}, QString()))
      points << (drive.size() > 1 && drive.endsWith(QLatin1Char('/')) ? drive.chopped(1) : drive);
    // Whatever file system the root is (an overlay in a container), every path lies below it.
    if (!points.contains(QStringLiteral("/"))) points << QStringLiteral("/");
  } else {
    static const QStringList kNetworkTypes = {QStringLiteral("cifs"),  QStringLiteral("smb3"),
                                              QStringLiteral("smbfs"), QStringLiteral("nfs"),
                                              QStringLiteral("nfs4"),  QStringLiteral("fuse.sshfs")};
    // A mount point can occur more than once in the table when file systems are stacked on it; it
    // is listed once.
    for (const TMountEntry& entry : ParseMountInfo(text))
      if (kNetworkTypes.contains(entry.FileSystemType) && !points.contains(entry.MountPoint)) points << entry.MountPoint;
  }
  std::sort(points.begin(), points.end());
  return points;
}

// The child of node named segment (an item of an item-ID list). Links to folders are followed
// only with followFolderLinks: for lists of paths the user gave, never for names found by listing.
std::optional<TShellNode> ChildNode(const TShellNode& node, const QString& segment, bool followFolderLinks) {
  switch (node.Kind) {
    case TNodeKind::nkDesktop: {
      // The tokens are tested before the disk, so they resolve even when there is no desktop
      // folder.
      if (segment == kShellComputerToken) return TShellNode{TNodeKind::nkComputer, QString(), false, false};
      if (segment == kShellNetworkToken) return TShellNode{TNodeKind::nkNetwork, QString(), false, false};
      const QString desktop = DesktopPath();
      if (desktop.isEmpty() || !IsNamespaceChildName(segment)) return std::nullopt;
      return DiskNode(JoinPath(desktop, segment), false, followFolderLinks);
    }
    case TNodeKind::nkComputer:
    case TNodeKind::nkNetwork:
      // A segment here is a whole mount path such as "/mnt/data", slashes included, so it is
      // compared with the table instead of being checked as a child name. An unmounted volume
      // stops resolving at once.
      if (!MountPoints(node.Kind).contains(segment)) return std::nullopt;
      return DiskNode(segment, true);
    case TNodeKind::nkDisk:
      // A regular file has no children, so a list that goes on past one reaches nothing.
      if (!node.Folder || !IsNamespaceChildName(segment)) return std::nullopt;
      return DiskNode(JoinPath(node.Path, segment), false, followFolderLinks);
  }
  return std::nullopt;
}

// The node a list reaches from node. Lists come from listings and from parsed paths, so links to
// folders on them are followed.
std::optional<TShellNode> WalkNode(TShellNode node, const TItemIdList& pidl, bool followFolderLinks = true) {
  // An empty list returns the starting node unchanged and without a look at the disk; this is how
  // a folder answers questions about itself.
  for (const QString& segment : pidl.Items) {
    const std::optional<TShellNode> child = ChildNode(node, segment, followFolderLinks);
    if (!child) return std::nullopt;
    node = *child;
  }
  return node;
}

bool IsContainerNode(const TShellNode& node) { return node.Kind != TNodeKind::nkDisk || node.Folder; }

// Works from the node alone. SFGAO_HASSUBFOLDER is therefore set on a disk folder without reading
// it, and an empty folder has it too.
uint32_t AttributesOf(const TShellNode& node) {
  constexpr uint32_t kDiskItem = SFGAO_CANCOPY | SFGAO_CANLINK | SFGAO_HASPROPSHEET;
  constexpr uint32_t kMovable = SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
  switch (node.Kind) {
    case TNodeKind::nkDesktop: return SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_DROPTARGET;
    case TNodeKind::nkComputer:
    case TNodeKind::nkNetwork: return SFGAO_HASSUBFOLDER | SFGAO_HASPROPSHEET;
    case TNodeKind::nkDisk:
      if (!node.Folder) return kDiskItem | kMovable | SFGAO_STREAM;
      // A mount point loses the bits for moving, renaming and deleting; SetNameOf relies on this
      // to refuse renaming one.
      return kDiskItem | SFGAO_FOLDER | SFGAO_STORAGE | SFGAO_HASSUBFOLDER | SFGAO_DROPTARGET |
             (node.MountPoint ? 0 : kMovable);
  }
  return 0;
}

// Only the parsing and in-folder bits matter here. For "/home/u/a.txt" parsing alone gives the
// whole path, while parsing with SHGDN_INFOLDER, or no parsing, gives "a.txt".
QString NodeName(const TShellNode& node, uint32_t flags) {
  const bool parsing = (flags & SHGDN_FORPARSING) != 0;
  switch (node.Kind) {
    case TNodeKind::nkDesktop:
      return parsing ? DesktopPath() : TranslateString(QStringLiteral("ShellNamespace_Desktop"), QStringLiteral("Desktop"));
    case TNodeKind::nkComputer:
      return parsing ? kShellComputerToken
                     : TranslateString(QStringLiteral("ShellNamespace_Computer"), QStringLiteral("Computer"));
    case TNodeKind::nkNetwork:
      return parsing ? kShellNetworkToken
                     : TranslateString(QStringLiteral("ShellNamespace_Network"), QStringLiteral("Network"));
    case TNodeKind::nkDisk:
      // A mount point keeps its whole path in every form, since that path is its single segment in
      // an item list and must parse back within Computer or Network.
      if (node.MountPoint || (parsing && !(flags & SHGDN_INFOLDER))) return node.Path;
      return node.Path.mid(node.Path.lastIndexOf(QLatin1Char('/')) + 1);
  }
  return QString();
}

TStrRet WideName(const QString& text) {
  TStrRet name;
  name.Wide = text;
  return name;
}

// The sorted entries of a disk folder that the tree holds, with the flags' kinds.
HRESULT ListDiskFolder(const QString& path, uint32_t flags, std::vector<TItemIdList>& items) {
  DIR* dir = opendir(Native(path).constData());
  if (!dir) return ErrnoResult(errno);
  QStringList names;
  const int dirFd = dirfd(dir);
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const QByteArray raw(entry->d_name);
    const QString name = QString::fromUtf8(raw);
    // Bytes that are not valid UTF-8 decode to replacement characters and no longer compare equal
    // when encoded again. Such a name could not be turned back into the file's real one. The name
    // check also drops "." and "..".
    if (name.toUtf8() != raw || !IsNamespaceChildName(name)) continue;
    if (name.startsWith(QLatin1Char('.')) && !(flags & SHCONTF_INCLUDEHIDDEN)) continue;
    struct stat st {};
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode) && (fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))) continue;
    // For a link st already describes its target here, so a link to a regular file is listed with
    // the non-folders.
    if (S_ISDIR(st.st_mode) ? (flags & SHCONTF_FOLDERS) : (S_ISREG(st.st_mode) && (flags & SHCONTF_NONFOLDERS)))
      names << name;
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) return ErrnoResult(error);
  // Only this folder's names are sorted, then appended to items; what the caller put there before,
  // such as the two tokens of the desktop, stays in front.
  std::sort(names.begin(), names.end());
  for (const QString& name : names) items.push_back(TItemIdList{{name}});
  return S_OK;
}

// Inherits IShellFolder virtually so that TShellDetailedFolder, which also gets it through
// IShellFolder2, has one shared base whose methods are implemented here.
class TShellNamespaceFolder : public TCountedInterfacedObject, public virtual IShellFolder {
 public:
  explicit TShellNamespaceFolder(TShellNode node) : FNode(std::move(node)) {}

  HRESULT ParseDisplayName(const QString& displayName, TItemIdList& pidl) override {
    QString text = displayName;
    while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) text.chop(1);
    if (text.isEmpty()) return E_INVALIDARG;
    TItemIdList parsed;
    // A path is the user's own, links and all; a name within a folder reaches no link to a folder.
    const bool path = text.startsWith(QLatin1Char('/'));
    if (path) {
      // A whole path makes no sense below a disk folder; it is accepted on the desktop, Computer
      // and Network.
      if (FNode.Kind == TNodeKind::nkDisk) return E_INVALIDARG;
      // Seen from the desktop, a path needs the Computer token in front. Computer and Network
      // start their lists with the mount point itself.
      if (FNode.Kind == TNodeKind::nkDesktop) parsed.Items << kShellComputerToken;
      const TNodeKind mounts = FNode.Kind == TNodeKind::nkNetwork ? TNodeKind::nkNetwork : TNodeKind::nkComputer;
      // The longest mount point that holds the path.
      QString mountPoint;
      // Comparing with the closing "/" added keeps "/mnt/data" from claiming "/mnt/database". With
      // "/" and "/mnt/data" mounted, "/mnt/data/x" matches both, and the longer one wins.
      for (const QString& point : MountPoints(mounts))
        if ((text == point || text.startsWith(JoinPath(point, QString()))) && point.size() > mountPoint.size())
          mountPoint = point;
      if (mountPoint.isEmpty()) return STG_E_FILENOTFOUND;
      parsed.Items << mountPoint;
      // What is left after the mount point, "/x" in that case, is split into names below; the
      // empty part before the slash is skipped.
      text = text.mid(mountPoint.size());
    } else if (FNode.Kind == TNodeKind::nkDesktop && (text == kShellComputerToken || text == kShellNetworkToken)) {
      parsed.Items << text;
      text.clear();
    }
    // With "/" as the path nothing is left to split, and the list ends at the mount point.
    const QStringList names = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& name : names)
      if (!IsNamespaceChildName(name)) return E_INVALIDARG;
    parsed.Items << names;
    // The walk proves that the item exists. It follows links to folders for a whole path and
    // refuses them for a name within a folder.
    if (parsed.Items.isEmpty() || !WalkNode(FNode, parsed, path)) return STG_E_FILENOTFOUND;
    pidl = parsed;
    return S_OK;
  }

  HRESULT EnumObjects(uint32_t flags, std::vector<TItemIdList>& items) override {
    // Collected apart from items, so that a listing that fails halfway leaves the caller's vector
    // untouched.
    std::vector<TItemIdList> found;
    HRESULT result = S_OK;
    switch (FNode.Kind) {
      case TNodeKind::nkDesktop: {
        if (flags & SHCONTF_FOLDERS) found = {TItemIdList{{kShellComputerToken}}, TItemIdList{{kShellNetworkToken}}};
        const QString desktop = DesktopPath();
        if (!desktop.isEmpty()) result = ListDiskFolder(desktop, flags, found);
        break;
      }
      case TNodeKind::nkComputer:
      case TNodeKind::nkNetwork:
        if (flags & SHCONTF_FOLDERS)
          for (const QString& point : MountPoints(FNode.Kind)) found.push_back(TItemIdList{{point}});
        break;
      case TNodeKind::nkDisk:
        if (!FNode.Folder) return E_NOINTERFACE;
        result = ListDiskFolder(FNode.Path, flags, found);
        break;
    }
    if (Failed(result)) return result;
    items = std::move(found);
    return S_OK;
  }

  // Defined further down because MakeFolder needs TShellDetailedFolder, which derives from this
  // class.
  HRESULT BindToObject(const TItemIdList& pidl, IShellFolderPtr& folder) override;

  HRESULT BindToStorage(const TItemIdList& pidl, QString& storagePath) override {
    const std::optional<TShellNode> node = WalkNode(FNode, pidl);
    if (!node) return STG_E_FILENOTFOUND;
    // The desktop is the storage of the user's desktop folder.
    const QString path = node->Kind == TNodeKind::nkDesktop ? DesktopPath()
                         : node->Kind == TNodeKind::nkDisk && node->Folder ? node->Path
                                                                           : QString();
    // Files, Computer, Network and a desktop without a folder on disk end here: they exist but are
    // no storage.
    if (path.isEmpty()) return E_NOINTERFACE;
    storagePath = path;
    return S_OK;
  }

  HRESULT GetAttributesOf(const TItemIdList& pidl, uint32_t& attributes) override {
    const std::optional<TShellNode> node = WalkNode(FNode, pidl);
    if (!node) return STG_E_FILENOTFOUND;
    // Asking a file for SFGAO_FOLDER and SFGAO_STREAM leaves SFGAO_STREAM alone.
    attributes &= AttributesOf(*node);
    return S_OK;
  }

  HRESULT GetDisplayNameOf(const TItemIdList& pidl, uint32_t flags, TStrRet& name) override {
    const std::optional<TShellNode> node = WalkNode(FNode, pidl);
    if (!node) return STG_E_FILENOTFOUND;
    name = WideName(NodeName(*node, flags));
    return S_OK;
  }

  HRESULT SetNameOf(const TItemIdList& pidl, const QString& newName, uint32_t, TItemIdList& newPidl) override {
    // One segment only: a longer list would name an item deeper down, and an empty one this folder
    // itself.
    const std::optional<TShellNode> node = pidl.Items.size() == 1 ? WalkNode(FNode, pidl) : std::nullopt;
    if (!node) return STG_E_FILENOTFOUND;
    // Stops the virtual folders and mounted folders, whose names are not entries that may be
    // renamed here.
    if (!(AttributesOf(*node) & SFGAO_CANRENAME)) return E_NOINTERFACE;
    if (!IsNamespaceChildName(newName)) {
      SetLastError(EINVAL);
      return E_INVALIDARG;
    }
    // For "/a" the part before the last slash is empty, and JoinPath still gives "/" and the new
    // name.
    const QString target = JoinPath(node->Path.left(node->Path.lastIndexOf(QLatin1Char('/'))), newName);
    // RENAME_NOREPLACE makes the test for an existing name and the rename one step in the kernel;
    // a separate check could let a file created in between be overwritten.
    if (renameat2(AT_FDCWD, Native(node->Path).constData(), AT_FDCWD, Native(target).constData(), RENAME_NOREPLACE) != 0)
      return ErrnoResult(errno);
    newPidl = TItemIdList{{newName}};
    return S_OK;
  }

 protected:
  // Fixed for the life of the object; WalkNode takes a copy and moves that one along.
  const TShellNode FNode;
};

// Columns follow the order of kColumns in GetDetailsOf, which has refused numbers above 3, so the
// default case is the Modified column. Computer and Network have a name and no other values.
QString DetailText(const TShellNode& node, unsigned column) {
  if (column == 0) return NodeName(node, SHGDN_INFOLDER);
  if (node.Kind != TNodeKind::nkDisk) return QString();
  switch (column) {
    case 1: return node.Folder ? QString() : FormatByteSize(QFileInfo(node.Path).size());
    case 2:
      // MatchExtension decides by the file's name, so filling the column does not open each file.
      return node.Folder ? TranslateString(QStringLiteral("ShellNamespace_TypeFolder"), QStringLiteral("Folder"))
                         : QMimeDatabase().mimeTypeForFile(node.Path, QMimeDatabase::MatchExtension).comment();
    default: return QLocale().toString(QFileInfo(node.Path).lastModified(), QLocale::ShortFormat);
  }
}

// The desktop and disk folders, which can tell the list columns of their children.
class TShellDetailedFolder final : public TShellNamespaceFolder, public virtual IShellFolder2 {
 public:
  using TShellNamespaceFolder::TShellNamespaceFolder;

  HRESULT GetDetailsOf(const TItemIdList* pidl, unsigned column, SHELLDETAILS& details) override {
    static const struct {
      const char* Id;
      const char* Title;
      int Format, Width;
    } kColumns[] = {{"ShellNamespace_ColumnName", "Name", 0, 20},
                    {"ShellNamespace_ColumnSize", "Size", 1, 10},
                    {"ShellNamespace_ColumnType", "Type", 0, 20},
                    {"ShellNamespace_ColumnModified", "Modified", 0, 20}};
    // Checked first, as column indexes kColumns below for the header and for values alike.
    if (column >= std::size(kColumns)) return E_INVALIDARG;
    QString text;
    if (!pidl) {
      text = TranslateString(QString::fromLatin1(kColumns[column].Id), QString::fromLatin1(kColumns[column].Title));
    } else {
      const std::optional<TShellNode> node = WalkNode(FNode, *pidl);
      if (!node) return STG_E_FILENOTFOUND;
      text = DetailText(*node, column);
    }
    // Filled in after the walk has succeeded, so a failure leaves details as they were.
    details.fmt = kColumns[column].Format;
    details.cxChar = kColumns[column].Width;
    details.str = WideName(text);
    return S_OK;
  }
};

// Computer and Network get the plain class, so a cast of them to IShellFolder2 fails, which tells
// a caller that they have no columns.
IShellFolderPtr MakeFolder(const TShellNode& node) {
  if (node.Kind == TNodeKind::nkComputer || node.Kind == TNodeKind::nkNetwork)
    return std::make_shared<TShellNamespaceFolder>(node);
  return std::make_shared<TShellDetailedFolder>(node);
}

HRESULT TShellNamespaceFolder::BindToObject(const TItemIdList& pidl, IShellFolderPtr& folder) {
  const std::optional<TShellNode> node = WalkNode(FNode, pidl);
  if (!node) return STG_E_FILENOTFOUND;
  if (!IsContainerNode(*node)) return E_NOINTERFACE;
  folder = MakeFolder(*node);
  return S_OK;
}

}  // namespace

// A default node is the desktop: its kind is nkDesktop and its path is empty.
IShellFolderPtr SHGetDesktopFolder() { return MakeFolder(TShellNode{}); }

// The lists are built without touching the disk; ChildNode resolves the tokens when a list is
// walked from the desktop.
HRESULT SHGetSpecialFolderLocation(int csidl, TItemIdList& pidl) {
  switch (csidl) {
    case CSIDL_DESKTOP: pidl = TItemIdList{}; return S_OK;
    case CSIDL_DRIVES: pidl = TItemIdList{{kShellComputerToken}}; return S_OK;
    case CSIDL_NETWORK: pidl = TItemIdList{{kShellNetworkToken}}; return S_OK;
    default: return E_INVALIDARG;
  }
}

int SHGetIconIndex(const TItemIdList& absolutePidl, bool large) {
  // Walked from the desktop, so a list that is relative to another folder would reach the wrong
  // item or none.
  const std::optional<TShellNode> node = WalkNode(TShellNode{}, absolutePidl);
  if (!node) return 0;
  switch (node->Kind) {
    case TNodeKind::nkDesktop: return IconIndexOfName(QStringLiteral("user-desktop"));
    case TNodeKind::nkComputer: return IconIndexOfName(QStringLiteral("computer"));
    case TNodeKind::nkNetwork: return IconIndexOfName(QStringLiteral("network-workgroup"));
    case TNodeKind::nkDisk: return GetSystemIconIndex(node->Path, false, large);
  }
  return 0;
}

// Returns a copy made under the lock, so a caller can go on using it while another thread sets a
// new path.
QString ShellMountInfoPath() {
  std::lock_guard lock(gMountInfoSync);
  return gMountInfoPath;
}

void SetShellMountInfoPath(const QString& path) {
  std::lock_guard lock(gMountInfoSync);
  gMountInfoPath = path;
}
