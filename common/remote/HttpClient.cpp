/*
 * Runs HTTP requests over one libcurl handle per client, with libcurl itself loaded at run time. A
 * request goes through three steps in fixed order: Prepare sets the common options and clears the
 * last reply, the method sets its own options, and Perform sends and turns the outcome into a body
 * or an exception. Meanwhile the static callbacks fill the client's body, headers and error flags.
 * The handle lives on between requests and keeps its options, cookies and connections, so whatever
 * one request sets must be set anew or undone for the next.
 */
#include "common/remote/HttpClient.h"

#include <QDateTime>
#include <QLocale>
#include <QUrl>
#include <cmath>
#include <curl/curl.h>
#include <dlfcn.h>
#include <mutex>
#include <type_traits>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/Format.h"
#include "common/ThreadTools.h"

namespace {

// libcurl and the two dozen libraries it needs are loaded with the first HTTP client, not at every
// start of the programs that link this unit: most runs never make a request.
struct TCurl {
  // Taking the pointer types from the libcurl header keeps them in step with its declarations, and
  // decltype makes no reference that the linker would have to resolve.
  decltype(&curl_global_init) GlobalInit = nullptr;
  decltype(&curl_easy_init) EasyInit = nullptr;
  decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
  decltype(&curl_easy_setopt) EasySetopt = nullptr;
  decltype(&curl_easy_getinfo) EasyGetinfo = nullptr;
  decltype(&curl_easy_perform) EasyPerform = nullptr;
  decltype(&curl_easy_strerror) EasyStrerror = nullptr;
  decltype(&curl_slist_append) SlistAppend = nullptr;
  decltype(&curl_slist_free_all) SlistFreeAll = nullptr;
  decltype(&curl_mime_init) MimeInit = nullptr;
  decltype(&curl_mime_addpart) MimeAddpart = nullptr;
  decltype(&curl_mime_name) MimeName = nullptr;
  decltype(&curl_mime_filename) MimeFilename = nullptr;
  decltype(&curl_mime_data) MimeData = nullptr;
  decltype(&curl_mime_type) MimeType = nullptr;
  decltype(&curl_mime_encoder) MimeEncoder = nullptr;
  decltype(&curl_mime_free) MimeFree = nullptr;
};

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The library's entry points, loaded and initialised once; raises when it cannot be loaded.
const TCurl& Curl() {
  static TCurl curl;
  static QString failure;
  static std::once_flag once;
  // A failure is stored and raised after call_once. An exception leaving the lambda would keep the
  // flag unset and repeat the loading on each call; this way later calls raise the same text at
  // once.
  std::call_once(once, [] {
    // RTLD_NOW reports unresolved symbols here and not in the middle of a transfer, and RTLD_LOCAL
    // keeps the library's symbols from serving other libraries. The handle is not closed, since
    // the entry points must stay valid until the program ends.
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      failure = QString::fromLocal8Bit(dlerror());
      return;
    }
    const auto resolve = [library](auto& entry, const char* name) {
      entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
      // The first missing name is kept, and the remaining lookups do not overwrite it.
      if (!entry && failure.isEmpty()) failure = QStringLiteral("%1 is missing").arg(QLatin1String(name));
    };
    resolve(curl.GlobalInit, "curl_global_init");
    resolve(curl.EasyInit, "curl_easy_init");
    resolve(curl.EasyCleanup, "curl_easy_cleanup");
    resolve(curl.EasySetopt, "curl_easy_setopt");
    resolve(curl.EasyGetinfo, "curl_easy_getinfo");
    resolve(curl.EasyPerform, "curl_easy_perform");
    resolve(curl.EasyStrerror, "curl_easy_strerror");
    resolve(curl.SlistAppend, "curl_slist_append");
    resolve(curl.SlistFreeAll, "curl_slist_free_all");
    resolve(curl.MimeInit, "curl_mime_init");
    resolve(curl.MimeAddpart, "curl_mime_addpart");
    resolve(curl.MimeName, "curl_mime_name");
    resolve(curl.MimeFilename, "curl_mime_filename");
    resolve(curl.MimeData, "curl_mime_data");
    resolve(curl.MimeType, "curl_mime_type");
    resolve(curl.MimeEncoder, "curl_mime_encoder");
    resolve(curl.MimeFree, "curl_mime_free");
    // Runs only when every entry was found, because GlobalInit would otherwise be a null pointer.
    if (failure.isEmpty() && curl.GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      failure = QStringLiteral("its initialisation failed");
  });
  if (!failure.isEmpty())
    throw EHttpError(Format(QStringLiteral("The HTTP library %s cannot be used: %s"),
                            {QString::fromLatin1(kCurlLibrary), failure}));
  return curl;
}

// The value travels through a variadic call without conversion, so its type must be exactly the
// one libcurl reads for the option: long for numbers and flags (1L, not 1), curl_off_t for the
// large sizes, or a pointer.
template <class T>
void SetOpt(CURL* curl, CURLoption option, T value) {
  const CURLcode rc = Curl().EasySetopt(curl, option, value);
  if (rc != CURLE_OK)
    throw EHttpError(Format(QStringLiteral("HTTP client setting %d refused: %s"),
                            {int(option), QString::fromUtf8(Curl().EasyStrerror(rc))}));
}

// The leaf certificate must have the pinned fingerprint; the chain is not asked about.
int VerifyPinned(X509_STORE_CTX* store, void* pinned) {
  // A get0 function lends the certificate, so it is not freed here.
  X509* cert = X509_STORE_CTX_get0_cert(store);
  if (!cert) return 0;
  // With a null pointer i2d_X509 allocates the buffer itself; it is released with OPENSSL_free
  // once the fingerprint is taken.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  if (length <= 0) return 0;
  const QString actual = CertificateFingerprint(QByteArray(reinterpret_cast<const char*>(der), length));
  OPENSSL_free(der);
  if (SameFingerprint(actual, *static_cast<const QString*>(pinned))) return 1;
  // Records why the handshake is refused, so that the TLS layer has a reason to report.
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

CURLcode ConfigureTls(CURL*, void* sslCtx, void* pinned) {
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslCtx);
  // The same trusted authorities as the FTP client's connections.
  SSL_CTX_set_default_verify_paths(ctx);
  // The callback replaces OpenSSL's whole chain check, which is why it is installed just for a
  // pinned client. The pin is read through the pointer when a connection is set up, not when the
  // handle was made.
  if (!static_cast<const QString*>(pinned)->isEmpty()) SSL_CTX_set_cert_verify_callback(ctx, VerifyPinned, pinned);
  return CURLE_OK;
}

// Stands in when the status line has no reason text, as with HTTP/2. Other codes give an empty
// text.
QString ReasonText(int status) {
  switch (status) {
    case 304: return QStringLiteral("Not Modified");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 416: return QStringLiteral("Range Not Satisfiable");
    case 500: return QStringLiteral("Internal Server Error");
    default: return QString();
  }
}

}  // namespace

// NewHandle raises on failure, so a constructed client has a handle and the destructor needs no
// test.
THttpClient::THttpClient() { FCurl = NewHandle(); }

// Sets the options that last as long as the handle; those of a single request belong to Prepare.
// It returns the handle without touching FCurl, so that Disconnect can keep the old one if this
// fails.
CURL* THttpClient::NewHandle() {
  CURL* curl = Curl().EasyInit();
  if (!curl) throw EHttpError(QStringLiteral("No HTTP client could be made"));
  try {
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    SetOpt(curl, CURLOPT_NOSIGNAL, 1L);
    SetOpt(curl, CURLOPT_COOKIEFILE, "");  // the cookie engine, with an empty jar
    SetOpt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    SetOpt(curl, CURLOPT_WRITEFUNCTION, &THttpClient::WriteBody);
    // The handle stores this object's address, here and for the other callbacks, so the client
    // must stay at one place in memory while the handle lives.
    SetOpt(curl, CURLOPT_WRITEDATA, this);
    SetOpt(curl, CURLOPT_HEADERFUNCTION, &THttpClient::ReadHeader);
    SetOpt(curl, CURLOPT_HEADERDATA, this);
    SetOpt(curl, CURLOPT_SSL_CTX_FUNCTION, &ConfigureTls);
    // The address of the member is passed, not its text, so a pin set later is seen too.
    SetOpt(curl, CURLOPT_SSL_CTX_DATA, &FPinnedSha256);
    SetOpt(curl, CURLOPT_XFERINFOFUNCTION, &THttpClient::OnTransferInfo);
    SetOpt(curl, CURLOPT_XFERINFODATA, this);
  } catch (...) {
    // Nothing owns the handle yet, so it must be released before the exception goes on.
    Curl().EasyCleanup(curl);
    throw;
  }
  return curl;
}

THttpClient::~THttpClient() { Curl().EasyCleanup(FCurl); }

// Header names compare without regard to case, and each is held once: a new value replaces the old
// one in its place and an empty value removes it. Headers stay for later requests until changed.
void THttpClient::SetRequestHeader(const QString& name, const QString& value) {
  for (int i = 0; i < FRequestHeaders.size(); ++i)
    if (FRequestHeaders[i].first.compare(name, Qt::CaseInsensitive) == 0) {
      if (value.isEmpty())
        FRequestHeaders.removeAt(i);
      else
        FRequestHeaders[i].second = value;
      return;
    }
  if (!value.isEmpty()) FRequestHeaders.append({name, value});
}

// An absent header gives an empty text, which SetRequestHeader takes as removal. Post relies on
// this pair to restore what it found.
QString THttpClient::RequestHeader(const QString& name) const {
  for (const auto& [key, value] : FRequestHeaders)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return QString();
}

// The credentials take effect with the next Prepare, and for https addresses alone.
void THttpClient::SetPresetBasicAuthentication(const QString& user, const QString& password) {
  FPresetUser = user;
  FPresetPassword = password;
  FPreset = true;
}

void THttpClient::ClearPresetAuthentication() {
  FPresetUser.clear();
  FPresetPassword.clear();
  FPreset = false;
}

QStringList THttpClient::Cookies() const {
  curl_slist* list = nullptr;
  Curl().EasyGetinfo(FCurl, CURLINFO_COOKIELIST, &list);
  QStringList result;
  for (curl_slist* item = list; item; item = item->next) result << QString::fromUtf8(item->data);
  // libcurl hands over a list that the caller must free; the texts were copied above.
  Curl().SlistFreeAll(list);
  return result;
}

// Takes the lines in the form Cookies gives them, so that a jar can be carried from one handle to
// another.
void THttpClient::AddCookies(const QStringList& cookies) {
  for (const QString& cookie : cookies) SetOpt(FCurl, CURLOPT_COOKIELIST, cookie.toUtf8().constData());
}

// Must come before the method's own options and Perform. Nothing is sent here.
void THttpClient::Prepare(const QString& url) {
  const bool tls = url.startsWith(QStringLiteral("https:"), Qt::CaseInsensitive);
  if (FHttpsOnly && !tls) throw EHttpError(Format(QStringLiteral("Only https addresses are fetched: %s"), {url}));
  const char* protocols = FHttpsOnly ? "https" : "http,https";
  SetOpt(FCurl, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects get the same limit as the first address, so an https-only client does not follow a
  // redirect to plain http.
  SetOpt(FCurl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // libcurl calls OnTransferInfo only while progress is switched on. It is needed for the wait
  // hook even when no progress handler is set.
  SetOpt(FCurl, CURLOPT_NOPROGRESS, FProgress || TThreadWaitHook::Current() ? 0L : 1L);
  SetOpt(FCurl, CURLOPT_URL, url.toUtf8().constData());
  SetOpt(FCurl, CURLOPT_CONNECTTIMEOUT_MS, long(FConnectTimeoutMs));
  // The read timeout is expressed as a minimum speed: less than one byte per second over the given
  // time ends the transfer. Times are rounded up to whole seconds, so 1500 ms becomes 2, and 0
  // stays 0 and switches the check off.
  SetOpt(FCurl, CURLOPT_LOW_SPEED_LIMIT, FReadTimeoutMs > 0 ? 1L : 0L);
  SetOpt(FCurl, CURLOPT_LOW_SPEED_TIME, long((FReadTimeoutMs + 999) / 1000));
  SetOpt(FCurl, CURLOPT_FOLLOWLOCATION, FFollowRedirects ? 1L : 0L);
  SetOpt(FCurl, CURLOPT_MAXREDIRS, 10L);
  SetOpt(FCurl, CURLOPT_SSL_VERIFYPEER, 1L);
  // With a pin the fingerprint identifies the server, so the host name is not compared. Peer
  // verification stays on above, because otherwise a refusal by VerifyPinned would not stop the
  // handshake.
  SetOpt(FCurl, CURLOPT_SSL_VERIFYHOST, FPinnedSha256.isEmpty() ? 2L : 0L);

  QString user, password;
  long schemes = CURLAUTH_NONE;
  // Preset credentials name Basic as the single scheme, which lets libcurl send them with the
  // first request and not wait for a challenge. For a plain http address they are passed over and
  // the handler is asked instead.
  if (FPreset && tls) {
    user = FPresetUser;
    password = FPresetPassword;
    schemes = CURLAUTH_BASIC;
  } else if (FAuthorization) {
    FAuthorization(user, password);
    // Over plain HTTP a Basic challenge stays unanswered: it would show the password.
    schemes = tls ? CURLAUTH_ANY : CURLAUTH_ANYSAFE;
  }
  if (user.isEmpty()) schemes = CURLAUTH_NONE;
  // Without a user the null name and password clear what an earlier request left on the handle,
  // and the scheme goes back to libcurl's default.
  SetOpt(FCurl, CURLOPT_HTTPAUTH, schemes == CURLAUTH_NONE ? long(CURLAUTH_BASIC) : long(schemes));
  SetOpt(FCurl, CURLOPT_USERNAME, schemes == CURLAUTH_NONE ? nullptr : user.toUtf8().constData());
  SetOpt(FCurl, CURLOPT_PASSWORD, schemes == CURLAUTH_NONE ? nullptr : password.toUtf8().constData());

  // From here the last reply is gone. Callers may read its code and headers until the next request
  // is prepared, as TIHTTPStream does with a 304.
  FBody.clear();
  FBodyLimitReached = false;
  FSinkFailed = false;
  FResponseHeaders.clear();
  FResponseCode = 0;
  FResponseReason.clear();
}

// Sends what Prepare and the method have set up. A status from 200 to 299 or one listed in
// accepted returns the body; other outcomes raise. The body is empty when it went to a sink.
QByteArray THttpClient::Perform(const QString& url, std::initializer_list<int> accepted) {
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : FRequestHeaders)
    headers = Curl().SlistAppend(headers, (name + QStringLiteral(": ") + value).toUtf8().constData());
  // As a header of our own, so that it goes with every method (libcurl's range option is for GET).
  if (!FRange.isEmpty()) headers = Curl().SlistAppend(headers, ("Range: bytes=" + FRange).toUtf8().constData());
  // libcurl's own "Expect: 100-continue" would stall every larger POST by a round trip.
  headers = Curl().SlistAppend(headers, "Expect:");
  // libcurl keeps just the pointer to the list, so the list must live until the transfer has ended
  // and be taken off the handle before it is freed.
  SetOpt(FCurl, CURLOPT_HTTPHEADER, headers);
  char error[CURL_ERROR_SIZE] = {0};
  SetOpt(FCurl, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = Curl().EasyPerform(FCurl);
  // The buffer is on this function's stack; left on the handle, its address would be written to by
  // a later call.
  SetOpt(FCurl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  SetOpt(FCurl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  Curl().SlistFreeAll(headers);
  long status = 0;
  Curl().EasyGetinfo(FCurl, CURLINFO_RESPONSE_CODE, &status);
  FResponseCode = int(status);
  // The order of these tests matters. An exception in the progress handler also makes libcurl
  // report an abort, so it is raised before the plain abort is considered. The exchange empties
  // the member for the next request.
  if (FProgressError) std::rethrow_exception(std::exchange(FProgressError, nullptr));
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw EAbort();
  // A failed sink shows up in libcurl as a write error; tested here, it gets its own exception
  // type and not the general HTTP one.
  if (FSinkFailed) throw EWriteError(Format(QStringLiteral("The reply of %s could not be stored"), {url}));
  // Reaching the body limit ends the transfer with a write error on purpose, and the shortened
  // body counts as a result.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && FBodyLimitReached)) {
    // The buffer holds the more detailed message; the general text of the code is used when it
    // stayed empty.
    const QString text = error[0] ? QString::fromUtf8(error) : QString::fromUtf8(Curl().EasyStrerror(rc));
    const QString message = Format(QStringLiteral("HTTP request to %s failed: %s"), {url, text});
    if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_SSL_CACERT_BADFILE)
      throw ETlsError(message);
    throw EHttpError(message);
  }
  const bool success = (status >= 200 && status <= 299) || std::find(accepted.begin(), accepted.end(), status) != accepted.end();
  if (!success) {
    const QString reason = FResponseReason.isEmpty() ? ReasonText(int(status)) : FResponseReason;
    throw EHttpProtocolError(int(status), Format(QStringLiteral("HTTP/1.1 %d %s at %s"), {int(status), reason, url}));
  }
  return std::exchange(FBody, QByteArray());
}

QByteArray THttpClient::Get(const QString& url, std::initializer_list<int> accepted) {
  Prepare(url);
  // Also returns the handle to GET after an earlier POST.
  SetOpt(FCurl, CURLOPT_HTTPGET, 1L);
  return Perform(url, accepted);
}

void THttpClient::Download(const QString& url, QIODevice& target) {
  Prepare(url);
  SetOpt(FCurl, CURLOPT_HTTPGET, 1L);
  // WriteBody writes to the sink when one is set. It must be cleared on both ways out, or the next
  // request would write into a device that may no longer exist.
  FSink = &target;
  try {
    Perform(url, {});
  } catch (...) {
    FSink = nullptr;
    throw;
  }
  FSink = nullptr;
}

QByteArray THttpClient::Post(const QString& url, const QByteArray& body, const QString& contentType,
                             std::initializer_list<int> accepted) {
  Prepare(url);
  SetOpt(FCurl, CURLOPT_POST, 1L);
  // The size must be set before the data: COPYPOSTFIELDS copies that many bytes, and without it
  // would stop at the first zero byte.
  SetOpt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  SetOpt(FCurl, CURLOPT_COPYPOSTFIELDS, body.constData());
  // The content type applies to this request alone, so the caller's own header is put back whether
  // the request succeeds or raises.
  const QString saved = RequestHeader(QStringLiteral("Content-Type"));
  SetRequestHeader(QStringLiteral("Content-Type"), contentType);
  try {
    QByteArray reply = Perform(url, accepted);
    SetRequestHeader(QStringLiteral("Content-Type"), saved);
    return reply;
  } catch (...) {
    SetRequestHeader(QStringLiteral("Content-Type"), saved);
    throw;
  }
}

QByteArray THttpClient::PostForm(const QString& url, const THttpFields& fields) {
  QByteArray body;
  for (const THttpField& field : fields) {
    if (!body.isEmpty()) body += '&';
    // Encoding both sides keeps separators in the data apart from those of the form: the name "a
    // b" with the value "x&y" gives "a%20b=x%26y".
    body += QUrl::toPercentEncoding(field.Name) + '=' + QUrl::toPercentEncoding(field.Value);
  }
  return Post(url, body, QStringLiteral("application/x-www-form-urlencoded"));
}

QByteArray THttpClient::PostMultipart(const QString& url, const THttpFields& fields, const QString& dataName,
                                      const QByteArray& data) {
  Prepare(url);
  curl_mime* mime = Curl().MimeInit(FCurl);
  for (const THttpField& field : fields) {
    curl_mimepart* part = Curl().MimeAddpart(mime);
    Curl().MimeName(part, field.Name.toUtf8().constData());
    const QByteArray value = field.Value.toUtf8();
    // The length is passed explicitly, so zero bytes inside the value are kept. libcurl copies the
    // data, and the local array may go.
    Curl().MimeData(part, value.constData(), size_t(value.size()));
    Curl().MimeType(part, "text/plain; charset=UTF-8");
  }
  curl_mimepart* part = Curl().MimeAddpart(mime);
  Curl().MimeName(part, dataName.toUtf8().constData());
  // The file name marks the part as a file upload and not as a plain field.
  Curl().MimeFilename(part, dataName.toUtf8().constData());
  Curl().MimeData(part, data.constData(), size_t(data.size()));
  Curl().MimeType(part, "application/octet-stream");
  // base64 in lines of 76 characters, as RFC 2045 has it.
  Curl().MimeEncoder(part, "base64");
  try {
    SetOpt(FCurl, CURLOPT_MIMEPOST, mime);
    QByteArray reply = Perform(url, {});
    // The form is taken off the handle before it is freed, so that the handle does not keep a
    // pointer to freed memory.
    SetOpt(FCurl, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    Curl().MimeFree(mime);
    return reply;
  } catch (...) {
    // Calls libcurl directly, since SetOpt could raise and replace the exception being passed on.
    Curl().EasySetopt(FCurl, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    Curl().MimeFree(mime);
    throw;
  }
}

void THttpClient::Options(const QString& url) {
  Prepare(url);
  SetOpt(FCurl, CURLOPT_CUSTOMREQUEST, "OPTIONS");
  // Keeps libcurl from waiting for a reply body; what the caller wants is in the response headers.
  // Both this and the method name persist on the handle, so they are undone below, or a later Get
  // would go out as OPTIONS.
  SetOpt(FCurl, CURLOPT_NOBODY, 1L);
  try {
    Perform(url, {});
  } catch (...) {
    Curl().EasySetopt(FCurl, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    Curl().EasySetopt(FCurl, CURLOPT_NOBODY, 0L);
    throw;
  }
  SetOpt(FCurl, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  SetOpt(FCurl, CURLOPT_NOBODY, 0L);
}

// Searches from the end, so of repeated headers the last one counts. An absent header and an empty
// one look the same here; HasResponseHeader tells them apart.
QString THttpClient::ResponseHeader(const QString& name) const {
  for (auto it = FResponseHeaders.crbegin(); it != FResponseHeaders.crend(); ++it)
    if (it->first.compare(name, Qt::CaseInsensitive) == 0) return it->second;
  return QString();
}

bool THttpClient::HasResponseHeader(const QString& name) const {
  for (const auto& header : FResponseHeaders)
    if (header.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

void THttpClient::ContentRange(int64_t& first, int64_t& instanceLength) const {
  first = instanceLength = -1;
  // "bytes first-last/length"
  const QString text = ResponseHeader(QStringLiteral("Content-Range")).trimmed();
  if (!text.startsWith(QStringLiteral("bytes "), Qt::CaseInsensitive)) return;
  const QString range = text.mid(6).trimmed();
  const qsizetype dash = range.indexOf(QLatin1Char('-'));
  const qsizetype slash = range.indexOf(QLatin1Char('/'));
  if (slash < 0) return;
  bool ok = false;
  const qlonglong length = range.mid(slash + 1).toLongLong(&ok);
  if (ok && length >= 0) instanceLength = length;
  // The dash must come before the slash and have a number in front of it; with "*" in place of the
  // range there is none.
  if (dash > 0 && dash < slash) {
    const qlonglong start = range.left(dash).toLongLong(&ok);
    if (ok && start >= 0) first = start;
  }
}

// Gives -1 when the header is absent, as in a chunked reply, or is not a number of zero or more.
int64_t THttpClient::ContentLength() const {
  bool ok = false;
  const qlonglong length = ResponseHeader(QStringLiteral("Content-Length")).trimmed().toLongLong(&ok);
  return ok && length >= 0 ? length : -1;
}

void THttpClient::Disconnect() {
  // A handle of its own has no other way to close its kept-alive connection.
  const QStringList cookies = Cookies();
  // The new handle is made before the old one is closed, so a failure here leaves the client
  // usable. The cookies were read from the old handle above and go in after the exchange, since
  // AddCookies works on FCurl.
  CURL* fresh = NewHandle();
  Curl().EasyCleanup(std::exchange(FCurl, fresh));
  AddCookies(cookies);
}

// Returning fewer bytes than were offered is how a callback makes libcurl stop; the flags tell
// Perform which of the two reasons it was.
size_t THttpClient::WriteBody(char* data, size_t size, size_t count, void* self) {
  auto* client = static_cast<THttpClient*>(self);
  const size_t bytes = size * count;
  if (client->FSink) {
    long status = 0;
    Curl().EasyGetinfo(client->FCurl, CURLINFO_RESPONSE_CODE, &status);
    // The body of an error reply is not the content asked for.
    if (status < 200 || status > 299) return bytes;
    if (client->FSink->write(data, qint64(bytes)) == qint64(bytes)) return bytes;
    client->FSinkFailed = true;
    return 0;
  }
  // Keeps just what still fits: with a limit of 1000 and 990 bytes held, a block of 50 adds 10 and
  // ends the transfer. A negative limit means none.
  if (client->FBodyLimit >= 0 && client->FBody.size() + int64_t(bytes) > client->FBodyLimit) {
    client->FBody.append(data, qsizetype(client->FBodyLimit - client->FBody.size()));
    client->FBodyLimitReached = true;
    return 0;  // ends the transfer
  }
  client->FBody.append(data, qsizetype(bytes));
  return bytes;
}

size_t THttpClient::ReadHeader(char* data, size_t size, size_t count, void* self) {
  auto* client = static_cast<THttpClient*>(self);
  const size_t bytes = size * count;
  // libcurl passes one header line per call, without a terminating zero, so the length is given;
  // trimming removes the line end.
  const QString line = QString::fromLatin1(data, qsizetype(bytes)).trimmed();
  // Each reply of a redirect chain or an authentication round starts anew.
  if (line.startsWith(QStringLiteral("HTTP/"))) {
    client->FResponseHeaders.clear();
    // "HTTP/1.1 500 Internal Server Error"
    client->FResponseReason = line.section(QLatin1Char(' '), 2);
    return bytes;
  }
  const qsizetype colon = line.indexOf(QLatin1Char(':'));
  // Splits at the first colon, so values with colons, such as times and addresses, stay whole. The
  // blank line that closes the headers has none and is skipped.
  if (colon > 0) client->FResponseHeaders.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  return bytes;
}

int THttpClient::OnTransferInfo(void* self, int64_t receiveTotal, int64_t received, int64_t sendTotal, int64_t sent) {
  auto* client = static_cast<THttpClient*>(self);
  // No exception may cross libcurl: the handler's is raised again once the transfer has ended.
  try {
    if (const TWaitHook& hook = TThreadWaitHook::Current()) hook();
    // A nonzero result makes libcurl abort, so a handler that returns false ends the transfer and
    // Perform raises EAbort. The arguments are reordered to put each amount before its total.
    return !client->FProgress || client->FProgress({received, receiveTotal, sent, sendTotal}) ? 0 : 1;
  } catch (...) {
    client->FProgressError = std::current_exception();
    return 1;
  }
}

QString HttpDate(DateTime gmt) {
  // DateTime counts days, and 25569 is the day number of 1 January 1970: 25569.5 gives 43200000 ms
  // and "Thu, 01 Jan 1970 12:00:00 GMT". Rounding keeps a fraction just below a whole second from
  // printing the second before.
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(std::llround((gmt - 25569.0) * 86400000.0)), Qt::UTC);
  // HTTP wants English day and month names whatever the user's language, hence the C locale.
  return QLocale::c().toString(time, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + QStringLiteral(" GMT");
}

// Takes a path that is not encoded yet, as a "%" in it becomes "%25". Slashes stay separators and
// empty segments survive: "/a b/c#d" gives "/a%20b/c%23d".
QString EncodeUrlPath(const QString& path) {
  const QStringList segments = path.split(QLatin1Char('/'));
  QStringList encoded;
  encoded.reserve(segments.size());
  for (const QString& segment : segments) encoded << QString::fromLatin1(QUrl::toPercentEncoding(segment));
  return encoded.join(QLatin1Char('/'));
}

// Gives the bytes from position on, at most count of them, whether or not the server honoured the
// range. It reads the client's last reply, so it must be called before another request is made.
QByteArray TakeRequestedRange(const THttpClient& client, const QByteArray& body, int64_t position, int64_t count,
                              const QString& url) {
  if (client.ResponseCode() == 206) {
    int64_t first = -1, length = -1;
    client.ContentRange(first, length);
    // A 206 without a readable Content-Range leaves first at -1 and is refused too, since its
    // bytes could belong anywhere.
    if (first != position)
      throw EHttpError(Format(QStringLiteral("%s sent the range from byte %d where the one from byte %d was asked"),
                              {url, first, position}));
    return body.left(qsizetype(count));
  }
  // The whole content: the range is cut out of it.
  if (position >= body.size()) return QByteArray();
  // mid stops at the end of the body: position 900 and count 200 in 1000 bytes give the last 100.
  return body.mid(qsizetype(position), qsizetype(count));
}
