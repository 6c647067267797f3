#pragma once
// The stream of an FTP file: reads from any position the server can resume at, and writes either
// from the start (replacing the file) or by appending at the file's current end. It holds one
// pooled client from its opening to its destruction and runs at most one transfer on it; a
// position change ends the running transfer before the next block and starts a new one there.
// Size requests take a second pooled client for their duration. The stream belongs to the thread
// that uses it.

#include <QString>
#include <exception>
#include <memory>

#include "common/remote/CustomRemoteFileSystem.h"
#include "common/remote/IdFTPAsync.h"

class TFTPFSHost;
class TFileSystemCache;

class TFTPFSStream final : public TCountedInterfacedObject, public virtual ICustomRemoteStream {
 public:
  // path: the file's FTP path. No client is taken yet.
  TFTPFSStream(const std::shared_ptr<TFTPFSHost>& host, const QString& path);
  // Ends the running transfer (errors are logged: call Commit to see them) and returns the client.
  ~TFTPFSStream() override;

  // For reading: takes a client and checks that the server gives the file a modification time
  // ("Unknown FTP file date"); for writing: Truncate. Negative replies raise as Use says.
  void Open(bool writeMode) override;
  // Switches to writing from the start: the next upload replaces the file, and Commit or the
  // stream's end store an empty file under the path when no upload came.
  void Truncate() override;

  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;
  // A changed position needs the server's resume support ("Seek is not supported").
  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override;
  // Moves the position to the new size, where the next write appends; shrinking raises
  // ENotImplemented.
  HRESULT SetSize(uint64_t libNewSize) override;
  // Ends the running transfer; the server's verdict on an upload raises here.
  HRESULT Commit(uint32_t grfCommitFlags) override;
  HRESULT CopyTo(const std::shared_ptr<IStream>&, uint64_t, uint64_t*, uint64_t*) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
  // Name, size and modification time of the file as its listing gives them.
  HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) override;
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override;

 private:
  TIdFTPAsync& Client();
  void TakeClient();
  // Runs body on the stream's client; a failure is remembered for the client's return. A reply
  // or connection failure raises as ECustomRemoteException naming the file's address, EREMOTEIO
  // for a refusal.
  template <class Body>
  auto Use(Body&& body);
  QString Address() const;
  int64_t ServerSize();
  // The file's size as this stream left it: none while the empty file of Truncate is still to be
  // stored (a copy's sizing before its first block asks the server nothing), else the server's.
  int64_t Size();
  void StartTransfer();
  void EndTransfer();
  // The empty file Truncate left to store, when no upload stored the file since.
  void StoreEmptyWhenPending();
  // EndTransfer, then StoreEmptyWhenPending.
  void Complete();

  const QString FPath;
  const std::shared_ptr<TFTPFSHost> FHost;
  std::shared_ptr<IIdFTPClient> FClient;
  std::exception_ptr FFailure;  // the last failure while the client was in use
  bool FWriteMode = false;
  int64_t FPosToSet = 0;
  bool FNeedNewPos = false;
  bool FEmptyPending = false;
  const std::shared_ptr<TFileSystemCache> FContextedCache;
};
