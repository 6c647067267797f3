#pragma once
// The RAM file system: a tree of folders and files in memory under "ram://", with one root folder
// "Local" (full name "ram://Local"; below it names are joined with "/"). Nothing is persisted.
//
// Short names compare exactly (with regard to case); the prefix "ram://" is matched ignoring case.
// A child refers to its parent without holding it: an item removed from the tree (deleted, or
// left over after Dispose) answers GetParent null and keeps its last full name. Each folder holds
// one child of a name. All operations may be called from any thread; one stream belongs to one
// thread at a time. File contents are at most 2,147,483,647 bytes.

#include <QString>
#include <cstdint>

#include "common/filesystems/CommonFileSystemTools.h"

// Every object of the RAM file system answers it (its streams do not).
struct IRAMFSItem : virtual ICommonFSItem {
  virtual void SetUpdateDateTimeGMT(DateTime dateTime) = 0;
  virtual void SetLastAccessDateTimeGMT(DateTime dateTime) = 0;
};

// The full-name prefix of the RAM file system.
extern const QString kRAMFileSystemPrefix;  // "ram://"

// A new RAM file system holding only the empty root folder "Local"; not registered.
ICommonFileSystemPtr CreateRAMFileSystem();
// Registers a new RAM file system with the file-system manager; start-up calls it once.
void RegisterRAMFileSystem();

// The base of the streams of the RAM and null file systems: a position of their own over content
// of some size. Seek moves the position (origin 0 from the start, 1 from the position, 2 from the
// end) and lengthens the content to it when it lies beyond the end; a position below 0 or an
// unknown origin answers STG_E_INVALIDFUNCTION and leaves the position. CopyTo answers E_FAIL,
// Stat fills the record with zeros and answers E_FAIL, Commit, Revert, LockRegion and
// UnlockRegion do nothing and answer S_OK.
class TContentStream : public TCountedInterfacedObject, public virtual IStream {
 public:
  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override;
  HRESULT CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override;
  HRESULT Commit(uint32_t grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) override;

 protected:
  // The content's size now.
  virtual int64_t ContentSize() = 0;
  // Lengthens the content to size (which is beyond its end); S_OK or a failure code.
  virtual HRESULT GrowContent(int64_t size) = 0;

  int64_t FPosition = 0;
};
