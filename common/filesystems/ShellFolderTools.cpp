/*
 * Answers questions about shell items by putting them to the folder interface that holds the item,
 * together with the item's list relative to that folder. TShellFolder keeps both lists and passes
 * its parent's interface to the free routines, so its own interface serves only what lies below
 * it. The chain of parents ends at the one desktop root object, whose parent interface is the
 * desktop itself. In the name, attribute and binding queries a refusal by the namespace becomes an
 * empty text, no attributes or null, not an exception.
 */
#include "common/filesystems/ShellFolderTools.h"

#include "common/Exceptions.h"
#include "common/LastError.h"
#include "common/WinTools.h"

IShellFolderPtr OpenDesktopFolder() { return SHGetDesktopFolder(); }

TItemIdList GetRootLocation() {
  TItemIdList root;
  OleCheck(SHGetSpecialFolderLocation(CSIDL_DESKTOP, root));
  return root;
}

QString GetItemDisplayText(IShellFolder* AParent, const TItemIdList& APIDL, uint32_t AFlags) {
  if (!AParent) return QStringLiteral("parentfolder = nil");
  TStrRet name;
  if (Failed(AParent->GetDisplayNameOf(APIDL, AFlags, name))) return QString();
  return StrRetToText(name);
}

namespace {

// The attributes of the request that the item has; 0 when the namespace cannot tell.
uint32_t AttributesOf(IShellFolder& AParent, const TItemIdList& APIDL, uint32_t ARequest) {
  // Carries the request in and the answer out, so it must be filled before the call; after a
  // failure its content is not used.
  uint32_t attributes = ARequest;
  return Succeeded(AParent.GetAttributesOf(APIDL, attributes)) ? attributes : 0;
}

// The stream bit has to be requested too: an answer without it would let every "no stream" test
// below pass.
constexpr uint32_t kFolderRequest = SFGAO_FOLDER | SFGAO_STORAGE | SFGAO_STREAM;

}  // namespace

TShellFolderCapabilities QueryCapabilities(IShellFolder& AParent, const TItemIdList& APIDL) {
  // A new row also needs its attribute in the request mask below and room in the bitset.
  static const struct {
    uint32_t Attribute;
    TShellFolderCapability Capability;
  } kMap[] = {{SFGAO_CANCOPY, fcCanCopy},     {SFGAO_CANDELETE, fcCanDelete},   {SFGAO_CANLINK, fcCanLink},
              {SFGAO_CANMOVE, fcCanMove},     {SFGAO_CANRENAME, fcCanRename},   {SFGAO_DROPTARGET, fcDropTarget},
              {SFGAO_HASPROPSHEET, fcHasPropSheet}};
  const uint32_t attributes = AttributesOf(AParent, APIDL, 0x177);
  TShellFolderCapabilities capabilities;
  for (const auto& entry : kMap)
    if (attributes & entry.Attribute) capabilities.set(entry.Capability);
  return capabilities;
}

bool QueryIsFolder(IShellFolder& AParent, const TItemIdList& APIDL) {
  const uint32_t attributes = AttributesOf(AParent, APIDL, kFolderRequest);
  return (attributes & SFGAO_FOLDER) && !(attributes & SFGAO_STREAM);
}

bool QueryIsFileSystemFolder(IShellFolder& AParent, const TItemIdList& APIDL, bool ALooksLikeDrive,
                             bool AShellNameSpaceUse) {
  if (AShellNameSpaceUse) return QueryIsFolder(AParent, APIDL);
  const uint32_t attributes = AttributesOf(AParent, APIDL, kFolderRequest);
  // An item with only SFGAO_FOLDER passes when it looks like a drive and fails otherwise;
  // SFGAO_STREAM rules out both.
  return (attributes & SFGAO_FOLDER) && ((attributes & SFGAO_STORAGE) || ALooksLikeDrive) &&
         !(attributes & SFGAO_STREAM);
}

bool QueryIsContainer(IShellFolder& AParent, const TItemIdList& APIDL) {
  const uint32_t attributes = AttributesOf(AParent, APIDL, kFolderRequest);
  if ((attributes & (SFGAO_FOLDER | SFGAO_STORAGE)) && !(attributes & SFGAO_STREAM)) return true;
  // Asked only when the first answer did not settle it. The stream bit is requested again because
  // this answer replaces the first.
  const uint32_t more = AttributesOf(AParent, APIDL, SFGAO_HASSUBFOLDER | SFGAO_STREAM);
  return (more & SFGAO_HASSUBFOLDER) && !(more & SFGAO_STREAM);
}

int GetShellIconIndex(const TItemIdList& APIDL, bool ALarge) { return SHGetIconIndex(APIDL, ALarge); }

IShellFolderPtr BindFolderInterface(IShellFolder* AParent, const TItemIdList& APIDL) {
  IShellFolderPtr folder;
  // Lists name items by their names within their folder, so a list is never tried below another
  // folder than its own: the desktop may hold an item of the same name.
  const IShellFolderPtr desktop = AParent ? nullptr : OpenDesktopFolder();
  // The local desktop pointer keeps the interface alive while this reference is in use.
  IShellFolder& parent = AParent ? *AParent : *desktop;
  return Succeeded(parent.BindToObject(APIDL, folder)) ? folder : nullptr;
}

// ---- TShellFolder ----

TShellFolder::TShellFolder(TCreateKey, std::shared_ptr<TShellFolder> AParent, const TItemIdList& ID,
                           IShellFolderPtr SF)
    : FPIDL(ID), FParent(std::move(AParent)), FIShellFolder(std::move(SF)) {
  // Reads FParent, as AParent has already been moved from.
  FFullPIDL = ConcatPIDLs(FParent ? FParent->FFullPIDL : GetRootLocation(), ID);
  // Counts the ancestors above the parent: the root and its direct children have level 0, a
  // grandchild has 1.
  if (FParent)
    for (TShellFolder* above = FParent->FParent.get(); above; above = above->FParent.get()) ++FLevel;
}

std::shared_ptr<TShellFolder> TShellFolder::Create(std::shared_ptr<TShellFolder> AParent, const TItemIdList& ID,
                                                   IShellFolderPtr SF) {
  if (!AParent) AParent = DesktopRoot();
  return std::make_shared<TShellFolder>(TCreateKey(), std::move(AParent), ID, std::move(SF));
}

std::shared_ptr<TShellFolder> TShellFolder::DesktopRoot() {
  // Built without Create, which would call DesktopRoot again while this static is still being
  // initialised.
  static const std::shared_ptr<TShellFolder> root =
      std::make_shared<TShellFolder>(TCreateKey(), nullptr, GetRootLocation(), OpenDesktopFolder());
  return root;
}

std::shared_ptr<IShellFolder2> TShellFolder::ShellFolder2() const { return Supports<IShellFolder2>(FIShellFolder); }

IShellFolderPtr TShellFolder::ParentShellFolder() const {
  return FParent ? FParent->FIShellFolder : OpenDesktopFolder();
}

QString TShellFolder::ShortName() const {
  return GetItemDisplayText(ParentShellFolder().get(), FPIDL, SHGDN_INFOLDER | SHGDN_FORPARSING);
}

QString TShellFolder::DisplayName() const { return GetItemDisplayText(ParentShellFolder().get(), FPIDL, SHGDN_INFOLDER); }

QString TShellFolder::PathName() const {
  // Folder shortcuts are not followed: no file's content decides where a path points.
  return GetItemDisplayText(ParentShellFolder().get(), FPIDL, SHGDN_FORPARSING);
}

bool TShellFolder::IsFolder() const { return QueryIsFolder(*ParentShellFolder(), FPIDL); }

bool TShellFolder::IsFolder(bool AShellNameSpaceUse) const {
  // A mount shown as "/mnt/usb" passes without SFGAO_STORAGE, while a folder shown as "Photos"
  // needs it.
  return QueryIsFileSystemFolder(*ParentShellFolder(), FPIDL, DisplayName().startsWith(QLatin1Char('/')),
                                 AShellNameSpaceUse);
}

bool TShellFolder::IsContainer() const { return QueryIsContainer(*ParentShellFolder(), FPIDL); }

TShellFolderCapabilities TShellFolder::Capabilities() const { return QueryCapabilities(*ParentShellFolder(), FPIDL); }

bool TShellFolder::SubFolders() const {
  uint32_t attributes = SFGAO_HASSUBFOLDER;
  return Succeeded(ParentShellFolder()->GetAttributesOf(FPIDL, attributes)) && (attributes & SFGAO_HASSUBFOLDER);
}

bool TShellFolder::Rename(const QString& NewName) {
  if (!Capabilities().test(fcCanRename)) {
    SetLastError(EPERM);
    return false;
  }
  TItemIdList newId;
  if (Failed(ParentShellFolder()->SetNameOf(FPIDL, NewName, SHGDN_FORPARSING, newId))) return false;
  // Lists hold names, so the old one no longer finds the item. Objects already made below this one
  // keep the absolute list they were built with.
  FPIDL = newId;
  FFullPIDL = ConcatPIDLs(FParent ? FParent->FFullPIDL : TItemIdList{}, newId);
  return true;
}

int TShellFolder::ImageIndex(bool LargeIcon) const { return GetShellIconIndex(FFullPIDL, LargeIcon); }

std::shared_ptr<TShellFolder> CreateShellFolderForPIDL(const TItemIdList& AAbsolutePIDL) {
  const IShellFolderPtr desktop = OpenDesktopFolder();
  // For the items A, B, C the parent is bound in one step as the list A, B and hung directly below
  // the root, so the result has level 1 at any depth.
  if (GetPIDLItemCount(AAbsolutePIDL) >= 2) {
    const TItemIdList parentList = CopyParentPIDL(AAbsolutePIDL);
    if (IShellFolderPtr parentFolder = BindFolderInterface(desktop.get(), parentList)) {
      auto parent = TShellFolder::Create(TShellFolder::DesktopRoot(), parentList, parentFolder);
      const TItemIdList last = CopyLastPIDLItem(AAbsolutePIDL);
      IShellFolderPtr folder = BindFolderInterface(parentFolder.get(), last);
      // An item that cannot be bound gets the desktop's interface, so a non-null ShellFolder()
      // does not prove a folder; IsFolder does, because it asks the parent.
      return TShellFolder::Create(std::move(parent), last, folder ? folder : desktop);
    }
  }
  // Reached for a list of fewer than two items or a parent that cannot be bound; the whole list
  // then counts as relative to the desktop.
  IShellFolderPtr folder = BindFolderInterface(desktop.get(), AAbsolutePIDL);
  return TShellFolder::Create(TShellFolder::DesktopRoot(), AAbsolutePIDL, folder ? folder : desktop);
}
