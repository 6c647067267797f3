#pragma once
// Our stand-in for the desktop shell's namespace: one tree of items below the desktop, reached by
// item-ID lists (common/ShellTools.h), with the operations of the shell's folder interface.
//
// The tree:
//   the desktop (empty list)
//     "::{Computer}"  the mounted volumes: one item per mount point ("/" always, "/mnt/data"), then their
//                     folders and files by name
//     "::{Network}"   the network mounts (cifs, smb3, smbfs, nfs, nfs4, fuse.sshfs) the same way
//     <name>          the entries of the user's desktop folder (the XDG desktop directory), when
//                     it exists
// A disk path parses to its place below Computer, under the longest mount point that holds it.
// What the local disk leaves out is left out here too: names that are not valid UTF-8, hold "\"
// or begin with "::", links to folders, links whose target is missing, FIFOs, sockets, devices.
// Only a disk path given whole may reach a folder through links, as the user chose it.
//
// Times, sizes and contents are not here: disk folders are storages, reached by their path
// (BindToStorage), and the file systems above do the rest.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/ApplicationInstanceTools.h"  // CSIDL_DESKTOP
#include "common/Interfaces.h"
#include "common/ShellTools.h"
#include "common/Streams.h"

// Attributes of an item (GetAttributesOf).
constexpr uint32_t SFGAO_CANCOPY = 0x1;
constexpr uint32_t SFGAO_CANMOVE = 0x2;
constexpr uint32_t SFGAO_CANLINK = 0x4;
constexpr uint32_t SFGAO_STORAGE = 0x8;
constexpr uint32_t SFGAO_CANRENAME = 0x10;
constexpr uint32_t SFGAO_CANDELETE = 0x20;
constexpr uint32_t SFGAO_HASPROPSHEET = 0x40;
constexpr uint32_t SFGAO_DROPTARGET = 0x100;
constexpr uint32_t SFGAO_STREAM = 0x400000;
constexpr uint32_t SFGAO_FOLDER = 0x20000000;
constexpr uint32_t SFGAO_HASSUBFOLDER = 0x80000000;

// Kinds of names (GetDisplayNameOf, SetNameOf).
constexpr uint32_t SHGDN_NORMAL = 0;             // the name shown, seen from the desktop
constexpr uint32_t SHGDN_INFOLDER = 0x1;         // the name shown within the parent
constexpr uint32_t SHGDN_FORADDRESSBAR = 0x4000;
constexpr uint32_t SHGDN_FORPARSING = 0x8000;    // the name that parses back: with INFOLDER within
                                                 // the parent, alone a disk path or a "::{…}" token

// What EnumObjects lists.
constexpr uint32_t SHCONTF_FOLDERS = 0x20;
constexpr uint32_t SHCONTF_NONFOLDERS = 0x40;
constexpr uint32_t SHCONTF_INCLUDEHIDDEN = 0x80;  // names beginning with "."

// Special folders of SHGetSpecialFolderLocation.
constexpr int CSIDL_DRIVES = 0x0011;
constexpr int CSIDL_NETWORK = 0x0012;

// The parsing names of the two virtual folders below the desktop.
extern const QString kShellComputerToken;  // "::{Computer}"
extern const QString kShellNetworkToken;   // "::{Network}"

// A folder of the namespace. Item lists given to it are relative to it; failures are negative
// result codes (STG_E_FILENOTFOUND for a name that reaches nothing, E_INVALIDARG for one that is
// no name, E_NOINTERFACE for an item that is not what was asked for), and the outputs are then
// left as they were.
struct IShellFolder : virtual IInterface {
  // The list of an item below this folder: a name or names joined by "/"; on the desktop also a
  // disk path, a "file://" name is not (the file systems decode those) and a virtual folder's
  // token. A trailing "/" is ignored. The item must exist.
  virtual HRESULT ParseDisplayName(const QString& displayName, TItemIdList& pidl) = 0;
  // The children, each as a list of one item, sorted by name; on the desktop the virtual folders
  // come first. A folder that cannot be read answers its error (its errno as STG_E_ACCESSDENIED or
  // STG_E_FILENOTFOUND).
  virtual HRESULT EnumObjects(uint32_t flags, std::vector<TItemIdList>& items) = 0;
  // The folder interface of a folder or virtual folder below this one.
  virtual HRESULT BindToObject(const TItemIdList& pidl, std::shared_ptr<IShellFolder>& folder) = 0;
  // The disk path of a folder below this one (or of the desktop's folder), as a storage of files
  // and folders.
  virtual HRESULT BindToStorage(const TItemIdList& pidl, QString& storagePath) = 0;
  // attributes: in, the bits asked for; out, those of them the item has.
  virtual HRESULT GetAttributesOf(const TItemIdList& pidl, uint32_t& attributes) = 0;
  // A name of the item (SHGDN_*); an empty list names this folder itself.
  virtual HRESULT GetDisplayNameOf(const TItemIdList& pidl, uint32_t flags, TStrRet& name) = 0;
  // Renames a child of this folder within it (never over an existing name, EEXIST as the last
  // error) and gives its new list of one item.
  virtual HRESULT SetNameOf(const TItemIdList& pidl, const QString& newName, uint32_t flags, TItemIdList& newPidl) = 0;
};

using IShellFolderPtr = std::shared_ptr<IShellFolder>;

// One column header (no item) or one value of a child.
struct SHELLDETAILS {
  int fmt = 0;     // 0 left, 1 right
  int cxChar = 0;  // width in characters
  TStrRet str;
};

// The list columns of a folder: Name, Size, Type and Modified for folders on disk and the desktop.
// A column number past the last answers E_INVALIDARG.
struct IShellDetails : virtual IInterface {
  virtual HRESULT GetDetailsOf(const TItemIdList* pidl, unsigned column, SHELLDETAILS& details) = 0;
};

struct IShellFolder2 : virtual IShellFolder, virtual IShellDetails {};

// The desktop folder.
IShellFolderPtr SHGetDesktopFolder();
// The absolute list of a special folder: the desktop (empty), Computer or Network. Any other
// folder answers E_INVALIDARG.
HRESULT SHGetSpecialFolderLocation(int csidl, TItemIdList& pidl);
// The icon of an item given by its absolute list (ShellTools' icon list): the desktop, Computer and
// Network have their own, disk items that of their path; 0 for a list that reaches nothing.
int SHGetIconIndex(const TItemIdList& absolutePidl, bool large);

// The mount table the namespace reads, in the form of /proc/self/mountinfo; tests give their own.
QString ShellMountInfoPath();
void SetShellMountInfoPath(const QString& path);
