#pragma once
// The HTTP client of the remote file systems: one libcurl easy handle with its settings, its
// cookies and its kept-alive connection. A client belongs to one thread at a time (pools hand
// clients between threads, never share them). The calling thread's wait hook (TThreadWaitHook)
// runs from the transfer's progress and may end it by raising.
//
// TLS: the chain must lead to a trusted authority of the system store (OpenSSL's default paths,
// so SSL_CERT_FILE moves it) and name the host, TLS 1.2 at least; a pinned SHA-256 fingerprint of
// the server certificate replaces both checks. Credentials: Basic credentials are only ever sent
// over TLS; over plain HTTP only schemes that do not show the password are answered. Redirects
// stay on HTTP and HTTPS, and credentials do not follow them to another host, port or scheme.

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>

#include "common/DateTimes.h"
#include "common/remote/NetSocket.h"

typedef void CURL;

// A request that got no reply: connection, TLS, time-out. The message names the URL.
ORV_DECLARE_EXCEPTION(EHttpError, ENetError)

// A reply whose status is not one the request accepts.
class EHttpProtocolError : public EHttpError {
 public:
  EHttpProtocolError(int status, const QString& message) : EHttpError(message), FStatus(status) {}
  int ErrorCode() const { return FStatus; }
  QString ClassName() const override { return QStringLiteral("EHttpProtocolError"); }

 private:
  int FStatus;
};

struct THttpField {
  QString Name;
  QString Value;
};
using THttpFields = QList<THttpField>;

class THttpClient {
 public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // ---- Settings, kept for every later request ----

  // 0: libcurl's defaults (no read limit).
  void SetConnectTimeout(int ms) { FConnectTimeoutMs = ms; }
  int ConnectTimeout() const { return FConnectTimeoutMs; }
  // A transfer that moves no byte for this long fails.
  void SetReadTimeout(int ms) { FReadTimeoutMs = ms; }
  void SetFollowRedirects(bool value) { FFollowRedirects = value; }
  // The byte range of the next requests ("p-q"), sent as "Range: bytes=p-q"; empty: none.
  void SetRange(const QString& range) { FRange = range; }
  const QString& Range() const { return FRange; }
  // A request header of every later request; an empty value removes it.
  void SetRequestHeader(const QString& name, const QString& value);
  QString RequestHeader(const QString& name) const;
  // Credentials sent with the first request (Basic); taken only over TLS.
  void SetPresetBasicAuthentication(const QString& user, const QString& password);
  void ClearPresetAuthentication();
  // Asked for user and password when a server asks for authentication; empty: not answered.
  using TAuthorization = std::function<void(QString& user, QString& password)>;
  void SetAuthorization(TAuthorization handler) { FAuthorization = std::move(handler); }
  const TAuthorization& Authorization() const { return FAuthorization; }
  // The SHA-256 fingerprint that replaces the certificate checks; empty: the system store.
  void SetPinnedSha256(const QString& fingerprint) { FPinnedSha256 = fingerprint; }
  // Only https addresses, and only redirects to https addresses, are fetched; others fail with
  // EHttpError.
  void SetHttpsOnly(bool value) { FHttpsOnly = value; }
  // Called while a transfer runs, at least about once a second and as bytes move, in the thread
  // of the request; answering false ends the transfer with EAbort. Empty: none.
  struct TProgress {
    int64_t Received = 0, ReceiveTotal = 0;  // totals are 0 while unknown
    int64_t Sent = 0, SendTotal = 0;
  };
  using TProgressEvent = std::function<bool(const TProgress& progress)>;
  void SetProgress(TProgressEvent handler) { FProgress = std::move(handler); }

  // The cookie jar in libcurl's Netscape lines.
  QStringList Cookies() const;
  void AddCookies(const QStringList& cookies);

  // ---- Requests. Each returns the reply's body; accepted lists the statuses beside 200..299 that
  // are no error. Any other status raises EHttpProtocolError, a failed transfer EHttpError. ----

  QByteArray Get(const QString& url, std::initializer_list<int> accepted = {});
  // A GET whose body goes into target as it arrives (a status outside 200..299 writes nothing);
  // a failed write raises EWriteError.
  void Download(const QString& url, QIODevice& target);
  // The body as it is, of the given content type.
  QByteArray Post(const QString& url, const QByteArray& body, const QString& contentType,
                  std::initializer_list<int> accepted = {});
  // An HTML form: name=value pairs in the form URL encoding.
  QByteArray PostForm(const QString& url, const THttpFields& fields);
  // A multipart form: each field a text part in UTF-8, then one binary part, base64 encoded,
  // named and with the file name dataName.
  QByteArray PostMultipart(const QString& url, const THttpFields& fields, const QString& dataName,
                           const QByteArray& data);
  void Options(const QString& url);

  // ---- The last reply ----

  int ResponseCode() const { return FResponseCode; }
  // A header of the last reply (the last of that name, ignoring case); empty when absent.
  QString ResponseHeader(const QString& name) const;
  bool HasResponseHeader(const QString& name) const;
  // Content-Range's first byte and instance length; -1 each when absent or unreadable.
  void ContentRange(int64_t& first, int64_t& instanceLength) const;
  // Content-Length; -1 when absent.
  int64_t ContentLength() const;

  // Closes the kept-alive connection; the next request opens a new one.
  void Disconnect();

  // Ends a transfer whose body grows past this many bytes, keeping those bytes, without an error
  // (the connection is closed then); -1: no limit. Applies to the next requests.
  void SetBodyLimit(int64_t bytes) { FBodyLimit = bytes; }

 private:
  // A handle with the settings every request shares.
  CURL* NewHandle();
  QByteArray Perform(const QString& url, std::initializer_list<int> accepted);
  void Prepare(const QString& url);
  static size_t WriteBody(char* data, size_t size, size_t count, void* self);
  static size_t ReadHeader(char* data, size_t size, size_t count, void* self);
  static int OnTransferInfo(void* self, int64_t receiveTotal, int64_t received, int64_t sendTotal, int64_t sent);

  CURL* FCurl;
  int FConnectTimeoutMs = 0;
  int FReadTimeoutMs = 0;
  bool FFollowRedirects = false;
  QString FRange;
  QList<QPair<QString, QString>> FRequestHeaders;
  QString FPresetUser, FPresetPassword;
  bool FPreset = false;
  TAuthorization FAuthorization;
  QString FPinnedSha256;
  bool FHttpsOnly = false;
  TProgressEvent FProgress;
  std::exception_ptr FProgressError;
  int64_t FBodyLimit = -1;
  bool FBodyLimitReached = false;
  QIODevice* FSink = nullptr;
  bool FSinkFailed = false;
  QByteArray FBody;
  QList<QPair<QString, QString>> FResponseHeaders;
  int FResponseCode = 0;
  QString FResponseReason;  // of the last reply's status line
};

// An HTTP date (IMF-fixdate) of a GMT time: "Sun, 06 Nov 1994 08:49:37 GMT".
QString HttpDate(DateTime gmt);

// A path for a URL: each segment percent-encoded as UTF-8 on its own (RFC 3986's unreserved
// characters kept), "/" kept between them. A "?", "#" or "%" in a name stays part of the name.
QString EncodeUrlPath(const QString& path);

// The count bytes from position of a reply to a ranged request: a 206 reply must start at
// position, a 200 reply (a server that ignores ranges) is skipped to it. Raises EHttpError for a
// 206 reply of another range.
QByteArray TakeRequestedRange(const THttpClient& client, const QByteArray& body, int64_t position, int64_t count,
                              const QString& url);
