#pragma once
// Helpers shared by the file-system tests.

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QStringList>

#include "common/UTF8Lists.h"
#include "common/filesystems/CommonFileSystemTools.h"

// Records every name an enumeration reports.
class TProgressRecorder : public ICommonFSEnumerateItemsProgress {
 public:
  void ScanProgress(const QString& name) override { Names << name; }
  QStringList Names;
};

// The names a container lists with the masks, in listing order.
QStringList ListNames(ICommonContainerFSItem& container, const QString& includeMasks = QString(),
                      const QString& excludeMasks = QString(), bool masksForContainers = false,
                      TProgressRecorder* progress = nullptr);

// The bytes from the stream's position to its end, read in pieces of the given size (small by
// default, so that reads cross many positions) until one gives 0 bytes. A read that fails is a
// test failure, except E_FAIL for one that falls short (the local disk's answer at the end).
QByteArray ReadToEnd(IStream& stream, uint32_t piece = 7);
// Writes all bytes at the stream's position; a short or failed write is a test failure.
void WriteBytes(IStream& stream, const QByteArray& bytes);

// The RAM file system of the process's manager, registered on first use.
ICommonFileSystemPtr RegisteredRAMFileSystem();
// The local file system of the process's manager, registered on first use as start-up registers
// it: the shell file system, whose disk folders are the local disk's.
ICommonFileSystemPtr RegisteredLocalFileSystem();
// Writes rules as the user's stream-filter rules file and personalizes the process's manager, so
// that they apply from now on; the encrypting filter is registered on first use.
void UseStreamFilterRules(const QString& rules);
// A new empty folder below ram://Local that no other test uses.
std::shared_ptr<ICommonFolderFSItem> NewRAMTestFolder();

// Temporaries of replacements put by hand into a folder of the disk (a server's, say): Stale, left
// by a gone writer of this machine; Kept, of a running writer of this machine and of a gone one of
// another machine.
struct TLeftTemporaries {
  QString Stale;
  QStringList Kept;
};
TLeftTemporaries PutLeftTemporaries(const QString& folder);
