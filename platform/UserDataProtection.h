#pragma once
// Protection of stored secrets (passwords in settings files) for the current user: AES-256-GCM under
// a random 256-bit key kept in the user's key file, which only the user may read. A protected text
// is stored as upper-case hex of
//   "OUP1" + 12-byte nonce + ciphertext of the text's UTF-8 + 16-byte tag,
// where the tag also covers the four leading bytes. Texts protected by another user, on another
// machine or by another program do not unprotect here.

#include <QByteArray>
#include <QString>

class TUserDataProtection {
 public:
  // Protection with the key in keyFileName. The file is made on the first Protect that needs it:
  // mode 0600, created exclusively, in folders made 0700.
  explicit TUserDataProtection(QString keyFileName);
  // The current user's: the key file "UserDataProtection.key" in the maker's folder "Tarnwell"
  // of the per-user application data.
  static TUserDataProtection ForCurrentUser();

  const QString& KeyFileName() const { return FKeyFileName; }

  // The protected form of text (a fresh nonce each time, so equal texts give different forms).
  // Raises EOSError when the key file cannot be made or read, or is not a 32-byte regular file
  // of this user closed to others.
  QString Protect(const QString& text) const;
  // True with the text when protectedText is a protected form made under this key; false (text
  // untouched) for any other text: plain values, other keys, tampered forms, or no key file yet.
  // Raises EOSError as Protect for a key file that exists but cannot be used.
  bool Unprotect(const QString& protectedText, QString& text) const;

 private:
  // The key; when there is no key file, a new one is made if create, else the result is empty.
  QByteArray LoadKey(bool create) const;

  QString FKeyFileName;
};

// TUserDataProtection::ForCurrentUser().Protect and .Unprotect.
QString ProtectUserText(const QString& text);
bool UnprotectUserText(const QString& protectedText, QString& text);
