#pragma once
// What the rest of the system needs of the desktop shell: item-ID lists (the address of an item in
// the shell namespace, one text per level below the desktop), the text of a shell name record, the
// icon of a path, and whether the user may administer the machine.
//
// Icons are indexes into one process-wide list of icon names (freedesktop names such as "folder"
// or "text-plain"); the GUI turns an index into a picture. 0 means "no icon (yet)", which is what
// the list caches of items hold before an icon has been fetched.

#include <QByteArray>
#include <QString>
#include <QStringList>

// An item-ID list: the items from an ancestor down to the item, each the item's name within its
// parent as the shell namespace chooses it. An absolute list starts at the desktop, whose own list
// is empty; a relative list has one item.
struct TItemIdList {
  QStringList Items;
  bool operator==(const TItemIdList&) const = default;
};

int GetPIDLItemCount(const TItemIdList& APIDL);
TItemIdList CopyPIDL(const TItemIdList& APIDL);
// The items of AFirst followed by those of ASecond.
TItemIdList ConcatPIDLs(const TItemIdList& AFirst, const TItemIdList& ASecond);
// Drops the last item in place; an empty list stays empty.
void StripLastPIDLItem(TItemIdList& APIDL);
// The last item as a list of one item (empty for an empty list).
TItemIdList CopyLastPIDLItem(const TItemIdList& APIDL);
// The list without its last item.
TItemIdList CopyParentPIDL(const TItemIdList& APIDL);

// A name record as the shell namespace answers it: UTF-16 text, or 8-bit text in the project's
// code page (UTF-8, else Windows-1252).
struct TStrRet {
  enum TKind { srWide, srAnsi };
  TKind Kind = srWide;
  QString Wide;
  QByteArray Ansi;
};

// The record's text. When it starts with "?", U+200E or U+200F followed by a digit, every "?",
// U+200E and U+200F of the text is dropped (direction marks around dates and numbers).
QString StrRetToText(const TStrRet& AStrRet);

// True when the process runs with the rights of root.
bool IsUserAnAdmin();

// The process-wide list of icon names. Indexes start at 1 and keep their name for the life of
// the process; any thread may ask.
int IconIndexOfName(const QString& AIconName);
// The name of an index; empty for 0 and for indexes never handed out.
QString IconNameOfIndex(int AIndex);

// The icon of an item by its kind and name, without asking the disk: a folder ("folder", or
// "folder-open" when AOpen), else the icon of the MIME type its name's extension gives.
int GetItemIconIndex(const QString& AName, bool AFolder, bool AOpen);
// The icon of an existing path: a mount point is a drive ("drive-harddisk"), a folder and a file as
// GetItemIconIndex; 0 when the path cannot be read. Both sizes share one index (ALarge is the
// GUI's choice of picture size).
int GetSystemIconIndex(const QString& APath, bool AOpen, bool ALarge);
