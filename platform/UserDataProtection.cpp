/*
 * Encrypts a user's text with AES-256-GCM under a random key kept in a file that only that user
 * may access, and decrypts it again. Protecting loads the key, making the file on first use, and
 * gives hex text that holds a marker, a nonce, the cipher text and a tag. Unprotecting takes these
 * parts from the same positions and hands out the text after the tag has matched. Damaged text or
 * a missing key gives false, while a key file that exists but cannot be used raises EOSError.
 */
#include "platform/UserDataProtection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <memory>

#include "common/ApplicationInstanceTools.h"
#include "common/Exceptions.h"
#include "common/Format.h"
#include "common/LastError.h"
#include "common/WideTools.h"

namespace {

// Begins each blob and is authenticated along with the text. Changing it makes all text protected
// before unreadable. The array has no closing zero, so its size is 4.
constexpr char kMagic[] = {'O', 'U', 'P', '1'};
constexpr int kMagicSize = sizeof kMagic;
constexpr int kKeySize = 32;
// 12 bytes is OpenSSL's default nonce length for GCM, so no call sets it; another size would need
// one.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Plain texts and keys are wiped before their memory is given back.
struct TWipedBytes {
  QByteArray Bytes;
  ~TWipedBytes() {
    // OPENSSL_cleanse is not optimised away as a plain memset before release could be. Do not copy
    // Bytes out of this struct: data() would then detach and wipe a fresh copy while the shared
    // buffer keeps the secret.
    if (!Bytes.isEmpty()) OPENSSL_cleanse(Bytes.data(), size_t(Bytes.size()));
  }
};

[[noreturn]] void RaiseKeyFileError(const QString& action, const QString& fileName, int errorCode) {
  throw EOSError(Format(QStringLiteral("Can't %s the key file %s: %s"), {action, fileName, SysErrorMessage(errorCode)}),
                 errorCode);
}

// Owns the descriptor and closes it on every way out, including the raised key file errors. It
// cannot be copied, as two owners would close the same number twice; a negative descriptor is left
// alone.
class TFileHandle {
 public:
  explicit TFileHandle(int fd) : FFd(fd) {}
  ~TFileHandle() {
    if (FFd >= 0) close(FFd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// A read may return fewer bytes than asked for or be interrupted by a signal, so it goes on until
// count is reached. On false errno holds the reason, which the caller puts in its message.
bool ReadExactly(int fd, char* buffer, size_t count) {
  while (count > 0) {
    const ssize_t got = read(fd, buffer, count);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = EIO;  // the file ended early
    if (got <= 0) return false;
    buffer += got;
    count -= size_t(got);
  }
  return true;
}

bool WriteExactly(int fd, const char* buffer, size_t count) {
  while (count > 0) {
    const ssize_t put = write(fd, buffer, count);
    if (put < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so one is supplied for the caller's message.
    if (put == 0) errno = EIO;
    if (put <= 0) return false;
    buffer += put;
    count -= size_t(put);
  }
  return true;
}

// The key of an existing key file; empty when there is none. Symbolic links are not followed.
QByteArray ReadKeyFile(const QString& fileName) {
  const QByteArray path = QFile::encodeName(fileName);
  // With O_NOFOLLOW a symbolic link in place of the key file fails to open and is reported as an
  // error, not as a missing file.
  TFileHandle file(open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.Get() < 0) {
    // Only a missing file gives the empty result that lets LoadKey make a new key. Any other
    // failure raises, so a key that exists is not taken for absent.
    if (errno == ENOENT) return {};
    RaiseKeyFileError(QStringLiteral("open"), fileName, errno);
  }
  struct stat info {};
  // Asks about the open descriptor, so the checks below concern the very file that is then read,
  // even if the name is given to another one meanwhile.
  if (fstat(file.Get(), &info) != 0) RaiseKeyFileError(QStringLiteral("read"), fileName, errno);
  // The file must be regular, owned by the effective user and closed to group and others: mode
  // 0600 passes, while 0640 leaves 040 after the mask and is refused.
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
    RaiseKeyFileError(QStringLiteral("use"), fileName, EPERM);
  if (info.st_size != kKeySize) RaiseKeyFileError(QStringLiteral("use"), fileName, EINVAL);
  QByteArray key(kKeySize, '\0');
  if (!ReadExactly(file.Get(), key.data(), kKeySize)) RaiseKeyFileError(QStringLiteral("read"), fileName, errno);
  return key;
}

// Makes the key file with a new random key, unless another process made one first: the key is
// written to a private temporary file, which is then linked to the key file's name, so a key
// file is never seen half written.
void CreateKeyFile(const QString& fileName) {
  ForceSettingsFolder(QFileInfo(fileName).path());
  TWipedBytes key{QByteArray(kKeySize, '\0')};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.Bytes.data()), kKeySize) != 1)
    RaiseKeyFileError(QStringLiteral("make"), fileName, EIO);

  // The temporary file lies next to the key file because a hard link cannot cross file systems.
  // mkostemp replaces the X characters in this buffer, which then holds the real name.
  QByteArray temporary = QFile::encodeName(fileName) + ".XXXXXX";
  TFileHandle file(mkostemp(temporary.data(), O_CLOEXEC));  // O_EXCL, mode 0600
  if (file.Get() < 0) RaiseKeyFileError(QStringLiteral("create"), fileName, errno);
  int error = 0;
  // The key is flushed to disk before it gets its final name. Unlike rename, link fails when that
  // name exists, so the key of a faster process stays; EEXIST therefore counts as success.
  if (!WriteExactly(file.Get(), key.Bytes.constData(), kKeySize) || fsync(file.Get()) != 0)
    error = errno;
  else if (link(temporary.constData(), QFile::encodeName(fileName).constData()) != 0 && errno != EEXIST)
    error = errno;
  // Removed on success and failure alike; after a successful link the key file's name still holds
  // the data. The error was saved above because this call may change errno.
  unlink(temporary.constData());
  if (error != 0) RaiseKeyFileError(QStringLiteral("create"), fileName, error);
}

struct TCipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, TCipherContextFree>;

const unsigned char* Bytes(const QByteArray& data) { return reinterpret_cast<const unsigned char*>(data.constData()); }
// The non-const overload makes an array detach if it is shared, so pointers taken from it hold
// only while the array is neither copied nor resized.
unsigned char* Bytes(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }

}  // namespace

TUserDataProtection::TUserDataProtection(QString keyFileName) : FKeyFileName(std::move(keyFileName)) {}

TUserDataProtection TUserDataProtection::ForCurrentUser() {
  return TUserDataProtection(GetUserAppDataFolder() + QStringLiteral("Tarnwell/UserDataProtection.key"));
}

QByteArray TUserDataProtection::LoadKey(bool create) const {
  QByteArray key = ReadKeyFile(FKeyFileName);
  if (key.isEmpty() && create) {
    CreateKeyFile(FKeyFileName);
    // Reads the file back instead of using the key just made, since another process may have won
    // the race and its key is the one that counts.
    key = ReadKeyFile(FKeyFileName);
  }
  return key;
}

QString TUserDataProtection::Protect(const QString& text) const {
  const TWipedBytes key{LoadKey(true)};
  const TWipedBytes plain{text.toUtf8()};
  // The text "abc" takes 4 + 12 + 3 + 16 = 35 bytes. GCM adds no padding, so the cipher text is as
  // long as the UTF-8 text.
  QByteArray blob(kMagicSize + kNonceSize + plain.Bytes.size() + kTagSize, '\0');
  std::copy(std::begin(kMagic), std::end(kMagic), blob.begin());
  unsigned char* nonce = Bytes(blob) + kMagicSize;
  unsigned char* cipherText = nonce + kNonceSize;
  unsigned char* tag = cipherText + plain.Bytes.size();

  TCipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  int finalLength = 0;
  // A new nonce is drawn for each call, as reusing one under the same key breaks GCM; equal texts
  // therefore give different results. The update without an output buffer adds the marker as
  // authenticated data, and the next one overwrites the length it set.
  const bool done = context && RAND_bytes(nonce, kNonceSize) == 1 &&
                    EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(key.Bytes), nonce) == 1 &&
                    EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(blob), kMagicSize) == 1 &&
                    EVP_EncryptUpdate(context.get(), cipherText, &length, Bytes(plain.Bytes), int(plain.Bytes.size())) == 1 &&
                    EVP_EncryptFinal_ex(context.get(), cipherText + length, &finalLength) == 1 &&
                    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!done) throw EOSError(QStringLiteral("Protecting data for the user failed"), EIO);
  return HexEncode(blob);
}

bool TUserDataProtection::Unprotect(const QString& protectedText, QString& text) const {
  QByteArray blob;
  try {
    blob = HexDecodeStrict(protectedText);
  } catch (const EConvertError&) {
    return false;
  }
  // The smallest blob, for an empty text, has 32 bytes. Shorter input would make cipherSize below
  // negative.
  if (blob.size() < kMagicSize + kNonceSize + kTagSize || !blob.startsWith(QByteArray(kMagic, kMagicSize))) return false;
  // No key is made here: a new one could not open text protected with another.
  const TWipedBytes key{LoadKey(false)};
  if (key.Bytes.isEmpty()) return false;

  const qsizetype cipherSize = blob.size() - kMagicSize - kNonceSize - kTagSize;
  const unsigned char* nonce = Bytes(blob) + kMagicSize;
  const unsigned char* cipherText = nonce + kNonceSize;
  QByteArray tag = blob.right(kTagSize);
  TWipedBytes plain{QByteArray(cipherSize, '\0')};

  TCipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  int finalLength = 0;
  // The tag must be set before the final call, which compares it. Up to then plain holds
  // unverified bytes, so text is assigned only after the whole chain has succeeded; a wrong key or
  // a changed byte gives false and leaves text as it was.
  const bool done = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(key.Bytes), nonce) == 1 &&
                    EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(blob), kMagicSize) == 1 &&
                    EVP_DecryptUpdate(context.get(), Bytes(plain.Bytes), &length, cipherText, int(cipherSize)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, Bytes(tag)) == 1 &&
                    EVP_DecryptFinal_ex(context.get(), Bytes(plain.Bytes) + length, &finalLength) == 1;
  if (!done) return false;
  text = QString::fromUtf8(plain.Bytes);
  return true;
}

// Each call builds its own object and reads the key file again, so no key stays in memory between
// calls.
QString ProtectUserText(const QString& text) { return TUserDataProtection::ForCurrentUser().Protect(text); }

bool UnprotectUserText(const QString& protectedText, QString& text) {
  return TUserDataProtection::ForCurrentUser().Unprotect(protectedText, text);
}
