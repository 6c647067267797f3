#pragma once
// Downloading one resource into a file, with progress reports to a status callback that may end
// the download. Only https addresses are fetched, and redirects only to https addresses; the
// server's certificate is checked as THttpClient checks it.

#include <QString>
#include <cstdint>

#include "common/Interfaces.h"
#include "common/Streams.h"

constexpr HRESULT E_ABORT = HRESULT(0x80004004u);

// What a download reports its progress as.
enum TBindStatus : uint32_t {
  BINDSTATUS_CONNECTING = 2,
  BINDSTATUS_DOWNLOADINGDATA = 5,
};

struct IBindStatusCallback : virtual IInterface {
  // Called in the downloading thread as the download goes on: AProgress bytes of AProgressMax (0
  // while the size is unknown); AStatusText is the address while connecting. S_OK goes on, E_ABORT
  // (or any failure code) ends the download.
  virtual HRESULT OnProgress(uint64_t AProgress, uint64_t AProgressMax, uint32_t AStatusCode,
                             const QString& AStatusText) = 0;
};

// Downloads AURL into AFileName (created or replaced, mode 0600). Raises EHttpError (no https
// address, no reply, a redirect elsewhere), EHttpProtocolError (a status outside 200..299), EAbort
// when the callback ended it, EWriteError when the file could not be written; the file is removed
// then. Blocks the calling thread until done; ACallback may be null.
void URLDownloadToFile(const QString& AURL, const QString& AFileName, IBindStatusCallback* ACallback);
