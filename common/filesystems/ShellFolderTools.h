#pragma once
// Items of the shell namespace (platform/ShellNamespace.h) as the shell file system sees them:
// TShellFolder wraps one item with its item-ID lists, its folder interface, its names, its
// attribute tests, renaming and icon; the routines below ask the namespace the same questions
// for any item of a folder.
//
// Items are snapshots of the namespace's answers when asked; a TShellFolder is used by one thread
// at a time (Rename changes its lists).

#include <QString>
#include <bitset>
#include <memory>

#include "common/ShellTools.h"
#include "platform/ShellNamespace.h"

enum TShellFolderCapability { fcCanCopy, fcCanDelete, fcCanLink, fcCanMove, fcCanRename, fcDropTarget, fcHasPropSheet };
using TShellFolderCapabilities = std::bitset<7>;  // indexed by TShellFolderCapability

// The desktop's folder interface.
IShellFolderPtr OpenDesktopFolder();
// The desktop's absolute list (empty).
TItemIdList GetRootLocation();
// The name of APIDL in AParent with the SHGDN_* flags AFlags; empty when the namespace has none;
// "parentfolder = nil" without a parent.
QString GetItemDisplayText(IShellFolder* AParent, const TItemIdList& APIDL, uint32_t AFlags);
TShellFolderCapabilities QueryCapabilities(IShellFolder& AParent, const TItemIdList& APIDL);
// A folder that is no stream.
bool QueryIsFolder(IShellFolder& AParent, const TItemIdList& APIDL);
// With AShellNameSpaceUse, QueryIsFolder; otherwise the folder must also be a storage or look like
// a drive.
bool QueryIsFileSystemFolder(IShellFolder& AParent, const TItemIdList& APIDL, bool ALooksLikeDrive,
                             bool AShellNameSpaceUse);
// A folder, a storage or an item with sub-folders, and no stream.
bool QueryIsContainer(IShellFolder& AParent, const TItemIdList& APIDL);
// The icon of an item by its absolute list.
int GetShellIconIndex(const TItemIdList& APIDL, bool ALarge);
// The folder interface of APIDL below AParent (the desktop when null); null when the item is no
// folder.
IShellFolderPtr BindFolderInterface(IShellFolder* AParent, const TItemIdList& APIDL);

class TShellFolder {
  struct TCreateKey {
    explicit TCreateKey() = default;
  };

 public:
  // The item ID (relative to AParent) of the folder AParent (the desktop root object when null),
  // with its folder interface SF (null for an item that is no folder).
  static std::shared_ptr<TShellFolder> Create(std::shared_ptr<TShellFolder> AParent, const TItemIdList& ID,
                                              IShellFolderPtr SF);
  // The process-wide object of the desktop, which has no parent.
  static std::shared_ptr<TShellFolder> DesktopRoot();

  const TItemIdList& AbsoluteID() const { return FFullPIDL; }
  const TItemIdList& RelativeID() const { return FPIDL; }
  const std::shared_ptr<TShellFolder>& Parent() const { return FParent; }
  int Level() const { return FLevel; }
  const IShellFolderPtr& ShellFolder() const { return FIShellFolder; }
  // The columns of the item's folder interface; null when it tells none.
  std::shared_ptr<IShellFolder2> ShellFolder2() const;
  // The parent's folder interface; the desktop's without a parent.
  IShellFolderPtr ParentShellFolder() const;

  // The parsing name within the parent folder.
  QString ShortName() const;
  // The name shown within the parent folder.
  QString DisplayName() const;
  // The parsing name from the desktop: the disk path of disk items.
  QString PathName() const;
  bool IsFolder() const;
  // QueryIsFileSystemFolder; a mount point (its display name is its path) looks like a drive.
  bool IsFolder(bool AShellNameSpaceUse) const;
  bool IsContainer() const;
  TShellFolderCapabilities Capabilities() const;
  bool SubFolders() const;
  // Renames the item in its parent folder; false without the can-rename capability or when the
  // namespace refuses (the last error says why).
  bool Rename(const QString& NewName);
  int ImageIndex(bool LargeIcon) const;

  TShellFolder(TCreateKey, std::shared_ptr<TShellFolder> AParent, const TItemIdList& ID, IShellFolderPtr SF);

 private:
  TItemIdList FPIDL;
  TItemIdList FFullPIDL;
  std::shared_ptr<TShellFolder> FParent;
  IShellFolderPtr FIShellFolder;
  int FLevel = 0;
};

// The item of an absolute list, with its parent object made from the list without its last item.
std::shared_ptr<TShellFolder> CreateShellFolderForPIDL(const TItemIdList& AAbsolutePIDL);
