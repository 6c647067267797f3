/*
 * Finds the folders a program keeps its data in and fits them to a named instance. Environment
 * variables are asked first, then XDG or home defaults, and a path that cannot be made absolute
 * fails a check. One process-wide object keeps folder templates beside their expanded paths;
 * setting the instance name expands the templates again, so lookups follow the current name. That
 * object must be created before it is fetched.
 */
#include "common/ApplicationInstanceTools.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <memory>
#include <vector>

#include "common/Format.h"
#include "common/LastError.h"
#include "common/LiteTools.h"
#include "common/ProgramFolder.h"
#include "common/WideTools.h"

namespace {

const QString kFolderNotFound = QStringLiteral("Failed to find folder path");

// The value of AName as a clean absolute path; empty when it is unset or empty. A relative value
// fails the check when AMustBeAbsolute, else counts as unset.
QString EnvironmentPath(const char* AName, bool AMustBeAbsolute) {
  const QString value = qEnvironmentVariable(AName);
  if (value.isEmpty()) return QString();
  if (QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
  Check(!AMustBeAbsolute, kFolderNotFound);
  return QString();
}

// An unset or relative HOME falls back to the password database entry of the real user id.
QString HomeFolder() {
  QString home = EnvironmentPath("HOME", false);
  if (home.isEmpty()) {
    // sysconf gives -1 when there is no fixed limit, hence the fallback size.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry still returns 0 but leaves found null, so both are tested. The
    // strings of the entry lie in buffer, so pw_dir must be copied while buffer lives.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
      home = QDir::cleanPath(QFile::decodeName(found->pw_dir));
  }
  // Also catches the case where neither source gave a path, as an empty path is not absolute.
  Check(QDir::isAbsolutePath(home), kFolderNotFound);
  return home;
}

// $AOwnVariable, else $AXdgVariable, else the home folder + "/" + AHomeDefault.
QString UserRoot(const char* AOwnVariable, const char* AXdgVariable, const char* AHomeDefault) {
  // A relative value fails in the program's own variable but is ignored in the XDG one: with
  // XDG_CONFIG_HOME=conf and home /home/u, the result is /home/u/.config.
  QString path = EnvironmentPath(AOwnVariable, true);
  if (path.isEmpty()) path = EnvironmentPath(AXdgVariable, false);
  return path.isEmpty() ? HomeFolder() + QLatin1Char('/') + QLatin1String(AHomeDefault) : path;
}

QString UserDirectory(QStandardPaths::StandardLocation ALocation) {
  const QString path = QStandardPaths::writableLocation(ALocation);
  Check(QDir::isAbsolutePath(path), kFolderNotFound);
  return QDir::cleanPath(path);
}

std::unique_ptr<TApplicationInstance> gApplicationInstance;

}  // namespace

QString GetSpecialFolderPath(int ACSIDL) {
  switch (ACSIDL) {
    case CSIDL_DESKTOP:
      return UserDirectory(QStandardPaths::DesktopLocation);
    case CSIDL_APPDATA:
      return UserRoot("ORV_USER_APPDATA", "XDG_CONFIG_HOME", ".config");
    case CSIDL_COMMON_APPDATA: {
      const QString path = EnvironmentPath("ORV_COMMON_APPDATA", true);
      return path.isEmpty() ? QStringLiteral("/var/lib") : path;
    }
    case CSIDL_COMMON_DOCUMENTS:
      return UserDirectory(QStandardPaths::DownloadLocation);
    default:
      Check(false, kFolderNotFound);
      return QString();
  }
}

QString GetCommonAppDataFolder() {
  return IncludeTrailingChar(GetSpecialFolderPath(CSIDL_COMMON_APPDATA), QLatin1Char('/'));
}

QString GetUserAppDataFolder() {
  return IncludeTrailingChar(GetSpecialFolderPath(CSIDL_APPDATA), QLatin1Char('/'));
}

QString GetUserCacheFolder() {
  return IncludeTrailingChar(UserRoot("ORV_USER_CACHE", "XDG_CACHE_HOME", ".cache"), QLatin1Char('/'));
}

// Returned without an added trailing slash, unlike the folders above, so a caller appending a name
// must supply it.
QString GetServiceRuntimeFolder() {
  const QString path = EnvironmentPath("ORV_SERVICE_RUNTIME_DIR", true);
  return path.isEmpty() ? QStringLiteral("/run/Tarnwell") : path;
}

void ForceSettingsFolder(const QString& APath) {
  const QString path = QDir::cleanPath(APath);
  if (path.isEmpty())
    throw EOSError(Format(QStringLiteral("Can't create folder %s: %s"), {path, SysErrorMessage(ENOENT)}),
                   ENOENT);
  // Makes the folders from the outermost in. For "/a/b", end starts at 1 to skip the root, then
  // becomes 2 ("/a") and 4 ("/a/b"). For "/" the loop does not run.
  qsizetype end = path.startsWith(QLatin1Char('/')) ? 1 : 0;
  while (end < path.size()) {
    end = path.indexOf(QLatin1Char('/'), end + 1);
    if (end < 0) end = path.size();
    const QString part = path.left(end);
    const QByteArray native = QFile::encodeName(part);
    int error = 0;
    // Trying mkdir before looking lets a folder made meanwhile by another process count as
    // existing. Folders that already exist keep their mode.
    if (mkdir(native.constData(), 0700) == 0) {
      // The umask must not widen or narrow what a settings folder allows.
      if (chmod(native.constData(), 0700) != 0) error = errno;
    } else if (errno != EEXIST) {
      error = errno;
    } else {
      // The existing entry may be a plain file. stat follows links, so a link to a directory is
      // accepted.
      struct stat st {};
      if (stat(native.constData(), &st) != 0)
        error = errno;
      else if (!S_ISDIR(st.st_mode))
        error = ENOTDIR;
    }
    // Stops at the first failing part, named in the message; folders made before it remain.
    if (error != 0) {
      SetLastError(error);
      throw EOSError(Format(QStringLiteral("Can't create folder %s: %s"), {part, SysErrorMessage(error)}),
                     error);
    }
  }
}

QString ComputeInstanceHash(const QString& AProgramPath, const QString& AInstanceName, bool AIsPortable) {
  const QString text =
      AProgramPath + QLatin1Char(':') + AInstanceName + QLatin1Char(':') + BoolToText(AIsPortable);
  // Each UTF-16 unit outside ASCII stays '?', so "é" hashes as "?". Any change to this text or its
  // order changes the hashes.
  QByteArray ascii(text.size(), '?');
  for (qsizetype i = 0; i < text.size(); ++i)
    if (text[i].unicode() < 0x80) ascii[i] = char(text[i].unicode());
  return HexEncode(QCryptographicHash::hash(ascii, QCryptographicHash::Md5));
}

// The name becomes a single path component, so values that would lead elsewhere are refused,
// before anything changes. An empty name is allowed and drops the component.
void TApplicationInstance::SetInstanceName(const QString& Value) {
  if (Value == QLatin1String(".") || Value == QLatin1String("..") || Value.contains(QLatin1Char('/')))
    throw EInvalidArgument(Format(QStringLiteral("Invalid instance name: %s"), {Value}));
  FInstanceName = Value;
  ExpandFolders();
}

void TApplicationInstance::SetApplicationTypePrefix(const QString& Value) {
  FApplicationTypePrefix = Value;
  ExpandFolders();
}

QString TApplicationInstance::UserSettingsPath() const { return GetUserAppDataFolder(); }

QString TApplicationInstance::CommonSettingsPath() const { return GetCommonAppDataFolder(); }

QString TApplicationInstance::InstanceHash() const {
  return ComputeInstanceHash(ProgramFileName(), FInstanceName, FIsPortable);
}

// The template is kept as well as the result, since the expanded path alone could not be adapted
// to a later name.
void TApplicationInstance::RegisterFolder(const QString& AKey, const QString& ATemplate) {
  FTemplates.SetValue(AKey, ATemplate);
  FFolders.SetValue(AKey, ExpandTemplate(ATemplate));
}

QString TApplicationInstance::GetFolder(const QString& AKey) const {
  const int index = FFolders.IndexOfName(AKey);
  ORV_ASSERT_MSG(index >= 0, QStringLiteral("Folder key not found: ") + AKey);
  return FFolders.ValueFromIndex(index);
}

// Replaces only the last "%s", and the slash comes with the name: "/data/%slogs" gives
// "/data/two/logs" for the name "two" and "/data/logs" for an empty one.
QString TApplicationInstance::ExpandTemplate(const QString& ATemplate) const {
  const qsizetype at = ATemplate.lastIndexOf(QLatin1String("%s"));
  if (at < 0) return ATemplate;
  const QString instancePart = FInstanceName.isEmpty() ? QString() : FInstanceName + QLatin1Char('/');
  return ATemplate.left(at) + instancePart + ATemplate.mid(at + 2);
}

// Paths already returned by GetFolder are copies and keep the old name; callers must ask again.
void TApplicationInstance::ExpandFolders() {
  FFolders.Clear();
  for (int i = 0; i < FTemplates.Count(); ++i)
    FFolders.SetValue(FTemplates.Names(i), ExpandTemplate(FTemplates.ValueFromIndex(i)));
}

void CreateApplicationInstance() {
  ORV_ASSERT_MSG(!gApplicationInstance, QStringLiteral("Application instance is already created"));
  gApplicationInstance = std::make_unique<TApplicationInstance>();
}

// Ends the life of references from ApplicationInstance; a new instance may be created afterwards.
void FreeApplicationInstance() { gApplicationInstance.reset(); }

TApplicationInstance& ApplicationInstance() {
  ORV_ASSERT_MSG(gApplicationInstance, QStringLiteral("Application instance is not created"));
  return *gApplicationInstance;
}
