/*
 * Presents one HTTP resource as a seekable stream and wraps an HTTP client for shared use. Stream
 * calls other than Stat first go through EnsureClient, which builds the client and settles the
 * size; Read, Write and Seek then work from the shared position and size. Reads are answered from
 * the block cache or by a range request, and the bytes of a reply are cut to the range asked for
 * before they reach the caller's buffer.
 */
#include "common/remote/HTTPTools.h"

#include <algorithm>

#include "common/Format.h"
#include "common/TimeTools.h"
#include "common/WideTools.h"
#include "common/filesystems/UFileSystemCache.h"
#include "common/remote/InternetProxyTools.h"

namespace {

constexpr uint32_t kSizeCacheSecs = 300;
const QString kSizeProperty = QStringLiteral("Size");
const QString kIfModifiedSince = QStringLiteral("If-Modified-Since");

}  // namespace

// A null argument is replaced here, so that Client() can dereference its pointer without a test.
TIIdHTTPClient::TIIdHTTPClient(std::unique_ptr<THttpClient> AClient)
    : FClient(AClient ? std::move(AClient) : std::make_unique<THttpClient>()) {}

std::shared_ptr<TIHTTPStream> TIHTTPStream::Create(const QString& AURL, std::shared_ptr<TFileSystemCache> AContextedCache,
                                                   DateTime ACacheUTC) {
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<TIHTTPStream>(new TIHTTPStream(AURL, std::move(AContextedCache), ACacheUTC));
}

TIHTTPStream::TIHTTPStream(const QString& AURL, std::shared_ptr<TFileSystemCache> AContextedCache, DateTime ACacheUTC)
    : FContextedCache(std::move(AContextedCache)), FURL(AURL), FCacheUTC(ACacheUTC) {
  // The cache is used without null checks from here on.
  ORV_ASSERT(FContextedCache);
}

void TIHTTPStream::EnsureClient() {
  // FClient is set last, so a failed attempt leaves it null and the next call starts over.
  if (FClient) return;
  auto client = std::make_shared<TIIdHTTPClient>();
  THttpClient& http = client->Client();
  InternetProxyConfigurator().ConfigureHttp(http, FURL);
  http.SetFollowRedirects(true);
  bool ok = false;
  int64_t size = FContextedCache->ReceiveItem(FURL, kSizeProperty, kSizeCacheSecs).toLongLong(&ok);
  // A cached value that does not read as a number counts as no cached size.
  if (!ok) size = -1;
  if (size == -1) {
    // The reply to this one-byte request names the full length: "Content-Range: bytes 0-0/5000"
    // gives 5000.
    http.SetRange(QStringLiteral("0-0"));
    // Only the headers count; a server that ignores the range must not send the whole body.
    http.SetBodyLimit(1);
    try {
      // An empty resource has no byte 0: its 416 carries "Content-Range: bytes */0".
      http.Get(FURL, {416});
    } catch (...) {
      http.SetBodyLimit(-1);
      throw;
    }
    http.SetBodyLimit(-1);
    int64_t first = -1;
    http.ContentRange(first, size);
    // Content-Length stands for the resource only in a 200 reply; in a 206 it is the length of the
    // part and in a 416 that of the error text.
    if (size < 0 && http.ResponseCode() == 200) size = http.ContentLength();
    // A size taken for 0 would read the resource as empty.
    if (size < 0) throw EHttpError(Format(QStringLiteral("Size unknown: %s sends no length"), {FURL}));
    FContextedCache->SetItem(FURL, kSizeProperty, QString::number(size));
  }
  FSize = size;
  FClient = client;
}

// The last byte of a range is inclusive: 50 bytes from position 100 are "100-149". Needs the
// client, so EnsureClient must have run.
void TIHTTPStream::SetRange(int64_t count) {
  FClient->Client().SetRange(Format(QStringLiteral("%d-%d"), {FPosition, FPosition + count - 1}));
}

HRESULT TIHTTPStream::Read(void* pv, uint32_t cb, uint32_t* pcbRead) {
  EnsureClient();
  // Clips the request to the known size: with 1000 bytes, position 900 and cb 200, n is 100. At or
  // past the end it is zero or less, and the call succeeds with no bytes.
  const int64_t n = std::min<int64_t>(cb, FSize - FPosition);
  if (pcbRead) *pcbRead = 0;
  if (n <= 0) return S_OK;
  THttpClient& http = FClient->Client();
  SetRange(n);
  const DateTime t = NowGMT();
  http.SetRequestHeader(QStringLiteral("Date"), HttpDate(t));
  // A server that ignores the range sends everything up to the range's end at most.
  http.SetBodyLimit(FPosition + n);
  QByteArray data;
  if (std::unique_ptr<TMemoryStream> cached = FContextedCache->ReceivePermanentStream(FURL, FPosition, int32_t(n), FCacheUTC)) {
    http.SetRequestHeader(kIfModifiedSince, HttpDate(FCacheUTC));
    // A 304 left by this client's previous request is taken to hold for this block as well, and no
    // request is sent.
    if (http.ResponseCode() != 304) {
      const QByteArray body = http.Get(FURL, {304});
      if (http.ResponseCode() != 304) data = TakeRequestedRange(http, body, FPosition, n, FURL);
    }
    if (http.ResponseCode() == 304) data = cached->Data();
  } else {
    // An empty value removes the header that an earlier cached read may have left. With it a
    // server could answer 304, which this Get does not accept.
    http.SetRequestHeader(kIfModifiedSince, QString());
    data = TakeRequestedRange(http, http.Get(FURL), FPosition, n, FURL);
    // The block is stamped with the time taken before the request, so a change made during the
    // transfer is later than the stamp.
    FContextedCache->SetPermanentBuffer(FURL, FPosition, data, t);
  }
  // The reply may be shorter than asked; the position moves by the bytes delivered.
  const int64_t m = std::min<int64_t>(n, data.size());
  std::copy_n(data.constData(), m, static_cast<char*>(pv));
  if (pcbRead) *pcbRead = uint32_t(m);
  FPosition += m;
  return S_OK;
}

HRESULT TIHTTPStream::Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) {
  EnsureClient();
  SetRange(cb);
  // Post raises on failure, so the position below advances just for bytes the server has accepted.
  FClient->Client().Post(FURL, QByteArray(static_cast<const char*>(pv), cb), QStringLiteral("application/octet-stream"));
  if (pcbWritten) *pcbWritten = cb;
  FPosition += cb;
  return S_OK;
}

HRESULT TIHTTPStream::Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) {
  EnsureClient();
  int64_t position = 0;
  switch (dwOrigin) {
    case STREAM_SEEK_SET: position = dlibMove; break;
    case STREAM_SEEK_CUR: position = FPosition + dlibMove; break;
    case STREAM_SEEK_END: position = FSize + dlibMove; break;
    default: throw EArgumentException(QStringLiteral("Unknown origin"));
  }
  // Assigned after the switch, so that an unknown origin leaves the position alone. With a size of
  // 1000, a move of -10 from the end gives 990.
  FPosition = position;
  if (plibNewPosition) *plibNewPosition = uint64_t(position);
  return S_OK;
}

HRESULT TIHTTPStream::SetSize(uint64_t libNewSize) {
  EnsureClient();
  // Later reads stop at this size and seeks from the end count from it. The size kept in the cache
  // does not change.
  FSize = int64_t(libNewSize);
  return S_OK;
}

HRESULT TIHTTPStream::CopyTo(const std::shared_ptr<IStream>& stm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) {
  EnsureClient();
  // Copying starts at the current position, and the one count returned serves as both the read and
  // the written figure.
  const int64_t copied = CopyStreamData(SharedThis<IStream>(), stm, {}, int64_t(cb));
  if (pcbRead) *pcbRead = uint64_t(copied);
  if (pcbWritten) *pcbWritten = uint64_t(copied);
  return S_OK;
}

// There is nothing to flush, as Write posts its bytes at once. The call can still raise when it is
// the first one and the size cannot be learned.
HRESULT TIHTTPStream::Commit(uint32_t) {
  EnsureClient();
  return S_OK;
}

HRESULT TIHTTPStream::Revert() {
  EnsureClient();
  return S_OK;
}

// No lock is taken; success just satisfies the interface.
HRESULT TIHTTPStream::LockRegion(uint64_t, uint64_t, uint32_t) {
  EnsureClient();
  return S_OK;
}

HRESULT TIHTTPStream::UnlockRegion(uint64_t, uint64_t, uint32_t) {
  EnsureClient();
  return S_OK;
}

HRESULT TIHTTPStream::Stat(STATSTG*, uint32_t) { throw ENotImplemented(); }

HRESULT TIHTTPStream::Clone(std::shared_ptr<IStream>* ppstm) {
  EnsureClient();
  auto clone = Create(FURL, FContextedCache, FCacheUTC);
  // The position is copied but not the size: the clone learns its own, so a SetSize made here does
  // not reach it.
  clone->FPosition = FPosition;
  *ppstm = clone;
  return S_OK;
}
