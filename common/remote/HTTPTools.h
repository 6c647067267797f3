#pragma once
// HTTP plumbing of the remote file systems: the counted wrapper that lets client pools hand an
// HTTP client around as an interface, and a read stream over one HTTP resource that reads by byte
// ranges through the per-user block cache.

#include <QString>
#include <memory>

#include "common/LiteTools.h"
#include "common/Streams.h"
#include "common/remote/HttpClient.h"

class TFileSystemCache;

// An argument outside what the call takes (an unknown seek origin).
ORV_DECLARE_EXCEPTION(EArgumentException, EInvalidArgument)

struct IIdHTTPClient : virtual IInternalObject {
  virtual THttpClient& Client() = 0;
};
using IIdHTTPClientPtr = std::shared_ptr<IIdHTTPClient>;

// Owns its client and frees it with the last reference.
class TIIdHTTPClient : public TCountedInterfacedObject, public virtual IIdHTTPClient {
 public:
  // A new default client when none is given.
  explicit TIIdHTTPClient(std::unique_ptr<THttpClient> AClient = nullptr);
  TObject* AsObject() override { return this; }
  THttpClient& Client() override { return *FClient; }

 private:
  std::unique_ptr<THttpClient> FClient;
};

// A stream over the resource at an http:// or https:// address. Reads ask for the byte range they
// need; ranges already in the block cache cost one conditional request (none once the server has
// answered 304). The size is asked once (a one-byte range) and kept for 300 seconds as the
// property "Size" of the address in the context cache. Writes POST the bytes with their range.
// Errors raise (the callers are in-process); the position then stays. One thread at a time.
class TIHTTPStream : public TCountedInterfacedObject, public virtual IStream {
 public:
  // Sends nothing yet. ACacheUTC: cached content stored before this GMT time is stale.
  static std::shared_ptr<TIHTTPStream> Create(const QString& AURL, std::shared_ptr<TFileSystemCache> AContextedCache,
                                              DateTime ACacheUTC);

  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override;
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override;
  // No bound check: positions before the start or past the end are kept. An unknown origin
  // raises EArgumentException "Unknown origin".
  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override;
  // Changes the size the stream believes in; sends nothing.
  HRESULT SetSize(uint64_t libNewSize) override;
  HRESULT CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) override;
  HRESULT Commit(uint32_t grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) override;
  // Raises ENotImplemented.
  HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) override;
  // The same resource at this position, with a client of its own.
  HRESULT Clone(std::shared_ptr<IStream>* ppstm) override;

  const QString& GetURL() const { return FURL; }

 private:
  TIHTTPStream(const QString& AURL, std::shared_ptr<TFileSystemCache> AContextedCache, DateTime ACacheUTC);
  // Makes the client and learns the size, on the first call.
  void EnsureClient();
  void SetRange(int64_t count);

  const std::shared_ptr<TFileSystemCache> FContextedCache;
  IIdHTTPClientPtr FClient;
  const QString FURL;
  const DateTime FCacheUTC;
  int64_t FPosition = 0;
  int64_t FSize = -1;
};
