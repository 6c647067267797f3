/*
 * Turns block reads and writes at a position into FTP transfers that start only when the first
 * block needs them. Open or Truncate takes the client; Read or Write then calls StartTransfer when
 * needed and moves FPosToSet forward. Seek and SetSize merely record a position and set
 * FNeedNewPos, which the next block acts on. Transfers on the stream's client run inside Use, and
 * the failure it keeps in FFailure goes to the pool with the client in the destructor. Commit and
 * the destructor share Complete.
 */
#include "common/remote/FTPFSStream.h"

#include <cerrno>

#include "common/Format.h"
#include "common/LiteTools.h"
#include "common/ThreadTools.h"
#include "common/TimeTools.h"
#include "common/WideTools.h"
#include "common/filesystems/UFileSystemCache.h"
#include "common/remote/FTPFileSystemTools.h"

TFTPFSStream::TFTPFSStream(const std::shared_ptr<TFTPFSHost>& host, const QString& path)
    : FPath(path), FHost(host), FContextedCache(GetFileSystemManager()->GetContextedCache()) {}

template <class Body>
auto TFTPFSStream::Use(Body&& body) {
  try {
    return body(Client());
  } catch (const EFtpReplyError& e) {
    // The original exception is kept, not the translated one below, because IsClientStillUsable
    // looks for EFtpReplyError. A 550 reply leaves as EREMOTEIO, a 450 as EIO; OpenStream turns
    // only the former into null.
    FFailure = std::current_exception();
    // A refusal stays; other replies may pass on a new attempt.
    throw ECustomRemoteException(Format(QStringLiteral("%s: %s"), {Address(), e.Message()}),
                                 e.ErrorCode() >= 500 ? EREMOTEIO : EIO);
  } catch (const ENetError& e) {
    FFailure = std::current_exception();
    throw ECustomRemoteException(Format(QStringLiteral("%s: %s"), {Address(), e.Message()}), EIO);
  } catch (...) {
    FFailure = std::current_exception();
    throw;
  }
}

QString TFTPFSStream::Address() const { return FHost->GetFileSystem()->JoinPath(FHost->GetFullName(), FPath); }

TFTPFSStream::~TFTPFSStream() {
  if (!FClient) return;
  try {
    Complete();
  } catch (...) {
    ReportThreadException();
  }
  // A separate try block, so that the client goes back to the pool even when ending the last
  // transfer failed.
  try {
    FHost->GetClientPool().ReturnClient(FClient, FFailure);
    if (FWriteMode && FContextedCache) {
      const QString parentPath = ExtractPathParent(FPath);
      FContextedCache->PathInfoObsoleteHandler(FHost->GetFileSystem()->JoinPath(FHost->GetFullName(), parentPath));
    }
  } catch (...) {
    ReportThreadException();
  }
}

TIdFTPAsync& TFTPFSStream::Client() {
  ORV_ASSERT_MSG(FClient != nullptr, QStringLiteral("The FTP stream is not open"));
  return FClient->Client();
}

void TFTPFSStream::TakeClient() {
  // Taking a second client over the first would drop that one without ReturnClient.
  ORV_ASSERT_MSG(FClient == nullptr, QStringLiteral("The FTP stream already holds a client"));
  FClient = FHost->GetClientPool().GetClient();
}

void TFTPFSStream::Open(bool writeMode) {
  FWriteMode = writeMode;
  if (writeMode) {
    Truncate();
    return;
  }
  TakeClient();
  // The date also serves as a test of existence: when the server refuses to give it, Open fails
  // before any Read.
  const DateTime modified = Use([this](TIdFTPAsync& client) { return client.ModifiedTimeGMT(FPath); });
  Check(modified > 0, QStringLiteral("Unknown FTP file date"));
}

void TFTPFSStream::Truncate() {
  if (!FClient) TakeClient();
  Use([this](TIdFTPAsync&) { EndTransfer(); });
  // The next upload from the start replaces the file; the stream's end stores an empty one when
  // none came, so that a file is never sent twice.
  FEmptyPending = true;
  FWriteMode = true;
  FPosToSet = 0;
  FNeedNewPos = false;
}

void TFTPFSStream::StoreEmptyWhenPending() {
  if (!FEmptyPending) return;
  // Cleared before the upload, so that Complete in the destructor does not repeat an attempt that
  // failed.
  FEmptyPending = false;
  Use([this](TIdFTPAsync& client) {
    client.StartWrite(FPath, false);
    client.EndWrite();
  });
}

void TFTPFSStream::Complete() {
  Use([this](TIdFTPAsync&) { EndTransfer(); });
  StoreEmptyWhenPending();
}

int64_t TFTPFSStream::ServerSize() {
  // The size must be that of the truncated file, not of the content it replaces.
  StoreEmptyWhenPending();
  // A second connection: the stream's own may be in the middle of a transfer.
  TFTPPooledClient client(FHost->GetClientPool());
  return client->Client().Size(FPath);
}

int64_t TFTPFSStream::Size() { return FEmptyPending ? 0 : ServerSize(); }

// Runs inside the Use of Read or Write, after EndTransfer and with FWriteMode set to the wanted
// direction.
void TFTPFSStream::StartTransfer() {
  TIdFTPAsync& client = Client();
  FNeedNewPos = false;
  if (!FWriteMode) {
    StoreEmptyWhenPending();
    client.StartRead(FPath, FPosToSet != 0, FPosToSet);
    return;
  }
  if (FPosToSet == 0) {
    FEmptyPending = false;
    client.StartWrite(FPath, false);
    return;
  }
  // An append lands at the file's end on the server whatever the position here, so the two must
  // agree. Position 100 on a file of 40 bytes raises EEXIST before any byte is sent.
  const int64_t size = ServerSize();
  if (size != FPosToSet)
    throw ECustomRemoteException(Format(QStringLiteral("Bad position %d instead of %d on exisiting file %s"),
                                        {FPosToSet, size, FPath}),
                                 EEXIST);
  client.StartWrite(FPath, true);
}

void TFTPFSStream::EndTransfer() {
  TIdFTPAsync& client = Client();
  if (client.AsyncWriteStarted()) client.EndWrite();
  if (client.AsyncReadStarted()) client.EndRead();
}

HRESULT TFTPFSStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  const size_t read = Use([&](TIdFTPAsync& client) {
    if (!client.AsyncReadStarted()) {
      // Going from writing to reading ends the upload first; the download then starts at
      // FPosToSet, just behind the bytes written unless a seek moved it.
      EndTransfer();
      FWriteMode = false;
      StartTransfer();
    } else if (FNeedNewPos) {
      EndTransfer();
      StartTransfer();
    }
    return client.ReadBlock(static_cast<char*>(pv), cb);
  });
  FPosToSet += int64_t(read);
  if (pcbRead) *pcbRead = uint32_t(read);
  return S_OK;
}

HRESULT TFTPFSStream::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  Use([&](TIdFTPAsync& client) {
    if (!client.AsyncWriteStarted()) {
      EndTransfer();
      FWriteMode = true;
      StartTransfer();
    } else if (FNeedNewPos) {
      EndTransfer();
      StartTransfer();
    }
    client.WriteBlock(static_cast<const char*>(pv), cb);
  });
  // Reached only when the block went through, so a failure leaves the position where it was.
  FPosToSet += cb;
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}

HRESULT TFTPFSStream::Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) {
  int64_t position = FPosToSet;
  switch (dwOrigin) {
    case STREAM_SEEK_SET: position = dlibMove; break;
    case STREAM_SEEK_CUR: position = FPosToSet + dlibMove; break;
    // Counts from the end, which may cost a request to the server: with 500 bytes and a move of
    // -100 the position becomes 400.
    case STREAM_SEEK_END: position = Size() + dlibMove; break;
    default: break;
  }
  if (position != FPosToSet) {
    Check(Client().SupportsResume(), QStringLiteral("Seek is not supported"));
    // A change stays pending even when a later seek comes back: the running transfer is elsewhere.
    FNeedNewPos = true;
    FPosToSet = position;
  }
  if (plibNewPosition) *plibNewPosition = uint64_t(FPosToSet);
  return S_OK;
}

HRESULT TFTPFSStream::SetSize(uint64_t libNewSize) {
  Check(Client().SupportsResume(), QStringLiteral("Setting size is not supported"));
  if (int64_t(libNewSize) < Size()) throw ENotImplemented();
  FPosToSet = int64_t(libNewSize);
  FNeedNewPos = true;
  return S_OK;
}

HRESULT TFTPFSStream::Commit(uint32_t) {
  Complete();
  return S_OK;
}

HRESULT TFTPFSStream::Stat(STATSTG* pstatstg, uint32_t grfStatFlag) {
  // A second connection: the stream's own may be in the middle of a transfer.
  std::vector<TFtpListItem> entries;
  {
    TFTPPooledClient client(FHost->GetClientPool());
    entries = client->Client().DynListItems(FPath);
  }
  Check(!entries.empty(), QStringLiteral("File not found"));
  Check(entries.size() == 1, QStringLiteral("Too many files with same name"));
  const TFtpListItem& entry = entries.front();
  *pstatstg = STATSTG();
  if (!(grfStatFlag & STATFLAG_NONAME)) pstatstg->pwcsName = entry.Name;
  // A negative size in the listing would turn into a huge unsigned number, so it is reported as 0.
  pstatstg->cbSize = uint64_t(std::max<int64_t>(entry.Size, 0));
  DateTimeToFileTime(ListedTimeGMT(entry), pstatstg->mtime);
  pstatstg->ctime = pstatstg->mtime;
  return S_OK;
}

HRESULT TFTPFSStream::Clone(std::shared_ptr<IStream>* ppstm) {
  if (ppstm) ppstm->reset();
  return E_NOTIMPL;
}
